#include "components/translator/sqlg/optimization/dedupe_cte_names.h"

#include <gtest/gtest.h>

#include "optimization_test_support.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::sqlg::optimization {
namespace {

using testing_support::duckdb_sql;

struct Case {
  std::string_view sql;
  std::string_view expected;
  bool runs = true; // DuckDB can run it (no outside tables)
};

TEST(UniquifyCteNames, EveryCteGetsItsBlocksNameAndReferencesFollow) {
  const Case cases[] = {
      // Inner definitions hide outer ones; a qualifier follows an unaliased reference.
      {"WITH a AS (SELECT 1 AS x) SELECT a.x, s.x FROM a CROSS JOIN (WITH a AS (SELECT 2 AS x) "
       "SELECT a.x FROM a) AS s",
       "WITH a__w0 AS (SELECT 1 AS x) SELECT a__w0.x, s.x FROM a__w0 CROSS JOIN (WITH a__w1 AS "
       "(SELECT 2 AS x) SELECT a__w1.x FROM a__w1) AS s"},
      {"WITH a AS (SELECT 1 AS x) SELECT x FROM a",
       "WITH a__w0 AS (SELECT 1 AS x) SELECT x FROM a__w0"},
      // A CTE sees the CTEs before it and itself, never the ones after it.
      {"WITH b AS (SELECT x FROM a), a AS (SELECT 1 AS x) SELECT x FROM b",
       "WITH b__w0 AS (SELECT x FROM a), a__w0 AS (SELECT 1 AS x) SELECT x FROM b__w0", false},
      {"WITH RECURSIVE t AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM t WHERE n < 3) SELECT n "
       "FROM t",
       "WITH RECURSIVE t__w0 AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM t__w0 WHERE n < 3) "
       "SELECT n FROM t__w0"},
      // Qualified references, other letter case and names outside the CTEs are not CTEs.
      {"WITH a AS (SELECT 1 AS x) SELECT * FROM db.a CROSS JOIN A CROSS JOIN a__w0 CROSS JOIN a",
       "WITH a__w0 AS (SELECT 1 AS x) SELECT * FROM db.a CROSS JOIN A CROSS JOIN a__w0 CROSS JOIN "
       "a__w0",
       false},
      // An own alias keeps its columns; a quoted reference keeps its quotes.
      {"WITH a AS (SELECT 1 AS x) SELECT t.x FROM a AS t",
       "WITH a__w0 AS (SELECT 1 AS x) SELECT t.x FROM a__w0 AS t"},
      {"WITH a AS (SELECT 1 AS x) SELECT \"a\".x FROM \"a\"",
       "WITH a__w0 AS (SELECT 1 AS x) SELECT \"a__w0\".x FROM \"a__w0\""},
      // A field read a.s.x over the CTE a follows it; a real schema-qualified name does not.
      {"WITH a AS (SELECT {'x': 1} AS s) SELECT a.s.x FROM a",
       "WITH a__w0 AS (SELECT {'x': 1} AS s) SELECT a__w0.s.x FROM a__w0"},
      {"WITH a AS (SELECT {'x': 1} AS s) SELECT a.s.x FROM a CROSS JOIN (SELECT 2 AS x) AS s",
       "WITH a__w0 AS (SELECT {'x': 1} AS s) SELECT a.s.x FROM a__w0 CROSS JOIN (SELECT 2 AS x) AS "
       "s",
       false},
      // A column list stays with the new name, else x would no longer exist.
      {"WITH a(x) AS (SELECT 1) SELECT x FROM a",
       "WITH a__w0(x) AS (SELECT 1) SELECT x FROM a__w0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto tree = sqltree::parse_one(c.sql, "duckdb");
    const std::string before = duckdb_sql(tree);
    const auto out = uniquify_cte_names(tree);
    EXPECT_EQ(duckdb_sql(out), c.expected);
    EXPECT_EQ(duckdb_sql(tree), before);
    if (c.runs)
      testing_support::expect_same_rows(tree, out);
  }
}

TEST(UniquifyCteNames, OneNameTwiceInABlockIsCountedOnAndReferencesMeanTheLast) {
  const auto tree = sqltree::parse_one(
      "WITH a AS (SELECT 1 AS x), a AS (SELECT 2 AS x), a AS (SELECT x FROM a) SELECT x FROM a",
      "duckdb");
  EXPECT_EQ(duckdb_sql(uniquify_cte_names(tree)),
            "WITH a__w0 AS (SELECT 1 AS x), a__w0_2 AS (SELECT 2 AS x), a__w0_3 AS (SELECT x FROM "
            "a__w0_3) SELECT x FROM a__w0_3");
  const auto plain = sqltree::parse_one("SELECT 1", "duckdb");
  const auto copy = uniquify_cte_names(plain);
  EXPECT_NE(copy, plain);
  EXPECT_EQ(duckdb_sql(copy), "SELECT 1");
}

} // namespace
} // namespace tarnvale::translator::sqlg::optimization
