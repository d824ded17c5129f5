// The SQL body of a UDF's IMPLEMENTED AS <dialect> SQL (...) clause is text of that dialect: its
// literals and comments follow the dialect's quoting (backslash escapes, raw and triple-quoted
// strings, "#" comments), not Quelm's. Both token sources and the request's cleaning find where
// such a body ends through one reader, which the engine sets once at load.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quelm {

// Given the dialect word as written and the text just after the body's "(", the byte length of
// the body (the offset of the ")" that closes it), or npos to read the body as Quelm tokens: an
// unknown dialect, or a body its dialect cannot read to its end.
using SqlBodyReader = std::size_t (*)(std::string_view dialect, std::string_view rest);

void set_sql_body_reader(SqlBodyReader reader);
std::size_t sql_body_length(std::string_view dialect, std::string_view rest);

// The other raw SQL blocks (BIND_SQL(...), the QUERY(...) items of a BIND_SQL_OR(...) and the
// SQL(...) sources) hold SQL of the back end the request compiles for. Given the text just after
// the block's "(", the byte length of the block read in that back end's quoting, or npos to read
// it as Quelm tokens: no back end known while the request is read, a block its quoting cannot
// read to its end, or one it reads as Quelm's quoting does.
using SqlBlockReader = std::size_t (*)(std::string_view rest);

void set_sql_block_reader(SqlBlockReader reader);
std::size_t sql_block_length(std::string_view rest);

// An inline JSON(...) payload is JSON text, whose strings escape a quote with a backslash ("a\"b"),
// where Quelm's quoted names double it: read as Quelm tokens, the string ended at that quote and
// a parenthesis after it ended the payload. Given the text just after the payload's "(", the
// byte length of the payload read as JSON (strings with their escapes, the rest bare), or npos
// to read it as Quelm tokens: where no string holds an escaped quote the two readings agree, and
// a payload JSON's reading does not close, or one holding a quote or comment mark outside its
// strings, keeps the reading it always had.
std::size_t json_payload_length(std::string_view rest);

// Follows a token stream to tell when a UDF body or a raw SQL block opens. A body opens after
// IMPLEMENTED, AS, the dialect word and SQL; a block after BIND_SQL or SQL, or after QUERY inside
// the parentheses of a BIND_SQL_OR; only blanks may stand between the words and the "(". A
// comment between them ends the match, as it does in the cleaning pass, which reads the raw text
// the same way.
class SqlBodyWatch {
public:
  // Takes the next token, hidden ones included; true when it is the "(" that opens a body, a
  // block or a JSON payload, whose length `length` then tells.
  bool feed(std::int32_t type, std::string_view text);
  const std::string& dialect() const { return dialect_; }
  // The length of the body or block that the last "(" opened, read from the text after it, or
  // npos (sql_body_length, sql_block_length).
  std::size_t length(std::string_view rest) const;

private:
  enum class Step : std::uint8_t { NONE, IMPLEMENTED, AS, DIALECT, SQL };
  Step step_ = Step::NONE;
  std::string dialect_;
  bool block_ = false;              // the last opening was a raw SQL block, not a UDF body
  bool json_ = false;               // the last opening was a JSON payload
  std::int32_t last_ = 0;           // the type of the last token that is not a blank
  std::size_t depth_ = 0;           // parentheses open
  std::vector<std::size_t> sql_or_; // the depth outside each open BIND_SQL_OR(
};

} // namespace quelm
