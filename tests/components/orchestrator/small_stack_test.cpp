// The request entry on host threads with small stacks: deep requests compile as on a large stack
// (the work moves to a stack of known size) instead of crashing the host.
#include <duckdb.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/orchestrator.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "components/translator/inference_rules.h"
#include "datamodel/misc/models.h"
#include "shared/backend_profile.h"
#include "shared/context_vars.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "shared/identity_ctx.h"
#include "shared/request_context.h"
#include "shared/user_context_vars.h"

namespace tarnvale::orchestrator {
namespace {

using value::Value;

// Runs fn to its end on a new thread with the given stack size. The join before returning is what
// lets fn capture the caller's locals by reference. Nothing catches on the new thread, so an
// exception leaving fn ends the process.
void on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // pthread passes only a void*, so the const is cast away here; the thread casts back to the same
  // type and just calls it.
  auto* arg = const_cast<std::function<void()>*>(&fn);
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* a) -> void* {
                  (*static_cast<std::function<void()>*>(a))();
                  return nullptr;
                },
                arg),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Runs sql in a fresh in-memory database and returns its first cell as text. A failed query or a
// row count other than one gives "<error>", and an SQL NULL gives "NULL", so a comparison fails
// with a readable value.
std::string single_value(const std::string& sql) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  EXPECT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
  EXPECT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
  duckdb_result result;
  std::string out = "<error>";
  if (duckdb_query(con, sql.c_str(), &result) == DuckDBSuccess && duckdb_row_count(&result) == 1) {
    char* text = duckdb_value_varchar(&result, 0, 0);
    out = text ? text : "NULL";
    // DuckDB allocates the text and the caller frees it, after out has taken its copy.
    duckdb_free(text);
  }
  // The result is destroyed even when the query failed, since it then holds the error; the
  // connection closes before its database.
  duckdb_destroy_result(&result);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  return out;
}

std::string compile(const std::string& text, shared::BackendEnum backend) {
  // This setup runs once per process, on the stack of whichever thread calls first. The process id
  // in the directory name keeps test processes running at once from sharing a registry file.
  static const auto store = [] {
    translator::functions::register_catalogue();
    install_exec_query();
    auto dir = std::filesystem::temp_directory_path() /
               ("tarnvale_small_stack_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return std::make_shared<registry::SQLiteRegistryStore>(dir / "registry.db");
  }();
  translator::install_inference_rules();
  translator::install_inference_operations();
  const shared::BackendProfile& profile = shared::resolve_backend_profile(backend);
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  // Held in a named variable so that the store stays in scope until the return, past the
  // compilation below.
  auto registry_scope = shared::registry_store_scope(Value(store));
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"u", "p"}));
  QueryRequest request;
  request.query = text;
  request.language = profile.compilation_language();
  request.emitter = profile.compilation_emitter();
  request.reference = "default";
  const Value response = query_tv_helper(request);
  return response.getitem(Value("data"))
      .getitem(Value("default"))
      .getitem(Value("query_sql"))
      .str();
}

// Builds depth nested additions around a final 1, so the value is depth + 1: depth 2 gives "SELECT
// X := (1 + (1 + 1));", which is 3.
std::string nested_sum(int depth) {
  std::string text = "SELECT X := ";
  for (int i = 0; i < depth; ++i)
    text += "(1 + ";
  text += "1";
  text += std::string(static_cast<std::size_t>(depth), ')');
  return text + ";";
}

TEST(SmallHostStack, DeepRequestsCompileOnSmallThreadsAsOnLargeOnes) {
  const std::string text = nested_sum(100);
  for (std::size_t stack : {std::size_t{256} << 10, std::size_t{512} << 10}) {
    SCOPED_TRACE(stack);
    for (auto backend : {shared::BackendEnum::DUCKDB, shared::BackendEnum::JJ_DUCKDB}) {
      SCOPED_TRACE(std::string(shared::member_name(backend)));
      std::string sql;
      on_thread_with_stack(stack, [&] { sql = compile(text, backend); });
      EXPECT_EQ(single_value(sql), "101");
    }
  }
}

// Nesting the engine refuses is refused the same way on a small stack: a coded user error, the
// depth limit's own (the text has no syntax error).
TEST(SmallHostStack, NestingBeyondTheLimitIsACodedErrorOnAnyStack) {
  // One level past the limit: 1,000 open parentheses are accepted and the 1,001st is refused.
  const std::string text = nested_sum(1001);
  for (std::size_t stack : {std::size_t{256} << 10, std::size_t{8} << 20}) {
    SCOPED_TRACE(stack);
    std::string code;
    on_thread_with_stack(stack, [&] {
      // The exception has to be caught on the thread that raised it; only the code is carried out.
      try {
        compile(text, shared::BackendEnum::DUCKDB);
      } catch (const shared::UserException& e) {
        code = e.code;
      }
    });
    // If the text compiled, code would still be empty and this check would fail.
    EXPECT_EQ(code, "QUERY-NESTED-TOO-DEEPLY");
  }
}

// Each way of passing the depth limit is that code at the place the text passes it, on both
// emitters, where a text just inside the limit compiles.
TEST(SmallHostStack, TheDepthLimitHasItsOwnCodeAtThePlaceItIsPassed) {
  const auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += s;
    return out;
  };
  const std::string head = "SELECT X := ";
  struct Case {
    std::string text;
    std::int64_t column; // of the place refused, from 0
  };
  // The head is 12 characters long. "(1 + " takes 5, so the refused parenthesis is at 12 + 5000 =
  // 5012; "ABS(" takes 4 with its parenthesis last, so 12 + 4000 + 3 = 4015.
  const std::vector<Case> cases = {
      // the 1,001st opening parenthesis
      {nested_sum(3000), static_cast<std::int64_t>(head.size() + 1000 * 5)},
      {head + repeat("ABS(", 3000) + "1" + std::string(3000, ')') + ";",
       static_cast<std::int64_t>(head.size() + 1000 * 4 + 3)},
  };
  for (auto backend : {shared::BackendEnum::DUCKDB, shared::BackendEnum::JJ_DUCKDB}) {
    SCOPED_TRACE(std::string(shared::member_name(backend)));
    EXPECT_EQ(single_value(compile(nested_sum(999), backend)), "1000");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text.substr(0, 24));
      try {
        compile(c.text, backend);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "QUERY-NESTED-TOO-DEEPLY") << e.message;
        // Stops the test here, because front() below needs a location that is present and not
        // empty.
        ASSERT_TRUE(e.location && !e.location->empty());
        EXPECT_EQ(e.location->front(), (datamodel::Location{1, c.column}));
      }
    }
  }
}

} // namespace
} // namespace tarnvale::orchestrator
