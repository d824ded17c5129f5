#include "components/orchestrator/metaprogramming.h"

#include <cctype>

#include "shared/exceptions.h"

namespace tarnvale::orchestrator {

namespace {

// Whether `marker` (lower case, without "@") starts at `at` as an instruction: followed by
// optional blanks and "(".
bool instruction_at(std::string_view text, std::size_t at, std::string_view marker) {
  if (at + marker.size() > text.size())
    return false;
  for (std::size_t i = 0; i < marker.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != marker[i])
      return false;
  std::size_t j = at + marker.size();
  while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j])))
    ++j;
  return j < text.size() && text[j] == '(';
}

bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Calls `visit(i)` for every position of the text outside single-quoted, double-quoted and
// backtick stretches and outside comments; stops when it returns true.
template <class Visit> bool scan_outside_quotes(std::string_view text, Visit visit) {
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quote) {
      if (c == quote)
        quote = 0;
      continue;
    }
    if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      while (i < text.size() && text[i] != '\n')
        ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? text.size() : end + 1;
    } else if (visit(i)) {
      return true;
    }
  }
  return false;
}

// Markers outside quoted stretches and comments.
bool has_marker(std::string_view text, bool only_eval_as_text) {
  return scan_outside_quotes(text, [&](std::size_t i) {
    if (text[i] != '@')
      return false;
    return instruction_at(text, i + 1, "eval_as_text") ||
           (!only_eval_as_text && instruction_at(text, i + 1, "eval_as_literal"));
  });
}

// The keyword CONST as a word, followed by a name and ":=": the opening of a CONST block.
bool has_const_block(std::string_view text) {
  static constexpr std::string_view kKeyword = "const";
  return scan_outside_quotes(text, [&](std::size_t i) {
    if (i + kKeyword.size() > text.size() || (i > 0 && is_word_char(text[i - 1])))
      return false;
    for (std::size_t k = 0; k < kKeyword.size(); ++k)
      if (std::tolower(static_cast<unsigned char>(text[i + k])) != kKeyword[k])
        return false;
    std::size_t j = i + kKeyword.size();
    if (j >= text.size() || !std::isspace(static_cast<unsigned char>(text[j])))
      return false;
    while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j])))
      ++j;
    const std::size_t name_start = j;
    if (j < text.size() && (text[j] == '"' || text[j] == '`')) {
      const std::size_t close = text.find(text[j], j + 1);
      if (close == std::string_view::npos)
        return false;
      j = close + 1;
    } else {
      while (j < text.size() && is_word_char(text[j]))
        ++j;
    }
    if (j == name_start)
      return false;
    while (j < text.size() && std::isspace(static_cast<unsigned char>(text[j])))
      ++j;
    return text.substr(j, 2) == ":=";
  });
}

} // namespace

bool query_has_metaprogramming(std::string_view query) {
  return has_marker(query, false);
}

bool query_contains_eval_as_text(std::string_view query) {
  return has_marker(query, true);
}

bool query_has_const_block(std::string_view query) {
  return has_const_block(query);
}

std::pair<std::string, value::Value> replace_metaprogramming_instructions(std::string_view query) {
  if (query_has_metaprogramming(query))
    throw shared::ApplicationException(
        "METAPROGRAMMING-EXPANDER-NOT-AVAILABLE",
        "The request uses metaprogramming instructions (@eval_as_text, @eval_as_literal), whose "
        "expander this build does not provide");
  // The constants of a CONST block are the expander's to evaluate too; compiling without them
  // would fail later on each use with a misleading missing-feature error.
  if (query_has_const_block(query))
    throw shared::ApplicationException(
        "METAPROGRAMMING-EXPANDER-NOT-AVAILABLE",
        "The request's CONST block needs the metaprogramming expander to evaluate its constants, "
        "which this build does not provide");
  return {std::string(query), value::Value::dict()};
}

} // namespace tarnvale::orchestrator
