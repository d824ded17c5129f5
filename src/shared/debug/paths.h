// Where a request's debug files go below its request folder. A summary folder is named by the
// range of artifact positions it covers ("004-017.rewrites"), which keeps the debug story's
// fixed pointers ("NNN-NNN.rewrites/_summary.md") true.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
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

// The longest text, in bytes, that encoded_path_component gives; a longer encoding is cut and
// ends in a hash. File systems refuse names above 255 bytes; this leaves room for the position
// prefix, the extension and the name a file is first written under.
inline constexpr std::size_t MAX_PATH_COMPONENT_BYTES = 200;

// Text that may come from a request (feature names become namespaces and artifact keys) as part
// of one file or folder name: it can neither leave its folder nor be refused for its length.
// Written as "%XX": '/', the backslash, NUL and the other control bytes, '%' itself, and each '.'
// that begins or ends the text or stands next to another '.'. Everything else, UTF-8 included,
// stays as it is, so an ordinary name reads the same. An encoding over MAX_PATH_COMPONENT_BYTES
// keeps its head (never half an escape or half a character) and ends in "~" and the first 16 hex
// digits of the text's SHA-256, so two long names that share their head keep apart.
std::string encoded_path_component(std::string_view text);

// "FFF-LLL": the range zero-filled to three digits; "000-000" for none.
std::string position_range_label(const std::optional<PositionRange>& range);

// request_dir / "FFF-LLL.<segment>": the positions of the namespace's artifacts at the stages of
// the segment ("rewrites": the snapshot stages; "inference": INFERENCE; any other: all stages).
// Without stage bounds, request_dir / segment.
std::string orchestrator_summary_dir(const std::string& request_dir, const std::string& namespace_,
                                     const std::string& segment, const StageBounds* stage_bounds);
// request_dir / "nested" / "FFF-LLL.<namespace>", the namespace encoded.
std::string nested_namespace_dir(const std::string& request_dir, const std::string& namespace_,
                                 const NamespaceBounds& namespace_bounds);
// The nested namespace's folder / "FFF-LLL.<segment>".
std::string nested_summary_dir(const std::string& request_dir, const std::string& namespace_,
                               const std::string& segment, const NamespaceBounds& namespace_bounds,
                               const StageBounds* stage_bounds);

} // namespace tarnvale::shared
