// Parsed statements turned into the request's catalogue per second (names resolved, calls
// defined, features registered, comments moved), for statements that grow in their number of
// features. The statements are parsed once, outside the timing.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "components/parser/parser_native.h"
#include "components/translator/antlr.h"
#include "datamodel/functions/registry.h"
#include "shared/context_vars.h"
#include "shared/request_context.h"

namespace {

namespace tr = tarnvale::translator;
using value::Value;

// A chain of WITH features over one input, selected at the end; with a comment per feature.
std::string chain_of(std::int64_t features, bool commented = false) {
  std::string q = "WITH f0 := INPUT(BIGINT)";
  for (std::int64_t i = 1; i < features; ++i)
    q += ",\n  " + (commented ? "-- step " + std::to_string(i) + "\n  " : std::string()) + "f" +
         std::to_string(i) + " := f" + std::to_string(i - 1) + " + " + std::to_string(i);
  return q + "\nSELECT f" + std::to_string(features - 1) + " AS result FOR f0 := BIND_VALUE(1)";
}

// Many inputs, each bound once: the binding rule is checked at every registration.
std::string inputs_of(std::int64_t features) {
  std::string with = "WITH ", select = " SELECT ", bindings = " FOR ";
  for (std::int64_t i = 0; i < features; ++i) {
    const std::string n = std::to_string(i);
    with += (i ? ", i" : "i") + n + " := INPUT(BIGINT)";
    select += (i ? ", i" : "i") + n + " + 1 AS o" + n;
    bindings += (i ? ", i" : "i") + n + " := BIND_VALUE(" + n + ")";
  }
  return with + select + bindings;
}

void add_function(const std::string& name, std::vector<std::string> positions) {
  tarnvale::datamodel::FunctionConfig config{.name = name};
  config.positions = std::move(positions);
  tarnvale::datamodel::get_local_function_registry()->put_function(
      std::make_shared<const tarnvale::datamodel::FunctionConfig>(std::move(config)));
}

void run(benchmark::State& state, const std::string& query) {
  tarnvale::shared::ContextScope scope(std::make_shared<tarnvale::shared::RequestContext>());
  tarnvale::shared::reset_context_vars();
  add_function("ADD", {"left", "right"});
  add_function("INPUT", {"type"});
  add_function("BIND_VALUE", {"value", "features", "nested"});
  auto parsed = tarnvale::parser::parse_actions(query, {});
  if (!parsed.is_success()) {
    state.SkipWithError("the query did not parse");
    return;
  }
  std::size_t features = 0;
  for (auto _ : state) {
    tarnvale::parser::AntlrActions actions = parsed.unwrap();
    auto out = tr::get_feature_details_from_antlr_actions(actions, Value::dict(), false);
    features = out.local_features->size();
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(features));
  state.counters["features"] = static_cast<double>(features);
}

void BM_FeatureDetailsChain(benchmark::State& state) {
  run(state, chain_of(state.range(0)));
}
BENCHMARK(BM_FeatureDetailsChain)->RangeMultiplier(4)->Range(16, 1024);

// Comment attachment is part of the step: each comment finds the parse feature it belongs to.
void BM_FeatureDetailsCommentedChain(benchmark::State& state) {
  run(state, chain_of(state.range(0), true));
}
BENCHMARK(BM_FeatureDetailsCommentedChain)->RangeMultiplier(4)->Range(16, 4096);

void BM_FeatureDetailsInputsAndBindings(benchmark::State& state) {
  run(state, inputs_of(state.range(0)));
}
BENCHMARK(BM_FeatureDetailsInputsAndBindings)->RangeMultiplier(4)->Range(16, 1024);

} // namespace

BENCHMARK_MAIN();
