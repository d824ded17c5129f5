#include "ast_builder.h"

#include <cxxabi.h>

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

// The span of a token whose text was just appended to `leaves` from `begin`.
void set_token_span(const antlr4::Token* token, std::size_t begin, const std::string& leaves,
                    SourceSpan& span) {
  span.start_line = static_cast<std::int32_t>(token->getLine());
  span.start_column = static_cast<std::int32_t>(token->getCharPositionInLine());
  span.start_index = static_cast<std::int32_t>(token->getStartIndex());
  span.stop_line = span.start_line;
  span.stop_column = span.start_column + static_cast<std::int32_t>(leaves.size() - begin);
  span.stop_index = static_cast<std::int32_t>(token->getStopIndex());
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

std::string ASTBuilder::getNodeHash(const antlr4::tree::ParseTree* node) {
  auto value = reinterpret_cast<std::uintptr_t>(node);
  if (value == 0) {
    return "0";
  }
  char buffer[2 + 2 * sizeof(value)];
  char* end = buffer + sizeof(buffer);
  char* p = end;
  while (value != 0) {
    *--p = "0123456789abcdef"[value & 0xF];
    value >>= 4;
  }
  *--p = 'x';
  *--p = '0';
  return std::string(p, end);
}

std::string ASTBuilder::getClassName(const antlr4::tree::ParseTree* node) {
  if (node == nullptr) {
    return "Terminal";
  }
  if (dynamic_cast<const antlr4::tree::ErrorNode*>(node) != nullptr) {
    return "Error";
  }
  const auto* context = dynamic_cast<const antlr4::ParserRuleContext*>(node);
  if (context == nullptr) {
    return "Terminal";
  }
  if (const auto* readers = detail::readers_for(*context)) {
    return readers->class_name;
  }
  const char* stored = typeid(*context).name();
  if (*stored == '*') {
    ++stored;
  }
  int status = 0;
  char* demangled = abi::__cxa_demangle(stored, nullptr, nullptr, &status);
  if (status != 0 || demangled == nullptr) {
    std::free(demangled);
    return stored;
  }
  std::string name(demangled);
  std::free(demangled);
  const std::size_t colon = name.rfind("::");
  if (colon != std::string::npos) {
    name.erase(0, colon + 2);
  }
  if (name.size() > 7 && name.compare(name.size() - 7, 7, "Context") == 0) {
    name.erase(name.size() - 7);
  }
  return name;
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

// The input text of a tree, shared by the source texts of all its records. Token positions count
// code points; `byte_of` maps them to byte offsets (left empty for an ASCII text, where the two
// agree).
class SourceText {
public:
  explicit SourceText(antlr4::ParserRuleContext* root) {
    antlr4::Token* start = root != nullptr ? root->getStart() : nullptr;
    antlr4::TokenSource* source = start != nullptr ? start->getTokenSource() : nullptr;
    stream_ = source != nullptr ? source->getInputStream() : nullptr;
    if (stream_ == nullptr) {
      return;
    }
    code_points_ = stream_->size();
    auto text = std::make_shared<std::string>(
        code_points_ == 0 ? std::string()
                          : stream_->getText(antlr4::misc::Interval(static_cast<std::size_t>(0),
                                                                    code_points_ - 1)));
    if (text->size() != code_points_) {
      byte_of_.reserve(code_points_ + 1);
      for (std::size_t i = 0; i < text->size(); ++i) {
        if ((static_cast<unsigned char>((*text)[i]) & 0xC0) != 0x80) {
          byte_of_.push_back(i);
        }
      }
      byte_of_.push_back(text->size());
    }
    text_ = std::move(text);
  }

  // The stream the tokens of this tree read from (null when there is none).
  antlr4::CharStream* stream() const { return stream_; }

  // What the input stream's getText gives for the code points `a` to `b` (both included),
  // reproduced on the shared text: nothing for a negative end or a start past the text; the
  // stop clipped to the text; and, as the stream computes the length in unsigned arithmetic, a
  // stop more than one before the start reads to the end of the text.
  SharedText range(std::int64_t a, std::int64_t b) const {
    if (!text_ || a < 0 || b < 0 || static_cast<std::size_t>(a) >= code_points_) {
      return {};
    }
    const std::size_t start = static_cast<std::size_t>(a);
    std::size_t stop = std::min(static_cast<std::size_t>(b), code_points_ - 1);
    const std::size_t count = stop - start + 1; // wraps when stop < start - 1
    const std::size_t end = count > code_points_ - start ? code_points_ : start + count;
    return SharedText::slice(text_, byte(start), byte(end) - byte(start));
  }

private:
  std::size_t byte(std::size_t code_point) const {
    return byte_of_.empty() ? code_point : byte_of_[code_point];
  }
  antlr4::CharStream* stream_ = nullptr;
  std::shared_ptr<const std::string> text_;
  std::size_t code_points_ = 0;
  std::vector<std::size_t> byte_of_;
};

} // namespace

// The walk keeps its own stack, so a deep tree cannot exhaust the thread's stack, and its records
// share what nested nodes have in common, so their size grows with the number of nodes only: a
// path links to the parent's path, and the texts are ranges of two buffers, the leaf texts joined
// in tree order (a rule node's text is the run of its leaves' texts, as the runtime's getText
// gives it) and the input.
void ASTBuilder::processNode(antlr4::tree::ParseTree* root) {
  if (root == nullptr) {
    return;
  }
  struct Frame {
    antlr4::ParserRuleContext* context;
    std::size_t next_child;
    std::size_t record;
    NodePath path;
  };
  std::vector<Frame> stack;
  const std::size_t base_depth = path_.size();
  const NodePath base_path(path_);
  const std::size_t first_record = nodes_.size();
  std::string leaves;
  // Per record from first_record: where its text begins in `leaves` (its end is written when the
  // node is done; a leaf's at once).
  std::vector<std::pair<std::size_t, std::size_t>> text_ranges;
  const SourceText source(dynamic_cast<antlr4::ParserRuleContext*>(root));
  std::size_t count = 0;
  {
    // Records are large: the list is sized once rather than moved as it grows.
    std::vector<antlr4::tree::ParseTree*> pending{root};
    while (!pending.empty()) {
      antlr4::tree::ParseTree* node = pending.back();
      pending.pop_back();
      ++count;
      for (auto* child : node->children) {
        if (child != nullptr) {
          pending.push_back(child);
        }
      }
    }
    nodes_.reserve(nodes_.size() + count);
    text_ranges.reserve(count);
  }
  NodePath::Block paths(base_path, count);

  // Exports one node; returns true when it is a rule node whose children are to be visited.
  auto enter = [&](antlr4::tree::ParseTree* node) -> bool {
    if (path_.size() - base_depth >= MAX_TREE_DEPTH) {
      throw TreeTooDeep{};
    }
    // Made in place: the list was sized for the whole tree, so the reference stays valid.
    ASTNode& record = nodes_.emplace_back();
    record.hash = getNodeHash(node);
    const detail::NodeKind kind = detail::kind_of(*node);
    auto* context = detail::as_rule(node);
    const detail::ContextReaders* readers =
        context != nullptr ? detail::readers_for(*context) : nullptr;
    if (readers != nullptr) {
      record.class_name = readers->class_name;
    } else if (context == nullptr) {
      record.class_name = kind == detail::NodeKind::Error ? "Error" : "Terminal";
    } else {
      record.class_name = getClassName(node);
    }
    path_.push_back(record.hash);
    record.path = paths.child(stack.empty() ? base_path : stack.back().path, record.hash);
    if (context == nullptr) {
      auto* terminal = detail::as_terminal(node);
      antlr4::Token* token = terminal != nullptr ? terminal->getSymbol() : nullptr;
      const std::size_t begin = leaves.size();
      if (token != nullptr) {
        leaves += token->getText();
        set_token_span(token, begin, leaves, record.span);
        record.rule_index = static_cast<std::int32_t>(token->getType());
      } else {
        leaves += node->getText();
      }
      text_ranges.emplace_back(begin, leaves.size());
      path_.pop_back();
      return false;
    }
    antlr4::Token* start = context->getStart();
    antlr4::Token* stop = context->getStop();
    if (start != nullptr) {
      record.span.start_line = static_cast<std::int32_t>(start->getLine());
      record.span.start_column = static_cast<std::int32_t>(start->getCharPositionInLine());
      record.span.start_index = static_cast<std::int32_t>(start->getStartIndex());
    }
    if (stop != nullptr) {
      record.span.stop_line = static_cast<std::int32_t>(stop->getLine());
      record.span.stop_column = static_cast<std::int32_t>(stop->getCharPositionInLine());
      record.span.stop_index = static_cast<std::int32_t>(stop->getStopIndex());
    }
    record.rule_index = static_cast<std::int32_t>(context->getRuleIndex());
    record.child_count = static_cast<std::int32_t>(context->children.size());
    if (start != nullptr && stop != nullptr && start->getTokenSource() != nullptr &&
        start->getTokenSource()->getInputStream() != nullptr) {
      if (start->getTokenSource()->getInputStream() == source.stream()) {
        record.input_stream = source.range(static_cast<std::int64_t>(start->getStartIndex()),
                                           static_cast<std::int64_t>(stop->getStopIndex()));
      } else {
        record.input_stream = start->getTokenSource()->getInputStream()->getText(
            antlr4::misc::Interval(start->getStartIndex(), stop->getStopIndex()));
      }
    }
    if (context->parent != nullptr) {
      record.parent = getNodeHash(context->parent);
    }
    record.children_order.reserve(context->children.size());
    for (auto* child : context->children) {
      if (child != nullptr) {
        record.children_order.push_back(getNodeHash(child));
      }
    }
    if (readers != nullptr) {
      detail::ChildScan scan(context);
      for (const auto& reader : readers->attributes) {
        reader.read(context, record);
      }
      if (!readers->methods.empty()) {
        // The flags are the class's: the readers below record only the values.
        const detail::MethodFlags& flags = detail::method_flags(*readers, context);
        record.method_is_vector = RecordMap<bool>::shared(flags.is_vector);
        record.method_is_terminal = RecordMap<bool>::shared(flags.is_terminal);
        scan.flags_in_place();
        record.method_values.reserve(std::min(readers->methods.size(), context->children.size()));
      }
      for (const auto& reader : readers->methods) {
        reader.read(context, record);
      }
    }
    NodePath path = record.path;
    text_ranges.emplace_back(leaves.size(), leaves.size());
    stack.push_back(Frame{context, 0, nodes_.size() - 1, std::move(path)});
    return true;
  };

  enter(root);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    auto& children = frame.context->children;
    while (frame.next_child < children.size() && children[frame.next_child] == nullptr) {
      ++frame.next_child;
    }
    if (frame.next_child < children.size()) {
      enter(children[frame.next_child++]);
      continue;
    }
    text_ranges[frame.record - first_record].second = leaves.size();
    stack.pop_back();
    path_.pop_back();
  }

  const auto buffer = std::make_shared<const std::string>(std::move(leaves));
  for (std::size_t i = first_record; i < nodes_.size(); ++i) {
    const auto [begin, end] = text_ranges[i - first_record];
    nodes_[i].value = SharedText::slice(buffer, begin, end - begin);
  }
}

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
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].span.start_index >= 0) {
      order.push_back(i);
    }
  }
  // Stable, so that among nodes beginning at one character the outer (earlier) node comes first.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return nodes_[a].span.start_index < nodes_[b].span.start_index;
  });
  // The searches below run on sorted positions, so placing every comment of a large tree costs
  // a binary search per comment rather than a scan of the nodes.
  // Trailing candidates ordered by the line they end on, then where they end; among nodes ending
  // at one character, the one earliest in `order` sorts last, where the search lands.
  struct End {
    std::int32_t line;
    std::int32_t index;
    std::size_t rank; // position in `order`
  };
  std::vector<End> ends;
  for (std::size_t rank = 0; rank < order.size(); ++rank) {
    const SourceSpan& span = nodes_[order[rank]].span;
    if (span.stop_index >= 0) {
      ends.push_back(End{span.stop_line, span.stop_index, rank});
    }
  }
  std::sort(ends.begin(), ends.end(), [](const End& a, const End& b) {
    if (a.line != b.line) {
      return a.line < b.line;
    }
    if (a.index != b.index) {
      return a.index < b.index;
    }
    return a.rank > b.rank;
  });
  // For each position of `order`, the first position from there on of a node with a line.
  std::vector<std::size_t> next_with_line(order.size() + 1, order.size());
  for (std::size_t rank = order.size(); rank-- > 0;) {
    next_with_line[rank] =
        nodes_[order[rank]].span.start_line > 0 ? rank : next_with_line[rank + 1];
  }
  std::vector<std::int32_t> comment_lines;
  for (const auto* comment : comments) {
    comment_lines.push_back(comment->span.start_line);
  }
  std::sort(comment_lines.begin(), comment_lines.end());
  comment_lines.erase(std::unique(comment_lines.begin(), comment_lines.end()), comment_lines.end());
  // Whether every line strictly between `from` and `to` holds a comment.
  auto only_comment_lines_between = [&](std::int32_t from, std::int32_t to) {
    const auto lo = std::upper_bound(comment_lines.begin(), comment_lines.end(), from);
    const auto hi = std::lower_bound(comment_lines.begin(), comment_lines.end(), to);
    return hi - lo == static_cast<std::ptrdiff_t>(to - from - 1);
  };

  for (const auto* comment : comments) {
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
    const std::int32_t start = comment->span.start_index;
    const std::int32_t stop = comment->span.stop_index;
    bool placed = false;
    // Trailing: the node ending closest before the comment on the comment's line.
    const auto after = std::lower_bound(
        ends.begin(), ends.end(), End{line, start, 0}, [](const End& a, const End& b) {
          return a.line != b.line ? a.line < b.line : a.index < b.index;
        });
    if (after != ends.begin() && std::prev(after)->line == line) {
      nodes_[order[std::prev(after)->rank]].trailing_comments.push_back(text);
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
    QuelmParser parser(&tokens);
    parser.setTrace(trace);
    CustomQuelmErrorListener listener;
    parser.removeErrorListeners();
    parser.addErrorListener(&listener);
    if (!error_recovery) {
      parser.setErrorHandler(std::make_shared<antlr4::BailErrorStrategy>());
    }
    std::unique_ptr<antlr4::tree::ParseTreeListener> guard = make_stack_guard(parser);
    parser.addParseListener(guard.get());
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
          root = run_start_rule(parser, *start);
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
    parser.removeParseListener(guard.get());
    parse_end = now_ns();
    export_start = now_ns();
    if (auto* deep = node_beyond_depth(root, MAX_TREE_DEPTH)) {
      root = nullptr;
      const NestingTooDeep where = position_of_node(deep);
      ParseError record = exception_record(std::string(TOO_DEEP_MESSAGE));
      record.line = static_cast<std::int32_t>(where.line);
      record.column = static_cast<std::int32_t>(where.column);
      errors_.push_back(std::move(record));
    }
    if (root != nullptr) {
      processNode(root);
    }
    export_end = now_ns();
    hidden_start = now_ns();
    tokens.fill();
    for (antlr4::Token* token : tokens.getTokens()) {
      if (token->getChannel() == antlr4::Token::DEFAULT_CHANNEL) {
        continue;
      }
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
