// Values built from a ROW whose fields name their parts: MAKE_DATE, MAKE_TIMESTAMP and
// MAKE_INTERVAL. The parts are found by their declared names in any letter case; a part the ROW
// type lacks stops the syntax-tree builder with "MAKE-FROM-ROW-FIELD-MISSING".
#pragma once

#include <string>
#include <string_view>

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::sql {

namespace make_from_row {

// The type text as the target dialect names it.
sqlg::SqlglotNode _sqlg_data_type(const sqlg::SqlgBuild& b, std::string_view type_sql);
// The field of the "row" argument whose declared name is `field_name` in any letter case.
sqlg::SqlglotNode _sqlg_row_field(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& row_expr,
                                  std::string_view field_name);
// COALESCE(field, 0).
sqlg::SqlglotNode _sqlg_coalesce_row_field(const sqlg::SqlgBuild& b,
                                           const sqlg::SqlglotNode& row_expr,
                                           std::string_view field_name);
// LPAD(expr, width, fill).
sqlg::SqlglotNode _sqlg_lpad(const sqlg::SqlglotNode& expr, const sqlg::SqlglotNode& width,
                             const sqlg::SqlglotNode& fill);

sqlg::SqlglotNode _sqlg_make_date(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_make_timestamp(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_make_interval(const sqlg::SqlgBuild& b);

const std::string& _MAKE_INTERVAL_DUCKDB();
const std::string& _MAKE_INTERVAL_TRINO();
const std::string& _MAKE_INTERVAL_BIGQUERY();
// DataFusion's template is DuckDB's.
inline const std::string& _MAKE_INTERVAL_DATAFUSION() {
  return _MAKE_INTERVAL_DUCKDB();
}

datamodel::FunctionConfig make_date_function();
datamodel::FunctionConfig make_timestamp_function();
datamodel::FunctionConfig make_interval_function();

} // namespace make_from_row

// The module's registration table, in source order.
const functions::CatalogueModule& make_from_row_module();

} // namespace tarnvale::translator::functions::sql
