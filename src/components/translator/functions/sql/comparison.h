// The comparison functions of the catalogue: equality and inequality, the ordering comparisons,
// BETWEEN, the NULL tests, the null-safe comparisons, GREATEST and LEAST, LIKE, IN lists and
// comparison chains, each with its function form and (but for COMPARE_CHAIN) its operator form.
//
// Both emitters keep two rules on top of the target engine's own comparison:
// - a comparison with an ARRAY or ROW operand is NULL when that operand is NULL or holds a NULL
//   at any depth (the templates reach the rule through the template functions below);
// - floating operands, and every comparison written with a precision (">.2", "BETWEEN.3"), are
//   compared after staging to DECIMAL(38, N) (N the precision or 15); a NaN operand makes the
//   result NULL, and an infinite operand or one the staging type cannot hold falls back to the
//   comparison of the raw floats.
//
// Each definition is a factory that builds a new record from constants on every call. The
// builders evaluate nothing and keep no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"
#include "datamodel/functions/registry.h"

namespace tarnvale::translator::functions::sql {

namespace comparison {

using datamodel::FunctionConfig;
using datamodel::FunctionSignature;
using datamodel::OperatorConfig;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;

// --- Constants ---------------------------------------------------------------------------------

inline constexpr int _DEFAULT_FLOAT_COMPARE_SQL_DECIMAL_WIDTH = 38;
inline constexpr int _DEFAULT_FLOAT_COMPARE_SQL_DECIMAL_SCALE = 15;
extern const std::string _W; // "38"
extern const std::string _D; // "15"
// The shared note lines on `.N` precision.
const std::string& _FLOAT_PRECISION_COMPARE_NOTES();

using SignatureMap = std::vector<std::pair<FunctionSignature, value::Value>>;
// Over the "partial_ordering" family: (T, BOOLEAN); (T, T, BIGINT|EMPTY, BOOLEAN); (T, T, T,
// BOOLEAN).
const SignatureMap& signatures_comparison1();
const SignatureMap& signatures_comparison2();
const SignatureMap& signatures_comparison3();

// Function name of a chain operator -> (node kind, SQL symbol), in chain order.
struct ChainOp {
  std::string_view name;
  sqltree::Kind kind;
  std::string_view symbol;
};
const std::vector<ChainOp>& _CHAIN_OP_TO_CMP();
const std::string& _SQL_TEMPLATE_COMPARE_CHAIN();
const std::string& _SQL_TEMPLATE_COMPARE_CHAIN_BIGQUERY();
const std::string& _SQL_TEMPLATE_COMPARE_CHAIN_TRINO();

// --- NULL and NaN predicate blocks -------------------------------------------------------------

using TypedNode = std::pair<SqlglotNode, sqlg::TypePtr>;

SqlglotNode _sqlg_is_nan_pred(const SqlgBuild& b, const SqlglotNode& expr);
SqlglotNode _sqlg_is_infinite_pred(const SqlgBuild& b, const SqlglotNode& expr);
SqlglotNode _sqlg_null_bool(const SqlgBuild& b);
SqlglotNode _sqlg_or_preds(const sqltree::NodeList& preds);
SqlglotNode _sqlg_row_field_access(const SqlgBuild& b, const SqlglotNode& row_expr,
                                   std::string_view field_name);
// True when a NULL lies below the top level of the value.
SqlglotNode _sqlg_composite_contains_null(const SqlgBuild& b, const SqlglotNode& node,
                                          const sqlg::Type& typ);
// `comparison` itself without ARRAY/ROW operands, else the CASE that makes it NULL when such an
// operand is NULL or holds a NULL.
SqlglotNode _sqlg_wrap_nested_null_unknown(const SqlgBuild& b,
                                           const std::vector<TypedNode>& typed_nodes,
                                           const SqlglotNode& comparison);

// --- The nested-NULL rule on the template path ------------------------------------------------
//
// The templates see operands as SQL texts and type objects (`jterm`, `gto`). The texts below name
// each operand text a fixed number of times, whatever its type: a ROW is tested through a
// one-element array, so each field test reads the lambda's parameter instead of the operand.

struct TypedText {
  std::string sql;
  sqlg::TypePtr type;
};

// True when the value is NULL or a NULL lies inside it (at any depth); for a scalar type the
// plain NULL test.
std::string _sql_null_anywhere(const TypedText& operand, shared::LanguageEnum language);
// `comparison` itself without ARRAY/ROW operands, else the CASE that makes it NULL when such an
// operand is NULL or holds a NULL (the text form of `_sqlg_wrap_nested_null_unknown`).
std::string _sql_wrap_nested_null_unknown(const std::vector<TypedText>& operands,
                                          std::string_view comparison,
                                          shared::LanguageEnum language);
// `probe [NOT] IN (candidates)`. With an ARRAY or ROW among the operands, a poisoned probe makes
// the result NULL and a poisoned candidate counts as a NULL candidate: the answer of the OR (AND)
// of the guarded pairwise `=` (`!=`), with the probe written once.
std::string _sql_in_list_nested_null(const TypedText& probe,
                                     const std::vector<TypedText>& candidates, bool not_in,
                                     shared::LanguageEnum language);
// `l op r` for op one of <, <=, >, >=, !=. BigQuery orders neither ARRAY nor STRUCT values and
// has no != of arrays: with such an operand there the comparison is written out, rows field by
// field and arrays element by element (over UNNEST ... WITH OFFSET, then by length), for operands
// free of NULLs (the nested-NULL rule answers the others). The operands are read once each.
std::string _sql_ordered_cmp(std::string_view op, const TypedText& l, const TypedText& r,
                             shared::LanguageEnum language);
SqlglotNode _sqlg_ordered_cmp(const SqlgBuild& b, sqltree::Kind kind, const TypedNode& l,
                              const TypedNode& r);
// GREATEST or LEAST of the operands with an ARRAY or a ROW among them on BigQuery, which has
// neither for such values: the first operand ordered at or above (below) every other one, NULL
// when one is NULL. LEAST of floating-point operands there takes a NaN as above every number, as
// DuckDB does (BigQuery's own answers NaN). Nullopt when the plain call serves.
std::optional<std::string> _sql_bigquery_minmax(bool greatest,
                                                const std::vector<TypedText>& operands,
                                                shared::LanguageEnum language);
std::optional<SqlglotNode> _sqlg_bigquery_minmax(const SqlgBuild& b, bool greatest,
                                                 const std::vector<TypedNode>& operands);
// Puts the template functions "nested_null_unknown", "in_list_nested_null", "ordered_cmp" and
// "bigquery_minmax" into the template environment, once; the factories whose texts call them run
// it.
void install_nested_null_template_functions();

// --- Precision staging -------------------------------------------------------------------------

SqlglotNode _sqlg_equals_decimal_type(const SqlgBuild& b);
// Null when the comparison needs no staging.
SqlglotNode _sqlg_compare_staging_type(const SqlgBuild& b, const std::vector<std::string>& names);
// The lowered operands of the named parameters, staged when the comparison needs it. The
// operands are lowered once by the caller, which also reads them unstaged.
sqltree::NodeList _sqlg_compare_operands(const SqlgBuild& b, const std::vector<std::string>& names,
                                         sqltree::NodeList operands);
// The staging of floats compares them at a number of decimals as DuckDB's DECIMAL(38, scale)
// cast does: the value times 10^scale rounded half away from zero, out of range from 1e38 on.
// The staging node is that DECIMAL type, or on BigQuery (whose NUMERIC keeps 9 decimals and
// whose BIGNUMERIC rounds a float's shortest text instead) the factor 10^scale: there the staged
// value is ROUND(x * factor), a float holding the same whole number as DuckDB's decimal.
SqlglotNode _sqlg_staging_cast(const SqlgBuild& b, const SqlglotNode& operand,
                               const SqlglotNode& staging);
// Whether the staged value falls outside the staging type (the comparison then reads the floats).
SqlglotNode _sqlg_staging_out_of_range(const SqlgBuild& b, const SqlglotNode& operand,
                                       const SqlglotNode& staging);
SqlglotNode _sqlg_precision_staged_compare(const SqlgBuild& b,
                                           const sqltree::NodeList& raw_operands,
                                           const SqlglotNode& float_comparison,
                                           const SqlglotNode& decimal_comparison,
                                           const SqlglotNode& staging_type);

// --- Family builders ---------------------------------------------------------------------------

SqlglotNode _sqlg_binary_cmp(const SqlgBuild& b, sqltree::Kind cmp_cls);
SqlglotNode _sqlg_equals(const SqlgBuild& b);
SqlglotNode _sqlg_equals_with_nan_guards(const SqlgBuild& b, const sqlg::ExprPtr& expr1,
                                         const sqlg::ExprPtr& expr2);
SqlglotNode _sqlg_between(const SqlgBuild& b, bool not_between);
SqlglotNode _sqlg_between_pair(const SqlgBuild& b, const SqlglotNode& value,
                               const SqlglotNode& lower, const SqlglotNode& upper,
                               const sqlg::TypePtr& value_type, const sqlg::TypePtr& lower_type,
                               const sqlg::TypePtr& upper_type, bool not_between);
SqlglotNode _sqlg_is_null(const SqlgBuild& b);
SqlglotNode _sqlg_is_not_null(const SqlgBuild& b);
SqlglotNode _sqlg_null_safe_eq(const SqlgBuild& b);
SqlglotNode _sqlg_null_safe_neq(const SqlgBuild& b);
SqlglotNode _sqlg_variadic_minmax(const SqlgBuild& b, sqltree::Kind cls);
SqlglotNode _sqlg_like(const SqlgBuild& b, bool not_like);
SqlglotNode _sqlg_in_list(const SqlgBuild& b, bool not_in);
SqlglotNode _sqlg_compare_chain(const SqlgBuild& b);

// --- Template and railroad texts ---------------------------------------------------------------

std::string _sql_template_ordering_cmp(std::string_view op);
std::string _sql_template_ordering_cmp_bigquery(std::string_view op);
std::string _sql_template_ordering_cmp_trino(std::string_view op);
std::string _sql_template_equals_nanaware(std::string_view isinf, std::string_view isnan,
                                          std::string_view null_cast, std::string_view decimal_type,
                                          std::string_view decimal_type_digits);
std::string _sql_template_equals_trino();
std::string _sql_template_equals_bigquery();
std::string _sql_template_between(bool not_between);
std::string _sql_template_between_bigquery(bool not_between);
std::string _sql_template_between_trino(bool not_between);
std::string _rr_infix_cmp(std::string_view op);
std::string _rr_between(bool not_between);
std::string _rr_is_null(bool is_not);
std::string _rr_displays_as(bool negated);
std::string _rr_is_distinct_from(bool negated);
std::string _rr_like(bool negated);
std::string _rr_in_list(bool negated);

// --- Definition factories, in registration order --------------------------------------------

OperatorConfig less_than_operator();
FunctionConfig less_than_function();
OperatorConfig greater_than_operator();
FunctionConfig greater_than_function();
OperatorConfig less_than_or_equals_operator();
FunctionConfig less_than_or_equal_to__function();
OperatorConfig greater_than_or_equals_operator();
FunctionConfig greater_than_or_equal_to_function();
OperatorConfig equals_operator();
FunctionConfig equals_function();
OperatorConfig not_equals_operator();
FunctionConfig not_equals_function();
OperatorConfig between_operator();
FunctionConfig between_function();
OperatorConfig not_between_operator();
FunctionConfig not_between_function();
OperatorConfig is_null_operator();
FunctionConfig is_null_function();
OperatorConfig is_not_null_operator();
FunctionConfig is_not_null_function();
OperatorConfig not_displays_as_operator();
FunctionConfig not_displays_as_function();
OperatorConfig displays_as_operator();
FunctionConfig displays_as_function();
OperatorConfig is_distinct_from_operator();
FunctionConfig is_distinct_from_function();
OperatorConfig is_not_distinct_from_operator();
FunctionConfig is_not_distinct_from_function();
OperatorConfig greatest_operator();
FunctionConfig greatest_function();
OperatorConfig least_operator();
FunctionConfig least_function();
OperatorConfig like_operator();
FunctionConfig like_function();
OperatorConfig not_like_operator();
FunctionConfig not_like_function();
OperatorConfig in_list_operator();
FunctionConfig in_list_function();
OperatorConfig not_in_list_operator();
FunctionConfig not_in_list_function();
FunctionConfig compare_chain_function();

} // namespace comparison

// The module's registration table: the 41 definitions in source order.
const functions::CatalogueModule& comparison_module();

} // namespace tarnvale::translator::functions::sql
