// Cost of the syntax-tree emitter: lowering a chain of nested features (each inlining the previous
// one through its builder), lowering a wide array whose items reach many explicit nodes, and
// rendering the lowered tree. Each grows linearly in the number of nodes (complexity as oN): the
// explicit-node and layer tests are constant-time lookups whatever the stage's size.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "components/translator/sqlg/expr.h"
#include "components/translator/sqlg/render.h"
#include "datamodel/functions/registry.h"
#include "shared/context_vars.h"
#include "sqltree/builders.h"

namespace {

namespace dm = tarnvale::datamodel;
namespace sg = tarnvale::translator::sqlg;
using tarnvale::shared::LanguageEnum;

struct Fixture {
  Fixture() : scope(std::make_shared<tarnvale::shared::RequestContext>()) {
    dm::get_local_function_registry()->put_function(
        std::make_shared<const dm::FunctionConfig>(dm::FunctionConfig{
            .name = "ZQ_ADD",
            .sqlglot_builder = sg::sqlglot_builder("_sqlg_zq_add", [](const sg::SqlgBuild& b) {
              return sqltree::add(b.recurse(b.p("left")), b.recurse(b.p("right")));
            })}));
    lf = std::make_shared<dm::LocalFeatures>();
    add("F0", "INPUT", {});
  }
  void add(const std::string& name, const std::string& function,
           std::vector<std::pair<std::string, dm::ExprPtr>> params) {
    dm::FeatureFields f;
    f.name = name;
    f.function = function;
    for (auto& [k, v] : params)
      f.params.set(k, v);
    lf->set(name, std::make_shared<dm::Feature>(std::move(f)));
  }
  sg::SqlgContextPtr context(sg::NameList explicit_nodes) {
    return std::make_shared<sg::SqlgContext>(
        sg::SqlgContext{.local_features = lf,
                        .base_language = LanguageEnum::DUCKDB,
                        .language = LanguageEnum::DUCKDB,
                        .explicit_nodes = std::move(explicit_nodes)});
  }
  tarnvale::shared::ContextScope scope;
  dm::LocalFeaturesPtr lf;
};

void BM_LowerFeatureChain(benchmark::State& state) {
  Fixture fx;
  const std::int64_t n = state.range(0);
  for (std::int64_t i = 1; i <= n; ++i)
    fx.add("F" + std::to_string(i), "ZQ_ADD",
           {{"left", dm::Expression::Identifier("F" + std::to_string(i - 1))},
            {"right", dm::Expression::LiteralBigint(i)}});
  auto ctx = fx.context({"F0"});
  const dm::ExprPtr top = dm::Expression::Identifier("F" + std::to_string(n));
  for (auto _ : state)
    benchmark::DoNotOptimize(sg::expr_to_sqlglot(top, ctx));
  state.SetComplexityN(n);
}
BENCHMARK(BM_LowerFeatureChain)->RangeMultiplier(4)->Range(4, 256)->Complexity(benchmark::oN);

// Every item a feature over an input of its own, every input an explicit node, and every feature
// in the layer map.
void BM_LowerWideArray(benchmark::State& state) {
  Fixture fx;
  const std::int64_t n = state.range(0);
  std::vector<dm::ExprPtr> items;
  sg::NameList explicit_nodes;
  for (std::int64_t i = 1; i <= n; ++i) {
    const std::string input = "I" + std::to_string(i);
    const std::string name = "F" + std::to_string(i);
    fx.add(input, "INPUT", {});
    explicit_nodes.push_back(input);
    fx.add(
        name, "ZQ_ADD",
        {{"left", dm::Expression::Identifier(input)}, {"right", dm::Expression::LiteralBigint(i)}});
    items.push_back(dm::Expression::Identifier(name));
  }
  auto ctx = fx.context(std::move(explicit_nodes));
  for (std::int64_t i = 1; i <= n; ++i)
    ctx->layer_for_feature_min.set("F" + std::to_string(i), 0);
  const dm::ExprPtr array = std::make_shared<dm::ArrayExpr>(std::move(items));
  for (auto _ : state)
    benchmark::DoNotOptimize(sg::expr_to_sqlglot(array, ctx));
  state.SetComplexityN(n);
}
BENCHMARK(BM_LowerWideArray)->RangeMultiplier(4)->Range(16, 4096)->Complexity(benchmark::oN);

void BM_RenderWideArray(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  sqltree::NodeList items;
  for (std::int64_t i = 0; i < n; ++i)
    items.push_back(sqltree::not_(sqltree::is_null(sg::col("c" + std::to_string(i)))));
  const sg::SqlglotNode tree = sqltree::array(std::move(items));
  for (auto _ : state)
    benchmark::DoNotOptimize(sg::sqlglot_expression_to_sql(tree, "duckdb", true));
  state.SetComplexityN(n);
}
BENCHMARK(BM_RenderWideArray)->RangeMultiplier(4)->Range(16, 4096)->Complexity(benchmark::oN);

// The serving runtime's forms: arrays of comparisons, named structs of them and array sorts, n
// items deep in one query.
void BM_RenderWideDataFusion(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  sqltree::NodeList items, fields;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string c = "c" + std::to_string(i);
    items.push_back(sqltree::eq(sg::col(c), sqltree::literal_number(i)));
    fields.push_back(sqltree::alias_(sg::col(c), c));
  }
  const sg::SqlglotNode tree = sqltree::select(
      {sqltree::make(sqltree::Kind::SortArray, {{"this", sqltree::array(std::move(items))}}),
       sqltree::make(sqltree::Kind::Struct, {{"expressions", std::move(fields)}})});
  for (auto _ : state)
    benchmark::DoNotOptimize(sg::sqlglot_expression_to_sql(tree, "datafusion", true));
  state.SetComplexityN(n);
}
BENCHMARK(BM_RenderWideDataFusion)->RangeMultiplier(4)->Range(16, 4096)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
