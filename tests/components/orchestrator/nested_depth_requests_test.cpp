// Calls nested 16 deep, and chains of 16 features each reading the one before once: ordinary
// requests whose SQL grows linearly, so that they compile within the size budget on every back
// end and give the rows of the calls written once. A builder that lowers or renders an argument
// twice does that work 2^16 times here and meets the budget's work bound long before the SQL is
// large. The size budget itself counts the bytes of the whole query's SQL on both emitters.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "request_test_support.h"
#include "serving_sql_log_support.h"
#include "shared/config.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {
namespace {

namespace ts = functions::sql::testing_support;
using shared::LanguageEnum;
using shared::SqlEmitter;

class NestedDepth : public ts::CatalogueRequestTest {};

constexpr int kDepth = 16;

// `level` applied `depth` times around X, as the defining expression of R over the bound X.
std::string nested(const std::string& type, const std::string& values,
                   const std::function<std::string(const std::string&)>& level,
                   int depth = kDepth) {
  std::string e = "X";
  for (int i = 0; i < depth; ++i)
    e = level(e);
  return "WITH X := INPUT(" + type + "), R := " + e + " SELECT X, R FOR X := BIND_VALUES(ARRAY[" +
         values + "])";
}

// The chain A_1 ... A_16 of features, each the IF of a comparison of the one before.
std::string compare_chain(const std::string& type, const std::string& values,
                          const std::string& test, const std::string& then) {
  std::string q = "WITH X := INPUT(" + type + "), A_0 := X";
  for (int i = 1; i <= kDepth; ++i)
    q += ", A_" + std::to_string(i) + " := IF(A_" + std::to_string(i - 1) + " " + test + ", " +
         then + ", A_" + std::to_string(i - 1) + ")";
  return q + " SELECT X, A_" + std::to_string(kDepth) + " FOR X := BIND_VALUES(ARRAY[" + values +
         "])";
}

TEST_F(NestedDepth, ComparisonChainsOfSixteenFeaturesGiveTheirRowsOnEveryBackEnd) {
  // Each step adds 1 while the value is positive: 1 reaches 17; 0, -5 and NULL stay.
  std::string chain = "WITH X := INPUT(BIGINT), A_0 := X";
  for (int i = 1; i <= kDepth; ++i)
    chain += ", A_" + std::to_string(i) + " := IF(A_" + std::to_string(i - 1) + " > 0, A_" +
             std::to_string(i - 1) + " + 1, 0)";
  chain += " SELECT X, A_16 FOR X := BIND_VALUES(ARRAY[1, 0, -5, NULL(BIGINT)])";
  // The chain the size budget refused: each step reads X again.
  std::string x_chain = "WITH X := INPUT(BIGINT), A_0 := X";
  for (int i = 1; i <= kDepth; ++i)
    x_chain += ", A_" + std::to_string(i) + " := IF(A_" + std::to_string(i - 1) + " > 0, X + " +
               std::to_string(i) + ", 0)";
  x_chain += " SELECT X, A_16 FOR X := BIND_VALUES(ARRAY[1, -1, NULL(BIGINT)])";
  const std::vector<ts::RequestRowsCase> cases = {
      {chain, {"X", "A_16"}, {"1|17", "0|0", "-5|0", "NULL|0"}},
      {x_chain, {"X", "A_16"}, {"1|17", "-1|0", "NULL|0"}},
      // <> and <= of texts, >= of dates: each step appends or moves while the test holds.
      {compare_chain("VARCHAR", "'a', 'zz', NULL(VARCHAR)", "<> 'x'", "A_0"),
       {"X", "A_16"},
       {"a|a", "zz|zz", "NULL|NULL"}},
      {compare_chain("VARCHAR", "'a', 'zz', NULL(VARCHAR)", "<= 'b'", "A_0 || 'z'"),
       {"X", "A_16"},
       {"a|az", "zz|zz", "NULL|NULL"}},
      {compare_chain("DATE", "DATE '2024-01-01', DATE '2024-12-25', NULL(DATE)",
                     ">= DATE '2024-06-01'", "DATE '2024-05-31'"),
       {"X", "A_16"},
       {"2024-01-01|2024-01-01", "2024-12-25|2024-05-31", "NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_on_serving_in_duckdb(cases);
}

// The families whose builders lowered or rendered their argument twice, 16 deep over a bound
// column with a NULL row, where each back end has a form of them.
TEST_F(NestedDepth, CallsNestedSixteenDeepGiveTheirRows) {
  const std::vector<ts::RequestRowsCase> everywhere = {
      {nested("BIGINT", "1, 0, NULL(BIGINT)",
              [](const std::string& e) { return "IF(" + e + " > 0, X + 1, 0)"; }),
       {"X", "R"},
       {"1|2", "0|0", "NULL|0"}},
      {nested("BIGINT", "3, -3, NULL(BIGINT)",
              [](const std::string& e) { return "MOD(" + e + ", 7) + 1"; }),
       // 3 -> 4 -> 5 -> 6 -> 7 -> 1 ... (period 7); -3 -> -2 -> ... -> 0 -> 1 -> ...
       {"X", "R"},
       {"3|5", "-3|6", "NULL|NULL"}},
      {nested("ARRAY(BIGINT)", "ARRAY[3, 1, 2], ARRAY[]::ARRAY(BIGINT), NULL(ARRAY(BIGINT))",
              [](const std::string& e) { return "ARRAY_SORT(ARRAY_REVERSE(" + e + "))"; }),
       {"R"},
       {"[1, 2, 3]", "[]", "NULL"}},
      {nested("ARRAY(BIGINT)", "ARRAY[3, 1, 3], ARRAY[2]",
              [](const std::string& e) { return "ARRAY_DISTINCT(ARRAY_CONCAT(" + e + ", X))"; }),
       {"R"},
       {"[1, 3]", "[2]"}},
      {nested("ARRAY(BIGINT)", "ARRAY[3, 1, 2], ARRAY[]::ARRAY(BIGINT)",
              [](const std::string& e) {
                return "ARRAY_EXCEPT(ARRAY_INTERSECT(" + e + ", X), ARRAY[2])";
              }),
       {"R"},
       {"[1, 3]", "[]"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(everywhere);
  ts::expect_rows_on_trino_read_into_duckdb(everywhere);
  // DuckDB and Trino have CHR and regular expressions of every kind here.
  const std::vector<ts::RequestRowsCase> duckdb_and_trino = {
      {nested("BIGINT", "65, NULL(BIGINT)",
              [](const std::string& e) { return "CODEPOINT(CHR(" + e + "))"; }),
       {"X", "R"},
       {"65|65", "NULL|NULL"}},
      {nested("VARCHAR", "'a1b22', '', NULL(VARCHAR)",
              [](const std::string& e) { return "REGEX_EXTRACT_ALL(" + e + ", '[0-9]+')[1]"; }),
       {"X", "R"},
       {"a1b22|1", "|NULL", "NULL|NULL"}},
  };
  ts::expect_rows_at_every_level(duckdb_and_trino);
  ts::expect_rows_on_trino_read_into_duckdb(duckdb_and_trino);
  // % of DOUBLE and FACTORIAL: DuckDB, Trino and the serving runtime (BigQuery has no FACTORIAL).
  const std::vector<ts::RequestRowsCase> doubles = {
      {nested("BIGINT", "1, 4, NULL(BIGINT)",
              [](const std::string& e) { return "FACTORIAL((" + e + ") % 3) + 1"; }),
       // 1 -> 2 -> 3 -> 2 -> 3 ...; 4 -> 2 -> 3 -> 2 ...
       {"X", "R"},
       {"1|3", "4|3", "NULL|NULL"}},
      {nested("DOUBLE", "3.5e0, NULL(DOUBLE)",
              [](const std::string& e) { return "((" + e + ") % 7.0e0) + 1.0e0"; }),
       // 3.5 -> 4.5 -> 5.5 -> 6.5 -> 7.5 -> 1.5 -> ... (period 7)
       {"X", "R"},
       {"3.5|5.5", "NULL|NULL"}},
  };
  ts::expect_rows_at_every_level(doubles);
  ts::expect_rows_on_trino_read_into_duckdb(doubles);
  // The serving runtime's parser reads expressions nested some 50 levels at most: the same
  // families 16 deep there, and FACTORIAL and `MOD(e, 7) + 1` alone, each read by its parser as
  // the serving parser test reads the log of these texts.
  const std::vector<ts::RequestRowsCase> serving = {
      doubles[0],
      doubles[1],
      everywhere[1],
      {nested("BIGINT", "0, 1, NULL(BIGINT)",
              [](const std::string& e) { return "FACTORIAL(" + e + ")"; }),
       {"X", "R"},
       {"0|1", "1|1", "NULL|NULL"}},
      {nested("DOUBLE", "3.5e0, -10.25e0, NULL(DOUBLE)",
              [](const std::string& e) { return e + " % 7.0e0"; }),
       {"X", "R"},
       {"3.5|3.5", "-10.25|-3.25", "NULL|NULL"}},
  };
  for (const ts::RequestRowsCase& c : serving) {
    SCOPED_TRACE(c.query);
    ts::expect_serving_rows_read_into_duckdb(c.query, "CAST(q.X AS VARCHAR), CAST(q.R AS VARCHAR)",
                                             c.rows);
  }
}

// A flat chain of one operator is no nesting: 20,000 terms of +, *, ||, AND or OR over a bound
// column compile on both emitters and give the rows of the chain, NULL rows included.
TEST_F(NestedDepth, FlatChainsOfTwentyThousandTermsGiveTheirRows) {
  constexpr int kTerms = 20000;
  // The chain of `term(i)` for i = 1 … kTerms joined by `op`.
  const auto chain = [](const std::string& type, const std::string& op,
                        const std::function<std::string(int)>& term, const std::string& values) {
    std::string e = term(1);
    for (int i = 2; i <= kTerms; ++i)
      e += " " + op + " " + term(i);
    return "WITH X := INPUT(" + type + "), R := " + e + " SELECT X, R FOR X := BIND_VALUES(ARRAY[" +
           values + "])";
  };
  const auto x = [](int) { return std::string("X"); };
  struct Case {
    std::string query;
    std::vector<std::string> rows;
  };
  // The connectives' chains of distinct terms (2,000: each term is three features, and 20,000
  // of them pass the compile memory budget), so that a term lost (the first, the last, one
  // between) changes a row.
  const auto distinct = [](const std::string& op, const std::string& test) {
    std::string e = "X " + test + " 1";
    for (int i = 2; i <= 2000; ++i)
      e += " " + op + " X " + test + " " + std::to_string(i);
    return "WITH X := INPUT(BIGINT), R := " + e +
           " SELECT X, R FOR X := BIND_VALUES(ARRAY[0, 1, 1234, 2000, NULL(BIGINT)])";
  };
  const std::vector<Case> cases = {
      {chain("BIGINT", "+", x, "1, -2, NULL(BIGINT)"), {"-2|-40000", "1|20000", "NULL|NULL"}},
      {chain("BIGINT", "*", x, "1, -1, NULL(BIGINT)"), {"-1|1", "1|1", "NULL|NULL"}},
      {chain("VARCHAR", "||", x, "'a', NULL(VARCHAR)"),
       {"NULL|NULL", "a|" + std::string(kTerms, 'a')}},
      {chain("BOOLEAN", "AND", x, "TRUE, FALSE, NULL(BOOLEAN)"),
       {"true|true", "false|false", "NULL|NULL"}},
      {chain("BOOLEAN", "OR", x, "TRUE, FALSE, NULL(BOOLEAN)"),
       {"true|true", "false|false", "NULL|NULL"}},
      {distinct("AND", "<>"), {"0|true", "1|false", "1234|false", "2000|false", "NULL|NULL"}},
      {distinct("OR", "="), {"0|false", "1|true", "1234|true", "2000|true", "NULL|NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.substr(0, 60));
    std::vector<std::string> rows = ts::rows_on_both_emitters(c.query, "X, R", {"default"});
    std::vector<std::string> expected = c.rows;
    std::ranges::sort(rows);
    std::ranges::sort(expected);
    EXPECT_EQ(rows, expected);
  }
}

// The size budget is of the query's SQL: a request of many small features whose SQL passes the
// budget is refused on both emitters with the budget's code, and compiles with the budget above
// its SQL.
TEST_F(NestedDepth, TheSizeBudgetCountsTheWholeQuerysSql) {
  std::string wide = "WITH X := INPUT(BIGINT) SELECT ";
  for (int i = 0; i < 1000; ++i)
    wide += (i ? ", F_" : "F_") + std::to_string(i) + " := X * " + std::to_string(i) + " + 1";
  wide += " FOR X := BIND_VALUES(ARRAY[1])";
  const shared::Settings kept = shared::get_settings();
  struct Backend {
    LanguageEnum language;
    SqlEmitter emitter;
  };
  for (const Backend be : {Backend{LanguageEnum::DUCKDB, SqlEmitter::JINJA},
                           Backend{LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT},
                           Backend{LanguageEnum::TRINO, SqlEmitter::JINJA},
                           Backend{LanguageEnum::TRINO, SqlEmitter::SQLGLOT},
                           Backend{LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT},
                           Backend{LanguageEnum::DATAFUSION, SqlEmitter::SQLGLOT}}) {
    SCOPED_TRACE(std::string(shared::member_name(be.language)) + " " +
                 std::string(shared::member_name(be.emitter)));
    const std::size_t bytes =
        orchestrator::request_testing::compile(wide, be.emitter, be.language).size();
    ASSERT_GT(bytes, std::size_t{100} << 10);
    // The BigQuery log compiles a text at the other levels as well, whose SQL the narrowed budget
    // is not set for: the text above is kept at the usual budget.
    const orchestrator::request_testing::BigQueryLogPause not_kept;
    shared::Settings small = kept;
    small.max_sql_bytes = std::size_t{100} << 10;
    shared::set_settings(small);
    // The budget is of the query's SQL, and the refusal says so, naming no feature of it.
    try {
      orchestrator::request_testing::compile(wide, be.emitter, be.language);
      ADD_FAILURE() << "compiled within the narrowed budget";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "SQL-SIZE-BUDGET-EXCEEDED");
      EXPECT_TRUE(e.message.starts_with("The SQL of the query, ")) << e.message;
      EXPECT_NE(e.message.find("grows past the size budget of 102400 bytes"), std::string::npos)
          << e.message;
    }
    // Just above the query's SQL, it compiles: the budget is not of some larger count.
    small.max_sql_bytes = bytes + 1024;
    shared::set_settings(small);
    EXPECT_EQ(orchestrator::request_testing::code_of(wide, be.emitter, be.language), "no error");
    shared::set_settings(kept);
  }
}

} // namespace
} // namespace tarnvale::translator
