#include "grammar_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using grammar_test::parse;
using quelm::StartRule;

struct ErrorCase {
  StartRule rule;
  std::string_view input;
  size_t line, column;
  std::string_view offending;
  std::string_view message;
};

// The runtime's own texts reach the caller unchanged, with the position of the offending token.
TEST(QuelmSyntaxErrors, RuntimeMessages) {
  const auto M = StartRule::MultiStatement;
  const auto S = StartRule::SingleStatement;
  const ErrorCase cases[] = {
      {M, "SELECT A FROM T X", 1, 16, "X", "extraneous input 'X' expecting {<EOF>, ';'}"},
      {S, "SELECT A;", 1, 8, ";", "extraneous input ';' expecting <EOF>"},
      {M, "SELECT A;;", 1, 9, ";", "no viable alternative at input ';;'"},
      {M, "DROP", 1, 4, "", "no viable alternative at input 'DROP'"},
      {M, "SELECT A FROM BIND_VALUES(X", 1, 27, "", "missing ')' at '<EOF>'"},
      {M, "SHOW FEATURES IN NS UP TO LEVEL", 1, 31, "", "missing INTEGER_VALUE at '<EOF>'"},
      {M, "CREATE FEATURE X 1", 1, 17, "1", "mismatched input '1' expecting {'AS', 'IN'}"},
      {M, "SELECT A\nORDER BY A GROUP BY A", 2, 11, "GROUP",
       "mismatched input 'GROUP' expecting {<EOF>, ';'}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    auto session = parse(c.input, c.rule);
    ASSERT_FALSE(session->errors().empty());
    const auto& e = session->errors()[0];
    EXPECT_EQ(e.kind, quelm::ErrorKind::Syntax);
    EXPECT_EQ(e.message, c.message);
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.column, c.column);
    EXPECT_EQ(e.offending_text, c.offending);
    EXPECT_NE(session->tree(), nullptr); // recovery keeps a partial tree
  }
}

TEST(QuelmSyntaxErrors, ExpectedTokensUseDisplayNames) {
  // An empty script and a script of comments fail at the end of input, listing the statement
  // starts by their display names.
  for (std::string_view input : {"", "  -- only a comment\n"}) {
    SCOPED_TRACE(std::string(input));
    auto session = parse(input);
    ASSERT_EQ(session->errors().size(), 1u);
    EXPECT_EQ(session->errors()[0].message,
              "mismatched input '<EOF>' expecting {'(', 'BIND_VALUE', 'BIND_VALUES', 'BIND_SQL', "
              "'BIND_SQL_OR', 'BIND_COLUMNS', BIND_KEYSET, 'CONST', 'ALTER', 'COMMIT', 'CREATE', "
              "'DEFINE', 'DESC', 'DESCRIBE', 'DROP', 'EXPLAIN', 'FORMAT', 'RETURN', 'SELECT', "
              "'SHOW', 'START', 'USE', 'WITH'}");
  }

  // Where an expression is expected, the parameter sign shows in its escaped literal form.
  auto session = parse("SELECT");
  ASSERT_EQ(session->errors().size(), 1u);
  const std::string& message = session->errors()[0].message;
  EXPECT_EQ(message.rfind("mismatched input '<EOF>' expecting {'(', 'INDEX_UNIQUE', ", 0), 0u);
  EXPECT_NE(message.find(", '\\u003F', '$', "), std::string::npos) << message;
  EXPECT_NE(message.find(", IDENTIFIER, DIGIT_IDENTIFIER}"), std::string::npos) << message;

  // A lower-case letter outside quotes is a stray character to the parser.
  session = parse("SELECT a");
  ASSERT_FALSE(session->errors().empty());
  EXPECT_EQ(session->errors()[0].message.rfind("mismatched input 'a' expecting {", 0), 0u);
  EXPECT_EQ(session->errors()[0].offending_text, "a");
}

TEST(QuelmSyntaxErrors, RecoveryCollectsEveryError) {
  auto session = parse("SELECT A FROM T X; SELECT B C; DROP");
  ASSERT_EQ(session->errors().size(), 3u);
  EXPECT_EQ(session->errors()[0].offending_text, "X");
  EXPECT_EQ(session->errors()[1].offending_text, "C");
  EXPECT_EQ(session->errors()[2].message, "no viable alternative at input 'DROP'");
}

// Parses from several threads at once share the recognizers' caches; each must get exactly the
// result it gets alone.
TEST(QuelmSyntaxErrors, ConcurrentParses) {
  const std::vector<std::string> inputs = {
      "SELECT A + B * C FROM T WHERE X BETWEEN 1 AND 2",
      "SHOW FEATURES F1, F2 LIKE 'A%' FROM NS UP TO LEVEL 2",
      "SELECT SUM(X) OVER (PARTITION BY K ORDER BY T ROWS 3 PRECEDING)",
      "SELECT A FROM T X",
  };
  std::vector<std::string> expected;
  for (const auto& input : inputs) {
    auto session = parse(input);
    expected.push_back(session->tree()->toStringTree(session->parser()) + "|" +
                       grammar_test::error_text(*session));
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const size_t k = static_cast<size_t>(t + i) % inputs.size();
        auto session = parse(inputs[k]);
        const std::string got = session->tree()->toStringTree(session->parser()) + "|" +
                                grammar_test::error_text(*session);
        if (got != expected[k]) {
          ++mismatches;
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(mismatches.load(), 0);
}

} // namespace

#include <pthread.h>

namespace {

// Runs `fn` on a thread with a stack of `stack_bytes`.
void run_with_stack(std::size_t stack_bytes, void (*fn)()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  reinterpret_cast<void (*)()>(arg)();
                  return nullptr;
                },
                reinterpret_cast<void*>(fn)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += piece;
  }
  return out;
}

void expect_too_deep(const std::string& input) {
  auto session = quelm::ParseSession::parse(input, quelm::StartRule::MultiStatement);
  ASSERT_EQ(session->errors().size(), 1u);
  EXPECT_EQ(session->errors()[0].kind, quelm::ErrorKind::TooDeep);
  EXPECT_EQ(session->errors()[0].message, "The query is nested too deeply to be parsed");
  EXPECT_GE(session->errors()[0].line, 1u);
  EXPECT_EQ(session->tree(), nullptr);
}

// Nesting deeper than the limit or than the thread's stack allows is an error, never a crash.
TEST(QuelmSyntaxErrors, NestingTooDeep) {
  static_assert(quelm::MAX_NESTING == 1000);
  expect_too_deep("SELECT " + repeat("(", 1001) + "1" + repeat(")", 1001));
  expect_too_deep("SELECT A FROM BIND_SQL(" + repeat("[", 1000) + ")");
  auto session = grammar_test::parse("SELECT " + repeat("(", 1000) + "1" + repeat(")", 1000));
  EXPECT_TRUE(session->ok()) << grammar_test::error_text(*session);
  // A flat chain of one binary operator is a loop of the parser and no nesting, at any length
  // past the tree's depth limit; operators of two levels (`*` under `+`) nest one level only.
  static_assert(quelm::MAX_TREE_DEPTH == 20000);
  for (const char* op : {" AND A", " OR A", " + A", " * A", " || A", " & A", " - A * A"}) {
    SCOPED_TRACE(op);
    session = grammar_test::parse("SELECT A" + repeat(op, 40000));
    EXPECT_TRUE(session->ok()) << grammar_test::error_text(*session);
    EXPECT_NE(session->tree(), nullptr);
  }
  session = grammar_test::parse("SELECT (((1))" + repeat(")", 300) + repeat("(", 200));
  ASSERT_FALSE(session->ok());
  EXPECT_EQ(session->errors()[0].kind, quelm::ErrorKind::Syntax);

  // A small host stack does not change the answer: the parse runs on a stack of known size.
  run_with_stack(512 << 10, [] {
    for (const std::string& deep :
         {"SELECT " + repeat("NOT ", 3000) + "A", "SELECT " + repeat("- ", 3000) + "A",
          repeat("EXPLAIN ", 3000) + "SELECT A"}) {
      auto parsed = quelm::ParseSession::parse(deep, quelm::StartRule::MultiStatement);
      EXPECT_TRUE(parsed->ok()) << deep.substr(0, 40) << ": " << grammar_test::error_text(*parsed);
    }
    expect_too_deep("SELECT " + repeat("NOT ", 30000) + "A");
    // Each CASE adds several levels to the tree: 3000 of them are past the tree's depth limit.
    expect_too_deep("SELECT " + repeat("CASE WHEN A THEN ", 3000) + "1" + repeat(" END", 3000));
    // Ordinary nesting still parses on the same small stack.
    auto ok = quelm::ParseSession::parse("SELECT " + repeat("(", 40) + "1" + repeat(")", 40) +
                                             ", " + repeat("NOT ", 100) + "A",
                                         quelm::StartRule::MultiStatement);
    EXPECT_TRUE(ok->ok()) << grammar_test::error_text(*ok);
    // Long flat chains are loops, not nesting.
    ok = quelm::ParseSession::parse("SELECT A" + repeat(" + A", 5000) + repeat(" AND B", 2000) +
                                        repeat(", C", 2000),
                                    quelm::StartRule::MultiStatement);
    EXPECT_TRUE(ok->ok()) << grammar_test::error_text(*ok);
  });
  // A deep prefix chain on the main thread's stack.
  expect_too_deep("SELECT " + repeat("NOT ", 100000) + "A");
}

} // namespace

#include <random>

namespace {

// Random token soup: error recovery always terminates and every error carries a message.
TEST(QuelmSyntaxErrors, RandomInputNeverBreaksTheParser) {
  const std::string_view pieces[] = {
      "SELECT",  "FROM",    "WHERE", "(",     ")",     "[",    "]",           ",",     ";",
      "A",       "1",       "'s'",   ":=",    "=:",    "AS",   "CASE",        "WHEN",  "THEN",
      "END",     "NOT",     "AND",   "OR",    "+",     "-",    "*",           ".",     ":",
      "::",      "INT",     "ROW",   "ARRAY", "<",     ">",    "BIND_VALUES", "SHOW",  "CREATE",
      "FEATURE", "EXPLAIN", "WITH",  "CONST", "IS",    "NULL", "OVER",        "SUM",   "?",
      "$",       "#",       "`b`",   "\"q\"", "@",     "é",    "--c\n",       "/*x*/", "LIMIT",
      "ORDER",   "BY",      "QUERY", "SQL",   "TABLE", "UDF",  "IF",          "EXISTS"};
  std::mt19937 rng(12345);
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> length(0, 30);
  for (int round = 0; round < 400; ++round) {
    std::string input;
    for (int i = length(rng); i > 0; --i) {
      input += pieces[pick(rng)];
      input += ' ';
    }
    SCOPED_TRACE(input);
    auto session = grammar_test::parse(input, round % 3 == 0   ? quelm::StartRule::MultiStatement
                                              : round % 3 == 1 ? quelm::StartRule::SingleStatement
                                                               : quelm::StartRule::Expression);
    for (const auto& e : session->errors()) {
      EXPECT_FALSE(e.message.empty());
    }
    EXPECT_NE(session->tree(), nullptr);
  }
}

} // namespace
