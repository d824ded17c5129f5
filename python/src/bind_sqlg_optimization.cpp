// Bindings of the syntax-tree optimisation levels and passes
// (tarnvale._engine.components.translator.sqlg.optimization and its modules). Trees cross as the
// engine's own nodes (`SqlglotNode`); every pass returns a new tree.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "components/translator/sqlg/optimization.h"
#include "components/translator/sqlg/optimization/_scope.h"
#include "components/translator/sqlg/optimization/dedupe_cte_names.h"
#include "components/translator/sqlg/optimization/drop_unused_columns.h"
#include "components/translator/sqlg/optimization/fold_struct_fields.h"
#include "components/translator/sqlg/optimization/fold_structs.h"
#include "components/translator/sqlg/optimization/hoist_ctes.h"
#include "components/translator/sqlg/optimization/levels.h"
#include "components/translator/sqlg/optimization/qualify_columns.h"
#include "components/translator/sqlg/optimization/sqltree_optimize.h"
#include "components/translator/sqlg/optimization/upcase.h"
#include "context.h"
#include "registry.h"

namespace tarnvale::python {

namespace {

namespace opt = tarnvale::translator::sqlg::optimization;
using sqltree::NodePtr;
using Level = opt::SqlgOptimizationLevel;

constexpr const char* kRoot = "components.translator.sqlg.optimization";

// Joins a leaf to the package path: module_path("levels") gives
// "components.translator.sqlg.optimization.levels". The result is a temporary, so a c_str() taken
// from it is valid only within the calling expression.
std::string module_path(const char* leaf) {
  return std::string(kRoot) + "." + leaf;
}

// A pass: the tree by position, the dialect (and a pass bound) by name only.
template <class Fn> void def_pass(py::module_& m, const char* name, Fn fn) {
  // The wrapper fixes one Python signature for the passes: f(tree, dialect="upper") works, while
  // f(tree, "upper") raises a TypeError. It owns the dialect as a string for the whole call, so
  // the pass may take it as a string_view.
  m.def(
      name, [fn](const NodePtr& tree, const std::string& dialect) { return fn(tree, dialect); },
      py::arg("tree"), py::kw_only(), py::arg("dialect") = "duckdb");
}

// Like def_pass, with a limit that Python can override by keyword. Each pass brings its own
// default: 300 for fold_struct_fields, 200 for drop_unused_columns and 50 for fold_structs.
template <class Fn>
void def_bounded_pass(py::module_& m, const char* name, Fn fn, int default_passes) {
  m.def(
      name,
      [fn](const NodePtr& tree, const std::string& dialect, int max_passes) {
        return fn(tree, dialect, max_passes);
      },
      py::arg("tree"), py::kw_only(), py::arg("dialect") = "duckdb",
      py::arg("max_passes") = default_passes);
}

// One adapter bound under two modules, so both entries behave alike. None for either argument
// becomes an empty optional.
opt::SqlgOptimizationLevel parse_level(const std::optional<std::vector<std::string>>& options,
                                       const std::optional<std::string>& explicit_level) {
  return opt::parse_sqlg_optimization_level(options, explicit_level);
}

} // namespace

// The order matters here: the level enum is registered before a level is stored as an attribute,
// and the step class and pipeline_for_level exist before the pipelines dictionary is filled by
// calling them.
TV_PYTHON_BINDING(525, bind_sqlg_optimization) {
  py::module_ levels = binder.module(module_path("levels").c_str());
  py::enum_<Level> level(levels, "SqlgOptimizationLevel",
                         "Ordered pipelines for SQLG tree post-processing.");
  for (Level l : opt::ALL_SQLG_OPTIMIZATION_LEVELS) {
    std::string name(opt::sqlg_optimization_level_value(l));
    // Member names are derived from the level's text, so a value "abc" would become the member
    // ABC, and a new level needs no change here. The cast to unsigned char is required because
    // toupper is undefined for negative char values.
    for (char& c : name)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    level.value(name.c_str(), l);
  }
  // pybind11 enums already have a value property that gives the integer. This definition replaces
  // it with the level's text.
  level.def_property_readonly(
      "value", [](Level l) { return std::string(opt::sqlg_optimization_level_value(l)); });
  // Stored as an enum member, which works only because the enum was registered above.
  levels.attr("DEFAULT_SQLG_OPTIMIZATION_LEVEL") = opt::DEFAULT_SQLG_OPTIMIZATION_LEVEL;
  levels.attr("SQLG_OPTIMIZATION_DEFAULT_SENTINEL") =
      std::string(opt::SQLG_OPTIMIZATION_DEFAULT_SENTINEL);
  levels.attr("_OPTIMIZE_OPTION_PREFIX") = std::string(opt::_OPTIMIZE_OPTION_PREFIX);
  // The alias table is copied into a plain dictionary; normalisation keeps using the engine's
  // table, so editing the dictionary has no effect on it.
  py::dict aliases;
  for (const auto& [alias, target] : opt::_LEVEL_ALIASES)
    aliases[py::str(std::string(alias))] = std::string(target);
  levels.attr("_LEVEL_ALIASES") = aliases;
  levels.def("normalize_sqlg_optimization_level", &opt::normalize_sqlg_optimization_level,
             py::arg("raw"));
  levels.def("parse_sqlg_optimization_level", &parse_level, py::arg("options"), py::kw_only(),
             py::arg("explicit") = py::none());
  levels.def(
      "inject_optimize_option",
      [](py::object options, py::object level) -> py::object {
        if (level.is_none())
          return options; // the caller's own list, not a copy
        // The options are copied into a vector, so the caller's list is not modified when a level
        // is given. None stays distinct from an empty list.
        const auto given = options.is_none() ? std::optional<std::vector<std::string>>()
                                             : py::cast<std::vector<std::string>>(options);
        // An enum member is passed as a level; any other object is turned into text with str() and
        // left for the engine to interpret.
        opt::LevelArg arg = py::isinstance<Level>(level)
                                ? opt::LevelArg(py::cast<Level>(level))
                                : opt::LevelArg(py::str(level).cast<std::string>());
        return py::cast(*opt::inject_optimize_option(given, arg));
      },
      py::arg("options"), py::arg("level"));
  // The step's function is bound as a method, so Python calls step.fn(tree, dialect) with both
  // arguments required, unlike the passes bound below.
  py::class_<opt::OptimizationStep>(levels, "OptimizationStep")
      .def_readonly("name", &opt::OptimizationStep::name)
      .def(
          "fn",
          [](const opt::OptimizationStep& s, const NodePtr& tree, const std::string& dialect) {
            return in_context([&] { return s.fn(tree, dialect); });
          },
          py::arg("tree"), py::arg("dialect"));
  levels.def(
      "pipeline_for_level",
      [](Level l) {
        py::tuple out(opt::pipeline_for_level(l).size());
        std::size_t i = 0;
        // The reference policy makes the Python steps point straight at the engine's steps without
        // copying or owning them. It relies on pipeline_for_level returning a reference to storage
        // that outlives those Python objects, so it must not be changed to return by value.
        for (const auto& step : opt::pipeline_for_level(l))
          out[i++] = py::cast(&step, py::return_value_policy::reference);
        return out;
      },
      py::arg("level"));

  // Filled once at import by calling the Python function just bound, so each level maps to the
  // same tuple contents the function returns.
  py::dict pipelines;
  for (Level l : opt::ALL_SQLG_OPTIMIZATION_LEVELS)
    pipelines[py::cast(l)] = levels.attr("pipeline_for_level")(l);
  levels.attr("SQLG_OPTIMIZATION_PIPELINES") = pipelines;

  py::module_ entry = binder.module(kRoot);
  // The level is keyword-only and has no default, so a caller must always name one. The required
  // steps are applied unless apply_required_steps=False is passed.
  entry.def(
      "run_sqlg_optimization",
      [](const NodePtr& tree, Level level, const std::string& dialect, bool required) {
        return in_context(
            [&] { return opt::run_sqlg_optimization(tree, level, dialect, required); });
      },
      py::arg("tree"), py::kw_only(), py::arg("level"), py::arg("dialect") = "duckdb",
      py::arg("apply_required_steps") = true);
  entry.def("parse_sqlg_optimization_level", &parse_level, py::arg("options"), py::kw_only(),
            py::arg("explicit") = py::none());

  py::module_ scope = binder.module(module_path("_scope").c_str());
  scope.def(
      "scope_units",
      [](const NodePtr& tree) {
        // Each unit becomes a (key, select) tuple, in the order the engine reports them. The
        // select is the tree's own node.
        py::list out;
        for (const auto& [key, select] : opt::scope_units(tree))
          out.append(py::make_tuple(key, select));
        return out;
      },
      py::arg("tree"));
  scope.def("root_select", &opt::root_select, py::arg("tree"));

  py::module_ dedupe = binder.module(module_path("dedupe_cte_names").c_str());
  dedupe.def("uniquify_cte_names", &opt::uniquify_cte_names, py::arg("tree"));
  py::module_ hoist = binder.module(module_path("hoist_ctes").c_str());
  // The lambda fixes the call to exactly a tree and a dialect, which is the shape def_pass expects
  // from each function.
  def_pass(hoist, "hoist_ctes",
           [](const NodePtr& t, std::string_view d) { return opt::hoist_ctes(t, d); });
  py::module_ upcase = binder.module(module_path("upcase").c_str());
  def_pass(upcase, "upcase_struct_columns",
           [](const NodePtr& t, std::string_view d) { return opt::upcase_struct_columns(t, d); });
  py::module_ qualify = binder.module(module_path("qualify_columns").c_str());
  def_pass(qualify, "qualify_tree_columns",
           [](const NodePtr& t, std::string_view d) { return opt::qualify_tree_columns(t, d); });
  py::module_ library = binder.module(module_path("sqltree_optimize").c_str());
  def_pass(library, "sqltree_optimize_tree", [](const NodePtr& t, std::string_view d) {
    return in_context([&] { return opt::sqltree_optimize_tree(t, d); });
  });
  py::module_ fold = binder.module(module_path("fold_struct_fields").c_str());
  // The last argument is the default for max_passes, and the lambda hands the caller's number on
  // to the pass unchanged.
  def_bounded_pass(
      fold, "fold_struct_fields",
      [](const NodePtr& t, std::string_view d, int n) { return opt::fold_struct_fields(t, d, n); },
      300);
  py::module_ prune = binder.module(module_path("drop_unused_columns").c_str());
  def_bounded_pass(
      prune, "drop_unused_columns",
      [](const NodePtr& t, std::string_view d, int n) { return opt::drop_unused_columns(t, d, n); },
      200);
  py::module_ inline_fold = binder.module(module_path("fold_structs").c_str());
  def_bounded_pass(
      inline_fold, "fold_structs",
      [](const NodePtr& t, std::string_view d, int n) { return opt::fold_structs(t, d, n); }, 50);
}

} // namespace tarnvale::python
