// The metaprogramming instructions of a request text (`@eval_as_text(...)`,
// `@eval_as_literal(...)`) and CONST blocks, whose constants it evaluates. The expander that evaluates them is not part of this build: a text
// without instructions passes through unchanged with no constant values, and a text with one is
// (or a CONST block) is refused with ApplicationException "METAPROGRAMMING-EXPANDER-NOT-AVAILABLE"
// rather than compiled with its instructions left in. FORMAT requests are not expanded.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "value/value.h"

namespace tarnvale::orchestrator {

// Whether the text holds an instruction marker outside quoted stretches ("@eval_as_text" or
// "@eval_as_literal", any letter case, followed by "(").
bool query_has_metaprogramming(std::string_view query);
bool query_contains_eval_as_text(std::string_view query);
// Whether the text opens a CONST block ("CONST name :=" outside quoted stretches and comments).
bool query_has_const_block(std::string_view query);
// (the text to parse, the constant values by name).
std::pair<std::string, value::Value> replace_metaprogramming_instructions(std::string_view query);

} // namespace tarnvale::orchestrator
