// Growth of the checks and rewrites around a fetch with the size of the catalogue: 1,000, 10,000
// and 100,000 features.
//
// BM_AggregateGrain: inputs, then tiers of features reading two features of the tier below, with
// every twentieth feature an aggregate grouped by the first input and every tenth feature of the
// upper tiers selected; the WHERE names a selected feature, so every rule passes. The aggregate
// rules walk the dependencies of the selected outputs once for the whole SELECT list (the walks
// share what they learnt), so the work grows with the catalogue, not with its size times the SELECT
// list.
//
// BM_RewriteFeaturesTables: half inputs, half BIND_SQL binders of one input each, every input a
// final node: all binders form one table extraction. The sources leave the catalogue in one
// pass and every walk visits each feature once, so the rewrite is linear in the catalogue; from
// 10,000 features on the tables of names outgrow the caches and each step costs more.
//
// BM_RewriteFeaturesAggFullTable: inputs and aggregates over them, the aggregates spread over a
// hundred groupings of two keys (each written in both key orders); every grouping of two or more
// becomes one AGGREGATE. Each aggregate is looked up, hashed and stored a fixed number of times;
// the time grows with the catalogue (about fifteenfold per tenfold, as the catalogue's maps
// outgrow the caches), never with the catalogue times the number of groupings.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/translator/rewrites/rewrite_features_agg_full_table.h"
#include "components/translator/rewrites/rewrite_features_tables.h"
#include "components/translator/static_analyses/implicit_grouping.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/functions/registry.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/context_vars.h"
#include "shared/request_context.h"

namespace {

namespace dm = tarnvale::datamodel;
namespace tr = tarnvale::translator;
namespace sa = tarnvale::translator::static_analyses;

constexpr std::int64_t kTiers = 6;

void ensure_context() {
  static auto context = std::make_shared<tarnvale::shared::RequestContext>();
  static tarnvale::shared::ContextScope scope(context);
  static const bool registered = [] {
    dm::FunctionConfig sum{.name = "ZB_SUM"};
    sum.category = tarnvale::shared::FunctionCategoryEnum::GROUP_BY__NUMERIC;
    dm::get_local_function_registry()->put_function(
        std::make_shared<const dm::FunctionConfig>(std::move(sum)));
    sa::set_presentation_grain_validator(
        [](dm::LocalFeatures&, const dm::QueryAttributes&, const sa::AggregateGrainOptions&) {});
    return true;
  }();
  (void)registered;
}

std::string name_of(std::int64_t tier, std::int64_t i) {
  return "T" + std::to_string(tier) + "_" + std::to_string(i);
}

dm::FeaturePtr make(const std::string& name, const std::string& function, dm::Params params) {
  dm::FeatureFields f;
  f.name = name;
  f.function = function;
  f.params = std::move(params);
  f.feature_type = dm::scalar_type("BIGINT");
  return std::make_shared<dm::Feature>(std::move(f));
}

struct GrainCase {
  std::shared_ptr<dm::LocalFeatures> lf;
  dm::QueryAttributes query;
};

GrainCase grain_case(std::int64_t n) {
  auto lf = std::make_shared<dm::LocalFeatures>();
  const std::int64_t width = n / kTiers;
  std::uint64_t seed = 7;
  auto pick = [&](std::int64_t bound) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::int64_t>((seed >> 33) % static_cast<std::uint64_t>(bound));
  };
  for (std::int64_t i = 0; i < width; ++i)
    lf->set(name_of(0, i), make(name_of(0, i), "INPUT", {}));
  std::vector<std::string> selected;
  for (std::int64_t t = 1; t < kTiers; ++t)
    for (std::int64_t i = 0; i < width; ++i) {
      dm::Params p;
      const std::string name = name_of(t, i);
      if (i % 20 == 0) {
        p.set("expr", dm::Expression::Identifier(name_of(t - 1, pick(width))));
        p.set("group_by", dm::Expression::IdentifierList({name_of(0, 0)}));
        lf->set(name, make(name, "ZB_SUM", std::move(p)));
      } else {
        p.set("position_0", dm::Expression::Identifier(name_of(t - 1, pick(width))));
        p.set("position_1", dm::Expression::Identifier(name_of(t - 1, pick(width))));
        lf->set(name, make(name, "ZB_ADD", std::move(p)));
      }
      if (t >= 3 && i % 10 == 0)
        selected.push_back(name);
    }
  dm::QueryAttributesFields fields;
  fields.select = dm::Expression::IdentifierList(selected);
  fields.where = dm::Expression::Identifier(selected.back());
  return {lf, dm::QueryAttributes(std::move(fields))};
}

void BM_AggregateGrain(benchmark::State& state) {
  ensure_context();
  GrainCase c = grain_case(state.range(0));
  for (auto _ : state) {
    sa::validate_aggregate_grain(*c.lf, c.query, {.in_transform_u = true});
    benchmark::ClobberMemory();
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AggregateGrain)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

std::shared_ptr<dm::LocalFeatures> binders_case(std::int64_t n) {
  auto lf = std::make_shared<dm::LocalFeatures>();
  for (std::int64_t i = 0; i < n / 2; ++i) {
    const std::string input = "I_" + std::to_string(i);
    lf->set(input, make(input, "INPUT", {}));
    lf->final_nodes.push_back(input);
  }
  for (std::int64_t i = 0; i < n / 2; ++i) {
    const std::string binder = "B_" + std::to_string(i);
    dm::Params p;
    p.set("features", dm::Expression::IdentifierList({"I_" + std::to_string(i)}));
    lf->set(binder, make(binder, "BIND_SQL", std::move(p)));
  }
  return lf;
}

void BM_RewriteFeaturesTables(benchmark::State& state) {
  ensure_context();
  const auto original = binders_case(state.range(0));
  dm::LocalFeaturesPtr lf;
  for (auto _ : state) {
    state.PauseTiming();
    lf.reset(); // the previous copy is freed outside the measured time
    lf = original->clone();
    state.ResumeTiming();
    tr::rewrite_features_tables(*lf, tarnvale::shared::LanguageEnum::DUCKDB);
    benchmark::DoNotOptimize(lf->size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RewriteFeaturesTables)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

std::shared_ptr<dm::LocalFeatures> aggregates_case(std::int64_t n) {
  auto lf = std::make_shared<dm::LocalFeatures>();
  const std::int64_t inputs = std::max<std::int64_t>(n / 10, 2);
  for (std::int64_t i = 0; i < inputs; ++i) {
    const std::string input = "I_" + std::to_string(i);
    lf->set(input, make(input, "INPUT", {}));
  }
  for (std::int64_t i = 0; i < n - inputs; ++i) {
    const std::int64_t g = i % 100;
    std::string a = "I_" + std::to_string(g % inputs);
    std::string b = "I_" + std::to_string((g + 1) % inputs);
    if (i % 2)
      std::swap(a, b);
    dm::Params p;
    p.set("expr", dm::Expression::Identifier("I_" + std::to_string(i % inputs)));
    p.set("group_by", dm::Expression::IdentifierList({a, b}));
    const std::string name = "A_" + std::to_string(i);
    lf->set(name, make(name, "ZB_SUM", std::move(p)));
  }
  return lf;
}

void BM_RewriteFeaturesAggFullTable(benchmark::State& state) {
  ensure_context();
  const auto original = aggregates_case(state.range(0));
  dm::LocalFeaturesPtr lf;
  for (auto _ : state) {
    state.PauseTiming();
    lf.reset();
    lf = original->clone();
    state.ResumeTiming();
    tr::rewrite_features_agg_full_table(*lf);
    benchmark::DoNotOptimize(lf->size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RewriteFeaturesAggFullTable)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace

BENCHMARK_MAIN();
