// Shared patterns, number forms, typed-literal preservation and the date and interval payloads.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <vector>

#include "components/parser/typed_literal_validation.h"
#include "components/translator/query_literal_forms.h"
#include "datamodel/expr_and_features/classes.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using value::Value;

namespace {

// An end short of the text is refused, as when `$` matches just before a final newline.
bool full_match(const shared::Regex& re, std::string_view text) {
  const auto m = re.match(text);
  return m && m->end() == text.size();
}

// Python's floor division of two integers (the divisor positive).
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division truncates toward zero, so a negative dividend with a remainder needs one less:
  // -90000 / 86400 gives -1 and becomes -2.
  std::int64_t q = a / b;
  if ((a % b != 0) && (a < 0))
    --q;
  return q;
}

// The order is that of an interval's nine amounts. `interval_with_clause_literal` pairs them by
// index, so the two must change together.
constexpr std::string_view kUnitNames[] = {"YEARS",        "MONTHS",       "DAYS",
                                           "HOURS",        "MINUTES",      "SECONDS",
                                           "MILLISECONDS", "MICROSECONDS", "NANOSECONDS"};

} // namespace

const shared::Regex& date_only_pattern() {
  return parser::date_only_pattern();
}

const shared::Regex& date_with_optional_time_pattern() {
  // Group 1 is the day. The separator may stand without a time ("2024-01-05T"), but a time needs
  // its seconds, and a zone does not match.
  static const shared::Regex re(
      R"(^(\d{4}-\d{2}-\d{2})(?:[ T](\d{2}:\d{2}:\d{2}(?:\.\d{1,6})?)?)?$)");
  return re;
}

const shared::Regex& typed_literal_source_pattern() {
  // A quote inside the body must be doubled, so DATE 'a' || 'b' is not mistaken for one literal.
  static const shared::Regex re(
      R"(^\s*(?P<keyword>TINYINT|SMALLINT|INT|BIGINT|FLOAT|DOUBLE|DECIMAL|DATE|TIMESTAMPTZ|)"
      R"(TIMESTAMP|INTERVAL|JSON|BITSTRING|BINARY|GEOM_POINT|GEOM_LINESTRING|GEOM_POLYGON|)"
      R"(GEOM_MULTIPOINT|GEOM_MULTILINESTRING|GEOM_MULTIPOLYGON|GEOM_MULTIANY|GEOG_POINT|)"
      R"(GEOG_LINESTRING|GEOG_POLYGON|GEOG_MULTIPOINT|GEOG_MULTILINESTRING|GEOG_MULTIPOLYGON|)"
      R"(GEOG_MULTIANY)\s+'(?P<body>(?:[^']|'')*)'\s*$)",
      shared::Regex::IGNORECASE);
  return re;
}

const shared::Regex& scientific_exponent_e_pattern() {
  // The lookarounds consume only the letter itself, and an E without a digit or dot before it and
  // an exponent after it stays.
  static const shared::Regex re(R"((?<=[\d.])E(?=[+-]?\d))");
  return re;
}

const shared::Regex& bitstring_payload_pattern() {
  static const shared::Regex re("^[01]+$");
  return re;
}

std::string normalize_scientific_exponent_quelm(std::string_view text) {
  return scientific_exponent_e_pattern().sub(text, "e");
}

std::string format_double_quelm(const Value& value) {
  double d = 0;
  try {
    d = value::to_float(value).as_float();
  } catch (const value::TypeError&) {
    return value.str();
  } catch (const value::ValueError&) {
    return value.str();
  }
  // NaN and the infinities have no numeric spelling, so they are written as casts from text.
  if (std::isnan(d))
    return "'NaN'::DOUBLE";
  if (std::isinf(d))
    return d < 0 ? "'-Infinity'::DOUBLE" : "'Infinity'::DOUBLE";
  std::string s = value::float_repr(d);
  if (s.find('e') != std::string::npos)
    return s;
  if (d == std::trunc(d)) {
    // Below 1e16 in magnitude, so the integer part is exact in 64 bits.
    return std::to_string(static_cast<std::int64_t>(d)) + "e0";
  }
  // With this suffix each finite double carries an exponent, its value unchanged: 0.5 gives 0.5e0,
  // and 5.0 gave 5e0 above.
  return s + "e0";
}

std::optional<std::string> try_preserve_source_typed_literal(std::string_view source_expression) {
  // Only an expression that is one typed literal from end to end is kept, with its keyword case
  // and doubled quotes as written.
  if (!full_match(typed_literal_source_pattern(), source_expression))
    return std::nullopt;
  return value::str_strip(source_expression);
}

std::string zoned_timestamp_payload(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])))
    --end;
  // The zone, where there is one, follows the day's ten characters and the time of day.
  std::size_t at = std::min<std::size_t>(10, end);
  if (at == end)
    return text.substr(0, end) + " 00:00:00+00";
  if (text[at] != ' ' && text[at] != 'T')
    return text;
  ++at;
  // The scan stops at the first character that cannot belong to a time of day, which is taken as
  // the start of a zone. "2024-01-05 10:30:00" reaches the end and gains +00, while "2024-01-05
  // 10:30:00+02" stops at the plus and is returned as it came.
  while (at < end &&
         (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == ':' || text[at] == '.'))
    ++at;
  return at == end ? text.substr(0, end) + "+00" : text;
}

std::string date_literal_payload_for_quelm(const Value& value) {
  auto ymd = [](const value::Date& d) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
    return std::string(buf);
  };
  if (value.is_datetime())
    return ymd(value.as_datetime().date);
  if (value.is_date())
    return ymd(value.as_date());
  if (value.is_str()) {
    const std::string stripped = value::str_strip(value.as_str());
    if (full_match(date_only_pattern(), stripped))
      return stripped;
    // A time of day is dropped here. Text in neither form falls through and is returned
    // unstripped.
    if (auto m = date_with_optional_time_pattern().match(stripped);
        m && m->end() == stripped.size())
      return *m->group(1);
  }
  return value.str();
}

std::string interval_literal_payload_for_quelm(const Value& value) {
  if (value.is_timedelta()) {
    const value::TimeDelta td = value.as_timedelta();
    // The duration's whole seconds, truncated toward zero as int(total_seconds()) does.
    std::int64_t t = td.days * 86400 + td.seconds;
    // A negative duration holds negative days with positive smaller parts: minus half a second is
    // -1 day, 86399 seconds and 500000 microseconds, so t is -1 and must become 0.
    if (t < 0 && td.microseconds > 0)
      ++t;
    // Flooring keeps the remainder between 0 and 86399, so only the days can be negative: -3600
    // seconds becomes -1 day and 23 hours.
    const std::int64_t days = floor_div(t, 86400);
    const std::int64_t r = t - days * 86400;
    const std::int64_t hours = r / 3600;
    const std::int64_t r2 = r - hours * 3600;
    const std::int64_t minutes = r2 / 60;
    const std::int64_t seconds = r2 - minutes * 60;
    return datamodel::serialize_interval({0, 0, days, hours, minutes, seconds, 0, 0, 0});
  }
  if (value.is_str()) {
    const std::string& text = value.as_str();
    // Text holding a bar is taken as already serialized and passed on without parsing.
    if (text.find('|') != std::string::npos)
      return text;
    if (auto parts = parser::parse_interval_string(value::str_strip(text)))
      return datamodel::serialize_interval(std::vector<std::int64_t>(parts->begin(), parts->end()));
  }
  return value.str();
}

std::string interval_with_clause_literal(const Value& value) {
  // Going through the payload lets durations and interval texts share one path: 90 minutes comes
  // back as 1 hour and 30 minutes, giving INTERVAL '1 HOURS 30 MINUTES'.
  const std::vector<std::int64_t> amounts =
      datamodel::deserialize_interval(interval_literal_payload_for_quelm(value));
  std::string pairs;
  for (std::size_t i = 0; i < amounts.size() && i < std::size(kUnitNames); ++i) {
    if (amounts[i] <= 0)
      continue;
    if (!pairs.empty())
      pairs += ' ';
    pairs += std::to_string(amounts[i]) + " " + std::string(kUnitNames[i]);
  }
  // A zero duration leaves no pairs, and the literal still needs an amount and a unit.
  if (pairs.empty())
    return "INTERVAL '0 SECOND'";
  return "INTERVAL '" + pairs + "'";
}

} // namespace tarnvale::translator
