// Gives every CTE of a syntax tree a name of its own: the old name, "__w" and the position of its
// WITH block among all WITH blocks of the tree (breadth first), with "_2", "_3", ... for CTEs of
// one name in one block. Table references that resolve to a CTE (innermost definition first;
// inside a block a CTE sees itself and the CTEs before it) and the column qualifiers that name such
// a reference follow. Qualified table references (db.a) are never taken for a CTE.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>

#include "sqltree/node.h"

namespace tarnvale::translator::sqlg::optimization {

// Old name to new name of one WITH block's CTEs.
using CteNameMap = std::unordered_map<std::string, std::string>;
using BlockNames = std::unordered_map<const sqltree::Node*, CteNameMap>;
using CteNewNames = std::unordered_map<const sqltree::Node*, std::string>;

std::pair<BlockNames, CteNewNames> _with_name_maps(const sqltree::NodeList& with_blocks);
// Old name to new name of every CTE visible from `expression`.
CteNameMap _visible_cte_names(const sqltree::NodePtr& expression, const BlockNames& block_names);

// The renamed copy of `tree`; the given tree is never changed.
sqltree::NodePtr uniquify_cte_names(const sqltree::NodePtr& tree);
// The same renaming done on `tree` itself (returned), for a tree that nobody else holds: every
// name is looked up before the first one changes.
sqltree::NodePtr _uniquify_cte_names_in_place(const sqltree::NodePtr& tree);

} // namespace tarnvale::translator::sqlg::optimization
