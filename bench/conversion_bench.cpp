// The constant evaluation and the casts. A request with N EVAL_CONST features makes one nested
// compilation and one DuckDB run whatever N is, so its time grows with the size of the one
// evaluation query; formula analysis is a parse and a listener walk on a memo miss and a lookup on
// a hit. Casts of rows grow with their field count.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/orchestrator.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/rewrites/rewrite_eval_const.h"
#include "shared/context_vars.h"
#include "shared/identity_ctx.h"
#include "shared/logging.h"
#include "shared/request_context.h"
#include "shared/user_context_vars.h"

namespace {

using namespace tarnvale;
using value::Value;

std::shared_ptr<registry::SQLiteRegistryStore> store() {
  static auto s = [] {
    translator::functions::register_catalogue();
    orchestrator::install_exec_query();
    orchestrator::install_road_stages();
    shared::set_log_capture([](const shared::LogRecord&) {});
    auto dir = std::filesystem::temp_directory_path() / "tarnvale_conversion_bench";
    std::filesystem::create_directories(dir);
    return std::make_shared<registry::SQLiteRegistryStore>(dir / "registry.db");
  }();
  return s;
}

std::string compile(const std::string& text, shared::SqlEmitter emitter) {
  auto s = store();
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  auto registry_scope = shared::registry_store_scope(Value(s));
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"bench", "bench"}));
  orchestrator::QueryRequest request;
  request.query = text;
  request.language = shared::LanguageEnum::DUCKDB;
  request.emitter = emitter;
  request.reference = "default";
  return orchestrator::query_tv_helper(request)
      .getitem(Value("data"))
      .getitem(Value("default"))
      .getitem(Value("query_sql"))
      .str();
}

std::string eval_consts(int n) {
  std::string q = "SELECT ";
  for (int i = 0; i < n; ++i)
    q += (i ? ", F" : "F") + std::to_string(i) + " := EVAL_CONST(" + std::to_string(i) +
         " * 2 + 1 AS BIGINT)";
  return q + ";";
}

void BM_EvalConstRequest(benchmark::State& state) {
  const std::string text = eval_consts(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(compile(text, shared::SqlEmitter::JINJA));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EvalConstRequest)->RangeMultiplier(10)->Range(1, 100)->Unit(benchmark::kMillisecond);

std::string formula(int terms) {
  std::string f = "A0";
  for (int i = 1; i < terms; ++i)
    f += " + A" + std::to_string(i);
  return f;
}

// range(1): 0 analyses anew each time (memo emptied), 1 reads the memo.
void BM_FormulaAnalysis(benchmark::State& state) {
  const std::string f = formula(static_cast<int>(state.range(0)));
  const bool hit = state.range(1) != 0;
  state.SetLabel(hit ? "memo hit" : "memo miss");
  translator::_analyze_formula(f);
  for (auto _ : state) {
    if (!hit)
      translator::_formula_memo_clear();
    benchmark::DoNotOptimize(translator::_analyze_formula(f));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FormulaAnalysis)->ArgsProduct({{1, 10, 100, 1000}, {0, 1}});

} // namespace

BENCHMARK_MAIN();
