// The rules of this build as the table holds them, and a catalogue typed through them.
#include "components/translator/inference_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "components/translator/inference_rules_test_support.h"

namespace tarnvale::translator {
namespace {

using namespace translator::testing;

using InstalledRulesTest = RulesTest;

TEST_F(InstalledRulesTest, EverySlotOfTheTableHasItsRuleInTableOrder) {
  const auto& table = _INFERENCE_HANDLERS();
  const auto& rules = inference_rules();
  ASSERT_EQ(rules.size() + 1, table.size());
  for (std::size_t i = 0; i < rules.size(); ++i)
    EXPECT_EQ(rules[i].first, table[i + 1].name);
  // Installing twice keeps one rule per slot.
  install_inference_rules();
  install_inference_rules();
  EXPECT_EQ(
      infer("CARRY",
            {{"base", in("rows", "ARRAY<ROW<a INT>>")}, {"add", arr({})}, {"as_fields", arr({})}}),
      "ARRAY<ROW<a INT>>");
}

// The table skips a guarded rule for a function its slot does not list: each such rule must
// answer none for every one of them without reading the feature (which has no parameters here).
TEST_F(InstalledRulesTest, GuardedRulesAnswerNoneOutsideTheirSlots) {
  install_inference_rules();
  const auto& table = _INFERENCE_HANDLERS();
  std::set<std::string, std::less<>> functions = {"UPPER", "AGG_SUM", "WF_SUM", "SUBSTRING"};
  for (const auto& slot : table)
    functions.insert(slot.functions.begin(), slot.functions.end());
  std::vector<std::pair<std::string_view, InferenceRule>> guarded = {
      {table[0].name, _infer_source_functions}};
  for (const auto& [name, rule] : inference_rules())
    if (name != "_infer_aggregate_and_window") {
      ASSERT_TRUE(rule.target<InferenceRule>()) << name;
      guarded.emplace_back(name, *rule.target<InferenceRule>());
    }
  for (const auto& [name, rule] : guarded) {
    const auto slot = std::find_if(table.begin(), table.end(),
                                   [&](const InferenceHandlerSlot& s) { return s.name == name; });
    ASSERT_NE(slot, table.end()) << name;
    for (const auto& f : functions) {
      if (name_in(slot->functions, f))
        continue;
      SCOPED_TRACE(std::string(name) + " asked for " + f);
      def("f", f);
      EXPECT_FALSE(rule(ctx("f")));
    }
  }
}

// Another implementation of a guarded slot is asked for every function, as before.
TEST_F(InstalledRulesTest, AReplacedRuleIsAskedForEveryFunction) {
  install_inference_rules();
  InferenceHandler previous =
      set_inference_handler("_infer_coalesce", [](const InferenceContext& c) -> std::optional<InferenceResult> {
        if (c.function == "UPPER")
          return c.r(datamodel::scalar_type("VARCHAR"));
        return std::nullopt;
      });
  add({.name = "UPPER", .inference_mode = shared::InferenceModeEnum::DYNAMIC});
  const std::optional<InferenceResult> answer = ask("UPPER", {});
  set_inference_handler("_infer_coalesce", std::move(previous));
  ASSERT_TRUE(answer);
  EXPECT_EQ(text_of(answer->type), "VARCHAR");
  // The rule put back is skipped again: nothing answers for UPPER.
  EXPECT_FALSE(ask("UPPER", {}));
}

TEST_F(InstalledRulesTest, ACatalogueIsTypedInDependencyOrder) {
  in("amount", "INT");
  in("rate", "DECIMAL(5,2)");
  def("total", "ADD", {{"expr1", id("amount")}, {"expr2", id("rate")}});
  def("rounded", "ROUND", {{"expr", id("total")}, {"digits", big(1)}});
  def("positive", "GREATER_THAN",
      {{"expr1", id("rounded")}, {"expr2", big(0)}, {"digits", empty()}});
  def("shown", "IF",
      {{"condition", id("positive")},
       {"true_value", id("rounded")},
       {"false_value", Expression::Literal(value::Value(), T("DECIMAL(13,1)"))}});
  compute_local_features_with_inferred_attributes({"shown"}, lf, false);
  EXPECT_EQ(text_of(lf.at("total")->feature_type), "DECIMAL(13,2)");
  EXPECT_EQ(text_of(lf.at("rounded")->feature_type), "DECIMAL(13,1)");
  EXPECT_EQ(lf.at("positive")->signature, "GREATER_THAN.custom.BOOLEAN");
  EXPECT_EQ(text_of(lf.at("shown")->feature_type), "DECIMAL(13,1)");
}

} // namespace
} // namespace tarnvale::translator
