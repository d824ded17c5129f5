// The request's output-data store: namespaces of outputs beside the "metadata" area, which
// indexes every collected output with an artifact record and numbers them in first-recorded
// order. `add_output_data` (shared/debug/collect.h) records through `store_output_data`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "value/value.h"

namespace tarnvale::shared {

// The store of the current context, by reference; a new empty mapping (not installed) when the
// context holds none or an empty one.
value::Value get_output_data();

// Whether an output is collected whatever its key (the test the writers of costly debug records
// make): debug mode, a client-response output, or a nested compilation (two or more references on
// the output-data stack) inside a request that debugs (`cv_debug_mode_enclosing`).
bool should_collect(bool debug_mode, bool for_client_response);
// Whether a nested compilation records the output of this key in any mode: the answer records its
// caller reads back ("query_sql", "query_inputs", "query_outputs", "query_tree",
// "query_attributes", "entities", "code_snippet").
bool is_nested_answer_key(std::string_view key);
// "default" for client outputs at depth <= 1, else the given namespace, else the reference path,
// else "unknown".
std::string resolve_output_namespace(bool for_client_response,
                                     const std::optional<std::string>& namespace_,
                                     const OutputDataStack& stack);
// Whether the "default" namespace records "request_kind" = "explain".
bool is_explain_request(const value::Value& output_dict);

// The outputs of the request itself: those of "default" (what goes to the client) together with
// those of the request's own reference, the top-level namespaces without a "." (a host reference
// such as "R" records there); nested compilations' namespaces are left out. A key recorded in
// both keeps the value of "default". `owner`, when given, receives for each key the namespace
// it was read from.
value::Value request_outputs(const value::Value& output_dict,
                             std::map<std::string, std::string>* owner = nullptr);

// The whole recording algorithm behind add_output_data.
void store_output_data(const std::string& key, const value::Value& value,
                       const OutputOptions& options);
// Drops the answer that an earlier compilation nested under the same reference left (a request
// may compile several under one reference, as its SHOW expansions do): the compilation that
// starts now is read back for its own answer, never for the one before it.
void clear_nested_answer();
// How many outputs this thread has stored so far (a request and the compilations nested in it
// run on one thread): a step between two equal counts left the request's output as it was.
std::uint64_t stored_output_count();

// --- Artifact metadata ------------------------------------------------------------------------

std::string artifact_meta_key(const std::string& namespace_, const std::string& key);
// The store's "metadata" entry, created empty when absent.
value::Value ensure_metadata(const value::Value& output_dict);
void record_artifact_meta(const value::Value& output_dict, const std::string& namespace_,
                          const std::string& key, DebugStage stage, DebugLevel level,
                          bool for_client_response, const std::optional<std::string>& description,
                          std::int64_t order);
// The record of one output, or none; nothing is added to the store.
value::Value get_artifact_meta(const value::Value& output_dict, const std::string& namespace_,
                               const std::string& key);
// The records (the stored ones, not copies) sorted by "order", stable; only those of exactly
// `namespace_` when given.
std::vector<value::Value> iter_artifact_meta(const value::Value& output_dict,
                                             const std::optional<std::string>& namespace_ = {});
// The records of iter_artifact_meta grouped by namespace, each group in that order: read once by
// a writer that goes through the records of every namespace in turn, where a search of all the
// records per namespace would grow with their product.
using ArtifactMetaByNamespace = std::unordered_map<std::string, std::vector<value::Value>>;
ArtifactMetaByNamespace artifact_meta_by_namespace(const value::Value& output_dict);

} // namespace tarnvale::shared
