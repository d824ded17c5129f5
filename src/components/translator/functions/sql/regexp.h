// The regular-expression functions of the catalogue: the substring and whole-string tests, the
// first and every match (or one capture group of each), the split between matches and the
// replacement of the first or every match. A pattern is the target engine's own regular
// expression; only REGEX_MATCH changes it, wrapping it in a non-capturing group anchored at both
// ends so that an alternation must match the whole string.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::sql {

namespace regexp {

using sqlg::SqlgBuild;
using sqlg::SqlglotNode;

inline constexpr const char* _STRING_SYNTAX_SEE_ALSO =
    "[String functions](/docs/quelm/syntax_reference/all_functions/string)";

// '^(?:' || pattern || ')$', built in the query so that a computed pattern is anchored too.
SqlglotNode _sqlg_wrap_full_pattern(const SqlglotNode& pattern);
// NOT (match IS NULL).
SqlglotNode _sqlg_regexp_match_is_not_null(const SqlglotNode& match);
// CASE WHEN expr IS NULL OR pattern IS NULL THEN NULL ELSE result END.
SqlglotNode _sqlg_regex_null_case(const SqlglotNode& expr, const SqlglotNode& pattern,
                                  const SqlglotNode& result);
// [expr, pattern] and the lowered group number when the call gives one.
sqltree::NodeList _sqlg_regex_extract_args(const SqlgBuild& b, const SqlglotNode& expr,
                                           const SqlglotNode& pattern);

// Every match of the written pattern `pattern` on BigQuery, or the asked group `group` of each,
// with `value_sql` the SQL of the text: BigQuery's extraction takes a pattern of at most one
// group, so the SQL library keeps only the asked group capturing. None where the pattern has no
// such group. Both emitters write this one form.
// Where an empty match may stand, or the asked group a match may leave out, the form lists the
// matches as DuckDB does: an empty match at the end of the text included, NULL for a group left
// out.
std::optional<std::string> _bigquery_extract_all(const std::string& value_sql,
                                                 const std::string& pattern,
                                                 std::optional<std::int64_t> group);
// BigQuery's own extraction alone (the SQL library's form).
std::optional<std::string> _bigquery_native_extract_all(const std::string& value_sql,
                                                        const std::string& pattern,
                                                        std::optional<std::int64_t> group);
// The start of the refusal of a written pattern whose matches BigQuery cannot list as DuckDB does
// (the dialect's name follows): its shape not known, or a group a match may leave out in a pattern
// that tests the text around its matches. None where it can.
std::optional<std::string> _bigquery_extract_all_gap(const std::string& pattern,
                                                     std::optional<std::int64_t> group);
// Every match on DuckDB, or the asked group of each, where a match may be empty: DuckDB lists an
// empty match found after a skip twice, once with the skipped text before it and once without; the
// pattern is taken after the shortest skip, so that the second is known and left out. `written` is
// the pattern's text where it is written (None where the query reads it), `value_sql` and
// `pattern_sql` the SQL of the text and the pattern, each written once. None where no match of the
// written pattern is empty, for which DuckDB's own call lists each once.
std::optional<std::string> _duckdb_extract_all(const std::string& value_sql,
                                               const std::string& pattern_sql,
                                               const std::optional<std::string>& written,
                                               std::int64_t group);

// A replacement read as RE2 reads it (a backslash and a digit a group, two backslashes one), in
// Trino's syntax: a group is a dollar sign and its digit, a backslash escapes the next character.
std::string _trino_replacement(const std::string& replacement);

SqlglotNode _sqlg_regex_contains(const SqlgBuild& b);
SqlglotNode _sqlg_regex_match(const SqlgBuild& b);
SqlglotNode _sqlg_regex_extract_first(const SqlgBuild& b);
SqlglotNode _sqlg_regex_extract_all(const SqlgBuild& b);
SqlglotNode _sqlg_regex_split(const SqlgBuild& b);
SqlglotNode _sqlg_regex_replace(const SqlgBuild& b, bool replace_all);

datamodel::FunctionConfig regex_contains_function();
datamodel::FunctionConfig regex_match_function();
datamodel::FunctionConfig regex_extract_first_function();
datamodel::FunctionConfig regex_extract_all_function();
datamodel::FunctionConfig regex_split_function();
datamodel::FunctionConfig regex_replace_first_function();
datamodel::FunctionConfig regex_replace_all_function();

} // namespace regexp

// The module's registration table, in source order.
const functions::CatalogueModule& regexp_module();

} // namespace tarnvale::translator::functions::sql
