// Requests whose DuckDB SQL would open a WITH block of hundreds of CTEs (a chain of EXTENDs, a
// long chain of features that read each other): the block is shortened into runs of derived
// tables, the rows stay those of every other request shape (worked out by hand, on both emitters
// and at every optimisation level), and the shortening itself, applied to the SQL of ordinary
// requests of every kind, gives DuckDB's rows of the SQL it started from.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/sqlg/optimization/fold_cte_runs.h"
#include "components/translator/sqlg/optimization/materialize_window_runs.h"
#include "components/translator/sqlg/render.h"
#include "sqltree/optimizer.h"
#include "sqltree/parser.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = functions::sql::testing_support;
namespace opt = sqlg::optimization;
using Rows = std::vector<std::string>;

class LongWithBlocks : public ts::CatalogueRequestTest {};

std::size_t ctes_of(const std::string& sql) {
  return sqltree::parse_one(sql, "duckdb")->find_all({sqltree::Kind::CTE}).size();
}

// `n` EXTENDs, each adding one field to the row the one before made.
std::string extend_chain(int n) {
  std::string q = "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), base := ROW(buyer AS "
                  "uid, order_id AS oid), customer_id := INPUT(BIGINT), score := customer_id * 10";
  std::string prev = "base";
  for (int i = 1; i <= n; ++i) {
    const std::string e = "e" + std::to_string(i);
    q += ", " + e + " := EXTEND(" + prev + " WITH score AS s" + std::to_string(i) +
         " VIA uid BIND TO customer_id)";
    prev = e;
  }
  return q + " SELECT order_id, final_row := " + prev +
         " FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9)]), NESTED "
         "customer_id := BIND_VALUES(ARRAY[7, 8]);";
}

// `n` features over a bound input, each the one before plus one, every one selected.
std::string feature_chain(int n) {
  std::string q = "WITH x := INPUT(BIGINT) SELECT x, f0 := x";
  for (int i = 1; i < n; ++i)
    q += ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + 1";
  return q + " FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT, 40]);";
}

TEST_F(LongWithBlocks, ChainedExtendsKeepEveryFieldAndRow) {
  // A chain longer than 64 steps holds some of its steps' field lists whole again.
  for (const int chain : {30, 70}) {
    SCOPED_TRACE(chain);
    // Each added field is computed from the row's own key: customer 9, whom the nested binding
    // does not list, gets one too, as in a chain of one.
    auto row = [chain](int uid, int oid, const char* score) {
      std::string r = std::to_string(oid) + "|{'uid': " + std::to_string(uid) +
                      ", 'oid': " + std::to_string(oid);
      for (int i = 1; i <= chain; ++i)
        r += ", 's" + std::to_string(i) + "': " + score;
      return r + "}";
    };
    const std::string query = extend_chain(chain);
    EXPECT_EQ(ts::rows_on_both_emitters(query, "q.ORDER_ID, CAST(q.FINAL_ROW AS VARCHAR)"),
              (Rows{row(7, 1, "70"), row(8, 2, "80"), row(9, 3, "90")}));
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      EXPECT_LT(ctes_of(ts::compile_request(query, LanguageEnum::DUCKDB, emitter)),
                opt::FoldCteRunsLimits{}.min_ctes);
  }
}

TEST_F(LongWithBlocks, FeatureChainsKeepTheirValuesAndNulls) {
  const std::string query = feature_chain(150);
  EXPECT_EQ(ts::rows_on_both_emitters(query, "q.X, q.F0, q.F75, q.F149"),
            (Rows{"1|1|76|150", "40|40|115|189", "NULL|NULL|NULL|NULL"}));
  // The other back ends keep their blocks as written.
  const std::string trino = ts::compile_request(query, LanguageEnum::TRINO, SqlEmitter::SQLGLOT);
  EXPECT_GE(sqltree::parse_one(trino, "trino")->find_all({sqltree::Kind::CTE}).size(), 150u);
}

// Requests of every shape the engine lays out, shortened however short their blocks: DuckDB
// gives the rows of the SQL as the emitters wrote it.
TEST_F(LongWithBlocks, ShorteningKeepsTheRowsOfEveryRequestShape) {
  const std::vector<std::string> requests = {
      // A lookup selected beside its key, with a customer that has no row.
      "WITH customer_id := INPUT(BIGINT), order_id := INPUT(BIGINT), order_customer := "
      "INPUT(BIGINT), tier := CASE WHEN customer_id > 7 THEN 'gold' ELSE 'basic' END SELECT "
      "order_id, order_customer, t := RELATED(tier VIA order_customer), t2 := "
      "RELATED_EXTEND(tier VIA order_customer) FOR (order_id, order_customer) := "
      "BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8), ROW(3, 9)]), NESTED customer_id := "
      "BIND_VALUES(ARRAY[7, 8]);",
      // Two aggregates of one grouping, and a binder column nothing reads.
      "WITH user_id := INPUT(BIGINT), amount := INPUT(BIGINT), note := INPUT(VARCHAR) SELECT "
      "user_id, total := SUM(amount) GROUP BY user_id, top := MAX(amount) GROUP BY user_id FOR "
      "(user_id, amount, note) := BIND_VALUES(ARRAY[ROW(1, 10, 'a'), ROW(1, NULL::BIGINT, 'b'), "
      "ROW(2, 5, 'c')]);",
      // One feature over another's result: an EXTEND of an EXTEND, and a TRANSFORM of its array.
      "WITH order_id := INPUT(BIGINT), items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>), "
      "user_id := INPUT(BIGINT), doubled := user_id * 2, e1 := EXTEND(items WITH doubled AS d "
      "VIA uid BIND TO user_id), e2 := EXTEND(e1 WITH doubled AS d2 VIA uid BIND TO user_id) "
      "SELECT order_id, e2, t := TRANSFORM(e2 USING (SELECT qty, d2 ORDER BY qty DESC)) FOR "
      "(order_id, items) := BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW(7 AS uid, 1 AS qty), ROW(8 AS "
      "uid, 2 AS qty)]), ROW(2, ARRAY[]::ARRAY<ROW<uid BIGINT, qty BIGINT>>)]);",
      // TRANSFORM with grouping and limits over arrays computed from the input.
      "WITH id := INPUT(BIGINT), items := ZIP(ARRAY_SLICE(ARRAY[id, id * 10, id * 100, 7], 1, "
      "id) AS amount, ARRAY_SLICE(ARRAY['a', 'b', 'a', 'b'], 1, id) AS cat) SELECT id, totals := "
      "TRANSFORM(items USING (SELECT cat, total := SUM(amount) GROUP BY cat ORDER BY cat DESC)), "
      "top := TRANSFORM(items USING (SELECT amount ORDER BY amount DESC LIMIT 2)) FOR id := "
      "BIND_VALUES(ARRAY[0, 1, 3]);",
      // A window over bound rows with a NULL value.
      "WITH g := INPUT(BIGINT), id := INPUT(BIGINT), v := INPUT(BIGINT) SELECT g, id, r := "
      "LAG(v, 1) OVER (PARTITION BY g ORDER BY id ASC) FOR (g, id, v) := "
      "BIND_VALUES(ARRAY[ROW(1, 1, 30), ROW(1, 2, NULL::BIGINT), ROW(2, 1, 7)]);",
      "SELECT r := ROW(1 AS n).RECURSE(SELECT prev[n] * 2 AS n MAX_LEVEL 3);",
      "WITH g := INPUT(BIGINT) SELECT g, x := ARRAY_MERGE(ARRAY[ROW(g AS a_key, 'A' AS letter)], "
      "ARRAY[ROW(1 AS b_key, g AS tag)] ON a_key >= b_key) FOR g := BIND_VALUES(ARRAY[1, 2]);",
      extend_chain(3),
  };
  for (const std::string& request : requests)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const char* level : {"default", "none", "flat_collapsed_opt"}) {
        SCOPED_TRACE(request + (emitter == SqlEmitter::JINJA ? " (template, " : " (tree, ") +
                     level + ")");
        const std::string sql = ts::compile_request(request, LanguageEnum::DUCKDB, emitter, level);
        const std::string shortened = sqlg::sqlglot_expression_to_sql(
            *opt::fold_cte_runs(sqltree::parse_one(sql, "duckdb"), {.min_ctes = 1}), "duckdb",
            /*pretty=*/true);
        const std::string starred = sqlg::sqlglot_expression_to_sql(
            *sqltree::star_carried_columns(sqltree::parse_one(sql, "duckdb")), "duckdb",
            /*pretty=*/true);
        const Rows rows = ts::duckdb_rows("SELECT * FROM (" + sql + ") ORDER BY ALL");
        ASSERT_FALSE(rows.empty());
        EXPECT_FALSE(rows.front().starts_with("error: ")) << rows.front();
        EXPECT_EQ(ts::duckdb_rows("SELECT * FROM (" + shortened + ") ORDER BY ALL"), rows)
            << shortened;
        EXPECT_EQ(ts::duckdb_rows("SELECT * FROM (" + starred + ") ORDER BY ALL"), rows) << starred;
      }
}

// What stays a CTE: one read twice, a recursive block, one with a materialisation hint; runs nest
// only as deep as the limits allow.
TEST_F(LongWithBlocks, ShorteningKeepsWhatItCannotMove) {
  auto shortened = [](const std::string& sql, opt::FoldCteRunsLimits limits) {
    return sqlg::sqlglot_expression_to_sql(
        *opt::fold_cte_runs(sqltree::parse_one(sql, "duckdb"), limits), "duckdb",
        /*pretty=*/false);
  };
  const opt::FoldCteRunsLimits any{.min_ctes = 1};
  struct Case {
    std::string sql;
    opt::FoldCteRunsLimits limits;
    std::size_t ctes_left;
  };
  std::string chain = "WITH c0 AS (SELECT 1 AS a)";
  for (int i = 1; i < 40; ++i)
    chain +=
        ", c" + std::to_string(i) + " AS (SELECT a + 1 AS a FROM c" + std::to_string(i - 1) + ")";
  chain += " SELECT a FROM c39";
  const std::vector<Case> cases = {
      {"WITH a AS (SELECT 1 AS x), b AS (SELECT x FROM a) SELECT b.x, c.x FROM b, a AS c", any, 1},
      {"WITH a AS (SELECT 2 AS x), b AS (SELECT x + 1 AS x FROM a) SELECT * FROM b AS b1 JOIN b "
       "AS b2 ON b1.x = b2.x",
       any, 1},
      {"WITH RECURSIVE r AS (SELECT 1 AS n UNION ALL SELECT n + 1 FROM r WHERE n < 3), s AS "
       "(SELECT n FROM r) SELECT SUM(n) FROM s",
       any, 2},
      {"WITH a AS MATERIALIZED (SELECT 5 AS x), b AS (SELECT x FROM a) SELECT x FROM b", any, 1},
      // A column list of its own goes with the derived table.
      {"WITH a(x, y) AS (SELECT 1, 2) SELECT x + y FROM a", any, 0},
      {chain, any, 1},
      {chain, {.min_ctes = 1, .max_nesting = 4}, 8},
      {chain, {.min_ctes = 41}, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string out = shortened(c.sql, c.limits);
    EXPECT_EQ(ctes_of(out), c.ctes_left) << out;
    EXPECT_EQ(ts::duckdb_rows(out), ts::duckdb_rows(c.sql)) << out;
  }
}

// A step that carries every column of the one before, qualified or not, writes them as its
// star; a step whose column order is read (by a `*`, a set operation, a column list of its own)
// or that does more than carry them (grouping, some of them) keeps its list. The rows stay.
TEST_F(LongWithBlocks, CarriedColumnsAreWrittenAsAStarWhereTheirOrderIsNotRead) {
  const std::string base = "WITH a AS (SELECT 1 AS x, 2 AS y), ";
  struct Case {
    std::string sql;
    bool starred; // whether a step's columns became its source's star (or the step went)
  };
  const std::vector<Case> cases = {
      {base + "b AS (SELECT x + y AS z, x, y FROM a), c AS (SELECT z * 2 AS w, y, z, x FROM b) "
              "SELECT w, x, y, z FROM c",
       true},

      // Read by a `*`: its order is the query's.
      {base + "b AS (SELECT x + y AS z, y, x FROM a) SELECT * FROM b", false},
      // Arms of a set operation pair their columns by position.
      {base + "b AS (SELECT y, x FROM a UNION ALL SELECT x, y FROM a) SELECT y, x FROM b", false},
      {base + "b AS (SELECT y, x FROM a) SELECT y, x FROM b UNION ALL SELECT x, y FROM b", true},
      {base + "b(p, q) AS (SELECT y, x FROM a) SELECT p, q FROM b", false},
      {base + "b AS (SELECT x, y, COUNT(*) AS n FROM a GROUP BY x, y) SELECT x, y, n FROM b",
       false},
      {base + "b AS (SELECT x + 1 AS z, x FROM a) SELECT z, x FROM b", false},
      {base + "b AS (SELECT x, y, x AS x2 FROM a) SELECT x, y, x2 FROM b", true},
      {base + "b AS (SELECT DISTINCT y, x FROM a) SELECT y, x FROM b", false},
      // A table read as a row of its columns.
      {base + "b AS (SELECT y, x FROM a) SELECT b FROM b", false},
      // A WITH of its own inside a step leaves the steps around it to the rule.
      {base + "b AS (SELECT x + y AS z, x, y FROM a), c AS (SELECT z, y, x, (WITH RECURSIVE "
              "r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 3) SELECT MAX(n) FROM r) "
              "AS m FROM b) SELECT m, x, y, z FROM c",
       true},
      // A star over a nested CTE that reads a step by its star shows the step's order.
      {base + "b AS (SELECT y, x FROM a) SELECT * FROM (WITH r AS (SELECT * FROM b) SELECT * "
              "FROM r) AS s",
       false},
      // A nested CTE named as a step, or as the step's source, is read where it is named.
      {base + "p AS (SELECT a.* FROM a), c AS (SELECT x, y FROM p) SELECT x, y, (WITH p AS "
              "(SELECT 9 AS x) SELECT x FROM p) AS z FROM c",
       true},
      {base + "c AS (WITH a AS (SELECT 9 AS x, 8 AS y, 7 AS w) SELECT x, y FROM a) SELECT x, y "
              "FROM c",
       false},
      {base + "p AS (SELECT a.* FROM a) SELECT x, (WITH a AS (SELECT 9 AS x) SELECT x FROM p) "
              "AS z FROM p",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    const std::string out = sqlg::sqlglot_expression_to_sql(
        *sqltree::star_carried_columns(sqltree::parse_one(c.sql, "duckdb")), "duckdb",
        /*pretty=*/false);
    const std::string plain =
        sqlg::sqlglot_expression_to_sql(*sqltree::parse_one(c.sql, "duckdb"), "duckdb", false);
    EXPECT_EQ(out != plain, c.starred) << out;
    EXPECT_EQ(ts::duckdb_rows(out), ts::duckdb_rows(c.sql)) << out;
  }
  // A chain of selected features runs with its values, carried as `*` on both emitters.
  const std::string query = feature_chain(120);
  EXPECT_EQ(ts::rows_on_both_emitters(query, "q.X, q.F0, q.F60, q.F119"),
            (Rows{"1|1|61|120", "40|40|100|159", "NULL|NULL|NULL|NULL"}));
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_NE(ts::compile_request(query, LanguageEnum::DUCKDB, emitter).find(".*\n"),
              std::string::npos);
  // The syntax tree carries them so on every back end; BigQuery gives the same rows (a shorter
  // chain: the evaluator reads long WITH blocks slowly).
  const std::string bigquery =
      ts::compile_request(feature_chain(66), LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT);
  EXPECT_NE(bigquery.find(".*\n"), std::string::npos);
  std::vector<std::string> rows = tarnvale::testing_support::googlesql::rows_of_each(
                                      {"SELECT q.X, q.F0, q.F65 FROM (\n" + bigquery + "\n) AS q"})
                                      .at(0);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (Rows{"1|1|66", "40|40|105", "NULL|NULL|NULL"})) << bigquery;
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION})
    EXPECT_NE(ts::compile_request(query, language, SqlEmitter::SQLGLOT).find(".*\n"),
              std::string::npos);
}

TEST_F(LongWithBlocks, ARecursionBesideAChainLeavesTheChainCarriedAsAStar) {
  // The recursion brings a WITH RECURSIVE of its own into one step.
  std::string query = feature_chain(80);
  query.insert(query.find(" FOR "), ", w := ROW(x AS n).RECURSE(SELECT prev[n] * 2 AS n MAX_LEVEL "
                                    "2), top := f79 + 1");
  EXPECT_EQ(ts::rows_on_both_emitters(query, "q.X, q.F79, q.TOP, to_json(q.W)"),
            (Rows{"1|80|81|[{\"level\":0,\"is_cycle\":false,\"n\":1},{\"level\":1,\"is_cycle\":"
                  "false,\"n\":2},{\"level\":2,\"is_cycle\":false,"
                  "\"n\":4}]",
                  "40|119|120|[{\"level\":0,\"is_cycle\":false,\"n\":40},{\"level\":1,\"is_cycle\":"
                  "false,\"n\":80},{\"level\":2,\"is_cycle\":false,"
                  "\"n\":160}]",
                  "NULL|NULL|NULL|[{\"level\":0,\"is_cycle\":false,\"n\":null},{\"level\":1,\"is_"
                  "cycle\":false,\"n\":null},"
                  "{\"level\":2,\"is_cycle\":false,\"n\":null}]"}));
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
    EXPECT_NE(sql.find("WITH RECURSIVE"), std::string::npos) << sql;
    EXPECT_NE(sql.find(".*\n"), std::string::npos) << sql;
  }
}

// The SQL less the comment a template compilation in debug mode writes above each CTE.
std::string without_cte_comments(const std::string& sql) {
  static constexpr std::string_view kComment = "/* query_path: ";
  std::string out;
  for (std::size_t at = 0; at < sql.size();) {
    std::size_t end = sql.find('\n', at);
    end = end == std::string::npos ? sql.size() : end + 1;
    if (!std::string_view(sql).substr(at, end - at).starts_with(kComment))
      out.append(sql, at, end - at);
    at = end;
  }
  return out;
}

// While a query is built, each emitter writes the columns a step carries as one stand-in; what
// it answers is the SQL of the columns listed, starred by the rule above where the block is long:
// as a request in debug mode writes it, which lists every column as it builds (the template
// compilation adds a comment to each CTE there).
TEST_F(LongWithBlocks, CarriedStandInsGiveTheSqlOfTheListedColumns) {
  auto chain = [](int n, const std::string& select, const std::string& tail) {
    std::string q = "WITH x := INPUT(BIGINT), f0 := x";
    for (int i = 1; i < n; ++i)
      q += ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + x";
    return q + " SELECT " + select + " FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT, 40])" + tail +
           ";";
  };
  const std::vector<std::string> queries = {
      feature_chain(10),
      feature_chain(63),
      feature_chain(64),
      feature_chain(120),
      // Only some features selected; a filter and an order on the last steps.
      chain(90, "x, f3, f40, f89", ""),
      chain(90, "x, f0, f1, f2, f50, f89", " WHERE f89 > 100 ORDER BY f50 DESC"),
      // Long runs of steps that carry all they read, between steps that drop what no later
      // one reads.
      chain(160, "x, f0, f20, f21, f75, f76, f159", ""),
  };
  for (const std::string& query : queries)
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA})
      for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY,
                                    LanguageEnum::TRINO, LanguageEnum::DATAFUSION}) {
        SCOPED_TRACE(query.substr(0, 80) + " on " + std::string(shared::member_name(language)) +
                     " by " + std::string(shared::member_name(emitter)));
        EXPECT_EQ(ts::compile_request(query, language, emitter),
                  without_cte_comments(
                      ts::compile_request(query, language, emitter, "default", "debug")));
      }
  EXPECT_EQ(ts::rows_on_both_emitters(
                chain(90, "x, f0, f1, f2, f50, f89", " WHERE f89 > 100 ORDER BY f50 DESC"),
                "q.X, q.F2, q.F89"),
            (Rows{"40|120|3600"}));
}

// `n` windows, each over the one before: the largest value of the row and the one before it, plus
// one. After `n` steps a row holds the largest value of its last n + 1 rows plus n, NULL when all
// are NULL; a LAG with a default reads the last step.
std::string window_chain(int n) {
  std::string q = "WITH g := INPUT(BIGINT), id := INPUT(BIGINT), v := INPUT(BIGINT), w0 := v";
  for (int i = 1; i <= n; ++i)
    q += ", w" + std::to_string(i) + " := MAX(w" + std::to_string(i - 1) +
         ") OVER (PARTITION BY g ORDER BY id ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) + 1";
  return q + ", r := LAG(w" + std::to_string(n) + ", 1, -1) OVER (PARTITION BY g ORDER BY id) " +
         "SELECT g, id, wn := w" + std::to_string(n) +
         ", r FOR (g, id, v) := BIND_VALUES(ARRAY[ROW(1, 1, 3), ROW(1, 2, NULL::BIGINT), ROW(1, "
         "3, 5), ROW(1, 4, 1), ROW(2, 1, NULL::BIGINT), ROW(2, 2, NULL::BIGINT), ROW(NULL::BIGINT, "
         "1, 2)]) WHERE id > 0;";
}

// The same chain inside a TRANSFORM's inner query, ordered by the element's id: the largest value
// so far plus n.
std::string transform_window_chain(int n) {
  std::string q =
      "WITH k := INPUT(BIGINT), ids := INPUT(ARRAY<BIGINT>), xs := INPUT(ARRAY<BIGINT>) "
      "SELECT k, t := TRANSFORM(ZIP(ids AS i, xs AS x) USING (WITH w0 := x";
  for (int i = 1; i <= n; ++i)
    q += ", w" + std::to_string(i) + " := MAX(w" + std::to_string(i - 1) +
         ") OVER (ORDER BY i ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) + 1";
  return q + " SELECT i, wn := w" + std::to_string(n) +
         " ORDER BY i)) FOR (k, ids, xs) := BIND_VALUES(ARRAY[ROW(1, ARRAY[1, 2, 3, 4], ARRAY[3, "
         "NULL::BIGINT, 5, 1]), ROW(2, ARRAY[]::ARRAY<BIGINT>, ARRAY[]::ARRAY<BIGINT>)]);";
}

// DuckDB's planning time doubles with each window stacked over another (a chain of 40 does not
// finish): a long run of windows, in the request or in a TRANSFORM's inner query, is cut by
// MATERIALIZED CTEs on both emitters at every level, and the rows are those of the chain.
TEST_F(LongWithBlocks, ALongChainOfWindowsIsCutIntoRunsDuckDbPlansInGoodTime) {
  const std::string query = window_chain(48);
  const std::string transform = transform_window_chain(24);
  for (const char* level : {"default", "none", "flat_collapsed_opt"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const auto& [request, least] :
           {std::pair<const std::string&, std::size_t>{query, 5}, {transform, 3}}) {
        SCOPED_TRACE(std::string(level) + (emitter == SqlEmitter::JINJA ? " template" : " tree"));
        const std::string sql = ts::compile_request(request, LanguageEnum::DUCKDB, emitter, level);
        std::size_t marked = 0;
        for (const sqltree::NodePtr& cte :
             sqltree::parse_one(sql, "duckdb")->find_all({sqltree::Kind::CTE}))
          marked += cte->flag("materialized") ? 1 : 0;
        // Checked before DuckDB runs the SQL, which it would not finish planning otherwise.
        ASSERT_GE(marked, least) << sql;
      }
  EXPECT_EQ(ts::rows_on_both_emitters(query, "q.G, q.ID, q.WN, q.R"),
            (Rows{"1|1|51|-1", "1|2|51|51", "1|3|53|51", "1|4|53|53", "2|1|NULL|-1",
                  "2|2|NULL|NULL", "NULL|1|50|-1"}));
  EXPECT_EQ(
      ts::rows_on_both_emitters(transform, "q.K, CAST(q.T AS VARCHAR)"),
      (Rows{"1|[{'i': 1, 'wn': 27}, {'i': 2, 'wn': 27}, {'i': 3, 'wn': 29}, {'i': 4, 'wn': 29}]",
            "2|[]"}));
  // A short chain, and the other back ends, keep their SQL as written.
  EXPECT_EQ(ts::compile_request(window_chain(6), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT)
                .find("MATERIALIZED"),
            std::string::npos);
  EXPECT_EQ(
      ts::compile_request(query, LanguageEnum::TRINO, SqlEmitter::SQLGLOT).find("MATERIALIZED"),
      std::string::npos);
}

// A MATERIALIZED hint the query wrote starts a new run; a short block and a recursive one are left
// alone.
TEST_F(LongWithBlocks, WindowRunsKeepTheHintsTheQueryWrote) {
  auto block = [](const std::vector<std::string>& hints, bool recursive) {
    std::string sql = recursive ? "WITH RECURSIVE " : "WITH ";
    for (std::size_t i = 0; i < hints.size(); ++i)
      sql += (i ? ", c" : "c") + std::to_string(i) + " AS " + hints[i] +
             "(SELECT SUM(1) OVER () AS x" + (i ? " FROM c" + std::to_string(i - 1) : "") + ")";
    return sqltree::parse_one(sql + " SELECT * FROM c" + std::to_string(hints.size() - 1),
                              "duckdb");
  };
  auto marks = [](const sqltree::NodePtr& tree) {
    std::string out;
    for (const sqltree::NodePtr& cte : tree->find_all({sqltree::Kind::CTE}))
      out += !cte->arg("materialized") ? '.' : cte->flag("materialized") ? 'M' : 'N';
    return out;
  };
  const opt::MaterializeWindowRunsLimits limits{.min_windows = 6, .run = 3};
  struct Case {
    std::vector<std::string> hints;
    bool recursive;
    const char* marks;
  };
  const std::string m = "MATERIALIZED ";
  const Case cases[] = {
      {{"", "", "", "", "", "", ""}, false, "..M..M."},
      {{"", m, "", "", "", "", ""}, false, ".M..M.."},
      {{"", "", "NOT " + m, "", "", "", ""}, false, "..NM..M"},
      {{"", "", "", "", ""}, false, "....."},
      {{"", "", "", "", "", "", ""}, true, "......."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marks);
    const sqltree::NodePtr tree = block(c.hints, c.recursive);
    opt::materialize_window_runs(tree, limits);
    EXPECT_EQ(marks(tree), c.marks);
  }
}

// A chain of windows spread over WITH blocks nested in one another, none of which holds enough
// windows to be cut alone, is cut across the nesting: DuckDB plans 40 windows in good time and the
// rows are the chain's. The hints of the text survive the SQL library's reading and writing.
TEST_F(LongWithBlocks, AChainOfWindowsThroughNestedBlocksIsCutAcrossTheNesting) {
  // `outer` CTEs, each a nested block of `inner` windows over the CTE before; the last reads
  // every step through a nested query in the outer query's FROM.
  const auto chain = [](int outer, int inner) {
    std::string sql = "WITH c0 AS (SELECT * FROM (VALUES (1, 3), (2, NULL), (3, 5), (4, 1)) "
                      "AS t(id, x))";
    for (int i = 1; i <= outer; ++i) {
      const std::string c = "c" + std::to_string(i), d = "d" + std::to_string(i) + "_";
      sql += ", " + c + " AS (WITH ";
      for (int j = 0; j < inner; ++j)
        sql += (j ? ", " : "") + d + std::to_string(j) +
               " AS (SELECT id, MAX(x) OVER (ORDER BY id ROWS BETWEEN 1 PRECEDING AND CURRENT "
               "ROW) + 1 AS x FROM " +
               (j ? d + std::to_string(j - 1) : "c" + std::to_string(i - 1)) + ")";
      sql += " SELECT id, x FROM " + d + std::to_string(inner - 1) + ")";
    }
    return sql + " SELECT id, x FROM (SELECT * FROM c" + std::to_string(outer) + ") AS q";
  };
  const sqltree::NodePtr tree = sqltree::parse_one(chain(8, 5), "duckdb");
  const std::size_t marked = opt::materialize_window_runs(tree);
  EXPECT_EQ(marked, 5u);
  const std::string cut = tree->sql("duckdb");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ts::duckdb_rows(cut + " ORDER BY id"), (Rows{"1|43", "2|43", "3|45", "4|45"})) << cut;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  // A short chain over the same nesting is left alone.
  EXPECT_EQ(opt::materialize_window_runs(sqltree::parse_one(chain(3, 5), "duckdb")), 0u);
  // Written again, and read again, the hints stay as they were: MATERIALIZED and NOT
  // MATERIALIZED, in the root block and in a nested one.
  const std::string hinted =
      "WITH a AS MATERIALIZED (SELECT 1 AS x), b AS NOT MATERIALIZED (WITH c AS MATERIALIZED "
      "(SELECT x FROM a), d AS NOT MATERIALIZED (SELECT x FROM c) SELECT x FROM d) SELECT x FROM b";
  std::string marks;
  for (const sqltree::NodePtr& cte :
       sqltree::parse_one(sqltree::parse_one(hinted, "duckdb")->sql("duckdb"), "duckdb")
           ->find_all({sqltree::Kind::CTE}, /*bfs=*/false))
    marks += cte->flag("materialized") ? 'M' : cte->arg("materialized") ? 'N' : '.';
  std::sort(marks.begin(), marks.end());
  EXPECT_EQ(marks, "MMNN");
  // So do those of a request's SQL source, on both emitters at every level.
  const std::string request =
      "WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT a, s := a + b FOR (a, b) := "
      "BIND_COLUMNS(x, y FROM SQL(WITH p AS NOT MATERIALIZED (SELECT 1 AS x), q AS MATERIALIZED "
      "(SELECT x, NULL::BIGINT AS y FROM p) SELECT x, y FROM q UNION ALL SELECT 2, 3));";
  for (const char* level : {"default", "none", "flat_collapsed_opt"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(level) + (emitter == SqlEmitter::JINJA ? " template" : " tree"));
      const std::string sql = ts::compile_request(request, LanguageEnum::DUCKDB, emitter, level);
      EXPECT_NE(sql.find(" AS NOT MATERIALIZED ("), std::string::npos) << sql;
      EXPECT_NE(sql.find(" AS MATERIALIZED ("), std::string::npos) << sql;
    }
  EXPECT_EQ(ts::rows_on_both_emitters(request, "q.A, q.S"), (Rows{"1|NULL", "2|5"}));
}

} // namespace
} // namespace tarnvale::translator
