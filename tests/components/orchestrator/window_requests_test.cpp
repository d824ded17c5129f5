// Window functions compiled end to end: every window function of the catalogue over bound rows
// in two partitions, with an ordering, a frame, a FILTER or a WITHIN predicate, run on the
// embedded DuckDB through both emitters (the syntax-tree emitter at every optimisation level); the
// other back ends read their SQL back or refuse with the function's coded error.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/sqlg/nodes.h"
#include "components/translator/sqlg/optimization/levels.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace opt = translator::sqlg::optimization;

const std::string kInputs = "WITH g := INPUT(BIGINT), id := INPUT(BIGINT), v := INPUT(BIGINT), w "
                            ":= INPUT(BIGINT), b := INPUT(BOOLEAN), s := INPUT(VARCHAR), d := "
                            "INPUT(DOUBLE) ";
// Partition g = 1 holds four rows, g = 2 three, one with a NULL value; within a partition every
// ordering below is total, so no result depends on the order in which rows are read.
const std::string kRows =
    " FOR (g, id, v, w, b, s, d) := BIND_VALUES(ARRAY[ROW(1, 1, 30, 3, TRUE, 'a', 2.0e0), ROW(1, "
    "2, 10, 5, FALSE, 'b', 4.0e0), ROW(1, 3, 20, 6, TRUE, 'c', 5.0e0), ROW(1, 4, 5, 7, FALSE, 'd', "
    "9.0e0), ROW(2, 1, 7, 1, TRUE, 'x', 1.0e0), ROW(2, 2, NULL::BIGINT, 2, TRUE, 'y', 3.0e0), "
    "ROW(2, 3, 4, 4, FALSE, 'z', 2.0e0)]) ORDER BY g, id;";
// One bound value each, for the back ends that bind no rows.
const std::string kValues = " FOR g := BIND_VALUE(1), id := BIND_VALUE(1), v := BIND_VALUE(10), w "
                            ":= BIND_VALUE(2), b := BIND_VALUE(TRUE), s := BIND_VALUE('a'), d := "
                            "BIND_VALUE(1.5e0);";
const char* const kKeys[] = {"1|1", "1|2", "1|3", "1|4", "2|1", "2|2", "2|3"};

// The template emitter, then the syntax-tree emitter at every optimisation level.
std::vector<std::pair<SqlEmitter, std::string>> every_emitter_and_level() {
  std::vector<std::pair<SqlEmitter, std::string>> runs = {{SqlEmitter::JINJA, "default"}};
  for (opt::SqlgOptimizationLevel level : opt::ALL_SQLG_OPTIMIZATION_LEVELS)
    runs.emplace_back(SqlEmitter::SQLGLOT, opt::sqlg_optimization_level_value(level));
  return runs;
}

// The error stands on the request's one line at `column`, where the offset is written.
void expect_at(const shared::UserException& e, std::size_t column) {
  ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
  EXPECT_EQ(e.location->front().line, 1);
  EXPECT_EQ(e.location->front().column, static_cast<std::int64_t>(column)) << e.message;
}

struct Case {
  const char* expression;
  std::vector<std::string> values; // of r, row by row in (g, id) order
};

// Every window function at least once, each with PARTITION BY and (all but one) ORDER BY; the
// aggregates with FILTER, every function with WITHIN or a frame.
const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"LEAD(v, 1, 0) OVER (PARTITION BY g ORDER BY id ASC)",
       {"10", "20", "5", "0", "NULL", "4", "0"}},
      {"LEAD(v) WITHIN (WHERE b) OVER (PARTITION BY g ORDER BY id ASC)",
       {"20", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}},
      {"LAG(v, 2) OVER (PARTITION BY g ORDER BY id DESC)",
       {"20", "5", "NULL", "NULL", "4", "NULL", "NULL"}},
      {"LAG(v IGNORE NULLS) OVER (PARTITION BY g ORDER BY id ASC)",
       {"NULL", "30", "10", "20", "NULL", "7", "7"}},
      {"RANK() OVER (PARTITION BY g ORDER BY b DESC)", {"1", "3", "1", "3", "1", "1", "3"}},
      {"RANK() WITHIN (WHERE b) OVER (PARTITION BY g ORDER BY w ASC)",
       {"1", "NULL", "2", "NULL", "1", "2", "NULL"}},
      {"DENSE_RANK() OVER (PARTITION BY g ORDER BY b ASC)", {"2", "1", "2", "1", "2", "2", "1"}},
      {"RANK_DENSE() WITHIN (WHERE w > 1) OVER (PARTITION BY g ORDER BY b ASC)",
       {"2", "1", "2", "1", "NULL", "2", "1"}},
      {"ROW_NUMBER() OVER (PARTITION BY g ORDER BY w DESC)", {"4", "3", "2", "1", "3", "2", "1"}},
      {"ROW_NUMBER() WITHIN (WHERE b) OVER (PARTITION BY g ORDER BY id ASC)",
       {"1", "NULL", "2", "NULL", "1", "2", "NULL"}},
      {"FIRST_VALUE(s) OVER (PARTITION BY g ORDER BY id DESC ROWS BETWEEN 1 PRECEDING AND 1 "
       "FOLLOWING)",
       {"b", "c", "d", "d", "y", "z", "z"}},
      {"FIRST_VALUE(v IGNORE NULLS) WITHIN (WHERE id > 1) OVER (PARTITION BY g ORDER BY id ASC)",
       {"NULL", "10", "10", "10", "NULL", "NULL", "4"}},
      {"LAST_VALUE(s) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN CURRENT ROW AND UNBOUNDED "
       "FOLLOWING)",
       {"d", "d", "d", "d", "z", "z", "z"}},
      {"LAST_VALUE(v RESPECT NULLS) WITHIN (WHERE b) OVER (PARTITION BY g ORDER BY id ASC ROWS "
       "BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)",
       {"20", "NULL", "20", "NULL", "NULL", "NULL", "NULL"}},
      {"NTILE(2) OVER (PARTITION BY g ORDER BY id ASC)", {"1", "1", "2", "2", "1", "1", "2"}},
      {"NTILE(2) WITHIN (WHERE b) OVER (PARTITION BY g ORDER BY id ASC)",
       {"1", "NULL", "2", "NULL", "1", "2", "NULL"}},
      {"PERCENT_RANK() OVER (PARTITION BY g ORDER BY w ASC)",
       {"0.0", "0.3333333333333333", "0.6666666666666666", "1.0", "0.0", "0.5", "1.0"}},
      {"PERCENT_RANK() WITHIN (WHERE b) OVER (PARTITION BY g ORDER BY id ASC)",
       {"0.0", "NULL", "1.0", "NULL", "0.0", "1.0", "NULL"}},
      {"CUME_DIST() OVER (PARTITION BY g ORDER BY b ASC)",
       {"1.0", "0.5", "1.0", "0.5", "1.0", "1.0", "0.3333333333333333"}},
      {"CUME_DIST() WITHIN (WHERE id < 4) OVER (PARTITION BY g ORDER BY id ASC)",
       {"0.3333333333333333", "0.6666666666666666", "1.0", "NULL", "0.3333333333333333",
        "0.6666666666666666", "1.0"}},
      {"NTH_VALUE(s, 2) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN UNBOUNDED PRECEDING AND "
       "UNBOUNDED FOLLOWING)",
       {"b", "b", "b", "b", "y", "y", "y"}},
      {"NTH_VALUE(s, 2) WITHIN (WHERE b) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN "
       "UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)",
       {"c", "NULL", "c", "NULL", "y", "y", "NULL"}},
      {"SUM(v) FILTER (WHERE b) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN 1 PRECEDING AND "
       "CURRENT ROW)",
       {"30", "30", "20", "20", "7", "7", "NULL"}},
      {"SUM(v) WITHIN (WHERE b) OVER (PARTITION BY g ORDER BY id ASC)",
       {"30", "NULL", "50", "NULL", "7", "7", "NULL"}},
      {"AVG(w) FILTER (WHERE id > 1) OVER (PARTITION BY g ORDER BY id ASC ROWS UNBOUNDED "
       "PRECEDING)",
       {"NULL", "5.0", "5.5", "6.0", "NULL", "2.0", "3.0"}},
      {"AVG(w) WITHIN (WHERE b) OVER (PARTITION BY g)",
       {"4.5", "NULL", "4.5", "NULL", "1.5", "1.5", "NULL"}},
      {"MIN(v) FILTER (WHERE w > 3) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN 2 PRECEDING "
       "AND CURRENT ROW)",
       {"NULL", "10", "10", "5", "NULL", "NULL", "4"}},
      {"MIN(v, 2) OVER (PARTITION BY g ORDER BY id ASC)",
       {"[30]", "[10, 30]", "[10, 20]", "[5, 10]", "[7]", "[7]", "[4, 7]"}},
      {"MAX(s) FILTER (WHERE NOT b) OVER (PARTITION BY g ORDER BY id ASC)",
       {"NULL", "b", "b", "d", "NULL", "NULL", "z"}},
      {"MAX(v) WITHIN (WHERE b) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN CURRENT ROW AND "
       "1 FOLLOWING)",
       {"30", "NULL", "20", "NULL", "7", "NULL", "NULL"}},
      {"COUNT(*) FILTER (WHERE b) OVER (PARTITION BY g ORDER BY id ASC)",
       {"1", "1", "2", "2", "1", "2", "2"}},
      {"COUNT(v) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING)",
       {"2", "3", "3", "2", "1", "2", "1"}},
      {"COUNT(DISTINCT b) FILTER (WHERE id > 1) OVER (PARTITION BY g ORDER BY id ASC)",
       {"0", "1", "2", "2", "0", "1", "2"}},
      {"COUNT(*) WITHIN (WHERE b) OVER (PARTITION BY g)",
       {"2", "NULL", "2", "NULL", "2", "2", "NULL"}},
      {"ANY_VALUE(w) FILTER (WHERE w > 4) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN "
       "CURRENT ROW AND CURRENT ROW)",
       {"NULL", "5", "6", "7", "NULL", "NULL", "NULL"}},
      {"APPROX_DISTINCT(w) FILTER (WHERE b) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN "
       "UNBOUNDED PRECEDING AND CURRENT ROW)",
       {"1", "1", "2", "2", "1", "2", "2"}},
      {"ARRAY_AGG(s) FILTER (WHERE b) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN 1 "
       "PRECEDING AND CURRENT ROW)",
       {"[a]", "[a]", "[c]", "[c]", "[x]", "[x, y]", "[y]"}},
      // The order of distinct elements is the engine's: sorted, the array is fixed.
      {"ARRAY_SORT(ARRAY_AGG(DISTINCT s) FILTER (WHERE w > 2) OVER (PARTITION BY g ORDER BY id "
       "DESC ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW))",
       {"[a, b, c, d]", "[b, c, d]", "[c, d]", "[d]", "[z]", "[z]", "[z]"}},
      {"ARRAY_AGG(v) WITHIN (WHERE b) OVER (PARTITION BY g ORDER BY id ASC)",
       {"[30]", "NULL", "[30, 20]", "NULL", "[7]", "[7, NULL]", "NULL"}},
      {"BOOL_AND(b) FILTER (WHERE w > 3) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN 1 "
       "PRECEDING AND CURRENT ROW)",
       {"NULL", "false", "false", "false", "NULL", "NULL", "false"}},
      {"BOOL_OR(b) WITHIN (WHERE id > 1) OVER (PARTITION BY g ORDER BY id ASC)",
       {"NULL", "false", "true", "true", "NULL", "true", "true"}},
      {"COUNT_IF(v > 6) FILTER (WHERE b) OVER (PARTITION BY g ORDER BY id ASC ROWS UNBOUNDED "
       "PRECEDING)",
       {"1", "1", "2", "2", "1", "1", "1"}},
      // A frame that no row enters counts NULL, as a FILTER that admits no row does.
      {"COUNT_IF(b) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN 2 FOLLOWING AND 3 FOLLOWING)",
       {"1", "0", "NULL", "NULL", "0", "NULL", "NULL"}},
      {"MIN_BY(s, w) FILTER (WHERE NOT b) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN "
       "UNBOUNDED PRECEDING AND CURRENT ROW)",
       {"NULL", "b", "b", "b", "NULL", "NULL", "z"}},
      {"MAX_BY(s, w) WITHIN (WHERE b) OVER (PARTITION BY g ORDER BY id ASC)",
       {"a", "NULL", "c", "NULL", "x", "y", "NULL"}},
      {"MAX_BY(s, w, 2) OVER (PARTITION BY g ORDER BY id ASC)",
       {"[a]", "[b, a]", "[c, b]", "[d, c]", "[x]", "[y, x]", "[z, y]"}},
      {"STDDEV_POP(d) FILTER (WHERE id > 1) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN "
       "UNBOUNDED PRECEDING AND CURRENT ROW)",
       {"NULL", "0.0", "0.5", "2.160246899469287", "NULL", "0.0", "0.5"}},
      {"STDDEV_SAMP(d) WITHIN (WHERE id > 1) OVER (PARTITION BY g ORDER BY id ASC)",
       {"NULL", "NULL", "0.7071067811865476", "2.6457513110645907", "NULL", "NULL",
        "0.7071067811865476"}},
      {"VAR_POP(d) FILTER (WHERE b) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN 1 PRECEDING "
       "AND 1 FOLLOWING)",
       {"0.0", "2.25", "0.0", "0.0", "1.0", "1.0", "0.0"}},
      {"VAR_SAMP(d) OVER (PARTITION BY g ORDER BY id ASC)",
       {"NULL", "2.0", "2.3333333333333335", "8.666666666666668", "NULL", "2.0", "1.0"}},
      {"CORR(d, CAST(w AS DOUBLE)) FILTER (WHERE id > 1) OVER (PARTITION BY g ORDER BY id ASC ROWS "
       "UNBOUNDED PRECEDING)",
       // A frame of one pair has no correlation.
       {"NULL", "NULL", "1.0", "0.9449111825230679", "NULL", "NULL", "-1.0"}},
      {"COVAR_POP(d, CAST(w AS DOUBLE)) WITHIN (WHERE id > 1) OVER (PARTITION BY g ORDER BY id "
       "ASC)",
       {"NULL", "0.0", "0.25", "1.6666666666666667", "NULL", "0.0", "-0.5"}},
      {"COVAR_SAMP(d, CAST(w AS DOUBLE)) FILTER (WHERE b) OVER (PARTITION BY g ORDER BY id ASC "
       "ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)",
       {"NULL", "NULL", "4.5", "4.5", "NULL", "1.0", "1.0"}},
      {"REGR_SLOPE(d, CAST(w AS DOUBLE)) FILTER (WHERE id > 1) OVER (PARTITION BY g ORDER BY id "
       "ASC ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)",
       // A frame of one pair has no slope (a zero variance of x).
       {"NULL", "NULL", "1.0", "2.5000000000000004", "NULL", "NULL", "-0.5"}},
      {"REGR_INTERCEPT(d, CAST(w AS DOUBLE)) WITHIN (WHERE id > 1) OVER (PARTITION BY g ORDER BY "
       "id ASC)",
       {"NULL", "NULL", "-1.0", "-9.000000000000004", "NULL", "NULL", "4.0"}},
      {"REGR_R2(d, CAST(w AS DOUBLE)) FILTER (WHERE id < 4) OVER (PARTITION BY g ORDER BY id ASC "
       "ROWS UNBOUNDED PRECEDING)",
       {"NULL", "1.0", "1.0000000000000004", "1.0000000000000004", "NULL", "1.0",
        "0.10714285714285716"}},
      {"PRODUCT(w) FILTER (WHERE b) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN 1 PRECEDING "
       "AND CURRENT ROW)",
       {"3", "3", "6", "6", "1", "2", "2"}},
      {"MEDIAN(d) WITHIN (WHERE id > 1) OVER (PARTITION BY g ORDER BY id ASC)",
       {"NULL", "4.0", "4.5", "5.0", "NULL", "3.0", "2.5"}},
      {"QUANTILE_CONT(d, 0.5e0) FILTER (WHERE id > 1) OVER (PARTITION BY g ORDER BY id ASC ROWS "
       "BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW)",
       {"NULL", "4.0", "4.5", "5.0", "NULL", "3.0", "2.5"}},
      {"QUANTILE_DISC(d, 0.5e0) WITHIN (WHERE b) OVER (PARTITION BY g ORDER BY id ASC)",
       {"2.0", "NULL", "2.0", "NULL", "1.0", "1.0", "NULL"}},
      {"BIT_AND(w) FILTER (WHERE id > 1) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN 1 "
       "PRECEDING AND CURRENT ROW)",
       {"NULL", "5", "4", "6", "NULL", "2", "0"}},
      {"BIT_OR(w) WITHIN (WHERE b) OVER (PARTITION BY g ORDER BY id ASC)",
       {"3", "NULL", "7", "NULL", "1", "3", "NULL"}},
      {"BIT_XOR(w) FILTER (WHERE id > 1) OVER (PARTITION BY g ORDER BY id ASC ROWS UNBOUNDED "
       "PRECEDING)",
       {"NULL", "5", "3", "4", "NULL", "2", "6"}},
      {"STRING_AGG(s, '|') FILTER (WHERE b) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN "
       "UNBOUNDED PRECEDING AND CURRENT ROW)",
       {"a", "a", "a|c", "a|c", "x", "x|y", "x|y"}},
      {"STRING_AGG(s, '-') WITHIN (WHERE id > 1) OVER (PARTITION BY g ORDER BY id ASC)",
       {"NULL", "b", "b-c", "b-c-d", "NULL", "y", "y-z"}},
  };
  return table;
}

class WindowRequestTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<testing_support::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }
  std::unique_ptr<testing_support::CompileStagesScope> stages_;
};

// The rows of `query` (in its own ORDER BY) through the templates and through the syntax tree at
// every optimisation level; its BigQuery SQL of both emitters reads back.
void expect_rows_at_every_level(const std::string& query, const std::vector<std::string>& rows) {
  const auto runs = every_emitter_and_level();
  for (const auto& [emitter, level] : runs) {
    SCOPED_TRACE(level);
    const std::string sql =
        testing_support::compile_request(query, LanguageEnum::DUCKDB, emitter, level);
    EXPECT_EQ(testing_support::duckdb_rows(sql), rows) << sql;
  }
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql =
        testing_support::compile_request(query, LanguageEnum::BIGQUERY, emitter);
    EXPECT_NO_THROW(sqltree::parse_one(sql, "bigquery")) << sql;
  }
}

// The request stops with `code` when it compiles for BigQuery, through either emitter.
void expect_refused_on_bigquery(const std::string& query, const std::string& code) {
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "templates" : "syntax tree");
    try {
      testing_support::compile_request(query, LanguageEnum::BIGQUERY, emitter);
      ADD_FAILURE() << "compiled";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, code) << e.message;
    }
  }
}

TEST_F(WindowRequestTest, EveryWindowFunctionOverTwoPartitionsOnDuckDb) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.expression);
    ASSERT_EQ(c.values.size(), std::size(kKeys));
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < c.values.size(); ++i)
      rows.push_back(std::string(kKeys[i]) + "|" + c.values[i]);
    const std::string query = kInputs + "SELECT g, id, r := " + c.expression + kRows;
    // The template emitter, and the syntax-tree emitter at every optimisation level.
    const auto runs = every_emitter_and_level();
    for (const auto& [emitter, level] : runs) {
      SCOPED_TRACE((emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter, ") +
                   (emitter == SqlEmitter::JINJA ? std::string() : level));
      std::string sql;
      try {
        sql = testing_support::compile_request(query, LanguageEnum::DUCKDB, emitter, level);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_EQ(testing_support::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + sql + "\n)"),
                rows)
          << sql;
    }
  }
}

// Every window function Trino has gives DuckDB's rows there, its SQL from both emitters read into
// DuckDB's dialect: the cases' NULL value, FILTER and WITHIN predicates and frames included.
TEST_F(WindowRequestTest, EveryWindowFunctionOnTrinoGivesDuckDbsRows) {
  for (const Case& c : cases()) {
    const std::string e = c.expression;
    bool duck_only = false;
    for (const char* name : {"PRODUCT(", "QUANTILE_CONT(", "QUANTILE_DISC(", "BIT_AND(", "BIT_OR(",
                             "BIT_XOR(", "STRING_AGG("})
      duck_only = duck_only || e.find(name) != std::string::npos;
    if (duck_only)
      continue;
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < c.values.size(); ++i)
      rows.push_back(std::string(kKeys[i]) + "|" + c.values[i]);
    testing_support::expect_trino_rows_at_levels(
        kInputs + "SELECT g, id, r := " + e + kRows,
        "CAST(g AS VARCHAR), CAST(id AS VARCHAR), COALESCE(CAST(r AS VARCHAR), 'NULL')", rows,
        {"default"});
  }
}

// The other back ends: the SQL reads back in the target's dialect, or the request stops with the
// availability error of a function the target does not have.
TEST_F(WindowRequestTest, OtherBackEndsReadTheirSqlBackOrRefuseTheFunction) {
  auto duck_only = [](const std::string& e) {
    for (const char* name : {"PRODUCT(", "MEDIAN(", "QUANTILE_CONT(", "QUANTILE_DISC(", "BIT_AND(",
                             "BIT_OR(", "BIT_XOR(", "STRING_AGG("})
      if (e.find(name) != std::string::npos)
        return true;
    return false;
  };
  for (const Case& c : cases()) {
    const std::string e = c.expression;
    const bool by_key = e.starts_with("MIN_BY(") || e.starts_with("MAX_BY(");
    for (LanguageEnum language :
         {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
      // BigQuery has no ARRAY_SORT, whatever it sorts.
      if (e.starts_with("ARRAY_SORT(") && language == LanguageEnum::BIGQUERY)
        continue;
      // The median is Trino's too.
      const bool trino_median = e.starts_with("MEDIAN(") && language == LanguageEnum::TRINO;
      const bool refused =
          (duck_only(e) && !trino_median) || (by_key && language == LanguageEnum::DATAFUSION);
      // BigQuery's emitters refuse what BigQuery rejects in a window: MIN_BY and MAX_BY, the
      // counted MIN and MAX, a DISTINCT aggregate over an ordered window and the approximate
      // count (APPROX_COUNT_DISTINCT takes no OVER clause).
      const bool distinct_ordered =
          (e.starts_with("COUNT(DISTINCT") || e.starts_with("ARRAY_AGG(DISTINCT")) &&
          e.find("ORDER BY") != std::string::npos;
      const bool counted = (e.starts_with("MIN(") || e.starts_with("MAX(")) &&
                           e.substr(0, e.find(')')).find(',') != std::string::npos;
      const bool approximate = e.starts_with("APPROX_DISTINCT(");
      const bool bigquery_refuses = language == LanguageEnum::BIGQUERY &&
                                    (by_key || distinct_ordered || counted || approximate);
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(e + " on " + std::string(shared::member_name(language)) +
                     (emitter == SqlEmitter::JINJA ? " (template)" : " (syntax tree)"));
        const bool dialect_refuses = bigquery_refuses;
        const std::string query = kInputs + "SELECT r := " + e + kValues;
        try {
          const std::string sql = testing_support::compile_request(query, language, emitter);
          EXPECT_FALSE(refused || dialect_refuses) << sql;
          EXPECT_NO_THROW(sqltree::parse_one(sql, sqlg::sqlglot_dialect_name(language))) << sql;
        } catch (const shared::UserException& ex) {
          EXPECT_TRUE(refused || dialect_refuses) << ex.code << ": " << ex.message;
          if (refused)
            EXPECT_EQ(ex.code, "FUNCTION-NOT-AVAILABLE_2") << ex.message;
          else if (approximate)
            EXPECT_EQ(ex.code + ": " + ex.message,
                      "APPROX-DISTINCT-NOT-SUPPORTED-DIALECT: APPROX_DISTINCT() over a window is "
                      "not available for SQL dialect BIGQUERY when defining feature R.");
          else
            EXPECT_TRUE(ex.code.ends_with("-NOT-SUPPORTED-DIALECT")) << ex.code;
        }
      }
    }
  }
}

// Every window function of the table that BigQuery compiles gives DuckDB's rows there too, through
// both emitters, on the GoogleSQL evaluator (a FILTER that keeps a row out adds nothing to an
// array). Left out: the approximate count, which the evaluator does not run, and the moments and
// regressions of floats, whose last digit each engine's sums round their own way.
TEST_F(WindowRequestTest, EveryWindowFunctionBigQueryCompilesGivesDuckDbsRowsThere) {
  std::vector<testing_support::RequestRowsCase> ran;
  for (const Case& c : cases()) {
    const std::string e = c.expression;
    if (e.starts_with("APPROX_DISTINCT(") || e.starts_with("VAR_") || e.starts_with("STDDEV_") ||
        e.starts_with("CORR(") || e.starts_with("COVAR_") || e.starts_with("REGR_"))
      continue;
    const std::string query = kInputs + "SELECT g, id, r := " + e + kRows;
    try {
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
        testing_support::compile_request(query, LanguageEnum::BIGQUERY, emitter);
    } catch (const shared::UserException&) {
      // What BigQuery cannot run is refused with the function's code on both emitters (the
      // test above).
      continue;
    }
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < c.values.size(); ++i)
      rows.push_back(std::string(kKeys[i]) + "|" + c.values[i]);
    ran.push_back({query, {"G", "ID", "R"}, rows});
  }
  EXPECT_GT(ran.size(), 30u);
  testing_support::expect_rows_on_duckdb_and_bigquery(ran);
}

// LAG and LEAD with a default that is not a literal (a typed NULL, a column, an expression of one):
// the default stands where the offset reaches no row of the partition, a NULL value stays NULL.
// BigQuery takes only a constant default; its texts, which the evaluator runs against the same
// rows, take the default beside the call.
TEST_F(WindowRequestTest, LagAndLeadTakeADefaultThatIsNotALiteral) {
  const std::string query =
      "WITH id := INPUT(BIGINT), g := INPUT(BIGINT), v := INPUT(BIGINT), b := INPUT(BOOLEAN) "
      "SELECT id, l1 := LAG(v, 1, NULL::BIGINT) OVER (PARTITION BY g ORDER BY id), l2 := LEAD(v, "
      "2, id * 10) OVER (ORDER BY id), l3 := LAG(v, 1, g) WITHIN (WHERE b) OVER (ORDER BY id), l4 "
      ":= LEAD(v, 1, id IGNORE NULLS) OVER (ORDER BY id) FOR (id, g, v, b) := "
      "BIND_VALUES(ARRAY[ROW(1, 1, 5, TRUE), ROW(2, 1, NULL::BIGINT, FALSE), ROW(3, 2, 7, TRUE), "
      "ROW(4, 2, 8, NULL::BOOLEAN), ROW(5, NULL::BIGINT, NULL::BIGINT, TRUE)]) ORDER BY id;";
  const std::vector<std::string> rows = {"1|NULL|7|1|7", "2|5|8|NULL|7", "3|NULL|NULL|5|8",
                                         "4|7|40|NULL|4", "5|NULL|50|7|5"};
  expect_rows_at_every_level(query, rows);
}

// The MIN of floats over a window is the least number of its frame, as grouped: a NaN sorts above
// every number (BigQuery's own MIN answers NaN), and is the MIN only of a frame of NaNs; under a
// FILTER, a WITHIN and beside a MAX, and the BigQuery texts run on the evaluator.
TEST_F(WindowRequestTest, MinOfFloatsOverAWindowPassesOverNaN) {
  testing_support::expect_rows_on_duckdb_and_bigquery({
      {"WITH v := INPUT(DOUBLE) SELECT v, lo := MIN(v) OVER (), ahead := MIN(v) OVER (ORDER BY v "
       "ROWS BETWEEN CURRENT ROW AND 1 FOLLOWING), kept := MIN(v) FILTER (WHERE v IS NULL OR v > "
       "0e0) OVER (), inside := MIN(v) WITHIN (WHERE v IS NOT NULL) OVER (ORDER BY v), hi := "
       "MAX(v) OVER () FOR v := BIND_VALUES(ARRAY['NaN'::DOUBLE, 1e0, NULL::DOUBLE, -2e0]);",
       {"V", "LO", "AHEAD", "KEPT", "INSIDE", "HI"},
       {"-2.0|-2.0|-2.0|1.0|-2.0|nan", "1.0|-2.0|1.0|1.0|-2.0|nan", "nan|-2.0|nan|1.0|-2.0|nan",
        "NULL|-2.0|NULL|1.0|NULL|nan"}},
      {"WITH v := INPUT(DOUBLE) SELECT v, lo := MIN(v) OVER () FOR v := "
       "BIND_VALUES(ARRAY['NaN'::DOUBLE, NULL::DOUBLE]);",
       {"V", "LO"},
       {"nan|nan", "NULL|nan"}},
  });
}

// A negative offset of LAG or LEAD reads the rows the other way: on BigQuery too, which takes
// none; with a default, a WITHIN and a DESC order. (NTH_VALUE of a row before the first is
// refused: NthValueCountsRowsFromOne.)
TEST_F(WindowRequestTest, NegativeOffsetsOfLagAndLeadGiveTheirRows) {
  testing_support::expect_rows_on_duckdb_and_bigquery({
      {"WITH v := INPUT(BIGINT) SELECT v, back := LAG(v, -1) OVER (ORDER BY v), ahead := LEAD(v, "
       "-2, 0) OVER (ORDER BY v DESC), kept := LAG(v, -1) WITHIN (WHERE v > 1) OVER (ORDER BY v), "
       "dflt := LAG(v, -1, v * 10) OVER (ORDER BY v) FOR v := BIND_VALUES(ARRAY[1, 2, 4, "
       "NULL::BIGINT, 5]);",
       {"V", "BACK", "AHEAD", "KEPT", "DFLT"},
       {"1|2|4|NULL|2", "2|4|5|4|4", "4|5|0|5|5", "5|NULL|0|NULL|NULL", "NULL|NULL|2|NULL|NULL"}},
  });
}

// Counts no engine runs are refused when the request compiles: fewer than one NTILE bucket on
// every dialect, and on BigQuery, which takes offsets, rows and buckets only as numbers written
// in the request, any other; nor a separator of STRING_AGG that DuckDB would read from a column,
// nor a frame whose bounds are in the wrong order.
TEST_F(WindowRequestTest, CountsTheEnginesCannotRunAreRefusedWithTheirCodes) {
  struct Case {
    const char* expression;
    LanguageEnum language;
    const char* code;
  };
  const Case cases[] = {
      {"NTILE(0) OVER (ORDER BY v)", LanguageEnum::DUCKDB, "NTILE-BUCKETS-NOT-POSITIVE"},
      {"NTILE(-2) OVER (ORDER BY v)", LanguageEnum::TRINO, "NTILE-BUCKETS-NOT-POSITIVE"},
      {"NTILE(0) OVER (ORDER BY v)", LanguageEnum::BIGQUERY, "NTILE-BUCKETS-NOT-POSITIVE"},
      {"NTILE(w) OVER (ORDER BY v)", LanguageEnum::BIGQUERY, "NTILE-NOT-SUPPORTED-DIALECT"},
      {"LAG(v, w) OVER (ORDER BY v)", LanguageEnum::BIGQUERY, "LAG-NOT-SUPPORTED-DIALECT"},
      {"LEAD(v, NULL::BIGINT, 0) OVER (ORDER BY v)", LanguageEnum::BIGQUERY,
       "LEAD-NOT-SUPPORTED-DIALECT"},
      {"NTH_VALUE(v, w) OVER (ORDER BY v)", LanguageEnum::BIGQUERY,
       "NTH-VALUE-NOT-SUPPORTED-DIALECT"},
      {"NTH_VALUE(v, NULL) OVER (ORDER BY v)", LanguageEnum::BIGQUERY,
       "NTH-VALUE-NOT-SUPPORTED-DIALECT"},
      {"NTILE(NULL) OVER (ORDER BY v)", LanguageEnum::BIGQUERY, "NTILE-NOT-SUPPORTED-DIALECT"},
      // DuckDB takes a separator written in the SQL alone: one read from a column stopped the
      // query.
      {"STRING_AGG(CAST(v AS VARCHAR), CAST(w AS VARCHAR)) OVER (ORDER BY v)", LanguageEnum::DUCKDB,
       "WF-STRING-AGG-DELIMITER-NOT-SUPPORTED-DYNAMIC"},
      {"STRING_AGG(CAST(v AS VARCHAR), '-' || '+') OVER (ORDER BY v)", LanguageEnum::DUCKDB,
       "WF-STRING-AGG-DELIMITER-NOT-SUPPORTED-DYNAMIC"},
      {"STRING_AGG(CAST(v AS VARCHAR), NULL::VARCHAR) OVER (ORDER BY v)", LanguageEnum::DUCKDB,
       "WF-STRING-AGG-DELIMITER-NOT-SUPPORTED-DYNAMIC"},
      // A frame that starts after its end, or at an end it cannot start from, stopped the query
      // on the database with no place; written alone, a start bound ends at the current row.
      {"SUM(v) OVER (ORDER BY v ROWS BETWEEN CURRENT ROW AND 1 PRECEDING)", LanguageEnum::DUCKDB,
       "WINDOW-FRAME-BOUNDS-REVERSED"},
      {"COUNT(*) OVER (ORDER BY v ROWS 2 FOLLOWING)", LanguageEnum::TRINO,
       "WINDOW-FRAME-BOUNDS-REVERSED"},
      {"SUM(v) OVER (ORDER BY v RANGE BETWEEN UNBOUNDED FOLLOWING AND CURRENT ROW)",
       LanguageEnum::BIGQUERY, "WINDOW-FRAME-BOUNDS-REVERSED"},
      {"LAG(v) OVER (ORDER BY v ROWS BETWEEN CURRENT ROW AND UNBOUNDED PRECEDING)",
       LanguageEnum::DATAFUSION, "WINDOW-FRAME-BOUNDS-REVERSED"},
      {"MAX(v) OVER (ORDER BY v GROUPS BETWEEN w FOLLOWING AND w PRECEDING)", LanguageEnum::DUCKDB,
       "WINDOW-FRAME-BOUNDS-REVERSED"},
      {"FIRST_VALUE(v) OVER (ORDER BY v RANGE BETWEEN 1 FOLLOWING AND CURRENT ROW)",
       LanguageEnum::DUCKDB, "WINDOW-FRAME-BOUNDS-REVERSED"},
  };
  for (const auto& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(c.expression) + " " + std::string(shared::member_name(c.language)));
      try {
        testing_support::compile_request(
            "WITH v := INPUT(BIGINT), w := INPUT(BIGINT) SELECT v, r := " +
                std::string(c.expression) +
                " FOR v := BIND_VALUES(ARRAY[1, 2]), w := BIND_VALUE(1);",
            c.language, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code) << e.message;
      }
    }
}

// A window over a grouping's aggregate runs over the groups, one row each (the NULL key's group
// included), also when a constant of its call (a typed NULL default) or beside it is computed as
// a feature of its own.
TEST_F(WindowRequestTest, WindowsOverAnAggregateWithConstantArgumentsRunOverTheGroups) {
  const std::string query =
      "WITH g := INPUT(BIGINT), v := INPUT(BIGINT) SELECT g, t := SUM(v) GROUP BY g, prev := "
      "LAG(t, 1, NULL::BIGINT) OVER (ORDER BY g NULLS FIRST), next := LEAD(t, 1, CAST(NULL AS "
      "BIGINT)) OVER (ORDER BY g NULLS FIRST), c := COALESCE(t, NULL::BIGINT) FOR (g, v) := "
      "BIND_VALUES(ARRAY[ROW(1, 3), ROW(1, NULL::BIGINT), ROW(NULL::BIGINT, 4), ROW(2, 5), ROW(2, "
      "6), ROW(NULL::BIGINT, NULL::BIGINT)]) ORDER BY g NULLS FIRST;";
  const std::vector<std::string> rows = {"NULL|4|NULL|3|4", "1|3|4|11|3", "2|11|3|NULL|11"};
  expect_rows_at_every_level(query, rows);
}

// BigQuery measures a frame only in ROWS or RANGE, by offsets written in the request that are not
// negative, and a RANGE of offsets only over a number and in its type. A RANGE over a date or a
// timestamp and a GROUPS frame run on DuckDB (a NULL key is a peer of the NULL keys only); these
// frames and an offset of a column, a sum, a negative number or a fraction stop on BigQuery with
// the function's coded error when the request compiles, on both emitters, where the engine would
// refuse the SQL. Over numbers, a NaN and a NULL among them, a RANGE runs there as on DuckDB, also
// where it reaches an end of the partition, past which DuckDB sorts the NaNs and BigQuery not.
TEST_F(WindowRequestTest, FramesBigQueryCannotMeasureAreRefusedThere) {
  const std::string inputs = "WITH id := INPUT(BIGINT), d := INPUT(DATE), t := INPUT(TIMESTAMP), "
                             "x := INPUT(DOUBLE), v := INPUT(BIGINT) SELECT id, ";
  const std::string rows =
      " FOR (id, d, t, x, v) := BIND_VALUES(ARRAY[ROW(1, DATE '2024-01-01', TIMESTAMP "
      "'2024-01-01 10:00:00', 1.5e0, 1), ROW(2, DATE '2024-01-03', TIMESTAMP '2024-01-01 "
      "10:30:00', 'NaN'::DOUBLE, 2), ROW(3, DATE '2024-01-02', TIMESTAMP '2024-01-01 12:00:00', "
      "'NaN'::DOUBLE, 4), ROW(4, NULL::DATE, NULL::TIMESTAMP, NULL::DOUBLE, NULL::BIGINT), ROW(5, "
      "DATE '2024-01-02', TIMESTAMP '2024-01-01 09:00:00', -0.5e0, 4), ROW(6, DATE '2024-01-05', "
      "TIMESTAMP '2024-01-01 11:30:00', 2.5e0, 5)]);";
  const std::string by_dates =
      inputs +
      "c := COUNT(*) OVER (ORDER BY d RANGE BETWEEN INTERVAL '1 day' PRECEDING AND CURRENT ROW), "
      "s := SUM(id) FILTER (WHERE id > 1) OVER (ORDER BY t DESC RANGE BETWEEN INTERVAL '1 hour' "
      "PRECEDING AND CURRENT ROW), g := SUM(id) OVER (ORDER BY v GROUPS BETWEEN 1 PRECEDING AND "
      "CURRENT ROW)" +
      rows;
  testing_support::expect_rows_at_every_level(
      {{by_dates,
        {"ID", "C", "S", "G"},
        {"1|1|2|1", "2|3|8|3", "3|3|3|10", "4|1|4|10", "5|3|5|10", "6|1|9|14"}}});
  struct Refusal {
    const char* expression;
    const char* code;
  };
  const Refusal refusals[] = {
      {"COUNT(*) OVER (ORDER BY d RANGE BETWEEN INTERVAL '1 day' PRECEDING AND CURRENT ROW)",
       "COUNT-NOT-SUPPORTED-DIALECT"},
      {"SUM(id) FILTER (WHERE id > 1) OVER (ORDER BY t DESC RANGE BETWEEN INTERVAL '1 hour' "
       "PRECEDING AND CURRENT ROW)",
       "SUM-NOT-SUPPORTED-DIALECT"},
      {"REGR_SLOPE(x, CAST(v AS DOUBLE)) OVER (ORDER BY d RANGE BETWEEN CURRENT ROW AND INTERVAL "
       "'2 days' FOLLOWING)",
       "REGR-SLOPE-NOT-SUPPORTED-DIALECT"},
      {"SUM(id) OVER (ORDER BY v GROUPS BETWEEN 1 PRECEDING AND CURRENT ROW)",
       "SUM-NOT-SUPPORTED-DIALECT"},
      {"MAX(x) OVER (ORDER BY id ROWS BETWEEN v PRECEDING AND CURRENT ROW)",
       "MAX-NOT-SUPPORTED-DIALECT"},
      {"AVG(x) OVER (ORDER BY id ROWS BETWEEN CURRENT ROW AND 1 + 1 FOLLOWING)",
       "AVG-NOT-SUPPORTED-DIALECT"},
      {"FIRST_VALUE(x) OVER (ORDER BY id ROWS BETWEEN -1 PRECEDING AND 2 FOLLOWING)",
       "FIRST-VALUE-NOT-SUPPORTED-DIALECT"},
      // No engine counts a fraction of rows: refused on every dialect (DuckDB rounded it).
      {"COUNT(x) OVER (ORDER BY id ROWS BETWEEN 1.5e0 PRECEDING AND CURRENT ROW)",
       "WINDOW-FRAME-OFFSET-NOT-INTEGER"},
      {"SUM(id) OVER (ORDER BY v RANGE BETWEEN 1.5e0 PRECEDING AND CURRENT ROW)",
       "SUM-NOT-SUPPORTED-DIALECT"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.expression);
    expect_refused_on_bigquery(inputs + "r := " + r.expression + rows, r.code);
  }
  testing_support::expect_rows_on_duckdb_and_bigquery(
      {{inputs +
            "s := SUM(id) OVER (ORDER BY x RANGE BETWEEN 1.0e0 PRECEDING AND CURRENT ROW), n := "
            "SUM(id) OVER (ORDER BY v DESC RANGE BETWEEN 2 PRECEDING AND CURRENT ROW), u := "
            "SUM(id) OVER (ORDER BY x RANGE BETWEEN UNBOUNDED PRECEDING AND 0.5e0 FOLLOWING), w "
            ":= SUM(id) OVER (ORDER BY x DESC RANGE BETWEEN 1.0e0 PRECEDING AND UNBOUNDED "
            "FOLLOWING)" +
            rows,
        {"ID", "S", "N", "U", "W"},
        {"1|1|3|6|16", "2|5|10|17|21", "3|5|14|17|21", "4|4|4|21|4", "5|5|14|5|9",
         "6|7|6|12|16"}}});
}

// A frame offset is a number that must be known. DuckDB would read a NULL offset of a row as 0
// (a running sum of one row); the row stops the query with the offset's code instead, naming the
// feature and the place of its call, and rows
// whose offsets are all known keep their frames. NULL written as the offset is refused when the
// request compiles, on every dialect that takes an offset of a column.
TEST_F(WindowRequestTest, ANullFrameOffsetIsNoOffsetOfZero) {
  const std::string head = "WITH t := INPUT(BIGINT), v := INPUT(BIGINT), k := INPUT(BIGINT) "
                           "SELECT t, s := SUM(v) OVER (ORDER BY t ";
  const std::string with_null = " FOR (t, v, k) := BIND_VALUES(ARRAY[ROW(1, 10, 1), ROW(2, 20, "
                                "NULL::BIGINT), ROW(3, 30, 1), ROW(4, 40, 2)]) ORDER BY t";
  const std::string known = " FOR (t, v, k) := BIND_VALUES(ARRAY[ROW(1, 10, 1), ROW(2, 20, 0), "
                            "ROW(3, 30, 1), ROW(4, 40, 2)]) ORDER BY t";
  const std::vector<std::string> frames = {
      "ROWS BETWEEN k PRECEDING AND CURRENT ROW)",
      "ROWS BETWEEN CURRENT ROW AND k + 0 FOLLOWING)",
      "RANGE BETWEEN k PRECEDING AND CURRENT ROW)",
  };
  const auto runs = every_emitter_and_level();
  const std::vector<std::vector<std::string>> known_rows = {{"1|10", "2|20", "3|50", "4|90"},
                                                            {"1|30", "2|20", "3|70", "4|40"},
                                                            {"1|10", "2|20", "3|50", "4|90"}};
  for (std::size_t i = 0; i < frames.size(); ++i)
    for (const auto& [emitter, level] : runs) {
      SCOPED_TRACE(frames[i] + " " + level);
      const auto rows_of = [&](const std::string& tail) {
        return testing_support::duckdb_rows(testing_support::compile_request(
            head + frames[i] + tail, LanguageEnum::DUCKDB, emitter, level));
      };
      const std::vector<std::string> stopped = rows_of(with_null);
      ASSERT_EQ(stopped.size(), 1u);
      EXPECT_EQ(stopped[0], "error: Invalid Input Error: WINDOW-FRAME-OFFSET-NULL: a window frame "
                            "offset is NULL in a row when defining feature S (line 1, column " +
                                std::to_string(head.find("SUM(")) + ").");
      EXPECT_EQ(rows_of(known), known_rows[i]);
    }
  // An interval offset is not a number: only its NULL is checked, with the same text.
  const std::string by_interval =
      "WITH d := INPUT(DATE), w := INPUT(INTERVAL) SELECT d, c := COUNT(*) OVER (ORDER BY d RANGE "
      "BETWEEN w PRECEDING AND CURRENT ROW) FOR (d, w) := BIND_VALUES(ARRAY[ROW(DATE "
      "'2024-01-01', INTERVAL '1 day'), ROW(DATE '2024-01-02', NULL::INTERVAL)]);";
  for (const auto& [emitter, level] : runs) {
    SCOPED_TRACE(level);
    EXPECT_EQ(testing_support::duckdb_rows(testing_support::compile_request(
                  by_interval, LanguageEnum::DUCKDB, emitter, level)),
              (std::vector<std::string>{"error: Invalid Input Error: WINDOW-FRAME-OFFSET-NULL: a "
                                        "window frame offset is NULL in a row when defining "
                                        "feature C (line 1, column 59)."}));
  }
  // The refusal stands at the offset.
  for (const char* frame : {"ROWS BETWEEN NULL PRECEDING AND CURRENT ROW)",
                            "RANGE BETWEEN CURRENT ROW AND NULL FOLLOWING)",
                            "ROWS BETWEEN k PRECEDING AND NULL FOLLOWING)"})
    for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(frame);
        try {
          testing_support::compile_request(head + frame + with_null, language, emitter);
          ADD_FAILURE() << "compiled";
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "WINDOW-FRAME-OFFSET-NULL");
          EXPECT_EQ(e.message, "A window frame offset must not be NULL when defining feature S.");
          expect_at(e, (head + frame).find("NULL"));
        }
      }
}

// Nor is a frame offset below zero: DuckDB reads a negative number of rows as an empty frame (a
// sum of NULL) and refuses a negative distance with its own error. A row whose offset is negative
// stops the query with the offset's code and the feature's place, whatever the frame's unit; rows
// whose offsets are all
// known keep their frames. A negative number written as the offset is refused when the request
// compiles, on every dialect.
TEST_F(WindowRequestTest, ANegativeFrameOffsetIsRefusedNotAnEmptyFrame) {
  const std::string head = "WITH t := INPUT(BIGINT), v := INPUT(BIGINT), k := INPUT(BIGINT), f "
                           ":= INPUT(DOUBLE) SELECT t, s := SUM(v) OVER (ORDER BY t ";
  const std::string negative = " FOR (t, v, k, f) := BIND_VALUES(ARRAY[ROW(1, 10, 1, 1.0e0), "
                               "ROW(2, 20, -1, -0.5e0), ROW(3, 30, NULL::BIGINT, NULL::DOUBLE), "
                               "ROW(4, 40, 2, 2.0e0)]) ORDER BY t";
  const std::string known =
      " FOR (t, v, k, f) := BIND_VALUES(ARRAY[ROW(1, 10, 1, 1.0e0), ROW(2, "
      "20, 0, 0.0e0), ROW(3, 30, 1, 1.5e0), ROW(4, 40, 2, 2.0e0)]) ORDER BY t";
  struct Frame {
    std::string frame;
    std::vector<std::string> known_rows;
  };
  const Frame frames[] = {
      {"ROWS BETWEEN k PRECEDING AND CURRENT ROW)", {"1|10", "2|20", "3|50", "4|90"}},
      {"ROWS BETWEEN CURRENT ROW AND k FOLLOWING)", {"1|30", "2|20", "3|70", "4|40"}},
      {"GROUPS BETWEEN k PRECEDING AND CURRENT ROW)", {"1|10", "2|20", "3|50", "4|90"}},
      {"RANGE BETWEEN f PRECEDING AND CURRENT ROW)", {"1|10", "2|20", "3|50", "4|90"}},
  };
  const auto runs = every_emitter_and_level();
  for (const Frame& f : frames)
    for (const auto& [emitter, level] : runs) {
      SCOPED_TRACE(f.frame + " " + level);
      const auto rows_of = [&](const std::string& tail) {
        return testing_support::duckdb_rows(testing_support::compile_request(
            head + f.frame + tail, LanguageEnum::DUCKDB, emitter, level));
      };
      const std::vector<std::string> stopped = rows_of(negative);
      ASSERT_EQ(stopped.size(), 1u);
      EXPECT_EQ(stopped[0], "error: Invalid Input Error: WINDOW-FRAME-OFFSET-NEGATIVE: a window "
                            "frame offset is negative in a row when defining feature S (line 1, "
                            "column " +
                                std::to_string(head.find("SUM(")) + ").");
      EXPECT_EQ(rows_of(known), f.known_rows);
    }
  for (const char* frame :
       {"ROWS BETWEEN -1 PRECEDING AND CURRENT ROW)", "ROWS -2 PRECEDING)",
        "ROWS BETWEEN CURRENT ROW AND -1 FOLLOWING)", "ROWS BETWEEN 1 PRECEDING AND -1 FOLLOWING)",
        "RANGE BETWEEN -0.5 PRECEDING AND CURRENT ROW)",
        "RANGE BETWEEN CURRENT ROW AND -1.5e0 FOLLOWING)"})
    for (LanguageEnum language :
         {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(std::string(frame) + " " + std::string(shared::member_name(language)));
        try {
          testing_support::compile_request(head + frame + known, language, emitter);
          ADD_FAILURE() << "compiled";
        } catch (const shared::UserException& e) {
          // BigQuery takes only a number from 0 up written in the request, and says so.
          if (language == LanguageEnum::BIGQUERY) {
            EXPECT_EQ(e.code, "SUM-NOT-SUPPORTED-DIALECT");
            continue;
          }
          EXPECT_EQ(e.code, "WINDOW-FRAME-OFFSET-NEGATIVE");
          EXPECT_EQ(e.message,
                    "A window frame offset must not be negative when defining feature S.");
          expect_at(e, (head + frame).find(" -") + 1);
        }
      }
}

// Frame offsets that features compute from a column, one over another's result, are checked in
// each row by a plain test of the offset read from its column, no lambda over a one-element list
// per row: the frames over a column with a NULL value are the rows' own at every level.
TEST_F(WindowRequestTest, ComputedFrameOffsetsAreCheckedWithoutALambda) {
  const std::string query =
      "WITH t := INPUT(BIGINT), v := INPUT(BIGINT), k := INPUT(BIGINT), j := k * 2 "
      "SELECT t, s := SUM(v) OVER (ORDER BY t ROWS BETWEEN j PRECEDING AND j - k - 1 FOLLOWING), "
      "c := COUNT(v) OVER (ORDER BY t ROWS BETWEEN CURRENT ROW AND k + 0 FOLLOWING) "
      "FOR (t, v, k) := BIND_VALUES(ARRAY[ROW(1, 10, 1), ROW(2, NULL::BIGINT, 2), ROW(3, 30, 1), "
      "ROW(4, 40, 1)]) ORDER BY t";
  for (const auto& [emitter, level] : every_emitter_and_level()) {
    SCOPED_TRACE(level);
    const std::string sql =
        testing_support::compile_request(query, LanguageEnum::DUCKDB, emitter, level);
    EXPECT_EQ(sql.find("list_transform"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("LIST_TRANSFORM"), std::string::npos) << sql;
    EXPECT_EQ(testing_support::duckdb_rows(sql),
              (std::vector<std::string>{"1|10|1", "2|40|2", "3|40|2", "4|70|1"}));
  }
}

// A frame written on a numbering function, on NTILE, LAG or LEAD does not change its rows: DuckDB
// computes them over the whole partition, and BigQuery, which takes no frame there, gets none,
// also for LAG IGNORE NULLS, for a default that is a column and for a RANGE frame over dates;
// FIRST_VALUE beside them keeps its frame. Both emitters, every level, the BigQuery evaluator.
TEST_F(WindowRequestTest, FramesOnNumberingAndNavigationFunctionsLeaveTheirRows) {
  const std::string frame = " ROWS BETWEEN 1 PRECEDING AND CURRENT ROW)";
  const std::string query =
      "WITH g := INPUT(BIGINT), id := INPUT(BIGINT), v := INPUT(BIGINT), d := INPUT(DATE) SELECT "
      "id, lg := LAG(v) OVER (PARTITION BY g ORDER BY id" +
      frame + ", ld := LEAD(v, 1, id) OVER (PARTITION BY g ORDER BY id" + frame +
      ", li := LAG(v IGNORE NULLS) OVER (PARTITION BY g ORDER BY id" + frame +
      ", rk := RANK() OVER (PARTITION BY g ORDER BY d RANGE BETWEEN INTERVAL '1 day' PRECEDING "
      "AND CURRENT ROW), nt := NTILE(2) OVER (PARTITION BY g ORDER BY id" +
      frame + ", pr := PERCENT_RANK() OVER (PARTITION BY g ORDER BY id" + frame +
      ", cd := CUME_DIST() OVER (PARTITION BY g ORDER BY v" + frame +
      ", dr := DENSE_RANK() OVER (ORDER BY g" + frame +
      ", rn := ROW_NUMBER() OVER (PARTITION BY g ORDER BY id DESC" + frame +
      ", fv := FIRST_VALUE(v) OVER (PARTITION BY g ORDER BY id" + frame +
      " FOR (g, id, v, d) := BIND_VALUES(ARRAY[ROW(1, 1, 10, DATE '2024-01-01'), ROW(1, 2, "
      "NULL::BIGINT, DATE '2024-01-02'), ROW(1, 3, 5, NULL::DATE), ROW(2, 4, 4, DATE "
      "'2024-01-01'), ROW(2, 5, 6, DATE '2024-01-05')]);";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {query,
       {"ID", "LG", "LD", "LI", "RK", "NT", "PR", "CD", "DR", "RN", "FV"},
       {"1|NULL|NULL|NULL|1|1|0.0|0.6666666666666666|1|3|10", "2|10|5|10|2|1|0.5|1.0|1|2|10",
        "3|NULL|3|10|3|2|1.0|0.3333333333333333|1|1|NULL", "4|NULL|6|NULL|1|1|0.0|0.5|2|2|4",
        "5|4|5|4|2|2|1.0|1.0|2|1|4"}}};
  testing_support::expect_rows_on_duckdb_and_bigquery(cases);
  testing_support::expect_rows_at_every_level(cases);
}

// Without an ORDER BY every row of a partition is a peer of every other: RANK and DENSE_RANK are
// 1, PERCENT_RANK 0 and CUME_DIST 1 for each, under a WITHIN only where it holds, on BigQuery
// (which ranks no rows without an ORDER BY) as on DuckDB. NTILE deals the rows out in an order,
// which BigQuery takes from the ORDER BY only: there it stops with its coded error.
TEST_F(WindowRequestTest, RanksWithoutAnOrderMakeEveryRowAPeerOnBigQueryToo) {
  const std::string rows = " FOR (g, id, v) := BIND_VALUES(ARRAY[ROW(1, 1, 10), ROW(1, 2, "
                           "NULL::BIGINT), ROW(1, 3, 5), ROW(2, 4, 4), ROW(NULL::BIGINT, 5, 6)]);";
  const std::string inputs = "WITH g := INPUT(BIGINT), id := INPUT(BIGINT), v := INPUT(BIGINT) ";
  const std::vector<testing_support::RequestRowsCase> cases = {
      {inputs +
           "SELECT id, r := RANK() OVER (PARTITION BY g), d := DENSE_RANK() OVER (), p := "
           "PERCENT_RANK() OVER (PARTITION BY g), c := CUME_DIST() OVER (PARTITION BY g), w := "
           "RANK() WITHIN (WHERE v > 4) OVER (PARTITION BY g), cw := CUME_DIST() WITHIN (WHERE v "
           "> 4) OVER ()" +
           rows,
       {"ID", "R", "D", "P", "C", "W", "CW"},
       {"1|1|1|0.0|1.0|1|1.0", "2|1|1|0.0|1.0|NULL|NULL", "3|1|1|0.0|1.0|1|1.0",
        "4|1|1|0.0|1.0|NULL|NULL", "5|1|1|0.0|1.0|1|1.0"}}};
  testing_support::expect_rows_on_duckdb_and_bigquery(cases);
  testing_support::expect_rows_at_every_level(cases);
  expect_refused_on_bigquery(inputs + "SELECT id, t := NTILE(2) OVER (PARTITION BY g)" + rows,
                             "NTILE-NOT-SUPPORTED-DIALECT");
}

// A call with more or fewer arguments than its function takes stops with a coded error before
// either emitter reads its arguments by position.
TEST_F(WindowRequestTest, ArgumentCountsOutsideTheFunctionsAreRefused) {
  struct Case {
    const char* expression;
    const char* message;
  };
  const Case cases[] = {
      {"REGR_SLOPE(d) OVER (PARTITION BY g)",
       "REGR_SLOPE() OVER ... takes 2 arguments when defining feature R; got 1."},
      {"NTH_VALUE(s) OVER (ORDER BY id)",
       "NTH_VALUE() OVER ... takes 2 arguments when defining feature R; got 1."},
      {"DENSE_RANK(v) OVER (ORDER BY id)",
       "DENSE_RANK() OVER ... takes no arguments when defining feature R; got 1."},
      {"SUM(v, w) OVER (ORDER BY id)",
       "SUM() OVER ... takes 1 argument when defining feature R; got 2."},
      {"LAG(v, 1, 0, 2) OVER (ORDER BY id)",
       "LAG() OVER ... takes 1 to 3 arguments when defining feature R; got 4."},
      {"MAX_BY(s) OVER (ORDER BY id)",
       "MAX_BY() OVER ... takes 2 to 3 arguments when defining feature R; got 1."},
  };
  for (const Case& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(c.expression);
      try {
        testing_support::compile_request(kInputs + "SELECT r := " + c.expression + kRows,
                                         LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "WINDOW-ARGUMENT-COUNT");
        EXPECT_EQ(e.message, c.message);
      }
    }
}

// An offset of LEAD or LAG that is no whole number, a default of another type than the value, or
// a frame offset that is neither a number nor an interval failed on the database with no place
// (DuckDB reads a text as a number only in the rows that hold one): each is refused where it is
// written. A default the value's type holds exactly, an untyped NULL default and a floating
// distance of a RANGE frame keep their rows.
TEST_F(WindowRequestTest, OffsetsAndDefaultsOfAnotherTypeAreRefusedWhereWritten) {
  struct Case {
    const char* expression;
    const char* at;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"LAG(v, 1, 'x') OVER (ORDER BY id)", "'x'", "WINDOW-DEFAULT-TYPE-MISMATCH",
       "LAG() takes a default of the type of its value when defining feature R; got VARCHAR for "
       "a value of BIGINT."},
      {"LEAD(s, 1, v) OVER (ORDER BY id)", "v) OVER", "WINDOW-DEFAULT-TYPE-MISMATCH",
       "got BIGINT for a value of VARCHAR."},
      // A fraction would come out rounded in an integer value.
      {"LAG(v, 1, d) OVER (ORDER BY id)", "d) OVER", "WINDOW-DEFAULT-TYPE-MISMATCH",
       "got DOUBLE for a value of BIGINT."},
      {"LEAD(v, s) OVER (ORDER BY id)", "s) OVER", "WINDOW-OFFSET-NOT-INTEGER",
       "LEAD() takes a whole number of rows as its offset when defining feature R; got VARCHAR."},
      {"LAG(v, b, 0) OVER (ORDER BY id)", "b, 0", "WINDOW-OFFSET-NOT-INTEGER", "got BOOLEAN."},
      {"SUM(v) OVER (ORDER BY id ROWS BETWEEN 'a' PRECEDING AND CURRENT ROW)", "'a'",
       "WINDOW-FRAME-OFFSET-NOT-NUMERIC",
       "A window frame offset must be a number or an INTERVAL when defining feature R; got "
       "VARCHAR."},
      {"COUNT(*) OVER (ORDER BY id ROWS BETWEEN CURRENT ROW AND s FOLLOWING)", "s FOLLOWING",
       "WINDOW-FRAME-OFFSET-NOT-NUMERIC", "got VARCHAR."},
      {"FIRST_VALUE(v) OVER (ORDER BY d RANGE BETWEEN b PRECEDING AND CURRENT ROW)", "b PRECEDING",
       "WINDOW-FRAME-OFFSET-NOT-NUMERIC", "got BOOLEAN."},
  };
  for (const Case& c : cases) {
    const std::string query = kInputs + "SELECT id, r := " + c.expression + kRows;
    SCOPED_TRACE(query);
    testing_support::expect_refused_where_written(query, c.at, c.code, c.message);
  }
  const std::string kept =
      kInputs +
      "SELECT g, id, a := LAG(d, 1, 0) OVER (PARTITION BY g ORDER BY id), c := LEAD(v, 1, NULL) "
      "OVER (PARTITION BY g ORDER BY id), h := LAG(d, 2, 0.5) OVER (PARTITION BY g ORDER BY id), "
      "f := SUM(v) OVER (PARTITION BY g ORDER BY d RANGE BETWEEN 1.5e0 PRECEDING AND CURRENT "
      "ROW)" +
      kRows;
  expect_rows_at_every_level(kept, {"1|1|0.0|10|0.5|30", "1|2|2.0|20|0.5|10", "1|3|4.0|5|2.0|30",
                                    "1|4|5.0|NULL|4.0|5", "2|1|0.0|NULL|0.5|7", "2|2|1.0|4|0.5|4",
                                    "2|3|3.0|NULL|1.0|11"});
}

// Bound rows of every key type a frame meets, with NULL rows, for the frame and count refusals.
const std::string kFrameInputs =
    "WITH id := INPUT(BIGINT), v := INPUT(BIGINT), d := INPUT(DOUBLE), t := INPUT(TIMESTAMP), dt "
    ":= INPUT(DATE), s := INPUT(VARCHAR), b := INPUT(BOOLEAN), k := INPUT(BIGINT) SELECT id, r := ";
const std::string kFrameRows =
    " FOR (id, v, d, t, dt, s, b, k) := BIND_VALUES(ARRAY[ROW(1, 10, 1.0e0, TIMESTAMP "
    "'2024-01-01 00:00:00', DATE '2024-01-01', 'a', TRUE, 1), ROW(2, NULL::BIGINT, 2.5e0, "
    "TIMESTAMP '2024-01-01 12:00:00', DATE '2024-01-02', 'b', FALSE, 0), ROW(3, 30, 3.0e0, "
    "TIMESTAMP '2024-01-03 00:00:00', DATE '2024-01-02', NULL::VARCHAR, NULL::BOOLEAN, 2), ROW(4, "
    "40, NULL::DOUBLE, NULL::TIMESTAMP, NULL::DATE, 'd', TRUE, NULL::BIGINT)]) ORDER BY id;";

struct WrittenRefusal {
  const char* expression;
  const char* at; // the text the error stands at, within the expression
  const char* code;
  const char* message;
};

// Each request is refused with its code and message at its text, on every dialect and emitter.
void expect_refused_at_on_every_dialect(const WrittenRefusal& c) {
  const std::string query = kFrameInputs + c.expression + kFrameRows;
  const std::size_t at = kFrameInputs.size() + std::string(c.expression).find(c.at);
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY,
                                LanguageEnum::DATAFUSION})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(c.expression) + " " + std::string(shared::member_name(language)));
      try {
        testing_support::compile_request(query, language, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code) << e.message;
        EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
        expect_at(e, at);
      }
    }
}

// A RANGE frame of offsets is measured along its one ORDER BY key, in that key's unit; a ROWS or
// GROUPS frame counts whole rows or groups. DuckDB stopped any other with its own binder or
// conversion error at the bound rows (or rounded a fraction of rows), BigQuery refused a few
// with its dialect's code and let the rest fail: each is refused at its offset on every dialect.
// The frames DuckDB measures keep their rows: a whole number of days along a date, an interval
// along a timestamp, a number along a float, two keys of a frame without offsets.
TEST_F(WindowRequestTest, FramesNoEngineMeasuresAreRefusedAtTheirOffset) {
  const WrittenRefusal cases[] = {
      {"SUM(v) OVER (ORDER BY id, d RANGE BETWEEN 1 PRECEDING AND CURRENT ROW)", "1 PRECEDING",
       "WINDOW-RANGE-FRAME-KEY-COUNT",
       "A RANGE frame with an offset is measured along exactly one ORDER BY key when defining "
       "feature R; got 2."},
      {"COUNT(*) OVER (PARTITION BY b RANGE BETWEEN CURRENT ROW AND k FOLLOWING)", "k FOLLOWING",
       "WINDOW-RANGE-FRAME-KEY-COUNT", "got none."},
      {"SUM(v) OVER (ORDER BY id RANGE BETWEEN INTERVAL '1 day' PRECEDING AND CURRENT ROW)",
       "INTERVAL", "WINDOW-RANGE-FRAME-OFFSET-TYPE",
       "A RANGE frame offset must be a distance along its ORDER BY key when defining feature R; "
       "got INTERVAL for a key of BIGINT."},
      {"MAX(v) OVER (ORDER BY d DESC RANGE BETWEEN CURRENT ROW AND INTERVAL '1 hour' FOLLOWING)",
       "INTERVAL", "WINDOW-RANGE-FRAME-OFFSET-TYPE", "got INTERVAL for a key of DOUBLE."},
      {"SUM(v) OVER (ORDER BY t RANGE BETWEEN 1 PRECEDING AND CURRENT ROW)", "1 PRECEDING",
       "WINDOW-RANGE-FRAME-OFFSET-TYPE", "got BIGINT for a key of TIMESTAMP."},
      {"FIRST_VALUE(v) OVER (ORDER BY b RANGE BETWEEN k PRECEDING AND CURRENT ROW)", "k PRECEDING",
       "WINDOW-RANGE-FRAME-OFFSET-TYPE", "got BIGINT for a key of BOOLEAN."},
      {"AVG(v) OVER (ORDER BY s RANGE BETWEEN UNBOUNDED PRECEDING AND 2 FOLLOWING)", "2 FOLLOWING",
       "WINDOW-RANGE-FRAME-OFFSET-TYPE", "got BIGINT for a key of VARCHAR."},
      {"SUM(v) OVER (ORDER BY dt RANGE BETWEEN 1.5e0 PRECEDING AND CURRENT ROW)", "1.5e0",
       "WINDOW-RANGE-FRAME-OFFSET-TYPE", "got DOUBLE for a key of DATE."},
      {"SUM(v) OVER (ORDER BY id ROWS BETWEEN INTERVAL '1 day' PRECEDING AND CURRENT ROW)",
       "INTERVAL", "WINDOW-FRAME-OFFSET-NOT-INTEGER",
       "A ROWS frame offset must be a whole number of rows when defining feature R; got "
       "INTERVAL."},
      {"SUM(v) OVER (ORDER BY id ROWS 0.6e0 PRECEDING)", "0.6e0", "WINDOW-FRAME-OFFSET-NOT-INTEGER",
       "got DOUBLE."},
      {"MIN(v) OVER (ORDER BY id ROWS BETWEEN CURRENT ROW AND 1.5 FOLLOWING)", "1.5",
       "WINDOW-FRAME-OFFSET-NOT-INTEGER", "got DECIMAL"},
      {"COUNT(*) OVER (ORDER BY id GROUPS BETWEEN CURRENT ROW AND d FOLLOWING)", "d FOLLOWING",
       "WINDOW-FRAME-OFFSET-NOT-INTEGER",
       "A GROUPS frame offset must be a whole number of groups when defining feature R; got "
       "DOUBLE."},
  };
  for (const WrittenRefusal& c : cases)
    expect_refused_at_on_every_dialect(c);
  const std::string kept =
      "SUM(v) OVER (ORDER BY dt RANGE BETWEEN 1 PRECEDING AND CURRENT ROW), a := SUM(v) OVER "
      "(ORDER BY id, d RANGE BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW), c := COUNT(*) OVER "
      "(ORDER BY d RANGE BETWEEN 1 PRECEDING AND CURRENT ROW), h := SUM(v) OVER (ORDER BY t RANGE "
      "BETWEEN INTERVAL '1 day' PRECEDING AND CURRENT ROW)";
  for (const auto& [emitter, level] : every_emitter_and_level()) {
    SCOPED_TRACE(level);
    EXPECT_EQ(
        testing_support::duckdb_rows(testing_support::compile_request(
            kFrameInputs + kept + kFrameRows, LanguageEnum::DUCKDB, emitter, level)),
        (std::vector<std::string>{"1|10|10|1|10", "2|40|10|1|10", "3|40|40|2|30", "4|40|80|1|40"}));
  }
}

// NTILE deals a whole number of buckets and NTH_VALUE reads a whole row, as LAG moves by whole
// rows: DuckDB rounded a fraction (NTILE(2.6e0) dealt three buckets, NTH_VALUE(v, 2.6e0) read the
// third row). Each is refused where it is written, on every dialect, whether written as a number
// or read from a column.
TEST_F(WindowRequestTest, NtileAndNthValueCountInWholeNumbers) {
  const WrittenRefusal cases[] = {
      {"NTILE(2.6e0) OVER (ORDER BY id)", "2.6e0", "NTILE-BUCKETS-NOT-INTEGER",
       "NTILE() takes a whole number of buckets when defining feature R; got DOUBLE."},
      {"NTILE(d) OVER (PARTITION BY b ORDER BY id)", "d)", "NTILE-BUCKETS-NOT-INTEGER",
       "got DOUBLE."},
      {"NTILE(1.5) WITHIN (WHERE b) OVER (ORDER BY id)", "1.5", "NTILE-BUCKETS-NOT-INTEGER",
       "got DECIMAL"},
      {"NTH_VALUE(v, 2.6e0) OVER (ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED "
       "FOLLOWING)",
       "2.6e0", "WINDOW-OFFSET-NOT-INTEGER",
       "NTH_VALUE() takes a whole number as its row when defining feature R; got DOUBLE."},
      {"NTH_VALUE(s, d) OVER (ORDER BY id)", "d)", "WINDOW-OFFSET-NOT-INTEGER", "got DOUBLE."},
  };
  for (const WrittenRefusal& c : cases)
    expect_refused_at_on_every_dialect(c);
}

// NTH_VALUE counts its row from 1: DuckDB answered NULL in every row for a row below the first
// (and BigQuery's texts wrote that NULL). Written so, or folded from numbers, it is refused where
// it is written on every dialect; a row read from a column below 1 stops the query on DuckDB with
// the same code and the feature's place, a NULL row staying NULL.
TEST_F(WindowRequestTest, NthValueCountsRowsFromOne) {
  const WrittenRefusal cases[] = {
      {"NTH_VALUE(v, 0) OVER (ORDER BY id)", "0)", "NTH-VALUE-ROW-NOT-POSITIVE",
       "NTH_VALUE() takes a row of at least 1 when defining feature R; got 0."},
      {"NTH_VALUE(v, -3) WITHIN (WHERE b) OVER (ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND "
       "UNBOUNDED FOLLOWING)",
       "-3", "NTH-VALUE-ROW-NOT-POSITIVE", "got -3."},
      {"NTH_VALUE(v, 1 - 2) OVER (ORDER BY id)", "1 - 2", "NTH-VALUE-ROW-NOT-POSITIVE", "got -1."},
  };
  for (const WrittenRefusal& c : cases)
    expect_refused_at_on_every_dialect(c);
  // The row read from a column, which the request also selects, and from a formula of it.
  const std::string by_column =
      "NTH_VALUE(v, k) OVER (ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED "
      "FOLLOWING), n := NTH_VALUE(s, k + 1) OVER (PARTITION BY b ORDER BY id ROWS BETWEEN "
      "UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING), k";
  const std::string known =
      " FOR (id, v, s, b, k) := BIND_VALUES(ARRAY[ROW(1, 10, 'a', TRUE, 1), ROW(2, 20, 'b', "
      "FALSE, 3), ROW(3, NULL::BIGINT, 'c', TRUE, NULL::BIGINT), ROW(4, 40, 'd', TRUE, 2)]) "
      "ORDER BY id;";
  const std::string inputs = "WITH id := INPUT(BIGINT), v := INPUT(BIGINT), s := INPUT(VARCHAR), "
                             "b := INPUT(BOOLEAN), k := INPUT(BIGINT) SELECT id, r := ";
  for (const auto& [emitter, level] : every_emitter_and_level()) {
    SCOPED_TRACE(level);
    const auto rows_of = [&](const std::string& query) {
      return testing_support::duckdb_rows(
          testing_support::compile_request(query, LanguageEnum::DUCKDB, emitter, level));
    };
    EXPECT_EQ(
        rows_of(inputs + by_column + known),
        (std::vector<std::string>{"1|10|c|1", "2|NULL|NULL|3", "3|NULL|NULL|NULL", "4|20|d|2"}));
    EXPECT_EQ(
        rows_of(kFrameInputs + by_column + kFrameRows),
        (std::vector<std::string>{"error: Invalid Input Error: NTH-VALUE-ROW-NOT-POSITIVE: the "
                                  "row of NTH_VALUE is below 1 in a row when defining "
                                  "feature R (line 1, column " +
                                  std::to_string(kFrameInputs.size()) + ")."}));
  }
}

// A count of NTILE or NTH_VALUE read from a column stops the query below 1 with our code and the
// feature's place on DuckDB, Trino and the serving runtime (DuckDB and Trino stopped NTILE in their
// own words, Trino NTH_VALUE too, and DuckDB answered NULL for NTH_VALUE); a NULL count stays NULL,
// a formula of the column is checked as well, and the count column is selected beside them.
TEST_F(WindowRequestTest, CountsReadFromAColumnStopBelowOneOnEveryEngineReadingThem) {
  const std::string inputs =
      "WITH id := INPUT(BIGINT), v := INPUT(BIGINT), k := INPUT(BIGINT) SELECT id, k, ";
  const std::string features[] = {
      "r := NTILE(k) OVER (ORDER BY id)",
      "n := NTH_VALUE(v, k) OVER (ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED "
      "FOLLOWING)",
      "b := NTILE(k + 1) OVER (PARTITION BY v > 20 ORDER BY id)",
  };
  const auto bound = [](const std::string& third) {
    return " FOR (id, v, k) := BIND_VALUES(ARRAY[ROW(1, 10, 2), ROW(2, 20, NULL::BIGINT), ROW(3, "
           "30, " +
           third + "), ROW(4, 40, 3)]);";
  };
  const std::vector<std::string> levels = {"default", "none", "flat_collapsed_opt"};
  testing_support::expect_trino_rows_at_levels(
      inputs + features[0] + ", " + features[1] + ", " + features[2] + bound("1"), "id, k, r, n, b",
      {"1|2|1|20|1", "2|NULL|NULL|NULL|NULL", "3|1|1|10|1", "4|3|3|30|2"}, levels);
  testing_support::expect_serving_rows_read_into_duckdb(
      inputs + features[0] + ", " + features[1] + ", " + features[2] + bound("1"), "id, k, r, n, b",
      {"1|2|1|20|1", "2|NULL|NULL|NULL|NULL", "3|1|1|10|1", "4|3|3|30|2"});
  struct Stop {
    std::size_t feature;
    std::string third;
    std::string message;
  };
  const Stop stops[] = {
      {0, "0",
       "NTILE-BUCKETS-NOT-POSITIVE: the number of buckets of NTILE is below 1 in a row when "
       "defining feature R"},
      {1, "-1",
       "NTH-VALUE-ROW-NOT-POSITIVE: the row of NTH_VALUE is below 1 in a row when defining "
       "feature N"},
      {2, "-1",
       "NTILE-BUCKETS-NOT-POSITIVE: the number of buckets of NTILE is below 1 in a row when "
       "defining feature B"},
  };
  for (const Stop& c : stops) {
    const std::string query = inputs + features[c.feature] + bound(c.third);
    const std::string column = std::to_string(inputs.size() + 5);
    testing_support::expect_trino_rows_at_levels(
        query, "*",
        {"error: Invalid Input Error: " + c.message + " (line 1, column " + column + ")."}, levels);
    // The serving runtime stops at the cast of the stop's text, which it names.
    for (const std::string& level : levels)
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        const std::string serving =
            testing_support::compile_request(query, LanguageEnum::DATAFUSION, emitter, level);
        const std::vector<std::string> rows =
            testing_support::duckdb_rows(testing_support::serving_sql_on_duckdb(serving));
        ASSERT_EQ(rows.size(), 1u) << serving;
        EXPECT_TRUE(rows[0].starts_with("error: ") &&
                    rows[0].find(c.message + " (line 1, column " + column + ").") !=
                        std::string::npos)
            << rows[0] << "\n"
            << serving;
      }
  }
}

// Trino's filtered ARRAY_AGG over a window keeps the NULL values of the rows the FILTER keeps and
// is NULL where the FILTER leaves a window no row (a partition, the first rows of a running
// frame), as DuckDB's answer; neither emitter writes a FILTER clause on a Trino window.
TEST_F(WindowRequestTest, FilteredArrayAggOnTrinoKeepsNullValuesOfKeptRows) {
  const std::string query =
      "WITH g := INPUT(BIGINT), id := INPUT(BIGINT), v := INPUT(BIGINT), b := INPUT(BOOLEAN) "
      "SELECT id, r := ARRAY_AGG(v) FILTER (WHERE b) OVER (PARTITION BY g), o := ARRAY_AGG(v) "
      "FILTER (WHERE b) OVER (PARTITION BY g ORDER BY id ASC) FOR (g, id, v, b) := "
      "BIND_VALUES(ARRAY[ROW(1, 1, 10, TRUE), ROW(1, 2, NULL::BIGINT, TRUE), ROW(2, 3, 5, "
      "NULL::BOOLEAN), ROW(3, 4, 7, FALSE), ROW(3, 5, 7, TRUE), ROW(NULL::BIGINT, 6, 1, TRUE), "
      "ROW(NULL::BIGINT, 7, NULL::BIGINT, NULL::BOOLEAN)]);";
  testing_support::expect_trino_rows_at_levels(
      query, "id, CAST(r AS VARCHAR), CAST(o AS VARCHAR)",
      {"1|[10, NULL]|[10]", "2|[10, NULL]|[10, NULL]", "3|NULL|NULL", "4|[7]|NULL", "5|[7]|[7]",
       "6|[1]|[1]", "7|[1]|[1]"},
      {"default", "none", "flat_collapsed_opt"}, [](const std::string& sql) {
        EXPECT_EQ(sql.find("FILTER (WHERE"), std::string::npos) << sql;
      });
}

// Trino takes no FILTER clause on a window call: every other filtered aggregate over a window
// gives DuckDB's rows on Trino from both emitters, a NULL value of a kept row left out and a
// partition the FILTER empties counting 0 (COUNT) or unknown (the others); the value and the key
// of MIN_BY and MAX_BY, both read from the kept rows.
TEST_F(WindowRequestTest, FilteredAggregatesOverAWindowOnTrinoGiveDuckDbsRows) {
  const std::string inputs =
      "WITH g := INPUT(BIGINT), id := INPUT(BIGINT), v := INPUT(BIGINT), b := INPUT(BOOLEAN), s "
      ":= INPUT(VARCHAR) SELECT id, ";
  const std::string rows =
      " FOR (g, id, v, b, s) := BIND_VALUES(ARRAY[ROW(1, 1, 10, TRUE, 'a'), ROW(1, 2, "
      "NULL::BIGINT, TRUE, NULL::VARCHAR), ROW(1, 3, 4, FALSE, 'c'), ROW(2, 4, 5, NULL::BOOLEAN, "
      "'d'), ROW(2, 5, 7, FALSE, 'e'), ROW(NULL::BIGINT, 6, 1, TRUE, 'f')]);";
  struct Case {
    const char* selected;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"n := SUM(v) FILTER (WHERE b) OVER (PARTITION BY g), c := COUNT(v) FILTER (WHERE b) OVER "
       "(PARTITION BY g), k := COUNT(*) FILTER (WHERE b) OVER (PARTITION BY g)",
       {"1|10|1|2", "2|10|1|2", "3|10|1|2", "4|NULL|0|0", "5|NULL|0|0", "6|1|1|1"}},
      {"n := AVG(v) FILTER (WHERE b) OVER (PARTITION BY g), c := MIN(v) FILTER (WHERE b) OVER "
       "(PARTITION BY g), k := MAX(v) FILTER (WHERE NOT b) OVER (PARTITION BY g)",
       {"1|10.0|10|4", "2|10.0|10|4", "3|10.0|10|4", "4|NULL|NULL|7", "5|NULL|NULL|7",
        "6|1.0|1|NULL"}},
      {"n := SUM(v) FILTER (WHERE b) OVER (PARTITION BY g ORDER BY id ASC), c := COUNT(*) FILTER "
       "(WHERE b) OVER (PARTITION BY g ORDER BY id ASC), k := COUNT_IF(v > 4) FILTER (WHERE b) "
       "OVER (PARTITION BY g)",
       {"1|10|1|1", "2|10|2|1", "3|10|2|1", "4|NULL|0|NULL", "5|NULL|0|NULL", "6|1|1|0"}},
      {"n := MAX_BY(id, v) FILTER (WHERE b) OVER (PARTITION BY g), c := MIN_BY(s, v) FILTER "
       "(WHERE NOT b) OVER (PARTITION BY g), k := COUNT(DISTINCT v) FILTER (WHERE b) OVER "
       "(PARTITION BY g)",
       {"1|1|c|1", "2|1|c|1", "3|1|c|1", "4|NULL|e|0", "5|NULL|e|0", "6|6|NULL|1"}},
      {"n := BOOL_AND(v > 4) FILTER (WHERE b) OVER (PARTITION BY g), c := ANY_VALUE(s) FILTER "
       "(WHERE NOT b) OVER (PARTITION BY g), k := STDDEV_SAMP(v) FILTER (WHERE id < 5) OVER "
       "(PARTITION BY g)",
       {"1|true|c|4.242640687119285", "2|true|c|4.242640687119285", "3|true|c|4.242640687119285",
        "4|NULL|e|NULL", "5|NULL|e|NULL", "6|false|NULL|NULL"}},
      {"n := AVG(CAST(v AS DECIMAL(10, 2))) FILTER (WHERE b) OVER (PARTITION BY g), c := "
       "AVG(CAST(v AS DECIMAL(38, 2))) FILTER (WHERE b) OVER (PARTITION BY g), k := COUNT(v) "
       "FILTER (WHERE v > 4) OVER ()",
       {"1|10.0|10.0|3", "2|10.0|10.0|3", "3|10.0|10.0|3", "4|NULL|NULL|3", "5|NULL|NULL|3",
        "6|1.0|1.0|3"}},
  };
  for (const Case& c : cases)
    testing_support::expect_trino_rows_at_levels(
        inputs + c.selected + rows,
        "id, CAST(n AS VARCHAR), CAST(c AS VARCHAR), CAST(k AS VARCHAR)", c.rows,
        {"default", "none", "flat_collapsed_opt"}, [](const std::string& sql) {
          EXPECT_EQ(sql.find("FILTER (WHERE"), std::string::npos) << sql;
        });
}

// On the serving runtime a filtered ARRAY_AGG over a window leaves out the rows the FILTER keeps
// out (no NULL in their place) and keeps the NULL values of the rows it keeps; COUNT_IF, which
// the runtime lacks, counts 0 for a partition of NULL conditions and stays NULL only where the
// FILTER leaves no row, as on DuckDB.
TEST_F(WindowRequestTest, FilteredArrayAggAndCountIfOnTheServingRuntimeGiveDuckDbsRows) {
  // The partition, value and condition of each bound id: NULL among each of them.
  testing_support::expect_duckdb_and_serving_rows(
      "WITH id := INPUT(BIGINT), g := CASE WHEN id <= 2 THEN 1 WHEN id = 3 THEN 2 WHEN id <= 5 "
      "THEN 3 END, v := CASE id WHEN 1 THEN 10 WHEN 3 THEN 5 WHEN 4 THEN 7 WHEN 5 THEN 7 WHEN 6 "
      "THEN 1 END, b := CASE WHEN id IN (1, 2, 5, 6) THEN TRUE WHEN id = 4 THEN FALSE END SELECT "
      "id, r := ARRAY_AGG(v) FILTER (WHERE b) OVER (PARTITION BY g), c := COUNT_IF(b) OVER "
      "(PARTITION BY g), f := COUNT_IF(b) FILTER (WHERE v > 5) OVER (PARTITION BY g) FOR id := "
      "BIND_VALUES(ARRAY[1, 2, 3, 4, 5, 6, 7]);",
      {"1|[10, NULL]|2|1", "2|[10, NULL]|2|1", "3|NULL|0|NULL", "4|[7]|1|1", "5|[7]|1|1",
       "6|[1]|1|NULL", "7|[1]|1|NULL"});
  // The runtime's SQL names no COUNT_IF on either emitter.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = testing_support::compile_request(
        kInputs + "SELECT c := COUNT_IF(b) OVER (PARTITION BY g)" + kRows, LanguageEnum::DATAFUSION,
        emitter);
    EXPECT_EQ(sql.find("COUNT_IF"), std::string::npos) << sql;
  }
}

// The counted MAX and MIN over a window on the serving runtime, which has no two-argument MAX or
// MIN, take the frame's values that are there: fewer than asked for alone, NULL for a partition of
// NULLs; a FILTER of two conditions keeps both.
TEST_F(WindowRequestTest, CountedMaxAndMinOverAWindowOnTheServingRuntimeGiveDuckDbsRows) {
  const std::string query =
      "WITH id := INPUT(BIGINT), g := CASE WHEN id <= 2 THEN 1 WHEN id = 3 THEN 2 WHEN id <= 5 "
      "THEN 3 WHEN id = 8 THEN 4 END, v := CASE id WHEN 1 THEN 10 WHEN 3 THEN 5 WHEN 4 THEN 7 WHEN "
      "5 THEN 7 WHEN 6 THEN 1 END, b := CASE WHEN id IN (1, 2, 5, 6) THEN TRUE WHEN id = 4 THEN "
      "FALSE END SELECT id, m := MAX(v, 2) OVER (PARTITION BY g), n := MIN(v, 2) FILTER (WHERE b "
      "OR id = 3) OVER (PARTITION BY g ORDER BY id ASC) FOR id := BIND_VALUES(ARRAY[1, 2, 3, 4, 5, "
      "6, 7, 8]);";
  testing_support::expect_duckdb_and_serving_rows(query, {"1|[10]|[10]", "2|[10]|[10]", "3|[5]|[5]",
                                                          "4|[7, 7]|NULL", "5|[7, 7]|[7]",
                                                          "6|[1]|[1]", "7|[1]|[1]", "8|NULL|NULL"});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql =
        testing_support::compile_request(query, LanguageEnum::DATAFUSION, emitter);
    EXPECT_FALSE(std::regex_search(sql, std::regex(R"(\b(MAX|MIN)\s*\()", std::regex::icase)))
        << sql;
  }
}

// A descending window key without NULLS sorts NULLs last, as DuckDB does, also on the serving
// runtime, which sorts them first in descending order unless told: its SQL, read in its dialect
// and written in DuckDB's, gives DuckDB's rows on both emitters.
TEST_F(WindowRequestTest, DescendingKeysOnTheServingRuntimeSortNullsLast) {
  const std::string query =
      "WITH id := INPUT(BIGINT), g := CASE WHEN id <= 3 THEN 1 WHEN id = 4 THEN 2 END, v := CASE "
      "id WHEN 1 THEN 10 WHEN 3 THEN 5 WHEN 4 THEN 7 WHEN 5 THEN 3 END SELECT id, r := SUM(v) OVER "
      "(PARTITION BY g ORDER BY v DESC), k := ROW_NUMBER() OVER (PARTITION BY g ORDER BY v DESC, "
      "id ASC) FOR id := BIND_VALUES(ARRAY[1, 2, 3, 4, 5, 6]);";
  testing_support::expect_serving_rows_read_into_duckdb(
      query, "id, r, k", {"1|10|1", "2|15|3", "3|15|2", "4|7|1", "5|3|1", "6|3|2"});
}

// IGNORE NULLS on the serving runtime passes over the NULL values of the frame, as on DuckDB, on
// both emitters: bound rows with NULL values first, inside and last in their partition.
TEST_F(WindowRequestTest, IgnoreNullsOnTheServingRuntimeGivesDuckDbsRows) {
  const std::string query =
      "WITH id := INPUT(BIGINT), g := CASE WHEN id <= 4 THEN 1 ELSE 2 END, v := CASE id WHEN 2 "
      "THEN 10 WHEN 4 THEN 7 WHEN 6 THEN 3 END SELECT id, l := LAST_VALUE(v IGNORE NULLS) OVER "
      "(PARTITION BY g ORDER BY id ROWS BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW), f := "
      "FIRST_VALUE(v IGNORE NULLS) OVER (PARTITION BY g ORDER BY id ROWS BETWEEN UNBOUNDED "
      "PRECEDING AND UNBOUNDED FOLLOWING), p := LAG(v IGNORE NULLS) OVER (PARTITION BY g ORDER BY "
      "id), n := LEAD(v IGNORE NULLS) OVER (PARTITION BY g ORDER BY id) FOR id := "
      "BIND_VALUES(ARRAY[1, 2, 3, 4, 5, 6, 7]);";
  testing_support::expect_serving_rows_read_into_duckdb(
      query, "id, l, f, p, n",
      {"1|NULL|10|NULL|10", "2|10|10|NULL|7", "3|10|10|10|7", "4|7|10|10|NULL", "5|NULL|3|NULL|3",
       "6|3|3|NULL|NULL", "7|3|3|3|NULL"});
  // Both emitters place the modifier alike, after the call's parenthesis.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql =
        testing_support::compile_request(query, LanguageEnum::DATAFUSION, emitter);
    EXPECT_FALSE(std::regex_search(sql, std::regex(R"(\bIGNORE NULLS\s*\))"))) << sql;
    EXPECT_TRUE(std::regex_search(sql, std::regex(R"(\)\s*IGNORE NULLS\s+OVER)"))) << sql;
  }
}

// Only Trino's approximate count takes an accuracy: grouped or over a window, filtered or not, the
// request stops at the call on DuckDB, BigQuery and the serving runtime, whose counts take the
// value alone, on both emitters. Trino's FILTER, folded into the value over a window, guards the
// counted value and leaves the accuracy as written.
TEST_F(WindowRequestTest, ApproxDistinctTakesItsAccuracyOnTrinoAlone) {
  const std::string inputs = "WITH g := INPUT(BIGINT), v := INPUT(BIGINT), b := INPUT(BOOLEAN) ";
  const std::string rows = " FOR (g, v, b) := BIND_VALUES(ARRAY[ROW(1, 10, TRUE), ROW(1, 20, "
                           "FALSE), ROW(2, NULL::BIGINT, TRUE)]);";
  const char* const calls[] = {
      "APPROX_DISTINCT(v, 0.1e0) FILTER (WHERE b) OVER ()",
      "APPROX_DISTINCT(v, 0.1e0) FILTER (WHERE b) OVER (PARTITION BY g ORDER BY v)",
      "APPROX_DISTINCT(v, 0.1e0) OVER (PARTITION BY g)",
      "APPROX_DISTINCT(v, 0.1e0) FILTER (WHERE b) GROUP BY g",
  };
  for (const char* call : calls) {
    const std::string query = inputs + "SELECT g, r := " + call + rows;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(call) + (emitter == SqlEmitter::JINJA ? ", templates" : ", tree"));
      for (LanguageEnum language :
           {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
        try {
          const std::string sql = testing_support::compile_request(query, language, emitter);
          ADD_FAILURE() << "compiled for " << shared::member_name(language) << ": " << sql;
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "ARGUMENT-NOT-SUPPORTED-DIALECT") << e.message;
          EXPECT_NE(e.message.find("on Trino only"), std::string::npos) << e.message;
          // At the call, its column counted from 0.
          expect_at(e, inputs.size() + std::string("SELECT g, r := ").size());
        }
      }
      const std::string sql = testing_support::compile_request(query, LanguageEnum::TRINO, emitter);
      EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
      const std::string_view text(call);
      const std::regex accuracy(
          text.find("FILTER") == std::string::npos || text.find("GROUP BY") != std::string::npos
              ? R"re(approx_distinct\("V", (DOUBLE '0\.1'|CAST\('0\.1' AS DOUBLE\))\))re"
              : R"re(approx_distinct\(IF\("B", "V", NULL\), (DOUBLE '0\.1'|CAST\('0\.1' AS DOUBLE\))\))re",
          std::regex::icase);
      EXPECT_TRUE(std::regex_search(sql, accuracy)) << sql;
    }
  }
}

// The aggregate keywords the table above does not call, over a window: the alternative names run
// as their aggregates do; APPROX_PERCENTILE, which no back end computes over a window, is refused
// at the call in its own name, never by the lookup of an internal window name.
TEST_F(WindowRequestTest, EveryAggregateOverAWindowRunsOrIsRefusedInItsOwnName) {
  const Case runs[] = {
      {"ARBITRARY(w) OVER (PARTITION BY g ORDER BY id ASC ROWS BETWEEN CURRENT ROW AND CURRENT "
       "ROW)",
       {"3", "5", "6", "7", "1", "2", "4"}},
      {"ARG_MAX(s, w) OVER (PARTITION BY g)", {"d", "d", "d", "d", "z", "z", "z"}},
      {"ARG_MIN(s, w) OVER (PARTITION BY g)", {"a", "a", "a", "a", "x", "x", "x"}},
  };
  for (const Case& c : runs) {
    SCOPED_TRACE(c.expression);
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < c.values.size(); ++i)
      rows.push_back(std::string(kKeys[i]) + "|" + c.values[i]);
    const std::string query = kInputs + "SELECT g, id, r := " + c.expression + kRows;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
      const std::string sql =
          testing_support::compile_request(query, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(testing_support::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + sql + "\n)"),
                rows)
          << sql;
    }
  }
  const char* const refused[] = {
      "APPROX_PERCENTILE(d, 0.5e0) OVER (PARTITION BY g)",
      "approx_percentile(d, 0.5e0) FILTER (WHERE b) OVER (PARTITION BY g ORDER BY id ASC)",
  };
  const std::string prefix = kInputs + "SELECT g, id, r := ";
  for (const char* call : refused) {
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                    LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
        SCOPED_TRACE(std::string(call) + ", " + std::string(shared::member_name(language)) +
                     (emitter == SqlEmitter::JINJA ? ", templates" : ", tree"));
        try {
          const std::string sql =
              testing_support::compile_request(prefix + call + kRows, language, emitter);
          ADD_FAILURE() << "compiled: " << sql;
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "APPROX-PERCENTILE-NOT-SUPPORTED-DIALECT") << e.message;
          EXPECT_EQ(e.message, "APPROX_PERCENTILE() over a window is not available for any SQL "
                               "dialect; it is an aggregate of GROUP BY only.");
          expect_at(e, prefix.size());
        }
      }
  }
}

// FORMAT writes a window call back as it was written: predicate, NULLS handling, partitions,
// ordering and frame.
TEST_F(WindowRequestTest, WindowCallsFormatAsWritten) {
  const char* expressions[] = {
      "SUM(v) FILTER (WHERE v > 1) OVER (PARTITION BY g ORDER BY id DESC NULLS FIRST ROWS BETWEEN "
      "2 PRECEDING AND CURRENT ROW)",
      "DENSE_RANK() WITHIN (WHERE b) OVER (ORDER BY id)",
      "LAG(v IGNORE NULLS) OVER (ORDER BY id)",
      "COUNT(DISTINCT v) OVER (PARTITION BY g)",
  };
  const std::string expected[] = {
      "SELECT\n    x := SUM(v) FILTER (WHERE v > 1) OVER (\n        PARTITION BY g\n        ORDER "
      "BY id DESC NULLS FIRST\n        ROWS BETWEEN 2 PRECEDING AND CURRENT ROW\n    )\n;",
      "SELECT\n    x := DENSE_RANK() WITHIN (WHERE b) OVER (ORDER BY id)\n;",
      "SELECT\n    x := LAG(v IGNORE NULLS) OVER (ORDER BY id)\n;",
      "SELECT\n    x := COUNT(DISTINCT v) OVER (PARTITION BY g)\n;",
  };
  for (std::size_t i = 0; i < std::size(expressions); ++i) {
    SCOPED_TRACE(expressions[i]);
    const std::string sql =
        testing_support::compile_request(std::string("FORMAT SELECT x := ") + expressions[i] + ";",
                                         LanguageEnum::DUCKDB, SqlEmitter::JINJA);
    EXPECT_EQ(testing_support::duckdb_rows(sql), std::vector<std::string>{expected[i]});
  }
}

} // namespace
} // namespace tarnvale::translator::functions::sql
