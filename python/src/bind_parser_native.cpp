// Bindings of the parse entry (tarnvale._engine.components.parser.parser_native) and of the
// parse records it returns (tarnvale._engine.components.parser.antlr.models).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <optional>
#include <string>

#include "components/parser/antlr/models.h"
#include "components/parser/parser_native.h"
#include "context.h"
#include "convert.h"
#include "registry.h"

namespace tarnvale::python {

namespace {

namespace ps = tarnvale::parser;

// The Python error object of an engine user error, made by the registered translation.
py::object python_error(const shared::UserException& error) {
  // The error is thrown from a Python-callable function so that crossing into Python runs the
  // registered exception translation. Calling that function from C++ brings the Python error back
  // as error_already_set, whose value is the exception object. A returned Failure and a raised
  // error thus share one mapping.
  py::cpp_function raiser([error]() { throw error; });
  try {
    raiser();
  } catch (py::error_already_set& e) {
    return e.value();
  }
  return py::none();
}

// The two variants of a parse result.
struct Success {
  py::object value;
};
struct Failure {
  py::object error;
};

// An empty optional becomes None; a present value goes through to_python_live, whatever it holds.
py::object optional_live(const std::optional<value::Value>& v) {
  return v ? to_python_live(*v) : py::none();
}

} // namespace

TV_PYTHON_BINDING(300, bind_parser_native) {
  py::module_ models = binder.module("components.parser.antlr.models");
  py::class_<ps::ParserOpts>(models, "ParserOpts")
      .def(py::init([](bool debug, bool user_wrote_bind_sql) {
             // Filled by position: both fields are bool, so a change of their order in the struct
             // would swap the two options without an error. Python callers cannot make that slip,
             // as the arguments are keyword-only.
             return ps::ParserOpts{debug, user_wrote_bind_sql};
           }),
           py::kw_only(), py::arg("debug") = false, py::arg("user_wrote_bind_sql") = false)
      .def_readwrite("debug", &ps::ParserOpts::debug)
      .def_readwrite("user_wrote_bind_sql", &ps::ParserOpts::user_wrote_bind_sql)
      .def("__eq__", [](const ps::ParserOpts& a, const ps::ParserOpts& b) { return a == b; })
      .def("__repr__", [](const ps::ParserOpts& o) {
        return std::string("ParserOpts(debug=") + (o.debug ? "True" : "False") +
               ", user_wrote_bind_sql=" + (o.user_wrote_bind_sql ? "True" : "False") + ")";
      });

  // An action shares its mapping with every holder: `data` is a live view of it.
  py::class_<ps::AntlrAction>(models, "AntlrAction")
      .def(py::init([](py::object data) { return ps::AntlrAction(to_value(data)); }),
           py::arg("data"))
      .def_static(
          "from_dict", [](py::object data) { return ps::AntlrAction::from_dict(to_value(data)); },
          py::arg("data"))
      .def_property_readonly("data",
                             [](const ps::AntlrAction& a) { return to_python_live(a.data); })
      .def(
          "get",
          [](const ps::AntlrAction& a, const std::string& key, py::object default_value) {
            return to_python_live(a.get(key, to_value(default_value)));
          },
          py::arg("key"), py::arg("default") = py::none())
      .def("get_action_type",
           [](const ps::AntlrAction& a) { return to_python(a.get("action_type")); })
      .def(
          "get_property",
          [](const ps::AntlrAction& a, const std::string& key, py::object default_value) {
            return to_python_live(a.get_property(key, to_value(default_value)));
          },
          py::arg("key"), py::arg("default") = py::none())
      .def("has_property", &ps::AntlrAction::has_property, py::arg("key"))
      .def("is_temporary_create", &ps::AntlrAction::is_temporary_create)
      .def("__eq__", [](const ps::AntlrAction& a, const ps::AntlrAction& b) { return a == b; });

  // No constructor is bound: the host gets such an object from parse_actions or from_dict_list.
  py::class_<ps::AntlrActions, std::shared_ptr<ps::AntlrActions>>(models, "AntlrActions")
      .def_property_readonly("actions",
                             [](const ps::AntlrActions& a) {
                               // The list is built on each read and holds copies of the actions,
                               // so changing the list does not change the result object. A copied
                               // action still shares its mapping, so a write through its data is
                               // seen by the other holders.
                               py::list out;
                               for (const auto& action : a.actions)
                                 out.append(py::cast(action));
                               return out;
                             })
      .def_readonly("debug_logs", &ps::AntlrActions::debug_logs)
      .def_property_readonly(
          "comment_attachments",
          [](const ps::AntlrActions& a) { return optional_live(a.comment_attachments); })
      .def_property_readonly(
          "unrecognized_comments",
          [](const ps::AntlrActions& a) { return optional_live(a.unrecognized_comments); })
      .def("__len__", &ps::AntlrActions::size)
      .def(
          "__getitem__", [](const ps::AntlrActions& a, std::int64_t i) { return a.at(i); },
          py::arg("index"))
      .def("is_multistatement", &ps::AntlrActions::is_multistatement)
      .def("has_transaction_boundaries", &ps::AntlrActions::has_transaction_boundaries)
      .def("to_dict_list",
           [](const ps::AntlrActions& a) { return to_python_live(a.to_dict_list()); })
      .def_static(
          "from_dict_list",
          [](py::object actions, std::optional<std::string> debug_logs,
             py::object comment_attachments) {
            // plan stays empty when the host passes None, so the engine can tell a missing plan
            // from one that is present but empty.
            std::optional<value::Value> plan;
            if (!comment_attachments.is_none())
              plan = to_value(comment_attachments);
            return std::make_shared<ps::AntlrActions>(ps::AntlrActions::from_dict_list(
                to_value(actions), std::move(debug_logs), std::move(plan)));
          },
          py::arg("actions"), py::arg("debug_logs") = py::none(),
          py::arg("comment_attachments") = py::none());

  py::module_ m = binder.module("components.parser.parser_native");
  // unwrap, failure and value_or exist on both result classes, so a caller can use value_or
  // without testing which one it holds. Here value_or ignores its default, and failure raises a
  // ValueError.
  py::class_<Success>(m, "Success")
      .def("unwrap", [](const Success& s) { return s.value; })
      .def(
          "value_or", [](const Success& s, py::object) { return s.value; }, py::arg("default"))
      .def("failure",
           [](const Success&) -> py::object {
             throw py::value_error("the parse succeeded: it carries no failure");
           })
      .def("__repr__", [](const Success& s) {
        return "<Success: " + py::repr(s.value).cast<std::string>() + ">";
      });
  // The mirror of Success: value_or returns the caller's default object untouched, and failure
  // hands over the error without raising it.
  py::class_<Failure>(m, "Failure")
      .def("failure", [](const Failure& f) { return f.error; })
      .def(
          "value_or", [](const Failure&, py::object d) { return d; }, py::arg("default"))
      .def("unwrap",
           [](const Failure& f) -> py::object {
             // The stored exception is made the pending Python error first, since
             // error_already_set takes over whatever is pending and cannot be built without it.
             // unwrap thus raises the very object that failure returns.
             PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(f.error.ptr())), f.error.ptr());
             throw py::error_already_set();
           })
      .def("__repr__", [](const Failure& f) {
        return "<Failure: " + py::repr(f.error).cast<std::string>() + ">";
      });
  // The tuple is sized at once and filled before it is published, as Python code cannot change it
  // afterwards. Each keyword is passed by pointer and length, so no terminating zero is relied on.
  py::tuple directive_keywords(ps::_DIRECTIVE_KEYWORDS.size());
  for (std::size_t i = 0; i < ps::_DIRECTIVE_KEYWORDS.size(); ++i)
    directive_keywords[i] =
        py::str(ps::_DIRECTIVE_KEYWORDS[i].data(), ps::_DIRECTIVE_KEYWORDS[i].size());
  m.attr("_DIRECTIVE_KEYWORDS") = directive_keywords;

  m.def(
      "parse_actions",
      [](const std::string& query, const ps::ParserOpts& opts) -> py::object {
        // The parse runs inside in_context and the Python result is built after it. An error
        // reported in the result becomes a Failure and is not raised; an exception thrown by the
        // call itself still goes out to the host.
        auto result = in_context([&] { return ps::parse_actions(query, opts); });
        if (result.is_success())
          return py::cast(Success{py::cast(std::make_shared<ps::AntlrActions>(result.unwrap()))});
        return py::cast(Failure{python_error(result.failure_error())});
      },
      py::arg("query"), py::arg("opts"));
  m.def(
      "parse_query",
      [](const std::string& query, bool debug_mode, bool user_wrote_bind_sql) {
        // Unlike parse_actions, this entry returns a plain tuple of actions, logs and comment
        // attachments and has no Failure. The conversion to Python values is done inside
        // in_context here.
        return in_context([&] {
          ps::ParseQueryResult r = ps::parse_query(query, debug_mode, user_wrote_bind_sql);
          return py::make_tuple(to_python_live(r.actions), r.logs,
                                to_python_live(r.comment_attachments));
        });
      },
      py::arg("query"), py::arg("debug_mode") = false, py::kw_only(),
      py::arg("user_wrote_bind_sql") = false);
  // Runs while the bindings are being made, so a problem in loading shows then and not at the
  // first parse.
  ps::ensure_native_parser_loaded();
}

} // namespace tarnvale::python
