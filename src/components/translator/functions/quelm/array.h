// The array functions of the Quelm language itself. ARRAY_CONSTRUCTOR is what an array written
// in a feature (ARRAY followed by its elements in brackets or parentheses) is recorded as: an SQL
// array of the compiled elements, cast to the feature's array type when that type names its
// element type (never on DataFusion, whose arrays take the element type of their values).
//
// The module's key indexes over arrays of rows (INDEX_UNIQUE, INDEX_MULTI) and the key lookups
// through them (ELEMENT_AT_KEY, ELEMENTS_AT_KEY) are not registered yet: a query calling them
// fails with the registry's "REGISTRY-FUNCTION-NOT-FOUND".
#pragma once

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::quelm {

datamodel::FunctionConfig array_constructor_function();

// ARRAY[e1, e2, ...], cast to the feature's type unless its element type is unspecified or the
// dialect is DataFusion. The feature's type is read first, whatever the dialect.
sqlg::SqlglotNode _sqlg_array_constructor(const sqlg::SqlgBuild& b);

// The module's registration table, in source order.
const functions::CatalogueModule& array_module();

} // namespace tarnvale::translator::functions::quelm
