// The conditional functions of the catalogue. A NULL condition of IF takes the false branch in
// both emitters, whatever the target engine's own IF does with it.
#pragma once

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::sql {

datamodel::FunctionConfig if_function();
datamodel::FunctionConfig nullif_function();

// IF((C) IS NULL, F, IF(C, T, F)), F being NULL when the false value is omitted.
sqlg::SqlglotNode _sqlg_if(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_nullif(const sqlg::SqlgBuild& b);

// The CASE forms: an operator record for the syntax users write and a function record with the
// branches in parallel arrays, which the emitters lower. Only a TRUE condition selects a branch.
datamodel::OperatorConfig case_when_operator();
datamodel::FunctionConfig case_when_function();
datamodel::OperatorConfig case_when_value_operator();
datamodel::FunctionConfig case_when_value_function();
// CASE WHEN c1 THEN r1 ... [ELSE d] END; pairs beyond the shorter array are dropped.
sqlg::SqlglotNode _sqlg_case_when(const sqlg::SqlgBuild& b);
// CASE base WHEN v1 THEN r1 ... ELSE d END; the else value is always lowered.
sqlg::SqlglotNode _sqlg_case_when_value(const sqlg::SqlgBuild& b);

// COALESCE(v1, v2, ...) from the one array argument of COALESCE_FN.
datamodel::OperatorConfig coalesce_operator();
datamodel::FunctionConfig coalesce_function();
sqlg::SqlglotNode _sqlg_coalesce(const sqlg::SqlgBuild& b);

// The module's registration table, in source order.
const functions::CatalogueModule& conditional_module();

} // namespace tarnvale::translator::functions::sql
