/*
 * Turns a module's table of entries into registry records, either at once or on first lookup. The
 * eager paths call each factory as they walk the table. The process-wide path stores a name, a
 * function's aliases and a pointer to a DeferredSource, from which build_function or
 * build_operator later makes the record. Records built on either path go through checked, so a
 * name that differs from its entry's raises an exception instead of being registered.
 */
#include "components/translator/functions/registration.h"

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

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

// What a deferred record is built from; kept for the life of the process.
struct DeferredSource {
  const CatalogueModule* module;
  const CatalogueEntry* entry;
};

// The cast is unchecked: source must be the DeferredSource pointer registered beside this
// function, and its entry must have a function factory, as a null one cannot be called.
dm::FunctionConfigPtr build_function(const void* source) {
  const auto& s = *static_cast<const DeferredSource*>(source);
  return std::make_shared<const dm::FunctionConfig>(
      checked(*s.module, *s.entry, s.entry->function()));
}

dm::OperatorConfigPtr build_operator(const void* source) {
  const auto& s = *static_cast<const DeferredSource*>(source);
  return std::make_shared<const dm::OperatorConfig>(checked(*s.module, *s.entry, s.entry->op()));
}

// Keys are views of the alias table's own text. A name without aliases has no key, which is why
// the caller uses find.
const std::unordered_map<std::string_view, std::vector<std::string>>& aliases_by_name() {
  static const auto table = [] {
    std::unordered_map<std::string_view, std::vector<std::string>> out;
    for (const CatalogueAlias& a : catalogue_aliases())
      out[a.name].emplace_back(a.alias);
    return out;
  }();
  return table;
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
  // Modules are told apart by path text alone, so two with equal paths count as one. The set holds
  // views, so that text must stay alive.
  static std::set<std::string_view> done;
  // Held through the whole loop, so a second thread asking for the same module returns only once
  // the first has finished with its entries.
  std::lock_guard lock(mutex);
  // Marked before it runs: a module whose registration failed is not registered a second time
  // over the records it left.
  if (!done.insert(module.path).second)
    return;
  // A deque leaves its elements in place as emplace_back grows it; a vector would move them and
  // leave the pointers given to the registry dangling.
  static std::deque<DeferredSource> sources;
  auto& registry = dm::get_global_function_registry();
  const auto& aliases = aliases_by_name();
  for (const CatalogueEntry& entry : module.entries) {
    const DeferredSource& source = sources.emplace_back(DeferredSource{&module, &entry});
    if (entry.is_operator()) {
      registry.add_deferred_operator(entry.name, {build_operator, &source});
    } else {
      const auto it = aliases.find(entry.name);
      registry.add_deferred_function(entry.name,
                                     it == aliases.end() ? std::vector<std::string>() : it->second,
                                     {build_function, &source});
    }
  }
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
