// The export of a parse tree into the flat pre-order list of node records.
//
// The export is most of the cost of a build after the parse, and it is bound by memory: the
// runtime's tree is scattered over the heap, and a record is a few hundred bytes. So the tree is
// walked twice only (once to size the list and check its depth, once to write the records), each
// node's class is asked about once, each identity is written once (a child's identity, made for
// its parent's children, is the one its record gets), and the leaf texts are copied from the input
// rather than decoded again per token.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ast_builder.h"
#include "ast_member_tables.h"
#include "quelm_parse.h"

namespace quelm {
namespace {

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
    std::size_t offset = 0;
    std::size_t size = 0;
    if (!locate(a, b, offset, size)) {
      return {};
    }
    return SharedText::slice(text_, offset, size);
  }

  // The token's text as its getText gives it, appended to `out`: read from the shared text for a
  // plain token of this input that carries no text of its own, else asked of the token.
  void append_token_text(const antlr4::Token* token, std::string& out) const {
    if (text_ && typeid(*token) == typeid(antlr4::CommonToken) &&
        TokenFields::own_text(static_cast<const antlr4::CommonToken&>(*token)).empty() &&
        token->getInputStream() == stream_) {
      const std::size_t start = token->getStartIndex();
      const std::size_t stop = token->getStopIndex();
      // Outside the input (the end-of-input token) the token writes a text of its own.
      if (start < code_points_ && stop < code_points_) {
        std::size_t offset = 0;
        std::size_t size = 0;
        if (locate(static_cast<std::int64_t>(start), static_cast<std::int64_t>(stop), offset,
                   size)) {
          out.append(*text_, offset, size);
        }
        return;
      }
    }
    out += token->getText();
  }

private:
  // Reads the text a token was given by whoever made it (empty when it reads the input).
  struct TokenFields : antlr4::CommonToken {
    static const std::string& own_text(const antlr4::CommonToken& token) {
      return token.*(&TokenFields::_text);
    }
  };

  bool locate(std::int64_t a, std::int64_t b, std::size_t& offset, std::size_t& size) const {
    if (!text_ || a < 0 || b < 0 || static_cast<std::size_t>(a) >= code_points_) {
      return false;
    }
    const std::size_t start = static_cast<std::size_t>(a);
    std::size_t stop = std::min(static_cast<std::size_t>(b), code_points_ - 1);
    const std::size_t count = stop - start + 1; // wraps when stop < start - 1
    const std::size_t end = count > code_points_ - start ? code_points_ : start + count;
    offset = byte(start);
    size = byte(end) - offset;
    return size != 0;
  }
  std::size_t byte(std::size_t code_point) const {
    return byte_of_.empty() ? code_point : byte_of_[code_point];
  }
  antlr4::CharStream* stream_ = nullptr;
  std::shared_ptr<const std::string> text_;
  std::size_t code_points_ = 0;
  std::vector<std::size_t> byte_of_;
};

// The number of nodes of the tree, walked in pre-order as the export walks it; throws TreeTooDeep
// naming the first node (in that order) deeper than MAX_TREE_DEPTH.
std::size_t count_nodes(antlr4::tree::ParseTree* root) {
  std::vector<std::pair<antlr4::tree::ParseTree*, std::size_t>> pending{{root, 1}};
  std::size_t count = 0;
  while (!pending.empty()) {
    const auto top = pending.back();
    pending.pop_back();
    if (top.second > MAX_TREE_DEPTH) {
      throw ASTBuilder::TreeTooDeep{top.first};
    }
    ++count;
    const auto& children = top.first->children;
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if (*it != nullptr) {
        pending.emplace_back(*it, top.second + 1);
      }
    }
  }
  return count;
}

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
  // Records are large: the list is sized once rather than moved as it grows, so a reference to
  // a record stays valid while the walk makes the records below it.
  const std::size_t count = count_nodes(root);
  nodes_.reserve(nodes_.size() + count);
  const std::size_t first_record = nodes_.size();
  const NodePath base_path(path_);
  NodePath::Block paths(base_path, count);
  std::string leaves;
  // Per record from first_record: where its text begins in `leaves` (its end is written when the
  // node is done; a leaf's at once).
  std::vector<std::pair<std::size_t, std::size_t>> text_ranges;
  text_ranges.reserve(count);
  const SourceText source(dynamic_cast<antlr4::ParserRuleContext*>(root));

  struct Frame {
    antlr4::ParserRuleContext* context;
    std::size_t next_child; // among all children
    std::size_t next_order; // among the children the record lists
    std::size_t record;
  };
  std::vector<Frame> stack;

  // Exports one node whose identity is `hash`; returns true when it is a rule node whose children
  // are to be visited.
  auto enter = [&](antlr4::tree::ParseTree* node, std::string hash) {
    ASTNode& record = nodes_.emplace_back();
    const std::size_t index = nodes_.size() - 1;
    record.hash = std::move(hash);
    const detail::ClassInfo& info = detail::class_info(*node);
    record.class_name = *info.class_name;
    record.path =
        paths.child(stack.empty() ? base_path : nodes_[stack.back().record].path, record.hash);
    if (info.kind != detail::NodeKind::Rule) {
      const std::size_t begin = leaves.size();
      antlr4::Token* token =
          info.kind == detail::NodeKind::Terminal || info.kind == detail::NodeKind::Error
              ? static_cast<antlr4::tree::TerminalNode*>(node)->getSymbol()
              : nullptr;
      if (token != nullptr) {
        source.append_token_text(token, leaves);
        SourceSpan& span = record.span;
        span.start_line = static_cast<std::int32_t>(token->getLine());
        span.start_column = static_cast<std::int32_t>(token->getCharPositionInLine());
        span.start_index = static_cast<std::int32_t>(token->getStartIndex());
        span.stop_line = span.start_line;
        span.stop_column = span.start_column + static_cast<std::int32_t>(leaves.size() - begin);
        span.stop_index = static_cast<std::int32_t>(token->getStopIndex());
        record.rule_index = static_cast<std::int32_t>(token->getType());
      } else {
        leaves += node->getText();
      }
      text_ranges.emplace_back(begin, leaves.size());
      return;
    }
    auto* context = static_cast<antlr4::ParserRuleContext*>(node);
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
    if (start != nullptr && stop != nullptr) {
      antlr4::TokenSource* token_source = start->getTokenSource();
      antlr4::CharStream* stream =
          token_source != nullptr ? token_source->getInputStream() : nullptr;
      if (stream != nullptr && stream == source.stream()) {
        record.input_stream = source.range(static_cast<std::int64_t>(start->getStartIndex()),
                                           static_cast<std::int64_t>(stop->getStopIndex()));
      } else if (stream != nullptr) {
        record.input_stream =
            stream->getText(antlr4::misc::Interval(start->getStartIndex(), stop->getStopIndex()));
      }
    }
    if (context->parent != nullptr) {
      record.parent = !stack.empty() && context->parent == stack.back().context
                          ? nodes_[stack.back().record].hash
                          : getNodeHash(context->parent);
    }
    record.children_order.reserve(context->children.size());
    for (auto* child : context->children) {
      if (child != nullptr) {
        record.children_order.push_back(getNodeHash(child));
      }
    }
    if (const detail::ContextReaders* readers = info.readers) {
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
    text_ranges.emplace_back(leaves.size(), leaves.size());
    stack.push_back(Frame{context, 0, 0, index});
  };

  enter(root, getNodeHash(root));
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const auto& children = frame.context->children;
    while (frame.next_child < children.size() && children[frame.next_child] == nullptr) {
      ++frame.next_child;
    }
    if (frame.next_child < children.size()) {
      antlr4::tree::ParseTree* child = children[frame.next_child++];
      // Copied before `enter` grows the stack, which may move the frame.
      std::string hash = nodes_[frame.record].children_order[frame.next_order++];
      enter(child, std::move(hash));
      continue;
    }
    text_ranges[frame.record - first_record].second = leaves.size();
    stack.pop_back();
  }

  const auto buffer = std::make_shared<const std::string>(std::move(leaves));
  for (std::size_t i = first_record; i < nodes_.size(); ++i) {
    const auto [begin, end] = text_ranges[i - first_record];
    nodes_[i].value = SharedText::slice(buffer, begin, end - begin);
  }
}

} // namespace quelm
