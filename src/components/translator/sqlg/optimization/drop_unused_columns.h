// Drops the projections of inner selects (the bodies of CTEs and aliased subqueries) that nothing
// reads. A column reference reads the projection of the source its qualifier names in its own
// scope (or an enclosing one, for correlated references), under the source's alias as well as its
// name; a star reads every column of the sources it covers. What cannot be placed (an unqualified
// name, a qualifier that names no source) keeps every projection of that name. A projection is
// read only when whatever reads it survives too, so a chain of CTEs thins in one sweep, in time
// linear in the size of the tree.
//
// Selects whose rows depend on their projections keep them all: DISTINCT, positional or ALL
// grouping and ordering, a column alias list on the unit. Projections that make or fold rows
// (UNNEST, an aggregate of a select without GROUP BY) and stars stay. The root select is never
// pruned and no select loses its last projection.
#pragma once

#include <string_view>

#include "sqltree/node.h"

namespace tarnvale::translator::sqlg::optimization {

// The pruned copy of `tree`; the given tree is never changed. A `max_passes` of 0 or less leaves
// the copy as it is; any positive count prunes completely. `dialect` plays no part: names are
// compared without regard to case, which only ever keeps more.
sqltree::NodePtr drop_unused_columns(const sqltree::NodePtr& tree,
                                     std::string_view dialect = "duckdb", int max_passes = 200);

// The same on `tree` itself (returned), for a tree no one else holds. Every read is counted
// before the first projection list changes, and the changes only replace lists, so nothing fails
// part of the way through.
sqltree::NodePtr _drop_unused_columns_in_place(const sqltree::NodePtr& tree,
                                               std::string_view dialect = "duckdb",
                                               int max_passes = 200);

} // namespace tarnvale::translator::sqlg::optimization
