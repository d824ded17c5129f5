/*
 * Builds, edits, searches and compares the nodes of a SQL syntax tree, and holds the fluent calls
 * that assemble queries from them. A node owns its children through shared pointers in a keyed
 * argument list, while a child knows its parent by a weak pointer plus the key and index where it
 * hangs. Edits go through set(), make() or remove(), which keep those back links in step with the
 * lists; take() copies a node that is already placed elsewhere, so one subtree never hangs in two
 * trees. Fluent calls work on a copy or in place, and sql() hands the finished tree to a
 * Generator.
 */
#include "sqltree/node.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <unordered_set>

#include "sqltree/builders.h"
#include "sqltree/generator.h"
#if defined(SQLTREE_HAS_VALUE)
#include "value/pool.h"
#endif

namespace sqltree {
namespace {

// One immutable list that lives as long as the program, so a reference to it can be returned where
// no list is stored.
const NodeList kEmptyList;

// Trees are built and dropped a node at a time, by the thousand: with the value library present,
// nodes come from its per-thread pool of small blocks rather than the general allocator.
NodePtr new_node(Kind kind) {
#if defined(SQLTREE_HAS_VALUE)
  // allocate_shared puts the node and its reference counts in a single block, so each node costs
  // one request to the pool.
  return std::allocate_shared<Node>(value::PoolAllocator<Node>(), kind);
#else
  return std::make_shared<Node>(kind);
#endif
}

// Decides which arguments equals() and hash() ignore: unset values, null nodes, empty lists and
// false flags. An empty string and the integer 0 do count. Both methods must use this same test,
// or two equal nodes could hash differently.
bool arg_empty(const Arg& a) {
  // Each alternative of Arg needs a branch here; a type without one would run off the end of a
  // lambda that must return bool.
  return std::visit(
      [](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>)
          return true;
        if constexpr (std::is_same_v<T, NodePtr>)
          return v == nullptr;
        if constexpr (std::is_same_v<T, NodeList>)
          return v.empty();
        if constexpr (std::is_same_v<T, std::string>)
          return false;
        if constexpr (std::is_same_v<T, bool>)
          return !v;
        if constexpr (std::is_same_v<T, std::int64_t>)
          return false;
      },
      a);
}

bool args_equal(const Arg& a, const Arg& b);

// Two null pointers are equal and a null never equals a node; otherwise the comparison goes down
// the subtrees.
bool node_equal(const NodePtr& a, const NodePtr& b) {
  if (!a || !b)
    return a == b;
  return a->equals(*b);
}

// Compares by content, not by pointer. The plain variant comparison at the end would compare node
// pointers by address, so nodes and lists are handled before it and only unset values, strings,
// flags and integers reach it. Values of different types are unequal: the integer 1 does not match
// the string "1".
bool args_equal(const Arg& a, const Arg& b) {
  if (a.index() != b.index())
    return false;
  if (auto* pa = std::get_if<NodePtr>(&a))
    return node_equal(*pa, std::get<NodePtr>(b));
  if (auto* la = std::get_if<NodeList>(&a)) {
    const auto& lb = std::get<NodeList>(b);
    if (la->size() != lb.size())
      return false;
    for (std::size_t i = 0; i < la->size(); ++i)
      if (!node_equal((*la)[i], lb[i]))
        return false;
    return true;
  }
  return a == b;
}

} // namespace

namespace {

// Narrower than arg_empty(): an empty list or a false flag is a real value here and gets stored,
// while an unset value or a null node means there is no argument.
bool arg_absent(const Arg& value) {
  return std::holds_alternative<std::monostate>(value) ||
         (std::holds_alternative<NodePtr>(value) && !std::get<NodePtr>(value));
}

// An argument the kind does not declare would print positionally wherever the kind prints as a
// call: refused when the node is built, not found in the SQL.
void check_declared(const Node& node, std::string_view key, const Arg& value) {
  const auto& specs = node.info().args;
  // The first letter decides most comparisons before the whole name is compared.
  auto declared = [&](const ArgSpec& a) {
    // An empty key is tested first because key[0] must not be read on it; once the sizes match and
    // the key has a letter, the declared name has one too.
    return a.name.size() == key.size() && (key.empty() || a.name[0] == key[0]) && a.name == key;
  };
  // An absent value passes even under an undeclared key, so callers may hand over an optional
  // argument that turned out null.
  if (std::none_of(specs.begin(), specs.end(), declared) && !arg_absent(value))
    throw Error(kErrBadArgument, "Unexpected argument '" + std::string(key) + "' for " +
                                     std::string(node.kind_name()));
}

// Whether the arguments can be taken as they are: each present and under a key of its own.
bool distinct_and_present(const std::vector<Node::ArgEntry>& args) {
  // Compares each pair of keys, which is cheap for the handful of arguments a node has and needs
  // no set to be built.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (arg_absent(args[i].second))
      return false;
    for (std::size_t j = 0; j < i; ++j)
      if (args[j].first == args[i].first)
        return false;
  }
  return true;
}

} // namespace

// A node can come out of here with fewer arguments than were given. A null value or a repeated key
// sends the whole list down the slower path through set(), where entries are applied in order: a
// later entry replaces an earlier one of the same key or, if it is absent, removes it.
NodePtr Node::make(Kind kind, std::vector<ArgEntry> args) {
  auto n = new_node(kind);
  if (distinct_and_present(args)) {
    // What set() would make of each argument in turn, with the given list kept as the node's
    // own: no list is built a second time and no key is copied.
    for (auto& [k, v] : args) {
      // If this throws halfway, the children adopted so far are left with an expired parent link
      // once the new node is gone, and so count as unplaced again.
      check_declared(*n, k, v);
      n->adopt_in_place(v, k);
    }
    n->args_ = std::move(args);
    return n;
  }
  n->args_.reserve(args.size());
  for (auto& [k, v] : args)
    n->set(k, std::move(v));
  return n;
}

const NodeList& Node::empty_list() noexcept {
  return kEmptyList;
}

// Gives the text without building a string. The view and the integer pointer refer to storage
// inside this node or a child, so they hold only while that argument stays unchanged. Identifier,
// Literal and Var nodes are looked through to their own "this"; other nodes, flags and missing
// keys give an empty result.
Node::TextOf Node::text_of(std::string_view key) const {
  const Arg* a = arg(key);
  if (!a)
    return {};
  if (auto* s = std::get_if<std::string>(a))
    return {*s};
  if (auto* i = std::get_if<std::int64_t>(a))
    return {{}, i};
  if (auto* p = std::get_if<NodePtr>(a)) {
    const Node* n = p->get();
    if (!n)
      return {};
    if (n->is_any(Kind::Identifier, Kind::Literal, Kind::Var))
      return n->text_of("this");
    if (n->kind() == Kind::Star)
      return {"*"};
    if (n->kind() == Kind::Null)
      return {"NULL"};
  }
  return {};
}

// The owning form of text_of(), and the place where an integer argument is turned into digits.
std::string Node::text(std::string_view key) const {
  const TextOf t = text_of(key);
  return t.integer ? std::to_string(*t.integer) : std::string(t.view);
}

// Accepts a plain bool or a Boolean node, whose own "this" is then read the same way. Any other
// value, such as a string or a number, reads as false.
bool Node::flag(std::string_view key) const {
  const Arg* a = arg(key);
  if (!a)
    return false;
  if (auto* b = std::get_if<bool>(a))
    return *b;
  if (auto* p = std::get_if<NodePtr>(a)) {
    if (*p && (*p)->kind() == Kind::Boolean)
      return (*p)->flag("this");
  }
  return false;
}

// Only an argument stored as an integer counts; a Literal node holding digits gives nullopt.
std::optional<std::int64_t> Node::integer(std::string_view key) const {
  const Arg* a = arg(key);
  if (!a)
    return std::nullopt;
  if (auto* i = std::get_if<std::int64_t>(a))
    return *i;
  return std::nullopt;
}

// Sets the child's back links and keeps the rule that a parent stands higher than its children.
// The child must not be null, and this node must already be owned by a shared pointer, or
// weak_from_this() is empty. Example: a child of height 3 goes under a node of height 1 whose
// parent has height 2 and grandparent 9. The node becomes 4 and the parent 5, and the climb stops
// at 9, already above both.
void Node::link(const NodePtr& child, std::string_view key, std::optional<std::size_t> index) {
  child->parent_ = weak_from_this();
  child->arg_key_.assign(key);
  child->index_ = index;
  // Trees are mostly built from the leaves up, where this stops at the new parent.
  std::uint32_t h = child->height_ + 1;
  // Heights are raised and not lowered when a child leaves, so a height may be larger than the
  // real one. The ancestor check needs only that parents stand strictly higher than children,
  // which still holds.
  if (h <= height_)
    return;
  height_ = h;
  for (NodePtr p = parent_.lock(); p && p->height_ <= h; p = p->parent_.lock())
    p->height_ = ++h;
}

bool Node::is_ancestor_or_self(const Node* other) const {
  // An ancestor stands higher than each node below it (attaching raises the heights above), so
  // the climb ends where the heights reach the other node's: a small node set on a deep tree
  // costs no walk to the root.
  for (const Node* cur = this; cur;) {
    if (cur == other)
      return true;
    // Equal heights end the climb too: a node of height 3 cannot have another node of height 3
    // above it.
    if (cur->height_ >= other->height_)
      return false;
    auto p = cur->parent_.lock();
    cur = p.get();
  }
  return false;
}

// Prepares a node for being linked here, and returns either that node or a copy, so callers must
// go on with the result and not with what they passed in. A node that already hangs under this one
// is kept, which lets a list be set again with its current items and no copying.
NodePtr Node::take(NodePtr n) {
  if (!n)
    return n;
  // A node already placed elsewhere is copied, so that no node has two parents.
  if (!n->parent_.expired() && n->parent_.lock().get() != this)
    n = n->copy();
  else if (is_ancestor_or_self(n.get()))
    n = n->copy(); // attaching a node below itself would make a cycle
  return n;
}

Arg Node::adopt(Arg value, std::string_view key) {
  adopt_in_place(value, key);
  return value;
}

// Rewrites the value itself: nodes are replaced by what take() returns and linked to this node.
// Strings, flags and integers pass through untouched. The value is not stored in args_ here; that
// is left to the caller.
void Node::adopt_in_place(Arg& value, std::string_view key) {
  if (auto* p = std::get_if<NodePtr>(&value)) {
    *p = take(std::move(*p));
    if (*p)
      link(*p, key, std::nullopt);
    return;
  }
  if (auto* l = std::get_if<NodeList>(&value)) {
    // Absent items drop out; the others keep their order.
    std::size_t kept = 0;
    for (auto& item : *l) {
      NodePtr n = take(std::move(item));
      if (!n)
        continue;
      // The index is the place after dropping nulls, not the place in the given list: from [a,
      // null, b], b gets index 1. Writing at `kept` cannot overtake the loop, since it is never
      // ahead of the item being read.
      link(n, key, kept);
      (*l)[kept++] = std::move(n);
    }
    l->resize(kept);
  }
}

// Brings the stored indexes back in line after an erase. Without it, replace() on a later item
// would use its old index and hit the wrong neighbour.
void Node::relink_list(std::string_view key) {
  for (auto& [k, v] : args_) {
    if (k != key)
      continue;
    if (auto* l = std::get_if<NodeList>(&v))
      for (std::size_t i = 0; i < l->size(); ++i)
        link((*l)[i], key, i);
  }
}

// Without an index the whole argument is replaced, or removed if the value is absent. With an
// index the argument is treated as a list and one item changes: a node replaces the item there, an
// index equal to the size appends, and a null node erases. Erasing past the end does nothing,
// while putting a node there throws.
Node& Node::set(std::string_view key, Arg value, std::optional<std::size_t> index) {
  check_declared(*this, key, value);
  auto it = std::find_if(args_.begin(), args_.end(), [&](const auto& e) { return e.first == key; });
  if (index) {
    if (it == args_.end()) {
      args_.emplace_back(std::string(key), NodeList{});
      it = std::prev(args_.end());
    }
    if (!std::holds_alternative<NodeList>(it->second))
      it->second = NodeList{};
    auto& list = std::get<NodeList>(it->second);
    NodePtr n;
    if (auto* p = std::get_if<NodePtr>(&value))
      n = *p;
    // A list holding a single node is taken as that node.
    if (auto* l = std::get_if<NodeList>(&value); l && l->size() == 1)
      n = (*l)[0];
    std::size_t i = *index;
    if (!n) {
      if (i < list.size()) {
        list[i]->parent_.reset();
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        relink_list(key); // the items after it move up
      }
    } else {
      // adopt() may hand back a copy, so the adopted node goes into the list and not `n`. It links
      // the node as a lone argument, without an index; the link() at the end supplies the
      // position.
      Arg adopted = adopt(n, key);
      NodePtr a = std::get<NodePtr>(adopted);
      if (i < list.size()) {
        if (list[i] != a)
          list[i]->parent_.reset();
        list[i] = a;
      } else if (i == list.size()) {
        list.push_back(a);
      } else {
        throw Error(kErrBadArgument, "index " + std::to_string(i) + " is past the end of '" +
                                         std::string(key) + "'");
      }
      // Only the item at `i` changed place: relinking the whole list would make a run of
      // replacements in one long list quadratic.
      link(a, key, i);
    }
    return *this;
  }
  bool absent = std::holds_alternative<std::monostate>(value) ||
                (std::holds_alternative<NodePtr>(value) && !std::get<NodePtr>(value));
  if (absent) {
    remove(key);
    return *this;
  }
  Arg adopted = adopt(std::move(value), key);
  if (it != args_.end()) {
    // Detach what is replaced, but not what the new value holds again (setting a list that
    // keeps some of the current items must leave those items linked here).
    std::unordered_set<const Node*> kept;
    if (auto* p = std::get_if<NodePtr>(&adopted); p && *p)
      kept.insert(p->get());
    if (auto* l = std::get_if<NodeList>(&adopted))
      for (const auto& c : *l)
        kept.insert(c.get());
    if (auto* p = std::get_if<NodePtr>(&it->second); p && *p && !kept.count(p->get()))
      (*p)->parent_.reset();
    if (auto* l = std::get_if<NodeList>(&it->second))
      for (auto& c : *l)
        if (!kept.count(c.get()))
          c->parent_.reset();
    it->second = std::move(adopted);
  } else {
    // New keys go to the end, while a replaced value keeps its place. Since walks and children()
    // follow this order, removing a key and setting it again moves its subtree to the end.
    args_.emplace_back(std::string(key), std::move(adopted));
  }
  return *this;
}

// Uses the current size as the index, which set() treats as a push: with two items present, the
// child lands at index 2. A null child adds nothing.
Node& Node::append(std::string_view key, NodePtr child) {
  std::size_t n = list(key).size();
  return set(key, std::move(child), n);
}

// Children are detached before the entry goes, because others may still hold them. With a parent
// link left behind, take() would treat them as placed and copy them on their next use.
bool Node::remove(std::string_view key) {
  auto it = std::find_if(args_.begin(), args_.end(), [&](const auto& e) { return e.first == key; });
  if (it == args_.end())
    return false;
  if (auto* p = std::get_if<NodePtr>(&it->second); p && *p)
    (*p)->parent_.reset();
  if (auto* l = std::get_if<NodeList>(&it->second))
    for (auto& c : *l)
      c->parent_.reset();
  args_.erase(it);
  return true;
}

NodePtr Node::root() {
  NodePtr cur = shared_from_this();
  while (auto p = cur->parent())
    cur = p;
  return cur;
}

std::size_t Node::depth() const {
  std::size_t d = 0;
  for (auto p = parent(); p; p = p->parent())
    ++d;
  return d;
}

// Starts at the parent, so the node itself is not considered, and returns the nearest match
// whatever the order of `kinds`.
NodePtr Node::find_ancestor(std::initializer_list<Kind> kinds) const {
  for (auto p = parent(); p; p = p->parent())
    for (Kind k : kinds)
      if (p->is(k))
        return p;
  return nullptr;
}

// Puts `other` where this node hangs, found from the stored key and index. Passing null removes
// this node, and in a list the later items move up. A node without a parent is left alone and
// `other` is simply returned, so the caller must use the result as the new top.
NodePtr Node::replace(NodePtr other) {
  NodePtr p = parent();
  if (!p)
    return other;
  std::string key = arg_key_;
  auto idx = index_;
  // The parent may hold the last reference to this node; without this one, set() could destroy the
  // node while the method still runs.
  NodePtr self = shared_from_this();
  if (other && !other->parent_.expired())
    other = other->copy();
  if (idx) {
    p->set(key, other, *idx);
  } else {
    p->set(key, other);
  }
  parent_.reset();
  return other;
}

// Detaches this node and returns it with its subtree intact, ready to be placed elsewhere without
// a copy. On a root it just returns the node.
NodePtr Node::pop() {
  NodePtr self = shared_from_this();
  replace(nullptr);
  parent_.reset();
  return self;
}

// Copies the whole subtree together with its type annotation. The result has no parent, even when
// this node does.
NodePtr Node::copy() const {
  auto n = new_node(kind_);
  if (type_)
    n->type_ = type_->copy();
  n->args_.reserve(args_.size());
  for (const auto& [k, v] : args_) {
    if (auto* p = std::get_if<NodePtr>(&v)) {
      NodePtr c = *p ? (*p)->copy() : nullptr;
      if (c)
        n->link(c, k, std::nullopt);
      n->args_.emplace_back(k, std::move(c));
    } else if (auto* l = std::get_if<NodeList>(&v)) {
      NodeList out;
      out.reserve(l->size());
      for (const auto& item : *l) {
        NodePtr c = item->copy();
        // The child is already copied in full and the new node has no parent yet, so link()
        // settles the height in one step at each level.
        n->link(c, k, out.size());
        out.push_back(std::move(c));
      }
      n->args_.emplace_back(k, std::move(out));
    } else {
      n->args_.emplace_back(k, v);
    }
  }
  return n;
}

// Returns a finished list of shared pointers, so the caller may edit the tree while going through
// it. For a(b(c), d), breadth first gives a, b, d, c and depth first gives a, b, c, d.
std::vector<NodePtr> Node::walk(bool bfs) {
  std::vector<NodePtr> out;
  auto children = [](const NodePtr& n, auto&& fn) {
    for (const auto& [k, v] : n->args_) {
      if (auto* p = std::get_if<NodePtr>(&v)) {
        if (*p)
          fn(*p);
      } else if (auto* l = std::get_if<NodeList>(&v)) {
        for (const auto& c : *l)
          fn(c);
      }
    }
  };
  if (bfs) {
    std::deque<NodePtr> queue{shared_from_this()};
    while (!queue.empty()) {
      NodePtr n = queue.front();
      queue.pop_front();
      out.push_back(n);
      children(n, [&](const NodePtr& c) { queue.push_back(c); });
    }
  } else {
    std::vector<NodePtr> stack{shared_from_this()};
    while (!stack.empty()) {
      NodePtr n = stack.back();
      stack.pop_back();
      out.push_back(n);
      std::vector<NodePtr> kids;
      children(n, [&](const NodePtr& c) { kids.push_back(c); });
      // Pushed in reverse because the stack hands back the last one first.
      for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        stack.push_back(*it);
    }
  }
  return out;
}

namespace {

// The nodes of a tree in walk() order, given to `visit` until it returns true; without the
// shared pointers walk() hands out, so that a search over a large tree holds only the ones it
// returns.
template <class Visit> void visit_nodes(Node& root, bool bfs, Visit&& visit) {
  auto each_child = [](const Node& n, auto&& fn) {
    for (const auto& [k, v] : n.args()) {
      if (auto* p = std::get_if<NodePtr>(&v)) {
        if (*p)
          fn(p->get());
      } else if (auto* l = std::get_if<NodeList>(&v)) {
        for (const auto& c : *l)
          fn(c.get());
      }
    }
  };
  if (bfs) {
    // Raw pointers are enough because the tree owns the nodes during the search. `visit` must
    // therefore not detach or replace anything.
    std::vector<Node*> queue{&root};
    // Read by index because the vector grows inside the loop, which would invalidate iterators.
    for (std::size_t i = 0; i < queue.size(); ++i) {
      if (visit(*queue[i]))
        return;
      each_child(*queue[i], [&](Node* c) { queue.push_back(c); });
    }
    return;
  }
  // The children go onto the stack last first, so that the first child is visited next.
  std::vector<Node*> stack{&root};
  while (!stack.empty()) {
    Node* n = stack.back();
    stack.pop_back();
    if (visit(*n))
      return;
    const auto& args = n->args();
    for (auto entry = args.rbegin(); entry != args.rend(); ++entry) {
      if (auto* p = std::get_if<NodePtr>(&entry->second)) {
        if (*p)
          stack.push_back(p->get());
      } else if (auto* l = std::get_if<NodeList>(&entry->second)) {
        for (auto c = l->rbegin(); c != l->rend(); ++c)
          stack.push_back(c->get());
      }
    }
  }
}

bool is_any_of(const Node& n, std::initializer_list<Kind> kinds) {
  for (Kind k : kinds)
    if (n.is(k))
      return true;
  return false;
}

} // namespace

// The search includes this node, and gives null when nothing matches. Only the match is turned
// into a shared pointer.
NodePtr Node::find(std::initializer_list<Kind> kinds, bool bfs) {
  NodePtr out;
  visit_nodes(*this, bfs, [&](Node& n) {
    if (!is_any_of(n, kinds))
      return false;
    out = n.shared_from_this();
    return true;
  });
  return out;
}

std::vector<NodePtr> Node::find_all(std::initializer_list<Kind> kinds, bool bfs) {
  std::vector<NodePtr> out;
  visit_nodes(*this, bfs, [&](Node& n) {
    if (is_any_of(n, kinds))
      out.push_back(n.shared_from_this());
    return false;
  });
  return out;
}

// Stops at the first node the predicate accepts, so the predicate is not called on the rest.
NodePtr Node::find_if(const std::function<bool(const Node&)>& pred, bool bfs) {
  NodePtr out;
  visit_nodes(*this, bfs, [&](Node& n) {
    if (!pred(n))
      return false;
    out = n.shared_from_this();
    return true;
  });
  return out;
}

// Calls `fn` on each node, parents first. Returning the same node keeps it and goes on to its
// children, another node takes its place, and null removes it. With `copy` the original tree stays
// as it was. A replacement for the top node is only returned and not put into any parent, so the
// result must be used.
NodePtr Node::transform(const std::function<NodePtr(const NodePtr&)>& fn, bool copy) {
  NodePtr root = copy ? this->copy() : shared_from_this();
  NodePtr new_root = root;
  // Pre-order over a worklist; a replaced node's subtree is not visited.
  std::vector<NodePtr> stack{root};
  while (!stack.empty()) {
    NodePtr n = stack.back();
    stack.pop_back();
    NodePtr r = fn(n);
    if (r != n) {
      if (n == new_root) {
        new_root = r;
        if (r && !r->parent_.expired())
          new_root = r->copy();
      } else {
        n->replace(r);
      }
      continue;
    }
    // Collected after `fn` has run, so children it added to the node in place are visited as well.
    // Holding them here also means that replacing one child does not disturb the loop over the
    // argument lists.
    std::vector<NodePtr> kids;
    for (const auto& [k, v] : n->args_) {
      if (auto* p = std::get_if<NodePtr>(&v)) {
        if (*p)
          kids.push_back(*p);
      } else if (auto* l = std::get_if<NodeList>(&v)) {
        for (const auto& c : *l)
          kids.push_back(c);
      }
    }
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
      stack.push_back(*it);
  }
  return new_root;
}

NodeList Node::children() const {
  NodeList out;
  for (const auto& [k, v] : args_) {
    if (auto* p = std::get_if<NodePtr>(&v)) {
      if (*p)
        out.push_back(*p);
    } else if (auto* l = std::get_if<NodeList>(&v)) {
      out.insert(out.end(), l->begin(), l->end());
    }
  }
  return out;
}

// Strips any number of nested parentheses; ((x)) gives x. An empty Paren is returned as it is.
NodePtr Node::unnest() {
  NodePtr cur = shared_from_this();
  while (cur->kind() == Kind::Paren && cur->this_())
    cur = cur->this_();
  return cur;
}

NodePtr Node::unalias() {
  if (kind_ == Kind::Alias && this_())
    return this_();
  return shared_from_this();
}

// A set operation or a subquery answers with the projections of its "this" side. For (a UNION b)
// UNION c the call goes down to a, whose list stands for the whole.
NodeList Node::selects() const {
  if (kind_ == Kind::Select)
    return list("expressions");
  if (is(Kind::SetOperation) || kind_ == Kind::Subquery) {
    auto t = this_();
    return t ? t->selects() : NodeList{};
  }
  return {};
}

// Projections without a name are left out, so positions need not match selects(): for a, a + 2, b
// AS c the result is a and c.
std::vector<std::string> Node::named_selects() const {
  std::vector<std::string> out;
  for (const auto& s : selects()) {
    std::string name = s->output_name();
    if (!name.empty())
      out.push_back(name);
  }
  return out;
}

NodeList Node::ctes() const {
  auto w = node("with_");
  return w ? w->list("expressions") : NodeList{};
}

// The name of the underlying thing, not the one a query exposes: for `a AS b` this gives a, while
// output_name() gives b. Alias, Cast, Paren and TableAlias are looked through, so CAST(a AS INT)
// is named a, and a Dot takes the name of its right side.
std::string Node::name() const {
  switch (kind_) {
  case Kind::Column:
  case Kind::Table:
    return text("this");
  case Kind::Dot: {
    auto e = expression();
    return e ? e->name() : "";
  }
  case Kind::Star:
    return "*";
  case Kind::Null:
    return "NULL";
  default:
    break;
  }
  if (auto t = this_()) {
    if (t->is_any(Kind::Identifier, Kind::Literal, Kind::Var))
      return t->text("this");
    if (kind_ == Kind::Alias || kind_ == Kind::Cast || kind_ == Kind::Paren ||
        kind_ == Kind::TableAlias)
      return t->name();
  }
  return text("this");
}

// A TableAlias wraps its identifier one level deeper than text() would look, so its name is asked
// for instead.
std::string Node::alias() const {
  NodePtr a = node("alias");
  if (a && a->kind() == Kind::TableAlias)
    return a->name();
  return text("alias");
}

// The column name a query would expose for this node. Casts and parentheses pass on the name of
// what they hold; kinds not listed, such as operators, give an empty string.
std::string Node::output_name() const {
  switch (kind_) {
  case Kind::Column:
  case Kind::Identifier:
  case Kind::Literal:
  case Kind::Dot:
    return name();
  case Kind::Star:
    return "*";
  case Kind::Alias:
  case Kind::Subquery:
  case Kind::Table:
  case Kind::CTE:
  case Kind::Unnest:
    return alias();
  case Kind::Cast:
  case Kind::TryCast:
  case Kind::Paren: {
    auto t = this_();
    return t ? t->output_name() : "";
  }
  default:
    return "";
  }
}

bool Node::is_string() const {
  return kind_ == Kind::Literal && flag("is_string");
}

// A negated number counts as a number too, so the check goes down through Neg.
bool Node::is_number() const {
  if (kind_ == Kind::Literal)
    return !flag("is_string");
  if (kind_ == Kind::Neg) {
    auto t = this_();
    return t && t->is_number();
  }
  return false;
}

// Judged by the digits of the text, looking past a minus sign: 5 and -5 pass, while 1.5 and 1e3
// are numbers but not integers.
bool Node::is_int() const {
  if (!is_number())
    return false;
  const Node* lit = kind_ == Kind::Neg ? this_().get() : this;
  std::string t = lit->text("this");
  if (t.empty())
    return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Covers both a bare star and a Column whose "this" is a star.
bool Node::is_star() const {
  if (kind_ == Kind::Star)
    return true;
  if (kind_ == Kind::Column) {
    auto t = this_();
    return t && t->kind() == Kind::Star;
  }
  return false;
}

// A cast is judged by its target type. The names are compared exactly, letter case included.
bool Node::is_type(std::initializer_list<std::string_view> types) const {
  if (kind_ == Kind::Cast || kind_ == Kind::TryCast) {
    auto to = node("to");
    return to && to->is_type(types);
  }
  if (!is(Kind::DataType))
    return false;
  std::string t = text("this");
  for (auto ty : types)
    if (t == ty)
      return true;
  return false;
}

// Unlike the overload taking names, this one also looks at the type recorded on an expression, and
// gives false if there is none.
bool Node::is_type(const Node& wanted) const {
  if (kind_ == Kind::Cast || kind_ == Kind::TryCast) {
    auto to = node("to");
    return to && to->is_type(wanted);
  }
  if (kind_ != Kind::DataType)
    return type_ && type_->is_type(wanted);
  if (wanted.kind() != Kind::DataType)
    return false;
  // A wanted type with parameters must match in full, one without them by name alone. DECIMAL(10,
  // 2) is a DECIMAL, but a plain DECIMAL is not a DECIMAL(10, 2). User-defined types share one
  // name, so they are compared in full as well.
  if (!wanted.expressions().empty() || wanted.text("this") == "USERDEFINED" ||
      text("this") == "USERDEFINED")
    return equals(wanted);
  return text("this") == wanted.text("this");
}

// Compares structure only: parents, argument order and recorded types play no part.
bool Node::equals(const Node& other) const {
  if (this == &other)
    return true;
  if (kind_ != other.kind_)
    return false;
  // Empty arguments do not count (an absent flag equals a false one).
  std::size_t mine = 0;
  for (const auto& [k, v] : args_) {
    if (arg_empty(v))
      continue;
    ++mine;
    const Arg* o = other.arg(k);
    if (!o || !args_equal(v, *o))
      return false;
  }
  std::size_t theirs = 0;
  for (const auto& [k, v] : other.args_)
    if (!arg_empty(v))
      ++theirs;
  // Each of this node's arguments has found its match by now, so a differing count means the other
  // node has one more, such as a flag set to true only there.
  return mine == theirs;
}

// Must agree with equals(): empty arguments are skipped, and the keys are sorted so that nodes
// filled in a different order hash alike. It walks the whole subtree on each call, as nothing is
// cached.
std::size_t Node::hash() const {
  std::size_t h = std::hash<int>()(static_cast<int>(kind_));
  auto mix = [&](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  std::vector<std::pair<std::string, const Arg*>> sorted;
  for (const auto& [k, v] : args_)
    if (!arg_empty(v))
      sorted.emplace_back(k, &v);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [k, v] : sorted) {
    mix(std::hash<std::string>()(k));
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, NodePtr>) {
            if (x)
              mix(x->hash());
          } else if constexpr (std::is_same_v<T, NodeList>) {
            for (const auto& c : x)
              mix(c->hash());
          } else if constexpr (std::is_same_v<T, std::string>) {
            mix(std::hash<std::string>()(x));
          } else if constexpr (std::is_same_v<T, bool>) {
            mix(x ? 1 : 2);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            mix(std::hash<std::int64_t>()(x));
          }
        },
        *v);
  }
  return h;
}

std::string Node::sql(std::string_view dialect, bool pretty) const {
  GenerateOptions o;
  o.pretty = pretty;
  return sql(dialect, o);
}

std::string Node::sql(std::string_view dialect, const GenerateOptions& options) const {
  Generator g(dialect, options);
  return g.generate(*this);
}

// --- fluent building ---

NodePtr Node::self_or_copy(bool copy) {
  // Copying an inner node gives a detached tree, so the fluent call then changes nothing in the
  // surrounding query.
  return copy ? this->copy() : shared_from_this();
}

namespace {

// Adds conditions to a clause node (Where/Having) of a query, AND-ing them with what is there.
void add_condition(Node& q, std::string_view key, Kind clause, const NodeList& conds, bool append) {
  NodeList all;
  if (append) {
    if (auto existing = q.node(key)) {
      if (auto t = existing->this_())
        all.push_back(t);
    }
  }
  for (const auto& c : conds)
    if (c)
      all.push_back(c);
  // The old condition comes first, so appending b to WHERE a reads a AND b. If no condition
  // results, the clause stays as it was.
  NodePtr cond = and_(all, true);
  if (!cond)
    return;
  q.set(key, Node::make(clause, {{"this", cond}}));
}

} // namespace

NodePtr Node::select(const NodeList& projections, bool append, bool copy) {
  NodePtr q = self_or_copy(copy);
  NodeList items = append ? q->list("expressions") : NodeList{};
  NodeList fresh;
  for (auto& i : items)
    fresh.push_back(i);
  for (const auto& p : projections)
    if (p)
      fresh.push_back(p);
  // The existing items still have `q` as their parent, so set() keeps them without copying and
  // leaves them linked.
  q->set("expressions", fresh);
  return q;
}

NodePtr Node::from_(NodePtr source, bool copy) {
  NodePtr q = self_or_copy(copy);
  // A ready From node is used directly and anything else gets wrapped. A null source reaches set()
  // as it is and removes the clause.
  if (source && source->kind() != Kind::From)
    source = Node::make(Kind::From, {{"this", source}});
  q->set("from_", source);
  return q;
}

NodePtr Node::where(const NodeList& conditions, bool append, bool copy) {
  NodePtr q = self_or_copy(copy);
  add_condition(*q, "where", Kind::Where, conditions, append);
  return q;
}

NodePtr Node::having(const NodeList& conditions, bool append, bool copy) {
  NodePtr q = self_or_copy(copy);
  add_condition(*q, "having", Kind::Having, conditions, append);
  return q;
}

NodePtr Node::group_by(const NodeList& keys, bool append, bool copy) {
  NodePtr q = self_or_copy(copy);
  NodeList all;
  if (append)
    if (auto g = q->node("group"))
      for (auto& k : g->expressions())
        all.push_back(k);
  for (auto& k : keys)
    if (k)
      all.push_back(k);
  // The old keys still belong to the old Group, so make() copies them into the new one before
  // set() drops the old clause.
  q->set("group", Node::make(Kind::Group, {{"expressions", all}}));
  return q;
}

NodePtr Node::order_by(const NodeList& keys, bool append, bool copy) {
  NodePtr q = self_or_copy(copy);
  NodeList all;
  if (append)
    if (auto o = q->node("order"))
      for (auto& k : o->expressions())
        all.push_back(k);
  for (auto& k : keys) {
    if (!k)
      continue;
    // Keys that carry their own ordering are kept; bare expressions are wrapped so that the list
    // holds Ordered nodes.
    all.push_back(k->kind() == Kind::Ordered ? k : ordered(k));
  }
  q->set("order", Node::make(Kind::Order, {{"expressions", all}}));
  return q;
}

NodePtr Node::join(NodePtr source, NodePtr on, std::string_view side, std::string_view kind,
                   bool copy) {
  NodePtr q = self_or_copy(copy);
  // A Join passed in is used as it is, and the condition, side and kind given here are written
  // onto it.
  NodePtr j =
      source && source->kind() == Kind::Join ? source : Node::make(Kind::Join, {{"this", source}});
  if (on)
    j->set("on", on);
  if (!side.empty())
    j->set("side", std::string(side));
  if (!kind.empty())
    j->set("kind", std::string(kind));
  q->append("joins", j);
  return q;
}

NodePtr Node::limit(NodePtr count, bool copy) {
  NodePtr q = self_or_copy(copy);
  q->set("limit", Node::make(Kind::Limit, {{"expression", count}}));
  return q;
}

NodePtr Node::offset(NodePtr count, bool copy) {
  NodePtr q = self_or_copy(copy);
  q->set("offset", Node::make(Kind::Offset, {{"expression", count}}));
  return q;
}

NodePtr Node::distinct(bool on, bool copy) {
  NodePtr q = self_or_copy(copy);
  if (on)
    q->set("distinct", Node::make(Kind::Distinct));
  else
    q->remove("distinct");
  return q;
}

// Adds the CTE after those already there, so it can refer to them. `recursive` can only turn the
// flag on; a later call with false leaves it set for the whole clause.
NodePtr Node::with_(std::string_view alias, NodePtr query, bool recursive, bool copy) {
  NodePtr q = self_or_copy(copy);
  NodePtr cte = Node::make(
      Kind::CTE,
      {{"this", query}, {"alias", Node::make(Kind::TableAlias, {{"this", to_identifier(alias)}})}});
  NodePtr w = q->node("with_");
  if (!w) {
    w = Node::make(Kind::With, {{"expressions", NodeList{}}});
    q->set("with_", w);
    // Read back from the query, because set() may place a copy and the append must reach the node
    // in the tree.
    w = q->node("with_");
  }
  w->append("expressions", cte);
  if (recursive)
    w->set("recursive", true);
  return q;
}

NodePtr Node::subquery(std::string_view alias, bool copy) {
  // Qualified because the member of the same name would otherwise hide the free function.
  return sqltree::subquery(shared_from_this(), alias, copy);
}

namespace {
NodePtr set_op(Kind kind, NodePtr left, NodePtr right, bool distinct) {
  // The left operand goes under "this", the place selects() reads the projections from.
  return Node::make(kind, {{"this", left}, {"expression", right}, {"distinct", distinct}});
}
} // namespace

// `copy` covers both operands. Without it, an operand that already hangs in a tree is still copied
// by make().
NodePtr Node::union_(NodePtr other, bool distinct, bool copy) {
  return set_op(Kind::Union, self_or_copy(copy), copy && other ? other->copy() : other, distinct);
}
NodePtr Node::except_(NodePtr other, bool distinct, bool copy) {
  return set_op(Kind::Except, self_or_copy(copy), copy && other ? other->copy() : other, distinct);
}
NodePtr Node::intersect(NodePtr other, bool distinct, bool copy) {
  return set_op(Kind::Intersect, self_or_copy(copy), copy && other ? other->copy() : other,
                distinct);
}

// Appends one branch, so branches keep the order of the calls. A node whose kind does not declare
// "ifs" makes set() throw.
NodePtr Node::when(NodePtr condition, NodePtr then, bool copy) {
  NodePtr c = self_or_copy(copy);
  if (copy) {
    condition = condition ? condition->copy() : nullptr;
    then = then ? then->copy() : nullptr;
  }
  c->append("ifs", Node::make(Kind::If, {{"this", condition}, {"true", then}}));
  return c;
}

NodePtr Node::else_(NodePtr result, bool copy) {
  NodePtr c = self_or_copy(copy);
  if (copy && result)
    result = result->copy();
  // A null result removes an existing default.
  c->set("default", result);
  return c;
}

NodePtr Node::as_(std::string_view alias, bool copy) {
  return alias_(shared_from_this(), alias, false, std::nullopt, copy);
}

} // namespace sqltree
