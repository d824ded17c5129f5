// The UNNEST stage: the DuckDB form (also DataFusion's), the Trino and BigQuery forms, the
// languages it refuses, and the hand-over to the syntax-tree emitter.
#include "components/translator/query_sql/unnest.h"

#include <gtest/gtest.h>

#include "components/translator/query_sql/sqlg_stages.h"
#include "components/translator/query_sql/stage_test_support.h"
#include "sqltree/parser.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using datamodel::scalar_type;
using stage_testing::expect_error;
using stage_testing::Names;
using testing_support::feature;
using value::Value;

// K is a plain BIGINT input, ARR an array of rows with the fields num and letter, and U the UNNEST
// of ARR, typed as one such row.
class UnnestStageTest : public stage_testing::StageTest {
protected:
  void SetUp() override {
    StageTest::SetUp();
    auto element =
        datamodel::row_type({{"num", scalar_type("BIGINT")}, {"letter", scalar_type("VARCHAR")}});
    lf_ = std::make_shared<datamodel::LocalFeatures>(testing_support::catalogue({
        feature("K", "INPUT", {}, scalar_type("BIGINT")),
        feature("ARR", "INPUT", {}, datamodel::array_type(element)),
        feature("U", "UNNEST", {{"base", Expression::Identifier("ARR")}}, element),
    }));
  }
  // For layer 1 the plan has two layers, the inputs and then U with the carried names in report.
  // For layer 0 it is cut down to the layer of U, so nothing comes before it. The language given
  // here goes into the parameters; the one that decides the SQL form is set on the catalogue.
  Value params(std::int64_t layer, const Names& report, const Value& layout, bool root,
               LanguageEnum language = LanguageEnum::DUCKDB) {
    std::vector<std::pair<Names, Names>> plan = {{{"K", "ARR"}, {}}, {{"U"}, report}};
    if (layer == 0)
      plan = {{{"U"}, report}};
    return stage_testing::stage_params({.local_features = lf_,
                                        .language = language,
                                        .plan = plan,
                                        .layer = layer,
                                        .cte_type = CteTypeEnum::UNNEST,
                                        .cte_layout = layout,
                                        .is_root = root});
  }
  datamodel::LocalFeaturesPtr lf_;
};

TEST_F(UnnestStageTest, DuckDbFormUnnestsBesideTheCarriedFeatures) {
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::DATAFUSION}) {
    SCOPED_TRACE(shared::member_name(language));
    lf_->set_language(language);
    auto layout = stage_testing::make_layout();
    // The catalogue's language chooses the form, whatever the parameters say.
    const std::string fragment = query_unnest(
        "U", params(1, {"K"}, Value(layout), false, LanguageEnum::TRINO), lf_, Names{"K"});
    const std::string body = "SELECT \"K\", UNNEST(ARR) AS U\nFROM __CTEPH_k3f9_0__";
    EXPECT_EQ(fragment, "CTE_k3f9_1 AS (\n" + body + "\n)");
    ASSERT_EQ(layout->nodes.size(), 1u);
    EXPECT_EQ(layout->nodes[0].depends_on, Names{"__CTEPH_k3f9_0__"});
    EXPECT_EQ(layout->nodes[0].cte_type, shared::to_value(CteTypeEnum::UNNEST));
    EXPECT_EQ(layout->nodes[0].feature_name, Value("U"));
    if (language == LanguageEnum::DUCKDB) {
      stage_testing::DuckDb duckdb;
      // The fragment still reads from a placeholder, so the test declares a CTE under that very
      // name instead of resolving it. K = 1 has two elements and gives two rows; K = 2 has an
      // empty array and disappears from the result.
      EXPECT_EQ(duckdb.rows("WITH __CTEPH_k3f9_0__ AS (SELECT * FROM (VALUES (1, [{'num': 1, "
                            "'letter': 'a'}, {'num': 2, 'letter': 'b'}]), (2, [])) AS t(\"K\", "
                            "\"ARR\")), " +
                            fragment +
                            " SELECT \"K\", U.num, U.letter FROM CTE_k3f9_1 ORDER BY ALL"),
                (std::vector<std::string>{"1|1|a", "1|2|b"}));
    }
  }
  // Layer 0, no carried feature: no FROM clause, no dependency, the UNNEST first; a root layout
  // gives the empty text.
  lf_->set_language(LanguageEnum::DUCKDB);
  auto layout = stage_testing::make_layout();
  EXPECT_EQ(query_unnest("U", params(0, {}, Value(layout), true), lf_), "");
  EXPECT_EQ(layout->nodes[0].body, "SELECT UNNEST(ARR) AS U\n");
  EXPECT_EQ(layout->nodes[0].depends_on, Names{});
}

// Each element is joined whole, wrapped in a row of one field: a NULL element stays NULL.
TEST_F(UnnestStageTest, TrinoFormCrossJoinsTheWrappedElements) {
  lf_->set_language(LanguageEnum::TRINO);
  auto layout = stage_testing::make_layout();
  const std::string fragment = query_unnest(
      "U", params(1, {"K"}, Value(layout), false, LanguageEnum::TRINO), lf_, Names{"K"});
  // Trino's UNNEST would spread an array of rows over one column for each field. Wrapping each
  // element in a row of one field leaves a single column, _tv_v, that holds the whole element, and
  // the cast states the names and types of its fields.
  const std::string body = "SELECT \"K\", CAST(t._tv_v AS ROW(num BIGINT, letter VARCHAR)) AS "
                           "U\nFROM __CTEPH_k3f9_0__\nCROSS JOIN UNNEST(TRANSFORM(ARR, _tv_e -> "
                           "ROW(_tv_e))) AS t(_tv_v)";
  EXPECT_EQ(fragment, "CTE_k3f9_1 AS (\n" + body + "\n)");
  // The text is parsed and not run, which is why a bare SELECT 1 can stand in for the earlier
  // layer although it has neither K nor ARR.
  EXPECT_NO_THROW(sqltree::parse_one(
      "WITH __CTEPH_k3f9_0__ AS (SELECT 1), " + fragment + " SELECT * FROM CTE_k3f9_1", "trino"));
}

// BigQuery unnests the array as a value table: each element is joined whole, a NULL one NULL;
// the first layer has no earlier one to join to.
TEST_F(UnnestStageTest, BigQueryFormJoinsTheArrayAsAValueTable) {
  lf_->set_language(LanguageEnum::BIGQUERY);
  auto layout = stage_testing::make_layout();
  const std::string fragment = query_unnest(
      "U", params(1, {"K"}, Value(layout), false, LanguageEnum::BIGQUERY), lf_, Names{"K"});
  // The alias of the value table is itself the element, so U can be selected without a cast or a
  // field name, and the carried K is quoted with backquotes.
  EXPECT_EQ(fragment, "CTE_k3f9_1 AS (\nSELECT `K`, U\nFROM __CTEPH_k3f9_0__\nCROSS JOIN "
                      "UNNEST(ARR) AS U\n)");
  EXPECT_NO_THROW(sqltree::parse_one("WITH __CTEPH_k3f9_0__ AS (SELECT 1 AS K, [STRUCT(1 AS num, "
                                     "'a' AS letter)] AS ARR), " +
                                         fragment + " SELECT * FROM CTE_k3f9_1",
                                     "bigquery"));
  auto first = stage_testing::make_layout();
  EXPECT_EQ(query_unnest("U", params(0, {}, Value(first), true, LanguageEnum::BIGQUERY), lf_), "");
  EXPECT_EQ(first->nodes[0].body, "SELECT U\nFROM UNNEST(ARR) AS U");
}

TEST_F(UnnestStageTest, OtherLanguagesAreRefusedOnTheTemplateRoadOnly) {
  lf_->set_language(LanguageEnum::POSTGRES);
  auto layout = stage_testing::make_layout();
  auto e = expect_error<shared::ApplicationException>(
      [&] { query_unnest("U", params(1, {"K"}, Value(layout), true), lf_, Names{"K"}); },
      "UNSUPPORTED-LANGUAGE-FOR-UNNEST");
  EXPECT_EQ(e.message, "Unsupported language for UNNEST: LanguageEnum.POSTGRES");
  // The refusal comes before anything is registered.
  EXPECT_TRUE(layout->nodes.empty());

  std::vector<UnnestSqlgArgs> seen;
  const SqlgStageServices before =
      replace_sqlg_stage_services({.emit_unnest_sqlglot = [&](const UnnestSqlgArgs& a) {
        seen.push_back(a);
        return std::string("UNNEST TREE");
      }});
  for (std::int64_t layer : {0, 1}) {
    Value p = params(layer, {"K"}, Value(layout), true);
    // An entry named sqlg_plan in the parameters sends the stage to the emitter. The catalogue is
    // still set to POSTGRES, so this also shows that the refusal above belongs to the template
    // road.
    p.as_dict().set(Value("sqlg_plan"), Value("plan"));
    EXPECT_EQ(query_unnest("U", p, lf_, Names{"K"}), "UNNEST TREE");
  }
  replace_sqlg_stage_services(before);
  // On this road the emitter's text is returned even with a root layout, and no node is added.
  EXPECT_TRUE(layout->nodes.empty());
  ASSERT_EQ(seen.size(), 2u);
  // Layer 0 has no stage to read from and gets no name; layer 1 gets the placeholder of layer 0.
  EXPECT_EQ(seen[0].prev_cte, std::nullopt);
  EXPECT_EQ(seen[1].prev_cte, std::optional<std::string>("__CTEPH_k3f9_0__"));
  EXPECT_EQ(seen[1].feature_base, "ARR");
  EXPECT_EQ(seen[1].features_non_affected, Names{"K"});
  EXPECT_EQ(seen[1].layer, 1);
}

} // namespace
} // namespace tarnvale::translator
