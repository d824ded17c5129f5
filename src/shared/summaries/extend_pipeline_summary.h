// The EXTEND pipeline summary of one namespace: per EXTEND feature, one section per recorded
// pipeline step (index, entry, resolve, inner context, nested fetch call and result, assembly,
// final placeholders), in plain text and in formatted markdown.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "shared/summaries/pipeline_groups.h"
#include "shared/summaries/pipeline_render.h"
#include "value/value.h"

namespace tarnvale::shared {

// The heading of a stage section: the stage's title (the index by prefix, the others by the key
// without its hash suffix) with " — `<feature>`", or the key itself for any other output.
std::string extend_stage_title(const std::string& output_name,
                               const std::optional<std::string>& feature_name = std::nullopt);
// "field → feature" per binding pair, joined by ", "; "(none)" without a pair.
std::string extend_binding_pairs(const value::Value& pairs, SummaryRenderMode mode);
// One stage section; a fresh context when none is given.
SummaryLines extend_output_section(const std::string& output_name, const value::Value& value,
                                   SummaryRenderMode mode, SummaryRenderContext* context = nullptr,
                                   const std::optional<std::string>& feature_name = std::nullopt);
// Every feature's sections, the index first, one context for all.
SummaryLines extend_feature_pipeline_sections(const std::vector<FeatureGroup>& groups,
                                              SummaryRenderMode mode);

// The summary document, or none when the namespace has no EXTEND entry (or nothing collected).
std::optional<std::string>
generate_extend_pipeline_summary(const value::Value& output_dict,
                                 const std::map<std::string, std::string>& index_mapping,
                                 SummaryRenderMode mode, const std::string& namespace_);
std::optional<std::string>
generate_extend_pipeline_summary_txt(const value::Value& output_dict,
                                     const std::map<std::string, std::string>& index_mapping,
                                     const std::string& namespace_);
std::optional<std::string> generate_extend_pipeline_summary_formatted_md(
    const value::Value& output_dict, const std::map<std::string, std::string>& index_mapping,
    const std::string& namespace_);

} // namespace tarnvale::shared
