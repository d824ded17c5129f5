// Where a registry feature stands in the dependency graph relative to a named feature: the
// criteria of the feature listing (SHOW FEATURES), whose rows carry NAME and DEPENDENCIES (the
// feature's recorded map of dependency name to depth, as JSON). DuckDB only.
#pragma once

#include <string>

#include "components/translator/functions/registration.h"
#include "datamodel/functions/function.h"
#include "value/value.h"

namespace tarnvale::translator::functions::metadata {

// The JSON text of the recorded dependency map of the registry feature named by `feature_ref` (the
// SQL text of the call's argument; one pair of enclosing quotes is removed). The request's own
// features are not consulted. A feature without a map: UserException
// "FEATURE-HAS-NO-DEPENDENCIES"; the registry's lookup errors pass unchanged.
std::string get_dependencies_of(const std::string& feature_ref);

datamodel::FunctionConfig is_upstream_of_function();
datamodel::FunctionConfig is_downstream_of_function();
datamodel::FunctionConfig depth_relative_to_function();

// The module's registration table; registering it also adds the template globals
// GET_DEPENDENCIES_OF and DEPENDENCIES_AS_MAP.
const functions::CatalogueModule& dependency_dag_module();

} // namespace tarnvale::translator::functions::metadata
