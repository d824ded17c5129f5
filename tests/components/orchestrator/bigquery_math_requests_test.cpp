// The rounding, logarithm and angle functions on BigQuery: the SQL of both emitters runs on the
// GoogleSQL reference evaluator over bound rows with a NULL row and gives the rows DuckDB gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue_examples_support.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "sqltree/transpile.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;
namespace gsql = tarnvale::testing_support::googlesql;

class BigQueryMathRequests : public ts::CatalogueRequestTest {};

std::vector<std::string> sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// DuckDB's sorted rows of a request, through the syntax-tree emitter.
std::vector<std::string> duckdb_sorted_rows(const std::string& query) {
  return sorted(
      ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT)));
}

// The request's BigQuery SQL from the template emitter, then from the syntax-tree emitter.
std::vector<std::string> bigquery_texts(const std::string& query) {
  std::vector<std::string> sql;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    sql.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
  return sql;
}

// Each request stops while running on DuckDB, on BigQuery's evaluator and as Trino's SQL read into
// DuckDB, through both emitters.
void expect_stops_on_every_engine(const std::vector<std::string>& queries) {
  std::vector<std::string> bigquery;
  for (const std::string& query : queries)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(query);
      const auto rows = ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_TRUE(rows.front().starts_with("error:")) << rows.front();
      bigquery.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
      const std::string trino = ts::compile_request(query, LanguageEnum::TRINO, emitter);
      const auto duck = sqltree::transpile(trino, "trino", "duckdb");
      ASSERT_EQ(duck.size(), 1u) << trino;
      const auto trino_rows = ts::duckdb_rows(duck.front());
      ASSERT_EQ(trino_rows.size(), 1u);
      EXPECT_TRUE(trino_rows.front().starts_with("error:")) << trino_rows.front();
    }
  for (const auto& answer : gsql::evaluate(bigquery))
    EXPECT_TRUE(answer.failed_while_running) << answer.error.value_or("(rows)");
}

TEST_F(BigQueryMathRequests, RoundingLogarithmsAndAnglesGiveDuckDbsRows) {
  // Half-way values are kept out of the integer cast: how a cast rounds them is the engine's own.
  const std::string query =
      "WITH x := INPUT(DOUBLE) SELECT x, c := CEIL(x), f := FLOOR(x), t := TRUNCATE(x), "
      "l := ROUND(LOG(2, ABS(x) + 1E0), 9), l10 := ROUND(LOG(10E0, ABS(x) + 1E0), 9), "
      "r := ROUND(RADIANS(x), 9), d := ROUND(DEGREES(x), 9), "
      "ri := ROUND(RADIANS(CAST(x * 2E0 AS BIGINT)), 9) "
      "FOR x := BIND_VALUES(ARRAY[2.5E0, NULL::DOUBLE, -2.5E0, 3.14159E0, 180E0, 7E0, 0E0])";
  const std::vector<std::string> expected = duckdb_sorted_rows(query);
  ASSERT_EQ(expected.size(), 7u);
  ASSERT_FALSE(expected.front().starts_with("error:")) << expected.front();
  const std::vector<std::string> sql = bigquery_texts(query);
  const auto answers = gsql::rows_of_each(sql);
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(sorted(answers[i]), expected) << sql[i];
}

// A DOUBLE rounds by its own value, half away from zero: 2.675 is 2.67499999... and rounds to
// 2.67, 4.35 to one place is 4.3, and 1.005 to two is 1.0, where multiplying by the power of ten
// lands on the tie or next to it; values at a tie (0.125, 2.5) round away from zero. DuckDB,
// BigQuery's evaluator, Trino's SQL read into DuckDB and the serving runtime's SQL give the same
// rows, also for a round of a computed value and of another round.
TEST_F(BigQueryMathRequests, DoublesRoundByTheirOwnValue) {
  const std::string query =
      "WITH x := INPUT(DOUBLE) SELECT x, r := ROUND(x, 2), o := ROUND(x, 1), w := ROUND(x), "
      "m := ROUND(x * 1E1, 1), n := ROUND(ROUND(x, 3), 2) FOR x := BIND_VALUES(ARRAY[1.005E0, "
      "2.675E0, -2.675E0, 4.35E0, -4.35E0, 0.125E0, 2.5E0, -2.5E0, 1.0049999999999999E0, "
      "NULL::DOUBLE])";
  const std::vector<std::string> rows = {
      "1.005|1.0|1.0|1.0|10.0|1.0",         "2.675|2.67|2.7|3.0|26.8|2.67",
      "-2.675|-2.67|-2.7|-3.0|-26.8|-2.67", "4.35|4.35|4.3|4.0|43.5|4.35",
      "-4.35|-4.35|-4.3|-4.0|-43.5|-4.35",  "0.125|0.13|0.1|0.0|1.3|0.13",
      "2.5|2.5|2.5|3.0|25.0|2.5",           "-2.5|-2.5|-2.5|-3.0|-25.0|-2.5",
      "1.005|1.0|1.0|1.0|10.0|1.0",         "NULL|NULL|NULL|NULL|NULL|NULL"};
  const std::vector<ts::RequestRowsCase> cases = {{query, {"X", "R", "O", "W", "M", "N"}, rows}};
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_at_every_level(cases);
  ts::expect_duckdb_and_serving_rows(query, rows);
}

// A DOUBLE rounds by its own value to digits read from a column and to 12 to 22 constant places,
// as to fewer: 0.65374264404395 to 13 places is 0.6537426440439 and 1.0000000000000004 to 15 is
// 1.0, where the product by 10^d lands on the tie. NULL digits or a NULL value give NULL, no
// digits and negative ones round half away from zero (1250 to hundreds is 1300), and digits
// computed by the request (d + 1) are read once.
TEST_F(BigQueryMathRequests, DoublesRoundByTheirOwnValueToDigitsFromAColumn) {
  const std::string query =
      "WITH x := INPUT(DOUBLE), d := INPUT(BIGINT) SELECT x, d, r := ROUND(x, d), "
      "s := ROUND(x, d + 1), t := ROUND(x, 13), h := ROUND(x, -2) FOR (x, d) := "
      "BIND_VALUES(ARRAY[ROW(2.675E0, 2), ROW(2.675E0, NULL::BIGINT), ROW(NULL::DOUBLE, 2), "
      "ROW(2.5E0, 0), ROW(1250.0E0, -2), ROW(1350.0E0, -2), ROW(15.0E0, -1), "
      "ROW(1234.5678E0, 3), ROW(0.1E0, 15), ROW(1.0000000000000004E0, 15), ROW(4.35E0, 1), "
      "ROW(0.65374264404395E0, 13), ROW(0.8232379127858185E0, 15), "
      "ROW(2.239308394280835E-8, 21), ROW(0.7593295744565E0, 11), "
      "ROW(0.9274657617715E0, 12)])";
  const std::vector<std::string> rows = {
      "2.675|2|2.67|2.675|2.675|0.0",
      "2.675|NULL|NULL|NULL|2.675|0.0",
      "NULL|2|NULL|NULL|NULL|NULL",
      "2.5|0|3.0|2.5|2.5|0.0",
      "1250.0|-2|1300.0|1250.0|1250.0|1300.0",
      "1350.0|-2|1400.0|1350.0|1350.0|1400.0",
      "15.0|-1|20.0|15.0|15.0|0.0",
      "1234.5678|3|1234.568|1234.5678|1234.5678|1200.0",
      "0.1|15|0.1|0.1|0.1|0.0",
      "1.0000000000000004|15|1.0|1.0000000000000004|1.0|0.0",
      "4.35|1|4.3|4.35|4.35|0.0",
      "0.65374264404395|13|0.6537426440439|0.65374264404395|0.6537426440439|0.0",
      "0.8232379127858185|15|0.823237912785818|0.8232379127858185|0.8232379127858|0.0",
      "2.239308394280835e-08|21|2.2393083942808e-08|2.23930839428083e-08|2.23931e-08|0.0",
      "0.7593295744565|11|0.75932957446|0.759329574456|0.7593295744565|0.0",
      "0.9274657617715|12|0.927465761771|0.9274657617715|0.9274657617715|0.0"};
  const std::vector<ts::RequestRowsCase> cases = {{query, {"X", "D", "R", "S", "T", "H"}, rows}};
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_at_every_level(cases);
  // The serving runtime's SQL runs here in DuckDB's dialect, which binds no rows of several
  // columns and takes a round's digits as an INTEGER only: there the digits are computed INTs.
  ts::expect_duckdb_and_serving_rows(
      "WITH x := INPUT(DOUBLE), d := CAST(CASE WHEN x < 1E-3 THEN 21 WHEN x < 0.7E0 THEN 13 WHEN "
      "x < 2E0 THEN 15 WHEN x < 3E0 THEN 2 WHEN x < 5E0 THEN NULL::BIGINT ELSE -2 END AS INT) "
      "SELECT x, d, "
      "r := ROUND(x, d) FOR x := BIND_VALUES(ARRAY[2.239308394280835E-8, 0.65374264404395E0, "
      "1.0000000000000004E0, 2.675E0, 4.35E0, 1250.0E0, NULL::DOUBLE])",
      {"2.239308394280835e-08|21|2.2393083942808e-08", "0.65374264404395|13|0.6537426440439",
       "1.0000000000000004|15|1.0", "2.675|2|2.67", "4.35|NULL|NULL", "1250.0|-2|1300.0",
       "NULL|-2|NULL"});
}

// A DOUBLE of 2^52 or more has no fraction and rounds to itself to any places: the product by
// 10^d overflowed to an infinity (1E307 to 2 places) or rounded back to a neighbour
// (1.4027585005884296E17 to 8 places gave 1.4027585005884294E17), to constant digits and to
// digits read from a column. Negative digits still round (4503599627370497 to tens is
// 4503599627370500) and NULL digits give NULL.
TEST_F(BigQueryMathRequests, HugeDoublesRoundToThemselves) {
  const std::string query =
      "WITH x := INPUT(DOUBLE), d := INPUT(BIGINT) SELECT x, d, r := ROUND(x, 2), "
      "g := ROUND(x, 8), c := ROUND(x, d) FOR (x, d) := BIND_VALUES(ARRAY[ROW(1E307, 2), "
      "ROW(-1.7976931348623157E308, 22), ROW(4503599627370497.0E0, 15), "
      "ROW(4503599627370497.0E0, -1), ROW(1.4027585005884296E17, 8), "
      "ROW(-3.306603744381934E17, NULL::BIGINT), ROW(NULL::DOUBLE, 2), ROW(2.675E0, 2)])";
  const std::vector<std::string> rows = {
      "1e+307|2|1e+307|1e+307|1e+307",
      "-1.7976931348623157e+308|22|-1.7976931348623157e+308|-1.7976931348623157e+308|"
      "-1.7976931348623157e+308",
      "4503599627370497.0|15|4503599627370497.0|4503599627370497.0|4503599627370497.0",
      "4503599627370497.0|-1|4503599627370497.0|4503599627370497.0|4503599627370500.0",
      "1.4027585005884296e+17|8|1.4027585005884296e+17|1.4027585005884296e+17|"
      "1.4027585005884296e+17",
      "-3.306603744381934e+17|NULL|-3.306603744381934e+17|-3.306603744381934e+17|NULL",
      "NULL|2|NULL|NULL|NULL",
      "2.675|2|2.67|2.675|2.67"};
  const std::vector<ts::RequestRowsCase> cases = {{query, {"X", "D", "R", "G", "C"}, rows}};
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_at_every_level(cases);
  // BigQuery's round stopped with an overflow; it gives the same values.
  for (const auto& answer : gsql::rows_of_each(bigquery_texts(query)))
    EXPECT_EQ(sorted(answer), sorted(rows));
  // The serving runtime's SQL runs here in DuckDB's dialect, whose round takes its digits as an
  // INTEGER only: there the digits are computed INTs.
  ts::expect_duckdb_and_serving_rows(
      "WITH x := INPUT(DOUBLE), d := CAST(CASE WHEN x > 1E300 THEN 2 WHEN x > 1E17 THEN 8 "
      "WHEN x > 1E15 THEN -1 WHEN x < -1E300 THEN 22 ELSE NULL::BIGINT END AS INT) SELECT x, d, "
      "r := ROUND(x, 2), c := ROUND(x, d) FOR x := BIND_VALUES(ARRAY[1E307, "
      "-1.7976931348623157E308, 4503599627370497.0E0, 1.4027585005884296E17, "
      "-3.306603744381934E17, "
      "NULL::DOUBLE])",
      {"1e+307|2|1e+307|1e+307",
       "-1.7976931348623157e+308|22|-1.7976931348623157e+308|-1.7976931348623157e+308",
       "4503599627370497.0|-1|4503599627370497.0|4503599627370500.0",
       "1.4027585005884296e+17|8|1.4027585005884296e+17|1.4027585005884296e+17",
       "-3.306603744381934e+17|NULL|-3.306603744381934e+17|NULL", "NULL|NULL|NULL|NULL"});
}

// Past 22 places a value with no more places is its own round: the product by 10^d overflowed to
// an infinity on the serving runtime (1E300) and came back off by an ulp on DuckDB (1.5); values
// with more places still round (1E-40 to 30 places is 0), and digits past any double's places too.
TEST_F(BigQueryMathRequests, DoublesRoundPastTwentyTwoPlacesKeepTheirValue) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH x := INPUT(DOUBLE) SELECT x, r := ROUND(x, 30), s := ROUND(x, 2000) FOR x := "
       "BIND_VALUES(ARRAY[1E300, -1.5E0, 1E-40, 0.1E0, NULL::DOUBLE])",
       {"X", "R", "S"},
       {"1e+300|1e+300|1e+300", "-1.5|-1.5|-1.5", "1e-40|0.0|1e-40", "0.1|0.1|0.1",
        "NULL|NULL|NULL"}}};
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_duckdb_and_serving_rows(cases[0].query, cases[0].rows);
  // Below 1E-7 a value has places left to round, and DuckDB's round came back a unit off in the
  // last place; a tie at 25 places (2^-26) reads back as itself. (Trino's and the serving
  // runtime's round, run here in DuckDB's dialect, would be DuckDB's.)
  const std::vector<ts::RequestRowsCase> below = {
      {"WITH x := INPUT(DOUBLE) SELECT x, r := ROUND(x, 25) FOR x := BIND_VALUES(ARRAY["
       "4.023825129062861E-12, -1.4054345181925597E-11, 1.4901161193847656E-8, NULL::DOUBLE])",
       {"X", "R"},
       {"4.023825129062861e-12|4.0238251290629e-12",
        "-1.4054345181925597e-11|-1.40543451819256e-11",
        "1.4901161193847656e-08|1.4901161193847656e-08", "NULL|NULL"}}};
  ts::expect_rows_at_every_level(below);
  ts::expect_rows_on_duckdb_and_bigquery(below);
}

// A FLOAT rounds by its own value too: 2.675 to 2 places is 2.67 and 4.35 to one is 4.3 also on
// the serving runtime, which holds a FLOAT as a DOUBLE, to constant digits and to computed ones.
TEST_F(BigQueryMathRequests, FloatsRoundByTheirOwnValue) {
  const std::string query =
      "WITH f := INPUT(FLOAT), d := CAST(CASE WHEN f < 3E0 THEN 2 ELSE 1 END AS INT) "
      "SELECT f, r := ROUND(f, 2), o := ROUND(f, 1), c := ROUND(f, d), n := ROUND(f, -1) "
      "FOR f := BIND_VALUES(ARRAY[2.675::FLOAT, 4.35::FLOAT, 1.005::FLOAT, 0.125::FLOAT, "
      "25::FLOAT, NULL::FLOAT])";
  const std::vector<std::string> rows = {"2.675|2.67|2.7|2.67|0.0",  "4.35|4.35|4.3|4.3|0.0",
                                         "1.005|1.0|1.0|1.0|0.0",    "0.125|0.13|0.1|0.13|0.0",
                                         "25.0|25.0|25.0|25.0|30.0", "NULL|NULL|NULL|NULL|NULL"};
  const std::vector<ts::RequestRowsCase> cases = {{query, {"F", "R", "O", "C", "N"}, rows}};
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_at_every_level(cases);
  ts::expect_duckdb_and_serving_rows(query, rows);
  // BigQuery's one float type, FLOAT64, holds each of these values and rounds them as DuckDB
  // rounds the FLOATs.
  for (const auto& answer : gsql::rows_of_each(bigquery_texts(query)))
    EXPECT_EQ(sorted(answer), sorted(rows));
}

// A DECIMAL rounded to as many places left of the point as its whole part has digits, or more,
// keeps its NULLs and its carry: 999.95 as DECIMAL(5, 2) to thousands is 1000, where DuckDB's own
// round gave 0 for every value and for NULL; farther left every value is 0. Constant places and
// places read from a column agree. Trino's and the serving runtime's SQL are left out: run here in
// DuckDB's dialect, their round would be DuckDB's.
TEST_F(BigQueryMathRequests, DecimalsRoundToTheirWholeDigitsAndPast) {
  const std::string query =
      "WITH v := INPUT(DECIMAL(5,2)), d := INPUT(BIGINT) SELECT v, d, a := ROUND(v, -3), "
      "b := ROUND(v, -4), c := ROUND(v, d), g := ROUND(v, -2) FOR (v, d) := "
      "BIND_VALUES(ARRAY[ROW(999.95::DECIMAL(5,2), -9), ROW(NULL::DECIMAL(5,2), -9), "
      "ROW(NULL::DECIMAL(5,2), -3), ROW(1.5::DECIMAL(5,2), 2), ROW(-555.55::DECIMAL(5,2), -4), "
      "ROW(499.99::DECIMAL(5,2), -3), ROW(-99.95::DECIMAL(5,2), -2), "
      "ROW(99.95::DECIMAL(5,2), NULL::BIGINT)])";
  const std::vector<ts::RequestRowsCase> cases = {
      {query,
       {"V", "D", "A", "B", "C", "G"},
       {"999.95|-9|1000|0|0.00|1000", "NULL|-9|NULL|NULL|NULL|NULL", "NULL|-3|NULL|NULL|NULL|NULL",
        "1.50|2|0|0|1.50|0", "-555.55|-4|-1000|0|0.00|-600", "499.99|-3|0|0|0.00|500",
        "-99.95|-2|0|0|-100.00|-100", "99.95|NULL|0|0|NULL|100"}},
      {"WITH v := INPUT(DECIMAL(5,0)) SELECT v, a := ROUND(v, -5), b := ROUND(v, -6), "
       "c := ROUND(v, -4) FOR v := BIND_VALUES(ARRAY[49999::DECIMAL(5,0), NULL::DECIMAL(5,0), "
       "-45000::DECIMAL(5,0)])",
       {"V", "A", "B", "C"},
       {"49999|0|0|50000", "NULL|NULL|NULL|NULL", "-45000|0|0|-50000"}},
      // DECIMAL(38, s) has no wider type to round in. Past its type, 10^36 of a round to places
      // read from a column is refused by every database.
      {"WITH v := INPUT(DECIMAL(38,2)) SELECT k := ROUND(v, 0), a := ROUND(v, -36), "
       "b := ROUND(v, -35) FOR v := BIND_VALUES(ARRAY["
       "600000000000000000000000000000000000.25::DECIMAL(38,2), "
       "-500000000000000000000000000000000000.00::DECIMAL(38,2), "
       "499999999999999999999999999999999999.99::DECIMAL(38,2), NULL::DECIMAL(38,2)])",
       {"K", "A", "B"},
       {"600000000000000000000000000000000000|1000000000000000000000000000000000000|"
        "600000000000000000000000000000000000",
        "-500000000000000000000000000000000000|-1000000000000000000000000000000000000|"
        "-500000000000000000000000000000000000",
        "500000000000000000000000000000000000|0|500000000000000000000000000000000000",
        "NULL|NULL|NULL"}},
      {"WITH v := INPUT(DECIMAL(38,2)), d := INPUT(BIGINT) SELECT d, c := CAST(ROUND(v, d) AS "
       "VARCHAR) FOR (v, d) := BIND_VALUES(ARRAY["
       "ROW(499999999999999999999999999999999999.99::DECIMAL(38,2), -36), "
       "ROW(NULL::DECIMAL(38,2), -36), ROW(-7.5::DECIMAL(38,2), -36)])",
       {"D", "C"},
       {"-36|0.00", "-36|NULL", "-36|0.00"}}};
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery({cases[1], cases[2]});
  // BigQuery writes a NUMERIC without the zeros its scale ends in.
  const std::vector<std::string> bigquery = {
      "999.95|-9|1000|0|0|1000", "NULL|-9|NULL|NULL|NULL|NULL", "NULL|-3|NULL|NULL|NULL|NULL",
      "1.5|2|0|0|1.5|0",         "-555.55|-4|-1000|0|0|-600",   "499.99|-3|0|0|0|500",
      "-99.95|-2|0|0|-100|-100", "99.95|NULL|0|0|NULL|100"};
  for (const auto& answer : gsql::rows_of_each(bigquery_texts(query)))
    EXPECT_EQ(sorted(answer), sorted(bigquery));
}

// A DECIMAL of 37 or 38 digits rounded to places it already has, or read from a column, keeps its
// fraction: DuckDB's common type of its roundings to each scale kept none (1.25 as DECIMAL(38, 2)
// to 4 places gave 1.00).
TEST_F(BigQueryMathRequests, WideDecimalsRoundToPlacesTheyHave) {
  const std::string query =
      "WITH v := INPUT(DECIMAL(38,2)), d := INPUT(BIGINT) SELECT v, d, r := ROUND(v, 4), "
      "c := ROUND(v, d), z := ROUND(v, 1) FOR (v, d) := BIND_VALUES(ARRAY[ROW(1.25::DECIMAL(38,2), "
      "1), ROW(NULL::DECIMAL(38,2), 1), ROW(-2.35::DECIMAL(38,2), 5), "
      "ROW(999999999999999999999999999999999999.95::DECIMAL(38,2), -40), "
      "ROW(3.5::DECIMAL(38,2), NULL::BIGINT)])";
  const std::vector<ts::RequestRowsCase> cases = {
      {query,
       {"V", "D", "R", "C", "Z"},
       {"1.25|1|1.25|1.30|1.3", "NULL|1|NULL|NULL|NULL", "-2.35|5|-2.35|-2.35|-2.4",
        "999999999999999999999999999999999999.95|-40|999999999999999999999999999999999999.95|0.00|"
        "1000000000000000000000000000000000000.0",
        "3.50|NULL|3.50|NULL|3.5"}},
      {"WITH v := INPUT(DECIMAL(37,3)), d := INPUT(BIGINT) SELECT v, d, c := ROUND(v, d) FOR "
       "(v, d) := BIND_VALUES(ARRAY[ROW(1.255::DECIMAL(37,3), 2), ROW(1.255::DECIMAL(37,3), 7), "
       "ROW(4000000000000000000000000000000000.255::DECIMAL(37,3), -34), "
       "ROW(NULL::DECIMAL(37,3), -35)])",
       {"V", "D", "C"},
       {"1.255|2|1.260", "1.255|7|1.255", "4000000000000000000000000000000000.255|-34|0.000",
        "NULL|-35|NULL"}}};
  ts::expect_rows_at_every_level(cases);
  // BigQuery writes a BIGNUMERIC without the zeros its scale ends in.
  const std::vector<std::vector<std::string>> bigquery = {
      {"1.25|1|1.25|1.3|1.3", "NULL|1|NULL|NULL|NULL", "-2.35|5|-2.35|-2.35|-2.4",
       "999999999999999999999999999999999999.95|-40|999999999999999999999999999999999999.95|0|"
       "1000000000000000000000000000000000000",
       "3.5|NULL|3.5|NULL|3.5"},
      {"1.255|2|1.26", "1.255|7|1.255", "4000000000000000000000000000000000.255|-34|0",
       "NULL|-35|NULL"}};
  for (std::size_t i = 0; i < cases.size(); ++i)
    for (const auto& answer : gsql::rows_of_each(bigquery_texts(cases[i].query)))
      EXPECT_EQ(sorted(answer), sorted(bigquery[i]));
}

// A float comparison rounds its operands to 15 (or the written) decimals unless they are too large
// for that: the range test must not itself overflow, as 1E308 times 10^15 does on BigQuery.
TEST_F(BigQueryMathRequests, FloatComparisonsOfHugeMagnitudesGiveDuckDbsRows) {
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH x := INPUT(DOUBLE), y := INPUT(DOUBLE) SELECT x, y, lt := x < y, eq := x =.3 y, "
        "bt := x BETWEEN -1E308 AND y, ch := -1E308 <= x < y FOR CROSS x := "
        "BIND_VALUES(ARRAY[1E308, -1E308, 1E23, 0.5E0, NULL::DOUBLE]), y := "
        "BIND_VALUES(ARRAY[1E308, 0.5004E0])",
        {"X", "Y", "LT", "EQ", "BT", "CH"},
        {"1e+308|1e+308|false|true|true|false", "-1e+308|1e+308|true|false|true|true",
         "1e+23|1e+308|true|false|true|true", "0.5|1e+308|true|false|true|true",
         "NULL|1e+308|NULL|NULL|NULL|NULL", "1e+308|0.5004|false|false|false|false",
         "-1e+308|0.5004|true|false|true|true", "1e+23|0.5004|false|false|false|false",
         "0.5|0.5004|true|true|true|true", "NULL|0.5004|NULL|NULL|NULL|NULL"}}});
}

// A precision of 0 digits rounds to whole numbers in a request with bindings too: the digits stay
// the integer 0 (the binding's flags share its identity, and FALSE is no number of digits).
TEST_F(BigQueryMathRequests, ComparisonsAtZeroDigitsOfBoundValues) {
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH x := INPUT(DOUBLE), y := INPUT(DOUBLE) SELECT x, y, lt := x <.0 y, eq := x =.0 y, "
        "bt := x BETWEEN.0 y AND 2E0, ch := -3E0 <.0 x <.0 y FOR CROSS x := "
        "BIND_VALUES(ARRAY[1.04E0, 0.4E0, NULL::DOUBLE]), y := BIND_VALUES(ARRAY[1.4E0, 1.6E0])",
        {"X", "Y", "LT", "EQ", "BT", "CH"},
        {"1.04|1.4|false|true|true|false", "0.4|1.4|true|false|false|true",
         "NULL|1.4|NULL|NULL|NULL|NULL", "1.04|1.6|true|false|false|true",
         "0.4|1.6|true|false|false|true", "NULL|1.6|NULL|NULL|NULL|NULL"}}});
}

// The sine, cosine and tangent of an infinity are NaN on both engines, where DuckDB's own stop the
// query; the values are made of bound texts, which DuckDB does not fold. DuckDB's test of the
// infinity reads the argument from its column, a computed one too: no lambda over a one-element
// list per row.
TEST_F(BigQueryMathRequests, TrigonometryOfInfinitiesIsNan) {
  const std::string query =
      "WITH s := INPUT(VARCHAR), x := CAST(s AS DOUBLE) SELECT s, a := SIN(x), b := COS(x), "
      "c := TAN(x), d := COS(x * 2E0) FOR s := BIND_VALUES(ARRAY['inf', '-inf', 'NaN', '0', "
      "NULL::VARCHAR])";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
    for (const char* shape : {"->", "[1]"})
      EXPECT_EQ(sql.find(shape), std::string::npos) << shape << "\n" << sql;
  }
  ts::expect_rows_on_duckdb_and_bigquery(
      {{query,
        {"S", "A", "B", "C", "D"},
        {"inf|nan|nan|nan|nan", "-inf|nan|nan|nan|nan", "NaN|nan|nan|nan|nan", "0|0.0|1.0|0.0|1.0",
         "NULL|NULL|NULL|NULL|NULL"}}});
}

// An integer rounds exactly, also where a float cannot hold it, and a result past the bounds of
// its type stops the query on both engines rather than wrapping around or going through a float.
TEST_F(BigQueryMathRequests, IntegersRoundExactlyUpToTheBoundsOfTheirType) {
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH x := INPUT(BIGINT) SELECT x, r := ROUND(x), r2 := ROUND(x, 2) FOR x := "
        "BIND_VALUES(ARRAY[9223372036854775806, -9223372036854775807, -2555, NULL::BIGINT])",
        {"X", "R", "R2"},
        {"9223372036854775806|9223372036854775806|9223372036854775806",
         "-9223372036854775807|-9223372036854775807|-9223372036854775807", "-2555|-2555|-2555",
         "NULL|NULL|NULL"}},
       {"WITH x := INPUT(BIGINT), d := INPUT(BIGINT) SELECT x, d, r := ROUND(x, d) FOR CROSS x := "
        "BIND_VALUES(ARRAY[9223372036854775000, -15, 25, NULL::BIGINT]), d := "
        "BIND_VALUES(ARRAY[-2, -1, NULL::BIGINT])",
        {"X", "D", "R"},
        {"9223372036854775000|-2|9223372036854775000", "9223372036854775000|-1|9223372036854775000",
         "9223372036854775000|NULL|NULL", "-15|-2|0", "-15|-1|-20", "-15|NULL|NULL", "25|-2|0",
         "25|-1|30", "25|NULL|NULL", "NULL|-2|NULL", "NULL|-1|NULL", "NULL|NULL|NULL"}}});
  struct Case {
    const char* query;
    bool on_bigquery; // BigQuery's INT is an INT64
  };
  const Case overflows[] = {
      {"WITH x := INPUT(BIGINT) SELECT r := ROUND(x, -1) FOR x := "
       "BIND_VALUES(ARRAY[9223372036854775806, NULL::BIGINT])",
       true},
      {"WITH x := INPUT(BIGINT) SELECT r := ROUND(x, -19) FOR x := "
       "BIND_VALUES(ARRAY[9223372036854775806])",
       true},
      {"WITH x := INPUT(INT) SELECT r := ROUND(x, -1) FOR x := "
       "BIND_VALUES(ARRAY[2147483647::INT, -15::INT])",
       false},
  };
  std::vector<std::string> bigquery;
  for (const Case& c : overflows)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(c.query);
      const auto rows =
          ts::duckdb_rows(ts::compile_request(c.query, LanguageEnum::DUCKDB, emitter));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_NE(rows.front().find("out of range"), std::string::npos) << rows.front();
      if (c.on_bigquery)
        bigquery.push_back(ts::compile_request(c.query, LanguageEnum::BIGQUERY, emitter));
    }
  const auto answers = gsql::evaluate(bigquery);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_TRUE(answers[i].failed_while_running) << bigquery[i];
    EXPECT_NE(answers[i].error.value_or("").find("out of range"), std::string::npos)
        << answers[i].error.value_or("(rows)");
  }
}

// A float sum, difference, product, power, exponential or hyperbolic too large for a double is the
// infinity of its sign, as IEEE arithmetic and DuckDB give it, and a negative base to a fractional
// power NaN: BigQuery, which stops the query there, gives the same rows through both emitters.
TEST_F(BigQueryMathRequests, OverflowingFloatArithmeticIsInfinite) {
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH x := INPUT(DOUBLE), y := INPUT(DOUBLE) SELECT x, y, m := x * y, s := x + x, d := "
        "(0E0 - x) - x, p := POW(x, y * 2E0 + 1E0), n := IS_NAN(POW(x, y)), ex := EXP(x), ch := "
        "COSH(x), sh := SINH(x) FOR "
        "CROSS x := BIND_VALUES(ARRAY[1E308, -1E308, -8E0, NULL::DOUBLE]), y := "
        "BIND_VALUES(ARRAY[3E0, 0.5E0])",
        {"X", "Y", "M", "S", "D", "P", "N", "EX", "CH", "SH"},
        {"1e+308|3.0|inf|inf|-inf|inf|false|inf|inf|inf",
         "1e+308|0.5|5e+307|inf|-inf|inf|false|inf|inf|inf",
         "-1e+308|3.0|-inf|-inf|inf|-inf|false|0.0|inf|-inf",
         "-1e+308|0.5|-5e+307|-inf|inf|inf|true|0.0|inf|-inf",
         "-8.0|3.0|-24.0|-16.0|16.0|-2097152.0|false|0.00033546262790251185|1490.479161252178|"
         "-1490.4788257895502",
         "-8.0|0.5|-4.0|-16.0|16.0|64.0|true|0.00033546262790251185|1490.479161252178|"
         "-1490.4788257895502",
         "NULL|3.0|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
         "NULL|0.5|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"}}});
}

// Zero to a negative power is an infinity whose sign is the base's for an odd integer power, as
// IEEE arithmetic and DuckDB give it: -0 to the power -1 is -inf, to -2 or -0.5 +inf; -0 to the
// power 3 stays -0.
TEST_F(BigQueryMathRequests, PowersOfSignedZerosKeepTheirSigns) {
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH s := INPUT(VARCHAR), t := INPUT(VARCHAR), b := CAST(s AS DOUBLE), y := CAST(t AS "
        "DOUBLE) SELECT s, t, p := POW(b, y), o := b ^ y FOR CROSS s := BIND_VALUES(ARRAY['-0', "
        "'0', NULL::VARCHAR]), t := BIND_VALUES(ARRAY['-1', '-2', '-3', '-0.5', '-inf', '3', "
        "NULL::VARCHAR])",
        {"S", "T", "P", "O"},
        {"-0|-1|-inf|-inf",    "-0|-2|inf|inf",       "-0|-3|-inf|-inf",     "-0|-0.5|inf|inf",
         "-0|-inf|inf|inf",    "-0|3|-0.0|-0.0",      "-0|NULL|NULL|NULL",   "0|-1|inf|inf",
         "0|-2|inf|inf",       "0|-3|inf|inf",        "0|-0.5|inf|inf",      "0|-inf|inf|inf",
         "0|3|0.0|0.0",        "0|NULL|NULL|NULL",    "NULL|-1|NULL|NULL",   "NULL|-2|NULL|NULL",
         "NULL|-3|NULL|NULL",  "NULL|-0.5|NULL|NULL", "NULL|-inf|NULL|NULL", "NULL|3|NULL|NULL",
         "NULL|NULL|NULL|NULL"}}});
}

// A sum of floats past the doubles is the infinity of its sign, grouped and over a window (with a
// FILTER, a partition and a frame), where BigQuery would stop the query: a NaN stays NaN, an
// infinity its sign, a NULL group NULL, and a large value still sums with small ones.
TEST_F(BigQueryMathRequests, SumsOfFloatsPastTheDoublesAreInfinite) {
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH g := INPUT(BIGINT), t := INPUT(VARCHAR), x := CAST(t AS DOUBLE) SELECT g, s := "
        "SUM(x) GROUP BY g, f := SUM(x) FILTER (WHERE x > 0E0) GROUP BY g FOR (g, t) := "
        "BIND_VALUES(ARRAY[ROW(1, '1e308'), ROW(1, '1e308'), ROW(2, '-1e308'), ROW(2, '-1e308'), "
        "ROW(2, '5'), ROW(3, '1.5'), ROW(3, NULL::VARCHAR), ROW(4, NULL::VARCHAR), ROW(5, 'NaN'), "
        "ROW(5, '1e308'), ROW(5, '1e308'), ROW(6, 'inf'), ROW(6, '1e308'), ROW(6, '1e308'), "
        "ROW(7, '-inf'), ROW(7, '1e308'), ROW(8, '1e300'), ROW(8, '2.5')])",
        {"G", "S", "F"},
        {"1|inf|inf", "2|-inf|5.0", "3|1.5|1.5", "4|NULL|NULL", "5|nan|inf", "6|inf|inf",
         "7|-inf|1e+308", "8|1e+300|1e+300"}},
       {"WITH i := INPUT(BIGINT), x := INPUT(DOUBLE) SELECT i, x, s := SUM(x) OVER (PARTITION BY "
        "i > 3 ORDER BY i), p := SUM(x) OVER (PARTITION BY i > 3 ORDER BY i ROWS BETWEEN 1 "
        "PRECEDING AND CURRENT ROW), f := SUM(x) FILTER (WHERE i > 4) OVER (ORDER BY i) FOR (i, "
        "x) := BIND_VALUES(ARRAY[ROW(1, 1E308), ROW(2, 1E308), ROW(3, 5E0), ROW(4, NULL::DOUBLE), "
        "ROW(5, -1E308), ROW(6, -1E308), ROW(7, 2.5E0)])",
        {"I", "X", "S", "P", "F"},
        {"1|1e+308|1e+308|1e+308|NULL", "2|1e+308|inf|inf|NULL", "3|5.0|inf|1e+308|NULL",
         "4|NULL|NULL|NULL|NULL", "5|-1e+308|-1e+308|-1e+308|-1e+308", "6|-1e+308|-inf|-inf|-inf",
         "7|2.5|-inf|-1e+308|-inf"}}});
}

// A float quotient (DIVIDE or DIVIDE_TYPE) too large for a double is the infinity of its sign, as
// on DuckDB; a NULL dividend over zero is NULL.
TEST_F(BigQueryMathRequests, QuotientsTooLargeForADoubleAreInfinite) {
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH x := INPUT(DOUBLE), y := INPUT(DOUBLE) SELECT x, y, q := x / y, t := x // y FOR "
        "CROSS x := "
        "BIND_VALUES(ARRAY[1E308, -1E308, NULL::DOUBLE]), y := BIND_VALUES(ARRAY[1E-308, 4E0, "
        "NULL::DOUBLE])",
        {"X", "Y", "Q", "T"},
        {"1e+308|1e-308|inf|inf", "1e+308|4.0|2.5e+307|2.5e+307", "1e+308|NULL|NULL|NULL",
         "-1e+308|1e-308|-inf|-inf", "-1e+308|4.0|-2.5e+307|-2.5e+307", "-1e+308|NULL|NULL|NULL",
         "NULL|1e-308|NULL|NULL", "NULL|4.0|NULL|NULL", "NULL|NULL|NULL|NULL"}},
       {"WITH x := INPUT(DOUBLE) SELECT x, q := x / 0E0 FOR x := BIND_VALUES(ARRAY[NULL::DOUBLE])",
        {"X", "Q"},
        {"NULL|NULL"}}});
}

// The sign of NaN is 0, as DuckDB gives it (BigQuery's SIGN of NaN is NaN, which no whole number
// holds), and the signs of the infinities and of a negative zero are those of their sides.
TEST_F(BigQueryMathRequests, SignsOfFloatsAreWholeNumbersNanIncluded) {
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH x := INPUT(DOUBLE) SELECT x, s := SIGN(x) FOR x := BIND_VALUES(ARRAY['NaN'::DOUBLE, "
        "'-Infinity'::DOUBLE, -0E0, 2.5E0, NULL::DOUBLE])",
        {"X", "S"},
        {"nan|0", "-inf|-1", "-0.0|0", "2.5|1", "NULL|NULL"}}});
}

// Degrees of an angle too large for a double are the infinity of its sign, and radians of a huge
// angle, which is no overflow, are finite: BigQuery, which has neither function, computes the
// factor first.
TEST_F(BigQueryMathRequests, AnglesOfHugeMagnitudesGiveDuckDbsRows) {
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH x := INPUT(DOUBLE) SELECT x, d := DEGREES(x), r := RADIANS(x) FOR x := "
        "BIND_VALUES(ARRAY[1E308, -1E308, 180E0, NULL::DOUBLE])",
        {"X", "D", "R"},
        {"1e+308|inf|1.7453292519943295e+306", "-1e+308|-inf|-1.7453292519943295e+306",
         "180.0|10313.240312354817|3.141592653589793", "NULL|NULL|NULL"}}});
}

// A square root, logarithm, arc cosine or arc sine outside its domain is NaN (the logarithm of
// zero -inf), where both engines would stop the query, on DuckDB and BigQuery.
TEST_F(BigQueryMathRequests, FunctionsOutsideTheirDomainAreNan) {
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH x := INPUT(DOUBLE) SELECT x, r := SQRT(x), l := LN(x), a := ACOS(x), s := ASIN(x) "
        "FOR x := BIND_VALUES(ARRAY[-4E0, 0E0, 1E0, 4E0, NULL::DOUBLE])",
        {"X", "R", "L", "A", "S"},
        {"-4.0|nan|nan|nan|nan", "0.0|0.0|-inf|1.5707963267948966|0.0",
         "1.0|1.0|0.0|0.0|1.5707963267948966", "4.0|2.0|1.3862943611198906|nan|nan",
         "NULL|NULL|NULL|NULL|NULL"}}});
}

// A logarithm to a base outside the domain of either is the quotient of their natural logarithms
// (NaN below zero, -inf at zero), where both engines would stop the query: NaN for a negative base
// or number, an infinity for zero or the base 1, a signed zero for the base 0 or +inf (where
// BigQuery's own LOG gives NaN). An integer base and a computed number read as any other.
TEST_F(BigQueryMathRequests, LogarithmsOutsideTheirDomainAreQuotientsOfLogarithms) {
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH b := INPUT(DOUBLE), x := INPUT(DOUBLE) SELECT b, x, l := LOG(b, x) FOR CROSS b := "
        "BIND_VALUES(ARRAY[4E0, 0.5E0, 1E0, -2E0, NULL::DOUBLE]), x := "
        "BIND_VALUES(ARRAY[16E0, 0.0625E0, 0E0, -2E0, NULL::DOUBLE])",
        {"B", "X", "L"},
        {"4.0|16.0|2.0",    "4.0|0.0625|-2.0",  "4.0|0.0|-inf",   "4.0|-2.0|nan",
         "4.0|NULL|NULL",   "0.5|16.0|-4.0",    "0.5|0.0625|4.0", "0.5|0.0|inf",
         "0.5|-2.0|nan",    "0.5|NULL|NULL",    "1.0|16.0|inf",   "1.0|0.0625|-inf",
         "1.0|0.0|-inf",    "1.0|-2.0|nan",     "1.0|NULL|NULL",  "-2.0|16.0|nan",
         "-2.0|0.0625|nan", "-2.0|0.0|nan",     "-2.0|-2.0|nan",  "-2.0|NULL|NULL",
         "NULL|16.0|NULL",  "NULL|0.0625|NULL", "NULL|0.0|NULL",  "NULL|-2.0|NULL",
         "NULL|NULL|NULL"}},
       {"WITH s := INPUT(VARCHAR), t := INPUT(VARCHAR), b := CAST(s AS DOUBLE), x := CAST(t AS "
        "DOUBLE) SELECT s, t, l := LOG(b, x) FOR CROSS s := BIND_VALUES(ARRAY['0', 'inf']), t := "
        "BIND_VALUES(ARRAY['16', '0.0625', '-inf'])",
        {"S", "T", "L"},
        {"0|16|-0.0", "0|0.0625|0.0", "0|-inf|nan", "inf|16|0.0", "inf|0.0625|-0.0",
         "inf|-inf|nan"}},
       {"WITH b := INPUT(BIGINT), x := INPUT(DOUBLE) SELECT b, x, l := LOG(b, x - 1E0) FOR CROSS "
        "b := BIND_VALUES(ARRAY[2, 1, 0, -3, NULL::BIGINT]), x := BIND_VALUES(ARRAY[17E0, "
        "NULL::DOUBLE])",
        {"B", "X", "L"},
        {"2|17.0|4.0", "1|17.0|inf", "0|17.0|-0.0", "-3|17.0|nan", "NULL|17.0|NULL", "2|NULL|NULL",
         "1|NULL|NULL", "0|NULL|NULL", "-3|NULL|NULL", "NULL|NULL|NULL"}}});
}

// TRY_DIVIDE gives NULL for a zero divisor only: a quotient too large for a float is an infinity,
// as DuckDB gives it. TRY_DIVIDE_TYPE keeps an integer dividend whole (half to even) and a DECIMAL
// one at its scale. Both emitters write the same BigQuery form.
TEST_F(BigQueryMathRequests, SafeDivisionsKeepInfinitiesOfOverflowingQuotients) {
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH x := INPUT(DOUBLE), y := INPUT(DOUBLE) SELECT x, y, r := TRY_DIVIDE(x, y), t := "
        "TRY_DIVIDE_TYPE(x, y) FOR CROSS x := BIND_VALUES(ARRAY[-2.5E0, 1E308, NULL::DOUBLE]), "
        "y := BIND_VALUES(ARRAY[1E-308, 0E0, -0E0, 4E0, NULL::DOUBLE])",
        {"X", "Y", "R", "T"},
        {"-2.5|1e-308|-inf|-inf", "-2.5|0.0|NULL|NULL", "-2.5|-0.0|NULL|NULL",
         "-2.5|4.0|-0.625|-0.625", "-2.5|NULL|NULL|NULL", "1e+308|1e-308|inf|inf",
         "1e+308|0.0|NULL|NULL", "1e+308|-0.0|NULL|NULL", "1e+308|4.0|2.5e+307|2.5e+307",
         "1e+308|NULL|NULL|NULL", "NULL|1e-308|NULL|NULL", "NULL|0.0|NULL|NULL",
         "NULL|-0.0|NULL|NULL", "NULL|4.0|NULL|NULL", "NULL|NULL|NULL|NULL"}},
       {"WITH x := INPUT(BIGINT), y := INPUT(BIGINT), d := INPUT(DECIMAL(10, 2)) SELECT x, y, "
        "r := TRY_DIVIDE(x, y), t := TRY_DIVIDE_TYPE(x, y), u := TRY_DIVIDE_TYPE(d, y) FOR CROSS "
        "x := BIND_VALUES(ARRAY[10, -9, NULL::BIGINT]), y := BIND_VALUES(ARRAY[4, 0, "
        "NULL::BIGINT]), d := BIND_VALUES(ARRAY[2.50::DECIMAL(10, 2)])",
        {"X", "Y", "R", "T", "U"},
        {"10|4|2.5|2|0.63", "10|0|NULL|NULL|NULL", "10|NULL|NULL|NULL|NULL", "-9|4|-2.25|-2|0.63",
         "-9|0|NULL|NULL|NULL", "-9|NULL|NULL|NULL|NULL", "NULL|4|NULL|NULL|0.63",
         "NULL|0|NULL|NULL|NULL", "NULL|NULL|NULL|NULL|NULL"}}});
}

// The special values are the same floats on BigQuery through both emitters, and compare and
// classify as on DuckDB, a NULL operand giving NULL.
TEST_F(BigQueryMathRequests, InfinityAndNanOfBothEmittersGiveDuckDbsRows) {
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH x := INPUT(DOUBLE) SELECT x, i := x < INFINITY(), n := IS_NAN(x + NAN()), "
        "f := IS_FINITE(x * INFINITY()), g := IS_INFINITE(x - INFINITY()) FOR x := "
        "BIND_VALUES(ARRAY[1E308, -2.5E0, NULL::DOUBLE])",
        {"X", "I", "N", "F", "G"},
        {"1e+308|true|true|false|true", "-2.5|true|true|false|true", "NULL|NULL|NULL|NULL|NULL"}}});
}

// BigQuery's MOD takes no float: a remainder of floats is refused when the query compiles, at the
// feature, through both emitters.
TEST_F(BigQueryMathRequests, RemaindersOfFloatsAreRefusedAtCompileTime) {
  for (const char* query :
       {"WITH x := INPUT(DOUBLE) SELECT r := x % 2E0 FOR x := BIND_VALUES(ARRAY[2.5E0])",
        "WITH x := INPUT(DOUBLE) SELECT r := MOD(x, 0.5E0) FOR x := BIND_VALUES(ARRAY[3E0])"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(query);
      try {
        ts::compile_request(query, LanguageEnum::BIGQUERY, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "MODULO-NOT-SUPPORTED-DIALECT");
        EXPECT_EQ(e.message, "MODULO() of FLOAT or DOUBLE operands is not available for SQL "
                             "dialect BIGQUERY when defining feature R.");
      }
    }
  // The integer and DECIMAL remainders stay, with the sign of the dividend (the DECIMAL read as a
  // DOUBLE: the evaluator writes a NUMERIC at its shortest scale).
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH x := INPUT(BIGINT), d := INPUT(DECIMAL(5, 2)) SELECT x, r := x % 3, m := CAST(d % "
        "0.75 AS DOUBLE) FOR CROSS x := BIND_VALUES(ARRAY[-10, 10, NULL::BIGINT]), d := "
        "BIND_VALUES(ARRAY[-2.00, NULL::DECIMAL(5, 2)])",
        {"X", "R", "M"},
        {"-10|-1|-0.5", "-10|-1|NULL", "10|1|-0.5", "10|1|NULL", "NULL|NULL|-0.5",
         "NULL|NULL|NULL"}}});
}

// TO_BASE on BigQuery writes any base from 2 to 36, as DuckDB does, for bound numbers and bases
// with NULL rows, the largest BIGINT and one result over another's; a negative number is its sign
// and the digits of its magnitude, the smallest BIGINT included; a base outside 2 to 36 stops the
// query on both engines.
TEST_F(BigQueryMathRequests, ToBaseWritesEveryBaseFromTwoToThirtySix) {
  const std::string query =
      "WITH n := INPUT(BIGINT), b := INPUT(BIGINT) SELECT n, b, t := TO_BASE(n, b), u := "
      "TO_BASE(LENGTH(TO_BASE(n, 2)), 3) FOR CROSS n := BIND_VALUES(ARRAY[0, 255, 1295, "
      "9223372036854775807, NULL::BIGINT]), b := BIND_VALUES(ARRAY[2, 3, 8, 10, 16, 36, "
      "NULL::BIGINT])";
  const std::vector<std::string> expected = duckdb_sorted_rows(query);
  ASSERT_EQ(expected.size(), 35u);
  const std::vector<std::string> spot = {
      "0|2|0|1",           "1295|36|ZZ|102",
      "255|16|FF|22",      "9223372036854775807|36|1Y2P0IJ32E8E7|2100",
      "NULL|10|NULL|NULL", "255|NULL|NULL|22"};
  for (const std::string& row : spot)
    EXPECT_NE(std::find(expected.begin(), expected.end(), row), expected.end()) << row;
  std::vector<std::string> sql = bigquery_texts(query);
  // Each argument is written once: four calls nested take about four times the SQL of one.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    // Counted without blanks, which grow with the depth of indentation.
    const auto size = [&](const std::string& call) {
      const std::string text = ts::compile_request("WITH n := INPUT(BIGINT) SELECT t := " + call +
                                                       " FOR n := BIND_VALUES(ARRAY[5])",
                                                   LanguageEnum::BIGQUERY, emitter);
      return text.size() - std::count_if(text.begin(), text.end(), [](char c) {
               return std::isspace(static_cast<unsigned char>(c));
             });
    };
    const std::size_t one = size("TO_BASE(n, 2)");
    const std::size_t four = size("TO_BASE(TO_BASE(TO_BASE(TO_BASE(n, 2)::BIGINT, 3)::BIGINT, "
                                  "5)::BIGINT, 7)");
    EXPECT_LT(four, 5 * one);
  }
  const std::string negative =
      "WITH n := INPUT(BIGINT) SELECT n, t := TO_BASE(n, 2), h := TO_BASE(n, 16) FOR n := "
      "BIND_VALUES(ARRAY[-5, -9223372036854775807 - 1, NULL::BIGINT])";
  const std::string bad_base = "WITH b := INPUT(INT) SELECT t := TO_BASE(10, b) FOR b := "
                               "BIND_VALUES(ARRAY[2::INT, 37::INT])";
  const std::vector<std::string> negatives = bigquery_texts(negative);
  const std::vector<std::string> bad_bases = bigquery_texts(bad_base);
  for (std::size_t i = 0; i < negatives.size(); ++i) {
    sql.push_back(negatives[i]);
    sql.push_back(bad_bases[i]);
  }
  const auto answers = gsql::evaluate(sql);
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_EQ(sorted(answers[i].rows), expected) << sql[i];
  for (std::size_t i = 2; i < answers.size(); i += 2) {
    EXPECT_EQ(sorted(answers[i].rows),
              (std::vector<std::string>{
                  "-5|-101|-5",
                  "-9223372036854775808|-1000000000000000000000000000000000000000000000000000000000"
                  "000000|-8000000000000000",
                  "NULL|NULL|NULL"}))
        << answers[i].error.value_or(sql[i]);
    EXPECT_TRUE(answers[i + 1].failed_while_running) << sql[i + 1];
    EXPECT_EQ(answers[i + 1].error.value_or(""), "TO_BASE() radix must be between 2 and 36 when "
                                                 "defining feature T (line 1, column 33).");
  }
  EXPECT_EQ(ts::duckdb_rows(ts::compile_request(bad_base, LanguageEnum::DUCKDB, SqlEmitter::JINJA))
                    .front()
                    .find("radix must be between 2 and 36") != std::string::npos,
            true);
  // A base written out of range is refused when the request compiles.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    try {
      ts::compile_request("SELECT t := TO_BASE(10, 40)", LanguageEnum::BIGQUERY, emitter);
      ADD_FAILURE() << "TO_BASE(10, 40) compiled";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "TO-BASE-INVALID-BASE");
    }
}

// A quotient of two integers is exact past the 53 bits of a double and rounds half to even, as the
// documented 7 // 2 = 4 does; a NULL operand gives NULL before the zero test, the safe form gives
// NULL for a zero divisor, and a quotient past the type's bounds stops the query.
TEST_F(BigQueryMathRequests, IntegerQuotientsAreExactAndRoundHalfToEven) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT a, b, q := a // b, "
       "t := TRY_DIVIDE_TYPE(a, b), f := DIVIDE_TYPE(a, b * 2) FOR CROSS a := "
       "BIND_VALUES(ARRAY(9007199254740993, 9223372036854775807, 7, -7, 5, NULL::BIGINT)), b := "
       "BIND_VALUES(ARRAY(1, -2, 3, NULL::BIGINT))",
       {"A", "Q", "T", "F"},
       {"9007199254740993|9007199254740993|9007199254740993|4503599627370496",
        "9223372036854775807|9223372036854775807|9223372036854775807|4611686018427387904",
        "7|7|7|4",
        "-7|-7|-7|-4",
        "5|5|5|2",
        "NULL|NULL|NULL|NULL",
        "9007199254740993|-4503599627370496|-4503599627370496|-2251799813685248",
        "9223372036854775807|-4611686018427387904|-4611686018427387904|-2305843009213693952",
        "7|-4|-4|-2",
        "-7|4|4|2",
        "5|-2|-2|-1",
        "NULL|NULL|NULL|NULL",
        "9007199254740993|3002399751580331|3002399751580331|1501199875790166",
        "9223372036854775807|3074457345618258602|3074457345618258602|1537228672809129301",
        "7|2|2|1",
        "-7|-2|-2|-1",
        "5|2|2|1",
        "NULL|NULL|NULL|NULL",
        "9007199254740993|NULL|NULL|NULL",
        "9223372036854775807|NULL|NULL|NULL",
        "7|NULL|NULL|NULL",
        "-7|NULL|NULL|NULL",
        "5|NULL|NULL|NULL",
        "NULL|NULL|NULL|NULL"}},
      {"WITH a := INPUT(INT), b := INPUT(BIGINT) SELECT a, b, q := a // 2, "
       "t := TRY_DIVIDE_TYPE(a, b) FOR CROSS a := BIND_VALUES(ARRAY(2147483647::INT, NULL::INT)), "
       "b := BIND_VALUES(ARRAY(0, 2))",
       {"A", "B", "Q", "T"},
       {"2147483647|0|1073741824|NULL", "2147483647|2|1073741824|1073741824", "NULL|0|NULL|NULL",
        "NULL|2|NULL|NULL"}},
      {"WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT a, q := a // b FOR CROSS a := "
       "BIND_VALUES(ARRAY(NULL::BIGINT)), b := BIND_VALUES(ARRAY(0))",
       {"A", "Q"},
       {"NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  // A zero divisor stops the query where the dividend is known; MIN // -1 has no BIGINT.
  const char* stops[] = {
      "WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT q := a // b FOR CROSS a := "
      "BIND_VALUES(ARRAY(5, NULL::BIGINT)), b := BIND_VALUES(ARRAY(0))",
      "WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT q := a // b FOR CROSS a := "
      "BIND_VALUES(ARRAY(-9223372036854775808)), b := BIND_VALUES(ARRAY(-1))",
  };
  expect_stops_on_every_engine({std::begin(stops), std::end(stops)});
}

// A DECIMAL quotient keeps every digit of its width, also past the 53 bits of a double: the
// dividend's scale rounds half away from zero, an integer quotient over a DECIMAL divisor half to
// even; a NULL operand gives NULL, the safe form NULL for a zero divisor, and a zero divisor
// stops the query where the dividend is known.
TEST_F(BigQueryMathRequests, DecimalQuotientsAreExact) {
  // BigQuery writes a DECIMAL without its trailing zeros: the values shown end in a digit.
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH x := INPUT(DECIMAL(38, 2)), y := INPUT(DECIMAL(10, 2)) SELECT x, y, one := x // 1, "
       "three := x // 3, q := x // y, t := TRY_DIVIDE_TYPE(x, y), f := DIVIDE_TYPE(x, 2) FOR CROSS "
       "x := BIND_VALUES(ARRAY(123456789012345678901.25::DECIMAL(38, 2), -0.05::DECIMAL(38, 2), "
       "2.01::DECIMAL(38, 2), NULL::DECIMAL(38, 2))), y := BIND_VALUES(ARRAY(0.07::DECIMAL(10, "
       "2), -0.13::DECIMAL(10, 2), NULL::DECIMAL(10, 2)))",
       {"X", "Y", "ONE", "THREE", "Q", "T", "F"},
       {"-0.05|-0.13|-0.05|-0.02|0.38|0.38|-0.03", "-0.05|0.07|-0.05|-0.02|-0.71|-0.71|-0.03",
        "-0.05|NULL|-0.05|-0.02|NULL|NULL|-0.03",
        "123456789012345678901.25|-0.13|123456789012345678901.25|41152263004115226300.42|"
        "-949667607787274453086.54|-949667607787274453086.54|61728394506172839450.63",
        "123456789012345678901.25|0.07|123456789012345678901.25|41152263004115226300.42|"
        "1763668414462081127160.71|1763668414462081127160.71|61728394506172839450.63",
        "123456789012345678901.25|NULL|123456789012345678901.25|41152263004115226300.42|NULL|"
        "NULL|61728394506172839450.63",
        "2.01|-0.13|2.01|0.67|-15.46|-15.46|1.01", "2.01|0.07|2.01|0.67|28.71|28.71|1.01",
        "2.01|NULL|2.01|0.67|NULL|NULL|1.01", "NULL|-0.13|NULL|NULL|NULL|NULL|NULL",
        "NULL|0.07|NULL|NULL|NULL|NULL|NULL", "NULL|NULL|NULL|NULL|NULL|NULL|NULL"}},
      // An integer quotient over a DECIMAL divisor; 5 // 2 is 2 and -7 // 2 is -4, half to even.
      {"WITH n := INPUT(BIGINT), y := INPUT(DECIMAL(20, 4)) SELECT n, y, q := n // y, "
       "t := TRY_DIVIDE_TYPE(n, y - y), u := TRY_DIVIDE_TYPE(n * 1.01::DECIMAL(30, 2), y - y) "
       "FOR CROSS n := BIND_VALUES(ARRAY(9007199254740993, 5, -7, NULL::BIGINT)), y := "
       "BIND_VALUES(ARRAY(1.0000::DECIMAL(20, 4), 2.0000::DECIMAL(20, 4), NULL::DECIMAL(20, 4)))",
       {"N", "Q", "T", "U"},
       {"-7|-4|NULL|NULL", "-7|-7|NULL|NULL", "-7|NULL|NULL|NULL", "5|2|NULL|NULL", "5|5|NULL|NULL",
        "5|NULL|NULL|NULL", "9007199254740993|4503599627370496|NULL|NULL",
        "9007199254740993|9007199254740993|NULL|NULL", "9007199254740993|NULL|NULL|NULL",
        "NULL|NULL|NULL|NULL", "NULL|NULL|NULL|NULL", "NULL|NULL|NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_at_every_level(cases);
  const char* stops[] = {
      "WITH x := INPUT(DECIMAL(38, 2)), y := INPUT(DECIMAL(10, 2)) SELECT q := x // y FOR CROSS "
      "x := BIND_VALUES(ARRAY(1.25::DECIMAL(38, 2))), y := BIND_VALUES(ARRAY(0.00::DECIMAL(10, "
      "2)))",
      "WITH n := INPUT(BIGINT), y := INPUT(DECIMAL(20, 4)) SELECT q := n // y FOR CROSS n := "
      "BIND_VALUES(ARRAY(5)), y := BIND_VALUES(ARRAY(0.0000::DECIMAL(20, 4)))",
  };
  expect_stops_on_every_engine({std::begin(stops), std::end(stops)});
}

// A divisor of a DECIMAL type whose width and scale pass 38 together divides exactly on DuckDB
// too, a DECIMAL quotient rounding half away from zero and an integer one half to even, as on
// BigQuery, also where dividend and divisor use all 38 digits (the long division's rest then
// passes a tenth of the largest HUGEINT).
TEST_F(BigQueryMathRequests, QuotientsOverWideDecimalDivisorsAreExact) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH x := INPUT(DECIMAL(38, 2)), y := INPUT(DECIMAL(38, 2)), n := INPUT(BIGINT), "
       "z := INPUT(DECIMAL(36, 4)) SELECT x, y, q := x // y, t := TRY_DIVIDE_TYPE(x, y - y), "
       "m := n // z, u := TRY_DIVIDE_TYPE(x, z) FOR CROSS x := "
       "BIND_VALUES(ARRAY(123456789012345678901.25::DECIMAL(38, 2), -0.05::DECIMAL(38, 2), "
       "NULL::DECIMAL(38, 2))), y := BIND_VALUES(ARRAY(1::DECIMAL(38, 2), -0.13::DECIMAL(38, 2), "
       "NULL::DECIMAL(38, 2))), n := BIND_VALUES(ARRAY(9007199254740993)), z := "
       "BIND_VALUES(ARRAY(2.0000::DECIMAL(36, 4)))",
       {"X", "Q", "T", "M", "U"},
       {"-0.05|0.38|NULL|4503599627370496|-0.03", "-0.05|-0.05|NULL|4503599627370496|-0.03",
        "-0.05|NULL|NULL|4503599627370496|-0.03",
        "123456789012345678901.25|-949667607787274453086.54|NULL|4503599627370496|"
        "61728394506172839450.63",
        "123456789012345678901.25|123456789012345678901.25|NULL|4503599627370496|"
        "61728394506172839450.63",
        "123456789012345678901.25|NULL|NULL|4503599627370496|61728394506172839450.63",
        "NULL|NULL|NULL|4503599627370496|NULL", "NULL|NULL|NULL|4503599627370496|NULL",
        "NULL|NULL|NULL|4503599627370496|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_at_every_level(cases);
  // Values of 38 digits: BigQuery's evaluator refuses the widest of them ("numeric out of range"),
  // so DuckDB's rows are checked against their exact quotients alone.
  const std::vector<ts::RequestRowsCase> widest = {
      {"WITH x := INPUT(DECIMAL(38, 2)), y := INPUT(DECIMAL(38, 2)) SELECT x, q := x // y, "
       "t := TRY_DIVIDE_TYPE(x, y) FOR (x, y) := BIND_VALUES(ARRAY["
       "ROW(123456789012345678901234567890123456.78::DECIMAL(38, 2), "
       "999999999999999999999999999999999999.99::DECIMAL(38, 2)), "
       "ROW(-456789012345678901234567890123456789.01::DECIMAL(38, 2), "
       "333333333333333333333333333333333333.34::DECIMAL(38, 2)), "
       "ROW(98765432109876543210.99::DECIMAL(38, 2), -0.13::DECIMAL(38, 2)), "
       "ROW(NULL::DECIMAL(38, 2), 0.07::DECIMAL(38, 2))])",
       {"X", "Q", "T"},
       {"123456789012345678901234567890123456.78|0.12|0.12",
        "-456789012345678901234567890123456789.01|-1.37|-1.37",
        "98765432109876543210.99|-759734093152896486238.38|-759734093152896486238.38",
        "NULL|NULL|NULL"}},
  };
  ts::expect_rows_at_every_level(widest);
}

// Trino divides DECIMALs as DECIMALs, rounding half away from zero at the dividend's scale: over
// an integer divisor, a DECIMAL one of a scale not above the dividend's, and one of a larger scale
// whose point moves; a NULL operand gives NULL, the safe form NULL for a zero divisor. No DOUBLE
// is on the way. Read into DuckDB, which divides DECIMALs as DOUBLEs, the SQL gives the rows of
// the short values only; DuckDB and BigQuery give them all.
TEST_F(BigQueryMathRequests, DecimalQuotientsOnTrinoStayDecimal) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH x := INPUT(DECIMAL(20, 2)), y := INPUT(DECIMAL(10, 2)), z := INPUT(DECIMAL(10, 4)) "
       "SELECT x, q := x // y, o := x // 3, w := x // z, t := TRY_DIVIDE_TYPE(x, y - y), "
       "u := TRY_DIVIDE_TYPE(x, z) FOR CROSS x := BIND_VALUES(ARRAY(2.01::DECIMAL(20, 2), "
       "-0.05::DECIMAL(20, 2), NULL::DECIMAL(20, 2))), y := BIND_VALUES(ARRAY(0.07::DECIMAL(10, "
       "2), NULL::DECIMAL(10, 2))), z := BIND_VALUES(ARRAY(-0.1300::DECIMAL(10, 4)))",
       {"X", "Q", "O", "W", "T", "U"},
       {"2.01|28.71|0.67|-15.46|NULL|-15.46", "2.01|NULL|0.67|-15.46|NULL|-15.46",
        "-0.05|-0.71|-0.02|0.38|NULL|0.38", "-0.05|NULL|-0.02|0.38|NULL|0.38",
        "NULL|NULL|NULL|NULL|NULL|NULL", "NULL|NULL|NULL|NULL|NULL|NULL"}},
      // Past the 53 bits of a double, at the widest dividend.
      {"WITH x := INPUT(DECIMAL(38, 2)), y := INPUT(DECIMAL(10, 2)) SELECT x, q := x // y, "
       "o := x // 3, t := TRY_DIVIDE_TYPE(x, y) FOR CROSS x := "
       "BIND_VALUES(ARRAY(123456789012345678901.25::DECIMAL(38, 2), NULL::DECIMAL(38, 2))), y := "
       "BIND_VALUES(ARRAY(-0.13::DECIMAL(10, 2), 0.07::DECIMAL(10, 2)))",
       {"X", "Q", "O", "T"},
       {"123456789012345678901.25|-949667607787274453086.54|41152263004115226300.42|"
        "-949667607787274453086.54",
        "123456789012345678901.25|1763668414462081127160.71|41152263004115226300.42|"
        "1763668414462081127160.71",
        "NULL|NULL|NULL|NULL", "NULL|NULL|NULL|NULL"}},
  };
  ts::expect_rows_on_trino_read_into_duckdb({cases.front()});
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  for (const ts::RequestRowsCase& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string trino = ts::compile_request(c.query, LanguageEnum::TRINO, emitter);
      EXPECT_EQ(trino.find("DOUBLE"), std::string::npos) << trino;
    }
  // A zero divisor stops the query where the dividend is known.
  expect_stops_on_every_engine(
      {"WITH x := INPUT(DECIMAL(20, 2)), z := INPUT(DECIMAL(10, 4)) SELECT q := x // z FOR CROSS "
       "x := BIND_VALUES(ARRAY(1.25::DECIMAL(20, 2))), z := BIND_VALUES(ARRAY(0.0000::DECIMAL(10, "
       "4)))"});
}

// An integer over a DECIMAL on Trino is the exact quotient rounded half to even, as on DuckDB and
// BigQuery, where it went through DOUBLE (9007199254740993 // 1.00 gave ...992, the largest
// BIGINT stopped the query): halves of both signs, a quotient below one half and above it, a
// NULL operand, and the safe form's NULL for a zero divisor. Read into DuckDB, whose `/` of
// DECIMALs is a DOUBLE's, the SQL gives the rows of the short values.
TEST_F(BigQueryMathRequests, IntegerQuotientsOverDecimalsOnTrinoAreExact) {
  const std::string head = "WITH a := INPUT(BIGINT), d := INPUT(DECIMAL(10, 2)) SELECT a, q := "
                           "a // d, t := TRY_DIVIDE_TYPE(a, d - d), u := TRY_DIVIDE_TYPE(a, d) FOR "
                           "(a, d) := BIND_VALUES(ARRAY(";
  const std::vector<ts::RequestRowsCase> cases = {
      {head + "ROW(7, 2.00::DECIMAL(10, 2)), ROW(5, 2.00::DECIMAL(10, 2)), ROW(-7, "
              "2.00::DECIMAL(10, 2)), ROW(-5, 2.00::DECIMAL(10, 2)), ROW(1, -3.00::DECIMAL(10, "
              "2)), ROW(2, -3.00::DECIMAL(10, 2)), ROW(NULL::BIGINT, 0.07::DECIMAL(10, 2)), "
              "ROW(3, NULL::DECIMAL(10, 2))))",
       {"A", "Q", "T", "U"},
       {"7|4|NULL|4", "5|2|NULL|2", "-7|-4|NULL|-4", "-5|-2|NULL|-2", "1|0|NULL|0", "2|-1|NULL|-1",
        "NULL|NULL|NULL|NULL", "3|NULL|NULL|NULL"}},
      // Past the 53 bits of a double, to the largest BIGINT.
      {head + "ROW(9007199254740993, 1.00::DECIMAL(10, 2)), ROW(9223372036854775807, "
              "1.00::DECIMAL(10, 2)), ROW(-9223372036854775807, 3.00::DECIMAL(10, 2))))",
       {"A", "Q", "T", "U"},
       {"9007199254740993|9007199254740993|NULL|9007199254740993",
        "9223372036854775807|9223372036854775807|NULL|9223372036854775807",
        "-9223372036854775807|-3074457345618258602|NULL|-3074457345618258602"}},
  };
  ts::expect_rows_on_trino_read_into_duckdb({cases.front()});
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  for (const ts::RequestRowsCase& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string trino = ts::compile_request(c.query, LanguageEnum::TRINO, emitter);
      EXPECT_EQ(trino.find("DOUBLE"), std::string::npos) << trino;
    }
  // A zero divisor stops the query where the dividend is known.
  expect_stops_on_every_engine(
      {"WITH a := INPUT(BIGINT), d := INPUT(DECIMAL(10, 2)) SELECT q := a // d FOR (a, d) := "
       "BIND_VALUES(ARRAY(ROW(5, 0.00::DECIMAL(10, 2))))"});
}

// Where Trino's exact forms cannot hold the operands (a dividend past 38 digits once its point
// moves, a divisor too wide to move its point), a quotient of DECIMALs and integers is refused at
// the call on both emitters instead of going through DOUBLE; a float operand keeps the DOUBLE
// quotient.
TEST_F(BigQueryMathRequests, TrinoRefusesDecimalQuotientsItCannotKeepExact) {
  struct Case {
    const char* query;
    const char* code;
    const char* function;
  };
  const Case refused[] = {
      {"WITH x := INPUT(DECIMAL(38, 2)), z := INPUT(DECIMAL(10, 4)) SELECT q := x // z FOR CROSS "
       "x := BIND_VALUES(ARRAY(1.25::DECIMAL(38, 2))), z := BIND_VALUES(ARRAY(0.5000::DECIMAL(10, "
       "4)))",
       "DIVIDE-TYPE-NOT-SUPPORTED-DIALECT", "DIVIDE_TYPE"},
      {"WITH a := INPUT(BIGINT), z := INPUT(DECIMAL(38, 20)) SELECT q := TRY_DIVIDE_TYPE(a, z) "
       "FOR CROSS a := BIND_VALUES(ARRAY(3)), z := BIND_VALUES(ARRAY(0.5::DECIMAL(38, 20)))",
       "TRY-DIVIDE-TYPE-NOT-SUPPORTED-DIALECT", "TRY_DIVIDE_TYPE"},
      {"WITH a := INPUT(BIGINT), z := INPUT(DECIMAL(30, 10)) SELECT q := a // z FOR CROSS a := "
       "BIND_VALUES(ARRAY(3)), z := BIND_VALUES(ARRAY(0.5::DECIMAL(30, 10)))",
       "DIVIDE-TYPE-NOT-SUPPORTED-DIALECT", "DIVIDE_TYPE"},
  };
  for (const Case& c : refused)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(c.query) + (emitter == SqlEmitter::JINJA ? " template" : ""));
      try {
        ts::compile_request(c.query, LanguageEnum::TRINO, emitter);
        ADD_FAILURE() << "compiled for Trino";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code);
        EXPECT_EQ(e.message, std::string(c.function) +
                                 "() of a DECIMAL whose digits pass 38 once its point moves is not "
                                 "available for SQL dialect TRINO when defining feature Q.");
        EXPECT_TRUE(e.location && !e.location->empty());
      }
    }
  const std::vector<ts::RequestRowsCase> kept = {
      {"WITH a := INPUT(BIGINT), z := INPUT(DOUBLE) SELECT q := a // z FOR CROSS a := "
       "BIND_VALUES(ARRAY(3, NULL::BIGINT)), z := BIND_VALUES(ARRAY(0.5e0))",
       {"Q"},
       {"6", "NULL"}}};
  ts::expect_rows_on_trino_read_into_duckdb(kept);
}

// The remainder of the smallest integer by -1 is 0, as it is by 1: the division on the way must
// not overflow. Integers of every width, a divisor that is the smallest value, a NULL row.
TEST_F(BigQueryMathRequests, RemaindersOfTheSmallestIntegersByMinusOneAreZero) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT a, b, m := a % b, f := MOD(a, b) FOR "
       "CROSS a := BIND_VALUES(ARRAY(-9223372036854775808, 9223372036854775807, -7, "
       "NULL::BIGINT)), "
       "b := BIND_VALUES(ARRAY(-1, 3, -9223372036854775808))",
       {"A", "B", "M", "F"},
       {"-9223372036854775808|-1|0|0", "9223372036854775807|-1|0|0", "-7|-1|0|0",
        "NULL|-1|NULL|NULL", "-9223372036854775808|3|-2|-2", "9223372036854775807|3|1|1",
        "-7|3|-1|-1", "NULL|3|NULL|NULL", "-9223372036854775808|-9223372036854775808|0|0",
        "9223372036854775807|-9223372036854775808|9223372036854775807|9223372036854775807",
        "-7|-9223372036854775808|-7|-7", "NULL|-9223372036854775808|NULL|NULL"}},
      {"WITH a := INPUT(INT), b := INPUT(INT) SELECT a, m := a % b FOR CROSS a := "
       "BIND_VALUES(ARRAY(-2147483648::INT, NULL::INT)), b := BIND_VALUES(ARRAY(-1::INT))",
       {"A", "M"},
       {"-2147483648|0", "NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_on_serving_in_duckdb(cases);
}

// An integer power is exact past the 53 bits of a double; a negative exponent gives the
// reciprocal rounded half to even (0 past a base of 1), and a power past the type's bounds or of
// zero to a negative exponent stops the query.
TEST_F(BigQueryMathRequests, IntegerPowersAreExact) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT a, b, p := a ^ b, f := POW(a, b) FOR "
       "(a, b) := BIND_VALUES(ARRAY(ROW(3, 39), ROW(9007199254740993, 1), ROW(-7, 22), ROW(-2, "
       "63), "
       "ROW(2, -1), ROW(-1, -3), ROW(-1, 9223372036854775807), ROW(1, -4), ROW(0, 0), ROW(0, 5), "
       "ROW(5, 0), ROW(NULL::BIGINT, 2), ROW(2, NULL::BIGINT)))",
       {"A", "B", "P", "F"},
       {"3|39|4052555153018976267|4052555153018976267",
        "9007199254740993|1|9007199254740993|9007199254740993",
        "-7|22|3909821048582988049|3909821048582988049",
        "-2|63|-9223372036854775808|-9223372036854775808", "2|-1|0|0", "-1|-3|-1|-1",
        "-1|9223372036854775807|-1|-1", "1|-4|1|1", "0|0|1|1", "0|5|0|0", "5|0|1|1",
        "NULL|2|NULL|NULL", "2|NULL|NULL|NULL"}},
      {"WITH a := INPUT(INT), b := INPUT(INT) SELECT a, p := a ^ b FOR (a, b) := "
       "BIND_VALUES(ARRAY(ROW(-2::INT, 31::INT), ROW(NULL::INT, 1::INT)))",
       {"A", "P"},
       {"-2|-2147483648", "NULL|NULL"}},
      // The smallest BIGINT has no magnitude in a BIGINT.
      {"WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT a, p := a ^ b FOR (a, b) := "
       "BIND_VALUES(ARRAY(ROW(-9223372036854775808, 1), ROW(-9223372036854775808, -1)))",
       {"A", "P"},
       {"-9223372036854775808|-9223372036854775808", "-9223372036854775808|0"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  const char* stops[] = {"(2, 64)", "(-9223372036854775808, 2)", "(2, 9223372036854775807)",
                         "(3037000500, 2)", "(0, -1)"};
  std::vector<std::string> queries;
  for (const char* row : stops)
    queries.push_back("WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT p := a ^ b FOR (a, b) := "
                      "BIND_VALUES(ARRAY(ROW" +
                      std::string(row) + ", ROW(NULL::BIGINT, 1)))");
  expect_stops_on_every_engine(queries);
}

// BigQuery computes every integer in INT64: a sum, difference, product, quotient, negation or
// absolute value declared INT, SMALLINT or TINYINT that leaves its type stops the query there too
// (it answered 4611686014132420609 for an INT squared), while one inside the range, a NULL operand
// and a literal that widens the result to BIGINT give DuckDB's rows.
TEST_F(BigQueryMathRequests, NarrowIntegerArithmeticPastItsTypeStops) {
  const std::string inputs = "WITH i := INPUT(INT), j := INPUT(INT), s := INPUT(SMALLINT), "
                             "t := INPUT(TINYINT) SELECT i, ";
  const std::string rows =
      " FOR (i, j, s, t) := BIND_VALUES(ARRAY[ROW(46340::INT, -46340::INT, 181::SMALLINT, "
      "11::TINYINT), ROW(1::INT, 2147483646::INT, -181::SMALLINT, -11::TINYINT), "
      "ROW(NULL::INT, NULL::INT, NULL::SMALLINT, NULL::TINYINT)]);";
  ts::expect_rows_on_duckdb_and_bigquery(
      {{inputs +
            "p := i * i, q := i + j, d := i - j, n := -i, a := ABS(j), w := i * 100000, "
            "u := s * s, v := t * t, m := -t, r := i - 1 + j, o := i // j" +
            rows,
        {"I", "P", "Q", "D", "N", "A", "W", "U", "V", "M", "R", "O"},
        {"46340|2147395600|0|92680|-46340|46340|4634000000|32761|121|-11|-1|-1",
         "1|1|2147483647|-2147483645|-1|2147483646|100000|32761|121|11|2147483646|0",
         "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"}}});
  const std::string over = " FOR (i, j, s, t) := BIND_VALUES(ARRAY[ROW(2147483647::INT, "
                           "(-2147483647 - 1)::INT, -32768::SMALLINT, -128::TINYINT)]);";
  std::vector<std::string> stops;
  for (const char* expr : {"i * i", "i + i", "j - i", "-j", "ABS(j)", "j // -1",
                           "TRY_DIVIDE_TYPE(j, -1)", "s * s", "-s", "ABS(t)", "t + t"})
    stops.push_back(inputs + "x := " + expr + over);
  expect_stops_on_every_engine(stops);
}

} // namespace
} // namespace tarnvale::translator::functions::sql
