// The export of a parse tree into the flat pre-order list of node records.
//
// The export is most of the cost of a build after the parse, and it is bound by memory: the
// runtime's tree is scattered over the heap, and a record is a few hundred bytes. So the tree is
// walked twice only (once to size the list and check its depth, once to write the records), each
// node's class is asked about once, each identity is written once (a child's identity, made for
// its parent's children, is the one its record gets), and the leaf texts are copied from the input
// rather than decoded again per token.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

#include "ast_builder.h"
#include "ast_member_tables.h"
#include "quelm_parse.h"
#include "token_scanner.h"

namespace quelm {
namespace {

// Where a token stands, as its getters give it. The runtime's own token classes answer those from
// their fields, which are read here in place: the export asks up to five of them of two tokens
// per node, and a virtual call each cost more than the reads. A token of any other class is
// asked through its getters.
struct TokenPlace {
  std::size_t type;
  std::size_t line;
  std::size_t column;
  std::size_t start;
  std::size_t stop;
  antlr4::TokenSource* source;
  // For a token of a runtime class: its stream and the text it was given by whoever made it
  // (empty when it reads the stream); else null.
  antlr4::CharStream* stream;
  const std::string* own_text;
};

class TokenPlaces {
public:
  [[gnu::always_inline]] TokenPlace operator()(const antlr4::Token& token) {
    const std::type_info& type = typeid(token);
    if (&type != plain_ && !is_plain(token)) [[unlikely]] {
      return asked(token);
    }
    const auto& plain = static_cast<const antlr4::CommonToken&>(token);
    const auto& source = plain.*(&Fields::_source);
    return {plain.*(&Fields::_type),
            plain.*(&Fields::_line),
            plain.*(&Fields::_charPositionInLine),
            plain.*(&Fields::_start),
            plain.*(&Fields::_stop),
            source.first,
            source.second,
            &(plain.*(&Fields::_text))};
  }

private:
  // Names the protected fields of a runtime token.
  struct Fields : antlr4::CommonToken {
    friend class TokenPlaces;
  };
  // Whether the token is of a runtime class, noted for the next: the tokens of one tree are of
  // one class, so the test runs once.
  [[gnu::noinline]] bool is_plain(const antlr4::Token& token) {
    const std::type_info& type = typeid(token);
    if (type == typeid(antlr4::CommonToken) || is_scanned_token(token)) {
      plain_ = &type;
      return true;
    }
    return false;
  }
  [[gnu::noinline]] static TokenPlace asked(const antlr4::Token& token) {
    return {token.getType(),
            token.getLine(),
            token.getCharPositionInLine(),
            token.getStartIndex(),
            token.getStopIndex(),
            token.getTokenSource(),
            nullptr,
            nullptr};
  }
  const std::type_info* plain_ = nullptr;
};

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
    TextBuffer text(code_points_ == 0 ? std::string()
                                      : stream_->getText(antlr4::misc::Interval(
                                            static_cast<std::size_t>(0), code_points_ - 1)));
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

  // The size of the input text in bytes (0 when there is none).
  std::size_t bytes() const { return text_ ? text_->size() : 0; }

  // The stream the tokens of this tree read from (null when there is none).
  antlr4::CharStream* stream() const { return stream_; }

  // What the input stream's getText gives for the code points `a` to `b` (both included),
  // reproduced on the shared text: nothing for a negative end or a start past the text; the
  // stop clipped to the text; and, as the stream computes the length in unsigned arithmetic, a
  // stop more than one before the start reads to the end of the text.
  // Written into `out` (an empty text) in place.
  void range(std::int64_t a, std::int64_t b, SharedText& out) const {
    std::size_t offset = 0;
    std::size_t size = 0;
    if (locate(a, b, offset, size)) {
      out.set_slice(text_, offset, size);
    }
  }

  // The token's text as its getText gives it, appended to `out`: read from the shared text for a
  // token of a runtime class of this input that carries no text of its own (`place` tells), else
  // asked of the token.
  void append_token_text(const antlr4::Token* token, const TokenPlace& place,
                         std::string& out) const {
    if (text_ && place.own_text != nullptr && place.own_text->empty() && place.stream == stream_) {
      // Outside the input (the end-of-input token) the token writes a text of its own.
      if (place.start < code_points_ && place.stop < code_points_) {
        std::size_t offset = 0;
        std::size_t size = 0;
        if (locate(static_cast<std::int64_t>(place.start), static_cast<std::int64_t>(place.stop),
                   offset, size)) {
          out.append(*text_, offset, size);
        }
        return;
      }
    }
    out += token->getText();
  }

private:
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
  TextBuffer text_{nullptr};
  std::size_t code_points_ = 0;
  std::vector<std::size_t> byte_of_;
};

// The number of nodes of the tree, walked in pre-order as the export walks it; throws TreeTooDeep
// naming the first node (in that order) deeper than MAX_TREE_DEPTH, levels counted as
// node_beyond_depth counts them.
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
        pending.emplace_back(*it, continues_chain(top.first, *it) ? top.second : top.second + 1);
      }
    }
  }
  return count;
}

// Identities are short ("0x" and at most 16 digits, 14 for an address of user space), and a
// string holds up to SHORT_IDENTITY characters in place: such an identity is written and copied
// as one fixed block of bytes rather than by a call per copy.
constexpr std::size_t SHORT_IDENTITY = 15;

// Sets `out` (empty) to the identity of `node`. Inlined: it runs for every node, and the call
// cost as much as the copy.
[[gnu::always_inline]] inline void set_identity(std::string& out,
                                                const antlr4::tree::ParseTree* node) {
#if defined(__SSE2__) && defined(__SIZEOF_INT128__)
  static_assert(SHORT_IDENTITY + 1 == 16);
  unsigned char block[16];
  std::size_t short_size = 0;
  if (detail::short_node_hash(node, block, short_size)) {
    out.resize_and_overwrite(SHORT_IDENTITY, [&](char* at, std::size_t) {
      std::memcpy(at, block, SHORT_IDENTITY + 1);
      return short_size;
    });
    return;
  }
#endif
  // Written to end at NODE_HASH_ROOM, with room after it for a block of SHORT_IDENTITY + 1.
  char buffer[detail::NODE_HASH_ROOM + SHORT_IDENTITY + 1];
  char* end = buffer + detail::NODE_HASH_ROOM;
  const char* begin = detail::write_node_hash(node, end);
  const auto size = static_cast<std::size_t>(end - begin);
  if (size > SHORT_IDENTITY) {
    out.assign(begin, size);
    return;
  }
  out.resize_and_overwrite(SHORT_IDENTITY, [&](char* at, std::size_t) {
    std::memcpy(at, begin, SHORT_IDENTITY + 1);
    return size;
  });
}

// The entries of the member maps of one tree's records, in chunks that never move once made, so
// that a record's maps read a node's entries as soon as they are written; the texts of the values
// are ranges of one buffer, filled when the walk is done.
struct MemberBlock {
  static constexpr std::size_t CHUNK = 1024;
  std::vector<RecordMap<SharedText>::Items> values;
  std::vector<RecordMap<bool>::Items> flags;
  TextBuffer texts;

  // Room for `n` more contiguous entries: the last chunk, or a new one when it has less. Asked
  // for every node with members: only the rare new chunk is a call.
  template <typename Items>
  [[gnu::always_inline]] static Items& room(std::vector<Items>& chunks, std::size_t n) {
    if (chunks.empty() || chunks.back().capacity() - chunks.back().size() < n) [[unlikely]] {
      return new_chunk(chunks, n);
    }
    return chunks.back();
  }
  template <typename Items>
  [[gnu::noinline]] static Items& new_chunk(std::vector<Items>& chunks, std::size_t n) {
    chunks.emplace_back().reserve(std::max(CHUNK, n));
    return chunks.back();
  }
};

// Orders the entries one node's readers wrote by name; a name written twice keeps its last value,
// as a map does.
void sort_entries(std::vector<detail::MemberSink::Entry>& entries) {
  // A node has a handful of members: an insertion sort, stable and without a buffer.
  for (std::size_t i = 1; i < entries.size(); ++i) {
    for (std::size_t j = i; j > 0 && std::strcmp(entries[j].name, entries[j - 1].name) < 0; --j) {
      std::swap(entries[j], entries[j - 1]);
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i + 1 < entries.size() && std::strcmp(entries[i].name, entries[i + 1].name) == 0) {
      continue;
    }
    entries[kept++] = entries[i];
  }
  entries.resize(kept);
}

// The readers of one class in the order of their names, each with its name as the records hold
// it: run in this order, a node's readers write its entries sorted already, and each entry is
// told its name without a lookup.
struct ReaderPlan {
  struct Step {
    detail::Reader read;
    SharedText name;
    const char* literal;
    // For an accessor: what it gives, so that the export answers it from the children it has
    // sorted without calling the reader.
    detail::AccessorShape shape;
  };
  std::vector<Step> attributes;
  std::vector<Step> methods;
  // Whether no name is met twice: then the entries need no sorting at all.
  bool attributes_unique = true;
  bool methods_unique = true;
  // Whether every accessor's shape is known.
  bool methods_direct = true;
  // With every shape known, the class's accessor flags follow from the shapes alone.
  detail::MethodFlags flags;
  // The names of the steps, which the records borrow: a plan lives as long as the process.
  std::deque<std::string> names;
};

std::vector<ReaderPlan::Step> plan_steps(const std::vector<detail::NamedReader>& readers,
                                         bool& unique, std::deque<std::string>& names) {
  std::vector<const detail::NamedReader*> order;
  order.reserve(readers.size());
  for (const auto& reader : readers) {
    order.push_back(&reader);
  }
  // Stable: readers of one name keep their order, so the last still wins.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return std::strcmp(a->name, b->name) < 0; });
  std::vector<ReaderPlan::Step> steps;
  steps.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i > 0 && std::strcmp(order[i - 1]->name, order[i]->name) == 0) {
      unique = false;
    }
    if (names.empty() || names.back() != order[i]->name) {
      names.emplace_back(order[i]->name);
    }
    steps.push_back({order[i]->read, SharedText::borrow(names.back()), order[i]->name, {}});
  }
  return steps;
}

// Fills the plan of the readers of one class.
void make_plan(const detail::ContextReaders& entry, ReaderPlan& plan) {
  plan.attributes = plan_steps(entry.attributes, plan.attributes_unique, plan.names);
  plan.methods = plan_steps(entry.methods, plan.methods_unique, plan.names);
  for (auto& step : plan.methods) {
    step.shape = detail::accessor_shape(step.read);
    if (step.shape.kind == detail::AccessorShape::Kind::Unknown) {
      plan.methods_direct = false;
    }
  }
  if (!plan.methods_direct) {
    return;
  }
  // What running the accessors on a node would record as their flags: a list for a rule list, a
  // token for a token accessor, the last reader of a name written twice winning.
  for (std::size_t i = 0; i < plan.methods.size(); ++i) {
    const ReaderPlan::Step& step = plan.methods[i];
    if (i + 1 < plan.methods.size() &&
        std::strcmp(step.literal, plan.methods[i + 1].literal) == 0) {
      continue;
    }
    using Kind = detail::AccessorShape::Kind;
    plan.flags.is_vector.emplace_back(step.name, step.shape.kind == Kind::RuleList);
    plan.flags.is_terminal.emplace_back(step.name, step.shape.kind == Kind::Token);
  }
}

// The plan of a class's readers, made when a node of the class is first exported and kept for the
// process (the generated classes are fixed); a parse meets a few dozen of the classes.
const ReaderPlan& plan_for(const detail::ContextReaders& readers) {
  static auto* const plans =
      new std::vector<std::atomic<const ReaderPlan*>>(detail::context_readers().size());
  auto& slot = (*plans)[static_cast<std::size_t>(&readers - detail::context_readers().data())];
  if (const ReaderPlan* made = slot.load(std::memory_order_acquire)) {
    return *made;
  }
  auto* fresh = new ReaderPlan();
  make_plan(readers, *fresh);
  const ReaderPlan* expected = nullptr;
  if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    return *fresh;
  }
  delete fresh;
  return *expected;
}

const ReaderPlan& plan_for(const detail::ClassInfo& info) {
  if (info.export_plan == nullptr) {
    info.export_plan = &plan_for(*info.readers);
  }
  return *static_cast<const ReaderPlan*>(info.export_plan);
}

// Runs the readers of one plan; each entry they write learns its name from its step.
void run_steps(const std::vector<ReaderPlan::Step>& steps,
               std::vector<detail::MemberSink::Entry>& entries, antlr4::ParserRuleContext* context,
               ASTNode& record) {
  for (const auto& step : steps) {
    const std::size_t before = entries.size();
    step.read(context, record);
    for (std::size_t i = before; i < entries.size(); ++i) {
      entries[i].key = &step.name;
    }
  }
}

// A child of the node being exported, as the accessors ask about it.
struct SortedChild {
  detail::NodeKind kind;
  std::size_t key; // a terminal's token type, a rule node's rule index
  const std::string* identity;
};

bool answers(const detail::AccessorShape& shape, const SortedChild& child) {
  if (shape.kind == detail::AccessorShape::Kind::Token) {
    return (child.kind == detail::NodeKind::Terminal || child.kind == detail::NodeKind::Error) &&
           child.key == shape.key;
  }
  return child.kind == detail::NodeKind::Rule && child.key == shape.key;
}

// The accessors' values straight from the sorted children, as their readers would write them
// (the flags being the class's): a single accessor's first match, a list accessor's every match,
// nothing for an accessor without one.
void write_accessors(const std::vector<ReaderPlan::Step>& steps,
                     const std::vector<SortedChild>& children, detail::MemberSink& sink) {
  std::string& texts = sink.texts;
  // One identity list in one piece: `["<identity>"]`, or the matches joined.
  char buffer[detail::NODE_HASH_ROOM + 4];
  for (const auto& step : steps) {
    const std::size_t offset = texts.size();
    const bool list = step.shape.kind == detail::AccessorShape::Kind::RuleList;
    std::size_t found = 0;
    for (const auto& child : children) {
      if (!answers(step.shape, child)) {
        continue;
      }
      const std::string& identity = *child.identity;
      if (identity.size() > SHORT_IDENTITY) {
        texts += found == 0 ? "[\"" : ",\"";
        texts += identity;
        texts += '"';
      } else {
        char* at = buffer;
        *at++ = found == 0 ? '[' : ',';
        *at++ = '"';
        // A short identity is copied as one fixed block: a string of up to SHORT_IDENTITY
        // characters has at least SHORT_IDENTITY + 1 bytes behind data().
        std::memcpy(at, identity.data(), SHORT_IDENTITY + 1);
        at += identity.size();
        *at++ = '"';
        texts.append(buffer, static_cast<std::size_t>(at - buffer));
      }
      ++found;
      if (!list) {
        break;
      }
    }
    if (found != 0) {
      texts += ']';
      sink.methods.push_back(
          {step.literal, offset, texts.size() - offset, false, false, &step.name});
    }
  }
}

// The name of an entry as the record's maps hold it.
SharedText key_of(const detail::MemberSink::Entry& entry) {
  return entry.key != nullptr ? *entry.key : detail::member_name(entry.name);
}

// Makes the member maps of `record` from what its readers wrote into `sink`, in name order when
// `methods_sorted` / `attributes_sorted` (without a name met twice).
void keep_members(detail::MemberSink& sink, MemberBlock& block, ASTNode& record,
                  bool methods_sorted, bool attributes_sorted) {
  if (!sink.methods.empty()) {
    if (!methods_sorted) {
      sort_entries(sink.methods);
    }
    auto& items = MemberBlock::room(block.values, sink.methods.size());
    const auto* first = items.data() + items.size();
    for (const auto& entry : sink.methods) {
      // Made in place: a value moved into its entry would cost a text made and destroyed.
      const auto value = std::forward_as_tuple(block.texts, entry.offset, entry.size);
      if (entry.key != nullptr) {
        items.emplace_back(std::piecewise_construct, std::forward_as_tuple(*entry.key), value);
      } else {
        items.emplace_back(std::piecewise_construct,
                           std::forward_as_tuple(detail::member_name(entry.name)), value);
      }
    }
    record.method_values.set_borrowed(first, sink.methods.size());
  }
  if (!sink.attributes.empty()) {
    if (!attributes_sorted) {
      sort_entries(sink.attributes);
    }
    const std::size_t n = sink.attributes.size();
    auto& items = MemberBlock::room(block.values, n);
    const auto* first = items.data() + items.size();
    auto& flags = MemberBlock::room(block.flags, 2 * n);
    const auto* vectors = flags.data() + flags.size();
    for (const auto& entry : sink.attributes) {
      SharedText name = key_of(entry);
      items.emplace_back(std::piecewise_construct, std::forward_as_tuple(name),
                         std::forward_as_tuple(block.texts, entry.offset, entry.size));
      flags.emplace_back(std::move(name), entry.is_vector);
    }
    const auto* terminals = flags.data() + flags.size();
    for (std::size_t i = 0; i < n; ++i) {
      flags.emplace_back(vectors[i].first, sink.attributes[i].is_terminal);
    }
    record.attribute_values.set_borrowed(first, n);
    record.attribute_is_vector.set_borrowed(vectors, n);
    record.attribute_is_terminal.set_borrowed(terminals, n);
  }
}

} // namespace

// The walk keeps its own stack, so a deep tree cannot exhaust the thread's stack, and its records
// share what nested nodes have in common, so their size grows with the number of nodes only: a
// path links to the parent's path, and the texts are ranges of two buffers, the leaf texts joined
// in tree order (a rule node's text is the run of its leaves' texts, as the runtime's getText
// gives it) and the input. Every field of a record is written while the record is fresh in the
// cache: the shared buffers are written as the walk goes and read only once it is done (a range
// of a buffer holds its offset, not an address).
void ASTBuilder::processNode(antlr4::tree::ParseTree* root) {
  if (root == nullptr) {
    return;
  }
  // Records are large: the list is sized once rather than moved as it grows, so a reference to
  // a record stays valid while the walk makes the records below it.
  const std::size_t count = count_nodes(root);
  nodes_.reserve(nodes_.size() + count);
  const NodePath base_path(path_);
  NodePath::Block paths(base_path, count);
  const TextBuffer leaves_text;
  std::string& leaves = leaves_text.text();
  const SourceText source(dynamic_cast<antlr4::ParserRuleContext*>(root));
  // The leaves' texts joined are at most the input (less what lies between them).
  leaves.reserve(source.bytes());

  // The identities of every record's children, one list after another: each node's but the
  // root's is among them once, so the array never grows beyond its first size and the records'
  // lists can read it from the start.
  const auto child_hashes_owner = std::make_shared<std::vector<std::string>>();
  std::vector<std::string>& child_hashes = *child_hashes_owner;
  child_hashes.reserve(count);
  // The class of each listed child, beside its identity: found once, when its parent lists it,
  // for the parent's accessors and for the child's own record.
  std::vector<const detail::ClassInfo*> child_classes;
  child_classes.reserve(count);
  paths.keep(child_hashes_owner);
  nodes_.keep(child_hashes_owner);

  detail::MemberSink sink;
  // The identity lists of the members: about one identity per node and a few for the labels
  // that name a child again. Sized once, as copying a growing buffer of a long statement cost
  // more than writing it; the room a short tree leaves untouched is never given pages.
  sink.texts.reserve(count * 2 * (detail::NODE_HASH_ROOM + 4));
  std::vector<SortedChild> sorted;
  const auto members = std::make_shared<MemberBlock>();
  // The records' maps borrow the block's entries; the list of records keeps it.
  nodes_.keep(members);
  // The readers write into the sink for the whole walk.
  const detail::SinkScope into_sink(&sink);

  // The classes met in this tree, in a small table of the walk's own: the thread's table is
  // asked once per class rather than once per node.
  struct KnownClass {
    const std::type_info* type = nullptr;
    const detail::ClassInfo* info = nullptr;
  };
  std::array<KnownClass, 128> classes{};
  auto class_of = [&](const antlr4::tree::ParseTree& node) -> const detail::ClassInfo& {
    const std::type_info& type = typeid(node);
    KnownClass& known = classes[(reinterpret_cast<std::uintptr_t>(&type) >> 3) % classes.size()];
    if (known.type != &type) {
      known.info = &detail::class_info(node);
      known.type = &type;
    }
    return *known.info;
  };

  TokenPlaces token_place;
  antlr4::TokenSource* known_source = nullptr;
  antlr4::CharStream* known_stream = nullptr;

  struct Frame {
    antlr4::ParserRuleContext* context;
    std::size_t next_child; // among all children
    std::size_t next_hash;  // in `child_hashes`, of the next child the record lists
    ASTNode* record;        // the list is sized once: records never move
    std::size_t text_begin; // in `leaves`
  };
  std::vector<Frame> stack;

  // Exports one node whose identity is `hash` and class `info`; a rule node's frame goes on the
  // stack so that its children are visited next.
  auto enter = [&](antlr4::tree::ParseTree* node, const std::string& hash,
                   const detail::ClassInfo& info) {
    ASTNode& record = nodes_.emplace_back();
    ASTNode* const parent_record = stack.empty() ? nullptr : stack.back().record;
    record.hash.set_borrowed(hash);
    record.class_name = info.class_name;
    // Every identity but the root's is in `child_hashes`, which the paths read in place.
    if (parent_record == nullptr) {
      record.path = paths.child(base_path, hash);
    } else {
      paths.set_child_reading(record.path, parent_record->path, hash);
    }
    if (info.kind != detail::NodeKind::Rule) {
      const std::size_t begin = leaves.size();
      antlr4::Token* token =
          info.kind == detail::NodeKind::Terminal || info.kind == detail::NodeKind::Error
              ? static_cast<antlr4::tree::TerminalNode*>(node)->getSymbol()
              : nullptr;
      if (token != nullptr) {
        const TokenPlace place = token_place(*token);
        source.append_token_text(token, place, leaves);
        SourceSpan& span = record.span;
        span.start_line = static_cast<std::int32_t>(place.line);
        span.start_column = static_cast<std::int32_t>(place.column);
        span.start_index = static_cast<std::int32_t>(place.start);
        span.stop_line = span.start_line;
        span.stop_column = span.start_column + static_cast<std::int32_t>(leaves.size() - begin);
        span.stop_index = static_cast<std::int32_t>(place.stop);
        record.rule_index = static_cast<std::int32_t>(place.type);
      } else {
        leaves += node->getText();
      }
      record.value.set_slice(leaves_text, begin, leaves.size() - begin);
      return;
    }
    auto* context = static_cast<antlr4::ParserRuleContext*>(node);
    antlr4::Token* start = context->getStart();
    antlr4::Token* stop = context->getStop();
    TokenPlace first{};
    TokenPlace last{};
    if (start != nullptr) {
      first = token_place(*start);
      record.span.start_line = static_cast<std::int32_t>(first.line);
      record.span.start_column = static_cast<std::int32_t>(first.column);
      record.span.start_index = static_cast<std::int32_t>(first.start);
    }
    if (stop != nullptr) {
      last = token_place(*stop);
      record.span.stop_line = static_cast<std::int32_t>(last.line);
      record.span.stop_column = static_cast<std::int32_t>(last.column);
      record.span.stop_index = static_cast<std::int32_t>(last.stop);
    }
    record.rule_index = static_cast<std::int32_t>(context->getRuleIndex());
    record.child_count = static_cast<std::int32_t>(context->children.size());
    if (start != nullptr && stop != nullptr) {
      // The tokens of a tree share their source, which is asked for its stream once.
      if (first.source != known_source) {
        known_source = first.source;
        known_stream = known_source != nullptr ? known_source->getInputStream() : nullptr;
      }
      antlr4::CharStream* stream = known_stream;
      if (stream != nullptr && stream == source.stream()) {
        source.range(static_cast<std::int64_t>(first.start), static_cast<std::int64_t>(last.stop),
                     record.input_stream);
      } else if (stream != nullptr) {
        record.input_stream = stream->getText(antlr4::misc::Interval(first.start, last.stop));
      }
    }
    if (context->parent != nullptr) {
      if (parent_record != nullptr && context->parent == stack.back().context) {
        // The parent's identity where it lies: in `child_hashes`, or the root's.
        record.parent.set_borrowed(parent_record->hash.str());
      } else {
        std::string parent;
        set_identity(parent, context->parent);
        record.parent = RecordString(std::move(parent));
      }
    }
    const std::size_t first_child = child_hashes.size();
    for (auto* child : context->children) {
      if (child != nullptr) {
        set_identity(child_hashes.emplace_back(), child);
        child_classes.push_back(&class_of(*child));
      }
    }
    const detail::ContextReaders* readers = info.readers;
    const ReaderPlan* class_plan = readers != nullptr ? &plan_for(info) : nullptr;
    const bool direct =
        class_plan != nullptr && class_plan->methods_direct && !class_plan->methods.empty();
    if (direct) {
      sorted.clear();
      std::size_t next = first_child;
      for (auto* child : context->children) {
        if (child == nullptr) {
          continue;
        }
        const detail::NodeKind kind = child_classes[next]->kind;
        std::size_t key = 0;
        if (kind == detail::NodeKind::Rule) {
          key = static_cast<antlr4::ParserRuleContext*>(child)->getRuleIndex();
        } else if (kind == detail::NodeKind::Terminal || kind == detail::NodeKind::Error) {
          antlr4::Token* symbol = static_cast<antlr4::tree::TerminalNode*>(child)->getSymbol();
          key = symbol != nullptr ? symbol->getType() : antlr4::Token::INVALID_TYPE;
        }
        // Written field by field: a record assembled on the stack and copied in whole waits for
        // its parts to reach memory first.
        SortedChild& entry = sorted.emplace_back();
        entry.kind = kind;
        entry.key = key;
        entry.identity = &child_hashes[next];
        ++next;
      }
    }
    if (child_hashes.size() != first_child) {
      record.children_order = IdentityList::borrow(child_hashes.data() + first_child,
                                                   child_hashes.size() - first_child);
    }
    if (readers != nullptr) {
      const ReaderPlan& plan = *class_plan;
      sink.methods.clear();
      sink.attributes.clear();
      run_steps(plan.attributes, sink.attributes, context, record);
      if (!readers->methods.empty()) {
        // The flags are the class's: the readers below record only the values.
        if (info.flags == nullptr) {
          info.flags = plan.methods_direct ? &plan.flags : &detail::method_flags(*readers, context);
        }
        record.method_is_vector = RecordMap<bool>::shared(info.flags->is_vector);
        record.method_is_terminal = RecordMap<bool>::shared(info.flags->is_terminal);
        if (direct) {
          write_accessors(plan.methods, sorted, sink);
        } else {
          detail::ChildScan scan(context);
          scan.identities(child_hashes.data() + first_child);
          scan.flags_in_place();
          run_steps(plan.methods, sink.methods, context, record);
        }
      }
      keep_members(sink, *members, record, plan.methods_unique, plan.attributes_unique);
    }
    stack.push_back(Frame{context, 0, first_child, &record, leaves.size()});
  };

  // Kept with the records, which read it in place as the root's identity and its children's
  // parent.
  const auto root_hash = std::make_shared<const std::string>(getNodeHash(root));
  nodes_.keep(root_hash);
  // The lists above are sized for the whole tree: a caller's bound sees them before their pages
  // are written, and then the records as they are made.
  constexpr std::size_t kNodesPerCheck = 4096;
  std::size_t until_check = 0;
  enter(root, *root_hash, class_of(*root));
  while (!stack.empty()) {
    if (progress_check_ && until_check-- == 0) {
      progress_check_();
      until_check = kNodesPerCheck;
    }
    Frame& frame = stack.back();
    const auto& children = frame.context->children;
    while (frame.next_child < children.size() && children[frame.next_child] == nullptr) {
      ++frame.next_child;
    }
    if (frame.next_child < children.size()) {
      antlr4::tree::ParseTree* child = children[frame.next_child++];
      // The identities never move (the array is sized once); the frame may, as the stack grows.
      const std::size_t at = frame.next_hash++;
      enter(child, child_hashes[at], *child_classes[at]);
      continue;
    }
    frame.record->value.set_slice(leaves_text, frame.text_begin, leaves.size() - frame.text_begin);
    stack.pop_back();
  }
  members->texts.text() = std::move(sink.texts);
}

} // namespace quelm
