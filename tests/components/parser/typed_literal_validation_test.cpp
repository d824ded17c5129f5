/*
 * Checks the validation of typed literals, mostly through tables of input text and expected
 * outcome. The dispatcher takes a type name and a text and reports a bad literal by throwing,
 * while the interval, binary and JSON helpers report through an optional. The meaning of that
 * optional differs: an empty one is a failure from the interval and binary helpers but a success
 * from the JSON check. The tests share no state, and a trace in each table loop names the row that
 * failed.
 */
#include "components/parser/typed_literal_validation.h"

#include <gtest/gtest.h>

#include "datamodel/misc/models.h"

namespace tarnvale::parser {
namespace {

TEST(ParseIntervalString, PairAndIsoForms) {
  // Two spellings are accepted: quantity and unit pairs in any letter case, and an uppercase ISO
  // form with whole numbers. They cannot be mixed, so "P1D 3 DAYS" is refused. Pairs are separated
  // by exactly one space, although spaces around the whole text are ignored.
  struct Case {
    std::string_view text;
    // The slots run from years, months, days, hours, minutes and seconds down to milliseconds in
    // the seventh and nanoseconds in the ninth. Nothing is carried between them: "90 MINUTE" stays
    // 90 minutes and does not become 1 hour 30. A sign belongs to its own quantity, so "-3 DAYS 4
    // HOURS" gives -3 days and +4 hours.
    std::optional<IntervalParts> expected;
  };
  // An empty or blank text is a valid interval of zero length, equal to "P0D", and not a parse
  // failure. A bare "P" or "PT" has no component and does fail.
  const IntervalParts zero{};
  // A unit may appear once, with singular and plural counting as the same unit: "1 DAY 2 DAYS"
  // fails, and so does a second HOUR after MINUTES. A quantity too large to hold, such as the
  // 20-digit one, gives nullopt and is not clamped or wrapped.
  const Case cases[] = {
      {"3 DAYS 1 MINUTE", IntervalParts{0, 0, 3, 0, 1, 0, 0, 0, 0}},
      {"1 year 2 Months", IntervalParts{1, 2, 0, 0, 0, 0, 0, 0, 0}},
      {"-5 HOURS", IntervalParts{0, 0, 0, -5, 0, 0, 0, 0, 0}},
      {"-3 DAYS 4 HOURS", IntervalParts{0, 0, -3, 4, 0, 0, 0, 0, 0}},
      {"1 MILLISECOND 5 NANOSECONDS", IntervalParts{0, 0, 0, 0, 0, 0, 1, 0, 5}},
      {"90 MINUTE", IntervalParts{0, 0, 0, 0, 90, 0, 0, 0, 0}},
      {" 3 DAYS ", IntervalParts{0, 0, 3, 0, 0, 0, 0, 0, 0}},
      {"", zero},
      {"   ", zero},
      {"3 DAYS  1 MINUTE", std::nullopt},
      {"3 DAYS, 1 MINUTE", std::nullopt},
      {"3\tDAYS", std::nullopt},
      {"+3 DAYS", std::nullopt},
      {"3DAYS", std::nullopt},
      {"3 WEEKS", std::nullopt},
      {"3 D", std::nullopt},
      {"1.5 DAYS", std::nullopt},
      {"1 DAY 2 DAYS", std::nullopt},
      {"1 HOUR 5 MINUTES 1 HOUR", std::nullopt},
      {"days", std::nullopt},
      {"99999999999999999999 DAYS", std::nullopt},
      {"P1Y2M3DT4H5M6S", IntervalParts{1, 2, 3, 4, 5, 6, 0, 0, 0}},
      {"PT90M", IntervalParts{0, 0, 0, 0, 90, 0, 0, 0, 0}},
      {"P0D", zero},
      {"P", std::nullopt},
      {"PT", std::nullopt},
      {"P1W", std::nullopt},
      {"PT1.5S", std::nullopt},
      {"-P1D", std::nullopt},
      {"p1d", std::nullopt},
      {"P1D 3 DAYS", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_interval_string(c.text), c.expected);
  }
}

} // namespace
} // namespace tarnvale::parser

namespace tarnvale::parser {
namespace {

struct LiteralCase {
  // Matched exactly, including letter case. A name the dispatcher does not know is accepted with
  // any value, which is why "INTEGER" and "int" pass with "x" while "INT" refuses "seven".
  std::string_view type;
  // Surrounding blanks are judged per type: DATE and INT refuse a leading space, while FLOAT,
  // BINARY and JSON accept blanks on both sides.
  std::string_view value;
  // Related types share one code: TIMESTAMPTZ reports the TIMESTAMP code, TINYINT, INT and BIGINT
  // the INTEGER one, and DOUBLE the FLOAT one. The type name as given appears in the message
  // instead.
  std::string_view code;    // empty: accepted
  // The wording depends on what is wrong with the value. For INT, "1e3" and "seven" both get the
  // decimal point or exponent text, while "12a" gets the shorter one. A value holding an
  // apostrophe is quoted with double quotes, as in "it's".
  std::string_view message; // checked when not empty
};

TEST(ValidateTypedLiteral, DispatchCodesAndMessages) {
  // Shape and value are checked separately. "2024-1-31" fails on shape, whereas "2023-02-29" has
  // the right shape but no such day exists, since 2023 is not a leap year. A TIMESTAMP may be a
  // date alone, but a time needs seconds and takes up to six fraction digits. Integers are range
  // checked after an optional sign and leading zeros, so "+007" fits TINYINT and "128" does not.
  // DOUBLE has no such limit and accepts "1e999". Geospatial types compare only the leading WKT
  // keyword, ignoring case.
  constexpr LiteralCase kCases[] = {
      {"DATE", "2024-02-29", "", ""},
      {"DATE", "2023-02-29", "LITERAL-DATE-INVALID-FORMAT",
       "DATE literal '2023-02-29' is not a valid calendar date."},
      {"DATE", "0000-01-01", "LITERAL-DATE-INVALID-FORMAT", ""},
      {"DATE", "2024-01-31 10:00:00", "LITERAL-DATE-INVALID-FORMAT",
       "DATE literals require the string format YYYY-MM-DD with no time component; got "
       "'2024-01-31 10:00:00'. Use TIMESTAMP for date-and-time values."},
      {"DATE", "2024-01-31T10:00", "LITERAL-DATE-INVALID-FORMAT", ""},
      {"DATE", "2024-1-31", "LITERAL-DATE-INVALID-FORMAT",
       "DATE literals require the string format YYYY-MM-DD; got '2024-1-31'."},
      {"DATE", " 2024-01-31", "LITERAL-DATE-INVALID-FORMAT", ""},
      {"TIMESTAMP", "2024-01-31", "", ""},
      {"TIMESTAMP", "2024-01-31 23:59:59.123456", "", ""},
      {"TIMESTAMP", "2024-01-31 10:00", "LITERAL-TIMESTAMP-INVALID-FORMAT", ""},
      {"TIMESTAMP", "2024-01-31 10:00:00.1234567", "LITERAL-TIMESTAMP-INVALID-FORMAT", ""},
      {"TIMESTAMP", "2024-02-30 10:00:00", "LITERAL-TIMESTAMP-INVALID-FORMAT",
       "TIMESTAMP literal date part '2024-02-30' is not a valid calendar date."},
      {"TIMESTAMP", "2024-01-31 24:00:00", "LITERAL-TIMESTAMP-INVALID-FORMAT",
       "TIMESTAMP literal '2024-01-31 24:00:00' has an invalid time component."},
      {"TIMESTAMP", "2024-01-31 23:59:60", "LITERAL-TIMESTAMP-INVALID-FORMAT", ""},
      {"TIMESTAMPTZ", "2024-01-31 10:00:00+02", "LITERAL-TIMESTAMP-INVALID-FORMAT", ""},
      {"TINYINT", "-128", "", ""},
      {"TINYINT", "+007", "", ""},
      {"TINYINT", "128", "LITERAL-INTEGER-INVALID-FORMAT",
       "TINYINT literals must be in the range -128 to 127; got '128'."},
      {"BIGINT", "-9223372036854775808", "", ""},
      {"BIGINT", "9223372036854775808", "LITERAL-INTEGER-INVALID-FORMAT", ""},
      {"BIGINT", "123456789012345678901234567890", "LITERAL-INTEGER-INVALID-FORMAT", ""},
      {"INT", "1e3", "LITERAL-INTEGER-INVALID-FORMAT",
       "INT literals require an integer string with no decimal point or exponent; got '1e3'."},
      {"INT", "seven", "LITERAL-INTEGER-INVALID-FORMAT",
       "INT literals require an integer string with no decimal point or exponent; got 'seven'."},
      {"INT", "12a", "LITERAL-INTEGER-INVALID-FORMAT",
       "INT literals require an integer string; got '12a'."},
      {"INT", " 5", "LITERAL-INTEGER-INVALID-FORMAT", ""},
      {"INTEGER", "x", "", ""},
      {"int", "x", "", ""},
      {"DECIMAL", "1.", "", ""},
      {"DECIMAL", "-0.000", "", ""},
      {"DECIMAL", ".5", "LITERAL-DECIMAL-INVALID-FORMAT",
       "DECIMAL literals require a numeric string with at most one decimal point; got '.5'."},
      {"DECIMAL", "1e5", "LITERAL-DECIMAL-INVALID-FORMAT", ""},
      {"FLOAT", " 1.5 ", "", ""},
      {"FLOAT", "1_000.5", "", ""},
      {"DOUBLE", "NaN", "", ""},
      {"DOUBLE", "-Infinity", "", ""},
      {"DOUBLE", "1e999", "", ""},
      {"FLOAT", "0x10", "LITERAL-FLOAT-INVALID-FORMAT",
       "FLOAT literals require a numeric string; got '0x10'."},
      {"DOUBLE", "1__0", "LITERAL-FLOAT-INVALID-FORMAT",
       "DOUBLE literals require a numeric string; got '1__0'."},
      {"FLOAT", "", "LITERAL-FLOAT-INVALID-FORMAT", ""},
      {"BITSTRING", "", "LITERAL-BITSTRING-INVALID-FORMAT",
       "BITSTRING literals require a non-empty string of only 0 and 1."},
      {"BITSTRING", "0102", "LITERAL-BITSTRING-INVALID-FORMAT",
       "BITSTRING literals require a non-empty string of only 0 and 1; got '0102'."},
      {"BINARY", "", "", ""},
      {"BINARY", " x'0a0B' ", "", ""},
      {"BINARY", "ABC", "LITERAL-BINARY-INVALID-FORMAT",
       "BINARY literals require an even-length hex string (for example X'0102' or BINARY "
       "'0102'); got 'ABC'."},
      {"GEOM_POINT", "point (1 2)", "", ""},
      {"GEOM_POINT", "MULTIPOINT(1 2)", "LITERAL-GEOSPATIAL-INVALID-FORMAT",
       "GEOM_POINT literals require WKT starting with POINT; got 'MULTIPOINT(1 2)'."},
      {"GEOM_MULTIANY", "LINESTRING(0 0, 1 1)", "", ""},
      {"GEOG_MULTIANY", "GEOMETRYCOLLECTION EMPTY", "", ""},
      {"GEOG_MULTIANY", "CIRCLE", "LITERAL-GEOSPATIAL-INVALID-FORMAT",
       "GEOG_MULTIANY literals require WKT starting with POINT, LINESTRING, POLYGON, MULTIPOINT, "
       "MULTILINESTRING, MULTIPOLYGON, GEOMETRYCOLLECTION; got 'CIRCLE'."},
      {"GEOM_POLYGON", "SRID=4326;POLYGON((0 0,1 0,1 1,0 0))", "LITERAL-GEOSPATIAL-INVALID-FORMAT",
       ""},
      {"GEOM_LINESTRING", "   ", "LITERAL-GEOSPATIAL-INVALID-FORMAT",
       "GEOM_LINESTRING literals require non-empty WKT text."},
      {"GEOM_CIRCLE", "POINT(1 2)", "", ""},
      {"JSON", "\"text\"", "", ""},
      {"JSON", " [1, 2] ", "", ""},
      {"JSON", "NaN", "", ""},
      {"JSON", "[NaN, -Infinity, \"NaN\"]", "", ""},
      {"JSON", "{\"a\": 1, \"a\": 2}", "", ""},
      {"JSON", "[1, 2", "LITERAL-JSON-INVALID-FORMAT",
       "JSON literals require valid JSON text; got '[1, 2'."},
      {"JSON", "", "LITERAL-JSON-INVALID-FORMAT", ""},
      {"JSON", "\"a\tb\"", "LITERAL-JSON-INVALID-FORMAT", ""},
      {"INTERVAL", "3 DAYS 1 MINUTE", "", ""},
      {"INTERVAL", "", "", ""},
      {"INTERVAL", "3 WEEKS", "LITERAL-INTERVAL-INVALID-FORMAT",
       "INTERVAL literals require ISO-8601 form (for example P1D) or a quantity and unit (for "
       "example '3 DAYS 1 MINUTE'); got '3 WEEKS'."},
      {"BOOLEAN", "true", "LITERAL-BOOLEAN-USE-KEYWORD",
       "BOOLEAN literals must be written as TRUE or FALSE, not BOOLEAN '...'."},
      {"VARCHAR", "abc", "LITERAL-VARCHAR-USE-STRING",
       "VARCHAR literals must be written as 'text' in single quotes without a VARCHAR prefix."},
      {"UUID", "anything", "", ""},
      {"DATE", "it's", "LITERAL-DATE-INVALID-FORMAT",
       "DATE literals require the string format YYYY-MM-DD; got \"it's\"."},
  };
  const auto where = shared::make_locations(std::vector<datamodel::Location>{{4, 2}});
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.type) + " " + std::string(c.value));
    try {
      validate_typed_literal_string(c.type, c.value, where);
      // Reached only when nothing was thrown, so a row that expects a code fails here. The
      // opposite mistake, a throw for an accepted row, fails in the handler, where the code is
      // compared with an empty one.
      EXPECT_EQ(c.code, "");
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, c.code);
      if (!c.message.empty()) {
        EXPECT_EQ(e.message, c.message);
      }
      EXPECT_EQ(e.location, where);
    }
  }
}

TEST(ValidateTypedLiteral, BinaryNormalisation) {
  EXPECT_EQ(normalize_binary_literal_hex(" x'0a0B' "), "0A0B");
  // An empty payload is a valid result and differs from nullopt, so callers must test whether
  // there is a value, not whether the text is empty.
  EXPECT_EQ(normalize_binary_literal_hex("X''"), "");
  EXPECT_EQ(normalize_binary_literal_hex("0a"), "0A");
  // Three hex digits do not make whole bytes; the text is refused and not padded to "0ABC".
  EXPECT_EQ(normalize_binary_literal_hex("ABC"), std::nullopt);
  EXPECT_EQ(normalize_binary_literal_hex("0G"), std::nullopt);
}

} // namespace
} // namespace tarnvale::parser

namespace tarnvale::parser {
namespace {

// The JSON check reads a text as the host's JSON reader does: NaN, Infinity and -Infinity are
// numbers only as whole tokens, \u escapes of either surrogate half stand alone, and a leading
// byte-order mark is refused.
TEST(ValidateJsonLiteralString, ReadsAsTheHostReader) {
  struct Case {
    std::string_view text;
    bool accepted;
  };
  constexpr Case kCases[] = {
      {"NaN", true},
      {"Infinity", true},
      {"-Infinity", true},
      {" [NaN,Infinity,-Infinity] ", true},
      {"{\"NaN\": -Infinity}", true},
      {"\"1NaN\"", true},
      {"1NaN", false},
      {"NaN1", false},
      {"NaNNaN", false},
      {"[1Infinity]", false},
      {"[Infinity1]", false},
      {"-NaN", false},
      {"+Infinity", false},
      {"--Infinity", false},
      {"- Infinity", false},
      {"1-Infinity", false},
      {"1e-Infinity", false},
      {"[-Infinityx]", false},
      {"nan", false},
      {"inf", false},
      {"\"\\ud800\"", true},
      {"\"\\uDC00x\"", true},
      {"\"\\ud83d\\ude00\"", true},
      {"\"\\\\ud800\"", true},
      {"\"\\ud80\"", false},
      {"\"\\uD8G0\"", false},
      {"\xEF\xBB\xBF[1]", false},
      {"[1]\xEF\xBB\xBF", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // The returned optional holds a value when the text is refused, hence the negation.
    EXPECT_EQ(!validate_json_literal_string(c.text).has_value(), c.accepted);
  }
}

} // namespace
} // namespace tarnvale::parser
