// What the static checks ask of the bindings (FOR ...) of a request.
#pragma once

#include <string_view>

#include "datamodel/expr_and_features/classes.h"
#include "value/value.h"

namespace tarnvale::translator {

// The nested flag of a binding feature (FOR NESTED ...): the plain value of its "nested"
// parameter, none when the binding has no such parameter or it holds nothing. Callers take a
// binding as nested only when the flag is the boolean true. A name that resolves to no feature:
// the registry lookup's user error.
value::Value _bind_nested_flag(std::string_view binding_name,
                               datamodel::LocalFeatures& local_features);

} // namespace tarnvale::translator
