#include "shared/query_mode.h"

#include "shared/regex.h"
#include "value/unicode.h"

namespace tarnvale::shared {

using value::Value;

namespace {

bool is_quote(char32_t c) {
  return c == U'\'' || c == U'"' || c == U'`';
}

std::u32string to_u32(std::string_view s) {
  auto cps = value::decode_utf8(s);
  return std::u32string(cps.begin(), cps.end());
}

std::string to_utf8(const std::u32string& s) {
  return value::encode_utf8(s);
}

bool starts_at(const std::u32string& s, std::size_t i, std::u32string_view what) {
  return s.size() >= i + what.size() && std::u32string_view(s).substr(i, what.size()) == what;
}

std::string upper_trimmed(const std::u32string& s, std::size_t from, std::size_t to) {
  return value::str_upper(value::str_strip(to_utf8(s.substr(from, to - from))));
}

// Whether s[from, to), without its blanks around, upper-cases to `target`. Each character
// upper-cases to one or more, so a text of more characters than `target` is none: a long comment
// is not copied to be told so.
bool reads_as(const std::u32string& s, std::size_t from, std::size_t to,
              const std::string& target) {
  while (from < to && value::py_isspace(s[from]))
    ++from;
  while (to > from && value::py_isspace(s[to - 1]))
    --to;
  return to - from <= target.size() && upper_trimmed(s, from, to) == target;
}

} // namespace

namespace query_mode_detail {

std::int64_t quoted_span_end(const std::u32string& q, std::int64_t start) {
  char32_t quote = q[static_cast<std::size_t>(start)];
  std::size_t i = static_cast<std::size_t>(start) + 1;
  while (i < q.size()) {
    if (q[i] == quote) {
      if (i + 1 < q.size() && q[i + 1] == quote) {
        i += 2;
        continue;
      }
      return static_cast<std::int64_t>(i + 1);
    }
    ++i;
  }
  return static_cast<std::int64_t>(q.size());
}

std::int64_t find_block_comment_end(const std::u32string& q, std::int64_t start) {
  std::size_t from = static_cast<std::size_t>(start) + 2;
  if (from > q.size())
    return -1;
  std::size_t p = q.find(U"*/", from);
  return p == std::u32string::npos ? -1 : static_cast<std::int64_t>(p + 2);
}

std::int64_t opaque_sql_span_end(const std::u32string& q, std::int64_t start) {
  std::size_t i = static_cast<std::size_t>(start);
  if (is_quote(q[i]))
    return quoted_span_end(q, start);
  if (starts_at(q, i, U"--")) {
    std::size_t nl = q.find(U'\n', i + 2);
    return static_cast<std::int64_t>(nl == std::u32string::npos ? q.size() : nl);
  }
  if (starts_at(q, i, U"/*")) {
    std::int64_t e = find_block_comment_end(q, start);
    return e == -1 ? static_cast<std::int64_t>(q.size()) : e;
  }
  return start;
}

std::string remove_all_whitespace(std::string_view input_string) {
  std::string out;
  for (char32_t cp : value::decode_utf8(input_string))
    if (cp != U'`' && !value::py_isspace(cp))
      out += value::encode_utf8(cp);
  return out;
}

bool includes_jdbc_references(std::string_view query) {
  return query.starts_with("SELECT * FROM \"TV.") ||
         value::str_upper(query).find("SYSTEM.JDBC") != std::string::npos;
}

bool includes_information_schema_references(std::string_view query) {
  return value::str_upper(query).find(".INFORMATION_SCHEMA.") != std::string::npos;
}

bool uses_tv_catalog(std::string_view query) {
  static const Regex kCatalog("\\b(?:from|join)\\s+tv\\.");
  std::string lowered = value::str_lower(query);
  std::string collapsed;
  for (const std::string& word : value::str_split(lowered))
    collapsed += (collapsed.empty() ? "" : " ") + word;
  return kCatalog.contains_match(collapsed);
}

Value parse_metadata_command(std::string_view query) {
  static const Regex kShow("SHOW\\s+(\\w+)", Regex::IGNORECASE);
  static const Regex kClause("(?:(FROM|IN)\\s+([^\\s,]+))", Regex::IGNORECASE);
  static const Regex kLike("LIKE\\s+'([^']*)'", Regex::IGNORECASE);
  std::string q = value::str_strip(query);
  auto m = kShow.match(q);
  if (!m)
    return Value::dict({{"command", "UNKNOWN"}, {"raw_query", Value(q)}});
  std::string word = value::str_upper(*m->group(1));
  Value record = Value::dict({{"command", Value("SHOW " + word)}});
  for (const RegexMatch& clause : kClause.find_all(q)) {
    std::string v = *clause.group(2);
    std::size_t a = v.find_first_not_of("\"'`");
    std::size_t b = v.find_last_not_of("\"'`");
    v = a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
    if (word == "COLUMNS")
      record.as_dict().set("table", Value(v));
    else if (word == "SCHEMAS")
      record.as_dict().set("catalog", Value(v));
    else if (word == "TABLES")
      record.as_dict().set("schema", Value(v));
  }
  if (auto like = kLike.search(q))
    record.as_dict().set("like_pattern", Value(*like->group(1)));
  return record;
}

std::int64_t find_matching_sql_paren(const std::u32string& q, std::int64_t open_pos) {
  int depth = 1;
  std::int64_t i = open_pos + 1;
  const std::int64_t n = static_cast<std::int64_t>(q.size());
  while (i < n) {
    std::int64_t e = opaque_sql_span_end(q, i);
    if (e != i) {
      i = e;
      continue;
    }
    char32_t c = q[static_cast<std::size_t>(i)];
    if (c == U'(') {
      ++depth;
    } else if (c == U')') {
      if (--depth == 0)
        return i + 1;
    }
    ++i;
  }
  return -1;
}

} // namespace query_mode_detail

using namespace query_mode_detail;

bool check_keyword_in_comments(std::string_view query, std::string_view keyword) {
  // Only a comment can hold the keyword, and a comment opens with "--" or "/*", bytes that are
  // never part of a longer character: a text with neither holds none and is not decoded.
  if (query.find("--") == std::string_view::npos && query.find("/*") == std::string_view::npos)
    return false;
  const std::string target = value::str_upper(keyword);
  const std::u32string q = to_u32(query);
  std::size_t i = 0;
  while (i < q.size()) {
    if (is_quote(q[i])) {
      i = static_cast<std::size_t>(quoted_span_end(q, static_cast<std::int64_t>(i)));
    } else if (starts_at(q, i, U"--")) {
      std::size_t e =
          static_cast<std::size_t>(opaque_sql_span_end(q, static_cast<std::int64_t>(i)));
      bool opens_text = true;
      for (std::size_t k = 0; k < i; ++k)
        if (!value::py_isspace(q[k])) {
          opens_text = false;
          break;
        }
      if (opens_text && reads_as(q, i + 2, e, target))
        return true;
      i = e;
    } else if (starts_at(q, i, U"/*")) {
      std::int64_t e = find_block_comment_end(q, static_cast<std::int64_t>(i));
      if (e == -1)
        return false;
      if (reads_as(q, i + 2, static_cast<std::size_t>(e) - 2, target))
        return true;
      i = static_cast<std::size_t>(e);
    } else {
      ++i;
    }
  }
  return false;
}

// The one definition of comment stripping: the parser's utility of that name reads it from here.
std::string strip_sql_comments(std::string_view sql_query) {
  static const Regex line_comment("--.*?(\\n|$)");
  static const Regex block_comment("/\\*[\\s\\S]*?\\*/");
  static const Regex blank_lines("\\n\\s*\\n");
  std::string text = line_comment.sub(sql_query, "\n");
  text = block_comment.sub(text, "");
  text = blank_lines.sub(text, "\n");
  return value::str_strip(text);
}

QueryModeEnum infer_query_mode(std::string_view query) {
  const std::string u = value::str_upper(value::str_strip(query));
  if (check_keyword_in_comments(u, "SQL"))
    return QueryModeEnum::SQL;
  if (check_keyword_in_comments(u, "QUELM"))
    return QueryModeEnum::QUELM;
  if (u.find("SHOW JDBC COLUMNS") != std::string::npos && u.find("TV") == std::string::npos)
    return QueryModeEnum::SQL;
  const std::string s = strip_sql_comments(u);
  std::string c;
  for (char ch : remove_all_whitespace(s))
    if (ch != '`' && ch != '"')
      c += ch;
  const Value command = parse_metadata_command(s).as_dict().get(Value("command"));
  for (const char* jdbc : {"SHOW CATALOGS", "SHOW SCHEMAS", "SHOW TABLES", "SHOW COLUMNS"})
    if (command.as_str() == jdbc)
      return QueryModeEnum::JDBC;
  if (c.starts_with("SELECT*FROMTV"))
    return QueryModeEnum::JDBC;
  if (c.starts_with("SELECT*FROM"))
    return QueryModeEnum::SQL;
  if (includes_jdbc_references(s))
    return QueryModeEnum::JDBC;
  if (uses_tv_catalog(s))
    return QueryModeEnum::QUELM;
  if (includes_information_schema_references(s))
    return QueryModeEnum::SQL;
  return QueryModeEnum::QUELM;
}

// --- Hybrid SQL -------------------------------------------------------------------------------

namespace {

// The opener position after "QUELM\s*" at i, or npos.
std::size_t marker_opener(const std::u32string& q, std::size_t i) {
  static constexpr char32_t kWord[] = U"QUELM";
  if (q.size() < i + 5)
    return std::u32string::npos;
  for (std::size_t k = 0; k < 5; ++k) {
    char32_t c = q[i + k];
    if (c >= U'a' && c <= U'z')
      c = c - U'a' + U'A';
    if (c != kWord[k])
      return std::u32string::npos;
  }
  std::size_t p = i + 5;
  while (p < q.size() && value::py_isspace(q[p]))
    ++p;
  if (p < q.size() && (q[p] == U'(' || starts_at(q, p, U"/*")))
    return p;
  return std::u32string::npos;
}

std::u32string strip_u32(const std::u32string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && value::py_isspace(s[a]))
    ++a;
  while (b > a && value::py_isspace(s[b - 1]))
    --b;
  return s.substr(a, b - a);
}

} // namespace

std::u32string
HybridSQLRewriter::apply(const std::u32string& q,
                         const std::function<std::u32string(const std::u32string&)>& callback) {
  std::u32string out;
  std::size_t i = 0;
  while (i < q.size()) {
    std::int64_t e = opaque_sql_span_end(q, static_cast<std::int64_t>(i));
    if (e != static_cast<std::int64_t>(i)) {
      out.append(q, i, static_cast<std::size_t>(e) - i);
      i = static_cast<std::size_t>(e);
      continue;
    }
    std::size_t p = marker_opener(q, i);
    bool boundary_ok = i == 0 || !(value::py_isalnum(q[i - 1]) || q[i - 1] == U'_');
    if (p == std::u32string::npos || !boundary_ok) {
      out += q[i];
      ++i;
      continue;
    }
    std::int64_t c;
    std::size_t n;
    if (q[p] == U'(') {
      c = find_matching_sql_paren(q, static_cast<std::int64_t>(p));
      n = 1;
    } else {
      c = find_block_comment_end(q, static_cast<std::int64_t>(p));
      n = 2;
    }
    if (c == -1) {
      out.append(q, i, std::u32string::npos);
      break;
    }
    std::u32string body = strip_u32(q.substr(p + n, static_cast<std::size_t>(c) - n - (p + n)));
    body = apply(body, callback);
    out += U'(';
    out += callback(body);
    out += U')';
    i = static_cast<std::size_t>(c);
  }
  return out;
}

bool HybridSQLRewriter::is_hybrid(std::string_view query) {
  count_ = 0;
  apply(to_u32(query), [this](const std::u32string&) {
    ++count_;
    return to_u32(std::to_string(count_));
  });
  return count_ > 0;
}

std::string HybridSQLRewriter::rewrite(std::string_view query, Translator translator) {
  count_ = 0;
  translator_ = std::move(translator);
  return to_utf8(apply(to_u32(query), [this](const std::u32string& body) {
    ++count_;
    Value result = translator_(to_utf8(body), count_);
    if (!result.is_str())
      throw value::TypeError("translator must return str, not " + std::string(result.type_name()));
    return to_u32(result.as_str());
  }));
}

} // namespace tarnvale::shared
