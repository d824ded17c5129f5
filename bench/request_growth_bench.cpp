// How compiling grows with the length of a request whose parts are each small: a script of n
// SELECT statements, one BIND_VALUES list of n values, a file of n comment lines, and one flat
// chain of n terms of one operator (+, *, /, ||, AND, OR). Each runs
// through the request entry on both emitters; the complexity fit and the peak resident memory of
// each size show whether the work grows with n (a script of 1,000 statements and 100,000 bound
// values within a few seconds each).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/orchestrator.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/functions/catalogue.h"
#include "shared/context_vars.h"
#include "shared/identity_ctx.h"
#include "shared/logging.h"
#include "shared/request_context.h"
#include "shared/user_context_vars.h"

namespace {

using namespace tarnvale;
using value::Value;

// n statements, each defining two features of its own; every tenth also reads the one before.
std::string script(int n) {
  std::string q;
  for (int i = 0; i < n; ++i) {
    const std::string s = std::to_string(i);
    q += "SELECT a" + s + " := " + s + ", b" + s + " := a" + s + " + 1";
    if (i % 10 == 9)
      q += ", c" + s + " := b" + std::to_string(i - 1) + " * 2";
    q += ";\n";
  }
  return q;
}

std::string bound_values(int n) {
  std::string q = "WITH id := INPUT(BIGINT) SELECT id, twice := id * 2 "
                  "FOR id := BIND_VALUES(ARRAY(";
  for (int i = 0; i < n; ++i)
    q += (i ? ", " : "") + std::to_string(i * 7);
  return q + "));";
}

std::string comments(int n) {
  std::string q;
  for (int i = 0; i < n; ++i)
    q += "-- a comment line of some length, number " + std::to_string(i) + "\n";
  return q + "SELECT x := 1;\n";
}

// One feature, the flat chain `X op X op … op X` of n terms over a bound column.
template <const char* Type, const char* Op, const char* Values> std::string flat_chain(int n) {
  std::string e = "X";
  for (int i = 1; i < n; ++i)
    e += std::string(" ") + Op + " X";
  return std::string("WITH X := INPUT(") + Type + "), R := " + e +
         " SELECT X, R FOR X := BIND_VALUES(ARRAY[" + Values + "]);";
}
constexpr char kBigint[] = "BIGINT", kDouble[] = "DOUBLE", kVarchar[] = "VARCHAR",
               kBoolean[] = "BOOLEAN";
constexpr char kPlus[] = "+", kTimes[] = "*", kDivide[] = "/", kConcat[] = "||", kAnd[] = "AND",
               kOr[] = "OR";
constexpr char kIntegers[] = "1, NULL(BIGINT)", kDoubles[] = "2e0, 0e0, NULL(DOUBLE)",
               kTexts[] = "'a', NULL(VARCHAR)", kBooleans[] = "TRUE, FALSE, NULL(BOOLEAN)";
std::string sum_chain(int n) {
  return flat_chain<kBigint, kPlus, kIntegers>(n);
}
std::string product_chain(int n) {
  return flat_chain<kBigint, kTimes, kIntegers>(n);
}
// Each division carries the text its division by zero stops with, naming its link.
std::string division_chain(int n) {
  return flat_chain<kDouble, kDivide, kDoubles>(n);
}
std::string concat_chain(int n) {
  return flat_chain<kVarchar, kConcat, kTexts>(n);
}
std::string and_chain(int n) {
  return flat_chain<kBoolean, kAnd, kBooleans>(n);
}
std::string or_chain(int n) {
  return flat_chain<kBoolean, kOr, kBooleans>(n);
}

std::shared_ptr<registry::SQLiteRegistryStore> store() {
  static auto s = [] {
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    translator::functions::register_catalogue();
    orchestrator::install_exec_query();
    orchestrator::install_road_stages();
    shared::set_log_capture([](const shared::LogRecord&) {});
    auto dir = std::filesystem::temp_directory_path() / "tarnvale_request_growth_bench";
    std::filesystem::create_directories(dir);
    return std::make_shared<registry::SQLiteRegistryStore>(dir / "registry.db");
  }();
  return s;
}

Value compile(const std::string& text, shared::SqlEmitter emitter) {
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
  return orchestrator::query_tv_helper(request);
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

// range(0): the size; `Tree`: the emitter (templates or syntax tree), a family of its own so that
// the complexity is fitted to one emitter's runs.
template <std::string (*Make)(int), bool Tree> void run(benchmark::State& state) {
  const std::string text = Make(static_cast<int>(state.range(0)));
  const auto emitter = Tree ? shared::SqlEmitter::SQLGLOT : shared::SqlEmitter::JINJA;
  store();
  reset_peak_memory();
  for (auto _ : state)
    benchmark::DoNotOptimize(compile(text, emitter));
  state.SetComplexityN(state.range(0));
  state.counters["peak_rss_MB"] = peak_rss_mb();
}

#define TV_GROWTH(NAME, MAKE, LO, HI)                                                              \
  BENCHMARK(run<MAKE, false>)                                                                      \
      ->Name(#NAME "/templates")                                                                   \
      ->RangeMultiplier(2)                                                                         \
      ->Range(LO, HI)                                                                              \
      ->Complexity()                                                                               \
      ->Unit(benchmark::kMillisecond);                                                             \
  BENCHMARK(run<MAKE, true>)                                                                       \
      ->Name(#NAME "/syntax_tree")                                                                 \
      ->RangeMultiplier(2)                                                                         \
      ->Range(LO, HI)                                                                              \
      ->Complexity()                                                                               \
      ->Unit(benchmark::kMillisecond)

// A script of up to 1,000 statements, up to 100,000 bound values, up to 320,000 comment lines
// (about 15 MB).
TV_GROWTH(Script, script, 125, 1000);
TV_GROWTH(BindValues, bound_values, 12500, 100000);
TV_GROWTH(Comments, comments, 40000, 320000);
// Flat chains of up to 20,000 terms (a chain of one operator is no nesting).
TV_GROWTH(SumChain, sum_chain, 2500, 20000);
TV_GROWTH(ProductChain, product_chain, 2500, 20000);
TV_GROWTH(ConcatChain, concat_chain, 2500, 20000);
// A division is written out with its stop: up to 8,000 links (6.4 MB of SQL).
TV_GROWTH(DivisionChain, division_chain, 1000, 8000);
TV_GROWTH(AndChain, and_chain, 2500, 20000);
TV_GROWTH(OrChain, or_chain, 2500, 20000);

} // namespace

BENCHMARK_MAIN();
