// The pass of the default level: every CTE gets a name of its own (dedupe_cte_names), the CTEs of
// the root WITH block are put in dependency order (CTEs that read no other root CTE first, in
// written order), the root block is recursive exactly when a CTE reads itself, and derived tables
// whose alias occurs more than once get numbered aliases (t_1, t_2, ...) with the qualifiers of
// their SELECT following. A cycle among the root CTEs leaves the renamed tree as it is.
#pragma once

#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sqltree/node.h"

namespace tarnvale::translator::sqlg::optimization {

using CteTable = std::vector<std::pair<std::string, sqltree::NodePtr>>;
using CteEdges = std::vector<std::pair<std::string, std::set<std::string>>>;

sqltree::NodePtr _root_with(const sqltree::NodePtr& tree);
std::set<std::string> _cte_dependencies(const sqltree::NodePtr& cte,
                                        const std::set<std::string>& cte_names);
bool _self_refs(const sqltree::NodePtr& cte);
// The CTE names in dependency order; std::invalid_argument "Cycle among CTEs (cannot flatten):
// [...]" on a cycle.
std::vector<std::string> _toposort(const CteTable& ctes, const CteEdges& edges);
sqltree::NodePtr _uniquify_derived_aliases(const sqltree::NodePtr& tree);

// The reordered copy of `tree`; the given tree is never changed.
sqltree::NodePtr hoist_ctes(const sqltree::NodePtr& tree, std::string_view dialect = "duckdb");
// The same on `tree` itself (returned), for a tree no one else holds. Nothing in it fails once
// the first name has changed: the renaming looks everything up before, and the reordering only
// moves nodes.
sqltree::NodePtr _hoist_ctes_in_place(const sqltree::NodePtr& tree,
                                      std::string_view dialect = "duckdb");

} // namespace tarnvale::translator::sqlg::optimization
