#include "components/translator/dependencies.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_set>

#include "shared/exceptions.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using datamodel::FeatureFields;
using datamodel::Params;
using Names = std::vector<std::string>;

datamodel::FeaturePtr feature(std::string name, std::string function, Params params = {}) {
  return datamodel::create_feature_or_raise(FeatureFields{
      .name = std::move(name), .function = std::move(function), .params = std::move(params)});
}

// A <- B <- C, A <- D; C also reads a feature literal whose definition refers to E.
LocalFeatures catalogue() {
  datamodel::FeatureMap m;
  m.set("A", feature("A", "INPUT"));
  m.set("E", feature("E", "INPUT"));
  m.set("B", feature("B", "ADD",
                     {{"position_0", Expression::Identifier("A")},
                      {"position_1", Expression::LiteralBigint(1)}}));
  m.set("C", feature("C", "ADD",
                     {{"position_0", Expression::IdentifierList({"B", "A", "B"})},
                      {"fields", Expression::LiteralFeature(feature(
                                     "LIT", "ADD", {{"x", Expression::Identifier("E")}}))}}));
  m.set("D", feature("D", "BIND_VALUES", {{"features", Expression::IdentifierList({"A", "E"})}}));
  return LocalFeatures(m);
}

TEST(DependenciesTest, DirectDependencies) {
  LocalFeatures lf = catalogue();
  EXPECT_EQ(compute_direct_dependencies("C", lf), (Names{"B", "A"}));
  EXPECT_EQ(compute_direct_dependencies("C", lf, nullptr, true), (Names{"B", "A", "E"}));
  EXPECT_TRUE(compute_direct_dependencies("A", lf).empty());
  // Whether a feature literal was met, whichever way literals are taken; without one, following
  // them finds the same names.
  struct Case {
    const char* name;
    bool follow;
    bool met;
  };
  for (const Case c : {Case{"C", false, true}, Case{"C", true, true}, Case{"B", false, false},
                       Case{"D", false, false}, Case{"A", true, false}}) {
    SCOPED_TRACE(std::string(c.name) + (c.follow ? " following" : ""));
    bool met = !c.met;
    const Names deps = compute_direct_dependencies(c.name, lf, nullptr, c.follow, &met);
    EXPECT_EQ(met, c.met);
    EXPECT_EQ(deps, compute_direct_dependencies(c.name, lf, nullptr, c.follow));
    if (!met) {
      EXPECT_EQ(deps, compute_direct_dependencies(c.name, lf, nullptr, !c.follow));
    }
  }
  lf.additional_dependencies.set("A", {"E"});
  EXPECT_EQ(compute_direct_dependencies("A", lf), (Names{"E"}));
  AdditionalDependencies none;
  EXPECT_TRUE(compute_direct_dependencies("A", lf, &none).empty());
  try {
    compute_direct_dependencies("NOPE", lf);
    ADD_FAILURE();
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "DEPENDENCIES-FEATURE-NOT-FOUND");
  }
}

// A list marked as naming nothing reads as such: no name, a feature literal met where it holds
// one, and the literals' own names when they are followed. A list put in its place, or grown in
// place, is read element by element again.
TEST(DependenciesTest, ListsMarkedAsNamingNothing) {
  const auto literal = [](const char* reads) {
    return Expression::LiteralFeature(
        feature(std::string("L_") + reads, "ADD", {{"x", Expression::Identifier(reads)}}));
  };
  auto list = std::make_shared<datamodel::ArrayExpr>(
      std::vector<datamodel::ExprPtr>{literal("A"), Expression::Empty(), literal("E")});
  list->mark_names_nothing();
  EXPECT_TRUE(list->names_nothing());
  EXPECT_TRUE(list->holds_feature_literal());
  const datamodel::ExprPtr fields = Expression::LiteralFieldList({"uid", std::nullopt});
  EXPECT_TRUE(fields->as_array_constructor()->names_nothing());
  EXPECT_FALSE(fields->as_array_constructor()->holds_feature_literal());
  datamodel::FeatureMap m;
  m.set("A", feature("A", "INPUT"));
  m.set("E", feature("E", "INPUT"));
  m.set("L", feature("L", "EXTEND", {{"base", Expression::Identifier("A")}, {"catalog", list}}));
  m.set("X", feature("X", "EXTRACT", {{"base", Expression::Identifier("L")}, {"fields", fields}}));
  LocalFeatures lf(m);
  struct Case {
    const char* name;
    bool follow;
    Names deps;
    bool met;
  };
  for (const Case& c : {Case{"L", false, {"A"}, true}, Case{"L", true, {"A", "E"}, true},
                        Case{"X", false, {"L"}, false}, Case{"X", true, {"L"}, false}}) {
    SCOPED_TRACE(std::string(c.name) + (c.follow ? " following" : ""));
    bool met = !c.met;
    EXPECT_EQ(compute_direct_dependencies(c.name, lf, nullptr, c.follow, &met), c.deps);
    EXPECT_EQ(met, c.met);
  }
  // A copy of the catalogue keeps the mark for its own list.
  const auto copy = lf.clone();
  EXPECT_TRUE(copy->get("L")->param("catalog")->as_array_constructor()->names_nothing());
  EXPECT_EQ(compute_direct_dependencies("L", *copy, nullptr, false), (Names{"A"}));

  list->value->push_back(Expression::Identifier("E"));
  EXPECT_FALSE(list->names_nothing());
  EXPECT_EQ(compute_direct_dependencies("L", lf, nullptr, false), (Names{"A", "E"}));
  list->value = datamodel::make_expr_list({Expression::Identifier("E")});
  bool met = true;
  EXPECT_EQ(compute_direct_dependencies("L", lf, nullptr, false, &met), (Names{"A", "E"}));
  EXPECT_FALSE(met);

  for (const datamodel::ExprPtr& other :
       {Expression::Identifier("E"), Expression::IdentifierList({"E"})}) {
    auto mixed = std::make_shared<datamodel::ArrayExpr>(
        std::vector<datamodel::ExprPtr>{literal("A"), other});
    try {
      mixed->mark_names_nothing();
      ADD_FAILURE() << "marked";
    } catch (const shared::ApplicationException& e) {
      EXPECT_EQ(e.code, "ARRAY-NAMES-SOMETHING");
    }
    EXPECT_FALSE(mixed->names_nothing());
  }
}

// Lookups that share one catalogue list: a walk following feature literals reaches what the
// list's literals read from each of them, whether it meets the list once or twice, and also when
// it meets the list first deep inside a literal and then again nearer the root.
TEST(DependenciesTest, ACatalogueListSharedByLookupsIsFollowedOnceAWalk) {
  const auto literal = [](const char* name, const char* param, datamodel::ExprPtr e) {
    return Expression::LiteralFeature(feature(name, "ADD", {{param, std::move(e)}}));
  };
  auto list = std::make_shared<datamodel::ArrayExpr>(
      std::vector<datamodel::ExprPtr>{literal("L_E", "x", Expression::Identifier("E"))});
  list->mark_names_nothing();
  datamodel::FeatureMap m;
  m.set("A", feature("A", "INPUT"));
  m.set("E", feature("E", "INPUT"));
  m.set("L1", feature("L1", "EXTEND", {{"base", Expression::Identifier("A")}, {"catalog", list}}));
  m.set("L2", feature("L2", "EXTEND", {{"base", Expression::Identifier("A")}, {"catalog", list}}));
  // N reaches the list through a literal first (one level deeper), then through L1.
  auto deep = std::make_shared<datamodel::ArrayExpr>(
      std::vector<datamodel::ExprPtr>{literal("W", "catalog", list)});
  deep->mark_names_nothing();
  m.set("N", feature("N", "ADD", {{"p", deep}, {"q", Expression::Identifier("L1")}}));
  LocalFeatures lf(m);
  const auto names_at = [&](const std::vector<std::size_t>& positions) {
    std::unordered_set<std::string> out;
    for (const std::size_t i : positions)
      out.insert((lf.features.begin() + static_cast<std::ptrdiff_t>(i))->first);
    return out;
  };
  const auto at = [&](const char* name) { return lf.features.position_of(name); };
  using Set = std::unordered_set<std::string>;
  EXPECT_EQ(names_at(upstream_positions({at("L2")}, lf, nullptr, true)), (Set{"A", "E"}));
  EXPECT_EQ(names_at(upstream_positions({at("L1"), at("L2")}, lf, nullptr, true)), (Set{"A", "E"}));
  EXPECT_EQ(names_at(upstream_positions({at("L1"), at("L2")}, lf, nullptr, false)), (Set{"A"}));
  EXPECT_EQ(names_at(upstream_positions({at("N")}, lf, nullptr, true)), (Set{"L1", "A", "E"}));
  EXPECT_EQ(get_upstream_dependencies({"L1", "L2"}, lf, nullptr, true), (Names{"A", "E"}));
}

TEST(DependenciesTest, TransitiveWalks) {
  LocalFeatures lf = catalogue();
  EXPECT_EQ(get_upstream_dependencies({"C"}, lf), (Names{"B", "A"}));
  EXPECT_EQ(get_upstream_dependencies({"C"}, lf, nullptr, true), (Names{"B", "A", "E"}));
  auto rec = compute_recursive_dependencies({"C"}, lf);
  EXPECT_EQ(rec.dependencies.keys(), (Names{"B", "A"}));
  EXPECT_EQ(rec.dependencies.at("A"), 1); // direct from C as well as through B
  EXPECT_EQ(rec.direct.at("B"), (Names{"A"}));
  EXPECT_EQ(get_downstream_features({"A"}, lf), (Names{"B", "C", "D"}));
  EXPECT_EQ(get_input_features_from_dependencies("C", lf), (Names{"A"}));
  EXPECT_EQ(compute_bind_dependencies(lf).at("D"), (Names{"A", "E"}));
}

TEST(DependenciesTest, LongChainsAreWalkedWithoutDeepRecursion) {
  // F0 <- F1 <- ... <- F(n-1): walks of any depth, each feature once.
  const int n = 100000;
  datamodel::FeatureMap m;
  m.set("F0", feature("F0", "INPUT"));
  for (int i = 1; i < n; ++i) {
    std::string name = "F" + std::to_string(i);
    m.set(name, feature(name, "ADD",
                        {{"position_0", Expression::Identifier("F" + std::to_string(i - 1))}}));
  }
  LocalFeatures lf(m);
  std::string last = "F" + std::to_string(n - 1);
  auto up = get_upstream_dependencies({last}, lf);
  ASSERT_EQ(up.size(), static_cast<std::size_t>(n - 1));
  EXPECT_EQ(up.front(), "F" + std::to_string(n - 2));
  EXPECT_EQ(up.back(), "F0");
  auto down = get_downstream_features({"F0"}, lf);
  ASSERT_EQ(down.size(), static_cast<std::size_t>(n - 1));
  EXPECT_EQ(down.front(), "F1");
  EXPECT_EQ(get_downstream_features({"F0", "F1"}, lf).front(), "F2") << "targets are not listed";
}

// A walk keeps the names of every definition it is in the middle of in one list: each
// definition's names are its own there, repeats taken out and the binder's bound outputs left
// out only within that definition, however long it is and wherever the walk meets it.
TEST(DependenciesTest, EachDefinitionOfAWalkKeepsItsOwnNames) {
  // R <- W, MISSING, BINDER; W names BINDER, which the walk meets through W first, and K0..K19
  // twice over; BINDER binds BOUND (read from the binder itself) and PLAIN.
  datamodel::FeatureMap m;
  Names wide;
  Names keys;
  for (int i = 0; i < 20; ++i) {
    keys.push_back("K" + std::to_string(i));
    m.set(keys.back(), feature(keys.back(), "INPUT"));
  }
  wide.push_back("BINDER");
  for (int round = 0; round < 2; ++round)
    wide.insert(wide.end(), keys.begin(), keys.end());
  m.set("W", feature("W", "ADD", {{"position_0", Expression::IdentifierList(wide)}}));
  m.set("PLAIN", feature("PLAIN", "INPUT"));
  m.set("BOUND",
        feature("BOUND", "EXTRACT_FROM_TABLE", {{"table", Expression::Identifier("BINDER")}}));
  m.set("BINDER", feature("BINDER", "BIND_VALUES",
                          {{"features", Expression::IdentifierList({"BOUND", "PLAIN"})}}));
  m.set("R", feature("R", "ADD",
                     {{"position_0", Expression::IdentifierList({"W", "MISSING", "BINDER"})}}));
  LocalFeatures lf(m);

  Names w_direct = {"BINDER"};
  w_direct.insert(w_direct.end(), keys.begin(), keys.end());
  EXPECT_EQ(compute_direct_dependencies("W", lf), w_direct);
  EXPECT_EQ(compute_direct_dependencies("BINDER", lf), (Names{"PLAIN"}));

  Names up = {"W", "BINDER", "PLAIN"};
  up.insert(up.end(), keys.begin(), keys.end());
  up.push_back("MISSING");
  EXPECT_EQ(get_upstream_dependencies({"R"}, lf), up);
  // Roots named twice and roots the catalogue lacks are walked once and never listed.
  EXPECT_EQ(get_upstream_dependencies({"R", "MISSING", "R", "GHOST"}, lf),
            Names(up.begin(), up.end() - 1));

  // The walk over positions meets the held names in the same order.
  Names by_position;
  for (const std::size_t i : upstream_positions({lf.features.position_of("R")}, lf, nullptr, false))
    by_position.push_back((lf.features.begin() + static_cast<std::ptrdiff_t>(i))->first);
  EXPECT_EQ(by_position, Names(up.begin(), up.end() - 1));

  auto rec = compute_recursive_dependencies({"R"}, lf);
  EXPECT_EQ(rec.dependencies.at("MISSING"), 1);
  EXPECT_EQ(rec.dependencies.at("BINDER"), 1);
  EXPECT_EQ(rec.dependencies.at("K19"), 2);
  EXPECT_EQ(rec.dependencies.at("PLAIN"), 2);
  EXPECT_EQ(rec.direct.at("W"), w_direct);
  EXPECT_FALSE(rec.direct.contains("MISSING"));

  // Walks sharing what they have seen: a name seen before is neither listed nor walked again.
  std::unordered_set<std::string> seen = {"K3", "BINDER"};
  Names first = {"W"};
  for (const auto& k : keys)
    if (k != "K3")
      first.push_back(k);
  first.push_back("MISSING");
  EXPECT_EQ(upstream_dependencies_not_seen({"R"}, lf, seen), first);
  EXPECT_EQ(upstream_dependencies_not_seen({"BINDER"}, lf, seen), (Names{"PLAIN"}));
  EXPECT_TRUE(upstream_dependencies_not_seen({"R", "BINDER"}, lf, seen).empty());
}

TEST(DependenciesTest, EntityNamesOfRowFields) {
  auto keyed = datamodel::scalar_type("BIGINT", "customer");
  auto nested = datamodel::array_type(datamodel::scalar_type("VARCHAR", "order"));
  std::vector<datamodel::RowField> fields = {
      {"a", keyed}, {"b", nested}, {"c", datamodel::scalar_type("BIGINT", "customer")}};
  EXPECT_EQ(entity_names_from_row_fields(fields), (Names{"customer", "order"}));
}

} // namespace
} // namespace tarnvale::translator

namespace tarnvale::translator {
namespace {

// An entity marker resolves to the catalogue's own name for it: the name itself, else an ENTITY
// feature written in another letter case; a feature of another function does not stand for it.
TEST(DependenciesTest, EntityMarkersResolveByName) {
  datamodel::FeatureMap m;
  m.set("Users", datamodel::create_feature_or_raise({.name = "Users", .function = "ENTITY"}));
  m.set("ORDERS", datamodel::create_feature_or_raise(
                      {.name = "ORDERS",
                       .function = "INPUT",
                       .params = {{"type", datamodel::Expression::LiteralType(
                                               datamodel::deserialize_type("BIGINT"))}}}));
  const LocalFeatures lf(m);
  EXPECT_EQ(resolve_entity_marker_feature("Users", lf), "Users");
  EXPECT_EQ(resolve_entity_marker_feature("USERS", lf), "Users");
  EXPECT_EQ(resolve_entity_marker_feature("ORDERS", lf), "ORDERS");
  EXPECT_EQ(resolve_entity_marker_feature("orders", lf), std::nullopt);
  EXPECT_EQ(resolve_entity_marker_feature("SHOPS", lf), std::nullopt);
}

} // namespace
} // namespace tarnvale::translator
