// The statement actions: FORMAT's text of parsed statements, the references exempt from the
// FOR-clause binding check, and the statement executor that the request entry hands requests to.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/actions/format_features.h"
#include "components/actions/prepare_prepared_statement.h"
#include "components/actions/select_features.h"
#include "components/actions/utils.h"
#include "components/orchestrator/exec_query.h"
#include "context.h"
#include "convert.h"
#include "registry.h"

namespace tarnvale::python {

namespace py = pybind11;
namespace act = tarnvale::actions;
using Details = translator::GetFeatureDetailsFromAntlrActionsOutput;

TV_PYTHON_BINDING(600, bind_actions) {
  // The request entry runs this executor.
  orchestrator::install_exec_query();

  py::module_ fmt = binder.module("components.actions.format_features");
  // The py::arg list pairs with the lambda's parameters by position, so both have to change
  // together. Everything after kw_only, namely nested_inner_query and where_display_keyword, must
  // be passed by name. An empty optional result reaches Python as None.
  fmt.def(
      "get_formatted_query",
      [](std::shared_ptr<parser::AntlrActions> actions, std::shared_ptr<Details> details,
         std::int64_t width, bool escaped, std::optional<std::vector<std::string>> options,
         bool fix_strict, bool lowercase_identifiers, bool nested_inner_query,
         std::string where_display_keyword) -> std::optional<std::string> {
        // The braces fill the options by position. The three flags from fix_strict to
        // nested_inner_query are neighbours of the same type, so swapping two of them would still
        // compile and silently change the formatting.
        act::FormattedQueryOptions o{width,
                                     escaped,
                                     options,
                                     fix_strict,
                                     lowercase_identifiers,
                                     nested_inner_query,
                                     where_display_keyword};
        return in_context([&] { return act::get_formatted_query(*actions, *details, o); });
      },
      py::arg("actions"), py::arg("feature_details_from_antlr_actions"), py::arg("width") = 80,
      py::arg("escaped") = false, py::arg("options") = py::none(), py::arg("fix_strict") = false,
      py::arg("lowercase_identifiers") = true, py::kw_only(), py::arg("nested_inner_query") = false,
      py::arg("where_display_keyword") = "WHERE");
  fmt.def(
      "_formatting_unsupported_reason",
      [](std::shared_ptr<parser::AntlrActions> actions) {
        return act::_formatting_unsupported_reason(*actions);
      },
      py::arg("actions"));
  // The action is accepted as any Python object and turned into an engine value first, so the C++
  // function does not handle Python types.
  fmt.def(
      "_create_prefix_from_action",
      [](py::object action) { return act::_create_prefix_from_action(to_value(action)); },
      py::arg("action"));

  py::module_ sel = binder.module("components.actions.select_features");
  // None and a missing argument both arrive as an empty optional, which stays distinct from an
  // empty string.
  sel.def(
      "reference_skips_for_binding_validation",
      [](std::optional<std::string> reference) {
        return act::reference_skips_for_binding_validation(reference);
      },
      py::arg("reference") = py::none());

  binder.module("components.actions.prepare_prepared_statement");

  // The embedded DuckDB of the engine: the rows of one statement on a new in-memory connection.
  py::module_ utils = binder.module("components.actions.utils");
  utils.def(
      "query_duckdb_local",
      [](const std::string& sql_query) {
        // The rows are held as an engine value until in_context has returned; the Python objects
        // are made after that, outside the context.
        value::Value rows = in_context([&] { return act::query_duckdb_local(sql_query); });
        return to_python_live(rows);
      },
      py::arg("sql_query"));
}

} // namespace tarnvale::python
