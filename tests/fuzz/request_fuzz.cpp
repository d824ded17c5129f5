// Fuzz target of the whole request: any text goes through the request entry (query_tv_helper) for
// DuckDB on one of the two emitters, and every query it answers with is read by the embedded
// DuckDB. The request either answers or fails with a coded user error. A finding is a crash, a
// hang, an error that is not a coded user error (an application error, "INTERNAL-ERROR", any
// other exception, a user error without a code), or SQL that DuckDB cannot parse or that holds
// more than one statement. The first byte picks the emitter; the rest is the request text.
#include <duckdb.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unistd.h>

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
#include "value/value.h"

namespace {

using namespace tarnvale;
using value::Value;

[[noreturn]] void finding(const std::string& what, std::string_view query) {
  std::fprintf(stderr, "request finding: %s\nquery: %.*s\n", what.c_str(),
               static_cast<int>(query.size()), query.data());
  std::abort();
}

// The engine as the command line installs it, a registry of the process's own and one DuckDB
// that reads every answer.
struct Engine {
  std::shared_ptr<registry::SQLiteRegistryStore> store;
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;

  Engine() {
    translator::functions::register_catalogue();
    translator::install_closure_operations();
    translator::install_query_dag_operations();
    translator::install_feature_details_operations();
    orchestrator::install_exec_query();
    const auto dir = std::filesystem::temp_directory_path() /
                     ("tarnvale_request_fuzz_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    store = std::make_shared<registry::SQLiteRegistryStore>(dir / "registry.db");
    if (duckdb_open(nullptr, &db) != DuckDBSuccess || duckdb_connect(db, &con) != DuckDBSuccess)
      std::abort();
  }
};

Engine& engine() {
  static Engine e;
  return e;
}

// DuckDB reads `sql` as exactly one statement and prepares it. Only a parse failure or a second
// statement is a finding: a statement DuckDB binds and then refuses (a type it cannot cast, say)
// is the request's own fault, which the run prints.
void check_sql(const std::string& sql, std::string_view query) {
  Engine& e = engine();
  duckdb_extracted_statements statements = nullptr;
  const idx_t count = duckdb_extract_statements(e.con, sql.c_str(), &statements);
  if (count != 1) {
    const char* error = duckdb_extract_statements_error(statements);
    const std::string why =
        count == 0 ? std::string("DuckDB cannot parse the SQL: ") + (error ? error : "(no message)")
                   : std::to_string(count) + " statements in one answer";
    duckdb_destroy_extracted(&statements);
    finding(why + "\n" + sql, query);
  }
  duckdb_prepared_statement prepared = nullptr;
  if (duckdb_prepare_extracted_statement(e.con, statements, 0, &prepared) != DuckDBSuccess) {
    const char* error = duckdb_prepare_error(prepared);
    const std::string text = error ? error : "";
    if (text.starts_with("Parser Error"))
      finding("DuckDB cannot parse the SQL: " + text + "\n" + sql, query);
  }
  duckdb_destroy_prepare(&prepared);
  duckdb_destroy_extracted(&statements);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  Engine& e = engine();
  const shared::SqlEmitter emitter =
      (data[0] & 1) ? shared::SqlEmitter::SQLGLOT : shared::SqlEmitter::JINJA;
  const std::string query(reinterpret_cast<const char*>(data + 1), size - 1);
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  auto registry_scope = shared::registry_store_scope(Value(e.store));
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"fuzz", "fuzz"}));
  orchestrator::QueryRequest request;
  request.query = query;
  request.language = shared::LanguageEnum::DUCKDB;
  request.emitter = emitter;
  request.reference = "default";
  Value response;
  try {
    response = orchestrator::query_tv_helper(request);
  } catch (const shared::UserException& err) {
    if (err.code.empty() || err.code == "INTERNAL-ERROR")
      finding("user error " + err.code + ": " + err.message, query);
    return 0;
  } catch (const shared::ApplicationException& err) {
    finding("ApplicationException " + err.code + ": " + err.message, query);
  } catch (const std::exception& err) {
    finding(std::string("an error escaped the request entry: ") + err.what(), query);
  }
  const Value answer = response.is_dict() ? response.as_dict().get(Value("data")) : Value();
  const Value ns = answer.is_dict() ? answer.as_dict().get(Value("default")) : Value();
  if (!ns.is_dict())
    return 0;
  for (const auto& [key, sql] : ns.as_dict().entries())
    if (key.is_str() && sql.is_str() &&
        (key.as_str() == "query_sql" || key.as_str().starts_with("query_sql_")))
      check_sql(sql.as_str(), query);
  return 0;
}
