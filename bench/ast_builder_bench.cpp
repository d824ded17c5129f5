// Throughput of the syntax-tree builder (exported nodes per second): parse, export with member
// maps, hidden tokens and comments, for a single statement and for a script; and the export of
// ever deeper trees, whose time per node stays the same (records share their ancestors' paths
// and texts).
#include "ast_builder.h"
#include "token_scanner.h"

#include "QuelmLexer.h"
#include "QuelmParser.h"
#include "predictive_parser.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const char* const kStatements[] = {
    "SELECT DISTINCT A, B := SUM(X) OVER (PARTITION BY K ORDER BY T) -- running total\n"
    "FROM T WHERE X BETWEEN 1 AND 9 AND NOT Y IN (1, 2, 3) ORDER BY A DESC NULLS LAST LIMIT 10",
    "CREATE OR REPLACE FEATURE NS.F AS A + B * 2 - COALESCE(C, 0) FROM T, U AS X",
    "SHOW MY FEATURES F, G LIKE 'A%' IN NS UP TO LEVEL 2 WHERE X > 1 ORDER BY Y LIMIT 5",
    "/* doc */ SELECT CASE WHEN Y > 3 THEN 'A' ELSE 'B' END AS Z, CAST(X AS DECIMAL(10, 2))",
};

std::string make_script(int statements) {
  std::string script;
  for (int i = 0; i < statements; ++i) {
    script += kStatements[i % std::size(kStatements)];
    script += ";\n";
  }
  return script;
}

// A SELECT of `features` features (1,000 make about 27 KB).
std::string long_statement(int features) {
  std::string text = "SELECT ";
  for (int i = 0; i < features; ++i) {
    text += (i ? ", F" : "F") + std::to_string(i) + " := COALESCE(" + std::to_string(i) + ", 0)";
  }
  return text;
}

// Parses as a request does: without prediction reports, full-context prediction only after the
// first stage fails (`range(1)` of the long statement turns the reports back on), and the node
// list handed over to the result rather than copied.
void run(benchmark::State& state, const std::string& text, const std::string& rule,
         bool reports = false) {
  quelm::ASTBuilder builder;
  builder.set_prediction_reports(reports);
  builder.set_keep_nodes(false);
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto result = builder.parse(text, rule);
    if (!result.errors.empty()) {
      state.SkipWithError(result.errors[0].message.c_str());
      break;
    }
    nodes += result.nodes.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["nodes_per_second"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_BuildStatement(benchmark::State& state) {
  run(state, kStatements[0], "singleStatement");
}
BENCHMARK(BM_BuildStatement)->Unit(benchmark::kMicrosecond);

void BM_BuildScript(benchmark::State& state) {
  run(state, make_script(static_cast<int>(state.range(0))), "multiStatement");
}
BENCHMARK(BM_BuildScript)->Arg(40)->Unit(benchmark::kMillisecond);

// The generated parser alone (lexing and SLL prediction, no export) on the statement, the script
// and the long statement of 1,000 features: the part of a build the builder's own work adds to.
void BM_ParseOnly(benchmark::State& state) {
  const std::string text = state.range(0) == 0   ? std::string(kStatements[0])
                           : state.range(0) == 1 ? make_script(40)
                                                 : long_statement(1000);
  for (auto _ : state) {
    antlr4::ANTLRInputStream input(text);
    QuelmLexer lexer(&input);
    antlr4::CommonTokenStream tokens(&lexer);
    QuelmParser parser(&tokens);
    parser.removeErrorListeners();
    parser.getInterpreter<antlr4::atn::ParserATNSimulator>()->setPredictionMode(
        antlr4::atn::PredictionMode::SLL);
    benchmark::DoNotOptimize(parser.multiStatement());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOnly)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

std::string parse_only_text(std::int64_t which) {
  return which == 0   ? std::string(kStatements[0])
         : which == 1 ? make_script(40)
                      : long_statement(1000);
}

// BM_ParseOnly with our scanner supplying the tokens instead of the generated lexer.
void BM_ParseOnlyScanned(benchmark::State& state) {
  const std::string text = parse_only_text(state.range(0));
  for (auto _ : state) {
    quelm::TokenFeed feed(text);
    QuelmParser parser(&feed.stream());
    parser.removeErrorListeners();
    parser.getInterpreter<antlr4::atn::ParserATNSimulator>()->setPredictionMode(
        antlr4::atn::PredictionMode::SLL);
    benchmark::DoNotOptimize(parser.multiStatement());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOnlyScanned)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The token stream alone, on the texts of BM_ParseOnly: the generated lexer filling a token
// stream (BM_LexTokens), our scanner filling one with the same runtime tokens
// (BM_ScanTokenStream), and our scanner's own records without runtime tokens (BM_ScanTokens).
void BM_LexTokens(benchmark::State& state) {
  const std::string text = parse_only_text(state.range(0));
  for (auto _ : state) {
    antlr4::ANTLRInputStream input(text);
    QuelmLexer lexer(&input);
    antlr4::CommonTokenStream tokens(&lexer);
    tokens.fill();
    benchmark::DoNotOptimize(tokens.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LexTokens)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_ScanTokenStream(benchmark::State& state) {
  const std::string text = parse_only_text(state.range(0));
  for (auto _ : state) {
    quelm::TokenFeed feed(text);
    feed.stream().fill();
    benchmark::DoNotOptimize(feed.stream().size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanTokenStream)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_ScanTokens(benchmark::State& state) {
  const std::string text = parse_only_text(state.range(0));
  std::vector<quelm::ScannedToken> tokens;
  for (auto _ : state) {
    if (!quelm::scan_tokens(text, tokens)) {
      state.SkipWithError("the scanner declined the text");
      break;
    }
    benchmark::DoNotOptimize(tokens.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanTokens)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The same texts through our predictive parser (no export), over the generated lexer's tokens and
// over the scanner's; a text it declines is reported as an error rather than timed.
void BM_PredictiveParseOnly(benchmark::State& state) {
  const std::string text = parse_only_text(state.range(0));
  for (auto _ : state) {
    antlr4::ANTLRInputStream input(text);
    QuelmLexer lexer(&input);
    antlr4::CommonTokenStream tokens(&lexer);
    quelm::ParseTreeArena arena;
    if (quelm::predictive_parse(tokens, quelm::StartRule::MultiStatement, arena) == nullptr) {
      state.SkipWithError("the predictive parser declined the text");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PredictiveParseOnly)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_PredictiveParseOnlyScanned(benchmark::State& state) {
  const std::string text = parse_only_text(state.range(0));
  for (auto _ : state) {
    quelm::TokenFeed feed(text);
    quelm::ParseTreeArena arena;
    if (quelm::predictive_parse(feed.stream(), quelm::StartRule::MultiStatement, arena) ==
        nullptr) {
      state.SkipWithError("the predictive parser declined the text");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PredictiveParseOnlyScanned)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// A chain of `range(0)` AND terms: a tree one level deeper per term. The parse is done once; the
// loop times the export of its tree alone, which grows linearly with the chain (the complexity
// report fits O(N)).
void BM_ExportChain(benchmark::State& state) {
  const int terms = static_cast<int>(state.range(0));
  std::string text = "SELECT A";
  for (int i = 1; i < terms; ++i) {
    text += " AND A";
  }
  antlr4::ANTLRInputStream input(text);
  QuelmLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  QuelmParser parser(&tokens);
  parser.removeErrorListeners();
  antlr4::ParserRuleContext* tree = parser.multiStatement();
  quelm::ASTBuilder builder;
  std::size_t nodes = 0;
  for (auto _ : state) {
    builder.clear();
    builder.processNode(tree);
    nodes += builder.nodes().size();
    benchmark::DoNotOptimize(builder.nodes().data());
  }
  state.SetComplexityN(terms);
  state.counters["nodes_per_second"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExportChain)
    ->RangeMultiplier(4)
    ->Range(256, 16384)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The export alone of the long statement of 1,000 features (about 32,000 nodes), in nodes per
// second: the tree is parsed once, each iteration exports it and frees the records, as a request
// does with them.
void BM_ExportLongStatement(benchmark::State& state) {
  const std::string text = long_statement(1000);
  antlr4::ANTLRInputStream input(text);
  QuelmLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  QuelmParser parser(&tokens);
  parser.removeErrorListeners();
  parser.getInterpreter<antlr4::atn::ParserATNSimulator>()->setPredictionMode(
      antlr4::atn::PredictionMode::SLL);
  antlr4::ParserRuleContext* tree = parser.multiStatement();
  quelm::ASTBuilder builder;
  std::size_t nodes = 0;
  for (auto _ : state) {
    builder.clear();
    builder.processNode(tree);
    nodes += builder.nodes().size();
    benchmark::DoNotOptimize(builder.nodes().data());
  }
  builder.clear();
  state.counters["nodes_per_second"] =
      benchmark::Counter(static_cast<double>(nodes), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ExportLongStatement)->Unit(benchmark::kMillisecond);

// The same chains through the whole parse call, as the host sees it.
void BM_BuildChain(benchmark::State& state) {
  std::string text = "SELECT A";
  for (int i = 1; i < state.range(0); ++i) {
    text += " AND A";
  }
  run(state, text, "multiStatement");
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildChain)
    ->RangeMultiplier(4)
    ->Range(256, 16384)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// A script with a comment after every statement: placing the comments is a search per comment,
// so the whole build grows linearly with the script.
void BM_BuildCommentedScript(benchmark::State& state) {
  std::string script;
  for (int i = 0; i < state.range(0); ++i) {
    script += "SELECT A" + std::to_string(i) + ", B FROM T -- note " + std::to_string(i) + "\n;\n";
  }
  run(state, script, "multiStatement");
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildCommentedScript)
    ->RangeMultiplier(4)
    ->Range(64, 4096)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// One long statement: a SELECT of `range(0)` features (1,000 make about 27 KB), in bytes per
// second.
void BM_BuildLongStatement(benchmark::State& state) {
  run(state, long_statement(static_cast<int>(state.range(0))), "multiStatement",
      state.range(1) != 0);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildLongStatement)
    ->ArgsProduct({{100, 1000, 10000}, {0}})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// CASE expressions nested `range(0)` deep, each in the ELSE of the one outside it.
void BM_BuildNestedCase(benchmark::State& state) {
  std::string text = "SELECT X := ";
  for (int i = 0; i < state.range(0); ++i) {
    text += "CASE WHEN A > " + std::to_string(i) + " THEN " + std::to_string(i) + " ELSE ";
  }
  text += "0";
  for (int i = 0; i < state.range(0); ++i) {
    text += " END";
  }
  run(state, text, "multiStatement");
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildNestedCase)
    ->Arg(20)
    ->Arg(40)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// COALESCE calls nested `range(0)` deep in their first argument.
void BM_BuildNestedCoalesce(benchmark::State& state) {
  std::string text = "SELECT X := ";
  for (int i = 0; i < state.range(0); ++i) {
    text += "COALESCE(";
  }
  text += "A";
  for (int i = 0; i < state.range(0); ++i) {
    text += ", " + std::to_string(i) + ")";
  }
  run(state, text, "multiStatement");
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildNestedCoalesce)
    ->Arg(10)
    ->Arg(20)
    ->Arg(40)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

} // namespace

BENCHMARK_MAIN();
