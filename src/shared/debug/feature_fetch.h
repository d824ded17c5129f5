// The feature-fetch trace of a compilation: the registry loads a fetch made, one entry per
// event, kept under "feature_fetch_trace" in the namespace of the current reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "value/value.h"

namespace tarnvale::shared {

// Appends one entry (a dict) to the trace of the current reference.
void append_feature_fetch_trace(const value::Value& entry);

struct PreloadRegistryDepsEntry {
  std::int64_t iteration;
  std::vector<std::string> frontier;
  std::vector<std::string> upstream;
  std::vector<std::string> pending;
  std::int64_t keys_after;
};
// {"event": "preload_registry_deps", "iteration", "frontier", "upstream", "pending",
//  "pending_count", "keys_after"}.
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
