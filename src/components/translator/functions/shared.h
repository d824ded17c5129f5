// Pieces shared by the catalogue modules' documentation.
#pragma once

#include <string>
#include <string_view>

namespace tarnvale::translator::functions {

// The railroad diagram of a variadic call `name(label, label, ...)`: the name, an opening
// parenthesis, one label, a comma, one or more labels separated by commas, and a closing
// parenthesis, in the diagram notation of the operator pages (labels in double quotes).
std::string generate_unbounded_railroad(std::string_view name, std::string_view arg_label);

} // namespace tarnvale::translator::functions
