// A thin front over the generated Quelm lexer and parser: parses a text from one of the three entry
// rules and collects the syntax errors the runtime reports. The full syntax-tree export is built on
// top of this.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "QuelmLexer.h"
#include "QuelmParser.h"
#include "call_stack.h"

namespace quelm {

class TokenFeed;

// The entry rules by which a text is parsed.
enum class StartRule { MultiStatement, SingleStatement, Expression };

// Text of the error raised for an entry-rule name that is none of the three.
inline constexpr std::string_view UNKNOWN_RULE_MESSAGE = "Unknown parsing rule: ";

// Standard output swapped for an in-memory buffer while a traced parse runs (the runtime writes its
// rule trace there). The swap is process-wide, so traced parses capture one at a time; a parse
// without trace never touches standard output and never waits here. Everything written to
// standard output meanwhile, by any thread, ends up in the buffer.
class TraceCapture {
public:
  // Which stream standard output gets back when the capture ends.
  enum class Restore {
    Previous,     // the one installed when the capture began
    ProcessStart, // the one the process started with, whatever was installed since
  };
  // An inactive capture does nothing.
  explicit TraceCapture(bool active, Restore restore = Restore::Previous);
  TraceCapture(const TraceCapture&) = delete;
  TraceCapture& operator=(const TraceCapture&) = delete;
  ~TraceCapture() { release(); }
  // Ends the capture (at most once); the buffer keeps what was written.
  void release();
  std::string text() const { return buffer_ ? buffer_->str() : std::string(); }

private:
  std::unique_lock<std::mutex> lock_;
  // Made only for an active capture: a string stream costs a parse of a short statement more
  // than its comment attachment.
  std::optional<std::ostringstream> buffer_;
  std::streambuf* saved_ = nullptr;
  Restore restore_;
};

// The buffer standard output had when this library was loaded.
std::streambuf* process_stdout();

// "multiStatement", "singleStatement" or "expression"; anything else is std::nullopt.
std::optional<StartRule> start_rule_from_name(std::string_view name);

enum class ErrorKind {
  Syntax,      // reported by the parser (the runtime's own message text)
  InvalidUtf8, // the text is not valid UTF-8; nothing was lexed
  TooDeep,     // the text nests deeper than MAX_NESTING or the parser's stack allows, or its tree
               // is deeper than MAX_TREE_DEPTH; no tree
};

// Deepest nesting of parentheses and brackets a text may have. Deciding between the readings of a
// parenthesis looks ahead to its closing partner, so the cost of a parse grows with the square of
// the nesting depth; real queries stay far below this.
inline constexpr std::size_t MAX_NESTING = 1000;

// Deepest parse tree that is handed on, deeper trees refused like texts that nest too deeply. A
// chain of binary operators (A AND B AND ...) parses in a loop and its readers walk it with
// lists of their own, so the left operand of a binary operator that is itself a binary operator of
// the same rule (see continues_chain) counts no level: a flat chain of any length is not nesting.
inline constexpr std::size_t MAX_TREE_DEPTH = 20000;

// Stack a parse is given (see run_with_stack): the deepest text MAX_NESTING lets through, predicted
// in full context, needs a fraction of it.
inline constexpr std::size_t PARSE_STACK_NEED = std::size_t{32} << 20;

// Message of a TooDeep error.
inline constexpr std::string_view TOO_DEEP_MESSAGE = "The query is nested too deeply to be parsed";

struct SyntaxError {
  ErrorKind kind = ErrorKind::Syntax;
  std::size_t line = 0;   // 1-based, as the runtime counts
  std::size_t column = 0; // 0-based position in the line, in code points
  std::string message;
  std::string offending_text; // text of the offending token, empty at end of input
};

// Returns the byte offset of the first byte that does not belong to a well-formed UTF-8 sequence
// (overlong forms, surrogates and code points past U+10FFFF are ill-formed), or std::nullopt when
// the whole text is valid.
std::optional<std::size_t> find_invalid_utf8(std::string_view text);
// Byte length of the well-formed UTF-8 sequence at s[i] (a non-ASCII lead byte, i < n), or 0 when
// it is ill-formed: the rules of find_invalid_utf8.
std::size_t utf8_sequence_length(const unsigned char* s, std::size_t i, std::size_t n);

// One parse: owns the input, lexer, token stream and parser, so the tree lives exactly as long as
// this object. Everything the runtime builds is complete when parse() returns. Parses from several
// threads run side by side: the runtime guards the prediction caches that all recognizers share,
// and nothing else is shared. A statement
// parse first predicts without outer context and is parsed again in the default mode only when
// that fails, so the tree and the reported errors are those of the default mode.
class ParseSession {
public:
  // Parses `text` from `rule`. Never throws for bad input: invalid UTF-8 yields one InvalidUtf8
  // error and no tree; nesting deeper than MAX_NESTING or too deep for the thread's stack (the
  // parser recurses once per nested construct), or a tree deeper than MAX_TREE_DEPTH, yields one
  // TooDeep error and no tree; syntax errors are collected and the tree holds what error recovery
  // built.
  static std::unique_ptr<ParseSession> parse(std::string_view text, StartRule rule);
  // The same with the entry rule given by name; throws std::invalid_argument with
  // UNKNOWN_RULE_MESSAGE followed by the name for an unknown name.
  static std::unique_ptr<ParseSession> parse(std::string_view text, std::string_view rule_name);

  ParseSession(const ParseSession&) = delete;
  ParseSession& operator=(const ParseSession&) = delete;
  ~ParseSession();

  // The root context of the entry rule, or nullptr when the text was rejected before lexing.
  antlr4::ParserRuleContext* tree() const { return tree_; }
  const std::vector<SyntaxError>& errors() const { return errors_; }
  bool ok() const { return errors_.empty(); }

  // Null when the text was rejected before lexing.
  QuelmParser* parser() const { return parser_.get(); }
  antlr4::CommonTokenStream* tokens() const { return tokens_; }

  // See quelm::make_stack_guard.
  static std::unique_ptr<antlr4::tree::ParseTreeListener> make_stack_guard(QuelmParser& parser);

private:
  class ErrorCollector;
  class StackGuard;
  ParseSession();
  static std::unique_ptr<ParseSession> parse_here(std::string_view text, StartRule rule);

  std::unique_ptr<TokenFeed> feed_;
  antlr4::CommonTokenStream* tokens_ = nullptr; // the feed's
  std::unique_ptr<QuelmParser> parser_;
  std::unique_ptr<ErrorCollector> collector_;
  std::unique_ptr<StackGuard> guard_;
  antlr4::ParserRuleContext* tree_ = nullptr;
  std::vector<SyntaxError> errors_;
};

// Raised (not as a std::exception) by check_nesting and by the stack guard when a text nests too
// deeply; the position is that of the token where it was noticed.
struct NestingTooDeep {
  std::size_t line = 0;
  std::size_t column = 0;
};

// Runs `rule` on a parser over `tokens` as ParseSession does: first with prediction that ignores
// the outer context and stops at the first error, and only when that fails again in the default
// mode, with error recovery and `errors` (when given) added to the parser's error listeners.
// Either way the tree is the default mode's. The parser must be fresh; it must not trace (a
// second stage would start without the trace).
antlr4::ParserRuleContext* run_in_two_stages(QuelmParser& parser, antlr4::CommonTokenStream& tokens,
                                             StartRule rule, antlr4::ANTLRErrorListener* errors);

// Reads every token of the stream and throws NestingTooDeep when parentheses and brackets nest
// deeper than MAX_NESTING.
void check_nesting(antlr4::CommonTokenStream& tokens);

// Whether `child` is the left operand of the binary operator `parent` and itself a binary operator
// of the same rule (+ over + or *, AND over AND, || over ||): one more link of a flat chain, which
// the parser reads in a loop and which adds no level of nesting.
bool continues_chain(const antlr4::tree::ParseTree* parent, const antlr4::tree::ParseTree* child);

// The first node, in pre-order, that lies below `limit` levels of the tree (the root alone is one
// level, a link of a chain none of its own: see continues_chain), or nullptr when the tree is no
// deeper than that.
antlr4::tree::ParseTree* node_beyond_depth(antlr4::tree::ParseTree* tree, std::size_t limit);

// Where a node begins: its first token's line and column, 1 and 0 when it has none.
NestingTooDeep position_of_node(antlr4::tree::ParseTree* node);

// A parse listener that throws NestingTooDeep when the stack the parse runs on runs low; add it
// with addParseListener to a parser driven directly (under run_with_stack(PARSE_STACK_NEED, ...),
// so that the stack is known and large enough), and keep it alive for the parse.
std::unique_ptr<antlr4::tree::ParseTreeListener> make_stack_guard(QuelmParser& parser);

// One token, copied out of the lexer (a runtime token reads its text from the input stream, which
// does not outlive the lexing).
struct LexedToken {
  std::size_t type = 0; // antlr4::Token::EOF for the end of input
  std::size_t channel = 0;
  std::string text;
  std::size_t line = 0;
  std::size_t column = 0;
  std::size_t start = 0; // code-point offsets of the first and last character
  std::size_t stop = 0;
};

// Lexes the whole text and returns every token, hidden ones included, ending with EOF. The text
// must be valid UTF-8 (check with find_invalid_utf8); throws std::invalid_argument otherwise.
std::vector<LexedToken> lex_all(std::string_view text);

} // namespace quelm
