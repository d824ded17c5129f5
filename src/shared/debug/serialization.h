// One collected debug artifact (an output key and its value) written as one file: SQL, text or
// indented JSON, the extension chosen from the key and the value.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "value/value.h"

namespace tarnvale::shared {

inline constexpr std::string_view DEBUG_ARTIFACT_WRITE_FAILED = "DEBUG-ARTIFACT-WRITE-FAILED";
// The deepest level of a JSON artifact whose lines are indented further (deeper ones keep its
// indentation): 128 columns.
inline constexpr int ARTIFACT_MAX_INDENT_LEVEL = 32;

// Writes `text` as the whole content of the file at `path`, whose folder must exist: first under
// a name of its own beside it, then renamed over `path`, so the file is either absent, as it was,
// or complete; a file cut short by a full disk never passes for a finished one. A failure leaves
// no temporary file and throws ApplicationException with `code`, naming the path and the cause.
void write_file_whole(const std::filesystem::path& path, std::string_view text,
                      std::string_view code = DEBUG_ARTIFACT_WRITE_FAILED);

// "sql" for the key "query_sql"; "txt" for a text, number, truth value or none; else "json".
std::string infer_extension(const std::string& key, const value::Value& value);
// A syntax tree as its dumped form; the values of "query_tree" and "query_tree_sqlglot" as they
// are (the JSON writer's hook converts them); else the value's plain data for logs.
value::Value artifact_json_payload(const std::string& key, const value::Value& value);
// Creates the parent folders and writes the file whole, as write_file_whole does (a JSON text is
// written as it is made, under the temporary name). Text: the value's text form with each
// backslash-n made a line break. JSON: indented by 4 up to ARTIFACT_MAX_INDENT_LEVEL, non-ASCII
// escaped. Failures propagate, a failure of the file system as "DEBUG-ARTIFACT-WRITE-FAILED".
void write_artifact_file(const std::string& file_path, const std::string& key,
                         const value::Value& value);

} // namespace tarnvale::shared
