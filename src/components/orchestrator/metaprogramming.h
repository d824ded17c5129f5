// The metaprogramming instructions of a request text (`@eval_as_text(...)`,
// `@eval_as_literal(...)`) and its CONST blocks, expanded before the text is parsed for
// compilation. Each CONST entry is evaluated in the order written, against the constants before
// it, the way EVAL_CONST formulas are (one nested compilation for DuckDB, run once); an entry that
// does not evaluate is refused at its definition ("CONST-EVALUATION-FAILED"). The blocks are then
// blanked out of the text (keeping the positions of the rest), every `@eval_as_literal(e)` becomes
// the Quelm literal of the value of e, and every `@eval_as_text(e)` becomes the text of that value,
// parsed with the rest of the request. Instructions are expanded once: text that injects another
// instruction or a CONST block is refused. FORMAT requests are not expanded.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include <string>
#include <utility>
#include <vector>

#include "shared/exceptions.h"
#include "value/value.h"

namespace tarnvale::orchestrator {

// Whether the text holds an instruction marker outside quoted stretches ("@eval_as_text" or
// "@eval_as_literal", any letter case, followed by "(").
bool query_has_metaprogramming(std::string_view query);
bool query_contains_eval_as_text(std::string_view query);
// Where the first @eval_as_text instruction of the text stands, or none.
shared::Locations eval_as_text_place(std::string_view query);
// Whether the text opens a CONST block ("CONST name :=" outside quoted stretches and comments).
bool query_has_const_block(std::string_view query);
// The text with each @eval_as_text(...) instruction (outside quoted stretches and comments)
// replaced by a name of its own that the text does not hold, and the instructions by name: a
// formatter reads the names where the instructions stood and the formatted text gets the
// instructions back, as written, with restore_eval_as_text.
struct ShieldedEvalAsText {
  std::string text;
  std::vector<std::pair<std::string, std::string>> instructions; // (name, instruction)
};
ShieldedEvalAsText shield_eval_as_text(std::string_view query);
// `formatted` with each name of `shielded` (in any letter case) replaced by its instruction.
std::string restore_eval_as_text(std::string_view formatted, const ShieldedEvalAsText& shielded);
// The text with each CONST block that stands before a statement other than a query (a CREATE
// FEATURES, a transaction) moved to the first place after it where a query opens, the place the
// grammar gives a CONST block: the constants are the request's wherever the block stands, so the
// text compiles as the written one does, and it reads where the written one does not. A block no
// query follows is left out (nothing can use its constants). A text with no such block, or that
// does not read once they are moved, comes back as written.
std::string const_blocks_in_their_queries(std::string_view query);
// A FORMAT answer for the text `read` (const_blocks_in_their_queries of `written`): a text FORMAT
// leaves as it is comes back under its banner as written, not as read.
std::string answer_as_written(std::string answer, std::string_view read, std::string_view written);
// (the text to parse, the constant values by name).
std::pair<std::string, value::Value> replace_metaprogramming_instructions(std::string_view query);
// Where an instruction stood in the request text and what it became in the expanded text, by
// offsets ([begin, end)).
struct ExpansionSpan {
  std::size_t expanded_begin = 0;
  std::size_t expanded_end = 0;
  std::size_t written_begin = 0;
  std::size_t written_end = 0;
};
// The text to parse, the constant values by name, each constant as the Quelm literal of the
// type it evaluated to (by name), which binds it again without losing that type, and the
// instructions' spans in text order.
struct ExpandedRequest {
  std::string text;
  value::Value values;
  value::Value literals;
  std::vector<ExpansionSpan> spans;
};
ExpandedRequest expand_metaprogramming(std::string_view query);
// The offset in the request text of an offset of the expanded text: a place inside what an
// instruction became is the instruction's "@"; a place after it moves by what the instruction's
// value is longer or shorter than the instruction.
std::size_t written_offset(std::size_t at, const std::vector<ExpansionSpan>& spans);
// The places of the expanded text `expanded`, as lines and columns, in the request text
// `written` they were expanded from.
shared::Locations written_locations(const shared::Locations& at, std::string_view expanded,
                                    std::string_view written,
                                    const std::vector<ExpansionSpan>& spans);

} // namespace tarnvale::orchestrator
