// Drops the projections of inner selects (the bodies of CTEs and aliased subqueries) that no
// column reference qualified with the unit's key reads. A sweep reads the references once before
// it prunes, so a drop that frees further columns is followed up by the next sweep; chains of
// CTEs thin one link a sweep. The root select is never pruned and no select loses its last
// projection. Unqualified references count for no unit: the tree is expected to be qualified.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sqltree/node.h"

namespace tarnvale::translator::sqlg::optimization {

using SelectByKey = std::unordered_map<std::string, sqltree::NodePtr>;

// Unit key -> the column names that references qualified with that key read, anywhere in the
// tree (matched by text only).
std::unordered_map<std::string, std::set<std::string>>
_referenced_by_key(const sqltree::NodePtr& tree, const SelectByKey& sel_by_key);

// The pruned copy of `tree`; the given tree is never changed. Ends after a sweep in which every
// projection examined was read, or after `max_passes` sweeps. `dialect` plays no part.
sqltree::NodePtr drop_unused_columns(const sqltree::NodePtr& tree,
                                     std::string_view dialect = "duckdb", int max_passes = 200);

} // namespace tarnvale::translator::sqlg::optimization
