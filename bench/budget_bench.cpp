// How the memory budget stops a runaway request, through the request entry on both emitters,
// with debug records off and on (developer mode, its files written): the time to the stop, the
// peak resident memory, the outcome (a code when it stops) and the debug files left. Shapes:
// - an EXPLAIN of a chain of 4,000 and 8,000 features, all selected, as text and as the document;
// - a 1.5 MB request: coalesce_case nested 15 deep, each level reading the one below twice;
// - 400 RECURSE features and a chain of 2,000 features, all selected, which compile within the
//   budget with debug records off.
// The figures a request should keep: a stop near the budget (512 MB by default) in a few seconds,
// and the same outcome with debug records on as off; a stopped request's debug folder holds its
// own records, not those of the compilations nested in it.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/orchestrator.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/functions/catalogue.h"
#include "shared/config.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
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
    auto dir = std::filesystem::temp_directory_path() / "tarnvale_budget_bench";
    std::filesystem::create_directories(dir);
    return std::make_shared<registry::SQLiteRegistryStore>(dir / "registry.db");
  }();
  return s;
}

double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:"))
      return std::stod(line.substr(6)) / 1024.0;
  return 0;
}

void reset_peak_memory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The request's outcome: "ok" or the code it stops with.
std::string run(const std::string& text, shared::SqlEmitter emitter, bool debug, bool text_only) {
  auto s = store();
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  auto registry_scope = shared::registry_store_scope(Value(s));
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"bench", "bench"}));
  orchestrator::cv_explain_text_only.assign(text_only);
  orchestrator::QueryRequest request;
  request.query = text;
  request.language = shared::LanguageEnum::DUCKDB;
  request.emitter = emitter;
  request.reference = "default";
  request.debug = debug ? "debug" : "off";
  try {
    orchestrator::query_tv_helper(request);
  } catch (const shared::UserException& e) {
    return e.code;
  }
  // An EXPLAIN that stops answers with the error it stopped with.
  const Value failure = orchestrator::cv_explain_failure.get();
  if (failure.is_dict())
    if (const Value* code = failure.as_dict().find("code"); code && code->is_str())
      return code->as_str();
  return "ok";
}

std::string selected_chain(int n, bool explain) {
  std::string q = explain ? "EXPLAIN SELECT f0 := 1" : "SELECT f0 := 1";
  for (int i = 1; i < n; ++i)
    q += ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + 1";
  return q + ";";
}

std::string doubled_coalesce_case(int depth) {
  std::string e = "X";
  for (int i = 0; i < depth; ++i)
    e = "COALESCE(CASE WHEN " + e + " > 0 THEN " + e + " ELSE 0 END, 0)";
  return "WITH X := INPUT(BIGINT), R := " + e + " SELECT R FOR X := BIND_VALUES(ARRAY[1])";
}

std::string recurse_features(int n) {
  std::string q = "SELECT ";
  for (int i = 0; i < n; ++i)
    q += (i ? ", w" : "w") + std::to_string(i) + " := ROW(" + std::to_string(i) +
         " AS n).RECURSE(SELECT prev[n] * 2 AS n MAX_LEVEL 3)";
  return q + ";";
}

enum Shape : int64_t { EXPLAIN_TEXT, EXPLAIN_JSON, COALESCE_CASE, RECURSE, CHAIN };

// Args: shape, n, emitter (0 syntax tree, 1 template), debug records (0 off, 1 on).
void BM_BudgetStop(benchmark::State& state) {
  const int n = static_cast<int>(state.range(1));
  const shared::SqlEmitter emitter =
      state.range(2) ? shared::SqlEmitter::JINJA : shared::SqlEmitter::SQLGLOT;
  const bool debug = state.range(3) != 0;
  std::string text;
  switch (state.range(0)) {
  case EXPLAIN_TEXT:
  case EXPLAIN_JSON:
    text = selected_chain(n, true);
    break;
  case COALESCE_CASE:
    text = doubled_coalesce_case(n);
    break;
  case RECURSE:
    text = recurse_features(n);
    break;
  default:
    text = selected_chain(n, false);
    break;
  }
  const shared::Settings kept = shared::get_settings();
  const auto logs = std::filesystem::temp_directory_path() / "tarnvale_budget_bench_logs";
  std::filesystem::remove_all(logs);
  if (debug) {
    shared::Settings s = kept;
    s.is_dev = true;
    s.debug_log_dir = logs.string();
    shared::set_settings(s);
  }
  store();
  reset_peak_memory();
  std::string outcome;
  for (auto _ : state)
    outcome = run(text, emitter, debug, state.range(0) == EXPLAIN_TEXT);
  std::uintmax_t files = 0, bytes = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(logs, ec))
    if (entry.is_regular_file()) {
      ++files;
      bytes += entry.file_size();
    }
  std::filesystem::remove_all(logs);
  shared::set_settings(kept);
  state.SetLabel(outcome);
  state.counters["peak_rss_MB"] = peak_rss_mb();
  state.counters["request_KB"] = static_cast<double>(text.size()) / 1024.0;
  if (debug) {
    state.counters["debug_files"] = static_cast<double>(files);
    state.counters["debug_files_MB"] = static_cast<double>(bytes) / 1048576.0;
  }
}
BENCHMARK(BM_BudgetStop)
    ->ArgsProduct({{EXPLAIN_TEXT}, {4000, 8000}, {0, 1}, {0}})
    ->ArgsProduct({{EXPLAIN_JSON}, {4000}, {0, 1}, {0}})
    ->ArgsProduct({{COALESCE_CASE}, {15}, {0, 1}, {0, 1}})
    ->ArgsProduct({{RECURSE}, {400}, {0, 1}, {0, 1}})
    ->ArgsProduct({{CHAIN}, {2000}, {0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
