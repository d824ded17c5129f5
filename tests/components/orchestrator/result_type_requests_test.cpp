// The types a host reads for a request's outputs are the types of the columns the SQL returns: for
// whole requests over bound columns with NULL rows, the output types of the request entry, the
// column types DuckDB gives running the SQL of both emitters, and those the GoogleSQL evaluator
// gives running the BigQuery SQL of both emitters, with the rows of each.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "shared/enums.h"
#include "support/googlesql_evaluator.h"
#include "value/value.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
using value::Value;
namespace ts = testing_support;
namespace gsql = tarnvale::testing_support::googlesql;
using Rows = std::vector<std::string>;

class ResultTypeRequests : public ts::CatalogueRequestTest {};

// The request's outputs as the request entry answers them to the host: "NAME TYPE" each.
Rows reported_types(const std::string& query, LanguageEnum language, SqlEmitter emitter) {
  Rows out;
  for (const Value& pair :
       ts::request_details(query, language, emitter).getitem(Value("query_outputs")).iterate())
    out.push_back(pair.getitem(Value(0)).str() + " " + pair.getitem(Value(1)).str());
  return out;
}

Rows sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

struct TypedCase {
  std::string query;
  Rows reported;              // the host's outputs, the same on both targets
  std::string duckdb_types;   // DuckDB's column types, "|"-joined
  Rows duckdb_rows;           // each row's cells cast to VARCHAR, in any order
  std::string bigquery_types; // the evaluator's column types; empty where BigQuery is not run
  Rows bigquery_rows = {};
};

void expect_typed(const std::vector<TypedCase>& cases) {
  std::vector<std::string> bigquery_sql;
  std::vector<const TypedCase*> of_sql;
  for (const TypedCase& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(c.query + (emitter == SqlEmitter::JINJA ? " (template)" : " (syntax tree)"));
      EXPECT_EQ(reported_types(c.query, LanguageEnum::DUCKDB, emitter), c.reported);
      const std::string sql = ts::compile_request(c.query, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(ts::duckdb_rows("SELECT typeof(COLUMNS(*)) FROM (" + sql + ") AS q LIMIT 1"),
                Rows{c.duckdb_types})
          << sql;
      EXPECT_EQ(
          sorted(ts::duckdb_rows("SELECT CAST(COLUMNS(*) AS VARCHAR) FROM (" + sql + ") AS q")),
          sorted(c.duckdb_rows))
          << sql;
      if (c.bigquery_types.empty())
        continue;
      EXPECT_EQ(reported_types(c.query, LanguageEnum::BIGQUERY, emitter), c.reported);
      bigquery_sql.push_back(ts::compile_request(c.query, LanguageEnum::BIGQUERY, emitter));
      of_sql.push_back(&c);
    }
  if (bigquery_sql.empty())
    return;
  const auto answers = gsql::evaluate(bigquery_sql);
  ASSERT_EQ(answers.size(), bigquery_sql.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(of_sql[i]->query + (i % 2 == 0 ? " (template)" : " (syntax tree)"));
    ASSERT_FALSE(answers[i].error) << *answers[i].error << "\n" << bigquery_sql[i];
    std::string types;
    for (const std::string& type : answers[i].column_types)
      types += (types.empty() ? "" : "|") + type;
    EXPECT_EQ(types, of_sql[i]->bigquery_types) << bigquery_sql[i];
    const Rows& expected =
        of_sql[i]->bigquery_rows.empty() ? of_sql[i]->duckdb_rows : of_sql[i]->bigquery_rows;
    EXPECT_EQ(sorted(answers[i].rows), sorted(expected)) << bigquery_sql[i];
  }
}

// A row of literals packs them with the row's field types: the 1 of a BIGINT field is a BIGINT,
// alone, beside bound columns, nested and inside an array.
TEST_F(ResultTypeRequests, RowsOfLiteralsHaveTheFieldTypesTheyReport) {
  expect_typed({
      {"SELECT r := ROW(1 AS a, 'b' AS b)",
       {"R ROW<A BIGINT, B VARCHAR>"},
       "STRUCT(a BIGINT, b VARCHAR)",
       {"{'a': 1, 'b': b}"},
       "STRUCT<a INT64, b STRING>"},
      {"WITH a := INPUT(INT) SELECT a, r := ROW(1 AS one, a AS a), "
       "n := ROW(ROW(2 AS m) AS inner, ARRAY[a] AS l), s := ARRAY[ROW(3 AS k)] "
       "FOR a := BIND_VALUES(ARRAY[1::INT, NULL::INT])",
       {"A INT", "R ROW<ONE BIGINT, A INT>", "N ROW<INNER ROW<M BIGINT>, L ARRAY<INT>>",
        "S ARRAY<ROW<K BIGINT>>"},
       "INTEGER|STRUCT(one BIGINT, a INTEGER)|STRUCT(\"inner\" STRUCT(m BIGINT), l INTEGER[])|"
       "STRUCT(k BIGINT)[]",
       {"1|{'one': 1, 'a': 1}|{'inner': {'m': 2}, 'l': [1]}|[{'k': 3}]",
        "NULL|{'one': 1, 'a': NULL}|{'inner': {'m': 2}, 'l': [NULL]}|[{'k': 3}]"},
       "INT64|STRUCT<one INT64, a INT64>|STRUCT<inner STRUCT<m INT64>, l ARRAY<INT64>>|"
       "ARRAY<STRUCT<k INT64>>"},
      // An untyped NULL has no type of its own; it is held as a BIGINT on every target, and the
      // typed fields beside it keep theirs.
      {"WITH a := INPUT(INT) SELECT r := ROW(NULL AS z, 1 AS k, a AS a) "
       "FOR a := BIND_VALUES(ARRAY[1::INT, NULL::INT])",
       {"R ROW<Z UNSPECIFIED, K BIGINT, A INT>"},
       "STRUCT(z BIGINT, k BIGINT, a INTEGER)",
       {"{'z': NULL, 'k': 1, 'a': 1}", "{'z': NULL, 'k': 1, 'a': NULL}"},
       "STRUCT<z INT64, k INT64, a INT64>"},
  });
}

// BigQuery's SUM and AVG over a window of NUMERICs are NUMERICs: the columns have the types
// reported, as the grouped aggregates have, a BIGNUMERIC sum and a FLOAT64 mean, also where a
// feature reads them.
TEST_F(ResultTypeRequests, WindowAggregatesOfDecimalsOnBigQueryHaveTheirReportedTypes) {
  const std::string bound = " FOR (a, g) := BIND_VALUES(ARRAY[ROW(1.5::DECIMAL(10,2), 1), "
                            "ROW(NULL::DECIMAL(10,2), 1), ROW(2.25::DECIMAL(10,2), 2)])";
  expect_typed({
      {"WITH a := INPUT(DECIMAL(10,2)), g := INPUT(BIGINT) SELECT g, a, "
       "s := SUM(a) OVER (PARTITION BY g), m := AVG(a) OVER (PARTITION BY g), "
       "half := m / 2" +
           bound,
       {"G BIGINT", "A DECIMAL(10,2)", "S DECIMAL(38,2)", "M DOUBLE", "HALF DOUBLE"},
       "BIGINT|DECIMAL(10,2)|DECIMAL(38,2)|DOUBLE|DOUBLE",
       {"1|1.50|1.50|1.5|0.75", "1|NULL|1.50|1.5|0.75", "2|2.25|2.25|2.25|1.125"},
       "INT64|NUMERIC|BIGNUMERIC|FLOAT64|FLOAT64",
       {"1|1.5|1.5|1.5|0.75", "1|NULL|1.5|1.5|0.75", "2|2.25|2.25|2.25|1.125"}},
      {"WITH a := INPUT(DECIMAL(10,2)), g := INPUT(BIGINT) SELECT g, "
       "s := SUM(a) GROUP BY g, m := AVG(a) GROUP BY g" +
           bound,
       {"G BIGINT", "S DECIMAL(38,2)", "M DOUBLE"},
       "BIGINT|DECIMAL(38,2)|DOUBLE",
       {"1|1.50|1.5", "2|2.25|2.25"},
       "INT64|BIGNUMERIC|FLOAT64",
       {"1|1.5|1.5", "2|2.25|2.25"}},
  });
}

// A sum of FLOATs runs on BigQuery, grouped and over a window, and is the FLOAT it reports.
TEST_F(ResultTypeRequests, SumsOfFloatsRunOnBigQueryAsTheFloatsTheyReport) {
  const std::string bound = " FOR (f, g) := BIND_VALUES(ARRAY[ROW(1.5::FLOAT, 1), "
                            "ROW(NULL::FLOAT, 1), ROW(NULL::FLOAT, 2), ROW(-0.25::FLOAT, 3), "
                            "ROW(0.5::FLOAT, 3)])";
  expect_typed({
      {"WITH f := INPUT(FLOAT), g := INPUT(BIGINT) SELECT g, s := SUM(f) GROUP BY g, "
       "m := AVG(f) GROUP BY g" +
           bound,
       {"G BIGINT", "S FLOAT", "M DOUBLE"},
       "BIGINT|FLOAT|DOUBLE",
       {"1|1.5|1.5", "2|NULL|NULL", "3|0.25|0.125"},
       "INT64|FLOAT64|FLOAT64"},
      {"WITH f := INPUT(FLOAT), g := INPUT(BIGINT) SELECT g, f, "
       "w := SUM(f) OVER (PARTITION BY g), r := SUM(f) OVER (ORDER BY f)" +
           bound,
       {"G BIGINT", "F FLOAT", "W FLOAT", "R FLOAT"},
       "BIGINT|FLOAT|FLOAT|FLOAT",
       {"1|1.5|1.5|1.75", "1|NULL|1.5|1.75", "2|NULL|NULL|1.75", "3|-0.25|0.25|-0.25",
        "3|0.5|0.25|0.25"},
       "INT64|FLOAT64|FLOAT64|FLOAT64"},
  });
}

// A UDF call has the type its SIGNATURE returns, whatever type its SQL body computes: an INT
// body returned as a BIGINT or a VARCHAR, a feature over the call, an array of INTs returned as
// SMALLINTs.
TEST_F(ResultTypeRequests, UdfCallsHaveTheTypeTheirSignatureReturns) {
  const std::string udfs =
      "WITH a := INPUT(INT), "
      "plus := UDF(SIGNATURE (x INT) RETURNS BIGINT IMPLEMENTED AS DUCKDB SQL (x + 1) "
      "IMPLEMENTED AS BIGQUERY SQL (x + 1)), "
      "label := UDF(SIGNATURE (x INT) RETURNS VARCHAR IMPLEMENTED AS DUCKDB SQL (x) "
      "IMPLEMENTED AS BIGQUERY SQL (x)), "
      "pair := UDF(SIGNATURE (x INT) RETURNS ARRAY<SMALLINT> IMPLEMENTED AS DUCKDB SQL ([x, x])) ";
  const std::string bound = " FOR a := BIND_VALUES(ARRAY[1::INT, NULL::INT])";
  expect_typed({
      {udfs + "SELECT a, p := plus(a), l := label(a), d := plus(a) * 2" + bound,
       {"A INT", "P BIGINT", "L VARCHAR", "D BIGINT"},
       "INTEGER|BIGINT|VARCHAR|BIGINT",
       {"1|2|1|4", "NULL|NULL|NULL|NULL"},
       "INT64|INT64|STRING|INT64"},
      {udfs + "SELECT pr := pair(a)" + bound,
       {"PR ARRAY<SMALLINT>"},
       "SMALLINT[]",
       {"[1, 1]", "[NULL, NULL]"},
       ""},
  });
}

// A UDF returning a DECIMAL returns it with the precision and scale it declares, alone and as an
// array's element: 1 / 3 is 0.33 as a DECIMAL(10,2), not a DECIMAL of the kind's default scale.
TEST_F(ResultTypeRequests, UdfCallsKeepTheDeclaredPrecisionOfTheirResult) {
  const std::string udfs =
      "WITH a := INPUT(INT), "
      "third := UDF(SIGNATURE (x INT) RETURNS DECIMAL(10,2) IMPLEMENTED AS DUCKDB SQL (x / 3) "
      "IMPLEMENTED AS BIGQUERY SQL (x / 3)), "
      "thirds := UDF(SIGNATURE (x INT) RETURNS ARRAY<DECIMAL(10,2)> IMPLEMENTED AS DUCKDB SQL "
      "([x / 3, x * 2 / 3])) ";
  const std::string bound = " FOR a := BIND_VALUES(ARRAY[1::INT, NULL::INT])";
  expect_typed({
      {udfs + "SELECT a, z := third(a), d := third(a) * 2" + bound,
       {"A INT", "Z DECIMAL(10,2)", "D DECIMAL(30,2)"},
       "INTEGER|DECIMAL(10,2)|DECIMAL(30,2)",
       {"1|0.33|0.66", "NULL|NULL|NULL"},
       "INT64|NUMERIC|NUMERIC",
       {"1|0.33|0.66", "NULL|NULL|NULL"}},
      {udfs + "SELECT ts := thirds(a)" + bound,
       {"TS ARRAY<DECIMAL(10,2)>"},
       "DECIMAL(10,2)[]",
       {"[0.33, 0.67]", "[NULL, NULL]"},
       ""},
  });
}

// A UDF's body computes in the types its parameters declare in the signature the call matches,
// whatever the argument's own precision: a DECIMAL(18,4) column given to a DECIMAL(10,2)
// parameter is 1.01 in the body (so x * 100 is 101.00, not 100.51), as an array's elements are;
// a literal 7 given to a BIGINT parameter is a BIGINT there, not the INTEGER DuckDB reads it as.
// The signature a call matches picks the cast (the BIGINT signature of `scaled` beside its
// DECIMAL one); a NULL row stays NULL.
TEST_F(ResultTypeRequests, UdfBodiesComputeInTheDeclaredParameterTypes) {
  const std::string udfs =
      "WITH a := INPUT(DECIMAL(18,4)), l := INPUT(ARRAY<DECIMAL(18,4)>), k := INPUT(BIGINT), "
      "scaled := UDF(SIGNATURE (x DECIMAL(10,2)) RETURNS DECIMAL(12,2), SIGNATURE (x BIGINT) "
      "RETURNS DECIMAL(12,2) IMPLEMENTED AS DUCKDB SQL (x * 100) IMPLEMENTED AS BIGQUERY SQL "
      "(x * 100)), "
      "lead_of := UDF(SIGNATURE (xs ARRAY<DECIMAL(10,2)>) RETURNS DECIMAL(12,2) IMPLEMENTED AS "
      "DUCKDB SQL (xs[1] * 100) IMPLEMENTED AS BIGQUERY SQL (xs[OFFSET(0)] * 100)), "
      "kind := UDF(SIGNATURE (x BIGINT) RETURNS VARCHAR IMPLEMENTED AS DUCKDB SQL (typeof(x))) ";
  const std::string bound =
      " FOR (a, l, k) := BIND_VALUES(ARRAY[ROW(1.0051::DECIMAL(18,4), "
      "ARRAY[1.0051::DECIMAL(18,4)], 3), ROW(NULL::DECIMAL(18,4), NULL::ARRAY<DECIMAL(18,4)>, "
      "NULL::BIGINT)])";
  expect_typed({
      {udfs + "SELECT a, s := scaled(a), n := scaled(k), f := lead_of(l)" + bound,
       {"A DECIMAL(18,4)", "S DECIMAL(12,2)", "N DECIMAL(12,2)", "F DECIMAL(12,2)"},
       "DECIMAL(18,4)|DECIMAL(12,2)|DECIMAL(12,2)|DECIMAL(12,2)",
       {"1.0051|101.00|300.00|101.00", "NULL|NULL|NULL|NULL"},
       "NUMERIC|NUMERIC|NUMERIC|NUMERIC",
       {"1.0051|101|300|101", "NULL|NULL|NULL|NULL"}},
      {udfs + "SELECT k, t := kind(k), u := kind(7)" + bound,
       {"K BIGINT", "T VARCHAR", "U VARCHAR"},
       "BIGINT|VARCHAR|VARCHAR",
       {"3|BIGINT|BIGINT", "NULL|BIGINT|BIGINT"},
       ""},
  });
}

// A VARIANT is its base computed again over the replacement, and typed again from it: replacing
// a DECIMAL input by the integer 5 gives a BIGINT, and so does a feature reading the variant; a
// replacement over the bound column keeps its NULL row. The host, the columns and EXPLAIN all
// report it so.
TEST_F(ResultTypeRequests, AVariantHasTheTypeOfTheTreeItBecomes) {
  const std::string query =
      "WITH a := INPUT(DECIMAL(10,2)), b := a * 2, v := VARIANT(b REPLACING a WITH 5), "
      "d := v + 1, h := VARIANT(b REPLACING a WITH a + 1) SELECT b, v, d, h "
      "FOR a := BIND_VALUES(ARRAY[1.25::DECIMAL(10,2), NULL::DECIMAL(10,2)])";
  expect_typed({
      {query,
       {"B DECIMAL(30,2)", "V BIGINT", "D BIGINT", "H DECIMAL(38,2)"},
       "DECIMAL(30,2)|BIGINT|BIGINT|DECIMAL(38,2)",
       {"2.50|10|11|4.50", "NULL|10|11|NULL"},
       "NUMERIC|INT64|INT64|BIGNUMERIC",
       {"2.5|10|11|4.5", "NULL|10|11|NULL"}},
  });
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request("EXPLAIN (FIELDS(output_schema)) " + query,
                                                LanguageEnum::DUCKDB, emitter);
    const Rows explained = ts::duckdb_rows(sql);
    ASSERT_EQ(explained.size(), 1u) << sql;
    EXPECT_EQ(explained[0], "{\"output_schema\": [{\"name\": \"B\", \"type\": \"DECIMAL(30,2)\"}, "
                            "{\"name\": \"V\", \"type\": \"BIGINT\"}, {\"name\": \"D\", \"type\": "
                            "\"BIGINT\"}, {\"name\": \"H\", \"type\": \"DECIMAL(38,2)\"}]}");
  }
}

// The rows RECURSE gathers number their levels with the BIGINT their type names, the first
// level (0) included, for a bound seed with a NULL row too.
TEST_F(ResultTypeRequests, RecurseLevelsAreTheBigintsTheirRowsName) {
  expect_typed({
      {"WITH s := INPUT(BIGINT) SELECT s, x := ROW(s AS n).RECURSE(SELECT prev[n] * 2 AS n "
       "MAX_LEVEL 2) FOR s := BIND_VALUES(ARRAY[1, NULL::BIGINT])",
       {"S BIGINT", "X ARRAY<ROW<level BIGINT, is_cycle BOOLEAN, n BIGINT>>"},
       "BIGINT|STRUCT(\"level\" BIGINT, is_cycle BOOLEAN, n BIGINT)[]",
       {"1|[{'level': 0, 'is_cycle': false, 'n': 1}, {'level': 1, 'is_cycle': false, 'n': 2}, "
        "{'level': 2, 'is_cycle': false, 'n': 4}]",
        "NULL|[{'level': 0, 'is_cycle': false, 'n': NULL}, {'level': 1, 'is_cycle': false, 'n': "
        "NULL}, {'level': 2, 'is_cycle': false, 'n': NULL}]"},
       ""},
      // The traversal form, through a cycle and from a NULL node.
      {"WITH node := INPUT(BIGINT), next_node := CASE node WHEN 1 THEN 2 WHEN 2 THEN 1 END, "
       "path := ROW(node AS start).RECURSE(SELECT step[next_node] AS hop VIA start BIND TO node "
       "FOLLOW next_node MAX_LEVEL 2) SELECT node, path "
       "FOR node := BIND_VALUES(ARRAY[1, 2, NULL::BIGINT])",
       {"NODE BIGINT", "PATH ARRAY<ROW<level BIGINT, is_cycle BOOLEAN, hop BIGINT>>"},
       "BIGINT|STRUCT(\"level\" BIGINT, is_cycle BOOLEAN, hop BIGINT)[]",
       {"1|[{'level': 0, 'is_cycle': false, 'hop': NULL}, {'level': 1, 'is_cycle': false, 'hop': "
        "2}, {'level': 2, 'is_cycle': true, 'hop': 1}]",
        "2|[{'level': 0, 'is_cycle': false, 'hop': NULL}, {'level': 1, 'is_cycle': false, 'hop': "
        "1}, {'level': 2, 'is_cycle': true, 'hop': 2}]",
        "NULL|[{'level': 0, 'is_cycle': false, 'hop': NULL}]"},
       ""},
  });
}

// An external source read whole holds every field its row declares, the bound key included, also
// beside a feature that reads one field, and when only an alias of it reads it.
TEST_F(ResultTypeRequests, ExternalRowsReadWholeHoldEveryDeclaredField) {
  const std::string source =
      "WITH u := INPUT(BIGINT), s := EXTERNAL_COLUMNS(id AS k BIGINT BIND TO u, v DOUBLE, "
      "t VARCHAR FROM SQL(SELECT 1 AS id, 2 AS v, 'x' AS t)) ";
  const std::string bound = " FOR u := BIND_VALUES(ARRAY[1, 2])";
  expect_typed({
      {source + "SELECT u, r := s, w := s[v]" + bound,
       {"U BIGINT", "R ROW<K BIGINT, V DOUBLE, T VARCHAR>", "W DOUBLE"},
       "BIGINT|STRUCT(k BIGINT, v DOUBLE, t VARCHAR)|DOUBLE",
       {"1|{'k': 1, 'v': 2.0, 't': x}|2.0", "2|NULL|NULL"},
       "INT64|STRUCT<k INT64, v FLOAT64, t STRING>|FLOAT64"},
      {source + "SELECT u, r := s" + bound,
       {"U BIGINT", "R ROW<K BIGINT, V DOUBLE, T VARCHAR>"},
       "BIGINT|STRUCT(k BIGINT, v DOUBLE, t VARCHAR)",
       {"1|{'k': 1, 'v': 2.0, 't': x}", "2|NULL"},
       "INT64|STRUCT<k INT64, v FLOAT64, t STRING>"},
  });
}

} // namespace
} // namespace tarnvale::translator::functions::sql
