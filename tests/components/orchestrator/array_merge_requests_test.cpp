// ARRAY_MERGE with ON or VIA in whole requests: the rows DuckDB computes from the SQL of both
// emitters at every optimisation level, the rows of one entity row meeting only each other,
// predicates that read features beside the merged rows, entity rows whose first array is empty or
// NULL, and the coded refusals at the user's text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = functions::sql::testing_support;
using Rows = std::vector<std::string>;

class ArrayMergeRequests : public ts::CatalogueRequestTest {};

struct Case {
  const char* query;
  const char* columns;
  Rows expected;
};

void expect_rows(const Case& c) {
  SCOPED_TRACE(c.query);
  EXPECT_EQ(ts::rows_on_both_emitters(c.query, c.columns), c.expected);
}

TEST_F(ArrayMergeRequests, OnJoinsTheRowsOfEachEntityRowOnThePredicate) {
  const Case cases[] = {
      // Without inputs: every left row stays, in its order, with the right rows it matches.
      {"SELECT x := ARRAY_MERGE(ARRAY[ROW(1 AS a_key, 'A' AS letter), ROW(5 AS a_key, 'B' AS "
       "letter)], ARRAY[ROW(5 AS b_key, TRUE AS odd)] ON a_key = b_key);",
       "CAST(q.X AS VARCHAR)",
       {"[{'a_key': 1, 'letter': A, 'b_key': NULL, 'odd': NULL}, {'a_key': 5, 'letter': B, "
        "'b_key': 5, 'odd': true}]"}},
      // Each bound row's arrays meet only each other, though the predicate would match the
      // right row of the other bound row too.
      {"WITH g := INPUT(BIGINT) SELECT g, x := ARRAY_MERGE(ARRAY[ROW(g AS a_key, 'A' AS letter)], "
       "ARRAY[ROW(1 AS b_key, g AS tag)] ON a_key >= b_key) FOR g := BIND_VALUES(ARRAY[1, 2]);",
       "q.G, CAST(q.X AS VARCHAR)",
       {"1|[{'a_key': 1, 'letter': A, 'b_key': 1, 'tag': 1}]",
        "2|[{'a_key': 2, 'letter': A, 'b_key': 1, 'tag': 2}]"}},
      // A left row matching two right rows takes both, in the right array's order.
      {"SELECT x := ARRAY_MERGE(ARRAY[ROW(3 AS a)], ARRAY[ROW(1 AS b), ROW(2 AS b), ROW(5 AS b)] "
       "ON a > b);",
       "CAST(q.X AS VARCHAR)",
       {"[{'a': 3, 'b': 1}, {'a': 3, 'b': 2}]"}},
      // The predicate reads the bound input beside the rows' fields.
      {"WITH g := INPUT(BIGINT) SELECT g, x := ARRAY_MERGE(ARRAY[ROW(1 AS a_key), ROW(2 AS "
       "a_key), ROW(3 AS a_key)], ARRAY[ROW(2 AS b_key), ROW(3 AS b_key)] ON a_key = b_key AND "
       "a_key > g) FOR g := BIND_VALUES(ARRAY[1, 2]);",
       "q.G, CAST(q.X AS VARCHAR)",
       {"1|[{'a_key': 1, 'b_key': NULL}, {'a_key': 2, 'b_key': 2}, {'a_key': 3, 'b_key': 3}]",
        "2|[{'a_key': 1, 'b_key': NULL}, {'a_key': 2, 'b_key': NULL}, {'a_key': 3, 'b_key': 3}]"}},
      // ... and a feature computed from it.
      {"WITH g := INPUT(BIGINT), h := g * 2 SELECT g, x := ARRAY_MERGE(ARRAY[ROW(1 AS a_key), "
       "ROW(2 AS a_key)], ARRAY[ROW(2 AS b_key, 'two' AS t), ROW(4 AS b_key, 'four' AS t)] ON "
       "b_key = h) FOR g := BIND_VALUES(ARRAY[1, 2]);",
       "q.G, CAST(q.X AS VARCHAR)",
       {"1|[{'a_key': 1, 'b_key': 2, 't': two}, {'a_key': 2, 'b_key': 2, 't': two}]",
        "2|[{'a_key': 1, 'b_key': 4, 't': four}, {'a_key': 2, 'b_key': 4, 't': four}]"}},
      // Two merges of one request.
      {"WITH g := INPUT(BIGINT) SELECT g, x := ARRAY_MERGE(ARRAY[ROW(g AS a)], ARRAY[ROW(1 AS "
       "b), ROW(2 AS b)] ON a = b), y := ARRAY_MERGE(ARRAY[ROW(g AS c)], ARRAY[ROW(2 AS d)] ON c "
       "< d) FOR g := BIND_VALUES(ARRAY[1, 2]);",
       "q.G, CAST(q.X AS VARCHAR), CAST(q.Y AS VARCHAR)",
       {"1|[{'a': 1, 'b': 1}]|[{'c': 1, 'd': 2}]", "2|[{'a': 2, 'b': 2}]|[{'c': 2, 'd': NULL}]"}},
  };
  for (const auto& c : cases)
    expect_rows(c);
}

// The first array of a bound row: two rows for G 1, none for G 2, NULL for G 3.
constexpr const char* kFirstArrays =
    "WITH g := INPUT(BIGINT), a := CASE WHEN g = 1 THEN ARRAY[ROW(1 AS num, 'A' AS letter), ROW(2 "
    "AS num, 'B' AS letter)] WHEN g = 2 THEN ARRAY_SLICE(ARRAY[ROW(1 AS num, 'A' AS letter)], 2, "
    "1) ELSE NULL::ARRAY<ROW<num BIGINT, letter VARCHAR>> END, ";

TEST_F(ArrayMergeRequests, AnEmptyOrNullFirstArrayKeepsItsRow) {
  const std::string via = std::string(kFirstArrays) +
                          "b := ARRAY[ROW(1 AS num, TRUE AS odd)] SELECT g, x := ARRAY_MERGE(a, b "
                          "VIA num) FOR g := BIND_VALUES(ARRAY[1, 2, 3]);";
  const std::string on = std::string(kFirstArrays) +
                         "b := ARRAY[ROW(1 AS pnum, TRUE AS odd)] SELECT g, x := ARRAY_MERGE(a, b "
                         "ON num = pnum) FOR g := BIND_VALUES(ARRAY[1, 2, 3]);";
  const Case cases[] = {
      {via.c_str(),
       "q.G, CAST(q.X AS VARCHAR)",
       {"1|[{'num': 1, 'letter': A, 'odd': true}, {'num': 2, 'letter': B, 'odd': NULL}]", "2|[]",
        "3|NULL"}},
      {on.c_str(),
       "q.G, CAST(q.X AS VARCHAR)",
       {"1|[{'num': 1, 'letter': A, 'pnum': 1, 'odd': true}, {'num': 2, 'letter': B, 'pnum': "
        "NULL, 'odd': NULL}]",
        "2|[]", "3|NULL"}},
      // Without inputs the one row stays too, and the merge computed before it is carried on.
      {"WITH m := ARRAY_SLICE(ARRAY[ROW(1 AS num, 'A' AS letter)], 2, 1), b := ARRAY[ROW(1 AS "
       "num, TRUE AS odd)], c := ARRAY[ROW(1 AS num, 'C' AS letter)] SELECT y := ARRAY_MERGE(c, b "
       "VIA num), x := ARRAY_MERGE(m, b VIA num);",
       "CAST(q.Y AS VARCHAR), CAST(q.X AS VARCHAR)",
       {"[{'num': 1, 'letter': C, 'odd': true}]|[]"}},
  };
  for (const auto& c : cases)
    expect_rows(c);
}

// A NULL element of the first array stays a NULL element in both forms, in its place among the
// merged rows; a row whose key field is NULL still merges as a row, and a NULL element of a further
// array matches nothing.
TEST_F(ArrayMergeRequests, ANullElementOfTheFirstArrayStaysNull) {
  const std::string query =
      "WITH k := INPUT(BIGINT), a := INPUT(ARRAY<ROW<num BIGINT, letter VARCHAR>>), b := "
      "INPUT(ARRAY<ROW<num2 BIGINT, odd BOOLEAN>>), c := INPUT(ARRAY<ROW<num BIGINT, odd "
      "BOOLEAN>>) SELECT k, v := ARRAY_MERGE(a, c VIA num), o := ARRAY_MERGE(a, b ON num = num2) "
      "FOR (k, a, b, c) := BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW(1 AS num, 'A' AS letter), "
      "NULL::ROW(num BIGINT, letter VARCHAR), ROW(NULL::BIGINT AS num, 'C' AS letter)], "
      "ARRAY[ROW(1 AS num2, TRUE AS odd), NULL::ROW(num2 BIGINT, odd BOOLEAN)], ARRAY[ROW(1 AS "
      "num, TRUE AS odd), NULL::ROW(num BIGINT, odd BOOLEAN)]), ROW(2, ARRAY[NULL::ROW(num "
      "BIGINT, letter VARCHAR)], ARRAY[]::ARRAY<ROW<num2 BIGINT, odd BOOLEAN>>, "
      "NULL::ARRAY<ROW<num "
      "BIGINT, odd BOOLEAN>>)]);";
  expect_rows({query.c_str(),
               "q.K, CAST(q.V AS VARCHAR), CAST(q.O AS VARCHAR)",
               {"1|[{'num': 1, 'letter': A, 'odd': true}, NULL, {'num': NULL, 'letter': C, 'odd': "
                "NULL}]|[{'num': 1, 'letter': A, 'num2': 1, 'odd': true}, NULL, {'num': NULL, "
                "'letter': C, 'num2': NULL, 'odd': NULL}]",
                "2|[NULL]|[NULL]"}});
}

// Two entity rows alike in every key stay two rows, each merging its own arrays once, and a row
// with a NULL key merges its own elements: rows (1, 5) twice, (NULL, 6) whose left key falls back
// to 0, and (1, 7), for both forms.
TEST_F(ArrayMergeRequests, RowsAlikeInTheirKeysOrWithANullKeyMergeTheirOwnArrays) {
  const std::string bound =
      " FOR (g, h) := BIND_VALUES(ARRAY[ROW(1, 5), ROW(1, 5), ROW(NULL::BIGINT, 6), ROW(1, 7)]);";
  const std::string arrays = "ARRAY[ROW(COALESCE(g, 0) AS k, h AS letter)], "
                             "ARRAY[ROW(1 AS k2, h AS tag), ROW(0 AS k2, h AS tag)]";
  const std::string via = "WITH g := INPUT(BIGINT), h := INPUT(BIGINT) SELECT g, h, x := "
                          "ARRAY_MERGE(ARRAY[ROW(COALESCE(g, 0) AS k, h AS letter)], "
                          "ARRAY[ROW(1 AS k, h AS tag), ROW(0 AS k, h AS tag)] VIA k)" +
                          bound;
  const std::string on = "WITH g := INPUT(BIGINT), h := INPUT(BIGINT) SELECT g, h, x := "
                         "ARRAY_MERGE(" +
                         arrays + " ON k = k2)" + bound;
  const Case cases[] = {
      {via.c_str(),
       "q.G, q.H, CAST(q.X AS VARCHAR)",
       {"1|5|[{'k': 1, 'letter': 5, 'tag': 5}]", "1|5|[{'k': 1, 'letter': 5, 'tag': 5}]",
        "1|7|[{'k': 1, 'letter': 7, 'tag': 7}]", "NULL|6|[{'k': 0, 'letter': 6, 'tag': 6}]"}},
      {on.c_str(),
       "q.G, q.H, CAST(q.X AS VARCHAR)",
       {"1|5|[{'k': 1, 'letter': 5, 'k2': 1, 'tag': 5}]",
        "1|5|[{'k': 1, 'letter': 5, 'k2': 1, 'tag': 5}]",
        "1|7|[{'k': 1, 'letter': 7, 'k2': 1, 'tag': 7}]",
        "NULL|6|[{'k': 0, 'letter': 6, 'k2': 0, 'tag': 6}]"}},
  };
  for (const auto& c : cases)
    expect_rows(c);
}

// Arrays that read no input of the outer rows give the merge no keys: every bound row still keeps
// its row and merges its own arrays once, in both forms, whether the arrays are written out, built
// by an EXTEND that reads only its BIND TO input, or carried beside a key that is also selected.
TEST_F(ArrayMergeRequests, ArraysReadingNoOuterInputMergeOncePerBoundRow) {
  const std::string arrays = "c := ARRAY[ROW(1 AS k, 'x' AS s), ROW(2 AS k, 'w' AS s)], d := "
                             "ARRAY[ROW(1 AS k, 'y' AS t)], r := ARRAY[ROW(1 AS k2, 'y' AS t)] ";
  const std::string bound = " FOR id := BIND_VALUES(ARRAY[1, 2, NULL::BIGINT]);";
  const std::string extended =
      "WITH id := INPUT(BIGINT), user_id := INPUT(BIGINT), score := user_id * 10, c := "
      "EXTEND(ARRAY[ROW(1 AS k), ROW(2 AS k)] WITH score AS sc VIA k BIND TO user_id), d := "
      "ARRAY[ROW(2 AS k, 'y' AS t)], r := ARRAY[ROW(2 AS k2, 'y' AS t)] SELECT id, m := "
      "ARRAY_MERGE(c, d VIA k), n := ARRAY_MERGE(c, r ON k = k2 AND sc > 10)" +
      bound;
  const std::string via = "WITH id := INPUT(BIGINT), " + arrays +
                          "SELECT id, m := ARRAY_MERGE(c, d VIA k), n := ARRAY_MERGE(c, r ON k "
                          "= k2), l := ARRAY_LENGTH(c)" +
                          bound;
  const char* merged = "[{'k': 1, 's': x, 't': y}, {'k': 2, 's': w, 't': NULL}]";
  const char* matched = "[{'k': 1, 's': x, 'k2': 1, 't': y}, {'k': 2, 's': w, 'k2': NULL, 't': "
                        "NULL}]";
  const auto row = [&](const char* id) {
    return std::string(id) + "|" + merged + "|" + matched + "|2";
  };
  const char* ext_via = "[{'k': 1, 'sc': 10, 't': NULL}, {'k': 2, 'sc': 20, 't': y}]";
  const char* ext_on =
      "[{'k': 1, 'sc': 10, 'k2': NULL, 't': NULL}, {'k': 2, 'sc': 20, 'k2': 2, 't': y}]";
  const std::string ext_row = std::string("|") + ext_via + "|" + ext_on;
  const Case cases[] = {
      {via.c_str(),
       "q.ID, CAST(q.M AS VARCHAR), CAST(q.N AS VARCHAR), q.L",
       {row("1"), row("2"), row("NULL")}},
      {extended.c_str(),
       "q.ID, CAST(q.M AS VARCHAR), CAST(q.N AS VARCHAR)",
       {"1" + ext_row, "2" + ext_row, "NULL" + ext_row}},
  };
  for (const auto& c : cases)
    expect_rows(c);
  // Many bound rows: each keeps its two merged elements, none gathers the others'.
  std::string ids;
  for (int i = 1; i <= 200; ++i)
    ids += (i > 1 ? ", " : "") + std::to_string(i);
  const std::string many = "WITH id := INPUT(BIGINT), " + arrays +
                           "SELECT id, m := ARRAY_MERGE(c, d VIA k) FOR id := BIND_VALUES(ARRAY[" +
                           ids + "]);";
  EXPECT_EQ(ts::rows_on_both_emitters(many, "COUNT(*), MIN(LEN(q.M)), MAX(LEN(q.M))",
                                      {"default", "none", "flat_collapsed_opt"}),
            Rows{"200|2|2"});
}

TEST_F(ArrayMergeRequests, OnRefusalsNameTheFeatureAtItsText) {
  struct Refusal {
    const char* query;
    const char* code;
    const char* message;
  };
  const Refusal refusals[] = {
      {"SELECT x := ARRAY_MERGE(ARRAY[ROW(1 AS a)], ARRAY[ROW(1 AS b)], ARRAY[ROW(1 AS c)] ON a "
       "= b);",
       "ARRAY-MERGE-ON-ARITY",
       "ARRAY_MERGE() ON only joins exactly two arrays when defining feature X; got 3."},
      {"SELECT x := ARRAY_MERGE(ARRAY[ROW(3 AS a)], ARRAY[ROW(1 AS b)] ON a + b);",
       "ARRAY-MERGE-ON-NOT-BOOLEAN",
       "ARRAY_MERGE() ON only accepts a boolean match predicate; got BIGINT when defining "
       "feature X."},
  };
  for (const auto& r : refusals)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(r.query);
      try {
        ts::compile_request(r.query, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, r.code);
        EXPECT_EQ(e.message, r.message);
        ASSERT_TRUE(e.location);
        ASSERT_FALSE(e.location->empty());
        EXPECT_EQ(e.location->front().line, 1);
        EXPECT_EQ(e.location->front().column, 12);
      }
    }
}

// The predicate reads each field as a feature of its name: a quoted field name no feature can
// have is refused at the name the predicate reads, while the same field merged beside the
// predicate keeps its name.
TEST_F(ArrayMergeRequests, OnRefusesAFieldNameNoFeatureCanHaveWhereItIsRead) {
  for (const char* predicate : {"\"Mixed Case\" = \"Other\"", "\"Other\" = \"Mixed Case\""}) {
    const std::string query = std::string("WITH g := INPUT(BIGINT) SELECT g, x := "
                                          "ARRAY_MERGE(ARRAY[ROW(g AS \"Mixed Case\")], "
                                          "ARRAY[ROW(1 AS \"Other\")] ON ") +
                              predicate + ") FOR g := BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(
        query, std::string("\"Mixed Case\"") + (predicate[1] == 'M' ? " =" : ") FOR"),
        "ARRAY-MERGE-ON-FIELD-NAME-NOT-VALID",
        "ARRAY_MERGE() ON reads its fields by names that a feature "
        "could have; got \"MIXED CASE\".");
  }
  const Case cases[] = {
      {"WITH g := INPUT(BIGINT) SELECT g, x := ARRAY_MERGE(ARRAY[ROW(g AS a, 2 AS \"Mixed "
       "Case\")], ARRAY[ROW(1 AS b)] ON a = b) FOR g := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "q.G, CAST(q.X AS VARCHAR)",
       {"1|[{'a': 1, 'mixed case': 2, 'b': 1}]", "NULL|[{'a': NULL, 'mixed case': 2, 'b': NULL}]"}},
  };
  for (const auto& c : cases)
    expect_rows(c);
}

// The stage writes DuckDB's list and struct forms, which BigQuery reads as none of them: either
// form over bound rows is refused at the feature's text, on both emitters, not left to the engine.
TEST_F(ArrayMergeRequests, BothFormsOverBoundRowsAreRefusedOnBigQuery) {
  struct Refusal {
    const char* query;
    const char* code;
    const char* message;
  };
  const Refusal refusals[] = {
      {"SELECT x := ARRAY_MERGE(ARRAY[ROW(g AS a)], ARRAY[ROW(1 AS b)] ON a = b) FOR g := "
       "BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "ARRAY-MERGE-ON-NOT-SUPPORTED-DIALECT",
       "ARRAY_MERGE() with ON is not available for SQL dialect BIGQUERY when defining feature X."},
      {"SELECT x := ARRAY_MERGE(ARRAY[ROW(g AS a)], ARRAY[ROW(1 AS a, 2 AS b)] VIA a) FOR g := "
       "BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "ARRAY-MERGE-VIA-NOT-SUPPORTED-DIALECT",
       "ARRAY_MERGE() with VIA is not available for SQL dialect BIGQUERY when defining feature X."},
  };
  for (const auto& r : refusals)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(r.query);
      const std::string query = std::string("WITH g := INPUT(BIGINT) ") + r.query;
      try {
        ts::compile_request(query, LanguageEnum::BIGQUERY, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, r.code);
        EXPECT_EQ(e.message, r.message);
        ASSERT_TRUE(e.location);
        ASSERT_FALSE(e.location->empty());
        EXPECT_EQ(e.location->front().line, 1);
        EXPECT_EQ(e.location->front().column, 36);
      }
    }
}

} // namespace
} // namespace tarnvale::translator
