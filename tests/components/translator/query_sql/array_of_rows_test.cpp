// The array-of-rows forms of the row and final stages (option "transform_a"): each element of
// "intermediary_array" mapped to a row of the layer's features and filtered by the layer's
// predicate, then filtered, sorted and sliced by the final SELECT.
#include <gtest/gtest.h>

#include "components/translator/query_sql/final.h"
#include "components/translator/query_sql/stage_test_support.h"
#include "components/translator/query_sql/standard.h"
#include "sqltree/parser.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using datamodel::scalar_type;
using stage_testing::Names;
using testing_support::feature;
using value::Value;

using Plan = std::vector<std::pair<Names, Names>>;

// Each test starts from a catalogue with one array input, N, and two features computed from it,
// the number D and the predicate P. params() turns that catalogue and a fixed two-layer plan into
// stage parameters, which the row stage renders layer by layer and the final stage closes. The
// layout passed in is shared between those calls and collects the registered CTEs, so a test must
// render layer 0 before layer 1 if it checks nodes by index.
class ArrayOfRowsStageTest : public stage_testing::StageTest {
protected:
  void SetUp() override {
    StageTest::SetUp();
    // Both templates put their own parentheses around the expression, so D comes out as
    // (_tv_lp_x."n" + 10) and can stand inside a larger term without changing its meaning.
    stage_testing::add_function(
        "ZQ_ADD", {{LanguageEnum::SQL, "({{ jterm(p('left')) }} + {{ jterm(p('right')) }})"}});
    stage_testing::add_function(
        "ZQ_GT", {{LanguageEnum::SQL, "({{ jterm(p('left')) }} > {{ jterm(p('right')) }})"}});
    // The scalar types given here are the ones written in the CAST of the expected rows: D BIGINT,
    // P BOOLEAN, N BIGINT. Changing one means changing the expected texts as well.
    lf_ = std::make_shared<datamodel::LocalFeatures>(testing_support::catalogue({
        feature("N", "INPUT_TRANSFORM_L", {}, scalar_type("BIGINT")),
        feature("D", "ZQ_ADD",
                {{"left", Expression::Identifier("N")}, {"right", Expression::LiteralBigint(10)}},
                scalar_type("BIGINT")),
        feature("P", "ZQ_GT",
                {{"left", Expression::Identifier("N")}, {"right", Expression::LiteralBigint(1)}},
                scalar_type("BOOLEAN")),
    }));
    // The array form is switched on in two places, as an option of the catalogue here and as the
    // transform_a field in params(); keep the two in step.
    lf_->options = Names{"transform_a"};
  }
  // With no attributes given, the query is a bare select of N and D, without HAVING, ORDER BY or
  // LIMIT. The where map is keyed by layer number, so {{1, where}} filters layer 1 and leaves
  // layer 0 with the constant TRUE.
  Value params(std::int64_t layer, const Value& layout, bool root,
               std::shared_ptr<datamodel::QueryAttributes> attributes = nullptr,
               std::map<std::int64_t, datamodel::ExprPtr> where = {}) {
    // One pair per layer: the first list holds the features computed there, the second those
    // carried over from the layer below. Layer 1 therefore writes its row as D, P, N, the first
    // list followed by the second.
    const Plan plan = {{{"N"}, {}}, {{"D", "P"}, {"N"}}};
    return stage_testing::stage_params(
        {.local_features = lf_,
         .plan = plan,
         .layer = layer,
         .cte_type = CteTypeEnum::STANDARD_ARRAY,
         .query_attributes = attributes ? attributes : stage_testing::select({"N", "D"}),
         .cte_layout = layout,
         .is_root = root,
         .where_by_layer = std::move(where),
         .transform_a = true});
  }
  // Held as a shared pointer because the same catalogue goes into the stage parameters and is also
  // handed directly to query_standard_array.
  datamodel::LocalFeaturesPtr lf_;
};

// The texts as the templates write them: layer 0 reads "source_transform" and keeps every
// element; layer 1 keeps the elements whose predicate P holds; the final SELECT filters by HAVING,
// sorts descending (nulls last) and slices to the LIMIT, or maps the array directly.
const std::string kLayer0 = "CTE_k3f9_0 AS (\n"
                            "SELECT\n"
                            "    \n"
                            "    FILTER(TRANSFORM(\n"
                            "        \"intermediary_array\",\n"
                            "        _tv_lp_x -> CAST(ROW(\n"
                            "            _tv_lp_x.\"n\"\n"
                            "        ) AS ROW(\n"
                            "            N BIGINT\n"
                            "        ))\n"
                            "    ), _tv_lp_x -> TRUE) as \"intermediary_array\"\n"
                            "FROM source_transform\n"
                            "    \n"
                            "), \n"
                            "";
// The carried N is read as the lower-case "n" while the computed P is read as "P", so the case
// inside the quotes matters. The source is written as a placeholder, which stays in the text until
// the layout resolves it.
const std::string kLayer1 =
    "CTE_k3f9_1 AS (\n"
    "SELECT\n"
    "    \"K\", \n"
    "    FILTER(TRANSFORM(\n"
    "        \"intermediary_array\",\n"
    "        _tv_lp_x -> CAST(ROW(\n"
    "            (_tv_lp_x.\"n\" + 10), (_tv_lp_x.\"n\" > 1), _tv_lp_x.\"n\"\n"
    "        ) AS ROW(\n"
    "            D BIGINT, P BOOLEAN, N BIGINT\n"
    "        ))\n"
    "    ), _tv_lp_x -> _tv_lp_x.\"P\") as \"intermediary_array\"\n"
    "FROM __CTEPH_k3f9_0__\n"
    "    \n"
    ")";
// The comparator is ascending with nulls first, and the factor -1 turns both round. For D values
// 12 and 15 it gives -1 * -1 = 1, so 15 comes first; for null against 12 it also gives 1, so the
// null goes last. SLICE from 1 with length 2 then keeps the first two. The newline after the
// Having note must stay, since the SQL comment would otherwise swallow the rest of the line.
const std::string kFinalSorted =
    "SELECT\n"
    "            \n"
    "\t\"K\", \n"
    "            TRANSFORM(\n"
    "                SLICE(\n"
    "                    \n"
    "                    ARRAY_SORT(\n"
    "                    \n"
    "                        \n"
    "                            FILTER(intermediary_array, _tv_lp_x -> _tv_lp_x.\"P\"),  -- "
    "Having clause\n"
    "                        \n"
    "                    \n"
    "                        (_tv_lp_x, _tv_lp_y) ->\n"
    "                            \n"
    "                            CASE\n"
    "                                WHEN _tv_lp_x.\"D\" IS NULL AND _tv_lp_y.\"D\" IS NULL THEN "
    "0\n"
    "                                WHEN _tv_lp_x.\"D\" IS NULL THEN -1\n"
    "                                WHEN _tv_lp_y.\"D\" IS NULL THEN 1\n"
    "                                WHEN _tv_lp_x.\"D\" < _tv_lp_y.\"D\" THEN -1\n"
    "                                WHEN _tv_lp_x.\"D\" > _tv_lp_y.\"D\" THEN 1\n"
    "                                ELSE 0\n"
    "                            END * -1\n"
    "                            \n"
    "                            \n"
    "                    ),\n"
    "                    \n"
    "                    1, 2), \n"
    "                _tv_lp_x -> CAST(\n"
    "                    ROW(_tv_lp_x.\"n\", _tv_lp_x.\"D\")\n"
    "                    AS ROW(\"N\" BIGINT, \"D\" BIGINT)\n"
    "                )\n"
    "            ) AS feature_transformed\n"
    "        FROM __CTEPH_k3f9_1__";
// Without HAVING, order or limit, the FILTER, ARRAY_SORT and SLICE wrappers all vanish and the
// mapping reads the array itself. No "K" line appears because this call passes no extra column
// names.
const std::string kFinalPlain =
    "SELECT\n"
    "            \n"
    "            TRANSFORM(\n"
    "                \n"
    "                    \n"
    "                        \n"
    "                            intermediary_array,  -- No having clause\n"
    "                        \n"
    "                    \n"
    "                    \n"
    "                _tv_lp_x -> CAST(\n"
    "                    ROW(_tv_lp_x.\"n\", _tv_lp_x.\"D\")\n"
    "                    AS ROW(\"N\" BIGINT, \"D\" BIGINT)\n"
    "                )\n"
    "            ) AS feature_transformed\n"
    "        FROM __CTEPH_k3f9_1__";

TEST_F(ArrayOfRowsStageTest, ElementsAreMappedFilteredSortedAndSliced) {
  auto layout = stage_testing::make_layout();
  // The layer's predicates come as a list; with the single entry P the filter is rendered as the
  // bare term _tv_lp_x."P".
  auto where = std::make_shared<datamodel::ArrayExpr>(
      std::vector<datamodel::ExprPtr>{Expression::Identifier("P")}, scalar_type("BOOLEAN"));
  datamodel::QueryAttributesFields fields;
  fields.select = Expression::IdentifierList({"N", "D"});
  fields.order_by = Expression::IdentifierList({"D"});
  // The directions are a list parallel to order_by, so the one DESC belongs to D.
  fields.order_by_asc_desc = std::make_shared<datamodel::ArrayExpr>(
      std::vector<datamodel::ExprPtr>{Expression::Literal(Value("DESC"), scalar_type("KEYWORD"))});
  fields.limit = Expression::LiteralBigint(2);
  fields.having = Expression::Identifier("P");
  auto sorted = std::make_shared<datamodel::QueryAttributes>(fields);

  EXPECT_EQ(query_standard_array(params(0, Value(layout), false), lf_), kLayer0);
  // The text is kept because the complete query further down is assembled from it.
  const std::string layer1 =
      query_standard_array(params(1, Value(layout), false, nullptr, {{1, where}}), lf_, Names{"K"});
  EXPECT_EQ(layer1, kLayer1);
  EXPECT_EQ(query_final_array(params(1, Value(layout), false, sorted), Names{"K"}), kFinalSorted);
  EXPECT_EQ(query_final_array(params(1, Value(layout), false)), kFinalPlain);
  ASSERT_EQ(layout->nodes.size(), 2u) << "a nested final SELECT registers nothing";
  // Dependencies are recorded as placeholders of registered CTEs. Layer 0 reads source_transform,
  // which is not one of them, so its list is empty.
  EXPECT_EQ(layout->nodes[0].depends_on, Names{});
  EXPECT_EQ(layout->nodes[1].depends_on, Names{"__CTEPH_k3f9_0__"});
  EXPECT_EQ(layout->nodes[1].cte_type, shared::to_value(CteTypeEnum::STANDARD_ARRAY));

  // The array functions are Trino's: the whole query reads back in that dialect.
  const std::string sql = "WITH source_transform AS (SELECT 1), " +
                          query_standard_array(params(0, Value(layout), false), lf_, Names{"K"}) +
                          layer1 +
                          query_final_array(params(1, Value(layout), false, sorted), Names{"K"});
  sqltree::NodePtr tree;
  // Layer 0 ends with a comma and layer 1 with a bare parenthesis, so the pieces join into one
  // WITH list without separators. Placeholders must be resolved before parsing.
  ASSERT_NO_THROW(tree = sqltree::parse_one(layout->resolve(sql), "trino")) << sql;
  // Each lambda's element is named under the lambda parameter prefix: a feature column named x
  // or y captures none of them.
  int parameters = 0;
  for (const sqltree::NodePtr& node : tree->walk())
    if (node->kind() == sqltree::Kind::Lambda)
      for (const sqltree::NodePtr& parameter : node->expressions()) {
        ++parameters;
        EXPECT_TRUE(parameter->name().starts_with("_tv_lp_")) << parameter->name();
      }
  // Each layer has two one-parameter lambdas, the mapping and the filter, which makes four. The
  // final SELECT adds one for HAVING, two for the comparator and one for the last mapping: 4 + 1 +
  // 2 + 1 = 8.
  EXPECT_EQ(parameters, 8);

  // A layout of its own: one FINAL_ARRAY CTE on the last layer, and the empty text.
  auto root = stage_testing::make_layout();
  EXPECT_EQ(query_final_array(params(1, Value(root), true)), "");
  ASSERT_EQ(root->nodes.size(), 1u);
  EXPECT_EQ(root->nodes[0].cte_type, shared::to_value(CteTypeEnum::FINAL_ARRAY));
  // The final CTE takes the number after the last layer, 1 + 1 = 2, and depends on that layer's
  // placeholder.
  EXPECT_EQ(root->nodes[0].placeholder, "__CTEPH_k3f9_2_final__");
  EXPECT_EQ(root->nodes[0].depends_on, Names{"__CTEPH_k3f9_1__"});
}

} // namespace
} // namespace tarnvale::translator
