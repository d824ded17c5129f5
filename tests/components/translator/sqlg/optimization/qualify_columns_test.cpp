#include "components/translator/sqlg/optimization/qualify_columns.h"

#include <gtest/gtest.h>

#include "optimization_test_support.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::sqlg::optimization {
namespace {

using testing_support::duckdb_sql;

TEST(QualifyTreeColumns, ColumnsTheResolverCanPlaceGetTheirSource) {
  struct Case {
    std::string_view sql;
    std::string_view expected;
  };
  constexpr Case kCases[] = {
      {"WITH t AS (SELECT * FROM (VALUES (1, 'a'), (2, 'b')) AS v(a, b)) SELECT a FROM t",
       "WITH t AS (SELECT * FROM (VALUES (1, 'a'), (2, 'b')) AS v(a, b)) SELECT t.a FROM t"},
      {"WITH x AS (SELECT 1 AS a), y AS (SELECT 2 AS b) SELECT a, b FROM x CROSS JOIN y",
       "WITH x AS (SELECT 1 AS a), y AS (SELECT 2 AS b) SELECT x.a, y.b FROM x CROSS JOIN y"},
      {"SELECT s.a + 1 AS n FROM (SELECT 1 AS a) AS s WHERE a > 0",
       "SELECT s.a + 1 AS n FROM (SELECT 1 AS a) AS s WHERE s.a > 0"},
      // An unquoted name in another case is the source's column, in the source's spelling.
      {"SELECT A + 1 AS n FROM (SELECT 1 AS a) AS s",
       "SELECT s.a + 1 AS n FROM (SELECT 1 AS a) AS s"},
      // A correlated read inside a subquery over a table function whose alias lists its columns
      // is left to the enclosing query.
      {"SELECT (SELECT MAX(LIST_ELEMENT(arr, idx)) FROM GENERATE_SERIES(1, LENGTH(arr)) AS g(idx)) "
       "AS m FROM (SELECT [1, 2] AS arr) AS s",
       "SELECT (SELECT MAX(LIST_ELEMENT(arr, g.idx)) FROM GENERATE_SERIES(1, LENGTH(arr)) AS "
       "g(idx)) AS m FROM (SELECT [1, 2] AS arr) AS s"},
      // A derived table without an alias has no name to qualify its columns with.
      {"SELECT t['f'] AS n FROM (SELECT UNNEST([{'f': 1}]) AS t)",
       "SELECT t['f'] AS n FROM (SELECT UNNEST([{'f': 1}]) AS t)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    const auto tree = sqltree::parse_one(c.sql, "duckdb");
    const std::string before = duckdb_sql(tree);
    const auto out = qualify_tree_columns(tree, "duckdb");
    EXPECT_EQ(duckdb_sql(out), c.expected);
    EXPECT_NE(out, tree);
    EXPECT_EQ(duckdb_sql(tree), before); // the given tree stays as it was
    testing_support::expect_same_rows(tree, out);
  }
}

TEST(QualifyTreeColumns, AQualifierThatNamesNoSourceIsAFieldRead) {
  struct Case {
    std::string_view sql;
    std::string_view base; // the dot access's base column
  };
  constexpr Case kCases[] = {
      {"WITH a AS (SELECT {'x': 1} AS s) SELECT a.s.x FROM a", "a.s"},
      {"WITH a AS (SELECT {'x': {'y': 1}} AS s) SELECT a.s.x.y FROM a", "a.s"},
      {"WITH a AS (SELECT {'x': 1} AS s) SELECT s.x FROM a", "a.s"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    const auto tree = sqltree::parse_one(c.sql, "duckdb");
    const auto out = qualify_tree_columns(tree);
    const auto dots = out->find_all({sqltree::Kind::Dot});
    ASSERT_FALSE(dots.empty());
    EXPECT_EQ(duckdb_sql(dots.back()->this_()), c.base);
    testing_support::expect_same_rows(tree, out);
  }
  // A qualifier naming a source, also an enclosing one, stays a column.
  const auto correlated = sqltree::parse_one(
      "SELECT (SELECT u.x FROM (SELECT 1 AS y) AS v) AS k FROM (SELECT 2 AS x) AS u", "duckdb");
  EXPECT_TRUE(qualify_tree_columns(correlated)->find_all({sqltree::Kind::Dot}).empty());
}

TEST(QualifyTreeColumns, AmbiguousColumnsAndNonQueriesStayAsTheyAre) {
  // Two sources of unknown columns: nothing can say where a comes from.
  const auto joined = sqltree::parse_one("SELECT a FROM p CROSS JOIN r", "duckdb");
  EXPECT_EQ(duckdb_sql(qualify_tree_columns(joined)), "SELECT a FROM p CROSS JOIN r");
  const auto expr = sqltree::parse_one("a + 1", "duckdb");
  const auto out = qualify_tree_columns(expr);
  EXPECT_EQ(duckdb_sql(out), "a + 1");
  EXPECT_NE(out, expr);
}

} // namespace
} // namespace tarnvale::translator::sqlg::optimization
