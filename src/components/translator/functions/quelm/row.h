// The structural row functions of the Quelm language. ROW_CONSTRUCTOR is what a row written in a
// feature (ROW(1 AS id, 'Alice' AS name)) is recorded as. Its field names and types are the
// feature's inferred row type (unnamed fields get generated names there, duplicates are refused
// there); both emitters pair that type's fields with the values by position:
//   DuckDB      STRUCT_PACK("id" := 1, "name" := 'Alice')
//   Trino       CAST(ROW(1, 'Alice') AS ROW(id BIGINT, name VARCHAR))
//   BigQuery    CAST(STRUCT(1, 'Alice') AS STRUCT<id INT64, name STRING>)
//   DataFusion  NAMED_STRUCT('id', 1, 'name', 'Alice')
//
// MERGE_FN joins rows into one row of all their fields, argument after argument; ARRAY_MERGE_FN
// does so element by element over arrays of rows, as long as the longest argument, the fields of
// a shorter one NULL past its end. ARRAY_MERGE_JOIN_FN (ARRAY_MERGE ... VIA) has no SQL of its own:
// the array merge join rewrite and stage compile it.
//
// CARRY adds values as new fields to every row of an array of rows.
//
// EXTEND, RELATED_EXTEND, RELATED, TRANSFORM (and TRANSFORM_C, TRANSFORM_U), RECURSE and
// UNNEST give their rewrites and stages the parameter names, strategies, signatures and
// formatters; only TRANSFORM_C has SQL templates, placing its compiled inner query in a
// correlated subquery. RECURSE is available for DuckDB only, TRANSFORM_C everywhere but
// DataFusion.
#pragma once

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::quelm {

datamodel::FunctionConfig row_constructor_function();

// The row value of one ROW_CONSTRUCTOR call in the build's dialect. ApplicationException
// "ROW-CONSTRUCTOR-TYPE" when the feature's type is no row (before any value is lowered); user
// error "ROW-CONSTRUCTOR-NOT-SUPPORTED-DIALECT" for a dialect other than the four above.
sqlg::SqlglotNode _sqlg_row_constructor(const sqlg::SqlgBuild& b);
// The type a row function casts its result to: the feature's type, each untyped part of it (a
// bare NULL, ARRAY[]) as BIGINT, since a CAST must name a type and BIGINT holds what such a part
// holds (no value, or NULL). Templates write the same with TV_ROW_RESULT_TYPE("DUCKDB").
sqlg::SqlglotNode _sqlg_row_result_type(const sqlg::SqlgBuild& b);
#define TV_ROW_RESULT_TYPE(language)                                                               \
  "{% if gto(identifier).has_unspecified() %}{{ "                                                  \
  "gto(identifier).with_unspecified_as_bigint().serialize('" language "') }}{% else %}{{ "         \
  "gt(identifier) }}{% endif %}"

datamodel::FunctionConfig extend_function();
datamodel::OperatorConfig extend_operator();
datamodel::FunctionConfig related_extend_function();
datamodel::FunctionConfig related_function();
datamodel::FunctionConfig transform_c_function();
datamodel::FunctionConfig transform_function();
datamodel::OperatorConfig transform_operator();
datamodel::FunctionConfig recurse_function();
datamodel::OperatorConfig recurse_operator();
datamodel::FunctionConfig transform_u_function();
datamodel::FunctionConfig unnest_function();

datamodel::FunctionConfig carry_function();
datamodel::OperatorConfig carry_operator();
datamodel::OperatorConfig merge_operator();
datamodel::FunctionConfig merge_function();
datamodel::OperatorConfig array_merge_operator();
datamodel::FunctionConfig array_merge_function();
datamodel::FunctionConfig array_merge_join_function();

// The merged row: struct_concat (DuckDB), struct_merge (DataFusion), a single row unchanged there;
// positional subscripts (Trino) or named fields (BigQuery) cast to the merged type. User errors
// "MERGE-FN-EMPTY" (checked first) and "MERGE-FN-NOT-SUPPORTED-DIALECT".
sqlg::SqlglotNode _sqlg_merge_fn(const sqlg::SqlgBuild& b);
// The merged array on DuckDB and Trino (positions 1 to the greatest length, NULLs ignored), and
// zip_merge of the array arguments on DataFusion, cast to the merged type; on BigQuery the
// template's form over UNNEST, each argument named once. User errors "ARRAY-MERGE-FN-NO-ARRAYS"
// and "ARRAY-MERGE-FN-NOT-SUPPORTED-DIALECT".
sqlg::SqlglotNode _sqlg_array_merge_fn(const sqlg::SqlgBuild& b);

// Every row of the base with the added values after its fields: struct_insert (DuckDB), a
// positional row of the base fields and the values (Trino), zip_merge with the repeated values
// (DataFusion), cast to the result type; on BigQuery a struct of each element's fields and the
// values, as its template writes it. User error "CARRY-NOT-SUPPORTED-DIALECT" elsewhere.
sqlg::SqlglotNode _sqlg_carry(const sqlg::SqlgBuild& b);

// The module's registration table, in source order.
const functions::CatalogueModule& row_module();

} // namespace tarnvale::translator::functions::quelm
