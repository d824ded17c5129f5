#include "components/orchestrator/metaprogramming.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/parser/parser_native.h"
#include "components/translator/rewrites/rewrite_eval_const.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "value/unicode.h"

namespace tarnvale::orchestrator {

namespace {

bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The end of the quoted stretch or comment that opens at `i`, or `i` when none opens there.
std::size_t skip_quoted_or_comment(std::string_view text, std::size_t i) {
  const char c = text[i];
  if (c == '\'' || c == '"' || c == '`') {
    const std::size_t close = text.find(c, i + 1);
    return close == std::string_view::npos ? text.size() : close + 1;
  }
  if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
    const std::size_t end = text.find('\n', i);
    return end == std::string_view::npos ? text.size() : end;
  }
  if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
    const std::size_t end = text.find("*/", i + 2);
    return end == std::string_view::npos ? text.size() : end + 2;
  }
  return i;
}

std::size_t skip_blanks(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    const std::size_t after = skip_quoted_or_comment(text, i);
    if (after == i || text[i] == '\'' || text[i] == '"' || text[i] == '`')
      return i;
    i = after;
  }
  return i;
}

// The "(" of the instruction whose marker (lower case, without "@") starts at `at`, or npos when
// none starts there. Blanks and comments may stand before the parenthesis, as the grammar reads
// them: a comment there must not leave the instruction unexpanded.
std::size_t instruction_open(std::string_view text, std::size_t at, std::string_view marker) {
  if (at + marker.size() > text.size())
    return std::string_view::npos;
  for (std::size_t i = 0; i < marker.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != marker[i])
      return std::string_view::npos;
  const std::size_t j = skip_blanks(text, at + marker.size());
  return j < text.size() && text[j] == '(' ? j : std::string_view::npos;
}

bool instruction_at(std::string_view text, std::size_t at, std::string_view marker) {
  return instruction_open(text, at, marker) != std::string_view::npos;
}

// Calls `visit(i)` for every position of the text outside single-quoted, double-quoted and
// backtick stretches and outside comments; stops when it returns true.
// A quoted stretch and a line comment are skipped with one search for their end each.
template <class Visit> bool scan_outside_quotes(std::string_view text, Visit visit) {
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      const std::size_t close = text.find(c, i + 1);
      if (close == std::string_view::npos)
        return false;
      i = close;
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      const std::size_t end = text.find('\n', i + 2);
      if (end == std::string_view::npos)
        return false;
      i = end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 1;
    } else if (visit(i)) {
      return true;
    }
  }
  return false;
}

// A marker at `i`: @eval_as_text, or @eval_as_literal unless `only_eval_as_text`.
bool marker_at(std::string_view text, std::size_t i, bool only_eval_as_text) {
  return text[i] == '@' && (instruction_at(text, i + 1, "eval_as_text") ||
                            (!only_eval_as_text && instruction_at(text, i + 1, "eval_as_literal")));
}

// Markers outside quoted stretches and comments.
bool has_marker(std::string_view text, bool only_eval_as_text) {
  return scan_outside_quotes(text,
                             [&](std::size_t i) { return marker_at(text, i, only_eval_as_text); });
}

// The keyword CONST as a word at `i`, followed by a name and ":=".
bool const_block_opens_at(std::string_view text, std::size_t i) {
  static constexpr std::string_view kKeyword = "const";
  // Most positions fail at the first letter, tested before anything else.
  if ((text[i] | 0x20) != 'c' || i + kKeyword.size() > text.size() ||
      (i > 0 && is_word_char(text[i - 1])))
    return false;
  for (std::size_t k = 1; k < kKeyword.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(text[i + k])) != kKeyword[k])
      return false;
  // Blanks and comments may stand between the keyword, the name and ":=".
  std::size_t j = skip_blanks(text, i + kKeyword.size());
  if (j == i + kKeyword.size())
    return false;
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
  j = skip_blanks(text, j);
  return text.substr(j, 2) == ":=";
}

// The opening of a CONST block anywhere outside quoted stretches and comments.
bool has_const_block(std::string_view text) {
  return scan_outside_quotes(text, [&](std::size_t i) { return const_block_opens_at(text, i); });
}

} // namespace

ShieldedEvalAsText shield_eval_as_text(std::string_view query) {
  ShieldedEvalAsText out;
  std::vector<std::pair<std::size_t, std::size_t>> spans; // [start, end) of each instruction
  scan_outside_quotes(query, [&](std::size_t i) {
    if (!marker_at(query, i, true) || (!spans.empty() && i < spans.back().second))
      return false;
    std::size_t j = instruction_open(query, i + 1, "eval_as_text");
    int depth = 0;
    for (; j < query.size(); ++j) {
      depth += query[j] == '(' ? 1 : query[j] == ')' ? -1 : 0;
      if (depth == 0)
        break;
    }
    if (j < query.size())
      spans.emplace_back(i, j + 1);
    return false;
  });
  const std::string lowered = value::str_lower(query);
  std::size_t at = 0;
  for (const auto& [start, end] : spans) {
    std::string name;
    for (int n = static_cast<int>(out.instructions.size());; ++n) {
      name = "tv_eval_as_text_" + std::to_string(n) + "_";
      if (lowered.find(name) == std::string::npos)
        break;
    }
    out.text.append(query.substr(at, start - at));
    out.text += name;
    out.instructions.emplace_back(name, std::string(query.substr(start, end - start)));
    at = end;
  }
  out.text.append(query.substr(at));
  return out;
}

std::string restore_eval_as_text(std::string_view formatted, const ShieldedEvalAsText& shielded) {
  std::string out(formatted);
  for (const auto& [name, instruction] : shielded.instructions) {
    const std::string lowered = value::str_lower(out);
    std::string rebuilt;
    std::size_t at = 0;
    for (std::size_t found = lowered.find(name); found != std::string::npos;
         found = lowered.find(name, found + name.size())) {
      rebuilt.append(out, at, found - at);
      rebuilt += instruction;
      at = found + name.size();
    }
    rebuilt.append(out, at);
    out = std::move(rebuilt);
  }
  return out;
}

bool query_has_metaprogramming(std::string_view query) {
  return has_marker(query, false);
}

bool query_contains_eval_as_text(std::string_view query) {
  return has_marker(query, true);
}

bool query_has_const_block(std::string_view query) {
  return has_const_block(query);
}

namespace {

// query_has_metaprogramming(text) || query_has_const_block(text), in one pass.
bool has_marker_or_const_block(std::string_view text) {
  return scan_outside_quotes(text, [&](std::size_t i) {
    return marker_at(text, i, false) || const_block_opens_at(text, i);
  });
}

} // namespace

namespace {

using shared::UserException;
using value::Value;

datamodel::Location location_at(std::string_view text, std::size_t at) {
  std::int64_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at && i < text.size(); ++i)
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  return datamodel::Location{line, static_cast<std::int64_t>(at - line_start)};
}

shared::Locations locations_at(std::string_view text, std::size_t at) {
  return shared::make_locations(std::vector<datamodel::Location>{location_at(text, at)});
}

bool word_at(std::string_view text, std::size_t i, std::string_view upper_word) {
  if (i + upper_word.size() > text.size() || (i > 0 && is_word_char(text[i - 1])))
    return false;
  for (std::size_t k = 0; k < upper_word.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(text[i + k])) != upper_word[k])
      return false;
  return i + upper_word.size() == text.size() || !is_word_char(text[i + upper_word.size()]);
}

// The position of the bracket closing the one opened at `open`, or none.
std::optional<std::size_t> matching_close(std::string_view text, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < text.size();) {
    if (const std::size_t after = skip_quoted_or_comment(text, i); after != i) {
      i = after;
      continue;
    }
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{')
      ++depth;
    else if ((c == ')' || c == ']' || c == '}') && --depth == 0)
      return i;
    ++i;
  }
  return std::nullopt;
}

// The word that begins at `i` (after blanks and comments), in upper case; empty when none does.
std::string next_word_upper(std::string_view text, std::size_t i) {
  const std::size_t start = skip_blanks(text, i);
  std::size_t end = start;
  while (end < text.size() && is_word_char(text[end]))
    ++end;
  std::string out(text.substr(start, end - start));
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Whether the word at `i` opens what follows a CONST block: the rest of its query (SELECT,
// RETURN, WITH, DEFINE, FROM) or a statement of the script that the block stands before. CREATE,
// ALTER and DESC are reserved and never an operand. The statement keywords that may also name a
// constant open a statement only where an operand cannot stand: START before TRANSACTION, and
// USE, DROP, SHOW, DESCRIBE and EXPLAIN before a word that continues no expression.
bool rest_of_request_opens_at(std::string_view text, std::size_t i) {
  static constexpr std::string_view kAlways[] = {"SELECT", "RETURN", "WITH",  "DEFINE",
                                                 "FROM",   "CREATE", "ALTER", "DESC"};
  static constexpr std::string_view kBeforeAWord[] = {"USE",      "DROP",    "SHOW",
                                                      "DESCRIBE", "EXPLAIN", "FORMAT"};
  // Words that continue an expression after an operand.
  static const std::set<std::string, std::less<>> kContinuing = {
      "AND",  "OR",  "IS", "NOT",    "IN",     "LIKE",    "ILIKE",  "BETWEEN", "THEN",    "ELSE",
      "WHEN", "END", "AS", "ESCAPE", "IGNORE", "RESPECT", "FILTER", "OVER",    "COLLATE", "AT"};
  if (!is_word_char(text[i]) || (i > 0 && is_word_char(text[i - 1])))
    return false;
  for (std::string_view word : kAlways)
    if (word_at(text, i, word))
      return true;
  if (word_at(text, i, "START"))
    return next_word_upper(text, i + 5) == "TRANSACTION";
  for (std::string_view word : kBeforeAWord)
    if (word_at(text, i, word)) {
      const std::string next = next_word_upper(text, i + word.size());
      return !next.empty() && !kContinuing.contains(next);
    }
  return false;
}

// Where the value expression of a CONST entry that starts at `from` ends: at a comma, semicolon
// or closing bracket outside brackets, or at the keyword that opens the rest of the request.
std::size_t const_value_end(std::string_view text, std::size_t from) {
  int depth = 0;
  for (std::size_t i = from; i < text.size();) {
    if (const std::size_t after = skip_quoted_or_comment(text, i); after != i) {
      i = after;
      continue;
    }
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}') {
      if (depth == 0)
        return i;
      --depth;
    } else if (depth == 0) {
      if (c == ',' || c == ';')
        return i;
      if (rest_of_request_opens_at(text, i))
        return i;
    }
    ++i;
  }
  return text.size();
}

struct ConstEntry {
  std::string name;
  std::string value;
  std::size_t at; // where the entry starts
};

struct ConstBlock {
  std::size_t begin;
  std::size_t end;
  std::vector<ConstEntry> entries;
};

// The CONST block whose keyword is at `at`, or none when the entries do not have the shape
// name := value (the parser then reports the text as written).
std::optional<ConstBlock> read_const_block(std::string_view text, std::size_t at) {
  ConstBlock block{at, at, {}};
  std::size_t i = at + 5;
  while (true) {
    i = skip_blanks(text, i);
    const std::size_t name_start = i;
    if (i < text.size() && (text[i] == '"' || text[i] == '`')) {
      i = skip_quoted_or_comment(text, i);
    } else {
      while (i < text.size() && is_word_char(text[i]))
        ++i;
    }
    if (i == name_start)
      return block.entries.empty() ? std::nullopt : std::optional<ConstBlock>(block);
    const std::string name(text.substr(name_start, i - name_start));
    i = skip_blanks(text, i);
    if (text.substr(i, 2) != ":=")
      return std::nullopt;
    const std::size_t value_start = i + 2;
    const std::size_t value_end = const_value_end(text, value_start);
    // The value is its tokens, from the first to the last: a comment before or after it is not
    // part of the expression (a line comment pasted into the evaluation would end it early).
    const std::size_t first = skip_blanks(text, value_start);
    std::size_t last = first;
    for (std::size_t k = first; k < value_end;) {
      if (std::isspace(static_cast<unsigned char>(text[k]))) {
        ++k;
        continue;
      }
      const std::size_t after = skip_quoted_or_comment(text, k);
      const bool comment = after != k && text[k] != '\'' && text[k] != '"' && text[k] != '`';
      k = after == k ? k + 1 : std::min(after, value_end);
      if (!comment)
        last = k;
    }
    std::string_view value = first < last ? text.substr(first, last - first) : std::string_view();
    if (value.empty())
      return std::nullopt;
    block.entries.push_back(ConstEntry{name, std::string(value), name_start});
    block.end = value_end;
    if (value_end < text.size() && text[value_end] == ',') {
      block.end = value_end + 1;
      i = value_end + 1;
      const std::size_t next = skip_blanks(text, i);
      // A quoted name opens an entry as a plain one does.
      const bool quoted = next < text.size() && (text[next] == '"' || text[next] == '`');
      if (next >= text.size() ||
          (!quoted && (!is_word_char(text[next]) || rest_of_request_opens_at(text, next))))
        return block;
      continue;
    }
    return block;
  }
}

struct Token {
  std::size_t begin;
  std::size_t end;
};

// The significant tokens of `text` before `until` (blanks and comments left out): a word, a quoted
// stretch or one other character each.
std::vector<Token> tokens_before(std::string_view text, std::size_t until) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < until && i < text.size();) {
    if (std::isspace(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    const std::size_t after = skip_quoted_or_comment(text, i);
    if (after != i) {
      if (text[i] == '\'' || text[i] == '"' || text[i] == '`')
        out.push_back({i, after});
      i = after;
      continue;
    }
    std::size_t end = i + 1;
    if (is_word_char(text[i]))
      while (end < text.size() && is_word_char(text[end]))
        ++end;
    out.push_back({i, end});
    i = end;
  }
  return out;
}

// Whether the CONST block whose keyword is at `at` stands where a query opens, the only place the
// grammar has for it: at the start of a statement (after the start of the text, a semicolon,
// EXPLAIN or EXPLAIN's option block), after the AS of CREATE FEATURE(S), or after the opening
// bracket of a subquery. Anywhere else (after a WITH block, in a select list) the parser would
// refuse it if it were there to read.
bool const_block_opens_a_query(std::string_view text, std::size_t at) {
  const std::vector<Token> tokens = tokens_before(text, at);
  const auto is = [&](std::size_t k, std::string_view word) {
    return word_at(text.substr(0, tokens[k].end), tokens[k].begin, word);
  };
  if (tokens.empty())
    return true;
  const std::size_t last = tokens.size() - 1;
  const char c = text[tokens[last].begin];
  if (c == ';' || c == '(')
    return true;
  if (is(last, "AS") || is(last, "EXPLAIN"))
    return true;
  if (c != ')')
    return false;
  // The closing bracket of an option block: the word before its opening one is EXPLAIN.
  int depth = 0;
  for (std::size_t k = last + 1; k-- > 0;) {
    const char t = text[tokens[k].begin];
    depth += t == ')' ? 1 : t == '(' ? -1 : 0;
    if (depth == 0)
      return k > 0 && is(k - 1, "EXPLAIN");
  }
  return false;
}

std::vector<std::size_t> const_keyword_positions(std::string_view text) {
  std::vector<std::size_t> out;
  scan_outside_quotes(text, [&](std::size_t i) {
    if (const_block_opens_at(text, i))
      out.push_back(i);
    return false;
  });
  return out;
}

struct Instruction {
  std::size_t begin;     // the "@"
  std::size_t arg_begin; // after "("
  std::size_t arg_end;   // the closing ")"
  bool as_text;
};

std::vector<Instruction> instructions_of(std::string_view text) {
  std::vector<Instruction> out;
  std::size_t covered = 0;
  scan_outside_quotes(text, [&](std::size_t i) {
    if (text[i] != '@' || i < covered)
      return false;
    const bool as_text = instruction_at(text, i + 1, "eval_as_text");
    if (!as_text && !instruction_at(text, i + 1, "eval_as_literal"))
      return false;
    const std::size_t open =
        instruction_open(text, i + 1, as_text ? "eval_as_text" : "eval_as_literal");
    const std::optional<std::size_t> close = matching_close(text, open);
    if (!close)
      throw UserException("METAPROGRAMMING-INSTRUCTION-NOT-CLOSED",
                          std::string(as_text ? "@eval_as_text" : "@eval_as_literal") +
                              "( has no closing parenthesis.",
                          locations_at(text, i));
    out.push_back(Instruction{i, open + 1, *close, as_text});
    covered = *close + 1;
    return false;
  });
  return out;
}

// Why an evaluation failed, in the user's terms: a user error of the evaluation's compilation is
// named by its own code and message, not by the nested query that carried it.
std::string cause_message(const std::exception& e) {
  if (const auto* user = dynamic_cast<const UserException*>(&e)) {
    if (user->code == "INTERNAL-NESTED-QUERY-FAILED" && user->extensions.is_dict()) {
      const Value* code = user->extensions.as_dict().find("cause_code");
      const Value* message = user->extensions.as_dict().find("cause_message");
      if (code && code->is_str() && message && message->is_str())
        return code->as_str() + ": " + message->as_str();
    }
    return user->code + ": " + user->message;
  }
  if (const auto* app = dynamic_cast<const shared::ApplicationException*>(&e))
    return app->code + ": " + app->message;
  return e.what();
}

// The compile-memory budget is the request's, not the evaluation's: its error stays its own, at
// the user's text that asked for the evaluation.
void rethrow_memory_budget(const std::exception& e, const std::string& what,
                           shared::Locations location) {
  const auto* user = dynamic_cast<const UserException*>(&e);
  if (user && user->code == "COMPILE-MEMORY-BUDGET-EXCEEDED")
    throw UserException(user->code, "Evaluating " + what + ": " + user->message,
                        std::move(location), user->extensions);
}

// The Quelm literal of an evaluated value. A double keeps its type: written plainly, 0.5 would
// read back as a DECIMAL.
std::string literal_of(const Value& v) {
  if (v.is_float()) {
    const double d = v.as_float();
    if (std::isnan(d))
      return "CAST('NaN' AS DOUBLE)";
    if (std::isinf(d))
      return d > 0 ? "CAST('Infinity' AS DOUBLE)" : "CAST('-Infinity' AS DOUBLE)";
    std::string text = v.repr();
    const std::size_t e = text.find_first_of("eE");
    if (e == std::string::npos)
      return text + "E0";
    std::string exponent = text.substr(e + 1);
    if (exponent.starts_with('+'))
      exponent.erase(0, 1);
    return text.substr(0, e) + "E" + exponent;
  }
  if (v.is_list()) {
    std::string out = "ARRAY[";
    for (std::size_t i = 0; i < v.items().size(); ++i)
      out += (i ? ", " : "") + literal_of(v.items()[i]);
    return out + "]";
  }
  return translator::format_const_value_for_quelm(v);
}

// A field name as the constructor of a row names it: bare when it is a plain word, else quoted.
std::string field_name(const std::string& name) {
  const bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                     });
  if (plain)
    return name;
  std::string out = "\"";
  for (char c : name)
    out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// The Quelm literal of an evaluated value of the type it was evaluated to: a NULL, an empty array,
// the NULL elements of an array, a DECIMAL (from its exact text) and an INTERVAL carry their type,
// which their plain literals would lose; a row is the constructor of its fields; every other value
// reads back as its plain literal does.
std::string typed_literal(const Value& v, const datamodel::TypePtr& type, const Value& text) {
  // A type that no cast can name (an untyped NULL, an array of them) is what the plain literal is.
  if (!type || type->is_unknown() || type->has_unspecified())
    return literal_of(v);
  const std::string type_text = type->serialize(shared::LanguageEnum::QUELM);
  if (v.is_none())
    return "CAST(NULL AS " + type_text + ")";
  if (type->is_row() && v.is_dict()) {
    // The constructor of the row, its fields under the names the value carries.
    const datamodel::RowFields& fields = type->get_row_inner_type();
    const auto entries = v.as_dict().entries();
    if (entries.size() == fields.size()) {
      std::string out = "ROW(";
      for (std::size_t i = 0; i < fields.size(); ++i)
        out += (i ? ", " : "") + typed_literal(entries[i].second, fields[i].field_type, Value()) +
               " AS " + field_name(entries[i].first.str());
      return out + ")";
    }
  }
  if (type->is_array() && v.is_list()) {
    if (v.items().empty())
      return "CAST(ARRAY[] AS " + type_text + ")";
    std::string out = "ARRAY[";
    for (std::size_t i = 0; i < v.items().size(); ++i)
      out += (i ? ", " : "") + typed_literal(v.items()[i], type->get_array_inner_type(), Value());
    return out + "]";
  }
  switch (type->get_family()) {
  case shared::DataTypeEnum::DECIMAL:
    return "CAST(" + literal_of(text.is_str() ? text : Value(v.str())) + " AS " + type_text + ")";
  case shared::DataTypeEnum::INTERVAL:
    return v.is_str() ? "INTERVAL " + literal_of(v) : literal_of(v);
  // The plain literal of a narrower number reads back as a BIGINT or a DOUBLE, and a bit string's
  // as a text.
  case shared::DataTypeEnum::TINYINT:
  case shared::DataTypeEnum::SMALLINT:
  case shared::DataTypeEnum::INT:
  case shared::DataTypeEnum::FLOAT:
  case shared::DataTypeEnum::BITSTRING:
    return "CAST(" + literal_of(v) + " AS " + type_text + ")";
  case shared::DataTypeEnum::JSON:
    return v.is_str() ? "JSON " + literal_of(v) : literal_of(v);
  case shared::DataTypeEnum::BINARY:
    if (v.is_bytes()) {
      static constexpr char kDigits[] = "0123456789ABCDEF";
      std::string out = "X'";
      for (unsigned char b : v.as_bytes()) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
      }
      return out + "'";
    }
    return literal_of(v);
  case shared::DataTypeEnum::TIMESTAMP:
    // A TIMESTAMP literal holds no offset: an instant is read from its text.
    if (v.is_datetime() && v.as_datetime().time.utc_offset_seconds)
      return "CAST(" + literal_of(Value(v.str())) + " AS " + type_text + ")";
    return literal_of(v);
  default:
    return literal_of(v);
  }
}

// The constants evaluated so far, each with its typed literal, in definition order.
struct Constants {
  Value values = Value::dict();
  std::vector<std::pair<std::string, std::string>> literals;
};

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Every word the text could name a constant by, in upper case: each run of word characters and
// each stretch between backticks, in quoted text too. Reading too many only binds a constant the
// expression does not use.
std::set<std::string> words_of(std::string_view text) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '`') {
      const std::size_t close = text.find('`', i + 1);
      const std::size_t end = close == std::string_view::npos ? text.size() : close;
      out.insert(upper_ascii(text.substr(i + 1, end - i - 1)));
      i = end + 1;
    } else if (is_word_char(text[i])) {
      std::size_t end = i;
      while (end < text.size() && is_word_char(text[end]))
        ++end;
      out.insert(upper_ascii(text.substr(i, end - i)));
      i = end;
    } else {
      ++i;
    }
  }
  return out;
}

// Only the constants the expression names are bound (a quoted name, whose spellings are many,
// always): an evaluation carrying every earlier constant of a long block would make the block's
// cost grow with its square.
translator::EvaluatedConstant evaluate(const Constants& constants, const std::string& expression) {
  const std::set<std::string> words = words_of(expression);
  std::vector<std::pair<std::string, std::string>> definitions;
  for (const auto& [name, literal] : constants.literals)
    if (!std::all_of(name.begin(), name.end(), is_word_char) || words.contains(upper_ascii(name)))
      definitions.emplace_back(name, literal);
  return translator::evaluate_constant_expression(definitions, expression);
}

// The text with every instruction replaced by its value; `origin` is where `text` starts in the
// request text, for the locations of errors.
std::string expand_instructions(std::string_view request, std::size_t origin, std::string_view text,
                                const Constants& constants,
                                std::vector<ExpansionSpan>* spans = nullptr) {
  const std::vector<Instruction> found = instructions_of(text);
  if (found.empty())
    return std::string(text);
  std::string out;
  std::size_t copied = 0;
  for (const Instruction& ins : found) {
    out.append(text.substr(copied, ins.begin - copied));
    const std::string inner =
        expand_instructions(request, origin + ins.arg_begin,
                            text.substr(ins.arg_begin, ins.arg_end - ins.arg_begin), constants);
    const char* marker = ins.as_text ? "@eval_as_text" : "@eval_as_literal";
    translator::EvaluatedConstant evaluated;
    try {
      evaluated = evaluate(constants, inner);
    } catch (const std::exception& e) {
      rethrow_memory_budget(e, std::string(marker) + "(" + inner + ")",
                            locations_at(request, origin + ins.begin));
      throw UserException(
          "METAPROGRAMMING-EVALUATION-FAILED",
          std::string(marker) + "(" + inner +
              ") does not evaluate to a constant at compile time: " + cause_message(e),
          locations_at(request, origin + ins.begin));
    }
    const Value& v = evaluated.value;
    const std::size_t expanded_begin = out.size();
    if (ins.as_text)
      out += v.is_str() ? v.as_str() : literal_of(v);
    else {
      // A negative number stays one operand after a minus sign ("x - (-1)").
      std::string literal = typed_literal(v, evaluated.type, evaluated.text);
      if (literal.starts_with('-'))
        literal = "(" + literal + ")";
      // Blanks after the literal, and the instruction's own line breaks, keep what follows where
      // the user wrote it, for the locations of errors.
      const std::string_view written = text.substr(ins.begin, ins.arg_end + 1 - ins.begin);
      const std::size_t length = literal.size();
      for (std::size_t i = 0; i < written.size(); ++i)
        if (written[i] == '\n')
          literal += '\n';
        else if (i >= length)
          literal += ' ';
      out += literal;
    }
    if (spans)
      spans->push_back({.expanded_begin = expanded_begin,
                        .expanded_end = out.size(),
                        .written_begin = ins.begin,
                        .written_end = ins.arg_end + 1});
    copied = ins.arg_end + 1;
  }
  out.append(text.substr(copied));
  return out;
}

// The text reading shows no query opening before the block at `at`: the parser decides. Its
// refusal of the text as written is the request's; a text it reads (a place the reading above
// does not know) keeps the block. Text with @eval_as_text() cannot be read before it is
// expanded: the block is refused at its keyword.
void refuse_misplaced_const_block(std::string_view query, std::size_t at) {
  if (!has_marker(query, true)) {
    const parser::ParseActionsResult parsed = parser::parse_actions(query, parser::ParserOpts{});
    if (parsed.is_failure() && parsed.failure_error().code == "SYNTAX-ERROR")
      throw parsed.failure_error();
    return;
  }
  const datamodel::Location where = location_at(query, at);
  throw UserException("SYNTAX-ERROR",
                      fmt::format("Syntax error at line {}:{} - a CONST block opens its query, "
                                  "before WITH and SELECT (offending symbol: 'CONST')",
                                  where.line.value_or(1), where.column.value_or(0)),
                      locations_at(query, at));
}

} // namespace

shared::Locations eval_as_text_place(std::string_view query) {
  std::optional<std::size_t> found;
  scan_outside_quotes(query, [&](std::size_t i) {
    if (!marker_at(query, i, true))
      return false;
    found = i;
    return true;
  });
  return found ? locations_at(query, *found) : nullptr;
}

std::string const_blocks_in_their_queries(std::string_view query) {
  if (!has_marker_or_const_block(query))
    return std::string(query);
  static constexpr std::string_view kQueryWords[] = {"SELECT", "WITH", "DEFINE", "RETURN"};
  auto opens_query_body = [&](std::size_t i) {
    return std::any_of(std::begin(kQueryWords), std::end(kQueryWords),
                       [&](std::string_view w) { return word_at(query, i, w); });
  };
  std::string out;
  std::size_t copied = 0;
  bool moved = false;
  for (std::size_t at : const_keyword_positions(query)) {
    if (at < copied)
      continue;
    const std::optional<ConstBlock> block = read_const_block(query, at);
    if (!block || !const_block_opens_a_query(query, at) ||
        opens_query_body(skip_blanks(query, block->end)))
      continue;
    // The first place after the block where a query opens; the statements between keep their
    // text. Candidates are the words that open a query body: the first one nearly always is.
    std::optional<std::size_t> into;
    scan_outside_quotes(query, [&](std::size_t i) {
      if (i < block->end || !opens_query_body(i) || !const_block_opens_a_query(query, i))
        return false;
      into = i;
      return true;
    });
    out.append(query.substr(copied, block->begin - copied));
    moved = true;
    if (!into) {
      // No query follows to hold the constants, and no statement after them can use them: the
      // block serves nothing, and the statements read as they do without it.
      copied = block->end;
      continue;
    }
    out.append(query.substr(block->end, *into - block->end));
    out.append(query.substr(block->begin, block->end - block->begin));
    out.push_back(' ');
    copied = *into;
  }
  if (!moved)
    return std::string(query);
  out.append(query.substr(copied));
  // Only a text the parser reads replaces the one written.
  if (parser::parse_actions(out, parser::ParserOpts{}).is_failure())
    return std::string(query);
  return out;
}

std::string answer_as_written(std::string answer, std::string_view read, std::string_view written) {
  static constexpr std::string_view kBanner = "/* Formatting not supported for this query: ";
  const std::size_t note_end = answer.find(" */\n");
  if (read == written || !answer.starts_with(kBanner) || note_end == std::string::npos)
    return answer;
  const std::string note = answer.substr(0, note_end + 4);
  const std::string body = value::str_strip(written);
  return body.starts_with(note) ? body : note + body;
}

std::pair<std::string, value::Value> replace_metaprogramming_instructions(std::string_view query) {
  ExpandedRequest expanded = expand_metaprogramming(query);
  return {std::move(expanded.text), std::move(expanded.values)};
}

ExpandedRequest expand_metaprogramming(std::string_view query) {
  Constants constants;
  if (!has_marker_or_const_block(query))
    return {std::string(query), constants.values, Value::dict(), {}};

  // The CONST blocks go first: an instruction anywhere may use any constant. A block leaves
  // blanks in its place, so that the locations of the rest stay as the user wrote them.
  std::string remaining(query);
  const std::vector<std::size_t> keywords = const_keyword_positions(query);
  // A block the grammar has no place for is refused as the parser refuses it in the text as
  // written (what FORMAT reads), not taken out and evaluated. FORMAT opens a request: a block
  // before it holds constants for no query FORMAT prints.
  for (std::size_t at : keywords)
    if (const std::optional<ConstBlock> block = read_const_block(query, at);
        block && (!const_block_opens_a_query(query, at) ||
                  word_at(query, skip_blanks(query, block->end), "FORMAT"))) {
      refuse_misplaced_const_block(query, at);
      break;
    }
  for (std::size_t at : keywords) {
    std::optional<ConstBlock> block = read_const_block(query, at);
    if (!block)
      continue;
    for (const ConstEntry& entry : block->entries) {
      const std::size_t value_at = query.find(entry.value, entry.at);
      const std::string value_text = expand_instructions(query, value_at, entry.value, constants);
      translator::EvaluatedConstant v;
      try {
        v = evaluate(constants, value_text);
      } catch (const std::exception& e) {
        rethrow_memory_budget(e, "CONST '" + entry.name + "' := " + entry.value,
                              locations_at(query, entry.at));
        throw UserException(
            "CONST-EVALUATION-FAILED",
            "CONST '" + entry.name + "' := " + entry.value +
                " does not evaluate to a constant at compile time: " + cause_message(e),
            locations_at(query, entry.at));
      }
      constants.values.as_dict().set(Value(entry.name), v.value);
      constants.literals.emplace_back(entry.name, typed_literal(v.value, v.type, v.text));
    }
    for (std::size_t i = block->begin; i < block->end; ++i)
      if (remaining[i] != '\n')
        remaining[i] = ' ';
  }
  std::vector<ExpansionSpan> spans;
  std::string expanded = expand_instructions(query, 0, remaining, constants, &spans);
  // Text that an instruction injected is parsed like the rest, but is not expanded again.
  if (has_marker_or_const_block(expanded))
    throw UserException("METAPROGRAMMING-INJECTED-INSTRUCTION",
                        "@eval_as_text() produced a metaprogramming instruction or a CONST block; "
                        "instructions are expanded once and cannot be injected.",
                        locations_at(query, 0));
  Value literals = Value::dict();
  for (const auto& [name, literal] : constants.literals)
    literals.as_dict().set(Value(name), Value(literal));
  return {std::move(expanded), constants.values, std::move(literals), std::move(spans)};
}

std::size_t written_offset(std::size_t at, const std::vector<ExpansionSpan>& spans) {
  std::ptrdiff_t shift = 0;
  for (const ExpansionSpan& span : spans) {
    if (at < span.expanded_begin)
      break;
    // Inside what an instruction expanded to: the instruction itself.
    if (at < span.expanded_end)
      return span.written_begin;
    shift = static_cast<std::ptrdiff_t>(span.written_end) -
            static_cast<std::ptrdiff_t>(span.expanded_end);
  }
  return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) + shift);
}

datamodel::Location written_location(const datamodel::Location& at, std::string_view expanded,
                                     std::string_view written,
                                     const std::vector<ExpansionSpan>& spans) {
  if (spans.empty() || !at.line || !at.column || *at.line < 1 || *at.column < 0)
    return at;
  // The offset of the line's start in the expanded text; a place past its end stays as it is.
  std::size_t offset = 0;
  for (std::int64_t line = 1; line < *at.line; ++line) {
    const std::size_t next = expanded.find('\n', offset);
    if (next == std::string_view::npos)
      return at;
    offset = next + 1;
  }
  return location_at(written, written_offset(offset + static_cast<std::size_t>(*at.column), spans));
}

shared::Locations written_locations(const shared::Locations& at, std::string_view expanded,
                                    std::string_view written,
                                    const std::vector<ExpansionSpan>& spans) {
  if (!at || spans.empty())
    return at;
  std::vector<datamodel::Location> out;
  out.reserve(at->size());
  for (const datamodel::Location& l : *at)
    out.push_back(written_location(l, expanded, written, spans));
  return shared::make_locations(std::move(out));
}

} // namespace tarnvale::orchestrator
