#include "ast_member_tables.h"

#include <cxxabi.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <typeinfo>
#include <unordered_map>

#include "ast_builder.h"

namespace quelm {
namespace {

NameTable build_table(bool attributes) {
  NameTable table;
  for (const auto& entry : detail::context_readers()) {
    const auto& readers = attributes ? entry.attributes : entry.methods;
    if (readers.empty()) {
      continue;
    }
    std::vector<std::string> names;
    names.reserve(readers.size());
    for (const auto& reader : readers) {
      names.emplace_back(reader.name);
    }
    table.emplace(entry.class_name, std::move(names));
  }
  return table;
}

const std::unordered_map<std::type_index, const detail::ContextReaders*>& readers_by_type() {
  static const auto table = [] {
    std::unordered_map<std::type_index, const detail::ContextReaders*> map;
    for (const auto& entry : detail::context_readers()) {
      map.emplace(entry.type, &entry);
    }
    return map;
  }();
  return table;
}

// Appends `"<identity>"` of `node`: identities are hexadecimal, so nothing needs escaping and the
// list reads as the compact JSON array of the identity texts. Written in one piece: the export
// writes a list for nearly every member of every node.
void append_identity(std::string& out, const antlr4::tree::ParseTree* node) {
  char buffer[detail::NODE_HASH_ROOM + 2];
  char* end = buffer + sizeof(buffer);
  *--end = '"';
  char* begin = detail::write_node_hash(node, end);
  *--begin = '"';
  out.append(begin, static_cast<std::size_t>(end + 1 - begin));
}

template <typename T> void append_identity_list(std::string& out, const std::vector<T*>& nodes) {
  out += '[';
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i != 0) {
      out += ',';
    }
    append_identity(out, nodes[i]);
  }
  out += ']';
}

void append_identity_list(std::string& out, const antlr4::tree::ParseTree* node) {
  char buffer[detail::NODE_HASH_ROOM + 4];
  char* end = buffer + sizeof(buffer);
  *--end = ']';
  *--end = '"';
  char* begin = detail::write_node_hash(node, end);
  *--begin = '"';
  *--begin = '[';
  out.append(begin, static_cast<std::size_t>(buffer + sizeof(buffer) - begin));
}

template <typename T> SharedText identity_list(const T& nodes) {
  std::string out;
  append_identity_list(out, nodes);
  return SharedText(std::move(out));
}

thread_local detail::MemberSink* active_sink = nullptr;

// Writes one member or accessor value into the active sink.
template <typename T>
void sink_entry(std::vector<detail::MemberSink::Entry>& entries, const char* name, const T& nodes,
                bool is_vector, bool is_terminal) {
  detail::MemberSink& sink = *active_sink;
  const std::size_t offset = sink.texts.size();
  append_identity_list(sink.texts, nodes);
  entries.push_back({name, offset, sink.texts.size() - offset, is_vector, is_terminal});
}

} // namespace

const NameTable& attribute_names_by_context() {
  static const NameTable table = build_table(true);
  return table;
}

const NameTable& method_names_by_context() {
  static const NameTable table = build_table(false);
  return table;
}

namespace detail {

namespace {

// The context class name without namespace and "Context", as the type record spells it.
std::string demangled_class_name(const std::type_info& type) {
  const char* stored = type.name();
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

struct KnownClass {
  ClassInfo info;
};

// Installs `fresh` in `slot` unless another thread was first; returns the text in place.
const std::string& install_text(std::atomic<const std::string*>& slot, const std::string* fresh) {
  const std::string* expected = nullptr;
  if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    return *fresh;
  }
  delete fresh;
  return *expected;
}

// The texts kept for the process that records share: the names of the readers of the generated
// classes. Never freed, so that a record may read them until the end.
struct ProcessNames {
  std::unordered_map<std::string_view, const std::string*> members;
};

const ProcessNames& process_names() {
  static const ProcessNames* names = [] {
    auto* made = new ProcessNames();
    for (const auto& entry : context_readers()) {
      for (const auto* readers : {&entry.attributes, &entry.methods}) {
        for (const auto& reader : *readers) {
          if (!made->members.contains(reader.name)) {
            const auto* name = new std::string(reader.name);
            made->members.emplace(*name, name);
          }
        }
      }
    }
    return made;
  }();
  return *names;
}

// The class name the records of a generated class carry, made when a node of the class is first
// met (a parse meets a few dozen of the grammar's few hundred classes) and kept for the process.
const std::string& generated_class_name(const ContextReaders& entry) {
  static auto* const names =
      new std::vector<std::atomic<const std::string*>>(context_readers().size());
  auto& slot = (*names)[static_cast<std::size_t>(&entry - context_readers().data())];
  if (const std::string* made = slot.load(std::memory_order_acquire)) {
    return *made;
  }
  return install_text(slot, new std::string(entry.class_name));
}

KnownClass describe(const antlr4::tree::ParseTree& node) {
  static const std::string* const terminal = new std::string("Terminal");
  static const std::string* const error = new std::string("Error");
  KnownClass known;
  known.info.type = &typeid(node);
  if (const auto* rule = dynamic_cast<const antlr4::ParserRuleContext*>(&node)) {
    known.info.kind = NodeKind::Rule;
    const auto& table = readers_by_type();
    const auto it = table.find(std::type_index(typeid(*rule)));
    known.info.readers = it == table.end() ? nullptr : it->second;
    known.info.class_name = known.info.readers != nullptr
                                ? RecordString::shared(generated_class_name(*known.info.readers))
                                : RecordString(demangled_class_name(typeid(*rule)));
  } else if (dynamic_cast<const antlr4::tree::ErrorNode*>(&node) != nullptr) {
    known.info.kind = NodeKind::Error;
    known.info.class_name = RecordString::shared(*error);
  } else {
    known.info.kind = dynamic_cast<const antlr4::tree::TerminalNode*>(&node) != nullptr
                          ? NodeKind::Terminal
                          : NodeKind::Other;
    known.info.class_name = RecordString::shared(*terminal);
  }
  return known;
}

} // namespace

const ClassInfo& class_info(const antlr4::tree::ParseTree& node) {
  // Asked once or twice per exported node: a slot per class in a small table addressed by the
  // type record's address answers without hashing a name or taking a lock; the classes met on
  // this thread stay in a map behind it (a tree has a few dozen classes, the grammar a few
  // hundred).
  // The slots are a plain array so that reading one costs no call to set the thread's copy up;
  // only a miss reaches the map. The type records of the generated classes lie side by side, a
  // few words apart: a slot per eight bytes of them keeps the classes of a tree in slots of their
  // own rather than taking one slot by turns.
  thread_local std::array<const ClassInfo*, 2048> slots{};
  thread_local std::unordered_map<const std::type_info*, KnownClass> known;
  const std::type_info& type = typeid(node);
  const std::size_t slot = (reinterpret_cast<std::uintptr_t>(&type) >> 3) % slots.size();
  if (const ClassInfo* hit = slots[slot]; hit != nullptr && hit->type == &type) {
    return *hit;
  }
  auto it = known.find(&type);
  if (it == known.end()) {
    it = known.emplace(&type, describe(node)).first;
  }
  slots[slot] = &it->second.info;
  return it->second.info;
}

SharedText member_name(const char* name) {
  // Asked once per member of every exported node: a small table by the address of the name's
  // literal answers without hashing the text.
  struct Slot {
    const char* literal = nullptr;
    SharedText name;
  };
  thread_local std::array<Slot, 1024> slots;
  Slot& slot = slots[(reinterpret_cast<std::uintptr_t>(name) >> 3) % slots.size()];
  if (slot.literal != name) {
    const auto& members = process_names().members;
    const auto it = members.find(name);
    slot.name = it != members.end() ? SharedText::borrow(*it->second) : SharedText(name);
    slot.literal = name;
  }
  return slot.name;
}

SinkScope::SinkScope(MemberSink* sink) : previous_(active_sink) {
  active_sink = sink;
}

SinkScope::~SinkScope() {
  active_sink = previous_;
}

void record_rule_member(const char* name, antlr4::ParserRuleContext* child, ASTNode& out) {
  if (child == nullptr) {
    return;
  }
  if (active_sink != nullptr) {
    sink_entry(active_sink->attributes, name, static_cast<antlr4::tree::ParseTree*>(child), false,
               false);
    return;
  }
  const SharedText key = member_name(name);
  out.attribute_is_vector.insert_or_assign(key, false);
  out.attribute_is_terminal.insert_or_assign(key, false);
  out.attribute_values.insert_or_assign(key, identity_list(child));
}

void record_list_member(const char* name, const std::vector<antlr4::ParserRuleContext*>& children,
                        ASTNode& out) {
  if (children.empty()) {
    return;
  }
  if (active_sink != nullptr) {
    sink_entry(active_sink->attributes, name, children, true, false);
    return;
  }
  const SharedText key = member_name(name);
  out.attribute_is_vector.insert_or_assign(key, true);
  out.attribute_is_terminal.insert_or_assign(key, false);
  out.attribute_values.insert_or_assign(key, identity_list(children));
}

void record_token_member(antlr4::ParserRuleContext* node, const char* name, antlr4::Token* token,
                         ASTNode& out) {
  if (token == nullptr) {
    return;
  }
  antlr4::tree::ParseTree* found = nullptr;
  for (auto* child : node->children) {
    auto* terminal = as_terminal(child);
    if (terminal != nullptr && terminal->getSymbol() == token) {
      found = terminal;
      break;
    }
  }
  if (active_sink != nullptr) {
    if (found != nullptr) {
      sink_entry(active_sink->attributes, name, found, false, true);
    } else {
      sink_entry(active_sink->attributes, name, std::vector<antlr4::tree::ParseTree*>(), false,
                 true);
    }
    return;
  }
  const SharedText key = member_name(name);
  out.attribute_is_vector.insert_or_assign(key, false);
  out.attribute_is_terminal.insert_or_assign(key, true);
  out.attribute_values.insert_or_assign(key,
                                        found != nullptr ? identity_list(found) : SharedText("[]"));
}

void record_single_accessor(const char* name, bool terminal, antlr4::tree::ParseTree* child,
                            ASTNode& out) {
  const SharedText key = member_name(name);
  out.method_is_vector.insert_or_assign(key, false);
  out.method_is_terminal.insert_or_assign(key, terminal);
  if (child != nullptr) {
    out.method_values.insert_or_assign(key, identity_list(child));
  }
}

void record_list_accessor(const char* name, const std::vector<antlr4::tree::ParseTree*>& children,
                          ASTNode& out) {
  const SharedText key = member_name(name);
  out.method_is_vector.insert_or_assign(key, true);
  out.method_is_terminal.insert_or_assign(key, false);
  if (!children.empty()) {
    out.method_values.insert_or_assign(key, identity_list(children));
  }
}

namespace {

thread_local ChildScan::Kinds* active_scan = nullptr;
// Set while accessor_shape runs a reader: the accessor helpers note their question here instead.
thread_local AccessorShape* active_probe = nullptr;

// Whether the helper runs for accessor_shape: then it notes its question and reads nothing.
bool probed(AccessorShape::Kind kind, std::size_t key) {
  if (active_probe == nullptr) {
    return false;
  }
  active_probe->kind = kind;
  active_probe->key = key;
  return true;
}

bool flags_in_place(const ChildScan::Kinds& kinds) {
  return &kinds == active_scan && kinds.flags_in_place;
}

void sort_children(antlr4::ParserRuleContext* node, ChildScan::Kinds& kinds) {
  kinds.node = node;
  kinds.flags_in_place = false;
  const std::size_t n = node->children.size();
  kinds.children.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    antlr4::tree::ParseTree* child = node->children[i];
    ChildScan::Kinds::Child& entry = kinds.children[i];
    entry.node = child;
    entry.key = 0;
    entry.identity = nullptr;
    entry.kind = child != nullptr ? kind_of(*child) : NodeKind::Other;
    if (entry.kind == NodeKind::Rule) {
      entry.key = static_cast<antlr4::ParserRuleContext*>(child)->getRuleIndex();
    } else if (entry.kind == NodeKind::Terminal || entry.kind == NodeKind::Error) {
      antlr4::Token* symbol = static_cast<antlr4::tree::TerminalNode*>(child)->getSymbol();
      entry.key = symbol != nullptr ? symbol->getType() : antlr4::Token::INVALID_TYPE;
    }
  }
}

// The sorted children of `node`: the live scan's when it is of this node, else sorted into
// `local`.
const ChildScan::Kinds& kinds_of(antlr4::ParserRuleContext* node, ChildScan::Kinds& local) {
  if (active_scan != nullptr && active_scan->node == node) {
    return *active_scan;
  }
  sort_children(node, local);
  return local;
}

// An accessor's value, its flags being in place already: into the sink while a tree is exported,
// else into the record.
template <typename T> void write_value(const char* name, const T& nodes, ASTNode& out) {
  if (active_sink != nullptr) {
    sink_entry(active_sink->methods, name, nodes, false, false);
  } else {
    out.method_values.insert_or_assign(member_name(name), identity_list(nodes));
  }
}

// `"<identity>"` of a scanned child: the identity the export gave it, or written again.
void append_child_identity(std::string& out, const ChildScan::Kinds::Child& child) {
  if (child.identity != nullptr) {
    out += '"';
    out += *child.identity;
    out += '"';
  } else {
    append_identity(out, child.node);
  }
}

// The value of a single accessor that found `child`, its flags being in place already.
void write_child_value(const char* name, const ChildScan::Kinds::Child& child, ASTNode& out) {
  if (active_sink == nullptr || child.identity == nullptr) {
    write_value(name, child.node, out);
    return;
  }
  detail::MemberSink& sink = *active_sink;
  const std::size_t offset = sink.texts.size();
  const std::string& identity = *child.identity;
  if (identity.size() > detail::NODE_HASH_ROOM) {
    write_value(name, child.node, out);
    return;
  }
  char buffer[detail::NODE_HASH_ROOM + 4];
  buffer[0] = '[';
  buffer[1] = '"';
  std::memcpy(buffer + 2, identity.data(), identity.size());
  const std::size_t size = identity.size() + 4;
  buffer[size - 2] = '"';
  buffer[size - 1] = ']';
  sink.texts.append(buffer, size);
  sink.methods.push_back({name, offset, size, false, false});
}

// The value of a list accessor, its flags being in place already: the identities of the rule
// children of `rule`, written from the scan without a list of them.
void write_rule_list(const char* name, std::size_t rule, const ChildScan::Kinds& kinds,
                     ASTNode& out) {
  if (active_sink == nullptr) {
    std::vector<antlr4::tree::ParseTree*> found;
    for (const auto& child : kinds.children) {
      if (child.kind == NodeKind::Rule && child.key == rule) {
        found.push_back(child.node);
      }
    }
    write_value(name, found, out);
    return;
  }
  detail::MemberSink& sink = *active_sink;
  const std::size_t offset = sink.texts.size();
  sink.texts += '[';
  bool first = true;
  for (const auto& child : kinds.children) {
    if (child.kind == NodeKind::Rule && child.key == rule) {
      if (!first) {
        sink.texts += ',';
      }
      first = false;
      append_child_identity(sink.texts, child);
    }
  }
  sink.texts += ']';
  sink.methods.push_back({name, offset, sink.texts.size() - offset, false, false});
}

} // namespace

ChildScan::ChildScan(antlr4::ParserRuleContext* node) : previous_(active_scan) {
  // The outermost scan of a thread reuses one buffer, so a node's scan allocates nothing.
  thread_local Kinds spare;
  kinds_ = previous_ == nullptr ? &spare : &own_;
  sort_children(node, *kinds_);
  active_scan = kinds_;
}

ChildScan::~ChildScan() {
  active_scan = previous_;
}

void ChildScan::identities(const std::string* identities) {
  for (auto& child : kinds_->children) {
    if (child.node != nullptr) {
      child.identity = identities++;
    }
  }
}

void record_token_accessor(const char* name, std::size_t type, antlr4::ParserRuleContext* node,
                           ASTNode& out) {
  if (probed(AccessorShape::Kind::Token, type)) {
    return;
  }
  ChildScan::Kinds local;
  const ChildScan::Kinds& kinds = kinds_of(node, local);
  const ChildScan::Kinds::Child* found = nullptr;
  for (const auto& child : kinds.children) {
    if ((child.kind == NodeKind::Terminal || child.kind == NodeKind::Error) && child.key == type) {
      found = &child;
      break;
    }
  }
  if (!flags_in_place(kinds)) {
    record_single_accessor(name, true, found != nullptr ? found->node : nullptr, out);
  } else if (found != nullptr) {
    write_child_value(name, *found, out);
  }
}

void record_rule_accessor(const char* name, std::size_t rule, antlr4::ParserRuleContext* node,
                          ASTNode& out) {
  if (probed(AccessorShape::Kind::Rule, rule)) {
    return;
  }
  ChildScan::Kinds local;
  const ChildScan::Kinds& kinds = kinds_of(node, local);
  const ChildScan::Kinds::Child* found = nullptr;
  for (const auto& child : kinds.children) {
    if (child.kind == NodeKind::Rule && child.key == rule) {
      found = &child;
      break;
    }
  }
  if (!flags_in_place(kinds)) {
    record_single_accessor(name, false, found != nullptr ? found->node : nullptr, out);
  } else if (found != nullptr) {
    write_child_value(name, *found, out);
  }
}

void record_rule_list_accessor(const char* name, std::size_t rule, antlr4::ParserRuleContext* node,
                               ASTNode& out) {
  if (probed(AccessorShape::Kind::RuleList, rule)) {
    return;
  }
  ChildScan::Kinds local;
  const ChildScan::Kinds& kinds = kinds_of(node, local);
  if (flags_in_place(kinds)) {
    // Written straight from the scan: most lists have one entry or none.
    bool any = false;
    for (const auto& child : kinds.children) {
      if (child.kind == NodeKind::Rule && child.key == rule) {
        any = true;
        break;
      }
    }
    if (any) {
      write_rule_list(name, rule, kinds, out);
    }
    return;
  }
  std::vector<antlr4::tree::ParseTree*> found;
  for (const auto& child : kinds.children) {
    if (child.kind == NodeKind::Rule && child.key == rule) {
      found.push_back(child.node);
    }
  }
  record_list_accessor(name, found, out);
}

AccessorShape accessor_shape(Reader read) {
  static antlr4::ParserRuleContext empty;
  AccessorShape shape;
  ASTNode scratch;
  // A reader of no known shape writes what it finds into `scratch`, never into a sink.
  const SinkScope into_record(nullptr);
  active_probe = &shape;
  read(&empty, scratch);
  active_probe = nullptr;
  return shape;
}

const MethodFlags& method_flags(const ContextReaders& readers, antlr4::ParserRuleContext* node) {
  static const auto slots = [] {
    // Never freed: a record may read its class's table until the process ends.
    auto* table = new std::unordered_map<const ContextReaders*, std::atomic<const MethodFlags*>>();
    for (const auto& entry : context_readers()) {
      (*table)[&entry];
    }
    return table;
  }();
  auto& slot = slots->at(&readers);
  if (const MethodFlags* flags = slot.load(std::memory_order_acquire)) {
    return *flags;
  }
  // Whether an accessor gives a list or a token is fixed by the class: the readers run once on
  // this node tell it for every node of the class.
  ASTNode scratch;
  {
    const SinkScope into_record(nullptr);
    for (const auto& reader : readers.methods) {
      reader.read(node, scratch);
    }
  }
  auto* fresh = new MethodFlags{
      RecordMap<bool>::Items(scratch.method_is_vector.begin(), scratch.method_is_vector.end()),
      RecordMap<bool>::Items(scratch.method_is_terminal.begin(), scratch.method_is_terminal.end())};
  const MethodFlags* expected = nullptr;
  if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    return *fresh;
  }
  delete fresh;
  return *expected;
}

} // namespace detail
} // namespace quelm
