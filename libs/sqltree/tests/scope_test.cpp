#include "sqltree/scope.h"

#include <gtest/gtest.h>

#include "sqltree/parser.h"

namespace sqltree {
namespace {

std::string texts(const NodeList& nodes) {
  std::string out;
  for (const auto& n : nodes)
    out += (out.empty() ? "" : ", ") + n->sql();
  return out;
}

TEST(Scope, TraversalOrderAndContents) {
  auto tree = parse_one("WITH a AS (SELECT 1 AS x), b AS (SELECT x FROM a) "
                        "SELECT b.x, s.y, z FROM b JOIN (SELECT y FROM u) AS s ON b.x = s.y "
                        "WHERE z IN (SELECT w FROM v) ORDER BY z",
                        "duckdb");
  auto scopes = traverse_scope(tree);
  ASSERT_EQ(scopes.size(), 5u);
  // Innermost first, the root last; CTEs in definition order.
  EXPECT_EQ(scopes[0]->expression->sql(), "SELECT 1 AS x");
  EXPECT_TRUE(scopes[0]->is_cte());
  EXPECT_EQ(scopes[1]->expression->sql(), "SELECT x FROM a");
  EXPECT_EQ(scopes[2]->expression->sql(), "SELECT y FROM u");
  EXPECT_TRUE(scopes[2]->is_derived_table());
  EXPECT_EQ(scopes[3]->expression->sql(), "SELECT w FROM v");
  EXPECT_TRUE(scopes[3]->is_subquery());
  auto root = scopes[4];
  EXPECT_TRUE(root->is_root());
  EXPECT_EQ(root->expression, tree);
  EXPECT_EQ(texts(root->tables), "b");
  EXPECT_EQ(texts(root->columns), "b.x, s.y, z, b.x, s.y, z, z");
  ASSERT_EQ(root->selected_sources.size(), 2u);
  EXPECT_EQ(root->selected_sources[0].first, "b");
  EXPECT_EQ(root->selected_sources[0].second.scope, scopes[1]); // the CTE's scope
  EXPECT_EQ(root->selected_sources[1].first, "s");
  // The CTE b reads a: its table resolves to a's scope.
  EXPECT_EQ(scopes[1]->selected_sources.at(0).second.scope, scopes[0]);
}

TEST(Scope, VisibilityOfCtes) {
  // A CTE does not see the CTEs after it; an inner WITH hides an outer name.
  auto tree =
      parse_one("WITH b AS (SELECT x FROM a), a AS (SELECT 1 AS x) "
                "SELECT * FROM b CROSS JOIN (WITH b AS (SELECT 2 AS x) SELECT x FROM b) AS s");
  auto scopes = traverse_scope(tree);
  const Scope* b_body = nullptr;
  const Scope* sub = nullptr;
  for (const auto& s : scopes) {
    if (s->expression->sql() == "SELECT x FROM a")
      b_body = s.get();
    if (s->is_derived_table())
      sub = s.get();
  }
  ASSERT_TRUE(b_body && sub);
  EXPECT_EQ(b_body->selected_sources.at(0).second.scope, nullptr); // a is not visible yet
  ASSERT_TRUE(sub->selected_sources.at(0).second.scope);
  EXPECT_EQ(sub->selected_sources.at(0).second.scope->expression->sql(), "SELECT 2 AS x");
  // ORDER BY an output name is not a source column; a set operation has two operand scopes.
  auto u = traverse_scope(parse_one("SELECT a AS k FROM t UNION SELECT b FROM u"));
  ASSERT_EQ(u.size(), 3u);
  EXPECT_TRUE(u[0]->is_union());
  EXPECT_EQ(u[2]->union_scopes.size(), 2u);
  auto o = traverse_scope(parse_one("SELECT a AS k FROM t ORDER BY k, c"));
  EXPECT_EQ(texts(o.back()->columns), "a, c");
  EXPECT_TRUE(traverse_scope(parse_one("1 + 1")).empty());
}

TEST(Scope, AnOutputNameReadsAsTheOutputOnlyWhereTheNearestClauseSaysSo) {
  // The nearest enclosing window, ORDER BY, HAVING or QUALIFY decides how an unqualified k
  // reads: inside a window's call it is a source column, inside an ORDER BY (a window's too),
  // HAVING or QUALIFY it is the output k; a qualified t.k is always a source column.
  struct Case {
    const char* sql;
    const char* columns;
  };
  const Case cases[] = {
      {"SELECT a AS k FROM t ORDER BY k, c", "a, c"},
      {"SELECT a AS k, SUM(k) OVER (ORDER BY k, c) AS w FROM t", "a, k, c"},
      {"SELECT a AS k FROM t ORDER BY SUM(k) OVER (PARTITION BY k ORDER BY k)", "a, k, k"},
      {"SELECT a AS k FROM t GROUP BY k HAVING k > 0 AND t.k < 9", "a, k, t.k"},
      {"SELECT a AS k FROM t QUALIFY ROW_NUMBER() OVER (PARTITION BY k) = 1 AND k = 2", "a, k"},
      {"SELECT a FROM t ORDER BY a", "a, a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(texts(traverse_scope(parse_one(c.sql)).back()->columns), c.columns);
  }
}

TEST(Scope, TablesAndColumnsStayInTheirOwnScope) {
  auto tree = parse_one("WITH a AS (SELECT 1 AS x) SELECT a.x, s.x FROM a CROSS JOIN "
                        "(WITH a AS (SELECT 2 AS x) SELECT a.x FROM a) AS s");
  auto scopes = traverse_scope(tree);
  ASSERT_EQ(scopes.size(), 4u);
  auto root = scopes.back();
  EXPECT_EQ(texts(root->tables), "a");
  EXPECT_EQ(texts(root->columns), "a.x, s.x");
  const Scope* inner = nullptr;
  for (const auto& s : scopes)
    if (s->is_derived_table())
      inner = s.get();
  ASSERT_TRUE(inner);
  EXPECT_EQ(texts(inner->tables), "a");
  EXPECT_EQ(texts(inner->columns), "a.x");
  // The inner a is the inner CTE, the outer a the outer one.
  EXPECT_EQ(inner->selected_sources.at(0).second.scope->expression->sql(), "SELECT 2 AS x");
  EXPECT_EQ(root->selected_sources.at(0).second.scope->expression->sql(), "SELECT 1 AS x");
}

TEST(Resolver, InfersTheSourceOfAColumn) {
  auto tree = parse_one("WITH c AS (SELECT 1 AS k, 2 AS v) "
                        "SELECT * FROM c AS cc JOIN t ON TRUE CROSS JOIN UNNEST(arr) AS u(e)");
  auto root = traverse_scope(tree).back();
  Resolver r(root);
  struct Case {
    const char* column;
    const char* table; // "" when it cannot tell
  };
  const Case cases[] = {{"k", "cc"}, {"v", "cc"}, {"e", "u"}, {"other", "t"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.column);
    auto id = r.get_table(c.column);
    EXPECT_EQ(id ? id->name() : "", c.table);
  }
  // Two tables of unknown columns: nothing can be inferred.
  auto two = traverse_scope(parse_one("SELECT a FROM t1, t2")).back();
  EXPECT_EQ(Resolver(two).get_table("a"), nullptr);
  EXPECT_EQ(Resolver(traverse_scope(parse_one("SELECT a FROM t1")).back(), false).get_table("a"),
            nullptr);
}

} // namespace
} // namespace sqltree
