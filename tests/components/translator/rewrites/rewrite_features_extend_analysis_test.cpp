// The questions the EXTEND (and RELATED) rewrite asks of a parsed catalogue: leaves, FOR-bound
// features, GROUP BY inputs, the readers of EXTEND features, and the texts of its binding errors.
#include <gtest/gtest.h>

#include <stdexcept>

#include "components/parser/parser_native.h"
#include "components/translator/antlr.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/rewrites/rewrite_features_extend.h"
#include "components/translator/translator_test_support.h"
#include "datamodel/expr_and_features/classes.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {
namespace {

using Names = std::vector<std::string>;

// A parse failure is thrown with its message, so a mistake in a query text shows up as such and
// the result is unwrapped only when it holds actions.
datamodel::LocalFeaturesPtr parsed(const std::string& text) {
  auto result = parser::parse_actions(text, {});
  if (result.is_failure())
    throw std::runtime_error(std::string("parse: ") + result.failure_error().what());
  parser::AntlrActions actions = result.unwrap();
  return get_feature_details_from_antlr_actions(actions, value::Value::dict(), true).local_features;
}

class ExtendAnalysisTest : public testing_support::RequestTest {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
};

// The names are written in lower case here and asked for in upper case below. C is the one input
// that FOR does not bind; it is reached through K, while A and B are reached through AB. TOTAL and
// AGAIN share the key K, and BY_EXPR groups on an expression without a name of its own.
constexpr const char* kQuery = R"(
WITH
    a := INPUT(BIGINT),
    b := INPUT(BIGINT),
    c := INPUT(VARCHAR),
    k := CONCAT(c, 'x'),
    ab := a + b,
    total := SUM(ab) GROUP BY k,
    again := COUNT(*) GROUP BY k,
    by_expr := MAX(a) GROUP BY UPPER(c)
SELECT total, again, by_expr
FOR
    (a, b) := BIND_VALUES(ARRAY[ROW(1, 2)])
;
)";

TEST_F(ExtendAnalysisTest, LeavesStopSetsAndForBindings) {
  auto lf = parsed(kQuery);
  EXPECT_EQ(get_upstream_leaf_features({"AB"}, *lf), (Names{"A", "B"}));
  // An empty stop set behaves like none at all.
  const ExtendNameSet empty;
  EXPECT_EQ(get_upstream_leaf_features({"AB"}, *lf, &empty), (Names{"A", "B"}));
  // A stopped name is left out both as a starting name and as a leaf found on the way, so only B
  // remains of AB's inputs.
  const ExtendNameSet stop_a = {"A"};
  EXPECT_EQ(get_upstream_leaf_features({"AB", "A"}, *lf, &stop_a), (Names{"B"}));
  // A stopped starting name is not walked either: A and B lie behind AB and are not returned.
  const ExtendNameSet stop_ab = {"AB"};
  EXPECT_EQ(get_upstream_leaf_features({"AB"}, *lf, &stop_ab), Names{});
  EXPECT_EQ(get_upstream_leaf_features({}, *lf), Names{});
  // Two paths to one leaf give it once; a starting leaf is a leaf.
  EXPECT_EQ(get_upstream_leaf_features({"TOTAL", "A"}, *lf), (Names{"A", "B", "C"}));

  EXPECT_EQ(_get_externally_bound_features(*lf), (ExtendNameSet{"A", "B"}));
  // An aggregate has no ON condition of an EXTEND, and a name the catalogue does not hold answers
  // false and raises nothing.
  EXPECT_FALSE(_extend_on_condition_present("TOTAL", *lf));
  EXPECT_FALSE(_extend_on_condition_present("missing", *lf));
}

TEST_F(ExtendAnalysisTest, GroupByKeysAndTheirInputs) {
  auto lf = parsed(kQuery);
  // The key that TOTAL and AGAIN share is listed once, and AB, which does not aggregate, adds
  // none.
  EXPECT_EQ(_get_group_by_feature_names({"TOTAL", "AGAIN", "AB"}, *lf), Names{"K"});
  // Only the key's inputs count: K reads C, while A and B, which the SUM reads through AB, are not
  // compulsory.
  EXPECT_EQ(_get_compulsory_input_ancestors_from_group_by({"TOTAL"}, *lf), ExtendNameSet{"C"});
  // Features that do not aggregate bring nothing; a computed key is an unnamed feature here,
  // whose inputs count like a named key's.
  EXPECT_TRUE(_get_compulsory_input_ancestors_from_group_by({"AB"}, *lf).empty());
  EXPECT_EQ(_get_compulsory_input_ancestors_from_group_by({"BY_EXPR"}, *lf), ExtendNameSet{"C"});
}

TEST_F(ExtendAnalysisTest, UnresolvedInputMessages) {
  auto lf = parsed(kQuery);
  // The arguments are the unbound inputs, the features being added and the inputs bound in FOR. AB
  // does not aggregate, so the general wording is chosen, and the empty third list gives the "no
  // INPUT features are bound" ending.
  auto [dependency, hint] = _format_unresolved_extend_message({"C"}, {"AB"}, {}, "feature x", *lf);
  EXPECT_EQ(dependency,
            "EXTEND requires every INPUT dependency of the features being added to be reachable "
            "from VIA ... BIND TO ... bindings or from FOR-clause bindings; got unbound INPUT C, "
            "and no INPUT features are bound in FOR yet. Provide the missing INPUT bindings via "
            "BIND_SQL, BIND_VALUES, or BIND_COLUMNS in FOR when defining feature x.");
  EXPECT_EQ(hint, "Add C := BIND_SQL(...) (or BIND_VALUES / BIND_COLUMNS) to FOR.");

  // Message and hint keep the order in which the unbound inputs are given, C before B, and the
  // hint writes one BIND_SQL for each.
  auto one = _format_unresolved_extend_message({"C", "B"}, {"AB"}, {"A"}, "feature x", *lf);
  EXPECT_NE(one.first.find("got unbound INPUT C, B, while A is already bound in FOR."),
            std::string::npos)
      << one.first;
  EXPECT_EQ(one.second,
            "Add C := BIND_SQL(...), B := BIND_SQL(...) (or BIND_VALUES / BIND_COLUMNS) to FOR.");
  // TOTAL aggregates, which selects the GROUP BY wording and names its key K. The bound inputs are
  // given as B, A and written as A, B.
  auto two = _format_unresolved_extend_message({"C"}, {"TOTAL"}, {"B", "A"}, "feature x", *lf);
  EXPECT_EQ(two.first,
            "EXTEND aggregations require every INPUT key used by the GROUP BY expression to be "
            "bound with row data in the FOR clause; got unbound INPUT C, while A, B are already "
            "bound in FOR, for aggregation grouped on K. Provide the missing INPUT bindings via "
            "BIND_SQL, BIND_VALUES, or BIND_COLUMNS in FOR when defining feature x.");
  // With no unbound input there is no binding to suggest, so the hint is absent.
  EXPECT_FALSE(_format_unresolved_extend_message({}, {"AB"}, {}, "feature x", *lf).second);
}

TEST_F(ExtendAnalysisTest, PrettyFieldNamesCountFromTheBaseFields) {
  // Two names are added to three base fields. The alias "first" is kept at index 3; the empty
  // alias counts as none, so the name at index 4 is generated from the expression and that
  // position.
  const Names names = _pretty_naming_for_fields(
      {"x", "y", "z"}, {std::string("first"), std::string("")},
      {datamodel::Expression::Identifier("f"), datamodel::Expression::Identifier("g")});
  // The size is asserted because the lines below index up to 4 and take a range from the third
  // name on.
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(names[3], "first");
  EXPECT_EQ(names[4],
            datamodel::create_field_name(std::nullopt, 4, datamodel::Expression::Identifier("g")));
  // The added names alone are the same names.
  EXPECT_EQ(_pretty_naming_for_added_fields(
                3, {std::string("first"), std::string("")},
                {datamodel::Expression::Identifier("f"), datamodel::Expression::Identifier("g")}),
            Names(names.begin() + 3, names.end()));
}

} // namespace
} // namespace tarnvale::translator
