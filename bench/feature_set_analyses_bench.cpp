// Growth of the feature-set analyses with the size of the catalogue: 1,000, 10,000 and 100,000
// features in eight tiers (inputs, then features reading two features of the tier below and one
// of the tier below that), with every tenth feature of the upper tiers selected and one in
// twenty an EXTEND, an UNNEST, a TRANSFORM_C or a cast to an array of rows (DuckDB). The closure
// partition walks from all selected features at once, the intermediary analysis visits each
// feature once, and the foldability test visits each feature its start reaches once. The tiers
// and the visited set are ordered sets of names, so the work per feature grows with the log of
// the catalogue's size, and from 10,000 features on by the price of name lookups in tables that
// outgrow the caches (see BM_OrderedMapOfNames of the layering benchmarks).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/translator/closure.h"
#include "components/translator/eval_strategy.h"
#include "components/translator/query_intermediates.h"
#include "datamodel/expr_and_features/classes.h"
#include "shared/context_vars.h"
#include "shared/request_context.h"

namespace {

namespace dm = tarnvale::datamodel;
namespace tr = tarnvale::translator;

constexpr std::int64_t kTiers = 8;

// One request context for the whole program (the analyses record their traces there).
void ensure_context() {
  static auto context = std::make_shared<tarnvale::shared::RequestContext>();
  static tarnvale::shared::ContextScope scope(context);
}

std::string name_of(std::int64_t tier, std::int64_t i) {
  return "T" + std::to_string(tier) + "_" + std::to_string(i);
}

dm::TypePtr rows_type() {
  dm::RowFields fields;
  fields.push_back(dm::RowField("a", dm::scalar_type("BIGINT")));
  return dm::array_type(dm::row_type(std::move(fields)));
}

std::shared_ptr<dm::LocalFeatures> make_catalogue(std::int64_t n) {
  auto lf = std::make_shared<dm::LocalFeatures>();
  lf->set_compilation_target(tarnvale::shared::LanguageEnum::DUCKDB,
                             tarnvale::shared::SqlEmitter::JINJA);
  const std::int64_t width = n / kTiers;
  std::uint64_t seed = 42;
  auto pick = [&](std::int64_t bound) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::int64_t>((seed >> 33) % static_cast<std::uint64_t>(bound));
  };
  auto add = [&](const std::string& name, const std::string& function, dm::Params params,
                 dm::TypePtr type) {
    dm::FeatureFields f;
    f.name = name;
    f.function = function;
    f.params = std::move(params);
    f.feature_type = std::move(type);
    lf->set(name, std::make_shared<dm::Feature>(std::move(f)));
  };
  for (std::int64_t i = 0; i < width; ++i)
    add(name_of(0, i), "INPUT", {}, i % 2 ? rows_type() : dm::scalar_type("BIGINT"));
  const char* kinds[] = {"EXTEND", "UNNEST", "TRANSFORM_C", "CAST"};
  for (std::int64_t t = 1; t < kTiers; ++t)
    for (std::int64_t i = 0; i < width; ++i) {
      dm::Params p;
      const std::string below = name_of(t - 1, pick(width));
      if (i % 20 == 0) {
        const std::string kind = kinds[(i / 20) % 4];
        const char* param = kind == "CAST" ? "expr" : kind == "TRANSFORM_C" ? "from" : "base";
        p.set(param, dm::Expression::Identifier(name_of(0, 2 * pick(width / 2) + 1)));
        add(name_of(t, i), kind, std::move(p), dm::scalar_type("BIGINT"));
        continue;
      }
      p.set("position_0", dm::Expression::Identifier(below));
      p.set("position_1", dm::Expression::Identifier(name_of(t - 1, pick(width))));
      p.set("position_2", dm::Expression::Identifier(name_of(t > 1 ? t - 2 : 0, pick(width))));
      add(name_of(t, i), "ADD", std::move(p), dm::scalar_type("BIGINT"));
    }
  for (std::int64_t t = kTiers / 2; t < kTiers; ++t)
    for (std::int64_t i = 0; i < width; i += 10)
      lf->final_nodes.push_back(name_of(t, i));
  return lf;
}

void per_feature(benchmark::State& state) {
  state.SetComplexityN(state.range(0));
  state.counters["per_feature"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}

void BM_CatalogueClosurePartition(benchmark::State& state) {
  ensure_context();
  auto lf = make_catalogue(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(tr::compute_catalogue_closure_partition(*lf, lf->final_nodes));
  per_feature(state);
}
BENCHMARK(BM_CatalogueClosurePartition)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_IntermediaryAndIsolatedFeatures(benchmark::State& state) {
  ensure_context();
  auto lf = make_catalogue(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(tr::compute_intermediary_and_isolated_features(*lf, std::nullopt));
  per_feature(state);
}
BENCHMARK(BM_IntermediaryAndIsolatedFeatures)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The catalogue's refresh: the partition, then the analysis over its structural closure.
void BM_Refresh(benchmark::State& state) {
  ensure_context();
  auto lf = make_catalogue(state.range(0));
  for (auto _ : state) {
    lf->set_closure(nullptr);
    tr::refresh(*lf);
    benchmark::DoNotOptimize(lf->intermediary_nodes);
  }
  per_feature(state);
}
BENCHMARK(BM_Refresh)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// Foldability of the root of a binary tree of n unnamed features over literals.
void BM_FoldableClosedTree(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  dm::LocalFeatures lf;
  auto name = [](std::int64_t i) { return "UNNAMED_FEATURE_" + std::to_string(i); };
  for (std::int64_t i = 0; i < n; ++i) {
    dm::Params p;
    for (std::int64_t c : {2 * i + 1, 2 * i + 2})
      p.set("position_" + std::to_string(c - 2 * i - 1),
            c < n ? dm::Expression::Identifier(name(c)) : dm::Expression::LiteralBigint(1));
    dm::FeatureFields f;
    f.name = name(i);
    f.function = "ADD";
    f.params = std::move(p);
    lf.set(name(i), std::make_shared<dm::Feature>(std::move(f)));
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(tr::feature_is_foldable_closed(name(0), lf));
  per_feature(state);
}
BENCHMARK(BM_FoldableClosedTree)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
