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

// Markers outside single-quoted, double-quoted and backtick stretches and outside comments.
bool has_marker(std::string_view text, bool only_eval_as_text) {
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
    } else if (c == '@') {
      if (instruction_at(text, i + 1, "eval_as_text"))
        return true;
      if (!only_eval_as_text && instruction_at(text, i + 1, "eval_as_literal"))
        return true;
    }
  }
  return false;
}

} // namespace

bool query_has_metaprogramming(std::string_view query) {
  return has_marker(query, false);
}

bool query_contains_eval_as_text(std::string_view query) {
  return has_marker(query, true);
}

std::pair<std::string, value::Value> replace_metaprogramming_instructions(std::string_view query) {
  if (query_has_metaprogramming(query))
    throw shared::ApplicationException(
        "METAPROGRAMMING-EXPANDER-NOT-AVAILABLE",
        "The request uses metaprogramming instructions (@eval_as_text, @eval_as_literal), whose "
        "expander this build does not provide");
  return {std::string(query), value::Value::dict()};
}

} // namespace tarnvale::orchestrator
