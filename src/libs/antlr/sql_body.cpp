#include "sql_body.h"

#include "QuelmLexer.h"

namespace quelm {

namespace {

constinit std::atomic<SqlBodyReader> g_reader{nullptr};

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
  const SqlBodyReader reader = g_reader.load(std::memory_order_acquire);
  return reader == nullptr ? std::string_view::npos : reader(dialect, rest);
}

bool SqlBodyWatch::feed(std::int32_t type, std::string_view text) {
  using L = QuelmLexer;
  if (type == L::WS) {
    return false;
  }
  const Step step = step_;
  step_ = type == L::IMPLEMENTED ? Step::IMPLEMENTED : Step::NONE;
  switch (step) {
  case Step::IMPLEMENTED:
    if (type == L::AS) {
      step_ = Step::AS;
    }
    return false;
  case Step::AS:
    // The dialect is a name or a word the lexer knows as a keyword; the reader judges the word.
    if (is_word(text)) {
      dialect_.assign(text);
      step_ = Step::DIALECT;
    }
    return false;
  case Step::DIALECT:
    if (type == L::SQL) {
      step_ = Step::SQL;
    }
    return false;
  case Step::SQL:
    return type == L::LEFT_PAREN;
  case Step::NONE:
    return false;
  }
  return false;
}

} // namespace quelm
