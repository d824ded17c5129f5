#include "ast_member_tables.h"

#include <atomic>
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
// list reads as the compact JSON array of the identity texts.
void append_identity(std::string& out, const antlr4::tree::ParseTree* node) {
  out += '"';
  out += ASTBuilder::getNodeHash(node);
  out += '"';
}

std::string identity_list(const std::vector<antlr4::tree::ParseTree*>& nodes) {
  std::string out;
  out.reserve(2 + nodes.size() * 20);
  out += '[';
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i != 0) {
      out += ',';
    }
    append_identity(out, nodes[i]);
  }
  out += ']';
  return out;
}

std::string identity_list(const antlr4::tree::ParseTree* node) {
  std::string out;
  out.reserve(20);
  out += '[';
  append_identity(out, node);
  out += ']';
  return out;
}

// Built with the library, before any parse can run.
[[maybe_unused]] const NameTable& attribute_table = attribute_names_by_context();
[[maybe_unused]] const NameTable& method_table = method_names_by_context();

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

NodeKind kind_of(const antlr4::tree::ParseTree& node) {
  thread_local std::unordered_map<const std::type_info*, NodeKind> by_class;
  const std::type_info& type = typeid(node);
  if (const auto known = by_class.find(&type); known != by_class.end()) {
    return known->second;
  }
  NodeKind kind = NodeKind::Other;
  if (dynamic_cast<const antlr4::ParserRuleContext*>(&node) != nullptr) {
    kind = NodeKind::Rule;
  } else if (dynamic_cast<const antlr4::tree::ErrorNode*>(&node) != nullptr) {
    kind = NodeKind::Error;
  } else if (dynamic_cast<const antlr4::tree::TerminalNode*>(&node) != nullptr) {
    kind = NodeKind::Terminal;
  }
  by_class.emplace(&type, kind);
  return kind;
}

const ContextReaders* readers_for(const antlr4::ParserRuleContext& node) {
  // A class is looked up by the address of its type record first: a type index hashes and
  // compares the mangled name, which costs more than the rest of a node's export. Each thread
  // keeps its own such cache, so none is shared or locked.
  thread_local std::unordered_map<const std::type_info*, const ContextReaders*> by_address;
  const std::type_info& type = typeid(node);
  if (const auto cached = by_address.find(&type); cached != by_address.end()) {
    return cached->second;
  }
  const auto& table = readers_by_type();
  auto it = table.find(std::type_index(type));
  const ContextReaders* found = it == table.end() ? nullptr : it->second;
  by_address.emplace(&type, found);
  return found;
}

void record_rule_member(const char* name, antlr4::ParserRuleContext* child, ASTNode& out) {
  if (child == nullptr) {
    return;
  }
  out.attribute_is_vector.insert_or_assign(name, false);
  out.attribute_is_terminal.insert_or_assign(name, false);
  out.attribute_values.insert_or_assign(name, identity_list(child));
}

void record_list_member(const char* name, const std::vector<antlr4::ParserRuleContext*>& children,
                        ASTNode& out) {
  if (children.empty()) {
    return;
  }
  out.attribute_is_vector.insert_or_assign(name, true);
  out.attribute_is_terminal.insert_or_assign(name, false);
  out.attribute_values.insert_or_assign(
      name, identity_list(std::vector<antlr4::tree::ParseTree*>(children.begin(), children.end())));
}

void record_token_member(antlr4::ParserRuleContext* node, const char* name, antlr4::Token* token,
                         ASTNode& out) {
  if (token == nullptr) {
    return;
  }
  out.attribute_is_vector.insert_or_assign(name, false);
  out.attribute_is_terminal.insert_or_assign(name, true);
  for (auto* child : node->children) {
    auto* terminal = as_terminal(child);
    if (terminal != nullptr && terminal->getSymbol() == token) {
      out.attribute_values.insert_or_assign(name, identity_list(terminal));
      return;
    }
  }
  out.attribute_values.insert_or_assign(name, "[]");
}

void record_single_accessor(const char* name, bool terminal, antlr4::tree::ParseTree* child,
                            ASTNode& out) {
  out.method_is_vector.insert_or_assign(name, false);
  out.method_is_terminal.insert_or_assign(name, terminal);
  if (child != nullptr) {
    out.method_values.insert_or_assign(name, identity_list(child));
  }
}

void record_list_accessor(const char* name, const std::vector<antlr4::tree::ParseTree*>& children,
                          ASTNode& out) {
  out.method_is_vector.insert_or_assign(name, true);
  out.method_is_terminal.insert_or_assign(name, false);
  if (!children.empty()) {
    out.method_values.insert_or_assign(name, identity_list(children));
  }
}

namespace {

thread_local ChildScan::Kinds* active_scan = nullptr;

bool flags_in_place(const ChildScan::Kinds& kinds) {
  return &kinds == active_scan && kinds.flags_in_place;
}

void sort_children(antlr4::ParserRuleContext* node, ChildScan::Kinds& kinds) {
  kinds.node = node;
  kinds.flags_in_place = false;
  kinds.terminals.assign(node->children.size(), nullptr);
  kinds.rules.assign(node->children.size(), nullptr);
  for (std::size_t i = 0; i < node->children.size(); ++i) {
    antlr4::tree::ParseTree* child = node->children[i];
    if (auto* rule = as_rule(child)) {
      kinds.rules[i] = rule;
    } else {
      kinds.terminals[i] = as_terminal(child);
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

void record_token_accessor(const char* name, std::size_t type, antlr4::ParserRuleContext* node,
                           ASTNode& out) {
  ChildScan::Kinds local;
  const ChildScan::Kinds& kinds = kinds_of(node, local);
  antlr4::tree::ParseTree* found = nullptr;
  for (std::size_t i = 0; i < kinds.terminals.size(); ++i) {
    antlr4::tree::TerminalNode* terminal = kinds.terminals[i];
    if (terminal != nullptr && terminal->getSymbol()->getType() == type) {
      found = terminal;
      break;
    }
  }
  if (!flags_in_place(kinds)) {
    record_single_accessor(name, true, found, out);
  } else if (found != nullptr) {
    out.method_values.insert_or_assign(name, identity_list(found));
  }
}

void record_rule_accessor(const char* name, std::size_t rule, antlr4::ParserRuleContext* node,
                          ASTNode& out) {
  ChildScan::Kinds local;
  const ChildScan::Kinds& kinds = kinds_of(node, local);
  antlr4::tree::ParseTree* found = nullptr;
  for (antlr4::ParserRuleContext* child : kinds.rules) {
    if (child != nullptr && child->getRuleIndex() == rule) {
      found = child;
      break;
    }
  }
  if (!flags_in_place(kinds)) {
    record_single_accessor(name, false, found, out);
  } else if (found != nullptr) {
    out.method_values.insert_or_assign(name, identity_list(found));
  }
}

void record_rule_list_accessor(const char* name, std::size_t rule, antlr4::ParserRuleContext* node,
                               ASTNode& out) {
  ChildScan::Kinds local;
  const ChildScan::Kinds& kinds = kinds_of(node, local);
  std::vector<antlr4::tree::ParseTree*> found;
  for (antlr4::ParserRuleContext* child : kinds.rules) {
    if (child != nullptr && child->getRuleIndex() == rule) {
      found.push_back(child);
    }
  }
  if (!flags_in_place(kinds)) {
    record_list_accessor(name, found, out);
  } else if (!found.empty()) {
    out.method_values.insert_or_assign(name, identity_list(found));
  }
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
  for (const auto& reader : readers.methods) {
    reader.read(node, scratch);
  }
  auto* fresh =
      new MethodFlags{std::vector<std::pair<std::string, bool>>(scratch.method_is_vector.begin(),
                                                                scratch.method_is_vector.end()),
                      std::vector<std::pair<std::string, bool>>(scratch.method_is_terminal.begin(),
                                                                scratch.method_is_terminal.end())};
  const MethodFlags* expected = nullptr;
  if (slot.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
    return *fresh;
  }
  delete fresh;
  return *expected;
}

} // namespace detail
} // namespace quelm
