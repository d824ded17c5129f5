// Writing a request's collected debug output to files, in developer mode only.
#pragma once

#include <optional>
#include <string>

#include "shared/debug/paths.h"
#include "shared/debug/types.h"
#include "value/value.h"

namespace tarnvale::shared {

// Whether artifacts recorded at `level` are written at `write_level` (a level includes itself and
// the less detailed ones).
bool should_write_raw_artifact(DebugLevel level, DebugLevel write_level);
// The level named by a lower- or upper-case name; DEBUG for a name of no level.
DebugLevel write_level_from_name(const std::string& name);
// Whether the artifact of a metadata record goes to a raw file: its level is written at
// `write_level` and its namespace still holds the key.
bool is_flushable_artifact(const value::Value& output_dict, const value::Value& record,
                           DebugLevel write_level);
bool is_orchestrator_namespace(const std::string& namespace_);
// Any namespace of a nested compilation: neither the request's own, nor the metadata or warnings.
bool is_nested_namespace(const std::string& namespace_);
// The namespace's raw file folder: request_dir/raw for the request itself, the nested
// namespace's folder/raw for a nested compilation. The stage is shown by the file's position.
// The bounds are the request's, computed once per flush: a request writes thousands of artifacts.
std::string raw_artifact_dir(const std::string& request_dir, const std::string& namespace_,
                             DebugStage stage, const NamespaceBounds& namespace_bounds);
// "NNN.<key>.<extension>", the key encoded (encoded_path_component).
std::string artifact_filename(const std::string& file_index, const std::string& key,
                              const std::string& extension);
// Decimal text zero-filled to 3 digits; longer numbers keep all their digits.
std::string zero_filled(long long n);

// In developer mode with debug mode on, writes the output data of the current request into a
// request folder under the settings' debug log folder ("request_YYYYMMDD_HHMMSS_N", N keeping
// concurrent requests apart): raw artifact files, namespace summaries, glossary, story, compile
// tree, EXPLAIN summary, diagnostics and the step index. Returns the folder; nothing (and no
// folder) outside developer mode, without debug mode or without output data.
//
// `request_dir`, when given, names the folder of this request: a folder it already holds is
// reused (the failure handler's flush of a request whose first flush failed), else the new folder
// is stored there before anything is written. Every artifact and every namespace's summaries are
// written on their own: one that fails is logged, the rest are still written, and the call then
// throws one ApplicationException "DEBUG-ARTIFACT-WRITE-FAILED" naming how many failed and the
// first failure (a log folder that cannot be created throws it at once). Failures of the
// glossary, the story and the other request-wide documents are logged only.
// Without `nested_compilations` the records of the compilations nested in the request (their
// folders under "nested") are left out and counted in "_omitted_nested_compilations.md": for a
// request that stopped at its memory budget, whose nested compilations can number thousands.
std::optional<std::string> write_debug_artifacts_if_dev(
    bool debug_mode = false, std::optional<std::string> debug_level = std::nullopt,
    std::optional<std::string>* request_dir = nullptr, bool nested_compilations = true);

} // namespace tarnvale::shared
