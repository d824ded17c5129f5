// The JSON functions of the catalogue: extraction by JSONPath, conversion between JSON and its
// text, typed parsing and the inspection of arrays, objects and value types. The serving runtime
// takes a path as one argument per step: a literal path is split when the query is compiled.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"
#include "datamodel/types/Type.h"

namespace tarnvale::translator::functions::sql {

namespace json {

inline constexpr const char* _JSON_SEE_ALSO =
    "[JSON functions](/docs/quelm/syntax_reference/all_functions/json)";

// The type text as the target dialect names it.
sqlg::SqlglotNode _sqlg_data_type(const sqlg::SqlgBuild& b, std::string_view type_sql);
// The trees of "expr" and "json_path", in that order.
std::pair<sqlg::SqlglotNode, sqlg::SqlglotNode> _sqlg_json_expr_path(const sqlg::SqlgBuild& b);
// The steps of a literal JSONPath ('$.users[0]' gives 'users', 0), or none when the path is no
// string literal or holds a step other than a name, a quoted key or an index.
std::optional<std::vector<sqlg::SqlglotNode>>
_sqlg_df_jsonpath_segments(const sqlg::SqlglotNode& path);
// function_name(expr, steps...), expr itself for '$', function_name(expr, path) when the path
// cannot be split.
sqlg::SqlglotNode _sqlg_df_json_get(const sqlg::SqlglotNode& expr, const sqlg::SqlglotNode& path,
                                    std::string_view function_name);
// The serving SQL of the steps of a literal JSONPath text, each after ", " (none for '$'), as
// `_sqlg_df_json_get` writes them; none when the path cannot be split.
std::optional<std::string> _serving_json_path_steps(const std::string& path);

// Trino's form of a JSON path read from a column, over the path _TV_P1, its stop at _TV_STOP: the
// path in the form a written one is given, or the stop for a path of another form.
std::string _trino_column_path_form();

// The SQL of JSON_PARSE_AS of the text `value_sql` into a list or a row `type` on DuckDB or Trino
// (NULL for a text that does not fit the type); none for a scalar type.
std::optional<std::string> _json_parse_as_nested_sql(const datamodel::Type& type,
                                                     const std::string& value_sql,
                                                     shared::LanguageEnum language);

// BigQuery's SQL of the JSON text `text` (SQL, read once) with each fraction written as DuckDB
// writes a DOUBLE in JSON (1e-7, 1000000000000000.0, 1.5e300).
std::string _bigquery_duckdb_number_texts(std::string_view text);

sqlg::SqlglotNode _sqlg_json_extract(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_json_extract_scalar(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_json_format(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_json_parse(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_try_json_parse(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_json_parse_as(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_json_array_count(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_json_keys(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_json_type(const sqlg::SqlgBuild& b);

datamodel::FunctionConfig json_extract_function();
datamodel::FunctionConfig json_extract_scalar_function();
datamodel::FunctionConfig json_format_function();
datamodel::FunctionConfig json_parse_function();
datamodel::FunctionConfig json_parse_as_function();
datamodel::FunctionConfig json_array_count_function();
datamodel::FunctionConfig json_keys_function();
datamodel::FunctionConfig json_type_function();
datamodel::FunctionConfig try_json_parse_function();

} // namespace json

// The module's registration table, in source order.
const functions::CatalogueModule& json_module();

} // namespace tarnvale::translator::functions::sql
