#include "components/translator/sqlg/optimization/materialize_window_runs.h"

#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarnvale::translator::sqlg::optimization {

using sqltree::Kind;
using sqltree::Node;
using sqltree::NodePtr;

bool might_hold_window_runs(std::string_view sql, const MaterializeWindowRunsLimits& limits) {
  std::size_t seen = 0;
  for (std::size_t at = sql.find("OVER"); at != std::string_view::npos && seen < limits.min_windows;
       at = sql.find("OVER", at + 4))
    ++seen;
  return seen >= limits.min_windows;
}

namespace {

// The WITH block a node belongs to: the nearest one above it.
const Node* block_of(const Node& n) {
  for (NodePtr p = n.parent(); p; p = p->parent())
    if (p->is(Kind::With))
      return p.get();
  return nullptr;
}

// The CTE of its enclosing block that holds a nested block, none for one in the block's query.
const Node* holding_cte(const Node& with) {
  for (NodePtr p = with.parent(); p; p = p->parent()) {
    if (p->is(Kind::With))
      return nullptr;
    if (p->is(Kind::CTE))
      return p.get();
  }
  return nullptr;
}

// The window runs of a whole tree: a chain of windows may pass from a block into one nested in a
// CTE of it (a TRANSFORM's inner query over the rows of the steps before) and back, and DuckDB
// walks it all the same, so a run is counted across the nesting in the order the rows flow: the
// CTEs of a nested block before the CTE that holds it, a block in the query itself after its CTEs.
class Runs {
public:
  Runs(const NodePtr& tree, const MaterializeWindowRunsLimits& limits) : limits_(limits) {
    for (const NodePtr& with : tree->find_all({Kind::With})) {
      const Node* outer = block_of(*with);
      if (!outer)
        roots_.push_back(with);
      else if (const Node* cte = holding_cte(*with))
        in_cte_[cte].push_back(with);
      else
        after_[outer].push_back(with);
      if (!with->flag("recursive"))
        for (const NodePtr& cte : with->expressions())
          windows_ += owns_window(*with, cte) ? 1 : 0;
    }
  }

  std::size_t mark() {
    if (windows_ < limits_.min_windows)
      return 0;
    std::size_t since = 0;
    for (const NodePtr& with : roots_)
      block(*with, since);
    return marked_;
  }

private:
  // Whether the CTE computes a window function of its own, not only in a block nested in it.
  static bool owns_window(const Node& with, const NodePtr& cte) {
    const NodePtr body = cte && cte->kind() == Kind::CTE ? cte->this_() : nullptr;
    return body &&
           body->find_if([&](const Node& n) { return n.is(Kind::Window) && block_of(n) == &with; });
  }

  void nested(const std::unordered_map<const Node*, std::vector<NodePtr>>& blocks, const Node* at,
              std::size_t& since) {
    if (const auto it = blocks.find(at); it != blocks.end())
      for (const NodePtr& with : it->second)
        block(*with, since);
  }

  // A MATERIALIZED hint of the query's own ends a run too; a NOT MATERIALIZED one is kept, and
  // the next window CTE ends the run instead. A recursive block stays as written.
  void block(const Node& with, std::size_t& since) {
    const bool recursive = with.flag("recursive");
    for (const NodePtr& cte : with.expressions()) {
      nested(in_cte_, cte.get(), since);
      if (recursive || !owns_window(with, cte))
        continue;
      if (cte->flag("materialized")) {
        since = 0;
        continue;
      }
      if (++since >= limits_.run && !cte->arg("materialized")) {
        cte->set("materialized", true);
        since = 0;
        ++marked_;
      }
    }
    nested(after_, &with, since);
  }

  const MaterializeWindowRunsLimits& limits_;
  std::vector<NodePtr> roots_;
  std::unordered_map<const Node*, std::vector<NodePtr>> in_cte_, after_;
  std::size_t windows_ = 0;
  std::size_t marked_ = 0;
};

} // namespace

std::size_t materialize_window_runs(const NodePtr& tree,
                                    const MaterializeWindowRunsLimits& limits) {
  if (!tree || limits.run == 0)
    return 0;
  return Runs(tree, limits).mark();
}

} // namespace tarnvale::translator::sqlg::optimization
