// Requests compiled end to end through the request entry for every back end and both emitters:
// the DuckDB SQL runs on the embedded DuckDB with the expected rows, the SQL of the other back ends
// is read back by the SQL library in its dialect.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/orchestrator.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "components/translator/inference_rules.h"
#include "shared/backend_profile.h"
#include "shared/context_vars.h"
#include "shared/enums.h"
#include "shared/identity_ctx.h"
#include "shared/request_context.h"
#include "shared/user_context_vars.h"
#include "sqltree/parser.h"
#include "value/unicode.h"

namespace tarnvale::orchestrator {
namespace {

using value::Value;

std::vector<std::vector<std::string>> rows_of(const std::string& sql) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  EXPECT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
  EXPECT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
  duckdb_result result;
  std::vector<std::vector<std::string>> rows;
  if (duckdb_query(con, sql.c_str(), &result) != DuckDBSuccess) {
    ADD_FAILURE() << sql << ": " << duckdb_result_error(&result);
  } else {
    for (idx_t r = 0; r < duckdb_row_count(&result); ++r) {
      std::vector<std::string> row;
      for (idx_t c = 0; c < duckdb_column_count(&result); ++c) {
        char* text = duckdb_value_varchar(&result, c, r);
        row.push_back(text ? text : "NULL");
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

// The answer of the request entry: the records of the client response.
Value answer_of(const std::string& text, shared::BackendEnum backend) {
  static const auto store = [] {
    translator::functions::register_catalogue();
    install_exec_query();
    auto dir =
        std::filesystem::temp_directory_path() / ("tarnvale_e2e_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return std::make_shared<registry::SQLiteRegistryStore>(dir / "registry.db");
  }();
  // Other suites of this program swap the inference rules and put back what they found.
  translator::install_inference_rules();
  translator::install_inference_operations();
  const shared::BackendProfile& profile = shared::resolve_backend_profile(backend);
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  auto registry_scope = shared::registry_store_scope(Value(store));
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"u", "p"}));
  QueryRequest request;
  request.query = text;
  request.language = profile.compilation_language();
  request.emitter = profile.compilation_emitter();
  request.reference = "default";
  const Value response = query_tv_helper(request);
  return response.getitem(Value("data")).getitem(Value("default"));
}

std::string compile(const std::string& text, shared::BackendEnum backend) {
  return answer_of(text, backend).getitem(Value("query_sql")).str();
}

// The SQL of every SELECT statement of a script in statement order: the first under
// "query_sql", each later one under that key with a suffix.
std::vector<std::string> compile_script(const std::string& text, shared::BackendEnum backend) {
  std::vector<std::string> out;
  for (const auto& [key, sql] : answer_of(text, backend).as_dict().entries())
    if (key.as_str() == "query_sql" || key.as_str().starts_with("query_sql_"))
      out.push_back(sql.str());
  return out;
}

TEST(EndToEnd, SelectionsCompileForEveryBackEndAndRunOnDuckDb) {
  struct Case {
    std::string text;
    std::vector<std::vector<std::string>> rows;
  };
  const Case cases[] = {
      {"SELECT x := 1;", {{"1"}}},
      {"WITH v := TRUE, w := FALSE SELECT a := COALESCE(CASE WHEN v THEN 'vip' END, 'std'), "
       "b := COALESCE(CASE WHEN w THEN 'vip' END, 'std');",
       {{"vip", "std"}}},
      // An input bound by a FOR over BIND_VALUES: one row per bound value.
      {"WITH is_vip := INPUT(BOOLEAN), tier := CASE WHEN is_vip THEN 'vip' END "
       "SELECT is_vip, label := COALESCE(tier, 'standard') "
       "FOR is_vip := BIND_VALUES(ARRAY[TRUE, FALSE]);",
       {{"false", "standard"}, {"true", "vip"}}},
      // A doubled quote in a text literal is one quote of the value, through both emitters.
      {"SELECT a := 'it''s', b := '''';", {{"it's", "'"}}},
      // Names that read like the parser's node identities are the user's names.
      {"WITH id_customer := 41 SELECT id_user := id_customer + 1;", {{"42"}}},
      {"SELECT 1 AS id_user, ID_ABCDEFGH := 2;", {{"1", "2"}}},
  };
  using shared::BackendEnum;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (BackendEnum backend : {BackendEnum::DUCKDB, BackendEnum::JJ_DUCKDB}) {
      SCOPED_TRACE(std::string(shared::member_name(backend)));
      const std::string sql = compile(c.text, backend);
      EXPECT_NE(sql.find("/* START_OF_QUERY reference: default */"), std::string::npos) << sql;
      auto rows = rows_of(sql);
      std::sort(rows.begin(), rows.end()); // the bound rows come in no fixed order
      EXPECT_EQ(rows, c.rows);
    }
    for (BackendEnum backend : {BackendEnum::TRINO, BackendEnum::BIGQUERY, BackendEnum::SERVING}) {
      SCOPED_TRACE(std::string(shared::member_name(backend)));
      const std::string sql = compile(c.text, backend);
      const std::string dialect = value::str_lower(std::string(shared::get_sqlglot_name(
          shared::resolve_backend_profile(backend).compilation_language())));
      EXPECT_NO_THROW(sqltree::parse_one(sql, dialect)) << sql;
    }
  }
}

// Each SELECT statement of a script is compiled on its own, a later one using what an earlier one
// defined; a transaction around them changes nothing.
TEST(EndToEnd, EachSelectOfAScriptCompilesToItsOwnQuery) {
  using shared::BackendEnum;
  for (const std::string text : {"SELECT a := 1; SELECT b := a + 1, c := 'x';",
                                 "START TRANSACTION; SELECT a := 1; SELECT b := a + 1, c := 'x'; "
                                 "COMMIT;"}) {
    SCOPED_TRACE(text);
    for (BackendEnum backend : {BackendEnum::DUCKDB, BackendEnum::JJ_DUCKDB}) {
      SCOPED_TRACE(std::string(shared::member_name(backend)));
      const auto queries = compile_script(text, backend);
      ASSERT_EQ(queries.size(), 2u);
      EXPECT_EQ(rows_of(queries[0]), (std::vector<std::vector<std::string>>{{"1"}}));
      EXPECT_EQ(rows_of(queries[1]), (std::vector<std::vector<std::string>>{{"2", "x"}}));
    }
    const auto trino = compile_script(text, BackendEnum::TRINO);
    ASSERT_EQ(trino.size(), 2u);
    for (const auto& sql : trino)
      EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
  }
}

} // namespace
} // namespace tarnvale::orchestrator
