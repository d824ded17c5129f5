// The scope of a request's features: which features of one catalogue snapshot the request needs,
// and through which kind of dependency. Every name of the snapshot falls into exactly one of
// four tiers:
//  - seeds: the entry points (the selected features and the features behind the statement's
//    WHERE, HAVING, GROUP BY and ORDER BY clauses);
//  - direct dependencies: upstream of a seed through structural edges, seeds excluded;
//  - indirect dependencies: upstream of a seed only once the edges through feature literals are
//    followed too, seeds and direct dependencies excluded;
//  - unused: every other name.
// The structural closure (seeds and direct dependencies) scopes the CTE layering and the
// structural rewrites; the full closure (all but the unused) scopes the other rewrites.
//
// The partition is computed from two walks handed in as functions, so that the catalogue and
// the query DAG get the same split from their own graph walks. A partition never changes once
// built; a new computation replaces it wherever it is held. Tiers have no order: whoever prints
// or iterates one sorts it by name (the stored lists are sorted).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/translator/dependencies.h"
#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::translator {

using ClosureNames = std::set<FeatureName>;

// The four tiers (kept as the catalogue's partition record: sorted lists, and the structural
// closure as a set). Construction checks that the tiers are pairwise disjoint and raises
// value::ValueError "ClosurePartition tiers overlap: {...}" naming each overlapping pair of
// tiers ("seeds&direct", "seeds&indirect", "seeds&unused", "direct&indirect", "direct&unused",
// "indirect&unused", in this order) with the names they share. It does not check that the tiers
// cover any given set of names.
class ClosurePartition final : public datamodel::ClosurePartition {
public:
  ClosurePartition(const ClosureNames& seeds, const ClosureNames& direct_deps,
                   const ClosureNames& indirect_deps, const ClosureNames& unused);
  // Tiers already sorted, free of repeats and pairwise disjoint, as a computation over one
  // snapshot gives them: taken as they are, without the check.
  struct SortedTiers {};
  ClosurePartition(SortedTiers, std::vector<FeatureName> seeds,
                   std::vector<FeatureName> direct_deps, std::vector<FeatureName> indirect_deps,
                   std::vector<FeatureName> unused);

  // seeds + direct_deps (the record's `structural_closure`).
  const ClosureNames& get_structural_closure() const { return structural_closure; }
  // seeds + direct_deps + indirect_deps.
  ClosureNames full_closure() const;
  // Whether the name is in the unused tier; a name in no tier is not unused.
  bool is_unused(std::string_view name) const;
  // The union of the four tiers.
  ClosureNames all_names() const;

  bool operator==(const ClosurePartition& other) const;
  std::size_t hash() const;
};
using ClosurePartitionPtr = std::shared_ptr<const ClosurePartition>;

// A view of a partition with some names taken out of the closure for one context (the features
// only a RECURSE step needs, the outer FOR bindings of a nested compilation). The excluded
// names may belong to any tier or to none; the view counts them as unused and never changes the
// partition.
class ScopedPartition {
public:
  explicit ScopedPartition(ClosurePartitionPtr base, ClosureNames exclude = {});

  const ClosurePartitionPtr& base() const { return base_; }
  const ClosureNames& exclude() const { return exclude_; }
  ClosureNames structural_closure() const;
  ClosureNames full_closure() const;
  bool is_unused(std::string_view name) const;

  bool operator==(const ScopedPartition& other) const;
  std::size_t hash() const;

private:
  ClosurePartitionPtr base_;
  ClosureNames exclude_;
};

// A walk: the names transitively upstream of one name (the name itself may be among them).
using UpstreamFn = std::function<ClosureNames(const FeatureName& name)>;

// The partition of the snapshot `all_feature_names` around `seeds`. Seeds outside the snapshot
// are dropped without a walk; names a walk returns outside the snapshot are in no tier. Each
// walk is called once per seed, all structural walks first; an error of a walk propagates.
// The cost is that of the walks: for many seeds over one catalogue, prefer
// `compute_catalogue_closure_partition`.
ClosurePartitionPtr compute_closure_partition(const std::vector<FeatureName>& all_feature_names,
                                              const std::vector<FeatureName>& seeds,
                                              const UpstreamFn& structural_upstream_fn,
                                              const UpstreamFn& full_upstream_fn);

// The same partition for a catalogue, its features as the snapshot, with the dependency walks of
// dependencies.h (`additional_dependencies`, or the catalogue's own when none is given). Both
// walks start from all seeds at once, so each feature and reference is visited once per walk:
// the cost is linear in the catalogue, however many seeds there are.
ClosurePartitionPtr compute_catalogue_closure_partition(
    const LocalFeatures& local_features, const std::vector<FeatureName>& seeds,
    const AdditionalDependencies* additional_dependencies = nullptr);

// The catalogue's partition computed anew from its current state: its final nodes as seeds, its
// features and extra edges. Stored with `set_closure` (the change is traced under `trigger`);
// when every held name is found in the tier the held partition (one built here) gives it, that
// partition itself is stored again, so that an unchanged closure counts no edit.
void recompute_closure(LocalFeatures& local_features, std::string_view trigger = "");

// Brings the catalogue's derived state up to date after its features, final nodes or options
// changed: the partition (`recompute_closure`), then the intermediary and isolated features of
// its structural closure. A name already listed that the analysis no longer finds stays listed
// while the catalogue holds it (rewrites append the keys they introduce), after the names found.
void refresh(LocalFeatures& local_features);

// Makes `recompute_closure` (keyword "trigger") and `refresh` the catalogue's own operations.
void install_closure_operations();

} // namespace tarnvale::translator
