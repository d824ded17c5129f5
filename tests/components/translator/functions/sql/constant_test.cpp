// RANDOM: the generic template in every dialect, the RAND alias, no syntax-tree builder.
#include "components/translator/functions/sql/constant.h"

#include <gtest/gtest.h>

#include <string>

#include "components/registry/functions.h"
#include "components/translator/sqlg/sqlg_test_support.h"
#include "datamodel/functions/example.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
using dm::Expression;
using shared::LanguageEnum;
using sqlg::testing_support::duckdb;

// Fixes RANDOM as a bare SQL call without arguments: its template is found under the alias RAND,
// DuckDB draws from it, and lowering it to a syntax tree must end in a coded refusal.
class RandomTest : public sqlg::testing_support::SqlgTest {
protected:
  void SetUp() override {
    SqlgTest::SetUp();
    functions::put_module_functions(*dm::get_local_function_registry(), constant_module());
  }
};

TEST_F(RandomTest, RendersTheSqlCallEverywhereAndHasNoTreeBuilder) {
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY,
                                LanguageEnum::DATAFUSION}) {
    SCOPED_TRACE(std::string(shared::member_name(language)));
    // The lookup is by RAND and the text says RANDOM(), so the alias leads to the same template in
    // all four dialects.
    EXPECT_EQ(registry::get_function_template("RAND", language)->text, "RANDOM()");
  }
  // Each evaluation draws from [0, 1).
  EXPECT_EQ(duckdb().value("SELECT bool_and(r >= 0 AND r < 1) FROM (SELECT RANDOM() AS r FROM "
                           "range(200))"),
            "true");
  feature("R", "RANDOM", {});
  try {
    // The result is dropped, as only the exception counts. Reaching the next line is a failure,
    // and an exception of another type escapes the handler and fails the test too.
    lower(Expression::Identifier("R"), LanguageEnum::DUCKDB);
    ADD_FAILURE() << "RANDOM has no syntax-tree builder";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "FUNCTION-BUILDER-NOT-IMPLEMENTED");
  }
}

TEST(RandomRecord, TakesNoArgumentsAndLinksTheMetaprogrammingPage) {
  const auto config = random_function();
  EXPECT_TRUE(config.positions->empty());
  EXPECT_TRUE(config.eval_strategy->empty());
  // Fatal, because the next check reads element 0.
  ASSERT_EQ(config.signatures.size(), 1u);
  EXPECT_EQ(config.signatures[0].first, dm::FunctionSignature{shared::DataTypeEnum::DOUBLE});
  EXPECT_EQ(config.doc->see_also(), std::vector<std::string>{_METAPROG_SEE_ALSO});
  EXPECT_EQ(dm::examples_of(config.examples).size(), 2u);
  // One more than examples_of() finds, so one of the three items is not an example.
  EXPECT_EQ(config.examples.items().size(), 3u);
}

} // namespace
} // namespace tarnvale::translator::functions::sql
