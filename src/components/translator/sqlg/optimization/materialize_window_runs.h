// DuckDB plans a query whose CTEs stack window functions one over another in time that doubles
// with each window: its filter pushdown walks every path through the stack, with or without a
// WHERE clause, so a chain of 24 windows (a running total of a running total ...) takes it 11 s
// to plan and one of 40 does not finish. A CTE written MATERIALIZED is planned on its own and
// ends the walk.
//
// This pass marks every `run`-th CTE that computes a window function MATERIALIZED, counting
// across WITH blocks nested in one another (a chain may run through them), once the query holds
// `min_windows` such CTEs, so that no path crosses more than `run` windows. A materialised CTE
// reads the same rows; the engine computes it once where it might otherwise compute it at each
// reference.
#pragma once

#include <cstddef>
#include <string_view>

#include "sqltree/node.h"

namespace tarnvale::translator::sqlg::optimization {

struct MaterializeWindowRunsLimits {
  std::size_t min_windows = 16;
  std::size_t run = 8;
};

// Whether the SQL text may compute as many windows as the pass waits for: a cheap count of
// "OVER" before the SQL library reads the text.
bool might_hold_window_runs(std::string_view sql, const MaterializeWindowRunsLimits& limits = {});

// Marks the CTEs of `tree` in place and returns how many it marked. A recursive block stays as
// written, and so does a CTE with a materialisation hint of its own.
std::size_t materialize_window_runs(const sqltree::NodePtr& tree,
                                    const MaterializeWindowRunsLimits& limits = {});

} // namespace tarnvale::translator::sqlg::optimization
