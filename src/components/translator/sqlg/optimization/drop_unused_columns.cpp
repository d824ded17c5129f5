#include "components/translator/sqlg/optimization/drop_unused_columns.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "components/translator/sqlg/optimization/_scope.h"
#include "sqltree/scope.h"
#include "value/unicode.h"

namespace tarnvale::translator::sqlg::optimization {

using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;
using sqltree::Scope;

namespace {

std::string fold(std::string_view name) {
  return value::str_casefold(name);
}

bool is_query_node(const Node& n) {
  return n.kind() == Kind::Select || n.kind() == Kind::Subquery || n.is(Kind::SetOperation);
}

// Whether `pred` holds for a node of `root`'s subtree outside nested queries.
// Asked of every projection of every unit: walks raw pointers, so that it allocates no child
// list per node.
template <class Pred> bool holds_outside_queries(const NodePtr& root, Pred pred) {
  std::vector<const Node*> stack{root.get()};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (!n || (n != root.get() && is_query_node(*n)))
      continue;
    if (pred(*n))
      return true;
    n->for_each_child([&](const NodePtr& child) { stack.push_back(child.get()); });
  }
  return false;
}

// A call that returns more than one row per input row in a select list.
bool makes_rows(const Node& n) {
  if (n.kind() == Kind::Unnest || n.kind() == Kind::Explode)
    return true;
  return n.kind() == Kind::Anonymous && fold(n.name()) == "unnest";
}

// The function a window applies is no aggregate of its select.
bool under_window(const Node& n) {
  NodePtr p = n.parent();
  while (p && p->is_any(Kind::Filter, Kind::IgnoreNulls, Kind::RespectNulls, Kind::WithinGroup))
    p = p->parent();
  return p && p->kind() == Kind::Window;
}

// An aggregate, or a call the tree cannot tell from one.
bool may_aggregate(const Node& n) {
  return (n.is(Kind::AggFunc) || n.kind() == Kind::Anonymous) && !under_window(n);
}

bool is_ordinal(const NodePtr& key) {
  NodePtr k = key && key->kind() == Kind::Ordered ? key->this_() : key;
  if (!k)
    return false;
  if (k->is_int())
    return true;
  // GROUP BY ALL / ORDER BY ALL: a keyword, or a column named ALL.
  if (k->kind() == Kind::Var)
    return fold(k->name()) == "all";
  return k->kind() == Kind::Column && !k->has("table") && k->this_() &&
         !k->this_()->flag("quoted") && fold(k->name()) == "all";
}

// Grouping or ordering that depends on the projections' positions or number.
bool keys_by_position(const Node& holder) {
  if (NodePtr group = holder.node("group")) {
    if (group->flag("all"))
      return true;
    for (const NodePtr& key : group->expressions())
      if (is_ordinal(key))
        return true;
  }
  if (NodePtr order = holder.node("order"))
    for (const NodePtr& key : order->expressions())
      if (is_ordinal(key))
        return true;
  return false;
}

// The rows of the select change with its projections, or the unit's readers see the columns by
// position (a column alias list), or the unit is the tree's root.
bool projections_fixed(const NodePtr& select, const NodePtr& root) {
  if (select == root || select->has("distinct") || keys_by_position(*select))
    return true;
  NodePtr holder = select->parent();
  if (!holder)
    return false;
  if (holder->kind() == Kind::Subquery && keys_by_position(*holder))
    return true;
  if (NodePtr alias = holder->node("alias"); alias && !alias->list("columns").empty())
    return true;
  return false;
}

// The reads of a tree as a graph. Its nodes are the projections of the units, one node per unit
// that stands for all its projections, and one node per name that stands for every projection of
// that output name. An edge runs from what reads (a projection, or the query itself) to what is
// read; what the query itself reads, and whatever must stay, is live, and so is whatever a live
// node reads.
class ReadGraph {
public:
  static constexpr std::size_t kQuery = static_cast<std::size_t>(-1);

  struct Unit {
    NodePtr select;
    std::size_t first = 0; // id of its first projection
    std::size_t count = 0;
    bool fixed = false;
    std::unordered_map<std::string, std::vector<std::size_t>> by_name;
  };

  std::vector<Unit> units;
  std::unordered_map<const Node*, std::size_t> unit_of_select;

  void add_unit(const NodePtr& select, bool fixed) {
    if (unit_of_select.count(select.get()))
      return;
    Unit unit;
    unit.select = select;
    unit.first = projections_.size();
    unit.count = select->expressions().size();
    unit.fixed = fixed;
    const std::size_t index = units.size();
    for (std::size_t i = 0; i < unit.count; ++i) {
      const std::size_t id = projections_.size();
      projections_.push_back(index);
      const std::string name = fold(select->expressions()[i]->alias_or_name());
      unit.by_name[name].push_back(id);
      everywhere_[name].push_back(id);
    }
    unit_of_select.emplace(select.get(), index);
    units.push_back(std::move(unit));
  }

  // Call once every unit is added.
  void seal() {
    edges_.assign(projections_.size(), {});
    live_.assign(projections_.size() + units.size(), false);
  }

  void read_name(std::size_t reader, std::size_t unit, const std::string& name) {
    auto it = units[unit].by_name.find(name);
    if (it != units[unit].by_name.end())
      for (std::size_t id : it->second)
        edge(reader, id);
  }
  void read_all(std::size_t reader, std::size_t unit) { edge(reader, projections_.size() + unit); }
  void read_anywhere(std::size_t reader, const std::string& name) {
    auto it = everywhere_.find(name);
    if (it == everywhere_.end())
      return;
    auto [slot, fresh] = name_node_.try_emplace(name, live_.size());
    if (fresh) {
      live_.push_back(false);
      name_members_.push_back(&it->second);
    }
    edge(reader, slot->second);
  }
  void keep(std::size_t projection) { mark(projection); }

  // Marks what the marked nodes read, and what that reads, and so on.
  void propagate() {
    while (!work_.empty()) {
      const std::size_t id = work_.back();
      work_.pop_back();
      const std::size_t p = projections_.size();
      if (id < p) {
        for (std::size_t target : edges_[id])
          mark(target);
      } else if (id < p + units.size()) {
        const Unit& unit = units[id - p];
        for (std::size_t i = 0; i < unit.count; ++i)
          mark(unit.first + i);
      } else {
        for (std::size_t member : *name_members_[id - p - units.size()])
          mark(member);
      }
    }
  }

  bool live(std::size_t projection) const { return live_[projection]; }

private:
  void edge(std::size_t reader, std::size_t target) {
    if (reader == kQuery)
      mark(target);
    else
      edges_[reader].push_back(target);
  }
  void mark(std::size_t id) {
    if (live_[id])
      return;
    live_[id] = true;
    work_.push_back(id);
  }

  std::vector<std::size_t> projections_; // projection id -> unit
  std::unordered_map<std::string, std::vector<std::size_t>> everywhere_;
  std::unordered_map<std::string, std::size_t> name_node_;
  std::vector<const std::vector<std::size_t>*> name_members_;
  std::vector<std::vector<std::size_t>> edges_;
  std::vector<bool> live_;
  std::vector<std::size_t> work_;
};

// The source a qualifier names, in the scope or an enclosing one: the written name first, then
// the name without regard to case.
const sqltree::Source* resolve(const Scope* scope, const std::string& qualifier) {
  for (const Scope* s = scope; s;) {
    if (const sqltree::Source* src = s->source(qualifier))
      return src;
    const std::string folded = fold(qualifier);
    for (const auto& [name, src] : s->selected_sources)
      if (fold(name) == folded)
        return &src;
    auto parent = s->parent.lock();
    s = parent.get();
  }
  return nullptr;
}

class ReadCollector {
public:
  ReadCollector(ReadGraph& graph, const sqltree::ScopePtr& root_scope) : graph_(graph) {
    if (!root_scope)
      return;
    for (const sqltree::ScopePtr& scope : root_scope->traverse()) {
      scopes_.push_back(scope);
      if (scope->expression && scope->expression->kind() == Kind::Select)
        scope_of_select_.emplace(scope->expression.get(), scope.get());
      for (const NodePtr& col : scope->columns)
        scope_of_column_.emplace(col.get(), scope.get());
    }
  }

  // Units in an order where a unit comes before those it reads: the scopes root first, each
  // before those nested in it, later CTEs before earlier ones.
  std::vector<std::size_t> readers_first() const {
    std::vector<std::size_t> order;
    std::vector<bool> placed(graph_.units.size(), false);
    for (auto it = scopes_.rbegin(); it != scopes_.rend(); ++it) {
      auto unit = graph_.unit_of_select.find((*it)->expression.get());
      if (unit != graph_.unit_of_select.end() && !placed[unit->second]) {
        placed[unit->second] = true;
        order.push_back(unit->second);
      }
    }
    for (std::size_t u = 0; u < placed.size(); ++u)
      if (!placed[u])
        order.push_back(u);
    return order;
  }

  void collect(const NodePtr& tree) {
    struct Item {
      NodePtr node;
      std::size_t reader;
      const Scope* scope;
    };
    std::vector<Item> stack{{tree, ReadGraph::kQuery, nullptr}};
    while (!stack.empty()) {
      Item item = std::move(stack.back());
      stack.pop_back();
      const NodePtr& n = item.node;
      switch (n->kind()) {
      case Kind::Column:
        column(n, item.reader);
        continue;
      case Kind::Star:
        if (NodePtr p = n->parent(); !(p && p->kind() == Kind::Count))
          all_sources(item.scope, item.reader);
        continue;
      case Kind::Join:
        join(*n, item.scope, item.reader);
        break;
      case Kind::Anonymous:
        if (fold(n->name()) == "columns")
          all_sources(item.scope, item.reader);
        break;
      default:
        break;
      }
      const Scope* scope = item.scope;
      std::size_t unit = static_cast<std::size_t>(-1);
      if (n->kind() == Kind::Select) {
        if (auto it = scope_of_select_.find(n.get()); it != scope_of_select_.end())
          scope = it->second;
        if (auto it = graph_.unit_of_select.find(n.get()); it != graph_.unit_of_select.end())
          unit = it->second;
      }
      for (const auto& [key, arg] : n->args()) {
        if (const auto* child = std::get_if<NodePtr>(&arg)) {
          if (*child)
            stack.push_back({*child, item.reader, scope});
        } else if (const auto* list = std::get_if<NodeList>(&arg)) {
          const bool projections = unit != static_cast<std::size_t>(-1) && key == "expressions";
          for (std::size_t i = 0; i < list->size(); ++i)
            stack.push_back(
                {(*list)[i], projections ? graph_.units[unit].first + i : item.reader, scope});
        }
      }
    }
  }

private:
  std::optional<std::size_t> unit_of(const sqltree::Source* src) const {
    if (!src || !src->scope || !src->scope->expression)
      return std::nullopt;
    auto it = graph_.unit_of_select.find(src->scope->expression.get());
    if (it == graph_.unit_of_select.end())
      return std::nullopt;
    return it->second;
  }

  void column(const NodePtr& col, std::size_t reader) {
    auto found = scope_of_column_.find(col.get());
    const Scope* scope = found == scope_of_column_.end() ? nullptr : found->second;
    const bool star = col->this_() && col->this_()->kind() == Kind::Star;
    const std::string qualifier = col->text("table");
    const std::string name = fold(col->name());
    if (!qualifier.empty()) {
      if (const sqltree::Source* src = scope ? resolve(scope, qualifier) : nullptr) {
        if (auto unit = unit_of(src))
          star ? graph_.read_all(reader, *unit) : graph_.read_name(reader, *unit, name);
        return;
      }
      if (star) {
        all_sources(scope, reader);
        return;
      }
      // A qualifier that names no source is a column whose field is read (`base.uid` of a row
      // column `base`): that column is read too.
      graph_.read_anywhere(reader, fold(qualifier));
    } else if (scope) {
      // A bare source name reads its whole row.
      if (auto unit = unit_of(resolve(scope, col->name())))
        graph_.read_all(reader, *unit);
    }
    graph_.read_anywhere(reader, name);
  }

  void all_sources(const Scope* scope, std::size_t reader) {
    if (!scope) {
      for (std::size_t u = 0; u < graph_.units.size(); ++u)
        graph_.read_all(reader, u);
      return;
    }
    for (const auto& [name, src] : scope->selected_sources)
      if (auto unit = unit_of(&src))
        graph_.read_all(reader, *unit);
  }

  void join(const Node& join, const Scope* scope, std::size_t reader) {
    if (fold(join.text("method")) == "natural") {
      all_sources(scope, reader);
      return;
    }
    const NodeList& using_names = join.list("using");
    if (using_names.empty())
      return;
    if (!scope) {
      all_sources(scope, reader);
      return;
    }
    for (const NodePtr& id : using_names)
      for (const auto& [name, src] : scope->selected_sources)
        if (auto unit = unit_of(&src))
          graph_.read_name(reader, *unit, fold(id->name()));
  }

  ReadGraph& graph_;
  std::vector<sqltree::ScopePtr> scopes_; // innermost first, the root last
  std::unordered_map<const Node*, const Scope*> scope_of_select_;
  std::unordered_map<const Node*, const Scope*> scope_of_column_;
};

} // namespace

NodePtr drop_unused_columns(const NodePtr& tree, std::string_view dialect, int max_passes) {
  return _drop_unused_columns_in_place(tree->copy(), dialect, max_passes);
}

NodePtr _drop_unused_columns_in_place(const NodePtr& tree, std::string_view /*dialect*/,
                                      int max_passes) {
  const NodePtr& out = tree;
  if (max_passes <= 0)
    return out;
  // A pivot groups by every column it does not name: what its source selects is part of its
  // meaning.
  if (out->find({Kind::Pivot, Kind::Unpivot}))
    return out;
  ReadGraph graph;
  const NodePtr root = root_select(out);
  for (const auto& [key, select] : scope_units(out))
    graph.add_unit(select, projections_fixed(select, root));
  if (graph.units.empty())
    return out;
  graph.seal();

  for (const ReadGraph::Unit& unit : graph.units) {
    const bool grouped = unit.select->has("group");
    const NodeList& projections = unit.select->expressions();
    for (std::size_t i = 0; i < unit.count; ++i) {
      const NodePtr& p = projections[i];
      if (unit.fixed || p->is_star() || p->alias_or_name().empty() ||
          holds_outside_queries(p, makes_rows) ||
          (!grouped && holds_outside_queries(p, may_aggregate)))
        graph.keep(unit.first + i);
    }
  }
  ReadCollector collector(graph, sqltree::build_scope(out));
  collector.collect(out);
  graph.propagate();
  // A unit nothing reads keeps its first projection, and what that reads. Readers go first, so
  // that what they come to read spares a unit the fallback.
  for (std::size_t u : collector.readers_first()) {
    const ReadGraph::Unit& unit = graph.units[u];
    bool any = false;
    for (std::size_t i = 0; i < unit.count && !any; ++i)
      any = graph.live(unit.first + i);
    if (!any && unit.count > 0) {
      graph.keep(unit.first);
      graph.propagate();
    }
  }

  for (const ReadGraph::Unit& unit : graph.units) {
    NodeList kept;
    const NodeList& current = unit.select->expressions();
    for (std::size_t i = 0; i < unit.count; ++i)
      if (graph.live(unit.first + i))
        kept.push_back(current[i]);
    if (kept.size() == current.size())
      continue;
    // Detach the old list first: setting a list that holds some of the current items over them
    // would leave those items without their parent link.
    unit.select->remove("expressions");
    unit.select->set("expressions", kept);
  }
  return out;
}

} // namespace tarnvale::translator::sqlg::optimization
