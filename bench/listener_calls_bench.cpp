// Function calls parsed to actions per second, as their argument lists, clause lists and chains
// grow: the listener's call rules read each argument, clause and chain step once, so the cost per
// byte of query text stays flat.
#include "components/parser/parser_native.h"
#include "shared/request_context.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using tarnvale::parser::ParserOpts;

std::string list_of(std::int64_t n, const std::string& prefix, const std::string& suffix = "") {
  std::string out;
  for (std::int64_t i = 0; i < n; ++i)
    out += (i ? ", " : "") + prefix + std::to_string(i) + suffix;
  return out;
}

// One select list of call forms whose argument, clause and input lists have `n` entries each.
std::string calls_of(std::int64_t n) {
  std::string cases, chain = "B";
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    cases += " WHEN C" + k + " THEN " + k;
    chain += (i % 3 == 0 ? "." : i % 3 == 1 ? "->" : "|>") + std::string("F") + k + "(A" + k + ")";
  }
  return "SELECT F(" + list_of(n, "A") + ") AS G, COALESCE(" + list_of(n, "A") + ") AS C, CASE" +
         cases + " ELSE 0 END AS W, " + chain + " AS H, SUM(A0) OVER (PARTITION BY " +
         list_of(n, "P") + " ORDER BY " + list_of(n, "O", " DESC") +
         " ROWS BETWEEN 1 PRECEDING AND CURRENT ROW) AS S, ZIP(" + list_of(n, "A", " AS Z") +
         ") AS Z, EXTEND(B WITH " + list_of(n, "A", " AS E") +
         " VIA K) AS EX, PREPARED_STATEMENT(F USING " + list_of(n, "I") +
         ") AS P, ARRAY_AGG(A0 ORDER BY " + list_of(n, "O") + " LIMIT 5) GROUP BY (" +
         list_of(n, "K") + ") AS R";
}

void BM_ParseActionsCallLength(benchmark::State& state) {
  tarnvale::shared::ContextScope scope(std::make_shared<tarnvale::shared::RequestContext>());
  const std::string query = calls_of(state.range(0));
  for (auto _ : state) {
    auto result = tarnvale::parser::parse_actions(query, ParserOpts{});
    if (!result.is_success())
      state.SkipWithError("the query did not parse");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(query.size()));
}
BENCHMARK(BM_ParseActionsCallLength)->RangeMultiplier(4)->Range(4, 1024);

// An EXTEND ... ON adding `n` fields: each field asks whether it is one of the added fields, which
// is one lookup, so the parse grows linearly with the list.
void BM_ParseActionsExtendOn(benchmark::State& state) {
  tarnvale::shared::ContextScope scope(std::make_shared<tarnvale::shared::RequestContext>());
  const std::string query =
      "SELECT EX := B.EXTEND(" + list_of(state.range(0), "A", " AS E") + " ON C = D)";
  for (auto _ : state) {
    auto result = tarnvale::parser::parse_actions(query, ParserOpts{});
    if (!result.is_success())
      state.SkipWithError("the query did not parse");
    benchmark::DoNotOptimize(result);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ParseActionsExtendOn)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
