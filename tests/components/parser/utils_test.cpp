#include "components/parser/utils.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "shared/exceptions.h"
#include "shared/tracing.h"
#include "value/unicode.h"

namespace tarnvale::parser {
namespace {

struct Case {
  std::string_view input;
  std::string_view expected;
};

TEST(CleanQuery, UpperCasesOutsideCommentsLiteralsAndRawCalls) {
  constexpr Case kCases[] = {
      {"", ""},
      {"  select a from t  ", "SELECT A FROM T"},
      {"select 'a''b' from t -- keep me", "SELECT 'a''b' FROM T -- keep me"},
      {"select a -- note\nfrom t", "SELECT A -- note\nFROM T"},
      {"select \"dq\" /* Block (( x )) */", "SELECT \"DQ\" /* Block (( x )) */"},
      {"select `my col` from t", "SELECT `my col` FROM T"},
      {"select straße", "SELECT STRASSE"},
      // A quoted name gets only its ASCII letters upper-cased: lower-casing gives its spelling
      // back, which ß turned into SS would not.
      {"select \"Straße\", \"ärger\"\"ς\" || ς", "SELECT \"STRAßE\", \"äRGER\"\"ς\" || Σ"},
      {"select ((a))", "SELECT (A)"},
      {"select (((a)))", "SELECT (A)"},
      {"select (( a ))", "SELECT ( A )"},
      {"select ((a)(b))", "SELECT ((A)(B))"},
      {"select ( (a) )", "SELECT ( (A) )"},
      {"select '((a))'", "SELECT '((a))'"},
      {"select sql(select Lower from t)", "SELECT SQL(select Lower from t)"},
      {"select sql  (select Lower)", "SELECT SQL  (select Lower)"},
      {"select x.Json(a, ((b)))", "SELECT X.JSON(a, ((b)))"},
      {"select json(csv(a, 'q') || 'x')", "SELECT JSON(csv(a, 'q') || 'x')"},
      {"select bind_sql(a), mysql(b), to_json(c)", "SELECT BIND_SQL(A), MYSQL(B), TO_JSON(C)"},
      // The function word is a keyword the lexer knows in upper case only.
      {"bind_columns(x from csv(a\nb) )", "BIND_COLUMNS(X FROM CSV(a\nb) )"},
      {"select sql(a", "SELECT SQL(A"},
      {"select 'open", "SELECT 'open"},
      {"select /* open", "SELECT /* open"},
      {"select a/b - c", "SELECT A/B - C"},
      {"select 1 /* __PRESERVED__0__ */", "SELECT 1 /* __PRESERVED__0__ */"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(clean_query(c.input), c.expected);
  }
}

// Only the placeholders cleaning wrote are put back: text of the same shape that the user wrote
// keeps its exact form wherever it stands, and each piece comes back exactly once.
TEST(CleanQuery, RestoresOnlyItsOwnPlaceholders) {
  constexpr Case kCases[] = {
      {"select 'a' /* __PRESERVED__0__ */", "SELECT 'a' /* __PRESERVED__0__ */"},
      {"select 'a', '__PRESERVED__0__' -- __PRESERVED__1__",
       "SELECT 'a', '__PRESERVED__0__' -- __PRESERVED__1__"},
      {"select __preserved__0__, 'x'", "SELECT __PRESERVED__0__, 'x'"},
      {"select __preserved__1__ || 'x' || 'y'", "SELECT __PRESERVED__1__ || 'x' || 'y'"},
      {"select sql(select __PRESERVED__0__ from t), 'x'",
       "SELECT SQL(select __PRESERVED__0__ from t), 'x'"},
      {"select json(csv('a', ((b))) || sql('c')), 'd'",
       "SELECT JSON(csv('a', ((b))) || sql('c')), 'd'"},
      // A call right after a set-aside piece is not a call of its own: the placeholder before it
      // ends in an underscore.
      {"select sql(a)sql(b)", "SELECT SQL(a)SQL(B)"},
      {"select 'a'sql(b)", "SELECT 'a'SQL(B)"},
      {"select sql(a) sql(b)", "SELECT SQL(a) SQL(b)"},
      {"select ((a)) || sql(b) || ((c))", "SELECT (A) || SQL(b) || (C)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(clean_query(c.input), c.expected);
  }
}

// A text of ASCII only finds its raw-content calls without the call patterns; a text with other
// characters uses them. Each case cleans alike both ways: alone, and with a comment of other
// characters after it.
TEST(CleanQuery, RawCallsFoundAlikeInAsciiAndOtherTexts) {
  constexpr Case kCases[] = {
      {"select sql\t(Lower)", "SELECT SQL\t(Lower)"},
      {"select sql\v\f(Lower)", "SELECT SQL\v\f(Lower)"},
      {"select sql\r\n (Lower)", "SELECT SQL\r\n (Lower)"},
      {"select 1sql(a), _json(b), jsonb(c)", "SELECT 1SQL(A), _JSON(B), JSONB(C)"},
      {"select x.Json(a), (tsv (b))", "SELECT X.JSON(a), (TSV (b))"},
      {"select Csv(a)Sql(b), TSV(c)", "SELECT CSV(a)SQL(B), TSV(c)"},
      {"select json(sql(a) || csv(b)), sql(c", "SELECT JSON(sql(a) || csv(b)), SQL(C"},
      {"select 'sql(a)' || \"csv\"(b)", "SELECT 'sql(a)' || \"CSV\"(B)"},
      {"select sq l(a), sqlx (b)", "SELECT SQ L(A), SQLX (B)"},
  };
  constexpr std::string_view kOther = " -- \xc3\xa9";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(clean_query(c.input), c.expected);
    EXPECT_EQ(clean_query(std::string(c.input) + std::string(kOther)),
              std::string(c.expected) + std::string(kOther));
  }
  // The blanks stripped at the ends are Python's, the ASCII separators among them.
  EXPECT_EQ(clean_query("\x1c\x1d select a \x1e\x1f\x0b"), "SELECT A");
  EXPECT_EQ(clean_query("\x1c select \xc3\xa9 \x1f"), "SELECT \xc3\x89");
}

// The parenthesised SQL of the QUERY items of a BIND_SQL_OR is set aside like a raw-content call;
// the word QUERY is a keyword there and a name elsewhere, cleaned as any other. Each case cleans
// alike alone and with a comment of characters outside ASCII after it.
TEST(CleanQuery, SqlOrQueryBlocksKeepTheirText) {
  constexpr Case kCases[] = {
      {"for x := bind_sql_or(query (select $$abc$$ as x) for table s.t)",
       "FOR X := BIND_SQL_OR(QUERY (select $$abc$$ as x) FOR TABLE S.T)"},
      {"bind_sql_or(Query(select ((1))), query\t(select 'q'), for keyset 'k')",
       "BIND_SQL_OR(QUERY(select ((1))), QUERY\t(select 'q'), FOR KEYSET 'k')"},
      {"bind_sql_or(query(select sql(a) || json(b)))",
       "BIND_SQL_OR(QUERY(select sql(a) || json(b)))"},
      {"select query(a), x.query((b)), external_sql_query(c)",
       "SELECT QUERY(A), X.QUERY(B), EXTERNAL_SQL_QUERY(C)"},
      {"bind_sql_or(query(a)) query(b)", "BIND_SQL_OR(QUERY(a)) QUERY(B)"},
      {"my_bind_sql_or(query(a))", "MY_BIND_SQL_OR(QUERY(A))"},
      {"bind_sql_or(query(a)", "BIND_SQL_OR(QUERY(A)"},
  };
  constexpr std::string_view kOther = " -- \xc3\xa9";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(clean_query(c.input), c.expected);
    EXPECT_EQ(clean_query(std::string(c.input) + std::string(kOther)),
              std::string(c.expected) + std::string(kOther));
  }
  EXPECT_EQ(set_apart_wrapping_parens("BIND_SQL_OR(QUERY(((1)))) ((X))"),
            "BIND_SQL_OR(QUERY(((1)))) ( (X) )");
}

// A UDF's SQL body is set aside whole in its dialect's quoting: a backslash-escaped quote, a raw
// or triple-quoted string, a "#" or "--" comment holding a quote, an escape or dollar string and a
// ")" inside any of them leave the body as written and the text after it cleaned. A dialect the
// engine does not know, or a comment before the "(", leaves the body to the raw SQL(...) reading,
// which keeps its parenthesised text as written and cleans the word SQL like a keyword.
TEST(CleanQuery, UdfBodiesKeepTheirDialectsQuoting) {
  constexpr Case kCases[] = {
      {"udf(signature (v varchar) returns varchar implemented as bigquery sql (v || 'a\\'b)' || "
       "\"c\\\")\" # it's )\n) implemented as duckdb sql (e'\\')' || 'x'')' -- it's )\n)), y := "
       "'q'",
       "UDF(SIGNATURE (V VARCHAR) RETURNS VARCHAR IMPLEMENTED AS BIGQUERY SQL (v || 'a\\'b)' || "
       "\"c\\\")\" # it's )\n) IMPLEMENTED AS DUCKDB SQL (e'\\')' || 'x'')' -- it's )\n)), Y := "
       "'q'"},
      {"Implemented\tAs BigQuery Sql('''a)'b''' || r'\\)') , y",
       "IMPLEMENTED\tAS BIGQUERY SQL('''a)'b''' || r'\\)') , Y"},
      {"implemented as trino sql ((x) /* it's ) */) z",
       "IMPLEMENTED AS TRINO SQL ((x) /* it's ) */) Z"},
      {"implemented as duckdb sql ($$)'$$) z", "IMPLEMENTED AS DUCKDB SQL ($$)'$$) Z"},
      {"implemented as oracle sql ((x)) z", "IMPLEMENTED AS ORACLE SQL ((x)) Z"},
      {"implemented as /* c */ duckdb sql ((x)) z", "IMPLEMENTED AS /* c */ DUCKDB SQL ((x)) Z"},
      {"select 'implemented as bigquery sql (' || x",
       "SELECT 'implemented as bigquery sql (' || X"},
      {"not_implemented as bigquery sql (x)", "NOT_IMPLEMENTED AS BIGQUERY SQL (x)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(clean_query(c.input), c.expected);
  }
}

// A raw SQL block (BIND_SQL, a QUERY item of BIND_SQL_OR, a SQL source) is read in the quoting of
// the back end the request compiles for: its literals and comments are those of that quoting and
// keep their text, the rest is cleaned as before. No back end, or a block that quoting cannot read
// to its end, reads as before in the quoting the SQL languages share.
TEST(CleanQuery, RawSqlBlocksReadInTheBackEndsQuoting) {
  using shared::LanguageEnum;
  struct BlockCase {
    std::optional<LanguageEnum> language;
    std::string_view input;
    std::string_view expected;
  };
  const BlockCase kCases[] = {
      {LanguageEnum::BIGQUERY, R"(select x for x := bind_sql(select 'a\'b)' as x) where y)",
       R"(SELECT X FOR X := BIND_SQL(SELECT 'a\'b)' AS X) WHERE Y)"},
      {LanguageEnum::BIGQUERY, "bind_sql(select \"c\\\")\", r'\\)' # it's )\n, '''a')''' from t) z",
       "BIND_SQL(SELECT \"c\\\")\", r'\\)' # it's )\n, '''a')''' FROM T) Z"},
      {LanguageEnum::BIGQUERY, R"(from sql(select 'a\'b)', ((1)) as x) z)",
       R"(FROM SQL(select 'a\'b)', ((1)) as x) Z)"},
      {LanguageEnum::BIGQUERY, R"(bind_sql_or(query(select 'a\')' as x) for table t) z)",
       R"(BIND_SQL_OR(QUERY(select 'a\')' as x) FOR TABLE T) Z)"},
      // A double-quoted name is cleaned as before where it is a name, kept where it is a text.
      {LanguageEnum::DUCKDB, R"(bind_sql(select "c", e'a\')' from t) z)",
       R"(BIND_SQL(SELECT "C", e'a\')' FROM T) Z)"},
      {LanguageEnum::DUCKDB, R"(bind_sql(select $$b)'$$, $t$c)$t$ /* ) */ from t) z)",
       R"(BIND_SQL(SELECT $$b)'$$, $t$c)$t$ /* ) */ FROM T) Z)"},
      {LanguageEnum::TRINO, "bind_sql(select 'a'')' -- )\n from t) z",
       "BIND_SQL(SELECT 'a'')' -- )\n FROM T) Z"},
      // QUERY is a block inside BIND_SQL_OR only, and a comment holding a word opens none: there
      // Quelm's reading takes the text, whose quote after the backslash ends a literal.
      {LanguageEnum::BIGQUERY, R"(query(select 'a\'b') z)", R"(QUERY(SELECT 'a\'B') z)"},
      {LanguageEnum::BIGQUERY, "f(x -- bind_sql\n(select 'a\\'b'))",
       "F(X -- bind_sql\n(SELECT 'a\\'B'))"},
      // The back end's quoting cannot read these to their ")": Quelm's reading takes them.
      {LanguageEnum::BIGQUERY, R"(bind_sql(select 'a\') z)", R"(BIND_SQL(SELECT 'a\') Z)"},
      {LanguageEnum::DUCKDB, "bind_sql(select `a` from t) z", "BIND_SQL(SELECT `a` FROM T) Z"},
      {std::nullopt, R"(bind_sql(select 'a\'b' as x))", R"(BIND_SQL(SELECT 'a\'B' as x))"},
  };
  for (const BlockCase& c : kCases) {
    SCOPED_TRACE(c.input);
    const auto language = shared::scoped_set(cv_raw_sql_language, c.language);
    EXPECT_EQ(clean_query(c.input), c.expected);
  }
  // The same text cleans for each back end in its own quoting, never as the last cleaning did;
  // read in the shared quoting, its last quote opens a literal that runs to the end.
  for (const auto language :
       {LanguageEnum::BIGQUERY, LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY}) {
    const auto scope =
        shared::scoped_set(cv_raw_sql_language, std::optional<LanguageEnum>(language));
    EXPECT_EQ(clean_query(R"(bind_sql(select 'a\'b' as x))"),
              language == LanguageEnum::BIGQUERY ? R"(BIND_SQL(SELECT 'a\'b' AS X))"
                                                 : R"(BIND_SQL(SELECT 'a\'B' as x))");
  }
}

TEST(CleanQuery, ManyPiecesComeBackInOrder) {
  std::string query = "select ";
  std::string expected = "SELECT ";
  for (int i = 0; i < 2000; ++i) {
    const std::string piece = "'v" + std::to_string(i) + "' || ";
    const std::string call = "(x" + std::to_string(i) + ") ";
    query += piece + "sql" + call + "/* c" + std::to_string(i) + " */ ((a)), ";
    expected += piece + "SQL" + call + "/* c" + std::to_string(i) + " */ (A), ";
  }
  EXPECT_EQ(clean_query(query), value::str_strip(expected));
}

// The steps of one request clean its text in turn: a text cleaned again, right after itself or
// after others, gives its own cleaning, never the one of the text before it.
TEST(CleanQuery, CleaningAgainGivesTheTextsOwnCleaning) {
  constexpr Case kCases[] = {{"select ((a))", "SELECT (A)"},
                             {"select ((a))", "SELECT (A)"},
                             {"select ((a)) ", "SELECT (A)"},
                             {"", ""},
                             {"select ((a))", "SELECT (A)"},
                             {"select sql(select Lower)", "SELECT SQL(select Lower)"},
                             {"select sql(select lower)", "SELECT SQL(select lower)"},
                             {"", ""}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(clean_query(c.input), c.expected);
  }
}

TEST(CleanQuery, OpensOneSpanPerCall) {
  auto recorder = std::make_shared<shared::RecordingTracer>();
  auto previous = shared::set_tracer(recorder);
  clean_query("select 1");
  query_contains_user_bind_sql("select 1");
  shared::set_tracer(previous);
  const auto records = recorder->records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].name, "clean_query");
  EXPECT_TRUE(records[1].ended);
}

TEST(CleanQuery, ShieldingNumbersPiecesInOrder) {
  std::vector<std::string> preserved{"earlier"};
  EXPECT_EQ(detail::shield_comments_and_quoted_literals("a 'x' -- c\nb `y`", preserved),
            "a __PRESERVED__1__ __PRESERVED__2__\nb __PRESERVED__3__");
  EXPECT_EQ(preserved, (std::vector<std::string>{"earlier", "'x'", "-- c", "`y`"}));
  preserved.clear();
  EXPECT_EQ(detail::shield_comments_and_quoted_literals("'a''b' `c``d` /*/", preserved),
            "__PRESERVED__0__ __PRESERVED__1__ __PRESERVED__2__");
  EXPECT_EQ(preserved[2], "/*/");
}

// What is written after such a text on its last line would join a comment: quoted texts and
// block comments hold `--` without opening one, and a line break ends it.
TEST(EndsInLineComment, OnlyAnOpenLineCommentOnTheLastLine) {
  const std::pair<std::string_view, bool> cases[] = {
      {"a + 1", false},
      {"a + 1 -- note", true},
      {"a -- note\n + 1", false},
      {"a + 1 -- note\n", false},
      {"'--' || b", false},
      {"\"a--b\" + 1", false},
      {"`a--b` + 1", false},
      {"'it''s' -- note", true},
      {"a /* -- */ + 1", false},
      {"a /* x */ -- y", true},
      {"a /* -- unclosed", false},
      {"'-- unclosed", false},
      {"-- first\n-- second", true},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(ends_in_line_comment(text), expected) << text;
}

TEST(ParenOperations, FindMatchingAndPrecededByKeyword) {
  EXPECT_EQ(find_matching_paren("(a(b))", 0), 6);
  EXPECT_EQ(find_matching_paren("(a(b)", 0), -1);
  EXPECT_EQ(find_matching_paren("x(a)y", 1), 4);
  const std::set<std::string> in{"IN"};
  EXPECT_TRUE(preceded_by_keyword("x in (1)", 5, in));
  EXPECT_TRUE(preceded_by_keyword("in(1)", 2, in));
  EXPECT_FALSE(preceded_by_keyword("join(1)", 4, in));
  EXPECT_FALSE(preceded_by_keyword("x in\t(1)", 5, in));
  EXPECT_FALSE(preceded_by_keyword("(1)", 0, in));
  EXPECT_TRUE(preceded_by_keyword("é in (1)", 5, in)); // character positions
  EXPECT_FALSE(preceded_by_keyword("éin (1)", 4, in)); // a letter of any script joins the word
}

// What cleaning would collapse is set apart, and what it keeps is left as it is: cleaning the
// result collapses nothing (it upper-cases only).
TEST(ParenOperations, SetApartWrappingParens) {
  constexpr Case kCases[] = {
      {"((A))", "( (A) )"},
      {"(((A)))", "( ( (A) ) )"},
      {"F((A))", "F( (A) )"},
      {"((A)(B)) ( (A) ) ((A) + 1)", "((A)(B)) ( (A) ) ((A) + 1)"},
      {"((CASE\n  END))", "( (CASE\n  END) )"},
      // Comments, literals and raw-content calls are data.
      {"'((A))' -- ((B))\n/* ((C)) */ `((D))`", "'((A))' -- ((B))\n/* ((C)) */ `((D))`"},
      {"CSV(((1))) ((X))", "CSV(((1))) ( (X) )"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    const std::string out = set_apart_wrapping_parens(c.input);
    EXPECT_EQ(out, c.expected);
    EXPECT_EQ(clean_query(out), value::str_upper(out));
  }
}

TEST(TextUtilities, RemoveQuotes) {
  constexpr Case kCases[] = {
      {"`it's`", "it''s"},  {"\"ab\"", "ab"},
      {"'x'", "x"},         {"'x", "'x"},
      {"'x`", "'x`"},       {"'", ""},
      {"''", ""},           {"", ""},
      {"'it''s'", "it''s"}, {"\"a\"\"b\"", "a\"\"b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(remove_quotes(c.input), c.expected);
  }
}

TEST(TextUtilities, StripSqlComments) {
  constexpr Case kCases[] = {
      {"SELECT 1 -- trailing", "SELECT 1"},
      {"A\n\n\n  \nB", "A\nB"},
      {"SELECT '--x' AS a\nFROM t", "SELECT '\nFROM t"},
      {"SELECT /* gone */ 1", "SELECT  1"},
      {"SELECT /* open", "SELECT /* open"},
      {"a -- c\r\nb", "a \nb"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(strip_sql_comments(c.input), c.expected);
  }
}

TEST(TextUtilities, XmlEncode) {
  EXPECT_EQ(xml_encode(std::string_view("a<b & \"c\" 'd'>")), "a&lt;b &amp; &quot;c&quot; 'd'&gt;");
  EXPECT_EQ(xml_encode(std::string_view("&amp;")), "&amp;amp;");
  EXPECT_EQ(xml_encode(std::vector<std::string>{}), std::vector<std::string>{});
  EXPECT_EQ(xml_encode(std::vector<std::string>{"<", "x"}),
            (std::vector<std::string>{"&lt;", "x"}));
  EXPECT_EQ(xml_encode(std::optional<std::string>()), std::nullopt);
}

TEST(TextUtilities, RemoveEnclosingParenthesesAndFormatPrefix) {
  constexpr Case kParens[] = {
      {"((a))", "a"}, {"(a + b)", "a + b"}, {"()", ""}, {"(", "("}, {"(a) + (b)", "(a) + (b)"},
  };
  for (const auto& c : kParens) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(remove_enclosing_parentheses(c.input), c.expected);
  }
  constexpr Case kFormat[] = {
      {"format (x) SELECT 1", "SELECT 1"},
      {"FORMAT(a(b))  SELECT 2 ", "SELECT 2"},
      {" FORMAT(x) SELECT 1", " FORMAT(x) SELECT 1"},
      {"FORMAT(x SELECT 1", "FORMAT(x SELECT 1"},
      {"SELECT 1", "SELECT 1"},
  };
  for (const auto& c : kFormat) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(remove_format_prefix(c.input), c.expected);
  }
}

TEST(TextUtilities, QueryContainsUserBindSql) {
  EXPECT_TRUE(query_contains_user_bind_sql("select bind_sql (x)"));
  EXPECT_TRUE(query_contains_user_bind_sql("select x.BIND_SQL(y)"));
  EXPECT_TRUE(query_contains_user_bind_sql("select 1 -- BIND_SQL(y)"));
  EXPECT_FALSE(query_contains_user_bind_sql("select MY_BIND_SQL(y)"));
  EXPECT_FALSE(query_contains_user_bind_sql("select BIND_SQL"));
}

} // namespace
} // namespace tarnvale::parser

namespace tarnvale::parser {
namespace {

TEST(TextUtilities, DynamicValuesAreCheckedByKind) {
  EXPECT_EQ(remove_quotes(value::Value("'x'")), "x");
  try {
    remove_quotes(value::Value(3));
    ADD_FAILURE();
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "IDENTIFIER-TYPE-NOT-VALID");
    EXPECT_EQ(e.message, "Input must be a string, not <class 'int'>");
  }
  EXPECT_TRUE(xml_encode(value::Value()).is_none());
  EXPECT_EQ(xml_encode(value::Value::list({"<", "&"})).repr(), "['&lt;', '&amp;']");
  EXPECT_THROW(xml_encode(value::Value::list({1})), value::TypeError);
  try {
    xml_encode(value::Value(1.5));
    ADD_FAILURE();
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "UNSUPPORTED-TYPE");
    EXPECT_EQ(e.message, "Unsupported type: <class 'float'>");
  }
}

} // namespace
} // namespace tarnvale::parser
