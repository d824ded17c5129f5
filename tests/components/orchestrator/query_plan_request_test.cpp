// A request for the QUERYPLAN language is answered with the plan dump through the request entry,
// whichever emitter it names.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"

namespace tarnvale::orchestrator {
namespace {

namespace support = translator::functions::sql::testing_support;
using shared::LanguageEnum;
using shared::SqlEmitter;

class QueryPlanRequest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { translator::functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<support::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }
  std::unique_ptr<support::CompileStagesScope> stages_;
};

TEST_F(QueryPlanRequest, BothEmittersAnswerWithThePlan) {
  const std::string text = "WITH a := 1 SELECT b := a + 1, c := 'x';";
  const std::string templates =
      support::compile_request(text, LanguageEnum::QUERYPLAN, SqlEmitter::JINJA);
  const std::string tree =
      support::compile_request(text, LanguageEnum::QUERYPLAN, SqlEmitter::SQLGLOT);
  EXPECT_EQ(tree, templates);
  for (const char* part : {"-- QUERY PLAN", "final_nodes = ['B', 'C']"})
    EXPECT_NE(tree.find(part), std::string::npos) << part << "\n" << tree;
}

} // namespace
} // namespace tarnvale::orchestrator
