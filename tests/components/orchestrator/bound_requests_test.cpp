// Requests with FOR bindings, compiled end to end through the request entry on both emitters and
// run on the embedded DuckDB: the rows of one binder stay together, and the rows of separate
// binders meet in their cross product.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/orchestrator.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/antlr.h"
#include "components/translator/closure.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/query_dag.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/identity_ctx.h"
#include "shared/request_context.h"
#include "shared/user_context_vars.h"

namespace tarnvale::orchestrator {
namespace {

using value::Value;

// The rows of a DuckDB query, each row its cells joined by "|".
std::vector<std::string> duckdb_rows(const std::string& sql) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  EXPECT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
  EXPECT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
  duckdb_result result;
  std::vector<std::string> rows;
  if (duckdb_query(con, sql.c_str(), &result) != DuckDBSuccess) {
    ADD_FAILURE() << duckdb_result_error(&result) << "\n" << sql;
  } else {
    for (idx_t r = 0; r < duckdb_row_count(&result); ++r) {
      std::string row;
      for (idx_t c = 0; c < duckdb_column_count(&result); ++c) {
        char* text = duckdb_value_varchar(&result, c, r);
        row += (c ? "|" : "") + std::string(text ? text : "NULL");
        duckdb_free(text);
      }
      rows.push_back(std::move(row));
    }
  }
  duckdb_destroy_result(&result);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  return rows;
}

class BoundRequestTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    translator::functions::register_catalogue();
    translator::install_closure_operations();
    translator::install_query_dag_operations();
    translator::install_feature_details_operations();
    install_exec_query();
  }
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tv_bound_requests_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The SQL the request answers with.
  std::string compile(const std::string& query, shared::SqlEmitter emitter) {
    auto store = std::make_shared<registry::SQLiteRegistryStore>(dir_ / "registry.db");
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    auto registry_scope = shared::registry_store_scope(Value(store));
    shared::cv_user_context.assign(
        std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"u1", "p1"}));
    QueryRequest request{.query = query,
                         .language = shared::LanguageEnum::DUCKDB,
                         .emitter = emitter,
                         .reference = "default"};
    const Value response = query_tv_helper(request);
    return response.getitem(Value("data"))
        .getitem(Value("default"))
        .getitem(Value("query_sql"))
        .str();
  }

  std::filesystem::path dir_;
};

TEST_F(BoundRequestTest, SeparateBindingsAnswerTheCrossProductOfTheirRows) {
  struct Case {
    const char* label;
    std::string query;
    std::vector<std::string> rows;
  };
  const std::string inputs = "WITH a := INPUT(BIGINT), b := INPUT(BIGINT), c := INPUT(VARCHAR) ";
  const std::string rows_ac = "(a, c) := BIND_VALUES(ARRAY[ROW(1, 'one'), ROW(2, 'two')])";
  const Case cases[] = {
      {"one binder: its rows stay paired",
       inputs + "SELECT a, c FOR " + rows_ac + " ORDER BY a;",
       {"1|one", "2|two"}},
      {"two value bindings",
       inputs + "SELECT a, b, d := a + b FOR CROSS a := BIND_VALUES(ARRAY[1, 2]), "
                "b := BIND_VALUES(ARRAY[10, 20, 30]) ORDER BY a, b;",
       {"1|10|11", "1|20|21", "1|30|31", "2|10|12", "2|20|22", "2|30|32"}},
      {"rows of values and a column binding",
       inputs + "SELECT a, b, c FOR CROSS " + rows_ac +
           ", b := BIND_COLUMNS(y FROM SQL(SELECT * FROM (VALUES (10), (20)) AS t(y))) "
           "ORDER BY a, b;",
       {"1|10|one", "1|20|one", "2|10|two", "2|20|two"}},
      {"a single value beside a value binding, without CROSS",
       inputs + "SELECT a, b FOR a := BIND_VALUE(1), b := BIND_VALUES(ARRAY[10, 20]) ORDER BY b;",
       {"1|10", "1|20"}},
      {"three bindings",
       inputs + "SELECT a, b, c FOR CROSS a := BIND_VALUES(ARRAY[1, 2]), "
                "b := BIND_VALUES(ARRAY[10]), c := BIND_VALUES(ARRAY['x', 'y']) "
                "ORDER BY a, c;",
       {"1|10|x", "1|10|y", "2|10|x", "2|10|y"}},
  };
  for (const auto& c : cases) {
    for (auto emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(c.label) +
                   (emitter == shared::SqlEmitter::JINJA ? " / template" : " / tree"));
      std::string sql;
      try {
        sql = compile(c.query, emitter);
      } catch (const shared::UserException& e) {
        FAIL() << e.code << ": " << e.message;
      } catch (const shared::ApplicationException& e) {
        FAIL() << e.code << ": " << e.message;
      }
      EXPECT_EQ(duckdb_rows(sql), c.rows) << sql;
    }
  }
}

// A query written as a string literal in SQL(...) binds exactly as the same query written bare;
// a literal that holds anything but one query is refused when the request compiles.
TEST_F(BoundRequestTest, QuotedSqlSourceBindsAsTheQueryItHolds) {
  struct Case {
    const char* label;
    std::string source;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"quoted union", "SQL('SELECT 1 AS x UNION ALL SELECT 2')", {"1", "2"}},
      {"bare union", "SQL(SELECT 1 AS x UNION ALL SELECT 2)", {"1", "2"}},
      {"quoted, with a doubled quote inside",
       "SQL('SELECT ''a''''b'' AS x UNION ALL SELECT ''c''')",
       {"a'b", "c"}},
      {"quoted, blanks around", "SQL(  'SELECT 7 AS x'  )", {"7"}},
  };
  for (const auto& c : cases) {
    const std::string query = "WITH v := INPUT(VARCHAR) SELECT v FOR v := BIND_COLUMNS(x FROM " +
                              c.source + ") ORDER BY v;";
    for (auto emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(c.label) +
                   (emitter == shared::SqlEmitter::JINJA ? " / template" : " / tree"));
      std::string sql;
      try {
        sql = compile(query, emitter);
      } catch (const shared::UserException& e) {
        FAIL() << e.code << ": " << e.message;
      }
      EXPECT_EQ(duckdb_rows(sql), c.rows) << sql;
    }
  }
  for (const char* bad : {"SQL('SELECT 1 AS x; SELECT 2')", "SQL('not a query')", "SQL('x')"}) {
    const std::string query =
        std::string("WITH v := INPUT(VARCHAR) SELECT v FOR v := BIND_COLUMNS(x FROM ") + bad + ");";
    for (auto emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(bad);
      try {
        const std::string sql = compile(query, emitter);
        ADD_FAILURE() << "compiled to\n" << sql;
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "BIND-COLUMNS-SQL-PARSE-ERROR") << e.message;
      }
    }
  }
}

} // namespace
} // namespace tarnvale::orchestrator
