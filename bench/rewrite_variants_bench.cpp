// The variant machinery's two costs that could grow: what the expression catalogues keep across
// requests, and the variant DAG of a catalogue with many replacement contexts.
//
// BM_ExprCatalogAfterCompiles: 10,000 requests compiled end to end, each with a VARIANT and a
// MACRO call. range(0) = 0: the same request each time; range(0) = 1: each request replaces by a
// literal of its own (new texts every time). The counters are the texts the catalogues alive in
// the process hold before and after the requests (each request's catalogue goes with it, so
// neither form leaves any), and what the process's resident memory grew by over them.
//
// BM_VariantDag: a chain of 1,000 features f0 .. f999 (each f_i := f_{i-1} + 1, and h := 0 beside
// them) and a chain of range(0) VARIANTs V1 .. Vk (V_j varies V_{j-1}), all selected with f999.
// An odd V_j replaces f_{10 j - 1} by the literal j, an even one replaces h, which the chain does
// not use. Each VARIANT is one context, under which the traversal reaches every feature below it
// (down to the replaced one): "nodes_before" grows as features times contexts. Decluttering
// merges the copies that compute what the plain feature computes, so the even VARIANTs' copies
// all merge into the plain features and "nodes_after" keeps only the odd ones' copies.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/orchestrator.h"
#include "components/parser/parser_native.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/antlr.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/rewrites/rewrite_variants.h"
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
    auto dir = std::filesystem::temp_directory_path() / "tarnvale_variants_bench";
    std::filesystem::create_directories(dir);
    return std::make_shared<registry::SQLiteRegistryStore>(dir / "registry.db");
  }();
  return s;
}

void compile(const std::string& text) {
  auto s = store();
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  auto registry_scope = shared::registry_store_scope(Value(s));
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"bench", "bench"}));
  orchestrator::QueryRequest request;
  request.query = text;
  request.language = shared::LanguageEnum::DUCKDB;
  request.emitter = shared::SqlEmitter::SQLGLOT;
  request.reference = "default";
  benchmark::DoNotOptimize(orchestrator::query_tv_helper(request));
}

std::string variant_request(int literal) {
  return "WITH a := 1, b := a + 1, c := b * 10, v := VARIANT(c REPLACING a WITH " +
         std::to_string(literal) + "), m := MACRO(c USING a) SELECT c, v, x := m(7);";
}

// The process's resident memory in kB (VmRSS), 0 where the system does not say.
double rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:"))
      return std::stod(line.substr(6));
  return 0;
}

void BM_ExprCatalogAfterCompiles(benchmark::State& state) {
  constexpr int kCompiles = 10000;
  const bool distinct = state.range(0) != 0;
  compile(variant_request(-1)); // start-up texts out of the count
  const double before = static_cast<double>(translator::expr_catalog_size());
  const double rss_before = rss_kb();
  for (auto _ : state)
    for (int i = 0; i < kCompiles; ++i)
      compile(variant_request(distinct ? i : 5));
  const double after = static_cast<double>(translator::expr_catalog_size());
  state.counters["entries_before"] = before;
  state.counters["entries_after"] = after;
  state.counters["entries_per_compile"] = (after - before) / kCompiles;
  state.counters["rss_growth_kB"] = rss_kb() - rss_before;
}
BENCHMARK(BM_ExprCatalogAfterCompiles)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

std::string dag_request(int variants) {
  std::string q = "WITH h := 0, f0 := 1";
  for (int i = 1; i < 1000; ++i)
    q += ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + 1";
  std::string select = " SELECT f999";
  for (int j = 1; j <= variants; ++j) {
    const std::string base = j == 1 ? "f999" : "V" + std::to_string(j - 1);
    const std::string origin = j % 2 ? "f" + std::to_string(10 * j - 1) : std::string("h");
    q += ", V" + std::to_string(j) + " := VARIANT(" + base + " REPLACING " + origin + " WITH " +
         std::to_string(j) + ")";
    select += ", V" + std::to_string(j);
  }
  return q + select + ";";
}

void BM_VariantDag(benchmark::State& state) {
  store();
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  const int variants = static_cast<int>(state.range(0));
  auto parsed = parser::parse_actions(dag_request(variants), {});
  parser::AntlrActions actions = parsed.unwrap();
  auto lf = translator::get_feature_details_from_antlr_actions(actions, Value::dict(), true)
                .local_features;
  std::vector<std::string> final_nodes = {"f999"};
  for (int j = 1; j <= variants; ++j)
    final_nodes.push_back("V" + std::to_string(j));
  lf->set_final_nodes(final_nodes);
  std::size_t after = 0;
  for (auto _ : state)
    after = translator::dag_with_variants(*lf).size();
  state.counters["features"] = static_cast<double>(lf->size());
  state.counters["nodes_after"] = static_cast<double>(after);
  // The nodes before merging: every (feature, context) pair the traversal reaches.
  std::size_t before = 0;
  for (const auto& [name, entry] : translator::dag_with_variants(*lf))
    before += 1 + (entry.equivalent_nodes ? entry.equivalent_nodes->size() : 0);
  state.counters["nodes_before"] = static_cast<double>(before);
}
BENCHMARK(BM_VariantDag)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
