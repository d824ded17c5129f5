// One collected debug artifact (an output key and its value) written as one file: SQL, text or
// indented JSON, the extension chosen from the key and the value.
#pragma once

#include <string>

#include "value/value.h"

namespace tarnvale::shared {

// "sql" for the key "query_sql"; "txt" for a text, number, truth value or none; else "json".
std::string infer_extension(const std::string& key, const value::Value& value);
// A syntax tree as its dumped form; the values of "query_tree" and "query_tree_sqlglot" as they
// are (the JSON writer's hook converts them); else the value's plain data for logs.
value::Value artifact_json_payload(const std::string& key, const value::Value& value);
// Creates the parent folders and writes the file whole (its content is computed before the file
// is opened). Text: the value's text form with each backslash-n made a line break. JSON: indented
// by 4, non-ASCII escaped. Failures propagate.
void write_artifact_file(const std::string& file_path, const std::string& key,
                         const value::Value& value);

} // namespace tarnvale::shared
