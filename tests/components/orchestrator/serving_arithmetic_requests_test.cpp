// The serving runtime's powers, bit masks and shifts compute what DuckDB computes. No serving
// runtime reaches this machine: its SQL runs on the examples' DuckDB with integer division, as the
// runtime divides integers, and with the runtime's HASH01 defined as the DuckDB SQL of HASH01.
// Every other construct these texts use means the same on both; its parser reads each text as
// the serving parser test checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_examples_support.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

class ServingArithmeticRequests : public ts::CatalogueRequestTest {
protected:
  // The sorted rows of `columns` over the query's SQL for `language`, run as described above for
  // the serving runtime.
  static std::vector<std::string> rows(const std::string& query, const std::string& columns,
                                       LanguageEnum language,
                                       SqlEmitter emitter = SqlEmitter::SQLGLOT,
                                       const std::string& level = "default") {
    const std::string sql = ts::compile_request(query, language, emitter, level);
    const std::string select = "SELECT " + columns + " FROM (" + sql + ") AS q ORDER BY ALL";
    if (language != LanguageEnum::DATAFUSION)
      return ts::duckdb_rows(select);
    const auto set_up = ts::duckdb_rows(
        "CREATE OR REPLACE MACRO hash01(k) AS "
        "CAST(CAST(('0x' || substring(MD5(k), 1, 15)) AS BIGINT) AS DOUBLE) / POW(2, 60); "
        "CREATE OR REPLACE MACRO array_sum(l) AS list_sum(l); "
        // The bound rows: four rows of two fields.
        "CREATE OR REPLACE MACRO make_array(a, b, c, d) AS [a, b, c, d]; "
        "CREATE OR REPLACE MACRO named_struct(n1, v1, n2, v2) AS "
        "struct_pack(field_1 := v1, field_2 := v2); "
        "SET integer_division = true; SELECT 1");
    EXPECT_EQ(set_up, std::vector<std::string>{"1"});
    auto out = ts::duckdb_rows(select);
    ts::duckdb_rows("RESET integer_division; SELECT 1");
    if (out.size() == 1 && out.front().starts_with("error"))
      out.front() += "\n" + sql;
    return out;
  }

  // The serving rows of `columns` over the request through both emitters at several levels, each
  // expected to be `expected`.
  static void expect_serving_rows(const std::string& query, const std::string& columns,
                                  const std::vector<std::string>& expected) {
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const char* level : {"default", "none", "flat_collapsed_opt"}) {
        SCOPED_TRACE(std::string(level) + (emitter == SqlEmitter::JINJA ? " template" : " tree"));
        EXPECT_EQ(rows(query, columns, LanguageEnum::DATAFUSION, emitter, level), expected);
      }
  }

  // The request stopped with `text` on DuckDB and, through both emitters at several levels, on
  // the serving runtime, which refuses the text as a number.
  static void expect_stop(const std::string& query, const std::string& text) {
    const auto duckdb = ts::rows_on_both_emitters(query, "q.k, q.x");
    ASSERT_EQ(duckdb.size(), 1u);
    EXPECT_NE(duckdb[0].find(text), std::string::npos) << duckdb[0];
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const char* level : {"default", "none", "flat_collapsed_opt"}) {
        SCOPED_TRACE(level);
        const auto serving = rows(query, "q.k, q.x", LanguageEnum::DATAFUSION, emitter, level);
        ASSERT_EQ(serving.size(), 1u);
        EXPECT_TRUE(serving[0].starts_with("error: Conversion Error")) << serving[0];
        EXPECT_NE(serving[0].find(text), std::string::npos) << serving[0];
      }
  }
};

TEST_F(ServingArithmeticRequests, PowersMasksAndShiftsGiveDuckDbsRows) {
  struct Case {
    const char* expression;
    std::vector<std::string> expected;
  };
  // Over bound columns with a NULL row: b the activity bits, k a day count.
  const std::string rows_of =
      " FOR (b, k) := BIND_VALUES(ARRAY[ROW(3::BIGINT, 2), ROW(1031::BIGINT, 7), "
      "ROW(8192::BIGINT, 7), ROW(NULL::BIGINT, NULL::BIGINT)]);";
  const Case cases[] = {
      {"ROUND(SAMPLE_WEIBULL('k', 2E0, 10E0), 4)", {"7.7277", "7.7277", "7.7277", "7.7277"}},
      {"2 ^ 10", {"1024", "1024", "1024", "1024"}},
      {"2 ^ k", {"128", "128", "4", "NULL"}},
      // The operands of a power are whole sums and quotients.
      {"(k::DOUBLE + 1E0) ^ (1E0 / 2E0)",
       {"1.7320508075688772", "2.8284271247461903", "2.8284271247461903", "NULL"}},
      {"IS_ACTIVE(b, 7, 7)", {"false", "true", "true", "NULL"}},
      {"IS_ACTIVE(b, k)", {"false", "true", "true", "NULL"}},
      {"COUNT_ACTIVE(b, k)", {"0", "2", "3", "NULL"}},
      {"ACTIVITY_STATUS(b, 7, 14)", {"churned", "new", "retained", "NULL"}},
      {"UPDATE_ACTIVITY_BIT(b, TRUE)", {"16385", "2063", "7", "NULL"}},
      // Days near the window's end age into the guard, which stays.
      {"UPDATE_ACTIVITY_BIT(b * 8796093022208, FALSE)",
       {"18137543811792896", "52776558133248", "72057594037927936", "NULL"}},
      {"COUNT_ACTIVE(b * 8796093022208, 3, 53)", {"0", "0", "1", "NULL"}},
      {"RECENCY(b)", {"0", "0", "13", "NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::string query =
        "WITH b := INPUT(BIGINT), k := INPUT(BIGINT) SELECT X := " + std::string(c.expression) +
        rows_of;
    const auto duckdb = rows(query, "CAST(q.X AS VARCHAR)", LanguageEnum::DUCKDB);
    EXPECT_EQ(rows(query, "CAST(q.x AS VARCHAR)", LanguageEnum::DATAFUSION), duckdb);
    EXPECT_EQ(duckdb, c.expected);
  }
}

// The serving runtime's integer division truncates and its ROUND goes away from zero, where
// DuckDB's quotient of integers rounds half to even: `//` and TRY_DIVIDE_TYPE give DuckDB's rows
// over ties and non-ties of every sign, the largest BIGINTs and INTs, NULL rows, operands that
// formulas compute and a quotient of another's result.
TEST_F(ServingArithmeticRequests, IntegerQuotientsRoundHalfToEvenAsOnDuckDb) {
  struct Case {
    const char* inputs;
    const char* rows;
    std::vector<std::string> expected; // k|d|X|Y
  };
  const Case cases[] = {
      {"k := INPUT(BIGINT), d := INPUT(BIGINT)",
       "ROW(5, 2), ROW(7, 2), ROW(-5, 2), ROW(NULL::BIGINT, 2)",
       {"-5|2|-2|-2", "5|2|2|2", "7|2|4|4", "NULL|2|NULL|NULL"}},
      {"k := INPUT(BIGINT), d := INPUT(BIGINT)",
       "ROW(5, -2), ROW(-5, -2), ROW(-7, -2), ROW(5, NULL::BIGINT)",
       {"-7|-2|4|4", "-5|-2|2|2", "5|-2|-2|-2", "5|NULL|NULL|NULL"}},
      {"k := INPUT(BIGINT), d := INPUT(BIGINT)",
       "ROW(10, 3), ROW(-9, 4), ROW(11, -4), ROW(-13, 4)",
       {"-13|4|-3|-3", "-9|4|-2|-2", "10|3|3|3", "11|-4|-3|-3"}},
      {"k := INPUT(BIGINT), d := INPUT(BIGINT)",
       "ROW(9223372036854775807::BIGINT, 2::BIGINT), ROW(-9223372036854775808::BIGINT, "
       "2::BIGINT), ROW(9223372036854775807::BIGINT, -9223372036854775808::BIGINT), "
       "ROW(4611686018427387904::BIGINT, -9223372036854775808::BIGINT)",
       {"-9223372036854775808|2|-4611686018427387904|-4611686018427387904",
        "4611686018427387904|-9223372036854775808|0|0",
        "9223372036854775807|-9223372036854775808|-1|-1",
        "9223372036854775807|2|4611686018427387904|4611686018427387904"}},
      // Just past a half of the largest divisor, and the smallest dividend over itself.
      {"k := INPUT(BIGINT), d := INPUT(BIGINT)",
       "ROW(4611686018427387904::BIGINT, 9223372036854775807::BIGINT), "
       "ROW(-4611686018427387904::BIGINT, 9223372036854775807::BIGINT), "
       "ROW(-9223372036854775808::BIGINT, -9223372036854775808::BIGINT), "
       "ROW(3::BIGINT, 9223372036854775807::BIGINT)",
       {"-9223372036854775808|-9223372036854775808|1|1",
        "-4611686018427387904|9223372036854775807|-1|-1", "3|9223372036854775807|0|0",
        "4611686018427387904|9223372036854775807|1|1"}},
      {"k := INPUT(INT), d := INPUT(BIGINT)",
       "ROW(2147483647::INT, 2::BIGINT), ROW(-2147483648::INT, 2::BIGINT), ROW(2147483647::INT, "
       "-9223372036854775808::BIGINT), ROW(NULL::INT, 0::BIGINT)",
       {"-2147483648|2|-1073741824|-1073741824", "2147483647|-9223372036854775808|0|0",
        "2147483647|2|1073741824|1073741824", "NULL|0|NULL|NULL"}},
      {"k := INPUT(SMALLINT), d := INPUT(TINYINT)",
       "ROW(32767::SMALLINT, 2::TINYINT), ROW(-32768::SMALLINT, 2::TINYINT), ROW(-5::SMALLINT, "
       "-2::TINYINT), ROW(-32768::SMALLINT, -128::TINYINT)",
       {"-32768|-128|256|256", "-32768|2|-16384|-16384", "-5|-2|2|2", "32767|2|16384|16384"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    const std::string query = std::string("WITH ") + c.inputs +
                              " SELECT k, d, X := k // d, Y := TRY_DIVIDE_TYPE(k, d) FOR (k, d) "
                              ":= BIND_VALUES(ARRAY[" +
                              c.rows + "]);";
    EXPECT_EQ(ts::rows_on_both_emitters(query, "q.k, q.d, q.x, q.y"), c.expected);
    expect_serving_rows(query, "q.k, q.d, q.x, q.y", c.expected);
  }
  // Operands that formulas compute, a quotient of a quotient and a key both selected and used.
  const std::string shapes =
      "WITH k := INPUT(BIGINT), d := INPUT(BIGINT) SELECT k, X := (k + 1) // (d - 1), Y := X // "
      "2, Z := TRY_DIVIDE_TYPE(k * 3, d + 1) FOR (k, d) := BIND_VALUES(ARRAY[ROW(4, 3), ROW(6, "
      "3), ROW(-4, 3), ROW(NULL::BIGINT, 1)]);";
  const std::vector<std::string> expected = {"-4|-2|-1|-3", "4|2|1|3", "6|4|2|4",
                                             "NULL|NULL|NULL|NULL"};
  EXPECT_EQ(ts::rows_on_both_emitters(shapes, "q.k, q.x, q.y, q.z"), expected);
  expect_serving_rows(shapes, "q.k, q.x, q.y, q.z", expected);
}

// An integer dividend over a float or DECIMAL divisor: the DOUBLE quotient is made whole half to
// even, as DuckDB's cast makes it, where the serving runtime's ROUND would go away from zero.
TEST_F(ServingArithmeticRequests, IntegerOverFloatQuotientsRoundHalfToEvenAsOnDuckDb) {
  const std::string query =
      "WITH k := INPUT(BIGINT), f := INPUT(DOUBLE) SELECT k, X := k // f, Y := TRY_DIVIDE_TYPE(k, "
      "f), Z := k // 2.0 FOR (k, f) := BIND_VALUES(ARRAY[ROW(5, 2E0), ROW(7, 2E0), ROW(-5, 2E0), "
      "ROW(NULL::BIGINT, 0E0)]);";
  const std::vector<std::string> expected = {"-5|-2|-2|-2", "5|2|2|2", "7|4|4|4",
                                             "NULL|NULL|NULL|NULL"};
  EXPECT_EQ(ts::rows_on_both_emitters(query, "q.k, q.x, q.y, q.z"), expected);
  expect_serving_rows(query, "q.k, q.x, q.y, q.z", expected);
}

// A float dividend keeps its fraction: `//` keeps the dividend's type, and a DOUBLE or FLOAT
// quotient is not made whole (7e0 // 2e0 is 3.5), computed or bound, beside a NULL row.
TEST_F(ServingArithmeticRequests, FloatDividendsKeepTheirFraction) {
  const std::string query =
      "WITH k := INPUT(BIGINT), f := INPUT(DOUBLE) SELECT k, X := f // 2E0, Y := "
      "TRY_DIVIDE_TYPE(f, k), Z := CAST(f AS FLOAT) // k, W := (f * 3E0) // 4 FOR (k, f) := "
      "BIND_VALUES(ARRAY[ROW(2, 7E0), ROW(4, -5E0), ROW(NULL::BIGINT, NULL::DOUBLE), ROW(8, "
      "1E0)]);";
  const std::vector<std::string> expected = {"2|3.5|3.5|3.5|5.25", "4|-2.5|-1.25|-1.25|-3.75",
                                             "8|0.5|0.125|0.125|0.75", "NULL|NULL|NULL|NULL|NULL"};
  EXPECT_EQ(ts::rows_on_both_emitters(query, "q.k, q.x, q.y, q.z, q.w"), expected);
  expect_serving_rows(query, "q.k, q.x, q.y, q.z, q.w", expected);
}

// A zero divisor stops `//` where the dividend is known, with the text that DuckDB's query stops
// with (the serving runtime refuses it as a number), and gives NULL in TRY_DIVIDE_TYPE and for a
// NULL dividend; the runtime's own division would give an infinity or its own error.
TEST_F(ServingArithmeticRequests, AZeroDivisorStopsAsOnDuckDb) {
  struct Case {
    const char* inputs;
    const char* type; // of the dividend, as written after its values
    const char* zero; // the divisor 0, then 1, in the divisor's type
    const char* one;
    const char* three; // 3 as DuckDB writes it in the dividend's type
  };
  const Case cases[] = {{"k := INPUT(BIGINT), d := INPUT(BIGINT)", "BIGINT", "0", "1", "3"},
                        {"k := INPUT(BIGINT), d := INPUT(DOUBLE)", "BIGINT", "0E0", "1E0", "3"},
                        {"k := INPUT(DOUBLE), d := INPUT(BIGINT)", "DOUBLE", "0", "1", "3.0"},
                        {"k := INPUT(INT), d := INPUT(INT)", "INT", "0::INT", "1::INT", "3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs);
    // Four bound rows: a NULL dividend over zero, 3 over one twice, and 3 over `last_divisor`.
    const auto request = [&](const char* x, const char* last_divisor) {
      const std::string t = std::string("::") + c.type;
      return std::string("WITH ") + c.inputs + " SELECT\n    k,\n    X := " + x +
             "\nFOR (k, d) := BIND_VALUES(ARRAY[ROW(NULL" + t + ", " + c.zero + "), ROW(3" + t +
             ", " + c.one + "), ROW(3" + t + ", " + c.one + "), ROW(3" + t + ", " + last_divisor +
             ")]);";
    };
    const std::string three = std::string(c.three) + "|" + c.three;
    // A NULL dividend gives NULL before the divisor is weighed.
    for (const char* x : {"TRY_DIVIDE_TYPE(k, d)", "k // d"}) {
      SCOPED_TRACE(x);
      const std::string query = request(x, c.one);
      EXPECT_EQ(ts::rows_on_both_emitters(query, "q.k, q.x"),
                (std::vector<std::string>{three, three, three, "NULL|NULL"}));
      expect_serving_rows(query, "q.k, q.x", {three, three, three, "NULL|NULL"});
    }
    const std::string safe = request("TRY_DIVIDE_TYPE(k, d)", c.zero);
    const std::vector<std::string> known = {three, three, std::string(c.three) + "|NULL",
                                            "NULL|NULL"};
    EXPECT_EQ(ts::rows_on_both_emitters(safe, "q.k, q.x"), known);
    expect_serving_rows(safe, "q.k, q.x", known);
    expect_stop(request("k // d", c.zero),
                "Division by zero when defining feature X (line 3, column 9).");
  }
}

// A DECIMAL quotient, or an integer one over a DECIMAL divisor, is exact as on DuckDB, where a
// DOUBLE would lose digits past 2^53: a DECIMAL rounds half away from zero, an integer half to
// even, over ties of every sign, the largest values that fit, a zero divisor and NULL rows.
TEST_F(ServingArithmeticRequests, DecimalQuotientsAreExactAsOnDuckDb) {
  struct Case {
    const char* inputs;
    const char* rows;
    std::vector<std::string> expected; // k|d|X|Y
  };
  const Case cases[] = {
      {"k := INPUT(DECIMAL(10, 2)), d := INPUT(BIGINT)",
       "ROW(12.35, 2), ROW(-12.35, 2), ROW(99999999.99, -3), ROW(NULL::DECIMAL(10, 2), 0)",
       {"-12.35|2|-6.18|-6.18", "12.35|2|6.18|6.18", "99999999.99|-3|-33333333.33|-33333333.33",
        "NULL|0|NULL|NULL"}},
      {"k := INPUT(DECIMAL(15, 2)), d := INPUT(DECIMAL(5, 3))",
       "ROW(9999999999999.99, 1.000), ROW(-9999999999999.99, 99.999), ROW(0.01, -0.008), "
       "ROW(1.00, NULL::DECIMAL(5, 3))",
       {"-9999999999999.99|99.999|-100001000010.00|-100001000010.00", "0.01|-0.008|-1.25|-1.25",
        "1.00|NULL|NULL|NULL", "9999999999999.99|1.000|9999999999999.99|9999999999999.99"}},
      {"k := INPUT(DECIMAL(38, 0)), d := INPUT(DECIMAL(38, 0))",
       "ROW(999999999999999999::DECIMAL(38, 0), 2::DECIMAL(38, 0)), "
       "ROW(-999999999999999999::DECIMAL(38, 0), 2::DECIMAL(38, 0)), ROW(-7::DECIMAL(38, 0), "
       "-2::DECIMAL(38, 0)), ROW(123456789012345678::DECIMAL(38, 0), "
       "999999999999999999::DECIMAL(38, 0))",
       {"-7|-2|4|4", "-999999999999999999|2|-500000000000000000|-500000000000000000",
        "123456789012345678|999999999999999999|0|0",
        "999999999999999999|2|500000000000000000|500000000000000000"}},
      {"k := INPUT(BIGINT), d := INPUT(DECIMAL(4, 1))",
       "ROW(5, 2.0::DECIMAL(4, 1)), ROW(7, 2.0), ROW(-5, 2.0), ROW(NULL::BIGINT, 1.5)",
       {"-5|2.0|-2|-2", "5|2.0|2|2", "7|2.0|4|4", "NULL|1.5|NULL|NULL"}},
      // The largest dividend and divisor that fit once scaled.
      {"k := INPUT(BIGINT), d := INPUT(DECIMAL(18, 8))",
       "ROW(9999999999, 0.00000001::DECIMAL(18, 8)), ROW(-9999999999, 9999999999.99999999), "
       "ROW(1, -0.4), ROW(10, 3.00000001)",
       {"-9999999999|9999999999.99999999|-1|-1", "1|-0.40000000|-2|-2", "10|3.00000001|3|3",
        "9999999999|0.00000001|999999999900000000|999999999900000000"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    const std::string query = std::string("WITH ") + c.inputs +
                              " SELECT k, d, X := k // d, Y := TRY_DIVIDE_TYPE(k, d) FOR (k, d) "
                              ":= BIND_VALUES(ARRAY[" +
                              c.rows + "]);";
    const std::string columns = "CAST(q.k AS VARCHAR), CAST(q.d AS VARCHAR), q.x, q.y";
    EXPECT_EQ(ts::rows_on_both_emitters(query, columns), c.expected);
    expect_serving_rows(query, columns, c.expected);
  }
  // Operands that formulas compute and a quotient of another's result.
  const std::string shapes =
      "WITH k := INPUT(DECIMAL(12, 2)), d := INPUT(DECIMAL(6, 2)) SELECT k, X := (k + 0.01) // "
      "(d * 2), Y := X // 3, Z := TRY_DIVIDE_TYPE(k - 1, d - 1.5) FOR (k, d) := "
      "BIND_VALUES(ARRAY[ROW(4.99::DECIMAL(12, 2), 1.25::DECIMAL(6, 2)), ROW(-4.99, 1.50), "
      "ROW(100.00, -0.25), "
      "ROW(NULL::DECIMAL(12, 2), 1.00)]);";
  const std::vector<std::string> expected = {"-4.99|-1.66|-0.55|NULL", "4.99|2.00|0.67|-15.96",
                                             "100.00|-200.02|-66.67|-56.57", "NULL|NULL|NULL|NULL"};
  EXPECT_EQ(ts::rows_on_both_emitters(shapes, "q.k, q.x, q.y, q.z"), expected);
  expect_serving_rows(shapes, "q.k, q.x, q.y, q.z", expected);
}

// Digits the serving runtime cannot divide exactly stop the query on their row rather than lose
// them, and scales that leave no digit for the operands are refused at the call.
TEST_F(ServingArithmeticRequests, DecimalQuotientsTooWideStopOrAreRefused) {
  const std::string query =
      "WITH k := INPUT(DECIMAL(38, 0)) SELECT X := k // 2 FOR k := "
      "BIND_VALUES(ARRAY['12345678901234567890123'::DECIMAL(38, 0), 7::DECIMAL(38, 0), "
      "NULL::DECIMAL(38, 0), -5::DECIMAL(38, 0)]);";
  EXPECT_EQ(ts::rows_on_both_emitters(query, "q.x"),
            (std::vector<std::string>{"-3", "4", "6172839450617283945062", "NULL"}));
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const auto serving = rows(query, "q.x", LanguageEnum::DATAFUSION, emitter);
    ASSERT_EQ(serving.size(), 1u);
    EXPECT_TRUE(serving[0].starts_with("error: Conversion Error")) << serving[0];
    EXPECT_NE(serving[0].find("An operand of the quotient has more digits than the serving "
                              "runtime divides exactly"),
              std::string::npos)
        << serving[0];
  }
  for (const char* call : {"a // b", "TRY_DIVIDE_TYPE(a, b)", "k // b"}) {
    std::vector<std::string> messages;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(call);
      try {
        ts::compile_request(std::string("WITH a := INPUT(DECIMAL(38, 2)), b := INPUT(DECIMAL(38, "
                                        "20)), k := INPUT(BIGINT) SELECT q := ") +
                                call +
                                " FOR (a, b, k) := BIND_VALUES(ARRAY[ROW(1.5::DECIMAL(38, 2), "
                                "2.5::DECIMAL(38, 20), 3::BIGINT)]);",
                            LanguageEnum::DATAFUSION, emitter, "default");
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_TRUE(e.code.ends_with("DIVIDE-TYPE-NOT-SUPPORTED-DIALECT")) << e.code;
        EXPECT_NE(e.message.find(" when defining feature Q"), std::string::npos) << e.message;
        messages.push_back(e.message);
      }
    }
    if (messages.size() == 2) {
      EXPECT_EQ(messages[0], messages[1]);
    }
  }
}

// `/` divides as DuckDB does, and a zero divisor stops it where the dividend is known, where the
// serving runtime's own division would give an infinity.
TEST_F(ServingArithmeticRequests, AFloatQuotientStopsAtAZeroDivisorAsOnDuckDb) {
  const std::string head = "WITH k := INPUT(BIGINT), d := INPUT(BIGINT) SELECT\n    k,\n    X "
                           ":= k / d\nFOR (k, d) := BIND_VALUES(ARRAY[ROW(NULL::BIGINT, 0), ";
  const std::string query = head + "ROW(7, 2), ROW(-7, 2), ROW(1, 4)]);";
  const std::vector<std::string> expected = {"-7|-3.5", "1|0.25", "7|3.5", "NULL|NULL"};
  EXPECT_EQ(ts::rows_on_both_emitters(query, "q.k, q.x"), expected);
  expect_serving_rows(query, "q.k, q.x", expected);
  expect_stop(head + "ROW(7, 2), ROW(-7, 2), ROW(1, 0)]);",
              "Division by zero when defining feature X (line 3, column 9).");
}

// A chain of integer sums, differences, negations and the products among them is checked once,
// at its top, over the columns of its operands: no step of its own for a product inside a sum, no
// product of DOUBLEs standing for the exact one, each operand read from the step that computes it.
// It gives DuckDB's rows over bound columns with NULL rows on both emitters at several levels; a
// total past the type stops with the top's coded stop, one whose terms pass every DECIMAL too
// (the chain is then computed no further), and a NULL operand beside such terms gives NULL.
TEST_F(ServingArithmeticRequests, ChainsOfSumsAndProductsAreCheckedOnceAtTheirTop) {
  const std::string head =
      "WITH a := INPUT(BIGINT), b := INPUT(BIGINT), i := INPUT(INT) SELECT\n    a,\n    p := a - "
      "b * 3 + 4,\n    q := a * b - b * 2 + -a,\n    r := -(a * b * 2),\n    j := i * i + i\nFOR "
      "(a, "
      "b, i) := BIND_VALUES(ARRAY[";
  const std::string query = head + "ROW(1, 2, 3::INT), ROW(NULL::BIGINT, 3, NULL::INT), ROW(5, "
                                   "NULL::BIGINT, -46340::INT), ROW(-7, 4, 0::INT)]);";
  const std::vector<std::string> expected = {"-7|-15|-29|56|0", "1|-1|-3|-4|12",
                                             "5|NULL|NULL|NULL|2147349260",
                                             "NULL|NULL|NULL|NULL|NULL"};
  ts::expect_serving_rows_read_into_duckdb(query, "q.a, q.p, q.q, q.r, q.j", expected);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template" : "tree");
    std::string sql = ts::compile_request(query, LanguageEnum::DATAFUSION, emitter, "default");
    for (char& c : sql)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The features' steps, after the rows the binding gives.
    ASSERT_NE(sql.find("STEP_"), std::string::npos) << sql;
    sql = sql.substr(sql.find("STEP_"));
    // The products are terms of their sums: checked with the sum, in its step.
    EXPECT_EQ(sql.find("MULTIPLY-OUT-OF-RANGE"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("UNNAMED_FEATURE"), std::string::npos) << sql;
    for (const char* shape : {"->", "(SELECT", "MAKE_ARRAY("})
      EXPECT_EQ(sql.find(shape), std::string::npos) << shape << "\n" << sql;
    // One check a chain: each feature's stop is written in its two branches, no more.
    for (const char* stop : {"ADD-OUT-OF-RANGE: ADDITION RESULT IS OUT OF RANGE FOR BIGINT WHEN "
                             "DEFINING FEATURE P ",
                             "ADD-OUT-OF-RANGE: ADDITION RESULT IS OUT OF RANGE FOR BIGINT WHEN "
                             "DEFINING FEATURE Q ",
                             "NEGATE-OUT-OF-RANGE: NEGATION RESULT IS OUT OF RANGE FOR BIGINT "
                             "WHEN DEFINING FEATURE R ",
                             "ADD-OUT-OF-RANGE: ADDITION RESULT IS OUT OF RANGE FOR INTEGER WHEN "
                             "DEFINING FEATURE J "}) {
      std::size_t count = 0;
      for (std::size_t at = sql.find(stop); at != std::string::npos; at = sql.find(stop, at + 1))
        ++count;
      EXPECT_EQ(count, 2u) << stop << "\n" << sql;
    }
  }
  // A product past the BIGINT that the sum brings back within it is exact; a NULL operand beside
  // terms past every DECIMAL gives NULL, as DuckDB gives where it does not stop.
  struct Back {
    const char* formula;
    const char* rows;
    std::vector<std::string> expected; // a|x
  };
  const Back backs[] = {
      {"a - b * 3 + 4",
       "ROW(9000000000000000000, 4000000000000000000), ROW(2, -3)",
       {"2|15", "9000000000000000000|-2999999999999999996"}},
      {"a * a * a * a + b",
       "ROW(4000000000000000000, NULL::BIGINT), ROW(2, -3)",
       {"2|13", "4000000000000000000|NULL"}},
  };
  for (const Back& c : backs)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const char* level : {"default", "none", "flat_collapsed_opt"}) {
        const std::string back =
            std::string("WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT a, x := ") + c.formula +
            " FOR (a, b) := BIND_VALUES(ARRAY[" + c.rows + "]);";
        SCOPED_TRACE(back + " at " + level);
        const std::string serving =
            ts::compile_request(back, LanguageEnum::DATAFUSION, emitter, level);
        EXPECT_EQ(ts::duckdb_rows("SELECT q.a, q.x FROM (" + ts::serving_sql_on_duckdb(serving) +
                                  ") AS q ORDER BY ALL"),
                  c.expected)
            << serving;
      }
  // Past the type: the total, and terms past every DECIMAL, which the chain computes no further.
  const auto stop = [&](const std::string& formula, const std::string& row,
                        const std::string& text) {
    const std::string request =
        "WITH k := INPUT(BIGINT), x := INPUT(BIGINT) SELECT\n    k,\n    y "
        ":= " +
        formula + "\nFOR (k, x) := BIND_VALUES(ARRAY[ROW(1, NULL::BIGINT), " + row + "]);";
    SCOPED_TRACE(request);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const char* level : {"default", "none", "flat_collapsed_opt"}) {
        SCOPED_TRACE(level);
        const std::string serving =
            ts::compile_request(request, LanguageEnum::DATAFUSION, emitter, level);
        const auto stopped = ts::duckdb_rows(ts::serving_sql_on_duckdb(serving));
        ASSERT_EQ(stopped.size(), 1u) << serving;
        EXPECT_TRUE(stopped[0].starts_with("error: Conversion Error")) << stopped[0];
        EXPECT_NE(stopped[0].find("'" + text + "'"), std::string::npos) << stopped[0];
      }
  };
  stop("k - x * 3 + 4", "ROW(0, 4000000000000000000)",
       "ADD-OUT-OF-RANGE: Addition result is out of range for BIGINT when defining feature Y "
       "(line 3, column 9).");
  stop("k * k * k * k + x", "ROW(4000000000000000000, 1)",
       "ADD-OUT-OF-RANGE: Addition result is out of range for BIGINT when defining feature Y "
       "(line 3, column 9).");
  stop("x * k * k * k", "ROW(4000000000000000000, 3)",
       "MULTIPLY-OUT-OF-RANGE: Multiplication result is out of range for BIGINT when defining "
       "feature Y (line 3, column 9).");
  stop("-(k * x) - x", "ROW(-9223372036854775807 - 1, 2)",
       "SUBTRACT-OUT-OF-RANGE: Subtraction result is out of range for BIGINT when defining feature "
       "Y (line 3, column 9).");
}

} // namespace
} // namespace tarnvale::translator::functions::sql
