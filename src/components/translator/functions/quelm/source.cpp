/*
 * Builds the catalogue records of the functions that reach external data: SQL and view queries,
 * JDBC, Redis and HTTP sources, and the column extracts. Each builder returns one FunctionConfig
 * by value, and source_module ties it to its SQL name in a constant table. A record may carry two
 * renderings of the same call, a Jinja text template and a node builder, and a change to one has
 * to be made in the other so that they agree. The source and query functions share a json_object
 * form made from their list of positions, while EXTERNAL_REDIS and EXTERNAL_HTTP render a call
 * whose first argument is the source's name as a literal.
 */
#include "components/translator/functions/quelm/source.h"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "components/translator/format/helpers.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/functions/metadata.h"
#include "shared/enums.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::functions::quelm {

namespace dm = tarnvale::datamodel;
using dm::DocParam;
using dm::DocReturn;
using dm::DocSignature;
using dm::FunctionConfig;
using dm::FunctionDoc;
using shared::EvalStrategyEnum;
using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::NodeList;
using Cat = shared::FunctionCategoryEnum;
using DT = shared::DataTypeEnum;

namespace {

// Gives one DYNAMIC_FULL per position, so n has to equal the number of names in the record's
// positions. Records with a local positions vector pass its size; those that write full(3) or
// full(7) must have the number changed by hand when a position is added.
std::vector<EvalStrategyEnum> full(std::size_t n) {
  return std::vector<EvalStrategyEnum>(n, EvalStrategyEnum::DYNAMIC_FULL);
}

// The one generic key without a text: the function has no SQL of its own.
std::vector<dm::FunctionTemplate> no_sql() {
  return {{LanguageEnum::SQL, ""}};
}

// Wraps one parameter list and one return type as the single signature of a doc. The arguments are
// taken by value and moved on, so callers can pass temporaries. An order of std::nullopt leaves
// the entry without a display order; EXTERNAL_COLUMNS, EXTERNAL_REDIS and EXTERNAL_HTTP pass 100,
// 200 and 300.
dm::FunctionDocPtr source_doc(std::string description, std::optional<std::int64_t> order,
                              std::set<dm::Tag> tags, std::vector<DocParam> params,
                              DocReturn returns, std::string notes) {
  // Designated initializers must follow the order in which the fields are declared, so a new field
  // has to be inserted at its declared place, not simply at the end. The same holds for the
  // FunctionConfig records below.
  return FunctionDoc::create({
      .description = std::move(description),
      .display_order = order,
      .tags = std::move(tags),
      .signatures = {DocSignature{.parameters = std::move(params),
                                  .return_type = std::move(returns)}},
      .notes = std::move(notes),
  });
}

// One signature per scalar type of an extract's result.
std::vector<std::pair<dm::FunctionSignature, value::Value>> extract_signatures(DT source) {
  // The first three types of a signature match the extract's positions source, column and type;
  // the fourth is the result. The source type is what tells the two extracts apart: SQLSOURCE for
  // EXTERNAL_SQL_EXTRACT and VIEWSOURCE for EXTERNAL_VIEW_EXTRACT. Each signature is paired with
  // an empty dict.
  std::vector<std::pair<dm::FunctionSignature, value::Value>> out;
  // The result types come from the "scalar" subset, so a type added to that subset gains a
  // signature in both extracts with no change here.
  for (DT t : shared::subset("scalar"))
    out.emplace_back(dm::FunctionSignature{source, DT::SQLCOLUMN, DT::TYPE, t},
                     value::Value::dict());
  return out;
}

// A source value's name as the text of a literal: the call's first argument names the source,
// it is no SQL of its own.
std::string source_name(const SqlgBuild& b) {
  // Reads the argument's value instead of recursing into it, because recursing would render the
  // source as an expression. The Redis and HTTP node builders wrap the result in literal_string;
  // the text templates read the same argument through p('source').
  return b.p("source")->get_value_str();
}

// The optional arguments of EXTERNAL_HTTP, in the order in which their pairs enter NAMED_STRUCT.
// Each name must be one of the record's positions, since it is looked up by p, and the list has to
// match the one written out in the template of external_http_function, or the two renderings
// differ.
const char* const kHttpOptional[] = {"method",       "path", "headers",
                                     "query_params", "body", "timeout"};

} // namespace

// --- The source-call object
// -----------------------------------------------------------------------

std::string display_source_sql(std::string_view function, const std::vector<std::string>& params) {
  // Returns a template, not finished SQL: the parameter names are pasted in as a Jinja list, and
  // the loop over them runs when the template is rendered. The names go in as they are, so they
  // must not contain a single quote. The order of params becomes the order of the JSON pairs.
  std::string list = "[";
  // The separator goes before each name but the first: for query and on_condition the passes add
  // 'query' and then , 'on_condition', which gives ['query', 'on_condition']. An empty vector
  // gives [], and the rendered object then holds just the 'function' pair.
  for (std::size_t i = 0; i < params.size(); ++i)
    list += (i ? ", '" : "'") + params[i] + "'";
  list += "]";
  // The 'function' pair is written without a condition and comes first, so each optional pair can
  // bring its own leading comma and no comma is left over when arguments are missing. The explicit
  // std::string is needed because a string_view is not joined to a string by + here.
  return "\n        json_object(\n            'function', '" + std::string(function) +
         "'\n            {% for param in " + list +
         "%}\n            {% if ne(p(param)) %}, '{{ param }}', {{ jterm(p(param)) }}{% endif "
         "%}\n            {% endfor %}\n        )";
}

// The node counterpart of display_source_sql, to be given the same function name and the same
// positions so that both renderings have equal keys in equal order. It does not build a node
// itself but returns a builder that does so when it is called with the arguments.
value::Value _sqlg_source_json_object(std::string function, std::vector<std::string> params) {
  // The lambda owns its copies of function and params, because it runs after this call has
  // returned; capturing them by reference would leave it with dangling references.
  return sqlg::sqlglot_builder(
      "_sqlg_source_json_object",
      [function = std::move(function), params = std::move(params)](const SqlgBuild& b) {
        // A flat list in which names and values alternate. For SOURCE_JDBC with dsn and tables
        // given and timeout missing, it ends as 'function', 'SOURCE_JDBC', 'dsn', its value,
        // 'tables', its value: six items, three pairs.
        NodeList items{sqltree::literal_string("function"), sqltree::literal_string(function)};
        for (const std::string& name : params) {
          const auto arg = b.p(name);
          // The same ne test as in the text template. A missing argument drops its name together
          // with its value; dropping only one of them would shift the later pairs, so that values
          // would be read as names.
          if (!b.ne(arg))
            continue;
          // The name goes in as a string literal and the value as a rendered node. The two pushes
          // belong together and in this order, since the list carries no other mark of what is a
          // key.
          items.push_back(sqltree::literal_string(name));
          items.push_back(b.recurse(arg));
        }
        // The JSONObject node takes the flat list as its expressions, so the list must have an
        // even length here. The starting pair and the paired pushes in the loop ensure that.
        return sqltree::make(sqltree::Kind::JSONObject, {{"expressions", std::move(items)}});
      });
}

// --- External SQL and view queries
// ----------------------------------------------------------------

FunctionConfig external_with_bindings_function() {
  // Unlike the other records of this module, this one sets the DYNAMIC inference mode and gives no
  // signatures, no formatting function and no operator form. It is also INTERNAL and has no doc,
  // and full(3) has to match its three positions.
  return FunctionConfig{
      .name = "EXTERNAL_WITH_BINDINGS",
      .category = Cat::INTERNAL,
      .templates = no_sql(),
      .positions = std::vector<std::string>{"key", "sources", "features"},
      .eval_strategy = full(3),
      .inference_mode = shared::InferenceModeEnum::DYNAMIC,
  };
}

// The offline counterpart of EXTERNAL_VIEW, with source_table as an extra last position. It is
// rendered by the text template alone, as no node builder is set.
FunctionConfig external_sql_unified_function() {
  // Kept in a local because the template, the positions and the strategy count all derive from it,
  // so a new name reaches these three together. The signatures do not follow: they need one group
  // per position in the same order and then the group of the result, here four plus one. EMPTY
  // appears in the groups of the arguments that may be left out, on_condition and source_table.
  const std::vector<std::string> positions = {"query", "on_condition", "type", "source_table"};
  return FunctionConfig{
      .name = "EXTERNAL_SQL",
      .category = Cat::SOURCE__MAPPING,
      .templates = {{LanguageEnum::SQL, display_source_sql("EXTERNAL_SQL", positions)}},
      .positions = positions,
      .eval_strategy = full(positions.size()),
      // Typed by its rule: the record takes no mode of its own.
      .inference_mode = shared::InferenceModeEnum::UNSPECIFIED,
      .signatures = dm::generate_signatures({{DT::VARCHAR},
                                             {DT::VARCHAR, DT::EMPTY},
                                             {DT::TYPE},
                                             {DT::VARCHAR, DT::EMPTY},
                                             {DT::ROW}}),
      .formatting_function = format::format_external_sql(),
      .has_operator_form = true,
      .doc = source_doc(
          "Returns a row of data mapping a line from the given SQL query", std::nullopt,
          {dm::Tag::SKIP_HOMEPAGE, dm::Tag::NO_EXAMPLES},
          {DocParam("query", "VARCHAR", "SQL query to execute on offline data warehouse"),
           DocParam("on_condition", "VARCHAR", "Optional join condition for linking to main query",
                    true),
           DocParam("type", "TYPE", "Expected return type schema"),
           DocParam("source_table", "VARCHAR",
                    "Original table name when source was TABLE (for BIND_SQL_OR optimization)",
                    true)},
          DocReturn("ROW", "Row of data from SQL query result"),
          "- Executes SQL query on offline data warehouse (e.g., Snowflake, BigQuery)\n"
          "- Used for batch/offline feature computation\n"
          "- Query results cached and joined to main feature pipeline\n"
          "- on_condition defines how to join results to entities\n"
          "- Offline-only restriction (not available in real-time serving)\n"
          "- Part of feature backfilling and batch scoring workflows"),
  };
}

// Builds EXTERNAL_COLUMNS, whatever the C++ name suggests. The first three positions are arrays
// that describe the mapping (column, alias, type), the next two name the bindings, and the last
// two say what the source is and hold its content.
FunctionConfig external_table_function() {
  // Strategies are matched to positions by index. These five cover the array arguments from
  // source_columns to bound_features.
  std::vector<EvalStrategyEnum> strategies(5, EvalStrategyEnum::DYNAMIC_ARRAY);
  // The two scalars, source_type and source_content, are evaluated as whole values, which brings
  // the list to 5 + 2 = 7, the number of positions. An array argument added to the record has to
  // be counted among the first five, not appended here.
  strategies.push_back(EvalStrategyEnum::DYNAMIC_FULL);
  strategies.push_back(EvalStrategyEnum::DYNAMIC_FULL);
  // Seven positions go with eight signature groups, the last being the ROW result. No group
  // contains EMPTY, so each of the seven arguments is required, in line with the doc, where none
  // is marked optional.
  return FunctionConfig{
      .name = "EXTERNAL_COLUMNS",
      .category = Cat::SOURCE__MAPPING,
      .templates = no_sql(),
      .positions = std::vector<std::string>{"source_columns", "aliases", "types", "bound_columns",
                                            "bound_features", "source_type", "source_content"},
      .eval_strategy = strategies,
      // Typed by its rule: the record takes no mode of its own.
      .inference_mode = shared::InferenceModeEnum::UNSPECIFIED,
      .signatures = dm::generate_signatures({{DT::ARRAYFEATURE},
                                             {DT::ARRAYFEATURE},
                                             {DT::ARRAYTYPE},
                                             {DT::ARRAYFEATURE},
                                             {DT::ARRAYFEATURE},
                                             {DT::VARCHAR},
                                             {DT::VARCHAR},
                                             {DT::ROW}}),
      .formatting_function = format::format_external_columns(),
      .has_operator_form = true,
      .doc = source_doc(
          "Mapping of source columns to features.", 100, {},
          {DocParam("source_columns", "ARRAY<FEATURE>", "Array of source column names"),
           DocParam("aliases", "ARRAY<FEATURE>", "Array of alias names"),
           DocParam("types", "ARRAY<TYPE>", "Array of types"),
           DocParam("bound_columns", "ARRAY<FEATURE>", "Array of bound column names"),
           DocParam("bound_features", "ARRAY<FEATURE>", "Array of bound feature names"),
           DocParam("source_type", "VARCHAR", "Source type: TABLE, SQL, CSV, TSV, JSON"),
           DocParam("source_content", "VARCHAR",
                    "Source content: table name, SQL query, CSV text, TSV text, JSON text")},
          DocReturn("ROW", "Row of data from table source"), ""),
      .authored_slt_playgrounds =
          {dm::AuthoredSltPlayground{
               .snippet_name = "entity_same_as_input_ok_external_columns",
               .title = "CSV mapping with INLINE_COLUMNS (rewrites to EXTERNAL_COLUMNS)"},
           dm::AuthoredSltPlayground{.snippet_name = "variant_external_inlined",
                                     .title =
                                         "EXTERNAL_COLUMNS inside VARIANT (FROM SQL subquery)"}},
  };
}

// Builds EXTERNAL_SQL_QUERY, the query half of EXTERNAL_SQL: it has the same arguments without
// type and yields an SQLSOURCE instead of a ROW. That SQLSOURCE is the type which
// EXTERNAL_SQL_EXTRACT takes as its first argument, so the result type here and the one passed to
// extract_signatures must stay equal.
FunctionConfig source_sql_function() {
  // Without type, source_table moves up to the third place, so an argument index that is right for
  // EXTERNAL_SQL is not right here. Both optional arguments have EMPTY in their group.
  const std::vector<std::string> positions = {"query", "on_condition", "source_table"};
  return FunctionConfig{
      .name = "EXTERNAL_SQL_QUERY",
      .category = Cat::INTERNAL,
      .templates = {{LanguageEnum::SQL, display_source_sql("EXTERNAL_SQL_QUERY", positions)}},
      .positions = positions,
      .eval_strategy = full(positions.size()),
      // Typed by its rule: the record takes no mode of its own.
      .inference_mode = shared::InferenceModeEnum::UNSPECIFIED,
      .signatures = dm::generate_signatures(
          {{DT::VARCHAR}, {DT::VARCHAR, DT::EMPTY}, {DT::VARCHAR, DT::EMPTY}, {DT::SQLSOURCE}}),
      .formatting_function = format::format_external_sql_query(),
      .has_operator_form = true,
  };
}

// Builds EXTERNAL_SQL_EXTRACT, which picks one column with a given type out of the SQLSOURCE made
// by EXTERNAL_SQL_QUERY. Because the result may be any scalar type, the signatures are listed one
// by one by extract_signatures and not generated from groups.
FunctionConfig external_sql_function() {
  return FunctionConfig{
      .name = "EXTERNAL_SQL_EXTRACT",
      .category = Cat::INTERNAL,
      .templates = no_sql(),
      .positions = std::vector<std::string>{"source", "column", "type"},
      .eval_strategy = full(3),
      // Typed by its rule: the record takes no mode of its own.
      .inference_mode = shared::InferenceModeEnum::UNSPECIFIED,
      .signatures = extract_signatures(DT::SQLSOURCE),
      .formatting_function = format::format_external_sql_extract(),
      .has_operator_form = true,
  };
}

// Builds SOURCE_JDBC. The similarly named source_jdbc_function builds EXTERNAL_VIEW_QUERY instead,
// so go by the .name field when looking for a record.
FunctionConfig connexion_jdbc_function() {
  // Feeds both renderings, the template and the node builder, which keeps their keys and order the
  // same. Only timeout may be missing; it is accepted as a DECIMAL or as a VARCHAR, while dsn and
  // tables have no EMPTY in their groups.
  const std::vector<std::string> positions = {"dsn", "timeout", "tables"};
  // The formatter is given dsn on its own and the other positions as properties. That property
  // list is written out separately, so a position added above has to be added there too.
  return FunctionConfig{
      .name = "SOURCE_JDBC",
      .category = Cat::SOURCE__CONNECTION,
      .templates = {{LanguageEnum::SQL, display_source_sql("SOURCE_JDBC", positions)}},
      .positions = positions,
      .eval_strategy = full(positions.size()),
      // Typed by its rule: the record takes no mode of its own.
      .inference_mode = shared::InferenceModeEnum::UNSPECIFIED,
      .signatures = dm::generate_signatures({{DT::VARCHAR},
                                             {DT::DECIMAL, DT::VARCHAR, DT::EMPTY},
                                             {DT::ARRAYVARCHAR},
                                             {DT::JDBCSOURCE}}),
      .sqlglot_builder = _sqlg_source_json_object("SOURCE_JDBC", positions),
      .formatting_function =
          format::format_source_with_properties("SOURCE_JDBC", "dsn", {"timeout", "tables"}),
      .has_operator_form = true,
      .allowlist = std::vector<std::string>{"DATAFUSION"},
      .doc = source_doc("Creates a JDBC connection to the given DSN", std::nullopt,
                        {dm::Tag::NO_EXAMPLES},
                        {DocParam("dsn", "VARCHAR", "Data Source Name or JDBC connection string"),
                         DocParam("timeout", "DECIMAL", "Optional connection timeout", true),
                         DocParam("tables", "ARRAY<VARCHAR>", "Array of table names to expose")},
                        DocReturn("JDBCSOURCE", "JDBC source connection for online queries"),
                        "- Creates JDBC connection to online database (MySQL, Postgres, etc.)\n"
                        "- Used for real-time feature serving\n"
                        "- Connection pooled and reused across requests\n"
                        "- Tables parameter limits accessible tables for security\n"
                        "- Online-only restriction (for low-latency serving)\n"
                        "- Used with EXTERNAL_VIEW for real-time lookups"),
  };
}

// The online counterpart of EXTERNAL_SQL: the same first three arguments and the same ROW result,
// but no source_table. Unlike that record it also sets a node builder and an allowlist.
FunctionConfig external_view_unified_function() {
  // With on_condition missing, both renderings give the pairs function, query and type, in that
  // order. The signature groups are three for these names and a fourth for the result.
  const std::vector<std::string> positions = {"query", "on_condition", "type"};
  return FunctionConfig{
      .name = "EXTERNAL_VIEW",
      .category = Cat::SOURCE__MAPPING,
      .templates = {{LanguageEnum::SQL, display_source_sql("EXTERNAL_VIEW", positions)}},
      .positions = positions,
      .eval_strategy = full(positions.size()),
      // Typed by its rule: the record takes no mode of its own.
      .inference_mode = shared::InferenceModeEnum::UNSPECIFIED,
      .signatures =
          dm::generate_signatures({{DT::VARCHAR}, {DT::VARCHAR, DT::EMPTY}, {DT::TYPE}, {DT::ROW}}),
      .sqlglot_builder = _sqlg_source_json_object("EXTERNAL_VIEW", positions),
      .formatting_function = format::format_external_view(),
      .has_operator_form = true,
      .allowlist = std::vector<std::string>{"DATAFUSION"},
      .doc =
          source_doc("Returns a row of data mapping a line from the given view on an online source",
                     std::nullopt, {dm::Tag::SKIP_HOMEPAGE, dm::Tag::NO_EXAMPLES},
                     {DocParam("query", "VARCHAR", "SQL query to execute on online source"),
                      DocParam("on_condition", "VARCHAR",
                               "Optional join condition for linking to request", true),
                      DocParam("type", "TYPE", "Expected return type schema")},
                     DocReturn("ROW", "Row of data from online view query"),
                     "- Executes query on online data source (JDBC, Redis)\n"
                     "- Used for real-time feature enrichment\n"
                     "- Query executed per request with low latency\n"
                     "- on_condition defines how to join to request context\n"
                     "- Online-only restriction (for serving)\n"
                     "- Complements EXTERNAL_SQL for online use cases"),
  };
}

// Builds EXTERNAL_VIEW_QUERY, not SOURCE_JDBC. It is the query half of EXTERNAL_VIEW, without
// type, and yields the VIEWSOURCE that EXTERNAL_VIEW_EXTRACT takes as its first argument.
FunctionConfig source_jdbc_function() {
  // The second name is optional, so the rendered object holds either two pairs (function, query)
  // or three.
  const std::vector<std::string> positions = {"query", "on_condition"};
  return FunctionConfig{
      .name = "EXTERNAL_VIEW_QUERY",
      .category = Cat::INTERNAL,
      .templates = {{LanguageEnum::SQL, display_source_sql("EXTERNAL_VIEW_QUERY", positions)}},
      .positions = positions,
      .eval_strategy = full(positions.size()),
      // Typed by its rule: the record takes no mode of its own.
      .inference_mode = shared::InferenceModeEnum::UNSPECIFIED,
      .signatures =
          dm::generate_signatures({{DT::VARCHAR}, {DT::VARCHAR, DT::EMPTY}, {DT::VIEWSOURCE}}),
      .sqlglot_builder = _sqlg_source_json_object("EXTERNAL_VIEW_QUERY", positions),
      .formatting_function = format::format_external_view_query(),
      .has_operator_form = true,
      .allowlist = std::vector<std::string>{"DATAFUSION"},
  };
}

// Builds EXTERNAL_VIEW_EXTRACT. It mirrors the record of EXTERNAL_SQL_EXTRACT and differs in its
// name, its source type, its formatter and the allowlist; a change to the arguments of one extract
// most likely belongs in the other as well.
FunctionConfig external_jdbc_function() {
  return FunctionConfig{
      .name = "EXTERNAL_VIEW_EXTRACT",
      .category = Cat::INTERNAL,
      .templates = no_sql(),
      .positions = std::vector<std::string>{"source", "column", "type"},
      .eval_strategy = full(3),
      // Typed by its rule: the record takes no mode of its own.
      .inference_mode = shared::InferenceModeEnum::UNSPECIFIED,
      .signatures = extract_signatures(DT::VIEWSOURCE),
      .formatting_function = format::format_external_view_extract(),
      .has_operator_form = true,
      .allowlist = std::vector<std::string>{"DATAFUSION"},
  };
}

// --- Redis
// ----------------------------------------------------------------------------------------

SqlglotNode _sqlg_external_redis(const SqlgBuild& b) {
  // Source and key are required and go in untested. The source enters as a literal made of its
  // name, while the key is an expression and is rendered by recursion.
  NodeList args{sqltree::literal_string(source_name(b)), b.recurse(b.p("key"))};
  // A missing field must shorten the call instead of leaving a placeholder: for a source named src
  // the result is EXTERNAL_REDIS('src', key) or EXTERNAL_REDIS('src', key, field). These are the
  // two branches of the template in external_redis_function.
  if (const auto field = b.p("field"); b.ne(field))
    args.push_back(b.recurse(field));
  return sqltree::func("EXTERNAL_REDIS", std::move(args));
}

// Makes the REDISSOURCE that EXTERNAL_REDIS takes as its first argument. Only uri is required; the
// other four have EMPTY in their signature groups.
FunctionConfig source_redis_function() {
  // The order fixes the JSON pairs in both renderings and the meaning of the signature groups.
  // Username and password have identical groups, so swapping them would change no signature and
  // would be easy to overlook. With just uri given, the object holds the pairs function and uri.
  const std::vector<std::string> positions = {"uri", "username", "password", "timeout",
                                              "key_patterns"};
  return FunctionConfig{
      .name = "SOURCE_REDIS",
      .category = Cat::SOURCE__CONNECTION,
      .templates = {{LanguageEnum::SQL, display_source_sql("SOURCE_REDIS", positions)}},
      .positions = positions,
      .eval_strategy = full(positions.size()),
      // Typed by its rule: the record takes no mode of its own.
      .inference_mode = shared::InferenceModeEnum::UNSPECIFIED,
      .signatures = dm::generate_signatures({{DT::VARCHAR},
                                             {DT::VARCHAR, DT::EMPTY},
                                             {DT::VARCHAR, DT::EMPTY},
                                             {DT::DECIMAL, DT::VARCHAR, DT::EMPTY},
                                             {DT::ARRAYVARCHAR, DT::EMPTY},
                                             {DT::REDISSOURCE}}),
      .sqlglot_builder = _sqlg_source_json_object("SOURCE_REDIS", positions),
      .formatting_function = format::format_source_with_properties(
          "SOURCE_REDIS", "uri", {"username", "password", "timeout", "key_patterns"}),
      .has_operator_form = true,
      .allowlist = std::vector<std::string>{"DATAFUSION"},
      .doc = source_doc(
          "Creates a Redis connection to the given URI", std::nullopt, {dm::Tag::NO_EXAMPLES},
          {DocParam("uri", "VARCHAR", "Redis connection URI (e.g., 'redis://localhost:6379')"),
           DocParam("username", "VARCHAR", "Optional Redis username for authentication", true),
           DocParam("password", "VARCHAR", "Optional Redis password for authentication", true),
           DocParam("timeout", "DECIMAL", "Optional connection timeout", true),
           DocParam("key_patterns", "ARRAY<VARCHAR>",
                    "Optional array of allowed key patterns for security", true)},
          DocReturn("REDISSOURCE", "Redis source connection for online queries"),
          "- Creates Redis connection for real-time feature serving\n"
          "- Used for low-latency key-value lookups\n"
          "- Connection pooled and reused across requests\n"
          "- Supports Redis Strings and Hashes\n"
          "- key_patterns limits accessible keys for security\n"
          "- Online-only restriction (for low-latency serving)\n"
          "- Used with EXTERNAL_REDIS for real-time lookups"),
  };
}

// Writes its template by hand, because this call is not a json_object: it has positional
// arguments, and its source is reduced to a name. The text has to stay in step with
// _sqlg_external_redis.
FunctionConfig external_redis_function() {
  // The source is named by its value; a quote in it is doubled, so that the name stays one
  // literal.
  const std::string source = "'{{ p('source').value | replace(\"'\", \"''\") }}'";
  // Each branch spells out the whole call, so the comma before field exists only where field does.
  // A source named a'b is rendered as 'a''b', which SQL reads as one literal with a single quote
  // inside.
  const std::string text = "\n"
                           "            {% if ne(p('field')) %}\n"
                           "                EXTERNAL_REDIS(" +
                           source +
                           ", {{ jterm(p('key')) }}, {{ jterm(p('field')) }})\n"
                           "            {% else %}\n"
                           "                EXTERNAL_REDIS(" +
                           source +
                           ", {{ jterm(p('key')) }})\n"
                           "            {% endif %}\n"
                           "        ";
  // The result is a VARCHAR for both forms of the call. The node builder is a plain function that
  // needs no captured state, so it is passed directly, unlike the one made by
  // _sqlg_source_json_object.
  return FunctionConfig{
      .name = "EXTERNAL_REDIS",
      .category = Cat::SOURCE__MAPPING,
      .templates = {{LanguageEnum::SQL, text}},
      .positions = std::vector<std::string>{"source", "key", "field"},
      .eval_strategy = full(3),
      // Typed by its rule: the record takes no mode of its own.
      .inference_mode = shared::InferenceModeEnum::UNSPECIFIED,
      .signatures = dm::generate_signatures(
          {{DT::REDISSOURCE}, {DT::VARCHAR}, {DT::VARCHAR, DT::EMPTY}, {DT::VARCHAR}}),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_external_redis", _sqlg_external_redis),
      .formatting_function = format::format_external_redis(),
      .has_operator_form = true,
      .allowlist = std::vector<std::string>{"DATAFUSION"},
      .doc = source_doc(
          "Returns the value of the given key and field (optionally) from the given Redis source",
          200, {dm::Tag::NO_EXAMPLES},
          {DocParam("source", "REDISSOURCE", "REDISSOURCE connection from SOURCE_REDIS"),
           DocParam("key", "VARCHAR", "Redis key to fetch"),
           DocParam("field", "VARCHAR", "Optional field name for Redis Hash lookups", true)},
          DocReturn("VARCHAR", "Value from Redis key or hash field"),
          "- Fetches value from Redis with low latency\n"
          "- Supports Redis Strings (key only) and Hashes (key + field)\n"
          "- For Strings: EXTERNAL_REDIS(source, key)\n"
          "- For Hashes: EXTERNAL_REDIS(source, key, field)\n"
          "- Returns VARCHAR - parse/cast as needed\n"
          "- Online-only restriction (for real-time serving)\n"
          "- Complements EXTERNAL_VIEW for key-value lookups"),
  };
}

// --- HTTP
// -----------------------------------------------------------------------------------------

SqlglotNode _sqlg_external_http(const SqlgBuild& b) {
  // The source's name is the one argument that is present in each call; the options follow as a
  // single struct, not as further positional arguments.
  NodeList args{sqltree::literal_string(source_name(b))};
  // Collects name and value in turn. With path and timeout given, the list has four items and the
  // call becomes EXTERNAL_HTTP('src', NAMED_STRUCT('path', path, 'timeout', timeout)) for a source
  // named src.
  NodeList items;
  for (const char* name : kHttpOptional)
    if (const auto arg = b.p(name); b.ne(arg)) {
      // The literal name must come right before its value, since NAMED_STRUCT reads its arguments
      // as pairs.
      items.push_back(sqltree::literal_string(name));
      items.push_back(b.recurse(arg));
    }
  // With no option given, the struct is left out entirely and the call keeps one argument, instead
  // of passing a NAMED_STRUCT without fields. The template does the same with its test on params.
  if (!items.empty())
    args.push_back(sqltree::func("NAMED_STRUCT", std::move(items)));
  return sqltree::func("EXTERNAL_HTTP", std::move(args));
}

// Makes the HTTPSOURCE that EXTERNAL_HTTP takes as its first argument. Except for uri, the
// settings are optional here and can be given again on the call itself.
FunctionConfig source_http_function() {
  // In the order the parse records the settings of WITH (PATH before METHOD): a setting stands
  // for what it is named.
  const std::vector<std::string> positions = {"uri",          "path", "method", "headers",
                                              "query_params", "body", "timeout"};
  // The signature groups follow the positions above: path and method as VARCHAR, then headers,
  // query_params and body as ROW, then timeout as DECIMAL or VARCHAR. The formatter's list is
  // separate and names method before path; the order of the JSON pairs comes from positions alone.
  return FunctionConfig{
      .name = "SOURCE_HTTP",
      .category = Cat::SOURCE__CONNECTION,
      .templates = {{LanguageEnum::SQL, display_source_sql("SOURCE_HTTP", positions)}},
      .positions = positions,
      .eval_strategy = full(positions.size()),
      // Typed by its rule: the record takes no mode of its own.
      .inference_mode = shared::InferenceModeEnum::UNSPECIFIED,
      .signatures = dm::generate_signatures({{DT::VARCHAR},
                                             {DT::VARCHAR, DT::EMPTY},
                                             {DT::VARCHAR, DT::EMPTY},
                                             {DT::ROW, DT::EMPTY},
                                             {DT::ROW, DT::EMPTY},
                                             {DT::ROW, DT::EMPTY},
                                             {DT::DECIMAL, DT::VARCHAR, DT::EMPTY},
                                             {DT::HTTPSOURCE}}),
      .sqlglot_builder = _sqlg_source_json_object("SOURCE_HTTP", positions),
      .formatting_function = format::format_source_with_properties(
          "SOURCE_HTTP", "uri", {"method", "path", "headers", "query_params", "body", "timeout"}),
      .has_operator_form = true,
      .allowlist = std::vector<std::string>{"DATAFUSION"},
      .doc = source_doc(
          "Creates a HTTP connection to the given URI", std::nullopt, {dm::Tag::NO_EXAMPLES},
          {DocParam("uri", "VARCHAR",
                    "Base URI for HTTP requests (e.g., 'https://api.example.com')"),
           DocParam("path", "VARCHAR", "Optional URL path to append to base URI", true),
           DocParam("method", "VARCHAR", "Optional HTTP method (GET, POST, etc.)", true),
           DocParam("headers", "ROW", "Optional ROW of HTTP headers", true),
           DocParam("query_params", "ROW", "Optional ROW of query string parameters", true),
           DocParam("body", "ROW", "Optional ROW for request body (JSON)", true),
           DocParam("timeout", "DECIMAL", "Optional request timeout", true)},
          DocReturn("HTTPSOURCE", "HTTP source connection for online API calls"),
          "- Creates HTTP connection for real-time API feature enrichment\n"
          "- Supports RESTful API calls with full control over HTTP parameters\n"
          "- Connection config reused across requests\n"
          "- Online-only restriction (for real-time serving)\n"
          "- Used with EXTERNAL_HTTP to make actual API calls\n"
          "- Supports GET, POST, PUT, DELETE, PATCH methods\n"
          "- Returns JSON responses parsed as feature values"),
  };
}

// Its positions put method before path, the reverse of SOURCE_HTTP. Both arguments have the same
// signature group, so mixing up the two orders would not show in the types; check the order by
// name.
FunctionConfig external_http_function() {
  // Jinja keeps assignments made inside a loop local to it, so the template appends to a list set
  // before the loop; the result of append goes to _ so that it is not printed. With method and
  // timeout given, params holds two entries of the form 'name', value, joined by a comma. The dash
  // in the tags strips the white space before them, which puts the comma directly after the source
  // literal. An empty params is false and leaves out named_struct.
  const std::string text =
      "{% set params = [] %}\n"
      "            {%- for pos in ['method', 'path', 'headers', 'query_params', 'body', "
      "'timeout'] if ne(p(pos)) -%}\n"
      "                {%- set _ = params.append(\"'\" ~ pos ~ \"', \" ~ jterm(p(pos))) -%}\n"
      "            {%- endfor -%}\n"
      "            EXTERNAL_HTTP(\n"
      "                '{{ p('source').get_value() | replace(\"'\", \"''\") }}'\n"
      "                {%- if params %},\n"
      "                named_struct(\n"
      "                    {{ params | join(', ') }}\n"
      "                )\n"
      "                {%- endif %}\n"
      "            )";
  // Seven positions, a strategy count of 7 and eight signature groups, the last for the JSON
  // result, have to change together. Only the source has no EMPTY in its group.
  return FunctionConfig{
      .name = "EXTERNAL_HTTP",
      .category = Cat::SOURCE__MAPPING,
      .templates = {{LanguageEnum::SQL, text}},
      .positions = std::vector<std::string>{"source", "method", "path", "headers", "query_params",
                                            "body", "timeout"},
      .eval_strategy = full(7),
      // Typed by its rule: the record takes no mode of its own.
      .inference_mode = shared::InferenceModeEnum::UNSPECIFIED,
      .signatures = dm::generate_signatures({{DT::HTTPSOURCE},
                                             {DT::VARCHAR, DT::EMPTY},
                                             {DT::VARCHAR, DT::EMPTY},
                                             {DT::ROW, DT::EMPTY},
                                             {DT::ROW, DT::EMPTY},
                                             {DT::ROW, DT::EMPTY},
                                             {DT::DECIMAL, DT::VARCHAR, DT::EMPTY},
                                             {DT::JSON}}),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_external_http", _sqlg_external_http),
      .formatting_function = format::format_external_http(),
      .has_operator_form = true,
      .doc = source_doc(
          "Returns the JSON response from a HTTP call", 300, {dm::Tag::NO_EXAMPLES},
          {DocParam("source", "HTTPSOURCE", "HTTPSOURCE connection from SOURCE_HTTP"),
           DocParam("method", "VARCHAR", "Optional HTTP method override", true),
           DocParam("path", "VARCHAR", "Optional path override or extension", true),
           DocParam("headers", "ROW", "Optional headers override or extension", true),
           DocParam("query_params", "ROW", "Optional query parameters override or extension", true),
           DocParam("body", "ROW", "Optional request body override", true),
           DocParam("timeout", "DECIMAL", "Optional timeout override", true)},
          DocReturn("JSON", "Parsed JSON response from HTTP API"),
          "- Makes HTTP API call and returns JSON response\n"
          "- All parameters can override SOURCE_HTTP defaults\n"
          "- Supports dynamic request parameters per query\n"
          "- Returns JSON object for field extraction\n"
          "- Common use cases: fraud detection APIs, ML model APIs, enrichment services\n"
          "- Handles request retries and error responses\n"
          "- Online-only restriction (for real-time serving)"),
  };
}

// Both tables are static, so the returned reference stays valid for the whole run of the program,
// and constexpr, so they need no set-up at run time. No record is built by this call; the entries
// refer to the builders, which make a fresh record when they are called.
const functions::CatalogueModule& source_module() {
  using functions::function_entry;
  // An entry joins the SQL name, the builder and the builder's C++ name as text. The first must
  // equal the .name that the builder sets, and the third must be changed along with the function
  // when it is renamed, as the compiler compares neither. A new builder becomes part of this
  // module only through an entry here.
  static constexpr functions::CatalogueEntry entries[] = {
      function_entry("EXTERNAL_WITH_BINDINGS", external_with_bindings_function,
                     "external_with_bindings_function"),
      function_entry("EXTERNAL_SQL", external_sql_unified_function,
                     "external_sql_unified_function"),
      function_entry("EXTERNAL_COLUMNS", external_table_function, "external_table_function"),
      function_entry("EXTERNAL_SQL_QUERY", source_sql_function, "source_sql_function"),
      function_entry("EXTERNAL_SQL_EXTRACT", external_sql_function, "external_sql_function"),
      function_entry("SOURCE_JDBC", connexion_jdbc_function, "connexion_jdbc_function"),
      function_entry("EXTERNAL_VIEW", external_view_unified_function,
                     "external_view_unified_function"),
      function_entry("EXTERNAL_VIEW_QUERY", source_jdbc_function, "source_jdbc_function"),
      function_entry("EXTERNAL_VIEW_EXTRACT", external_jdbc_function, "external_jdbc_function"),
      function_entry("SOURCE_REDIS", source_redis_function, "source_redis_function"),
      function_entry("EXTERNAL_REDIS", external_redis_function, "external_redis_function"),
      function_entry("SOURCE_HTTP", source_http_function, "source_http_function"),
      function_entry("EXTERNAL_HTTP", external_http_function, "external_http_function"),
  };
  static constexpr functions::CatalogueModule module{"components.translator.functions.quelm.source",
                                                     entries};
  return module;
}

} // namespace tarnvale::translator::functions::quelm
