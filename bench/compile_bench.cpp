// Compiling one request end to end through the request entry, per statement: the examples and a
// generated catalogue of up to 1,000 features (a wide SELECT and a chain of WITH features), with
// both emitters. Beside them, the yardsticks a compile should approach: the SQL library parsing
// and re-rendering the output SQL, and DuckDB preparing it. The 1,000-feature compiles report the
// peak resident memory of their own runs (DuckDB is not loaded before the prepare benches).
#include <benchmark/benchmark.h>
#include <duckdb.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

// DuckDB is loaded on its first call, as in the engine: the compile benches' peak memory is then
// the compile's own, without the pages a loaded but unused library keeps.
#include "components/actions/duckdb_api.h"
#include "components/actions/select_features.h"
#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/orchestrator.h"
#include "components/parser/parser_native.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/functions/catalogue.h"
#include "shared/backend_profile.h"
#include "shared/context_vars.h"
#include "shared/identity_ctx.h"
#include "shared/logging.h"
#include "shared/request_context.h"
#include "shared/user_context_vars.h"
#include "sqltree/generator.h"
#include "sqltree/parser.h"

namespace {

using namespace tarnvale;
using value::Value;

const char* kDemoExample =
    "WITH is_vip := INPUT(BOOLEAN), tier := CASE WHEN is_vip THEN 'vip' END, "
    "points := 40 + 2 * 5 SELECT is_vip, label := COALESCE(tier, 'standard'), "
    "bonus := IF(is_vip, points // 2, 0), in_range := 0 < points <= 100 "
    "FOR is_vip := BIND_VALUES(ARRAY[TRUE, FALSE]);";
const char* kConstantsExample = "WITH is_vip := TRUE, tier := CASE WHEN is_vip THEN 'vip' END "
                                "SELECT x := 1, label := COALESCE(tier, 'standard');";

std::string wide(int n) {
  std::string q = "SELECT ";
  for (int i = 0; i < n; ++i)
    q += (i ? ", f" : "f") + std::to_string(i) + " := COALESCE(" + std::to_string(i) + ", 0)";
  return q + ";";
}

std::string chain(int n) {
  std::string q = "WITH f0 := 1";
  for (int i = 1; i < n; ++i)
    q += ", f" + std::to_string(i) + " := COALESCE(f" + std::to_string(i - 1) + ", " +
         std::to_string(i) + ")";
  return q + " SELECT out := f" + std::to_string(n - 1) + ";";
}

std::shared_ptr<registry::SQLiteRegistryStore> store() {
  static auto s = [] {
    // A fixed threshold for mapping large blocks apart: glibc otherwise raises it to the size of
    // the largest block freed (the parse's node list, ~16 MB at 1,000 features), after which such
    // blocks come from the heap, and each later request of the same size peaked ~18 MB higher
    // than the first (66 -> 85-88 MB; with the threshold fixed 66 -> 70 MB).
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    translator::functions::register_catalogue();
    orchestrator::install_exec_query();
    orchestrator::install_road_stages();
    shared::set_log_capture([](const shared::LogRecord&) {}); // keep warnings off the report
    auto dir = std::filesystem::temp_directory_path() / "tarnvale_compile_bench";
    std::filesystem::create_directories(dir);
    return std::make_shared<registry::SQLiteRegistryStore>(dir / "registry.db");
  }();
  return s;
}

std::string compile(const std::string& text, shared::SqlEmitter emitter,
                    const std::string& optimize = "default") {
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
  request.optimize = optimize;
  Value response = orchestrator::query_tv_helper(request);
  return response.getitem(Value("data"))
      .getitem(Value("default"))
      .getitem(Value("query_sql"))
      .str();
}

// The fastest of a benchmark's repetitions, reported beside their mean and median: on a shared
// machine a run is only ever slowed by what else runs, so the two sides of a ratio are compared
// by their fastest runs as well as their middle ones.
double fastest(const std::vector<double>& runs) {
  return runs.empty() ? 0.0 : *std::min_element(runs.begin(), runs.end());
}

shared::SqlEmitter emitter_of(int64_t i) {
  return i ? shared::SqlEmitter::SQLGLOT : shared::SqlEmitter::JINJA;
}

// The process's peak resident memory in kB: VmHWM, which reset_peak_memory() can lower, else the
// lifetime peak.
double peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:"))
      return std::stod(line.substr(6));
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss);
}

// Each memory figure is its own benchmark's: the free memory earlier benchmarks left is given
// back and the peak starts again from what the process holds now (where the system lets a
// process reset it). `start_rss_MB` is what the process held as the figure started: earlier
// requests leave pages that later ones do not give back.
double start_rss_kb = 0;
void reset_peak_memory() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  start_rss_kb = peak_rss_kb();
}

void peak_memory(benchmark::State& state) {
  state.counters["peak_rss_MB"] = peak_rss_kb() / 1024.0;
  state.counters["start_rss_MB"] = start_rss_kb / 1024.0;
}

// range(0): the example (0 constants, 1 the demo with its FOR binding); range(1): the emitter.
void BM_CompileExample(benchmark::State& state) {
  const char* text = state.range(0) ? kDemoExample : kConstantsExample;
  const auto emitter = emitter_of(state.range(1));
  state.SetLabel(std::string(state.range(0) ? "demo" : "constants") +
                 (state.range(1) ? ", syntax tree" : ", templates"));
  for (auto _ : state)
    benchmark::DoNotOptimize(compile(text, emitter));
}
BENCHMARK(BM_CompileExample)->ArgsProduct({{0, 1}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_CompileWide(benchmark::State& state) {
  const std::string text = wide(static_cast<int>(state.range(0)));
  const auto emitter = emitter_of(state.range(1));
  state.SetLabel(state.range(1) ? "syntax tree" : "templates");
  store();
  reset_peak_memory();
  // One request before the timed ones, as the prepare below is timed on a database that has
  // prepared before: the first request after the reset above takes its pages from the system
  // again, which the peak counts and the steady state does not pay.
  benchmark::DoNotOptimize(compile(text, emitter));
  for (auto _ : state)
    benchmark::DoNotOptimize(compile(text, emitter));
  state.SetComplexityN(state.range(0));
  peak_memory(state);
}
// 10,000 features beside 1,000: the growth a request ten times as wide costs.
BENCHMARK(BM_CompileWide)
    ->ArgsProduct({{10, 100, 300, 1000, 10000}, {0, 1}})
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMillisecond);

// The same request on a store that has not been asked about its names yet, as every request of
// the command line is: the store's cache of answers is emptied before each request.
void BM_CompileWideFreshStore(benchmark::State& state) {
  const std::string text = wide(static_cast<int>(state.range(0)));
  const auto emitter = emitter_of(state.range(1));
  state.SetLabel(state.range(1) ? "syntax tree" : "templates");
  auto s = store();
  for (auto _ : state) {
    state.PauseTiming();
    s->_clear_feature_cache();
    state.ResumeTiming();
    benchmark::DoNotOptimize(compile(text, emitter));
  }
}
BENCHMARK(BM_CompileWideFreshStore)->ArgsProduct({{1000}, {0, 1}})->Unit(benchmark::kMillisecond);

void BM_CompileChain(benchmark::State& state) {
  const std::string text = chain(static_cast<int>(state.range(0)));
  store();
  reset_peak_memory();
  for (auto _ : state)
    benchmark::DoNotOptimize(compile(text, shared::SqlEmitter::SQLGLOT));
  state.SetComplexityN(state.range(0));
  peak_memory(state);
}
BENCHMARK(BM_CompileChain)->RangeMultiplier(10)->Range(10, 1000)->Unit(benchmark::kMillisecond);

// Yardsticks over the compiled SQL of the wide catalogue.
void BM_SqltreeParseAndRender(benchmark::State& state) {
  const std::string sql =
      compile(wide(static_cast<int>(state.range(0))), shared::SqlEmitter::SQLGLOT);
  for (auto _ : state)
    benchmark::DoNotOptimize(sqltree::generate(*sqltree::parse_one(sql, "duckdb"), "duckdb"));
}
BENCHMARK(BM_SqltreeParseAndRender)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// DuckDB's prepare of `sql` on a fresh in-memory database, timed per iteration after one
// untimed prepare (as the compile benches run one request before their timed ones).
void time_prepares(benchmark::State& state, const std::string& sql) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  duckdb_open(nullptr, &db);
  duckdb_connect(db, &con);
  {
    duckdb_prepared_statement first = nullptr;
    duckdb_prepare(con, sql.c_str(), &first);
    duckdb_destroy_prepare(&first);
  }
  for (auto _ : state) {
    duckdb_prepared_statement prepared = nullptr;
    if (duckdb_prepare(con, sql.c_str(), &prepared) != DuckDBSuccess)
      state.SkipWithError(duckdb_prepare_error(prepared));
    duckdb_destroy_prepare(&prepared);
  }
  duckdb_disconnect(&con);
  duckdb_close(&db);
}

void BM_DuckdbPrepare(benchmark::State& state) {
  const std::string sql =
      compile(wide(static_cast<int>(state.range(0))), shared::SqlEmitter::SQLGLOT);
  time_prepares(state, sql);
}
BENCHMARK(BM_DuckdbPrepare)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", fastest)
    ->Unit(benchmark::kMillisecond);

// Three request shapes beside the SQL a person would write for them, prepared by the same
// database: n independent features; a chain of n selected features, each reading the previous
// one; n aggregates of one grouping over bound rows. The compile benches report the size of the
// SQL emitted against the hand-written one; the prepare benches time that hand-written SQL.
enum Shape : int64_t { WIDE, CHAIN, AGGREGATES };

std::string shape_request(int64_t shape, int n) {
  std::string q;
  switch (shape) {
  case WIDE:
    return wide(n);
  case CHAIN:
    q = "SELECT f0 := 1";
    for (int i = 1; i < n; ++i)
      q += ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + 1";
    return q + ";";
  default:
    q = "WITH k := INPUT(BIGINT) SELECT k";
    for (int i = 0; i < n; ++i)
      q += ", a" + std::to_string(i) + " := SUM(k + " + std::to_string(i) + ") GROUP BY k";
    return q + " FOR k := BIND_VALUES(ARRAY[1, 2, 3]);";
  }
}

std::string shape_hand_written(int64_t shape, int n) {
  std::string q;
  switch (shape) {
  case WIDE:
    q = "SELECT ";
    for (int i = 0; i < n; ++i)
      q += (i ? ", COALESCE(" : "COALESCE(") + std::to_string(i) + ", 0) AS f" + std::to_string(i);
    return q;
  case CHAIN:
    q = "WITH c0 AS (SELECT 1 AS f0)";
    for (int i = 1; i < n; ++i)
      q += ", c" + std::to_string(i) + " AS (SELECT *, f" + std::to_string(i - 1) + " + 1 AS f" +
           std::to_string(i) + " FROM c" + std::to_string(i - 1) + ")";
    return q + " SELECT * FROM c" + std::to_string(n - 1);
  default:
    q = "SELECT k";
    for (int i = 0; i < n; ++i)
      q += ", SUM(k + " + std::to_string(i) + ") AS a" + std::to_string(i);
    return q + " FROM (VALUES (1), (2), (3)) AS t(k) GROUP BY k";
  }
}

const char* shape_name(int64_t shape) {
  return shape == WIDE ? "wide" : shape == CHAIN ? "chain" : "aggregates";
}

// The optimisation levels a shape is compiled at: the default, and the fullest, whose library
// step carries a chain's columns as stars and drops what no reader reads.
const char* shape_level(int64_t i) {
  return i ? "flat_collapsed_opt" : "default";
}

// Args: shape, n, emitter, level (0 default, 1 flat_collapsed_opt).
void BM_CompileShape(benchmark::State& state) {
  const int n = static_cast<int>(state.range(1));
  const std::string text = shape_request(state.range(0), n);
  const auto emitter = emitter_of(state.range(2));
  const std::string level = shape_level(state.range(3));
  std::size_t bytes = 0;
  store();
  reset_peak_memory();
  for (auto _ : state) {
    std::string sql = compile(text, emitter, level);
    bytes = sql.size();
    benchmark::DoNotOptimize(sql);
  }
  state.SetLabel(std::string(shape_name(state.range(0))) +
                 (state.range(2) ? ", syntax tree, " : ", templates, ") + level);
  state.counters["sql_KB"] = static_cast<double>(bytes) / 1024.0;
  state.counters["size_vs_hand_written"] =
      static_cast<double>(bytes) /
      static_cast<double>(shape_hand_written(state.range(0), n).size());
  peak_memory(state);
}
// Twice the size at flat_collapsed_opt shows the size growing linearly there.
BENCHMARK(BM_CompileShape)
    ->ArgsProduct({{WIDE}, {1000}, {0, 1}, {0, 1}})
    ->ArgsProduct({{CHAIN}, {300}, {0, 1}, {0, 1}})
    ->ArgsProduct({{CHAIN}, {600}, {0, 1}, {1}})
    ->ArgsProduct({{AGGREGATES}, {200}, {0, 1}, {0, 1}})
    ->ArgsProduct({{AGGREGATES}, {400}, {0, 1}, {1}})
    ->Unit(benchmark::kMillisecond);

// A chain of n selected features at each optimisation level, at two sizes twice apart: how each
// level grows with the number of CTEs. Below flat_collapsed_opt every CTE lists each earlier
// column, so the SQL (`sql_KB`) and the compile with it grow with n * n there.
constexpr const char* kChainLevels[] = {
    "none", "default", "flat", "flat_collapsed", "flat_collapsed_pruned", "flat_collapsed_opt"};

// Args: level (index into kChainLevels), n.
void BM_CompileChainLevel(benchmark::State& state) {
  const int n = static_cast<int>(state.range(1));
  const std::string text = shape_request(CHAIN, n);
  const std::string level = kChainLevels[state.range(0)];
  std::size_t bytes = 0;
  store();
  for (auto _ : state) {
    std::string sql = compile(text, shared::SqlEmitter::SQLGLOT, level);
    bytes = sql.size();
    benchmark::DoNotOptimize(sql);
  }
  state.SetLabel(level);
  state.counters["sql_KB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK(BM_CompileChainLevel)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {150, 300}})
    ->Unit(benchmark::kMillisecond);

// Args: shape, n.
void BM_HandWrittenPrepare(benchmark::State& state) {
  const std::string sql = shape_hand_written(state.range(0), static_cast<int>(state.range(1)));
  time_prepares(state, sql);
  state.SetLabel(shape_name(state.range(0)));
  state.counters["sql_KB"] = static_cast<double>(sql.size()) / 1024.0;
}
BENCHMARK(BM_HandWrittenPrepare)
    ->Args({WIDE, 1000})
    ->Args({CHAIN, 300})
    ->Args({AGGREGATES, 200})
    ->Unit(benchmark::kMillisecond);

// Requests whose size grows one way while a careless compile's SQL grows another: a chain of n
// levels in which each feature reads the one below twice (written into its reader, the formula
// doubles per level); a sum of n terms; n nested CASE expressions. Each reports its SQL's size.
enum Deep : int64_t { DOUBLING, SUM, CASE_NEST };

std::string deep_request(int64_t shape, int n) {
  std::string q;
  switch (shape) {
  case DOUBLING:
    q = "WITH f0 := INPUT(BIGINT)";
    for (int i = 1; i <= n; ++i)
      q += ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + f" +
           std::to_string(i - 1);
    return q + " SELECT f" + std::to_string(n) + " FOR f0 := BIND_VALUES(ARRAY[1, 2]);";
  case SUM:
    q = "SELECT s := 1";
    for (int i = 1; i < n; ++i)
      q += " + 1";
    return q + ";";
  default:
    q = "x";
    for (int i = 1; i <= n; ++i)
      q = "CASE WHEN x > " + std::to_string(i) + " THEN " + q + " ELSE " + std::to_string(i) +
          " END";
    return "WITH x := INPUT(BIGINT) SELECT c := " + q + " FOR x := BIND_VALUES(ARRAY[1, 70]);";
  }
}

// Args: shape, n.
void BM_CompileDeep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(1));
  const std::string text = deep_request(state.range(0), n);
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string sql = compile(text, shared::SqlEmitter::SQLGLOT);
    bytes = sql.size();
    benchmark::DoNotOptimize(sql);
  }
  const int64_t shape = state.range(0);
  state.SetLabel(shape == DOUBLING ? "read twice per level" : shape == SUM ? "sum" : "CASE nest");
  state.counters["sql_KB"] = static_cast<double>(bytes) / 1024.0;
  state.counters["request_KB"] = static_cast<double>(text.size()) / 1024.0;
}
BENCHMARK(BM_CompileDeep)
    ->Args({DOUBLING, 10})
    ->Args({DOUBLING, 20})
    ->Args({DOUBLING, 30})
    ->Args({SUM, 1000})
    ->Args({CASE_NEST, 20})
    ->Args({CASE_NEST, 60})
    ->Unit(benchmark::kMillisecond);
// A sum of 10,000 terms beside the sum of 1,000: the growth of a request ten times as long.
BENCHMARK(BM_CompileDeep)->Args({SUM, 10000})->Iterations(1)->Unit(benchmark::kMillisecond);

// Long expressions inside one feature, timed after the parse: a sum of n literal terms, a sum of
// n reads of one bound input, n nested CASE expressions and n nested COALESCE calls. The parse
// (syntax tree and parse records) is timed alone on the same text and taken off each run, so
// the fitted growth is the compile's own; `parse_ms` shows what was taken off.
enum Long : int64_t { LITERAL_SUM, FEATURE_SUM, CASE_LEVELS, COALESCE_LEVELS };

std::string long_request(int64_t shape, int n) {
  std::string q;
  switch (shape) {
  case LITERAL_SUM:
    return deep_request(SUM, n);
  case FEATURE_SUM:
    q = "WITH f := INPUT(BIGINT) SELECT s := f";
    for (int i = 1; i < n; ++i)
      q += " + f";
    return q + " FOR f := BIND_VALUES(ARRAY[1, 2]);";
  case CASE_LEVELS:
    return deep_request(CASE_NEST, n);
  default:
    q = "x";
    for (int i = 1; i <= n; ++i)
      q = "COALESCE(" + q + ", " + std::to_string(i) + ")";
    return "WITH x := INPUT(BIGINT) SELECT c := " + q +
           " FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CompileLong(benchmark::State& state, int64_t shape) {
  const int n = static_cast<int>(state.range(0));
  const std::string text = long_request(shape, n);
  store();
  double parse = 0;
  for (int i = 0; i < 3; ++i) {
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(parser::parse_query(text));
    const double took = seconds_since(start);
    parse = i ? std::min(parse, took) : took;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::string sql = compile(text, shared::SqlEmitter::SQLGLOT);
    state.SetIterationTime(std::max(seconds_since(start) - parse, 0.0));
    bytes = sql.size();
    benchmark::DoNotOptimize(sql);
  }
  state.SetComplexityN(n);
  state.counters["parse_ms"] = parse * 1000.0;
  state.counters["sql_KB"] = static_cast<double>(bytes) / 1024.0;
}
BENCHMARK_CAPTURE(BM_CompileLong, literal_sum, LITERAL_SUM)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_CompileLong, feature_sum, FEATURE_SUM)
    ->RangeMultiplier(10)
    ->Range(100, 10000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_CompileLong, case_levels, CASE_LEVELS)
    ->Arg(20)
    ->Arg(40)
    ->Arg(80)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(BM_CompileLong, coalesce_levels, COALESCE_LEVELS)
    ->Arg(20)
    ->Arg(40)
    ->Arg(80)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Whole requests on several threads at once, in wall-clock time: 8 threads should finish eight
// times the work of one in about the same time.
void BM_CompileThreads(benchmark::State& state) {
  store();
  const std::string text = wide(100);
  for (auto _ : state)
    benchmark::DoNotOptimize(compile(text, shared::SqlEmitter::SQLGLOT));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompileThreads)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// The FOR-clause binding check of a selection of n features, each reading its own input, all
// inputs bound by one BIND_VALUES binding: the check's cost against the selection's size.
void BM_ForClauseBindingCheck(benchmark::State& state) {
  store();
  const int n = static_cast<int>(state.range(0));
  auto lf = std::make_shared<datamodel::LocalFeatures>();
  std::vector<std::string> inputs, seeds;
  for (int i = 0; i < n; ++i) {
    auto input = std::make_shared<datamodel::Feature>();
    input->name = "I" + std::to_string(i);
    input->function = "INPUT";
    lf->set(input->name, input);
    auto f = std::make_shared<datamodel::Feature>();
    f->name = "F" + std::to_string(i);
    f->function = "ALIAS";
    f->params.set("feature", datamodel::Expression::Identifier(input->name));
    lf->set(f->name, f);
    inputs.push_back(input->name);
    seeds.push_back(f->name);
  }
  auto bind = std::make_shared<datamodel::Feature>();
  bind->name = "B";
  bind->function = "BIND_VALUES";
  bind->params.set("features", datamodel::feature_names_to_expr(inputs));
  bind->params.set("nested", datamodel::Expression::LiteralBoolean(false));
  bind->params.set("scalar", datamodel::Expression::LiteralBoolean(false));
  lf->set("B", bind);
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  for (auto _ : state)
    actions::_validate_for_clause_bindings(*lf, false, seeds, "default");
  state.SetComplexityN(n);
}
BENCHMARK(BM_ForClauseBindingCheck)
    ->RangeMultiplier(10)
    ->Range(10, 10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

BENCHMARK_MAIN();
