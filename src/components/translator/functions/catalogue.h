// The function catalogue of the engine: every catalogue module, in the order in which the
// process registers them at start-up. A new catalogue module adds its table to the list in
// catalogue.cpp; nothing else registers catalogue records into the process-wide registry.
#pragma once

#include <span>

#include "components/translator/functions/registration.h"
#include "datamodel/functions/registry.h"

namespace tarnvale::translator::functions {

// The catalogue modules in start-up order.
std::span<const CatalogueModule* const> catalogue_modules();

// Registers every catalogue module into `registry`, in start-up order.
void register_catalogue(datamodel::FunctionRegistry& registry);
// Fills the process-wide catalogue once per process; later calls return at once. The host calls
// it when the engine is loaded, before the first request.
void register_catalogue();

} // namespace tarnvale::translator::functions
