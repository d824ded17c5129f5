// Small text rules of the expression formatter: quoting of identifiers, names of called functions,
// comments in block form, multi-line texts and query texts held in expressions.
#include <utility>

#include "components/parser/utils.h"
#include "components/translator/format/jterm_format.h"
#include "components/translator/format/jterm_format_detail.h"
#include "components/translator/utils.h"
#include "shared/exceptions.h"
#include "shared/published.h"
#include "value/unicode.h"

namespace tarnvale::translator::format {

using namespace detail;
using value::Value;

DocPtr _quote_identifier(std::string_view identifier, const Value& stylistic_details,
                         bool lowercase) {
  const std::string name = lowercase ? lower(identifier) : std::string(identifier);
  const Value details = details_or_empty(stylistic_details);
  const Value* quoted = detail_entry(details, "quoted");
  if (detail_is(details, "quote_style", "DOUBLE_QUOTE") || (quoted && quoted->truthy()))
    return text(quelm_quoted_name_text(name));
  // The parse doubles a single quote between backticks too.
  if (detail_is(details, "quote_style", "BACKTICK")) {
    const std::string quoted_name = quelm_quoted_name_text(name);
    return text("`" + quoted_name.substr(1, quoted_name.size() - 2) + "`");
  }
  // Written bare, a name that would not read back bare (a keyword, a character outside a name's)
  // is quoted.
  return text(quelm_name_text(name));
}

std::string _display_function_name(std::string_view name) {
  if (name.find('.') != std::string_view::npos)
    return "\"" + std::string(name) + "\"";
  return std::string(name);
}

std::string _to_block_comment(std::string_view comment) {
  // A run of line comments read as one comment turns into one block comment per line: a block
  // around all of them would hold the later markers as text.
  if (const std::size_t nl = comment.find('\n');
      nl != std::string_view::npos && comment.starts_with("--")) {
    std::string out = _to_block_comment(comment.substr(0, nl));
    std::string_view rest = comment.substr(nl + 1);
    const std::size_t first = rest.find_first_not_of(" \t");
    rest.remove_prefix(first == std::string_view::npos ? rest.size() : first);
    if (!rest.empty())
      out += " " + _to_block_comment(rest);
    return out;
  }
  if (comment.starts_with("/*"))
    return std::string(comment);
  if (comment.starts_with("-- "))
    return "/* " + std::string(comment.substr(3)) + " */";
  if (comment.starts_with("--"))
    return "/* " + std::string(comment.substr(2)) + " */";
  return "/* " + std::string(comment) + " */";
}

DocPtr _multiline_text(std::string_view s) {
  if (s.find('\n') == std::string_view::npos)
    return text(std::string(s));
  // A line break inside a literal, a quoted name or a block comment is the text's: it is written
  // as it is, and the layout indents no line that starts inside one. Indented, the lines of a
  // comment in a nested query would move right by the enclosing layout's indentation on every
  // formatting, since the nested query reads them back as written.
  std::vector<DocPtr> parts;
  bool first = true;
  for (std::string_view piece : lines_outside_quotes(s, true)) {
    if (!first)
      parts.push_back(hardline());
    parts.push_back(text(std::string(piece)));
    first = false;
  }
  return concat(parts);
}

// --- Query texts held in expressions ----------------------------------------------------------

namespace {

// Installed once when the FORMAT action is linked (tests swap it) and read for every query text
// a request formats.
shared::Published<NestedQueryFormatter>& nested_slot() {
  static shared::Published<NestedQueryFormatter> slot;
  return slot;
}

// str.rstrip() with Python's white space.
std::string rstrip(std::string_view s) {
  std::vector<char32_t> cps = value::decode_utf8(s);
  while (!cps.empty() && value::py_isspace(cps.back()))
    cps.pop_back();
  return value::encode_utf8(std::u32string(cps.begin(), cps.end()));
}

} // namespace

NestedQueryFormatter set_nested_query_formatter(NestedQueryFormatter formatter) {
  return nested_slot().replace(std::move(formatter));
}

std::optional<DocPtr> _format_query_literal(std::string_view raw_query_text, std::int64_t width,
                                            std::int64_t format_depth, bool fix_strict,
                                            bool lowercase_identifiers,
                                            std::string_view where_display_keyword,
                                            bool format_nested_queries) {
  if (format_depth >= _MAX_NESTED_FORMAT_DEPTH)
    return std::nullopt;
  std::string query = value::str_strip(raw_query_text);
  if (query.empty())
    return std::nullopt;
  if (!format_nested_queries)
    return _multiline_text(query);
  const NestedQueryFormatter& pipeline = nested_slot().get();
  if (!pipeline)
    // Outside the guard below on purpose: a missing stage is no failure of the user's text, and
    // printing the text as written instead would hide it.
    throw shared::ApplicationException(
        "FORMAT-NESTED-QUERY-PIPELINE-NOT-AVAILABLE",
        "Formatting a query text held in an expression needs the parser, the translation of "
        "parsed features and the FORMAT action; the FORMAT action has not installed them");
  std::optional<std::string> formatted;
  try {
    // A closing line comment would take the ";" into its text.
    if (parser::ends_in_line_comment(query))
      query += "\n;";
    else if (!query.ends_with(";"))
      query += ";";
    formatted = pipeline(NestedQueryRequest{query, width, fix_strict, lowercase_identifiers,
                                            std::string(where_display_keyword)});
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!formatted)
    return std::nullopt;
  std::string trimmed = rstrip(*formatted);
  if (trimmed.ends_with(";")) {
    trimmed.pop_back();
    trimmed = rstrip(trimmed);
  }
  // A line comment at the end of the query keeps the line to itself: what closes the query
  // starts the next one.
  if (parser::ends_in_line_comment(trimmed))
    return concat({_multiline_text(trimmed), hardline()});
  return _multiline_text(trimmed);
}

} // namespace tarnvale::translator::format
