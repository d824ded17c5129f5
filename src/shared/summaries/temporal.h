// The temporal summaries of one namespace: markdown logs of the feature mutations, inference
// rounds, closure recomputations and final-node changes that the compilation recorded, and the
// writer that stores them as files.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace tarnvale::shared {

// The namespace's outputs (the stored dict itself), else a new empty dict.
value::Value _namespace_outputs(const value::Value& output_dict, const std::string& namespace_);
// The list stored under `key` (itself), else a new empty list.
value::Value _append_list(const value::Value& outputs, const std::string& key);

std::string generate_mutation_log_md(const value::Value& output_dict,
                                     const std::string& namespace_);
std::string generate_inference_rounds_md(const value::Value& output_dict,
                                         const std::string& namespace_);
std::string generate_final_nodes_log_md(const value::Value& output_dict,
                                        const std::string& namespace_);
std::string generate_closure_evolution_md(const value::Value& output_dict,
                                          const std::string& namespace_);
// "- <label> <tier>: <count>" for seeds, direct_deps, indirect_deps and unused.
std::vector<std::string> _format_tier_counts(std::string_view label, const value::Value& snapshot);

struct TemporalSummaryFile {
  std::string_view output_key;
  std::string_view file_name;
  std::string_view generator_name;
};
inline constexpr std::array<TemporalSummaryFile, 4> _TEMPORAL_SUMMARY_FILES = {{
    {"feature_mutations", "_mutation_log.md", "generate_mutation_log_md"},
    {"inference_rounds", "_inference_rounds.md", "generate_inference_rounds_md"},
    {"closure_evolution", "_closure_evolution.md", "generate_closure_evolution_md"},
    {"final_nodes_changes", "_final_nodes_log.md", "generate_final_nodes_log_md"},
}};

// Creates `summary_dir` (its failure propagates) and writes one file per trace the namespace
// holds; a failing file logs "Failed to generate temporal summary" and the others are written.
void write_temporal_summaries(const value::Value& output_dict, const std::string& namespace_,
                              const std::string& summary_dir);

} // namespace tarnvale::shared
