// Throughput of the Quelm lexer and parser on a large generated script (bytes per second), and
// parses per second of short statements from one and from eight threads at once (the
// recognizers' prediction caches are shared; nothing else is).
#include "ast_builder.h"
#include "quelm_parse.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A script of varied statements: feature definitions, queries with windows, relations and
// bindings, SHOW clauses and raw blocks, repeated until it reaches `bytes`.
std::string make_script(std::size_t bytes) {
  static const char* const kStatements[] = {
      "CREATE OR REPLACE FEATURE NS.F{n} AS A{n} + B * 2 - COALESCE(C, 0) FROM T{n}, U AS X",
      "SELECT DISTINCT A{n}, B := SUM(X) OVER (PARTITION BY K ORDER BY T ROWS BETWEEN UNBOUNDED "
      "PRECEDING AND CURRENT ROW), CASE WHEN Y > {n} THEN 'A' ELSE 'B' END AS Z COMMENT 'doc' "
      "FROM T WHERE X BETWEEN 1 AND {n} AND NOT Y IN (1, 2, 3) ORDER BY A DESC NULLS LAST "
      "LIMIT 10",
      "WITH V{n} := BIND_VALUES(ARR) SELECT V{n}.EXTEND(A AS B VIA K ON C = D)::INT[1], "
      "CAST(X AS DECIMAL(10, 2)), ROW(A AS B, C := D) FROM BIND_COLUMNS(A, B FROM SQL(select a, "
      "b from t where c = '{n}'))",
      "SHOW MY FEATURES F{n}, G LIKE 'A%' IN NS UP TO LEVEL 2 WHERE X > {n} ORDER BY Y LIMIT 5",
      "SELECT STRING_AGG(X, ';' ORDER BY Y) FILTER (WHERE Z) GROUP BY K, X.F(1).G(2) -> H(), "
      "A || B || 'C' -- trailing comment\n",
      "EXPLAIN (VERBOSE, FORMAT JSON) SELECT * FROM @BIND_KEYSET(F{n}, 3) /* block comment */",
  };
  std::string script;
  std::size_t n = 0;
  while (script.size() < bytes) {
    std::string statement = kStatements[n % std::size(kStatements)];
    const std::string number = std::to_string(n);
    for (auto pos = statement.find("{n}"); pos != std::string::npos;
         pos = statement.find("{n}", pos)) {
      statement.replace(pos, 3, number);
    }
    script += statement;
    script += ";\n";
    ++n;
  }
  return script;
}

void BM_ParseScript(benchmark::State& state) {
  const std::string script = make_script(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto session = quelm::ParseSession::parse(script, quelm::StartRule::MultiStatement);
    if (!session->ok()) {
      state.SkipWithError(session->errors()[0].message.c_str());
      break;
    }
    benchmark::DoNotOptimize(session->tree());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(script.size()));
}
BENCHMARK(BM_ParseScript)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_LexScript(benchmark::State& state) {
  const std::string script = make_script(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto tokens = quelm::lex_all(script);
    benchmark::DoNotOptimize(tokens.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(script.size()));
}
BENCHMARK(BM_LexScript)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// One short statement, as a request usually is: the fixed cost of a parse.
void BM_ParseShortStatement(benchmark::State& state) {
  const std::string statement = "SELECT A + 1 AS B FROM T WHERE C > 2";
  for (auto _ : state) {
    auto session = quelm::ParseSession::parse(statement, quelm::StartRule::MultiStatement);
    benchmark::DoNotOptimize(session->tree());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(statement.size()));
}
BENCHMARK(BM_ParseShortStatement);

// Statements as requests bring them, parsed by every thread in turn, each thread with its own
// builder; parses_per_second counts the parses of all threads together per second of wall time,
// so it grows with the thread count as long as the parses run side by side. The runtime takes a
// process-wide reader lock for every step through its shared decision caches (the lexer's once
// per character), which bounds how far the cache-bound path scales; the builder's full-context
// prediction computes more per token and scales further.
const char* const kRequests[] = {
    "SELECT A + 1 AS B FROM T WHERE C > 2",
    "SELECT DISTINCT A, SUM(X) OVER (PARTITION BY K ORDER BY T) AS S FROM T WHERE X BETWEEN 1 "
    "AND 9 AND NOT Y IN (1, 2, 3) ORDER BY A DESC NULLS LAST LIMIT 10",
    "CREATE OR REPLACE FEATURE NS.F AS A + B * 2 - COALESCE(C, 0) FROM T, U AS X",
    "SHOW MY FEATURES F, G LIKE 'A%' IN NS UP TO LEVEL 2 WHERE X > 1 ORDER BY Y LIMIT 5",
    "SELECT CASE WHEN Y > 3 THEN 'A' ELSE 'B' END AS Z, CAST(X AS DECIMAL(10, 2)) -- c\nFROM T",
};

void BM_ParseRequests(benchmark::State& state) {
  std::size_t i = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    auto session = quelm::ParseSession::parse(kRequests[i++ % std::size(kRequests)],
                                              quelm::StartRule::MultiStatement);
    if (!session->ok()) {
      state.SkipWithError(session->errors()[0].message.c_str());
      break;
    }
    benchmark::DoNotOptimize(session->tree());
  }
  state.counters["parses_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseRequests)->Threads(1)->Threads(8)->UseRealTime();

// The same through the syntax-tree builder: parse, export, hidden tokens and comments.
void BM_BuildRequests(benchmark::State& state) {
  quelm::ASTBuilder builder;
  std::size_t i = static_cast<std::size_t>(state.thread_index());
  for (auto _ : state) {
    auto result = builder.parse(kRequests[i++ % std::size(kRequests)], "multiStatement");
    if (!result.errors.empty()) {
      state.SkipWithError(result.errors[0].message.c_str());
      break;
    }
    benchmark::DoNotOptimize(result.nodes.data());
  }
  state.counters["parses_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BuildRequests)->Threads(1)->Threads(8)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
