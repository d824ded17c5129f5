// The default dialect: the generic rendering every other dialect starts from.
#include "common.h"

namespace sqltree::dialects {

// REGEXP_EXTRACT(s, re [, group]) of the dialects without a rendering of their own; their call
// states neither the bigquery group rule nor a '' where nothing matches.
std::string plain_regexp_extract(Generator& g, const Node& n) {
  if (n.flag("first_group"))
    refuse(g, "REGEXP_EXTRACT of a pattern known only when the query runs");
  if (n.flag("empty_if_none"))
    refuse(g, "REGEXP_EXTRACT giving '' where nothing matches");
  std::string name = g.function_name(n.kind());
  if (n.has("position") || n.has("occurrence") || n.has("parameters")) {
    std::vector<const Node*> args;
    for (const char* k : {"this", "expression", "position", "occurrence", "parameters", "group"})
      args.push_back(n.node(k).get());
    return g.func(name, args);
  }
  return g.func(name, {n.this_().get(), n.expression().get(), n.node("group").get()});
}

// CONCAT under the NULL rule of the dialect it was read in: where this dialect's CONCAT passes
// over NULLs and the source's gave NULL, the operator || (which gives NULL) joins the texts; in
// the other case each argument is COALESCEd to ''. Built without a rule, the call is the
// dialect's own.
std::string concat_with_null_rule(Generator& g, const Node& n) {
  bool ignores = g.settings().concat_ignores_nulls;
  if (!n.arg("coalesce") || n.flag("coalesce") == ignores)
    return g.inherited(n);
  const NodeList& args = n.expressions();
  std::vector<std::string> parts;
  for (const NodePtr& a : args) {
    std::string t = g.sql(*a);
    if (ignores) { // || gives NULL where an argument is NULL
      if (a->is(Kind::Binary) || a->is(Kind::Unary) || a->is(Kind::Connector))
        t = "(" + t + ")";
    } else if (a->kind() == Kind::Null) {
      t = "''";
    } else if (!a->is_string()) {
      t = g.func_texts("COALESCE", {t, "''"});
    }
    parts.push_back(t);
  }
  if (!ignores)
    return g.func_texts(g.function_name(Kind::Concat), parts);
  if (parts.size() == 1)
    parts.push_back("''");
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i)
    out += (i ? " || " : "") + parts[i];
  return out;
}

// A start that is positive under every rule: a positive integer, a position found by STRPOS or
// a length, plus a positive integer, or the GREATEST of such a start and anything.
bool positive_start(const NodePtr& s, bool zero_allowed = false) {
  if (!s)
    return false;
  if (s->kind() == Kind::Literal && s->is_int()) {
    const std::string t = s->text("this");
    return t.find_first_not_of('0') != std::string::npos || (zero_allowed && !t.empty());
  }
  if (s->kind() == Kind::Paren)
    return positive_start(s->this_(), zero_allowed);
  if (zero_allowed && s->is_any(Kind::StrPosition, Kind::Length))
    return true;
  // GREATEST of anything and a positive start is positive (or NULL, a NULL start either way).
  if (s->kind() == Kind::Greatest) {
    if (positive_start(s->this_(), zero_allowed))
      return true;
    for (const NodePtr& e : s->expressions())
      if (positive_start(e, zero_allowed))
        return true;
    return false;
  }
  if (s->kind() == Kind::Add)
    return (positive_start(s->this_(), true) && positive_start(s->expression(), zero_allowed)) ||
           (positive_start(s->this_(), zero_allowed) && positive_start(s->expression(), true));
  return false;
}

// SUBSTRING under the start rule of the dialect it was read in: a start that may be 0 or
// negative prints only where the rules agree (bigquery's 0 is the first character).
std::string substring_with_start_rule(Generator& g, const Node& n) {
  std::string rule = n.text("start_rule");
  if (rule.empty() || rule == g.settings().substring_start_rule || positive_start(n.node("start")))
    return g.inherited(n);
  NodePtr start = n.node("start");
  // A start of 0 is before the first character under both of these rules.
  std::string target = g.settings().substring_start_rule;
  bool zero = start && start->kind() == Kind::Literal && start->is_int() &&
              start->text("this").find_first_not_of('0') == std::string::npos;
  if (zero && (rule == "standard" || rule == "from_end") &&
      (target == "standard" || target == "from_end"))
    return g.inherited(n);
  if (rule == "clamped" && start && start->kind() == Kind::Literal && start->is_int() &&
      start->text("this").find_first_not_of('0') == std::string::npos) {
    auto copy = n.copy();
    copy->set("start", literal_number(std::int64_t{1}));
    copy->set("start_rule", std::string());
    return g.sql(*copy);
  }
  refuse(g, "SUBSTRING from a start that may not be positive");
}

// A printf pattern whose conversions mean the same in every printf notation: flags, width and
// precision with d, s, f, e, E, g, G, x, X and o.
static bool common_printf(std::string_view f) {
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%')
      continue;
    if (++i < f.size() && f[i] == '%')
      continue;
    while (i < f.size() && std::string_view("-+ 0#").find(f[i]) != std::string_view::npos)
      ++i;
    while (i < f.size() && (std::isdigit(static_cast<unsigned char>(f[i])) || f[i] == '.'))
      ++i;
    if (i >= f.size() || std::string_view("dsfeEgGxXo").find(f[i]) == std::string_view::npos)
      return false;
  }
  return true;
}

// A pattern of {} placeholders as a printf pattern of %s; nullopt for any other brace.
static std::optional<std::string> braces_to_printf(std::string_view f) {
  std::string out;
  for (std::size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c == '%') {
      out += "%%";
    } else if (c == '{' && i + 1 < f.size() && f[i + 1] == '}') {
      out += "%s";
      ++i;
    } else if ((c == '{' || c == '}') && i + 1 < f.size() && f[i + 1] == c) {
      out += c;
      ++i;
    } else if (c == '{' || c == '}') {
      return std::nullopt;
    } else {
      out += c;
    }
  }
  return out;
}

// FORMAT in the notation of the dialect it was read in. Where the notations differ, a literal
// printf pattern prints where its conversions mean the same in both, {} placeholders become %s,
// and anything else is refused. Built without a style, the call is the dialect's own.
std::optional<std::string> printf_pattern(std::string_view pattern, std::string_view style) {
  if (style == "braces")
    return braces_to_printf(pattern);
  if ((style == "printf" || style == "java" || style == "duckdb_printf") && common_printf(pattern))
    return std::string(pattern);
  return std::nullopt;
}

std::string format_with_style(Generator& g, const Node& n) {
  std::string style = n.text("style"), own = g.settings().format_style;
  if (style.empty() || style == own)
    return g.inherited(n);
  NodePtr f = n.this_();
  auto p = f && f->is_string() ? printf_pattern(f->text("this"), style) : std::nullopt;
  if (!p || (own != "printf" && own != "java"))
    refuse(g, "FORMAT with this pattern");
  auto copy = n.copy();
  copy->set("this", literal_string(*p));
  copy->set("style", std::string());
  return g.sql(*copy);
}

std::shared_ptr<Dialect> make_default() {
  auto d = std::make_shared<Dialect>("", nullptr);
  d->settings.array_style = ArrayStyle::ARRAY_CALL;
  d->on(Kind::RegexpExtract, plain_regexp_extract);
  d->on(Kind::RegexpExtractAll, plain_regexp_extract);
  // duckdb's own syntax, out of scope elsewhere.
  d->on(Kind::Anonymous, [](Generator& g, const Node& n) {
    if (upper(n.text("this")) == "COLUMNS")
      refuse(g, "COLUMNS(...)");
    return g.inherited(n);
  });
  d->on(Kind::Comprehension,
        [](Generator& g, const Node& n) -> std::string { refuse(g, "A list comprehension"); });
  d->on(Kind::TimeTrunc, refusal("TIME_TRUNC"));
  d->on(Kind::Concat, concat_with_null_rule);
  d->on(Kind::Format, format_with_style);
  // SPLIT_PART past the last part: NULL where the source dialect gives NULL, '' where it gives ''.
  d->on(Kind::SplitPart, [](Generator& g, const Node& n) {
    const Arg* rule = n.arg("null_beyond");
    bool own = g.settings().split_part_null_beyond;
    if (!rule || n.flag("null_beyond") == own)
      return g.inherited(n);
    if (own) // this dialect gives NULL where the source gave ''
      return g.func_texts("COALESCE", {g.inherited(n), "''"});
    refuse(g, "SPLIT_PART giving NULL past the last part");
  });
  // ARRAY_POSITION of a missing value: 0 or NULL as the source dialect gives it.
  d->on(Kind::ArrayPosition, [](Generator& g, const Node& n) {
    const Arg* rule = n.arg("zero_if_missing");
    bool own = g.settings().array_position_zero_if_missing;
    if (!rule || n.flag("zero_if_missing") == own)
      return g.inherited(n);
    if (!own) { // 0 for a value not in an array that is there; the array is read twice
      NodePtr arr = n.this_();
      bool small =
          is_leaf_value(arr) || (arr && arr->kind() == Kind::Array &&
                                 std::all_of(arr->expressions().begin(), arr->expressions().end(),
                                             [](const NodePtr& e) { return is_leaf_value(e); }));
      if (!small)
        refuse(g, "ARRAY_POSITION giving 0 for a missing value, of an array expression");
      auto size = Node::make(Kind::ArraySize, {{"this", n.this_()->copy()}});
      return "COALESCE(" + g.inherited(n) + ", " + g.sql(*size) + " * 0)";
    }
    return g.func_texts("NULLIF", {g.inherited(n), "0"});
  });
  d->on(Kind::Substring, substring_with_start_rule);
  // bigquery's search after NFKC case folding is no plain CONTAINS.
  d->on(Kind::Contains, [](Generator& g, const Node& n) {
    if (n.flag("normalized"))
      refuse(g, "CONTAINS_SUBSTR");
    return g.inherited(n);
  });
  // Date formats print only where their notation is known.
  for (Kind k : {Kind::StrToDate, Kind::StrToTime, Kind::TimeToStr})
    d->on(k, [](Generator& g, const Node& n) -> std::string {
      refuse(g, std::string(n.kind_name()) + " with a date format");
    });
  return d;
}

} // namespace sqltree::dialects
