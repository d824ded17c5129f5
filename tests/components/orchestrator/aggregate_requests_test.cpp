// Aggregates compiled end to end: every aggregate of the catalogue grouped over bound rows, run on
// the embedded DuckDB through both emitters; several aggregates of one grouping share one
// aggregation; the other back ends read their SQL back or refuse with the aggregate's coded error.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"
#include "sqltree/transpile.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;

// Two groups: g = 1 holds three full rows, g = 2 one row with a NULL value.
const std::string kInputs =
    "WITH g := INPUT(BIGINT), v := INPUT(BIGINT), w := INPUT(BIGINT), s := INPUT(VARCHAR) ";
// One bound value each, for the back ends that bind no rows.
const std::string kValues = " FOR v := BIND_VALUE(10), w := BIND_VALUE(2), s := BIND_VALUE('a');";
const std::string kRows = " FOR (g, v, w, s) := BIND_VALUES(ARRAY[ROW(1, 10, 1, 'a'), ROW(1, 20, "
                          "2, 'b'), ROW(1, 30, 3, 'c'), ROW(2, 5, 1, 'x'), ROW(2, NULL::BIGINT, "
                          "2, 'y')]) ORDER BY g;";

std::string grouped(const std::string& selected) {
  return kInputs + "SELECT g, " + selected + kRows;
}

class AggregateRequestTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<testing_support::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  static void expect_rows(const std::string& query, const std::vector<std::string>& rows) {
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
      std::string sql;
      try {
        sql = testing_support::compile_request(query, LanguageEnum::DUCKDB, emitter);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      // Every column read as text, lists included.
      EXPECT_EQ(testing_support::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + sql + "\n)"),
                rows)
          << sql;
    }
  }

  // The rows at every optimisation level through both emitters, and on BigQuery's evaluator.
  static void expect_rows_everywhere(const std::vector<testing_support::RequestRowsCase>& cases) {
    testing_support::expect_rows_at_every_level(cases);
    testing_support::expect_rows_on_duckdb_and_bigquery(cases);
  }

  std::unique_ptr<testing_support::CompileStagesScope> stages_;
};

// Each aggregate over the two groups, and the rows it gives.
struct GroupedCase {
  const char* expression;
  std::vector<std::string> rows;
};
const GroupedCase kGroupedCases[] = {
    {"r := SUM(v) GROUP BY g", {"1|60", "2|5"}},
    {"r := AVG(v) GROUP BY g", {"1|20.0", "2|5.0"}},
    {"r := MIN(v) GROUP BY g", {"1|10", "2|5"}},
    {"r := MAX(s) GROUP BY g", {"1|c", "2|y"}},
    {"r := ANY_VALUE(g) GROUP BY g", {"1|1", "2|2"}},
    {"r := COUNT(*) GROUP BY g", {"1|3", "2|2"}},
    {"r := COUNT(v) GROUP BY g", {"1|3", "2|1"}},
    {"r := COUNT(DISTINCT w) GROUP BY g", {"1|3", "2|2"}},
    {"r := COUNT(*) FILTER (WHERE v IS NULL) GROUP BY g", {"1|0", "2|1"}},
    {"r := COUNT_IF(v > 10) GROUP BY g", {"1|2", "2|0"}},
    {"r := APPROX_DISTINCT(w) GROUP BY g", {"1|3", "2|2"}},
    {"r := BOOL_AND(v > 7) GROUP BY g", {"1|true", "2|false"}},
    {"r := BOOL_OR(v > 25) GROUP BY g", {"1|true", "2|false"}},
    {"r := SUM(v) FILTER (WHERE w > 1) GROUP BY g", {"1|50", "2|NULL"}},
    {"r := MIN_BY(s, w) GROUP BY g", {"1|a", "2|x"}},
    {"r := MAX_BY(s, w) GROUP BY g", {"1|c", "2|y"}},
    {"r := MAX(v, 2) GROUP BY g", {"1|[30, 20]", "2|[5]"}},
    {"r := MIN(w, 2) GROUP BY g", {"1|[1, 2]", "2|[1, 2]"}},
    {"r := MAX_BY(s, w, 2) GROUP BY g", {"1|[c, b]", "2|[y, x]"}},
    {"r := ARRAY_AGG(v ORDER BY v DESC) GROUP BY g", {"1|[30, 20, 10]", "2|[5, NULL]"}},
    {"r := ARRAY_AGG(DISTINCT w ORDER BY w) FILTER (WHERE w < 3) GROUP BY g",
     {"1|[1, 2]", "2|[1, 2]"}},
    {"r := ARRAY_AGG(s ORDER BY w DESC LIMIT 2) GROUP BY g", {"1|[c, b]", "2|[y, x]"}},
    {"r := ARRAY_AGG(s ORDER BY w LIMIT 1 OFFSET 1) GROUP BY g", {"1|[b]", "2|[y]"}},
    {"r := STRING_AGG(s, '-' ORDER BY w DESC) GROUP BY g", {"1|c-b-a", "2|y-x"}},
    {"r := STRING_AGG(s, '-' ORDER BY w) FILTER (WHERE w > 1) GROUP BY g", {"1|b-c", "2|y"}},
    {"r := STRING_AGG('x', ',') GROUP BY g", {"1|x,x,x", "2|x,x"}},
    {"r := PRODUCT(w) GROUP BY g", {"1|6", "2|2"}},
    {"r := MEDIAN(v) GROUP BY g", {"1|20.0", "2|5.0"}},
    {"r := QUANTILE_CONT(v, 0.5e0) GROUP BY g", {"1|20.0", "2|5.0"}},
    {"r := QUANTILE_DISC(v, 0.5e0) GROUP BY g", {"1|20", "2|5"}},
    {"r := QUANTILE_CONT(v, 0.25e0) GROUP BY g", {"1|15.0", "2|5.0"}},
    {"r := QUANTILE_DISC(v, 0.75e0) GROUP BY g", {"1|30", "2|5"}},
    {"r := APPROX_PERCENTILE(v, 0.5) GROUP BY g", {"1|20", "2|5"}},
    {"r := BIT_AND(w) GROUP BY g", {"1|0", "2|0"}},
    {"r := BIT_OR(w) GROUP BY g", {"1|3", "2|3"}},
    {"r := BIT_XOR(w) GROUP BY g", {"1|0", "2|3"}},
    {"r := VAR_POP(v) GROUP BY g", {"1|66.66666666666667", "2|0.0"}},
    {"r := VAR_SAMP(v) GROUP BY g", {"1|100.0", "2|NULL"}},
    {"r := STDDEV_SAMP(v) GROUP BY g", {"1|10.0", "2|NULL"}},
    // One pair: no correlation.
    {"r := CORR(v, w) GROUP BY g", {"1|1.0", "2|NULL"}},
    {"r := COVAR_SAMP(v, w) GROUP BY g", {"1|10.0", "2|NULL"}},
    // One pair: the variance of x is zero, the slope NULL.
    {"r := REGR_SLOPE(v, w) GROUP BY g", {"1|10.000000000000002", "2|NULL"}},
    {"r := REGR_R2(v, w) GROUP BY g", {"1|1.0", "2|NULL"}},
};

TEST_F(AggregateRequestTest, EveryAggregateGroupsTheBoundRowsOnDuckDb) {
  for (const auto& c : kGroupedCases) {
    SCOPED_TRACE(c.expression);
    expect_rows(grouped(c.expression), c.rows);
  }
}

// Trino's SQL of every aggregate, read into DuckDB's dialect by the SQL library, gives the same
// rows (COUNT_IF's 0, PRODUCT's fold, the percentiles' DOUBLE fractions included), and so does
// the request over no row at all. The quantiles are exact on Trino too, the continuous one
// interpolated as DuckDB interpolates.
TEST_F(AggregateRequestTest, EveryAggregateGivesTheSameRowsOnTrino) {
  std::vector<testing_support::RequestRowsCase> cases;
  for (const auto& c : kGroupedCases)
    cases.push_back({grouped(c.expression), {"G", "R"}, c.rows});
  cases.push_back({"WITH g := INPUT(BIGINT), v := INPUT(BIGINT) SELECT n := COUNT(*), c := "
                   "COUNT_IF(v > 1), p := PRODUCT(v), k := COUNT_IF(v > 1) FILTER (WHERE g = 1), "
                   "q := APPROX_PERCENTILE(v, 0.5e0) FOR (g, v) := BIND_VALUES(CAST(ARRAY[] AS "
                   "ARRAY<ROW<g BIGINT, v BIGINT>>));",
                   {"N", "C", "P", "K", "Q"},
                   {"0|0|NULL|0|NULL"}});
  testing_support::expect_rows_on_trino_read_into_duckdb(cases);
}

// Aggregates of one grouping are computed by one aggregation and read back field by field; a
// filter condition and an ordering key of a member are computed before it.
TEST_F(AggregateRequestTest, AggregatesOfOneGroupingShareOneAggregation) {
  expect_rows(grouped("total := SUM(v) GROUP BY g, big := COUNT(*) FILTER (WHERE v > 15) GROUP "
                      "BY g, names := STRING_AGG(s, '' ORDER BY w * -1) GROUP BY g"),
              {"1|60|2|cba", "2|5|0|yx"});
  // Aggregates over all rows.
  expect_rows("WITH v := INPUT(BIGINT), w := INPUT(BIGINT) SELECT total := SUM(v), n := "
              "COUNT(*), lo := MIN(w) FOR (v, w) := BIND_VALUES(ARRAY[ROW(10, 3), ROW(20, 1), "
              "ROW(NULL::BIGINT, 2)]);",
              {"30|3|1"});
}

// COUNT_IF is a count: 0 for a group whose FILTER keeps no row, for one whose conditions are all
// NULL or false, and over an empty input, beside the other counts of the same grouping.
TEST_F(AggregateRequestTest, CountIfOfAGroupItsFilterEmptiesIsZero) {
  const std::string query =
      "WITH g := INPUT(BIGINT), v := INPUT(BIGINT), b := INPUT(BOOLEAN) SELECT g, c := "
      "COUNT_IF(v > 1) FILTER (WHERE b) GROUP BY g, all_rows := COUNT_IF(v > 1) GROUP BY g, n := "
      "COUNT(v) FILTER (WHERE b) GROUP BY g FOR (g, v, b) := BIND_VALUES(ARRAY[ROW(1, 5, FALSE), "
      "ROW(1, NULL::BIGINT, TRUE), ROW(2, 3, TRUE), ROW(2, 0, TRUE), ROW(3, NULL::BIGINT, "
      "NULL::BOOLEAN), ROW(NULL::BIGINT, 7, NULL::BOOLEAN)]) ORDER BY g;";
  expect_rows(query, {"1|0|1|0", "2|1|1|2", "3|0|0|0", "NULL|0|1|0"});
  // Over no row at all.
  const std::string empty =
      "WITH g := INPUT(BIGINT), v := INPUT(BIGINT) SELECT n := COUNT(*), c := COUNT_IF(v > 1), "
      "kept := COUNT_IF(v > 1) FILTER (WHERE g = 1) FOR (g, v) := BIND_VALUES(CAST(ARRAY[] AS "
      "ARRAY<ROW<g BIGINT, v BIGINT>>));";
  expect_rows(empty, {"0|0|0"});
  // On the serving runtime, which has no COUNT_IF, one aggregate a query: a sum of flags was NULL
  // over no row.
  const std::string inputs = "WITH g := INPUT(BIGINT), v := INPUT(BIGINT) SELECT ";
  const std::string no_rows =
      " FOR (g, v) := BIND_VALUES(CAST(ARRAY[] AS ARRAY<ROW<g BIGINT, v BIGINT>>));";
  const std::string some_rows =
      " FOR (g, v) := BIND_VALUES(ARRAY[ROW(1, 5), ROW(1, NULL::BIGINT), ROW(2, 0)]);";
  testing_support::expect_rows_on_serving_in_duckdb(
      {{inputs + "c := COUNT_IF(v > 1)" + no_rows, {"C"}, {"0"}},
       {inputs + "c := COUNT_IF(v > 1) FILTER (WHERE g = 1)" + no_rows, {"C"}, {"0"}},
       {inputs + "g, c := COUNT_IF(v > 1) FILTER (WHERE g = 1) GROUP BY g" + some_rows,
        {"G", "C"},
        {"1|1", "2|0"}}});
  // The BigQuery texts, which the evaluator runs against the same rows.
  for (const std::string& q : {query, empty})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      EXPECT_NO_THROW(sqltree::parse_one(
          testing_support::compile_request(q, LanguageEnum::BIGQUERY, emitter), "bigquery"));
}

// MIN_BY and MAX_BY give the value of the row of the extreme key, NULL when that row's value is
// NULL (never the value of the next key); a NULL key is passed over, and the counted form leaves
// the NULL values out. Grouped, filtered and over a window; the grouped BigQuery texts run on the
// evaluator against the same rows.
TEST_F(AggregateRequestTest, MinByAndMaxByKeepTheNullValueOfTheExtremeRow) {
  const std::string inputs = "WITH g := INPUT(BIGINT), v := INPUT(BIGINT), k := INPUT(BIGINT) ";
  const std::string rows = " FOR (g, v, k) := BIND_VALUES(ARRAY[ROW(1, NULL::BIGINT, 3), ROW(1, "
                           "1, 2), ROW(1, 5, NULL::BIGINT), ROW(1, NULL::BIGINT, 0), ROW(1, 6, "
                           "1), ROW(2, 4, NULL::BIGINT), ROW(2, 8, 5)]) ORDER BY g";
  const std::string grouped_query =
      inputs +
      "SELECT g, hi := MAX_BY(v, k) GROUP BY g, lo := MIN_BY(v, k) GROUP BY g, lo_kept "
      ":= MIN_BY(v, k) FILTER (WHERE k > 0) GROUP BY g, top := MAX_BY(v, k, 2) GROUP BY g" +
      rows + ";";
  expect_rows(grouped_query, {"1|NULL|NULL|6|[1, 6]", "2|8|8|8|[8]"});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_NO_THROW(sqltree::parse_one(
        testing_support::compile_request(grouped_query, LanguageEnum::BIGQUERY, emitter),
        "bigquery"));
  // A group whose keys are all NULL (g = 3) has no value, also on the serving runtime (whose
  // ordered first value took that of a NULL key), one aggregate a query.
  const std::string null_keys = " FOR (g, v, k) := BIND_VALUES(ARRAY[ROW(1, NULL::BIGINT, 3), "
                                "ROW(1, 1, 2), ROW(1, 5, NULL::BIGINT), ROW(3, 7, NULL::BIGINT)]);";
  const std::vector<testing_support::RequestRowsCase> null_key_cases = {
      {inputs + "SELECT g, hi := MAX_BY(v, k) GROUP BY g" + null_keys,
       {"G", "HI"},
       {"1|NULL", "3|NULL"}},
      {inputs + "SELECT g, lo := MIN_BY(v, k) FILTER (WHERE v > 0) GROUP BY g" + null_keys,
       {"G", "LO"},
       {"1|1", "3|NULL"}},
  };
  testing_support::expect_rows_on_duckdb_and_bigquery(null_key_cases);
  testing_support::expect_rows_on_trino_read_into_duckdb(null_key_cases);
  testing_support::expect_rows_on_serving_in_duckdb(null_key_cases);
  expect_rows(inputs +
                  "SELECT g, k, hi := MAX_BY(v, k) OVER (PARTITION BY g), lo := MIN_BY(v, k) "
                  "FILTER (WHERE k > 0) OVER (PARTITION BY g ORDER BY k ROWS BETWEEN 1 "
                  "PRECEDING AND CURRENT ROW)" +
                  rows + ", k;",
              {"1|0|NULL|NULL", "1|1|NULL|6", "1|2|NULL|6", "1|3|NULL|1", "1|NULL|NULL|NULL",
               "2|5|8|8", "2|NULL|8|8"});
}

// A variance or standard deviation of floats with a NaN or an infinity among its values is NaN,
// grouped and over a window, never a refusal by the database; fewer than two values still give
// the sample forms NULL, and squares beyond every double an infinite variance.
TEST_F(AggregateRequestTest, DispersionOfNonFiniteFloatsIsNaN) {
  const std::string inputs = "WITH v := INPUT(DOUBLE) ";
  testing_support::expect_rows_on_duckdb_and_bigquery({
      {inputs + "SELECT pop := STDDEV_POP(v), samp := STDDEV_SAMP(v), var := VAR_POP(v), finite "
                ":= VAR_SAMP(v) FILTER (WHERE v IS NOT NULL AND NOT IS_NAN(v)) FOR v := "
                "BIND_VALUES(ARRAY['NaN'::DOUBLE, 1e0, 3e0, NULL::DOUBLE]);",
       {"POP", "SAMP", "VAR", "FINITE"},
       {"nan|nan|nan|2.0"}},
      {inputs + "SELECT pop := STDDEV_POP(v), samp := STDDEV_SAMP(v), var := VAR_SAMP(v) FOR v := "
                "BIND_VALUES(ARRAY['NaN'::DOUBLE, NULL::DOUBLE]);",
       {"POP", "SAMP", "VAR"},
       {"nan|NULL|NULL"}},
      {inputs + "SELECT v, pair := STDDEV_SAMP(v) OVER (ORDER BY v ROWS BETWEEN 1 PRECEDING AND "
                "CURRENT ROW), own := VAR_POP(v) OVER (ORDER BY v ROWS BETWEEN CURRENT ROW AND "
                "CURRENT ROW), whole := VAR_SAMP(v) OVER () FOR v := "
                "BIND_VALUES(ARRAY['Infinity'::DOUBLE, '-Infinity'::DOUBLE, 2e0, 4e0]);",
       {"V", "PAIR", "OWN", "WHOLE"},
       {"-inf|NULL|nan|nan", "2.0|nan|0.0|nan", "4.0|1.4142135623730951|0.0|nan",
        "inf|nan|nan|nan"}},
      {inputs + "SELECT var := VAR_POP(v), samp := VAR_SAMP(v) FOR v := BIND_VALUES(ARRAY[1e308, "
                "-1e308]);",
       {"VAR", "SAMP"},
       {"inf|inf"}},
  });
}

// The standard deviation of floats whose variance leaves the doubles is still a double: values
// near 1e300 (and near the largest double) have one near 1e300, grouped, filtered, over windows
// and beside ordinary groups; only the variance is infinite.
TEST_F(AggregateRequestTest, StandardDeviationsOfHugeFloatsAreFinite) {
  const testing_support::RequestRowsCase huge = {
      "WITH v := INPUT(DOUBLE), g := INPUT(BIGINT) SELECT g, s := STDDEV_SAMP(v) GROUP BY g, p "
      ":= STDDEV_POP(v) FILTER (WHERE v IS NOT NULL) GROUP BY g FOR (g, v) := "
      "BIND_VALUES(ARRAY[ROW(1, 1e300), ROW(1, -1e300), ROW(1, 5e299), ROW(2, 1e0), ROW(2, 3e0), "
      "ROW(2, NULL::DOUBLE), ROW(4, 1e308), ROW(4, -1e308), ROW(5, 2e0)]);",
      {"G", "S", "P"},
      {"1|1.0408329997330665e+300|8.498365855987975e+299", "2|1.4142135623730951|1.0",
       "4|1.4142135623730951e+308|1e+308", "5|NULL|0.0"}};
  testing_support::expect_rows_at_every_level({huge});
  testing_support::expect_rows_on_duckdb_and_bigquery({huge});
  // Over windows: a partition, a filtered frame of two rows, a WITHIN condition.
  testing_support::expect_rows_at_every_level(
      {{"WITH v := INPUT(DOUBLE), g := INPUT(BIGINT) SELECT g, v, s := STDDEV_SAMP(v) OVER "
        "(PARTITION BY g), w := STDDEV_POP(v) FILTER (WHERE v > -1e301) OVER (PARTITION BY g "
        "ORDER BY v ROWS BETWEEN 1 PRECEDING AND CURRENT ROW), i := STDDEV_SAMP(v) WITHIN (WHERE "
        "g = 1) OVER (PARTITION BY g) FOR (g, v) := BIND_VALUES(ARRAY[ROW(1, 1e300), ROW(1, "
        "-1e300), ROW(1, 5e299), ROW(2, 1e0), ROW(2, 3e0), ROW(2, NULL::DOUBLE)]);",
        {"G", "V", "S", "W", "I"},
        {"1|-1e+300|1.0408329997330665e+300|0.0|1.0408329997330665e+300",
         "1|5e+299|1.0408329997330665e+300|7.5e+299|1.0408329997330665e+300",
         "1|1e+300|1.0408329997330665e+300|2.5e+299|1.0408329997330665e+300",
         "2|1.0|1.4142135623730951|0.0|NULL", "2|3.0|1.4142135623730951|1.0|NULL",
         "2|NULL|1.4142135623730951|0.0|NULL"}}});
}

// A correlation over a window is NULL below two pairs: a frame of two values of y whose x is NULL
// in one has a single pair, also on the serving runtime, whose guard counted the values of y. A
// FILTER and a partition count the pairs they keep. A frame whose x has no variance is DuckDB's
// NaN on Trino too, whose own was NULL, and has no slope on the serving runtime either.
TEST_F(AggregateRequestTest, WindowedCorrelationCountsPairs) {
  const std::string inputs =
      "WITH id := INPUT(BIGINT), x := CASE WHEN id = 1 OR id = 4 THEN NULL::BIGINT ELSE id END, "
      "y := id * 2, ";
  const std::string rows = " FOR id := BIND_VALUES(ARRAY[1, 2, 3, 4, 5]);";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {inputs + "c := CORR(y, x) OVER (ORDER BY id) SELECT id, c" + rows,
       {"ID", "C"},
       {"1|NULL", "2|NULL", "3|1.0", "4|1.0", "5|1.0"}},
      {inputs +
           "f := CORR(y, x) FILTER (WHERE id > 2) OVER (ORDER BY id), p := CORR(y, x) OVER "
           "(PARTITION BY id < 3) SELECT id, f, p" +
           rows,
       {"ID", "F", "P"},
       {"1|NULL|NULL", "2|NULL|NULL", "3|NULL|1.0", "4|NULL|1.0", "5|1.0|1.0"}},
      {"WITH id := INPUT(BIGINT), x := CASE WHEN id < 3 THEN 1 ELSE id END, y := id * 2, c := "
       "CORR(y, x) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING AND CURRENT ROW), f := CORR(y, x) "
       "FILTER (WHERE id <> 3) OVER (ORDER BY id ROWS BETWEEN 2 PRECEDING AND CURRENT ROW), s := "
       "REGR_SLOPE(y, x) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) SELECT id, c, "
       "f, s" +
           rows,
       {"ID", "C", "F", "S"},
       {"1|NULL|NULL|NULL", "2|nan|nan|NULL", "3|1.0|nan|1.0", "4|1.0|1.0|2.0", "5|1.0|1.0|2.0"}},
  };
  testing_support::expect_rows_on_duckdb_and_bigquery(cases);
  testing_support::expect_rows_on_trino_read_into_duckdb(cases);
  for (const auto& c : cases)
    testing_support::expect_duckdb_and_serving_rows(c.query, c.rows);
}

// Grouped, a correlation is NULL below two pairs and a slope where x has no variance, on the
// serving runtime too (whose CORR of one pair and REGR_SLOPE of a constant x were NaN): a group of
// one pair beside a NULL x, one of a constant x, a FILTER that leaves one pair. The correlation of
// a constant x is DuckDB's NaN on Trino too, whose own was NULL. One aggregate a query, as the
// serving runtime's SQL of several runs on DuckDB only.
TEST_F(AggregateRequestTest, GroupedCorrelationAndSlopeNeedTwoPairsAndAVarianceOfX) {
  const std::string inputs =
      "WITH g := INPUT(BIGINT), y := INPUT(DOUBLE), x := INPUT(DOUBLE) SELECT g, ";
  const std::string rows =
      " FOR (g, y, x) := BIND_VALUES(ARRAY[ROW(1, 1e0, 2e0), ROW(1, 2e0, NULL::DOUBLE), ROW(2, "
      "1e0, 3e0), ROW(2, 2e0, 3e0), ROW(3, 2e0, 1e0), ROW(3, 4e0, 2e0), ROW(3, 6e0, 3e0)]);";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {inputs + "c := CORR(y, x) FILTER (WHERE g <> 2) GROUP BY g" + rows,
       {"G", "C"},
       {"1|NULL", "2|NULL", "3|1.0"}},
      {inputs + "c := CORR(y, x) GROUP BY g" + rows, {"G", "C"}, {"1|NULL", "2|nan", "3|1.0"}},
      {inputs + "c := CORR(y, x) FILTER (WHERE y > 2e0) GROUP BY g" + rows,
       {"G", "C"},
       {"1|NULL", "2|NULL", "3|1.0"}},
      {inputs + "s := REGR_SLOPE(y, x) GROUP BY g" + rows,
       {"G", "S"},
       {"1|NULL", "2|NULL", "3|2.0"}},
      {inputs + "s := REGR_SLOPE(y, x) FILTER (WHERE y < 6e0) GROUP BY g" + rows,
       {"G", "S"},
       {"1|NULL", "2|NULL", "3|2.0"}},
  };
  testing_support::expect_rows_on_duckdb_and_bigquery(cases);
  testing_support::expect_rows_on_trino_read_into_duckdb(cases);
  testing_support::expect_rows_on_serving_in_duckdb(cases);
}

// A correlation or regression of floats with a NaN or an infinity in a pair is NaN, grouped and
// over a window, never a refusal by the database: NULL still where the pairs give none (fewer than
// two, x without variance), and the pairs a FILTER keeps give their own value.
TEST_F(AggregateRequestTest, CorrelationAndRegressionOfNonFinitePairsAreNaN) {
  const std::string inputs = "WITH y := INPUT(DOUBLE), x := INPUT(DOUBLE) ";
  testing_support::expect_rows_on_duckdb_and_bigquery({
      {inputs + "SELECT c := CORR(y, x), s := REGR_SLOPE(y, x), i := REGR_INTERCEPT(y, x), r := "
                "REGR_R2(y, x), fi := REGR_INTERCEPT(y, x) FILTER (WHERE NOT IS_NAN(y)) FOR CROSS "
                "y := BIND_VALUES(ARRAY['NaN'::DOUBLE, 2e0, 5e0, NULL::DOUBLE]), x := "
                "BIND_VALUES(ARRAY[1e0, 3e0]);",
       {"C", "S", "I", "R", "FI"},
       {"nan|nan|nan|nan|3.5"}},
      // x without variance: no slope and no R².
      {inputs + "SELECT c := CORR(y, x), s := REGR_SLOPE(y, x), r := REGR_R2(y, x) FOR CROSS y := "
                "BIND_VALUES(ARRAY['NaN'::DOUBLE, 2e0]), x := BIND_VALUES(ARRAY[1e0]);",
       {"C", "S", "R"},
       {"nan|NULL|NULL"}},
      {inputs + "SELECT y, x, s := REGR_SLOPE(y, x) OVER (ORDER BY y, x ROWS BETWEEN 1 PRECEDING "
                "AND CURRENT ROW), c := CORR(y, x) OVER (PARTITION BY x IS NULL), i := "
                "REGR_INTERCEPT(y, x) FILTER (WHERE x IS NOT NULL) OVER (ORDER BY y, x ROWS "
                "BETWEEN 1 PRECEDING AND CURRENT ROW) FOR CROSS y := "
                "BIND_VALUES(ARRAY['Infinity'::DOUBLE, 2e0]), x := BIND_VALUES(ARRAY[1e0, 2e0, "
                "NULL::DOUBLE]);",
       {"Y", "X", "S", "C", "I"},
       {"2.0|1.0|NULL|nan|NULL", "2.0|2.0|0.0|nan|2.0", "2.0|NULL|NULL|NULL|NULL",
        "inf|1.0|NULL|nan|NULL", "inf|2.0|nan|nan|nan", "inf|NULL|NULL|NULL|NULL"}},
  });
}

// A counted MIN, MAX, MIN_BY or MAX_BY of fewer than one value (a NULL count included), which no
// engine runs, is refused when the request compiles, grouped and over a window; BigQuery, whose
// LIMIT takes only a number written in the request, refuses a count read from a column.
TEST_F(AggregateRequestTest, CountsBelowOneValueAreRefusedWithTheirCode) {
  struct Case {
    const char* expression;
    LanguageEnum language;
    const char* code;
  };
  const Case cases[] = {
      {"MAX(v, 0)", LanguageEnum::DUCKDB, "NUM-VALUES-NOT-POSITIVE"},
      {"MIN(v, NULL)", LanguageEnum::DUCKDB, "NUM-VALUES-NOT-POSITIVE"},
      {"MIN_BY(s, w, -1)", LanguageEnum::TRINO, "NUM-VALUES-NOT-POSITIVE"},
      {"MAX_BY(s, w, 0)", LanguageEnum::BIGQUERY, "NUM-VALUES-NOT-POSITIVE"},
      {"MAX(v, 0) OVER ()", LanguageEnum::DUCKDB, "NUM-VALUES-NOT-POSITIVE"},
      {"MIN_BY(s, w, 0) OVER ()", LanguageEnum::DUCKDB, "NUM-VALUES-NOT-POSITIVE"},
      {"MAX(v, w)", LanguageEnum::BIGQUERY, "MAX-NOT-SUPPORTED-DIALECT"},
      {"MIN_BY(s, v, w)", LanguageEnum::BIGQUERY, "MIN-BY-NOT-SUPPORTED-DIALECT"},
      // A typed NULL or a cast of a number below 1 is no count either, on every engine.
      {"MAX(v, NULL::BIGINT)", LanguageEnum::DUCKDB, "NUM-VALUES-NOT-POSITIVE"},
      {"MIN(v, CAST(0 AS BIGINT))", LanguageEnum::DUCKDB, "NUM-VALUES-NOT-POSITIVE"},
      {"MAX_BY(s, w, NULL::BIGINT)", LanguageEnum::TRINO, "NUM-VALUES-NOT-POSITIVE"},
      {"MIN_BY(s, w, NULL::BIGINT)", LanguageEnum::BIGQUERY, "NUM-VALUES-NOT-POSITIVE"},
      {"MAX(v, NULL::BIGINT) OVER ()", LanguageEnum::DUCKDB, "NUM-VALUES-NOT-POSITIVE"},
      {"MIN_BY(s, w, NULL::BIGINT) OVER ()", LanguageEnum::DUCKDB, "NUM-VALUES-NOT-POSITIVE"},
      {"NTILE(CAST(0 AS BIGINT)) OVER (ORDER BY v)", LanguageEnum::DUCKDB,
       "NTILE-BUCKETS-NOT-POSITIVE"},
      // Nor is a sum, difference, product or sign of such numbers, which the engines compute
      // before they refuse it.
      {"MIN(v, 2 - 3)", LanguageEnum::DUCKDB, "NUM-VALUES-NOT-POSITIVE"},
      {"MAX(v, CAST(NULL AS BIGINT) + 1)", LanguageEnum::DUCKDB, "NUM-VALUES-NOT-POSITIVE"},
      {"MIN_BY(s, w, 0 * 5)", LanguageEnum::TRINO, "NUM-VALUES-NOT-POSITIVE"},
      {"MAX_BY(s, w, CAST(1 - 1 AS BIGINT)) OVER ()", LanguageEnum::DUCKDB,
       "NUM-VALUES-NOT-POSITIVE"},
      {"MIN(v, -(1)) OVER ()", LanguageEnum::DUCKDB, "NUM-VALUES-NOT-POSITIVE"},
      {"NTILE(1 - 1) OVER (ORDER BY v)", LanguageEnum::DUCKDB, "NTILE-BUCKETS-NOT-POSITIVE"},
      {"NTILE(-(2) + 1) OVER (ORDER BY v)", LanguageEnum::DUCKDB, "NTILE-BUCKETS-NOT-POSITIVE"},
      {"NTILE((2 - 4) * 3) OVER (ORDER BY v)", LanguageEnum::BIGQUERY,
       "NTILE-BUCKETS-NOT-POSITIVE"},
      // Nor is any other count computed from written numbers alone (a function of them, a cast of
      // a fraction, a named constant), computed as the engine computes it.
      {"NTILE(ABS(-1) - 1) OVER (ORDER BY v)", LanguageEnum::DUCKDB, "NTILE-BUCKETS-NOT-POSITIVE"},
      {"NTILE(CAST(0.4E0 AS BIGINT)) OVER (ORDER BY v)", LanguageEnum::TRINO,
       "NTILE-BUCKETS-NOT-POSITIVE"},
      {"MIN(v, LEAST(3, 0))", LanguageEnum::DUCKDB, "NUM-VALUES-NOT-POSITIVE"},
      {"MAX_BY(s, w, ABS(CAST(NULL AS BIGINT))) OVER ()", LanguageEnum::DUCKDB,
       "NUM-VALUES-NOT-POSITIVE"},
      {"MIN_BY(s, w, n)", LanguageEnum::TRINO, "NUM-VALUES-NOT-POSITIVE"},
      // DuckDB reads the count of a group from one of its rows and stops at a NULL one.
      {"MAX(v, w)", LanguageEnum::DUCKDB, "AGG-MAX-NUM-VALUES-NOT-SUPPORTED-DYNAMIC"},
      {"MIN_BY(s, v, w)", LanguageEnum::DUCKDB, "AGG-MIN-BY-NUM-VALUES-NOT-SUPPORTED-DYNAMIC"},
      {"MIN(v, w) OVER ()", LanguageEnum::DUCKDB, "WF-MIN-NUM-VALUES-NOT-SUPPORTED-DYNAMIC"},
      {"MAX_BY(s, v, w) OVER ()", LanguageEnum::DUCKDB,
       "WF-MAX-BY-NUM-VALUES-NOT-SUPPORTED-DYNAMIC"},
  };
  // Both emitters name the feature the same way, at its text.
  for (const auto& c : cases) {
    std::vector<std::string> messages;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(c.expression) + " " + std::string(shared::member_name(c.language)));
      try {
        testing_support::compile_request(kInputs + ", n := GREATEST(ABS(-2), 3) - 3 SELECT r := " +
                                             std::string(c.expression) + kValues,
                                         c.language, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code) << e.message;
        EXPECT_NE(e.message.find(" when defining feature R"), std::string::npos) << e.message;
        EXPECT_TRUE(e.location && !e.location->empty()) << e.message;
        messages.push_back(e.message);
      }
    }
    if (messages.size() == 2) {
      EXPECT_EQ(messages[0], messages[1]) << c.expression;
    }
  }
  // A count computed from constants runs, over the group's NULL value too.
  expect_rows(grouped("r := MAX(v, 1 + 1) GROUP BY g, m := MIN_BY(s, v, 2::BIGINT) GROUP BY g"),
              {"1|[30, 20]|[a, b]", "2|[5]|[x]"});
  expect_rows(grouped("r := MAX(v, -(-2) * (3 - 2)) GROUP BY g, m := MIN_BY(s, v, (4 - 3)) GROUP "
                      "BY g"),
              {"1|[30, 20]|[a]", "2|[5]|[x]"});
  // A count that a function or a cast makes of written numbers runs where it comes to 1 or more.
  expect_rows(grouped("r := MAX(v, ABS(-2)) GROUP BY g, m := MIN_BY(s, v, CAST(1.4E0 AS BIGINT)) "
                      "GROUP BY g, t := MIN(v, CAST(2.6E0 AS BIGINT)) GROUP BY g"),
              {"1|[30, 20]|[a]|[10, 20, 30]", "2|[5]|[x]|[5]"});
}

// A quantile or percentile of a fraction outside 0 to 1 (NULL included), which the databases
// refuse or DuckDB reads from the top, and on BigQuery an extreme or a distinct count of values it
// cannot order or tell apart, are refused when the request compiles; the bounds themselves run.
TEST_F(AggregateRequestTest, FractionsOutsideTheUnitAndUnorderedValuesAreRefused) {
  struct Case {
    const char* expression;
    LanguageEnum language;
    const char* code;
  };
  const Case cases[] = {
      {"QUANTILE_DISC(v, -0.25e0)", LanguageEnum::DUCKDB, "QUANTILE-NOT-IN-RANGE"},
      {"QUANTILE_CONT(v, 2e0)", LanguageEnum::DUCKDB, "QUANTILE-NOT-IN-RANGE"},
      {"QUANTILE_DISC(v, NULL)", LanguageEnum::TRINO, "QUANTILE-NOT-IN-RANGE"},
      {"APPROX_PERCENTILE(v, 1.5)", LanguageEnum::BIGQUERY, "QUANTILE-NOT-IN-RANGE"},
      {"QUANTILE_DISC(v, 1.5e0) OVER ()", LanguageEnum::DUCKDB, "QUANTILE-NOT-IN-RANGE"},
      {"MIN(a)", LanguageEnum::BIGQUERY, "MIN-NOT-SUPPORTED-DIALECT"},
      {"MAX(a) OVER ()", LanguageEnum::BIGQUERY, "MAX-NOT-SUPPORTED-DIALECT"},
      {"MIN_BY(v, a)", LanguageEnum::BIGQUERY, "MIN-BY-NOT-SUPPORTED-DIALECT"},
      {"COUNT(DISTINCT a)", LanguageEnum::BIGQUERY, "COUNT-NOT-SUPPORTED-DIALECT"},
      {"MAX(ROW(v, w))", LanguageEnum::BIGQUERY, "MAX-NOT-SUPPORTED-DIALECT"},
      // A typed NULL or a cast out of range, and on the engines that take only a fraction
      // written in the SQL one read from a column or computed in an earlier step.
      {"QUANTILE_DISC(v, NULL::DOUBLE)", LanguageEnum::DUCKDB, "QUANTILE-NOT-IN-RANGE"},
      {"QUANTILE_CONT(v, CAST(2 AS DOUBLE))", LanguageEnum::DUCKDB, "QUANTILE-NOT-IN-RANGE"},
      {"APPROX_PERCENTILE(v, NULL::DOUBLE)", LanguageEnum::BIGQUERY, "QUANTILE-NOT-IN-RANGE"},
      {"QUANTILE_CONT(v, NULL::DOUBLE) OVER ()", LanguageEnum::DUCKDB, "QUANTILE-NOT-IN-RANGE"},
      {"QUANTILE_DISC(v, f)", LanguageEnum::DUCKDB,
       "AGG-QUANTILE-DISC-QUANTILE-NOT-SUPPORTED-DYNAMIC"},
      {"QUANTILE_DISC(v, 0.5e0::DOUBLE)", LanguageEnum::DUCKDB,
       "AGG-QUANTILE-DISC-QUANTILE-NOT-SUPPORTED-DYNAMIC"},
      {"QUANTILE_CONT(v, f)", LanguageEnum::TRINO,
       "AGG-QUANTILE-CONT-QUANTILE-NOT-SUPPORTED-DYNAMIC"},
      {"APPROX_PERCENTILE(v, f)", LanguageEnum::DUCKDB,
       "AGG-APPROX-PERCENTILE-PERCENTILE-NOT-SUPPORTED-DYNAMIC"},
      {"APPROX_PERCENTILE(v, f)", LanguageEnum::BIGQUERY,
       "AGG-APPROX-PERCENTILE-PERCENTILE-NOT-SUPPORTED-DYNAMIC"},
      {"QUANTILE_DISC(v, f) OVER ()", LanguageEnum::DUCKDB,
       "WF-QUANTILE-DISC-QUANTILE-NOT-SUPPORTED-DYNAMIC"},
      {"QUANTILE_CONT(v, 0.5e0::DOUBLE) OVER ()", LanguageEnum::DUCKDB,
       "WF-QUANTILE-CONT-QUANTILE-NOT-SUPPORTED-DYNAMIC"},
  };
  const std::string inputs = "WITH v := INPUT(BIGINT), w := INPUT(BIGINT), a := "
                             "INPUT(ARRAY<BIGINT>), f := INPUT(DOUBLE) SELECT r := ";
  const std::string values = " FOR v := BIND_VALUE(1), w := BIND_VALUE(2), a := "
                             "BIND_VALUE(ARRAY[1, 2]), f := BIND_VALUE(0.5e0);";
  for (const auto& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(c.expression) + " " + std::string(shared::member_name(c.language)));
      try {
        testing_support::compile_request(inputs + c.expression + values, c.language, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code) << e.message;
      }
    }
  expect_rows(grouped("lo := QUANTILE_DISC(v, 0) GROUP BY g, hi := QUANTILE_CONT(v, 1e0) GROUP BY "
                      "g, top := APPROX_PERCENTILE(v, 1.0) GROUP BY g"),
              {"1|10|30.0|30", "2|5|5.0|5"});
  // BigQuery tells rows apart, which it counts by their text: a NULL row is not counted, a row of
  // NULL fields is, and a FILTER keeps its own rows.
  testing_support::expect_rows_on_duckdb_and_bigquery(
      {{"WITH v := INPUT(BIGINT) SELECT n := COUNT(DISTINCT ROW(v, v)) FOR v := "
        "BIND_VALUES(ARRAY[1, 2, 2, NULL::BIGINT]);",
        {"N"},
        {"3"}},
       {"WITH g := INPUT(BIGINT), v := INPUT(BIGINT), r := IF(v > 0, ROW(v AS a), "
        "NULL::ROW<a BIGINT>) SELECT g, n := COUNT(DISTINCT r) GROUP BY g, f := COUNT(DISTINCT "
        "ROW(v AS a, g AS b)) FILTER (WHERE v <> 2) GROUP BY g FOR (g, v) := "
        "BIND_VALUES(ARRAY[ROW(1, 1), "
        "ROW(1, 2), ROW(1, 2), ROW(1, -1), ROW(2, NULL::BIGINT), ROW(2, -3)]);",
        {"G", "N", "F"},
        {"1|2|2", "2|0|1"}}});
}

// BOOL_AND of a group without a value (its NULLs passed over, a FILTER that keeps no row, no row
// at all) is TRUE and BOOL_OR FALSE, as documented, beside the groups that have values; over a
// window a frame without a value stays NULL.
TEST_F(AggregateRequestTest, LogicalAggregatesOfNoValueAreTrueAndFalse) {
  const std::string inputs = "WITH b := INPUT(BOOLEAN) ";
  testing_support::expect_rows_on_duckdb_and_bigquery({
      {inputs + "SELECT all_of := BOOL_AND(b), any_of := BOOL_OR(b), kept_all := BOOL_AND(b) "
                "FILTER (WHERE b IS NULL), kept_any := BOOL_OR(b) FILTER (WHERE b IS NULL), trues "
                ":= BOOL_AND(b) FILTER (WHERE b), falses := BOOL_OR(b) FILTER (WHERE NOT b) FOR b "
                ":= BIND_VALUES(ARRAY[TRUE, FALSE, NULL::BOOLEAN]);",
       {"ALL_OF", "ANY_OF", "KEPT_ALL", "KEPT_ANY", "TRUES", "FALSES"},
       {"false|true|true|false|true|false"}},
      {inputs + "SELECT all_of := BOOL_AND(b), any_of := BOOL_OR(b) FOR b := "
                "BIND_VALUES(ARRAY[NULL::BOOLEAN, NULL::BOOLEAN]);",
       {"ALL_OF", "ANY_OF"},
       {"true|false"}},
      {inputs + "SELECT all_of := BOOL_AND(b), any_of := BOOL_OR(b) FOR b := "
                "BIND_VALUES(CAST(ARRAY[] AS ARRAY<BOOLEAN>));",
       {"ALL_OF", "ANY_OF"},
       {"true|false"}},
      {inputs + "SELECT b, w := BOOL_AND(b) FILTER (WHERE b IS NULL) OVER () FOR b := "
                "BIND_VALUES(ARRAY[TRUE, NULL::BOOLEAN]);",
       {"B", "W"},
       {"true|NULL", "NULL|NULL"}},
  });
}

// The average of decimals is the DOUBLE of their mean on BigQuery too, where its own average of a
// NUMERIC rounds to nine decimals first (66.666666667): grouped beside the count of the same
// values, over a group whose values are all NULL, filtered, and over a window.
TEST_F(AggregateRequestTest, AverageOfDecimalsKeepsTheDigitsOfADouble) {
  const std::string inputs = "WITH k := INPUT(BIGINT), v := INPUT(DECIMAL(6, 2)) ";
  const std::string rows = " FOR (k, v) := BIND_VALUES(ARRAY(ROW(1, 99.99::DECIMAL(6, 2)), ROW(1, "
                           "0.02::DECIMAL(6, 2)), ROW(1, 99.99::DECIMAL(6, 2)), ROW(2, "
                           "NULL::DECIMAL(6, 2)), ROW(3, 1.00::DECIMAL(6, 2)), ROW(3, "
                           "NULL::DECIMAL(6, 2)), ROW(3, 2.00::DECIMAL(6, 2))))";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {inputs +
           "SELECT k, a := AVG(v) GROUP BY k, n := COUNT(v) GROUP BY k, big := AVG(v) FILTER "
           "(WHERE v > 1) GROUP BY k" +
           rows + ";",
       {"K", "A", "N", "BIG"},
       {"1|66.66666666666667|3|99.99", "2|NULL|0|NULL", "3|1.5|2|2.0"}},
      {inputs +
           "SELECT k, v, w := AVG(v) OVER (PARTITION BY k), low := AVG(v) FILTER (WHERE v "
           "< 99) OVER (PARTITION BY k)" +
           rows + ";",
       {"K", "W", "LOW"},
       {"1|66.66666666666667|0.02", "1|66.66666666666667|0.02", "1|66.66666666666667|0.02",
        "2|NULL|NULL", "3|1.5|1.5", "3|1.5|1.5", "3|1.5|1.5"}},
  };
  expect_rows_everywhere(cases);
  testing_support::expect_rows_on_trino_read_into_duckdb(cases);
  EXPECT_EQ(testing_support::expect_read_back_on_trino_and_serving(cases).size(), 8u);
  // Trino's AVG of a DECIMAL keeps two decimals here (66.67) and the serving back end's six, which
  // DuckDB would not show when it reads the SQL: no DECIMAL is averaged by the engine, the exact
  // sum is divided by the count.
  for (const auto language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION})
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const auto& c : cases) {
        const std::string sql = testing_support::compile_request(c.query, language, emitter);
        EXPECT_EQ(sql.find("AVG("), std::string::npos) << sql;
        EXPECT_NE(sql.find("AS DOUBLE) / COUNT("), std::string::npos) << sql;
      }
}

// The mean of DECIMALs near the top of DECIMAL(38, 2) exists though their sum leaves DuckDB's
// 128-bit integer; small values keep DuckDB's own mean (0.15, not a sum of doubles'
// 0.15000000000000002), grouped and over a window, with a FILTER and a group of NULLs.
TEST_F(AggregateRequestTest, AverageOfWideDecimalsDoesNotOverflowItsSum) {
  const std::string inputs = "WITH k := INPUT(BIGINT), v := INPUT(DECIMAL(38, 2)) ";
  const std::string rows =
      " FOR (k, v) := BIND_VALUES(ARRAY(ROW(1, "
      "999999999999999999999999999999999999.99::DECIMAL(38, "
      "2)), ROW(1, 999999999999999999999999999999999999.99::DECIMAL(38, 2)), ROW(2, "
      "NULL::DECIMAL(38, 2)), ROW(3, 0.10::DECIMAL(38, 2)), ROW(3, 0.20::DECIMAL(38, 2)), ROW(4, "
      "-999999999999999999999999999999999999.99::DECIMAL(38, 2)), ROW(4, "
      "-999999999999999999999999999999999999.99::DECIMAL(38, 2)), ROW(4, 0.01::DECIMAL(38, 2))))";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {inputs +
           "SELECT k, a := AVG(v) GROUP BY k, n := COUNT(v) GROUP BY k, f := AVG(v) FILTER (WHERE "
           "v > 0.1) GROUP BY k" +
           rows + " ORDER BY k;",
       {"K", "A", "N", "F"},
       {"1|1e+36|2|1e+36", "2|NULL|0|NULL", "3|0.15|2|0.2", "4|-6.666666666666666e+35|3|NULL"}},
      {inputs +
           "SELECT k, v, w := AVG(v) OVER (PARTITION BY k), f := AVG(v) FILTER (WHERE v > 0.1) "
           "OVER (PARTITION BY k)" +
           rows + " ORDER BY k;",
       {"K", "W", "F"},
       {"1|1e+36|1e+36", "1|1e+36|1e+36", "2|NULL|NULL", "3|0.15|0.2", "3|0.15|0.2",
        "4|-6.666666666666666e+35|NULL", "4|-6.666666666666666e+35|NULL",
        "4|-6.666666666666666e+35|NULL"}},
  };
  // BigQuery's evaluator refuses these values as out of range before it averages them.
  testing_support::expect_rows_at_every_level(cases);
}

// Past 18 decimals too, and on Trino and the serving runtime, whose sums of DECIMALs overflow
// alike: the mean of values near the top of DECIMAL(38, 2), DECIMAL(38, 20) and DECIMAL(38, 30)
// exists, small values keep the exact mean (0.15, 1.5e-30), grouped with a FILTER, a count beside
// it and a group of NULLs, and over a window with a FILTER. The serving runtime reads several
// aggregates of one grouping from a struct DuckDB has no function for: its queries, of one
// aggregate each, run on DuckDB alone.
TEST_F(AggregateRequestTest, AverageOfWideDecimalsDoesNotOverflowOnAnyBackEnd) {
  struct Shape {
    const char* type;
    const char* big;
    const char* small;
    const char* other;
    std::vector<std::string> means;
    std::vector<std::string> filtered;
  };
  const Shape shapes[] = {
      {"DECIMAL(38, 2)",
       "999999999999999999999999999999999999.99",
       "0.10",
       "0.20",
       {"1|1e+36", "2|NULL", "3|0.15", "4|-6.666666666666666e+35"},
       {"1|1e+36", "2|NULL", "3|0.2", "4|NULL"}},
      {"DECIMAL(38, 20)",
       "999999999999999999.99999999999999999999",
       "0.10",
       "0.20",
       {"1|1e+18", "2|NULL", "3|0.15", "4|-6.666666666666666e+17"},
       {"1|1e+18", "2|NULL", "3|0.2", "4|NULL"}},
      {"DECIMAL(38, 30)",
       "99999999.999999999999999999999999999999",
       "0.000000000000000000000000000001",
       "0.000000000000000000000000000002",
       {"1|100000000.0", "2|NULL", "3|1.5e-30", "4|-66666666.663333334"},
       {"1|100000000.0", "2|NULL", "3|NULL", "4|NULL"}},
  };
  std::vector<testing_support::RequestRowsCase> cases;
  const auto request = [](const Shape& shape, const std::string& selected) {
    const std::string type = shape.type, big = shape.big;
    const auto decimal = [&](const std::string& text) {
      return "CAST('" + text + "' AS " + type + ")";
    };
    return "WITH k := INPUT(BIGINT), v := INPUT(" + type + ") SELECT k, " + selected +
           " FOR (k, v) := BIND_COLUMNS(k, v FROM SQL(SELECT * FROM (VALUES (1, " + decimal(big) +
           "), (1, " + decimal(big) + "), (2, NULL), (3, " + decimal(shape.small) + "), (3, " +
           decimal(shape.other) + "), (4, " + decimal("-" + big) + "), (4, " + decimal("-" + big) +
           "), (4, " + decimal("0.01") + ")) AS t(k, v)));";
  };
  const std::string windowed = "w := AVG(v) OVER (PARTITION BY k), f := AVG(v) FILTER (WHERE v > "
                               "0.1) OVER (PARTITION BY k)";
  const std::string mean = "a := AVG(v) GROUP BY k",
                    filtered = "f := AVG(v) FILTER (WHERE v > 0.1) GROUP BY k";
  for (const Shape& shape : shapes) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < shape.means.size(); ++i) {
      rows.push_back(shape.means[i] + "|" +
                     (i == 1   ? "0"
                      : i == 3 ? "3"
                               : "2") +
                     "|" + shape.filtered[i].substr(2));
    }
    cases.push_back({request(shape, mean + ", n := COUNT(v) GROUP BY k, " + filtered),
                     {"K", "A", "N", "F"},
                     rows});
    // Over a window: each row has its partition's means.
    std::vector<std::string> framed;
    for (std::size_t i = 0; i < shape.means.size(); ++i)
      for (int n = 0; n < (i == 1 ? 1 : i == 3 ? 3 : 2); ++n)
        framed.push_back(shape.means[i] + "|" + shape.filtered[i].substr(2));
    cases.push_back({request(shape, "v, " + windowed), {"K", "W", "F"}, framed});
  }
  testing_support::expect_rows_at_every_level(cases);
  testing_support::expect_rows_on_trino_read_into_duckdb(cases);
  for (std::size_t i = 1; i < cases.size(); i += 2)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(cases[i].query + (emitter == SqlEmitter::JINJA ? " template" : ""));
      const std::string sql =
          testing_support::compile_request(cases[i].query, LanguageEnum::DATAFUSION, emitter);
      EXPECT_NO_THROW(sqltree::parse_one(sql, "datafusion")) << sql;
      std::vector<std::string> rows = testing_support::duckdb_rows(
          "SELECT \"K\"::VARCHAR || '|' || COALESCE(\"W\"::VARCHAR, 'NULL') || '|' || "
          "COALESCE(\"F\"::VARCHAR, 'NULL') FROM (\n" +
          sql + "\n)");
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, cases[i].rows) << sql;
    }
  for (const Shape& shape : shapes)
    for (const auto& [selected, expected] :
         {std::pair{mean, shape.means}, std::pair{filtered, shape.filtered}})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        const std::string query = request(shape, selected);
        SCOPED_TRACE(query + (emitter == SqlEmitter::JINJA ? " template" : ""));
        const std::string sql =
            testing_support::compile_request(query, LanguageEnum::DATAFUSION, emitter);
        EXPECT_NO_THROW(sqltree::parse_one(sql, "datafusion")) << sql;
        std::vector<std::string> rows =
            testing_support::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + sql + "\n)");
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, expected) << sql;
      }
}

// The serving runtime's SQL of `query` through both emitters, run in DuckDB's dialect: its rows of
// `columns`, NULL written out, sorted, are `expected`.
void expect_serving_rows_on_duckdb(const std::string& query,
                                   const std::vector<std::string>& columns,
                                   std::vector<std::string> expected) {
  std::string select;
  for (const std::string& column : columns)
    select += (select.empty() ? "" : " || '|' || ") + std::string("COALESCE(\"") + column +
              "\"::VARCHAR, 'NULL')";
  std::sort(expected.begin(), expected.end());
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(query + (emitter == SqlEmitter::JINJA ? " template" : ""));
    const std::string sql =
        testing_support::compile_request(query, LanguageEnum::DATAFUSION, emitter);
    EXPECT_NO_THROW(sqltree::parse_one(sql, "datafusion")) << sql;
    std::vector<std::string> rows =
        testing_support::duckdb_rows("SELECT " + select + " FROM (\n" + sql + "\n)");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, expected) << sql;
  }
}

// The mean of wide DECIMALs is the exact mean rounded once to a DOUBLE: values that cancel keep
// their last digit (the parts' DOUBLE means lost it to the DOUBLE precision of the values), a
// mean of half a unit of the scale is kept, the largest values of DECIMAL(38, s) average to the
// DOUBLE nearest the mean, for scales 0, 2, 20, 30 and 38; with NULL rows, a group of NULLs and
// one of one row, a FILTER and a count of the same grouping, the mean of an expression (a column
// of its own, as the value is written several times), and over a window. The serving runtime
// reads several aggregates of one grouping from a struct DuckDB has no function for: its queries,
// of one aggregate each, run on DuckDB alone.
TEST_F(AggregateRequestTest, AverageOfWideDecimalsIsTheExactMeanRoundedOnce) {
  struct Shape {
    const char* type;
    const char* plus; // with `minus`, two values whose sum is one unit of the scale
    const char* minus;
    const char* big;  // the largest value of the type
    const char* unit; // the unit of the scale
    std::vector<std::string> means, positive, negated;
  };
  // Five groups: the two values that cancel and a NULL; a NULL; the largest value; twice its
  // negation and a unit; a unit and zero.
  const Shape shapes[] = {
      {"DECIMAL(38, 30)",
       "1.000000000000000000000000000001",
       "-0.999999999999999999999999999999",
       "99999999.999999999999999999999999999999",
       "0.000000000000000000000000000001",
       {"1e-30", "NULL", "100000000.0", "-66666666.666666664", "5e-31"},
       {"1.0", "NULL", "100000000.0", "1e-30", "1e-30"},
       {"-1e-30", "NULL", "-100000000.0", "66666666.666666664", "-5e-31"}},
      {"DECIMAL(38, 2)",
       "10000000000000000.01",
       "-9999999999999999.99",
       "999999999999999999999999999999999999.99",
       "0.01",
       {"0.01", "NULL", "1e+36", "-6.666666666666666e+35", "0.005"},
       {"1e+16", "NULL", "1e+36", "0.01", "0.01"},
       {"-0.01", "NULL", "-1e+36", "6.666666666666666e+35", "-0.005"}},
      {"DECIMAL(38, 38)",
       "0.99999999999999999999999999999999999999",
       "-0.99999999999999999999999999999999999998",
       "0.99999999999999999999999999999999999999",
       "0.00000000000000000000000000000000000001",
       {"5e-39", "NULL", "1.0", "-0.6666666666666666", "5e-39"},
       {"1.0", "NULL", "1.0", "1e-38", "1e-38"},
       {"-5e-39", "NULL", "-1.0", "0.6666666666666666", "-5e-39"}},
      {"DECIMAL(38, 0)",
       "10000000000000000000000000000000000001",
       "-10000000000000000000000000000000000000",
       "99999999999999999999999999999999999999",
       "1",
       {"0.5", "NULL", "1e+38", "-6.6666666666666665e+37", "0.5"},
       {"1e+37", "NULL", "1e+38", "1.0", "1.0"},
       {"-0.5", "NULL", "-1e+38", "6.6666666666666665e+37", "-0.5"}},
      {"DECIMAL(30, 20)",
       "1.00000000000000000001",
       "-0.99999999999999999999",
       "9999999999.99999999999999999999",
       "0.00000000000000000001",
       {"1e-20", "NULL", "10000000000.0", "-6666666666.666667", "5e-21"},
       {"1.0", "NULL", "10000000000.0", "1e-20", "1e-20"},
       {"-1e-20", "NULL", "-10000000000.0", "6666666666.666667", "-5e-21"}},
  };
  const int group_rows[] = {3, 1, 1, 3, 2};
  const char* group_counts[] = {"2", "0", "1", "3", "2"};
  // The rows bound from a query's SQL or, for BigQuery, which reads no DECIMAL this wide from a
  // query's text (its NUMERIC holds 29 digits and 9 decimals), as values; its evaluator refuses
  // the largest values as out of range, so that their groups are left out there.
  const auto request = [](const Shape& shape, const std::string& selected, bool as_values) {
    const std::string type = shape.type, big = shape.big;
    const std::pair<int, std::string> rows[] = {
        {1, shape.plus}, {1, shape.minus}, {1, ""},         {2, ""},         {3, big},
        {4, "-" + big},  {4, "-" + big},   {4, shape.unit}, {5, shape.unit}, {5, "0"}};
    std::string bound;
    for (const auto& [k, value] : rows) {
      if (as_values && (k == 3 || k == 4))
        continue;
      const std::string decimal =
          value.empty()
              ? (as_values ? "NULL::" + type : "NULL")
              : (as_values ? value + "::" + type : "CAST('" + value + "' AS " + type + ")");
      bound += (bound.empty() ? "" : ", ") + std::string(as_values ? "ROW(" : "(") +
               std::to_string(k) + ", " + decimal + ")";
    }
    return "WITH k := INPUT(BIGINT), v := INPUT(" + type + ") SELECT k, " + selected +
           (as_values ? " FOR (k, v) := BIND_VALUES(ARRAY(" + bound + "));"
                      : " FOR (k, v) := BIND_COLUMNS(k, v FROM SQL(SELECT * FROM (VALUES " + bound +
                            ") AS t(k, v)));");
  };
  const std::string grouped = "a := AVG(v) GROUP BY k, n := COUNT(v) GROUP BY k, p := AVG(v) "
                              "FILTER (WHERE v > 0) GROUP BY k, m := AVG(-v) GROUP BY k";
  const std::string windowed =
      "w := AVG(v) OVER (PARTITION BY k), p := AVG(v) FILTER (WHERE v > 0) OVER (PARTITION BY k)";
  std::vector<testing_support::RequestRowsCase> cases, bound;
  for (const Shape& shape : shapes) {
    std::vector<std::string> rows, framed, bound_rows, bound_framed;
    for (std::size_t g = 0; g < shape.means.size(); ++g) {
      const std::string k = std::to_string(g + 1);
      rows.push_back(k + "|" + shape.means[g] + "|" + group_counts[g] + "|" + shape.positive[g] +
                     "|" + shape.negated[g]);
      for (int row = 0; row < group_rows[g]; ++row)
        framed.push_back(k + "|" + shape.means[g] + "|" + shape.positive[g]);
      if (g == 2 || g == 3)
        continue;
      bound_rows.push_back(k + "|" + shape.means[g] + "|" + group_counts[g] + "|" +
                           shape.negated[g]);
      for (int row = 0; row < group_rows[g]; ++row)
        bound_framed.push_back(k + "|" + shape.means[g]);
    }
    cases.push_back({request(shape, grouped, false), {"K", "A", "N", "P", "M"}, rows});
    cases.push_back({request(shape, "v, " + windowed, false), {"K", "W", "P"}, framed});
    // BigQuery's evaluator runs DECIMAL(38, 2), the scale whose bound values it reads exactly.
    if (std::string(shape.type) == "DECIMAL(38, 2)") {
      bound.push_back({request(shape,
                               "a := AVG(v) GROUP BY k, n := COUNT(v) GROUP BY k, m := AVG(-v) "
                               "GROUP BY k",
                               true),
                       {"K", "A", "N", "M"},
                       bound_rows});
      bound.push_back(
          {request(shape, "w := AVG(v) OVER (PARTITION BY k)", true), {"K", "W"}, bound_framed});
    }
  }
  testing_support::expect_rows_at_every_level(cases);
  testing_support::expect_rows_on_trino_read_into_duckdb(cases);
  testing_support::expect_rows_on_duckdb_and_bigquery(bound);
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.type);
    for (const auto& [selected, column, expected] :
         {std::tuple{"a := AVG(v) GROUP BY k", "A", shape.means},
          std::tuple{"p := AVG(v) FILTER (WHERE v > 0) GROUP BY k", "P", shape.positive},
          std::tuple{"m := AVG(-v) GROUP BY k", "M", shape.negated}}) {
      std::vector<std::string> rows;
      for (std::size_t g = 0; g < expected.size(); ++g)
        rows.push_back(std::to_string(g + 1) + "|" + expected[g]);
      expect_serving_rows_on_duckdb(request(shape, selected, false), {"K", column}, rows);
    }
  }
  for (std::size_t i = 1; i < cases.size(); i += 2)
    expect_serving_rows_on_duckdb(cases[i].query, {"K", "W", "P"}, cases[i].rows);
}

// The average of dates is the day the mean falls in, on BigQuery too (which rounded a mean at noon
// up to the next day): a mean at noon after and before 1970, a whole day, a group of NULLs, and
// a filter beside a count of the same grouping.
TEST_F(AggregateRequestTest, AverageOfDatesIsTheDayTheMeanFallsIn) {
  const std::vector<testing_support::RequestRowsCase> cases = {
      {"WITH g := INPUT(BIGINT), d := INPUT(DATE) SELECT g, a := AVG(d) GROUP BY g, n := COUNT(d) "
       "GROUP BY g, late := AVG(d) FILTER (WHERE d > DATE '2024-01-01') GROUP BY g FOR (g, d) := "
       "BIND_VALUES(ARRAY(ROW(1, DATE '2024-01-01'), ROW(1, DATE '2024-01-02'), ROW(1, "
       "NULL::DATE), ROW(2, NULL::DATE), ROW(3, DATE '1969-12-31'), ROW(3, DATE '1970-01-01'), "
       "ROW(4, DATE '2024-03-01'), ROW(4, DATE '2024-03-03'), ROW(4, DATE '2024-03-05')));",
       {"G", "A", "N", "LATE"},
       {"1|2024-01-01|2|2024-01-02", "2|NULL|0|NULL", "3|1969-12-31|2|NULL",
        "4|2024-03-03|3|2024-03-03"}},
  };
  expect_rows_everywhere(cases);
}

// The average of timestamps is DuckDB's on BigQuery too, grouped and over a window: the exact mean
// of the microseconds truncated, one more past a half of a mean after 1970 (a half after 1970 and
// before it, a third and two thirds, a mean beyond the doubles' microseconds, a group of NULLs, a
// filter beside a count of the same grouping); over a window BigQuery, which averages no dates or
// timestamps, gives the mean too, and the mean of dates the day it falls in. Each argument is
// written once.
TEST_F(AggregateRequestTest, AverageOfTimestampsIsDuckDbsMeanOnBigQuery) {
  const std::vector<testing_support::RequestRowsCase> cases = {
      {"WITH g := INPUT(BIGINT), t := INPUT(TIMESTAMP) SELECT g, a := AVG(t) GROUP BY g, n := "
       "COUNT(t) GROUP BY g, late := AVG(t) FILTER (WHERE t > TIMESTAMP '2000-01-01') GROUP BY g "
       "FOR (g, t) := BIND_VALUES(ARRAY(ROW(1, TIMESTAMP '2024-01-01 00:00:00.000001'), ROW(1, "
       "TIMESTAMP '2024-01-01 00:00:00.000002'), ROW(1, NULL::TIMESTAMP), ROW(2, TIMESTAMP "
       "'2024-01-01 00:00:00.000001'), ROW(2, TIMESTAMP '2024-01-01 00:00:00.000002'), ROW(2, "
       "TIMESTAMP '2024-01-01 00:00:00.000002'), ROW(3, TIMESTAMP '1969-12-31 23:59:59.999999'), "
       "ROW(3, TIMESTAMP '1969-12-31 23:59:59.999998'), ROW(3, TIMESTAMP '1969-12-31 "
       "23:59:59.999998'), ROW(4, TIMESTAMP '1969-12-31 23:59:59.999999'), ROW(4, TIMESTAMP "
       "'1970-01-01 00:00:00'), ROW(5, TIMESTAMP '2262-01-01 00:00:00.000001'), ROW(5, TIMESTAMP "
       "'2262-01-01 00:00:00.000002'), ROW(6, NULL::TIMESTAMP)));",
       {"G", "A", "N", "LATE"},
       {"1|2024-01-01 00:00:00.000001|2|2024-01-01 00:00:00.000001",
        "2|2024-01-01 00:00:00.000002|3|2024-01-01 00:00:00.000002",
        "3|1969-12-31 23:59:59.999999|3|NULL", "4|1970-01-01 00:00:00|2|NULL",
        "5|2262-01-01 00:00:00.000001|2|2262-01-01 00:00:00.000001", "6|NULL|0|NULL"}},
      {"WITH g := INPUT(BIGINT), o := INPUT(BIGINT), t := INPUT(TIMESTAMP), d := INPUT(DATE) "
       "SELECT g, o, w := AVG(t) OVER (PARTITION BY g), r := AVG(t) OVER (PARTITION BY g ORDER BY "
       "o ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW), late := AVG(t) FILTER (WHERE o > 1) "
       "OVER (PARTITION BY g), day := AVG(d) OVER (PARTITION BY g) FOR (g, o, t, d) := "
       "BIND_VALUES(ARRAY(ROW(1, 1, TIMESTAMP '2024-01-01 00:00:00.000001', DATE '2024-01-01'), "
       "ROW(1, 2, TIMESTAMP '2024-01-01 00:00:00.000002', DATE '2024-01-02'), ROW(1, 3, "
       "NULL::TIMESTAMP, NULL::DATE), ROW(2, 4, TIMESTAMP '1969-12-31 23:59:59.999999', DATE "
       "'1969-12-31'), ROW(2, 5, TIMESTAMP '1969-12-31 23:59:59.999998', DATE '1970-01-01'), "
       "ROW(2, 6, TIMESTAMP '1969-12-31 23:59:59.999998', NULL::DATE), ROW(3, 7, "
       "NULL::TIMESTAMP, NULL::DATE)));",
       {"G", "O", "W", "R", "LATE", "DAY"},
       {"1|1|2024-01-01 00:00:00.000001|2024-01-01 00:00:00.000001|2024-01-01 "
        "00:00:00.000002|2024-01-01",
        "1|2|2024-01-01 00:00:00.000001|2024-01-01 00:00:00.000001|2024-01-01 "
        "00:00:00.000002|2024-01-01",
        "1|3|2024-01-01 00:00:00.000001|2024-01-01 00:00:00.000001|2024-01-01 "
        "00:00:00.000002|2024-01-01",
        "2|4|1969-12-31 23:59:59.999999|1969-12-31 23:59:59.999999|1969-12-31 "
        "23:59:59.999999|1969-12-31",
        "2|5|1969-12-31 23:59:59.999999|1969-12-31 23:59:59.999999|1969-12-31 "
        "23:59:59.999999|1969-12-31",
        "2|6|1969-12-31 23:59:59.999999|1969-12-31 23:59:59.999999|1969-12-31 "
        "23:59:59.999999|1969-12-31",
        "3|7|NULL|NULL|NULL|NULL"}},
  };
  expect_rows_everywhere(cases);
  const std::size_t averaged[] = {2, 3};
  for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const std::string sql =
          testing_support::compile_request(cases[i].query, LanguageEnum::BIGQUERY, emitter);
      std::size_t written = 0;
      for (std::size_t at = sql.find("UNIX_MICROS("); at != std::string::npos;
           at = sql.find("UNIX_MICROS(", at + 1))
        ++written;
      EXPECT_EQ(written, averaged[i]) << sql;
    }
}

// ANY_VALUE of rows and arrays, which BigQuery does not order, is NULL only where every value of
// the group or frame is: over a partition, under a FILTER, over a frame of one row, grouped beside
// a count of the same grouping.
TEST_F(AggregateRequestTest, AnyValueOfRowsAndArraysIsNullOnlyWhereEveryValueIs) {
  const std::string inputs = "WITH g := INPUT(BIGINT), o := INPUT(BIGINT), v := INPUT(ROW<n "
                             "BIGINT>), a := INPUT(ARRAY<BIGINT>) ";
  const std::string rows =
      " FOR (g, o, v, a) := BIND_VALUES(ARRAY(ROW(1, 1, NULL::ROW<n BIGINT>, NULL::ARRAY<BIGINT>), "
      "ROW(1, 2, ROW(5 AS n), ARRAY(5, NULL::BIGINT)), ROW(1, 3, NULL::ROW<n BIGINT>, "
      "NULL::ARRAY<BIGINT>), ROW(2, 4, NULL::ROW<n BIGINT>, NULL::ARRAY<BIGINT>)))";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {inputs +
           "SELECT g, o, w := ANY_VALUE(v) OVER (PARTITION BY g), x := ANY_VALUE(a) FILTER (WHERE "
           "o > 1) OVER (PARTITION BY g), y := ANY_VALUE(a) OVER (PARTITION BY g ORDER BY o ROWS "
           "BETWEEN CURRENT ROW AND CURRENT ROW)" +
           rows + ";",
       {"G", "O", "W", "X", "Y"},
       {"1|1|{'n': 5}|[5, NULL]|NULL", "1|2|{'n': 5}|[5, NULL]|[5, NULL]",
        "1|3|{'n': 5}|[5, NULL]|NULL", "2|4|NULL|NULL|NULL"}},
      {inputs +
           "SELECT g, x := ANY_VALUE(a) GROUP BY g, n := COUNT(*) GROUP BY g, r := ANY_VALUE(v) "
           "FILTER (WHERE o <> 2) GROUP BY g, k := ANY_VALUE(a) FILTER (WHERE o >= 2) GROUP BY g" +
           rows + ";",
       {"G", "X", "N", "R", "K"},
       {"1|[5, NULL]|3|NULL|[5, NULL]", "2|NULL|1|NULL|NULL"}},
  };
  testing_support::expect_rows_on_duckdb_and_bigquery(cases);
}

// ANY_VALUE over a window is the first value of the frame that is there on BigQuery too, as on
// DuckDB, and no array of the frame's values per row: of a row, an array and a text (whose greatest
// value comes later), in a partition with a NULL first, one of NULLs alone, under a sliding frame,
// a filter, a WITHIN and an unordered frame of rows; nested in a sum of its field, the SQL holds no
// ARRAY_AGG.
TEST_F(AggregateRequestTest, AnyValueOverAWindowIsTheFirstValueOfTheFrameThere) {
  const std::string inputs = "WITH g := INPUT(BIGINT), o := INPUT(BIGINT), v := INPUT(ROW<n "
                             "BIGINT>), a := INPUT(ARRAY<BIGINT>), t := INPUT(VARCHAR) ";
  const std::string rows =
      " FOR (g, o, v, a, t) := BIND_VALUES(ARRAY(ROW(1, 1, NULL::ROW<n BIGINT>, "
      "NULL::ARRAY<BIGINT>, NULL::VARCHAR), ROW(1, 2, ROW(5 AS n), ARRAY(5, NULL::BIGINT), 'b'), "
      "ROW(1, 3, NULL::ROW<n BIGINT>, NULL::ARRAY<BIGINT>, NULL::VARCHAR), ROW(1, 4, ROW(7 AS n), "
      "ARRAY(7), 'c'), ROW(2, 5, NULL::ROW<n BIGINT>, NULL::ARRAY<BIGINT>, NULL::VARCHAR), ROW(2, "
      "6, NULL::ROW<n BIGINT>, NULL::ARRAY<BIGINT>, NULL::VARCHAR)))";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {inputs +
           "SELECT g, o, s := ANY_VALUE(v) OVER (PARTITION BY g ORDER BY o ROWS BETWEEN 1 "
           "PRECEDING AND CURRENT ROW), r := ANY_VALUE(a) OVER (PARTITION BY g ORDER BY o DESC), "
           "f := ANY_VALUE(v) FILTER (WHERE o > 2) OVER (PARTITION BY g ORDER BY o ROWS BETWEEN "
           "UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING), i := ANY_VALUE(a) WITHIN (WHERE o < 4) "
           "OVER (PARTITION BY g ORDER BY o RANGE BETWEEN CURRENT ROW AND UNBOUNDED FOLLOWING), "
           "c := ANY_VALUE(v) OVER (PARTITION BY g ROWS BETWEEN CURRENT ROW AND CURRENT ROW)" +
           rows + ";",
       {"G", "O", "S", "R", "F", "I", "C"},
       {"1|1|NULL|[7]|{'n': 7}|[5, NULL]|NULL", "1|2|{'n': 5}|[7]|{'n': 7}|[5, NULL]|{'n': 5}",
        "1|3|{'n': 5}|[7]|{'n': 7}|NULL|NULL", "1|4|{'n': 7}|[7]|{'n': 7}|NULL|{'n': 7}",
        "2|5|NULL|NULL|NULL|NULL|NULL", "2|6|NULL|NULL|NULL|NULL|NULL"}},
      {inputs +
           "SELECT g, o, x := ANY_VALUE(t) OVER (PARTITION BY g ORDER BY o), y := ANY_VALUE(t) "
           "OVER (PARTITION BY g ORDER BY o ROWS BETWEEN CURRENT ROW AND 2 FOLLOWING)" +
           rows + ";",
       {"G", "O", "X", "Y"},
       {"1|1|NULL|b", "1|2|b|b", "1|3|b|c", "1|4|b|c", "2|5|NULL|NULL", "2|6|NULL|NULL"}},
      {inputs +
           "SELECT g, o, w := ANY_VALUE(v) OVER (PARTITION BY g ORDER BY o), u := SUM(w[n]) OVER "
           "(PARTITION BY g)" +
           rows + ";",
       {"G", "O", "W", "U"},
       {"1|1|NULL|15", "1|2|{'n': 5}|15", "1|3|{'n': 5}|15", "1|4|{'n': 5}|15", "2|5|NULL|NULL",
        "2|6|NULL|NULL"}},
  };
  testing_support::expect_rows_on_duckdb_and_bigquery(cases);
  for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const auto& c : cases) {
      const std::string sql =
          testing_support::compile_request(c.query, LanguageEnum::BIGQUERY, emitter);
      EXPECT_EQ(sql.find("ARRAY_AGG"), std::string::npos) << sql;
      EXPECT_NE(sql.find("IGNORE NULLS) OVER"), std::string::npos) << sql;
    }
}

// ANY_VALUE is NULL only for a group or frame whose values are all NULL, on BigQuery and the
// serving runtime too (whose own ANY_VALUE and first value may take the row of a NULL): grouped,
// filtered, beside a count of the same grouping, over a window; a NULL first in the group and a
// group of NULLs alone.
TEST_F(AggregateRequestTest, AnyValueIsNullOnlyWhereEveryValueIs) {
  const std::string inputs = "WITH g := INPUT(BIGINT), v := INPUT(VARCHAR) ";
  const std::string rows =
      " FOR (g, v) := BIND_VALUES(ARRAY(ROW(1, NULL::VARCHAR), ROW(1, 'x'), ROW(1, "
      "NULL::VARCHAR), ROW(2, NULL::VARCHAR), ROW(NULL::BIGINT, NULL::VARCHAR), ROW(NULL::BIGINT, "
      "'y')))";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {inputs +
           "SELECT g, a := ANY_VALUE(v) GROUP BY g, n := COUNT(*) GROUP BY g, kept := "
           "ANY_VALUE(v) FILTER (WHERE g IS NOT NULL) GROUP BY g" +
           rows + ";",
       {"G", "A", "N", "KEPT"},
       {"1|x|3|x", "2|NULL|1|NULL", "NULL|y|2|NULL"}},
      {inputs +
           "SELECT g, w := ANY_VALUE(v) OVER (PARTITION BY g), kept := ANY_VALUE(v) FILTER "
           "(WHERE g = 1) OVER (PARTITION BY g)" +
           rows + ";",
       {"G", "W", "KEPT"},
       {"1|x|x", "1|x|x", "1|x|x", "2|NULL|NULL", "NULL|y|NULL", "NULL|y|NULL"}},
  };
  expect_rows_everywhere(cases);
  // On the serving runtime too, whose first value took a NULL first in the group or frame; one
  // aggregate a query, as its SQL of several runs on DuckDB only.
  testing_support::expect_rows_on_serving_in_duckdb(
      {{inputs + "SELECT g, a := ANY_VALUE(v) GROUP BY g" + rows + ";",
        {"G", "A"},
        {"1|x", "2|NULL", "NULL|y"}},
       {inputs + "SELECT g, kept := ANY_VALUE(v) FILTER (WHERE g IS NOT NULL) GROUP BY g" + rows +
            ";",
        {"G", "KEPT"},
        {"1|x", "2|NULL", "NULL|NULL"}},
       cases[1]});
}

// Trino's SQL of aggregates over bound rows (an array of rows whose UNNEST gives one column per
// field), read into DuckDB's dialect, gives DuckDB's rows: two aggregates of one grouping beside
// its key, a NULL key as its own group, a group of NULL values, filters, an ordered ARRAY_AGG
// with NULLs and ties and a window over an aggregate.
TEST_F(AggregateRequestTest, AggregatesOfBoundRowsOnTrinoGiveDuckDbsRows) {
  const std::string inputs =
      "WITH u := INPUT(BIGINT), amt := INPUT(BIGINT), cat := INPUT(VARCHAR) ";
  const std::string rows =
      " FOR (u, amt, cat) := BIND_VALUES(ARRAY(ROW(1, 10, 'a'), ROW(1, 20, 'b'), ROW(1, "
      "NULL::BIGINT, 'a'), ROW(2, 5, 'b'), ROW(2, 5, NULL::VARCHAR), ROW(NULL::BIGINT, 7, 'c'), "
      "ROW(3, NULL::BIGINT, 'c')));";
  testing_support::expect_rows_on_trino_read_into_duckdb({
      {inputs +
           "SELECT u, s := SUM(amt) GROUP BY u, n := COUNT(*) GROUP BY u, c := COUNT(amt) "
           "GROUP BY u, a := AVG(amt) GROUP BY u, big := SUM(amt) FILTER (WHERE amt > 5) "
           "GROUP BY u, r := RANK() OVER (ORDER BY s DESC)" +
           rows,
       {"U", "S", "N", "C", "A", "BIG", "R"},
       {"1|30|3|2|15.0|30|1", "2|10|2|2|5.0|NULL|2", "3|NULL|1|0|NULL|NULL|4",
        "NULL|7|1|1|7.0|7|3"}},
      {inputs +
           "SELECT u, xs := ARRAY_AGG(cat ORDER BY amt DESC NULLS FIRST, cat) GROUP BY u, "
           "dc := COUNT(DISTINCT cat) GROUP BY u" +
           rows,
       {"U", "XS", "DC"},
       {"1|[a, b, a]|2", "2|[b, NULL]|1", "3|[c]|1", "NULL|[c]|1"}},
  });
}

// The continuous quantile of DECIMALs is the DOUBLE between their values (1.875 between 1.25 and
// 2.50), not one at their own scale (DuckDB's 1.87, -1.88 below zero): grouped, with a FILTER and a
// NULL value, and over a window, on both emitters at every level; the discrete one keeps a value.
TEST_F(AggregateRequestTest, ContinuousQuantileOfDecimalsInterpolatesTheirDoubles) {
  const std::string inputs =
      "WITH g := INPUT(BIGINT), id := INPUT(BIGINT), m := INPUT(DECIMAL(10, 2)) SELECT g, ";
  const std::string rows =
      " FOR (g, id, m) := BIND_VALUES(ARRAY[ROW(1, 1, CAST(1.25 AS DECIMAL(10, 2))), ROW(1, 2, "
      "CAST(2.50 AS DECIMAL(10, 2))), ROW(1, 3, NULL::DECIMAL(10, 2)), ROW(2, 1, CAST(-1.25 AS "
      "DECIMAL(10, 2))), ROW(2, 2, CAST(-2.50 AS DECIMAL(10, 2)))]);";
  testing_support::expect_rows_at_every_level({
      {inputs +
           "r := QUANTILE_CONT(m, 0.5e0) GROUP BY g, f := QUANTILE_CONT(m, 0.25e0) FILTER "
           "(WHERE id < 3) GROUP BY g, d := QUANTILE_DISC(m, 0.5e0) GROUP BY g" +
           rows,
       {"G", "R", "F", "D"},
       {"1|1.875|1.5625|1.25", "2|-1.875|-2.1875|-2.50"}},
      {inputs +
           "id, w := QUANTILE_CONT(m, 0.5e0) OVER (PARTITION BY g), f := QUANTILE_CONT(m, "
           "0.75e0) FILTER (WHERE id < 3) OVER (PARTITION BY g ORDER BY id ASC)" +
           rows,
       {"G", "ID", "W", "F"},
       {"1|1|1.875|1.25", "1|2|1.875|2.1875", "1|3|1.875|2.1875", "2|1|-1.875|-1.25",
        "2|2|-1.875|-1.5625"}},
  });
}

// MEDIAN is a DOUBLE whatever it reads: of dates, timestamps or texts, which the database cannot
// make one of, it is refused when the request compiles, grouped and over a window, while the
// continuous quantile at one half keeps a date.
TEST_F(AggregateRequestTest, MedianOfValuesThatAreNoNumbersIsRefused) {
  for (const char* expression :
       {"MEDIAN(d)", "MEDIAN(d) OVER ()", "MEDIAN(t) FILTER (WHERE t IS NOT NULL)", "MEDIAN(s)"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(expression);
      try {
        testing_support::compile_request(
            "WITH d := INPUT(DATE), t := INPUT(TIMESTAMP), s := INPUT(VARCHAR) SELECT r := " +
                std::string(expression) +
                " FOR d := BIND_VALUE(DATE '2024-01-01'), t := BIND_VALUE(TIMESTAMP '2024-01-01 "
                "00:00:00'), s := BIND_VALUE('a');",
            LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "FUNCTION-NOT-NUMERIC") << e.message;
      }
    }
  expect_rows("WITH d := INPUT(DATE) SELECT q := QUANTILE_CONT(d, 0.5e0) FOR d := "
              "BIND_VALUES(ARRAY[DATE '2024-01-01', DATE '2024-01-04', NULL::DATE]);",
              {"2024-01-02"});
}

// A NaN key is the greatest for MIN_BY and MAX_BY, counted or not, as for MIN and MAX: on
// BigQuery too, which sorts it below every number; a FILTER and a NULL key leave rows out.
TEST_F(AggregateRequestTest, MinByAndMaxByOfANaNKeyTakeItAsTheGreatest) {
  testing_support::expect_rows_on_duckdb_and_bigquery({
      {"WITH k := INPUT(DOUBLE) SELECT hi := MAX_BY(k, k), lo := MIN_BY(k, k), top := MAX_BY(k, "
       "k, 2), bottom := MIN_BY(k, k, 2), kept := MAX_BY(k, k) FILTER (WHERE NOT IS_NAN(k)) FOR k "
       ":= BIND_VALUES(ARRAY['NaN'::DOUBLE, 1e0, -2e0, NULL::DOUBLE]);",
       {"HI", "LO", "TOP", "BOTTOM", "KEPT"},
       {"nan|-2.0|[nan, 1.0]|[-2.0, 1.0]|1.0"}},
  });
}

// The reads of one grouping's aggregates share one stage after the aggregation: the number of
// CTEs does not grow with the number of aggregates and the SQL grows linearly, on both emitters
// and at every optimisation level, with the same rows.
TEST_F(AggregateRequestTest, ReadsOfOneGroupingsAggregatesShareOneStage) {
  auto request = [](int n) {
    std::string q = "WITH k := INPUT(BIGINT) SELECT k";
    for (int i = 0; i < n; ++i)
      q += ", a" + std::to_string(i) + " := SUM(k + " + std::to_string(i) + ") GROUP BY k";
    return q + " FOR k := BIND_VALUES(ARRAY[1, 2, 2]) ORDER BY k;";
  };
  auto ctes = [](const std::string& sql) {
    std::size_t n = 0;
    for (std::size_t at = sql.find(" AS (\n"); at != std::string::npos;
         at = sql.find(" AS (\n", at + 1))
      ++n;
    return n;
  };
  for (const char* level :
       {"default", "none", "flat", "flat_collapsed", "flat_collapsed_pruned", "flat_collapsed_opt"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(level) + (emitter == SqlEmitter::JINJA ? ", templates" : ", tree"));
      const std::string few =
          testing_support::compile_request(request(3), LanguageEnum::DUCKDB, emitter, level);
      const std::string many =
          testing_support::compile_request(request(60), LanguageEnum::DUCKDB, emitter, level);
      EXPECT_EQ(ctes(many), ctes(few)) << many;
      EXPECT_LT(many.size(), few.size() * 30) << many;
      EXPECT_EQ(testing_support::duckdb_rows("SELECT k, a0, a2 FROM (\n" + few + "\n)"),
                (std::vector<std::string>{"1|1|3", "2|4|8"}));
      EXPECT_EQ(testing_support::duckdb_rows("SELECT k, a0, a59 FROM (\n" + many + "\n)"),
                (std::vector<std::string>{"1|1|60", "2|4|122"}));
    }
}

// The aggregate analysis sees the catalogue's aggregates: a bare aggregate beside a per-row
// feature is refused with its coded error instead of compiling into each row's own value.
TEST_F(AggregateRequestTest, BareAggregatesBesideRowFeaturesAreGroupingErrors) {
  struct Case {
    const char* selected;
    const char* code;
  };
  const Case cases[] = {
      {"v, total := SUM(v)", "STATIC-ANALYSIS-IMPLICIT-GROUPING"},
      // The ordering key g is a grouping dimension the aggregates do not declare.
      {"s, n := COUNT(*), top := MAX(v, 2)", "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY"},
      // Ordered by g, which the aggregates do not group by: sorting by it split each aggregated
      // row over the values of g, answering it once per input row.
      {"n := COUNT(*)", "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY"},
      {"n := COUNT(*) GROUP BY w, t := SUM(v) GROUP BY w",
       "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY"},
      {"w, n := COUNT(*) GROUP BY w", "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY"},
  };
  for (const auto& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(c.selected);
      try {
        testing_support::compile_request(kInputs + "SELECT " + c.selected + kRows,
                                         LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code) << e.message;
      }
    }
}

// Aggregated rows ordered by what each has one value of: a group key not selected, an expression
// over the outputs, an aggregate of the same grouping, or the outputs of a whole-input aggregate;
// NULL keys and values stand among the rows.
TEST_F(AggregateRequestTest, AggregatesOrderedByOutputsOrKeysAnswerOncePerGroup) {
  const std::string inputs = "WITH g := INPUT(BIGINT), v := INPUT(BIGINT) ";
  const std::string rows = " FOR (g, v) := BIND_VALUES(ARRAY[ROW(1, 10), ROW(1, 20), ROW(2, 5), "
                           "ROW(2, NULL::BIGINT), ROW(NULL::BIGINT, 7)])";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {inputs + "SELECT n := COUNT(*) GROUP BY g, s := SUM(v) GROUP BY g" + rows +
           " ORDER BY g DESC NULLS LAST;",
       {"N", "S"},
       {"2|5", "2|30", "1|7"}},
      {inputs + "SELECT g, s := SUM(v) GROUP BY g" + rows + " ORDER BY s * -1, g;",
       {"G", "S"},
       {"1|30", "NULL|7", "2|5"}},
      {inputs + "SELECT n := COUNT(v) GROUP BY g" + rows +
           " ORDER BY MAX(v) GROUP BY g DESC NULLS LAST, n;",
       {"N"},
       {"2", "1", "1"}},
      {inputs + "SELECT n := COUNT(*), s := SUM(v)" + rows + " ORDER BY n, s;",
       {"N", "S"},
       {"5|42"}},
      // A key the outputs do not select stays out of them, for one key as for two: the keys of
      // one aggregate are a list in parentheses.
      {inputs + "SELECT n := COUNT(*) GROUP BY g" + rows + " ORDER BY g;", {"N"}, {"2", "2", "1"}},
      {inputs + "SELECT n := COUNT(*) GROUP BY (g, v > 6), s := SUM(v) GROUP BY (g, v > 6)" + rows +
           " ORDER BY g DESC NULLS LAST, s NULLS FIRST;",
       {"N", "S"},
       {"1|NULL", "1|5", "2|30", "1|7"}},
      // Without them the comma ends the aggregate's keys and the name after it is an output of
      // its own, each row beside its group's count.
      {inputs + "SELECT n := COUNT(*) GROUP BY g, v" + rows + " ORDER BY g, v;",
       {"N", "V"},
       {"2|10", "2|20", "2|5", "2|NULL", "1|7"}},
  };
  testing_support::expect_rows_on_duckdb_and_bigquery(cases);
  testing_support::expect_rows_on_trino_read_into_duckdb(cases);
  // In the order asked for, one row a group.
  expect_rows(cases[0].query, {"2|5", "2|30", "1|7"});
  expect_rows(cases[1].query, {"1|30", "NULL|7", "2|5"});
  expect_rows(cases[5].query, {"1|NULL", "1|5", "2|30", "1|7"});
}

// An aggregate over all rows beside one grouped by a key keeps its own grain in either order: the
// whole-input value on every group's row, never one value per input row or per group.
TEST_F(AggregateRequestTest, AggregatesOfDifferentGrainsKeepTheirOwnGrain) {
  const std::string rows = " FOR (g, v, w) := BIND_VALUES(ARRAY[ROW(1, 10, 3), ROW(1, 20, 1), "
                           "ROW(2, 5, 2)]) ORDER BY lo;";
  const std::string inputs = "WITH v := INPUT(BIGINT), w := INPUT(BIGINT), g := INPUT(BIGINT) ";
  expect_rows(inputs + "SELECT total := SUM(v), lo := MIN(w) GROUP BY g" + rows, {"35|1", "35|2"});
  expect_rows(inputs + "SELECT lo := MIN(w) GROUP BY g, total := SUM(v), n := COUNT(*)" + rows,
              {"1|35|3", "2|35|3"});
  // The rows joined back read in the other dialects.
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql = testing_support::compile_request(
          inputs + "SELECT total := SUM(v), lo := MIN(w) GROUP BY g" + rows, language, emitter);
      EXPECT_NO_THROW(
          sqltree::parse_one(sql, language == LanguageEnum::TRINO ? "trino" : "datafusion"))
          << sql;
    }
}

// An aggregate of all rows computed after one grouped by a key aggregates the rows, not the
// groups, also when it reads the key alone or no column at all; groups alike in their values stay
// rows of their own. Both emitters at every level, and BigQuery.
TEST_F(AggregateRequestTest, AnAggregateOfAllRowsAfterAGroupedOneCountsTheRows) {
  // Two groups of three rows each, alike in their MIN.
  const std::string rows = " FOR CROSS g := BIND_VALUES(ARRAY[1, 2]), v := "
                           "BIND_VALUES(ARRAY[5, 10, NULL::BIGINT]);";
  const std::string inputs = "WITH g := INPUT(BIGINT), v := INPUT(BIGINT) ";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {inputs + "SELECT lo := MIN(v) GROUP BY g, c := COUNT(g)" + rows,
       {"LO", "C"},
       {"5|6", "5|6"}},
      {inputs + "SELECT lo := MIN(v) GROUP BY g, n := COUNT(*)" + rows,
       {"LO", "N"},
       {"5|6", "5|6"}},
      {inputs + "SELECT lo := MIN(v) GROUP BY g, c := SUM(g)" + rows, {"LO", "C"}, {"5|9", "5|9"}},
      {inputs + "SELECT n := COUNT(*) GROUP BY g, t := COUNT(*), r := t - n" + rows,
       {"N", "T", "R"},
       {"3|6|3", "3|6|3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string columns;
    for (const std::string& column : c.columns)
      columns += (columns.empty() ? "" : " || '|' || ") + ("CAST(q." + column + " AS VARCHAR)");
    EXPECT_EQ(testing_support::rows_on_both_emitters(c.query, columns), c.rows);
  }
  testing_support::expect_rows_on_duckdb_and_bigquery(cases);
}

// The (g, v) rows of the requests with constants beside aggregates: none at all, or three with a
// NULL value and a NULL key.
const std::string kNoRows =
    " FOR (g, v) := BIND_VALUES(CAST(ARRAY[] AS ARRAY<ROW<g BIGINT, v BIGINT>>));";
const std::string kThreeRows = " FOR (g, v) := BIND_VALUES(ARRAY[ROW(1, 10), ROW(1, "
                               "NULL::BIGINT), ROW(NULL::BIGINT, 3)]);";

// Both emitters' DuckDB SQL at every level, and both emitters' BigQuery SQL on the evaluator.
void expect_rows_everywhere(const std::vector<testing_support::RequestRowsCase>& cases) {
  expect_rows_everywhere(cases);
}

// A constant selected beside aggregates is no grouping key: beside aggregates of all rows it gives
// their one row, also over no rows at all (COUNT(*) 0), beside grouped ones one row per group and
// none over no rows. Both emitters at every level, and BigQuery.
TEST_F(AggregateRequestTest, AConstantBesideAggregatesKeepsTheirRows) {
  const std::string inputs = "WITH g := INPUT(BIGINT), v := INPUT(BIGINT) ";
  const std::string all_rows = inputs + "SELECT c := 1, t := 'it''s', n := COUNT(*), s := SUM(v)";
  // A constant read by another one and by a feature over an aggregate.
  const std::string derived =
      inputs + ", k := 2, kk := k * 10, n := COUNT(v) SELECT kk, n, r := n + k";
  const std::string per_group = inputs + "SELECT c := 1, g, s := SUM(v) GROUP BY g";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {all_rows + kNoRows, {"C", "T", "N", "S"}, {"1|it's|0|NULL"}},
      {all_rows + kThreeRows, {"C", "T", "N", "S"}, {"1|it's|3|13"}},
      {derived + kNoRows, {"KK", "N", "R"}, {"20|0|2"}},
      {derived + kThreeRows, {"KK", "N", "R"}, {"20|2|4"}},
      {per_group + kNoRows, {"C", "G", "S"}, {}},
      {per_group + kThreeRows, {"C", "G", "S"}, {"1|1|10", "1|NULL|3"}},
  };
  expect_rows_everywhere(cases);
}

// An aggregate grouped by a coarser key over the results of one grouped by finer keys aggregates
// those results, one per group, as the same aggregate of all rows does (COUNT 2, not 3, for the
// two (g, h) groups of g = 1). One that reads a key or counts the rows still counts the rows.
// Both emitters at every level, and BigQuery.
TEST_F(AggregateRequestTest, AnAggregateOfFinerGroupsReadsEachGroupOnce) {
  const std::string inputs = "WITH g := INPUT(BIGINT), h := INPUT(BIGINT), v := INPUT(BIGINT), "
                             "s := SUM(v) GROUP BY (g, h) ";
  const std::string rows =
      " FOR (g, h, v) := BIND_VALUES(ARRAY[ROW(1, 1, 10), ROW(1, 2, 1), ROW(1, 2, 30), ROW(2, 1, "
      "NULL::BIGINT), ROW(2, 1, 5), ROW(NULL::BIGINT, 1, 7)]);";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {inputs + "SELECT g, c := COUNT(s) GROUP BY g, t := SUM(s) GROUP BY g" + rows,
       {"G", "C", "T"},
       {"1|2|41", "2|1|5", "NULL|1|7"}},
      {inputs + "SELECT g, m := MAX(s) GROUP BY g" + rows, {"G", "M"}, {"1|31", "2|5", "NULL|7"}},
      {inputs + "SELECT c := COUNT(s), t := SUM(s)" + rows, {"C", "T"}, {"4|53"}},
      {inputs + "SELECT g, c := COUNT(h) GROUP BY g" + rows, {"G", "C"}, {"1|3", "2|2", "NULL|1"}},
  };
  expect_rows_everywhere(cases);
}

// The (g, h, k, v) inputs, with s := SUM(v) GROUP BY (g, h), of the requests that mix groupings,
// and their rows: seven with a NULL value and a NULL key, or none at all.
const std::string kGhkvInputs = "WITH g := INPUT(BIGINT), h := INPUT(BIGINT), k := INPUT(BIGINT), "
                                "v := INPUT(BIGINT), s := SUM(v) GROUP BY (g, h)";
const std::string kGhkvRows =
    " FOR (g, h, k, v) := BIND_VALUES(ARRAY[ROW(1, 1, 1, 10), ROW(1, 2, 1, 1), ROW(1, 2, 2, 30), "
    "ROW(2, 1, 1, NULL::BIGINT), ROW(2, 1, 1, 5), ROW(2, 3, 2, 5), ROW(NULL::BIGINT, 1, 1, 7)]);";
const std::string kGhkvNoRows = " FOR (g, h, k, v) := BIND_VALUES(CAST(ARRAY[] AS "
                                "ARRAY<ROW<g BIGINT, h BIGINT, k BIGINT, v BIGINT>>));";

// Aggregates of one SELECT that read different grains each read their own: beside one that counts
// the rows (COUNT(*), SUM(v), an aggregate of a key), an aggregate of the results of a finer
// grouping reads each finer group once, also two groups of equal results (g = 2: two (g, h) groups
// of 5), of all rows too (over no rows as well), and two of different finer groupings side by side;
// so beside one of another grouping, under a window over the results and by a row key. Both
// emitters at every level, and BigQuery; Trino and the serving back end read the SQL back.
TEST_F(AggregateRequestTest, AggregatesOfDifferentGrainsInOneSelectReadTheirOwnRows) {
  // s per (g, h): 10, 31 | 5, 5 | 7; s2 per (g, k): 11, 30 | 5, 5 | 7; rows per g: 3 | 3 | 1.
  const std::string inputs = kGhkvInputs + ", s2 := SUM(v) GROUP BY (g, k) ";
  const std::string& rows = kGhkvRows;
  const std::string& no_rows = kGhkvNoRows;
  const std::vector<testing_support::RequestRowsCase> cases = {
      {inputs + "SELECT g, n := COUNT(*) GROUP BY g, t := SUM(s) GROUP BY g" + rows,
       {"G", "N", "T"},
       {"1|3|41", "2|3|10", "NULL|1|7"}},
      {inputs +
           "SELECT g, a := AVG(s) GROUP BY g, d := SUM(s * 2) GROUP BY g, "
           "sv := SUM(v) GROUP BY g" +
           rows,
       {"G", "A", "D", "SV"},
       {"1|20.5|82|41", "2|5.0|20|10", "NULL|7.0|14|7"}},
      {inputs +
           "SELECT g, m := MAX(s) GROUP BY g, c := COUNT(s) GROUP BY g, "
           "d := COUNT(DISTINCT s) GROUP BY g, ch := COUNT(h) GROUP BY g, "
           "sg := SUM(g) GROUP BY g" +
           rows,
       {"G", "M", "C", "D", "CH", "SG"},
       {"1|31|2|2|3|3", "2|5|2|1|3|6", "NULL|7|1|1|1|NULL"}},
      {inputs + "SELECT n := COUNT(*), t := SUM(s)" + rows, {"N", "T"}, {"7|58"}},
      {inputs + "SELECT n := COUNT(*), t := SUM(s)" + no_rows, {"N", "T"}, {"0|NULL"}},
      {inputs +
           "SELECT g, t := SUM(s) GROUP BY g, m := MAX(s2) GROUP BY g, "
           "c := COUNT(s2) GROUP BY g, n := COUNT(*) GROUP BY g" +
           rows,
       {"G", "T", "M", "C", "N"},
       {"1|41|30|2|3", "2|10|5|2|3", "NULL|7|7|1|1"}},
      {inputs + "SELECT g, n := COUNT(*) GROUP BY (g, k), t := SUM(s) GROUP BY g" + rows,
       {"G", "N", "T"},
       {"1|1|41", "1|2|41", "2|1|10", "2|2|10", "NULL|1|7"}},
      {inputs +
           "SELECT g, n := COUNT(*) GROUP BY g, t := SUM(s) GROUP BY g, "
           "r := RANK() OVER (ORDER BY t DESC)" +
           rows,
       {"G", "N", "T", "R"},
       {"1|3|41|1", "2|3|10|2", "NULL|1|7|3"}},
      // A row key, which BigQuery groups and joins by its text.
      {"WITH g := INPUT(BIGINT), h := INPUT(BIGINT), k := INPUT(BIGINT), v := INPUT(BIGINT), "
       "gr := ROW(g AS x), s := SUM(v) GROUP BY (gr, h) "
       "SELECT gr, n := COUNT(*) GROUP BY gr, t := SUM(s) GROUP BY gr" +
           rows,
       {"GR.x", "N", "T"},
       {"1|3|41", "2|3|10", "NULL|1|7"}},
  };
  expect_rows_everywhere(cases);
  testing_support::expect_rows_on_serving_in_duckdb(cases);
  testing_support::expect_read_back_on_trino_and_serving(cases);
}

// Features of several groupings whose keys are all selected give one row per distinct tuple of the
// selected keys (not one per input row), over no rows none, whatever the order of the aggregates:
// two groupings of different keys side by side (one row per (g, h, k)), an aggregate grouped by
// the results of a finer one, a feature over such results, a row feature of the keys and a row
// key included. A row column selected beside them keeps every row. Both emitters at every level,
// and BigQuery.
TEST_F(AggregateRequestTest, FeaturesOfSelectedGroupingsGiveOneRowPerSelectedKeyTuple) {
  // s per (g, h): 10, 31 | 5, 5 | 7; rows per (g, k): 2, 1 | 2, 1 | 1; MAX(v) per g: 30 | 5 | 7.
  const std::string inputs = kGhkvInputs + " ";
  const std::string& rows = kGhkvRows;
  const std::string& no_rows = kGhkvNoRows;
  const std::string n_and_m = "n := COUNT(*) GROUP BY (g, k), m := MAX(v) GROUP BY g";
  const std::vector<std::string> per_g_k = {"1|1|2|30", "1|2|1|30", "2|1|2|5", "2|2|1|5",
                                            "NULL|1|1|7"};
  const std::vector<testing_support::RequestRowsCase> cases = {
      {inputs + "SELECT g, k, " + n_and_m + rows, {"G", "K", "N", "M"}, per_g_k},
      {inputs + "SELECT g, k, m := MAX(v) GROUP BY g, n := COUNT(*) GROUP BY (g, k)" + rows,
       {"G", "K", "M", "N"},
       {"1|1|30|2", "1|2|30|1", "2|1|5|2", "2|2|5|1", "NULL|1|7|1"}},
      {inputs + "SELECT g, k, " + n_and_m + no_rows, {"G", "K", "N", "M"}, {}},
      {inputs + "SELECT g, h, s, t := SUM(s) GROUP BY g, n := COUNT(*) GROUP BY g" + rows,
       {"G", "H", "S", "T", "N"},
       {"1|1|10|41|3", "1|2|31|41|3", "2|1|5|10|3", "2|3|5|10|3", "NULL|1|7|7|1"}},
      {inputs + "SELECT g, h, k, a := COUNT(*) GROUP BY (g, h), b := COUNT(*) GROUP BY (g, k)" +
           rows,
       {"G", "H", "K", "A", "B"},
       {"1|1|1|1|2", "1|2|1|2|2", "1|2|2|2|1", "2|1|1|2|2", "2|3|2|1|1", "NULL|1|1|1|1"}},
      // An aggregate grouped by the results of a finer one counts the rows it reads (per n: 4 | 3).
      {inputs + "SELECT g, k, n := COUNT(*) GROUP BY (g, k), t := COUNT(*) GROUP BY n" + rows,
       {"G", "K", "N", "T"},
       {"1|1|2|4", "1|2|1|3", "2|1|2|4", "2|2|1|3", "NULL|1|1|3"}},
      {inputs + "SELECT g, k, x := COUNT(*) GROUP BY (g, k) * 2, m := MAX(v) GROUP BY g" + rows,
       {"G", "K", "X", "M"},
       {"1|1|4|30", "1|2|2|30", "2|1|4|5", "2|2|2|5", "NULL|1|2|7"}},
      {inputs + "SELECT g, k, x := g * 10 + k, " + n_and_m + rows,
       {"G", "K", "X", "N", "M"},
       {"1|1|11|2|30", "1|2|12|1|30", "2|1|21|2|5", "2|2|22|1|5", "NULL|1|NULL|1|7"}},
      // Two aggregates grouped by features of the selected key beside one grouped by it: their
      // keys follow from it, so the rows are still its groups, not the rows they were read from.
      {inputs + "SELECT g, m := MAX(v) GROUP BY g, p := COUNT(*) GROUP BY g % 2, q := SUM(v) " +
           "GROUP BY g > 1" + rows,
       {"G", "M", "P", "Q"},
       {"1|30|3|41", "2|5|3|10", "NULL|7|1|7"}},
      // A row key, which BigQuery groups and tells apart by its text.
      {kGhkvInputs + ", gr := ROW(g AS x) SELECT gr, k, n := COUNT(*) GROUP BY (gr, k), " +
           "m := MAX(v) GROUP BY gr" + rows,
       {"GR.x", "K", "N", "M"},
       per_g_k},
      {inputs + "SELECT g, k, h, " + n_and_m + rows,
       {"G", "K", "H", "N", "M"},
       {"1|1|1|2|30", "1|1|2|2|30", "1|2|2|1|30", "2|1|1|2|5", "2|1|1|2|5", "2|2|3|1|5",
        "NULL|1|1|1|7"}},
  };
  expect_rows_everywhere(cases);
}

// Aggregates grouped by the result of another grouping give the same values whether or not a row
// column is selected beside them: COUNT(*) counts the rows, an aggregate of its key reads the rows
// too, and one of the finer results grouped by a key computed from them reads each finer group
// once. Both emitters at every level, and BigQuery; Trino and the serving back end read the SQL
// back.
TEST_F(AggregateRequestTest, AggregatesGroupedByAnAggregatesResultDoNotDependOnWhatElseIsSelected) {
  // s per g: 10 (two rows) | 5 | NULL | 10 (one row); tier: high | low | low | high.
  const std::string inputs = "WITH g := INPUT(BIGINT), v := INPUT(BIGINT), s := SUM(v) GROUP BY g, "
                             "tier := CASE WHEN s > 5 THEN 'high' ELSE 'low' END ";
  const std::string rows = " FOR (g, v) := BIND_VALUES(ARRAY[ROW(1, 10), ROW(1, NULL::BIGINT), "
                           "ROW(NULL::BIGINT, 5), ROW(2, NULL::BIGINT), ROW(3, 10)]);";
  const std::string by_s = "n := COUNT(*) GROUP BY s, t := SUM(s) GROUP BY s";
  const std::string by_tier = "n := COUNT(*) GROUP BY tier, t := SUM(s) GROUP BY tier";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {inputs + "SELECT s, " + by_s + rows, {"S", "N", "T"}, {"10|3|30", "5|1|5", "NULL|1|NULL"}},
      {inputs + "SELECT g, v, s, " + by_s + rows,
       {"G", "V", "S", "N", "T"},
       {"1|10|10|3|30", "1|NULL|10|3|30", "3|10|10|3|30", "NULL|5|5|1|5", "2|NULL|NULL|1|NULL"}},
      {inputs + "SELECT tier, " + by_tier + rows, {"TIER", "N", "T"}, {"high|3|20", "low|2|5"}},
      {inputs + "SELECT g, v, tier, " + by_tier + rows,
       {"G", "V", "TIER", "N", "T"},
       {"1|10|high|3|20", "1|NULL|high|3|20", "3|10|high|3|20", "NULL|5|low|2|5",
        "2|NULL|low|2|5"}},
  };
  expect_rows_everywhere(cases);
  testing_support::expect_rows_on_serving_in_duckdb(cases);
  testing_support::expect_read_back_on_trino_and_serving(cases);
}

// A grouping whose keys are not all selected, beside a coarser aggregate, still gives one row per
// group: groups alike in their values stay apart (g = 1 has three (g, h, k) groups of one row each,
// which the coarser join-back told apart only by their values). Both emitters at every level, and
// BigQuery.
TEST_F(AggregateRequestTest, GroupsAlikeInTheirValuesStayApartBesideACoarserAggregate) {
  const std::string inputs = kGhkvInputs + " ";
  const std::vector<std::string> per_g_h_k = {"1|1|30", "1|1|30", "1|1|30",
                                              "2|2|5",  "2|1|5",  "NULL|1|7"};
  const std::vector<testing_support::RequestRowsCase> cases = {
      {inputs + "SELECT g, n := COUNT(*) GROUP BY (g, h, k), m := MAX(v) GROUP BY g" + kGhkvRows,
       {"G", "N", "M"},
       per_g_h_k},
      {inputs + "SELECT g, m := MAX(v) GROUP BY g, n := COUNT(*) GROUP BY (g, h, k)" + kGhkvRows,
       {"G", "M", "N"},
       {"1|30|1", "1|30|1", "1|30|1", "2|5|2", "2|5|1", "NULL|7|1"}},
      {inputs + "SELECT g, n := COUNT(*) GROUP BY (g, h, k), m := MAX(v) GROUP BY g" + kGhkvNoRows,
       {"G", "N", "M"},
       {}},
  };
  expect_rows_everywhere(cases);
}

// A value built of literals alone (a variant of a constant, an array of literals) is one value, as
// a constant is: beside an aggregate of all rows it gives the aggregate's one row (not one per
// input row), over no rows too, and so where the aggregate reads it; beside a grouped one, one
// row per group, an array grouped by its text on BigQuery; beside a bare aggregate it is accepted
// as a literal is. Both emitters at every level, and BigQuery.
TEST_F(AggregateRequestTest, AValueOfLiteralsBesideAggregatesIsOneValue) {
  const std::string inputs = "WITH g := INPUT(BIGINT), v := INPUT(BIGINT), k := 2, kk := k + 1, "
                             "vk := VARIANT(kk REPLACING k WITH 5) ";
  const std::string beside = inputs + "SELECT kk, vk, n := COUNT(*)";
  const std::string read = inputs + "SELECT vk, s := SUM(v * vk)";
  const std::string per_group = inputs + "SELECT g, vk, s := SUM(v) GROUP BY g";
  const std::string listed = inputs + "SELECT g, a := ARRAY[1, 2], n := COUNT(*) GROUP BY g";
  const std::string bare = inputs + "SELECT a := ARRAY[1, 2], x := 1 + 2, n := COUNT(v)";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {beside + kThreeRows, {"KK", "VK", "N"}, {"3|6|3"}},
      {beside + kNoRows, {"KK", "VK", "N"}, {"3|6|0"}},
      {read + kThreeRows, {"VK", "S"}, {"6|78"}},
      {per_group + kThreeRows, {"G", "VK", "S"}, {"1|6|10", "NULL|6|3"}},
      {listed + kThreeRows, {"G", "A", "N"}, {"1|[1, 2]|2", "NULL|[1, 2]|1"}},
      // Beside a bare aggregate, as a literal is (not taken for a grouping dimension).
      {bare + kThreeRows, {"A", "X", "N"}, {"[1, 2]|3|2"}},
      {bare + kNoRows, {"A", "X", "N"}, {"[1, 2]|3|0"}},
  };
  expect_rows_everywhere(cases);
}

// A constant that an aggregate of all rows reads, and that the request selects too, keeps the
// aggregate's one row over no rows (it is written out in the aggregation, not grouped by): a
// number, a text in a FILTER, a variant. Both emitters at every level, and BigQuery.
TEST_F(AggregateRequestTest, AConstantAnAggregateReadsKeepsItsRowOverNoRows) {
  const std::string inputs = "WITH g := INPUT(BIGINT), v := INPUT(BIGINT), k := 2, t := 'it''s', "
                             "kv := k * 1, vk := VARIANT(kv REPLACING k WITH 5) ";
  const std::string scaled = inputs + "SELECT k, s := SUM(v * k), n := COUNT(*)";
  const std::string filtered = inputs + "SELECT t, c := COUNT(*) FILTER (WHERE t = 'it''s')";
  const std::string variant = inputs + "SELECT vk, s := SUM(v * vk)";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {scaled + kNoRows, {"K", "S", "N"}, {"2|NULL|0"}},
      {scaled + kThreeRows, {"K", "S", "N"}, {"2|26|3"}},
      {filtered + kNoRows, {"T", "C"}, {"it's|0"}},
      {filtered + kThreeRows, {"T", "C"}, {"it's|3"}},
      {variant + kNoRows, {"VK", "S"}, {"5|NULL"}},
      {variant + kThreeRows, {"VK", "S"}, {"5|65"}},
  };
  expect_rows_everywhere(cases);
}

// An aggregate of a grouping beside per-row features (over bound rows whose values are written as
// typed NULLs, beside a window): each row reads its group's value, the rows are never grouped by
// their own columns.
TEST_F(AggregateRequestTest, AGroupsAggregateBesideRowFeaturesReadsTheWholeGroup) {
  expect_rows("WITH id := INPUT(BIGINT), g := INPUT(BIGINT), v := INPUT(BIGINT), s := "
              "INPUT(VARCHAR) SELECT id, w := COUNT(v) FILTER (WHERE s IS NULL) OVER (ORDER BY "
              "id), t := SUM(v) GROUP BY g, n := COUNT(*) GROUP BY g FOR (id, g, v, s) := "
              "BIND_VALUES(ARRAY[ROW(3, NULL::BIGINT, 10, 'x'), ROW(4, 3, 10, NULL::VARCHAR), "
              "ROW(5, 3, 5, NULL::VARCHAR), ROW(6, 3, NULL::BIGINT, NULL::VARCHAR)]) ORDER BY id;",
              {"3|0|10|1", "4|1|15|3", "5|2|15|3", "6|2|15|3"});
  // A window over the rows computed before the aggregation is one value per row, not a key of
  // the groups: no row is lost and each counts its whole group.
  const std::string windowed =
      "WITH id := INPUT(BIGINT), v := INPUT(BIGINT), b := INPUT(BOOLEAN) SELECT id, w := "
      "ROW_NUMBER() OVER (ORDER BY id), n := COUNT(*) FILTER (WHERE v > 1) GROUP BY b, m := "
      "MAX(v) GROUP BY b FOR (id, v, b) := BIND_VALUES(ARRAY[ROW(1, 5, TRUE), ROW(2, 0, TRUE), "
      "ROW(3, 7, NULL::BOOLEAN), ROW(4, NULL::BIGINT, NULL::BOOLEAN), ROW(5, 9, TRUE)]) ORDER BY "
      "id;";
  expect_rows(windowed, {"1|1|2|9", "2|2|2|9", "3|3|1|7", "4|4|1|7", "5|5|2|9"});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_NO_THROW(sqltree::parse_one(
        testing_support::compile_request(windowed, LanguageEnum::BIGQUERY, emitter), "bigquery"));
}

// The precision written in the operator form reaches the definition (Trino's maximum standard
// error) instead of being dropped.
TEST_F(AggregateRequestTest, ApproxDistinctPrecisionReachesTheQuery) {
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = testing_support::compile_request(
        grouped("r := APPROX_DISTINCT(w, 0.125) GROUP BY g"), LanguageEnum::TRINO, emitter);
    EXPECT_NE(sql.find("0.125"), std::string::npos) << sql;
    EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
  }
}

// The serving runtime's forms of the aggregates it has no own function for, over rows a user's SQL
// binds (its query is then plain SQL that DuckDB also runs): the rows DuckDB's own aggregates give,
// through both emitters. A product of negative values keeps its sign, one with a zero is 0, one of
// fractions keeps them, and a group without values is NULL; a FILTER leaves its rows out. The
// serving runtime multiplies DOUBLEs only: PRODUCT of integers or DECIMALs is refused there.
TEST_F(AggregateRequestTest, ServingFormsGiveTheRowsOfDuckDbsAggregates) {
  struct Case {
    const char* selected;
    std::vector<std::string> rows;
  };
  // One aggregate a request: the serving runtime reads several of one grouping from a struct.
  const Case cases[] = {
      {"r := PRODUCT(d) FILTER (WHERE w <> 3) GROUP BY g", {"1|-1.5", "2|NULL", "3|0.0", "4|0.5"}},
      {"r := PRODUCT(d) GROUP BY g", {"1|-0.75", "2|NULL", "3|0.0", "4|0.25"}},
      {"r := MEDIAN(w) GROUP BY g", {"1|0.5", "2|NULL", "3|0.0", "4|3.0"}},
      {"r := BIT_OR(w) FILTER (WHERE w > 0) GROUP BY g", {"1|3", "2|NULL", "3|NULL", "4|7"}},
      {"r := BIT_XOR(w) GROUP BY g", {"1|-3", "2|NULL", "3|0", "4|-8"}},
      {"r := STRING_AGG(CAST(w AS VARCHAR), '|' ORDER BY w DESC) GROUP BY g",
       {"1|3|-2", "2|NULL", "3|0", "4|5|3|-2"}},
  };
  const std::string source =
      "WITH g := INPUT(BIGINT), w := INPUT(BIGINT), d := INPUT(DOUBLE) SELECT g, ";
  const std::string rows =
      " FOR (g, w, d) := BIND_COLUMNS(g, w, d FROM SQL(SELECT * FROM (VALUES (1, -2, -1.5), (1, 3, "
      "0.5), (2, NULL, NULL), (3, 0, 0.0), (3, NULL, 2.0), (4, -2, 0.5), (4, 3, 0.5), (4, 5, "
      "NULL)) AS t(g, w, d))) ORDER BY g;";
  for (const Case& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(c.selected) +
                   (emitter == SqlEmitter::JINJA ? ", templates" : ", syntax tree"));
      const std::string query = source + c.selected + rows;
      for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::DATAFUSION}) {
        std::string sql;
        try {
          sql = testing_support::compile_request(query, language, emitter);
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
          continue;
        }
        EXPECT_EQ(testing_support::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + sql + "\n)"),
                  c.rows)
            << sql;
      }
    }
}

// A FILTER on an aggregate of several arguments leaves out the rows it drops, the value of a
// dropped row never counted and the count, separator or fraction left as written, grouped and
// over a window, on every back end that has the aggregate: a NULL value or key in a kept row, and a
// group the FILTER empties (g = 2). Back ends beside DuckDB: d the serving runtime's SQL run in
// DuckDB (where it is plain SQL DuckDB has), t Trino read into DuckDB, b BigQuery on the evaluator.
TEST_F(AggregateRequestTest, FilteredAggregatesOfSeveralArgumentsLeaveTheDroppedRowsOut) {
  struct Case {
    const char* selected;
    const char* backends;
    std::vector<std::string> rows;
  };
  const std::vector<std::string> empty_group = {"2|1|NULL", "2|2|NULL"};
  auto windowed = [&](std::vector<std::string> g1) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < g1.size(); ++i)
      rows.push_back("1|" + std::to_string(i + 1) + "|" + g1[i]);
    rows.insert(rows.end(), empty_group.begin(), empty_group.end());
    return rows;
  };
  const Case cases[] = {
      {"r := MAX_BY(s, w, 2) FILTER (WHERE b) GROUP BY g", "dtb", {"1|[e, a]", "2|NULL"}},
      {"r := MIN(v, 2) FILTER (WHERE b) GROUP BY g", "dtb", {"1|[10, 30]", "2|NULL"}},
      {"r := COVAR_POP(v, w) FILTER (WHERE b) GROUP BY g", "dtb", {"1|30.0", "2|NULL"}},
      {"r := CORR(v, w) FILTER (WHERE b) GROUP BY g", "dtb", {"1|1.0", "2|NULL"}},
      {"r := STRING_AGG(s, '-' ORDER BY id) FILTER (WHERE b) GROUP BY g",
       "dt",
       {"1|a-d-e", "2|NULL"}},
      {"r := QUANTILE_DISC(v, 0.5e0) FILTER (WHERE b) GROUP BY g", "t", {"1|30", "2|NULL"}},
      {"r := ARRAY_AGG(s ORDER BY id LIMIT 2) FILTER (WHERE b) GROUP BY g",
       "dt",
       {"1|[a, NULL]", "2|NULL"}},
      {"id, r := MAX(v, 2) FILTER (WHERE b) OVER (PARTITION BY g ORDER BY id)", "dt",
       windowed({"[10]", "[10]", "[10]", "[30, 10]", "[40, 30]"})},
      {"id, r := COVAR_POP(v, w) FILTER (WHERE b) OVER (PARTITION BY g)", "dtb",
       windowed({"30.0", "30.0", "30.0", "30.0", "30.0"})},
      {"id, r := REGR_SLOPE(v, w) FILTER (WHERE b) OVER (PARTITION BY g ORDER BY id)", "tb",
       windowed({"NULL", "NULL", "NULL", "NULL", "7.5"})},
      {"id, r := MIN_BY(s, w, 2) FILTER (WHERE b) OVER (PARTITION BY g)", "t",
       windowed({"[a, e]", "[a, e]", "[a, e]", "[a, e]", "[a, e]"})},
      {"id, r := STRING_AGG(s, '-') FILTER (WHERE b) OVER (PARTITION BY g ORDER BY id)", "",
       windowed({"a", "a", "a", "a-d", "a-d-e"})},
  };
  const std::string source = "WITH g := INPUT(BIGINT), id := INPUT(BIGINT), v := INPUT(BIGINT), "
                             "w := INPUT(BIGINT), s := INPUT(VARCHAR), b := INPUT(BOOLEAN) "
                             "SELECT g, ";
  const std::string rows =
      " FOR (g, id, v, w, s, b) := BIND_COLUMNS(g, id, v, w, s, b FROM SQL(SELECT * FROM (VALUES "
      "(1, 1, 10, 1, 'a', TRUE), (1, 2, 20, 2, 'b', FALSE), (1, 3, NULL, 3, NULL, TRUE), (1, 4, "
      "30, NULL, 'd', TRUE), (1, 5, 40, 5, 'e', TRUE), (2, 1, 5, 1, 'x', FALSE), (2, 2, 7, 2, 'y', "
      "NULL)) AS t(g, id, v, w, s, b)));";
  std::vector<testing_support::RequestRowsCase> on_trino, on_bigquery;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected);
    const std::string query = source + c.selected + rows;
    const std::string backends = c.backends;
    const bool window = std::string_view(c.selected).starts_with("id, ");
    const std::vector<std::string> columns =
        window ? std::vector<std::string>{"G", "ID", "R"} : std::vector<std::string>{"G", "R"};
    if (backends.find('d') != std::string::npos)
      testing_support::expect_duckdb_and_serving_rows(query, c.rows);
    else
      EXPECT_EQ(testing_support::rows_on_both_emitters(
                    query, window ? "g, id, COALESCE(CAST(r AS VARCHAR), 'NULL')"
                                  : "g, COALESCE(CAST(r AS VARCHAR), 'NULL')"),
                c.rows);
    if (backends.find('t') != std::string::npos)
      on_trino.push_back({query, columns, c.rows});
    if (backends.find('b') != std::string::npos)
      on_bigquery.push_back({query, columns, c.rows});
  }
  testing_support::expect_rows_on_trino_read_into_duckdb(on_trino);
  testing_support::expect_rows_on_duckdb_and_bigquery(on_bigquery);
}

// The Trino and serving queries read back in their dialects; BigQuery refuses the aggregates it
// has no form of with their coded errors, located at the feature being defined.
TEST_F(AggregateRequestTest, OtherBackEndsReadBackOrRefuseWithTheAggregatesCode) {
  const char* expressions[] = {
      "ARRAY_AGG(s ORDER BY w LIMIT 2 OFFSET 1)",
      "SUM(v) FILTER (WHERE w > 1)",
      "COUNT(DISTINCT v)",
      "MAX(v, 2)",
      "MIN_BY(s, w, 2)",
      "MEDIAN(v)",
      "PRODUCT(w)",
      "QUANTILE_DISC(v, 0.5e0)",
      "APPROX_PERCENTILE(v, 0.5)",
      "STRING_AGG(s, ',')",
      "REGR_R2(v, w)",
      "COVAR_POP(v, w)",
      "AVG(v) FILTER (WHERE w > 1)",
      "PRODUCT(w) FILTER (WHERE v > 10)",
      "MEDIAN(v) FILTER (WHERE w > 1)",
      "QUANTILE_CONT(v, 0.25e0) FILTER (WHERE w > 1)",
      "BIT_AND(w)",
      "BIT_OR(w) FILTER (WHERE v > 10)",
      "BIT_XOR(w)",
      "STRING_AGG(s, '-' ORDER BY w DESC) FILTER (WHERE w > 1 OR v IS NULL)",
      "STRING_AGG(s, ',' ORDER BY w NULLS FIRST)",
  };
  for (const char* e : expressions)
    for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(std::string(e) + " " + std::string(shared::member_name(language)));
        std::string sql;
        try {
          sql = testing_support::compile_request(grouped(std::string("r := ") + e + " GROUP BY g"),
                                                 language, emitter);
        } catch (const shared::UserException& ex) {
          // The serving runtime's product is a DOUBLE's: of integers it is refused.
          if (language != LanguageEnum::DATAFUSION ||
              !std::string_view(e).starts_with("PRODUCT(w") ||
              ex.code != "PRODUCT-NOT-SUPPORTED-DIALECT")
            ADD_FAILURE() << ex.what();
          continue;
        } catch (const std::exception& ex) {
          ADD_FAILURE() << ex.what();
          continue;
        }
        const std::string dialect = language == LanguageEnum::TRINO ? "trino" : "datafusion";
        EXPECT_NO_THROW(sqltree::parse_one(sql, dialect)) << sql;
      }

  // Trino orders the joined values by the value where the request names no key that varies,
  // on both emitters, so that the text does not depend on the order the rows arrive in.
  for (const char* e : {"STRING_AGG(s, ',')", "STRING_AGG(s, ',' ORDER BY 'k')"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(e) + (emitter == SqlEmitter::JINJA ? ", templates" : ", tree"));
      std::string sql = testing_support::compile_request(
          grouped(std::string("r := ") + e + " GROUP BY g"), LanguageEnum::TRINO, emitter);
      std::string flat;
      for (char ch : sql)
        if (ch != '\n' && !(ch == ' ' && (flat.empty() || flat.back() == ' ')))
          flat += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_NE(flat.find("ARRAY_AGG(\"S\" ORDER BY \"S\")"), std::string::npos) << sql;
    }

  struct Refusal {
    const char* expression;
    const char* code;
    const char* message_start;
  };
  const Refusal refusals[] = {
      {"MEDIAN(v)", "AGGREGATE-NOT-SUPPORTED-DIALECT",
       "MEDIAN() is only available on DuckDB, Trino, and DataFusion; got BIGQUERY when defining "},
      {"BIT_XOR(w)", "AGGREGATE-NOT-SUPPORTED-DIALECT", "BIT_XOR() is only available"},
      {"BIT_AND(w) FILTER (WHERE v > 1)", "AGGREGATE-NOT-SUPPORTED-DIALECT",
       "BIT_AND() is only available on DuckDB, Trino, and DataFusion; got BIGQUERY when defining "},
      {"BIT_OR(w)", "AGGREGATE-NOT-SUPPORTED-DIALECT", "BIT_OR() is only available"},
      {"PRODUCT(w) FILTER (WHERE v > 1)", "PRODUCT-NOT-SUPPORTED-DIALECT",
       "PRODUCT() is only available on DuckDB, Trino, and DataFusion; got BIGQUERY when defining "},
      {"QUANTILE_CONT(v, 0.25e0)", "QUANTILE-NOT-SUPPORTED-DIALECT",
       "QUANTILE_CONT() is not available for SQL dialect BIGQUERY when defining "},
      {"PRODUCT(w)", "PRODUCT-NOT-SUPPORTED-DIALECT", "PRODUCT() is only available"},
      {"QUANTILE_DISC(v, 0.5e0)", "QUANTILE-NOT-SUPPORTED-DIALECT",
       "QUANTILE_DISC() is not available for SQL dialect BIGQUERY when defining "},
      {"STRING_AGG(s, ',')", "STRING-AGG-NOT-SUPPORTED-DIALECT", "STRING_AGG() is only available"},
  };
  for (const auto& r : refusals)
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(r.expression) + (emitter == SqlEmitter::JINJA ? " template" : ""));
      const std::string query = kInputs + "SELECT r := " + std::string(r.expression) + kValues;
      try {
        testing_support::compile_request(query, LanguageEnum::BIGQUERY, emitter);
        ADD_FAILURE() << "compiled for BigQuery";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, r.code);
        EXPECT_TRUE(e.message.starts_with(r.message_start)) << e.message;
        EXPECT_TRUE(e.message.ends_with(" when defining feature R.")) << e.message;
        EXPECT_TRUE(e.location && !e.location->empty()) << e.message;
      }
    }
  // What BigQuery has it receives, the regression derivations included.
  for (const char* e : {"REGR_SLOPE(v, w)", "REGR_INTERCEPT(v, w) FILTER (WHERE w > 1)",
                        "APPROX_PERCENTILE(v, 0.5)", "COUNT(*)"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(e);
      const std::string sql = testing_support::compile_request(
          kInputs + "SELECT r := " + std::string(e) + kValues, LanguageEnum::BIGQUERY, emitter);
      EXPECT_NO_THROW(sqltree::parse_one(sql, "bigquery")) << sql;
    }
}

// Beside other aggregates of its grouping, which are computed together, a refused aggregate is
// named as the user wrote it: its feature, or the formula of an unnamed one.
TEST_F(AggregateRequestTest, ARefusalBesideOtherAggregatesOfItsGroupingNamesTheUsersFeature) {
  struct Case {
    const char* selected;
    const char* code;
    const char* ending;
    const char* feature_name; // the host's "feature_name"; none for an unnamed feature
  };
  const Case cases[] = {
      {"n := COUNT(*) GROUP BY g, md := MEDIAN(v) GROUP BY g", "AGGREGATE-NOT-SUPPORTED-DIALECT",
       " when defining feature MD.", "MD"},
      {"md := MEDIAN(v) GROUP BY g, t := SUM(v) GROUP BY g, q := QUANTILE_DISC(v, 0.5e0) GROUP BY "
       "g",
       "AGGREGATE-NOT-SUPPORTED-DIALECT", " when defining feature MD.", "MD"},
      {"t := SUM(v) GROUP BY g, q := QUANTILE_DISC(v, 0.5e0) GROUP BY g",
       "QUANTILE-NOT-SUPPORTED-DIALECT", " when defining feature Q.", "Q"},
      {"t := SUM(v) GROUP BY g, p := (PRODUCT(w) GROUP BY g) + 1", "PRODUCT-NOT-SUPPORTED-DIALECT",
       " when defining unnamed feature defined with PRODUCT(W) GROUP BY G.", nullptr},
  };
  for (const Case& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      SCOPED_TRACE(std::string(c.selected) + (emitter == SqlEmitter::JINJA ? " template" : ""));
      try {
        testing_support::compile_request(grouped(c.selected), LanguageEnum::BIGQUERY, emitter);
        ADD_FAILURE() << "compiled for BigQuery";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code);
        EXPECT_TRUE(e.message.ends_with(c.ending)) << e.message;
        EXPECT_EQ(e.message.find("FEATURE_OR_FIELD_"), std::string::npos) << e.message;
        EXPECT_TRUE(e.location && !e.location->empty()) << e.message;
        // The host reads the same feature from the error's extensions.
        ASSERT_TRUE(e.extensions.is_dict());
        const value::Value* name = e.extensions.as_dict().find(value::Value("feature_name"));
        const value::Value* label = e.extensions.as_dict().find(value::Value("feature_label"));
        ASSERT_TRUE(name && name->is_str() && label && label->is_str());
        if (c.feature_name)
          EXPECT_EQ(name->as_str(), c.feature_name);
        else
          EXPECT_TRUE(name->as_str().starts_with("UNNAMED_")) << name->as_str();
        EXPECT_EQ(" when defining " + label->as_str() + ".", c.ending);
      }
    }
}

// A product of integers is exact: past 2^53, up to the bounds of BIGINT, and 0 where a zero is
// among values whose partial products would overflow; a group of NULLs only has none, and a
// product past the bounds stops the query.
TEST_F(AggregateRequestTest, ProductsOfIntegersAreExact) {
  const std::string rows =
      " FOR (g, x) := BIND_VALUES(ARRAY(ROW(1, 9223372036854775807), ROW(1, 1), ROW(1, "
      "NULL::BIGINT), ROW(2, NULL::BIGINT), ROW(3, 4611686018427387904), ROW(3, "
      "4611686018427387904), ROW(3, 4611686018427387904), ROW(3, 0), ROW(4, 9007199254740993), "
      "ROW(4, -1), ROW(5, -3), ROW(5, 3), ROW(5, 2)))";
  testing_support::expect_rows_at_every_level(
      {{"WITH g := INPUT(BIGINT), x := INPUT(BIGINT) SELECT g, p := PRODUCT(x) GROUP BY g, "
        "f := PRODUCT(x) FILTER (WHERE x < 10) GROUP BY g" +
            rows,
        {"G", "P", "F"},
        {"1|9223372036854775807|1", "2|NULL|NULL", "3|0|0", "4|-9007199254740993|-1", "5|-18|-18"}},
       {"WITH g := INPUT(BIGINT), x := INPUT(DOUBLE) SELECT g, p := PRODUCT(x) GROUP BY g FOR "
        "(g, x) := BIND_VALUES(ARRAY(ROW(1, 1.5E0), ROW(1, -2E0), ROW(2, NULL::DOUBLE)))",
        {"G", "P"},
        {"1|-3.0", "2|NULL"}}});
  // Trino's product is as exact, and a zero still wins over partial products past BIGINT.
  testing_support::expect_rows_on_trino_read_into_duckdb(
      {{"WITH g := INPUT(BIGINT), x := INPUT(BIGINT) SELECT g, p := PRODUCT(x) GROUP BY g, "
        "f := PRODUCT(x) FILTER (WHERE x < 10) GROUP BY g" +
            rows,
        {"G", "P", "F"},
        {"1|9223372036854775807|1", "2|NULL|NULL", "3|0|0", "4|-9007199254740993|-1",
         "5|-18|-18"}}});
  // A product past its type's bounds stops the query naming the feature and its type, on each
  // back end that multiplies integers exactly, a windowed product too; never the database's
  // overflow of the cast or of the multiplication.
  struct Stop {
    std::string selected, type, rows;
  };
  const std::string past_bigint = "ROW(1, 9223372036854775807), ROW(1, 2), ROW(2, 1), ROW(1, "
                                  "NULL::BIGINT)";
  const Stop stops[] = {
      {"p := PRODUCT(x) GROUP BY g", "BIGINT", past_bigint},
      {"p := PRODUCT(CAST(x AS INT)) FILTER (WHERE x > 1) GROUP BY g", "INTEGER",
       "ROW(3, 65536), ROW(3, 32768), ROW(3, 1)"},
      {"p := PRODUCT(x) OVER (PARTITION BY g ORDER BY x)", "BIGINT", past_bigint}};
  for (const Stop& stop : stops)
    for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        // Only DuckDB has the windowed product.
        if (language == LanguageEnum::TRINO && stop.selected.find(" OVER ") != std::string::npos)
          continue;
        const std::string query = "WITH g := INPUT(BIGINT), x := INPUT(BIGINT) SELECT g, " +
                                  stop.selected + " FOR (g, x) := BIND_VALUES(ARRAY(" + stop.rows +
                                  "))";
        SCOPED_TRACE(query + (language == LanguageEnum::TRINO ? " (Trino)" : "") +
                     (emitter == SqlEmitter::JINJA ? " (template)" : ""));
        std::string sql = testing_support::compile_request(query, language, emitter);
        if (language == LanguageEnum::TRINO)
          sql = sqltree::transpile(sql, "trino", "duckdb").front();
        const auto answer = testing_support::duckdb_rows(sql);
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer.front(), "error: Invalid Input Error: PRODUCT-OUT-OF-RANGE: PRODUCT() "
                                  "result is out of range for " +
                                      stop.type + " when defining feature P (line 1, column " +
                                      std::to_string(query.find("PRODUCT")) + ").");
      }
}

// A sum of integers is a BIGINT: a total back within it is exact, also where a running total
// on the way passes the bounds (DuckDB's sum is a HUGEINT), and one past them stops the query,
// grouped, filtered and over a window: on DuckDB, Trino and BigQuery by the engine's own overflow
// (DuckDB's at the cast of its HUGEINT sum), on the serving runtime, whose sum wraps, naming the
// feature and the type.
TEST_F(AggregateRequestTest, SumsOfIntegersStayWithinBigint) {
  const std::string rows =
      " FOR (g, x) := BIND_VALUES(ARRAY(ROW(1, 9223372036854775807), ROW(1, 1), ROW(1, -5), "
      "ROW(1, NULL::BIGINT), ROW(2, NULL::BIGINT), ROW(3, -9223372036854775807), ROW(3, -1), "
      "ROW(3, 20)))";
  const testing_support::RequestRowsCase grouped = {
      "WITH g := INPUT(BIGINT), x := INPUT(BIGINT) SELECT g, s := SUM(x) GROUP BY g, "
      "f := SUM(x) FILTER (WHERE x < 10) GROUP BY g" +
          rows,
      {"G", "S", "F"},
      {"1|9223372036854775803|-4", "2|NULL|NULL", "3|-9223372036854775788|-9223372036854775808"}};
  // Over a window, beside a row number that reads the same key and a partition total that nothing
  // else reads; a NULL value adds nothing, a frame of NULLs only is NULL.
  const testing_support::RequestRowsCase windowed = {
      "WITH g := INPUT(BIGINT), x := INPUT(BIGINT), i := INPUT(BIGINT) SELECT g, i, "
      "r := SUM(x) OVER (PARTITION BY g ORDER BY i), "
      "f := SUM(x) FILTER (WHERE x < 10) OVER (PARTITION BY g ORDER BY i ROWS BETWEEN 1 PRECEDING "
      "AND CURRENT ROW), n := ROW_NUMBER() OVER (PARTITION BY g ORDER BY i), "
      "t := SUM(x) OVER (PARTITION BY g) FOR (g, x, i) := BIND_VALUES(ARRAY(ROW(1, -5, 1), ROW(1, "
      "9223372036854775807, 2), ROW(1, 1, 3), ROW(1, NULL::BIGINT, 4), ROW(2, NULL::BIGINT, 1), "
      "ROW(3, -9223372036854775807, 1), ROW(3, -1, 2), ROW(3, 20, 3)))",
      {"G", "I", "R", "F", "N", "T"},
      {"1|1|-5|-5|1|9223372036854775803", "1|2|9223372036854775802|-5|2|9223372036854775803",
       "1|3|9223372036854775803|1|3|9223372036854775803",
       "1|4|9223372036854775803|1|4|9223372036854775803", "2|1|NULL|NULL|1|NULL",
       "3|1|-9223372036854775807|-9223372036854775807|1|-9223372036854775788",
       "3|2|-9223372036854775808|-9223372036854775808|2|-9223372036854775788",
       "3|3|-9223372036854775788|-1|3|-9223372036854775788"}};
  testing_support::expect_rows_at_every_level({grouped, windowed});
  testing_support::expect_rows_on_trino_read_into_duckdb({grouped, windowed});
  testing_support::expect_rows_on_duckdb_and_bigquery({grouped, windowed});
  // The serving runtime's own sum wraps; one aggregate a request, as it reads several of one
  // grouping from a struct that DuckDB spells otherwise.
  const std::string inputs = "WITH g := INPUT(BIGINT), x := INPUT(BIGINT) SELECT g, ";
  testing_support::expect_rows_on_serving_in_duckdb(
      {{inputs + "s := SUM(x) GROUP BY g" + rows,
        {"G", "S"},
        {"1|9223372036854775803", "2|NULL", "3|-9223372036854775788"}},
       {inputs + "f := SUM(x) FILTER (WHERE x < 10) GROUP BY g" + rows,
        {"G", "F"},
        {"1|-4", "2|NULL", "3|-9223372036854775808"}},
       windowed});
  struct Stop {
    std::string selected, rows;
  };
  const std::string past = "ROW(1, 9223372036854775807), ROW(1, 2), ROW(2, 1), ROW(1, "
                           "NULL::BIGINT)";
  const Stop stops[] = {
      {"g, s := SUM(x) GROUP BY g", past},
      {"g, s := SUM(x) FILTER (WHERE x < 0) GROUP BY g",
       "ROW(3, -9223372036854775807), ROW(3, -2), ROW(3, 5)"},
      {"s := SUM(x)", "ROW(3, -9223372036854775807), ROW(3, -2)"},
      {"g, s := SUM(x) OVER (PARTITION BY g ORDER BY x)", past},
      {"g, s := SUM(x) FILTER (WHERE x > 0) OVER (PARTITION BY g ORDER BY x)", past}};
  for (const Stop& stop : stops)
    for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        const std::string query = "WITH g := INPUT(BIGINT), x := INPUT(BIGINT) SELECT " +
                                  stop.selected + " FOR (g, x) := BIND_VALUES(ARRAY(" + stop.rows +
                                  "))";
        SCOPED_TRACE(query + (language == LanguageEnum::TRINO ? " (Trino)" : "") +
                     (emitter == SqlEmitter::JINJA ? " (template)" : ""));
        std::string sql = testing_support::compile_request(query, language, emitter);
        if (language == LanguageEnum::TRINO)
          sql = sqltree::transpile(sql, "trino", "duckdb").front();
        const auto answer = testing_support::duckdb_rows(sql);
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_TRUE(answer.front().starts_with("error: Conversion Error: Type INT128 with value "))
            << answer.front();
        EXPECT_NE(answer.front().find(" can't be cast because the value is out of range for the "
                                      "destination type INT64"),
                  std::string::npos)
            << answer.front();
      }
  // The serving runtime, whose SQL DuckDB runs here, stops at the cast of the stop's text.
  for (const Stop& stop : stops)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string query = "WITH g := INPUT(BIGINT), x := INPUT(BIGINT) SELECT " +
                                stop.selected + " FOR (g, x) := BIND_VALUES(ARRAY(" + stop.rows +
                                "))";
      SCOPED_TRACE(query + (emitter == SqlEmitter::JINJA ? " (serving template)" : " (serving)"));
      const auto answer = testing_support::duckdb_rows(testing_support::serving_sql_on_duckdb(
          testing_support::compile_request(query, LanguageEnum::DATAFUSION, emitter)));
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_NE(answer.front().find("'SUM-OUT-OF-RANGE: SUM() result is out of range for BIGINT "
                                    "when defining feature S (line 1, column " +
                                    std::to_string(query.find("SUM")) + ").'"),
                std::string::npos)
          << answer.front();
    }
  // BigQuery stops on its own "int64 overflow".
  std::vector<std::string> texts, messages;
  for (const Stop& stop : stops)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string query = "WITH g := INPUT(BIGINT), x := INPUT(BIGINT) SELECT " +
                                stop.selected + " FOR (g, x) := BIND_VALUES(ARRAY(" + stop.rows +
                                "))";
      texts.push_back(testing_support::compile_request(query, LanguageEnum::BIGQUERY, emitter));
      messages.push_back("int64 overflow");
    }
  const auto answers = tarnvale::testing_support::googlesql::evaluate(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    EXPECT_NE(answers[i].error.value_or("(no error)").find(messages[i]), std::string::npos)
        << answers[i].error.value_or("(no error)") << "\n"
        << texts[i];
    EXPECT_TRUE(answers[i].failed_while_running) << texts[i];
  }
}

// The serving runtime's product of DOUBLEs multiplies as DuckDB's does where a zero is among the
// values: 0 of the product's sign, NaN beside a NaN or an infinity, 0 for zeros beside NULLs
// only; a product of negative values keeps its sign, and a group of NULLs only, or one a FILTER
// empties, is NULL. The values are bound texts, which DuckDB does not fold.
TEST_F(AggregateRequestTest, ServingProductsOfDoublesWithZerosAndNonFiniteValues) {
  // One aggregate a request: the serving runtime reads several of one grouping from a struct,
  // which DuckDB's dialect spells otherwise.
  const std::string rows =
      " FOR (g, s) := BIND_COLUMNS(g, s FROM SQL(SELECT * FROM (VALUES (1, '0.5'), (1, '-0.5'), "
      "(2, '0'), (2, '-3'), (3, 'NaN'), (3, '0'), (4, 'inf'), (4, '0'), (5, '0'), (5, NULL), "
      "(6, NULL), (7, '-inf'), (7, '-2'), (8, '0.25'), (8, '4')) AS t(g, s)))";
  const std::string inputs =
      "WITH g := INPUT(BIGINT), s := INPUT(VARCHAR), x := CAST(s AS DOUBLE) SELECT g, ";
  testing_support::expect_duckdb_and_serving_rows(
      inputs + "p := PRODUCT(x) GROUP BY g" + rows,
      {"1|-0.25", "2|-0.0", "3|nan", "4|-nan", "5|0.0", "6|NULL", "7|inf", "8|1.0"});
  testing_support::expect_duckdb_and_serving_rows(
      inputs + "f := PRODUCT(x) FILTER (WHERE x < 1E0) GROUP BY g" + rows,
      {"1|-0.25", "2|-0.0", "3|0.0", "4|0.0", "5|0.0", "6|NULL", "7|inf", "8|0.25"});
}

// The serving runtime has no product and no fold: its product of logarithms gave 9.0072e15 for
// 9007199254740993 and 5.999999 for the DECIMALs 2.00 * 3.00. PRODUCT of integers or DECIMALs is
// refused there at the feature, beside another aggregate of its grouping and with a FILTER; a
// DOUBLE's product still compiles, and Trino's of both is exact.
TEST_F(AggregateRequestTest, ServingRefusesProductsItCannotComputeExactly) {
  const std::string inputs = "WITH g := INPUT(BIGINT), x := INPUT(BIGINT), d := INPUT(DECIMAL(10, "
                             "2)), f := INPUT(DOUBLE) SELECT g, n := COUNT(x) GROUP BY g, ";
  const std::string rows =
      " FOR (g, x, d, f) := BIND_VALUES(ARRAY(ROW(1, 9007199254740993, 2.00::DECIMAL(10, 2), "
      "1.5E0), ROW(1, NULL::BIGINT, 3.00::DECIMAL(10, 2), NULL::DOUBLE), ROW(2, -1, "
      "NULL::DECIMAL(10, 2), -2E0)));";
  const char* refused[] = {"p := PRODUCT(x) GROUP BY g",
                           "p := PRODUCT(d) FILTER (WHERE x > 0) GROUP BY g",
                           "p := PRODUCT(CAST(x AS INT)) GROUP BY g"};
  for (const char* selected : refused)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(selected) + (emitter == SqlEmitter::JINJA ? " template" : ""));
      const std::string query = inputs + selected + rows;
      try {
        testing_support::compile_request(query, LanguageEnum::DATAFUSION, emitter);
        ADD_FAILURE() << "compiled for the serving runtime";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "PRODUCT-NOT-SUPPORTED-DIALECT");
        EXPECT_EQ(e.message, "PRODUCT() of integers or DECIMALs is only available on DuckDB and "
                             "Trino; got DATAFUSION when defining feature P.");
        ASSERT_TRUE(e.location && !e.location->empty());
        EXPECT_EQ(e.location->front().line, 1);
        EXPECT_EQ(e.location->front().column,
                  static_cast<std::int64_t>(query.find("PRODUCT", query.find("p := "))));
      }
    }
  testing_support::expect_rows_on_trino_read_into_duckdb(
      {{inputs + "p := PRODUCT(x) GROUP BY g, q := PRODUCT(d) FILTER (WHERE x > 0) GROUP BY g" +
            rows,
        {"G", "N", "P", "Q"},
        {"1|1|9007199254740993|2.00", "2|1|-1|NULL"}}});
  const std::vector<testing_support::RequestRowsCase> doubles = {
      {inputs + "p := PRODUCT(f) GROUP BY g" + rows, {"G", "N", "P"}, {"1|1|1.5", "2|1|-2.0"}}};
  EXPECT_EQ(testing_support::expect_read_back_on_trino_and_serving(doubles).size(), 4u);
}

// Requests as users write them, over bound rows with NULLs and a group without values: two
// aggregates of one grouping, one FILTERed; a ratio over them and a rank over the total, read
// again two levels up; VARIANT and MACRO of the aggregate and of the rank; an EXTEND and a RELATED
// of the customers beside a per-key sum of the orders, a customers' column nothing reads and the
// lookup key also selected; LAG and LEAD defaults and offset frames over NULLs and ties.
TEST_F(AggregateRequestTest, RealisticShapesGiveTheirRowsEverywhere) {
  expect_rows_everywhere({
      {R"(WITH g := INPUT(BIGINT), h := INPUT(BIGINT), v := INPUT(BIGINT), b := INPUT(BOOLEAN),
    tot := SUM(v) GROUP BY g,
    tf := SUM(v) FILTER (WHERE b) GROUP BY g,
    share := tf / NULLIF(tot, 0),
    rk := RANK() OVER (ORDER BY tot DESC NULLS LAST),
    m := MACRO(tot USING v),
    l3 := share * 100.0e0 + rk::DOUBLE
SELECT g, tot, tf, share, rk, l3, vt := VARIANT(tot REPLACING v WITH v * 2),
    vr := VARIANT(rk REPLACING v WITH -v), mm := m(v + 1)
FOR (g, h, v, b) := BIND_VALUES(ARRAY[ROW(1, 1, 30, TRUE), ROW(1, 2, NULL::BIGINT, FALSE),
    ROW(2, 1, NULL::BIGINT, TRUE), ROW(3, 1, 5, FALSE), ROW(3, 2, 25, NULL::BOOLEAN),
    ROW(4, 1, 0, TRUE)]);)",
       {"G", "TOT", "TF", "SHARE", "RK", "L3", "VT", "VR", "MM"},
       {"1|30|30|1.0|1|101.0|60|2|31", "2|NULL|NULL|NULL|4|NULL|NULL|4|NULL",
        "3|30|NULL|NULL|1|NULL|60|2|32", "4|0|0|NULL|3|NULL|0|1|1"}},
      {R"(WITH customer_id := INPUT(BIGINT), customer_name := INPUT(VARCHAR), spare := INPUT(VARCHAR),
    order_id := INPUT(BIGINT), order_customer := INPUT(BIGINT), amount := INPUT(BIGINT),
    name_max := MAX(customer_name) GROUP BY customer_id,
    n_names := COUNT(customer_name) GROUP BY customer_id,
    base := ROW(order_customer AS uid, amount AS amt),
    ext := EXTEND(base WITH name_max AS nm, n_names AS nn VIA uid BIND TO customer_id),
    per_cust := SUM(amount) GROUP BY order_customer,
    l1 := ext[nn] * 10,
    l2 := l1 + COALESCE(per_cust, 0),
    l3 := l2 - order_customer
SELECT order_id, order_customer, nm := ext[nm], nm2 := RELATED(name_max VIA order_customer),
    per_cust, l3
FOR (order_id, order_customer, amount) := BIND_VALUES(ARRAY[ROW(1, 7, 10),
        ROW(2, 7, NULL::BIGINT), ROW(3, 9, 4), ROW(4, NULL::BIGINT, 3), ROW(5, 8, 1)]),
    NESTED (customer_id, customer_name, spare) := BIND_VALUES(ARRAY[ROW(7, 'ann', 'x'),
        ROW(7, NULL::VARCHAR, 'y'), ROW(8, 'bob', NULL::VARCHAR), ROW(NULL::BIGINT, 'zed', 'z')]);)",
       {"ORDER_ID", "ORDER_CUSTOMER", "NM", "NM2", "PER_CUST", "L3"},
       {"1|7|ann|ann|10|13", "2|7|ann|ann|10|13", "3|9|NULL|NULL|4|NULL", "4|NULL|NULL|NULL|3|NULL",
        "5|8|bob|bob|1|3"}},
      {R"(WITH g := INPUT(BIGINT), id := INPUT(BIGINT), v := INPUT(BIGINT), d := INPUT(DOUBLE),
    l1 := LAG(v, 1, -1) OVER (PARTITION BY g ORDER BY v ASC NULLS FIRST, id),
    l2 := LEAD(v, 2, 99) OVER (PARTITION BY g ORDER BY v DESC NULLS LAST, id DESC),
    s3 := SUM(v) OVER (PARTITION BY g ORDER BY id ROWS BETWEEN 2 PRECEDING AND 1 PRECEDING),
    s4 := SUM(d) OVER (PARTITION BY g ORDER BY id ROWS BETWEEN 1 FOLLOWING AND 3 FOLLOWING),
    rk := DENSE_RANK() OVER (PARTITION BY g ORDER BY v NULLS FIRST),
    c := CAST(d AS BIGINT)
SELECT g, id, l1, l2, s3, s4, rk, c
FOR (g, id, v, d) := BIND_VALUES(ARRAY[ROW(1, 1, 30, 2.5e0), ROW(1, 2, NULL::BIGINT, -2.5e0),
    ROW(1, 3, 30, 3.5e0), ROW(1, 4, 10, NULL::DOUBLE), ROW(2, 1, NULL::BIGINT, 0.5e0),
    ROW(2, 2, 4, -0.5e0), ROW(2, 3, 4, 1.5e0)]);)",
       {"G", "ID", "L1", "L2", "S3", "S4", "RK", "C"},
       {"1|1|10|NULL|NULL|1.0|3|2", "1|2|-1|99|30|3.5|1|-2", "1|3|30|10|30|NULL|3|4",
        "1|4|NULL|99|30|NULL|2|NULL", "2|1|-1|99|NULL|1.0|1|0", "2|2|NULL|99|NULL|1.5|2|0",
        "2|3|4|NULL|4|NULL|2|2"}},
  });
}

// A product of integers over a window is exact as the grouped one is: past 2^53, up to the bounds
// of BIGINT, 0 from a zero on; a frame with a FILTER that keeps no value has none, and a product
// past the bounds stops the query. A quotient of the product reads its exact value.
TEST_F(AggregateRequestTest, WindowProductsOfIntegersAreExact) {
  const std::string query =
      "WITH g := INPUT(BIGINT), id := INPUT(BIGINT), v := INPUT(BIGINT) SELECT g, id, p := "
      "PRODUCT(v) OVER (PARTITION BY g ORDER BY id ASC), f := PRODUCT(v) FILTER (WHERE v < 10) "
      "OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN 1 PRECEDING AND CURRENT ROW), d := "
      "PRODUCT(CAST(v AS DOUBLE)) OVER (PARTITION BY g ORDER BY id ASC), h := p // 7 FOR (g, id, "
      "v) := BIND_VALUES(ARRAY(";
  testing_support::expect_rows_at_every_level(
      {{query + "ROW(1, 1, 3), ROW(1, 2, 3037000499), ROW(1, 3, NULL::BIGINT), ROW(1, 4, "
                "1000000007), ROW(1, 5, -1), ROW(2, 1, NULL::BIGINT), ROW(3, 1, 0), ROW(3, 2, "
                "4611686018427387904), ROW(3, 3, 4611686018427387904), ROW(4, 1, "
                "9223372036854775807), ROW(4, 2, 1)))",
        {"G", "ID", "P", "F", "H"},
        {"1|1|3|3|0", "1|2|9111001497|3|1301571642", "1|3|9111001497|NULL|1301571642",
         "1|4|9111001560777010479|NULL|1301571651539572926",
         "1|5|-9111001560777010479|-1|-1301571651539572926", "2|1|NULL|NULL|NULL", "3|1|0|0|0",
         "3|2|0|0|0", "3|3|0|NULL|0", "4|1|9223372036854775807|NULL|1317624576693539401",
         "4|2|9223372036854775807|1|1317624576693539401"}}});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const auto answer = testing_support::duckdb_rows(testing_support::compile_request(
        query + "ROW(1, 1, 9223372036854775807), ROW(1, 2, 2)))", LanguageEnum::DUCKDB, emitter));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_TRUE(answer.front().starts_with("error:")) << answer.front();
  }
}

// A sum of DECIMALs keeps every digit up to the width of its DECIMAL(38, s); a total past it stops
// the query where DuckDB gave 39 digits typed as 38. A group of NULLs, or a FILTER that keeps no
// row, has no sum.
TEST_F(AggregateRequestTest, SumsOfWideDecimalsStopPastTheirWidth) {
  const std::string query =
      "WITH g := INPUT(BIGINT), v := INPUT(DECIMAL(38, 2)) SELECT g, s := SUM(v) GROUP BY g, f := "
      "SUM(v) FILTER (WHERE v < 0) GROUP BY g FOR (g, v) := BIND_VALUES(ARRAY(";
  testing_support::expect_rows_at_every_level(
      {{query + "ROW(1, 500000000000000000000000000000000000.00::DECIMAL(38, 2)), ROW(1, "
                "499999999999999999999999999999999999.99::DECIMAL(38, 2)), ROW(1, "
                "NULL::DECIMAL(38, 2)), ROW(2, NULL::DECIMAL(38, 2)), ROW(3, -1.25::DECIMAL(38, "
                "2))))",
        {"G", "S", "F"},
        {"1|999999999999999999999999999999999999.99|NULL", "2|NULL|NULL", "3|-1.25|-1.25"}}});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const auto answer = testing_support::duckdb_rows(testing_support::compile_request(
        query + "ROW(1, 600000000000000000000000000000000000.00::DECIMAL(38, 2)), ROW(1, "
                "600000000000000000000000000000000000.00::DECIMAL(38, 2))))",
        LanguageEnum::DUCKDB, emitter));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_TRUE(answer.front().starts_with("error:")) << answer.front();
  }
}

// The sum of DECIMALs over a window stops past the width of its DECIMAL(38, s) as the grouped one
// does; a frame of NULLs, or whose FILTER keeps no row, has no sum.
TEST_F(AggregateRequestTest, WindowSumsOfWideDecimalsStopPastTheirWidth) {
  const std::string query =
      "WITH g := INPUT(BIGINT), v := INPUT(DECIMAL(38, 2)) SELECT g, s := SUM(v) OVER (PARTITION "
      "BY g), f := SUM(v) FILTER (WHERE v < 0) OVER (PARTITION BY g) FOR (g, v) := "
      "BIND_VALUES(ARRAY(";
  testing_support::expect_rows_at_every_level(
      {{query + "ROW(1, 500000000000000000000000000000000000.00::DECIMAL(38, 2)), ROW(1, "
                "499999999999999999999999999999999999.99::DECIMAL(38, 2)), ROW(2, "
                "NULL::DECIMAL(38, 2)), ROW(3, -1.25::DECIMAL(38, 2)))) ORDER BY g",
        {"G", "S", "F"},
        {"1|999999999999999999999999999999999999.99|NULL",
         "1|999999999999999999999999999999999999.99|NULL", "2|NULL|NULL", "3|-1.25|-1.25"}}});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const auto answer = testing_support::duckdb_rows(testing_support::compile_request(
        query + "ROW(1, 600000000000000000000000000000000000.00::DECIMAL(38, 2)), ROW(1, "
                "600000000000000000000000000000000000.00::DECIMAL(38, 2))))",
        LanguageEnum::DUCKDB, emitter));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_TRUE(answer.front().starts_with("error:")) << answer.front();
  }
}

// Rows with NULL values and NULL conditions in four groups, the last one all NULL, bound from a
// query's SQL (which the serving runtime's text reads as DuckDB does).
const std::string kServingGroups =
    " FOR (g, v, b) := BIND_COLUMNS(g, v, b FROM SQL(SELECT * FROM (VALUES (1, 1, TRUE), (1, 2, "
    "CAST(NULL AS BOOLEAN)), (2, 3, CAST(NULL AS BOOLEAN)), (3, CAST(NULL AS BIGINT), FALSE), (3, "
    "5, TRUE), (4, CAST(NULL AS BIGINT), CAST(NULL AS BOOLEAN))) AS t(g, v, b)));";

// Each request's rows of g and c on DuckDB and, through both emitters at several levels, from the
// serving runtime's SQL run in DuckDB's dialect.
void expect_serving_group_rows(const std::string& selected, const std::vector<std::string>& rows) {
  const std::string query =
      "WITH g := INPUT(BIGINT), v := INPUT(BIGINT), b := INPUT(BOOLEAN) SELECT g, " + selected +
      kServingGroups;
  SCOPED_TRACE(query);
  EXPECT_EQ(testing_support::rows_on_both_emitters(query, "q.G, CAST(q.C AS VARCHAR)"), rows);
  for (const char* level : {"default", "none", "flat_collapsed_pruned"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql =
          testing_support::compile_request(query, LanguageEnum::DATAFUSION, emitter, level);
      EXPECT_NO_THROW(sqltree::parse_one(sql, "datafusion")) << sql;
      // DuckDB writes the runtime's ARRAY<T> as T[].
      const std::string read = std::regex_replace(sql, std::regex(R"(ARRAY<(\w+)>)"), "$1[]");
      EXPECT_EQ(testing_support::duckdb_rows("SELECT q.G, CAST(q.C AS VARCHAR) FROM (\n" + read +
                                             "\n) AS q ORDER BY ALL"),
                rows)
          << level << "\n"
          << sql;
    }
}

// The serving runtime counts a NULL condition as false, as DuckDB does here: a group whose
// conditions are all NULL or false counts 0, also when a FILTER keeps none of its rows.
TEST_F(AggregateRequestTest, CountIfOfNullConditionsIsZeroOnTheServingRuntime) {
  expect_serving_group_rows("c := COUNT_IF(b) GROUP BY g", {"1|1", "2|0", "3|1", "4|0"});
  expect_serving_group_rows("c := COUNT_IF(b) FILTER (WHERE v > 2) GROUP BY g",
                            {"1|0", "2|0", "3|1", "4|0"});
  expect_serving_group_rows("c := COUNT_IF(v > 4) GROUP BY g", {"1|0", "2|0", "3|1", "4|0"});
}

// The counted MAX, MIN, MAX_BY and MIN_BY keep the values that are there on the serving runtime: a
// group with fewer values than asked for gives those alone, a group of NULLs NULL; with a FILTER
// and over a computed value too.
TEST_F(AggregateRequestTest, CountedExtremesLeaveTheNullsOutOnTheServingRuntime) {
  expect_serving_group_rows("c := MAX(v, 2) GROUP BY g", {"1|[2, 1]", "2|[3]", "3|[5]", "4|NULL"});
  expect_serving_group_rows("c := MIN(v * 10, 3) GROUP BY g",
                            {"1|[10, 20]", "2|[30]", "3|[50]", "4|NULL"});
  expect_serving_group_rows("c := MAX(v, 2) FILTER (WHERE b) GROUP BY g",
                            {"1|[1]", "2|NULL", "3|[5]", "4|NULL"});
  // By a key: a row whose key is NULL is passed over, a NULL value left out.
  expect_serving_group_rows(
      "c := MAX_BY(CASE WHEN b THEN 'y' WHEN NOT b THEN 'n' END, v, 2) GROUP BY g",
      {"1|[y]", "2|NULL", "3|[y]", "4|NULL"});
  expect_serving_group_rows("c := MIN_BY(v + 1, v, 3) FILTER (WHERE v > 1) GROUP BY g",
                            {"1|[3]", "2|[4]", "3|[6]", "4|NULL"});
}

// A window over a grouping's results runs over its groups, one row each, the NULL key's group
// included, and each row receives its group's value, whatever else is selected: a row column, a key
// left out, a second aggregate of the grouping, a feature over the window's result. A window that
// reads a row column stays over the rows.
TEST_F(AggregateRequestTest, WindowsOverAnAggregateRunOverItsGroupsWhateverIsSelected) {
  // Groups: g 1 -> s 40 (2 rows), 2 -> NULL, 3 -> 40, NULL -> 5 (1 row each).
  const std::string with = "WITH g := INPUT(BIGINT), v := INPUT(BIGINT), s := SUM(v) GROUP BY g, ";
  const std::string rows = " FOR (g, v) := BIND_VALUES(ARRAY(ROW(1, 10), ROW(1, 30), ROW(2, "
                           "NULL::BIGINT), ROW(3, 40), ROW(NULL::BIGINT, 5)))";
  const std::string count = "c := COUNT(*) OVER (PARTITION BY s) ";
  // Users 7 and 8 total 15, 9 totals 3, 10 has no total; order 5 has no buyer, 6 buyer 7 again.
  const std::string nested =
      "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), base := ROW(buyer AS uid, order_id "
      "AS oid), user_id := INPUT(BIGINT), amount := INPUT(BIGINT), total := SUM(amount) GROUP BY "
      "user_id, c := COUNT(*) OVER (PARTITION BY total), ";
  const std::string nested_rows =
      " FOR (order_id, buyer) := BIND_VALUES(ARRAY(ROW(1, 7), ROW(2, 8), ROW(3, 9), ROW(4, 10), "
      "ROW(5, NULL::BIGINT), ROW(6, 7))), NESTED (user_id, amount) := BIND_VALUES(ARRAY(ROW(7, "
      "10), ROW(7, 5), ROW(8, 1), ROW(8, 14), ROW(9, 3), ROW(10, NULL::BIGINT)))";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {with + count + "SELECT g, s, c" + rows,
       {"G", "S", "C"},
       {"1|40|2", "3|40|2", "2|NULL|1", "NULL|5|1"}},
      {with + count + "SELECT g, v, s, c" + rows,
       {"G", "V", "S", "C"},
       {"1|10|40|2", "1|30|40|2", "2|NULL|NULL|1", "3|40|40|2", "NULL|5|5|1"}},
      {with + count + "SELECT v, c" + rows, {"V", "C"}, {"10|2", "30|2", "NULL|1", "40|2", "5|1"}},
      // Over a feature computed from the aggregate, its key read by nothing else after it.
      {with + "s2 := s * 2, c := COUNT(*) OVER (PARTITION BY s2) SELECT v, s2, c" + rows,
       {"V", "S2", "C"},
       {"10|80|2", "30|80|2", "NULL|NULL|1", "40|80|2", "5|10|1"}},
      // The groups in the order of their keys: NULL (5), 1 (40), 2 (NULL), 3 (40).
      {with + "prev := LAG(s) OVER (ORDER BY g NULLS FIRST) SELECT g, v, s, prev" + rows,
       {"G", "V", "S", "PREV"},
       {"NULL|5|5|NULL", "1|10|40|5", "1|30|40|5", "2|NULL|NULL|40", "3|40|40|NULL"}},
      // Over the rows the two rows of g 1 would make s = 40 rank 1 three times and 5 rank 4.
      {with + "r := RANK() OVER (ORDER BY s DESC NULLS LAST), d := r + 1 SELECT g, v, r, d" + rows,
       {"G", "V", "R", "D"},
       {"1|10|1|2", "1|30|1|2", "3|40|1|2", "NULL|5|3|4", "2|NULL|4|5"}},
      {with + "n := COUNT(*) GROUP BY g, w := SUM(n) OVER (PARTITION BY s) SELECT g, v, n, w" +
           rows,
       {"G", "V", "N", "W"},
       {"1|10|2|3", "1|30|2|3", "3|40|1|3", "2|NULL|1|1", "NULL|5|1|1"}},
      // A row key is told apart by its text where BigQuery groups by no STRUCT.
      {"WITH g := INPUT(BIGINT), v := INPUT(BIGINT), k := ROW(g, g), s := SUM(v) GROUP BY k, " +
           count + "SELECT g, v, s, c" + rows,
       {"G", "V", "S", "C"},
       {"1|10|40|2", "1|30|40|2", "2|NULL|NULL|1", "3|40|40|2", "NULL|5|5|1"}},
      {with + "x := SUM(v) OVER (PARTITION BY s) SELECT g, v, x" + rows,
       {"G", "V", "X"},
       {"1|10|80", "1|30|80", "3|40|80", "2|NULL|NULL", "NULL|5|5"}},
      // Windows over two unlike groupings in one stage, each over its own groups: v 10 is two rows.
      {with +
           "n := COUNT(*) GROUP BY v, c1 := COUNT(*) OVER (PARTITION BY s), c2 := COUNT(*) OVER "
           "(PARTITION BY n) SELECT g, v, c1, c2" +
           rows.substr(0, rows.size() - 2) + ", ROW(3, 10)))",
       {"G", "V", "C1", "C2"},
       {"NULL|5|1|4", "1|10|1|1", "1|30|1|4", "2|NULL|1|4", "3|10|1|1", "3|40|1|4"}},
      // A filter, an order and a limit read the window's result over the groups, beside the rows.
      {with + count + "SELECT g, v, s, c" + rows + " WHERE c > 1",
       {"G", "V", "S", "C"},
       {"1|10|40|2", "1|30|40|2", "3|40|40|2"}},
      {with + count + "SELECT g, v" + rows + " WHERE c > 1 AND v > 10",
       {"G", "V"},
       {"1|30", "3|40"}},
      {with + count + "SELECT g, s" + rows + " WHERE c = 1", {"G", "S"}, {"2|NULL", "NULL|5"}},
      {with + count + "SELECT g, v, c" + rows + " ORDER BY c DESC, v LIMIT 2",
       {"G", "V", "C"},
       {"1|10|2", "1|30|2"}},
      // Nested compilations: the groups of a looked-up aggregation (users 7 and 8 total 15 with
      // two rows each), and of a TRANSFORM body over each row's array.
      {nested +
           "ext := EXTEND(base WITH c AS c VIA uid BIND TO user_id) SELECT order_id, ec := "
           "ext[c]" +
           nested_rows,
       {"ORDER_ID", "EC"},
       {"1|2", "2|2", "3|1", "4|1", "5|NULL", "6|2"}},
      {nested + "t := RELATED(c VIA buyer) SELECT order_id, t" + nested_rows,
       {"ORDER_ID", "T"},
       {"1|2", "2|2", "3|1", "4|1", "5|NULL", "6|2"}},
      // An aggregate of looked-up values is grouped by the outer rows: MAX(tt) of buyers 7 and 8
      // is 15 (two groups, three orders), of 10 and no buyer NULL. A window over the looked-up
      // value itself reads each order.
      {nested +
           "tt := RELATED(total VIA buyer), m := MAX(tt) GROUP BY buyer, w := COUNT(*) OVER "
           "(PARTITION BY m), x := COUNT(*) OVER (PARTITION BY tt) SELECT order_id, m, w, x" +
           nested_rows,
       {"ORDER_ID", "M", "W", "X"},
       {"1|15|2|3", "2|15|2|3", "3|3|1|1", "4|NULL|2|2", "5|NULL|2|2", "6|15|2|3"}},
      {"WITH id := INPUT(BIGINT), items := ZIP(ARRAY(10 * id, 30 * id, NULL::BIGINT, 40 * id, 5 * "
       "id) AS amount, ARRAY(1, 1, 2, 3, NULL::BIGINT) AS cat) SELECT id, t := TRANSFORM(items "
       "USING (SELECT amount, c := COUNT(*) OVER (PARTITION BY total), total := SUM(amount) GROUP "
       "BY cat ORDER BY amount NULLS LAST)) FOR id := BIND_VALUES(ARRAY(1, 2))",
       {"ID", "T"},
       {"1|[{'amount': 5, 'c': 1, 'total': 5}, {'amount': 10, 'c': 2, 'total': 40}, {'amount': "
        "30, 'c': 2, 'total': 40}, {'amount': 40, 'c': 2, 'total': 40}, {'amount': NULL, 'c': 1, "
        "'total': NULL}]",
        "2|[{'amount': 10, 'c': 1, 'total': 10}, {'amount': 20, 'c': 2, 'total': 80}, {'amount': "
        "60, 'c': 2, 'total': 80}, {'amount': 80, 'c': 2, 'total': 80}, {'amount': NULL, 'c': 1, "
        "'total': NULL}]"}},
  };
  testing_support::expect_rows_at_every_level(cases);
  testing_support::expect_rows_on_duckdb_and_bigquery(cases);
  testing_support::expect_rows_on_trino_read_into_duckdb(cases);
  EXPECT_EQ(testing_support::expect_read_back_on_trino_and_serving(cases).size(), 4 * cases.size());
  // An array key as the row key above, where BigQuery groups by no ARRAY at all.
  const std::vector<testing_support::RequestRowsCase> array_keyed = {
      {"WITH g := INPUT(BIGINT), v := INPUT(BIGINT), k := ARRAY(g, g), s := SUM(v) GROUP BY k, " +
           count + "SELECT g, v, s, c" + rows,
       {"G", "V", "S", "C"},
       {"1|10|40|2", "1|30|40|2", "2|NULL|NULL|1", "3|40|40|2", "NULL|5|5|1"}},
      {"WITH g := INPUT(BIGINT), v := INPUT(BIGINT), k := ARRAY(ROW(g, ARRAY(g))), s := SUM(v) "
       "GROUP BY k, " +
           count + "SELECT g, v, c" + rows + " WHERE c > 1",
       {"G", "V", "C"},
       {"1|10|2", "1|30|2", "3|40|2"}},
      // Partitioned by the array key itself beside the total: one group a partition.
      {"WITH g := INPUT(BIGINT), v := INPUT(BIGINT), k := ARRAY(g, 1), s := SUM(v) GROUP BY k, "
       "r := ROW_NUMBER() OVER (PARTITION BY k ORDER BY s) SELECT g, v, r" +
           rows,
       {"G", "V", "R"},
       {"1|10|1", "1|30|1", "2|NULL|1", "3|40|1", "NULL|5|1"}},
  };
  testing_support::expect_rows_at_every_level(array_keyed);
  testing_support::expect_rows_on_trino_read_into_duckdb(array_keyed);
  testing_support::expect_rows_on_serving_in_duckdb(array_keyed);
  // On the serving runtime, the same rows made from one bound column, an array key of arrays too.
  for (const char* key : {"ARRAY(g, g)", "ARRAY(ARRAY(g), ARRAY(1))"}) {
    SCOPED_TRACE(key);
    testing_support::expect_duckdb_and_serving_rows(
        "WITH id := INPUT(BIGINT), g := CASE id WHEN 1 THEN 1 WHEN 2 THEN 1 WHEN 3 THEN 2 WHEN 4 "
        "THEN 3 END, v := CASE id WHEN 1 THEN 10 WHEN 2 THEN 30 WHEN 4 THEN 40 WHEN 5 THEN 5 END, "
        "k := " +
            std::string(key) + ", s := SUM(v) GROUP BY k, " + count +
            "SELECT g, v, s, c FOR id := BIND_VALUES(ARRAY(1, 2, 3, 4, 5))",
        {"1|10|40|2", "1|30|40|2", "2|NULL|NULL|1", "3|40|40|2", "NULL|5|5|1"});
  }
  EXPECT_EQ(testing_support::expect_read_back_on_trino_and_serving(array_keyed).size(),
            4 * array_keyed.size());
}

// A descending key of the grouped ARRAY_AGG without NULLS sorts NULLs last on the serving
// runtime too, which sorts them first in descending order unless told, with and without a FILTER.
TEST_F(AggregateRequestTest, DescendingKeysOfArrayAggOnTheServingRuntimeSortNullsLast) {
  const std::string inputs =
      "WITH id := INPUT(BIGINT), g := CASE WHEN id <= 3 THEN 1 WHEN id = 4 THEN 2 END, v := CASE "
      "id WHEN 1 THEN 10 WHEN 3 THEN 5 WHEN 4 THEN 7 WHEN 5 THEN 3 END SELECT g, ";
  const std::string rows = " GROUP BY g FOR id := BIND_VALUES(ARRAY[1, 2, 3, 4, 5, 6]);";
  testing_support::expect_serving_rows_read_into_duckdb(
      inputs + "a := ARRAY_AGG(id ORDER BY v DESC)" + rows, "g, CAST(a AS VARCHAR)",
      {"1|[1, 3, 2]", "2|[4]", "NULL|[5, 6]"});
  testing_support::expect_serving_rows_read_into_duckdb(
      inputs + "f := ARRAY_AGG(v ORDER BY v DESC, id ASC) FILTER (WHERE id <> 3)" + rows,
      "g, CAST(f AS VARCHAR)", {"1|[10, NULL]", "2|[7]", "NULL|[3, NULL]"});
}

} // namespace
} // namespace tarnvale::translator::functions::sql
