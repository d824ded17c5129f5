#include "token_scanner.h"

#include "mapped_memory.h"
#include "quelm_parse.h"
#include "sql_body.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace quelm {

namespace {

using L = QuelmLexer;

constexpr auto HIDDEN = static_cast<std::uint8_t>(antlr4::Token::HIDDEN_CHANNEL);

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// TV_TOKEN_SCANNER=0 in the environment starts a process with the generated lexer, so that whole
// runs (the CLI, the benches) can be compared on either path.
bool scanner_enabled_at_start() {
  const char* value = std::getenv("TV_TOKEN_SCANNER");
  return value == nullptr || std::string_view(value) != "0";
}

std::atomic<bool> g_scanner_enabled{scanner_enabled_at_start()};

enum : std::uint8_t {
  IDENT_START = 1, // begins a name: [A-Z_]
  IDENT_PART = 2,  // continues a name: [A-Z0-9_@]
  DIGIT = 4,
  SPACE = 8, // [ \t\r\n], the whitespace of WS and of the multi-word keywords
};

constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 'A'; c <= 'Z'; ++c) {
    classes[c] = IDENT_START | IDENT_PART;
  }
  classes['_'] = IDENT_START | IDENT_PART;
  classes['@'] = IDENT_PART;
  for (int c = '0'; c <= '9'; ++c) {
    classes[c] = IDENT_PART | DIGIT;
  }
  for (const char c : {' ', '\t', '\r', '\n'}) {
    classes[static_cast<unsigned char>(c)] = SPACE;
  }
  return classes;
}
constexpr std::array<std::uint8_t, 256> kClass = make_classes();

// Characters that are a token on their own and begin no longer one.
constexpr std::array<std::int16_t, 128> make_singles() {
  std::array<std::int16_t, 128> singles{};
  singles[','] = L::COMMA;
  singles[';'] = L::SEMICOLON;
  singles['('] = L::LEFT_PAREN;
  singles[')'] = L::RIGHT_PAREN;
  singles['['] = L::LEFT_BRACKET;
  singles[']'] = L::RIGHT_BRACKET;
  singles['+'] = L::PLUS;
  singles['%'] = L::PERCENT;
  singles['^'] = L::CARET;
  singles['&'] = L::AMPERSAND;
  singles['~'] = L::TILDE;
  singles['?'] = L::QUESTION_MARK;
  singles['$'] = L::DOLLAR;
  singles['.'] = L::DOT;
  singles['#'] = L::HASH;
  return singles;
}
constexpr std::array<std::int16_t, 128> kSingles = make_singles();

// The keywords that are one literal of name characters, bucketed by length and first letter: a
// name is compared with the few keywords of its bucket only. Built from the generated lexer's
// vocabulary, so a keyword added to the grammar is known here without a second list.
class KeywordTable {
public:
  static constexpr std::size_t MAX_LENGTH = 32;

  KeywordTable() {
    const antlr4::dfa::Vocabulary& vocabulary = QuelmLexer::vocabulary_table();
    struct Entry {
      std::string text;
      std::int32_t type;
    };
    std::vector<Entry> found;
    for (std::size_t type = 1; type < static_cast<std::size_t>(L::IDENTIFIER); ++type) {
      const std::string literal = vocabulary.getLiteralName(type);
      if (literal.size() < 3 || literal.front() != '\'' || literal.back() != '\'') {
        continue;
      }
      std::string text = literal.substr(1, literal.size() - 2);
      const bool name_like = text.size() <= MAX_LENGTH && text[0] >= 'A' && text[0] <= 'Z' &&
                             std::all_of(text.begin(), text.end(), [](char c) {
                               return (kClass[static_cast<unsigned char>(c)] & IDENT_PART) != 0;
                             });
      if (name_like) {
        found.push_back({std::move(text), static_cast<std::int32_t>(type)});
      }
    }
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
      return std::pair(bucket(a.text), a.type) < std::pair(bucket(b.text), b.type);
    });
    offsets_.fill(0);
    for (const Entry& entry : found) {
      entries_.push_back({static_cast<std::uint32_t>(pool_.size()), entry.type});
      pool_ += entry.text;
      ++offsets_[bucket(entry.text) + 1];
    }
    for (std::size_t i = 1; i < offsets_.size(); ++i) {
      offsets_[i] += offsets_[i - 1];
    }
  }

  // The keyword type of the name s[0, length), or 0. `s[0]` must be a letter.
  std::int32_t find(const unsigned char* s, std::size_t length) const {
    if (length > MAX_LENGTH) {
      return 0;
    }
    const std::size_t b = length * 26 + (s[0] - 'A');
    for (std::uint16_t i = offsets_[b]; i < offsets_[b + 1]; ++i) {
      if (std::memcmp(pool_.data() + entries_[i].offset, s, length) == 0) {
        return entries_[i].type;
      }
    }
    return 0;
  }

private:
  static std::size_t bucket(const std::string& text) {
    return text.size() * 26 + static_cast<std::size_t>(text[0] - 'A');
  }

  struct Slot {
    std::uint32_t offset;
    std::int32_t type;
  };
  std::string pool_;
  std::vector<Slot> entries_;
  std::array<std::uint16_t, (MAX_LENGTH + 1) * 26 + 1> offsets_{};
};

const KeywordTable& keywords() {
  static const KeywordTable table;
  return table;
}

// Scans a text into `Sink`, which takes each token record in order (`add`) after `start` was told
// the text's length in bytes.
template <typename Sink> class Scanner {
public:
  Scanner(std::string_view text, Sink& out)
      : s_(reinterpret_cast<const unsigned char*>(text.data())), n_(text.size()), out_(out),
        keywords_(keywords()) {}

  bool run() {
    if (n_ >= std::numeric_limits<std::uint32_t>::max()) {
      return false;
    }
    out_.start(n_);
    std::size_t i = 0;
    if (has(0, kByteOrderMark)) {
      // The runtime's stream drops a leading byte-order mark: positions count from after it.
      i = extra_ = kByteOrderMark.size();
    }
    while (i < n_) {
      ScannedToken token;
      token.start = static_cast<std::uint32_t>(i - extra_);
      token.line = line_;
      token.column = static_cast<std::uint32_t>(token.start - line_start_);
      token.byte_begin = static_cast<std::uint32_t>(i);
      std::int32_t type = 0;
      const std::size_t j = next(i, type, token.channel);
      if (j == 0) {
        return false;
      }
      token.type = type;
      token.byte_end = static_cast<std::uint32_t>(j);
      token.stop = static_cast<std::uint32_t>(j - extra_ - 1);
      out_.add(token);
      i = j;
      if (watch_.feed(type, std::string_view(reinterpret_cast<const char*>(s_) + token.byte_begin,
                                             j - token.byte_begin))) {
        if (!sql_body(i)) {
          return false;
        }
      }
    }
    ScannedToken end;
    end.start = static_cast<std::uint32_t>(n_ - extra_);
    end.stop = end.start;
    end.line = line_;
    end.column = static_cast<std::uint32_t>(end.start - line_start_);
    end.byte_begin = end.byte_end = static_cast<std::uint32_t>(n_);
    out_.add(end);
    return true;
  }

private:
  // A UDF body or a raw SQL block opens at s_[i]: when its dialect reads it to its end, the
  // whole of it is one token, as the generated lexer's source makes it (QuelmTokenSource). False
  // on ill-formed UTF-8 inside it.
  bool sql_body(std::size_t& i) {
    const std::size_t length =
        watch_.length(std::string_view(reinterpret_cast<const char*>(s_) + i, n_ - i));
    if (length == std::string_view::npos || length == 0) {
      return true;
    }
    ScannedToken body;
    body.start = static_cast<std::uint32_t>(i - extra_);
    body.line = line_;
    body.column = static_cast<std::uint32_t>(body.start - line_start_);
    body.byte_begin = static_cast<std::uint32_t>(i);
    if (!walk(i, i + length)) {
      return false;
    }
    i += length;
    body.type = L::UNRECOGNIZED;
    body.byte_end = static_cast<std::uint32_t>(i);
    body.stop = static_cast<std::uint32_t>(i - extra_ - 1);
    out_.add(body);
    return true;
  }

  unsigned char at(std::size_t p) const { return p < n_ ? s_[p] : 0; }
  bool is(std::size_t p, std::uint8_t cls) const { return (kClass[at(p)] & cls) != 0; }
  std::size_t skip(std::size_t p, std::uint8_t cls) const {
    while (p < n_ && (kClass[s_[p]] & cls) != 0) {
      ++p;
    }
    return p;
  }
  bool has(std::size_t p, std::string_view word) const {
    return p + word.size() <= n_ && std::memcmp(s_ + p, word.data(), word.size()) == 0;
  }

  // Takes s_[from, to) into the position (lines, code points); false on ill-formed UTF-8.
  bool walk(std::size_t from, std::size_t to) {
    for (std::size_t p = from; p < to;) {
      const unsigned char c = s_[p];
      if (c < 0x80) {
        if (c == '\n') {
          ++line_;
          line_start_ = p + 1 - extra_;
        }
        ++p;
        continue;
      }
      const std::size_t len = utf8_sequence_length(s_, p, n_);
      if (len == 0 || p + len > to) {
        return false;
      }
      extra_ += len - 1;
      p += len;
    }
    return true;
  }

  // One or more spaces, then `word`: the end of the word, or 0.
  std::size_t spaced_word(std::size_t p, std::string_view word) const {
    const std::size_t q = skip(p, SPACE);
    return q > p && has(q, word) ? q + word.size() : 0;
  }

  // The end of a quoted text opened at s_[open] whose quote is escaped by doubling, or 0 when it
  // is not closed.
  std::size_t quoted_end(std::size_t open) const {
    const unsigned char quote = s_[open];
    std::size_t p = open + 1;
    while (p < n_) {
      const auto* hit = static_cast<const unsigned char*>(std::memchr(s_ + p, quote, n_ - p));
      if (hit == nullptr) {
        return 0;
      }
      const auto k = static_cast<std::size_t>(hit - s_);
      if (k + 1 < n_ && s_[k + 1] == quote) {
        p = k + 2;
        continue;
      }
      return k + 1;
    }
    return 0;
  }

  // '.' DIGIT+ at p: its end, or 0.
  std::size_t dot_digits(std::size_t p) const {
    return at(p) == '.' && is(p + 1, DIGIT) ? skip(p + 1, DIGIT) : 0;
  }

  // The token at s_[i]: its end (0 to decline), type and channel.
  std::size_t next(std::size_t i, std::int32_t& type, std::uint8_t& channel) {
    const unsigned char c = s_[i];
    if (kClass[c] & IDENT_START) {
      return name(i, type);
    }
    if (kClass[c] & DIGIT) {
      return number(i, type);
    }
    if (c < 0x80 && kSingles[c] != 0) {
      type = kSingles[c];
      return i + 1;
    }
    switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n': {
      const std::size_t j = skip(i, SPACE);
      walk(i, j);
      type = L::WS;
      channel = HIDDEN;
      return j;
    }
    case '\'':
    case '"':
    case '`': {
      // An unclosed quote would be a one-character token (or an unrecognized character).
      const std::size_t j = quoted_end(i);
      type = c == '\'' ? L::STRING : c == '"' ? L::QUOTED_IDENTIFIER : L::BACKTICK_STRING;
      return j != 0 && walk(i, j) ? j : 0;
    }
    case '-':
      if (at(i + 1) == '-') {
        std::size_t j = i + 2;
        while (j < n_ && s_[j] != '\r' && s_[j] != '\n') {
          ++j;
        }
        j += at(j) == '\r';
        j += at(j) == '\n';
        type = L::SIMPLE_COMMENT;
        channel = HIDDEN;
        return walk(i, j) ? j : 0;
      }
      type = at(i + 1) == '>' ? L::ARROW : L::MINUS;
      return i + (type == L::ARROW ? 2 : 1);
    case '/':
      if (at(i + 1) == '*') {
        for (std::size_t p = i + 2; p < n_;) {
          const auto* hit = static_cast<const unsigned char*>(std::memchr(s_ + p, '*', n_ - p));
          if (hit == nullptr) {
            break;
          }
          const auto k = static_cast<std::size_t>(hit - s_);
          if (at(k + 1) == '/') {
            type = L::BRACKETED_COMMENT;
            channel = HIDDEN;
            return walk(i, k + 2) ? k + 2 : 0;
          }
          p = k + 1;
        }
        return 0; // not closed
      }
      type = at(i + 1) == '/' ? L::DOUBLE_SLASH : L::SLASH;
      return i + (type == L::DOUBLE_SLASH ? 2 : 1);
    case '=':
      switch (at(i + 1)) {
      case '=':
        type = at(i + 2) == '=' ? L::TRIPLE_EQ : L::DOUBLE_EQ;
        return i + (type == L::TRIPLE_EQ ? 3 : 2);
      case '>':
        type = L::FAT_ARROW;
        return i + 2;
      case '<':
        type = L::EQ_LT;
        return i + 2;
      case ':':
        type = L::REVERSE_ASSIGNMENT;
        return i + 2;
      default:
        if (const std::size_t j = dot_digits(i + 1)) {
          type = L::EQ_DIGITS;
          return j;
        }
        type = L::EQ;
        return i + 1;
      }
    case '!':
      if (at(i + 1) != '=') {
        type = L::UNRECOGNIZED;
        return i + 1;
      }
      if (at(i + 2) == '=') {
        type = L::NEQ_STRICT;
        return i + 3;
      }
      return with_digits(i + 2, L::NEQ, L::NEQ_DIGITS, type);
    case '<':
      switch (at(i + 1)) {
      case '>':
        return with_digits(i + 2, L::NEQ, L::NEQ_DIGITS, type);
      case '=':
        return with_digits(i + 2, L::LTE, L::LTE_DIGITS, type);
      case '<':
        type = L::DOUBLE_LT;
        return i + 2;
      default:
        return with_digits(i + 1, L::LT, L::LT_DIGITS, type);
      }
    case '>':
      if (at(i + 1) == '=') {
        return with_digits(i + 2, L::GTE, L::GTE_DIGITS, type);
      }
      return with_digits(i + 1, L::GT, L::GT_DIGITS, type);
    case ':':
      type = at(i + 1) == ':' ? L::DOUBLE_COLON : at(i + 1) == '=' ? L::ASSIGNMENT : L::COLON;
      return i + (type == L::COLON ? 1 : 2);
    case '*':
      type = at(i + 1) == '*' ? L::DOUBLE_ASTERISK : L::ASTERISK;
      return i + (type == L::ASTERISK ? 1 : 2);
    case '|':
      type = at(i + 1) == '|' ? L::DOUBLE_PIPE : at(i + 1) == '>' ? L::PIPE_ARROW : L::PIPE;
      return i + (type == L::PIPE ? 1 : 2);
    case '@':
      for (const auto& [text, kind] : kAtKeywords) {
        if (has(i, text)) {
          type = kind;
          return i + text.size();
        }
      }
      type = L::UNRECOGNIZED;
      return i + 1;
    default:
      break;
    }
    // Any other character is a token of its own, one code point long.
    type = L::UNRECOGNIZED;
    if (c < 0x80) {
      return i + 1;
    }
    const std::size_t len = utf8_sequence_length(s_, i, n_);
    if (len == 0) {
      return 0;
    }
    extra_ += len - 1;
    return i + len;
  }

  // An operator of `plain` ending at p, or of `digits` when '.' DIGIT+ follows it.
  std::size_t with_digits(std::size_t p, std::int32_t plain, std::int32_t digits,
                          std::int32_t& type) const {
    if (const std::size_t j = dot_digits(p)) {
      type = digits;
      return j;
    }
    type = plain;
    return p;
  }

  // A name, a keyword, or one of the forms that begin like a name (binary and Unicode strings,
  // the JDBC paths, the multi-word keywords, BETWEEN with digits). The longest match wins, and a
  // keyword wins over a name of the same length.
  std::size_t name(std::size_t i, std::int32_t& type) {
    std::size_t j = skip(i + 1, IDENT_PART);
    const std::size_t length = j - i;
    type = L::IDENTIFIER;
    if (s_[i] != '_') {
      if (const std::int32_t keyword = keywords_.find(s_ + i, length)) {
        type = keyword;
      }
    }
    const std::string_view word(reinterpret_cast<const char*>(s_ + i), length);
    std::size_t longer = 0;
    if (word == "X" && at(j) == '\'') {
      const auto* hit = static_cast<const unsigned char*>(
          j + 1 < n_ ? std::memchr(s_ + j + 1, '\'', n_ - j - 1) : nullptr);
      if (hit == nullptr) {
        return 0;
      }
      type = L::BINARY_LITERAL;
      longer = static_cast<std::size_t>(hit - s_) + 1;
    } else if (word == "U" && at(j) == '&' && at(j + 1) == '\'') {
      longer = quoted_end(j + 1);
      if (longer == 0) {
        return 0;
      }
      type = L::UNICODE_STRING;
    } else if (word == "JDBC" && at(j) == '/') {
      for (const auto& [path, kind] : kJdbcPaths) {
        if (has(j + 1, path)) {
          type = kind;
          longer = j + 1 + path.size();
          break;
        }
      }
    } else if (word == "BETWEEN") {
      if ((longer = dot_digits(j)) != 0) {
        type = L::BETWEEN_DIGITS;
      }
    } else if (word == "OR") {
      if ((longer = spaced_word(j, "REPLACE")) != 0) {
        type = L::OR_REPLACE;
      }
    } else if (word == "IF") {
      const std::size_t after_not = spaced_word(j, "NOT");
      if (after_not != 0 && (longer = spaced_word(after_not, "EXISTS")) != 0) {
        type = L::IF_NOT_EXISTS;
      } else if ((longer = spaced_word(j, "EMPTY")) != 0) {
        type = L::IF_EMPTY;
      }
    } else if (word == "UP") {
      const std::size_t after_to = spaced_word(j, "TO");
      if (after_to != 0 && (longer = spaced_word(after_to, "LEVEL")) != 0) {
        type = L::UP_TO_LEVEL;
      }
    } else if (word == "BIND") {
      if ((longer = spaced_word(j, "TO")) != 0) {
        type = L::BIND_TO;
      }
    } else if (word == "WITH") {
      if ((longer = spaced_word(j, "ORDINALITY")) != 0) {
        type = L::WITH_ORDINALITY;
      }
    }
    if (longer != 0) {
      return walk(i, longer) ? longer : 0;
    }
    return j;
  }

  // INTEGER_VALUE, DECIMAL_VALUE, DOUBLE_VALUE or DIGIT_IDENTIFIER: the longest, and of equal
  // lengths the one the grammar lists first.
  std::size_t number(std::size_t i, std::int32_t& type) const {
    const std::size_t digits_end = skip(i, DIGIT);
    std::size_t best = digits_end;
    type = L::INTEGER_VALUE;
    const auto consider = [&](std::size_t end, std::int32_t kind) {
      if (end > best || (end == best && kind < type)) {
        best = end;
        type = kind;
      }
    };
    const std::size_t name_end = skip(i + 1, IDENT_PART);
    if (name_end - i >= 2) {
      consider(name_end, L::DIGIT_IDENTIFIER);
    }
    std::size_t mantissa_end = digits_end;
    if (at(digits_end) == '.') {
      mantissa_end = skip(digits_end + 1, DIGIT);
      consider(mantissa_end, L::DECIMAL_VALUE);
    }
    if (at(mantissa_end) == 'E') {
      std::size_t p = mantissa_end + 1;
      p += at(p) == '+' || at(p) == '-';
      if (is(p, DIGIT)) {
        consider(skip(p, DIGIT), L::DOUBLE_VALUE);
      }
    }
    return best;
  }

  static constexpr std::pair<std::string_view, std::int32_t> kAtKeywords[] = {
      {"@BIND_KEYSET", L::BIND_KEYSET},
      {"@bind_keyset", L::BIND_KEYSET},
      {"@EVAL_AS_LITERAL", L::EVAL_AS_LITERAL},
      {"@eval_as_literal", L::EVAL_AS_LITERAL},
  };
  static constexpr std::pair<std::string_view, std::int32_t> kJdbcPaths[] = {
      {"CATALOGS", L::JDBC_CATALOGS},
      {"SCHEMAS", L::JDBC_SCHEMAS},
      {"TABLES", L::JDBC_TABLES},
      {"COLUMNS", L::JDBC_COLUMNS},
  };

  const unsigned char* s_;
  std::size_t n_;
  Sink& out_;
  const KeywordTable& keywords_;
  SqlBodyWatch watch_;
  std::size_t extra_ = 0;      // continuation bytes so far: code point = byte - extra_
  std::uint32_t line_ = 1;     // line of the next character
  std::size_t line_start_ = 0; // code point that begins that line
};

} // namespace

namespace {

struct RecordSink {
  std::vector<ScannedToken>& tokens;
  void start(std::size_t bytes) {
    tokens.clear();
    tokens.reserve(bytes / 4 + 8);
  }
  void add(const ScannedToken& token) { tokens.push_back(token); }
};

} // namespace

bool scan_tokens(std::string_view text, std::vector<ScannedToken>& tokens) {
  RecordSink sink{tokens};
  return Scanner<RecordSink>(text, sink).run();
}

void set_token_scanner_enabled(bool enabled) {
  g_scanner_enabled.store(enabled, std::memory_order_relaxed);
}

bool token_scanner_enabled() {
  return g_scanner_enabled.load(std::memory_order_relaxed);
}

// ---- Utf8CharStream ----

Utf8CharStream::Utf8CharStream(std::string text) : text_(std::move(text)) {
  if (std::string_view(text_).starts_with(kByteOrderMark)) {
    text_.erase(0, kByteOrderMark.size()); // as the runtime's stream does
  }
  code_points_ = 0;
  for (const char c : text_) {
    code_points_ += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }
  ascii_ = code_points_ == text_.size();
}

void Utf8CharStream::index_code_points() {
  if (ascii_ || !byte_of_.empty()) {
    return;
  }
  byte_of_.reserve(code_points_ + 1);
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
      byte_of_.push_back(static_cast<std::uint32_t>(i));
    }
  }
  byte_of_.push_back(static_cast<std::uint32_t>(text_.size()));
}

std::size_t Utf8CharStream::byte_of(std::size_t index) {
  if (ascii_) {
    return index;
  }
  index_code_points();
  return byte_of_[index];
}

void Utf8CharStream::consume() {
  if (position_ >= code_points_) {
    throw antlr4::IllegalStateException("cannot consume EOF");
  }
  ++position_;
}

size_t Utf8CharStream::LA(ssize_t i) {
  if (i == 0) {
    return 0; // undefined
  }
  auto at = static_cast<ssize_t>(position_);
  if (i < 0) {
    ++i; // LA(-1) is the character before the current one
    if (at + i - 1 < 0) {
      return antlr4::IntStream::EOF;
    }
  }
  at += i - 1;
  if (at >= static_cast<ssize_t>(code_points_)) {
    return antlr4::IntStream::EOF;
  }
  const std::size_t begin = byte_of(static_cast<std::size_t>(at));
  const auto* s = reinterpret_cast<const unsigned char*>(text_.data()) + begin;
  if (s[0] < 0x80) {
    return s[0];
  }
  const std::size_t len = s[0] >= 0xF0 ? 4 : s[0] >= 0xE0 ? 3 : 2;
  std::size_t value = s[0] & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) {
    value = (value << 6) | (s[k] & 0x3F);
  }
  return value;
}

void Utf8CharStream::seek(size_t index) {
  position_ = std::min(index, code_points_);
}

size_t Utf8CharStream::size() {
  return code_points_;
}

std::string Utf8CharStream::getSourceName() const {
  return antlr4::IntStream::UNKNOWN_SOURCE_NAME;
}

std::string Utf8CharStream::getText(const antlr4::misc::Interval& interval) {
  if (interval.a < 0 || interval.b < 0) {
    return {};
  }
  const auto start = static_cast<std::size_t>(interval.a);
  if (start >= code_points_) {
    return {};
  }
  const std::size_t stop = std::min(static_cast<std::size_t>(interval.b), code_points_ - 1);
  // The runtime's stream computes the length in unsigned arithmetic: a stop more than one before
  // the start reads to the end of the text.
  const std::size_t count = stop - start + 1;
  const std::size_t end = count > code_points_ - start ? code_points_ : start + count;
  const std::size_t begin = byte_of(start);
  return text_.substr(begin, byte_of(end) - begin);
}

// ---- the token source over the scanner's tokens ----

namespace {

// Storage for the runtime tokens of one scan. A parse makes one small token per few bytes of
// text; taking them from blocks that a per-thread pool hands out again spares a malloc and a free
// per token, and spares repeated parses fresh pages. The blocks are mapped apart from the heap, so
// those of a long text go back to the system when its parse is done. The storage lives until both
// its source is gone and the last of its tokens is deleted, in whichever order the two happen.
class TokenArena {
public:
  static constexpr std::size_t BLOCK_BYTES = std::size_t{64} << 10;
  // Kept per thread at most: enough for the texts of most requests; the blocks of a long text go
  // back to the system.
  static constexpr std::size_t POOL_BYTES = std::size_t{256} << 10;
  // Each token is preceded by a pointer to its arena, padded to keep the token aligned.
  static constexpr std::size_t HEADER = alignof(std::max_align_t);

  void* allocate(std::size_t bytes) {
    const std::size_t need = (HEADER + bytes + HEADER - 1) / HEADER * HEADER;
    if (need > BLOCK_BYTES) {
      throw std::bad_alloc();
    }
    if (blocks_.empty() || used_ + need > BLOCK_BYTES) {
      blocks_.push_back(take_block());
      used_ = 0;
    }
    unsigned char* at = blocks_.back() + used_;
    used_ += need;
    ++live_;
    *reinterpret_cast<TokenArena**>(at) = this;
    return at + HEADER;
  }

  static void release(void* token) {
    TokenArena* arena =
        *reinterpret_cast<TokenArena**>(static_cast<unsigned char*>(token) - HEADER);
    if (--arena->live_ == 0 && !arena->owned_) {
      delete arena;
    }
  }

  // The source is done with the arena: it goes once its last token is deleted.
  void disown() {
    owned_ = false;
    if (live_ == 0) {
      delete this;
    }
  }

  ~TokenArena() {
    for (unsigned char* block : blocks_) {
      give_block(block);
    }
  }

private:
  class Pool {
  public:
    unsigned char* take() {
      if (free_.empty()) {
        return static_cast<unsigned char*>(quelm::map_pages(BLOCK_BYTES));
      }
      unsigned char* block = free_.back();
      free_.pop_back();
      return block;
    }
    void give(unsigned char* block) {
      if (free_.size() * BLOCK_BYTES < POOL_BYTES) {
        free_.push_back(block);
      } else {
        quelm::unmap_pages(block, BLOCK_BYTES);
      }
    }
    ~Pool() {
      for (unsigned char* block : free_) {
        quelm::unmap_pages(block, BLOCK_BYTES);
      }
      pool_gone = true;
    }

  private:
    std::vector<unsigned char*> free_;
  };

  // Set when the thread's pool is destroyed at thread exit: tokens that outlive it (held by
  // objects destroyed later) take and give their blocks without it.
  static inline thread_local bool pool_gone = false;

  static Pool& pool() {
    thread_local Pool pool;
    return pool;
  }
  static unsigned char* take_block() {
    unsigned char* block =
        pool_gone ? static_cast<unsigned char*>(quelm::map_pages(BLOCK_BYTES)) : pool().take();
    quelm::observe_mapped_block(static_cast<std::ptrdiff_t>(BLOCK_BYTES));
    return block;
  }
  static void give_block(unsigned char* block) {
    quelm::observe_mapped_block(-static_cast<std::ptrdiff_t>(BLOCK_BYTES));
    if (pool_gone) {
      quelm::unmap_pages(block, BLOCK_BYTES);
    } else {
      pool().give(block);
    }
  }

  std::vector<unsigned char*> blocks_;
  std::size_t used_ = 0;
  std::size_t live_ = 0;
  bool owned_ = true;
};

// A runtime token kept in a TokenArena; deleting it (through the token stream that owns it)
// hands its place back to the arena.
class ArenaToken final : public antlr4::CommonToken {
public:
  // A token of a scanned text, its fields written in place: the runtime's constructor would ask
  // the source for the position through two virtual calls, and its setters are virtual too.
  ArenaToken(std::pair<antlr4::TokenSource*, antlr4::CharStream*> source, const ScannedToken& t)
      : antlr4::CommonToken(t.runtime_type()) {
    _source = source;
    _channel = t.channel;
    _start = t.start;
    _stop = t.runtime_stop();
    _line = t.line;
    _charPositionInLine = t.column;
  }

  static void* operator new(std::size_t bytes, TokenArena& arena) { return arena.allocate(bytes); }
  // Only called when a constructor throws.
  static void operator delete(void* token, TokenArena& /*arena*/) { TokenArena::release(token); }
  static void operator delete(void* token) { TokenArena::release(token); }
};

} // namespace

bool is_scanned_token(const antlr4::Token& token) {
  return typeid(token) == typeid(ArenaToken);
}

// The token stream of a scanned text. The scanner hands every token to it up front, so the
// stream never asks its source for more (the source answers EOF to anyone who does).
class ScannedTokenStream final : public antlr4::CommonTokenStream {
public:
  explicit ScannedTokenStream(antlr4::TokenSource* source) : antlr4::CommonTokenStream(source) {}

  void reserve(std::size_t tokens) { _tokens.reserve(tokens); }
  void take(std::unique_ptr<antlr4::CommonToken> token) {
    token->setTokenIndex(_tokens.size());
    _tokens.push_back(std::move(token));
  }
  void complete() { _fetchedEOF = true; }
};

class ScannedTokenSource final : public antlr4::TokenSource {
public:
  // The stream holds a copy of `text`.
  explicit ScannedTokenSource(std::string_view text)
      : stream_(std::string(text)), arena_(new TokenArena) {}
  ScannedTokenSource(const ScannedTokenSource&) = delete;
  ScannedTokenSource& operator=(const ScannedTokenSource&) = delete;
  ~ScannedTokenSource() override { arena_->disown(); }

  // Scans `text` (the one given to the constructor) into `into`; false when the scanner declines
  // it.
  bool scan(std::string_view text, ScannedTokenStream& into) {
    into_ = &into;
    const bool done = Scanner<ScannedTokenSource>(text, *this).run();
    into_ = nullptr;
    if (done) {
      into.complete();
    }
    return done;
  }

  // The scanner's sink: each record becomes its runtime token at once, so no records are kept.
  void start(std::size_t bytes) { into_->reserve(bytes / 4 + 8); }
  void add(const ScannedToken& token) {
    if (token.type == ScannedToken::END_OF_INPUT) {
      end_ = token;
    }
    into_->take(make(token));
  }

  // Every token went to the stream; past the end a lexer answers EOF again.
  std::unique_ptr<antlr4::Token> nextToken() override { return make(end_); }

  size_t getLine() const override { return pending_.line; }
  size_t getCharPositionInLine() override { return pending_.column; }
  antlr4::CharStream* getInputStream() override { return &stream_; }
  std::string getSourceName() override { return stream_.getSourceName(); }
  antlr4::TokenFactory<antlr4::CommonToken>* getTokenFactory() override {
    return antlr4::CommonTokenFactory::DEFAULT.get();
  }

private:
  std::unique_ptr<antlr4::CommonToken> make(const ScannedToken& t) {
    // The text is read from the stream when asked for, as for the generated lexer's tokens.
    pending_ = t; // what the source's line and column getters report
    return std::unique_ptr<antlr4::CommonToken>(new (*arena_) ArenaToken(
        std::pair<antlr4::TokenSource*, antlr4::CharStream*>(this, &stream_), t));
  }

  Utf8CharStream stream_;
  TokenArena* arena_;
  ScannedTokenStream* into_ = nullptr;
  ScannedToken pending_;
  ScannedToken end_;
};

std::unique_ptr<antlr4::Token> SqlBodyLexer::nextToken() {
  if (body_next_) {
    body_next_ = false;
    if (auto body = body_token()) {
      return body;
    }
  }
  auto token = QuelmLexer::nextToken();
  if (token->getType() != antlr4::Token::EOF &&
      watch_.feed(static_cast<std::int32_t>(token->getType()), token->getText())) {
    body_next_ = true;
  }
  return token;
}

std::unique_ptr<antlr4::Token> SqlBodyLexer::body_token() {
  antlr4::CharStream* input = getInputStream();
  const std::size_t start = input->index();
  const std::size_t size = input->size();
  if (start >= size) {
    return nullptr;
  }
  // The body is read from a window that doubles until it holds the closing ")", so that many
  // bodies in a long text do not each copy the rest of it. A ")" found in a window is the one the
  // whole text gives: every token before it ends inside the window.
  std::string rest;
  std::size_t length = std::string_view::npos;
  for (std::size_t window = 4096;; window *= 2) {
    const std::size_t stop = std::min(size, start + window);
    rest = input->getText(antlr4::misc::Interval(start, stop - 1));
    length = watch_.length(rest);
    if (length != std::string_view::npos || stop == size) {
      break;
    }
  }
  if (length == std::string_view::npos || length == 0) {
    return nullptr;
  }
  const std::size_t first_line = getLine();
  const std::size_t first_column = getCharPositionInLine();
  std::size_t code_points = 0;
  std::size_t line = first_line;
  std::size_t column = first_column;
  for (std::size_t k = 0; k < length; ++k) {
    const auto c = static_cast<unsigned char>(rest[k]);
    if ((c & 0xC0) == 0x80) {
      continue;
    }
    ++code_points;
    if (c == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  auto token = getTokenFactory()->create({this, input}, QuelmLexer::UNRECOGNIZED, "",
                                         antlr4::Token::DEFAULT_CHANNEL, start,
                                         start + code_points - 1, first_line, first_column);
  input->seek(start + code_points);
  setLine(line);
  setCharPositionInLine(column);
  return token;
}

TokenFeed::TokenFeed(std::string_view text) {
  if (token_scanner_enabled()) {
    auto source = std::make_unique<ScannedTokenSource>(text);
    auto stream = std::make_unique<ScannedTokenStream>(source.get());
    if (source->scan(text, *stream)) {
      scanned_ = std::move(source);
      stream_ = std::move(stream);
      return;
    }
  }
  input_ = std::make_unique<antlr4::ANTLRInputStream>(std::string(text));
  lexer_ = std::make_unique<SqlBodyLexer>(input_.get());
  stream_ = std::make_unique<antlr4::CommonTokenStream>(lexer_.get());
}

TokenFeed::~TokenFeed() {
  // The stream owns the tokens, which refer to their source and its input.
  stream_.reset();
  scanned_.reset();
  lexer_.reset();
  input_.reset();
}

} // namespace quelm
