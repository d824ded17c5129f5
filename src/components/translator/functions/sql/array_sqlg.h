// Syntax-tree shapes that the array, binding, conversion and string builders share.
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

// The element count of an array: LENGTH on DuckDB, ARRAY_SIZE elsewhere.
sqlg::SqlglotNode _sqlg_array_len(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array);
// CAST(index AS INT) in the build's dialect, the index type DataFusion's array functions take.
sqlg::SqlglotNode _sqlg_df_int(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& index);
// DataFusion's 1-based array slice; end and step only when given, every bound cast to INT.
sqlg::SqlglotNode _sqlg_df_array_slice(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array,
                                       const sqlg::SqlglotNode& start,
                                       const sqlg::SqlglotNode& end = nullptr,
                                       const sqlg::SqlglotNode& step = nullptr);

// The read of one ROW field: node['name'] on DataFusion (name lower-cased), node.name with the
// dialect's row-field identifier elsewhere.
sqlg::SqlglotNode _sqlg_row_field(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& row,
                                  std::string_view field_name);
// The 1-based element of an array: list_element on DuckDB, a safe 1-based subscript on Trino,
// array_element with an INT index on DataFusion. Elsewhere UserException
// "ARRAY-ELEMENT-AT-NOT-SUPPORTED-DIALECT".
sqlg::SqlglotNode _sqlg_array_element_at(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array,
                                         const sqlg::SqlglotNode& index);
// row(value, ...): a row without member names, which a following CAST names.
sqlg::SqlglotNode _sqlg_positional_row(const sqltree::NodeList& values);

} // namespace tarnvale::translator::functions::sql
