#include "shared/debug/feature_fetch.h"

#include "shared/debug/collect.h"

namespace tarnvale::shared {

using value::Value;

namespace {

Value text_list(const std::vector<std::string>& items) {
  Value::List out;
  out.reserve(items.size());
  for (const auto& s : items)
    out.emplace_back(s);
  return Value::list(std::move(out));
}

} // namespace

void append_feature_fetch_trace(const Value& entry) {
  add_output_data("feature_fetch_trace", entry,
                  {.stage = DebugStage::NESTED_ROOT,
                   .level = DebugLevel::DEBUG,
                   .mode = AddOutputMode::APPEND});
}

void record_preload_registry_deps(const PreloadRegistryDepsEntry& entry) {
  append_feature_fetch_trace(
      Value::dict({{"event", Value("preload_registry_deps")},
                   {"iteration", Value(entry.iteration)},
                   {"frontier", text_list(entry.frontier)},
                   {"upstream", text_list(entry.upstream)},
                   {"pending", text_list(entry.pending)},
                   {"pending_count", Value(static_cast<std::int64_t>(entry.pending.size()))},
                   {"keys_after", Value(entry.keys_after)}}));
}

void record_extend_deps_slice(const ExtendDepsSliceEntry& entry) {
  append_feature_fetch_trace(
      Value::dict({{"event", Value("extend_deps_slice")},
                   {"anchor", Value(entry.anchor)},
                   {"dependencies", text_list(entry.dependencies)},
                   {"additional_dependencies", text_list(entry.additional_dependencies)},
                   {"result_keys", text_list(entry.result_keys)},
                   {"unnamed_keys", text_list(entry.unnamed_keys)}}));
}

} // namespace tarnvale::shared
