#include "components/translator/sqlg/optimization.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "shared/exceptions.h"
#include "shared/logging.h"

namespace tarnvale::translator::sqlg::optimization {

namespace {

const shared::StructuredLogger& logger() {
  static const shared::StructuredLogger& l =
      shared::get_logger("tarnvale.components.translator.sqlg.optimization");
  return l;
}

bool is_missing_stage(std::string_view code) {
  auto ends_with = [&](std::string_view tail) {
    return code.size() >= tail.size() && code.substr(code.size() - tail.size()) == tail;
  };
  return ends_with("-NOT-AVAILABLE") || ends_with("-NOT-BUILT");
}

// Every step works on a copy, or on the tree itself only where nothing fails once it has begun
// to change it, so the tree it was given is still whole and goes on.
void warn_skipped(const OptimizationStep& step, const std::exception& e, std::string_view dialect) {
  logger().warning(step.name + ": failed, returning original SQL",
                   {{"error", value::Value(std::string(e.what()))},
                    {"dialect", value::Value(std::string(dialect))}});
}

} // namespace

std::vector<OptimizationStep> _steps_to_run(SqlgOptimizationLevel level, bool apply_required_steps,
                                            const std::vector<std::string_view>& required) {
  std::vector<OptimizationStep> steps = pipeline_for_level(level);
  if (!apply_required_steps)
    return steps;
  auto has = [&](std::string_view name) {
    return std::any_of(steps.begin(), steps.end(),
                       [&](const OptimizationStep& s) { return s.name == name; });
  };
  for (std::string_view name : required) {
    if (has(name))
      continue;
    const OptimizationStep* found = nullptr;
    for (const OptimizationPipeline& p : SQLG_OPTIMIZATION_PIPELINES())
      for (const OptimizationStep& s : p)
        if (s.name == name && !found)
          found = &s;
    if (!found)
      throw shared::ApplicationException("SQLG-OPTIMIZATION-UNKNOWN-STEP",
                                         fmt::format("No optimisation step is named {}", name));
    steps.push_back(*found);
  }
  return steps;
}

sqltree::NodePtr _run_steps(sqltree::NodePtr tree, const std::vector<OptimizationStep>& steps,
                            std::string_view dialect) {
  sqltree::NodePtr out = std::move(tree);
  for (const OptimizationStep& step : steps) {
    try {
      // A tree handed over whole (this holds its only reference) may change where it stands.
      const OptimizationStepFn& fn =
          step.fn_in_place && out.use_count() == 1 ? step.fn_in_place : step.fn;
      sqltree::NodePtr next = fn(out, dialect);
      if (!next)
        throw std::logic_error("the step returned no tree");
      out = std::move(next);
    } catch (const shared::ApplicationException& e) {
      // A stage that is not there yet says so; skipping it would hide that.
      if (is_missing_stage(e.code))
        throw;
      warn_skipped(step, e, dialect);
    } catch (const std::exception& e) {
      warn_skipped(step, e, dialect);
    }
  }
  return out;
}

sqltree::NodePtr run_sqlg_optimization(sqltree::NodePtr tree, SqlgOptimizationLevel level,
                                       std::string_view dialect, bool apply_required_steps) {
  return _run_steps(std::move(tree), _steps_to_run(level, apply_required_steps), dialect);
}

} // namespace tarnvale::translator::sqlg::optimization
