// Growth of layering and of the query DAG with the size of the catalogue: 1,000, 10,000 and
// 100,000 features in eight tiers (inputs, then features reading two features of the tier below
// and one of the tier below that), one in forty selected, four isolated, one binding. Each step
// visits every feature and reference a bounded number of times (the isolation step lays the
// graph out once per layer it settles), so the work per feature is flat. What grows from 10,000
// to 100,000 features is the price of one hashed name lookup once the tables outgrow the caches;
// BM_OrderedMapOfNames, which only fills the catalogue's own name-keyed container, shows that
// baseline.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/translator/core.h"
#include "components/translator/query_dag.h"
#include "datamodel/expr_and_features/classes.h"
#include "shared/request_context.h"

namespace {

namespace dm = tarnvale::datamodel;
namespace tr = tarnvale::translator;

constexpr std::int64_t kTiers = 8;

void install_stubs() {
  static bool done = false;
  if (done)
    return;
  done = true;
  // Feature loading and inference are later stages; the catalogue already holds everything.
  auto noop = [](dm::LocalFeatures&, const value::CallArgs&) { return value::Value(); };
  for (const char* op :
       {"load_features", "load_functions_in_local_function_registry", "infer_attributes"})
    dm::register_local_features_operation(op, noop);
  tr::set_intermediary_analysis(
      [](dm::LocalFeatures&, const std::optional<std::vector<std::string>>&) {
        return std::make_pair(std::vector<std::string>{}, std::vector<std::string>{});
      });
}

std::string name_of(std::int64_t tier, std::int64_t i) {
  return "T" + std::to_string(tier) + "_" + std::to_string(i);
}

std::shared_ptr<dm::LocalFeatures> make_catalogue(std::int64_t n) {
  auto lf = std::make_shared<dm::LocalFeatures>();
  const std::int64_t width = n / kTiers;
  std::uint64_t seed = 42;
  auto pick = [&](std::int64_t bound) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::int64_t>((seed >> 33) % static_cast<std::uint64_t>(bound));
  };
  auto add = [&](const std::string& name, const std::string& function, dm::Params params) {
    dm::FeatureFields f;
    f.name = name;
    f.function = function;
    f.params = std::move(params);
    f.feature_type = dm::scalar_type("BIGINT", "customer");
    lf->set(name, std::make_shared<dm::Feature>(std::move(f)));
  };
  for (std::int64_t i = 0; i < width; ++i)
    add(name_of(0, i), "INPUT", {});
  for (std::int64_t t = 1; t < kTiers; ++t)
    for (std::int64_t i = 0; i < width; ++i) {
      dm::Params p;
      p.set("position_0", dm::Expression::Identifier(name_of(t - 1, pick(width))));
      p.set("position_1", dm::Expression::Identifier(name_of(t - 1, pick(width))));
      p.set("position_2", dm::Expression::Identifier(name_of(t > 1 ? t - 2 : 0, pick(width))));
      add(name_of(t, i), "ADD", std::move(p));
    }
  add("BIND", "BIND_VALUES",
      {{"features", dm::Expression::IdentifierList({name_of(0, 0), name_of(0, 1)})}});
  // Every tenth feature of the upper tiers is selected; a few of them are computed alone.
  for (std::int64_t t = kTiers / 2; t < kTiers; ++t)
    for (std::int64_t i = 0; i < width; i += 10 * kTiers / (kTiers / 2))
      lf->final_nodes.push_back(name_of(t, i));
  for (std::int64_t k = 0; k < 4; ++k)
    lf->isolated_features.push_back(name_of(kTiers / 2, k * 10 * kTiers / (kTiers / 2)));
  return lf;
}

void BM_ComputeFeaturesPerLayer(benchmark::State& state) {
  install_stubs();
  auto lf = make_catalogue(state.range(0));
  for (auto _ : state) {
    auto out = tr::compute_features_per_layer(lf->final_nodes, *lf, lf->intermediary_nodes,
                                              lf->isolated_features, nullptr, false);
    benchmark::DoNotOptimize(out);
  }
  state.SetComplexityN(state.range(0));
  state.counters["per_feature"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_ComputeFeaturesPerLayer)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// n names in eight tiers, each reading two names of the tier below.
tr::DependencyMap tiered_graph(std::int64_t n) {
  tr::DependencyMap g;
  std::uint64_t seed = 7;
  for (std::int64_t i = 0; i < n; ++i) {
    std::vector<std::string> deps;
    const std::int64_t tier = i * kTiers / n;
    if (tier > 0)
      for (int d = 0; d < 2; ++d) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        std::int64_t lo = (tier - 1) * n / kTiers, hi = tier * n / kTiers;
        deps.push_back("n" +
                       std::to_string(lo + static_cast<std::int64_t>((seed >> 33) % (hi - lo))));
      }
    g.set("n" + std::to_string(i), deps);
  }
  return g;
}

void BM_TopologicalLayers(benchmark::State& state) {
  tr::DependencyMap g = tiered_graph(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(tr::get_topological_layers(g));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TopologicalLayers)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_OrderedMapOfNames(benchmark::State& state) {
  std::vector<std::string> names;
  for (std::int64_t i = 0; i < state.range(0); ++i)
    names.push_back("n" + std::to_string(i));
  for (auto _ : state) {
    tr::LayerMap m;
    for (const auto& n : names)
      m.set(n, 1);
    benchmark::DoNotOptimize(m);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_OrderedMapOfNames)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The layered graph alone: sort, isolation and plan of the explicit nodes' graph.
void BM_LayerBoundsAndPlan(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  tr::DependencyMap g = tiered_graph(n);
  std::vector<std::string> finals{"n" + std::to_string(n - 1)};
  std::vector<std::string> isolated{"n" + std::to_string(n / 2), "n" + std::to_string(n / 3)};
  for (auto _ : state) {
    auto bounds = tr::compute_layer_bounds(g, finals, isolated);
    auto plan = tr::create_layer_plan(bounds.min_layers, bounds.max_layers_final);
    auto verdict = tr::validate_layer_plan(plan, g, finals, bounds.artificial_deps);
    benchmark::DoNotOptimize(verdict);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_LayerBoundsAndPlan)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Many row sources of bound inputs, each binding one input that a final feature reads. With the
// sources isolated but sharing (second argument 1) they stay together in the first layer, and the
// isolation settles it with one layout: the cost stays that of the bounds without isolation
// (second argument 0), instead of one layer and one layout per source.
void BM_SharedIsolatedSources(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  tr::DependencyMap g;
  std::vector<std::string> sources, inputs;
  for (std::int64_t i = 0; i < n; ++i) {
    sources.push_back("b" + std::to_string(i));
    g.set(sources.back(), {});
  }
  for (std::int64_t i = 0; i < n; ++i) {
    inputs.push_back("i" + std::to_string(i));
    g.set(inputs.back(), {sources[i]});
  }
  g.set("f", inputs);
  for (auto _ : state) {
    auto bounds = state.range(1) ? tr::compute_layer_bounds(g, {"f"}, sources, sources)
                                 : tr::compute_layer_bounds(g, {"f"});
    benchmark::DoNotOptimize(bounds);
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_SharedIsolatedSources)
    ->Args({1000, 0})
    ->Args({10000, 0})
    ->Args({100000, 0})
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({100000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The same sources isolated without sharing: each gets a layer of its own, and every other name of
// its layer waits for it. The isolation's artificial dependencies for this shape number
// n * (n - 1) (each source waits for every earlier source, each reader for every later one), and
// they are part of the bounds returned and recorded, so the cost grows at least with n^2; settling
// the layers as the sort reaches them keeps it there, instead of one layout and one more wait per
// name for every layer (n^3).
void BM_IsolatedSources(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  tr::DependencyMap g;
  std::vector<std::string> sources, inputs;
  for (std::int64_t i = 0; i < n; ++i) {
    sources.push_back("b" + std::to_string(i));
    g.set(sources.back(), {});
  }
  for (std::int64_t i = 0; i < n; ++i) {
    inputs.push_back("i" + std::to_string(i));
    g.set(inputs.back(), {sources[i]});
  }
  g.set("f", inputs);
  for (auto _ : state)
    benchmark::DoNotOptimize(tr::compute_layer_bounds(g, {"f"}, sources));
  state.SetComplexityN(n);
}
BENCHMARK(BM_IsolatedSources)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_QueryDagFullBuild(benchmark::State& state) {
  install_stubs();
  auto lf = make_catalogue(state.range(0));
  for (auto _ : state) {
    auto dag = tr::QueryDag::from_local_features(*lf, {.stage = "final"});
    benchmark::DoNotOptimize(dag);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_QueryDagFullBuild)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
