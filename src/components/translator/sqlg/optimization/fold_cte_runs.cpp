#include "components/translator/sqlg/optimization/fold_cte_runs.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tarnvale::translator::sqlg::optimization {

using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

// DuckDB matches the names of tables and CTEs without regard to case.
std::string folded(std::string name) {
  for (char& c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

NodePtr root_block(const NodePtr& tree) {
  if (!tree || !tree->is(Kind::Query))
    return nullptr;
  NodePtr with = tree->node("with_");
  return with && with->kind() == Kind::With ? with : nullptr;
}

// A table that names a CTE: no schema, no catalogue.
bool plain_table(const Node& table) {
  return !table.has("db") && !table.has("catalog");
}

// A reference that a derived table can take the place of: the whole source of a FROM or a JOIN,
// with nothing but its name and an alias.
bool movable_reference(const NodePtr& table) {
  NodePtr parent = table->parent();
  if (!parent || !parent->is_any(Kind::From, Kind::Join) || table->arg_key() != "this")
    return false;
  for (const auto& [key, value] : table->args()) {
    (void)value;
    if (key != "this" && key != "alias" && table->has(key))
      return false;
  }
  return true;
}

bool has_columns(const NodePtr& alias) {
  return alias && alias->kind() == Kind::TableAlias && alias->has("columns");
}

struct Reader {
  std::size_t consumer = 0; // the CTE whose body holds the reference; the count for the main query
  NodePtr table;
};

} // namespace

bool has_long_with_block(const NodePtr& tree, std::size_t min_ctes) {
  if (!root_block(tree))
    return false;
  if (min_ctes == 0)
    return true;
  // Counted until the bound is met: asked of every long query before it is folded, a list of all
  // its CTEs was a walk of the whole tree to learn what the first few tell.
  std::size_t seen = 0;
  return tree->find_if([&](const Node& n) { return n.is(Kind::CTE) && ++seen >= min_ctes; }) !=
         nullptr;
}

NodePtr fold_cte_runs(const NodePtr& tree, const FoldCteRunsLimits& limits) {
  NodePtr with = root_block(tree);
  if (!with || with->flag("recursive"))
    return tree;
  const NodeList every = tree->find_all({Kind::CTE});
  if (every.size() < limits.min_ctes)
    return tree;
  // Each CTE has a name of its own in the whole query (the emitters make them so): otherwise a
  // moved query could come under a block that takes one of its names.
  {
    std::unordered_set<std::string> names;
    for (const NodePtr& cte : every)
      if (cte->kind() != Kind::CTE || !cte->this_() || !names.insert(folded(cte->alias())).second)
        return tree;
  }

  // A block that opens a root CTE's body moves up into the root block, before that CTE: its CTEs
  // read only what that CTE could read, and the unique names keep every reference as it was.
  NodeList lifted;
  std::function<void(const NodePtr&)> lift = [&](const NodePtr& cte) {
    NodePtr body = cte->this_();
    NodePtr inner = body && body->is(Kind::Query) ? body->node("with_") : nullptr;
    if (inner && inner->kind() == Kind::With && !inner->flag("recursive")) {
      const NodeList own = inner->expressions();
      inner->remove("expressions");
      body->remove("with_");
      for (const NodePtr& c : own)
        lift(c);
    }
    lifted.push_back(cte);
  };
  {
    const NodeList root = with->expressions();
    with->remove("expressions");
    for (const NodePtr& cte : root)
      lift(cte);
    with->set("expressions", lifted);
  }
  const NodeList ctes = with->expressions();
  const std::size_t n = ctes.size();

  std::unordered_map<std::string, std::size_t> index;
  std::unordered_set<const Node*> root_ctes;
  for (std::size_t i = 0; i < n; ++i) {
    index.emplace(folded(ctes[i]->alias()), i);
    root_ctes.insert(ctes[i].get());
  }
  std::unordered_set<std::string> nested;
  for (const NodePtr& cte : every)
    if (!root_ctes.count(cte.get()))
      nested.insert(folded(cte->alias()));

  // Every reference to a root CTE, with the CTE (or the main query) that reads it.
  std::vector<std::vector<Reader>> readers(n);
  std::vector<bool> reads_nested_name(n, false);
  std::unordered_set<const Node*> seen;
  auto collect = [&](const NodePtr& scope, std::size_t consumer) {
    std::unordered_set<std::string> defined_here;
    if (consumer < n)
      for (const NodePtr& cte : scope->find_all({Kind::CTE}))
        defined_here.insert(folded(cte->alias()));
    for (const NodePtr& table : scope->find_all({Kind::Table})) {
      if (!seen.insert(table.get()).second || !plain_table(*table))
        continue;
      const std::string name = folded(table->name());
      if (auto found = index.find(name); found != index.end())
        readers[found->second].push_back({consumer, table});
      else if (consumer < n && nested.count(name) && !defined_here.count(name))
        // Moved under another query, a name of a nested block might be read there.
        reads_nested_name[consumer] = true;
    }
  };
  for (std::size_t i = 0; i < n; ++i)
    collect(ctes[i]->this_(), i);
  collect(tree, n);

  // Decided in written order: a CTE's body has all its runs once the CTEs before it are decided.
  std::vector<std::size_t> nesting(n + 1, 0);
  std::vector<std::uint32_t> height(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i)
    height[i] = ctes[i]->this_()->height();
  height[n] = tree->height();
  std::vector<bool> moves(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    if (readers[i].size() != 1 || reads_nested_name[i] || ctes[i]->arg("materialized"))
      continue;
    const Reader& r = readers[i][0];
    if (r.consumer <= i && r.consumer != n)
      continue; // read from before its own place: not a plain chain
    if (!movable_reference(r.table) ||
        (has_columns(ctes[i]->node("alias")) && has_columns(r.table->node("alias"))))
      continue;
    std::uint32_t site = 0;
    const Node* stop = r.consumer < n ? ctes[r.consumer]->this_().get() : tree.get();
    for (NodePtr p = r.table->parent(); p && p.get() != stop; p = p->parent())
      ++site;
    const std::uint32_t reached = site + 2 + height[i];
    if (nesting[i] + 1 > limits.max_nesting || reached > limits.max_height)
      continue;
    moves[i] = true;
    nesting[r.consumer] = std::max(nesting[r.consumer], nesting[i] + 1);
    height[r.consumer] = std::max(height[r.consumer], reached);
  }
  if (std::none_of(moves.begin(), moves.end(), [](bool m) { return m; }))
    return tree;

  NodeList kept;
  for (std::size_t i = 0; i < n; ++i) {
    if (!moves[i]) {
      kept.push_back(ctes[i]);
      continue;
    }
    const NodePtr& table = readers[i][0].table;
    NodePtr alias = table->node("alias");
    NodePtr own = ctes[i]->node("alias");
    if (!alias)
      alias = own ? own->copy() : nullptr;
    else if (has_columns(own)) {
      NodeList columns;
      for (const NodePtr& c : own->list("columns"))
        columns.push_back(c->copy());
      alias->set("columns", columns);
    }
    NodePtr body = ctes[i]->this_();
    body->pop();
    NodePtr derived = Node::make(Kind::Subquery, {{"this", body}});
    if (alias) {
      if (alias->parent())
        alias->pop();
      derived->set("alias", alias);
    }
    table->replace(derived);
  }
  with->remove("expressions");
  if (kept.empty())
    tree->remove("with_");
  else
    with->set("expressions", kept);
  return tree;
}

} // namespace tarnvale::translator::sqlg::optimization
