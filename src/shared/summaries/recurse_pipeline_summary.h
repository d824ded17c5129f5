// The RECURSE pipeline summary of one namespace: per RECURSE feature, one section per recorded
// pipeline step (entry, parse, traversal plan, step fetch, inner Quelm, the nested compile's
// request and response, the SQL transforms, assembly, final body), in plain text and in formatted
// markdown, where a text shown once is referred back to.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "shared/summaries/pipeline_groups.h"
#include "shared/summaries/pipeline_render.h"
#include "value/value.h"

namespace tarnvale::shared {

std::string recurse_stage_title(const std::string& output_name);
// A nested compile's outputs or inputs: one line per (name, type) pair or other item.
SummaryLines recurse_outputs_lines(const value::Value& outputs, SummaryRenderMode mode);
// One stage section (empty for the steps markdown leaves out); a fresh context when none.
SummaryLines recurse_output_section(const std::string& output_name, const value::Value& value,
                                    SummaryRenderMode mode,
                                    SummaryRenderContext* context = nullptr);
SummaryLines recurse_feature_pipeline_sections(const std::vector<FeatureGroup>& groups,
                                               SummaryRenderMode mode);

std::optional<std::string>
generate_recurse_pipeline_summary(const value::Value& output_dict,
                                  const std::map<std::string, std::string>& index_mapping,
                                  SummaryRenderMode mode, const std::string& namespace_);
std::optional<std::string>
generate_recurse_pipeline_summary_txt(const value::Value& output_dict,
                                      const std::map<std::string, std::string>& index_mapping,
                                      const std::string& namespace_);
std::optional<std::string> generate_recurse_pipeline_summary_formatted_md(
    const value::Value& output_dict, const std::map<std::string, std::string>& index_mapping,
    const std::string& namespace_);

} // namespace tarnvale::shared
