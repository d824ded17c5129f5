/*
 * Pins the exact text that literals take in Quelm and in several SQL dialects, then the number,
 * date and interval payload helpers, and finally the turning of host values into literal
 * expressions. The display tests build a node from a value and a type, send it through show or a
 * table given to check, and compare whole strings, so quoting, case and blank space all count.
 * Failures are compared by error code, and by message where the wording matters. The host value
 * tests reuse the same display step to make the resulting expression trees comparable as text.
 */
#include "components/translator/query_literal_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shared/exceptions.h"

namespace tarnvale::translator {
namespace {

namespace dm = tarnvale::datamodel;
using dm::ExprPtr;
using dm::TypePtr;
using value::Value;

constexpr auto QUELM = LanguageEnum::QUELM;
constexpr auto DUCKDB = LanguageEnum::DUCKDB;
constexpr auto TRINO = LanguageEnum::TRINO;
constexpr auto BIGQUERY = LanguageEnum::BIGQUERY;
constexpr auto DATAFUSION = LanguageEnum::DATAFUSION;

// The value and type are paired as given, so a test can build a mismatch such as the number 1
// under BOOLEAN and see how display answers it.
ExprPtr lit(Value v, TypePtr type) {
  return std::make_shared<dm::LiteralExpr>(std::move(v), std::move(type));
}
// The value stays text whatever the type says: lit("true", "BOOLEAN") holds the four letters and
// not a bool, which exercises the text branch of each type.
ExprPtr lit(const char* v, const char* type) {
  return lit(Value(v), dm::scalar_type(type));
}
// Holds the items as child expressions, each with its own type. A literal built from Value::list
// holds bare host values instead, and the array test displays both kinds.
ExprPtr list_lit(std::vector<ExprPtr> items, TypePtr type) {
  return std::make_shared<dm::LiteralExpr>(dm::make_expr_list(std::move(items)), std::move(type));
}
ExprPtr bigint(std::int64_t v) {
  return dm::Expression::LiteralBigint(v);
}
TypePtr T(const char* name) {
  return dm::scalar_type(name);
}

// Passing an empty language displays the node with no dialect chosen. Taking ExprPtr here keeps
// the plain Value form of display_literal_token out of the calls, so a test of that form calls it
// directly.
std::string show(const ExprPtr& e, std::optional<LanguageEnum> language, bool lower = false) {
  return display_literal_token(e, language, lower);
}

// Gives the code of the error that f raises, or an empty text if f returns normally, so comparing
// with a real code also fails when nothing is thrown. An exception of another type is not caught
// here and fails the test by escaping.
template <class F> std::string code_of(F&& f) {
  try {
    f();
  } catch (const shared::ApplicationException& e) {
    return e.code;
  } catch (const shared::UserException& e) {
    return e.code;
  }
  return "";
}

// One row of a display table. The first member is only a label for failure output, so several rows
// may share it; an unset language means that no dialect is passed.
struct DisplayCase {
  const char* what;
  ExprPtr node;
  std::optional<LanguageEnum> language;
  std::string expected;
};

void check(const std::vector<DisplayCase>& cases) {
  for (const auto& c : cases) {
    // The trace ends with each pass of the loop, so a failure names its own row and language.
    // EXPECT_EQ lets the remaining rows run after a mismatch.
    SCOPED_TRACE(std::string(c.what) + " in " +
                 (c.language ? std::string(shared::member_name(*c.language)) : "no language"));
    EXPECT_EQ(show(c.node, c.language), c.expected);
  }
}

TEST(DisplayLiteralTokenTest, ValuesThatAreNoExpressionAndEmptyOnes) {
  // A bare Value comes out as its plain text, without quotes or type, and an empty one as None.
  // The same empty value inside a literal node gives NULL instead, as the loop below checks.
  EXPECT_EQ(display_literal_token(Value(7), DUCKDB), "7");
  EXPECT_EQ(display_literal_token(Value("abc"), DUCKDB), "abc");
  EXPECT_EQ(display_literal_token(Value(), QUELM), "None");
  for (auto language : {QUELM, DUCKDB, TRINO, BIGQUERY}) {
    EXPECT_EQ(show(dm::Expression::Empty(), language), "NULL");
    // A literal without a value is NULL too, whatever its type: "None" would read as a name.
    EXPECT_EQ(show(lit(Value(), T("BIGINT")), language), "NULL");
    EXPECT_EQ(show(lit(Value(), T("VARCHAR")), language), "NULL");
  }
  // The message is checked along with the code, so code_of is not enough here. FAIL ends the test
  // if the call returns without throwing.
  try {
    show(dm::Expression::Identifier("x"), DUCKDB);
    FAIL();
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "DISPLAY-LITERAL-TOKEN-NOT-LITERAL");
    // rfind with position 0 can match only at the very start, so this is a prefix test. The text
    // of the node between prefix and ending is left open.
    EXPECT_EQ(e.message.rfind("node=", 0), 0u);
    EXPECT_TRUE(e.message.ends_with(" is not a literal!"));
  }
}

TEST(DisplayLiteralTokenTest, ArraysAndRows) {
  const TypePtr bigints = dm::array_type(T("BIGINT"));
  const ExprPtr one_two_three = list_lit({bigint(1), bigint(2), bigint(3)}, bigints);
  const ExprPtr nested = list_lit({list_lit({bigint(1)}, bigints), list_lit({bigint(2)}, bigints)},
                                  dm::array_type(bigints));
  // Raw host items are written without their element type: 2.0 appears bare, while a DOUBLE
  // literal node of its own is written as DOUBLE '2.5' in DuckDB.
  const ExprPtr raw = lit(Value::list({1.5, 2.0}), dm::array_type(T("DOUBLE")));
  const ExprPtr row = list_lit({bigint(1), lit("x", "VARCHAR")},
                               dm::row_type({{"a", T("BIGINT")}, {"b", T("VARCHAR")}}));
  // BigQuery differs from the other languages in both shapes: it drops the word ARRAY before the
  // bracket and writes STRUCT for a row. Nested arrays follow the same choice at every level,
  // giving [[1], [2]], and an empty list keeps its brackets instead of turning into NULL.
  check({
      {"array", one_two_three, DUCKDB, "ARRAY[1, 2, 3]"},
      {"array", one_two_three, TRINO, "ARRAY[1, 2, 3]"},
      {"array", one_two_three, QUELM, "ARRAY[1, 2, 3]"},
      {"array", one_two_three, BIGQUERY, "[1, 2, 3]"},
      {"empty array", list_lit({}, bigints), DUCKDB, "ARRAY[]"},
      {"empty array", list_lit({}, bigints), BIGQUERY, "[]"},
      {"raw items", raw, DUCKDB, "ARRAY[1.5, 2.0]"},
      {"nested", nested, std::nullopt, "ARRAY[ARRAY[1], ARRAY[2]]"},
      {"nested", nested, BIGQUERY, "[[1], [2]]"},
      {"row", row, DUCKDB, "ROW(1, 'x')"},
      {"row", row, QUELM, "ROW(1, 'x')"},
      {"row", row, BIGQUERY, "STRUCT(1, 'x')"},
  });
  // The flag reaches the names nested in arrays and rows written in Quelm.
  const ExprPtr features = list_lit({lit("Sales.Total", "FEATURE")}, dm::array_type(T("FEATURE")));
  EXPECT_EQ(show(features, QUELM, true), "ARRAY[FEATURE 'sales.total']");
  // In DuckDB the feature becomes a quoted identifier, whose case is kept even though the flag is
  // set.
  EXPECT_EQ(show(features, DUCKDB, true), "ARRAY[\"Sales.Total\"]");
}

TEST(DisplayLiteralTokenTest, NumbersAndDecimals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const ExprPtr int42 = lit(Value(42), T("INT"));
  const ExprPtr decimal = lit(Value::decimal("1.5"), dm::decimal_type(10, 2));
  // INT keeps its type name before a quoted number, except in BigQuery, whereas BIGINT stands
  // bare. A decimal is rounded to its scale before the cast: 1.5 as DECIMAL(10, 2) becomes
  // ROUND(1.5, 2) inside the cast in DuckDB, while BigQuery casts the text to NUMERIC first and
  // then rounds to 2. Quelm writes just 1.5. Numeric text keeps its spelling, so 1.50 does not
  // lose its zero.
  check({
      {"INT", int42, QUELM, "INT '42'"},
      {"INT", int42, DUCKDB, "INT '42'"},
      {"INT", int42, TRINO, "INT '42'"},
      {"INT", int42, BIGQUERY, "42"},
      {"BIGINT", bigint(42), QUELM, "42"},
      {"BIGINT", bigint(-42), BIGQUERY, "-42"},
      {"DOUBLE", lit(Value(2.5), T("DOUBLE")), DUCKDB, "DOUBLE '2.5'"},
      {"DOUBLE", lit(Value(1e16), T("DOUBLE")), DUCKDB, "DOUBLE '1e+16'"},
      {"NaN", lit(Value(nan), T("DOUBLE")), DUCKDB, "DOUBLE 'nan'"},
      // Trino reads only NaN and Infinity; BigQuery has no bare spelling of them.
      {"NaN", lit(Value(nan), T("DOUBLE")), TRINO, "DOUBLE 'NaN'"},
      {"-inf", lit(Value(-inf), T("DOUBLE")), TRINO, "DOUBLE '-Infinity'"},
      {"NaN", lit(Value(nan), T("DOUBLE")), BIGQUERY, "CAST('NaN' AS FLOAT64)"},
      {"inf", lit(Value(inf), T("FLOAT")), BIGQUERY, "CAST('inf' AS FLOAT64)"},
      {"numeric text", lit(Value("1e3"), T("BIGINT")), DUCKDB, "1e3"},
      {"DECIMAL", decimal, QUELM, "1.5"},
      {"DECIMAL", decimal, BIGQUERY, "ROUND(CAST('1.5' AS NUMERIC), 2)"},
      {"DECIMAL", decimal, DUCKDB, "CAST(ROUND(1.5, 2) AS DECIMAL(10, 2))"},
      {"DECIMAL text", lit(Value("1.50"), dm::decimal_type(3, 2)), TRINO,
       "CAST(ROUND(1.50, 2) AS DECIMAL(3, 2))"},
  });
  // A DECIMAL type without parameters takes the data model's defaults rather than "None".
  const auto [w, s] = dm::get_decimal_default_width_and_scale();
  // The expected text is built from the same defaults the code asks for, so this check survives a
  // change of the default width or scale but still fails if either is left out.
  EXPECT_EQ(show(lit(Value(2), dm::decimal_type(std::nullopt, std::nullopt)), DUCKDB),
            "CAST(ROUND(2, " + std::to_string(s) + ") AS DECIMAL(" + std::to_string(w) + ", " +
                std::to_string(s) + "))");
  // Text that is no number never stands bare in the output.
  for (auto language : {QUELM, DUCKDB, BIGQUERY})
    EXPECT_EQ(code_of([&] { show(lit(Value("1); DROP TABLE t; --"), T("BIGINT")), language); }),
              "DISPLAY-LITERAL-TOKEN-NOT-NUMBER-LITERAL");
  // The text must be a number as a whole. This one starts with a valid 1, so a check of the
  // beginning alone would let the rest through.
  EXPECT_EQ(code_of([&] { show(lit(Value("1 OR 1=1"), dm::decimal_type(3, 1)), DUCKDB); }),
            "DISPLAY-LITERAL-TOKEN-NOT-NUMBER-LITERAL");
  // Quoted typed numbers are escaped instead.
  EXPECT_EQ(show(lit(Value("4'2"), T("INT")), DUCKDB), "INT '4''2'");
}

TEST(DisplayLiteralTokenTest, TextsBooleansNamesTypesAndDates) {
  const ExprPtr quote = lit("it's", "VARCHAR");
  // Four characters: a, a backslash, b and a newline. DuckDB writes them unchanged, BigQuery
  // escapes both the backslash and the newline, and Snowflake doubles the backslash but keeps the
  // newline as it is.
  const ExprPtr backslash = lit("a\\b\n", "VARCHAR");
  const ExprPtr feature = lit("Sales.Total", "FEATURE");
  // Boolean text is TRUE for true and True, and yes becomes FALSE without an error. Field names
  // are quoted only where needed: amount stays bare, select does not. The odd feature is quoted
  // twice: its inner double quotes are doubled to form an identifier, then the whole is put in
  // single quotes and the apostrophe doubled. A DATE drops blanks and time of day when the text is
  // a timestamp, and other text is kept but escaped.
  check({
      {"quote", quote, QUELM, "'it''s'"},
      {"quote", quote, DUCKDB, "'it''s'"},
      {"quote", quote, BIGQUERY, "'it\\'s'"},
      {"backslash", backslash, DUCKDB, "'a\\b\n'"},
      {"backslash", backslash, BIGQUERY, "'a\\\\b\\n'"},
      {"backslash", backslash, LanguageEnum::SNOWFLAKE, "'a\\\\b\n'"},
      {"true", lit("true", "BOOLEAN"), DUCKDB, "TRUE"},
      {"True", lit("True", "BOOLEAN"), QUELM, "TRUE"},
      {"yes", lit("yes", "BOOLEAN"), BIGQUERY, "FALSE"},
      {"false", lit(Value(false), T("BOOLEAN")), TRINO, "FALSE"},
      {"feature", feature, QUELM, "FEATURE 'Sales.Total'"},
      {"feature", feature, DUCKDB, "\"Sales.Total\""},
      {"field", lit("amount", "FIELD"), QUELM, "FIELD 'amount'"},
      {"field", lit("amount", "FIELD"), BIGQUERY, "amount"},
      {"reserved field", lit("select", "FIELD"), TRINO, "\"select\""},
      {"odd feature", lit("it's a \"name\"", "FEATURE"), QUELM,
       "FEATURE '\"it''s a \"\"name\"\"\"'"},
      {"type", dm::Expression::LiteralType(T("BIGINT")), QUELM, "TYPE 'BIGINT'"},
      {"type", dm::Expression::LiteralType(T("DOUBLE")), BIGQUERY, "FLOAT64"},
      {"date", lit(Value::datetime({{2024, 3, 5}, {14, 30, 0, 0, std::nullopt}}), T("DATE")),
       BIGQUERY, "DATE '2024-03-05'"},
      {"date text", lit(" 2024-03-05T14:30:00 ", "DATE"), DUCKDB, "DATE '2024-03-05'"},
      {"odd date text", lit("x' OR '1", "DATE"), DUCKDB, "DATE 'x'' OR ''1'"},
      {"timestamp", lit("2024-01-01 10:00:00", "TIMESTAMP"), TRINO,
       "TIMESTAMP '2024-01-01 10:00:00'"},
      // Trino and BigQuery read no TIMESTAMPTZ literal: each casts to its type of an instant.
      {"timestamptz", dm::Expression::LiteralTimestampTZ("2024-01-01 10:00:00+02:00"), BIGQUERY,
       "CAST('2024-01-01 10:00:00+02:00' AS TIMESTAMP)"},
      {"timestamptz", dm::Expression::LiteralTimestampTZ("2024-01-01 10:00:00+02:00"), TRINO,
       "CAST('2024-01-01 10:00:00+02:00' AS TIMESTAMP WITH TIME ZONE)"},
      {"timestamptz", dm::Expression::LiteralTimestampTZ("2024-01-01 10:00:00+02:00"), DUCKDB,
       "TIMESTAMPTZ '2024-01-01 10:00:00+02:00'"},
      {"odd timestamp", lit("2024' --", "TIMESTAMP"), QUELM, "TIMESTAMP '2024'' --'"},
      {"keyword", lit("DESC", "KEYWORD"), DUCKDB, "DESC"},
  });
  EXPECT_EQ(show(feature, QUELM, true), "FEATURE 'sales.total'");
  EXPECT_EQ(show(feature, DUCKDB, true), "\"Sales.Total\"");
  // A number under BOOLEAN raises an error instead of being read as true or false, unlike text,
  // which always gets an answer in the rows above.
  EXPECT_EQ(code_of([&] { show(lit(Value(1), T("BOOLEAN")), DUCKDB); }),
            "DISPLAY-LITERAL-TOKEN-NOT-BOOLEAN-LITERAL");
  // Without a known type there is no rule for how to write the 1, so it is refused although the
  // value itself is a plain number.
  EXPECT_EQ(code_of([&] { show(lit(Value(1), dm::unknown_type()), DUCKDB); }),
            "DISPLAY-LITERAL-TOKEN-NOT-SCALAR-LITERAL");
  // No form for the type: an error carrying the diagnostic text, never the text in the SQL.
  try {
    show(lit("x\nSELECT 1", "PROJECT"), DUCKDB);
    FAIL();
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "DISPLAY-LITERAL-TOKEN-UNSUPPORTED-TYPE");
    EXPECT_NE(e.message.find("-->LITERAL("), std::string::npos);
  }
}

TEST(DisplayLiteralTokenTest, Intervals) {
  // The amounts stand in the order years, months, days, hours, minutes, seconds, milliseconds,
  // microseconds, nanoseconds. A shorter list leaves the rest at zero, so {1, 2} is one year and
  // two months. The serialized text separates amounts with bars, as in the row with 0|0|2.
  auto interval = [](std::vector<std::int64_t> amounts) {
    return lit(Value(dm::serialize_interval(amounts)), T("INTERVAL"));
  };
  // The Trino form comes with fixed line breaks: six of these plus the closing one in every row
  // here. Only the place of the literal moves: after two breaks for years and months, after four
  // for days and time, after five for zero. A change in the layout of that text therefore breaks
  // these rows.
  const std::string lb = "\n                ";
  const std::string close = "\n            )";
  // Smaller units are added into the seconds: 30 s and 500 ms give 30.5. The sum is a
  // floating-point number, hence 0.10020000000000001 for 100 ms plus 200 us, while Quelm lists
  // each unit apart and needs no sum. Months are totalled before Trino picks a kind: 1 year and
  // -12 months make 12 - 12 = 0, so only the 3 days remain. For -5 s Trino carries the sign in
  // front of the day count, as -0 0:0:5.0.
  check({
      {"1..6", interval({1, 2, 3, 4, 5, 6, 0, 0, 0}), DUCKDB,
       "INTERVAL '1 years 2 months 3 days 4:5:6.0'"},
      {"1..6", interval({1, 2, 3, 4, 5, 6, 0, 0, 0}), BIGQUERY,
       "(INTERVAL 1 YEAR + INTERVAL 2 MONTH + INTERVAL 3 DAY + INTERVAL 4 HOUR + INTERVAL 5 "
       "MINUTE + INTERVAL '6.0' SECOND)"},
      {"1..6", interval({1, 2, 3, 4, 5, 6, 0, 0, 0}), QUELM,
       "INTERVAL '1 YEARS 2 MONTHS 3 DAYS 4 HOURS 5 MINUTES 6 SECONDS'"},
      {"1..6", interval({1, 2, 3, 4, 5, 6, 0, 0, 0}), DATAFUSION,
       "INTERVAL '1 YEARS 2 MONTHS 3 DAYS 4 HOURS 5 MINUTES 6 SECONDS'"},
      {"1-2", interval({1, 2}), TRINO,
       "(" + lb + lb + "INTERVAL '1-2' YEAR TO MONTH" + lb + lb + lb + lb + close},
      // Amounts of one kind that cancel out leave an interval of the other kind only.
      {"1 year -12 months 3 days", interval({1, -12, 3}), TRINO,
       "(" + lb + lb + lb + lb + "INTERVAL '3 0:0:0.0' DAY TO SECOND" + lb + lb + close},
      {"zero", interval({}), DUCKDB, "INTERVAL '0 years 0 months 0 days 0:0:0.0'"},
      {"zero", interval({}), BIGQUERY, "(INTERVAL 0 SECOND)"},
      {"zero", interval({}), QUELM, "INTERVAL ''"},
      {"zero", interval({}), TRINO, "(" + lb + lb + lb + lb + lb + "INTERVAL '0' DAY" + lb + close},
      {"30.5 s", interval({0, 0, 0, 0, 0, 30, 500}), DUCKDB,
       "INTERVAL '0 years 0 months 0 days 0:0:30.5'"},
      {"30.5 s", interval({0, 0, 0, 0, 0, 30, 500}), BIGQUERY, "(INTERVAL '30.5' SECOND)"},
      {"30.5 s", interval({0, 0, 0, 0, 0, 30, 500}), QUELM,
       "INTERVAL '30 SECONDS 500 MILLISECONDS'"},
      {"30.5 s", interval({0, 0, 0, 0, 0, 30, 500}), TRINO,
       "(" + lb + lb + lb + lb + "INTERVAL '0 0:0:30.5' DAY TO SECOND" + lb + lb + close},
      // Fixed notation: DuckDB reads "0:0:1e-09" as one second.
      {"1 ns", interval({0, 0, 0, 0, 0, 0, 0, 0, 1}), DUCKDB,
       "INTERVAL '0 years 0 months 0 days 0:0:0.000000001'"},
      {"1 ns", interval({0, 0, 0, 0, 0, 0, 0, 0, 1}), BIGQUERY, "(INTERVAL '0.000000001' SECOND)"},
      {"1 ns", interval({0, 0, 0, 0, 0, 0, 0, 0, 1}), QUELM, "INTERVAL '1 NANOSECONDS'"},
      {"100 ms 200 us", interval({0, 0, 0, 0, 0, 0, 100, 200}), DUCKDB,
       "INTERVAL '0 years 0 months 0 days 0:0:0.10020000000000001'"},
      {"short", lit(Value("0|0|2"), T("INTERVAL")), DUCKDB,
       "INTERVAL '0 years 0 months 2 days 0:0:0.0'"},
      {"short", lit(Value("0|0|2"), T("INTERVAL")), QUELM, "INTERVAL '2 DAYS'"},
      {"-3 days", interval({0, 0, -3}), DUCKDB, "INTERVAL '0 years 0 months -3 days 0:0:0.0'"},
      {"-3 days", interval({0, 0, -3}), BIGQUERY, "(INTERVAL -3 DAY)"},
      {"-3 days", interval({0, 0, -3}), QUELM, "INTERVAL '-3 DAYS'"},
      {"-3 days", interval({0, 0, -3}), TRINO,
       "(" + lb + lb + lb + lb + "INTERVAL '-3 0:0:0.0' DAY TO SECOND" + lb + lb + close},
      // DuckDB reads the clock only with minutes and seconds in [0, 60): others in unit words.
      {"90 min", interval({0, 0, 0, 0, 90}), DUCKDB,
       "INTERVAL '0 years 0 months 0 days 0 hours 90 minutes 0.0 seconds'"},
      {"75 s", interval({0, 0, 0, 0, 0, 75}), DUCKDB,
       "INTERVAL '0 years 0 months 0 days 0 hours 0 minutes 75.0 seconds'"},
      {"-90 min", interval({0, 0, 0, 0, -90}), DUCKDB,
       "INTERVAL '0 years 0 months 0 days 0 hours -90 minutes 0.0 seconds'"},
      {"-5 s", interval({0, 0, 0, 0, 0, -5}), DUCKDB,
       "INTERVAL '0 years 0 months 0 days 0 hours 0 minutes -5.0 seconds'"},
      {"-5 s", interval({0, 0, 0, 0, 0, -5}), TRINO,
       "(" + lb + lb + lb + lb + "INTERVAL '-0 0:0:5.0' DAY TO SECOND" + lb + lb + close},
  });
  // Trino adds no interval of one kind to one of the other: a literal of both is written only
  // where it moves a date or timestamp, by the operator's template.
  EXPECT_EQ(code_of([&] {
              show(interval({1, 2, 3, 4, 5, 6, 0, 0, 0}), TRINO);
            }),
            "INTERVAL-LITERAL-NOT-SUPPORTED-DIALECT");
  // Opposite signs make no difference: -1 month and 1 day do not cancel, because a month has no
  // fixed number of days, so both kinds are still present.
  EXPECT_EQ(code_of([&] {
              show(interval({0, -1, 1}), TRINO);
            }),
            "INTERVAL-LITERAL-NOT-SUPPORTED-DIALECT");
}

TEST(DisplayLiteralTokenTest, JsonBitsBinaryGeospatialAndSqlObjects) {
  const ExprPtr json = lit("{\"a\":\n\t\"it's\"}", "JSON");
  const ExprPtr binary = lit("0A1B", "BINARY");
  const ExprPtr point = lit("POINT(1 2)", "GEOM_POINT");
  // For BigQuery the newline and the tab in the JSON text each become a space, which is why two
  // spaces follow the colon; the other languages keep them. A JSON value that is a dict is
  // serialized first and then quoted like text. For SQLCOLUMN only the upper-case NULL is written
  // as the keyword, and null becomes the quoted text 'null'.
  check({
      {"json", json, DUCKDB, "'{\"a\":\n\t\"it''s\"}'::JSON"},
      {"json", json, BIGQUERY, "PARSE_JSON('{\"a\":  \"it\\'s\"}', wide_number_mode => 'round')"},
      {"json", json, DATAFUSION, "'{\"a\":\n\t\"it''s\"}'"},
      {"json", json, LanguageEnum::DATAFUSION_ARROW, "JSON '{\"a\":\n\t\"it''s\"}'"},
      {"json", json, QUELM, "JSON '{\"a\":\n\t\"it''s\"}'"},
      {"json value", lit(Value::dict({{"a", 1}}), T("JSON")), DUCKDB, "'{\"a\": 1}'::JSON"},
      {"bits", lit("0101", "BITSTRING"), QUELM, "BITSTRING '0101'"},
      {"bits", lit("0101", "BITSTRING"), TRINO, "CAST('0101' AS BITSTRING)"},
      {"bits", lit("0101", "BITSTRING"), BIGQUERY, "CAST('0101' AS BITSTRING)"},
      {"binary", binary, DUCKDB, "UNHEX('0A1B')"},
      {"binary", binary, BIGQUERY, "FROM_HEX('0A1B')"},
      {"binary", binary, TRINO, "X'0A1B'"},
      {"binary", binary, DATAFUSION, "X'0A1B'"},
      {"binary", binary, QUELM, "X'0A1B'"},
      {"point", point, QUELM, "GEOM_POINT 'POINT(1 2)'"},
      {"point", point, DUCKDB, "ST_GeomFromText('POINT(1 2)')"},
      {"point", point, TRINO, "ST_GeometryFromText('POINT(1 2)')"},
      {"NULL column", lit("NULL", "SQLCOLUMN"), DUCKDB, "NULL"},
      {"null column", lit("null", "SQLCOLUMN"), DUCKDB, "'null'"},
      {"table", lit("it's", "SQLTABLE"), BIGQUERY, "'it\\'s'"},
  });
  // The spelling the query used survives in Quelm; details that are no binary literal do not.
  const ExprPtr kept = lit("0A1B", "BINARY");
  // The same node is changed three times below, so each expectation depends on the assignment just
  // before it and the order must stay.
  kept->stylistic_details = Value::dict({{"literal_text", "x'0a1b'"}});
  EXPECT_EQ(show(kept, QUELM), "x'0a1b'");
  // The kept spelling applies to Quelm alone; DuckDB still builds its call from the value.
  EXPECT_EQ(show(kept, DUCKDB), "UNHEX('0A1B')");
  // An empty spelling counts as none, and the text is built from the value again.
  kept->stylistic_details = Value::dict({{"literal_text", ""}});
  EXPECT_EQ(show(kept, QUELM), "X'0A1B'");
  // This begins with a complete binary literal but goes on after it. The spelling must be a binary
  // literal from start to end, or it is ignored without an error.
  kept->stylistic_details = Value::dict({{"literal_text", "x'0a' || drop"}});
  EXPECT_EQ(show(kept, QUELM), "X'0A1B'");
  // Unlike a bad spelling, a bad value has nothing to fall back on, so it raises an error instead
  // of being escaped.
  EXPECT_EQ(code_of([&] { show(lit("0A') --", "BINARY"), TRINO); }),
            "DISPLAY-LITERAL-TOKEN-NOT-BINARY-LITERAL");
  // The message names the dialect, so it is built per language. FAIL would leave the whole test,
  // and the second language would then not be tried.
  for (auto language : {BIGQUERY, DATAFUSION}) {
    try {
      show(point, language);
      FAIL();
    } catch (const shared::ApplicationException& e) {
      EXPECT_EQ(e.code, "DISPLAY-LITERAL-GEOSPATIAL-NOT-IMPLEMENTED");
      EXPECT_EQ(e.message, "Geospatial literal display is not implemented for SQL dialect " +
                               std::string(shared::member_name(language)) + ".");
    }
  }
  // Quelm writes the type name before the quoted text, and quotes inside the payload are doubled
  // as in other texts.
  EXPECT_EQ(show(lit("POINT('x')", "GEOG_POINT"), QUELM), "GEOG_POINT 'POINT(''x'')'");
}

// --- Number forms and preservation -------------------------------------------------------------

TEST(QuelmNumberFormsTest, FormatDoubleQuelm) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value v;
    const char* expected;
  };
  // A finite number gets e0 added unless its shortest form already has an exponent, which starts
  // below 0.0001 and at 1e16. Negative zero loses its sign. 12345678901234567.0 ends in 568
  // because doubles of that size are 2 apart. Text is trimmed and read as a number, so " 2.50 "
  // gives 2.5e0, while abc, which is no number, comes back unchanged. NaN and the infinities are
  // written as casts of text.
  const Case cases[] = {
      {3.0, "3e0"},
      {-42.0, "-42e0"},
      {0.0, "0e0"},
      {-0.0, "0e0"},
      {1.5, "1.5e0"},
      {0.1, "0.1e0"},
      {0.0001, "0.0001e0"},
      {0.00001, "1e-05"},
      {1e15, "1000000000000000e0"},
      {1e16, "1e+16"},
      {12345678901234567.0, "1.2345678901234568e+16"},
      {nan, "'NaN'::DOUBLE"},
      {-inf, "'-Infinity'::DOUBLE"},
      {7, "7e0"},
      {true, "1e0"},
      {" 2.50 ", "2.5e0"},
      {"1.5E10", "15000000000e0"},
      {"inf", "'Infinity'::DOUBLE"},
      {"abc", "abc"},
      {Value::list(), "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.repr());
    EXPECT_EQ(format_double_quelm(c.v), c.expected);
  }
  // An integer of 401 digits is far above the largest double, about 1.8e308. It has to raise an
  // error, not turn into Infinity.
  EXPECT_THROW(format_double_quelm(Value::int_from_string("1" + std::string(400, '0'))),
               value::OverflowError);
}

TEST(QuelmNumberFormsTest, NormalizeScientificExponent) {
  // An E is lowered only inside a number, with digits before it and digits or a signed exponent
  // after it. E5 could be a name, 1E lacks the exponent and 1EE5 has a second E, so all three stay
  // as they are. Text around the numbers, such as AND, keeps its case.
  const std::pair<const char*, const char*> cases[] = {
      {"1.5E10", "1.5e10"},
      {"2E-3", "2e-3"},
      {"1.E+5", "1.e+5"},
      {".5E3", ".5e3"},
      {"10E5 AND 3E2", "10e5 AND 3e2"},
      {"E5", "E5"},
      {"1E", "1E"},
      {"1.5e10", "1.5e10"},
      {"1EE5", "1EE5"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(normalize_scientific_exponent_quelm(in), out) << in;
}

TEST(QuelmNumberFormsTest, TypedLiteralSourceAndPatterns) {
  // Only the shape counts, not the content: DOUBLE 'abc' and an empty DATE are kept, since the
  // payload is not read here.
  for (const char* kept : {"DATE '2024-01-15'", "BITSTRING 'it''s'", "DOUBLE 'abc'", "DATE ''"})
    EXPECT_EQ(try_preserve_source_typed_literal(kept), std::string(kept)) << kept;
  // Blank space around the literal is removed, but the lower-case type name stays as the source
  // wrote it.
  EXPECT_EQ(try_preserve_source_typed_literal(" \t\ntimestamp '2024-01-15 10:00:00'\n "),
            std::string("timestamp '2024-01-15 10:00:00'"));
  // Refused are plain VARCHAR, a type with parameters, a quote directly after the type name,
  // anything following the literal, and an apostrophe in the payload that is not doubled. The
  // caller gets an empty optional, not an error.
  for (const char* refused : {"VARCHAR 'x'", "DECIMAL(10, 2) '1.5'", "INT'5'",
                              "DATE '2024-01-15' + INTERVAL '1 day'", "DATE 'it's'"})
    EXPECT_EQ(try_preserve_source_typed_literal(refused), std::nullopt) << refused;

  // A match may end early: in "2024-01-15 10:00" the date part alone could match and leave the
  // time over. Comparing the end with the length turns this into a test of the whole text.
  auto whole = [](const shared::Regex& re, std::string_view text) {
    auto m = re.match(text);
    return m && m->end() == text.size();
  };
  // A time needs its seconds, and a fraction of six digits passes while seven do not.
  for (const char* ok : {"2024-01-15", "2024-01-15 10:00:00", "2024-01-15T10:00:00.123456"})
    EXPECT_TRUE(whole(date_with_optional_time_pattern(), ok)) << ok;
  for (const char* no : {"2024-01-15 10:00:00.1234567", "2024-01-15 10:00"})
    EXPECT_FALSE(whole(date_with_optional_time_pattern(), no)) << no;
  EXPECT_TRUE(whole(bitstring_payload_pattern(), "0101"));
  for (const char* no : {"", "0102", "0101\n"})
    EXPECT_FALSE(whole(bitstring_payload_pattern(), no)) << no;
}

// --- Date and interval payloads ----------------------------------------------------------------

std::string payload(std::vector<std::int64_t> amounts) {
  // Expected payloads go through the same serializer as the code, so the rows below state amounts
  // and not the stored format. payload({}) is the zero interval.
  return dm::serialize_interval(amounts);
}

TEST(LiteralPayloadsTest, DatePayloads) {
  struct Case {
    Value v;
    const char* expected;
  };
  // Text is cut to its date only if all of it, once trimmed, has the accepted shape. Otherwise the
  // original comes back untouched, so " 2024-03-05T14:30:00Z" keeps even its leading blank. A
  // trailing T with no time is accepted, and the year is padded to four digits, turning 33 into
  // 0033.
  const Case cases[] = {
      {Value::datetime({{2024, 3, 5}, {14, 30, 0, 0, std::nullopt}}), "2024-03-05"},
      {Value::date({2024, 3, 5}), "2024-03-05"},
      {Value::date({33, 1, 2}), "0033-01-02"},
      {" 2024-03-05 ", "2024-03-05"},
      {"2024-03-05 14:30:00", "2024-03-05"},
      {"2024-03-05T14:30:00.123456", "2024-03-05"},
      {"2024-03-05T", "2024-03-05"},
      {"2024-03-05 14:30", "2024-03-05 14:30"},
      {" 2024-03-05T14:30:00Z", " 2024-03-05T14:30:00Z"},
      {"2024-03-05 14:30:00.1234567", "2024-03-05 14:30:00.1234567"},
      {"2024-13-45", "2024-13-45"},
      {Value(), "None"},
      {12, "12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.repr());
    EXPECT_EQ(date_literal_payload_for_quelm(c.v), c.expected);
  }
}

TEST(LiteralPayloadsTest, IntervalPayloadsAndWithClauseLiterals) {
  // A negative duration has negative days and seconds counted forward from there: -1 day plus
  // 86399 seconds is minus one second.
  auto td = [](std::int64_t days, std::int32_t seconds, std::int32_t micros = 0) {
    return Value::timedelta({days, seconds, micros});
  };
  struct Case {
    Value v;
    std::string payload;
    std::string with_clause;
  };
  // The first row splits 7384 seconds into 2 h, 3 min and 4 s and drops the 900000 microseconds.
  // Dropping the fraction comes before the split into days: minus half a second becomes 0 and
  // gives the zero payload, while minus one second becomes -1 day, 23:59:59. Text may use unit
  // words or the ISO form, and a zero interval is written as 0 SECOND in the WITH clause, not as
  // an empty literal.
  const Case cases[] = {
      {td(1, 2 * 3600 + 3 * 60 + 4, 900000), payload({0, 0, 1, 2, 3, 4}),
       "INTERVAL '1 DAYS 2 HOURS 3 MINUTES 4 SECONDS'"},
      {td(2, 3600), payload({0, 0, 2, 1}), "INTERVAL '2 DAYS 1 HOURS'"},
      {td(90, 0), payload({0, 0, 90}), "INTERVAL '90 DAYS'"},
      {td(-1, 86399), payload({0, 0, -1, 23, 59, 59}), "INTERVAL '23 HOURS 59 MINUTES 59 SECONDS'"},
      {td(-1, 86399, 500000), payload({}), "INTERVAL '0 SECOND'"},
      {td(0, 0), payload({}), "INTERVAL '0 SECOND'"},
      {td(0, 1), payload({0, 0, 0, 0, 0, 1}), "INTERVAL '1 SECONDS'"},
      {"3 DAYS 1 MINUTE", payload({0, 0, 3, 0, 1}), "INTERVAL '3 DAYS 1 MINUTES'"},
      {"P1DT2H", payload({0, 0, 1, 2}), "INTERVAL '1 DAYS 2 HOURS'"},
      {"  ", payload({}), "INTERVAL '0 SECOND'"},
      {"1 YEAR 2 MONTHS", payload({1, 2}), "INTERVAL '1 YEARS 2 MONTHS'"},
      {"-3 DAYS", payload({0, 0, -3}), "INTERVAL '0 SECOND'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v.repr());
    EXPECT_EQ(interval_literal_payload_for_quelm(c.v), c.payload);
    EXPECT_EQ(interval_with_clause_literal(c.v), c.with_clause);
  }
  // Text already in the stored form passes through unchanged, including the blanks around it.
  EXPECT_EQ(interval_literal_payload_for_quelm(" 0|0|1 "), " 0|0|1 ");
  // The comma keeps this from being read as an interval. The text is handed back as it came and no
  // error is raised.
  EXPECT_EQ(interval_literal_payload_for_quelm("3 DAYS, 1 MINUTE"), "3 DAYS, 1 MINUTE");
  EXPECT_EQ(interval_literal_payload_for_quelm(Value()), "None");
  EXPECT_EQ(interval_literal_payload_for_quelm(5), "5");
}

// --- Host values to literal expressions --------------------------------------------------------

TEST(HostValueLiteralsTest, ArraysRowsAndScalars) {
  // The second field is upper case so that a match by exact name can be told from one by lower
  // case.
  const TypePtr row = dm::row_type({{"a", T("BIGINT")}, {"B", T("VARCHAR")}});
  // Works only on a LiteralExpr that holds a list: the pointer cast is unchecked, and std::get
  // throws if the value is of another kind.
  auto values_of = [](const ExprPtr& e) {
    return std::get<dm::ExprList>(std::static_pointer_cast<dm::LiteralExpr>(e)->value);
  };
  // A dict by field name (exact first, then lower case), a list or tuple by position.
  const ExprPtr from_dict = interp_value_to_literal_expr(
      Value::dict({{"b", "x"}, {"extra", 1}, {"a", 1}, {"B", "exact"}}), row);
  // Both b and B are in the dict and the exact B wins, giving 'exact' and not 'x'. The key extra
  // belongs to no field and is ignored, and the order of the keys has no effect.
  EXPECT_EQ(show(from_dict, QUELM), "ROW(1, 'exact')");
  EXPECT_EQ(show(interp_value_to_literal_expr(Value::tuple({2, "y"}), row), DUCKDB), "ROW(2, 'y')");
  // Field a finds the key A and field B finds b, so case is ignored on both sides once the exact
  // name fails. A key whose value is empty counts as present and gives NULL instead of a missing
  // field error.
  EXPECT_EQ(
      show(interp_value_to_literal_expr(Value::dict({{"A", 3}, {"b", Value()}}), row), DUCKDB),
      "ROW(3, NULL)");
  const TypePtr rows = dm::array_type(row);
  // Each element is converted by itself against the row type, so one list may mix elements given
  // by position with others given by name.
  const ExprPtr array = interp_value_to_literal_expr(
      Value::list({Value::list({1, "p"}), Value::dict({{"a", 2}, {"b", "q"}})}), rows);
  EXPECT_EQ(show(array, BIGQUERY), "[STRUCT(1, 'p'), STRUCT(2, 'q')]");
  // An empty list gives a literal with zero items, which differs from the empty value that None
  // gives for the same kind of type.
  EXPECT_EQ(
      values_of(interp_value_to_literal_expr(Value::list(), dm::array_type(T("INT"))))->size(), 0u);
  // None for a collection type, scalars kept as they are, literal expressions returned unchanged.
  EXPECT_TRUE(interp_value_to_literal_expr(Value(), rows)->get_value().is_none());
  const ExprPtr kept = lit(Value(true), T("VARCHAR"));
  // This compares pointers, so the very same node must come back. Its VARCHAR type is not changed
  // to the INT of the array.
  EXPECT_EQ(
      interp_value_to_literal_expr(Value::list({dm::expr_to_value(kept)}), dm::array_type(T("INT")))
          ->get_inner_exprs()
          ->front(),
      kept);
  // The bool is not turned into the number 1 even though the type is BIGINT.
  EXPECT_TRUE(interp_value_to_literal_expr(Value(true), T("BIGINT"))->get_value().is_bool());

  // An empty code marks a row whose conversion must succeed.
  struct ErrorCase {
    Value v;
    TypePtr type;
    const char* code;
    const char* message;
  };
  // A tuple is accepted for a row but not for an array, which takes a list alone. In the missing
  // field messages the keys are listed in text order, so a and 7 appear as "7, a", with the word
  // key for a single one and keys for none or several. A field name holding an apostrophe is shown
  // in double quotes.
  const ErrorCase errors[] = {
      {Value::tuple({1}), dm::array_type(T("INT")), "META-LITERAL-ARRAY-SHAPE",
       "Metaprogramming ARRAY literal expected a list; got tuple."},
      {Value::dict(), dm::array_type(T("INT")), "META-LITERAL-ARRAY-SHAPE",
       "Metaprogramming ARRAY literal expected a list; got dict."},
      {"abc", row, "META-LITERAL-ROW-SHAPE",
       "Metaprogramming ROW literal expected a mapping or sequence; got str."},
      {Value::list({1}), dm::row_type({{"a", T("INT")}}), "", ""},
      {Value::list({1, 2, 3}), row, "META-LITERAL-ROW-ARITY",
       "Metaprogramming ROW literal expected 2 fields; got 3."},
      {Value::dict({{"a", 1}, {7, 2}}), row, "META-LITERAL-ROW-FIELD-MISSING",
       "Metaprogramming ROW literal is missing field 'B'; got keys 7, a."},
      {Value::dict({{"x", 1}}), dm::row_type({{"it's", T("INT")}}),
       "META-LITERAL-ROW-FIELD-MISSING",
       "Metaprogramming ROW literal is missing field \"it's\"; got key x."},
      {Value::dict(), row, "META-LITERAL-ROW-FIELD-MISSING",
       "Metaprogramming ROW literal is missing field 'a'; got keys ."},
      // The innermost offending value is named.
      {Value::list({Value::list({1, "x"}), 5}), rows, "META-LITERAL-ROW-SHAPE",
       "Metaprogramming ROW literal expected a mapping or sequence; got int."},
  };
  for (const auto& c : errors) {
    SCOPED_TRACE(c.v.repr());
    try {
      interp_value_to_literal_expr(c.v, c.type);
      // Reached only if nothing was thrown, so it fails for a row that expected an error and
      // passes for the one with an empty code.
      EXPECT_STREQ(c.code, "");
    } catch (const shared::ApplicationException& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.message, c.message);
    }
  }
}

TEST(HostValueLiteralsTest, MetaprogrammingReplacement) {
  struct Case {
    const char* type;
    Value v;
    const char* source;
    const char* expected;
  };
  // The source text is looked at first: if it is a typed literal that can be preserved, it wins
  // over the value, which is why the 1999 date yields 2024-01-15. f() is no literal, so the value
  // is converted to the type and displayed in Quelm. VARCHAR 'x' is not among the preserved forms
  // either, so the value v is used. The digits of a BITSTRING are not checked on this path.
  const Case cases[] = {
      {"DATE", Value::date({1999, 1, 1}), "DATE '2024-01-15'", "DATE '2024-01-15'"},
      {"TIMESTAMP", "x", " \n timestamp '2024-01-15 10:00:00'\t",
       "timestamp '2024-01-15 10:00:00'"},
      {"VARCHAR", "it's", "f()", "'it''s'"},
      {"VARCHAR", 42, "f()", "'42'"},
      {"VARCHAR", "", "f()", "''"},
      {"VARCHAR", "v", "VARCHAR 'x'", "'v'"},
      {"BITSTRING", "0101", "f()", "BITSTRING '0101'"},
      {"BITSTRING", "0102", "f()", "BITSTRING '0102'"},
      {"varchar", "x", "f()", "'x'"},
      {"DATE", "2024-03-05 10:00:00", "f()", "DATE '2024-03-05'"},
      {"DATE", Value::datetime({{2024, 3, 5}, {1, 2, 0, 0, std::nullopt}}), "f()",
       "DATE '2024-03-05'"},
      {"INTERVAL", Value::timedelta({1, 7200, 0}), "f()", "INTERVAL '1 DAYS 2 HOURS'"},
      {"BIGINT", 7, "f()", "7"},
      {"DOUBLE", 2.5, "f()", "DOUBLE '2.5'"},
      {"ARRAY(BIGINT)", Value::list({1, 2}), "f()", "ARRAY[1, 2]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.v.repr());
    EXPECT_EQ(format_metaprogramming_literal_replacement(c.type, c.v, c.source), c.expected);
  }
  EXPECT_EQ(code_of([] { format_metaprogramming_literal_replacement("NOT A TYPE", 1, "f()"); }),
            "TYPE-DESERIALIZATION-FAILED");
  // The shape error of the value conversion reaches the caller with its own code: even here a
  // tuple does not stand for an array.
  EXPECT_EQ(code_of([] {
              format_metaprogramming_literal_replacement("ARRAY(BIGINT)", Value::tuple({1}), "f()");
            }),
            "META-LITERAL-ARRAY-SHAPE");
}

} // namespace
} // namespace tarnvale::translator
