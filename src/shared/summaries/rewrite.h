// The rewrite summary of one namespace: the recorded snapshots of its feature catalogue become
// steps (the starting point, then the difference of each snapshot from the one before), written
// as plain text, markdown and JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shared/debug/output_store.h"
#include "value/value.h"

namespace tarnvale::shared {

// One readable expression as indented text (two blanks per level); several lines joined by line
// feeds, none at the end.
std::string _format_expr_for_txt(const value::Value& expr_readable, int indent = 0);
// The registered positional parameters of the function that `param_names` holds, in their order,
// then the others sorted; all of them sorted when the registry has no such function.
std::vector<std::string> _get_param_order_for_function(const std::string& function_name,
                                                       const std::vector<std::string>& param_names);
// "<name> : <type> := <function>(", one line or block per parameter, ")"; every line begins with
// `prefix`.
std::vector<std::string> _format_feature_for_txt(const std::string& feature_name,
                                                 const value::Value& feature_info,
                                                 const std::string& prefix = "");
// The text summary of the steps; a step missing a field it needs: value::KeyError.
std::string _generate_rewrite_summary_txt(const std::vector<value::Value>& steps);
// {"steps": [...], "final_state": {"feature_count", "features"} or none}.
value::Value _generate_rewrite_summary_json(const std::vector<value::Value>& steps);

// The steps of the namespace's catalogue snapshots recorded at the rewrite stages (else all its
// catalogues, order 0), and the order of the last snapshot; ([], none) for fewer than two.
// A step: {"step_name", "has_changes", "added", "modified", "removed", "final_features",
// "previous_features" (later steps only)}.
// `by_namespace`, when given, holds the artifacts' records of `output_dict` grouped by namespace.
std::pair<std::vector<value::Value>, std::optional<std::int64_t>>
_process_local_features_for_summary(const value::Value& output_dict, const std::string& namespace_,
                                    const ArtifactMetaByNamespace* by_namespace = nullptr);

// Writes summary_dir/_summary.md and, under raw/, "NNN.local_features rewrites summary.txt" and
// ".json" (NNN: the last snapshot's order). Nothing for fewer than two snapshots. Any failure
// logs "Failed to generate local_features summary" and returns.
void write_rewrite_summary(const value::Value& output_dict, const std::string& namespace_,
                           const std::string& summary_dir,
                           const ArtifactMetaByNamespace* by_namespace = nullptr);

} // namespace tarnvale::shared
