// Bindings of the action utilities (tarnvale._engine.components.actions.utils, .utils_local and
// .use_global_properties). SQL runs without the interpreter lock.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <optional>
#include <string>
#include <vector>

#include "components/actions/query_tool_fields.h"
#include "components/actions/use_global_properties.h"
#include "components/actions/utils.h"
#include "components/actions/utils_local.h"
#include "context.h"
#include "convert.h"
#include "registry.h"

namespace tarnvale::python {

namespace {

namespace act = tarnvale::actions;

// Turns a Python enum member into its C++ counterpart. The Python class is looked up by the C++
// enum's type name, and anything but an instance of it raises TypeError, with `what` naming the
// argument: a plain string passed as language gives a message starting "language must be a".
template <shared::BetterEnum E> E member_of(py::handle obj, const char* what) {
  py::object cls = python_enum(std::string(shared::enum_type_name<E>()));
  // The order of the tests matters: a class that is None has to be caught before isinstance, which
  // would raise its own error for None as a type.
  if (obj.is_none() || cls.is_none() || !py::isinstance(obj, cls))
    throw py::type_error(std::string(what) + " must be a " +
                         std::string(shared::enum_type_name<E>()) + " member");
  // Members are matched by name, so the Python and C++ enums must spell their names alike; the
  // member's value plays no part.
  return shared::from_name<E>(obj.attr("name").cast<std::string>());
}

// The request's connection as the host holds it: it can run SQL and be closed.
void bind_connection(py::module_ m) {
  // The shared_ptr holder lets Python and C++ own one connection together, so it lives until the
  // last of them lets go. No constructor is bound, so Python cannot create one itself and has to
  // get it from an engine function.
  py::class_<act::DuckDbConnection, std::shared_ptr<act::DuckDbConnection>>(m, "DuckDBConnection")
      .def(
          "execute",
          [](act::DuckDbConnection& c, const std::string& sql) {
            // Other Python threads can run during the statement. This is possible because sql is
            // already a C++ string and the call keeps the connection object alive. The guard takes
            // the lock back on an exception too, before pybind11 translates it.
            py::gil_scoped_release release;
            c.execute(sql);
          },
          py::arg("sql"))
      .def(
          "query_records",
          [](act::DuckDbConnection& c, const std::string& sql) {
            // Declared outside the block so that the rows survive it: the block's end takes the
            // interpreter lock back, which to_python needs in order to create objects.
            value::Value rows;
            {
              py::gil_scoped_release release;
              rows = c.query_records(sql);
            }
            return to_python(rows);
          },
          py::arg("sql"))
      .def("close", &act::DuckDbConnection::close)
      .def_property_readonly("closed", &act::DuckDbConnection::closed);
}

// Common path for the functions that return rows: enter the context with the lock held, release
// the lock around run, take it back, then convert. Because run executes without the lock, it must
// not touch Python objects; callers convert their arguments beforehand.
template <class F> py::object released_rows(F&& run) {
  value::Value rows = in_context([&] {
    py::gil_scoped_release release;
    return run();
  });
  return to_python(rows);
}

} // namespace

TV_PYTHON_BINDING(600, bind_actions_utils) {
  py::module_ m = binder.module("components.actions.utils");
  // The connection class is registered before the functions, so that signatures mentioning it can
  // show its Python name.
  bind_connection(m);
  m.attr("DUCKDB_EXTENSION_DIR") = std::string(act::DUCKDB_EXTENSION_DIR);
  // Collected in a mutable set, since a frozenset cannot be added to. Python gets a copy made at
  // import, so rebinding the attribute there does not alter the list the C++ code uses.
  py::set literal_functions;
  for (const auto& f : act::_LITERAL_VALUE_FUNCTIONS)
    literal_functions.add(py::str(f));
  m.attr("_LITERAL_VALUE_FUNCTIONS") = py::frozenset(literal_functions);
  m.def("get_registry_db_prefix",
        [] { return in_context([] { return act::get_registry_db_prefix(); }); });
  // The release guard ends with the inner lambda, so the lock is held again when pybind11 wraps
  // the returned connection.
  m.def("setup_duckdb_connection", [] {
    return in_context([] {
      py::gil_scoped_release release;
      return act::setup_duckdb_connection();
    });
  });
  // Bound directly, unlike the function above: this binding neither enters in_context nor releases
  // the lock.
  m.def("setup_duckdb_connection_local", &act::setup_duckdb_connection_local);
  m.def("_ensure_extension_installed", &act::_ensure_extension_installed,
        py::arg("extension_name"));
  m.def("load_duckdb_extension", &act::load_duckdb_extension, py::arg("con"),
        py::arg("extension_name"));
  m.def(
      "query_duckdb",
      [](const std::string& sql_query) {
        return released_rows([&] { return act::query_duckdb(sql_query); });
      },
      py::arg("sql_query"));
  m.def(
      "query_dict_with_duckdb",
      [](py::list data_dict, const std::string& sql_query) {
        // The list is read here, while the lock is still held; the query then works on the C++
        // value, and later changes to the Python list cannot affect it.
        value::Value rows = to_value(data_dict);
        return released_rows([&] { return act::query_dict_with_duckdb(rows, sql_query); });
      },
      py::arg("data_dict"), py::arg("sql_query"));
  m.def(
      "query_duckdb_local",
      [](const std::string& sql_query) {
        return released_rows([&] { return act::query_duckdb_local(sql_query); });
      },
      py::arg("sql_query"));
  m.def(
      "numpy_to_interp_type",
      [](py::handle obj) { return to_python(act::numpy_to_interp_type(to_value(obj))); },
      py::arg("obj"));
  // A py::dict parameter accepts real dicts; another mapping type is refused with TypeError before
  // the lambda runs.
  m.def(
      "select_antlr_actions",
      [](const std::vector<parser::AntlrAction>& antlr_actions, py::dict criteria) {
        return act::select_antlr_actions(antlr_actions, to_value(criteria));
      },
      py::arg("antlr_actions"), py::arg("criteria"));
  m.def(
      "is_select_star_antlr_value",
      [](py::handle antlr_feature) {
        return act::is_select_star_antlr_value(to_value(antlr_feature));
      },
      py::arg("antlr_feature"));
  m.def(
      "select_list_feature_names",
      [](const parser::AntlrActions& antlr_actions, py::dict ids_to_feature_names) {
        return act::select_list_feature_names(antlr_actions, to_value(ids_to_feature_names));
      },
      py::arg("antlr_actions"), py::arg("ids_to_feature_names"));
  m.def(
      "select_clause_dependency_feature_names",
      [](const parser::AntlrActions& antlr_actions, py::dict ids_to_feature_names) {
        return act::select_clause_dependency_feature_names(antlr_actions,
                                                           to_value(ids_to_feature_names));
      },
      py::arg("antlr_actions"), py::arg("ids_to_feature_names"));
  m.def(
      "select_closure_seed_feature_names",
      [](const std::vector<std::string>& features_to_select,
         const parser::AntlrActions& antlr_actions, py::dict ids_to_feature_names) {
        return act::select_closure_seed_feature_names(features_to_select, antlr_actions,
                                                      to_value(ids_to_feature_names));
      },
      py::arg("features_to_select"), py::arg("antlr_actions"), py::arg("ids_to_feature_names"));
  m.def(
      "feature_names_from_query",
      [](const std::string& query) {
        return in_context([&] {
          // Released inside the context, as in released_rows. The query is a C++ string by now,
          // and the result is converted to Python after the lock is back.
          py::gil_scoped_release release;
          return act::feature_names_from_query(query);
        });
      },
      py::arg("query"));
  m.def(
      "feature_expressions_to_feature_names",
      [](const std::vector<std::string>& feature_expressions) {
        return in_context([&] {
          py::gil_scoped_release release;
          return act::feature_expressions_to_feature_names(feature_expressions);
        });
      },
      py::arg("feature_expressions"));
  // emitter has no default, so each caller has to name it, even to pass None; optimize falls back
  // to "default".
  m.def(
      "postprocess_query_sql",
      [](py::handle language, const std::string& query_sql, py::handle emitter,
         const std::string& optimize) {
        auto lang = member_of<shared::LanguageEnum>(language, "language");
        // Stays empty for None, which tells the engine that no emitter was given; any other object
        // must be a SqlEmitter member or member_of raises.
        std::optional<shared::SqlEmitter> e;
        if (!emitter.is_none())
          e = member_of<shared::SqlEmitter>(emitter, "emitter");
        return act::postprocess_query_sql(lang, query_sql, e, optimize);
      },
      py::arg("language"), py::arg("query_sql"), py::kw_only(), py::arg("emitter"),
      py::arg("optimize") = "default");

  // Same function names as in the utils module above, but bound to act::utils_local. Here
  // get_registry_db_prefix is called without in_context, while the connection setup still enters
  // it and releases the lock.
  py::module_ local = binder.module("components.actions.utils_local");
  local.def("get_registry_db_prefix", &act::utils_local::get_registry_db_prefix);
  local.def("setup_duckdb_connection", [] {
    return in_context([] {
      py::gil_scoped_release release;
      return act::utils_local::setup_duckdb_connection();
    });
  });

  py::module_ fields = binder.module("components.actions.query_tool_fields");
  py::set allow;
  for (const auto& f : act::EXPLAIN_FIELDS_ALLOWLIST)
    allow.add(py::str(f));
  fields.attr("EXPLAIN_FIELDS_ALLOWLIST") = py::frozenset(allow);
  fields.def(
      "fields_from_explain_or_describe_actions",
      [](const parser::AntlrActions& actions, py::handle action_type) {
        // action_type is checked before the engine call, so a string or a member of another enum
        // ends in TypeError.
        return act::fields_from_explain_or_describe_actions(
            actions, member_of<shared::QuelmActionType>(action_type, "action_type"));
      },
      py::arg("actions"), py::arg("action_type"));
  // fields=None arrives as an empty optional and fields=[] as a present but empty list, so the
  // engine can tell them apart.
  fields.def(
      "project_payload_fields",
      [](py::handle payload, std::optional<std::vector<std::string>> fields_list,
         const std::set<std::string>& allowed, const std::string& tool) {
        // The Python set is converted to a std::set and then copied into the container type the
        // engine function expects.
        act::FieldNames names(allowed.begin(), allowed.end());
        return to_python(act::project_payload_fields(to_value(payload), fields_list, names, tool));
      },
      py::arg("payload"), py::arg("fields"), py::arg("allowed"), py::arg("tool"));

  py::module_ ugp = binder.module("components.actions.use_global_properties");
  ugp.def(
      "use_global_properties",
      [](const parser::AntlrActions& actions) {
        return to_python(act::use_global_properties(actions));
      },
      py::arg("actions"));
}

} // namespace tarnvale::python
