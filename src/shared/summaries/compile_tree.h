// The compile tree: every namespace of a request's step index, indented by its nesting depth,
// with the number of outputs it recorded.
#pragma once

#include <string>

#include "value/value.h"

namespace tarnvale::shared {

// A step index that is not a dict gives the short "not available" document.
std::string generate_compile_tree_md(const value::Value& step_index);

} // namespace tarnvale::shared
