// Every documented example of the registered catalogue modules, compiled and run on DuckDB
// through both emitters (see example_runner_support.h). Examples that wait for a function a later
// module registers are printed with what they wait for; everything else must pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/comparison.h"
#include "components/translator/functions/sql/logical.h"
#include "components/translator/functions/sql/math.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/registry.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
using testing_support::ExampleOutcome;

// Examples that cannot run on this machine, each with its reason; the runner checks that each
// still fails, so an entry goes stale loudly.
const std::map<std::string_view, std::string_view>& cannot_run_here() {
  static constexpr std::string_view kBigQueryGroups =
      "BigQuery refuses a pattern of several capturing groups, and no group number reaches it";
  static const std::map<std::string_view, std::string_view> table = {
      {"SEQUENCE(TIMESTAMP '2024-03-01 00:00:00', TIMESTAMP '2024-03-01 06:00:00', "
       "INTERVAL_PARSE('2 hours'))",
       "DuckDB prints each timestamp of a list with its time of day; the expected text writes "
       "the first, at midnight, as a bare date"},
      {"ARRAY_MERGE(ARRAY[ROW(1 AS num, 'A' AS letter), ROW(2 AS num, 'B' AS letter)], "
       "ARRAY[ROW(1 AS num, TRUE AS num_is_odd), ROW(2 AS num, FALSE AS num_is_odd)] VIA num)",
       "the merge join stage names the fields of the rows it builds in the upper case the row "
       "type keeps (NUM, LETTER); the expected text writes them as the query does"},
      // BigQuery's REGEXP_EXTRACT and REGEXP_EXTRACT_ALL take no group number and refuse a
      // pattern of more than one capturing group.
      {"REGEX_EXTRACT_FIRST('2024-01-15', '(\\d{4})-(\\d{2})-(\\d{2})', 1)", kBigQueryGroups},
      {"REGEX_EXTRACT_FIRST('2024-01-15', '(\\d{4})-(\\d{2})-(\\d{2})', 2)", kBigQueryGroups},
      {"REGEX_EXTRACT_FIRST('2024-01-15', '(\\d{4})-(\\d{2})-(\\d{2})', 3)", kBigQueryGroups},
      {"REGEX_EXTRACT_ALL('a1b2c3', '([a-z])([0-9])', 1)", kBigQueryGroups},
  };
  return table;
}

struct Tally {
  int passed = 0;
  int waiting = 0;
  std::map<std::string, std::vector<std::string>> waiting_for; // function -> examples
  std::map<std::string, std::vector<std::string>> refused;     // dialect gap -> examples
};

void run_all(const std::string& record, const value::Value& examples, Tally& tally) {
  for (const auto& ex : dm::examples_of(examples)) {
    SCOPED_TRACE(record + ": " + ex->call);
    const ExampleOutcome outcome = testing_support::run_example(*ex);
    const auto reason = cannot_run_here().find(ex->call);
    switch (outcome.status) {
    case ExampleOutcome::Status::PASSED:
      EXPECT_EQ(reason, cannot_run_here().end()) << "listed as unable to run, but passes";
      ++tally.passed;
      for (const auto& gap : outcome.dialect_gaps)
        tally.refused[gap].push_back(record + ": " + ex->call);
      break;
    case ExampleOutcome::Status::WAITING:
      ++tally.waiting;
      tally.waiting_for[outcome.detail].push_back(record + ": " + ex->call);
      break;
    case ExampleOutcome::Status::FAILED:
      if (reason == cannot_run_here().end())
        ADD_FAILURE() << outcome.detail;
      else
        std::cout << "  cannot run here: " << record << ": " << ex->call << " (" << reason->second
                  << "; " << outcome.detail << ")\n";
      break;
    }
  }
}

class ExampleRunner : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<testing_support::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }
  std::unique_ptr<testing_support::CompileStagesScope> stages_;
  static void report(const Tally& tally) {
    std::cout << tally.passed << " examples passed, " << tally.waiting << " wait\n";
    for (const auto& [gap, examples] : tally.refused)
      std::cout << "  refused by " << gap << ": " << examples.size() << " examples\n";
    for (const auto& [what, examples] : tally.waiting_for) {
      std::cout << "  waiting for " << what << ":\n";
      for (const auto& e : examples)
        std::cout << "    " << e << "\n";
    }
  }
};

// The examples of every record of a module, and those of its documented signatures.
void run_module(const functions::CatalogueModule& module, Tally& tally) {
  const auto& registry = dm::get_global_function_registry();
  for (const auto& entry : module.entries) {
    if (entry.is_operator()) {
      run_all(std::string(entry.name), registry.get_operator(entry.name)->examples, tally);
      continue;
    }
    const auto fn = registry.get_function(entry.name);
    run_all(fn->name, fn->examples, tally);
    if (fn->doc)
      for (const auto& signature : fn->doc->signatures())
        if (signature.examples.is_list())
          run_all(fn->name, signature.examples, tally);
  }
}

// One run per catalogue module, in start-up order.
class ModuleExamples : public ExampleRunner,
                       public ::testing::WithParamInterface<const functions::CatalogueModule*> {};

TEST_P(ModuleExamples, AgreeWithTheirResults) {
  Tally tally;
  run_module(*GetParam(), tally);
  std::cout << GetParam()->path << ": ";
  report(tally);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ModuleExamples,
                         ::testing::ValuesIn(functions::catalogue_modules().begin(),
                                             functions::catalogue_modules().end()),
                         [](const auto& info) {
                           // The last part of the path, with the family before it where
                           // two families hold modules of one name (quelm.array, sql.array).
                           const std::string path(info.param->path);
                           std::string name = path.substr(path.rfind('.') + 1);
                           if (path.find(".quelm.") != std::string::npos)
                             name = "quelm_" + name;
                           return name;
                         });

TEST_F(ExampleRunner, ComparisonAndArithmeticExamplesMostlyRun) {
  Tally tally;
  run_module(comparison_module(), tally);
  run_module(logical_module(), tally);
  run_module(math_module(), tally);
  EXPECT_GE(tally.passed, 160);
}

// The arithmetic example compiles for every back end with both emitters; DuckDB runs it.
TEST_F(ExampleRunner, TheArithmeticExampleCompilesForEveryBackEndAndRunsOnDuckDb) {
  const char* root = std::getenv("TV_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::ifstream file(std::string(root) + "/examples/arithmetic.quelm");
  ASSERT_TRUE(file);
  const std::string query((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  using shared::LanguageEnum;
  for (auto emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(static_cast<int>(emitter));
    const std::string duck = testing_support::compile_request(query, LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(testing_support::duckdb_rows(
                  "SELECT q.TOTAL, q.HALF, q.RATIO, q.IN_BAND, q.FLAGGED FROM (" + duck + ") AS q"),
              std::vector<std::string>{"3|7|3.5|true|true"})
        << duck;
    for (auto language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
      const std::string sql = testing_support::compile_request(query, language, emitter);
      EXPECT_NO_THROW(sqltree::parse_one(sql, sqlg::sqlglot_dialect_name(language))) << sql;
    }
  }
}

// FORMAT writes the operators back as they were written, each through its definition's
// formatter, and keeps a function call a function call.
TEST_F(ExampleRunner, OperatorsFormatAsWritten) {
  const char* expressions[] = {
      "1.5e0 >.2 2e0",
      "3 NOT BETWEEN 1 AND 5",
      "2e0 BETWEEN.3 1e0 AND 3e0",
      "1 IS DISTINCT FROM 2",
      "1 NOT DISPLAYS AS 2",
      "NOT_DISPLAYS_AS(1, 2)",
      "'ab' NOT LIKE 'a%'",
      "5 IN (1, 2, 3)",
      "5 NOT IN (1, 2)",
      "GREATEST(1, 2)",
      "1 < 2 <= 3",
      "NOT TRUE AND FALSE OR TRUE",
      "-7 * 3 // 2 % 4",
      "1 IS NOT NULL",
      "10 - 3 + 2",
  };
  for (const char* expression : expressions) {
    SCOPED_TRACE(expression);
    const std::string sql =
        testing_support::compile_request(std::string("FORMAT SELECT x := ") + expression + ";",
                                         shared::LanguageEnum::DUCKDB, shared::SqlEmitter::JINJA);
    EXPECT_EQ(testing_support::duckdb_rows(sql),
              std::vector<std::string>{std::string("SELECT\n    x := ") + expression + "\n;"});
  }
}

} // namespace
} // namespace tarnvale::translator::functions::sql
