#include "components/translator/utils.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <unordered_map>

#include "QuelmLexer.h"
#include "QuelmParser.h"
#include "components/parser/antlr/CustomQuelmListener.h"
#include "components/parser/utils.h"
#include "libs/antlr/quelm_parse.h"
#include "shared/exceptions.h"
#include "shared/sql_words.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using value::Value;

std::vector<std::pair<datamodel::FunctionSignature, Value>>
generate_signatures(const std::vector<datamodel::SignatureSlot>& slots) {
  return datamodel::generate_signatures(slots);
}

namespace {

constexpr const char* kErrStringNul = "SQL-STRING-NUL-CHARACTER";
constexpr const char* kErrIdentifierEmpty = "SQL-IDENTIFIER-EMPTY";
constexpr const char* kErrIdentifierNul = "SQL-IDENTIFIER-NUL-CHARACTER";

std::string language_label(LanguageEnum language) {
  return std::string(shared::member_name(language));
}

bool is_plain_identifier(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_'))
    return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
      return false;
  return true;
}

// Quelm writes a feature's namespace path bare: plain segments (which may hold "@") joined by ".".
bool is_plain_quelm_name(std::string_view s) {
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    const std::string_view segment = s.substr(start, dot - start);
    if (segment.empty() ||
        !(std::isalpha(static_cast<unsigned char>(segment[0])) || segment[0] == '_'))
      return false;
    for (char c : segment)
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@'))
        return false;
    if (dot == std::string_view::npos)
      return true;
    start = dot + 1;
  }
}

// BIGQUERY reads the same escapes in strings and in quoted names; a raw line break may stand in
// neither.
void append_bigquery_escaped(std::string& out, char c, char quote) {
  switch (c) {
  case '\\':
    out += "\\\\";
    return;
  case '\n':
    out += "\\n";
    return;
  case '\r':
    out += "\\r";
    return;
  case '\t':
    out += "\\t";
    return;
  default:
    break;
  }
  if (c == quote)
    out += '\\';
  out += c;
}

std::string quote_identifier(std::string_view name, LanguageEnum language) {
  if (name.empty())
    throw shared::UserException(kErrIdentifierEmpty,
                                "An empty name cannot be written as an identifier in " +
                                    language_label(language) + ".");
  refuse_nul_in_sql_name(name, language);
  const bool bigquery = language == LanguageEnum::BIGQUERY;
  const char quote = bigquery ? '`' : '"';
  std::string out(1, quote);
  out.reserve(name.size() + 2);
  for (char c : name) {
    if (bigquery) {
      append_bigquery_escaped(out, c, quote);
      continue;
    }
    if (c == quote)
      out += quote;
    out += c;
  }
  out += quote;
  return out;
}

} // namespace

void refuse_nul_in_sql_name(std::string_view name, LanguageEnum language) {
  if (language != LanguageEnum::QUELM && name.find('\0') != std::string_view::npos)
    throw shared::UserException(kErrIdentifierNul,
                                "The name " + value::py_str_repr(name) +
                                    " holds the character U+0000, which no identifier of " +
                                    language_label(language) + " can hold.");
}

void refuse_nul_in_sql_text(std::string_view sql, std::string_view what, LanguageEnum language,
                            shared::Locations location) {
  if (sql.find('\0') == std::string_view::npos)
    return;
  throw shared::UserException(kErrIdentifierNul,
                              std::string(what) +
                                  " holds the character U+0000, which no SQL text of " +
                                  language_label(language) + " can hold.",
                              std::move(location));
}

std::string sql_literal_string(std::string_view text, LanguageEnum language) {
  if (language != LanguageEnum::QUELM && text.find('\0') != std::string_view::npos)
    throw shared::UserException(kErrStringNul,
                                "The text " + value::py_str_repr(text) +
                                    " holds the character U+0000, which no string literal of " +
                                    language_label(language) + " can hold.");
  std::string out;
  out.reserve(text.size());
  const bool bigquery = language == LanguageEnum::BIGQUERY;
  const bool snowflake = language == LanguageEnum::SNOWFLAKE;
  for (char c : text) {
    if (bigquery) {
      append_bigquery_escaped(out, c, '\'');
    } else if (c == '\'') {
      out += "''";
    } else if (c == '\\' && snowflake) {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::string sql_string_literal(std::string_view text, LanguageEnum language) {
  if (language != LanguageEnum::DUCKDB || text.find('\0') == std::string_view::npos)
    return "'" + sql_literal_string(text, language) + "'";
  std::string out = "(";
  std::size_t start = 0;
  while (true) {
    const std::size_t nul = text.find('\0', start);
    const std::string_view piece = text.substr(start, nul - start);
    out += "'" + sql_literal_string(piece, language) + "'";
    if (nul == std::string_view::npos)
      break;
    out += " || CHR(0) || ";
    start = nul + 1;
  }
  return out + ")";
}

std::string sanitize_static_data_in_query(const Value& v, LanguageEnum language) {
  if (v.is_none())
    return "";
  return sql_literal_string(v.is_str() ? v.as_str() : v.str(), language);
}

bool is_reserved_sql_word(std::string_view word) {
  return shared::is_reserved_sql_word(word);
}

bool sql_identifier_needs_quotes(std::string_view name, LanguageEnum language) {
  return !(language == LanguageEnum::QUELM
               ? is_plain_quelm_name(name)
               : is_plain_identifier(name) && !is_reserved_sql_word(name));
}

std::string sql_identifier(std::string_view name, LanguageEnum language,
                           IdentifierQuoting quoting) {
  if (quoting == IdentifierQuoting::WHEN_NEEDED && !sql_identifier_needs_quotes(name, language))
    return std::string(name);
  return quote_identifier(name, language);
}

std::string quelm_identifier_to_flexible_sql(std::string_view name, LanguageEnum language) {
  return sql_identifier(name, language, IdentifierQuoting::WHEN_NEEDED);
}

std::string quelm_identifier_to_clean_sql(std::string_view name, LanguageEnum language) {
  return sql_identifier(name, language, IdentifierQuoting::WHEN_NEEDED);
}

std::string quelm_identifier_to_flexible_sql_wo_quotes(std::string_view name,
                                                       LanguageEnum language) {
  return sql_identifier(name, language, IdentifierQuoting::WHEN_NEEDED);
}

namespace {

// The keywords the grammar also reads as names (START, VALUE, ...), read once from the parser's
// rule for them.
const std::vector<bool>& keywords_read_as_names() {
  static const std::vector<bool> names = [] {
    antlr4::ANTLRInputStream input("");
    QuelmLexer lexer(&input);
    antlr4::CommonTokenStream tokens(&lexer);
    QuelmParser parser(&tokens);
    const antlr4::atn::ATN& atn = parser.getATN();
    const antlr4::misc::IntervalSet set =
        atn.nextTokens(atn.ruleToStartState[QuelmParser::RuleSafeIdentifierKeywords]);
    std::vector<bool> out(parser.getVocabulary().getMaxTokenType() + 1, false);
    for (std::size_t type = 0; type < out.size(); ++type)
      out[type] = set.contains(type);
    return out;
  }();
  return names;
}

bool lexes_bare_in_quelm(std::string_view name);

// Whether Quelm reads the name, bare, as this one name: one identifier token, or a keyword the
// grammar also takes as a name; a built-in constant's name (E, PI) is refused as a bare name.
// Each thread keeps the answers it found (the formatter asks for every name it prints).
bool reads_bare_in_quelm(std::string_view name) {
  thread_local std::unordered_map<std::string, bool> known;
  if (auto it = known.find(std::string(name)); it != known.end())
    return it->second;
  if (known.size() > 4096)
    known.clear();
  const bool bare = lexes_bare_in_quelm(name);
  known.emplace(std::string(name), bare);
  return bare;
}

namespace {

// Whether the text, upper-cased, lexes as exactly one token the grammar reads as a name: an
// identifier, a keyword taken as a name and, where asked, one that starts with a digit.
bool lexes_as_one_name_token(std::string_view text, bool digit_start) {
  std::vector<quelm::LexedToken> tokens;
  try {
    tokens = quelm::lex_all(value::str_upper(text));
  } catch (const std::exception&) {
    return false;
  }
  const std::vector<bool>& keywords = keywords_read_as_names();
  std::size_t seen = 0;
  for (const quelm::LexedToken& t : tokens) {
    if (t.channel != 0 || t.type == antlr4::Token::EOF)
      continue;
    const bool name_token = t.type == QuelmLexer::IDENTIFIER ||
                            (digit_start && t.type == QuelmLexer::DIGIT_IDENTIFIER) ||
                            (t.type < keywords.size() && keywords[t.type]);
    if (++seen > 1 || !name_token)
      return false;
  }
  return seen == 1;
}

} // namespace

bool lexes_bare_in_quelm(std::string_view name) {
  if (!is_plain_identifier(name) ||
      parser::_PARAMETERLESS_RESERVED_FEATURE_NAMES().contains(value::str_upper(name)))
    return false;
  return lexes_as_one_name_token(name, false);
}

// Whether a part of a dotted name (between its dots and colons) reads bare as one name token:
// an identifier, one that starts with a digit, or a keyword the grammar takes as a name. A
// built-in constant's name is a name there.
bool part_lexes_bare_in_quelm(std::string_view part) {
  if (part.empty() || !std::all_of(part.begin(), part.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '@';
      }))
    return false;
  return lexes_as_one_name_token(part, true);
}

// Whether a dotted name reads bare as itself: every part does. Written bare, TV.A/B.X would be a
// division and TV.SELECT.X refused.
bool dotted_name_reads_bare_in_quelm(std::string_view name) {
  thread_local std::unordered_map<std::string, bool> known;
  if (auto it = known.find(std::string(name)); it != known.end())
    return it->second;
  if (known.size() > 4096)
    known.clear();
  bool bare = true;
  for (std::size_t start = 0; bare;) {
    const std::size_t end = name.find_first_of(".:", start);
    bare = part_lexes_bare_in_quelm(name.substr(start, end - start));
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  known.emplace(std::string(name), bare);
  return bare;
}

} // namespace

std::string sql_comment_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A database that takes the SQL as a C string would read only the text before a NUL: an
    // unclosed comment, the whole query lost. It is shown as the two characters \0.
    if (text[i] == '\0') {
      out += "\\0";
      continue;
    }
    out += text[i];
    if (i + 1 < text.size() &&
        ((text[i] == '*' && text[i + 1] == '/') || (text[i] == '/' && text[i + 1] == '*')))
      out += ' ';
  }
  return out;
}

std::string quelm_quoted_name_text(std::string_view name) {
  std::string out = "\"";
  for (std::size_t i = 0; i < name.size(); ++i) {
    out += name[i];
    if (name[i] == '\'' && i + 1 < name.size() && name[i + 1] == '\'')
      ++i;
  }
  return out + "\"";
}

std::string quelm_name_as_named(std::string_view kept) {
  return parser::name_as_named(kept);
}

std::optional<std::vector<std::string>> table_name_parts(std::string_view written) {
  return parser::table_name_parts(written);
}

std::optional<std::string> sql_table_name(std::string_view written, LanguageEnum language) {
  const std::optional<std::vector<std::string>> parts = table_name_parts(written);
  if (!parts)
    return std::nullopt;
  std::string out;
  for (const std::string& part : *parts)
    out += (out.empty() ? "" : ".") + sql_identifier(part, language);
  return out;
}

std::string quelm_field_name_text(std::string_view name) {
  if (reads_bare_in_quelm(name))
    return std::string(name);
  std::string out = "\"";
  for (char c : name) {
    if (c == '"')
      out += '"';
    out += c;
  }
  return out + "\"";
}

std::string quelm_name_text(std::string_view name) {
  // A dotted name the parse kept with the quotes of a part ("tv.a/b".x) is its written text.
  if (name.find('.') != std::string_view::npos && name.find('"') != std::string_view::npos)
    return std::string(name);
  return quelm_feature_name_text(name);
}

bool feature_name_reads_bare_in_quelm(std::string_view name) {
  return name.find('.') != std::string_view::npos ? dotted_name_reads_bare_in_quelm(name)
                                                  : reads_bare_in_quelm(name);
}

std::string quelm_feature_name_text(std::string_view name) {
  return feature_name_reads_bare_in_quelm(name) ? std::string(name) : quelm_quoted_name_text(name);
}

namespace {

std::string wrap(std::string ref, const std::optional<std::string>& wrapper) {
  if (!wrapper || wrapper->empty())
    return ref;
  return *wrapper + "(" + ref + ")";
}

} // namespace

IdentifierWriter wi_sql_factory(LanguageEnum language) {
  return [language](std::string_view column, const std::optional<std::string>& wrapper) {
    return wrap(sql_identifier(column, language, IdentifierQuoting::ALWAYS), wrapper);
  };
}

IdentifierWriter wi_sql_clean_factory(LanguageEnum language) {
  return [language](std::string_view column, const std::optional<std::string>& wrapper) {
    return wrap(quelm_identifier_to_flexible_sql(column, language), wrapper);
  };
}

namespace {

// Reads generated SQL a character at a time and tells whether a line break stands inside a
// quoted text (a string, a quoted name) or a block comment, where it is part of the text. A
// doubled quote closes and reopens the quote, which gives the same answer; a line comment runs
// to its line's end, so that a quote inside it opens nothing.
class QuotedTextScanner {
public:
  // Steps over sql[i]; returns how many characters it took (two for a line comment's marker and
  // a block comment's end).
  std::size_t step(std::string_view sql, std::size_t i) {
    const char c = sql[i];
    const bool two = i + 1 < sql.size();
    if (block_comment_) {
      if (c == '*' && two && sql[i + 1] == '/') {
        block_comment_ = false;
        return 2;
      }
    } else if (line_comment_) {
      if (c == '\n')
        line_comment_ = false;
    } else if (quote_) {
      if (c == quote_)
        quote_ = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote_ = c;
    } else if (c == '/' && two && sql[i + 1] == '*') {
      // Its star is read again: "/*/" opens and closes a comment, as the layout always read it.
      block_comment_ = true;
    } else if (c == '-' && two && sql[i + 1] == '-') {
      line_comment_ = true;
      return 2;
    }
    return 1;
  }
  bool in_quote() const { return quote_ != 0; }
  bool in_block_comment() const { return block_comment_; }

private:
  char quote_ = 0;
  bool block_comment_ = false;
  bool line_comment_ = false;
};

} // namespace

std::vector<std::string_view> lines_outside_quotes(std::string_view text,
                                                   bool block_comments_are_text) {
  std::vector<std::string_view> lines;
  QuotedTextScanner scanner;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\n' && !scanner.in_quote() &&
        !(block_comments_are_text && scanner.in_block_comment())) {
      lines.push_back(text.substr(start, i - start));
      i += scanner.step(text, i); // ends a line comment
      start = i;
      continue;
    }
    i += scanner.step(text, i);
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string indent(std::string_view text, int spaces) {
  const std::string pad(static_cast<std::size_t>(std::max(spaces, 0)), ' ');
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool first = true;
  for (std::string_view line : lines_outside_quotes(text)) {
    if (!first)
      out += '\n';
    first = false;
    if (!line.empty())
      out += pad;
    out += line;
  }
  return out;
}

std::string beautify(std::string_view sql, std::optional<LanguageEnum>) {
  // Lines end at line breaks outside quoted texts and block comments: a line break there is part
  // of the query's meaning or of the comment. Each line is a piece of the text, read in place.
  std::string out;
  out.reserve(sql.size());
  bool pending_blank = false;
  auto add_line = [&](std::string_view line, bool trim) {
    // Lines end outside quotes and comments, so their trailing blanks carry no meaning; only an
    // unterminated quote or comment at the very end is left untouched.
    if (trim)
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.empty()) {
      pending_blank = !out.empty();
      return;
    }
    if (!out.empty())
      out += pending_blank ? "\n\n" : "\n";
    pending_blank = false;
    out += line;
  };
  QuotedTextScanner scanner;
  std::size_t start = 0;
  for (std::size_t i = 0; i < sql.size();) {
    if (sql[i] == '\n' && !scanner.in_quote() && !scanner.in_block_comment()) {
      add_line(sql.substr(start, i - start), true);
      i += scanner.step(sql, i); // ends a line comment
      start = i;
      continue;
    }
    i += scanner.step(sql, i);
  }
  add_line(sql.substr(start), !scanner.in_quote() && !scanner.in_block_comment());
  return out;
}

std::string strip_leading_agg_or_wf_prefix(std::string_view name) {
  if (name.starts_with("AGG_"))
    return std::string(name.substr(4));
  if (name.starts_with("WF_"))
    return std::string(name.substr(3));
  return std::string(name);
}

std::string format_static_sql_value(const Value& v, LanguageEnum language) {
  switch (v.kind()) {
  case value::Kind::NONE:
    return "NULL";
  case value::Kind::BOOL:
    return v.as_bool() ? "TRUE" : "FALSE";
  case value::Kind::INT:
  case value::Kind::DECIMAL:
    return v.str();
  case value::Kind::FLOAT: {
    double d = v.as_float();
    if (std::isnan(d))
      return "CAST('NaN' AS DOUBLE)";
    if (std::isinf(d))
      return d > 0 ? "CAST('Infinity' AS DOUBLE)" : "CAST('-Infinity' AS DOUBLE)";
    return v.repr();
  }
  case value::Kind::STR:
  case value::Kind::ENUM:
    return sql_string_literal(v.as_str(), language);
  case value::Kind::UUID:
    return "'" + v.uuid_text() + "'";
  case value::Kind::DATE:
    return "DATE '" + v.str() + "'";
  case value::Kind::DATETIME:
    return "TIMESTAMP '" + v.str() + "'";
  case value::Kind::LIST:
  case value::Kind::TUPLE: {
    std::string items;
    for (std::size_t i = 0; i < v.items().size(); ++i) {
      if (i)
        items += ", ";
      items += format_static_sql_value(v.items()[i], language);
    }
    if (language == LanguageEnum::DUCKDB)
      return "[" + items + "]";
    if (language == LanguageEnum::BIGQUERY)
      return "[" + items + "]";
    return "ARRAY[" + items + "]";
  }
  default:
    throw value::TypeError(fmt::format("a value of type {} has no SQL literal", v.type_name()));
  }
}

} // namespace tarnvale::translator
