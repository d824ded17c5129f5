// ISO-8601 texts, Unix time and interval texts: TO_ISO8601, FROM_UNIXTIME, TO_UNIXTIME,
// INTERVAL_TO_MS, FROM_ISO8601_INTERVAL and INTERVAL_PARSE, with their syntax-tree builders.
#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "components/parser/typed_literal_validation.h"
#include "components/registry/features.h"
#include "components/translator/functions/sql/dateandtime.h"
#include "components/translator/functions/sql/definition_support.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/functions/metadata.h"
#include "datamodel/types/Type.h"
#include "sqltree/builders.h"
#include "sqltree/generator.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql::dateandtime {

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

// CASE WHEN value IS NULL THEN NULL ELSE otherwise END: the pieces below read a NULL as "no
// component", which must not turn an unknown value into a zero one.
SqlglotNode null_or(const SqlglotNode& value, SqlglotNode otherwise, SqlglotNode null_value) {
  // The value is tested on a copy of its node, because the caller has already put the same node to
  // use elsewhere in the tree. The result for NULL is the caller's choice, so its type can be
  // matched to the other branch.
  return sqltree::make(
      Kind::Case,
      {{"ifs", NodeList{sqltree::make(Kind::If, {{"this", sqltree::is_null(value->copy())},
                                                 {"true", std::move(null_value)}})}},
       {"default", std::move(otherwise)}});
}

SqlglotNode text(std::string_view t) {
  return sqltree::literal_string(t);
}
SqlglotNode number(std::string_view t) {
  return sqltree::literal_number(t);
}
// Fetches the named parameter's expression and translates it to a syntax tree through the builder.
// The raw expression, needed to ask for its type or its literal text, has to be read again with
// b.p.
SqlglotNode arg(const SqlgBuild& b, std::string_view name) {
  return b.recurse(b.p(name));
}
// Casts a copy, so the caller's node keeps its place and can be used again. The type arrives as
// text and is resolved through _sqlg_data_type for the builder at hand.
SqlglotNode cast_to(const SqlgBuild& b, const SqlglotNode& n, std::string_view type) {
  return sqltree::cast(n->copy(), _sqlg_data_type(b, type), false);
}

// The type DECIMAL stands for in a signature: the type TO_UNIXTIME's SQL gives on every dialect.
std::string unixtime_decimal_type() {
  // The text has the shape "DECIMAL(width, scale)". to_unixtime_function cuts it at the opening
  // parenthesis to put another type name in front, so the parenthesis must stay the first one in
  // the text.
  const auto [width, scale] = dm::get_decimal_default_width_and_scale();
  return "DECIMAL(" + std::to_string(width) + ", " + std::to_string(scale) + ")";
}

// Used by the syntax-tree builder for DataFusion and for the dialects without a case of their own.
// The DuckDB and DataFusion templates in to_iso8601_function spell the same pattern out, so a
// change here has to be repeated there.
const char* const kIsoFormat = "%Y-%m-%dT%H:%M:%S";
// BigQuery's %Y writes a year before 1000 without its leading zeros; %E4Y writes four digits.
const char* const kBigQueryIsoFormat = "%E4Y-%m-%dT%H:%M:%S";
// Trino's own TO_ISO8601 writes a date without its time and a timestamp with its fraction: the
// text is written with DATE_FORMAT's notation instead.
const char* const kTrinoIsoFormat = "%Y-%m-%dT%H:%i:%s";

// The seconds of an interval literal: the shortest fixed-point text that reads back as the same
// double, always with a fraction, never in exponent form.
std::string seconds_text(double s) {
  // The largest double has 309 digits before the point, and the shortest text of the smallest ones
  // stays under 350 characters, so 512 are enough and the error code of the conversion needs no
  // test. to_chars writes no terminating zero: the end of the text is result.ptr.
  char buffer[512];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, s, std::chars_format::fixed);
  std::string out(buffer, result.ptr);
  // Fixed form drops the point of a whole value: 6 comes out as "6" and becomes "6.0", while 6.25
  // stays as it is.
  if (out.find('.') == std::string::npos)
    out += ".0";
  return out;
}

} // namespace

// --- Module texts -------------------------------------------------------------------------------

namespace {

// The seconds of the duration are read as a decimal and counted in microseconds.
bool is_seconds(std::string_view function) {
  // Takes the function name paired with a pattern in _ISO8601_INTERVAL_PATTERNS. The seconds are
  // set apart because they are the one component that may carry a fraction; the others are read as
  // whole numbers.
  return function == "to_seconds";
}

// A whole duration, the form TO_ISO8601 writes included (a T with nothing after it). The
// component patterns alone are unanchored and would read a timestamp text as a zero interval.
const char* const kIso8601DurationPattern =
    "^P(?:-?\\d+Y)?(?:-?\\d+M)?(?:-?\\d+D)?(?:T(?:-?\\d+H)?(?:-?\\d+M)?(?:-?\\d+(?:\\.\\d+)?S)?)?$";

} // namespace

namespace {

// What stops the query at a row whose duration has a component no interval holds.
const char* const kIsoIntervalOverflow =
    "FROM_ISO8601_INTERVAL() of a duration with a component too large for an interval";

} // namespace

// Both arguments are pieces of SQL, not values: the template passes Jinja expressions and the
// syntax-tree builder passes placeholders, so both routes share one form. The inner SELECT names
// them _tv_s and _tv_e, which lets the outer expression read the text many times while it is
// written once.
std::string _duckdb_from_iso8601_interval_sql(const std::string& text, const std::string& stop) {
  std::string sum;
  for (const auto& [pattern, function] : _ISO8601_INTERVAL_PATTERNS) {
    // DuckDB's regexp_extract gives an empty string, not NULL, where the pattern finds nothing.
    // The test for an absent component below relies on that.
    const std::string found = "regexp_extract(_tv_s, '" + std::string(pattern) + "', 1)";
    // An absent component counts 0; a present one is all digits, so a failed cast is an
    // overflow, which stops the query rather than reading as 0.
    // DuckDB counts years, months and days in 32 bits, hours and minutes in 64.
    const std::string whole =
        function == "to_hours" || function == "to_minutes" ? "BIGINT" : "INTEGER";
    // For 'PT1.25S' the text '1.25' becomes the decimal 1.250000, then 1250000, which goes to
    // to_microseconds. A failure of either TRY_CAST gives NULL, so an amount too large for the
    // decimal or for the BIGINT ends up in the same COALESCE.
    const std::string amount = is_seconds(function) ? "TRY_CAST(TRY_CAST(" + found +
                                                          " AS DECIMAL(24, 6)) * 1000000 AS BIGINT)"
                                                    : "TRY_CAST(" + found + " AS " + whole + ")";
    // The empty text must be tested first: TRY_CAST of '' is NULL too, and without this branch a
    // component that is merely absent would call error().
    const std::string checked =
        "CASE WHEN " + found + " = '' THEN 0 ELSE COALESCE(" + amount + ", error(_tv_e)) END";
    // Each component becomes an interval of its own unit and the intervals are added up. 'P1DT2H'
    // gives to_days(1) and to_hours(2), with a zero interval for each of the other units.
    sum += (sum.empty() ? "" : " + ") +
           std::string(is_seconds(function) ? "to_microseconds" : function) + "(" + checked + ")";
  }
  // A text that is no duration gives NULL, as a NULL text does.
  return "(SELECT CASE WHEN regexp_full_match(_tv_s, '" + std::string(kIso8601DurationPattern) +
         "') THEN " + sum + " END FROM (SELECT " + text + " AS _tv_s, " + stop + " AS _tv_e))";
}

// Takes SQL pieces and names them in an inner SELECT, as the DuckDB form does. The difference lies
// in the assembly: five amounts go to MAKE_INTERVAL and the seconds are added as a separate
// interval.
std::string _bigquery_from_iso8601_interval_sql(const std::string& text, const std::string& stop) {
  // MAKE_INTERVAL takes whole seconds: the seconds with their fraction are the microseconds
  // between two instants.
  std::string parts, seconds;
  // The amounts are handed to MAKE_INTERVAL by position, so the pattern table must list years,
  // months, days, hours and minutes in this order. Another order would put an amount in the wrong
  // unit without any error.
  for (const auto& [pattern, function] : _ISO8601_INTERVAL_PATTERNS) {
    // With a capture group in the pattern, REGEXP_EXTRACT returns the group, and it returns NULL
    // where nothing matches. Absence is therefore tested with IS NULL here, not with an empty
    // string. The r prefix keeps the backslashes of the pattern as they are.
    const std::string found = "REGEXP_EXTRACT(_tv_s, r'" + std::string(pattern) + "')";
    // As on DuckDB, a component present but too large stops the query.
    const std::string amount = is_seconds(function) ? "SAFE_CAST(ROUND(SAFE_CAST(" + found +
                                                          " AS NUMERIC) * 1000000) AS INT64)"
                                                    : "SAFE_CAST(" + found + " AS INT64)";
    // The IS NULL test comes before the cast's result is looked at, because SAFE_CAST also answers
    // NULL for an amount that does not fit. Only a component that was found and could not be cast
    // reaches ERROR.
    const std::string checked =
        "IF(" + found + " IS NULL, 0, COALESCE(" + amount + ", ERROR(_tv_e)))";
    // The seconds stay out of the argument list, whose place for them is filled with 0 below. For
    // 'PT1.25S' the difference is TIMESTAMP_MICROS(1250000) - TIMESTAMP_MICROS(0), an interval of
    // 1.25 seconds.
    if (is_seconds(function))
      seconds = "(TIMESTAMP_MICROS(" + checked + ") - TIMESTAMP_MICROS(0))";
    else
      parts += checked + ", ";
  }
  // REGEXP_CONTAINS finds a match anywhere in the text, so it is the ^ and $ of the duration
  // pattern that make this a test of the whole text. For a NULL text the condition is NULL, and IF
  // then takes its last argument, NULL.
  return "(SELECT IF(REGEXP_CONTAINS(_tv_s, r'" + std::string(kIso8601DurationPattern) +
         "'), MAKE_INTERVAL(" + parts + "0) + " + seconds + ", NULL) FROM (SELECT " + text +
         " AS _tv_s, " + stop + " AS _tv_e))";
}

namespace {

// Produces a Jinja call that is evaluated when the template is rendered, the counterpart of
// b.stop_text in the syntax-tree builder. The message is placed between single quotes, so it must
// not contain one.
std::string template_stop(std::string_view message) {
  return "{{ stop_text('" + std::string(message) + "', identifier, local_features) }}";
}

} // namespace

const std::string& _ISO8601_DUCKDB() {
  // Built once, on the first call, and then handed out by reference. The result is still a
  // template: the argument and the stop text are filled in at each rendering. The DuckDB and
  // DataFusion entries of FROM_ISO8601_INTERVAL both use it.
  static const std::string text = _duckdb_from_iso8601_interval_sql(
      "{{ jterm(p('iso8601')) }}", template_stop(kIsoIntervalOverflow));
  return text;
}

const std::string& _ISO8601_BIGQUERY() {
  // Built on the first call, like the DuckDB text, with the same argument expression and the same
  // overflow message.
  static const std::string text = _bigquery_from_iso8601_interval_sql(
      "{{ jterm(p('iso8601')) }}", template_stop(kIsoIntervalOverflow));
  return text;
}

namespace {

// What stops a Trino query at a row whose duration is no DAY TO SECOND interval.
const char* const kTrinoIsoIntervalFailure =
    "FROM_ISO8601_INTERVAL() of a duration with years or months, or with a fraction of a "
    "millisecond, has no Trino interval";

} // namespace

// Quotes the duration through repr() and ends without a full stop, because
// _sqlg_from_iso8601_interval continues the sentence with the feature being defined.
std::string _trino_iso8601_refusal(const std::string& text) {
  return "FROM_ISO8601_INTERVAL() of " + value::Value(text).repr() +
         " is no single Trino interval: Trino cannot add years or months to days or a time, "
         "and holds no fraction of a millisecond";
}

// Trino's two interval types do not add: a duration read at run time is a DAY TO SECOND interval,
// the type every interval has on Trino, of whole milliseconds. A row whose duration has years or
// months, or a finer fraction, stops the query rather than losing them.
std::string _trino_from_iso8601_interval_sql(const std::string& text, const std::string& stop) {
  // Two expressions grow side by side: nonzero is the OR of the conditions that stop the row, and
  // sum adds the components a DAY TO SECOND interval can hold. There is no inner SELECT here, so
  // the text is written out at each use; trino_writes counts those uses for the function's
  // configuration.
  std::string nonzero, sum;
  for (const auto& [pattern, function] : _ISO8601_INTERVAL_PATTERNS) {
    const std::string found = "regexp_extract(" + text + ", '" + std::string(pattern) + "', 1)";
    if (is_seconds(function)) {
      // Read to the microsecond as the other dialects read it, then kept in milliseconds.
      const std::string ms = "CAST(" + found + " AS DECIMAL(24, 3))";
      // DECIMAL(24, 3) cannot hold 1.2345, so the two casts differ and the row is stopped, while
      // 1.250 is equal in both. With no seconds in the text both sides are NULL, and a NULL
      // condition does not count as true in CASE WHEN. The piece begins with OR unconditionally,
      // so years or months must come before the seconds in the pattern table.
      nonzero += " OR CAST(" + found + " AS DECIMAL(24, 6)) <> " + ms;
      // 1.250 times 1000 is 1250, multiplied by an interval of one millisecond. The leading plus
      // is also unconditional: days, hours or minutes must have been added before the seconds.
      sum += " + INTERVAL '0.001' SECOND * COALESCE(CAST(" + ms + " * 1000 AS BIGINT), 0)";
      continue;
    }
    // COALESCE covers an absent component, for which regexp_extract gives NULL. The cast is a
    // plain one, so an amount beyond BIGINT fails the query by itself instead of turning into 0.
    const std::string amount = "COALESCE(CAST(" + found + " AS BIGINT), 0)";
    // Years and months add nothing to the sum; they only contribute a condition. Zero amounts
    // pass, so 'P0Y1D' is still read as one day.
    if (function == "to_years" || function == "to_months") {
      nonzero += (nonzero.empty() ? "" : " OR ") + amount + " <> 0";
      continue;
    }
    const char* unit = function == "to_days" ? "DAY" : function == "to_hours" ? "HOUR" : "MINUTE";
    // 'P1DT12H' becomes INTERVAL '1' DAY * 1 + INTERVAL '1' HOUR * 12 + INTERVAL '1' MINUTE * 0,
    // followed by the milliseconds.
    sum += (sum.empty() ? "" : " + ") + std::string("INTERVAL '1' ") + unit + " * " + amount;
  }
  // The outer CASE has no ELSE: a text that is no duration, or a NULL one, gives NULL. The cast
  // around fail() gives that branch the interval type of the sum. fail() is reached only for a row
  // whose condition is true.
  return "CASE WHEN regexp_like(" + text + ", '" + std::string(kIso8601DurationPattern) +
         "') THEN CASE WHEN " + nonzero + " THEN CAST(fail(" + stop +
         ") AS INTERVAL DAY TO SECOND) ELSE " + sum + " END END";
}

// Reads a duration known at compile time, with three outcomes: an interval node, a typed NULL for
// a text that is no duration, and nullopt for a duration that no single Trino interval can hold.
// Callers must keep the last two apart, since only nullopt is a reason to refuse the query.
std::optional<SqlglotNode> _sqlg_trino_iso8601_interval_of_text(const std::string& text) {
  // Compiled once and kept, since building a regex is costly. regex_match has to cover the whole
  // text, which is what allows the unanchored component patterns to be searched one by one
  // afterwards.
  static const std::regex duration(kIso8601DurationPattern);
  if (!std::regex_match(text, duration))
    return sqltree::cast(sqltree::null(), "INTERVAL DAY TO SECOND", "trino");
  // years, months, days, hours, minutes, seconds, milliseconds: the amounts of
  // _sqlg_trino_interval_from_parts.
  std::vector<std::int64_t> parts(9, 0);
  // The slot number follows the position in the pattern table, so the table's order must be that
  // of the amounts: years first, seconds in slot 5. Slots 7 and 8 stay 0 here.
  std::size_t at = 0;
  for (const auto& [pattern, function] : _ISO8601_INTERVAL_PATTERNS) {
    std::smatch m;
    const std::regex component{std::string(pattern)};
    // Advanced before the test for absence, because an absent component still occupies its slot.
    // Moving this after the continue would shift the amounts that follow.
    const std::size_t slot = at++;
    if (!std::regex_search(text, m, component) || !m[1].matched)
      continue;
    std::string amount = m[1].str();
    std::string fraction;
    // Splits the amount at its point. '-1.25' leaves "-1" as the whole part, sign included, and
    // "25" as the fraction; an amount without a point keeps an empty fraction.
    if (const auto dot = amount.find('.'); dot != std::string::npos) {
      fraction = amount.substr(dot + 1);
      amount.erase(dot);
    }
    std::int64_t whole = 0;
    // from_chars accepts the minus sign and reports an amount outside 64 bits as an error, which
    // ends in nullopt. The check of end makes sure that no character was left unread.
    const auto [end, error] = std::from_chars(amount.data(), amount.data() + amount.size(), whole);
    if (error != std::errc{} || end != amount.data() + amount.size())
      return std::nullopt;
    // The seconds' fraction is rounded to the microsecond, as the other dialects read it; Trino
    // holds milliseconds.
    fraction.resize(7, '0');
    // The padding gives at least seven digits: six are the microseconds and the seventh decides
    // the rounding. "25" becomes "2500000" and counts 250000; "1234567" counts 123456 and is
    // rounded up to 123457. Digits after the seventh are not looked at.
    std::int64_t us = std::stoll(fraction.substr(0, 6)) + (fraction[6] >= '5' ? 1 : 0);
    // The sign is taken from the text because the number can lose it: the whole part of '-0.5' is
    // -0, which reads as plain 0.
    const bool negative = amount.starts_with('-');
    // Rounding can fill the second: .9999996 counts 999999 plus 1, so the microseconds return to 0
    // and the whole part moves one away from zero, 1.9999996 to 2 and -1.9999996 to -2. At the
    // limits of 64 bits that step might overflow, so both limits are refused beforehand.
    if (us == 1000000) {
      us = 0;
      if (whole == std::numeric_limits<std::int64_t>::max() ||
          whole == std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
      whole += negative ? -1 : 1;
    }
    // 1.2345 seconds leave 234500 microseconds, which is not a multiple of 1000, so the duration
    // is refused rather than shortened. 1.25 leaves 250000 and passes.
    if (us % 1000 != 0)
      return std::nullopt;
    // The fraction goes to the milliseconds slot with the sign of the whole amount, because
    // _sqlg_trino_interval_from_parts adds the slots up. '-0.5' is stored as 0 seconds and -500
    // milliseconds; '-1.25' as -1 and -250.
    parts[slot] = whole;
    if (is_seconds(function))
      parts[6] = negative ? -(us / 1000) : us / 1000;
  }
  // 'P1Y2M' and 'P1DT2H' each fit one of Trino's interval types, while 'P1YT2H' needs both and is
  // refused. A component written as zero does not count towards either kind.
  const bool year_month = parts[0] != 0 || parts[1] != 0;
  const bool day_time = std::any_of(parts.begin() + 2, parts.end(), [](auto v) { return v != 0; });
  if (year_month && day_time)
    return std::nullopt;
  return _sqlg_trino_interval_from_parts(parts);
}

// The same reading, written out as Trino SQL text. nullopt is passed on for a duration that cannot
// be held, whereas a text that is no duration gives the SQL of the typed NULL.
std::optional<std::string> _trino_iso8601_interval_of_text(const std::string& text) {
  const auto node = _sqlg_trino_iso8601_interval_of_text(text);
  if (!node)
    return std::nullopt;
  return sqltree::generate(**node, "trino");
}

namespace {

// The components of a duration before its seconds, the T between days and hours: each is the
// SQL `part` of the unit's EXTRACT part and its designator, the T is `t`.
std::string duration_components(const std::function<std::string(const char*, const char*)>& part,
                                const std::string& t) {
  // The null unit marks the place of the T. It is written whatever the components are, so one day
  // comes out as 'P1DT', and it is what separates the M of months from the M of minutes. Each
  // piece, the T included, must bring its own joiner, since they are simply strung together.
  static constexpr std::pair<const char*, const char*> kComponents[] = {
      {"year", "Y"}, {"month", "M"}, {"day", "D"}, {nullptr, "T"}, {"hour", "H"}, {"minute", "M"}};
  std::string parts;
  for (const auto& [unit, letter] : kComponents)
    parts += unit ? part(unit, letter) : t;
  return parts;
}

} // namespace

// The interval is the parameter of a lambda, read many times and written once: a one-row subquery
// over it would be decorrelated by DuckDB through a join on the intervals, where '1 month -30
// days' equals '0 seconds' and takes its text.
std::string _duckdb_to_iso8601_interval_sql(const std::string& value) {
  // _tv_lp_d is the parameter of the lambda that the return statement builds, so these pieces are
  // valid only inside it. The cast to BIGINT makes a component print as a whole number.
  const auto extract = [](const std::string& unit) {
    return "extract(" + unit + " FROM _tv_lp_d)::BIGINT";
  };
  std::string parts = duration_components(
      [&](const char* unit, const char* letter) {
        const std::string n = extract(unit);
        return " || CASE WHEN " + n + " != 0 THEN " + n + "::VARCHAR || '" + letter +
               "' ELSE '' END";
      },
      " || 'T'");
  // DuckDB's microseconds of an interval count its seconds too (1.25 seconds: 1250000).
  const std::string us = extract("microsecond");
  const std::string sec = extract("second");
  // The microseconds include the seconds, so the whole seconds are taken off again: 1250000 - 1 *
  // 1000000 leaves 250000. abs() is taken because the sign is written separately, in front of the
  // seconds.
  const std::string fraction = "abs(" + us + " - " + sec + " * 1000000)";
  // The sign comes from the microseconds, since the whole seconds of -0.5 are 0 and show none;
  // that interval gives '-0.5S'. Padding to six digits before trimming keeps leading zeros: 50000
  // microseconds become '050000', then '05', so the text is '0.05S' and not '0.5S'.
  parts += " || CASE WHEN " + us + " != 0 THEN CASE WHEN " + us +
           " < 0 THEN '-' ELSE '' END || abs(" + sec + ")::VARCHAR || CASE WHEN " + fraction +
           " != 0 THEN '.' || rtrim(lpad(" + fraction +
           "::VARCHAR, 6, '0'), '0') ELSE '' END || 'S' ELSE '' END";
  // The one-element list exists to give the lambda something to run on, and element 1 takes the
  // result out again. 'PT' means that no component was written, so it is replaced by 'PT0S'. NULL
  // is tested first because COALESCE would otherwise turn it into 'PT0S' as well.
  return "list_element(list_transform([" + value +
         "], _tv_lp_d -> CASE WHEN _tv_lp_d IS NULL THEN NULL ELSE COALESCE(NULLIF('P'" + parts +
         ", 'PT'), 'PT0S') END), 1)";
}

std::string _bigquery_to_iso8601_interval_sql(const std::string& value) {
  // _tv_d is the name that the inner SELECT of the return statement gives the interval, so the
  // argument is written once however often its parts are extracted.
  const auto extract = [](const std::string& unit) { return "EXTRACT(" + unit + " FROM _tv_d)"; };
  std::string parts = duration_components(
      [&](const char* unit, const char* letter) {
        const std::string n = extract(unit);
        return ", IF(" + n + " != 0, CONCAT(CAST(" + n + " AS STRING), '" + letter + "'), '')";
      },
      ", 'T'");
  // BigQuery's microseconds of an interval are those of the fraction alone, of the same sign.
  const std::string sec = extract("SECOND");
  const std::string us = extract("MICROSECOND");
  // Seconds and microseconds are tested together, so a fraction alone is still written: half a
  // second back has SECOND 0 and MICROSECOND -500000 and gives '-0.5S'. The sign is taken from
  // whichever of the two is negative, and both are then written without it. The padding to six
  // digits keeps 50000 as '.05'.
  parts += ", IF(" + sec + " != 0 OR " + us + " != 0, CONCAT(IF(" + sec + " < 0 OR " + us +
           " < 0, '-', ''), CAST(ABS(" + sec + ") AS STRING), IF(" + us +
           " != 0, CONCAT('.', RTRIM(LPAD(CAST(ABS(" + us +
           ") AS STRING), 6, '0'), '0')), ''), 'S'), '')";
  // For a NULL interval each condition on a part is NULL and IF takes its empty branch, which
  // would leave 'PT' and then 'PT0S'. The test for NULL in front prevents that.
  return "(SELECT IF(_tv_d IS NULL, NULL, COALESCE(NULLIF(CONCAT('P'" + parts +
         "), 'PT'), 'PT0S')) FROM (SELECT " + value + " AS _tv_d))";
}

// The serving runtime's fields of an interval, each cast to a whole number: a component is
// written where its field is not zero, with its sign, the T always.
std::string _serving_to_iso8601_interval_sql(const std::string& value) {
  // The argument is written out at each use: twice for each of the six fields and once in the test
  // for NULL, 13 times in all. to_iso8601_function declares that number in argument_writes, so a
  // change to this form must be carried over to it.
  std::string parts = duration_components(
      [&](const char* unit, const char* letter) {
        const std::string n =
            "CAST(EXTRACT(" + std::string(unit) + " FROM " + value + ") AS BIGINT)";
        return ", CASE WHEN " + n + " <> 0 THEN CONCAT(CAST(" + n + " AS VARCHAR), '" + letter +
               "') ELSE '' END";
      },
      ", 'T'");
  const std::string s = "CAST(EXTRACT(second FROM " + value + ") AS BIGINT)";
  parts += ", CASE WHEN " + s + " <> 0 THEN CONCAT(CAST(" + s + " AS VARCHAR), 'S') ELSE '' END";
  // NULL is dealt with last here. A NULL interval writes no component, the text is 'PT', NULLIF
  // makes it NULL, and the final CASE then tells an unknown interval from a zero one.
  return "COALESCE(NULLIF(CONCAT('P'" + parts + "), 'PT'), CASE WHEN " + value +
         " IS NULL THEN NULL ELSE 'PT0S' END)";
}

// Trino's interval is a count of milliseconds (its DAY TO SECOND type, the one every interval has
// there): the days, hours and minutes are those of the count, each with the count's sign.
std::string _trino_to_iso8601_interval_sql(const std::string& value) {
  const std::string ms = "CAST(to_milliseconds(" + value + ") AS BIGINT)";
  // The amount goes in without parentheses, as in ms / 3600000 % 24 <> 0. This works because
  // division and remainder bind tighter than the comparison.
  const auto component = [&](const std::string& amount, const char* letter) {
    return " || CASE WHEN " + amount + " <> 0 THEN CAST(" + amount + " AS VARCHAR) || '" + letter +
           "' ELSE '' END";
  };
  // Both expressions carry the sign of the count, as integer division and remainder do in Trino.
  // The form below writes their absolute values and takes the sign from the whole count, so -500
  // milliseconds, whose second is 0, still give '-0.5S'.
  const std::string second = ms + " / 1000 % 60", fraction = ms + " % 1000";
  // 1 day 4:05:06 is 101106000 milliseconds: divided by 86400000 that is 1; by 3600000 it is 28,
  // and 28 % 24 is 4; by 60000 it is 1685, and 1685 % 60 is 5; the seconds are 101106 % 60, which
  // is 6. The text is 'P1DT4H5M6S'. Days are the largest unit, so 60 days stay 'P60DT'.
  return "CASE WHEN " + value + " IS NULL THEN NULL ELSE COALESCE(NULLIF('P'" +
         component(ms + " / 86400000", "D") + " || 'T'" + component(ms + " / 3600000 % 24", "H") +
         component(ms + " / 60000 % 60", "M") + " || CASE WHEN " + ms +
         " % 60000 <> 0 THEN CASE WHEN " + ms + " < 0 THEN '-' ELSE '' END || CAST(abs(" + second +
         ") AS VARCHAR) || CASE WHEN " + fraction +
         " <> 0 THEN '.' || regexp_replace(lpad(CAST(abs(" + fraction +
         ") AS VARCHAR), 3, '0'), '0+$', '') ELSE '' END || 'S' ELSE '' END, 'PT'), 'PT0S') END";
}

namespace {

// How often a Trino form writes its argument, the argument at _TV_P1.
int trino_writes(const std::string& form) {
  // Counts the marker in SQL generated with _TV_P1 as its argument. The number declared in
  // argument_writes is thus derived from the form itself and follows when the form changes.
  int n = 0;
  for (std::size_t at = form.find("_TV_P1"); at != std::string::npos;
       at = form.find("_TV_P1", at + 1))
    ++n;
  return n;
}

} // namespace

// --- TO_ISO8601 ---------------------------------------------------------------------------------

SqlglotNode _sqlg_to_iso8601_interval(const SqlgBuild& b, const SqlglotNode& value) {
  switch (b.ctx->base_language) {
  case LanguageEnum::DUCKDB: {
    // The SQL form is parsed as the only column of a SELECT with a named placeholder, that column
    // is taken out, and the placeholder is replaced by the argument's tree. The template uses the
    // same function with a Jinja expression as its argument, so the two routes cannot drift apart.
    // The other dialects below work alike.
    const auto select = sqltree::parse_one(
        "SELECT " + _duckdb_to_iso8601_interval_sql(":interval_value"), "duckdb");
    return sqltree::replace_placeholders(select->list("expressions").at(0),
                                         {{"interval_value", value}});
  }
  case LanguageEnum::BIGQUERY:
    return _sqlg_bigquery_expression(_bigquery_to_iso8601_interval_sql(":interval_value"),
                                     {{"interval_value", value}});
  case LanguageEnum::TRINO: {
    const auto select =
        sqltree::parse_one("SELECT " + _trino_to_iso8601_interval_sql(":interval_value"), "trino");
    return sqltree::replace_placeholders(select->list("expressions").at(0),
                                         {{"interval_value", value}});
  }
  case LanguageEnum::DATAFUSION: {
    const auto select = sqltree::parse_one(
        "SELECT " + _serving_to_iso8601_interval_sql(":interval_value"), "datafusion");
    return sqltree::replace_placeholders(select->list("expressions").at(0),
                                         {{"interval_value", value}});
  }
  default:
    break;
  }
  // The remaining dialects have no SQL text of their own: the duration is assembled from nodes,
  // with each field extracted as a whole number. Seconds are therefore written without a fraction
  // on this route.
  const SqlglotNode y = _sqlg_extract_bigint(b, value, "year");
  const SqlglotNode mo = _sqlg_extract_bigint(b, value, "month");
  const SqlglotNode d = _sqlg_extract_bigint(b, value, "day");
  const SqlglotNode h = _sqlg_extract_bigint(b, value, "hour");
  const SqlglotNode mi = _sqlg_extract_bigint(b, value, "minute");
  const SqlglotNode s = _sqlg_extract_bigint(b, value, "second");
  const SqlglotNode concat = sqltree::make(
      Kind::Concat,
      {{"expressions",
        NodeList{text("P"), _sqlg_append_if_nonzero(b, y, "Y"), _sqlg_append_if_nonzero(b, mo, "M"),
                 _sqlg_append_if_nonzero(b, d, "D"), text("T"), _sqlg_append_if_nonzero(b, h, "H"),
                 _sqlg_append_if_nonzero(b, mi, "M"), _sqlg_append_if_nonzero(b, s, "S")}}});
  // NULLIF turns the bare 'PT' of an interval without components into NULL, so COALESCE moves on
  // to null_or. That gives 'PT0S' for a known interval and NULL for an unknown one. A plain 'PT0S'
  // in its place would give a NULL interval a duration.
  return sqltree::make(
      Kind::Coalesce,
      {{"this", sqltree::make(Kind::Nullif, {{"this", concat}, {"expression", text("PT")}})},
       {"expressions", NodeList{null_or(value, text("PT0S"), sqltree::null())}}});
}

SqlglotNode _sqlg_to_iso8601(const SqlgBuild& b) {
  const SqlglotNode value = arg(b, "value");
  const auto language = b.ctx->base_language;
  // The type is asked for the raw parameter, not for its translated tree. It may be unknown: the
  // value is then handled as a date or timestamp.
  const auto type = b.gto(b.p("value"));
  // Trino's own to_iso8601 takes dates and timestamps only: an interval's text is built.
  if (type && type->is_interval())
    return _sqlg_to_iso8601_interval(b, value);
  switch (language) {
  case LanguageEnum::TRINO:
    // The cast gives a DATE its midnight, so 2024-03-15 is written as 2024-03-15T00:00:00. In
    // DATE_FORMAT's notation minutes are %i, which is why the shared format cannot be used here.
    return sqlg::sqlg_func("date_format",
                           {sqltree::cast(value, "TIMESTAMP", "trino"), text(kTrinoIsoFormat)});
  case LanguageEnum::BIGQUERY:
    return sqlg::sqlg_func("format_timestamp", {text(kBigQueryIsoFormat), value});
  case LanguageEnum::DATAFUSION:
    return sqltree::make(Kind::ToChar, {{"this", value}, {"format", text(kIsoFormat)}});
  default:
    return sqltree::make(Kind::TimeToStr, {{"this", value}, {"format", text(kIsoFormat)}});
  }
}

namespace {

// TO_ISO8601's BigQuery template: the interval's duration text, or the timestamp's.
std::string to_iso8601_bigquery() {
  // The branch is chosen when the template is rendered, from the argument's type, so the final SQL
  // holds one of the two forms. The interval form and the timestamp format are the ones
  // _sqlg_to_iso8601 uses for BigQuery.
  return "{% if gto(p('value')).is_interval() %}" +
         _bigquery_to_iso8601_interval_sql("{{ jterm(p('value')) }}") +
         "{% else %}FORMAT_TIMESTAMP('" + std::string(kBigQueryIsoFormat) +
         "', {{ jterm(p('value')) }}){% endif %}";
}

} // namespace

FunctionConfig to_iso8601_function() {
  const std::string duckdb = "{%- if gto(p('value')).is_interval() -%}" +
                             _duckdb_to_iso8601_interval_sql("{{ jterm(p('value')) }}") +
                             "{%- else -%}strftime({{ jterm(p('value')) }}, "
                             "'%Y-%m-%dT%H:%M:%S'){%- endif -%}";
  const std::string pad(20, ' ');
  // The function has two outputs to keep in step, the templates and the builder _sqlg_to_iso8601.
  // In argument_writes the count for Trino is computed from its form, while the 13 for the other
  // dialects is written by hand.
  return FunctionConfig{
      .name = "TO_ISO8601",
      .category = Cat::DATE_AND_TIME__TRUNCATION_AND_FORMATTING,
      .templates = {{LanguageEnum::DUCKDB, duckdb},
                    {LanguageEnum::TRINO,
                     "{% if gto(p('value')).is_interval() %}" +
                         _trino_to_iso8601_interval_sql("{{ jterm(p('value')) }}") +
                         "{% else %}DATE_FORMAT(CAST({{ jterm(p('value')) }} AS TIMESTAMP), '" +
                         std::string(kTrinoIsoFormat) + "'){% endif %}"},
                    {LanguageEnum::BIGQUERY, to_iso8601_bigquery()},
                    {LanguageEnum::DATAFUSION,
                     "{% if gto(p('value')).is_interval() %}" +
                         _serving_to_iso8601_interval_sql("{{ jterm(p('value')) }}") +
                         "{% else %}to_char({{ jterm(p('value')) }}, '%Y-%m-%dT%H:%M:%S'){% endif "
                         "%}"}},
      .positions = std::vector<std::string>{"value"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs(
          {{DT::DATE, DT::VARCHAR}, {DT::TIMESTAMP, DT::VARCHAR}, {DT::INTERVAL, DT::VARCHAR}}),
      .sqlglot_builder = builder("_sqlg_to_iso8601", _sqlg_to_iso8601),
      .doc = FunctionDoc::create({
          .description = "Returns an ISO 8601 string from the given timestamp or interval.",
          .display_order = 510,
          .signatures =
              {DocSignature{
                   .parameters = {DocParam("value", "DATE | TIMESTAMP",
                                           "A DATE or TIMESTAMP value to convert")},
                   .return_type = DocReturn("VARCHAR", "An ISO 8601 formatted datetime string"),
                   .label = "Timestamps and dates",
                   .category = "DATE_AND_TIME__TRUNCATION_AND_FORMATTING",
                   .description = "Converts a DATE or TIMESTAMP to an ISO 8601 datetime string.",
                   .sig_notes = "\n- Output pattern: `YYYY-MM-DDTHH:MM:SS`\n- DATE inputs produce "
                                "a string with a midnight time component (e.g. "
                                "`2024-03-15T00:00:00`)\n- Inverse of `FROM_ISO8601_TIMESTAMP` "
                                "when the string matches that format\n" +
                                pad},
               DocSignature{
                   .parameters = {DocParam("value", "INTERVAL", "An INTERVAL value to convert")},
                   .return_type =
                       DocReturn("VARCHAR", "An ISO 8601 duration string (e.g. 'P1DT4H5M6S')"),
                   .label = "Intervals",
                   .category = "DATE_AND_TIME__INTERVAL_OPERATIONS",
                   .display_order = 925,
                   .description = "Returns an ISO 8601 duration string from the given interval.",
                   .sig_notes = "\n- Output pattern: `P[nY][nM][nD]T[nH][nM][nS]` (the `T` is "
                                "always present)\n- Zero components are omitted; a zero interval "
                                "returns `PT0S`\n- Inverse of `FROM_ISO8601_INTERVAL` when the "
                                "string matches that format\n" +
                                pad}},
      }),
      .examples =
          Examples()
              .label("Dates")
              .ex("TO_ISO8601(DATE '2024-03-15')", "'2024-03-15T00:00:00'", "2024-03-15T00:00:00",
                  DT::VARCHAR, "Date produces midnight time component")
              .label("Timestamps")
              .ex("TO_ISO8601(TIMESTAMP '2024-03-15 10:30:00')", "'2024-03-15T10:30:00'",
                  "2024-03-15T10:30:00", DT::VARCHAR, "Mid-day wall-clock time")
              .ex("TO_ISO8601(TIMESTAMP '2024-01-02 00:00:00')", "'2024-01-02T00:00:00'",
                  "2024-01-02T00:00:00", DT::VARCHAR, "Midnight")
              .label("Intervals")
              .ex("TO_ISO8601(INTERVAL '1 day 4 hours 5 minutes 6 seconds')", "'P1DT4H5M6S'",
                  "P1DT4H5M6S", DT::VARCHAR, "Day + time components")
              .ex("TO_ISO8601(INTERVAL '30 minutes')", "'PT30M'", "PT30M", DT::VARCHAR,
                  "Pure time duration")
              .ex("TO_ISO8601(INTERVAL '0 seconds')", "'PT0S'", "PT0S", DT::VARCHAR,
                  "Zero interval")
              .done(),
      .skipif = {kTrinoCampaignSkipText},
      .argument_writes = {{.param = "value",
                           .times = 13,
                           .languages = {shared::LanguageEnum::DUCKDB,
                                         shared::LanguageEnum::BIGQUERY,
                                         shared::LanguageEnum::DATAFUSION}},
                          {.param = "value",
                           .times = trino_writes(_trino_to_iso8601_interval_sql("_TV_P1")),
                           .languages = {shared::LanguageEnum::TRINO}}},
  };
}

// --- Unix time and milliseconds ------------------------------------------------------------------

SqlglotNode _sqlg_from_unixtime(const SqlgBuild& b) {
  // Each dialect's branch returns the instant in UTC without a zone. The templates in
  // from_unixtime_function express the same conversions as text, so a change in one needs its
  // match in the other.
  const SqlglotNode seconds = arg(b, "unixtime");
  switch (b.ctx->base_language) {
  case LanguageEnum::DUCKDB:
    // The engine's conversion gives a zoned value; read in UTC it is the naive TIMESTAMP declared,
    // whatever zone the session is set to.
    return sqltree::make(
        Kind::AtTimeZone,
        {{"this", sqltree::make(Kind::UnixToTime, {{"this", cast_to(b, seconds, "DOUBLE")}})},
         {"zone", text("UTC")}});
  case LanguageEnum::TRINO:
    // Trino's conversion gives a value zoned in the session's zone: its time in UTC is the naive
    // TIMESTAMP declared.
    return cast_to(
        b,
        sqltree::make(Kind::AtTimeZone, {{"this", sqlg::sqlg_func("from_unixtime", {seconds})},
                                         {"zone", text("UTC")}}),
        "TIMESTAMP");
  // Which function is used depends on the declared type, not on the value: a DECIMAL of 1.5 is
  // multiplied to 1500000 and read as microseconds, and a DECIMAL without a fraction takes the
  // same way. A BIGINT, or an argument of unknown type, goes to TIMESTAMP_SECONDS as it is.
  case LanguageEnum::BIGQUERY:
    // TIMESTAMP_SECONDS takes whole seconds only: fractional ones are counted in microseconds.
    if (const auto type = b.gto(b.p("unixtime")); type && type->is_decimal())
      return sqlg::sqlg_func("TIMESTAMP_MICROS",
                             {cast_to(b, seconds * number("1000000"), "BIGINT")});
    return sqlg::sqlg_func("TIMESTAMP_SECONDS", {seconds});
  default:
    return sqlg::sqlg_func("to_timestamp_seconds", {seconds});
  }
}

SqlglotNode _sqlg_to_unixtime(const SqlgBuild& b) {
  // A DATE is accepted as well, so the argument is first brought to a timestamp, midnight for a
  // date; the branches below can then count from an instant.
  const SqlglotNode instant = _sqlg_timestamp(b, arg(b, "timestamp"));
  // Each branch ends in this cast, which gives the result one type whatever number type the engine
  // counts in. 2024-03-15 00:00:00 gives 1710460800.000 by the examples of TO_UNIXTIME.
  const auto seconds = [&](SqlglotNode value) {
    return cast_to(b, value, unixtime_decimal_type());
  };
  switch (b.ctx->base_language) {
  case LanguageEnum::DUCKDB:
    // Whole microseconds times an exact decimal: the rounding to the result's scale is the
    // decimal cast's, as on BigQuery, not that of a DOUBLE near the value.
    return seconds(sqltree::make(Kind::UnixMicros, {{"this", instant}}) * number("0.000001"));
  case LanguageEnum::TRINO:
    return seconds(sqlg::sqlg_func("to_unixtime", {instant}));
  case LanguageEnum::BIGQUERY:
    // UNIX_MICROS is an integer, and BigQuery divides integers as floating-point numbers. Casting
    // to NUMERIC before the division keeps the quotient exact until the final cast rounds it.
    return seconds(sqltree::cast(sqltree::make(Kind::UnixMicros, {{"this", instant}}),
                                 sqltree::DataType::build("NUMERIC", "bigquery"), false) /
                   number("1000000"));
  default:
    return seconds(
        sqltree::make(Kind::Extract, {{"this", sqltree::var("EPOCH")}, {"expression", instant}}));
  }
}

namespace {

// The milliseconds of an interval as DuckDB's EPOCH measures it (a year 365.25 days, each other
// month 30 days), truncated toward zero in whole numbers: a double would round the last
// microseconds away, and its product by 1000 cast to an integer rounds. BigQuery reads the parts
// of the interval: adding one with months to a TIMESTAMP fails there.
std::string interval_to_ms_sql(LanguageEnum language, const std::string& interval) {
  // The constants are microseconds: 2592000000000 is a month of 30 days and 453600000000 is 5.25
  // days, the part of a 365.25-day year that twelve such months leave out. 1 year 2 months is 14 *
  // 30 + 5.25 = 425.25 days, or 36741600000 milliseconds. DIV drops the remainder towards zero,
  // and the inner SELECT writes the interval once.
  if (language == LanguageEnum::BIGQUERY)
    return "(SELECT DIV(((EXTRACT(YEAR FROM _tv_i) * 12 + EXTRACT(MONTH FROM _tv_i)) * "
           "2592000000000 + EXTRACT(YEAR FROM _tv_i) * 453600000000 + EXTRACT(DAY FROM _tv_i) * "
           "86400000000 + EXTRACT(HOUR FROM _tv_i) * 3600000000 + EXTRACT(MINUTE FROM _tv_i) * "
           "60000000 + EXTRACT(SECOND FROM _tv_i) * 1000000 + EXTRACT(MICROSECOND FROM _tv_i)), "
           "1000) FROM (SELECT " +
           interval + " AS _tv_i))";
  // epoch_us counts a year as twelve months of 30 days: the 5.25 days more of each year are added.
  return "(SELECT (epoch_us(_tv_i) + date_part('year', _tv_i) * 453600000000) // 1000 FROM "
         "(SELECT " +
         interval + " AS _tv_i))";
}

} // namespace

SqlglotNode _sqlg_interval_to_ms(const SqlgBuild& b) {
  const SqlglotNode interval = arg(b, "interval");
  const auto language = b.ctx->base_language;
  switch (language) {
  case LanguageEnum::DUCKDB:
  case LanguageEnum::BIGQUERY: {
    // The text must be parsed in the dialect it was written for, since the two forms use different
    // functions and division operators. The column is then taken out of the SELECT and the
    // interval put in place of the placeholder.
    const auto select = sqltree::parse_one("SELECT " + interval_to_ms_sql(language, ":ms_interval"),
                                           sqlg::sqlglot_dialect_name(language));
    return sqltree::replace_placeholders(select->list("expressions").at(0),
                                         {{"ms_interval", interval}});
  }
  default:
    // Trino comes here, and so does DataFusion, matching the TO_MILLISECONDS templates of
    // interval_to_ms_function.
    return sqlg::sqlg_func("to_milliseconds", {interval});
  }
}

namespace {

dm::FunctionDocPtr unix_doc(std::string description, std::int64_t order, DocParam param,
                            DocReturn returns, std::string notes) {
  // Builds the documentation for functions with a single parameter and a single signature, the
  // interval functions included. TO_ISO8601 has two signatures and builds its own.
  return FunctionDoc::create({
      .description = std::move(description),
      .display_order = order,
      .signatures = {DocSignature{.parameters = {std::move(param)},
                                  .return_type = std::move(returns)}},
      .notes = std::move(notes),
  });
}

} // namespace

FunctionConfig from_unixtime_function() {
  // The BigQuery template makes the same choice by type as the builder. The first example can be
  // checked by hand: 1710496200 is 35400 seconds after the midnight 1710460800, which is 09:50:00.
  return FunctionConfig{
      .name = "FROM_UNIXTIME",
      .category = Cat::DATE_AND_TIME__UNIX_TIME_CONVERSION,
      // Parenthesised whole: AT TIME ZONE binds looser than the :: cast an enclosing template
      // writes.
      .templates = {{LanguageEnum::DUCKDB,
                     "(TO_TIMESTAMP({{ jterm(p('unixtime')) }}::DOUBLE) AT TIME ZONE 'UTC')"},
                    {LanguageEnum::TRINO, "CAST(FROM_UNIXTIME({{ jterm(p('unixtime')) }}) AT TIME "
                                          "ZONE 'UTC' AS TIMESTAMP)"},
                    {LanguageEnum::BIGQUERY,
                     "{% if gto(p('unixtime')).is_decimal() %}TIMESTAMP_MICROS(CAST({{ "
                     "jterm(p('unixtime')) }} * 1000000 AS INT64)){% else "
                     "%}TIMESTAMP_SECONDS({{ jterm(p('unixtime')) }}){% endif %}"},
                    {LanguageEnum::DATAFUSION, "to_timestamp_seconds({{ jterm(p('unixtime')) }})"}},
      .positions = std::vector<std::string>{"unixtime"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = dm::generate_signatures({{DT::BIGINT, DT::DECIMAL}, {DT::TIMESTAMP}}),
      .sqlglot_builder = builder("_sqlg_from_unixtime", _sqlg_from_unixtime),
      .doc = unix_doc(
          "Returns a timestamp from the given unix timestamp (BIGINT representation of "
          "the number of seconds since 1970-01-01 00:00:00 UTC).",
          700,
          DocParam("unixtime", "BIGINT", "Unix timestamp (seconds since 1970-01-01 00:00:00 UTC)"),
          DocReturn("TIMESTAMP", "A TIMESTAMP value corresponding to the unix timestamp"),
          "- Converts Unix epoch timestamp to TIMESTAMP\n"
          "- Input is seconds since January 1, 1970 00:00:00 UTC\n"
          "- Accepts BIGINT or DECIMAL values\n"
          "- Always returns UTC; compose with UTC_TO_LOCAL() to present a UTC-stored "
          "instant in a named zone\n"
          "- Useful for converting Unix timestamps from external systems\n"
          "- Inverse of TO_UNIXTIME"),
      .examples = Examples()
                      .ex("FROM_UNIXTIME(1710496200)", "TIMESTAMP '2024-03-15 09:50:00'",
                          "2024-03-15T09:50:00", DT::TIMESTAMP, "Convert Unix seconds to timestamp")
                      .ex("FROM_UNIXTIME(0)", "TIMESTAMP '1970-01-01 00:00:00'",
                          "1970-01-01T00:00:00", DT::TIMESTAMP, "Unix epoch")
                      .done(),
  };
}

FunctionConfig to_unixtime_function() {
  const std::string decimal = unixtime_decimal_type();
  // Keeps the "(width, scale)" part and puts NUMERIC in front, so BigQuery's result has the same
  // precision as that of the other dialects.
  const std::string bigquery_decimal = "NUMERIC" + decimal.substr(decimal.find('('));
  // The examples compare the result as text with three decimals, so they depend on the scale that
  // dm::get_decimal_default_width_and_scale returns. Each template casts its argument to TIMESTAMP
  // first, which is how a DATE comes to count from midnight.
  return FunctionConfig{
      .name = "TO_UNIXTIME",
      .category = Cat::DATE_AND_TIME__UNIX_TIME_CONVERSION,
      // Every dialect counts in its own number type; the cast gives the documented DECIMAL.
      .templates = {{LanguageEnum::DUCKDB, "CAST(EPOCH_US({{ jterm(p('timestamp')) }}::TIMESTAMP) "
                                           "* 0.000001 AS " +
                                               decimal + ")"},
                    {LanguageEnum::TRINO,
                     "CAST(TO_UNIXTIME(CAST({{ jterm(p('timestamp')) }} AS TIMESTAMP)) AS " +
                         decimal + ")"},
                    {LanguageEnum::BIGQUERY,
                     "CAST(CAST(UNIX_MICROS(CAST({{ jterm(p('timestamp')) }} AS TIMESTAMP)) AS "
                     "NUMERIC) / 1000000 AS " +
                         bigquery_decimal + ")"},
                    {LanguageEnum::DATAFUSION,
                     "CAST(extract(epoch FROM CAST({{ jterm(p('timestamp')) }} AS TIMESTAMP)) AS " +
                         decimal + ")"}},
      .positions = std::vector<std::string>{"timestamp"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::DATE, DT::DECIMAL}, {DT::TIMESTAMP, DT::DECIMAL}}),
      .sqlglot_builder = builder("_sqlg_to_unixtime", _sqlg_to_unixtime),
      .aliases = std::vector<std::string>{"EPOCH"},
      .doc = unix_doc(
          "Returns a unix timestamp (BIGINT representation of the number of seconds "
          "since 1970-01-01 00:00:00 UTC) from the given date or timestamp.",
          705, DocParam("timestamp", "DATE | TIMESTAMP", "A DATE or TIMESTAMP value to convert"),
          DocReturn("DECIMAL", "Unix timestamp as DECIMAL (seconds since epoch)"),
          "- Converts DATE or TIMESTAMP to Unix epoch seconds\n"
          "- Returns seconds since January 1, 1970 00:00:00 UTC\n"
          "- DATE inputs are treated as midnight (00:00:00) on that day\n"
          "- Result is a DECIMAL to preserve sub-second precision\n"
          "- Useful for interoperability with systems using Unix timestamps\n"
          "- Inverse of FROM_UNIXTIME"),
      .examples =
          Examples()
              .ex("TO_UNIXTIME(DATE '2024-03-15')::VARCHAR", "'1710460800.000'", "1710460800.000",
                  DT::VARCHAR, "Date treated as midnight (as text for stable SLT shape)")
              .ex("TO_UNIXTIME(DATE '1970-01-01')::VARCHAR", "'0.000'", "0.000", DT::VARCHAR,
                  "Unix epoch date yields 0")
              .ex("TO_UNIXTIME(TIMESTAMP '2024-03-15 09:50:00')::VARCHAR", "'1710496200.000'",
                  "1710496200.000", DT::VARCHAR,
                  "Timestamp with time component (as text for stable SLT shape)")
              .done(),
      .skipif = {kTrinoCampaignSkipText},
  };
}

FunctionConfig interval_to_ms_function() {
  // Trino and DataFusion share this call. The DuckDB and BigQuery templates come from
  // interval_to_ms_sql, the function the syntax-tree builder uses, so the two routes have the same
  // lengths for months and years.
  const std::string to_ms = "TO_MILLISECONDS({{ jterm(p('interval')) }})";
  return FunctionConfig{
      .name = "INTERVAL_TO_MS",
      .category = Cat::DATE_AND_TIME__INTERVAL_OPERATIONS,
      .templates = {{LanguageEnum::TRINO, to_ms},
                    {LanguageEnum::DUCKDB,
                     interval_to_ms_sql(LanguageEnum::DUCKDB, "{{ jterm(p('interval')) }}")},
                    {LanguageEnum::BIGQUERY,
                     interval_to_ms_sql(LanguageEnum::BIGQUERY, "{{ jterm(p('interval')) }}")},
                    {LanguageEnum::DATAFUSION, to_ms}},
      .positions = std::vector<std::string>{"interval"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::INTERVAL, DT::BIGINT}}),
      .sqlglot_builder = builder("_sqlg_interval_to_ms", _sqlg_interval_to_ms),
      .doc = unix_doc("Returns the truncated number of milliseconds in the given interval.", 920,
                      DocParam("interval", "INTERVAL", "An INTERVAL value to convert"),
                      DocReturn("BIGINT", "The total number of milliseconds as BIGINT"),
                      "- Converts interval duration to milliseconds\n"
                      "- Returns truncated millisecond count\n"
                      "- Useful for duration calculations and comparisons\n"
                      "- Result is always a whole number (BIGINT)\n"
                      "- Sub-millisecond precision is truncated, not rounded"),
      .examples = Examples()
                      .ex("INTERVAL_TO_MS(INTERVAL_PARSE('1 second'))", "1000", "1000", DT::BIGINT,
                          "Convert 1 second to milliseconds")
                      .ex("INTERVAL_TO_MS(INTERVAL_PARSE('5 minutes'))", "300000", "300000",
                          DT::BIGINT, "Convert 5 minutes to milliseconds")
                      .done(),
  };
}

// --- FROM_ISO8601_INTERVAL ----------------------------------------------------------------------

SqlglotNode _sqlg_from_iso8601_interval(const SqlgBuild& b) {
  const SqlglotNode iso = arg(b, "iso8601");
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::TRINO) {
    // A written duration is read now: the interval of its own type, years and months included.
    if (const sqlg::ExprPtr raw = b.p("iso8601"); raw && raw->is_literal()) {
      // A literal's own type of interval can be chosen here: 'P1Y2M' becomes a YEAR TO MONTH
      // interval. The same text read from a column stops the query, because the run-time form has
      // one type for all rows, DAY TO SECOND.
      const std::string written = raw->get_value_str();
      const auto interval = _sqlg_trino_iso8601_interval_of_text(written);
      // nullopt means a real duration that Trino cannot hold, and it is reported at the argument.
      // The dereference after it relies on this call throwing. A text that is no duration does not
      // come here: it already holds the node of a typed NULL.
      if (!interval)
        b.raise_user_exception_at("iso8601", "FROM-ISO8601-INTERVAL-NOT-SUPPORTED-DIALECT",
                                  _trino_iso8601_refusal(written) + " when defining " +
                                      b.defining_feature_label() + ".");
      return *interval;
    }
    // The duration is only known per row, so the checks move into the SQL. The stop text is passed
    // in as a node of its own, beside the argument, to be raised by fail() at the row concerned.
    const auto select = sqltree::parse_one(
        "SELECT " + _trino_from_iso8601_interval_sql(":iso_text", ":iso_stop"), "trino");
    return sqltree::replace_placeholders(
        select->list("expressions").at(0),
        {{"iso_text", iso}, {"iso_stop", b.stop_text(kTrinoIsoIntervalFailure)}});
  }
  // DataFusion is refused when the query is built, before any SQL is written; the function's
  // configuration names it in its denylist too.
  if (language == LanguageEnum::DATAFUSION)
    b.raise_user_exception("FROM-ISO8601-INTERVAL-NOT-SUPPORTED-DIALECT",
                           "FROM_ISO8601_INTERVAL() is not available for SQL dialect " +
                               std::string(shared::member_name(language)) + " when defining " +
                               b.defining_feature_label() + ".");
  if (language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_expression(
        _bigquery_from_iso8601_interval_sql(":iso_text", ":iso_stop"),
        {{"iso_text", iso}, {"iso_stop", b.stop_text(kIsoIntervalOverflow)}});
  // Any dialect not handled above gets DuckDB's form, parsed as DuckDB SQL.
  const auto select = sqltree::parse_one(
      "SELECT " + _duckdb_from_iso8601_interval_sql(":iso_text", ":iso_stop"), "duckdb");
  return sqltree::replace_placeholders(
      select->list("expressions").at(0),
      {{"iso_text", iso}, {"iso_stop", b.stop_text(kIsoIntervalOverflow)}});
}

FunctionConfig from_iso8601_interval_function() {
  // Trino's template decides at rendering whether the argument is a literal, as the builder does:
  // a literal is converted on the spot, and anything else gets the run-time form. The number of
  // times that form writes its argument is counted from the generated SQL.
  return FunctionConfig{
      .name = "FROM_ISO8601_INTERVAL",
      .category = Cat::DATE_AND_TIME__INTERVAL_OPERATIONS,
      .templates = {{LanguageEnum::DUCKDB, _ISO8601_DUCKDB()},
                    {LanguageEnum::TRINO,
                     "{%- if p('iso8601').is_literal() -%}"
                     "{{ trino_interval_of_iso8601(p('iso8601').get_value_str()) }}"
                     "{%- else -%}" +
                         _trino_from_iso8601_interval_sql("{{ jterm(p('iso8601')) }}",
                                                          template_stop(kTrinoIsoIntervalFailure)) +
                         "{%- endif -%}"},
                    {LanguageEnum::BIGQUERY, _ISO8601_BIGQUERY()},
                    {LanguageEnum::DATAFUSION, _ISO8601_DUCKDB()}},
      .positions = std::vector<std::string>{"iso8601"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::INTERVAL}}),
      .sqlglot_builder = builder("_sqlg_from_iso8601_interval", _sqlg_from_iso8601_interval),
      .denylist = std::vector<std::string>{"DATAFUSION"},
      .doc = unix_doc(
          "Returns an interval from the given ISO 8601 duration string.", 910,
          DocParam("iso8601", "VARCHAR",
                   "An ISO 8601 duration string (e.g. 'PT1H30M', 'P1Y2M3DT4H5M6S')"),
          DocReturn("INTERVAL", "An INTERVAL value representing the duration"),
          "- Parses ISO 8601 duration strings into INTERVAL values\n"
          "- Format: P[nY][nM][nD][T[nH][nM][nS]] where each component is optional\n"
          "- Examples: 'PT30M' (30 minutes), 'P1DT12H' (1 day 12 hours), 'P1Y2M3DT4H5M6S' (full "
          "form)\n"
          "- For verbose duration strings like '2 hours 30 minutes', use INTERVAL_PARSE() "
          "instead\n"
          "- All components default to 0 when omitted; the 'T' separator is required before time "
          "components"),
      .examples =
          Examples()
              .ex("FROM_ISO8601_INTERVAL('PT1H30M')", "INTERVAL_PARSE('1 hours 30 minutes')",
                  "0 days 01:30:00", DT::INTERVAL, "Parse 1 hour 30 minutes")
              .ex("FROM_ISO8601_INTERVAL('P1D')", "INTERVAL '1 day'", "1 days 00:00:00",
                  DT::INTERVAL, "Parse 1 day")
              .ex("FROM_ISO8601_INTERVAL('P1Y2M3DT4H5M6S')",
                  "INTERVAL_PARSE('1 year 2 months 3 days 4 hours 5 minutes 6 seconds')",
                  "423 days 04:05:06", DT::INTERVAL, "Parse full ISO 8601 duration")
              .done(),
      .skipif = {kTrinoCampaignSkipText},
      .argument_writes = {{.param = "iso8601",
                           .times = 7,
                           .languages = {shared::LanguageEnum::DUCKDB,
                                         shared::LanguageEnum::BIGQUERY}},
                          {.param = "iso8601",
                           .times = trino_writes(_trino_from_iso8601_interval_sql("_TV_P1", "")),
                           .languages = {shared::LanguageEnum::TRINO}}},
  };
}

// --- INTERVAL_PARSE -----------------------------------------------------------------------------

std::optional<std::string> _sqlg_const_duration_text(const SqlgBuild& b,
                                                     const sqlg::ExprPtr& duration_param) {
  // Follows a duration back to the literal it comes from, if there is one. With a reference to a
  // feature defined as a cast of '1 day', the first pass sees an identifier and goes on to the
  // operand of the cast, and the second pass finds the literal and returns its text. nullopt means
  // that the text is not known at compile time.
  sqlg::ExprPtr expr = duration_param;
  // Eight expressions at most are looked at, which also ends the walk if references lead round in
  // a circle.
  for (int examined = 0; examined < 8; ++examined) {
    if (!expr)
      return std::nullopt;
    if (expr->is_literal())
      return expr->get_value_str();
    if (!expr->is_identifier())
      return std::nullopt;
    const auto name = expr->get_value_feature_name();
    if (!name || !b.ctx->local_features)
      return std::nullopt;
    const auto feature = registry::get_feature_or_none(*name, *b.ctx->local_features);
    if (!feature || !feature->function)
      return std::nullopt;
    // Only parentheses and casts are passed through, since their single operand can be followed.
    // The result of any other function would have to be computed, so the search ends there.
    const std::string& function = *feature->function;
    if (function != "PARENTHESIZED" && function != "CAST" && function != "CAST_PG" &&
        function != "TRY_CAST" && function != "UNSAFE_CAST")
      return std::nullopt;
    expr = feature->param("expr");
  }
  return std::nullopt;
}

namespace {

std::string u128_text(unsigned __int128 v) {
  // The standard library's to_string has no overload for 128-bit integers. The digits are produced
  // from the last to the first and inserted at the front; the loop runs at least once, so 0 gives
  // "0" and not an empty text.
  std::string out;
  do {
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  } while (v != 0);
  return out;
}

} // namespace

// Each part of a duration text keeps its own sign, as DuckDB reads it ('-1 day 2 hours' is 22
// hours back). A Trino interval literal has one sign, before all of its fields, and refuses a
// field of its own sign: the parts are summed, and the sum is written with its sign.
SqlglotNode _sqlg_trino_interval_from_parts(const std::vector<std::int64_t>& given) {
  std::vector<std::int64_t> parts = given;
  // The slots are years, months, days, hours, minutes, seconds, milliseconds, microseconds and
  // nanoseconds. A shorter list is filled up with zeros, so the fixed indexes below stay within
  // the vector.
  parts.resize(std::max<std::size_t>(parts.size(), 9), 0);
  using I = __int128;
  const I months = I{parts[0]} * 12 + parts[1];
  // The first operand of each product is widened to 128 bits before it is multiplied. A 64-bit
  // count of nanoseconds would overflow at about 292 years of days. '-1 day 2 hours' gives (-24 +
  // 2) hours, a single negative number.
  const I nanos =
      ((((I{parts[2]} * 24 + parts[3]) * 60 + parts[4]) * 60 + parts[5]) * 1000 + parts[6]) *
          1000000 +
      I{parts[7]} * 1000 + parts[8];
  const auto magnitude = [](I v) { return static_cast<unsigned __int128>(v < 0 ? -v : v); };
  SqlglotNode year_month;
  if (months != 0) {
    // Works on the magnitude and writes the sign once in front: 14 months give '1-2' and -14 give
    // '-1-2'. Dividing the signed number would put a minus sign on both fields.
    const unsigned __int128 m = magnitude(months);
    year_month =
        sqltree::make(Kind::Interval, {{"this", text(std::string(months < 0 ? "-" : "") +
                                                     u128_text(m / 12) + "-" + u128_text(m % 12))},
                                       {"unit", sqltree::var("YEAR TO MONTH")}});
  }
  SqlglotNode day_second;
  if (nanos != 0) {
    constexpr unsigned __int128 kSecond = 1000000000;
    const unsigned __int128 n = magnitude(nanos);
    // The 22 hours back of '-1 day 2 hours' are 79200 seconds: no full day, 22 hours, and the text
    // '-0 22:00:00.0'. The hours, minutes and seconds are written without padding in general; a
    // zero prints as a single digit, so this one reads '-0 22:0:0.0'.
    const unsigned __int128 seconds = n / kSecond;
    // Adding one full second puts a 1 in front of nine digits, and substr(1) takes it off again,
    // which keeps the leading zeros: 5000000 nanoseconds become 1005000000, then "005000000",
    // trimmed to "005". The trimming stops at one digit, so a whole second ends in ".0".
    std::string fraction = u128_text(n % kSecond + kSecond).substr(1);
    while (fraction.size() > 1 && fraction.back() == '0')
      fraction.pop_back();
    day_second = sqltree::make(
        Kind::Interval,
        {{"this", text(std::string(nanos < 0 ? "-" : "") + u128_text(seconds / 86400) + " " +
                       u128_text(seconds / 3600 % 24) + ":" + u128_text(seconds / 60 % 60) + ":" +
                       u128_text(seconds % 60) + "." + fraction)},
         {"unit", sqltree::var("DAY TO SECOND")}});
  }
  // Both kinds are present only if months and time are each nonzero after summing.
  // _sqlg_interval_parse and _sqlg_trino_iso8601_interval_of_text refuse such amounts before they
  // call this function.
  if (year_month && day_second)
    return sqltree::make(Kind::Add, {{"this", year_month}, {"expression", day_second}});
  if (year_month)
    return year_month;
  if (day_second)
    return day_second;
  // Reached when the amounts are zero or cancel out, as in '1 day -24 hours'. The result still has
  // to be an interval, so a zero number of days is written.
  return _sqlg_interval_n("0", "DAY");
}

// BigQuery reads no duration text: the literal's amounts become a sum of single-unit intervals,
// each of its own sign as in the text.
SqlglotNode _sqlg_bigquery_interval_from_parts(const std::vector<std::int64_t>& given) {
  std::vector<std::int64_t> parts = given;
  parts.resize(std::max<std::size_t>(parts.size(), 9), 0);
  // Seconds and everything finer are folded into one number, since they make up a single SECOND
  // interval: 6 seconds and 250 milliseconds give 6.25, which seconds_text writes without an
  // exponent.
  const double s = static_cast<double>(parts[5]) + static_cast<double>(parts[6]) / 1000.0 +
                   static_cast<double>(parts[7]) / 1000000.0 +
                   static_cast<double>(parts[8]) / 1000000000.0;
  NodeList terms;
  const char* const units[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE"};
  // Zero amounts are left out and each term keeps its own sign, so '-1 day 2 hours' becomes -1 DAY
  // plus 2 HOUR. The array of names must follow the order of the slots.
  for (std::size_t i = 0; i < std::size(units); ++i)
    if (parts[i] != 0)
      terms.push_back(_sqlg_interval_n(std::to_string(parts[i]), units[i]));
  if (s != 0)
    terms.push_back(sqltree::interval(text(seconds_text(s)), "SECOND"));
  // With no term left there would be no first element to start the sum from, so a zero interval is
  // returned here.
  if (terms.empty())
    return _sqlg_interval_n("0", "SECOND");
  SqlglotNode sum = terms.front();
  for (std::size_t i = 1; i < terms.size(); ++i)
    sum = sqltree::make(Kind::Add, {{"this", sum}, {"expression", terms[i]}});
  // The parentheses keep the sum together when it becomes an operand of a larger expression, for
  // example after a minus sign.
  return sqltree::paren(sum, false);
}

std::optional<std::string> _bigquery_interval_of_text(const std::string& text) {
  // nullopt means that the text could not be parsed; otherwise the result is the SQL text of the
  // same tree _sqlg_interval_parse returns for BigQuery.
  const auto parts = parser::parse_interval_string(text);
  if (!parts)
    return std::nullopt;
  const std::vector<std::int64_t> amounts(parts->begin(), parts->end());
  return sqltree::generate(*_sqlg_bigquery_interval_from_parts(amounts), "bigquery");
}

bool _trino_interval_parts_mix_fields(const std::vector<std::int64_t>& parts) {
  // Amounts of one kind may cancel out ('1 day -24 hours'), each having its own sign.
  using I = __int128;
  // Nanoseconds in one unit of each slot. The first two are 0 because years and months have no
  // fixed length; the loop adds them up in months instead and never uses their entries.
  constexpr std::int64_t kNanos[] = {
      0, 0, 86400000000000, 3600000000000, 60000000000, 1000000000, 1000000, 1000, 1};
  I months = 0;
  I nanos = 0;
  for (std::size_t i = 0; i < parts.size() && i < std::size(kNanos); ++i)
    if (i < 2)
      months += I{parts[i]} * (i == 0 ? 12 : 1);
    else
      nanos += I{parts[i]} * kNanos[i];
  // It is the totals that count: '1 month 1 day -24 hours' has 1 month and 86400 - 86400 = 0
  // seconds, so it is not a mix and can be written as a YEAR TO MONTH interval. Products are taken
  // in 128 bits, so large amounts do not wrap round to zero.
  return months != 0 && nanos != 0;
}

std::string _trino_mixed_interval_refusal(const std::string& text) {
  // Left without a full stop, because _sqlg_interval_parse appends the name of the feature being
  // defined.
  return "INTERVAL_PARSE() on TRINO takes a duration of years and months or one of days and "
         "times, not both (Trino adds no interval of one kind to one of the other); got " +
         value::Value(text).repr();
}

std::optional<std::string> _trino_interval_of_text(const std::string& text) {
  // The parser's nullopt is passed on, so a caller can tell an unreadable text from a zero
  // duration, which gives the SQL of a zero interval.
  const auto parts = parser::parse_interval_string(text);
  if (!parts)
    return std::nullopt;
  const std::vector<std::int64_t> amounts(parts->begin(), parts->end());
  return sqltree::generate(*_sqlg_trino_interval_from_parts(amounts), "trino");
}

SqlglotNode _sqlg_interval_parse(const SqlgBuild& b) {
  // The raw expression is kept beside its translated tree: DuckDB and DataFusion use the tree,
  // while the search for a constant text needs the expression with its references.
  const sqlg::ExprPtr raw = b.p("duration");
  const SqlglotNode duration = b.recurse(raw);
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB)
    return sqltree::cast(duration, b.type_for(), false);
  // The runtime's INTERVAL takes a written text only (it refuses a column when it plans the
  // query): any other duration is cast, which parses it per row.
  if (language == LanguageEnum::DATAFUSION)
    return duration && duration->kind() == Kind::Literal && duration->is_string()
               ? sqltree::make(Kind::Interval, {{"this", duration}})
               : sqltree::cast(duration, b.type_for(), false);
  if (language == LanguageEnum::TRINO || language == LanguageEnum::BIGQUERY) {
    const std::string dialect(shared::member_name(language));
    // The text has to be known now, because the interval is computed here and not by the engine.
    // References, parentheses and casts are followed to a literal; a duration that depends on a
    // row is refused. The lines after each refusal use the value without a test, so they rely on
    // the exception being thrown.
    const auto text_value = _sqlg_const_duration_text(b, raw);
    if (!text_value)
      b.raise_user_exception("INTERVAL-PARSE-LITERAL-REQUIRED",
                             "INTERVAL_PARSE() on " + dialect +
                                 " only accepts a string literal duration when defining " +
                                 b.defining_feature_label() + ".");
    const auto parts = parser::parse_interval_string(*text_value);
    if (!parts)
      b.raise_user_exception("INTERVAL-PARSE-INVALID",
                             "INTERVAL_PARSE() on " + dialect +
                                 " requires a parseable duration string; got " +
                                 value::Value(*text_value).repr() + " when defining " +
                                 b.defining_feature_label() + ".");
    const std::vector<std::int64_t> amounts(parts->begin(), parts->end());
    // This check is for Trino alone: a BigQuery interval holds months, days and time together, so
    // a mixed duration is simply written as a sum there.
    if (language == LanguageEnum::TRINO && _trino_interval_parts_mix_fields(amounts))
      b.raise_user_exception("INTERVAL-PARSE-NOT-SUPPORTED-DIALECT",
                             _trino_mixed_interval_refusal(*text_value) + " when defining " +
                                 b.defining_feature_label() + ".");
    return language == LanguageEnum::TRINO ? _sqlg_trino_interval_from_parts(amounts)
                                           : _sqlg_bigquery_interval_from_parts(amounts);
  }
  // Any other dialect keeps the call under its own name, as the template for LanguageEnum::SQL
  // does.
  return sqlg::sqlg_func("INTERVAL_PARSE", {duration});
}

FunctionConfig interval_parse_function() {
  // For Trino and BigQuery the templates look only at the argument itself and need a literal
  // written in place, whereas the builder also follows references to one. DataFusion's template
  // and builder both use the INTERVAL prefix for a string literal and a cast for the rest.
  return FunctionConfig{
      .name = "INTERVAL_PARSE",
      .category = Cat::DATE_AND_TIME__INTERVAL_OPERATIONS,
      .templates = {{LanguageEnum::SQL, "INTERVAL_PARSE({{ jterm(p('duration')) }})"},
                    {LanguageEnum::DUCKDB, "{{ jterm(p('duration')) }}::INTERVAL"},
                    // The runtime's INTERVAL takes a written text only: any other duration
                    // is cast, which parses it per row.
                    {LanguageEnum::DATAFUSION,
                     "{%- if p('duration').is_literal() and p('duration').get_value() is string "
                     "-%}INTERVAL {{ jterm(p('duration')) }}"
                     "{%- else -%}CAST({{ jterm(p('duration')) }} AS INTERVAL){%- endif -%}"},
                    // Trino parses no duration text: a written one is read when the query is
                    // compiled, as the syntax-tree emitter reads it.
                    {LanguageEnum::TRINO,
                     "{%- if p('duration').is_literal() -%}"
                     "{{ trino_interval_of_text(p('duration').get_value_str()) }}"
                     "{%- else -%}"
                     "{{ raise_user_exception('INTERVAL-PARSE-LITERAL-REQUIRED', "
                     "'INTERVAL_PARSE() on TRINO only accepts a string literal duration.') }}"
                     "{%- endif -%}"},
                    // BigQuery parses no duration text: a written one is read when the query
                    // is compiled, as the syntax-tree emitter reads it.
                    {LanguageEnum::BIGQUERY,
                     "{%- if p('duration').is_literal() -%}"
                     "{{ bigquery_interval_of_text(p('duration').get_value_str()) }}"
                     "{%- else -%}"
                     "{{ raise_user_exception('INTERVAL-PARSE-LITERAL-REQUIRED', "
                     "'INTERVAL_PARSE() on BIGQUERY only accepts a string literal duration.') }}"
                     "{%- endif -%}"}},
      .positions = std::vector<std::string>{"duration"},
      .eval_strategy = full(1),
      .inference_mode = shared::InferenceModeEnum::STATIC,
      .signatures = sigs({{DT::VARCHAR, DT::INTERVAL}}),
      .sqlglot_builder = builder("_sqlg_interval_parse", _sqlg_interval_parse),
      .doc = unix_doc(
          "Returns an interval from the given duration string.", 915,
          DocParam("duration", "VARCHAR", "A duration string to parse (e.g., '1 day', '2 hours')"),
          DocReturn("INTERVAL", "An INTERVAL value representing the duration"),
          "- Parses verbose duration strings into INTERVAL values\n"
          "- Supports formats like '1 day', '2 hours 30 minutes', '3 months'\n"
          "- Common units: seconds, minutes, hours, days, weeks, months, years\n"
          "- Can combine multiple units in a single string\n"
          "- For ISO 8601 duration strings like 'PT1H30M' or 'P1Y2M3DT4H5M6S', use "
          "FROM_ISO8601_INTERVAL() instead"),
      .examples = Examples()
                      .ex("INTERVAL_PARSE('1 day')", "INTERVAL '1 day'", "1 days", DT::INTERVAL,
                          "Parse 1 day interval")
                      .ex("INTERVAL_PARSE('2 hours 30 minutes')", "INTERVAL '2 hours 30 minutes'",
                          "2 hours 30 mins", DT::INTERVAL, "Parse combined interval")
                      .ex("INTERVAL_PARSE('3 months')", "INTERVAL '3 months'", "3 mons",
                          DT::INTERVAL, "Parse 3 months interval")
                      .done(),
      .skipif = {kTrinoCampaignSkipText},
  };
}

} // namespace tarnvale::translator::functions::sql::dateandtime
