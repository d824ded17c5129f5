// What an EXTEND, RELATED or RECURSE pipeline summary covers: the pipeline outputs of one
// namespace in recording order, cut into one run per feature (each opened by the kind's entry
// output), and the debug namespaces of the kind's nested compilations with a label each.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "value/value.h"

namespace tarnvale::shared {

enum class PipelineKind { EXTEND, RELATED, RECURSE };

// "extend", "related" or "recurse".
const char* pipeline_kind_word(PipelineKind kind);

// A stored value with its logged strings unwrapped: a "<class '...'>" prefix removed (the rest
// kept as it is), else each backslash-n made a line break; through dicts and lists.
value::Value unwrap_logged_value(const value::Value& value);

// One collected pipeline output.
struct CollectedRow {
  std::int64_t step;
  std::string namespace_;
  std::string key;
  value::Value value; // unwrapped
};

// (namespace, key) of a numbering item holding the kind's marker (".extend_" ...), split at its
// first occurrence; none without it.
std::optional<std::pair<std::string, std::string>> parse_numbering_item(PipelineKind kind,
                                                                        const std::string& item);

// The kind's outputs of `namespace_` (every namespace when none), sorted by step (stable). The
// index mapping is walked in its numbering order (position text -> step). A step text that is no
// integer: ApplicationException "PIPELINE-STEP-NOT-A-NUMBER".
std::vector<CollectedRow>
collect_pipeline_outputs(PipelineKind kind, const value::Value& output_dict,
                         const std::vector<std::pair<std::string, std::string>>& index_mapping,
                         const std::optional<std::string>& namespace_);

// The output key without the store's eight-character hash suffix ("_" + [a-z0-9]{8} holding a
// digit, at the end).
std::string pipeline_artifact_base(const std::string& output_name);

// Whether the namespace's own outputs hold the kind's entry ("<kind>_pipeline_entry" or a key
// beginning with "<kind>_pipeline_entry_").
bool namespace_has_kind_pipeline_entry(PipelineKind kind, const value::Value& output_dict,
                                       const std::string& namespace_);

// One feature's run: the entry's "feature_name" ("?" when it has none) and its rows, the entry's
// first. Rows before the first entry belong to no run.
using FeatureGroup = std::pair<std::string, std::vector<CollectedRow>>;
std::vector<FeatureGroup> group_pipeline_outputs_by_feature(PipelineKind kind,
                                                            const std::vector<CollectedRow>& rows);

// The root namespace and the nested namespaces of the kind's pipeline, sorted.
std::vector<std::string> pipeline_debug_namespaces(PipelineKind kind,
                                                   const std::string& root_namespace,
                                                   const value::Value& output_dict);
// The one-line label of a debug namespace.
std::string classify_pipeline_debug_namespace(PipelineKind kind, const std::string& namespace_);

} // namespace tarnvale::shared
