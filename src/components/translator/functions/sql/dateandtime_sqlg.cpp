#include <algorithm>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/dateandtime.h"
#include "components/translator/sqlg/nodes.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "sqltree/builders.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql::dateandtime {

using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;
using sqltree::NodeList;

namespace {

SqlglotNode cp(const SqlglotNode& n) {
  return n->copy();
}
SqlglotNode number(std::string_view text) {
  return sqltree::literal_number(text);
}
SqlglotNode text(std::string_view t) {
  return sqltree::literal_string(t);
}
SqlglotNode arg(const SqlgBuild& b, std::string_view name) {
  return b.recurse(b.p(name));
}
SqlglotNode cast_to(const SqlgBuild& b, const SqlglotNode& n, std::string_view type) {
  return sqltree::cast(cp(n), _sqlg_data_type(b, type), false);
}
SqlglotNode case_if(SqlglotNode condition, SqlglotNode then, SqlglotNode otherwise) {
  return sqltree::make(Kind::Case,
                       {{"ifs", NodeList{sqltree::make(Kind::If, {{"this", std::move(condition)},
                                                                  {"true", std::move(then)}})}},
                        {"default", std::move(otherwise)}});
}
std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return s;
}
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return s;
}
// The unit text that picks a branch: a string literal's own text, else the literal argument's.
std::string unit_text(const SqlgBuild& b, const SqlglotNode& unit) {
  if (unit->is_string())
    return lower(unit->name());
  return _sqlg_unit_str(b, "unit");
}
bool literal_param(const SqlgBuild& b, std::string_view name) {
  const auto p = b.p(name);
  return p && p->is_literal();
}
bool is_date_param(const SqlgBuild& b, std::string_view name) {
  const auto type = b.gto(b.p(name));
  return type && type->is_date();
}
// The base of a unit a column gives on Trino: a DATE as its midnight, since Trino takes no unit
// shorter than a day of a DATE and DuckDB reads any (its DATE of the result drops the time of day).
SqlglotNode trino_run_time_unit_base(const SqlgBuild& b, const SqlglotNode& base) {
  return is_date_param(b, "timestamp") ? _sqlg_timestamp(b, base) : base;
}
// The months from S to E by the calendar: (year(E) - year(S)) * 12 + (month(E) - month(S)).
SqlglotNode calendar_months(const SqlgBuild& b, const SqlglotNode& s, const SqlglotNode& e) {
  const SqlglotNode years = _sqlg_extract_bigint(b, e, "year") - _sqlg_extract_bigint(b, s, "year");
  const SqlglotNode months =
      _sqlg_extract_bigint(b, e, "month") - _sqlg_extract_bigint(b, s, "month");
  return years * number("12") + months;
}

// The spellings of the week that the engines' date_diff and date_trunc read.
bool is_week_unit(std::string_view u) {
  return u == "week" || u == "weeks" || u == "w" || u == "weekofyear" || u == "yearweek";
}

// A unit that can be written as a bare word of SQL (EXTRACT(YEAR FROM ...), a BigQuery unit).
bool is_unit_word(std::string_view u) {
  if (u.empty())
    return false;
  for (char c : u)
    if (!((c >= 'a' && c <= 'z') || c == '_'))
      return false;
  return true;
}

// The dialect's difference call. A unit that is no string literal stays an argument of an
// ordinary call: the typed node keeps only a unit word.
SqlglotNode diff_node(const SqlglotNode& unit, const SqlglotNode& start, const SqlglotNode& end) {
  if (!unit->is_string())
    return sqltree::anonymous("date_diff", {cp(unit), cp(start), cp(end)});
  return sqltree::make(Kind::DateDiff,
                       {{"unit", cp(unit)}, {"this", cp(end)}, {"expression", cp(start)}});
}

} // namespace

// --- Toolkit -----------------------------------------------------------------------------------

SqlglotNode _sqlg_data_type(const SqlgBuild& b, std::string_view type_sql) {
  return sqltree::DataType::build(type_sql, sqlg::sqlglot_dialect_name(b.ctx->base_language));
}

SqlglotNode _sqlg_interval_n(std::string_view amount, std::string_view unit) {
  return sqltree::make(Kind::Interval, {{"this", text(amount)}, {"unit", sqltree::var(unit)}});
}

SqlglotNode _sqlg_invalid_unit_result(const SqlgBuild& b, std::string_view message,
                                      std::string_view type_sql) {
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::TRINO || language == LanguageEnum::DATAFUSION)
    return sqltree::cast(sqltree::null(), _sqlg_data_type(b, type_sql), false);
  return sqlg::sqlg_func("error", {b.stop_text(message)});
}

SqlglotNode _sqlg_timestamp(const SqlgBuild& b, const SqlglotNode& expr) {
  return cast_to(b, expr, "TIMESTAMP");
}

SqlglotNode _sqlg_date(const SqlgBuild& b, const SqlglotNode& expr) {
  return cast_to(b, expr, "DATE");
}

SqlglotNode _sqlg_unit_upper(const SqlgBuild& b, std::string_view param) {
  const SqlglotNode unit = cast_to(b, arg(b, param), "VARCHAR");
  return sqltree::make(Kind::Upper, {{"this", sqltree::make(Kind::Trim, {{"this", unit}})}});
}

std::string _sqlg_unit_str(const SqlgBuild& b, std::string_view param) {
  const auto expr = b.p(param);
  if (expr && expr->is_literal())
    return lower(expr->get_value_str());
  return "";
}

SqlglotNode _sqlg_extract_unit(const SqlgBuild&, const SqlglotNode& value, std::string_view part) {
  return sqltree::make(
      Kind::Extract, {{"this", sqltree::var(upper(std::string(part)))}, {"expression", cp(value)}});
}

SqlglotNode _sqlg_extract_bigint(const SqlgBuild& b, const SqlglotNode& value,
                                 std::string_view part) {
  return cast_to(b, _sqlg_extract_unit(b, value, part), "BIGINT");
}

SqlglotNode _sqlg_append_if_nonzero(const SqlgBuild& b, const SqlglotNode& amount,
                                    std::string_view suffix) {
  return case_if(
      sqltree::neq(cp(amount), number("0")),
      sqltree::make(Kind::Concat,
                    {{"expressions", NodeList{cast_to(b, amount, "VARCHAR"), text(suffix)}}}),
      text(""));
}

// --- Current time and ISO-8601 texts ---------------------------------------------------------

SqlglotNode _sqlg_current_timestamp(const SqlgBuild& b) {
  SqlglotNode now = sqltree::make(Kind::CurrentTimestamp);
  if (b.ctx->base_language != LanguageEnum::DUCKDB)
    return now;
  // Whole seconds and no zone, as every other value of the type.
  return _sqlg_timestamp(
      b, sqltree::make(Kind::TimestampTrunc, {{"this", now}, {"unit", text("second")}}));
}

namespace {
// A time of 24:00 (no seconds or fraction beyond zero) right after a full date: the midnight that
// ends the day, which DuckDB reads as the next day's start and BigQuery and Trino do not read.
constexpr std::string_view kIsoEndOfDay =
    "'^[0-9]{4}-[0-9]{2}-[0-9]{2}[T ]24:00(:00([.]0*)?)?($|[^0-9.:])'";
// The same day's start, which the end of day is one day after.
constexpr std::string_view kIsoEndOfDayTime = "'[T ]24:00(:00([.]0*)?)?'";
} // namespace

std::string _bigquery_timestamp_of_text_sql(const std::string& text, const std::string& reader,
                                            const std::string& day_text) {
  // BigQuery reads its own form with either a T or a blank between date and time, an offset
  // included, and UTC without one. Like DuckDB's cast it also reads a text between blanks, a
  // time of hours and minutes alone (an offset after it too), and a fraction finer than
  // microseconds, cut to microseconds (BigQuery reads six digits at most, and its cast keeps
  // nanoseconds). A time of 24:00 is read as the day's start, and the day is added by a test of
  // the trimmed text: its fraction is cut after six digits where it is read, so a fraction whose
  // first six digits are zeros ends the day as well.
  const std::string prepared =
      "REGEXP_REPLACE(REGEXP_REPLACE(TRIM(" + text +
      "), r'^(\\d{4}-\\d{1,2}-\\d{1,2}[T ]\\d{1,2}:\\d{2})( ?(Z|[+-]\\d{2}(:?\\d{2})?))?$', "
      "r'\\1:00\\2'), r'(\\.\\d{6})\\d+', r'\\1')";
  return "TIMESTAMP_ADD(" + reader + "(REGEXP_REPLACE(" + prepared +
         ", r'^([0-9]{4}-[0-9]{1,2}-[0-9]{1,2})[T ]24:00(:00([.]0*)?)?($|[^0-9.:])', "
         "r'\\1T00:00:00\\4')), INTERVAL IF(REGEXP_CONTAINS(TRIM(" +
         (day_text.empty() ? text : day_text) +
         "), r'^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}[T ]24:00(:00([.](0{6}[0-9]*|0*))?)?($|[^0-9.:])'), "
         "1, 0) DAY)";
}

std::string _iso8601_timestamp_sql(LanguageEnum language, const std::string& text) {
  const std::string end_of_day(kIsoEndOfDay);
  if (language == LanguageEnum::BIGQUERY)
    return _bigquery_timestamp_of_text_sql(text, "SAFE.TIMESTAMP");
  // Trino's reading is zoned (in the text's offset or the session's zone): its time in UTC is the
  // naive TIMESTAMP declared. A text that is no ISO 8601 timestamp is NULL, where Trino's reading
  // stops the query. Trino reads a T alone between date and time and no blank around the text:
  // the text is trimmed and a blank after the date read as the T, as DuckDB and BigQuery read it.
  if (language == LanguageEnum::TRINO) {
    // The end of day is read as the day's start (a T after the date as well), and the day added
    // by the same test of the text.
    return "date_add('day', IF(regexp_like(trim(" + text + "), " + end_of_day +
           "), 1, 0), CAST(TRY(FROM_ISO8601_TIMESTAMP(regexp_replace(regexp_replace(trim(" + text +
           "), '^([0-9]{4}-[0-9]{2}-[0-9]{2}) ', '$1T'), "
           "'^([0-9]{4}-[0-9]{2}-[0-9]{2})T24:00(:00([.]"
           "0*)?)?($|[^0-9.:])', '$1T00:00:00$4'))) AT TIME ZONE 'UTC' AS TIMESTAMP))";
  }
  // DuckDB's TIMESTAMP drops an offset: the text is read as the instant it names, then as that
  // instant's time in UTC.
  return "(SELECT CASE WHEN regexp_matches(_tv_s, '\\d:\\d\\d(:\\d\\d(\\.\\d*)?)?\\s*(Z|[+-]"
         "\\d\\d(:?\\d\\d)?)$') THEN timezone('UTC', TRY_CAST(_tv_s AS TIMESTAMPTZ)) ELSE "
         "TRY_CAST(_tv_s AS TIMESTAMP) END FROM (SELECT " +
         text + " AS _tv_s))";
}

SqlglotNode _sqlg_from_iso8601_timestamp(const SqlgBuild& b) {
  const SqlglotNode s = arg(b, "string");
  const auto language = b.ctx->base_language;
  switch (language) {
  case LanguageEnum::DUCKDB:
  case LanguageEnum::BIGQUERY:
  case LanguageEnum::TRINO: {
    const auto select =
        sqltree::parse_one("SELECT " + _iso8601_timestamp_sql(language, ":iso_text"),
                           sqlg::sqlglot_dialect_name(language));
    return sqltree::replace_placeholders(select->list("expressions").at(0), {{"iso_text", s}});
  }
  default:
    return sqltree::make(Kind::UnixToTime, {{"this", s}});
  }
}

// --- Truncation --------------------------------------------------------------------------------

SqlglotNode _sqlg_date_trunc_month_le6(const SqlgBuild& b, const SqlglotNode& timestamp) {
  return sqltree::lte(_sqlg_extract_bigint(b, timestamp, "month"), number("6"));
}

const std::string& duckdb_checked_trunc_unit() {
  static const std::string form =
      "list_transform([_TV_P1], _tv_lp_u -> CASE WHEN lower(_tv_lp_u) IN (" +
      _quoted_unit_names(kDuckDbNoTruncationUnits) + ") THEN error(_TV_STOP) ELSE _tv_lp_u END)[1]";
  return form;
}

const std::string& duckdb_checked_add_unit() {
  static const std::string form =
      "list_transform([CAST(_TV_P1 AS VARCHAR)], _tv_lp_au -> CASE WHEN _tv_lp_au IS NULL OR "
      "regexp_full_match(_tv_lp_au, '[A-Za-z]+') THEN _tv_lp_au ELSE error(_TV_STOP) END)[1]";
  return form;
}

const std::string& serving_checked_add_unit() {
  static const std::string form =
      "CASE WHEN translate(CAST(_TV_P1 AS VARCHAR), "
      "'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz', '') <> '' OR CAST(_TV_P1 AS "
      "VARCHAR) = '' THEN _TV_STOP ELSE CAST(_TV_P1 AS VARCHAR) END";
  return form;
}

SqlglotNode _sqlg_date_trunc(const SqlgBuild& b) {
  const auto unit_param = b.p("unit");
  const SqlglotNode unit = b.recurse(unit_param);
  const SqlglotNode timestamp = arg(b, "timestamp");
  const bool literal_unit = unit_param && unit_param->is_literal();
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_units(b, "DATE-TRUNC-NOT-SUPPORTED-DIALECT", kBigQueryDateTruncRefusal,
                                {{"_tv_tt", timestamp}},
                                _bigquery_trunc_forms(is_date_param(b, "timestamp")),
                                kDuckDbNoTruncationUnits, kBigQueryTruncUnitStop);
  // A unit known only at run time stays an ordinary call, which every dialect renders as written;
  // on Trino DuckDB's other names of a unit are written as Trino's, a literal's here and a
  // column's when the query runs.
  const bool trino = b.ctx->base_language == LanguageEnum::TRINO;
  // The serving runtime reads a unit by one name only, as its other date functions are given it.
  const bool serving = b.ctx->base_language == LanguageEnum::DATAFUSION;
  std::string named = !literal_unit ? ""
                      : trino       ? _trino_date_unit(_sqlg_unit_str(b, "unit"))
                      : serving     ? _serving_date_unit(_sqlg_unit_str(b, "unit"))
                                    : "";
  // Of a DATE, a unit shorter than a day is taken of its midnight, as one the data gives is.
  const SqlglotNode literal_base =
      trino && _trino_unit_is_of_a_day(named) ? trino_run_time_unit_base(b, timestamp) : timestamp;
  SqlglotNode node =
      literal_unit ? sqltree::make(Kind::DateTrunc, {{"unit", named.empty() ? unit : text(named)},
                                                     {"this", literal_base}})
      : trino      ? sqltree::anonymous("date_trunc", {_sqlg_trino_run_time_unit(unit),
                                                       trino_run_time_unit_base(b, timestamp)})
      : b.ctx->base_language == LanguageEnum::DUCKDB
          ? sqltree::anonymous(
                "date_trunc",
                {_sqlg_replace_column(
                     _sqlg_replace_column(
                         _sqlg_parse_expression(duckdb_checked_trunc_unit(), "duckdb",
                                                "DUCKDB-FORM-PARSE",
                                                "A DuckDB form of the catalogue does not parse."),
                         "_TV_STOP", b.stop_text(kDuckDbTruncUnitStop)),
                     "_TV_P1", _sqlg_duckdb_known_unit(b, "DATE_TRUNC", unit)),
                 timestamp})
          : sqltree::anonymous("date_trunc", {unit, timestamp});
  if (is_date_param(b, "timestamp"))
    return _sqlg_date(b, node);
  // DuckDB answers a literal day-or-longer unit with a DATE and a run-time one with a TIMESTAMP;
  // the serving runtime is read the same way by the engines that stand in for it. A TIMESTAMP
  // truncated is declared a TIMESTAMP whatever the unit.
  if (b.ctx->base_language == LanguageEnum::DUCKDB || serving)
    return _sqlg_timestamp(b, node);
  return node;
}

// --- Arithmetic --------------------------------------------------------------------------------

namespace {

// DataFusion's interval: a literal when value and unit are both known, else one built from text.
// The interval text is joined with ||, which keeps a NULL value or unit NULL: CONCAT would skip
// it and leave a text that is no interval, or a number without its unit.
SqlglotNode joined_text(SqlglotNode left, SqlglotNode right) {
  return sqltree::make(Kind::DPipe, {{"this", std::move(left)}, {"expression", std::move(right)}});
}

// The units DataFusion's SQL reads as the field of an interval literal (INTERVAL '2' DAY); an
// abbreviation there ('d', 'mon') is no field, and the literal would not parse.
bool df_interval_field(std::string_view unit) {
  static constexpr std::string_view kFields[] = {
      "year",    "years",       "quarter",      "month",       "months",      "week",    "weeks",
      "day",     "days",        "hour",         "hours",       "minute",      "minutes", "second",
      "seconds", "millisecond", "milliseconds", "microsecond", "microseconds"};
  const std::string u = lower(std::string(unit));
  return std::find(std::begin(kFields), std::end(kFields), u) != std::end(kFields);
}

bool is_quarter(std::string_view unit) {
  const std::string u = lower(std::string(unit));
  return u == "quarter" || u == "quarters";
}

// The runtime's interval texts have no quarter: a quarter is three months, as DuckDB reads it.
// A unit from a column is read for it by name, the value and the unit written once each.
SqlglotNode df_interval(const SqlgBuild& b, const SqlglotNode& value, const std::string* unit_name,
                        const SqlglotNode& unit) {
  const auto value_param = b.p("value");
  const bool quarter = unit_name && is_quarter(*unit_name);
  if (value_param && value_param->is_literal() && unit_name && df_interval_field(*unit_name)) {
    if (!quarter)
      return _sqlg_interval_n(value_param->get_value_str(), *unit_name);
    const value::Value v = value_param->get_value();
    std::int64_t months = 0;
    if (v.is_int() && !__builtin_mul_overflow(v.as_int(), std::int64_t{3}, &months))
      return _sqlg_interval_n(std::to_string(months), "month");
  }
  if (unit_name) {
    const SqlglotNode amount = quarter ? sqltree::mul(cp(value), number("3")) : cp(value);
    return cast_to(b,
                   joined_text(cast_to(b, amount, "VARCHAR"),
                               text(quarter ? std::string(" month") : " " + *unit_name)),
                   "INTERVAL");
  }
  const auto by_unit = [&](SqlglotNode for_quarter, SqlglotNode otherwise) {
    NodeList ifs;
    for (const char* name : {"quarter", "quarters"})
      ifs.push_back(sqltree::make(Kind::If, {{"this", text(name)}, {"true", cp(for_quarter)}}));
    return sqltree::make(
        Kind::Case, {{"this", sqltree::make(Kind::Lower, {{"this", cast_to(b, unit, "VARCHAR")}})},
                     {"ifs", std::move(ifs)},
                     {"default", std::move(otherwise)}});
  };
  const SqlglotNode amount = sqltree::mul(cp(value), by_unit(number("3"), number("1")));
  const SqlglotNode checked = _sqlg_replace_column(
      _sqlg_replace_column(
          _sqlg_parse_expression(serving_checked_add_unit(), "datafusion", "SERVING-FORM-PARSE",
                                 "A serving form of the catalogue does not parse."),
          "_TV_STOP", b.stop_text(kServingAddUnitStop)),
      "_TV_P1", unit);
  const SqlglotNode named = by_unit(text("month"), checked);
  return cast_to(b, joined_text(cast_to(b, amount, "VARCHAR"), joined_text(text(" "), named)),
                 "INTERVAL");
}

} // namespace

const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>&
duckdb_interval_functions() {
  // DuckDB's interval text reads each of these names (in any case) as the unit its function
  // makes; milliseconds are counted in microseconds, which keeps every BIGINT amount exact.
  static const std::vector<std::pair<std::string_view, std::vector<std::string_view>>> table = {
      {"to_days(_TV_P1)", {"day", "days", "d", "dayofmonth"}},
      {"to_weeks(_TV_P1)", {"week", "weeks", "w", "weekofyear"}},
      {"to_months(_TV_P1)", {"month", "months", "mon", "mons"}},
      {"to_quarters(_TV_P1)", {"quarter", "quarters"}},
      {"to_years(_TV_P1)", {"year", "years", "y", "yr", "yrs"}},
      {"to_decades(_TV_P1)", {"decade", "decades", "dec", "decs"}},
      {"to_centuries(_TV_P1)", {"century", "centuries", "cent", "c"}},
      {"to_millennia(_TV_P1)",
       {"millennium", "millennia", "millenium", "millenniums", "mil", "mils"}},
      {"to_hours(_TV_P1)", {"hour", "hours", "h", "hr", "hrs"}},
      {"to_minutes(_TV_P1)", {"minute", "minutes", "m", "min", "mins"}},
      {"to_seconds(_TV_P1)", {"second", "seconds", "s", "sec", "secs"}},
      {"to_microseconds(_TV_P1 * 1000)",
       {"millisecond", "milliseconds", "ms", "msec", "msecs", "msecond", "mseconds"}},
      {"to_microseconds(_TV_P1)",
       {"microsecond", "microseconds", "us", "usec", "usecs", "usecond", "useconds"}}};
  return table;
}

std::string duckdb_interval_function(std::string_view unit) {
  const std::string named = lower(std::string(unit));
  for (const auto& [form, names] : duckdb_interval_functions())
    if (std::find(names.begin(), names.end(), named) != names.end())
      return std::string(form);
  return {};
}

SqlglotNode _sqlg_date_add(const SqlgBuild& b) {
  const bool is_date = is_date_param(b, "timestamp");
  SqlglotNode base = arg(b, "timestamp");
  if (!is_date)
    base = _sqlg_timestamp(b, base);
  const SqlglotNode value = arg(b, "value");
  const auto unit_param = b.p("unit");
  const SqlglotNode unit = b.recurse(unit_param);
  const auto language = b.ctx->base_language;
  auto as_base = [&](SqlglotNode r) { return is_date ? _sqlg_date(b, r) : r; };
  // DuckDB's other names of a unit are written as Trino's, a column's when the query runs.
  if (language == LanguageEnum::TRINO) {
    if (!unit->is_string())
      return as_base(sqltree::anonymous(
          "date_add", {_sqlg_trino_run_time_unit(unit), value, trino_run_time_unit_base(b, base)}));
    const std::string named = _trino_date_unit(lower(unit->name()));
    const SqlglotNode moved =
        _trino_unit_is_of_a_day(named) ? trino_run_time_unit_base(b, base) : base;
    return as_base(sqltree::make(
        Kind::DateAdd,
        {{"this", moved}, {"expression", value}, {"unit", named.empty() ? unit : text(named)}}));
  }
  const bool literal_unit = unit_param && unit_param->is_literal();
  const std::string unit_name = literal_unit ? _sqlg_unit_str(b, "unit") : std::string();
  const auto checked_unit = [&] {
    return _sqlg_replace_column(
        _sqlg_replace_column(
            _sqlg_parse_expression(duckdb_checked_add_unit(), "duckdb", "DUCKDB-FORM-PARSE",
                                   "A DuckDB form of the catalogue does not parse."),
            "_TV_STOP", b.stop_text(kDuckDbAddUnitStop)),
        "_TV_P1", unit);
  };
  // An amount of a literal unit read from a row is made an interval by the unit's function, not
  // by a text DuckDB parses in every row.
  if (language == LanguageEnum::DUCKDB && literal_unit) {
    const auto value_param = b.p("value");
    if (const std::string form = duckdb_interval_function(unit_name);
        !form.empty() && !(value_param && value_param->is_literal()))
      return as_base(sqltree::add(
          base, _sqlg_replace_column(
                    _sqlg_parse_expression(form, "duckdb", "DUCKDB-FORM-PARSE",
                                           "A DuckDB form of the catalogue does not parse."),
                    "_TV_P1", value)));
  }
  SqlglotNode piece =
      literal_unit ? text(" " + unit_name)
      : language == LanguageEnum::DUCKDB
          ? joined_text(text(" "), _sqlg_duckdb_known_unit(b, "DATE_ADD", checked_unit()))
          : joined_text(text(" "), cast_to(b, unit, "VARCHAR"));
  if (language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_units(b, "DATE-ADD-NOT-SUPPORTED-DIALECT", kBigQueryDateAddRefusal,
                                {{"_tv_ab", base}, {"_tv_av", value}},
                                _bigquery_date_part_forms([is_date](std::string_view part) {
                                  return _bigquery_date_add_sql("_tv_ab", is_date, "_tv_av", part);
                                }));
  if (language == LanguageEnum::DATAFUSION)
    return as_base(
        sqltree::add(base, df_interval(b, value, literal_unit ? &unit_name : nullptr, unit)));
  const SqlglotNode interval =
      sqltree::make(Kind::Interval, {{"this", joined_text(cast_to(b, value, "VARCHAR"), piece)}});
  return as_base(sqltree::add(base, interval));
}

// --- Differences -------------------------------------------------------------------------------

std::string _quoted_unit_names(std::span<const std::string_view> names) {
  std::string out;
  for (std::string_view name : names)
    out += (out.empty() ? "'" : ", '") + std::string(name) + "'";
  return out;
}

namespace {
template <std::size_t N> bool among(std::string_view unit, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), unit) != std::end(names);
}
} // namespace

bool duckdb_reads_unit(std::string_view function, std::string_view unit,
                       const datamodel::TypePtr& type) {
  const bool period = among(unit, kDuckDbPeriodUnits);
  if (function == "DATE_ADD")
    return period;
  if (function == "DATE_TRUNC")
    return (period || among(unit, kDuckDbDateParts)) && !among(unit, kDuckDbNoTruncationUnits);
  if (function != "DATE_PART")
    return period || among(unit, kDuckDbDateParts);
  // The epoch and the Julian day are fractional numbers there, which a BIGINT part cannot hold.
  if (unit == "epoch" || unit == "julian")
    return false;
  if (type && type->is_interval())
    return period && !among(unit, kDuckDbNoIntervalPart);
  if (period || among(unit, kDuckDbDateParts) || unit == "yow" || unit == "era")
    return true;
  // The zone of a plain TIMESTAMP (always UTC, 0); a DATE has none.
  return (unit == "timezone" || unit == "timezone_hour" || unit == "timezone_minute") && type &&
         type->is_timestamp();
}

namespace {
// The names of the units DuckDB's `function` reads, quoted and separated by commas.
std::string duckdb_known_unit_names(std::string_view function, const datamodel::TypePtr& type) {
  std::string names;
  const auto add = [&](std::span<const std::string_view> list) {
    for (std::string_view name : list)
      if (duckdb_reads_unit(function, name, type) ||
          (function == "DATE_TRUNC" && among(name, kDuckDbNoTruncationUnits)))
        names += (names.empty() ? "'" : ", '") + std::string(name) + "'";
  };
  add(kDuckDbPeriodUnits);
  add(kDuckDbDateParts);
  add(kDuckDbOtherParts);
  return names;
}
} // namespace

std::string duckdb_known_unit(std::string_view function, const datamodel::TypePtr& type) {
  const std::string names = duckdb_known_unit_names(function, type);
  return "list_transform([_TV_P1], _tv_lp_k -> CASE WHEN _tv_lp_k IS NULL OR lower(_tv_lp_k) IN (" +
         names +
         ") THEN _tv_lp_k ELSE error(concat('unknown unit: ', lower(_tv_lp_k), _TV_STOP)) END)[1]";
}

std::string duckdb_known_unit_template(std::string_view function, const std::string& unit,
                                       const datamodel::TypePtr& type) {
  std::string form = duckdb_known_unit(function, type);
  form.replace(form.find("_TV_STOP"), 8, "{{ stop_text('', identifier, local_features) }}");
  form.replace(form.find("_TV_P1"), 6, unit);
  return form;
}

std::string duckdb_known_unit_guard(std::string_view function, const datamodel::TypePtr& type) {
  return "CASE WHEN _TV_P1 IS NULL OR lower(_TV_P1) IN (" +
         duckdb_known_unit_names(function, type) +
         ") THEN _TV_BODY ELSE error(concat('unknown unit: ', lower(_TV_P1), _TV_STOP)) END";
}

SqlglotNode _sqlg_duckdb_known_unit(const SqlgBuild& b, std::string_view function,
                                    const SqlglotNode& unit, const datamodel::TypePtr& type) {
  return _sqlg_replace_column(
      _sqlg_replace_column(_sqlg_parse_expression(duckdb_known_unit(function, type), "duckdb",
                                                  "DUCKDB-FORM-PARSE",
                                                  "A DuckDB form of the catalogue does not parse."),
                           "_TV_STOP", b.stop_text("")),
      "_TV_P1", unit);
}

const std::string& duckdb_century_shift() {
  static const std::string form = "CASE WHEN lower(_TV_P1) IN (" +
                                  _quoted_unit_names(kDuckDbCenturyUnits) +
                                  ") THEN INTERVAL '1' YEAR ELSE INTERVAL '0' YEAR END";
  return form;
}

SqlglotNode _sqlg_duckdb_date_diff(const SqlgBuild& b, const SqlglotNode& unit,
                                   const SqlglotNode& start, const SqlglotNode& end, bool guarded) {
  // Counting days between dates leaves the time of day out of the count.
  const bool days = unit->is_string() && lower(unit->name()) == "day";
  SqlglotNode e = days ? _sqlg_date(b, end) : _sqlg_timestamp(b, end);
  SqlglotNode s = days ? _sqlg_date(b, start) : _sqlg_timestamp(b, start);
  // DuckDB's centuries and millennia are counted with both ends a year earlier, as DATE_PART
  // numbers them (the 21st century from 2001).
  const bool duckdb = b.ctx->base_language == LanguageEnum::DUCKDB;
  if (duckdb && unit->is_string() &&
      std::find(std::begin(kDuckDbCenturyUnits), std::end(kDuckDbCenturyUnits),
                lower(unit->name())) != std::end(kDuckDbCenturyUnits)) {
    return diff_node(unit, sqltree::sub(s, _sqlg_interval_n("1", "YEAR")),
                     sqltree::sub(e, _sqlg_interval_n("1", "YEAR")));
  }
  // The engines' date_diff counts a week as seven whole days, not as the Mondays crossed: both
  // ends are first cut to the start of their unit, which leaves every other unit's count as it is.
  const auto trunc = [](const SqlglotNode& u, const SqlglotNode& x) {
    return sqltree::anonymous("date_trunc", {cp(u), cp(x)});
  };
  if (unit->is_string()) {
    if (!is_week_unit(lower(unit->name())))
      return diff_node(unit, s, e);
    return diff_node(unit, trunc(unit, s), trunc(unit, e));
  }
  // DuckDB's unit known only when the query runs is read from its column (DATE_DIFF declares it
  // written eight times): a known one, or NULL, reaches the count, any other stops the query.
  if (duckdb && guarded) {
    const SqlglotNode shift = _sqlg_replace_column(
        _sqlg_parse_expression(duckdb_century_shift(), "duckdb", "DUCKDB-FORM-PARSE",
                               "A DuckDB form of the catalogue does not parse."),
        "_TV_P1", unit);
    const SqlglotNode body = diff_node(unit, trunc(unit, sqltree::sub(s, shift)),
                                       trunc(unit, sqltree::sub(e, cp(shift))));
    return _sqlg_replace_column(
        _sqlg_replace_column(
            _sqlg_replace_column(
                _sqlg_parse_expression(duckdb_known_unit_guard("DATE_DIFF", {}), "duckdb",
                                       "DUCKDB-FORM-PARSE",
                                       "A DuckDB form of the catalogue does not parse."),
                "_TV_BODY", body),
            "_TV_STOP", b.stop_text("")),
        "_TV_P1", unit);
  }
  // Elsewhere (Trino) a unit known only when the query runs is read from its column (DATE_DIFF
  // declares it), DuckDB's bound once, as the parameter of a lambda.
  if (!duckdb)
    return diff_node(unit, trunc(unit, s), trunc(unit, e));
  const auto u = sqltree::to_identifier("_tv_u");
  const SqlglotNode shift = _sqlg_replace_column(
      _sqlg_parse_expression(duckdb_century_shift(), "duckdb", "DUCKDB-FORM-PARSE",
                             "A DuckDB form of the catalogue does not parse."),
      "_TV_P1", u);
  s = sqltree::sub(s, shift);
  e = sqltree::sub(e, cp(shift));
  const SqlglotNode body = diff_node(u, trunc(u, s), trunc(u, e));
  const SqlglotNode mapped = sqltree::make(
      Kind::Transform,
      {{"this", sqltree::make(Kind::Array, {{"expressions", NodeList{cp(unit)}}})},
       {"expression",
        sqltree::make(Kind::Lambda, {{"this", body}, {"expressions", NodeList{u->copy()}}})}});
  return _sqlg_array_element_at(b, mapped, number("1"));
}

namespace {
const std::vector<std::string>& names_of(std::string_view part);
} // namespace

std::string _serving_date_unit(std::string_view unit) {
  const std::vector<std::string>& micro = names_of("MICROSECOND");
  if (std::find(micro.begin(), micro.end(), unit) != micro.end())
    return "microsecond";
  return _trino_date_unit(unit);
}

SqlglotNode _sqlg_df_calendar_diff(const SqlgBuild& b, const SqlglotNode& unit,
                                   const SqlglotNode& start, const SqlglotNode& end) {
  std::string u;
  if (unit->is_string())
    u = lower(unit->name());
  else if (const auto p = b.p("unit"); p && p->is_literal())
    u = _sqlg_unit_str(b, "unit");
  // DuckDB's other names of a unit ('days', 'mon', 'yrs', 'us') count as the unit itself does.
  if (std::string named = _serving_date_unit(u); !named.empty())
    u = std::move(named);
  if (u == "day") {
    const SqlglotNode span = sqltree::sub(_sqlg_timestamp(b, _sqlg_date(b, end)),
                                          _sqlg_timestamp(b, _sqlg_date(b, start)));
    return cast_to(b, sqlg::sqlg_func("date_part", {text("day"), span}), "BIGINT");
  }
  if (u == "month" || u == "year") {
    const SqlglotNode e = _sqlg_timestamp(b, end);
    const SqlglotNode s = _sqlg_timestamp(b, start);
    if (u == "month")
      return calendar_months(b, s, e);
    return sqltree::sub(_sqlg_extract_bigint(b, e, "year"), _sqlg_extract_bigint(b, s, "year"));
  }
  if (const std::string clock = _serving_clock_form(u, false); !clock.empty())
    return _sqlg_form_nodes(clock, "datafusion", "SERVING-FORM-PARSE",
                            "A serving form of the catalogue does not parse.", {start, end});
  const SqlglotNode span = sqltree::sub(_sqlg_timestamp(b, end), _sqlg_timestamp(b, start));
  return cast_to(b, sqlg::sqlg_func("date_part", {cp(unit), span}), "BIGINT");
}

SqlglotNode _sqlg_date_diff_days(const SqlgBuild& b, const SqlglotNode& start,
                                 const SqlglotNode& end) {
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    return _sqlg_df_calendar_diff(b, text("day"), start, end);
  return _sqlg_duckdb_date_diff(b, text("day"), start, end);
}

SqlglotNode _sqlg_duckdb_date_sub(const SqlgBuild& b, const SqlglotNode& unit,
                                  const SqlglotNode& start, const SqlglotNode& end) {
  const SqlglotNode s = _sqlg_timestamp(b, start);
  return sqltree::anonymous("date_sub", {cp(unit), s, _sqlg_timestamp(b, end)});
}

SqlglotNode _sqlg_elapsed_date_part(const SqlgBuild& b, const SqlglotNode& unit,
                                    const SqlglotNode& start, const SqlglotNode& end) {
  const SqlglotNode e = _sqlg_timestamp(b, end);
  const SqlglotNode span = sqltree::sub(e, _sqlg_timestamp(b, start));
  return cast_to(b, sqlg::sqlg_func("date_part", {cp(unit), span}), "BIGINT");
}

namespace {
// Whether the month from LO to HI is short of complete: HI's day and time of day come before LO's,
// or, where HI is the last day of its month and LO's day is not before it, HI's time of day comes
// before LO's (January 31 to February 29 is a month, as DuckDB's date_sub counts it). Both are
// compared by their calendar fields, as whole microseconds: the runtime's span of two timestamps
// added to a timestamp, and its truncation of one before 1970, are no calendar arithmetic to rely
// on.
std::string serving_month_short(std::string_view lo, std::string_view hi) {
  const std::string l(lo), h(hi);
  const auto field = [](const char* part, const std::string& x) {
    return std::string("CAST(EXTRACT(") + part + " FROM " + x + ") AS BIGINT)";
  };
  // The microseconds since midnight (the MICROSECOND field holds the seconds too).
  const auto time_of_day = [&](const std::string& x) {
    return "(" + field("HOUR", x) + " * 3600000000 + " + field("MINUTE", x) + " * 60000000 + " +
           field("MICROSECOND", x) + ")";
  };
  const auto day_and_time = [&](const std::string& x) {
    return "(" + field("DAY", x) + " * 86400000000 + " + time_of_day(x) + ")";
  };
  return "CASE WHEN EXTRACT(DAY FROM " + h + " + INTERVAL '1' DAY) = 1 AND EXTRACT(DAY FROM " + l +
         ") >= EXTRACT(DAY FROM " + h + ") THEN " + time_of_day(l) + " > " + time_of_day(h) +
         " ELSE " + day_and_time(l) + " > " + day_and_time(h) + " END";
}
} // namespace

std::string _serving_clock_form(std::string_view unit, bool complete) {
  // The runtime's date_part of a span reads one field of it (22 of 29 days and 22 hours): a clock
  // unit is counted from the epoch seconds of each end instead, cut to the unit's start for the
  // boundaries crossed, or truncated toward zero for the complete units.
  const std::string s = "CAST(_TV_P1 AS TIMESTAMP)", e = "CAST(_TV_P2 AS TIMESTAMP)";
  const auto field = [](const std::string& part, const std::string& x) {
    return "CAST(EXTRACT(" + part + " FROM " + x + ") AS BIGINT)";
  };
  // Parts of a second: whole seconds to the minute's start from the epoch (exact in a double),
  // and the part of the minute from the unit's own field, so that no fraction is rounded. BIGINT
  // over BIGINT: the runtime's division of integers truncates toward zero, as DuckDB counts.
  if (unit == "millisecond" || unit == "microsecond") {
    const auto minute = [](const std::string& x) {
      return "date_part('epoch', date_trunc('minute', " + x + "))";
    };
    const std::string micros = "((CAST(" + minute(e) + " - " + minute(s) +
                               " AS BIGINT) * 1000000) + (" + field("MICROSECOND", e) + " - " +
                               field("MICROSECOND", s) + "))";
    if (unit == "microsecond")
      return micros;
    return complete ? "(" + micros + " / 1000)"
                    : "((CAST(" + minute(e) + " - " + minute(s) + " AS BIGINT) * 1000) + (" +
                          field("MILLISECOND", e) + " - " + field("MILLISECOND", s) + "))";
  }
  // A quarter: the boundaries from each end's year and quarter fields; the complete ones from
  // the whole months.
  if (unit == "quarter")
    return complete ? "(CAST(" + _serving_elapsed_form("month") + " AS BIGINT) / 3)"
                    : "(((" + field("YEAR", e) + " - " + field("YEAR", s) + ") * 4) + (" +
                          field("QUARTER", e) + " - " + field("QUARTER", s) + "))";
  std::string seconds;
  if (unit == "week")
    seconds = "604800";
  else if (unit == "hour")
    seconds = "3600";
  else if (unit == "minute")
    seconds = "60";
  else if (unit == "second")
    seconds = "1";
  else
    return {};
  const std::string u(unit);
  const auto epoch = [&](const char* p) {
    const std::string x = std::string("CAST(") + p + " AS TIMESTAMP)";
    return "date_part('epoch', " + (complete ? x : "date_trunc('" + u + "', " + x + ")") + ")";
  };
  // Written as a division of doubles, which every dialect reads as the same one.
  const std::string span =
      "CAST(" + epoch("_TV_P2") + " - " + epoch("_TV_P1") + " AS DOUBLE) / " + seconds + ".0";
  return "CAST(" + (complete ? "trunc(" + span + ")" : span) + " AS BIGINT)";
}

std::string _serving_elapsed_form(std::string_view unit) {
  if (const std::string clock = _serving_clock_form(unit, true); !clock.empty())
    return clock;
  if (unit != "month" && unit != "year")
    return {};
  // The calendar months from the start to the end, one less where the last is not complete (one
  // more for a negative span, counted from the end back to the start); years are whole twelves.
  const std::string s = "CAST(_TV_P1 AS TIMESTAMP)", e = "CAST(_TV_P2 AS TIMESTAMP)";
  const auto field = [](const char* part, const std::string& x) {
    return std::string("CAST(EXTRACT(") + part + " FROM " + x + ") AS BIGINT)";
  };
  const std::string months = "(((" + field("YEAR", e) + " - " + field("YEAR", s) + ") * 12) + (" +
                             field("MONTH", e) + " - " + field("MONTH", s) + ") + CASE WHEN " + s +
                             " <= " + e + " AND " + serving_month_short(s, e) + " THEN -1 WHEN " +
                             e + " < " + s + " AND " + serving_month_short(e, s) +
                             " THEN 1 ELSE 0 END)";
  // BIGINT over BIGINT: the runtime's division of integers truncates toward zero.
  return unit == "month" ? months : "(CAST(" + months + " AS BIGINT) / 12)";
}

std::string _trino_elapsed_form(std::string_view unit) {
  // Trino's date_diff counts the whole units elapsed from the first end to the second, the time
  // of day included and toward zero for a negative span, as DuckDB's date_sub does.
  if (std::find(std::begin(kTrinoElapsedUnits), std::end(kTrinoElapsedUnits), unit) ==
      std::end(kTrinoElapsedUnits))
    return {};
  return "DATE_DIFF('" + std::string(unit) +
         "', CAST(_TV_P1 AS TIMESTAMP), CAST(_TV_P2 AS TIMESTAMP))";
}

const std::string& _trino_run_time_elapsed_form() {
  static const std::string form = [] {
    std::string unit = _trino_run_time_unit_form();
    for (std::size_t at; (at = unit.find("_TV_P1")) != std::string::npos;)
      unit.replace(at, 6, "_TV_P3");
    const std::string ends = "CAST(_TV_P1 AS TIMESTAMP), CAST(_TV_P2 AS TIMESTAMP)";
    std::string cases;
    for (const std::string_view u : kTrinoElapsedUnits)
      cases +=
          " WHEN '" + std::string(u) + "' THEN DATE_DIFF('" + std::string(u) + "', " + ends + ")";
    // Each unit's branch names its unit, which Trino counts the complete units of; a unit Trino
    // does not count in is its date_diff's own error when the query runs, as DuckDB's date_sub
    // is. The ends and the unit are read from their columns (DATE_SUBTRACT declares them).
    return "CASE (" + unit + ")" + cases + " ELSE DATE_DIFF(" + unit + ", " + ends + ") END";
  }();
  return form;
}

SqlglotNode _sqlg_trino_elapsed(const SqlgBuild& b, const SqlglotNode& unit,
                                const SqlglotNode& start, const SqlglotNode& end) {
  if (!unit->is_string() && !literal_param(b, "unit"))
    return _sqlg_form_nodes(_trino_run_time_elapsed_form(), "trino", "TRINO-FORM-PARSE",
                            "A Trino form of the catalogue does not parse.", {start, end, unit});
  const std::string u = unit_text(b, unit);
  const std::string named = _trino_date_unit(u);
  const std::string form = _trino_elapsed_form(named.empty() ? u : named);
  if (form.empty())
    return _sqlg_elapsed_date_part(b, unit, start, end);
  return _sqlg_form_nodes(form, "trino", "TRINO-FORM-PARSE",
                          "A Trino form of the catalogue does not parse.", {start, end});
}

namespace {
// A unit the data gives DuckDB's difference, checked as a unit (duckdb_known_unit).
SqlglotNode duckdb_run_time_unit(const SqlgBuild& b, std::string_view function,
                                 const SqlglotNode& unit) {
  if (b.ctx->base_language != LanguageEnum::DUCKDB || unit->is_string())
    return unit;
  return _sqlg_duckdb_known_unit(b, function, unit);
}
} // namespace

SqlglotNode _sqlg_date_diff(const SqlgBuild& b) {
  const SqlglotNode t1 = arg(b, "timestamp1");
  const SqlglotNode t2 = arg(b, "timestamp2");
  const SqlglotNode unit = arg(b, "unit");
  switch (b.ctx->base_language) {
  case LanguageEnum::BIGQUERY:
    return _sqlg_bigquery_units(b, "DATE-DIFF-NOT-SUPPORTED-DIALECT", kBigQueryDateDiffRefusal,
                                {{"_tv_d1", t1}, {"_tv_d2", t2}}, _bigquery_diff_forms());
  case LanguageEnum::DATAFUSION:
    if (!unit->is_string() && !literal_param(b, "unit"))
      return _sqlg_form_nodes(_serving_run_time_unit_form(false), "datafusion",
                              "SERVING-FORM-PARSE",
                              "A serving form of the catalogue does not parse.", {t2, t1, unit});
    return _sqlg_df_calendar_diff(b, unit, t2, t1);
  case LanguageEnum::TRINO: {
    // DuckDB's other names of a unit ('d', 'mon', 'Days') are written as Trino's.
    const std::string u = unit_text(b, unit);
    if (!unit->is_string())
      return _sqlg_duckdb_date_diff(b, _sqlg_trino_run_time_unit(unit), t2, t1);
    const std::string named = _trino_date_unit(u);
    const SqlglotNode written = named.empty() ? unit : text(named);
    if (named == "month" || named == "year")
      return _sqlg_df_calendar_diff(b, written, t2, t1);
    return _sqlg_duckdb_date_diff(b, written, t2, t1);
  }
  default:
    return _sqlg_duckdb_date_diff(b, unit, t2, t1, true);
  }
}

SqlglotNode _sqlg_date_subtract(const SqlgBuild& b) {
  const SqlglotNode t1 = arg(b, "timestamp1");
  const SqlglotNode t2 = arg(b, "timestamp2");
  const SqlglotNode unit = arg(b, "unit");
  switch (b.ctx->base_language) {
  case LanguageEnum::BIGQUERY:
    return _sqlg_bigquery_units(b, "DATE-SUBTRACT-NOT-SUPPORTED-DIALECT",
                                kBigQueryDateSubtractRefusal, {{"_tv_s1", t1}, {"_tv_s2", t2}},
                                _bigquery_subtract_forms());
  case LanguageEnum::DATAFUSION: {
    if (!unit->is_string() && !literal_param(b, "unit"))
      return _sqlg_form_nodes(_serving_run_time_unit_form(true), "datafusion", "SERVING-FORM-PARSE",
                              "A serving form of the catalogue does not parse.", {t2, t1, unit});
    // The runtime's date_part of a span reads the span's own month part (0 from January to
    // March): months and years are counted from the calendar fields of each end.
    const std::string u = unit_text(b, unit);
    const std::string named = _serving_date_unit(u);
    if (const std::string form = _serving_elapsed_form(named.empty() ? u : named); !form.empty())
      return _sqlg_form_nodes(form, "datafusion", "SERVING-FORM-PARSE",
                              "A serving form of the catalogue does not parse.", {t2, t1});
    return _sqlg_elapsed_date_part(b, unit, t2, t1);
  }
  case LanguageEnum::TRINO:
    return _sqlg_trino_elapsed(b, unit, t2, t1);
  default:
    return _sqlg_duckdb_date_sub(b, duckdb_run_time_unit(b, "DATE_SUBTRACT", unit), t2, t1);
  }
}

// --- Formats and parts -------------------------------------------------------------------------

namespace {

// One of DuckDB's directives and its form on each other engine, for writing a text and for
// reading one; nullptr where the engine has no form of it. A form that is no directive is text
// the engine writes as it stands (DuckDB's offset and zone name of a plain timestamp).
struct DirectiveForms {
  std::string_view directive;
  const char* trino_write;
  const char* trino_read;
  const char* bigquery_write;
  const char* bigquery_read;
  const char* serving_write;
  const char* serving_read;
};

// Trino's date_format reads MySQL's codes (%i minutes, %W weekday names, %e %c %k %l unpadded); it
// has no week numbers but ISO's (%v of the year %x), no weekday number, and a fraction of
// milliseconds only (its %f writes 123000 for 123456 microseconds). BigQuery's format elements
// are nearly strftime's: its %g is an ISO year, its %x and %c are other layouts, it has no
// fraction of its own and it reads only padded numbers. The serving runtime's to_char writes a
// fraction of n digits as %nf (its %f is nanoseconds, its %g an ISO year, its %x and %c other
// layouts) and cannot write the offset or zone of a plain timestamp. Week numbers and weekday
// numbers are read by none of them as DuckDB reads them. Longer directives first.
constexpr DirectiveForms kDirectiveForms[] = {
    // directive, Trino write, Trino read, BigQuery write, BigQuery read, serving write, read
    {"%S.%f", nullptr, nullptr, "%E6S", "%E*S", "%S.%6f", "%S%.f"},
    {"%S.%g", nullptr, nullptr, "%E3S", "%E*S", "%S.%3f", "%S%.f"},
    {"%S.%n", nullptr, nullptr, nullptr, "%E*S", nullptr, "%S%.f"},
    {"%-d", "%e", "%e", "%-d", "%d", "%-d", "%-d"},
    {"%-j", nullptr, nullptr, "%-j", "%j", "%-j", "%-j"},
    {"%-m", "%c", "%c", "%-m", "%m", "%-m", "%-m"},
    {"%-y", nullptr, nullptr, "%-y", "%y", "%-y", "%-y"},
    {"%-H", "%k", "%k", "%-H", "%H", "%-H", "%-H"},
    {"%-I", "%l", "%l", "%-I", "%I", "%-I", "%-I"},
    {"%-M", nullptr, nullptr, "%-M", "%M", "%-M", "%-M"},
    {"%-S", nullptr, nullptr, "%-S", "%S", "%-S", "%-S"},
    {"%a", "%a", "%a", "%a", "%a", "%a", "%a"},
    {"%A", "%W", "%W", "%A", "%A", "%A", "%A"},
    {"%b", "%b", "%b", "%b", "%b", "%b", "%b"},
    {"%B", "%M", "%M", "%B", "%B", "%B", "%B"},
    {"%c", "%Y-%m-%d %T", "%Y-%m-%d %T", "%E4Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M:%S",
     "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M:%S"},
    {"%d", "%d", "%d", "%d", "%d", "%d", "%d"},
    {"%f", nullptr, nullptr, nullptr, nullptr, "%6f", "%6f"},
    {"%g", nullptr, nullptr, nullptr, nullptr, "%3f", "%3f"},
    {"%G", "%x", nullptr, "%G", nullptr, "%G", nullptr},
    {"%h", "%b", "%b", "%b", "%b", "%b", "%b"},
    {"%H", "%H", "%H", "%H", "%H", "%H", "%H"},
    {"%I", "%h", "%h", "%I", "%I", "%I", "%I"},
    {"%j", "%j", "%j", "%j", "%j", "%j", "%j"},
    {"%m", "%m", "%m", "%m", "%m", "%m", "%m"},
    {"%M", "%i", "%i", "%M", "%M", "%M", "%M"},
    {"%n", nullptr, nullptr, nullptr, nullptr, nullptr, "%9f"},
    {"%p", "%p", "%p", "%p", "%p", "%p", "%p"},
    {"%S", "%S", "%S", "%S", "%S", "%S", "%S"},
    {"%T", "%T", "%T", "%T", "%T", "%T", "%T"},
    {"%u", nullptr, nullptr, "%u", nullptr, "%u", nullptr},
    {"%U", nullptr, nullptr, "%U", nullptr, "%U", nullptr},
    {"%V", "%v", nullptr, "%V", nullptr, "%V", nullptr},
    {"%w", nullptr, nullptr, "%w", nullptr, "%w", nullptr},
    {"%W", nullptr, nullptr, "%W", nullptr, "%W", nullptr},
    {"%x", "%Y-%m-%d", "%Y-%m-%d", "%E4Y-%m-%d", "%Y-%m-%d", "%Y-%m-%d", "%Y-%m-%d"},
    {"%X", "%T", "%T", "%H:%M:%S", "%H:%M:%S", "%H:%M:%S", "%H:%M:%S"},
    {"%y", "%y", "%y", "%y", "%y", "%y", "%y"},
    {"%Y", "%Y", "%Y", "%E4Y", "%Y", "%Y", "%Y"},
    {"%z", "+00", nullptr, "+00", "%z", "+00", "%z"},
    {"%Z", "", nullptr, "", "%Z", "", nullptr},
    {"%%", "%%", "%%", "%%", "%%", "%%", "%%"},
};

const char* form_in(const DirectiveForms& d, LanguageEnum language, bool parsing) {
  switch (language) {
  case LanguageEnum::TRINO:
    return parsing ? d.trino_read : d.trino_write;
  case LanguageEnum::BIGQUERY:
    return parsing ? d.bigquery_read : d.bigquery_write;
  case LanguageEnum::DATAFUSION:
    return parsing ? d.serving_read : d.serving_write;
  default:
    return d.directive.data();
  }
}

std::string converted_or_stop(LanguageEnum language, std::string_view format, bool parsing) {
  FormatInDialect converted = _strftime_format_in_dialect(language, format, parsing);
  // The request's check refuses such a format before any SQL is written.
  if (!converted.fault.empty())
    throw shared::ApplicationException("DATE-FORMAT-DIRECTIVE",
                                       "The format directive " + converted.fault +
                                           " reached a dialect that has no form of it");
  return std::move(converted.format);
}

} // namespace

FormatInDialect _strftime_format_in_dialect(LanguageEnum language, std::string_view format,
                                            bool parsing) {
  if (language == LanguageEnum::DUCKDB)
    return {std::string(format), ""};
  FormatInDialect out;
  out.format.reserve(format.size());
  for (std::size_t i = 0; i < format.size();) {
    if (format[i] != '%') {
      out.format += format[i++];
      continue;
    }
    // The longest directive the engine has a form of: where it has none of a pair (%S.%f), its
    // parts are read one by one, and the fault names the part.
    const DirectiveForms* found = nullptr;
    const char* form = nullptr;
    for (const DirectiveForms& d : kDirectiveForms)
      if (format.substr(i).starts_with(d.directive) && (form = form_in(d, language, parsing))) {
        found = &d;
        break;
      }
    if (!found) {
      const std::size_t length =
          std::min(format.size() - i, format.substr(i).starts_with("%-") ? std::size_t{3} : 2);
      return {"", std::string(format.substr(i, length))};
    }
    out.format += form;
    i += found->directive.size();
  }
  return out;
}

std::string _strftime_format_to_trino_date_format(std::string_view format, bool parsing) {
  return converted_or_stop(LanguageEnum::TRINO, format, parsing);
}

std::string _strftime_format_to_bigquery_format(std::string_view format, bool parsing) {
  return converted_or_stop(LanguageEnum::BIGQUERY, format, parsing);
}

std::string _strftime_format_to_serving_format(std::string_view format, bool parsing) {
  return converted_or_stop(LanguageEnum::DATAFUSION, format, parsing);
}

SqlglotNode _sqlg_date_format(const SqlgBuild& b) {
  const SqlglotNode ts = arg(b, "timestamp");
  const auto format_param = b.p("format");
  SqlglotNode f = b.recurse(format_param);
  switch (b.ctx->base_language) {
  case LanguageEnum::TRINO:
    // A text literal holds its quotes doubled, as written between the quotes: the format is
    // the text itself, which the string node quotes again.
    if (format_param && format_param->is_literal())
      f = text(_strftime_format_to_trino_date_format(
          shared::replace_multiple(format_param->get_value_str(), {"''"}, "'")));
    return sqlg::sqlg_func("date_format", {_sqlg_timestamp(b, ts), f});
  case LanguageEnum::BIGQUERY:
    // A date formats as its midnight, so that the clock's fields read 00 as on DuckDB, where
    // FORMAT_DATE would refuse them; the zone is UTC, the engine's.
    if (format_param && format_param->is_literal() && format_param->get_value().is_str())
      f = text(_strftime_format_to_bigquery_format(
          shared::replace_multiple(format_param->get_value_str(), {"''"}, "'")));
    return sqltree::anonymous("FORMAT_TIMESTAMP", {f, _sqlg_timestamp(b, ts), text("UTC")});
  case LanguageEnum::DATAFUSION:
    if (format_param && format_param->is_literal() && format_param->get_value().is_str())
      f = text(_strftime_format_to_serving_format(
          shared::replace_multiple(format_param->get_value_str(), {"''"}, "'")));
    return sqltree::make(Kind::ToChar, {{"this", ts}, {"format", f}});
  default:
    // The engine's own call: the format is the user's text, handed over unconverted.
    return sqltree::anonymous("strftime", {ts, f});
  }
}

bool _strftime_format_reads_zone(std::string_view format) {
  for (std::size_t i = 0; i + 1 < format.size(); ++i)
    if (format[i] == '%') {
      if (format[i + 1] == 'z' || format[i + 1] == 'Z')
        return true;
      ++i;
    }
  return false;
}

bool _strftime_format_reads_year(std::string_view format) {
  constexpr std::string_view years = "YyGCcxDFs";
  for (std::size_t i = 0; i + 1 < format.size(); ++i)
    if (format[i] == '%') {
      std::size_t at = i + 1;
      while (at < format.size() && (format[at] == '-' || format[at] == 'E' || format[at] == '*' ||
                                    (format[at] >= '0' && format[at] <= '9')))
        ++at;
      if (at < format.size() && years.find(format[at]) != std::string_view::npos)
        return true;
      i = at;
    }
  return false;
}

SqlglotNode _sqlg_date_parse(const SqlgBuild& b) {
  const SqlglotNode s = arg(b, "string");
  SqlglotNode f = arg(b, "format");
  switch (b.ctx->base_language) {
  case LanguageEnum::TRINO: {
    // A written format's directives become Trino's (%M is its month name), as for DATE_FORMAT;
    // a text the format does not match is NULL, where Trino's date_parse stops the query.
    const auto format_param = b.p("format");
    if (format_param && format_param->is_literal() && format_param->get_value().is_str())
      f = text(_strftime_format_to_trino_date_format(
          shared::replace_multiple(format_param->get_value_str(), {"''"}, "'"), true));
    return sqltree::make(Kind::Try, {{"this", sqlg::sqlg_func("date_parse", {s, f})}});
  }
  case LanguageEnum::BIGQUERY: {
    // A text the format does not match is NULL, as on DuckDB.
    const auto format_param = b.p("format");
    if (format_param && format_param->is_literal() && format_param->get_value().is_str()) {
      const std::string format =
          shared::replace_multiple(format_param->get_value_str(), {"''"}, "'");
      const std::string read = _strftime_format_to_bigquery_format(format, true);
      // A text without a year is of the year 1900 on DuckDB, of 1970 on BigQuery.
      if (!_strftime_format_reads_year(format))
        return sqltree::anonymous(
            "SAFE.PARSE_TIMESTAMP",
            {text("%Y " + read), sqltree::anonymous("CONCAT", {text("1900 "), s})});
      return sqltree::anonymous("SAFE.PARSE_TIMESTAMP", {text(read), s});
    }
    return sqltree::anonymous("SAFE.PARSE_TIMESTAMP", {f, s});
  }
  case LanguageEnum::DATAFUSION: {
    const auto format_param = b.p("format");
    if (format_param && format_param->is_literal() && format_param->get_value().is_str())
      f = text(_strftime_format_to_serving_format(
          shared::replace_multiple(format_param->get_value_str(), {"''"}, "'"), true));
    return sqlg::sqlg_func("to_timestamp", {s, f});
  }
  default: {
    // A text the format does not match is NULL; a zone read makes the instant's time in UTC, a
    // TIMESTAMP as declared. The format is known when the query is compiled there.
    SqlglotNode parsed = sqltree::anonymous("try_strptime", {s, f});
    const auto format_param = b.p("format");
    if (format_param && format_param->is_literal() && format_param->get_value().is_str() &&
        _strftime_format_reads_zone(format_param->get_value_str()))
      parsed = sqltree::anonymous("timezone", {text("UTC"), parsed});
    return parsed;
  }
  }
}

SqlglotNode _sqlg_date_part(const SqlgBuild& b) {
  const SqlglotNode ts = arg(b, "timestamp");
  if (b.ctx->base_language == LanguageEnum::BIGQUERY) {
    const auto type = b.gto(b.p("timestamp"));
    return _sqlg_bigquery_units(b, "DATE-PART-NOT-SUPPORTED-DIALECT", kBigQueryDatePartRefusal,
                                {{"_tv_pt", ts}},
                                _bigquery_part_forms(type && type->is_interval()));
  }
  const auto unit_param = b.p("unit");
  const SqlglotNode u = b.recurse(unit_param);
  const std::string unit = _sqlg_unit_str(b, "unit");
  // A unit that is no word cannot be an EXTRACT part; date_part takes it as a value, and the
  // engine refuses it as it refuses any part it does not know.
  // The day of week counts 1 = Monday to 7 = Sunday; DuckDB's and DataFusion's 'dow' (and
  // DuckDB's 'dayofweek' and 'weekday') count from Sunday = 0, so DuckDB reads 'isodow' instead,
  // also for a unit a column gives; the year of the week, 'yow', is DuckDB's 'isoyear'.
  if (!(unit_param && unit_param->is_literal()) || !is_unit_word(unit)) {
    if (b.ctx->base_language == LanguageEnum::DUCKDB) {
      const SqlglotNode read =
          unit_param && unit_param->is_literal()
              ? u
              : _sqlg_duckdb_known_unit(b, "DATE_PART", u, b.gto(b.p("timestamp")));
      return sqlg::sqlg_func(
          "date_part",
          {sqlg::sqlg_func("regexp_replace",
                           {sqlg::sqlg_func("regexp_replace",
                                            {read, text(kDuckDbWeekdayNames), text("isodow")}),
                            text(kDuckDbWeekYearNames), text("isoyear")}),
           ts});
    }
    return sqlg::sqlg_func("date_part", {u, ts});
  }
  switch (b.ctx->base_language) {
  case LanguageEnum::DATAFUSION:
    if (unit == "dow")
      return sqltree::add(
          sqltree::make(
              Kind::Mod,
              {{"this", sqltree::make(Kind::Paren,
                                      {{"this", sqltree::add(sqlg::sqlg_func("date_part", {u, ts}),
                                                             number("6"))}})},
               {"expression", number("7")}}),
          number("1"));
    // Its 'isodow' counts from Monday = 0, where the day of the ISO week is Monday = 1.
    if (unit == "isodow")
      return sqltree::make(
          Kind::Paren,
          {{"this", sqltree::add(sqlg::sqlg_func("date_part", {u, ts}), number("1"))}});
    // It reads no 'quarters'.
    if (unit == "quarters")
      return sqlg::sqlg_func("date_part", {text("quarter"), ts});
    return sqlg::sqlg_func("date_part", {u, ts});
  case LanguageEnum::DUCKDB: {
    std::string part = upper(unit);
    if (unit == "dow" || unit == "dayofweek" || unit == "weekday")
      part = "ISODOW";
    else if (unit == "yow")
      part = "ISOYEAR";
    return sqltree::make(Kind::Extract, {{"this", sqltree::var(part)}, {"expression", ts}});
  }
  case LanguageEnum::TRINO: {
    // The part is Trino's field of the same value (refused when the request compiles if none).
    const std::string_view field = trino_extract_field(unit);
    return sqltree::make(Kind::Extract,
                         {{"this", sqltree::var(field.empty() ? upper(unit) : std::string(field))},
                          {"expression", ts}});
  }
  default:
    return sqltree::make(Kind::Extract, {{"this", sqltree::var(upper(unit))}, {"expression", ts}});
  }
}

// --- Series of dates and timestamps on BigQuery ---------------------------------------------

namespace {

// `text` with each @X of `values` replaced in one pass: the values' own text (which may hold
// literals of the request) is never read again.
std::string expanded(std::string_view text,
                     const std::vector<std::pair<std::string_view, std::string>>& values) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    bool found = false;
    for (const auto& [name, value] : values)
      if (text.substr(at, name.size()) == name) {
        out += value;
        at += name.size();
        found = true;
        break;
      }
    if (!found)
      out += text[at++];
  }
  return out;
}

} // namespace

// BigQuery steps a series of timestamps by a fixed length only: the step in microseconds. A step
// with months fails there at run time, as adding it to a timestamp does.
std::string _bigquery_timestamp_series_sql(const std::string& start, const std::string& stop,
                                           const std::string& step) {
  return "GENERATE_TIMESTAMP_ARRAY(" + start + ", " + stop + ", INTERVAL (UNIX_MICROS(" +
         "TIMESTAMP_MICROS(0) + (" + step + "))) MICROSECOND)";
}

// A series of dates steps by whole days, by another fixed length (the dates of the timestamps from
// the first date's midnight, as DuckDB steps them: 36 hours from Jan 1 gives Jan 1, Jan 2, Jan 4)
// or by whole months. Months are added one step after the other, so that a day cut short at the
// end of a month stays cut short (Jan 31, Feb 29, Mar 29): the k-th date's day is the smallest of
// the first day and the lengths of the months up to its own. A step of months and a length both
// has no series on BigQuery.
std::string _bigquery_uneven_date_step(std::string_view function) {
  return std::string(function) + " of dates steps by a fixed length or by whole months";
}

std::string _bigquery_date_series_sql(const std::string& start, const std::string& stop,
                                      const std::string& step, const std::string& uneven) {
  // Each argument is read once, in the innermost row: _tv_m is the step's months, _tv_u the
  // microseconds of the rest of it.
  const char* const text =
      "(SELECT CASE WHEN _tv_s IS NULL OR _tv_e IS NULL OR _tv_i IS NULL THEN NULL "
      "WHEN _tv_m = 0 AND MOD(_tv_u, 86400000000) = 0 "
      "THEN GENERATE_DATE_ARRAY(_tv_s, _tv_e, INTERVAL (DIV(_tv_u, 86400000000)) DAY) "
      "WHEN _tv_m <> 0 AND _tv_u = 0 THEN ARRAY(SELECT series_day FROM (SELECT series_k, "
      "DATE_ADD(DATE_TRUNC(DATE_ADD(_tv_s, INTERVAL (series_k * _tv_m) MONTH), MONTH), INTERVAL "
      "((SELECT MIN(LEAST(EXTRACT(DAY FROM _tv_s), EXTRACT(DAY FROM LAST_DAY(DATE_ADD(_tv_s, "
      "INTERVAL (series_j * _tv_m) MONTH))))) FROM UNNEST(GENERATE_ARRAY(0, series_k)) AS "
      "series_j) - 1) DAY) AS series_day "
      "FROM UNNEST(GENERATE_ARRAY(0, DIV(DATE_DIFF(_tv_e, _tv_s, MONTH), _tv_m) + 1)) AS "
      "series_k) WHERE IF(_tv_m > 0, series_day <= _tv_e, series_day >= _tv_e) ORDER BY "
      "series_k) "
      "WHEN _tv_m = 0 THEN ARRAY(SELECT DATE(series_t) FROM UNNEST(GENERATE_TIMESTAMP_ARRAY("
      "TIMESTAMP(_tv_s), TIMESTAMP(_tv_e), INTERVAL (_tv_u) MICROSECOND)) AS series_t WITH OFFSET "
      "AS series_o ORDER BY series_o) "
      "ELSE ERROR(@T) END "
      "FROM (SELECT _tv_s, _tv_e, _tv_i, _tv_m, UNIX_MICROS(TIMESTAMP_MICROS(0) + (_tv_i - "
      "INTERVAL _tv_m MONTH)) AS _tv_u FROM (SELECT _tv_s, _tv_e, _tv_i, EXTRACT(YEAR FROM _tv_i) "
      "* 12 + EXTRACT(MONTH FROM _tv_i) AS _tv_m FROM (SELECT @S AS _tv_s, @E AS _tv_e, @I AS "
      "_tv_i))))";
  return expanded(text, {{"@S", start}, {"@E", stop}, {"@I", step}, {"@T", uneven}});
}

// --- Calendar arithmetic on BigQuery ----------------------------------------------------------

namespace {

// BigQuery's date parts with the names DuckDB knows them by, from the shortest unit.
struct DatePart {
  std::string_view part;
  std::vector<std::string> names;
};
const std::vector<DatePart>& date_parts() {
  static const std::vector<DatePart> parts = {
      {"MICROSECOND",
       {"microsecond", "microseconds", "us", "usec", "usecs", "usecond", "useconds"}},
      {"MILLISECOND",
       {"millisecond", "milliseconds", "ms", "msec", "msecs", "msecond", "mseconds"}},
      {"SECOND", {"second", "seconds", "s", "sec", "secs"}},
      {"MINUTE", {"minute", "minutes", "m", "min", "mins"}},
      {"HOUR", {"hour", "hours", "h", "hr", "hrs"}},
      {"DAY", {"day", "days", "d", "dayofmonth"}},
      {"WEEK", {"week", "weeks", "w"}},
      {"MONTH", {"month", "months", "mon", "mons"}},
      {"QUARTER", {"quarter", "quarters"}},
      {"YEAR", {"year", "years", "y", "yr", "yrs"}}};
  return parts;
}

const std::vector<std::string>& names_of(std::string_view part) {
  for (const DatePart& p : date_parts())
    if (p.part == part)
      return p.names;
  throw shared::ApplicationException("DATE-PART-UNKNOWN", "no date part " + std::string(part));
}

} // namespace

// The wall clock moves by the unit (a month past the 31st ends on the month's last day, as in
// DuckDB); a TIMESTAMP is read and given back in UTC, a DATE keeps its day.
std::string _bigquery_date_add_sql(const std::string& base, bool is_date, const std::string& value,
                                   std::string_view part) {
  const std::string moved = "DATETIME_ADD(DATETIME(" + base + (is_date ? "" : ", 'UTC'") +
                            "), INTERVAL (" + value + ") " + std::string(part) + ")";
  return is_date ? "DATE(" + moved + ")" : "TIMESTAMP(" + moved + ", 'UTC')";
}

// Complete units elapsed from `t2` to `t1`. Months count as DuckDB counts them: the largest number
// of months that, added to the earlier instant, does not pass the later one.
std::string _bigquery_date_subtract_sql(const std::string& t1, const std::string& t2,
                                        std::string_view part) {
  const std::string a = "DATETIME(CAST(" + t1 + " AS TIMESTAMP), 'UTC')";
  const std::string b = "DATETIME(CAST(" + t2 + " AS TIMESTAMP), 'UTC')";
  if (part == "WEEK")
    return "DIV(TIMESTAMP_DIFF(CAST(" + t1 + " AS TIMESTAMP), CAST(" + t2 +
           " AS TIMESTAMP), DAY), 7)";
  if (part != "MONTH" && part != "QUARTER" && part != "YEAR")
    return "TIMESTAMP_DIFF(CAST(" + t1 + " AS TIMESTAMP), CAST(" + t2 + " AS TIMESTAMP), " +
           std::string(part) + ")";
  auto months = [](const std::string& later, const std::string& earlier) {
    const std::string whole = "DATETIME_DIFF(" + later + ", " + earlier + ", MONTH)";
    return "(" + whole + " - IF(DATETIME_ADD(" + earlier + ", INTERVAL " + whole + " MONTH) > " +
           later + ", 1, 0))";
  };
  const std::string elapsed =
      "IF(" + a + " >= " + b + ", " + months(a, b) + ", -" + months(b, a) + ")";
  if (part == "MONTH")
    return elapsed;
  return "DIV(" + elapsed + ", " + (part == "YEAR" ? "12" : "3") + ")";
}

// A BigQuery expression text over :name placeholders, read as a tree with the nodes put in.
SqlglotNode _sqlg_bigquery_expression(const std::string& text,
                                      const std::map<std::string, SqlglotNode>& values) {
  const auto select = sqltree::parse_one("SELECT " + text, "bigquery");
  return sqltree::replace_placeholders(select->list("expressions").at(0), values);
}

// --- Forms by unit on BigQuery, a unit from the data among them ------------------------------

namespace {

std::size_t occurrences(std::string_view text, std::string_view name) {
  std::size_t n = 0;
  for (std::size_t at = text.find(name); at != std::string_view::npos;
       at = text.find(name, at + name.size()))
    ++n;
  return n;
}

std::string quoted_names(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names)
    out += (out.empty() ? "'" : ", '") + name + "'";
  return out;
}

} // namespace

std::string _bigquery_read_once_sql(const BigQueryColumns& columns, const std::string& form) {
  bool once = true;
  for (const auto& [name, sql] : columns)
    once = once && occurrences(form, name) <= 1;
  if (once) {
    std::vector<std::pair<std::string_view, std::string>> values;
    for (const auto& [name, sql] : columns)
      values.emplace_back(name, sql);
    return expanded(form, values);
  }
  std::string select;
  for (const auto& [name, sql] : columns)
    select += (select.empty() ? "" : ", ") + sql + " AS " + name;
  return "(SELECT " + form + " FROM (SELECT " + select + "))";
}

std::string _bigquery_unit_case_sql(const BigQueryColumns& columns, const std::string& unit,
                                    const std::vector<BigQueryUnitForm>& forms,
                                    const std::string& place,
                                    std::span<const std::string_view> refused,
                                    const std::string& refused_place) {
  std::string out = "(SELECT CASE WHEN _tv_unit IS NULL THEN NULL";
  if (!refused.empty())
    out +=
        " WHEN _tv_unit IN (" + _quoted_unit_names(refused) + ") THEN ERROR(" + refused_place + ")";
  for (const BigQueryUnitForm& form : forms)
    out += " WHEN _tv_unit IN (" + quoted_names(form.names) + ") THEN " + form.sql;
  out += " ELSE ERROR(CONCAT('unknown unit: ', _tv_unit, " + place + ")) END FROM (SELECT ";
  for (const auto& [name, sql] : columns)
    out += sql + " AS " + name + ", ";
  // Case is folded, blanks are kept: DuckDB, Trino and the serving runtime read ' month ' as no
  // unit, and BigQuery stops the query on it as they do.
  return out + "LOWER(CAST(" + unit + " AS STRING)) AS _tv_unit))";
}

std::string _bigquery_units_template(std::string_view code, std::string_view message,
                                     const BigQueryColumns& columns, const std::string& unit,
                                     const std::vector<BigQueryUnitForm>& forms,
                                     std::span<const std::string_view> refused,
                                     std::string_view stop) {
  std::string out =
      "{% if not p('unit').is_literal() %}" +
      _bigquery_unit_case_sql(columns, unit, forms,
                              "{{ stop_text('', identifier, local_features) }}", refused,
                              "{{ stop_text('" + std::string(code) + ": " + std::string(stop) +
                                  "', identifier, local_features) }}") +
      "{% else %}{% set bq_unit = p('unit').get_value() | lower %}";
  bool first = true;
  for (const BigQueryUnitForm& form : forms) {
    out += std::string(first ? "{% if" : "{% elif") + " bq_unit in [" + quoted_names(form.names) +
           "] %}" + _bigquery_read_once_sql(columns, form.sql);
    first = false;
  }
  // A unit that is no plain word is refused as every keyword is; a word BigQuery lacks, by the
  // function, and so is a unit with blanks around it, as the other dialects refuse it.
  return out +
         "{% else %}{% if bq_unit == bq_unit | trim %}"
         "{% set bq_word = sql_keyword(p('unit').get_value()) %}{% endif %}"
         "{{ raise_user_exception('" +
         std::string(code) + "', '" + std::string(message) + ".', 'unit') }}{% endif %}{% endif %}";
}

SqlglotNode _sqlg_bigquery_units(const SqlgBuild& b, std::string_view code,
                                 std::string_view message,
                                 const std::vector<std::pair<std::string, SqlglotNode>>& columns,
                                 const std::vector<BigQueryUnitForm>& forms,
                                 std::span<const std::string_view> refused, std::string_view stop) {
  BigQueryColumns placeholders;
  std::map<std::string, SqlglotNode> values;
  for (const auto& [name, node] : columns) {
    const std::string placeholder = "bq" + name;
    placeholders.emplace_back(name, ":" + placeholder);
    values[placeholder] = node;
  }
  const auto unit_param = b.p("unit");
  if (!unit_param || !unit_param->is_literal()) {
    values["bq_unit_value"] = b.recurse(unit_param);
    values["bq_unit_place"] = b.stop_text("");
    if (!refused.empty())
      values["bq_unit_refused"] = b.stop_text(std::string(code) + ": " + std::string(stop));
    return _sqlg_bigquery_expression(_bigquery_unit_case_sql(placeholders, ":bq_unit_value", forms,
                                                             ":bq_unit_place", refused,
                                                             ":bq_unit_refused"),
                                     values);
  }
  const std::string unit = lower(unit_param->get_value_str());
  for (const BigQueryUnitForm& form : forms)
    for (const std::string& name : form.names)
      if (name == unit)
        return _sqlg_bigquery_expression(_bigquery_read_once_sql(placeholders, form.sql), values);
  b.raise_user_exception_at("unit", std::string(code),
                            std::string(message) + " when defining " + b.defining_feature_label() +
                                ".");
}

std::vector<BigQueryUnitForm>
_bigquery_date_part_forms(const std::function<std::string(std::string_view)>& form) {
  std::vector<BigQueryUnitForm> forms;
  for (const DatePart& p : date_parts()) {
    std::string sql = form(p.part);
    if (!sql.empty())
      forms.push_back({p.names, std::move(sql)});
  }
  return forms;
}

std::string _trino_date_unit(std::string_view unit) {
  for (const DatePart& p : date_parts())
    if (p.part != "MICROSECOND" && std::find(p.names.begin(), p.names.end(), unit) != p.names.end())
      return lower(std::string(p.part));
  return {};
}

std::string _trino_unit_names(std::string_view unit) {
  for (const DatePart& p : date_parts())
    if (lower(std::string(p.part)) == unit)
      return quoted_names(p.names);
  return "'" + std::string(unit) + "'";
}

const std::string& _trino_run_time_unit_form() {
  static const std::string form = [] {
    std::string cases;
    for (const DatePart& p : date_parts())
      if (p.part != "MICROSECOND")
        for (const std::string& name : p.names)
          cases += " WHEN " + quoted_names({name}) + " THEN '" + lower(std::string(p.part)) + "'";
    return "CASE lower(_TV_P1)" + cases + " ELSE _TV_P1 END";
  }();
  return form;
}

const std::string& _serving_run_time_unit_form(bool elapsed) {
  static const auto build = [](bool complete) {
    // The runtime's date_part takes a constant unit only: the unit of a row is read once as
    // DuckDB's names of it, and each unit's branch is the form its literal has.
    std::string names;
    for (const DatePart& p : date_parts())
      for (const std::string& name : p.names)
        names += " WHEN '" + name + "' THEN '" + lower(std::string(p.part)) + "'";
    const std::string s = "CAST(_TV_P1 AS TIMESTAMP)", e = "CAST(_TV_P2 AS TIMESTAMP)";
    const auto field = [](const char* part, const std::string& x) {
      return std::string("CAST(EXTRACT(") + part + " FROM " + x + ") AS BIGINT)";
    };
    const auto span_part = [&](const std::string& part) {
      return "CAST(date_part('" + part + "', " + e + " - " + s + ") AS BIGINT)";
    };
    std::string out = "CASE (CASE lower(CAST(_TV_P3 AS VARCHAR))" + names + " END)";
    for (const DatePart& p : date_parts()) {
      const std::string unit = lower(std::string(p.part));
      std::string form;
      if (complete)
        form = _serving_elapsed_form(unit);
      else if (unit == "day")
        form = "CAST(date_part('day', CAST(CAST(_TV_P2 AS DATE) AS TIMESTAMP) - "
               "CAST(CAST(_TV_P1 AS DATE) AS TIMESTAMP)) AS BIGINT)";
      else if (unit == "month")
        form = "(((" + field("YEAR", e) + " - " + field("YEAR", s) + ") * 12) + (" +
               field("MONTH", e) + " - " + field("MONTH", s) + "))";
      else if (unit == "year")
        form = "(" + field("YEAR", e) + " - " + field("YEAR", s) + ")";
      else
        form = _serving_clock_form(unit, false);
      out += " WHEN '" + unit + "' THEN " + (form.empty() ? span_part(unit) : form);
    }
    // A unit of no name the runtime's date_part reads is NULL, as the dialect gives for a unit
    // known only when the query runs.
    return out + " ELSE CAST(NULL AS BIGINT) END";
  };
  static const std::string diff = build(false), complete = build(true);
  return elapsed ? complete : diff;
}

int _serving_run_time_unit_writes(bool elapsed) {
  return static_cast<int>(occurrences(_serving_run_time_unit_form(elapsed), "_TV_P1"));
}

int _trino_run_time_unit_writes() {
  return static_cast<int>(occurrences(_trino_run_time_unit_form(), "_TV_P1"));
}

int _trino_run_time_elapsed_writes(std::string_view placeholder) {
  return static_cast<int>(occurrences(_trino_run_time_elapsed_form(), placeholder));
}

SqlglotNode _sqlg_trino_run_time_unit(const SqlglotNode& unit) {
  return _sqlg_form_nodes(_trino_run_time_unit_form(), "trino", "TRINO-FORM-PARSE",
                          "A Trino form of the catalogue does not parse.", {unit});
}

namespace {
std::string units_template(const std::function<std::string(const std::string&)>& form,
                           bool with_microsecond) {
  std::string out = "{% set tv_unit = p('unit').get_value() | lower %}";
  bool first = true;
  for (const DatePart& p : date_parts())
    if (with_microsecond || p.part != "MICROSECOND") {
      out += std::string(first ? "{% if" : "{% elif") + " tv_unit in [" + quoted_names(p.names) +
             "] %}" + form("'" + lower(std::string(p.part)) + "'");
      first = false;
    }
  return out + "{% else %}" + form("{{ jterm(p('unit')) }}") + "{% endif %}";
}
} // namespace

std::string _trino_units_template(const std::function<std::string(const std::string&)>& form) {
  return units_template(form, false);
}

std::string _serving_units_template(const std::function<std::string(const std::string&)>& form) {
  return units_template(form, true);
}

bool _trino_unit_is_of_a_day(std::string_view unit) {
  if (unit.size() >= 2 && unit.front() == '\'' && unit.back() == '\'')
    unit = unit.substr(1, unit.size() - 2);
  return unit == "millisecond" || unit == "second" || unit == "minute" || unit == "hour";
}

std::vector<BigQueryUnitForm> _bigquery_subtract_forms() {
  return _bigquery_date_part_forms(
      [](std::string_view part) { return _bigquery_date_subtract_sql("_tv_s1", "_tv_s2", part); });
}

// The unit's boundaries crossed from _tv_d2 to _tv_d1, a week's being its Monday. BigQuery's
// TIMESTAMP_DIFF counts elapsed units instead: the clock's units are counted between the truncated
// instants, the calendar's between the dates in UTC (ISOWEEK's weeks start on Monday).
std::vector<BigQueryUnitForm> _bigquery_diff_forms() {
  return _bigquery_date_part_forms([](std::string_view part) {
    const std::string p(part);
    if (p == "MICROSECOND" || p == "MILLISECOND" || p == "SECOND" || p == "MINUTE" || p == "HOUR")
      return "TIMESTAMP_DIFF(TIMESTAMP_TRUNC(CAST(_tv_d1 AS TIMESTAMP), " + p +
             "), TIMESTAMP_TRUNC(CAST(_tv_d2 AS TIMESTAMP), " + p + "), " + p + ")";
    return "DATE_DIFF(CAST(_tv_d1 AS DATE), CAST(_tv_d2 AS DATE), " +
           (p == "WEEK" ? std::string("ISOWEEK") : p) + ")";
  });
}

// A DATE has no time of day to cut: truncated to one of its units it is itself. A TIMESTAMP is
// cut in UTC; DuckDB's week starts on Monday.
std::vector<BigQueryUnitForm> _bigquery_trunc_forms(bool is_date) {
  std::vector<BigQueryUnitForm> forms = _bigquery_date_part_forms([is_date](std::string_view part) {
    const std::string word = part == "WEEK" ? "ISOWEEK" : std::string(part);
    const bool of_day = part == "HOUR" || part == "MINUTE" || part == "SECOND" ||
                        part == "MILLISECOND" || part == "MICROSECOND";
    if (is_date)
      return of_day ? std::string("_tv_tt") : "DATE_TRUNC(_tv_tt, " + word + ")";
    return "TIMESTAMP_TRUNC(CAST(_tv_tt AS TIMESTAMP), " + word + ", 'UTC')";
  });
  // BigQuery has no decade: DuckDB's starts in a year that is a multiple of ten.
  const std::string year =
      is_date ? "EXTRACT(YEAR FROM _tv_tt)" : "EXTRACT(YEAR FROM CAST(_tv_tt AS TIMESTAMP))";
  const std::string start = "DATE(DIV(" + year + ", 10) * 10, 1, 1)";
  forms.push_back({kDuckDbDecadeNames, is_date ? start : "TIMESTAMP(" + start + ", 'UTC')"});
  return forms;
}

// DuckDB counts the milliseconds and the microseconds of the minute with the seconds, the weeks
// and their years by ISO 8601, the days of the week from Monday = 1; a DATE's time of day is
// midnight. BigQuery's parts of an interval are those of its clock and its calendar alone.
std::vector<BigQueryUnitForm> _bigquery_part_forms(bool is_interval) {
  const std::string v = is_interval ? "_tv_pt" : "CAST(_tv_pt AS TIMESTAMP)";
  auto extract = [&](std::string_view part, const std::string& of) {
    return "EXTRACT(" + std::string(part) + " FROM " + of + ")";
  };
  std::vector<BigQueryUnitForm> forms = {
      {names_of("YEAR"), extract("YEAR", "_tv_pt")},
      {names_of("MONTH"), extract("MONTH", "_tv_pt")},
      {names_of("DAY"), extract("DAY", "_tv_pt")},
      {names_of("HOUR"), extract("HOUR", v)},
      {names_of("MINUTE"), extract("MINUTE", v)},
      {names_of("SECOND"), extract("SECOND", v)},
      {names_of("MILLISECOND"),
       "(" + extract("SECOND", v) + " * 1000 + " + extract("MILLISECOND", v) + ")"},
      {names_of("MICROSECOND"),
       "(" + extract("SECOND", v) + " * 1000000 + " + extract("MICROSECOND", v) + ")"}};
  if (is_interval)
    return forms;
  forms.push_back({names_of("QUARTER"), extract("QUARTER", "_tv_pt")});
  forms.push_back({names_of("WEEK"), extract("ISOWEEK", "_tv_pt")});
  forms.push_back({{"isoyear", "yow"}, extract("ISOYEAR", "_tv_pt")});
  forms.push_back({{"doy", "dayofyear"}, extract("DAYOFYEAR", "_tv_pt")});
  forms.push_back({{"dow", "isodow", "dayofweek", "weekday"},
                   "MOD(" + extract("DAYOFWEEK", "_tv_pt") + " + 5, 7) + 1"});
  // BigQuery has none of these parts; DuckDB numbers a decade by the year's tens, the 21st
  // century and the 3rd millennium from 2001.
  const std::string year = extract("YEAR", "_tv_pt");
  const auto names = [](std::size_t from, std::size_t to) {
    return std::vector<std::string>(std::begin(kDuckDbCenturyUnits) + from,
                                    std::begin(kDuckDbCenturyUnits) + to);
  };
  forms.push_back({kDuckDbDecadeNames, "DIV(" + year + ", 10)"});
  forms.push_back({names(0, 4), "DIV(" + year + " + 99, 100)"});
  forms.push_back({names(4, std::size(kDuckDbCenturyUnits)), "DIV(" + year + " + 999, 1000)"});
  return forms;
}

// An interval in words as the DuckDB form writes it ("1 year 2 months 3 days"): BigQuery's
// EXTRACT gives the whole seconds alone and the milliseconds and microseconds of the fraction
// each (0.250001 seconds: 250 and 250001), so the microseconds take away the milliseconds. The
// interval is read once, into a one-row subquery; a NULL interval gives NULL, one with no amount
// in any unit '0 seconds'.
std::string _bigquery_interval_words_sql(const std::string& value) {
  const auto extract = [](const char* unit) {
    return std::string("EXTRACT(") + unit + " FROM _tv_iv)";
  };
  const std::pair<std::string, const char*> parts[] = {
      {extract("YEAR"), "year"},
      {extract("MONTH"), "month"},
      {extract("DAY"), "day"},
      {extract("HOUR"), "hour"},
      {extract("MINUTE"), "minute"},
      {extract("SECOND"), "second"},
      {extract("MILLISECOND"), "millisecond"},
      {"(" + extract("MICROSECOND") + " - " + extract("MILLISECOND") + " * 1000)", "microsecond"}};
  std::string words;
  for (const auto& [amount, unit] : parts)
    words += ", IF(" + amount + " != 0, CONCAT(CAST(" + amount + " AS STRING), IF(ABS(" + amount +
             ") = 1, ' " + unit + "', ' " + unit + "s')), '')";
  return "(SELECT IF(_tv_iv IS NULL, NULL, "
         "COALESCE(NULLIF(TRIM(REGEXP_REPLACE(ARRAY_TO_STRING([''" +
         words + "], ' '), r'\\s+', ' ')), ''), '0 seconds')) FROM (SELECT " + value +
         " AS _tv_iv))";
}

} // namespace tarnvale::translator::functions::sql::dateandtime
