// The full-table aggregate rewrite: which aggregates share a grouping, and the catalogue it
// leaves: one AGGREGATE per shared grouping, the members' copies, and each member read back as
// a field of it.
#include "components/translator/rewrites/rewrite_features_agg_full_table.h"

#include <gtest/gtest.h>

#include "components/translator/functions/catalogue.h"
#include "components/translator/translator_test_support.h"
#include "shared/utils.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using testing_support::catalogue;
using testing_support::feature;

// An empty list becomes Expression::Empty() and not an identifier list of no names, so a
// full-table aggregate still carries a group_by parameter, only an empty one.
ExprPtr keys(const std::vector<std::string>& names) {
  return names.empty() ? Expression::Empty() : Expression::IdentifierList(names);
}

// The summed expression is V throughout, so aggregates built here differ only in name and
// grouping, the two things the rewrite tests vary.
datamodel::FeaturePtr sum_of(const std::string& name, const std::vector<std::string>& group_by) {
  return feature(name, "AGG_SUM",
                 {{"expr", Expression::Identifier("V")}, {"group_by", keys(group_by)}});
}

class AggFullTableTest : public testing_support::RequestTest {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  // Rebuilds the catalogue name expected of a shared grouping: {"A", "B"} is joined to "A, B" and
  // the hash of that text follows the prefix. The keys are joined as given, so the caller must
  // pass them already sorted.
  static std::string group_of(const std::vector<std::string>& sorted_keys) {
    std::string joined;
    for (const auto& k : sorted_keys)
      joined += (joined.empty() ? "" : ", ") + k;
    return "AGGREGATE_" + shared::alphanum_hash(std::string_view(joined));
  }
};

// Y names its keys as B, A and still joins X and Z, so the order in which a member writes its keys
// does not split a grouping.
TEST_F(AggFullTableTest, MembersOfOneGroupingBecomeFieldsOfOneAggregate) {
  LocalFeatures lf = catalogue({
      feature("V", "INPUT"),
      feature("A", "INPUT"),
      feature("B", "INPUT"),
      sum_of("X", {"A", "B"}),
      feature("Y", "AGG_MAX",
              {{"expr", Expression::Identifier("V")}, {"group_by", keys({"B", "A"})}}),
      sum_of("Z", {"A", "B"}),
      sum_of("ALONE", {"A"}),
      sum_of("TWICE", {"A", "A"}),
  });
  rewrite_features_agg_full_table(lf);
  const std::string group = group_of({"A", "B"});
  ASSERT_TRUE(lf.contains(group));
  const auto aggregate = lf.get(group);
  EXPECT_EQ(aggregate->function, "AGGREGATE");
  // The key lists are compared as vectors, so the order of the parameters is checked along with
  // their names.
  EXPECT_EQ(aggregate->params.keys(), (std::vector<std::string>{"group_by", "features"}));
  // The last member's grouping stands.
  EXPECT_EQ(aggregate->param("group_by"), lf.get(feature_to_feature_ref("Z"))->param("group_by"));
  std::vector<std::string> held;
  for (auto inner_exprs = aggregate->param("features")->get_inner_exprs();
       const auto& item : *inner_exprs) {
    // The features list must hold literals that carry the member feature itself. The cast gives
    // null for another kind of expression, and the assertion then stops the test before the
    // dereference below.
    auto literal = std::dynamic_pointer_cast<const datamodel::LiteralExpr>(item);
    ASSERT_TRUE(literal && literal->get_value_feature());
    held.push_back(literal->get_value_feature()->name);
  }
  EXPECT_EQ(held,
            (std::vector<std::string>{feature_to_feature_ref("X"), feature_to_feature_ref("Y"),
                                      feature_to_feature_ref("Z")}));
  // Each member leaves two entries: its original function under the reference name, and an EXTRACT
  // under its own name. Whatever reads X by name therefore still finds a feature there.
  for (const char* member : {"X", "Y", "Z"}) {
    SCOPED_TRACE(member);
    const auto copy = lf.get(feature_to_feature_ref(member));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->function, std::string(member) == "Y" ? "AGG_MAX" : "AGG_SUM");
    const auto extract = lf.get(member);
    EXPECT_EQ(extract->function, "EXTRACT");
    EXPECT_EQ(extract->params.keys(),
              (std::vector<std::string>{"base", "fields", "positions", "as_fields", "mode"}));
    EXPECT_EQ(extract->param("base")->get_value_str(), group);
    EXPECT_EQ(extract->param("fields")->get_value_str(), feature_to_feature_ref(member));
    EXPECT_EQ(extract->param("mode")->get_value_str(), "FUNCTION");
  }
  EXPECT_EQ(feature_to_feature_ref("X").size(), 25u);
  // A grouping of one member, and repeated keys, stay as they were.
  EXPECT_EQ(lf.get("ALONE")->function, "AGG_SUM");
  // If the repeated key were collapsed, TWICE and ALONE would be two members of the grouping on A
  // and both would turn into EXTRACT.
  EXPECT_EQ(lf.get("TWICE")->function, "AGG_SUM");
  EXPECT_FALSE(lf.contains(group_of({"A"})));
}

TEST_F(AggFullTableTest, FullTableAggregatesShareTheEmptyGrouping) {
  LocalFeatures lf = catalogue({feature("V", "INPUT"), sum_of("P", {}), sum_of("Q", {})});
  rewrite_features_agg_full_table(lf);
  // With no keys the joined text is empty, so P and Q meet under the hash of the empty text.
  EXPECT_TRUE(lf.contains("AGGREGATE_" + shared::alphanum_hash(std::string_view(""))));
  EXPECT_EQ(lf.get("P")->function, "EXTRACT");

  // One full-table aggregate has nothing to share with, so no AGGREGATE and no copy may be added;
  // an unchanged size shows both.
  LocalFeatures untouched = catalogue({feature("V", "INPUT"), sum_of("P", {})});
  const std::size_t before = untouched.size();
  rewrite_features_agg_full_table(untouched);
  EXPECT_EQ(untouched.size(), before);
}

} // namespace
} // namespace tarnvale::translator
