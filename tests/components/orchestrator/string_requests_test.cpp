// The string catalogue in whole requests: what DuckDB computes from the SQL of both emitters for
// non-ASCII text, empty strings, NULLs and zero or negative positions; the white-space rule of
// TITLE; the three spellings of CONCAT; the coded refusals per dialect at the request, the
// lookup and the builder; and the order in which the module registers its definitions.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/registry/functions.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/string.h"
#include "components/translator/sqlg/optimization/levels.h"
#include "datamodel/expr_and_features/classes.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;
namespace opt = translator::sqlg::optimization;

class StringRequests : public ::testing::Test {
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

  // The coded error of compiling `SELECT <expr> AS X`, or "" when it compiles.
  static std::string refusal(const std::string& expr, LanguageEnum language, SqlEmitter emitter,
                             std::string* message = nullptr, std::string* sql = nullptr) {
    try {
      const std::string out = ts::compile_request("SELECT " + expr + " AS X", language, emitter);
      if (sql)
        *sql = out;
    } catch (const shared::UserException& e) {
      if (message)
        *message = e.message;
      return e.code;
    }
    return "";
  }

  std::unique_ptr<ts::CompileStagesScope> stages_;
};

struct Case {
  const char* expr;
  const char* expected;
};

// The rows of `SELECT k, X := <expr>` over bound columns with NULL rows, X of each row joined with
// ",", the same through both emitters.
std::string bound_values(const std::string& expr) {
  const std::string query =
      "WITH k := INPUT(BIGINT), s := INPUT(VARCHAR), d := INPUT(VARCHAR), n := INPUT(BIGINT), "
      "v := INPUT(DOUBLE) SELECT k, X := " +
      expr +
      " FOR (k, s, d, n, v) := BIND_VALUES(ARRAY[ROW(1, 'a-b-c', '-', 2, 2.345e0), "
      "ROW(2, 'a,b,c', ',', 0, 1.5e0), ROW(3, 'abc', '-', -1, 15.5e0), "
      "ROW(4, NULL::VARCHAR, NULL::VARCHAR, NULL::BIGINT, NULL::DOUBLE), "
      "ROW(5, 'abc', '-', 3000000000, 1.25e0)]) ORDER BY k;";
  std::vector<std::string> answers;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
    std::string got;
    for (const auto& row :
         ts::duckdb_rows("SELECT k, CAST(X AS VARCHAR) FROM (\n" + sql + "\n) ORDER BY k"))
      got += (got.empty() ? "" : ",") + row.substr(row.find('|') + 1);
    answers.push_back(got);
  }
  EXPECT_EQ(answers[0], answers[1]) << expr;
  return answers[1];
}

// Arguments from columns, with a NULL row: a limit below 1, a count below zero or above the
// INTEGER range, a NULL string.
TEST_F(StringRequests, BoundColumnsGiveTheLiteralsValuesAndNullForNull) {
  const Case cases[] = {
      {"SPLIT(s, '-', n)", "[a, b-c],NULL,NULL,NULL,[abc]"},
      {"SPLIT(s, ',', 1)", "[a-b-c],['a,b,c'],[abc],NULL,[abc]"},
      // The delimiter from a column; the remainder keeps its delimiters, multi-character ones
      // and non-ASCII text included.
      {"SPLIT(s, d, 2)", "[a, b-c],[a, 'b,c'],[abc],NULL,[abc]"},
      {"SPLIT(s, d, n)", "[a, b-c],NULL,NULL,NULL,[abc]"},
      {"SPLIT(CONCAT_WS(d || d, '\u00e9', s, '\u00fc'), d || d, 3)",
       "[\u00e9, a-b-c, \u00fc],[\u00e9, 'a,b,c', \u00fc],[\u00e9, abc, \u00fc],NULL,"
       "[\u00e9, abc, \u00fc]"},
      {"SPLIT(CONCAT_WS(d, '\u00e9', s), d, 3)",
       "[\u00e9, a, b-c],[\u00e9, a, 'b,c'],[\u00e9, abc],NULL,[\u00e9, abc]"},
      // A NULL delimiter or pattern alone gives NULL, with a limit or without.
      {"SPLIT(s, CASE WHEN k = 2 THEN NULL::VARCHAR ELSE d END)",
       "[a, b, c],NULL,[abc],NULL,[abc]"},
      {"SPLIT(s, CASE WHEN k = 2 THEN NULL::VARCHAR ELSE d END, 2)",
       "[a, b-c],NULL,[abc],NULL,[abc]"},
      {"SPLIT(s, NULL::VARCHAR)", "NULL,NULL,NULL,NULL,NULL"},
      {"REGEX_SPLIT(s, CASE WHEN k = 2 THEN NULL::VARCHAR ELSE d END)",
       "[a, b, c],NULL,[abc],NULL,[abc]"},
      {"REGEX_SPLIT(s, NULL::VARCHAR)", "NULL,NULL,NULL,NULL,NULL"},
      // Characters, not bytes, are compared; NULL for a NULL string.
      {"HAMMING_DISTANCE(s, CONCAT_WS('', '\u65e5', SUBSTR(s, 2)))", "1,1,1,NULL,1"},
      {"HAMMING_DISTANCE(CONCAT_WS('', '\u65e5\u672c', s), CONCAT_WS('', '\u65e5x', s))",
       "1,1,1,1,1"},
      {"HAMMING_DISTANCE(s, s)", "0,0,0,NULL,0"},
      {"LEVENSHTEIN_DISTANCE(s, '\u65e5\u672c')", "5,5,3,NULL,3"},
      {"LEVENSHTEIN_DISTANCE(CONCAT_WS('', '\u65e5\u672c', s), CONCAT_WS('', '\u65e5', s))",
       "1,1,1,1,1"},
      {"LEVENSHTEIN_DISTANCE(s, REPLACE(s, 'b'))", "1,1,1,NULL,1"},
      {"LEVENSHTEIN_DISTANCE(s, '')", "5,5,3,NULL,3"},
      {"LEVENSHTEIN_DISTANCE('', s)", "5,5,3,NULL,3"},
      {"LEVENSHTEIN_DISTANCE(s, 'kitten')", "6,6,6,NULL,6"},
      {"LEVENSHTEIN_DISTANCE(CONCAT_WS('', s, 'kitten'), CONCAT_WS('', s, 'sitting'))",
       "3,3,3,3,3"},
      {"LEFT(s, n)", "a-,,,NULL,abc"},
      {"RIGHT(s, n)", "-c,,,NULL,abc"},
      {"LEFT(s, CASE WHEN k = 5 THEN NULL::BIGINT ELSE 1 END)", "a,a,a,NULL,NULL"},
      // A separator from a column; NULL pieces are skipped, a NULL separator gives NULL.
      {"CONCAT_WS(d, s, 'x')", "a-b-c-x,a,b,c,x,abc-x,NULL,abc-x"},
      {"CONCAT_WS(CASE WHEN k = 3 THEN '+' ELSE d END, NULL::VARCHAR, s, s)",
       "a-b-c-a-b-c,a,b,c,a,b,c,abc+abc,NULL,abc-abc"},
      {"CONCAT_WS_FN(d, ARRAY[s, 'y'])", "a-b-c-y,a,b,c,y,abc-y,NULL,abc-y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(bound_values(c.expr), c.expected);
  }
  // Strings of different lengths in characters fail, though their bytes are as many.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql =
        ts::compile_request("WITH s := INPUT(VARCHAR) SELECT X := HAMMING_DISTANCE(s, 'ab') "
                            "FOR s := BIND_VALUES(ARRAY['\u00e9']);",
                            LanguageEnum::DUCKDB, emitter);
    const auto rows = ts::duckdb_rows(sql);
    ASSERT_EQ(rows.size(), 1u) << sql;
    EXPECT_NE(rows.front().find("HAMMING_DISTANCE needs two strings of the same length"),
              std::string::npos)
        << rows.front();
  }
  // Trino keeps the limit in its own split call, and LEFT a NULL-keeping CASE; both parse.
  const std::string sql = ts::compile_request(
      "WITH s := INPUT(VARCHAR), n := INPUT(BIGINT) SELECT X := SPLIT(s, '-', n), Y := LEFT(s, n) "
      "FOR (s, n) := BIND_VALUES(ARRAY[ROW('a-b', 1), ROW(NULL::VARCHAR, NULL::BIGINT)]);",
      LanguageEnum::TRINO, SqlEmitter::SQLGLOT);
  EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
}

// CONCAT_WS skips NULL pieces: two NULL pieces join to the empty string, a NULL separator gives
// NULL, on every back end (the serving runtime's SQL run as it reads it), over bound columns.
TEST_F(StringRequests, ConcatWsOfNullPiecesIsEmptyOnEveryBackEnd) {
  const std::string query =
      "WITH k := INPUT(BIGINT), a := INPUT(VARCHAR), b := INPUT(VARCHAR) "
      "SELECT k, x := CONCAT_WS('-', a, b), y := CONCAT_WS_FN('+', ARRAY[a, b, a]) FOR (k, a, b) "
      ":= BIND_VALUES(ARRAY[ROW(1, NULL::VARCHAR, NULL::VARCHAR), ROW(2, 'p', NULL::VARCHAR), "
      "ROW(3, NULL::VARCHAR, 'q'), ROW(4, 'p', 'q')]);";
  const std::vector<std::string> rows = {"1||", "2|p|p+p", "3|q|q", "4|p-q|p+q+p"};
  ts::expect_rows_on_duckdb_and_bigquery({{query, {"K", "X", "Y"}, rows}});
  ts::expect_rows_on_trino_read_into_duckdb({{query, {"K", "X", "Y"}, rows}});
  ts::expect_serving_rows_read_into_duckdb(
      query, "CAST(q.K AS VARCHAR) || '|' || q.X || '|' || q.Y", rows);
  // The runtime joins written pieces by its CONCAT_WS: its array join of an array whose pieces
  // are all NULL gave NULL.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(query, LanguageEnum::DATAFUSION, emitter);
    EXPECT_FALSE(std::regex_search(sql, std::regex("array_to_string", std::regex::icase))) << sql;
  }
}

// A backtick written twice between backticks is one backtick, and a U& string's escapes name
// their characters (four or six hexadecimal digits, a surrogate pair, the escape written twice,
// another escape character by UESCAPE): the values reach the rows as the user wrote them, beside
// a bound column with a NULL row.
TEST_F(StringRequests, BacktickAndUnicodeStringsGiveTheCharactersTheyName) {
  ts::expect_rows_on_duckdb_and_bigquery({
      {R"(WITH s := INPUT(VARCHAR)
          SELECT s, a := s || `b``c`, b := s || U&'\0041''\+01F600\\', c := U&'d!0061t!!' UESCAPE '!',
            d := s || U&'\D83D\DE00', f := `it's`
          FOR s := BIND_VALUES(ARRAY['x', NULL::VARCHAR]);)",
       {"S", "A", "B", "C", "D", "F"},
       {"x|xb`c|xA'\U0001F600\\|dat!|x\U0001F600|it's", "NULL|NULL|NULL|dat!|NULL|it's"}},
  });
}

// REVERSE turns the code points round on DuckDB as on BigQuery and Trino: a combining accent and
// an emoji's skin tone move with the rest (DuckDB's own REVERSE kept each cluster whole, also for
// Trino's SQL read into its dialect), and the reversed text is read again by a second feature;
// '' stays '' and NULL stays NULL.
TEST_F(StringRequests, ReverseTurnsCodePointsRoundOnEveryEngine) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH s := INPUT(VARCHAR) SELECT s, r := REVERSE(s), n := LENGTH(r), "
       "t := REVERSE(r) = s FOR s := BIND_VALUES(ARRAY['e\u0301x', '\U0001F44D\U0001F3FDa', "
       "'caf\u00e9', '', NULL::VARCHAR]);",
       {"S", "R", "N", "T"},
       {"e\u0301x|x\u0301e|3|true", "\U0001F44D\U0001F3FDa|a\U0001F3FD\U0001F44D|3|true",
        "caf\u00e9|\u00e9fac|4|true", "||0|true", "NULL|NULL|NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// LEVENSHTEIN_DISTANCE edits code points on Trino as on DuckDB: Trino's SQL read into DuckDB's
// dialect counted bytes there (one accented letter for one plain one was two edits), for a key
// both selected and compared, a distance over another feature's text and a NULL row.
TEST_F(StringRequests, LevenshteinOnTrinoEditsCodePoints) {
  ts::expect_rows_on_trino_read_into_duckdb({
      {"WITH s := INPUT(VARCHAR), t := INPUT(VARCHAR) SELECT s, t, d := LEVENSHTEIN_DISTANCE(s, "
       "t), "
       "u := UPPER(s), w := LEVENSHTEIN_DISTANCE(u, s) FOR (s, t) := "
       "BIND_VALUES(ARRAY[ROW('\u00e9', "
       "'e'), ROW('e\u0301x', 'x'), ROW('\U0001F600a', 'a'), ROW('kitten', 'sitting'), ROW('', "
       "'\u65e5\u672c'), ROW('abc', NULL::VARCHAR)]);",
       {"S", "T", "D", "W"},
       {"\u00e9|e|1|1", "e\u0301x|x|2|2", "\U0001F600a|a|1|1", "kitten|sitting|3|6",
        "|\u65e5\u672c|2|0", "abc|NULL|NULL|3"}},
  });
}

// A negative count takes no characters on both engines (BigQuery refused it while running), and a
// NULL text stays NULL whatever the count (DuckDB gave '' for a negative one); padding to a
// negative length gives '' too, and an empty fill cuts a text at least as long as the length
// (BigQuery refused any empty fill).
TEST_F(StringRequests, LeftRightAndPadsTakeNothingForANegativeCountAndKeepNull) {
  ts::expect_rows_on_duckdb_and_bigquery({
      {R"(WITH s := INPUT(VARCHAR), n := INPUT(BIGINT) SELECT s, n, l := LEFT(s, n), r := RIGHT(s, n),
          a := LPAD(s, n, 'ü'), b := RPAD(s, n, '😀')
          FOR CROSS s := BIND_VALUES(ARRAY['été', NULL::VARCHAR]),
            n := BIND_VALUES(ARRAY[-5, -1, 0, 2, 5, NULL::BIGINT]);)",
       {"S", "N", "L", "R", "A", "B"},
       {"été|-5||||", "été|-1||||", "été|0||||", "été|2|ét|té|ét|ét", "été|5|été|été|üüété|été😀😀",
        "été|NULL|NULL|NULL|NULL|NULL", "NULL|-5|NULL|NULL|NULL|NULL",
        "NULL|-1|NULL|NULL|NULL|NULL", "NULL|0|NULL|NULL|NULL|NULL", "NULL|2|NULL|NULL|NULL|NULL",
        "NULL|5|NULL|NULL|NULL|NULL", "NULL|NULL|NULL|NULL|NULL|NULL"}},
      {R"(WITH s := INPUT(VARCHAR), n := INPUT(BIGINT), f := INPUT(VARCHAR)
          SELECT s, n, f, a := LPAD(s, n, f), b := RPAD(s, n, f), c := LPAD(s, n, '')
          FOR CROSS s := BIND_VALUES(ARRAY['été', NULL::VARCHAR]),
            n := BIND_VALUES(ARRAY[-1, 2, NULL::BIGINT]), f := BIND_VALUES(ARRAY['', NULL::VARCHAR]);)",
       {"S", "N", "F", "A", "B", "C"},
       {"été|-1||||", "été|-1|NULL|NULL|NULL|", "été|2||ét|ét|ét", "été|2|NULL|NULL|NULL|ét",
        "été|NULL||NULL|NULL|NULL", "été|NULL|NULL|NULL|NULL|NULL", "NULL|-1||NULL|NULL|NULL",
        "NULL|-1|NULL|NULL|NULL|NULL", "NULL|2||NULL|NULL|NULL", "NULL|2|NULL|NULL|NULL|NULL",
        "NULL|NULL||NULL|NULL|NULL", "NULL|NULL|NULL|NULL|NULL|NULL"}},
  });
  // Trino's SQL of LEFT, read into DuckDB's dialect, gives the same rows through both emitters
  // (RIGHT's substring starts where the SQL library cannot tell the start is positive).
  ts::expect_rows_on_trino_read_into_duckdb(
      {{"WITH s := INPUT(VARCHAR), n := INPUT(BIGINT) SELECT s, n, l := LEFT(s, n) FOR CROSS s := "
        "BIND_VALUES(ARRAY['\u00e9t\u00e9', NULL::VARCHAR]), n := BIND_VALUES(ARRAY[-5, -1, 0, 2, "
        "5, NULL::BIGINT]);",
        {"S", "N", "L"},
        {"\u00e9t\u00e9|-5|", "\u00e9t\u00e9|-1|", "\u00e9t\u00e9|0|", "\u00e9t\u00e9|2|\u00e9t",
         "\u00e9t\u00e9|5|\u00e9t\u00e9", "\u00e9t\u00e9|NULL|NULL", "NULL|-5|NULL", "NULL|-1|NULL",
         "NULL|0|NULL", "NULL|2|NULL", "NULL|5|NULL", "NULL|NULL|NULL"}}});
}

// Padding on Trino gives these rows too: Trino's own LPAD and RPAD stopped the query at a
// negative length and at any empty fill.
TEST_F(StringRequests, PadsOnTrinoGiveDuckDbsRows) {
  const std::vector<ts::RequestRowsCase> cases = {
      {R"(WITH s := INPUT(VARCHAR), n := INPUT(BIGINT) SELECT s, n, a := LPAD(s, n, 'ü'),
            c := LPAD(s, n, ''), d := LPAD(s, 2, '')
          FOR CROSS s := BIND_VALUES(ARRAY['été', NULL::VARCHAR]),
            n := BIND_VALUES(ARRAY[-1, 0, 2, 3, NULL::BIGINT]);)",
       {"S", "N", "A", "C", "D"},
       {"été|-1|||ét", "été|0|||ét", "été|2|ét|ét|ét", "été|3|été|été|ét", "été|NULL|NULL|NULL|ét",
        "NULL|-1|NULL|NULL|NULL", "NULL|0|NULL|NULL|NULL", "NULL|2|NULL|NULL|NULL",
        "NULL|3|NULL|NULL|NULL", "NULL|NULL|NULL|NULL|NULL"}},
      {R"(WITH s := INPUT(VARCHAR), f := INPUT(VARCHAR) SELECT s, f, a := LPAD(s, 5, f),
            b := LPAD(s, -2, f), c := LPAD(s, 2, f)
          FOR CROSS s := BIND_VALUES(ARRAY['été', NULL::VARCHAR]),
            f := BIND_VALUES(ARRAY['ü', NULL::VARCHAR]);)",
       {"S", "F", "A", "B", "C"},
       {"été|ü|üüété||ét", "été|NULL|NULL|NULL|NULL", "NULL|ü|NULL|NULL|NULL",
        "NULL|NULL|NULL|NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  // DuckDB's LPAD gives its own rows to Trino's call read into its dialect: the Trino SQL is
  // also checked to keep the length from 0 up and to cut the text where the fill is empty.
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(cases[1].query, LanguageEnum::TRINO, emitter);
    EXPECT_NE(sql.find("GREATEST(5, 0)"), std::string::npos) << sql;
    EXPECT_NE(sql.find("GREATEST(-2, 0)"), std::string::npos) << sql;
    EXPECT_NE(sql.find("\"F\" = ''"), std::string::npos) << sql;
  }
  EXPECT_EQ(ts::expect_read_back_on_trino_and_serving(
                {{"WITH s := INPUT(VARCHAR), n := INPUT(BIGINT) SELECT b := RPAD(s, n, ''), "
                  "c := RPAD(s, n, 'ü') FOR CROSS s := BIND_VALUES(ARRAY['été']), n := "
                  "BIND_VALUES(ARRAY[-1, 2]);",
                  {},
                  {}}})
                .size(),
            4u);
  // RPAD is the same form, its Trino SQL run on DuckDB too.
  const std::vector<ts::RequestRowsCase> right = {
      {"WITH s := INPUT(VARCHAR), n := INPUT(BIGINT) SELECT s, n, b := RPAD(s, n, ''), "
       "c := RPAD(s, n, '\u00fc'), d := RPAD(s, 5, '\U0001F600') FOR CROSS "
       "s := BIND_VALUES(ARRAY['\u00e9t\u00e9', NULL::VARCHAR]), "
       "n := BIND_VALUES(ARRAY[-1, 2, 3, NULL::BIGINT]);",
       {"S", "N", "B", "C", "D"},
       {"été|-1|||été😀😀", "été|2|ét|ét|été😀😀", "été|3|été|été|été😀😀", "été|NULL|NULL|NULL|été😀😀",
        "NULL|-1|NULL|NULL|NULL", "NULL|2|NULL|NULL|NULL", "NULL|3|NULL|NULL|NULL",
        "NULL|NULL|NULL|NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(right);
  ts::expect_rows_on_trino_read_into_duckdb(right);
}

// The digests and the joins with a separator give DuckDB's rows on Trino, where the SQL library
// reads them into DuckDB's dialect and runs them: the digest of a text's UTF-8 bytes as lower-case
// hex, NULL pieces skipped, an empty separator, a NULL separator giving NULL, an empty text.
TEST_F(StringRequests, DigestsAndJoinsOnTrinoGiveDuckDbsRows) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH s := INPUT(VARCHAR), d := INPUT(VARCHAR) SELECT s, d, h := MD5(s), i := SHA1(s), "
       "j := SHA256(s), c := CONCAT_WS_FN(d, ARRAY[s, NULL::VARCHAR, '\u00fc']), "
       "w := CONCAT_WS(d, s, s), f := CONCAT_WS_FN('', ARRAY[s, d]) FOR CROSS "
       "s := BIND_VALUES(ARRAY['\u00e9t\u00e9', '', NULL::VARCHAR]), "
       "d := BIND_VALUES(ARRAY['-', '', NULL::VARCHAR]);",
       {"S", "D", "H", "I", "J", "C", "W", "F"},
       {"||d41d8cd98f00b204e9800998ecf8427e|da39a3ee5e6b4b0d3255bfef95601890afd80709|"
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855|ü||",
        "|-|d41d8cd98f00b204e9800998ecf8427e|da39a3ee5e6b4b0d3255bfef95601890afd80709|"
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855|-ü|-|-",
        "|NULL|d41d8cd98f00b204e9800998ecf8427e|da39a3ee5e6b4b0d3255bfef95601890afd80709|"
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855|NULL|NULL|",
        "été||deaf6a1e9612a4d8c221e68ee23d58d2|64d0cbc5f02c3904ee4f439ca476480b67b5e3e1|"
        "bd010c64132bf5cae8aea89f6762515727dcf68a5dd1de813c87f50a16c4513c|étéü|étéété|été",
        "été|-|deaf6a1e9612a4d8c221e68ee23d58d2|64d0cbc5f02c3904ee4f439ca476480b67b5e3e1|"
        "bd010c64132bf5cae8aea89f6762515727dcf68a5dd1de813c87f50a16c4513c|été-ü|été-été|été-",
        "été|NULL|deaf6a1e9612a4d8c221e68ee23d58d2|64d0cbc5f02c3904ee4f439ca476480b67b5e3e1|"
        "bd010c64132bf5cae8aea89f6762515727dcf68a5dd1de813c87f50a16c4513c|NULL|NULL|été",
        "NULL||NULL|NULL|NULL|ü||", "NULL|-|NULL|NULL|NULL|ü||-",
        "NULL|NULL|NULL|NULL|NULL|NULL|NULL|"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// A character of a code point from a column and the Hamming distance of texts give DuckDB's rows
// on Trino read into DuckDB's dialect: Trino's CHR takes a BIGINT, which DuckDB's refused, and its
// HAMMING_DISTANCE, which DuckDB lacks, counts code points (one accented letter for a plain one
// is one); NULL for NULL.
TEST_F(StringRequests, CodePointsAndHammingOnTrinoGiveDuckDbsRows) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), s := INPUT(VARCHAR), t := INPUT(VARCHAR), n := INPUT(BIGINT) "
       "SELECT k, c := CHR(n), p := CODEPOINT(c), h := HAMMING_DISTANCE(s, t) FOR (k, s, t, n) "
       ":= BIND_VALUES(ARRAY[ROW(1, '\u00e9t\u00e9', 'ete', 233), ROW(2, 'abc', 'abd', "
       "128512), ROW(3, '', '', 1114111), ROW(4, 'a', NULL::VARCHAR, NULL::BIGINT)]);",
       {"K", "C", "P", "H"},
       {"1|\u00e9|233|2", "2|\U0001F600|128512|1", "3|\U0010FFFF|1114111|0", "4|NULL|NULL|NULL"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// SPLIT with a limit from a column gives DuckDB's rows on Trino, whose SQL is read into DuckDB's
// dialect: a limit below 1 gives NULL (Trino's SPLIT stopped the query), one past the INTEGER range
// caps nothing (Trino's stopped it too), the last part keeps a multi-character delimiter and
// non-ASCII text; NULL for a NULL text, delimiter or limit.
TEST_F(StringRequests, SplitWithALimitOnTrinoGivesDuckDbsRows) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), s := INPUT(VARCHAR), d := INPUT(VARCHAR), n := INPUT(BIGINT) "
       "SELECT k, c := SPLIT(s, d, n), w := SPLIT(s, '|', 2) FOR (k, s, d, n) := "
       "BIND_VALUES(ARRAY[ROW(1, ',a,b,', ',', 1), ROW(2, ',a,b,', ',', -1), ROW(3, 'a,b', ',', "
       "0), ROW(4, 'a,b,c', ',', 9999999999), ROW(5, '', ',', 1), ROW(6, '\u00e9|\u00fc|', '|', "
       "2), ROW(7, 'aXXbXXc', 'XX', 2), ROW(8, NULL::VARCHAR, ',', 1), ROW(9, 'a,b', "
       "NULL::VARCHAR, 1), ROW(0, 'a,b', ',', NULL::BIGINT)]);",
       {"K", "C", "W"},
       {"0|NULL|['a,b']", "1|[',a,b,']|[',a,b,']", "2|NULL|[',a,b,']", "3|NULL|['a,b']",
        "4|[a, b, c]|['a,b,c']", "5|['']|['']", "6|[\u00e9, \u00fc|]|[\u00e9, \u00fc|]",
        "7|[a, bXXc]|[aXXbXXc]", "8|NULL|NULL", "9|NULL|['a,b']"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// DuckDB's SPLIT with a limit of a text, a delimiter and a limit that other features compute reads
// each from its column, with no lambda over a one-element list per row, at every level of both
// emitters: the rows keep the remainder's delimiters, non-ASCII text, NULL for a NULL argument or
// a limit below 1.
TEST_F(StringRequests, SplitWithALimitReadsItsArgumentsFromTheirColumns) {
  const std::string query =
      "WITH k := INPUT(BIGINT), s := INPUT(VARCHAR), d := INPUT(VARCHAR), n := INPUT(BIGINT), "
      "t := CONCAT(s, d), m := n + 1, c := SPLIT(t, d, m), w := SPLIT(s, d, n) SELECT k, c, w "
      "FOR (k, s, d, n) := BIND_VALUES(ARRAY[ROW(1, ',a,b,', ',', 1), ROW(2, ',a,b,', ',', -1), "
      "ROW(3, 'a,b', ',', 0), ROW(4, 'a,b,c', ',', 9999999999), ROW(5, '', ',', 1), "
      "ROW(6, '\u00e9|\u00fc|', '|', 2), ROW(7, 'aXXbXXc', 'XX', 2), ROW(8, NULL::VARCHAR, ',', "
      "1), "
      "ROW(9, 'a,b', NULL::VARCHAR, 1), ROW(0, 'a,b', ',', NULL::BIGINT)]) ORDER BY k";
  const std::vector<std::string> rows = {"0|NULL|NULL",
                                         "1|['', 'a,b,,']|[',a,b,']",
                                         "2|NULL|NULL",
                                         "3|['a,b,']|NULL",
                                         "4|[a, b, c, '']|[a, b, c]",
                                         "5|['', '']|['']",
                                         "6|[\u00e9, \u00fc, |]|[\u00e9, \u00fc|]",
                                         "7|[a, b, cXX]|[a, bXXc]",
                                         "8|NULL|NULL",
                                         "9|NULL|NULL"};
  ts::expect_lambda_free_rows_at_every_level(query, rows);
}

// A part past the last one is '' on Trino as on DuckDB and BigQuery, through both emitters (Trino's
// own SPLIT_PART gives NULL there); a NULL text, delimiter or index still gives NULL.
TEST_F(StringRequests, SplitPartPastTheLastPartIsEmptyOnEveryEngine) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH s := INPUT(VARCHAR), d := INPUT(VARCHAR), n := INPUT(BIGINT) SELECT s, d, n, "
       "p := SPLIT_PART(s, d, n), q := SPLIT_PART(s, '\u00f6', 2) FOR (s, d, n) := "
       "BIND_VALUES(ARRAY[ROW('h\u00e9llo-w\u00f6rld', '-', 2), ROW('h\u00e9llo-w\u00f6rld', "
       "'-', 3), ROW('', '-', 1), ROW('', '-', 2), ROW('a\u00f6b', '\u00f6', 9), "
       "ROW(NULL::VARCHAR, '-', 5), ROW('a-b', NULL::VARCHAR, 5), ROW('a-b', '-', NULL::BIGINT)]);",
       {"S", "D", "N", "P", "Q"},
       {"h\u00e9llo-w\u00f6rld|-|2|w\u00f6rld|rld", "h\u00e9llo-w\u00f6rld|-|3||rld", "|-|1||",
        "|-|2||", "a\u00f6b|\u00f6|9||b", "NULL|-|5|NULL|NULL", "a-b|NULL|5|NULL|",
        "a-b|-|NULL|NULL|"}},
  };
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
}

// A negative index counts from the end and 0 gives '' on Trino as on DuckDB and BigQuery: Trino's
// own SPLIT_PART refuses an index below 1 while the query runs, so neither emitter calls it there.
TEST_F(StringRequests, SplitPartCountsNegativeIndexesFromTheEndOnEveryEngine) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH s := INPUT(VARCHAR), n := INPUT(BIGINT) SELECT s, n, p := SPLIT_PART(s, '-', n), "
       "q := SPLIT_PART(s, '-', -1) FOR (s, n) := BIND_VALUES(ARRAY[ROW('h\u00e9llo-w\u00f6rld', "
       "-1), ROW('h\u00e9llo-w\u00f6rld', -2), ROW('h\u00e9llo-w\u00f6rld', -3), ROW('a-b', 0), "
       "ROW('', -1), ROW(NULL::VARCHAR, -1), ROW('a-b', NULL::BIGINT)]);",
       {"S", "N", "P", "Q"},
       {"h\u00e9llo-w\u00f6rld|-1|w\u00f6rld|w\u00f6rld",
        "h\u00e9llo-w\u00f6rld|-2|h\u00e9llo|w\u00f6rld", "h\u00e9llo-w\u00f6rld|-3||w\u00f6rld",
        "a-b|0||b", "|-1||", "NULL|-1|NULL|NULL", "a-b|NULL|NULL|b"}},
  };
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(cases[0].query, LanguageEnum::TRINO, emitter);
    EXPECT_EQ(sql.find("SPLIT_PART("), std::string::npos) << sql;
    EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
  }
}

// The default characters of a trim are blank, tab, line feed and carriage return on BigQuery and
// Trino as on DuckDB: a vertical tab, a no-break space and an ideographic space stay (BigQuery's
// and Trino's own defaults take every Unicode white space).
TEST_F(StringRequests, TrimsTakeTheSameDefaultCharactersOnBothEngines) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH s := INPUT(VARCHAR) SELECT t := TRIM(s), l := LTRIM(s), r := RTRIM(s) "
       "FOR s := BIND_VALUES(ARRAY['\t\r\nx \n', '\vx\u00a0', '\u3000x\u3000', '', "
       "NULL::VARCHAR]);",
       {"T", "L", "R"},
       {"x|x \n|\t\r\nx", "\vx\u00a0|\vx\u00a0|\vx\u00a0",
        "\u3000x\u3000|\u3000x\u3000|\u3000x\u3000", "||", "NULL|NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  // Trino's SQL names the same characters (its own default is every Unicode white space).
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// SUBSTR with a length gives the characters at the positions from the start on (before it for a
// negative length) that the text has, the start counted from the end when negative and 0 being
// the position before the first: the same rows on BigQuery, which read 0 and the positions before
// the text as 1 and refused a negative length while running. A NULL argument gives NULL.
TEST_F(StringRequests, SubstrCountsPositionsBeforeTheTextAndNegativeLengths) {
  ts::expect_rows_on_duckdb_and_bigquery({
      {R"(WITH s := INPUT(VARCHAR), n := INPUT(BIGINT), m := INPUT(BIGINT)
          SELECT s, n, m, r := SUBSTR(s, n, m) FOR CROSS s := BIND_VALUES(ARRAY['étés']),
            n := BIND_VALUES(ARRAY[0, -1, -5, 2]), m := BIND_VALUES(ARRAY[2, -1]);)",
       {"S", "N", "M", "R"},
       {"étés|0|2|é", "étés|0|-1|", "étés|-1|2|s", "étés|-1|-1|é", "étés|-5|2|é", "étés|-5|-1|",
        "étés|2|2|té", "étés|2|-1|é"}},
      {R"(WITH s := INPUT(VARCHAR), n := INPUT(BIGINT), m := INPUT(BIGINT)
          SELECT s, n, m, r := SUBSTR(s, n, m), w := SUBSTR(s, 0, 2), v := SUBSTR(s, 2, -1)
          FOR CROSS s := BIND_VALUES(ARRAY['ab', NULL::VARCHAR]),
            n := BIND_VALUES(ARRAY[1, NULL::BIGINT]), m := BIND_VALUES(ARRAY[1, NULL::BIGINT]);)",
       {"S", "N", "M", "R", "W", "V"},
       {"ab|1|1|a|a|a", "ab|1|NULL|NULL|a|a", "ab|NULL|1|NULL|a|a", "ab|NULL|NULL|NULL|a|a",
        "NULL|1|1|NULL|NULL|NULL", "NULL|1|NULL|NULL|NULL|NULL", "NULL|NULL|1|NULL|NULL|NULL",
        "NULL|NULL|NULL|NULL|NULL|NULL"}},
  });
}

// Trino's SUBSTR gives these rows too: its own call gave '' for a start of 0, for a start before
// the text and for a negative length. A start from a column without a length counts 0 and the
// positions before the text as the first; a written start from 1 keeps the engine's own call.
TEST_F(StringRequests, SubstrOnTrinoGivesDuckDbsRows) {
  const std::vector<ts::RequestRowsCase> cases = {
      {R"(WITH s := INPUT(VARCHAR), n := INPUT(BIGINT), m := INPUT(BIGINT)
          SELECT s, n, m, r := SUBSTR(s, n, m), t := SUBSTR(s, n) FOR CROSS
            s := BIND_VALUES(ARRAY['étés', '', NULL::VARCHAR]),
            n := BIND_VALUES(ARRAY[0, -1, -5, 2, NULL::BIGINT]),
            m := BIND_VALUES(ARRAY[2, -1, NULL::BIGINT]);)",
       {"S", "N", "M", "R", "T"},
       {"étés|0|2|é|étés",
        "étés|0|-1||étés",
        "étés|0|NULL|NULL|étés",
        "étés|-1|2|s|s",
        "étés|-1|-1|é|s",
        "étés|-1|NULL|NULL|s",
        "étés|-5|2|é|étés",
        "étés|-5|-1||étés",
        "étés|-5|NULL|NULL|étés",
        "étés|2|2|té|tés",
        "étés|2|-1|é|tés",
        "étés|2|NULL|NULL|tés",
        "étés|NULL|2|NULL|NULL",
        "étés|NULL|-1|NULL|NULL",
        "étés|NULL|NULL|NULL|NULL",
        "|0|2||",
        "|0|-1||",
        "|0|NULL|NULL|",
        "|-1|2||",
        "|-1|-1||",
        "|-1|NULL|NULL|",
        "|-5|2||",
        "|-5|-1||",
        "|-5|NULL|NULL|",
        "|2|2||",
        "|2|-1||",
        "|2|NULL|NULL|",
        "|NULL|2|NULL|NULL",
        "|NULL|-1|NULL|NULL",
        "|NULL|NULL|NULL|NULL",
        "NULL|0|2|NULL|NULL",
        "NULL|0|-1|NULL|NULL",
        "NULL|0|NULL|NULL|NULL",
        "NULL|-1|2|NULL|NULL",
        "NULL|-1|-1|NULL|NULL",
        "NULL|-1|NULL|NULL|NULL",
        "NULL|-5|2|NULL|NULL",
        "NULL|-5|-1|NULL|NULL",
        "NULL|-5|NULL|NULL|NULL",
        "NULL|2|2|NULL|NULL",
        "NULL|2|-1|NULL|NULL",
        "NULL|2|NULL|NULL|NULL",
        "NULL|NULL|2|NULL|NULL",
        "NULL|NULL|-1|NULL|NULL",
        "NULL|NULL|NULL|NULL|NULL"}},
      {R"(WITH s := INPUT(VARCHAR) SELECT s, a := SUBSTR(s, 0, 2), b := SUBSTR(s, 2, -1),
            c := SUBSTR(s, -9), d := SUBSTR(s, 0), g := SUBSTR(s, 2, 2), f := SUBSTR(s, -2)
          FOR s := BIND_VALUES(ARRAY['étés', '', NULL::VARCHAR]);)",
       {"S", "A", "B", "C", "D", "G", "F"},
       {"étés|é|é|étés|étés|té|és", "||||||", "NULL|NULL|NULL|NULL|NULL|NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  // The engine's own call where the written start and length agree with it.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(
        "WITH s := INPUT(VARCHAR) SELECT a := SUBSTR(s, 2, 2), b := SUBSTR(s, 3) "
        "FOR s := BIND_VALUES(ARRAY['ab']);",
        LanguageEnum::TRINO, emitter);
    EXPECT_EQ(sql.find("TRANSFORM"), std::string::npos) << sql;
  }
}

// ROUND's digits from a column are an INTEGER on DuckDB; NULL digits give NULL.
TEST_F(StringRequests, RoundTakesItsDigitsFromAColumn) {
  EXPECT_EQ(bound_values("ROUND(v, CASE WHEN k = 5 THEN 1 ELSE n END)"), "2.35,2.0,20.0,NULL,1.3");
  EXPECT_EQ(bound_values("ROUND(v, NULL::BIGINT)"), "NULL,NULL,NULL,NULL,NULL");
}

TEST_F(StringRequests, NonAsciiEmptyAndNullTextGiveTheSameRowsThroughBothEmitters) {
  const Case cases[] = {
      // Characters, not bytes.
      {"LENGTH('h\u00e9llo')", "5"},
      {"LENGTH('')", "0"},
      {"REVERSE('a\u00f1b')", "b\u00f1a"},
      {"UPPER('\u00e9t\u00e9')", "\u00c9T\u00c9"},
      {"LOWER('')", ""},
      {"LPAD('\u00e9', 3, '\u00fc')", "\u00fc\u00fc\u00e9"},
      {"RPAD('', 2, 'x')", "xx"},
      {"RPAD('abc', 4, NULL(VARCHAR))", "NULL"},
      {"CHR(233)", "\u00e9"},
      {"CODEPOINT('\u00e9t\u00e9')", "233"},
      {"CODEPOINT('')", "0"},
      {"POSITION('\u00e9' IN 'caf\u00e9')", "4"},
      {"POSITION('' IN '')", "1"},
      {"STARTS_WITH('', '')", "true"},
      {"ENDS_WITH('', '')", "true"},
      {"ENDS_WITH(NULL(VARCHAR), '')", "NULL"},
      {"TRANSLATE('h\u00e9llo', '\u00e9', 'e')", "hello"},
      {"REPLACE('\u00e9X\u00e9', 'X')", "\u00e9\u00e9"},
      {"REPLACE('aXb', 'X', '')", "ab"},
      {"REPLACE(NULL(VARCHAR), 'X')", "NULL"},
      {"LTRIM('\u00e9\u00e9a\u00e9', '\u00e9')", "a\u00e9"},
      // The default characters are blank, tab, line feed and carriage return, on both sides.
      {"TRIM(' \t\n\rx\r\n\t ')", "x"},
      {"RTRIM('x \t\r')", "x"},
      {"LTRIM('\r\nx')", "x"},
      {"TRIM('')", ""},
      {"CONCAT('\u00e9', '', '\u00fc')", "\u00e9\u00fc"},
      {"'' || ''", ""},
      {"CONCAT('a', NULL(VARCHAR))", "NULL"},
      {"CONCAT_WS('', 'a', 'b')", "ab"},
      // A NULL separator gives NULL, not a comma-joined text.
      {"CONCAT_WS(NULL(VARCHAR), 'a', 'b')", "NULL"},
      {"CONCAT_WS_FN(NULL(VARCHAR), ARRAY['a', 'b'])", "NULL"},
      {"FORMAT('%s-%s', '\u00e9', '')", "\u00e9-"},
      {"SPLIT('\u00e9,,\u00fc', ',')", "[\u00e9, '', \u00fc]"},
      {"SPLIT_PART('a-b', '-', 5)", ""},
      {"SPLIT_PART('\u00e9-\u00fc', '-', 2)", "\u00fc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(value_of(c.expr), c.expected);
  }
}

TEST_F(StringRequests, PositionsCountFromOneAndFromTheEnd) {
  const Case cases[] = {
      {"SUBSTR('h\u00e9llo', -3)", "llo"},
      {"SUBSTR('h\u00e9llo', 2, 2)", "\u00e9l"},
      {"SUBSTR('h\u00e9llo', -5, 2)", "h\u00e9"},
      {"SUBSTR('hello', 9)", ""},
      {"SUBSTR('hello', 2, NULL(BIGINT))", "NULL"},
      {"LEFT('h\u00e9llo', 2)", "h\u00e9"},
      {"RIGHT('h\u00e9llo', 4)", "\u00e9llo"},
      {"LEFT('abc', 0)", ""},
      {"RIGHT('', 3)", ""},
      {"LEFT(NULL(VARCHAR), 0)", "NULL"},
      {"LPAD('abc', 0, 'x')", ""},
      // The N-th match counts overlapping matches; none, NULL and an empty search.
      {"STRPOS('banana', 'ana', 2)", "4"},
      {"STRPOS('\u00e9a\u00e9a\u00e9', '\u00e9a\u00e9', 2)", "3"},
      {"STRPOS('abc', 'x', 1)", "0"},
      {"STRPOS('abc', 'a', 2)", "0"},
      {"STRPOS('abc', 'a', 0)", "0"},
      {"STRPOS('ab', 'abc', 1)", "0"},
      {"STRPOS('abc', '', 4)", "4"},
      {"STRPOS('abc', 'a', NULL(BIGINT))", "NULL"},
      {"STRPOS(NULL(VARCHAR), 'a', 1)", "NULL"},
      // A capped split keeps the rest in its last part.
      {"SPLIT('a-b-c-d', '-', 1)", "[a-b-c-d]"},
      {"SPLIT('a-b-c-d', '-', 2)", "[a, b-c-d]"},
      {"SPLIT('a-b-c-d', '-', 4)", "[a, b, c, d]"},
      {"SPLIT('a-b-c-d', '-', 9)", "[a, b, c, d]"},
      {"SPLIT('', '-', 2)", "['']"},
      {"SPLIT('a-b', '-', NULL(BIGINT))", "NULL"},
      {"SPLIT(NULL(VARCHAR), '-', 2)", "NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(value_of(c.expr), c.expected);
  }
}

// On DuckDB TITLE splits the trimmed text on runs of white space and joins the words with one
// blank; a text that is blank once trimmed of blanks comes back as it was.
TEST_F(StringRequests, TitleOnDuckDbFollowsTheWhiteSpaceRule) {
  const Case cases[] = {
      {"TITLE('  hello   world  ')", "Hello World"},
      {"TITLE('\thello\t\t world\n')", "Hello World"},
      {"TITLE('   ')", "   "},
      {"TITLE('\t\n')", ""},
      {"TITLE('')", ""},
      {"TITLE('1st o''neil \u00c9COLE')", "1st O'neil \u00c9cole"},
      {"INITCAP('\u00e9t\u00e9 x')", "\u00c9t\u00e9 X"},
      {"TITLE(NULL(VARCHAR))", "NULL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(value_of(c.expr), c.expected);
  }
  // The other dialects name their own function, Trino the same word-wise computation.
  std::string sql;
  for (LanguageEnum language : {LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}) {
    ASSERT_EQ(refusal("TITLE('a b')", language, SqlEmitter::SQLGLOT, nullptr, &sql), "");
    EXPECT_NE(sql.find("INITCAP("), std::string::npos) << sql;
  }
  for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
    ASSERT_EQ(refusal("TITLE('a b')", LanguageEnum::TRINO, emitter, nullptr, &sql), "");
    EXPECT_EQ(sql.find("INITCAP("), std::string::npos) << sql;
    EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
  }
}

// The variadic call, the infix operator and the array form are one definition: each prints
// back as written and gives the same rows.
TEST_F(StringRequests, TheThreeConcatFormsFormatAsWrittenAndAgree) {
  for (const char* expression : {"CONCAT('\u00e9', 'b', 'c')", "'\u00e9' || 'b' || 'c'",
                                 "CONCAT_FN(ARRAY['\u00e9', 'b', 'c'])"}) {
    SCOPED_TRACE(expression);
    const std::string sql =
        ts::compile_request(std::string("FORMAT SELECT x := ") + expression + ";",
                            LanguageEnum::DUCKDB, SqlEmitter::JINJA);
    EXPECT_EQ(ts::duckdb_rows(sql),
              std::vector<std::string>{std::string("SELECT\n    x := ") + expression + "\n;"});
    EXPECT_EQ(value_of(expression), "\u00e9bc");
  }
  for (const char* expression : {"CONCAT('a', NULL(VARCHAR))", "'a' || NULL(VARCHAR)",
                                 "CONCAT_FN(ARRAY['a', NULL(VARCHAR)])"}) {
    SCOPED_TRACE(expression);
    EXPECT_EQ(value_of(expression), "NULL");
  }
}

// A request is refused by inference ("_2") before either emitter runs; a direct lookup of the
// template or the availability check says "_1".
TEST_F(StringRequests, DefinitionsOfferedElsewhereAreRefusedWithTheirCodes) {
  struct Refusal {
    const char* expr;
    LanguageEnum language;
    const char* function;
  };
  const Refusal cases[] = {
      {"SOUNDEX('x')", LanguageEnum::DUCKDB, "SOUNDEX"},
      {"WORD_STEM('x', 'en')", LanguageEnum::BIGQUERY, "WORD_STEM"},
      {"LUHN_CHECK('79927398713')", LanguageEnum::DUCKDB, "LUHN_CHECK"},
      {"TRANSLATE('x', 'x', 'y')", LanguageEnum::DATAFUSION, "TRANSLATE"},
      {"FORMAT('%s', 'x')", LanguageEnum::DATAFUSION, "FORMAT_FN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      EXPECT_EQ(refusal(c.expr, c.language, emitter), "FUNCTION-NOT-AVAILABLE_2");
    try {
      registry::get_function_template(c.function, c.language);
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "FUNCTION-NOT-AVAILABLE_1");
    }
    EXPECT_EQ(refusal(c.expr, LanguageEnum::TRINO, SqlEmitter::SQLGLOT), "");
  }
  // On Trino the Luhn check sees the digits alone.
  std::string sql;
  ASSERT_EQ(
      refusal("LUHN_CHECK('4532-0151')", LanguageEnum::TRINO, SqlEmitter::SQLGLOT, nullptr, &sql),
      "");
  EXPECT_NE(sql.find("REGEXP_REPLACE('4532-0151', '[^0-9]', '')"), std::string::npos) << sql;
  // TRANSLATE is offered on BigQuery, which has no such function: both emitters refuse it with
  // its own code and text, at the feature.
  for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
    std::string message;
    EXPECT_EQ(refusal("TRANSLATE('x', 'x', 'y')", LanguageEnum::BIGQUERY, emitter, &message),
              "TRANSLATE-NOT-SUPPORTED-DIALECT");
    EXPECT_EQ(message,
              "TRANSLATE() is not available for SQL dialect BIGQUERY when defining feature X.");
  }
  // A placeholder's text written by the user is a literal like any other.
  ASSERT_EQ(refusal("'[*** TEMPLATE NOT AVAILABLE FOR TRANSLATE ***]'", LanguageEnum::BIGQUERY,
                    SqlEmitter::JINJA, nullptr, &sql),
            "");
  EXPECT_NE(sql.find("'[*** TEMPLATE NOT AVAILABLE FOR TRANSLATE ***]'"), std::string::npos) << sql;
  // Inference refuses the optional arguments BigQuery has no form for.
  EXPECT_EQ(refusal("STRPOS('a', 'a', 1)", LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT),
            "STRPOS-INSTANCE-NOT-SUPPORTED");
  EXPECT_EQ(refusal("SPLIT('a', '-', 1)", LanguageEnum::BIGQUERY, SqlEmitter::JINJA),
            "SPLIT-LIMIT-NOT-SUPPORTED");
}

// Builders that refuse a dialect do so before they compile any operand.
TEST(StringBuilders, RefuseTheirDialectsBeforeAnyOperandIsCompiled) {
  using Builder = sqlg::SqlglotNode (*)(const sqlg::SqlgBuild&);
  struct Case {
    Builder builder;
    LanguageEnum language;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {string::_sqlg_soundex, LanguageEnum::DUCKDB, "SOUNDEX-NOT-SUPPORTED-DIALECT",
       "SOUNDEX() is not available for SQL dialect DUCKDB when defining feature F."},
      {string::_sqlg_word_stem, LanguageEnum::DATAFUSION, "WORD-STEM-NOT-SUPPORTED-DIALECT",
       "WORD_STEM() is not available for SQL dialect DATAFUSION when defining feature F."},
      {string::_sqlg_translate, LanguageEnum::DATAFUSION, "TRANSLATE-NOT-SUPPORTED-DIALECT",
       "TRANSLATE() is not available on DataFusion; got DATAFUSION when defining feature F."},
      {string::_sqlg_translate, LanguageEnum::BIGQUERY, "TRANSLATE-NOT-SUPPORTED-DIALECT",
       "TRANSLATE() is not available for SQL dialect BIGQUERY when defining feature F."},
      {string::_sqlg_format_fn, LanguageEnum::DATAFUSION, "FORMAT-NOT-SUPPORTED-DIALECT",
       "FORMAT()/PRINTF() C-style formatting is not available on DataFusion; got DATAFUSION "
       "when defining feature F."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto ctx = std::make_shared<sqlg::SqlgContext>(
        sqlg::SqlgContext{.local_features = std::make_shared<datamodel::LocalFeatures>(),
                          .base_language = c.language,
                          .language = c.language});
    int touched = 0;
    const sqlg::SqlgBuild build(
        "F", ctx,
        [&](std::string_view) -> datamodel::ExprPtr {
          ++touched;
          throw shared::ApplicationException("OPERAND-READ", "an operand was read");
        },
        sqlg::SqlgRecurse{[&](const datamodel::ExprPtr&, const sqlg::LoweringOptions&) {
          ++touched;
          return sqlg::SqlglotNode();
        }});
    try {
      c.builder(build);
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.message, c.message);
    }
    EXPECT_EQ(touched, 0);
  }
}

TEST(StringModule, RegistersItsDefinitionsInSourceOrder) {
  std::vector<std::string> names;
  for (const auto& entry : string_module().entries)
    names.emplace_back(entry.name);
  const std::vector<std::string> expected = {"CHR",          "CODEPOINT",
                                             "CONCAT_OP",    "CONCAT_PIPE_OP",
                                             "CONCAT_FN",    "CONCAT_WS_OP",
                                             "CONCAT_WS_FN", "FORMAT_OP",
                                             "FORMAT_FN",    "HAMMING_DISTANCE",
                                             "LENGTH",       "LEVENSHTEIN_DISTANCE",
                                             "LOWER",        "UPPER",
                                             "TITLE",        "LPAD",
                                             "RPAD",         "TRIM",
                                             "LTRIM",        "RTRIM",
                                             "LUHN_CHECK",   "POSITION_OP",
                                             "POSITION",     "REPLACE",
                                             "REVERSE",      "SOUNDEX",
                                             "SPLIT",        "SPLIT_PART",
                                             "STRPOS",       "STARTS_WITH",
                                             "ENDS_WITH",    "SUBSTR",
                                             "LEFT",         "RIGHT",
                                             "TRANSLATE",    "WORD_STEM"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(string_module().entries[20].factory, "lhun_check_function");
  datamodel::FunctionRegistry registry;
  EXPECT_NO_THROW(functions::register_module(registry, string_module()));
  for (const char* alias : {"LEN", "SIZE", "INITCAP", "SUBSTRING"})
    EXPECT_TRUE(registry.is_function_registered_or_alias(alias)) << alias;
  // Every signature key has one type more than the entry has positions.
  for (const auto& entry : string_module().entries) {
    if (entry.is_operator())
      continue;
    const auto record = entry.function();
    for (const auto& [key, options] : record.signatures)
      EXPECT_EQ(key.size(), record.positions->size() + 1) << record.name;
  }
  // The default trim characters are the four raw characters, no escape.
  EXPECT_EQ(string::_DEFAULT_TRIM_CHARS, std::string_view(" \t\n\r"));
}

// An empty delimiter is no delimiter: SPLIT and SPLIT_PART stop the query where the text is known,
// rather than cutting the text into its characters; a NULL argument gives NULL first.
TEST_F(StringRequests, SplitByAnEmptyDelimiterStopsTheQuery) {
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH s := INPUT(VARCHAR), d := INPUT(VARCHAR) SELECT s, d, p := SPLIT(s, d), "
        "q := SPLIT_PART(s, d, 2) FOR CROSS s := BIND_VALUES(ARRAY('a,b', '', NULL::VARCHAR)), "
        "d := BIND_VALUES(ARRAY(',', NULL::VARCHAR))",
        {"S", "D", "P", "Q"},
        {"a,b|,|[a, b]|b", "|,|['']|", "NULL|,|NULL|NULL", "a,b|NULL|NULL|NULL", "|NULL|NULL|NULL",
         "NULL|NULL|NULL|NULL"}},
       {"WITH s := INPUT(VARCHAR), d := INPUT(VARCHAR), k := INPUT(BIGINT) SELECT s, k, q := "
        "SPLIT_PART(s, d, k) FOR CROSS s := BIND_VALUES(ARRAY(NULL::VARCHAR, "
        "'abc')), d := BIND_VALUES(ARRAY('')), k := BIND_VALUES(ARRAY(NULL::BIGINT))",
        {"S", "K", "Q"},
        {"NULL|NULL|NULL", "abc|NULL|NULL"}}});
  struct Stop {
    const char* query;
    const char* message;
    bool on_bigquery; // BigQuery's SPLIT takes no limit
  };
  const Stop stops[] = {
      {"WITH s := INPUT(VARCHAR), d := INPUT(VARCHAR) SELECT s, p := SPLIT(s, d) FOR CROSS "
       "s := BIND_VALUES(ARRAY('abc', NULL::VARCHAR)), d := BIND_VALUES(ARRAY(''))",
       "SPLIT() delimiter must not be empty", true},
      {"WITH s := INPUT(VARCHAR), d := INPUT(VARCHAR) SELECT s, p := SPLIT(s, d, 2) FOR CROSS "
       "s := BIND_VALUES(ARRAY('abc', NULL::VARCHAR)), d := BIND_VALUES(ARRAY(''))",
       "SPLIT() delimiter must not be empty", false},
      {"SELECT p := SPLIT('abc', '')", "SPLIT() delimiter must not be empty", true},
      {"WITH s := INPUT(VARCHAR), d := INPUT(VARCHAR) SELECT s, p := SPLIT_PART(s, d, 1) FOR "
       "CROSS s := BIND_VALUES(ARRAY('abc', NULL::VARCHAR)), d := BIND_VALUES(ARRAY(''))",
       "SPLIT_PART() delimiter must not be empty", true},
  };
  std::vector<std::string> bigquery, messages;
  for (const Stop& stop : stops)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(stop.query);
      const auto rows =
          ts::duckdb_rows(ts::compile_request(stop.query, LanguageEnum::DUCKDB, emitter));
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_NE(rows.front().find(stop.message), std::string::npos) << rows.front();
      if (stop.on_bigquery) {
        bigquery.push_back(ts::compile_request(stop.query, LanguageEnum::BIGQUERY, emitter));
        messages.push_back(stop.message);
      }
    }
  const auto answers = tarnvale::testing_support::googlesql::evaluate(bigquery);
  // The stop names the feature and where its call is written.
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_TRUE(answers[i].error.value_or("(rows)").starts_with(
        messages[i] + " when defining feature P (line 1, column "))
        << answers[i].error.value_or("(rows)") << "\n"
        << bigquery[i];
}

} // namespace
} // namespace tarnvale::translator::functions::sql
