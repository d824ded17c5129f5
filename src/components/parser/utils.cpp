#include "components/parser/utils.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "libs/antlr/sql_body.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "shared/query_mode.h"
#include "shared/regex.h"
#include "shared/tracing.h"
#include "shared/udf_dialects.h"
#include "sqltree/tokenizer.h"
#include "value/unicode.h"

namespace tarnvale::parser {

const shared::ContextVar<std::optional<shared::LanguageEnum>> cv_raw_sql_language{
    "cv_raw_sql_language", std::nullopt};

namespace {

// How the running request's back end writes its tokens; null when no back end is known.
const sqltree::TokenizerSettings* raw_sql_tokenizer() {
  const std::optional<shared::LanguageEnum> language = cv_raw_sql_language.get();
  return language ? shared::sql_tokenizer_settings(*language) : nullptr;
}

// Whether the back end's quoting may read the block otherwise than the quoting the SQL languages
// share: only a form that quoting gives a meaning of its own can make the two part (a backslash
// where it escapes, an escape string E'...', a "#" comment, a dollar-quoted string, a
// double-quoted string). A block without one reads alike both ways and keeps Quelm's tokens, as
// it always had. A block comment that nests in the back end's quoting is told apart by
// nests_comment.
bool reads_otherwise(std::string_view block, const sqltree::TokenizerSettings& settings) {
  const bool backslash = settings.backslash_escapes || settings.identifier_backslash_escapes;
  const bool double_quoted_text = settings.string_quotes.find('"') != std::string::npos;
  for (std::size_t k = 0; k < block.size(); ++k) {
    const char c = block[k];
    const bool escape_string =
        c == '\'' && settings.escape_strings && k > 0 &&
        (block[k - 1] == 'E' || block[k - 1] == 'e') &&
        (k < 2 || !(std::isalnum(static_cast<unsigned char>(block[k - 2])) || block[k - 2] == '_'));
    if ((c == '\\' && backslash) || escape_string || (c == '#' && settings.hash_comments) ||
        (c == '$' && settings.dollar_strings) || (c == '"' && double_quoted_text))
      return true;
  }
  return false;
}

// A back end's quoting with block comments that end at their first "*/", as the quoting the SQL
// languages share ends them.
const sqltree::TokenizerSettings& unnested_comments(const sqltree::TokenizerSettings& settings) {
  static const std::vector<std::pair<const sqltree::TokenizerSettings*, sqltree::TokenizerSettings>>
      copies = [] {
        std::vector<std::pair<const sqltree::TokenizerSettings*, sqltree::TokenizerSettings>> out;
        for (const shared::LanguageEnum language : shared::UDF_SQL_DIALECTS) {
          const sqltree::TokenizerSettings* own = shared::sql_tokenizer_settings(language);
          out.emplace_back(own, *own);
          out.back().second.nested_comments = false;
        }
        return out;
      }();
  for (const auto& [own, copy] : copies)
    if (own == &settings)
      return copy;
  return settings;
}

// Whether a block comment of the block, read to its ")" at `length` in a back end where block
// comments nest (/* a /* b */ ) */), ends elsewhere when it ends at its first "*/": the block then
// ends elsewhere too.
bool nests_comment(std::string_view rest, std::size_t length,
                   const sqltree::TokenizerSettings& settings) {
  if (!settings.nested_comments)
    return false;
  const std::size_t open = rest.substr(0, length).find("/*");
  if (open == std::string_view::npos ||
      rest.substr(0, length).find("/*", open + 2) == std::string_view::npos)
    return false;
  return sqltree::closing_paren(rest.substr(0, length + 1), unnested_comments(settings)) != length;
}

// The length of the raw SQL block that starts `rest`, where the back end's quoting reads it
// otherwise than Quelm's; npos where the two read it alike, where no back end is known and where
// that quoting cannot read it to its ")".
std::size_t raw_sql_block_length(std::string_view rest) {
  const sqltree::TokenizerSettings* settings = raw_sql_tokenizer();
  if (settings == nullptr)
    return std::string_view::npos;
  const std::size_t length = sqltree::closing_paren(rest, *settings);
  if (length == std::string_view::npos || (!reads_otherwise(rest.substr(0, length), *settings) &&
                                           !nests_comment(rest, length, *settings)))
    return std::string_view::npos;
  return length;
}

// Set at load, before any request is read: the lexers and the cleaning below then read a UDF's
// body and a raw SQL block alike, in its dialect's quoting.
[[maybe_unused]] const bool kSqlBodyReaderSet = [] {
  quelm::set_sql_body_reader(&shared::udf_sql_body_length);
  quelm::set_sql_block_reader(&raw_sql_block_length);
  return true;
}();

constexpr std::string_view kPlaceholderPrefix = "__PRESERVED__";
// TABLE(...) names a table in the back end's catalogue, whose names may be case-sensitive: its
// text keeps the case it is written in, as a raw block's does.
constexpr std::string_view kRawContentFunctions[] = {"CSV", "TSV", "JSON", "SQL", "TABLE"};

std::string placeholder(std::size_t number) {
  return std::string(kPlaceholderPrefix) + std::to_string(number) + "__";
}

// A placeholder that cleaning itself wrote: its byte offset in the text, its length and the
// preserved piece it stands for. Cleaning keeps these positions beside the text instead of
// searching for placeholder-shaped text afterwards, so that text the user wrote in the same
// shape (in a comment, a literal or a bare identifier) is never taken for a placeholder.
struct Mark {
  std::size_t offset;
  std::size_t length;
  std::size_t piece;
};

// A text with the placeholders cleaning wrote into it, in ascending offset order.
struct MarkedText {
  std::string text;
  std::vector<Mark> marks;
};

// A piece set aside: comments and literals hold no placeholders, raw-content calls may hold the
// placeholders of pieces set aside before them.
using Pieces = std::vector<MarkedText>;

void push_placeholder(MarkedText& out, std::size_t piece) {
  const std::string ph = placeholder(piece);
  out.marks.push_back({out.text.size(), ph.size(), piece});
  out.text += ph;
}

// Appends `in.text[from, to)` with the marks it holds; no mark straddles either bound.
void append_range(MarkedText& out, const MarkedText& in, std::size_t from, std::size_t to,
                  std::size_t& next_mark) {
  const std::size_t shift = out.text.size();
  while (next_mark < in.marks.size() && in.marks[next_mark].offset < to) {
    Mark m = in.marks[next_mark++];
    m.offset = m.offset - from + shift;
    out.marks.push_back(m);
  }
  out.text.append(in.text, from, to - from);
}

// End (exclusive) of a literal opened by `quote` at `open`: a doubled quote stands for itself.
std::size_t quoted_end(std::string_view q, std::size_t open, char quote) {
  std::size_t j = open + 1;
  while (j < q.size()) {
    if (q[j] == quote) {
      if (j + 1 < q.size() && q[j + 1] == quote) {
        j += 2;
        continue;
      }
      return j + 1;
    }
    ++j;
  }
  return q.size();
}

std::string regex_escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
          static_cast<unsigned char>(c) >= 0x80))
      out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The bytes that may open a comment or a quoted stretch; shield copies the runs between them
// whole.
constexpr std::array<bool, 256> kShieldStops = [] {
  std::array<bool, 256> stops{};
  for (const unsigned char c : std::string_view("-/\"`'()"))
    stops[c] = true;
  return stops;
}();

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '@';
}

bool blank_char(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The word that ends at `at` after `min_blanks` or more blanks; moves `at` to its start.
std::optional<std::string_view> word_before(std::string_view q, std::size_t& at,
                                            std::size_t min_blanks) {
  std::size_t end = at;
  while (end > 0 && blank_char(q[end - 1]))
    --end;
  if (at - end < min_blanks)
    return std::nullopt;
  std::size_t start = end;
  while (start > 0 && name_char(q[start - 1]))
    --start;
  if (start == end)
    return std::nullopt;
  at = start;
  return q.substr(start, end - start);
}

// Whether the word is the upper-case keyword in any case.
bool is(std::optional<std::string_view> word, std::string_view upper) {
  if (!word || word->size() != upper.size())
    return false;
  for (std::size_t k = 0; k < upper.size(); ++k)
    if (((*word)[k] & ~0x20) != upper[k])
      return false;
  return true;
}

// The dialect word when the "(" at `open` opens a UDF's SQL body: IMPLEMENTED AS <dialect> SQL
// before it, in any case, with only blanks between, as the lexers' SqlBodyWatch takes it.
std::optional<std::string_view> sql_body_dialect(std::string_view q, std::size_t open) {
  std::size_t at = open;
  auto word_before = [&](std::size_t min_blanks) { return parser::word_before(q, at, min_blanks); };
  if (!is(word_before(0), "SQL"))
    return std::nullopt;
  const std::optional<std::string_view> dialect = word_before(1);
  if (!dialect || !is(word_before(1), "AS") || !is(word_before(1), "IMPLEMENTED"))
    return std::nullopt;
  return dialect;
}

// The tokens of a raw SQL block's text in the back end's quoting, or none when that quoting does
// not read it.
std::optional<std::vector<sqltree::Token>>
block_tokens(std::string_view text, const sqltree::TokenizerSettings& settings) {
  try {
    return sqltree::tokenize(text, settings);
  } catch (const sqltree::SqlParseError&) {
    return std::nullopt;
  }
}

bool literal_token(const sqltree::Token& token, std::string_view text) {
  using T = sqltree::TokenType;
  switch (token.type) {
  case T::STRING:
  case T::NATIONAL_STRING:
  case T::BYTE_STRING:
  case T::HEX_STRING:
  case T::BIT_STRING:
    return true;
  case T::QUOTED_IDENTIFIER:
    // A back-quoted name is set aside as Quelm's own reading sets it aside; a double-quoted one
    // is cleaned like the words around it.
    return text[token.offset] == '`';
  default:
    return false;
  }
}

// The end (just past its ")") of the inline payload whose "(" stands at `open`, read as the
// request's lexer reads it: a parenthesis inside a complete quoted text, quoted name or comment
// is no partner, while a quote or "/*" left open is one character like any other. Read any other
// way, a lone apostrophe or a ")" in a JSON string would end the payload elsewhere than the parse
// does, and its text would be upper-cased with the words around it. npos when it never closes.
std::size_t inline_payload_end(std::string_view q, std::size_t open) {
  const std::size_t n = q.size();
  std::size_t depth = 0;
  std::size_t i = open;
  while (i < n) {
    const char c = q[i];
    if (c == '\'' || c == '"' || c == '`') {
      std::size_t j = i + 1;
      while (j < n && !(q[j] == c && (j + 1 == n || q[j + 1] != c)))
        j += q[j] == c ? 2 : 1;
      i = j < n ? j + 1 : i + 1;
    } else if (c == '-' && i + 1 < n && q[i + 1] == '-') {
      const std::size_t eol = q.find('\n', i + 2);
      i = eol == std::string_view::npos ? n : eol + 1;
    } else if (c == '/' && i + 1 < n && q[i + 1] == '*') {
      const std::size_t close = q.find("*/", i + 2);
      i = close == std::string_view::npos ? i + 1 : close + 2;
    } else {
      if (c == '(')
        ++depth;
      else if (c == ')' && --depth == 0)
        return i + 1;
      ++i;
    }
  }
  return std::string_view::npos;
}

// `blocks`, when given, gets the offset of each raw SQL block read in the back end's quoting.
MarkedText shield(std::string_view q, Pieces& pieces, std::vector<std::size_t>* blocks = nullptr) {
  MarkedText out;
  out.text.reserve(q.size());
  // Where the last piece set aside ends in `q`: a word before a "(" that starts before it stands
  // in a comment or a literal, where the lexers see no word.
  std::size_t piece_end = 0;
  auto push_preserved = [&](std::string_view text) {
    pieces.push_back({std::string(text), {}});
    push_placeholder(out, pieces.size() - 1);
    piece_end = static_cast<std::size_t>(text.data() + text.size() - q.data());
  };
  // The block's literals and comments in the back end's quoting are set aside, each on its own;
  // the rest is cleaned as Quelm's reading would clean it. False when the quoting does not read it.
  const sqltree::TokenizerSettings* raw_sql = raw_sql_tokenizer();
  auto shield_block = [&](std::string_view block) {
    const std::optional<std::vector<sqltree::Token>> tokens = block_tokens(block, *raw_sql);
    if (!tokens)
      return false;
    std::size_t from = 0;
    auto gap_to = [&](std::size_t to) {
      const std::string_view gap = block.substr(from, to - from);
      if (std::all_of(gap.begin(), gap.end(), blank_char))
        out.text.append(gap);
      else
        push_preserved(gap);
    };
    for (const sqltree::Token& token : *tokens) {
      if (token.type == sqltree::TokenType::END)
        break;
      gap_to(token.offset);
      const std::string_view text = block.substr(token.offset, token.end - token.offset);
      if (literal_token(token, block))
        push_preserved(text);
      else
        out.text.append(text);
      from = token.end;
    }
    gap_to(block.size());
    return true;
  };
  // Parentheses open, and the depth outside each open BIND_SQL_OR(, whose QUERY(...) items are
  // blocks: followed as the lexers' SqlBodyWatch follows them.
  std::size_t depth = 0;
  std::vector<std::size_t> sql_or;
  const std::size_t n = q.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = q[i];
    if (c == '-' && i + 1 < n && q[i + 1] == '-') {
      std::size_t j = i + 2;
      while (j < n && q[j] != '\r' && q[j] != '\n')
        ++j;
      push_preserved(q.substr(i, j - i));
      i = j;
    } else if (c == '/' && i + 1 < n && q[i + 1] == '*') {
      const std::size_t close = q.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? n : close + 2;
      push_preserved(q.substr(i, end - i));
      i = end;
    } else if (c == '"') {
      // A quoted name is cleaned like the text around it, but "--" or "/*" inside it opens no
      // comment.
      const std::size_t end = quoted_end(q, i, c);
      out.text.append(q.substr(i, end - i));
      i = end;
    } else if (c == '`' || c == '\'') {
      const std::size_t end = quoted_end(q, i, c);
      push_preserved(q.substr(i, end - i));
      i = end;
    } else if (const std::optional<std::string_view> dialect =
                   c == '(' ? sql_body_dialect(q, i) : std::nullopt) {
      // A UDF body is its dialect's text: set aside whole, its literals keep their quoting.
      const std::size_t length = quelm::sql_body_length(*dialect, q.substr(i + 1));
      if (length == std::string_view::npos) {
        out.text.push_back(c);
        ++depth;
        ++i;
      } else {
        push_preserved(q.substr(i, length + 2));
        i += length + 2;
      }
    } else if (c == '(') {
      std::size_t at = i;
      std::optional<std::string_view> word = word_before(q, at, 0);
      if (at < piece_end)
        word.reset();
      const bool payload = is(word, "CSV") || is(word, "TSV") || is(word, "JSON");
      // A JSON payload whose strings escape a quote is read as the lexers read it, as JSON.
      const std::size_t json_length =
          is(word, "JSON") ? quelm::json_payload_length(q.substr(i + 1)) : std::string_view::npos;
      const std::size_t payload_end = json_length != std::string_view::npos ? i + json_length + 2
                                      : payload ? inline_payload_end(q, i)
                                                : std::string_view::npos;
      const bool block = raw_sql != nullptr && (is(word, "BIND_SQL") || is(word, "SQL") ||
                                                (is(word, "QUERY") && !sql_or.empty()));
      const std::size_t length =
          block ? raw_sql_block_length(q.substr(i + 1)) : std::string_view::npos;
      if (payload_end != std::string_view::npos) {
        push_preserved(q.substr(i, payload_end - i));
        i = payload_end;
      } else if (length != std::string_view::npos && length > 0 &&
                 shield_block(q.substr(i, length + 2))) {
        if (blocks)
          blocks->push_back(i);
        i += length + 2;
      } else {
        if (is(word, "BIND_SQL_OR"))
          sql_or.push_back(depth);
        out.text.push_back(c);
        ++depth;
        ++i;
      }
    } else if (c == ')') {
      if (depth > 0) {
        --depth;
        if (!sql_or.empty() && sql_or.back() == depth)
          sql_or.pop_back();
      }
      out.text.push_back(c);
      ++i;
    } else {
      std::size_t j = i + 1;
      while (j < n && !kShieldStops[static_cast<unsigned char>(q[j])])
        ++j;
      out.text.append(q.substr(i, j - i));
      i = j;
    }
  }
  return out;
}

// For each opening parenthesis, the position just after its balancing one (-1 when none), found
// with one stack pass; the same answer as find_matching_paren for every opening.
std::vector<long> matching_parens(std::string_view s) {
  std::vector<long> close(s.size(), -1);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') {
      open.push_back(i);
    } else if (s[i] == ')' && !open.empty()) {
      close[open.back()] = static_cast<long>(i) + 1;
      open.pop_back();
    }
  }
  return close;
}

// As matching_parens, with a parenthesis inside a double-quoted name no partner: such a name may
// hold a ")" that does not end the call around it.
std::vector<long> matching_parens_outside_names(std::string_view s) {
  std::vector<long> close(s.size(), -1);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"') {
      i = quoted_end(s, i, '"') - 1;
    } else if (s[i] == '(') {
      open.push_back(i);
    } else if (s[i] == ')' && !open.empty()) {
      close[open.back()] = static_cast<long>(i) + 1;
      open.pop_back();
    }
  }
  return close;
}

// Sets every balanced call of `func_name` aside behind a placeholder, left to right. The text is
// read as it stood before the pass: a set-aside call is balanced and placeholders hold no
// parenthesis, so every later parenthesis keeps its partner. The look-behind of a match that
// starts right after a set-aside call would see the last character of that call's placeholder,
// an underscore, and so rejects it.
shared::Regex call_pattern(std::string_view func_name) {
  return shared::Regex("(?<![A-Z0-9_])" + regex_escape(func_name) + "\\s*\\(",
                       shared::Regex::IGNORECASE);
}

// A call found: where its name starts and where its "(" stands.
struct CallAt {
  std::size_t start;
  std::size_t open;
};

bool ascii_word_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Where the "(" of a call of `upper_name` that starts at `i` stands, or npos.
std::size_t ascii_call_open_at(std::string_view text, std::size_t i, std::string_view upper_name) {
  auto blank = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); };
  const std::size_t n = text.size();
  if (i + upper_name.size() > n || (i > 0 && ascii_word_char(text[i - 1])))
    return std::string_view::npos;
  for (std::size_t k = 0; k < upper_name.size(); ++k)
    if (ascii_upper(text[i + k]) != upper_name[k])
      return std::string_view::npos;
  std::size_t j = i + upper_name.size();
  while (j < n && blank(text[j]))
    ++j;
  return j < n && text[j] == '(' ? j : std::string_view::npos;
}

// The first match of call_pattern(upper_name) at or after `pos` in a text of ASCII only, without
// the pattern's engine: there its look-behind class, case folding and blanks are the ASCII ones.
std::optional<CallAt> find_ascii_call(std::string_view text, std::size_t pos,
                                      std::string_view upper_name) {
  for (std::size_t i = pos; i + upper_name.size() <= text.size(); ++i)
    if (ascii_upper(text[i]) == upper_name.front())
      if (const std::size_t open = ascii_call_open_at(text, i, upper_name);
          open != std::string_view::npos)
        return CallAt{i, open};
  return std::nullopt;
}

// `find(text, pos)`: the first call at or after `pos`. With `keep_name` only the parenthesised
// part is set aside and the name is cleaned with the text around it, so that a keyword written in
// lower case (sql(...), csv(...)) still reads as the keyword.
template <class Find>
MarkedText preserve_calls(const MarkedText& in, const Find& find, Pieces& pieces,
                          bool keep_name = false, bool names_quoted = false) {
  std::vector<long> close_of;
  MarkedText out;
  std::size_t copied = 0;
  std::size_t next_mark = 0;
  std::size_t pos = 0;
  std::size_t last_end = std::string::npos;
  while (true) {
    const std::optional<CallAt> m = find(std::string_view(in.text), pos);
    if (!m)
      break;
    const std::size_t start = m->start;
    if (start == last_end) {
      pos = start + 1;
      continue;
    }
    if (close_of.empty())
      close_of = names_quoted ? matching_parens_outside_names(in.text) : matching_parens(in.text);
    const long close = close_of[m->open];
    if (close == -1) {
      pos = start + 1;
      continue;
    }
    const auto end = static_cast<std::size_t>(close);
    const std::size_t from = keep_name ? m->open : start;
    append_range(out, in, copied, from, next_mark);
    MarkedText piece;
    append_range(piece, in, from, end, next_mark);
    pieces.push_back(std::move(piece));
    push_placeholder(out, pieces.size() - 1);
    copied = end;
    last_end = end;
    pos = end;
  }
  if (copied == 0)
    return in;
  append_range(out, in, copied, in.text.size(), next_mark);
  return out;
}

const shared::Regex (&raw_content_call_patterns())[std::size(kRawContentFunctions)] {
  static const shared::Regex patterns[] = {
      call_pattern(kRawContentFunctions[0]), call_pattern(kRawContentFunctions[1]),
      call_pattern(kRawContentFunctions[2]), call_pattern(kRawContentFunctions[3]),
      call_pattern(kRawContentFunctions[4])};
  return patterns;
}

std::optional<CallAt> regex_call(const shared::Regex& pattern, std::string_view text,
                                 std::size_t pos) {
  const auto m = pattern.search(text, pos);
  if (!m)
    return std::nullopt;
  return CallAt{m->start(), m->end() - 1};
}

// The first call of `upper_name` at or after `pos`: without the pattern's engine in a text of ASCII
// only, with `pattern` otherwise.
std::optional<CallAt> find_call(std::string_view text, std::size_t pos, std::string_view upper_name,
                                const shared::Regex& pattern, bool ascii) {
  return ascii ? find_ascii_call(text, pos, upper_name) : regex_call(pattern, text, pos);
}

// The parenthesised blocks of the QUERY(...) items of every BIND_SQL_OR(...) call are SQL as the
// user wrote it, set aside like the raw-content calls. The word QUERY itself is cleaned like any
// keyword, and only there is it followed by a raw block: elsewhere it is a name.
MarkedText preserve_sql_or_queries(MarkedText text, bool ascii, Pieces& pieces) {
  static constexpr std::string_view kSqlOr = "BIND_SQL_OR";
  static constexpr std::string_view kQuery = "QUERY";
  static const shared::Regex sql_or_pattern = call_pattern(kSqlOr);
  static const shared::Regex query_pattern = call_pattern(kQuery);
  // The stretches between the parentheses of the BIND_SQL_OR calls, in the text as it stands
  // before the pass, which is the text preserve_calls reads.
  std::vector<std::pair<std::size_t, std::size_t>> inside;
  std::vector<long> close_of;
  for (std::size_t pos = 0;;) {
    const std::optional<CallAt> m = find_call(text.text, pos, kSqlOr, sql_or_pattern, ascii);
    if (!m)
      break;
    if (close_of.empty())
      close_of = matching_parens(text.text);
    const long close = close_of[m->open];
    if (close == -1) {
      pos = m->start + 1;
      continue;
    }
    inside.emplace_back(m->open + 1, static_cast<std::size_t>(close) - 1);
    pos = m->open + 1;
  }
  if (inside.empty())
    return text;
  return preserve_calls(
      text,
      [&](std::string_view t, std::size_t pos) -> std::optional<CallAt> {
        while (true) {
          const std::optional<CallAt> m = find_call(t, pos, kQuery, query_pattern, ascii);
          if (!m)
            return std::nullopt;
          for (const auto& [from, to] : inside)
            if (m->start >= from && m->start < to)
              return CallAt{m->open, m->open};
          pos = m->start + 1;
        }
      },
      pieces);
}

// Drops the parentheses that directly wrap the rest of a set-aside "(...)" table source, as the
// text around it loses them: TABLE((t)) names t.
void drop_wrapping_parens(MarkedText& piece) {
  while (piece.text.size() >= 4 && piece.text[1] == '(') {
    const std::vector<long> close_of = matching_parens_outside_names(piece.text);
    if (close_of[1] != static_cast<long>(piece.text.size()) - 1)
      return;
    piece.text.erase(piece.text.size() - 2, 1);
    piece.text.erase(1, 1);
    for (Mark& m : piece.marks)
      --m.offset;
  }
}

// Whether the call starting at `start` stands right after the keyword FROM (blanks and set-aside
// comments between): TABLE(...) is a table source there, while elsewhere it may be a call whose
// argument is an expression and must be read as one.
bool follows_from_keyword(std::string_view text, std::size_t start) {
  std::size_t end = start;
  while (true) {
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1])))
      --end;
    const std::string_view before = text.substr(0, end);
    if (!before.ends_with("__"))
      break;
    const std::size_t digits = before.find_last_not_of("0123456789", end - 3);
    if (digits == std::string_view::npos || digits + 1 == end - 2 ||
        !before.substr(0, digits + 1).ends_with(kPlaceholderPrefix))
      break;
    end = digits + 1 - kPlaceholderPrefix.size();
  }
  if (end < 4 || (end > 4 && ascii_word_char(text[end - 5])))
    return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (ascii_upper(text[end - 4 + i]) != "FROM"[i])
      return false;
  return true;
}

// Sets the raw-content calls aside in turn. A text of ASCII only (most) is searched without the
// patterns, whose case folding and blanks reach outside ASCII.
MarkedText preserve_raw_content_calls(MarkedText text, bool ascii, Pieces& pieces) {
  static_assert(std::size(kRawContentFunctions) <= 8);
  // The functions called anywhere in an ASCII text, found in one pass. A later pass finds no call
  // that the text did not hold: a set-aside call leaves a placeholder, and the look-behind rejects
  // a match that starts right after one.
  unsigned called = 0;
  if (ascii) {
    // By byte, the functions whose name starts with it in either case.
    static constexpr std::array<unsigned char, 256> kStarting = [] {
      std::array<unsigned char, 256> starting{};
      for (std::size_t k = 0; k < std::size(kRawContentFunctions); ++k) {
        const char first = kRawContentFunctions[k].front();
        starting[static_cast<unsigned char>(first)] |= 1U << k;
        starting[static_cast<unsigned char>(first + ('a' - 'A'))] |= 1U << k;
      }
      return starting;
    }();
    const std::string_view t = text.text;
    for (std::size_t i = 0; i < t.size(); ++i)
      if (const unsigned starting = kStarting[static_cast<unsigned char>(t[i])])
        for (std::size_t k = 0; k < std::size(kRawContentFunctions); ++k)
          if ((starting & (1U << k)) &&
              ascii_call_open_at(t, i, kRawContentFunctions[k]) != std::string_view::npos)
            called |= 1U << k;
  }
  for (std::size_t k = 0; k < std::size(kRawContentFunctions); ++k) {
    if (ascii && !(called & (1U << k)))
      continue;
    const bool source_only = kRawContentFunctions[k] == "TABLE";
    const auto find = [&](std::string_view t, std::size_t pos) {
      while (true) {
        const std::optional<CallAt> m = ascii ? find_ascii_call(t, pos, kRawContentFunctions[k])
                                              : regex_call(raw_content_call_patterns()[k], t, pos);
        if (!m || !source_only || follows_from_keyword(t, m->start))
          return m;
        pos = m->start + 1;
      }
    };
    const std::size_t before = pieces.size();
    text = preserve_calls(text, find, pieces, true, source_only);
    if (source_only)
      for (std::size_t p = before; p < pieces.size(); ++p)
        drop_wrapping_parens(pieces[p]);
  }
  return preserve_sql_or_queries(std::move(text), ascii, pieces);
}

// Upper-cases `text` into `out`. Inside a double-quoted name only the ASCII letters are
// upper-cased: the lexer needs no more, and a full mapping cannot be undone by lower-casing
// (ß becomes SS, ς becomes Σ), so a row field named outside ASCII would lose its spelling.
void append_upper(std::string& out, std::string_view text) {
  if (std::none_of(text.begin(), text.end(), [](char c) { return c & 0x80; })) {
    for (char c : text)
      out.push_back(ascii_upper(c));
    return;
  }
  std::size_t from = 0;
  for (std::size_t open = text.find('"'); open != std::string_view::npos;
       open = text.find('"', from)) {
    out += value::str_upper(text.substr(from, open - from));
    const std::size_t end = quoted_end(text, open, '"');
    for (char c : text.substr(open, end - open))
      out.push_back(ascii_upper(c));
    from = end;
  }
  out += value::str_upper(text.substr(from));
}

// Upper-cases the text between placeholders; placeholders are upper case already.
MarkedText upper_outside_marks(const MarkedText& in) {
  MarkedText out;
  out.text.reserve(in.text.size());
  std::size_t from = 0;
  for (const Mark& m : in.marks) {
    append_upper(out.text, std::string_view(in.text).substr(from, m.offset - from));
    out.marks.push_back({out.text.size(), m.length, m.piece});
    out.text.append(in.text, m.offset, m.length);
    from = m.offset + m.length;
  }
  append_upper(out.text, std::string_view(in.text).substr(from));
  return out;
}

// Marks the parentheses of every pair that directly wraps another pair.
std::vector<bool> redundant_parens(std::string_view s) {
  const std::vector<long> close_of = matching_parens(s);
  std::vector<bool> removed(s.size(), false);
  for (std::size_t open = 0; open + 1 < s.size(); ++open) {
    if (close_of[open] == -1 || s[open + 1] != '(' || close_of[open + 1] == -1)
      continue;
    const auto close = static_cast<std::size_t>(close_of[open]) - 1;
    if (static_cast<std::size_t>(close_of[open + 1]) == close) {
      removed[open] = true;
      removed[close] = true;
    }
  }
  return removed;
}

MarkedText collapse_outside_marks(const MarkedText& in) {
  const std::vector<bool> removed = redundant_parens(in.text);
  MarkedText out;
  out.text.reserve(in.text.size());
  std::size_t next_mark = 0;
  for (std::size_t i = 0; i < in.text.size(); ++i) {
    if (next_mark < in.marks.size() && in.marks[next_mark].offset == i) {
      out.marks.push_back({out.text.size(), in.marks[next_mark].length, in.marks[next_mark].piece});
      ++next_mark;
    }
    if (!removed[i])
      out.text.push_back(in.text[i]);
  }
  return out;
}

// Writes the text with every placeholder replaced by its piece, each piece written once. Pieces
// nest at most one level per raw-content function, so the recursion stays shallow.
void restore_into(std::string& out, const MarkedText& text, const Pieces& pieces) {
  std::size_t from = 0;
  for (const Mark& m : text.marks) {
    out.append(text.text, from, m.offset - from);
    restore_into(out, pieces[m.piece], pieces);
    from = m.offset + m.length;
  }
  out.append(text.text, from, std::string::npos);
}

} // namespace

namespace detail {

std::string shield_comments_and_quoted_literals(std::string_view query,
                                                std::vector<std::string>& preserved) {
  Pieces pieces(preserved.size());
  MarkedText out = shield(query, pieces);
  for (std::size_t k = preserved.size(); k < pieces.size(); ++k)
    preserved.push_back(std::move(pieces[k].text));
  return std::move(out.text);
}

std::string preserve_function_content(std::string_view query, std::string_view func_name,
                                      std::vector<std::string>& preserved) {
  Pieces pieces(preserved.size());
  const shared::Regex pattern = call_pattern(func_name);
  MarkedText out = preserve_calls(
      {std::string(query), {}},
      [&](std::string_view t, std::size_t pos) { return regex_call(pattern, t, pos); }, pieces);
  for (std::size_t k = preserved.size(); k < pieces.size(); ++k)
    preserved.push_back(std::move(pieces[k].text));
  return std::move(out.text);
}

} // namespace detail

namespace {

std::string clean_query_text(std::string_view query) {
  const bool ascii = ascii_only(query);
  Pieces pieces;
  MarkedText text = preserve_raw_content_calls(shield(query, pieces), ascii, pieces);
  // Without "((" no pair directly wraps another.
  const bool nested = text.text.find("((") != std::string::npos;
  text = upper_outside_marks(text);
  if (nested)
    text = collapse_outside_marks(text);
  std::string out;
  out.reserve(query.size() + text.text.size());
  restore_into(out, text, pieces);
  return value::str_strip(out);
}

} // namespace

std::string clean_query(std::string_view query) {
  shared::ScopedSpan span("clean_query");
  // One request's text is cleaned by several steps in turn (the FORMAT test, the BIND_SQL test,
  // the parse): the thread keeps its last cleaning and gives it again for the same text.
  // The raw SQL blocks read in the back end's quoting clean another way for each back end.
  struct LastCleaning {
    bool held = false;
    std::optional<shared::LanguageEnum> language;
    std::string query;
    std::string cleaned;
  };
  thread_local LastCleaning last;
  const std::optional<shared::LanguageEnum> language = cv_raw_sql_language.get();
  if (last.held && last.language == language && last.query == query)
    return last.cleaned;
  std::string cleaned = clean_query_text(query);
  last.held = false; // left unheld if a copy below fails
  last.language = language;
  last.query.assign(query);
  last.cleaned = cleaned;
  last.held = true;
  return cleaned;
}

std::string clean_query_for_parse(std::string_view query) {
  std::string cleaned = clean_query(query);
  // The stripped text starts with no blank, so it is first found where the leading blanks end.
  const std::string stripped = value::str_strip(query);
  const std::size_t lead = stripped.empty() ? query.size() : query.find(stripped);
  if (lead == 0 || lead == std::string_view::npos)
    return cleaned;
  std::string out(query.substr(0, lead));
  out += cleaned;
  return out;
}

std::string set_apart_wrapping_parens(std::string_view query) {
  Pieces pieces;
  MarkedText text = preserve_raw_content_calls(shield(query, pieces), ascii_only(query), pieces);
  const std::vector<bool> wrapping = redundant_parens(text.text);
  MarkedText out;
  out.text.reserve(text.text.size() + 8);
  std::size_t next_mark = 0;
  for (std::size_t i = 0; i < text.text.size(); ++i) {
    if (next_mark < text.marks.size() && text.marks[next_mark].offset == i) {
      out.marks.push_back(
          {out.text.size(), text.marks[next_mark].length, text.marks[next_mark].piece});
      ++next_mark;
    }
    if (wrapping[i] && text.text[i] == ')')
      out.text.push_back(' ');
    out.text.push_back(text.text[i]);
    if (wrapping[i] && text.text[i] == '(')
      out.text.push_back(' ');
  }
  std::string restored;
  restored.reserve(query.size() + out.text.size());
  restore_into(restored, out, pieces);
  return restored;
}

std::optional<BlockReadOtherwise> first_block_read_otherwise(std::string_view query) {
  std::optional<BlockReadOtherwise> first;
  for (const shared::LanguageEnum language : shared::UDF_SQL_DIALECTS) {
    const auto scope =
        shared::scoped_set(cv_raw_sql_language, std::optional<shared::LanguageEnum>(language));
    Pieces pieces;
    std::vector<std::size_t> blocks;
    shield(query, pieces, &blocks);
    if (blocks.empty() || (first && blocks.front() > first->offset))
      continue;
    if (!first || blocks.front() < first->offset)
      first = BlockReadOtherwise{blocks.front(), {}};
    first->languages.push_back(language);
  }
  return first;
}

long find_matching_paren(std::string_view s, long open_pos) {
  long depth = 1;
  long i = open_pos + 1;
  const long n = static_cast<long>(s.size());
  if (i < 0)
    i = 0;
  while (i < n && depth > 0) {
    if (s[i] == '(')
      ++depth;
    else if (s[i] == ')')
      --depth;
    ++i;
  }
  return depth == 0 ? i : -1;
}

std::string collapse_redundant_parens(std::string_view s) {
  const std::vector<bool> removed = redundant_parens(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!removed[i])
      out.push_back(s[i]);
  return out;
}

bool preceded_by_keyword(std::string_view s, long paren_index,
                         const std::set<std::string>& keywords) {
  // Work on code points so that lengths and the word test follow characters, not bytes.
  const std::vector<char32_t> cps = value::decode_utf8(s);
  // Translate the character position: positions given are character positions.
  long j = paren_index - 1;
  if (j >= static_cast<long>(cps.size()))
    j = static_cast<long>(cps.size()) - 1;
  while (j >= 0 && cps[static_cast<std::size_t>(j)] == U' ')
    --j;
  if (j < 0)
    return false;
  for (const std::string& keyword : keywords) {
    const long len = static_cast<long>(value::codepoint_length(keyword));
    if (j < len - 1)
      continue;
    const long begin = j - len + 1;
    const std::u32string piece(cps.begin() + begin, cps.begin() + j + 1);
    if (value::str_upper(value::encode_utf8(piece)) == keyword &&
        (begin == 0 || !value::py_isalnum(cps[static_cast<std::size_t>(begin - 1)])))
      return true;
  }
  return false;
}

// The text utilities below are defined once, in the shared area that the template globals and
// the query-mode detection also read.
namespace {

// The text with each comment outside a quoted part turned into one blank: a comment beside a
// table name is no part of it, and no second word. A comment left open stays, so that the name
// is refused.
std::string without_comments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char quote = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      quote = c == quote ? 0 : quote;
    } else if (c == '"' || c == '`') {
      quote = c;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      const std::size_t end = text.find('\n', i);
      if (end == std::string_view::npos)
        return out + ' ';
      out += ' ';
      i = end;
      continue;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      if (end != std::string_view::npos) {
        out += ' ';
        i = end + 1;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// A part written without quotes is one word: letters, digits and the signs names hold ("_", "$",
// "-" of a BigQuery project, "/" of a namespace), but no blank, bracket, separator, quote or
// operator sign, which no table name holds ("(a)(b)", "a;b", "a+b").
bool is_bare_name_part(std::string_view part) {
  return std::ranges::none_of(part, [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) ||
           std::string_view("()[]{},;'=<>+*!|&^~?\\").find(c) != std::string_view::npos;
  });
}

} // namespace

std::optional<std::vector<std::string>> table_name_parts(std::string_view written) {
  const std::string stripped = value::str_strip(without_comments(written));
  written = stripped;
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (true) {
    std::string part;
    if (i < written.size() && (written[i] == '"' || written[i] == '`')) {
      const char quote = written[i++];
      while (true) {
        if (i >= written.size())
          return std::nullopt;
        if (written[i] == quote && (i + 1 >= written.size() || written[i + 1] != quote))
          break;
        if (written[i] == quote)
          ++i;
        part += written[i++];
      }
      ++i;
    } else {
      while (i < written.size() && written[i] != '.' && written[i] != '"' && written[i] != '`')
        part += written[i++];
      if (!is_bare_name_part(part))
        return std::nullopt;
    }
    if (part.empty())
      return std::nullopt;
    parts.push_back(std::move(part));
    if (i == written.size())
      return parts;
    if (written[i] != '.')
      return std::nullopt;
    ++i;
  }
}

bool holds_several_words(std::string_view written) {
  const std::string uncommented = without_comments(written);
  const std::string_view text = uncommented;
  char quote = 0;
  bool word_seen = false, blank_after_word = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote && i + 1 < text.size() && text[i + 1] == quote)
        ++i;
      else if (c == quote)
        quote = 0;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      blank_after_word = word_seen;
      continue;
    }
    if (blank_after_word)
      return true;
    word_seen = true;
    if (c == '"' || c == '`')
      quote = c;
  }
  return false;
}

std::string name_as_named(std::string_view kept) {
  std::string out;
  out.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    out += kept[i];
    if ((kept[i] == '\'' || kept[i] == '"') && i + 1 < kept.size() && kept[i + 1] == kept[i])
      ++i;
  }
  return out;
}

std::string remove_quotes(std::string_view s) {
  return shared::remove_quotes(value::Value(std::string(s))).as_str();
}

std::string remove_quotes(const value::Value& input_string) {
  return shared::remove_quotes(input_string).as_str();
}

value::Value xml_encode(const value::Value& input) {
  if (input.is_none())
    return input;
  if (input.is_str())
    return value::Value(xml_encode(std::string_view(input.as_str())));
  if (input.is_list()) {
    value::Value out = value::Value::list();
    for (const auto& item : input.items()) {
      if (!item.is_str())
        throw value::TypeError("xml_encode: list elements must be str, not " +
                               std::string(item.type_name()));
      out.items().push_back(value::Value(xml_encode(std::string_view(item.as_str()))));
    }
    return out;
  }
  throw shared::ApplicationException("UNSUPPORTED-TYPE", "Unsupported type: <class '" +
                                                             std::string(input.type_name()) + "'>");
}

std::string strip_sql_comments(std::string_view sql_query) {
  return shared::strip_sql_comments(sql_query);
}

bool ends_in_line_comment(std::string_view text) {
  bool line_comment = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n') {
      line_comment = false;
      ++i;
    } else if (line_comment) {
      ++i;
    } else if (c == '\'' || c == '"' || c == '`') {
      const std::size_t close = text.find(c, i + 1);
      i = close == std::string_view::npos ? text.size() : close + 1;
    } else if (text.compare(i, 2, "/*") == 0) {
      const std::size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
    } else if (text.compare(i, 2, "--") == 0) {
      line_comment = true;
      i += 2;
    } else {
      ++i;
    }
  }
  return line_comment;
}

std::string xml_encode(std::string_view input_string) {
  std::string out;
  out.reserve(input_string.size());
  for (char c : input_string) {
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += "&quot;";
      break;
    default:
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::string> xml_encode(const std::optional<std::string>& input_string) {
  if (!input_string)
    return std::nullopt;
  return xml_encode(std::string_view(*input_string));
}

std::vector<std::string> xml_encode(const std::vector<std::string>& input_strings) {
  std::vector<std::string> out;
  out.reserve(input_strings.size());
  for (const auto& s : input_strings)
    out.push_back(xml_encode(std::string_view(s)));
  return out;
}

std::string remove_enclosing_parentheses(std::string_view s) {
  // Only a pair that truly encloses the whole text is dropped: "(a) + (b)" stays as written.
  while (s.size() > 1 && s.front() == '(' && s.back() == ')' &&
         find_matching_paren(s, 0) == static_cast<long>(s.size()))
    s = s.substr(1, s.size() - 2);
  return std::string(s);
}

std::string remove_format_prefix(std::string_view query) {
  static const shared::Regex prefix("FORMAT\\s*\\(", shared::Regex::IGNORECASE);
  const auto m = prefix.match(query);
  if (!m)
    return std::string(query);
  const long close = find_matching_paren(query, static_cast<long>(m->end()) - 1);
  if (close == -1)
    return std::string(query);
  return value::str_strip(query.substr(static_cast<std::size_t>(close)));
}

bool query_contains_user_bind_sql(std::string_view query) {
  static const shared::Regex bind_sql("\\bBIND_SQL\\s*\\(", shared::Regex::IGNORECASE);
  return bind_sql.contains_match(clean_query(query));
}

bool ascii_only(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80)
      return false;
  return true;
}

} // namespace tarnvale::parser
