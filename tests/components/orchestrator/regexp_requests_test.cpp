// The regular-expression catalogue in whole requests on DuckDB: what both emitters compute for
// anchored and unanchored tests, alternations, computed patterns, NULLs and quotes in patterns,
// the refusals per dialect, and the order in which the module registers its definitions.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/regexp.h"
#include "components/translator/sqlg/optimization/levels.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"
#include "sqltree/transpile.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;
namespace opt = translator::sqlg::optimization;

class RegexpRequests : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  // DuckDB's text of `SELECT <expr> AS X`, the same through both emitters.
  std::string value_of(const std::string& expr) {
    std::vector<std::string> answers;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql =
          ts::compile_request("SELECT " + expr + " AS X", LanguageEnum::DUCKDB, emitter);
      const auto rows = ts::duckdb_rows("SELECT CAST(q.X AS VARCHAR) FROM (" + sql + ") AS q");
      answers.push_back(rows.size() == 1 ? rows.front()
                                         : "(" + std::to_string(rows.size()) + " rows)\n" + sql);
    }
    EXPECT_EQ(answers[0], answers[1]) << expr;
    return answers[1];
  }

  static std::string refusal(const std::string& expr, LanguageEnum language, SqlEmitter emitter) {
    try {
      ts::compile_request("SELECT " + expr + " AS X", language, emitter);
    } catch (const shared::UserException& e) {
      return e.code;
    }
    return "";
  }

  std::unique_ptr<ts::CompileStagesScope> stages_;
};

TEST_F(RegexpRequests, MatchAnchorsTheWholePatternAndContainsDoesNot) {
  struct Case {
    const char* haystack;
    const char* pattern;
    const char* match;
    const char* contains;
  };
  const Case cases[] = {
      // An alternation is anchored as a whole: neither branch covers 'ab'.
      {"'ab'", "'a|b'", "false", "true"},
      {"'a'", "'a|b'", "true", "true"},
      {"'b'", "'a|b'", "true", "true"},
      {"'xab'", "'ab|x'", "false", "true"},
      {"'ab'", "'ab|x'", "true", "true"},
      // The caller's own anchors and groups still work inside the wrapper.
      {"'ab'", "'^ab$'", "true", "true"},
      {"'ab'", "'(a)(b)'", "true", "true"},
      {"'abc'", "'b'", "false", "true"},
      {"''", "''", "true", "true"},
      {"''", "'a*'", "true", "true"},
      {"'a\nb'", "'a.b'", "false", "false"},
      // A quote inside a pattern or a haystack stays text.
      {"'it''s'", "'it''s'", "true", "true"},
      {"'x'' OR ''1''=''1'", "''' OR '''", "false", "true"},
      // NULL in either place gives NULL.
      {"NULL(VARCHAR)", "'a|b'", "NULL", "NULL"},
      {"'ab'", "NULL(VARCHAR)", "NULL", "NULL"},
  };
  for (const Case& c : cases) {
    const std::string args = std::string(c.haystack) + ", " + c.pattern;
    SCOPED_TRACE(args);
    EXPECT_EQ(value_of("REGEX_MATCH(" + args + ")"), c.match);
    EXPECT_EQ(value_of("REGEX_CONTAINS(" + args + ")"), c.contains);
    EXPECT_EQ(value_of("REGEXP_MATCH(" + args + ")"), c.match);
  }
}

// Patterns from columns with NULL rows; a pattern that is invalid fails rather than regrouping
// the anchored pattern ('a)|(b' would match any string starting with a): written, it is refused
// when the request compiles; bound, the database stops the query.
TEST_F(RegexpRequests, BoundPatternsMatchWholeAndInvalidOnesFail) {
  EXPECT_EQ(
      ts::rows_on_both_emitters(
          R"(WITH s := INPUT(VARCHAR), pat := INPUT(VARCHAR) SELECT s, m := REGEX_MATCH(s, pat)
                FOR (s, pat) := BIND_VALUES(ARRAY[ROW('axxx', 'a|b'), ROW('b', 'a|b'),
                ROW('hello', 'hel+o'), ROW('a)$', '\Qa'), ROW(NULL::VARCHAR, 'a'),
                ROW('a', NULL::VARCHAR)]);)",
          "CAST(s AS VARCHAR), CAST(m AS VARCHAR)", {"default", "none"}),
      (std::vector<std::string>{"a|NULL", "a)$|false", "axxx|false", "b|true", "hello|true",
                                "NULL|NULL"}));
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_EQ(refusal("REGEX_MATCH('axxx', 'a)|(b')", LanguageEnum::DUCKDB, emitter),
              "REGEX-PATTERN-INVALID");
  // DuckDB's own extract gives '' for a pattern read from a column that RE2 cannot read.
  for (const char* query :
       {"WITH pat := INPUT(VARCHAR) SELECT m := REGEX_MATCH('axxx', pat) FOR "
        "pat := BIND_VALUES(ARRAY['a)|(b', 'a']);",
        "WITH s := INPUT(VARCHAR), pat := INPUT(VARCHAR) SELECT x := REGEX_EXTRACT_FIRST(s, pat) "
        "FOR (s, pat) := BIND_VALUES(ARRAY[ROW('axxx', 'a)|(b'), ROW('a', 'a'), "
        "ROW(NULL::VARCHAR, 'a')]);"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(query);
      const auto rows = ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_TRUE(rows[0].starts_with("error: ") &&
                  rows[0].find("unexpected )") != std::string::npos)
          << rows[0];
    }
}

// A written pattern that RE2 cannot read is refused when the request compiles, for every
// function that takes one, on DuckDB and BigQuery through both emitters, with RE2's reason;
// patterns RE2 reads in its own ways (a first ] in a class, a brace that counts nothing, a quoted
// run) still run over bound texts with a NULL row.
TEST_F(RegexpRequests, WrittenPatternsRe2CannotReadAreRefused) {
  const std::pair<const char*, const char*> refused[] = {
      {"REGEX_CONTAINS(s, '(a')", "missing ): (a"},
      {"REGEX_MATCH(s, 'a[')", "missing ]: ["},
      {"REGEX_EXTRACT_FIRST(s, 'a)')", "unexpected ): a)"},
      {"REGEX_EXTRACT_ALL(s, 'a{2,1}')", "invalid repetition size: {2,1}"},
      {"REGEX_REPLACE_ALL(s, '*', 'x')", "no argument for repetition operator: *"},
      {"REGEX_REPLACE_FIRST(s, '(?=a)b', 'x')", "invalid perl operator: (?="},
      {"REGEX_CONTAINS(s, 'a**')", "bad repetition operator: **"},
      {"REGEX_CONTAINS(s, '\\e')", "invalid escape sequence: \\e"},
      {"REGEX_CONTAINS(s, '\\p{Foo}')", "invalid character class range: \\p{Foo}"},
      {"REGEX_MATCH(s, '[a\\P{^latin}]')", "invalid character class range: \\P{^latin}"},
  };
  for (const auto& [call, reason] : refused)
    for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(std::string(call) + " " + std::string(shared::member_name(language)));
        try {
          ts::compile_request("WITH s := INPUT(VARCHAR) SELECT r := " + std::string(call) +
                                  " FOR s := BIND_VALUES(ARRAY['ab']);",
                              language, emitter);
          ADD_FAILURE() << "compiles";
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "REGEX-PATTERN-INVALID");
          EXPECT_NE(e.message.find(reason), std::string::npos) << e.message;
        }
      }
  ts::expect_rows_on_duckdb_and_bigquery({
      {"WITH k := INPUT(BIGINT), s := INPUT(VARCHAR) SELECT k, c := REGEX_CONTAINS(s, '[]a]'), b "
       ":= REGEX_CONTAINS(s, 'b{,2}'), q := REGEX_CONTAINS(s, '\\Q(*\\E'), o := "
       "REGEX_CONTAINS(s, '\\x41') FOR (k, s) := BIND_VALUES(ARRAY[ROW(1, ']'), ROW(2, "
       "'b{,2}'), ROW(3, '(*'), ROW(4, 'A'), ROW(5, NULL::VARCHAR)]);",
       {"K", "C", "B", "Q", "O"},
       {"1|true|false|false|false", "2|false|true|false|false", "3|false|false|true|false",
        "4|false|false|false|true", "5|NULL|NULL|NULL|NULL"}},
  });
}

// Unicode classes RE2 knows by name, one letter or braced, negated by \\P or ^, inside a class,
// select the same texts on DuckDB and BigQuery over bound texts with a NULL row.
TEST_F(RegexpRequests, UnicodeClassesSelectTheSameTexts) {
  ts::expect_rows_on_duckdb_and_bigquery({
      {"WITH k := INPUT(BIGINT), s := INPUT(VARCHAR) SELECT k, l := REGEX_CONTAINS(s, '\\pL'), g "
       ":= REGEX_CONTAINS(s, '\\p{Greek}'), u := REGEX_MATCH(s, '\\P{Lu}+'), n := "
       "REGEX_MATCH(s, '\\p{^Greek}'), c := REGEX_MATCH(s, '[\\p{L}]+') FOR (k, s) := "
       "BIND_VALUES(ARRAY[ROW(1, 'αβ'), ROW(2, 'A'), ROW(3, '1'), ROW(4, ''), ROW(5, "
       "NULL::VARCHAR)]);",
       {"K", "L", "G", "U", "N", "C"},
       {"1|true|true|true|false|true", "2|true|false|false|true|true",
        "3|false|false|true|true|false", "4|false|false|false|false|false",
        "5|NULL|NULL|NULL|NULL|NULL"}},
  });
}

// Anchors in a written pattern keep their meaning wherever they stand, over a bound haystack:
// '$$' and '^^' match every text, 'a^' and '$$a' none, on DuckDB as on BigQuery.
TEST_F(RegexpRequests, AnchorsAnywhereInAWrittenPatternTestTheText) {
  ts::expect_rows_on_duckdb_and_bigquery({
      {R"(WITH s := INPUT(VARCHAR) SELECT s, t := REGEX_CONTAINS(s, '$$'),
          b := REGEX_CONTAINS(s, '^^'), n := REGEX_CONTAINS(s, 'a^'), m := REGEX_CONTAINS(s, '$$a'),
          x := REGEX_CONTAINS(s, 'x|$$'), d := REGEX_CONTAINS(s, '\$'), f := REGEX_MATCH(s, '$$')
          FOR s := BIND_VALUES(ARRAY['abc', '', 'a', 'a$b', NULL::VARCHAR]);)",
       {"S", "T", "B", "N", "M", "X", "D", "F"},
       {"abc|true|true|false|false|true|false|false", "|true|true|false|false|true|false|true",
        "a|true|true|false|false|true|false|false", "a$b|true|true|false|false|true|true|false",
        "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"}},
  });
  // \A and \z are anchors too; on Trino, read into DuckDB, as well.
  const ts::RequestRowsCase escaped = {
      R"(WITH s := INPUT(VARCHAR) SELECT s, t := REGEX_CONTAINS(s, '\z\z'),
          b := REGEX_CONTAINS(s, '\A\A'), n := REGEX_CONTAINS(s, 'a\A'),
          m := REGEX_CONTAINS(s, '\z\za'), c := REGEX_CONTAINS(s, 'c\z')
          FOR s := BIND_VALUES(ARRAY['abc', '', 'a', NULL::VARCHAR]);)",
      {"S", "T", "B", "N", "M", "C"},
      {"abc|true|true|false|false|true", "|true|true|false|false|false",
       "a|true|true|false|false|false", "NULL|NULL|NULL|NULL|NULL|NULL"}};
  ts::expect_rows_on_duckdb_and_bigquery({escaped});
  ts::expect_rows_on_trino_read_into_duckdb({escaped});
}

TEST_F(RegexpRequests, ComputedPatternsAreAnchoredToo) {
  // The pattern 'a|b' computed in the query, not written as a literal.
  const std::string computed = "REGEX_EXTRACT_FIRST('a|b', '.*')";
  EXPECT_EQ(value_of("REGEX_MATCH('ab', " + computed + ")"), "false");
  EXPECT_EQ(value_of("REGEX_MATCH('b', " + computed + ")"), "true");
  EXPECT_EQ(value_of("REGEX_CONTAINS('ab', " + computed + ")"), "true");
}

TEST_F(RegexpRequests, ExtractionSplitAndReplacement) {
  struct Case {
    const char* expr;
    const char* value;
  };
  const Case cases[] = {
      {"REGEX_EXTRACT_FIRST('abc', '[0-9]+')", ""},
      {"REGEX_EXTRACT_FIRST('a1b22', '[0-9]+')", "1"},
      {"REGEX_EXTRACT_FIRST('a1b22', '([a-z])([0-9]+)', 0)", "a1"},
      {"REGEX_EXTRACT_FIRST('a1b22', '([a-z])([0-9]+)', 2)", "1"},
      {"REGEX_EXTRACT_FIRST(NULL(VARCHAR), 'a')", "NULL"},
      {"REGEX_EXTRACT_ALL('a1b22', '[0-9]+')", "[1, 22]"},
      {"REGEX_EXTRACT_ALL('a1b22', '([a-z])([0-9]+)', 2)", "[1, 22]"},
      {"REGEX_EXTRACT_ALL('', 'x')", "[]"},
      {"REGEX_SPLIT('a,,b', ',')", "[a, '', b]"},
      {"REGEX_SPLIT('', ',')", "['']"},
      {"REGEX_REPLACE_FIRST('aaa', 'a', 'b')", "baa"},
      {"REGEX_REPLACE_ALL('aaa', 'a', 'b')", "bbb"},
      {"REGEX_REPLACE_ALL('a.b', '.', '')", ""},
      {"REGEX_REPLACE_ALL('a.b', '\\.', '''')", "a'b"},
      {"REGEXP_REPLACE_FIRST('abab', '(a)(b)', '\\2\\1')", "baab"},
      {"REGEX_REPLACE_ALL(NULL(VARCHAR), 'a', 'b')", "NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(value_of(c.expr), c.value);
  }
}

// The first match of bound texts and patterns is '' where nothing matches and NULL for a NULL
// text, pattern or group on Trino as on DuckDB and BigQuery, through both emitters (Trino's SQL
// gave NULL for no match, or '' for a NULL pattern), a written group past the match included.
TEST_F(RegexpRequests, ExtractFirstIsEmptyWithoutAMatchAndNullForNullOnEveryEngine) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), s := INPUT(VARCHAR), p := INPUT(VARCHAR) SELECT k, "
       "a := REGEX_EXTRACT_FIRST(s, p), b := REGEX_EXTRACT_FIRST(s, '[0-9]+'), "
       "c := REGEX_EXTRACT_FIRST(s, p, 1), d := REGEX_EXTRACT_FIRST(s, '([a-z\u00e9])([0-9])?', 2) "
       "FOR (k, s, p) := BIND_VALUES(ARRAY[ROW(1, 'h\u00e9llo 42', '([0-9])([0-9])'), "
       "ROW(2, 'abc', '[0-9]+'), ROW(3, 'abc', NULL::VARCHAR), ROW(4, NULL::VARCHAR, 'a'), "
       "ROW(5, '', '(x*)'), ROW(6, 'a1', '(b)|(1)')]);",
       {"K", "A", "B", "C", "D"},
       {"1|42|42|4|", "2||||", "3|NULL||NULL|", "4|NULL|NULL|NULL|NULL", "5||||", "6|1|1||1"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// A replacement read from a column reads as a written one on every engine: a backslash and a
// digit name a group (a digit after it is itself), two backslashes are one, a dollar sign is
// itself; on Trino the column's text is written in Trino's syntax when the query runs, and a
// lone backslash stops the query there as on DuckDB. A NULL replacement gives NULL.
TEST_F(RegexpRequests, ReplacementsReadFromAColumnReadAsWrittenOnesOnTrino) {
  const std::vector<ts::RequestRowsCase> cases = {
      {R"(WITH k := INPUT(BIGINT), s := INPUT(VARCHAR), r := INPUT(VARCHAR) SELECT k,
          x := REGEX_REPLACE_ALL(s, '(a)', r), n := LENGTH(r)
          FOR (k, s, r) := BIND_VALUES(ARRAY[ROW(1, 'ab', '<\1>'), ROW(2, 'ab', '$1$'),
          ROW(3, 'ab', '\\'), ROW(4, 'aba', '\12'), ROW(5, 'ab', 'x'), ROW(6, 'ab', NULL::VARCHAR),
          ROW(7, 'ab', ''), ROW(8, NULL::VARCHAR, 'y')]);)",
       {"K", "X", "N"},
       {"1|<a>b|4", "2|$1$b|3", "3|\\b|2", "4|a2ba2|3", "5|xb|1", "6|NULL|NULL", "7|b|0",
        "8|NULL|1"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_on_trino_read_into_duckdb(
      {{R"(WITH s := INPUT(VARCHAR), r := INPUT(VARCHAR) SELECT x := REGEX_REPLACE_ALL(s, 'a', r)
           FOR (s, r) := BIND_VALUES(ARRAY[ROW('ab', 'x\')]);)",
        {"X"},
        {"error: Invalid Input Error: The replacement of REGEX_REPLACE_ALL() holds a lone "
         "backslash or names a group that the pattern lacks when defining feature X (line 1, "
         "column 58)."}}});
}

// A written replacement reads as RE2 reads it on every engine: two backslashes are one, a
// backslash and a digit a group ('\0' the whole match), a dollar sign itself; on Trino, whose
// replacement names a group by a dollar sign and takes a character after a backslash as itself
// ('\1' gave '1' there), it is written in that syntax. One that RE2 cannot read (BigQuery
// stopped the query, DuckDB gave the text back unchanged) is refused at the call.
TEST_F(RegexpRequests, WrittenReplacementsReadAsGroupsOrAreRefused) {
  const std::vector<ts::RequestRowsCase> cases = {
      {R"(WITH s := INPUT(VARCHAR) SELECT s, b := REGEX_REPLACE_ALL(s, 'a', '\\'),
          w := REGEX_REPLACE_ALL(s, 'a', '<\0>'), d := REGEX_REPLACE_ALL(s, '(a)', '$1\1$'),
          g := REGEX_REPLACE_ALL(s, '(?:x)|(a)', '[\1]'), m := REGEX_REPLACE_ALL(s, '', '-'),
          t := REGEX_REPLACE_ALL(s, '(a)', '\12')
          FOR s := BIND_VALUES(ARRAY['ab', '', 'éa', NULL::VARCHAR]);)",
       {"S", "B", "W", "D", "G", "M", "T"},
       {"ab|\\b|<a>b|$1a$b|[a]b|-a-b-|a2b", "|||||-|",
        "\u00e9a|\u00e9\\|\u00e9<a>|\u00e9$1a$|\u00e9[a]|-\u00e9-a-|\u00e9a2",
        "NULL|NULL|NULL|NULL|NULL|NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(cases[0].query, LanguageEnum::TRINO, emitter);
    for (const char* written : {"'\\\\'", "'<$0>'", "'\\$1$1\\$'", "'[$1]'", "'$1\\2'"})
      EXPECT_NE(sql.find(written), std::string::npos) << written << "\n" << sql;
  }
  struct Refused {
    const char* pattern;
    const char* replacement;
  };
  const Refused refused[] = {
      {"a", "\\"},      {"(a)", "x\\"}, {"a", "\\1"},   {"(a)", "\\2"},
      {"(?:a)", "\\1"}, {"[(]", "\\1"}, {"(a)", "\\n"}, {"(a)", "\\$"},
  };
  for (const auto& c : refused)
    for (LanguageEnum language :
         {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY, LanguageEnum::TRINO})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        const std::string expr =
            std::string("REGEX_REPLACE_ALL('abc', '") + c.pattern + "', '" + c.replacement + "')";
        SCOPED_TRACE(expr);
        EXPECT_EQ(refusal(expr, language, emitter), "REGEX-REPLACEMENT-INVALID");
      }
  // A pattern known only when the query runs is not counted; the replacement is still read.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    EXPECT_EQ(
        refusal("REGEX_REPLACE_ALL('abc', LOWER('(A)'), '\\1')", LanguageEnum::DUCKDB, emitter),
        "");
    EXPECT_EQ(
        refusal("REGEX_REPLACE_FIRST('abc', LOWER('(A)'), 'x\\')", LanguageEnum::DUCKDB, emitter),
        "REGEX-REPLACEMENT-INVALID");
  }
}

// A replacement read when the query runs reads as RE2 reads it on both engines; one RE2 cannot read
// stops the query on both (DuckDB gave the text back unchanged).
TEST_F(RegexpRequests, ReplacementsKnownWhenTheQueryRunsAgreeOrStopTheQuery) {
  ts::expect_rows_on_duckdb_and_bigquery({
      {R"(WITH s := INPUT(VARCHAR), q := INPUT(VARCHAR) SELECT s, q, a := REGEX_REPLACE_ALL(s, '(a)', q)
          FOR CROSS s := BIND_VALUES(ARRAY['aba', NULL::VARCHAR]),
            q := BIND_VALUES(ARRAY['<\1>', '$1', '\\', NULL::VARCHAR]);)",
       {"S", "Q", "A"},
       {"aba|<\\1>|<a>b<a>", "aba|$1|$1b$1", "aba|\\\\|\\b\\", "aba|NULL|NULL", "NULL|<\\1>|NULL",
        "NULL|$1|NULL", "NULL|\\\\|NULL", "NULL|NULL|NULL"}},
  });
  // DuckDB's first replacement takes the same form.
  EXPECT_EQ(
      ts::rows_on_both_emitters(
          R"(WITH s := INPUT(VARCHAR), q := INPUT(VARCHAR) SELECT s, q, f := REGEX_REPLACE_FIRST(s, '(a)', q)
                   FOR CROSS s := BIND_VALUES(ARRAY['aba', NULL::VARCHAR]),
                     q := BIND_VALUES(ARRAY['<\1>', NULL::VARCHAR]);)",
          "CAST(s AS VARCHAR), CAST(q AS VARCHAR), CAST(f AS VARCHAR)", {"default"}),
      (std::vector<std::string>{"aba|<\\1>|<a>ba", "aba|NULL|NULL", "NULL|<\\1>|NULL",
                                "NULL|NULL|NULL"}));
  std::vector<std::string> texts;
  for (const char* replacement : {"\\", "\\2", "x\\n"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string query = std::string("WITH q := INPUT(VARCHAR) SELECT r := "
                                            "REGEX_REPLACE_ALL('abc', '(a)', q) FOR q := "
                                            "BIND_VALUES(ARRAY['") +
                                replacement + "']);";
      SCOPED_TRACE(query);
      const auto rows = ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_TRUE(rows[0].starts_with("error: ") &&
                  rows[0].find("holds a lone backslash") != std::string::npos)
          << rows[0];
      texts.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
    }
  const auto answers = tarnvale::testing_support::googlesql::evaluate(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_TRUE(answers[i].failed_while_running) << texts[i];
}

// A written group no match has, negative or past the written pattern's groups, is refused at the
// call on every dialect and emitter (the engines refused it, gave '' or gave the whole text); the
// last group and a group of a pattern known only when the query runs compile.
TEST_F(RegexpRequests, WrittenGroupsPastThePatternAreRefused) {
  struct Case {
    const char* expr;
    const char* code;
  };
  const Case cases[] = {
      {"REGEX_EXTRACT_FIRST('ab', '(a)(b)?', -1)", "REGEX-GROUP-INVALID"},
      {"REGEX_EXTRACT_FIRST('ab', '(a)(b)?', 3)", "REGEX-GROUP-INVALID"},
      {"REGEX_EXTRACT_FIRST('ab', '(?:a)[(]b', 1)", "REGEX-GROUP-INVALID"},
      {"REGEX_EXTRACT_ALL('ab', '(a)', 2)", "REGEX-GROUP-INVALID"},
      {"REGEX_EXTRACT_ALL('ab', 'a', -2)", "REGEX-GROUP-INVALID"},
      {"REGEX_EXTRACT_FIRST('ab', '(a)(?P<x>b)?', 2)", ""},
      {"REGEX_EXTRACT_FIRST('ab', LOWER('(A)'), 1)", ""},
  };
  for (const Case& c : cases)
    for (LanguageEnum language :
         {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY, LanguageEnum::TRINO})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(c.expr);
        EXPECT_EQ(refusal(c.expr, language, emitter), c.code);
      }
  EXPECT_EQ(value_of("REGEX_EXTRACT_FIRST('ab', '(a)(?P<x>b)?', 2)"), "b");
}

// A group read from a column, or asked of a pattern read from a column, gives that group of the
// first match on both engines, NULL for a NULL group even where nothing matches; one the pattern
// lacks stops the query on both (DuckDB gave the whole text, or '').
TEST_F(RegexpRequests, GroupsKnownWhenTheQueryRunsAgreeOrStopTheQuery) {
  ts::expect_rows_on_duckdb_and_bigquery({
      {R"(WITH s := INPUT(VARCHAR), g := INPUT(BIGINT) SELECT s, g, r := REGEX_EXTRACT_FIRST(s, '(a)(b)?', g)
          FOR CROSS s := BIND_VALUES(ARRAY['xab', 'zz', NULL::VARCHAR]),
            g := BIND_VALUES(ARRAY[0, 2, NULL::BIGINT]);)",
       {"S", "G", "R"},
       {"xab|0|ab", "xab|2|b", "xab|NULL|NULL", "zz|0|", "zz|2|", "zz|NULL|NULL", "NULL|0|NULL",
        "NULL|2|NULL", "NULL|NULL|NULL"}},
      {R"(WITH s := INPUT(VARCHAR), p := INPUT(VARCHAR) SELECT s, p, r := REGEX_EXTRACT_FIRST(s, p, 1)
          FOR CROSS s := BIND_VALUES(ARRAY['xab', 'zz']), p := BIND_VALUES(ARRAY['(a)', '(z)|(a)']);)",
       {"S", "P", "R"},
       {"xab|(a)|a", "xab|(z)|(a)|", "zz|(a)|", "zz|(z)|(a)|z"}},
  });
  std::vector<std::string> texts;
  for (const char* query :
       {"WITH g := INPUT(BIGINT) SELECT r := REGEX_EXTRACT_FIRST('ab', '(a)(b)?', g) FOR g := "
        "BIND_VALUES(ARRAY[-1]);",
        "WITH g := INPUT(BIGINT) SELECT r := REGEX_EXTRACT_FIRST('ab', '(a)(b)?', g) FOR g := "
        "BIND_VALUES(ARRAY[3]);",
        "WITH p := INPUT(VARCHAR) SELECT r := REGEX_EXTRACT_FIRST('ab', p, 1) FOR p := "
        "BIND_VALUES(ARRAY['a']);"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(query);
      const auto rows = ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_TRUE(rows[0].starts_with("error: ") &&
                  rows[0].find("asks for a group that the pattern lacks") != std::string::npos)
          << rows[0];
      texts.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
    }
  const auto answers = tarnvale::testing_support::googlesql::evaluate(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_TRUE(answers[i].failed_while_running) << texts[i];
  // A negative group stops BigQuery with DuckDB's words, not an array index out of bounds.
  for (std::size_t i = 0; i < 2; ++i)
    EXPECT_NE(answers[i].error.value_or("").find("asks for a group that the pattern lacks"),
              std::string::npos)
        << answers[i].error.value_or("") << "\n"
        << texts[i];
  // Every match's group takes a written group on both engines: one read when the query runs is
  // refused at the call (DuckDB refused the query while binding it).
  const std::string every =
      "WITH s := INPUT(VARCHAR), g := INPUT(BIGINT) SELECT r := REGEX_EXTRACT_ALL(s, '(a)(b)?', g) "
      "FOR (s, g) := BIND_VALUES(ARRAY[ROW('abab', 1)]);";
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      try {
        ts::compile_request(every, language, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT") << e.message;
      }
    }
  // Trino's extraction takes a group read when the query runs: the group goes to it as it is
  // (the syntax tree failed reading the column as a written number).
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_NE(ts::compile_request(every, LanguageEnum::TRINO, emitter).find("REGEXP_EXTRACT_ALL("),
              std::string::npos);
}

// Every match's group on BigQuery: its extraction takes a pattern of at most one group, so the
// asked group alone stays capturing; both emitters write that form and give DuckDB's rows for
// bound texts. A pattern read when the query runs is refused alike by both.
TEST_F(RegexpRequests, EveryMatchOfAGroupOnBigQueryGivesDuckDbsRows) {
  ts::expect_rows_on_duckdb_and_bigquery({
      {"WITH s := INPUT(VARCHAR) SELECT s, a := REGEX_EXTRACT_ALL(s, '([a-z])([0-9])', 1), "
       "b := REGEX_EXTRACT_ALL(s, '([a-z])([0-9])', 2), w := REGEX_EXTRACT_ALL(s, "
       "'([a-z])(?:[0-9])', 0), n := REGEX_EXTRACT_ALL(s, '(([a-z])([0-9]))', 3), "
       "p := REGEX_EXTRACT_ALL(s, '[(]([a-z])[)]', 1) FOR s := "
       "BIND_VALUES(ARRAY['a1b2c3', '(x)y9', '', NULL::VARCHAR])",
       {"S", "A", "B", "W", "N", "P"},
       {"a1b2c3|[a, b, c]|[1, 2, 3]|[a1, b2, c3]|[1, 2, 3]|[]", "(x)y9|[y]|[9]|[y9]|[9]|[x]",
        "|[]|[]|[]|[]|[]", "NULL|NULL|NULL|NULL|NULL|NULL"}},
  });
  const std::string bound_pattern =
      "WITH s := INPUT(VARCHAR), p := INPUT(VARCHAR) SELECT r := REGEX_EXTRACT_ALL(s, p, 1) FOR "
      "(s, p) := BIND_VALUES(ARRAY[ROW('a1', '([a-z])')]);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
    try {
      ts::compile_request(bound_pattern, LanguageEnum::BIGQUERY, emitter);
      ADD_FAILURE() << "compiles";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT");
      EXPECT_EQ(e.message, "REGEX_EXTRACT_ALL() of a pattern known only when the query runs is "
                           "not available for SQL dialect BIGQUERY when defining feature R.");
    }
  }
}

// Every match lists an empty match once, the one at the end of the text included, and NULL for a
// group the match leaves out, on DuckDB, BigQuery and Trino read into DuckDB through both emitters:
// DuckDB listed an empty match found after a skip twice ('$' gave two ends of 'abc'), BigQuery
// left out an empty match at the end once its search reached it and gave '' for a group left out.
// Over bound texts with a NULL row, a key both selected and read, a text computed by another
// feature and a bound column nothing reads.
TEST_F(RegexpRequests, EmptyMatchesAndGroupsLeftOutAreListedAlikeOnEveryEngine) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), s := INPUT(VARCHAR), note := INPUT(VARCHAR) SELECT k, "
       "x := REGEX_EXTRACT_ALL(s, 'x*'), b := REGEX_EXTRACT_ALL(s, 'b*'), t := "
       "REGEX_EXTRACT_ALL(s, 'b|$'), g := REGEX_EXTRACT_ALL(s, '(a)|(b)', 2), o := "
       "REGEX_EXTRACT_ALL(s, '(b)?', 1), w := REGEX_EXTRACT_ALL(CONCAT(s, CAST(k AS VARCHAR)), "
       "'\\b'), r := REGEX_EXTRACT_ALL(REGEX_REPLACE_ALL(s, 'a', ''), '$') FOR (k, s, note) := "
       "BIND_VALUES(ARRAY[ROW(1, 'ab', 'n1'), ROW(2, 'abab', 'n2'), ROW(3, '\u00e9', "
       "NULL::VARCHAR), ROW(4, '', 'x'), ROW(5, NULL::VARCHAR, 'y')]);",
       {"K", "X", "B", "T", "G", "O", "W", "R"},
       {"1|['', '', '']|['', b, '']|[b, '']|[NULL, b]|[NULL, b, NULL]|['', '']|['']",
        "2|['', '', '', '', '']|['', b, '', b, '']|[b, b, '']|[NULL, b, NULL, b]|[NULL, b, NULL, "
        "b, NULL]|['', '']|['']",
        "3|['', '']|['', '']|['']|[]|[NULL, NULL]|['', '']|['']",
        "4|['']|['']|['']|[]|[NULL]|['', '']|['']", "5|NULL|NULL|NULL|NULL|NULL|NULL|NULL"}},
      // Quotes in written patterns and replacements stay one character on both emitters.
      {"WITH k := INPUT(BIGINT), s := INPUT(VARCHAR) SELECT k, q := REGEX_EXTRACT_ALL(s, "
       "'''|\\d*'), g := REGEX_EXTRACT_ALL(s, '(\\w)''(s)?', 2), r := REGEX_REPLACE_ALL(s, "
       "'(\\w)''', '\\1''''') FOR (k, s) := BIND_VALUES(ARRAY[ROW(1, 'it''s 42'), ROW(2, "
       "'x''''y'), ROW(3, NULL::VARCHAR)]);",
       {"K", "Q", "G", "R"},
       {"1|['', '', '\\'', '', '', 42, '']|[s]|it''s 42",
        "2|['', '\\'', '\\'', '', '']|[NULL]|x'''y", "3|NULL|NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  // A pattern read from a column, on DuckDB: an open quote is closed before the pattern is taken.
  EXPECT_EQ(ts::rows_on_both_emitters(
                "WITH s := INPUT(VARCHAR), p := INPUT(VARCHAR) SELECT s, p, m := "
                "REGEX_EXTRACT_ALL(s, p) FOR (s, p) := BIND_VALUES(ARRAY[ROW('abc', '$'), "
                "ROW('ab', 'x*'), ROW('a|b', 'a\\Q|'), ROW('a1b2', '[0-9]'), ROW('ab', "
                "NULL::VARCHAR), ROW(NULL::VARCHAR, 'a')]);",
                "CAST(s AS VARCHAR), CAST(p AS VARCHAR), CAST(m AS VARCHAR)", {"default", "none"}),
            (std::vector<std::string>{"a1b2|[0-9]|[1, 2]", "ab|x*|['', '', '']", "ab|NULL|NULL",
                                      "abc|$|['']", "a|b|a\\Q||[a|]", "NULL|a|NULL"}));
  // BigQuery takes a group a match may leave out from each match alone, which a pattern testing
  // the text around its matches would read otherwise: that call is refused.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    try {
      ts::compile_request("WITH s := INPUT(VARCHAR) SELECT r := REGEX_EXTRACT_ALL(s, '^(a)|b', 1) "
                          "FOR s := BIND_VALUES(ARRAY['ab']);",
                          LanguageEnum::BIGQUERY, emitter);
      ADD_FAILURE() << "compiles";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "REGEX-EXTRACT-ALL-NOT-SUPPORTED-DIALECT");
      EXPECT_EQ(e.message, "REGEX_EXTRACT_ALL() of a group that a match may leave out, in a "
                           "pattern that tests the text around its matches, is not available for "
                           "SQL dialect BIGQUERY when defining feature R.");
    }
    EXPECT_EQ(refusal("REGEX_EXTRACT_ALL('ab', '^(a)b', 1)", LanguageEnum::BIGQUERY, emitter), "");
  }
}

TEST_F(RegexpRequests, DialectsWithoutAFaithfulFormAreRefusedWithTheirCode) {
  struct Case {
    const char* expr;
    LanguageEnum language;
  };
  const Case cases[] = {
      {"REGEX_SPLIT('a,b', ',')", LanguageEnum::BIGQUERY},
      {"REGEX_SPLIT('a,b', ',')", LanguageEnum::DATAFUSION},
      {"REGEX_EXTRACT_ALL('a1', '[0-9]')", LanguageEnum::DATAFUSION},
      // Their REGEXP_REPLACE replaces every match: the first alone would be a wrong answer.
      {"REGEX_REPLACE_FIRST('aa', 'a', 'b')", LanguageEnum::TRINO},
      {"REGEX_REPLACE_FIRST('aa', 'a', 'b')", LanguageEnum::BIGQUERY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      EXPECT_EQ(refusal(c.expr, c.language, emitter), "FUNCTION-NOT-AVAILABLE_2");
  }
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    EXPECT_EQ(refusal("REGEX_REPLACE_ALL('aa', 'a', 'b')", LanguageEnum::TRINO, emitter), "");
    EXPECT_EQ(refusal("REGEX_MATCH('aa', 'a|b')", LanguageEnum::BIGQUERY, emitter), "");
  }
}

TEST(RegexpModule, RegistersItsDefinitionsInSourceOrder) {
  std::vector<std::string> names;
  for (const auto& entry : regexp_module().entries)
    names.emplace_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"REGEX_CONTAINS", "REGEX_MATCH", "REGEX_EXTRACT_FIRST",
                                             "REGEX_EXTRACT_ALL", "REGEX_SPLIT",
                                             "REGEX_REPLACE_FIRST", "REGEX_REPLACE_ALL"}));
  datamodel::FunctionRegistry registry;
  EXPECT_NO_THROW(functions::register_module(registry, regexp_module()));
  for (const char* alias :
       {"REGEXP_CONTAINS", "REGEXP_MATCH", "REGEXP_EXTRACT_FIRST", "REGEXP_EXTRACT_ALL",
        "REGEXP_SPLIT", "REGEXP_REPLACE_FIRST", "REGEXP_REPLACE_ALL"})
    EXPECT_TRUE(registry.is_function_registered_or_alias(alias)) << alias;
}

// A group read from a column is taken by Trino's extract as it is: both emitters write the one
// call (the syntax tree refused it), NULL for a NULL text, pattern or group, '' without a match.
TEST_F(RegexpRequests, GroupsKnownWhenTheQueryRunsCompileOnTrinoThroughBothEmitters) {
  const std::string query =
      R"(WITH s := INPUT(VARCHAR), g := INPUT(BIGINT) SELECT s, g, r := REGEX_EXTRACT_FIRST(s, '(a)(b)?', g)
          FOR CROSS s := BIND_VALUES(ARRAY['xab', 'zz', NULL::VARCHAR]),
            g := BIND_VALUES(ARRAY[0, 2, NULL::BIGINT]);)";
  // DuckDB's extract takes a written group alone, so the Trino SQL is not read into it: each
  // emitter writes the guarded call once.
  const std::regex call(R"(COALESCE\(REGEXP_EXTRACT\("s", '\(a\)\(b\)\?', "g"\), ''\))",
                        std::regex::icase);
  const std::regex guard(R"("g" IS NULL)", std::regex::icase);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(query, LanguageEnum::TRINO, emitter);
    EXPECT_TRUE(std::regex_search(sql, call)) << sql;
    EXPECT_TRUE(std::regex_search(sql, guard)) << sql;
    EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
  }
}

// A \Q quote quotes to the end of the pattern when no \E closes it, which RE2 (DuckDB, BigQuery)
// and Trino's engine read alike: anchored by pasting, the quote is closed before the closing
// parenthesis, which it would quote too (the pasted pattern did not compile). A quote that is
// closed, and an escaped backslash before Q that quotes nothing, stay as written. Over bound texts
// with a NULL row, on DuckDB, BigQuery and Trino through both emitters.
TEST_F(RegexpRequests, QuotedRunsMatchTheSameTextsOnEveryEngine) {
  const ts::RequestRowsCase quoted = {
      "WITH k := INPUT(BIGINT), s := INPUT(VARCHAR) SELECT k, o := REGEX_MATCH(s, 'a\\Qb'), "
      "d := REGEX_MATCH(s, 'a\\Q.*'), c := REGEX_MATCH(s, '\\Q(a|b)\\E|c'), w := "
      "REGEX_MATCH(s, 'a\\\\Qb'), f := REGEX_CONTAINS(s, 'a\\Q.') FOR (k, s) := "
      "BIND_VALUES(ARRAY[ROW(1, 'ab'), ROW(2, 'a.*'), ROW(3, '(a|b)'), ROW(4, 'c'), ROW(5, "
      "'a\\Qb'), ROW(6, 'abc'), ROW(7, 'xa.'), ROW(8, NULL::VARCHAR)]);",
      {"K", "O", "D", "C", "W", "F"},
      {"1|true|false|false|false|false", "2|false|true|false|false|true",
       "3|false|false|true|false|false", "4|false|false|true|false|false",
       "5|false|false|false|true|false", "6|false|false|false|false|false",
       "7|false|false|false|false|true", "8|NULL|NULL|NULL|NULL|NULL"}};
  // DuckDB and BigQuery check a replacement or a group read when the query runs against the
  // pattern pasted into a wider one: its open quote is closed there too.
  const ts::RequestRowsCase read_when_run = {
      "WITH k := INPUT(BIGINT), s := INPUT(VARCHAR), r := INPUT(VARCHAR), g := INPUT(BIGINT) "
      "SELECT k, x := REGEX_REPLACE_ALL(s, 'a\\Qb', r), y := REGEX_EXTRACT_FIRST(s, 'a\\Q.', "
      "g) FOR (k, s, r, g) := BIND_VALUES(ARRAY[ROW(1, 'zab', 'y', 0), ROW(2, 'a.b', 'y', 0), "
      "ROW(3, 'ab', NULL::VARCHAR, NULL::BIGINT), ROW(4, NULL::VARCHAR, 'y', 0)]);",
      {"K", "X", "Y"},
      {"1|zy|", "2|a.b|a.", "3|NULL|NULL", "4|NULL|NULL"}};
  ts::expect_rows_on_duckdb_and_bigquery({quoted, read_when_run});
  // Trino's engine reads them unpasted; the SQL library writes no DuckDB form of its extraction
  // by a group read when the query runs.
  ts::expect_rows_on_trino_read_into_duckdb({quoted});
}

// Anchors of a written pattern stand wherever they are written: '$$' and '^^' match every text,
// 'a^' and '$$a' none, on Trino as on DuckDB, over bound texts with a NULL row.
TEST_F(RegexpRequests, AnchorsOfWrittenPatternsMatchOnTrinoAsOnDuckDb) {
  std::string columns = "COALESCE(q.S, 'NULL')";
  for (const char* c : {"T", "B", "N", "M", "D", "F"})
    columns += std::string(" || '|' || COALESCE(CAST(q.") + c + " AS VARCHAR), 'NULL')";
  ts::expect_trino_rows_at_levels(
      "WITH s := INPUT(VARCHAR) SELECT s, t := REGEX_CONTAINS(s, '$$'), b := REGEX_CONTAINS(s, "
      "'^^'), n := REGEX_CONTAINS(s, 'a^'), m := REGEX_CONTAINS(s, '$$a'), d := "
      "REGEX_CONTAINS(s, '\\$'), f := REGEX_MATCH(s, '$$') FOR s := BIND_VALUES(ARRAY['abc', "
      "'', 'a$b', NULL::VARCHAR]);",
      columns,
      {"abc|true|true|false|false|false|false", "|true|true|false|false|false|true",
       "a$b|true|true|false|false|true|false", "NULL|NULL|NULL|NULL|NULL|NULL|NULL"},
      {"default", "none", "flat_collapsed_opt"});
}

// A whole match ends at the end of the text: Trino's engine reads `$` as Java does, before a final
// line break too, so the anchoring there is \z, which RE2 reads alike (no engine of Java's reaches
// this machine: the text is checked for it). A written and a bound pattern, over bound texts with
// a final line break and a NULL row.
TEST_F(RegexpRequests, WholeMatchesOnTrinoEndAtTheEndOfTheText) {
  ts::expect_trino_rows_at_levels(
      "WITH k := INPUT(BIGINT), s := INPUT(VARCHAR), p := INPUT(VARCHAR) SELECT k, w := "
      "REGEX_MATCH(s, 'abc'), b := REGEX_MATCH(s, p), q := REGEX_MATCH(s, '\\Qabc') FOR (k, s, "
      "p) := BIND_VALUES(ARRAY[ROW(1, 'abc', 'abc'), ROW(2, 'abc\n', 'abc'), ROW(3, 'abc\n', "
      "'\\Qabc'), ROW(4, NULL::VARCHAR, 'a')]);",
      "CAST(q.K AS VARCHAR) || '|' || COALESCE(CAST(q.W AS VARCHAR), 'NULL') || '|' || "
      "COALESCE(CAST(q.B AS VARCHAR), 'NULL') || '|' || COALESCE(CAST(q.Q AS VARCHAR), 'NULL')",
      {"1|true|true|true", "2|false|false|false", "3|false|false|false", "4|NULL|NULL|NULL"},
      {"default", "none"}, [](const std::string& trino) {
        EXPECT_NE(trino.find(")\\z'"), std::string::npos) << trino;
        EXPECT_EQ(trino.find(")$'"), std::string::npos) << trino;
      });
  // A written `$` that ends the text is written \z there too; one in a class, escaped or quoted
  // is a dollar sign, and multi-line mode, where `$` ends every line in both, keeps it.
  std::string columns = "COALESCE(q.S, 'NULL')";
  for (const char* c : {"C", "K", "D", "M", "W", "F", "R", "Q"})
    columns += std::string(" || '|' || COALESCE(CAST(q.") + c + " AS VARCHAR), 'NULL')";
  ts::expect_trino_rows_at_levels(
      "WITH s := INPUT(VARCHAR) SELECT s, c := REGEX_CONTAINS(s, 'c$'), k := REGEX_CONTAINS(s, "
      "'[$]'), d := REGEX_CONTAINS(s, '\\$'), m := REGEX_CONTAINS(s, '(?m)c$'), w := "
      "REGEX_MATCH(s, 'abc$'), f := REGEX_EXTRACT_FIRST(s, 'c$|$'), r := REGEX_REPLACE_ALL(s, "
      "'c$', 'X'), q := REGEX_CONTAINS(s, '\\Qc$\\E') FOR s := BIND_VALUES(ARRAY['abc', "
      "'abc\n', 'c$', NULL::VARCHAR]);",
      columns,
      {"abc|true|false|false|true|true|c|abX|false",
       "abc\n|false|false|false|true|false||abc\n|false", "c$|false|true|true|false|false||c$|true",
       "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"},
      {"default", "none"}, [](const std::string& trino) {
        for (const char* written :
             {"'c\\z'", "'c\\z|\\z'", "'[$]'", "'\\$'", "'(?m)c$'", "'\\Qc$\\E'"})
          EXPECT_NE(trino.find(written), std::string::npos) << written << "\n" << trino;
      });
  // A pattern read from a column is rewritten alike when the query runs, token by token.
  std::string read = "COALESCE(q.S, 'NULL') || '|' || COALESCE(q.P, 'NULL')";
  for (const char* c : {"C", "M", "R"})
    read += std::string(" || '|' || COALESCE(CAST(q.") + c + " AS VARCHAR), 'NULL')";
  ts::expect_trino_rows_at_levels(
      R"(WITH s := INPUT(VARCHAR), p := INPUT(VARCHAR) SELECT s, p, c := REGEX_CONTAINS(s, p),
      m := REGEX_MATCH(s, p), r := REGEX_REPLACE_ALL(s, p, 'X') FOR (s, p) := BIND_VALUES(ARRAY[
      ROW('abc', 'c$'), ROW('abc
', 'c$'), ROW('c$', '[$]'), ROW('c$', '\$'), ROW('abc
', '(?m)c$'), ROW('c$', '\Qc$\E'), ROW('ab', '[^]$]$'), ROW('a\', '\\$'), ROW('x', ''),
      ROW(NULL::VARCHAR, 'a'), ROW('a', NULL::VARCHAR)]);)",
      read,
      {"abc|c$|true|false|abX", "abc\n|c$|false|false|abc\n", "c$|[$]|true|false|cX",
       "c$|\\$|true|false|cX", "abc\n|(?m)c$|true|false|abX\n", "c$|\\Qc$\\E|true|true|X",
       "ab|[^]$]$|true|false|aX", "a\\|\\\\$|true|false|aX", "x||true|false|XxX",
       "NULL|a|NULL|NULL|NULL", "a|NULL|NULL|NULL|NULL"},
      {"default", "none"}, [](const std::string& trino) {
        EXPECT_NE(trino.find("= '$', '\\z'"), std::string::npos) << trino;
      });
}

// A pattern read from a column leaves its \Q quote open or not row by row: the query closes it
// before the anchoring parenthesis, and before the wider pattern of DuckDB's and BigQuery's
// checks of a replacement or group read when it runs, only where it is open. An escaped
// backslash before Q, a closed quote holding backslashes, and a backslash in a class quote
// nothing that needs closing; a NULL pattern or text gives NULL.
TEST_F(RegexpRequests, QuotedRunsOfPatternsReadFromColumnsMatchOnEveryEngine) {
  const std::string head =
      "WITH k := INPUT(BIGINT), s := INPUT(VARCHAR), p := INPUT(VARCHAR), r := INPUT(VARCHAR), "
      "g := INPUT(BIGINT) SELECT k, m := REGEX_MATCH(s, p), c := REGEX_CONTAINS(s, p), ";
  const std::string bound =
      " FOR (k, s, p, r, g) := BIND_VALUES(ARRAY[ROW(1, 'ab', 'a\\Qb', '<>', 0), ROW(2, "
      "'a\\\\Qb', 'a\\\\\\\\Qb', '<>', 0), ROW(3, 'abc', 'a\\Qb\\Ec', '<>', 0), ROW(4, 'a\\\\E', "
      "'\\Qa\\\\E', '<>', 0), ROW(5, 'xa.*', 'a\\Q.*', '<>', 0), ROW(6, '\\q', '[\\\\]\\Qq', '<>', "
      "0), ROW(7, 'a)', '\\Q\\E\\Qa)', '<>', 0), ROW(8, NULL::VARCHAR, 'a\\Q', '<>', 0), ROW(9, "
      "'a', NULL::VARCHAR, '<>', 0)]);";
  const std::vector<std::string> rows = {
      "1|true|true|<>|ab",      "2|true|true|<>|a\\\\Qb", "3|true|true|<>|abc",
      "4|false|true|<>\\E|a\\", "5|false|true|x<>|a.*",   "6|true|true|<>|\\q",
      "7|true|true|<>|a)",      "8|NULL|NULL|NULL|NULL",  "9|NULL|NULL|NULL|NULL"};
  ts::expect_rows_on_duckdb_and_bigquery(
      {{head + "x := REGEX_REPLACE_ALL(s, p, r), y := REGEX_EXTRACT_FIRST(s, p, g)" + bound,
        {"K", "M", "C", "X", "Y"},
        rows}});
  // The SQL library writes no DuckDB form of Trino's extraction by a group read when the query
  // runs.
  ts::expect_trino_rows_at_levels(
      head + "x := REGEX_REPLACE_ALL(s, p, r)" + bound,
      "CAST(q.K AS VARCHAR) || '|' || COALESCE(CAST(q.M AS VARCHAR), 'NULL') || '|' || "
      "COALESCE(CAST(q.C AS VARCHAR), 'NULL') || '|' || COALESCE(q.X, 'NULL')",
      {"1|true|true|<>", "2|true|true|<>", "3|true|true|<>", "4|false|true|<>\\E",
       "5|false|true|x<>", "6|true|true|<>", "7|true|true|<>", "8|NULL|NULL|NULL",
       "9|NULL|NULL|NULL"},
      {"default", "none", "flat_collapsed_opt"});
}

// The serving runtime's engine reads no \Q...\E: a written pattern that quotes is refused at the
// call with the function's code, for a quote closed or not; an escaped backslash before Q, or a Q
// in a class, quotes nothing and compiles.
TEST_F(RegexpRequests, ServingRefusesQuotedRunsInWrittenPatterns) {
  const std::pair<const char*, const char*> refused[] = {
      {"REGEX_MATCH(s, 'a\\Qb')", "REGEX-MATCH-NOT-SUPPORTED-DIALECT"},
      {"REGEX_CONTAINS(s, '\\Q.\\E')", "REGEX-CONTAINS-NOT-SUPPORTED-DIALECT"},
      {"REGEX_REPLACE_ALL(s, 'x\\Q(\\E', 'y')", "REGEX-REPLACE-ALL-NOT-SUPPORTED-DIALECT"},
      {"REGEX_EXTRACT_FIRST(s, '(a)\\Q)')", "REGEX-EXTRACT-FIRST-NOT-SUPPORTED-DIALECT"},
  };
  for (const auto& [call, code] : refused)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(call);
      try {
        ts::compile_request("WITH s := INPUT(VARCHAR) SELECT r := " + std::string(call) +
                                " FOR s := BIND_VALUES(ARRAY['ab', NULL::VARCHAR]);",
                            LanguageEnum::DATAFUSION, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, code);
        EXPECT_NE(e.message.find("on SQL dialect DATAFUSION reads no \\Q...\\E quoting in its "
                                 "pattern"),
                  std::string::npos)
            << e.message;
        EXPECT_TRUE(e.location && !e.location->empty());
      }
    }
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const char* call : {"REGEX_MATCH(s, 'a\\\\Qb')", "REGEX_CONTAINS(s, '[Q\\\\]')"})
      EXPECT_NO_THROW(
          ts::compile_request("WITH s := INPUT(VARCHAR) SELECT r := " + std::string(call) +
                                  " FOR s := BIND_VALUES(ARRAY['ab']);",
                              LanguageEnum::DATAFUSION, emitter))
          << call;
}

// A pattern read from a column that quotes with \Q stops the query on the serving runtime, whose
// engine reads no quoting, with the function's code, through both emitters: the pattern is
// replaced by the stop text, its last group left open, which no engine reads. The test of the
// pattern (no engine of its here: DuckDB's RE2 reads it as the runtime's does) tells a quote from
// an escaped backslash before Q, a class holding a backslash and a NULL.
TEST_F(RegexpRequests, ServingStopsAtQuotedRunsOfPatternsReadFromColumns) {
  const std::string query = "WITH s := INPUT(VARCHAR), p := INPUT(VARCHAR) SELECT r := ";
  const std::pair<const char*, const char*> stopped[] = {
      {"REGEX_MATCH(s, p)", "REGEX-MATCH-NOT-SUPPORTED-DIALECT"},
      {"REGEX_CONTAINS(s, p)", "REGEX-CONTAINS-NOT-SUPPORTED-DIALECT"},
      {"REGEX_REPLACE_ALL(s, p, '-')", "REGEX-REPLACE-ALL-NOT-SUPPORTED-DIALECT"},
      {"REGEX_EXTRACT_FIRST(s, p)", "REGEX-EXTRACT-FIRST-NOT-SUPPORTED-DIALECT"},
  };
  const std::regex guard(R"(regexp_match\("?p"?, '(\^\(\?:[^']*)'\) IS NOT NULL)",
                         std::regex::icase);
  std::string test;
  for (const auto& [call, code] : stopped)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(call);
      const std::string sql =
          ts::compile_request(query + call + " FOR s := BIND_VALUE('ab'), p := BIND_VALUE('a');",
                              LanguageEnum::DATAFUSION, emitter);
      EXPECT_NO_THROW(sqltree::parse_one(sql, "datafusion")) << sql;
      EXPECT_NE(sql.find(std::string("'") + code + ": "), std::string::npos) << sql;
      std::smatch m;
      ASSERT_TRUE(std::regex_search(sql, m, guard)) << sql;
      test = m[1];
    }
  // A written pattern is refused when the request compiles instead: its SQL holds no test.
  EXPECT_FALSE(std::regex_search(
      ts::compile_request(query + "REGEX_MATCH(s, 'a.') FOR s := BIND_VALUE('ab');",
                          LanguageEnum::DATAFUSION, SqlEmitter::JINJA),
      guard));
  const std::pair<const char*, const char*> patterns[] = {
      {"a\\Qb", "true"},      {"\\Q.\\E", "true"}, {"a\\\\Qb", "false"},
      {"[\\\\]\\Qq", "true"}, {"a.b", "false"},    {"\\\\\\Q", "true"}};
  for (const auto& [pattern, quotes] : patterns)
    EXPECT_EQ(
        ts::duckdb_rows("SELECT regexp_matches('" + std::string(pattern) + "', '" + test + "')"),
        std::vector<std::string>{quotes})
        << pattern;
}

// DuckDB's first extract from a pattern that another feature computes, with and without a group
// read from a column, and by a group read from a column from a written pattern: each argument is
// read from its column, with no lambda over a one-element list per row, at every level of both
// emitters. A pattern that leaves a quote open, a match across a line break, non-ASCII text,
// the whole match of an empty pattern, '' where nothing matches and NULL for a NULL argument.
TEST_F(RegexpRequests, ExtractFromAPatternOrGroupOfAColumnReadsEachFromItsColumn) {
  const std::string query =
      "WITH k := INPUT(BIGINT), s := INPUT(VARCHAR), p := INPUT(VARCHAR), g := INPUT(BIGINT), "
      "q := CONCAT(p, ''), a := REGEX_EXTRACT_FIRST(s, q), b := REGEX_EXTRACT_FIRST(s, q, g), "
      "c := REGEX_EXTRACT_FIRST(s, '(\\d+)-(\\d+)', g) SELECT k, a, b, c FOR (k, s, p, g) := "
      "BIND_VALUES(ARRAY[ROW(1, '12-34 ab', '(\\d+)-(\\d+)', 2), ROW(2, 'x\\Qy z', '\\Qy', 0), "
      "ROW(3, 'no digits', '(\\d)', 1), ROW(4, NULL::VARCHAR, '(a)', 1), "
      "ROW(5, 'line' || CHR(10) || '7-8', '(\\d)-(\\d)', 1), ROW(6, 'abc', NULL::VARCHAR, 0), "
      "ROW(7, '\u00c4\u00d6\u00fc', '(\u00d6)(\u00fc)', NULL::BIGINT), ROW(8, '', '^$', 0)]) "
      "ORDER BY k";
  const std::vector<std::string> rows = {"1|12-34|34|34",
                                         "2|y|y|",
                                         "3|||",
                                         "4|NULL|NULL|NULL",
                                         "5|7-8|7|7",
                                         "6|NULL|NULL|",
                                         "7|\u00d6\u00fc|NULL|NULL",
                                         "8|||"};
  ts::expect_lambda_free_rows_at_every_level(query, rows);
}

} // namespace
} // namespace tarnvale::translator::functions::sql
