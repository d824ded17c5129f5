// The non-deterministic constant of the catalogue: RANDOM (also RAND). The template emitter writes
// the SQL call, which the engine may draw anew at each evaluation; under compile-time evaluation
// the draw is folded into a DOUBLE literal. The syntax-tree emitter has no builder for it.
#pragma once

#include "components/translator/functions/registration.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::sql {

// The link to the metaprogramming functions' page, the see-also entry of RANDOM.
inline constexpr const char* _METAPROG_SEE_ALSO =
    "[Metaprogramming functions](/docs/quelm/syntax_reference/all_functions/metaprogramming)";

datamodel::FunctionConfig random_function();

// The module's registration table.
const functions::CatalogueModule& constant_module();

} // namespace tarnvale::translator::functions::sql
