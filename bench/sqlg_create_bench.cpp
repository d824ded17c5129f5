// Growth of the whole-query syntax-tree road with the number of CTEs of a fetch: n CTEs
// registered with their trees, each reading the one before it through its token.
//
// BM_ResolveCteTokens renames the table references of one tree of n CTEs: one walk, one lookup
// a table. BM_AssembleLayoutTree is the root's assembly: dependency order, a copy of each tree,
// token resolution and the one WITH. Both do a constant amount of work a CTE; past some thousands
// of CTEs the time a CTE rises with the allocator's and the caches' costs, not with n.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "components/translator/cte_layout.h"
#include "components/translator/sqlg/create.h"
#include "components/translator/sqlg/nodes.h"
#include "sqltree/builders.h"

namespace {

namespace tr = tarnvale::translator;
namespace sg = tarnvale::translator::sqlg;

constexpr std::string_view kPrefix = "CTE_T7NVXEEK_";

sqltree::NodePtr body(const tr::CteLayout& layout, std::int64_t i) {
  const auto v = sqltree::alias_(sqltree::add(sqltree::column("v"), sqltree::literal_number(i)),
                                 "v", false, true, false);
  auto select = sqltree::select({sqltree::column("k"), v});
  if (i > 0)
    select = select->from_(
        sqltree::table(const_cast<tr::CteLayout&>(layout).placeholder(kPrefix, i - 1)), false);
  return select;
}

void fill(tr::CteLayout& layout, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string token = layout.placeholder(kPrefix, i);
    layout.register_cte(
        {.placeholder = token,
         .body = "",
         .depends_on = i > 0 ? std::vector<std::string>{layout.placeholder(kPrefix, i - 1)}
                             : std::vector<std::string>{},
         .feature_name = "FEATURE_" + std::to_string(i),
         .sql_tree = sg::node_to_value(body(layout, i))});
  }
}

void BM_ResolveCteTokens(benchmark::State& state) {
  tr::CteLayout layout;
  fill(layout, state.range(0));
  const auto names = sg::placeholder_names(layout);
  auto tree = sqltree::select({sqltree::star()})
                  ->from_(sqltree::table(layout.placeholder(kPrefix, state.range(0) - 1)), false);
  for (std::int64_t i = 0; i < state.range(0); ++i)
    tree = tree->with_(layout.placeholder(kPrefix, i), body(layout, i), false, false);
  for (auto _ : state) {
    auto copy = tree->copy();
    benchmark::DoNotOptimize(sg::resolve_cte_tokens(copy, names));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ResolveCteTokens)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);

void BM_AssembleLayoutTree(benchmark::State& state) {
  tr::CteLayout layout;
  fill(layout, state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(sg::assemble_layout_tree(layout, "duckdb"));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AssembleLayoutTree)->RangeMultiplier(10)->Range(10, 10000)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
