// The EXPLAIN summary: the parsed and base query DAGs, the feature details and the global
// properties an EXPLAIN request recorded, each as indented JSON in one markdown file.
#pragma once

#include <string>

#include "shared/debug/paths.h"
#include "value/value.h"

namespace tarnvale::shared {

// Writes "_summary.md" into the explain folder of the request (`orchestrator_summary_dir` with
// the segment "explain" when stage bounds are given, else request_dir/explain). Nothing for a
// request that is not an EXPLAIN request. Failures propagate.
void write_explain_summary(const std::string& request_dir, const value::Value& output_dict,
                           const StageBounds* stage_bounds = nullptr);

} // namespace tarnvale::shared
