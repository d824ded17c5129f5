// The scientific math catalogue in whole requests: powers written with a caret or two asterisks
// run the same through both emitters on DuckDB and format back with their caret, and the module
// registers its definitions in source order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/math.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

class MathRequests : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  // DuckDB's text of the query's single row, the same through both emitters.
  std::string value_of(const std::string& query) {
    std::vector<std::string> answers;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
      const auto rows = ts::duckdb_rows("SELECT CAST(q.X AS VARCHAR) FROM (" + sql + ") AS q");
      answers.push_back(rows.size() == 1 ? rows.front()
                                         : "(" + std::to_string(rows.size()) + " rows)\n" + sql);
    }
    EXPECT_EQ(answers[0], answers[1]) << query;
    return answers[1];
  }

  std::string formatted(const std::string& query) {
    const auto rows = ts::duckdb_rows(
        ts::compile_request("FORMAT " + query, LanguageEnum::DUCKDB, SqlEmitter::JINJA));
    return rows.size() == 1 ? rows.front() : "(" + std::to_string(rows.size()) + " rows)";
  }

  std::unique_ptr<ts::CompileStagesScope> stages_;
};

TEST_F(MathRequests, CaretPowersRunAndFormatBackWithTheirCaret) {
  EXPECT_EQ(value_of("SELECT 2 ^ 10 AS X"), "1024");
  EXPECT_EQ(formatted("SELECT 2 ^ 10 AS X"), "SELECT\n    x := 2 ^ 10\n;");
  // Both written forms print as the caret; the formatted text computes the same.
  EXPECT_EQ(formatted("SELECT 2 ** 10 AS X"), "SELECT\n    x := 2 ^ 10\n;");
  struct Case {
    const char* query;
    const char* value;
    const char* layout;
  };
  const Case cases[] = {
      // The caret groups from the left: written parentheses stay, a right-nested power keeps its.
      {"SELECT 2 ^ 3 ^ 2 AS X", "64", "x := 2 ^ 3 ^ 2"},
      {"SELECT (2 ^ 3) ^ 2 AS X", "64", "x := (2 ^ 3) ^ 2"},
      {"SELECT 2 ^ (3 ^ 2) AS X", "512", "x := 2 ^ (3 ^ 2)"},
      {"SELECT (1 + 1) ^ 3 AS X", "8", "x := (1 + 1) ^ 3"},
      {"SELECT 2 * 3 ^ 2 AS X", "18", "x := 2 * 3 ^ 2"},
      {"SELECT 2.0E0 ^ (-2.0E0) AS X", "0.25", "x := 2.0e0 ^ (-2.0e0)"},
      {"SELECT POWER(4.0E0, 0.5E0) AS X", "2.0", "x := POWER(4.0e0, 0.5e0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(value_of(c.query), c.value);
    const std::string layout = formatted(c.query);
    EXPECT_EQ(layout, std::string("SELECT\n    ") + c.layout + "\n;");
    // What FORMAT prints is a request that computes the same.
    std::string again = layout.substr(0, layout.size() - 1);
    EXPECT_EQ(value_of(again.replace(again.find("x :="), 4, "X :=")), c.value);
  }
}

TEST_F(MathRequests, PowersOfMixedTypesMatchNoSignature) {
  EXPECT_NE(ts::compile_request("SELECT POW(2, 3) AS X", LanguageEnum::DUCKDB, SqlEmitter::JINJA),
            "");
  EXPECT_THROW(
      ts::compile_request("SELECT POW(2, 0.5E0) AS X", LanguageEnum::DUCKDB, SqlEmitter::JINJA),
      shared::UserException);
}

TEST(MathModule, RegistersItsDefinitionsInSourceOrder) {
  std::vector<std::string> names;
  for (const auto& entry : math_module().entries)
    names.emplace_back(entry.name);
  const std::vector<std::string> expected = {"ADD_OP",
                                             "ADD",
                                             "UNARY_MINUS",
                                             "UNARY_PLUS",
                                             "SUBTRACT_OP",
                                             "SUBTRACT",
                                             "MULTIPLY_OP",
                                             "MULTIPLY",
                                             "DIVIDE_OP",
                                             "DIVIDE",
                                             "DIVIDE_TYPE_OP",
                                             "DIVIDE_TYPE",
                                             "TRY_DIVIDE",
                                             "TRY_DIVIDE_TYPE",
                                             "MODULO_OP",
                                             "MODULO",
                                             "ABS",
                                             "SIGN",
                                             "ROUND",
                                             "POW_OP",
                                             "POW"};
  EXPECT_EQ(names, expected);
}

} // namespace
} // namespace tarnvale::translator::functions::sql
