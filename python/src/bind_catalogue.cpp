// Bindings of the catalogue modules (tarnvale._engine.components.translator.functions.sql.core,
// .bind, .conditional, .constant, the builders of functions.quelm.array and .row, and
// functions.shared): each factory builds a new record per call,
// each builder takes the engine's `SqlgBuild` and returns the engine's node. Loading the extension
// registers the whole catalogue into the process-wide registry, once.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/quelm/array.h"
#include "components/translator/functions/quelm/row.h"
#include "components/translator/functions/shared.h"
#include "components/translator/functions/sql/aggregate.h"
#include "components/translator/functions/sql/bind.h"
#include "components/translator/functions/sql/conditional.h"
#include "components/translator/functions/sql/constant.h"
#include "components/translator/functions/sql/core.h"
#include "context.h"
#include "convert.h"
#include "function_records.h"
#include "registry.h"
#include "shared/enums.h"
#include "shared/server_lifecycle.h"

namespace tarnvale::python {

namespace {

namespace dm = tarnvale::datamodel;
namespace sg = tarnvale::translator::sqlg;
namespace sql = tarnvale::translator::functions::sql;
namespace quelm = tarnvale::translator::functions::quelm;
namespace st = sqltree;

// One table row for def_factories. A function row fills the second slot and leaves op null by its
// default; an operator row writes nullptr in the second slot and its pointer in the third. Exactly
// one of the two pointers is meant to be set.
struct Factory {
  const char* name;
  dm::FunctionConfig (*function)() = nullptr;
  dm::OperatorConfig (*op)() = nullptr;
};

// Binds a table of no-argument factories into one module. The braced table lives only for the
// duration of the call, so nothing bound here may keep a reference to a row.
void def_factories(py::module_ m, std::initializer_list<Factory> factories) {
  for (const Factory& f : factories) {
    // The function slot is tested first and decides which converter wraps the result. For example,
    // {"coalesce_operator", nullptr, sql::coalesce_operator} fails the test and goes out through
    // operator_config_out, while {"coalesce_function", sql::coalesce_function} goes out through
    // function_config_out.
    if (f.function)
      m.def(f.name, [fn = f.function] {
        // The pointer was copied into the closure because f refers to a row that is gone once
        // binding ends. The factory itself runs inside in_context; wrapping its result for Python
        // happens after the context call has returned.
        return function_config_out(
            std::make_shared<const dm::FunctionConfig>(in_context([&] { return fn(); })));
      });
    else
      m.def(f.name, [fn = f.op] {
        // Same path as for functions, with the operator record type. The record is held as shared
        // and const, so the Python object shares ownership of it and the engine type forbids
        // changes through this pointer.
        return operator_config_out(
            std::make_shared<const dm::OperatorConfig>(in_context([&] { return fn(); })));
      });
  }
}

using Builder = sg::SqlglotNode (*)(const sg::SqlgBuild&);

// Binds builders that fit the Builder signature exactly: one build in, one node out. A builder
// with further parameters doesn't convert to that pointer type, so it needs its own m.def, as
// several in bind_bind have.
void def_builders(py::module_ m, std::initializer_list<std::pair<const char*, Builder>> builders) {
  // The init capture copies the function pointer out of the pair, which dies with the initializer
  // list. The build reaches Python callers as the keyword b in every entry.
  for (const auto& [name, fn] : builders)
    m.def(
        name, [fn = fn](const sg::SqlgBuildPtr& b) { return in_context([&] { return fn(*b); }); },
        py::arg("b"));
}

// The module handle is passed by value, which copies a reference to the same Python module, so the
// definitions land in the module the caller looked up.
void bind_core(py::module_ m) {
  def_factories(m, {{"entity_function", sql::entity_function},
                    {"input_function", sql::input_function},
                    {"input_transform_l_function", sql::input_transform_l_function},
                    {"input_parameter_function", sql::input_parameter_function},
                    {"value_function", sql::value_function},
                    {"alias_function", sql::alias_function},
                    {"version_function", sql::version_function},
                    {"udf_function", sql::udf_function},
                    {"variant_function", sql::variant_function},
                    {"macro_function", sql::macro_function},
                    {"potential_macro_function", sql::potential_macro_function},
                    {"prepared_statement_function", sql::prepared_statement_function},
                    {"external_sql_function", sql::external_sql_function}});
  // A table of one still goes through def_builders, so this builder gets the same context handling
  // and the same argument name as the others.
  def_builders(m, {{"_sqlg_version", sql::_sqlg_version}});
  // Evaluated once while the module is being bound. Python then reads a plain attribute, and
  // assigning to it does not change what package_version returns to the engine.
  m.attr("_REGISTRY_VERSION") = shared::package_version();
}

// Factories and plain builders go through the shared tables; the helpers that take more than a
// build, or no build at all, are written out after them with their own argument names.
void bind_bind(py::module_ m) {
  // bind_keyset_operator is the one operator row in this table, hence the nullptr in its function
  // slot. Dropping that nullptr would put an operator factory into a slot of the wrong pointer
  // type and fail to compile.
  def_factories(m, {{"bind_value_function", sql::bind_value_function},
                    {"bind_values_function", sql::bind_values_function},
                    {"bind_table_function", sql::bind_table_function},
                    {"bind_sql_function", sql::bind_sql_function},
                    {"bind_sql_or_function", sql::bind_sql_or_function},
                    {"keyset_function", sql::keyset_function},
                    {"keyset_group_function", sql::keyset_group_function},
                    {"bind_keyset_operator", nullptr, sql::bind_keyset_operator},
                    {"bind_keyset_function", sql::bind_keyset_function},
                    {"extract_from_table_function", sql::extract_from_table_function}});
  // These five match the Builder type as they stand, so the table is enough for them.
  def_builders(m, {{"_sqlg_bind_values", sql::_sqlg_bind_values},
                   {"_sqlg_bind_sql", sql::_sqlg_bind_sql},
                   {"_sqlg_bind_sql_or", sql::_sqlg_bind_sql_or},
                   {"_sqlg_bind_columns", sql::_sqlg_bind_columns},
                   {"_sqlg_extract_from_table", sql::_sqlg_extract_from_table}});
  // Here and in the bindings below, the build is dereferenced inside the in_context callback, so
  // the engine call as a whole runs under the context.
  m.def(
      "_sqlg_bind_values_scalar_elements",
      [](const sg::SqlgBuildPtr& b) {
        return in_context([&] { return sql::_sqlg_bind_values_scalar_elements(*b); });
      },
      py::arg("b"));
  // feature_name is a second argument, which Builder has no room for. It is a required text,
  // passed by position or by keyword.
  m.def(
      "_sqlg_expand_literal_integer_sequence",
      [](const sg::SqlgBuildPtr& b, const std::string& feature_name) {
        return in_context(
            [&] { return sql::_sqlg_expand_literal_integer_sequence(*b, feature_name); });
      },
      py::arg("b"), py::arg("feature_name"));
  // Works on an expression alone, without a build, so it can be called before any SQL generation
  // has been set up.
  m.def(
      "_literal_int_from_expr",
      [](const dm::ExprPtr& expr) {
        return in_context([&] { return sql::_literal_int_from_expr(expr); });
      },
      py::arg("expr"));
  // Takes the build together with one expression; the expression is handed on separately and not
  // looked up from the build here.
  m.def(
      "_sqlg_sql_subquery_from_literal",
      [](const sg::SqlgBuildPtr& b, const dm::ExprPtr& query_expr) {
        return in_context([&] { return sql::_sqlg_sql_subquery_from_literal(*b, query_expr); });
      },
      py::arg("b"), py::arg("query_expr"));
  m.def(
      "_sqlg_bind_projection",
      [](const sg::SqlgBuildPtr& b, const std::string& table_alias) {
        return in_context([&] { return sql::_sqlg_bind_projection(*b, table_alias); });
      },
      py::arg("b"), py::arg("table_alias"));
  // Everything after source_sql is keyword-only, so the two lists of strings, columns and
  // feature_names, cannot be swapped by position. Both arrive as C++ copies, while local_features
  // is taken by non-const reference so that the callee can write to it.
  m.def(
      "adapt_authored_bind_sql_source",
      [](const std::string& source_sql, const std::vector<std::string>& columns,
         const std::vector<std::string>& feature_names, py::handle language,
         dm::LocalFeatures& local_features) {
        // The language is converted inside the callback, so a value that from_dynamic rejects
        // raises from within the context, just as an error of the adaptation itself does.
        return in_context([&] {
          return sql::adapt_authored_bind_sql_source(
              source_sql, columns, feature_names,
              shared::from_dynamic<shared::LanguageEnum>(to_value(language)), local_features);
        });
      },
      py::arg("source_sql"), py::kw_only(), py::arg("columns"), py::arg("feature_names"),
      py::arg("language"), py::arg("local_features"));
  // column_to_feature is copied from a Python dict into an ordered map, so the engine sees the
  // columns sorted by name and not in the dict's order. As above, local_features is open to
  // changes by the callee.
  m.def(
      "_sqlg_rewrite_duckdb_struct_alias_for_trino",
      [](const st::NodePtr& node, const std::map<std::string, std::string>& column_to_feature,
         dm::LocalFeatures& local_features) {
        return in_context([&] {
          return sql::_sqlg_rewrite_duckdb_struct_alias_for_trino(node, column_to_feature,
                                                                  local_features);
        });
      },
      py::arg("node"), py::kw_only(), py::arg("column_to_feature"), py::arg("local_features"));
}

void bind_conditional(py::module_ m) {
  // Conditionals other than if_function and nullif_function come as an operator and function pair;
  // the operator rows carry the nullptr that steers them to operator_config_out.
  def_factories(m, {{"if_function", sql::if_function},
                    {"nullif_function", sql::nullif_function},
                    {"case_when_operator", nullptr, sql::case_when_operator},
                    {"case_when_function", sql::case_when_function},
                    {"case_when_value_operator", nullptr, sql::case_when_value_operator},
                    {"case_when_value_function", sql::case_when_value_function},
                    {"coalesce_operator", nullptr, sql::coalesce_operator},
                    {"coalesce_function", sql::coalesce_function}});
  def_builders(m, {{"_sqlg_if", sql::_sqlg_if},
                   {"_sqlg_nullif", sql::_sqlg_nullif},
                   {"_sqlg_case_when", sql::_sqlg_case_when},
                   {"_sqlg_case_when_value", sql::_sqlg_case_when_value},
                   {"_sqlg_coalesce", sql::_sqlg_coalesce}});
}

void bind_constant(py::module_ m) {
  // The single factory of this module; the table form keeps its context handling and conversion
  // the same as elsewhere.
  def_factories(m, {{"random_function", sql::random_function}});
  m.attr("_METAPROG_SEE_ALSO") = sql::_METAPROG_SEE_ALSO;
}

// The aggregate module's texts, template generators, diagrams and direct builders (its factories
// are bound with every catalogue module's).
void bind_aggregate(py::module_ m) {
  namespace agg = sql::aggregate;
  // These three texts are set as attributes during binding, so Python code reads them without a
  // call into the engine.
  m.attr("_AGG_OPERATOR_SYNTAX_SUFFIX") = agg::_AGG_OPERATOR_SYNTAX_SUFFIX;
  m.attr("_AGG_WHERE") = agg::_AGG_WHERE;
  m.attr("_DUCK_ONLY_AGG_NOTES") = agg::_DUCK_ONLY_AGG_NOTES;
  // Turns a template list into a dict from language to text. Keys keep the order of the list, and
  // a repeated language keeps its first position but takes the last text: entries A:"x", B:"y",
  // A:"z" give A:"z", B:"y".
  auto templates_out = [](const std::vector<dm::FunctionTemplate>& templates) {
    py::dict out;
    for (const auto& t : templates)
      out[to_python(shared::to_value(t.language))] = py::str(t.text);
    return out;
  };
  // The language passes through the engine's dynamic value before it becomes an enum, so the
  // accepted spellings are those of to_value and from_dynamic together.
  m.def(
      "generate_aggregation_templates",
      [](const std::string& function, py::handle language) {
        return agg::generate_aggregation_templates(
            function, shared::from_dynamic<shared::LanguageEnum>(to_value(language)));
      },
      py::arg("function"), py::arg("language"));
  // templates_out is captured by value because the local variable ends with bind_aggregate while
  // the bound function lives on. It holds no state, so the copy costs nothing.
  m.def(
      "generate_all_aggregation_templates",
      [templates_out](const std::string& function) {
        return templates_out(agg::generate_all_aggregation_templates(function));
      },
      py::arg("function"));
  // Shares templates_out with the function above, so a caller gets the same dict shape here.
  m.def(
      "_duckdb_only_agg_templates",
      [templates_out](const std::string& duck_sql) {
        return templates_out(agg::_duckdb_only_agg_templates(duck_sql));
      },
      py::arg("duck_sql"));
  // The first entry spells out std::pair and thereby fixes the element type for the rest, so each
  // function listed must have the same signature. No argument name is given, so callers must pass
  // the text by position.
  for (auto [name, fn] :
       {std::pair{"aggregation_operator_text_diagram", &agg::aggregation_operator_text_diagram},
        {"aggregation_operator_text_diagram_two_args",
         &agg::aggregation_operator_text_diagram_two_args},
        {"aggregation_operator_text_diagram_quantile",
         &agg::aggregation_operator_text_diagram_quantile},
        {"generate_aggregation_railroad", &agg::generate_aggregation_railroad},
        {"generate_aggregation_railroad_two_args", &agg::generate_aggregation_railroad_two_args},
        {"generate_aggregation_railroad_quantile", &agg::generate_aggregation_railroad_quantile}})
    m.def(name, [fn = fn](const std::string& text) { return fn(text); });
  // Kept apart from the loop above because these functions take no argument and so have another
  // pointer type; one list cannot hold both.
  for (auto [name, fn] :
       {std::pair{"aggregation_operator_text_diagram_approx_percentile",
                  &agg::aggregation_operator_text_diagram_approx_percentile},
        {"aggregation_operator_text_diagram_count", &agg::aggregation_operator_text_diagram_count},
        {"aggregation_operator_text_diagram_array_agg",
         &agg::aggregation_operator_text_diagram_array_agg},
        {"aggregation_operator_text_diagram_string_agg",
         &agg::aggregation_operator_text_diagram_string_agg},
        {"generate_aggregation_railroad_approx_percentile",
         &agg::generate_aggregation_railroad_approx_percentile},
        {"generate_aggregation_railroad_string_agg",
         &agg::generate_aggregation_railroad_string_agg}})
    m.def(name, [fn = fn] { return fn(); });
  // The three node builders run inside in_context through def_builders, unlike the text and
  // diagram generators above, which are called directly.
  def_builders(m, {{"_sqlg_array_agg", agg::_sqlg_array_agg},
                   {"_sqlg_string_agg", agg::_sqlg_string_agg},
                   {"_sqlg_approx_percentile", agg::_sqlg_approx_percentile}});
}

} // namespace

// Fills the submodules first and registers the catalogue last, through in_context like the factory
// calls. An exception from registration therefore surfaces while the bindings are being set up and
// not at a later request.
TV_PYTHON_BINDING(550, bind_catalogue) {
  bind_aggregate(binder.module("components.translator.functions.sql.aggregate"));
  // Bound by its address with no wrapper, so it runs outside in_context; its two arguments can be
  // given by name.
  binder.module("components.translator.functions.shared")
      .def("generate_unbounded_railroad", &translator::functions::generate_unbounded_railroad,
           py::arg("name"), py::arg("arg_label"));
  bind_core(binder.module("components.translator.functions.sql.core"));
  bind_bind(binder.module("components.translator.functions.sql.bind"));
  bind_conditional(binder.module("components.translator.functions.sql.conditional"));
  bind_constant(binder.module("components.translator.functions.sql.constant"));
  // The array and row modules get one node builder apiece from here and no factories, so
  // def_builders is called on the module directly instead of through a bind function.
  def_builders(binder.module("components.translator.functions.quelm.array"),
               {{"_sqlg_array_constructor", quelm::_sqlg_array_constructor}});
  def_builders(binder.module("components.translator.functions.quelm.row"),
               {{"_sqlg_row_constructor", quelm::_sqlg_row_constructor}});
  // The catalogue is there before the first request.
  in_context([] { translator::functions::register_catalogue(); });
}

} // namespace tarnvale::python
