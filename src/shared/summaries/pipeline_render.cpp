/*
 * Builds the text blocks that pipeline summaries are made of, each as a list of lines that a
 * caller joins with append_lines and closes with summary_document. The block functions take the
 * render mode and choose between markdown and indented plain text. SQL goes through
 * strip_sql_reference_comments and, for comparison, sql_fingerprint. SummaryRenderContext keeps
 * those fingerprints by role, so in markdown a text already shown becomes a pointer back to its
 * role. Since such a pointer says "above", blocks sharing a context must be rendered in the order
 * in which they stand in the document.
 */
#include "shared/summaries/pipeline_render.h"

#include <memory>
#include <regex>

#include "shared/debug/views.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"
#include "value/json.h"
#include "value/unicode.h"

namespace tarnvale::shared {

using value::Value;

namespace {

// Covers ASCII white space and the separators \x1c to \x1f. No byte of a multi-byte UTF-8
// character matches, so trimming cannot cut a character apart.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
         (c >= '\x1c' && c <= '\x1f');
}

// A text of blanks only comes back empty: the first loop runs up to the end and leaves nothing for
// the second.
std::string strip(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && is_blank(s[b]))
    ++b;
  while (e > b && is_blank(s[e - 1]))
    --e;
  return std::string(s.substr(b, e - b));
}

std::string rstrip(std::string s) {
  while (!s.empty() && is_blank(s.back()))
    s.pop_back();
  return s;
}

// Stops at the first character that is no semicolon, so "q;;" becomes "q" while "q ;" keeps its
// blank.
std::string rstrip_semicolons(std::string s) {
  while (!s.empty() && s.back() == ';')
    s.pop_back();
  return s;
}

// Lines split at every line boundary a text may hold (\n, \r\n, \r, \v, \f, \x1c-\x1e, and the
// UTF-8 forms of U+0085, U+2028 and U+2029); a final boundary opens no further line.
std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> out;
  std::string line;
  std::size_t i = 0;
  bool open = false;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t boundary = 0;
    // A \r\n pair is one boundary of two bytes; taken as two it would put an empty line between
    // the lines.
    if (c == '\r')
      boundary = i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
    else if (c == '\n' || c == '\v' || c == '\f' || (c >= 0x1c && c <= 0x1e))
      boundary = 1;
    else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85)
      boundary = 2;
    else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
             (static_cast<unsigned char>(s[i + 2]) == 0xa8 ||
              static_cast<unsigned char>(s[i + 2]) == 0xa9))
      boundary = 3;
    if (boundary) {
      out.push_back(std::move(line));
      // A moved-from string has no guaranteed content, so it is emptied before the next line is
      // gathered.
      line.clear();
      open = false;
      i += boundary;
    } else {
      line.push_back(s[i]);
      open = true;
      ++i;
    }
  }
  // Set only by characters after the last boundary: "a\n\nb" gives "a", "" and "b", "a\n" gives
  // just "a", and the empty text gives no line.
  if (open)
    out.push_back(std::move(line));
  return out;
}

bool markdown(SummaryRenderMode mode) {
  return mode == SummaryRenderMode::FORMATTED_MD;
}

// Sorted keys make the text independent of the order in which a dict was filled.
std::string json_text(const Value& v) {
  value::JsonDumpOptions options;
  options.indent = 2;
  options.sort_keys = true;
  return value::json_dumps(v, options);
}

// Three alternatives: the START_OF_QUERY marker and the "reference = " block, each with one line
// break after it if there is one, and the END_OF_QUERY marker. The [^*] parts keep a match inside
// one comment, so two comments with SQL between them are never swallowed as one. The pattern is
// compiled once, on first use.
const std::regex& reference_comment_re() {
  static const std::regex re(R"(/\* START_OF_QUERY reference: [^*]+ \*/\n?|/\*\nreference = )"
                             R"([^*]+\n[^*]*\*/\n?|/\* END_OF_QUERY reference: [^*]+ \*/)");
  return re;
}

void append_json_block(SummaryLines& out, const std::string& label, const Value& v,
                       SummaryRenderMode mode) {
  const std::string json = json_text(v);
  if (markdown(mode)) {
    append_lines(out, {"", "**" + label + "**:", "", "```json", json, "```"});
    return;
  }
  // Plain text splits the JSON so that each of its lines gets the indent; inside a markdown fence
  // it can stay one element.
  out.push_back(label + ":");
  for (const std::string& line : split_lines(json))
    out.push_back("    " + line);
}

} // namespace

// --- values -------------------------------------------------------------------------------------

bool summary_filled(const Value& v) {
  return v.truthy();
}

std::string summary_printed(const Value& v) {
  return v.is_str() ? v.as_str() : v.str();
}

// An absent key and an entry stored as none look the same to the caller. Code that must tell them
// apart looks the key up itself, as printed_or_unknown does.
Value summary_entry(const Value& v, std::string_view key) {
  if (!v.is_dict())
    return Value();
  const Value* found = v.as_dict().find(key);
  return found ? *found : Value();
}

// The length counts code points, not bytes: 120 accented letters take 240 bytes in UTF-8 and still
// pass as one line, 121 do not.
bool summary_is_multiline_text(const Value& v) {
  if (!v.is_str())
    return false;
  const std::string& s = v.as_str();
  return s.find('\n') != std::string::npos || value::codepoint_length(s) > 120;
}

// `more` must not be `out` itself, since a vector cannot insert a range of its own elements.
void append_lines(SummaryLines& out, const SummaryLines& more) {
  out.insert(out.end(), more.begin(), more.end());
}

// Blank lines at the end, which many blocks leave behind, vanish here: {"a", "", "b", ""} becomes
// "a\n\nb\n". No lines at all give a single line break.
std::string summary_document(const SummaryLines& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i)
      text += '\n';
    text += lines[i];
  }
  return rstrip(std::move(text)) + "\n";
}

// --- primitives ---------------------------------------------------------------------------------

SummaryLines summary_section(const std::string& title, SummaryRenderMode mode, int width) {
  if (markdown(mode))
    return {"", "# " + title, ""};
  // A width of zero or less gives an empty rule; cast unchecked, a negative one would ask for a
  // string of enormous length.
  const std::string rule(width > 0 ? static_cast<std::size_t>(width) : 0, '=');
  return {"", rule, title, rule, ""};
}

SummaryLines summary_subsection(const std::string& title, SummaryRenderMode mode) {
  return {"", (markdown(mode) ? "## " : "### ") + title, ""};
}

std::string summary_meta_line(const std::string& label, const Value& value,
                              SummaryRenderMode mode) {
  if (markdown(mode))
    return "- **" + label + "**: " + summary_printed(value);
  return label + " : " + summary_printed(value);
}

SummaryLines summary_scalar_field(const std::string& label, const Value& value,
                                  SummaryRenderMode mode) {
  // Narrower than summary_filled: false and zero still get their line, and so does an empty list,
  // with nothing after its label.
  if (value.is_none() || (value.is_str() && value.as_str().empty()))
    return {};
  // Left out rather than cut short. A caller that wants a long text shown has to choose a block
  // function such as summary_sql_field.
  if (summary_is_multiline_text(value))
    return {};
  if (value.is_list()) {
    std::string text;
    for (std::size_t i = 0; i < value.items().size(); ++i)
      text += (i ? ", " : "") + summary_printed(value.items()[i]);
    // Short items can still join to a long text: two of 70 characters and the ", " make 142, so
    // the line is left out.
    if (summary_is_multiline_text(Value(text)))
      return {};
    return {summary_meta_line(label, Value(text), mode)};
  }
  return {summary_meta_line(label, value, mode)};
}

SummaryLines summary_query_block(const std::string& query, SummaryRenderMode mode,
                                 const std::string& where_display_keyword) {
  const std::string text = rstrip_semicolons(strip(query));
  if (text.empty())
    return {markdown(mode) ? "(empty)" : "    (empty)"};
  if (markdown(mode))
    return {"", "```quelm", try_format_quelm(text, where_display_keyword), "```"};
  SummaryLines out;
  // A query that already has line breaks keeps its own layout; only a one-line query is broken at
  // keywords below.
  if (text.find('\n') != std::string::npos) {
    for (const std::string& line : split_lines(text))
      out.push_back(line.empty() ? std::string() : "    " + line);
    return out;
  }
  static const std::regex clause(R"(\b(FOR|WHILE|SELECT|WITH)\b)", std::regex::icase);
  // "for x select a" becomes "\nfor x \nselect a", with the keywords' case kept through $1. The
  // outer strip removes the break put before a leading keyword, and the loop trims the blank left
  // at the end of "for x ".
  const std::string broken = strip(std::regex_replace(text, clause, "\n$1"));
  for (const std::string& line : split_lines(broken)) {
    const std::string trimmed = strip(line);
    if (!trimmed.empty())
      out.push_back("    " + trimmed);
  }
  return out;
}

// --- SQL and Quelm texts ------------------------------------------------------------------------

std::string strip_sql_reference_comments(std::string_view sql) {
  return strip(std::regex_replace(std::string(sql), reference_comment_re(), ""));
}

// Comments are removed before white space is collapsed, so gaps left where they stood disappear
// too. "SELECT a\n  FROM t" and "SELECT a FROM t" are then equal, while a difference in letter
// case still makes two texts differ.
std::string sql_fingerprint(std::string_view sql) {
  static const std::regex space(R"(\s+)");
  return strip(std::regex_replace(strip_sql_reference_comments(sql), space, " "));
}

std::string try_format_sql(const std::string& sql) {
  const std::string text = strip_sql_reference_comments(sql);
  // SQL consisting of reference comments alone is returned as given, comments included, because
  // nothing would be left to format.
  if (text.empty())
    return sql;
  return installed_view(debug_views().pretty_sql, "pretty_sql")(text);
}

std::string try_format_quelm(const std::string& query, const std::string& where_display_keyword) {
  const std::string text = rstrip_semicolons(strip(query));
  if (text.empty())
    return query;
  // Fetched outside the try, so an exception raised here reaches the caller instead of passing for
  // a query that does not format.
  const auto& format = installed_view(debug_views().formatted_quelm, "formatted_quelm");
  try {
    // A request context of its own: the parse and the translation record their debug outputs,
    // which belong to no request and must not reach the one being summarised.
    ContextScope scope(std::make_shared<RequestContext>());
    const std::optional<std::string> formatted = format(text, where_display_keyword);
    if (!formatted || formatted->empty())
      return query;
    // Trimmed on both sides of the semicolon: "q ;\n" becomes "q ;", then "q ", then "q".
    std::string out = rstrip(*formatted);
    if (!out.empty() && out.back() == ';')
      out.pop_back();
    return rstrip(std::move(out));
  } catch (const std::exception&) {
    // The fallback is the argument as it came, with its outer white space and semicolons, not the
    // trimmed `text`.
    return query;
  }
}

// Whole words in any letter case count. An underscore belongs to a word, so a name such as
// while_text does not match.
std::string quelm_where_keyword(const std::string& query) {
  static const std::regex while_re(R"(\bWHILE\b)", std::regex::icase);
  static const std::regex with_re(R"(\bWITH\b)", std::regex::icase);
  return std::regex_search(query, while_re) && !std::regex_search(query, with_re) ? "WHILE"
                                                                                  : "WHERE";
}

// --- render context -----------------------------------------------------------------------------

std::string same_sql_reference(const std::string& role) {
  return "*(same SQL as **" + role + "** above)*";
}

// Holds one text at a time: a new one replaces the last, and a blank one leaves it in place.
void SummaryRenderContext::register_quelm(const std::string& query) {
  std::string text = strip(query);
  if (!text.empty())
    quelm_ = std::move(text);
}

// Compared exactly apart from outer white space; unlike SQL, a query laid out differently counts
// as a different one.
bool SummaryRenderContext::quelm_already_shown(const std::string& query) const {
  return quelm_ && !quelm_->empty() && strip(query) == *quelm_;
}

// Roles are searched in the order of registration, so the earliest one wins. SQL with an empty
// fingerprint matches nothing, and register_sql does not store it either.
std::optional<std::string> SummaryRenderContext::sql_reference(const std::string& sql) const {
  const std::string fingerprint = sql_fingerprint(sql);
  if (fingerprint.empty())
    return std::nullopt;
  for (const auto& [role, known] : sql_roles_)
    if (known == fingerprint)
      return role;
  return std::nullopt;
}

// A role holds one fingerprint. Registering it again replaces the value but keeps the role's place
// in the search order, and its former SQL is no longer found under it.
void SummaryRenderContext::register_sql(const std::string& role, const std::string& sql) {
  std::string fingerprint = sql_fingerprint(sql);
  if (fingerprint.empty())
    return;
  for (auto& [known_role, known] : sql_roles_)
    if (known_role == role) {
      known = std::move(fingerprint);
      return;
    }
  sql_roles_.emplace_back(role, std::move(fingerprint));
}

SummaryLines SummaryRenderContext::render_sql(const std::string& role, const std::string& sql,
                                              const std::optional<std::string>& heading) {
  const std::string text = strip(sql);
  if (text.empty())
    return {compact() ? "(empty)" : "    (empty)"};
  const bool has_heading = heading && !heading->empty();
  SummaryLines out;
  if (compact()) {
    // The lookup must come before register_sql, otherwise the text would find itself and be shown
    // as a reference to its own role. A repeat returns without its heading and without registering
    // the new role.
    if (const auto earlier = sql_reference(text))
      return {same_sql_reference(*earlier)};
    register_sql(role, text);
    if (has_heading)
      append_lines(out, {"", *heading});
  } else if (has_heading) {
    // Plain text neither looks up nor registers, so a repeated SQL text is printed in full each
    // time.
    out.push_back(*heading);
  }
  append_lines(out, summary_sql_block(text, mode_));
  return out;
}

SummaryLines summary_sql_block(const std::string& sql, SummaryRenderMode mode) {
  const std::string text = strip(sql);
  if (text.empty())
    return {markdown(mode) ? "(empty)" : "    (empty)"};
  if (markdown(mode))
    return {"", "```sql", try_format_sql(text), "```"};
  SummaryLines out;
  // Plain text keeps the SQL's own layout and only drops the reference comments. Empty lines get
  // no indent, so they carry no trailing blanks.
  for (const std::string& line : split_lines(strip_sql_reference_comments(text)))
    out.push_back(line.empty() ? std::string() : "    " + line);
  return out;
}

SummaryLines summary_sql_field(const std::string& label, const std::string& sql,
                               SummaryRenderMode mode, SummaryRenderContext* context) {
  const std::string text = strip(sql);
  if (text.empty())
    return {};
  // render_sql follows the context's own mode, so `context` must have been created with the same
  // `mode`. The lookup is made here first because a repeat should keep its label on the line,
  // whereas render_sql returns the bare reference.
  if (context && markdown(mode)) {
    if (const auto earlier = context->sql_reference(text))
      return {summary_meta_line(label, Value(same_sql_reference(*earlier)), mode)};
    return context->render_sql(label, text, "**" + label + ":**");
  }
  SummaryLines out{label + ":"};
  append_lines(out, summary_sql_block(text, mode));
  return out;
}

SummaryLines summary_sql_fragments(const std::string& title, const std::vector<std::string>& frags,
                                   SummaryRenderMode mode, SummaryRenderContext* context) {
  if (frags.empty())
    return {};
  // The fragments "a" and "b" titled t become "-- t[1]\na\n-- t[2]\nb". The numbered title lines
  // are part of the fingerprint, so a repeat is recognised only under the same title.
  std::string combined;
  for (std::size_t i = 0; i < frags.size(); ++i)
    combined += (i ? "\n" : "") + std::string("-- ") + title + "[" + std::to_string(i + 1) + "]\n" +
                strip(frags[i]);
  if (context && markdown(mode)) {
    if (const auto earlier = context->sql_reference(combined))
      return {summary_meta_line(title, Value(same_sql_reference(*earlier)), mode)};
    // Registered by hand because the block below is written directly, without render_sql and its
    // pretty-printing.
    context->register_sql(title, combined);
  }
  if (markdown(mode))
    return {"", "**" + title + ":**", "", "```sql", combined, "```"};
  SummaryLines out{title + ":"};
  for (const std::string& fragment : frags)
    out.push_back("        " + fragment);
  return out;
}

// --- feature references, rows, catalogues, query attributes -------------------------------------

std::string summary_feature_ref(const Value& ref, SummaryRenderMode mode) {
  if (!ref.is_dict())
    return summary_printed(ref);
  const Value display_value = summary_entry(ref, "display");
  const std::string display = display_value.truthy() ? summary_printed(display_value) : "?";
  const Value internal = summary_entry(ref, "internal");
  // An internal name equal to the display name adds nothing and is left out. With display A and
  // internal a1 the result is "A [internal=a1]" in plain text.
  const bool shown = internal.truthy() && !(internal.is_str() && internal.as_str() == display);
  if (markdown(mode))
    return "`" + display + "`" + (shown ? " (internal: `" + summary_printed(internal) + "`)" : "");
  return display + (shown ? " [internal=" + summary_printed(internal) + "]" : "");
}

std::string summary_feature_ref_list(const Value& refs, SummaryRenderMode mode) {
  if (!refs.truthy())
    return "(none)";
  if (!refs.is_list())
    return summary_printed(refs);
  std::string out;
  for (std::size_t i = 0; i < refs.items().size(); ++i)
    out += (i ? ", " : "") + summary_feature_ref(refs.items()[i], mode);
  return out;
}

namespace {

// The items of a record's list; a value that cannot be walked is a fault of the record.
const std::vector<Value>& walk(const Value& v, const char* what) {
  // The result is a reference obtained from `v`, so the caller keeps `v` alive while walking it.
  if (!v.is_sequence())
    throw ApplicationException("PIPELINE-SUMMARY-RECORD-SHAPE",
                               std::string("The ") + what +
                                   " of a pipeline record is not a list: " + v.repr());
  return v.items();
}

// `record` must be a dict, which both callers check first. Only a missing key gives "?"; a stored
// none is printed as it is.
std::string printed_or_unknown(const Value& record, std::string_view key) {
  const Value* found = record.as_dict().find(key);
  return found ? summary_printed(*found) : "?";
}

} // namespace

SummaryLines summary_io_rows(const Value& rows, SummaryRenderMode mode) {
  if (!rows.truthy())
    return {markdown(mode) ? "(none)" : "    (none)"};
  SummaryLines out;
  for (const Value& row : walk(rows, "rows")) {
    // A row that is no dict is still shown, without bullet or indent; summary_catalog skips such
    // an entry instead.
    if (!row.is_dict()) {
      out.push_back(summary_printed(row));
      continue;
    }
    const std::string ref = summary_feature_ref(row, mode);
    const std::string type = printed_or_unknown(row, "type");
    out.push_back(markdown(mode) ? "- " + ref + " \u2192 `" + type + "`"
                                 : "    " + ref + " : " + type);
  }
  return out;
}

SummaryLines summary_catalog(const Value& catalog, SummaryRenderMode mode) {
  if (!catalog.truthy())
    return {markdown(mode) ? "(empty)" : "    (empty)"};
  SummaryLines out;
  for (const Value& entry : walk(catalog, "catalogue")) {
    if (!entry.is_dict())
      continue;
    const std::string ref = summary_feature_ref(entry, mode);
    const std::string function = printed_or_unknown(entry, "function");
    const std::string feature_type = printed_or_unknown(entry, "feature_type");
    const Value params_value = summary_entry(entry, "params");
    // Missing or empty params are shown as an empty dict, so each entry has a params part.
    const std::string params = json_text(params_value.truthy() ? params_value : Value::dict());
    if (markdown(mode)) {
      append_lines(out, {"", "#### " + ref, "- **function**: `" + function + "`",
                         "- **feature_type**: `" + feature_type + "`", "", "**params**:", "",
                         "```json", params, "```"});
      continue;
    }
    append_lines(out, {"    " + ref, "        function : " + function,
                       "        feature_type : " + feature_type});
    for (const std::string& line : split_lines(params))
      out.push_back("        " + line);
  }
  return out;
}

SummaryLines summary_query_attributes(const Value& query_attributes, SummaryRenderMode mode) {
  if (!query_attributes.is_dict())
    return {summary_printed(query_attributes)};
  // This list fixes the order of the output, whatever the order in the record; an attribute not
  // named here is not shown.
  static const char* const kKeys[] = {
      "select",   "select_hidden",     "where",          "group_by", "having",
      "order_by", "order_by_asc_desc", "order_by_nulls", "limit",    "offset"};
  SummaryLines out;
  for (const char* key : kKeys) {
    const Value* found = query_attributes.as_dict().find(std::string_view(key));
    if (!found)
      continue;
    const std::string label(key);
    // Selected features are printed as references, other structures as JSON and the rest as one
    // line. A limit of 0 keeps its line because summary_scalar_field does not drop zero.
    if (label == "select" || label == "select_hidden")
      out.push_back(summary_meta_line(label, Value(summary_feature_ref_list(*found, mode)), mode));
    else if (found->is_dict() || found->is_sequence())
      append_json_block(out, label, *found, mode);
    else
      append_lines(out, summary_scalar_field(label, *found, mode));
  }
  return out;
}

} // namespace tarnvale::shared
