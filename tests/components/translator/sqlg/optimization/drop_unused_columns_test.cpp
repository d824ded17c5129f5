#include "components/translator/sqlg/optimization/drop_unused_columns.h"

#include <gtest/gtest.h>

#include "optimization_test_support.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::sqlg::optimization {
namespace {

using testing_support::duckdb_sql;

TEST(DropUnusedColumns, ProjectionsNothingReadsGo) {
  struct Case {
    std::string_view name;
    std::string_view sql;
    int max_passes;
    std::string_view expected;
  };
  constexpr Case kCases[] = {
      {"only what is read stays", "WITH a AS (SELECT 1 AS x, 2 AS y, 3 AS z) SELECT a.x FROM a",
       200, "WITH a AS (SELECT 1 AS x) SELECT a.x FROM a"},
      {"a chain thins a link a sweep",
       "WITH a AS (SELECT 1 AS x, 2 AS y), b AS (SELECT a.x AS x, a.y AS y FROM a) "
       "SELECT b.x FROM b",
       200, "WITH a AS (SELECT 1 AS x), b AS (SELECT a.x AS x FROM a) SELECT b.x FROM b"},
      {"one sweep: a still whole",
       "WITH a AS (SELECT 1 AS x, 2 AS y), b AS (SELECT a.x AS x, a.y AS y FROM a) "
       "SELECT b.x FROM b",
       1, "WITH a AS (SELECT 1 AS x, 2 AS y), b AS (SELECT a.x AS x FROM a) SELECT b.x FROM b"},
      {"no sweep", "WITH a AS (SELECT 1 AS x, 2 AS y) SELECT a.x FROM a", 0,
       "WITH a AS (SELECT 1 AS x, 2 AS y) SELECT a.x FROM a"},
      {"two projections of the read name both stay",
       "SELECT u.x FROM (SELECT 1 AS x, 2 AS y, 3 AS x) AS u", 200,
       "SELECT u.x FROM (SELECT 1 AS x, 3 AS x) AS u"},
      {"a set operation body and an unaliased subquery are no units",
       "WITH a AS (SELECT 1 AS x, 2 AS y UNION ALL SELECT 3, 4) SELECT a.x FROM a WHERE EXISTS"
       "(SELECT 1 AS k, 2 AS j)",
       200,
       "WITH a AS (SELECT 1 AS x, 2 AS y UNION ALL SELECT 3, 4) SELECT a.x FROM a WHERE EXISTS("
       "SELECT 1 AS k, 2 AS j)"},
      {"a CTE and a subquery of one key share what is read",
       "WITH t AS (SELECT 1 AS x, 2 AS y) SELECT t.x, (SELECT t.y FROM (SELECT 5 AS y, 6 AS x) "
       "AS t) AS w FROM t",
       200,
       "WITH t AS (SELECT 1 AS x, 2 AS y) SELECT t.x, (SELECT t.y FROM (SELECT 5 AS y, 6 AS x) "
       "AS t) AS w FROM t"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto tree = sqltree::parse_one(c.sql, "duckdb");
    const std::string before = duckdb_sql(tree);
    const auto out = drop_unused_columns(tree, "duckdb", c.max_passes);
    EXPECT_EQ(duckdb_sql(out), c.expected);
    EXPECT_NE(out, tree);
    EXPECT_EQ(duckdb_sql(tree), before);
    testing_support::expect_same_rows(tree, out);
    // Kept projections are still part of the tree: a later pass can walk up from them.
    for (const auto& col : out->find_all({sqltree::Kind::Column}))
      EXPECT_EQ(col->root(), out);
  }
}

TEST(DropUnusedColumns, UnqualifiedReadsCountForNoUnit) {
  // Qualification runs before this pass in its level; on its own the pass keeps the first
  // projection of a unit read only unqualified, and every later sweep finds it unread again.
  const auto tree = sqltree::parse_one(
      "WITH a AS (SELECT 1 AS x, 2 AS y), b AS (SELECT 3 AS z) SELECT y FROM a", "duckdb");
  EXPECT_EQ(duckdb_sql(drop_unused_columns(tree)),
            "WITH a AS (SELECT 1 AS x), b AS (SELECT 3 AS z) SELECT y FROM a");
  EXPECT_EQ(duckdb_sql(drop_unused_columns(tree, "duckdb", 1)),
            "WITH a AS (SELECT 1 AS x), b AS (SELECT 3 AS z) SELECT y FROM a");
}

TEST(DropUnusedColumns, TheRootSelectIsNeverPruned) {
  // The root is itself a unit's body when the tree handed in is a subquery.
  const auto tree = sqltree::parse_one("SELECT * FROM (SELECT 1 AS x, 2 AS y) AS u", "duckdb");
  const auto sub = tree->node("from_")->this_()->copy();
  EXPECT_EQ(duckdb_sql(drop_unused_columns(sub)), "(SELECT 1 AS x, 2 AS y) AS u");
  EXPECT_EQ(duckdb_sql(drop_unused_columns(tree, "trino")), "SELECT * FROM (SELECT 1 AS x) AS u");
}

} // namespace
} // namespace tarnvale::translator::sqlg::optimization
