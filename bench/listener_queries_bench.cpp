// Statements of table bindings, FOR items, column mappings and TRANSFORM chains parsed to actions
// per second, as their lists and chains grow. The table, FOR and source rules read each item
// once, and whether a node lies inside a TRANSFORM call is answered once per node of the walk;
// what remains of the growth of a long chain is the parse of its nested nodes.
#include "components/parser/parser_native.h"
#include "components/parser/utils.h"
#include "libs/antlr/ast_builder.h"
#include "shared/request_context.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using tarnvale::parser::ParserOpts;

// `n` table items in the SELECT list and `n` FOR items, BIND_SQL_OR with `n` query blocks.
std::string tables_of(std::int64_t n) {
  std::string select, for_items, blocks;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    select += (i ? ", " : "") + ("(A" + k + ", B" + k + ") := BIND_VALUES(ARR" + k + ")");
    for_items += (i ? ", " : "") + std::string(i % 2 ? "NESTED " : "") + "(K" + k +
                 ") := BIND_VALUE(" + k + ")";
    blocks += (i ? ", " : "") + ("QUERY(SELECT " + k + ") FOR TABLE S.T" + k);
  }
  return "SELECT " + select + ", (Q) := BIND_SQL_OR(" + blocks + ") FROM NS AS _N FOR CROSS " +
         for_items + " WHERE A0 > 1 ORDER BY A0 LIMIT 5";
}

// A column mapping of `n` columns, every other one bound to a feature.
std::string columns_of(std::int64_t n) {
  std::string columns;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    columns += (i ? ", " : "") +
               ("C" + k + " AS F" + k + " BIGINT" + (i % 2 ? " BIND TO G" + k : std::string()));
  }
  return "SELECT EXTERNAL_COLUMNS(" + columns + " FROM TABLE(S.T)) AS X";
}

// A chain of `n` TRANSFORM calls, each with a refused-construct test at every call.
std::string transform_chain_of(std::int64_t n) {
  std::string chain = "ARR";
  for (std::int64_t i = 0; i < n; ++i)
    chain += ".TRANSFORM(SELECT V" + std::to_string(i) + " AS V" + std::to_string(i + 1) +
             ") WITH (METHOD = 'UNNEST')";
  return "SELECT " + chain + " AS X";
}

void run(benchmark::State& state, const std::string& query) {
  tarnvale::shared::ContextScope scope(std::make_shared<tarnvale::shared::RequestContext>());
  for (auto _ : state) {
    auto result = tarnvale::parser::parse_actions(query, ParserOpts{});
    if (!result.is_success())
      state.SkipWithError("the query did not parse");
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(query.size()));
}

void BM_ParseActionsTableBindings(benchmark::State& state) {
  run(state, tables_of(state.range(0)));
}
BENCHMARK(BM_ParseActionsTableBindings)->RangeMultiplier(4)->Range(4, 1024);

void BM_ParseActionsColumnMapping(benchmark::State& state) {
  run(state, columns_of(state.range(0)));
}
BENCHMARK(BM_ParseActionsColumnMapping)->RangeMultiplier(4)->Range(4, 1024);

void BM_ParseActionsTransformChain(benchmark::State& state) {
  run(state, transform_chain_of(state.range(0)));
}
BENCHMARK(BM_ParseActionsTransformChain)->RangeMultiplier(4)->Range(4, 1024);

// The select list of compile_bench's BM_CompileWide: `n` features of one COALESCE call each, the
// parse step of that compile alone (the syntax tree, the listener walk and the parse records).
void BM_ParseActionsWide(benchmark::State& state) {
  std::string query = "SELECT ";
  for (std::int64_t i = 0; i < state.range(0); ++i)
    query += (i ? ", f" : "f") + std::to_string(i) + " := COALESCE(" + std::to_string(i) + ", 0)";
  run(state, query + ";");
}
BENCHMARK(BM_ParseActionsWide)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The same select list after the syntax tree is built: the views over its records and the
// listener walk that gives the parse records, with the parse itself left out.
void BM_BuildActionsWide(benchmark::State& state) {
  std::string query = "SELECT ";
  for (std::int64_t i = 0; i < state.range(0); ++i)
    query += (i ? ", f" : "f") + std::to_string(i) + " := COALESCE(" + std::to_string(i) + ", 0)";
  tarnvale::shared::ContextScope scope(std::make_shared<tarnvale::shared::RequestContext>());
  quelm::ASTBuilder builder;
  auto parsed = builder.parse(tarnvale::parser::clean_query(query + ";"), "multiStatement");
  if (!parsed.errors.empty()) {
    state.SkipWithError("the query did not parse");
    return;
  }
  const auto records = std::make_shared<const quelm::NodeRecords>(std::move(parsed.nodes));
  for (auto _ : state) {
    const auto tree = tarnvale::parser::build_tree(records);
    auto actions = tarnvale::parser::build_actions(false, *tree->root());
    benchmark::DoNotOptimize(actions);
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(query.size()));
}
BENCHMARK(BM_BuildActionsWide)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
