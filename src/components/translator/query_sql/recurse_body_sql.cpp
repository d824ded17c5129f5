// The traversal form compiles the RECURSE body once against placeholder PREV and STEP rows; the
// recursive member of its CTE needs the same computations as column expressions over R (the
// previous level's row) and sf (the joined step source row). These functions cut the user's
// columns and the WHILE condition out of the compiled SQL and rewrite them.
//
// The compiled SQL is the system's own, but the user's literals and quoted names sit inside it:
// every scan here reads string literals, quoted names and comments as single tokens, so that a
// keyword, a comma, a parenthesis or an alias inside them never cuts or rewrites anything. The
// user fields an expression names are inlined through its syntax tree, where a column reference
// can be told from a quoted field name of a STRUCT type or a lambda's parameter, and each inlined
// expression is kept whole in parentheses.
#include <optional>
#include <regex>

#include "components/translator/query_sql/recurse.h"
#include "sqltree/builders.h"
#include "sqltree/errors.h"
#include "sqltree/parser.h"
#include "value/unicode.h"

namespace tarnvale::translator {

namespace {

const std::string kWs = " \t\r\n\f\v";

std::string strip(const std::string& s) {
  const auto b = s.find_first_not_of(kWs);
  if (b == std::string::npos)
    return "";
  return s.substr(b, s.find_last_not_of(kWs) - b + 1);
}
std::string upper(const std::string& s) {
  return value::str_upper(s);
}

bool is_word_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The end (one past) of the quoted token or comment starting at i, or i when none starts there.
std::size_t skip_quoted(const std::string& s, std::size_t i) {
  const char c = s[i];
  if (c == '\'' || c == '"') {
    std::size_t j = i + 1;
    while (j < s.size()) {
      if (s[j] == c) {
        if (j + 1 < s.size() && s[j + 1] == c) {
          j += 2;
          continue;
        }
        return j + 1;
      }
      // DuckDB's escape-string literals (E'...') are not written by the compiler; a backslash is
      // an ordinary character here.
      ++j;
    }
    return s.size();
  }
  if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') {
    const auto e = s.find('\n', i);
    return e == std::string::npos ? s.size() : e;
  }
  if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
    const auto e = s.find("*/", i + 2);
    return e == std::string::npos ? s.size() : e + 2;
  }
  return i;
}

// Whether the keyword (upper case) stands as a whole word at i.
bool keyword_at(const std::string& s, std::size_t i, std::string_view keyword) {
  if (i + keyword.size() > s.size())
    return false;
  if (i > 0 && is_word_char(s[i - 1]))
    return false;
  if (i + keyword.size() < s.size() && is_word_char(s[i + keyword.size()]))
    return false;
  for (std::size_t k = 0; k < keyword.size(); ++k)
    if (std::toupper(static_cast<unsigned char>(s[i + k])) != keyword[k])
      return false;
  return true;
}

// Applies `rewrite` to every stretch of the text outside string literals and comments (quoted
// names stay inside the stretches: the rewrites match them).
std::string outside_literals(const std::string& s,
                             const std::function<std::string(const std::string&)>& rewrite) {
  std::string out, code;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    const bool literal = c == '\'' || (c == '-' && i + 1 < s.size() && s[i + 1] == '-') ||
                         (c == '/' && i + 1 < s.size() && s[i + 1] == '*');
    if (literal) {
      const std::size_t e = skip_quoted(s, i);
      out += rewrite(code);
      code.clear();
      out += s.substr(i, e - i);
      i = e;
    } else if (c == '"') {
      const std::size_t e = skip_quoted(s, i);
      code += s.substr(i, e - i);
      i = e;
    } else {
      code += c;
      ++i;
    }
  }
  return out + rewrite(code);
}

std::string replace_each(const std::string& text, const std::regex& pattern,
                         const std::function<std::string(const std::smatch&)>& replacement) {
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    out += replacement(*it);
    last = (*it)[0].second;
  }
  out.append(last, text.cend());
  return out;
}

std::string rewrite_qualified(const std::string& expr, const std::regex& quoted_base,
                              const std::regex& bare_base, const std::string& alias) {
  auto replace = [&alias](const std::smatch& m) {
    return alias + ".\"" + upper(m[1].str()) + "\"";
  };
  return outside_literals(expr, [&](const std::string& code) {
    return replace_each(replace_each(code, quoted_base, replace), bare_base, replace);
  });
}

// The user fields an expression names by their aliases, inlined by the text: every quoted name
// outside literals that is no qualified column (R."X", sf."X" name a row's column).
std::string inline_in_text(std::string out,
                           const std::vector<std::pair<std::string, std::string>>& ordered) {
  for (const auto& entry : ordered) {
    const std::string want = "\"" + upper(entry.first) + "\"";
    const std::string& replacement = entry.second;
    out = outside_literals(out, [&](const std::string& code) {
      std::string result;
      std::size_t i = 0;
      while (i < code.size()) {
        if (code[i] == '"') {
          const std::size_t e = skip_quoted(code, i);
          const std::string token = code.substr(i, e - i);
          const bool qualified = i > 0 && code[i - 1] == '.';
          result += (!qualified && upper(token) == want) ? "(" + replacement + ")" : token;
          i = e;
        } else {
          result += code[i++];
        }
      }
      return result;
    });
  }
  return out;
}

// The same through the syntax tree: only a quoted, unqualified column reference is a user field;
// a quoted name that is a field of a STRUCT type, a field access or a lambda's parameter is not.
// None when the text does not parse.
std::optional<std::string>
inline_in_tree(const std::string& expr,
               const std::vector<std::pair<std::string, std::string>>& ordered) {
  using sqltree::Kind;
  try {
    sqltree::NodePtr tree = sqltree::parse_one(expr, "duckdb");
    auto lambda_binds = [](const sqltree::NodePtr& column, const std::string& name) {
      for (sqltree::NodePtr n = column->parent(); n; n = n->parent())
        if (n->kind() == Kind::Lambda)
          for (const auto& param : n->expressions())
            if (upper(param->name()) == name)
              return true;
      return false;
    };
    for (const auto& [alias, replacement] : ordered) {
      const std::string want = upper(alias);
      const sqltree::NodePtr value = sqltree::parse_one(replacement, "duckdb");
      std::vector<sqltree::NodePtr> uses;
      for (const auto& node : tree->find_all({Kind::Column})) {
        const sqltree::NodePtr id = node->this_();
        if (node->has("table") || !id || !id->flag("quoted") || upper(id->name()) != want ||
            lambda_binds(node, want))
          continue;
        uses.push_back(node);
      }
      for (const auto& use : uses) {
        // Parentheses keep the inlined expression whole inside the operators around it.
        const bool atom = value->is_any(Kind::Column, Kind::Literal, Kind::Paren);
        sqltree::NodePtr put = atom ? value->copy() : sqltree::paren(value->copy(), false);
        if (use == tree)
          tree = put;
        else
          use->replace(put);
      }
    }
    return tree->sql("duckdb");
  } catch (const sqltree::Error&) {
    return std::nullopt;
  }
}

} // namespace

std::vector<std::string> _select_lists(const std::string& body_sql) {
  // Each SELECT's list runs to the FROM of its own nesting level (or to the end of its level).
  struct Open {
    std::size_t start;
    int depth;
  };
  std::vector<std::pair<std::size_t, std::string>> found;
  std::vector<Open> open;
  int depth = 0;
  const std::string& s = body_sql;
  auto close = [&](std::size_t end) {
    const Open o = open.back();
    open.pop_back();
    found.emplace_back(o.start, strip(s.substr(o.start, end - o.start)));
  };
  std::size_t i = 0;
  while (i < s.size()) {
    if (const std::size_t e = skip_quoted(s, i); e != i) {
      i = e;
      continue;
    }
    const char c = s[i];
    if (c == '(') {
      ++depth;
    } else if (c == ')') {
      while (!open.empty() && open.back().depth == depth)
        close(i);
      --depth;
    } else if (keyword_at(s, i, "SELECT")) {
      open.push_back({i + 6, depth});
      i += 6;
      continue;
    } else if (keyword_at(s, i, "FROM") && !open.empty() && open.back().depth == depth) {
      close(i);
      i += 4;
      continue;
    }
    ++i;
  }
  while (!open.empty())
    close(s.size());
  std::sort(found.begin(), found.end());
  std::vector<std::string> out;
  for (auto& [start, text] : found)
    out.push_back(std::move(text));
  return out;
}

std::vector<std::string> _split_select_columns(const std::string& raw) {
  std::vector<std::string> out;
  std::string current;
  int depth = 0;
  std::size_t i = 0;
  while (i < raw.size()) {
    if (const std::size_t e = skip_quoted(raw, i); e != i) {
      current += raw.substr(i, e - i);
      i = e;
      continue;
    }
    const char c = raw[i++];
    if (c == '(')
      ++depth;
    else if (c == ')')
      --depth;
    if (c == ',' && depth == 0) {
      out.push_back(strip(current));
      current.clear();
      continue;
    }
    current += c;
  }
  if (!current.empty())
    out.push_back(strip(current));
  return out;
}

std::optional<std::string> _find_column_expr(const std::vector<std::string>& col_parts,
                                             const std::string& alias_upper) {
  // The alias closes its column: the column's last token is the quoted name after AS.
  const std::string quoted_alias = "\"" + alias_upper + "\"";
  for (const auto& part : col_parts) {
    const std::string text = strip(part);
    if (text.size() < quoted_alias.size() ||
        upper(text.substr(text.size() - quoted_alias.size())) != quoted_alias)
      continue;
    std::string head = text.substr(0, text.size() - quoted_alias.size());
    const auto e = head.find_last_not_of(kWs);
    if (e == std::string::npos || e + 1 == head.size() || e < 1)
      continue;
    if (upper(head.substr(e - 1, 2)) != "AS" || (e >= 2 && is_word_char(head[e - 2])))
      continue;
    // The quoted name must be a token of its own, not the tail of a longer quoted name.
    const std::size_t alias_start = text.size() - quoted_alias.size();
    std::size_t k = 0;
    bool whole = false;
    while (k < text.size()) {
      const std::size_t next = skip_quoted(text, k);
      if (next != k) {
        if (k == alias_start && next == text.size())
          whole = true;
        k = next;
      } else {
        ++k;
      }
    }
    if (!whole)
      continue;
    return strip(head.substr(0, e - 1));
  }
  return std::nullopt;
}

std::string _rewrite_prev_to_r(const std::string& expr) {
  static const std::regex quoted_base(R"re("PREV"\."(\w+)")re", std::regex::icase);
  static const std::regex bare_base(R"re(\bPREV\."(\w+)")re", std::regex::icase);
  return rewrite_qualified(expr, quoted_base, bare_base, "R");
}

std::string _rewrite_step_to_sf(const std::string& expr) {
  static const std::regex quoted_base(R"re("STEP"\."(\w+)")re", std::regex::icase);
  static const std::regex bare_base(R"re(\bSTEP\."(\w+)")re", std::regex::icase);
  return rewrite_qualified(expr, quoted_base, bare_base, "sf");
}

std::string _rewrite_body_expr_for_recursive_member(
    const std::string& expr,
    const std::vector<std::pair<std::string, std::string>>& alias_to_expr) {
  std::string out = _rewrite_prev_to_r(_rewrite_step_to_sf(expr));
  if (alias_to_expr.empty())
    return out;
  std::vector<std::pair<std::string, std::string>> ordered = alias_to_expr;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  if (auto parsed = inline_in_tree(out, ordered))
    return *parsed;
  return inline_in_text(out, ordered);
}

std::vector<std::string>
_extract_user_select_from_body_sql(const std::string& body_sql,
                                   const std::vector<RecurseUserField>& user_fields) {
  std::vector<std::pair<std::string, std::string>> found;
  auto has = [](const auto& map, const std::string& key) {
    for (const auto& [k, v] : map)
      if (k == key)
        return true;
    return false;
  };
  for (const auto& list : _select_lists(body_sql)) {
    const std::vector<std::string> parts = _split_select_columns(list);
    for (const auto& [lower_name, alias] : user_fields) {
      if (has(found, alias))
        continue;
      const auto expr = _find_column_expr(parts, alias);
      if (expr && upper(strip(*expr)) != "\"" + alias + "\"")
        found.emplace_back(alias, *expr);
    }
  }
  std::vector<std::pair<std::string, std::string>> rewritten;
  for (const auto& [lower_name, alias] : user_fields)
    for (const auto& [k, expr] : found)
      if (k == alias) {
        const auto snapshot = rewritten;
        rewritten.emplace_back(alias, _rewrite_body_expr_for_recursive_member(expr, snapshot));
        break;
      }
  std::vector<std::string> out;
  for (const auto& [lower_name, alias] : user_fields) {
    std::optional<std::string> expr;
    for (const auto& [k, e] : rewritten)
      if (k == alias)
        expr = e;
    out.push_back(expr ? *expr + " AS \"" + alias + "\""
                       : "sf.\"" + alias + "\" AS \"" + alias + "\"");
  }
  return out;
}

std::optional<std::string>
_extract_while_condition_for_traversal(const std::string& body_sql,
                                       const std::vector<std::string>& user_select_parts) {
  std::optional<std::vector<std::string>> parts;
  for (const auto& list : _select_lists(body_sql)) {
    std::vector<std::string> columns = _split_select_columns(list);
    if (_find_column_expr(columns, "RECURSE_WHILE")) {
      parts = std::move(columns);
      break;
    }
  }
  if (!parts)
    return std::nullopt;
  const auto expr = _find_column_expr(*parts, "RECURSE_WHILE");
  if (!expr)
    return std::nullopt;
  static const std::regex part_alias(R"re(^([\s\S]*)\s+AS\s+"([^"]+)"\s*$)re", std::regex::icase);
  std::vector<std::pair<std::string, std::string>> aliases;
  for (const auto& part : user_select_parts) {
    std::smatch m;
    const std::string text = strip(part);
    if (!std::regex_match(text, m, part_alias))
      continue;
    const std::string key = upper(m[2].str());
    bool replaced = false;
    for (auto& [k, v] : aliases)
      if (k == key) {
        v = strip(m[1].str());
        replaced = true;
      }
    if (!replaced)
      aliases.emplace_back(key, strip(m[1].str()));
  }
  return _rewrite_body_expr_for_recursive_member(*expr, aliases);
}

} // namespace tarnvale::translator
