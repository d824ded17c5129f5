/*
 * Checks which catalogue inputs count as outer keys of EXTEND and RELATED features, meaning inputs
 * that their ON predicates reach outside the source being aggregated. The fixture fills a small
 * catalogue with inputs of entity customer, inputs of entity order and one with no entity, and
 * each test defines its features on top and queries the result by name. The ON texts are plain
 * strings, so the first test pins down how names are read out of them before the others rely on
 * that. Several tests edit the catalogue between assertions, so the order of their steps matters.
 */
#include "components/translator/dependencies_outer_keys.h"

#include <gtest/gtest.h>

#include <set>

#include "components/translator/inference_test_support.h"

namespace tarnvale::translator {
namespace {

using namespace translator::testing;
using datamodel::scalar_type;
using shared::EvalStrategyEnum;
using value::Value;
using Names = std::vector<std::string>;

// ON fields and conditions are stored as VARCHAR literals, so the names in them can be found only
// by reading the text, not by following Identifier nodes.
ExprPtr text_literal(std::string text) {
  return Expression::LiteralVarchar(std::move(text));
}

TEST(OuterKeysTest, NamesOfAnOnTextAreItsReferences) {
  struct Case {
    const char* text;
    Names names;
  };
  // Names come back once each, in order of first appearance. The subscript of BASE is left out but
  // that of arr is kept, called functions, string literals and comments give nothing, and a quoted
  // identifier loses its quotes with doubled ones folded. Text that is not valid UTF-8 gives an
  // empty list instead of an error.
  const Case cases[] = {
      {"BASE[amount] > customer_id AND SUM(x) = \"Q \"\"n\"\"\" -- tail\n",
       {"BASE", "customer_id", "x", "Q \"n\""}},
      {"TV.shop.total > 1 AND 'a text' = label", {"TV.shop.total", "label"}},
      {"f(g(h)) + h", {"h"}},
      {"arr[idx + 1]", {"arr", "idx"}},
      {"", {}},
      {"\xff\xfe", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(_identifiers_in_quelm_text(c.text), c.names);
  }
}

class OuterKeysCatalogueTest : public InferenceTest {
protected:
  void SetUp() override {
    InferenceTest::SetUp();
    def("customer_id", "INPUT", {}, scalar_type("BIGINT", "customer"));
    def("region", "INPUT", {}, scalar_type("VARCHAR", "customer"));
    // Not an input itself: a predicate naming segment has to be traced to customer_id, and so to
    // entity customer.
    def("segment", "UPPER", {{"s", Expression::Identifier("customer_id")}});
    def("order_amount", "INPUT", {}, scalar_type("DOUBLE", "order"));
    def("order_customer", "INPUT", {}, scalar_type("BIGINT", "order"));
    def("order_note", "INPUT", {}, scalar_type("VARCHAR"));
    // The filter makes order_note, which has no entity, part of what total reads; the RELATED test
    // depends on this.
    def("total", "AGG_SUM",
        {{"expr", Expression::Identifier("order_amount")},
         {"where", Expression::Identifier("order_note")}});
  }
};

TEST_F(OuterKeysCatalogueTest, ExtendOnKeysAreTheInputsItsTextsReach) {
  // BASE, unnested_data_id and a name the catalogue lacks add no key and raise no error.
  def("e", "EXTEND",
      {{"base", Expression::Identifier("orders")},
       {"on_fields", std::make_shared<datamodel::ArrayExpr>(
                         std::vector<ExprPtr>{text_literal("SUM(BASE[amount])")})},
       {"on_condition", text_literal("BASE[customer] = segment AND region <> 'it''s' AND "
                                     "unnested_data_id > 0 AND nobody_defines_me")}});
  // Roots in name order (region, segment), each followed by the inputs upstream of it.
  EXPECT_EQ(extend_on_outer_keys("e", lf), (Names{"region", "customer_id"}));

  // A blank condition and a field that reads only the base leave no outer key.
  def("inner_only", "EXTEND",
      {{"on_fields", std::make_shared<datamodel::ArrayExpr>(
                         std::vector<ExprPtr>{text_literal("COUNT(Base[x])")})},
       {"on_condition", text_literal("  ")}});
  EXPECT_EQ(extend_on_outer_keys("inner_only", lf), Names{});
  def("keyed", "EXTEND", {{"base", Expression::Identifier("orders")}});
  EXPECT_EQ(extend_on_outer_keys("keyed", lf), Names{});
  // What a rewrite recorded is taken as it stands.
  def("recorded", "EXTEND",
      {{"on_condition", text_literal("segment = 1")},
       {"on_outer_keys", Expression::IdentifierList({"k2", "k1"})}});
  // The recorded list wins over the condition, which would give customer_id, and keeps its order
  // even though the catalogue defines neither name.
  EXPECT_EQ(extend_on_outer_keys("recorded", lf), (Names{"k2", "k1"}));
}

TEST_F(OuterKeysCatalogueTest, ExtendOnKeysLeaveOutTheInnerSourceAndReachARowBaseThroughBase) {
  // The inner source is bound for nested queries only; a ROW base's inputs tell its rows apart.
  def("buyer", "INPUT", {}, scalar_type("BIGINT"));
  def("base", "ROW", {{"uid", Expression::Identifier("buyer")}},
      datamodel::deserialize_type("ROW<uid BIGINT>"));
  def("purchase_user", "INPUT", {}, scalar_type("BIGINT"));
  // Nothing in e refers to purchases; its nested flag is enough to keep purchase_user out of the
  // keys.
  def("purchases", "BIND_VALUES",
      {{"features", Expression::IdentifierList({"purchase_user"})},
       {"nested", Expression::LiteralBoolean(true)}});
  def("e", "EXTEND",
      {{"base", Expression::Identifier("base")},
       {"on_fields",
        std::make_shared<datamodel::ArrayExpr>(std::vector<ExprPtr>{text_literal("COUNT(*)")})},
       {"on_condition", text_literal("BASE[uid] = purchase_user AND region <> ''x''")}});
  // BASE leads through the ROW feature to buyer, which sorts ahead of region because the root is
  // named base.
  EXPECT_EQ(extend_on_outer_keys("e", lf), (Names{"buyer", "region"}));
  // An array base is told apart by its elements, not by its inputs.
  lf.at("base")->feature_type = datamodel::deserialize_type("ARRAY<ROW<uid BIGINT>>");
  lf.at("base")->function = "ARRAY";
  EXPECT_EQ(extend_on_outer_keys("e", lf), (Names{"region"}));
}

TEST_F(OuterKeysCatalogueTest, RelatedOnKeysLieOutsideTheAggregatedEntity) {
  // order_customer shares entity order with the order_amount that total sums, so it is inner;
  // segment leads to customer_id of entity customer, which is outer.
  def("match", "EQUALS",
      {{"left", Expression::Identifier("order_customer")},
       {"right", Expression::Identifier("segment")}});
  def("r", "RELATED",
      {{"base", Expression::Empty()},
       {"add", Expression::Identifier("total")},
       {"binding_features", Expression::IdentifierList({})},
       {"on", Expression::Identifier("match")}});
  EXPECT_EQ(related_on_outer_keys("r", lf), (Names{"customer_id"}));

  // An unkeyed input counts as outer unless the aggregated side reads it; keys come in the
  // order the predicate reaches them, depth first.
  def("threshold", "INPUT", {}, scalar_type("DOUBLE"));
  // Neither threshold nor order_note has an entity, but total filters on order_note, so only
  // threshold joins customer_id.
  def("match2", "AND",
      {{"a", Expression::Identifier("match")},
       {"b", Expression::Identifier("threshold")},
       {"c", Expression::Identifier("order_note")}});
  lf.at("r")->params.set("on", Expression::Identifier("match2"));
  EXPECT_EQ(related_on_outer_keys("r", lf), (Names{"customer_id", "threshold"}));

  lf.at("r")->params.set("on", Expression::Empty());
  EXPECT_EQ(related_on_outer_keys("r", lf), Names{});
  lf.at("r")->params.set("on", Expression::Identifier("match"));
  // Recorded keys replace the customer_id that match would give.
  lf.at("r")->params.set("on_outer_keys", Expression::IdentifierList({"kept"}));
  EXPECT_EQ(related_on_outer_keys("r", lf), (Names{"kept"}));
}

TEST_F(OuterKeysCatalogueTest, AggregateOperandsLeaveOutGroupingFilterAndConstants) {
  // Strategies pair with positions by index, which makes separator the LITERAL operand.
  add({.name = "AGG_ZQ",
       .category = shared::FunctionCategoryEnum::GROUP_BY,
       .positions = Names{"expr", "separator", "group_by", "where"},
       .eval_strategy = std::vector<EvalStrategyEnum>{
           EvalStrategyEnum::DYNAMIC_FULL, EvalStrategyEnum::LITERAL,
           EvalStrategyEnum::DYNAMIC_FULL, EvalStrategyEnum::DYNAMIC_FULL}});
  def("agg", "AGG_ZQ",
      {{"expr", Expression::IdentifierList({"order_amount", "region", "order_amount"})},
       {"separator", Expression::Identifier("sep")},
       {"group_by", Expression::IdentifierList({"customer_id"})},
       {"where", Expression::Identifier("order_note")},
       {"order_by", Expression::Identifier("order_customer")}});
  // The repeated order_amount is listed once, and order_by counts as an operand although it is not
  // among the declared positions.
  EXPECT_EQ(aggregate_sql_operand_dependencies("agg", lf),
            (Names{"order_amount", "region", "order_customer"}));
}

TEST_F(OuterKeysCatalogueTest, ExtendOnRolesAndInnerGrains) {
  // The base row is keyed by customer: customer features are outer, order features inner.
  def("base_row", "ROW_CONSTRUCTOR",
      {{"expressions", std::make_shared<datamodel::ArrayExpr>(
                           std::vector<ExprPtr>{Expression::Identifier("customer_id")})}});
  def("three", "VALUE", {{"value", Expression::LiteralBigint(3)}});
  struct Case {
    std::vector<std::string> with;
    std::string on;
    // Predicate roles come from the condition alone, while all roles also cover the ON fields. In
    // the second case segment and region are both outer, and SUM(order_amount) adds inner only to
    // the full set. Grains name the entities of the inner inputs.
    std::set<std::string> predicate_roles, all_roles, grains;
  };
  const Case cases[] = {
      {{"SUM(order_amount)"},
       "order_customer = BASE[c]",
       {"inner", "outer"},
       {"inner", "outer"},
       {"order"}},
      {{"SUM(order_amount)"},
       "segment = ''x'' AND region = three",
       {"outer"},
       {"inner", "outer"},
       {"order"}},
      {{"COUNT(region)"}, "unnested_data_id = 1", {"outer"}, {"outer"}, {}},
      // An input without an entity is a grain of its own; a constant has no role.
      {{"MAX(order_note)", "SUM(order_amount)"},
       "three > 1",
       {},
       {"inner"},
       {"order", "order_note"}},
      {{}, "", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on);
    std::vector<ExprPtr> with;
    for (const auto& w : c.with)
      with.push_back(text_literal(w));
    // Each round defines e anew, so the results below belong to the current case only.
    def("e", "EXTEND",
        {{"base", Expression::Identifier("base_row")},
         {"on_fields", std::make_shared<datamodel::ArrayExpr>(with)},
         {"on_condition", text_literal(c.on)}});
    auto [predicate, all] = extend_on_reference_roles("e", lf);
    EXPECT_EQ(predicate, c.predicate_roles);
    EXPECT_EQ(all, c.all_roles);
    EXPECT_EQ(extend_on_inner_grains("e", lf), c.grains);
  }
}

} // namespace
} // namespace tarnvale::translator
