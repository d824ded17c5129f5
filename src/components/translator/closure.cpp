#include "components/translator/closure.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <unordered_set>
#include <utility>

#include "components/translator/query_intermediates.h"
#include "value/value.h"

namespace tarnvale::translator {

using value::Value;

namespace {

ClosureNames intersection(const ClosureNames& a, const ClosureNames& b) {
  ClosureNames out;
  std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

ClosureNames without(const ClosureNames& a, const ClosureNames& b) {
  ClosureNames out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

// A set as the host prints one: {'a', 'b'} (names in sorted order).
std::string set_repr(const ClosureNames& names) {
  std::string out = "{";
  for (const auto& n : names) {
    if (out.size() > 1)
      out += ", ";
    out += Value(n).repr();
  }
  return out + "}";
}

void check_disjoint(const ClosureNames& seeds, const ClosureNames& direct,
                    const ClosureNames& indirect, const ClosureNames& unused) {
  const std::pair<const char*, ClosureNames> pairs[] = {
      {"seeds&direct", intersection(seeds, direct)},
      {"seeds&indirect", intersection(seeds, indirect)},
      {"seeds&unused", intersection(seeds, unused)},
      {"direct&indirect", intersection(direct, indirect)},
      {"direct&unused", intersection(direct, unused)},
      {"indirect&unused", intersection(indirect, unused)},
  };
  std::string shared;
  for (const auto& [label, names] : pairs) {
    if (names.empty())
      continue;
    shared += shared.empty() ? "{" : ", ";
    shared += Value(label).repr() + ": " + set_repr(names);
  }
  if (!shared.empty())
    throw value::ValueError("ClosurePartition tiers overlap: " + shared + "}");
}

std::size_t hash_names(std::size_t h, const std::vector<FeatureName>& names) {
  for (const auto& n : names)
    h = h * 1000003u ^ std::hash<std::string>{}(n);
  return h * 31u + names.size();
}

bool sorted_contains(const std::vector<FeatureName>& names, std::string_view name) {
  auto it = std::lower_bound(names.begin(), names.end(), name,
                             [](const FeatureName& a, std::string_view b) { return a < b; });
  return it != names.end() && *it == name;
}

// The tiers from the seed set and the two reaches, inside the snapshot `all`.
ClosurePartitionPtr partition_from_reach(const ClosureNames& all, const ClosureNames& seeds,
                                         const ClosureNames& structural_reach,
                                         const ClosureNames& full_reach) {
  ClosureNames direct = without(intersection(structural_reach, all), seeds);
  ClosureNames indirect = without(without(intersection(full_reach, all), seeds), direct);
  ClosureNames unused = without(without(without(all, seeds), direct), indirect);
  return std::make_shared<const ClosurePartition>(seeds, direct, indirect, unused);
}

} // namespace

// --- ClosurePartition ------------------------------------------------------------------------

ClosurePartition::ClosurePartition(const ClosureNames& seeds_, const ClosureNames& direct_deps_,
                                   const ClosureNames& indirect_deps_,
                                   const ClosureNames& unused_) {
  check_disjoint(seeds_, direct_deps_, indirect_deps_, unused_);
  seeds.assign(seeds_.begin(), seeds_.end());
  direct_deps.assign(direct_deps_.begin(), direct_deps_.end());
  indirect_deps.assign(indirect_deps_.begin(), indirect_deps_.end());
  unused.assign(unused_.begin(), unused_.end());
  structural_closure.insert(seeds_.begin(), seeds_.end());
  structural_closure.insert(direct_deps_.begin(), direct_deps_.end());
}

ClosurePartition::ClosurePartition(SortedTiers, std::vector<FeatureName> seeds_,
                                   std::vector<FeatureName> direct_deps_,
                                   std::vector<FeatureName> indirect_deps_,
                                   std::vector<FeatureName> unused_) {
  seeds = std::move(seeds_);
  direct_deps = std::move(direct_deps_);
  indirect_deps = std::move(indirect_deps_);
  unused = std::move(unused_);
  // Both lists are sorted: the set is built from their merge, each name placed at the end.
  auto a = seeds.begin();
  auto b = direct_deps.begin();
  while (a != seeds.end() || b != direct_deps.end()) {
    const bool take_a = b == direct_deps.end() || (a != seeds.end() && *a < *b);
    structural_closure.emplace_hint(structural_closure.end(), take_a ? *a++ : *b++);
  }
}

ClosureNames ClosurePartition::full_closure() const {
  ClosureNames out = structural_closure;
  out.insert(indirect_deps.begin(), indirect_deps.end());
  return out;
}

bool ClosurePartition::is_unused(std::string_view name) const {
  return sorted_contains(unused, name);
}

ClosureNames ClosurePartition::all_names() const {
  ClosureNames out = full_closure();
  out.insert(unused.begin(), unused.end());
  return out;
}

bool ClosurePartition::operator==(const ClosurePartition& other) const {
  return seeds == other.seeds && direct_deps == other.direct_deps &&
         indirect_deps == other.indirect_deps && unused == other.unused;
}

std::size_t ClosurePartition::hash() const {
  std::size_t h = 0;
  for (const auto* tier : {&seeds, &direct_deps, &indirect_deps, &unused})
    h = hash_names(h, *tier);
  return h;
}

// --- ScopedPartition -------------------------------------------------------------------------

ScopedPartition::ScopedPartition(ClosurePartitionPtr base, ClosureNames exclude)
    : base_(std::move(base)), exclude_(std::move(exclude)) {}

ClosureNames ScopedPartition::structural_closure() const {
  return without(base_->structural_closure, exclude_);
}

ClosureNames ScopedPartition::full_closure() const {
  return without(base_->full_closure(), exclude_);
}

bool ScopedPartition::is_unused(std::string_view name) const {
  if (exclude_.contains(std::string(name)))
    return true;
  return base_->is_unused(name);
}

bool ScopedPartition::operator==(const ScopedPartition& other) const {
  return *base_ == *other.base_ && exclude_ == other.exclude_;
}

std::size_t ScopedPartition::hash() const {
  return hash_names(base_->hash(), std::vector<FeatureName>(exclude_.begin(), exclude_.end()));
}

// --- Computing a partition -------------------------------------------------------------------

ClosurePartitionPtr compute_closure_partition(const std::vector<FeatureName>& all_feature_names,
                                              const std::vector<FeatureName>& seeds,
                                              const UpstreamFn& structural_upstream_fn,
                                              const UpstreamFn& full_upstream_fn) {
  const ClosureNames all(all_feature_names.begin(), all_feature_names.end());
  ClosureNames seed_set;
  for (const auto& s : seeds)
    if (all.contains(s))
      seed_set.insert(s);
  ClosureNames structural_reach;
  for (const auto& s : seed_set)
    structural_reach.merge(structural_upstream_fn(s));
  ClosureNames full_reach;
  for (const auto& s : seed_set)
    full_reach.merge(full_upstream_fn(s));
  return partition_from_reach(all, seed_set, structural_reach, full_reach);
}

namespace {

// Each held name's tier, by its position in the catalogue.
enum Tier : std::uint8_t { UNUSED, SEED, DIRECT, INDIRECT };

// The seeds are the names of `seeds` and of `more_seeds` (when given), read in place.
std::vector<Tier> catalogue_tiers(const LocalFeatures& local_features,
                                  const std::vector<FeatureName>& seeds,
                                  const AdditionalDependencies* additional_dependencies,
                                  const std::vector<FeatureName>* more_seeds = nullptr) {
  const datamodel::FeatureMap& held = local_features.features;
  const std::size_t n = held.size();
  std::vector<Tier> tier(n, UNUSED);
  std::vector<std::size_t> roots;
  auto seed = [&](const std::vector<FeatureName>& names) {
    for (const auto& s : names)
      if (const std::size_t i = held.position_of(s); i < n && tier[i] != SEED) {
        tier[i] = SEED;
        roots.push_back(i);
      }
  };
  seed(seeds);
  if (more_seeds)
    seed(*more_seeds);
  if (!roots.empty()) {
    bool literal_met = false;
    for (const std::size_t i :
         upstream_positions(roots, local_features, additional_dependencies, false, &literal_met))
      if (tier[i] == UNUSED)
        tier[i] = DIRECT;
    // Following feature literals reaches more only through a definition that holds one: without
    // any, the second walk would meet the same names and give no feature its indirect tier.
    if (literal_met)
      for (const std::size_t i :
           upstream_positions(roots, local_features, additional_dependencies, true))
        if (tier[i] == UNUSED)
          tier[i] = INDIRECT;
  }
  return tier;
}

// The positions of the held names, ordered by name. A partition built here lists its names
// sorted in each tier: when `listed` is one and lists every held name once, its four lists
// merge into the order with a few comparisons a name instead of a sort of them all.
std::vector<std::uint32_t> positions_in_name_order(const datamodel::FeatureMap& held,
                                                   const datamodel::ClosurePartition* listed) {
  const std::size_t n = held.size();
  const auto by_name = [&](std::uint32_t a, std::uint32_t b) {
    return (held.begin() + a)->first < (held.begin() + b)->first;
  };
  std::vector<std::uint32_t> order;
  if (const auto* own = dynamic_cast<const ClosurePartition*>(listed);
      own && own->seeds.size() + own->direct_deps.size() + own->indirect_deps.size() +
                     own->unused.size() ==
                 n) {
    order.reserve(n);
    const auto at = [&](std::size_t k) { return order.begin() + static_cast<std::ptrdiff_t>(k); };
    std::vector<bool> placed(n, false);
    std::size_t ends[4] = {};
    bool usable = true;
    std::size_t t = 0;
    for (const auto* list : {&own->seeds, &own->direct_deps, &own->indirect_deps, &own->unused}) {
      for (const auto& name : *list) {
        const std::size_t i = held.position_of(name);
        if (i == n || placed[i]) {
          usable = false;
          break;
        }
        placed[i] = true;
        order.push_back(static_cast<std::uint32_t>(i));
      }
      ends[t] = order.size();
      usable = usable && std::is_sorted(at(t ? ends[t - 1] : 0), at(ends[t]), by_name);
      if (!usable)
        break;
      ++t;
    }
    if (usable) {
      std::inplace_merge(at(0), at(ends[0]), at(ends[1]), by_name);
      std::inplace_merge(at(ends[1]), at(ends[2]), at(ends[3]), by_name);
      std::inplace_merge(at(0), at(ends[1]), at(ends[3]), by_name);
      return order;
    }
    order.clear();
  }
  order.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), by_name);
  return order;
}

// The tiers are read off in name order: no node set per tier, and the lists come out sorted as
// the partition keeps them. `listed`, when given, is the partition the catalogue held before,
// whose lists may give that order.
ClosurePartitionPtr partition_from_tiers(const datamodel::FeatureMap& held,
                                         const std::vector<Tier>& tier,
                                         const datamodel::ClosurePartition* listed) {
  std::vector<FeatureName> lists[4];
  for (std::uint32_t i : positions_in_name_order(held, listed))
    lists[tier[i]].push_back((held.begin() + i)->first);
  return std::make_shared<const ClosurePartition>(
      ClosurePartition::SortedTiers{}, std::move(lists[SEED]), std::move(lists[DIRECT]),
      std::move(lists[INDIRECT]), std::move(lists[UNUSED]));
}

// Whether `partition` lists exactly the held names, each in the tier `tier` gives it: then its
// sorted lists are the ones a new partition would hold. Each listed name is looked up once, and
// a name listed twice (in one tier or two) fails the match.
bool lists_tiers(const datamodel::ClosurePartition& partition, const datamodel::FeatureMap& held,
                 const std::vector<Tier>& tier) {
  const std::size_t n = held.size();
  const std::pair<const std::vector<FeatureName>*, Tier> lists[] = {
      {&partition.seeds, SEED},
      {&partition.direct_deps, DIRECT},
      {&partition.indirect_deps, INDIRECT},
      {&partition.unused, UNUSED}};
  std::size_t listed = 0;
  for (const auto& [list, t] : lists)
    listed += list->size();
  if (listed != n)
    return false;
  std::vector<bool> matched(n, false);
  for (const auto& [list, t] : lists)
    for (const auto& name : *list) {
      const std::size_t i = held.position_of(name);
      if (i == n || tier[i] != t || matched[i])
        return false;
      matched[i] = true;
    }
  return true;
}

} // namespace

ClosurePartitionPtr
compute_catalogue_closure_partition(const LocalFeatures& local_features,
                                    const std::vector<FeatureName>& seeds,
                                    const AdditionalDependencies* additional_dependencies) {
  return partition_from_tiers(local_features.features,
                              catalogue_tiers(local_features, seeds, additional_dependencies),
                              local_features.get_closure().get());
}

// --- The catalogue's operations --------------------------------------------------------------

void recompute_closure(LocalFeatures& local_features, std::string_view trigger) {
  // The final nodes are the entry points; the seeds of the partition held so far stay entry
  // points while the catalogue holds them, so that narrowing the final nodes for one fetch does
  // not take the request's own seeds out of scope.
  const datamodel::ClosurePartitionPtr held = local_features.get_closure();
  const std::vector<Tier> tier = catalogue_tiers(local_features, local_features.final_nodes,
                                                 nullptr, held ? &held->seeds : nullptr);
  // Most refreshes find the tiers the catalogue holds already: the held partition is kept (a
  // partition never changes once built), without sorting the names and building its lists
  // again. Only a partition built here is trusted to keep its structural closure as its seeds
  // and direct dependencies.
  if (const auto* own = dynamic_cast<const ClosurePartition*>(held.get());
      own && lists_tiers(*own, local_features.features, tier)) {
    local_features.set_closure(held, trigger);
    return;
  }
  local_features.set_closure(partition_from_tiers(local_features.features, tier, held.get()),
                             trigger);
}

namespace {

// The names found, then the names listed before that the catalogue still holds and the
// analysis did not find.
std::vector<FeatureName> merged(std::vector<FeatureName> found,
                                const std::vector<FeatureName>& before,
                                const LocalFeatures& local_features) {
  std::unordered_set<std::string> listed(found.begin(), found.end());
  for (const auto& n : before)
    if (local_features.contains(n) && listed.insert(n).second)
      found.push_back(n);
  return found;
}

} // namespace

void refresh(LocalFeatures& local_features) {
  recompute_closure(local_features, "refresh");
  auto [intermediary, isolated] =
      shared_intermediary_and_isolated_features(local_features, local_features.options);
  local_features.intermediary_nodes =
      merged(std::move(intermediary), local_features.intermediary_nodes, local_features);
  // A name listed before stays isolated only while its feature still isolates by its function:
  // an aggregate that a rewrite turned into a read of its grouping's stage no longer does, and
  // keeping it gave every such read a layer of its own.
  std::vector<FeatureName> still_isolating;
  for (const auto& n : local_features.isolated_features)
    if (datamodel::FeaturePtr f = local_features.contains(n) ? local_features.get(n) : nullptr;
        f && f->function && isolates_by_function(*f->function))
      still_isolating.push_back(n);
  local_features.isolated_features = merged(std::move(isolated), still_isolating, local_features);
}

void install_closure_operations() {
  datamodel::register_local_features_operation(
      "recompute_closure", [](LocalFeatures& lf, const value::CallArgs& args) -> Value {
        std::string trigger;
        if (const Value* t = args.kwarg("trigger"); t && !t->is_none())
          trigger = t->as_str();
        else if (!args.args.empty() && !args.args[0].is_none())
          trigger = args.args[0].as_str();
        recompute_closure(lf, trigger);
        return Value();
      });
  datamodel::register_local_features_operation(
      "refresh", [](LocalFeatures& lf, const value::CallArgs&) -> Value {
        const RefreshOperationScope scope(lf);
        refresh(lf);
        return Value();
      });
}

} // namespace tarnvale::translator
