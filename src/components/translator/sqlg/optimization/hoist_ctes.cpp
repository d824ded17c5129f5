#include "components/translator/sqlg/optimization/hoist_ctes.h"

#include <deque>
#include <unordered_map>

#include "components/translator/sqlg/optimization/dedupe_cte_names.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::sqlg::optimization {

using sqltree::Kind;
using sqltree::NodePtr;

NodePtr _root_with(const NodePtr& tree) {
  if (!tree || !tree->is(Kind::Query))
    return nullptr;
  return tree->node("with_");
}

std::set<std::string> _cte_dependencies(const NodePtr& cte,
                                        const std::set<std::string>& cte_names) {
  std::set<std::string> out;
  const std::string own = cte->alias();
  NodePtr body = cte->this_();
  if (!body)
    return out;
  for (const NodePtr& table : body->find_all({Kind::Table})) {
    const std::string name = table->name();
    if (name != own && cte_names.count(name))
      out.insert(name);
  }
  return out;
}

bool _self_refs(const NodePtr& cte) {
  NodePtr body = cte->this_();
  if (!body)
    return false;
  const std::string own = cte->alias();
  return body->find_if([&](const sqltree::Node& n) {
    return n.is(Kind::Table) && n.name() == own;
  }) != nullptr;
}

std::vector<std::string> _toposort(const CteTable& ctes, const CteEdges& edges) {
  std::unordered_map<std::string, std::size_t> in_degree;
  std::unordered_map<std::string, std::vector<std::string>> dependents;
  for (const auto& [name, node] : ctes)
    in_degree[name] = 0;
  for (const auto& [name, deps] : edges)
    for (const std::string& d : deps) {
      dependents[d].push_back(name);
      ++in_degree[name];
    }
  std::deque<std::string> queue;
  for (const auto& [name, node] : ctes)
    if (in_degree[name] == 0)
      queue.push_back(name);
  std::vector<std::string> order;
  while (!queue.empty()) {
    std::string name = std::move(queue.front());
    queue.pop_front();
    for (const std::string& m : dependents[name])
      if (--in_degree[m] == 0)
        queue.push_back(m);
    order.push_back(std::move(name));
  }
  if (order.size() < ctes.size()) {
    std::set<std::string> placed(order.begin(), order.end());
    std::string list;
    for (const auto& [name, node] : ctes)
      if (!placed.count(name))
        list += (list.empty() ? "'" : ", '") + name + "'";
    throw std::invalid_argument("Cycle among CTEs (cannot flatten): [" + list + "]");
  }
  return order;
}

namespace {

// Whether a SELECT's FROM or JOIN clauses hold a source called `name`.
bool binds_source(const NodePtr& select, const std::string& name) {
  auto named = [&](const NodePtr& source) { return source && source->alias_or_name() == name; };
  if (NodePtr from = select->node("from_"); from && named(from->this_()))
    return true;
  for (const NodePtr& join : select->list("joins"))
    if (named(join->this_()))
      return true;
  return false;
}

// The SELECT that a column's qualifier `name` resolves in: the nearest enclosing SELECT with a
// source of that name, else the column's own SELECT.
NodePtr binding_select(const NodePtr& column, const std::string& name) {
  NodePtr own = column->find_ancestor({Kind::Select});
  for (NodePtr s = own; s; s = s->find_ancestor({Kind::Select}))
    if (binds_source(s, name))
      return s;
  return own;
}

} // namespace

NodePtr _uniquify_derived_aliases(const NodePtr& tree) {
  std::vector<std::pair<NodePtr, NodePtr>> pairs;
  std::unordered_map<std::string, std::size_t> counts;
  for (const NodePtr& alias : tree->find_all({Kind::TableAlias})) {
    NodePtr owner = alias->parent();
    if (owner && owner->is_any(Kind::Subquery, Kind::Values)) {
      pairs.emplace_back(alias, owner);
      ++counts[alias->name()];
    }
  }
  std::unordered_map<std::string, std::size_t> renamed;
  for (const auto& [alias, owner] : pairs) {
    const std::string old_name = alias->name();
    if (counts[old_name] < 2)
      continue;
    const std::string new_name = old_name + "_" + std::to_string(++renamed[old_name]);
    if (NodePtr select = owner->find_ancestor({Kind::Select}))
      for (const NodePtr& column : select->find_all({Kind::Column})) {
        // A correlated reference in a nested SELECT follows too; one the nested SELECT binds
        // to a source of its own does not. In a path t.c.f (a field of a struct column) the
        // source is the first name.
        const char* qualifier = column->text("db").empty() ? "table" : "db";
        if (column->text(qualifier) == old_name && binding_select(column, old_name) == select)
          column->set(qualifier, sqltree::to_identifier(new_name));
      }
    alias->set("this", sqltree::to_identifier(new_name));
  }
  return tree;
}

namespace {

// The reordering of a tree whose CTEs have their new names, done on that tree.
NodePtr hoist_renamed(const NodePtr& tree) {
  NodePtr with = _root_with(tree);
  if (!with || with->expressions().empty())
    return tree;
  CteTable ctes;
  std::set<std::string> names;
  for (const NodePtr& cte : with->expressions()) {
    ctes.emplace_back(cte->alias(), cte);
    names.insert(cte->alias());
  }
  CteEdges edges;
  for (const auto& [name, cte] : ctes)
    edges.emplace_back(name, _cte_dependencies(cte, names));
  std::vector<std::string> order;
  try {
    order = _toposort(ctes, edges);
  } catch (const std::invalid_argument&) {
    return tree; // a cycle: the renamed tree in its written order
  }
  bool recursive = false;
  for (const auto& [name, cte] : ctes)
    if (_self_refs(cte)) {
      recursive = true;
      break;
    }
  std::unordered_map<std::string, NodePtr> by_name(ctes.begin(), ctes.end());
  with->pop();
  sqltree::NodeList ordered;
  for (const std::string& name : order)
    ordered.push_back(by_name.at(name));
  // Detached at once, the CTEs move to the new block without copies (popping them one by one
  // would shift the rest of the list each time).
  with->remove("expressions");
  tree->set("with_",
            sqltree::Node::make(Kind::With, {{"expressions", ordered}, {"recursive", recursive}}));
  _uniquify_derived_aliases(tree);
  return tree;
}

} // namespace

NodePtr hoist_ctes(const NodePtr& input, std::string_view /*dialect*/) {
  return hoist_renamed(uniquify_cte_names(input));
}

NodePtr _hoist_ctes_in_place(const NodePtr& tree, std::string_view /*dialect*/) {
  return hoist_renamed(_uniquify_cte_names_in_place(tree));
}

} // namespace tarnvale::translator::sqlg::optimization
