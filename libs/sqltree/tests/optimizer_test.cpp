#include "sqltree/optimizer.h"

#include <gtest/gtest.h>

#include "sqltree/parser.h"

namespace sqltree {
namespace {

struct Case {
  const char* sql;
  const char* expected;
};

std::string run(NodePtr (*fn)(const NodePtr&), const char* sql) {
  return fn(parse_one(sql, "duckdb"))->sql("duckdb");
}

TEST(Optimizer, QualifyColumns) {
  const Case cases[] = {
      {"SELECT a, b + 1 AS c FROM t WHERE d > 1", "SELECT t.a, t.b + 1 AS c FROM t WHERE t.d > 1"},
      {"SELECT a FROM t AS x", "SELECT x.a FROM t AS x"},
      {"WITH c AS (SELECT 1 AS k) SELECT k, z FROM c JOIN t ON c.k = t.k",
       "WITH c AS (SELECT 1 AS k) SELECT c.k, t.z FROM c JOIN t ON c.k = t.k"},
      {"SELECT a FROM t1, t2", "SELECT a FROM t1 CROSS JOIN t2"},
      {"SELECT LIST_TRANSFORM(l, x -> x + n) FROM t",
       "SELECT LIST_TRANSFORM(t.l, x -> x + t.n) FROM t"},
      {"SELECT x + 1 AS y FROM t WHERE y > 2 ORDER BY y",
       "SELECT t.x + 1 AS y FROM t WHERE y > 2 ORDER BY y"},
      {"SELECT s.v FROM (SELECT a AS v FROM t) AS s",
       "SELECT s.v FROM (SELECT t.a AS v FROM t) AS s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(qualify_columns(parse_one(c.sql, "duckdb"), "duckdb")->sql("duckdb"), c.expected);
  }
}

TEST(Optimizer, EliminateCtes) {
  const Case cases[] = {
      {"WITH a AS (SELECT 1 AS x) SELECT 2", "SELECT 2"},
      {"WITH a AS (SELECT 1 AS x), b AS (SELECT x FROM a), c AS (SELECT 3) SELECT x FROM b",
       "WITH a AS (SELECT 1 AS x), b AS (SELECT x FROM a) SELECT x FROM b"},
      // a chain of unused CTEs goes as a whole
      {"WITH a AS (SELECT 1 AS x), b AS (SELECT x FROM a) SELECT 1", "SELECT 1"},
      {"WITH t AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM t WHERE n < 3) SELECT 1", "SELECT 1"},
      {"WITH a AS (SELECT 1) SELECT * FROM (WITH b AS (SELECT 2) SELECT * FROM a) AS s",
       "WITH a AS (SELECT 1) SELECT * FROM (SELECT * FROM a) AS s"},
      {"SELECT 1", "SELECT 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(run(eliminate_ctes, c.sql), c.expected);
  }
}

TEST(Optimizer, Simplify) {
  const Case cases[] = {
      {"SELECT 1 + 2 * 3", "SELECT 7"},
      {"SELECT 2 - 5", "SELECT -3"},
      {"SELECT 2147483647 + 1", "SELECT 2147483647 + 1"}, // would leave the 32-bit range
      {"SELECT 7 / 2", "SELECT 7 / 2"},                   // division differs between dialects
      {"SELECT a FROM t WHERE TRUE AND x > 1", "SELECT a FROM t WHERE x > 1"},
      {"SELECT a FROM t WHERE x > 1 AND FALSE", "SELECT a FROM t WHERE FALSE"},
      {"SELECT a FROM t WHERE x OR TRUE", "SELECT a FROM t WHERE TRUE"},
      {"SELECT a FROM t WHERE x OR FALSE", "SELECT a FROM t WHERE x"},
      {"SELECT NOT NOT x, NOT TRUE, NOT (FALSE)", "SELECT x, FALSE, TRUE"},
      {"SELECT a FROM t WHERE (x > 1 AND y) AND x > 1", "SELECT a FROM t WHERE x > 1 AND y"},
      {"SELECT a AND (a OR b), a OR (a AND b), a AND a", "SELECT a, a, a"},
      {"SELECT ((a)), (1), (f(x)), (a + b) AS c", "SELECT a, 1, F(x), a + b AS c"},
      {"SELECT a FROM t WHERE (a = 1)", "SELECT a FROM t WHERE a = 1"},
      {"SELECT (a + b) * c, (a OR b) AND c", "SELECT (a + b) * c, (a OR b) AND c"},
      {"SELECT 1 = 1, 2 < 1, 'a' = 'a', 'a' <> 'b', 1.5 >= 1",
       "SELECT TRUE, FALSE, TRUE, TRUE, TRUE"},
      {"SELECT 'a' < 'b', x = x", "SELECT 'a' < 'b', x = x"}, // collation; NULL-unsafe
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(run(simplify, c.sql), c.expected);
  }
}

TEST(Optimizer, OptimizeCopiesAndRunsTheRulesInOrder) {
  auto tree = parse_one("WITH u AS (SELECT 1) SELECT a FROM t WHERE TRUE AND (b = 1)", "duckdb");
  std::string before = tree->sql("duckdb");
  auto out = optimize(tree, "duckdb");
  EXPECT_EQ(out->sql("duckdb"), "SELECT t.a FROM t WHERE t.b = 1");
  EXPECT_EQ(tree->sql("duckdb"), before);
  std::vector<std::string> names;
  for (const Rule& r : default_rules())
    names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{
                       "qualify_columns", "pushdown_projections", "eliminate_ctes", "simplify",
                       "drop_redundant_casts", "unalias_same_names", "inline_single_reads",
                       "star_carried_columns", "push_renames", "star_root_select"}));
  std::vector<Rule> safe = {rule("eliminate_ctes"), rule("simplify")};
  EXPECT_EQ(optimize(tree, "duckdb", safe)->sql("duckdb"), "SELECT a FROM t WHERE b = 1");
  EXPECT_THROW(rule("canonicalize"), Error);
}

} // namespace
} // namespace sqltree
