// Transpiling speed of the syntax-tree library over a corpus of analytical statements in the
// DuckDB, BigQuery and Trino dialects, each written in the other two: statements per second, for
// corpora of growing size (the time grows with the corpus, not faster). Also the pretty layout of
// ever deeper trees.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "sqltree/errors.h"
#include "sqltree/parser.h"

namespace {

struct Template {
  const char* dialect;
  const char* sql; // "$n" stands for a number that varies per statement
};

// Statements as users write them in each dialect.
constexpr Template kTemplates[] = {
    {"duckdb", "SELECT a, SUM(b) AS s FROM t$n WHERE c > $n GROUP BY a ORDER BY s DESC LIMIT 10"},
    {"duckdb", "WITH x AS (SELECT id, ts, amount FROM events WHERE amount > $n) SELECT id, "
               "COUNT(*) FROM x GROUP BY id HAVING COUNT(*) > 1"},
    {"duckdb",
     "SELECT id, ROW_NUMBER() OVER (PARTITION BY g ORDER BY ts DESC) AS rn, "
     "LAG(v, 1) OVER (ORDER BY ts) FROM t WHERE ts >= DATE '2024-01-01' + INTERVAL $n DAY"},
    {"duckdb", "SELECT DATE_TRUNC('month', ts) AS m, DATE_DIFF('day', a, b), STRFTIME(ts, "
               "'%Y-%m-%d'), REGEXP_EXTRACT(s, 'a(b)c', 1) FROM t$n"},
    {"duckdb", "SELECT CASE WHEN x > $n THEN 'hi' WHEN x < 0 THEN 'neg' ELSE 'lo' END, "
               "COALESCE(a, b, 0), LIST_TRANSFORM(l, v -> v + $n), [1, 2, $n] FROM t"},
    {"duckdb", "SELECT a.id, b.v FROM a LEFT JOIN b ON a.id = b.id AND b.k IN ('x', 'y') WHERE "
               "a.f IS NOT NULL AND a.n BETWEEN 1 AND $n"},
    {"duckdb", "SELECT x, o FROM UNNEST([5, 6, $n]) WITH ORDINALITY AS u(x, o) ORDER BY o"},
    {"duckdb", "SELECT STRING_AGG(x, ',' ORDER BY y), ARRAY_AGG(DISTINCT x), MD5(s), j -> "
               "'$.a' FROM t$n GROUP BY g"},
    {"bigquery", "SELECT a, SUM(b) AS s FROM `proj.ds.t$n` WHERE c > $n GROUP BY a ORDER BY s "
                 "DESC LIMIT 10"},
    {"bigquery", "SELECT DATE_TRUNC(d, WEEK(MONDAY)), DATE_DIFF(a, b, DAY), "
                 "FORMAT_DATE('%Y%m%d', d), PARSE_DATE('%F', s), EXTRACT(ISOWEEK FROM d) FROM t"},
    {"bigquery", "SELECT x, off FROM UNNEST([1, 2, $n]) AS x WITH OFFSET AS off WHERE $n IN "
                 "UNNEST([1, $n])"},
    {"bigquery", "SELECT ARRAY_AGG(x IGNORE NULLS ORDER BY y LIMIT $n), ANY_VALUE(x HAVING MAX "
                 "y), SAFE_DIVIDE(a, b), TO_HEX(MD5(s)) FROM t GROUP BY g"},
    {"bigquery", "SELECT JSON_VALUE(j, '$.a'), JSON_QUERY(j, '$.b[0]'), "
                 "REGEXP_EXTRACT(s, r'id=(\\d+)'), LOG(x, 2), 0x$n FROM my-project.ds.t"},
    {"bigquery", "WITH x AS (SELECT id, TIMESTAMP_TRUNC(ts, HOUR) AS h FROM events) SELECT h, "
                 "COUNT(DISTINCT id) FROM x GROUP BY h QUALIFY ROW_NUMBER() OVER (ORDER BY h) < "
                 "$n"},
    {"bigquery", "SELECT x, o, TIME_TRUNC(tm, MINUTE), CONTAINS_SUBSTR(s, 'error $n') FROM t$n "
                 "AS t, t.arr AS x WITH OFFSET AS o"},
    {"trino", "SELECT a, SUM(b) AS s FROM t$n WHERE c > $n GROUP BY a ORDER BY s DESC LIMIT 10"},
    {"trino", "SELECT DATE_FORMAT(ts, '%Y-%m-%d %H:%i'), DATE_DIFF('day', a, b), "
              "ELEMENT_AT(arr, 1), CAST(x AS DOUBLE) / $n FROM t"},
    {"trino", "SELECT id, x FROM t CROSS JOIN UNNEST(arr) AS u(x) WHERE x > $n"},
    {"trino", "SELECT APPROX_DISTINCT(x), MAX_BY(a, b), DAY_OF_WEEK(d), JSON_EXTRACT_SCALAR(j, "
              "'$.a') FROM t$n GROUP BY g"},
};

constexpr const char* kDialects[] = {"duckdb", "bigquery", "trino"};

struct Statement {
  std::string sql;
  const char* read;
  const char* write;
};

// `count` statements (the templates in turn, each with its own number, written in each of the
// other dialects), keeping those that every pair renders.
std::vector<Statement> corpus(std::size_t count) {
  std::vector<Statement> out;
  for (std::size_t i = 0; out.size() < count && i < count * 4; ++i) {
    const Template& t = kTemplates[i % std::size(kTemplates)];
    std::string sql = t.sql;
    std::string n = std::to_string(i % 97 + 1);
    for (std::size_t p = sql.find("$n"); p != std::string::npos; p = sql.find("$n", p))
      sql.replace(p, 2, n);
    for (const char* w : kDialects) {
      if (std::string(w) == t.dialect || out.size() >= count)
        continue;
      try {
        sqltree::parse_one(sql, t.dialect)->sql(w);
        out.push_back({sql, t.dialect, w});
      } catch (const sqltree::Error&) {
      }
    }
  }
  return out;
}

void BM_TranspileCorpus(benchmark::State& state) {
  const auto statements = corpus(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state)
    for (const auto& s : statements) {
      auto text = sqltree::parse_one(s.sql, s.read)->sql(s.write);
      benchmark::DoNotOptimize(text);
    }
  state.counters["statements"] = static_cast<double>(statements.size());
  state.counters["statements_per_s"] = benchmark::Counter(
      static_cast<double>(statements.size() * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TranspileCorpus)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

// ABS(ABS(... x ...)) `depth` deep in the pretty layout: deep down the layout stays compact, so
// the time grows with the depth as the compact text does.
void BM_PrettyDeepTree(benchmark::State& state) {
  std::string sql = "SELECT ";
  for (int i = 0; i < state.range(0); ++i)
    sql += "ABS(";
  sql += "x";
  for (int i = 0; i < state.range(0); ++i)
    sql += ")";
  auto tree = sqltree::parse_one(sql, "duckdb");
  for (auto _ : state)
    benchmark::DoNotOptimize(tree->sql("trino", true));
}
BENCHMARK(BM_PrettyDeepTree)->Arg(50)->Arg(100)->Arg(200)->Unit(benchmark::kMicrosecond);

} // namespace
BENCHMARK_MAIN();
