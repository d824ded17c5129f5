// The array merge join rewrite: the keys it gives each ARRAY_MERGE_JOIN_FN feature and the
// intermediary nodes it adds, and what it leaves alone.
#include "components/translator/rewrites/rewrite_features_array_merge_join.h"

#include <gtest/gtest.h>

#include "components/translator/functions/catalogue.h"
#include "components/translator/translator_test_support.h"
#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using datamodel::LocalFeatures;
using testing_support::catalogue;
using testing_support::feature;
using Names = std::vector<std::string>;

// Only the arrays vary; joined and on are present but empty, so the keys the rewrite finds can
// come from nothing but the arrays.
datamodel::FeaturePtr merge(const std::string& name, const Names& arrays) {
  datamodel::Params params;
  params.set("expressions", Expression::IdentifierList(arrays));
  params.set("joined", Expression::Empty());
  params.set("on", Expression::Empty());
  return feature(name, "ARRAY_MERGE_JOIN_FN", std::move(params));
}

// A missing feature_keys parameter is recorded as a failure and gives an empty list, because an
// ASSERT cannot be used in a function that returns a value. An element that names no feature shows
// as "?" and so fails the caller's comparison.
Names keys_of(const LocalFeatures& lf, const std::string& name) {
  Names out;
  const auto keys = lf.get(name)->param("feature_keys");
  EXPECT_TRUE(keys);
  if (!keys)
    return out;
  for (const auto& e : *keys->get_inner_exprs(nullptr))
    out.push_back(e->get_value_feature_name().value_or("?"));
  return out;
}

class ArrayMergeJoinRewriteTest : public testing_support::RequestTest {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
};

TEST_F(ArrayMergeJoinRewriteTest, KeysAreTheUpstreamInputsAndAreCarried) {
  LocalFeatures lf = catalogue({
      feature("A", "INPUT"),
      feature("B", "INPUT"),
      feature("C", "INPUT"),
      merge("AB", {"A", "B"}),
      merge("BC", {"B", "C"}),
      feature("OTHER", "ARRAY_CONSTRUCTOR", {{"expressions", Expression::IdentifierList({"A"})}}),
  });
  lf.set_final_nodes({"AB", "BC", "OTHER"});
  // A is carried from the start, so the list afterwards shows whether the rewrite drops
  // duplicates: A, then A and B from AB, then B and C from BC, five names in all.
  lf.intermediary_nodes = {"A"};
  rewrite_features_array_merge_join(lf);
  EXPECT_EQ(keys_of(lf, "AB"), (Names{"A", "B"}));
  EXPECT_EQ(keys_of(lf, "BC"), (Names{"B", "C"}));
  // OTHER reads the input A just as AB does, but it is not a merge and so gets no keys.
  EXPECT_FALSE(lf.get("OTHER")->params.contains("feature_keys"));
  // Names already carried, or shared by two merges, are appended again.
  EXPECT_EQ(lf.intermediary_nodes, (Names{"A", "A", "B", "B", "C"}));

  // A second run replaces the keys with equal ones and appends the inputs once more.
  rewrite_features_array_merge_join(lf);
  EXPECT_EQ(keys_of(lf, "AB"), (Names{"A", "B"}));
  // Five names from the first run and two more from each of the two merges make nine.
  EXPECT_EQ(lf.intermediary_nodes.size(), 9u);
}

// The array named twice is a CONSTANT, so no INPUT lies upstream of the merge. The feature_keys
// parameter must still be set, to an empty list: keys_of fails when it is absent.
TEST_F(ArrayMergeJoinRewriteTest, WithoutInputsTheKeysAreEmptyAndNothingIsCarried) {
  LocalFeatures lf = catalogue({
      feature("A", "CONSTANT"),
      merge("AA", {"A", "A"}),
  });
  lf.set_final_nodes({"AA"});
  rewrite_features_array_merge_join(lf);
  EXPECT_TRUE(keys_of(lf, "AA").empty());
  EXPECT_TRUE(lf.intermediary_nodes.empty());
}

TEST_F(ArrayMergeJoinRewriteTest, ACatalogueWithoutMergesIsLeftUnchanged) {
  LocalFeatures lf = catalogue({
      feature("A", "INPUT"),
      feature("T", "TRANSFORM_C", {{"from", Expression::Identifier("A")}}),
  });
  lf.set_final_nodes({"T"});
  // T reads an INPUT too, so it is only the lack of a merge that keeps its parameters and the
  // intermediary nodes as they were.
  const auto before = lf.get("T")->params.keys();
  rewrite_features_array_merge_join(lf);
  EXPECT_EQ(lf.get("T")->params.keys(), before);
  EXPECT_TRUE(lf.intermediary_nodes.empty());
}

} // namespace
} // namespace tarnvale::translator
