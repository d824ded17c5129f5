// The registration of catalogue modules. A catalogue module describes itself by one table: its
// module path and one entry per definition (a function or an operator-form factory) in source
// order. The same table registers the module into a registry, lists its names for tests and
// tools, and puts its records into a request's registry; no module writes that loop itself.
//
// Each entry carries the name its record registers under. Registration checks it against the
// record the factory builds, so that a table and its factories cannot drift apart silently.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/functions/function.h"
#include "datamodel/functions/registry.h"

namespace tarnvale::translator::functions {

// One definition of a catalogue module: exactly one of the two factories is set.
struct CatalogueEntry {
  std::string_view name;
  datamodel::FunctionConfig (*function)() = nullptr;
  datamodel::OperatorConfig (*op)() = nullptr;
  // The factory's name in its module ("less_than_function"), where the module offers it to the
  // host; empty otherwise.
  std::string_view factory = {};

  bool is_operator() const { return op != nullptr; }
};

constexpr CatalogueEntry function_entry(std::string_view name, datamodel::FunctionConfig (*f)(),
                                        std::string_view factory = {}) {
  return {name, f, nullptr, factory};
}
constexpr CatalogueEntry operator_entry(std::string_view name, datamodel::OperatorConfig (*f)(),
                                        std::string_view factory = {}) {
  return {name, nullptr, f, factory};
}

struct CatalogueModule {
  std::string_view path; // the module path below the package root
  std::span<const CatalogueEntry> entries;
};

// Builds each record and adds it to `registry` in table order. A record whose name differs from
// its entry's is ApplicationException "CATALOGUE-ENTRY-NAME-MISMATCH"; a name taken already is
// the registry's "FUNCTION-ALREADY-REGISTERED" / "OPERATOR-ALREADY-REGISTERED". The first failure
// stops the registration; the records added before it stay, as after a failed module import.
void register_module(datamodel::FunctionRegistry& registry, const CatalogueModule& module);

// The same into the process-wide catalogue, once per module and process: later calls return at
// once, also from other threads. A registration that failed is not retried. Each record is built
// on its first lookup (the process-wide module must outlive the process's lookups), so a name
// mismatch shows there; the aliases it registers before that are those of catalogue_aliases().
void register_module_once(const CatalogueModule& module);

// An alias a catalogue record declares: the process-wide catalogue answers for aliases before it
// builds their records, so every alias a factory declares is listed here, in the record's order.
struct CatalogueAlias {
  std::string_view name;
  std::string_view alias;
};
std::span<const CatalogueAlias> catalogue_aliases();

// Adds or replaces the module's function records in `registry` (operator forms are left out);
// for request-local registries, which may be filled more than once.
void put_module_functions(datamodel::FunctionRegistry& registry, const CatalogueModule& module);

// The names of the module's function entries (operator forms left out), in table order.
std::vector<std::string> function_names(const CatalogueModule& module);

} // namespace tarnvale::translator::functions
