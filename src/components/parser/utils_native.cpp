/*
 * Turns native parse nodes into identities, texts and dictionaries, and searches nested values for
 * syntax-tree nodes. An identity takes two steps: position_key spells a node's place or its plain
 * value as a key, and native_hash_of_key shortens the key to an "ID_" text; get_hash_native chains
 * the two and wraps their failures. The dictionary functions build a new mapping at each call, and
 * record_to_dict picks the one that fits the record, so what NativeStruct and NativeNodeList hand
 * out are copies of the fields. find_ast_nodes walks a value with a stack of its own and stops at
 * each node it finds.
 */
#include "components/parser/utils_native.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <type_traits>
#include <unordered_set>

#include <fmt/format.h>

#include "components/parser/utils.h"
#include "shared/exceptions.h"
#include "shared/utils.h"

namespace tarnvale::parser {

namespace {

// Hands the value back unchanged when it is not an issued identity, so that the check can stand
// inside an expression.
std::string still_id_check(const std::string& value, const IssuedIds& issued) {
  if (issued.contains(value))
    throw shared::ApplicationException("FEATURE-USED-STILL-AS-ID",
                                       "Feature used still as id: " + value + ".");
  return value;
}

} // namespace

// An empty list gives an empty text and a single element gives itself without a dash; {"rule",
// "1", "0"} gives "rule-1-0".
std::string cc(const std::vector<std::string>& arr) {
  std::string out;
  for (std::size_t i = 0; i < arr.size(); ++i) {
    if (i > 0)
      out += '-';
    out += arr[i];
  }
  return out;
}

// Works in two passes, quotes first and the end marker second: a"<EOF> becomes a&quot;<EOF> and
// then a&quot;(EOF).
std::string escape_node_text(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '"')
      out += "&quot;";
    else
      out.push_back(c);
  }
  std::string result;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = out.find("<EOF>", pos);
    if (at == std::string::npos) {
      // When the marker ends the text, pos equals the length of `out` here; append accepts that
      // start and adds nothing.
      result.append(out, pos, std::string::npos);
      return result;
    }
    result.append(out, pos, at - pos);
    result += "(EOF)";
    // Five is the length of "<EOF>". The search goes on in `out`, not in `result`, so replaced
    // text is not scanned again.
    pos = at + 5;
  }
}

namespace {

// `prefix` and the numbers, each after a '-': what cc() gives of their texts, without a list of
// strings between. Four numbers of at most 11 characters and their dashes fit the buffer.
std::string_view joined_key(PositionKeyBuffer& buffer, std::string_view prefix,
                            const std::int32_t* numbers, std::size_t count) {
  // Nothing checks the room here, so the prefix must be short: "terminal" with two numbers needs
  // at most 8 + 2 * 12 = 32 bytes, "rule" with four at most 4 + 4 * 12 = 52, of the buffer's 64.
  std::memcpy(buffer, prefix.data(), prefix.size());
  char* p = buffer + prefix.size();
  for (std::size_t i = 0; i < count; ++i) {
    *p++ = '-';
    // Lines and columns are mostly below 100: those are written without the general conversion.
    const std::int32_t n = numbers[i];
    // 7 is written as one character and 42 as '4' and '2'; 100 and above and negative numbers take
    // the general conversion, which gives the same decimal form.
    if (n >= 0 && n < 10) {
      *p++ = static_cast<char>('0' + n);
    } else if (n >= 10 && n < 100) {
      *p++ = static_cast<char>('0' + n / 10);
      *p++ = static_cast<char>('0' + n % 10);
    } else {
      p = std::to_chars(p, buffer + sizeof(buffer), n).ptr;
    }
  }
  // The view points into the caller's buffer and no closing zero is written: it holds until the
  // buffer is reused or goes out of scope.
  return std::string_view(buffer, p);
}

} // namespace

std::string_view native_position_key(const quelm::ASTNode& record, PositionKeyBuffer& buffer) {
  const auto& s = record.span;
  // The order start line, start column, stop line, stop column is what the other overload relies
  // on, since a terminal's key takes just the first two.
  const std::int32_t span[4] = {s.start_line, s.start_column, s.stop_line, s.stop_column};
  return native_position_key(record.class_name == "Terminal", span, buffer);
}

std::string_view native_position_key(bool terminal, const std::int32_t (&span)[4],
                                     PositionKeyBuffer& buffer) {
  if (terminal)
    return joined_key(buffer, "terminal", span, 2);
  return joined_key(buffer, "rule", span, 4);
}

// The kinds are tried in turn and the first that fits decides. A text is its own key, so the text
// "5" and the integer 5 get the same key, and so the same identity.
std::string position_key(const ParseNode& ctx) {
  if (ctx.is_none())
    return "NONE";
  if (const auto* i = ctx.integer())
    return std::to_string(*i);
  if (const auto* b = ctx.boolean()) // a boolean counts as the integer 1 or 0
    return *b ? "1" : "0";
  if (const auto* t = ctx.text())
    return *t;
  if (const auto* n = ctx.native()) {
    // The buffer lives on this stack frame, so the view into it must be copied into a string
    // before returning.
    PositionKeyBuffer buffer;
    return std::string(native_position_key(*n, buffer));
  }
  throw std::invalid_argument("not a node of the native tree");
}

std::string native_hash_of_key(std::string_view key) {
  // "ID_" and alphanum_hash(key): the leading eight digits of the key's SHA-256 written in the
  // 32 letters of its alphabet. Every node's identity is one, so the digits are read straight from
  // the digest's bits, five a digit, rather than by writing out all of them.
  static_assert(shared::ALPHANUM_HASH_ALPHABET.size() == 32);
  constexpr std::size_t kDigits = 8;
  const shared::Sha256Bytes digest = shared::sha256_bytes(key);
  const unsigned char* bytes = digest.data();
  const std::size_t size = digest.size();
  std::size_t first = 0;
  // The digest is read as one big-endian number, whose digits start at its highest set bit;
  // leading zero bytes therefore do not count.
  while (first < size && bytes[first] == 0)
    ++first;
  const std::size_t bits =
      first == size ? 0
                    : (size - first - 1) * 8 + std::bit_width(static_cast<unsigned>(bytes[first]));
  // Rounds up, since a partly filled group of five bits is still a digit: 256 bits give 260 / 5 =
  // 52 digits.
  const std::size_t digits = (bits + 4) / 5;
  if (digits < kDigits) // a digest this small repeats its digits: the general form writes them
    return "ID_" + shared::alphanum_hash(key);
  // The eight leading digits are the 40 bits from bit 5 * (digits - 8) up (bits above the
  // highest set one read as zero): at most six bytes, read once into one word.
  const std::size_t low = 5 * (digits - kDigits);
  const std::size_t low_byte = low / 8; // bytes counted from the least significant end
  const std::size_t high_byte = std::min((low + 5 * kDigits - 1) / 8, size - 1);
  std::uint64_t window = 0;
  // Goes from high_byte down to low_byte, both included; testing before the decrement lets the
  // unsigned index stop at zero without wrapping.
  for (std::size_t j = high_byte + 1; j-- > low_byte;)
    window = (window << 8) | bytes[size - 1 - j];
  window >>= low % 8;
  std::string out(3 + kDigits, 'I');
  out[1] = 'D';
  out[2] = '_';
  // The first digit comes from the top five bits, shifted down by 35, and the last from the lowest
  // five, not shifted.
  for (std::size_t k = 0; k < kDigits; ++k)
    out[3 + k] = shared::ALPHANUM_HASH_ALPHABET[(window >> (5 * (kDigits - 1 - k))) & 31U];
  return out;
}

// Both steps stand inside the try, so a node of no known kind, which position_key refuses with
// invalid_argument, also ends as ERROR-IN-GET-HASH with the node's repr in the message.
std::string get_hash_native(const ParseNode& ctx) {
  std::string key;
  try {
    key = position_key(ctx);
    return native_hash_of_key(key);
  } catch (const std::exception& e) {
    throw shared::ApplicationException("ERROR-IN-GET-HASH", "A problem happened in get_hash(ctx=" +
                                                                ctx.repr() + "): e=" + e.what());
  }
}

// An absent node gives no text, which callers can tell from an empty one; an integer or boolean
// node is an error.
std::optional<std::string> get_text_native(const ParseNode& ctx, bool escaped) {
  if (ctx.is_none())
    return std::nullopt;
  std::string text;
  if (const auto* n = ctx.native())
    text = remove_quotes(n->value.view());
  else if (const auto* t = ctx.text())
    text = remove_quotes(*t);
  else
    throw shared::ApplicationException("ERROR-WHILE-GETTING-TEXT-FROM-CTX",
                                       "Error while getting text from ctx: ctx=" + ctx.repr() +
                                           ". e=the node has no text.");
  // Escaping comes after the quotes are removed: the other way round, the enclosing quotes would
  // already be &quot; and would stay in the text.
  if (escaped)
    return escape_node_text(std::move(text));
  return text;
}

std::optional<std::string> get_class_name_native(const ParseNode& ctx) {
  if (ctx.is_none())
    return std::nullopt;
  if (const auto* n = ctx.native())
    return n->class_name;
  // Plain texts, integers and booleans have no class of their own; only an absent node gives no
  // name at all.
  return "UnknownClassName";
}

std::string raise_if_feature_used_still_id_native(const std::string& value,
                                                  const IssuedIds& issued) {
  return still_id_check(value, issued);
}

value::Value source_span_to_dict(const quelm::SourceSpan& span) {
  value::Value out = value::Value::dict();
  out.setitem("start_column", static_cast<std::int64_t>(span.start_column));
  out.setitem("start_index", static_cast<std::int64_t>(span.start_index));
  out.setitem("start_line", static_cast<std::int64_t>(span.start_line));
  out.setitem("stop_column", static_cast<std::int64_t>(span.stop_column));
  out.setitem("stop_index", static_cast<std::int64_t>(span.stop_index));
  out.setitem("stop_line", static_cast<std::int64_t>(span.stop_line));
  return out;
}

namespace {
// The branch is chosen at compile time because shared texts must first be turned into plain
// strings, while other element types, such as flags, go into a value directly.
template <class V> value::Value map_value(const quelm::RecordMap<V>& m) {
  value::Value out = value::Value::dict();
  for (const auto& [k, v] : m) {
    if constexpr (std::is_same_v<V, quelm::SharedText>)
      out.setitem(k.str(), value::Value(v.str()));
    else
      out.setitem(k.str(), value::Value(v));
  }
  return out;
}
value::Value list_value(const std::vector<std::string>& items) {
  value::Value out = value::Value::list();
  for (const auto& s : items)
    out.items().push_back(value::Value(s));
  return out;
}
} // namespace

// Does not walk the tree: the parent and the children's order are written as texts, so the depth
// of the result does not grow with the depth of the syntax tree.
value::Value ast_node_to_dict(const quelm::ASTNode& node) {
  value::Value out = value::Value::dict();
  out.setitem("attribute_is_terminal", map_value(node.attribute_is_terminal));
  out.setitem("attribute_is_vector", map_value(node.attribute_is_vector));
  out.setitem("attribute_values", map_value(node.attribute_values));
  out.setitem("child_count", static_cast<std::int64_t>(node.child_count));
  out.setitem("children_order", list_value(node.children_order));
  out.setitem("class_name", node.class_name.str());
  out.setitem("hash", node.hash.str());
  out.setitem("input_stream", node.input_stream.str());
  out.setitem("leading_comments", list_value(node.leading_comments));
  out.setitem("method_is_terminal", map_value(node.method_is_terminal));
  out.setitem("method_is_vector", map_value(node.method_is_vector));
  out.setitem("method_values", map_value(node.method_values));
  out.setitem("parent", node.parent.str());
  out.setitem("path", list_value(node.path));
  out.setitem("rule_index", static_cast<std::int64_t>(node.rule_index));
  out.setitem("span", source_span_to_dict(node.span));
  out.setitem("trailing_comments", list_value(node.trailing_comments));
  out.setitem("value", node.value.str());
  return out;
}

namespace {

value::Value hidden_token_to_dict(const quelm::HiddenToken& token) {
  value::Value out = value::Value::dict();
  out.setitem("channel", static_cast<std::int64_t>(token.channel));
  out.setitem("span", source_span_to_dict(token.span));
  out.setitem("text", token.text);
  out.setitem("type", static_cast<std::int64_t>(token.type));
  return out;
}

value::Value parse_error_to_dict(const quelm::ParseError& error) {
  value::Value out = value::Value::dict();
  out.setitem("code", error.code);
  out.setitem("column", static_cast<std::int64_t>(error.column));
  out.setitem("expected_tokens", error.expected_tokens);
  out.setitem("line", static_cast<std::int64_t>(error.line));
  out.setitem("message", error.message);
  out.setitem("offending_symbol", error.offending_symbol);
  out.setitem("rule_stack", error.rule_stack);
  out.setitem("start_index", static_cast<std::int64_t>(error.start_index));
  out.setitem("stop_index", static_cast<std::int64_t>(error.stop_index));
  return out;
}

// The last branch takes ParseError by elimination. A further alternative in NativeStruct::Record
// would land there as well, so it needs a branch of its own.
value::Value record_to_dict(const NativeStruct::Record& record) {
  return std::visit(
      [](const auto& r) -> value::Value {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, quelm::ASTNode>)
          return ast_node_to_dict(r);
        else if constexpr (std::is_same_v<R, quelm::SourceSpan>)
          return source_span_to_dict(r);
        else if constexpr (std::is_same_v<R, quelm::HiddenToken>)
          return hidden_token_to_dict(r);
        else
          return parse_error_to_dict(r);
      },
      record);
}

// A native record of another kind, such as a span, is not a node, although it is held by the same
// class.
bool is_ast_node(const value::Value& v) {
  const auto record = v.object_as<NativeStruct>();
  return record && record->ast_node() != nullptr;
}

// The payload a container value shares with its copies: what makes two values the same container.
const void* container_identity(const value::Value& v) {
  if (v.is_dict())
    return &v.as_dict();
  if (v.is_sequence())
    return &v.items();
  if (v.is_set())
    return &v.as_set();
  // Null is left for values that are no container; find_ast_nodes has turned those away before it
  // asks.
  return v.is_object() ? v.as_object().get() : nullptr;
}

} // namespace

// Converts every node on every call, so iteration and repr, which go through here, cost the whole
// list each time. Changing the result does not reach the shared records.
value::Value NativeNodeList::dicts() const {
  value::Value out = value::Value::list();
  if (!nodes_)
    return out;
  out.items().reserve(nodes_->size());
  for (const quelm::ASTNode& node : *nodes_)
    out.items().push_back(ast_node_to_dict(node));
  return out;
}

std::optional<value::Value> NativeNodeList::getattr(std::string_view name) const {
  if (name != "to_json")
    return std::nullopt;
  // The returned function holds the list itself, so it can still be called after the value it was
  // read from is gone. This needs the list to be owned by a shared_ptr.
  auto self = std::static_pointer_cast<const NativeNodeList>(shared_from_this());
  return value::Value::function("to_json",
                                [self](const value::CallArgs&) { return self->dicts(); });
}

std::optional<value::Value> NativeNodeList::getitem(const value::Value& key) const {
  if (!key.is_int() || key.is_big_int())
    throw value::TypeError("list indices must be integers or slices, not " +
                           std::string(key.type_name()));
  // A negative index counts from the end: with three nodes -1 becomes 2, while -4 becomes -1 and
  // is refused.
  const auto size = static_cast<std::int64_t>(len().value_or(0));
  std::int64_t i = key.as_int();
  if (i < 0)
    i += size;
  if (i < 0 || i >= size)
    throw value::IndexError("list index out of range");
  // Converts just the node asked for. Without records the length is 0 and each index has been
  // refused above, so nodes_ is not null here.
  return ast_node_to_dict((*nodes_)[static_cast<std::size_t>(i)]);
}

std::string NativeStruct::type_name() const {
  // The names stand in the order of the alternatives of Record, whose index picks one; a change to
  // either list must be made in both.
  static constexpr const char* kNames[] = {"ASTNode", "SourceSpan", "HiddenToken", "ParseError"};
  return kNames[record_.index()];
}

std::optional<value::Value> NativeStruct::getattr(std::string_view name) const {
  // One attribute costs the conversion of the whole record. The value comes from that temporary
  // mapping, so changing it leaves the record as it was.
  const value::Value fields = record_to_dict(record_);
  if (const value::Value* field = fields.as_dict().find(name))
    return *field;
  return std::nullopt;
}

std::string NativeStruct::repr() const {
  return "<native_syntax." + type_name() + " object>";
}

value::Value native_struct(NativeStruct::Record record) {
  return value::Value(std::make_shared<NativeStruct>(std::move(record)));
}

value::Value ast_node_to_dict(const value::Value& record) {
  const auto native = record.object_as<NativeStruct>();
  if (!native)
    throw value::TypeError("ast_node_to_dict() needs a native record, not " +
                           std::string(record.type_name()));
  return record_to_dict(native->record());
}

bool _is_native_struct(const value::Value& obj) {
  if (obj.is_none() || obj.is_bool() || obj.is_int() || obj.is_float() || obj.is_str() ||
      obj.is_enum() || obj.is_bytes() || obj.is_callable())
    return false;
  return obj.object_as<NativeStruct>() != nullptr;
}

std::vector<std::pair<std::string, value::Value>> find_ast_nodes(const value::Value& obj,
                                                                 const std::string& path) {
  // Depth first with an explicit stack, so that deep nesting cannot exhaust the call stack. Each
  // visited value keeps only its own step of the path and its parent's index; a path is spelled
  // out only for a node found, so the work stays linear in the size of the searched value. The
  // containers on the way down are kept to refuse one that holds itself.
  struct Segment {
    // An index rather than a pointer, because `segments` grows during the search and may move its
    // elements.
    std::size_t parent;
    std::string piece;
    // Decides whether a key needs a dot: "a" directly under an empty path is "a", and "b" below it
    // is ".b".
    bool empty; // the whole path up to here is empty
  };
  struct Step {
    value::Value value;
    std::size_t segment;
    const void* leaving = nullptr; // set on the marker that closes a container
  };
  constexpr std::size_t kNoParent = static_cast<std::size_t>(-1);
  std::vector<Segment> segments{{kNoParent, path, path.empty()}};
  // Climbs from a segment to the root and joins the pieces in reverse: ".b", "[0]", "a" give
  // "a[0].b".
  auto spell = [&](std::size_t at) {
    std::vector<const std::string*> pieces;
    for (; at != kNoParent; at = segments[at].parent)
      pieces.push_back(&segments[at].piece);
    std::string out;
    for (auto it = pieces.rbegin(); it != pieces.rend(); ++it)
      out += **it;
    return out;
  };
  std::vector<std::pair<std::string, value::Value>> found;
  std::vector<Step> steps{{obj, 0}};
  std::unordered_set<const void*> open;
  while (!steps.empty()) {
    // Taken out of the stack first: pushing the children below may move the stack's elements, and
    // `v` refers to this local copy.
    Step step = std::move(steps.back());
    steps.pop_back();
    if (step.leaving) {
      open.erase(step.leaving);
      continue;
    }
    const value::Value& v = step.value;
    if (is_ast_node(v)) {
      found.emplace_back(spell(step.segment), v);
      continue;
    }
    if (v.is_bool() || v.is_int() || v.is_str() || v.is_enum())
      continue;
    if (!v.is_dict() && !v.is_sequence() && !v.is_set() &&
        !(v.is_object() && v.as_object()->iterate().has_value()))
      throw shared::ApplicationException("UNKNOWN-OBJECT", "Unknown object: " + v.str());
    const void* id = container_identity(v);
    // A failed insert means this container is among its own ancestors. The same container met
    // twice side by side is allowed, since its marker removes it after the first visit.
    if (!open.insert(id).second)
      throw shared::ApplicationException("CYCLIC-OBJECT", "Cyclic object: the value at '" +
                                                              spell(step.segment) +
                                                              "' holds itself");
    steps.push_back({value::Value(), 0, id}); // closes the container after its children
    // Counted after the marker is pushed, so the reversal below leaves the marker beneath the
    // children.
    const std::size_t first_child = steps.size();
    if (v.is_dict()) {
      const bool empty = segments[step.segment].empty;
      for (auto& [key, item] : v.as_dict().entries()) {
        const std::string text = key.str();
        // An empty key under an empty path keeps the path empty, so the next key down still gets
        // no leading dot.
        segments.push_back({step.segment, empty ? text : "." + text, empty && text.empty()});
        steps.push_back({item, segments.size() - 1});
      }
    } else {
      const value::Value::List items = v.iterate();
      for (std::size_t i = 0; i < items.size(); ++i) {
        segments.push_back({step.segment, "[" + std::to_string(i) + "]", false});
        steps.push_back({items[i], segments.size() - 1});
      }
    }
    // Pushed in order, the children must leave the stack in order.
    std::reverse(steps.begin() + static_cast<std::ptrdiff_t>(first_child), steps.end());
  }
  return found;
}

} // namespace tarnvale::parser
