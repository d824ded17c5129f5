/*
 * Decides, token by token, when a "(" opens text that Quelm's own lexing should not split, and
 * measures that text. SqlBodyWatch::feed recognises the opening and records its kind; length then
 * passes the text after the "(" to the JSON scan here or to one of two process-wide reader
 * callbacks. With no callback set the answer is npos, so length must follow a feed that returned
 * true.
 */
#include "sql_body.h"

#include "QuelmLexer.h"

namespace quelm {

namespace {

// Constant initialisation puts the null in place before any dynamic initialiser runs, so a reader
// set during load is not overwritten.
constinit std::atomic<SqlBodyReader> g_reader{nullptr};
constinit std::atomic<SqlBlockReader> g_block_reader{nullptr};

bool is_word(std::string_view text) {
  if (text.empty()) {
    return false;
  }
  for (const char c : text) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

} // namespace

void set_sql_body_reader(SqlBodyReader reader) {
  g_reader.store(reader, std::memory_order_release);
}

std::size_t sql_body_length(std::string_view dialect, std::string_view rest) {
  // Loaded once, so the null test and the call use the same pointer even if another thread sets a
  // reader in between.
  const SqlBodyReader reader = g_reader.load(std::memory_order_acquire);
  return reader == nullptr ? std::string_view::npos : reader(dialect, rest);
}

void set_sql_block_reader(SqlBlockReader reader) {
  g_block_reader.store(reader, std::memory_order_release);
}

std::size_t sql_block_length(std::string_view rest) {
  const SqlBlockReader reader = g_block_reader.load(std::memory_order_acquire);
  return reader == nullptr ? std::string_view::npos : reader(rest);
}

std::size_t json_payload_length(std::string_view rest) {
  const std::size_t n = rest.size();
  std::size_t depth = 0;
  bool escaped_quote = false;
  for (std::size_t i = 0; i < n;) {
    const char c = rest[i];
    const char next = i + 1 < n ? rest[i + 1] : '\0';
    if (c == '"') {
      std::size_t j = i + 1;
      while (j < n && rest[j] != '"') {
        if (rest[j] == '\\') {
          escaped_quote = escaped_quote || (j + 1 < n && rest[j + 1] == '"');
          // Skipping the escaped byte may carry j past n, which the check after the loop treats as
          // an unclosed string.
          j += 2;
        } else {
          ++j;
        }
      }
      if (j >= n) {
        return std::string_view::npos;
      }
      i = j + 1;
      continue;
    }
    if (c == '\'' || c == '`' || (c == '-' && next == '-') || (c == '/' && next == '*')) {
      return std::string_view::npos;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (depth == 0) {
        // For "a\"b") the quote at 3 is skipped, the string closes at 5 and the result is 6; "ab")
        // gives npos.
        return escaped_quote ? i : std::string_view::npos;
      }
      --depth;
    }
    ++i;
  }
  return std::string_view::npos;
}

bool SqlBodyWatch::feed(std::int32_t type, std::string_view text) {
  using L = QuelmLexer;
  if (type == L::WS) {
    return false;
  }
  const Step step = step_;
  // Any non-blank token that does not continue the sequence thus resets it.
  step_ = type == L::IMPLEMENTED ? Step::IMPLEMENTED : Step::NONE;
  bool body = false;
  switch (step) {
  case Step::IMPLEMENTED:
    if (type == L::AS) {
      step_ = Step::AS;
    }
    break;
  case Step::AS:
    // The dialect is a name or a word the lexer knows as a keyword; the reader judges the word.
    if (is_word(text)) {
      dialect_.assign(text);
      step_ = Step::DIALECT;
    }
    break;
  case Step::DIALECT:
    if (type == L::SQL) {
      step_ = Step::SQL;
    }
    break;
  case Step::SQL:
    body = type == L::LEFT_PAREN;
    break;
  case Step::NONE:
    break;
  }
  const std::int32_t before = last_;
  last_ = type;
  bool block = false;
  bool json = false;
  if (type == L::LEFT_PAREN) {
    // SQL also precedes a UDF body's "(", so without this test the body would count as a block and
    // go to the wrong reader.
    if (!body) {
      block = before == L::BIND_SQL || before == L::SQL || (before == L::QUERY && !sql_or_.empty());
      json = before == L::JSON;
      if (before == L::BIND_SQL_OR) {
        // The depth before the increment: opened at 0, the entry is popped when a ")" brings
        // depth_ back to 0, while an inner QUERY(...) only returns to 1.
        sql_or_.push_back(depth_);
      }
    }
    ++depth_;
  } else if (type == L::RIGHT_PAREN && depth_ > 0) {
    --depth_;
    if (!sql_or_.empty() && sql_or_.back() == depth_) {
      sql_or_.pop_back();
    }
  }
  if (body || block || json) {
    block_ = block;
    json_ = json;
    return true;
  }
  return false;
}

std::size_t SqlBodyWatch::length(std::string_view rest) const {
  if (json_) {
    return json_payload_length(rest);
  }
  return block_ ? sql_block_length(rest) : sql_body_length(dialect_, rest);
}

} // namespace quelm
