// Quantified pattern matching: a string against every pattern of an array with LIKE or ILIKE,
// holding for ANY, ALL or NONE of them (and the negated internal forms the parser makes of
// NOT ... LIKE ANY ...), and the two-operand ILIKE and NOT ILIKE. DuckDB, the serving runtime and
// Trino answer NULL and empty arrays by a CASE of their own; other engines take their quantified
// comparison. Every match carries an ESCAPE clause, a backslash when the call names none.
#pragma once

#include <string>
#include <string_view>

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::sql {

namespace like_quantified {

inline constexpr const char* _LIKE_ILIKE_PATTERNS_OP = "LIKE_ILIKE_PATTERNS_OP";

// The quantifier key of a function name: every ILIKE read as LIKE.
std::string _canonical_quant_name(std::string_view name);
// The templates of one function: DuckDB's (also the runtime's), Trino's and the generic one.
std::string _duck_sql(std::string_view name, bool ilike);
std::string _trino_sql(std::string_view name, bool ilike);
std::string _pg_sql(std::string_view name, bool ilike);
// The railroad diagram of the keyword forms.
std::string _rr_like_ilike_patterns();

// Syntax trees.
sqlg::SqlglotNode _sqlg_escape(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_binary_ilike(const sqlg::SqlgBuild& b, bool not_ilike);
// true for an empty pattern array under the quantifier key.
bool _sqlg_quant_empty_result(std::string_view quant_key);
sqlg::SqlglotNode _sqlg_quantified_like(const sqlg::SqlgBuild& b, bool ilike,
                                        std::string_view quant, bool negated);

datamodel::OperatorConfig like_ilike_patterns_operator();
datamodel::FunctionConfig like_any_fn();
datamodel::FunctionConfig like_all_fn();
datamodel::FunctionConfig like_none_fn();
datamodel::FunctionConfig not_like_any_fn();
datamodel::FunctionConfig not_like_all_fn();
datamodel::FunctionConfig not_like_none_fn();
datamodel::FunctionConfig ilike_any_fn();
datamodel::FunctionConfig ilike_all_fn();
datamodel::FunctionConfig ilike_none_fn();
datamodel::FunctionConfig not_ilike_any_fn();
datamodel::FunctionConfig not_ilike_all_fn();
datamodel::FunctionConfig not_ilike_none_fn();
datamodel::FunctionConfig ilike_fn();
datamodel::FunctionConfig not_ilike_fn();

} // namespace like_quantified

// The module's registration table: the operator page, then the fourteen functions.
const functions::CatalogueModule& like_quantified_module();

} // namespace tarnvale::translator::functions::sql
