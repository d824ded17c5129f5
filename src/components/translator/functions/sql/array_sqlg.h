// Syntax-tree shapes that the array and binding builders share.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/sqlg/expr.h"

namespace tarnvale::translator::functions::sql {

// DataFusion's unnest source: (SELECT UNNEST(array) AS "column") AS table_alias.
sqlg::SqlglotNode _sqlg_df_select_unnest(const sqlg::SqlglotNode& array, std::string_view column,
                                         std::string_view table_alias = "t");

// A struct with one named entry per pair, in order, each name spelled as a row field of the
// build's base language: a struct with named fields, printed per dialect.
sqlg::SqlglotNode
_sqlg_struct_pack(const sqlg::SqlgBuild& b,
                  const std::vector<std::pair<std::string, sqlg::SqlglotNode>>& fields);

} // namespace tarnvale::translator::functions::sql
