// The feature-fetch trace of a compilation: one entry per step that loads features into the local
// catalogue (registry preload, named and unnamed loads, the slices EXTEND and RELATED bodies
// need), appended under "feature_fetch__trace" in the namespace of the current reference. Every
// entry begins with "event" and ends with "reference".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/value.h"

namespace tarnvale::shared {

inline constexpr const char* FEATURE_FETCH_TRACE_KEY = "feature_fetch__trace";

// Whether an entry recorded now would be kept (debug mode, or a nested compilation running in a
// request that debugs): callers skip building entries otherwise.
bool feature_fetch_trace_collected();

// Records a copy of `entry` (a dict) with "reference" added last, unless it has its own.
void append_feature_fetch_trace(const value::Value& entry);
// The dotted reference of the running request or nested compilation; "unknown" when the lookup
// fails.
std::string _current_reference();

// {"event": "load_features", "caller", "requested", "loaded", "skipped_already_present",
//  "skipped_unnamed", "keys_after"}.
struct LoadFeaturesEntry {
  std::vector<std::string> loaded;
  std::vector<std::string> skipped_already_present;
  std::vector<std::string> skipped_unnamed;
  std::int64_t keys_after;
  std::string caller;
};
void record_load_features(const std::vector<std::string>& feature_names,
                          const LoadFeaturesEntry& entry);

// {"event": "load_unnamed_features", "caller", "expanded" ([{"unnamed", "parent"}]),
//  "skipped_already_present", "keys_before", "keys_after"}.
struct LoadUnnamedFeaturesEntry {
  value::Value expanded; // a list of {"unnamed", "parent"} dicts
  std::vector<std::string> skipped_already_present;
  std::int64_t keys_before;
  std::int64_t keys_after;
  std::string caller;
};
void record_load_unnamed_features(const LoadUnnamedFeaturesEntry& entry);

// {"event": "related_inner_local_features", "mode", "feature_final", "result_keys",
//  "unnamed_keys"}.
struct RelatedInnerLocalFeaturesEntry {
  std::string mode;
  std::string feature_final;
  std::vector<std::string> result_keys;
  std::vector<std::string> unnamed_keys;
};
void record_related_inner_local_features(const RelatedInnerLocalFeaturesEntry& entry);

// The last 8 entries of a namespace's trace that name `lookup_name` in "requested", "loaded",
// "pending", "result_keys", "unnamed_keys" or an expansion's "unnamed" / "parent", oldest first,
// as stored.
std::vector<value::Value> trace_entries_for_lookup(const value::Value& output_dict,
                                                   const std::string& namespace_,
                                                   const std::string& lookup_name);

struct PreloadRegistryDepsEntry {
  std::int64_t iteration;
  std::vector<std::string> frontier;
  std::vector<std::string> upstream;
  std::vector<std::string> pending;
  std::int64_t keys_after;
};
// {"event": "preload_registry_deps", "iteration", "frontier", "upstream", "pending",
//  "keys_after"}.
void record_preload_registry_deps(const PreloadRegistryDepsEntry& entry);

struct ExtendDepsSliceEntry {
  std::string anchor;
  std::vector<std::string> dependencies;
  std::vector<std::string> additional_dependencies;
  std::vector<std::string> result_keys;
  std::vector<std::string> unnamed_keys;
};
// {"event": "extend_deps_slice", "anchor", "dependencies", "additional_dependencies",
//  "result_keys", "unnamed_keys"}: the catalogue a nested EXTEND or RELATED body compiles with.
void record_extend_deps_slice(const ExtendDepsSliceEntry& entry);

} // namespace tarnvale::shared
