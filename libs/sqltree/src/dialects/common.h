// Helpers shared by the built-in dialects (one file each in this folder) and their factories,
// which the registry calls; nothing here is part of the library's interface.
#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sqltree/builders.h"
#include "sqltree/datatype.h"
#include "sqltree/generator.h"

namespace sqltree::dialects {

// The argument of an aggregate as the parser leaves it: DISTINCT around the value, the ORDER BY
// written inside the call around that.
struct AggregateParts {
  const Node* distinct = nullptr;
  NodePtr value;
  const Node* order = nullptr; // the Order node, its keys in `expressions`
};

// ARRAY_AGG / STRING_AGG in the dialects without LIMIT or NULL clauses inside the call (duckdb,
// trino, postgres): FILTER drops NULLs, a slice keeps the first values. `slice` prints
// (list, count).
// The first `count` items of a list, as a node.
using Slicer = std::function<NodePtr(NodePtr list, NodePtr count)>;

std::string lower(std::string_view s);

std::string upper(std::string_view s);

// A copy of an optional child (null stays null).
NodePtr copy_of(const NodePtr& n);

[[noreturn]] void refuse(const Generator& g, const std::string& what);

// ARG_MAX / ARG_MIN as the call `name` of the target, whose rows with a NULL key are left out and
// whose value may be NULL. A node marked `any_value` (bigquery's ANY_VALUE(x HAVING MAX y) and
// MAX_BY) gives a value that is not NULL among the rows of the extreme key where there is one.
std::string any_value_extreme(Generator& g, const Node& n, const char* name);

// Days from Monday to the first day of a week unit: 0 for "WEEK" (weeks start on Monday, as ISO
// weeks do) and "WEEK(MONDAY)", 6 for "WEEK(SUNDAY)"; -1 for a unit that is no week.
int week_start(std::string_view unit);

// The unit of a date function as text: a Var's name, a literal's text. A week that starts on a
// day other than Monday is a unit only the dialects with a rendering of their own print.
std::string unit_text(const Generator& g, const Node& n, std::string_view fallback = "DAY");

// The SQL type of a value whose type shows without analysis: literals and casts, "" otherwise.
std::string evident_type(Generator& g, const Node& v);

// True when an array sort's `asc` is the boolean false.
bool descending(const Node& sort);

std::string single_param_name(const Node& lambda);

// Bytes inside quotes, printable ASCII as itself and every other byte (and the quote and the
// backslash) as a \\xHH escape.
std::string escaped_bytes(std::string_view bytes, char quote);

[[noreturn]] void refuse(const Generator& g, const std::string& what);

// A node that prints as a short text of its own: repeating it in a rendering costs nothing.
bool is_leaf_value(const NodePtr& n);

// Whether a value is a list without analysis: a list constructor or split, or a cast to a list.
bool evidently_array(const Node& n);

// Whether a value is bytes without analysis: a bytes literal, a cast to bytes, the bytes of a text
// or of a digest, or a decoding into bytes.
bool evidently_binary(const Node& n);

// What bigquery and trino need of duckdb's lists: LENGTH of an evident list as `size_function`,
// ARRAY_SLICE read with its last position kept as SLICE (any ARRAY_SLICE refused without slices),
// and duckdb's builtins of no counterpart refused by name.
void add_foreign_list_rules(Dialect& d, const char* size_function, bool has_slices);
// The subscript l[a:b] as SLICE(l, a, length) (refused without slices); nullopt for a subscript
// without slices.
std::optional<std::string> sliced_subscript(Generator& g, const Node& bracket, bool has_slices);
// duckdb's builtin names (upper case) that neither bigquery nor trino has.
const std::vector<std::string>& duckdb_only_functions();
bool duckdb_only_function(const std::string& upper_name);

// The capturing groups of a regular expression: "(" opens one unless it starts an extension
// "(?..." other than a named group "(?P<name>" / "(?<name>"; escaped characters and bracket
// classes hold none. `keep_only` rewrites the text so that only that group (counted from 1)
// captures, the others grouping without capturing (0: none captures); the matches stay the same.
int capturing_groups(std::string_view re, std::string* rewritten = nullptr, int keep_only = 0);

// The group a REGEXP_EXTRACT node gives back: 0 for the whole match, -1 when it is not a number.
long long extract_group(const Node& n);

// REGEXP_EXTRACT in a dialect whose call gives back a group by number and NULL where nothing
// matches (trino), or the only group of the pattern (bigquery, `by_number` false). Either returns
// the whole match for a pattern without groups.
std::string regexp_extract_sql(Generator& g, const Node& n, bool by_number);

// The readers of REGEXP_EXTRACT(s, re, ...) / REGEXP_EXTRACT_ALL: `third` names the third
// argument (group or position) and `empty_if_none` marks the dialect's result where nothing
// matches; `only_group` reads the bigquery rule (the pattern's only group, if any).
Dialect::FunctionReader regexp_reader(Kind kind, const char* third, bool empty_if_none,
                                      bool only_group);

// An interval of a unit the dialect lacks as the same length in one it has: weeks as 7 days,
// quarters as 3 months (a literal amount multiplied out, another one multiplying the interval).
std::string scaled_interval(Generator& g, const Node& n, bool weeks, bool quarters);

// A date part as bigquery writes it: its WEEK starts on Sunday and its ISOWEEK on Monday (the
// library's WEEK); WEEK(<day>) names the first day.
std::string bigquery_part(const Generator& g, const Node& n, const char* key);

// A reader of a one-argument day-of-week call as the EXTRACT of a date part.
Dialect::FunctionReader extract_reader(const char* part);
// A digest of bytes that gives bytes (MD5(b), SHA256(b)): the digest node marked binary; SHA2 of
// `bits` bits.
Dialect::FunctionReader digest_reader(Kind kind, int bits);

AggregateParts aggregate_parts(const NodePtr& arg);

// Which NULL clause stands around an aggregate or a window function: 'i' IGNORE NULLS, 'r'
// RESPECT NULLS, 0 none; `window` tells whether it is a window function's.
char nulls_clause(const Node& n, bool* window = nullptr);

// A node's argument that must be there to render it.
const Node& required(const Node& n, const char* key);

std::string array_agg_sql(Generator& g, const Node& n, bool drop_nulls, const Slicer& slice);

NodePtr duckdb_slice(NodePtr list, NodePtr count);

NodePtr trino_slice(NodePtr list, NodePtr count);

// STRING_AGG as the join of an ARRAY_AGG of the non-NULL values (for a LIMIT, or a dialect
// without STRING_AGG).
std::string joined_array_agg(Generator& g, const Node& n, const char* join, const Slicer& slice);

// NAME([DISTINCT] value [, separator] [ORDER BY keys]): the ORDER BY after the separator.
std::string string_agg_sql(Generator& g, const Node& n, const char* name);

// IGNORE / RESPECT NULLS written inside the call's parentheses, as bigquery and duckdb write it
// for window functions: FIRST_VALUE(x IGNORE NULLS).
std::string nulls_inside(Generator& g, const Node& n, const char* clause);

bool format_has_zone(const Node& n);

bool reads_instant(const Node& n);
// The parse gives a time of day (target_type TIME).
bool reads_time_of_day(const Node& n);

NodePtr cast_to(NodePtr value, const char* type);

NodePtr at_zone(NodePtr value, NodePtr zone);

// HOUR, MINUTE, SECOND, MILLISECOND or MICROSECOND: the units TIME_TRUNC cuts a time of day to.
bool is_time_of_day_unit(std::string_view unit);

// The unit of a TimeTrunc node; refuses any other.
std::string time_trunc_unit(Generator& g, const Node& n);

// TimeTrunc as CAST(DATE_TRUNC(unit, CAST('1970-01-01' AS DATE) + t) AS TIME).
std::string time_trunc_via_timestamp(Generator& g, const Node& n);

// The bigquery readers of the date and time functions.
void add_bigquery_date_readers(Dialect& d);

// The duckdb renderings of the date and time kinds.
void add_duckdb_date_renderers(Dialect& d);

// The bigquery renderings of the date and time kinds.
void add_bigquery_date_renderers(Dialect& d);

// trino: DATE_PARSE / DATE_FORMAT in MySQL's notation.
void add_trino_date_renderers(Dialect& d);

// A JSONPath as bigquery, trino and duckdb all read it: $.key for plain keys, $."key" otherwise,
// [n] for positions; bigquery's $['key'] and $["key"] become $."key", duckdb's bare 'key' and 0
// (a key and a position) become $."key" and $[0]. nullopt for a path of another form. With
// `duckdb`, a quoted key escapes its backslashes as duckdb reads them, and a path naming an empty
// key is the JSON pointer duckdb reads for it.
std::optional<std::string> json_path(const Node& p, bool duckdb = false);

// One step of a JSONPath: a key, or a position (its digits).
struct JsonPathStep {
  bool index = false;
  std::string text;
};
// The steps of a path as json_path reads it, or nullopt for a path of another form.
std::optional<std::vector<JsonPathStep>> json_path_steps(const std::string& t, bool duckdb);

std::string json_path_sql(Generator& g, const Node& n, bool duckdb = false);

// A quantile fraction k / n with the smallest n up to 1000, for bigquery's APPROX_QUANTILES.
bool as_fraction(double p, int& k, int& n);

// bigquery format models of CAST ... FORMAT in strftime notation (the common elements).
std::optional<std::string> format_model(std::string_view m, std::string* bad);

// NFKC normalisation with case folding of UTF-8 text; nullopt for text that is not UTF-8.
std::optional<std::string> nfkc_casefold(std::string_view utf8);

// How a dialect writes the steps of a folded search (folded_search.cpp).
struct FoldSql {
  std::function<std::string(const std::string&)> nfc; // canonical composition of a text
  // A text without the characters a regular expression class (a quoted literal) matches.
  std::function<std::string(const std::string&, const std::string&)> delete_matching;
};

// The SQL of `text` (the SQL of a text value) folded as far as a search for the already folded
// `folded_needle` can tell from NFKC normalisation with case folding.
std::string folded_for_search(Generator& g, const std::string& text, std::string_view folded_needle,
                              const FoldSql& f);

// bigquery readers of analytic functions.
void add_bigquery_analytic_readers(Dialect& d);

// duckdb renderings of analytic functions.
void add_duckdb_analytic_renderers(Dialect& d);

// bigquery renderings of analytic functions.
void add_bigquery_analytic_renderers(Dialect& d);

// trino renderings of analytic functions.
void add_trino_analytic_renderers(Dialect& d);

// PIVOT in bigquery and duckdb, whose names of the new columns differ where an aggregate has an
// alias (alias_value against value_alias) or a value is not a plain name ('a' is a, 1 is _1
// against 1): such a pivot prints only under the rule it was written for.
KindRenderer pivot_renderer(const char* naming);

// The notations of date formats: strftime's (duckdb, and literal formats in the tree), bigquery's
// (strftime with shorthands), MySQL's (trino) and the word templates of postgres and snowflake.
enum class Notation { STRFTIME, BIGQUERY, MYSQL, POSTGRES, SNOWFLAKE };

// Whether a notation is one of the word templates (YYYY-MM-DD).
bool is_template_notation(Notation n);

// A word template into strftime notation and back, or nullopt naming in `bad` the element that
// has no counterpart (date_templates.cpp).
std::optional<std::string> template_to_strftime(std::string_view text, Notation from,
                                                std::string* bad);
std::optional<std::string> strftime_to_template(std::string_view text, Notation to,
                                                std::string* bad);

// The format argument in a dialect's notation (a refusal where it has no counterpart there).
std::string format_sql(Generator& g, const Node& n, Notation to);

// The format argument of a date function as a dialect wrote it: a literal in strftime notation,
// anything else with its notation named.
void set_format(const NodePtr& node, const NodePtr& format, Notation from);

// REGEXP_REPLACE(s, re, r [, options]) of the dialects that replace the first match unless the
// options hold 'g': the call of three arguments replaces the first match only; 'g' leaves the
// options and marks the node as replacing every match. A number in the fourth place is left to
// the common reading.
Dialect::FunctionReader regexp_replace_first_reader();

// CONCAT and SUBSTRING under the rules of the dialect they were read in (default.cpp).
std::string concat_with_null_rule(Generator& g, const Node& n);
std::string substring_with_start_rule(Generator& g, const Node& n);
std::string format_with_style(Generator& g, const Node& n);
// A FORMAT pattern of a notation ("printf", "java", "braces") as a printf pattern whose
// conversions every printf notation reads alike; nullopt where there is none.
std::optional<std::string> printf_pattern(std::string_view pattern, std::string_view style);

// A renderer that refuses a kind the dialect has no call for.
KindRenderer refusal(const char* what);

// REGEXP_EXTRACT(s, re [, group]) of the dialects without a rendering of their own (default.cpp).
std::string plain_regexp_extract(Generator& g, const Node& n);

// The built-in dialects, each from the default dialect.
std::shared_ptr<Dialect> make_default();
std::shared_ptr<Dialect> make_duckdb(std::shared_ptr<const Dialect> base);
std::shared_ptr<Dialect> make_trino(std::shared_ptr<const Dialect> base);
std::shared_ptr<Dialect> make_bigquery(std::shared_ptr<const Dialect> base);
std::shared_ptr<Dialect> make_postgres(std::shared_ptr<const Dialect> base);
std::shared_ptr<Dialect> make_snowflake(std::shared_ptr<const Dialect> base);
std::shared_ptr<Dialect> make_sqlite(std::shared_ptr<const Dialect> base);

} // namespace sqltree::dialects
