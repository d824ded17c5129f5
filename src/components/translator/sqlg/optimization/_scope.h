// The named inner queries of a syntax tree that the struct-field and pruning passes work on: each
// SELECT that is the body of a CTE or of an aliased subquery, paired with the name the rest of the
// query reads its columns under (its unit key), and the tree's root SELECT.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sqltree/node.h"

namespace tarnvale::translator::sqlg::optimization {

// (unit key, select): the select is the node inside the tree, not a copy.
using ScopeUnit = std::pair<std::string, sqltree::NodePtr>;

// Every CTE whose body is a SELECT (breadth first), then every aliased subquery whose body is a
// SELECT (breadth first). Repeated keys stay; nothing is checked.
std::vector<ScopeUnit> scope_units(const sqltree::NodePtr& tree);

// The tree itself when it is a SELECT, else its first SELECT breadth first; nullptr when none.
sqltree::NodePtr root_select(const sqltree::NodePtr& tree);

} // namespace tarnvale::translator::sqlg::optimization
