// Upper-cases the unqualified columns that give a named field of a struct construction its value,
// directly or under one cast: STRUCT(k := a) becomes STRUCT(k := A). Field names, qualified
// columns and columns anywhere else keep their names; a quoted name stays quoted.
#pragma once

#include <string_view>

#include "sqltree/node.h"

namespace tarnvale::translator::sqlg::optimization {

// The rewritten copy of `tree`, or `tree` itself when no struct field takes its value from an
// unqualified column; the given tree is never changed. `dialect` plays no part.
sqltree::NodePtr upcase_struct_columns(const sqltree::NodePtr& tree,
                                       std::string_view dialect = "duckdb");

} // namespace tarnvale::translator::sqlg::optimization
