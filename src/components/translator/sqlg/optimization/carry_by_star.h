// In a long chain of steps each step lists every column it carries from the step before, so the
// SQL of n steps that each add a column holds n²/2 column names: a chain of 1,000 selected
// features is 22 MB of SQL, which DuckDB takes 20 s and 5 GB to read. This pass writes the columns
// a step carries as `*` where that is exactly what they are.
//
// A query (a CTE's body, or a derived table of a FROM or JOIN) qualifies when it reads one source
// (a CTE of the query or a derived table, whose columns are known), has no grouping, DISTINCT,
// HAVING, QUALIFY or SELECT AS, and lists every column of its source once, by its own name, and no
// other column of those names. Its columns then come in another order: so a query whose column
// order someone reads is left as written: one that a `*` or a set operation reads, one with a
// column list of its own, the main query. The result has the same columns, by name, and rows.
#pragma once

#include <cstddef>

#include "sqltree/node.h"

namespace tarnvale::translator::sqlg::optimization {

// `tree` itself, changed in place (returned), when it holds at least `min_ctes` CTEs in all.
sqltree::NodePtr carry_columns_by_star(const sqltree::NodePtr& tree, std::size_t min_ctes = 64);

} // namespace tarnvale::translator::sqlg::optimization
