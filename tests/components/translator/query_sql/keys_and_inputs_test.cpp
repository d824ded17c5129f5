// The KEYS_AND_INPUTS stage: one binding as the body, several cross joined with their subqueries
// aliased by position, and no dependency on earlier layers.
#include "components/translator/query_sql/keys_and_inputs.h"

#include <gtest/gtest.h>

#include "components/translator/query_sql/final.h"
#include "components/translator/query_sql/stage_test_support.h"

namespace tarnvale::translator {
namespace {

using datamodel::scalar_type;
using stage_testing::Names;
using testing_support::feature;
using value::Value;

TEST(KeysCrossJoinTest, SubqueriesAreAliasedByTheirPosition) {
  struct Case {
    std::vector<std::string> parts;
    std::string expected;
  };
  const Case cases[] = {
      // One item is the body as it is, subquery or not.
      {{"(SELECT 1 AS k)"}, "(SELECT 1 AS k)"},
      {{"keys_table"}, "keys_table"},
      {{"(SELECT 1)", "(SELECT 2)"},
       "SELECT *\nFROM (SELECT 1) AS _keys_0\nCROSS JOIN (SELECT 2) "
       "AS _keys_1"},
      // Positions count every item, aliased or not; leading whitespace before "(" still counts.
      {{"keys_table", "\n  (SELECT 2)", " (SELECT 3)"},
       "SELECT *\nFROM keys_table\nCROSS JOIN \n  (SELECT 2) AS _keys_1\nCROSS JOIN  (SELECT 3) AS "
       "_keys_2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(_render_keys_cross_join(c.parts), c.expected);
  }
  EXPECT_THROW(_render_keys_cross_join({}), shared::ApplicationException);
}

// The kept bindings come first; the others' cross product is LEFT JOINed to them (ON TRUE unless
// a condition is given), so a kept row stays beside others of no row. Aliases go on counting
// positions.
TEST(KeysCrossJoinTest, KeptRowsLeftJoinTheOthersCrossProduct) {
  EXPECT_EQ(_render_keys_kept_rows_join({"(SELECT 1)"}, {"(SELECT 2)"}),
            "SELECT *\nFROM (SELECT 1) AS _keys_0\nLEFT JOIN (SELECT 2) AS _keys_1 ON TRUE");
  EXPECT_EQ(
      _render_keys_kept_rows_join({"(SELECT 1)", "kept_table"}, {"(SELECT 2)", "(SELECT 3)"}),
      "SELECT *\nFROM (SELECT 1) AS _keys_0\nCROSS JOIN kept_table\nLEFT JOIN (\nSELECT "
      "*\nFROM (SELECT 2) AS _keys_2\nCROSS JOIN (SELECT 3) AS _keys_3\n) AS _keys_4 ON TRUE");
  // A condition the kept rows join on stands in for TRUE, one binding or several.
  EXPECT_EQ(_render_keys_kept_rows_join({"(SELECT 1)"}, {"(SELECT 2)"}, "a = b"),
            "SELECT *\nFROM (SELECT 1) AS _keys_0\nLEFT JOIN (SELECT 2) AS _keys_1 ON a = b");
  EXPECT_EQ(_render_keys_kept_rows_join({"(SELECT 1)"}, {"(SELECT 2)", "(SELECT 3)"}, "a = b"),
            "SELECT *\nFROM (SELECT 1) AS _keys_0\nLEFT JOIN (\nSELECT *\nFROM (SELECT 2) AS "
            "_keys_1\nCROSS JOIN (SELECT 3) AS _keys_2\n) AS _keys_3 ON a = b");
  EXPECT_THROW(_render_keys_kept_rows_join({"(SELECT 1)"}, {}), shared::ApplicationException);
}

class KeysAndInputsStageTest : public stage_testing::StageTest {};

TEST_F(KeysAndInputsStageTest, BindingsRenderThroughTheirTemplatesAndRun) {
  stage_testing::add_function("ZQ_BIND_K", {{LanguageEnum::SQL, "(SELECT * FROM (VALUES (1), (2)) "
                                                                "AS t(\"K\"))"}});
  stage_testing::add_function("ZQ_BIND_I", {{LanguageEnum::SQL, "(SELECT 'x' AS \"I\")"}});
  auto lf = std::make_shared<datamodel::LocalFeatures>(
      testing_support::catalogue({feature("K", "INPUT", {}, scalar_type("BIGINT")),
                                  feature("I", "INPUT", {}, scalar_type("VARCHAR")),
                                  feature("BK", "ZQ_BIND_K"), feature("BI", "ZQ_BIND_I")}));
  // The bindings of the last layer; earlier layers are not read.
  const std::vector<std::pair<Names, Names>> plan = {
      {{"K"}, {}}, {{"I"}, {"K"}}, {{}, {"I", "K"}}, {{"BK", "BI"}, {}}};
  auto layout = stage_testing::make_layout();
  const Value params =
      stage_testing::stage_params({.local_features = lf,
                                   .plan = plan,
                                   .layer = 3,
                                   .cte_type = CteTypeEnum::KEYS_AND_INPUTS,
                                   .query_attributes = stage_testing::select({"K", "I"}),
                                   .cte_layout = Value(layout),
                                   .is_root = false});
  const QueryPlanStage stage(3, {"ZQ_BIND_K", "ZQ_BIND_I"}, CteTypeEnum::KEYS_AND_INPUTS,
                             {"BK", "BI"}, {});
  const std::string body = "SELECT *\nFROM (SELECT * FROM (VALUES (1), (2)) AS t(\"K\")) AS "
                           "_keys_0\nCROSS JOIN (SELECT 'x' AS \"I\") AS _keys_1";
  EXPECT_EQ(query_keys_and_inputs(params, stage, lf), "CTE_k3f9_3 AS (\n" + body + "\n)");
  ASSERT_EQ(layout->nodes.size(), 1u);
  EXPECT_EQ(layout->nodes[0].body, body);
  EXPECT_EQ(layout->nodes[0].depends_on, Names{});
  EXPECT_EQ(layout->nodes[0].cte_type, shared::to_value(CteTypeEnum::KEYS_AND_INPUTS));
  EXPECT_EQ(layout->nodes[0].feature_name, Value("BK"));
  stage_testing::DuckDb duckdb;
  EXPECT_EQ(duckdb.rows("WITH CTE_k3f9_3 AS (\n" + body +
                        "\n) SELECT \"K\", \"I\" FROM CTE_k3f9_3 "
                        "ORDER BY 1"),
            (std::vector<std::string>{"1|x", "2|x"}));
}

// A binding the catalogue keeps the rows of stays whole beside a binding of no row: its rows
// with NULL for the other's inputs.
TEST_F(KeysAndInputsStageTest, KeptRowsStayBesideABindingOfNoRow) {
  stage_testing::add_function("ZQ_BIND_K", {{LanguageEnum::SQL, "(SELECT * FROM (VALUES (1), (2)) "
                                                                "AS t(\"K\"))"}});
  stage_testing::add_function("ZQ_BIND_NONE",
                              {{LanguageEnum::SQL, "(SELECT 'x' AS \"I\" WHERE FALSE)"}});
  auto lf = std::make_shared<datamodel::LocalFeatures>(
      testing_support::catalogue({feature("K", "INPUT", {}, scalar_type("BIGINT")),
                                  feature("I", "INPUT", {}, scalar_type("VARCHAR")),
                                  feature("BI", "ZQ_BIND_NONE"), feature("BK", "ZQ_BIND_K")}));
  lf->row_keeping_binders = {"BK"};
  const std::vector<std::pair<Names, Names>> plan = {
      {{"K"}, {}}, {{"I"}, {"K"}}, {{}, {"I", "K"}}, {{"BI", "BK"}, {}}};
  auto layout = stage_testing::make_layout();
  const Value params =
      stage_testing::stage_params({.local_features = lf,
                                   .plan = plan,
                                   .layer = 3,
                                   .cte_type = CteTypeEnum::KEYS_AND_INPUTS,
                                   .query_attributes = stage_testing::select({"K", "I"}),
                                   .cte_layout = Value(layout),
                                   .is_root = false});
  const QueryPlanStage stage(3, {"ZQ_BIND_NONE", "ZQ_BIND_K"}, CteTypeEnum::KEYS_AND_INPUTS,
                             {"BI", "BK"}, {});
  query_keys_and_inputs(params, stage, lf);
  ASSERT_EQ(layout->nodes.size(), 1u);
  stage_testing::DuckDb duckdb;
  EXPECT_EQ(duckdb.rows("WITH CTE_k3f9_3 AS (\n" + layout->nodes[0].body +
                        "\n) SELECT \"K\", \"I\" FROM CTE_k3f9_3 ORDER BY 1"),
            (std::vector<std::string>{"1|NULL", "2|NULL"}))
      << layout->nodes[0].body;
}

} // namespace
} // namespace tarnvale::translator
