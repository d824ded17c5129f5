// The EXTEND, RELATED and RECURSE pipeline summaries of one nested namespace, stored in its
// folder: per kind "<idx>.<kind> pipeline summary.txt", "_<kind>_pipeline_summary.md" and
// "<idx>.<kind>_pipeline_summary_formatted.md".
#pragma once

#include <map>
#include <string>

#include "value/value.h"

namespace tarnvale::shared {

// Each kind (recurse, related, extend) is guarded on its own: a failure logs "Failed to generate
// <kind> pipeline summary" with the namespace and the next kind is written.
void write_pipeline_summaries(const value::Value& output_dict,
                              const std::map<std::string, std::string>& index_mapping,
                              const std::string& namespace_, const std::string& namespace_dir,
                              const std::string& summary_idx_str);

} // namespace tarnvale::shared
