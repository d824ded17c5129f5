// Growth of the whole-query syntax-tree road with the number of CTEs of a fetch: n CTEs
// registered with their trees, each reading the one before it through its token.
//
// BM_ResolveCteTokens renames the table references of one tree of n CTEs: one walk, one lookup
// a table. BM_AssembleLayoutTree is the root's assembly: dependency order, a copy of each tree,
// token resolution and the one WITH. Both do a constant amount of work a CTE; past some thousands
// of CTEs the time a CTE rises with the allocator's and the caches' costs, not with n.
// BM_WideStandardRoad is the whole road for a plan of an input layer and one STANDARD layer of n
// selected features: lowering, registration, the final projection and the assembly.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "components/translator/cte_layout.h"
#include "components/translator/jterm.h"
#include "components/translator/query.h"
#include "components/translator/sqlg/create.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/functions/registry.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/context_vars.h"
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

namespace dm = tarnvale::datamodel;
using tarnvale::shared::CteTypeEnum;
using tarnvale::shared::LanguageEnum;
using value::Value;

void BM_WideStandardRoad(benchmark::State& state) {
  tarnvale::shared::ContextScope scope(std::make_shared<tarnvale::shared::RequestContext>());
  auto put = [](std::string name, sg::SqlgBuilderFn fn) {
    dm::FunctionConfig config{.name = name};
    config.sqlglot_builder = sg::sqlglot_builder(name, std::move(fn));
    dm::get_local_function_registry()->put_function(
        std::make_shared<const dm::FunctionConfig>(std::move(config)));
  };
  put("INPUT", [](const sg::SqlgBuild& b) { return sqltree::cast(sqltree::null(), b.type_for()); });
  put("ZQ_ADD", [](const sg::SqlgBuild& b) {
    return sqltree::add(b.recurse(b.p("left")), b.recurse(b.p("right")));
  });
  auto lf = std::make_shared<dm::LocalFeatures>();
  auto add = [&](const std::string& name, const std::string& function, dm::Params params) {
    dm::FeatureFields f;
    f.name = name;
    f.function = function;
    f.params = std::move(params);
    f.feature_type = dm::scalar_type("BIGINT");
    lf->set(name, std::make_shared<dm::Feature>(std::move(f)));
  };
  add("I", "INPUT", {});
  std::vector<std::string> computed;
  tarnvale::datamodel::OrderedMap<std::int64_t> layers;
  layers.set("I", 0);
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    computed.push_back("A" + std::to_string(i));
    add(computed.back(), "ZQ_ADD",
        {{"left", dm::Expression::Identifier("I")}, {"right", dm::Expression::LiteralBigint(i)}});
    layers.set(computed.back(), 1);
  }
  lf->set_compilation_target(LanguageEnum::DUCKDB, tarnvale::shared::SqlEmitter::SQLGLOT);
  dm::QueryAttributesFields fields;
  fields.select = dm::Expression::IdentifierList(computed);
  auto attributes = std::make_shared<dm::QueryAttributes>(fields);
  const tr::QueryPlan plan = {std::make_shared<tr::QueryPlanStage>(
                                  0, std::vector<std::string>{"INPUT"}, CteTypeEnum::STANDARD,
                                  std::vector<std::string>{"I"}, std::vector<std::string>{}),
                              std::make_shared<tr::QueryPlanStage>(
                                  1, std::vector<std::string>{"ZQ_ADD"}, CteTypeEnum::STANDARD,
                                  computed, std::vector<std::string>{})};
  for (auto _ : state) {
    state.PauseTiming();
    Value layout(std::make_shared<tr::CteLayout>());
    Value base = Value::dict();
    base.as_dict().set(Value("cte_prefix"), Value(std::string(kPrefix)));
    state.ResumeTiming();
    benchmark::DoNotOptimize(tr::sqlg::create_query_sqlglot({.query_plan = plan,
                                                             .local_features = lf,
                                                             .query_attributes = attributes,
                                                             .explicit_nodes = {"I"},
                                                             .layer_for_feature_min = layers,
                                                             .last_layer = 1,
                                                             .jinja_params_base = base,
                                                             .cte_layout = layout}));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WideStandardRoad)->RangeMultiplier(4)->Range(16, 4096)->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
