// Growth of the CTE layout with the size of a compilation: n CTEs registered under their tokens,
// each body reading the one before it through its token and its legacy name, then assembled.
//
// BM_ReplacePlaceholders resolves the assembled text (about 120 bytes a CTE, two keys a CTE):
// one pass over the text whatever the number of keys. The time per byte steps up once the text
// and the key automaton outgrow the caches (between 1,000 and 10,000 CTEs) and stays flat from
// there to 100,000. BM_ReplaceSequentially resolves the same text with one CTE name ending in
// "_", which could run into a token that follows it: those key sets follow the sequence on a
// linked text, each replacement scanning the bytes around its name, so the time grows with the
// text too (a constant factor above the one-pass road). BM_RegisterAndAssemble is the whole
// layout of a fetch:
// placeholders, registrations, dependency order and the assembled text.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "components/translator/cte_layout.h"

namespace {

namespace tr = tarnvale::translator;

constexpr std::string_view kPrefix = "CTE_T7NVXEEK_";

void fill(tr::CteLayout& layout, std::int64_t n, bool trailing_underscore = false) {
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string token = layout.placeholder(kPrefix, i);
    std::string body = "SELECT k, v + " + std::to_string(i) + " AS v";
    if (i > 0)
      body += " FROM " + layout.placeholder(kPrefix, i - 1) + " JOIN CTE_T7NVXEEK_" +
              std::to_string(i - 1) + " USING (k)";
    std::string feature = "FEATURE_" + std::to_string(i);
    if (trailing_underscore && i == 0)
      feature += "_";
    layout.register_cte({.placeholder = token,
                         .body = std::move(body),
                         .depends_on = {token},
                         .feature_name = std::move(feature)});
  }
}

void BM_ReplacePlaceholders(benchmark::State& state) {
  tr::CteLayout layout;
  fill(layout, state.range(0));
  const std::string text = layout.assemble();
  for (auto _ : state)
    benchmark::DoNotOptimize(layout.replace_placeholders(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReplacePlaceholders)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Complexity(benchmark::oN);

void BM_ReplaceSequentially(benchmark::State& state) {
  tr::CteLayout layout;
  fill(layout, state.range(0), true);
  const std::string text = layout.assemble();
  for (auto _ : state)
    benchmark::DoNotOptimize(layout.replace_placeholders(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.SetComplexityN(static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReplaceSequentially)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Complexity(benchmark::oN);

void BM_RegisterAndAssemble(benchmark::State& state) {
  for (auto _ : state) {
    tr::CteLayout layout;
    fill(layout, state.range(0));
    benchmark::DoNotOptimize(layout.assemble_flat());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RegisterAndAssemble)
    ->RangeMultiplier(10)
    ->Range(100, 100000)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
