// The boolean connectives of the catalogue: AND, OR and NOT, each as an operator form and a
// function form. Both emitters write the target's own connectives under SQL's three-valued logic,
// one pair of parentheses per connective.
#pragma once

#include "components/translator/functions/sql/comparison.h"

namespace tarnvale::translator::functions::sql {

namespace logical {

datamodel::OperatorConfig and_operator();
datamodel::OperatorConfig or_operator();
datamodel::OperatorConfig not_operator();
datamodel::FunctionConfig and_function();
datamodel::FunctionConfig or_function();
datamodel::FunctionConfig not_function();

sqlg::SqlglotNode _sqlg_and(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_or(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_not(const sqlg::SqlgBuild& b);
// An OR (AND) node in parentheses; any other node, a parenthesised one included, unchanged.
sqlg::SqlglotNode _sqlg_paren_if_or(const sqlg::SqlglotNode& expr);
sqlg::SqlglotNode _sqlg_paren_if_and(const sqlg::SqlglotNode& expr);

std::string _rr_logical_infix(std::string_view kw);
std::string _rr_logical_not();

} // namespace logical

// (left AND right), an OR operand parenthesised, as the AND builder joins its operands.
sqlg::SqlglotNode sqlg_combine_and_predicates(const sqlg::SqlglotNode& left,
                                              const sqlg::SqlglotNode& right);

// The module's registration table, in source order.
const functions::CatalogueModule& logical_module();

} // namespace tarnvale::translator::functions::sql
