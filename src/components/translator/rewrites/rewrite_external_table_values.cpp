// Inline values as SQL literals per dialect, the cell text reader of arrays and rows, and the
// module's templates.
#include "components/translator/rewrites/rewrite_external_table_values.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include <unicode/uchar.h>

#include "components/parser/typed_literal_validation.h"
#include "components/translator/feature_captions.h"
#include "components/translator/sqlg/expr.h"
#include "components/translator/utils.h"
#include "shared/sql_identifier_canary.h"
#include "value/json.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using value::Value;

// ---------------------------------------------------------------------------------------------
// Templates

#define TV_TEMPLATE(NAME, TEXT)                                                                    \
  const shared::TemplateCompiled& NAME() {                                                         \
    static const shared::TemplateCompiled t(TEXT);                                                 \
    return t;                                                                                      \
  }

// Cells arrive as finished SQL text and are joined here without escaping, so each one must already
// have been written as a literal. The values inside STRUCT(...) are positional: names and types
// come only from the ARRAY<STRUCT<...>> cast, so a row's cells must stand in the order of
// `columns`.
TV_TEMPLATE(TEMPLATE_BIGQUERY_UNNEST,
            "UNNEST(CAST([{% for row in rows %}STRUCT({{ row | join(', ') }}){{ ', ' if not "
            "loop.last }}{% endfor %}] AS ARRAY<STRUCT<{% for col, col_type in columns %}{{ col }} "
            "{{ col_type }}{{ ', ' if not loop.last }}{% endfor %}>>))")
TV_TEMPLATE(TEMPLATE_VALUES_CLAUSE,
            "(VALUES {% for row in rows %}({{ row | join(', ') }}){{ ', ' if not loop.last }}{% "
            "endfor %}) AS _source({{ column_names | join(', ') }})")
TV_TEMPLATE(TEMPLATE_VALUES_CLAUSE_SQLITE,
            "(VALUES {% for row in rows %}({{ row | join(', ') }}){{ ', ' if not loop.last }}{% "
            "endfor %}) AS t")
TV_TEMPLATE(TEMPLATE_SELECT_QUERY,
            "{{ select_prefix }} {{ select_items | join(', ') }} FROM {{ from_clause }}")
TV_TEMPLATE(TEMPLATE_CAST_ITEM, "CAST({{ col }} AS {{ col_type }}) AS {{ alias }}")
TV_TEMPLATE(TEMPLATE_CAST_ITEM_JSON_PARSE,
            "CAST(JSON_PARSE({{ col }}) AS {{ col_type }}) AS {{ alias }}")
TV_TEMPLATE(TEMPLATE_CAST_ITEM_TRINO_ARRAY_TIMESTAMP,
            "TRANSFORM(CAST(JSON_PARSE({{ col }}) AS ARRAY(VARCHAR)), _tv_lp_x -> "
            "CAST(FROM_ISO8601_TIMESTAMP(REPLACE(_tv_lp_x, ' ', 'T')) AS {{ col_type }})) AS "
            "{{ alias }}")
TV_TEMPLATE(TEMPLATE_ON_CONDITION,
            "{% for cond in conditions %}{{ cond }}{{ ' AND ' if not loop.last }}{% endfor %}")
TV_TEMPLATE(TEMPLATE_CAST_ITEM_TRINO_TIMESTAMP,
            "CAST(REPLACE({{ col }}, 'T', ' ') AS {{ col_type }}) AS {{ alias }}")
TV_TEMPLATE(_TMPL_DSV_MISSING_COLUMNS,
            "EXTERNAL_COLUMNS() inline {{ format_name }} requires every declared column in the "
            "file header (case-insensitive match); missing: {{ missing | join(', ') }}; header "
            "columns: {{ header | join(', ') }}")
TV_TEMPLATE(_TMPL_JSON_MISSING_KEYS,
            "EXTERNAL_COLUMNS() JSON array requires every declared field on the objects "
            "(case-insensitive match); missing: {{ missing | join(', ') }}; keys seen across "
            "objects: {{ keys | join(', ') }}")
#undef TV_TEMPLATE

const std::regex& _DUCKDB_INTERVAL_DAY_TIME() {
  // Group 1 is the signed day count and groups 2 to 4 are the clock. '3 days 04:05:06.5' gives 3,
  // 04, 05 and 06.5, while '1 day' leaves groups 2 to 4 unmatched, so readers must test `matched`
  // before converting them. The clock takes no sign of its own.
  static const std::regex re(R"(^(-?\d+)\s+days?(?:\s+(\d+):(\d+):(\d+(?:\.\d+)?))?$)",
                             std::regex::ECMAScript | std::regex::icase);
  return re;
}

// ---------------------------------------------------------------------------------------------
// Cell text reader

namespace {

// Thrown anywhere inside SltReader to abandon the whole read. It does not derive from
// std::exception, so a handler has to name this type; _parse_slt_literal_text does so and turns it
// into the null result.
struct SltParseError {
  std::string message;
};

bool is_ws(char32_t c) {
  return value::py_isspace(c);
}

std::u32string trim32(const std::u32string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && is_ws(s[a]))
    ++a;
  while (b > a && is_ws(s[b - 1]))
    --b;
  return s.substr(a, b - a);
}

std::string utf8(const std::u32string& s) {
  return value::encode_utf8(s);
}

// Tests the half-open range [from, to). The caller must make sure that `to` does not pass the end
// of the token, as no bound is checked here; an empty range counts as digits.
bool all_digits(const std::u32string& t, std::size_t from, std::size_t to) {
  for (std::size_t k = from; k < to; ++k)
    if (!value::py_isdigit(t[k]))
      return false;
  return true;
}

// Python's int() and float() of a trimmed token: decimal digits of any script, single
// underscores between digits. None when the reading rejects the token.
std::optional<std::string> ascii_number(const std::u32string& t, bool floating) {
  std::string out;
  // At most one sign is taken, and only in front. A token that is nothing but a sign fails the
  // final check, since no digit was seen.
  std::size_t i = 0;
  if (i < t.size() && (t[i] == U'+' || t[i] == U'-'))
    out += static_cast<char>(t[i++]);
  bool digits_before = false, digits_after = false, point = false, exponent = false;
  bool exp_digits = false;
  char32_t prev = 0;
  for (; i < t.size(); ++i) {
    const char32_t c = t[i];
    if (value::py_isdecimal(c)) {
      // The digit is rewritten as ASCII whatever its script, because strtod and the integer reader
      // are given this output rather than the token.
      const int d = u_charDigitValue(static_cast<UChar32>(c));
      out += static_cast<char>('0' + d);
      (exponent ? exp_digits : (point ? digits_after : digits_before)) = true;
    } else if (c == U'_') {
      // An underscore is dropped from the output but must have a decimal digit on both sides:
      // '1_000' becomes '1000', while '_1', '1_' and '1__0' are rejected. At the first character
      // `prev` is still 0, which is no digit.
      if (!value::py_isdecimal(prev) || i + 1 >= t.size() || !value::py_isdecimal(t[i + 1]))
        return std::nullopt;
    } else if (floating && c == U'.' && !point && !exponent) {
      point = true;
      out += '.';
    } else if (floating && (c == U'e' || c == U'E') && !exponent &&
               (digits_before || digits_after)) {
      exponent = true;
      out += 'e';
      // The sign of the exponent is consumed together with the 'e', so a sign met anywhere else
      // after the start falls into the rejecting branch.
      if (i + 1 < t.size() && (t[i + 1] == U'+' || t[i + 1] == U'-'))
        out += static_cast<char>(t[++i]);
    } else {
      return std::nullopt;
    }
    prev = c;
  }
  // Digits on one side of the point are enough, so '5.' and '.5' pass. A lone '.' has none, and
  // '1e' or '1e+' has an exponent without digits; these are rejected.
  if (!(digits_before || digits_after) || (exponent && !exp_digits))
    return std::nullopt;
  return out;
}

// Gives a bare word its type by trying null, booleans, dates and numbers in that order; what
// matches none of them stays text. The token must already be trimmed, or the date positions below
// would be off.
Value interpret_unquoted_token(const std::u32string& token) {
  const std::string text = utf8(token);
  if (value::str_upper(text) == "NULL")
    return Value();
  const std::string lower = value::str_lower(text);
  if (lower == "true")
    return Value(true);
  if (lower == "false")
    return Value(false);
  // The length test comes first because the fixed positions are indexed directly. Only the shape
  // is checked, not the calendar: '2024-13-45' passes as a date text.
  if (token.size() >= 10 && token[4] == U'-' && token[7] == U'-' && all_digits(token, 0, 4) &&
      all_digits(token, 5, 7) && all_digits(token, 8, 10)) {
    if (token.size() == 10)
      return Value(text);
    // 19 characters are the date, one separator and HH:MM:SS, which also guarantees the eight
    // characters of `time` read below. '2024-01-02T03:04:05Z' becomes '2024-01-02 03:04:05Z': the
    // separator is made a space and the rest after the seconds is kept as it is.
    if (token.size() >= 19 && (token[10] == U'T' || token[10] == U' ') && token[13] == U':' &&
        token[16] == U':') {
      const std::u32string time = token.substr(11);
      if (all_digits(time, 0, 2) && all_digits(time, 3, 5) && all_digits(time, 6, 8))
        return Value(utf8(token.substr(0, 10)) + " " + utf8(time));
    }
  }
  // This only chooses which number grammar to try. An ordinary word with an 'e' in it, such as
  // 'hello', is also marked floating, then rejected by ascii_number and returned as text. 'nan'
  // and 'inf' stay text as well.
  const bool floating = token.find_first_of(U".eE") != std::u32string::npos;
  const std::optional<std::string> ascii = ascii_number(token, floating);
  if (!ascii)
    return Value(text);
  if (floating)
    return Value(std::strtod(ascii->c_str(), nullptr)); // HUGE_VAL beyond double range
  return Value::int_from_string(*ascii);
}

// A recursive reader with one forward-moving cursor, i_: each parse step leaves it just past what
// it consumed. parse_value handles brackets, braces and quotes, parse_delimited_value handles bare
// words, and the two call each other for nested items. `[a b, {x: 1}]` reads as a list of the text
// 'a b' and a struct whose x is the integer 1.
class SltReader {
public:
  explicit SltReader(std::u32string s) : s_(std::move(s)), n_(s_.size()) {}

  // Reads exactly one value and insists that nothing but whitespace follows, so '[1] 2' is an
  // error rather than a list with its tail ignored. The cursor is not reset, so a reader serves
  // for one call.
  Value document() {
    Value v = parse_value();
    skip_ws();
    if (i_ != n_)
      throw SltParseError{"trailing text"};
    return v;
  }

private:
  // Nesting beyond this gives the null result rather than a deep recursion.
  static constexpr int kMaxDepth = 200;

  void skip_ws() {
    while (i_ < n_ && is_ws(s_[i_]))
      ++i_;
  }

  // The cursor must stand on the opening quote, whose kind also decides the closing one.
  // `unterminated` is the message thrown when the text ends first.
  std::u32string quoted(const char* unterminated) {
    const char32_t q = s_[i_++];
    const std::size_t start = i_;
    // A backslash steps over the next character, so an escaped quote does not end the text. The
    // returned slice keeps the backslashes as written. The test on i_ + 1 keeps the cursor from
    // passing n_ when the text ends in a backslash.
    while (i_ < n_ && s_[i_] != q)
      i_ += (s_[i_] == U'\\' && i_ + 1 < n_) ? 2 : 1;
    if (i_ >= n_)
      throw SltParseError{unterminated};
    std::u32string out = s_.substr(start, i_ - start);
    ++i_;
    return out;
  }

  Value parse_value() {
    skip_ws();
    if (i_ >= n_)
      throw SltParseError{"unexpected end"};
    const char32_t c = s_[i_];
    if (c == U'[') {
      // The guard lives until this block is left by return or exception, so the depth counts
      // containers open at the same time, not those read in total.
      Depth guard(depth_);
      ++i_;
      Value::List items;
      skip_ws();
      // The empty list has to be recognised before the loop, because parse_delimited_value throws
      // on an empty item. For the same reason '[1,]' and '[1,,2]' are errors.
      if (i_ < n_ && s_[i_] == U']') {
        ++i_;
        return Value::list(std::move(items));
      }
      for (;;) {
        // A bare item ends at a comma or the closing bracket. After a quoted or nested item the
        // cursor is right behind it, so the checks below reject text such as ['a' b].
        items.push_back(parse_delimited_value(U",]"));
        skip_ws();
        if (i_ < n_ && s_[i_] == U',') {
          ++i_;
          continue;
        }
        if (i_ < n_ && s_[i_] == U']') {
          ++i_;
          return Value::list(std::move(items));
        }
        throw SltParseError{"expected ',' or ']'"};
      }
    }
    if (c == U'{') {
      Depth guard(depth_);
      ++i_;
      Value d = Value::dict();
      skip_ws();
      if (i_ < n_ && s_[i_] == U'}') {
        ++i_;
        return d;
      }
      for (;;) {
        // Also reached after a comma, where a closing brace is no valid key start: '{a: 1,}' is
        // therefore an error, while '{}' was accepted above.
        skip_ws();
        if (i_ >= n_)
          throw SltParseError{"unterminated struct"};
        std::u32string key;
        if (s_[i_] == U'\'' || s_[i_] == U'"') {
          key = quoted("unterminated struct key");
        } else if (value::py_isalpha(s_[i_]) || s_[i_] == U'_') {
          // The first character is tested more strictly than the following ones: a bare key may
          // contain digits but not begin with one. Quoted keys have no such limit.
          const std::size_t start = i_++;
          while (i_ < n_ && (value::py_isalnum(s_[i_]) || s_[i_] == U'_'))
            ++i_;
          key = s_.substr(start, i_ - start);
        } else {
          throw SltParseError{"unexpected struct key start " +
                              value::py_str_repr(value::encode_utf8(s_[i_]))};
        }
        skip_ws();
        if (i_ >= n_ || s_[i_] != U':')
          throw SltParseError{"expected ':' after struct key"};
        ++i_;
        d.as_dict().set(Value(utf8(key)), parse_delimited_value(U",}"));
        skip_ws();
        if (i_ < n_ && s_[i_] == U',') {
          ++i_;
          continue;
        }
        if (i_ < n_ && s_[i_] == U'}') {
          ++i_;
          return d;
        }
        throw SltParseError{"expected ',' or '}'"};
      }
    }
    if (c == U'\'' || c == U'"')
      return Value(utf8(quoted("unterminated string")));
    // Only document() gets here, with a bare word at the top level, since parse_delimited_value
    // passes on nothing but brackets, braces and quotes. With no terminators the token runs to the
    // end of the text, so 'a, b' is one text.
    return parse_delimited_value(U"");
  }

  // Reads one item up to, but not including, a terminator; the caller consumes that one. Handing
  // the four opening characters to parse_value cannot loop, because parse_value deals with each of
  // them itself.
  Value parse_delimited_value(std::u32string_view terminators) {
    skip_ws();
    if (i_ >= n_)
      throw SltParseError{"unexpected end"};
    const char32_t c = s_[i_];
    if (c == U'[' || c == U'{' || c == U'\'' || c == U'"')
      return parse_value();
    const std::size_t start = i_;
    // Nothing but the given terminators ends a bare word, so inner spaces, colons and foreign
    // brackets belong to it: the value in {t: 12:30} is the text '12:30'.
    while (i_ < n_ && terminators.find(s_[i_]) == std::u32string_view::npos)
      ++i_;
    const std::u32string token = trim32(s_.substr(start, i_ - start));
    if (token.empty())
      throw SltParseError{"empty value"};
    return interpret_unquoted_token(token);
  }

  // Raises the reader's nesting count for the length of a scope and lowers it on every normal or
  // exceptional exit, so sibling containers do not add up.
  struct Depth {
    explicit Depth(int& d) : d_(d) {
      // When this throws, the destructor does not run and the count stays raised. That has no
      // effect, as the exception ends the whole read. Level 200 is still accepted and level 201 is
      // not.
      if (++d_ > kMaxDepth)
        throw SltParseError{"nesting too deep"};
    }
    ~Depth() { --d_; }
    int& d_;
  };

  std::u32string s_;
  // Must stay declared after s_: the constructor takes the size from s_ once the argument has been
  // moved into it, and members are initialised in declaration order.
  std::size_t n_;
  std::size_t i_ = 0;
  int depth_ = 0;
};

} // namespace

// A null result has two meanings that callers cannot tell apart: the text was a null, or neither
// notation could read it. Callers in this module therefore fall back to the original text when
// they get none.
Value _parse_slt_literal_text(std::string_view text) {
  try {
    return value::json_loads(text);
  } catch (const value::JsonDecodeError&) {
    // Not JSON: read in the literal notation below.
  }
  const std::vector<char32_t> cps = value::decode_utf8(text);
  // The text is decoded to code points first, so the reader's positions count characters rather
  // than bytes. An empty or blank text ends in 'unexpected end' and so gives none.
  SltReader reader(trim32(std::u32string(cps.begin(), cps.end())));
  try {
    return reader.document();
  } catch (const SltParseError&) {
    return Value();
  }
}

// ---------------------------------------------------------------------------------------------
// Literals

namespace {

// True only for a string that spells NULL in some case, with blanks around it allowed. A real none
// value is not covered, so callers test is_none separately or leave it to _escape_sql_string.
bool text_is_null(const Value& v) {
  return v.is_str() && value::str_upper(value::str_strip(v.as_str())) == "NULL";
}

// Booleans are spelled in lower case and containers become JSON text, the form that the JSON_PARSE
// cast items read back. A string is returned unquoted and unescaped.
std::string plain_text(const Value& value) {
  if (value.is_bool())
    return value.as_bool() ? "true" : "false";
  if (value.is_int() || value.is_float())
    return value.str();
  if (value.is_str())
    return value.as_str();
  if (value.is_list() || value.is_tuple() || value.is_dict())
    return value::json_dumps(value);
  return value.str();
}

// The search resumes behind the inserted text, so replacing ' by '' does not meet its own output
// again. `from` must not be empty, or the search would match at each position without end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

std::string type_text(const TypePtr& t, LanguageEnum language) {
  return t->serialize(language);
}

} // namespace

std::string _escape_sql_string(const Value& value, std::optional<LanguageEnum> language) {
  if (value.is_none())
    return "NULL";
  std::string text = plain_text(value);
  if (language == LanguageEnum::BIGQUERY) {
    // The backslash has to go first. If the quote were escaped before it, the added backslash
    // would itself be doubled and ' would end as \\', which closes the literal. Line breaks are
    // written as escapes because a single-quoted BigQuery literal cannot span lines.
    text = replace_all(std::move(text), "\\", "\\\\");
    text = replace_all(std::move(text), "'", "\\'");
    text = replace_all(std::move(text), "\n", "\\n");
    text = replace_all(std::move(text), "\r", "\\r");
    text = replace_all(std::move(text), "\t", "\\t");
  } else {
    // Snowflake reads backslash escapes inside string literals: a backslash is doubled there so
    // that a value ending in one cannot close the literal early.
    if (language == LanguageEnum::SNOWFLAKE)
      text = replace_all(std::move(text), "\\", "\\\\");
    // Doubling the quote turns O'Brien into 'O''Brien'. With no language given, only this rule
    // applies.
    text = replace_all(std::move(text), "'", "''");
  }
  return "'" + text + "'";
}

namespace {

// The value of each field of `row_type` in the parsed object `dict`, by name without regard to
// case (when two keys lower-case alike the later one wins); none for a field it lacks.
std::vector<Value> row_field_values(const Value& dict, const TypePtr& row_type) {
  std::unordered_map<std::string, Value> by_lower;
  const std::vector<Value> keys = dict.as_dict().keys();
  for (const Value& k : keys)
    by_lower[_inline_name_key(k.is_str() ? k.as_str() : k.str())] = k;
  std::vector<Value> out;
  for (const auto& field : row_type->get_row_inner_type()) {
    auto it = by_lower.find(_inline_name_key(field.name));
    // Exactly one entry is pushed per field, in declaration order. The literal writers rely on
    // this when they index the result with the field's position.
    out.push_back(it == by_lower.end() ? Value() : dict.as_dict().get(it->second));
  }
  return out;
}

} // namespace

// Builds the literal recursively, the type steering the descent and the value supplying the
// content. A value whose shape does not fit an array or row type is written as a quoted string
// instead of raising an error.
std::string _datafusion_typed_literal(const Value& value_in, const TypePtr& col_type,
                                      LanguageEnum language) {
  // The null is cast so that an element or field keeps its declared type even when there is no
  // value to show it.
  if (value_in.is_none() || text_is_null(value_in))
    return "CAST(NULL AS " + type_text(col_type, language) + ")";
  Value value = value_in;
  // Runs at each level, so an inner array or struct that arrives as text inside a parsed value is
  // read as well.
  if (value.is_str() && (col_type->is_array() || col_type->is_row())) {
    Value parsed = _parse_slt_literal_text(value.as_str());
    if (parsed.is_none())
      return _escape_sql_string(value, language);
    value = parsed;
  }
  if (col_type->is_array()) {
    if (!value.is_list())
      return _escape_sql_string(value, language);
    std::string out = "MAKE_ARRAY(";
    bool first = true;
    for (const auto& item : value.items()) {
      out += (first ? "" : ", ") +
             _datafusion_typed_literal(item, col_type->get_array_inner_type(), language);
      first = false;
    }
    return out + ")";
  }
  if (col_type->is_row()) {
    if (!value.is_dict())
      return _escape_sql_string(value, language);
    const std::vector<Value> values = row_field_values(value, col_type);
    std::string out = "NAMED_STRUCT(";
    std::size_t i = 0;
    for (const auto& field : col_type->get_row_inner_type()) {
      // Names and values alternate: for fields a and b and the object {"B": 1}, a becomes a typed
      // null and b becomes 1, each after its quoted name. The name is spelled as declared, not as
      // in the object.
      out += (i ? ", " : "") + _escape_sql_string(Value(field.name.str()), language) + ", " +
             _datafusion_typed_literal(values[i], field.field_type, language);
      ++i;
    }
    return out + ")";
  }
  if (value.is_bool())
    return value.as_bool() ? "true" : "false";
  // Only the first ten characters are kept, so '2024-01-02 03:04:05' in a date column becomes DATE
  // '2024-01-02'.
  if (col_type->is_date() && value.is_str())
    return "DATE '" + replace_all(value::codepoint_substr(value.as_str(), 0, 10), "'", "''") + "'";
  if (col_type->is_timestamp() && value.is_str())
    return "TIMESTAMP '" + replace_all(value.as_str(), "'", "''") + "'";
  // Depends on the value, not the column type: a number is written bare, while a text such as '12'
  // goes on to be quoted.
  if (value.is_int() || value.is_float())
    return value.str();
  return _escape_sql_string(value, language);
}

// Returns nine amounts in the order years, months, days, hours, minutes, seconds, milliseconds,
// microseconds, nanoseconds when the fallback pattern matches. The general interval parser has the
// first word; the pattern is tried only on what it refuses.
std::optional<IntervalPartsList> _parse_interval_parts_for_trino_tsv(std::string_view value) {
  if (auto parts = parser::parse_interval_string(value))
    return IntervalPartsList(parts->begin(), parts->end());
  // The matches in `m` point into this string, so it has to be a named local that lives as long as
  // they are read.
  const std::string stripped = value::str_strip(value);
  std::smatch m;
  if (!std::regex_match(stripped, m, _DUCKDB_INTERVAL_DAY_TIME()))
    return std::nullopt;
  try {
    // A digit run too long for 64 bits makes stoll throw, which the handler below turns into 'not
    // an interval'.
    const std::int64_t days = std::stoll(m[1].str());
    const std::int64_t hours = m[2].matched ? std::stoll(m[2].str()) : 0;
    const std::int64_t minutes = m[3].matched ? std::stoll(m[3].str()) : 0;
    const double seconds = m[4].matched ? std::strtod(m[4].str().c_str(), nullptr) : 0.0;
    const double whole = std::trunc(seconds);
    // Halves to even, as the default rounding mode does.
    const auto millis = static_cast<std::int64_t>(std::nearbyint((seconds - whole) * 1000));
    // '3 days 04:05:06.5' arrives here as 3, 4, 5, whole seconds 6 and 500 milliseconds. The
    // pattern has no years or months, and the fraction is kept to milliseconds only.
    return IntervalPartsList{0,      0, days, hours, minutes, static_cast<std::int64_t>(whole),
                             millis, 0, 0};
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

// Three outcomes: a literal of days and times, none for text that is no interval, which the caller
// then writes as a plain string, or an exception for amounts the column cannot hold.
std::optional<std::string> _trino_interval_literal_sql(std::string_view value) {
  std::optional<IntervalPartsList> parts = _parse_interval_parts_for_trino_tsv(value);
  if (!parts)
    return std::nullopt;
  // Pads a shorter list with zeros, so that p[8] exists and the copy of nine amounts below stays
  // in range.
  parts->resize(9, 0);
  const auto& p = *parts;
  // Seconds and their three smaller units are added into one amount, used only to decide whether
  // there is a time part: 1 second and -1000 milliseconds sum to zero and count as none.
  double total = static_cast<double>(p[5]);
  total += static_cast<double>(p[6]) / 1000;
  total += static_cast<double>(p[7]) / 1000000;
  total += static_cast<double>(p[8]) / 1000000000;
  std::int64_t amounts[9];
  std::copy(p.begin(), p.begin() + 9, amounts);
  // One sign before the fields, which Trino reads with no sign of their own.
  const sqlg::TrinoIntervalFields f = sqlg::_trino_interval_fields(amounts);
  std::optional<std::string> ym, dt;
  if (p[0] != 0 || p[1] != 0)
    ym = "INTERVAL '" + std::string(f.year_month_negative ? "-" : "") + std::to_string(f.years) +
         "-" + std::to_string(f.months) + "' YEAR TO MONTH";
  if (p[2] != 0 || p[3] != 0 || p[4] != 0 || total != 0)
    dt = "INTERVAL '" + std::string(f.day_second_negative ? "-" : "") + std::to_string(f.days) +
         " " + std::to_string(f.hours) + ":" + std::to_string(f.minutes) + ":" +
         value::float_repr(f.seconds) + "' DAY TO SECOND";
  // An amount of one kind that cancels out ('1 year -12 months 1 day') leaves one interval.
  if (ym && dt && f.years == 0 && f.months == 0)
    ym.reset();
  // The mirror case: '2 years 1 day -24 hours' has a day and time part that cancels out, so it is
  // not reported as a mix of both kinds.
  if (ym && dt && f.days == 0 && f.hours == 0 && f.minutes == 0 && f.seconds == 0.0)
    dt.reset();
  // Trino adds no interval of one kind to one of the other: no value of its interval columns
  // holds both.
  if (ym && dt)
    throw shared::UserException("INTERVAL-LITERAL-NOT-SUPPORTED-DIALECT",
                                "An INTERVAL of both years or months and days or times is no "
                                "value of a column for SQL dialect TRINO (Trino adds no interval "
                                "of one kind to one of the other); got " +
                                    Value(std::string(value)).repr());
  // The column is cast to Trino's INTERVAL, one of days and times, which years and months are not.
  if (ym)
    throw shared::UserException("INTERVAL-LITERAL-NOT-SUPPORTED-DIALECT",
                                std::string(sqlg::kTrinoYearMonthIntervalValueRefusal) + "; got " +
                                    Value(std::string(value)).repr());
  if (dt)
    return dt;
  // Reached when the years to minutes are zero and the seconds add up to zero, as in '0 days'. An
  // interval of nothing still needs a literal, since none would mean unreadable text.
  return std::string("INTERVAL '0' DAY");
}

namespace {

// BigQuery casts no STRING to an ARRAY or a STRUCT, so an inline cell of one is written as a typed
// literal of its parsed value: each scalar a text cast to its type, as the columns of scalars
// are, each array and struct of its own type (an empty one then keeps its type too).
std::string bigquery_typed_literal(const Value& value_in, const TypePtr& col_type) {
  const std::string type = type_text(col_type, LanguageEnum::BIGQUERY);
  if (value_in.is_none() || text_is_null(value_in))
    return "CAST(NULL AS " + type + ")";
  Value value = value_in;
  if (value.is_str() && (col_type->is_array() || col_type->is_row())) {
    Value parsed = _parse_slt_literal_text(value.as_str());
    if (parsed.is_none())
      return _escape_sql_string(value, LanguageEnum::BIGQUERY);
    value = parsed;
  }
  if (col_type->is_array()) {
    if (!value.is_list())
      return _escape_sql_string(value, LanguageEnum::BIGQUERY);
    // The type text is itself the constructor's prefix, giving the form ARRAY<INT64>[CAST('1' AS
    // INT64), CAST('2' AS INT64)]. With no items the brackets stay empty and the prefix alone
    // carries the type.
    std::string out = type + "[";
    bool first = true;
    for (const auto& item : value.items()) {
      out += (first ? "" : ", ") + bigquery_typed_literal(item, col_type->get_array_inner_type());
      first = false;
    }
    return out + "]";
  }
  if (col_type->is_row()) {
    if (!value.is_dict())
      return _escape_sql_string(value, LanguageEnum::BIGQUERY);
    const std::vector<Value> values = row_field_values(value, col_type);
    std::string out = type + "(";
    std::size_t i = 0;
    for (const auto& field : col_type->get_row_inner_type()) {
      // Values are passed by position without names, so a field missing from the object must still
      // yield its typed null, or the later ones would shift into the wrong fields.
      out += (i ? ", " : "") + bigquery_typed_literal(values[i], field.field_type);
      ++i;
    }
    return out + ")";
  }
  return "CAST(" + _escape_sql_string(value, LanguageEnum::BIGQUERY) + " AS " + type + ")";
}

// DuckDB casts the text of an object to a STRUCT only when its members are the struct's fields
// as spelled: a member in another case or one the struct lacks fails the query, where the other
// back ends read a field by its name in any case and leave out the rest. The value is written
// with the declared fields alone, spelled as the cast spells them, each read as those back ends
// read it, a missing one null.
Value with_declared_fields(const Value& value, const TypePtr& type, bool duckdb_names = true) {
  // Without a type there are no declared fields to match, so the value is kept unchanged. The last
  // return does the same for scalars and for a value whose shape differs from its type.
  if (!type)
    return value;
  if (type->is_array() && value.is_list()) {
    Value::List items;
    for (const Value& item : value.items())
      items.push_back(with_declared_fields(item, type->get_array_inner_type(), duckdb_names));
    return Value::list(std::move(items));
  }
  if (type->is_row() && value.is_dict()) {
    const std::vector<Value> values = row_field_values(value, type);
    Value out = Value::dict();
    std::size_t i = 0;
    for (const auto& field : type->get_row_inner_type()) {
      // For fields a and b, the object {"B": 1, "x": 2} becomes {"a": null, "b": 1}.
      // `duckdb_names` chooses between DuckDB's spelling of the field and the declared name, which
      // the Trino path uses.
      out.as_dict().set(
          Value(duckdb_names ? shared::duckdb_row_type_field_name(field.name) : field.name),
          with_declared_fields(values[i], field.field_type, duckdb_names));
      ++i;
    }
    return out;
  }
  return value;
}

// DuckDB casts a text to a list or a struct by its own literal syntax, not JSON's: a backslash
// takes the next character as it stands, so the JSON escapes of a text (\u00e9 for é, \n for a
// line feed) lost their backslash and read as other letters. Texts are written with only the
// quote and the backslash escaped, every other character as it is.
void append_duckdb_nested(std::string& out, const Value& v) {
  if (v.is_str()) {
    out += '"';
    // Going byte by byte is sound for UTF-8, because the bytes of a multi-byte character never
    // equal a quote or a backslash.
    for (const char c : v.as_str()) {
      if (c == '"' || c == '\\')
        out += '\\';
      out += c;
    }
    out += '"';
  } else if (v.is_list() || v.is_tuple()) {
    out += '[';
    bool first = true;
    for (const Value& item : v.items()) {
      out += first ? "" : ", ";
      append_duckdb_nested(out, item);
      first = false;
    }
    out += ']';
  } else if (v.is_dict()) {
    out += '{';
    bool first = true;
    const auto entries = v.as_dict().entries();
    for (const auto& [key, item] : entries) {
      out += first ? "" : ", ";
      // Keys take the same path as values, so a text key is quoted and a quote inside it is
      // escaped too.
      append_duckdb_nested(out, key);
      out += ": ";
      append_duckdb_nested(out, item);
      first = false;
    }
    out += '}';
  } else {
    out += value::json_dumps(v);
  }
}

} // namespace

std::string _inline_source_value_to_sql(const Value& value, std::optional<LanguageEnum> language,
                                        const TypePtr& col_type) {
  // Tested before the types, so a text cell that spells NULL is a bare NULL in each dialect. A
  // none value passes this line: it becomes a typed null for DataFusion and BigQuery arrays and
  // rows, and plain NULL through _escape_sql_string.
  if (text_is_null(value))
    return "NULL";
  if (language == LanguageEnum::DATAFUSION && col_type &&
      (col_type->is_array() || col_type->is_row()))
    return _datafusion_typed_literal(value, col_type, *language);
  if (language == LanguageEnum::BIGQUERY && col_type &&
      (col_type->is_array() || col_type->is_row()))
    return bigquery_typed_literal(value, col_type);
  if (language == LanguageEnum::TRINO && col_type && col_type->is_interval()) {
    // Text that is no interval falls through to a quoted string. The exception for years and
    // months is not caught here and reaches the caller.
    if (value.is_str())
      if (auto lit = _trino_interval_literal_sql(value.as_str()))
        return *lit;
    return _escape_sql_string(value, language);
  }
  if (language == LanguageEnum::TRINO && col_type && (col_type->is_array() || col_type->is_row())) {
    // Trino's cast matches an object's members to the fields by their lower case, where ß
    // stays ß and the field's name reads ss: the members are written as the fields they are.
    const Value parsed = value.is_str() ? _parse_slt_literal_text(value.as_str()) : value;
    // The result is a string holding JSON, to match _trino_inline_cast_item, which wraps array and
    // row columns in JSON_PARSE. Changing one side requires changing the other.
    if (parsed.is_list() || parsed.is_dict())
      return _escape_sql_string(with_declared_fields(parsed, col_type, false), language);
    if (!parsed.is_none())
      return _escape_sql_string(parsed, language);
    return _escape_sql_string(value, language);
  }
  if (language == LanguageEnum::DUCKDB && col_type &&
      (col_type->is_array() || col_type->is_row())) {
    const Value parsed = value.is_str() ? _parse_slt_literal_text(value.as_str()) : value;
    if (parsed.is_list() || parsed.is_dict()) {
      std::string text;
      // Two layers of quoting: this call writes the nested text in DuckDB's own notation, and the
      // next line escapes that whole text as one SQL string. A cell that reads as a scalar or not
      // at all skips both and is quoted as given.
      append_duckdb_nested(text, with_declared_fields(parsed, col_type));
      return _escape_sql_string(Value(std::move(text)), language);
    }
  }
  return _escape_sql_string(value, language);
}

// `col` and `alias` are placed into the SQL as they come, so they must already be quoted
// identifiers where quoting is needed.
std::string _trino_inline_cast_item(std::string_view col, const TypePtr& col_type,
                                    std::string_view alias) {
  const auto render = [&](const shared::TemplateCompiled& t, const std::string& type) {
    return t.render({{"col", Value(col)}, {"col_type", Value(type)}, {"alias", Value(alias)}});
  };
  if (col_type->is_array()) {
    const TypePtr& inner = col_type->get_array_inner_type();
    // This template converts element by element and so takes the element type; the other array and
    // row casts take the full column type. The elements are first read as VARCHAR and their blank
    // replaced by 'T' for FROM_ISO8601_TIMESTAMP.
    if (inner && inner->is_timestamp())
      return render(TEMPLATE_CAST_ITEM_TRINO_ARRAY_TIMESTAMP(),
                    inner->serialize(LanguageEnum::TRINO));
    return render(TEMPLATE_CAST_ITEM_JSON_PARSE(), col_type->serialize(LanguageEnum::TRINO));
  }
  if (col_type->is_row())
    return render(TEMPLATE_CAST_ITEM_JSON_PARSE(), col_type->serialize(LanguageEnum::TRINO));
  // The reverse replacement of the array case: a plain CAST to a timestamp expects a blank between
  // date and time.
  if (col_type->is_timestamp())
    return render(TEMPLATE_CAST_ITEM_TRINO_TIMESTAMP(), col_type->serialize(LanguageEnum::TRINO));
  return render(TEMPLATE_CAST_ITEM(), col_type->serialize(LanguageEnum::TRINO));
}

namespace {

Value rows_value(const std::vector<std::vector<std::string>>& rows) {
  Value::List out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    Value::List cells(row.begin(), row.end());
    out.push_back(Value::list(std::move(cells)));
  }
  return Value::list(std::move(out));
}

} // namespace

// Returns the FROM text and the select items separately, for the caller to join into a query. The
// cells of `escaped_rows` must be finished SQL literals.
std::pair<std::string, std::vector<std::string>>
_inline_values_clause_and_select_items(const std::vector<std::vector<std::string>>& escaped_rows,
                                       const std::vector<std::string>& source_columns,
                                       const std::vector<TypePtr>& column_types,
                                       LanguageEnum language) {
  // Columns beyond the shorter of the two lists get no select item; the bound also keeps the
  // indexing of names and types in range.
  const std::size_t n = std::min(source_columns.size(), column_types.size());
  std::vector<std::string> items;
  items.reserve(n);
  // SQLite names the columns of a VALUES list column1, column2 and so on. The items read those
  // names, counted from 1, and give the declared name as the alias, so this clause carries no
  // column list.
  if (language == LanguageEnum::SQLITE) {
    std::string from = TEMPLATE_VALUES_CLAUSE_SQLITE().render({{"rows", rows_value(escaped_rows)}});
    for (std::size_t i = 0; i < n; ++i)
      items.push_back(TEMPLATE_CAST_ITEM().render(
          {{"col", Value("column" + std::to_string(i + 1))},
           {"col_type", Value(type_text(column_types[i], language))},
           {"alias", Value(quelm_identifier_to_flexible_sql(source_columns[i], language))}}));
    return {std::move(from), std::move(items)};
  }
  Value::List names;
  for (const auto& c : source_columns)
    names.emplace_back(quelm_identifier_to_flexible_sql(c, language));
  std::string from = TEMPLATE_VALUES_CLAUSE().render(
      {{"rows", rows_value(escaped_rows)}, {"column_names", Value::list(names)}});
  for (std::size_t i = 0; i < n; ++i) {
    // Both the column list of the clause and the items use this one quoted spelling, so the
    // reference matches the name that the clause defines.
    const std::string& col = names[i].as_str();
    if (language == LanguageEnum::TRINO)
      items.push_back(_trino_inline_cast_item(col, column_types[i], col));
    else
      items.push_back(
          TEMPLATE_CAST_ITEM().render({{"col", Value(col)},
                                       {"col_type", Value(type_text(column_types[i], language))},
                                       {"alias", Value(col)}}));
  }
  return {std::move(from), std::move(items)};
}

std::string _inline_name_key(std::string_view name) {
  return value::str_lower(value::str_upper(name));
}

std::string _message_end(std::string_view feature_name, LocalFeatures* local_features) {
  if (!local_features)
    return ".";
  // The text starts with a blank and ends the sentence, so it is appended directly to a message
  // that has no final period yet.
  return " when defining " + feature_label(feature_name, local_features) + ".";
}

} // namespace tarnvale::translator
