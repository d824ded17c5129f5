#include "components/translator/functions/sql/json.h"

#include <functional>
#include <string>
#include <vector>

#include "components/registry/features.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/dateandtime.h"
#include "components/translator/functions/sql/definition_support.h"
#include "components/translator/sqlg/dialects.h"
#include "components/translator/sqlg/nodes.h"
#include "components/translator/utils.h"
#include "datamodel/functions/metadata.h"
#include "shared/utils.h"
#include "sqltree/builders.h"
#include "sqltree/generator.h"
#include "sqltree/parser.h"
#include "value/json.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::sql {

namespace json {

namespace dm = tarnvale::datamodel;
using dm::DocParam;
using dm::DocReturn;
using dm::DocSignature;
using dm::FunctionConfig;
using dm::FunctionDoc;
using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;
using sqltree::NodeList;
using support::builder;
using support::Examples;
using support::full;
using support::kTrinoCampaignSkipText;
using support::sigs;
using DT = shared::DataTypeEnum;
using Cat = shared::FunctionCategoryEnum;

namespace {

SqlglotNode text(std::string_view t) {
  return sqltree::literal_string(t);
}
SqlglotNode arg(const SqlgBuild& b) {
  return b.recurse(b.p("expr"));
}
std::string language_name(const SqlgBuild& b) {
  return std::string(shared::member_name(b.ctx->base_language));
}
[[noreturn]] void refuse(const SqlgBuild& b, const std::string& function, bool datafusion) {
  const std::string code = [&] {
    std::string c = function;
    for (char& ch : c)
      if (ch == '_')
        ch = '-';
    return c + "-NOT-SUPPORTED-DIALECT";
  }();
  b.raise_user_exception(code, function +
                                   (datafusion ? "() is not available on DataFusion; got "
                                               : "() is not available for SQL dialect ") +
                                   language_name(b) + " when defining " +
                                   b.defining_feature_label() + ".");
}

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) {
  return is_name_start(c) || (c >= '0' && c <= '9');
}

dm::FunctionDocPtr json_doc(std::string description, std::int64_t order,
                            std::vector<DocParam> params, DocReturn returns,
                            std::vector<const char*> notes) {
  std::string joined;
  for (const char* line : notes)
    joined += std::string(joined.empty() ? "" : "\n") + "- " + line;
  return FunctionDoc::create({
      .description = std::move(description),
      .display_order = order,
      .signatures = {DocSignature{.parameters = std::move(params),
                                  .return_type = std::move(returns)}},
      .notes = joined,
      .see_also = {_JSON_SEE_ALSO},
  });
}

} // namespace

// --- Shared builders
// ------------------------------------------------------------------------------

SqlglotNode _sqlg_data_type(const SqlgBuild& b, std::string_view type_sql) {
  return sqltree::DataType::build(type_sql, sqlg::sqlglot_dialect_name(b.ctx->base_language));
}

std::pair<SqlglotNode, SqlglotNode> _sqlg_json_expr_path(const SqlgBuild& b) {
  SqlglotNode expr = b.recurse(b.p("expr"));
  SqlglotNode path = b.recurse(b.p("json_path"));
  return {std::move(expr), std::move(path)};
}

std::optional<std::vector<SqlglotNode>> _sqlg_df_jsonpath_segments(const SqlglotNode& path) {
  if (!path || !path->is_string())
    return std::nullopt;
  const std::string value = path->text("this");
  if (value.empty() || value[0] != '$')
    return std::nullopt;
  const std::string_view rest = std::string_view(value).substr(1);
  std::vector<SqlglotNode> steps;
  std::size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] == '.') {
      // A member by name: an ASCII identifier.
      std::size_t j = i + 1;
      if (j >= rest.size() || !is_name_start(rest[j]))
        return std::nullopt;
      while (j < rest.size() && is_name_char(rest[j]))
        ++j;
      steps.push_back(text(rest.substr(i + 1, j - i - 1)));
      i = j;
      continue;
    }
    if (rest[i] != '[' || i + 1 >= rest.size())
      return std::nullopt;
    const char open = rest[i + 1];
    if (open == '\'' || open == '"') {
      // A quoted key: anything but its own quote, up to the quote and the closing bracket. An
      // empty key is the key "" (JSON allows it).
      const std::size_t close = rest.find(open, i + 2);
      if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ']')
        return std::nullopt;
      steps.push_back(text(rest.substr(i + 2, close - i - 2)));
      i = close + 2;
      continue;
    }
    // An index: decimal digits as written. Only ASCII digits make a number the SQL can read;
    // any other text leaves the path whole.
    std::size_t j = i + 1;
    while (j < rest.size() && rest[j] >= '0' && rest[j] <= '9')
      ++j;
    if (j == i + 1 || j >= rest.size() || rest[j] != ']')
      return std::nullopt;
    steps.push_back(sqltree::literal_number(rest.substr(i + 1, j - i - 1)));
    i = j + 1;
  }
  return steps;
}

SqlglotNode _sqlg_df_json_get(const SqlglotNode& expr, const SqlglotNode& path,
                              std::string_view function_name) {
  const auto steps = _sqlg_df_jsonpath_segments(path);
  if (!steps)
    return sqltree::anonymous(function_name, {expr, path});
  if (steps->empty())
    return expr;
  NodeList args{expr};
  for (const auto& step : *steps)
    args.push_back(step);
  return sqltree::anonymous(function_name, std::move(args));
}

std::optional<std::string> _serving_json_path_steps(const std::string& path) {
  const auto steps = _sqlg_df_jsonpath_segments(sqltree::literal_string(path));
  if (!steps)
    return std::nullopt;
  sqlg::load_sqlg_dialects();
  std::string out;
  for (const auto& step : *steps)
    out += ", " + sqltree::generate(*step, "datafusion");
  return out;
}

// --- JSON_EXTRACT, JSON_EXTRACT_SCALAR ----------------------------------------------------------

namespace {

// The runtime's json_get_json and json_as_text take a path as its steps (a name, a key or an
// index each), as the syntax trees write a literal one: they read a JSONPath text as one key, so
// a path from a column, or one that cannot be split, would find nothing on every row. Such a path
// is refused at the call; a NULL path gives NULL.
std::string serving_path_refusal(std::string_view function) {
  return std::string(function) +
         "() takes a literal path of keys and positions ($.key, $[\"key\"], $[0]) on SQL dialect "
         "DATAFUSION, which reads a path text as one key";
}

std::string serving_json_get(const std::string& function, std::string_view name,
                             std::string_view code) {
  return "{%- if p('json_path').is_literal() and jterm(p('json_path')) == 'NULL' -%}" + function +
         "({{ jterm(p('expr')) }}, {{ jterm(p('json_path')) }})"
         "{%- else -%}"
         "{%- set tv_steps = serving_json_path_steps(p('json_path').get_value_str()) if "
         "p('json_path').is_literal() else none -%}"
         "{%- if tv_steps is none -%}{{ raise_user_exception('" +
         std::string(code) + "', '" + serving_path_refusal(name) +
         ".', 'json_path') }}"
         "{%- elif tv_steps == '' -%}{{ jterm(p('expr')) }}"
         "{%- else -%}" +
         function + "({{ jterm(p('expr')) }}{{ tv_steps }}){%- endif -%}{%- endif -%}";
}

SqlglotNode serving_json_get_node(const SqlgBuild& b, const SqlglotNode& e, const SqlglotNode& path,
                                  std::string_view function, std::string_view name,
                                  std::string_view code) {
  const auto param = b.p("json_path");
  const bool literal = param && param->is_literal();
  if (literal && path->kind() == Kind::Null)
    return sqltree::anonymous(function, {e, path});
  if (!literal || !path->is_string() || !_sqlg_df_jsonpath_segments(path))
    b.raise_user_exception_at("json_path", std::string(code),
                              serving_path_refusal(name) + " when defining " +
                                  b.defining_feature_label() + ".");
  return _sqlg_df_json_get(e, path, function);
}

// A path read from a column on DuckDB is read as a written one is (the request's preparation
// writes that one in the form both emitters pass the engine): a bracketed key ($["a b"],
// $['a b']) becomes the quoted member DuckDB reads ($."a b"), a path of keys and positions
// ($.key, $."key", $[0], a JSON pointer, a bare key) stays as it is, and a path of another form (a
// wildcard, a negative position, a bracketed key holding a quote or a backslash, which its quoted
// member would read otherwise) stops the query with the code a written one is refused with.
// The path is written twice.
constexpr std::string_view kDuckdbColumnPathForm =
    R"re((/.*|[^$/.\[\]"*][^.\[\]"*]*|\$(\.[^.\[\]"*]+|\."([^"\\\[]|\\.)+"|\["[^"\\]+"\]|\['[^'"\\]+'\]|\[[0-9]+\])*))re";
constexpr std::string_view kDuckdbDoubleQuotedKey = R"re(\["([^"\\]+)"\])re";
constexpr std::string_view kDuckdbSingleQuotedKey = R"re(\['([^'"\\]+)'\])re";
constexpr std::string_view kDuckdbQuotedMember = R"re(."\1")re";
constexpr std::string_view kColumnPathStop =
    " A JSON path read from a column is not made of keys and positions, which is all a path of "
    "SQL dialect DUCKDB can name";

std::string column_path_stop(std::string_view code) {
  return std::string(code) + ":" + std::string(kColumnPathStop);
}

SqlglotNode duckdb_column_path(const SqlgBuild& b, const SqlglotNode& path, std::string_view code) {
  const auto text = [](std::string_view t) { return sqltree::literal_string(t); };
  const auto unbracketed = [&](SqlglotNode p, std::string_view key) {
    return sqltree::anonymous("regexp_replace",
                              {std::move(p), text(key), text(kDuckdbQuotedMember), text("g")});
  };
  return sqltree::case_()
      ->when(
          sqltree::not_(
              sqltree::anonymous("regexp_full_match", {path, text(kDuckdbColumnPathForm)}), false),
          sqltree::anonymous("error", {b.stop_text(column_path_stop(code))}))
      ->else_(
          unbracketed(unbracketed(path->copy(), kDuckdbDoubleQuotedKey), kDuckdbSingleQuotedKey));
}

std::string sql_text(std::string_view t) {
  return "'" + shared::replace_multiple(std::string(t), {"'"}, "''") + "'";
}

// The template of the path on DuckDB: a written one as it is, one read from a column checked and
// written as duckdb_column_path writes it.
std::string duckdb_path_template(std::string_view code) {
  const std::string path = "{{ jterm(p('json_path')) }}";
  const auto unbracketed = [](const std::string& p, std::string_view key) {
    return "regexp_replace(" + p + ", " + sql_text(key) + ", " + sql_text(kDuckdbQuotedMember) +
           ", 'g')";
  };
  return "{% if p('json_path').is_literal() %}" + path +
         "{% else %}CASE WHEN NOT regexp_full_match(" + path + ", " +
         sql_text(kDuckdbColumnPathForm) + ") THEN error({{ stop_text('" + column_path_stop(code) +
         "', identifier, local_features) }}) ELSE " +
         unbracketed(unbracketed(path, kDuckdbDoubleQuotedKey), kDuckdbSingleQuotedKey) +
         " END{% endif %}";
}

// A path read from a column on Trino is read as a written one is: a bracketed key becomes the
// quoted member a written path is given ($."a b"), keys and positions stay, and a path of another
// form stops the query with the code a written one is refused with: a wildcard, a negative
// position, a quoted key holding a quote or a backslash, and a JSON pointer or a bare key, which
// Trino would read as no path (a written one is turned into its JSONPath while compiling, which a
// text known only when the query runs cannot be). The path is written twice.
constexpr std::string_view kTrinoColumnPathForm =
    R"re(^\$(\.[^.\[\]"*\\]+|\."[^"\\\[]+"|\["[^"\\]+"\]|\['[^'"\\]+'\]|\[[0-9]+\])*\z)re";
constexpr std::string_view kTrinoQuotedMember = R"re(."$1")re";
constexpr std::string_view kTrinoColumnPathStop =
    " A JSON path read from a column is not made of keys and positions ($.key, $[\"key\"], $[0]), "
    "which is all a path of SQL dialect TRINO read from a column can name";

// The form over the path _TV_P1, its stop at _TV_STOP.
std::string trino_column_path_form() {
  const auto unbracketed = [](const std::string& p, std::string_view key) {
    return "regexp_replace(" + p + ", " + sql_text(key) + ", " + sql_text(kTrinoQuotedMember) + ")";
  };
  return "CASE WHEN NOT regexp_like(_TV_P1, " + sql_text(kTrinoColumnPathForm) +
         ") THEN CAST(fail(_TV_STOP) AS VARCHAR) ELSE " +
         unbracketed(unbracketed("_TV_P1", kDuckdbDoubleQuotedKey), kDuckdbSingleQuotedKey) +
         " END";
}

SqlglotNode trino_column_path(const SqlgBuild& b, const SqlglotNode& path, std::string_view code) {
  return _sqlg_replace_column(
      _sqlg_form_nodes(trino_column_path_form(), "trino", "TRINO-FORM-PARSE",
                       "A Trino form of the catalogue does not parse.", {path}),
      "_TV_STOP", b.stop_text(std::string(code) + ":" + std::string(kTrinoColumnPathStop)));
}

// `call(expr, path)` on Trino: a written path as it is, one read from a column checked and written
// as trino_column_path writes it.
std::string trino_path_template(std::string_view call, std::string_view code) {
  std::string form = trino_column_path_form();
  const std::string path = "{{ jterm(p('json_path')) }}";
  for (std::size_t at = form.find("_TV_P1"); at != std::string::npos;
       at = form.find("_TV_P1", at + path.size()))
    form.replace(at, 6, path);
  const std::string stop = "{{ stop_text('" + std::string(code) + ":" +
                           std::string(kTrinoColumnPathStop) + "', identifier, local_features) }}";
  form.replace(form.find("_TV_STOP"), 8, stop);
  return std::string(call) + "({{ jterm(p('expr')) }}, {% if p('json_path').is_literal() %}" +
         path + "{% else %}" + form + "{% endif %})";
}

// A path computed by the query: DuckDB and Trino read it when the query runs, through their own
// call, as the templates write it. The extraction node reads only a literal path (BigQuery takes
// no other), so it refuses such a path elsewhere.
SqlglotNode path_from_query(const SqlgBuild& b, const SqlglotNode& e, const SqlglotNode& path,
                            std::string_view duckdb, std::string_view trino,
                            std::string_view code) {
  if (path->is_string())
    return nullptr;
  if (b.ctx->base_language == LanguageEnum::DUCKDB)
    return sqltree::anonymous(duckdb, {e, duckdb_column_path(b, path, code)});
  if (b.ctx->base_language == LanguageEnum::TRINO)
    return sqltree::anonymous(trino, {e, trino_column_path(b, path, code)});
  return nullptr;
}

// BigQuery reads a JSONPath only from a string literal (or a query parameter): a path the query
// computes has no form there.
constexpr std::string_view kBigQueryLiteralPath = " takes a literal path on SQL dialect BIGQUERY";

void refuse_path_from_query(const SqlgBuild& b, const SqlglotNode& path, std::string_view function,
                            std::string_view code) {
  if (b.ctx->base_language != LanguageEnum::BIGQUERY)
    return;
  const auto param = b.p("json_path");
  if (param && param->is_literal() && path->is_string())
    return;
  b.raise_user_exception(std::string(code),
                         std::string(function) + std::string(kBigQueryLiteralPath) +
                             " when defining " + b.defining_feature_label() + ".");
}

// The BigQuery template: `call` (the SQL of a literal path) for a literal path, a refusal of any
// other.
std::string bigquery_path_template(std::string_view call, std::string_view function,
                                   std::string_view code) {
  return "{% if p('json_path').is_literal() and p('json_path').get_value() is not none %}" +
         std::string(call) + "{% else %}{{ raise_user_exception('" + std::string(code) + "', '" +
         std::string(function) + "()" + std::string(kBigQueryLiteralPath) + ".') }}{% endif %}";
}

// The value at a literal path, read by BigQuery's JSON subscripts (sqltree::bigquery_json_access),
// which tell an object's member from an array's element where its JSONPath does not; the path is
// one of keys and positions (the request's preparation refuses others).
constexpr const char* kBigQueryJsonAccess =
    "{{ bigquery_json_access(jterm(p('expr')), p('json_path').get_value_str()) }}";

} // namespace

std::string _trino_column_path_form() {
  return trino_column_path_form();
}

// BigQuery's JSON text (`text`, its SQL read once) with each fraction written as DuckDB writes a
// DOUBLE in JSON: its shortest digits, in positions while the decimal exponent lies between -7
// and 21 (an integral value with ".0"), else as d.ddde-7 (no plus sign, no leading zeros), where
// BigQuery writes 1e-07, 1e+15 and 1.5e+300. Strings, integers and words keep their text: the
// text is read as strings, numbers and runs of neither, each number with a point or an
// exponent laid out again from its digits and its exponent.
std::string _bigquery_duckdb_number_texts(std::string_view text) {
  return "(SELECT STRING_AGG(IF(REGEXP_CONTAINS(_tv_nt, '^-?[0-9][0-9]*[.eE]'), (SELECT CASE "
         "WHEN _tv_d = '' THEN CONCAT(_tv_s, '0.0') "
         "WHEN _tv_n >= LENGTH(_tv_d) AND _tv_n <= 21 THEN CONCAT(_tv_s, _tv_d, REPEAT('0', _tv_n "
         "- LENGTH(_tv_d)), '.0') "
         "WHEN _tv_n > 0 AND _tv_n <= 21 THEN CONCAT(_tv_s, SUBSTR(_tv_d, 1, _tv_n), '.', "
         "SUBSTR(_tv_d, _tv_n + 1)) "
         "WHEN _tv_n > -6 AND _tv_n <= 0 THEN CONCAT(_tv_s, '0.', REPEAT('0', -_tv_n), _tv_d) "
         "ELSE CONCAT(_tv_s, SUBSTR(_tv_d, 1, 1), IF(LENGTH(_tv_d) > 1, CONCAT('.', "
         "SUBSTR(_tv_d, 2)), ''), 'e', CAST(_tv_n - 1 AS STRING)) END "
         "FROM (SELECT _tv_s, RTRIM(LTRIM(_tv_r, '0'), '0') AS _tv_d, _tv_p + _tv_x - "
         "(LENGTH(_tv_r) "
         "- LENGTH(LTRIM(_tv_r, '0'))) AS _tv_n "
         "FROM (SELECT IF(STARTS_WITH(_tv_nt, '-'), '-', '') AS _tv_s, REPLACE(_tv_m, '.', '') AS "
         "_tv_r, IFNULL(NULLIF(STRPOS(_tv_m, '.'), 0) - 1, LENGTH(_tv_m)) AS _tv_p, "
         "IFNULL(CAST(REGEXP_EXTRACT(_tv_nt, '[eE]([+-]?[0-9]+)$') AS INT64), 0) AS _tv_x "
         "FROM (SELECT REGEXP_EXTRACT(_tv_nt, '^-?([0-9.]+)') AS _tv_m)))), _tv_nt), '' ORDER BY "
         "_tv_no) FROM UNNEST(REGEXP_EXTRACT_ALL(" +
         std::string(text) +
         ", '\"(?:[^\"\\\\\\\\]|\\\\\\\\.)*\"|-?[0-9][0-9.eE+-]*|[^\"0-9-]+')) AS "
         "_tv_nt WITH OFFSET AS _tv_no)";
}

namespace {

// A JSON value's text as DuckDB's JSON_EXTRACT_STRING gives it: a scalar's own text (none for a
// JSON null), an object's or an array's JSON text, where BigQuery's JSON_VALUE gives NULL; a
// number's as DuckDB writes it. `scalar_only`: an object or an array gives NULL, as a scalar
// extraction does. The value is computed once.
std::string bigquery_json_text_of(std::string_view json_value, bool scalar_only = false) {
  return std::string("(SELECT IF(JSON_TYPE(_tv_v) IN (") +
         (scalar_only ? "'number'" : "'object', 'array', 'number'") + "), " +
         _bigquery_duckdb_number_texts("TO_JSON_STRING(_tv_v)") +
         ", JSON_VALUE(_tv_v)) FROM (SELECT " + std::string(json_value) + " AS _tv_v))";
}

// DuckDB's scalar extraction: JSON_VALUE finds only a scalar (NULL for an object or an array,
// whose JSON text JSON_EXTRACT_STRING would give), and JSON_EXTRACT_STRING reads its text.
SqlglotNode duckdb_scalar_at(const SqlglotNode& e, const SqlglotNode& path) {
  return sqltree::anonymous("JSON_EXTRACT_STRING", {sqltree::anonymous("JSON_VALUE", {e, path}),
                                                    sqltree::literal_string("$")});
}
std::string duckdb_scalar_template() {
  return "JSON_EXTRACT_STRING(JSON_VALUE({{ jterm(p('expr')) }}, " +
         duckdb_path_template("JSON-EXTRACT-SCALAR-NOT-SUPPORTED-DIALECT") + "), '$')";
}

// JSON_FORMAT on BigQuery: TO_JSON_STRING writes a SQL NULL as the text null, where only a JSON
// null is that text; numbers are written as DuckDB writes them.
std::string bigquery_json_format(std::string_view json_value) {
  return "(SELECT IF(_tv_j IS NULL, NULL, " +
         _bigquery_duckdb_number_texts("TO_JSON_STRING(_tv_j)") + ") FROM (SELECT " +
         std::string(json_value) + " AS _tv_j))";
}

// JSON_PARSE_AS on BigQuery, which casts no JSON: the value's text (`text`, computed once) cast as
// DuckDB casts a text. An integer is the rounded number (half away from zero, an exponent read),
// checked against the range of a narrower type; a boolean is any of DuckDB's words for it. A stop
// names the feature: `stop(message)` is the SQL of its text.
struct IntegerRange {
  std::string_view family;
  std::int64_t low, high;
  std::string_view shown; // the type's name in the stop, as the casts write it
};
constexpr IntegerRange kNarrowIntegers[] = {{"TINYINT", -128, 127, "TINYINT"},
                                            {"SMALLINT", -32768, 32767, "SMALLINT"},
                                            {"INT", -2147483648LL, 2147483647, "INTEGER"}};

std::string out_of_range(std::string_view family) {
  for (const IntegerRange& range : kNarrowIntegers)
    if (range.family == family)
      return "Value out of range for " + std::string(range.shown);
  return {};
}

std::string bigquery_parse_as(std::string_view family, const std::string& text,
                              const std::string& type_sql,
                              const std::function<std::string(const std::string&)>& stop) {
  if (family == "VARCHAR")
    return text;
  if (family == "BOOLEAN")
    return "(SELECT CASE WHEN LOWER(_tv_b) IN ('true', 't', 'yes', 'y', '1') THEN TRUE "
           "WHEN LOWER(_tv_b) IN ('false', 'f', 'no', 'n', '0') THEN FALSE "
           "WHEN _tv_b IS NOT NULL THEN ERROR(CONCAT('Could not convert string ', _tv_b, " +
           stop(" to BOOL") + ")) END FROM (SELECT " + text + " AS _tv_b))";
  const std::string whole = "CAST(ROUND(CAST(" + text + " AS BIGNUMERIC)) AS INT64)";
  if (family == "BIGINT")
    return whole;
  for (const IntegerRange& range : kNarrowIntegers)
    if (range.family == family)
      return "(SELECT IF(_tv_n NOT BETWEEN " + std::to_string(range.low) + " AND " +
             std::to_string(range.high) + ", ERROR(" +
             stop("Value out of range for " + std::string(range.shown)) +
             "), _tv_n) FROM (SELECT " + whole + " AS _tv_n))";
  return "CAST(" + text + " AS " + type_sql + ")";
}

// The BigQuery template of JSON_PARSE_AS: the form of bigquery_parse_as for the defined type.
std::string bigquery_parse_as_template() {
  const std::string text = "{{ _tv_text }}";
  const std::string type_sql = "{{ gt(identifier) }}";
  const auto stop = [](const std::string& message) {
    return "{{ stop_text('" + message + "', identifier, local_features) }}";
  };
  std::string out =
      "{%- set t = gto(identifier) -%}"
      "{%- if t.is_json() -%}"
      "{{ raise_user_exception('JSON-PARSE-AS-NOT-SUPPORTED-DIALECT', 'JSON_PARSE_AS() of JSON is "
      "not available for SQL dialect BIGQUERY.') }}"
      "{%- elif t.is_array() or t.is_row() -%}"
      "{{ json_parse_as_nested(jterm(p('expr')), identifier, local_features) }}"
      "{%- else -%}{%- set _tv_text -%}" +
      bigquery_json_text_of(sqlg::bigquery_parse_json_sql("{{ jterm(p('expr')) }}")) +
      "{%- endset -%}"
      "{%- if t.is_varchar() -%}" +
      bigquery_parse_as("VARCHAR", text, type_sql, stop) +
      "{%- elif gt(identifier) == 'BOOLEAN' or gt(identifier) == 'BOOL' -%}" +
      bigquery_parse_as("BOOLEAN", text, type_sql, stop);
  for (const IntegerRange& range : kNarrowIntegers)
    out += "{%- elif t.is_" + value::str_lower(range.family) + "() -%}" +
           bigquery_parse_as(range.family, text, type_sql, stop);
  out += "{%- elif t.is_xxxint() -%}" + bigquery_parse_as("BIGINT", text, type_sql, stop) +
         "{%- else -%}" + bigquery_parse_as("", text, type_sql, stop) +
         "{%- endif -%}{%- endif -%}";
  return out;
}

} // namespace

SqlglotNode _sqlg_json_extract(const SqlgBuild& b) {
  auto [e, path] = _sqlg_json_expr_path(b);
  refuse_path_from_query(b, path, "JSON_EXTRACT()", "JSON-EXTRACT-NOT-SUPPORTED-DIALECT");
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    return serving_json_get_node(b, e, path, "json_get_json", "JSON_EXTRACT",
                                 "JSON-EXTRACT-NOT-SUPPORTED-DIALECT");
  if (auto call = path_from_query(b, e, path, "json_extract", "json_extract",
                                  "JSON-EXTRACT-NOT-SUPPORTED-DIALECT"))
    return call;
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    if (SqlglotNode access = sqltree::bigquery_json_access(e, path->text("this")))
      return access;
  return sqltree::make(Kind::JSONExtract, {{"this", e}, {"expression", path}});
}

SqlglotNode _sqlg_json_extract_scalar(const SqlgBuild& b) {
  auto [e, path] = _sqlg_json_expr_path(b);
  refuse_path_from_query(b, path, "JSON_EXTRACT_SCALAR()",
                         "JSON-EXTRACT-SCALAR-NOT-SUPPORTED-DIALECT");
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    return serving_json_get_node(b, e, path, "json_as_text", "JSON_EXTRACT_SCALAR",
                                 "JSON-EXTRACT-SCALAR-NOT-SUPPORTED-DIALECT");
  if (b.ctx->base_language == LanguageEnum::DUCKDB && !path->is_string())
    return duckdb_scalar_at(
        e, duckdb_column_path(b, path, "JSON-EXTRACT-SCALAR-NOT-SUPPORTED-DIALECT"));
  if (auto call = path_from_query(b, e, path, "json_extract_string", "json_extract_scalar",
                                  "JSON-EXTRACT-SCALAR-NOT-SUPPORTED-DIALECT"))
    return call;
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    if (SqlglotNode access = sqltree::bigquery_json_access(e, path->text("this")))
      return dateandtime::_sqlg_bigquery_expression(bigquery_json_text_of(":json_value", true),
                                                    {{"json_value", access}});
  // An object or an array found there gives NULL on every dialect, as Trino's scalar extraction
  // does.
  SqlglotNode node = sqltree::make(Kind::JSONExtractScalar, {{"this", e}, {"expression", path}});
  node->set("scalar_only", true);
  return node;
}

FunctionConfig json_extract_function() {
  return FunctionConfig{
      .name = "JSON_EXTRACT",
      .category = Cat::JSON,
      .templates =
          {{LanguageEnum::SQL, "JSON_EXTRACT({{ jterm(p('expr')) }}, {{ jterm(p('json_path')) }})"},
           {LanguageEnum::DUCKDB, "JSON_EXTRACT({{ jterm(p('expr')) }}, " +
                                      duckdb_path_template("JSON-EXTRACT-NOT-SUPPORTED-DIALECT") +
                                      ")"},
           {LanguageEnum::TRINO,
            trino_path_template("JSON_EXTRACT", "JSON-EXTRACT-NOT-SUPPORTED-DIALECT")},
           {LanguageEnum::BIGQUERY, bigquery_path_template(kBigQueryJsonAccess, "JSON_EXTRACT",
                                                           "JSON-EXTRACT-NOT-SUPPORTED-DIALECT")},
           {LanguageEnum::DATAFUSION, serving_json_get("json_get_json", "JSON_EXTRACT",
                                                       "JSON-EXTRACT-NOT-SUPPORTED-DIALECT")}},
      .positions = std::vector<std::string>{"expr", "json_path"},
      .eval_strategy = full(2),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::JSON, DT::JSON}}),
      .sqlglot_builder = builder("_sqlg_json_extract", _sqlg_json_extract),
      .doc = json_doc(
          "Returns the value of the given JSON path in the given JSON expression.", 300,
          {DocParam("expr", "JSON", "The JSON expression to extract from"),
           DocParam("json_path", "VARCHAR", "The JSON path to extract (e.g., '$.field.subfield')")},
          DocReturn("JSON", "The JSON value at the specified path"),
          {"Extracts values from JSON documents using JSONPath syntax",
           "Supports nested field access with dot notation ($.field.subfield)",
           "Supports array indexing ($.array[0])",
           "Returns JSON type, preserving structure (objects, arrays, etc.)",
           "Returns NULL if the path doesn't exist", "Use JSON_EXTRACT_SCALAR for string values",
           "JSONPath starts with $ representing the root"}),
      .examples =
          Examples()
              .ex("JSON_EXTRACT(JSON_PARSE('{\"name\":\"Alice\",\"age\":30}'), '$.name')",
                  "JSON '\"Alice\"'", "\"Alice\"", DT::JSON, "Extract field from JSON object")
              .ex("JSON_EXTRACT(JSON_PARSE('{\"users\":[{\"name\":\"Bob\"},{\"name\":\"Charlie\"}]}"
                  "'"
                  "), '$.users[0]')",
                  "JSON '{\"name\":\"Bob\"}'", "{\"name\":\"Bob\"}", DT::JSON,
                  "Extract array element")
              .ex("JSON_EXTRACT(JSON_PARSE('{\"data\":{\"value\":42}}'), '$.data.value')",
                  "JSON '42'", "42", DT::JSON, "Extract nested field")
              .label("Edge cases")
              .ex("JSON_EXTRACT(JSON_PARSE('{}'), '$.missing')", "NULL::JSON", "NULL", DT::JSON,
                  "Missing path \u2192 NULL (JSON)")
              .done(),
      .skipif = {kTrinoCampaignSkipText},
      .argument_writes = {{.param = "json_path",
                           .times = 2,
                           .languages = {LanguageEnum::DUCKDB, LanguageEnum::TRINO}}},
  };
}

FunctionConfig json_extract_scalar_function() {
  return FunctionConfig{
      .name = "JSON_EXTRACT_SCALAR",
      .category = Cat::JSON,
      .templates = {{LanguageEnum::SQL,
                     "JSON_EXTRACT_SCALAR({{ jterm(p('expr')) }}, {{ jterm(p('json_path')) }})"},
                    {LanguageEnum::DUCKDB, duckdb_scalar_template()},
                    {LanguageEnum::TRINO,
                     trino_path_template("JSON_EXTRACT_SCALAR",
                                         "JSON-EXTRACT-SCALAR-NOT-SUPPORTED-DIALECT")},
                    {LanguageEnum::BIGQUERY,
                     bigquery_path_template(bigquery_json_text_of(kBigQueryJsonAccess, true),
                                            "JSON_EXTRACT_SCALAR",
                                            "JSON-EXTRACT-SCALAR-NOT-SUPPORTED-DIALECT")},
                    {LanguageEnum::DATAFUSION,
                     serving_json_get("json_as_text", "JSON_EXTRACT_SCALAR",
                                      "JSON-EXTRACT-SCALAR-NOT-SUPPORTED-DIALECT")}},
      .positions = std::vector<std::string>{"expr", "json_path"},
      .eval_strategy = full(2),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::JSON, DT::VARCHAR}}),
      .sqlglot_builder = builder("_sqlg_json_extract_scalar", _sqlg_json_extract_scalar),
      .doc = json_doc(
          "Returns the scalar value of the given JSON path in the given JSON expression.", 400,
          {DocParam("expr", "JSON", "The JSON expression to extract from"),
           DocParam("json_path", "VARCHAR", "The JSON path to extract (e.g., '$.field')")},
          DocReturn("VARCHAR", "The scalar value as VARCHAR at the specified path"),
          {"Extracts scalar values from JSON as strings",
           "Converts JSON primitives (strings, numbers, booleans) to VARCHAR",
           "Supports nested field access with dot notation", "Supports array indexing ($.array[0])",
           "Returns NULL if the path doesn't exist",
           "Returns NULL if the value is not a scalar (object or array)",
           "Use JSON_EXTRACT to preserve JSON structure",
           "JSONPath starts with $ representing the root"}),
      .examples =
          Examples()
              .ex("JSON_EXTRACT_SCALAR(JSON_PARSE('{\"name\": \"Alice\", \"age\": 30}'), '$.name')",
                  "'Alice'", "Alice", DT::VARCHAR, "Extract string value")
              .ex("JSON_EXTRACT_SCALAR(JSON_PARSE('{\"name\": \"Alice\", \"age\": 30}'), '$.age')",
                  "'30'", "30", DT::VARCHAR, "Extract number as string")
              .ex("JSON_EXTRACT_SCALAR(JSON_PARSE('{\"active\": true}'), '$.active')", "'true'",
                  "TRUE", DT::VARCHAR, "Extract boolean as string")
              .label("Edge cases")
              .ex("JSON_EXTRACT_SCALAR(JSON_PARSE('{\"a\": 1}'), '$.missing')", "NULL::VARCHAR",
                  "NULL", DT::VARCHAR, "Missing path \u2192 NULL")
              .ex("JSON_EXTRACT_SCALAR(JSON_PARSE('{\"items\": [1]}'), '$.items[0]')", "'1'", "1",
                  DT::VARCHAR, "Scalar inside array \u2014 index into the array in the path")
              .done(),
      .argument_writes = {{.param = "json_path",
                           .times = 2,
                           .languages = {LanguageEnum::DUCKDB, LanguageEnum::TRINO}}},
  };
}

// --- JSON_FORMAT, JSON_PARSE, TRY_JSON_PARSE ----------------------------------------------------

namespace {

// The text with its placeholder :json_value replaced by `value`.
std::string printf_json_value(std::string_view text, std::string_view value) {
  std::string out(text);
  const std::size_t at = out.find(":json_value");
  out.replace(at, std::string_view(":json_value").size(), value);
  return out;
}

// DuckDB's JSON reader also takes NaN and Infinity (in any case, signed) and a comma before a
// closing bracket, none of which is JSON: a text holding one outside its strings (each string
// read as a value, so that a comma before it stays) is no JSON, which the parse refuses and the
// error-free parse gives NULL for, as the other engines do and as a JSON literal is refused. The
// text, the placeholder :json_value, is bound once; `no_json` is the answer for no JSON and
// `cast` the cast of _tv_lp_s.
std::string duckdb_strict_json_parse(std::string_view no_json, std::string_view cast) {
  return "list_transform([:json_value], _tv_lp_s -> CASE WHEN "
         "regexp_matches(regexp_replace(_tv_lp_s, '\"(\\\\.|[^\"\\\\])*\"', '0', 'g'), "
         "'(?i)nan|inf|,\\s*[\\]}]') THEN " +
         std::string(no_json) + " ELSE " + std::string(cast) + " END)[1]";
}

std::string duckdb_try_json_parse() {
  return duckdb_strict_json_parse("NULL", "TRY_CAST(_tv_lp_s AS JSON)");
}

// The run-time stop of DuckDB's parse at a text that is no JSON for the other engines only.
constexpr std::string_view kDuckdbNoJsonStop =
    "JSON_PARSE() takes JSON text only; NaN, an infinity or a comma before a closing bracket is "
    "no JSON";
// The run-time stop at any other text that is no JSON: DuckDB's own cast names neither the
// feature nor where its call is written.
constexpr std::string_view kInvalidJsonStop =
    "JSON-PARSE-INVALID-TEXT: JSON_PARSE() takes JSON text only; the text is no JSON";

// The parse stopping with `stop` at NaN, an infinity or a comma before a closing bracket and
// with `invalid_stop` at any other text that is no JSON, where the error-free cast is NULL and
// the text is not.
std::string duckdb_json_parse(std::string_view stop, std::string_view invalid_stop) {
  return duckdb_strict_json_parse(
      "error(" + std::string(stop) + ")",
      "CASE WHEN _tv_lp_s IS NULL THEN NULL ELSE coalesce(TRY_CAST(_tv_lp_s AS JSON), error(" +
          std::string(invalid_stop) + ")) END");
}

} // namespace

SqlglotNode _sqlg_json_format(const SqlgBuild& b) {
  SqlglotNode e = arg(b);
  switch (b.ctx->base_language) {
  case LanguageEnum::DUCKDB:
    return sqltree::cast(e, _sqlg_data_type(b, "VARCHAR"), false);
  case LanguageEnum::TRINO:
    return sqltree::make(Kind::JSONFormat, {{"this", e}});
  case LanguageEnum::BIGQUERY:
    return dateandtime::_sqlg_bigquery_expression(bigquery_json_format(":json_value"),
                                                  {{"json_value", e}});
  default:
    return e;
  }
}

SqlglotNode _sqlg_json_parse(const SqlgBuild& b) {
  SqlglotNode e = arg(b);
  switch (b.ctx->base_language) {
  case LanguageEnum::DUCKDB: {
    const auto select = sqltree::parse_one(
        "SELECT " + duckdb_json_parse(":json_stop", ":json_invalid_stop"), "duckdb");
    return sqltree::replace_placeholders(select->list("expressions").at(0),
                                         {{"json_value", e},
                                          {"json_stop", b.stop_text(kDuckdbNoJsonStop)},
                                          {"json_invalid_stop", b.stop_text(kInvalidJsonStop)}});
  }
  case LanguageEnum::TRINO:
    return sqltree::make(Kind::ParseJSON, {{"this", e}});
  case LanguageEnum::BIGQUERY:
    return sqlg::bigquery_parse_json(e);
  default:
    return e;
  }
}

SqlglotNode _sqlg_try_json_parse(const SqlgBuild& b) {
  SqlglotNode e = arg(b);
  switch (b.ctx->base_language) {
  case LanguageEnum::DUCKDB: {
    const auto select = sqltree::parse_one("SELECT " + duckdb_try_json_parse(), "duckdb");
    return sqltree::replace_placeholders(select->list("expressions").at(0), {{"json_value", e}});
  }
  case LanguageEnum::TRINO:
    return sqltree::make(Kind::Try, {{"this", sqltree::make(Kind::ParseJSON, {{"this", e}})}});
  case LanguageEnum::BIGQUERY:
    // The engine's error-free form of its parse.
    return sqlg::bigquery_parse_json(e, true);
  case LanguageEnum::DATAFUSION:
    return sqltree::anonymous("json_as_text", {e});
  default:
    refuse(b, "TRY_JSON_PARSE", false);
  }
}

namespace {

dm::FunctionDocPtr one_param_doc(std::string description, std::int64_t order, DocParam param,
                                 DocReturn returns, std::vector<const char*> notes) {
  return json_doc(std::move(description), order, {std::move(param)}, std::move(returns),
                  std::move(notes));
}

} // namespace

FunctionConfig json_format_function() {
  return FunctionConfig{
      .name = "JSON_FORMAT",
      .category = Cat::JSON,
      .templates = {{LanguageEnum::DUCKDB, "{{ jterm(p('expr')) }}::VARCHAR"},
                    {LanguageEnum::TRINO, "JSON_FORMAT({{ jterm(p('expr')) }})"},
                    {LanguageEnum::BIGQUERY, bigquery_json_format("{{ jterm(p('expr')) }}")},
                    {LanguageEnum::DATAFUSION, "{{ jterm(p('expr')) }}"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::JSON, DT::VARCHAR}}),
      .sqlglot_builder = builder("_sqlg_json_format", _sqlg_json_format),
      .doc = one_param_doc("Returns the given JSON expression as a string.", 500,
                           DocParam("expr", "JSON", "The JSON expression to convert to string"),
                           DocReturn("VARCHAR", "A VARCHAR representation of the JSON value"),
                           {"Converts JSON values to their string representation",
                            "Preserves JSON structure in the string output",
                            "Objects are formatted as JSON object strings",
                            "Arrays are formatted as JSON array strings",
                            "Primitives are converted to their string representation",
                            "Useful for storing or transmitting JSON as text",
                            "Inverse of JSON_PARSE", "Output is valid JSON format"}),
      .examples =
          Examples()
              .ex("JSON_FORMAT(JSON_PARSE('{\"name\": \"Alice\", \"age\": 30}'))",
                  "'{\"name\": \"Alice\", \"age\": 30}'", "{\"name\": \"Alice\", \"age\": 30}",
                  DT::VARCHAR, "Convert JSON object to string")
              .ex("JSON_FORMAT(JSON_PARSE('[1, 2, 3]'))", "'[1, 2, 3]'", "[1, 2, 3]", DT::VARCHAR,
                  "Convert JSON array to string")
              .ex("JSON_FORMAT(JSON_PARSE('\"hello\"'))", "'\"hello\"'", "\"hello\"", DT::VARCHAR,
                  "Convert JSON string to string")
              .label("Edge cases")
              .ex("JSON_FORMAT(JSON_PARSE('true'))", "'true'", "true", DT::VARCHAR,
                  "JSON boolean formats as the text `true`")
              .done(),
      .skipif = {kTrinoCampaignSkipText},
  };
}

FunctionConfig json_parse_function() {
  return FunctionConfig{
      .name = "JSON_PARSE",
      .category = Cat::JSON,
      .templates =
          {{LanguageEnum::DUCKDB,
            printf_json_value(duckdb_json_parse("{{ stop_text('" + std::string(kDuckdbNoJsonStop) +
                                                    "', identifier, local_features) }}",
                                                "{{ stop_text('" + std::string(kInvalidJsonStop) +
                                                    "', identifier, local_features) }}"),
                              "{{ jterm(p('expr')) }}")},
           {LanguageEnum::TRINO, "JSON_PARSE({{ jterm(p('expr')) }})"},
           {LanguageEnum::BIGQUERY, sqlg::bigquery_parse_json_sql("{{ jterm(p('expr')) }}")},
           {LanguageEnum::DATAFUSION, "{{ jterm(p('expr')) }}"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::JSON}}),
      .sqlglot_builder = builder("_sqlg_json_parse", _sqlg_json_parse),
      .doc =
          one_param_doc("Returns the given string as a JSON expression.", 100,
                        DocParam("expr", "VARCHAR", "The JSON string to parse"),
                        DocReturn("JSON", "A JSON value parsed from the string"),
                        {"Parses JSON string into JSON type", "Accepts valid JSON format strings",
                         "Supports objects, arrays, and primitives",
                         "Returns NULL if the string is not valid JSON", "Inverse of JSON_FORMAT",
                         "Useful for converting stored JSON strings to queryable JSON",
                         "Validates JSON syntax during parsing",
                         "Use JSON_EXTRACT after parsing to access nested values"}),
      .examples =
          Examples()
              .ex("JSON_PARSE('{\"name\": \"Alice\", \"age\": 30}')",
                  "JSON '{\"name\": \"Alice\", \"age\": 30}'", "{\"name\": \"Alice\", \"age\": 30}",
                  DT::JSON, "Parse JSON object string")
              .ex("JSON_PARSE('[1, 2, 3, 4, 5]')", "JSON '[1, 2, 3, 4, 5]'", "[1, 2, 3, 4, 5]",
                  DT::JSON, "Parse JSON array string")
              .ex("JSON_PARSE('42')", "JSON '42'", "42", DT::JSON, "Parse JSON number")
              .label("Document JSON literal")
              .ex("JSON_PARSE('{\"k\": 1}')", "JSON '{\"k\": 1}'", "{\"k\": 1}", DT::JSON,
                  "Same value as the `JSON '\u2026'` document literal")
              .done(),
      .skipif = {kTrinoCampaignSkipText},
  };
}

FunctionConfig try_json_parse_function() {
  return FunctionConfig{
      .name = "TRY_JSON_PARSE",
      .category = Cat::JSON,
      // BigQuery has no TRY(): its error-free parse is SAFE.PARSE_JSON, as the builder writes it.
      .templates = {{LanguageEnum::DUCKDB,
                     printf_json_value(duckdb_try_json_parse(), "{{ jterm(p('expr')) }}")},
                    {LanguageEnum::TRINO, "TRY(JSON_PARSE({{ jterm(p('expr')) }}))"},
                    {LanguageEnum::BIGQUERY,
                     "SAFE." + sqlg::bigquery_parse_json_sql("{{ jterm(p('expr')) }}")},
                    {LanguageEnum::DATAFUSION, "json_as_text({{ jterm(p('expr')) }})"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::JSON}}),
      .sqlglot_builder = builder("_sqlg_try_json_parse", _sqlg_try_json_parse),
      .doc = one_param_doc(
          "Returns the given string as a JSON expression, or NULL if the string is not valid "
          "JSON.",
          150, DocParam("expr", "VARCHAR", "The JSON string to parse"),
          DocReturn("JSON", "A JSON value parsed from the string, or NULL on invalid input"),
          {"Same as JSON_PARSE but returns NULL instead of raising an error on invalid input",
           "Follows the TRY_CAST pattern: graceful failure instead of exceptions",
           "Useful for safely parsing user input or unvalidated data",
           "Accepts valid JSON format strings", "Supports objects, arrays, and primitives",
           "Use JSON_EXTRACT after parsing to access nested values"}),
      .examples = Examples()
                      .ex("TRY_JSON_PARSE('{\"name\": \"Alice\"}')", "JSON '{\"name\": \"Alice\"}'",
                          "{\"name\": \"Alice\"}", DT::JSON, "Valid JSON parses normally")
                      .ex("TRY_JSON_PARSE('[1, 2, 3]')", "JSON '[1, 2, 3]'", "[1, 2, 3]", DT::JSON,
                          "Valid JSON array")
                      .label("Edge cases")
                      .ex("TRY_JSON_PARSE('not valid json')", "NULL::JSON", "NULL", DT::JSON,
                          "Invalid JSON returns NULL instead of error")
                      .ex("TRY_JSON_PARSE('{missing: quotes}')", "NULL::JSON", "NULL", DT::JSON,
                          "Malformed JSON returns NULL instead of error")
                      .done(),
      .skipif = {kTrinoCampaignSkipText},
  };
}

// --- JSON_PARSE_AS
// --------------------------------------------------------------------------------

namespace {

// A list or a row parsed from JSON text is NULL when the text does not fit the type: a member the
// row does not name, an object where a list stands or the reverse, an object or a list where a
// scalar stands, a value its type cannot take, or no JSON at all; a member the text does not hold
// is NULL in the row. DuckDB's cast of JSON refuses a missing member and its lenient transform
// keeps unknown ones (and makes a row of NULLs of a number), Trino's cast keeps unknown members:
// the shape is checked first, from the type, and the values are then read as their texts (strings
// decoded) and cast as a scalar's text is. Each value the check reads twice is a lambda's
// parameter, so that the SQL grows with the type only.
struct NestedParse {
  LanguageEnum language;
  int next = 0;

  std::string literal(std::string_view text) const { return sql_string_literal(text, language); }
  std::string fresh() { return "_tv_lp_pa" + std::to_string(next++); }
  // The value of `expr` as the lambda parameter `name` inside `body`.
  std::string bind(const std::string& expr, const std::string& name,
                   const std::string& body) const {
    if (language == LanguageEnum::TRINO)
      return "transform(ARRAY[" + expr + "], " + name + " -> " + body + ")[1]";
    return "list_transform([" + expr + "], " + name + " -> " + body + ")[1]";
  }

  // Whether no element `e` of the list `list` fails `test` (a NULL test fails): a count, which
  // the SQL library writes in DuckDB's dialect too.
  std::string none_fails(const std::string& list, const std::string& e,
                         const std::string& test) const {
    const std::string failing = e + " -> NOT COALESCE(" + test + ", FALSE)";
    if (language == LanguageEnum::TRINO)
      return "cardinality(filter(" + list + ", " + failing + ")) = 0";
    return "len(list_filter(" + list + ", " + failing + ")) = 0";
  }

  // Whether the JSON scalar `x` may be read as a `type`, as DuckDB casts its text: no object or
  // list, no true or false for a number (Trino's cast reads them as 1 and 0), no number but 0 and
  // 1 for a boolean (Trino's reads any other as true).
  std::string scalar_fits(const dm::Type& type, const std::string& x) const {
    const bool trino = language == LanguageEnum::TRINO;
    const std::string text = "json_format(" + x + ")";
    const std::string kind = "COALESCE(json_type(" + x + "), 'NULL')";
    std::string out = trino ? "(" + x + " IS NULL OR (substr(" + text + ", 1, 1) NOT IN ('{', '[')"
                            : "(" + kind + " NOT IN ('OBJECT', 'ARRAY')";
    if (type.is_numeric())
      out +=
          trino ? " AND " + text + " NOT IN ('true', 'false')" : " AND " + kind + " <> 'BOOLEAN'";
    if (type.is_boolean())
      out += trino
                 ? " AND (NOT regexp_like(" + text + ", '^-?[0-9]') OR " + text + " IN ('0', '1'))"
                 : " AND (" + kind + " NOT IN ('UBIGINT', 'BIGINT', 'DOUBLE') OR CAST(" + x +
                       " AS VARCHAR) IN ('0', '1'))";
    return out + (trino ? "))" : ")");
  }

  // Whether the JSON value `x` (a lambda parameter; SQL NULL and the JSON null pass) has the
  // shape of `type`: a list for a list, an object of none but the row's members for a row, no
  // object or list for a scalar (whose value the cast checks), anything for JSON.
  std::string fits(const dm::Type& type, const std::string& x) {
    const bool trino = language == LanguageEnum::TRINO;
    const std::string absent = trino ? "(" + x + " IS NULL OR json_format(" + x + ") = 'null')"
                                     : "COALESCE(json_type(" + x + "), 'NULL') = 'NULL'";
    if (type.is_json())
      return "TRUE";
    if (!type.is_array() && !type.is_row())
      return scalar_fits(type, x);
    if (type.is_array()) {
      const std::string a = fresh();
      const std::string e = fresh();
      const std::string inner = fits(*type.get_array_inner_type(), e);
      if (trino)
        return "(" + absent + " OR " +
               bind("TRY_CAST(" + x + " AS ARRAY(JSON))", a,
                    a + " IS NOT NULL AND " + none_fails(a, e, inner)) +
               ")";
      return "(" + absent + " OR (json_type(" + x + ") = 'ARRAY' AND " +
             none_fails("CAST(" + x + " AS JSON[])", e, inner) + "))";
    }
    std::string names;
    std::string members;
    const std::string m = fresh();
    const std::string key = fresh();
    for (const auto& field : type.get_row_inner_type()) {
      names += (names.empty() ? "" : ", ") + literal(field.name);
      if (!field.field_type || field.field_type->is_json())
        continue;
      const std::string y = fresh();
      std::string member;
      if (trino) {
        member = "element_at(" + m + ", " + literal(field.name) + ")";
      } else {
        // A JSON pointer reads the member by its name whatever it holds: ~ and / are escaped.
        std::string pointer = "/";
        for (char c : field.name)
          pointer += c == '~'   ? std::string("~0")
                     : c == '/' ? std::string("~1")
                                : std::string(1, c);
        member = "json_extract(" + x + ", " + literal(pointer) + ")";
      }
      members += " AND " + bind(member, y, fits(*field.field_type, y));
    }
    if (trino)
      return "(" + absent + " OR " +
             bind("TRY_CAST(" + x + " AS MAP(VARCHAR, JSON))", m,
                  m + " IS NOT NULL AND " +
                      none_fails("map_keys(" + m + ")", key,
                                 "contains(ARRAY[" + names + "], " + key + ")") +
                      members) +
             ")";
    // DuckDB's pointers read `x` itself, not a map of it: `m` and `key` stay unused.
    return "(" + absent + " OR (json_type(" + x + ") = 'OBJECT' AND list_has_all([" + names +
           "]::VARCHAR[], json_keys(" + x + "))" + members + "))";
  }

  // DuckDB's transform structure of `type` with every scalar read as its text (a JSON value as
  // JSON), as a JSON text.
  static std::string text_structure(const dm::Type& type) {
    if (type.is_array())
      return "[" + text_structure(*type.get_array_inner_type()) + "]";
    if (type.is_row()) {
      std::string out = "{";
      for (const auto& field : type.get_row_inner_type()) {
        out += out.size() > 1 ? "," : "";
        value::append_json_string(out, field.name, false);
        out += ":";
        out += field.field_type ? text_structure(*field.field_type) : "\"VARCHAR\"";
      }
      return out + "}";
    }
    return type.is_json() ? "\"JSON\"" : "\"VARCHAR\"";
  }
};

// The same on BigQuery, which casts no JSON to a list or a row: the parsed value is read member
// by member and element by element (JSON subscripts and JSON_QUERY_ARRAY), each scalar's text cast
// as a scalar's is, NULL where DuckDB's TRY gives NULL (the cast of a scalar failing included);
// no member but the row's is checked by removing the row's members and finding nothing left.
// Each JSON value is a short path from a bound name, so the SQL grows with the type.
struct BigQueryNestedParse {
  int next = 0;

  std::string fresh() { return "_tv_pa" + std::to_string(next++); }
  static std::string literal(std::string_view text) {
    return sql_string_literal(text, LanguageEnum::BIGQUERY);
  }
  static std::string absent(const std::string& x) {
    return "COALESCE(JSON_TYPE(" + x + "), 'null') = 'null'";
  }

  // The value of the JSON scalar `x` as a `type`, NULL where the text does not cast.
  std::string scalar(const dm::Type& type, const std::string& x) {
    const std::string text = bigquery_json_text_of(x, true);
    const std::string family(shared::member_name(type.get_family()));
    if (family == "VARCHAR")
      return text;
    if (family == "BOOLEAN")
      return "(SELECT CASE WHEN LOWER(_tv_b) IN ('true', 't', 'yes', 'y', '1') THEN TRUE "
             "WHEN LOWER(_tv_b) IN ('false', 'f', 'no', 'n', '0') THEN FALSE END FROM (SELECT " +
             text + " AS _tv_b))";
    const std::string whole = "SAFE_CAST(ROUND(SAFE_CAST(" + text + " AS BIGNUMERIC)) AS INT64)";
    if (family == "BIGINT")
      return whole;
    for (const IntegerRange& range : kNarrowIntegers)
      if (range.family == family) {
        const std::string n = fresh();
        return "(SELECT IF(" + n + " BETWEEN " + std::to_string(range.low) + " AND " +
               std::to_string(range.high) + ", " + n + ", NULL) FROM (SELECT " + whole + " AS " +
               n + "))";
      }
    return "SAFE_CAST(" + text + " AS " + type.serialize(LanguageEnum::BIGQUERY) + ")";
  }

  // The value of the JSON value `x` as a `type`, read without checking its shape.
  std::string value(const dm::Type& type, const std::string& x) {
    if (type.is_array()) {
      const std::string e = fresh();
      const std::string o = fresh();
      return "IF(JSON_TYPE(" + x + ") = 'array', ARRAY(SELECT " +
             value(*type.get_array_inner_type(), e) + " FROM UNNEST(JSON_QUERY_ARRAY(" + x +
             ")) AS " + e + " WITH OFFSET AS " + o + " ORDER BY " + o + "), NULL)";
    }
    if (type.is_row()) {
      std::string fields;
      for (const auto& field : type.get_row_inner_type())
        fields += (fields.empty() ? "" : ", ") +
                  value(*field.field_type, x + "[" + literal(field.name) + "]");
      return "IF(JSON_TYPE(" + x + ") = 'object', " + type.serialize(LanguageEnum::BIGQUERY) + "(" +
             fields + "), NULL)";
    }
    return scalar(type, x);
  }

  // Whether the JSON value `x` (SQL NULL and the JSON null pass) has the shape of `type` and each
  // of its scalars casts, as DuckDB's check and TRY cast take it.
  std::string fits(const dm::Type& type, const std::string& x) {
    if (type.is_array()) {
      const std::string e = fresh();
      return "(" + absent(x) + " OR (JSON_TYPE(" + x + ") = 'array' AND NOT EXISTS(SELECT 1 FROM " +
             "UNNEST(JSON_QUERY_ARRAY(" + x + ")) AS " + e + " WHERE NOT COALESCE(" +
             fits(*type.get_array_inner_type(), e) + ", FALSE))))";
    }
    if (type.is_row()) {
      std::string paths;
      std::string members;
      for (const auto& field : type.get_row_inner_type()) {
        paths += ", " + literal("$.\"" + field.name.str() + "\"");
        members += " AND " + fits(*field.field_type, x + "[" + literal(field.name) + "]");
      }
      return "(" + absent(x) + " OR (JSON_TYPE(" + x +
             ") = 'object' AND TO_JSON_STRING(JSON_REMOVE(" + x + paths + ")) = '{}'" + members +
             "))";
    }
    std::string out = "(" + absent(x) + " OR (JSON_TYPE(" + x + ") NOT IN ('object', 'array')";
    if (type.is_numeric())
      out += " AND JSON_TYPE(" + x + ") <> 'boolean'";
    if (type.is_boolean())
      out += " AND (JSON_TYPE(" + x + ") <> 'number' OR TO_JSON_STRING(" + x + ") IN ('0', '1'))";
    return out + " AND " + scalar(type, x) + " IS NOT NULL))";
  }

  // A type BigQuery's JSON paths and casts reach: no JSON value inside, no member name a path
  // cannot quote.
  static const char* unreachable(const dm::Type& type) {
    if (type.is_json())
      return "JSON_PARSE_AS() of a list or a row holding JSON is not available for SQL dialect "
             "BIGQUERY.";
    if (type.is_array())
      return unreachable(*type.get_array_inner_type());
    if (type.is_row())
      for (const auto& field : type.get_row_inner_type()) {
        if (field.name.str().find_first_of("\"\\") != std::string::npos)
          return "JSON_PARSE_AS() of a row with a field name holding a double quote or a "
                 "backslash is not available for SQL dialect BIGQUERY.";
        if (!field.field_type)
          return "JSON_PARSE_AS() of a list or a row holding JSON is not available for SQL "
                 "dialect BIGQUERY.";
        if (const char* why = unreachable(*field.field_type))
          return why;
      }
    return nullptr;
  }
};

} // namespace

std::optional<std::string> _json_parse_as_nested_sql(const dm::Type& type,
                                                     const std::string& value_sql,
                                                     LanguageEnum language) {
  if (!type.is_array() && !type.is_row())
    return std::nullopt;
  if (language == LanguageEnum::BIGQUERY) {
    if (const char* why = BigQueryNestedParse::unreachable(type))
      throw shared::UserException("JSON-PARSE-AS-NOT-SUPPORTED-DIALECT", why);
    BigQueryNestedParse n;
    const std::string x = n.fresh();
    return "(SELECT CASE WHEN " + n.fits(type, x) + " THEN " + n.value(type, x) +
           " END FROM (SELECT SAFE.PARSE_JSON(" + value_sql + ", wide_number_mode => 'round') AS " +
           x + "))";
  }
  NestedParse n{language};
  const std::string x = n.fresh();
  const std::string target = type.serialize(language);
  if (language == LanguageEnum::TRINO) {
    // The cast reads the parse itself, the text bound once: a cast of a parsed JSON is what the
    // SQL library writes in other dialects with Trino's meaning.
    const std::string t = n.fresh();
    return n.bind(
        value_sql, t,
        n.bind("TRY(JSON_PARSE(" + t + "))", x,
               "IF(" + n.fits(type, x) + ", TRY(CAST(JSON_PARSE(" + t + ") AS " + target + ")))"));
  }
  // The transform's texts are bound before the cast that may fail: DuckDB's TRY, when it reads
  // a failing chunk again row by row, would read a transform it wraps into texts of other rows.
  const std::string parsed = printf_json_value(duckdb_try_json_parse(), value_sql);
  const std::string texts = n.fresh();
  return n.bind(
      parsed, x,
      "CASE WHEN " + n.fits(type, x) + " THEN " +
          n.bind("json_transform(" + x + ", " + n.literal(NestedParse::text_structure(type)) + ")",
                 texts, "TRY(CAST(" + texts + " AS " + target + "))") +
          " END");
}

SqlglotNode _sqlg_json_parse_as(const SqlgBuild& b) {
  SqlglotNode e = arg(b);
  switch (b.ctx->base_language) {
  case LanguageEnum::DATAFUSION: {
    const auto type = registry::get_feature_type(b.identifier, *b.ctx->local_features);
    return sqlg::sqlg_func("json_parse_as",
                           {e, text(type->serialize(LanguageEnum::DATAFUSION_ARROW))});
  }
  case LanguageEnum::DUCKDB:
  case LanguageEnum::TRINO:
    if (const auto nested = _json_parse_as_nested_sql(
            *registry::get_feature_type(b.identifier, *b.ctx->local_features), ":json_text",
            b.ctx->base_language)) {
      const auto select =
          sqltree::parse_one("SELECT " + *nested, sqlg::sqlglot_dialect_name(b.ctx->base_language));
      return sqltree::replace_placeholders(select->list("expressions").at(0), {{"json_text", e}});
    }
    if (b.ctx->base_language == LanguageEnum::TRINO)
      return sqltree::cast(sqltree::make(Kind::ParseJSON, {{"this", e}}), b.type_for(), false);
    {
      const SqlglotNode root = sqltree::make(
          Kind::JSONExtractScalar,
          {{"this", sqltree::make(Kind::ParseJSON, {{"this", e}})}, {"expression", text("$")}});
      return sqltree::cast(root, b.type_for(), false);
    }
  case LanguageEnum::BIGQUERY: {
    // BigQuery casts no JSON: a scalar is the text of the value cast to the type, as on DuckDB;
    // a list or a row is read from the parsed value.
    const auto type = registry::get_feature_type(b.identifier, *b.ctx->local_features);
    // The template's refusal, word for word.
    if (type->is_json())
      b.raise_user_exception("JSON-PARSE-AS-NOT-SUPPORTED-DIALECT",
                             "JSON_PARSE_AS() of JSON is not available for SQL dialect BIGQUERY "
                             "when defining " +
                                 b.defining_feature_label() + ".");
    if (type->is_array() || type->is_row()) {
      std::optional<std::string> nested;
      try {
        nested = _json_parse_as_nested_sql(*type, ":json_text", LanguageEnum::BIGQUERY);
      } catch (const shared::UserException& e) {
        b.raise_user_exception(e.code, e.message.substr(0, e.message.size() - 1) +
                                           " when defining " + b.defining_feature_label() + ".");
      }
      return dateandtime::_sqlg_bigquery_expression(*nested, {{"json_text", e}});
    }
    if (!type->is_scalar())
      b.raise_user_exception("JSON-PARSE-AS-NOT-SUPPORTED-DIALECT",
                             "JSON_PARSE_AS() of a list or a row is not available for SQL dialect "
                             "BIGQUERY when defining " +
                                 b.defining_feature_label() + ".");
    if (type->is_unknown())
      refuse(b, "JSON_PARSE_AS", false);
    const std::string family(shared::member_name(type->get_family()));
    return dateandtime::_sqlg_bigquery_expression(
        bigquery_parse_as(family,
                          bigquery_json_text_of(sqlg::bigquery_parse_json_sql(":json_text")),
                          type->serialize(LanguageEnum::BIGQUERY),
                          [](const std::string&) { return std::string(":stop_text"); }),
        {{"json_text", e},
         {"stop_text", b.stop_text(family == "BOOLEAN" ? " to BOOL" : out_of_range(family))}});
  }
  default:
    refuse(b, "JSON_PARSE_AS", false);
  }
}

FunctionConfig json_parse_as_function() {
  return FunctionConfig{
      .name = "JSON_PARSE_AS",
      .category = Cat::JSON,
      // Trino parses JSON text with JSON_PARSE, BigQuery with PARSE_JSON.
      .templates = {{LanguageEnum::DUCKDB,
                     "{%- set t = gto(identifier) -%}{%- if t.is_array() or t.is_row() -%}"
                     "{{ json_parse_as_nested(jterm(p('expr')), identifier, local_features) }}"
                     "{%- else -%}CAST(JSON_EXTRACT_STRING(JSON({{ jterm(p('expr')) }}), '$') AS "
                     "{{ gt(identifier) }}){%- endif -%}"},
                    {LanguageEnum::TRINO,
                     "{%- set t = gto(identifier) -%}{%- if t.is_array() or t.is_row() -%}"
                     "{{ json_parse_as_nested(jterm(p('expr')), identifier, local_features) }}"
                     "{%- else -%}CAST(JSON_PARSE({{ jterm(p('expr')) }}) AS {{ gt(identifier) }})"
                     "{%- endif -%}"},
                    {LanguageEnum::BIGQUERY, bigquery_parse_as_template()},
                    {LanguageEnum::DATAFUSION,
                     "JSON_PARSE_AS({{ jterm(p('expr')) }}, '{{ gta(identifier) }}')"}},
      .positions = std::vector<std::string>{"expr", "as_type"},
      .eval_strategy = full(2),
      .inference_mode = shared::InferenceModeEnum::DYNAMIC,
      .sqlglot_builder = builder("_sqlg_json_parse_as", _sqlg_json_parse_as),
      .doc = json_doc(
          "Returns the value of a JSON expression represented as a string in the given type.", 200,
          {DocParam("expr", "VARCHAR", "The JSON string to parse"),
           DocParam("as_type", "TYPE", "The target data type to cast the parsed value to")},
          DocReturn("T", "The parsed JSON value cast to the specified type"),
          {"Parses JSON string and casts to a specific type in one operation",
           "Combines JSON_PARSE and CAST functionality",
           "Useful for extracting typed values from JSON strings",
           "Supports casting to numeric types (BIGINT, DOUBLE, DECIMAL)",
           "Supports casting to VARCHAR and other SQL types",
           "Returns NULL if parsing fails or cast is not possible",
           "More efficient than separate parse and cast operations",
           "`as_type` must be a Quelm type the cast layer accepts"}),
      .examples =
          [] {
            Examples out;
            out.ex("JSON_PARSE_AS('42', TYPE 'BIGINT')", "42", "42", DT::BIGINT,
                   "Parse and cast to BIGINT");
            out.ex("JSON_PARSE_AS('3.14', TYPE 'DOUBLE')", "3.14E0", "3.14", DT::DOUBLE, 5,
                   "Parse and cast to DOUBLE");
            out.ex("JSON_PARSE_AS('\"hello\"', TYPE 'VARCHAR')", "'hello'", "hello", DT::VARCHAR,
                   "Parse and cast to VARCHAR");
            out.ex("JSON_PARSE_AS('[1, 2, 3]', TYPE 'ARRAY(BIGINT)')", "ARRAY[1, 2, 3]",
                   "[1, 2, 3]", DT::ARRAYBIGINT, "Parse and cast to ARRAY of BIGINT");
            out.ex("JSON_PARSE_AS('{\"name\": \"Alice\", \"age\": 30}', TYPE 'ROW(name VARCHAR, "
                   "age BIGINT)')",
                   "ROW('Alice' as name, 30 as age)", "{name: Alice, age: 30}", DT::ROW,
                   "Parse and cast to ROW");
            out.ex("JSON_PARSE_AS('[{\"name\": \"Alice\", \"age\": 30}, {\"name\": \"Bob\", "
                   "\"age\": 20}]', TYPE 'ARRAY(ROW(name VARCHAR, age BIGINT))')",
                   "ARRAY[ROW('Alice' AS name, 30 AS age), ROW('Bob' AS name, 20 AS age)]",
                   "[{name: Alice, age: 30}, {name: Bob, age: 20}]", DT::ARRAYROW,
                   "Parse and cast to ARRAY of ROWS");
            return out;
          }()
              .done(),
  };
}

// --- JSON_ARRAY_COUNT, JSON_KEYS, JSON_TYPE
// -------------------------------------------------------

namespace {

// CASE WHEN json_type(e) = kind THEN value ELSE NULL END.
SqlglotNode when_json_type(const SqlglotNode& e, const char* kind, SqlglotNode value) {
  return sqltree::make(
      Kind::Case,
      {{"ifs", NodeList{sqltree::make(
                   Kind::If,
                   {{"this", sqltree::eq(sqltree::make(Kind::JSONType, {{"this", e}}), text(kind))},
                    {"true", std::move(value)}})}},
       {"default", sqltree::null()}});
}

} // namespace

SqlglotNode _sqlg_json_array_count(const SqlgBuild& b) {
  SqlglotNode e = arg(b);
  switch (b.ctx->base_language) {
  case LanguageEnum::DUCKDB:
    // The engine counts in UBIGINT; the declared type is BIGINT.
    return when_json_type(e, "ARRAY",
                          sqltree::cast(sqlg::sqlg_func("json_array_length", {e->copy()}),
                                        _sqlg_data_type(b, "BIGINT"), false));
  case LanguageEnum::DATAFUSION:
    refuse(b, "JSON_ARRAY_COUNT", true);
  case LanguageEnum::TRINO:
    return sqlg::sqlg_func("json_array_length", {e});
  case LanguageEnum::BIGQUERY:
    return sqltree::make(Kind::ArraySize,
                         {{"this", sqltree::make(Kind::JSONExtractArray, {{"this", e}})}});
  default:
    refuse(b, "JSON_ARRAY_COUNT", false);
  }
}

namespace {

// BigQuery's JSON_KEYS reads nested objects too (their keys as paths) and gives no NULL for what
// is not an object: the top level's keys of an object, NULL for anything else.
constexpr std::string_view kBigQueryJsonKeys =
    "(SELECT IF(JSON_TYPE(_tv_k) = 'object', JSON_KEYS(_tv_k, 1), NULL) FROM (SELECT :json_value "
    "AS _tv_k))";

} // namespace

SqlglotNode _sqlg_json_keys(const SqlgBuild& b) {
  SqlglotNode e = arg(b);
  switch (b.ctx->base_language) {
  case LanguageEnum::DUCKDB:
    return when_json_type(e, "OBJECT", sqltree::make(Kind::JSONKeys, {{"this", e->copy()}}));
  case LanguageEnum::DATAFUSION:
    return sqltree::make(Kind::JSONKeys, {{"this", e}});
  case LanguageEnum::BIGQUERY:
    return dateandtime::_sqlg_bigquery_expression(std::string(kBigQueryJsonKeys),
                                                  {{"json_value", e}});
  case LanguageEnum::TRINO: {
    // Trino's cast of an array or a scalar to a map fails the query; only an object has keys.
    const SqlglotNode as_map =
        sqltree::try_cast(e, sqltree::DataType::build("MAP(VARCHAR, JSON)", "trino"), false);
    return sqltree::cast(sqltree::make(Kind::MapKeys, {{"this", as_map}}),
                         sqltree::DataType::build("ARRAY(VARCHAR)", "trino"), false);
  }
  default:
    refuse(b, "JSON_KEYS", false);
  }
}

SqlglotNode _sqlg_json_type(const SqlgBuild& b) {
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    refuse(b, "JSON_TYPE", true);
  // Trino has no function that names a JSON value's type.
  if (b.ctx->base_language == LanguageEnum::TRINO)
    refuse(b, "JSON_TYPE", false);
  return sqltree::make(Kind::JSONType, {{"this", arg(b)}});
}

FunctionConfig json_array_count_function() {
  return FunctionConfig{
      .name = "JSON_ARRAY_COUNT",
      .category = Cat::JSON,
      .templates = {{LanguageEnum::DUCKDB, "CASE WHEN json_type({{ jterm(p('expr')) }}) = 'ARRAY' "
                                           "THEN CAST(json_array_length({{ jterm(p('expr')) }}) AS "
                                           "BIGINT) ELSE NULL END"},
                    {LanguageEnum::DATAFUSION,
                     "array_length(json_extract({{ jterm(p('expr')) }}, '$'), 1)"},
                    {LanguageEnum::TRINO, "JSON_ARRAY_LENGTH({{ jterm(p('expr')) }})"},
                    {LanguageEnum::BIGQUERY,
                     "ARRAY_LENGTH(JSON_EXTRACT_ARRAY({{ jterm(p('expr')) }}))"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::JSON, DT::BIGINT}}),
      .sqlglot_builder = builder("_sqlg_json_array_count", _sqlg_json_array_count),
      .denylist = std::vector<std::string>{"DATAFUSION"},
      .doc =
          one_param_doc("Returns the number of elements in a JSON array.", 600,
                        DocParam("expr", "JSON", "A JSON expression that is an array"),
                        DocReturn("BIGINT", "The number of elements in the array"),
                        {"Returns the length of a JSON array", "Returns NULL if the input is NULL",
                         "Returns NULL if the input is not a JSON array",
                         "Use with JSON_EXTRACT to count elements in nested arrays",
                         "Equivalent to getting the size of a JSON array without unnesting it"}),
      .examples =
          Examples()
              .ex("JSON_ARRAY_COUNT(JSON_PARSE('[1, 2, 3]'))", "3", "3", DT::BIGINT,
                  "Count elements in a simple array")
              .ex("JSON_ARRAY_COUNT(JSON_PARSE('[]'))", "0", "0", DT::BIGINT,
                  "Empty array returns 0")
              .ex("JSON_ARRAY_COUNT(JSON_EXTRACT(JSON_PARSE('{\"items\": [10, 20, 30, 40]}'), "
                  "'$.items'))",
                  "4", "4", DT::BIGINT, "Count elements in a nested array")
              .label("Edge cases")
              .ex("JSON_ARRAY_COUNT(JSON_PARSE('{\"a\": 1}'))", "NULL::BIGINT", "NULL", DT::BIGINT,
                  "Non-array input returns NULL")
              .done(),
      .argument_writes = {{.param = "expr",
                           .times = 2,
                           .languages = {shared::LanguageEnum::DUCKDB}}},
  };
}

FunctionConfig json_keys_function() {
  return FunctionConfig{
      .name = "JSON_KEYS",
      .category = Cat::JSON,
      .templates = {{LanguageEnum::DUCKDB, "CASE WHEN json_type({{ jterm(p('expr')) }}) = 'OBJECT' "
                                           "THEN json_keys({{ jterm(p('expr')) }}) ELSE NULL END"},
                    {LanguageEnum::DATAFUSION, "json_keys({{ jterm(p('expr')) }})"},
                    {LanguageEnum::TRINO, "CAST(MAP_KEYS(TRY_CAST({{ jterm(p('expr')) }} AS "
                                          "MAP(VARCHAR, JSON))) AS ARRAY(VARCHAR))"},
                    {LanguageEnum::BIGQUERY,
                     printf_json_value(kBigQueryJsonKeys, "{{ jterm(p('expr')) }}")}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::JSON, DT::ARRAYVARCHAR}}),
      .sqlglot_builder = builder("_sqlg_json_keys", _sqlg_json_keys),
      .doc = one_param_doc(
          "Returns the keys of a JSON object as an array of strings.", 700,
          DocParam("expr", "JSON", "A JSON expression that is an object"),
          DocReturn("ARRAY(VARCHAR)", "An array of the top-level keys in the object"),
          {"Returns the top-level keys of a JSON object",
           "Key order depends on the backend and is not guaranteed",
           "Returns NULL if the input is NULL", "Returns NULL if the input is not a JSON object",
           "Only returns top-level keys; nested object keys are not included",
           "Use with JSON_EXTRACT to get keys of nested objects"}),
      .examples = Examples()
                      .ex("JSON_KEYS(JSON_PARSE('{\"name\": \"Alice\", \"age\": 30}'))",
                          "ARRAY['name', 'age']", "[name, age]", DT::ARRAYVARCHAR,
                          "Get keys from a simple object")
                      .ex("JSON_KEYS(JSON_EXTRACT(JSON_PARSE('{\"user\": {\"id\": 1, \"role\": "
                          "\"admin\"}}'), '$.user'))",
                          "ARRAY['id', 'role']", "[id, role]", DT::ARRAYVARCHAR,
                          "Get keys from a nested object")
                      .label("Edge cases")
                      .ex("JSON_KEYS(JSON_PARSE('{}'))", "ARRAY[]::VARCHAR[]", "[]",
                          DT::ARRAYVARCHAR, "Empty object returns empty array")
                      .ex("JSON_KEYS(JSON_PARSE('[1, 2, 3]'))", "NULL::ARRAY(VARCHAR)", "NULL",
                          DT::ARRAYVARCHAR, "Non-object input returns NULL")
                      .done(),
      .skipif = {kTrinoCampaignSkipText},
      .argument_writes = {{.param = "expr",
                           .times = 2,
                           .languages = {shared::LanguageEnum::DUCKDB}}},
  };
}

FunctionConfig json_type_function() {
  return FunctionConfig{
      .name = "JSON_TYPE",
      .category = Cat::JSON,
      .templates = {{LanguageEnum::SQL, "JSON_TYPE({{ jterm(p('expr')) }})"},
                    {LanguageEnum::DUCKDB, "json_type({{ jterm(p('expr')) }})"},
                    {LanguageEnum::DATAFUSION, "json_type({{ jterm(p('expr')) }})"},
                    {LanguageEnum::TRINO, "JSON_TYPE({{ jterm(p('expr')) }})"}},
      .positions = std::vector<std::string>{"expr"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::JSON, DT::VARCHAR}}),
      .sqlglot_builder = builder("_sqlg_json_type", _sqlg_json_type),
      .denylist = std::vector<std::string>{"DATAFUSION", "TRINO"},
      .doc = one_param_doc(
          "Returns the type of a JSON value as a string.", 800,
          DocParam("expr", "JSON", "The JSON expression to inspect"),
          DocReturn("VARCHAR", "The JSON type name (e.g. 'OBJECT', 'ARRAY', 'STRING', 'NUMBER', "
                               "'BOOLEAN', 'NULL')"),
          {"Returns the type of the top-level JSON value",
           "Return value casing and naming depends on the backend",
           "DuckDB returns SQL type names: OBJECT, ARRAY, VARCHAR, UBIGINT, BOOLEAN, NULL",
           "Other backends may return JSON spec names: object, array, string, number, boolean, "
           "null",
           "Returns NULL if the input is NULL",
           "Useful for branching logic on polymorphic JSON columns",
           "Use with JSON_EXTRACT to check the type of nested values"}),
      .examples =
          Examples()
              .ex("JSON_TYPE(JSON_PARSE('{\"a\": 1}'))", "'OBJECT'", "OBJECT", DT::VARCHAR,
                  "Object type")
              .ex("JSON_TYPE(JSON_PARSE('[1, 2]'))", "'ARRAY'", "ARRAY", DT::VARCHAR, "Array type")
              .ex("JSON_TYPE(JSON_PARSE('\"hello\"'))", "'VARCHAR'", "VARCHAR", DT::VARCHAR,
                  "String type")
              .ex("JSON_TYPE(JSON_PARSE('42'))", "'UBIGINT'", "UBIGINT", DT::VARCHAR, "Number type")
              .ex("JSON_TYPE(JSON_PARSE('true'))", "'BOOLEAN'", "BOOLEAN", DT::VARCHAR,
                  "Boolean type")
              .label("Edge cases")
              .ex("JSON_TYPE(JSON_PARSE('null'))", "'NULL'", "NULL", DT::VARCHAR, "JSON null type")
              .done(),
      .skipif = {kTrinoCampaignSkipText},
  };
}

} // namespace json

const functions::CatalogueModule& json_module() {
  using namespace json;
  using functions::function_entry;
  static constexpr functions::CatalogueEntry entries[] = {
      function_entry("JSON_EXTRACT", json_extract_function, "json_extract_function"),
      function_entry("JSON_EXTRACT_SCALAR", json_extract_scalar_function,
                     "json_extract_scalar_function"),
      function_entry("JSON_FORMAT", json_format_function, "json_format_function"),
      function_entry("JSON_PARSE", json_parse_function, "json_parse_function"),
      function_entry("JSON_PARSE_AS", json_parse_as_function, "json_parse_as_function"),
      function_entry("JSON_ARRAY_COUNT", json_array_count_function, "json_array_count_function"),
      function_entry("JSON_KEYS", json_keys_function, "json_keys_function"),
      function_entry("JSON_TYPE", json_type_function, "json_type_function"),
      function_entry("TRY_JSON_PARSE", try_json_parse_function, "try_json_parse_function"),
  };
  static constexpr functions::CatalogueModule module{"components.translator.functions.sql.json",
                                                     entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
