// FORMAT of whole requests, parsed once, through the production catalogue: a sum of n terms (one
// chain of nested calls) and a request of n definitions. Each should grow linearly with n
// (complexity reported as oN), 1,000 and 10,000 terms included. The formulas that feature
// definitions store are written by the same formatter and grow the same way.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "components/actions/format_features.h"
#include "components/parser/parser_native.h"
#include "components/translator/antlr.h"
#include "components/translator/closure.h"
#include "components/translator/feature_captions.h"
#include "components/translator/format/jterm_format.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/query.h"
#include "components/translator/query_dag.h"
#include "shared/context_vars.h"
#include "shared/request_context.h"

namespace {

using namespace tarnvale;

struct Parsed {
  std::shared_ptr<shared::RequestContext> context;
  std::optional<parser::AntlrActions> actions;
  translator::GetFeatureDetailsFromAntlrActionsOutput details;
  std::string text;
};

Parsed parse(std::string text) {
  static const bool installed = [] {
    translator::functions::register_catalogue();
    translator::install_closure_operations();
    translator::install_query_dag_operations();
    translator::install_feature_details_operations();
    return true;
  }();
  (void)installed;
  Parsed p;
  p.context = std::make_shared<shared::RequestContext>();
  shared::ContextScope scope(p.context);
  shared::reset_context_vars();
  auto parsed = parser::parse_actions(text, {});
  if (parsed.is_failure())
    throw parsed.failure_error();
  p.actions = parsed.unwrap();
  p.details =
      translator::get_feature_details_from_antlr_actions(*p.actions, value::Value::dict(), true);
  p.text = std::move(text);
  return p;
}

std::string sum_of(std::int64_t n) {
  std::string q = "SELECT a := 1, total := a";
  for (std::int64_t i = 1; i < n; ++i)
    q += " + a";
  return q;
}

std::string definitions(std::int64_t n) {
  std::string q = "SELECT";
  for (std::int64_t i = 0; i < n; ++i)
    q += (i ? ", f" : " f") + std::to_string(i) + " := ROUND(" + std::to_string(i) + " * 2, 0)";
  return q;
}

void run_format(benchmark::State& state, const std::string& text) {
  Parsed p = parse(text);
  shared::ContextScope scope(p.context);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        actions::format_answer_text(*p.actions, p.details, p.text, std::nullopt));
  state.SetComplexityN(state.range(0));
}

// n items on one line, each with a comment, and n comments after one item: each comment's place
// is chosen among the anchors nearest to it, and an item's comments are merged once each.
std::string commented_line(std::int64_t n) {
  std::string q = "SELECT ";
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    q += (i ? ", f" : "f") + k + " := " + k + " /* c" + k + " */";
  }
  return q;
}

std::string comments_after_one(std::int64_t n) {
  std::string q = "SELECT a := ABS(1";
  for (std::int64_t i = 0; i < n; ++i)
    q += " /* c" + std::to_string(i) + " */";
  return q + ")";
}

// The comments are placed while the request is read, so the parse is timed with the layout.
void run_parse_and_format(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    Parsed p = parse(text);
    shared::ContextScope scope(p.context);
    benchmark::DoNotOptimize(
        actions::format_answer_text(*p.actions, p.details, p.text, std::nullopt));
  }
  state.SetComplexityN(state.range(0));
}

void BM_FormatCommentsOnOneLine(benchmark::State& state) {
  run_parse_and_format(state, commented_line(state.range(0)));
}
BENCHMARK(BM_FormatCommentsOnOneLine)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_FormatCommentsAfterOneItem(benchmark::State& state) {
  run_parse_and_format(state, comments_after_one(state.range(0)));
}
BENCHMARK(BM_FormatCommentsAfterOneItem)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Arg(16000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_FormatLongSum(benchmark::State& state) {
  run_format(state, sum_of(state.range(0)));
}
BENCHMARK(BM_FormatLongSum)
    ->Arg(1000)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_FormatManyDefinitions(benchmark::State& state) {
  run_format(state, definitions(state.range(0)));
}
BENCHMARK(BM_FormatManyDefinitions)
    ->Arg(1000)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The formula of every named feature of the request, as feature definitions store them.
void run_formulas(benchmark::State& state, const std::string& text) {
  Parsed p = parse(text);
  shared::ContextScope scope(p.context);
  std::vector<datamodel::FeatureName> names;
  for (const auto& name : p.details.local_features->keys())
    if (!translator::format::is_inline_feature_name(name))
      names.push_back(name);
  for (auto _ : state)
    benchmark::DoNotOptimize(translator::create_formula(names, *p.details.local_features));
  state.SetComplexityN(state.range(0));
}

void BM_FormulaLongSum(benchmark::State& state) {
  run_formulas(state, sum_of(state.range(0)));
}
BENCHMARK(BM_FormulaLongSum)
    ->Arg(1000)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_FormulaManyDefinitions(benchmark::State& state) {
  run_formulas(state, definitions(state.range(0)));
}
BENCHMARK(BM_FormulaManyDefinitions)
    ->Arg(1000)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
