// Functions whose SQL runs once per row, in whole requests on DuckDB: their arguments come from
// columns (computed ones included, with NULL rows), the rows are the same through both emitters at
// every optimisation level, and the SQL binds no value by a lambda over a one-element list (a list
// built, a lambda run and an element taken per row, several times slower than the plain
// expression); a value read twice is read from the column of an earlier step.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "sqltree/transpile.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

class PerRowFormsRequests : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  // A lambda over a list of one element written out: DuckDB's list_transform([x], ...) and
  // Trino's TRANSFORM(ARRAY[x], ...), as either emitter prints them.
  static bool binds_by_lambda(const std::string& sql) {
    static const std::regex one_element(R"((LIST_TRANSFORM|TRANSFORM)\(\s*(ARRAY\s*)?\[)",
                                        std::regex::icase);
    return std::regex_search(sql, one_element);
  }

  struct Case {
    std::string select; // features over the bound columns
    std::string columns;
    std::vector<std::string> rows;
  };

  // Each case over `inputs` bound to `bound`: its rows at every level on both emitters, and
  // DuckDB's and Trino's SQL of both emitters free of one-element lambdas.
  void expect_cases(const std::string& inputs, const std::string& bound,
                    const std::vector<Case>& cases,
                    const std::vector<LanguageEnum>& languages = {LanguageEnum::DUCKDB,
                                                                  LanguageEnum::TRINO}) {
    for (const Case& c : cases) {
      const std::string query = "WITH " + inputs + " SELECT " + c.select + " FOR " + bound + ";";
      SCOPED_TRACE(query);
      EXPECT_EQ(ts::rows_on_both_emitters(query, c.columns), c.rows);
      for (LanguageEnum language : languages)
        for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
          const std::string sql = ts::compile_request(query, language, emitter);
          EXPECT_FALSE(binds_by_lambda(sql)) << sql;
        }
    }
  }

  std::unique_ptr<ts::CompileStagesScope> stages_;
};

// The text, the delimiter and the index from columns and from features over them; a NULL in any
// place gives NULL, a part past either end ''.
TEST_F(PerRowFormsRequests, SplitAndSplitPartOverColumns) {
  expect_cases("k := INPUT(BIGINT), s := INPUT(VARCHAR), d := INPUT(VARCHAR), n := INPUT(BIGINT)",
               "(k, s, d, n) := BIND_VALUES(ARRAY(ROW(1, 'a-b-c', '-', 2), ROW(2, 'a,b', ',', 5), "
               "ROW(3, NULL::VARCHAR, '-', 1), ROW(4, 'a-b', NULL::VARCHAR, 1), "
               "ROW(5, 'a-b', '-', NULL::BIGINT)))",
               {{"k, p := SPLIT_PART(s, d, n), "
                 "u := SPLIT_PART(UPPER(s), LOWER(d), CASE WHEN k = 1 THEN 3 ELSE n END)",
                 "CAST(k AS VARCHAR) || ':' || COALESCE(p, 'NULL') || ':' || COALESCE(u, 'NULL')",
                 {"1:b:C", "2::", "3:NULL:NULL", "4:NULL:NULL", "5:NULL:NULL"}},
                {"k, a := SPLIT(s, d), b := SPLIT(UPPER(s), LOWER(d))",
                 "CAST(k AS VARCHAR) || ':' || COALESCE(CAST(a AS VARCHAR), 'NULL') || ':' || "
                 "COALESCE(CAST(b AS VARCHAR), 'NULL')",
                 {"1:[a, b, c]:[A, B, C]", "2:[a, b]:[A, B]", "3:NULL:NULL", "4:NULL:NULL",
                  "5:[a, b]:[A, B]"}}});
  // Trino's split by a limit from a column (its rows are Trino's own test's).
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(
        "WITH s := INPUT(VARCHAR), n := INPUT(BIGINT) SELECT x := SPLIT(s, '-', n) FOR (s, n) := "
        "BIND_VALUES(ARRAY(ROW('a-b-c', 2)));",
        LanguageEnum::TRINO, emitter);
    EXPECT_FALSE(binds_by_lambda(sql)) << sql;
  }
}

// SUBSTR without a length and the pads, from columns and features over them: a start counted
// from the end, one before the text, a negative length, an empty fill and NULLs.
TEST_F(PerRowFormsRequests, SubstringsAndPadsOverColumns) {
  expect_cases("k := INPUT(BIGINT), s := INPUT(VARCHAR), n := INPUT(BIGINT), f := INPUT(VARCHAR)",
               "(k, s, n, f) := BIND_VALUES(ARRAY(ROW(1, 'abcdef', 3, '*'), "
               "ROW(2, 'abcdef', -2, ''), ROW(3, 'abc', -9, '-'), ROW(4, NULL::VARCHAR, 1, '*'), "
               "ROW(5, 'abc', NULL::BIGINT, NULL::VARCHAR)))",
               {{"k, x := SUBSTR(s, n), y := SUBSTR(UPPER(s), CASE WHEN k = 1 THEN 0 ELSE n END)",
                 "CAST(k AS VARCHAR) || ':' || COALESCE(x, 'NULL') || ':' || COALESCE(y, 'NULL')",
                 {"1:cdef:ABCDEF", "2:ef:EF", "3:abc:ABC", "4:NULL:NULL", "5:NULL:NULL"}},
                {"k, x := LPAD(s, n, f), y := RPAD(UPPER(s), CASE WHEN k = 1 THEN 8 ELSE n END, f)",
                 "CAST(k AS VARCHAR) || ':' || COALESCE(x, 'NULL') || ':' || COALESCE(y, 'NULL')",
                 {"1:abc:ABCDEF**", "2::", "3::", "4:NULL:NULL", "5:NULL:NULL"}}});
}

// SUBSTR with a length from columns and from features over them: a start counted from the end,
// one at 0 and one before the text, a negative length taken backwards, a span that ends before
// the text, a length past its end and NULL in each place; Trino's SQL gives DuckDB's rows, and
// BigQuery's too.
TEST_F(PerRowFormsRequests, SubstringsWithALengthOverColumns) {
  const std::string inputs =
      "k := INPUT(BIGINT), s := INPUT(VARCHAR), n := INPUT(BIGINT), m := INPUT(BIGINT)";
  const std::string bound =
      "(k, s, n, m) := BIND_VALUES(ARRAY(ROW(1, 'abcdef', 2, 3), ROW(2, 'abcdef', -2, 5), "
      "ROW(3, 'abcdef', 0, 2), ROW(4, 'abcdef', 4, -2), ROW(5, 'abc', -9, 7), "
      "ROW(6, 'abc', -9, 3), ROW(7, 'abc', 9, -8), ROW(8, 'abc', 2, -3), "
      "ROW(9, NULL::VARCHAR, 1, 1), ROW(10, 'abc', NULL::BIGINT, 1), "
      "ROW(11, 'abc', 1, NULL::BIGINT)))";
  const std::string select = "k, x := SUBSTR(s, n, m), y := SUBSTR(UPPER(s), n + 1, m * 2 - k), "
                             "z := SUBSTR(x || y, k - 5, -k)";
  const std::string columns = "CAST(k AS VARCHAR) || ':' || COALESCE(x, 'NULL') || ':' || "
                              "COALESCE(y, 'NULL') || ':' || COALESCE(z, 'NULL')";
  // In DuckDB's order of the texts.
  const std::vector<std::string> rows = {
      "10:NULL:NULL:NULL", "11:NULL:NULL:NULL", "1:bcd:CDEF:d", "2:ef:F:",     "3:a:A:",
      "4:bc:ABCD:cABC",    "5:a:ABC:",          "6:::",         "7:abc:ABC:a", "8:a:AB:aA",
      "9:NULL:NULL:NULL"};
  expect_cases(inputs, bound, {{select, columns, rows}});
  std::vector<std::string> piped;
  for (std::string row : rows) {
    std::replace(row.begin(), row.end(), ':', '|');
    piped.push_back(row);
  }
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH " + inputs + " SELECT " + select + " FOR " + bound + ";",
       {"K", "X", "Y", "Z"},
       piped}};
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
}

// Float division and remainder over computed operands: DIVIDE, DIVIDE_TYPE and MODULO of DOUBLEs,
// one over another's result, a NULL in either place; Trino's SQL gives DuckDB's rows, and a zero
// divisor of a known dividend stops its query as DuckDB's (Trino's own would give an infinity or
// NaN).
TEST_F(PerRowFormsRequests, FloatDivisionsOverColumns) {
  const std::string inputs = "k := INPUT(BIGINT), f := INPUT(DOUBLE), g := INPUT(DOUBLE)";
  const std::string select = "k, q := (f * 2e0) / (g - 1e0), t := DIVIDE_TYPE(f + 1e0, g * 2e0), "
                             "m := MODULO(f * 3e0, g + 1e0), w := q / t";
  const std::string columns = "CAST(k AS VARCHAR) || ':' || COALESCE(CAST(q AS VARCHAR), 'NULL') "
                              "|| ':' || COALESCE(CAST(t AS VARCHAR), 'NULL') || ':' || "
                              "COALESCE(CAST(m AS VARCHAR), 'NULL') || ':' || "
                              "COALESCE(CAST(w AS VARCHAR), 'NULL')";
  const auto query = [&](const std::string& rows) {
    return "WITH " + inputs + " SELECT " + select + " FOR (k, f, g) := BIND_VALUES(ARRAY(" + rows +
           "));";
  };
  const std::string rows = "ROW(1, 3e0, 4e0), ROW(2, -2.5e0, 3e0), ROW(3, NULL::DOUBLE, 1e0), "
                           "ROW(4, 1e0, NULL::DOUBLE)";
  expect_cases(inputs, "(k, f, g) := BIND_VALUES(ARRAY(" + rows + "))",
               {{select,
                 columns,
                 {"1:2.0:0.5:4.0:4.0", "2:-2.5:-0.25:-3.5:10.0", "3:NULL:NULL:NULL:NULL",
                  "4:NULL:NULL:NULL:NULL"}}});
  const std::vector<ts::RequestRowsCase> cases = {
      {query(rows),
       {"K", "Q", "T", "M", "W"},
       {"1|2.0|0.5|4.0|4.0", "2|-2.5|-0.25|-3.5|10.0", "3|NULL|NULL|NULL|NULL",
        "4|NULL|NULL|NULL|NULL"}}};
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  // BigQuery has no remainder of floats.
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH " + inputs +
            " SELECT k, q := (f * 2e0) / (g - 1e0), t := DIVIDE_TYPE(f + 1e0, g * 2e0), w := q / "
            "t FOR (k, f, g) := BIND_VALUES(ARRAY(" +
            rows + "));",
        {"K", "Q", "T", "W"},
        {"1|2.0|0.5|4.0", "2|-2.5|-0.25|10.0", "3|NULL|NULL|NULL", "4|NULL|NULL|NULL"}}});
  // A zero divisor computed from a column, in each of the three places.
  for (const char* zero : {"ROW(1, 3e0, 1e0)", "ROW(1, 3e0, 0e0)", "ROW(1, 3e0, -1e0)"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(zero);
      const std::string trino = ts::compile_request(query(zero), LanguageEnum::TRINO, emitter);
      const auto duck = sqltree::transpile(trino, "trino", "duckdb");
      ASSERT_EQ(duck.size(), 1u) << trino;
      const auto answer = ts::duckdb_rows(duck.front());
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_NE(answer[0].find("Division by zero"), std::string::npos) << answer[0];
    }
}

// Distances over characters, not bytes, from columns and from features over them; a NULL string
// gives NULL.
TEST_F(PerRowFormsRequests, StringDistancesOverColumns) {
  expect_cases("k := INPUT(BIGINT), a := INPUT(VARCHAR), b := INPUT(VARCHAR)",
               "(k, a, b) := BIND_VALUES(ARRAY(ROW(1, 'karolin', 'kathrin'), "
               "ROW(2, '\u00e9t\u00e9', 'ete'), ROW(3, NULL::VARCHAR, 'x')))",
               {{"k, h := HAMMING_DISTANCE(a, b), u := HAMMING_DISTANCE(UPPER(a), UPPER(b)), "
                 "l := LEVENSHTEIN_DISTANCE(a, b), m := LEVENSHTEIN_DISTANCE(UPPER(a), LOWER(b))",
                 "CAST(k AS VARCHAR) || ':' || COALESCE(CAST(h AS VARCHAR), 'NULL') || ':' || "
                 "COALESCE(CAST(u AS VARCHAR), 'NULL') || ':' || COALESCE(CAST(l AS VARCHAR), "
                 "'NULL') || ':' || COALESCE(CAST(m AS VARCHAR), 'NULL')",
                 {"1:3:3:3:7", "2:2:2:2:3", "3:NULL:NULL:NULL:NULL"}}},
               {LanguageEnum::DUCKDB});
}

// Boolean quantifiers over an array column and over a feature of it: a NULL element leaves the
// answer unknown unless a known element decides it; an empty array is unknown for ALL and ANY,
// TRUE for NONE; a NULL array gives NULL.
TEST_F(PerRowFormsRequests, BooleanQuantifiersOverColumns) {
  const std::string columns = "CAST(k AS VARCHAR) || ':' || COALESCE(CAST(x AS VARCHAR), 'NULL') "
                              "|| ':' || COALESCE(CAST(y AS VARCHAR), 'NULL')";
  const std::string bound =
      "(k, a) := BIND_VALUES(ARRAY(ROW(1, ARRAY(TRUE, TRUE)), ROW(2, ARRAY(TRUE, NULL::BOOLEAN)), "
      "ROW(3, ARRAY(FALSE, NULL::BOOLEAN)), ROW(4, ARRAY[]::ARRAY<BOOLEAN>), "
      "ROW(5, NULL::ARRAY<BOOLEAN>)))";
  expect_cases("k := INPUT(BIGINT), a := INPUT(ARRAY<BOOLEAN>)", bound,
               {{"k, x := ALL_FN(a), y := ALL_FN(ARRAY_REVERSE(a))",
                 columns,
                 {"1:true:true", "2:NULL:NULL", "3:false:false", "4:NULL:NULL", "5:NULL:NULL"}},
                {"k, x := ANY_FN(a), y := ANY_FN(ARRAY_REVERSE(a))",
                 columns,
                 {"1:true:true", "2:true:true", "3:NULL:NULL", "4:NULL:NULL", "5:NULL:NULL"}},
                {"k, x := NONE_FN(a), y := NONE_FN(ARRAY_REVERSE(a))",
                 columns,
                 {"1:false:false", "2:false:false", "3:NULL:NULL", "4:true:true", "5:NULL:NULL"}}});
}

// Decoding a text from a column and from a feature over it; a NULL text gives NULL, a malformed
// one stops the query (DuckDB's own decoders would read it as something else).
TEST_F(PerRowFormsRequests, DecodersOverColumns) {
  expect_cases("k := INPUT(BIGINT), h := INPUT(VARCHAR), u := INPUT(VARCHAR)",
               "(k, h, u) := BIND_VALUES(ARRAY(ROW(1, '68656C6C6F', 'a%20B'), "
               "ROW(2, NULL::VARCHAR, NULL::VARCHAR)))",
               {{"k, x := HEX_DECODE(h), y := HEX_DECODE(LOWER(h)), v := URL_DECODE(u), "
                 "w := URL_DECODE(LOWER(u))",
                 "CAST(k AS VARCHAR) || ':' || COALESCE(x, 'NULL') || ':' || COALESCE(y, 'NULL') "
                 "|| ':' || COALESCE(v, 'NULL') || ':' || COALESCE(w, 'NULL')",
                 {"1:hello:hello:a B:a b", "2:NULL:NULL:NULL:NULL"}}},
               {LanguageEnum::DUCKDB});
  for (const char* call : {"HEX_DECODE(LOWER(t))", "URL_DECODE(LOWER(t))"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(call);
      const auto rows = ts::duckdb_rows(
          ts::compile_request(std::string("WITH t := INPUT(VARCHAR) SELECT r := ") + call +
                                  " FOR t := BIND_VALUES(ARRAY('41', '414%2'));",
                              LanguageEnum::DUCKDB, emitter));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_NE(rows.front().find(" takes "), std::string::npos) << rows.front();
    }
}

// A shift count from a column and from a feature over columns: a NULL count gives NULL, a negative
// one stops the query (DuckDB would refuse it to the left and give zeros to the right).
TEST_F(PerRowFormsRequests, BitstringShiftCountsOverColumns) {
  expect_cases("k := INPUT(BIGINT), b := INPUT(BITSTRING), n := INPUT(BIGINT)",
               "(k, b, n) := BIND_VALUES(ARRAY(ROW(1, '1001011'::BITSTRING, 2), "
               "ROW(2, '1001011'::BITSTRING, NULL::BIGINT), ROW(3, NULL::BITSTRING, 1)))",
               {{"k, l := b << n, r := BITWISE_SHIFT_RIGHT(b, CASE WHEN k = 1 THEN 3 ELSE n END)",
                 "CAST(k AS VARCHAR) || ':' || COALESCE(CAST(l AS VARCHAR), 'NULL') || ':' || "
                 "COALESCE(CAST(r AS VARCHAR), 'NULL')",
                 {"1:0101100:0001001", "2:NULL:NULL", "3:NULL:NULL"}}},
               {LanguageEnum::DUCKDB});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const auto rows = ts::duckdb_rows(ts::compile_request(
        "WITH b := INPUT(BITSTRING), n := INPUT(BIGINT) SELECT r := b >> n FOR (b, n) := "
        "BIND_VALUES(ARRAY(ROW('1001011'::BITSTRING, 1), ROW('1001011'::BITSTRING, -1)));",
        LanguageEnum::DUCKDB, emitter));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows.front().find("BITWISE_SHIFT_RIGHT() shifts by a count of zero or more"),
              std::string::npos)
        << rows.front();
  }
}

} // namespace
} // namespace tarnvale::translator::functions::sql
