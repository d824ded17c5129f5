// The binding functions of the catalogue: the constructs that attach literal values, tables and
// SQL sources to the INPUT features of a query (BIND_VALUE, BIND_VALUES, BIND_COLUMNS, BIND_SQL,
// BIND_SQL_OR), the keyset family (KEYSET, KEYSET_GROUP, @BIND_KEYSET) and EXTRACT_FROM_TABLE,
// which reads a bound feature's column from a binding table.
//
// A binding compiles to a row source: one row per bound value or source row, one column per bound
// feature, each column named exactly after its feature. BIND_VALUE, the keyset family and
// BIND_KEYSET have no SQL of their own: the binding rewrites replace them (BIND_VALUE by
// BIND_VALUES, @BIND_KEYSET by BIND_SQL_OR) before any SQL is built.
//
// The template road uses SQL sources as written; only the syntax-tree road reads them in the
// target's dialect, and for a Trino target reads a BIND_COLUMNS source as DuckDB SQL and writes
// it out again as Trino SQL (`adapt_authored_bind_sql_source`).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"

// The refusal "BIND-VALUES-ROW-NOT-SUPPORTED-DIALECT" of a bound array whose rows name their fields
// otherwise than its input's on the serving runtime, before " when defining ..." (a macro, for the
// template that writes it in a literal too).
#define TV_BIND_ARRAY_ROWS_APART                                                                   \
  "BIND_VALUES() of an array whose rows name their fields otherwise than the rows of its input "   \
  "is "                                                                                            \
  "not available for SQL dialect DATAFUSION, which has no lambda to build each row again by "      \
  "position"

namespace tarnvale::translator::functions::sql {

datamodel::FunctionConfig bind_value_function();
datamodel::FunctionConfig bind_values_function();
// Defines BIND_COLUMNS.
datamodel::FunctionConfig bind_table_function();
datamodel::FunctionConfig bind_sql_function();
datamodel::FunctionConfig bind_sql_or_function();
datamodel::FunctionConfig keyset_function();
datamodel::FunctionConfig keyset_group_function();
datamodel::OperatorConfig bind_keyset_operator();
datamodel::FunctionConfig bind_keyset_function();
datamodel::FunctionConfig extract_from_table_function();

// The module's registration table, in source order.
const functions::CatalogueModule& bind_module();

// --- Syntax-tree builders ---------------------------------------------------------------------

// The table of a BIND_VALUES call: one row per element of `array`; for an array of rows one
// column per bound feature (fields matched by position), for an array of scalars one column
// named after the first bound feature. UserException "BIND-VALUES-ROW-NOT-SUPPORTED-DIALECT" for
// an array of rows outside DuckDB, Trino, BigQuery and DataFusion.
sqlg::SqlglotNode _sqlg_bind_values(const sqlg::SqlgBuild& b);
// The element trees of the `array` argument, listed one by one (SQLite has no UNNEST).
// UserException "BIND-VALUES-ARRAY-ELEMENTS-REQUIRED" when they cannot be listed.
sqltree::NodeList _sqlg_bind_values_scalar_elements(const sqlg::SqlgBuild& b);
// The number literals of a SEQUENCE feature with literal integer bounds (both ends inclusive),
// or none when the sequence cannot be expanded at build time. No bound on the count.
std::optional<sqltree::NodeList> _sqlg_expand_literal_integer_sequence(const sqlg::SqlgBuild& b,
                                                                       std::string_view feature);
// The integer a literal holds: an integer, or a finite floating-point value without fraction;
// none for anything else (booleans included).
std::optional<std::int64_t> _literal_int_from_expr(const datamodel::ExprPtr& expr);
// The SQL text of a string literal parsed in the target's dialect. UserException
// "BIND-SQL-LITERAL-REQUIRED" for any other expression.
sqlg::SqlglotNode _sqlg_sql_subquery_from_literal(const sqlg::SqlgBuild& b,
                                                  const datamodel::ExprPtr& query_expr);
// One projection per bound feature: alias."f" AS "f".
sqltree::NodeList _sqlg_bind_projection(const sqlg::SqlgBuild& b, std::string_view table_alias);

// SELECT t2."f", ... FROM (<query>) AS t2; BIND_SQL_OR reads its first query only and raises
// "BIND-SQL-OR-EMPTY" without one.
sqlg::SqlglotNode _sqlg_bind_sql(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_bind_sql_or(const sqlg::SqlgBuild& b);
// SELECT _source."column" AS "feature", ... FROM <table or (SQL)> AS _source, columns
// lower-cased. UserException "BIND-COLUMNS-SQL-LITERAL-REQUIRED" for an SQL source that is no
// literal.
sqlg::SqlglotNode _sqlg_bind_columns(const sqlg::SqlgBuild& b);
// The bound feature's column: bare on SQLite, rebuilt for DataFusion rows, else cast to its type.
sqlg::SqlglotNode _sqlg_extract_from_table(const sqlg::SqlgBuild& b);

// The SQL text of a BIND_COLUMNS source for the language: unchanged except for Trino, where it is
// read as DuckDB SQL, the aliased struct literals that feed a bound ROW feature become casts of
// ROW(...) to that feature's type, and the tree is written out as Trino SQL. The library's parse
// error for text it cannot read.
std::string adapt_authored_bind_sql_source(const std::string& source_sql,
                                           const std::vector<std::string>& columns,
                                           const std::vector<std::string>& feature_names,
                                           shared::LanguageEnum language,
                                           datamodel::LocalFeatures& local_features);
// One step of that rewrite: an aliased struct literal whose alias names a bound column of a ROW
// feature becomes CAST(ROW(values in the type's field order) AS type) AS "alias"; any other node
// comes back unchanged.
sqlg::SqlglotNode _sqlg_rewrite_duckdb_struct_alias_for_trino(
    const sqlg::SqlglotNode& node, const std::map<std::string, std::string>& column_to_feature,
    datamodel::LocalFeatures& local_features);

} // namespace tarnvale::translator::functions::sql
