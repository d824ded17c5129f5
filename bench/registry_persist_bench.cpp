// CREATE FEATURES of n separate features through the request entry, each run on a new SQLite
// registry: the request compiles the definitions, writes two rows per feature and commits. The
// write pass compares only the rows that may have changed, so the whole request stays linear in
// n; the OR REPLACE runs write the same n features over a registry that already holds them, each
// replaced feature's readers found in one pass over the registry, so that they stay linear too.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/orchestrator.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/functions/catalogue.h"
#include "shared/backend_profile.h"
#include "shared/context_vars.h"
#include "shared/identity_ctx.h"
#include "shared/logging.h"
#include "shared/request_context.h"
#include "shared/user_context_vars.h"

namespace {

using namespace tarnvale;
using value::Value;

std::string create_features(std::int64_t n, bool replace) {
  std::string q = replace ? "CREATE OR REPLACE FEATURES IN tv.shop AS SELECT "
                          : "CREATE FEATURES IN tv.shop AS SELECT ";
  q += "customer_id := INPUT(BIGINT)";
  for (std::int64_t i = 0; i < n; ++i)
    q += ", f" + std::to_string(i) + " := customer_id * " + std::to_string(i + 1);
  return q + ";";
}

std::filesystem::path bench_dir() {
  static const std::filesystem::path dir = [] {
    translator::functions::register_catalogue();
    orchestrator::install_exec_query();
    shared::set_log_capture([](const shared::LogRecord&) {}); // keep warnings off the report
    auto d = std::filesystem::temp_directory_path() /
             ("tarnvale_persist_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

std::shared_ptr<registry::SQLiteRegistryStore> fresh_store() {
  const auto path = bench_dir() / "registry.db";
  for (const char* suffix : {"", "-wal", "-shm"})
    std::filesystem::remove(path.string() + suffix);
  return std::make_shared<registry::SQLiteRegistryStore>(path);
}

Value run(const std::shared_ptr<registry::SQLiteRegistryStore>& store, const std::string& text) {
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  auto registry_scope = shared::registry_store_scope(Value(store));
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"bench", "bench"}));
  orchestrator::QueryRequest request;
  request.query = text;
  request.language = shared::LanguageEnum::DUCKDB;
  request.emitter = shared::SqlEmitter::JINJA;
  request.reference = "default";
  return orchestrator::query_tv_helper(request);
}

// range(0): features; range(1): 1 writes them over a registry that holds them (OR REPLACE).
void BM_CreateFeatures(benchmark::State& state) {
  const bool replace = state.range(1) != 0;
  const std::string create = create_features(state.range(0), false);
  const std::string text = create_features(state.range(0), replace);
  for (auto _ : state) {
    state.PauseTiming();
    auto store = fresh_store();
    if (replace)
      run(store, create);
    state.ResumeTiming();
    benchmark::DoNotOptimize(run(store, text));
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CreateFeatures)
    ->ArgsProduct({{100, 1000, 4000}, {0}})
    ->ArgsProduct({{750, 1500, 3000}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
