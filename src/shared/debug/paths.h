// Where a request's debug files go below its request folder. A summary folder is named by the
// range of artifact positions it covers ("004-017.rewrites"), which keeps the debug story's
// fixed pointers ("NNN-NNN.rewrites/_summary.md") true.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "value/value.h"

namespace tarnvale::shared {

// Artifact positions count from 1 in the order of the metadata numbering.
using PositionRange = std::pair<int, int>;
// namespace -> first and last position of its artifacts.
using NamespaceBounds = std::map<std::string, PositionRange>;
// (namespace, stage value) -> first and last position of the namespace's artifacts at that stage.
using StageBounds = std::map<std::pair<std::string, std::string>, PositionRange>;

NamespaceBounds compute_namespace_bounds(const value::Value& output_dict);
StageBounds compute_stage_bounds(const value::Value& output_dict);

// "FFF-LLL": the range zero-filled to three digits; "000-000" for none.
std::string position_range_label(const std::optional<PositionRange>& range);

// request_dir / "FFF-LLL.<segment>": the positions of the namespace's artifacts at the stages of
// the segment ("rewrites": the snapshot stages; "inference": INFERENCE; any other: all stages).
// Without stage bounds, request_dir / segment.
std::string orchestrator_summary_dir(const std::string& request_dir, const std::string& namespace_,
                                     const std::string& segment, const StageBounds* stage_bounds);
// request_dir / "nested" / "FFF-LLL.<namespace>".
std::string nested_namespace_dir(const std::string& request_dir, const std::string& namespace_,
                                 const NamespaceBounds& namespace_bounds);
// The nested namespace's folder / "FFF-LLL.<segment>".
std::string nested_summary_dir(const std::string& request_dir, const std::string& namespace_,
                               const std::string& segment, const NamespaceBounds& namespace_bounds,
                               const StageBounds* stage_bounds);

} // namespace tarnvale::shared
