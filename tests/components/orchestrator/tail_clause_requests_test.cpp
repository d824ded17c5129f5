// The clauses after the feature list (WHERE, ORDER BY, LIMIT, OFFSET) and the keys of a window
// written as literals or expressions rather than feature names, compiled end to end: the rows
// come back in the order the query asks for from both emitters at every optimisation level.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/sqlg/optimization/levels.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"

namespace tarnvale::orchestrator {
namespace {

namespace support = translator::functions::sql::testing_support;
namespace opt = translator::sqlg::optimization;
using shared::LanguageEnum;
using shared::SqlEmitter;

// The rows in the order DuckDB returns them, or the code of the compile error.
std::vector<std::string> ordered_rows(const std::string& query, SqlEmitter emitter,
                                      const std::string& level) {
  try {
    return support::duckdb_rows(
        support::compile_request(query, LanguageEnum::DUCKDB, emitter, level));
  } catch (const shared::UserException& e) {
    return {"compile error: " + e.code};
  }
}

class TailClauseRequests : public support::CatalogueRequestTest {};

struct RowsCase {
  std::string tail; // after the bound rows
  std::vector<std::string> rows;
};

TEST_F(TailClauseRequests, LiteralAndExpressionTermsGiveTheirRowsInOrder) {
  // x is bound to 3, 1, 2; y is ten times x.
  const std::string head = "WITH x := INPUT(BIGINT) SELECT x, y := x * 10 "
                           "FOR x := BIND_VALUES(ARRAY[3, 1, 2]) ";
  const std::vector<RowsCase> cases = {
      // A literal sort term is a constant key: it orders nothing, the next term decides; it is
      // never read as a column position.
      {"ORDER BY 60, x DESC", {"3|30", "2|20", "1|10"}},
      {"ORDER BY 1, x", {"1|10", "2|20", "3|30"}},
      {"ORDER BY 'z' DESC NULLS FIRST, y DESC", {"3|30", "2|20", "1|10"}},
      {"ORDER BY NULL, x", {"1|10", "2|20", "3|30"}},
      {"ORDER BY x, 2", {"1|10", "2|20", "3|30"}},
      {"ORDER BY 60, x DESC LIMIT 2 OFFSET 1", {"2|20", "1|10"}},
      {"ORDER BY x * -1", {"3|30", "2|20", "1|10"}},
      {"ORDER BY x % 3, x", {"3|30", "1|10", "2|20"}},
      {"WHERE TRUE ORDER BY x", {"1|10", "2|20", "3|30"}},
      {"WHERE 1 > 0 ORDER BY x DESC", {"3|30", "2|20", "1|10"}},
      {"WHERE FALSE ORDER BY x", {}},
      {"WHERE x > 1 ORDER BY 60, x LIMIT 1", {"2|20"}},
      {"ORDER BY x LIMIT 0", {}},
  };
  const std::string windows = "WITH x := INPUT(BIGINT) SELECT x, "
                              "r := ROW_NUMBER() OVER (PARTITION BY 1 ORDER BY x DESC), "
                              "s := SUM(x) OVER (PARTITION BY x > 1 ORDER BY x * -1) "
                              "FOR x := BIND_VALUES(ARRAY[3, 1, 2]) ORDER BY 5, x";
  std::vector<std::pair<std::string, std::vector<std::string>>> requests;
  for (const RowsCase& c : cases)
    requests.emplace_back(head + c.tail, c.rows);
  requests.emplace_back(windows, std::vector<std::string>{"1|3|1", "2|2|5", "3|1|3"});
  requests.emplace_back("SELECT f0 := 1 ORDER BY 60", std::vector<std::string>{"1"});
  for (const auto& [query, expected] : requests) {
    SCOPED_TRACE(query);
    EXPECT_EQ(ordered_rows(query, SqlEmitter::JINJA, "default"), expected) << "template emitter";
    for (opt::SqlgOptimizationLevel level : opt::ALL_SQLG_OPTIMIZATION_LEVELS) {
      const std::string name(opt::sqlg_optimization_level_value(level));
      EXPECT_EQ(ordered_rows(query, SqlEmitter::SQLGLOT, name), expected) << name;
    }
  }
}

// A whole number as a sort term orders nothing; where SQL would read it as a column position the
// user is told so at the term, on both emitters, and the rows are those of the constant key.
TEST_F(TailClauseRequests, AWholeNumberSortTermIsNamedAsAConstant) {
  const std::string head = "WITH x := INPUT(BIGINT) SELECT x, y := x * 10 "
                           "FOR x := BIND_VALUES(ARRAY[3, NULL::BIGINT, 2]) ";
  struct Case {
    std::string tail;
    std::vector<std::int64_t> columns; // of the warned terms on line 1, counted from 0
  };
  const auto at = [&](std::size_t offset) {
    return static_cast<std::int64_t>(head.size() + offset);
  };
  const std::vector<Case> cases = {
      {"ORDER BY 2 DESC", {at(9)}},
      {"ORDER BY x, 1", {at(12)}},
      {"ORDER BY 2, 1 LIMIT 2", {at(9), at(12)}},
      {"ORDER BY y DESC", {}},
      {"ORDER BY 'z', x", {}},
      {"ORDER BY x * 2", {}},
  };
  for (const Case& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string query = head + c.tail;
      SCOPED_TRACE(query);
      const value::Value details = support::request_details(query, LanguageEnum::DUCKDB, emitter);
      std::vector<std::int64_t> columns;
      for (const value::Value& w :
           details.as_dict().get(value::Value("warnings"), value::Value::list()).iterate()) {
        if (w.getitem(value::Value("code")) != value::Value("ORDER-BY-CONSTANT-TERM"))
          continue;
        const value::Value at = w.getitem(value::Value("location")).items().at(0);
        EXPECT_EQ(at.getitem(value::Value("line")).as_int(), 1);
        columns.push_back(at.getitem(value::Value("column")).as_int());
        EXPECT_NE(w.getitem(value::Value("message")).str().find("not the position"),
                  std::string::npos);
      }
      EXPECT_EQ(columns, c.columns);
    }
  // The constant key leaves the order to the next term.
  EXPECT_EQ(ordered_rows(head + "ORDER BY 2, x DESC NULLS LAST", SqlEmitter::SQLGLOT, "none"),
            (std::vector<std::string>{"3|30", "2|20", "NULL|NULL"}));
}

// A WHERE condition keeps the rows it holds for, so it is a truth value: a text, a number or a row
// there is refused at the condition on both emitters and for BigQuery before any SQL is written
// (DuckDB would refuse a text only as it runs and read a number as a truth value; BigQuery would
// refuse both as it runs). A BOOLEAN column with a NULL row keeps only its TRUE rows; NULL keeps
// none.
TEST_F(TailClauseRequests, AWhereConditionIsATruthValue) {
  const std::string head = "WITH x := INPUT(BIGINT), s := INPUT(VARCHAR), b := INPUT(BOOLEAN) "
                           "SELECT x FOR (x, s, b) := BIND_VALUES(ARRAY[ROW(1, 'a', TRUE), "
                           "ROW(2, NULL::VARCHAR, NULL::BOOLEAN), ROW(NULL::BIGINT, 'c', FALSE)])";
  const std::vector<std::pair<std::string, std::string>> refused = {
      {" WHERE s", "VARCHAR"},
      {" WHERE x", "BIGINT"},
      {"\nWHERE x + 1 ORDER BY x", "BIGINT"},
      {" WHERE UPPER(s)", "VARCHAR"},
      {" WHERE ROW(x AS k)", "ROW<K BIGINT>"},
  };
  for (const auto& [tail, type] : refused) {
    const std::string query = head + tail;
    SCOPED_TRACE(query);
    for (const auto& [language, emitter] : {std::pair{LanguageEnum::DUCKDB, SqlEmitter::JINJA},
                                            std::pair{LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT},
                                            std::pair{LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT}})
      try {
        support::compile_request(query, language, emitter, "default");
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "QUERY-WHERE-NOT-BOOLEAN");
        EXPECT_EQ(e.message,
                  "The WHERE condition of a query must be a BOOLEAN expression; got " + type + ".");
        ASSERT_TRUE(e.location && !e.location->empty());
        const std::size_t at = query.find("WHERE ") + 6;
        const std::size_t line_start = query.rfind('\n', at);
        EXPECT_EQ(
            e.location->front(),
            (datamodel::Location{line_start == std::string::npos ? 1 : 2,
                                 static_cast<std::int64_t>(
                                     line_start == std::string::npos ? at : at - line_start - 1)}));
      }
  }
  const std::vector<std::pair<std::string, std::vector<std::string>>> kept = {
      {head + " WHERE b", {"1"}},
      {head + " WHERE NOT b", {"NULL"}},
      {head + " WHERE s IS NULL", {"2"}},
      {head + " WHERE NULL", {}},
  };
  for (const auto& [query, expected] : kept) {
    SCOPED_TRACE(query);
    EXPECT_EQ(ordered_rows(query, SqlEmitter::JINJA, "default"), expected) << "template emitter";
    EXPECT_EQ(ordered_rows(query, SqlEmitter::SQLGLOT, "default"), expected) << "syntax tree";
  }
}

} // namespace
} // namespace tarnvale::orchestrator
