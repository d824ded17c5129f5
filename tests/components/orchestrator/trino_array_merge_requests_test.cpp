// ARRAY_MERGE with ON or VIA on Trino through the request entry. No Trino runs here: each text is
// read back as Trino by the SQL library, written in DuckDB's dialect and run there, beside
// DuckDB's own answer.
#include <gtest/gtest.h>

#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace ts = testing_support;

class TrinoArrayMergeRequests : public ts::CatalogueRequestTest {};

const std::vector<std::string> kLevels = {"default", "none", "flat_collapsed",
                                          "flat_collapsed_pruned"};

// Trino runs none of DuckDB's forms of the stage: no UNNEST in a select list, no LIST, no struct
// literal, none of DuckDB's names of the list functions. (A row without field names shows in the
// rows, whose fields then have no names.)
void trino_forms_only(const std::string& trino) {
  for (const char* form : {"LIST(", "{", "GENERATE_SERIES", "ARRAY_LENGTH"})
    EXPECT_EQ(trino.find(form), std::string::npos) << form << " in\n" << trino;
  // Every UNNEST is a source of a FROM or of a join.
  const std::regex any(R"(\bUNNEST\s*\()"), as_source(R"(\b(FROM|JOIN)\s+UNNEST\s*\()");
  const auto count = [&](const std::regex& r) {
    return std::distance(std::sregex_iterator(trino.begin(), trino.end(), r),
                         std::sregex_iterator());
  };
  EXPECT_EQ(count(any), count(as_source)) << trino;
}

struct Case {
  std::string query;
  std::string columns;
  std::vector<std::string> rows;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases)
    ts::expect_trino_rows_at_levels(c.query, c.columns, c.rows, kLevels, trino_forms_only);
}

// The ON form over bound rows and a NULL one: each left row in its order with the right rows its
// predicate matches in theirs (reading the input beside the fields), a row matching none kept
// with NULL fields, a key both merged and selected.
TEST_F(TrinoArrayMergeRequests, OnMatchesEachLeftRowWithItsRightRowsInOrder) {
  expect_cases({
      {"WITH g := INPUT(BIGINT) SELECT g, x := ARRAY_MERGE(ARRAY[ROW(g AS a_key, 'A' AS letter), "
       "ROW(5 AS a_key, 'B' AS letter)], ARRAY[ROW(1 AS b_key, g AS tag), ROW(5 AS b_key, g AS "
       "tag), ROW(0 AS b_key, g AS tag)] ON a_key >= b_key AND b_key < COALESCE(g, 9)) FOR g := "
       "BIND_VALUES(ARRAY[1, 2, NULL::BIGINT]);",
       "q.G, CAST(q.X AS VARCHAR)",
       {"1|[{'a_key': 1, 'letter': A, 'b_key': 0, 'tag': 1}, {'a_key': 5, 'letter': B, 'b_key': "
        "0, 'tag': 1}]",
        "2|[{'a_key': 2, 'letter': A, 'b_key': 1, 'tag': 2}, {'a_key': 2, 'letter': A, 'b_key': "
        "0, 'tag': 2}, {'a_key': 5, 'letter': B, 'b_key': 1, 'tag': 2}, {'a_key': 5, 'letter': "
        "B, 'b_key': 0, 'tag': 2}]",
        "NULL|[{'a_key': NULL, 'letter': A, 'b_key': NULL, 'tag': NULL}, {'a_key': 5, 'letter': "
        "B, 'b_key': 1, 'tag': NULL}, {'a_key': 5, 'letter': B, 'b_key': 5, 'tag': NULL}, "
        "{'a_key': 5, 'letter': B, 'b_key': 0, 'tag': NULL}]"}},
  });
}

// The first array of a bound row: two rows for G 1, none for G 2, NULL for G 3 and NULL G.
constexpr const char* kFirstArrays =
    "WITH g := INPUT(BIGINT), a := CASE WHEN g = 1 THEN ARRAY[ROW(1 AS num, 'A' AS letter), ROW(2 "
    "AS num, 'B' AS letter)] WHEN g = 2 THEN ARRAY_SLICE(ARRAY[ROW(1 AS num, 'A' AS letter)], 2, "
    "1) ELSE NULL::ARRAY<ROW<num BIGINT, letter VARCHAR>> END, ";

// An empty first array gives [], a NULL one NULL, in both forms; an empty or NULL further array
// matches nothing; a NULL element of the first array stays a NULL element in its place and one of
// a further array matches nothing.
TEST_F(TrinoArrayMergeRequests, EmptyAndNullArraysAndElements) {
  const std::string bound = " FOR g := BIND_VALUES(ARRAY[1, 2, 3, NULL::BIGINT]);";
  const std::string elements =
      "WITH k := INPUT(BIGINT), a := INPUT(ARRAY<ROW<num BIGINT, letter VARCHAR>>), b := "
      "INPUT(ARRAY<ROW<num2 BIGINT, odd BOOLEAN>>), c := INPUT(ARRAY<ROW<num BIGINT, odd "
      "BOOLEAN>>) SELECT k, v := ARRAY_MERGE(a, c VIA num), o := ARRAY_MERGE(a, b ON num = num2) "
      "FOR (k, a, b, c) := BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW(1 AS num, 'A' AS letter), "
      "NULL::ROW(num BIGINT, letter VARCHAR), ROW(NULL::BIGINT AS num, 'C' AS letter)], "
      "ARRAY[ROW(1 AS num2, TRUE AS odd), NULL::ROW(num2 BIGINT, odd BOOLEAN)], ARRAY[ROW(1 AS "
      "num, TRUE AS odd), NULL::ROW(num BIGINT, odd BOOLEAN)]), ROW(2, ARRAY[NULL::ROW(num "
      "BIGINT, letter VARCHAR)], ARRAY[]::ARRAY<ROW<num2 BIGINT, odd BOOLEAN>>, "
      "NULL::ARRAY<ROW<num BIGINT, odd BOOLEAN>>), ROW(3, ARRAY[ROW(7 AS num, 'D' AS letter)], "
      "NULL::ARRAY<ROW<num2 BIGINT, odd BOOLEAN>>, ARRAY[]::ARRAY<ROW<num BIGINT, odd BOOLEAN>>), "
      "ROW(NULL::BIGINT, NULL::ARRAY<ROW<num BIGINT, letter VARCHAR>>, NULL::ARRAY<ROW<num2 "
      "BIGINT, odd BOOLEAN>>, NULL::ARRAY<ROW<num BIGINT, odd BOOLEAN>>)]);";
  expect_cases({
      {std::string(kFirstArrays) +
           "b := ARRAY[ROW(1 AS num, TRUE AS odd)] SELECT g, x := ARRAY_MERGE(a, b VIA num)" +
           bound,
       "q.G, CAST(q.X AS VARCHAR)",
       {"1|[{'num': 1, 'letter': A, 'odd': true}, {'num': 2, 'letter': B, 'odd': NULL}]", "2|[]",
        "3|NULL", "NULL|NULL"}},
      {std::string(kFirstArrays) +
           "b := ARRAY[ROW(1 AS pnum, TRUE AS odd)] SELECT g, x := ARRAY_MERGE(a, b ON num = "
           "pnum)" +
           bound,
       "q.G, CAST(q.X AS VARCHAR)",
       {"1|[{'num': 1, 'letter': A, 'pnum': 1, 'odd': true}, {'num': 2, 'letter': B, 'pnum': NULL, "
        "'odd': NULL}]",
        "2|[]", "3|NULL", "NULL|NULL"}},
      {elements,
       "q.K, CAST(q.V AS VARCHAR), CAST(q.O AS VARCHAR)",
       {"1|[{'num': 1, 'letter': A, 'odd': true}, NULL, {'num': NULL, 'letter': C, 'odd': "
        "NULL}]|[{'num': 1, 'letter': A, 'num2': 1, 'odd': true}, NULL, {'num': NULL, 'letter': C, "
        "'num2': NULL, 'odd': NULL}]",
        "2|[NULL]|[NULL]",
        "3|[{'num': 7, 'letter': D, 'odd': NULL}]|[{'num': 7, 'letter': D, 'num2': NULL, 'odd': "
        "NULL}]",
        "NULL|NULL|NULL"}},
  });
}

// Two entity rows alike in every key stay two rows, each merging its own arrays once, and a row
// with a NULL key merges its own elements, in both forms.
TEST_F(TrinoArrayMergeRequests, RowsAlikeInTheirKeysMergeTheirOwnArrays) {
  const std::string inputs = "WITH g := INPUT(BIGINT), h := INPUT(BIGINT) SELECT g, h, x := ";
  const std::string bound =
      " FOR (g, h) := BIND_VALUES(ARRAY[ROW(1, 5), ROW(1, 5), ROW(NULL::BIGINT, 6), ROW(1, 7)]);";
  expect_cases({
      {inputs +
           "ARRAY_MERGE(ARRAY[ROW(COALESCE(g, 0) AS k, h AS letter)], ARRAY[ROW(1 AS k, h AS tag), "
           "ROW(0 AS k, h AS tag)] VIA k)" +
           bound,
       "q.G, q.H, CAST(q.X AS VARCHAR)",
       {"1|5|[{'k': 1, 'letter': 5, 'tag': 5}]", "1|5|[{'k': 1, 'letter': 5, 'tag': 5}]",
        "1|7|[{'k': 1, 'letter': 7, 'tag': 7}]", "NULL|6|[{'k': 0, 'letter': 6, 'tag': 6}]"}},
      {inputs +
           "ARRAY_MERGE(ARRAY[ROW(COALESCE(g, 0) AS k, h AS letter)], ARRAY[ROW(1 AS k2, h AS "
           "tag), ROW(0 AS k2, h AS tag)] ON k = k2)" +
           bound,
       "q.G, q.H, CAST(q.X AS VARCHAR)",
       {"1|5|[{'k': 1, 'letter': 5, 'k2': 1, 'tag': 5}]",
        "1|5|[{'k': 1, 'letter': 5, 'k2': 1, 'tag': 5}]",
        "1|7|[{'k': 1, 'letter': 7, 'k2': 1, 'tag': 7}]",
        "NULL|6|[{'k': 0, 'letter': 6, 'k2': 0, 'tag': 6}]"}},
  });
}

// One merge over another's result, three arrays merged VIA a field, and a merge over arrays a
// grouping gathered, beside another aggregate of that grouping.
TEST_F(TrinoArrayMergeRequests, MergesOverMergesAndGroupedArrays) {
  expect_cases({
      {"WITH g := INPUT(BIGINT), a := ARRAY[ROW(1 AS num, g AS letter), ROW(2 AS num, 7 AS "
       "letter)], c := ARRAY[ROW(2 AS num, g AS odd)], b := ARRAY[ROW(1 AS pnum, 'p' AS pay), "
       "ROW(2 AS pnum, 'q' AS pay)] SELECT g, m := ARRAY_MERGE(a, c VIA num), y := "
       "ARRAY_MERGE(m, b ON num = pnum AND odd IS NULL) FOR g := BIND_VALUES(ARRAY[1, "
       "NULL::BIGINT]);",
       "q.G, CAST(q.M AS VARCHAR), CAST(q.Y AS VARCHAR)",
       {"1|[{'num': 1, 'letter': 1, 'odd': NULL}, {'num': 2, 'letter': 7, 'odd': 1}]|[{'num': 1, "
        "'letter': 1, 'odd': NULL, 'pnum': 1, 'pay': p}, {'num': 2, 'letter': 7, 'odd': 1, 'pnum': "
        "NULL, 'pay': NULL}]",
        "NULL|[{'num': 1, 'letter': NULL, 'odd': NULL}, {'num': 2, 'letter': 7, 'odd': "
        "NULL}]|[{'num': 1, 'letter': NULL, 'odd': NULL, 'pnum': 1, 'pay': p}, {'num': 2, "
        "'letter': 7, 'odd': NULL, 'pnum': 2, 'pay': q}]"}},
      {"WITH g := INPUT(BIGINT) SELECT g, x := ARRAY_MERGE(ARRAY[ROW(g AS k, 1 AS p)], "
       "ARRAY[ROW(g AS k, 2 AS q)], ARRAY[ROW(g AS k, 3 AS r), ROW(g AS k, 4 AS r)] VIA k) FOR g "
       ":= BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "q.G, CAST(q.X AS VARCHAR)",
       {"1|[{'k': 1, 'p': 1, 'q': 2, 'r': 3}, {'k': 1, 'p': 1, 'q': 2, 'r': 4}]",
        "NULL|[{'k': NULL, 'p': 1, 'q': NULL, 'r': NULL}]"}},
      {"WITH g := INPUT(BIGINT), v := INPUT(BIGINT), s := INPUT(VARCHAR), a := ARRAY_AGG(ROW(v AS "
       "num, s AS letter) ORDER BY v) GROUP BY g, n := COUNT(v) GROUP BY g, x := ARRAY_MERGE(a, "
       "ARRAY[ROW(1 AS num, 'one' AS word)] VIA num) SELECT g, n, x FOR (g, v, s) := "
       "BIND_VALUES(ARRAY[ROW(1, 1, 'a'), ROW(1, 2, 'b'), ROW(2, 1, NULL::VARCHAR), "
       "ROW(NULL::BIGINT, NULL::BIGINT, 'c')]);",
       "q.G, q.N, CAST(q.X AS VARCHAR)",
       {"1|2|[{'num': 1, 'letter': a, 'word': one}, {'num': 2, 'letter': b, 'word': NULL}]",
        "2|1|[{'num': 1, 'letter': NULL, 'word': one}]",
        "NULL|0|[{'num': NULL, 'letter': c, 'word': NULL}]"}},
  });
}

// A selected feature named like a merged field keeps its own value beside the merge, and a bound
// column nothing reads stays out of the way, in both forms.
TEST_F(TrinoArrayMergeRequests, AFeatureNamedLikeAFieldIsCarriedBesideTheMerge) {
  const std::string inputs = "WITH g := INPUT(BIGINT), unused := INPUT(VARCHAR), letter := g * 10 "
                             "SELECT g, letter, x := ";
  const std::string bound = " FOR (g, unused) := BIND_VALUES(ARRAY[ROW(1, 'u'), ROW(NULL::BIGINT, "
                            "NULL::VARCHAR)]);";
  expect_cases({
      {inputs +
           "ARRAY_MERGE(ARRAY[ROW(g AS num, 'A' AS letter)], ARRAY[ROW(1 AS num, TRUE AS odd)] VIA "
           "num)" +
           bound,
       "q.G, q.LETTER, CAST(q.X AS VARCHAR)",
       {"1|10|[{'num': 1, 'letter': A, 'odd': true}]",
        "NULL|NULL|[{'num': NULL, 'letter': A, 'odd': NULL}]"}},
      {inputs +
           "ARRAY_MERGE(ARRAY[ROW(g AS num, 'A' AS letter)], ARRAY[ROW(1 AS pnum, letter AS tag)] "
           "ON num = pnum)" +
           bound,
       "q.G, q.LETTER, CAST(q.X AS VARCHAR)",
       {"1|10|[{'num': 1, 'letter': A, 'pnum': 1, 'tag': 10}]",
        "NULL|NULL|[{'num': NULL, 'letter': A, 'pnum': NULL, 'tag': NULL}]"}},
  });
}

// The merged rows keep fields whose names need quotes (blanks and capitals, keywords) and fields
// of arrays and rows, which the named row type of each merged element spells out.
TEST_F(TrinoArrayMergeRequests, FieldsOfQuotedNamesAndNestedTypes) {
  expect_cases({
      {"WITH g := INPUT(BIGINT) SELECT g, x := ARRAY_MERGE(ARRAY[ROW(g AS \"Mixed Case\", "
       "ARRAY[g, 2] AS \"order\", ROW(g AS z) AS nest)], ARRAY[ROW(1 AS \"Mixed Case\", 'w' AS "
       "\"select\")] VIA \"Mixed Case\") FOR g := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "q.G, CAST(q.X AS VARCHAR)",
       {"1|[{'mixed case': 1, 'order': [1, 2], 'nest': {'z': 1}, 'select': w}]",
        "NULL|[{'mixed case': NULL, 'order': [NULL, 2], 'nest': {'z': NULL}, 'select': NULL}]"}},
  });
}

// Features named like the columns the stage adds for itself, selected beside the merge, keep their
// own values, and the merge its rows, in both forms.
TEST_F(TrinoArrayMergeRequests, FeaturesNamedLikeTheStagesColumnsKeepTheirValues) {
  const std::string inputs =
      "WITH g := INPUT(BIGINT), array_merge_row := g, array_merge_position := g + 1, "
      "array_merge_null := g + 2, array_merge_left_ord := g + 3, array_merge_right_ord := g + 4, "
      "array_merge_right_row := g + 5, array_merge_ord_0 := g + 6, array_merge_ord_1 := g + 7, "
      "array_0_unnested := g + 8, array_1_unnested := g + 9 SELECT g, array_merge_row, "
      "array_merge_position, array_merge_null, array_merge_left_ord, array_merge_right_ord, "
      "array_merge_right_row, array_merge_ord_0, array_merge_ord_1, array_0_unnested, "
      "array_1_unnested, x := ";
  const std::string bound = " FOR g := BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
  const std::string columns =
      "q.G, q.ARRAY_MERGE_ROW, q.ARRAY_MERGE_POSITION, q.ARRAY_MERGE_NULL, q.ARRAY_MERGE_LEFT_ORD, "
      "q.ARRAY_MERGE_RIGHT_ORD, q.ARRAY_MERGE_RIGHT_ROW, q.ARRAY_MERGE_ORD_0, q.ARRAY_MERGE_ORD_1, "
      "q.ARRAY_0_UNNESTED, q.ARRAY_1_UNNESTED, CAST(q.X AS VARCHAR)";
  expect_cases({
      {inputs +
           "ARRAY_MERGE(ARRAY[ROW(g AS a, 'A' AS letter)], ARRAY[ROW(1 AS a, TRUE AS odd)] VIA a)" +
           bound,
       columns,
       {"1|1|2|3|4|5|6|7|8|9|10|[{'a': 1, 'letter': A, 'odd': true}]",
        "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|[{'a': NULL, 'letter': A, 'odd': "
        "NULL}]"}},
      {inputs +
           "ARRAY_MERGE(ARRAY[ROW(g AS a, 'A' AS letter)], ARRAY[ROW(1 AS b, TRUE AS odd)] ON a = "
           "b)" +
           bound,
       columns,
       {"1|1|2|3|4|5|6|7|8|9|10|[{'a': 1, 'letter': A, 'b': 1, 'odd': true}]",
        "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|[{'a': NULL, 'letter': A, 'b': "
        "NULL, 'odd': NULL}]"}},
  });
}

// A feature named like the alias another one carried beside the merge takes (XOUTER_ and its
// name, the other being named like a field), and a field named like the alias of a key on the
// right side, keep their own values, in both forms.
TEST_F(TrinoArrayMergeRequests, NamesLikeTheAliasesOfCarriedColumnsKeepTheirValues) {
  const std::string inputs = "WITH g := INPUT(BIGINT), letter := g * 10, xouter_letter := g + 100 "
                             "SELECT g, letter, xouter_letter, x := ";
  const std::string bound = " FOR g := BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
  const std::string columns = "q.G, q.LETTER, q.XOUTER_LETTER, CAST(q.X AS VARCHAR)";
  expect_cases({
      {inputs +
           "ARRAY_MERGE(ARRAY[ROW(g AS a, 'A' AS letter)], ARRAY[ROW(1 AS a, 5 AS xright_g)] VIA "
           "a)" +
           bound,
       columns,
       {"1|10|101|[{'a': 1, 'letter': A, 'xright_g': 5}]",
        "NULL|NULL|NULL|[{'a': NULL, 'letter': A, 'xright_g': NULL}]"}},
      {inputs +
           "ARRAY_MERGE(ARRAY[ROW(g AS a, 'A' AS letter)], ARRAY[ROW(1 AS b, 5 AS xright_g)] ON a "
           "= b)" +
           bound,
       columns,
       {"1|10|101|[{'a': 1, 'letter': A, 'b': 1, 'xright_g': 5}]",
        "NULL|NULL|NULL|[{'a': NULL, 'letter': A, 'b': NULL, 'xright_g': NULL}]"}},
  });
}

// Arrays that read no input of the outer rows: each bound row keeps its row and its own merged
// array, in both forms.
TEST_F(TrinoArrayMergeRequests, ArraysReadingNoOuterInputMergeOncePerBoundRow) {
  const std::string merged =
      "[{'k': 1, 's': x, 't': y}, {'k': 2, 's': w, 't': NULL}]|[{'k': 1, 's': x, 'k2': NULL, "
      "'t': NULL}, {'k': 2, 's': w, 'k2': 2, 't': z}]";
  expect_cases(
      {{"WITH id := INPUT(BIGINT), c := ARRAY[ROW(1 AS k, 'x' AS s), ROW(2 AS k, 'w' AS s)], d := "
        "ARRAY[ROW(1 AS k, 'y' AS t)], r := ARRAY[ROW(2 AS k2, 'z' AS t)] SELECT id, m := "
        "ARRAY_MERGE(c, d VIA k), n := ARRAY_MERGE(c, r ON k = k2) FOR id := "
        "BIND_VALUES(ARRAY[1, 2, NULL::BIGINT]);",
        "q.ID, CAST(q.M AS VARCHAR), CAST(q.N AS VARCHAR)",
        {"1|" + merged, "2|" + merged, "NULL|" + merged}}});
}

} // namespace
} // namespace tarnvale::translator::functions::sql
