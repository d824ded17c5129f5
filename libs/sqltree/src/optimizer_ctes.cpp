// Optimiser rules over the CTEs of a query's root WITH block, without a schema: the columns that
// no reader reads are dropped, casts to the type a column already has go, and a CTE that carries
// every column of its one source lists them as that source's star.
//
// The three rules share one view of the WITH block (`WithBlock`). They apply only when that view
// is simple enough to be sure of: one WITH in the whole tree (the root's), not recursive, every
// CTE named once. Reads are matched by qualifier text, as an over-approximation: a column
// qualified with q counts as a read of every CTE read under the alias q anywhere; an unqualified
// column counts as a read of its name in every CTE.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sqltree/optimizer.h"
#include "sqltree/scope.h"

namespace sqltree {
namespace {

struct WithBlock {
  NodePtr with;
  NodeList ctes;
  std::unordered_map<std::string, std::size_t> index;
  // The nested WITHs: the node each one's names are seen in, with those names. A table under
  // such a node named like one of its CTEs reads that CTE, not one of the block.
  std::unordered_map<const Node*, std::unordered_set<std::string>> scopes;
  // The names of the block that a nested WITH names again: a read of them may be either.
  std::unordered_set<std::string> shadowed;
};

// Whether the tree holds exactly one WITH: a walk depth first, whose stack stays small on the
// wide trees a chain of CTEs gives, and that stops at the second.
bool only_one_with(const Node& tree) {
  int withs = 0;
  std::vector<const Node*> stack{&tree};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->is(Kind::With) && ++withs > 1)
      return false;
    n->for_each_child([&](const NodePtr& child) { stack.push_back(child.get()); });
  }
  return withs == 1;
}

// The WITH of the tree's top query. Unless `nested` allows them, a tree with another WITH has
// none; with them, the block knows their scopes.
std::optional<WithBlock> root_with(const NodePtr& tree, bool nested = false) {
  if (!tree || !tree->is(Kind::Query))
    return std::nullopt;
  NodePtr with = tree->node("with_");
  if (!with || with->flag("recursive"))
    return std::nullopt;
  const bool alone = only_one_with(*tree);
  if (!alone && !nested)
    return std::nullopt;
  WithBlock block{with, with->expressions(), {}, {}, {}};
  for (std::size_t i = 0; i < block.ctes.size(); ++i)
    if (!block.index.emplace(block.ctes[i]->alias(), i).second)
      return std::nullopt;
  if (alone)
    return block;
  for (const NodePtr& w : tree->find_all({Kind::With})) {
    if (w == with)
      continue;
    NodePtr scope = w->parent();
    if (!scope)
      return std::nullopt;
    auto& names = block.scopes[scope.get()];
    for (const NodePtr& cte : w->expressions()) {
      names.insert(cte->alias());
      if (block.index.contains(cte->alias()))
        block.shadowed.insert(cte->alias());
    }
  }
  return block;
}

// A CTE read: a table without database or catalog that names a CTE of the block, and that no
// nested WITH around it names.
std::optional<std::size_t> cte_read(const WithBlock& block, const Node& table) {
  if (table.kind() != Kind::Table || table.has("db") || table.has("catalog"))
    return std::nullopt;
  auto it = block.index.find(table.name());
  if (it == block.index.end())
    return std::nullopt;
  if (!block.scopes.empty())
    for (NodePtr n = table.parent(); n; n = n->parent())
      if (auto scope = block.scopes.find(n.get());
          scope != block.scopes.end() && scope->second.contains(table.name()))
        return std::nullopt;
  return it->second;
}

// A table alias that renames the columns too: `FROM a AS q(x, y)`.
bool renames_columns(const Node& table) {
  NodePtr alias = table.node("alias");
  return alias && alias->has("columns");
}

// The select a FROM or JOIN table belongs to, or null when the table sits anywhere else.
NodePtr owning_select(const Node& table) {
  NodePtr clause = table.parent();
  if (!clause || (clause->kind() != Kind::From && clause->kind() != Kind::Join))
    return nullptr;
  NodePtr select = clause->parent();
  return select && select->kind() == Kind::Select ? select : nullptr;
}

// The qualifier names of the tables a select reads directly (FROM and JOIN).
std::vector<std::string> source_names(const Node& select) {
  std::vector<std::string> out;
  auto add = [&](const NodePtr& source) {
    if (source)
      out.push_back(source->alias_or_name());
  };
  if (NodePtr from = select.node("from_"))
    add(from->this_());
  for (const NodePtr& join : select.list("joins"))
    add(join->this_());
  return out;
}

bool identifiers_equal(const NodePtr& a, const NodePtr& b) {
  return a && b && a->kind() == Kind::Identifier && b->kind() == Kind::Identifier &&
         a->text("this") == b->text("this") && a->flag("quoted") == b->flag("quoted");
}

// A column `q.name` (one qualifier, a named identifier), or null.
NodePtr simple_column(const NodePtr& n) {
  if (!n || n->kind() != Kind::Column || n->has("db") || n->has("catalog"))
    return nullptr;
  NodePtr id = n->this_();
  return id && id->kind() == Kind::Identifier ? n : nullptr;
}

// The column of a projection that is a plain column or a column under an alias of its own name.
NodePtr carried_column(const NodePtr& projection) {
  if (NodePtr c = simple_column(projection))
    return c;
  if (projection->kind() == Kind::Alias)
    if (NodePtr c = simple_column(projection->this_());
        c && identifiers_equal(c->this_(), projection->node("alias")))
      return c;
  return nullptr;
}

bool is_qualified_star(const NodePtr& n) {
  return n && n->kind() == Kind::Column && n->this_() && n->this_()->kind() == Kind::Star &&
         n->has("table") && !n->has("db");
}

// The name a reader uses for a projection: an alias, or a plain column's name. Empty when the
// database would name it otherwise.
std::string reader_name(const NodePtr& projection) {
  if (projection->kind() == Kind::Alias)
    return projection->alias();
  if (simple_column(projection))
    return projection->name();
  return {};
}

// Whether a key of GROUP BY or ORDER BY depends on the projections' positions.
bool positional_keys(const Node& select) {
  for (const char* clause : {"group", "order"}) {
    NodePtr node = select.node(clause);
    if (!node)
      continue;
    for (NodePtr key : node->expressions()) {
      if (key->kind() == Kind::Ordered)
        key = key->this_();
      if (!key || key->kind() == Kind::Literal || key->kind() == Kind::Var)
        return true;
    }
  }
  return false;
}

bool aggregates_without_grouping(const NodePtr& select) {
  if (select->has("group"))
    return false;
  if (select->has("having"))
    return true;
  // One work list for every projection: a search per projection would build a list of its own
  // for each carried column of a long select.
  std::vector<const Node*> stack;
  for (const NodePtr& p : select->expressions())
    stack.push_back(p.get());
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->is(Kind::AggFunc) || n->kind() == Kind::Anonymous)
      return true;
    n->for_each_child([&](const NodePtr& child) { stack.push_back(child.get()); });
  }
  return false;
}

// The nodes of kind `of` in `root`'s subtree in find_all's (breadth-first) order, each with the
// nearest select above it (`root` itself counts; null outside every select). Found in one walk
// down: climbing from each node would cost a deep expression its depth per node.
struct InSelect {
  NodePtr node;
  const Node* select;
};
std::vector<InSelect> find_all_in_selects(const NodePtr& root, Kind of) {
  std::vector<InSelect> out;
  struct Item {
    Node* node;
    const Node* select;
  };
  std::vector<Item> queue{{root.get(), nullptr}};
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const Item item = queue[i];
    if (item.node->is(of))
      out.push_back({item.node->shared_from_this(), item.select});
    const Node* below = item.node->is(Kind::Select) ? item.node : item.select;
    item.node->for_each_child([&](const NodePtr& child) { queue.push_back({child.get(), below}); });
  }
  return out;
}

// --- reads of the CTEs ---

// Column reads by qualifier and name ("*" for a star), kept as counts so that a dropped projection
// can give its reads back.
class Reads {
public:
  Reads(const WithBlock& block, const NodePtr& tree) : block_(block), tables_(block.ctes.size()) {
    aliases_.resize(block.ctes.size());
    renamed_.resize(block.ctes.size());
    // One walk finds the CTE reads' names and counts the reads.
    count(tree, +1, /*first=*/true);
  }

  // Whether something defeats the matching (a natural join, a star the matching cannot place).
  bool opaque() const { return opaque_; }

  bool reads(std::size_t cte, const std::string& name) const {
    if (tables_[cte] == 0)
      return false;
    if (renamed_[cte] || has(unqualified_, name))
      return true;
    for (const std::string& q : aliases_[cte])
      if (const Counts* names = qualified(q); names && (has(*names, name) || has(*names, "*")))
        return true;
    return false;
  }
  bool read_at_all(std::size_t cte) const { return tables_[cte] > 0; }
  // Qualified reads of one column of a CTE, and whether a star reads all of them.
  int name_reads(std::size_t cte, const std::string& name) const {
    int n = 0;
    for (const std::string& q : aliases_[cte])
      if (const Counts* names = qualified(q))
        n += value(*names, name);
    return n;
  }
  bool star_read(std::size_t cte) const { return renamed_[cte] || name_reads(cte, "*") > 0; }
  int unqualified(const std::string& name) const { return value(unqualified_, name); }

  // Gives back the reads of a subtree that leaves the tree.
  void release(const NodePtr& n) { count(n, -1); }

private:
  // Looked up by a view, so that counting a read builds no string unless the key is new.
  struct KeyHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Counts = std::unordered_map<std::string, int, KeyHash, std::equal_to<>>;
  // Qualified reads by qualifier, then by name: the columns of one select mostly share their
  // qualifier, so a read looks up a small table that the reads before it kept at hand.
  using ByQualifier = std::unordered_map<std::string, Counts, KeyHash, std::equal_to<>>;

  const Counts* qualified(std::string_view q) const {
    auto it = qualified_.find(q);
    return it == qualified_.end() ? nullptr : &it->second;
  }
  void add_qualified(std::string_view q, std::string_view name, int d) {
    if (!last_ || last_q_ != q) {
      auto it = qualified_.find(q);
      if (it == qualified_.end())
        it = qualified_.emplace(std::string(q), Counts{}).first;
      last_ = &it->second;
      last_q_.assign(q);
    }
    add(*last_, name, d);
  }
  static bool has(const Counts& m, std::string_view k) { return value(m, k) > 0; }
  static int value(const Counts& m, std::string_view k) {
    auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
  }
  static void add(Counts& m, std::string_view k, int d) {
    auto it = m.find(k);
    if (it == m.end())
      it = m.emplace(std::string(k), 0).first;
    it->second += d;
  }

  void count(const NodePtr& root, int d, bool first = false) {
    std::vector<const Node*> stack{root.get()};
    while (!stack.empty()) {
      const Node* n = stack.back();
      stack.pop_back();
      if (first && n->kind() == Kind::Table)
        if (auto j = cte_read(block_, *n)) {
          aliases_[*j].insert(n->alias_or_name());
          // Read under other names: every column counts as read.
          if (renames_columns(*n))
            renamed_[*j] = true;
        }
      count_node(*n, d);
      for (const auto& [k, v] : n->args()) {
        if (const auto* child = std::get_if<NodePtr>(&v)) {
          if (*child)
            stack.push_back(child->get());
        } else if (const auto* list = std::get_if<NodeList>(&v)) {
          for (const NodePtr& c : *list)
            stack.push_back(c.get());
        }
      }
    }
  }

  void count_node(const Node& n, int d) {
    switch (n.kind()) {
    case Kind::Table:
      if (auto j = cte_read(block_, n))
        tables_[*j] += d;
      break;
    case Kind::Column: {
      const bool star = n.this_() && n.this_()->kind() == Kind::Star;
      // A column's parts are identifiers: their texts are viewed where they are stored. A part
      // held as a number has no stored text: its digits are written out, as text() reads them.
      std::string kept[4];
      auto part = [&](std::string_view key, std::string& keep) {
        const std::string_view v = n.text_view(key);
        if (!v.empty() || !n.has(key))
          return v;
        keep = n.text(key);
        return std::string_view(keep);
      };
      const std::string_view name = star ? std::string_view("*") : part("this", kept[0]);
      const std::string_view q = part("table", kept[1]);
      if (q.empty()) {
        add(unqualified_, name, d);
        break;
      }
      add_qualified(q, name, d);
      // q.f may be field f of a column q, and a.b.c field c of column b of a.
      if (last_unqualified_ && last_unqualified_q_ == q) {
        *last_unqualified_ += d;
      } else {
        add(unqualified_, q, d);
        last_unqualified_ = &unqualified_.find(q)->second;
        last_unqualified_q_ = q;
      }
      if (const std::string_view db = part("db", kept[2]); !db.empty()) {
        add_qualified(db, q, d);
        add(unqualified_, db, d);
        if (const std::string_view catalog = part("catalog", kept[3]); !catalog.empty())
          add_qualified(catalog, db, d);
      }
      break;
    }
    case Kind::Star: {
      NodePtr parent = n.parent();
      if (parent && (parent->kind() == Kind::Column || parent->kind() == Kind::Count))
        break;
      if (parent && parent->kind() == Kind::Select && n.arg_key() == "expressions" &&
          !n.has("except") && !n.has("replace") && !n.has("rename")) {
        for (const std::string& q : source_names(*parent))
          add_qualified(q, "*", d);
        break;
      }
      opaque_ = true;
      break;
    }
    case Kind::Join:
      for (const NodePtr& id : n.list("using"))
        add(unqualified_, id->name(), d);
      if (n.text("method") == "NATURAL" || n.flag("natural"))
        opaque_ = true;
      break;
    default:
      break;
    }
  }

  const WithBlock& block_;
  std::vector<std::unordered_set<std::string>> aliases_;
  std::vector<bool> renamed_;
  std::vector<int> tables_;
  ByQualifier qualified_;
  Counts unqualified_;
  // The table of the last qualifier counted (and its count among the unqualified names):
  // elements of unordered maps stay where they are while the maps grow.
  Counts* last_ = nullptr;
  std::string last_q_;
  int* last_unqualified_ = nullptr;
  std::string last_unqualified_q_;
  bool opaque_ = false;
};

// --- output columns of the CTEs ---

// The stand-in stars found in a tree, each held (so that no other node takes its address while
// a rule runs) with the names of the columns it stands for.
struct StandIn {
  NodePtr star;
  const std::vector<std::string>* names;
};
using StandIns = std::unordered_map<const Node*, StandIn>;

// The CTEs a select reads in its FROM and joins by the names it reads them under; a table that
// renames its columns is left out, its star not being the CTE's.
std::unordered_map<std::string, std::size_t> cte_sources(const WithBlock& block,
                                                         const Node& select) {
  std::unordered_map<std::string, std::size_t> sources;
  auto add = [&](const NodePtr& table) {
    if (table && !renames_columns(*table))
      if (auto j = cte_read(block, *table))
        sources.emplace(table->alias_or_name(), *j);
  };
  if (NodePtr from = select.node("from_"))
    add(from->this_());
  for (const NodePtr& join : select.list("joins"))
    add(join->this_());
  return sources;
}

// The output names of each CTE, stars of other CTEs expanded; null where they are not all known.
class Outputs {
public:
  explicit Outputs(const WithBlock& block) : block_(block), memo_(block.ctes.size()) {}

  const std::optional<std::vector<std::string>>& of(std::size_t cte) {
    if (!memo_[cte].done) {
      memo_[cte].done = true; // a cycle reads as unknown
      memo_[cte].names = compute(cte);
    }
    return memo_[cte].names;
  }

private:
  std::optional<std::vector<std::string>> compute(std::size_t cte) {
    NodePtr select = block_.ctes[cte]->this_();
    if (!select || select->kind() != Kind::Select)
      return std::nullopt;
    const auto sources = cte_sources(block_, *select);
    std::vector<std::string> out;
    for (const NodePtr& p : select->expressions()) {
      if (is_qualified_star(p)) {
        auto it = sources.find(p->text("table"));
        if (it == sources.end())
          return std::nullopt;
        const auto& inner = of(it->second);
        if (!inner)
          return std::nullopt;
        out.insert(out.end(), inner->begin(), inner->end());
        continue;
      }
      std::string name = reader_name(p);
      if (name.empty())
        return std::nullopt;
      out.push_back(std::move(name));
    }
    return out;
  }

  struct Entry {
    bool done = false;
    std::optional<std::vector<std::string>> names;
  };
  const WithBlock& block_;
  std::vector<Entry> memo_;
};

// The names the carried-column rule compares, each as a small number: the stand-ins' names are
// numbered once for the whole tree, so that each CTE is matched against its source with arrays
// indexed by number instead of a table of the source's names built again for every CTE. A long
// chain of carrying CTEs holds many names in all, and each is hashed once, not once a CTE.
class NameIds {
public:
  // The number of a name, numbered when new; the view must outlive this table.
  std::uint32_t number(std::string_view name) {
    return ids_.try_emplace(name, static_cast<std::uint32_t>(ids_.size())).first->second;
  }
  // A name some projection computes (the table keeps the text).
  std::uint32_t number(std::string&& name) {
    if (auto it = ids_.find(name); it != ids_.end())
      return it->second;
    return number(std::string_view(owned_.emplace_back(std::move(name))));
  }
  std::optional<std::uint32_t> find(std::string_view name) const {
    auto it = ids_.find(name);
    return it == ids_.end() ? std::nullopt : std::optional<std::uint32_t>(it->second);
  }
  // The numbers of a stand-in's names, in their order; numbered once for each list.
  const std::vector<std::uint32_t>& numbers(const std::vector<std::string>* names) {
    auto [it, fresh] = lists_.try_emplace(names);
    if (fresh) {
      it->second.reserve(names->size());
      for (const std::string& name : *names)
        it->second.push_back(number(std::string_view(name)));
    }
    return it->second;
  }
  std::size_t size() const { return ids_.size(); }

private:
  std::unordered_map<std::string_view, std::uint32_t> ids_;
  std::deque<std::string> owned_;
  std::unordered_map<const std::vector<std::string>*, std::vector<std::uint32_t>> lists_;
};

// The output names of each CTE as numbers, kept as the runs its projections give (a name, a
// stand-in's names, another CTE's outputs) rather than copied out: the outputs of a CTE that
// carries another's are as long as that one's, and copies would grow with the square of a chain.
// Null where they are not all known, as with Outputs.
class NumberedOutputs {
public:
  struct Run {
    std::uint32_t name = 0;                            // one name, when the two below are unset
    const std::vector<std::uint32_t>* names = nullptr; // a stand-in's names
    std::optional<std::size_t> cte;                    // another CTE's outputs
  };
  using Runs = std::vector<Run>;

  NumberedOutputs(const WithBlock& block, const StandIns& stand_ins, NameIds& ids)
      : block_(block), stand_ins_(stand_ins), ids_(ids), memo_(block.ctes.size()) {}

  const std::optional<Runs>& of(std::size_t cte) {
    if (!memo_[cte].done) {
      memo_[cte].done = true; // a cycle reads as unknown
      memo_[cte].runs = compute(cte);
    }
    return memo_[cte].runs;
  }

  // Calls `visit` with each output name of a known CTE in order, until it returns false; false
  // then.
  template <typename Visit> bool each(std::size_t cte, Visit&& visit) const {
    std::vector<std::pair<const Runs*, std::size_t>> stack{{&*memo_[cte].runs, 0}};
    while (!stack.empty()) {
      auto& [runs, at] = stack.back();
      if (at == runs->size()) {
        stack.pop_back();
        continue;
      }
      const Run& run = (*runs)[at++];
      if (run.cte) {
        stack.emplace_back(&*memo_[*run.cte].runs, 0);
      } else if (run.names) {
        for (std::uint32_t name : *run.names)
          if (!visit(name))
            return false;
      } else if (!visit(run.name)) {
        return false;
      }
    }
    return true;
  }

private:
  std::optional<Runs> compute(std::size_t cte) {
    NodePtr select = block_.ctes[cte]->this_();
    if (!select || select->kind() != Kind::Select)
      return std::nullopt;
    const auto sources = cte_sources(block_, *select);
    Runs out;
    for (const NodePtr& p : select->expressions()) {
      if (auto it = stand_ins_.find(p.get()); it != stand_ins_.end()) {
        out.push_back({0, &ids_.numbers(it->second.names), std::nullopt});
        continue;
      }
      if (is_qualified_star(p)) {
        auto it = sources.find(p->text("table"));
        if (it == sources.end() || !of(it->second))
          return std::nullopt;
        out.push_back({0, nullptr, it->second});
        continue;
      }
      std::string name = reader_name(p);
      if (name.empty())
        return std::nullopt;
      out.push_back({ids_.number(std::move(name)), nullptr, std::nullopt});
    }
    return out;
  }

  struct Entry {
    bool done = false;
    std::optional<Runs> runs;
  };
  const WithBlock& block_;
  const StandIns& stand_ins_;
  NameIds& ids_;
  std::vector<Entry> memo_;
};

// --- the type a column already has ---

class ColumnTypes {
public:
  explicit ColumnTypes(const NodePtr& tree) {
    for (const ScopePtr& s : traverse_scope(tree))
      if (s->expression)
        scopes_.emplace(s->expression.get(), s);
  }

  // The target type of the cast that gives `name` its value in the query `select`, read through
  // plain columns and stars of CTEs; null when it is not one such cast.
  NodePtr type_of(const NodePtr& select, const std::string& name, int depth = 0) {
    if (!select || select->kind() != Kind::Select || depth > 10000)
      return nullptr;
    const std::string k =
        std::to_string(reinterpret_cast<std::uintptr_t>(select.get())) + '\x1f' + name;
    if (auto it = memo_.find(k); it != memo_.end())
      return it->second;
    NodePtr out = compute(select, name, depth);
    memo_.emplace(k, out);
    return out;
  }

  // The type of an expression in a scope: a cast's target, a CTE column's type, and BIGINT for
  // +, - and * of two BIGINTs (the same in every dialect); null when unknown.
  NodePtr expr_type(const NodePtr& e, const ScopePtr& scope, int depth = 0) {
    if (!e || e->height() > 256)
      return nullptr;
    switch (e->kind()) {
    case Kind::Cast:
      return plain_cast(*e) ? e->node("to") : nullptr;
    case Kind::Paren:
      return expr_type(e->this_(), scope, depth);
    case Kind::Column:
      if (!simple_column(e) || !e->has("table"))
        return nullptr;
      return type_of(cte_body(scope, e->text("table")), e->name(), depth + 1);
    case Kind::Add:
    case Kind::Sub:
    case Kind::Mul: {
      NodePtr a = expr_type(e->this_(), scope, depth);
      NodePtr b = a ? expr_type(e->expression(), scope, depth) : nullptr;
      if (a && b && a->equals(*b) && a->text("this") == "BIGINT" && a->expressions().empty())
        return a;
      return nullptr;
    }
    default:
      return nullptr;
    }
  }

  const ScopePtr* scope_of(const Node* query) const {
    auto it = scopes_.find(query);
    return it == scopes_.end() ? nullptr : &it->second;
  }

private:
  NodePtr cte_body(const ScopePtr& scope, const std::string& qualifier) {
    const Source* src = scope->source(qualifier);
    if (!src || !src->scope || !src->scope->is_cte() || !src->node ||
        src->node->kind() != Kind::Table || renames_columns(*src->node))
      return nullptr;
    return src->scope->expression;
  }

  NodePtr compute(const NodePtr& select, const std::string& name, int depth) {
    const ScopePtr* scope = scope_of(select.get());
    if (!scope)
      return nullptr;
    NodePtr found;
    std::vector<std::string> stars;
    for (const NodePtr& p : select->expressions()) {
      if (is_qualified_star(p)) {
        stars.push_back(p->text("table"));
        continue;
      }
      if (p->kind() == Kind::Star)
        return nullptr;
      if (reader_name(p) != name)
        continue;
      if (found)
        return nullptr; // two projections of one name
      found = p;
    }
    if (found) {
      if (!stars.empty())
        return nullptr; // a star could bring the name a second time
      return expr_type(found->kind() == Kind::Alias ? found->this_() : found, *scope, depth);
    }
    if (stars.size() == 1)
      return type_of(cte_body(*scope, stars.front()), name, depth + 1);
    return nullptr;
  }

public:
  static bool plain_cast(const Node& cast) {
    for (const auto& [k, v] : cast.args())
      if (k != "this" && k != "to" && !std::holds_alternative<std::monostate>(v))
        if (!(std::holds_alternative<bool>(v) && !std::get<bool>(v)))
          return false;
    return cast.node("to") != nullptr;
  }

private:
  std::unordered_map<const Node*, ScopePtr> scopes_;
  std::unordered_map<std::string, NodePtr> memo_;
};

} // namespace

NodePtr pushdown_projections(const NodePtr& tree) {
  auto block = root_with(tree);
  if (!block)
    return tree;
  Reads reads(*block, tree);
  if (reads.opaque())
    return tree;
  // Readers come after what they read: from the last CTE back, each CTE sees its readers final.
  for (std::size_t j = block->ctes.size(); j-- > 0;) {
    const NodePtr& cte = block->ctes[j];
    if (!reads.read_at_all(j)) {
      reads.release(cte);
      cte->pop();
      continue;
    }
    NodePtr select = cte->this_();
    if (!select || select->kind() != Kind::Select || select->has("distinct") ||
        positional_keys(*select) || aggregates_without_grouping(select))
      continue;
    NodeList kept;
    NodeList dropped;
    for (const NodePtr& p : select->expressions()) {
      const std::string name = reader_name(p);
      if (name.empty() || reads.reads(j, name))
        kept.push_back(p);
      else
        dropped.push_back(p);
    }
    if (dropped.empty())
      continue;
    if (kept.empty()) {
      kept.push_back(dropped.front());
      dropped.erase(dropped.begin());
    }
    for (const NodePtr& p : dropped)
      reads.release(p);
    // The old list goes whole: popping its items one by one would shift the rest each time.
    select->remove("expressions");
    select->set("expressions", kept);
  }
  if (block->with->expressions().empty())
    block->with->pop();
  return tree;
}

NodePtr drop_redundant_casts(const NodePtr& tree) {
  if (!root_with(tree))
    return tree;
  ColumnTypes types(tree);
  NodeList casts;
  for (const InSelect& found : find_all_in_selects(tree, Kind::Cast)) {
    const NodePtr& cast = found.node;
    const Node* select = found.select;
    NodePtr holder = cast->parent();
    // A cast that is a projection of its own names its column after the cast.
    if (!holder || holder->kind() == Kind::Select || !ColumnTypes::plain_cast(*cast))
      continue;
    // An operand's cast says what a division computes (exact or integer) to a reader of the text
    // that has no schema: it stays, at no cost to the engine.
    if (holder->kind() == Kind::Div)
      continue;
    const ScopePtr* scope = select ? types.scope_of(select) : nullptr;
    if (!scope)
      continue;
    NodePtr type = types.expr_type(cast->this_(), *scope);
    if (type && type->equals(*cast->node("to")))
      casts.push_back(cast);
  }
  // Inner casts first, so that an outer one still holds its operand when its turn comes.
  for (auto it = casts.rbegin(); it != casts.rend(); ++it) {
    NodePtr operand = (*it)->this_()->pop();
    (*it)->replace(operand);
  }
  return tree;
}

NodePtr unalias_same_names(const NodePtr& tree, std::string_view dialect) {
  if (!tree)
    return tree;
  // DuckDB names a column as written, quoted or not.
  const bool quoting_matters = dialect != "duckdb";
  // An unqualified name elsewhere in a select may mean its output alias: such aliases stay.
  // One walk (breadth first, as find_all) finds both: the unqualified columns by the nearest
  // select above them, and the aliases.
  std::unordered_map<const Node*, std::unordered_set<std::string>> unqualified;
  NodeList aliases;
  struct Item {
    Node* node;
    const Node* select;
  };
  std::vector<Item> queue{{tree.get(), nullptr}};
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const Item item = queue[i];
    if (item.node->is(Kind::Column) && item.select && !item.node->has("table"))
      unqualified[item.select].insert(item.node->name());
    if (item.node->is(Kind::Alias))
      aliases.push_back(item.node->shared_from_this());
    const Node* below = item.node->is(Kind::Select) ? item.node : item.select;
    item.node->for_each_child([&](const NodePtr& child) { queue.push_back({child.get(), below}); });
  }
  for (const NodePtr& alias : aliases) {
    NodePtr parent = alias->parent();
    if (!parent || parent->kind() != Kind::Select || alias->arg_key() != "expressions")
      continue;
    NodePtr column = simple_column(alias->this_());
    NodePtr id = alias->node("alias");
    if (!column || !id)
      continue;
    if (auto it = unqualified.find(parent.get());
        it != unqualified.end() && it->second.count(id->text("this")))
      continue;
    if (identifiers_equal(column->this_(), id) ||
        (!quoting_matters && column->name() == id->text("this")))
      alias->replace(column->pop());
  }
  return tree;
}

// The names of the unqualified columns of the tree: one that names a table reads the table as a
// row of its columns, in their order (`SELECT t FROM t`).
std::unordered_set<std::string> unqualified_column_names(const Node& tree) {
  std::unordered_set<std::string> names;
  std::vector<const Node*> stack{&tree};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->kind() == Kind::Column && !n->has("table"))
      names.insert(n->name());
    n->for_each_child([&](const NodePtr& child) { stack.push_back(child.get()); });
  }
  return names;
}

// A CTE with a column list of its own, which renames its query's columns.
bool renames_own_columns(const Node& cte) {
  NodePtr alias = cte.node("alias");
  return alias && alias->has("columns");
}

namespace {

// The column a stand-in lists for one of its names.
NodePtr stood_column(const std::string& name) {
  return Node::make(Kind::Column,
                    {{"this", Node::make(Kind::Identifier, {{"this", name}, {"quoted", true}})}});
}

// A stand-in star replaced by the columns it stands for, where it stands.
void list_stand_in(const Node& star, const std::vector<std::string>& names) {
  NodePtr owner = star.parent();
  if (!owner)
    return;
  const std::string key = star.arg_key();
  NodeList items;
  items.reserve(owner->list(key).size() + names.size());
  for (const NodePtr& p : owner->list(key)) {
    if (p.get() != &star) {
      items.push_back(p);
      continue;
    }
    for (const std::string& name : names)
      items.push_back(stood_column(name));
  }
  owner->remove(key);
  owner->set(key, items);
}

// The stand-in stars of a tree: qualified stars whose qualifier is a marker of the table.
StandIns find_stand_ins(const NodePtr& tree, const CarriedStandIns& markers) {
  StandIns found;
  if (markers.empty())
    return found;
  NodeList stack{tree};
  while (!stack.empty()) {
    const NodePtr n = std::move(stack.back());
    stack.pop_back();
    if (n->kind() == Kind::Column && n->this_() && n->this_()->kind() == Kind::Star &&
        !n->has("db"))
      if (auto it = markers.find(n->text("table")); it != markers.end() && it->second)
        found.emplace(n.get(), StandIn{n, it->second});
    n->for_each_child([&](const NodePtr& child) { stack.push_back(child); });
  }
  return found;
}

} // namespace

// The rule over the tree in which each stand-in were listed as its columns; the stand-ins it
// does not collapse are listed at the end. Only the order of a CTE's columns tells the two trees
// apart, and no decision below reads it: the CTEs whose order shows are found with the stand-ins
// read as columns (the names they stand for are among the row reads), and a stand-in's CTE is
// judged on the names it stands for, as its columns would be.
NodePtr carry_stars(const NodePtr& tree, const std::unordered_set<std::string>& row_reads,
                    NameIds& ids, const StandIns& stand_ins = {},
                    const CarriedStandInBases& bases = {}) {
  std::unordered_set<const Node*> unlisted;
  for (const auto& [star, stand_in] : stand_ins)
    unlisted.insert(star);
  auto list_the_rest = [&] {
    for (const auto& [star, stand_in] : stand_ins)
      if (unlisted.contains(star))
        list_stand_in(*star, *stand_in.names);
    return tree;
  };
  auto block = root_with(tree, true);
  if (!block)
    return list_the_rest();
  const std::size_t n = block->ctes.size();
  // Where a CTE's column order shows: read by a star from anywhere but another CTE whose own order
  // does not show, or read other than from a FROM or JOIN.
  std::vector<bool> ordered(n, false);
  std::vector<std::vector<std::size_t>> star_readers(n);
  std::unordered_map<const Node*, std::size_t> body_of;
  for (std::size_t k = 0; k < n; ++k)
    if (NodePtr body = block->ctes[k]->this_())
      body_of.emplace(body.get(), k);
  // Tables and stars in one walk; each kind keeps find_all's order.
  NodeList tables;
  NodeList stars;
  for (const NodePtr& n : tree->find_all({Kind::Table, Kind::Star}))
    (n->is(Kind::Table) ? tables : stars).push_back(n);
  for (std::size_t k = 0; k < n; ++k)
    if (renames_own_columns(*block->ctes[k]) || block->shadowed.contains(block->ctes[k]->alias()))
      ordered[k] = true;
  for (const NodePtr& t : tables) {
    auto j = cte_read(*block, *t);
    if (!j)
      continue;
    NodePtr select = owning_select(*t);
    if (!select || row_reads.contains(t->alias_or_name())) {
      ordered[*j] = true;
      continue;
    }
    const std::string q = t->alias_or_name();
    bool by_star = false;
    for (const NodePtr& p : select->expressions())
      if (p->kind() == Kind::Star || (is_qualified_star(p) && p->text("table") == q))
        by_star = true;
    if (!by_star)
      continue;
    auto body = body_of.find(select.get());
    if (body == body_of.end() || body->second <= *j)
      ordered[*j] = true;
    else
      star_readers[*j].push_back(body->second);
  }
  for (const NodePtr& s : stars) {
    NodePtr parent = s->parent();
    if (parent && parent->kind() != Kind::Column && parent->kind() != Kind::Count &&
        parent->kind() != Kind::Select)
      return list_the_rest(); // a star inside a function may list columns in order
  }
  for (std::size_t j = n; j-- > 0;)
    for (std::size_t k : star_readers[j])
      if (ordered[k])
        ordered[j] = true;

  NumberedOutputs outputs(*block, stand_ins, ids);
  // Which names the source of the CTE at hand gives, and which of them it carries: marked with
  // the number of that CTE, so that nothing is cleared between CTEs.
  std::vector<std::size_t> in_source;
  std::vector<std::size_t> carried;
  // The stand-in a collapsed CTE carried all its source with, when it carried nothing else.
  std::vector<const std::vector<std::string>*> collapsed_from(n, nullptr);
  auto collapse = [&](const NodePtr& select, const NodePtr& table, NodeList items) {
    select->remove("expressions");
    NodePtr qualifier = table->node("alias") ? table->node("alias")->this_() : table->this_();
    items.push_back(Node::make(Kind::Column, {{"this", Node::make(Kind::Star)},
                                              {"table", qualifier ? qualifier->copy() : nullptr}}));
    select->set("expressions", items);
  };
  // A select whose one stand-in's names are, by its base (see CarriedStandInBases), all that its
  // collapsed source gives: it collapses as the walk below would find, read by counts. Null
  // when the counts do not tell.
  auto collapses_by_count = [&](const NodePtr& select,
                                std::size_t j) -> std::optional<std::pair<NodeList, NodePtr>> {
    if (bases.empty() || !collapsed_from[j])
      return std::nullopt;
    NodeList others;
    NodePtr stood;
    for (const NodePtr& p : select->expressions()) {
      if (auto it = stand_ins.find(p.get()); it != stand_ins.end()) {
        if (stood)
          return std::nullopt;
        stood = p;
      } else if (carried_column(p) || reader_name(p).empty()) {
        return std::nullopt;
      } else {
        others.push_back(p);
      }
    }
    if (!stood)
      return std::nullopt;
    const std::vector<std::string>* names = stand_ins.at(stood.get()).names;
    auto base = bases.find(names);
    if (base == bases.end() || base->second != collapsed_from[j] || names->empty())
      return std::nullopt;
    // The source: its own columns, then the star of the stand-in it collapsed.
    const NodeList& source = block->ctes[j]->this_()->expressions();
    std::unordered_set<std::string> own;
    for (std::size_t i = 0; i + 1 < source.size(); ++i) {
      std::string reader = reader_name(source[i]);
      if (reader.empty() || !own.insert(std::move(reader)).second)
        return std::nullopt;
    }
    if (names->size() != own.size() + collapsed_from[j]->size())
      return std::nullopt;
    return std::make_pair(std::move(others), stood);
  };
  for (std::size_t k = 0; k < n; ++k) {
    if (ordered[k])
      continue;
    NodePtr select = block->ctes[k]->this_();
    if (!select || select->kind() != Kind::Select || select->has("joins") ||
        select->has("laterals") || select->has("group") || select->has("having") ||
        select->has("order") || select->has("distinct") || select->has("windows"))
      continue;
    NodePtr from = select->node("from_");
    NodePtr table = from ? from->this_() : nullptr;
    auto j = table && !renames_columns(*table) ? cte_read(*block, *table) : std::nullopt;
    if (!j || !outputs.of(*j))
      continue;
    if (auto by_count = collapses_by_count(select, *j)) {
      unlisted.erase(by_count->second.get());
      collapsed_from[k] = stand_ins.at(by_count->second.get()).names;
      collapse(select, table, std::move(by_count->first));
      continue;
    }
    const std::size_t mark = k + 1;
    in_source.resize(ids.size());
    carried.resize(ids.size());
    std::size_t source_size = 0;
    const bool distinct = outputs.each(*j, [&](std::uint32_t name) {
      ++source_size;
      return std::exchange(in_source[name], mark) != mark;
    });
    if (!distinct)
      continue;
    auto from_source = [&](std::optional<std::uint32_t> name) {
      return name && *name < in_source.size() && in_source[*name] == mark;
    };
    const std::string q = table->alias_or_name();
    std::size_t carried_count = 0;
    std::size_t projections = 0;
    NodeList others;
    NodeList stood; // the stand-ins this select collapses
    // One projection: the column of the source it carries, if any, and the name a reader uses.
    auto fits = [&](std::optional<std::uint32_t> carried_name, auto&& name, auto&& node) {
      ++projections;
      if (from_source(carried_name)) {
        ++carried_count;
        return std::exchange(carried[*carried_name], mark) != mark;
      }
      others.push_back(node());
      const std::string_view reader = name();
      return !reader.empty() && !from_source(ids.find(reader));
    };
    bool fit = true;
    for (const NodePtr& p : select->expressions()) {
      if (auto it = stand_ins.find(p.get()); it != stand_ins.end()) {
        stood.push_back(p);
        const std::vector<std::string>& names = *it->second.names;
        const std::vector<std::uint32_t>& numbers = ids.numbers(&names);
        for (std::size_t i = 0; i < names.size() && fit; ++i)
          fit = fits(
              numbers[i], [&]() -> std::string_view { return names[i]; },
              [&] { return stood_column(names[i]); });
      } else {
        NodePtr c = carried_column(p);
        // Unqualified, a column of the select's one source is that source's.
        std::optional<std::uint32_t> c_name;
        if (c && (c->text("table") == q || !c->has("table")))
          c_name = ids.find(c->name());
        std::string reader;
        fit = fits(
            c_name, [&]() -> std::string_view { return reader = reader_name(p); },
            [&] { return p; });
      }
      if (!fit)
        break;
    }
    if (!fit || carried_count != source_size || others.size() == projections)
      continue;
    for (const NodePtr& p : stood)
      unlisted.erase(p.get());
    if (stood.size() == 1 && carried_count == stand_ins.at(stood.front().get()).names->size())
      collapsed_from[k] = stand_ins.at(stood.front().get()).names;
    collapse(select, table, others);
  }
  return list_the_rest();
}

namespace {

// A select with nothing but projections and a FROM: no join, filter, grouping, order or limit.
bool bare_select(const Node& select) {
  for (const auto& [k, v] : select.args())
    if (k != "expressions" && k != "from_" && k != "with_" &&
        !std::holds_alternative<std::monostate>(v) && select.has(k))
      return false;
  return true;
}

// The one CTE a select reads, as its only FROM table without joins; with the table node.
std::optional<std::size_t> only_cte_source(const WithBlock& block, const NodePtr& select,
                                           NodePtr& table) {
  if (!select || select->kind() != Kind::Select || select->has("joins") || select->has("laterals"))
    return std::nullopt;
  NodePtr from = select->node("from_");
  table = from ? from->this_() : nullptr;
  return table && !renames_columns(*table) ? cte_read(block, *table) : std::nullopt;
}

NodePtr identifier_of(const Node& table) {
  if (NodePtr alias = table.node("alias"))
    return alias->this_();
  return table.this_();
}

// The nodes of the kinds in a query, its WITH block left out.
NodeList own_nodes(const NodePtr& query, std::initializer_list<Kind> kinds) {
  NodeList out;
  for (const NodePtr& child : query->children())
    if (child->arg_key() != "with_")
      for (const NodePtr& n : child->find_all(kinds))
        out.push_back(n);
  return out;
}

// Every column of `select` (nested queries included) qualified with `from` is qualified with
// `to` instead; q.s.f, field f of column s of q, too.
void requalify(const NodePtr& select, const std::string& from, const NodePtr& to) {
  for (const NodePtr& c : own_nodes(select, {Kind::Column})) {
    if (c->has("db")) {
      if (c->text("db") == from)
        c->set("db", to->copy());
    } else if (c->text("table") == from) {
      c->set("table", to->copy());
    }
  }
}

// A CTE that passes its one source on unchanged (`SELECT q.* FROM src AS q`) is dropped; its
// readers read the source under the name they used. A reader with no other source and no nested
// query reads it under the source's own name.
void elide_pass_through(const NodePtr& tree, const std::unordered_set<std::string>& row_reads) {
  auto block = root_with(tree, true);
  if (!block)
    return;
  std::vector<NodeList> reads_of(block->ctes.size());
  for (const NodePtr& t : tree->find_all({Kind::Table}))
    if (auto j = cte_read(*block, *t))
      reads_of[*j].push_back(t);
  for (std::size_t p = 0; p < block->ctes.size(); ++p) {
    NodePtr select = block->ctes[p]->this_();
    NodePtr source;
    auto j = only_cte_source(*block, select, source);
    if (!j || *j == p || renames_own_columns(*block->ctes[p]) || !bare_select(*select) ||
        block->shadowed.contains(block->ctes[p]->alias()) ||
        block->shadowed.contains(source->name()) || select->expressions().size() != 1 ||
        !is_qualified_star(select->expressions().front()) ||
        select->expressions().front()->text("table") != source->alias_or_name())
      continue;
    bool renamed_columns = false;
    for (const NodePtr& t : reads_of[p])
      if (NodePtr alias = t->node("alias"); alias && alias->has("columns"))
        renamed_columns = true;
    if (renamed_columns)
      continue;
    for (const NodePtr& t : reads_of[p]) {
      const std::string name = t->alias_or_name();
      NodePtr id = identifier_of(*t);
      NodePtr reader = owning_select(*t);
      t->set("this", source->this_()->copy());
      // A nested query could also read an outer source of that name.
      const bool top =
          reader && (reader == tree || (reader->parent() && reader->parent()->kind() == Kind::CTE));
      const bool lone =
          top && !reader->has("joins") && !reader->has("laterals") && !row_reads.contains(name) &&
          own_nodes(reader, {Kind::Select, Kind::Table, Kind::Subquery, Kind::Unnest, Kind::Values})
                  .size() == 1;
      if (lone) {
        t->remove("alias");
        requalify(reader, name, source->this_());
      } else if (!t->has("alias")) {
        t->set("alias", Node::make(Kind::TableAlias, {{"this", id->copy()}}));
      }
      reads_of[*j].push_back(t);
    }
    reads_of[p].clear();
    block->ctes[p]->pop();
  }
  if (block->with->expressions().empty())
    block->with->pop();
}

} // namespace

NodePtr star_carried_columns(const NodePtr& tree) {
  if (!tree)
    return tree;
  const std::unordered_set<std::string> row_reads = unqualified_column_names(*tree);
  NameIds ids;
  carry_stars(tree, row_reads, ids);
  elide_pass_through(tree, row_reads);
  return tree;
}

NodePtr star_carried_columns(const NodePtr& tree, const CarriedStandIns& stand_ins) {
  return star_carried_columns(tree, stand_ins, {});
}

NodePtr star_carried_columns(const NodePtr& tree, const CarriedStandIns& stand_ins,
                             const CarriedStandInBases& bases) {
  if (!tree)
    return tree;
  const StandIns found = find_stand_ins(tree, stand_ins);
  if (found.empty())
    return star_carried_columns(tree);
  std::unordered_set<std::string> row_reads = unqualified_column_names(*tree);
  // Listed, the stand-ins' columns would be unqualified reads of their names: only a name that
  // is also a table's matters.
  // Numbered first, the stand-ins' names are all the names the table holds. A list with a base
  // whose stand-in stands once in the tree, as long as the base and the other columns of that
  // stand-in's select together, holds just these: those columns are numbered instead of the list.
  NameIds ids;
  std::unordered_map<const std::vector<std::string>*, const Node*> star_of;
  for (const auto& [star, stand_in] : found)
    if (auto [it, fresh] = star_of.try_emplace(stand_in.names, star); !fresh)
      it->second = nullptr;
  // Only a base that one stand-in stands for names one select.
  CarriedStandInBases usable;
  for (const auto& [star, stand_in] : found) {
    auto base = bases.find(stand_in.names);
    auto base_star = base == bases.end() ? star_of.end() : star_of.find(base->second);
    NodePtr owner =
        base_star == star_of.end() || !base_star->second ? nullptr : base_star->second->parent();
    if (owner)
      usable.emplace(*base);
    std::unordered_set<std::string> own;
    if (owner && owner->kind() == Kind::Select)
      for (const NodePtr& p : owner->expressions())
        if (p.get() != base_star->second)
          if (std::string reader = reader_name(p); !reader.empty())
            own.insert(std::move(reader));
    if (own.empty() || own.size() + base->second->size() != stand_in.names->size()) {
      ids.numbers(stand_in.names);
      continue;
    }
    for (const std::string& reader : own)
      ids.number(std::string(reader));
  }
  for (const NodePtr& t : tree->find_all({Kind::Table}))
    if (std::string name = t->alias_or_name(); ids.find(name))
      row_reads.insert(std::move(name));
  carry_stars(tree, row_reads, ids, found, usable);
  elide_pass_through(tree, row_reads);
  return tree;
}

NodePtr list_carried_stand_ins(const NodePtr& tree, const CarriedStandIns& stand_ins) {
  if (!tree)
    return tree;
  for (const auto& [star, stand_in] : find_stand_ins(tree, stand_ins))
    list_stand_in(*star, *stand_in.names);
  return tree;
}

NodePtr inline_single_reads(const NodePtr& tree) {
  auto block = root_with(tree);
  if (!block)
    return tree;
  Reads reads(*block, tree);
  if (reads.opaque())
    return tree;
  auto pure = [](const NodePtr& e) {
    if (e->height() > 64)
      return false;
    for (const NodePtr& n : e->walk()) {
      switch (n->kind()) {
      case Kind::Column:
        if (!simple_column(n) || !n->has("table"))
          return false;
        break;
      case Kind::Identifier:
      case Kind::Literal:
      case Kind::Null:
      case Kind::Boolean:
      case Kind::Cast:
      case Kind::TryCast:
      case Kind::DataType:
      case Kind::DataTypeParam:
      case Kind::Paren:
      case Kind::Add:
      case Kind::Sub:
      case Kind::Mul:
      case Kind::Neg:
      case Kind::EQ:
      case Kind::NEQ:
      case Kind::LT:
      case Kind::LTE:
      case Kind::GT:
      case Kind::GTE:
      case Kind::And:
      case Kind::Or:
      case Kind::Not:
      case Kind::Is:
      case Kind::Coalesce:
        break;
      default:
        return false;
      }
    }
    return true;
  };
  bool changed = false;
  for (std::size_t b = 0; b < block->ctes.size(); ++b) {
    NodePtr reader = block->ctes[b]->this_();
    NodePtr table;
    auto u = only_cte_source(*block, reader, table);
    if (!u || reads.star_read(*u))
      continue;
    const std::string q = table->alias_or_name();
    // Only a column read once, never unqualified, and inside an expression (not a projection of
    // its own) can take its value's place: a reader that reads no such column leaves the
    // source's projections unread. A chain of CTEs carries its columns as projections and reads
    // the column it computes from twice.
    const std::vector<InSelect> columns = find_all_in_selects(reader, Kind::Column);
    auto single_read = [&](const InSelect& found) {
      const NodePtr& col = found.node;
      if (!simple_column(col) || col->text("table") != q || found.select != reader.get())
        return false;
      if (NodePtr parent = col->parent(); !parent || parent->kind() == Kind::Select)
        return false;
      const std::string x = col->name();
      return reads.name_reads(*u, x) == 1 && reads.unqualified(x) == 0;
    };
    if (std::none_of(columns.begin(), columns.end(), single_read))
      continue;
    NodePtr source = block->ctes[*u]->this_();
    NodePtr inner_table;
    auto inner = only_cte_source(*block, source, inner_table);
    if (!inner &&
        !(source && source->kind() == Kind::Select && source->node("from_") &&
          source->node("from_")->this_() && source->node("from_")->this_()->kind() == Kind::Table &&
          !source->has("joins") && !source->has("laterals")))
      continue;
    if (!inner_table && source)
      inner_table = source->node("from_")->this_();
    if (source->has("group") || source->has("having") || source->has("distinct") ||
        source->has("windows") || aggregates_without_grouping(source))
      continue;
    const std::string s = inner_table->alias_or_name();
    // The source's projections by name: how many bear it, how many of them carry the column of
    // that name unchanged from the source's own source, and the last computed one.
    struct Named {
      int count = 0;
      int carried = 0;
      NodePtr computed;
    };
    std::unordered_map<std::string, Named> names;
    names.reserve(source->expressions().size());
    bool star = false;
    for (const NodePtr& p : source->expressions()) {
      if (is_qualified_star(p) && p->text("table") == s) {
        star = true;
        continue;
      }
      std::string name = reader_name(p);
      if (name.empty()) {
        star = false;
        names.clear();
        break;
      }
      Named& named = names[std::move(name)];
      ++named.count;
      // A carried column bears the name of its projection.
      if (NodePtr c = carried_column(p); c && c->text("table") == s)
        ++named.carried;
      else if (p->kind() == Kind::Alias)
        named.computed = p->this_();
    }
    if (names.empty())
      continue;
    auto carries = [&](const std::string& c) {
      auto n = names.find(c);
      if (n != names.end())
        return n->second.count == 1 && n->second.carried > 0;
      return star; // through the star, unless the source names it itself
    };
    const bool grouped = reader->has("group") || aggregates_without_grouping(reader);
    for (const InSelect& found : columns) {
      const NodePtr& col = found.node;
      // In a nested query q may name another source.
      if (!simple_column(col) || col->text("table") != q || found.select != reader.get())
        continue;
      const std::string x = col->name();
      auto named = names.find(x);
      if (named == names.end() || !named->second.computed || named->second.count != 1 ||
          reads.name_reads(*u, x) != 1 || reads.unqualified(x) != 0 ||
          !pure(named->second.computed))
        continue;
      const NodePtr& computed = named->second.computed;
      NodePtr parent = col->parent();
      if (!parent || parent->kind() == Kind::Select)
        continue;
      // A constant where an order or a grouping key stands would be read as a position.
      if (NodePtr key = col->find_ancestor({Kind::Ordered, Kind::Order, Kind::Group, Kind::Select});
          !key || key->kind() != Kind::Select)
        continue;
      // In a grouped reader the value is only read row by row inside an aggregate.
      NodePtr agg = col->find_ancestor({Kind::AggFunc, Kind::Window, Kind::Select});
      if (grouped && (!agg || !agg->is(Kind::AggFunc)))
        continue;
      if (agg && agg->kind() == Kind::Window)
        continue;
      bool ok = true;
      for (const NodePtr& c : computed->find_all({Kind::Column}))
        ok = ok && c->text("table") == s && carries(c->name());
      if (!ok)
        continue;
      NodePtr value = computed->copy();
      for (const NodePtr& c : value->find_all({Kind::Column}))
        c->set("table", col->node("table")->copy());
      const bool atom = value->kind() == Kind::Cast || value->kind() == Kind::TryCast ||
                        value->kind() == Kind::Column || value->kind() == Kind::Literal ||
                        value->kind() == Kind::Paren || value->kind() == Kind::Coalesce;
      const bool argument = parent->kind() == Kind::Alias || parent->kind() == Kind::Paren ||
                            (parent->is(Kind::Func) && !parent->is(Kind::Binary) &&
                             !parent->is(Kind::Unary) && parent->kind() != Kind::Cast);
      if (!atom && !argument)
        value = Node::make(Kind::Paren, {{"this", value}});
      col->replace(value);
      changed = true;
    }
  }
  return changed ? pushdown_projections(tree) : tree;
}

NodePtr push_renames(const NodePtr& tree) {
  auto block = root_with(tree);
  if (!block)
    return tree;
  Reads reads(*block, tree);
  if (reads.opaque())
    return tree;
  bool changed = false;
  for (std::size_t r = 0; r < block->ctes.size(); ++r) {
    NodePtr reader = block->ctes[r]->this_();
    NodePtr table;
    auto s = only_cte_source(*block, reader, table);
    if (!s || reads.star_read(*s))
      continue;
    NodePtr source = block->ctes[*s]->this_();
    if (!source || source->kind() != Kind::Select)
      continue;
    std::unordered_map<std::string, NodePtr> by_name;
    bool known = true;
    for (const NodePtr& p : source->expressions()) {
      const std::string name = reader_name(p);
      if (name.empty() || by_name.count(name)) {
        known = false;
        break;
      }
      by_name[name] = p;
    }
    if (!known)
      continue;
    const std::string q = table->alias_or_name();
    std::unordered_set<std::string> reader_names;
    for (const NodePtr& p : reader->expressions())
      reader_names.insert(reader_name(p));
    for (const NodePtr& p : reader->expressions()) {
      if (p->kind() != Kind::Alias)
        continue;
      NodePtr col = simple_column(p->this_());
      NodePtr to = p->node("alias");
      if (!col || col->text("table") != q || !to || to->kind() != Kind::Identifier)
        continue;
      const std::string x = col->name();
      const std::string y = to->text("this");
      auto def = by_name.find(x);
      if (x == y || def == by_name.end() || def->second->kind() != Kind::Alias ||
          by_name.count(y) || reads.name_reads(*s, x) != 1 || reads.unqualified(x) != 0 ||
          reads.unqualified(y) != 0)
        continue;
      def->second->set("alias", to->copy());
      by_name.erase(def);
      by_name[y] = nullptr;
      col->set("this", to->copy());
      p->replace(col->pop());
      changed = true;
    }
  }
  return changed ? star_carried_columns(tree) : tree;
}

NodePtr star_root_select(const NodePtr& tree) {
  auto block = root_with(tree);
  if (!block)
    return tree;
  NodePtr table;
  auto j = only_cte_source(*block, tree, table);
  if (!j || !bare_select(*tree))
    return tree;
  Outputs outputs(*block);
  const auto& names = outputs.of(*j);
  const NodeList& projections = tree->expressions();
  if (!names || names->size() != projections.size())
    return tree;
  const std::string q = table->alias_or_name();
  std::unordered_map<std::string, std::size_t> position;
  bool in_order = true;
  for (std::size_t i = 0; i < projections.size(); ++i) {
    NodePtr c = simple_column(projections[i]);
    if (!c || c->text("table") != q || !position.emplace(c->name(), i).second)
      return tree;
    in_order = in_order && c->name() == (*names)[i];
  }
  if (!in_order) {
    // The CTE's own order shows nowhere else: its projections take the root's order.
    NodePtr body = block->ctes[*j]->this_();
    Reads reads(*block, tree);
    if (reads.opaque() || reads.star_read(*j) || positional_keys(*body))
      return tree;
    std::vector<NodePtr> ordered(projections.size());
    for (const NodePtr& p : body->expressions()) {
      auto it = position.find(reader_name(p));
      if (it == position.end() || ordered[it->second])
        return tree;
      ordered[it->second] = p;
    }
    body->remove("expressions");
    body->set("expressions", NodeList(ordered.begin(), ordered.end()));
  }
  tree->set("expressions",
            NodeList{Node::make(Kind::Column, {{"this", Node::make(Kind::Star)},
                                               {"table", identifier_of(*table)->copy()}})});
  return tree;
}

} // namespace sqltree
