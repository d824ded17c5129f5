#include "sqltree/tokenizer.h"

#include <gtest/gtest.h>

namespace sqltree {
namespace {

std::string summary(const std::vector<Token>& toks) {
  std::string out;
  for (const auto& t : toks) {
    if (t.type == TokenType::END)
      break;
    if (!out.empty())
      out += ' ';
    switch (t.type) {
    case TokenType::WORD:
      out += "W:" + t.text;
      break;
    case TokenType::QUOTED_IDENTIFIER:
      out += "Q:" + t.text;
      break;
    case TokenType::STRING:
      out += "S:" + t.text;
      break;
    case TokenType::NUMBER:
      out += "N:" + t.text;
      break;
    case TokenType::PARAMETER:
      out += "P:" + t.text;
      break;
    case TokenType::HEX_STRING:
      out += "X:" + t.text;
      break;
    default:
      out += t.text;
    }
  }
  return out;
}

TEST(Tokenizer, TokensPerDialect) {
  struct Case {
    const char* dialect;
    const char* sql;
    const char* expected;
  };
  const Case cases[] = {
      {"", "SELECT a, 1.5e3 FROM t", "W:SELECT W:a , N:1.5e3 W:FROM W:t"},
      {"", "'it''s' \"a\"\"b\"", "S:it's Q:a\"b"},
      {"", "x::INT :name := a -> b ->> c => d",
       "W:x :: W:INT : W:name := W:a -> W:b ->> W:c => W:d"},
      {"", "a <> b != c <= d >= e <=> f || g << h >> i",
       "W:a <> W:b != W:c <= W:d >= W:e <=> W:f || W:g << W:h >> W:i"},
      {"", "a -- comment\n/* block */ b", "W:a W:b"},
      {"", ".5 1_000 0x1F x'AB'", "N:.5 N:1000 N:31 X:AB"},
      {"duckdb", "0x1F", "N:0 W:x1F"},
      {"bigquery", "`proj.ds.t` \"str\" 'a\\'b' r'\\d' # comment", "Q:proj.ds.t S:str S:a'b S:\\d"},
      {"bigquery", "'''multi\nline'''", "S:multi\nline"},
      {"postgres", "$$body 'x'$$ $tag$t$tag$ E'a\\nb' $1", "S:body 'x' S:t S:a\nb P:1"},
      {"duckdb", "/* outer /* inner */ still */ a $name", "W:a P:name"},
      {"duckdb", "'a\\b'", "S:a\\b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.dialect) + ": " + c.sql);
    EXPECT_EQ(summary(tokenize(c.sql, c.dialect)), c.expected);
  }
}

// The ")" that closes a parenthesis opened before the text, found through the dialect's tokens:
// the text after it is never read, a text that ends first or breaks off in a string gives npos.
TEST(Tokenizer, ClosingParenReadsWholeTokens) {
  struct Case {
    std::string_view dialect;
    std::string_view sql;
    std::size_t at;
  };
  constexpr std::size_t npos = std::string_view::npos;
  constexpr Case kCases[] = {
      {"bigquery", "'a\\')' ) 'rest", 7}, {"bigquery", "r'\\)' || \"\\\")\" # )\n) ~", 19},
      {"bigquery", "'''a)'b''') `", 10},  {"duckdb", "e'\\')' || $$)$$ /* /* ) */ ) */ (x)) !", 35},
      {"trino", "'a'')' -- )\n)", 12},    {"duckdb", "'a\\')' ) x", 4},
      {"bigquery", "'a\\')", npos},       {"trino", "(x)", npos},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.dialect) + ": " + std::string(c.sql));
    EXPECT_EQ(closing_paren(c.sql, tokenizer_settings(c.dialect)), c.at);
  }
}

TEST(Tokenizer, PositionsAndSpacing) {
  auto toks = tokenize("SELECT\n  :p, a");
  ASSERT_GE(toks.size(), 5u);
  EXPECT_EQ(toks[1].line, 2u);
  EXPECT_EQ(toks[1].column, 3u);
  EXPECT_EQ(toks[1].type, TokenType::COLON);
  EXPECT_FALSE(toks[2].space_before); // the name follows the colon directly
  EXPECT_EQ(toks[2].upper, "P");
  EXPECT_EQ(toks.back().type, TokenType::END);
}

TEST(Tokenizer, ErrorsCarryTheirPlace) {
  struct Case {
    const char* sql;
    const char* description;
    std::size_t line, column;
  };
  const Case cases[] = {
      {"SELECT 'abc", "Unterminated string", 1, 8},
      {"SELECT\n \"abc", "Unterminated identifier", 2, 2},
      {"a /* never closed", "Unterminated comment", 1, 3},
      {"SELECT \x01", "Unexpected character '\x01'", 1, 8},
      {"SELECT '\xc3\xa9' \x01", "Unexpected character '\x01'", 1, 12}, // columns count characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    try {
      tokenize(c.sql);
      ADD_FAILURE() << "no error";
    } catch (const SqlParseError& e) {
      EXPECT_EQ(e.description(), c.description);
      EXPECT_EQ(e.line(), c.line);
      EXPECT_EQ(e.column(), c.column);
      EXPECT_EQ(e.code(), kErrSqlParse);
      EXPECT_NE(e.message().find("Line " + std::to_string(c.line)), std::string::npos);
    }
  }
}

} // namespace
} // namespace sqltree
