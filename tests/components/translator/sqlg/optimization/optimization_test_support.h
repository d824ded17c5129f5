// What the optimisation tests share: DuckDB's rows of a query before and after a rewrite.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sqltree/node.h"

namespace tarnvale::translator::sqlg::optimization::testing_support {

// The rows of a DuckDB query, each as DuckDB writes the whole row as text, sorted; none (and a
// test failure) when the query fails.
std::optional<std::vector<std::string>> duckdb_rows(const std::string& sql);
// The compact DuckDB SQL of a tree.
std::string duckdb_sql(const sqltree::NodePtr& tree);
// The DuckDB query with every column a.s.x (a.s.x.y) read as the field x of the column s of a
// (a dot access), the shape the syntax-tree emitter builds for field reads.
sqltree::NodePtr parse_dotted(const std::string& sql);
// Expects both queries to run on DuckDB, the original to give rows, and `rewritten` to give the
// same rows as `original`.
void expect_same_rows(const sqltree::NodePtr& original, const sqltree::NodePtr& rewritten);

} // namespace tarnvale::translator::sqlg::optimization::testing_support
