#include "shared/debug/output_store.h"

#include <algorithm>
#include <array>
#include <optional>
#include <random>
#include <string_view>
#include <unordered_map>

#include "shared/compile_memory.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "shared/utils.h"
#include "value/unicode.h"

namespace tarnvale::shared {

using value::Value;

namespace {

const StructuredLogger& logger() {
  static const StructuredLogger& l = get_logger("tarnvale.shared.debug.collect");
  return l;
}

// A key the namespace holds already gets "_" and a suffix drawn at random. Readers strip a suffix
// only when it holds a digit (an eight-letter tail may be part of a stage name), so a suffix of
// letters alone is drawn again, and so is one whose key is taken: an earlier record is never
// replaced. Each thread draws from a generator of its own, so that requests side by side never
// wait for one another here.
std::string suffixed_key(const std::string& key, const value::DictData& space) {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  std::uniform_int_distribution<int> dist(1, 1000000);
  for (int attempt = 0; attempt < 100000; ++attempt) {
    const std::string suffix =
        value::str_lower(alphanum_hash(std::string_view(std::to_string(dist(rng))), 8, false));
    if (std::none_of(suffix.begin(), suffix.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    std::string out = key + "_" + suffix;
    if (!space.contains(Value(out)))
      return out;
  }
  throw ApplicationException("OUTPUT-KEY-SUFFIXES-EXHAUSTED",
                             "No free suffix is left for output " + key);
}

// The records a stage that runs a nested compilation reads back from it (through its response or
// under its reference): the compilation's answer. Outside debug mode nothing else a nested
// compilation records is read.
constexpr std::array<std::string_view, 7> kNestedAnswerKeys = {
    "code_snippet",  "entities",  "query_attributes", "query_inputs",
    "query_outputs", "query_sql", "query_tree"};

bool is_nested(const OutputDataStack& stack) {
  return stack && stack->size() >= 2;
}

} // namespace

Value get_output_data() {
  Value store = cv_output_data.get();
  if (!store.is_dict() || store.as_dict().empty())
    return Value::dict();
  return store;
}

bool should_collect(bool debug_mode, bool for_client_response) {
  if (debug_mode || for_client_response)
    return true;
  return is_nested(cv_output_data_stack.get()) && cv_debug_mode_enclosing.get();
}

bool is_nested_answer_key(std::string_view key) {
  return std::find(kNestedAnswerKeys.begin(), kNestedAnswerKeys.end(), key) !=
         kNestedAnswerKeys.end();
}

void forget_earlier_nested_answers() {
  const OutputDataStack stack = cv_output_data_stack.get();
  if (!is_nested(stack))
    return;
  const Value output_dict = cv_output_data.get();
  if (!output_dict.is_dict())
    return;
  Value* space =
      output_dict.as_dict().find(Value(resolve_output_namespace(false, std::nullopt, stack)));
  if (!space || !space->is_dict())
    return;
  for (const std::string_view key : kNestedAnswerKeys)
    space->as_dict().erase(Value(std::string(key)));
}

std::string resolve_output_namespace(bool for_client_response,
                                     const std::optional<std::string>& namespace_,
                                     const OutputDataStack& stack) {
  std::size_t depth = stack ? stack->size() : 0;
  if (for_client_response && depth <= 1)
    return "default";
  if (namespace_ && !namespace_->empty())
    return *namespace_;
  if (depth > 0) {
    std::string joined;
    for (std::size_t i = 0; i < stack->size(); ++i)
      joined += (i ? "." : "") + (*stack)[i];
    return joined;
  }
  return "unknown";
}

Value request_outputs(const Value& output_dict, std::map<std::string, std::string>* owner) {
  Value out = Value::dict();
  if (!output_dict.is_dict())
    return out;
  auto take = [&](const std::string& ns, const Value& space) {
    if (!space.is_dict())
      return;
    for (auto entries = space.as_dict().entries(); const auto& [k, v] : entries)
      if (!out.as_dict().contains(k)) {
        out.as_dict().set(k, v);
        if (owner)
          (*owner)[k.str()] = ns;
      }
  };
  if (const Value* def = output_dict.as_dict().find(Value("default")))
    take("default", *def);
  for (auto entries = output_dict.as_dict().entries(); const auto& [k, v] : entries)
    if (k.is_str() && k.as_str() != "default" && k.as_str() != "metadata" &&
        k.as_str().find('.') == std::string::npos)
      take(k.as_str(), v);
  return out;
}

bool is_explain_request(const Value& output_dict) {
  if (!output_dict.is_dict())
    return false;
  Value def = output_dict.as_dict().get(Value("default"), Value::dict());
  if (!def.is_dict())
    return false;
  return def.as_dict().get(Value("request_kind")) == Value("explain");
}

namespace {
thread_local std::uint64_t stored_outputs = 0;

// A copy of a debug record's value that shares neither texts nor containers with the value it is
// made from (a deep copy shares texts): made on the debug records' account, it lets the
// compilation free what it made as it would without the record. A container met twice is copied
// once. Objects are deep-copied where the request itself is in debug mode, and shared where the
// records are those of a compilation nested in it (which records its catalogues as they stand
// when it records them, each rewrite making its own).
Value detached_copy(const Value& v, bool copy_objects, value::DeepCopyMemo& memo,
                    std::unordered_map<const void*, Value>& copied) {
  switch (v.kind()) {
  case value::Kind::STR:
    return Value(std::string(v.as_str()));
  case value::Kind::LIST:
  case value::Kind::TUPLE:
  case value::Kind::DICT: {
    const void* identity =
        v.is_dict() ? static_cast<const void*>(&v.as_dict()) : static_cast<const void*>(&v.items());
    if (const auto found = copied.find(identity); found != copied.end())
      return found->second;
    if (v.is_dict()) {
      Value out = Value::dict();
      copied.emplace(identity, out);
      for (auto entries = v.as_dict().entries(); const auto& [key, item] : entries)
        out.as_dict().set(detached_copy(key, copy_objects, memo, copied),
                          detached_copy(item, copy_objects, memo, copied));
      return out;
    }
    if (v.is_list()) {
      Value out = Value::list();
      copied.emplace(identity, out);
      Value::List& items = out.items();
      items.reserve(v.items().size());
      for (const Value& item : v.items())
        items.push_back(detached_copy(item, copy_objects, memo, copied));
      return out;
    }
    Value::List items;
    items.reserve(v.items().size());
    for (const Value& item : v.items())
      items.push_back(detached_copy(item, copy_objects, memo, copied));
    return copied.emplace(identity, Value::tuple(std::move(items))).first->second;
  }
  default:
    return copy_objects ? v.deepcopy(memo) : v;
  }
}

Value detached_copy(const Value& v, bool copy_objects) {
  value::DeepCopyMemo memo;
  std::unordered_map<const void*, Value> copied;
  return detached_copy(v, copy_objects, memo, copied);
}

// Counts a debug record left out past the debug records' budget, under the metadata, where the
// flush reports it.
void note_omitted_debug_record() {
  const DebugMemoryScope debug_account;
  Value output_dict = get_output_data();
  Value meta = ensure_metadata(output_dict);
  value::DictData& m = meta.as_dict();
  const Value* count = m.find("omitted_debug_records");
  m.set(Value("omitted_debug_records"),
        Value(static_cast<std::int64_t>(count && count->is_int() ? count->as_int() : 0) + 1));
  cv_output_data.assign(output_dict);
}
} // namespace

std::uint64_t stored_output_count() {
  return stored_outputs;
}

void store_output_data(const std::string& key, const Value& value, const OutputOptions& options) {
  const bool answer = options.for_client_response ||
                      (is_nested_answer_key(key) && is_nested(cv_output_data_stack.get()));
  if (!answer && !should_collect(cv_debug_mode.get(), false))
    return;
  ++stored_outputs;
  // A record kept only for debugging is charged to the debug records' account, not the
  // compilation's: the request compiles as it does without them. Past that account's budget the
  // record is left out and counted, so that debug records never stop a request nor outgrow it.
  std::optional<DebugMemoryScope> debug_account;
  if (!answer) {
    if (debug_memory_exceeded()) {
      note_omitted_debug_record();
      return;
    }
    debug_account.emplace();
  }
  const bool debug_mode = cv_debug_mode.get();
  const std::string ns = resolve_output_namespace(options.for_client_response, options.namespace_,
                                                  cv_output_data_stack.get());
  Value output_dict = get_output_data();
  value::DictData& top = output_dict.as_dict();
  if (!top.contains(Value(ns)))
    top.set(Value(ns), Value::dict());
  Value target = top.get(Value(ns));
  if (!target.is_dict())
    throw ApplicationException("OUTPUT-NAMESPACE-NOT-A-DICT",
                               "Output namespace " + ns + " is not a dict");
  value::DictData& space = target.as_dict();
  Value stored = !answer ? detached_copy(value, debug_mode) : debug_mode ? value.deepcopy() : value;

  std::string resolved_key = key;
  switch (options.mode) {
  case AddOutputMode::CREATE:
    if (space.contains(Value(key)))
      resolved_key = suffixed_key(key, space);
    space.set(Value(resolved_key), stored);
    break;
  case AddOutputMode::OVERWRITE:
    if (space.contains(Value(key)))
      logger().debug("duplicate_output_name overwrites",
                     {{"key", Value(key)}, {"namespace", Value(ns)}});
    space.set(Value(key), stored);
    break;
  case AddOutputMode::APPEND: {
    Value* existing = space.find(Value(key));
    if (existing && !existing->is_list())
      throw ApplicationException("OUTPUT-NOT-A-LIST",
                                 "Output " + key + " in namespace " + ns + " is not a list");
    if (!existing) {
      space.set(Value(key), Value::list());
      existing = space.find(Value(key));
    }
    existing->items().push_back(stored);
    break;
  }
  }

  Value meta = ensure_metadata(output_dict);
  std::int64_t order = 1;
  if (meta.is_dict())
    if (const Value* numbering = meta.as_dict().find("numbering");
        numbering && numbering->is_list())
      order = static_cast<std::int64_t>(numbering->items().size()) + 1;
  record_artifact_meta(output_dict, ns, resolved_key, options.stage, options.level,
                       options.for_client_response, options.description, order);
  cv_output_data.assign(output_dict);
}

std::string artifact_meta_key(const std::string& namespace_, const std::string& key) {
  return namespace_ + "." + key;
}

Value ensure_metadata(const Value& output_dict) {
  value::DictData& top = output_dict.as_dict();
  if (!top.contains(Value("metadata")))
    top.set(Value("metadata"), Value::dict());
  return top.get(Value("metadata"));
}

void record_artifact_meta(const Value& output_dict, const std::string& namespace_,
                          const std::string& key, DebugStage stage, DebugLevel level,
                          bool for_client_response, const std::optional<std::string>& description,
                          std::int64_t order) {
  Value meta = ensure_metadata(output_dict);
  if (!meta.is_dict())
    throw ApplicationException("OUTPUT-METADATA-NOT-A-DICT", "Output metadata is not a dict");
  value::DictData& m = meta.as_dict();
  if (!m.contains(Value("artifacts")))
    m.set(Value("artifacts"), Value::dict());
  const std::string full = artifact_meta_key(namespace_, key);
  value::DictData& artifacts = m.get(Value("artifacts")).as_dict();
  // The numbering lists each artifact once, when it is first recorded: both grow only here, so
  // the artifacts' own index answers whether it is listed (a search of the list would make
  // recording quadratic in the number of artifacts).
  const bool listed = artifacts.contains(Value(full));
  artifacts.set(Value(full),
                Value::dict({{"namespace", Value(namespace_)},
                             {"key", Value(key)},
                             {"stage", Value(member_value(stage))},
                             {"level", Value(member_value(level))},
                             {"for_client_response", Value(for_client_response)},
                             {"description", description ? Value(*description) : Value()},
                             {"order", Value(order)}}));
  if (!m.contains(Value("numbering")))
    m.set(Value("numbering"), Value::list());
  if (!listed)
    m.get(Value("numbering")).items().push_back(Value(full));
}

namespace {
Value artifacts_of(const Value& output_dict) {
  if (!output_dict.is_dict())
    return Value::dict();
  Value meta = output_dict.as_dict().get(Value("metadata"), Value::dict());
  if (!meta.is_dict())
    return Value::dict();
  Value artifacts = meta.as_dict().get(Value("artifacts"), Value::dict());
  return artifacts.is_dict() ? artifacts : Value::dict();
}
} // namespace

Value get_artifact_meta(const Value& output_dict, const std::string& namespace_,
                        const std::string& key) {
  Value record = artifacts_of(output_dict).as_dict().get(Value(artifact_meta_key(namespace_, key)));
  return record.is_dict() ? record : Value();
}

std::vector<Value> iter_artifact_meta(const Value& output_dict,
                                      const std::optional<std::string>& namespace_) {
  std::vector<Value> out;
  for (const Value& record : artifacts_of(output_dict).as_dict().values()) {
    if (!record.is_dict())
      continue;
    if (namespace_ && record.as_dict().get(Value("namespace")) != Value(*namespace_))
      continue;
    out.push_back(record);
  }
  auto order_of = [](const Value& r) {
    Value o = r.as_dict().get(Value("order"), Value(0));
    return o.is_int() ? o.as_int() : 0;
  };
  std::stable_sort(out.begin(), out.end(),
                   [&](const Value& a, const Value& b) { return order_of(a) < order_of(b); });
  return out;
}

ArtifactMetaByNamespace artifact_meta_by_namespace(const Value& output_dict) {
  ArtifactMetaByNamespace out;
  const Value namespace_key("namespace");
  for (Value& record : iter_artifact_meta(output_dict))
    if (const Value* ns = record.as_dict().find(namespace_key); ns && ns->is_str())
      out[ns->as_str()].push_back(std::move(record));
  return out;
}

} // namespace tarnvale::shared
