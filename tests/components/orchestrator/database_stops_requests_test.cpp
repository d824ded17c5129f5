// A query that stops on DuckDB in DuckDB's own words is told at the feature that stopped it, on
// both emitters at every optimisation level, as the command line's run reads it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "request_test_support.h"
#include "shared/enums.h"

namespace tarnvale::orchestrator {
namespace {

using shared::SqlEmitter;

constexpr const char* kLevels[] = {
    "default", "none", "flat", "flat_collapsed", "flat_collapsed_pruned", "flat_collapsed_opt"};

constexpr std::string_view kPastBigint = "Conversion Error: Type DOUBLE with value 1e+300 can't be "
                                         "cast because the value is out of range for the "
                                         "destination type INT64";

// A stop told otherwise where a level or an emitter lays the SQL out otherwise (a grouping's
// aggregates packed or apart, a filter's term in a column of its own or not) is one of `expected`.
struct Case {
  std::string name;
  std::string query;
  std::vector<std::string> expected;
};

std::string stopped(std::string_view feature, std::string_view words, std::string_view at = "") {
  std::string out = "DUCKDB-QUERY-FAILED: When defining " + std::string(feature);
  if (!at.empty())
    out += " (" + std::string(at) + ")";
  out += ", DuckDB stopped the query: " + std::string(words);
  if (!at.empty())
    out += " @ " + std::string(at);
  return out;
}

class DatabaseStopsRequests : public ::testing::Test {
protected:
  static void SetUpTestSuite() { translator::functions::register_catalogue(); }
  void SetUp() override {
    stages_ = std::make_unique<translator::functions::sql::testing_support::CompileStagesScope>();
  }
  void TearDown() override { stages_.reset(); }

private:
  std::unique_ptr<translator::functions::sql::testing_support::CompileStagesScope> stages_;
};

TEST_F(DatabaseStopsRequests, AStopOfDuckDbsOwnIsToldAtTheFeatureThatStopped) {
  const std::string past_bigint(kPastBigint);
  const std::vector<Case> cases = {
      {"CEIL beside a NULL row and a column that runs",
       "WITH x := INPUT(DOUBLE) SELECT x, n := x + 1E0, c := CEIL(x) "
       "FOR x := BIND_VALUES(ARRAY(1.5E0, NULL::DOUBLE, 1E300));",
       {stopped("feature C", past_bigint, "line 1, column 53")}},
      {"FLOOR selected before its input",
       "WITH x := INPUT(DOUBLE) SELECT f := FLOOR(x), x "
       "FOR x := BIND_VALUES(ARRAY(NULL::DOUBLE, 1E300));",
       {stopped("feature F", past_bigint, "line 1, column 36")}},
      {"TRUNCATE on a later line",
       "WITH x := INPUT(DOUBLE)\nSELECT x,\n  t := TRUNCATE(x)\n"
       "FOR x := BIND_VALUES(ARRAY(NULL::DOUBLE, 1E300));",
       {stopped("feature T", past_bigint, "line 3, column 7")}},
      {"a feature read by two others",
       "WITH x := INPUT(DOUBLE), c := CEIL(x) SELECT x, y := c * 2, z := c + 1 "
       "FOR x := BIND_VALUES(ARRAY(NULL::DOUBLE, 1E300));",
       {stopped("feature C", past_bigint, "line 1, column 30")}},
      // A feature computed inside the selected one has no column of its own: it is the one told.
      {"a feature inside the one selected",
       "WITH x := INPUT(DOUBLE), c := CEIL(x) SELECT x, y := c * 2 "
       "FOR x := BIND_VALUES(ARRAY(NULL::DOUBLE, 1E300));",
       {stopped("feature C", past_bigint, "line 1, column 30")}},
      {"a feature two features inside the one selected, beside one that runs",
       "WITH x := INPUT(DOUBLE), c := CEIL(x), d := c + 1, w := x + 1E0 "
       "SELECT x, y := CONCAT(CAST(d AS VARCHAR), CAST(w AS VARCHAR)) "
       "FOR x := BIND_VALUES(ARRAY(NULL::DOUBLE, 1E300));",
       {stopped("feature C", past_bigint, "line 1, column 30")}},
      {"CORR over values near 1e300, its key selected and grouped by",
       "WITH g := INPUT(BIGINT), v := INPUT(DOUBLE) SELECT g, r := CORR(v, v) GROUP BY g "
       "FOR (g, v) := BIND_VALUES(ARRAY(ROW(1, 1E0), ROW(1, 2E0), ROW(2, 1E300), "
       "ROW(2, -1E300), ROW(2, NULL::DOUBLE)));",
       {stopped("feature R", "Out of Range Error: STDDEV_POP for X is out of range!",
                "line 1, column 59")}},
      // An integer past its type stops in the engine's words where it checks the type and in
      // DuckDB's where DuckDB does: either way at the feature.
      {"an integer sum past BIGINT",
       "WITH x := INPUT(BIGINT) SELECT x, m := x + 9223372036854775807 "
       "FOR x := BIND_VALUES(ARRAY(NULL::BIGINT, 0, 1));",
       {"DUCKDB-QUERY-FAILED: Invalid Input Error: ADD-OUT-OF-RANGE: Addition result is out of "
        "range for BIGINT when defining feature M (line 1, column 39). @ line 1, column 39",
        stopped("feature M",
                "Out of Range Error: Overflow in addition of INT64 (1 + 9223372036854775807)!",
                "line 1, column 39")}},
      // Packed or apart, the aggregate of the grouping that meets the value is told.
      {"two aggregates of one grouping",
       "WITH g := INPUT(BIGINT), v := INPUT(DOUBLE) SELECT g, n := COUNT(v) GROUP BY g, "
       "r := CORR(v, v) GROUP BY g FOR (g, v) := BIND_VALUES(ARRAY(ROW(1, 1E0), ROW(2, 1E300), "
       "ROW(2, -1E300), ROW(2, NULL::DOUBLE)));",
       {stopped("feature R", "Out of Range Error: STDDEV_POP for X is out of range!",
                "line 1, column 85")}},
      {"the second of three aggregates of one grouping, a key selected",
       "WITH g := INPUT(BIGINT), v := INPUT(DOUBLE) SELECT g, s := SUM(v) GROUP BY g, "
       "r := CORR(v, v) GROUP BY g, m := MAX(v) GROUP BY g "
       "FOR (g, v) := BIND_VALUES(ARRAY(ROW(1, 1E0), ROW(2, 1E300), ROW(2, -1E300), "
       "ROW(NULL::BIGINT, NULL::DOUBLE)));",
       {stopped("feature R", "Out of Range Error: STDDEV_POP for X is out of range!",
                "line 1, column 83")}},
      // A stop in what chooses the rows is no output column's: DuckDB's words stand, without a
      // place, unless the SQL computes the term in a column of its own.
      {"a filter that stops",
       "WITH x := INPUT(DOUBLE) SELECT x "
       "FOR x := BIND_VALUES(ARRAY(NULL::DOUBLE, 1E300)) WHERE CEIL(x) > 0;",
       {"DUCKDB-QUERY-FAILED: " + past_bigint,
        stopped("unnamed feature defined with CEIL(X) > 0", past_bigint, "line 1, column 88")}},
      {"no stop",
       "WITH x := INPUT(DOUBLE) SELECT c := CEIL(x) "
       "FOR x := BIND_VALUES(ARRAY(NULL::DOUBLE, 2.5E0));",
       {"no stop"}},
  };
  for (const Case& c : cases)
    for (const SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const char* level : kLevels) {
        SCOPED_TRACE(c.name + (emitter == SqlEmitter::JINJA ? " (template, " : " (syntax tree, ") +
                     level + ")");
        std::string got = request_testing::duckdb_stop_of(c.query, emitter, level);
        // DuckDB's words stop at its excerpt of the SQL where no feature is told.
        if (const std::size_t excerpt = got.find("\n\nLINE "); excerpt != std::string::npos)
          got.erase(excerpt);
        EXPECT_THAT(c.expected, ::testing::Contains(got));
      }
}

} // namespace
} // namespace tarnvale::orchestrator
