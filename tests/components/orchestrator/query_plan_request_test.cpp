// A request for the QUERYPLAN language is answered with the plan dump through the request entry,
// whichever emitter it names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

// The plan dump of a parsed request on the template road is the same text whether the request's
// debug mode is on (the whole template renders it) or off (its catalogue block is written into
// the text directly), for a small request and a wider one, each after the other.
TEST_F(QueryPlanRequest, PlanDumpIsTheSameTextWithAndWithoutDebugMode) {
  auto dump = [](const std::string& text, const std::string& debug) {
    return support::compile_request(text, LanguageEnum::QUERYPLAN, SqlEmitter::JINJA, "default",
                                    debug);
  };
  std::string wide = "WITH k := INPUT(BIGINT) SELECT ";
  for (int i = 0; i < 60; ++i)
    wide += (i ? ", f" : "f") + std::to_string(i) + " := COALESCE(k, " + std::to_string(i) + ")";
  wide += " FOR k := BIND_VALUES(ARRAY[1, 2]);";
  const std::string small = "WITH a := 1 SELECT b := a + 1, c := 'x';";
  for (const std::string& text : std::vector<std::string>{small, wide, small}) {
    SCOPED_TRACE(text);
    const std::string whole = dump(text, "debug");
    EXPECT_NE(whole.find("-- LOCAL FEATURES"), std::string::npos);
    EXPECT_EQ(dump(text, "off"), whole);
  }
}

} // namespace
} // namespace tarnvale::orchestrator
