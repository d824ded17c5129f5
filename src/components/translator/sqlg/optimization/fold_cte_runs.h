// DuckDB reads a WITH block in time and memory that grow with the square of its number of CTEs:
// 400 CTEs that nothing reads take it 0.4 s and 400 MB to parse and bind, and a chain of 600
// takes gigabytes, while the same steps written as nested derived tables take milliseconds. A
// long query (a chain of EXTENDs, hundreds of features that read each other) would reach DuckDB
// as a WITH block it cannot read in memory.
//
// This pass shortens the WITH blocks of such a query. A block that opens a root CTE's body moves
// up into the root block, before that CTE (every CTE of the query has a name of its own, so each
// reference reads what it read before). Then a CTE read exactly once, from a FROM or
// JOIN of one query, moves to that place as a derived table under the same alias. Runs of such
// CTEs nest, at most `max_nesting` derived tables deep and no deeper than `max_height` levels of
// syntax tree, so that no expression comes near the database's depth limit; a CTE that would pass
// either bound stays in the block and starts a new run. A CTE read more than once, a recursive
// block, a CTE with a materialisation hint, and a block whose names a nested WITH block reuses
// stay as written. The result reads the same rows: each moved CTE was read at one place only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sqltree/node.h"

namespace tarnvale::translator::sqlg::optimization {

struct FoldCteRunsLimits {
  // A block of fewer CTEs stays as it is.
  std::size_t min_ctes = 64;
  std::size_t max_nesting = 32;
  std::uint32_t max_height = 400;
};

// Whether `tree` (a query with a root WITH block) holds at least `min_ctes` CTEs in all.
bool has_long_with_block(const sqltree::NodePtr& tree, std::size_t min_ctes);

// `tree` itself, changed in place (returned); the tree as it was when nothing can move.
sqltree::NodePtr fold_cte_runs(const sqltree::NodePtr& tree, const FoldCteRunsLimits& limits = {});

} // namespace tarnvale::translator::sqlg::optimization
