// Quantified pattern matching in whole requests: NULL strings, NULL arrays, NULL patterns and
// empty arrays, escapes, patterns from columns and a feature whose name is a lambda's usual
// parameter, on DuckDB through both emitters; the other dialects' SQL and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/like_quantified.h"
#include "components/translator/sqlg/nodes.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

class LikeQuantified : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  static std::vector<std::string> rows_of(const std::string& query) {
    std::vector<std::vector<std::string>> answers;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
      answers.push_back(ts::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + sql + "\n)"));
    }
    EXPECT_EQ(answers[0], answers[1]) << query;
    return answers[1];
  }
  static std::string value_of(const std::string& expr) {
    const auto rows = rows_of("SELECT " + expr + " AS X");
    return rows.size() == 1 ? rows.front() : "(rows)";
  }

  std::unique_ptr<ts::CompileStagesScope> stages_;
};

TEST_F(LikeQuantified, NullsEmptyArraysAndEscapesFollowTheQuantifier) {
  const std::pair<const char*, const char*> cases[] = {
      {"LIKE_ANY('hello', ARRAY[]::VARCHAR[])", "false"},
      {"LIKE_ALL('hello', ARRAY[]::VARCHAR[])", "true"},
      {"LIKE_NONE('hello', ARRAY[]::VARCHAR[])", "true"},
      {"'hello' NOT LIKE ANY ('z%', 'q%')", "true"},
      {"'hello' NOT LIKE ALL ('h%', 'q%')", "true"},
      {"'hello' NOT LIKE NONE ('h%')", "true"},
      {"LIKE_ANY(NULL(VARCHAR), ARRAY['%'])", "NULL"},
      {"LIKE_ANY('hello', NULL(ARRAY(VARCHAR)))", "NULL"},
      // A NULL pattern's match is unknown: a match of another pattern decides ANY, a failed one
      // ALL; otherwise the answer stays unknown.
      {"LIKE_ANY('hello', ARRAY[NULL(VARCHAR), 'h%'])", "true"},
      {"LIKE_ANY('hello', ARRAY[NULL(VARCHAR), 'z%'])", "NULL"},
      {"LIKE_ALL('hello', ARRAY[NULL(VARCHAR)])", "NULL"},
      {"LIKE_ALL('hello', ARRAY[NULL(VARCHAR), 'z%'])", "false"},
      {"ILIKE_ALL('HeLLo', ARRAY['%e%', 'h%'])", "true"},
      {"ILIKE_NONE('HeLLo', ARRAY['%L%'])", "false"},
      {"'Hello' NOT ILIKE ANY ('%z%')", "true"},
      // The default escape is a backslash; a call can name another.
      {"LIKE_ANY('50%', ARRAY['50\\%'])", "true"},
      {"LIKE_ANY('500', ARRAY['50\\%'])", "false"},
      {"LIKE_ANY('50%', ARRAY['50#%'], '#')", "true"},
      {"LIKE_ANY('500', ARRAY['50#%'], '#')", "false"},
      {"ILIKE('A_b', 'a\\_B')", "true"},
      {"ILIKE('Axb', 'a\\_B')", "false"},
      {"NOT_ILIKE('Ab', 'a%')", "false"},
      {"ILIKE(NULL(VARCHAR), 'a%')", "NULL"},
  };
  for (const auto& [expr, expected] : cases)
    EXPECT_EQ(value_of(expr), expected) << expr;
}

// Patterns and strings from columns; a feature named p is its own value inside the match.
TEST_F(LikeQuantified, PatternsFromColumnsAndAFeatureNamedP) {
  EXPECT_EQ(rows_of("WITH p := INPUT(VARCHAR), pats := INPUT(ARRAY(VARCHAR)) SELECT p, "
                    "LIKE_ANY(p, pats) AS a, ILIKE_ALL(p, pats) AS b, p LIKE NONE ('x%') AS c "
                    "FOR (p, pats) := BIND_VALUES(ARRAY[ROW('apple', ARRAY['a%', '%E']), "
                    "ROW('Berry', ARRAY['b%'])]) ORDER BY p;"),
            (std::vector<std::string>{"Berry|false|true|true", "apple|true|true|true"}));
}

// A NULL pattern element from a column leaves its match unknown, and the list's answer follows
// three-valued logic in every form: keyword and function, case-blind, negated, with an escape;
// on DuckDB at every level and on the serving runtime.
TEST_F(LikeQuantified, NullPatternElementsFromColumnsAreUnknownMatches) {
  const ts::RequestRowsCase nulls = {
      R"(WITH s := INPUT(VARCHAR), p := INPUT(VARCHAR) SELECT s, p,
      a := s LIKE ANY (p, 'zz') ESCAPE '!', b := s LIKE ALL ('%', p),
      c := LIKE_ANY(s, ARRAY[p, 'zz']), d := s LIKE NONE (p, 'z%'), f := s NOT LIKE ALL (p, '%'),
      g := ILIKE_ALL(s, ARRAY[p, 'A%']), h := s NOT ILIKE ANY (p, 'Z%')
      FOR (s, p) := BIND_VALUES(ARRAY[ROW('abc', NULL::VARCHAR), ROW('abc', 'a%'),
      ROW('abc', 'x%')]);)",
      {"S", "P", "A", "B", "C", "D", "F", "G", "H"},
      {"abc|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
       "abc|a%|true|true|true|false|false|true|false",
       "abc|x%|false|false|false|true|true|false|true"}};
  ts::expect_rows_at_every_level({nulls});
  ts::expect_rows_on_serving_in_duckdb({nulls});
  ts::expect_read_back_on_trino_and_serving({nulls});
}

// A NULL escape leaves the answer unknown, as plain LIKE does; a pattern whose last backslash
// escapes nothing matches that backslash, in a pattern list as in plain LIKE.
TEST_F(LikeQuantified, NullEscapesAndPatternsEndingInABackslashFromColumns) {
  EXPECT_EQ(rows_of(R"(WITH s := INPUT(VARCHAR), esc := INPUT(VARCHAR) SELECT s,
      LIKE_ANY(s, ARRAY['a%'], esc) AS a, LIKE_NONE(s, ARRAY['z%'], esc) AS b,
      s NOT ILIKE ALL ('A%', 'z%') ESCAPE esc AS c, s LIKE ANY ('a\', 'x%') AS d,
      s LIKE ALL ('a\\') AS f, s NOT LIKE NONE ('%\') AS g
      FOR (s, esc) := BIND_VALUES(ARRAY[ROW('a\', '#'), ROW('ab', NULL::VARCHAR),
      ROW(NULL::VARCHAR, '#')]) ORDER BY s NULLS LAST;)"),
            (std::vector<std::string>{"a\\|true|true|true|true|true|true",
                                      "ab|NULL|NULL|NULL|false|false|false",
                                      "NULL|NULL|NULL|NULL|NULL|NULL|NULL"}));
}

// A written pattern whose last escape character escapes nothing matches that character, as in
// plain LIKE: in the case-blind forms too, with an escape the call names and in the function
// forms' arrays, on DuckDB, BigQuery and Trino alike (each of them refuses a pattern that ends in
// its escape character).
TEST_F(LikeQuantified, WrittenPatternsEndingInTheirEscapeMatchIt) {
  const ts::RequestRowsCase binary = {
      R"(WITH s := INPUT(VARCHAR) SELECT s, a := s ILIKE 'A\', b := s NOT ILIKE 'A\',
      c := LIKE(s, 'a\', '\'), d := LIKE(s, 'a!', '!'), f := NOT_LIKE(s, 'a!', '!'),
      g := ILIKE(s, 'A!!!', '!'), h := NOT_LIKE(s, 'a\', '\')
      FOR s := BIND_VALUES(ARRAY['a\', 'ab', 'a!', 'a!!', NULL::VARCHAR]);)",
      {"S", "A", "B", "C", "D", "F", "G", "H"},
      {"a\\|true|false|true|false|true|false|false", "ab|false|true|false|false|true|false|true",
       "a!|false|true|false|true|false|false|true", "a!!|false|true|false|false|true|true|true",
       "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"}};
  ts::expect_rows_on_duckdb_and_bigquery({binary});
  ts::expect_rows_on_trino_read_into_duckdb({binary});
  // The function form's array is mended for the call alone: another call reading the same
  // written array reads it as written.
  EXPECT_EQ(rows_of(R"(WITH s := INPUT(VARCHAR) SELECT s, s ILIKE ANY ('A\', 'z%') AS a,
      s NOT LIKE ALL ('a!', 'a%') ESCAPE '!' AS b, LIKE_ANY(s, ARRAY['a\', 'z%']) AS c,
      ARRAY_TO_STRING(ARRAY['a\', 'z%'], '|') AS d, NOT_ILIKE_ALL(s, ARRAY['A!'], '!') AS f
      FOR s := BIND_VALUES(ARRAY['a\', 'a!', 'ab']);)"),
            (std::vector<std::string>{"a\\|true|true|true|a\\|z%|true",
                                      "a!|false|false|false|a\\|z%|false",
                                      "ab|false|true|false|a\\|z%|true"}));
}

// A written escape character before another character than a wildcard or itself stands for that
// character, as DuckDB and BigQuery read it: Trino, which refuses such a pattern, reads it without
// the escape, and BigQuery's syntax tree, which refused it, writes it so too; in the quantified
// forms' lists alike.
TEST_F(LikeQuantified, WrittenEscapesBeforeOrdinaryCharactersStandForThem) {
  const ts::RequestRowsCase binary = {
      R"(WITH s := INPUT(VARCHAR) SELECT s, a := s LIKE '%\b%', b := LIKE(s, 'a!bc%', '!'),
      c := s ILIKE 'A\B_', f := NOT_LIKE(s, '!a!%', '!')
      FOR s := BIND_VALUES(ARRAY['a foo b', 'abc', 'abcd', 'ab_', 'aB_', 'a%', 'xy',
      NULL::VARCHAR]);)",
      {"S", "A", "B", "C", "F"},
      {"a foo b|true|false|false|true", "abc|true|true|true|true", "abcd|true|true|false|true",
       "ab_|true|false|true|true", "aB_|false|false|true|true", "a%|false|false|false|false",
       "xy|false|false|false|true", "NULL|NULL|NULL|NULL|NULL"}};
  ts::expect_rows_on_duckdb_and_bigquery({binary});
  ts::expect_rows_on_trino_read_into_duckdb({binary});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string trino = ts::compile_request(binary.query, LanguageEnum::TRINO, emitter);
    EXPECT_NE(trino.find("'%b%'"), std::string::npos) << trino;
    EXPECT_EQ(trino.find("\\b"), std::string::npos) << trino;
  }
  EXPECT_EQ(rows_of(R"(WITH s := INPUT(VARCHAR) SELECT s, a := s LIKE ANY ('x\y', '%!q', 'z%'),
      b := LIKE_ALL(s, ARRAY['%\y', 'x%'])
      FOR s := BIND_VALUES(ARRAY['xy', 'x\y', NULL::VARCHAR]) ORDER BY s NULLS LAST;)"),
            (std::vector<std::string>{"x\\y|false|true", "xy|true|true", "NULL|NULL|NULL"}));
}

// A pattern read from a column whose last escape character escapes nothing matches that
// character as the written pattern does, where every database would stop the query: under the
// backslash LIKE, ILIKE and NOT ILIKE take by default and under an escape the call names; NOT
// LIKE without one reads the backslash as itself. A run of escapes closes only when odd.
TEST_F(LikeQuantified, PatternsFromColumnsEndingInTheirEscapeMatchIt) {
  const ts::RequestRowsCase binary = {
      R"(WITH s := INPUT(VARCHAR), p := INPUT(VARCHAR) SELECT s, p, l := s LIKE p,
      i := s ILIKE p, ni := s NOT ILIKE p, nl := s NOT LIKE p, le := LIKE(s, p, '!'),
      ne := NOT_LIKE(s, p, '!'), ie := ILIKE(s, p, '!'), u := s LIKE UPPER(p)
      FOR (s, p) := BIND_VALUES(ARRAY[ROW('a\', 'a\'), ROW(NULL::VARCHAR, 'x'),
      ROW('ab', 'a%'), ROW('a!', 'a!'), ROW('A\\', 'a\\\'), ROW('a\', 'a\\'),
      ROW('ab', NULL::VARCHAR), ROW('a!!', 'a!!!'), ROW('A\', 'a%\')]);)",
      {"S", "P", "L", "I", "NI", "NL", "LE", "NE", "IE", "U"},
      {"a\\|a\\|true|true|false|false|true|false|true|false",
       "NULL|x|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
       "ab|a%|true|true|false|false|true|false|true|false",
       "a!|a!|true|true|false|false|true|false|true|false",
       "A\\\\|a\\\\\\|false|true|false|true|false|true|false|true",
       "a\\|a\\\\|true|true|false|true|false|true|false|false",
       "ab|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
       "a!!|a!!!|false|false|true|true|true|false|true|false",
       "A\\|a%\\|false|true|false|true|false|true|true|true"}};
  ts::expect_rows_on_duckdb_and_bigquery({binary});
  ts::expect_rows_on_trino_read_into_duckdb({binary});
  // Each pattern of a list read from a column is closed alike; a NULL pattern's match stays
  // unknown, deciding the answer where no other match does.
  EXPECT_EQ(
      rows_of(R"(WITH s := INPUT(VARCHAR), pats := INPUT(ARRAY(VARCHAR)) SELECT s,
      a := LIKE_ANY(s, pats), b := ILIKE_ALL(s, pats), c := NOT_LIKE_NONE(s, pats, '!'),
      d := ILIKE_ANY(s, pats, '!'), f := s NOT LIKE ALL ('x%') AND LIKE_ALL(s, pats)
      FOR (s, pats) := BIND_VALUES(ARRAY[ROW('a\', ARRAY['a\', 'z%']),
      ROW('A!', ARRAY['a!', NULL::VARCHAR]), ROW('a\\', ARRAY['a\\\', '%\']),
      ROW(NULL::VARCHAR, ARRAY['x']), ROW('ab', NULL::ARRAY(VARCHAR))]) ORDER BY s NULLS LAST;)"),
      (std::vector<std::string>{"A!|NULL|NULL|NULL|true|false", "a\\|true|false|true|true|false",
                                "a\\\\|true|true|true|true|true", "ab|NULL|NULL|NULL|NULL|NULL",
                                "NULL|NULL|NULL|NULL|NULL|NULL"}));
}

// A case-blind match folds each character to its own lower case on every back end: BigQuery's
// LOWER alone would write 'İ' as two characters and a final 'Σ' as 'ς'.
TEST_F(LikeQuantified, CaseBlindMatchesFoldEachCharacterAlike) {
  const ts::RequestRowsCase fold = {
      R"(WITH s := INPUT(VARCHAR), p := INPUT(VARCHAR) SELECT s, p, i := s ILIKE p,
      ni := s NOT ILIKE p, ie := ILIKE(s, p, '!'), w := s ILIKE 'i%'
      FOR (s, p) := BIND_VALUES(ARRAY[ROW('İ', 'i'), ROW('i', 'İ'), ROW('ΟΔΟΣ', 'οδοσ'),
      ROW('ΟΔΟΣ', 'οδος'), ROW('ΣΑ', '_α'), ROW('İx!', 'i_!!'), ROW(NULL::VARCHAR, 'a')]);)",
      {"S", "P", "I", "NI", "IE", "W"},
      {"İ|i|true|false|true|true", "i|İ|true|false|true|true", "ΟΔΟΣ|οδοσ|true|false|true|false",
       "ΟΔΟΣ|οδος|false|true|false|false", "ΣΑ|_α|true|false|true|false",
       "İx!|i_!!|false|true|true|true", "NULL|a|NULL|NULL|NULL|NULL"}};
  ts::expect_rows_on_duckdb_and_bigquery({fold});
  ts::expect_rows_on_trino_read_into_duckdb({fold});
}

// A letter as escape keeps escaping once the pattern is folded for a case-blind match, and a
// literal letter that folds to the escape stays a literal, on DuckDB and on Trino (which has no
// ILIKE); the quantified forms' Trino lambdas have no faithful DuckDB form, the binary ones do.
TEST_F(LikeQuantified, LetterEscapesSurviveTheCaseFold) {
  const std::string binds =
      R"( FOR (s, esc) := BIND_VALUES(ARRAY[ROW('A%', 'E'), ROW('A%', 'e'), ROW('AEx', 'e'),
      ROW('ae', 'E'), ROW('xe', 'E'), ROW(NULL::VARCHAR, 'E'), ROW('ab', NULL::VARCHAR)]);)";
  const std::string binary = "ILIKE(s, 'aE%', esc) AS d, NOT_ILIKE(s, 'xEE', esc) AS f";
  const std::string query =
      "WITH s := INPUT(VARCHAR), esc := INPUT(VARCHAR) SELECT s, esc, ILIKE_ANY(s, "
      "ARRAY('aE%', 'xEE'), esc) AS a, s NOT ILIKE ANY ('aE%') ESCAPE esc AS b, ILIKE_ALL(s, "
      "ARRAY('%', 'AE%'), esc) AS c, " +
      binary + binds;
  std::vector<std::string> rows = {
      "A%|E|true|false|true|true|true",   "A%|e|false|true|false|false|true",
      "AEx|e|true|false|true|true|true",  "ae|E|false|true|false|false|true",
      "xe|E|true|true|false|false|false", "NULL|E|NULL|NULL|NULL|NULL|NULL",
      "ab|NULL|NULL|NULL|NULL|NULL|NULL"};
  std::vector<std::string> duck = rows_of(query);
  std::sort(duck.begin(), duck.end());
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(duck, rows);
  ts::expect_rows_on_trino_read_into_duckdb(
      {{"WITH s := INPUT(VARCHAR), esc := INPUT(VARCHAR) SELECT s, esc, " + binary + binds,
        {"S", "ESC", "D", "F"},
        {"A%|E|true|true", "A%|e|false|true", "AEx|e|true|true", "ae|E|false|true",
         "xe|E|false|false", "NULL|E|NULL|NULL", "ab|NULL|NULL|NULL"}}});
}

TEST_F(LikeQuantified, OtherDialectsReadBackAndBigQueryRefusesTheQuantifiedForms) {
  const std::string calls[] = {"LIKE_ANY(s, pats)",      "ILIKE_ANY(s, pats)",
                               "s NOT ILIKE ALL ('a%')", "LIKE_NONE(s, pats, '#')",
                               "ILIKE(s, 'a%')",         "NOT_ILIKE(s, 'a%', '#')"};
  for (const auto& call : calls)
    for (LanguageEnum language :
         {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(call + " " + std::string(shared::member_name(language)));
        const std::string query =
            "WITH s := INPUT(VARCHAR), pats := INPUT(ARRAY(VARCHAR)) SELECT " + call +
            " AS X FOR s := BIND_VALUE('abc'), pats := BIND_VALUE(ARRAY['a%']);";
        const bool binary = call.find("ILIKE(") != std::string::npos;
        if (language == LanguageEnum::BIGQUERY && !binary) {
          try {
            ts::compile_request(query, language, emitter);
            ADD_FAILURE() << "compiles";
          } catch (const shared::UserException& e) {
            EXPECT_EQ(e.code, "FUNCTION-NOT-AVAILABLE_2");
          }
          continue;
        }
        const std::string sql = ts::compile_request(query, language, emitter);
        if (language == LanguageEnum::TRINO && call.starts_with("ILIKE")) {
          EXPECT_EQ(sql.find(" ILIKE "), std::string::npos) << sql;
        }
        EXPECT_NO_THROW(sqltree::parse_one(sql, sqlg::sqlglot_dialect_name(language))) << sql;
      }
}

TEST(LikeQuantifiedTemplates, TextsFollowTheirQuantifierKeys) {
  using namespace like_quantified;
  EXPECT_EQ(_canonical_quant_name("NOT_ILIKE_NONE"), "NOT_LIKE_NONE");
  EXPECT_EQ(_duck_sql("NOT_LIKE_ANY", false), _duck_sql("LIKE_NONE", false));
  EXPECT_EQ(_trino_sql("NOT_LIKE_NONE", true), _trino_sql("LIKE_ANY", true));
  EXPECT_EQ(_pg_sql("NOT_ILIKE_ALL", true),
            "(NOT (({{ jterm(p('expr1')) }}) ILIKE ALL ({{ jterm(p('patterns')) }}) ESCAPE {% if "
            "ne(p('escape')) %}{{ jterm(p('escape')) }}{% else %}'\\'{% endif %}))");
  const std::string duck = _duck_sql("ILIKE_ALL", true);
  EXPECT_TRUE(duck.starts_with("CASE\n") && duck.ends_with("\nEND")) << duck;
  EXPECT_NE(duck.find("THEN TRUE\n  ELSE NULLIF(COALESCE(list_min("), std::string::npos) << duck;
  EXPECT_EQ(_trino_sql("ILIKE_ANY", true).find("ILIKE"), std::string::npos);
  EXPECT_THROW(_duck_sql("LIKE_SOME", false), shared::ApplicationException);
  for (const char* key :
       {"LIKE_ANY", "LIKE_ALL", "LIKE_NONE", "NOT_LIKE_ANY", "NOT_LIKE_ALL", "NOT_LIKE_NONE"})
    EXPECT_EQ(_sqlg_quant_empty_result(key), std::string(key) == "LIKE_ALL" ||
                                                 std::string(key) == "LIKE_NONE" ||
                                                 std::string(key) == "NOT_LIKE_ANY")
        << key;
}

TEST(LikeQuantifiedModule, RegistersTheOperatorThenItsFunctionsInOrder) {
  const auto& entries = like_quantified_module().entries;
  ASSERT_FALSE(entries.empty());
  EXPECT_TRUE(entries.front().is_operator());
  EXPECT_EQ(entries.front().name, "LIKE_ILIKE_PATTERNS_OP");
  EXPECT_EQ(functions::function_names(like_quantified_module()),
            (std::vector<std::string>{"LIKE_ANY", "LIKE_ALL", "LIKE_NONE", "NOT_LIKE_ANY",
                                      "NOT_LIKE_ALL", "NOT_LIKE_NONE", "ILIKE_ANY", "ILIKE_ALL",
                                      "ILIKE_NONE", "NOT_ILIKE_ANY", "NOT_ILIKE_ALL",
                                      "NOT_ILIKE_NONE", "ILIKE", "NOT_ILIKE"}));
  const auto op = like_quantified::like_ilike_patterns_operator();
  EXPECT_EQ(op.examples.items().size(), 26u);
  const auto internal = like_quantified::not_like_all_fn();
  EXPECT_EQ(internal.category, shared::FunctionCategoryEnum::INTERNAL);
  EXPECT_FALSE(internal.doc);
  EXPECT_TRUE(internal.linked_operators.empty());
}

} // namespace
} // namespace tarnvale::translator::functions::sql

namespace tarnvale::translator::functions::sql {
namespace {

// An escape character read from a column: each row's own escape makes the wildcard after it
// match itself, whatever the character (one a regular expression would read as its own), a
// backslash is then an ordinary character, and a NULL escape leaves the answer unknown.
TEST(LikeEscapeFromColumn, EachRowsEscapeAppliesOnDuckDBAndBigQuery) {
  functions::register_catalogue();
  ts::CompileStagesScope stages;
  const ts::RequestRowsCase escapes = {
      R"(WITH s := INPUT(VARCHAR), p := INPUT(VARCHAR), esc := INPUT(VARCHAR)
      SELECT s, p, esc, l := LIKE(s, p, esc), n := NOT_LIKE(s, p, esc), i := ILIKE(s, p, esc)
      FOR (s, p, esc) := BIND_VALUES(ARRAY[ROW('A%', 'a!%', '!'), ROW('100%', '100!%', '!'),
      ROW('1000', '100!%', '!'), ROW('axb', 'a#_b', '#'), ROW('ab', 'a%', NULL::VARCHAR), ROW('a\b', 'a\b', '!'),
      ROW('a]b', 'a]_b', ']'), ROW('a_b', 'a]_b', ']'), ROW('a_b', 'a\_b', '\'),
      ROW('a^b', 'a^%', '^'), ROW('a%', 'a^%', '^'), ROW('a.c', 'a._', '.'), ROW('a_', 'a._', '.'),
      ROW('a-b', 'a[%', '['), ROW('a%', 'a[%', '['), ROW('xb', 'xeb', 'e'), ROW('x%', 'xe%', 'e'),
      ROW('a^%', 'a^^^%', '^'), ROW('a\b', 'a\b', ''), ROW('a_b', 'a__b', '_'),
      ROW(NULL::VARCHAR, '%', '!'), ROW('ab', NULL::VARCHAR, '!')]);)",
      {"S", "P", "ESC", "L", "N", "I"},
      {"A%|a!%|!|false|true|true",      "100%|100!%|!|true|false|true",
       "1000|100!%|!|false|true|false", "axb|a#_b|#|false|true|false",
       "ab|a%|NULL|NULL|NULL|NULL",     "a\\b|a\\b|!|true|false|true",
       "a]b|a]_b|]|false|true|false",   "a_b|a]_b|]|true|false|true",
       "a_b|a\\_b|\\|true|false|true",  "a^b|a^%|^|false|true|false",
       "a%|a^%|^|true|false|true",      "a.c|a._|.|false|true|false",
       "a_|a._|.|true|false|true",      "a-b|a[%|[|false|true|false",
       "a%|a[%|[|true|false|true",      "xb|xeb|e|true|false|true",
       "x%|xe%|e|true|false|true",      "a^%|a^^^%|^|true|false|true",
       "a\\b|a\\b||true|false|true",    "a_b|a__b|_|true|false|true",
       "NULL|%|!|NULL|NULL|NULL",       "ab|NULL|!|NULL|NULL|NULL"}};
  ts::expect_rows_on_duckdb_and_bigquery({escapes});
}

} // namespace
} // namespace tarnvale::translator::functions::sql
