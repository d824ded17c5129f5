// Every documented example of the catalogue compiled for BigQuery through the request entry, by
// both emitters, and run on the GoogleSQL reference evaluator. Each example gives its documented
// value on every emitter that compiles it, or its definition refuses BigQuery with a coded error,
// or it is listed in bigquery_examples_listed.txt with its reason; a listed example that now gives
// its value fails too, so the list stays true.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/registry.h"
#include "serving_sql_log_support.h"
#include "shared/exceptions.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
namespace ts = testing_support;
namespace gsql = tarnvale::testing_support::googlesql;
using shared::LanguageEnum;
using shared::SqlEmitter;

// The examples listed with a reason: "<call>\t<reason>" a line (the reason holds no tab, a call
// may),
// '#' lines and blank lines aside.
std::map<std::string, std::string> listed_examples() {
  const char* root = std::getenv("TV_SOURCE_DIR");
  if (!root)
    throw std::runtime_error("TV_SOURCE_DIR is not set");
  const std::string path =
      std::string(root) + "/tests/components/orchestrator/bigquery_examples_listed.txt";
  std::ifstream file(path);
  if (!file)
    throw std::runtime_error("cannot read " + path);
  std::map<std::string, std::string> out;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line.starts_with('#'))
      continue;
    const std::size_t tab = line.rfind('\t');
    if (tab == std::string::npos || tab + 1 == line.size())
      throw std::runtime_error("a listed example without its reason: " + line);
    if (!out.emplace(line.substr(0, tab), line.substr(tab + 1)).second)
      throw std::runtime_error("listed twice: " + line.substr(0, tab));
  }
  return out;
}

struct Case {
  std::string record;
  std::shared_ptr<const dm::Example> example;
};

// Every example once per call text and documented value, in catalogue order.
std::vector<Case> every_example() {
  const auto& registry = dm::get_global_function_registry();
  std::vector<Case> out;
  std::set<std::pair<std::string, std::string>> seen;
  auto add = [&](const std::string& record, const value::Value& examples) {
    for (const auto& ex : dm::examples_of(examples))
      if (seen.emplace(ex->call, std::get<0>(ex->out)).second)
        out.push_back({record, ex});
  };
  for (const functions::CatalogueModule* module : functions::catalogue_modules())
    for (const auto& entry : module->entries) {
      if (entry.is_operator()) {
        add(std::string(entry.name), registry.get_operator(entry.name)->examples);
        continue;
      }
      const auto fn = registry.get_function(entry.name);
      add(fn->name, fn->examples);
      if (fn->doc)
        for (const auto& signature : fn->doc->signatures())
          if (signature.examples.is_list())
            add(fn->name, signature.examples);
    }
  return out;
}

const char* emitter_name(SqlEmitter emitter) {
  return emitter == SqlEmitter::JINJA ? "template" : "syntax tree";
}

class BigQueryExamples : public ts::CatalogueRequestTest {};

// The evaluator's answers are in the form of DuckDB's, value for value.
TEST_F(BigQueryExamples, TheEvaluatorAnswersInDuckDbsForm) {
  struct Sample {
    const char* bigquery;
    const char* duckdb;
  };
  const Sample samples[] = {
      {"SELECT 1, 'x', CAST(NULL AS INT64), DATE '2024-01-15', 2.5e0, 1e0",
       "SELECT 1, 'x', NULL, DATE '2024-01-15', 2.5::DOUBLE, 1::DOUBLE"},
      {"SELECT TIMESTAMP '2024-01-15 10:30:00.5+00', DATETIME '2024-01-15 10:30:00', "
       "TIME '10:30:00.25'",
       "SELECT TIMESTAMP '2024-01-15 10:30:00.5', TIMESTAMP '2024-01-15 10:30:00', "
       "TIME '10:30:00.25'"},
      {"SELECT x FROM UNNEST([1]) AS x WHERE FALSE", "SELECT 1 WHERE false"},
      {"SELECT x FROM UNNEST([3, 1, 2]) AS x ORDER BY x", "SELECT * FROM (VALUES (1), (2), (3))"},
      {"SELECT NUMERIC '4.5', BIGNUMERIC '-0.25', CAST('nan' AS FLOAT64), -CAST('inf' AS FLOAT64)",
       "SELECT 4.5, -0.25, 'nan'::DOUBLE, -'inf'::DOUBLE"},
      {"SELECT INTERVAL 14 MONTH, INTERVAL '1 2:03:04.5' DAY TO SECOND, INTERVAL -2 HOUR",
       "SELECT INTERVAL 14 MONTH, INTERVAL '1 day 02:03:04.5', INTERVAL '-2 hours'"},
  };
  std::vector<std::string> texts;
  for (const Sample& s : samples)
    texts.emplace_back(s.bigquery);
  // Nested values are compared as DuckDB casts them to VARCHAR.
  texts.emplace_back("SELECT [1, 2], ['a', 'b c', 'p,q', ''], STRUCT(42 AS id, 'Alice' AS name), "
                     "[DATE '2024-01-01'], [TIMESTAMP '2024-01-01 01:00:00+00']");
  const auto answers = gsql::rows_of_each(texts);
  for (std::size_t i = 0; i < std::size(samples); ++i) {
    SCOPED_TRACE(samples[i].bigquery);
    EXPECT_EQ(answers[i], ts::duckdb_rows(samples[i].duckdb));
  }
  EXPECT_EQ(answers.back(),
            ts::duckdb_rows("SELECT [1, 2]::VARCHAR, ['a', 'b c', 'p,q', '']::VARCHAR, "
                            "{'id': 42, 'name': 'Alice'}::VARCHAR, [DATE '2024-01-01']::VARCHAR, "
                            "[TIMESTAMP '2024-01-01 01:00:00']::VARCHAR"));
  // The analyser's refusals come back as errors of their query alone.
  const auto refused = gsql::rows_of_each({"SELECT [1] < [2]", "SELECT 1"});
  ASSERT_EQ(refused[0].size(), 1u);
  EXPECT_TRUE(refused[0][0].starts_with("error: ")) << refused[0][0];
  EXPECT_EQ(refused[1], std::vector<std::string>{"1"});
  // BigQuery takes an array's element by OFFSET or ORDINAL (or their SAFE_ forms), never by a
  // bare subscript; a JSON value's bare subscript stays.
  const auto subscripts =
      gsql::rows_of_each({"SELECT [1, 2][1]", "SELECT [1, 2][OFFSET(1)], [1, 2][SAFE_ORDINAL(3)]",
                          "SELECT TO_JSON_STRING(JSON '[1, 2]'[1])"});
  ASSERT_EQ(subscripts[0].size(), 1u);
  EXPECT_TRUE(subscripts[0][0].starts_with("error: Array element access with array[position] is "
                                           "not supported"))
      << subscripts[0][0];
  EXPECT_EQ(subscripts[1], std::vector<std::string>{"2|NULL"});
  EXPECT_EQ(subscripts[2], std::vector<std::string>{"2"});
}

TEST_F(BigQueryExamples, GiveTheirValueOrAreRefusedOrListed) {
  const std::map<std::string, std::string> listed = listed_examples();
  const std::vector<Case> cases = every_example();
  // What each emitter made of each example: its SQL to run, or the outcome already.
  struct Run {
    std::size_t case_index;
    SqlEmitter emitter;
    std::size_t query = SIZE_MAX; // into `queries`
    std::string outcome = {};     // "value", "refused CODE", or what went wrong
  };
  std::vector<Run> runs;
  std::vector<std::string> queries;
  // This test runs its texts on the evaluator itself.
  const orchestrator::request_testing::BigQueryLogPause not_kept;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      Run run{i, emitter};
      try {
        const std::string sql = ts::compile_request("SELECT " + c.example->call + " AS X",
                                                    LanguageEnum::BIGQUERY, emitter);
        run.query = queries.size();
        queries.push_back("SELECT q.X FROM (\n" + sql + "\n) AS q");
      } catch (const shared::UserException& e) {
        run.outcome = ts::refused_by_example(e, c.example->call, c.record)
                          ? "refused " + e.code
                          : "does not compile: " + e.code + ": " + e.message;
      } catch (const shared::ApplicationException& e) {
        run.outcome = "application error " + e.code + ": " + e.message;
      } catch (const std::exception& e) {
        run.outcome = std::string("fails: ") + e.what();
      }
      runs.push_back(std::move(run));
    }
  }
  const std::vector<gsql::Answer> answers = gsql::evaluate(queries);
  for (Run& run : runs) {
    if (run.query == SIZE_MAX)
      continue;
    const gsql::Answer& a = answers[run.query];
    const dm::Example& ex = *cases[run.case_index].example;
    if (a.error)
      run.outcome = "the analyser rejects it: " + *a.error;
    else if (a.cells.size() != 1 || a.cells[0].size() != 1)
      run.outcome = std::to_string(a.cells.size()) + " rows";
    else if (ts::agrees_with_out(a.cells[0][0], ex))
      run.outcome = "value";
    else
      run.outcome =
          "gives " + a.cells[0][0].value_or("NULL") + ", documented " + std::get<0>(ex.out);
  }
  // Per example: every emitter gives the value or is refused, else it must be listed.
  int passed = 0, refused = 0, listed_count = 0;
  std::set<std::string> still_listed;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    std::string problems, first_problem;
    bool any_value = false;
    for (const Run& run : runs) {
      if (run.case_index != i)
        continue;
      if (run.outcome == "value") {
        any_value = true;
      } else if (!run.outcome.starts_with("refused ")) {
        problems += std::string("\n  ") + emitter_name(run.emitter) + ": " + run.outcome +
                    (run.query == SIZE_MAX ? "" : "\n" + queries[run.query]);
        if (first_problem.empty())
          first_problem = std::string(emitter_name(run.emitter)) + ": " +
                          run.outcome.substr(0, run.outcome.find('\n')).substr(0, 160);
      }
    }
    const auto entry = listed.find(c.example->call);
    if (entry != listed.end()) {
      still_listed.insert(entry->first);
      if (problems.empty())
        ADD_FAILURE() << c.record << ": " << c.example->call << " is listed (" << entry->second
                      << ") but gives its value or is refused on every emitter";
      ++listed_count;
      continue;
    }
    if (!problems.empty()) {
      ADD_FAILURE() << c.record << ": " << c.example->call << problems
                    << "\nto list it: " << c.example->call << "\tto mend: " << first_problem;
      continue;
    }
    any_value ? ++passed : ++refused;
  }
  for (const auto& [call, reason] : listed)
    EXPECT_TRUE(still_listed.count(call)) << "listed, but no example has this call: " << call;
  std::cout << cases.size() << " examples: " << passed << " give their value on BigQuery, "
            << refused << " are refused at compile time, " << listed_count << " are listed\n";
}

} // namespace
} // namespace tarnvale::translator::functions::sql
