// The AGGREGATE stage: the aggregation CTE and its re-selection, exactly as written, per target
// language; the checks before anything is rendered; the hand-over to the syntax-tree emitter; the
// scalar-safety walk.
#include "components/translator/query_sql/aggregate.h"

#include <gtest/gtest.h>

#include "components/translator/query_sql/final.h"
#include "components/translator/query_sql/keys_and_inputs.h"
#include "components/translator/query_sql/sqlg_stages.h"
#include "components/translator/query_sql/stage_test_support.h"
#include "sqltree/parser.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::scalar_type;
using stage_testing::expect_error;
using stage_testing::Names;
using testing_support::feature;
using value::Value;

using Plan = std::vector<std::pair<Names, Names>>;

ExprPtr array(std::vector<ExprPtr> items) {
  return std::make_shared<datamodel::ArrayExpr>(std::move(items));
}
ExprPtr ids(const Names& names) {
  std::vector<ExprPtr> items;
  for (const auto& n : names)
    items.push_back(Expression::Identifier(n));
  return array(std::move(items));
}

class AggregateStageTest : public stage_testing::StageTest {
protected:
  void SetUp() override {
    StageTest::SetUp();
    using C = shared::FunctionCategoryEnum;
    stage_testing::add_function("ZQ_SUM", {{LanguageEnum::SQL, "SUM({{ jterm(p('expr')) }})"}},
                                C::GROUP_BY__NUMERIC);
    stage_testing::add_function("ZQ_MAX", {{LanguageEnum::SQL, "MAX({{ jterm(p('expr')) }})"}},
                                C::GROUP_BY__NUMERIC);
    stage_testing::add_function("ZQ_NEG", {{LanguageEnum::SQL, "(-{{ jterm(p('expr')) }})"}});
    stage_testing::add_function(
        "ZQ_ROWS",
        {{LanguageEnum::SQL, "(SELECT * FROM (VALUES (1, 10, 'a'), (1, 20, 'a'), (2, 5, 'b')) AS "
                             "t(\"C\", \"V\", \"A\"))"}});
    auto sum_of_v = [](const char* name) {
      return feature(name, "ZQ_SUM",
                     {{"expr", Expression::Identifier("V")}, {"group_by", Expression::Empty()}},
                     scalar_type("BIGINT"));
    };
    auto s2 = sum_of_v("S2");
    auto m2 = feature("M2", "ZQ_MAX",
                      {{"expr", Expression::Identifier("V")}, {"group_by", Expression::Empty()}},
                      scalar_type("BIGINT"));
    auto n2 =
        feature("N2", "ZQ_NEG", {{"expr", Expression::Identifier("V")}}, scalar_type("BIGINT"));
    lf_ = std::make_shared<datamodel::LocalFeatures>(testing_support::catalogue({
        feature("C", "INPUT", {}, scalar_type("BIGINT")),
        feature("V", "INPUT", {}, scalar_type("BIGINT")),
        feature("A", "INPUT", {}, scalar_type("VARCHAR")),
        feature("ROWS", "ZQ_ROWS"),
        sum_of_v("S"),
        feature("SC", "ZQ_SUM",
                {{"expr", Expression::Identifier("V")}, {"group_by", ids({"A", "C"})}},
                scalar_type("BIGINT")),
        feature("BAD_GROUP", "ZQ_SUM",
                {{"expr", Expression::Identifier("V")}, {"group_by", Expression::Identifier("C")}},
                scalar_type("BIGINT")),
        s2,
        m2,
        n2,
        feature("G1", "AGGREGATE",
                {{"features", array({Expression::LiteralFeature(s2)})}, {"group_by", ids({"C"})}}),
        feature(
            "G2", "AGGREGATE",
            {{"features", array({Expression::LiteralFeature(s2), Expression::LiteralFeature(m2)})},
             {"group_by", ids({"C"})}}),
        feature(
            "G_BAD", "AGGREGATE",
            {{"features", array({Expression::LiteralFeature(s2), Expression::LiteralFeature(n2)})},
             {"group_by", ids({"C"})}}),
    }));
    lf_->set_language(LanguageEnum::DUCKDB);
  }

  // Layer 0 binds C, V and A from literal rows; layer 1 is the AGGREGATE stage of `name`.
  Value params(const std::string& name, const Names& report, const Value& layout, bool root,
               LanguageEnum language = LanguageEnum::DUCKDB) {
    return stage_testing::stage_params({.local_features = lf_,
                                        .language = language,
                                        .plan = {{{"ROWS", "C", "V", "A"}, {}}, {{name}, report}},
                                        .layer = 1,
                                        .cte_type = CteTypeEnum::AGGREGATE,
                                        .query_attributes = stage_testing::select({name}),
                                        .cte_layout = layout,
                                        .is_root = root});
  }
  // The rows of the stage's main CTE, layer 0 included, run on DuckDB.
  std::vector<std::string> run(const std::string& name, const Names& report,
                               const std::string& select) {
    auto layout = stage_testing::make_layout();
    Value p0 =
        stage_testing::stage_params({.local_features = lf_,
                                     .plan = {{{"ROWS", "C", "V", "A"}, {}}, {{name}, report}},
                                     .layer = 0,
                                     .cte_type = CteTypeEnum::KEYS_AND_INPUTS,
                                     .cte_layout = Value(layout)});
    query_keys_and_inputs(p0, QueryPlanStage(0, {}, CteTypeEnum::KEYS_AND_INPUTS, {"ROWS"}, {}),
                          lf_);
    query_aggregate(name, lf_, params(name, report, Value(layout), true), report);
    stage_testing::DuckDb duckdb;
    return duckdb.rows(layout->resolve(
        "WITH " + layout->nodes[0].name + " AS (\n" + layout->nodes[0].body + "\n), " +
        layout->nodes[1].name + " AS (\n" + layout->nodes[1].body + "\n), " +
        layout->nodes[2].name + " AS (\n" + layout->nodes[2].body + "\n) SELECT " + select +
        " FROM " + layout->nodes[2].name + " ORDER BY ALL"));
  }

  datamodel::LocalFeaturesPtr lf_;
};

TEST_F(AggregateStageTest, WithoutGroupingOneRowAggregatesAllRows) {
  auto layout = stage_testing::make_layout();
  EXPECT_EQ(query_aggregate("S", lf_, params("S", {}, Value(layout), true)), "");
  ASSERT_EQ(layout->nodes.size(), 2u);
  const auto& n = layout->nodes;
  EXPECT_EQ(n[0].placeholder, "__CTEPH_k3f9_1_aggregation__");
  EXPECT_EQ(n[0].body, "SELECT\n    \n    \n    \n        SUM(\"V\")\n     AS \"S\"\nFROM "
                       "__CTEPH_k3f9_0__\n");
  EXPECT_EQ(n[0].depends_on, Names{"__CTEPH_k3f9_0__"});
  EXPECT_EQ(n[1].placeholder, "__CTEPH_k3f9_1__");
  EXPECT_EQ(n[1].body, "SELECT\n    \n    \"S\"\nFROM __CTEPH_k3f9_1_aggregation__");
  EXPECT_EQ(n[1].depends_on, Names{"__CTEPH_k3f9_1_aggregation__"});
  for (const auto& node : n) {
    EXPECT_EQ(node.cte_type, shared::to_value(CteTypeEnum::AGGREGATE));
    EXPECT_EQ(node.feature_name, Value("S"));
    EXPECT_EQ(node.query_path, "R");
  }
  EXPECT_EQ(run("S", {}, "\"S\""), std::vector<std::string>{"35"});
}

TEST_F(AggregateStageTest, CarriedAndGroupingFeaturesAppearOnceInOrder) {
  // Carried C, grouping keys A and C: each once, carried positions first.
  auto layout = stage_testing::make_layout();
  const std::string fragment = query_aggregate("SC", lf_, params("SC", {"C"}, Value(layout), false),
                                               Names{"C"}, std::vector<std::string>{"any option"});
  const std::string aggregation = "SELECT\n    \n    \"C\", \"A\", \n    \n        "
                                  "SUM(\"V\")\n     AS \"SC\"\nFROM __CTEPH_k3f9_0__\n\nGROUP "
                                  "BY\n    \n    \"C\", \"A\"\n";
  // The last layer: the fragment ends with ")"; the second CTE reads the first by its legacy name.
  EXPECT_EQ(fragment, "CTE_k3f9_1_aggregation AS (\n" + aggregation +
                          "\n), \nCTE_k3f9_1 AS (\nSELECT\n    \n    \"C\", \"A\", "
                          "\"SC\"\nFROM CTE_k3f9_1_aggregation\n)");
  EXPECT_EQ(run("SC", {"C"}, "\"C\", \"A\", \"SC\""),
            (std::vector<std::string>{"1|a|30", "2|b|5"}));
  EXPECT_EQ(run("SC", {}, "\"A\", \"C\", \"SC\""), (std::vector<std::string>{"a|1|30", "b|2|5"}));
}

// A carried column that varies inside the groups (here the measure itself) does not split them:
// the aggregate is computed over its own keys and every row receives its group's value.
TEST_F(AggregateStageTest, RowLevelCarriedColumnsReceiveTheirGroupsValue) {
  EXPECT_EQ(run("SC", {"C", "V"}, "\"C\", \"V\", \"A\", \"SC\""),
            (std::vector<std::string>{"1|10|a|30", "1|20|a|30", "2|5|b|5"}));
  EXPECT_EQ(run("S", {"C", "V"}, "\"C\", \"V\", \"S\""),
            (std::vector<std::string>{"1|10|35", "1|20|35", "2|5|35"}));
}

TEST_F(AggregateStageTest, AggregateBundlesPerLanguage) {
  struct Case {
    LanguageEnum language;
    const char* dialect;
    std::string value;
  };
  const Case cases[] = {
      {LanguageEnum::DUCKDB, "duckdb",
       "        STRUCT_PACK(\n            \"s2\" := SUM(\"V\"),\n\t\"m2\" := MAX(\"V\")\n        "
       ")\n"
       "        \n    "},
      {LanguageEnum::TRINO, "trino",
       "        CAST(ROW(\n            SUM(\"V\"),\n\tMAX(\"V\")\n        ) AS ROW(\n            "
       "\"S2\" BIGINT,\n\t\"M2\" BIGINT\n        ))\n        \n    "},
      {LanguageEnum::BIGQUERY, "bigquery",
       "        STRUCT(\n            SUM(`V`) AS S2,\n\tMAX(`V`) AS M2\n        )\n        \n    "},
      {LanguageEnum::DATAFUSION, "",
       "        named_struct(\n            's2', SUM(\"V\"),\n\t'm2', MAX(\"V\")\n        )\n"
       "        \n    "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect);
    lf_->set_language(c.language);
    auto layout = stage_testing::make_layout();
    query_aggregate("G2", lf_, params("G2", {}, Value(layout), true, c.language));
    const std::string& body = layout->nodes[0].body;
    const std::string q = c.language == LanguageEnum::BIGQUERY ? "`" : "\"";
    const std::string expected = "SELECT\n    \n    " + q + "C" + q + ", \n    \n    \n" + c.value +
                                 " AS " + q + "G2" + q +
                                 "\nFROM __CTEPH_k3f9_0__\n\n"
                                 "GROUP BY\n    \n    " +
                                 q + "C" + q + "\n";
    EXPECT_EQ(body, expected);
    if (c.language != LanguageEnum::DUCKDB) {
      EXPECT_NO_THROW(sqltree::parse_one(
          layout->resolve("WITH " + layout->nodes[0].name + " AS (SELECT 1) " + body), c.dialect));
    }
  }
  lf_->set_language(LanguageEnum::DUCKDB);
  EXPECT_EQ(run("G2", {}, "\"C\", CAST(\"G2\" AS VARCHAR)"),
            (std::vector<std::string>{"1|{'s2': 30, 'm2': 20}", "2|{'s2': 5, 'm2': 5}"}));
  // One inner feature: its bare value, no struct.
  EXPECT_EQ(run("G1", {}, "\"C\", \"G1\""), (std::vector<std::string>{"1|30", "2|5"}));
}

TEST_F(AggregateStageTest, BadDefinitionsAreRefusedBeforeAnythingIsRegistered) {
  SqlgStageServices seen;
  int emitted = 0;
  seen.emit_aggregate_sqlglot = [&](const AggregateSqlgArgs&) {
    ++emitted;
    return std::string("TREE");
  };
  const SqlgStageServices before = replace_sqlg_stage_services(seen);
  for (bool sqlg : {false, true}) {
    SCOPED_TRACE(sqlg);
    auto layout = stage_testing::make_layout();
    Value p = params("BAD_GROUP", {}, Value(layout), true);
    if (sqlg)
      p.as_dict().set(Value("sqlg_plan"), Value("plan"));
    auto e = expect_error<shared::UserException>([&] { query_aggregate("BAD_GROUP", lf_, p); },
                                                 "AGGREGATE-GROUP-BY-NOT-ARRAY");
    EXPECT_EQ(e.message, "AGGREGATE() group_by must be an ARRAY (or empty) when defining feature "
                         "BAD_GROUP; got BIGINT.");
    EXPECT_EQ(e.extensions.getitem(Value("feature_name")), Value("BAD_GROUP"));
    e = expect_error<shared::UserException>([&] { query_aggregate("G_BAD", lf_, p); },
                                            "ONLY-AGGREGATE-FUNCTIONS-ALLOWED");
    EXPECT_EQ(e.message, "AGGREGATE() may only contain aggregate functions when defining feature "
                         "G_BAD; got ZQ_NEG for column N2.");
    EXPECT_TRUE(layout->nodes.empty());
  }
  EXPECT_EQ(emitted, 0);
  replace_sqlg_stage_services(before);
}

TEST_F(AggregateStageTest, SyntaxTreeRoadHandsOverAndRegistersNothing) {
  auto layout = stage_testing::make_layout();
  Value p = params("G2", {"C"}, Value(layout), true);
  p.as_dict().set(Value("sqlg_plan"), Value("plan"));
  const SqlgStageServices before = replace_sqlg_stage_services({});
  auto e = expect_error<shared::ApplicationException>(
      [&] { query_aggregate("G2", lf_, p, Names{"C"}); }, "SQLG-STAGE-NOT-AVAILABLE");
  EXPECT_NE(e.message.find("emit_aggregate_sqlglot"), std::string::npos) << e.message;
  std::optional<AggregateSqlgArgs> seen;
  install_sqlg_stage_services({.emit_aggregate_sqlglot = [&](const AggregateSqlgArgs& a) {
    seen = a;
    return std::string("SQL OF THE TREE");
  }});
  EXPECT_EQ(query_aggregate("G2", lf_, p, Names{"C"}), "SQL OF THE TREE");
  EXPECT_TRUE(layout->nodes.empty());
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->feature_final, "G2");
  ASSERT_EQ(seen->features_to_aggregate.size(), 2u);
  EXPECT_EQ(seen->features_to_aggregate[1]->get_value(), Value("M2"));
  ASSERT_EQ(seen->features_non_affected_exprs.size(), 1u);
  ASSERT_TRUE(seen->fields_aggregate);
  EXPECT_EQ((*seen->fields_aggregate)[0]->get_value(), Value("C"));
  // Without grouping the tree builder gets none, not an empty list.
  Value no_grouping = params("S", {}, Value(layout), true);
  no_grouping.as_dict().set(Value("sqlg_plan"), Value("plan"));
  query_aggregate("S", lf_, no_grouping);
  EXPECT_FALSE(seen->fields_aggregate);
  EXPECT_TRUE(layout->nodes.empty());
  replace_sqlg_stage_services(before);
}

TEST_F(AggregateStageTest, ScalarSafety) {
  auto lf = testing_support::catalogue({
      feature("K1", "CONSTANT"),
      feature("K2", "CONSTANT"),
      feature("IN", "INPUT"),
      testing_support::call("BOTH_CONST", "ZQ_SUM", {"K1", "K2"}),
      testing_support::call("MIXED", "ZQ_SUM", {"K1", "IN"}),
      testing_support::call("SRC", "EXTERNAL_WITH_BINDINGS", {"IN"}),
      testing_support::call("FROM_SRC", "ZQ_NEG", {"SRC"}),
      testing_support::call("LOOP_A", "ZQ_NEG", {"LOOP_B"}),
      testing_support::call("LOOP_B", "ZQ_NEG", {"LOOP_A", "K1"}),
  });
  const std::pair<const char*, bool> cases[] = {
      {"K1", true},  {"IN", false},      {"BOTH_CONST", true}, {"MIXED", false},
      {"SRC", true}, {"FROM_SRC", true}, {"LOOP_A", true},
  };
  for (const auto& [name, safe] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(_is_feature_scalar_safe(name, lf), safe);
  }
}

} // namespace
} // namespace tarnvale::translator
