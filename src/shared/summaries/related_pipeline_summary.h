// The RELATED pipeline summary of one namespace: per RELATED feature, one section per recorded
// pipeline step (index, entry, lookup or aggregation, inner context, nested fetch call and
// result, assembly, final placeholders), in plain text and in formatted markdown.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "shared/summaries/pipeline_groups.h"
#include "shared/summaries/pipeline_render.h"
#include "value/value.h"

namespace tarnvale::shared {

std::string related_stage_title(const std::string& output_name,
                                const std::optional<std::string>& feature_name = std::nullopt);
SummaryLines related_output_section(const std::string& output_name, const value::Value& value,
                                    SummaryRenderMode mode, SummaryRenderContext* context = nullptr,
                                    const std::optional<std::string>& feature_name = std::nullopt);
SummaryLines related_feature_pipeline_sections(const std::vector<FeatureGroup>& groups,
                                               SummaryRenderMode mode);

std::optional<std::string>
generate_related_pipeline_summary(const value::Value& output_dict,
                                  const std::map<std::string, std::string>& index_mapping,
                                  SummaryRenderMode mode, const std::string& namespace_);
std::optional<std::string>
generate_related_pipeline_summary_txt(const value::Value& output_dict,
                                      const std::map<std::string, std::string>& index_mapping,
                                      const std::string& namespace_);
std::optional<std::string> generate_related_pipeline_summary_formatted_md(
    const value::Value& output_dict, const std::map<std::string, std::string>& index_mapping,
    const std::string& namespace_);

} // namespace tarnvale::shared
