// The SQL library's own optimiser as a tree pass: its default rules in their order, less
// "canonicalize" and "merge_subqueries" wherever they stand. This library's default list holds
// neither, so every rule of it runs (sqltree/optimizer.h lists them): besides qualification,
// constant folding and dropping unread CTEs, the rules that drop CTE columns no reader reads,
// casts to a column's own type and CTEs that only pass their source on, compute a column read
// once in its reader, and carry a CTE's columns as its source's star.
#pragma once

#include <string_view>
#include <vector>

#include "sqltree/node.h"
#include "sqltree/optimizer.h"

namespace tarnvale::translator::sqlg::optimization {

// The rule list of the pass, read once from the library's defaults.
const std::vector<sqltree::Rule>& _RULES();

// The optimiser's result for a copy of `tree`; the given tree is never changed and nothing is
// caught.
sqltree::NodePtr sqltree_optimize_tree(const sqltree::NodePtr& tree,
                                       std::string_view dialect = "duckdb");

// The same on `tree` itself, for a tree no one else holds. The rules rewrite only through the
// keys each node kind declares and look nothing up that could fail, so none of them throws part
// of the way through.
sqltree::NodePtr _sqltree_optimize_tree_in_place(const sqltree::NodePtr& tree,
                                                 std::string_view dialect = "duckdb");

} // namespace tarnvale::translator::sqlg::optimization
