// Cost of the comparison builders on wide inputs, lowered and rendered: a comparison chain of n
// segments, an IN list of n composite candidates (the pairwise route) and an equality of rows
// with n fields (the nested-NULL predicate). The builders are linear in n: their folds join the
// segments without copying what they already hold. The left-nested AND and OR of the first two
// are printed by the SQL library's recursive generator, which concatenates the text of every
// level, so their rendering grows faster than n at thousands of operands. The template path of
// the row equality and of an IN list of rows keeps the nested-NULL rule in text that names each
// operand a fixed number of times, so it is linear in n as well.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "components/translator/functions/sql/comparison.h"
#include "components/translator/jterm.h"
#include "components/translator/sqlg/expr.h"
#include "components/translator/sqlg/render.h"
#include "datamodel/functions/registry.h"
#include "datamodel/types/Type.h"
#include "shared/context_vars.h"

namespace {

namespace dm = tarnvale::datamodel;
namespace sg = tarnvale::translator::sqlg;
namespace fn = tarnvale::translator::functions;
using tarnvale::shared::LanguageEnum;

struct Fixture {
  Fixture() : scope(std::make_shared<tarnvale::shared::RequestContext>()) {
    fn::put_module_functions(*dm::get_local_function_registry(), fn::sql::comparison_module());
    lf = std::make_shared<dm::LocalFeatures>();
  }
  void add(const std::string& name, const std::string& function,
           std::vector<std::pair<std::string, dm::ExprPtr>> params, dm::TypePtr type = nullptr) {
    dm::FeatureFields f;
    f.name = name;
    f.function = function;
    for (auto& [k, v] : params)
      f.params.set(k, v);
    if (type)
      f.feature_type = std::move(type);
    lf->set(name, std::make_shared<dm::Feature>(std::move(f)));
  }
  sg::SqlgContextPtr context(sg::NameList explicit_nodes) {
    return std::make_shared<sg::SqlgContext>(
        sg::SqlgContext{.local_features = lf,
                        .base_language = LanguageEnum::DUCKDB,
                        .language = LanguageEnum::DUCKDB,
                        .explicit_nodes = std::move(explicit_nodes)});
  }
  void run(benchmark::State& state, const sg::NameList& explicit_nodes) {
    auto ctx = context(explicit_nodes);
    std::size_t size = 0;
    for (auto _ : state) {
      const auto tree = sg::expr_to_sqlglot(dm::Expression::Identifier("F"), ctx);
      size = sg::sqlglot_expression_to_sql(tree, "duckdb", false).size();
      benchmark::DoNotOptimize(size);
    }
    state.counters["sql_chars"] = static_cast<double>(size);
    state.SetComplexityN(state.range(0));
  }
  // The same call rendered by the template emitter.
  void run_template(benchmark::State& state, const std::vector<std::string>& explicit_nodes) {
    value::Value names = value::Value::list();
    for (const auto& n : explicit_nodes)
      names.items().push_back(value::Value(n));
    const auto jterm = tarnvale::translator::jterm_factory(
        {.local_features = lf,
         .language = LanguageEnum::DUCKDB,
         .explicit_nodes = names,
         .get_function_template_func =
             tarnvale::translator::function_template_lookup(LanguageEnum::DUCKDB)});
    std::size_t size = 0;
    for (auto _ : state) {
      size = tarnvale::translator::render_jterm(jterm, dm::Expression::Identifier("F")).size();
      benchmark::DoNotOptimize(size);
    }
    state.counters["sql_chars"] = static_cast<double>(size);
    state.SetComplexityN(state.range(0));
  }
  tarnvale::shared::ContextScope scope;
  dm::LocalFeaturesPtr lf;
};

dm::ExprPtr array_of(std::vector<dm::ExprPtr> items) {
  return std::make_shared<dm::ArrayExpr>(std::move(items));
}

void BM_CompareChain(benchmark::State& state) {
  Fixture fx;
  const std::int64_t n = state.range(0);
  std::vector<dm::ExprPtr> ops, rights;
  for (std::int64_t i = 0; i < n; ++i) {
    ops.push_back(dm::Expression::LiteralVarchar(i % 2 ? "LESS_THAN" : "LESS_THAN_OR_EQUALS"));
    rights.push_back(dm::Expression::LiteralBigint(i));
  }
  fx.add("F", "COMPARE_CHAIN",
         {{"left", dm::Expression::LiteralBigint(-1)},
          {"operators", array_of(ops)},
          {"rights", array_of(rights)},
          {"digits", array_of({})}});
  fx.run(state, {});
}
BENCHMARK(BM_CompareChain)->RangeMultiplier(4)->Range(16, 4096)->Complexity(benchmark::oN);

void BM_InListOfRows(benchmark::State& state) {
  Fixture fx;
  const std::int64_t n = state.range(0);
  const auto row = dm::deserialize_type("ROW(a BIGINT, b BIGINT)");
  fx.add("P", "INPUT", {}, row);
  std::vector<dm::ExprPtr> candidates;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string name = "C" + std::to_string(i);
    fx.add(name, "INPUT", {}, row);
    candidates.push_back(dm::Expression::Identifier(name));
  }
  fx.add("F", "IN_LIST",
         {{"expr", dm::Expression::Identifier("P")}, {"list_of_exprs", array_of(candidates)}});
  std::vector<dm::FeatureName> names = {"P"};
  for (std::int64_t i = 0; i < n; ++i)
    names.push_back("C" + std::to_string(i));
  fx.run(state, sg::NameList(names));
}
BENCHMARK(BM_InListOfRows)->RangeMultiplier(4)->Range(16, 4096)->Complexity(benchmark::oN);

void BM_EqualsWideRows(benchmark::State& state) {
  Fixture fx;
  const std::int64_t n = state.range(0);
  std::string type = "ROW(";
  for (std::int64_t i = 0; i < n; ++i)
    type += (i ? ", f" : "f") + std::to_string(i) + " BIGINT";
  type += ")";
  fx.add("A", "INPUT", {}, dm::deserialize_type(type));
  fx.add("B", "INPUT", {}, dm::deserialize_type(type));
  fx.add("F", "EQUALS",
         {{"expr1", dm::Expression::Identifier("A")},
          {"expr2", dm::Expression::Identifier("B")},
          {"digits", dm::Expression::Empty()}});
  fx.run(state, {"A", "B"});
}
BENCHMARK(BM_EqualsWideRows)->RangeMultiplier(4)->Range(16, 4096)->Complexity(benchmark::oN);

void BM_EqualsWideRowsByTemplate(benchmark::State& state) {
  Fixture fx;
  const std::int64_t n = state.range(0);
  std::string type = "ROW(";
  for (std::int64_t i = 0; i < n; ++i)
    type += (i ? ", f" : "f") + std::to_string(i) + " BIGINT";
  type += ")";
  fx.add("A", "INPUT", {}, dm::deserialize_type(type));
  fx.add("B", "INPUT", {}, dm::deserialize_type(type));
  fx.add("F", "EQUALS",
         {{"expr1", dm::Expression::Identifier("A")},
          {"expr2", dm::Expression::Identifier("B")},
          {"digits", dm::Expression::Empty()}});
  fx.run_template(state, {"A", "B"});
}
BENCHMARK(BM_EqualsWideRowsByTemplate)
    ->RangeMultiplier(4)
    ->Range(16, 4096)
    ->Complexity(benchmark::oN);

void BM_InListOfRowsByTemplate(benchmark::State& state) {
  Fixture fx;
  const std::int64_t n = state.range(0);
  const auto row = dm::deserialize_type("ROW(a BIGINT, b BIGINT)");
  fx.add("P", "INPUT", {}, row);
  std::vector<dm::ExprPtr> candidates;
  std::vector<std::string> names = {"P"};
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string name = "C" + std::to_string(i);
    fx.add(name, "INPUT", {}, row);
    candidates.push_back(dm::Expression::Identifier(name));
    names.push_back(name);
  }
  fx.add("F", "IN_LIST",
         {{"expr", dm::Expression::Identifier("P")}, {"list_of_exprs", array_of(candidates)}});
  fx.run_template(state, names);
}
BENCHMARK(BM_InListOfRowsByTemplate)
    ->RangeMultiplier(4)
    ->Range(16, 4096)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
