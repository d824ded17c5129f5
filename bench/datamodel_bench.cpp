// Growth of the catalogue's deep copy, of recording a closure change and of the registry's JSON
// column text with their size: all should grow linearly (time per item flat as the item count
// grows).
#include <benchmark/benchmark.h>

#include <string>

#include "components/registry/row_mapper.h"
#include "datamodel/expr_and_features/classes.h"

namespace {

using namespace tarnvale;
using value::Value;

// n features in a chain, each carrying the previous one as an unnamed dependency and reaching it
// through a feature literal too, all of one shared type.
datamodel::LocalFeatures make_catalogue(int n) {
  datamodel::LocalFeatures lf;
  datamodel::TypePtr type = datamodel::scalar_type("BIGINT");
  datamodel::FeaturePtr previous;
  for (int i = 0; i < n; ++i) {
    std::string name = "UNNAMED_" + std::to_string(i);
    datamodel::Params params;
    params.set("a", datamodel::Expression::Identifier(name));
    if (previous)
      params.set("f", datamodel::Expression::LiteralFeature(previous));
    auto f = datamodel::create_feature_or_raise(
        datamodel::FeatureFields{.name = name, .function = "ADD", .params = std::move(params)});
    f->feature_type = type;
    if (previous)
      f->unnamed_dependencies = datamodel::FeatureMap{{previous->name, previous}};
    lf.set(name, f);
    previous = f;
  }
  return lf;
}

void BM_CatalogueClone(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  datamodel::LocalFeatures lf = make_catalogue(n);
  for (auto _ : state) {
    auto copy = lf.clone();
    benchmark::DoNotOptimize(copy.get());
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_CatalogueClone)->Arg(100)->Arg(1000)->Arg(10000);

// A partition of n names over the four tiers.
datamodel::ClosurePartitionPtr make_partition(int n, int shift) {
  auto p = std::make_shared<datamodel::ClosurePartition>();
  std::vector<datamodel::FeatureName>* tiers[] = {&p->seeds, &p->direct_deps, &p->indirect_deps,
                                                  &p->unused};
  for (int i = 0; i < n; ++i)
    tiers[(i + shift) % 4]->push_back("F_" + std::to_string(i));
  return p;
}

// Replacing the closure records which names each tier gained and lost and which moved: every
// name of the second partition is in another tier than before.
void BM_SetClosureDelta(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto before = make_partition(n, 0);
  auto after = make_partition(n, 1);
  for (auto _ : state) {
    state.PauseTiming();
    datamodel::LocalFeatures lf;
    lf.set_closure(before, "initial");
    state.ResumeTiming();
    lf.set_closure(after, "rewrite");
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SetClosureDelta)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_JsonColumnRoundTrip(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Value params = Value::dict();
  for (int i = 0; i < n; ++i)
    params.as_dict().set(Value("p" + std::to_string(i)),
                         Value::dict({{"kind", "LITERAL"},
                                      {"type", "DATE"},
                                      {"value", i % 2 ? Value::date({2024, 1, 1 + i % 28})
                                                      : Value::decimal("1.5")}}));
  for (auto _ : state) {
    Value back = registry::json_column_value(registry::json_column_text(params));
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_JsonColumnRoundTrip)->Arg(100)->Arg(1000)->Arg(10000);

// The query-language text of a row of n BIGINT fields, the signature text of a step of a chain of
// EXTENDs: time per field should stay flat.
void BM_SerializeWideRow(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<datamodel::RowField> fields;
  fields.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    fields.emplace_back("s" + std::to_string(i), datamodel::scalar_type("BIGINT"));
  const auto row = std::make_shared<datamodel::RowType>(datamodel::RowFields(std::move(fields)));
  for (auto _ : state)
    benchmark::DoNotOptimize(row->serialize(shared::LanguageEnum::QUELM));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_SerializeWideRow)->Arg(100)->Arg(1600);

} // namespace

BENCHMARK_MAIN();
