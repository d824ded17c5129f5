// ARRAY_MERGE with ON or VIA on the serving runtime. No serving runtime reaches this machine: its
// SQL runs on the examples' DuckDB, whose variadic list constructor stands in for the runtime's
// make_array, beside DuckDB's own answer; the serving parser test reads each text as the runtime
// would.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace ts = testing_support;

class ServingArrayMergeRequests : public ts::CatalogueRequestTest {};

using shared::LanguageEnum;
using shared::SqlEmitter;

// The rows of `columns` of the request on DuckDB at every level, and on the serving runtime
// (ts::serving_sql_on_duckdb), through both emitters at several levels: each must be `expected`.
// The serving text holds none of DuckDB's own names the runtime lacks.
void expect_duckdb_and_serving_rows(const std::string& query, const std::string& columns,
                                    std::vector<std::string> expected) {
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ts::rows_on_both_emitters(query, columns), expected) << query;
  for (const char* level : {"default", "none", "flat_collapsed_pruned"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string serving =
          ts::compile_request(query, LanguageEnum::DATAFUSION, emitter, level);
      SCOPED_TRACE(serving);
      EXPECT_FALSE(std::regex_search(serving, std::regex(R"(\bLIST\s*\()", std::regex::icase)));
      std::string sql;
      ASSERT_NO_THROW(sql = ts::serving_sql_on_duckdb(serving));
      auto rows = ts::duckdb_rows("SELECT " + columns + " FROM (" + sql + ") AS q");
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, expected) << sql;
    }
}

// The first array of a bound row: three rows, the second NULL, for G 1; one NULL row for G 2;
// NULL for G 3 and NULL G. The second array holds a NULL row for G 1 and 2.
constexpr const char* kArrays =
    "WITH g := INPUT(BIGINT), a := CASE WHEN g = 1 THEN ARRAY[ROW(1 AS num, 'A' AS letter), "
    "CASE WHEN g > 1 THEN ROW(0 AS num, 'Z' AS letter) END, ROW(2 AS num, 'B' AS letter)] WHEN g "
    "= 2 THEN ARRAY[CASE WHEN g > 2 THEN ROW(0 AS num, 'Z' AS letter) END] END, ";
constexpr const char* kBound = " FOR g := BIND_VALUES(ARRAY[1, 2, 3, NULL::BIGINT]);";

// A NULL first array gives NULL; a NULL element of the first array stays a NULL element in its
// place, one of the second matches nothing; in both forms.
TEST_F(ServingArrayMergeRequests, EmptyAndNullArraysAndElements) {
  expect_duckdb_and_serving_rows(
      std::string(kArrays) +
          "b := ARRAY[ROW(1 AS num, TRUE AS odd), CASE WHEN g > 1 THEN ROW(2 AS num, TRUE AS odd) "
          "END] SELECT g, x "
          ":= ARRAY_MERGE(a, b VIA num)" +
          kBound,
      "q.G, CAST(q.X AS VARCHAR)",
      {"1|[{'num': 1, 'letter': A, 'odd': true}, NULL, {'num': 2, 'letter': B, 'odd': NULL}]",
       "2|[NULL]", "3|NULL", "NULL|NULL"});
  expect_duckdb_and_serving_rows(
      std::string(kArrays) +
          "b := ARRAY[ROW(1 AS pnum, TRUE AS odd), CASE WHEN g > 1 THEN ROW(2 AS pnum, TRUE AS "
          "odd) END] SELECT g, "
          "x := ARRAY_MERGE(a, b ON num = pnum)" +
          kBound,
      "q.G, CAST(q.X AS VARCHAR)",
      {"1|[{'num': 1, 'letter': A, 'pnum': 1, 'odd': true}, NULL, {'num': 2, 'letter': B, "
       "'pnum': NULL, 'odd': NULL}]",
       "2|[NULL]", "3|NULL", "NULL|NULL"});
}

// An empty first array gives [], an empty second one matches nothing, in both forms and in a merge
// over a merge.
TEST_F(ServingArrayMergeRequests, EmptyArrays) {
  const std::string empty =
      "WITH g := INPUT(BIGINT), a := CASE WHEN g = 1 THEN ARRAY[ROW(1 AS num, 'A' AS letter)] "
      "ELSE ARRAY_SLICE(ARRAY[ROW(1 AS num, 'A' AS letter)], 2, 1) END, b := "
      "ARRAY_SLICE(ARRAY[ROW(1 AS num, TRUE AS odd)], 2, 1), p := ARRAY[ROW(1 AS pnum)], ";
  const std::string bound = " FOR g := BIND_VALUES(ARRAY[1, 2, NULL::BIGINT]);";
  expect_duckdb_and_serving_rows(
      empty +
          "c := ARRAY_MERGE(a, b VIA num), o := ARRAY_MERGE(a, p ON num = pnum), d := "
          "ARRAY_MERGE(o, b VIA num) SELECT g, c, o, d" +
          bound,
      "q.G, CAST(q.C AS VARCHAR), CAST(q.O AS VARCHAR), CAST(q.D AS VARCHAR)",
      {"1|[{'num': 1, 'letter': A, 'odd': NULL}]|[{'num': 1, 'letter': A, 'pnum': 1}]|[{'num': 1, "
       "'letter': A, 'pnum': 1, 'odd': NULL}]",
       "2|[]|[]|[]", "NULL|[]|[]|[]"});
}

// Two entity rows alike in every key stay two rows, each merging its own arrays once, and a row
// with a NULL key merges its own elements; the ON predicate reads an input beside the fields.
TEST_F(ServingArrayMergeRequests, RowsAlikeInTheirKeysMergeTheirOwnArrays) {
  const std::string inputs = "WITH g := INPUT(BIGINT), h := INPUT(BIGINT) SELECT g, h, x := ";
  const std::string bound =
      " FOR (g, h) := BIND_VALUES(ARRAY[ROW(1, 5), ROW(1, 5), ROW(NULL::BIGINT, 6), ROW(1, 7)]);";
  expect_duckdb_and_serving_rows(
      inputs +
          "ARRAY_MERGE(ARRAY[ROW(COALESCE(g, 0) AS k, h AS letter)], ARRAY[ROW(1 AS k, h AS tag), "
          "ROW(0 AS k, h AS tag)] VIA k)" +
          bound,
      "q.G, q.H, CAST(q.X AS VARCHAR)",
      {"1|5|[{'k': 1, 'letter': 5, 'tag': 5}]", "1|5|[{'k': 1, 'letter': 5, 'tag': 5}]",
       "1|7|[{'k': 1, 'letter': 7, 'tag': 7}]", "NULL|6|[{'k': 0, 'letter': 6, 'tag': 6}]"});
  expect_duckdb_and_serving_rows(
      inputs +
          "ARRAY_MERGE(ARRAY[ROW(COALESCE(g, 0) AS k, h AS letter)], ARRAY[ROW(1 AS k2, h AS "
          "tag), ROW(0 AS k2, h AS tag)] ON k = k2 AND tag < COALESCE(h, 0) + 1)" +
          bound,
      "q.G, q.H, CAST(q.X AS VARCHAR)",
      {"1|5|[{'k': 1, 'letter': 5, 'k2': 1, 'tag': 5}]",
       "1|5|[{'k': 1, 'letter': 5, 'k2': 1, 'tag': 5}]",
       "1|7|[{'k': 1, 'letter': 7, 'k2': 1, 'tag': 7}]",
       "NULL|6|[{'k': 0, 'letter': 6, 'k2': 0, 'tag': 6}]"});
}

// One merge over another's result, beside a feature named like a field and one named like a
// column of the stage, with a bound column nothing reads.
TEST_F(ServingArrayMergeRequests, AMergeOverAMergeBesideFeaturesNamedLikeItsColumns) {
  expect_duckdb_and_serving_rows(
      "WITH g := INPUT(BIGINT), unused := INPUT(VARCHAR), letter := g * 10, array_merge_row := "
      "g + 1, a := ARRAY[ROW(1 AS num, g AS letter), ROW(2 AS num, 7 AS letter)], c := "
      "ARRAY[ROW(2 AS num, g AS odd)], b := ARRAY[ROW(1 AS pnum, 'p' AS pay), ROW(2 AS pnum, 'q' "
      "AS pay)] SELECT g, letter, array_merge_row, m := ARRAY_MERGE(a, c VIA num), y := "
      "ARRAY_MERGE(m, b ON num = pnum AND odd IS NULL) FOR (g, unused) := BIND_VALUES(ARRAY[ROW(1, "
      "'u'), ROW(NULL::BIGINT, NULL::VARCHAR)]);",
      "q.G, q.LETTER, q.ARRAY_MERGE_ROW, CAST(q.M AS VARCHAR), CAST(q.Y AS VARCHAR)",
      {"1|10|2|[{'num': 1, 'letter': 1, 'odd': NULL}, {'num': 2, 'letter': 7, 'odd': "
       "1}]|[{'num': 1, 'letter': 1, 'odd': NULL, 'pnum': 1, 'pay': p}, {'num': 2, 'letter': 7, "
       "'odd': 1, 'pnum': NULL, 'pay': NULL}]",
       "NULL|NULL|NULL|[{'num': 1, 'letter': NULL, 'odd': NULL}, {'num': 2, 'letter': 7, 'odd': "
       "NULL}]|[{'num': 1, 'letter': NULL, 'odd': NULL, 'pnum': 1, 'pay': p}, {'num': 2, "
       "'letter': 7, 'odd': NULL, 'pnum': 2, 'pay': q}]"});
}

// Arrays that read no input of the outer rows: each bound row keeps its row and its own merged
// array, in both forms.
TEST_F(ServingArrayMergeRequests, ArraysReadingNoOuterInputMergeOncePerBoundRow) {
  const std::string merged =
      "[{'k': 1, 's': x, 't': y}, {'k': 2, 's': w, 't': NULL}]|[{'k': 1, 's': x, 'k2': NULL, "
      "'t': NULL}, {'k': 2, 's': w, 'k2': 2, 't': z}]";
  expect_duckdb_and_serving_rows(
      "WITH id := INPUT(BIGINT), c := ARRAY[ROW(1 AS k, 'x' AS s), ROW(2 AS k, 'w' AS s)], d := "
      "ARRAY[ROW(1 AS k, 'y' AS t)], r := ARRAY[ROW(2 AS k2, 'z' AS t)] SELECT id, m := "
      "ARRAY_MERGE(c, d VIA k), n := ARRAY_MERGE(c, r ON k = k2) FOR id := "
      "BIND_VALUES(ARRAY[1, 2, NULL::BIGINT]);",
      "q.ID, CAST(q.M AS VARCHAR), CAST(q.N AS VARCHAR)",
      {"1|" + merged, "2|" + merged, "NULL|" + merged});
}

} // namespace
} // namespace tarnvale::translator::functions::sql
