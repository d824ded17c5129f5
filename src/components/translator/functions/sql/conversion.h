// The conversion definitions of the catalogue: the casts CAST, CAST_PG, UNSAFE_CAST and TRY_CAST
// with their shared syntax-tree builder, the field accessor EXTRACT (function and `base[field]`
// operator form), the typed NULL, the absent-parameter value EMPTY, the PARENTHESIZED and
// BACKTICK_CONSTRUCTOR nodes, and TYPEOF / SQLTYPEOF.
//
// Casts of rows and arrays of rows match fields by position, never by name: DuckDB takes the
// operand apart and casts a positional row, DataFusion (whose casts cannot rename struct fields)
// rebuilds the value under the target's field names. Interval and timestamp texts and non-finite
// float literals take dialect forms of their own.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::sql {

namespace conversion {

// See-also links of the records.
inline constexpr const char* _CORE_SEE_ALSO =
    "[Core functions](/docs/quelm/syntax_reference/all_functions/core)";
inline constexpr const char* _METADATA_SEE_ALSO =
    "[Metadata functions](/docs/quelm/syntax_reference/all_functions/metadata)";
inline constexpr const char* _ARRAY_OF_ROWS_SEE_ALSO =
    "[Array-of-rows functions](/docs/quelm/syntax_reference/all_functions/array_of_rows)";

// The cast template pieces, in printf-style mapping form ("%(fn)s", "%(fallback)s", "%%").
extern const std::string _SIMPLE_CAST;
extern const std::string _INTERVAL_TO_VARCHAR_DUCKDB;
extern const std::string _DUCKDB_SPECIFIC_CAST;
extern const std::string _TRINO_SPECIFIC_CAST;
extern const std::string _BIGQUERY_SPECIFIC_CAST;
extern const std::string _DATAFUSION_SPECIFIC_CAST;

// "%(name)s" fields replaced from `mapping`, "%%" made "%"; nothing is rendered.
std::string printf_mapping(std::string_view text,
                           const std::vector<std::pair<std::string, std::string>>& mapping);

// A dialect's finished cast template around the plain cast with `fallback_fn`.
std::string _duckdb_cast(std::string_view fallback_fn);
std::string _trino_cast(std::string_view fallback_fn);
std::string _bigquery_cast(std::string_view fallback_fn);
std::string _datafusion_cast(std::string_view fallback_fn);

// --- cast builders ----------------------------------------------------------------------------

// The shared core; `cast_name` is "CAST" or "TRY_CAST".
sqlg::SqlglotNode _sqlg_cast_impl(const sqlg::SqlgBuild& b, std::string_view cast_name = "CAST");
sqlg::SqlglotNode _sqlg_cast(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_try_cast(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_unsafe_cast(const sqlg::SqlgBuild& b);

// The DECIMAL a DECIMAL of no integer digits is widened to before its cast to the text
// `target`, a list of them to a list of texts the same list of the wider DECIMAL; null for any
// other pair: DuckDB writes such a value without its leading zero (.5, -.5), where the other
// engines write 0.5; one integer digit more keeps the value exactly and gives the zero. (A width
// of 38 has no wider DECIMAL.)
datamodel::TypePtr _decimal_text_widened(const datamodel::Type& source,
                                         const datamodel::Type& target);
// The type `source` with every DECIMAL of no integer digits a row's field, a list of rows' field
// or a list's element bound for a text of `target` widened as _decimal_text_widened widens it,
// field names kept; null where none is.
datamodel::TypePtr _row_decimal_text_widened(const datamodel::Type& source,
                                             const datamodel::Type& target);
// Whether `source` is DECIMAL(38, 38), which has no wider DECIMAL: its text is given the zero by
// the patterns and replacements of kFractionTextZeros in turn, neither with a group reference
// (the dialects write those apart), each a no-op on a text that has the zero.
bool _is_widest_fraction_decimal(const datamodel::Type& source);
inline constexpr std::pair<std::string_view, std::string_view> kFractionTextZeros[] = {
    {"^[.]", "0."}, {"^-[.]", "-0."}};
// The SQL of `language` (DuckDB's or Trino's) of the list at _TV_P1 of DECIMAL(38, 38) values as
// their texts, each given its zero as above; the list is written once.
std::string _widest_fraction_texts_sql(shared::LanguageEnum language);

// A number made an integer of `target` on BigQuery as DuckDB makes it: a float rounded half to
// even (BigQuery's own cast rounds half away from zero), then the range of a narrower integer
// type checked (BigQuery has INT64 alone); out of range is NULL for a safe cast, else an error.
// A text with a fraction or an exponent ('1.5', '1e3') is read as a number and rounded half away
// from zero, as DuckDB reads it, where BigQuery's cast to INT64 takes digits alone. The error
// names the feature `b` defines.
sqlg::SqlglotNode _sqlg_bigquery_integer_cast(const sqlg::SqlgBuild& b,
                                              const sqlg::SqlglotNode& operand, bool from_float,
                                              const datamodel::Type& target, bool safe,
                                              bool from_text = false);

// A float made whole on Trino as DuckDB makes it before its cast to an integer: half to even
// (Trino's own cast rounds half away from zero). The value _TV_P1 is bound once by a lambda; NaN
// and the infinities stay as they are, for the cast to refuse.
inline constexpr std::string_view kTrinoHalfEvenWhole =
    "IF(abs(_TV_P1 - truncate(_TV_P1)) = 0.5E0, 2 * round(_TV_P1 * 0.5E0), round(_TV_P1))";

// The same on the serving runtime, whose cast truncates a float: it reads no lambda, so the value
// is bound once in a one-row subquery (under MAX, which the runtime's subqueries need).
inline constexpr std::string_view kServingHalfEvenWhole =
    "(SELECT MAX(CASE WHEN abs(_tv_f - trunc(_tv_f)) = 0.5E0 THEN 2 * round(_tv_f * 0.5E0) ELSE "
    "round(_tv_f) END) FROM (SELECT _TV_P1 AS _tv_f) AS _tv_fb)";

// Whether a node is a STRUCT data type or an ARRAY data type whose first argument is one.
bool _sqlg_is_struct_or_array_struct_type(const sqlg::SqlglotNode& data_type);
// Casts (and try-casts) to structure types stripped off the operand when the target is one.
sqlg::SqlglotNode _sqlg_unwrap_nested_struct_casts(sqlg::SqlglotNode expr_node,
                                                   const sqlg::SqlglotNode& target_type);
// The plain cast (or try-cast) to the call's AS type, else to the defined feature's type.
sqlg::SqlglotNode _sqlg_apply_cast(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& expr_node,
                                   std::string_view cast_name);
// One field of a row as DuckDB reads it: r."f" for a column or identifier r, else e['f'].
sqlg::SqlglotNode _sqlg_row_field_column(const sqlg::SqlglotNode& expr_node,
                                         std::string_view field_name,
                                         shared::LanguageEnum base_language);
// [item['f'] FOR item IN array]
sqlg::SqlglotNode _sqlg_duckdb_list_comprehension_field(const sqlg::SqlglotNode& array,
                                                        std::string_view field_name);
sqlg::SqlglotNode _sqlg_cast_row(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& expr_node,
                                 const datamodel::Type& expr_type, std::string_view cast_name);
sqlg::SqlglotNode _sqlg_cast_array_of_rows(const sqlg::SqlgBuild& b,
                                           const sqlg::SqlglotNode& expr_node,
                                           const datamodel::Type& expr_type,
                                           std::string_view cast_name);

// node['f'], the field name spelled for the language.
sqlg::SqlglotNode _sqlg_row_field_bracket(const sqlg::SqlglotNode& expr_node,
                                          std::string_view field_name,
                                          shared::LanguageEnum base_language);
// NAMED_STRUCT('name', value, ...), names lower-cased.
sqlg::SqlglotNode
_sqlg_df_named_struct(const std::vector<std::pair<std::string, sqlg::SqlglotNode>>& fields);
// `value` rebuilt from `source_type` under `target_type`'s field names, recursively; a NULL row or
// array stays NULL. UserException "CAST-ROW-ARITY" / "CAST-ARRAY-ROW-ARITY" when the field counts
// differ at any level.
sqlg::SqlglotNode _sqlg_df_rebuild_value(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& value,
                                         const datamodel::Type& source_type,
                                         const datamodel::Type& target_type);

// One part of the DuckDB interval text: "<n> unit(s)" or '' when the unit's count is 0.
sqlg::SqlglotNode _sqlg_interval_unit_part(const sqlg::SqlglotNode& interval_expr,
                                           std::string_view unit, std::string_view singular,
                                           std::string_view plural);
sqlg::SqlglotNode _sqlg_interval_to_varchar_duckdb(const sqlg::SqlglotNode& interval_expr);
// The DuckDB text of an interval in words ("1 year 2 months 3.5 seconds" as "1 year 2 months 3
// seconds 500 milliseconds"), over the interval's SQL `value`, written once; NULL for NULL.
std::string _duckdb_interval_words_sql(const std::string& value);
// The same words of a Trino interval of days and times, the value at _TV_P1 (written sixteen
// times).
std::string _trino_interval_words_sql();
// Trino SQL of a text at _TV_P1 with a T between its day and its time written as a blank, the
// form Trino's cast to a timestamp reads (DuckDB's reads both); the text is written once.
std::string _trino_timestamp_text_sql();
sqlg::SqlglotNode _sqlg_timestamp_to_varchar_trino(const sqlg::SqlglotNode& timestamp_expr);
// A TIMESTAMP's text on BigQuery as DuckDB writes it, over the value's SQL (read once): the UTC
// wall time without trailing zeros of the fraction, and "+00" after it with a time zone.
std::string _bigquery_timestamp_text_sql(const std::string& value, bool with_time_zone);
// BigQuery SQL of the DATE a text names, as DuckDB's cast reads it: a date, or a timestamp's date
// as written (its offset, if any, left aside). `cast` is CAST or SAFE_CAST: a text that names no
// timestamp fails the query or gives NULL; one the filter refuses stops CAST with a message
// quoting it, its rest at `stop` (the SQL of the stop text of "' to DATE"). The text is written
// four times, where it is read from a column.
std::string _bigquery_date_of_text_sql(const std::string& value, const std::string& cast,
                                       const std::string& stop);
// BigQuery SQL of the TIMESTAMP a cast of the text `value` gives as DuckDB's cast reads it: the
// forms DuckDB's filter passes (any other text NULL for a `safe` cast, else a stop whose message
// quotes it, the rest of the message the SQL `stop`), an offset after the time left aside as
// DuckDB's cast leaves it (BigQuery's TIMESTAMP would apply it). The text is written four times
// (three when `safe`), where it is read from a column.
std::string _bigquery_timestamp_cast_text_sql(const std::string& value, const std::string& stop,
                                              bool safe);
// BigQuery SQL of the text `value` where it matches `pattern`, a NULL kept NULL; any other text
// is a stop whose message quotes it, the rest of the message the SQL `stop`. The text is written
// four times, where it is read from a column.
std::string _bigquery_checked_text_in_place_sql(const std::string& value, std::string_view pattern,
                                                const std::string& stop);
// BigQuery SQL of `value` (written twice, where it is read from a column) made a DECIMAL of
// BigQuery's type `type_sql` by SAFE_CAST, NULL where its rounding to `scale` digits does not fit
// `digits` before the point (BigQuery's SAFE_CAST to a NUMERIC of a given width stops the query
// there).
std::string _bigquery_safe_decimal_sql(const std::string& value, const std::string& type_sql,
                                       const std::string& scale, const std::string& digits);
// The same of a text `value` (written three times, where it is read from a column) that passes
// the filter of a DECIMAL's text, NULL where it does not.
std::string _bigquery_safe_decimal_of_text_sql(const std::string& value,
                                               const std::string& type_sql,
                                               const std::string& scale, const std::string& digits);
// BigQuery SQL of the float `value` (read once) as the BIGNUMERIC DuckDB's cast to a DECIMAL of
// scale `scale` gives: the value times 10^scale in FLOAT64, rounded half away from zero, then
// divided exactly (1.005 is 1.00 to two places, its FLOAT64 being below 1.005, where BigQuery's
// own cast rounds its shortest digits to 1.01). NULL for NaN, the infinities and a product past
// the largest FLOAT64 where `safe`.
std::string _bigquery_float_decimal_sql(const std::string& value, bool safe,
                                        const std::string& scale);
// BigQuery SQL of the float `value` (written fifty-two times, where it is read from a column;
// BigQuery's one float type is FLOAT64, a FLOAT's too) as DuckDB's text of it: the shortest digits
// that read back as the value, in plain form from 1e-4 to below 1e16 and in exponent form past
// them; a whole number keeps its ".0" and a negative zero its sign. BigQuery's own text of a
// FLOAT64 has 15 digits where they read back, else 17, and its exponent form from 1e15. `cast_fn`
// ("CAST" or "SAFE_CAST") writes NaN and the infinities; `percent` is how the SQL's '%' is written
// (doubled in a template that maps fields).
std::string _bigquery_float_text_sql(const std::string& value, std::string_view cast_fn,
                                     std::string_view percent = "%");
// BigQuery SQL of `value` (read once) of type `source` bound for `target` with every float and
// DECIMAL that becomes a text inside a row, a list of rows or a row's list written as the scalar
// casts write them (BigQuery's own cast drops a whole float's ".0" and a DECIMAL's trailing
// zeros); what else the cast converts is left to a cast around it, which takes the fields by
// position. Empty where nothing inside needs it. `cast_fn` and `percent` as above.
std::string _bigquery_number_texts_sql(const std::string& value, const datamodel::Type& source,
                                       const datamodel::Type& target, std::string_view cast_fn,
                                       std::string_view percent = "%");
// A date's or a timestamp's text pattern above without DuckDB's texts of dates BigQuery and Trino
// cannot hold (a year before 1, with a sign or " (BC)", and infinity): those engines refuse them
// as any text of no form.
std::string _held_date_text_pattern(std::string_view duckdb_pattern);
// BigQuery SQL of the text `value` cast by SAFE_CAST (`safe`) or CAST to the element type of kind
// `kind` ('D' a DATE, 'F' a float or 'N' a DECIMAL of BigQuery's type `type_sql`, 'T' a TIMESTAMP
// without zone) as the scalar cast writes it, so that a list's elements are read as its values;
// CAST stops on a refused text with the message's rest at `stop`. The text is read once by
// SAFE_CAST to a number, else written up to four times (read from a column).
std::string _bigquery_text_cast_sql(const std::string& value, char kind,
                                    const std::string& type_sql, bool safe,
                                    const std::string& stop);
// A value that is not a text or JSON encoded as DuckDB's cast to JSON encodes it, a SQL NULL kept
// NULL, on BigQuery; `value` is the value's SQL, written once. An array's timestamps are their
// DuckDB texts; `timestamps_with_time_zone` says whether they carry a zone, absent for an array
// of anything else; `float_elements` says the array's elements are floats, whose negative zero
// keeps its sign.
std::string _bigquery_to_json_sql(const std::string& value,
                                  std::optional<bool> timestamps_with_time_zone,
                                  bool float_elements = false);
// An integer's text: blanks around an optional sign and decimal digits, the digits its group 1.
// No backslash, so that the pattern passes through template and SQL string literals unchanged.
inline constexpr std::string_view kIntegerTextPattern = "^[[:space:]]*([+-]?[0-9]+)[[:space:]]*$";
// The same for a REGEXP_REPLACE (BigQuery's, the serving runtime's), which keeps a text it does
// not match: a second branch matches any other text whole, so that it becomes empty.
inline constexpr std::string_view kIntegerTextOrAnyPattern =
    "(?s)^[[:space:]]*([+-]?[0-9]+)[[:space:]]*$|^.*$";
// A DECIMAL's text: blanks around an optional sign, decimal digits with an optional point (digits
// on one side of it at least) and an optional exponent, the whole text its group 1. DuckDB's cast
// reads underscores between digits as well, which the other engines refuse.
inline constexpr std::string_view kDecimalTextPattern =
    "^([[:space:]]*[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?[[:space:]]*)$";
// A float's text: a DECIMAL's, or inf, infinity or nan in any case after an optional sign. DuckDB
// reads underscores and a second sign ('+-1' is -1), BigQuery hexadecimal digits ('0x10' is 16).
inline constexpr std::string_view kFloatTextPattern =
    "^([[:space:]]*[+-]?(([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?|[iI][nN][fF]([iI][nN][iI]["
    "tT][yY])?|[nN][aA][nN])[[:space:]]*)$";
// The same for BigQuery's REGEXP_REPLACE, any other text matched whole so that it becomes empty.
inline constexpr std::string_view kFloatTextOrAnyPattern =
    "(?s)^([[:space:]]*[+-]?(([0-9]+[.]?[0-9]*|[.][0-9]+)([eE][+-]?[0-9]+)?|[iI][nN][fF]([iI][nN]["
    "iI][tT][yY])?|[nN][aA][nN])[[:space:]]*)$|^.*$";
// A date's text between blanks: a year of four digits (more for one past 9999, without leading
// zeros), a month and a day of one or two, or a timestamp's text, whose date is the one written
// (a T or a blank, hours and minutes, optional seconds, fraction and offset). DuckDB's texts of
// dates BigQuery cannot hold pass as well: a year before 1 with a sign or " (BC)" after the date
// (its own text), and infinity (BigQuery's and Trino's filters refuse them). DuckDB's cast reads
// any text after the date's blank or T as a time it never checks ('2024-01-05 25:00' was the 5th),
// and '/' between the parts and leading zeros of a longer year, which the other engines refuse: the
// time's fields are held to their ranges here (24:00 the end of the day), and the whole text is the
// group.
inline constexpr std::string_view kDateTextPattern =
    "^([[:space:]]*(-?([0-9]{4}|[1-9][0-9]{4,})-[0-9]{1,2}-[0-9]{1,2}( [(]BC[)])?|[0-9]{4}-[0-9]{1,"
    "2}-[0-9]{1,2}[T ](([01]?[0-9]|2[0-3]):[0-5][0-9](:[0-5][0-9]([.][0-9]+)?)?|24:00(:00([.]0+)?)?"
    ")( ?(Z|[+-][0-9]{2}(:?[0-9]{2})?))?|-?[iI][nN][fF][iI][nN][iI][tT][yY])[[:space:]]*)$";
// DuckDB SQL of the text `text` (a name, read as often as needed) filtered by `pattern` for
// DuckDB's CAST: its group 1 where it matches, a NULL kept NULL, and otherwise a stop whose message
// quotes the user's text, its rest at _TV_STOP (the stop text of "' to <type>"). The text that the
// filter refuses never reaches the cast, which would read it or quote something else.
std::string _duckdb_checked_text_sql(std::string_view text, std::string_view pattern);
// The stop message's head, its code first (the place at its end is shown where the person wrote
// the cast): the text follows it, then the stop text of "' to <type>".
inline constexpr std::string_view kTextCastRefusalHead =
    "CAST-TEXT-NOT-CONVERTED: Could not convert string '";
// A TIMESTAMP's text: a date's, but an offset only after the seconds and with no blank before
// it, or a blank and UTC in any case, as DuckDB's cast to a TIMESTAMP reads it (its cast to a
// DATE reads more; it stops at any other zone's name).
inline constexpr std::string_view kTimestampTextPattern =
    "^([[:space:]]*(-?([0-9]{4}|[1-9][0-9]{4,})-[0-9]{1,2}-[0-9]{1,2}( [(]BC[)])?|[0-9]{4}-[0-9]{1,"
    "2}-[0-9]{1,2}[T ](([01]?[0-9]|2[0-3]):[0-5][0-9](:[0-5][0-9]([.][0-9]+)?(Z|[+-][0-9]{2}(:?[0-"
    "9]{2})?| "
    "[uU][tT][cC])?)?|24:00(:00([.]0+)?)?)|-?[iI][nN][fF][iI][nN][iI][tT][yY])[[:space:]]*)$";
// An offset, or a blank and UTC, at the end of a timestamp's text that the filter passed, the text
// before it group 1, for the serving runtime's REGEXP_REPLACE: its cast would apply the offset.
inline constexpr std::string_view kServingTimestampOffsetPattern =
    "(:[0-9]{2}([.][0-9]+)?) ?(Z|[+-][0-9]{2}(:?[0-9]{2})?)$| [uU][tT][cC]$";
// The same for Trino, whose regular expressions know \s where a bracket class may not be read.
inline constexpr std::string_view kTrinoIntegerTextPattern = "^\\s*([+-]?[0-9]+)\\s*$";
// A DuckDB text pattern above as Trino reads it: \s for the blanks, which stay outside group 1.
std::string _trino_text_pattern(std::string_view duckdb_pattern);
// The same for the serving runtime's REGEXP_REPLACE, which keeps a text it does not match: the
// blanks outside group 1, and any other text matched whole, so that it becomes empty.
std::string _serving_text_pattern(std::string_view duckdb_pattern);
// Trino SQL of the text at _TV_P1 filtered by `pattern` (a Trino one) for CAST, as
// _duckdb_checked_text_sql filters it for DuckDB: its group 1, a NULL kept NULL, or a stop quoting
// the text, its rest at _TV_STOP. The text is written four times (read from its column: the
// cast declares it).
std::string _trino_checked_text_sql(std::string_view pattern);
// DuckDB and Trino stop a value cast to a narrower integer type (TINYINT, SMALLINT, INT) past its
// range in their own words, naming neither the feature nor where its call is written. The value at
// _TV_P1, bound once, goes through the error-free cast (a float through BIGINT first,
// `through_bigint`, as the plain cast takes it), and one the type cannot hold stops with the
// message at _TV_STOP, as BigQuery's cast does; a NULL stays NULL. `type` is the target's SQL.
std::string _duckdb_range_checked_sql(std::string_view type, bool through_bigint);
std::string _trino_range_checked_sql(std::string_view type, bool through_bigint);
// Whether a cast of `source` (a number or a text) to `target` may leave a narrower integer
// target's range.
bool _narrows_integer(const datamodel::Type& source, const datamodel::Type& target);
// The head of that stop's message, which the feature and its place follow.
inline constexpr std::string_view kIntegerRangeStop = "Value out of range for ";
inline constexpr std::string_view kCastIntervalsToJsonCode =
    "CAST-ARRAY-INTERVAL-JSON-NOT-SUPPORTED-DIALECT";
inline constexpr std::string_view kCastIntervalsToJsonMessage =
    "A CAST of an ARRAY<INTERVAL> to JSON is not available for SQL dialect BIGQUERY";
// BigQuery's JSON holds a number as a DOUBLE at most: a decimal would lose its scale's digits
// (12.300 is 12.3) and any digit past a double's.
inline constexpr std::string_view kCastDecimalsToJsonCode =
    "CAST-ARRAY-DECIMAL-JSON-NOT-SUPPORTED-DIALECT";
inline constexpr std::string_view kCastDecimalsToJsonMessage =
    "A CAST of an ARRAY<DECIMAL> to JSON is not available for SQL dialect BIGQUERY";
// "NaN", "Infinity" or "-Infinity" for a text naming a non-finite float (trimmed, any case).
std::optional<std::string> _trino_nonfinite_float_spelling(std::string_view text);

// --- EXTRACT ------------------------------------------------------------------------------------

sqlg::SqlglotNode _sqlg_extract(const sqlg::SqlgBuild& b);
// The elements of one list an extraction names, read once each in order where they are held: a
// list written out, the runs of a list that extends another (a chain of EXTENDs extracts a row a
// field longer at each step, and writing each list out cost the chain its length squared), or one
// expression standing for each of a number of elements. No list: no element.
class ExtractionItems {
public:
  ExtractionItems() = default;
  explicit ExtractionItems(const std::vector<datamodel::ExprPtr>& list);
  explicit ExtractionItems(const datamodel::ArrayExpr& list);
  static ExtractionItems repeated(const datamodel::ExprPtr& item, std::size_t count);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The next element; fewer than `size()` were read.
  const datamodel::ExprPtr& next();
  // Passes over the next `n` elements without reading them.
  void skip(std::size_t n);
  // The list read where one is held (not a list written out), and the expression standing for
  // each element where one does; otherwise null.
  const datamodel::ArrayExpr* list() const { return list_; }
  const datamodel::ExprPtr* repeated_item() const { return repeated_; }

private:
  std::vector<std::span<const datamodel::ExprPtr>> runs_;
  const datamodel::ArrayExpr* list_ = nullptr;
  const datamodel::ExprPtr* repeated_ = nullptr;
  std::size_t size_ = 0;
  std::size_t run_ = 0;
  std::size_t at_ = 0;
};
// Whether the multi-field EXTRACT takes every field of the base's row by name, in order, under the
// same names (case aside), so that the row can be written once. `as_are_fields`: the names shown
// are the very list of the fields (`as_fields` is then not read).
bool _extract_keeps_whole_row(const datamodel::TypePtr& base_type, ExtractionItems fields,
                              ExtractionItems positions, ExtractionItems as_fields,
                              bool as_are_fields);
bool _extract_keeps_whole_row(const datamodel::TypePtr& base_type,
                              const std::vector<datamodel::ExprPtr>& fields,
                              const std::vector<datamodel::ExprPtr>& positions,
                              const std::vector<datamodel::ExprPtr>& as_fields);
// One field of `base_expr`, a row of type `row`, by its name or by its 1-based position.
sqlg::SqlglotNode _sqlg_extract_field_value(const sqlg::SqlgBuild& b,
                                            const sqlg::SqlglotNode& base_expr,
                                            const datamodel::ExprPtr& field_expr,
                                            const datamodel::ExprPtr& position_expr,
                                            const datamodel::Type& row);
sqlg::SqlglotNode
_sqlg_df_extract_field(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& base_expr,
                       const std::vector<std::string>& field_names,
                       const std::optional<std::vector<std::string>>& as_field_names = {});
// The template of DuckDB, Trino and BigQuery; the same text for every language.
std::string extract_template(shared::LanguageEnum language = shared::LanguageEnum::QUELM);
extern const std::string _EXTRACT_DATAFUSION_TEMPLATE;

// --- small nodes ------------------------------------------------------------------------------

sqlg::SqlglotNode _sqlg_parenthesized(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_backtick_constructor(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_null(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_empty(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_typeof(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_sqltypeof(const sqlg::SqlgBuild& b);

// --- factories --------------------------------------------------------------------------------

datamodel::FunctionConfig cast_function();
datamodel::FunctionConfig cast_pg_function();
datamodel::FunctionConfig unsafe_cast_function();
datamodel::FunctionConfig try_cast_function();
datamodel::FunctionConfig parenthesized_function();
datamodel::FunctionConfig backtick_constructor_function();
datamodel::FunctionConfig null_function();
datamodel::FunctionConfig empty_function();
datamodel::FunctionConfig extract_function();
datamodel::OperatorConfig extract_operator();
datamodel::FunctionConfig typeof_function();
datamodel::FunctionConfig sqltypeof_function();

} // namespace conversion

// The module's registration table, in source order.
const functions::CatalogueModule& conversion_module();

} // namespace tarnvale::translator::functions::sql
