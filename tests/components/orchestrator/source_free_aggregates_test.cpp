// Aggregates of a selection that reads no source (one implicit row) compile and run on both
// emitters; a FOR binding that no selected feature reads is a coded error on both, never SQL that
// computes the selection over nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "shared/exceptions.h"

namespace tarnvale::orchestrator {
namespace {

namespace support = translator::functions::sql::testing_support;
using shared::LanguageEnum;
using shared::SqlEmitter;

class SourceFreeAggregates : public ::testing::Test {
protected:
  static void SetUpTestSuite() { translator::functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<support::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }
  std::unique_ptr<support::CompileStagesScope> stages_;
};

TEST_F(SourceFreeAggregates, CompileAndRunOnBothEmitters) {
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"SELECT X := SUM(1);", {"1"}},
      {"SELECT n := COUNT(*);", {"1"}},
      {"SELECT a := 1, n := COUNT(*);", {"1|1"}},
      {"SELECT n := COUNT(*), m := SUM(2);", {"1|2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (auto emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql = support::compile_request(c.text, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(sql.find("__CTEPH_"), std::string::npos) << sql;
      EXPECT_EQ(support::duckdb_rows(sql), c.rows) << sql;
    }
  }
}

TEST_F(SourceFreeAggregates, ABindingNothingSelectedReadsIsACodedError) {
  for (const std::string text :
       {"WITH a := INPUT(BIGINT) SELECT n := COUNT(*) FOR a := BIND_VALUES(ARRAY[1, 2]);",
        "WITH a := INPUT(BIGINT) SELECT x := 1 FOR a := BIND_VALUES(ARRAY[1, 2]);"}) {
    SCOPED_TRACE(text);
    for (auto emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      try {
        const std::string sql = support::compile_request(text, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiled:\n" << sql;
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "FOR-BINDING-NOT-READ");
        ASSERT_TRUE(e.location);
      }
    }
  }
  // Selected, the input gives the query the binding's rows.
  EXPECT_EQ(support::duckdb_rows(support::compile_request(
                "WITH a := INPUT(BIGINT) SELECT a, x := 1 FOR a := BIND_VALUES(ARRAY[1, 2]);",
                LanguageEnum::DUCKDB, SqlEmitter::JINJA)),
            (std::vector<std::string>{"1|1", "2|1"}));
}

} // namespace
} // namespace tarnvale::orchestrator
