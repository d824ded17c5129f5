// Cost of each syntax-tree optimisation level, and of each step of the fullest pipelines, over a
// chain of CTEs, each building a struct from fields read off the previous CTE's struct (500 CTEs
// at the top of the levels, 2000 for the steps). Every pass walks the tree a fixed number of
// times, the number of passes does not grow with the chain, and the scopes of the library share
// one chain of visible CTEs, so each step grows linearly in the number of CTEs. Inline struct
// folding runs on its own over a select of as many literal field reads, and pruning over a chain
// whose every link frees a column of the link before (complexity as oN).
#include <benchmark/benchmark.h>

#include <string>

#include "components/translator/sqlg/optimization.h"
#include "components/translator/sqlg/optimization/drop_unused_columns.h"
#include "components/translator/sqlg/optimization/fold_structs.h"
#include "sqltree/builders.h"
#include "sqltree/parser.h"

namespace {

namespace opt = tarnvale::translator::sqlg::optimization;
using sqltree::Kind;
using sqltree::NodePtr;

// a.s.x as the emitter builds it: the field x of the column s of a.
NodePtr with_dots(const NodePtr& tree) {
  return tree->transform([](const NodePtr& n) -> NodePtr {
    if (n->kind() != Kind::Column || !n->node("db"))
      return n;
    NodePtr base = sqltree::column(n->node("table")->copy(), n->node("db")->copy());
    return sqltree::Node::make(Kind::Dot, {{"this", base}, {"expression", n->this_()->copy()}});
  });
}

NodePtr cte_chain(int n) {
  std::string sql = "WITH c0 AS (SELECT 1 AS v, {'x': 1, 'y': 2} AS s)";
  for (int i = 1; i < n; ++i) {
    const std::string p = "c" + std::to_string(i - 1);
    sql += ", c" + std::to_string(i) + " AS (SELECT " + p + ".s.x + 1 AS v, {'x': " + p +
           ".s.x + 1, 'y': " + p + ".v} AS s FROM " + p + ")";
  }
  sql += " SELECT c" + std::to_string(n - 1) + ".s.x AS v FROM c" + std::to_string(n - 1);
  return with_dots(sqltree::parse_one(sql, "duckdb"));
}

void BM_Level(benchmark::State& state) {
  const auto level = static_cast<opt::SqlgOptimizationLevel>(state.range(0));
  const NodePtr tree = cte_chain(static_cast<int>(state.range(1)));
  for (auto _ : state)
    benchmark::DoNotOptimize(opt::run_sqlg_optimization(tree, level, "duckdb", true));
  state.SetComplexityN(state.range(1));
  state.SetLabel(std::string(opt::sqlg_optimization_level_value(level)));
}

// One step of the fullest pipelines, on the tree the steps before it returned.
void BM_Step(benchmark::State& state) {
  const auto& pipeline =
      opt::pipeline_for_level(state.range(0) < 5 ? opt::SqlgOptimizationLevel::FLAT_COLLAPSED_PRUNED
                                                 : opt::SqlgOptimizationLevel::FLAT_COLLAPSED_OPT);
  const auto index = static_cast<std::size_t>(state.range(0) < 5 ? state.range(0) : 4);
  NodePtr tree = cte_chain(static_cast<int>(state.range(1)));
  for (std::size_t i = 0; i < index; ++i)
    tree = pipeline[i].fn(tree, "duckdb");
  const auto& step = pipeline[index];
  for (auto _ : state)
    benchmark::DoNotOptimize(step.fn(tree, "duckdb"));
  state.SetComplexityN(state.range(1));
  state.SetLabel(step.name);
}

// Pruning a chain in which each CTE's second column is read only by the next CTE's second column:
// all of them go, and the whole chain is settled in one sweep over its reads.
void BM_PruneCascade(benchmark::State& state) {
  std::string sql = "WITH c0 AS (SELECT 1 AS v, 2 AS w)";
  for (int i = 1; i < state.range(0); ++i) {
    const std::string p = "c" + std::to_string(i - 1);
    sql += ", c" + std::to_string(i) + " AS (SELECT " + p + ".v + 1 AS v, " + p + ".w AS w FROM " +
           p + ")";
  }
  sql += " SELECT c" + std::to_string(state.range(0) - 1) + ".v FROM c" +
         std::to_string(state.range(0) - 1);
  const NodePtr tree = sqltree::parse_one(sql, "duckdb");
  for (auto _ : state)
    benchmark::DoNotOptimize(opt::drop_unused_columns(tree));
  state.SetComplexityN(state.range(0));
}

void BM_FoldStructs(benchmark::State& state) {
  std::string sql = "SELECT 0";
  for (int i = 0; i < state.range(0); ++i)
    sql += ", {'a': " + std::to_string(i) + ", 'b': {'c': 1}}.b['c']";
  const NodePtr tree = sqltree::parse_one(sql, "duckdb");
  for (auto _ : state)
    benchmark::DoNotOptimize(opt::fold_structs(tree));
  state.SetComplexityN(state.range(0));
}

void level_args(benchmark::internal::Benchmark* b) {
  for (int level = 0; level < 5; ++level)
    for (int n : {125, 250, 500})
      b->Args({level, n});
}

void step_args(benchmark::internal::Benchmark* b) {
  for (int step = 0; step < 6; ++step)
    for (int n : {125, 250, 500, 1000, 2000})
      b->Args({step, n});
}

} // namespace

BENCHMARK(BM_Step)->Apply(step_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level)->Apply(level_args)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PruneCascade)->RangeMultiplier(2)->Range(250, 2000)->Complexity(benchmark::oN);
BENCHMARK(BM_FoldStructs)->RangeMultiplier(2)->Range(128, 1024)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
