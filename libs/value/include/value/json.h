// JSON text as Python's json module writes and reads it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "value/value.h"

namespace value {

struct JsonDumpOptions {
  std::optional<int> indent; // json.dumps(indent=...); none = single line
  // With an indent, the deepest level whose lines are indented further: deeper lines keep its
  // indentation, so that a document nested n deep grows with its size, not with n times it.
  // None: every level is indented (as json.dumps does).
  std::optional<int> max_indent_level;
  bool sort_keys = false;
  bool ensure_ascii = true;
  bool allow_nan = true; // NaN, Infinity, -Infinity as Python writes them
  // For a reader of strict JSON: a decimal as its own digits, a JSON number that keeps every digit
  // and the scale; a number JSON cannot hold (a NaN or an infinity, double or decimal) as the
  // text of its name ("NaN", "Infinity", "-Infinity"). Takes precedence over `allow_nan`.
  bool strict_numbers = false;
  std::string item_separator; // empty = Python's default for the indent setting
  std::string key_separator;  // empty = ": "
  // Called for values JSON cannot hold (objects, sets, dates, ...); returns a JSON-able value or
  // throws TypeError ("Object of type X is not JSON serializable"), as json.JSONEncoder.default.
  std::function<Value(const Value&)> default_fn;
};

std::string json_dumps(const Value& v, const JsonDumpOptions& options = {});
// The text json_dumps writes, handed to `sink` in pieces of about `piece_bytes` as it is written
// (the last one shorter), so that a large document is never held whole. What json_dumps throws
// is thrown here, after the pieces written before it.
void json_dump_to(const Value& v, const JsonDumpOptions& options,
                  const std::function<void(std::string_view)>& sink,
                  std::size_t piece_bytes = std::size_t{1} << 20);

// Appends `text` as a JSON string, quoted and escaped exactly as json_dumps writes a str.
void append_json_string(std::string& out, std::string_view text, bool ensure_ascii = true);

// A JSON reading error: a ValueError whose message carries the position as Python words it.
struct JsonDecodeError : ValueError {
  JsonDecodeError(const std::string& message, std::string msg_, std::size_t pos_,
                  std::size_t lineno_, std::size_t colno_)
      : ValueError("JSONDecodeError", message), msg(std::move(msg_)), pos(pos_), lineno(lineno_),
        colno(colno_) {}
  std::string msg; // the message without the position
  std::size_t pos; // code point offset
  std::size_t lineno, colno;
};

// Reads JSON text (objects keep their key order). Errors throw ValueError with Python's message
// form "Expecting value: line 1 column 1 (char 0)".
Value json_loads(std::string_view text);
// As json_loads, with every number written with a fraction or an exponent read as the Decimal
// of its text (Python's parse_float=Decimal), which keeps every digit a double would drop.
Value json_loads_exact(std::string_view text);
// As json_loads, but a number written in digits whose magnitude no double holds (1e400, which
// would read as infinity) throws the JsonDecodeError "Number out of range" at its position; the
// named constants NaN and Infinity read as before, and a number too small reads as 0.
Value json_loads_in_range(std::string_view text);

} // namespace value
