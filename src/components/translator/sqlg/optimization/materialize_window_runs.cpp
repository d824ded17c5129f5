#include "components/translator/sqlg/optimization/materialize_window_runs.h"

#include <string_view>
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

std::size_t materialize_block(const Node& with, const MaterializeWindowRunsLimits& limits) {
  std::vector<NodePtr> windowed;
  for (const NodePtr& cte : with.expressions()) {
    NodePtr body = cte && cte->kind() == Kind::CTE ? cte->this_() : nullptr;
    if (body && body->find_if([](const Node& n) { return n.is(Kind::Window); }))
      windowed.push_back(cte);
  }
  if (windowed.size() < limits.min_windows)
    return 0;
  // A MATERIALIZED hint of the block's own ends a run too; a NOT MATERIALIZED one is kept, and
  // the next window CTE ends the run instead.
  std::size_t since = 0;
  std::size_t marked = 0;
  for (const NodePtr& cte : windowed) {
    if (cte->flag("materialized")) {
      since = 0;
      continue;
    }
    if (++since >= limits.run && !cte->arg("materialized")) {
      cte->set("materialized", true);
      since = 0;
      ++marked;
    }
  }
  return marked;
}

} // namespace

std::size_t materialize_window_runs(const NodePtr& tree,
                                    const MaterializeWindowRunsLimits& limits) {
  if (!tree || limits.run == 0)
    return 0;
  // Nested blocks too: the inner query of a TRANSFORM or an EXTEND is a WITH block inside a CTE
  // of the root one, and DuckDB plans its windows in the same walk.
  std::size_t marked = 0;
  for (const NodePtr& with : tree->find_all({Kind::With}))
    if (!with->flag("recursive"))
      marked += materialize_block(*with, limits);
  return marked;
}

} // namespace tarnvale::translator::sqlg::optimization
