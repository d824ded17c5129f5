// Aggregates of a selection that reads no source (one implicit row) compile and run on both
// emitters, and so do selections over a FOR binding that read none of its inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "shared/exceptions.h"

namespace tarnvale::orchestrator {
namespace {

namespace support = translator::functions::sql::testing_support;
using shared::LanguageEnum;
using shared::SqlEmitter;

class SourceFreeAggregates : public ::testing::Test {
protected:
  static void SetUpTestSuite() { translator::functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<support::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }
  std::unique_ptr<support::CompileStagesScope> stages_;
};

TEST_F(SourceFreeAggregates, CompileAndRunOnBothEmitters) {
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"SELECT X := SUM(1);", {"1"}},
      {"SELECT n := COUNT(*);", {"1"}},
      {"SELECT a := 1, n := COUNT(*);", {"1|1"}},
      {"SELECT n := COUNT(*), m := SUM(2);", {"1|2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (auto emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql = support::compile_request(c.text, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(sql.find("__CTEPH_"), std::string::npos) << sql;
      EXPECT_EQ(support::duckdb_rows(sql), c.rows) << sql;
    }
  }
}

// A FOR clause gives the query its rows, also to what reads none of the bound inputs.
TEST_F(SourceFreeAggregates, SelectionsThatReadNoBoundInputRunOverTheBindingsRows) {
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"WITH a := INPUT(BIGINT) SELECT n := COUNT(*) FOR a := BIND_VALUES(ARRAY[1, 2]);", {"2"}},
      {"WITH a := INPUT(BIGINT) SELECT x := 1 FOR a := BIND_VALUES(ARRAY[1, 2]);", {"1", "1"}},
      {"WITH a := INPUT(BIGINT) SELECT a, x := 1 FOR a := BIND_VALUES(ARRAY[1, 2]);",
       {"1|1", "2|1"}},
      {"WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT n := COUNT(*) "
       "FOR CROSS a := BIND_VALUES(ARRAY[1, 2]), b := BIND_VALUES(ARRAY[1, 2, 3]);",
       {"6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (auto emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql = support::compile_request(c.text, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(sql.find("TEMPLATE NOT AVAILABLE"), std::string::npos) << sql;
      auto rows = support::duckdb_rows(sql);
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, c.rows) << sql;
    }
  }
}

// An aggregate that reads no column (COUNT(*), SUM(1)) aggregates the bound rows, and what reads
// it is one row: a feature over it, a constant beside it, over a NULL row, over no row at all
// and over the cross product of two bindings. Both emitters at every level, and BigQuery.
TEST_F(SourceFreeAggregates, AFeatureOverAnAggregateOfNoColumnIsOneRowOverTheBoundRows) {
  const std::string v = "WITH v := INPUT(BIGINT) ";
  const std::string rows = " FOR v := BIND_VALUES(ARRAY[1, 2, NULL::BIGINT]);";
  const std::string none = " FOR v := BIND_VALUES(ARRAY[]::BIGINT[]);";
  const std::vector<support::RequestRowsCase> cases = {
      {v + "SELECT n := COUNT(*), m := n + 1" + rows, {"n", "m"}, {"3|4"}},
      {v + ", a1 := COUNT(*) SELECT m := a1 + 1" + rows, {"m"}, {"4"}},
      {v + "SELECT n := COUNT(*), c := 5" + rows, {"n", "c"}, {"3|5"}},
      {v + "SELECT n := SUM(1), m := n * 2" + rows, {"n", "m"}, {"3|6"}},
      {v + "SELECT n := COUNT(*), m := n + 1" + none, {"n", "m"}, {"0|1"}},
      {v + "SELECT n := SUM(1), m := n + 1" + none, {"n", "m"}, {"NULL|NULL"}},
      {"WITH a := INPUT(BIGINT), b := INPUT(VARCHAR) SELECT n := COUNT(*), m := n * 2 FOR CROSS "
       "a := BIND_VALUES(ARRAY[1, 2]), b := BIND_VALUES(ARRAY['x', 'y', 'z']);",
       {"n", "m"},
       {"6|12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string columns;
    for (const std::string& column : c.columns)
      columns += (columns.empty() ? "" : " || '|' || ") +
                 ("COALESCE(CAST(q." + column + " AS VARCHAR), 'NULL')");
    EXPECT_EQ(support::rows_on_both_emitters(c.query, columns), c.rows);
  }
  support::expect_rows_on_duckdb_and_bigquery(cases);
}

} // namespace
} // namespace tarnvale::orchestrator
