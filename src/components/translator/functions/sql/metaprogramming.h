// The records of the two compile-time forms: EVAL_AS_LITERAL ("@eval_as_literal(...)") and
// CONST_DEFINITION (one entry of a CONST block). Neither carries SQL: the request entry expands
// both before the text is parsed for compilation, so only FORMAT meets them, through their
// formatting functions.
#pragma once

#include "components/translator/functions/registration.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::sql {

datamodel::FunctionConfig at_literal_function();
datamodel::FunctionConfig const_definition_function();

// The module's registration table.
const functions::CatalogueModule& metaprogramming_module();

} // namespace tarnvale::translator::functions::sql
