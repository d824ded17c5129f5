// Catalogue registration from a module's table: order, operator forms, name checks, the
// once-per-process catalogue.
#include "components/translator/functions/registration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "components/translator/functions/catalogue.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::functions {
namespace {

namespace dm = tarnvale::datamodel;

// The factories here fill in the name alone, since registration compares that name with the one in
// the table entry.
dm::FunctionConfig zz_first() {
  return {.name = "ZZ_REG_FIRST"};
}
dm::OperatorConfig zz_op() {
  return {.name = "ZZ_REG_OP"};
}
dm::FunctionConfig zz_second() {
  return {.name = "ZZ_REG_SECOND"};
}
dm::FunctionConfig zz_misnamed() {
  return {.name = "ZZ_REG_OTHER"};
}

// The operator stands between the two functions to show that it goes to its own registry and
// leaves the functions' order unbroken.
constexpr CatalogueEntry kEntries[] = {function_entry("ZZ_REG_FIRST", zz_first),
                                       operator_entry("ZZ_REG_OP", zz_op),
                                       function_entry("ZZ_REG_SECOND", zz_second)};
constexpr CatalogueModule kModule{"tests.zz_registration", kEntries};

TEST(CatalogueRegistration, RegistersFunctionsAndOperatorsInTableOrder) {
  dm::FunctionRegistry registry;
  register_module(registry, kModule);
  EXPECT_EQ(registry.functions.keys(), (std::vector<std::string>{"ZZ_REG_FIRST", "ZZ_REG_SECOND"}));
  EXPECT_EQ(registry.operators.keys(), std::vector<std::string>{"ZZ_REG_OP"});
  EXPECT_EQ(function_names(kModule), (std::vector<std::string>{"ZZ_REG_FIRST", "ZZ_REG_SECOND"}));
  // A request registry takes the functions again without complaint.
  put_module_functions(registry, kModule);
  // Still two functions, not four: putting a module again adds no second record under a name. The
  // strict registration on the next line refuses the same names, and it needs the registry filled
  // by the calls above to have something to refuse.
  EXPECT_EQ(registry.functions.size(), 2u);
  EXPECT_THROW(register_module(registry, kModule), shared::ApplicationException);
}

TEST(CatalogueRegistration, AnEntryWhoseFactoryBuildsAnotherNameStopsTheRegistration) {
  // The misnamed entry is in the middle so that the test can tell what happens to the entries on
  // either side of it.
  constexpr CatalogueEntry entries[] = {function_entry("ZZ_REG_FIRST", zz_first),
                                        function_entry("ZZ_REG_MISNAMED", zz_misnamed),
                                        function_entry("ZZ_REG_SECOND", zz_second)};
  dm::FunctionRegistry registry;
  try {
    register_module(registry, {"tests.zz_misnamed", entries});
    ADD_FAILURE() << "a misnamed entry must be refused";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "CATALOGUE-ENTRY-NAME-MISMATCH");
    // The message has to carry the name the factory really built, which the table does not show.
    EXPECT_NE(e.message.find("ZZ_REG_OTHER"), std::string::npos);
  }
  // Entries are registered one by one with no rollback: the one before the mismatch stays, and the
  // one after it is never reached.
  EXPECT_EQ(registry.functions.keys(), std::vector<std::string>{"ZZ_REG_FIRST"});
}

dm::FunctionConfig zz_threaded() {
  return {.name = "ZZ_REG_THREADED"};
}

TEST(CatalogueRegistration, ConcurrentRegistrationsOfOneModuleRegisterItOnce) {
  // The table is static because a constexpr module that refers to it needs an address fixed at
  // compile time, which a local array on the stack does not have.
  static constexpr CatalogueEntry entries[] = {function_entry("ZZ_REG_THREADED", zz_threaded)};
  static constexpr CatalogueModule module{"tests.zz_threaded", entries};
  std::vector<std::thread> threads;
  std::atomic<int> failures = 0;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // An exception that leaves a thread's function ends the whole process, so it is caught here
      // and counted. The counter is atomic because eight threads may raise it at once.
      try {
        register_module_once(module);
      } catch (...) {
        ++failures;
      }
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_NE(dm::get_global_function_registry().get_function("ZZ_REG_THREADED", true, false),
            nullptr);
}

TEST(CatalogueRegistration, TheProcessCatalogueIsFilledOnce) {
  register_catalogue();
  auto& global = dm::get_global_function_registry();
  // The size is taken after the first call, so the test holds whether or not another test in this
  // process has filled the catalogue already.
  const auto size = global.functions.size();
  register_catalogue();
  EXPECT_EQ(global.functions.size(), size);
  // Every module's names arrive in start-up order, each module's in its own order.
  std::vector<std::string> expected;
  for (const CatalogueModule* module : catalogue_modules())
    for (const auto& name : function_names(*module))
      expected.push_back(name);
  std::vector<std::string> registered;
  // The threaded test leaves ZZ_REG_THREADED in this same global registry, so names that begin
  // with ZZ_ are passed over; rfind from position 0 is a prefix test.
  for (const auto& name : global.functions.keys())
    if (name.rfind("ZZ_", 0) != 0)
      registered.push_back(name);
  EXPECT_EQ(registered, expected);
}

// The process-wide catalogue builds its records on first use, with the aliases of its alias
// table: every record builds, and declares exactly the aliases listed for it.
TEST(CatalogueRegistration, TheAliasTableListsEveryAliasOfTheProcessCatalogue) {
  register_catalogue();
  const auto& global = dm::get_global_function_registry();
  EXPECT_NO_THROW(global.build_all());
  // A second registry, filled separately, gives the records to compare with, so the global one is
  // not merely checked against itself.
  dm::FunctionRegistry eager;
  register_catalogue(eager);
  std::size_t aliases = 0;
  for (const auto& [name, config] : eager.get_all_functions()) {
    SCOPED_TRACE(name);
    const auto built = global.get_function(name, true, false);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->aliases, config->aliases);
    if (config->aliases)
      for (const auto& alias : *config->aliases) {
        ++aliases;
        EXPECT_EQ(global.get_canonical_function_name(alias), name);
      }
  }
  // The loop proves that the declared aliases resolve to their records; the equal count then shows
  // that the alias table has no entry left over that no record declares.
  EXPECT_EQ(aliases, catalogue_aliases().size());
  for (const auto& [name, op] : eager.get_all_operators())
    EXPECT_NE(global.get_operator(name), nullptr) << name;
}

} // namespace
} // namespace tarnvale::translator::functions
