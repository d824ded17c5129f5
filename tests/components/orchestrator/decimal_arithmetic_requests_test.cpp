// DECIMAL arithmetic near the 38-digit limit in whole requests: over bound columns with NULL rows
// the engine's type of each operation keeps every digit it can give (DuckDB's own keeps two narrow
// operands at 18 digits), both emitters give DuckDB's own values, and an operation DuckDB refuses
// (a product whose scale passes 38) or a DECIMAL type no target holds is refused at compile time on
// every target. BigQuery casts the DECIMALs that pass its NUMERIC to BIGNUMERIC and gives the same
// rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;
namespace gsql = tarnvale::testing_support::googlesql;

class DecimalArithmeticRequests : public ts::CatalogueRequestTest {};

// The bound rows of (a, b): values, and a NULL on either side. The products stay below 1, which
// DECIMAL(38,38) holds.
std::string bound_rows(const std::string& a_type, const std::string& b_type) {
  const std::string a = "::" + a_type;
  const std::string b = "::" + b_type;
  return " FOR (a, b) := BIND_VALUES(ARRAY[ROW(0.5" + a + ", 0.25" + b + "), ROW(-0.375" + a +
         ", 0.5" + b + "), ROW(NULL" + a + ", 0.25" + b + "), ROW(0.25" + a + ", NULL" + b + ")])";
}

// DuckDB's own rows of `expression` over the same values.
std::vector<std::string> duckdb_own_rows(const std::string& expression, const std::string& a_type,
                                         const std::string& b_type) {
  auto row = [&](const std::string& a, const std::string& b) {
    return "(CAST(" + a + " AS " + a_type + "), CAST(" + b + " AS " + b_type + "))";
  };
  return ts::duckdb_rows("SELECT CAST(" + expression + " AS VARCHAR), typeof(" + expression +
                         ") FROM (VALUES " + row("0.5", "0.25") + ", " + row("-0.375", "0.5") +
                         ", " + row("NULL", "0.25") + ", " + row("0.25", "NULL") +
                         ") AS t(a, b) ORDER BY ALL");
}

TEST_F(DecimalArithmeticRequests, ResultTypesAndRowsAreDuckDbsAtTheWidthLimit) {
  struct Case {
    const char* a_type;
    const char* b_type;
    const char* expression;
    const char* type; // the engine's type on DuckDB, which DuckDB's typeof of the column gives
  };
  const Case cases[] = {
      // Products: the scales add, and the widths, up to 38.
      {"DECIMAL(36,22)", "DECIMAL(36,16)", "a * b", "DECIMAL(38,38)"},
      {"DECIMAL(20,2)", "DECIMAL(20,2)", "a * b", "DECIMAL(38,4)"},
      {"DECIMAL(10,2)", "DECIMAL(10,2)", "a * b", "DECIMAL(20,4)"},
      {"DECIMAL(8,2)", "DECIMAL(10,2)", "a * b", "DECIMAL(18,4)"},
      {"DECIMAL(18,17)", "DECIMAL(2,1)", "a * b", "DECIMAL(20,18)"},
      {"DECIMAL(36,22)", "DECIMAL(2,2)", "a * b * 0.5::DECIMAL(1,1)", "DECIMAL(38,25)"},
      // Sums and differences: one more digit, within 38.
      {"DECIMAL(38,30)", "DECIMAL(10,2)", "a + b", "DECIMAL(38,30)"},
      {"DECIMAL(37,1)", "DECIMAL(37,1)", "a - b", "DECIMAL(38,1)"},
      {"DECIMAL(18,2)", "DECIMAL(18,10)", "a - b", "DECIMAL(27,10)"},
      {"DECIMAL(18,4)", "DECIMAL(18,4)", "a + b", "DECIMAL(19,4)"},
      {"DECIMAL(4,2)", "DECIMAL(4,2)", "a + b", "DECIMAL(5,2)"},
      // Remainders: DuckDB gives DOUBLE where the DECIMAL would pass 38 digits.
      {"DECIMAL(31,22)", "DECIMAL(31,22)", "a % b", "DECIMAL(31,22)"},
      {"DECIMAL(18,2)", "DECIMAL(18,10)", "a % b", "DECIMAL(26,10)"},
      {"DECIMAL(38,2)", "DECIMAL(4,3)", "a % b", "DOUBLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a_type) + ", " + c.b_type + ": " + c.expression);
    const std::string query = std::string("WITH a := INPUT(") + c.a_type + "), b := INPUT(" +
                              c.b_type + ") SELECT x := " + c.expression + ", t := TYPEOF(" +
                              c.expression + ")" + bound_rows(c.a_type, c.b_type);
    const auto own = duckdb_own_rows(c.expression, c.a_type, c.b_type);
    ASSERT_EQ(own.size(), 4u);
    ASSERT_FALSE(own.front().starts_with("error")) << own.front();
    // The engine's column holds DuckDB's values in its own type, and names that type.
    std::vector<std::string> expected;
    for (const std::string& row : own)
      expected.push_back(row.substr(0, row.rfind('|')) + "|" + c.type + "|" + c.type);
    EXPECT_EQ(ts::rows_on_both_emitters(query, "CAST(q.X AS VARCHAR), typeof(q.X), q.T",
                                        {"default", "none"}),
              expected);
  }
}

// Sums, differences and products of narrow DECIMALs past 18 digits: DuckDB, which would compute
// them in 64 bits and stop, gives every digit, as BigQuery does and as Trino's SQL read into
// DuckDB does (Trino keeps the digits as the declared type does); a key both added and selected,
// an integer factor on either side, a product of three, a NULL row.
TEST_F(DecimalArithmeticRequests, NarrowOperandsGiveEveryDigitPastEighteen) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH x := INPUT(DECIMAL(18, 4)), y := INPUT(DECIMAL(18, 4)), i := INPUT(INT) SELECT x, "
       "p := x * y, s := x + y, d := y - x, ix := i * x, xi := x * i FOR CROSS x := "
       "BIND_VALUES(ARRAY(99999999999999.9999::DECIMAL(18, 4), -99999999999999.9999::DECIMAL(18, "
       "4), NULL::DECIMAL(18, 4))), y := BIND_VALUES(ARRAY(12345.6788::DECIMAL(18, 4), "
       "99999999999999.9998::DECIMAL(18, 4))), i := BIND_VALUES(ARRAY(2147483647::INT))",
       {"X", "P", "S", "D", "IX", "XI"},
       {"99999999999999.9999|1234567879999999998.76543212|100000000012345.6787|"
        "-99999999987654.3211|214748364699999999785251.6353|214748364699999999785251.6353",
        "99999999999999.9999|9999999999999999970000000000.00000002|199999999999999.9997|-0.0001|"
        "214748364699999999785251.6353|214748364699999999785251.6353",
        "-99999999999999.9999|-1234567879999999998.76543212|-99999999987654.3211|"
        "100000000012345.6787|-214748364699999999785251.6353|-214748364699999999785251.6353",
        "-99999999999999.9999|-9999999999999999970000000000.00000002|-0.0001|"
        "199999999999999.9997|-214748364699999999785251.6353|-214748364699999999785251.6353",
        "NULL|NULL|NULL|NULL|NULL|NULL", "NULL|NULL|NULL|NULL|NULL|NULL"}},
      {"WITH k := INPUT(BIGINT), d := INPUT(DECIMAL(10,2)) SELECT k, sq := d * d, cu := d * d * "
       "d, s := k + d * d FOR (k, d) := BIND_VALUES(ARRAY(ROW(3, 12345678.99::DECIMAL(10,2)), "
       "ROW(4, -99999999.99::DECIMAL(10,2)), ROW(5, NULL::DECIMAL(10,2))))",
       {"K", "SQ", "CU", "S"},
       {"3|152415789724127.4201|1881676412941417786411.473699|152415789724130.4201",
        "4|9999999998000000.0001|-999999999700000000029999.999999|9999999998000004.0001",
        "5|NULL|NULL|NULL"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

TEST_F(DecimalArithmeticRequests, AggregatesOfWideDecimalsAreDuckDbs) {
  const std::string query =
      "WITH a := INPUT(DECIMAL(38,30)), b := INPUT(DECIMAL(31,22)) "
      "SELECT s := SUM(a * 1::DECIMAL(1,0)), sb := SUM(b), m := AVG(b), ts := TYPEOF(SUM(b)), "
      "tm := TYPEOF(AVG(b))" +
      bound_rows("DECIMAL(38,30)", "DECIMAL(31,22)");
  EXPECT_EQ(ts::rows_on_both_emitters(
                query,
                "CAST(q.S AS VARCHAR), typeof(q.S), CAST(q.SB AS VARCHAR), typeof(q.SB), "
                "CAST(q.M AS VARCHAR), q.TS, q.TM",
                {"default", "none"}),
            std::vector<std::string>{
                "0.375000000000000000000000000000|DECIMAL(38,30)|1.0000000000000000000000|"
                "DECIMAL(38,22)|0.3333333333333333|DECIMAL(38,22)|DOUBLE"});
}

TEST_F(DecimalArithmeticRequests, TypesNoTargetHoldsAreRefusedAtCompileTime) {
  struct Case {
    const char* query;
    const char* code;
  };
  const Case cases[] = {
      {"SELECT j := (1.50::DECIMAL(31,22) * 7.00::DECIMAL(31,22));",
       "DECIMAL-MULTIPLY-SCALE-OUT-OF-RANGE"},
      {"WITH v := INPUT(DECIMAL(36,22)) SELECT k := v * 0.01::DECIMAL(36,22) * "
       "0.5::DECIMAL(36,22) FOR v := BIND_VALUES(ARRAY[1.5::DECIMAL(36,22), "
       "NULL::DECIMAL(36,22)]);",
       "DECIMAL-MULTIPLY-SCALE-OUT-OF-RANGE"},
      // Within 38 for each factor, past it for the product of the first two.
      {"WITH v := INPUT(DECIMAL(20,20)) SELECT k := v * v * 1::DECIMAL(1,0) "
       "FOR v := BIND_VALUES(ARRAY[0.5::DECIMAL(20,20), NULL::DECIMAL(20,20)]);",
       "DECIMAL-MULTIPLY-SCALE-OUT-OF-RANGE"},
      {"SELECT j := 1.5::DECIMAL(3,4);", "DECIMAL-PARAMETERS-OUT-OF-RANGE"},
      {"SELECT j := CAST(1.5 AS DECIMAL(39,2));", "DECIMAL-PARAMETERS-OUT-OF-RANGE"},
      {"SELECT j := CAST(1.5 AS DECIMAL(0,0));", "DECIMAL-PARAMETERS-OUT-OF-RANGE"},
      {"WITH v := INPUT(DECIMAL(3,4)) SELECT k := v "
       "FOR v := BIND_VALUES(ARRAY[NULL::DECIMAL(3,4)]);",
       "DECIMAL-PARAMETERS-OUT-OF-RANGE"},
  };
  for (const Case& c : cases)
    for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY,
                                  LanguageEnum::DATAFUSION})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(std::string(c.query) + " on " + std::string(shared::member_name(language)));
        try {
          const std::string sql = ts::compile_request(c.query, language, emitter);
          ADD_FAILURE() << "compiled:\n" << sql;
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, c.code) << e.what();
        }
      }
}

TEST_F(DecimalArithmeticRequests, OtherTargetsKeepTheirOwnDecimalRules) {
  // Trino and the serving runtime widen a narrow product and sum past 18 digits.
  const std::string query =
      "WITH a := INPUT(DECIMAL(10,2)) SELECT p := TYPEOF(a * 0.5::DECIMAL(10,2)), "
      "s := TYPEOF(a + 0.5::DECIMAL(18,2)), r := TYPEOF(a % 0.5::DECIMAL(4,3)) "
      "FOR a := BIND_VALUES(ARRAY[1.5::DECIMAL(10,2), NULL::DECIMAL(10,2)])";
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION}) {
    const std::string sql = ts::compile_request(query, language, SqlEmitter::SQLGLOT);
    EXPECT_NE(sql.find("'DECIMAL(20,4)'"), std::string::npos) << sql;
    EXPECT_NE(sql.find("'DECIMAL(19,2)'"), std::string::npos) << sql;
    EXPECT_NE(sql.find("'DECIMAL(4,3)'"), std::string::npos) << sql;
  }
}

// A row's cells with the trailing zeros of their fractions dropped: BigQuery writes a DECIMAL
// without them, DuckDB with its scale's digits.
std::string without_trailing_zeros(const std::string& row) {
  std::string out;
  std::size_t start = 0;
  while (start <= row.size()) {
    std::size_t end = std::min(row.find('|', start), row.size());
    std::string cell = row.substr(start, end - start);
    if (cell.find('.') != std::string::npos && cell.find_first_of("eE") == std::string::npos) {
      cell.erase(cell.find_last_not_of('0') + 1);
      if (cell.back() == '.')
        cell.pop_back();
    }
    out += (start == 0 ? "" : "|") + cell;
    start = end + 1;
  }
  return out;
}

TEST_F(DecimalArithmeticRequests, BigQueryCastsWideDecimalsToBigNumericAndGivesDuckDbsRows) {
  // One bound column a request: scales past NUMERIC's 9 and whole parts past its 29 digits, and a
  // product of two NUMERICs whose scale passes 9.
  const std::string queries[] = {
      "WITH v := INPUT(DECIMAL(31,22)) SELECT v, s := v + 1.25::DECIMAL(31,22), "
      "p := v * 2.5::DECIMAL(7,2), w := v * 3::DECIMAL(36,0), n := v * 0.5::DECIMAL(4,1) "
      "FOR v := BIND_VALUES(ARRAY[1.5::DECIMAL(31,22), NULL::DECIMAL(31,22), "
      "-0.0000000000000000000125::DECIMAL(31,22)])",
      "WITH v := INPUT(DECIMAL(10,5)) SELECT v, s := v + 1.25::DECIMAL(31,22), "
      "p := v * 0.00003::DECIMAL(10,5), w := v * 123456789012345678901.5::DECIMAL(28,7), "
      "n := v * 0.5::DECIMAL(4,1) "
      "FOR v := BIND_VALUES(ARRAY[0.00001::DECIMAL(10,5), NULL::DECIMAL(10,5), "
      "-12345.67891::DECIMAL(10,5)])",
      // The type-preserving division keeps the dividend's wide DECIMAL, its scale past 9.
      "WITH v := INPUT(DECIMAL(31,22)) SELECT v, s := v // 4::DECIMAL(31,22), "
      "p := v // -0.5::DECIMAL(31,22), w := v // 3::DECIMAL(36,0), n := v // 0.5::DECIMAL(4,1) "
      "FOR v := BIND_VALUES(ARRAY[1.5::DECIMAL(31,22), NULL::DECIMAL(31,22), "
      "-0.0000000000000000000125::DECIMAL(31,22)])",
  };
  for (const std::string& query : queries) {
    SCOPED_TRACE(query);
    std::vector<std::string> expected = ts::rows_on_both_emitters(
        query,
        "CAST(q.V AS VARCHAR), CAST(q.S AS VARCHAR), CAST(q.P AS VARCHAR), "
        "CAST(q.W AS VARCHAR), CAST(q.N AS VARCHAR)",
        {"default"});
    ASSERT_EQ(expected.size(), 3u);
    ASSERT_FALSE(expected.front().starts_with("error")) << expected.front();
    for (std::string& row : expected)
      row = without_trailing_zeros(row);
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> sql;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      sql.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
      EXPECT_NE(sql.back().find("BIGNUMERIC("), std::string::npos) << sql.back();
    }
    const auto answers = gsql::rows_of_each(sql);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      std::vector<std::string> rows;
      for (const std::string& row : answers[i])
        rows.push_back(without_trailing_zeros(row));
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, expected) << sql[i];
    }
  }
}

// A literal's DECIMAL type holds every digit written: past 38 no target holds it, and the literal
// is refused where it stands on every target, a typed literal and one inside a binding alike.
TEST_F(DecimalArithmeticRequests, LiteralsPastThirtyEightDigitsAreRefusedWhereWritten) {
  struct Case {
    const char* query;
    const char* written;
  };
  const Case cases[] = {
      {"SELECT x := 123456789012345678901234567890123456789.5", "123456789012345678901234567890"},
      {"SELECT x := -12345678901234567890123456789012345678.5", "-1234567890"},
      {"SELECT x := DECIMAL '123456789012345678901234567890123456789.5'", "DECIMAL '"},
      {"SELECT x := 0.00000000000000000000000000000000000000015", "0.000000"},
      {"SELECT x := 1.500000000000000000000000000000000000000", "1.5000"},
      {"WITH v := INPUT(DECIMAL(38,1)) SELECT v, y := v * 2\n"
       "FOR v := BIND_VALUES(ARRAY[1.5::DECIMAL(38,1), 1234567890123456789012345678901234567890.5, "
       "NULL::DECIMAL(38,1)])",
       "1234567890123456789012345678901234567890.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ts::expect_refused_where_written(c.query, c.written, "LITERAL-DECIMAL-OUT-OF-RANGE",
                                     "a DECIMAL holds at most 38");
    for (LanguageEnum language :
         {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(shared::member_name(language));
        try {
          ADD_FAILURE() << "compiled:\n" << ts::compile_request(c.query, language, emitter);
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "LITERAL-DECIMAL-OUT-OF-RANGE") << e.what();
        }
      }
  }
}

// At 38 digits a literal keeps them all: in the whole part or in the fraction, over a bound column
// with a NULL row, on DuckDB, on BigQuery's evaluator and as Trino's SQL read into DuckDB.
TEST_F(DecimalArithmeticRequests, LiteralsOfThirtyEightDigitsKeepEveryDigit) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH v := INPUT(DECIMAL(38,1)) SELECT v, n := v * -1, "
       "k := 1234567890123456789012345678901234567.5 "
       "FOR v := BIND_VALUES(ARRAY[-1234567890123456789012345678901234567.5, 0.5::DECIMAL(38,1), "
       "NULL::DECIMAL(38,1)])",
       {"V", "N", "K"},
       {"-1234567890123456789012345678901234567.5|1234567890123456789012345678901234567.5|"
        "1234567890123456789012345678901234567.5",
        "0.5|-0.5|1234567890123456789012345678901234567.5",
        "NULL|NULL|1234567890123456789012345678901234567.5"}},
      {"WITH v := INPUT(DECIMAL(38,37)) SELECT v, n := -v "
       "FOR v := BIND_VALUES(ARRAY[1.2345678901234567890123456789012345678, "
       "NULL::DECIMAL(38,37)])",
       {"V", "N"},
       {"1.2345678901234567890123456789012345678|-1.2345678901234567890123456789012345678",
        "NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

} // namespace
} // namespace tarnvale::translator::functions::sql
