// The debug story: the entry document of a request's debug folder (status, query, reading guide,
// index of the summaries this request produced, first artifacts, first SQL, exception).
#pragma once

#include <string>

#include "value/value.h"

namespace tarnvale::shared {

// The markdown text of "_story.md"; `request_dir_label` names the request folder. Writes nothing.
std::string generate_story_md(const value::Value& output_dict,
                              const std::string& request_dir_label);

} // namespace tarnvale::shared
