// The RELATED and grain checks on requests as the parse makes them (INPUT features typed as
// declared): redundant grouping by an inline source's BIND TO key, RELATED ON predicates, grains
// beyond the query's bindings, the sibling RELATED in a RELATED body, and the switched-off rule.
#include <gtest/gtest.h>

#include "components/translator/dependencies.h"
#include "components/translator/query_sql/stage_test_support.h"
#include "components/translator/static_analyses/grain_beyond_binding.h"
#include "components/translator/static_analyses/related_body_parent_grain.h"
#include "components/translator/static_analyses/related_join_condition.h"
#include "components/translator/static_analyses/related_redundant_grouping.h"
#include "components/translator/static_analyses/self_referencing_related.h"
#include "shared/context_vars.h"
#include "static_checks_support.h"

namespace tarnvale::translator::static_analyses {
namespace {

using testing_support::parse_source_request;

template <class Check> std::vector<ValidationIssue> run(const std::string& text) {
  auto r = parse_source_request(text);
  return Check().run(*r.graph, r.context());
}

const std::string kUsers =
    "WITH u := INPUT(BIGINT#USERS), o := INPUT(BIGINT#ORDERS), p := INPUT(BIGINT#PRODUCTS), "
    "amt := INPUT(DOUBLE), ";

TEST(RelatedChecksTest, RedundantGroupingByTheBindToKeyOfAnInlineSource) {
  auto request = [](const std::string& content, const std::string& agg) {
    return kUsers + "s := INLINE_COLUMNS(id BIGINT#USERS BIND TO u, v DOUBLE FROM " + content +
           "), t := u.RELATED(" + agg + ") SELECT u, t FOR u := BIND_VALUES(ARRAY[1]);";
  };
  auto issues = run<RelatedRedundantGroupingCheck>(
      request("CSV(id,v\n1,2.0\n2,3.0)", "SUM(s[v]) GROUP BY s[id]"));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].feature_name, "T");
  EXPECT_EQ(issues[0].code, "STATIC-ANALYSIS-RELATED-REDUNDANT-GROUPING");
  EXPECT_EQ(issues[0].severity, "error");
  EXPECT_EQ(issues[0].message,
            "RELATED aggregate has a redundant GROUP BY key; feature T groups by S[ID], which is "
            "exactly the BIND TO key for its target entity USERS and is therefore already unique "
            "per group. This aggregation is a no-op \u2014 each group contains exactly one row. "
            "Select the column directly instead of wrapping it in RELATED().");
  // A base key without an entity is named itself in the place of the target entity.
  issues = run<RelatedRedundantGroupingCheck>(
      "WITH b := INPUT(BIGINT), amt := INPUT(DOUBLE), s := INLINE_COLUMNS(id BIGINT BIND TO b, v "
      "DOUBLE FROM JSON([{\"id\": 1, \"v\": 2.0}])), t := b.RELATED(SUM(s[v]) GROUP BY s[id]) "
      "SELECT b, t FOR b := BIND_VALUES(ARRAY[1]);");
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_NE(issues[0].message.find("for its target entity B and"), std::string::npos)
      << issues[0].message;
  // A source bound to another feature than the RELATED's key.
  EXPECT_TRUE(run<RelatedRedundantGroupingCheck>(
                  kUsers + "s := INLINE_COLUMNS(id BIGINT#ORDERS BIND TO o, v DOUBLE FROM "
                           "CSV(id,v\n1,2.0)), t := u.RELATED(SUM(s[v]) GROUP BY s[id]) SELECT u, "
                           "t FOR u := BIND_VALUES(ARRAY[1]);")
                  .empty());
  // A repeated key, unreadable or empty content, a table source, a row-collecting aggregate.
  for (const auto& [content, agg] : std::vector<std::pair<std::string, std::string>>{
           {"CSV(id,v\n1,2.0\n1,3.0)", "SUM(s[v]) GROUP BY s[id]"},
           {"CSV(id,v\n\"1,2.0)", "SUM(s[v]) GROUP BY s[id]"},
           {"CSV(id,v)", "SUM(s[v]) GROUP BY s[id]"},
           {"CSV(id,v\n1,2.0)", "ARRAY_AGG(s[v]) GROUP BY s[id]"},
           {"CSV(id,v\n1,2.0)", "SUM(s[v]) GROUP BY s[v]"},
       }) {
    SCOPED_TRACE(content + " " + agg);
    EXPECT_TRUE(run<RelatedRedundantGroupingCheck>(request(content, agg)).empty());
  }
}

TEST(RelatedChecksTest, GroupByInDependenciesFindsTheFirstKey) {
  auto r = parse_source_request(kUsers + "s1 := SUM(amt) GROUP BY o, w := s1 + 1, n := amt + 1 "
                                         "SELECT u FOR u := BIND_VALUES(ARRAY[1]);");
  const auto key = find_group_by_in_dependencies("W", *r.local_features);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->get_value_identifier(), "O");
  EXPECT_EQ(find_group_by_in_dependencies("N", *r.local_features), nullptr);
}

TEST(RelatedChecksTest, JoinConditionGrainsAnchorAndFamilies) {
  auto on_request = [](const std::string& predicate) {
    return kUsers + "pred := " + predicate +
           ", t := RELATED(SUM(amt) ON pred) SELECT u, t FOR u := BIND_VALUES(ARRAY[1]);";
  };
  auto issues = run<RelatedJoinConditionCheck>(on_request("u = u"));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, "STATIC-ANALYSIS-RELATED-ON-GRAIN-COUNT");
  EXPECT_EQ(issues[0].message,
            "RELATED ON must relate exactly two entity grains (one outer anchor and one "
            "aggregated inner); got 1 (USERS) when defining feature T.");
  issues = run<RelatedJoinConditionCheck>(on_request("(u = o) AND (p = p)"));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].message.substr(0, 125),
            "RELATED ON must relate exactly two entity grains (one outer anchor and one "
            "aggregated inner); got 3 (ORDERS, PRODUCTS, USERS)");
  // Two grains: the outer one is the binding's USERS; the families differ.
  issues = run<RelatedJoinConditionCheck>(on_request("u = o"));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, "STATIC-ANALYSIS-RELATED-ON-ENTITY-MISMATCH");
  EXPECT_EQ(issues[0].message, "RELATED ON equality requires both keys to share an entity "
                               "family; got 'USERS' and 'ORDERS' when defining feature T.");
  // Neither grain is the anchor.
  issues = run<RelatedJoinConditionCheck>(on_request("o <> p"));
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, "STATIC-ANALYSIS-RELATED-ON-ANCHOR");
  EXPECT_EQ(issues[0].message,
            "RELATED ON requires exactly one outer anchor grain (the query's non-nested binding) "
            "and one aggregated inner grain; the predicate spans ORDERS, PRODUCTS but the query "
            "anchor is USERS when defining feature T.");
  // Without a non-nested binding the anchor rule is skipped and the family rule runs, for
  // NOT_EQUALS as for EQUALS; role entities of one family pass.
  issues =
      run<RelatedJoinConditionCheck>(kUsers + "pred := o <> p, t := RELATED(SUM(amt) ON pred) "
                                              "SELECT t FOR NESTED u := BIND_VALUES(ARRAY[1]);");
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].code, "STATIC-ANALYSIS-RELATED-ON-ENTITY-MISMATCH");
  EXPECT_NE(issues[0].message.find("got 'ORDERS' and 'PRODUCTS'"), std::string::npos);
  EXPECT_TRUE(run<RelatedJoinConditionCheck>(
                  kUsers +
                  "m := INPUT(BIGINT#USERS.MANAGERS), pred := u = m, t := RELATED(SUM(amt) "
                  "ON pred) SELECT u, t FOR u := BIND_VALUES(ARRAY[1]);")
                  .empty());
  // A row input is of the entities its fields name, as anchor and as grain of the predicate that
  // reads it; the rows of an array field are not, nor is a row whose fields name none.
  struct RowCase {
    std::string row_type;
    std::string predicate;
    std::string grains; // of the grain-count issue; empty for none
  };
  const RowCase row_cases[] = {
      {"ROW<id BIGINT#USERS, lim BIGINT>", "UNSAFE_CAST(o AS BIGINT) > r[lim]", ""},
      {"ROW<inner ROW<id BIGINT#USERS>, lim BIGINT>", "UNSAFE_CAST(o AS BIGINT) > r[lim]", ""},
      {"ROW<id BIGINT, lim BIGINT>", "UNSAFE_CAST(o AS BIGINT) > r[lim]", "got 1 (ORDERS)"},
      {"ROW<ids ARRAY<BIGINT#USERS>, lim BIGINT>", "UNSAFE_CAST(o AS BIGINT) > r[lim]",
       "got 1 (ORDERS)"},
  };
  for (const auto& c : row_cases) {
    SCOPED_TRACE(c.row_type);
    issues = run<RelatedJoinConditionCheck>(
        "WITH users := ENTITY(), r := INPUT(" + c.row_type + "), o := INPUT(BIGINT#ORDERS), " +
        "pred := " + c.predicate +
        ", t := RELATED(COUNT(o) ON pred) SELECT r, t FOR r := BIND_VALUES(ARRAY[NULL::" +
        c.row_type + "]), NESTED o := BIND_VALUES(ARRAY[1]);");
    if (c.grains.empty()) {
      EXPECT_TRUE(issues.empty()) << issues.front().message;
    } else {
      ASSERT_EQ(issues.size(), 1u);
      EXPECT_NE(issues[0].message.find(c.grains), std::string::npos) << issues[0].message;
    }
  }
  // Without ON nothing is examined.
  EXPECT_TRUE(run<RelatedJoinConditionCheck>(kUsers + "t := u.RELATED(SUM(amt) GROUP BY o) "
                                                      "SELECT u, t FOR u := BIND_VALUES(ARRAY[1]);")
                  .empty());
}

TEST(RelatedChecksTest, GrainBeyondBinding) {
  auto issues = run<GrainBeyondBindingCheck>(
      kUsers + "x := u = o, y := o = p, r := ROW(u, o) SELECT u, x, y, r FOR u := "
               "BIND_VALUES(ARRAY[1]);");
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].feature_name, "X");
  EXPECT_EQ(issues[0].code, "STATIC-ANALYSIS-GRAIN-BEYOND-BINDING");
  EXPECT_EQ(issues[0].message,
            "Features at multiple entity grains require explicit aggregation; feature X is at "
            "grain ORDERS, USERS but the query outputs at USERS grain only. Use RELATED to "
            "aggregate child-entity features before combining with parent-grain features.");
  // Two bindings: the whole grain is shown, and the whole output grain.
  issues = run<GrainBeyondBindingCheck>(
      kUsers + "x := (u = o) AND (p = p) SELECT u, p, x FOR u := BIND_VALUES(ARRAY[1]), p := "
               "BIND_VALUES(ARRAY[2]);");
  // The unnamed (u = o) inside it (parenthesised and not) is a parsed feature too, and comes
  // first in name order.
  ASSERT_EQ(issues.size(), 3u);
  EXPECT_NE(issues[0].message.find("unnamed feature defined with U = O is at grain ORDERS, USERS"),
            std::string::npos)
      << issues[0].message;
  EXPECT_EQ(issues[2].feature_name, "X");
  EXPECT_NE(issues[2].message.find("is at grain ORDERS, PRODUCTS, USERS but the query outputs at "
                                   "PRODUCTS, USERS grain only."),
            std::string::npos)
      << issues[2].message;
  // A nested binding gives no output grain.
  EXPECT_TRUE(run<GrainBeyondBindingCheck>(kUsers + "x := u = o SELECT x FOR NESTED u := "
                                                    "BIND_VALUES(ARRAY[1]);")
                  .empty());
  // The ON predicate of a RELATED is exempt.
  EXPECT_TRUE(run<GrainBeyondBindingCheck>(kUsers + "pred := u = o, t := RELATED(SUM(amt) ON "
                                                    "pred) SELECT u, t FOR u := "
                                                    "BIND_VALUES(ARRAY[1]);")
                  .empty());
}

TEST(RelatedChecksTest, ParentGrainAndSwitchedOffRule) {
  auto r = parse_source_request(
      kUsers + "inner1 := u.RELATED(SUM(amt) GROUP BY o), outer1 := u.RELATED(inner1 + amt) "
               "SELECT u, outer1 FOR u := BIND_VALUES(ARRAY[1]);");
  const auto issues = ParentGrainBackrefCheck().run(*r.graph, r.context());
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].feature_name, "OUTER1");
  EXPECT_EQ(issues[0].code, "STATIC-ANALYSIS-RELATED-BODY-PARENT-GRAIN");
  // The graph grain of a RELATED node as the parse leaves it: every input entity upstream.
  EXPECT_EQ(issues[0].message,
            "RELATED aggregate body must not reference a sibling RELATED at the same parent "
            "grain; feature OUTER1 aggregates to entity ORDERS, USERS but its expression depends "
            "on feature INNER1, which is itself aggregated to the same entity. This causes a "
            "redundant scan (double CROSS JOIN). Use only child-grain features inside RELATED "
            "aggregates; consider FILTER (WHERE ...) or ARG_MIN/ARG_MAX.");
  EXPECT_TRUE(ParentGrainBackrefCheck::_is_compiler_related_artifact("RELATED_BATCH_ROW_1"));
  EXPECT_FALSE(ParentGrainBackrefCheck::_is_compiler_related_artifact("RELATED_EXND_1"));
  EXPECT_EQ(SelfReferencingRelatedCheck::id, "STATIC-ANALYSIS-SELF-REFERENCING-RELATED");
  EXPECT_TRUE(SelfReferencingRelatedCheck().run(*r.graph, CheckContext{}).empty());
  EXPECT_TRUE(SelfReferencingRelatedCheck().run(*r.graph, r.context()).empty());
}

} // namespace
} // namespace tarnvale::translator::static_analyses
