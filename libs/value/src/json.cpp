/*
 * Turns values into JSON text and JSON text into values, keeping to the conventions of Python's
 * json module, including its error messages and the words NaN and Infinity. Writing is a recursive
 * walk that appends to one buffer, which is either returned whole or handed to a sink in pieces
 * along the way. Reading is a recursive descent over a single byte position, in which each step
 * starts at the current position and leaves it just past what it consumed. Both directions report
 * trouble by throwing, and the state of a run lives in a local object, so calls share nothing with
 * one another.
 */
#include "value/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "internal.h"
#include "value/bigint.h"
#include "value/unicode.h"

namespace value {

using A = Access;

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

const char kHex[] = "0123456789abcdef";

void append_u_escape(std::string& out, unsigned cp) {
  out += "\\u";
  out += kHex[(cp >> 12) & 15];
  out += kHex[(cp >> 8) & 15];
  out += kHex[(cp >> 4) & 15];
  out += kHex[cp & 15];
}

// The bytes a JSON text holds as they are: printable ASCII but the quote and the backslash.
constexpr auto kPlainByte = [] {
  // Entries from 0x7f up stay false, so DEL and non-ASCII bytes leave the fast path and are
  // decided one by one.
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x7f; ++c)
    plain[c] = c != '"' && c != '\\';
  return plain;
}();

} // namespace

void append_json_string(std::string& out, std::string_view s, bool ensure_ascii) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    // Plain printable ASCII goes out in one piece.
    std::size_t plain = i;
    while (plain < s.size() && kPlainByte[static_cast<unsigned char>(s[plain])])
      ++plain;
    if (plain > i) {
      out.append(s.substr(i, plain - i));
      i = plain;
      if (i >= s.size())
        break;
    }
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        // Other control characters are always escaped, as JSON forbids them bare. DEL is allowed
        // in JSON, so it is escaped just when pure printable ASCII is asked for.
        if (c < 0x20 || (ensure_ascii && c == 0x7f))
          append_u_escape(out, c);
        else
          out += static_cast<char>(c);
      }
      continue;
    }
    // A run of non-ASCII bytes.
    std::size_t j = i;
    // All bytes of a multi-byte UTF-8 sequence are 0x80 or above, so a run ends between characters
    // and the decoder does not see half of one.
    while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x80)
      ++j;
    std::string_view run = s.substr(i, j - i);
    // Valid text is copied without decoding. Invalid text takes the slower path, where decoding
    // and encoding again keeps broken bytes from being copied straight into the output.
    if (!ensure_ascii && is_valid_utf8(run)) {
      out.append(run);
    } else {
      for (char32_t cp : decode_utf8(run)) {
        if (!ensure_ascii) {
          out += encode_utf8(cp);
        } else if (cp >= 0x10000) {
          const unsigned v = static_cast<unsigned>(cp) - 0x10000;
          append_u_escape(out, 0xD800 + (v >> 10));
          append_u_escape(out, 0xDC00 + (v & 0x3FF));
        } else {
          append_u_escape(out, static_cast<unsigned>(cp));
        }
      }
    }
    i = j;
  }
  out += '"';
}

namespace {

// One run of writing. write() dispatches on the kind and calls itself through write_list,
// write_dict and the replacement from default_fn; `stack_` holds the values open on the current
// path. After an exception the stack and the text are left half done, so a Writer must not be used
// again then.
class Writer {
public:
  explicit Writer(const JsonDumpOptions& o) : opt_(o) {
    // An empty separator means the default. With indentation a line break follows the comma, so
    // the default drops the space that would otherwise trail at the line's end.
    item_sep_ = !o.item_separator.empty() ? o.item_separator : (o.indent ? "," : ", ");
    key_sep_ = !o.key_separator.empty() ? o.key_separator : ": ";
  }

  // Where the text goes in pieces, and the size of a piece; none: it stays in `out`.
  void send_to(const std::function<void(std::string_view)>* sink, std::size_t piece_bytes) {
    // The pointer is kept, not a copy, so the function must outlive the writing.
    sink_ = sink;
    piece_bytes_ = piece_bytes;
  }
  void flush() {
    if (sink_ && !out.empty()) {
      (*sink_)(out);
      out.clear();
    }
  }

  void write(const Value& v, int level) {
    // The size is tested between values, not within them: a long string goes into one piece, which
    // may thus be larger than piece_bytes_.
    if (sink_ && out.size() >= piece_bytes_)
      flush();
    switch (v.kind()) {
    case Kind::NONE:
      out += "null";
      return;
    case Kind::BOOL:
      out += v.as_bool() ? "true" : "false";
      return;
    case Kind::INT:
      append_int_repr(out, v);
      return;
    case Kind::FLOAT: {
      const double d = v.as_float();
      if (std::isfinite(d))
        append_float_repr(out, d);
      else if (opt_.strict_numbers)
        append_json_string(out, std::isnan(d) ? "NaN" : (d > 0 ? "Infinity" : "-Infinity"));
      else
        out += float_text(d);
      return;
    }
    case Kind::DECIMAL:
      // Without strict_numbers a decimal is treated like a kind JSON does not know and goes to
      // default_fn.
      if (opt_.strict_numbers) {
        // The text of a finite decimal is a JSON number (digits, a point, an exponent); that of
        // a NaN or an infinity is its name.
        const std::string& text = v.decimal_text();
        // Looks past the sign to tell a number from a name: "-1.5" has a digit there and is
        // written bare, "-Infinity" does not and is quoted. Names that contain NaN, with a sign or
        // a payload, are reduced to "NaN".
        const std::size_t digit = text.starts_with('-') ? 1 : 0;
        if (digit < text.size() && text[digit] >= '0' && text[digit] <= '9')
          out += text;
        else
          append_json_string(out,
                             text.find("NaN") != std::string::npos ? std::string("NaN") : text);
        return;
      }
      break;
    case Kind::STR:
    case Kind::ENUM:
      append_json_string(out, v.as_str(), opt_.ensure_ascii);
      return;
    case Kind::LIST:
    case Kind::TUPLE:
      write_list(v, level);
      return;
    case Kind::DICT:
      write_dict(v, level);
      return;
    default:
      break;
    }
    if (!opt_.default_fn)
      throw TypeError("Object of type " + std::string(v.type_name()) + " is not JSON serializable");
    const void* marker = A::rep(v);
    // The value stays marked while its replacement is written, so a default_fn whose result leads
    // back to the same value ends in an error rather than in endless recursion.
    enter(marker);
    Value replacement = opt_.default_fn(v);
    // The same level, since the replacement stands exactly where the value would have stood.
    write(replacement, level);
    leave(marker);
  }

  std::string out;

private:
  // Serves values and dict keys alike; for a key the caller puts the resulting word in quotes.
  std::string float_text(double d) {
    if (std::isfinite(d))
      return float_repr(d);
    if (!opt_.allow_nan)
      throw ValueError("Out of range float values are not JSON compliant: " + float_repr(d));
    if (std::isnan(d))
      return "NaN";
    return d > 0 ? "Infinity" : "-Infinity";
  }

  void enter(const void* marker) {
    // Values that are not on the heap have no identity to compare and cannot contain themselves.
    if (!marker)
      return;
    // The stack holds the path from the root, not everything seen so far, so a list used twice
    // side by side is accepted and one inside itself is refused.
    if (std::find(stack_.begin(), stack_.end(), marker) != stack_.end())
      throw ValueError("Circular reference detected");
    stack_.push_back(marker);
  }
  void leave(const void* marker) {
    // Must be given the same marker as the matching enter(), or the stack would lose an entry that
    // belongs to an outer value.
    if (marker)
      stack_.pop_back();
  }

  // Call it just when opt_.indent is set, since that is dereferenced here.
  void newline(int level) {
    if (sink_ && out.size() >= piece_bytes_)
      flush();
    out += '\n';
    // Deeper levels share the indentation of the deepest one allowed: with an indent of 4 and a
    // maximum of 2, level 5 gets 8 spaces. Negative settings count as 0, which leaves bare line
    // breaks.
    if (opt_.max_indent_level)
      level = std::min(level, std::max(*opt_.max_indent_level, 0));
    out.append(
        static_cast<std::size_t>(std::max(*opt_.indent, 0)) * static_cast<std::size_t>(level), ' ');
  }

  void write_list(const Value& v, int level) {
    const auto& items = v.items();
    // Returns before any line break is written, so an empty list stays "[]" under indentation as
    // well.
    if (items.empty()) {
      out += "[]";
      return;
    }
    const void* marker = A::rep(v);
    enter(marker);
    out += '[';
    if (opt_.indent)
      newline(level + 1);
    bool first = true;
    for (const auto& x : items) {
      if (!first) {
        out += item_sep_;
        if (opt_.indent)
          newline(level + 1);
      }
      first = false;
      write(x, level + 1);
    }
    // Back at the list's own level, so that the bracket lines up with the line that opened it.
    if (opt_.indent)
      newline(level);
    out += ']';
    leave(marker);
  }

  // A text key is written from where it stands; other keys are made into text in `scratch`.
  std::string_view key_text(const Value& k, std::string& scratch) {
    // The view refers to the key or to `scratch`, so it must be used before either changes.
    if (k.kind() == Kind::STR || k.kind() == Kind::ENUM)
      return k.as_str();
    scratch = other_key_text(k);
    return scratch;
  }

  // A bool key is written as JSON spells it, not as Python does. Going through repr() puts int
  // keys under the same digit limit as int values.
  std::string other_key_text(const Value& k) {
    switch (k.kind()) {
    case Kind::FLOAT:
      return float_text(k.as_float());
    case Kind::BOOL:
      return k.as_bool() ? "true" : "false";
    case Kind::NONE:
      return "null";
    case Kind::INT:
      return k.repr();
    default:
      throw TypeError("keys must be str, int, float, bool or None, not " +
                      std::string(k.type_name()));
    }
  }

  // Keys in the order of `less`, ties kept in insertion order. Keys of one dict that are all
  // texts are distinct texts, so no two tie and their byte order (the code point order of
  // UTF-8) is the whole comparison; a dict written in key order already is left as it is.
  static void sort_by_key(std::vector<DictData::Entry>& entries) {
    // An enum key also makes this false, though it is written as text; such dicts take the general
    // comparison below.
    const bool all_text = std::all_of(entries.begin(), entries.end(),
                                      [](const auto& e) { return e.first.kind() == Kind::STR; });
    if (all_text) {
      auto by_text = [](const auto& a, const auto& b) {
        return a.first.as_str() < b.first.as_str();
      };
      // A linear test first, which spares the sort, and the swapping of entries, when the order is
      // right already.
      if (!std::is_sorted(entries.begin(), entries.end(), by_text))
        std::sort(entries.begin(), entries.end(), by_text);
      return;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.first.less(b.first); });
  }

  void write_dict(const Value& v, int level) {
    // A copy of the entries, so sorting them leaves the dict in its own order.
    auto entries = v.as_dict().entries();
    if (entries.empty()) {
      out += "{}";
      return;
    }
    const void* marker = A::rep(v);
    enter(marker);
    if (opt_.sort_keys)
      sort_by_key(entries);
    out += '{';
    if (opt_.indent)
      newline(level + 1);
    bool first = true;
    // One buffer for all keys of this dict. It can be reused because the key is appended to `out`
    // before the next one is made.
    std::string scratch;
    for (const auto& [k, x] : entries) {
      if (!first) {
        out += item_sep_;
        if (opt_.indent)
          newline(level + 1);
      }
      first = false;
      append_json_string(out, key_text(k, scratch), opt_.ensure_ascii);
      out += key_sep_;
      write(x, level + 1);
    }
    if (opt_.indent)
      newline(level);
    out += '}';
    leave(marker);
  }

  // A reference, so the options must live as long as the Writer.
  const JsonDumpOptions& opt_;
  std::string item_sep_, key_sep_;
  std::vector<const void*> stack_;
  const std::function<void(std::string_view)>* sink_ = nullptr;
  std::size_t piece_bytes_ = 0;
};

} // namespace

std::string json_dumps(const Value& v, const JsonDumpOptions& options) {
  Writer w(options);
  w.write(v, 0);
  // `out` is a member and not a local variable, so without the move the whole text would be
  // copied.
  return std::move(w.out);
}

void json_dump_to(const Value& v, const JsonDumpOptions& options,
                  const std::function<void(std::string_view)>& sink, std::size_t piece_bytes) {
  Writer w(options);
  w.send_to(&sink, piece_bytes);
  // If this throws, pieces already passed to the sink are not taken back, so the receiver may hold
  // the start of an unfinished text.
  w.write(v, 0);
  // Sends what is left below the piece size; without it the end of the text would be lost.
  w.flush();
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// Bounds the recursion and with it the use of the call stack. The outermost value has depth 0, so
// 2001 nested arrays are read and the 2002nd fails.
constexpr int kMaxDepth = 2000;

// One pass over one text. value() looks at the first character and hands over to the routine for
// that kind, and object() and array() call it again one level deeper. The flags affect just
// numbers that have a fraction or an exponent.
class Reader {
public:
  explicit Reader(std::string_view t, bool exact_floats = false, bool numbers_in_range = false)
      : s_(t), exact_floats_(exact_floats), numbers_in_range_(numbers_in_range) {}

  Value document() {
    if (s_.substr(0, 3) == "\xEF\xBB\xBF")
      fail("Unexpected UTF-8 BOM (decode using utf-8-sig)", 0);
    skip_ws();
    Value v = value(0);
    skip_ws();
    // The value must fill the whole text apart from whitespace: "1 2" stops at the 2 with "Extra
    // data".
    if (p_ != s_.size())
      fail("Extra data", p_);
    return v;
  }

private:
  [[noreturn]] void fail(const std::string& msg, std::size_t byte_pos) {
    // Positions count code points, as Python's str indexes do.
    std::size_t pos = 0, line = 1, last_nl = 0;
    bool seen_nl = false;
    std::size_t i = 0;
    while (i < byte_pos && i < s_.size()) {
      const unsigned char c = static_cast<unsigned char>(s_[i]);
      if (c == '\n') {
        ++line;
        last_nl = pos;
        seen_nl = true;
      }
      ++i;
      if (c >= 0x80) {
        // Continuation bytes are skipped so that a character of several bytes counts once.
        while (i < byte_pos && i < s_.size() && (static_cast<unsigned char>(s_[i]) & 0xC0) == 0x80)
          ++i;
      }
      ++pos;
    }
    // last_nl is the index of the line break itself, so the difference already counts from 1; on
    // the first line there is no break and 1 is added.
    const std::size_t col = seen_nl ? pos - last_nl : pos + 1;
    throw JsonDecodeError(fmt::format("{}: line {} column {} (char {})", msg, line, col, pos), msg,
                          pos, line, col);
  }

  void skip_ws() {
    while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
      ++p_;
  }

  bool starts(std::string_view w) const { return s_.substr(p_, w.size()) == w; }

  // Expects whitespace to be skipped already and leaves p_ right after the value, without skipping
  // what follows.
  Value value(int depth) {
    if (p_ >= s_.size())
      fail("Expecting value", p_);
    if (depth > kMaxDepth)
      fail("Maximum nesting depth exceeded", p_);
    const char c = s_[p_];
    switch (c) {
    case '"':
      return Value(string());
    case '{':
      return object(depth);
    case '[':
      return array(depth);
    case 'n':
      if (starts("null")) {
        p_ += 4;
        return Value();
      }
      break;
    case 't':
      if (starts("true")) {
        p_ += 4;
        return Value(true);
      }
      break;
    case 'f':
      if (starts("false")) {
        p_ += 5;
        return Value(false);
      }
      break;
    case 'N':
      if (starts("NaN")) {
        p_ += 3;
        return Value(std::nan(""));
      }
      break;
    case 'I':
      if (starts("Infinity")) {
        p_ += 8;
        return Value(HUGE_VAL);
      }
      break;
    case '-':
      // Tried before number(), which would find no digit after the minus.
      if (starts("-Infinity")) {
        p_ += 9;
        return Value(-HUGE_VAL);
      }
      [[fallthrough]];
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        // An empty result, as for a lone "-", has not moved p_, so the error below points at the
        // sign.
        if (auto v = number())
          return *v;
      }
    }
    fail("Expecting value", p_);
  }

  std::optional<Value> number() {
    const std::size_t start = p_;
    std::size_t i = p_;
    if (s_[i] == '-')
      ++i;
    if (i >= s_.size() || !std::isdigit(static_cast<unsigned char>(s_[i])))
      return std::nullopt;
    // A leading zero stands alone: "012" yields 0 and leaves "12" behind, which the caller then
    // rejects.
    if (s_[i] == '0') {
      ++i;
    } else {
      while (i < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i])))
        ++i;
    }
    bool is_float = false;
    // The point is taken just when a digit follows. In "1." the number is 1 and the point is left
    // for the caller to refuse.
    if (i + 1 < s_.size() && s_[i] == '.' && std::isdigit(static_cast<unsigned char>(s_[i + 1]))) {
      is_float = true;
      i += 2;
      while (i < s_.size() && std::isdigit(static_cast<unsigned char>(s_[i])))
        ++i;
    }
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      // A second index looks ahead, so that "1e+" without digits leaves the number at 1 and the
      // "e" unread.
      std::size_t j = i + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-'))
        ++j;
      if (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j]))) {
        while (j < s_.size() && std::isdigit(static_cast<unsigned char>(s_[j])))
          ++j;
        is_float = true;
        i = j;
      }
    }
    p_ = i;
    const std::string_view text = s_.substr(start, i - start);
    if (is_float && exact_floats_)
      return Value::decimal(text);
    if (is_float) {
      double d = 0;
      const auto res = std::from_chars(text.data(), text.data() + text.size(), d);
      // The text is a view without a terminating zero, hence the copy for strtod. It turns 1e400
      // into infinity, which the next test can refuse, and a number too small for a double into a
      // value at or near zero, which passes.
      if (res.ec == std::errc::result_out_of_range) // from_chars leaves d alone: ask strtod
        d = std::strtod(std::string(text).c_str(), nullptr);
      if (numbers_in_range_ && std::isinf(d))
        fail("Number out of range", start);
      return Value(d);
    }
    // Below 19 characters there are at most 18 digits, which always fit into a long long. Longer
    // texts go through BigInt, and make_int returns to int64 where the value fits.
    if (text.size() < 19) {
      long long v = 0;
      std::from_chars(text.data(), text.data() + text.size(), v);
      return Value(v);
    }
    check_int_digits(text); // before the quadratic conversion
    return make_int(BigInt::from_string(text));
  }

  // Reads without moving p_, so the caller can look at a second escape before deciding to consume
  // it.
  unsigned hex4(std::size_t at, std::size_t err_pos) {
    if (at + 4 > s_.size())
      fail("Invalid \\uXXXX escape", err_pos);
    unsigned v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = s_[at + k];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= unsigned(c - 'A' + 10);
      else
        fail("Invalid \\uXXXX escape", err_pos);
    }
    return v;
  }

  // Starts on the opening quote and ends after the closing one; used for keys as well as values.
  // Errors for a missing end point back to `start`, not to the end of the text.
  std::string string() {
    const std::size_t start = p_;
    ++p_;
    std::string out;
    while (true) {
      std::size_t run = p_;
      while (p_ < s_.size() && s_[p_] != '"' && s_[p_] != '\\' &&
             static_cast<unsigned char>(s_[p_]) >= 0x20)
        ++p_;
      out.append(s_.substr(run, p_ - run));
      if (p_ >= s_.size())
        fail("Unterminated string starting at", start);
      const char c = s_[p_];
      if (c == '"') {
        ++p_;
        break;
      }
      // The run ended at neither a quote nor the end of the text, so what is not a backslash here
      // is a raw control character.
      if (c != '\\')
        fail("Invalid control character at", p_);
      const std::size_t esc = p_;
      if (p_ + 1 >= s_.size())
        fail("Unterminated string starting at", start);
      const char e = s_[p_ + 1];
      p_ += 2;
      switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        // Four digits and at least the closing quote must follow.
        if (p_ + 4 >= s_.size())
          fail("Invalid \\uXXXX escape", esc + 1);
        unsigned cp = hex4(p_, esc + 1);
        p_ += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF && p_ + 6 < s_.size() && s_[p_] == '\\' &&
            s_[p_ + 1] == 'u') {
          const unsigned lo = hex4(p_ + 2, p_ + 1);
          if (lo >= 0xDC00 && lo <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            p_ += 6;
          }
        }
        // A lone surrogate has no UTF-8 form.
        if (cp >= 0xD800 && cp <= 0xDFFF)
          cp = 0xFFFD;
        out += encode_utf8(static_cast<char32_t>(cp));
        break;
      }
      default:
        fail("Invalid \\escape", esc);
      }
    }
    return out;
  }

  Value object(int depth) {
    ++p_;
    Value result = Value::dict();
    // Refers to the dict inside `result`, so entries set through it are in the value that is
    // returned.
    DictData& d = result.as_dict();
    skip_ws();
    if (p_ < s_.size() && s_[p_] == '}') {
      ++p_;
      return result;
    }
    while (true) {
      if (p_ >= s_.size() || s_[p_] != '"')
        fail("Expecting property name enclosed in double quotes", p_);
      Value key(string());
      skip_ws();
      if (p_ >= s_.size() || s_[p_] != ':')
        fail("Expecting ':' delimiter", p_);
      ++p_;
      skip_ws();
      Value v = value(depth + 1);
      d.set(std::move(key), std::move(v));
      skip_ws();
      if (p_ < s_.size() && s_[p_] == '}') {
        ++p_;
        return result;
      }
      if (p_ >= s_.size() || s_[p_] != ',')
        fail("Expecting ',' delimiter", p_);
      // Remembered so that a trailing comma is reported where it stands and not at the bracket
      // after it.
      const std::size_t comma = p_;
      ++p_;
      skip_ws();
      if (p_ < s_.size() && s_[p_] == '}')
        fail("Illegal trailing comma before end of object", comma);
    }
  }

  Value array(int depth) {
    ++p_;
    Value::List items;
    skip_ws();
    if (p_ < s_.size() && s_[p_] == ']') {
      ++p_;
      return Value::list(std::move(items));
    }
    while (true) {
      // A missing item is caught by value(): "[1,,2]" fails at the second comma with "Expecting
      // value", while "[1,]" gets the message about the trailing comma below.
      items.push_back(value(depth + 1));
      skip_ws();
      if (p_ < s_.size() && s_[p_] == ']') {
        ++p_;
        return Value::list(std::move(items));
      }
      if (p_ >= s_.size() || s_[p_] != ',')
        fail("Expecting ',' delimiter", p_);
      const std::size_t comma = p_;
      ++p_;
      skip_ws();
      if (p_ < s_.size() && s_[p_] == ']')
        fail("Illegal trailing comma before end of array", comma);
    }
  }

  // A view, so the text must stay alive until reading is done.
  std::string_view s_;
  bool exact_floats_ = false;
  bool numbers_in_range_ = false;
  // The next unread byte. It moves forward only; fail() turns byte offsets into character
  // positions.
  std::size_t p_ = 0;
};

} // namespace

Value json_loads(std::string_view text) {
  // Floats become doubles, and one too large for a double becomes infinity.
  return Reader(text).document();
}

Value json_loads_exact(std::string_view text) {
  // Numbers with a fraction or an exponent are built from their text as decimals, so no digits are
  // lost to binary rounding; integers are read as usual.
  return Reader(text, true).document();
}

Value json_loads_in_range(std::string_view text) {
  // Like json_loads, but 1e400 is an error placed at the start of the number.
  return Reader(text, false, true).document();
}

} // namespace value
