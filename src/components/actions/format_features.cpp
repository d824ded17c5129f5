#include "components/actions/format_features.h"

#include "components/translator/grammar_functions.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "components/actions/show_entities.h"
#include "components/actions/utils.h"
#include "components/parser/comment_extraction.h"
#include "components/parser/parser_native.h"
#include "components/parser/utils.h"
#include "components/registry/features.h"
#include "components/translator/format/format_query.h"
#include "components/translator/format/jterm_format.h"
#include "components/translator/format/strict_fix.h"
#include "components/translator/utils.h"
#include "datamodel/types/Type.h"
#include "shared/debug/collect.h"
#include "shared/debug/views.h"
#include "shared/exceptions.h"
#include "shared/query_mode.h"
#include "shared/utils.h"
#include "value/unicode.h"

namespace tarnvale::actions {

using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using datamodel::QueryAttributes;
using shared::QuelmActionType;
using value::Value;

const std::vector<std::string_view> _FORMAT_BIND_FUNCTIONS = {
    "BIND_VALUES", "BIND_VALUE", "BIND_SQL", "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET"};
const std::vector<std::string_view> _UNNAMED_PREFIXES = {"UNNAMED_FEATURE_", "UNNAMED_FIELD_",
                                                         "UNNAMED_", "ANONYMOUS_"};
const std::vector<std::string_view> _RESOLVED_FUNCTIONS = {"ALIAS"};

namespace {

constexpr std::int64_t kNoOrder = 999999;
// Formattings of an answer before it is taken as it stands.
constexpr int kSettleRounds = 4;

bool in(const std::vector<std::string_view>& table, std::string_view s) {
  return std::find(table.begin(), table.end(), s) != table.end();
}

bool is_unnamed(std::string_view name) {
  for (auto p : _UNNAMED_PREFIXES)
    if (name.starts_with(p))
      return true;
  return false;
}

// A key of a dict, or of the dict an action wraps; `fallback` when absent.
Value lookup(const Value& dict, std::string_view key, const Value& fallback = Value()) {
  if (!dict.is_dict())
    return fallback;
  const Value* v = dict.as_dict().find(key);
  return v ? *v : fallback;
}

Value dict_or_empty(const Value& v) {
  return v.is_dict() ? v : Value::dict();
}

std::string map_name(const Value& ids_to_feature_names, const Value& id) {
  if (ids_to_feature_names.is_dict())
    if (const Value* name = ids_to_feature_names.as_dict().find(id))
      return name->str();
  return id.str();
}

ExprPtr map_expr(const Value& ids_to_exprs, const Value& id) {
  if (ids_to_exprs.is_dict())
    if (const Value* e = ids_to_exprs.as_dict().find(id))
      return datamodel::expr_from_value(*e);
  return datamodel::expr_from_value(id);
}

datamodel::TypePtr array_of(const char* element) {
  return datamodel::array_type(datamodel::scalar_type(element));
}

ExprPtr feature_array(const std::vector<std::string>& names) {
  std::vector<ExprPtr> items;
  for (const auto& n : names)
    items.push_back(Expression::Identifier(n));
  return std::make_shared<datamodel::ArrayExpr>(std::move(items), array_of("FEATURE"));
}

ExprPtr keyword_array(const Value& ids, const Value& ids_to_exprs) {
  std::vector<ExprPtr> items;
  for (const Value& id : ids.iterate())
    items.push_back(map_expr(ids_to_exprs, id));
  return std::make_shared<datamodel::ArrayExpr>(std::move(items), array_of("KEYWORD"));
}

bool non_empty(const Value* v) {
  return v && !v->is_none() && v->truthy();
}

// The node ids of a select list: a text entry itself, a dict entry its "feature_name".
std::vector<Value> select_ids(const Value& features) {
  std::vector<Value> out;
  if (features.is_none())
    return out;
  for (const Value& entry : features.iterate()) {
    if (entry.is_dict()) {
      const Value* id = entry.as_dict().find("feature_name");
      if (!id)
        throw value::KeyError("'feature_name'");
      out.push_back(*id);
    } else {
      out.push_back(entry);
    }
  }
  return out;
}

bool bool_of(const Value& v, const char* what) {
  if (v.is_none())
    return false;
  if (!v.is_bool())
    throw value::TypeError(fmt::format("{} must be a bool, not {}", what, v.type_name()));
  return v.as_bool();
}

std::optional<std::vector<std::string>> texts_of(const Value& v, const char* what) {
  if (v.is_none())
    return std::vector<std::string>{};
  if (!v.is_sequence())
    throw value::TypeError(fmt::format("{} must be a list, not {}", what, v.type_name()));
  std::vector<std::string> out;
  for (const Value& item : v.items())
    out.push_back(item.is_none() ? std::string() : item.str());
  return out;
}

std::optional<std::vector<std::optional<std::string>>> optional_texts_of(const Value& v,
                                                                         const char* what) {
  if (v.is_none())
    return std::vector<std::optional<std::string>>{};
  if (!v.is_sequence())
    throw value::TypeError(fmt::format("{} must be a list, not {}", what, v.type_name()));
  std::vector<std::optional<std::string>> out;
  for (const Value& item : v.items())
    out.push_back(item.is_none() ? std::nullopt : std::optional<std::string>(item.str()));
  return out;
}

// The escaped answer stands for the plain one on a single line, so it must read back: a backslash
// of the text is doubled, or a literal holding a backslash and an n would print as a line feed.
std::string escape_block(std::string block) {
  std::string out;
  out.reserve(block.size());
  for (char c : block) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

// The comments of a request's text, each with the number of the statement it stands in (the
// count of ";" before it outside quotes, comments and parentheses).
std::vector<std::pair<std::string, std::int64_t>> comments_with_statement(std::string_view q) {
  std::vector<std::pair<std::string, std::int64_t>> out;
  std::int64_t statement = 0;
  int depth = 0;
  for (std::size_t i = 0; i < q.size();) {
    const char c = q[i];
    if (c == '\'' || c == '"' || c == '`') {
      std::size_t j = i + 1;
      while (j < q.size() && q[j] != c)
        ++j;
      i = j + 1;
    } else if (q.compare(i, 2, "--") == 0) {
      // A line comment ends at a carriage return too, as the lexer reads it: what follows a lone
      // one is code or another comment.
      const std::size_t end = std::min(q.find_first_of("\r\n", i), q.size());
      out.emplace_back(std::string(q.substr(i, end - i)), statement);
      i = end;
    } else if (q.compare(i, 2, "/*") == 0) {
      const std::size_t close = q.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? q.size() : close + 2;
      out.emplace_back(std::string(q.substr(i, end - i)), statement);
      i = end;
    } else {
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      statement += c == ';' && depth <= 0;
      ++i;
    }
  }
  return out;
}

// Whether the text of a comment the parse left unplaced (one, or a run of comments it reads as
// one) opens with the comment `written`: a line comment runs to its line's end, so "-- c" does not
// open "-- c2".
bool opens_run(std::string_view body, std::string_view written) {
  const std::string c = parser::normalize_comment_text(written);
  return body.starts_with(c) && (body.size() == c.size() || c.ends_with("*/") ||
                                 body[c.size()] == '\n' || body[c.size()] == '\r');
}

// The text of an unplaced comment without the mark the parse puts before it.
std::string_view unplaced_body(std::string_view unplaced) {
  return unplaced.starts_with(parser::UNRECOGNIZED_PREFIX)
             ? unplaced.substr(parser::UNRECOGNIZED_PREFIX.size())
             : unplaced;
}

// The first comment of `written` not yet claimed that opens `body`, claimed now: the parse reads a
// run of line comments as one, and the run is found by its first.
std::optional<std::size_t>
claim_written(std::string_view body,
              const std::vector<std::pair<std::string, std::int64_t>>& written,
              std::vector<bool>& used) {
  for (std::size_t k = 0; k < written.size(); ++k)
    if (!used[k] && opens_run(body, written[k].first)) {
      used[k] = true;
      return k;
    }
  return std::nullopt;
}

// The comments no definition holds, each given to one statement of a script: the one it is
// written in, or after the last statement the last one. Every statement printing all of them
// would repeat each once a statement.
std::map<std::int64_t, std::vector<std::string>>
unrecognized_by_statement(const std::vector<std::string>& unrecognized, std::string_view query,
                          const std::vector<std::int64_t>& statements) {
  std::vector<std::pair<std::string, std::int64_t>> written = comments_with_statement(query);
  std::vector<bool> used(written.size(), false);
  std::map<std::int64_t, std::vector<std::string>> out;
  for (const std::string& u : unrecognized) {
    std::int64_t at = statements.back();
    if (const auto k = claim_written(unplaced_body(u), written, used)) {
      const auto next = std::lower_bound(statements.begin(), statements.end(), written[*k].second);
      at = next == statements.end() ? statements.back() : *next;
    }
    out[at].push_back(u);
  }
  return out;
}

// Where the request's last ";" outside parentheses, texts and comments stands, how many such ";"
// it holds, and whether code follows the last.
struct RequestEnd {
  std::size_t last_semicolon = std::string_view::npos;
  std::int64_t semicolons = 0;
  bool code_after = false;
};

RequestEnd request_end(std::string_view query) {
  RequestEnd end;
  int depth = 0;
  for (std::size_t i = 0; i < query.size();) {
    const char c = query[i];
    if (c == '\'' || c == '"' || c == '`') {
      const std::size_t close = query.find(c, i + 1);
      i = close == std::string_view::npos ? query.size() : close + 1;
      end.code_after = true;
    } else if (query.compare(i, 2, "--") == 0) {
      i = std::min(query.find_first_of("\r\n", i), query.size());
    } else if (query.compare(i, 2, "/*") == 0) {
      const std::size_t close = query.find("*/", i + 2);
      i = close == std::string_view::npos ? query.size() : close + 2;
    } else {
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      if (c == ';' && depth <= 0) {
        end.last_semicolon = i;
        ++end.semicolons;
        end.code_after = false;
      } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r') {
        end.code_after = true;
      }
      ++i;
    }
  }
  return end;
}

// The statement headers a comment may stand in. No feature holds a comment there; the header's
// line is where it is printed again, and where a new parse finds it once more.
enum class Header : char { NONE, CREATE, USE };

// For each comment of comments_with_statement(q), the header it stands in: that of a CREATE
// FEATURES before the AS that opens the body, or a USE statement (from the statement's start).
std::vector<Header> statement_headers(std::string_view q) {
  std::vector<Header> out;
  // The words the statement has read so far, while they may still open a header: none, FORMAT.
  std::size_t words = 0;
  bool may_open = true;
  Header in_header = Header::NONE;
  // The comments before the statement's first word, which are its header's if it opens one.
  std::vector<std::size_t> opening;
  int depth = 0;
  const auto is_word_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  };
  for (std::size_t i = 0; i < q.size();) {
    const char c = q[i];
    if (c == '\'' || c == '"' || c == '`') {
      const std::size_t close = q.find(c, i + 1);
      i = close == std::string_view::npos ? q.size() : close + 1;
      may_open = false;
    } else if (q.compare(i, 2, "--") == 0 || q.compare(i, 2, "/*") == 0) {
      const bool line = q[i + 1] == '-';
      const std::size_t close = line ? q.find_first_of("\r\n", i) : q.find("*/", i + 2);
      i = close == std::string_view::npos ? q.size() : close + (line ? 0 : 2);
      if (may_open && in_header == Header::NONE)
        opening.push_back(out.size());
      out.push_back(in_header);
    } else if (is_word_char(c)) {
      std::size_t j = i;
      while (j < q.size() && is_word_char(q[j]))
        ++j;
      const std::string word = value::str_upper(std::string(q.substr(i, j - i)));
      if (in_header == Header::CREATE && word == "AS")
        in_header = Header::NONE;
      else if (may_open && depth == 0 && (word == "CREATE" || word == "USE")) {
        in_header = word == "USE" ? Header::USE : Header::CREATE;
        for (const std::size_t k : opening)
          out[k] = in_header;
      }
      if (word != "FORMAT")
        opening.clear();
      may_open = may_open && in_header == Header::NONE && word == "FORMAT" && words == 0;
      ++words;
      i = j;
    } else {
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      if (c == ';' && depth <= 0) {
        words = 0;
        may_open = true;
        in_header = Header::NONE;
        opening.clear();
      } else if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != '.' && c != ',') {
        may_open = false;
        opening.clear();
      }
      ++i;
    }
  }
  return out;
}

// A run of comments read as one, a comment a line, from the start of its line; the lines inside a
// block comment are its text and stay as written.
std::string comment_run_lines(std::string_view body) {
  std::string text;
  bool in_block = false;
  for (std::string_view rest = body; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!in_block)
      line.remove_prefix(std::min(line.find_first_not_of(" \t\r"), line.size()));
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
      if (in_block && line.compare(i, 2, "*/") == 0) {
        in_block = false;
        ++i;
      } else if (!in_block && line.compare(i, 2, "--") == 0) {
        break;
      } else if (!in_block && line.compare(i, 2, "/*") == 0) {
        in_block = true;
        ++i;
      }
    if (!line.empty() || in_block)
      text += (text.empty() ? "" : "\n") + std::string(line);
  }
  return text;
}

// The comments no definition holds that stand after the request's last ";" with no code after
// them, taken out of `unrecognized`: they print after the closing ";" again, where a new parse
// finds them in the same place, and not inside the last statement under the closing heading.
std::vector<std::string> take_comments_after_the_end(std::vector<std::string>& unrecognized,
                                                     std::string_view query) {
  const RequestEnd end = request_end(query);
  std::vector<std::string> out;
  if (end.last_semicolon == std::string_view::npos || end.code_after)
    return out;
  std::vector<std::pair<std::string, std::int64_t>> written = comments_with_statement(query);
  std::vector<bool> used(written.size(), false);
  std::vector<std::string> left;
  // In the order they are written: the parse may have given up on one of them later than on the
  // next (one on the ";"'s line tried with the last clause first), and printed in that order they
  // would swap on every formatting.
  std::vector<std::pair<std::size_t, std::string>> placed;
  for (std::string& u : unrecognized) {
    const std::string_view body = unplaced_body(u);
    const auto k = claim_written(body, written, used);
    if (!k || written[*k].second != end.semicolons) {
      left.push_back(std::move(u));
      continue;
    }
    placed.emplace_back(*k, comment_run_lines(body));
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [at, c] : placed)
    out.push_back(std::move(c));
  unrecognized = std::move(left);
  return out;
}

// The comments written inside statement headers, each with its place among the request's
// comments: a CREATE's by the number of its statement, those of every USE under kUseHeader (the
// answer states the namespaces on one USE line).
using HeaderComments = std::map<std::int64_t, std::vector<std::pair<std::size_t, std::string>>>;
constexpr std::int64_t kUseHeader = -1;

std::int64_t header_key(Header header, std::int64_t statement) {
  return header == Header::USE ? kUseHeader : statement;
}

// The comments of a run the parse read as one, each as written.
std::vector<std::string_view> comment_run_parts(std::string_view body) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < body.size();) {
    const bool line = body.compare(i, 2, "--") == 0;
    if (!line && body.compare(i, 2, "/*") != 0) {
      ++i;
      continue;
    }
    const std::size_t close = line ? body.find('\n', i) : body.find("*/", i + 2);
    const std::size_t end = close == std::string_view::npos ? body.size() : close + (line ? 0 : 2);
    out.push_back(body.substr(i, end - i));
    i = end;
  }
  return out;
}

// The comments no definition holds that stand inside a statement header, taken out of
// `unrecognized`.
HeaderComments take_header_comments(std::vector<std::string>& unrecognized,
                                    std::string_view query) {
  HeaderComments out;
  std::vector<std::pair<std::string, std::int64_t>> written = comments_with_statement(query);
  const std::vector<Header> in_header = statement_headers(query);
  if (std::find_if(in_header.begin(), in_header.end(),
                   [](Header h) { return h != Header::NONE; }) == in_header.end())
    return out;
  std::vector<bool> used(written.size(), false);
  std::vector<std::string> left;
  for (std::string& u : unrecognized) {
    const std::string_view body = unplaced_body(u);
    const std::optional<std::size_t> at = claim_written(body, written, used);
    if (!at || *at >= in_header.size() || in_header[*at] == Header::NONE ||
        parser::is_reading_directive(body, [] { return false; })) {
      left.push_back(std::move(u));
      continue;
    }
    // The parse reads comments that follow each other as one run: each prints as itself.
    for (const std::string_view part : comment_run_parts(body))
      out[header_key(in_header[*at], written[*at].second)].emplace_back(*at, std::string(part));
  }
  unrecognized = std::move(left);
  return out;
}

// A header's comments in the order written, whichever reading found them.
std::vector<std::string> header_texts(std::vector<std::pair<std::size_t, std::string>> written) {
  std::stable_sort(written.begin(), written.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (auto& [_, c] : written)
    out.push_back(std::move(c));
  return out;
}

// A CREATE header with the comments written inside it after its FEATURES, where a new parse
// leaves them to the header again (after a namespace's name it gives them to the name); a line
// comment ends its line, which the rest of the header then starts.
std::string with_header_comments(const std::string& prefix,
                                 const std::vector<std::pair<std::size_t, std::string>>& written) {
  const std::size_t features = prefix.find(" FEATURES");
  if (written.empty() || features == std::string::npos)
    return prefix;
  std::string out = prefix.substr(0, features + 9);
  bool line_ended = false;
  for (const std::string& c : header_texts(written)) {
    out += (line_ended ? "\n" : " ") + c;
    line_ended = c.starts_with("--");
  }
  return out + (line_ended ? "\n" : "") + prefix.substr(features + (line_ended ? 10 : 9));
}

// The comments of `missing` (in the order written) that stand inside a statement header, moved to
// `header`; whether there were any. The parse gives one after a namespace's name to that name,
// which has no place to print it.
bool take_missing_header_comments(std::vector<std::string>& missing, std::string_view query,
                                  HeaderComments& header) {
  const std::vector<std::pair<std::string, std::int64_t>> written = comments_with_statement(query);
  const std::vector<Header> in_header = statement_headers(query);
  std::vector<std::string> left;
  bool taken = false;
  std::size_t k = 0;
  for (std::string& c : missing) {
    while (k < written.size() && written[k].first != c)
      ++k;
    if (k < written.size() && k < in_header.size() && in_header[k] != Header::NONE &&
        !parser::is_reading_directive(c, [] { return false; })) {
      header[header_key(in_header[k], written[k].second)].emplace_back(k, std::move(c));
      taken = true;
    } else {
      left.push_back(std::move(c));
    }
    if (k < written.size())
      ++k;
  }
  missing = std::move(left);
  return taken;
}

// Whether a comment follows the request's last ";" on its line: the first comment after the end
// then prints on the ";" line again, beside the statement it was written after.
bool comment_on_the_last_semicolons_line(std::string_view query) {
  const std::size_t last = request_end(query).last_semicolon;
  if (last == std::string_view::npos)
    return false;
  const std::size_t next = query.find_first_not_of(" \t\r", last + 1);
  return next != std::string_view::npos &&
         (query.compare(next, 2, "--") == 0 || query.compare(next, 2, "/*") == 0);
}

// A comment's words, without its markers and with its blanks collapsed: the same comment in
// line or block form, on one line or several.
std::string comment_words(std::string_view comment) {
  if (comment.starts_with("--"))
    comment.remove_prefix(2);
  else if (comment.starts_with("/*")) {
    comment.remove_prefix(2);
    if (comment.ends_with("*/"))
      comment.remove_suffix(2);
  }
  std::string out;
  bool blank = false;
  for (const char c : comment) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      blank = !out.empty();
      continue;
    }
    if (blank)
      out.push_back(' ');
    blank = false;
    out.push_back(c);
  }
  return out;
}

} // namespace

std::vector<std::string> _switching_directives(std::string_view written) {
  std::vector<std::string> out;
  const std::vector<std::pair<std::string, std::int64_t>> comments =
      comments_with_statement(written);
  for (std::size_t i = 0; i < comments.size(); ++i) {
    const std::string& c = comments[i].first;
    if (parser::is_reading_directive(
            c, [&] { return i == 0 && value::str_strip(written).starts_with(c); }))
      out.push_back(c);
  }
  return out;
}

namespace {

// The comments of `written` that `formatted` does not hold, in the order written; the directives
// that open the answer do not count. The heading of the closing block counts as any comment: the
// heading of an earlier formatting is matched by the one written again, and a user's comment
// with its words is kept.
std::vector<std::string> comments_missing_from(std::string_view written,
                                               std::string_view formatted) {
  std::map<std::string, int> printed;
  for (const auto& [c, _] : comments_with_statement(formatted))
    ++printed[comment_words(c)];
  std::map<std::string, int> switching;
  for (const std::string& c : _switching_directives(written))
    ++switching[c];
  std::vector<std::string> missing;
  for (const auto& [c, _] : comments_with_statement(written)) {
    const std::string words = comment_words(c);
    if (words.empty())
      continue;
    if (auto it = switching.find(c); it != switching.end() && it->second > 0) {
      --it->second;
      continue;
    }
    if (auto it = printed.find(words); it != printed.end() && it->second > 0)
      --it->second;
    else
      missing.push_back(c);
  }
  return missing;
}

using Point = std::pair<std::int64_t, std::int64_t>;
using LineSpan = std::pair<Point, Point>;

// A span as (start line, start column) and (stop line, stop column) from four values; none when
// one is not a number.
std::optional<LineSpan> line_span(const Value& start_line, const Value& start_column,
                                  const Value& stop_line, const Value& stop_column) {
  for (const Value* v : {&start_line, &start_column, &stop_line, &stop_column})
    if (!v->is_int())
      return std::nullopt;
  return LineSpan{{start_line.as_int(), start_column.as_int()},
                  {stop_line.as_int(), stop_column.as_int()}};
}

std::optional<LineSpan> feature_span(const datamodel::Feature& feature) {
  if (!feature.meta.is_dict())
    return std::nullopt;
  const Value* info = feature.meta.as_dict().find("position_info");
  if (!info || !info->is_sequence() || info->items().size() < 4)
    return std::nullopt;
  const auto& p = info->items();
  return line_span(p[0], p[1], p[2], p[3]);
}

std::optional<LineSpan> recorded_span(const Value& recorded) {
  const Value none;
  auto at = [&](std::string_view key) -> const Value& {
    const Value* v = recorded.as_dict().find(key);
    return v ? *v : none;
  };
  return line_span(at("start_line"), at("start_column"), at("stop_line"), at("stop_column"));
}

// An entry of CONST. Until the catalogue holds CONST_DEFINITION, the parse keeps a constant as a
// call of that name.
bool is_const_definition(const datamodel::Feature& feature) {
  if (feature.query_clause != shared::QueryClauseEnum::CONST)
    return false;
  const std::string function = feature.function.value_or("");
  const datamodel::ExprPtr* called = feature.params.find("function");
  return function == "CONST_DEFINITION" ||
         (function == translator::POTENTIAL_MACRO_OR_UDF && called && *called &&
          (*called)->get_value_str() == "CONST_DEFINITION");
}

// The comment `run` as the parse recorded it (a run of comments read as one, joined by line
// feeds) and, when it holds several, each of them.
std::vector<std::string_view> comments_of_run(std::string_view run) {
  std::vector<std::string_view> out{run};
  std::vector<std::string_view> parts;
  for (std::size_t i = 0; i < run.size();) {
    if (run[i] == ' ' || run[i] == '\n' || run[i] == '\t' || run[i] == '\r') {
      ++i;
      continue;
    }
    std::size_t end = std::string_view::npos;
    if (run.compare(i, 2, "--") == 0)
      end = run.find('\n', i);
    else if (run.compare(i, 2, "/*") == 0)
      if (const std::size_t close = run.find("*/", i + 2); close != std::string_view::npos)
        end = close + 2;
    if (end == std::string_view::npos && run.compare(i, 2, "--") != 0)
      return out; // not a run of whole comments
    end = std::min(end, run.size());
    parts.push_back(run.substr(i, end - i));
    i = end;
  }
  if (parts.size() > 1)
    out.insert(out.end(), parts.begin(), parts.end());
  return out;
}

// The comments of `missing` that the parse gave to a part of a list item of WITH, SELECT or FOR
// whose layout writes them nowhere (an operand of BETWEEN, a subscript, ...) are given to the
// item as a whole: after it when it has no other trailing comment nor comments of its operands
// (one more there would change where those are written), else before it, on a line of its own.
// Either place reads back as the item's. Returns the comments left for the closing block: those no
// item holds and those whose text the parse gave to more than one place.
std::vector<std::string> give_to_enclosing_items(LocalFeatures& local_features,
                                                 const Value& recorded_features,
                                                 const std::vector<std::string>& missing) {
  using shared::QueryClauseEnum;
  std::map<std::string, std::vector<LineSpan>> holders;
  // The names FOR binds, which stand before their binding, outside its span.
  std::set<LineSpan> bound_names;
  for (const std::string& c : missing)
    holders.try_emplace(comment_words(c));
  if (recorded_features.is_list())
    for (const Value& f : recorded_features.items()) {
      if (!f.is_dict())
        continue;
      for (const char* key : {"leading_comments", "trailing_comments"})
        if (const Value* list = f.as_dict().find(key); list && list->is_list())
          for (const Value& c : list->items())
            if (c.is_str())
              // A run of comments read as one holds each of them: the text finds them apart.
              for (const std::string_view part : comments_of_run(c.as_str()))
                if (auto it = holders.find(comment_words(part)); it != holders.end())
                  if (const auto span = recorded_span(f)) {
                    it->second.push_back(*span);
                    if (lookup(f, "namespace") == Value("__FOR__"))
                      bound_names.insert(*span);
                  }
    }
  struct Item {
    LineSpan span;
    datamodel::FeaturePtr feature;
    std::ptrdiff_t parent = -1;
  };
  std::vector<Item> items;
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (!feature)
      continue;
    const auto& clause = feature->query_clause;
    // A binding of FOR is an item of its own, under a generated name; so is a constant.
    if (!(clause && is_const_definition(*feature)) &&
        ((is_unnamed(name) && !in(_FORMAT_BIND_FUNCTIONS, feature->function.value_or(""))) ||
         !clause ||
         (*clause != QueryClauseEnum::WITH && *clause != QueryClauseEnum::SELECT &&
          *clause != QueryClauseEnum::FOR)))
      continue;
    if (const auto span = feature_span(*feature))
      items.push_back({*span, feature});
  }
  // By start, an enclosing item before those it holds; each with the nearest that encloses it.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.span.first != b.span.first ? a.span.first < b.span.first
                                        : a.span.second > b.span.second;
  });
  std::vector<std::ptrdiff_t> open;
  for (std::size_t i = 0; i < items.size(); ++i) {
    while (!open.empty() &&
           items[static_cast<std::size_t>(open.back())].span.second < items[i].span.second)
      open.pop_back();
    items[i].parent = open.empty() ? -1 : open.back();
    open.push_back(static_cast<std::ptrdiff_t>(i));
  }
  auto enclosing = [&](const LineSpan& span) -> const Item* {
    auto it =
        std::upper_bound(items.begin(), items.end(), span.first,
                         [](const Point& p, const Item& item) { return p < item.span.first; });
    std::ptrdiff_t at = (it - items.begin()) - 1;
    while (at >= 0 && items[static_cast<std::size_t>(at)].span.second < span.second)
      at = items[static_cast<std::size_t>(at)].parent;
    if (at >= 0)
      return &items[static_cast<std::size_t>(at)];
    // A name FOR binds belongs to the binding that follows it.
    if (bound_names.contains(span)) {
      const auto next =
          std::upper_bound(items.begin(), items.end(), span.second,
                           [](const Point& p, const Item& item) { return p < item.span.first; });
      if (next != items.end() && next->feature->query_clause == QueryClauseEnum::FOR)
        return &*next;
    }
    return nullptr;
  };
  auto list_of = [](const datamodel::FeaturePtr& feature, const char* key) {
    if (const Value* list = feature->meta.as_dict().find(key); list && list->is_list())
      return *list;
    feature->meta.setitem(Value(key), Value::list());
    return *feature->meta.as_dict().find(key);
  };
  std::vector<std::string> left;
  for (const std::string& c : missing) {
    const std::string words = comment_words(c);
    const std::vector<LineSpan>& held = holders[words];
    // Several places holding the text are one item's when that item encloses them all (a name
    // FOR binds and its binding, each with a comment of one text): the missing one is that
    // item's, whichever it is.
    const Item* item = held.empty() ? nullptr : enclosing(held.front());
    for (std::size_t h = 1; item && h < held.size(); ++h)
      if (enclosing(held[h]) != item)
        item = nullptr;
    if (!item || !item->feature->meta.is_dict()) {
      left.push_back(c);
      continue;
    }
    // Beside another of its text it goes before the item: after it, it would take that one's
    // place.
    if (held.size() > 1 && !is_const_definition(*item->feature)) {
      list_of(item->feature, "leading_comments").items().push_back(Value(c));
      continue;
    }
    Value trailing = list_of(item->feature, "trailing_comments");
    const Value* operands = item->feature->meta.as_dict().find("inline_operand_comments");
    const bool others =
        (operands && operands->truthy()) ||
        std::any_of(trailing.items().begin(), trailing.items().end(), [&](const Value& t) {
          return !t.is_str() || comment_words(t.as_str()) != words;
        });
    if (is_const_definition(*item->feature)) {
      // A constant writes nothing before itself that reads back as its own: after it.
      trailing.items().push_back(Value(c));
    } else if (!others) {
      trailing.items().clear();
      trailing.items().push_back(Value(c));
      Value anchors = list_of(item->feature, "trailing_comment_anchors");
      anchors.items().clear();
      // Written after the whole definition, as one after a call's closing parenthesis is.
      anchors.items().push_back(Value(parser::CALL_CLOSE_ANCHOR));
    } else {
      list_of(item->feature, "leading_comments").items().push_back(Value(c));
    }
  }
  return left;
}

// Whether `filed`, a comment the parse filed after a term, is `written` as found in the text: the
// parse may give a line comment block form, for the line it filed it on.
bool written_before(const std::string& written, const std::string& filed) {
  return filed == written ||
         (written.starts_with("--") &&
          filed == "/* " + value::str_strip(std::string_view(written).substr(2)) + " */");
}

// Where among `before` each comment of `filed` (a run of several the parse read as one) was
// written, skipping those `claimed`; none when one of them was not written there.
std::optional<std::vector<std::size_t>> places_before(const std::string& filed,
                                                      const std::vector<std::string>& before,
                                                      const std::vector<bool>& claimed) {
  std::vector<std::size_t> found;
  for (const std::string_view part : comment_run_parts(filed)) {
    const std::string written = value::str_strip(part);
    std::size_t b = 0;
    while (b < before.size() &&
           (claimed[b] || std::find(found.begin(), found.end(), b) != found.end() ||
            !written_before(before[b], written)))
      ++b;
    if (b == before.size())
      return std::nullopt;
    found.push_back(b);
  }
  return found;
}

// The comments written beside each name of `ids` (a select list, the ORDER BY terms) that is no
// feature of the statement (a field of the enclosing feature's rows, a stored feature), one entry
// a name; they are taken out of `unrecognized`, where the parse left them. A line comment that is
// not the last of its run stays where it was: the layout writes the run on one line.
std::vector<translator::format::FieldComments>
take_name_comments(const std::vector<Value>& ids, const Value& antlr_features,
                   const Value& ids_to_feature_names, LocalFeatures& local_features,
                   std::optional<std::vector<std::string>>& unrecognized,
                   const std::vector<std::string>& before_first = {}) {
  std::vector<translator::format::FieldComments> out(ids.size());
  if (!antlr_features.is_list() || !unrecognized || unrecognized->empty())
    return out;
  std::map<std::string, const Value*> records;
  for (const Value& f : antlr_features.items())
    if (const Value* id = f.is_dict() ? f.as_dict().find("feature_name") : nullptr;
        id && id->is_str() && !lookup(f, "as_name").truthy())
      records.emplace(id->as_str(), &f);
  // Each comment the parse left unplaced, once: a text given to a name here is taken from it.
  std::map<std::string, std::vector<std::size_t>> unplaced;
  for (std::size_t k = 0; k < unrecognized->size(); ++k) {
    unplaced[std::string(unplaced_body((*unrecognized)[k]))].push_back(k);
  }
  std::vector<bool> taken(unrecognized->size(), false);
  auto take = [&](const Value& record, const char* key, std::vector<std::string>& into,
                  bool last_item, bool first) {
    const Value list = lookup(record, key);
    if (!list.is_list())
      return;
    std::vector<std::string> texts;
    for (const Value& c : list.items())
      if (c.is_str() && !c.as_str().starts_with(parser::UNRECOGNIZED_PREFIX))
        texts.push_back(c.as_str());
    const bool trailing = std::string_view(key) == "trailing_comments";
    // Those written before the first term are printed there, on lines of their own.
    std::vector<std::string> checked;
    for (const std::string& c : texts)
      if (!first || !trailing ||
          !places_before(c, before_first, std::vector<bool>(before_first.size(), false)))
        checked.push_back(c);
    // After the name they are written on its line: the block comments, then the line
    // comments, each but the last in block form (one holding "*/" has none).
    // A block comment of several lines is one comment there; a run of several read as one is not.
    const auto one_block = [](const std::string& c) {
      return c.starts_with("/*") && c.find("*/") == c.size() - 2;
    };
    for (const std::string& c : checked)
      if (trailing && ((c.find('\n') != std::string::npos && !one_block(c)) ||
                       (c.starts_with("--") && last_item)))
        return;
    std::size_t line_comments = 0;
    if (trailing) {
      std::stable_partition(texts.begin(), texts.end(),
                            [](const std::string& c) { return !c.starts_with("--"); });
      line_comments = static_cast<std::size_t>(std::count_if(
          texts.begin(), texts.end(), [](const std::string& c) { return c.starts_with("--"); }));
      for (std::size_t k = texts.size() - std::min(texts.size(), line_comments);
           k + 1 < texts.size(); ++k)
        if (texts[k].find("*/") != std::string::npos)
          return;
    }
    std::size_t lines_seen = 0;
    for (const std::string& c : texts) {
      auto at = unplaced.find(c);
      if (at == unplaced.end())
        continue;
      auto free = std::find_if(at->second.begin(), at->second.end(),
                               [&](std::size_t k) { return !taken[k]; });
      if (free == at->second.end())
        continue;
      taken[*free] = true;
      const bool more_lines = trailing && c.starts_with("--") && ++lines_seen < line_comments;
      into.push_back(more_lines ? translator::format::_to_block_comment(c) : c);
    }
  };
  // The last line of the item before, none before the first.
  Value stop_line;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const Value* name =
        ids_to_feature_names.is_dict() ? ids_to_feature_names.as_dict().find(ids[i]) : nullptr;
    if (!ids[i].is_str() || (name && name->is_str() && local_features.contains(name->as_str()))) {
      stop_line = Value(std::numeric_limits<std::int64_t>::max());
      continue;
    }
    auto record = records.find(ids[i].as_str());
    const Value previous_stop_line = stop_line;
    stop_line = record == records.end() ? Value(std::numeric_limits<std::int64_t>::max())
                                        : lookup(*record->second, "stop_line");
    if (record == records.end())
      continue;
    // The parse may file a comment on the line above with any name on the line below: only the
    // first name of a line is the one it was written before.
    const Value line = lookup(*record->second, "start_line");
    if (previous_stop_line.is_none() || (line.is_int() && previous_stop_line.is_int() &&
                                         line.as_int() > previous_stop_line.as_int()))
      take(*record->second, "leading_comments", out[i].leading, false, i == 0);
    take(*record->second, "trailing_comments", out[i].trailing, false, i == 0);
  }
  std::vector<std::string> left;
  for (std::size_t k = 0; k < unrecognized->size(); ++k)
    if (!taken[k])
      left.push_back((*unrecognized)[k]);
  *unrecognized = std::move(left);
  return out;
}

std::vector<translator::format::FieldComments>
take_field_comments(const Value& action, const Value& antlr_features,
                    const Value& ids_to_feature_names, LocalFeatures& local_features,
                    std::optional<std::vector<std::string>>& unrecognized) {
  return take_name_comments(select_ids(lookup(action, "features")), antlr_features,
                            ids_to_feature_names, local_features, unrecognized);
}

std::vector<std::string> comments_before_first_order_term(std::string_view query,
                                                          const Value& record);

// The parse gives the comments written between ORDER and the first term to the term as comments
// after it: those of a first term that names no feature, found in `query`, lead it again.
std::vector<translator::format::FieldComments>
take_order_by_comments(const Value& action, const Value& antlr_features,
                       const Value& ids_to_feature_names, LocalFeatures& local_features,
                       std::optional<std::vector<std::string>>& unrecognized,
                       std::string_view query) {
  const Value properties = dict_or_empty(lookup(action, "properties"));
  const Value qnw = dict_or_empty(lookup(properties, "query_properties_qnw"));
  std::vector<Value> ids;
  if (const Value* order_by = qnw.as_dict().find("order_by"); non_empty(order_by))
    for (const Value& id : order_by->iterate())
      ids.push_back(id);
  const Value* record = nullptr;
  if (!ids.empty() && antlr_features.is_list())
    for (const Value& f : antlr_features.items())
      if (const Value* id = f.is_dict() ? f.as_dict().find("feature_name") : nullptr;
          id && *id == ids.front() && !lookup(f, "as_name").truthy())
        record = &f;
  const std::vector<std::string> before =
      record ? comments_before_first_order_term(query, *record) : std::vector<std::string>{};
  std::vector<translator::format::FieldComments> out = take_name_comments(
      ids, antlr_features, ids_to_feature_names, local_features, unrecognized, before);
  if (out.empty() || out.front().trailing.empty())
    return out;
  std::vector<std::string>& trailing = out.front().trailing;
  std::vector<bool> claimed(before.size(), false);
  for (auto m = trailing.begin(); m != trailing.end();) {
    const std::optional<std::vector<std::size_t>> at = places_before(*m, before, claimed);
    if (!at) {
      ++m;
      continue;
    }
    for (const std::size_t b : *at)
      claimed[b] = true;
    m = trailing.erase(m);
  }
  // In the order written, before those the term had already.
  std::vector<std::string> leading;
  for (std::size_t b = 0; b < before.size(); ++b)
    if (claimed[b])
      leading.push_back(before[b]);
  out.front().leading.insert(out.front().leading.begin(), leading.begin(), leading.end());
  return out;
}

translator::format::FieldComments
take_where_comments(const Value& action, const Value& antlr_features,
                    const Value& ids_to_feature_names, LocalFeatures& local_features,
                    std::optional<std::vector<std::string>>& unrecognized) {
  const Value properties = dict_or_empty(lookup(action, "properties"));
  const Value qs = dict_or_empty(lookup(properties, "query_properties_qs"));
  const Value* where = qs.as_dict().find("where");
  if (!where || !where->is_str())
    return {};
  return take_name_comments({*where}, antlr_features, ids_to_feature_names, local_features,
                            unrecognized)
      .front();
}

// Where each comment of a request's text begins and ends (outside quotes), in order.
std::vector<std::pair<std::size_t, std::size_t>> comment_spans(std::string_view q) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  for (std::size_t i = 0; i < q.size();) {
    const char c = q[i];
    if (c == '\'' || c == '"' || c == '`') {
      const std::size_t close = q.find(c, i + 1);
      i = close == std::string_view::npos ? q.size() : close + 1;
    } else if (q.compare(i, 2, "--") == 0) {
      // A carriage return ends the comment, as the lexer reads it (with CRLF it ends the line).
      const std::size_t end = std::min(q.find_first_of("\r\n", i), q.size());
      out.emplace_back(i, end);
      i = end;
    } else if (q.compare(i, 2, "/*") == 0) {
      const std::size_t close = q.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? q.size() : close + 2;
      out.emplace_back(i, end);
      i = end;
    } else {
      ++i;
    }
  }
  return out;
}

// The comments of a run the parse read as one, each by itself.
std::vector<std::string> run_pieces(std::string_view body) {
  std::vector<std::string> out;
  for (const std::string_view part : comment_run_parts(body))
    out.push_back(parser::normalize_comment_text(part));
  return out;
}

// The comments written before a star that opens a select list, taken from the front of the
// leading comments of the item after it (`next`, a feature of the request, else `next_field`'s),
// where the parse filed them; whether they were there.
bool take_opening_star_comments(const std::vector<std::string>& written, const std::string& next,
                                LocalFeatures& local_features,
                                std::vector<std::string>* next_field) {
  // How many of the held comments are the written ones, a run the parse read as one (comments on
  // lines of their own one after another) counted comment by comment; none when they are not.
  auto taken = [&](const std::vector<std::string>& held) -> std::size_t {
    std::size_t matched = 0, entries = 0;
    while (matched < written.size() && entries < held.size()) {
      const std::vector<std::string> run = run_pieces(held[entries]);
      if (run.empty() || matched + run.size() > written.size() ||
          !std::equal(run.begin(), run.end(),
                      written.begin() + static_cast<std::ptrdiff_t>(matched)))
        return 0;
      matched += run.size();
      ++entries;
    }
    return matched == written.size() ? entries : 0;
  };
  if (!next.empty() && local_features.contains(next)) {
    const datamodel::FeaturePtr feature = local_features.get(next);
    Value* list = feature && feature->meta.is_dict()
                      ? feature->meta.as_dict().find("leading_comments")
                      : nullptr;
    if (!list || !list->is_list())
      return false;
    std::vector<std::string> held;
    for (const Value& c : list->items())
      if (c.is_str())
        held.push_back(c.as_str());
    const std::size_t entries = held.size() == list->items().size() ? taken(held) : 0;
    if (entries == 0)
      return false;
    list->items().erase(list->items().begin(),
                        list->items().begin() + static_cast<std::ptrdiff_t>(entries));
    return true;
  }
  const std::size_t entries = next_field ? taken(*next_field) : 0;
  if (entries == 0)
    return false;
  next_field->erase(next_field->begin(),
                    next_field->begin() + static_cast<std::ptrdiff_t>(entries));
  return true;
}

// The comments written on lines of their own before a star that follows another item, taken from
// the end of the trailing comments of that item (`previous`, a feature of the request), where the
// parse filed them; whether they were there.
bool take_comments_before_later_star(const std::vector<std::string>& written,
                                     const std::string& previous, LocalFeatures& local_features) {
  if (written.empty() || previous.empty() || !local_features.contains(previous))
    return false;
  const datamodel::FeaturePtr feature = local_features.get(previous);
  if (!feature || !feature->meta.is_dict())
    return false;
  const auto same = [](const Value& held, const std::string& c) {
    return held.is_str() &&
           (held.as_str() == c ||
            (c.starts_with("--") &&
             held.as_str() == "/* " + value::str_strip(std::string_view(c).substr(2)) + " */"));
  };
  // The use in SELECT of a feature defined elsewhere holds them there, else the feature itself.
  Value* list = nullptr;
  Value* anchors = nullptr;
  if (Value* by_clause = feature->meta.as_dict().find("comments_by_clause");
      by_clause && by_clause->is_dict())
    if (Value* entry = by_clause->as_dict().find("SELECT"); entry && entry->is_dict())
      list = entry->as_dict().find("trailing_comments");
  if (!list || !list->is_list() || list->items().size() < written.size()) {
    list = feature->meta.as_dict().find("trailing_comments");
    anchors = feature->meta.as_dict().find("trailing_comment_anchors");
  }
  if (!list || !list->is_list() || list->items().size() < written.size())
    return false;
  std::vector<Value>& held = list->items();
  const std::size_t from = held.size() - written.size();
  for (std::size_t k = 0; k < written.size(); ++k)
    if (!same(held[from + k], written[k]))
      return false;
  if (anchors && anchors->is_list() && anchors->items().size() == held.size())
    anchors->items().resize(from);
  held.resize(from);
  return true;
}

// The names a statement selects, in the order of its select list.
std::vector<std::string> selected_names(const Value& action, const Value& ids_to_feature_names) {
  std::vector<std::string> out;
  for (const Value& id : select_ids(lookup(action, "features")))
    out.push_back(map_name(ids_to_feature_names, id));
  return out;
}

// The comments written right before a star item of a statement's select list (*, x.*, *(...)) or
// right after it (also after its comma, on the comma's line) that the parse left unplaced, given
// to the item, taken out of `unrecognized`: a star is no feature, and its comments printed under
// the closing heading. A line comment after the item is kept only as the last one there.
// Before a star that opens the list the parse gives those comments to the item after it, or to
// nothing when it is the only item: they are the star's all the same.
void take_star_comments(const std::vector<std::string>& names, const Value& qs,
                        LocalFeatures& local_features, std::string_view query,
                        const Value& antlr_features, const Value& query_num,
                        std::vector<translator::format::FieldComments>& out,
                        std::optional<std::vector<std::string>>& unrecognized) {
  const Value stars = lookup(qs, "star_items");
  if (!stars.is_dict() || query.empty())
    return;
  if (!unrecognized)
    unrecognized.emplace();
  // A star of a statement without FROM is read as a literal "*", which takes the comments after
  // it; no layout prints that literal's, so they are looked for here with those left unplaced
  // (they went to the closing block).
  if (antlr_features.is_list())
    for (const Value& f : antlr_features.items())
      if (f.is_dict() && lookup(f, "function") == Value("OTHER_LITERAL") &&
          lookup(f, "value") == Value("*") && lookup(f, "query_num") == query_num)
        for (const char* key : {"leading_comments", "trailing_comments"})
          if (const Value list = lookup(f, key); list.is_list())
            for (const Value& c : list.items())
              if (c.is_str() && !c.as_str().starts_with(parser::UNRECOGNIZED_PREFIX))
                unrecognized->push_back(std::string(parser::UNRECOGNIZED_PREFIX) + c.as_str());
  const std::vector<std::pair<std::size_t, std::size_t>> spans = comment_spans(query);
  std::vector<std::size_t> line_starts{0};
  for (std::size_t i = 0; i < query.size(); ++i)
    if (query[i] == '\n')
      line_starts.push_back(i + 1);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  using Span = std::pair<std::size_t, std::size_t>;
  // The comment that ends where the blanks before `pos` begin (`p`), or none.
  const auto comment_ending_before = [&](std::size_t pos, std::size_t& p) -> const Span* {
    p = pos;
    while (p > 0 && blank(query[p - 1]))
      --p;
    // The spans stand apart in order: their ends rise as their starts do.
    const auto found = std::lower_bound(spans.begin(), spans.end(), p,
                                        [](const Span& s, std::size_t v) { return s.second < v; });
    return found == spans.end() || found->second != p ? nullptr : &*found;
  };
  // The comments written one after another before `pos`, in order, put before `out`'s own.
  const auto take_comments_before = [&](std::size_t pos, std::vector<Span>& out) {
    std::size_t p = 0;
    while (pos > 0) {
      const Span* found = comment_ending_before(pos, p);
      if (!found)
        break;
      out.insert(out.begin(), *found);
      pos = found->first;
    }
  };
  std::vector<bool> taken(unrecognized->size(), false);
  for (std::size_t i = 0; i < names.size() && i < out.size(); ++i) {
    const Value star = lookup(stars, names[i]);
    const Value written = lookup(star, "written");
    const Value locations = lookup(star, "location");
    if (!written.is_str() || !locations.is_list() || locations.items().empty())
      continue;
    auto offset_of = [&](const Value& location) -> std::optional<std::size_t> {
      const Value line = lookup(location, "line");
      const Value column = lookup(location, "column");
      if (!line.is_int() || !column.is_int() || line.as_int() < 1 ||
          static_cast<std::size_t>(line.as_int()) > line_starts.size() || column.as_int() < 0)
        return std::nullopt;
      const std::size_t at = line_starts[static_cast<std::size_t>(line.as_int() - 1)] +
                             static_cast<std::size_t>(column.as_int());
      return at < query.size() ? std::optional<std::size_t>(at) : std::nullopt;
    };
    const std::optional<std::size_t> start = offset_of(locations.items().front());
    const std::optional<std::size_t> last = offset_of(locations.items().back());
    if (!start || !last)
      continue;
    const std::size_t at = *start;
    // A selection *(...) prints as written, comments inside included; x.* and * print again
    // without those, which go after the item. The parse records the words in upper case.
    const std::string& text = written.as_str();
    // The parse keeps the selection as written, blanks and comments between the star and its
    // parenthesis included; the name it is selected by has none.
    const bool as_written = text.starts_with("*") && text.find('(') != std::string::npos;
    auto written_end = [&]() -> std::optional<std::size_t> {
      std::size_t q = at, t = 0;
      while (t < text.size()) {
        if (blank(text[t])) {
          ++t;
        } else if (q < query.size() && blank(query[q])) {
          ++q;
        } else if (q < query.size() && std::toupper(static_cast<unsigned char>(query[q])) ==
                                           std::toupper(static_cast<unsigned char>(text[t]))) {
          ++q;
          ++t;
        } else {
          return std::nullopt;
        }
      }
      return q;
    };
    const std::optional<std::size_t> selection_end =
        as_written ? written_end() : std::optional<std::size_t>();
    if (as_written ? !selection_end : query[*last] != '*' || *last < at)
      continue;
    const std::size_t end = as_written ? *selection_end : *last + 1;
    // The spans of the comments before the item, then of those after it.
    std::vector<Span> before, after;
    take_comments_before(at, before);
    // Before the SELECT of a statement that opens with it (the request's first, one after a
    // semicolon, or the body of a creation after its AS) they are its first item's, here the
    // star's, as those after the SELECT are.
    if (i == 0) {
      std::size_t p = before.empty() ? at : before.front().first;
      while (p > 0 && blank(query[p - 1]))
        --p;
      const auto word_char = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
      };
      if (p >= 6 && value::str_upper(std::string(query.substr(p - 6, 6))) == "SELECT" &&
          (p == 6 || !word_char(query[p - 7]))) {
        std::vector<Span> above;
        std::size_t pos = p - 6;
        for (;;) {
          std::size_t q = 0;
          const Span* found = comment_ending_before(pos, q);
          if (q == 0 || !found) {
            const bool after_as = q >= 2 &&
                                  value::str_upper(std::string(query.substr(q - 2, 2))) == "AS" &&
                                  (q == 2 || !word_char(query[q - 3]));
            if (q == 0 || query[q - 1] == ';' || after_as)
              before.insert(before.begin(), above.begin(), above.end());
            break;
          }
          above.insert(above.begin(), *found);
          pos = found->first;
        }
      }
    }
    // Written on lines of their own before the comma that opens a later star, below the item
    // before it, they are the star's as well: the layout writes that comma after the item.
    std::optional<std::size_t> comma_before;
    if (i > 0 && before.empty()) {
      std::size_t p = at;
      while (p > 0 && blank(query[p - 1]))
        --p;
      if (p > 0 && query[p - 1] == ',')
        comma_before = p - 1;
    }
    if (comma_before)
      take_comments_before(*comma_before, before);
    if (comma_before) {
      const auto on_a_line_of_its_own = [&](const std::pair<std::size_t, std::size_t>& span) {
        std::size_t p = span.first;
        while (p > 0 && blank(query[p - 1]))
          --p;
        return query.substr(p, span.first - p).find('\n') != std::string_view::npos;
      };
      before.erase(before.begin(),
                   std::find_if(before.begin(), before.end(), on_a_line_of_its_own));
    }
    if (!as_written)
      for (auto s = std::lower_bound(spans.begin(), spans.end(), at,
                                     [](const auto&s, std::size_t v) { return s.first < v; });
           s != spans.end() && s->second <= end; ++s)
        after.push_back(*s);
    bool comma_seen = false, line_passed = false;
    for (std::size_t pos = end; pos < query.size();) {
      std::size_t p = pos;
      for (; p < query.size() && blank(query[p]); ++p)
        line_passed = line_passed || query[p] == '\n';
      if (p < query.size() && query[p] == ',' && !comma_seen) {
        comma_seen = true;
        line_passed = false;
        pos = p + 1;
        continue;
      }
      const auto found = std::lower_bound(spans.begin(), spans.end(), p,
                                          [](const auto& s, std::size_t v) { return s.first < v; });
      if (found == spans.end() || found->first != p || (comma_seen && line_passed))
        break;
      after.push_back(*found);
      pos = found->second;
    }
    // A directive that switches the reading opens the answer, where it is written once: beside
    // the star as well it was printed twice, and each formatting added another.
    const auto directive = [&](const Span& span) {
      return parser::is_reading_directive(query.substr(span.first, span.second - span.first), [&] {
        return query.find_first_not_of(" \t\r\n") == span.first;
      });
    };
    std::erase_if(before, directive);
    std::erase_if(after, directive);
    std::vector<std::string> before_texts, after_texts, below_texts;
    for (const auto& [b, e] : before)
      before_texts.push_back(parser::normalize_comment_text(query.substr(b, e - b)));
    // Those on the lines below the code before the star (its comma).
    if (i > 0 && !before.empty()) {
      std::size_t code = before.front().first;
      while (code > 0 && blank(query[code - 1]))
        --code;
      const std::size_t first_below = static_cast<std::size_t>(
          std::find_if(before.begin(), before.end(),
                       [&](const auto& span) {
                         return query.substr(code, span.first - code).find('\n') !=
                                std::string_view::npos;
                       }) -
          before.begin());
      below_texts.assign(before_texts.begin() + static_cast<std::ptrdiff_t>(first_below),
                         before_texts.end());
    }
    for (const auto& [b, e] : after)
      after_texts.push_back(parser::normalize_comment_text(query.substr(b, e - b)));
    // The unplaced runs that are these comments, whole, in the order written.
    auto claim = [&](const std::vector<std::string>& texts, std::vector<std::string>& into,
                     bool trailing) {
      for (std::size_t k = 0; k < unrecognized->size(); ++k) {
        if (taken[k])
          continue;
        const std::vector<std::string> pieces = run_pieces(unplaced_body((*unrecognized)[k]));
        // The parse may have given a line comment block form where it moved it.
        const auto same = [](const std::string& piece, const std::string& written) {
          return piece == written ||
                 (written.starts_with("--") &&
                  piece == "/* " + value::str_strip(std::string_view(written).substr(2)) + " */");
        };
        const auto first =
            pieces.empty() ? texts.end()
                           : std::find_if(texts.begin(), texts.end(), [&](const std::string& t) {
                               return same(pieces.front(), t);
                             });
        // The closing heading of an earlier formatting heads comments no place took.
        if (pieces.empty() || pieces.front() == translator::format::_UNRECOGNISED_COMMENTS_LINE ||
            first == texts.end() || static_cast<std::size_t>(texts.end() - first) < pieces.size() ||
            !std::equal(pieces.begin(), pieces.end(), first, same))
          continue;
        // After the item a line comment other than the last takes block form, as code or
        // another comment follows it on the item's line.
        const bool to_the_end = static_cast<std::size_t>(texts.end() - first) == pieces.size();
        std::vector<std::string> placed = pieces;
        bool fits = true;
        for (std::size_t j = 0; trailing && j < placed.size(); ++j)
          if (placed[j].starts_with("--") && (!to_the_end || j + 1 < placed.size())) {
            fits = fits && placed[j].find("*/") == std::string::npos;
            placed[j] = "/* " + value::str_strip(placed[j].substr(2)) + " */";
          }
        if (!fits)
          continue;
        taken[k] = true;
        into.insert(into.end(), placed.begin(), placed.end());
      }
    };
    const bool opening = i == 0 && !before_texts.empty();
    if (opening &&
        take_opening_star_comments(before_texts, names.size() > 1 ? names[1] : "", local_features,
                                   out.size() > 1 ? &out[1].leading : nullptr))
      out[i].leading = before_texts;
    else
      claim(before_texts, out[i].leading, false);
    if (opening && out[i].leading.empty())
      out[i].leading = before_texts;
    // Before a later star, on lines of their own, the parse gives them to the item before it or,
    // below a line comment of that item, to the item after the star: they are the star's, which
    // they were written above.
    if (out[i].leading.empty() && !below_texts.empty() &&
        (take_comments_before_later_star(below_texts, names[i - 1], local_features) ||
         take_opening_star_comments(below_texts, i + 1 < names.size() ? names[i + 1] : "",
                                    local_features,
                                    i + 1 < out.size() ? &out[i + 1].leading : nullptr)))
      out[i].leading = below_texts;
    claim(after_texts, out[i].trailing, true);
    // After a later star the parse may give them to the item before it, like those before it:
    // all of them, or those after the ones left unplaced (a line comment after its comma, after
    // a comment before the comma).
    const std::size_t claimed = out[i].trailing.size();
    const bool claimed_first =
        claimed < after_texts.size() &&
        std::equal(out[i].trailing.begin(), out[i].trailing.end(), after_texts.begin(),
                   [](const std::string& placed, const std::string& written) {
                     return placed == written ||
                            (written.starts_with("--") &&
                             placed == "/* " + value::str_strip(written.substr(2)) + " */");
                   });
    if (i > 0 && claimed_first) {
      const std::vector<std::string> rest(
          after_texts.begin() + static_cast<std::ptrdiff_t>(claimed), after_texts.end());
      if (std::none_of(rest.begin(), rest.end() - 1,
                       [](const std::string& c) { return c.starts_with("--"); }) &&
          take_comments_before_later_star(rest, names[i - 1], local_features))
        out[i].trailing.insert(out[i].trailing.end(), rest.begin(), rest.end());
    }
  }
  std::vector<std::string> left;
  for (std::size_t k = 0; k < unrecognized->size(); ++k)
    if (!taken[k])
      left.push_back((*unrecognized)[k]);
  *unrecognized = std::move(left);
}

// The comments the parse gave each FROM table of a statement (the namespace names after FROM), in
// the order written, for the table's line; none for a table with line comments that would not
// stay on one line (they close the statement).
std::vector<std::vector<std::string>>
from_table_comments(const std::vector<std::string>& tables, const Value& antlr_features,
                    const Value& query_num, const Value& star_items,
                    std::optional<std::vector<const Value*>>& commented_tables) {
  std::vector<std::vector<std::string>> out(tables.size());
  if (tables.empty() || !antlr_features.is_list())
    return out;
  // The tables of all the statements that hold comments, found once for the request.
  if (!commented_tables) {
    commented_tables.emplace();
    for (const Value& f : antlr_features.items())
      if (f.is_dict() && lookup(f, "function") == Value("NAMESPACE_IDENTIFIER") &&
          lookup(f, "origins") == Value("NamespaceIdentifierDefault") &&
          (lookup(f, "leading_comments").truthy() || lookup(f, "trailing_comments").truthy()))
        commented_tables->push_back(&f);
    auto start = [](const Value* r) {
      const Value at = lookup(*r, "start_index");
      return at.is_int() ? at.as_int() : std::numeric_limits<std::int64_t>::max();
    };
    std::stable_sort(commented_tables->begin(), commented_tables->end(),
                     [&](const Value* a, const Value* b) { return start(a) < start(b); });
  }
  // The namespace of a star item (tv.ns.*) is read as a name of the same kind: its comments are
  // the star's, which prints them, and no FROM table's.
  std::set<std::pair<std::int64_t, std::int64_t>> star_starts;
  if (star_items.is_dict())
    for (const auto stars = star_items.as_dict().entries(); const auto& [_, star] : stars)
      if (const Value locations = lookup(star, "location");
          locations.is_list() && !locations.items().empty())
        if (const Value line = lookup(locations.items().front(), "line"),
            column = lookup(locations.items().front(), "column");
            line.is_int() && column.is_int())
          star_starts.emplace(line.as_int(), column.as_int());
  std::vector<const Value*> records;
  for (const Value* f : *commented_tables)
    if (lookup(*f, "query_num") == query_num) {
      const Value line = lookup(*f, "start_line");
      const Value column = lookup(*f, "start_column");
      if (line.is_int() && column.is_int() &&
          star_starts.contains({line.as_int(), column.as_int()}))
        continue;
      records.push_back(f);
    }
  if (records.empty())
    return out;
  std::vector<bool> used(records.size(), false);
  for (std::size_t i = 0; i < tables.size(); ++i)
    for (std::size_t k = 0; k < records.size(); ++k) {
      if (used[k] || lookup(*records[k], "feature_used") != Value(tables[i]))
        continue;
      used[k] = true;
      std::vector<std::string> comments;
      for (const char* key : {"leading_comments", "trailing_comments"})
        if (const Value list = lookup(*records[k], key); list.is_list())
          for (const Value& c : list.items())
            if (c.is_str() && !c.as_str().starts_with(parser::UNRECOGNIZED_PREFIX))
              comments.push_back(c.as_str());
      // A line comment with others after it on the table's line takes block form, unless it
      // holds the end of a block comment.
      for (std::size_t c = 0; c + 1 < comments.size(); ++c)
        if (comments[c].starts_with("--") && comments[c].find("*/") == std::string::npos &&
            comments[c].find('\n') == std::string::npos)
          comments[c] = translator::format::_to_block_comment(comments[c]);
      const bool one_line = std::none_of(
          comments.begin(), comments.end() - (comments.empty() ? 0 : 1),
          [](const std::string& c) { return c.starts_with("--") || c.find('\n') != c.npos; });
      if (one_line && (comments.empty() || comments.back().find('\n') == std::string::npos))
        out[i] = std::move(comments);
      break;
    }
  return out;
}

// The select list a CREATE FEATURES prints: the features it defines and each unnamed selection,
// which the catalogue keeps under a generated name only, in the order written. Left out, such a
// selection would no longer be refused when the text is read again.
FeatureNameList created_selection(const Value& action, const FeatureNameList& defined,
                                  const Value& ids_to_feature_names,
                                  LocalFeatures& local_features) {
  // Where each record of the statement starts in the text (line, column): the items of the
  // selection are put back in the order they were written.
  using Place = std::pair<std::int64_t, std::int64_t>;
  std::map<std::string, Place> starts;
  if (const Value records = lookup(action, "features"); records.is_sequence())
    for (const Value& record : records.iterate())
      if (const Value id = lookup(record, "feature_name"), line = lookup(record, "start_line"),
          column = lookup(record, "start_column");
          id.is_str() && line.is_int() && column.is_int())
        starts.emplace(id.str(), Place{line.as_int(), column.as_int()});
  const Value qs =
      dict_or_empty(lookup(dict_or_empty(lookup(action, "properties")), "query_properties_qs"));
  // A star item is no record: its place is where the parse noted it.
  const Value stars = lookup(qs, "star_items");
  auto star_place = [&](const std::string& name) -> std::optional<Place> {
    const Value locations = stars.is_dict() ? lookup(lookup(stars, name), "location") : Value();
    if (!locations.is_list() || locations.items().empty())
      return std::nullopt;
    const Value line = lookup(locations.items().front(), "line");
    const Value column = lookup(locations.items().front(), "column");
    if (!line.is_int() || !column.is_int())
      return std::nullopt;
    return Place{line.as_int(), column.as_int()};
  };
  std::map<std::string, Place> written_at;
  if (const Value pairs = lookup(qs, "select"); pairs.is_sequence())
    for (const Value& pair : pairs.iterate())
      if (pair.is_sequence() && !pair.items().empty()) {
        const Value& id = pair.items().front();
        if (const auto start = id.is_str() ? starts.find(id.str()) : starts.end();
            start != starts.end())
          written_at.emplace(map_name(ids_to_feature_names, id), start->second);
      }
  if (stars.is_dict())
    for (const auto star_entries = stars.as_dict().entries(); const auto& [star, _] : star_entries)
      if (const std::optional<Place> at = star.is_str() ? star_place(star.str()) : std::nullopt)
        written_at.emplace(star.str(), *at);
  std::vector<std::pair<Place, std::string>> entries;
  std::set<std::string> listed;
  auto add = [&](const std::string& name) {
    if (!listed.insert(name).second)
      return;
    const datamodel::FeaturePtr feature = local_features.get(name);
    const std::int64_t declared =
        feature ? feature->declaration_order.value_or(kNoOrder) : kNoOrder;
    // An item whose place is not known keeps its declaration order, after those whose place is.
    if (const auto at = written_at.find(name); at != written_at.end())
      entries.emplace_back(at->second, name);
    else
      entries.emplace_back(Place{std::numeric_limits<std::int64_t>::max(), declared}, name);
  };
  for (const std::string& name : defined)
    add(name);
  // An unnamed selection, which cannot be stored, a feature the statement reads without defining
  // it and a star item are printed in their place: the text read again is the request as written
  // (without its stars a creation selects what it defines, and warns otherwise).
  if (const Value pairs = lookup(qs, "select"); pairs.is_sequence())
    for (const Value& pair : pairs.iterate())
      if (pair.is_sequence() && !pair.items().empty())
        if (const std::string name = map_name(ids_to_feature_names, pair.items().front());
            !name.empty() &&
            (local_features.contains(name) ? is_unnamed(name) : written_at.contains(name)))
          add(name);
  if (stars.is_dict())
    for (const auto star_entries = stars.as_dict().entries(); const auto& [star, _] : star_entries)
      if (star.is_str() && written_at.contains(star.str()))
        add(star.str());
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  FeatureNameList out;
  for (auto& [_, name] : entries)
    out.push_back(std::move(name));
  return out;
}

bool has_option(const std::optional<std::vector<std::string>>& options, std::string_view o) {
  return options && std::find(options->begin(), options->end(), o) != options->end();
}

} // namespace

// --- Clause lists and query attributes ---------------------------------------------------------

ClauseLists _build_clause_lists(LocalFeatures& local_features, bool include_select) {
  using shared::QueryClauseEnum;
  using Entry = std::pair<std::int64_t, std::string>;
  std::vector<Entry> consts, withs, selects, fors;
  for (const auto& [name, feature] : local_features.iter_all()) {
    const std::string function = feature->function.value_or("");
    const bool unnamed = is_unnamed(name);
    const bool bind = in(_FORMAT_BIND_FUNCTIONS, function);
    const std::int64_t order = feature->declaration_order.value_or(kNoOrder);
    const auto& clause = feature->query_clause;
    std::vector<Entry>* target = nullptr;
    if (!clause) {
      if (unnamed) {
        if (bind)
          target = &withs;
      } else if (!in(_RESOLVED_FUNCTIONS, function)) {
        throw shared::ApplicationException(
            "FORMAT-MISSING-QUERY-CLAUSE",
            fmt::format("Feature '{}' has no query_clause (WITH/SELECT/FOR); function={}, "
                        "declaration_order={}.",
                        name, function, order));
      }
    } else if (*clause == QueryClauseEnum::CONST) {
      if (is_const_definition(*feature))
        target = &consts;
    } else if (*clause == QueryClauseEnum::WITH) {
      if (!unnamed || bind)
        target = &withs;
    } else if (*clause == QueryClauseEnum::FOR) {
      if (!unnamed || bind)
        target = &fors;
    } else if (*clause == QueryClauseEnum::SELECT) {
      if (!unnamed)
        target = &selects;
      else if (bind)
        target = &withs;
    }
    if (target)
      target->emplace_back(order, name);
  }
  for (auto* list : {&consts, &withs, &selects, &fors})
    std::sort(list->begin(), list->end());
  // WITH features the catalogue keeps for the formatted text only.
  const Value& preserved = local_features.format_preserved_with;
  if (preserved.is_dict() && preserved.truthy()) {
    std::set<std::string> present;
    for (const auto& [_, name] : withs)
      present.insert(name);
    for (const Value& key : preserved.iterate()) {
      const std::string name = key.str();
      if (present.contains(name))
        continue;
      const Value entry = preserved.as_dict().get(key);
      const Value order = lookup(entry, "declaration_order");
      if (!order.is_none() && !order.is_int())
        throw value::TypeError("declaration_order must be an int");
      withs.emplace_back(order.is_none() ? kNoOrder : order.as_int(), name);
      present.insert(name);
    }
    std::sort(withs.begin(), withs.end());
  }
  auto names = [](const std::vector<Entry>& entries) {
    FeatureNameList out;
    for (const auto& [_, n] : entries)
      out.push_back(n);
    return out;
  };
  ClauseLists lists{names(consts), names(withs), {}, names(fors)};
  if (include_select)
    lists.select_features = names(selects);
  return lists;
}

std::shared_ptr<QueryAttributes>
_build_query_attributes_for_action(const Value& action, const Value& ids_to_feature_names,
                                   const Value& ids_to_exprs) {
  const Value properties = dict_or_empty(lookup(action, "properties"));
  const Value qs = dict_or_empty(lookup(properties, "query_properties_qs"));
  const Value qnw = dict_or_empty(lookup(properties, "query_properties_qnw"));
  datamodel::QueryAttributesFields fields;
  if (const Value* where = qs.as_dict().find("where"))
    fields.where = Expression::Identifier(map_name(ids_to_feature_names, *where));
  if (const Value* order_by = qnw.as_dict().find("order_by"); non_empty(order_by)) {
    std::vector<std::string> names;
    for (const Value& id : order_by->iterate())
      names.push_back(map_name(ids_to_feature_names, id));
    fields.order_by = feature_array(names);
  }
  if (const Value* v = qnw.as_dict().find("order_by_asc_desc"); non_empty(v))
    fields.order_by_asc_desc = keyword_array(*v, ids_to_exprs);
  if (const Value* v = qnw.as_dict().find("order_by_nulls"); non_empty(v))
    fields.order_by_nulls = keyword_array(*v, ids_to_exprs);
  if (const Value* v = qnw.as_dict().find("limit"))
    fields.limit = map_expr(ids_to_exprs, *v);
  if (const Value* v = qnw.as_dict().find("offset"))
    fields.offset = map_expr(ids_to_exprs, *v);
  std::vector<std::string> selected;
  for (const Value& id : select_ids(lookup(action, "features")))
    selected.push_back(map_name(ids_to_feature_names, id));
  fields.select = datamodel::feature_names_to_expr(selected);
  return std::make_shared<QueryAttributes>(std::move(fields));
}

namespace {

// The comments written between the words ORDER BY and the term that `record` (a reference the
// parse read) starts at, in the order written; none where the term is not the clause's first.
std::vector<std::string> comments_before_first_order_term(std::string_view query,
                                                          const Value& record) {
  const Value line = lookup(record, "start_line");
  const Value column = lookup(record, "start_column");
  if (query.empty() || !line.is_int() || !column.is_int() || line.as_int() < 1 ||
      column.as_int() < 0)
    return {};
  // The column counts characters, not bytes.
  std::size_t at = 0;
  for (std::int64_t l = 1; l < line.as_int(); ++l) {
    at = query.find('\n', at);
    if (at == std::string_view::npos)
      return {};
    ++at;
  }
  for (std::int64_t c = 0; c < column.as_int() && at < query.size(); ++c) {
    ++at;
    while (at < query.size() && (static_cast<unsigned char>(query[at]) & 0xC0) == 0x80)
      ++at;
  }
  const std::vector<std::pair<std::size_t, std::size_t>> spans = comment_spans(query);
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  auto word_before = [&](std::size_t end, std::string_view word) {
    return end >= word.size() &&
           value::str_upper(query.substr(end - word.size(), word.size())) == word &&
           (end == word.size() ||
            !(std::isalnum(static_cast<unsigned char>(query[end - word.size() - 1])) ||
              query[end - word.size() - 1] == '_'));
  };
  std::vector<std::string> out;
  std::size_t pos = at;
  for (std::string_view word : {"BY", "ORDER"}) {
    for (;;) {
      while (pos > 0 && blank(query[pos - 1]))
        --pos;
      const auto found =
          std::lower_bound(spans.begin(), spans.end(), pos,
                           [](const auto& s, std::size_t v) { return s.second < v; });
      if (found == spans.end() || found->second != pos)
        break;
      out.insert(out.begin(),
                 parser::normalize_comment_text(query.substr(found->first, pos - found->first)));
      pos = found->first;
    }
    if (!word_before(pos, word))
      return {};
    pos -= word.size();
  }
  return out;
}

// The comments of `items` that `list` does not hold yet, appended in order: one in `list` stands
// for one of `items` of its text (a copy filed before), and two comments of one text are two.
void append_missing(const Value& list, const std::vector<Value>& items) {
  std::map<std::string, std::size_t> held;
  for (const Value& c : list.items())
    if (c.is_str())
      ++held[c.as_str()];
  for (const Value& c : items)
    if (std::size_t& n = held[c.is_str() ? c.as_str() : c.repr()]; n > 0)
      --n;
    else
      list.items().push_back(c);
}

// The comments written beside a feature named in WHERE or ORDER BY belong to that clause. The
// comment pass of the parse cannot tell those names from the names of the SELECT list (it files
// them under SELECT, or leaves them with the reference when the feature is defined in SELECT);
// the statement's properties can, so they are filed again here.
// The parse also gives the comments written between ORDER and the first term to the term as
// comments after it: those, found in `query`, are filed before the term, where they were written.
void refile_tail_reference_comments(const Value& action, const Value& antlr_features,
                                    const Value& ids_to_feature_names,
                                    LocalFeatures& local_features, std::string_view query) {
  const Value properties = dict_or_empty(lookup(action, "properties"));
  const Value qs = dict_or_empty(lookup(properties, "query_properties_qs"));
  const Value qnw = dict_or_empty(lookup(properties, "query_properties_qnw"));
  std::vector<std::pair<Value, std::string>> references;
  if (const Value* where = qs.as_dict().find("where"); where && !where->is_none())
    references.emplace_back(*where, "WHERE");
  if (const Value* order_by = qnw.as_dict().find("order_by"); non_empty(order_by))
    for (const Value& id : order_by->iterate())
      references.emplace_back(id, "ORDER_BY");
  if (references.empty() || !antlr_features.is_list())
    return;
  std::map<std::string, const Value*> records;
  for (const Value& f : antlr_features.items())
    if (const Value* id = f.is_dict() ? f.as_dict().find("feature_name") : nullptr;
        id && id->is_str() && lookup(f, "function").is_str() &&
        lookup(f, "function").as_str().starts_with("FEATURE_"))
      records.emplace(id->as_str(), &f);
  auto texts = [](const Value& record, std::string_view key) {
    std::vector<Value> out;
    const Value list = lookup(record, key);
    if (list.is_list())
      for (const Value& c : list.items())
        if (c.is_str() && !c.as_str().starts_with("[UNRECOGNIZED]"))
          out.push_back(c);
    return out;
  };
  // The names the request defines (name := ...).
  std::set<std::string> defined;
  for (const Value& f : antlr_features.items())
    if (f.is_dict() && lookup(f, "as_name").truthy())
      if (const Value* id = f.as_dict().find("feature_name"); id && ids_to_feature_names.is_dict())
        if (const Value* n = ids_to_feature_names.as_dict().find(*id); n && n->is_str())
          defined.insert(n->as_str());
  bool first_term = true;
  // A feature named in the ORDER BY of several statements of a script holds the comments of each
  // statement's names: this statement's are filed again from its own, so that each ORDER BY
  // prints only those written in it.
  std::set<std::string> refiled;
  for (const auto& [id, clause] : references) {
    const bool opens_order_by = clause == "ORDER_BY" && first_term;
    first_term = first_term && clause != "ORDER_BY";
    if (!id.is_str())
      continue;
    auto record = records.find(id.as_str());
    const Value* name =
        ids_to_feature_names.is_dict() ? ids_to_feature_names.as_dict().find(id) : nullptr;
    if (record == records.end() || !name || !name->is_str())
      continue;
    datamodel::FeaturePtr feature = local_features.get(name->as_str());
    // A term of no clause (a literal written in place) prints its own comments where it stands.
    if (!feature || !feature->query_clause)
      continue;
    if (feature->meta.is_none())
      feature->meta = Value::dict();
    if (!feature->meta.is_dict())
      continue;
    Value by_clause = lookup(feature->meta, "comments_by_clause");
    if (!by_clause.is_dict()) {
      by_clause = Value::dict();
      feature->meta.as_dict().set(Value("comments_by_clause"), by_clause);
    }
    if (clause == "ORDER_BY" && refiled.insert(name->as_str()).second)
      by_clause.as_dict().erase(Value(clause));
    // A comment before the name has no place in the clause's one line: it stays with the
    // feature's definition, where it is printed before the definition.
    if (const std::vector<Value> leading = texts(*record->second, "leading_comments");
        !leading.empty()) {
      Value own = lookup(feature->meta, "leading_comments");
      if (!own.is_list()) {
        own = Value::list();
        feature->meta.as_dict().set(Value("leading_comments"), own);
      }
      append_missing(own, leading);
    }
    const std::vector<std::string> before =
        opens_order_by ? comments_before_first_order_term(query, *record->second)
                       : std::vector<std::string>{};
    for (const char* key : {"trailing_comments"}) {
      std::vector<Value> moved = texts(*record->second, key);
      if (moved.empty())
        continue;
      // Those written before the term, in the order written, lead the term.
      std::vector<Value> leading, filed;
      std::vector<std::pair<std::size_t, Value>> leading_at; // by place among `before`
      std::vector<bool> claimed(before.size(), false);
      // The parse may have given a line comment block form, for the line it filed it on; before
      // the term it stands on a line of its own again.
      for (std::size_t b = 0; b < before.size(); ++b) {
        const std::string& c = before[b];
        if (auto at = std::find_if(
                moved.begin(), moved.end(),
                [&](const Value& m) {
                  return m.as_str() == c ||
                         (c.starts_with("--") &&
                          m.as_str() ==
                              "/* " + value::str_strip(std::string_view(c).substr(2)) + " */");
                });
            at != moved.end()) {
          leading_at.emplace_back(b, Value(c));
          claimed[b] = true;
          filed.push_back(*at);
          moved.erase(at);
        }
      }
      // Comments on lines of their own the parse read as one run: each leads the term.
      for (auto m = moved.begin(); m != moved.end();) {
        const std::vector<std::string_view> parts = comment_run_parts(m->as_str());
        std::vector<std::size_t> found;
        for (const std::string_view part : parts) {
          const std::string written = value::str_strip(part);
          std::size_t b = 0;
          while (b < before.size() &&
                 (claimed[b] || std::find(found.begin(), found.end(), b) != found.end() ||
                  before[b] != written))
            ++b;
          if (b == before.size())
            break;
          found.push_back(b);
        }
        if (parts.size() < 2 || found.size() != parts.size()) {
          ++m;
          continue;
        }
        for (const std::size_t b : found) {
          claimed[b] = true;
          leading_at.emplace_back(b, Value(before[b]));
        }
        filed.push_back(*m);
        m = moved.erase(m);
      }
      std::stable_sort(leading_at.begin(), leading_at.end(),
                       [](const auto& x, const auto& y) { return x.first < y.first; });
      for (auto& [b, c] : leading_at)
        leading.push_back(std::move(c));
      auto drop = [&](const Value& list) {
        if (!list.is_list())
          return;
        // One comment a moved one: another of the same text written in SELECT stays there.
        for (const Value& c : moved)
          if (const auto at = std::find(list.items().begin(), list.items().end(), c);
              at != list.items().end())
            list.items().erase(at);
      };
      moved.insert(moved.end(), filed.begin(), filed.end());
      drop(lookup(lookup(by_clause, "SELECT"), key));
      // A feature the request defines holds the comments of its definition, not those of its
      // names: one of the same text there is the definition's own and stays.
      if (!defined.contains(name->as_str()))
        drop(lookup(feature->meta, key));
      moved.resize(moved.size() - filed.size());
      Value entry = lookup(by_clause, clause);
      if (!entry.is_dict()) {
        entry = Value::dict({{Value("leading_comments"), Value::list()},
                             {Value("trailing_comments"), Value::list()}});
        by_clause.as_dict().set(Value(clause), entry);
      }
      Value target = lookup(entry, key);
      if (!target.is_list()) {
        target = Value::list();
        entry.as_dict().set(Value(key), target);
      }
      append_missing(target, moved);
      if (leading.empty())
        continue;
      Value lead = lookup(entry, "leading_comments");
      if (!lead.is_list()) {
        lead = Value::list();
        entry.as_dict().set(Value("leading_comments"), lead);
      }
      append_missing(lead, leading);
    }
  }
}

// A feature named more than once in the SELECT list or in ORDER BY holds, per clause, the
// comments written at each of those uses in the order of the clause, so that each use prints only
// its own ("comments_by_occurrence"). The comments by clause alone, filed by name, would print
// every one of them at every use. In a statement of a script, a SELECT item that names a feature
// it does not define there (`defined_here` does not hold it as a SELECT definition) prints the
// comments of that name alone: the definition's own, or those of its names in other statements,
// belong where they were written.
void record_comments_by_occurrence(const Value& action, const Value& antlr_features,
                                   const Value& ids_to_feature_names, LocalFeatures& local_features,
                                   bool is_create,
                                   const std::set<std::string>* defined_here = nullptr) {
  if (!antlr_features.is_list())
    return;
  const Value properties = dict_or_empty(lookup(action, "properties"));
  const Value qnw = dict_or_empty(lookup(properties, "query_properties_qnw"));
  std::vector<std::pair<std::string, std::vector<Value>>> clauses;
  // A CREATE FEATURES lists every record of its body under "features": its select list is the
  // (id, name) pairs of its query, one a definition.
  std::vector<Value> selected;
  if (is_create) {
    const Value qs = dict_or_empty(lookup(properties, "query_properties_qs"));
    if (const Value pairs = lookup(qs, "select"); pairs.is_sequence())
      for (const Value& pair : pairs.iterate())
        if (pair.is_sequence() && !pair.items().empty())
          selected.push_back(pair.items().front());
  } else {
    selected = select_ids(lookup(action, "features"));
  }
  clauses.emplace_back("SELECT", std::move(selected));
  if (const Value* order_by = qnw.as_dict().find("order_by"); non_empty(order_by)) {
    std::vector<Value> terms;
    for (const Value& id : order_by->iterate())
      terms.push_back(id);
    clauses.emplace_back("ORDER_BY", std::move(terms));
  }
  // The records by id, read only for a statement that names a feature twice in a clause.
  std::optional<std::map<std::string, const Value*>> records;
  auto record_of = [&](const std::string& id) -> const Value* {
    if (!records) {
      records.emplace();
      for (const Value& f : antlr_features.items())
        if (const Value* key = f.is_dict() ? f.as_dict().find("feature_name") : nullptr;
            key && key->is_str() && !lookup(f, "as_name").truthy() &&
            lookup(f, "function").is_str() &&
            lookup(f, "function").as_str().starts_with("FEATURE_"))
          records->emplace(key->as_str(), &f);
    }
    auto at = records->find(id);
    return at == records->end() ? nullptr : at->second;
  };
  auto texts = [](const Value* record, std::string_view key) {
    Value out = Value::list();
    if (!record)
      return out;
    if (const Value list = lookup(*record, key); list.is_list())
      for (const Value& c : list.items())
        if (c.is_str() && !c.as_str().starts_with("[UNRECOGNIZED]"))
          out.items().push_back(c);
    return out;
  };
  for (const auto& [clause, ids] : clauses) {
    std::map<std::string, std::vector<std::string>> uses;
    for (const Value& id : ids) {
      const Value* name =
          ids_to_feature_names.is_dict() ? ids_to_feature_names.as_dict().find(id) : nullptr;
      if (!id.is_str() || !name || !name->is_str())
        continue;
      uses[name->as_str()].push_back(id.as_str());
    }
    for (const auto& [name, at] : uses) {
      datamodel::FeaturePtr feature = local_features.get(name);
      if (!feature || (!feature->meta.is_dict() && !feature->meta.is_none()))
        continue;
      Value by_occurrence =
          feature->meta.is_dict() ? lookup(feature->meta, "comments_by_occurrence") : Value();
      const bool named_only = defined_here && clause == "SELECT" &&
                              !(defined_here->contains(name) &&
                                feature->query_clause == shared::QueryClauseEnum::SELECT);
      if (at.size() < 2 && !named_only) {
        // Left from another statement of the script: this one names the feature once.
        if (by_occurrence.is_dict())
          by_occurrence.as_dict().erase(Value(clause));
        continue;
      }
      if (feature->meta.is_none())
        feature->meta = Value::dict();
      if (!by_occurrence.is_dict()) {
        by_occurrence = Value::dict();
        feature->meta.as_dict().set(Value("comments_by_occurrence"), by_occurrence);
      }
      Value entries = Value::list();
      for (const std::string& id : at) {
        const Value* record = record_of(id);
        Value leading = clause == "SELECT" ? texts(record, "leading_comments") : Value::list();
        Value trailing = texts(record, "trailing_comments");
        // The comments written between ORDER and the first term, which the parse gives the term
        // as comments after it, lead that use of the feature as they lead a feature named once.
        if (clause == "ORDER_BY" && !ids.empty() && ids.front().is_str() &&
            ids.front().as_str() == id)
          if (const Value before =
                  lookup(lookup(lookup(feature->meta, "comments_by_clause"), "ORDER_BY"),
                         "leading_comments");
              before.is_list() && !before.items().empty()) {
            std::vector<std::string> words;
            for (const Value& c : before.items())
              if (c.is_str())
                words.push_back(comment_words(c.as_str()));
            std::erase_if(trailing.items(), [&](const Value& m) {
              if (!m.is_str())
                return false;
              for (const std::string_view part : comment_run_parts(m.as_str()))
                if (std::find(words.begin(), words.end(), comment_words(part)) == words.end())
                  return false;
              return true;
            });
            leading = before.copy();
          }
        entries.items().push_back(Value::dict(
            {{Value("leading_comments"), leading}, {Value("trailing_comments"), trailing}}));
      }
      by_occurrence.as_dict().set(Value(clause), entries);
    }
  }
}

} // namespace

std::shared_ptr<QueryAttributes>
_promote_tail_literal_exprs_to_identifiers(std::shared_ptr<QueryAttributes> query_attributes,
                                           const Value& action, const Value& ids_to_feature_names,
                                           LocalFeatures& local_features) {
  const Value properties = dict_or_empty(lookup(action, "properties"));
  const Value qnw = dict_or_empty(lookup(properties, "query_properties_qnw"));
  for (const char* key : {"limit", "offset"}) {
    const Value* id = qnw.as_dict().find(key);
    if (!id)
      continue;
    const Value* name =
        ids_to_feature_names.is_dict() ? ids_to_feature_names.as_dict().find(*id) : nullptr;
    if (!name || name->is_none() || !local_features.contains(name->str()))
      continue;
    auto feature = registry::get_feature(name->str(), local_features);
    if (feature && feature->function == "VALUE")
      query_attributes->clause(key) = Expression::Identifier(name->str());
  }
  return query_attributes;
}

// --- The action --------------------------------------------------------------------------------

// The opening of the one EXPLAIN of the request, when it explains one statement; none otherwise.
std::optional<std::string> explain_header(const parser::AntlrActions& actions) {
  const auto explains = actions.where_type(QuelmActionType::EXPLAIN);
  if (explains.size() != 1)
    return std::nullopt;
  const Value& places = explains.actions.front().option_places;
  const Value header = places.is_dict() ? places.as_dict().get(Value("header")) : Value();
  if (!header.is_str())
    return std::nullopt;
  return header.as_str();
}

std::optional<std::string> _formatting_unsupported_reason(const parser::AntlrActions& actions) {
  if (actions.is_multistatement())
    return "multi-statement queries are not supported";
  if (!actions.includes_any({QuelmActionType::SELECT_FEATURES, QuelmActionType::CREATE_FEATURES}))
    return "only SELECT FEATURES or CREATE FEATURES queries can be formatted for now";
  if (actions.includes_any({QuelmActionType::DROP_FEATURE, QuelmActionType::DROP_FEATURES}))
    return "DROP statements cannot be formatted";
  // The layout prints the selections and creations only; a DESCRIBE or EXPLAIN beside them
  // would be lost from the answer, so such a script is answered as written instead. An EXPLAIN
  // of one statement opens the answer, above the statement it explains.
  if (actions.includes_any({QuelmActionType::DESCRIBE}) ||
      (actions.includes_any({QuelmActionType::EXPLAIN}) && !explain_header(actions)))
    return "DESCRIBE and EXPLAIN statements cannot be formatted";
  return std::nullopt;
}

std::string _create_prefix_from_action(const Value& action) {
  const Value properties = dict_or_empty(lookup(action, "properties"));
  const Value overwrite = lookup(properties, "mode_overwrite", Value("NORMAL"));
  const Value temporary = lookup(properties, "mode_temporary", Value("PERSISTENT"));
  const Value namespace_in = lookup(properties, "namespace_in");
  std::vector<std::string> words = {"CREATE"};
  if (overwrite.is_str() && overwrite.as_str() == "OR_REPLACE")
    words.push_back("OR REPLACE");
  if (temporary.is_str() && temporary.as_str() == "TEMPORARY")
    words.push_back("TEMPORARY");
  words.push_back("FEATURES");
  if (namespace_in.truthy())
    words.push_back("IN " + translator::quelm_name_text(namespace_in.str()));
  if (overwrite.is_str() && overwrite.as_str() == "IF_NOT_EXISTS")
    words.push_back("IF NOT EXISTS");
  words.push_back("AS");
  return fmt::format("{}", fmt::join(words, " "));
}

std::optional<std::string>
get_formatted_query(const parser::AntlrActions& actions,
                    const GetFeatureDetailsFromAntlrActionsOutput& details,
                    const FormattedQueryOptions& options) {
  if (_formatting_unsupported_reason(actions))
    return std::nullopt;
  const Value& ids_to_feature_names = details.ids_to_feature_names;
  const Value& ids_to_exprs = details.ids_to_exprs;
  LocalFeatures& local_features = *details.local_features;
  if (options.fix_strict)
    translator::format::apply_strict_fixes(local_features);
  // The statements printed, in script order: every selection and every CREATE FEATURES the
  // request wrote. A selection that defines features records a CREATE FEATURES of its own under
  // its number, which is printed as the selection.
  const std::vector<std::int64_t> select_numbers = select_statement_numbers(actions);
  auto is_selection = [&](std::int64_t number) {
    return std::find(select_numbers.begin(), select_numbers.end(), number) != select_numbers.end();
  };
  auto is_written_create = [&](const parser::AntlrAction& statement) {
    return statement.get_action_type() == QuelmActionType::CREATE_FEATURES &&
           !is_selection(statement_number(statement));
  };
  std::vector<parser::AntlrAction> targets;
  std::set<std::int64_t> target_numbers;
  bool has_create = false;
  for (const auto& statement : actions)
    if (statement.get_action_type() == QuelmActionType::SELECT_FEATURES ||
        is_written_create(statement)) {
      has_create = has_create || is_written_create(statement);
      targets.push_back(statement);
      target_numbers.insert(statement_number(statement));
    }
  ClauseLists lists = _build_clause_lists(local_features, has_create);
  if (targets.empty())
    return std::nullopt;
  // A binding written in SELECT prints in WITH, and its comments with it: the layout prints a
  // definition's comments in the clause it stands in.
  for (const std::string& name : lists.with_features)
    if (const datamodel::FeaturePtr feature = local_features.get(name);
        feature && is_unnamed(name) && feature->query_clause == shared::QueryClauseEnum::SELECT &&
        in(_FORMAT_BIND_FUNCTIONS, feature->function.value_or("")))
      feature->query_clause = shared::QueryClauseEnum::WITH;
  if (options.fix_strict) {
    auto [c, w, s, f] = translator::format::fix_bind_positions(
        lists.const_features, lists.with_features, {}, lists.for_features, local_features);
    (void)s;
    lists.const_features = std::move(c);
    lists.with_features = std::move(w);
    lists.for_features = std::move(f);
  }
  // The namespaces of every USE statement, each once: together they are the request's.
  Value use_namespaces = Value::list();
  for (const auto& use : actions.where_type(QuelmActionType::USE_GLOBAL_PROPERTIES)) {
    const Value properties = dict_or_empty(use.get("properties", Value::dict()));
    const Value ns = lookup(properties, "namespace_used_multiple", Value::list());
    if (!ns.is_list())
      throw value::TypeError("namespace_used_multiple must be a list");
    for (const Value& item : ns.items()) {
      bool known = false;
      for (const Value& earlier : use_namespaces.items())
        known = known || earlier.equals(item);
      if (!known)
        use_namespaces.items().push_back(item);
    }
  }
  std::optional<std::vector<std::string>> unrecognized;
  if (actions.unrecognized_comments)
    unrecognized = texts_of(*actions.unrecognized_comments, "unrecognized_comments");
  std::vector<std::string> after_end;
  if (unrecognized && !options.nested_inner_query && !options.query_text.empty())
    after_end = take_comments_after_the_end(*unrecognized, options.query_text);
  HeaderComments header_comments;
  if (unrecognized && !options.query_text.empty())
    header_comments = take_header_comments(*unrecognized, options.query_text);
  const bool after_end_on_semicolon_line =
      !after_end.empty() && comment_on_the_last_semicolons_line(options.query_text);
  // An EXPLAIN's options open the answer as written, their comments included: none of those is
  // unplaced. Written in the closing block as well, each formatting wrote it once more.
  const std::optional<std::string> explain_options = explain_header(actions);
  if (unrecognized && explain_options) {
    std::vector<std::string> in_options;
    for (const auto& [b, e] : comment_spans(*explain_options))
      in_options.push_back(parser::normalize_comment_text(explain_options->substr(b, e - b)));
    std::erase_if(*unrecognized, [&](const std::string& u) {
      std::vector<std::string> left = in_options;
      for (const std::string_view part : comment_run_parts(unplaced_body(u))) {
        const auto found =
            std::find(left.begin(), left.end(), parser::normalize_comment_text(part));
        if (found == left.end())
          return false;
        left.erase(found);
      }
      in_options = std::move(left);
      return true;
    });
  }

  // Each statement of a script shows only its own items, so that the script reads back as written.
  const bool statements_of_script = target_numbers.size() > 1;
  auto render =
      [&](const std::optional<std::vector<std::string>>& unrecognized,
          const std::vector<std::string>& kept) -> std::optional<std::vector<std::string>> {
    std::map<std::int64_t, std::vector<std::string>> unrecognized_of, kept_of;
    if (statements_of_script) {
      std::vector<std::int64_t> numbers;
      for (const auto& statement : targets)
        numbers.push_back(statement_number(statement));
      std::sort(numbers.begin(), numbers.end());
      if (unrecognized && !unrecognized->empty())
        unrecognized_of = unrecognized_by_statement(*unrecognized, options.query_text, numbers);
      if (!kept.empty())
        kept_of = unrecognized_by_statement(kept, options.query_text, numbers);
    }
    std::vector<std::string> blocks;
    std::optional<std::vector<const Value*>> commented_tables;
    for (const auto& statement : targets) {
      FeatureNameList to_format;
      const bool is_create = is_written_create(statement);
      if (is_create) {
        to_format = created_selection(statement.data, lists.select_features, ids_to_feature_names,
                                      local_features);
        // The selections a CREATE of a script defines are its own.
        if (statements_of_script) {
          const std::set<std::string> own = statement_feature_names(
              actions, statement_number(statement), ids_to_feature_names, local_features);
          // A star item is noted with the statement that writes it, and holds no feature.
          std::erase_if(to_format, [&](const std::string& name) {
            return !own.contains(name) && !name.starts_with("*");
          });
        }
      } else {
        for (const Value& id : select_ids(statement.get("features")))
          to_format.push_back(map_name(ids_to_feature_names, id));
      }
      if (has_option(options.options, "transform_u")) {
        std::vector<std::string> inputs;
        for (const auto& [name, _] : local_features.iter_all())
          if (registry::get_feature_function(name, local_features) ==
              std::optional<std::string>("INPUT"))
            inputs.push_back(name);
        Value::List replacements;
        for (const auto& i : inputs)
          replacements.push_back(Value(i));
        FeatureNameList replaced;
        for (const Value& v : shared::replace_item_by_items(to_format, "*", replacements))
          replaced.push_back(v.str());
        to_format = std::move(replaced);
      }
      if (to_format.empty())
        return std::nullopt;
      refile_tail_reference_comments(statement.data, details.antlr_features, ids_to_feature_names,
                                     local_features, options.query_text);
      // The features a statement of a script defines, which it alone prints with their comments.
      std::optional<std::set<std::string>> own;
      if (statements_of_script)
        own = statement_feature_names(actions, statement_number(statement), ids_to_feature_names,
                                      local_features);
      record_comments_by_occurrence(statement.data, details.antlr_features, ids_to_feature_names,
                                    local_features, is_create, own ? &*own : nullptr);
      auto qa =
          _build_query_attributes_for_action(statement.data, ids_to_feature_names, ids_to_exprs);
      qa = _promote_tail_literal_exprs_to_identifiers(qa, statement.data, ids_to_feature_names,
                                                      local_features);
      const Value properties = dict_or_empty(statement.get("properties", Value::dict()));
      const Value qs = dict_or_empty(lookup(properties, "query_properties_qs"));
      // A literal condition (WHERE TRUE) is no feature of the catalogue: it is written as itself.
      if (const Value* where = qs.as_dict().find("where");
          where && !local_features.contains(map_name(ids_to_feature_names, *where)))
        qa->clause("where") = map_expr(ids_to_exprs, *where);
      translator::format::FormatQuelmOptions o;
      o.const_features = lists.const_features;
      o.with_features = lists.with_features;
      o.for_features = lists.for_features;
      if (statements_of_script) {
        // A statement of a script shows only its own CONST, WITH and FOR items.
        for (auto* list : {&o.const_features, &o.with_features, &o.for_features})
          if (*list)
            std::erase_if(**list, [&](const std::string& name) {
              return local_features.contains(name) && !own->contains(name);
            });
        // A feature an earlier statement defines is selected here by its name: its definition
        // printed again would define it twice.
        FeatureNameList elsewhere;
        for (const auto& name : to_format)
          if (local_features.contains(name) && !own->contains(name))
            elsewhere.push_back(name);
        o.reference_only = std::move(elsewhere);
      }
      o.select_features = to_format;
      if (is_create) {
        std::string prefix = with_header_comments(_create_prefix_from_action(statement.data),
                                                  header_comments[statement_number(statement)]);
        if (!prefix.empty())
          o.is_create = prefix;
      }
      o.width = options.width;
      o.has_trace = bool_of(lookup(qs, "trace"), "trace");
      o.has_for_cross = bool_of(lookup(qs, "for_cross"), "for_cross");
      o.from_tables = texts_of(lookup(qs, "tables"), "tables");
      o.from_aliases = optional_texts_of(lookup(qs, "aliases"), "aliases");
      o.from_table_comments = from_table_comments(*o.from_tables, details.antlr_features,
                                                  lookup(statement.data, "query_num"),
                                                  lookup(qs, "star_items"), commented_tables);
      o.extra_unrecognized_comments = unrecognized;
      if (statements_of_script && unrecognized)
        o.extra_unrecognized_comments = unrecognized_of[statement_number(statement)];
      o.kept_comments = statements_of_script ? kept_of[statement_number(statement)] : kept;
      // The namespaces serve the whole request: the first statement's USE line states them once.
      o.use_namespaces = blocks.empty() ? use_namespaces : Value::list();
      if (blocks.empty())
        o.use_comments = header_texts(header_comments[kUseHeader]);
      o.lowercase_identifiers = options.lowercase_identifiers;
      o.fix_strict = options.fix_strict;
      o.where_display_keyword = options.where_display_keyword;
      o.multiline_select_clause = !options.nested_inner_query;
      o.names_from_enclosing_query = options.nested_inner_query;
      // The names a statement selects without defining them (fields of the enclosing query's
      // rows, or stored features at the top) keep the comments written beside them.
      if ((options.nested_inner_query || !is_create) && !has_option(options.options, "transform_u"))
        o.field_comments =
            take_field_comments(statement.data, details.antlr_features, ids_to_feature_names,
                                local_features, o.extra_unrecognized_comments);
      if ((options.nested_inner_query || !is_create) && !has_option(options.options, "transform_u"))
        o.order_by_field_comments = take_order_by_comments(
            statement.data, details.antlr_features, ids_to_feature_names, local_features,
            o.extra_unrecognized_comments, options.query_text);
      if ((options.nested_inner_query || !is_create) && !has_option(options.options, "transform_u"))
        o.where_field_comments =
            take_where_comments(statement.data, details.antlr_features, ids_to_feature_names,
                                local_features, o.extra_unrecognized_comments);
      if (!options.nested_inner_query && !is_create && !has_option(options.options, "transform_u"))
        take_star_comments(selected_names(statement.data, ids_to_feature_names), qs, local_features,
                           options.query_text, details.antlr_features,
                           lookup(statement.data, "query_num"), o.field_comments,
                           o.extra_unrecognized_comments);
      // A creation prints its selection, stars included, in the order written: its own list.
      if (!options.nested_inner_query && is_create && !has_option(options.options, "transform_u")) {
        o.field_comments.assign(to_format.size(), {});
        take_star_comments(to_format, qs, local_features, options.query_text,
                           details.antlr_features, lookup(statement.data, "query_num"),
                           o.field_comments, o.extra_unrecognized_comments);
      }
      // Reading drops a pair of parentheses that directly wraps another; each pair printed is a
      // record of its own, which a blank inside keeps.
      std::string block = parser::set_apart_wrapping_parens(
          translator::format::format_quelm(*qa, local_features, o));
      blocks.push_back(std::move(block));
    }
    if (blocks.empty())
      return std::nullopt;
    for (std::size_t i = 0; i < after_end.size(); ++i)
      blocks.back() += (i == 0 && after_end_on_semicolon_line ? " " : "\n") + after_end[i];
    return blocks;
  };
  // The blocks of one statement each, joined by a line feed that escaping leaves as it is.
  const auto joined = [&](const std::optional<std::vector<std::string>>& blocks,
                          bool escaped) -> std::optional<std::string> {
    if (!blocks)
      return std::nullopt;
    std::vector<std::string> out;
    for (const std::string& block : *blocks)
      out.push_back(escaped ? escape_block(block) : block);
    return fmt::format("{}", fmt::join(out, "\n"));
  };
  std::optional<std::vector<std::string>> blocks = render(unrecognized, {});
  // A comment no place of the layout took is printed with those the parse could not place: the
  // text keeps every comment the request was written with. The comments are looked for in the
  // text before escaping, where they stand as written.
  if (const std::optional<std::string> text = joined(blocks, false);
      text && !options.query_text.empty())
    if (std::vector<std::string> missing =
            comments_missing_from(options.query_text, explain_options.value_or("") + "\n" + *text);
        take_missing_header_comments(missing, options.query_text, header_comments) ||
        !missing.empty()) {
      std::vector<std::string> kept =
          give_to_enclosing_items(local_features, details.antlr_features, missing);
      blocks = render(unrecognized, kept);
      // Any the item's layout did not write either close the statement too.
      if (const std::optional<std::string> again = joined(blocks, false);
          again && kept.size() < missing.size())
        if (const std::vector<std::string> still = comments_missing_from(
                options.query_text, explain_options.value_or("") + "\n" + *again);
            !still.empty()) {
          kept.insert(kept.end(), still.begin(), still.end());
          blocks = render(unrecognized, kept);
        }
    }
  // The layout has no place for a directive: it opens the answer, where it switches the reading
  // of the answer as it did that of the written text.
  std::optional<std::string> answer = joined(blocks, options.escaped);
  if (const std::optional<std::string> header = explain_header(actions); answer && header)
    // The explanation's opening is part of the one statement's block: escaped with it.
    answer = (options.escaped ? escape_block(*header + "\n") : *header + "\n") + *answer;
  if (answer && !options.query_text.empty()) {
    std::string opening;
    for (const std::string& directive : _switching_directives(options.query_text))
      opening += (options.escaped ? escape_block(directive) : directive) + "\n";
    if (!opening.empty())
      answer = opening + *answer;
  }
  return answer;
}

std::string format_answer_text(const parser::AntlrActions& actions,
                               const GetFeatureDetailsFromAntlrActionsOutput& details,
                               std::string_view query,
                               const std::optional<std::vector<std::string>>& options) {
  if (auto reason = _formatting_unsupported_reason(actions)) {
    const std::string note = "/* Formatting not supported for this query: " + *reason + " */\n";
    // Without its surrounding blanks: the answer printed with its closing line break and
    // formatted again is the same answer.
    std::string body = value::str_strip(parser::remove_format_prefix(query));
    // The answer formatted again is the same answer: its note is not written twice.
    if (body.starts_with(note))
      return body;
    return note + body;
  }
  Value format_options = Value::dict();
  for (const auto& statement : actions.where_type(QuelmActionType::FORMAT)) {
    format_options = statement.get("format_options", Value::dict());
    if (!format_options.is_dict())
      throw value::TypeError("format_options must be a dict");
  }
  FormattedQueryOptions o;
  const Value width = lookup(format_options, "WIDTH", Value(std::int64_t{80}));
  if (!width.is_int())
    throw value::TypeError("WIDTH must be an int");
  o.width = width.as_int();
  o.escaped = bool_of(lookup(format_options, "ESCAPED"), "ESCAPED");
  o.fix_strict = bool_of(lookup(format_options, "FIX"), "FIX");
  o.options = options;
  o.query_text = std::string(query);
  std::optional<std::string> text = get_formatted_query(actions, details, o);
  if (!text)
    throw shared::UserException("FORMAT-FEATURES-NO-FEATURES", "No features to format");
  // The layout places some comments by what surrounds them, and the printed text surrounds them
  // differently from the written one: the text is formatted again until it no longer moves, so
  // that formatting an answer gives the same answer. A text that stops reading is left to the
  // caller as it stands.
  if (!o.escaped)
    for (int round = 0; round < kSettleRounds; ++round) {
      auto parsed = parser::parse_actions(*text, {});
      if (parsed.is_failure())
        break;
      parser::AntlrActions again = parsed.unwrap();
      if (_formatting_unsupported_reason(again))
        break;
      auto again_details =
          translator::get_feature_details_from_antlr_actions(again, Value::dict(), true);
      FormattedQueryOptions next = o;
      next.query_text = *text;
      next.fix_strict = false;
      std::optional<std::string> settled = get_formatted_query(again, again_details, next);
      if (!settled || *settled == *text)
        break;
      text = std::move(settled);
    }
  return *text;
}

void format_features(const parser::AntlrActions& actions, shared::LanguageEnum language,
                     const GetFeatureDetailsFromAntlrActionsOutput& details, std::string_view query,
                     const std::optional<std::vector<std::string>>& options, bool,
                     const std::optional<std::string>&, const Value&, const Value&) {
  const std::string text = format_answer_text(actions, details, query, options);
  const ColumnSpec columns = {{std::string(kFormatAnswerColumn), "VARCHAR"}};
  const std::string sql = generate_query_sql_to_return_static_data(
      Value::list({Value::dict({{Value(std::string(kFormatAnswerColumn)), Value(text)}})}), columns,
      language);
  shared::add_output_data("query_sql", Value(sql),
                          {.stage = shared::DebugStage::OUTPUT,
                           .level = shared::DebugLevel::INFO,
                           .for_client_response = true});
  Value outputs = Value::list(
      {Value::tuple({Value(std::string(kFormatAnswerColumn)), Value(std::string("VARCHAR"))})});
  shared::add_output_data("query_outputs", outputs,
                          {.stage = shared::DebugStage::OUTPUT,
                           .level = shared::DebugLevel::INFO,
                           .for_client_response = true});
}

void install_nested_query_formatter() {
  translator::format::set_nested_query_formatter(
      [](const translator::format::NestedQueryRequest& r) -> std::optional<std::string> {
        auto parsed = parser::parse_actions(r.query_text, {});
        if (parsed.is_failure())
          throw parsed.failure_error();
        parser::AntlrActions actions = parsed.unwrap();
        auto details =
            translator::get_feature_details_from_antlr_actions(actions, Value::dict(), true);
        FormattedQueryOptions o;
        o.width = r.width;
        o.fix_strict = r.fix_strict;
        o.lowercase_identifiers = r.lowercase_identifiers;
        o.nested_inner_query = true;
        o.where_display_keyword = r.where_display_keyword;
        return get_formatted_query(actions, details, o);
      });
}

namespace {
// Linked in means installed: the formatter of nested query texts needs this module.
const bool kNestedFormatterInstalled = (install_nested_query_formatter(), true);
} // namespace

// The pipeline summaries show the Quelm of each stage in the canonical layout, lower-case and
// nested inner queries included.
void install_formatted_quelm_debug_view() {
  shared::install_debug_views([](shared::DebugViews& v) {
    v.formatted_quelm = [](const std::string& quelm,
                           const std::string& where_keyword) -> std::optional<std::string> {
      parser::ParserOpts opts;
      opts.debug = false;
      const parser::ParseActionsResult parsed = parser::parse_actions(quelm + ";", opts);
      if (parsed.is_failure())
        return std::nullopt;
      parser::AntlrActions actions = parsed.unwrap();
      auto details =
          translator::get_feature_details_from_antlr_actions(actions, value::Value::dict(), true);
      FormattedQueryOptions o;
      o.width = 80;
      o.lowercase_identifiers = true;
      o.nested_inner_query = true;
      o.where_display_keyword = where_keyword;
      return get_formatted_query(actions, details, o);
    };
  });
}

namespace {
const bool kQuelmViewInstalled = (install_formatted_quelm_debug_view(), true);
} // namespace

} // namespace tarnvale::actions
