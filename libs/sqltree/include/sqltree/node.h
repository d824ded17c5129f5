// The syntax-tree node: one generic node with a kind and ordered named arguments.
//
// An argument holds a node, a list of nodes, a text, a truth value or an integer. Children know
// their parent, the argument key under which they sit and their index in a list argument. Nodes are
// owned through std::shared_ptr; the parent link is weak. Attaching a node that already has a
// parent attaches a deep copy of it instead, so that a node is never shared between two places.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sqltree/errors.h"
#include "sqltree/kinds.h"

namespace sqltree {

// A cap on the nodes one thread makes, for callers that build trees from input whose size they
// cannot bound in advance: past `limit`, making a node throws NodeBudgetExceeded. No cap unless a
// caller sets one (and restores it). A caller may also have a counter of its own watched (the
// memory it holds): past `watched_limit`, making a node throws too.
struct NodeBudget {
  std::uint64_t made = 0;
  std::uint64_t limit = UINT64_MAX;
  const std::int64_t* watched = nullptr;
  std::int64_t watched_limit = INT64_MAX;
};
inline thread_local NodeBudget tl_node_budget;
class NodeBudgetExceeded : public std::exception {
public:
  const char* what() const noexcept override { return "sqltree node budget exceeded"; }
};

class Node;
using NodePtr = std::shared_ptr<Node>;
using NodeList = std::vector<NodePtr>;

// An argument value. monostate stands for an absent argument.
using Arg = std::variant<std::monostate, NodePtr, NodeList, std::string, bool, std::int64_t>;

struct GenerateOptions;

class Node : public std::enable_shared_from_this<Node> {
public:
  using ArgEntry = std::pair<std::string, Arg>;

  // Builds a node; the arguments are attached in the given order.
  static NodePtr make(Kind kind, std::vector<ArgEntry> args = {});

  Kind kind() const noexcept { return kind_; }
  const KindInfo& info() const { return kind_info(kind_); }
  std::string_view kind_name() const { return sqltree::kind_name(kind_); }
  const std::string& key() const { return info().key; }
  // Kind test that accepts sub-kinds: a Select is a Query, an EQ a Binary and a Predicate.
  bool is(Kind family) const { return kind_is(kind_, family); }
  template <class... K> bool is_any(K... families) const { return (is(families) || ...); }

  // --- arguments ---
  const std::vector<ArgEntry>& args() const noexcept { return args_; }
  // Inline, so that a key written as a literal at the call is compared as a constant.
  const Arg* arg(std::string_view key) const { // nullptr when absent
    for (const auto& entry : args_)
      if (same_key(entry.first, key))
        return &entry.second;
    return nullptr;
  }
  // True when the argument is present and not empty (no node, empty list, false are empty).
  bool has(std::string_view key) const {
    const Arg* a = arg(key);
    if (!a)
      return false;
    switch (a->index()) {
    case 0:
      return false;
    case 1:
      return *std::get_if<NodePtr>(a) != nullptr;
    case 2:
      return !std::get_if<NodeList>(a)->empty();
    case 4:
      return *std::get_if<bool>(a);
    default:
      return true;
    }
  }
  NodePtr node(std::string_view key) const { // nullptr unless a node
    const Arg* a = arg(key);
    if (const NodePtr* p = a ? std::get_if<NodePtr>(a) : nullptr)
      return *p;
    return nullptr;
  }
  const NodeList& list(std::string_view key) const { // empty unless a list
    const Arg* a = arg(key);
    if (const NodeList* l = a ? std::get_if<NodeList>(a) : nullptr)
      return *l;
    return empty_list();
  }
  NodePtr this_() const { return node("this"); }
  NodePtr expression() const { return node("expression"); }
  const NodeList& expressions() const { return list("expressions"); }
  // The text of an argument: a text as is; an Identifier, Literal or Var node's `this`; the name
  // of a Star or Null node; an integer in decimal; "" otherwise.
  std::string text(std::string_view key) const;
  // text() without a copy, valid while the argument stays: for an argument whose text is an
  // integer's decimal form (which is not stored) it is "".
  std::string_view text_view(std::string_view key) const { return text_of(key).view; }
  bool flag(std::string_view key) const; // a truth value (or Boolean node) that is true
  std::optional<std::int64_t> integer(std::string_view key) const;

  // Sets an argument. With an index the value (a node) replaces item `index` of a list argument
  // (appended when index equals the size). An absent value (monostate, or a null NodePtr) removes
  // the argument, or the list item at `index`. A key the kind does not declare
  // (kind_info(kind).args) throws Error(kErrBadArgument), so make() refuses it too.
  Node& set(std::string_view key, Arg value, std::optional<std::size_t> index = std::nullopt);
  Node& append(std::string_view key, NodePtr child);
  // Removes an argument; returns whether it was present.
  bool remove(std::string_view key);

  // --- tree links ---
  NodePtr parent() const { return parent_.lock(); }
  const std::string& arg_key() const noexcept { return arg_key_; }
  std::optional<std::size_t> index() const noexcept { return index_; }
  NodePtr root();
  std::size_t depth() const;
  // Levels of the subtree rooted here (1 for a leaf). Attaching a child raises it, and its
  // ancestors' where needed; detaching one does not lower it, so it bounds the height from above.
  // Walks that recurse over a tree can test it before they start.
  std::uint32_t height() const noexcept { return height_; }
  // The nearest ancestor of one of the given kinds, or nullptr.
  NodePtr find_ancestor(std::initializer_list<Kind> kinds) const;

  // Puts `other` in this node's place in its parent and returns it (its copy when it had a parent
  // of its own). A root is left alone and `other` is returned. A null `other` removes this node.
  NodePtr replace(NodePtr other);
  // Removes this node from its parent and returns it.
  NodePtr pop();

  // --- traversal ---
  NodePtr copy() const; // deep copy without parent
  // Every node of the subtree including this one; breadth-first unless bfs is false (pre-order).
  std::vector<NodePtr> walk(bool bfs = true);
  // The first (breadth-first) node, the root included, of one of the kinds.
  NodePtr find(std::initializer_list<Kind> kinds, bool bfs = true);
  std::vector<NodePtr> find_all(std::initializer_list<Kind> kinds, bool bfs = true);
  NodePtr find_if(const std::function<bool(const Node&)>& pred, bool bfs = true);
  // Pre-order rewrite: `fn` returns a replacement (or the node itself); replaced nodes are not
  // descended into. With copy the tree is copied first. Returns the new root.
  NodePtr transform(const std::function<NodePtr(const NodePtr&)>& fn, bool copy = true);

  // Direct child nodes in argument order (list items in order).
  NodeList children() const;
  // Calls `fn` with each direct child in the order of children(), without making the list.
  template <class Fn> void for_each_child(Fn&& fn) const {
    for (const auto& entry : args_) {
      if (const auto* child = std::get_if<NodePtr>(&entry.second)) {
        if (*child)
          fn(*child);
      } else if (const auto* list = std::get_if<NodeList>(&entry.second)) {
        for (const NodePtr& c : *list)
          if (c)
            fn(c);
      }
    }
  }
  // The innermost node below any parentheses (this node when it is not a Paren).
  NodePtr unnest();
  // The aliased expression of an Alias, else this node.
  NodePtr unalias();
  // Projections of a query: a Select's expressions; for a set operation those of its leftmost
  // query; for a Subquery those of the query inside. Empty for other kinds.
  NodeList selects() const;
  // The output names of the projections (empty names left out).
  std::vector<std::string> named_selects() const;
  // The CTE nodes of a query's WITH clause.
  NodeList ctes() const;

  // --- names ---
  std::string name() const;  // text("this"), or the name of the innermost part for Column/Dot/Table
  std::string alias() const; // the alias text (TableAlias name or alias identifier)
  std::string alias_or_name() const { return alias().empty() ? name() : alias(); }
  std::string output_name() const; // the column name a projection would get, "" if none
  bool is_string() const;          // a string literal
  bool is_number() const;          // a number literal (or a negated one)
  bool is_int() const;             // a number literal holding an integer
  bool is_star() const;            // * or a column of *
  // For DataType nodes: the type is one of the names (upper case: "ARRAY", "DECIMAL"); for Cast
  // nodes the target type is. False for other kinds.
  bool is_type(std::initializer_list<std::string_view> types) const;
  // Whether the node is of the given DataType: the same type name, and the same whole type when
  // `data_type` has parameters or member types. A DataType compares itself, a Cast its target,
  // any other node its annotated type.
  bool is_type(const Node& data_type) const;

  // The annotated type (a DataType node, not part of the tree), set by cast() and by analyses;
  // null when unknown. Copies keep it; equality ignores it.
  const NodePtr& type() const noexcept { return type_; }
  void set_type(NodePtr data_type) { type_ = std::move(data_type); }

  // Structural equality: same kinds and equal arguments (key order not significant).
  bool equals(const Node& other) const;
  std::size_t hash() const;

  // SQL text in a registered dialect ("" is the default dialect).
  std::string sql(std::string_view dialect = "", bool pretty = false) const;
  std::string sql(std::string_view dialect, const GenerateOptions& options) const;

  // --- fluent query building (sqlglot style; each returns the built node, a copy by default) ---
  NodePtr select(const NodeList& projections, bool append = true, bool copy = true);
  NodePtr from_(NodePtr source, bool copy = true);
  NodePtr where(const NodeList& conditions, bool append = true, bool copy = true);
  NodePtr having(const NodeList& conditions, bool append = true, bool copy = true);
  NodePtr group_by(const NodeList& keys, bool append = true, bool copy = true);
  NodePtr order_by(const NodeList& keys, bool append = true, bool copy = true);
  // `kind` is e.g. "LEFT", "INNER", "CROSS"; `on` may be null.
  NodePtr join(NodePtr source, NodePtr on = nullptr, std::string_view side = "",
               std::string_view kind = "", bool copy = true);
  NodePtr limit(NodePtr count, bool copy = true);
  NodePtr offset(NodePtr count, bool copy = true);
  NodePtr distinct(bool on = true, bool copy = true);
  NodePtr with_(std::string_view alias, NodePtr query, bool recursive = false, bool copy = true);
  NodePtr subquery(std::string_view alias = "", bool copy = true);
  NodePtr union_(NodePtr other, bool distinct = true, bool copy = true);
  NodePtr except_(NodePtr other, bool distinct = true, bool copy = true);
  NodePtr intersect(NodePtr other, bool distinct = true, bool copy = true);
  // Case nodes: add a WHEN branch / the ELSE result.
  NodePtr when(NodePtr condition, NodePtr then, bool copy = true);
  NodePtr else_(NodePtr result, bool copy = true);
  // Alias and cast of this node (copied unless copy is false).
  NodePtr as_(std::string_view alias, bool copy = true);

  explicit Node(Kind kind) : kind_(kind) {
    if (++tl_node_budget.made > tl_node_budget.limit ||
        (tl_node_budget.watched && *tl_node_budget.watched > tl_node_budget.watched_limit))
      throw NodeBudgetExceeded();
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

private:
  // Argument keys are short words: compared here without a call to memcmp.
  static bool same_key(const std::string& stored, std::string_view key) noexcept {
    if (stored.size() != key.size())
      return false;
    const char* a = stored.data();
    const char* b = key.data();
    for (std::size_t i = 0; i < key.size(); ++i)
      if (a[i] != b[i])
        return false;
    return true;
  }
  static const NodeList& empty_list() noexcept;
  // Where the text of an argument is: a stored text, or an integer whose decimal form it is.
  struct TextOf {
    std::string_view view;
    const std::int64_t* integer = nullptr;
  };
  TextOf text_of(std::string_view key) const;
  Arg adopt(Arg value, std::string_view key);
  // adopt() done on the value where it stands.
  void adopt_in_place(Arg& value, std::string_view key);
  NodePtr take(NodePtr n);
  bool is_ancestor_or_self(const Node* other) const;
  void link(const NodePtr& child, std::string_view key, std::optional<std::size_t> index);
  void relink_list(std::string_view key);
  NodePtr self_or_copy(bool copy);

  Kind kind_;
  std::uint32_t height_ = 1;
  std::vector<ArgEntry> args_;
  std::weak_ptr<Node> parent_;
  std::string arg_key_;
  std::optional<std::size_t> index_;
  NodePtr type_;
};

// Free-function spellings of the kind test.
inline bool is(const NodePtr& node, Kind family) {
  return node && node->is(family);
}

} // namespace sqltree
