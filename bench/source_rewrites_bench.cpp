// Growth of the source rewrites with the size of their input: inline CSV and JSON payloads of n
// rows, and catalogues of n external sources each read by one EXTRACT. Each should grow linearly
// (complexity reported as oN).
#include <benchmark/benchmark.h>

#include <string>

#include "components/translator/rewrites/rewrite_external_table.h"
#include "components/translator/rewrites/rewrite_function_external.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/types/Type.h"

namespace {

namespace dm = tarnvale::datamodel;
namespace tr = tarnvale::translator;
using tarnvale::shared::LanguageEnum;

// Pairs by position with column_types(): id is BIGINT, name VARCHAR and tags an array of BIGINT.
// Both payload benchmarks pass the two lists together, so a column added to one needs its type at
// the same position in the other.
const std::vector<std::string> kColumns = {"id", "name", "tags"};
std::vector<dm::TypePtr> column_types() {
  return {dm::scalar_type("BIGINT"), dm::scalar_type("VARCHAR"),
          dm::array_type(dm::scalar_type("BIGINT"))};
}

// Row 0 reads 0,it's row 0,"[1, 2, 3]". The apostrophe puts a quote character inside a text value,
// and the double quotes keep the commas of the list within one field. The payload is built before
// the timed loop, so only its parsing is measured.
void BM_InlineCsv(benchmark::State& state) {
  std::string csv = "id,name,tags\n";
  for (std::int64_t i = 0; i < state.range(0); ++i)
    csv += std::to_string(i) + ",it's row " + std::to_string(i) + ",\"[1, 2, 3]\"\n";
  const auto types = column_types();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        tr::_parse_dsv_to_source(csv, kColumns, types, "F", {}, LanguageEnum::TRINO, "CSV"));
  state.SetComplexityN(state.range(0));
}
// The multiplier of 4 gives runs of 64, 256, 1024, 4096 and 16384 rows, enough spread to fit the
// linear coefficient.
BENCHMARK(BM_InlineCsv)->RangeMultiplier(4)->Range(64, 16384)->Complexity(benchmark::oN);

void BM_InlineJson(benchmark::State& state) {
  std::string json = "[";
  // Row 53 carries the extra key k3, because i % 50 limits the extra keys to 50 distinct names
  // however many rows there are. None of them is in kColumns, and "Name" differs in case from the
  // column "name". The separator is left out before row 0, which keeps the array valid JSON.
  for (std::int64_t i = 0; i < state.range(0); ++i)
    json += (i ? ", " : "") + std::string("{\"id\": ") + std::to_string(i) +
            ", \"Name\": \"row\", \"tags\": [1, 2], \"k" + std::to_string(i % 50) + "\": 1}";
  json += "]";
  const auto types = column_types();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        tr::_parse_json_to_source(json, kColumns, types, "F", {}, LanguageEnum::DATAFUSION));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_InlineJson)->RangeMultiplier(4)->Range(64, 16384)->Complexity(benchmark::oN);

dm::FeaturePtr make(std::string name, std::string function, dm::Params params) {
  return dm::create_feature_or_raise(dm::FeatureFields{
      .name = std::move(name), .function = std::move(function), .params = std::move(params)});
}

// The map is rebuilt in each iteration, so the rewrite never starts from the features an earlier
// iteration left behind. The timer is paused meanwhile to keep that setup out of the result.
void BM_ExternalFunctionSplit(benchmark::State& state) {
  const dm::TypePtr row = dm::row_type({{"a", dm::scalar_type("BIGINT")}});
  for (auto _ : state) {
    state.PauseTiming();
    dm::FeatureMap m;
    // Step 2 adds SRC2 and then E2, whose base is the identifier SRC2. A run of size n therefore
    // holds 2n features, while the complexity is fitted against n.
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      const std::string src = "SRC" + std::to_string(i);
      m.set(src, make(src, "EXTERNAL_SQL",
                      {{"query", dm::Expression::LiteralVarchar("SELECT 1 AS a")},
                       {"on_condition", dm::Expression::Empty()},
                       {"type", dm::Expression::LiteralType(row)}}));
      const std::string ex = "E" + std::to_string(i);
      m.set(ex, make(ex, "EXTRACT",
                     {{"base", dm::Expression::Identifier(src)},
                      {"fields", dm::Expression::LiteralVarchar("a")}}));
    }
    dm::LocalFeatures lf(m);
    lf.set_language(LanguageEnum::DUCKDB);
    state.ResumeTiming();
    tr::rewrite_function_external(lf);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExternalFunctionSplit)->RangeMultiplier(4)->Range(16, 1024)->Complexity(benchmark::oN);

void BM_ExternalTables(benchmark::State& state) {
  auto texts = [](const std::vector<std::string>& items) {
    std::vector<dm::ExprPtr> exprs;
    for (const auto& i : items)
      exprs.push_back(dm::Expression::LiteralVarchar(i));
    return std::make_shared<dm::ArrayExpr>(exprs);
  };
  for (auto _ : state) {
    state.PauseTiming();
    dm::FeatureMap m;
    // The arrays line up by position: id has an empty alias and type BIGINT, amt has alias a and
    // type DOUBLE. The bound column id is paired with the literal i. Parity alternates the source
    // kind, so T0 is a SQL query and T1 the table db.t, and each size covers both in equal
    // numbers.
    for (std::int64_t i = 0; i < state.range(0); ++i) {
      const std::string name = "T" + std::to_string(i);
      m.set(name,
            make(name, "EXTERNAL_COLUMNS",
                 {{"source_columns", texts({"id", "amt"})},
                  {"aliases", std::make_shared<dm::ArrayExpr>(std::vector<dm::ExprPtr>{
                                  dm::Expression::Empty(), dm::Expression::LiteralVarchar("a")})},
                  {"types", std::make_shared<dm::ArrayExpr>(std::vector<dm::ExprPtr>{
                                dm::Expression::LiteralType(dm::scalar_type("BIGINT")),
                                dm::Expression::LiteralType(dm::scalar_type("DOUBLE"))})},
                  {"bound_columns", texts({"id"})},
                  {"bound_features", std::make_shared<dm::ArrayExpr>(std::vector<dm::ExprPtr>{
                                         dm::Expression::LiteralBigint(i)})},
                  {"source_type", dm::Expression::LiteralVarchar(i % 2 ? "TABLE" : "SQL")},
                  {"source_content",
                   dm::Expression::LiteralVarchar(i % 2 ? "db.t" : "SELECT id, amt FROM db.t")}}));
    }
    dm::LocalFeatures lf(m);
    state.ResumeTiming();
    tr::rewrite_external_table(lf);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ExternalTables)->RangeMultiplier(4)->Range(16, 1024)->Complexity(benchmark::oN);

} // namespace

// Defines main, so it has to stay outside the unnamed namespace, where main would not be the
// program's entry point.
BENCHMARK_MAIN();
