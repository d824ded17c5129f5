// Bindings of the parser's text helpers (tarnvale._engine.components.parser.utils), its
// strict-syntax reports (.strict_syntax) and its walk-trace sinks (.debugger). The collector of a
// request and the sinks are the engine's own objects: what the host adds to them, the engine
// reads, and the other way round.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/parser/debugger.h"
#include "components/parser/strict_syntax.h"
#include "components/parser/utils.h"
#include "context.h"
#include "convert.h"
#include "registry.h"

namespace tarnvale::python {

namespace ps = tarnvale::parser;

TV_PYTHON_BINDING(300, bind_parser_modules) {
  // --- Text helpers ----------------------------------------------------------------------------
  py::module_ utils = binder.module("components.parser.utils");
  // Most helpers are wrapped in a lambda taking std::string, which fixes the Python signature:
  // pybind11 passes the text on as UTF-8 and refuses None or a number before the engine sees it.
  utils.def(
      "clean_query", [](const std::string& q) { return ps::clean_query(q); }, py::arg("query"));
  utils.def(
      "find_matching_paren",
      [](const std::string& s, long open_pos) { return ps::find_matching_paren(s, open_pos); },
      py::arg("s"), py::arg("open_pos"));
  utils.def(
      "collapse_redundant_parens",
      [](const std::string& s) { return ps::collapse_redundant_parens(s); }, py::arg("s"));
  // The argument goes through to_value here, so it is not limited to text: values of other types
  // reach the engine as well.
  utils.def(
      "remove_quotes", [](py::handle s) { return ps::remove_quotes(to_value(s)); },
      py::arg("input_string"));
  utils.def(
      "strip_sql_comments", [](const std::string& s) { return ps::strip_sql_comments(s); },
      py::arg("sql_query"));
  utils.def(
      "xml_encode", [](py::handle s) { return to_python(ps::xml_encode(to_value(s))); },
      py::arg("input_string"));
  utils.def(
      "remove_enclosing_parentheses",
      [](const std::string& s) { return ps::remove_enclosing_parentheses(s); }, py::arg("s"));
  utils.def(
      "remove_format_prefix", [](const std::string& q) { return ps::remove_format_prefix(q); },
      py::arg("query"));
  utils.def(
      "query_contains_user_bind_sql",
      [](const std::string& q) { return ps::query_contains_user_bind_sql(q); }, py::arg("query"));

  // --- Strict syntax -----------------------------------------------------------------------------
  py::module_ strict = binder.module("components.parser.strict_syntax");
  // Reading location gives a new Python list, as pybind11 copies a vector across. Appending to
  // that list leaves the record unchanged; a change has to be assigned back as a whole list.
  py::class_<ps::StrictSyntaxInfringement>(strict, "StrictSyntaxInfringement")
      .def(py::init([](std::string code, std::string message,
                       std::vector<datamodel::Location> location) {
             // The record is filled by position, so the order here must follow the order of the
             // fields in the struct. code and message are both strings, and swapping them would
             // still compile.
             return ps::StrictSyntaxInfringement{std::move(code), std::move(message),
                                                 std::move(location)};
           }),
           py::arg("code"), py::arg("message"),
           py::arg("location") = std::vector<datamodel::Location>{})
      .def_readwrite("code", &ps::StrictSyntaxInfringement::code)
      .def_readwrite("message", &ps::StrictSyntaxInfringement::message)
      .def_readwrite("location", &ps::StrictSyntaxInfringement::location)
      .def("to_dict", [](const ps::StrictSyntaxInfringement& i) { return to_python(i.to_dict()); });
  py::class_<ps::StrictSyntaxCollector, std::shared_ptr<ps::StrictSyntaxCollector>>(
      strict, "StrictSyntaxCollector")
      .def(py::init<>())
      // The collector's own reports, each the engine's record.
      .def_property_readonly(
          "infringements",
          [](py::object self) {
            // The getter takes the Python object itself and not just the collector, because each
            // record handed out must keep its collector alive.
            auto& c = self.cast<ps::StrictSyntaxCollector&>();
            py::list out;
            // Each item refers to the collector's own record, so setting message on it changes
            // what the collector holds. The list around the items is new on each read: appending
            // to it adds nothing to the collector, which takes new records through add.
            for (auto& i : c.infringements)
              out.append(py::cast(&i, py::return_value_policy::reference_internal, self));
            return out;
          })
      .def("add", &ps::StrictSyntaxCollector::add, py::arg("infringement"))
      .def("has_infringements", &ps::StrictSyntaxCollector::has_infringements)
      .def("to_dict_list",
           [](const ps::StrictSyntaxCollector& c) { return to_python(c.to_dict_list()); })
      .def("format_error_message", &ps::StrictSyntaxCollector::format_error_message);
  // The collector functions run through in_context, unlike the text helpers above, as they work on
  // the collector of a request and not on their arguments alone. A new function that reaches for
  // that collector needs the same wrapper.
  strict.def("init_strict_syntax_collector",
             [] { return in_context([] { return ps::init_strict_syntax_collector(); }); });
  strict.def("get_strict_syntax_collector",
             [] { return in_context([] { return ps::get_strict_syntax_collector(); }); });
  strict.def(
      "add_strict_infringement",
      [](ps::StrictSyntaxInfringement i) {
        // The infringement arrives by value, so the engine gets a copy: editing the Python object
        // afterwards does not change what was handed over.
        in_context([&] { ps::add_strict_infringement(std::move(i)); });
      },
      py::arg("infringement"));
  strict.def("reset_strict_syntax_collector",
             [] { in_context([] { ps::reset_strict_syntax_collector(); }); });
  strict.def(
      "enforce_strict_syntax",
      [](const std::string& query) { in_context([&] { ps::enforce_strict_syntax(query); }); },
      py::arg("query"));

  // --- Walk-trace sinks --------------------------------------------------------------------------
  py::module_ debugger = binder.module("components.parser.debugger");
  // The base has no constructor here and must be registered before the three sinks that name it.
  // They inherit write_log and get_logs, so a method common to the sinks belongs on this class.
  py::class_<ps::TarnvaleDebuggerSink>(debugger, "TarnvaleDebuggerSink")
      .def("write_log", &ps::TarnvaleDebuggerSink::write_log, py::arg("log"))
      .def("get_logs", &ps::TarnvaleDebuggerSink::get_logs);
  py::class_<ps::VarDebuggerSink, ps::TarnvaleDebuggerSink>(debugger, "VarDebuggerSink")
      .def(py::init<>())
      .def_readonly("log_var", &ps::VarDebuggerSink::log_var);
  py::class_<ps::NoOpDebuggerSink, ps::TarnvaleDebuggerSink>(debugger, "NoOpDebuggerSink")
      .def(py::init<>());
  py::class_<ps::FileDebuggerSink, ps::TarnvaleDebuggerSink>(debugger, "FileDebuggerSink")
      .def(py::init<const std::string&>(), py::arg("log_file_path"));
  // None and a missing argument both reach the engine as an empty optional, which leaves the
  // choice of sink to it.
  debugger.def(
      "get_antlr_debugger",
      [](const std::optional<std::string>& sink_type) { return ps::get_antlr_debugger(sink_type); },
      py::arg("sink_type") = py::none());
}

} // namespace tarnvale::python
