// The core language constructs of the function catalogue: the ENTITY and INPUT markers (with the
// internal INPUT forms), VALUE and ALIAS, VERSION, the user-defined constructs and the
// compile-time evaluation markers.
//
// Each definition is a factory that builds a new record from constants on every call. The
// markers have no SQL of their own: the bindings and rewrites replace them before any SQL is
// built, so their generic template is empty and they have no syntax-tree builder.
#pragma once

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::sql {

datamodel::FunctionConfig entity_function();
datamodel::FunctionConfig input_function();
datamodel::FunctionConfig input_transform_l_function();
datamodel::FunctionConfig input_parameter_function();
datamodel::FunctionConfig value_function();
datamodel::FunctionConfig alias_function();
datamodel::FunctionConfig version_function();
datamodel::FunctionConfig udf_function();
datamodel::FunctionConfig variant_function();
datamodel::FunctionConfig macro_function();
datamodel::FunctionConfig potential_macro_function();
datamodel::FunctionConfig prepared_statement_function();
// Defines EVAL_CONST.
datamodel::FunctionConfig external_sql_function();

// The row of VERSION(): the package version and, in developer mode, the worker's ready time,
// cast to the feature's row type.
sqlg::SqlglotNode _sqlg_version(const sqlg::SqlgBuild& b);

// The module's registration table, in source order.
const functions::CatalogueModule& core_module();

} // namespace tarnvale::translator::functions::sql
