#include "quelm_parse.h"

#include "predictive_parser.h"

#include <pthread.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <typeinfo>

#include <fmt/format.h>

#include "token_scanner.h"

namespace quelm {

namespace {

// Taken when the library is loaded, before any capture can have swapped it.
std::streambuf* const kProcessStdout = std::cout.rdbuf();

std::mutex& capture_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Line (1-based) and column (0-based, in code points) of a byte offset, as the runtime counts them.
Position position_of(std::string_view text, std::size_t offset) {
  Position pos;
  for (std::size_t i = 0; i < offset; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++pos.line;
      pos.column = 0;
    } else if ((byte & 0xC0) != 0x80) {
      ++pos.column;
    }
  }
  return pos;
}

std::string utf8_error_message(std::string_view text, std::size_t offset) {
  const Position pos = position_of(text, offset);
  return fmt::format("Invalid UTF-8 in the query text at byte offset {} (line {}, column {})",
                     offset, pos.line, pos.column);
}

antlr4::ParserRuleContext* run_entry_rule(QuelmParser& parser, StartRule rule) {
  switch (rule) {
  case StartRule::MultiStatement:
    return parser.multiStatement();
  case StartRule::SingleStatement:
    return parser.singleStatement();
  case StartRule::Expression:
    return parser.expression();
  }
  return nullptr;
}

} // namespace

std::streambuf* process_stdout() {
  return kProcessStdout;
}

TraceCapture::TraceCapture(bool active, Restore restore) : restore_(restore) {
  if (active) {
    lock_ = std::unique_lock<std::mutex>(capture_mutex());
    saved_ = std::cout.rdbuf(buffer_.emplace().rdbuf());
  }
}

void TraceCapture::release() {
  if (lock_.owns_lock()) {
    std::cout.flush();
    std::cout.rdbuf(restore_ == Restore::ProcessStart ? kProcessStdout : saved_);
    lock_.unlock();
  }
}

std::optional<StartRule> start_rule_from_name(std::string_view name) {
  if (name == "multiStatement") {
    return StartRule::MultiStatement;
  }
  if (name == "singleStatement") {
    return StartRule::SingleStatement;
  }
  if (name == "expression") {
    return StartRule::Expression;
  }
  return std::nullopt;
}

std::size_t utf8_sequence_length(const unsigned char* s, std::size_t i, std::size_t n) {
  const unsigned char b = s[i];
  std::size_t len = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    lo = b == 0xE0 ? 0xA0 : 0x80; // no overlong three-byte forms
    hi = b == 0xED ? 0x9F : 0xBF; // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    lo = b == 0xF0 ? 0x90 : 0x80; // no overlong four-byte forms
    hi = b == 0xF4 ? 0x8F : 0xBF; // nothing past U+10FFFF
  } else {
    return 0; // continuation byte without a lead, overlong two-byte lead, or 0xF5..0xFF
  }
  if (i + len > n || s[i + 1] < lo || s[i + 1] > hi)
    return 0;
  for (std::size_t k = 2; k < len; ++k)
    if ((s[i + k] & 0xC0) != 0x80)
      return 0;
  return len;
}

std::optional<std::size_t> find_invalid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    if (s[i] < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(s, i, n);
    if (len == 0)
      return i;
    i += len;
  }
  return std::nullopt;
}

class ParseSession::ErrorCollector : public antlr4::BaseErrorListener {
public:
  explicit ErrorCollector(std::vector<SyntaxError>& errors) : errors_(errors) {}

  void syntaxError(antlr4::Recognizer* /*recognizer*/, antlr4::Token* offending, size_t line,
                   size_t column, const std::string& message,
                   std::exception_ptr /*error*/) override {
    SyntaxError error;
    error.line = line;
    error.column = column;
    error.message = message;
    if (offending != nullptr && offending->getType() != antlr4::Token::EOF) {
      error.offending_text = offending->getText();
    }
    errors_.push_back(std::move(error));
  }

private:
  std::vector<SyntaxError>& errors_;
};

// The generated rule functions recurse once per nested construct (parentheses, prefix operators,
// CASE in CASE, EXPLAIN of EXPLAIN ...), so a hostile text could exhaust the thread's stack. This
// parse listener sees every rule entry and stops the parse while a safe margin of stack is left.
class ParseSession::StackGuard : public antlr4::tree::ParseTreeListener {
public:
  // Stack kept free for prediction, error reporting and the runtime below the deepest rule.
  // Full-context prediction recurses through the open contexts, so it needs more the deeper the
  // text nests, and a deeper text only gets that far on a larger stack: the margin grows with it.
  static constexpr std::uintptr_t MIN_MARGIN = 256 * 1024;

  explicit StackGuard(QuelmParser& parser) : parser_(parser) {
    // Parses run with PARSE_STACK_NEED bytes of a stack whose extent is known (see
    // run_with_stack), so the guard always has a limit.
    const StackExtent extent = current_stack_extent();
    limit_ =
        extent.known() ? extent.low + std::max<std::uintptr_t>(MIN_MARGIN, extent.size() / 16) : 0;
  }

  void enterEveryRule(antlr4::ParserRuleContext* /*ctx*/) override {
    char probe = 0;
    if (reinterpret_cast<std::uintptr_t>(&probe) < limit_) {
      antlr4::Token* token = parser_.getCurrentToken();
      throw NestingTooDeep{token ? token->getLine() : 0,
                           token ? token->getCharPositionInLine() : 0};
    }
  }
  void exitEveryRule(antlr4::ParserRuleContext* /*ctx*/) override {}
  void visitTerminal(antlr4::tree::TerminalNode* /*node*/) override {}
  void visitErrorNode(antlr4::tree::ErrorNode* /*node*/) override {}

private:
  QuelmParser& parser_;
  std::uintptr_t limit_ = 0;
};

void check_nesting(antlr4::CommonTokenStream& tokens) {
  tokens.fill();
  std::size_t depth = 0;
  for (const auto& held : stream_tokens(tokens)) {
    antlr4::Token* token = held.get();
    switch (token->getType()) {
    case QuelmLexer::LEFT_PAREN:
    case QuelmLexer::LEFT_BRACKET:
      if (++depth > MAX_NESTING) {
        throw NestingTooDeep{token->getLine(), token->getCharPositionInLine()};
      }
      break;
    case QuelmLexer::RIGHT_PAREN:
    case QuelmLexer::RIGHT_BRACKET:
      if (depth > 0) {
        --depth;
      }
      break;
    default:
      break;
    }
  }
}

bool continues_chain(const antlr4::tree::ParseTree* parent, const antlr4::tree::ParseTree* child) {
  if (parent == nullptr || child == nullptr || parent->children.empty() ||
      parent->children.front() != child) {
    return false;
  }
  // The operator rules' contexts are the generated classes themselves (nothing derives from them).
  const std::type_info& kind = typeid(*parent);
  if (kind != typeid(*child)) {
    return false;
  }
  return kind == typeid(QuelmParser::ArithmeticBinaryContext) ||
         kind == typeid(QuelmParser::AndContext) || kind == typeid(QuelmParser::OrContext) ||
         kind == typeid(QuelmParser::ConcatenationContext) ||
         kind == typeid(QuelmParser::BitwiseBinaryContext);
}

antlr4::tree::ParseTree* node_beyond_depth(antlr4::tree::ParseTree* tree, std::size_t limit) {
  // Pre-order with an explicit stack of (node, level); children are pushed last to first.
  std::vector<std::pair<antlr4::tree::ParseTree*, std::size_t>> stack;
  if (tree != nullptr) {
    stack.emplace_back(tree, 1);
  }
  while (!stack.empty()) {
    const auto [node, level] = stack.back();
    stack.pop_back();
    if (level > limit) {
      return node;
    }
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
      if (*it != nullptr) {
        stack.emplace_back(*it, continues_chain(node, *it) ? level : level + 1);
      }
    }
  }
  return nullptr;
}

NestingTooDeep position_of_node(antlr4::tree::ParseTree* node) {
  const antlr4::Token* token = nullptr;
  if (auto* rule = dynamic_cast<antlr4::ParserRuleContext*>(node)) {
    token = rule->getStart();
  } else if (auto* terminal = dynamic_cast<antlr4::tree::TerminalNode*>(node)) {
    token = terminal->getSymbol();
  }
  if (token == nullptr) {
    return NestingTooDeep{1, 0};
  }
  return NestingTooDeep{token->getLine(), token->getCharPositionInLine()};
}

std::unique_ptr<antlr4::tree::ParseTreeListener> make_stack_guard(QuelmParser& parser) {
  return ParseSession::make_stack_guard(parser);
}

std::unique_ptr<antlr4::tree::ParseTreeListener>
ParseSession::make_stack_guard(QuelmParser& parser) {
  return std::make_unique<StackGuard>(parser);
}

ParseSession::ParseSession() = default;

ParseSession::~ParseSession() {
  // The parser owns the tree and refers to the token stream, which refers to the token source:
  // tear down in the reverse order of construction.
  parser_.reset();
  feed_.reset();
}

// Two stages. The first predicts without the outer context (SLL) and gives up at the first error;
// where it succeeds its tree is the one full-context prediction builds, at a fraction of the cost
// (full-context prediction is not cached and walks the whole rule stack). Only input that fails
// there is parsed again in the default mode, which reports and recovers from errors. The
// expression rule does not end at EOF, so a successful first stage may have stopped earlier than
// the full-context parse would: it is parsed in the default mode only.
antlr4::ParserRuleContext* run_in_two_stages(QuelmParser& parser, antlr4::CommonTokenStream& tokens,
                                             StartRule rule, antlr4::ANTLRErrorListener* errors) {
  auto* simulator = parser.getInterpreter<antlr4::atn::ParserATNSimulator>();
  if (rule != StartRule::Expression) {
    // Our own parser first, for the forms it is sure of; its tree is the parser's to own.
    if (auto* tree = predictive_parse(tokens, rule, parser.getTreeTracker())) {
      return tree;
    }
    simulator->setPredictionMode(antlr4::atn::PredictionMode::SLL);
    parser.setErrorHandler(std::make_shared<antlr4::BailErrorStrategy>());
    try {
      return run_entry_rule(parser, rule);
    } catch (const antlr4::ParseCancellationException&) {
    }
    tokens.seek(0);
    parser.reset();
  }
  simulator->setPredictionMode(antlr4::atn::PredictionMode::LL);
  parser.setErrorHandler(std::make_shared<antlr4::DefaultErrorStrategy>());
  if (errors != nullptr) {
    parser.addErrorListener(errors);
  }
  return run_entry_rule(parser, rule);
}

std::unique_ptr<ParseSession> ParseSession::parse(std::string_view text, StartRule rule) {
  return with_stack(PARSE_STACK_NEED, [&] { return parse_here(text, rule); });
}

std::unique_ptr<ParseSession> ParseSession::parse_here(std::string_view text, StartRule rule) {
  std::unique_ptr<ParseSession> session(new ParseSession());
  if (auto bad = find_invalid_utf8(text)) {
    SyntaxError error;
    error.kind = ErrorKind::InvalidUtf8;
    error.message = utf8_error_message(text, *bad);
    const Position pos = position_of(text, *bad);
    error.line = pos.line;
    error.column = pos.column;
    session->errors_.push_back(std::move(error));
    return session;
  }

  session->feed_ = std::make_unique<TokenFeed>(text);
  if (QuelmLexer* lexer = session->feed_->lexer()) {
    lexer->removeErrorListeners();
  }
  session->tokens_ = &session->feed_->stream();
  session->parser_ = std::make_unique<QuelmParser>(session->tokens_);
  session->parser_->removeErrorListeners();
  session->collector_ = std::make_unique<ErrorCollector>(session->errors_);
  session->guard_ = std::make_unique<StackGuard>(*session->parser_);
  session->parser_->addParseListener(session->guard_.get());

  try {
    check_nesting(*session->tokens_);
    session->tree_ =
        run_in_two_stages(*session->parser_, *session->tokens_, rule, session->collector_.get());
    if (auto* deep = node_beyond_depth(session->tree_, MAX_TREE_DEPTH)) {
      throw position_of_node(deep);
    }
  } catch (const NestingTooDeep& deep) {
    session->tree_ = nullptr;
    session->errors_.clear();
    SyntaxError error;
    error.kind = ErrorKind::TooDeep;
    error.line = deep.line;
    error.column = deep.column;
    error.message = std::string(TOO_DEEP_MESSAGE);
    session->errors_.push_back(std::move(error));
  }
  return session;
}

std::unique_ptr<ParseSession> ParseSession::parse(std::string_view text,
                                                  std::string_view rule_name) {
  auto rule = start_rule_from_name(rule_name);
  if (!rule) {
    throw std::invalid_argument(std::string(UNKNOWN_RULE_MESSAGE) + std::string(rule_name));
  }
  return parse(text, *rule);
}

std::vector<LexedToken> lex_all(std::string_view text) {
  if (auto bad = find_invalid_utf8(text)) {
    throw std::invalid_argument(utf8_error_message(text, *bad));
  }
  std::vector<LexedToken> tokens;
  if (std::vector<ScannedToken> scanned; token_scanner_enabled() && scan_tokens(text, scanned)) {
    tokens.reserve(scanned.size());
    for (const ScannedToken& token : scanned) {
      LexedToken copy;
      copy.type = token.runtime_type();
      copy.channel = token.channel;
      copy.line = token.line;
      copy.column = token.column;
      copy.start = token.start;
      copy.stop = token.runtime_stop();
      copy.text.assign(text.substr(token.byte_begin, token.byte_end - token.byte_begin));
      tokens.push_back(std::move(copy));
    }
    return tokens;
  }
  antlr4::ANTLRInputStream input{std::string(text)};
  SqlBodyLexer lexer(&input);
  lexer.removeErrorListeners();
  while (true) {
    auto token = lexer.nextToken();
    LexedToken copy;
    copy.type = token->getType();
    copy.channel = token->getChannel();
    copy.line = token->getLine();
    copy.column = token->getCharPositionInLine();
    copy.start = token->getStartIndex();
    copy.stop = token->getStopIndex();
    if (copy.type != antlr4::Token::EOF) {
      copy.text = token->getText();
    }
    tokens.push_back(std::move(copy));
    if (tokens.back().type == antlr4::Token::EOF) {
      break;
    }
  }
  return tokens;
}

} // namespace quelm
