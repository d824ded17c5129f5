// What the per-function formatters' files share; not part of the module's interface.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "components/translator/format/doc.h"
#include "components/translator/format/helpers.h"
#include "components/translator/format/jterm_format.h"
#include "components/translator/format/precedence.h"
#include "value/value.h"

namespace tarnvale::translator::format::helpers_detail {

using Body = std::function<DocPtr(const FormatterArgs&)>;

// A formatter under `name` that checks the form and chaining operator it is given before `body`
// runs. With `accepts_details` it takes `stylistic_details`.
value::Value make_fmt(std::string name, bool accepts_details, Body body);

// The call's details as a dict (a new empty one when absent or none); value::TypeError for
// anything else.
value::Value details_of(const FormatterArgs& a);
// A text entry of the details: none when absent, none or not a text.
std::optional<std::string> detail_text(const value::Value& details, std::string_view key);
// The written name of the call ("original_function_name") when it is a non-empty text, else
// `fallback`; value::TypeError for a value that is neither a text nor none.
std::string written_name(const value::Value& details, std::string_view fallback);

// Operand formatting through the callback: at the root (no context argument) or in `ctx`.
DocPtr rec(const FormatterArgs& a, const ExprPtr& e);
DocPtr rec(const FormatterArgs& a, const ExprPtr& e, const ExprContext& ctx);
// The parameter and the non-empty test.
ExprPtr par(const FormatterArgs& a, std::string_view name);
bool ne(const FormatterArgs& a, const ExprPtr& e);

// The element expressions of an array-valued argument (the catalogue's lookup).
std::vector<ExprPtr> inner(const FormatterArgs& a, const ExprPtr& e);
// The elements when the argument is an array expression, else the argument itself.
std::vector<ExprPtr> elements_or_self(const FormatterArgs& a, const ExprPtr& e);
std::vector<DocPtr> rec_all(const FormatterArgs& a, const std::vector<ExprPtr>& exprs);
std::vector<DocPtr> bare_all(const FormatterArgs& a, const std::vector<ExprPtr>& exprs);

// The plain text of a literal's value (what str() gives).
std::string value_text(const ExprPtr& e);
bool value_truthy(const ExprPtr& e);
std::string upper(std::string_view s);
std::string lower(std::string_view s);
std::string strip(std::string_view s);

// The document of an operand whose trailing line comments the formatter writes itself (after the
// operator or comma that follows the operand): without those comments where the expression
// formatter already wrote them at its end, so that each is written once and nothing follows a
// line comment on its line.
DocPtr without_own_trailing_comments(const FormatterArgs& a, const ExprPtr& operand,
                                     const DocPtr& doc);

// An operand with the line comments that follow it: those the core lists for its key under
// "inline_operand_comments" in the call's details, then its own trailing line comments, each once.
struct CommentedOperand {
  DocPtr doc;
  std::vector<std::string> comments;
  // Comments written on lines of their own before the operand (plain calls' arguments only).
  std::vector<std::string> leading = {};
};
CommentedOperand commented_operand(const FormatterArgs& a, const std::string& key,
                                   const ExprPtr& e);
CommentedOperand commented_operand(const FormatterArgs& a, const std::string& key, const ExprPtr& e,
                                   const ExprContext& ctx);
bool any_comment(const std::vector<CommentedOperand>& operands);
// The comments the core lists for `key` under "inline_operand_comments" in the call's details.
std::vector<std::string> listed_operand_comments(const FormatterArgs& a, const std::string& key);
// " c1 c2": the comments written after an operand.
std::string comment_text(const std::vector<std::string>& comments);
// One comment on lines of its own; the lines after the first at the place's indentation.
DocPtr comment_lines(const std::string& comment);
// The same as a document; a comment after a line comment starts the next line.
DocPtr comments_doc(const std::vector<std::string>& comments);
// call_layout without comments; with one, one operand a line, each comma before the comment that
// follows its operand (a line comment runs to the end of its line) and the closing text on a line
// of its own.
// With `comma_first` the comments follow their operand and the comma starts the next line (for
// operands a comment after the comma would not read back to).
DocPtr commented_call_layout(std::string_view name, const std::vector<CommentedOperand>& operands,
                             bool comma_first = false);
// The items separated by a comma and a line while none carries a comment; else one item a line,
// each comma before the comments that follow its item.
DocPtr commented_join(const std::vector<CommentedOperand>& items, bool comma_first = false);
// The same between any opening and closing texts ("ROW(" ... ")", "(" ... ")", "[" ... "]").
DocPtr commented_list_layout(const std::string& open, const std::vector<CommentedOperand>& items,
                             const std::string& close, bool comma_first = false);

// One piece of a keyword form, in writing order: a keyword text or an operand, with the line
// comments written after it.
// An operand's document with the comments written after it.
DocPtr with_comments(const CommentedOperand& o);
// The parameter `key` formatted at the root, with the comments the core lists for it.
DocPtr rec_commented(const FormatterArgs& a, const std::string& key);
// The operands of the elements of an array argument (or of the argument itself), each with the
// comments the core lists for it under "__variadic_" n (under `key` for a lone argument).
std::vector<CommentedOperand> commented_elements(const FormatterArgs& a, const std::string& key);

struct Piece {
  DocPtr doc;
  std::vector<std::string> comments = {};
};
inline Piece piece(const CommentedOperand& o) {
  return {o.doc, o.comments};
}
// The pieces one after the other as given while no line comment is written. A piece with comments
// writes them after one blank, and a piece with comments or whose document ends in a line comment
// ends its line: what follows starts the next line two indentation steps in (the continuation
// indent of the operators' comment layout), a keyword text without its leading blanks.
DocPtr pieces_layout(const std::vector<Piece>& pieces);
// The pieces hold a comment somewhere (so the form is laid out by `pieces_layout` lines).
bool any_comment(const std::vector<Piece>& pieces);

// A chained form is in force.
bool is_chained(const FormatterArgs& a);
// ".", " -> ", " |> " ("." when none is recorded).
std::string chain_text(const FormatterArgs& a);
// The chaining operator written after `receiver`: "7.M()" would read as the number "7." and a
// name, so a receiver that ends in a digit keeps a blank before the dot.
std::string chain_text(const FormatterArgs& a, const DocPtr& receiver);

// The subscripted value `base` with the comments written after it, then the opening bracket
// (after a blank when a comment stands before it) and the comments written after that bracket,
// which the core lists before the first index under "__leading_" `first`.
DocPtr subscript_head(const FormatterArgs& a, const std::string& base, const std::string& first);

// NAME( softline items softline ): flat NAME(a, b), else one item a line.
DocPtr call_layout(std::string_view name, const std::vector<DocPtr>& items);
// NAME( softline body softline ).
DocPtr keyword_call(std::string_view name, const DocPtr& body);
// The same with the comments the core lists for `key` after the opening parenthesis before the
// body: block comments stay on the parenthesis' line, which a new parse reads as the operand's
// again (on a line of their own before its code they read as the enclosing item's); a line
// comment, and what follows it, each on a line of its own.
DocPtr opened_keyword_call(const FormatterArgs& a, std::string_view name, const std::string& key,
                           const DocPtr& body);

} // namespace tarnvale::translator::format::helpers_detail

// Defines the accessor of a ready formatter: built on first use, then shared by every call.
#define TV_READY_FORMATTER(NAME, ACCEPTS_DETAILS, BODY)                                            \
  const ::value::Value& NAME() {                                                                   \
    static const ::value::Value fn =                                                               \
        ::tarnvale::translator::format::helpers_detail::make_fmt(#NAME, ACCEPTS_DETAILS, BODY);    \
    return fn;                                                                                     \
  }
