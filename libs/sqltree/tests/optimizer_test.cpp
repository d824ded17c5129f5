#include "sqltree/optimizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <sstream>

#include "duckdb_rows.h"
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
      // every CTE read, one only from a subquery of the main query: all stay
      {"WITH a AS (SELECT 1 AS x), b AS (SELECT x FROM a), c AS (SELECT 2 AS y) "
       "SELECT x, (SELECT MAX(y) FROM c) AS m FROM b",
       "WITH a AS (SELECT 1 AS x), b AS (SELECT x FROM a), c AS (SELECT 2 AS y) "
       "SELECT x, (SELECT MAX(y) FROM c) AS m FROM b"},
      // read only by a CTE that nothing reads
      {"WITH a AS (SELECT 1 AS x), b AS (SELECT x FROM a), c AS (SELECT 2 AS y) SELECT y FROM c",
       "WITH c AS (SELECT 2 AS y) SELECT y FROM c"},
      // a name read before its CTE stands is some other table
      {"WITH b AS (SELECT x FROM a), a AS (SELECT 1 AS x) SELECT x FROM b",
       "WITH b AS (SELECT x FROM a) SELECT x FROM b"},
      {"WITH a AS (SELECT 1 AS x) SELECT x FROM s.a", "SELECT x FROM s.a"},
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

// The rows of a query in sorted order, so that two texts that read rows in another order compare.
std::string sorted_rows(testing::DuckDb& db, const std::string& sql) {
  std::string rows = db.rows(sql);
  std::vector<std::string> items;
  for (std::size_t at = 0;;) {
    std::size_t next = rows.find("; ", at);
    items.push_back(rows.substr(at, next - at));
    if (next == std::string::npos)
      break;
    at = next + 2;
  }
  std::sort(items.begin(), items.end());
  std::string out;
  for (const auto& i : items)
    out += i + "\n";
  return out;
}

// The rules over CTEs: each case is the rule's text and the rows DuckDB computes for both texts.
TEST(Optimizer, CteRulesShrinkTheTextAndKeepTheRows) {
  using RuleFn = std::function<NodePtr(const NodePtr&)>;
  struct CteCase {
    RuleFn rule;
    const char* sql;
    const char* expected; // null: unchanged
  };
  const RuleFn prune = [](const NodePtr& t) { return pushdown_projections(t); };
  const RuleFn casts = [](const NodePtr& t) { return drop_redundant_casts(t); };
  const RuleFn unalias = [](const NodePtr& t) { return unalias_same_names(t, "duckdb"); };
  const RuleFn inline_ = [](const NodePtr& t) { return inline_single_reads(t); };
  const RuleFn stars = [](const NodePtr& t) { return star_carried_columns(t); };
  const RuleFn renames = [](const NodePtr& t) { return push_renames(t); };
  const RuleFn root = [](const NodePtr& t) { return star_root_select(t); };
  const char* const r = "WITH r AS (SELECT 1 AS v UNION ALL SELECT 2), ";
  const std::string with_r = r;
  const std::vector<std::pair<CteCase, std::string>> cases = {
      // A chain thins in one sweep; a CTE nothing reads goes.
      {{prune,
        "WITH a AS (SELECT 1 AS x, 2 AS y), b AS (SELECT a.x AS x, a.y AS z FROM a), c AS "
        "(SELECT 3 AS w) SELECT b.x FROM b",
        "WITH a AS (SELECT 1 AS x), b AS (SELECT a.x AS x FROM a) SELECT b.x FROM b"},
       ""},
      // Columns that decide the rows stay: DISTINCT, an aggregate without grouping.
      {{prune,
        "WITH a AS (SELECT DISTINCT t.v % 2 AS x, t.v AS y FROM (VALUES (1), (2), (3)) AS t(v)) "
        "SELECT COUNT(*) AS n FROM a",
        nullptr},
       ""},
      {{prune,
        "WITH a AS (SELECT COUNT(*) AS n, 1 AS one FROM (VALUES (1), (2)) AS t(v)) SELECT a.one "
        "FROM a",
        nullptr},
       ""},
      // A star, an unqualified name, a struct field read through its column: all reads.
      {{prune, "WITH a AS (SELECT 1 AS x, 2 AS y) SELECT * FROM a", nullptr}, ""},
      {{prune, "WITH a AS (SELECT 1 AS x, 2 AS y) SELECT x FROM a",
        "WITH a AS (SELECT 1 AS x) SELECT x FROM a"},
       ""},
      {{prune, "WITH a AS (SELECT {'f': 1} AS s, 2 AS y) SELECT s.f AS f FROM a",
        "WITH a AS (SELECT {'f': 1} AS s) SELECT s.f AS f FROM a"},
       ""},
      {{prune, "WITH a AS (SELECT {'f': 1} AS s, 2 AS y) SELECT a.s.f AS f FROM a",
        "WITH a AS (SELECT {'f': 1} AS s) SELECT a.s.f AS f FROM a"},
       ""},
      // A WITH inside the query: not ours to read.
      {{prune,
        "WITH a AS (SELECT 1 AS x, 2 AS y) SELECT s.x FROM (WITH b AS (SELECT 1 AS z) SELECT a.x "
        "FROM a) AS s",
        nullptr},
       ""},
      {{casts,
        "WITH a AS (SELECT CAST(1 AS BIGINT) AS x), b AS (SELECT 2 AS w, a.* FROM a) SELECT "
        "CAST(b.x AS BIGINT) AS y, CAST(b.x AS INT) AS z, CAST(b.x + CAST(2 AS BIGINT) AS BIGINT) "
        "AS p, CAST(b.x + 2 AS BIGINT) AS q FROM b",
        "WITH a AS (SELECT CAST(1 AS BIGINT) AS x), b AS (SELECT 2 AS w, a.* FROM a) SELECT b.x "
        "AS y, CAST(b.x AS INT) AS z, b.x + CAST(2 AS BIGINT) AS p, CAST(b.x + 2 AS BIGINT) AS q "
        "FROM b"},
       ""},
      // A cast that is a projection of its own names the column.
      {{casts, "WITH a AS (SELECT CAST(1 AS BIGINT) AS x) SELECT CAST(a.x AS BIGINT) FROM a",
        nullptr},
       ""},
      {{unalias, "WITH a AS (SELECT 1 AS \"X\") SELECT a.\"X\" AS X, a.\"X\" AS \"X2\" FROM a",
        "WITH a AS (SELECT 1 AS \"X\") SELECT a.\"X\", a.\"X\" AS \"X2\" FROM a"},
       ""},
      // ORDER BY may mean the alias.
      {{unalias, "WITH a AS (SELECT 1 AS x) SELECT a.x AS x FROM a ORDER BY x", nullptr}, ""},
      {{inline_,
        "a AS (SELECT r.v + 1 AS d, r.v FROM r), b AS (SELECT SUM(a.d) AS s, MAX(a.d * 3) AS m "
        "FROM a), c AS (SELECT a.d * 3 AS t FROM a) SELECT b.s, b.m FROM b",
        nullptr},
       with_r},
      {{inline_,
        "a AS (SELECT r.v + 1 AS d, r.v FROM r), b AS (SELECT SUM(a.d) AS s FROM a), c AS (SELECT "
        "a.v + 1 AS d, a.v FROM a), e AS (SELECT c.d * 3 AS t FROM c) SELECT b.s, e.t FROM b CROSS "
        "JOIN e",
        "a AS (SELECT r.v FROM r), b AS (SELECT SUM(a.v + 1) AS s FROM a), c AS (SELECT a.v FROM "
        "a), e AS (SELECT (c.v + 1) * 3 AS t FROM c) SELECT b.s, e.t FROM b CROSS JOIN e"},
       with_r},
      // The value reads a column its CTE passes on under another name only.
      {{inline_,
        "a AS (SELECT r.v + 1 AS d, r.v AS w FROM r), b AS (SELECT SUM(a.d) AS s FROM a) SELECT "
        "b.s FROM b",
        nullptr},
       with_r},
      // Inside a nested query q names another source.
      {{inline_,
        "a AS (SELECT r.v + 1 AS d, r.v FROM r), z AS (SELECT 7 AS d), b AS (SELECT (SELECT "
        "MAX(q.d) FROM z AS q) AS m, q.v FROM a AS q) SELECT b.m FROM b",
        nullptr},
       with_r},
      // A constant where an ordering key stands would be read as a position.
      {{inline_,
        "a AS (SELECT 'k' AS c, r.v FROM r), b AS (SELECT STRING_AGG(CAST(a.v AS TEXT), ',' ORDER "
        "BY a.c) AS s FROM a) SELECT b.s FROM b",
        nullptr},
       with_r},
      {{stars,
        "WITH a AS (SELECT 1 AS x), b AS (SELECT a.x + 1 AS y, a.x FROM a), c AS (SELECT b.y + 1 "
        "AS z, b.x, b.y FROM b) SELECT c.x, c.y, c.z FROM c",
        "WITH a AS (SELECT 1 AS x), b AS (SELECT a.x + 1 AS y, a.* FROM a), c AS (SELECT b.y + 1 "
        "AS z, b.* FROM b) SELECT c.x, c.y, c.z FROM c"},
       ""},
      // The root's star shows the order of the columns.
      {{stars, "WITH a AS (SELECT 1 AS x), b AS (SELECT a.x + 1 AS y, a.x FROM a) SELECT * FROM b",
        nullptr},
       ""},
      // A column list of the CTE's own renames what it carries; a table read as a row of its
      // columns shows their order.
      {{stars,
        "WITH a AS (SELECT 1 AS x, 2 AS y), b(p, q) AS (SELECT a.y, a.x FROM a) SELECT b.p, b.q "
        "FROM b",
        nullptr},
       ""},
      {{stars, "WITH a AS (SELECT 1 AS x, 2 AS y), b AS (SELECT a.y, a.x FROM a) SELECT b FROM b",
        nullptr},
       ""},
      {{stars, "WITH a AS (SELECT 1 AS x, 2 AS y), b AS (SELECT a.* FROM a) SELECT b FROM b",
        "WITH a AS (SELECT 1 AS x, 2 AS y) SELECT b FROM a AS b"},
       ""},
      // Unqualified, the columns of the one source are carried alike.
      {{stars,
        "WITH a AS (SELECT 1 AS x), b AS (SELECT x + 1 AS y, x FROM a), c AS (SELECT y + 1 AS z, "
        "x, y FROM b) SELECT c.x, c.y, c.z FROM c",
        "WITH a AS (SELECT 1 AS x), b AS (SELECT x + 1 AS y, a.* FROM a), c AS (SELECT y + 1 AS "
        "z, b.* FROM b) SELECT c.x, c.y, c.z FROM c"},
       ""},
      // A CTE that only passes its source on goes; its readers read the source.
      {{stars,
        "WITH a AS (SELECT 1 AS x, 2 AS y), p AS (SELECT a.x, a.y FROM a) SELECT p.y, q.x FROM p "
        "JOIN p AS q ON p.x = q.x",
        "WITH a AS (SELECT 1 AS x, 2 AS y) SELECT p.y, q.x FROM a AS p JOIN a AS q ON p.x = q.x"},
       ""},
      {{stars, "WITH a AS (SELECT 1 AS x, 2 AS y), p AS (SELECT a.y, a.x FROM a) SELECT p.y FROM p",
        "WITH a AS (SELECT 1 AS x, 2 AS y) SELECT a.y FROM a"},
       ""},
      // Read inside a nested query, the source keeps the reader's name: an outer b stays outer.
      {{stars,
        "WITH b AS (SELECT t.v AS x FROM (VALUES (2), (3)) AS t(v)), p AS (SELECT b.x FROM b) "
        "SELECT b.x FROM b WHERE EXISTS(SELECT 1 FROM p WHERE p.x = b.x + 1)",
        "WITH b AS (SELECT t.v AS x FROM (VALUES (2), (3)) AS t(v)) SELECT b.x FROM b WHERE "
        "EXISTS(SELECT 1 FROM b AS p WHERE p.x = b.x + 1)"},
       ""},
      {{renames,
        "WITH a AS (SELECT 1 AS x, 2 AS k), b AS (SELECT a.x AS y, a.k FROM a) SELECT b.y, b.k "
        "FROM b",
        "WITH a AS (SELECT 1 AS y, 2 AS k) SELECT a.y, a.k FROM a"},
       ""},
      // x is read twice: it keeps its name.
      {{renames,
        "WITH a AS (SELECT 1 AS x, 2 AS k), b AS (SELECT a.x AS y, a.k FROM a), c AS (SELECT a.x "
        "FROM a) SELECT b.y, c.x FROM b CROSS JOIN c",
        nullptr},
       ""},
      // A table alias that renames the columns reads every column under other names.
      {{prune, "WITH a AS (SELECT 1 AS x, 'b' AS y) SELECT q.x FROM a AS q(y, x)", nullptr}, ""},
      {{casts,
        "WITH a AS (SELECT CAST(1 AS INT) AS x, CAST(2 AS TEXT) AS y) SELECT CAST(q.x AS INT) AS "
        "z FROM a AS q(y, x)",
        nullptr},
       ""},
      {{stars,
        "WITH a AS (SELECT 1 AS x, 2 AS y), b AS (SELECT 3 AS z, q.x, q.y FROM a AS q(y, x)) "
        "SELECT b.x - b.y AS d FROM b",
        nullptr},
       ""},
      {{root, "WITH a AS (SELECT 2 AS y, 1 AS x) SELECT a.x, a.y FROM a",
        "WITH a AS (SELECT 1 AS x, 2 AS y) SELECT a.* FROM a"},
       ""},
      {{root, "WITH a AS (SELECT 2 AS y, 1 AS x) SELECT a.x, a.y FROM a WHERE a.x > 0", nullptr},
       ""},
  };
  testing::DuckDb db;
  for (const auto& [c, prefix] : cases) {
    const std::string sql = prefix + c.sql;
    SCOPED_TRACE(sql);
    const NodePtr tree = parse_one(sql, "duckdb");
    const std::string before = tree->sql("duckdb");
    const std::string out = c.rule(tree)->sql("duckdb");
    EXPECT_EQ(out, c.expected ? prefix + c.expected : before);
    EXPECT_EQ(sorted_rows(db, out), sorted_rows(db, before));
    EXPECT_EQ(sorted_rows(db, before).rfind("ERROR", 0), std::string::npos);
  }
  // Where quoting decides a name, `q."X" AS X` keeps its alias.
  EXPECT_EQ(
      unalias_same_names(parse_one("SELECT a.\"X\" AS X FROM a", "trino"), "trino")->sql("trino"),
      "SELECT a.\"X\" AS X FROM a");
}

// A stand-in star gives what the rule gives for its columns listed: starred where the rule stars
// them, listed where a reader sees their order, where they do not match the source or where the
// rule does not apply.
TEST(Optimizer, CarriedStandInsGiveWhatTheListedColumnsGive) {
  const std::vector<std::string> xy = {"x", "y"}, zyx = {"z", "y", "x"}, x = {"x"},
                                 xyq = {"x", "y", "q"}, xx = {"x", "x"};
  struct StandInCase {
    const char* with_stand_ins; // __S1__.* and __S2__.* stand for the names below
    const std::vector<std::string>* s1;
    const std::vector<std::string>* s2;
    const char* listed;
  };
  const char* a = "WITH a AS (SELECT 1 AS \"x\", 2 AS \"y\"), ";
  const StandInCase cases[] = {
      // Both starred, whatever the order of the names.
      {"b AS (SELECT \"x\" + 1 AS \"z\", __S1__.* FROM a), c AS (SELECT \"z\" * 2 AS \"w\", "
       "__S2__.* FROM b) SELECT \"w\", \"x\" FROM c",
       &xy, &zyx,
       "b AS (SELECT \"x\" + 1 AS \"z\", \"x\", \"y\" FROM a), c AS (SELECT \"z\" * 2 AS \"w\", "
       "\"z\", \"y\", \"x\" FROM b) SELECT \"w\", \"x\" FROM c"},
      // The root's star shows c's order: c stays listed, b is starred all the same.
      {"b AS (SELECT \"x\" + 1 AS \"z\", __S1__.* FROM a), c AS (SELECT \"z\" * 2 AS \"w\", "
       "__S2__.* FROM b) SELECT * FROM c",
       &xy, &zyx,
       "b AS (SELECT \"x\" + 1 AS \"z\", \"x\", \"y\" FROM a), c AS (SELECT \"z\" * 2 AS \"w\", "
       "\"z\", \"y\", \"x\" FROM b) SELECT * FROM c"},
      // Short of a source column, with one of its own, or with one twice.
      {"b AS (SELECT \"x\" + 1 AS \"z\", __S1__.* FROM a) SELECT \"z\" FROM b", &x, nullptr,
       "b AS (SELECT \"x\" + 1 AS \"z\", \"x\" FROM a) SELECT \"z\" FROM b"},
      {"b AS (SELECT \"x\" + 1 AS \"z\", __S1__.* FROM a) SELECT \"z\" FROM b", &xyq, nullptr,
       "b AS (SELECT \"x\" + 1 AS \"z\", \"x\", \"y\", \"q\" FROM a) SELECT \"z\" FROM b"},
      {"b AS (SELECT \"x\" + 1 AS \"z\", __S1__.* FROM a) SELECT \"z\" FROM b", &xx, nullptr,
       "b AS (SELECT \"x\" + 1 AS \"z\", \"x\", \"x\" FROM a) SELECT \"z\" FROM b"},
      // Listed, the names are unqualified reads: one that names a table reads it as a row,
      // which keeps that CTE's columns listed.
      {"\"x\" AS (SELECT a.\"x\" + 5 AS \"v\", a.\"x\", a.\"y\" FROM a), b AS (SELECT 1 AS "
       "\"z\", __S1__.* FROM a) SELECT b.\"z\", \"x\".\"v\" FROM b CROSS JOIN \"x\"",
       &xy, nullptr,
       "\"x\" AS (SELECT a.\"x\" + 5 AS \"v\", a.\"x\", a.\"y\" FROM a), b AS (SELECT 1 AS "
       "\"z\", \"x\", \"y\" FROM a) SELECT b.\"z\", \"x\".\"v\" FROM b CROSS JOIN \"x\""},
      // Carrying all and computing nothing, the CTE goes.
      {"b AS (SELECT __S1__.* FROM a) SELECT \"y\" FROM b", &xy, nullptr,
       "b AS (SELECT \"x\", \"y\" FROM a) SELECT \"y\" FROM b"},
      // Outside the root's WITH block, a stand-in is listed.
      {"b AS (SELECT 1 AS \"k\") SELECT s.\"x\" FROM (SELECT 3 AS \"z\", __S1__.* FROM a) AS s",
       &xy, nullptr,
       "b AS (SELECT 1 AS \"k\") SELECT s.\"x\" FROM (SELECT 3 AS \"z\", \"x\", \"y\" FROM a) AS "
       "s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.with_stand_ins);
    CarriedStandIns stand_ins = {{"__S1__", c.s1}};
    if (c.s2)
      stand_ins.emplace("__S2__", c.s2);
    const std::string listed = std::string(a) + c.listed;
    const std::string with_stand_ins = std::string(a) + c.with_stand_ins;
    EXPECT_EQ(list_carried_stand_ins(parse_one(with_stand_ins, "duckdb"), stand_ins)->sql("duckdb"),
              parse_one(listed, "duckdb")->sql("duckdb"));
    EXPECT_EQ(star_carried_columns(parse_one(with_stand_ins, "duckdb"), stand_ins)->sql("duckdb"),
              star_carried_columns(parse_one(listed, "duckdb"))->sql("duckdb"));
  }
  // No WITH block: listed.
  const NodePtr plain = parse_one("SELECT 3 AS \"z\", __S1__.* FROM t", "duckdb");
  EXPECT_EQ(star_carried_columns(plain, {{"__S1__", &xy}})->sql("duckdb"),
            "SELECT 3 AS \"z\", \"x\", \"y\" FROM t");
}

// A long chain of CTEs, each computing one column and carrying its source's: stand-ins that
// carry the whole source in another order, plain stars, a stand-in short of a column, one with a
// name an earlier source had and one that repeats a name (whose readers then read a source with a
// name twice). Each gives what the listed chain gives, and so with the bases a builder would
// give wherever a list holds only names its source gives (then read by counts where it holds
// them all).
TEST(Optimizer, CarriedStandInsAlongALongChain) {
  std::deque<std::vector<std::string>> lists;
  CarriedStandIns stand_ins;
  CarriedStandInBases bases;
  const std::vector<std::string>* previous = nullptr; // the list of the CTE before, if any
  std::vector<std::string> outputs = {"c0", "d"};
  std::string with = "WITH s0 AS (SELECT 1 AS \"c0\", 2 AS \"d\")";
  std::string listed = with;
  const int n = 60;
  for (int i = 1; i <= n; ++i) {
    const std::string prev = "s" + std::to_string(i - 1);
    const std::string c = "\"c" + std::to_string(i) + "\"";
    const std::string head = ", s" + std::to_string(i) + " AS (SELECT " + prev + ".\"c" +
                             std::to_string(i - 1) + "\" + 1 AS " + c + ", ";
    const std::string tail = " FROM " + prev + ")";
    std::vector<std::string> carried = outputs;
    if (i % 7 == 0) {
      with += head + prev + ".*" + tail;
      listed += head + prev + ".*" + tail;
      previous = nullptr;
    } else {
      std::sort(carried.begin(), carried.end());
      if (i % 11 == 0)
        std::erase(carried, "d");
      if (i % 11 == 1 && i > 1)
        carried.push_back("d"); // a name the source had before: one of this CTE's own
      if (i % 13 == 0)
        carried.push_back("c" + std::to_string(i));
      const std::string marker = "__S" + std::to_string(i) + "__";
      const std::vector<std::string>* list = &lists.emplace_back(carried);
      stand_ins.emplace(marker, list);
      const bool from_source = std::all_of(carried.begin(), carried.end(), [&](const auto& name) {
        return std::count(carried.begin(), carried.end(), name) == 1 &&
               std::count(outputs.begin(), outputs.end(), name) == 1;
      });
      if (previous && from_source)
        bases.emplace(list, previous);
      previous = list;
      std::string names;
      for (const std::string& name : carried)
        names += (names.empty() ? "\"" : ", \"") + name + "\"";
      with += head + marker + ".*" + tail;
      listed += head + names + tail;
    }
    outputs = carried;
    outputs.insert(outputs.begin(), "c" + std::to_string(i));
  }
  const std::string last = " SELECT \"c" + std::to_string(n) + "\" FROM s" + std::to_string(n);
  const std::string out =
      star_carried_columns(parse_one(with + last, "duckdb"), stand_ins)->sql("duckdb");
  EXPECT_EQ(out, star_carried_columns(parse_one(listed + last, "duckdb"))->sql("duckdb"));
  EXPECT_GE(bases.size(), std::size_t{5});
  EXPECT_EQ(star_carried_columns(parse_one(with + last, "duckdb"), stand_ins, bases)->sql("duckdb"),
            out);
  // Starred where the source is carried whole and once, listed where it is not.
  EXPECT_NE(out.find("\"c2\", s1.*"), std::string::npos) << out;
  EXPECT_NE(out.find("\"c12\", \"d\", s11.*"), std::string::npos) << out;
  EXPECT_EQ(out.find("\"c11\", s10.*"), std::string::npos) << out;
  EXPECT_EQ(out.find("\"c15\", s14.*"), std::string::npos) << out;
}

// A chain whose every list has the one before as base, as a builder gives them: each carries
// what its source gives, except that a few drop a name no later CTE needs (those stay listed,
// and the next one is matched name by name). With or without the bases, the listed chain's SQL.
TEST(Optimizer, CarriedStandInBasesGiveWhatTheListedColumnsGive) {
  std::deque<std::vector<std::string>> lists;
  CarriedStandIns stand_ins;
  CarriedStandInBases bases;
  std::vector<std::string> outputs = {"c0", "d"};
  std::string with = "WITH s0 AS (SELECT 1 AS \"c0\", 2 AS \"d\")";
  std::string listed = with;
  const int n = 120;
  for (int i = 1; i <= n; ++i) {
    const std::string prev = "s" + std::to_string(i - 1);
    const std::string head = ", s" + std::to_string(i) + " AS (SELECT " + prev + ".\"c" +
                             std::to_string(i - 1) + "\" + 1 AS \"c" + std::to_string(i) + "\", ";
    std::vector<std::string> carried = outputs;
    std::sort(carried.begin(), carried.end());
    if (i % 40 == 0)
      std::erase(carried, "c" + std::to_string(i - 30));
    const std::vector<std::string>* list = &lists.emplace_back(carried);
    if (i > 1)
      bases.emplace(list, &lists[lists.size() - 2]);
    const std::string marker = "__S" + std::to_string(i) + "__";
    stand_ins.emplace(marker, list);
    std::string names;
    for (const std::string& name : carried)
      names += (names.empty() ? "\"" : ", \"") + name + "\"";
    with += head + marker + ".* FROM " + prev + ")";
    listed += head + names + " FROM " + prev + ")";
    outputs = carried;
    outputs.insert(outputs.begin(), "c" + std::to_string(i));
  }
  for (const char* last : {" SELECT \"c120\", \"d\" FROM s120", " SELECT * FROM s120"}) {
    SCOPED_TRACE(last);
    const std::string expected =
        star_carried_columns(parse_one(listed + last, "duckdb"))->sql("duckdb");
    EXPECT_EQ(
        star_carried_columns(parse_one(with + last, "duckdb"), stand_ins, bases)->sql("duckdb"),
        expected);
    EXPECT_EQ(star_carried_columns(parse_one(with + last, "duckdb"), stand_ins)->sql("duckdb"),
              expected);
  }
  const std::string out =
      star_carried_columns(parse_one(with + " SELECT \"c120\" FROM s120", "duckdb"), stand_ins,
                           bases)
          ->sql("duckdb");
  EXPECT_NE(out.find("\"c2\", s1.*"), std::string::npos) << out;
  EXPECT_NE(out.find("\"c41\", s40.*"), std::string::npos) << out;
  EXPECT_EQ(out.find("\"c40\", s39.*"), std::string::npos) << out;
}

// The reshaped text reads back as itself in each dialect the engine writes.
TEST(Optimizer, CarriedStarsReadBackInEveryDialect) {
  const char* sql =
      "WITH a AS (SELECT CAST(1 AS BIGINT) AS x), b AS (SELECT CAST(a.x + CAST(1 AS BIGINT) AS "
      "BIGINT) AS y, a.x AS x FROM a), c AS (SELECT b.y + 1 AS z, b.x, b.y FROM b) SELECT c.x, "
      "c.y, c.z FROM c";
  for (const char* dialect : {"duckdb", "trino", "bigquery", "postgres"}) {
    SCOPED_TRACE(dialect);
    const std::string out = optimize(parse_one(sql, dialect), dialect)->sql(dialect);
    EXPECT_NE(out.find("a.*"), std::string::npos) << out;
    EXPECT_NE(out.find("b.*"), std::string::npos) << out;
    EXPECT_EQ(out.find("CAST(a.x"), std::string::npos) << out;
    EXPECT_EQ(parse_one(out, dialect)->sql(dialect), out);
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

// The rules on the tree itself give what they give on a copy, and the tree is then the result.
TEST(Optimizer, OptimizeInPlaceMatchesTheCopy) {
  const char* const cases[] = {
      "WITH u AS (SELECT 1) SELECT a FROM t WHERE TRUE AND (b = 1)",
      "WITH a AS (SELECT CAST(1 AS BIGINT) AS x), b AS (SELECT CAST(a.x + CAST(1 AS BIGINT) AS "
      "BIGINT) AS y, a.x AS x FROM a), c AS (SELECT b.y + 1 AS z, b.x, b.y FROM b) SELECT c.x, "
      "c.y, c.z FROM c",
      "WITH a AS (SELECT 1 AS x, 2 AS y), b AS (SELECT a.x + 1 AS z, a.y FROM a) SELECT b.z + "
      "b.y AS w FROM b",
      "WITH a AS (SELECT 1 AS x), b AS (SELECT a.x AS y FROM a) SELECT b.y FROM b",
  };
  for (const char* sql : cases) {
    SCOPED_TRACE(sql);
    const std::string copied = optimize(parse_one(sql, "duckdb"), "duckdb")->sql("duckdb");
    NodePtr tree = parse_one(sql, "duckdb");
    NodePtr out = optimize_in_place(tree, "duckdb");
    EXPECT_EQ(out->sql("duckdb"), copied);
    EXPECT_EQ(tree.get(), out.get());
  }
  EXPECT_EQ(optimize_in_place(nullptr, "duckdb"), nullptr);
}

} // namespace
} // namespace sqltree
