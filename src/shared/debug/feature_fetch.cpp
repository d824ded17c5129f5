/*
 * Builds the entries of the feature-fetch trace and reads them back by feature name. Each recorder
 * first asks whether tracing is on, then packs its arguments into a dictionary tagged with "event"
 * and hands it to one shared append step, which adds the reference and sends it to the output
 * store. The lookup works the other way, scanning a stored namespace's trace for entries that
 * mention a name.
 */
#include "shared/debug/feature_fetch.h"

#include <deque>

#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/debug/output_store.h"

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

// A null pointer, which a dictionary lookup gives for an absent field, counts as no match, so
// callers can pass the result of find straight in even though events differ in their fields.
bool list_holds(const Value* list, const Value& text) {
  if (!list || !list->is_list())
    return false;
  for (const Value& v : list->items())
    if (v == text)
      return true;
  return false;
}

} // namespace

bool feature_fetch_trace_collected() {
  return should_collect(cv_debug_mode.get(), false);
}

// Catches everything, so that recording a trace entry never fails merely because the reference
// could not be found.
std::string _current_reference() {
  try {
    return get_current_reference();
  } catch (...) {
    return "unknown";
  }
}

// The type check comes before the collection check, so an entry that is not a dictionary throws
// even while tracing is off. The collection check is repeated here because this function can also
// be called directly, without the recorders' own check.
void append_feature_fetch_trace(const Value& entry) {
  if (!entry.is_dict())
    throw value::TypeError("argument after ** must be a mapping, not " +
                           std::string(entry.type_name()));
  const std::string reference = _current_reference();
  if (!feature_fetch_trace_collected())
    return;
  // The entry is rebuilt in a new dictionary so that adding "reference" does not change the
  // caller's, and so that the key lands after the others.
  Value copy = Value::dict();
  for (auto entries = entry.as_dict().entries(); const auto& [k, v] : entries)
    copy.as_dict().set(k, v);
  if (!copy.as_dict().contains(Value("reference")))
    copy.as_dict().set(Value("reference"), Value(reference));
  // APPEND gathers the entries in one list under the key, in the order of the calls; the lookup
  // below relies on that order to tell the latest ones.
  add_output_data(FEATURE_FETCH_TRACE_KEY, copy,
                  {.stage = DebugStage::REQUEST_OVERFLOW,
                   .level = DebugLevel::DEBUG,
                   .description = "Feature fetch request and outcome (H8b)",
                   .mode = AddOutputMode::APPEND});
}

void record_load_features(const std::vector<std::string>& feature_names,
                          const LoadFeaturesEntry& e) {
  // Checked before the lists are converted, so that a request without tracing doesn't pay for
  // building an entry that would be dropped.
  if (!feature_fetch_trace_collected())
    return;
  append_feature_fetch_trace(
      Value::dict({{"event", Value("load_features")},
                   {"caller", Value(e.caller)},
                   {"requested", text_list(feature_names)},
                   {"loaded", text_list(e.loaded)},
                   {"skipped_already_present", text_list(e.skipped_already_present)},
                   {"skipped_unnamed", text_list(e.skipped_unnamed)},
                   {"keys_after", Value(e.keys_after)}}));
}

void record_load_unnamed_features(const LoadUnnamedFeaturesEntry& e) {
  if (!feature_fetch_trace_collected())
    return;
  // An expansion left as None is stored as an empty list, so the field keeps one type for its
  // readers.
  append_feature_fetch_trace(
      Value::dict({{"event", Value("load_unnamed_features")},
                   {"caller", Value(e.caller)},
                   {"expanded", e.expanded.is_none() ? Value::list() : e.expanded},
                   {"skipped_already_present", text_list(e.skipped_already_present)},
                   {"keys_before", Value(e.keys_before)},
                   {"keys_after", Value(e.keys_after)}}));
}

void record_related_inner_local_features(const RelatedInnerLocalFeaturesEntry& e) {
  if (!feature_fetch_trace_collected())
    return;
  append_feature_fetch_trace(Value::dict({{"event", Value("related_inner_local_features")},
                                          {"mode", Value(e.mode)},
                                          {"feature_final", Value(e.feature_final)},
                                          {"result_keys", text_list(e.result_keys)},
                                          {"unnamed_keys", text_list(e.unnamed_keys)}}));
}

// An unusable dictionary, an absent namespace or a trace that is not a list gives an empty result,
// not an error. The fields "frontier" and "upstream" of a preload entry are not searched; such an
// entry is found through "pending".
std::vector<Value> trace_entries_for_lookup(const Value& output_dict, const std::string& namespace_,
                                            const std::string& lookup_name) {
  constexpr std::size_t kKept = 8;
  if (!output_dict.is_dict())
    return {};
  Value outputs = output_dict.as_dict().get(Value(namespace_), Value::dict());
  if (!outputs.is_dict())
    return {};
  const Value* trace = outputs.as_dict().find(FEATURE_FETCH_TRACE_KEY);
  if (!trace || !trace->is_list())
    return {};
  const Value text(lookup_name);
  std::deque<Value> kept;
  for (const Value& entry : trace->items()) {
    if (!entry.is_dict())
      continue;
    const value::DictData& d = entry.as_dict();
    bool match = list_holds(d.find("requested"), text) || list_holds(d.find("loaded"), text) ||
                 list_holds(d.find("pending"), text) || list_holds(d.find("result_keys"), text) ||
                 list_holds(d.find("unnamed_keys"), text);
    // Expansions hold dictionaries, not plain names, so they need their own scan; it runs only if
    // the plain lists had no match.
    if (!match)
      if (const Value* expanded = d.find("expanded"); expanded && expanded->is_list())
        for (const Value& x : expanded->items())
          if (x.is_dict() && (x.as_dict().get(Value("unnamed")) == text ||
                              x.as_dict().get(Value("parent")) == text)) {
            match = true;
            break;
          }
    if (!match)
      continue;
    // The deque is a sliding window: with ten matches the first two are dropped from the front and
    // the third to the tenth remain, still oldest first.
    kept.push_back(entry);
    if (kept.size() > kKept)
      kept.pop_front();
  }
  return {kept.begin(), kept.end()};
}

void record_preload_registry_deps(const PreloadRegistryDepsEntry& entry) {
  if (!feature_fetch_trace_collected())
    return;
  append_feature_fetch_trace(Value::dict({{"event", Value("preload_registry_deps")},
                                          {"iteration", Value(entry.iteration)},
                                          {"frontier", text_list(entry.frontier)},
                                          {"upstream", text_list(entry.upstream)},
                                          {"pending", text_list(entry.pending)},
                                          {"keys_after", Value(entry.keys_after)}}));
}

} // namespace tarnvale::shared
