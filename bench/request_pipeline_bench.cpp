// Growth of the request pipeline's own work with the size of what it is given:
// - the presentation grain check over a SELECT of n aggregates (each grouped by one of 16 keys,
//   half of them packed in ROW(...)s that agree with their neighbours) and a WHERE that ANDs n/4
//   comparisons; every walk expands a feature once, so the time grows with n (times the log of
//   the name lookups);
// - the registry copy behind the request connections: a first request over a registry of n
//   features copies it (linear in n), later requests over the unchanged registry only check its
//   version (constant);
// - rows handed to DuckDB as a table and read back (linear in the rows).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "components/actions/utils.h"
#include "components/actions/utils_local.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/static_analyses/presentation_grain_conflict.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/functions/registry.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/context_vars.h"
#include "shared/request_context.h"

namespace {

namespace dm = tarnvale::datamodel;
namespace sa = tarnvale::translator::static_analyses;
namespace act = tarnvale::actions;
using tarnvale::shared::FunctionCategoryEnum;
using value::Value;

// Opens one request context on the first call and keeps it open until the process ends, since both
// objects are function statics. Later calls do nothing, so each benchmark that needs a context can
// call this first, whichever of them the command line selects.
void ensure_context() {
  static auto context = std::make_shared<tarnvale::shared::RequestContext>();
  static tarnvale::shared::ContextScope scope(context);
}

// Builds one feature through the raising factory, so a bad definition stops the benchmark instead
// of being measured. With a null `type` the field keeps its default.
dm::FeaturePtr make(std::string name, std::string function, dm::Params params,
                    dm::TypePtr type = nullptr) {
  dm::FeatureFields f{
      .name = std::move(name), .function = std::move(function), .params = std::move(params)};
  if (type)
    f.feature_type = std::move(type);
  return dm::create_feature_or_raise(std::move(f));
}

dm::ExprPtr array_of(std::vector<dm::ExprPtr> items) {
  return std::make_shared<dm::ArrayExpr>(std::move(items));
}

// The query refers to features only by name, and those names are looked up in `lf`, so the two
// must be built and passed on together.
struct GrainQuery {
  std::shared_ptr<dm::LocalFeatures> lf;
  dm::QueryAttributes query;
};

// Builds the features and the query for n aggregates, all grouped by K0 so that the selected
// columns share one grain. For n = 4 the SELECT is S0, R1, S2, R3, where R1 and R3 wrap S1 and S3,
// and the WHERE holds the one comparison C0.
GrainQuery grain_query(std::int64_t n) {
  dm::get_local_function_registry()->put_function(std::make_shared<const dm::FunctionConfig>(
      dm::FunctionConfig{.name = "ZB_SUM", .category = FunctionCategoryEnum::GROUP_BY__NUMERIC}));
  auto lf = std::make_shared<dm::LocalFeatures>();
  // Files each feature under its own name, the same text the Identifier expressions use to refer
  // to it.
  auto add = [&](const dm::FeaturePtr& f) { lf->features.set(f->name, f); };
  add(make("AMOUNT", "INPUT", {}, dm::scalar_type("DOUBLE")));
  add(make("ONE", "CONSTANT", {}, dm::scalar_type("BIGINT")));
  for (int k = 0; k < 16; ++k)
    add(make(fmt::format("K{}", k), "INPUT", {}, dm::scalar_type("VARCHAR")));
  std::vector<dm::ExprPtr> select, conditions;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::string agg = fmt::format("S{}", i);
    add(make(agg, "ZB_SUM",
             {{"expr", dm::Expression::Identifier("AMOUNT")},
              {"group_by", array_of({dm::Expression::Identifier("K0")})}},
             dm::scalar_type("DOUBLE")));
    // An odd i selects its aggregate through a one-field ROW, so the check has to go one feature
    // deeper to reach it.
    if (i % 2) {
      const std::string row = fmt::format("R{}", i);
      add(make(row, "ROW_CONSTRUCTOR",
               {{"expressions", array_of({dm::Expression::Identifier(agg)})},
                {"fields", array_of({dm::Expression::LiteralField("V")})}}));
      select.push_back(dm::Expression::Identifier(row));
    } else {
      select.push_back(dm::Expression::Identifier(agg));
    }
    // One comparison for every fourth aggregate, starting at 0: n = 64 gives C0, C4 up to C60, 16
    // in all.
    if (i % 4 == 0) {
      const std::string cmp = fmt::format("C{}", i);
      dm::Params p;
      p.set("position_0", dm::Expression::Identifier(agg));
      p.set("position_1", dm::Expression::Identifier("ONE"));
      add(make(cmp, "GREATER_THAN", std::move(p)));
      conditions.push_back(dm::Expression::Identifier(cmp));
    }
  }
  // Operands are keyed by position, counted from 0 without gaps, as in the two-operand comparisons
  // above.
  dm::Params and_params;
  for (std::size_t i = 0; i < conditions.size(); ++i)
    and_params.set("position_" + std::to_string(i), conditions[i]);
  add(make("WHERE_ALL", "AND", std::move(and_params)));
  dm::QueryAttributesFields fields;
  fields.select = array_of(std::move(select));
  fields.where = dm::Expression::Identifier("WHERE_ALL");
  return GrainQuery{lf, dm::QueryAttributes(std::move(fields))};
}

// The query is built once, outside the timed loop, so only the validation is measured.
void BM_PresentationGrainCheck(benchmark::State& state) {
  ensure_context();
  GrainQuery q = grain_query(state.range(0));
  for (auto _ : state)
    sa::validate_presentation_grain(*q.lf, q.query);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PresentationGrainCheck)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

// A registry file with n features (their rows written straight into the store's tables).
std::string registry_of(std::int64_t n) {
  const auto dir = std::filesystem::temp_directory_path() / "tv-bench-registry";
  std::filesystem::create_directories(dir);
  const auto path = (dir / fmt::format("registry_{}.db", n)).string();
  std::filesystem::remove(path);
  { tarnvale::registry::SQLiteRegistryStore store(path); }
  // The store above lived only in its own block, so its tables exist and the object is gone before
  // this second, plain connection opens the file.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // One transaction around all the inserts: otherwise SQLite would commit each row on its own, and
  // preparing the large registries would take far longer.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* cols = nullptr;
  // The columns are read from the table itself, so the insert follows the schema without listing
  // it here. In each result row, column 1 is the name and column 2 the declared type.
  sqlite3_prepare_v2(db, "PRAGMA table_info(features)", -1, &cols, nullptr);
  std::vector<std::string> names, types;
  while (sqlite3_step(cols) == SQLITE_ROW) {
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(cols, 1)));
    types.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(cols, 2)));
  }
  sqlite3_finalize(cols);
  // One placeholder per column in table order: three columns give "VALUES (?, ?, ?)".
  std::string insert = "INSERT INTO features VALUES (";
  for (std::size_t i = 0; i < names.size(); ++i)
    insert += (i ? ", ?" : "?");
  insert += ")";
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, insert.c_str(), -1, &ins, nullptr);
  for (std::int64_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < names.size(); ++c) {
      // SQLite numbers parameters from 1, the vectors from 0.
      const int at = static_cast<int>(c + 1);
      // Matches any declared type containing INT, such as BIGINT. These columns get the row
      // number, so their values differ from row to row.
      if (types[c].find("INT") != std::string::npos) {
        sqlite3_bind_int64(ins, at, r);
      } else if (types[c] == "FLOAT") {
        sqlite3_bind_double(ins, at, static_cast<double>(r));
      } else if (types[c] == "DATETIME") {
        sqlite3_bind_text(ins, at, "2024-01-01 00:00:00", -1, SQLITE_STATIC);
      } else {
        const std::string text = fmt::format("{}_{}", names[c], r);
        // `text` is destroyed before the statement is stepped, so SQLite must take its own copy.
        // The date literal above lives as long as the program and needs none.
        sqlite3_bind_text(ins, at, text.c_str(), -1, SQLITE_TRANSIENT);
      }
    }
    sqlite3_step(ins);
    // A stepped statement must be reset before it can be bound again. Old bindings survive the
    // reset, but every column is bound anew for the next row.
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return path;
}

// Each iteration is a new request over a changed registry: the copy is taken again.
void BM_RegistryCopyAfterChange(benchmark::State& state) {
  ensure_context();
  const std::string path = registry_of(state.range(0));
  auto store = std::make_shared<tarnvale::registry::SQLiteRegistryStore>(path);
  auto scope = tarnvale::shared::registry_store_scope(Value(std::shared_ptr<value::Object>(store)));
  // The changes are written through a connection of their own, not through the store.
  sqlite3* writer = nullptr;
  sqlite3_open(path.c_str(), &writer);
  std::int64_t change = 0;
  for (auto _ : state) {
    // Clearing the context variables and writing the change stay outside the timing; what is timed
    // is the query, with the copy it needs.
    state.PauseTiming();
    tarnvale::shared::reset_context_vars();
    // The counter gives a new name each time (renamed_1, renamed_2), so every update really alters
    // the row.
    const std::string update =
        fmt::format("UPDATE features SET name = 'renamed_{}' WHERE rowid = 1", ++change);
    // Without the change the iteration would time an unchanged registry, so a failed write marks
    // the run as an error.
    if (sqlite3_exec(writer, update.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      state.SkipWithError(sqlite3_errmsg(writer));
    state.ResumeTiming();
    benchmark::DoNotOptimize(act::query_duckdb("SELECT count(*) AS n FROM registry_db.FEATURES"));
  }
  sqlite3_close(writer);
  state.counters["copies"] = static_cast<double>(act::utils_local::registry_copy_count(path));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RegistryCopyAfterChange)->RangeMultiplier(4)->Range(256, 16384)->Complexity();

// Each iteration is a new request over the unchanged registry: no copy, a version check.
void BM_RegistryUnchanged(benchmark::State& state) {
  ensure_context();
  const std::string path = registry_of(state.range(0));
  auto store = std::make_shared<tarnvale::registry::SQLiteRegistryStore>(path);
  auto scope = tarnvale::shared::registry_store_scope(Value(std::shared_ptr<value::Object>(store)));
  // Takes the first copy before timing starts, leaving only the later requests to the loop.
  act::query_duckdb("SELECT 1");
  for (auto _ : state) {
    // The reset is timed here, unlike in the benchmark after a change; its cost is part of each
    // result.
    tarnvale::shared::reset_context_vars();
    benchmark::DoNotOptimize(act::query_duckdb("SELECT 1 AS one"));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RegistryUnchanged)->RangeMultiplier(8)->Range(256, 16384)->Complexity();

// The rows are built once, before the loop. N runs from 0, so the filter keeps the even half: 64
// rows in, 32 out.
void BM_RowsThroughDuckDb(benchmark::State& state) {
  Value rows = Value::list();
  for (std::int64_t i = 0; i < state.range(0); ++i)
    rows.items().push_back(
        Value::dict({{Value("NAME"), Value(fmt::format("f{}", i))}, {Value("N"), Value(i)}}));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        act::query_dict_with_duckdb(rows, "SELECT NAME FROM data_table WHERE N % 2 = 0"));
  state.SetComplexityN(state.range(0));
}
// Takes no size and has no complexity fit: it measures the fixed cost of one trivial query through
// `query_duckdb_local`.
void BM_FreshConnectionQuery(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(act::query_duckdb_local("SELECT 1 + 1 AS x"));
}
BENCHMARK(BM_FreshConnectionQuery);

BENCHMARK(BM_RowsThroughDuckDb)->RangeMultiplier(8)->Range(64, 32768)->Complexity();

} // namespace

BENCHMARK_MAIN();
