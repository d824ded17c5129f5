// Literal display: one chain of tests on the node and its type; the first that matches decides
// the form.
#include "components/translator/query_literal_forms.h"

#include "shared/utils.h"

#include <cmath>
#include <vector>

#include "components/translator/sqlg/expr.h"
#include "components/translator/sqlg/nodes.h"
#include "components/translator/utils.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "shared/sql_identifier_canary.h"
#include "shared/utils.h"
#include "value/json.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using datamodel::Expr;
using datamodel::ExprPtr;
using datamodel::LiteralExpr;
using datamodel::ScalarType;
using datamodel::Type;
using datamodel::TypePtr;
using shared::ApplicationException;
using shared::TemplateCompiled;
using value::Value;

namespace {

// These codes head the ApplicationException raised when a node has no display form. Most are
// thrown through fail(), which adds the node's text; the geospatial and unsupported-type codes are
// thrown directly in display_literal, since their messages carry other details.
constexpr const char* kErrNotLiteral = "DISPLAY-LITERAL-TOKEN-NOT-LITERAL";
constexpr const char* kErrNotScalar = "DISPLAY-LITERAL-TOKEN-NOT-SCALAR-LITERAL";
constexpr const char* kErrNotBoolean = "DISPLAY-LITERAL-TOKEN-NOT-BOOLEAN-LITERAL";
constexpr const char* kErrNotNumber = "DISPLAY-LITERAL-TOKEN-NOT-NUMBER-LITERAL";
constexpr const char* kErrNotBinary = "DISPLAY-LITERAL-TOKEN-NOT-BINARY-LITERAL";
constexpr const char* kErrUnsupported = "DISPLAY-LITERAL-TOKEN-UNSUPPORTED-TYPE";
constexpr const char* kErrGeoNotImplemented = "DISPLAY-LITERAL-GEOSPATIAL-NOT-IMPLEMENTED";

// Each form's template, compiled once per process (the template cache keys them by their text).
#define TV_LITERAL_TEMPLATE(fn, text)                                                              \
  const TemplateCompiled& fn() {                                                                   \
    static const TemplateCompiled t(text);                                                         \
    return t;                                                                                      \
  }

// The element calls go through a function that display_literal passes in under the name
// display_literal_token, so that name and the keys items, node and language must match those given
// to render. The templates below put quotes around a value but do not double the quotes inside it:
// callers escape the value first or check it against a pattern.
TV_LITERAL_TEMPLATE(array_template, "ARRAY[{% for item in items %}{{ display_literal_token(item, "
                                    "language) }}{{ ', ' if not loop.last }}{% endfor %}]")
TV_LITERAL_TEMPLATE(array_bigquery_template,
                    "[{% for item in items %}{{ display_literal_token(item, language) }}{{ ', ' if "
                    "not loop.last }}{% endfor %}]")
TV_LITERAL_TEMPLATE(row_template,
                    "ROW({% for item in node.get_value() %}{{ display_literal_token(item, "
                    "language) }}{{ ', ' if not loop.last }}{% endfor %})")
TV_LITERAL_TEMPLATE(row_bigquery_template,
                    "STRUCT({% for item in node.get_value() %}{{ display_literal_token(item, "
                    "language) }}{{ ', ' if not loop.last }}{% endfor %})")
TV_LITERAL_TEMPLATE(quoted_template, "'{{value_to_display}}'")
TV_LITERAL_TEMPLATE(bare_template, "{{value_to_display}}")
TV_LITERAL_TEMPLATE(typed_number_template, "{{ data_type }} '{{value_to_display}}'")
// A BigQuery number literal is a FLOAT64, which NUMERIC reads with its binary error in the ninth
// decimal (99999999.99 became 99999999.989999995): a DECIMAL is read from its text.
TV_LITERAL_TEMPLATE(
    decimal_text_bigquery_template,
    "ROUND(CAST('{{value_to_display}}' AS {{type_name}}), {{node.get_type().scale}})")
TV_LITERAL_TEMPLATE(decimal_text_template,
                    "CAST('{{value_to_display}}' AS DECIMAL({{node.get_type().width}}, "
                    "{{node.get_type().scale}}))")
TV_LITERAL_TEMPLATE(decimal_template,
                    "CAST(ROUND({{value_to_display}}, {{node.get_type().scale}}) AS "
                    "DECIMAL({{node.get_type().width}}, {{node.get_type().scale}}))")
TV_LITERAL_TEMPLATE(type_quelm_template, "TYPE '{{data_type}}'")
TV_LITERAL_TEMPLATE(feature_quelm_template, "FEATURE '{{object_name}}'")
TV_LITERAL_TEMPLATE(field_quelm_template, "FIELD '{{object_name}}'")
TV_LITERAL_TEMPLATE(date_template, "DATE '{{value_to_display}}'")
TV_LITERAL_TEMPLATE(timestamp_template, "{{prefix}} '{{value_to_display}}'")
TV_LITERAL_TEMPLATE(timestamp_cast_template, "CAST('{{value_to_display}}' AS {{type_name}})")
TV_LITERAL_TEMPLATE(interval_duckdb_template,
                    "INTERVAL '{{ years }} years {{ months }} months {{ days }} days {{ hours "
                    "}}:{{ minutes }}:{{ total_seconds }}'")
// DuckDB reads the clock form only with minutes and seconds in [0, 60); unit words it reads at any
// size and sign.
TV_LITERAL_TEMPLATE(interval_duckdb_units_template,
                    "INTERVAL '{{ years }} years {{ months }} months {{ days }} days {{ hours }} "
                    "hours {{ minutes }} minutes {{ total_seconds }} seconds'")
// Laid out over lines for reading; the "-" of every inner tag removes the breaks.
TV_LITERAL_TEMPLATE(
    interval_bigquery_template,
    "{%- if not (years or months or days or hours or minutes or has_seconds) -%}\n"
    "(INTERVAL 0 SECOND)\n"
    "{%- else -%}\n"
    "(\n"
    "{%- if years %}INTERVAL {{ years }} YEAR"
    "{{ ' + ' if months or days or hours or minutes or has_seconds }}{% endif -%}\n"
    "{%- if months %}INTERVAL {{ months }} MONTH"
    "{{ ' + ' if days or hours or minutes or has_seconds }}{% endif -%}\n"
    "{%- if days %}INTERVAL {{ days }} DAY{{ ' + ' if hours or minutes or has_seconds }}"
    "{% endif -%}\n"
    "{%- if hours %}INTERVAL {{ hours }} HOUR{{ ' + ' if minutes or has_seconds }}{% endif -%}\n"
    "{%- if minutes %}INTERVAL {{ minutes }} MINUTE{{ ' + ' if has_seconds }}{% endif -%}\n"
    "{%- if has_seconds %}INTERVAL '{{ total_seconds }}' SECOND{% endif -%}\n"
    ")\n"
    "{%- endif -%}")
// No white-space control: the Trino form keeps its line breaks and indentation.
// Of Trino's two kinds, one at most (it adds no interval of one kind to one of the other); the
// layout stays that of a sum.
TV_LITERAL_TEMPLATE(interval_trino_template,
                    "(\n"
                    "                {% if has_year_month %}\n"
                    "                INTERVAL '{{ year_month_text }}' YEAR TO MONTH\n"
                    "                {% endif %}\n"
                    "                {% if has_year_month and has_day_second %} + {% endif %}\n"
                    "                {% if has_day_second %}\n"
                    "                INTERVAL '{{ day_second_text }}' DAY TO SECOND\n"
                    "                {% endif %}\n"
                    "                {% if not (has_year_month or has_day_second) %}\n"
                    "                INTERVAL '0' DAY\n"
                    "                {% endif %}\n"
                    "            )")
TV_LITERAL_TEMPLATE(interval_units_template, "INTERVAL '{% for n_unit in n_units %}{{ n_unit }}{{ "
                                             "' ' if not loop.last }}{% endfor %}'")
TV_LITERAL_TEMPLATE(json_duckdb_template, "'{{value_to_display}}'::JSON")
TV_LITERAL_TEMPLATE(json_bigquery_template, sqlg::bigquery_parse_json_sql("'{{value_to_display}}'"))
TV_LITERAL_TEMPLATE(json_template, "JSON '{{value_to_display}}'")
TV_LITERAL_TEMPLATE(bitstring_quelm_template, "BITSTRING '{{value_to_display}}'")
TV_LITERAL_TEMPLATE(bitstring_cast_template, "CAST('{{value_to_display}}' AS BITSTRING)")
TV_LITERAL_TEMPLATE(binary_template, "X'{{hex_digits}}'")
TV_LITERAL_TEMPLATE(binary_duckdb_template, "UNHEX('{{hex_digits}}')")
TV_LITERAL_TEMPLATE(binary_bigquery_template, "FROM_HEX('{{hex_digits}}')")
TV_LITERAL_TEMPLATE(geo_quelm_template, "{{ type_name }} '{{wkt}}'")
TV_LITERAL_TEMPLATE(geo_duckdb_template, "ST_GeomFromText('{{escaped}}')")
TV_LITERAL_TEMPLATE(geo_trino_template, "ST_GeometryFromText('{{escaped}}')")
TV_LITERAL_TEMPLATE(diagnostic_template,
                    "-->LITERAL({{ node }} : {{value_to_display}} AS {{type_to_display}})<--")

#undef TV_LITERAL_TEMPLATE

constexpr std::string_view kIntervalUnits[] = {"YEARS",        "MONTHS",       "DAYS",
                                               "HOURS",        "MINUTES",      "SECONDS",
                                               "MILLISECONDS", "MICROSECONDS", "NANOSECONDS"};

// An absent language equals no member, so a literal for generic SQL fails each of these tests and
// ends in the last, default form of its branch.
bool is(std::optional<LanguageEnum> language, LanguageEnum member) {
  return language && *language == member;
}

// The language the translator's text utilities write for: no language is generic SQL.
LanguageEnum sql_language(std::optional<LanguageEnum> language) {
  return language.value_or(LanguageEnum::SQL);
}

// Templates receive an absent language as the None value, not as SQL. The distinction between "no
// language" and a named one therefore survives into the rendering context.
Value language_value(std::optional<LanguageEnum> language) {
  return language ? shared::to_value(*language) : Value();
}

std::string node_text(const Expr& node) {
  return node.repr();
}

// The ending is appended straight after the node's text, so it has to bring its own leading space.
// Callers rely on this never returning: code after a failed check assumes that the check held.
[[noreturn]] void fail(const char* code, const Expr& node, std::string_view ending) {
  throw ApplicationException(code, "node=" + node_text(node) + std::string(ending));
}

// What the literal holds, as the templates iterate it: the element literals of an array or row
// literal, the held value otherwise.
Value literal_value(const Expr& node) {
  if (const auto* literal = dynamic_cast<const LiteralExpr*>(&node);
      literal && literal->holds_list()) {
    // Each element is wrapped as a value that still holds its expression node. That lets display()
    // recover the node and choose a form by the element's own type, instead of printing a plain
    // value.
    Value::List items;
    for (const ExprPtr& item : *std::get<datamodel::ExprList>(literal->value))
      items.push_back(datamodel::expr_to_value(item));
    return Value::list(std::move(items));
  }
  return node.get_value();
}

// The literal node as the templates read it: `node.get_value()`, `node.get_type()` and its text.
class LiteralNodeView final : public value::Object {
public:
  // The type is passed apart from the node because the decimal branch supplies one with its width
  // and scale filled in, which the node's own type may lack. The node is held by reference, so a
  // view must not outlive it; display_literal creates and renders its views within one call.
  LiteralNodeView(const Expr& node, TypePtr type) : node_(node), type_(std::move(type)) {}
  std::string type_name() const override { return "LiteralExpr"; }
  std::optional<Value> getattr(std::string_view name) const override {
    // Templates write node.get_value() with parentheses, so the attribute has to be a function,
    // not the value itself. The value is computed when the attribute is looked up and captured by
    // the function, which ignores its arguments.
    if (name == "get_value") {
      Value v = literal_value(node_);
      return Value::function("get_value", [v](const value::CallArgs&) { return v; });
    }
    if (name == "get_type") {
      Value t = datamodel::type_to_value(type_);
      return Value::function("get_type", [t](const value::CallArgs&) { return t; });
    }
    return std::nullopt;
  }
  std::string repr() const override { return node_text(node_); }

private:
  const Expr& node_;
  TypePtr type_;
};

// Gives null when the type object is not a ScalarType, for instance when a type answers a scalar
// test but is another class. Branches that use it for optional details test it first.
const ScalarType* as_scalar(const TypePtr& type) {
  return dynamic_cast<const ScalarType*>(type.get());
}

// Strings and enum values give their held text; any other value gives its printed form. The result
// is raw text, so it still needs escaping before it goes between quotes.
std::string text_of(const Value& v) {
  return v.is_str() || v.is_enum() ? v.as_str() : v.str();
}

// Accepts an optional sign, digits with an optional point, and an optional exponent: "1.", ".5"
// and "-2e10" match, while ".", "1e" and "NaN" do not. Spaces and operators are refused too, which
// matters because matching text is written into the SQL without quotes.
const shared::Regex& number_text_pattern() {
  static const shared::Regex re(R"(^[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$)");
  return re;
}

const shared::Regex& hex_digits_pattern() {
  static const shared::Regex re("^[0-9A-Fa-f]*$");
  return re;
}

// Matches the whole source spelling, prefix and quotes included, unlike hex_digits_pattern, which
// matches the digits alone. Both accept zero digits.
const shared::Regex& binary_source_pattern() {
  static const shared::Regex re("^[Xx]'[0-9A-Fa-f]*'$");
  return re;
}

// The end of the match is compared with the text's size because "$" can, in some regex engines,
// also match before a final line break. Text that goes bare into SQL must match to its last
// character.
bool full_match(const shared::Regex& re, std::string_view text) {
  const auto m = re.match(text);
  return m && m->end() == text.size();
}

} // namespace

// Decides whether a DECIMAL is cast from quoted text or from a bare number under ROUND. A double
// keeps any decimal of up to 15 significant digits, so only longer numbers need the text. With
// scale 2, "12345678901234.56" has 16 digits and 2 decimals and gives true; "99999999.99" has 10
// digits and gives false.
bool decimal_literal_from_text(std::string_view text, std::int64_t scale) {
  constexpr std::size_t kExactDoubleDigits = 15;
  std::size_t at = text.starts_with('-') || text.starts_with('+') ? 1 : 0;
  std::size_t digits = 0;
  std::size_t fraction = 0;
  bool point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
    } else if (c >= '0' && c <= '9') {
      // Leading and trailing zeros count as digits too. That can only push a number towards the
      // text form, which reads it exactly, never away from it.
      ++digits;
      fraction += point ? 1 : 0;
    } else {
      // An exponent, a second point or any other character ends the test with false, so a number
      // such as "1e20" takes the ROUND form whatever its size.
      return false;
    }
  }
  // A number with more decimals than the scale is left to the ROUND form, so that the rounding is
  // written out in the SQL and not left to how the database casts text.
  return digits > kExactDoubleDigits && static_cast<std::int64_t>(fraction) <= scale;
}

namespace {

// A number written bare into the text. Text that is not a number would be read as SQL (or Quelm)
// of its own, and a non-finite double has no bare spelling: both are refused or cast.
std::string bare_number(const Expr& node, const Value& v, std::optional<LanguageEnum> language) {
  // Non-finite doubles are handled before the general number case, because their printed form
  // would be read as a name in SQL. Quelm has its own formatter; BigQuery is given "inf" and
  // "-inf" with FLOAT64, and the other languages "Infinity" and "-Infinity" with DOUBLE.
  if (v.is_float() && !std::isfinite(v.as_float())) {
    const double d = v.as_float();
    if (is(language, LanguageEnum::QUELM))
      return format_double_quelm(v);
    const char* word = std::isnan(d) ? "NaN" : (d < 0 ? "-Infinity" : "Infinity");
    if (is(language, LanguageEnum::BIGQUERY))
      return std::string("CAST('") + (std::isnan(d) ? "NaN" : (d < 0 ? "-inf" : "inf")) +
             "' AS FLOAT64)";
    return std::string("CAST('") + word + "' AS DOUBLE)";
  }
  if (v.is_int() || v.is_float() || v.is_bool() || v.is_decimal())
    return v.str();
  // Numbers held as text are returned exactly as written, so no digit is lost by a trip through a
  // double. Text that does not match the pattern falls through to the error.
  if (v.is_str() && full_match(number_text_pattern(), v.as_str()))
    return v.as_str();
  fail(kErrNotNumber, node, " is not a valid number literal!");
}

// The value between the quotes of a typed number: Trino reads only NaN, Infinity and -Infinity
// as non-finite doubles.
std::string typed_number_text(const Value& v, std::optional<LanguageEnum> language) {
  // Only Trino's non-finite values are respelled here. Finite numbers and the other languages use
  // the value's own printed form, which the caller escapes and puts between quotes.
  if (v.is_float() && !std::isfinite(v.as_float()) && is(language, LanguageEnum::TRINO)) {
    const double d = v.as_float();
    return std::isnan(d) ? "NaN" : (d < 0 ? "-Infinity" : "Infinity");
  }
  return v.str();
}

// The seconds total of an interval in fixed notation: "0:0:1e-09" would be read as one second.
std::string fixed_seconds_text(double seconds) {
  // Text without an exponent is returned unchanged. Otherwise the digits are collected without
  // their point and the point is put back where the exponent moves it: "1.5e-07" gives digits
  // "15", one digit before the point and an exponent of -7, so position -6 and the result
  // "0.00000015".
  std::string s = value::float_repr(seconds);
  const auto e = s.find('e');
  if (e == std::string::npos)
    return s;
  // std::stoi reads the sign and the leading zero of an exponent such as "-09" as decimal, giving
  // -9.
  const int exponent = std::stoi(s.substr(e + 1));
  std::string mantissa = s.substr(0, e);
  // The sign is taken off before the digits are counted, since it would shift the point by one
  // place, and is put back on the finished text.
  const bool negative = !mantissa.empty() && mantissa[0] == '-';
  if (negative)
    mantissa.erase(0, 1);
  std::string digits;
  int point = 1; // digits before the point in the mantissa
  for (char c : mantissa) {
    if (c == '.')
      point = static_cast<int>(digits.size());
    else
      digits += c;
  }
  // A mantissa without a point, such as the "1" of "1e-09", has all its digits before the point.
  if (mantissa.find('.') == std::string::npos)
    point = static_cast<int>(digits.size());
  const int position = point + exponent; // the point's place in `digits`
  std::string out;
  // Three cases by where the point lands: before all digits, zeros go in front ("1e-09" has
  // position -8 and gives "0.000000001"); at or after the last digit, zeros and ".0" go behind;
  // otherwise the digits are split there.
  if (position <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-position), '0') + digits;
  } else if (position >= static_cast<int>(digits.size())) {
    out = digits + std::string(static_cast<std::size_t>(position) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(position)) + "." +
          digits.substr(static_cast<std::size_t>(position));
  }
  return negative ? "-" + out : out;
}

// Declared ahead because the two functions call each other: display_literal renders the elements
// of arrays and rows through display, which calls display_literal for each element literal.
std::string display(const Value& node_value, std::optional<LanguageEnum> language,
                    bool lowercase_identifiers);

std::string display_interval(const Expr& node, std::optional<LanguageEnum> language) {
  const Value v = node.get_value();
  // A string is taken to be the serialized payload already; any other value is first turned into
  // one, so both kinds are read by the same deserializer.
  const std::string payload = v.is_str() ? v.as_str() : interval_literal_payload_for_quelm(v);
  // At most nine amounts: a longer payload fails in deserialize_interval.
  const std::vector<std::int64_t> amounts = datamodel::deserialize_interval(payload);
  // Slots run from years to nanoseconds, in the order of kIntervalUnits. A payload with fewer
  // amounts leaves the remaining slots at zero.
  std::int64_t a[9] = {};
  for (std::size_t i = 0; i < amounts.size() && i < 9; ++i)
    a[i] = amounts[i];
  // Seconds and the three smaller units are folded into one number, because the forms for DuckDB,
  // BigQuery and Trino have a single seconds field: 1 second and 500 milliseconds become 1.5.
  // Amounts of opposite sign can cancel, and has_seconds is taken from this total, so a sum of
  // zero counts as no seconds.
  const double total_seconds = static_cast<double>(a[5]) + static_cast<double>(a[6]) / 1000.0 +
                               static_cast<double>(a[7]) / 1000000.0 +
                               static_cast<double>(a[8]) / 1000000000.0;
  if (is(language, LanguageEnum::DUCKDB) || is(language, LanguageEnum::BIGQUERY) ||
      is(language, LanguageEnum::TRINO)) {
    const templating::Kwargs kwargs = {
        {"years", Value(a[0])},
        {"months", Value(a[1])},
        {"days", Value(a[2])},
        {"hours", Value(a[3])},
        {"minutes", Value(a[4])},
        {"seconds", Value(a[5])},
        {"milliseconds", Value(a[6])},
        {"microseconds", Value(a[7])},
        {"nanoseconds", Value(a[8])},
        {"total_seconds", Value(fixed_seconds_text(total_seconds))},
        {"has_seconds", Value(total_seconds != 0.0)},
    };
    if (is(language, LanguageEnum::DUCKDB)) {
      // With 90 minutes the clock form would not be readable, so the unit-word form is chosen; 45
      // minutes and 59.5 seconds keep the clock form. The total is tested, not the seconds slot,
      // so 59 seconds and 1000 milliseconds make 60 and also switch to unit words.
      const bool clock_readable =
          a[4] >= 0 && a[4] < 60 && total_seconds >= 0.0 && total_seconds < 60.0;
      return (clock_readable ? interval_duckdb_template() : interval_duckdb_units_template())
          .render(kwargs);
    }
    if (is(language, LanguageEnum::BIGQUERY))
      return interval_bigquery_template().render(kwargs);
    // The kinds are checked before any text is built, because one Trino literal cannot hold both.
    // Having both is a UserException, as the query itself asks for something the dialect lacks;
    // having neither makes the template write a zero-day interval.
    const sqlg::TrinoIntervalKinds kinds = sqlg::_trino_interval_literal_kinds(node);
    if (kinds.year_to_month && kinds.day_to_second)
      throw shared::UserException("INTERVAL-LITERAL-NOT-SUPPORTED-DIALECT",
                                  std::string(sqlg::kTrinoMixedIntervalRefusal));
    // Trino's literal has one sign before its fields: the fields are written under it.
    const sqlg::TrinoIntervalFields f = sqlg::_trino_interval_fields(a);
    // The shared arguments are const, so Trino's extra entries go into a copy. The fields carry no
    // sign of their own: a negative value of 1 day, 2 hours, 30 minutes and 1.5 seconds is written
    // "-1 2:30:1.5".
    templating::Kwargs trino = kwargs;
    trino.emplace_back("has_year_month", Value(kinds.year_to_month != nullptr));
    trino.emplace_back("has_day_second", Value(kinds.day_to_second != nullptr));
    trino.emplace_back("year_month_text",
                       Value((f.year_month_negative ? "-" : "") + std::to_string(f.years) + "-" +
                             std::to_string(f.months)));
    trino.emplace_back("day_second_text",
                       Value((f.day_second_negative ? "-" : "") + std::to_string(f.days) + " " +
                             std::to_string(f.hours) + ":" + std::to_string(f.minutes) + ":" +
                             fixed_seconds_text(f.seconds)));
    return interval_trino_template().render(trino);
  }
  // Every amount keeps its sign: the runtime reads '-90 MINUTES', and leaving a negative amount
  // out would change the interval's value.
  Value n_units = Value::list();
  // This form serves Quelm and every language not handled above. It keeps all nine units apart
  // instead of summing the seconds, and drops zero amounts: a payload whose only non-zero amount
  // is -90 minutes gives INTERVAL '-90 MINUTES'.
  for (std::size_t i = 0; i < amounts.size() && i < std::size(kIntervalUnits); ++i)
    if (amounts[i] != 0)
      n_units.items().emplace_back(std::to_string(amounts[i]) + " " +
                                   std::string(kIntervalUnits[i]));
  return interval_units_template().render({{"n_units", n_units}});
}

std::string display_literal(const Expr& node, std::optional<LanguageEnum> language,
                            bool lowercase_identifiers) {
  // Two notions of language are used from here on: the optional one picks the form, while this
  // one, never absent, picks the escaping and the type spelling. Passing the wrong one would make
  // generic SQL indistinguishable from an explicit choice, or leave the helpers without a
  // language.
  const LanguageEnum sql = sql_language(language);
  const TypePtr type = node.get_type();
  const Value v = node.get_value();
  // A literal without a value denotes NULL whatever its type; its plain text ("None") would be
  // read as a name.
  if (v.is_none())
    return "NULL";

  if (!type)
    fail(kErrNotScalar, node, " is not a scalar literal!");
  if (type->is_array() || type->is_row()) {
    // The function captures the language and the lowercase flag, so nested elements follow the
    // same settings as the outer literal. The language that the templates pass as a second
    // argument is accepted but not read.
    const Value renderer = Value::function(
        "display_literal_token", [language, lowercase_identifiers](const value::CallArgs& args) {
          if (args.args.empty() || args.args.size() > 2)
            throw value::TypeError("display_literal_token() takes an item and a language");
          return Value(display(args.args[0], language, lowercase_identifiers));
        });
    const bool bigquery = is(language, LanguageEnum::BIGQUERY);
    if (type->is_array())
      return (bigquery ? array_bigquery_template() : array_template())
          .render({{"items", literal_value(node)},
                   {"display_literal_token", renderer},
                   {"language", language_value(language)}});
    // Rows go through the view because their template calls node.get_value(), whereas the array
    // template receives its elements directly as items.
    const Value view = std::make_shared<LiteralNodeView>(node, type);
    return (bigquery ? row_bigquery_template() : row_template())
        .render({{"node", view},
                 {"display_literal_token", renderer},
                 {"language", language_value(language)}});
  }
  if (!type->is_scalar_extended())
    fail(kErrNotScalar, node, " is not a scalar literal!");
  // This may be null even though the type passed the scalar test, which is why later branches test
  // it before reading a name, width, scale or zone flag.
  const ScalarType* scalar = as_scalar(type);

  if (type->is_varchar()) {
    // A text literal holds its value as written between the quotes, a quote doubled; it is
    // undoubled before the target's escaping, as the syntax-tree emitter reads it, so both
    // emitters give the same string.
    const std::string text = shared::replace_multiple(text_of(v), {"''"}, "'");
    // For DuckDB, text containing a NUL character is written by sql_string_literal, which yields
    // the complete SQL expression and so goes through the bare template. The other path yields
    // only what stands between the quotes.
    if (language && text.find('\0') != std::string::npos && *language == LanguageEnum::DUCKDB)
      return bare_template().render({{"value_to_display", Value(sql_string_literal(text, sql))}});
    return quoted_template().render({{"value_to_display", Value(sql_literal_string(text, sql))}});
  }
  if (type->is_xxxint() || type->is_xxxfloat()) {
    // BIGINT is written bare, as is every integer and float for BigQuery; the remaining types are
    // written as the type's name before a quoted number, so that the literal keeps its type. Bare
    // text has to pass bare_number, while the quoted form relies on escaping.
    if (type->is_bigint() || is(language, LanguageEnum::BIGQUERY))
      return bare_template().render({{"value_to_display", Value(bare_number(node, v, language))}});
    return typed_number_template().render(
        {{"data_type", Value(scalar ? scalar->name : type->serialize(LanguageEnum::QUELM))},
         {"value_to_display", Value(sql_literal_string(typed_number_text(v, language), sql))}});
  }
  if (type->is_decimal()) {
    // The number is checked before the language is looked at, so text that is not a number is
    // refused for Quelm as well as for SQL.
    const Value number(bare_number(node, v, language));
    if (is(language, LanguageEnum::QUELM))
      return bare_template().render({{"value_to_display", number}});
    // A DECIMAL written without width and scale has the data model's defaults.
    TypePtr decimal = type;
    // Only the missing part is replaced: a type with a width but no scale keeps its width and
    // takes the default scale. The filled-in type goes to the view, because the templates read
    // width and scale from it.
    if (scalar && (!scalar->width || !scalar->scale)) {
      const auto [width, scale] = datamodel::get_decimal_default_width_and_scale();
      decimal =
          datamodel::decimal_type(scalar->width.value_or(width), scalar->scale.value_or(scale));
    }
    const Value view = std::make_shared<LiteralNodeView>(node, decimal);
    const auto& d = static_cast<const datamodel::ScalarType&>(*decimal);
    const bool bigquery = is(language, LanguageEnum::BIGQUERY);
    const std::int64_t width = d.width.value_or(0);
    if (bigquery)
      return decimal_text_bigquery_template().render(
          {{"value_to_display", number},
           {"node", view},
           {"type_name",
            Value(datamodel::decimal_needs_bignumeric(width, d.scale.value_or(0)) ? "BIGNUMERIC"
                                                                                  : "NUMERIC")}});
    // A value of 1234567890123456.78 at scale 2 has 18 digits and is cast from its text. A value
    // of 1.005 at scale 2 has too few digits and too many decimals, and becomes a cast of
    // ROUND(1.005, 2).
    if (decimal_literal_from_text(number.as_str(), d.scale.value_or(0)))
      return decimal_text_template().render({{"value_to_display", number}, {"node", view}});
    return decimal_template().render({{"value_to_display", number}, {"node", view}});
  }
  // The held value is inserted without quotes or escaping, so it becomes part of the surrounding
  // statement as it stands.
  if (type->is_query())
    return bare_template().render({{"value_to_display", v}});
  if (type->is_keyword())
    return node.get_value_str();
  // SQL gets the type's name in the target's spelling, without quotes, as in a cast. Quelm wraps
  // it in a TYPE literal, so there the name must be escaped as string content.
  if (type->is_type()) {
    const TypePtr held = node.get_value_type();
    const std::string data_type = held->serialize(sql);
    if (is(language, LanguageEnum::QUELM))
      return type_quelm_template().render(
          {{"data_type", Value(sql_literal_string(data_type, LanguageEnum::QUELM))}});
    return data_type;
  }
  if (type->is_feature() || type->is_field()) {
    // A field is named in SQL as the row's type names it: a database that matches field names
    // case-blind in ASCII letters only finds no other spelling of a name outside ASCII.
    if (type->is_field() && !is(language, LanguageEnum::QUELM))
      return quelm_identifier_to_flexible_sql(shared::duckdb_row_type_field_name(text_of(v)), sql);
    std::string object_name = quelm_identifier_to_flexible_sql(text_of(v), sql);
    if (!is(language, LanguageEnum::QUELM))
      return object_name;
    // The lowercase flag has an effect only here, on Quelm names, since every other language has
    // already returned. Lowercasing comes before escaping.
    if (lowercase_identifiers)
      object_name = value::str_lower(object_name);
    const Value name(sql_literal_string(object_name, LanguageEnum::QUELM));
    return (type->is_feature() ? feature_quelm_template() : field_quelm_template())
        .render({{"object_name", name}});
  }
  // Text counts as TRUE when it reads so in any letter case, and every other text becomes FALSE. A
  // value that is neither text nor a boolean, such as a number, is refused instead of being judged
  // by its truthiness.
  if (type->is_boolean()) {
    std::optional<std::string> word;
    if (v.is_str())
      word = value::str_upper(v.as_str()) == "TRUE" ? "TRUE" : "FALSE";
    else if (v.is_bool())
      word = node.get_value_bool() ? "TRUE" : "FALSE";
    if (!word)
      fail(kErrNotBoolean, node, " is not a valid boolean literal!");
    return bare_template().render({{"value_to_display", Value(*word)}});
  }
  if (type->is_date())
    return date_template().render(
        {{"value_to_display", Value(sql_literal_string(date_literal_payload_for_quelm(v), sql))}});
  if (type->is_timestamp()) {
    // A type that does not say whether it has a time zone is treated as having none.
    const bool tz = scalar && scalar->with_time_zone.value_or(false);
    // Quelm reads no zone in a literal: a request written again keeps the instant as written,
    // and the zone is pinned where it is compiled.
    const bool zoned = tz && !is(language, LanguageEnum::QUELM);
    const Value text(
        sql_literal_string(zoned ? zoned_timestamp_payload(text_of(v)) : text_of(v), sql));
    // Neither Trino nor BigQuery reads a TIMESTAMPTZ literal; each casts to its type of an
    // instant (BigQuery's TIMESTAMP is one).
    if (tz && is(language, LanguageEnum::TRINO))
      return timestamp_cast_template().render(
          {{"type_name", Value("TIMESTAMP WITH TIME ZONE")}, {"value_to_display", text}});
    if (tz && is(language, LanguageEnum::BIGQUERY))
      return timestamp_cast_template().render(
          {{"type_name", Value("TIMESTAMP")}, {"value_to_display", text}});
    // Reached by every timestamp without a zone, and by zoned ones for the languages other than
    // Trino and BigQuery.
    return timestamp_template().render(
        {{"prefix", Value(tz ? "TIMESTAMPTZ" : "TIMESTAMP")}, {"value_to_display", text}});
  }

  if (type->is_interval())
    return display_interval(node, language);
  if (type->is_json()) {
    // A string is taken to be JSON text already and is not encoded again; other values are
    // serialized. Encoding the string too would turn an object's text into a JSON string.
    std::string text = v.is_str() ? v.as_str() : value::json_dumps(v);
    if (is(language, LanguageEnum::BIGQUERY)) {
      // Valid JSON allows a raw line break or tab only between tokens, since inside strings they
      // must be escaped. Replacing them with spaces therefore leaves the document's meaning
      // unchanged.
      for (char& c : text)
        if (c == '\n' || c == '\t')
          c = ' ';
      return json_bigquery_template().render(
          {{"value_to_display", Value(sql_literal_string(text, sql))}});
    }
    const Value escaped(sql_literal_string(text, sql));
    if (is(language, LanguageEnum::DUCKDB))
      return json_duckdb_template().render({{"value_to_display", escaped}});
    // DataFusion gets a plain quoted string without a JSON type marker.
    if (is(language, LanguageEnum::DATAFUSION))
      return quoted_template().render({{"value_to_display", escaped}});
    return json_template().render({{"value_to_display", escaped}});
  }
  if (scalar && scalar->name == "BITSTRING") {
    const Value escaped(sql_literal_string(text_of(v), sql));
    if (is(language, LanguageEnum::QUELM))
      return bitstring_quelm_template().render({{"value_to_display", escaped}});
    return bitstring_cast_template().render({{"value_to_display", escaped}});
  }
  if (scalar && scalar->name == "BINARY") {
    const std::string hex_digits = text_of(v);
    if (is(language, LanguageEnum::QUELM)) {
      // The spelling the query wrote, when the parser kept it.
      const Value& details = node.stylistic_details;
      // The kept spelling is used only if it is wholly a binary literal, because it is returned as
      // written. Anything else falls through to the digits, which are checked below.
      if (details.is_dict())
        if (const Value* kept = details.as_dict().find("literal_text");
            kept && kept->is_str() && !kept->as_str().empty() &&
            full_match(binary_source_pattern(), kept->as_str()))
          return kept->as_str();
    }
    // The digits are put between quotes without escaping, so this check is what keeps a quote or
    // other character out of the literal.
    if (!full_match(hex_digits_pattern(), hex_digits))
      fail(kErrNotBinary, node, " is not a valid binary literal!");
    const templating::Kwargs kwargs = {{"hex_digits", Value(hex_digits)}};
    if (is(language, LanguageEnum::DUCKDB))
      return binary_duckdb_template().render(kwargs);
    if (is(language, LanguageEnum::BIGQUERY))
      return binary_bigquery_template().render(kwargs);
    return binary_template().render(kwargs);
  }
  if (type->is_geospatial()) {
    const std::string wkt = text_of(v);
    if (is(language, LanguageEnum::QUELM))
      return geo_quelm_template().render(
          {{"type_name", Value(scalar->name)},
           {"wkt", Value(sql_literal_string(wkt, LanguageEnum::QUELM))}});
    const Value escaped(sql_literal_string(wkt, sql));
    if (is(language, LanguageEnum::DUCKDB))
      return geo_duckdb_template().render({{"escaped", escaped}});
    if (is(language, LanguageEnum::TRINO))
      return geo_trino_template().render({{"escaped", escaped}});
    // Reached by every language other than Quelm, DuckDB and Trino, generic SQL included. Raising
    // an error here keeps the unquoted text from reaching the SQL.
    throw ApplicationException(kErrGeoNotImplemented,
                               "Geospatial literal display is not implemented for SQL dialect " +
                                   std::string(shared::member_name(sql)) + ".");
  }
  // Applies only to types that no branch above handled. A VARCHAR holding the text NULL has
  // already been returned as a quoted string.
  if (v.is_str() && v.as_str() == "NULL")
    return "NULL";
  if (scalar && (scalar->name == "SQLCOLUMN" || scalar->name == "SQLTABLE"))
    return quoted_template().render(
        {{"value_to_display", Value(sql_literal_string(text_of(v), sql))}});
  // No form: the diagnostic text would end up as a SQL comment swallowing the rest of its line,
  // so it travels in the error instead.
  throw ApplicationException(
      kErrUnsupported, "node=" + node_text(node) + " has no literal form: " +
                           diagnostic_template().render({{"node", Value(node_text(node))},
                                                         {"value_to_display", v},
                                                         {"type_to_display", Value(type->str())}}));
}

std::string display(const Value& node_value, std::optional<LanguageEnum> language,
                    bool lowercase_identifiers) {
  // A value that holds no expression node is printed as plain text, with no quoting or escaping.
  // An empty node is tested before the literal check, so it gives NULL instead of an error.
  const auto node = node_value.object_as<Expr>();
  if (!node)
    return node_value.str();
  if (node->is_empty())
    return "NULL";
  if (!node->is_literal())
    fail(kErrNotLiteral, *node, " is not a literal!");
  return display_literal(*node, language, lowercase_identifiers);
}

} // namespace

std::string display_literal_token(const Value& node, std::optional<LanguageEnum> language,
                                  bool lowercase_identifiers) {
  return display(node, language, lowercase_identifiers);
}

std::string display_literal_token(const ExprPtr& node, std::optional<LanguageEnum> language,
                                  bool lowercase_identifiers) {
  // Wrapping the pointer as a value sends this overload through the same checks as the other one,
  // so both give the same text for the same node.
  return display(datamodel::expr_to_value(node), language, lowercase_identifiers);
}

} // namespace tarnvale::translator
