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

} // namespace tarnvale::shared
