#include "components/translator/functions/registration.h"

#include <memory>
#include <mutex>
#include <set>

#include "shared/exceptions.h"

namespace tarnvale::translator::functions {

namespace dm = tarnvale::datamodel;

namespace {

template <class Config>
Config checked(const CatalogueModule& module, const CatalogueEntry& entry, Config config) {
  if (config.name != entry.name)
    throw shared::ApplicationException("CATALOGUE-ENTRY-NAME-MISMATCH",
                                       "The catalogue module " + std::string(module.path) +
                                           " lists " + std::string(entry.name) +
                                           " but its factory builds " + config.name);
  return config;
}

} // namespace

void register_module(dm::FunctionRegistry& registry, const CatalogueModule& module) {
  for (const CatalogueEntry& entry : module.entries) {
    if (entry.is_operator())
      registry.add_operator(
          std::make_shared<const dm::OperatorConfig>(checked(module, entry, entry.op())));
    else
      registry.add_function(
          std::make_shared<const dm::FunctionConfig>(checked(module, entry, entry.function())));
  }
}

void register_module_once(const CatalogueModule& module) {
  static std::mutex mutex;
  static std::set<std::string_view> done;
  std::lock_guard lock(mutex);
  // Marked before it runs: a module whose registration failed is not registered a second time
  // over the records it left.
  if (!done.insert(module.path).second)
    return;
  register_module(dm::get_global_function_registry(), module);
}

void put_module_functions(dm::FunctionRegistry& registry, const CatalogueModule& module) {
  for (const CatalogueEntry& entry : module.entries)
    if (!entry.is_operator())
      registry.put_function(
          std::make_shared<const dm::FunctionConfig>(checked(module, entry, entry.function())));
}

std::vector<std::string> function_names(const CatalogueModule& module) {
  std::vector<std::string> names;
  for (const CatalogueEntry& entry : module.entries)
    if (!entry.is_operator())
      names.emplace_back(entry.name);
  return names;
}

} // namespace tarnvale::translator::functions
