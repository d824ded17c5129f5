// Helpers shared by the built-in dialects.
#include "common.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

namespace sqltree::dialects {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// A copy of an optional child (null stays null).
NodePtr copy_of(const NodePtr& n) {
  return n ? n->copy() : nullptr;
}

// Days from Monday to the first day of a week unit: 0 for "WEEK" (weeks start on Monday, as ISO
// weeks do) and "WEEK(MONDAY)", 6 for "WEEK(SUNDAY)"; -1 for a unit that is no week.
int week_start(std::string_view unit) {
  if (unit == "WEEK")
    return 0;
  static constexpr std::string_view kDays[] = {"MONDAY", "TUESDAY",  "WEDNESDAY", "THURSDAY",
                                               "FRIDAY", "SATURDAY", "SUNDAY"};
  if (unit.substr(0, 5) != "WEEK(" || unit.back() != ')')
    return -1;
  std::string_view day = unit.substr(5, unit.size() - 6);
  for (int i = 0; i < 7; ++i)
    if (day == kDays[i])
      return i;
  return -1;
}

// The unit of a date function as text: a Var's name, a literal's text. A week that starts on a
// day other than Monday is a unit only the dialects with a rendering of their own print.
std::string unit_text(const Generator& g, const Node& n, std::string_view fallback) {
  std::string u = n.text("unit");
  if (u.empty())
    return std::string(fallback);
  if (u.find('(') != std::string::npos)
    refuse(g, "The date part " + u);
  return u;
}

// The SQL type of a value whose type shows without analysis: literals and casts, "" otherwise.
std::string evident_type(Generator& g, const Node& v) {
  switch (v.kind()) {
  case Kind::Literal: {
    if (v.is_string())
      return g.type_name("VARCHAR");
    std::string t = v.text("this");
    bool integral = !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
    return g.type_name(integral ? "INT" : "DOUBLE");
  }
  case Kind::Boolean:
    return g.type_name("BOOLEAN");
  case Kind::Cast:
  case Kind::TryCast:
    return v.node("to") ? g.sql(*v.node("to")) : "";
  default:
    return "";
  }
}

// True when an array sort's `asc` is the boolean false.
bool descending(const Node& sort) {
  auto asc = sort.node("asc");
  return asc && asc->kind() == Kind::Boolean && !asc->flag("this");
}

std::string single_param_name(const Node& lambda) {
  if (lambda.kind() != Kind::Lambda || lambda.expressions().size() != 1)
    return "";
  return lambda.expressions().front()->name();
}

// Bytes inside quotes, printable ASCII as itself and every other byte (and the quote and the
// backslash) as a \\xHH escape.
std::string escaped_bytes(std::string_view bytes, char quote) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != static_cast<unsigned char>(quote) && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
  }
  return out;
}

std::string any_value_extreme(Generator& g, const Node& n, const char* name) {
  if (!n.flag("any_value"))
    return g.func(name, {n.this_().get(), n.expression().get()});
  // Among the rows whose key is the extreme one, a value that is not NULL where one is: the key
  // ranks those rows' values that are not NULL first, and is NULL (left out) where the key is.
  bool max = n.kind() == Kind::ArgMax;
  NodePtr value = n.this_()->copy();
  NodePtr key = n.expression()->copy();
  NodePtr is_null = Node::make(Kind::Is, {{"this", value->copy()}, {"expression", null()}});
  NodePtr rank = max ? not_(is_null, false) : is_null;
  NodePtr ranked = Node::make(
      Kind::Case,
      {{"ifs",
        NodeList{Node::make(
            Kind::If,
            {{"this",
              not_(Node::make(Kind::Is, {{"this", key->copy()}, {"expression", null()}}), false)},
             {"true", Node::make(Kind::Tuple, {{"expressions", NodeList{key, rank}}})}})}}});
  return g.func(name, {value.get(), ranked.get()});
}

[[noreturn]] void refuse(const Generator& g, const std::string& what) {
  std::string name = g.dialect().name().empty() ? "the default dialect" : g.dialect().name();
  throw Error(kErrUnsupported, what + " has no faithful form in " + name);
}

KindRenderer refusal(const char* what) {
  return [what](Generator& g, const Node&) -> std::string { refuse(g, what); };
}

Dialect::FunctionReader regexp_replace_first_reader() {
  return [](const NodeList& a) -> NodePtr {
    if (a.size() != 3 && a.size() != 4)
      return nullptr;
    auto n = Node::make(Kind::RegexpReplace,
                        {{"this", a[0]}, {"expression", a[1]}, {"replacement", a[2]}});
    if (a.size() == 3) {
      n->set("single_replace", true);
      return n;
    }
    const NodePtr& options = a[3];
    if (options->is_number())
      return nullptr;
    if (!options->is_string()) {
      n->set("modifiers", options);
      return n;
    }
    std::string text = options->text("this");
    bool global = text.find('g') != std::string::npos;
    text.erase(std::remove(text.begin(), text.end(), 'g'), text.end());
    if (!text.empty())
      n->set("modifiers", literal_string(text));
    if (!global)
      n->set("single_replace", true);
    return n;
  };
}

// A node that prints as a short text of its own: repeating it in a rendering costs nothing.
bool is_leaf_value(const NodePtr& n) {
  return n &&
         n->is_any(Kind::Column, Kind::Literal, Kind::Parameter, Kind::Placeholder, Kind::Null);
}

bool evidently_array(const Node& n) {
  auto list_type = [](const NodePtr& t) {
    std::string name = t ? data_type_name(*t) : "";
    return name == "ARRAY" || name == "LIST";
  };
  if (list_type(n.type()))
    return true;
  switch (n.kind()) {
  case Kind::Array:
  case Kind::Split:
  case Kind::RegexpSplit:
  case Kind::ArraySlice:
  case Kind::ArrayAgg:
  case Kind::ArrayConcat:
    return true;
  case Kind::Bracket: // a slice of a list
    return n.expressions().size() == 1 && n.expressions().front() &&
           n.expressions().front()->kind() == Kind::Slice;
  case Kind::Cast:
  case Kind::TryCast:
    return list_type(n.node("to"));
  case Kind::Paren:
    return n.this_() && evidently_array(*n.this_());
  default:
    return false;
  }
}

bool evidently_binary(const Node& n) {
  auto bytes_type = [](const NodePtr& t) {
    std::string name = t ? data_type_name(*t) : "";
    return name == "VARBINARY" || name == "BINARY" || name == "BLOB" || name == "BYTEA" ||
           name == "BYTES";
  };
  if (bytes_type(n.type()))
    return true;
  switch (n.kind()) {
  case Kind::ByteString:
  case Kind::Unhex:
  case Kind::FromBase64:
  case Kind::Encode:
    return true;
  case Kind::HexString:
    return !n.flag("is_integer");
  case Kind::MD5:
  case Kind::SHA:
  case Kind::SHA2:
    return n.flag("binary");
  case Kind::Anonymous:
    return n.text("builtin_of") == "trino" && upper(n.text("this")) == "TO_UTF8";
  case Kind::Cast:
  case Kind::TryCast:
    return bytes_type(n.node("to"));
  case Kind::Paren:
    return n.this_() && evidently_binary(*n.this_());
  default:
    return false;
  }
}

const std::vector<std::string>& duckdb_only_functions() {
  static const std::vector<std::string> kAll = [] {
    std::vector<std::string> all;
    for (const char* n : {"LIST_VALUE",     "LIST_PACK",          "LIST_EXTRACT",
                          "LIST_ELEMENT",   "LIST_APPLY",         "LIST_REDUCE",
                          "LIST_AGGREGATE", "LIST_AGGR",          "ARRAY_AGGREGATE",
                          "LIST_SORT",      "LIST_REVERSE_SORT",  "LIST_DISTINCT",
                          "LIST_UNIQUE",    "LIST_HAS_ANY",       "LIST_HAS_ALL",
                          "LIST_CAT",       "LIST_APPEND",        "LIST_PREPEND",
                          "LIST_INDEXOF",   "LIST_ZIP",           "LIST_MIN",
                          "LIST_MAX",       "LIST_AVG",           "LIST_SELECT",
                          "LIST_WHERE",     "ARRAY_EXTRACT",      "STRUCT_INSERT",
                          "EPOCH_NS",       "STRING_SPLIT_REGEX", "REGEXP_SPLIT_TO_ARRAY",
                          "LIST_STRING_AGG"})
      all.emplace_back(n);
    return all;
  }();
  return kAll;
}

bool duckdb_only_function(const std::string& name) {
  static const std::unordered_set<std::string> kNames(duckdb_only_functions().begin(),
                                                      duckdb_only_functions().end());
  return kNames.count(name) > 0;
}

std::string slice_call(Generator& g, const NodePtr& list, const NodePtr& lo, const NodePtr& hi,
                       bool stepped) {
  // Positive whole-number bounds in duckdb's numbering (from 1, both ends kept).
  auto bound = [](const NodePtr& b) -> std::optional<long long> {
    if (!b || b->kind() != Kind::Literal || !b->is_int())
      return std::nullopt;
    std::string t = b->text("this");
    if (t.empty() || t.size() > 15 || t.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    long long v = std::stoll(t);
    return v >= 1 ? std::optional<long long>(v) : std::nullopt;
  };
  if (stepped)
    refuse(g, "A list slice with a step");
  std::optional<long long> from = lo ? bound(lo) : std::optional<long long>(1);
  std::optional<long long> to = hi ? bound(hi) : std::nullopt;
  if (!list || !from || (hi && !to))
    refuse(g, "A list slice whose bounds are not positive whole numbers");
  std::string length;
  if (hi) {
    length = std::to_string(std::max(0LL, *to - *from + 1));
  } else {
    if (!is_leaf_value(list)) // the list would be computed twice
      refuse(g, "A list slice to the end of a computed list");
    length = g.func("CARDINALITY", {list.get()});
  }
  return g.func_texts("SLICE", {g.sql(*list), std::to_string(*from), length});
}

std::optional<std::string> sliced_subscript(Generator& g, const Node& n, bool has_slices) {
  const NodeList& items = n.expressions();
  bool sliced = std::any_of(items.begin(), items.end(),
                            [](const NodePtr& i) { return i && i->kind() == Kind::Slice; });
  if (!sliced)
    return std::nullopt;
  if (!has_slices)
    refuse(g, "A list slice l[a:b]");
  if (items.size() != 1)
    refuse(g, "A subscript of several slices");
  const Node& s = *items.front();
  if (s.integer("offset").value_or(1) != 1)
    refuse(g, "A list slice counted from 0");
  return slice_call(g, n.this_(), s.this_(), s.expression(), s.has("step"));
}

void add_foreign_list_rules(Dialect& d, const char* size_function, bool has_slices) {
  std::string size = size_function;
  d.on(Kind::Length, [size](Generator& g, const Node& n) {
    if (n.this_() && evidently_array(*n.this_()) && !n.has("binary"))
      return g.func(size, {n.this_().get()});
    return g.inherited(n);
  });
  if (has_slices)
    d.on(Kind::ArraySlice, [](Generator& g, const Node& n) {
      // Without the mark, `end` is already the target call's own third argument.
      if (!n.flag("last_kept"))
        return g.inherited(n);
      return slice_call(g, n.this_(), n.node("start"), n.node("end"), n.has("step"));
    });
  else
    d.on(Kind::ArraySlice, refusal("ARRAY_SLICE"));
  d.on(Kind::Anonymous, [](Generator& g, const Node& n) {
    if (n.text("builtin_of") == "duckdb" && duckdb_only_function(upper(n.text("this"))))
      refuse(g, "The duckdb function " + upper(n.text("this")));
    return g.inherited(n);
  });
}

// The capturing groups of a regular expression: "(" opens one unless it starts an extension
// "(?..." other than a named group "(?P<name>" / "(?<name>"; escaped characters and bracket
// classes hold none. `keep_only` rewrites the text so that only that group (counted from 1)
// captures, the others grouping without capturing (0: none captures); the matches stay the same.
int capturing_groups(std::string_view re, std::string* rewritten, int keep_only) {
  int n = 0;
  bool in_class = false;
  std::size_t copied = 0;
  auto replace = [&](std::size_t from, std::size_t to) {
    if (!rewritten)
      return;
    rewritten->append(re.substr(copied, from - copied));
    rewritten->append("(?:");
    copied = to;
  };
  for (std::size_t i = 0; i < re.size(); ++i) {
    char c = re[i];
    if (c == '\\') {
      ++i;
      continue;
    }
    if (in_class) {
      in_class = c != ']';
      continue;
    }
    if (c == '[') {
      in_class = true;
      if (i + 1 < re.size() && re[i + 1] == '^')
        ++i;
      if (i + 1 < re.size() && re[i + 1] == ']')
        ++i; // a leading ] is a member
      continue;
    }
    if (c != '(')
      continue;
    if (i + 1 < re.size() && re[i + 1] == '?') {
      std::string_view rest = re.substr(i + 2);
      bool named =
          rest.substr(0, 2) == "P<" ||
          (rest.substr(0, 1) == "<" && rest.substr(0, 2) != "<=" && rest.substr(0, 2) != "<!");
      if (named) {
        ++n;
        std::size_t close = re.find('>', i);
        if (n != keep_only && close != std::string_view::npos)
          replace(i, close + 1);
      }
      continue;
    }
    ++n;
    if (n != keep_only)
      replace(i, i + 1);
  }
  if (rewritten)
    rewritten->append(re.substr(copied));
  return n;
}

// The group a REGEXP_EXTRACT node gives back: 0 for the whole match, -1 when it is not a number.
long long extract_group(const Node& n) {
  NodePtr g = n.node("group");
  if (!g)
    return 0;
  if (g->kind() != Kind::Literal || !g->is_int() || g->text("this").size() > 9)
    return -1;
  return std::stoll(g->text("this"));
}

// REGEXP_EXTRACT in a dialect whose call gives back a group by number and NULL where nothing
// matches (trino), or the only group of the pattern (bigquery, `by_number` false). Either returns
// the whole match for a pattern without groups.
std::string regexp_extract_sql(Generator& g, const Node& n, bool by_number) {
  NodePtr s = n.this_();
  NodePtr re = n.expression();
  if (n.has("parameters"))
    refuse(g, "REGEXP_EXTRACT with matching options");
  if (n.flag("first_group")) {
    if (by_number)
      refuse(g, "REGEXP_EXTRACT of a pattern known only when the query runs");
    return g.function_call("REGEXP_EXTRACT", n);
  }
  if (by_number && (n.has("position") || n.has("occurrence")))
    refuse(g, "REGEXP_EXTRACT from a position or of a later occurrence");
  long long group = extract_group(n);
  std::string pattern = g.sql(re);
  int groups = re && re->is_string() ? capturing_groups(re->text("this")) : -1;
  std::string text = re && re->is_string() ? re->text("this") : "";
  if (group < 0)
    refuse(g, "REGEXP_EXTRACT of a group that is not a number");
  if (!by_number) {
    // The call's result is the pattern's only group, or the whole match when it has none: the
    // other groups of the pattern stop capturing.
    if (groups < 0)
      refuse(g, "REGEXP_EXTRACT of a pattern that is not a literal");
    if (group > groups)
      refuse(g, "REGEXP_EXTRACT of group " + std::to_string(group) + " of a pattern with " +
                    std::to_string(groups) + " groups");
    if (groups > (group ? 1 : 0)) {
      std::string only;
      capturing_groups(text, &only, static_cast<int>(group));
      text = only;
      pattern = g.quote_string(text);
      groups = group ? 1 : 0;
    }
  }
  std::vector<std::string> args{g.sql(s), pattern};
  if (by_number && group != 0)
    args.push_back(std::to_string(group));
  if (!by_number)
    for (const char* k : {"position", "occurrence"})
      if (n.has(k))
        args.push_back(g.sql(n, k));
  if (!n.flag("empty_if_none"))
    return g.func_texts("REGEXP_EXTRACT", args);
  // '' where nothing matches (and NULL for NULL): for the whole match, a pattern that also
  // matches the empty end of the text; for a group, a default for a text that is there.
  if (group == 0 && groups >= 0) {
    args[1] = g.quote_string("(?:" + text + ")|$");
    return g.func_texts("REGEXP_EXTRACT", args);
  }
  if (!is_leaf_value(s))
    refuse(g, "REGEXP_EXTRACT of a group, giving '' where nothing matches, of an expression");
  return "COALESCE(" + g.func_texts("REGEXP_EXTRACT", args) + ", IF(" + args[0] +
         " IS NULL, NULL, ''))";
}

// The readers of REGEXP_EXTRACT(s, re, ...) / REGEXP_EXTRACT_ALL: `third` names the third
// argument (group or position) and `empty_if_none` marks the dialect's result where nothing
// matches; `only_group` reads the bigquery rule (the pattern's only group, if any).
Dialect::FunctionReader regexp_reader(Kind kind, const char* third, bool empty_if_none,
                                      bool only_group) {
  return [=](const NodeList& args) -> NodePtr {
    std::size_t most = only_group ? 4 : std::string_view(third) == "group" ? 4 : 3;
    if (args.size() < 2 || args.size() > most)
      return nullptr;
    if (args.size() >= 3 && args[2]->is(Kind::Array))
      return nullptr; // named groups into a struct: a call of its own
    auto n = Node::make(kind, {{"this", args[0]}, {"expression", args[1]}});
    if (args.size() >= 3)
      n->set(third, args[2]);
    if (args.size() == 4)
      n->set(only_group ? "occurrence" : "parameters", args[3]);
    if (only_group) {
      if (!args[1]->is_string()) {
        n->set("first_group", true);
      } else {
        int groups = capturing_groups(args[1]->text("this"));
        if (groups > 1)
          throw Error(kErrUnsupported, "A pattern of " + std::string(kind_info(kind).sql_names[0]) +
                                           " has at most one capturing group");
        if (groups == 1)
          n->set("group", literal_number(std::int64_t{1}));
      }
    }
    if (empty_if_none && kind == Kind::RegexpExtract)
      n->set("empty_if_none", true);
    return n;
  };
}

// An interval of a unit the dialect lacks as the same length in one it has: weeks as 7 days,
// quarters as 3 months (a literal amount multiplied out, another one multiplying the interval).
std::string scaled_interval(Generator& g, const Node& n, bool weeks, bool quarters) {
  std::string u = upper(n.text("unit"));
  if (u.size() > 1 && u.back() == 'S')
    u.pop_back();
  int mult = weeks && u == "WEEK" ? 7 : quarters && u == "QUARTER" ? 3 : 0;
  if (!mult)
    return g.inherited(n);
  const char* to = mult == 7 ? "DAY" : "MONTH";
  NodePtr amount = n.this_();
  std::string text = amount ? amount->text("this") : "";
  long long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (amount && amount->kind() == Kind::Literal && ec == std::errc() &&
      end == text.data() + text.size() && v > -1000000000 && v < 1000000000)
    return g.sql(*interval(literal_string(std::to_string(v * mult)), to));
  if (!amount)
    return g.sql(*interval(literal_string(std::to_string(mult)), to));
  return "(" + g.sql(*amount) + " * " + g.sql(*interval(literal_string(std::to_string(mult)), to)) +
         ")";
}

// A date part as bigquery writes it: its WEEK starts on Sunday and its ISOWEEK on Monday (the
// library's WEEK); WEEK(<day>) names the first day.
std::string bigquery_part(const Generator& g, const Node& n, const char* key) {
  std::string u = upper(n.text(key));
  if (u.empty())
    u = "DAY";
  if (u == "WEEK")
    return "ISOWEEK";
  if (u == "WEEK(SUNDAY)")
    return "WEEK";
  if (week_start(u) >= 0)
    return u;
  if (u.find('(') != std::string::npos)
    refuse(g, "The date part " + u);
  return u;
}

// A reader of a one-argument day-of-week call as the EXTRACT of a date part.
Dialect::FunctionReader extract_reader(const char* part) {
  std::string p = part;
  return [p](const NodeList& args) -> NodePtr {
    if (args.size() != 1)
      return nullptr;
    return Node::make(Kind::Extract, {{"this", var(p)}, {"expression", args[0]}});
  };
}

AggregateParts aggregate_parts(const NodePtr& arg) {
  AggregateParts p;
  NodePtr cur = arg;
  for (int i = 0; i < 2 && cur; ++i) { // either may stand outside the other
    if (cur->kind() == Kind::Order && cur->this_() && !p.order) {
      p.order = cur.get();
      cur = cur->this_();
    } else if (cur->kind() == Kind::Distinct && cur->expressions().size() == 1 && !p.distinct) {
      p.distinct = cur.get();
      cur = cur->expressions().front();
    }
  }
  p.value = cur;
  return p;
}

// Which NULL clause stands around an aggregate or a window function: 'i' IGNORE NULLS, 'r'
// RESPECT NULLS, 0 none; `window` tells whether it is a window function's.
char nulls_clause(const Node& n, bool* window) {
  NodePtr p = n.parent();
  char c = p && p->kind() == Kind::IgnoreNulls    ? 'i'
           : p && p->kind() == Kind::RespectNulls ? 'r'
                                                  : 0;
  if (window) {
    NodePtr w = c ? p->parent() : n.parent();
    *window = (w && w->kind() == Kind::Window) ||
              n.is_any(Kind::FirstValue, Kind::LastValue, Kind::NthValue, Kind::Lag, Kind::Lead);
  }
  return c;
}

// A node's argument that must be there to render it.
const Node& required(const Node& n, const char* key) {
  NodePtr a = n.node(key);
  if (!a)
    throw Error(kErrMissingArgument, "Required argument '" + std::string(key) + "' missing for " +
                                         std::string(n.kind_name()));
  return *a;
}

std::string array_agg_sql(Generator& g, const Node& n, bool drop_nulls, const Slicer& slice) {
  required(n, "this");
  if (!drop_nulls && !n.has("limit"))
    return g.func_texts("ARRAY_AGG", {g.sql(n, "this")});
  AggregateParts parts = aggregate_parts(n.this_());
  NodePtr agg = Node::make(Kind::ArrayAgg, {{"this", n.this_()->copy()}});
  if (drop_nulls) {
    // The value prints twice; an aggregate inside it (no query has one) would double again.
    if (parts.value && parts.value->find({Kind::IgnoreNulls, Kind::RespectNulls, Kind::AggFunc}))
      refuse(g, "ARRAY_AGG IGNORE NULLS of an expression with aggregates of its own");
    NodePtr test =
        not_(Node::make(Kind::Is, {{"this", parts.value->copy()}, {"expression", null()}}), false);
    agg = Node::make(Kind::Filter,
                     {{"this", agg}, {"expression", Node::make(Kind::Where, {{"this", test}})}});
  }
  if (n.has("limit"))
    agg =
        slice(drop_nulls ? Node::make(Kind::Paren, {{"this", agg}}) : agg, n.node("limit")->copy());
  return g.sql(*agg);
}

NodePtr duckdb_slice(NodePtr list, NodePtr count) {
  auto range =
      Node::make(Kind::Slice, {{"this", literal_number(std::int64_t{1})}, {"expression", count}});
  return Node::make(Kind::Bracket, {{"this", list}, {"expressions", NodeList{range}}});
}
NodePtr trino_slice(NodePtr list, NodePtr count) {
  return Node::make(Kind::Anonymous,
                    {{"this", std::string("SLICE")},
                     {"expressions", NodeList{list, literal_number(std::int64_t{1}), count}}});
}

// STRING_AGG as the join of an ARRAY_AGG of the non-NULL values (for a LIMIT, or a dialect
// without STRING_AGG).
std::string joined_array_agg(Generator& g, const Node& n, const char* join, const Slicer& slice) {
  std::string sep = n.has("separator") ? g.sql(n, "separator") : "','";
  return g.func_texts(join, {array_agg_sql(g, n, true, slice), sep});
}

// NAME([DISTINCT] value [, separator] [ORDER BY keys]): the ORDER BY after the separator.
std::string string_agg_sql(Generator& g, const Node& n, const char* name) {
  AggregateParts parts = aggregate_parts(n.this_());
  std::string inner = (parts.distinct ? "DISTINCT " : "") + g.sql(parts.value);
  if (n.has("separator"))
    inner += ", " + g.sql(n, "separator");
  if (parts.order)
    inner += " ORDER BY " + g.expressions(*parts.order, "expressions", true);
  return std::string(name) + "(" + inner + ")";
}

// IGNORE / RESPECT NULLS written inside the call's parentheses, as bigquery and duckdb write it
// for window functions: FIRST_VALUE(x IGNORE NULLS).
std::string nulls_inside(Generator& g, const Node& n, const char* clause) {
  std::string inner = g.sql(n, "this");
  if (inner.empty() || inner.back() != ')')
    refuse(g, std::string(clause) + " of this call");
  inner.insert(inner.size() - 1, " " + std::string(clause));
  return inner;
}

// --- date and time formats ---
//
// Literal formats are held in strftime notation, as duckdb writes them. bigquery writes nearly the
// same (%F %T %D %R and %E<n>S are shorthands); trino writes MySQL's notation (%i minutes, %s
// seconds, %M month names, %v and %x ISO's week and its year).

// One element in each notation; nullptr: the notation has no such element.
struct FormatElement {
  const char* strftime;
  const char* bigquery;
  const char* mysql;
};
constexpr FormatElement kFormatElements[] = {
    {"%Y", "%Y", "%Y"},
    {"%m", "%m", "%m"},
    {"%d", "%d", "%d"},
    {"%H", "%H", "%H"},
    {"%M", "%M", "%i"},
    {"%S", "%S", "%s"},
    // mysql's %S is its %s; the first row writes the seconds
    {"%S", "%S", "%S"},
    {"%y", "%y", "%y"},
    {"%j", "%j", "%j"},
    {"%a", "%a", "%a"},
    {"%A", "%A", "%W"},
    {"%b", "%b", "%b"},
    {"%B", "%B", "%M"},
    {"%h", "%h", "%b"},
    {"%p", "%p", "%p"},
    {"%I", "%I", "%h"},
    {"%w", "%w", "%w"},
    {"%f", nullptr, "%f"},
    {"%z", "%z", nullptr},
    {"%Z", "%Z", nullptr},
    {"%%", "%%", "%%"},
    {"%U", "%U", nullptr},
    {"%W", "%W", nullptr},
    {"%-d", nullptr, "%e"},
    {"%-m", nullptr, "%c"},
    {"%-H", nullptr, "%k"},
    {"%-I", nullptr, "%l"},
    {"%S.%f", "%E6S", "%s.%f"},
    {"%S.%g", "%E3S", nullptr},
    {"%Y-%m-%d", "%F", "%Y-%m-%d"},
    {"%H:%M:%S", "%T", "%T"},
    {"%m/%d/%y", "%D", "%m/%d/%y"},
    {"%H:%M", "%R", "%H:%i"},
    {"%g", nullptr, nullptr},
    {"%u", "%u", nullptr},
    {"%V", "%V", "%v"},
    {"%G", "%G", "%x"},
};

const char* element_in(const FormatElement& e, Notation n) {
  return n == Notation::STRFTIME ? e.strftime : n == Notation::BIGQUERY ? e.bigquery : e.mysql;
}

// A format from one notation into another, or nullopt naming the element that has no
// counterpart in `bad`. Longest elements are matched first (%E6S before %S, %-d before %d).
std::optional<std::string> translate_format(std::string_view text, Notation from, Notation to,
                                            std::string* bad) {
  // A format written in the notation it is read in stays as written, elements the table lacks
  // (%x, %X, %c) included: they mean in the target what they meant in the source.
  if (from == to)
    return std::string(text);
  // Word templates go through strftime notation.
  if (is_template_notation(from)) {
    auto s = template_to_strftime(text, from, bad);
    if (!s || to == Notation::STRFTIME)
      return s;
    return translate_format(*s, Notation::STRFTIME, to, bad);
  }
  if (is_template_notation(to)) {
    if (from == Notation::STRFTIME)
      return strftime_to_template(text, to, bad);
    auto s = translate_format(text, from, Notation::STRFTIME, bad);
    return s ? strftime_to_template(*s, to, bad) : s;
  }
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    const FormatElement* best = nullptr;
    std::size_t best_len = 0;
    for (const auto& e : kFormatElements) {
      const char* f = element_in(e, from);
      if (!f)
        continue;
      std::string_view fv(f);
      if (fv.size() > best_len && text.substr(i, fv.size()) == fv) {
        best = &e;
        best_len = fv.size();
      }
    }
    // A composite element (%F) counts only where it is written as one.
    if (!best || !element_in(*best, to)) {
      if (bad) {
        std::size_t len = best ? best_len : std::min<std::size_t>(2, text.size() - i);
        *bad = std::string(text.substr(i, len));
      }
      return std::nullopt;
    }
    out += element_in(*best, to);
    i += best_len;
  }
  return out;
}

const char* notation_name(Notation n) {
  switch (n) {
  case Notation::STRFTIME:
    return "strftime";
  case Notation::BIGQUERY:
    return "bigquery";
  case Notation::MYSQL:
    return "mysql";
  case Notation::POSTGRES:
    return "postgres";
  case Notation::SNOWFLAKE:
    return "snowflake";
  }
  return "";
}

// The format argument as the reading dialect gave it: a literal into strftime notation, anything
// else kept with its notation named.
void set_format(const NodePtr& node, const NodePtr& format, Notation from) {
  if (format && format->is_string()) {
    std::string bad;
    auto t = translate_format(format->text("this"), from, Notation::STRFTIME, &bad);
    if (t) {
      node->set("format", literal_string(*t));
      return;
    }
    if (is_template_notation(from))
      throw Error(kErrUnsupported, "The format element " + bad + " is not supported");
    // An element only this notation has (%e, %k, %E4Y ...): the format stays as written, for
    // the dialects of its notation alone.
  }
  node->set("format", format);
  if (from != Notation::STRFTIME)
    node->set("notation", var(notation_name(from)));
}

// The format argument in a dialect's notation.
std::string format_sql(Generator& g, const Node& n, Notation to) {
  NodePtr f = n.node("format");
  if (!f)
    refuse(g, "A date format that is missing");
  if (!f->is_string() || n.has("notation")) {
    std::string from = n.has("notation") ? n.text("notation") : "strftime";
    if (from != notation_name(to)) {
      std::string bad;
      if (f->is_string() && from == notation_name(Notation::BIGQUERY))
        translate_format(f->text("this"), Notation::BIGQUERY, Notation::STRFTIME, &bad);
      else if (f->is_string() && from == notation_name(Notation::MYSQL))
        translate_format(f->text("this"), Notation::MYSQL, Notation::STRFTIME, &bad);
      refuse(g, f->is_string() ? "The date format element " + bad + " (of " + from + ")"
                               : "A date format that is not a literal, written for " + from + ",");
    }
    return g.sql(*f);
  }
  std::string bad;
  auto t = translate_format(f->text("this"), Notation::STRFTIME, to, &bad);
  if (!t)
    refuse(g, "The date format element " + bad);
  return g.quote_string(*t);
}

bool format_has_zone(const Node& n) {
  NodePtr f = n.node("format");
  return f && f->is_string() &&
         (f->text("this").find("%z") != std::string::npos ||
          f->text("this").find("%Z") != std::string::npos);
}

bool reads_instant(const Node& n) {
  return upper(n.text("target_type")) == "TIMESTAMPTZ";
}

bool reads_time_of_day(const Node& n) {
  return upper(n.text("target_type")) == "TIME";
}

// A parse whose value without a year element is of 1970 written with strptime, whose values
// are of 1900 then: the years between, added back. A format that is not a literal is refused.
std::string epoch_year_shift(Generator& g, const Node& n, std::string parsed) {
  if (!n.flag("epoch_year") || reads_time_of_day(n))
    return parsed;
  NodePtr f = n.node("format");
  if (!f || !f->is_string())
    refuse(g, "A parse of a date by a format that is not a literal");
  const std::string text = f->text("this");
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%')
      continue;
    char c = text[i + 1] == '-' && i + 2 < text.size() ? text[i + 2] : text[i + 1];
    if (std::string_view("YyCGgDFxcs%").find(c) != std::string_view::npos && c != '%')
      return parsed;
    ++i;
  }
  return "(" + parsed + " + INTERVAL 70 YEAR)";
}

NodePtr cast_to(NodePtr value, const char* type) {
  return Node::make(Kind::Cast, {{"this", value}, {"to", DataType::build(type)}});
}

bool is_time_of_day_unit(std::string_view unit) {
  for (const char* u : {"HOUR", "MINUTE", "SECOND", "MILLISECOND", "MICROSECOND"})
    if (unit == u)
      return true;
  return false;
}

std::string time_trunc_unit(Generator& g, const Node& n) {
  NodePtr u = n.node("unit");
  std::string unit = u && u->kind() == Kind::Var ? upper(u->text("this")) : "";
  if (!is_time_of_day_unit(unit))
    refuse(g, "TIME_TRUNC to this unit");
  return unit;
}

// A time of day cut to a unit through the timestamp of that time on 1970-01-01, for dialects
// whose DATE_TRUNC takes no TIME.
std::string time_trunc_via_timestamp(Generator& g, const Node& n) {
  std::string unit = time_trunc_unit(g, n);
  NodePtr x = n.this_();
  std::string t = g.sql(n, "this");
  if (x && !x->is_any(Kind::Column, Kind::Literal, Kind::Cast, Kind::Paren) &&
      !kind_is(x->kind(), Kind::Func))
    t = "(" + t + ")";
  return "CAST(DATE_TRUNC(" + g.quote_string(unit) + ", CAST('1970-01-01' AS DATE) + " + t +
         ") AS TIME)";
}

NodePtr at_zone(NodePtr value, NodePtr zone) {
  return Node::make(Kind::AtTimeZone, {{"this", value}, {"zone", zone}});
}

// The bigquery readers of the date and time functions.
void add_bigquery_date_readers(Dialect& d) {
  auto& r = d.function_readers;
  // DATE(y, m, d), DATE(datetime or timestamp [, zone]); TIME and DATETIME alike.
  // A text before a zone is a timestamp's.
  auto instant = [](const NodePtr& v) { return v->is_string() ? cast_to(v, "TIMESTAMPTZ") : v; };
  r["DATE"] = [instant](const NodeList& a) -> NodePtr {
    if (a.size() == 3)
      return Node::make(Kind::DateFromParts, {{"year", a[0]}, {"month", a[1]}, {"day", a[2]}});
    if (a.size() == 1)
      return cast_to(a[0], "DATE");
    if (a.size() == 2)
      return cast_to(at_zone(instant(a[0]), a[1]), "DATE");
    return nullptr;
  };
  r["TIME"] = [instant](const NodeList& a) -> NodePtr {
    if (a.size() == 3)
      return Node::make(Kind::TimeFromParts, {{"hour", a[0]}, {"min", a[1]}, {"sec", a[2]}});
    if (a.size() == 1)
      return cast_to(a[0], "TIME");
    if (a.size() == 2)
      return cast_to(at_zone(instant(a[0]), a[1]), "TIME");
    return nullptr;
  };
  r["DATETIME"] = [instant](const NodeList& a) -> NodePtr {
    if (a.size() == 6)
      return Node::make(Kind::TimestampFromParts, {{"year", a[0]},
                                                   {"month", a[1]},
                                                   {"day", a[2]},
                                                   {"hour", a[3]},
                                                   {"min", a[4]},
                                                   {"sec", a[5]}});
    if (a.size() == 1)
      return cast_to(a[0], "TIMESTAMP");
    // DATETIME(date, time) takes texts of a date and a time of day; any other text after the
    // value names a zone.
    auto time_text = [](const NodePtr& v) {
      return v->is_string() && !v->text("this").empty() &&
             v->text("this").find_first_not_of("0123456789:.") == std::string::npos;
    };
    if (a.size() == 2 && a[1]->is_string() && !time_text(a[1]))
      return cast_to(at_zone(instant(a[0]), a[1]), "TIMESTAMP");
    if (a.size() == 2)
      return Node::make(Kind::Datetime,
                        {{"this", a[0]->is_string() ? cast_to(a[0], "DATE") : a[0]},
                         {"expression", a[1]->is_string() ? cast_to(a[1], "TIME") : a[1]}});
    return nullptr;
  };
  // TIMESTAMP(text or date or datetime [, zone]): the wall-clock value in the zone (UTC).
  r["TIMESTAMP"] = [](const NodeList& a) -> NodePtr {
    if (a.size() < 1 || a.size() > 2)
      return nullptr;
    auto n = Node::make(Kind::Timestamp, {{"this", a[0]}});
    if (a.size() == 2)
      n->set("zone", a[1]);
    return n;
  };
  auto parse = [](Kind kind, bool instant) {
    return [kind, instant](const NodeList& a) -> NodePtr {
      if (a.size() < 2 || a.size() > (instant ? 3u : 2u))
        return nullptr;
      auto n = Node::make(kind, {{"this", a[1]}});
      set_format(n, a[0], Notation::BIGQUERY);
      n->set("epoch_year", true);
      if (instant)
        n->set("target_type", var("TIMESTAMPTZ"));
      if (a.size() == 3)
        n->set("zone", a[2]);
      return n;
    };
  };
  r["PARSE_DATE"] = parse(Kind::StrToDate, false);
  r["PARSE_TIME"] = [parse](const NodeList& a) -> NodePtr {
    NodePtr n = parse(Kind::StrToTime, false)(a);
    if (n)
      n->set("target_type", var("TIME"));
    return n;
  };
  r["PARSE_DATETIME"] = parse(Kind::StrToTime, false);
  r["PARSE_TIMESTAMP"] = parse(Kind::StrToTime, true);
  auto format = [](bool instant) {
    return [instant](const NodeList& a) -> NodePtr {
      if (a.size() < 2 || a.size() > (instant ? 3u : 2u))
        return nullptr;
      auto n = Node::make(Kind::TimeToStr, {{"this", a[1]}});
      set_format(n, a[0], Notation::BIGQUERY);
      if (instant)
        n->set("zone", a.size() == 3 ? a[2] : literal_string("UTC"));
      return n;
    };
  };
  r["FORMAT_DATE"] = format(false);
  r["FORMAT_DATETIME"] = format(false);
  r["FORMAT_TIME"] = format(false);
  r["FORMAT_TIMESTAMP"] = format(true);
  // The UNIX epoch counts.
  auto unary = [](Kind kind) {
    return [kind](const NodeList& a) -> NodePtr {
      return a.size() == 1 ? Node::make(kind, {{"this", a[0]}}) : nullptr;
    };
  };
  r["UNIX_SECONDS"] = unary(Kind::UnixSeconds);
  r["UNIX_MILLIS"] = unary(Kind::UnixMillis);
  r["UNIX_MICROS"] = unary(Kind::UnixMicros);
  auto from_unix = [](const char* scale) {
    std::string sc = scale;
    return [sc](const NodeList& a) -> NodePtr {
      if (a.size() != 1)
        return nullptr;
      auto n = Node::make(Kind::UnixToTime, {{"this", a[0]}});
      if (!sc.empty())
        n->set("scale", literal_number(sc));
      return n;
    };
  };
  // UNIX_DATE(d): the days since 1970-01-01.
  r["UNIX_DATE"] = [](const NodeList& a) -> NodePtr {
    if (a.size() != 1)
      return nullptr;
    return Node::make(Kind::DateDiff,
                      {{"this", a[0]},
                       {"expression", cast_to(literal_string("1970-01-01"), "DATE")},
                       {"unit", var("DAY")}});
  };
  r["TIMESTAMP_SECONDS"] = from_unix("");
  r["TIMESTAMP_MILLIS"] = from_unix("3");
  r["TIMESTAMP_MICROS"] = from_unix("6");
  // DATETIME_DIFF and DATETIME_TRUNC: of wall-clock values, parts counted as DATE_DIFF counts.
  r["DATETIME_DIFF"] = [](const NodeList& a) -> NodePtr {
    if (a.size() != 3 || a[2]->kind() != Kind::Column || a[2]->has("table"))
      return nullptr;
    // Weeks as DATE_DIFF counts them: the Sundays (ISOWEEK: the Mondays) crossed.
    std::string u = upper(a[2]->name());
    if (u == "WEEK")
      u = "WEEK(SUNDAY)";
    else if (u == "ISOWEEK")
      u = "WEEK(MONDAY)";
    return Node::make(
        Kind::DateDiff,
        {{"this", a[0]}, {"expression", a[1]}, {"unit", var(u)}, {"wall_clock", true}});
  };
  r["DATETIME_TRUNC"] = [](const NodeList& a) -> NodePtr {
    if (a.size() != 2 || a[1]->kind() != Kind::Column || a[1]->has("table"))
      return nullptr;
    std::string u = upper(a[1]->name());
    if (u == "WEEK" || u == "ISOWEEK")
      return nullptr; // the common reading turns the week into its days
    return Node::make(Kind::DateTrunc, {{"this", a[0]}, {"unit", var(u)}, {"wall_clock", true}});
  };
  // TIME_TRUNC(time, part): parts of the day only; another part keeps the call as written.
  r["TIME_TRUNC"] = [](const NodeList& a) -> NodePtr {
    if (a.size() != 2 || a[1]->kind() != Kind::Column || a[1]->has("table"))
      return nullptr;
    std::string u = upper(a[1]->name());
    if (!is_time_of_day_unit(u))
      return nullptr;
    return Node::make(Kind::TimeTrunc, {{"this", a[0]}, {"unit", var(u)}});
  };
  r["LAST_DAY"] = [](const NodeList& a) -> NodePtr {
    if (a.empty() || a.size() > 2)
      return nullptr;
    auto n = Node::make(Kind::LastDay, {{"this", a[0]}});
    if (a.size() == 2) {
      // A part as bigquery names it: WEEK (from Sunday), ISOWEEK, WEEK(<day>), MONTH ...
      NodePtr p = a[1];
      if (p->kind() == Kind::Anonymous && upper(p->text("this")) == "WEEK" &&
          p->expressions().size() == 1 && p->expressions()[0]->kind() == Kind::Column)
        n->set("unit", var("WEEK(" + upper(p->expressions()[0]->name()) + ")"));
      else if (p->kind() == Kind::Column && !p->has("table"))
        n->set("unit", var(upper(p->name())));
      else
        return nullptr;
    }
    return n;
  };
  r["GENERATE_DATE_ARRAY"] = [](const NodeList& a) -> NodePtr {
    if (a.size() < 2 || a.size() > 3)
      return nullptr;
    auto n = Node::make(Kind::GenerateDateArray, {{"start", a[0]}, {"end", a[1]}});
    if (a.size() == 3)
      n->set("step", a[2]);
    return n;
  };
}

// The duckdb renderings of the date and time kinds.
void add_duckdb_date_renderers(Dialect& d) {
  d.on(Kind::TimeTrunc, time_trunc_via_timestamp);
  d.on(Kind::StrToDate, [](Generator& g, const Node& n) {
    return "CAST(" +
           epoch_year_shift(
               g, n,
               g.func_texts("STRPTIME", {g.sql(n, "this"), format_sql(g, n, Notation::STRFTIME)})) +
           " AS DATE)";
  });
  d.on(Kind::StrToTime, [](Generator& g, const Node& n) {
    std::string out = epoch_year_shift(
        g, n, g.func_texts("STRPTIME", {g.sql(n, "this"), format_sql(g, n, Notation::STRFTIME)}));
    if (reads_time_of_day(n))
      return "CAST(" + out + " AS TIME)";
    // A parsed instant is a TIMESTAMP, the instant's clock in UTC: a text without a zone of its
    // own reads as of the call's zone, else as of UTC.
    if (reads_instant(n)) {
      if (format_has_zone(n))
        out += " AT TIME ZONE 'UTC'";
      else if (n.has("zone"))
        out = "(" + out + " AT TIME ZONE " + g.sql(n, "zone") + ") AT TIME ZONE 'UTC'";
    }
    return out;
  });
  d.on(Kind::TimeToStr, [](Generator& g, const Node& n) {
    std::string x = g.sql(n, "this");
    if (n.has("zone"))
      x += " AT TIME ZONE " + g.sql(n, "zone");
    return g.func_texts("STRFTIME", {x, format_sql(g, n, Notation::STRFTIME)});
  });
  d.on(Kind::TimeFromParts, [](Generator& g, const Node& n) {
    return g.func("MAKE_TIME", {n.node("hour").get(), n.node("min").get(), n.node("sec").get()});
  });
  d.on(Kind::TimestampFromParts, [](Generator& g, const Node& n) {
    std::vector<const Node*> args;
    for (const char* k : {"year", "month", "day", "hour", "min", "sec"})
      args.push_back(n.node(k).get());
    return g.func("MAKE_TIMESTAMP", args);
  });
  d.on(Kind::Datetime, [](Generator& g, const Node& n) {
    if (!n.has("expression"))
      return "CAST(" + g.sql(n, "this") + " AS TIMESTAMP)";
    return "(" + g.sql(n, "this") + " + " + g.sql(n, "expression") + ")";
  });
  d.on(Kind::Timestamp, [](Generator& g, const Node& n) {
    NodePtr zone = n.node("zone");
    return "CAST(" + g.sql(n, "this") + " AS TIMESTAMP) AT TIME ZONE " +
           (zone ? g.sql(*zone) : "'UTC'");
  });
  // Whole units between two instants; DATE_DIFF counts the units' starts crossed instead.
  d.on(Kind::TimestampDiff, [](Generator& g, const Node& n) {
    return g.func_texts(
        "DATE_SUB", {g.quote_string(unit_text(g, n)), g.sql(n, "expression"), g.sql(n, "this")});
  });
  for (auto [kind, op] : {std::pair{Kind::TimestampAdd, " + "}, {Kind::TimestampSub, " - "}}) {
    std::string o = op;
    d.on(kind, [o](Generator& g, const Node& n) {
      auto iv = interval(copy_of(n.expression()), unit_text(g, n));
      return g.sql(n, "this") + o + g.sql(*iv);
    });
  }
  d.on(Kind::UnixSeconds, [](Generator& g, const Node& n) {
    return "CAST(FLOOR(EPOCH(" + g.sql(n, "this") + ")) AS BIGINT)";
  });
  d.on(Kind::UnixMillis,
       [](Generator& g, const Node& n) { return g.func("EPOCH_MS", {n.this_().get()}); });
  d.on(Kind::UnixMicros,
       [](Generator& g, const Node& n) { return g.func("EPOCH_US", {n.this_().get()}); });
  d.on(Kind::UnixToTime, [](Generator& g, const Node& n) {
    std::string scale = n.text("scale");
    if (scale.empty() || scale == "0")
      return g.func("TO_TIMESTAMP", {n.this_().get()});
    if (scale == "3")
      return g.func("EPOCH_MS", {n.this_().get()}) + " AT TIME ZONE 'UTC'";
    if (scale == "6")
      return g.func("MAKE_TIMESTAMP", {n.this_().get()}) + " AT TIME ZONE 'UTC'";
    refuse(g, "A UNIX time of scale " + scale);
  });
  d.on(Kind::LastDay, [](Generator& g, const Node& n) {
    std::string u = upper(n.text("unit"));
    std::string x = g.sql(n, "this");
    if (u.empty() || u == "MONTH")
      return g.func_texts("LAST_DAY", {x});
    if (u == "YEAR")
      return g.func_texts("MAKE_DATE", {g.func_texts("YEAR", {x}), "12", "31"});
    if (u == "QUARTER")
      return "CAST(DATE_TRUNC('QUARTER', " + x +
             ") + INTERVAL '3' MONTH - INTERVAL '1' DAY AS DATE)";
    // The week's last day, six days after its first: bigquery's WEEK starts on Sunday.
    int k = u == "WEEK" ? 6 : u == "ISOWEEK" ? 0 : u.rfind("WEEK(", 0) == 0 ? week_start(u) : -1;
    if (k >= 0) {
      std::string shifted = k ? x + " - INTERVAL '" + std::to_string(k) + "' DAY" : x;
      return "CAST(DATE_TRUNC('WEEK', " + shifted + ") + INTERVAL '" + std::to_string(k + 6) +
             "' DAY AS DATE)";
    }
    refuse(g, "LAST_DAY of a " + u);
  });
  d.on(Kind::GenerateDateArray, [](Generator& g, const Node& n) {
    std::string step = n.has("step") ? g.sql(n, "step") : "INTERVAL '1' DAY";
    return "CAST(" + g.func_texts("GENERATE_SERIES", {g.sql(n, "start"), g.sql(n, "end"), step}) +
           " AS DATE[])";
  });
}

// The bigquery renderings of the date and time kinds.
void add_bigquery_date_renderers(Dialect& d) {
  d.on(Kind::TimeTrunc, [](Generator& g, const Node& n) {
    return g.func_texts("TIME_TRUNC", {g.sql(n, "this"), time_trunc_unit(g, n)});
  });
  d.on(Kind::StrToDate, [](Generator& g, const Node& n) {
    return g.func_texts("PARSE_DATE", {format_sql(g, n, Notation::BIGQUERY), g.sql(n, "this")});
  });
  d.on(Kind::StrToTime, [](Generator& g, const Node& n) {
    std::vector<std::string> args{format_sql(g, n, Notation::BIGQUERY), g.sql(n, "this")};
    if (reads_time_of_day(n))
      return g.func_texts("PARSE_TIME", args);
    if (!reads_instant(n))
      return g.func_texts("PARSE_DATETIME", args);
    if (n.has("zone"))
      args.push_back(g.sql(n, "zone"));
    return g.func_texts("PARSE_TIMESTAMP", args);
  });
  d.on(Kind::TimeToStr, [](Generator& g, const Node& n) {
    std::vector<std::string> args{format_sql(g, n, Notation::BIGQUERY), g.sql(n, "this")};
    if (!n.has("zone"))
      return g.func_texts("FORMAT_DATETIME", args);
    NodePtr z = n.node("zone");
    if (!(z->is_string() && z->text("this") == "UTC"))
      args.push_back(g.sql(*z));
    return g.func_texts("FORMAT_TIMESTAMP", args);
  });
  d.on(Kind::TimeFromParts, [](Generator& g, const Node& n) {
    return g.func("TIME", {n.node("hour").get(), n.node("min").get(), n.node("sec").get()});
  });
  d.on(Kind::TimestampFromParts, [](Generator& g, const Node& n) {
    std::vector<const Node*> args;
    for (const char* k : {"year", "month", "day", "hour", "min", "sec"})
      args.push_back(n.node(k).get());
    return g.func("DATETIME", args);
  });
  d.on(Kind::Timestamp, [](Generator& g, const Node& n) {
    return g.func("TIMESTAMP", {n.this_().get(), n.node("zone").get()});
  });
  // CAST(x AT TIME ZONE z AS DATE): DATE(x, z), TIME and DATETIME alike; CAST(UUID() AS STRING):
  // GENERATE_UUID(), text already.
  d.on(Kind::Cast, [](Generator& g, const Node& n) {
    NodePtr v = n.this_();
    NodePtr to = n.node("to");
    if (v && v->kind() == Kind::Uuid && to && to->is_type({"VARCHAR", "TEXT"}) && !n.has("format"))
      return std::string("GENERATE_UUID()");
    if (!v || v->kind() != Kind::AtTimeZone || !to)
      return g.inherited(n);
    const char* name = to->is_type({"DATE"})        ? "DATE"
                       : to->is_type({"TIME"})      ? "TIME"
                       : to->is_type({"TIMESTAMP"}) ? "DATETIME"
                                                    : nullptr;
    if (!name)
      return g.inherited(n);
    return g.func(name, {v->this_().get(), v->node("zone").get()});
  });
  d.on(Kind::UnixToTime, [](Generator& g, const Node& n) {
    std::string scale = n.text("scale");
    const char* name = scale.empty() || scale == "0" ? "TIMESTAMP_SECONDS"
                       : scale == "3"                ? "TIMESTAMP_MILLIS"
                       : scale == "6"                ? "TIMESTAMP_MICROS"
                                                     : nullptr;
    if (!name)
      refuse(g, "A UNIX time of scale " + scale);
    return g.func(name, {n.this_().get()});
  });
  d.on(Kind::LastDay, [](Generator& g, const Node& n) {
    std::vector<std::string> args{g.sql(n, "this")};
    if (n.has("unit"))
      args.push_back(upper(n.text("unit")));
    return g.func_texts("LAST_DAY", args);
  });
}

// trino: DATE_PARSE / DATE_FORMAT in MySQL's notation.
void add_trino_date_renderers(Dialect& d) {
  // Trino cuts a TIME down to milliseconds at the finest.
  d.on(Kind::TimeTrunc, [](Generator& g, const Node& n) {
    std::string unit = time_trunc_unit(g, n);
    if (unit == "MICROSECOND")
      refuse(g, "TIME_TRUNC to microseconds");
    return g.func_texts("DATE_TRUNC", {g.quote_string(unit), g.sql(n, "this")});
  });
  d.on(Kind::StrToDate, [](Generator& g, const Node& n) {
    return "CAST(" +
           g.func_texts("DATE_PARSE", {g.sql(n, "this"), format_sql(g, n, Notation::MYSQL)}) +
           " AS DATE)";
  });
  d.on(Kind::StrToTime, [](Generator& g, const Node& n) {
    std::string out =
        g.func_texts("DATE_PARSE", {g.sql(n, "this"), format_sql(g, n, Notation::MYSQL)});
    if (reads_time_of_day(n))
      return "CAST(" + out + " AS TIME)";
    if (!reads_instant(n))
      return out;
    return g.func_texts("WITH_TIMEZONE", {out, n.has("zone") ? g.sql(n, "zone") : "'UTC'"});
  });
  d.on(Kind::TimeToStr, [](Generator& g, const Node& n) {
    std::string x = g.sql(n, "this");
    if (n.has("zone"))
      x += " AT TIME ZONE " + g.sql(n, "zone");
    return g.func_texts("DATE_FORMAT", {x, format_sql(g, n, Notation::MYSQL)});
  });
}

// --- analytic functions ---

namespace {

bool plain_json_key(const std::string& k) {
  return !k.empty() && (std::isalpha(static_cast<unsigned char>(k[0])) || k[0] == '_') &&
         std::all_of(k.begin(), k.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
         });
}

bool all_digits(const std::string& t) {
  return !t.empty() && t.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace

// The steps of a path, or nullopt for a path of another form. A bracketed key is the text
// between its quotes as written; a key of the dotted quoted form takes duckdb's escapes
// (\\ and \") when `duckdb`, and is the text as written elsewhere (bigquery reads no escape
// there). On duckdb a path starting with / is a JSON pointer, as duckdb reads it.
std::optional<std::vector<JsonPathStep>> json_path_steps(const std::string& t, bool duckdb) {
  std::vector<JsonPathStep> steps;
  if (t.empty() || t[0] != '$') {
    if (!duckdb || t.empty() || t[0] != '/')
      return std::vector<JsonPathStep>{{false, t}};
    std::size_t i = 1;
    for (;;) {
      const std::size_t next = std::min(t.find('/', i), t.size());
      std::string token;
      for (std::size_t k = i; k < next; ++k) {
        if (t[k] == '~' && k + 1 < next && (t[k + 1] == '0' || t[k + 1] == '1')) {
          token += t[k + 1] == '0' ? '~' : '/';
          ++k;
        } else if (t[k] == '~') {
          return std::nullopt;
        } else {
          token += t[k];
        }
      }
      steps.push_back({all_digits(token), token});
      if (next == t.size())
        return steps;
      i = next + 1;
    }
  }
  for (std::size_t i = 1; i < t.size();) {
    if (t[i] == '.') {
      std::size_t j = i + 1;
      if (j < t.size() && t[j] == '"') {
        std::string key;
        std::size_t k = j + 1;
        for (; k < t.size() && t[k] != '"'; ++k) {
          if (duckdb && t[k] == '\\' && k + 1 < t.size() && (t[k + 1] == '\\' || t[k + 1] == '"'))
            ++k;
          key += t[k];
        }
        if (k == t.size())
          return std::nullopt;
        steps.push_back({false, key});
        i = k + 1;
        continue;
      }
      while (j < t.size() && t[j] != '.' && t[j] != '[')
        ++j;
      if (j == i + 1)
        return std::nullopt;
      steps.push_back({false, t.substr(i + 1, j - i - 1)});
      i = j;
    } else if (t[i] == '[') {
      std::size_t close = t.find(']', i);
      if (close == std::string::npos)
        return std::nullopt;
      std::string inner = t.substr(i + 1, close - i - 1);
      if (!inner.empty() && (inner[0] == '\'' || inner[0] == '"') && inner.size() >= 2 &&
          inner.back() == inner[0])
        steps.push_back({false, inner.substr(1, inner.size() - 2)});
      else if (all_digits(inner))
        steps.push_back({true, inner});
      else
        return std::nullopt;
      i = close + 1;
    } else {
      return std::nullopt;
    }
  }
  return steps;
}

// A JSONPath as bigquery, trino and duckdb all read it: $.key for plain keys, $."key" otherwise,
// [n] for positions; bigquery's $['key'] and $["key"] become $."key", duckdb's bare 'key' and 0
// (a key and a position) become $."key" and $[0]. nullopt for a path of another form.
std::optional<std::string> json_path(const Node& p, bool duckdb) {
  if (p.kind() == Kind::Literal && p.is_int())
    return "$[" + p.text("this") + "]";
  if (!p.is_string())
    return std::nullopt;
  const auto steps = json_path_steps(p.text("this"), duckdb);
  if (!steps)
    return std::nullopt;
  const bool empty_key = std::any_of(steps->begin(), steps->end(), [](const JsonPathStep& s) {
    return !s.index && s.text.empty();
  });
  if (duckdb && empty_key) {
    // duckdb's JSONPath names no empty key; its JSON pointer does, where a key of digits would
    // read as a position.
    std::string out;
    for (const JsonPathStep& s : *steps) {
      if (!s.index && all_digits(s.text))
        return std::nullopt;
      out += '/';
      for (char c : s.text)
        out += c == '~' ? std::string("~0") : c == '/' ? std::string("~1") : std::string(1, c);
    }
    return out;
  }
  std::string out = "$";
  for (const JsonPathStep& s : *steps) {
    if (s.index) {
      out += "[" + s.text + "]";
    } else if (plain_json_key(s.text)) {
      out += "." + s.text;
    } else {
      out += ".\"";
      for (char c : s.text)
        out += c == '"'              ? std::string("\\\"")
               : duckdb && c == '\\' ? std::string("\\\\")
                                     : std::string(1, c);
      out += "\"";
    }
  }
  return out;
}

std::string json_path_sql(Generator& g, const Node& n, bool duckdb) {
  NodePtr p = n.expression();
  if (!p)
    return "'$'";
  auto path = json_path(*p, duckdb);
  if (!path) {
    if (p->is_string())
      refuse(g, "The JSON path " + p->text("this"));
    refuse(g, "A JSON path that is not a literal");
  }
  return g.quote_string(*path);
}

// The digest kinds, their names, and what duckdb and bigquery call them.
struct Digest {
  Kind kind;
  int bits; // SHA2: 256 or 512
  const char* duckdb;
  const char* bigquery;
};
constexpr Digest kDigests[] = {{Kind::MD5, 0, "MD5", "MD5"},
                               {Kind::SHA, 0, "SHA1", "SHA1"},
                               {Kind::SHA2, 256, "SHA256", "SHA256"},
                               {Kind::SHA2, 512, nullptr, "SHA512"}};

const Digest* digest_of(const Node& n) {
  for (const auto& d : kDigests) {
    if (d.kind != n.kind())
      continue;
    if (d.bits == 0)
      return &d;
    std::string len = n.text("length");
    if (len == std::to_string(d.bits) || (len.empty() && d.bits == 256))
      return &d;
  }
  return nullptr;
}

// A quantile fraction k / n with the smallest n up to 1000, for bigquery's APPROX_QUANTILES.
bool as_fraction(double p, int& k, int& n) {
  if (!(p >= 0 && p <= 1))
    return false;
  for (n = 1; n <= 1000; ++n) {
    double kk = p * n;
    k = static_cast<int>(kk + 0.5);
    if (std::abs(kk - k) < 1e-9)
      return true;
  }
  return false;
}

// bigquery format models of CAST ... FORMAT in strftime notation (the common elements).
std::optional<std::string> format_model(std::string_view m, std::string* bad) {
  static constexpr std::pair<const char*, const char*> kModel[] = {
      {"YYYY", "%Y"}, {"YY", "%y"},   {"MONTH", "%B"}, {"MON", "%b"}, {"MM", "%m"},
      {"DDD", "%j"},  {"DAY", "%A"},  {"DY", "%a"},    {"DD", "%d"},  {"HH24", "%H"},
      {"HH12", "%I"}, {"HH", "%I"},   {"MI", "%M"},    {"SS", "%S"},  {"AM", "%p"},
      {"PM", "%p"},   {"FF6", ".%f"}, {"FF3", ".%g"}};
  std::string out;
  for (std::size_t i = 0; i < m.size();) {
    char c = m[i];
    if (c == '-' || c == '/' || c == ':' || c == ' ' || c == ',' || c == '.' || c == 'T') {
      out += c;
      ++i;
      continue;
    }
    bool matched = false;
    for (auto [model, strf] : kModel) {
      std::string_view mv(model);
      if (m.size() - i >= mv.size()) {
        std::string part(m.substr(i, mv.size()));
        for (auto& ch : part)
          ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        if (part == mv) {
          out += strf;
          i += mv.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) {
      *bad = std::string(m.substr(i, 2));
      return std::nullopt;
    }
  }
  return out;
}

Dialect::FunctionReader digest_reader(Kind kind, int bits) {
  return [kind, bits](const NodeList& a) -> NodePtr {
    if (a.size() != 1)
      return nullptr;
    auto n = Node::make(kind, {{"this", a[0]}, {"binary", true}});
    if (bits)
      n->set("length", literal_number(std::int64_t{bits}));
    return n;
  };
}

// bigquery readers of analytic functions.
void add_bigquery_analytic_readers(Dialect& d) {
  auto& r = d.function_readers;
  // SPLIT(s) splits at commas.
  r["SPLIT"] = [](const NodeList& a) -> NodePtr {
    if (a.size() != 1)
      return nullptr;
    return Node::make(Kind::Split, {{"this", a[0]}, {"expression", literal_string(",")}});
  };
  r["MD5"] = digest_reader(Kind::MD5, 0);
  r["SHA1"] = digest_reader(Kind::SHA, 0);
  r["SHA256"] = digest_reader(Kind::SHA2, 256);
  r["SHA512"] = digest_reader(Kind::SHA2, 512);
  r["DIV"] = [](const NodeList& a) -> NodePtr {
    return a.size() == 2 ? Node::make(Kind::IntDiv, {{"this", a[0]}, {"expression", a[1]}})
                         : nullptr;
  };
  r["GENERATE_UUID"] = [](const NodeList& a) -> NodePtr {
    return a.empty() ? cast_to(Node::make(Kind::Uuid), "VARCHAR") : nullptr;
  };
  r["CONTAINS_SUBSTR"] = [](const NodeList& a) -> NodePtr {
    if (a.size() != 2)
      return nullptr;
    return Node::make(Kind::Contains, {{"this", a[0]}, {"expression", a[1]}, {"normalized", true}});
  };
  auto json = [](Kind kind, bool scalar_only) {
    return [kind, scalar_only](const NodeList& a) -> NodePtr {
      if (a.empty() || a.size() > 2)
        return nullptr;
      auto n = Node::make(
          kind, {{"this", a[0]}, {"expression", a.size() == 2 ? a[1] : literal_string("$")}});
      if (scalar_only)
        n->set("scalar_only", true);
      return n;
    };
  };
  r["JSON_QUERY"] = json(Kind::JSONExtract, false);
  r["JSON_EXTRACT"] = json(Kind::JSONExtract, false);
  r["JSON_VALUE"] = json(Kind::JSONExtractScalar, true);
  r["JSON_EXTRACT_SCALAR"] = json(Kind::JSONExtractScalar, true);
  r["ARRAY_CONCAT_AGG"] = [](const NodeList& a) -> NodePtr {
    return a.size() == 1 ? Node::make(Kind::ArrayConcatAgg, {{"this", a[0]}}) : nullptr;
  };
  r["APPROX_QUANTILES"] = [](const NodeList& a) -> NodePtr {
    return a.size() == 2 ? Node::make(Kind::ApproxQuantiles, {{"this", a[0]}, {"expression", a[1]}})
                         : nullptr;
  };
}

// The folded search text of CONTAINS_SUBSTR; refuses a text known only when the query runs.
std::string folded_search_text(Generator& g, const Node& n) {
  NodePtr needle = n.expression();
  if (!needle || !needle->is_string())
    refuse(g, "CONTAINS_SUBSTR of a search text that is not a literal");
  auto folded = nfkc_casefold(needle->text("this"));
  if (!folded)
    refuse(g, "CONTAINS_SUBSTR of a search text that is not UTF-8");
  return *folded;
}

// duckdb renderings of analytic functions.
void add_duckdb_analytic_renderers(Dialect& d) {
  d.on(Kind::SafeDivide, [](Generator& g, const Node& n) {
    return g.sql(n, "this") + " / NULLIF(" + g.sql(n, "expression") + ", 0)";
  });
  for (Kind k : {Kind::MD5, Kind::SHA, Kind::SHA2})
    d.on(k, [](Generator& g, const Node& n) {
      const Digest* dg = digest_of(n);
      if (!dg || !dg->duckdb)
        refuse(g, std::string(n.kind_name()) + " of this length");
      std::string hex = g.func_texts(dg->duckdb, {g.sql(n, "this")});
      return n.flag("binary") ? "UNHEX(" + hex + ")" : hex;
    });
  // LOWER(HEX(digest bytes)) is the digest's own hex text.
  d.on(Kind::Lower, [](Generator& g, const Node& n) {
    NodePtr h = n.this_();
    NodePtr v = h && h->kind() == Kind::Hex ? h->this_() : nullptr;
    if (v && v->is_any(Kind::MD5, Kind::SHA, Kind::SHA2) && v->flag("binary")) {
      const Digest* dg = digest_of(*v);
      if (dg && dg->duckdb)
        return g.func_texts(dg->duckdb, {g.sql(*v, "this")});
    }
    return g.inherited(n);
  });
  d.on(Kind::Contains, [](Generator& g, const Node& n) {
    if (!n.flag("normalized"))
      return g.inherited(n);
    static const FoldSql kDuckdb{[](const std::string& x) { return "NFC_NORMALIZE(" + x + ")"; },
                                 [](const std::string& x, const std::string& cls) {
                                   return "REGEXP_REPLACE(" + x + ", " + cls + ", '', 'g')";
                                 }};
    std::string needle = folded_search_text(g, n);
    return g.func_texts("CONTAINS", {folded_for_search(g, g.sql(n, "this"), needle, kDuckdb),
                                     g.quote_string(needle)});
  });
  // TO_JSON_STRING is the text of TO_JSON's JSON value; duckdb's own TO_JSON keeps its name.
  d.on(Kind::JSONFormat, [](Generator& g, const Node& n) {
    return "CAST(" + g.func_texts("TO_JSON", {g.sql(n, "this")}) + " AS TEXT)";
  });
  d.function_readers["TO_JSON"] = [](const NodeList& a) -> NodePtr {
    return Node::make(Kind::Anonymous, {{"this", std::string("TO_JSON")}, {"expressions", a}});
  };
  d.on(Kind::ArrayConcatAgg, [](Generator& g, const Node& n) {
    std::string agg = array_agg_sql(g, n, false, duckdb_slice);
    return g.func_texts("FLATTEN", {agg});
  });
  d.on(Kind::ApproxQuantiles, [](Generator& g, const Node& n) {
    NodePtr count = n.expression();
    std::string t = count ? count->text("this") : "";
    if (!count || count->kind() != Kind::Literal || !count->is_int() || t.size() > 4 ||
        std::stoi(t) < 1 || std::stoi(t) > 1000)
      refuse(g, "APPROX_QUANTILES of a number of quantiles that is not a literal up to 1000");
    int q = std::stoi(t);
    std::vector<std::string> fractions;
    for (int i = 0; i <= q; ++i) {
      char buf[32];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<double>(i) / q);
      std::string f(buf, end);
      if (f.find_first_of(".e") == std::string::npos)
        f += ".0";
      fractions.push_back(f);
    }
    std::string list = "[";
    for (std::size_t i = 0; i < fractions.size(); ++i)
      list += (i ? ", " : "") + fractions[i];
    return g.func_texts("APPROX_QUANTILE", {g.sql(n, "this"), list + "]"});
  });
  // CAST(x AS STRING FORMAT 'YYYY-MM-DD') and back: STRFTIME / STRPTIME.
  d.on(Kind::Cast, [](Generator& g, const Node& n) {
    NodePtr fmt = n.node("format");
    if (!fmt)
      return g.inherited(n);
    std::string bad;
    auto f = fmt->is_string() ? format_model(fmt->text("this"), &bad) : std::nullopt;
    if (!f)
      refuse(g, "CAST with the format " +
                    (fmt->is_string() ? fmt->text("this") : std::string("of an expression")));
    NodePtr to = n.node("to");
    if (to && to->is_type({"VARCHAR", "TEXT"}))
      return g.func_texts("STRFTIME", {g.sql(n, "this"), g.quote_string(*f)});
    std::string parsed = g.func_texts("STRPTIME", {g.sql(n, "this"), g.quote_string(*f)});
    if (to && to->is_type({"DATE", "TIME", "TIMESTAMP"}))
      return "CAST(" + parsed + " AS " + g.sql(*to) + ")";
    if (to && to->is_type({"TIMESTAMPTZ"}))
      return parsed + " AT TIME ZONE 'UTC'";
    refuse(g, "CAST with a format to this type");
  });
}

// bigquery renderings of analytic functions.
void add_bigquery_analytic_renderers(Dialect& d) {
  d.on(Kind::IntDiv, [](Generator& g, const Node& n) {
    return g.func("DIV", {n.this_().get(), n.expression().get()});
  });
  for (Kind k : {Kind::MD5, Kind::SHA, Kind::SHA2})
    d.on(k, [](Generator& g, const Node& n) {
      const Digest* dg = digest_of(n);
      if (!dg)
        refuse(g, std::string(n.kind_name()) + " of this length");
      std::string bytes = g.func_texts(dg->bigquery, {g.sql(n, "this")});
      return n.flag("binary") ? bytes : "TO_HEX(" + bytes + ")";
    });
  d.on(Kind::Contains, [](Generator& g, const Node& n) {
    if (n.flag("normalized"))
      return g.func("CONTAINS_SUBSTR", {n.this_().get(), n.expression().get()});
    return "STRPOS(" + g.sql(n, "this") + ", " + g.sql(n, "expression") + ") > 0";
  });
  d.on(Kind::Uuid, [](Generator& g, const Node& n) { return std::string("GENERATE_UUID()"); });
  d.on(Kind::JSONExtract, [](Generator& g, const Node& n) {
    return g.func_texts("JSON_QUERY", {g.sql(n, "this"), json_path_sql(g, n)});
  });
  d.on(Kind::JSONExtractScalar, [](Generator& g, const Node& n) {
    std::string path = json_path_sql(g, n);
    std::string value = g.func_texts("JSON_VALUE", {g.sql(n, "this"), path});
    if (n.flag("scalar_only"))
      return value;
    // The JSON text of an object or array where JSON_VALUE has NULL.
    if (!is_leaf_value(n.this_()))
      refuse(g, "A text extraction of JSON objects from an expression");
    return "COALESCE(" + value + ", " + g.func_texts("JSON_QUERY", {g.sql(n, "this"), path}) + ")";
  });
  d.on(Kind::ArrayConcatAgg, [](Generator& g, const Node& n) {
    AggregateParts parts = aggregate_parts(n.this_());
    std::string inner = g.sql(parts.value);
    if (parts.order)
      inner += " ORDER BY " + g.expressions(*parts.order, "expressions", true);
    if (n.has("limit"))
      inner += " LIMIT " + g.sql(n, "limit");
    return "ARRAY_CONCAT_AGG(" + inner + ")";
  });
  d.on(Kind::ApproxQuantiles, [](Generator& g, const Node& n) {
    return g.func("APPROX_QUANTILES", {n.this_().get(), n.expression().get()});
  });
  // One approximate quantile: the k-th of the n + 1 boundaries.
  d.on(Kind::ApproxQuantile, [](Generator& g, const Node& n) {
    NodePtr q = n.node("quantile");
    int k = 0, count = 0;
    if (!q || !q->is_number() || q->kind() != Kind::Literal ||
        !as_fraction(std::stod(q->text("this")), k, count))
      refuse(g, "APPROX_QUANTILE of a fraction that is not a literal k / n (n up to 1000)");
    return g.func_texts("APPROX_QUANTILES", {g.sql(n, "this"), std::to_string(count)}) +
           "[OFFSET(" + std::to_string(k) + ")]";
  });
}

// trino renderings of analytic functions.
void add_trino_analytic_renderers(Dialect& d) {
  d.on(Kind::SafeDivide, [](Generator& g, const Node& n) {
    auto div =
        Node::make(Kind::Div, {{"this", required(n, "this").copy()},
                               {"expression", func("NULLIF", {required(n, "expression").copy(),
                                                              literal_number(std::int64_t{0})})}});
    return g.sql(*div);
  });
  d.on(Kind::IntDiv, [](Generator& g, const Node& n) {
    NodePtr a = n.this_(), b = n.expression();
    auto integral = [](const NodePtr& x) { return x && x->kind() == Kind::Literal && x->is_int(); };
    if (!(integral(a) || (a && a->kind() == Kind::Column)) ||
        !(integral(b) || (b && b->kind() == Kind::Column)))
      refuse(g, "Integer division of expressions");
    return "CAST(TRUNCATE(" + g.sql(*a) + " / " + g.sql(*b) + ") AS BIGINT)";
  });
  d.on(Kind::Contains, [](Generator& g, const Node& n) {
    if (!n.flag("normalized"))
      return "STRPOS(" + g.sql(n, "this") + ", " + g.sql(n, "expression") + ") > 0";
    static const FoldSql kTrino{[](const std::string& x) { return "NORMALIZE(" + x + ", NFC)"; },
                                [](const std::string& x, const std::string& cls) {
                                  return "REGEXP_REPLACE(" + x + ", " + cls + ")";
                                }};
    std::string needle = folded_search_text(g, n);
    return "STRPOS(" + folded_for_search(g, g.sql(n, "this"), needle, kTrino) + ", " +
           g.quote_string(needle) + ") > 0";
  });
  d.on(Kind::JSONExtract, [](Generator& g, const Node& n) {
    return g.func_texts("JSON_EXTRACT", {g.sql(n, "this"), json_path_sql(g, n)});
  });
  d.on(Kind::JSONExtractScalar, [](Generator& g, const Node& n) {
    std::string path = json_path_sql(g, n);
    std::string value = g.func_texts("JSON_EXTRACT_SCALAR", {g.sql(n, "this"), path});
    if (n.flag("scalar_only"))
      return value;
    // The JSON text of an object or array where JSON_EXTRACT_SCALAR has NULL.
    if (!is_leaf_value(n.this_()))
      refuse(g, "A text extraction of JSON objects from an expression");
    return "COALESCE(" + value + ", JSON_FORMAT(" +
           g.func_texts("JSON_EXTRACT", {g.sql(n, "this"), path}) + "))";
  });
  d.on(Kind::ArrayConcatAgg, [](Generator& g, const Node& n) {
    return g.func_texts("FLATTEN", {array_agg_sql(g, n, false, trino_slice)});
  });
  // Digests of bytes: a text is hashed as its UTF-8 bytes.
  for (Kind k : {Kind::MD5, Kind::SHA, Kind::SHA2})
    d.on(k, [](Generator& g, const Node& n) {
      const Digest* dg = digest_of(n);
      if (!dg)
        refuse(g, std::string(n.kind_name()) + " of this length");
      NodePtr v = n.this_();
      std::string x = g.sql(v);
      if (!n.flag("binary") || (v && v->is_string()))
        x = "TO_UTF8(" + x + ")";
      std::string bytes = g.func_texts(dg->bigquery, {x});
      return n.flag("binary") ? bytes : "LOWER(TO_HEX(" + bytes + "))";
    });
  d.on(Kind::JSONFormat, [](Generator& g, const Node& n) {
    return g.func_texts("JSON_FORMAT", {"CAST(" + g.sql(n, "this") + " AS JSON)"});
  });
  d.function_readers["CONTAINS"] = [](const NodeList& a) -> NodePtr {
    return a.size() == 2 ? Node::make(Kind::ArrayContains, {{"this", a[0]}, {"expression", a[1]}})
                         : nullptr;
  };
}

// PIVOT in bigquery and duckdb, whose names of the new columns differ where an aggregate has an
// alias (alias_value against value_alias) or a value is not a plain name ('a' is a, 1 is _1
// against 1): such a pivot prints only under the rule it was written for.
KindRenderer pivot_renderer(const char* naming) {
  std::string own = naming;
  return [own](Generator& g, const Node& n) {
    std::string rule = n.text("naming");
    bool same_names = rule == own;
    if (!same_names) {
      same_names = true;
      for (const auto& a : n.expressions())
        if (a->kind() == Kind::Alias)
          same_names = false;
      for (const auto& v : n.list("values")) {
        if (v->kind() == Kind::Alias)
          continue;
        std::string t = v->is_string() ? v->text("this") : "";
        bool plain = !t.empty() &&
                     (std::isalpha(static_cast<unsigned char>(t[0])) || t[0] == '_') &&
                     std::all_of(t.begin(), t.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                     });
        if (!plain)
          same_names = false;
      }
    }
    if (!same_names)
      refuse(g, "A PIVOT whose new columns " + std::string(rule.empty() ? "another" : rule) +
                    " names otherwise");
    return g.inherited(n);
  };
}

} // namespace sqltree::dialects

namespace sqltree {

NodePtr bigquery_json_access(NodePtr value, std::string_view path) {
  const auto steps = dialects::json_path_steps(std::string(path), false);
  if (!steps || path.empty() || path[0] != '$')
    return nullptr;
  const NodePtr json = DataType::build("JSON", "bigquery");
  NodePtr out = value->copy();
  out->set_type(json);
  for (const dialects::JsonPathStep& step : *steps) {
    out = Node::make(Kind::Bracket,
                     {{"this", out},
                      {"expressions", NodeList{step.index ? literal_number(step.text)
                                                          : literal_string(step.text)}}});
    out->set_type(json);
  }
  return out;
}

std::optional<std::string> canonical_json_path(std::string_view path, std::string_view dialect) {
  return dialects::json_path(*literal_string(path), dialect == "duckdb");
}

int regex_capturing_groups(std::string_view re) {
  return dialects::capturing_groups(re);
}

} // namespace sqltree
