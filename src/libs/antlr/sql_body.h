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

namespace quelm {

// Given the dialect word as written and the text just after the body's "(", the byte length of
// the body (the offset of the ")" that closes it), or npos to read the body as Quelm tokens: an
// unknown dialect, or a body its dialect cannot read to its end.
using SqlBodyReader = std::size_t (*)(std::string_view dialect, std::string_view rest);

void set_sql_body_reader(SqlBodyReader reader);
std::size_t sql_body_length(std::string_view dialect, std::string_view rest);

// Follows a token stream to tell when a UDF body opens: IMPLEMENTED, AS, the dialect word, SQL
// and "(", with only blanks between them. A comment between them ends the match, as it does in
// the cleaning pass, which reads the raw text the same way.
class SqlBodyWatch {
public:
  // Takes the next token, hidden ones included; true when it is the "(" that opens a body, the
  // dialect word then being `dialect()`.
  bool feed(std::int32_t type, std::string_view text);
  const std::string& dialect() const { return dialect_; }

private:
  enum class Step : std::uint8_t { NONE, IMPLEMENTED, AS, DIALECT, SQL };
  Step step_ = Step::NONE;
  std::string dialect_;
};

} // namespace quelm
