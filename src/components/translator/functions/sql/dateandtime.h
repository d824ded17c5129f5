// The date and time definitions of the catalogue: truncation, arithmetic and differences. Their
// syntax-tree builders and the small toolkit those share live in dateandtime_sqlg.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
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

namespace dateandtime {

// --- Toolkit shared by the builders -----------------------------------------------------------

// The type text as the target dialect names it.
sqlg::SqlglotNode _sqlg_data_type(const sqlg::SqlgBuild& b, std::string_view type_sql);
// BigQuery's series of timestamps and of dates from `start` to `stop` by `step`, as SQL texts
// (the arguments' SQL is placed in them as given).
std::string _bigquery_timestamp_series_sql(const std::string& start, const std::string& stop,
                                           const std::string& step);
// A step of a series of dates of both months and a length stops the query with
// the text `uneven` gives (SQL; _bigquery_uneven_date_step its message).
std::string _bigquery_date_series_sql(const std::string& start, const std::string& stop,
                                      const std::string& step, const std::string& uneven);
std::string _bigquery_uneven_date_step(std::string_view function);
// DATE_ADD and DATE_SUBTRACT as BigQuery SQL texts over the arguments' SQL, for one date part.
std::string _bigquery_date_add_sql(const std::string& base, bool is_date, const std::string& value,
                                   std::string_view part);
std::string _bigquery_date_subtract_sql(const std::string& t1, const std::string& t2,
                                        std::string_view part);
// A BigQuery expression text over :name placeholders, read as a tree with the nodes put in.
sqlg::SqlglotNode _sqlg_bigquery_expression(const std::string& text,
                                            const std::map<std::string, sqlg::SqlglotNode>& values);
// One BigQuery form of a function that takes a unit: the unit names it answers (lower case) and
// its SQL over the columns the caller names.
struct BigQueryUnitForm {
  std::vector<std::string> names;
  std::string sql;
};
// The columns a form reads, each with the SQL that gives it.
using BigQueryColumns = std::vector<std::pair<std::string, std::string>>;
// `form` with each column replaced by its SQL where it is read once; a column read more often is
// computed once by a one-row subquery around the form.
std::string _bigquery_read_once_sql(const BigQueryColumns& columns, const std::string& form);
// A unit read from the data picks its form when the query runs: the columns and the unit
// (lower-cased, without blanks) are computed once by a one-row subquery, a NULL unit gives NULL
// and a unit no form answers is an error, as on DuckDB: the unit, then the text of `place` (SQL of
// the text that names the feature).
// Units named in `refused` stop the query with the text of `refused_place` instead, as DuckDB
// stops at those it refuses.
std::string _bigquery_unit_case_sql(const BigQueryColumns& columns, const std::string& unit,
                                    const std::vector<BigQueryUnitForm>& forms,
                                    const std::string& place,
                                    std::span<const std::string_view> refused = {},
                                    const std::string& refused_place = {});
// A template over forms by unit: a literal unit picks its form when the query compiles, any other
// literal is refused with `code` and `message`; a unit from the data picks it when the query runs.
// The columns' SQL and the unit's are template texts.
// A unit from the data named in `refused` stops the query with `code`, then `stop` (refused
// literally written, it is refused with `message` as any other).
std::string _bigquery_units_template(std::string_view code, std::string_view message,
                                     const BigQueryColumns& columns, const std::string& unit,
                                     const std::vector<BigQueryUnitForm>& forms,
                                     std::span<const std::string_view> refused = {},
                                     std::string_view stop = {});
// The same choice for a builder: the columns are the given nodes, the unit the parameter `unit`.
sqlg::SqlglotNode
_sqlg_bigquery_units(const sqlg::SqlgBuild& b, std::string_view code, std::string_view message,
                     const std::vector<std::pair<std::string, sqlg::SqlglotNode>>& columns,
                     const std::vector<BigQueryUnitForm>& forms,
                     std::span<const std::string_view> refused = {}, std::string_view stop = {});
// The names DuckDB reads a date unit by, lower-case as written (it reads them in any case, but
// not with blanks around them). Every function takes the calendar and clock units; the others
// only some of them.
inline constexpr std::string_view kDuckDbPeriodUnits[] = {
    "year",         "years",   "y",          "yr",         "yrs",         "month",
    "months",       "mon",     "mons",       "day",        "days",        "d",
    "dayofmonth",   "hour",    "hours",      "h",          "hr",          "hrs",
    "minute",       "minutes", "m",          "min",        "mins",        "second",
    "seconds",      "s",       "sec",        "secs",       "millisecond", "milliseconds",
    "ms",           "msec",    "msecs",      "msecond",    "mseconds",    "microsecond",
    "microseconds", "us",      "usec",       "usecs",      "usecond",     "useconds",
    "week",         "weeks",   "w",          "weekofyear", "quarter",     "quarters",
    "decade",       "decades", "dec",        "decs",       "century",     "centuries",
    "cent",         "c",       "millennium", "millennia",  "millenium",   "millenniums",
    "mil",          "mils"};
// Days of the week and of the year, ISO years and weeks, the epoch and the Julian day: parts of a
// date, which DuckDB also truncates to and counts in (not a length an interval can have).
inline constexpr std::string_view kDuckDbDateParts[] = {
    "epoch", "dow",       "isodow",  "dayofweek", "weekday",
    "doy",   "dayofyear", "isoyear", "yearweek",  "julian"};
// DuckDB's other names of a part: the era and the zone of a timestamp, the year of the ISO week
// as DATE_PART reads it.
inline constexpr std::string_view kDuckDbOtherParts[] = {"era", "timezone", "timezone_hour",
                                                         "timezone_minute", "yow"};
// Of an interval, DuckDB has no weeks and none of the parts of a date.
inline constexpr std::string_view kDuckDbNoIntervalPart[] = {"week", "weeks", "w", "weekofyear"};
// Whether DuckDB's `function` (DATE_TRUNC, DATE_DIFF, DATE_SUBTRACT, DATE_ADD or DATE_PART) reads
// the lower-case `unit`, given the type of the value it applies to (DATE_PART's parts depend on
// it).
bool duckdb_reads_unit(std::string_view function, std::string_view unit,
                       const datamodel::TypePtr& type);
// DuckDB SQL of the unit of a row for `function` read once (_TV_P1), as it is where the function
// reads it (NULL too; DATE_TRUNC's refused units too, which its own check stops at); any other
// text stops the query with "unknown unit: " and the text lower-cased, then the rest at _TV_STOP
// (the feature and where its call is written), as BigQuery's forms stop at it, where DuckDB's own
// error named neither.
std::string duckdb_known_unit(std::string_view function, const datamodel::TypePtr& type = {});
// The same check as a CASE over the unit written four times (_TV_P1, read from its column), whose
// first arm is the function's SQL over the unit (_TV_BODY).
std::string duckdb_known_unit_guard(std::string_view function, const datamodel::TypePtr& type = {});
// The same in a template over the unit's SQL text `unit`, and in a tree over `unit`.
std::string duckdb_known_unit_template(std::string_view function, const std::string& unit,
                                       const datamodel::TypePtr& type = {});
sqlg::SqlglotNode _sqlg_duckdb_known_unit(const sqlg::SqlgBuild& b, std::string_view function,
                                          const sqlg::SqlglotNode& unit,
                                          const datamodel::TypePtr& type = {});
// The refusals of a literal unit no form answers on BigQuery (" when defining ..." follows).
// The units DuckDB truncates to as no other dialect does, lower-case: a century or a millennium
// starting in a year ending in 00, where DATE_PART counts them from a year ending in 01 (a
// truncated date lies in the century before); a day of the week or of the year and the Julian
// day, truncated as to the day; the epoch, left as it is.
inline constexpr std::string_view kDuckDbNoTruncationUnits[] = {
    "century",   "centuries",   "cent",    "c",    "millennium", "millennia",
    "millenium", "millenniums", "mil",     "mils", "epoch",      "dow",
    "isodow",    "dayofweek",   "weekday", "doy",  "dayofyear",  "julian"};
// DuckDB's names of the century and the millennium, lower-case. DATE_PART counts them from a year
// ending in 01 (the 21st century from 2001), DuckDB's date_diff from one ending in 00: a
// difference reads both ends a year earlier, which counts the boundaries DATE_PART draws.
inline constexpr std::string_view kDuckDbCenturyUnits[] = {
    "century",   "centuries", "cent",        "c",   "millennium",
    "millennia", "millenium", "millenniums", "mil", "mils"};
// DuckDB's names of a decade.
inline const std::vector<std::string> kDuckDbDecadeNames = {"decade", "decades", "dec", "decs"};
// The names, each quoted as an SQL text, joined by ", ".
std::string _quoted_unit_names(std::span<const std::string_view> names);
// DuckDB SQL of the shift of a difference by the unit _TV_P1 read when the query runs: a year
// for a century or a millennium, none for any other unit.
const std::string& duckdb_century_shift();
// The fields of Trino's EXTRACT by the part's lower-case name: DuckDB's names of a part Trino
// gives with the same value (the day of week from Monday = 1, the year of the ISO week), and
// Trino's own. A part not listed (an epoch, a century, milliseconds) has no field there.
inline constexpr std::pair<std::string_view, std::string_view> kTrinoExtractFields[] = {
    {"year", "YEAR"},
    {"quarter", "QUARTER"},
    {"month", "MONTH"},
    {"week", "WEEK"},
    {"weekofyear", "WEEK"},
    {"day", "DAY"},
    {"dayofmonth", "DAY"},
    {"day_of_month", "DAY_OF_MONTH"},
    {"dow", "DAY_OF_WEEK"},
    {"dayofweek", "DAY_OF_WEEK"},
    {"weekday", "DAY_OF_WEEK"},
    {"isodow", "DAY_OF_WEEK"},
    {"day_of_week", "DAY_OF_WEEK"},
    {"doy", "DAY_OF_YEAR"},
    {"dayofyear", "DAY_OF_YEAR"},
    {"day_of_year", "DAY_OF_YEAR"},
    {"yow", "YEAR_OF_WEEK"},
    {"isoyear", "YEAR_OF_WEEK"},
    {"year_of_week", "YEAR_OF_WEEK"},
    {"hour", "HOUR"},
    {"minute", "MINUTE"},
    {"second", "SECOND"}};
// Trino's field of the lower-case part, empty where it has none.
inline std::string_view trino_extract_field(std::string_view part) {
  for (const auto& [name, field] : kTrinoExtractFields)
    if (name == part)
      return field;
  return {};
}
// Trino's name of a unit DuckDB reads by the lower-case `unit` ('d', 'mon', 'days' give 'day',
// 'month'), empty where Trino has no such unit.
std::string _trino_date_unit(std::string_view unit);
// DuckDB's names of Trino's lower-case `unit`, each quoted, joined by ", ".
std::string _trino_unit_names(std::string_view unit);
// Trino SQL of the unit _TV_P1 given when the query runs: DuckDB's other names of a unit as
// Trino's, any other text (NULL included) as it is; and how often it writes the unit (read from
// its column where the call declares it).
const std::string& _trino_run_time_unit_form();
int _trino_run_time_unit_writes();
sqlg::SqlglotNode _sqlg_trino_run_time_unit(const sqlg::SqlglotNode& unit);
// A template choosing by the literal unit: `form` of Trino's name of it, quoted, where it has one,
// else of the unit as written.
std::string _trino_units_template(const std::function<std::string(const std::string&)>& form);
// The serving runtime's name of a unit DuckDB reads by the lower-case `unit`: Trino's, and
// 'microsecond' for DuckDB's names of one; empty where it has no such unit.
std::string _serving_date_unit(std::string_view unit);
// The same choice as `_trino_units_template` by the serving runtime's names.
std::string _serving_units_template(const std::function<std::string(const std::string&)>& form);
// Whether Trino's `unit` (lower-case, quoted or not) is shorter than a day: of a DATE it takes
// none, so the DATE is read as its midnight.
bool _trino_unit_is_of_a_day(std::string_view unit);
// DuckDB's unit of a row read once (_TV_P1): one of those stops the query (its text at _TV_STOP,
// kDuckDbTruncUnitStop naming the feature), as the same unit written in the request is refused.
const std::string& duckdb_checked_trunc_unit();
// DuckDB's unit of a row for DATE_ADD read once (_TV_P1): anything but one word stops the query
// (its text at _TV_STOP, kDuckDbAddUnitStop naming the feature), since the interval text it
// joins would read ' day ' as a day and 'day 3 months' as more than a day.
const std::string& duckdb_checked_add_unit();
// DuckDB's interval of an amount (_TV_P1, written once) of the unit named `unit` (any case), by
// the function that makes it, for the names DuckDB's interval text reads as that unit; "" for
// another name.
std::string duckdb_interval_function(std::string_view unit);
// The same names, each list with its form.
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>&
duckdb_interval_functions();
inline constexpr std::string_view kDuckDbAddUnitStop =
    "DATE-ADD-NOT-SUPPORTED-DIALECT: DATE_ADD() on SQL dialect DUCKDB takes a unit of one word, "
    "in any case and without blanks";
// The serving runtime's unit of a row for DATE_ADD (each _TV_P1): anything but one word of ASCII
// letters, NULL aside, is the text at _TV_STOP (kServingAddUnitStop naming the feature), which the
// runtime refuses as an interval, where 'day 3 months' would have added three months more.
const std::string& serving_checked_add_unit();
inline constexpr std::string_view kServingAddUnitStop =
    "DATE-ADD-NOT-SUPPORTED-DIALECT: DATE_ADD() on SQL dialect DATAFUSION takes a unit of one "
    "word, in any case and without blanks";
inline constexpr std::string_view kDuckDbTruncUnitStop =
    "DATE-TRUNC-NOT-SUPPORTED-DIALECT: DATE_TRUNC() on SQL dialect DUCKDB takes no century, "
    "millennium, day of the week or of the year, Julian day or epoch";
// BigQuery's stop at a unit of a row that DuckDB's DATE_TRUNC refuses (kDuckDbTruncUnitStop).
inline constexpr std::string_view kBigQueryTruncUnitStop =
    "DATE_TRUNC() on SQL dialect BIGQUERY takes no century, millennium, day of the week or of the "
    "year, Julian day or epoch";
inline constexpr std::string_view kBigQueryDateTruncRefusal =
    "DATE_TRUNC() takes a unit from MICROSECOND to YEAR, or DECADE, on SQL dialect BIGQUERY";
inline constexpr std::string_view kBigQueryDateAddRefusal =
    "DATE_ADD() takes a unit from MICROSECOND to YEAR on SQL dialect BIGQUERY";
inline constexpr std::string_view kBigQueryDateSubtractRefusal =
    "DATE_SUBTRACT() takes a unit from MICROSECOND to YEAR on SQL dialect BIGQUERY";
inline constexpr std::string_view kBigQueryDateDiffRefusal =
    "DATE_DIFF() takes a unit from MICROSECOND to YEAR on SQL dialect BIGQUERY";
inline constexpr std::string_view kBigQueryDatePartRefusal =
    "DATE_PART() takes the unit YEAR, QUARTER, MONTH, WEEK, DAY, HOUR, MINUTE, SECOND, "
    "MILLISECOND, MICROSECOND, ISOYEAR, DOY, DOW, DECADE, CENTURY or MILLENNIUM on SQL dialect "
    "BIGQUERY; of an INTERVAL, "
    "YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MILLISECOND or MICROSECOND";
// DuckDB's names of the day of week from Sunday = 0 and of the ISO week's year, as patterns of a
// unit a column gives: DATE_PART reads them as 'isodow' (Monday = 1) and 'isoyear'.
inline constexpr const char* kDuckDbWeekdayNames = "^(?i)(dow|dayofweek|weekday)$";
inline constexpr const char* kDuckDbWeekYearNames = "^(?i)yow$";
// The forms of the date parts, each by every name DuckDB gives it, one for each part `form`
// gives SQL for.
std::vector<BigQueryUnitForm>
_bigquery_date_part_forms(const std::function<std::string(std::string_view)>& form);
// BigQuery's DATE_SUBTRACT and DATE_DIFF of the columns _tv_s1 and _tv_s2, _tv_d1 and _tv_d2.
std::vector<BigQueryUnitForm> _bigquery_subtract_forms();
std::vector<BigQueryUnitForm> _bigquery_diff_forms();
// BigQuery's DATE_TRUNC of the column _tv_tt by unit, for a DATE or a TIMESTAMP.
std::vector<BigQueryUnitForm> _bigquery_trunc_forms(bool is_date);
// BigQuery's DATE_PART of the column _tv_pt by unit, for a DATE or TIMESTAMP or an INTERVAL.
std::vector<BigQueryUnitForm> _bigquery_part_forms(bool is_interval);
// An interval in words ("1 day 2 hours") as BigQuery SQL over the value's SQL.
std::string _bigquery_interval_words_sql(const std::string& value);
// INTERVAL 'amount' unit, the same in every dialect.
sqlg::SqlglotNode _sqlg_interval_n(std::string_view amount, std::string_view unit);
// What a builder yields for a run-time unit it does not support: a NULL of the result type on
// Trino and DataFusion, a call of error(message) that fails the query elsewhere.
sqlg::SqlglotNode _sqlg_invalid_unit_result(const sqlg::SqlgBuild& b, std::string_view message,
                                            std::string_view type_sql);
sqlg::SqlglotNode _sqlg_timestamp(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& expr);
sqlg::SqlglotNode _sqlg_date(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& expr);
// UPPER(TRIM(CAST(unit AS VARCHAR))): a run-time unit read case-blind and without blanks.
sqlg::SqlglotNode _sqlg_unit_upper(const sqlg::SqlgBuild& b, std::string_view param);
// The unit as a compile-time text: a literal's text lower-cased (not trimmed), else "".
std::string _sqlg_unit_str(const sqlg::SqlgBuild& b, std::string_view param);
sqlg::SqlglotNode _sqlg_extract_unit(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& value,
                                     std::string_view part);
sqlg::SqlglotNode _sqlg_extract_bigint(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& value,
                                       std::string_view part);
// CASE WHEN amount <> 0 THEN CONCAT(CAST(amount AS VARCHAR), suffix) ELSE '' END: a negative
// amount keeps its sign.
sqlg::SqlglotNode _sqlg_append_if_nonzero(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& amount,
                                          std::string_view suffix);

// True when the month of `timestamp` is January to June.
sqlg::SqlglotNode _sqlg_date_trunc_month_le6(const sqlg::SqlgBuild& b,
                                             const sqlg::SqlglotNode& timestamp);

// The difference helpers each compute end - start. `guarded`: a DuckDB unit the data gives is
// checked as a unit (duckdb_known_unit_guard) where it is read, from its column.
sqlg::SqlglotNode _sqlg_duckdb_date_diff(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& unit,
                                         const sqlg::SqlglotNode& start,
                                         const sqlg::SqlglotNode& end, bool guarded = false);
sqlg::SqlglotNode _sqlg_df_calendar_diff(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& unit,
                                         const sqlg::SqlglotNode& start,
                                         const sqlg::SqlglotNode& end);
sqlg::SqlglotNode _sqlg_date_diff_days(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& start,
                                       const sqlg::SqlglotNode& end);
sqlg::SqlglotNode _sqlg_duckdb_date_sub(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& unit,
                                        const sqlg::SqlglotNode& start,
                                        const sqlg::SqlglotNode& end);
sqlg::SqlglotNode _sqlg_elapsed_date_part(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& unit,
                                          const sqlg::SqlglotNode& start,
                                          const sqlg::SqlglotNode& end);
sqlg::SqlglotNode _sqlg_trino_elapsed(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& unit,
                                      const sqlg::SqlglotNode& start, const sqlg::SqlglotNode& end);
// The units (lower-case) Trino's date_diff counts the complete units elapsed of.
inline constexpr std::string_view kTrinoElapsedUnits[] = {
    "millisecond", "second", "minute", "hour", "day", "week", "month", "quarter", "year"};
// Trino SQL of the complete units of `unit` (lower-case) elapsed from _TV_P1 to _TV_P2, each end
// written once; empty for a unit counted from the span's DATE_PART instead.
std::string _trino_elapsed_form(std::string_view unit);
// The same count by a unit the data gives (_TV_P3), read as DuckDB's names of it when the query
// runs; and how often it writes `placeholder` (an end or the unit).
const std::string& _trino_run_time_elapsed_form();
int _trino_run_time_elapsed_writes(std::string_view placeholder);
// The serving runtime's complete months or years ("month", "year") from _TV_P1 to _TV_P2, as
// DuckDB's date_sub counts them, as SQL text over the two placeholders; empty for another unit.
std::string _serving_elapsed_form(std::string_view unit);
// DATE_DIFF's (or, `elapsed`, DATE_SUBTRACT's) count on the serving runtime from _TV_P1 to _TV_P2
// by a unit the data gives (_TV_P3), which is written once; and how often it writes each end.
// The serving runtime's count of a clock unit (week to microsecond) or of quarters from _TV_P1 to
// _TV_P2: the boundaries crossed, or the complete units; empty for another unit.
std::string _serving_clock_form(std::string_view unit, bool complete);
const std::string& _serving_run_time_unit_form(bool elapsed);
int _serving_run_time_unit_writes(bool elapsed);

// --- Builders ----------------------------------------------------------------------------------

sqlg::SqlglotNode _sqlg_current_timestamp(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_from_iso8601_timestamp(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_to_iso8601(const sqlg::SqlgBuild& b);
// The duration text of an interval: each non-zero component with its designator, the T always.
sqlg::SqlglotNode _sqlg_to_iso8601_interval(const sqlg::SqlgBuild& b,
                                            const sqlg::SqlglotNode& value);
sqlg::SqlglotNode _sqlg_from_unixtime(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_utc_to_local(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_local_to_utc(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_to_unixtime(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_interval_to_ms(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_date_trunc(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_last_day_of(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_first_day_of(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_days_in(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_date_sequence(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_from_iso8601_interval(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_interval_parse(const sqlg::SqlgBuild& b);
// The duration text of an argument known when the query is compiled: a literal, looked for
// through parentheses and casts (eight expressions at most); none otherwise.
std::optional<std::string> _sqlg_const_duration_text(const sqlg::SqlgBuild& b,
                                                     const sqlg::ExprPtr& duration_param);
// BigQuery's interval of a duration text, as the syntax-tree emitter writes it from the parsed
// parts; none for a text that does not parse. The template emitter writes the same.
std::optional<std::string> _bigquery_interval_of_text(const std::string& text);
// Trino interval literals of parsed parts (years ... nanoseconds; padded with zeros to nine).
sqlg::SqlglotNode _sqlg_trino_interval_from_parts(const std::vector<std::int64_t>& parts);
// Whether parsed parts hold both years or months and days or times: Trino has no interval of
// both, and adds no interval of one kind to one of the other.
bool _trino_interval_parts_mix_fields(const std::vector<std::int64_t>& parts);
// INTERVAL_PARSE's refusal of such a duration text on Trino, without the feature.
std::string _trino_mixed_interval_refusal(const std::string& text);
// Trino's interval of a duration text, as the syntax-tree emitter writes it; none for a text
// that does not parse.
std::optional<std::string> _trino_interval_of_text(const std::string& text);
sqlg::SqlglotNode _sqlg_date_add(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_date_diff(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_date_subtract(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_date_format(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_date_parse(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_date_part(const sqlg::SqlgBuild& b);

// A format of DuckDB's directives (the catalogue's) in a dialect's own directives, for writing a
// text (DATE_FORMAT) or for reading one (DATE_PARSE), each directive read longest first; `fault`
// names the first directive the dialect has no form of, the format then empty. DuckDB's format is
// its own. The text may be a string literal's SQL: no form holds a quote or a backslash.
struct FormatInDialect {
  std::string format;
  std::string fault;
};
FormatInDialect _strftime_format_in_dialect(shared::LanguageEnum language, std::string_view format,
                                            bool parsing);
// The same for one dialect, of a format the request's check has accepted there (one it would
// refuse stops the compilation as a broken invariant): Trino's MySQL-style codes, BigQuery's
// format elements (years in four digits, %S.%f as its seconds with six decimals ...), the serving
// runtime's (fractions as %6f and %3f).
std::string _strftime_format_to_trino_date_format(std::string_view format, bool parsing = false);
std::string _strftime_format_to_bigquery_format(std::string_view format, bool parsing = false);
std::string _strftime_format_to_serving_format(std::string_view format, bool parsing = false);
// Whether a strftime-style format reads a zone (%z or %Z): DuckDB's strptime then gives a
// TIMESTAMP WITH TIME ZONE.
bool _strftime_format_reads_zone(std::string_view format);
// Whether it reads a year (or a whole date, or epoch seconds), on DuckDB or on BigQuery.
bool _strftime_format_reads_year(std::string_view format);
// FROM_ISO8601_TIMESTAMP of the SQL `text` on DuckDB, BigQuery and Trino, the text written once
// on DuckDB and twice on the others (where it is read from a column): a
// text with an offset after its time is the UTC time of that instant, one without the time it
// writes, a time of 24:00 the start of the next day, and a text that is no timestamp NULL (on
// DuckDB and BigQuery).
std::string _iso8601_timestamp_sql(shared::LanguageEnum language, const std::string& text);
// BigQuery SQL of the TIMESTAMP a text names as DuckDB's cast reads it, the text written twice
// (where it is read from a column): between blanks, a time of hours and minutes alone, a fraction
// finer than microseconds (cut) and a time of 24:00 (the next day's start) included. `reader` is
// the BigQuery function that reads the text so prepared: SAFE.TIMESTAMP for NULL where it names no
// timestamp, TIMESTAMP to stop.
// `day_text`, where given, is the text the end of a day is told by (the same day and time as
// `text`, which it writes in the place of the second reading).
std::string _bigquery_timestamp_of_text_sql(const std::string& text, const std::string& reader,
                                            const std::string& day_text = {});

// The components of an ISO-8601 duration: one capturing group per pattern, the DuckDB function
// that makes an interval of the number. Unanchored: the P or the T tells months from minutes.
// A component may carry a minus sign, the seconds a fraction: TO_ISO8601 writes both.
inline constexpr std::pair<std::string_view, std::string_view> _ISO8601_INTERVAL_PATTERNS[] = {
    {"P(?:(-?\\d+)Y)", "to_years"},
    {"P(?:-?\\d+Y)?(?:(-?\\d+)M)", "to_months"},
    {"P(?:-?\\d+Y)?(?:-?\\d+M)?(?:(-?\\d+)D)", "to_days"},
    {"T(?:(-?\\d+)H)", "to_hours"},
    {"T(?:-?\\d+H)?(?:(-?\\d+)M)", "to_minutes"},
    {"T(?:-?\\d+H)?(?:-?\\d+M)?(?:(-?\\d+(?:\\.\\d+)?)S)", "to_seconds"}};
// FROM_ISO8601_INTERVAL's DuckDB and BigQuery templates, built from the patterns.
const std::string& _ISO8601_DUCKDB();
const std::string& _ISO8601_BIGQUERY();
// FROM_ISO8601_INTERVAL's SQL over the text's SQL `text`, written once; NULL for NULL. A stop
// raises the text `stop` gives (SQL of the text that names the feature), written once too.
std::string _duckdb_from_iso8601_interval_sql(const std::string& text, const std::string& stop);
std::string _bigquery_from_iso8601_interval_sql(const std::string& text, const std::string& stop);
// FROM_ISO8601_INTERVAL's Trino SQL over the text's SQL `text`, written once for each part and
// once more (where it is read from a column): a DAY TO SECOND
// interval, NULL for NULL; a row with years or months or a finer fraction than milliseconds stops
// the query with the text `stop` gives.
std::string _trino_from_iso8601_interval_sql(const std::string& text, const std::string& stop);
// Trino's interval of a written duration text, of its own type (YEAR TO MONTH for years and
// months alone); a NULL interval for a text that is no duration; nullopt where the duration is no
// single Trino interval, refused in the words of `_trino_iso8601_refusal`.
std::optional<sqlg::SqlglotNode> _sqlg_trino_iso8601_interval_of_text(const std::string& text);
std::optional<std::string> _trino_iso8601_interval_of_text(const std::string& text);
std::string _trino_iso8601_refusal(const std::string& text);
// TO_ISO8601's SQL of an interval over its SQL `value`, written once: each non-zero component
// with its sign, the seconds with their fraction, the T always; PT0S for a zero interval, NULL for
// NULL.
std::string _duckdb_to_iso8601_interval_sql(const std::string& value);
std::string _bigquery_to_iso8601_interval_sql(const std::string& value);
// Trino's writes the value once for each component (read from its column).
std::string _trino_to_iso8601_interval_sql(const std::string& value);
std::string _serving_to_iso8601_interval_sql(const std::string& value);

// --- Definition factories, in registration order ---------------------------------------------

datamodel::FunctionConfig current_timestamp_function();
datamodel::FunctionConfig from_iso8601_timestamp_function();
datamodel::FunctionConfig to_iso8601_function();
datamodel::FunctionConfig from_unixtime_function();
datamodel::FunctionConfig utc_to_local_function();
datamodel::FunctionConfig local_to_utc_function();
datamodel::FunctionConfig to_unixtime_function();
datamodel::FunctionConfig interval_to_ms_function();
datamodel::FunctionConfig date_trunc_function();
datamodel::FunctionConfig last_day_of_function();
datamodel::FunctionConfig first_day_of_function();
datamodel::FunctionConfig days_in_function();
datamodel::FunctionConfig date_sequence_function();
datamodel::FunctionConfig date_add_function();
datamodel::FunctionConfig date_subtract_function();
datamodel::FunctionConfig date_diff_function();
datamodel::FunctionConfig from_iso8601_interval_function();
datamodel::FunctionConfig interval_parse_function();
datamodel::FunctionConfig date_format_function();
datamodel::FunctionConfig date_parse_function();
datamodel::FunctionConfig date_part_function();

} // namespace dateandtime

// The module's registration table, in source order.
const functions::CatalogueModule& dateandtime_module();

} // namespace tarnvale::translator::functions::sql
