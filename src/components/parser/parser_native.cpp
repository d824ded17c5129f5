#include "components/parser/parser_native.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "components/parser/antlr/CustomQuelmListener.h"
#include "components/parser/antlr/state.h"
#include "components/parser/comment_extraction.h"
#include "components/parser/debugger.h"
#include "components/parser/utils.h"
#include "components/parser/utils_native.h"
#include "libs/antlr/ast_builder.h"
#include "libs/antlr/mapped_memory.h"
#include "libs/antlr/quelm_parse.h"
#include "shared/compile_memory.h"
#include "shared/debug/collect.h"
#include "shared/debug/output_store.h"
#include "shared/logging.h"
#include "shared/tracing.h"
#include "value/unicode.h"

namespace tarnvale::parser {

using value::Value;

// ---- module set-up ---------------------------------------------------------------------------

const std::string& native_parser_compiled() {
  static const std::string compiled = __DATE__ " " __TIME__;
  return compiled;
}

void ensure_native_parser_loaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    shared::get_logger("tarnvale.components.parser.parser_native")
        .info("Loading native antlr parser module compiled at " + native_parser_compiled() +
              " UTC");
  });
}

// ---- parse-result records --------------------------------------------------------------------

std::vector<datamodel::Location> _parse_error_to_location(const quelm::ParseError& error) {
  std::vector<datamodel::Location> out;
  if (error.line > 0)
    out.push_back(datamodel::Location{error.line, error.column});
  return out;
}

Value _parse_error_to_dict(const quelm::ParseError& error) {
  Value d = Value::dict();
  d.setitem("code", error.code);
  d.setitem("message", error.message);
  d.setitem("line", static_cast<std::int64_t>(error.line));
  d.setitem("column", static_cast<std::int64_t>(error.column));
  d.setitem("start_index", static_cast<std::int64_t>(error.start_index));
  d.setitem("stop_index", static_cast<std::int64_t>(error.stop_index));
  d.setitem("offending_symbol", error.offending_symbol);
  d.setitem("expected_tokens", error.expected_tokens);
  d.setitem("rule_stack", error.rule_stack);
  return d;
}

Value _hidden_token_to_dict(const quelm::HiddenToken& token) {
  const auto& s = token.span;
  Value span = Value::dict();
  span.setitem("start_line", static_cast<std::int64_t>(s.start_line));
  span.setitem("start_column", static_cast<std::int64_t>(s.start_column));
  span.setitem("start_index", static_cast<std::int64_t>(s.start_index));
  span.setitem("stop_line", static_cast<std::int64_t>(s.stop_line));
  span.setitem("stop_column", static_cast<std::int64_t>(s.stop_column));
  span.setitem("stop_index", static_cast<std::int64_t>(s.stop_index));
  Value d = Value::dict();
  d.setitem("type", static_cast<std::int64_t>(token.type));
  d.setitem("text", token.text);
  d.setitem("span", span);
  d.setitem("channel", static_cast<std::int64_t>(token.channel));
  return d;
}

bool _is_directive_comment(std::string_view comment_text) {
  return is_directive_comment(comment_text);
}

Value _extract_comment_tokens(const std::vector<quelm::HiddenToken>& hidden_tokens) {
  Value out = Value::list();
  for (const auto& token : hidden_tokens) {
    std::string_view text = token.text;
    std::string kind;
    if (text.starts_with("--"))
      kind = "line";
    else if (text.starts_with("/*") && text.ends_with("*/"))
      kind = "block";
    else
      continue;
    if (_is_directive_comment(text))
      continue;
    if (kind == "line")
      while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    Value record = Value::dict();
    record.setitem("type", kind);
    record.setitem("text", std::string(text));
    record.setitem("line", static_cast<std::int64_t>(token.span.start_line));
    record.setitem("column", static_cast<std::int64_t>(token.span.start_column));
    out.items().push_back(record);
  }
  return out;
}

// ---- identity lists --------------------------------------------------------------------------

namespace {

// Whether two identities are the same text. Linking and the lookups of children compare them for
// every record, and identities are short: up to 16 bytes are compared as two words, without a call.
inline bool same_identity(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size())
    return false;
  if (n < 8 || n > 16)
    return a == b;
  std::uint64_t x, y, u, w;
  std::memcpy(&x, a.data(), 8);
  std::memcpy(&y, b.data(), 8);
  std::memcpy(&u, a.data() + n - 8, 8);
  std::memcpy(&w, b.data() + n - 8, 8);
  return x == y && u == w;
}

// The identities a member text names.
struct ParsedRefs {
  enum class Status : std::uint8_t { OK, NOT_JSON, TYPE_FAILURE, NOT_ARRAY };
  Status status = Status::OK;
  bool empty = true; // empty or false in the host's truth test
  std::vector<std::string> elements;
};

// The export writes compact arrays of plain identities; those are read without a JSON parser,
// each identity handed to `sink` as a view of `text`. False when `text` is no such array (`sink`
// may have seen some of its items by then).
template <typename Sink> bool scan_plain_array(std::string_view text, Sink&& sink) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']')
    return false;
  std::size_t i = 1;
  const std::size_t end = text.size() - 1;
  if (i == end)
    return true;
  while (true) {
    if (i >= end || text[i] != '"')
      return false;
    const std::size_t close = text.find('"', i + 1);
    if (close == std::string_view::npos || close >= end)
      return false;
    const std::string_view item = text.substr(i + 1, close - i - 1);
    if (item.find('\\') != std::string_view::npos)
      return false;
    for (unsigned char c : item)
      if (c < 0x20)
        return false;
    sink(item);
    i = close + 1;
    if (i == end)
      return true;
    if (text[i] != ',')
      return false;
    ++i;
  }
}

bool parse_plain_array(std::string_view text, std::vector<std::string>& out) {
  return scan_plain_array(text, [&](std::string_view item) { out.emplace_back(item); });
}

ParsedRefs parse_refs(std::string_view text, bool array_only) {
  ParsedRefs r;
  if (parse_plain_array(text, r.elements)) {
    r.empty = r.elements.empty();
    return r;
  }
  r.elements.clear();
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) {
    r.status = ParsedRefs::Status::NOT_JSON;
    return r;
  }
  if (j.is_array()) {
    for (const auto& e : j) {
      if (e.is_array() || e.is_object()) { // cannot serve as a map key
        r.status = ParsedRefs::Status::TYPE_FAILURE;
        r.elements.clear();
        return r;
      }
      if (e.is_string())
        r.elements.push_back(e.get<std::string>());
      else
        r.elements.push_back(std::string()); // never an identity
    }
    r.empty = j.empty();
    return r;
  }
  if (array_only) {
    r.status = ParsedRefs::Status::NOT_ARRAY;
    return r;
  }
  // Anything else is iterated as the host iterates it: a text by characters, an object by keys.
  if (j.is_null() || (j.is_boolean() && !j.get<bool>()) || (j.is_number() && j == 0) ||
      (j.is_string() && j.get<std::string>().empty()) || (j.is_object() && j.empty())) {
    r.empty = true;
    return r;
  }
  r.empty = false;
  if (j.is_string()) {
    for (char c : j.get<std::string>())
      r.elements.emplace_back(1, c);
  } else if (j.is_object()) {
    for (const auto& [k, v] : j.items())
      r.elements.push_back(k);
  } else {
    r.status = ParsedRefs::Status::TYPE_FAILURE;
  }
  return r;
}

// Hands every identity of a member's text to `take`: a compact array as it is scanned, any other
// form through parse_refs, after `restart` has dropped what the scan took before it gave up.
// False when the text answers none.
template <typename Take, typename Restart>
bool read_identities(std::string_view text, Take&& take, Restart&& restart) {
  if (scan_plain_array(text, take))
    return true;
  restart();
  const ParsedRefs refs = parse_refs(text, /*array_only=*/false);
  if (refs.status != ParsedRefs::Status::OK)
    return false;
  if (!refs.empty)
    for (const auto& id : refs.elements)
      take(id);
  return true;
}

bool flag_of(const quelm::RecordMap<bool>& flags, std::string_view name) {
  const auto it = flags.find(name);
  return it != flags.end() && it->second;
}

std::string_view strip_call(std::string_view expr, bool* is_call = nullptr) {
  const bool call = expr.ends_with("()");
  if (is_call)
    *is_call = call;
  return call ? expr.substr(0, expr.size() - 2) : expr;
}

} // namespace

// ---- node views ------------------------------------------------------------------------------

const TreeNode* NodeView::parentCtx() const {
  switch (kind_) {
  case Kind::TERMINAL:
    return static_cast<const TerminalNode*>(this)->parent_;
  case Kind::ERROR:
    return static_cast<const ErrorNode*>(this)->parent_;
  case Kind::RULE:
    break;
  }
  const auto* self = static_cast<const TreeNode*>(this);
  if (self->parent_)
    return self->parent_;
  if (record_->parent.empty())
    return nullptr;
  self->parent_ = tree_->find(record_->parent); // stays unset while the map lacks it
  return self->parent_;
}

const NodeView* NodeView::getChild(std::int64_t i) const {
  const auto& c = children();
  if (i < 0 || static_cast<std::size_t>(i) >= c.size())
    return nullptr;
  return c[static_cast<std::size_t>(i)];
}

std::int64_t NodeView::getChildCount() const {
  return static_cast<std::int64_t>(children().size());
}

const TreeNode* NodeRef::first() const {
  if (kind == Kind::NODE)
    return node;
  if (kind == Kind::LIST && !list.empty())
    return list.front();
  return nullptr;
}

NodeRef Lookup::value() const {
  NodeRef r;
  if (kind == Kind::NONE)
    return r;
  if (is_list) {
    r.kind = NodeRef::Kind::LIST;
    r.list = nodes;
  } else if (!nodes.empty()) {
    r.kind = NodeRef::Kind::NODE;
    r.node = nodes.front();
  }
  return r;
}

const ChildList& TreeNode::build_children() const {
  children_built_ = true;
  const std::size_t count = record_->children_order.size();
  if (first_link_ != NO_LINKS) {
    // The kinds were read with the records when they were linked: a leaf's record is not read
    // again to make its view.
    const NativeNode* records = tree_->records_->data();
    if (tree_->child_views_.empty())
      tree_->child_views_.resize(tree_->links_.size());
    const NodeView** out = tree_->child_views_.data() + first_link_;
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint32_t at = tree_->links_[first_link_ + k];
      switch (tree_->kinds_[at]) {
      case NativeTree::LinkedKind::ERROR:
        out[k] = &tree_->errors_.emplace_back(records + at, tree_, this);
        break;
      case NativeTree::LinkedKind::TERMINAL:
        out[k] = &tree_->terminals_.emplace_back(records + at, tree_, this);
        break;
      case NativeTree::LinkedKind::RULE:
        out[k] = &tree_->nodes_[at];
        break;
      }
    }
    children_ = ChildList(out, count);
    return children_;
  }
  if (count == 0)
    return children_;
  own_children_ = std::make_unique<std::vector<const NodeView*>>();
  std::vector<const NodeView*>& own = *own_children_;
  own.reserve(count);
  for (const std::string& id : record_->children_order) {
    const TreeNode* child = tree_->find(id);
    if (!child)
      continue;
    const std::string_view cls = child->record().class_name.view();
    if (cls == "Error")
      own.push_back(&tree_->errors_.emplace_back(&child->record(), tree_, this));
    else if (cls == "Terminal")
      own.push_back(&tree_->terminals_.emplace_back(&child->record(), tree_, this));
    else
      own.push_back(child);
  }
  children_ = ChildList(own.data(), own.size());
  return children_;
}

NodeRef TreeNode::_resolve_node_reference(std::string_view hash_or_hashes) const {
  NodeRef r;
  r.kind = NodeRef::Kind::LIST;
  std::size_t cursor = 0;
  if (scan_plain_array(hash_or_hashes, [&](std::string_view id) {
        if (const TreeNode* n = find_near(id, cursor))
          r.list.push_back(n);
      }))
    return r;
  r = NodeRef();
  const ParsedRefs refs = parse_refs(hash_or_hashes, /*array_only=*/true);
  if (refs.status == ParsedRefs::Status::NOT_ARRAY)
    return r;
  if (refs.status == ParsedRefs::Status::OK) {
    r.kind = NodeRef::Kind::LIST;
    cursor = 0;
    for (const auto& id : refs.elements)
      if (const TreeNode* n = find_near(id, cursor))
        r.list.push_back(n);
    return r;
  }
  if (const TreeNode* n = find_near(hash_or_hashes)) {
    r.kind = NodeRef::Kind::NODE;
    r.node = n;
  }
  return r;
}

namespace {
ResolvedTable resolve_table(const TreeNode& node, const quelm::RecordMap<quelm::SharedText>& m) {
  ResolvedTable out;
  out.reserve(m.size());
  for (const auto& [name, text] : m)
    out.emplace_back(name, node._resolve_node_reference(text));
  return out;
}
} // namespace

TreeNode::Resolved& TreeNode::resolved() const {
  if (!resolved_)
    resolved_ = std::make_unique<Resolved>();
  return *resolved_;
}

const ResolvedTable& TreeNode::method_values() const {
  Resolved& r = resolved();
  if (!r.methods || r.methods->empty())
    r.methods = resolve_table(*this, record_->method_values);
  return *r.methods;
}

const ResolvedTable& TreeNode::attribute_values() const {
  Resolved& r = resolved();
  if (!r.attrs || r.attrs->empty())
    r.attrs = resolve_table(*this, record_->attribute_values);
  return *r.attrs;
}

bool TreeNode::hasattr(std::string_view attr_expr) const {
  const std::string_view name = strip_call(attr_expr);
  return record_->method_values.contains(name) || record_->attribute_values.contains(name);
}

const TreeNode* TreeNode::find_near(std::string_view hash) const {
  // Linked children have identities of their own: one of them that holds `hash` is the view the
  // map gives, and it was read a moment ago.
  if (first_link_ != NO_LINKS) {
    const std::size_t count = record_->children_order.size();
    for (std::size_t k = 0; k < count; ++k) {
      const TreeNode& child = tree_->nodes_[tree_->links_[first_link_ + k]];
      if (same_identity(child.record_->hash, hash))
        return &child;
    }
  }
  return tree_->find(hash);
}

const TreeNode* TreeNode::find_near(std::string_view hash, std::size_t& cursor) const {
  if (first_link_ != NO_LINKS) {
    const std::size_t count = record_->children_order.size();
    for (std::size_t step = 0; step < count; ++step) {
      const std::size_t k = (cursor + step) % count;
      const TreeNode& child = tree_->nodes_[tree_->links_[first_link_ + k]];
      if (same_identity(child.record_->hash, hash)) {
        cursor = k + 1;
        return &child;
      }
    }
  }
  return tree_->find(hash);
}

const quelm::SharedText* TreeNode::text_of(std::string_view name, Lookup::Kind& kind) const {
  if (const auto it = record_->method_values.find(name); it != record_->method_values.end()) {
    kind = Lookup::Kind::ACCESSOR;
    return &it->second;
  }
  if (const auto at = record_->attribute_values.find(name); at != record_->attribute_values.end()) {
    kind = Lookup::Kind::MEMBER;
    return &at->second;
  }
  return nullptr;
}

bool TreeNode::answers_list(std::string_view name, Lookup::Kind kind, bool& is_vector) const {
  bool is_terminal = false;
  if (kind == Lookup::Kind::ACCESSOR) {
    is_vector = flag_of(record_->method_is_vector, name); // a token flag counts for members only
  } else {
    is_vector = flag_of(record_->attribute_is_vector, name);
    is_terminal = is_vector && flag_of(record_->attribute_is_terminal, name); // read for lists only
  }
  return is_vector && !(is_terminal && kind == Lookup::Kind::MEMBER);
}

Lookup TreeNode::lookup(std::string_view name) const {
  Lookup out;
  Lookup::Kind kind = out.kind;
  const quelm::SharedText* text = text_of(name, kind);
  if (!text)
    return out;
  out.kind = kind;
  bool is_vector = false;
  const bool list_answer = answers_list(name, kind, is_vector);
  // A list answer is every view the identities resolve to, a single one the first of them: the
  // views are put where the answer holds them, and a single answer resolves no further.
  NodeList& resolved = out.nodes;
  const TreeNode* first = nullptr;
  std::size_t cursor = 0;
  auto take = [&](std::string_view id) {
    if (list_answer) {
      if (const TreeNode* n = find_near(id, cursor)) {
        if (resolved.empty()) // a list member holds a few nodes: room for them at once
          resolved.reserve(4);
        resolved.push_back(n);
      }
    } else if (!first) {
      first = find_near(id);
    }
  };
  // Most members are compact arrays of identities: they are resolved as they are read.
  if (!read_identities(*text, take, [&] {
        resolved.clear();
        cursor = 0;
        first = nullptr;
      }))
    return out; // answers none
  if (first)
    resolved.push_back(first);
  out.is_list = resolved.empty() ? is_vector : list_answer;
  return out;
}

FirstLookup TreeNode::lookup_first(std::string_view name) const {
  // lookup's answer without the list: its first node is the first identity that resolves, in a
  // list answer as in a single one.
  FirstLookup out;
  Lookup::Kind kind = Lookup::Kind::NONE;
  const quelm::SharedText* text = text_of(name, kind);
  if (!text)
    return out;
  out.kind = kind;
  bool is_vector = false;
  const bool list_answer = answers_list(name, kind, is_vector);
  const TreeNode* first = nullptr;
  auto take = [&](std::string_view id) {
    if (!first)
      first = find_near(id);
  };
  if (!read_identities(*text, take, [&] { first = nullptr; }))
    return out; // answers none
  out.node = first;
  out.is_list = first ? list_answer : is_vector;
  return out;
}

const TreeNode* TreeNode::get(std::string_view name) const {
  // A single answer and a list's first are both the first view the name's text resolves to.
  Lookup::Kind kind = Lookup::Kind::NONE;
  const quelm::SharedText* text = text_of(name, kind);
  if (!text)
    return nullptr;
  const TreeNode* first = nullptr;
  auto take = [&](std::string_view id) {
    if (!first)
      first = find_near(id);
  };
  if (!read_identities(*text, take, [&] { first = nullptr; }))
    return nullptr;
  return first;
}

namespace {

// Follows `attr_exprs` from `start`, as TreeNode::safe_get describes; the names are read as they
// stand, never copied.
template <typename Names>
PathValue follow_path(const TreeNode& start, const Names& attr_exprs,
                      const PathValue& default_value) {
  PathValue current = PathValue::of(&start);
  for (const std::string_view expr : attr_exprs) {
    bool is_call = false;
    const std::string_view name = strip_call(expr, &is_call);
    PathValue read;
    if (current.kind == PathValue::Kind::NODE) {
      if (name == "parentCtx") {
        read = PathValue::of(current.node->parentCtx());
      } else if (const TreeNode* t = current.node->as_tree()) {
        Lookup l = t->lookup(name);
        if (l.kind == Lookup::Kind::ACCESSOR) {
          read.kind = PathValue::Kind::ACCESSOR;
          read.accessor = std::move(l);
        } else if (l.kind == Lookup::Kind::MEMBER) {
          const NodeRef v = l.value();
          if (v.kind == NodeRef::Kind::LIST) {
            read.kind = PathValue::Kind::LIST;
            read.list = v.list;
          } else {
            read = PathValue::of(v.node);
          }
        }
      }
    }
    if (read.is_none())
      return default_value;
    if (is_call) {
      if (read.kind != PathValue::Kind::ACCESSOR)
        throw value::TypeError("'" + std::string(name) + "' is not callable");
      const NodeRef v = read.accessor.value();
      if (v.kind == NodeRef::Kind::LIST) {
        current = PathValue{};
        current.kind = PathValue::Kind::LIST;
        current.list = v.list;
      } else {
        current = PathValue::of(v.node);
      }
    } else {
      current = std::move(read);
    }
  }
  return current;
}

} // namespace

PathValue TreeNode::safe_get(std::initializer_list<std::string_view> attr_exprs,
                             const PathValue& default_value) const {
  return follow_path(*this, attr_exprs, default_value);
}

PathValue TreeNode::safe_get(const std::vector<std::string>& attr_exprs,
                             const PathValue& default_value) const {
  return follow_path(*this, attr_exprs, default_value);
}

// ---- the tree --------------------------------------------------------------------------------

namespace {

// The hash of a record's identity in the tree's tables. Identities are short texts the export
// writes, one per record: read eight bytes at a time in place, the last word overlapping the one
// before it, rather than through the general string hash.
std::size_t identity_hash(std::string_view identity) {
  const char* p = identity.data();
  const std::size_t n = identity.size();
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  auto mix = [&h](std::uint64_t word) {
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  };
  // The tables take the low bits: a multiply alone carries a word's high bytes (the last digits
  // of an identity) only into high bits, so the high half is folded down after it.
  auto finish = [](std::uint64_t x) {
    x *= 0x94D049BB133111EBull;
    return static_cast<std::size_t>(x ^ (x >> 32));
  };
  std::uint64_t word = 0;
  if (n < 8) {
    for (std::size_t i = 0; i < n; ++i)
      word |= std::uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    mix(word);
    return finish(h);
  }
  for (std::size_t i = 0; i + 8 < n; i += 8) {
    std::memcpy(&word, p + i, 8);
    mix(word);
  }
  std::memcpy(&word, p + n - 8, 8);
  mix(word);
  return finish(h);
}

} // namespace

NativeTree::NativeTree(std::shared_ptr<const quelm::NodeRecords> records)
    : records_(records ? std::move(records) : std::make_shared<const quelm::NodeRecords>()) {
  nodes_.reserve(records_->size());
  for (const NativeNode& record : *records_)
    nodes_.emplace_back(&record, this);
  size_ = count_identities();
  for (std::size_t i = 0; i < records_->size(); ++i) {
    const NativeNode& record = (*records_)[i];
    if (record.parent.empty()) {
      // With every identity given once, the record is the one its identity names.
      root_ = size_ == records_->size() ? &nodes_[i] : find(record.hash);
      break;
    }
  }
  link_by_position();
  // A tree linked by position answers every identity among a node's children from the links:
  // the map is made again only for an identity asked for elsewhere, and is not kept meanwhile.
  if (!records_->empty() && kinds_.size() == records_->size()) {
    Array<Slot>().swap(slots_);
    indexed_ = false;
  }
}

std::size_t NativeTree::count_identities() const {
  // Only the count is needed while the records are linked by position: the identities' hashes
  // and a table of record numbers settle it, without the map of views `index` makes.
  const quelm::NodeRecords& records = *records_;
  if (records.size() >= UINT32_MAX) { // more than a record number holds: the map counts them
    index();
    return identities_;
  }
  std::size_t capacity = 16;
  while (capacity < 2 * records.size())
    capacity <<= 1;
  const std::size_t mask = capacity - 1;
  // Each hash is written before it is read: the array is not cleared first.
  const auto hashes = std::make_unique_for_overwrite<std::size_t[]>(records.size());
  std::vector<std::uint32_t> table(capacity, 0); // a record's number + 1; 0: empty
  std::size_t identities = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string_view hash = records[i].hash;
    const std::size_t h = identity_hash(hash);
    hashes[i] = h;
    std::size_t pos = h & mask;
    bool known = false;
    for (; table[pos] != 0; pos = (pos + 1) & mask) {
      const std::size_t other = table[pos] - 1;
      if (hashes[other] == h && std::string_view(records[other].hash) == hash) {
        known = true;
        break;
      }
    }
    if (!known) {
      table[pos] = static_cast<std::uint32_t>(i + 1);
      ++identities;
    }
  }
  return identities;
}

void NativeTree::index() const {
  std::size_t capacity = 16;
  while (capacity < 2 * records_->size())
    capacity <<= 1;
  slots_.assign(capacity, Slot{});
  identities_ = 0;
  for (const TreeNode& view : nodes_) {
    const NativeNode& record = view.record();
    // The last record with an identity answers for it.
    Slot& slot = slots_[slot_of(record.hash)];
    if (!slot.node) {
      ++identities_;
      if (record.hash.size() <= KEY_ROOM) {
        slot.size = static_cast<std::uint8_t>(record.hash.size());
        std::copy(record.hash.begin(), record.hash.end(), slot.key);
      } else {
        slot.size = KEY_ROOM + 1;
      }
    }
    slot.node = &view;
  }
  indexed_ = true;
}

void NativeTree::link_by_position() {
  const quelm::NodeRecords& records = *records_;
  // With an identity given twice, the later record answers for it wherever it stands.
  if (size_ != records.size() || records.size() >= TreeNode::NO_LINKS)
    return;
  struct Open {
    TreeNode* node;
    const std::string* next; // the identity of the next of its listed children to come
    const std::string* end;  // past its last listed child
    std::uint32_t* link;     // where the next child's record index goes
  };
  std::vector<Open> open;
  std::size_t total = 0;
  for (const NativeNode& record : records)
    total += record.children_order.size();
  links_.resize(total);
  kinds_.resize(records.size());
  std::uint32_t cursor = 0;
  bool linked = true;
  std::uint32_t i = 0;
  for (auto it = nodes_.begin(); it != nodes_.end(); ++it, ++i) {
    TreeNode& node = *it;
    const NativeNode& record = *node.record_;
    const std::string_view cls = record.class_name.view();
    kinds_[i] = cls == "Terminal" ? LinkedKind::TERMINAL
                : cls == "Error"  ? LinkedKind::ERROR
                                  : LinkedKind::RULE;
    if (!open.empty()) {
      Open& top = open.back();
      if (!same_identity(*top.next, record.hash)) {
        linked = false;
        break;
      }
      *top.link++ = i;
      const std::string& parent_hash = top.node->record_->hash;
      if (!record.parent.empty() && same_identity(record.parent, parent_hash))
        node.parent_ = top.node;
      if (++top.next == top.end) // every node on the stack still waits for a child
        open.pop_back();
    }
    if (const std::size_t count = record.children_order.size(); count != 0) {
      node.first_link_ = cursor;
      open.push_back({&node, record.children_order.begin(), record.children_order.end(),
                      links_.data() + cursor});
      cursor += static_cast<std::uint32_t>(count);
    }
  }
  if (linked && open.empty())
    return;
  links_.clear();
  kinds_.clear();
  for (TreeNode& node : nodes_)
    node.first_link_ = TreeNode::NO_LINKS;
}

bool NativeTree::Slot::holds(std::string_view hash) const {
  if (size <= KEY_ROOM)
    return std::string_view(key, size) == hash;
  return hash.size() > KEY_ROOM && std::string_view(node->hash()) == hash;
}

std::size_t NativeTree::slot_of(std::string_view hash) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = identity_hash(hash) & mask;
  while (slots_[i].node && !slots_[i].holds(hash))
    i = (i + 1) & mask;
  return i;
}

const TreeNode* NativeTree::find(std::string_view hash) const {
  if (!indexed_)
    index();
  return slots_[slot_of(hash)].node;
}

std::shared_ptr<const NativeTree> build_tree(std::shared_ptr<const quelm::NodeRecords> nodes) {
  return std::make_shared<const NativeTree>(std::move(nodes));
}

std::shared_ptr<const NativeTree> build_tree(std::vector<NativeNode> nodes) {
  return build_tree(std::make_shared<const quelm::NodeRecords>(
      std::make_move_iterator(nodes.begin()), std::make_move_iterator(nodes.end())));
}

// ---- walking ---------------------------------------------------------------------------------

namespace {

// The callback name of a class: every "Context" removed.
std::string_view callback_class_name(const std::string& class_name, std::string& scratch) {
  if (class_name.find("Context") == std::string::npos)
    return class_name;
  scratch.clear();
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = class_name.find("Context", pos);
    if (at == std::string::npos) {
      scratch.append(class_name, pos, std::string::npos);
      return scratch;
    }
    scratch.append(class_name, pos, at - pos);
    pos = at + 7;
  }
}

struct WalkFrame {
  const TreeNode* node;
  const NativeWalkListener::RuleCallbacks* callbacks;
  const ChildList* children;
  std::size_t next;
};

} // namespace

void ParseTreeWalkerNative::walk(NativeWalkListener& listener, const TreeNode& root_node) const {
  walk(listener, static_cast<const NodeView&>(root_node));
}

void ParseTreeWalkerNative::walk(NativeWalkListener& listener, const NodeView& root_node) const {
  std::vector<WalkFrame> stack;
  std::string scratch;
  // A tree has a few dozen classes and their names are shared by the records of a class: the
  // callbacks are looked up once per name rather than once per node.
  std::unordered_map<const std::string*, const NativeWalkListener::RuleCallbacks*> callbacks_of;
  // The last name met in each of a few slots answers before the map: a walk meets a handful of
  // names over and over.
  struct Recent {
    const std::string* name = nullptr;
    const NativeWalkListener::RuleCallbacks* callbacks = nullptr;
  };
  std::array<Recent, 64> recent{};
  auto visit = [&](const NodeView& node) {
    if (node.is_error())
      return;
    if (const TerminalNode* t = node.as_terminal()) {
      listener.visitTerminal(*t);
      return;
    }
    const TreeNode& rule = *node.as_tree();
    // The listener builds the request's records node by node: a request that outgrows the
    // memory budget stops here, where its rule begins, rather than once they are all built.
    shared::check_compile_memory_at([&] {
      const Token at = rule.start();
      return shared::make_locations(std::vector{datamodel::Location{at.line, at.column}});
    });
    listener.enterEveryRule(rule);
    const std::string& class_name = rule.class_name();
    Recent& slot = recent[(reinterpret_cast<std::uintptr_t>(&class_name) >> 4) % recent.size()];
    if (slot.name != &class_name) {
      auto [known, fresh] = callbacks_of.try_emplace(&class_name, nullptr);
      if (fresh)
        known->second = listener.rule_callbacks(callback_class_name(class_name, scratch));
      slot = Recent{&class_name, known->second};
    }
    const auto* callbacks = slot.callbacks;
    if (callbacks && callbacks->enter)
      callbacks->enter(listener, rule);
    stack.push_back(WalkFrame{&rule, callbacks, &rule.children(), 0});
  };
  visit(root_node);
  while (!stack.empty()) {
    WalkFrame& top = stack.back();
    if (top.next < top.children->size()) {
      const NodeView* child = (*top.children)[top.next++];
      visit(*child); // may grow the stack: `top` is not used after this
      continue;
    }
    const TreeNode& rule = *top.node;
    const auto* callbacks = top.callbacks;
    if (callbacks && callbacks->exit)
      callbacks->exit(listener, rule);
    listener.exitEveryRule(rule);
    stack.pop_back();
  }
}

// ---- listener run ----------------------------------------------------------------------------

std::pair<Value, std::string> build_actions(bool debug_mode, const TreeNode& tree,
                                            bool user_wrote_bind_sql) {
  std::shared_ptr<TarnvaleDebuggerSink> sink =
      get_antlr_debugger(debug_mode ? std::optional<std::string>("VAR") : std::nullopt);
  auto contexts = std::make_shared<const NativeContexts>();
  auto global_state = std::make_shared<GlobalListenerState>(Value(), contexts);
  global_state->keep_entry_places(); // the store is this function's alone
  auto antlr_trace = std::make_shared<std::vector<std::string>>();
  if (debug_mode) {
    // The debug walk only writes the logs: on the debug records' account.
    const shared::DebugMemoryScope debug_account;
    DebugListener debug_listener(sink, contexts);
    ParseTreeWalkerNative().walk(debug_listener, tree);
  }
  CustomQuelmListener listener(global_state, sink, antlr_trace, false, contexts,
                               user_wrote_bind_sql);
  listener.hand_out_records = true; // the store goes with this function
  ParseTreeWalkerNative().walk(listener, tree);
  std::string logs;
  {
    const shared::DebugMemoryScope debug_account;
    logs = sink->get_logs();
  }
  return {global_state->get_actions(), std::move(logs)};
}

// ---- parse driver ----------------------------------------------------------------------------

std::string query_preview(std::string_view cleaned) {
  std::string preview = value::str_strip(cleaned);
  for (char& c : preview)
    if (c == '\n')
      c = ' ';
  // Counted in characters, as the host counts them.
  if (value::codepoint_length(preview) > 200)
    preview = value::codepoint_substr(preview, 0, 200) + "...";
  return preview;
}

namespace {

shared::OutputOptions parsing_trace(std::string description,
                                    shared::AddOutputMode mode = shared::AddOutputMode::CREATE) {
  shared::OutputOptions o{shared::DebugStage::PARSING, shared::DebugLevel::TRACE};
  o.description = std::move(description);
  o.mode = mode;
  return o;
}

Value error_dicts(const std::vector<quelm::ParseError>& errors) {
  Value out = Value::list();
  for (const auto& e : errors)
    out.items().push_back(_parse_error_to_dict(e));
  return out;
}

// The entries of a parser's "{a, b, ...}" list of expected tokens; quoted names may hold commas.
std::vector<std::string> expected_entries(std::string_view list) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < list.size()) {
    std::size_t end = i;
    if (list[i] == '\'') {
      for (end = i + 1; end < list.size() && list[end] != '\''; ++end)
        if (list[end] == '\\')
          ++end;
      end = std::min(end + 1, list.size());
    }
    end = std::min(list.find(", ", end), list.size());
    out.emplace_back(list.substr(i, end - i));
    i = end + 2;
  }
  return out;
}

// A person reads the first few tokens the parser expected, not hundreds: the end of input and
// closing punctuation first, then identifiers and literals, then other symbols, then keywords;
// the rest is counted.
std::string shortened_syntax_message(const std::string& message) {
  constexpr std::size_t kShown = 5;
  constexpr std::size_t kListedWhole = 8;
  constexpr std::string_view kExpecting = " expecting {";
  const std::size_t at = message.find(kExpecting);
  if (at == std::string::npos || !message.ends_with('}'))
    return message;
  const std::size_t open = at + kExpecting.size();
  const std::vector<std::string> entries =
      expected_entries(std::string_view(message).substr(open, message.size() - 1 - open));
  if (entries.size() <= kListedWhole)
    return message;
  static constexpr std::string_view kFirst[] = {"<EOF>", "';'", "')'", "','", "'('"};
  static constexpr std::string_view kValues[] = {"IDENTIFIER", "STRING", "INTEGER_VALUE",
                                                 "DECIMAL_VALUE", "QUOTED_IDENTIFIER"};
  auto rank = [](const std::string& e) {
    if (auto it = std::find(std::begin(kFirst), std::end(kFirst), e); it != std::end(kFirst))
      return static_cast<int>(it - std::begin(kFirst));
    if (auto it = std::find(std::begin(kValues), std::end(kValues), e); it != std::end(kValues))
      return 10 + static_cast<int>(it - std::begin(kValues));
    const bool keyword =
        e.size() > 2 && e.front() == '\'' && std::isalpha(static_cast<unsigned char>(e[1]));
    return keyword ? 30 : 20;
  };
  std::vector<const std::string*> order;
  for (const auto& e : entries)
    order.push_back(&e);
  std::stable_sort(order.begin(), order.end(),
                   [&](const std::string* a, const std::string* b) { return rank(*a) < rank(*b); });
  std::string shown;
  for (std::size_t k = 0; k < kShown; ++k)
    shown += (k ? ", " : "") + *order[k];
  return message.substr(0, at) + " expecting one of " + shown + " or " +
         std::to_string(entries.size() - kShown) + " other tokens";
}

// A keyword written where a name is being defined (NESTED := ...): the parser expected an
// identifier and found a word the lexer took for a keyword, followed by the assignment.
bool keyword_defined_as_name(std::string_view query, const quelm::ParseError& error) {
  const std::string& word = error.offending_symbol;
  if (word.empty() || !std::isalpha(static_cast<unsigned char>(word.front())))
    return false;
  for (char c : word)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
      return false;
  bool identifier_expected = false;
  for (std::string_view rest = error.expected_tokens; !rest.empty();) {
    const std::size_t comma = rest.find(", ");
    identifier_expected = identifier_expected || rest.substr(0, comma) == "IDENTIFIER";
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  if (!identifier_expected || error.stop_index < 0)
    return false;
  const std::vector<char32_t> text = value::decode_utf8(query);
  std::size_t i = static_cast<std::size_t>(error.stop_index) + 1;
  while (i < text.size() &&
         (text[i] == U' ' || text[i] == U'\t' || text[i] == U'\n' || text[i] == U'\r'))
    ++i;
  return i + 1 < text.size() && text[i] == U':' && text[i + 1] == U'=';
}

// A text read for no back end whose parse fails at or after a raw SQL block that a back end's
// quoting reads otherwise: the block, not the place where the shared quoting lost its way, is
// what the person must look at, and the back end is what the reading lacked.
void raise_if_block_needs_back_end(std::string_view query, const quelm::ParseError& error) {
  if (cv_raw_sql_language.get() || error.line <= 0)
    return;
  const std::optional<BlockReadOtherwise> block = first_block_read_otherwise(query);
  if (!block)
    return;
  std::int64_t line = 1;
  std::int64_t column = 0;
  for (std::size_t k = 0; k < block->offset; ++k) {
    const auto c = static_cast<unsigned char>(query[k]);
    if (c == '\n') {
      ++line;
      column = 0;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  if (line > error.line || (line == error.line && column > error.column))
    return;
  std::string languages;
  for (const shared::LanguageEnum language : block->languages)
    languages += (languages.empty() ? "" : ", ") + std::string(shared::member_name(language));
  throw shared::UserException(
      "RAW-SQL-BACK-END-UNKNOWN",
      "This raw SQL block reads otherwise in the quoting of " + languages +
          " than in the quoting the SQL languages share, and the request is read for no back "
          "end: compile it for its back end, or write the block in the shared quoting (quotes "
          "doubled, no backslash escapes).",
      shared::make_locations(std::vector{datamodel::Location{line, column}}));
}

[[noreturn]] void raise_syntax_error(std::string_view query, const quelm::ParseError& first_error) {
  raise_if_block_needs_back_end(query, first_error);
  const auto location = _parse_error_to_location(first_error);
  // The parser's depth limit is no error of the text's syntax: it has a code of its own, at the
  // place it is passed.
  if (first_error.code == quelm::PARSE_EXCEPTION &&
      std::string_view(first_error.message).ends_with(quelm::TOO_DEEP_MESSAGE))
    throw shared::UserException(
        "QUERY-NESTED-TOO-DEEPLY",
        std::string(quelm::TOO_DEEP_MESSAGE) +
            ": write its most deeply nested parts as features of their own.",
        location.empty() ? shared::Locations() : shared::make_locations(location));
  if (keyword_defined_as_name(query, first_error))
    throw shared::UserException(
        "IDENTIFIER-IS-KEYWORD",
        "'" + first_error.offending_symbol +
            "' is a reserved keyword in this position; double-quote it to use as an identifier.",
        location.empty() ? shared::Locations() : shared::make_locations(location));
  Value extensions = Value::dict();
  if (!first_error.expected_tokens.empty())
    extensions.setitem("expected_tokens", first_error.expected_tokens);
  if (!first_error.rule_stack.empty())
    extensions.setitem("rule_stack", first_error.rule_stack);
  if (!first_error.offending_symbol.empty())
    extensions.setitem("offending_symbol", first_error.offending_symbol);
  if (!first_error.code.empty())
    extensions.setitem("parser_code", first_error.code);
  std::string message =
      fmt::format("Syntax error at line {}:{} - {}", first_error.line, first_error.column,
                  shortened_syntax_message(first_error.message));
  if (!first_error.offending_symbol.empty())
    message += " (offending symbol: '" + first_error.offending_symbol + "')";
  throw shared::UserException("SYNTAX-ERROR", message,
                              location.empty() ? shared::Locations()
                                               : shared::make_locations(location),
                              extensions.as_dict().empty() ? Value() : extensions);
}

} // namespace

namespace {
// The longest text parsed with the parser's trace and prediction reports kept for the debug
// records.
constexpr std::size_t kLongestReportedText = std::size_t{256} << 10;

// The parse's large blocks are mapped apart from the heap: the memory budget counts them as the
// heap's.
[[maybe_unused]] const bool mapped_blocks_metered =
    (quelm::mapped_block_observer = &shared::charge_thread_memory, true);

shared::Locations at_request_start() {
  return shared::make_locations(std::vector{datamodel::Location{1, 1}});
}
} // namespace

ParseQueryResult parse_query(std::string_view query_in, bool debug_mode, bool user_wrote_bind_sql) {
  ensure_native_parser_loaded();
  shared::ScopedSpan outer("parse_query_native");
  const std::string query = clean_query_for_parse(query_in);
  // Debug records are built only when the request keeps them.
  const bool collect = shared::should_collect(shared::cv_debug_mode.get(), false);

  std::shared_ptr<const quelm::NodeRecords> nodes;
  Value comment_attachments;
  {
    shared::ScopedSpan internal("parse_query_native_internal");
    quelm::ASTBuilder builder;
    // Prediction reports are read only by the debug records; a text that fails is parsed again
    // in full, so its failure record keeps them. They and the parser's trace grow far faster
    // than the text (the reporting parse predicts in full context, the trace writes lines per
    // rule): a 1.5 MB request took 8 GB for them. A longer text is parsed as it is without debug
    // records, and the trace record says so.
    const bool reported = (collect || debug_mode) && query.size() <= kLongestReportedText;
    // The compilation's parse keeps no reports: a request parses alike with debug records or
    // without, and the reports and the trace come from a parse of their own on the records'
    // account.
    builder.set_prediction_reports(false);
    builder.set_keep_nodes(false);
    // A large request stops while its tree is exported, before its records are all made.
    builder.set_progress_check([] { shared::check_compile_memory_at(at_request_start); });
    quelm::ASTBuilder::ParseResult parse_result = builder.parse(query, "multiStatement", false);
    std::optional<shared::DebugMemoryScope> reports_account;
    if (reported) {
      reports_account.emplace();
      quelm::ASTBuilder reporting;
      reporting.set_prediction_reports(true);
      reporting.set_keep_nodes(false);
      quelm::ASTBuilder::ParseResult reports = reporting.parse(query, "multiStatement", debug_mode);
      parse_result.warnings = std::move(reports.warnings);
      parse_result.trace_output = std::move(reports.trace_output);
      reports_account.reset();
    }
    if (!parse_result.errors.empty()) {
      {
        const shared::DebugMemoryScope debug_account;
        Value record = Value::dict();
        record.setitem("query_preview", query_preview(query));
        record.setitem("errors", error_dicts(parse_result.errors));
        record.setitem("warnings", error_dicts(parse_result.warnings));
        record.setitem("trace", parse_result.trace_output);
        shared::add_output_data("native_parse_failure", record,
                                parsing_trace("Failed native parse attempt (probe or user query)",
                                              shared::AddOutputMode::APPEND));
      }
      raise_syntax_error(query, parse_result.errors.front());
    }
    // The hidden tokens are read only for the comments' plan and the debug records: they go
    // before the statements are read.
    const std::vector<quelm::HiddenToken> hidden_tokens = std::move(parse_result.hidden_tokens);
    nodes = std::make_shared<const quelm::NodeRecords>(std::move(parse_result.nodes));
    // The parse of a large request can hold the budget already: it stops, at the request's
    // start, before the records are read (the parser itself cannot stop midway).
    shared::check_compile_memory_at(at_request_start);
    comment_attachments = extract_comment_attachments(*nodes, hidden_tokens);
    shared::check_compile_memory_at(at_request_start);
    if (collect) {
      // The record holds the nodes' dictionaries, made on the debug records' account: a record
      // that shared the parse's own nodes would keep them, on the compilation's account, after
      // the compilation lets them go (the parse of every nested compilation, to the request's
      // end).
      if (!shared::debug_memory_exceeded()) {
        const shared::DebugMemoryScope debug_account;
        shared::add_output_data("native_nodes", NativeNodeList(nodes).dicts(),
                                parsing_trace("Full native parser AST nodes"));
      } else {
        shared::add_output_data("native_nodes", Value(),
                                parsing_trace("Full native parser AST nodes"));
      }
      shared::add_output_data("native_warnings", error_dicts(parse_result.warnings),
                              parsing_trace("native parser ambiguity and recovery warnings"));
      shared::add_output_data("native_trace",
                              Value(reported ? parse_result.trace_output
                                             : "left out: the request is longer than " +
                                                   std::to_string(kLongestReportedText) + " bytes"),
                              parsing_trace("native parser timing trace"));
      if (!hidden_tokens.empty()) {
        Value hidden = Value::list();
        for (const auto& t : hidden_tokens)
          hidden.items().push_back(_hidden_token_to_dict(t));
        shared::add_output_data("native_hidden_tokens", hidden,
                                parsing_trace("Hidden channel tokens (comments, whitespace)"));
      }
      shared::add_output_data("native_comments_tokens",
                              extract_comment_tokens(*nodes, hidden_tokens),
                              parsing_trace("Flat token stream for comment classification"));
      shared::add_output_data("native_comments_attachments", comment_attachments,
                              parsing_trace("Comment attachment plan with anchor hashes"));
    }
    internal.set_attribute("num_nodes", static_cast<std::int64_t>(nodes->size()));
    internal.set_attribute("num_warnings", static_cast<std::int64_t>(parse_result.warnings.size()));
  }

  std::shared_ptr<const NativeTree> tree;
  {
    shared::ScopedSpan span("build_tree");
    tree = build_tree(nodes);
    shared::check_compile_memory_at(at_request_start);
    if (!tree->root())
      throw shared::UserException(
          "PARSE-ERROR",
          "Parser produced no AST root for this query (often a syntax error: check parentheses, "
          "commas, and string quotes). Query preview: " +
              value::py_str_repr(query_preview(query)));
  }
  ParseQueryResult result;
  {
    shared::ScopedSpan span("build_actions");
    auto [actions, logs] = build_actions(debug_mode, *tree->root(), user_wrote_bind_sql);
    result.actions = std::move(actions);
    result.logs = std::move(logs);
  }
  result.comment_attachments = std::move(comment_attachments);
  return result;
}

// ---- parse entry -----------------------------------------------------------------------------

ParseActionsResult ParseActionsResult::success(AntlrActions actions) {
  ParseActionsResult r;
  r.actions_.emplace(std::move(actions));
  return r;
}

ParseActionsResult ParseActionsResult::failure(shared::UserException error) {
  ParseActionsResult r;
  r.error_.emplace(std::move(error));
  return r;
}

const AntlrActions& ParseActionsResult::unwrap() const {
  if (!actions_)
    throw value::ValueError("the parse failed: " + std::string(error_->what()));
  return *actions_;
}

const shared::UserException& ParseActionsResult::failure_error() const {
  if (!error_)
    throw value::ValueError("the parse succeeded");
  return *error_;
}

namespace {

// Whether the text holds nothing but blanks, line comments and block comments: the grammar
// would name every token a statement may begin with, where the person wrote no statement.
bool holds_no_statement(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (text.substr(i, 2) == "--") {
      const std::size_t end = text.find('\n', i);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.substr(i, 2) == "/*") {
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos)
        return false; // an unclosed comment is the parser's syntax error
      i = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

} // namespace

ParseActionsResult parse_actions(std::string_view query, const ParserOpts& opts) {
  if (holds_no_statement(query))
    return ParseActionsResult::failure(shared::UserException(
        "EMPTY-QUERY", "The request holds no statement, only blanks and comments: write one, "
                       "such as SELECT x := 1."));
  try {
    ParseQueryResult r = parse_query(query, opts.debug, opts.user_wrote_bind_sql);
    std::optional<std::string> debug_logs;
    if (opts.debug)
      debug_logs = std::move(r.logs);
    std::optional<Value> plan;
    if (r.comment_attachments.is_dict() && !r.comment_attachments.as_dict().empty())
      plan = r.comment_attachments;
    AntlrActions actions =
        AntlrActions::from_dict_list(r.actions, std::move(debug_logs), std::move(plan));
    // A record keeps the keys its kind has: the places of its options travel beside it.
    const Value places_key{std::string(kOptionPlacesKey)};
    for (AntlrAction& action : actions.actions)
      if (const Value* places = action.data.as_dict().find(places_key)) {
        action.option_places = *places;
        action.data.as_dict().erase(places_key);
      }
    return ParseActionsResult::success(std::move(actions));
  } catch (const shared::UserException& e) {
    return ParseActionsResult::failure(e);
  }
}

} // namespace tarnvale::parser
