// The SQL tokenizer: SQL text of one dialect into tokens.
//
// Words (keywords and plain identifiers alike) are WORD tokens: the parser decides from the
// context whether a word is a keyword. Strings and quoted identifiers carry their text with the
// quoting and escapes removed. Comments are skipped. Every token knows its 1-based line and column
// and its byte offset in the text, so errors can point at it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "sqltree/errors.h"

namespace sqltree {

inline constexpr const char* kErrSqlParse = "SQLTREE-SQL-PARSE"; // SQL text that does not parse

// A SQL text that does not tokenize or parse. `description` names what was expected and what was
// found; the message adds the line, the column and the text around the place.
class SqlParseError : public ParseError {
public:
  SqlParseError(std::string description, std::size_t line, std::size_t column, std::size_t offset,
                std::string context);
  const std::string& description() const noexcept { return description_; }
  std::size_t line() const noexcept { return line_; }
  std::size_t column() const noexcept { return column_; }
  // The source text around the place (at most a line's worth).
  const std::string& context() const noexcept { return context_; }

private:
  std::string description_;
  std::size_t line_;
  std::size_t column_;
  std::string context_;
};

enum class TokenType : std::uint8_t {
  WORD,              // a keyword or a plain identifier
  QUOTED_IDENTIFIER, // "name", `name`
  STRING,            // 'text', and the dialect's other string forms
  NATIONAL_STRING,   // N'text'
  BYTE_STRING,       // b'text' (bigquery)
  HEX_STRING,        // x'AB'
  BIT_STRING,        // b'0101' outside bigquery
  NUMBER,            // 1, 1.5, .5, 1e-3
  PARAMETER,         // @name, $1, $name: text holds the name
  QMARK,             // ?
  L_PAREN,
  R_PAREN,
  L_BRACKET,
  R_BRACKET,
  L_BRACE,
  R_BRACE,
  COMMA,
  DOT,
  SEMICOLON,
  STAR,
  PLUS,
  MINUS,
  SLASH,
  DSLASH, // //
  PERCENT,
  DPIPE, // ||
  PIPE,
  AMP,
  CARET,
  HASH,
  TILDE,
  TILDE_STAR,     // ~*
  NOT_TILDE,      // !~
  NOT_TILDE_STAR, // !~*
  EXCLAMATION,
  EQ,          // = or ==
  NEQ,         // <> or !=
  NULLSAFE_EQ, // <=>
  LT,
  LTE,
  GT,
  GTE,
  LSHIFT,
  RSHIFT,
  COLON,
  DCOLON,      // ::
  COLON_EQ,    // :=
  ARROW,       // ->
  DARROW,      // ->>
  FARROW,      // =>
  HASH_ARROW,  // #>
  DHASH_ARROW, // #>>
  AT_GT,       // @>
  LT_AT,       // <@
  DAMP,        // &&
  DSTAR,       // **
  END,         // end of the text
};

std::string_view token_type_name(TokenType type);

struct Token {
  TokenType type = TokenType::END;
  std::string text;  // the word, the unquoted string or identifier, the operator
  std::string upper; // WORD tokens: the word in upper case (empty for other tokens)
  std::size_t line = 1;
  std::size_t column = 1;
  std::size_t offset = 0;    // byte offset of the token's first character
  std::size_t end = 0;       // byte offset just after the token
  bool space_before = false; // white space or a comment stands right before the token

  bool is_word(std::string_view upper_word) const {
    return type == TokenType::WORD && upper == upper_word;
  }
};

// How a dialect writes its tokens.
struct TokenizerSettings {
  std::string identifier_quotes = "\""; // characters that open (and close) a quoted identifier
  std::string string_quotes = "'";      // characters that open (and close) a string
  bool backslash_escapes = false;       // \' \n \\ inside strings
  bool identifier_backslash_escapes = false; // \` \n \\ inside quoted names (bigquery)
  bool triple_quotes = false;           // '''text''' and """text""" (bigquery)
  bool raw_strings = false;             // r'text': backslashes kept (bigquery)
  bool dollar_strings = false;          // $$text$$, $tag$text$tag$ (postgres, duckdb)
  bool escape_strings = false;          // E'text' with backslash escapes (postgres)
  bool hash_comments = false;           // # starts a line comment (bigquery)
  bool nested_comments = false;         // /* /* */ */ (postgres, duckdb)
  bool dollar_parameters = true;        // $1, $name
  bool at_parameters = true;            // @name
  bool hex_numbers = true;              // 0x1F is the number 31 (else 0 and then a word)
  bool binary_octal_numbers = false;    // 0b101 and 0o17 are numbers too
  // Words read as another keyword, both in upper case ({"RECORD", "STRUCT"}): the WORD token keeps
  // its text and carries the keyword as its `upper`. Filled from the dialect's "keyword:" entries
  // of Dialect::properties.
  std::map<std::string, std::string, std::less<>> keywords;
};

class Dialect;

// The keywords a dialect's properties add: its "keyword:<WORD>" entries, both sides upper case.
std::map<std::string, std::string, std::less<>> dialect_keywords(const Dialect& dialect);

// The settings of a registered dialect: its Dialect::tokens, with the keywords its properties
// add. Throws Error(kErrUnknownDialect) for an unregistered name.
TokenizerSettings tokenizer_settings(std::string_view dialect);

// Tokens of a text, END last. Throws SqlParseError for an unterminated string, identifier or
// comment, and for a character that starts no token.
std::vector<Token> tokenize(std::string_view sql, const TokenizerSettings& settings);
std::vector<Token> tokenize(std::string_view sql, std::string_view dialect = "");

// Where the ")" stands that closes a parenthesis opened just before `sql`: its byte offset, read
// token by token in the dialect's quoting, or npos when the text ends first or a token before it
// does not tokenize. The text after that ")" is never read, so it may be in another language.
std::size_t closing_paren(std::string_view sql, const TokenizerSettings& settings);

// The 1-based line and column of a byte offset; the context line around it.
void locate(std::string_view sql, std::size_t offset, std::size_t& line, std::size_t& column);
std::string context_at(std::string_view sql, std::size_t offset, std::size_t end);

} // namespace sqltree
