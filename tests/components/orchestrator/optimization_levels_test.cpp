// Every optimisation level of the syntax-tree emitter gives DuckDB the rows of the unoptimised
// query: the example request files, requests whose inner queries hold rows that pruning must keep,
// and every documented example of the catalogue, all compiled end to end through the request
// entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/sqlg/optimization/levels.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/registry.h"
#include "shared/exceptions.h"

namespace tarnvale::orchestrator {
namespace {

namespace support = translator::functions::sql::testing_support;
namespace opt = translator::sqlg::optimization;
using shared::LanguageEnum;
using shared::SqlEmitter;

// What a request gives on DuckDB at a level: its sorted rows, or the code of its compile error.
std::vector<std::string> outcome(const std::string& query, SqlEmitter emitter,
                                 const std::string& level) {
  std::string sql;
  try {
    sql = support::compile_request(query, LanguageEnum::DUCKDB, emitter, level);
  } catch (const shared::UserException& e) {
    return {"compile error: " + e.code};
  } catch (const std::exception& e) {
    return {std::string("compile error: ") + e.what()};
  }
  std::vector<std::string> rows = support::duckdb_rows(sql);
  std::sort(rows.begin(), rows.end());
  return rows;
}

class OptimizationLevels : public ::testing::Test {
protected:
  static void SetUpTestSuite() { translator::functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<support::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  // Every level gives the rows of level none, which ran; with `both_emitters`, so does the
  // template emitter.
  static void expect_levels_agree(const std::string& query, bool both_emitters) {
    SCOPED_TRACE(query);
    const auto expected = outcome(query, SqlEmitter::SQLGLOT, "none");
    ASSERT_FALSE(expected.empty());
    EXPECT_FALSE(expected.front().starts_with("error: ")) << expected.front();
    EXPECT_FALSE(expected.front().starts_with("compile error: ")) << expected.front();
    if (both_emitters) {
      EXPECT_EQ(outcome(query, SqlEmitter::JINJA, "default"), expected) << "template emitter";
    }
    for (opt::SqlgOptimizationLevel level : opt::ALL_SQLG_OPTIMIZATION_LEVELS) {
      const std::string name(opt::sqlg_optimization_level_value(level));
      EXPECT_EQ(outcome(query, SqlEmitter::SQLGLOT, name), expected) << name;
    }
  }

  std::unique_ptr<support::CompileStagesScope> stages_;
};

TEST_F(OptimizationLevels, TheExampleRequestsKeepTheirRows) {
  const char* root = std::getenv("TV_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::string(root) + "/examples")) {
    if (entry.path().extension() != ".quelm")
      continue;
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream file(entry.path());
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    expect_levels_agree(text, true);
    ++files;
  }
  EXPECT_GE(files, 4);
}

TEST_F(OptimizationLevels, InnerQueriesKeepTheirRows) {
  const std::string bound = "WITH b := INPUT(BIGINT) SELECT b FOR b := BIND_COLUMNS(y FROM SQL(";
  const std::string cases[] = {
      // The inner query's other columns decide its rows.
      bound + "SELECT DISTINCT y, z FROM (VALUES (1, 1), (1, 2)) AS t(y, z)));",
      bound + "SELECT 1 AS y, UNNEST([1, 2, 3]) AS z));",
      bound + "SELECT y, z FROM (VALUES (1, 3), (2, 1)) AS t(y, z) ORDER BY 2 LIMIT 1));",
      bound + "SELECT y, COUNT(*) AS n FROM (VALUES (1), (2)) AS t(y) GROUP BY ALL));",
      bound + "SELECT y, z FROM (VALUES (3, 1), (1, 2), (2, 3)) AS t(y, z) ORDER BY ALL DESC "
              "LIMIT 2));",
      bound + "SELECT 7 AS y, COUNT(*) AS n FROM (VALUES (1), (2)) AS t(k)));",
      // Read through a star and under an alias.
      bound + "SELECT * FROM (SELECT y, y * 2 AS z FROM (VALUES (1), (2)) AS t(y)) AS s));",
      "SELECT x := 1;",
      "WITH v := TRUE, w := FALSE SELECT a := COALESCE(CASE WHEN v THEN 'vip' END, 'std'), "
      "b := COALESCE(CASE WHEN w THEN 'vip' END, 'std');",
      "WITH is_vip := INPUT(BOOLEAN), tier := CASE WHEN is_vip THEN 'vip' END "
      "SELECT is_vip, label := COALESCE(tier, 'standard') "
      "FOR is_vip := BIND_VALUES(ARRAY[TRUE, FALSE]);",
      "WITH a := INPUT(BIGINT), b := a * 2, c := b + 1 SELECT c, n := COUNT(*) GROUP BY c "
      "FOR a := BIND_VALUES(ARRAY[1, 2, 2]);",
  };
  for (const auto& text : cases)
    expect_levels_agree(text, true);
  // A number in brackets is a map's key or a text's character, not a list position to recount.
  const std::string subscripts =
      "WITH b := INPUT(BIGINT), c := INPUT(VARCHAR) SELECT b, c FOR (b, c) := BIND_COLUMNS(y, z "
      "FROM SQL(SELECT MAP {1: 10, 2: 20}[2] AS y, 'abc'[2] AS z));";
  expect_levels_agree(subscripts, true);
  EXPECT_EQ(outcome(subscripts, SqlEmitter::SQLGLOT, "none"), std::vector<std::string>{"20|b"});
}

// Shapes whose SQL the fullest level reshapes (columns carried as stars, single reads computed in
// their reader, aggregates renamed where they are computed, pass-through CTEs dropped): the rows
// stay those of every other level, on both emitters.
TEST_F(OptimizationLevels, ReshapedChainsAndAggregatesKeepTheirRows) {
  const char* const cases[] = {
      "SELECT f0 := 1, f1 := f0 + 1, f2 := f1 + 1, f3 := f2 * f1;",
      "WITH a := INPUT(BIGINT), b := a + 1 SELECT a, c := b * b, d := b - 1, h := -(b + 1) * 2 "
      "FOR a := BIND_VALUES(ARRAY[1, 2, NULL::BIGINT]);",
      "WITH k := INPUT(BIGINT) SELECT k, a0 := SUM(k + 0) GROUP BY k, a1 := SUM(k * 2) GROUP BY "
      "k, a2 := MAX(k - 1) GROUP BY k FOR k := BIND_VALUES(ARRAY[1, 2, 2, 3]);",
      // An aggregate read by later features, and a key the selection leaves out.
      "WITH k := INPUT(BIGINT), v := INPUT(BIGINT), s := SUM(v) GROUP BY k SELECT k, t := s + 1, "
      "u := t * 2 FOR (k, v) := BIND_VALUES(ARRAY[ROW(1, 10), ROW(1, 5), ROW(2, 7)]);",
      "WITH k := INPUT(BIGINT), v := INPUT(BIGINT) SELECT n := COUNT(*) GROUP BY k, "
      "m := SUM(v * 3) GROUP BY k FOR (k, v) := BIND_VALUES(ARRAY[ROW(1, 10), ROW(2, 7)]);",
      // A constant inside an aggregate's ordering, a filter and a selection order.
      "WITH a := INPUT(BOOLEAN), f := INPUT(BIGINT) SELECT o := STRING_AGG(TYPEOF(a), ',' ORDER "
      "BY TYPEOF(a)) GROUP BY (a, f), p := SUM(f + 1) FILTER (WHERE f > 1) GROUP BY (a, f) FOR "
      "(f, a) := BIND_VALUES(ARRAY[ROW(3, TRUE), ROW(1, FALSE)]);",
      "WITH x := INPUT(BIGINT), y := x * 2, z := y + x SELECT x, y, z FOR x := "
      "BIND_VALUES(ARRAY[3, 1, 2]) WHERE z > 3 ORDER BY z DESC;",
      "WITH g := INPUT(BIGINT), id := INPUT(BIGINT), v := INPUT(BIGINT), w := v + 1 SELECT g, id, "
      "r := SUM(w) OVER (PARTITION BY g ORDER BY id ASC), q := w * 2 FOR (g, id, v) := "
      "BIND_VALUES(ARRAY[ROW(1, 1, 30), ROW(1, 2, 10), ROW(2, 1, 7)]);",
      // A variant of an aggregate whose grouping key it rewrites too: the variant's key is named
      // like a field of the key ("G__CTX_..."), and both joins read their rows as "_rows".
      "WITH v := INPUT(BIGINT), g := v % 3, s := SUM(v) GROUP BY g, vs := VARIANT(s REPLACING v "
      "WITH v * 10) SELECT g, s, vs FOR v := BIND_VALUES(ARRAY[1, 4, 7, 2, NULL::BIGINT, 5, 9]);",
      R"(WITH
    order_id := INPUT(BIGINT),
    items := INPUT(ARRAY<ROW<uid BIGINT, qty BIGINT>>),
    user_id := INPUT(BIGINT),
    doubled := user_id * 2
SELECT
    order_id,
    ext := EXTEND(items WITH doubled AS d VIA uid BIND TO user_id)
FOR
    (order_id, items) := BIND_VALUES(ARRAY[
        ROW(1, ARRAY[ROW(7 AS uid, 1 AS qty), ROW(8 AS uid, 2 AS qty)]),
        ROW(2, ARRAY[]::ARRAY<ROW<uid BIGINT, qty BIGINT>>)])
;)",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const auto rows = support::rows_on_both_emitters(text, "*");
    ASSERT_FALSE(rows.empty());
    EXPECT_FALSE(rows.front().starts_with("error: ")) << rows.front();
  }
}

// Features that others read more than once: each is computed once, so the SQL stays as long as
// the request, and the rows are those of the formulas written out.
TEST_F(OptimizationLevels, FeaturesReadMoreThanOnceKeepTheirRows) {
  // Each level reads the one below twice: written into its reader, the formula would double at
  // every level (2^30 copies of the bottom at the top), from an input as from a constant.
  auto doubling = [](const std::string& bottom, const std::string& bindings) {
    std::string q = "WITH f0 := " + bottom;
    for (int i = 1; i <= 30; ++i)
      q += ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + f" +
           std::to_string(i - 1);
    return q + " SELECT f30" + bindings + ";";
  };
  const std::string from_input = doubling("INPUT(BIGINT)", " FOR f0 := BIND_VALUES(ARRAY[1, 2])");
  const std::string from_constant = doubling("1", "");
  for (const auto& query : {from_input, from_constant})
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      const std::string sql = support::compile_request(query, LanguageEnum::DUCKDB, emitter);
      EXPECT_LT(sql.size(), 20'000u) << query << " emitter " << static_cast<int>(emitter);
    }
  EXPECT_EQ(outcome(from_input, SqlEmitter::SQLGLOT, "none"),
            (std::vector<std::string>{"1073741824", "2147483648"}));
  EXPECT_EQ(outcome(from_constant, SqlEmitter::SQLGLOT, "none"),
            (std::vector<std::string>{"1073741824"}));
  const std::string cases[] = {
      from_input,
      from_constant,
      // Read by two selected features and by a filter; from before and after a grouping; by a
      // CASE three times and by a filtered aggregate.
      "WITH x := INPUT(BIGINT), a := x * 3, b := a + a, c := COALESCE(a, b) SELECT b, c "
      "FOR x := BIND_VALUES(ARRAY[1, 2, 4, NULL::BIGINT]) WHERE a > 3;",
      "WITH x := INPUT(BIGINT), a := x % 2, b := a * 10 SELECT a, n := COUNT(*) GROUP BY a, "
      "s := SUM(b) GROUP BY a, m := MAX(b + a) GROUP BY a FOR x := BIND_VALUES(ARRAY[1, 2, 3]);",
      "WITH x := INPUT(BIGINT), a := x - 1, k := CASE WHEN a > 0 THEN a ELSE -a END SELECT k, "
      "t := SUM(a) FILTER (WHERE a > 0) GROUP BY k FOR x := BIND_VALUES(ARRAY[0, 1, 2, 3]);",
  };
  for (const auto& text : cases)
    expect_levels_agree(text, true);
}

// Each documented example of the catalogue, as the example runner compiles it.
TEST_F(OptimizationLevels, CatalogueExamplesKeepTheirRows) {
  namespace dm = datamodel;
  const auto& registry = dm::get_global_function_registry();
  int compared = 0;
  auto run = [&](const std::string& record, const value::Value& examples) {
    for (const auto& ex : dm::examples_of(examples)) {
      SCOPED_TRACE(record + ": " + ex->call);
      const std::string query = "SELECT " + ex->call + " AS X";
      const auto expected = outcome(query, SqlEmitter::SQLGLOT, "none");
      for (opt::SqlgOptimizationLevel level : opt::ALL_SQLG_OPTIMIZATION_LEVELS) {
        if (level == opt::SqlgOptimizationLevel::NONE)
          continue;
        const std::string name(opt::sqlg_optimization_level_value(level));
        EXPECT_EQ(outcome(query, SqlEmitter::SQLGLOT, name), expected) << name;
      }
      ++compared;
    }
  };
  for (const auto* module : translator::functions::catalogue_modules())
    for (const auto& entry : module->entries) {
      if (entry.is_operator()) {
        run(std::string(entry.name), registry.get_operator(entry.name)->examples);
        continue;
      }
      const auto fn = registry.get_function(entry.name);
      run(fn->name, fn->examples);
      if (fn->doc)
        for (const auto& signature : fn->doc->signatures())
          if (signature.examples.is_list())
            run(fn->name, signature.examples);
    }
  EXPECT_GE(compared, 300);
}

} // namespace
} // namespace tarnvale::orchestrator
