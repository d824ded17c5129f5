// The token sets of the Quelm grammar's rules, written as constant tables when the program is built
// (scripts/gen_parse_sets.cpp reads them off the generated parser's ATN): reading them builds no
// ATN. Token types ascend; -1 is the end of input. A rule index past the grammar's gives an empty
// set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quelm::parse_sets {

extern const std::size_t RULE_COUNT;

// The tokens that may start the rule (an empty derivation adds nothing).
std::span<const std::int16_t> first(std::size_t rule);

// The tokens that may follow the rule anywhere in the grammar (precedence predicates count as
// passable, so these are supersets).
std::span<const std::int16_t> follow(std::size_t rule);

} // namespace quelm::parse_sets
