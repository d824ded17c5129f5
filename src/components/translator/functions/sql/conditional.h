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

// The module's registration table, in source order.
const functions::CatalogueModule& conditional_module();

} // namespace tarnvale::translator::functions::sql
