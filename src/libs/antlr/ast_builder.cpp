#include "ast_builder.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "QuelmLexer.h"
#include "QuelmParser.h"
#include "ast_error_listener.h"
#include "ast_member_tables.h"
#include "predictive_parser.h"
#include "quelm_parse.h"
#include "token_scanner.h"

namespace quelm {
namespace {

using Clock = std::chrono::system_clock;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

constexpr const char* EXCEPTION_PREFIX = "Exception during parsing: ";

ParseError exception_record(const std::string& what) {
  ParseError record;
  record.code = PARSE_EXCEPTION;
  record.message = EXCEPTION_PREFIX + what;
  return record;
}

// Line (from 1) and column (from 0, in code points) of a byte offset.
std::pair<std::int32_t, std::int32_t> position_of(const std::string& text, std::size_t offset) {
  std::int32_t line = 1;
  std::int32_t column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++line;
      column = 0;
    } else if ((byte & 0xC0) != 0x80) {
      ++column;
    }
  }
  return {line, column};
}

// Comments that hold directives for the host rather than documentation.
bool is_directive(const std::string& text) {
  std::string t = text;
  const std::size_t dashes = t.find_first_not_of('-');
  if (dashes != std::string::npos) {
    t.erase(0, dashes);
  }
  if (t.size() >= 2 && t.compare(0, 2, "/*") == 0) {
    t.erase(0, 2);
  }
  if (t.size() >= 2 && t.compare(t.size() - 2, 2, "*/") == 0) {
    t.erase(t.size() - 2);
  }
  const std::size_t blanks = t.find_first_not_of(" \t");
  if (blanks != std::string::npos) {
    t.erase(0, blanks);
  }
  for (char& c : t) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return t.rfind("NON-STRICT", 0) == 0 || t.rfind("SQL", 0) == 0 || t.rfind("QUELM", 0) == 0;
}

bool is_comment(const std::string& text) {
  return (text.size() >= 2 && text.compare(0, 2, "--") == 0) ||
         (text.size() >= 4 && text.compare(0, 2, "/*") == 0);
}

} // namespace

SourceSpan hidden_token_span(std::int32_t line, std::int32_t column, std::int32_t start_index,
                             std::int32_t stop_index, const std::string& text) {
  SourceSpan span;
  span.start_line = line;
  span.start_column = column;
  span.start_index = start_index;
  span.stop_index = stop_index;
  span.stop_line = line;
  span.stop_column = column;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
        ++i;
      }
      ++span.stop_line;
      span.stop_column = 0;
    } else {
      ++span.stop_column;
    }
  }
  return span;
}

void ASTBuilder::clear() {
  path_.clear();
  nodes_.clear();
  warnings_.clear();
  errors_.clear();
  trace_.clear();
}

using detail::NODE_HASH_ROOM;
using detail::write_node_hash;

std::string ASTBuilder::getNodeHash(const antlr4::tree::ParseTree* node) {
  char buffer[NODE_HASH_ROOM];
  char* end = buffer + sizeof(buffer);
  return std::string(write_node_hash(node, end), end);
}

void ASTBuilder::appendNodeHash(const antlr4::tree::ParseTree* node, std::string& out) {
  char buffer[NODE_HASH_ROOM];
  char* end = buffer + sizeof(buffer);
  const char* begin = write_node_hash(node, end);
  out.append(begin, static_cast<std::size_t>(end - begin));
}

std::string ASTBuilder::getClassName(const antlr4::tree::ParseTree* node) {
  return node == nullptr ? std::string("Terminal") : detail::class_info(*node).class_name.str();
}

void ASTBuilder::extractAttribute(antlr4::ParserRuleContext* node, const std::string& name,
                                  ASTNode& out) {
  if (node == nullptr) {
    return;
  }
  if (const auto* readers = detail::readers_for(*node)) {
    for (const auto& reader : readers->attributes) {
      if (name == reader.name) {
        reader.read(node, out);
        return;
      }
    }
  }
}

void ASTBuilder::extractMethod(antlr4::ParserRuleContext* node, const std::string& name,
                               ASTNode& out) {
  if (node == nullptr) {
    return;
  }
  if (const auto* readers = detail::readers_for(*node)) {
    for (const auto& reader : readers->methods) {
      if (name == reader.name) {
        reader.read(node, out);
        return;
      }
    }
  }
}

namespace {

antlr4::ParserRuleContext* run_start_rule(QuelmParser& parser, StartRule rule) {
  switch (rule) {
  case StartRule::SingleStatement:
    return parser.singleStatement();
  case StartRule::MultiStatement:
    return parser.multiStatement();
  case StartRule::Expression:
    return parser.expression();
  }
  return nullptr;
}

} // namespace

void ASTBuilder::attachComments(const std::vector<HiddenToken>& hidden_tokens) {
  if (nodes_.empty() || hidden_tokens.empty()) {
    return;
  }
  std::vector<const HiddenToken*> comments;
  for (const auto& token : hidden_tokens) {
    if (is_comment(token.text) && !is_directive(token.text)) {
      comments.push_back(&token);
    }
  }
  if (comments.empty()) {
    return;
  }
  std::vector<std::size_t> order;
  order.reserve(nodes_.size());
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].span.start_index >= 0) {
      order.push_back(i);
    }
  }
  // Stable, so that among nodes beginning at one character the outer (earlier) node comes first.
  // Pre-order mostly lists the nodes in that order already.
  const auto by_start = [&](std::size_t a, std::size_t b) {
    return nodes_[a].span.start_index < nodes_[b].span.start_index;
  };
  if (!std::is_sorted(order.begin(), order.end(), by_start)) {
    std::stable_sort(order.begin(), order.end(), by_start);
  }
  std::vector<std::int32_t> comment_lines;
  for (const auto* comment : comments) {
    comment_lines.push_back(comment->span.start_line);
  }
  std::sort(comment_lines.begin(), comment_lines.end());
  comment_lines.erase(std::unique(comment_lines.begin(), comment_lines.end()), comment_lines.end());
  // The searches below run on sorted positions, so placing every comment of a large tree costs
  // a binary search per node or comment rather than a scan of the nodes.
  // Trailing: each comment takes the node ending closest before it on its own line, the earliest
  // in `order` among nodes ending at one character. A node can trail only the first comment that
  // begins after it, when that comment begins on the node's last line, and the comments after
  // that one on the same line: each node is offered to that first comment, and each comment
  // also takes the best offer of the comment before it on its line. No list of candidates is
  // sorted, so a long commented script costs no more per node than a short one.
  std::vector<std::size_t> comment_order(comments.size());
  for (std::size_t k = 0; k < comment_order.size(); ++k) {
    comment_order[k] = k;
  }
  const auto starts_before = [&](std::size_t a, std::size_t b) {
    return comments[a]->span.start_index < comments[b]->span.start_index;
  };
  if (!std::is_sorted(comment_order.begin(), comment_order.end(), starts_before)) {
    std::stable_sort(comment_order.begin(), comment_order.end(), starts_before);
  }
  std::vector<std::int32_t> starts;
  starts.reserve(comment_order.size());
  for (const std::size_t k : comment_order) {
    starts.push_back(comments[k]->span.start_index);
  }
  constexpr std::size_t NO_NODE = static_cast<std::size_t>(-1);
  // Whether the node at `rank` of `order` trails closer than the one at `other`.
  const auto closer = [&](std::size_t rank, std::size_t other) {
    if (rank == NO_NODE || other == NO_NODE) {
      return other == NO_NODE && rank != NO_NODE;
    }
    const std::int32_t a = nodes_[order[rank]].span.stop_index;
    const std::int32_t b = nodes_[order[other]].span.stop_index;
    return a != b ? a > b : rank < other;
  };
  std::vector<std::size_t> trailing(starts.size(), NO_NODE); // by position in `starts`
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    const SourceSpan& span = nodes_[order[rank]].span;
    if (span.stop_index < 0) {
      continue;
    }
    const auto next = std::upper_bound(starts.begin(), starts.end(), span.stop_index);
    if (next == starts.end()) {
      continue;
    }
    const auto k = static_cast<std::size_t>(next - starts.begin());
    if (comments[comment_order[k]]->span.start_line == span.stop_line &&
        closer(rank, trailing[k])) {
      trailing[k] = rank;
    }
  }
  std::vector<std::size_t> trailing_of(comments.size(), NO_NODE); // by position in `comments`
  for (std::size_t k = 0; k < trailing.size(); ++k) {
    if (k > 0 &&
        comments[comment_order[k - 1]]->span.start_line ==
            comments[comment_order[k]]->span.start_line &&
        closer(trailing[k - 1], trailing[k])) {
      trailing[k] = trailing[k - 1];
    }
    trailing_of[comment_order[k]] = trailing[k];
  }
  // For each position of `order`, the first position from there on of a node with a line.
  std::vector<std::size_t> next_with_line(order.size() + 1, order.size());
  for (std::size_t rank = order.size(); rank-- > 0;) {
    next_with_line[rank] =
        nodes_[order[rank]].span.start_line > 0 ? rank : next_with_line[rank + 1];
  }
  // Whether every line strictly between `from` and `to` holds a comment.
  auto only_comment_lines_between = [&](std::int32_t from, std::int32_t to) {
    const auto lo = std::upper_bound(comment_lines.begin(), comment_lines.end(), from);
    const auto hi = std::lower_bound(comment_lines.begin(), comment_lines.end(), to);
    return hi - lo == static_cast<std::ptrdiff_t>(to - from - 1);
  };

  for (std::size_t c = 0; c < comments.size(); ++c) {
    const HiddenToken* comment = comments[c];
    std::string text = comment->text;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) {
      text.pop_back();
    }
    if (text.size() >= 4) {
      std::size_t i = 2;
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
      }
      if (i < text.size() && text[i] == '*') {
        text = "[SECTION]" + text;
      }
    }
    const std::int32_t line = comment->span.start_line;
    const std::int32_t stop = comment->span.stop_index;
    bool placed = false;
    if (trailing_of[c] != NO_NODE) {
      nodes_[order[trailing_of[c]]].trailing_comments.push_back(text);
      placed = true;
    } else {
      // Leading: the first node beginning after the comment, when only comment lines lie between.
      const auto first = std::upper_bound(
          order.begin(), order.end(), stop,
          [&](std::int32_t value, std::size_t i) { return value < nodes_[i].span.start_index; });
      const std::size_t rank = next_with_line[static_cast<std::size_t>(first - order.begin())];
      if (rank < order.size()) {
        ASTNode& node = nodes_[order[rank]];
        if (node.span.start_line <= line + 1 ||
            only_comment_lines_between(line, node.span.start_line)) {
          node.leading_comments.push_back(text);
          placed = true;
        }
      }
    }
    if (!placed) {
      nodes_.back().trailing_comments.push_back("[UNRECOGNIZED]" + text);
    }
  }
}

ASTBuilder::ParseResult ASTBuilder::parse(const std::string& input, const std::string& rule,
                                          bool trace, bool error_recovery) {
  // The parse, the export of the tree and the comment attachment all recurse with the nesting.
  return with_stack(PARSE_STACK_NEED,
                    [&] { return parse_here(input, rule, trace, error_recovery); });
}

ASTBuilder::ParseResult ASTBuilder::parse_here(const std::string& input, const std::string& rule,
                                               bool trace, bool error_recovery) {
  clear();
  const std::int64_t total_start = now_ns();
  const std::int64_t init_start = now_ns();
  const std::int64_t init_end = now_ns();
  const std::int64_t lexer_start = now_ns();
  std::int64_t lexer_end = 0, parser_start = 0, parser_end = 0, parse_start = 0, parse_end = 0;
  std::int64_t export_start = 0, export_end = 0, hidden_start = 0, hidden_end = 0;
  std::int64_t comment_start = 0, comment_end = 0, total_end = 0;
  std::vector<HiddenToken> hidden;
  std::vector<ParseError> listener_errors;
  std::vector<ParseError> listener_warnings;

  if (auto bad = find_invalid_utf8(input)) {
    // The input stream decodes UTF-8; what it cannot decode is reported here, with its place.
    ParseError record =
        exception_record("Invalid UTF-8 in the query text at byte offset " + std::to_string(*bad));
    const auto [line, column] = position_of(input, *bad);
    record.line = line;
    record.column = column;
    errors_.push_back(std::move(record));
    lexer_end = parser_start = parser_end = parse_start = parse_end = export_start = export_end =
        hidden_start = hidden_end = comment_start = comment_end = total_end = now_ns();
  } else {
    // Our scanner's tokens, or the generated lexer's for a text the scanner declines.
    TokenFeed feed(input);
    antlr4::CommonTokenStream& tokens = feed.stream();
    lexer_end = now_ns();
    parser_start = now_ns();
    CustomQuelmErrorListener listener;
    // The generated parser is made only for a text our own parser leaves to it: making the first
    // one in a process builds its whole ATN.
    std::optional<QuelmParser> generated;
    std::unique_ptr<antlr4::tree::ParseTreeListener> guard;
    auto generated_parser = [&]() -> QuelmParser& {
      if (!generated) {
        QuelmParser& parser = generated.emplace(&tokens);
        parser.setTrace(trace);
        parser.removeErrorListeners();
        parser.addErrorListener(&listener);
        if (!error_recovery) {
          parser.setErrorHandler(std::make_shared<antlr4::BailErrorStrategy>());
        }
        guard = make_stack_guard(parser);
        parser.addParseListener(guard.get());
      }
      return *generated;
    };
    if (trace || prediction_reports_) {
      generated_parser();
    }
    parser_end = now_ns();
    parse_start = now_ns();
    antlr4::ParserRuleContext* root = nullptr;
    ParseTreeArena predicted_tree;
    {
      TraceCapture capture(trace);
      try {
        const std::optional<StartRule> start = start_rule_from_name(rule);
        if (!start) {
          throw std::runtime_error(std::string(UNKNOWN_RULE_MESSAGE) + rule);
        }
        check_nesting(tokens);
        if (!prediction_reports_ && !trace) {
          // Our own parser takes the forms it is sure of; the generated one all the rest.
          root = predictive_parse(tokens, *start, predicted_tree);
        }
        if (root == nullptr && !prediction_reports_ && !trace && *start != StartRule::Expression) {
          // The first stage reports nothing and bails at its first error; only then does the
          // full parse below run again from the first token with the caller's strategy.
          QuelmParser& parser = generated_parser();
          auto* simulator = parser.getInterpreter<antlr4::atn::ParserATNSimulator>();
          const auto strategy = parser.getErrorHandler();
          simulator->setPredictionMode(antlr4::atn::PredictionMode::SLL);
          parser.setErrorHandler(std::make_shared<antlr4::BailErrorStrategy>());
          parser.removeErrorListener(&listener);
          try {
            root = run_start_rule(parser, *start);
          } catch (const antlr4::ParseCancellationException&) {
            root = nullptr;
            tokens.seek(0);
            parser.reset();
          }
          simulator->setPredictionMode(antlr4::atn::PredictionMode::LL);
          parser.setErrorHandler(strategy);
          parser.addErrorListener(&listener);
        }
        if (root == nullptr) {
          root = run_start_rule(generated_parser(), *start);
        }
      } catch (const std::exception& e) {
        root = nullptr;
        errors_.push_back(exception_record(e.what()));
      } catch (const NestingTooDeep& deep) {
        root = nullptr;
        ParseError record = exception_record(std::string(TOO_DEEP_MESSAGE));
        record.line = static_cast<std::int32_t>(deep.line);
        record.column = static_cast<std::int32_t>(deep.column);
        errors_.push_back(std::move(record));
      }
      capture.release();
      if (trace) {
        trace_ = capture.text();
      }
    }
    if (generated) {
      generated->removeParseListener(guard.get());
    }
    parse_end = now_ns();
    export_start = now_ns();
    try {
      if (progress_check_)
        progress_check_();
      processNode(root);
    } catch (const TreeTooDeep& deep) {
      // Found before the first record is made: the list stays empty.
      const NestingTooDeep where = position_of_node(deep.node);
      ParseError record = exception_record(std::string(TOO_DEEP_MESSAGE));
      record.line = static_cast<std::int32_t>(where.line);
      record.column = static_cast<std::int32_t>(where.column);
      errors_.push_back(std::move(record));
    }
    export_end = now_ns();
    hidden_start = now_ns();
    tokens.fill();
    // Read in place: the stream's list of its tokens would be a copy. The hidden ones are found
    // in one pass and their records made after it, so that the list of a long script (a record
    // per run of blanks) is made once rather than moved as it grows.
    std::vector<antlr4::Token*> hidden_tokens;
    for (const auto& held : stream_tokens(tokens)) {
      antlr4::Token* token = held.get();
      if (token->getChannel() != antlr4::Token::DEFAULT_CHANNEL) {
        hidden_tokens.push_back(token);
      }
    }
    hidden.reserve(hidden_tokens.size());
    for (antlr4::Token* token : hidden_tokens) {
      HiddenToken record;
      record.type = static_cast<std::int32_t>(token->getType());
      record.text = token->getText();
      record.channel = static_cast<std::int32_t>(token->getChannel());
      record.span =
          hidden_token_span(static_cast<std::int32_t>(token->getLine()),
                            static_cast<std::int32_t>(token->getCharPositionInLine()),
                            static_cast<std::int32_t>(token->getStartIndex()),
                            static_cast<std::int32_t>(token->getStopIndex()), record.text);
      hidden.push_back(std::move(record));
    }
    hidden_end = now_ns();
    comment_start = now_ns();
    if (!hidden.empty() && !nodes_.empty()) {
      attachComments(hidden);
    }
    comment_end = now_ns();
    total_end = now_ns();
    listener_errors = std::move(listener.errors);
    listener_warnings = std::move(listener.warnings);
  }

  warnings_.insert(warnings_.end(), listener_warnings.begin(), listener_warnings.end());
  errors_.insert(errors_.end(), listener_errors.begin(), listener_errors.end());
  if (trace) {
    auto us = [](std::int64_t from, std::int64_t to) { return std::to_string((to - from) / 1000); };
    trace_ += "Timing breakdown (microseconds):\n";
    trace_ += "Initialization: " + us(init_start, init_end) + "\n";
    trace_ += "Lexer setup and tokenization: " + us(lexer_start, lexer_end) + "\n";
    trace_ += "Parser setup: " + us(parser_start, parser_end) + "\n";
    trace_ += "Parsing: " + us(parse_start, parse_end) + "\n";
    trace_ += "AST Processing: " + us(export_start, export_end) + "\n";
    trace_ += "Hidden tokens extraction: " + us(hidden_start, hidden_end) + "\n";
    trace_ += "Comment attachment: " + us(comment_start, comment_end) + "\n";
    trace_ += "Total time: " + us(total_start, total_end) + "\n";
  }
  ParseResult result;
  if (keep_nodes_)
    result.nodes = nodes_;
  else
    result.nodes = std::exchange(nodes_, {});
  result.warnings = warnings_;
  result.errors = errors_;
  result.hidden_tokens = std::move(hidden);
  result.trace_output = trace_;
  return result;
}

} // namespace quelm
