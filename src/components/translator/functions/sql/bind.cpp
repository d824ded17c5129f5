/*
 * Builds the catalogue entries for the functions and the operator that bind values, table columns,
 * query results and keysets to features. The anonymous namespace holds SQL text templates that
 * read call arguments through p('name'), so the names in each config's positions are what the
 * templates look up. Each builder function returns a config joining those positions with
 * evaluation strategies, templates, an optional sqlglot builder and documentation. bind_module
 * pairs catalogue names with the uncalled builders, and it is the one place that ties them
 * together. Renaming an argument therefore means changing the positions list and the templates
 * that ask for it together.
 */
#include "components/translator/functions/sql/bind.h"

#include <string>
#include <vector>

#include "components/translator/format/helpers.h"
#include "shared/enums.h"

namespace tarnvale::translator::functions::sql {

namespace dm = tarnvale::datamodel;
using dm::AuthoredSltPlayground;
using dm::DocParam;
using dm::DocReturn;
using dm::DocSignature;
using dm::FunctionConfig;
using dm::FunctionDoc;
using shared::DataTypeEnum;
using shared::EvalStrategyEnum;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;

namespace {

// Short names for the two strategies used below. In each config the eval_strategy list runs
// parallel to positions, index by index, so both lists must keep the same length and order. ARRAY
// goes to the arguments holding a list of features, columns or keyset members; other arguments get
// FULL, including the queries list of BIND_SQL_OR.
constexpr EvalStrategyEnum FULL = EvalStrategyEnum::DYNAMIC_FULL;
constexpr EvalStrategyEnum ARRAY = EvalStrategyEnum::DYNAMIC_ARRAY;

// Gives a config a single entry under the generic SQL key. The configs that use it (BIND_VALUE,
// KEYSET, KEYSET_GROUP and BIND_KEYSET) also set no sqlglot_builder, whereas each config with a
// real template here sets one.
std::vector<dm::FunctionTemplate> no_template() {
  return {{LanguageEnum::SQL, ""}};
}

// Joins the documentation notes into one string with a newline between entries and none at the
// end: {"- a", "- b"} becomes "- a\n- b", and an empty list gives an empty string. Each pointer
// must be a valid C string, as it is appended directly. Adjacent literals without a comma between
// them are one entry, which is how long notes are wrapped over several source lines.
std::string join_lines(std::initializer_list<const char*> lines) {
  std::string out;
  for (const char* line : lines) {
    // The separator goes in before a line, and only once some text has been written, so the result
    // never starts with a newline. The test looks at the text and not at a position: empty strings
    // at the front of the list add nothing, while an empty string after real text does add a blank
    // line.
    if (!out.empty())
      out += '\n';
    out += line;
  }
  return out;
}

// --- BIND_VALUES templates: one parenthesised subquery per language ---------------------------

// Trino's UNNEST spreads the fields of a row over separate columns, so one form serves arrays of
// scalars and of rows bound to one feature a field. A row bound whole to one feature is wrapped in
// a row of one field, so that a NULL element stays NULL.
constexpr const char* kBindValuesTrino =
    "(\n"
    "            {% set feats = p('features').get_inner_exprs(local_features=local_features) %}\n"
    "            {% if feats|length == 1 and gto(p('array')).get_array_inner_type().is_row() and "
    "(ne(p('ordinality')) or p('ordinality') is not true) %}\n"
    "            SELECT t1._tv_v AS {{ wi(feats[0].get_value()) }}\n"
    "            FROM UNNEST(TRANSFORM({{ jterm(p('array')) }}, _tv_r -> ROW(_tv_r))) AS "
    "t1(_tv_v)\n"
    "            {% else %}\n"
    "            SELECT t1.*\n"
    "            FROM UNNEST({{ jterm(p('array')) }})\n"
    "            {{ 'WITH ORDINALITY' if not ne(p('ordinality')) and p('ordinality') is true else "
    "'' }}\n"
    "            AS t1({% for feature in "
    "p('features').get_inner_exprs(local_features=local_features) %}{{ wi(feature.get_value()) "
    "}}{{ ', ' if not loop.last }}{% endfor %})\n"
    "            {% endif %}\n"
    "        )";

// Whether a bound row value's fields, at any level of rows within rows, are named otherwise than
// its input's: "1" where they are, nothing where they are not.
#define TV_BIND_ROW_APART                                                                          \
  "{% macro apart(vt, bt) %}{% if vt and bt and vt.is_array() and bt.is_array() %}"                \
  "{{ apart(vt.get_array_inner_type(), bt.get_array_inner_type()) }}"                              \
  "{% elif vt and bt and vt.is_row() and bt.is_row() and "                                         \
  "vt.get_row_inner_type()|length == bt.get_row_inner_type()|length %}"                            \
  "{% set vf = vt.get_row_inner_type() %}{% for g in bt.get_row_inner_type() %}"                   \
  "{% if g.name|lower != vf[loop.index0].name|lower %}1{% else %}"                                 \
  "{{ apart(vf[loop.index0].field_type, g.field_type) }}{% endif %}{% endfor %}{% endif %}"        \
  "{% endmacro %}"

// Shared opening of the DuckDB and DataFusion templates. It stops just inside the first branch, a
// row element bound whole to one feature, so the text after it must be that branch's SELECT, then
// an elif for rows spread over several features, then TV_BIND_VALUES_TAIL. An array of ROW(a, b)
// takes the first branch with one feature and the second with two. array_row_fields holds the
// element's fields in order and is an empty list for other element types, so only the row branches
// may index it.
#define TV_BIND_VALUES_HEAD                                                                        \
  "(\n"                                                                                            \
  "            {% set feats = p('features').get_inner_exprs(local_features=local_features) %}\n"   \
  "            {% set array_row_fields = "                                                         \
  "gto(p('array')).get_array_inner_type().get_row_inner_type() if "                                \
  "gto(p('array')).get_array_inner_type().is_row() else [] %}\n"                                   \
  "            {% if feats|length == 1 and gto(p('array')).get_array_inner_type().is_row() %}\n"

// Shared closing of the same two templates, reached only when the elements are not rows, since
// both row branches come earlier. It binds the first feature alone. It calls apart and
// by_position, so both macros must be defined ahead of it in the template. For an element type
// ARRAY(ROW(a)) bound to a feature typed ARRAY(ROW(x)), apart yields "1" and DuckDB gets
// LIST_TRANSFORM(t, _tv_e -> CASE WHEN _tv_e IS NULL THEN NULL ELSE STRUCT_PACK(x := _tv_e['a'])
// END). With equal names apart yields nothing, which counts as false, and the plain UNNEST is
// written.
#define TV_BIND_VALUES_TAIL                                                                        \
  "            {% elif apart(gto(p('array')).get_array_inner_type(), gto(feats[0].get_value())) "  \
  "%}\n"                                                                                           \
  "                SELECT {{ by_position('t', gto(p('array')).get_array_inner_type(), "            \
  "gto(feats[0].get_value())) }} AS {{ wi(feats[0].get_value()) }} FROM (SELECT UNNEST({{ "        \
  "jterm(p('array')) }}) AS t)\n"                                                                  \
  "            {% else %}\n"                                                                       \
  "                SELECT UNNEST({{ jterm(p('array')) }}) AS {{ wi(feats[0].get_value()) }}\n"     \
  "            {% endif %}\n"                                                                      \
  "        )"

// A bound row value feeds its input's fields by position, at every level of rows within rows:
// one whose fields are named otherwise than its input's, anywhere within, is built again under
// the input's names, which the input's cast by name then keeps.
constexpr const char* kBindValuesDuckdb = TV_BIND_ROW_APART
    "{% macro by_position(v, vt, bt) %}{% if apart(vt, bt) and vt.is_array() %}LIST_TRANSFORM({{ v "
    "}}, _tv_e -> {{ by_position('_tv_e', vt.get_array_inner_type(), bt.get_array_inner_type()) "
    "}}){% elif apart(vt, bt) %}{% set vf = vt.get_row_inner_type() "
    "%}CASE WHEN {{ v }} IS NULL THEN NULL ELSE STRUCT_PACK({% for g in bt.get_row_inner_type() %}"
    "{{ wi(g.name|lower) }} := {{ by_position(v ~ \"['\" ~ wl(vf[loop.index0].name|lower) ~ "
    "\"']\", "
    "vf[loop.index0].field_type, g.field_type) }}{{ ', ' if not loop.last }}{% endfor %}) END"
    "{% else %}{{ v }}{% endif %}{% endmacro %}" TV_BIND_VALUES_HEAD
    "                SELECT CASE WHEN t IS NULL THEN NULL ELSE STRUCT_PACK({% for field in "
    "gto(feats[0].get_value()).get_row_inner_type() %}{{ wi(field.name|lower) }} := {{ "
    "by_position(\"t['\" ~ "
    "wl(array_row_fields[loop.index0].name|lower) ~ \"']\", "
    "array_row_fields[loop.index0].field_type, "
    "field.field_type) }}{{ ', ' if not loop.last }}{% endfor %}) END AS {{ "
    "wi(feats[0].get_value()) }} "
    "FROM (SELECT UNNEST({{ jterm(p('array')) }}) as t)\n"
    "            {% elif gto(p('array')).get_array_inner_type().is_row() %}\n"
    "                SELECT {% for feature in feats %}{{ by_position(\"t['\" ~ "
    "wl(array_row_fields[loop.index0].name|lower) ~ \"']\", "
    "array_row_fields[loop.index0].field_type, "
    "gto(feature.get_value())) }} as {{ wi(feature.get_value()) }}{{ ', ' if not loop.last }}{% "
    "endfor %} "
    "FROM (SELECT UNNEST({{ jterm(p('array')) }}) as t)\n" TV_BIND_VALUES_TAIL;

// First part of the DataFusion template: the apart macro and the start of by_position. Where
// DuckDB rebuilds the rows inside an array with a lambda, this version raises a user error while
// the template renders, so no SQL comes out for that case. Arrays whose row field names already
// agree do not get there and pass through unchanged. The text breaks off inside an open set tag,
// so whatever follows the macro must begin with the closing %}. TV_BIND_ARRAY_ROWS_APART has to be
// a string literal, because it is pasted into the message by literal concatenation.
#define TV_BIND_VALUES_DATAFUSION                                                                  \
  TV_BIND_ROW_APART                                                                                \
  "{% macro by_position(v, vt, bt) %}{% if apart(vt, bt) and vt.is_array() %}{{ "                  \
  "raise_user_exception('BIND-VALUES-ROW-NOT-SUPPORTED-DIALECT', '" TV_BIND_ARRAY_ROWS_APART       \
  ".') }}{% elif apart(vt, bt) %}{% set vf = vt.get_row_inner_type() "
// Follows the DuckDB template branch by branch but builds rows with NAMED_STRUCT, which takes each
// name as a quoted string before its value. With elements ROW(a, b) and one feature f typed ROW(x,
// y), the result is SELECT CASE WHEN t IS NULL THEN NULL ELSE NAMED_STRUCT('x', t['a'], 'y',
// t['b']) END AS f. The CASE keeps a NULL row NULL; without it the row would become a struct whose
// fields are all NULL. The helper macros expand here, so their #undef lines must stay below this
// constant.
constexpr const char* kBindValuesDatafusion = TV_BIND_VALUES_DATAFUSION
    "%}CASE WHEN {{ v }} IS NULL THEN NULL ELSE NAMED_STRUCT({% for g in bt.get_row_inner_type() %}"
    "'{{ wl(g.name|lower) }}', {{ by_position(v ~ \"['\" ~ wl(vf[loop.index0].name|lower) ~ "
    "\"']\", "
    "vf[loop.index0].field_type, g.field_type) }}{{ ', ' if not loop.last }}{% endfor %}) END"
    "{% else %}{{ v }}{% endif %}{% endmacro %}" TV_BIND_VALUES_HEAD
    "                SELECT CASE WHEN t IS NULL THEN NULL ELSE NAMED_STRUCT({% for field in "
    "gto(feats[0].get_value()).get_row_inner_type() %}'{{ wl(field.name|lower) }}', {{ "
    "by_position(\"t['\" ~ "
    "wl(array_row_fields[loop.index0].name|lower) ~ \"']\", "
    "array_row_fields[loop.index0].field_type, "
    "field.field_type) }}{{ ', ' if not loop.last }}{% endfor %}) END AS {{ "
    "wi(feats[0].get_value()) }} "
    "FROM (SELECT UNNEST({{ jterm(p('array')) }}) AS t)\n"
    "            {% elif gto(p('array')).get_array_inner_type().is_row() %}\n"
    "                SELECT {% for feature in feats %}{{ by_position(\"t['\" ~ "
    "wl(array_row_fields[loop.index0].name|lower) ~ \"']\", "
    "array_row_fields[loop.index0].field_type, "
    "gto(feature.get_value())) }} AS {{ wi(feature.get_value()) }}{{ ', ' if not loop.last }}{% "
    "endfor %} "
    "FROM (SELECT UNNEST({{ jterm(p('array')) }}) AS t)\n" TV_BIND_VALUES_TAIL;

#undef TV_BIND_VALUES_DATAFUSION
#undef TV_BIND_ROW_APART
#undef TV_BIND_VALUES_HEAD
#undef TV_BIND_VALUES_TAIL

// BigQuery holds no array of arrays: bound arrays, written out, are the one field of a struct each.
// Each row of an array of rows is read by its field names, as on DuckDB.
constexpr const char* kBindValuesBigquery =
    "(\n"
    "            {% if gto(p('array')).get_array_inner_type().is_row() %}\n"
    "            {% set feats = p('features').get_inner_exprs(local_features=local_features) %}\n"
    "            {% set array_row_fields = "
    "gto(p('array')).get_array_inner_type().get_row_inner_type() %}\n"
    "            {% if feats|length == 1 %}\n"
    "                SELECT IF(t IS NULL, NULL, STRUCT({% for field in "
    "gto(feats[0].get_value()).get_row_inner_type() "
    "%}t.{{ wi(array_row_fields[loop.index0].name|lower) }} AS {{ wi(field.name|lower) }}{{ ', ' "
    "if "
    "not loop.last }}{% endfor %})) AS {{ wi(feats[0].get_value()) }} FROM UNNEST({{ "
    "jterm(p('array')) }}) AS t\n"
    "            {% else %}\n"
    "                SELECT {% for feature in feats %}t.{{ "
    "wi(array_row_fields[loop.index0].name|lower) }} AS {{ wi(feature.get_value()) }}{{ ', ' if "
    "not "
    "loop.last }}{% endfor %} FROM UNNEST({{ jterm(p('array')) }}) AS t\n"
    "            {% endif %}\n"
    "            {% elif gto(p('array')).get_array_inner_type().is_array() %}\n"
    "                SELECT _tv_v AS {{ "
    "wi(p('features').get_inner_exprs(local_features=local_features)[0].get_value()) }} FROM "
    "UNNEST([{% for value in gie(p('array')) %}STRUCT({{ jterm(value) }} AS _tv_v){{ ', ' if not "
    "loop.last }}{% endfor %}])\n"
    "            {% else %}\n"
    "                SELECT * FROM UNNEST({{ jterm(p('array')) }}) AS {{ "
    "wi(p('features').get_inner_exprs(local_features=local_features)[0].get_value()) }}\n"
    "            {% endif %}\n"
    "        )";

// --- Bound-SQL templates: the SQL text as written, in every language --------------------------

// A column is read under the name the request wrote (the parse keeps a quoted name's doubled
// quotes, and doubles its single quotes once more).

constexpr const char* kBindColumns =
    "(\n"
    "                SELECT {% for column_name, feature in "
    "zip(p('columns').get_inner_exprs(local_features=local_features), "
    "p('features').get_inner_exprs(local_features=local_features)) %}{{ "
    "wi(column_name.get_value()|replace(\"''\", \"'\")|replace('\"\"', '\"')) }} as {{ "
    "wi(feature.get_value()) }}{{ ', ' if not loop.last }}{% endfor %}\n"
    "                FROM {% if p('source_type').get_value_str() == 'SQL' %}({{ "
    "p('source_content').get_value_str() }}) AS _source{% else %}{{ "
    "wt(p('source_content')) }}{% endif %}\n"
    "            )";

// Wraps the query as the derived table t2 and picks each feature out of it by name. With features
// rendered as x and y this gives SELECT t2.x, t2.y FROM (query) AS t2. The query must therefore
// expose columns under the feature names: their order does not matter and extra columns are
// dropped. This differs from kBindColumns, which pairs columns with features by position and
// renames them.
constexpr const char* kBindSql =
    "(\n"
    "                SELECT {% for feature in "
    "p('features').get_inner_exprs(local_features=local_features) %}t2.{{ jterm(feature) }}{{ ', "
    "' if not loop.last }}{% endfor %}\n"
    "                FROM ({{ jterm(p('query')) }})\n"
    "                AS t2\n"
    "            )";

// Same shape as kBindSql, but the source is element 0 of the queries list, so the list must hold
// at least one query. This text makes no choice between alternatives: it does not read
// tables_per_query or keyset_name. A different query is used only if it stands first by the time
// the template renders, and every alternative has to expose the same feature names as columns.
constexpr const char* kBindSqlOr =
    "(\n"
    "                SELECT {% for feature in "
    "p('features').get_inner_exprs(local_features=local_features) %}t2.{{ jterm(feature) }}{{ ', "
    "' if not loop.last }}{% endfor %}\n"
    "                FROM ({{ "
    "jterm(p('queries').get_inner_exprs(local_features=local_features)[0]) }})\n"
    "                AS t2\n"
    "            )";

// Reads a bound column under its feature's name. When the typed argument is a literal the bare
// column is written; otherwise the column is wrapped in a CAST to the feature's type. For a
// feature x of type BIGINT that is either x or CAST(x AS BIGINT). The test asks only whether typed
// is a literal and does not look at its value.
constexpr const char* kExtractFromTable =
    "{% if p('typed').is_literal() %}{{ wi(p('feature').get_value()) }}{% else %}"
    "CAST({{ wi(p('feature').get_value()) }} AS {{ gt(p('feature').get_value()) }}){% endif %}";

// The same text under the generic key, BigQuery and DataFusion.
std::vector<dm::FunctionTemplate> generic_bigquery_datafusion(const char* text) {
  // One text serves all three keys, so an edit to it changes the generic, BigQuery and DataFusion
  // output together. A dialect that needs different SQL must get an entry of its own instead of
  // going through this helper.
  return {
      {LanguageEnum::SQL, text}, {LanguageEnum::BIGQUERY, text}, {LanguageEnum::DATAFUSION, text}};
}

} // namespace

// BIND_VALUE binds one value to its features. The features and nested positions are absent from
// the documented signature, which shows only what a user writes. The BIND_VALUES notes describe a
// scalar flag that marks a call rewritten from this function, and it is BIND_VALUES that carries
// the per-language SQL.
FunctionConfig bind_value_function() {
  // Designated initializers, here and in the other builders, must follow the order in which the
  // struct declares its fields, or the code does not compile. A field left out takes its default,
  // so omitting sqlglot_builder or authored_slt_playgrounds is a valid choice and needs no
  // placeholder.
  return FunctionConfig{
      .name = "BIND_VALUE",
      .category = FunctionCategoryEnum::CORE__BIND,
      .templates = no_template(),
      .positions = std::vector<std::string>{"value", "features", "nested"},
      .eval_strategy = std::vector<EvalStrategyEnum>{FULL, ARRAY, FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .formatting_function = format::format_bind_value(),
      .has_operator_form = true,
      .doc = FunctionDoc::create({
          .description = "Binds the given value to the given feature.",
          .display_order = 100,
          .signatures = {DocSignature{
              .parameters = {DocParam("value", "T", "The value to bind to the feature")},
              .return_type = DocReturn("T", "The bound value")}},
          .notes = join_lines({"- Associates a scalar value with a feature in the tarnvale",
                               "- Used to create feature bindings from single values",
                               "- The value can be of any expression type",
                               "- Returns the same value that was provided",
                               "- Primarily used in feature definition and materialization",
                               "- Part of the Tarnvale binding system"}),
      }),
      .authored_slt_playgrounds = {{"binding_inputs_bind_value",
                                    "Single-value FOR bindings (see also binding_inputs doc "
                                    "suite)"}},
  };
}

// BIND_VALUES turns an array into rows. It is the one config here with a separate template per
// language and no generic SQL key, because unnesting and row construction differ so much between
// dialects. A change in binding rules usually has to be made in all four texts.
FunctionConfig bind_values_function() {
  // The templates read array and features; scalar and nested are not read by any of them. Trino's
  // text also reads ordinality: when it is true, WITH ORDINALITY adds a column after the element
  // columns, so the feature list needs one more name at its end. Scalars with features x and n
  // then come out as AS t1(x, n). It also turns off the branch that binds a row whole, which has
  // room for a single column only.
  return FunctionConfig{
      .name = "BIND_VALUES",
      .category = FunctionCategoryEnum::CORE__BIND,
      .templates = {{LanguageEnum::TRINO, kBindValuesTrino},
                    {LanguageEnum::DUCKDB, kBindValuesDuckdb},
                    {LanguageEnum::BIGQUERY, kBindValuesBigquery},
                    {LanguageEnum::DATAFUSION, kBindValuesDatafusion}},
      .positions = std::vector<std::string>{"array", "features", "ordinality", "scalar", "nested"},
      .eval_strategy = std::vector<EvalStrategyEnum>{FULL, ARRAY, FULL, FULL, FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_bind_values", _sqlg_bind_values),
      .formatting_function = format::format_bind_values(),
      .has_operator_form = true,
      .doc = FunctionDoc::create({
          .description = "Binds the given array of values to the given feature or features.",
          .display_order = 200,
          .signatures = {DocSignature{
              .parameters = {DocParam("array", "ARRAY<ROW<T>>",
                                      "An array of row values to bind as a table"),
                             DocParam("ordinality", "BOOLEAN", "Include row number column", true)},
              .return_type = DocReturn(
                  "TABLE<T>", "A table with the array values unnested into rows and columns")}},
          .notes = join_lines(
              {"- Converts an array into a table structure for feature binding",
               "- Unnests array elements into individual rows",
               "- Can handle both simple arrays and arrays of row structures",
               "- Optional ordinality parameter adds row numbering",
               "- Internal scalar flag marks BIND_VALUES rewritten from BIND_VALUE (single "
               "scalar, not a multi-row bind)",
               "- Supports mapping array elements to named features",
               "- Used in feature materialization from array data",
               "- Part of the Tarnvale binding system"}),
      }),
      .authored_slt_playgrounds = {{"bind_values_one",
                                    "Array of scalars: one input, multiple rows"},
                                   {"bind_values_many",
                                    "Array of rows: multiple inputs in lockstep"}},
  };
}

// Registers BIND_COLUMNS, despite the C++ name; the catalogue entry and the config's name are what
// count. The template walks columns and features together, so columns a, b with features x, y give
// SELECT a as x, b as y. Swapping two entries in one list alone binds the wrong data without any
// change in the shape of the result.
FunctionConfig bind_table_function() {
  // The template compares source_type with the exact text 'SQL'. On a match, source_content is
  // placed in parentheses as the derived table _source; any other type has its content written as
  // a table name. Both columns and features are ARRAY, as the template reads each of them element
  // by element.
  return FunctionConfig{
      .name = "BIND_COLUMNS",
      .category = FunctionCategoryEnum::CORE__BIND,
      .templates = {{LanguageEnum::SQL, kBindColumns}},
      .positions = std::vector<std::string>{"columns", "source_type", "source_content", "features",
                                            "nested"},
      .eval_strategy = std::vector<EvalStrategyEnum>{ARRAY, FULL, FULL, ARRAY, FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_bind_columns", _sqlg_bind_columns),
      .formatting_function = format::format_bind_columns(),
      .has_operator_form = true,
      .doc = FunctionDoc::create({
          .description = "Binds columns from a table to the given features.",
          .display_order = 300,
          .signatures = {DocSignature{
              .parameters = {DocParam("columns", "ARRAY<VARCHAR>",
                                      "Array of column names to select from the source"),
                             DocParam("source_type", "VARCHAR",
                                      "Type of source: TABLE, SQL, CSV, TSV, or JSON"),
                             DocParam("source_content", "VARCHAR",
                                      "The source content (table name, SQL query, CSV text, TSV "
                                      "text, or JSON text)")},
              .return_type =
                  DocReturn("TABLE<T>", "A table with the selected columns bound to features")}},
          .notes = join_lines({"- Binds specific columns from a source to features",
                               "- Supports multiple source types: TABLE(name), SQL(query), "
                               "CSV(data), TSV(data), JSON(data)",
                               "- Column names are mapped to feature names in order",
                               "- Provides a simpler alternative to BIND_SQL for basic selections",
                               "- The number of columns must match the number of features",
                               "- Part of the Tarnvale binding system"}),
      }),
      .authored_slt_playgrounds = {{"bind_columns_table",
                                    "Bind INPUTs from physical table columns (with setup in same "
                                    ".slt file)"}},
  };
}

// BIND_SQL passes a user's query through as a subquery. The three keys share kBindSql, and the
// query text is inserted as it renders, so it must already be valid in the target dialect and must
// be able to stand inside parentheses. Unlike BIND_VALUES and BIND_COLUMNS it is tagged to be left
// out of the generated docs.
FunctionConfig bind_sql_function() {
  return FunctionConfig{
      .name = "BIND_SQL",
      .category = FunctionCategoryEnum::CORE__BIND,
      .templates = generic_bigquery_datafusion(kBindSql),
      .positions = std::vector<std::string>{"query", "features", "nested"},
      .eval_strategy = std::vector<EvalStrategyEnum>{FULL, ARRAY, FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_bind_sql", _sqlg_bind_sql),
      .formatting_function = format::format_bind_sql(),
      .has_operator_form = true,
      .doc = FunctionDoc::create({
          .description =
              "Binds the result of the given SQL query to the given feature or features.",
          .display_order = 400,
          .tags = {dm::Tag::SKIP_DOC_GENERATION},
          .signatures = {DocSignature{
              .parameters = {DocParam("query", "VARCHAR",
                                      "A SQL query to execute and bind results from")},
              .return_type =
                  DocReturn("TABLE<T>", "A table containing the query results bound to features")}},
          .notes = join_lines({"- Executes a SQL query and binds the results to features",
                               "- The query results are mapped to the specified feature names",
                               "- Enables integration of arbitrary SQL queries into the tarnvale",
                               "- Query results must match the schema of target features",
                               "- Supports subqueries and complex SQL expressions",
                               "- Used for advanced feature materialization scenarios",
                               "- Part of the Tarnvale binding system"}),
      }),
  };
}

// BIND_SQL_OR carries several interchangeable queries along with the tables each one uses. The
// entry at index i of tables_per_query describes the query at index i, so the two lists must be
// reordered together. Which query comes first matters as well, since kBindSqlOr renders that one.
FunctionConfig bind_sql_or_function() {
  // Here features is the third position, not the second as in BIND_SQL, so ARRAY sits third in the
  // strategies too. queries stays FULL although the template indexes into it. keyset_name is
  // marked optional in the documentation.
  return FunctionConfig{
      .name = "BIND_SQL_OR",
      .category = FunctionCategoryEnum::CORE__BIND,
      .templates = generic_bigquery_datafusion(kBindSqlOr),
      .positions = std::vector<std::string>{"queries", "tables_per_query", "features",
                                            "keyset_name", "nested"},
      .eval_strategy = std::vector<EvalStrategyEnum>{FULL, FULL, ARRAY, FULL, FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_bind_sql_or", _sqlg_bind_sql_or),
      .formatting_function = format::format_bind_sql_or(),
      .has_operator_form = true,
      .doc = FunctionDoc::create({
          .description = "Binds the result of one of the given SQL queries to the given feature "
                         "or features. Used for keyset optimization.",
          .display_order = 500,
          .tags = {dm::Tag::SKIP_DOC_GENERATION},
          .signatures = {DocSignature{
              .parameters =
                  {DocParam("queries", "ARRAY<VARCHAR>",
                            "Array of SQL queries, any of which can be used to retrieve the "
                            "keyset"),
                   DocParam("tables_per_query", "ARRAY<VARCHAR>",
                            "Array of comma-separated table names, one string per query "
                            "indicating which tables that query uses"),
                   DocParam("keyset_name", "VARCHAR",
                            "Keyset name from @BIND_KEYSET expansion (e.g. 'ALL'); empty for "
                            "hand-written BIND_SQL_OR",
                            true)},
              .return_type =
                  DocReturn("TABLE<T>", "A table containing the query results bound to features")}},
          .notes = join_lines(
              {"- Provides multiple query alternatives for keyset binding",
               "- The optimizer selects the best query based on table usage in the overall query",
               "- If a table is already used elsewhere in the query, the optimizer prefers a "
               "keyset query using the same table",
               "- This avoids expensive joins between different key sources",
               "- Falls back to the first query if no optimization opportunity is found",
               "- Each entry in tables_per_query is a comma-separated list of table names for the "
               "corresponding query",
               "- Part of the Tarnvale keyset optimization system"}),
      }),
  };
}

// KEYSET defines a population of entity keys by a query; it does not bind anything itself, hence
// the METADATA category and the lack of an operator form. It is the only config here with PARTIAL
// inference and with generated signatures. The type lists given to them follow the documented
// order: entity, query, then the returned table.
FunctionConfig keyset_function() {
  // The strategy vector is built by count, four copies of FULL, so adding or removing a position
  // means changing the 4 as well. The two legacy positions are accepted by name but appear neither
  // in the generated signatures nor in the documentation.
  return FunctionConfig{
      .name = "KEYSET",
      .category = FunctionCategoryEnum::METADATA,
      .templates = no_template(),
      .positions = std::vector<std::string>{"entity", "query", "legacy_arg1", "legacy_arg2"},
      .eval_strategy = std::vector<EvalStrategyEnum>(4, FULL),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = dm::generate_signatures(
          {{DataTypeEnum::ENTITY}, {DataTypeEnum::VARCHAR}, {DataTypeEnum::TABLE}}),
      .doc = FunctionDoc::create({
          .description = "Returns a reference to a keyset.",
          .display_order = 100,
          .tags = {dm::Tag::NO_EXAMPLES},
          .signatures = {DocSignature{
              .parameters = {DocParam("entity", "ENTITY", "The entity type this keyset represents"),
                             DocParam("query", "VARCHAR",
                                      "SQL query defining how to retrieve entity keys; may "
                                      "contain named :parameters")},
              .return_type = DocReturn("TABLE", "A table representing the defined keyset")}},
          .notes =
              join_lines({"- The persisted feature name is the keyset identity",
                          "- Keysets define collections of entity identifiers for batch processing",
                          "- Source lineage is derived from the query; no table hints are required",
                          "- Use named :parameters with a named ROW in @BIND_KEYSET()"}),
      }),
  };
}

// KEYSET_GROUP takes a single argument, the list of member keysets, which is why its only strategy
// is ARRAY. The order of members carries meaning: by the notes it breaks ties and decides the
// fallback, so sorting or deduplicating the list could change which keyset is bound.
FunctionConfig keyset_group_function() {
  return FunctionConfig{
      .name = "KEYSET_GROUP",
      .category = FunctionCategoryEnum::METADATA,
      .templates = no_template(),
      .positions = std::vector<std::string>{"members"},
      .eval_strategy = std::vector<EvalStrategyEnum>{ARRAY},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .doc = FunctionDoc::create({
          .description = "Defines an ordered set of interchangeable keysets.",
          .display_order = 110,
          .tags = {dm::Tag::NO_EXAMPLES},
          .signatures = {DocSignature{.parameters = {DocParam("members", "ARRAY<KEYSET>",
                                                              "Ordered keyset feature references")},
                                      .return_type =
                                          DocReturn("TABLE", "An ordered keyset group")}},
          .notes = join_lines(
              {"- Every member must use the same entity and named parameter set",
               "- @BIND_KEYSET() selects the first member aligned with any active external source",
               "- Group order breaks ties and supplies the warned fallback member"}),
      }),
  };
}

// Documents the written form @BIND_KEYSET. It returns an OperatorConfig instead of a
// FunctionConfig, and its catalogue name ends in _OP so that it does not clash with the
// BIND_KEYSET function registered beside it. The public documentation lives here, as the
// function's own is skipped in doc generation.
dm::OperatorConfig bind_keyset_operator() {
  // linked_functions refers to the other entries by plain strings. The compiler cannot check them,
  // so renaming KEYSET or KEYSET_GROUP means changing this list too.
  return dm::OperatorConfig{
      .name = "BIND_KEYSET_OP",
      .display_name = "@BIND_KEYSET",
      .category = FunctionCategoryEnum::CORE__BIND,
      .doc = dm::OperatorDoc::create({
          .description = "Binds entity keys from a keyset, keyset group, or active mapped source.",
          .display_order = 600,
          .text_diagram = "@BIND_KEYSET(feature [, ROW(name := expression, ...)])",
          .notes = join_lines(
              {"- A KEYSET reference pins that population",
               "- A KEYSET_GROUP selects by active-source alignment and group order",
               "- A named ROW supplies compile-time values for :parameters",
               "- An active EXTERNAL_COLUMNS() or INLINE_COLUMNS() source may directly drive "
               "matching entity keys"}),
      }),
      .linked_functions = std::vector<std::string>{"KEYSET", "KEYSET_GROUP"},
  };
}

// Function counterpart of the @BIND_KEYSET operator. Its first argument may be a keyset, a group
// or a mapped source, and params is the optional named ROW that fills the query's :parameters.
// features comes third and is the one ARRAY strategy; like nested, it is missing from the
// documented signature because the user does not write it as an argument.
FunctionConfig bind_keyset_function() {
  return FunctionConfig{
      .name = "BIND_KEYSET",
      .category = FunctionCategoryEnum::CORE__BIND,
      .templates = no_template(),
      .positions = std::vector<std::string>{"keyset_or_source", "params", "features", "nested"},
      .eval_strategy = std::vector<EvalStrategyEnum>{FULL, FULL, ARRAY, FULL},
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .formatting_function = format::format_bind_keyset(),
      .has_operator_form = true,
      .doc = FunctionDoc::create({
          .description = "Internal representation of the @BIND_KEYSET metaprogramming binder.",
          .display_order = 600,
          .tags = {dm::Tag::SKIP_DOC_GENERATION},
          .signatures = {DocSignature{
              .parameters = {DocParam("keyset_or_source", "FEATURE",
                                      "Referenced keyset, group, or mapped source"),
                             DocParam("params", "ROW", "Named compile-time parameter values",
                                      true)},
              .return_type =
                  DocReturn("TABLE<T>", "A table containing the keyset keys bound to features")}},
          .notes = "Use the public @BIND_KEYSET operator form.",
      }),
  };
}

// EXTRACT_FROM_TABLE is an internal helper for reading a bound column, so it has no documentation
// and no operator form. The template uses only feature and typed out of the five positions.
FunctionConfig extract_from_table_function() {
  // As in KEYSET, the strategies are given by count, and the 5 must match the number of positions.
  return FunctionConfig{
      .name = "EXTRACT_FROM_TABLE",
      .category = FunctionCategoryEnum::INTERNAL,
      .templates = {{LanguageEnum::SQL, kExtractFromTable}},
      .positions = std::vector<std::string>{"table", "feature", "type", "source", "typed"},
      .eval_strategy = std::vector<EvalStrategyEnum>(5, FULL),
      .inference_mode = InferenceModeEnum::DYNAMIC,
      .sqlglot_builder =
          sqlg::sqlglot_builder("_sqlg_extract_from_table", _sqlg_extract_from_table),
  };
}

// Entry point through which the rest of the program reaches these configs. It returns a reference
// to a function-local static, so the module stays valid for the whole run and each call gives the
// same object.
const functions::CatalogueModule& bind_module() {
  // Each entry pairs a name with a pointer to its builder, which keeps the table constexpr: no
  // config, string or vector is built here. The name must equal the one set inside the config the
  // builder returns, and nothing at compile time checks that. Operators go through operator_entry
  // because their builder has a different return type. A new builder is not in the catalogue until
  // it is added to this list.
  static constexpr functions::CatalogueEntry entries[] = {
      functions::function_entry("BIND_VALUE", bind_value_function),
      functions::function_entry("BIND_VALUES", bind_values_function),
      functions::function_entry("BIND_COLUMNS", bind_table_function),
      functions::function_entry("BIND_SQL", bind_sql_function),
      functions::function_entry("BIND_SQL_OR", bind_sql_or_function),
      functions::function_entry("KEYSET", keyset_function),
      functions::function_entry("KEYSET_GROUP", keyset_group_function),
      functions::operator_entry("BIND_KEYSET_OP", bind_keyset_operator),
      functions::function_entry("BIND_KEYSET", bind_keyset_function),
      functions::function_entry("EXTRACT_FROM_TABLE", extract_from_table_function),
  };
  // Declared after entries because it is built from that array. Keeping both static lets the
  // constexpr module refer to the array, which an automatic array would not allow.
  static constexpr functions::CatalogueModule module{"components.translator.functions.sql.bind",
                                                     entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
