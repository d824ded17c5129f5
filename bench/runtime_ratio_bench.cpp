// Run time of the SQL the engine writes against the SQL a person would write for the same request,
// on the embedded DuckDB over a million rows (4 threads). Each request shape is compiled through
// the request entry, as the command line compiles it, by both emitters; each query is wrapped in
// one aggregate of the hashes of its columns so that no rows are carried out. Per shape and
// emitter the counter `ratio` is the best run time of the engine's SQL over the best of the
// hand-written SQL (1.0 = as fast; the CTE chain itself costs nothing), `same_rows` is 1 when both
// give the same rows (compared as text, once, outside the timing).
#include <benchmark/benchmark.h>

#include <duckdb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "components/actions/duckdb_api.h"
#include "components/orchestrator/exec_query.h"
#include "components/orchestrator/orchestrator.h"
#include "components/translator/antlr.h"
#include "components/translator/closure.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/udf_sqlg.h"
#include "components/translator/inference.h"
#include "components/translator/query_dag.h"
#include "shared/context_vars.h"
#include "shared/identity_ctx.h"
#include "shared/request_context.h"
#include "value/value.h"

namespace {

namespace orch = tarnvale::orchestrator;
namespace shared = tarnvale::shared;
using value::Value;

constexpr std::int64_t kRows = 1000000;

// A request shape: its Quelm text and the hand-written DuckDB SQL of the same rows, both over
// `rows` rows of generated columns.
struct Shape {
  const char* name;
  std::string (*request)(std::int64_t rows);
  std::string (*hand)(std::int64_t rows);
  std::int64_t rows = kRows;
};

// The BIND_COLUMNS of `columns` (name, type, DuckDB expression over `range`) and the table the
// hand-written SQL reads.
struct Columns {
  std::vector<std::array<std::string, 3>> list;
  std::string inputs() const {
    std::string out;
    for (const auto& [name, type, _] : list)
      out += fmt::format("{}{} := INPUT({})", out.empty() ? "" : ", ", name, type);
    return out;
  }
  std::string select(std::int64_t rows) const {
    std::string out;
    for (const auto& [name, _, expr] : list)
      out += fmt::format("{}{} AS {}", out.empty() ? "" : ", ", expr, name);
    return fmt::format("SELECT {} FROM range({})", out, rows);
  }
  std::string names() const {
    std::string out;
    for (const auto& [name, _, __] : list)
      out += (out.empty() ? "" : ", ") + name;
    return out;
  }
  std::string bind(std::int64_t rows) const {
    const std::string keys = list.size() == 1 ? names() : "(" + names() + ")";
    return fmt::format("{} := BIND_COLUMNS({} FROM SQL({}))", keys, names(), select(rows));
  }
  std::string table(std::int64_t rows) const { return "(" + select(rows) + ") AS t"; }
};

// Features `name{i} := text(i)` for i in 1..count, and their names.
template <typename F> std::string features(const char* name, int count, F text) {
  std::string out;
  for (int i = 1; i <= count; ++i)
    out += fmt::format("{}{}{} := {}", out.empty() ? "" : ", ", name, i, text(i));
  return out;
}
std::string names(const char* name, int count) {
  std::string out;
  for (int i = 1; i <= count; ++i)
    out += fmt::format("{}{}{}", out.empty() ? "" : ", ", name, i);
  return out;
}
template <typename F> std::string list(int count, F text) {
  std::string out;
  for (int i = 1; i <= count; ++i)
    out += (out.empty() ? "" : ", ") + text(i);
  return out;
}

// A request of features over `columns`, selected by name.
std::string scalar_request(const Columns& columns, const std::string& defined,
                           const std::string& selected, std::int64_t rows) {
  return fmt::format("WITH {}, {} SELECT {} FOR {}", columns.inputs(), defined, selected,
                     columns.bind(rows));
}

const Columns kInt{{{{"A", "BIGINT", "range"}, {"B", "BIGINT", "range % 97"}}}};
const Columns kDouble{
    {{{"X", "DOUBLE", "CAST(range AS DOUBLE)"}, {"Y", "DOUBLE", "CAST(range % 97 AS DOUBLE)"}}}};
const Columns kDecimal{{{{"P", "DECIMAL(12, 2)", "CAST(range % 100000 AS DECIMAL(12, 2)) / 100"},
                         {"Q", "DECIMAL(12, 2)", "CAST(range % 977 AS DECIMAL(12, 2)) / 10"}}}};
const Columns kText{{{{"S", "VARCHAR", "'k,' || range || ',v'"}}}};
const Columns kDate{{{{"D", "DATE", "DATE '2021-03-01' + CAST(range % 2000 AS INTEGER)"}}}};
const Columns kGroups{
    {{{"K", "BIGINT", "range"}, {"G", "BIGINT", "range % 500"}, {"V", "BIGINT", "range % 1000"}}}};
const Columns kArrays{{{{"A", "ARRAY<BIGINT>", "[range % 7, range % 5, range % 3, range % 7]"},
                        {"S", "ARRAY<BIGINT>", "[range % 5, range % 3]"}}}};
// Arrays of integers and of floats, a row in eleven NULL, a NULL element in each other.
const Columns kStatArrays{
    {{{"A", "ARRAY<BIGINT>",
       "CASE WHEN range % 11 = 0 THEN NULL ELSE [range % 7, NULL, range % 5, range] END"},
      {"F", "ARRAY<DOUBLE>",
       "CASE WHEN range % 11 = 0 THEN NULL ELSE [range * 0.5, range % 5 - 1.5, NULL, range % 3 * "
       "1e-3] END"}}}};
// Texts of four parts and limits, each NULL in some rows.
const Columns kSplitText{
    {{{"S", "VARCHAR", "CASE WHEN range % 11 = 0 THEN NULL ELSE 'k,' || range || ',v,w' END"},
      {"N", "BIGINT", "CASE WHEN range % 13 = 0 THEN NULL ELSE range % 3 + 1 END"}}}};

// Texts and patterns of a row, each NULL in some rows.
const Columns kPatterns{
    {{{"S", "VARCHAR", "CASE WHEN range % 11 = 0 THEN NULL ELSE 'k,' || range || ',v,w' END"},
      {"R", "VARCHAR",
       "CASE WHEN range % 7 = 0 THEN NULL WHEN range % 2 = 0 THEN '[0-4],' ELSE 'v.' END"}}}};

// Dates, amounts and units of a row, each NULL in some rows.
const Columns kDateParts{
    {{{"D", "DATE",
       "CASE WHEN range % 11 = 0 THEN NULL ELSE DATE '2021-03-01' + CAST(range % 2000 AS INTEGER) "
       "END"},
      {"N", "BIGINT", "CASE WHEN range % 13 = 0 THEN NULL ELSE range % 40 - 9 END"},
      {"U", "VARCHAR",
       "CASE WHEN range % 17 = 0 THEN NULL WHEN range % 3 = 0 THEN 'day' WHEN range % 3 = 1 THEN "
       "'month' ELSE 'week' END"}}}};

// Orders (order_id, buyer) and purchases (user_id, amount), 100 purchases a buyer.
std::string orders(std::int64_t rows) {
  return fmt::format("SELECT range AS order_id, range % {} AS buyer FROM range({})", rows / 100,
                     rows);
}
std::string purchases(std::int64_t rows) {
  return fmt::format("SELECT range % {} AS user_id, range AS amount FROM range({})", rows / 100,
                     rows);
}
std::string order_binding(std::int64_t rows) {
  return fmt::format("(order_id, buyer) := BIND_COLUMNS(order_id, buyer FROM SQL({})), NESTED "
                     "(user_id, amount) := BIND_COLUMNS(user_id, amount FROM SQL({}))",
                     orders(rows), purchases(rows));
}
std::string order_lookup_hand(std::int64_t rows) {
  return fmt::format("SELECT o.order_id, e.t, e.n FROM ({}) AS o LEFT JOIN (SELECT user_id, "
                     "MAX(amount) AS t, COUNT(*) AS n FROM ({}) GROUP BY user_id) AS e ON "
                     "o.buyer = e.user_id",
                     orders(rows), purchases(rows));
}

const Shape kShapes[] = {
    {"int_mixed",
     [](std::int64_t n) {
       return scalar_request(
           kInt, features("P", 20, [](int i) { return fmt::format("A - B * {0} + {0}", i); }),
           names("P", 20), n);
     },
     [](std::int64_t n) {
       return fmt::format("SELECT {} FROM {}",
                          list(20, [](int i) { return fmt::format("A - B * {0} + {0}", i); }),
                          kInt.table(n));
     }},
    {"double_mixed",
     [](std::int64_t n) {
       return scalar_request(
           kDouble,
           features("F", 20, [](int i) { return fmt::format("X * {0}.5e0 - Y + {0}.0e0", i); }),
           names("F", 20), n);
     },
     [](std::int64_t n) {
       return fmt::format("SELECT {} FROM {}",
                          list(20, [](int i) { return fmt::format("X * {0}.5 - Y + {0}.0", i); }),
                          kDouble.table(n));
     }},
    {"decimal_compare",
     [](std::int64_t n) {
       return scalar_request(
           kDecimal, features("C", 20, [](int i) { return fmt::format("P > Q AND Q <> {}.5", i); }),
           names("C", 20), n);
     },
     [](std::int64_t n) {
       return fmt::format("SELECT {} FROM {}",
                          list(20, [](int i) { return fmt::format("P > Q AND Q <> {}.5", i); }),
                          kDecimal.table(n));
     }},
    {"string_parts",
     [](std::int64_t n) {
       return scalar_request(kText,
                             features("T", 12,
                                      [](int i) {
                                        return fmt::format(
                                            fmt::runtime(i % 3 == 0   ? "SPLIT_PART(S, ',', {})"
                                                         : i % 3 == 1 ? "UPPER(S) || '-{}'"
                                                                      : "SUBSTR(S, {}, 3)"),
                                            i % 4 + 1);
                                      }),
                             names("T", 12), n);
     },
     [](std::int64_t n) {
       return fmt::format("SELECT {} FROM {}",
                          list(12,
                               [](int i) {
                                 return fmt::format(fmt::runtime(i % 3 == 0
                                                                     ? "split_part(S, ',', {})"
                                                                 : i % 3 == 1 ? "upper(S) || '-{}'"
                                                                              : "substr(S, {}, 3)"),
                                                    i % 4 + 1);
                               }),
                          kText.table(n));
     }},
    {"split_limit",
     [](std::int64_t n) { return scalar_request(kSplitText, "P := SPLIT(S, ',', N)", "P", n); },
     [](std::int64_t n) {
       return fmt::format(
           "SELECT CASE WHEN S IS NULL OR N IS NULL OR N < 1 THEN NULL WHEN N = 1 THEN [S] WHEN "
           "len(string_split(S, ',')) <= N THEN string_split(S, ',') ELSE "
           "list_slice(string_split(S, ','), 1, N - 1) || [array_to_string(list_slice("
           "string_split(S, ','), N, len(string_split(S, ','))), ',')] END FROM {}",
           kSplitText.table(n));
     }},
    // The pattern is compiled in every row, by hand as by the engine.
    {"regex_extract_pattern",
     [](std::int64_t n) {
       return scalar_request(kPatterns, "X := REGEX_EXTRACT_FIRST(S, R)", "X", n / 10);
     },
     [](std::int64_t n) {
       return fmt::format("SELECT CASE WHEN S IS NULL OR R IS NULL THEN NULL ELSE "
                          "regexp_extract(S, R) END FROM {}",
                          kPatterns.table(n / 10));
     }},
    {"date_shift",
     [](std::int64_t n) {
       return scalar_request(
           kDate, features("E", 10, [](int i) { return fmt::format("DATE_ADD(D, 'day', {})", i); }),
           names("E", 10), n);
     },
     [](std::int64_t n) {
       return fmt::format(
           "SELECT {} FROM {}",
           list(10, [](int i) { return fmt::format("CAST(D + INTERVAL {} DAY AS DATE)", i); }),
           kDate.table(n));
     }},
    {"date_add_amount",
     [](std::int64_t n) {
       return scalar_request(kDateParts,
                             "A1 := DATE_ADD(D, 'day', N), A2 := DATE_ADD(D, 'month', N), A3 := "
                             "DATE_ADD(D, 'week', N)",
                             "A1, A2, A3", n);
     },
     [](std::int64_t n) {
       return fmt::format("SELECT CAST(D + to_days(N) AS DATE), CAST(D + to_months(N) AS DATE), "
                          "CAST(D + to_weeks(N) AS DATE) FROM {}",
                          kDateParts.table(n));
     }},
    // The boundaries between both ends cut to the unit, as the hand-written SQL counts them.
    {"date_diff_unit",
     [](std::int64_t n) {
       return scalar_request(kDateParts, "R := DATE_DIFF(D, DATE '2020-01-01', U)", "R", n);
     },
     [](std::int64_t n) {
       return fmt::format("SELECT date_diff(U, date_trunc(U, TIMESTAMP '2020-01-01'), "
                          "date_trunc(U, CAST(D AS TIMESTAMP))) FROM {}",
                          kDateParts.table(n));
     }},
    {"grouped_stats",
     [](std::int64_t n) {
       return fmt::format("WITH {}, N := COUNT(V) GROUP BY G, M := MAX(V) GROUP BY G, L := MIN(V) "
                          "GROUP BY G, T := SUM(V) GROUP BY G SELECT G, N, M, L, T FOR {}",
                          kGroups.inputs(), kGroups.bind(n));
     },
     [](std::int64_t n) {
       return fmt::format("SELECT G, COUNT(V), MAX(V), MIN(V), SUM(V) FROM {} GROUP BY G",
                          kGroups.table(n));
     }},
    {"window",
     [](std::int64_t n) {
       return fmt::format("WITH {}, M := MAX(V) OVER (PARTITION BY G), P := LAG(V, 1) OVER "
                          "(PARTITION BY G ORDER BY K) SELECT K, M, P FOR {}",
                          kGroups.inputs(), kGroups.bind(n));
     },
     [](std::int64_t n) {
       return fmt::format("SELECT K, MAX(V) OVER (PARTITION BY G), LAG(V, 1) OVER (PARTITION BY "
                          "G ORDER BY K) FROM {}",
                          kGroups.table(n));
     }},
    // A lookup by key: one row of aggregates per buyer, joined to the orders on the key.
    {"extend_via",
     [](std::int64_t n) {
       return "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), base := ROW(buyer AS uid), "
              "user_id := INPUT(BIGINT), amount := INPUT(BIGINT), top := MAX(amount) GROUP BY "
              "user_id, many := COUNT(*) GROUP BY user_id, ext := EXTEND(base WITH top AS t, many "
              "AS n VIA uid BIND TO user_id) SELECT order_id, t := ext[t], n := ext[n] FOR " +
              order_binding(n);
     },
     order_lookup_hand},
    // The same rows through an ON predicate: the purchases are joined to each buyer on the
    // predicate's equality, then each aggregate filtered by the whole predicate.
    {"extend_on",
     [](std::int64_t n) {
       return "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), base := ROW(buyer AS uid), "
              "user_id := INPUT(BIGINT#purchase), amount := INPUT(BIGINT#purchase), ext := "
              "EXTEND(base WITH MAX(amount) AS t, COUNT(*) AS n ON BASE[uid] = user_id) SELECT "
              "order_id, t := ext[t], n := ext[n] FOR " +
              order_binding(n);
     },
     order_lookup_hand},
    {"related",
     [](std::int64_t n) {
       return "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT), user_id := INPUT(BIGINT), "
              "amount := INPUT(BIGINT), top := MAX(amount) GROUP BY user_id, many := COUNT(*) "
              "GROUP BY user_id, t := RELATED(top VIA buyer), n := RELATED(many VIA buyer) SELECT "
              "order_id, t, n FOR " +
              order_binding(n);
     },
     order_lookup_hand},
    {"array_deviation",
     [](std::int64_t n) {
       return scalar_request(kStatArrays,
                             "S := ARRAY_STDDEV_SAMP(A), V := ARRAY_VAR_POP(A), T := "
                             "ARRAY_STDDEV_POP(F), W := ARRAY_VAR_SAMP(F)",
                             "S, V, T, W", n);
     },
     [](std::int64_t n) {
       return fmt::format("SELECT list_stddev_samp(A), list_var_pop(A), list_stddev_pop(F), "
                          "list_var_samp(F) FROM {}",
                          kStatArrays.table(n));
     }},
    {"contains_sequence",
     [](std::int64_t n) { return scalar_request(kArrays, "C := CONTAINS_SEQUENCE(A, S)", "C", n); },
     [](std::int64_t n) {
       return fmt::format("SELECT len(list_filter(range(1, len(A) - len(S) + 2), i -> A[i:i + "
                          "len(S) - 1] IS NOT DISTINCT FROM S)) > 0 FROM {}",
                          kArrays.table(n));
     }},
};

void install_engine() {
  static const bool installed = [] {
    tarnvale::translator::functions::register_catalogue();
    tarnvale::translator::install_closure_operations();
    tarnvale::translator::install_query_dag_operations();
    tarnvale::translator::install_feature_details_operations();
    tarnvale::translator::functions::sql::udf_sqlg::install_udf_builders();
    tarnvale::translator::install_inference_operations();
    orch::install_exec_query();
    return true;
  }();
  (void)installed;
}

// The DuckDB SQL of a request through the request entry.
std::string compile(const std::string& text, shared::SqlEmitter emitter) {
  install_engine();
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"bench", "bench"}));
  orch::QueryRequest request;
  request.query = text;
  request.language = shared::LanguageEnum::DUCKDB;
  request.emitter = emitter;
  request.reference = "default";
  const Value response = orch::query_tv_helper(request);
  return response.getitem(Value("data"))
      .getitem(Value("default"))
      .getitem(Value("query_sql"))
      .str();
}

class Duck {
public:
  Duck() {
    if (duckdb_open(nullptr, &db_) != DuckDBSuccess || duckdb_connect(db_, &con_) != DuckDBSuccess)
      throw std::runtime_error("DuckDB does not open");
    rows("SET threads = 4");
  }
  ~Duck() {
    duckdb_disconnect(&con_);
    duckdb_close(&db_);
  }
  // The rows of `sql`, each row's columns as text joined by "|"; DuckDB's error is thrown.
  std::vector<std::string> rows(const std::string& sql) {
    duckdb_result result;
    if (duckdb_query(con_, sql.c_str(), &result) != DuckDBSuccess) {
      const std::string error = duckdb_result_error(&result);
      duckdb_destroy_result(&result);
      throw std::runtime_error(error);
    }
    std::vector<std::string> out;
    for (idx_t r = 0; r < duckdb_row_count(&result); ++r) {
      std::string row;
      for (idx_t c = 0; c < duckdb_column_count(&result); ++c) {
        char* text = duckdb_value_varchar(&result, c, r);
        row += (c ? "|" : "") + std::string(text ? text : "NULL");
        duckdb_free(text);
      }
      out.push_back(row);
    }
    duckdb_destroy_result(&result);
    return out;
  }
  // The best of `runs` run times of `sql`, in seconds.
  double best(const std::string& sql, int runs) {
    double out = 0;
    for (int i = 0; i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      rows(sql);
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      out = i == 0 ? took : std::min(out, took);
    }
    return out;
  }

private:
  duckdb_database db_ = nullptr;
  duckdb_connection con_ = nullptr;
};

Duck& duck() {
  static Duck db;
  return db;
}

// One aggregate over the rows of `sql`: the work of every column, none of the printing.
std::string hashed(const std::string& sql) {
  return "SELECT SUM(hash(COLUMNS(*))) FROM (\n" + sql + "\n)";
}
// The rows of `sql` as sorted text, to compare two queries' answers.
std::string as_text(const std::string& sql) {
  return "SELECT string_agg(r, ';' ORDER BY r) FROM (SELECT CAST(COLUMNS(*) AS VARCHAR) FROM "
         "(\n" +
         sql + "\n)) AS q(r)";
}

void BM_RuntimeRatio(benchmark::State& state, const Shape& shape, shared::SqlEmitter emitter) {
  const std::int64_t rows = shape.rows;
  std::string engine;
  try {
    engine = compile(shape.request(rows), emitter);
  } catch (const std::exception& e) {
    state.SkipWithError((std::string("compile: ") + e.what()).c_str());
    return;
  }
  const std::string hand = shape.hand(rows);
  double same = 0;
  try {
    // Rows compared over a smaller table: the text of a million rows is not what is measured.
    const std::string small_engine = compile(shape.request(rows / 100), emitter);
    same = duck().rows(as_text(small_engine)) == duck().rows(as_text(shape.hand(rows / 100)));
  } catch (const std::exception& e) {
    state.SkipWithError((std::string("run: ") + e.what()).c_str());
    return;
  }
  double best_engine = 0;
  bool first = true;
  for (auto _ : state) {
    const double took = duck().best(hashed(engine), 1);
    best_engine = first ? took : std::min(best_engine, took);
    first = false;
  }
  const double best_hand = duck().best(hashed(hand), 3);
  state.counters["ratio"] = best_engine / best_hand;
  state.counters["same_rows"] = same;
  state.counters["hand_ms"] = best_hand * 1000;
}

const bool kRegistered = [] {
  for (const Shape& shape : kShapes)
    for (const auto& [emitter, label] : {std::pair{shared::SqlEmitter::SQLGLOT, "duckdb"},
                                         std::pair{shared::SqlEmitter::JINJA, "jj_duckdb"}})
      benchmark::RegisterBenchmark(
          fmt::format("BM_RuntimeRatio/{}/{}", shape.name, label).c_str(),
          [&shape, emitter](benchmark::State& state) { BM_RuntimeRatio(state, shape, emitter); })
          ->Iterations(3)
          ->Unit(benchmark::kMillisecond);
  return true;
}();

} // namespace

BENCHMARK_MAIN();
