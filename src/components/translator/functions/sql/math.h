// The arithmetic definitions of the catalogue: + and - (ADD, SUBTRACT), the prefix signs, *
// (MULTIPLY), / and // (DIVIDE, DIVIDE_TYPE), the safe divisions, % (MODULO), ABS, SIGN and
// ROUND. Results are cast to the inferred type of the feature being defined in both emitters,
// whatever the target engine's own typing.
#pragma once

#include "components/translator/functions/sql/comparison.h"

namespace tarnvale::translator::functions::sql {

namespace math {

using datamodel::FunctionConfig;
using datamodel::OperatorConfig;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;

// --- Building blocks ---------------------------------------------------------------------------

// DOUBLE in the dialect of the build.
SqlglotNode _sqlg_double_type(const SqlgBuild& b);
std::string _rr_infix_arith(std::string_view op);
std::string _rr_pow();
datamodel::FunctionDocPtr _fn_doc_add(std::int64_t display_order);
datamodel::FunctionDocPtr _fn_doc_subtract(std::int64_t display_order);

// (CAST(dividend AS DOUBLE)) / CAST(divisor AS DOUBLE), the divisor in NULLIF(..., 0.0) when
// `nullif_zero`.
SqlglotNode _sqlg_divide_double(const SqlgBuild& b, const sqlg::ExprPtr& expr1,
                                const sqlg::ExprPtr& expr2, bool nullif_zero);
// error('Division by zero').
SqlglotNode _sqlg_division_by_zero_error(const SqlgBuild& b);

SqlglotNode _sqlg_add(const SqlgBuild& b);
SqlglotNode _sqlg_subtract(const SqlgBuild& b);
SqlglotNode _sqlg_divide(const SqlgBuild& b);
SqlglotNode _sqlg_divide_type(const SqlgBuild& b);
SqlglotNode _sqlg_try_divide(const SqlgBuild& b);
SqlglotNode _sqlg_try_divide_type(const SqlgBuild& b);

// The builders of the scientific math definitions.
SqlglotNode _sqlg_truncate(const SqlgBuild& b);
SqlglotNode _sqlg_infinity(const SqlgBuild& b);
SqlglotNode _sqlg_nan(const SqlgBuild& b);
SqlglotNode _sqlg_is_finite(const SqlgBuild& b);
SqlglotNode _sqlg_is_infinite(const SqlgBuild& b);
SqlglotNode _sqlg_is_nan(const SqlgBuild& b);
SqlglotNode _sqlg_to_base(const SqlgBuild& b);
SqlglotNode _sqlg_factorial(const SqlgBuild& b);
SqlglotNode _sqlg_clamp(const SqlgBuild& b);
SqlglotNode _sqlg_log(const SqlgBuild& b);
SqlglotNode _sqlg_width_bucket(const SqlgBuild& b);
SqlglotNode _sqlg_width_bucket_regular(const SqlgBuild& b);

// The signature tables the module builds once.
const comparison::SignatureMap& _interval_integer_signatures();
const comparison::SignatureMap& divide_signatures();

// --- Definition factories, in registration order --------------------------------------------

OperatorConfig add_operator();
FunctionConfig add_function();
FunctionConfig unary_minus_function();
FunctionConfig unary_plus_function();
OperatorConfig subtract_operator();
FunctionConfig subtract_function();
OperatorConfig multiply_operator();
FunctionConfig multiply_function();
OperatorConfig divide_operator();
FunctionConfig divide_function();
OperatorConfig divide_type_operator();
FunctionConfig divide_type_function();
FunctionConfig try_divide_function();
FunctionConfig try_divide_type_function();
OperatorConfig modulo_operator();
FunctionConfig mod_function();
FunctionConfig abs_function();
FunctionConfig sign_function();
FunctionConfig round_function();
FunctionConfig ceil_function();
FunctionConfig floor_function();
FunctionConfig truncate_function();
FunctionConfig sqrt_function();
FunctionConfig cbrt_function();
FunctionConfig exp_function();
FunctionConfig ln_function();
FunctionConfig log_function();
OperatorConfig pow_operator();
FunctionConfig pow_function();
FunctionConfig radians_function();
FunctionConfig degrees_function();
FunctionConfig cos_function();
FunctionConfig sin_function();
FunctionConfig tan_function();
FunctionConfig acos_function();
FunctionConfig asin_function();
FunctionConfig atan_function();
FunctionConfig atan2_function();
FunctionConfig cosh_function();
FunctionConfig sinh_function();
FunctionConfig tanh_function();
FunctionConfig e_function();
FunctionConfig pi_function();
FunctionConfig infinity_function();
FunctionConfig nan_function();
FunctionConfig is_finite_function();
FunctionConfig is_infinite_function();
FunctionConfig is_nan_function();
FunctionConfig width_bucket_function();
FunctionConfig width_bucket_regular_function();
FunctionConfig from_base_function();
FunctionConfig to_base_function();
FunctionConfig factorial_function();
FunctionConfig clamp_function();

} // namespace math

// The module's registration table, in source order.
const functions::CatalogueModule& math_module();

} // namespace tarnvale::translator::functions::sql
