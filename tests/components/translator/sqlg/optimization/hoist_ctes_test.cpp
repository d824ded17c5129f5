#include "components/translator/sqlg/optimization/hoist_ctes.h"

#include <gtest/gtest.h>

#include "optimization_test_support.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::sqlg::optimization {
namespace {

using testing_support::duckdb_sql;

TEST(HoistCtes, RootCtesComeAfterWhatTheyRead) {
  struct Case {
    std::string_view sql;
    std::string_view expected;
  };
  constexpr Case kCases[] = {
      {"WITH a AS (SELECT 1 AS x), b AS (SELECT x FROM a), c AS (SELECT 3 AS x), d AS (SELECT 4 AS "
       "x) SELECT * FROM b, c, d",
       "WITH a__w0 AS (SELECT 1 AS x), c__w0 AS (SELECT 3 AS x), d__w0 AS (SELECT 4 AS x), b__w0 "
       "AS "
       "(SELECT x FROM a__w0) SELECT * FROM b__w0 CROSS JOIN c__w0 CROSS JOIN d__w0"},
      // A read only inside a nested subquery still counts.
      {"WITH a AS (SELECT 1 AS x), k AS (SELECT 2 AS y), b AS (SELECT * FROM (SELECT x FROM a) AS "
       "s) SELECT * FROM b, k",
       "WITH a__w0 AS (SELECT 1 AS x), k__w0 AS (SELECT 2 AS y), b__w0 AS (SELECT * FROM (SELECT x "
       "FROM a__w0) AS s) SELECT * FROM b__w0 CROSS JOIN k__w0"},
      // Self-reference makes the block recursive; a needless RECURSIVE goes.
      {"WITH RECURSIVE t AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM t WHERE n < 3) SELECT n "
       "FROM t",
       "WITH RECURSIVE t__w0 AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM t__w0 WHERE n < 3) "
       "SELECT n FROM t__w0"},
      {"WITH RECURSIVE a AS (SELECT 1 AS x) SELECT x FROM a",
       "WITH a__w0 AS (SELECT 1 AS x) SELECT x FROM a__w0"},
      // Derived tables sharing an alias are numbered; qualifiers of their SELECT follow, also a
      // correlated one in a nested SELECT, which would otherwise name no source.
      {"WITH w AS (SELECT 5 AS x) SELECT t.x FROM (SELECT 1 AS x) AS t UNION ALL SELECT t.x FROM "
       "(SELECT x FROM w) AS t WHERE EXISTS(SELECT 1 FROM (SELECT 2 AS x) AS v WHERE v.x < t.x)",
       "WITH w__w0 AS (SELECT 5 AS x) SELECT t_1.x FROM (SELECT 1 AS x) AS t_1 UNION ALL SELECT "
       "t_2.x FROM (SELECT x FROM w__w0) AS t_2 WHERE EXISTS(SELECT 1 FROM (SELECT 2 AS x) AS v "
       "WHERE v.x < t_2.x)"},
      // A field of a struct column follows its source's new name.
      {"WITH w AS (SELECT 5 AS x) SELECT t.s.a FROM (SELECT {'a': 1} AS s) AS t UNION ALL SELECT "
       "t.s.a FROM (SELECT {'a': x} AS s FROM w) AS t",
       "WITH w__w0 AS (SELECT 5 AS x) SELECT t_1.s.a FROM (SELECT {'a': 1} AS s) AS t_1 UNION ALL "
       "SELECT t_2.s.a FROM (SELECT {'a': x} AS s FROM w__w0) AS t_2"},
      // Without a root WITH block nothing is reordered or renumbered.
      {"SELECT t.x FROM (SELECT 1 AS x) AS t UNION ALL SELECT t.x FROM (SELECT 2 AS x) AS t",
       "SELECT t.x FROM (SELECT 1 AS x) AS t UNION ALL SELECT t.x FROM (SELECT 2 AS x) AS t"},
      {"SELECT u.x FROM (SELECT 1 AS x) AS u", "SELECT u.x FROM (SELECT 1 AS x) AS u"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.sql);
    const auto tree = sqltree::parse_one(c.sql, "duckdb");
    const std::string before = duckdb_sql(tree);
    const auto out = hoist_ctes(tree, "duckdb");
    EXPECT_EQ(duckdb_sql(out), c.expected);
    EXPECT_EQ(duckdb_sql(hoist_ctes(tree, "trino")), c.expected);
    EXPECT_EQ(duckdb_sql(tree), before);
    testing_support::expect_same_rows(tree, out);
    // A tree no one else holds is renamed and reordered where it stands, to the same text.
    const auto own = sqltree::parse_one(c.sql, "duckdb");
    EXPECT_EQ(_hoist_ctes_in_place(own, "duckdb"), own);
    EXPECT_EQ(duckdb_sql(own), c.expected);
  }
}

TEST(HoistCtes, OrderAndCycles) {
  const CteTable ctes = {{"c", nullptr}, {"a", nullptr}, {"b", nullptr}};
  EXPECT_EQ(_toposort(ctes, {{"c", {"a", "b"}}, {"a", {}}, {"b", {"a"}}}),
            (std::vector<std::string>{"a", "b", "c"}));
  try {
    _toposort({{"a", nullptr}, {"b", nullptr}, {"z", nullptr}, {"c", nullptr}},
              {{"a", {"b"}}, {"b", {"a"}}, {"z", {}}, {"c", {"a"}}});
    FAIL() << "a cycle must be reported";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Cycle among CTEs (cannot flatten): ['a', 'b', 'c']");
  }
  // A cycle through names the renaming left alone: the renamed tree in written order.
  const auto tree = sqltree::parse_one(
      "WITH b__w0 AS (SELECT * FROM a__w0), a__w0 AS (SELECT * FROM b__w0) SELECT 1", "duckdb");
  EXPECT_EQ(
      duckdb_sql(hoist_ctes(tree)),
      "WITH b__w0__w0 AS (SELECT * FROM a__w0), a__w0__w0 AS (SELECT * FROM b__w0__w0) SELECT 1");
}

} // namespace
} // namespace tarnvale::translator::sqlg::optimization
