#include "components/translator/closure.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "components/translator/query_dag.h"
#include "components/translator/query_intermediates.h"
#include "translator_test_support.h"
#include "value/value.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using testing_support::call;
using testing_support::catalogue;
using testing_support::feature;
using Names = std::vector<std::string>;

Names sorted(const ClosureNames& names) {
  return Names(names.begin(), names.end());
}

// Walks given as tables: name -> names upstream; each call is counted.
struct Walks {
  std::map<std::string, ClosureNames> structural;
  std::map<std::string, ClosureNames> full;
  std::vector<std::string> calls;

  UpstreamFn structural_fn() {
    return [this](const FeatureName& n) {
      calls.push_back("s:" + n);
      return structural.contains(n) ? structural.at(n) : ClosureNames{};
    };
  }
  UpstreamFn full_fn() {
    return [this](const FeatureName& n) {
      calls.push_back("f:" + n);
      return full.contains(n) ? full.at(n) : ClosureNames{};
    };
  }
};

TEST(ClosureTest, TiersSplitTheSnapshotByHowSeedsReachEachName) {
  Walks w;
  // s1 reaches a structurally and b only through a feature literal; s2 reaches b structurally,
  // c only through a literal, itself, the other seed, and a name outside the snapshot.
  w.structural = {{"s1", {"a"}}, {"s2", {"b", "s2", "s1", "outside"}}};
  w.full = {{"s1", {"a", "b"}}, {"s2", {"b", "c", "s1", "outside"}}};
  const Names all = {"s1", "s2", "a", "b", "c", "d", "a", "d"};
  auto p =
      compute_closure_partition(all, {"s2", "s1", "s1", "ghost"}, w.structural_fn(), w.full_fn());
  EXPECT_EQ(p->seeds, (Names{"s1", "s2"}));
  EXPECT_EQ(p->direct_deps, (Names{"a", "b"})); // b: structural from s2 beats the literal from s1
  EXPECT_EQ(p->indirect_deps, (Names{"c"}));
  EXPECT_EQ(p->unused, (Names{"d"}));
  // One walk per seed of the snapshot, all structural walks first; none for "ghost".
  EXPECT_EQ(w.calls, (Names{"s:s1", "s:s2", "f:s1", "f:s2"}));
  EXPECT_EQ(sorted(p->get_structural_closure()), (Names{"a", "b", "s1", "s2"}));
  EXPECT_EQ(sorted(p->full_closure()), (Names{"a", "b", "c", "s1", "s2"}));
  EXPECT_EQ(sorted(p->all_names()), (Names{"a", "b", "c", "d", "s1", "s2"}));
  EXPECT_TRUE(p->is_unused("d"));
  EXPECT_FALSE(p->is_unused("a"));
  EXPECT_FALSE(p->is_unused("outside")); // in no tier

  // No seeds: no walk, everything unused.
  Walks none;
  auto empty = compute_closure_partition(all, {}, none.structural_fn(), none.full_fn());
  EXPECT_TRUE(none.calls.empty());
  EXPECT_TRUE(empty->seeds.empty() && empty->direct_deps.empty() && empty->indirect_deps.empty());
  EXPECT_EQ(empty->unused, (Names{"a", "b", "c", "d", "s1", "s2"}));
}

TEST(ClosureTest, AWalkThatFailsFailsTheComputation) {
  UpstreamFn boom = [](const FeatureName&) -> ClosureNames { throw std::runtime_error("walk"); };
  UpstreamFn none = [](const FeatureName&) { return ClosureNames{}; };
  EXPECT_THROW(compute_closure_partition({"a"}, {"a"}, none, boom), std::runtime_error);
}

TEST(ClosureTest, OverlappingTiersAreRefusedNamingEachOverlap) {
  struct Case {
    ClosureNames seeds, direct, indirect, unused;
    const char* message; // empty: accepted
  };
  const Case cases[] = {
      {{"a"}, {"b"}, {"c"}, {"d"}, ""},
      {{"a"}, {}, {}, {"a"}, "ClosurePartition tiers overlap: {'seeds&unused': {'a'}}"},
      // Listed in table order: seeds&indirect before direct&unused.
      {{"a"},
       {"x", "y"},
       {"a"},
       {"y", "x"},
       "ClosurePartition tiers overlap: {'seeds&indirect': {'a'}, 'direct&unused': {'x', 'y'}}"},
      {{"a", "b"},
       {"a", "b"},
       {"a"},
       {},
       "ClosurePartition tiers overlap: {'seeds&direct': {'a', 'b'}, 'seeds&indirect': {'a'}, "
       "'direct&indirect': {'a'}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      ClosurePartition p(c.seeds, c.direct, c.indirect, c.unused);
      EXPECT_STREQ(c.message, "");
    } catch (const value::ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

TEST(ClosureTest, PartitionsAndViewsAreValues) {
  ClosurePartition a({"s"}, {"d"}, {"i"}, {"u"});
  ClosurePartition b({"s"}, {"d"}, {"i"}, {"u"});
  ClosurePartition c({"s"}, {"d"}, {}, {"u", "i"});
  EXPECT_TRUE(a == b);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_FALSE(a == c);

  auto base = std::make_shared<const ClosurePartition>(a);
  ScopedPartition same(base);
  EXPECT_EQ(same.structural_closure(), base->get_structural_closure());
  EXPECT_EQ(same.full_closure(), base->full_closure());
  for (const char* n : {"s", "d", "i", "u", "nowhere"})
    EXPECT_EQ(same.is_unused(n), base->is_unused(n)) << n;

  ScopedPartition scoped(base, {"s", "absent"});
  EXPECT_EQ(sorted(scoped.structural_closure()), (Names{"d"}));
  EXPECT_EQ(sorted(scoped.full_closure()), (Names{"d", "i"}));
  EXPECT_TRUE(scoped.is_unused("s"));
  EXPECT_TRUE(scoped.is_unused("absent"));
  EXPECT_FALSE(scoped.is_unused("d"));
  EXPECT_EQ(scoped.base()->seeds, (Names{"s"})); // the partition itself is unchanged
  EXPECT_TRUE(scoped == ScopedPartition(base, {"absent", "s"}));
  EXPECT_EQ(scoped.hash(), ScopedPartition(base, {"absent", "s"}).hash());
  EXPECT_FALSE(scoped == same);
}

// The catalogue's own partition: the dependency rule's walks, from all final nodes at once. The
// catalogue operations and the analysis installed here are taken out again after each test.
class CatalogueClosureTest : public testing_support::RequestTest {
protected:
  void SetUp() override {
    RequestTest::SetUp();
    for (const char* op : {"refresh", "recompute_closure"})
      saved_ops_.emplace_back(op, datamodel::get_local_features_operation(op));
    saved_analysis_ = set_intermediary_analysis(nullptr);
    install_closure_operations();
    install_intermediary_analysis();
  }
  void TearDown() override {
    for (auto& [op, fn] : saved_ops_)
      datamodel::register_local_features_operation(op, std::move(fn));
    set_intermediary_analysis(std::move(saved_analysis_));
    RequestTest::TearDown();
  }

private:
  std::vector<std::pair<std::string, datamodel::LocalFeaturesOperation>> saved_ops_;
  IntermediaryAnalysis saved_analysis_;
};

datamodel::LocalFeatures shop() {
  // total <- ADD(tax, x, <the feature rate as a literal>); tax <- MULTIPLY(price, price);
  // x <- ABS(price), and x is a seed of its own. The literal's definition names base_rate,
  // which is reached through the literal only; spare and rate are used by nothing.
  auto lf = catalogue({
      feature("price", "INPUT"),
      feature("base_rate", "INPUT"),
      testing_support::call("rate", "ABS", {"base_rate"}),
      feature("spare", "INPUT"),
      call("tax", "MULTIPLY", {"price", "price"}),
      call("x", "ABS", {"price"}),
  });
  datamodel::Params p;
  p.set("position_0", Expression::Identifier("tax"));
  p.set("position_1", Expression::Identifier("x"));
  p.set("position_2", Expression::LiteralFeature(lf.at("rate")));
  lf.set("total", feature("total", "ADD", std::move(p)));
  return lf;
}

TEST_F(CatalogueClosureTest, TheCatalogueGetsTheSamePartitionAsPerSeedWalks) {
  auto lf = shop();
  const Names seeds = {"total", "x"};
  auto walk = [&](bool follow) {
    return UpstreamFn([&lf, follow](const FeatureName& n) {
      auto up = get_upstream_dependencies({n}, lf, nullptr, follow);
      return ClosureNames(up.begin(), up.end());
    });
  };
  auto per_seed = compute_closure_partition(lf.keys(), seeds, walk(false), walk(true));
  auto at_once = compute_catalogue_closure_partition(lf, seeds);
  EXPECT_TRUE(*per_seed == *at_once);
  EXPECT_EQ(at_once->seeds, (Names{"total", "x"}));
  EXPECT_EQ(at_once->direct_deps, (Names{"price", "tax"}));
  EXPECT_EQ(at_once->indirect_deps, (Names{"base_rate"}));
  EXPECT_EQ(at_once->unused, (Names{"rate", "spare"}));

  // Seeds listed twice, a seed the catalogue lacks, and a seed upstream of another seed: each
  // held seed is a seed once, and nothing else.
  const Names messy = {"x", "total", "x", "missing", "price"};
  auto messy_once = compute_catalogue_closure_partition(lf, messy);
  EXPECT_TRUE(*compute_closure_partition(lf.keys(), messy, walk(false), walk(true)) == *messy_once);
  EXPECT_EQ(messy_once->seeds, (Names{"price", "total", "x"}));
  EXPECT_EQ(messy_once->direct_deps, (Names{"tax"}));
  EXPECT_EQ(messy_once->indirect_deps, (Names{"base_rate"}));
  EXPECT_EQ(messy_once->unused, (Names{"rate", "spare"}));
  EXPECT_EQ(messy_once->structural_closure, (ClosureNames{"price", "tax", "total", "x"}));
}

TEST_F(CatalogueClosureTest, TheLiteralTierIsFoundWhereverTheLiteralSitsInTheWalk) {
  auto lf = shop();
  auto walk = [&](bool follow) {
    return UpstreamFn([&lf, follow](const FeatureName& n) {
      auto up = get_upstream_dependencies({n}, lf, nullptr, follow);
      return ClosureNames(up.begin(), up.end());
    });
  };
  // The feature holding the literal is upstream of the seed, not the seed itself; and a seed
  // whose walk meets no literal at all.
  lf.set("outer", call("outer", "ABS", {"total"}));
  for (const Names& seeds : {Names{"outer"}, Names{"x"}, Names{"tax", "outer"}}) {
    auto at_once = compute_catalogue_closure_partition(lf, seeds);
    EXPECT_TRUE(*compute_closure_partition(lf.keys(), seeds, walk(false), walk(true)) == *at_once)
        << seeds.front();
  }
  EXPECT_EQ(compute_catalogue_closure_partition(lf, {"outer"})->indirect_deps,
            (Names{"base_rate"}));
  EXPECT_TRUE(compute_catalogue_closure_partition(lf, {"x"})->indirect_deps.empty());
}

// Several definitions carrying the same definitions as literals (as lookups carry the catalogue
// they were written against): the catalogue's walks read each shared literal once, and still
// reach what a walk per seed reaches. A table binder drops the names that read from itself, so
// what it meets in a literal is not taken as read for the others.
TEST_F(CatalogueClosureTest, SharedLiteralsReachWhatAWalkPerSeedReaches) {
  auto lf = catalogue({
      feature("price", "INPUT"),
      feature("base_rate", "INPUT"),
      call("rate", "ABS", {"base_rate"}),
      feature("bound", "EXTRACT_FROM_TABLE", {{"table", Expression::Identifier("binder")}}),
      call("reads_bound", "ABS", {"bound"}),
  });
  const datamodel::FeaturePtr rate = lf.at("rate");
  const datamodel::FeaturePtr reads_bound = lf.at("reads_bound");
  // `wrapper` carries `rate` as a literal, one level deeper for the holders below.
  datamodel::Params wrapped;
  wrapped.set("position_0", Expression::LiteralFeature(rate));
  const datamodel::FeaturePtr wrapper = feature("wrapper", "ABS", std::move(wrapped));
  auto holder = [&](const std::string& name, const std::string& reads) {
    datamodel::Params p;
    p.set("position_0", Expression::Identifier(reads));
    p.set("catalog", std::make_shared<datamodel::ArrayExpr>(std::vector<datamodel::ExprPtr>{
                         Expression::LiteralFeature(wrapper), Expression::LiteralFeature(rate),
                         Expression::LiteralFeature(reads_bound)}));
    lf.set(name, feature(name, "ADD", std::move(p)));
  };
  holder("l1", "price");
  holder("l2", "l1");
  holder("l3", "price");
  lf.set("binder", feature("binder", "BIND_VALUES",
                           {{"features", Expression::IdentifierList({"price"})},
                            {"catalog",
                             std::make_shared<datamodel::ArrayExpr>(std::vector<datamodel::ExprPtr>{
                                 Expression::LiteralFeature(reads_bound)})}}));
  auto walk = [&](bool follow) {
    return UpstreamFn([&lf, follow](const FeatureName& n) {
      auto up = get_upstream_dependencies({n}, lf, nullptr, follow);
      return ClosureNames(up.begin(), up.end());
    });
  };
  for (const Names& seeds : {Names{"l2", "l3"}, Names{"l3", "l2"}, Names{"binder", "l3"},
                             Names{"l3", "binder"}, Names{"binder"}}) {
    SCOPED_TRACE(seeds.front() + " " + seeds.back());
    auto at_once = compute_catalogue_closure_partition(lf, seeds);
    EXPECT_TRUE(*compute_closure_partition(lf.keys(), seeds, walk(false), walk(true)) == *at_once);
  }
  auto p = compute_catalogue_closure_partition(lf, {"binder", "l3"});
  EXPECT_EQ(p->direct_deps, (Names{"price"}));
  EXPECT_EQ(p->indirect_deps, (Names{"base_rate", "bound"}));
  // The binder alone reaches nothing through its literal: the one name it reads is its own.
  EXPECT_TRUE(compute_catalogue_closure_partition(lf, {"binder"})->indirect_deps.empty());
}

TEST_F(CatalogueClosureTest, RecomputeAndRefreshFollowTheCataloguesState) {
  auto lf = shop();
  lf.set_final_nodes({"total"});
  lf.recompute_closure("test");
  ASSERT_TRUE(lf.get_closure());
  EXPECT_EQ(lf.get_closure()->seeds, (Names{"total"}));
  EXPECT_EQ(lf.get_closure()->unused, (Names{"rate", "spare"}));
  EXPECT_TRUE(lf.is_off_closure("spare"));
  EXPECT_TRUE(lf.is_off_closure("base_rate")); // outside the structural closure
  // The change is traced under its trigger.
  auto trace = output("closure_evolution");
  ASSERT_TRUE(trace.is_list());
  EXPECT_EQ(trace.iterate().back().as_dict().get("trigger").as_str(), "test");

  // A narrower final-node list keeps the held seeds in scope; a new feature selected joins them.
  lf.set("agg", feature("agg", "AGGREGATE", {{"position_0", Expression::Identifier("spare")}}));
  lf.intermediary_nodes = {"kept_by_a_rewrite_but_gone", "price"};
  lf.set_final_nodes({"agg"});
  lf.refresh();
  EXPECT_EQ(lf.get_closure()->seeds, (Names{"agg", "total"}));
  EXPECT_EQ(lf.get_closure()->unused, (Names{"rate"}));
  // The analysis' names first, then names listed before that the catalogue still holds.
  EXPECT_EQ(lf.intermediary_nodes, (Names{"agg", "price"}));
  EXPECT_EQ(lf.isolated_features, (Names{"agg"}));

  // While refreshes are suppressed nothing changes.
  lf._suppress_refresh = true;
  lf.set_final_nodes({});
  lf.refresh();
  EXPECT_EQ(lf.get_closure()->seeds, (Names{"agg", "total"}));
}

// A recomputation that finds every held name in the tier it holds keeps the held partition; one
// that finds a name in another tier builds a new one, even with every tier as large as before.
TEST_F(CatalogueClosureTest, RecomputeKeepsTheHeldPartitionOnlyWhileEveryTierStands) {
  auto lf = shop();
  lf.set_final_nodes({"total"});
  lf.recompute_closure("first");
  const datamodel::ClosurePartitionPtr first = lf.get_closure();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->direct_deps, (Names{"price", "tax", "x"}));
  EXPECT_EQ(first->unused, (Names{"rate", "spare"}));
  lf.recompute_closure("again");
  EXPECT_EQ(lf.get_closure(), first);

  // tax and x now read spare in place of price: the two swap tiers, sizes unchanged.
  for (const char* name : {"tax", "x"})
    lf.at(name)->params.set("position_0", Expression::Identifier("spare"));
  lf.at("tax")->params.set("position_1", Expression::Identifier("spare"));
  lf.note_edit();
  lf.recompute_closure("swapped");
  const datamodel::ClosurePartitionPtr swapped = lf.get_closure();
  EXPECT_NE(swapped, first);
  EXPECT_EQ(swapped->direct_deps, (Names{"spare", "tax", "x"}));
  EXPECT_EQ(swapped->unused, (Names{"price", "rate"}));
  EXPECT_EQ(swapped->structural_closure, (ClosureNames{"spare", "tax", "total", "x"}));

  // A held name added is a tier's name too.
  lf.set("late", feature("late", "INPUT"));
  lf.recompute_closure("added");
  EXPECT_NE(lf.get_closure(), swapped);
  EXPECT_EQ(lf.get_closure()->unused, (Names{"late", "price", "rate"}));

  // A partition set from elsewhere, though its tiers are right, is not taken as one built here.
  auto outside = std::make_shared<datamodel::ClosurePartition>(*lf.get_closure());
  outside->structural_closure.clear();
  lf.set_closure(outside, "outside");
  lf.recompute_closure("replaced");
  EXPECT_NE(lf.get_closure(), outside);
  EXPECT_EQ(lf.get_closure()->structural_closure, (ClosureNames{"spare", "tax", "total", "x"}));
}

// A partition computed on a catalogue that holds one reads the name order off the held lists
// when they list each held name once, sorted in each tier; whatever the held partition, the
// tiers come out as from none.
TEST_F(CatalogueClosureTest, APartitionIsTheSameWhateverPartitionTheCatalogueHeld) {
  const Names seeds = {"total", "x"};
  const ClosurePartitionPtr expected = compute_catalogue_closure_partition(shop(), seeds);
  auto own = [](Names s, Names d, Names i, Names u) -> datamodel::ClosurePartitionPtr {
    return std::make_shared<const ClosurePartition>(ClosurePartition::SortedTiers{}, s, d, i, u);
  };
  auto outside = std::make_shared<datamodel::ClosurePartition>();
  outside->seeds = {"x", "tax", "total", "spare", "rate", "price", "base_rate"};
  const struct {
    const char* label;
    datamodel::ClosurePartitionPtr held;
  } kCases[] = {
      {"tiers interleaved in name order",
       own({"rate", "tax"}, {"base_rate", "x"}, {"spare"}, {"price", "total"})},
      {"every name in one tier",
       own({"base_rate", "price", "rate", "spare", "tax", "total", "x"}, {}, {}, {})},
      {"a tier out of order",
       own({"tax", "rate"}, {"base_rate", "x"}, {"spare"}, {"price", "total"})},
      {"a name listed twice", own({"rate", "tax"}, {"rate", "x"}, {"spare"}, {"price", "total"})},
      {"a name the catalogue lacks",
       own({"gone", "tax"}, {"base_rate", "x"}, {"spare"}, {"price", "total"})},
      {"a name missing", own({"rate", "tax"}, {"base_rate", "x"}, {"spare"}, {"price"})},
      {"a partition not built here", outside},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    auto lf = shop();
    lf.set_closure(c.held, "test");
    const ClosurePartitionPtr got = compute_catalogue_closure_partition(lf, seeds);
    EXPECT_TRUE(*got == *expected);
    EXPECT_EQ(got->structural_closure, expected->structural_closure);
  }
}

// A name the analysis gave before stays isolated while its feature still isolates by its
// function, wherever the closure now stands; a feature rewritten into a plain read does not.
TEST_F(CatalogueClosureTest, RefreshKeepsAnEarlierIsolatedNameOnlyWhileItsFunctionIsolates) {
  auto lf = shop();
  lf.set("bound", feature("bound", "BIND_VALUES", {{"features", Expression::Identifier("spare")}}));
  lf.set("was_agg", feature("was_agg", "ABS", {{"position_0", Expression::Identifier("price")}}));
  lf.isolated_features = {"was_agg", "bound", "gone"};
  lf.set_final_nodes({"total"});
  lf.refresh();
  EXPECT_EQ(lf.isolated_features, (Names{"bound"}));
}

// A refresh with nothing changed since the last one answers at once; each kind of change below
// happens between two refreshes, and the second must see it. The installed pass is wrapped so
// that the test sees which refreshes ran it.
class RefreshReuseTest : public CatalogueClosureTest {
protected:
  void SetUp() override {
    CatalogueClosureTest::SetUp();
    pass_ = datamodel::get_local_features_operation("refresh");
    datamodel::register_local_features_operation(
        "refresh", [this](LocalFeatures& lf, const value::CallArgs& args) {
          ++runs_;
          return pass_(lf, args);
        });
    saved_rewrite_ = datamodel::get_local_features_operation("rewrite_macros");
  }
  void TearDown() override {
    datamodel::register_local_features_operation("rewrite_macros", std::move(saved_rewrite_));
    CatalogueClosureTest::TearDown();
  }
  datamodel::LocalFeaturesOperation pass_, saved_rewrite_;
  int runs_ = 0;
};

TEST_F(RefreshReuseTest, ARefreshRunsAgainAfterEveryKindOfEdit) {
  // tax reads spare instead of price: spare joins the closure, rate stays unused.
  auto read_spare = [](LocalFeatures& lf) {
    lf.at("tax")->params.set("position_1", Expression::Identifier("spare"));
  };
  struct Case {
    const char* edit;
    std::function<void(LocalFeatures&)> apply;
    Names direct_deps, isolated;
  };
  const Names unchanged_direct = {"price", "tax"};
  const Case cases[] = {
      {"an operation edits a feature in place",
       [&](LocalFeatures& lf) {
         datamodel::register_local_features_operation(
             "rewrite_macros", [&](LocalFeatures& c, const value::CallArgs&) {
               read_spare(c);
               return value::Value();
             });
         lf.rewrite_macros();
       },
       {"price", "spare", "tax"},
       {}},
      {"code outside an operation edits in place and says so",
       [&](LocalFeatures& lf) {
         read_spare(lf);
         lf.note_edit();
       },
       {"price", "spare", "tax"},
       {}},
      {"a feature is replaced in the map itself",
       [](LocalFeatures& lf) {
         lf.features.set("tax", call("tax", "MULTIPLY", {"price", "spare"}));
       },
       {"price", "spare", "tax"},
       {}},
      {"an extra edge is added",
       [](LocalFeatures& lf) { lf.additional_dependencies.set("x", {"spare"}); },
       {"price", "spare", "tax"},
       {}},
      {"the final nodes change",
       [](LocalFeatures& lf) { lf.final_nodes = {"spare"}; },
       {"price", "tax"},
       {}},
      {"a feature is added",
       [](LocalFeatures& lf) {
         lf.set("agg",
                feature("agg", "AGGREGATE", {{"position_0", Expression::Identifier("total")}}));
         lf.final_nodes.push_back("agg");
       },
       unchanged_direct,
       {"agg"}},
      {"a feature is removed",
       [](LocalFeatures& lf) {
         lf.pop("x");
         lf.final_nodes = {"total"};
       },
       {"price", "tax"},
       {}},
      {"the isolated list is set by hand",
       [](LocalFeatures& lf) { lf.isolated_features = {"spare"}; },
       unchanged_direct,
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    auto lf = shop();
    lf.set_final_nodes({"total", "x"});
    lf.refresh();
    const int first = runs_;
    lf.refresh(); // nothing changed: answered at once, the same partition kept
    EXPECT_EQ(runs_, first);
    c.apply(lf);
    lf.refresh();
    EXPECT_EQ(runs_, first + 1);
    EXPECT_EQ(lf.get_closure()->direct_deps, c.direct_deps);
    EXPECT_EQ(lf.isolated_features, c.isolated);
  }
}

TEST_F(RefreshReuseTest, ACopyRefreshesOnItsOwnAndAReusedRefreshIsTracedAsAnUnchangedOne) {
  auto lf = shop();
  lf.set_final_nodes({"total"});
  lf.refresh();
  lf.refresh();
  EXPECT_EQ(runs_, 1);
  // A copy holds no record of its original's refreshes.
  auto copy = lf.clone();
  copy->refresh();
  EXPECT_EQ(runs_, 2);
  lf.note_edit();
  lf.refresh();
  EXPECT_EQ(runs_, 3);
  // The reused refresh records what a computed one records when it finds the same partition.
  const value::Value trace = output("closure_evolution");
  ASSERT_TRUE(trace.is_list());
  const auto records = trace.iterate();
  ASSERT_GE(records.size(), 3u);
  const value::Value reused = records[1];
  const value::Value computed = records.back();
  EXPECT_EQ(reused.repr(), computed.repr());
  EXPECT_EQ(reused.repr(), "{'trigger': 'refresh', 'kind': 'delta', 'delta': {'tier_changes': "
                           "{}, 'moved': []}}");
}

// What inference sets (types) matters only to a refresh whose analysis read a type; steps a
// caller knows to change nothing keep the counts, while the catalogue's own fields are still
// compared.
TEST_F(RefreshReuseTest, TypeEditsReachOnlyARefreshThatReadATypeAndUnchangedStepsKeepTheCounts) {
  int rewrites = 0;
  datamodel::register_local_features_operation(
      "rewrite_macros",
      [&](LocalFeatures&, const value::CallArgs&) {
        ++rewrites;
        return value::Value();
      },
      datamodel::OperationEdits::TYPES_IN_PLACE);
  auto lf = shop();
  lf.set_final_nodes({"total"});
  lf.refresh();
  lf.rewrite_macros();
  lf.refresh();
  EXPECT_EQ(runs_, 1) << "no type read: the types set since do not matter";

  // A cast's operand is looked at with its type.
  lf.set("c", feature("c", "CAST", {{"expr", Expression::Identifier("price")}}));
  lf.set_final_nodes({"total", "c"});
  lf.refresh();
  EXPECT_EQ(runs_, 2);
  lf.refresh();
  EXPECT_EQ(runs_, 2);
  lf.rewrite_macros();
  lf.refresh();
  EXPECT_EQ(runs_, 3) << "a type read: the types set since may change what it finds";
  EXPECT_EQ(rewrites, 2);

  datamodel::register_local_features_operation(
      "rewrite_macros", [](LocalFeatures&, const value::CallArgs&) { return value::Value(); });
  {
    LocalFeatures::UnchangedSteps unchanged(lf);
    lf.rewrite_macros();
  }
  lf.refresh();
  EXPECT_EQ(runs_, 3) << "a step known to change nothing";
  {
    LocalFeatures::UnchangedSteps unchanged(lf);
    lf.features.set("tax", call("tax", "MULTIPLY", {"price", "spare"}));
  }
  lf.refresh();
  EXPECT_EQ(runs_, 4) << "a feature replaced all the same";
  EXPECT_EQ(lf.get_closure()->direct_deps, (Names{"price", "spare", "tax", "x"}));
}

} // namespace
} // namespace tarnvale::translator
