// The bitwise definitions of the catalogue: AND, OR, XOR, NOT and the shifts on bitstrings
// (DuckDB only), and BIT_COUNT over the 64-bit form of an integer.
#pragma once

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::sql {

namespace bitwise {

// `op_cls` over the two named parameters; on Trino the function of the same operation.
// ApplicationException "BITWISE-OPERATOR-NOT-IMPLEMENTED" for a kind Trino has no function for.
sqlg::SqlglotNode _sqlg_bitwise_binary(const sqlg::SqlgBuild& b, sqltree::Kind op_cls,
                                       std::string_view left = "left",
                                       std::string_view right = "right");
sqlg::SqlglotNode _sqlg_bitwise_not(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_bit_count(const sqlg::SqlgBuild& b);

std::string _rr_infix(std::string_view op);
std::string _rr_unary_bitwise_not();
std::string _rr_bitwise_fn2(std::string_view name);

datamodel::OperatorConfig bit_and_operator();
datamodel::FunctionConfig bit_and_function();
datamodel::OperatorConfig bit_or_operator();
datamodel::FunctionConfig bit_or_function();
datamodel::OperatorConfig bit_xor_operator();
datamodel::FunctionConfig bit_xor_function();
datamodel::OperatorConfig bit_not_operator();
datamodel::FunctionConfig bit_not_function();
datamodel::OperatorConfig bit_shift_left_operator();
datamodel::FunctionConfig bit_shift_left_function();
datamodel::OperatorConfig bit_shift_right_operator();
datamodel::FunctionConfig bit_shift_right_function();
datamodel::FunctionConfig bit_count_function();

} // namespace bitwise

// The module's registration table, in source order.
const functions::CatalogueModule& bitwise_module();

} // namespace tarnvale::translator::functions::sql
