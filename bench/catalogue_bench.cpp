// Registering the whole function catalogue into a fresh registry: the cost of building every
// record from its constants once, as at start-up.
#include <benchmark/benchmark.h>

#include "components/translator/functions/catalogue.h"
#include "datamodel/functions/registry.h"

namespace {

namespace fn = tarnvale::translator::functions;

void BM_RegisterCatalogue(benchmark::State& state) {
  std::size_t records = 0;
  for (auto _ : state) {
    tarnvale::datamodel::FunctionRegistry registry;
    fn::register_catalogue(registry);
    records = registry.functions.size() + registry.operators.size();
    benchmark::DoNotOptimize(records);
  }
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_RegisterCatalogue);

// One module at a time, to see which tables dominate.
void BM_RegisterModule(benchmark::State& state) {
  const auto* module = fn::catalogue_modules()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(module->path));
  for (auto _ : state) {
    tarnvale::datamodel::FunctionRegistry registry;
    fn::register_module(registry, *module);
    benchmark::DoNotOptimize(registry.functions.size());
  }
}
BENCHMARK(BM_RegisterModule)->DenseRange(0, static_cast<int>(fn::catalogue_modules().size()) - 1);

} // namespace

BENCHMARK_MAIN();
