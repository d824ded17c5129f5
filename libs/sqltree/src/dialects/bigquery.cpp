// The bigquery dialect.
#include <cctype>
#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

#include "common.h"

namespace sqltree::dialects {

const char* const kBigQueryReserved[] = {"ALL",
                                         "AND",
                                         "ANY",
                                         "ARRAY",
                                         "AS",
                                         "ASC",
                                         "ASSERT_ROWS_MODIFIED",
                                         "AT",
                                         "BETWEEN",
                                         "BY",
                                         "CASE",
                                         "CAST",
                                         "COLLATE",
                                         "CONTAINS",
                                         "CREATE",
                                         "CROSS",
                                         "CUBE",
                                         "CURRENT",
                                         "DEFAULT",
                                         "DEFINE",
                                         "DESC",
                                         "DISTINCT",
                                         "ELSE",
                                         "END",
                                         "ENUM",
                                         "ESCAPE",
                                         "EXCEPT",
                                         "EXCLUDE",
                                         "EXISTS",
                                         "EXTRACT",
                                         "FALSE",
                                         "FETCH",
                                         "FOLLOWING",
                                         "FOR",
                                         "FROM",
                                         "FULL",
                                         "GROUP",
                                         "GROUPING",
                                         "GROUPS",
                                         "HASH",
                                         "HAVING",
                                         "IF",
                                         "IGNORE",
                                         "IN",
                                         "INNER",
                                         "INTERSECT",
                                         "INTERVAL",
                                         "INTO",
                                         "IS",
                                         "JOIN",
                                         "LATERAL",
                                         "LEFT",
                                         "LIKE",
                                         "LIMIT",
                                         "LOOKUP",
                                         "MERGE",
                                         "NATURAL",
                                         "NEW",
                                         "NO",
                                         "NOT",
                                         "NULL",
                                         "NULLS",
                                         "OF",
                                         "ON",
                                         "OR",
                                         "ORDER",
                                         "OUTER",
                                         "OVER",
                                         "PARTITION",
                                         "PRECEDING",
                                         "PROTO",
                                         "QUALIFY",
                                         "RANGE",
                                         "RECURSIVE",
                                         "RESPECT",
                                         "RIGHT",
                                         "ROLLUP",
                                         "ROWS",
                                         "SELECT",
                                         "SET",
                                         "SOME",
                                         "STRUCT",
                                         "TABLESAMPLE",
                                         "THEN",
                                         "TO",
                                         "TREAT",
                                         "TRUE",
                                         "UNBOUNDED",
                                         "UNION",
                                         "UNNEST",
                                         "USING",
                                         "WHEN",
                                         "WHERE",
                                         "WINDOW",
                                         "WITH",
                                         "WITHIN"};

namespace {

// The message of the query stopped by a NULL value that a FILTER keeps for ARRAY_AGG.
constexpr std::string_view kArrayAggNullElement =
    "ARRAY_AGG with FILTER: a row the condition keeps has a NULL value, and an array cannot hold "
    "a NULL element";

struct GuardedAggregate {
  NodePtr aggregate; // the call with its values guarded by the condition
  NodePtr kept;      // COUNTIF only: the count of the rows the condition keeps
};

// Whether a value already stops the query at NULL with a text of its own (COALESCE(x, ERROR(...))),
// which names more than this library knows.
bool stops_at_null(const Node& value) {
  if (!value.is(Kind::Coalesce) || value.expressions().empty())
    return false;
  const NodePtr& last = value.expressions().back();
  if (!last || !last->is(Kind::Anonymous))
    return false;
  std::string name = last->name();
  for (char& c : name)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name == "ERROR";
}

// The aggregate of a FILTER node with each of its values replaced by IF(condition, value, NULL).
GuardedAggregate guard_filtered(const Generator& g, const Node& n) {
  NodePtr where = n.expression();
  NodePtr cond = where && where->kind() == Kind::Where ? where->this_() : where;
  NodePtr agg = n.this_() ? n.this_()->copy() : nullptr;
  if (!agg || !cond)
    refuse(g, "FILTER without an aggregate and a condition");
  NodePtr call = agg;
  while (call->is_any(Kind::IgnoreNulls, Kind::RespectNulls) && call->this_())
    call = call->this_();
  auto guard = [&](const NodePtr& value) {
    return Node::make(Kind::If,
                      {{"this", cond->copy()}, {"true", value->copy()}, {"false", null()}});
  };
  // The rows the condition keeps may hold NULL values, which the array cannot hold and which
  // IGNORE NULLS would drop with the rows left out: such a value stops the query, as BigQuery stops
  // one whose array holds a NULL, rather than giving a shorter array.
  auto kept_value = [&](const NodePtr& value) -> NodePtr {
    if (!call->is(Kind::ArrayAgg) || stops_at_null(*value))
      return value;
    return Node::make(
        Kind::Coalesce,
        {{"this", value->copy()},
         {"expressions", NodeList{anonymous("ERROR", {literal_string(kArrayAggNullElement)})}}});
  };
  GuardedAggregate out{agg, nullptr};
  NodePtr value = call->this_();
  if (call->is(Kind::Count) && (!value || value->is_star())) {
    call->set("this", guard(literal_number(std::int64_t{1})));
  } else if (value && !call->is_any(Kind::Rank, Kind::DenseRank, Kind::PercentRank, Kind::CumeDist,
                                    Kind::Ntile)) {
    AggregateParts parts = aggregate_parts(value);
    if (parts.value == value)
      call->set("this", guard(kept_value(value)));
    else
      parts.value->replace(guard(kept_value(parts.value)));
    if (call->is_any(Kind::CovarPop, Kind::CovarSamp, Kind::Corr, Kind::RegrSlope,
                     Kind::RegrIntercept, Kind::RegrR2, Kind::ArgMax, Kind::ArgMin) &&
        call->expression())
      call->set("expression", guard(call->expression()));
    if (call->is(Kind::CountIf))
      out.kept = Node::make(Kind::Count, {{"this", guard(literal_number(std::int64_t{1}))}});
  } else {
    refuse(g, "FILTER of this function");
  }
  // ARRAY_AGG keeps NULLs (and BigQuery fails on an array holding one): the rows the condition
  // leaves out must be skipped outright.
  if (call->is(Kind::ArrayAgg) && call == agg)
    out.aggregate = Node::make(Kind::IgnoreNulls, {{"this", agg}});
  return out;
}

} // namespace

std::shared_ptr<Dialect> make_bigquery(std::shared_ptr<const Dialect> base) {
  auto d = std::make_shared<Dialect>("bigquery", base);
  d->parser.type_aliases = {{"TIMESTAMP", "TIMESTAMPTZ"}, {"INT", "BIGINT"},
                            {"INTEGER", "BIGINT"},        {"SMALLINT", "BIGINT"},
                            {"TINYINT", "BIGINT"},        {"BYTEINT", "BIGINT"},
                            {"FLOAT", "DOUBLE"},          {"FLOAT32", "FLOAT"}};
  auto& ps = d->parser;
  ps.table_arguments = true;
  ps.aggregate_having = true;
  ps.with_expressions = true;
  ps.set_op_sides = true;
  ps.set_op_corresponding = true;
  d->settings.set_op_corresponding = true;
  ps.procedural_statements = {"DECLARE", "SET", "BEGIN", "FOR", "EXECUTE", "CALL", "EXCEPTION"};
  ps.select_as_struct = true;
  ps.ranked_bitwise = true;
  ps.star_except = true;
  ps.table_paths = true;
  ps.element_aliases = true;
  ps.name_words = {"OFFSET"}; // the default name of the WITH OFFSET column
  ps.pivot_naming = "bigquery";
  ps.json_arrows = false;
  ps.offset_subscripts = true;
  ps.typed_array_literals = true;
  ps.unit_first_date_functions = false;
  ps.week_date_parts = true;
  d->tokens.identifier_quotes = "`";
  d->tokens.string_quotes = "'\"";
  d->tokens.backslash_escapes = true;
  d->tokens.identifier_backslash_escapes = true;
  d->tokens.triple_quotes = true;
  d->tokens.raw_strings = true;
  d->tokens.hash_comments = true;
  d->tokens.dollar_parameters = false;
  auto& s = d->settings;
  d->on(Kind::Factorial, refusal("FACTORIAL"));
  s.interval_number_amounts = true;
  s.union_by_name = false;
  s.identifier_quote_start = "`";
  s.identifier_quote_end = "`";
  s.identifier_backslash_escapes = true;
  s.index_offset = 0;
  s.array_style = ArrayStyle::BRACKETS;
  s.struct_style = StructStyle::BIGQUERY_STRUCT;
  s.null_ordering = "nulls_are_small";
  s.explicit_set_op = true;
  s.log_base_first = false;
  s.log_one_argument_natural = true;
  s.substring_start_rule = "clamped";
  s.supports_ilike = false; // LOWER(a) LIKE LOWER(b)
  s.cast_format = true;
  s.normalize_functions_upper = false; // bigquery function names are case-sensitive
  s.try_cast_prefix = "SAFE_";
  s.safe_cast_prefix = "SAFE_";
  s.backslash_escapes = true;
  s.string_escape = "\\";
  for (const char* w : kBigQueryReserved)
    s.reserved_words.insert(w);
  for (const char* t : {"BIGINT", "INT", "SMALLINT", "TINYINT"})
    s.type_mapping.insert_or_assign(t, "INT64");
  s.type_mapping.insert_or_assign("DOUBLE", "FLOAT64");
  s.type_mapping.insert_or_assign("FLOAT", "FLOAT64");
  s.type_mapping.insert_or_assign("DECIMAL", "NUMERIC");
  s.type_mapping.insert_or_assign("BIGDECIMAL", "BIGNUMERIC");
  s.type_mapping.insert_or_assign("BOOLEAN", "BOOL");
  for (const char* t : {"TEXT", "VARCHAR", "CHAR", "NCHAR", "NVARCHAR", "UUID"})
    s.type_mapping.insert_or_assign(t, "STRING");
  for (const char* t : {"VARBINARY", "BINARY"})
    s.type_mapping.insert_or_assign(t, "BYTES");
  for (const char* t : {"TIMESTAMP", "TIMESTAMPNTZ"})
    s.type_mapping.insert_or_assign(t, "DATETIME");
  for (const char* t : {"TIMESTAMPTZ", "TIMESTAMPLTZ"})
    s.type_mapping.insert_or_assign(t, "TIMESTAMP");
  s.type_mapping.insert_or_assign("JSONB", "JSON");
  auto& f = s.function_names;
  f[Kind::ArraySize] = "ARRAY_LENGTH";
  f[Kind::ApproxDistinct] = "APPROX_COUNT_DISTINCT";
  f[Kind::CountIf] = "COUNTIF";
  f[Kind::LogicalAnd] = "LOGICAL_AND";
  f[Kind::LogicalOr] = "LOGICAL_OR";
  f[Kind::RegexpLike] = "REGEXP_CONTAINS";
  f[Kind::UnixToTime] = "TIMESTAMP_SECONDS";
  f[Kind::GenerateSeries] = "GENERATE_ARRAY";
  f[Kind::VariancePop] = "VAR_POP";
  f[Kind::Variance] = "VARIANCE";
  f[Kind::ArgMax] = "MAX_BY";
  f[Kind::ArgMin] = "MIN_BY";
  // MAX_BY is ANY_VALUE(x HAVING MAX y): NULL values are passed over among the rows of the
  // largest y.
  for (auto [name, kind] : {std::pair{"MAX_BY", Kind::ArgMax}, {"MIN_BY", Kind::ArgMin}}) {
    Kind k = kind;
    d->function_readers[name] = [k](const NodeList& a) -> NodePtr {
      if (a.size() != 2)
        return nullptr;
      auto n = Node::make(k, {{"this", a[0]}, {"expression", a[1]}});
      n->set("any_value", true);
      return n;
    };
  }
  // Parts of a date that BigQuery takes from EXTRACT only.
  for (auto [kind, part] : {std::pair{Kind::Year, "YEAR"},
                            {Kind::Quarter, "QUARTER"},
                            {Kind::Month, "MONTH"},
                            {Kind::Day, "DAY"},
                            {Kind::DayOfMonth, "DAY"},
                            {Kind::DayOfYear, "DAYOFYEAR"},
                            {Kind::WeekOfYear, "ISOWEEK"}}) {
    std::string p = part;
    d->on(kind, [p](Generator& g, const Node& n) {
      return "EXTRACT(" + p + " FROM " + g.sql(n, "this") + ")";
    });
  }
  d->on(Kind::Pi, [](Generator&, const Node&) { return std::string("ACOS(-1)"); });
  // NUMERIC(P, S) holds at most 9 fractional and 29 whole digits; a wider DECIMAL is a BIGNUMERIC
  // of the same precision and scale, which BigQuery accepts up to 38 digits each way.
  d->on(Kind::DataType, [](Generator& g, const Node& n) {
    const NodeList& params = n.expressions();
    if (n.text_view("this") != "DECIMAL" || params.empty() || params.size() > 2)
      return g.datatype_default(n);
    std::int64_t digits[2] = {0, 0};
    for (std::size_t i = 0; i < params.size(); ++i) {
      const NodePtr& value = params[i] ? params[i]->this_() : nullptr;
      if (!value || value->kind() != Kind::Literal || value->is_string())
        return g.datatype_default(n);
      const std::string text = value->text("this");
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), digits[i]);
      if (error != std::errc() || end != text.data() + text.size())
        return g.datatype_default(n);
    }
    const auto [precision, scale] = digits;
    if (scale <= 9 && precision - scale <= 29)
      return g.datatype_default(n);
    return "BIGNUMERIC(" + g.expressions(n, "expressions", true) + ")";
  });
  // UNPIVOT names its column sets with text literals: IN ((a, b) AS 'x').
  d->on(Kind::Unpivot, [](Generator& g, const Node& n) {
    std::string cols;
    for (const auto& c : n.list("columns")) {
      if (!cols.empty())
        cols += ", ";
      if (c->kind() == Kind::Alias)
        cols += g.sql(c->this_()) + " AS " + g.quote_string(c->node("alias")->text("this"));
      else
        cols += g.sql(*c);
    }
    std::string out = g.sql(n, "this") + " UNPIVOT" +
                      (n.flag("include_nulls") ? " INCLUDE NULLS" : "") + "(" + g.sql(n, "value") +
                      " FOR " + g.sql(n, "name") + " IN (" + cols + "))";
    if (n.has("alias"))
      out += " AS " + g.sql(n, "alias");
    return out;
  });
  d->on(Kind::Degrees,
        [](Generator& g, const Node& n) { return "(" + g.sql(n, "this") + ") * 180 / ACOS(-1)"; });
  d->on(Kind::Radians,
        [](Generator& g, const Node& n) { return "(" + g.sql(n, "this") + ") * ACOS(-1) / 180"; });
  d->on(Kind::RegexpILike, [](Generator& g, const Node& n) {
    return g.func_texts("REGEXP_CONTAINS",
                        {g.sql(n, "this"), "CONCAT('(?i)', " + g.sql(n, "expression") + ")"});
  });
  // Calls BigQuery has no function for (it writes most of them as subqueries over UNNEST).
  for (auto [kind, name] : {std::pair{Kind::ArrayAll, "ARRAY_ALL"},
                            {Kind::ArrayOverlaps, "ARRAY_OVERLAPS"},
                            {Kind::ArrayUnion, "ARRAY_UNION"},
                            {Kind::DayOfWeek, "DAY_OF_WEEK"},
                            {Kind::Encode, "ENCODE"},
                            {Kind::Explode, "EXPLODE"},
                            {Kind::FromBase, "FROM_BASE"},
                            {Kind::ToBase, "TO_BASE"},
                            {Kind::FromISO8601Timestamp, "FROM_ISO8601_TIMESTAMP"},
                            {Kind::JSONArrayLength, "JSON_ARRAY_LENGTH"},
                            {Kind::MapKeys, "MAP_KEYS"},
                            {Kind::MapValues, "MAP_VALUES"},
                            {Kind::Product, "PRODUCT"},
                            {Kind::Quantile, "QUANTILE"},
                            {Kind::RegexpSplit, "REGEXP_SPLIT"},
                            {Kind::SplitPart, "SPLIT_PART"},
                            {Kind::StructExtract, "STRUCT_EXTRACT"},
                            {Kind::ToChar, "TO_CHAR"},
                            {Kind::Try, "TRY"}})
    d->on(kind, refusal(name));
  // Written as ANY_VALUE ... HAVING, which every BigQuery release reads (MAX_BY is its newer
  // synonym).
  for (Kind k : {Kind::ArgMax, Kind::ArgMin})
    d->on(k, [](Generator& g, const Node& n) {
      return "ANY_VALUE(" + g.sql(n, "this") +
             (n.kind() == Kind::ArgMax ? " HAVING MAX " : " HAVING MIN ") + g.sql(n, "expression") +
             ")";
    });
  f[Kind::Levenshtein] = "EDIT_DISTANCE";
  f[Kind::StrPosition] = "STRPOS";
  f[Kind::IsNan] = "IS_NAN";
  f[Kind::IsInf] = "IS_INF";
  f[Kind::Pow] = "POWER";
  f[Kind::Hex] = "TO_HEX";
  f[Kind::Unhex] = "FROM_HEX";
  f[Kind::DateFromParts] = "DATE";
  f[Kind::BitwiseAndAgg] = "BIT_AND";
  f[Kind::BitwiseOrAgg] = "BIT_OR";
  f[Kind::BitwiseXorAgg] = "BIT_XOR";
  f[Kind::ParseJSON] = "PARSE_JSON";
  // The error-free parse gives NULL for a text that is no JSON.
  d->on(Kind::ParseJSON, [](Generator& g, const Node& n) {
    const std::string call = n.has("expression")
                                 ? g.func("PARSE_JSON", {n.this_().get(), n.expression().get()})
                                 : g.func("PARSE_JSON", {n.this_().get()});
    return (n.flag("safe") ? "SAFE." : "") + call;
  });
  f[Kind::JSONFormat] = "TO_JSON_STRING";
  f[Kind::UnixMicros] = "UNIX_MICROS";
  f[Kind::UnixSeconds] = "UNIX_SECONDS";

  d->on(Kind::HexString, [](Generator& g, const Node& n) {
    return g.func_texts("FROM_HEX", {g.quote_string(n.text("this"))});
  });
  d->on(Kind::ByteString, [](Generator& g, const Node& n) {
    return "b'" + escaped_bytes(n.text("this"), '\'') + "'";
  });
  // LIKE takes the backslash as its escape and has no ESCAPE clause: the backslash needs none,
  // another escape character of a written pattern is rewritten into backslashes; an escape or a
  // pattern known only when the query runs has no form here.
  d->on(Kind::Escape, [](Generator& g, const Node& n) {
    NodePtr like = n.this_();
    NodePtr esc = n.expression();
    if (!like || !esc || !esc->is_string())
      refuse(g, "LIKE with an escape character known only when the query runs");
    const std::string e = esc->text("this");
    if (e == "\\")
      return g.sql(*like);
    NodePtr pattern = like->expression();
    if (e.size() != 1 || !pattern)
      refuse(g, "LIKE with an escape of other than one character");
    if (!pattern->is_string()) {
      // A pattern from the data is rewritten when the query runs: its backslashes doubled, then
      // the escape character before any character made a backslash (which BigQuery reads as
      // that character taken literally).
      const std::string quoted = std::isalnum(static_cast<unsigned char>(e[0])) ? e : "\\" + e;
      NodePtr doubled =
          anonymous("REPLACE", {pattern->copy(), literal_string("\\"), literal_string("\\\\")});
      NodePtr rewritten = anonymous("REGEXP_REPLACE", {doubled, literal_string(quoted + "((?s:.))"),
                                                       literal_string("\\\\\\1")});
      NodePtr copy = like->copy();
      copy->set("expression", rewritten);
      return g.sql(*copy);
    }
    const std::string p = pattern->text("this");
    std::string rewritten;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (p[i] == '\\') {
        rewritten += "\\\\";
      } else if (p[i] != e[0]) {
        rewritten += p[i];
      } else if (i + 1 < p.size() && (p[i + 1] == '%' || p[i + 1] == '_')) {
        rewritten += '\\';
        rewritten += p[++i];
      } else if (i + 1 < p.size() && p[i + 1] == e[0]) {
        rewritten += e[0];
        ++i;
      } else {
        refuse(g, "LIKE with an escape character before no wildcard");
      }
    }
    NodePtr copy = like->copy();
    copy->set("expression", literal_string(rewritten));
    return g.sql(*copy);
  });
  // An aggregate's FILTER (WHERE c): the aggregate reads IF(c, x, NULL), which it skips as it
  // skips NULLs (inside DISTINCT too); COUNT(*) is COUNTIF(c); ARRAY_AGG, which fails on NULLs,
  // leaves them out. Other shapes keep the clause as written.
  d->on(Kind::Filter, [](Generator& g, const Node& n) {
    NodePtr agg = n.this_();
    NodePtr where = n.expression();
    if (!agg || !where || !where->this_())
      refuse(g, "FILTER without its condition");
    NodePtr cond = where->this_();
    NodePtr value = agg->this_();
    if (agg->kind() == Kind::Count && (!value || value->kind() == Kind::Star) &&
        !agg->has("expressions"))
      return g.func("COUNTIF", {cond.get()});
    if (!value || value->kind() == Kind::Star)
      return g.inherited(n);
    auto guarded = [&](const NodePtr& v) { return if_(cond->copy(), v->copy(), null()); };
    NodePtr filtered = agg->copy();
    if (value->kind() == Kind::Distinct) {
      NodePtr distinct = value->copy();
      NodeList items = distinct->expressions();
      if (items.size() != 1)
        return g.inherited(n);
      distinct->set("expressions", NodeList{guarded(items[0])});
      filtered->set("this", distinct);
    } else {
      filtered->set("this", guarded(value));
    }
    if (agg->kind() != Kind::ArrayAgg)
      return g.sql(*filtered);
    if (agg->args().size() != 1)
      return g.inherited(n);
    return "ARRAY_AGG(" + g.sql(*filtered, "this") + " IGNORE NULLS)";
  });
  // TRIM(x [, chars]) and its one-sided LTRIM and RTRIM: there is no TRIM(... FROM x).
  d->on(Kind::Trim, [](Generator& g, const Node& n) {
    if (n.has("collation"))
      refuse(g, "TRIM with a collation");
    const std::string side = upper(n.text("position"));
    const char* name = side == "LEADING" ? "LTRIM" : side == "TRAILING" ? "RTRIM" : "TRIM";
    if (n.has("expression"))
      return g.func(name, {n.this_().get(), n.expression().get()});
    return g.func(name, {n.this_().get()});
  });
  // REGEXP_EXTRACT(s, re [, position [, occurrence]]) gives back the pattern's only group.
  d->function_readers["REGEXP_EXTRACT"] =
      regexp_reader(Kind::RegexpExtract, "position", false, true);
  d->function_readers["REGEXP_EXTRACT_ALL"] =
      regexp_reader(Kind::RegexpExtractAll, "position", false, true);
  d->on(Kind::RegexpExtract,
        [](Generator& g, const Node& n) { return regexp_extract_sql(g, n, false); });
  d->on(Kind::RegexpExtractAll, [](Generator& g, const Node& n) {
    if (n.flag("first_group"))
      return g.function_call("REGEXP_EXTRACT_ALL", n);
    long long group = extract_group(n);
    NodePtr re = n.expression();
    int groups = re && re->is_string() ? capturing_groups(re->text("this")) : -1;
    if (n.has("parameters") || groups < 0 || group < 0 || group > groups)
      refuse(g, "REGEXP_EXTRACT_ALL of this group and pattern");
    std::string only;
    capturing_groups(re->text("this"), &only, static_cast<int>(group));
    return g.func_texts("REGEXP_EXTRACT_ALL", {g.sql(n, "this"), g.quote_string(only)});
  });
  // TO_HEX writes lower-case digits where the other dialects' HEX writes upper case; it takes
  // bytes only (a text's hex is that of its UTF-8 bytes, a number's that of its value).
  d->function_readers["TO_HEX"] = [](const NodeList& args) -> NodePtr {
    if (args.size() != 1)
      return nullptr;
    return Node::make(Kind::Lower, {{"this", Node::make(Kind::Hex, {{"this", args[0]}})}});
  };
  auto to_hex = [](Generator& g, const Node& hex) {
    NodePtr v = hex.this_();
    if (v && v->is_string())
      return g.func_texts("TO_HEX", {"CAST(" + g.sql(*v) + " AS BYTES)"});
    if (v && v->kind() == Kind::Literal && v->is_int())
      return g.func_texts("FORMAT", {"'%x'", g.sql(*v)});
    return g.func("TO_HEX", {v.get()});
  };
  d->on(Kind::Hex, [to_hex](Generator& g, const Node& n) { return "UPPER(" + to_hex(g, n) + ")"; });
  d->on(Kind::Lower, [to_hex](Generator& g, const Node& n) {
    NodePtr h = n.this_();
    if (h && h->kind() == Kind::Hex)
      return to_hex(g, *h);
    return g.inherited(n);
  });
  add_foreign_list_rules(*d, "ARRAY_LENGTH", false);
  // ARRAY_SLICE takes offsets counted from 0 and keeps both ends; a negative one counts from the
  // end as a negative position does. A slice by positions (both ends kept) moves its positive
  // ends down by one; BigQuery's own call is read as it is.
  d->function_readers["ARRAY_SLICE"] = [](const NodeList& a) -> NodePtr {
    return Node::make(Kind::Anonymous, {{"this", std::string("ARRAY_SLICE")}, {"expressions", a}});
  };
  d->on(Kind::ArraySlice, [](Generator& g, const Node& n) {
    if (!n.flag("last_kept") || n.has("step") || !n.node("start") || !n.node("end"))
      refuse(g, "ARRAY_SLICE");
    auto offset = [&g](const Node& position) {
      const std::string text = g.sql(position);
      if (position.is_int()) {
        const long long value = std::stoll(text);
        return std::to_string(value > 0 ? value - 1 : value);
      }
      return "IF((" + text + ") > 0, (" + text + ") - 1, " + text + ")";
    };
    return g.func_texts("ARRAY_SLICE",
                        {g.sql(n, "this"), offset(*n.node("start")), offset(*n.node("end"))});
  });
  // EPOCH: the seconds with their fraction.
  d->on(Kind::TimeToUnix, [](Generator& g, const Node& n) {
    return g.func("UNIX_MICROS", {n.this_().get()}) + " / 1000000";
  });
  d->on(Kind::Bracket, [](Generator& g, const Node& n) {
    sliced_subscript(g, n, false);
    auto offset = n.integer("offset").value_or(0);
    // A bare subscript read from BigQuery's text stays bare: an OFFSET would refuse a JSON value.
    if (n.flag("bare") && offset == 0 && n.expressions().size() == 1)
      return g.sql(n, "this") + "[" + g.expressions(n, "expressions", true) + "]";
    // A bare position in a struct's brackets counts from 0: a field read from 1 takes ORDINAL,
    // as an array's element does.
    if (!Generator::shifts_subscript(n) && !(offset == 1 && Generator::struct_position(n)))
      return g.inherited(n);
    std::string idx = g.expressions(n, "expressions", true);
    std::string wrapped = (offset == 1 ? "ORDINAL(" : "OFFSET(") + idx + ")";
    if (n.flag("safe"))
      wrapped = "SAFE_" + wrapped;
    return g.sql(n, "this") + "[" + wrapped + "]";
  });
  // No FILTER clause: the aggregate (or window aggregate) sees NULL for the rows the condition
  // leaves out, which every aggregate skips; a count of rows counts the kept ones. COUNTIF of no
  // row is 0 where the other engines answer NULL, so its count of kept rows decides.
  d->on(Kind::Filter, [](Generator& g, const Node& n) {
    const GuardedAggregate guarded = guard_filtered(g, n);
    NodePtr parent = n.parent();
    if (!guarded.kept || (parent && parent->kind() == Kind::Window))
      return g.sql(*guarded.aggregate);
    return "CASE WHEN " + g.sql(*guarded.kept) + " = 0 THEN NULL ELSE " +
           g.sql(*guarded.aggregate) + " END";
  });
  d->on(Kind::Window, [](Generator& g, const Node& n) {
    NodePtr filter = n.this_();
    if (!filter || filter->kind() != Kind::Filter)
      return g.inherited(n);
    const GuardedAggregate guarded = guard_filtered(g, *filter);
    NodePtr window = n.copy();
    window->set("this", guarded.aggregate);
    if (!guarded.kept)
      return g.sql(*window);
    NodePtr kept = n.copy();
    kept->set("this", guarded.kept);
    return "CASE WHEN " + g.sql(*kept) + " = 0 THEN NULL ELSE " + g.sql(*window) + " END";
  });
  d->on(Kind::If, [](Generator& g, const Node& n) {
    std::string f = n.has("false") ? g.sql(n, "false") : "NULL";
    return g.func_texts("IF", {g.sql(n, "this"), g.sql(n, "true"), f});
  });
  d->on(Kind::DateDiff, [](Generator& g, const Node& n) {
    std::string u = upper(n.text("unit"));
    if (u == "WEEK") // whole weeks between the dates
      return g.func_texts(
          "DIV",
          {g.func_texts("DATE_DIFF", {g.sql(n, "this"), g.sql(n, "expression"), "DAY"}), "7"});
    return g.func_texts(n.flag("wall_clock") ? "DATETIME_DIFF" : "DATE_DIFF",
                        {g.sql(n, "this"), g.sql(n, "expression"), bigquery_part(g, n, "unit")});
  });
  // No % operator: MOD, whose remainder has the dividend's sign as % has elsewhere.
  d->on(Kind::Mod, [](Generator& g, const Node& n) {
    return g.func("MOD", {n.this_().get(), n.expression().get()});
  });
  d->on(Kind::TimestampDiff, [](Generator& g, const Node& n) {
    return g.func_texts(n.flag("time_of_day") ? "TIME_DIFF" : "TIMESTAMP_DIFF",
                        {g.sql(n, "this"), g.sql(n, "expression"), bigquery_part(g, n, "unit")});
  });
  d->on(Kind::Extract, [](Generator& g, const Node& n) {
    std::string part = upper(n.text("this"));
    std::string x = g.sql(n, "expression");
    if (part == "DOW") // 0 for Sunday
      return "(EXTRACT(DAYOFWEEK FROM " + x + ") - 1)";
    if (part == "ISODOW") // 1 for Monday
      return "(MOD(EXTRACT(DAYOFWEEK FROM " + x + ") + 5, 7) + 1)";
    return g.func_texts("EXTRACT", {bigquery_part(g, n, "this") + " FROM " + x});
  });
  // The call of the operand's type: DATETIME_ and TIME_ besides DATE_ and TIMESTAMP_.
  for (auto [kind, name] : {std::pair{Kind::DateAdd, "_ADD"},
                            {Kind::DateSub, "_SUB"},
                            {Kind::TimestampAdd, "_ADD"},
                            {Kind::TimestampSub, "_SUB"}}) {
    std::string suffix = name;
    bool instant = kind == Kind::TimestampAdd || kind == Kind::TimestampSub;
    d->on(kind, [suffix, instant](Generator& g, const Node& n) {
      auto iv = interval(copy_of(n.expression()), upper(unit_text(g, n)));
      std::string type = instant ? (n.flag("time_of_day") ? "TIME" : "TIMESTAMP")
                                 : (n.flag("wall_clock") ? "DATETIME" : "DATE");
      return g.func_texts(type + suffix, {g.sql(n, "this"), g.sql(*iv)});
    });
  }
  d->on(Kind::DateTrunc, [](Generator& g, const Node& n) {
    return g.func_texts(n.flag("wall_clock") ? "DATETIME_TRUNC" : "DATE_TRUNC",
                        {g.sql(n, "this"), bigquery_part(g, n, "unit")});
  });
  d->on(Kind::TimestampTrunc, [](Generator& g, const Node& n) {
    std::vector<std::string> args{g.sql(n, "this"), bigquery_part(g, n, "unit")};
    if (n.has("zone"))
      args.push_back(g.sql(n, "zone"));
    return g.func_texts("TIMESTAMP_TRUNC", args);
  });
  add_bigquery_date_readers(*d);
  d->on(Kind::Pivot, pivot_renderer("bigquery"));
  add_bigquery_date_renderers(*d);
  add_bigquery_analytic_readers(*d);
  add_bigquery_analytic_renderers(*d);
  // A wildcard table (ds.events_*) is quoted as one path.
  d->on(Kind::Table, [](Generator& g, const Node& n) {
    NodePtr name = n.this_();
    if (!name || name->kind() != Kind::Identifier ||
        name->text("this").find('*') == std::string::npos)
      return g.inherited(n);
    std::string path;
    for (const char* part : {"catalog", "db"})
      if (n.has(part))
        path += n.text(part) + ".";
    path += name->text("this");
    std::string out = g.quote_identifier(path);
    if (n.has("alias"))
      out += " AS " + g.sql(n, "alias");
    for (const auto& j : n.list("joins"))
      out += g.sql(*j);
    return out;
  });
  // ARRAY_AGG([DISTINCT] x [IGNORE | RESPECT NULLS] [ORDER BY keys] [LIMIT n]), STRING_AGG alike
  // with its separator after the value.
  auto aggregate = [](Generator& g, const Node& n, const char* name) {
    AggregateParts parts = aggregate_parts(n.this_());
    std::string inner = (parts.distinct ? "DISTINCT " : "") + g.sql(parts.value);
    if (n.kind() == Kind::GroupConcat && n.has("separator"))
      inner += ", " + g.sql(n, "separator");
    bool window = false;
    char nulls = nulls_clause(n, &window);
    if (nulls && !window)
      inner += nulls == 'i' ? " IGNORE NULLS" : " RESPECT NULLS";
    if (parts.order)
      inner += " ORDER BY " + g.expressions(*parts.order, "expressions", true);
    if (n.has("limit"))
      inner += " LIMIT " + g.sql(n, "limit");
    return std::string(name) + "(" + inner + ")";
  };
  d->on(Kind::GroupConcat,
        [aggregate](Generator& g, const Node& n) { return aggregate(g, n, "STRING_AGG"); });
  d->on(Kind::ArrayAgg,
        [aggregate](Generator& g, const Node& n) { return aggregate(g, n, "ARRAY_AGG"); });
  for (auto [kind, clause] :
       {std::pair{Kind::IgnoreNulls, "IGNORE NULLS"}, {Kind::RespectNulls, "RESPECT NULLS"}}) {
    const char* c = clause;
    d->on(kind, [c](Generator& g, const Node& n) {
      NodePtr inner = n.this_();
      bool window = false;
      if (inner)
        nulls_clause(*inner, &window);
      if (window)
        return nulls_inside(g, n, c);
      if (inner && inner->is_any(Kind::ArrayAgg, Kind::GroupConcat))
        return g.sql(n, "this"); // the call prints the clause in its place
      return g.sql(n, "this");
    });
  }
  // BigQuery writes the array functions as subqueries over the array's elements, where
  // UNNEST(NULL) gives no row: the array is read once, in a one-row subquery, and a NULL array
  // answers NULL as DuckDB's list functions do.
  auto of_array = [](Generator& g, const Node& n, const std::string& body) {
    return "(SELECT IF(_tv_a IS NULL, NULL, " + body + ") FROM (SELECT " + g.sql(n, "this") +
           " AS _tv_a))";
  };
  // A NULL element is found nowhere: the answer is NULL, as for a NULL array.
  d->on(Kind::ArrayContains, [](Generator& g, const Node& n) {
    return "(SELECT IF(_tv_a IS NULL OR _tv_e IS NULL, NULL, EXISTS(SELECT 1 FROM UNNEST(_tv_a) "
           "AS _col WHERE _col = _tv_e)) FROM (SELECT " +
           g.sql(n, "this") + " AS _tv_a, " + g.sql(n, "expression") + " AS _tv_e))";
  });
  // Higher-order array functions become subqueries over UNNEST that keep the elements' order:
  // the lambda's parameter is the element, a second one its position from 1.
  auto elements = [](Generator& g, const Node& n, const char* what) {
    NodePtr lam = n.expression();
    const std::size_t arity =
        lam && lam->kind() == Kind::Lambda && lam->this_() ? lam->expressions().size() : 0;
    if (arity != 1 && arity != 2)
      refuse(g, std::string(what) + " without a lambda of one or two parameters");
    const std::string x = g.sql(*to_identifier(lam->expressions()[0]->name()));
    if (arity == 1)
      return "UNNEST(_tv_a) AS " + x + " WITH OFFSET AS _tv_o";
    const std::string i = g.sql(*to_identifier(lam->expressions()[1]->name()));
    return "(SELECT " + x + ", _tv_o + 1 AS " + i + ", _tv_o FROM UNNEST(_tv_a) AS " + x +
           " WITH OFFSET AS _tv_o)";
  };
  d->on(Kind::ArrayFilter, [of_array, elements](Generator& g, const Node& n) {
    const std::string from = elements(g, n, "an array filter");
    const std::string x = g.sql(*to_identifier(n.expression()->expressions()[0]->name()));
    return of_array(g, n,
                    "ARRAY(SELECT " + x + " FROM " + from + " WHERE " +
                        g.sql(*n.expression()->this_()) + " ORDER BY _tv_o)");
  });
  d->on(Kind::Transform, [of_array, elements](Generator& g, const Node& n) {
    const std::string from = elements(g, n, "an array transform");
    return of_array(g, n,
                    "ARRAY(SELECT " + g.sql(*n.expression()->this_()) + " FROM " + from +
                        " ORDER BY _tv_o)");
  });
  // An UNNEST with a named element column is written `UNNEST(x) AS v`, which names the element v
  // and no range variable: a column the tree qualifies with another name of the alias (t.v of
  // `UNNEST(x) AS t(v)`) is written as the element's name alone.
  d->on(Kind::Column, [](Generator& g, const Node& n) {
    const std::string table = n.text("table");
    if (table.empty() || n.has("db") || n.has("catalog"))
      return g.inherited(n);
    const std::string name = upper(n.name());
    auto element_of = [&](const NodePtr& source) {
      if (!source || source->kind() != Kind::Unnest ||
          (source->flag("ordinality") && source->has("offset")))
        return false;
      NodePtr a = source->node("alias");
      // Under `AS v(v)` the qualifier is the element itself (v.f reads its field f).
      return a && a->kind() == Kind::TableAlias && a->this_() && !a->list("columns").empty() &&
             upper(a->this_()->name()) == upper(table) &&
             upper(a->list("columns").front()->name()) == name && name != upper(table);
    };
    for (NodePtr p = n.parent(); p; p = p->parent()) {
      if (p->kind() != Kind::Select)
        continue;
      bool found = false;
      if (NodePtr from = p->node("from_"))
        found = element_of(from->this_());
      for (const NodePtr& j : p->list("joins"))
        found = found || element_of(j->this_());
      if (found)
        return g.sql(n, "this");
      // The nearest SELECT that has a source of the qualifier's name decides.
      auto named = [&](const NodePtr& src) {
        return src && upper(src->alias_or_name()) == upper(table);
      };
      bool shadowed = false;
      if (NodePtr from = p->node("from_"))
        shadowed = named(from->this_());
      for (const NodePtr& j : p->list("joins"))
        shadowed = shadowed || named(j->this_());
      if (shadowed)
        break;
    }
    return g.inherited(n);
  });
  d->on(Kind::Unnest, [](Generator& g, const Node& n) {
    std::string out = g.func("UNNEST", n.expressions());
    NodePtr a = n.node("alias");
    // bigquery names the element column directly: UNNEST(x) AS v.
    std::string name;
    if (a)
      name = a->list("columns").empty() ? g.sql(*a, "this") : g.sql(*a->list("columns").front());
    if (n.flag("ordinality") && n.has("offset")) {
      // Positions from 1: the offset plus one, in a derived table of the alias' name.
      const NodeList& cols = a ? a->list("columns") : NodeList{};
      if (n.expressions().size() != 1 || cols.size() != 2)
        refuse(g, "UNNEST WITH ORDINALITY without names for its columns");
      std::string v = g.sql(*cols[0]), p = g.sql(*cols[1]);
      return "(SELECT " + v + ", " + p + " + 1 AS " + p + " FROM " + out + " AS " + v +
             " WITH OFFSET AS " + p + ") AS " + g.sql(*a, "this");
    }
    if (!name.empty())
      out += " AS " + name;
    if (n.has("offset")) {
      out += " WITH OFFSET";
      if (auto o = n.node("offset"))
        out += " AS " + g.sql(*o);
    }
    return out;
  });
  // BigQuery has no VALUES table: a named one is the array of its rows as structs, unnested.
  d->on(Kind::Values, [](Generator& g, const Node& n) {
    NodePtr a = n.node("alias");
    if (!a || a->list("columns").empty())
      return g.inherited(n);
    const NodeList& cols = a->list("columns");
    std::string rows;
    for (const NodePtr& r : n.expressions()) {
      NodeList values = r->kind() == Kind::Tuple ? r->expressions() : NodeList{r};
      if (values.size() != cols.size())
        refuse(g, "a VALUES row of another width than its column names");
      std::string row;
      for (std::size_t i = 0; i < values.size(); ++i)
        row += (i ? ", " : "") + g.sql(*values[i]) + " AS " + g.sql(*cols[i]);
      rows += (rows.empty() ? "" : ", ") + ("STRUCT(" + row + ")");
    }
    return "UNNEST([" + rows + "]) AS " + g.sql(*a, "this");
  });
  d->on(Kind::In, [](Generator& g, const Node& n) {
    if (!n.has("unnest"))
      return g.inherited(n);
    return g.sql(n, "this") + " IN " + g.sql(n, "unnest");
  });
  d->on(Kind::CurrentTimestamp,
        [](Generator& g, const Node& n) { return g.func("CURRENT_TIMESTAMP", {n.this_().get()}); });
  d->on(Kind::CurrentDate,
        [](Generator& g, const Node& n) { return g.func("CURRENT_DATE", {n.this_().get()}); });
  return d;
}

} // namespace sqltree::dialects
