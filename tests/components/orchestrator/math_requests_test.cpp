// The scientific math catalogue in whole requests: powers written with a caret or two asterisks
// run the same through both emitters on DuckDB and format back with their caret, and the module
// registers its definitions in source order.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/math.h"
#include "datamodel/misc/models.h"
#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"
#include "sqltree/transpile.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;
namespace gsql = tarnvale::testing_support::googlesql;

class MathRequests : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  // DuckDB's text of the query's single row, the same through both emitters.
  std::string value_of(const std::string& query) {
    std::vector<std::string> answers;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
      const auto rows = ts::duckdb_rows("SELECT CAST(q.X AS VARCHAR) FROM (" + sql + ") AS q");
      answers.push_back(rows.size() == 1 ? rows.front()
                                         : "(" + std::to_string(rows.size()) + " rows)\n" + sql);
    }
    EXPECT_EQ(answers[0], answers[1]) << query;
    return answers[1];
  }

  std::string formatted(const std::string& query) {
    const auto rows = ts::duckdb_rows(
        ts::compile_request("FORMAT " + query, LanguageEnum::DUCKDB, SqlEmitter::JINJA));
    return rows.size() == 1 ? rows.front() : "(" + std::to_string(rows.size()) + " rows)";
  }

  std::unique_ptr<ts::CompileStagesScope> stages_;
};

TEST_F(MathRequests, CaretPowersRunAndFormatBackWithTheirCaret) {
  EXPECT_EQ(value_of("SELECT 2 ^ 10 AS X"), "1024");
  EXPECT_EQ(formatted("SELECT 2 ^ 10 AS X"), "SELECT\n    x := 2 ^ 10\n;");
  // Both written forms print as the caret; the formatted text computes the same.
  EXPECT_EQ(formatted("SELECT 2 ** 10 AS X"), "SELECT\n    x := 2 ^ 10\n;");
  struct Case {
    const char* query;
    const char* value;
    const char* layout;
  };
  const Case cases[] = {
      // The caret groups from the left: written parentheses stay, a right-nested power keeps its.
      {"SELECT 2 ^ 3 ^ 2 AS X", "64", "x := 2 ^ 3 ^ 2"},
      {"SELECT (2 ^ 3) ^ 2 AS X", "64", "x := (2 ^ 3) ^ 2"},
      {"SELECT 2 ^ (3 ^ 2) AS X", "512", "x := 2 ^ (3 ^ 2)"},
      {"SELECT (1 + 1) ^ 3 AS X", "8", "x := (1 + 1) ^ 3"},
      {"SELECT 2 * 3 ^ 2 AS X", "18", "x := 2 * 3 ^ 2"},
      {"SELECT 2.0E0 ^ (-2.0E0) AS X", "0.25", "x := 2.0e0 ^ (-2.0e0)"},
      {"SELECT POWER(4.0E0, 0.5E0) AS X", "2.0", "x := POWER(4.0e0, 0.5e0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(value_of(c.query), c.value);
    const std::string layout = formatted(c.query);
    EXPECT_EQ(layout, std::string("SELECT\n    ") + c.layout + "\n;");
    // What FORMAT prints is a request that computes the same.
    std::string again = layout.substr(0, layout.size() - 1);
    EXPECT_EQ(value_of(again.replace(again.find("x :="), 4, "X :=")), c.value);
  }
}

TEST_F(MathRequests, PowersOfMixedTypesMatchNoSignature) {
  EXPECT_NE(ts::compile_request("SELECT POW(2, 3) AS X", LanguageEnum::DUCKDB, SqlEmitter::JINJA),
            "");
  EXPECT_THROW(
      ts::compile_request("SELECT POW(2, 0.5E0) AS X", LanguageEnum::DUCKDB, SqlEmitter::JINJA),
      shared::UserException);
}

// Infinity and NaN have a spelling per dialect; on DuckDB both emitters give IEEE values that
// compare and classify as such.
TEST_F(MathRequests, InfinityAndNanBehaveAsIeeeValuesOnDuckDb) {
  struct Case {
    const char* expr;
    const char* value;
  };
  const Case cases[] = {
      {"INFINITY()", "inf"},
      {"-INFINITY()", "-inf"},
      {"INFINITY() > 1.7976931348623157E308", "true"},
      {"-INFINITY() < -1.7976931348623157E308", "true"},
      {"INFINITY() + 1.0E0", "inf"},
      {"IS_INFINITE(-INFINITY())", "true"},
      {"IS_FINITE(-INFINITY())", "false"},
      {"IS_NAN(INFINITY() - INFINITY())", "true"},
      {"IS_NAN(NAN())", "true"},
      {"IS_FINITE(NAN())", "false"},
      {"IS_INFINITE(NAN())", "false"},
      {"IS_NAN(NAN() + 1.0E0)", "true"},
      {"IS_NAN(NULL(DOUBLE))", "NULL"},
      {"IS_FINITE(1.7976931348623157E308)", "true"},
      {"IS_INFINITE(1.7976931348623157E308 * 10.0E0)", "true"},
      {"E()", "2.718281828459045"},
      {"PI()", "3.141592653589793"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(value_of(std::string("SELECT ") + c.expr + " AS X"), c.value);
  }
  // The spelling of each dialect, through both emitters where both write one.
  struct Spelling {
    LanguageEnum language;
    SqlEmitter emitter;
    const char* infinity;
    const char* nan;
  };
  const Spelling spellings[] = {
      {LanguageEnum::TRINO, SqlEmitter::JINJA, "INFINITY()", "NAN()"},
      {LanguageEnum::TRINO, SqlEmitter::SQLGLOT, "INFINITY()", "NAN()"},
      {LanguageEnum::BIGQUERY, SqlEmitter::JINJA, "CAST('inf' AS FLOAT64)",
       "CAST(IEEE_DIVIDE(0,0) AS FLOAT64)"},
      {LanguageEnum::DUCKDB, SqlEmitter::JINJA, "'infinity'", "'NaN'"},
      {LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT, "CAST('inf' AS FLOAT64)",
       "CAST(IEEE_DIVIDE(0, 0) AS FLOAT64)"},
  };
  for (const Spelling& s : spellings) {
    SCOPED_TRACE(std::string(shared::member_name(s.language)));
    EXPECT_NE(ts::compile_request("SELECT INFINITY() AS X", s.language, s.emitter).find(s.infinity),
              std::string::npos);
    EXPECT_NE(ts::compile_request("SELECT NAN() AS X", s.language, s.emitter).find(s.nan),
              std::string::npos);
  }
}

TEST_F(MathRequests, ScientificFunctionsOnDuckDb) {
  struct Case {
    const char* expr;
    const char* value;
  };
  const Case cases[] = {
      {"CEIL(-0.5E0)", "0"},
      {"FLOOR(-0.5E0)", "-1"},
      {"TRUNCATE(-0.5E0)", "0"},
      {"CEIL(2.5::DECIMAL(3,1))", "3"},
      {"FLOOR(NULL(DOUBLE))", "NULL"},
      {"TYPEOF(CEIL(2.5E0))", "BIGINT"},
      {"LOG(2, 1024E0)", "10.0"},
      {"LOG(10E0, 0.001E0)", "-3.0"},
      {"ATAN2(0.0E0, -1.0E0)", "3.141592653589793"},
      {"RADIANS(180)", "3.141592653589793"},
      {"DEGREES(PI())", "180.0"},
      {"TANH(-20E0)", "-1.0"},
      {"FACTORIAL(1)", "1"},
      {"FACTORIAL(20)", "2432902008176640000"},
      {"TO_BASE(0, 2)", "0"},
      {"TO_BASE(35, 36)", "Z"},
      {"CLAMP(10, 0, 5)", "10"},
      // NULL in any place gives NULL, although DuckDB's GREATEST and LEAST skip NULLs.
      {"CLAMP(0, 10, NULL(BIGINT))", "NULL"},
      {"CLAMP(NULL(BIGINT), 10, 5)", "NULL"},
      {"CLAMP(0, NULL(BIGINT), 5)", "NULL"},
      {"CLAMP(-1.5E0, 1.5E0, 2.0E0)", "1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(value_of(std::string("SELECT ") + c.expr + " AS X"), c.value);
  }
  EXPECT_THROW(ts::compile_request("SELECT SQRT(4) AS X", LanguageEnum::DUCKDB, SqlEmitter::JINJA),
               shared::UserException);
  EXPECT_THROW(
      ts::compile_request("SELECT FACTORIAL(3) AS X", LanguageEnum::BIGQUERY, SqlEmitter::JINJA),
      shared::UserException);
  // Trino has no FACTORIAL function: a product over a series, 1 for 0, and a failure below zero
  // on both emitters, for a bound n as for a literal.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const char* query :
         {"SELECT FACTORIAL(0) AS X", "WITH n := INPUT(BIGINT) SELECT X := FACTORIAL(n) FOR n := "
                                      "BIND_VALUES(ARRAY[-2, 0, 3, NULL::BIGINT]);"}) {
      SCOPED_TRACE(query);
      const std::string trino = ts::compile_request(query, LanguageEnum::TRINO, emitter);
      EXPECT_NO_THROW(sqltree::parse_one(trino, "trino")) << trino;
      EXPECT_NE(trino.find("REDUCE"), std::string::npos) << trino;
      EXPECT_NE(trino.find("FAIL("), std::string::npos) << trino;
      EXPECT_NE(trino.find("'FACTORIAL is defined for non-negative integers only when defining "
                           "feature X"),
                std::string::npos)
          << trino;
      EXPECT_EQ(trino.find("factorial("), std::string::npos) << trino;
      EXPECT_EQ(trino.find("FACTORIAL("), std::string::npos) << trino;
    }
}

// TO_BASE with its base from a column of any integer type, a NULL base or number giving NULL, on
// both emitters at every optimisation level (DuckDB takes the base as an INTEGER only).
TEST_F(MathRequests, ToBaseWithItsBaseFromAColumn) {
  EXPECT_EQ(
      ts::rows_on_both_emitters(
          "WITH n := INPUT(BIGINT), b := INPUT(BIGINT), s := INPUT(SMALLINT) SELECT n, t := "
          "TO_BASE(n, b), u := TO_BASE(n, s) FOR (n, b, s) := BIND_VALUES(ARRAY[ROW(255, 16, "
          "2::SMALLINT), ROW(35, 36, NULL::SMALLINT), ROW(NULL::BIGINT, 2, 2::SMALLINT), "
          "ROW(5, NULL::BIGINT, 3::SMALLINT)])",
          "CAST(q.N AS VARCHAR), q.T, q.U"),
      (std::vector<std::string>{"255|FF|11111111", "35|Z|NULL", "5|NULL|12", "NULL|NULL|NULL"}));
}

// TO_BASE of a negative number is a '-' and the digits of its magnitude on DuckDB as on BigQuery
// and Trino (whose SQL runs on DuckDB through the SQL library), the smallest BIGINT included,
// from a column or written; DuckDB's own call stopped the query. A written number from 0 up keeps
// DuckDB's own call; a base below 2 still stops the query with DuckDB's message.
TEST_F(MathRequests, ToBaseOfANegativeNumberIsItsSignAndDigits) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH n := INPUT(BIGINT), b := INPUT(BIGINT) SELECT n, b, t := TO_BASE(n, b), "
       "w := TO_BASE(-255, 16) FOR CROSS n := BIND_VALUES(ARRAY[-255, -16, -15, 0, "
       "-9223372036854775807 - 1, NULL::BIGINT]), b := BIND_VALUES(ARRAY[2, 16, 36, NULL::BIGINT])",
       {"N", "B", "T", "W"},
       {"-255|2|-11111111|-FF",
        "-255|16|-FF|-FF",
        "-255|36|-73|-FF",
        "-255|NULL|NULL|-FF",
        "-16|2|-10000|-FF",
        "-16|16|-10|-FF",
        "-16|36|-G|-FF",
        "-16|NULL|NULL|-FF",
        "-15|2|-1111|-FF",
        "-15|16|-F|-FF",
        "-15|36|-F|-FF",
        "-15|NULL|NULL|-FF",
        "0|2|0|-FF",
        "0|16|0|-FF",
        "0|36|0|-FF",
        "0|NULL|NULL|-FF",
        "-9223372036854775808|2|-1000000000000000000000000000000000000000000000000000000000000000|-"
        "FF",
        "-9223372036854775808|16|-8000000000000000|-FF",
        "-9223372036854775808|36|-1Y2P0IJ32E8E8|-FF",
        "-9223372036854775808|NULL|NULL|-FF",
        "NULL|2|NULL|-FF",
        "NULL|16|NULL|-FF",
        "NULL|36|NULL|-FF",
        "NULL|NULL|NULL|-FF"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql =
        ts::compile_request("WITH n := INPUT(BIGINT) SELECT t := TO_BASE(255, 16), u := n FOR n := "
                            "BIND_VALUES(ARRAY[1])",
                            LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(sql.find("LIST_TRANSFORM"), std::string::npos) << sql;
    const auto rows = ts::duckdb_rows(ts::compile_request(
        "WITH b := INPUT(BIGINT) SELECT t := TO_BASE(-5, b) FOR b := BIND_VALUES(ARRAY[1])",
        LanguageEnum::DUCKDB, emitter));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows.front().find("radix must be between 2 and 36"), std::string::npos)
        << rows.front();
  }
}

// The serving runtime has no base conversion: TO_BASE is refused there while the query compiles,
// on both emitters, with its code and the feature it defines.
TEST_F(MathRequests, ToBaseIsRefusedOnServing) {
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
    try {
      const std::string sql = ts::compile_request(
          "WITH n := INPUT(BIGINT) SELECT n, t := TO_BASE(n, 2) FOR n := BIND_VALUES(ARRAY[10, "
          "NULL::BIGINT]);",
          LanguageEnum::DATAFUSION, emitter);
      ADD_FAILURE() << "compiled:\n" << sql;
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "TO-BASE-NOT-SUPPORTED-DIALECT") << e.what();
      EXPECT_NE(std::string(e.what()).find("DATAFUSION"), std::string::npos) << e.what();
    }
  }
}

// ROUND with its digits from a column: a DECIMAL keeps its scale and rounds exactly, half away
// from zero, to any count of digits its width allows; a DOUBLE rounds as with a constant; a NULL
// value or digit count gives NULL.
TEST_F(MathRequests, RoundWithDigitsFromAColumn) {
  EXPECT_EQ(
      ts::rows_on_both_emitters(
          "WITH k := INPUT(BIGINT), x := INPUT(DECIMAL(10, 3)), f := INPUT(DOUBLE), d := "
          "INPUT(BIGINT) SELECT k, r := ROUND(x, d), g := ROUND(f, d) FOR (k, x, f, d) := "
          "BIND_VALUES(ARRAY[ROW(1, 1.235::DECIMAL(10, 3), 1.25E0, 2), ROW(2, "
          "-1.235::DECIMAL(10, 3), 2.5E0, 0), ROW(3, 1234.5::DECIMAL(10, 3), 1234.5E0, -2), ROW(4, "
          "1234.5::DECIMAL(10, 3), 1.5E0, 5), ROW(5, 1234.5::DECIMAL(10, 3), 1.5E0, -9), ROW(6, "
          "1.2::DECIMAL(10, 3), 1.5E0, NULL::BIGINT), ROW(7, NULL::DECIMAL(10, 3), "
          "NULL::DOUBLE, 1)]);",
          "CAST(k AS VARCHAR), CAST(r AS VARCHAR), CAST(g AS VARCHAR)", {"default", "none"}),
      (std::vector<std::string>{"1|1.240|1.25", "2|-1.000|3.0", "3|1200.000|1200.0",
                                "4|1234.500|1.5", "5|0.000|0.0", "6|NULL|NULL", "7|NULL|NULL"}));
}

// CLAMP of bound columns: a NULL in any place gives NULL, where GREATEST and LEAST alone (which
// skip NULL on DuckDB) would give a bound or the value.
TEST_F(MathRequests, ClampOfBoundColumnsGivesNullForANullArgument) {
  EXPECT_EQ(ts::rows_on_both_emitters(
                "WITH k := INPUT(BIGINT), lo := INPUT(BIGINT), hi := INPUT(BIGINT), x := "
                "INPUT(BIGINT) SELECT k, c := CLAMP(lo, hi, x) FOR (k, lo, hi, x) := "
                "BIND_VALUES(ARRAY[ROW(1, 0, 10, 15), ROW(2, 0, 10, -3), ROW(3, NULL::BIGINT, 10, "
                "-3), ROW(4, 0, NULL::BIGINT, 15), ROW(5, 0, 10, NULL::BIGINT)]);",
                "CAST(k AS VARCHAR), CAST(c AS VARCHAR)", {"default", "none"}),
            (std::vector<std::string>{"1|10", "2|0", "3|NULL", "4|NULL", "5|NULL"}));
}

// The signs of bound numbers and intervals, NULL rows kept; a sign of a text, a truth value, a
// date or an array is refused at the feature instead of by the database.
TEST_F(MathRequests, SignsTakeNumbersAndIntervalsOnly) {
  EXPECT_EQ(ts::rows_on_both_emitters(
                "WITH k := INPUT(BIGINT), x := INPUT(BIGINT), d := INPUT(DOUBLE) SELECT k, n := "
                "-x, p := +x, m := -(x * 1.5), f := -d, i := -INTERVAL '1 day' FOR (k, x, d) := "
                "BIND_VALUES(ARRAY[ROW(1, 2, 0.5E0), ROW(2, NULL::BIGINT, NULL::DOUBLE)]);",
                "CAST(k AS VARCHAR), CAST(n AS VARCHAR), CAST(p AS VARCHAR), CAST(m AS VARCHAR), "
                "CAST(f AS VARCHAR), CAST(i AS VARCHAR)",
                {"default", "none"}),
            (std::vector<std::string>{"1|-2|2|-3.0|-0.5|-1 day", "2|NULL|NULL|NULL|NULL|-1 day"}));
  for (const char* query :
       {"WITH x := INPUT(VARCHAR) SELECT b := -x FOR x := BIND_VALUES(ARRAY['a', NULL::VARCHAR]);",
        "SELECT b := -UPPER('a')", "SELECT b := +TRUE",
        "WITH x := INPUT(DATE) SELECT b := -x FOR x := BIND_VALUES(ARRAY[DATE '2020-01-01']);",
        "SELECT b := -ARRAY[1, 2]"}) {
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(query);
      try {
        ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "UNARY-OPERAND-NOT-NUMERIC") << e.message;
        ASSERT_TRUE(e.location);
        EXPECT_FALSE(e.location->empty());
      }
    }
  }
}

// A whole number beyond BIGINT is refused where it is written: as a feature, an operand and an
// array element.
TEST_F(MathRequests, AWholeNumberBeyondBigintIsRefusedWhereItIsWritten) {
  const struct {
    const char* query;
    int column;
  } cases[] = {
      {"SELECT a := 99999999999999999999", 12},
      {"WITH x := INPUT(BIGINT) SELECT a := x + 99999999999999999999 FOR x := "
       "BIND_VALUES(ARRAY[1]);",
       40},
      {"SELECT a := ARRAY[1, 9223372036854775808]", 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    try {
      ts::compile_request(c.query, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
      ADD_FAILURE() << "compiles";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "LITERAL-INTEGER-INVALID-FORMAT") << e.message;
      ASSERT_TRUE(e.location);
      ASSERT_FALSE(e.location->empty());
      EXPECT_EQ(e.location->front().line, 1);
      EXPECT_EQ(e.location->front().column, c.column);
    }
  }
}

// A bound n with a NULL row; a negative n, bound or literal, fails the query as documented.
TEST_F(MathRequests, FactorialOfBoundValuesAndNegativeInputFails) {
  EXPECT_EQ(
      ts::rows_on_both_emitters("WITH n := INPUT(BIGINT) SELECT n, f := FACTORIAL(n) FOR n := "
                                "BIND_VALUES(ARRAY[0, 5, 20, NULL::BIGINT]);",
                                "CAST(n AS VARCHAR), CAST(f AS VARCHAR)", {"default", "none"}),
      (std::vector<std::string>{"0|1", "20|2432902008176640000", "5|120", "NULL|NULL"}));
  for (const char* query :
       {"SELECT f := FACTORIAL(-1);", "WITH n := INPUT(INTEGER) SELECT f := FACTORIAL(n) FOR n := "
                                      "BIND_VALUES(ARRAY[3::INTEGER, -2::INTEGER]);"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(query);
      const auto rows = ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_NE(rows[0].find("error: "), std::string::npos) << rows[0];
      EXPECT_NE(rows[0].find("FACTORIAL is defined for non-negative integers only"),
                std::string::npos)
          << rows[0];
    }
}

// Rounding a DECIMAL to more places than its scale keeps room for its integer digits: the
// largest value of DECIMAL(10, 2) rounds to DECIMAL(11, 3) (the width kept, it was out of range).
TEST_F(MathRequests, RoundingToMorePlacesKeepsTheIntegerDigits) {
  EXPECT_EQ(ts::rows_on_both_emitters(
                "WITH k := INPUT(DECIMAL(10,2)) SELECT k, r := ROUND(k, 3), t := TYPEOF(ROUND(k, "
                "3)) FOR k := BIND_VALUES(ARRAY[99999999.99::DECIMAL(10,2), -0.01::DECIMAL(10,2), "
                "NULL::DECIMAL(10,2)]);",
                "CAST(k AS VARCHAR), CAST(r AS VARCHAR), t"),
            (std::vector<std::string>{"-0.01|-0.010|DECIMAL(11,3)",
                                      "99999999.99|99999999.990|DECIMAL(11,3)",
                                      "NULL|NULL|DECIMAL(11,3)"}));
}

// A NULL operand of a division gives NULL, a NULL dividend over zero included; only a quotient of
// two values stops at a zero divisor.
TEST_F(MathRequests, ANullDividendOverZeroGivesNull) {
  EXPECT_EQ(ts::rows_on_both_emitters(
                "WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT a, b, d := a / b, t := a // b "
                "FOR (a, b) := BIND_VALUES(ARRAY[ROW(10, 4), ROW(NULL::BIGINT, 0), ROW(3, "
                "NULL::BIGINT)]);",
                "CAST(a AS VARCHAR), CAST(b AS VARCHAR), CAST(d AS VARCHAR), CAST(t AS VARCHAR)"),
            (std::vector<std::string>{"10|4|2.5|2", "3|NULL|NULL|NULL", "NULL|0|NULL|NULL"}));
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const auto rows = ts::duckdb_rows(ts::compile_request(
        "WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT d := a / b FOR (a, b) := "
        "BIND_VALUES(ARRAY[ROW(10, 0)]);",
        LanguageEnum::DUCKDB, emitter));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find("Division by zero"), std::string::npos) << rows[0];
  }
}

// On Trino too a division by zero stops the query where the dividend is known, integers, decimals
// and doubles alike, with DIVIDE, DIVIDE_TYPE and a remainder of doubles (Trino's own DOUBLE
// division gave an infinity, its remainder NaN), and a NULL operand gives NULL.
TEST_F(MathRequests, DivisionByZeroStopsTheQueryOnTrinoToo) {
  const std::string inputs =
      "WITH a := INPUT(BIGINT), b := INPUT(BIGINT), f := INPUT(DOUBLE), g := INPUT(DOUBLE), c := "
      "INPUT(DECIMAL(10,2)) SELECT a, d := a / b, q := f / g, r := c / DIVIDE(a + 1, b), t := "
      "a // b, u := f // g, v := c // 2.00::DECIMAL(10,2), m := MODULO(f, g) FOR (a, b, f, g, c) "
      ":= "
      "BIND_VALUES(ARRAY[";
  const std::vector<ts::RequestRowsCase> cases = {
      {inputs + "ROW(9, 4, 1e0, 4e0, 5.50::DECIMAL(10,2)), ROW(NULL::BIGINT, 0, NULL::DOUBLE, "
                "0e0, NULL::DECIMAL(10,2)), ROW(3, NULL::BIGINT, 2e0, NULL::DOUBLE, "
                "1.00::DECIMAL(10,2))]);",
       {"A", "D", "Q", "R", "T", "U", "V", "M"},
       {"9|2.25|0.25|2.2|2|0.25|2.75|1.0", "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
        "3|NULL|NULL|NULL|NULL|NULL|0.50|NULL"}}};
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  for (const char* zero : {"ROW(1, 0, 1e0, 1e0, 1.00::DECIMAL(10,2))]);",
                           "ROW(1, 1, 1e0, 0e0, 1.00::DECIMAL(10,2))]);"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(zero);
      const std::string trino = ts::compile_request(inputs + zero, LanguageEnum::TRINO, emitter);
      const auto duck = sqltree::transpile(trino, "trino", "duckdb");
      ASSERT_EQ(duck.size(), 1u) << trino;
      const auto rows = ts::duckdb_rows(duck.front());
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_NE(rows[0].find("Division by zero"), std::string::npos) << rows[0];
    }
}

// Out of their domains the logarithms, the square root, ASIN and ACOS give NaN (-Infinity for a
// logarithm of 0) on Trino as on DuckDB, NaN and NULL passing through.
TEST_F(MathRequests, FunctionsOutOfTheirDomainGiveTheSameRowsOnTrino) {
  ts::expect_rows_on_trino_read_into_duckdb(
      {{"WITH k := INPUT(BIGINT), x := INPUT(DOUBLE) SELECT k, s := SQRT(x), l := LN(x), t := "
        "LOG(10, x), u := LOG(x, 8e0), a := ACOS(x), b := ASIN(x / 4e0) FOR (k, x) := "
        "BIND_VALUES(ARRAY[ROW(1, 4e0), ROW(2, -1e0), ROW(3, 0e0), ROW(4, NULL::DOUBLE), ROW(5, "
        "'NaN'::DOUBLE), ROW(6, 1e0)]);",
        {"K", "S", "L", "T", "U", "A", "B"},
        {"1|2.0|1.3862943611198906|0.6020599913279624|1.5|nan|1.5707963267948966",
         "2|nan|nan|nan|nan|3.141592653589793|-0.25268025514207865",
         "3|0.0|-inf|-inf|-0.0|1.5707963267948966|0.0", "4|NULL|NULL|NULL|NULL|NULL|NULL",
         "5|nan|nan|nan|nan|nan|nan", "6|1.0|0.0|0.0|inf|0.0|0.25268025514207865"}}});
}

// The database reports only the text of a stop the query writes itself, so the text names the
// feature and the line and column of the call: a call inside a feature's expression by its own
// formula (a quote in it written as the literal needs), a feature read by another by its name. The
// same text on both emitters at each level, with the bound rows that stop nothing (a NULL operand)
// beside the one that stops; on Trino for the stops DuckDB's reading of its SQL keeps. A calendar
// unit, a replacement, a group and an empty delimiter read from a row stop alike.
TEST_F(MathRequests, RunTimeStopsNameTheFeatureAndWhereItsCallIsWritten) {
  struct Case {
    std::string query;
    std::string message;
    bool on_trino = false;
    bool on_bigquery = false;
    bool on_serving = false;
    // An integer quotient on the serving runtime divides columns the optimised plan no longer
    // casts, whose `/` DuckDB's reading of the text cannot tell from its float division: read at
    // the levels that keep the casts.
    bool serving_divides = false;
    // Where the engine's own overflow stops the query (DuckDB, Trino read into DuckDB, BigQuery),
    // the words it stops with in place of `message`, which the serving runtime's check keeps;
    // empty where the query's own stop is written on every back end.
    std::string duckdb_stop = {};
    std::string trino_stop = {};
    std::string bigquery_stop = {};
  };
  const std::string inputs = "WITH a := INPUT(BIGINT), b := INPUT(BIGINT), f := INPUT(DOUBLE), "
                             "g := INPUT(DOUBLE), s := INPUT(VARCHAR)\nSELECT\n    a,\n";
  const std::string rows = "\nFOR (a, b, f, g, s) := BIND_VALUES(ARRAY[ROW(NULL::BIGINT, 0, "
                           "NULL::DOUBLE, 0e0, NULL::VARCHAR), ROW(5, 0, 1e0, 0e0, 'abc')]);";
  const std::string int64_overflow = "int64 overflow";
  // DuckDB's words where a cast, not an arithmetic operation, leaves the type.
  const std::string double_to_bigint =
      "Conversion Error: Type DOUBLE with value 4.6566128730773924e+21 can't be cast because the "
      "value is out of range for the destination type INT64";
  const std::string bigint_to_integer =
      "Conversion Error: Type INT64 with value 2147483648 can't be cast because the value is out "
      "of range for the destination type INT32";
  const std::vector<Case> cases = {
      {inputs + "    r := 1 + MOD(a, b)" + rows, "Division by zero when defining unnamed feature "
                                                 "defined with MOD(A, B) (line 4, column 13)."},
      {inputs + "    q := f / g,\n    w := q + 1e0" + rows,
       "Division by zero when defining feature Q (line 4, column 9).", true},
      {inputs + "    m := 2e0 * MODULO(f, g)" + rows,
       "Division by zero when defining unnamed feature defined with MODULO(F, G) (line 4, column "
       "15).",
       true},
      {inputs + "    t := FACTORIAL(a - 6)" + rows,
       "FACTORIAL is defined for non-negative integers only when defining feature T (line 4, "
       "column 9).",
       true},
      {inputs + "    p := POW(a - 5, -1)" + rows,
       "POW() of zero to a negative power is infinite when defining feature P (line 4, column 9).",
       true, true},
      // An integer power past its type, by an exponent past any power of a base past 1 and by
      // one whose product leaves the type; an INTEGER's own bounds. DuckDB, Trino and BigQuery
      // stop on their own overflow (of a factor's cast, of a product, of the cast to the type),
      // the serving runtime with the coded stop; BigQuery, which holds an INT in an INT64, with
      // the narrower type's own bounds.
      {inputs + "    x := a ^ (b + 64)" + rows,
       "POW-OUT-OF-RANGE: POW() result is out of range for BIGINT when defining feature X (line 4, "
       "column 9).",
       true, true, true, false, double_to_bigint, double_to_bigint, "int64"},
      {inputs + "    x := a ^ (b + 28)" + rows,
       "POW-OUT-OF-RANGE: POW() result is out of range for BIGINT when defining feature X (line 4, "
       "column 9).",
       true, true, true, false, "Overflow in multiplication of INT64",
       "Overflow in multiplication of INT64", int64_overflow},
      {"WITH x := INPUT(INT), y := INPUT(INT) SELECT\n    p := POWER(x, y)\nFOR (x, y) := "
       "BIND_VALUES(ARRAY[ROW(NULL::INT, 31::INT), ROW(2::INT, 31::INT)]);",
       "POW-OUT-OF-RANGE: POW() result is out of range for INTEGER when defining feature P (line "
       "2, column 9).",
       true, true, true, false, bigint_to_integer, bigint_to_integer,
       "Value out of range for INTEGER when defining feature P (line 2, column 9)."},
      // An integer product past its type, of two factors and along a chain whose first partial
      // product already leaves it: DuckDB, Trino and BigQuery stop on their own overflow, the
      // serving runtime, whose arithmetic wraps, with the coded stop; BigQuery, which holds an INT
      // in an INT64, with the narrower type's own bounds.
      {inputs + "    m := a * (b + 9223372036854775807)" + rows,
       "MULTIPLY-OUT-OF-RANGE: Multiplication result is out of range for BIGINT when defining "
       "feature M (line 4, column "
       "9).",
       true, true, true, false, "Overflow in multiplication of INT64",
       "Overflow in multiplication of INT64", int64_overflow},
      {inputs + "    m := a * -9223372036854775807 * a * 2" + rows,
       "MULTIPLY-OUT-OF-RANGE: Multiplication result is out of range for BIGINT when defining "
       "feature M (line 4, column 9).",
       true, true, true, false, "Overflow in multiplication of INT64",
       "Overflow in multiplication of INT64", int64_overflow},
      {"WITH x := INPUT(INT), y := INPUT(INT) SELECT\n    p := x * y * y\nFOR (x, y) := "
       "BIND_VALUES(ARRAY[ROW(NULL::INT, 65536::INT), ROW(2::INT, 32768::INT)]);",
       "MULTIPLY-OUT-OF-RANGE: Multiplication result is out of range for INTEGER when defining "
       "feature P (line 2, column "
       "9).",
       true, true, true, false, "Overflow in multiplication of INT32",
       "Overflow in multiplication of INT32",
       "Value out of range for INTEGER when defining feature P (line 2, column 9)."},
      // An integer sum past its type, of two operands and along a chain; an INTEGER's own bounds.
      {inputs + "    m := a + (b + 9223372036854775807)" + rows,
       "ADD-OUT-OF-RANGE: Addition result is out of range for BIGINT when defining feature M "
       "(line 4, column 9).",
       true, true, true, false, "Overflow in addition of INT64", "Overflow in addition of INT64",
       int64_overflow},
      {"WITH x := INPUT(INT), y := INPUT(INT) SELECT\n    s := x + y + y\nFOR (x, y) := "
       "BIND_VALUES(ARRAY[ROW(NULL::INT, 1::INT), ROW(2147483646::INT, 1::INT)]);",
       "ADD-OUT-OF-RANGE: Addition result is out of range for INTEGER when defining feature S "
       "(line 2, column 9).",
       true, true, true, false, "Overflow in addition of INT32", "Overflow in addition of INT32",
       "Value out of range for INTEGER when defining feature S (line 2, column 9)."},
      // A difference, a negation and an ABS past the type; an INTEGER's own bounds. A negation is a
      // link of its chain of sums, written as its terms with their signs (a whole chain negated is
      // taken from 0), so the engines stop on the addition or subtraction that passes the type.
      {inputs + "    m := a - 9223372036854775807 - 10" + rows,
       "SUBTRACT-OUT-OF-RANGE: Subtraction result is out of range for BIGINT when defining "
       "feature M (line 4, column 9).",
       true, true, true, false, "Overflow in subtraction of INT64",
       "Overflow in subtraction of INT64", int64_overflow},
      {inputs + "    n := -(a - 9223372036854775807 - 6)" + rows,
       "NEGATE-OUT-OF-RANGE: Negation result is out of range for BIGINT when defining feature N "
       "(line 4, column 9).",
       true, true, true, false, "Overflow in addition of INT64", "Overflow in addition of INT64",
       int64_overflow},
      {inputs + "    v := ABS(a - 9223372036854775807 - 6)" + rows,
       "ABS-OUT-OF-RANGE: ABS() result is out of range for BIGINT when defining feature V (line "
       "4, column 9).",
       true, true, true, false, "Overflow on abs", "Overflow on abs", int64_overflow},
      {"WITH x := INPUT(INT), y := INPUT(INT) SELECT\n    d := x - y - y\nFOR (x, y) := "
       "BIND_VALUES(ARRAY[ROW(NULL::INT, 1::INT), ROW(-2147483647::INT, 1::INT)]);",
       "SUBTRACT-OUT-OF-RANGE: Subtraction result is out of range for INTEGER when defining "
       "feature D (line 2, column 9).",
       true, true, true, false, "Overflow in subtraction of INT32",
       "Overflow in subtraction of INT32",
       "Value out of range for INTEGER when defining feature D (line 2, column 9)."},
      {"WITH x := INPUT(INT) SELECT\n    n := -x\nFOR x := BIND_VALUES(ARRAY[NULL::INT, "
       "-2147483648::INT]);",
       "NEGATE-OUT-OF-RANGE: Negation result is out of range for INTEGER when defining feature N "
       "(line 2, column 9).",
       true, true, true, false, "Overflow in subtraction of INT32",
       "Overflow in subtraction of INT32",
       "Value out of range for INTEGER when defining feature N (line 2, column 9)."},
      // The lowest value of an integer type over -1, the only quotient past its type, in the
      // safe form too (safe from a zero divisor only); NULL over -1 passes. DuckDB stops on the
      // overflow of its division, the other back ends with the coded stop.
      {inputs + "    q := a // b" +
           "\nFOR (a, b, f, g, s) := BIND_VALUES(ARRAY[ROW(NULL::BIGINT, -1, NULL::DOUBLE, 0e0, "
           "NULL::VARCHAR), ROW(-9223372036854775807 - 1, -1, 1e0, 0e0, 'abc')]);",
       "DIVIDE-OUT-OF-RANGE: Division result is out of range for BIGINT when defining feature Q "
       "(line 4, column 9).",
       true, true, true, true, "Overflow in division of -9223372036854775808 / -1"},
      {"WITH x := INPUT(INT), y := INPUT(INT) SELECT\n    t := TRY_DIVIDE_TYPE(x, y)\nFOR (x, y) "
       ":= BIND_VALUES(ARRAY[ROW(NULL::INT, -1::INT), ROW(-2147483648::INT, -1::INT)]);",
       "DIVIDE-OUT-OF-RANGE: Division result is out of range for INTEGER when defining feature T "
       "(line 2, column 9).",
       true, true, true, true, "Overflow in division of -2147483648 / -1"},
      {"WITH x := INPUT(TINYINT), y := INPUT(TINYINT) SELECT\n    d := x // y\nFOR (x, y) := "
       "BIND_VALUES(ARRAY[ROW(NULL::TINYINT, -1::TINYINT), ROW(-128::TINYINT, -1::TINYINT)]);",
       "DIVIDE-OUT-OF-RANGE: Division result is out of range for TINYINT when defining feature D "
       "(line 2, column 9).",
       true, true, true, true, "Overflow in division of -128 / -1"},
      {inputs + "    h := a + HAMMING_DISTANCE(s, 'it''s')" + rows,
       "HAMMING_DISTANCE needs two strings of the same length when defining unnamed feature "
       "defined with HAMMING_DISTANCE(S, 'it''s') (line 4, column 13)."},
      {"WITH d := INPUT(DATE), u := INPUT(VARCHAR) SELECT\n    l := LAST_DAY_OF(d, u)\nFOR (d, "
       "u) := BIND_VALUES(ARRAY[ROW(DATE '2024-01-05', NULL::VARCHAR), ROW(DATE '2024-01-05', "
       "'DECADE')]);",
       "LAST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR when defining feature L "
       "(line 2, column 9)."},
      {"WITH s := INPUT(VARCHAR), r := INPUT(VARCHAR) SELECT\n    y := REGEX_REPLACE_ALL(s, 'b', "
       "r)\nFOR (s, r) := BIND_VALUES(ARRAY[ROW('abc', NULL::VARCHAR), ROW('abc', '\\2')]);",
       "The replacement of REGEX_REPLACE_ALL() holds a lone backslash or names a group that the "
       "pattern lacks when defining feature Y (line 2, column 9)."},
      {"WITH s := INPUT(VARCHAR), g := INPUT(BIGINT) SELECT\n    n := REGEX_EXTRACT_FIRST(s, 'b', "
       "g)\nFOR (s, g) := BIND_VALUES(ARRAY[ROW('abc', NULL::BIGINT), ROW('abc', 2)]);",
       "REGEX_EXTRACT_FIRST() asks for a group that the pattern lacks when defining feature N "
       "(line "
       "2, column 9)."},
      {"WITH s := INPUT(VARCHAR), d := INPUT(VARCHAR) SELECT\n    p := SPLIT(s, d)\nFOR (s, d) := "
       "BIND_VALUES(ARRAY[ROW('a,b', NULL::VARCHAR), ROW('a,b', '')]);",
       "SPLIT() delimiter must not be empty when defining feature P (line 2, column 9)."},
      {"WITH s := INPUT(VARCHAR), d := INPUT(VARCHAR) SELECT\n    l := SPLIT(s, d, 2)\nFOR (s, d) "
       ":= BIND_VALUES(ARRAY[ROW('a,b', NULL::VARCHAR), ROW('a,b', '')]);",
       "SPLIT() delimiter must not be empty when defining feature L (line 2, column 9)."},
      {"WITH s := INPUT(VARCHAR), d := INPUT(VARCHAR) SELECT\n    q := SPLIT_PART(s, d, 1)\nFOR "
       "(s, d) := BIND_VALUES(ARRAY[ROW('a,b', NULL::VARCHAR), ROW('a,b', '')]);",
       "SPLIT_PART() delimiter must not be empty when defining feature Q (line 2, column 9)."},
      {"WITH b := INPUT(BITSTRING), n := INPUT(BIGINT) SELECT\n    r := BITWISE_SHIFT_RIGHT(b, n)\n"
       "FOR (b, n) := BIND_VALUES(ARRAY[ROW('1001011'::BITSTRING, NULL::BIGINT), "
       "ROW('1001011'::BITSTRING, -3)]);",
       "BITWISE_SHIFT_RIGHT() shifts by a count of zero or more when defining feature R (line 2, "
       "column 9)."},
      {"WITH b := INPUT(BITSTRING), n := INPUT(BIGINT) SELECT\n    l := b << n\nFOR (b, n) := "
       "BIND_VALUES(ARRAY[ROW(NULL::BITSTRING, -1), ROW('1001011'::BITSTRING, -1)]);",
       "BITWISE_SHIFT_LEFT() shifts by a count of zero or more when defining feature L (line 2, "
       "column 9)."},
      // A percent sign before other than two hex digits, or at the end, as DuckDB's own
      // decode gives back unchanged.
      {"WITH s := INPUT(VARCHAR) SELECT\n    u := URL_DECODE(s)\nFOR s := "
       "BIND_VALUES(ARRAY[NULL::VARCHAR, 'a%20b', '%zz']);",
       "URL_DECODE() takes a percent sign only before two hexadecimal digits when defining "
       "feature U (line 2, column 9)."},
      {"WITH s := INPUT(VARCHAR) SELECT\n    u := URL_DECODE(s)\nFOR s := "
       "BIND_VALUES(ARRAY['100%']);",
       "URL_DECODE() takes a percent sign only before two hexadecimal digits when defining "
       "feature U (line 2, column 9)."},
      // An odd count of digits, which DuckDB's unhex reads as if a zero led them, and a text
      // holding other than hex digits.
      {"WITH s := INPUT(VARCHAR) SELECT\n    h := HEX_DECODE(s)\nFOR s := "
       "BIND_VALUES(ARRAY[NULL::VARCHAR, '4142', '414']);",
       "HEX_DECODE() takes an even number of hexadecimal digits and nothing else when defining "
       "feature H (line 2, column 9)."},
      {"WITH s := INPUT(VARCHAR) SELECT\n    h := HEX_DECODE(s)\nFOR s := "
       "BIND_VALUES(ARRAY['6g']);",
       "HEX_DECODE() takes an even number of hexadecimal digits and nothing else when defining "
       "feature H (line 2, column 9)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    for (const char* level : {"default", "none", "flat_collapsed_opt"})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(level);
        const std::string sql = ts::compile_request(c.query, LanguageEnum::DUCKDB, emitter, level);
        if (c.duckdb_stop.empty()) {
          EXPECT_EQ(ts::duckdb_rows(sql),
                    (std::vector<std::string>{"error: Invalid Input Error: " + c.message}))
              << sql;
        } else {
          const auto stopped = ts::duckdb_rows(sql);
          ASSERT_EQ(stopped.size(), 1u) << sql;
          const std::string kind = c.duckdb_stop.starts_with("Conversion Error: ")
                                       ? std::string()
                                       : std::string("Out of Range Error: ");
          EXPECT_TRUE(stopped.front().starts_with("error: " + kind + c.duckdb_stop))
              << stopped.front() << "\n"
              << sql;
        }
        if (!c.on_trino)
          continue;
        const std::string trino = ts::compile_request(c.query, LanguageEnum::TRINO, emitter, level);
        const auto duck = sqltree::transpile(trino, "trino", "duckdb");
        ASSERT_EQ(duck.size(), 1u) << trino;
        const auto answer = ts::duckdb_rows(duck.front());
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_NE(answer.front().find(c.trino_stop.empty() ? c.message : c.trino_stop),
                  std::string::npos)
            << answer.front();
        if (!c.on_serving || (c.serving_divides && std::string(level) == "flat_collapsed_opt"))
          continue;
        // The serving runtime, whose SQL DuckDB runs here, stops at the cast of the stop's text.
        const std::string serving =
            ts::compile_request(c.query, LanguageEnum::DATAFUSION, emitter, level);
        const auto stopped = ts::duckdb_rows(ts::serving_sql_on_duckdb(serving));
        ASSERT_EQ(stopped.size(), 1u) << serving;
        EXPECT_NE(stopped.front().find("'" + c.message + "'"), std::string::npos)
            << stopped.front() << "\n"
            << serving;
      }
  }
  // BigQuery stops with the same text, or on its own overflow where the case names one; the
  // GoogleSQL evaluator runs every text in one batch.
  std::vector<std::string> texts, traces;
  std::vector<const Case*> asked;
  for (const Case& c : cases)
    if (c.on_bigquery)
      for (const char* level : {"default", "none", "flat_collapsed_opt"})
        for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
          texts.push_back(ts::compile_request(c.query, LanguageEnum::BIGQUERY, emitter, level));
          traces.push_back(c.query + " at " + level +
                           (emitter == SqlEmitter::JINJA ? " (template)" : ""));
          asked.push_back(&c);
        }
  const std::vector<gsql::Answer> answers = gsql::evaluate(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(traces[i]);
    if (asked[i]->bigquery_stop.empty())
      EXPECT_EQ(answers[i].error.value_or("(no error)"), asked[i]->message) << texts[i];
    else
      EXPECT_NE(answers[i].error.value_or("(no error)").find(asked[i]->bigquery_stop),
                std::string::npos)
          << answers[i].error.value_or("(no error)") << "\n"
          << texts[i];
    EXPECT_TRUE(answers[i].failed_while_running) << texts[i];
  }
}

// A request whose integer arithmetic passes its type on the way stops on DuckDB (both emitters,
// every level), on Trino's SQL read into DuckDB and on BigQuery, each with the engine's own
// overflow (`duckdb_words`, `bigquery_words`): no value is answered there.
void expect_engine_overflow(const std::string& query, const std::string& duckdb_words,
                            const std::string& bigquery_words) {
  SCOPED_TRACE(query);
  std::vector<std::string> texts;
  for (const char* level : {"default", "none", "flat_collapsed_opt"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(level);
      const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter, level);
      const auto stopped = ts::duckdb_rows(sql);
      ASSERT_EQ(stopped.size(), 1u) << sql;
      EXPECT_TRUE(stopped.front().starts_with("error: Out of Range Error: " + duckdb_words))
          << stopped.front() << "\n"
          << sql;
      const std::string trino = ts::compile_request(query, LanguageEnum::TRINO, emitter, level);
      const auto duck = sqltree::transpile(trino, "trino", "duckdb");
      ASSERT_EQ(duck.size(), 1u) << trino;
      const auto answer = ts::duckdb_rows(duck.front());
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_NE(answer.front().find(duckdb_words), std::string::npos) << answer.front();
      texts.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter, level));
    }
  const std::vector<gsql::Answer> answers = gsql::evaluate(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_NE(answers[i].error.value_or("(no error)").find(bigquery_words), std::string::npos)
        << answers[i].error.value_or("(no error)") << "\n"
        << texts[i];
    EXPECT_TRUE(answers[i].failed_while_running) << texts[i];
  }
}

// An integer product is exact up to the bounds of its type, the lowest included, along a chain
// too, and NULL for a NULL factor, on DuckDB, BigQuery, Trino and the serving runtime. The
// serving runtime, whose product is checked wide, makes a chain 0 for a zero factor whatever its
// partial products passed (past 38 digits too); the engines stop there on their own overflow.
TEST_F(MathRequests, IntegerProductsReachTheBoundsOfTheirType) {
  const ts::RequestRowsCase products = {
      "WITH x := INPUT(BIGINT), y := INPUT(BIGINT), i := INPUT(SMALLINT) SELECT x, m := x * y, "
      "c := y * 3 * y, s := i * i FOR (x, y, i) := BIND_VALUES(ARRAY[ROW(-4611686018427387904, 2, "
      "181::SMALLINT), ROW(3037000499, 1012333499, -181::SMALLINT), ROW(NULL::BIGINT, 5, "
      "NULL::SMALLINT), ROW(7, NULL::BIGINT, 0::SMALLINT)]);",
      {"X", "M", "C", "S"},
      {"-4611686018427387904|-9223372036854775808|12|32761",
       "3037000499|3074457341617416001|3074457339592749003|32761", "NULL|NULL|75|NULL",
       "7|NULL|NULL|0"}};
  ts::expect_rows_on_duckdb_and_bigquery({products});
  ts::expect_rows_on_trino_read_into_duckdb({products});
  ts::expect_rows_on_serving_in_duckdb({products});
  const ts::RequestRowsCase back_within = {
      "WITH x := INPUT(BIGINT), y := INPUT(BIGINT) SELECT x, z := x * 9223372036854775807 * 2 * "
      "0, w := x * y * -9223372036854775807 * x, v := 9223372036854775807 * x * "
      "9223372036854775807 * 9223372036854775807 * y FOR (x, y) := BIND_VALUES(ARRAY[ROW(-5, 0), "
      "ROW(NULL::BIGINT, 0), ROW(3, NULL::BIGINT), ROW(0, 9223372036854775807)]);",
      {"X", "Z", "W", "V"},
      {"-5|0|0|0", "NULL|NULL|NULL|NULL", "3|0|NULL|NULL", "0|0|0|0"}};
  ts::expect_rows_on_serving_in_duckdb({back_within});
  expect_engine_overflow(back_within.query, "Overflow in multiplication of INT64",
                         "int64 overflow");
}

// An integer sum or difference is exact up to the bounds of its type, both included, and NULL
// for a NULL operand, on DuckDB, BigQuery, Trino and the serving runtime, as are a negation and an
// ABS. A chain of sums, differences and negations whose partial sum passes the bound on the way to
// a total within it gives that total on the serving runtime, which checks the chain wide; the
// engines stop there on their own overflow.
TEST_F(MathRequests, IntegerSumsAndDifferencesReachTheBoundsOfTheirType) {
  const ts::RequestRowsCase bounds = {
      "WITH x := INPUT(BIGINT), y := INPUT(BIGINT), i := INPUT(SMALLINT) SELECT x, s := x + y, "
      "d := y - x, n := i + i, m := -y, a := ABS(y), j := -i FOR (x, y, i) := "
      "BIND_VALUES(ARRAY[ROW(-1, -9223372036854775807, -16384::SMALLINT), ROW(-1, "
      "9223372036854775806, 16383::SMALLINT), ROW(NULL::BIGINT, 5, NULL::SMALLINT)]);",
      {"X", "S", "D", "N", "M", "A", "J"},
      {"-1|-9223372036854775808|-9223372036854775806|-32768|9223372036854775807|"
       "9223372036854775807|16384",
       "-1|9223372036854775805|9223372036854775807|32766|-9223372036854775806|"
       "9223372036854775806|-16383",
       "NULL|NULL|NULL|NULL|-5|5|NULL"}};
  ts::expect_rows_on_duckdb_and_bigquery({bounds});
  ts::expect_rows_on_trino_read_into_duckdb({bounds});
  ts::expect_rows_on_serving_in_duckdb({bounds});
  const ts::RequestRowsCase back_within = {
      "WITH x := INPUT(BIGINT), y := INPUT(BIGINT) SELECT x, t := x + 9223372036854775807 + y + "
      "y, b := x - 9223372036854775807 + 100, u := -(y - 1) - 1, w := x - y + y - -y FOR (x, y) "
      ":= BIND_VALUES(ARRAY[ROW(5, -10), ROW(NULL::BIGINT, 1), ROW(9223372036854775807, "
      "-9223372036854775807)]);",
      {"X", "T", "B", "U", "W"},
      {"5|9223372036854775792|-9223372036854775702|10|-5", "NULL|NULL|NULL|-1|NULL",
       "9223372036854775807|0|100|9223372036854775807|0"}};
  ts::expect_rows_on_serving_in_duckdb({back_within});
  expect_engine_overflow(back_within.query, "Overflow in addition of INT64", "int64 overflow");
}

// Integer arithmetic on DuckDB, Trino and BigQuery is plain SQL over the operands' columns, on
// both emitters: no list built, lambda run or subquery per row around a scalar, and on DuckDB no
// wide type or coded stop beside the overflow the engine stops on itself, for a realistic request
// mixing the operations, a narrower INT among them and grouped and windowed sums. BigQuery's INT
// is checked against its bounds by a plain IF; Trino's and BigQuery's quotients test the lowest
// value over -1 on the operands.
TEST_F(MathRequests, IntegerArithmeticIsPlainSqlOnTheEngines) {
  const std::string query =
      "WITH a := INPUT(BIGINT), b := INPUT(BIGINT), i := INPUT(INT), g := INPUT(BIGINT), "
      "p := a - b * 3 + 3, q := a // (b + 1) + a % 7, n := -(a - b), m := ABS(a * b), "
      "j := i + i * i - -i, "
      "s := SUM(p + 1) GROUP BY g, w := SUM(a) OVER (PARTITION BY g ORDER BY b), "
      "d := TRY_DIVIDE_TYPE(a, b) "
      "SELECT p, q, n, m, j, w, d FOR (a, b, i, g) := BIND_VALUES(ARRAY[ROW(7, 2, 3::INT, "
      "1), ROW(-9, 4, -2::INT, 1), ROW(NULL::BIGINT, 1, NULL::INT, 2)]);";
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(shared::member_name(language)) +
                   (emitter == SqlEmitter::JINJA ? " (template)" : ""));
      std::string sql = ts::compile_request(query, language, emitter, "default");
      for (char& c : sql)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // The features' steps, after the rows the binding gives.
      ASSERT_NE(sql.find("STEP_"), std::string::npos) << sql;
      sql = sql.substr(sql.find("STEP_"));
      for (const char* shape :
           {"->", "LIST_TRANSFORM", "TRANSFORM(", "UNNEST([", "(SELECT", "HUGEINT", "INT128"})
        EXPECT_EQ(sql.find(shape), std::string::npos) << shape << "\n" << sql;
      if (language == LanguageEnum::DUCKDB) {
        for (const char* shape : {"DECIMAL(38", "OUT-OF-RANGE"})
          EXPECT_EQ(sql.find(shape), std::string::npos) << shape << "\n" << sql;
      }
    }
  // The same request gives its rows on DuckDB (both emitters, every level) and on BigQuery.
  ts::expect_rows_at_every_level(
      {{query,
        {"P", "Q", "N", "M", "J", "W", "D"},
        {"4|2|-5|14|15|7|4", "-18|-4|13|36|0|-2|-2", "NULL|NULL|NULL|NULL|NULL|NULL|NULL"}}});
  ts::expect_rows_on_duckdb_and_bigquery(
      {{query,
        {"P", "Q", "N", "M", "J", "W", "D"},
        {"4|2|-5|14|15|7|4", "-18|-4|13|36|0|-2|-2", "NULL|NULL|NULL|NULL|NULL|NULL|NULL"}}});
}

// An integer quotient reaches the bounds of its type: the highest over -1, the lowest over 1 and
// over 2, one above the lowest over -1, 0 over -1, NULL over -1, on DuckDB, BigQuery, Trino and
// the serving runtime, over a divisor a formula computes too; a SMALLINT keeps its own bounds.
TEST_F(MathRequests, IntegerQuotientsReachTheBoundsOfTheirType) {
  const ts::RequestRowsCase quotients = {
      "WITH x := INPUT(BIGINT), y := INPUT(BIGINT), i := INPUT(SMALLINT) SELECT x, q := x // y, "
      "t := TRY_DIVIDE_TYPE(x, y + 0), s := i // CAST(y AS SMALLINT) FOR (x, y, i) := "
      "BIND_VALUES(ARRAY[ROW(9223372036854775807, -1, 32767::SMALLINT), ROW(-9223372036854775807 "
      "- 1, 1, -32768::SMALLINT), ROW(-9223372036854775807 - 1, 2, -32768::SMALLINT), "
      "ROW(-9223372036854775807, -1, -32767::SMALLINT), ROW(0, -1, 0::SMALLINT), "
      "ROW(NULL::BIGINT, -1, NULL::SMALLINT), ROW(5, NULL::BIGINT, 5::SMALLINT)]);",
      {"X", "Q", "T", "S"},
      {"9223372036854775807|-9223372036854775807|-9223372036854775807|-32767",
       "-9223372036854775808|-9223372036854775808|-9223372036854775808|-32768",
       "-9223372036854775808|-4611686018427387904|-4611686018427387904|-16384",
       "-9223372036854775807|9223372036854775807|9223372036854775807|32767", "0|0|0|0",
       "NULL|NULL|NULL|NULL", "5|NULL|NULL|NULL"}};
  ts::expect_rows_at_every_level({quotients});
  ts::expect_rows_on_duckdb_and_bigquery({quotients});
  ts::expect_rows_on_trino_read_into_duckdb({quotients});
  ts::expect_rows_on_serving_in_duckdb({quotients});
}

// An integer power reaches the bounds of its type: the lowest BIGINT as (-2) ^ 63 and as an
// INTEGER's (-2) ^ 31, 3 ^ 39 exactly (past the 53 bits of a double), NULL for a NULL operand, on
// DuckDB, BigQuery and Trino; the serving runtime's own power of a double gives the same where a
// double holds it.
TEST_F(MathRequests, IntegerPowersReachTheBoundsOfTheirType) {
  const std::string query =
      "WITH x := INPUT(BIGINT), y := INPUT(BIGINT), i := INPUT(INT), j := INPUT(INT) SELECT x, p "
      ":= x ^ y, q := POWER(i, j) FOR (x, y, i, j) := BIND_VALUES(ARRAY[ROW(-2, 63, -2::INT, "
      "31::INT), ROW(2, 62, 2::INT, 30::INT), ROW(-1, 63, -1::INT, 31::INT), ROW(0, 5, 0::INT, "
      "0::INT), ROW(NULL::BIGINT, 2, NULL::INT, 2::INT), ROW(7, NULL::BIGINT, 7::INT, "
      "NULL::INT)";
  const std::vector<std::string> rows = {"-2|-9223372036854775808|-2147483648",
                                         "2|4611686018427387904|1073741824",
                                         "-1|-1|-1",
                                         "0|0|1",
                                         "NULL|NULL|NULL",
                                         "7|NULL|NULL"};
  ts::expect_rows_on_serving_in_duckdb({{query + "]);", {"X", "P", "Q"}, rows}});
  std::vector<std::string> exact = rows;
  exact.push_back("3|4052555153018976267|1");
  const ts::RequestRowsCase powers = {
      query + ", ROW(3, 39, 1::INT, 9::INT)]);", {"X", "P", "Q"}, exact};
  ts::expect_rows_at_every_level({powers});
  ts::expect_rows_on_duckdb_and_bigquery({powers});
  ts::expect_rows_on_trino_read_into_duckdb({powers});
}

// An integer power is plain SQL on the engines that stop on their own overflow: no list, lambda or
// subquery per row. A base small for its exponent goes through the engine's DOUBLE power, a larger
// one through two factors of it; on both sides of that line, negative bases and odd exponents
// among them, the power is exact past a double's 53 bits, a SMALLINT reaches its bounds, and a
// NULL operand gives NULL (a NULL base to the power 0 too).
TEST_F(MathRequests, IntegerPowersArePlainAndExactOnBothSidesOfTheDoubleRange) {
  const std::string query =
      "WITH a := INPUT(BIGINT), n := INPUT(BIGINT), s := INPUT(SMALLINT), t := INPUT(SMALLINT) "
      "SELECT a, p := a ^ n, q := POWER(s, t) FOR (a, n, s, t) := BIND_VALUES(ARRAY["
      "ROW(67108863, 2, 181::SMALLINT, 2::SMALLINT), ROW(67108864, 2, -2::SMALLINT, "
      "15::SMALLINT), ROW(94906267, 2, -32768::SMALLINT, 1::SMALLINT), ROW(-3, 33, 2::SMALLINT, "
      "14::SMALLINT), ROW(2097151, 3, -1::SMALLINT, 32767::SMALLINT), ROW(-2097152, 3, "
      "0::SMALLINT, 0::SMALLINT), ROW(-13, 17, NULL::SMALLINT, 2::SMALLINT), ROW(NULL::BIGINT, "
      "0, 3::SMALLINT, NULL::SMALLINT), ROW(11, NULL::BIGINT, 3::SMALLINT, -1::SMALLINT)]);";
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      std::string sql = ts::compile_request(query, language, emitter);
      for (char& c : sql)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      ASSERT_NE(sql.find("STEP_"), std::string::npos) << sql;
      sql = sql.substr(sql.find("STEP_"));
      for (const char* shape : {"TRANSFORM(", "REDUCE(", "(SELECT", "UNNEST(", "[1]"})
        EXPECT_EQ(sql.find(shape), std::string::npos) << shape << "\n" << sql;
    }
  const ts::RequestRowsCase powers = {
      query,
      {"A", "P", "Q"},
      {"67108863|4503599493152769|32761", "67108864|4503599627370496|-32768",
       "94906267|9007199515875289|-32768", "-3|-5559060566555523|16384",
       "2097151|9223358842721533951|-1", "-2097152|-9223372036854775808|1",
       "-13|-8650415919381337933|NULL", "NULL|NULL|NULL", "11|NULL|0"}};
  ts::expect_rows_at_every_level({powers});
  ts::expect_rows_on_duckdb_and_bigquery({powers});
  ts::expect_rows_on_trino_read_into_duckdb({powers});
}

// A remainder by zero stops the query on DuckDB, as on the other engines (DuckDB's own gave
// NULL); a NULL operand gives NULL first, a NULL dividend over zero included, integers and
// decimals alike.
TEST_F(MathRequests, RemainderByZeroStopsTheQuery) {
  EXPECT_EQ(
      ts::rows_on_both_emitters(
          "WITH a := INPUT(BIGINT), b := INPUT(BIGINT), c := INPUT(DECIMAL(10,2)) SELECT a, "
          "m := a % b, n := MOD(c, 0.75::DECIMAL(10,2)) FOR (a, b, c) := "
          "BIND_VALUES(ARRAY[ROW(10, 3, 2.50::DECIMAL(10,2)), ROW(-7, NULL::BIGINT, "
          "NULL::DECIMAL(10,2)), ROW(NULL::BIGINT, 4, 1.00::DECIMAL(10,2)), "
          "ROW(NULL::BIGINT, 0, 1.00::DECIMAL(10,2))]);",
          "CAST(a AS VARCHAR), CAST(m AS VARCHAR), CAST(n AS VARCHAR)"),
      (std::vector<std::string>{"-7|NULL|NULL", "10|1|0.25", "NULL|NULL|0.25", "NULL|NULL|0.25"}));
  for (const char* query :
       {"WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT m := a % b FOR (a, b) := "
        "BIND_VALUES(ARRAY[ROW(10, 3), ROW(10, 0)]);",
        "WITH c := INPUT(DECIMAL(10,2)), d := INPUT(DECIMAL(10,2)) SELECT m := MOD(c, d) FOR "
        "(c, d) := BIND_VALUES(ARRAY[ROW(1.50::DECIMAL(10,2), 0.00::DECIMAL(10,2))]);"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(query);
      const auto rows = ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_NE(rows[0].find("Division by zero"), std::string::npos) << rows[0];
    }
}

TEST(MathModule, RegistersItsDefinitionsInSourceOrder) {
  std::vector<std::string> names;
  std::size_t operators = 0;
  for (const auto& entry : math_module().entries) {
    names.emplace_back(entry.name);
    operators += std::string_view(entry.name).ends_with("_OP");
  }
  const std::vector<std::string> expected = {"ADD_OP",
                                             "ADD",
                                             "UNARY_MINUS",
                                             "UNARY_PLUS",
                                             "SUBTRACT_OP",
                                             "SUBTRACT",
                                             "MULTIPLY_OP",
                                             "MULTIPLY",
                                             "DIVIDE_OP",
                                             "DIVIDE",
                                             "DIVIDE_TYPE_OP",
                                             "DIVIDE_TYPE",
                                             "TRY_DIVIDE",
                                             "TRY_DIVIDE_TYPE",
                                             "MODULO_OP",
                                             "MODULO",
                                             "ABS",
                                             "SIGN",
                                             "ROUND",
                                             "CEIL",
                                             "FLOOR",
                                             "TRUNCATE",
                                             "SQRT",
                                             "CBRT",
                                             "EXP",
                                             "LN",
                                             "LOG",
                                             "POW_OP",
                                             "POW",
                                             "RADIANS",
                                             "DEGREES",
                                             "COS",
                                             "SIN",
                                             "TAN",
                                             "ACOS",
                                             "ASIN",
                                             "ATAN",
                                             "ATAN2",
                                             "COSH",
                                             "SINH",
                                             "TANH",
                                             "E",
                                             "PI",
                                             "INFINITY",
                                             "NAN",
                                             "IS_FINITE",
                                             "IS_INFINITE",
                                             "IS_NAN",
                                             "WIDTH_BUCKET",
                                             "WIDTH_BUCKET_REGULAR",
                                             "FROM_BASE",
                                             "TO_BASE",
                                             "FACTORIAL",
                                             "CLAMP"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(operators, 7u);
  datamodel::FunctionRegistry registry;
  EXPECT_NO_THROW(functions::register_module(registry, math_module()));
  EXPECT_TRUE(registry.is_function_registered_or_alias("POWER"));
}

} // namespace
} // namespace tarnvale::translator::functions::sql
