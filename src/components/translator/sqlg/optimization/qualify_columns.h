// Column qualification of a query's syntax tree: every column reference whose source the SQL
// library's resolver can place gets that source's alias or name as its table qualifier. The
// struct-field folding and column pruning passes match columns by qualifier and leave unqualified
// ones alone, so the collapsed pipelines run this step before them.
#pragma once

#include <string_view>

#include "sqltree/node.h"

namespace tarnvale::translator::sqlg::optimization {

// A qualified copy of `tree`; the given tree is never changed. A tree that is no query comes back
// as a copy, unchanged.
sqltree::NodePtr qualify_tree_columns(const sqltree::NodePtr& tree,
                                      std::string_view dialect = "duckdb");

// The same on `tree` itself (returned), for a tree no one else holds. Each change sets a declared
// key of a column node from names looked up before it, so nothing fails part of the way through.
sqltree::NodePtr _qualify_tree_columns_in_place(const sqltree::NodePtr& tree,
                                                std::string_view dialect = "duckdb");

} // namespace tarnvale::translator::sqlg::optimization
