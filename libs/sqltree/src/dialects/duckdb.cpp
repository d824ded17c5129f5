// The duckdb dialect.
#include "common.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <functional>
#include <regex>

namespace sqltree::dialects {

// The words DuckDB reserves: a name spelt as one is quoted.
const char* const kDuckdbReserved[] = {
    "ALL",          "ANALYSE",     "ANALYZE", "AND",       "ANY",        "ARRAY",      "AS",
    "ASC",          "ASYMMETRIC",  "BOTH",    "CASE",      "CAST",       "CHECK",      "COLLATE",
    "COLUMN",       "CONSTRAINT",  "CREATE",  "DEFAULT",   "DEFERRABLE", "DESC",       "DESCRIBE",
    "DISTINCT",     "DO",          "ELSE",    "END",       "EXCEPT",     "FALSE",      "FETCH",
    "FOR",          "FOREIGN",     "FROM",    "GROUP",     "HAVING",     "IN",         "INITIALLY",
    "INTERSECT",    "INTO",        "LAMBDA",  "LATERAL",   "LEADING",    "LIMIT",      "NOT",
    "NULL",         "OFFSET",      "ON",      "ONLY",      "OR",         "ORDER",      "PIVOT",
    "PIVOT_LONGER", "PIVOT_WIDER", "PLACING", "PRIMARY",   "QUALIFY",    "REFERENCES", "RETURNING",
    "SELECT",       "SHOW",        "SOME",    "SUMMARIZE", "SYMMETRIC",  "TABLE",      "THEN",
    "TO",           "TRAILING",    "TRUE",    "UNION",     "UNIQUE",     "UNPIVOT",    "USING",
    "VARIADIC",     "WHEN",        "WHERE",   "WINDOW",    "WITH",
};

namespace {

// The arguments of a rendering that reads them several times: a short text of its own as it
// stands, any other one a field of a struct bound once to the lambda parameter `var`.
struct BoundArgs {
  std::vector<std::string> use; // the text that reads each argument
  std::string fields;           // the struct's fields, "" when nothing is bound
  std::string var;
  // `body` over the arguments' texts, in the lambda where any argument is bound.
  std::string wrap(const std::string& body) const {
    if (fields.empty())
      return body;
    return "LIST_TRANSFORM([{" + fields + "}], " + var + " -> " + body + ")[1]";
  }
};

BoundArgs bound_args(Generator& g, const NodeList& args, const char* var) {
  BoundArgs b{{}, {}, var};
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (is_leaf_value(args[i])) {
      b.use.push_back(g.sql(*args[i]));
      continue;
    }
    const std::string field = "a" + std::to_string(i);
    b.fields += (b.fields.empty() ? "" : ", ") + g.quote_string(field) + ": " + g.sql(*args[i]);
    b.use.push_back(b.var + "." + field);
  }
  return b;
}

// The cast of the JSON `j` (a name bound once) to `to` where the cast reads the value the JSON
// holds (a string's text, NULL for null, a number to an integer rounded) and refuses an object or
// an array for a scalar type; DuckDB's own cast reads the JSON's text instead. A row reads an
// object's members by their names, whatever their case, a missing one as NULL, and an array's
// elements by position, as many as the row has fields; a list reads each element so; `depth`
// names the lambdas of nested fields and elements apart. nullopt for a type of no such reading
// here.
std::optional<std::string> json_value_cast_body(Generator& g, const std::string& j,
                                                const NodePtr& to, int depth) {
  const std::string type = g.sql(*to);
  // The type's text inside the messages' literals: a quote in a field's name is doubled.
  std::string shown;
  for (char c : type)
    shown += c == '\'' ? std::string("''") : std::string(1, c);
  const std::string refused =
      "ERROR('Cannot cast a JSON ' || LOWER(JSON_TYPE(" + j + ")) || ' to " + shown + "')";
  // A list reads each element so.
  if (to->is_type({"ARRAY"}) && to->expressions().size() == 1 && to->expressions().front()) {
    const std::string var = "_tv_je" + std::to_string(depth);
    const auto element = json_value_cast_body(g, var, to->expressions().front(), depth + 1);
    if (!element)
      return std::nullopt;
    const std::string kind = "JSON_TYPE(" + j + ")";
    return "CASE WHEN " + j + " IS NULL OR " + kind + " = 'NULL' THEN NULL WHEN " + kind +
           " = 'ARRAY' THEN LIST_TRANSFORM(CAST(" + j + " AS JSON[]), " + var + " -> " + *element +
           ") ELSE " + refused + " END";
  }
  if (to->is_type({"STRUCT"})) {
    if (to->expressions().empty())
      return std::nullopt;
    const std::string var = "_tv_jf" + std::to_string(depth);
    // Each field is written once, read from an object or from an array alike.
    const std::string kind = "JSON_TYPE(" + j + ")";
    std::string fields;
    std::size_t position = 0;
    for (const NodePtr& f : to->expressions()) {
      if (!f || f->kind() != Kind::ColumnDef || !f->node("kind") || !f->this_())
        return std::nullopt;
      const auto field = json_value_cast_body(g, var, f->node("kind"), depth + 1);
      if (!field)
        return std::nullopt;
      const std::string name = g.quote_string(f->this_()->name());
      const std::string member =
          "CASE " + kind + " WHEN 'OBJECT' THEN LIST_FILTER(MAP_ENTRIES(CAST(" + j +
          " AS MAP(TEXT, JSON))), _tv_kv -> LOWER(_tv_kv.key) = LOWER(" + name +
          "))[1].value ELSE JSON_EXTRACT(" + j + ", " + std::to_string(position++) + ") END";
      fields += (fields.empty() ? "" : ", ") + name + ": LIST_TRANSFORM([" + member + "], " + var +
                " -> " + *field + ")[1]";
    }
    const std::string length = "JSON_ARRAY_LENGTH(" + j + ")";
    return "CASE WHEN " + j + " IS NULL OR " + kind + " = 'NULL' THEN NULL WHEN " + kind +
           " = 'OBJECT' OR (" + kind + " = 'ARRAY' AND " + length + " = " +
           std::to_string(position) + ") THEN {" + fields + "} WHEN " + kind +
           " = 'ARRAY' THEN ERROR('Cannot cast a JSON array of ' || " + length +
           " || ' elements to " + shown + "') ELSE " + refused + " END";
  }
  // A member or element of JSON is the JSON value, a JSON null a NULL, as for any other type.
  if (to->is_type({"JSON"}) && depth > 0)
    return "CASE WHEN JSON_TYPE(" + j + ") = 'NULL' THEN NULL ELSE " + j + " END";
  const bool text = to->is_type({"VARCHAR", "TEXT"});
  const bool integer = to->is_type({"BIGINT", "INT", "INTEGER", "SMALLINT", "TINYINT"});
  const bool number = integer || to->is_type({"DOUBLE", "REAL", "FLOAT"});
  if (!text && !number && !to->is_type({"BOOLEAN"}))
    return std::nullopt;
  std::string body = "CASE JSON_TYPE(" + j + ") WHEN 'NULL' THEN NULL WHEN 'OBJECT' THEN " +
                     refused + " WHEN 'ARRAY' THEN " + refused + " WHEN 'VARCHAR' THEN ";
  // A string reads as its own text, then as a value of the type like any text; an integer's
  // text is digits only (DuckDB's own cast would round a fraction and skip spaces).
  const std::string string = "(" + j + " ->> '$')";
  if (text)
    body += string;
  else if (integer)
    body += "CASE WHEN REGEXP_FULL_MATCH(" + string + ", '[+-]?[0-9]+') THEN CAST(" + string +
            " AS " + type + ") ELSE ERROR('Cannot cast a JSON string to " + shown + "') END";
  else
    body += "CAST(" + string + " AS " + type + ")";
  // A fraction reaches a text in a double's digits, and an integer rounded half away from zero
  // (DuckDB's own cast rounds half to even).
  if (text)
    body += " WHEN 'DOUBLE' THEN CAST(CAST(" + j + " AS DOUBLE) AS " + type + ")";
  if (integer)
    body += " WHEN 'DOUBLE' THEN CAST(ROUND(CAST(" + j + " AS DOUBLE)) AS " + type + ")";
  return body + " ELSE CAST(" + j + " AS " + type + ") END";
}

// A cast of a parsed JSON that reads the value the JSON holds (json_value_cast_body). A row of a
// field of no such reading is refused: DuckDB's own reading would take the fields by position
// from no row at all.
std::optional<std::string> json_value_cast(Generator& g, const Node& n) {
  const NodePtr parsed = n.this_();
  const NodePtr to = n.node("to");
  if (!parsed || !to || parsed->kind() != Kind::ParseJSON || !parsed->flag("value_casts"))
    return std::nullopt;
  const BoundArgs b = bound_args(g, {parsed}, "_tv_json");
  const auto body = json_value_cast_body(g, b.use[0], to, 0);
  if (!body && to->is_type({"STRUCT"}))
    refuse(g, "a cast of a parsed JSON to " + g.sql(*to));
  return body ? std::optional(b.wrap(*body)) : std::nullopt;
}

// A cast of a value that may be a text to an integer type, where a text must be digits with an
// optional sign between blanks (characters up to the space), as trino reads it: DuckDB's own cast
// also rounds a fraction and reads exponents, hexadecimal digits and digit separators. Such a
// text stops the query, or gives NULL for a TRY_CAST.
std::string digits_only_cast(Generator& g, const Node& n) {
  const BoundArgs b = bound_args(g, {n.this_()}, "_tv_int");
  const std::string& v = b.use[0];
  const NodePtr to = n.node("to");
  NodePtr plain = Node::make(
      n.kind(), {{"this", b.fields.empty() ? n.this_()->copy() : column("a0", "_tv_int")},
                 {"to", to->copy()}});
  const std::string text = "CAST(" + v + " AS TEXT)";
  const std::string refused = n.kind() == Kind::TryCast ? "NULL"
                                                        : "ERROR('Cannot cast ''' || " + text +
                                                              " || ''' to " + g.sql(*to) + "')";
  return b.wrap("CASE WHEN TYPEOF(" + v + ") = 'VARCHAR' AND NOT REGEXP_FULL_MATCH(" + text +
                ", '[\\x00-\\x20]*[+-]?[0-9]+[\\x00-\\x20]*') THEN " + refused + " ELSE " +
                g.sql(*plain) + " END");
}

// A cast of a text to a timestamp, where the text must be in SQL's form, as trino reads it: a day
// and a time apart by a blank, not a T, which DuckDB's own cast reads too. Such a text stops the
// query, or gives NULL for a TRY_CAST.
std::string sql_datetime_text_cast(Generator& g, const Node& n) {
  const NodePtr to = n.node("to");
  const std::string pattern = "^\\s*[-+]?[0-9]{4,}-[0-9]{1,2}-[0-9]{1,2}T";
  const auto cast_of = [&](NodePtr value) {
    return Node::make(n.kind(), {{"this", std::move(value)}, {"to", to->copy()}});
  };
  const bool try_cast = n.kind() == Kind::TryCast;
  // A written text is read when the SQL is written.
  if (n.this_()->is_string()) {
    const std::string written = n.this_()->text("this");
    if (!std::regex_search(written, std::regex(pattern)))
      return g.sql(*cast_of(n.this_()->copy()));
    return try_cast ? "CAST(NULL AS " + g.sql(*to) + ")"
                    : "ERROR('Value cannot be cast: ' || " + g.sql(*n.this_()) + ")";
  }
  const BoundArgs b = bound_args(g, {n.this_()}, "_tv_dt");
  const std::string& v = b.use[0];
  const NodePtr plain = cast_of(b.fields.empty() ? n.this_()->copy() : column("a0", "_tv_dt"));
  const std::string text = "CAST(" + v + " AS TEXT)";
  const std::string refused = try_cast ? "NULL" : "ERROR('Value cannot be cast: ' || " + text + ")";
  return b.wrap("CASE WHEN TYPEOF(" + v + ") = 'VARCHAR' AND REGEXP_MATCHES(" + text + ", '" +
                pattern + "') THEN " + refused + " ELSE " + g.sql(*plain) + " END");
}

// SLICE(a, start, length) as trino computes it: from the position `start` (counted from the end
// when negative) over `length` positions at most; an empty array where the start falls outside
// the array; an error for a start of 0 or a negative length; NULL for any NULL argument.
std::string trino_slice_sql(Generator& g, const NodeList& args) {
  const BoundArgs b = bound_args(g, args, "_tv_slice");
  const std::string &a = b.use[0], &s = b.use[1], &n = b.use[2];
  const std::string size = "LENGTH(" + a + ")";
  const std::string from = "CASE WHEN " + s + " > 0 THEN " + s + " WHEN " + size + " + " + s +
                           " < 0 THEN " + size + " + 1 ELSE " + size + " + " + s + " + 1 END";
  return b.wrap("CASE WHEN " + a + " IS NULL OR " + s + " IS NULL OR " + n +
                " IS NULL THEN NULL WHEN " + s + " = 0 THEN ERROR(" +
                g.quote_string("SLICE: array indices start at 1") + ") WHEN " + n +
                " < 0 THEN ERROR(" + g.quote_string("SLICE: length must not be negative") +
                ") ELSE ARRAY_SLICE(" + a + ", " + from + ", " + from + " + LEAST(" + n + ", " +
                size + ") - 1) END");
}

// CONCAT_WS(separator, array) and ARRAY_JOIN(array, separator [, replacement]) as trino computes
// them: the elements as text joined by the separator, the NULL ones left out (or replaced),
// '' where there are none; NULL for a NULL array, separator or replacement. The array, the
// elements joined and a computed separator or replacement are each bound once.
std::string trino_join_sql(Generator& g, const NodePtr& array, const NodePtr& separator,
                           const NodePtr& replacement) {
  NodeList args{array, separator};
  if (replacement)
    args.push_back(replacement);
  BoundArgs b = bound_args(g, args, "_tv_join");
  if (b.fields.empty()) // the array is a name: the elements are computed from it all the same
    b.fields = g.quote_string("a0") + ": " + b.use[0], b.use[0] = "_tv_join.a0";
  const std::string &a = b.use[0], &s = b.use[1];
  const std::string elements =
      replacement
          ? "LIST_TRANSFORM(" + a + ", _tv_e -> COALESCE(CAST(_tv_e AS TEXT), " + b.use[2] + "))"
          : "LIST_TRANSFORM(LIST_FILTER(" + a +
                ", _tv_e -> NOT _tv_e IS NULL), _tv_e -> CAST(_tv_e AS TEXT))";
  std::string unknown = a + " IS NULL OR " + s + " IS NULL";
  if (replacement)
    unknown += " OR " + b.use[2] + " IS NULL";
  return b.wrap("CASE WHEN " + unknown + " THEN NULL ELSE LIST_TRANSFORM([" + elements +
                "], _tv_kept -> CASE WHEN LENGTH(_tv_kept) = 0 THEN '' ELSE LIST_REDUCE(_tv_kept, "
                "(_tv_x, _tv_y) -> _tv_x || " +
                s + " || _tv_y) END)[1] END");
}

// ARRAY_REMOVE(array, element) as trino computes it: the elements that are not the element,
// the NULL ones kept; NULL for a NULL array or element.
std::string trino_array_remove_sql(Generator& g, const NodeList& args) {
  const BoundArgs b = bound_args(g, {args[1]}, "_tv_remove");
  const std::string& e = b.use[0];
  return b.wrap("CASE WHEN " + e + " IS NULL THEN NULL ELSE LIST_FILTER(" + g.sql(*args[0]) +
                ", _tv_v -> _tv_v IS DISTINCT FROM " + e + ") END");
}

// TO_BASE(n, radix) as trino computes it: the digits in lower case, a '-' before those of the
// magnitude of a negative number (the smallest BIGINT included, whose magnitude is no BIGINT:
// its quotient by the radix and its last digit); a radix outside 2 to 36 stops the query.
// DuckDB's own call takes the radix as an INTEGER and refuses a negative number.
std::string trino_to_base_sql(Generator& g, const NodeList& args) {
  const BoundArgs b = bound_args(g, args, "_tv_base");
  const std::string &n = b.use[0], r = "CAST(" + b.use[1] + " AS INT)";
  const auto digits = [&](const std::string& x) { return "TO_BASE(" + x + ", " + r + ")"; };
  return b.wrap("CASE WHEN " + n + " >= 0 THEN LOWER(" + digits(n) + ") WHEN " + n + " > -" + r +
                " OR " + r + " < 2 THEN '-' || LOWER(" + digits("-" + n) + ") ELSE '-' || LOWER(" +
                digits("-(" + n + " // " + r + ")") + " || " + digits("-(" + n + " % " + r + ")") +
                ") END");
}

// Marks the subscripts of `element` in `body` (the lambda parameter that stands for a row), up to
// a lambda of its own that names `element` again.
void mark_row_element_subscripts(const NodePtr& body, const std::string& element) {
  std::vector<NodePtr> stack = {body};
  while (!stack.empty()) {
    const NodePtr node = stack.back();
    stack.pop_back();
    if (!node)
      continue;
    if (node->kind() == Kind::Lambda) {
      const NodeList& params = node->expressions();
      if (std::any_of(params.begin(), params.end(),
                      [&](const NodePtr& p) { return p && p->name() == element; }))
        continue;
    }
    if (node->kind() == Kind::Bracket)
      if (const NodePtr row = node->this_();
          row && row->name() == element &&
          (row->kind() == Kind::Identifier || (row->kind() == Kind::Column && !row->has("table"))))
        node->set("row_element", true);
    node->for_each_child([&](const NodePtr& child) { stack.push_back(child); });
  }
}

// Marks the subscripts by a written position of a column that a step of the query defines as a
// row, over the whole statement `root` before it is written: rewritten nodes (an IF written as a
// CASE) lose the query around them, where the column's definition is looked for.
void mark_defined_row_subscripts(const Node& root) {
  std::vector<NodePtr> stack;
  root.for_each_child([&](const NodePtr& child) { stack.push_back(child); });
  while (!stack.empty()) {
    const NodePtr node = stack.back();
    stack.pop_back();
    if (!node)
      continue;
    if (node->kind() == Kind::Bracket && node->expressions().size() == 1 &&
        node->expressions().front() && node->expressions().front()->kind() == Kind::Literal &&
        node->expressions().front()->is_int())
      if (const NodePtr row = node->this_();
          row && row->kind() == Kind::Column && defined_struct(*row))
        node->set("row_element", true);
    node->for_each_child([&](const NodePtr& child) { stack.push_back(child); });
  }
}

// UNNEST(a, b, ...) [WITH ORDINALITY] AS t(...) of a dialect that spreads rows: the arrays side by
// side, the shorter ones padded with NULL, each array's rows spread into their fields where the
// alias names more columns than there are arrays (and the position, counted from 1). Each array
// is computed once, in a derived table; DuckDB reads the outer columns in it as a lateral join.
std::string zipped_unnest_sql(Generator& g, const Node& n) {
  const NodeList& arrays = n.expressions();
  NodePtr alias = n.node("alias");
  const std::size_t columns = alias ? alias->list("columns").size() : 0;
  const std::size_t plain = arrays.size() + (n.flag("ordinality") ? 1 : 0);
  if (columns < plain)
    refuse(g, "UNNEST of several arrays without a name for each column");
  const bool spread = columns > plain;
  std::string values, sources, lengths;
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const std::string name = "_tv_u" + std::to_string(i);
    // An array of arrays is not spread: DuckDB would spread its arrays with the rows.
    if (spread && arrays[i]->kind() == Kind::Cast && arrays[i]->node("to") &&
        arrays[i]->node("to")->expressions().size() == 1 &&
        arrays[i]->node("to")->expressions().front()->is_type({"ARRAY", "LIST"}))
      refuse(g, "UNNEST of an array of arrays beside an array of rows");
    // An array of rows is spread beside any other: a row of one field gives its column. A column
    // of such rows shows it only where the query defines it (a CAST in an earlier step).
    const bool rows = spread || defined_struct_array(*arrays[i]);
    values +=
        std::string(i ? ", " : "") + "UNNEST(" + name + (rows ? ", max_depth := 2" : "") + ")";
    sources += std::string(i ? ", " : "") + g.sql(*arrays[i]) + " AS " + name;
    lengths += std::string(i ? ", " : "") + "LENGTH(" + name + ")";
  }
  if (n.flag("ordinality"))
    values += ", UNNEST(GENERATE_SERIES(1, GREATEST(" + lengths + ")))";
  return "(SELECT " + values + " FROM (SELECT " + sources + ")) AS " + g.sql(*alias);
}

// FROM_BASE(text, radix) as trino computes it: the digits of the radix (either case) after an
// optional sign; a text with no digit or another character, a radix outside 2 to 36 or a value
// beyond BIGINT stops the query; NULL for a NULL argument.
std::string trino_from_base_sql(Generator& g, const NodeList& args) {
  BoundArgs b = bound_args(g, args, "_tv_base");
  if (b.fields.empty()) // the digits are read from the text's field
    b.fields = g.quote_string("a0") + ": " + b.use[0], b.use[0] = "_tv_base.a0";
  const std::string &t = b.use[0], &r = b.use[1];
  const std::string sign = "(" + t + " LIKE '-%' OR " + t + " LIKE '+%')";
  const std::string digits =
      "LIST_TRANSFORM(LIST_FILTER(STR_SPLIT(CASE WHEN " + sign + " THEN SUBSTRING(" + t +
      ", 2) ELSE " + t +
      " END, ''), _tv_c -> _tv_c <> ''), _tv_c -> STRPOS('0123456789abcdefghijklmnopqrstuvwxyz', "
      "LOWER(_tv_c)) - 1)";
  const std::string value =
      "LIST_REDUCE(_tv_d, (_tv_v, _tv_i) -> _tv_v * " + r + " + _tv_i, CAST(0 AS INT128))";
  return b.wrap(
      "CASE WHEN " + t + " IS NULL OR " + r + " IS NULL THEN NULL WHEN " + r + " < 2 OR " + r +
      " > 36 THEN ERROR('FROM_BASE: radix must be between 2 and 36') ELSE LIST_TRANSFORM([" +
      digits +
      "], _tv_d -> CASE WHEN LENGTH(_tv_d) = 0 OR NOT LIST_BOOL_AND(LIST_TRANSFORM(_tv_d, _tv_i "
      "-> _tv_i BETWEEN 0 AND " +
      r + " - 1)) THEN ERROR('FROM_BASE: not a number of the radix') ELSE CAST(CASE WHEN " + t +
      " LIKE '-%' THEN -" + value + " ELSE " + value + " END AS BIGINT) END)[1] END");
}

// REDUCE_AGG as trino computes it over `values` (the LIST of its value, with the call's FILTER
// and OVER): the input function folds the values that are not NULL in turn from the initial
// state; NULL where no value is. The combine function only merges partial states.
std::string trino_reduce_agg_sql(Generator& g, const NodeList& args, const std::string& values) {
  return g.func_texts(
      "LIST_REDUCE",
      {"NULLIF(" + g.func_texts("LIST_FILTER", {values, "_tv_v -> NOT _tv_v IS NULL"}) + ", [])",
       g.sql(*args[2]), g.sql(*args[1])});
}

// The precision of a DECIMAL(P[, S]) type node; 0 for any other node.
std::int64_t decimal_precision(const NodePtr& type) {
  if (!type || type->kind() != Kind::DataType || type->text_view("this") != "DECIMAL" ||
      type->expressions().empty())
    return 0;
  const NodePtr& param = type->expressions().front();
  const NodePtr value = param ? param->this_() : nullptr;
  if (!value || value->kind() != Kind::Literal || value->is_string())
    return 0;
  const std::string text = value->text("this");
  std::int64_t precision = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), precision);
  return error == std::errc() && end == text.data() + text.size() ? precision : 0;
}

// The node under its parentheses.
NodePtr unparenthesized(NodePtr n) {
  while (n && n->kind() == Kind::Paren)
    n = n->this_();
  return n;
}

bool widening_arithmetic(const NodePtr& n) {
  return n && n->is_any(Kind::Add, Kind::Sub, Kind::Mul) && n->flag("widens");
}

// A sum, difference or product that the reading dialect computes in DECIMALs up to 38 digits,
// written so that DuckDB does too: DuckDB keeps an operation of two DECIMALs of at most 18 digits
// in 18 (stopping past them), so the first operand of each such operation is multiplied by a
// DECIMAL(19, 0) one, which keeps its value and scale and makes the operation one of 38 digits (a
// DOUBLE stays a DOUBLE). Null when the tree is too deep to walk here.
NodePtr widened_arithmetic(const NodePtr& n, int depth = 0) {
  const NodePtr op = unparenthesized(n);
  if (!widening_arithmetic(op))
    return n;
  if (depth > 256)
    return nullptr;
  NodePtr out = op->copy();
  out->set("widens", false);
  const NodePtr left = unparenthesized(op->this_());
  NodePtr wide_left;
  if (widening_arithmetic(left)) {
    wide_left = widened_arithmetic(left, depth + 1);
  } else {
    wide_left = paren(binary(Kind::Mul, paren(op->this_()),
                             cast(literal_number(std::int64_t{1}), "DECIMAL(19, 0)", "duckdb")));
  }
  NodePtr wide_right = widened_arithmetic(op->expression(), depth + 1);
  if (!wide_left || !wide_right)
    return nullptr;
  out->set("this", paren(wide_left, false));
  out->set("expression",
           wide_right == op->expression() ? op->expression()->copy() : paren(wide_right, false));
  return out;
}

bool is_trino_reduce_agg(const NodePtr& n) {
  return n && n->kind() == Kind::Anonymous && n->text("builtin_of") == "trino" &&
         upper(n->text("this")) == "REDUCE_AGG" && n->expressions().size() == 4;
}

// A trino aggregate that DuckDB computes as an aggregate of its own inside an expression: the
// aggregate and the expression around its text.
struct AggregateInside {
  NodePtr aggregate;
  std::function<std::string(const std::string&)> around;
};

std::optional<AggregateInside> trino_aggregate_inside(Generator& g, const NodePtr& n) {
  if (is_trino_reduce_agg(n)) {
    const NodeList args = n->expressions();
    return AggregateInside{
        Node::make(Kind::Anonymous,
                   {{"this", std::string("LIST")}, {"expressions", NodeList{args[0]}}}),
        [&g, args](const std::string& values) { return trino_reduce_agg_sql(g, args, values); }};
  }
  // Trino's CORR and REGR_SLOPE are NULL where the result is no finite number (a group of one
  // pair, values of one x); DuckDB's are NaN there.
  if (n && n->is_any(Kind::Corr, Kind::RegrSlope) && n->flag("finite")) {
    NodePtr plain = Node::make(n->kind(), {{"this", n->this_()}, {"expression", n->expression()}});
    return AggregateInside{plain, [](const std::string& value) {
                             return "NULLIF(" + value + ", CAST('NaN' AS DOUBLE))";
                           }};
  }
  return std::nullopt;
}

// A FILTER or OVER of such an aggregate (a FILTER under an OVER included) applies to DuckDB's
// aggregate inside the expression.
std::optional<std::string> trino_aggregate_clause_sql(Generator& g, const Node& n) {
  NodePtr wrapper = n.copy();
  Node* holder = wrapper.get();
  while (holder->this_() && holder->this_()->is_any(Kind::Filter, Kind::Window) &&
         !trino_aggregate_inside(g, holder->this_()))
    holder = holder->this_().get();
  auto inside = trino_aggregate_inside(g, holder->this_());
  if (!inside)
    return std::nullopt;
  holder->set("this", inside->aggregate);
  return inside->around(g.sql(*wrapper));
}

// LPAD and RPAD as trino computes them: NULL for a NULL argument, else an error for a length out
// of range or an empty fill (a text already as long as the length included), else DuckDB's call.
// A written length or fill that passes its check is not checked again.
std::string trino_pad_sql(Generator& g, const Node& n) {
  const NodePtr length = n.expression(), fill = n.node("fill_pattern");
  const char* name = n.flag("is_left") ? "LPAD" : "RPAD";
  const bool length_fits =
      length->kind() == Kind::Literal && length->is_int() && length->text("this").size() < 10;
  const bool fill_fits = fill->is_string() && !fill->text("this").empty();
  if (length_fits && fill_fits)
    return g.func_texts(name, {g.sql(n, "this"), g.sql(*length), g.sql(*fill)});
  const NodeList args{n.this_(), length, fill};
  const BoundArgs b = bound_args(g, args, "_tv_pad");
  std::string nulls;
  for (std::size_t i = 0; i < args.size(); ++i)
    if (!(i == 1 && length_fits) && !(i == 2 && fill->is_string()))
      nulls += (nulls.empty() ? "" : " OR ") + b.use[i] + " IS NULL";
  std::string checks = nulls.empty() ? "" : "WHEN " + nulls + " THEN NULL ";
  if (!length_fits)
    checks += "WHEN NOT " + b.use[1] +
              " BETWEEN 0 AND 2147483647 THEN ERROR('Target length must be in the range "
              "[0..2147483647]') ";
  if (!fill_fits)
    checks += "WHEN " + b.use[2] + " = '' THEN ERROR('Padding string must not be empty') ";
  const std::string call = g.func_texts(
      name, {b.use[0], length_fits ? b.use[1] : "CAST(" + b.use[1] + " AS INT)", b.use[2]});
  return b.wrap("CASE " + checks + "ELSE " + call + " END");
}

// A cast of a row to a row type as trino casts it: field by field in their order, whatever their
// names (DuckDB's cast matches the names), NULL for a NULL row. A row written out, whose fields
// have no names in DuckDB, casts by position there already.
std::optional<std::string> positional_row_cast(Generator& g, const Node& n) {
  const NodePtr row = n.this_(), to = n.node("to");
  // An array of rows casts each row so; rows written out in the array (or NULLs) cast by
  // position already.
  if (row && to && to->is_type({"ARRAY"}) && to->expressions().size() == 1) {
    const auto evident_row = [](const NodePtr& e) {
      return e && (e->is_any(Kind::Struct, Kind::Null) ||
                   (e->is_any(Kind::Cast, Kind::TryCast) && e->node("to") &&
                    e->node("to")->is_type({"STRUCT"})));
    };
    if (row->is_any(Kind::Null) ||
        (row->kind() == Kind::Array &&
         std::all_of(row->expressions().begin(), row->expressions().end(), evident_row)))
      return std::nullopt;
    NodePtr each = Node::make(
        Kind::Cast, {{"this", column("_tv_row_e")}, {"to", to->expressions().front()->copy()}});
    each->set("by_position", true);
    return g.func_texts("LIST_TRANSFORM", {g.sql(*row), "_tv_row_e -> " + g.sql(*each)});
  }
  if (!row || !to || row->kind() == Kind::Struct || row->is_any(Kind::Null) ||
      to->expressions().empty())
    return std::nullopt;
  for (const NodePtr& f : to->expressions())
    if (!f || f->kind() != Kind::ColumnDef || !f->node("kind") || !f->this_())
      return std::nullopt;
  const BoundArgs b = bound_args(g, {row}, "_tv_row");
  const NodePtr source = b.fields.empty() ? row->copy() : column("a0", "_tv_row");
  std::string fields;
  std::size_t position = 0;
  for (const NodePtr& f : to->expressions()) {
    NodePtr at = Node::make(
        Kind::Anonymous,
        {{"this", std::string("STRUCT_EXTRACT_AT")},
         {"expressions", NodeList{source->copy(), literal_number(std::to_string(++position))}}});
    NodePtr cast = Node::make(Kind::Cast, {{"this", at}, {"to", f->node("kind")->copy()}});
    // A field holding a row, or an array of rows, takes its fields by position too.
    NodePtr kind = f->node("kind");
    while (kind && kind->is_type({"ARRAY"}) && kind->expressions().size() == 1)
      kind = kind->expressions().front();
    if (kind && kind->is_type({"STRUCT"}))
      cast->set("by_position", true);
    fields +=
        (fields.empty() ? "" : ", ") + g.quote_string(f->this_()->name()) + ": " + g.sql(*cast);
  }
  return b.wrap("CASE WHEN " + b.use[0] + " IS NULL THEN NULL ELSE {" + fields + "} END");
}

// ARRAY_UNION, ARRAY_INTERSECT and ARRAY_EXCEPT as trino computes them: each element once, in
// the order of its first occurrence, a NULL element compared as any other (DuckDB's list
// functions drop NULL elements and give no order); NULL for a NULL array.
std::string trino_array_set_sql(Generator& g, const std::string& name, const NodeList& args) {
  const BoundArgs b = bound_args(g, args, "_tv_set");
  const std::string &x = b.use[0], &y = b.use[1];
  // The elements of `list` (a lambda parameter or a leaf) that come there for the first time
  // and meet `kept` of the element `_tv_e`.
  const auto first = [](const std::string& list, const std::string& kept) {
    return "LIST_FILTER(" + list + ", (_tv_e, _tv_i) -> LIST_POSITION(" + list +
           ", _tv_e) = _tv_i" + (kept.empty() ? "" : " AND " + kept) + ")";
  };
  std::string set;
  if (name == "ARRAY_UNION")
    set = "LIST_TRANSFORM([LIST_CONCAT(" + x + ", " + y + ")], _tv_all -> " + first("_tv_all", "") +
          ")[1]";
  else
    set = first(x, std::string(name == "ARRAY_EXCEPT" ? "" : "NOT ") + "LIST_POSITION(" + y +
                       ", _tv_e) IS NULL");
  return b.wrap("CASE WHEN " + x + " IS NULL OR " + y + " IS NULL THEN NULL ELSE " + set + " END");
}

// ARRAY_DISTINCT(array) as trino computes it: each element once, in the order of its first
// occurrence, a NULL element one of them (DuckDB's own LIST_DISTINCT leaves NULL out and keeps
// no order); NULL for a NULL array.
std::string trino_array_distinct_sql(Generator& g, const NodeList& args) {
  const BoundArgs b = bound_args(g, args, "_tv_dis");
  const std::string& x = b.use[0];
  return b.wrap("CASE WHEN " + x + " IS NULL THEN NULL ELSE LIST_FILTER(" + x +
                ", (_tv_e, _tv_i) -> LIST_POSITION(" + x + ", _tv_e) = _tv_i) END");
}

// NGRAMS(array, n) as trino computes it: the runs of n adjacent elements, or the whole array
// (an empty one included) as the only run where it holds no more than n; a count below 1 stops
// the query; NULL for a NULL array or count.
std::string trino_ngrams_sql(Generator& g, const NodeList& args) {
  const BoundArgs b = bound_args(g, args, "_tv_ngr");
  const std::string &a = b.use[0], &n = b.use[1];
  return b.wrap("CASE WHEN " + a + " IS NULL OR " + n + " IS NULL THEN NULL WHEN " + n +
                " < 1 THEN ERROR('N must be positive') WHEN LENGTH(" + a + ") <= " + n + " THEN [" +
                a + "] ELSE LIST_TRANSFORM(RANGE(1, LENGTH(" + a + ") - " + n + " + 2), _tv_i -> " +
                a + "[_tv_i:_tv_i + " + n + " - 1]) END");
}

// CONTAINS_SEQUENCE(array, sequence) as trino computes it: whether the elements of the sequence
// stand in a row somewhere in the array, NULL elements matched as any other (an empty sequence
// stands in any array); NULL for a NULL array.
std::string trino_contains_sequence_sql(Generator& g, const NodeList& args) {
  const BoundArgs b = bound_args(g, args, "_tv_seq");
  const std::string &a = b.use[0], &s = b.use[1];
  return b.wrap("CASE WHEN " + a + " IS NULL OR " + s + " IS NULL THEN NULL ELSE LENGTH(" + s +
                ") = 0 OR LENGTH(LIST_FILTER(RANGE(1, LENGTH(" + a + ") - LENGTH(" + s +
                ") + 2), _tv_i -> " + a + "[_tv_i:_tv_i + LENGTH(" + s +
                ") - 1] IS NOT DISTINCT FROM " + s + ")) > 0 END");
}

// An interval literal of years or months, whose repeated addition from the 31st drifts to the 29th.
bool month_step(NodePtr step) {
  while (step && (step->kind() == Kind::Paren || step->kind() == Kind::Cast))
    step = step->this_();
  if (!step || step->kind() != Kind::Interval)
    return false;
  NodePtr unit = step->node("unit");
  if (unit && unit->kind() == Kind::IntervalSpan)
    unit = unit->this_();
  const std::string name = unit ? upper(unit->name()) : "";
  return name == "YEAR" || name == "MONTH";
}

// A sequence by a step of months whose i-th element is the start plus i steps, up to the stop:
// the candidates are as many as the month boundaries between the bounds, which no whole month
// count exceeds. A step away from the stop (or of no months) stops the query.
std::string months_from_start_sql(Generator& g, const Node& n) {
  const BoundArgs b = bound_args(g, {n.node("start"), n.node("end"), n.node("step")}, "_tv_mseq");
  const std::string &s = b.use[0], &e = b.use[1], &step = b.use[2];
  return b.wrap(
      "CASE WHEN " + s + " IS NULL OR " + e + " IS NULL OR " + step +
      " IS NULL THEN NULL WHEN NOT ((" + s + " + " + step + " > " + s + " AND " + e + " >= " + s +
      ") OR (" + s + " + " + step + " < " + s + " AND " + e + " <= " + s +
      ")) THEN ERROR('sequence stop value should be greater than or equal to start value if step "
      "is greater than zero otherwise stop should be less than or equal to start') ELSE "
      "LIST_FILTER(LIST_TRANSFORM(RANGE(0, ABS(DATE_DIFF('MONTH', " +
      s + ", " + e + ")) + 1), _tv_mseq_i -> " + s + " + " + step +
      " * _tv_mseq_i), _tv_mseq_v -> CASE WHEN " + s + " <= " + e + " THEN _tv_mseq_v <= " + e +
      " ELSE _tv_mseq_v >= " + e + " END) END");
}

// A number written out that is greater than 0, inside any function's domain but ASIN's and ACOS's.
bool positive_number(const NodePtr& v) {
  if (!v || v->kind() != Kind::Literal || !v->is_number())
    return false;
  const std::string t = v->text("this");
  return !t.empty() && t[0] != '-' && t.find_first_of("123456789") != std::string::npos &&
         t.find_first_of("eE") == std::string::npos;
}

// A DOUBLE function read with trino's answers out of its domain (NaN, -Infinity for a logarithm
// of 0), where DuckDB's own call stops the query: `call` of the argument's text.
std::string ieee_call_sql(Generator& g, const Node& n, const std::string& call_name) {
  if (positive_number(n.this_()) && n.kind() != Kind::Asin && n.kind() != Kind::Acos)
    return call_name + "(" + g.sql(n, "this") + ")";
  const BoundArgs b = bound_args(g, {n.this_()}, "_tv_ieee");
  const std::string& x = b.use[0];
  const std::string nan = "CAST('NaN' AS DOUBLE)";
  const std::string call = call_name + "(" + x + ")";
  if (n.kind() == Kind::Sqrt)
    return b.wrap("CASE WHEN " + x + " < 0 THEN " + nan + " ELSE " + call + " END");
  if (n.kind() == Kind::Asin || n.kind() == Kind::Acos)
    return b.wrap("CASE WHEN " + x + " < -1 OR " + x + " > 1 THEN " + nan + " ELSE " + call +
                  " END");
  // DuckDB's LN takes NaN for a negative number.
  return b.wrap("CASE WHEN " + x + " < 0 OR ISNAN(" + x + ") THEN " + nan + " WHEN " + x +
                " = 0 THEN CAST('-Infinity' AS DOUBLE) ELSE " + call + " END");
}

// A call of trino's own function `name` (of two arguments), through parentheses.
const Node* trino_zone_call(const NodePtr& n, std::string_view name) {
  const Node* at = n.get();
  while (at && at->kind() == Kind::Paren && at->this_())
    at = at->this_().get();
  if (!at || at->kind() != Kind::Anonymous || at->text("builtin_of") != "trino" ||
      upper(at->text("this")) != name || at->expressions().size() != 2)
    return nullptr;
  return at;
}

// The instant (a TIMESTAMPTZ) of trino's zoned timestamp `x`, whose zone DuckDB's value does not
// hold: WITH_TIMEZONE(t, zone) reads the wall time t in the zone, AT_TIMEZONE keeps the instant;
// any other value must be zoned already (trino would read a naive one in the session's zone,
// which is not known here).
std::string trino_instant_sql(Generator& g, const NodePtr& x) {
  if (const Node* with = trino_zone_call(x, "WITH_TIMEZONE")) {
    // A wall time the clocks show twice is its first reading, as trino reads it (DuckDB's own
    // reading takes the second): the wall time less the zone's offset a day before and a day
    // after DuckDB's instant, the first that reads back as the wall time, else (an hour the
    // clocks skip) DuckDB's own.
    const BoundArgs b = bound_args(g, with->expressions(), "_tv_wz");
    const std::string w = "CAST(" + b.use[0] + " AS TIMESTAMP)", z = b.use[1];
    const std::string own = "((" + w + " AT TIME ZONE " + z + ") AT TIME ZONE 'UTC')";
    const auto candidate = [&](const char* step) {
      const std::string moved = "(_tv_wu " + std::string(step) + " INTERVAL '1' DAY)";
      return "(" + w + " - ((" + moved + " AT TIME ZONE 'UTC') AT TIME ZONE " + z + " - " + moved +
             "))";
    };
    const auto reads_back = [&](const std::string& c) {
      return "(" + c + " AT TIME ZONE 'UTC') AT TIME ZONE " + z + " = " + w;
    };
    const std::string before = candidate("-"), after = candidate("+");
    // DuckDB's own reading is bound once, as the naive time in UTC `_tv_wu`.
    return b.wrap("(LIST_TRANSFORM([" + own + "], _tv_wu -> CASE WHEN " + reads_back(before) +
                  " THEN " + before + " WHEN " + reads_back(after) + " THEN " + after +
                  " ELSE _tv_wu END)[1] AT TIME ZONE 'UTC')");
  }
  if (const Node* at = trino_zone_call(x, "AT_TIMEZONE"))
    return trino_instant_sql(g, at->expressions()[0]);
  const BoundArgs b = bound_args(g, {x}, "_tv_zoned");
  return b.wrap("CASE WHEN TYPEOF(" + b.use[0] + ") = 'TIMESTAMP WITH TIME ZONE' THEN " + b.use[0] +
                " ELSE ERROR(" +
                g.quote_string("A naive timestamp is read in the session's time zone") + ") END");
}

// Matches a pattern whose last \Q quote runs to its end, as RE2 and Java's engines read it:
// outside a quote a backslash escapes the next character, and a quote ends at its first \E.
constexpr std::string_view kOpenQuotePattern =
    R"(^(?:[^\\]|\\[^Q]|\\Q(?:[^\\]|\\+[^\\E])*\\+E)*\\Q(?:[^\\]|\\+[^\\E])*\\*$)";

// Every match of a pattern, or one group of each, listed once: DuckDB's REGEXP_EXTRACT_ALL lists an
// empty match found after a skip twice, once with the skipped text before it and once without.
// The pattern is taken after the shortest skip, whose text tells the second apart; the text and
// the pattern are bound once. A group must be a written number.
std::string every_match_sql(Generator& g, const Node& n) {
  const NodePtr group = n.node("group");
  if (n.has("parameters") || (group && !(group->kind() == Kind::Literal && group->is_int())))
    refuse(g, "REGEXP_EXTRACT_ALL of a group that is not a written number");
  const long long asked = group ? std::stoll(group->text("this")) : 0;
  if (asked < 0)
    refuse(g, "REGEXP_EXTRACT_ALL of a negative group");
  // A pattern whose \Q quote runs to its end would quote the closing parenthesis too.
  const std::string taken = "'((?s:.*?))(' || _tv_xa.p || CASE WHEN REGEXP_FULL_MATCH(_tv_xa.p, "
                            "'" +
                            std::string(kOpenQuotePattern) + "') THEN '\\E)' ELSE ')' END";
  const auto extract = [&](long long k) {
    return "REGEXP_EXTRACT_ALL(_tv_xt.e, _tv_xt.t, " + std::to_string(k) + ")";
  };
  return "LIST_TRANSFORM([{'e': " + g.sql(n, "this") + ", 'p': " + g.sql(n, "expression") +
         "}], _tv_xa -> CASE WHEN _tv_xa.e IS NULL OR _tv_xa.p IS NULL THEN NULL ELSE "
         "LIST_TRANSFORM([{'e': _tv_xa.e, 't': " +
         taken + "}], _tv_xt -> LIST_TRANSFORM([{'g': " + extract(1) + ", 'w': " + extract(2) +
         ", 'v': " + extract(asked + 2) +
         "}], _tv_xm -> LIST_TRANSFORM(LIST_FILTER(RANGE(1, LENGTH(_tv_xm.v) + 1), _tv_xi -> "
         "_tv_xi "
         "= 1 OR _tv_xm.g[_tv_xi - 1] = '' OR _tv_xm.w[_tv_xi - 1] <> ''), _tv_xi -> "
         "_tv_xm.v[_tv_xi]))[1])[1] END)[1]";
}

// The calls of trino's own functions that DuckDB computes alike; none for the others, which
// the generic rendering refuses.
std::optional<std::string> trino_call_sql(Generator& g, const Node& n) {
  const std::string name = upper(n.text("this"));
  const NodeList& args = n.expressions();
  if (name == "SLICE" && args.size() == 3)
    return trino_slice_sql(g, args);
  if (name == "CONCAT_WS" && args.size() == 2)
    return trino_join_sql(g, args[1], args[0], nullptr);
  if (name == "FROM_BASE" && args.size() == 2)
    return trino_from_base_sql(g, args);
  if (name == "TO_BASE" && args.size() == 2)
    return trino_to_base_sql(g, args);
  if (name == "ARRAY_REMOVE" && args.size() == 2)
    return trino_array_remove_sql(g, args);
  if ((name == "ARRAY_UNION" || name == "ARRAY_INTERSECT" || name == "ARRAY_EXCEPT") &&
      args.size() == 2)
    return trino_array_set_sql(g, name, args);
  // HAMMING_DISTANCE counts the code points that differ, where DuckDB's own HAMMING compares
  // bytes; texts of different lengths stop the query.
  if (name == "HAMMING_DISTANCE" && args.size() == 2) {
    const BoundArgs b = bound_args(g, args, "_tv_ham");
    const std::string &x = b.use[0], &y = b.use[1];
    return b.wrap("CASE WHEN " + x + " IS NULL OR " + y + " IS NULL THEN NULL WHEN LENGTH(" + x +
                  ") <> LENGTH(" + y +
                  ") THEN ERROR('The input strings to hamming_distance function must have the "
                  "same length') ELSE CAST(LENGTH(LIST_FILTER(RANGE(1, LENGTH(" +
                  x + ") + 1), _tv_hi -> SUBSTRING(" + x + ", _tv_hi, 1) <> SUBSTRING(" + y +
                  ", _tv_hi, 1))) AS BIGINT) END");
  }
  if (name == "CONTAINS_SEQUENCE" && args.size() == 2)
    return trino_contains_sequence_sql(g, args);
  if (name == "ARRAY_DISTINCT" && args.size() == 1)
    return trino_array_distinct_sql(g, args);
  if (name == "NGRAMS" && args.size() == 2)
    return trino_ngrams_sql(g, args);
  // REPEAT(element, count) as trino computes it: the array of `count` elements, an error for a
  // negative count.
  if (name == "REPEAT" && args.size() == 2) {
    const BoundArgs b = bound_args(g, {args[1]}, "_tv_repeat");
    return b.wrap("CASE WHEN " + b.use[0] +
                  " < 0 THEN ERROR('count argument of repeat function must be greater than or "
                  "equal to 0') ELSE " +
                  g.func_texts("REPEAT", {"[" + g.sql(*args[0]) + "]", b.use[0]}) + " END");
  }
  if (name == "REDUCE_AGG" && args.size() == 4)
    return trino_reduce_agg_sql(g, args, g.func_texts("LIST", {g.sql(*args[0])}));
  // The IEEE infinity and not-a-number.
  if ((name == "INFINITY" || name == "NAN") && args.empty())
    return std::string(name == "NAN" ? "CAST('NaN' AS DOUBLE)" : "CAST('Infinity' AS DOUBLE)");
  if (name == "IS_FINITE" && args.size() == 1)
    return g.func_texts("ISFINITE", {g.sql(*args[0])});
  // TO_ISO8601 as trino writes it: a date as its day, a timestamp with the milliseconds of
  // trino's TIMESTAMP (the precision its casts give). The offset trino writes after a zoned
  // timestamp is not known here: such a value stops the query.
  if (name == "TO_ISO8601" && args.size() == 1) {
    // The digits of the fraction are the TIMESTAMP's precision, 3 where none is written.
    std::string fraction = ".%g";
    const NodePtr& value = args[0];
    const NodePtr to = value->is_any(Kind::Cast, Kind::TryCast) ? value->node("to") : nullptr;
    if (to && to->is_type({"TIMESTAMP"}) && to->expressions().size() == 1) {
      const NodePtr param = to->expressions().front();
      const std::string digits = param && param->this_() ? param->this_()->text("this") : "";
      if (digits == "0")
        fraction.clear();
      else if (digits == "6")
        fraction = ".%f";
      else if (digits != "3")
        refuse(g, "TO_ISO8601 of a TIMESTAMP(" + digits + ")");
    }
    const BoundArgs b = bound_args(g, args, "_tv_iso");
    const std::string& x = b.use[0];
    return b.wrap("CASE TYPEOF(" + x + ") WHEN 'DATE' THEN STRFTIME(" + x +
                  ", '%Y-%m-%d') WHEN 'TIMESTAMP WITH TIME ZONE' THEN ERROR(" +
                  g.quote_string("TO_ISO8601 of a zoned timestamp has no known offset here") +
                  ") ELSE STRFTIME(" + x + ", '%Y-%m-%dT%H:%M:%S" + fraction + "') END");
  }
  // A zoned timestamp read as its instant; AT_TIMEZONE's zone shows only in its wall time (a
  // cast to TIMESTAMP), the call alone has no form.
  if (name == "WITH_TIMEZONE" && args.size() == 2)
    return trino_instant_sql(g, n.copy());
  // BIT_COUNT(x, bits) counts the set bits of x as a `bits`-bit two's complement integer; an x
  // that width cannot hold stops the query. DuckDB's BIT_COUNT takes the value alone: the low
  // `bits` bits are the same count. A width that is no literal of 2 to 64 stays refused.
  if (name == "BIT_COUNT" && args.size() == 2 && args[1]->kind() == Kind::Literal &&
      args[1]->is_int()) {
    const std::string width_text = args[1]->text("this");
    const int bits = width_text.size() <= 2 ? std::stoi(width_text) : 0;
    if (bits >= 2 && bits <= 64) {
      const std::string value = "CAST(" + g.sql(*args[0]) + " AS BIGINT)";
      if (bits == 64)
        return "CAST(" + g.func_texts("BIT_COUNT", {value}) + " AS BIGINT)";
      const BoundArgs b = bound_args(g, {args[0]}, "_tv_bits");
      const std::string x = "CAST(" + b.use[0] + " AS BIGINT)";
      const std::uint64_t half = std::uint64_t{1} << (bits - 1);
      return b.wrap("CASE WHEN " + x + " < -" + std::to_string(half) + " OR " + x + " > " +
                    std::to_string(half - 1) + " THEN ERROR(" +
                    g.quote_string("Number must be representable with the bits specified") +
                    ") ELSE CAST(" +
                    g.func_texts("BIT_COUNT", {x + " & " + std::to_string(2 * half - 1)}) +
                    " AS BIGINT) END");
    }
  }
  // The milliseconds of trino's DAY TO SECOND interval, which holds whole milliseconds (DuckDB's
  // interval of it holds days and microseconds apart).
  if (name == "TO_MILLISECONDS" && args.size() == 1)
    return "(" + g.func_texts("EPOCH_US", {g.sql(*args[0])}) + " // 1000)";
  // The milliseconds within the second, of an instant or an interval alike (DuckDB's count those
  // of the whole minute).
  if (name == "MILLISECOND" && args.size() == 1)
    return "(" + g.func_texts("MILLISECOND", {g.sql(*args[0])}) + " % 1000)";
  // The count of each element that is not NULL: an empty map where there is none, NULL for a
  // NULL array.
  if (name == "ARRAY_HISTOGRAM" && args.size() == 1) {
    const BoundArgs b = bound_args(g, args, "_tv_histogram");
    return b.wrap("CASE WHEN " + b.use[0] + " IS NULL THEN NULL ELSE COALESCE(LIST_AGGREGATE(" +
                  b.use[0] + ", 'histogram'), MAP()) END");
  }
  if (name == "FAIL" && args.size() == 1)
    return g.func_texts("ERROR", {g.sql(*args[0])});
  // The UTF-8 bytes of a text.
  if (name == "TO_UTF8" && args.size() == 1)
    return g.func_texts("ENCODE", {g.sql(*args[0])});
  return std::nullopt;
}

// A qualified interval literal ('-1 2:03:04.5' DAY TO SECOND, '1-2' YEAR TO MONTH) as DuckDB's
// text of units, which DuckDB reads where it refuses the qualifier. The sign before the fields is
// the whole interval's: DuckDB's text gives each unit its own, so each carries it.
std::optional<std::string> qualified_interval_text(const Node& n) {
  const NodePtr value = n.this_();
  const NodePtr span = n.node("unit");
  if (!value || !value->is_string() || !span || span->kind() != Kind::IntervalSpan)
    return std::nullopt;
  static const char* const kUnits[] = {"YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};
  const auto index = [](const NodePtr& unit) -> int {
    const std::string name = unit ? upper(unit->name()) : "";
    for (int i = 0; i < 6; ++i)
      if (name == kUnits[i])
        return i;
    return -1;
  };
  const int from = index(span->this_()), to = index(span->expression());
  if (from < 0 || to <= from || (from < 2) != (to < 2))
    return std::nullopt;
  std::string text = value->text("this");
  std::string sign;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    sign = text[0] == '-' ? "-" : "";
    text.erase(0, 1);
  }
  // The fields follow the units from the first; years and months stand apart by '-', days and
  // hours by a blank, the others by ':'.
  std::vector<std::string> fields;
  std::string field;
  for (char c : text) {
    if (c == '-' || c == ' ' || c == ':') {
      const char expected = from < 2 ? '-' : fields.empty() && from == 2 ? ' ' : ':';
      if (c != expected)
        return std::nullopt;
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  fields.push_back(field);
  if (static_cast<int>(fields.size()) != to - from + 1)
    return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    const bool last = static_cast<int>(i) == to - from;
    const bool fraction_ok = last && to == 5;
    if (f.empty() ||
        f.find_first_not_of(fraction_ok ? "0123456789." : "0123456789") != std::string::npos ||
        f.front() == '.' || std::count(f.begin(), f.end(), '.') > 1)
      return std::nullopt;
    out += (out.empty() ? "" : " ") + sign + f + " " + lower(kUnits[from + i]) + "s";
  }
  return out;
}
// Whether a value is evidently a map by its node or declared type: DuckDB counts a map's entries
// with CARDINALITY, which takes no list, and a list's with ARRAY_LENGTH, which takes no map.
bool evidently_map(const Node& n) {
  const auto map_type = [](const NodePtr& t) { return t && data_type_name(*t) == "MAP"; };
  if (map_type(n.type()))
    return true;
  switch (n.kind()) {
  case Kind::Map:
  case Kind::VarMap:
    return true;
  case Kind::Cast:
  case Kind::TryCast:
    return map_type(n.node("to"));
  case Kind::Paren:
    return n.this_() && evidently_map(*n.this_());
  case Kind::Anonymous: {
    const std::string name = upper(n.text("this"));
    return name == "MAP" || name == "MAP_FROM_ENTRIES" || name == "MAP_CONCAT" ||
           name == "MAP_FILTER";
  }
  default:
    return false;
  }
}

// The casts DuckDB is written otherwise than the dialect it derives from; nothing for a cast that
// dialect writes. Kept out of the renderer: the renderer's frame is on the stack once per level of
// a chain of casts, and the temporaries of these cases (padded many times over by the sanitizers)
// would be too.
[[gnu::noinline]] std::optional<std::string> duckdb_own_cast(Generator& g, const Node& n) {
  if (auto value = json_value_cast(g, n))
    return value;
  if (n.flag("digits_only"))
    return digits_only_cast(g, n);
  if (n.flag("sql_datetime_text"))
    return sql_datetime_text_cast(g, n);
  if (n.flag("by_position"))
    if (auto cast = positional_row_cast(g, n))
      return cast;
  const NodePtr text = n.this_();
  // The wall time of trino's zoned timestamp in its zone.
  const NodePtr to = n.node("to");
  if (to && to->is_type({"TIMESTAMP"})) {
    if (const Node* with = trino_zone_call(text, "WITH_TIMEZONE")) {
      const std::string wall = "CAST(" + g.sql(*with->expressions()[0]) + " AS TIMESTAMP)";
      if (with->expressions()[1]->is_string())
        return wall;
      // No wall time in no zone.
      const BoundArgs b = bound_args(g, {with->expressions()[1]}, "_tv_zone");
      return b.wrap("CASE WHEN " + b.use[0] + " IS NULL THEN NULL ELSE " + wall + " END");
    }
    if (const Node* at = trino_zone_call(text, "AT_TIMEZONE"))
      return "(" + trino_instant_sql(g, at->expressions()[0]) + " AT TIME ZONE " +
             g.sql(*at->expressions()[1]) + ")";
  }
  // A cast of a text to bytes read as its UTF-8 bytes: DuckDB's own cast reads escapes (\xAA)
  // and refuses other characters than ASCII, so it stays only for a written text of neither.
  if (!n.flag("text_bytes"))
    return std::nullopt;
  const std::string written = text && text->is_string() ? text->text("this") : "";
  const bool plain =
      text && text->is_string() && std::all_of(written.begin(), written.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 && c != '\\';
      });
  if (plain)
    return std::nullopt;
  return g.func_texts("ENCODE", {g.sql(n, "this")});
}

} // namespace

std::shared_ptr<Dialect> make_duckdb(std::shared_ptr<const Dialect> base) {
  auto d = std::make_shared<Dialect>("duckdb", base);
  d->parser.type_aliases = {{"CHAR", "TEXT"},    {"BPCHAR", "TEXT"},   {"STRING", "TEXT"},
                            {"VARCHAR", "TEXT"}, {"NVARCHAR", "TEXT"}, {"FLOAT4", "FLOAT"},
                            {"REAL", "FLOAT"},   {"JSON", "JSON"}};
  d->parser.decimal_default = {"18", "3"};
  d->parser.text_without_length = true;
  auto& ps = d->parser;
  ps.from_first = true;
  ps.prefix_aliases = true;
  ps.lambda_keyword = true;
  ps.filter_without_where = true;
  ps.pivot_naming = "duckdb";
  ps.caret_power = true;
  ps.double_star_power = true;
  ps.double_slash_intdiv = true;
  ps.blob_text_casts = true;
  ps.comprehensions = true;
  ps.map_literals = true;
  ps.date_part_aliases = {{"DAYOFWEEK", "DOW"}, {"WEEKDAY", "DOW"}, {"DW", "DOW"},
                          {"WEEKS", "WEEK"},    {"W", "WEEK"},      {"WEEKOFYEAR", "WEEK"}};
  d->function_readers["XOR"] = [](const NodeList& a) -> NodePtr {
    return a.size() == 2 ? Node::make(Kind::BitwiseXor, {{"this", a[0]}, {"expression", a[1]}})
                         : nullptr;
  };
  d->function_readers["STRING_SPLIT"] = [](const NodeList& a) -> NodePtr {
    return a.size() == 2 ? Node::make(Kind::Split, {{"this", a[0]}, {"expression", a[1]}})
                         : nullptr;
  };
  d->function_readers["STRING_TO_ARRAY"] = d->function_readers["STRING_SPLIT"];
  // A path computed by the query (a column) is in DuckDB's own path syntax: the call stays as
  // written, where a literal path reads as a JSONPath the other dialects can write.
  for (const char* name : {"JSON_EXTRACT", "JSON_EXTRACT_STRING"}) {
    const std::string written = name;
    d->function_readers[written] = [written](const NodeList& a) -> NodePtr {
      if (a.size() != 2 || a[1]->is_string() || (a[1]->kind() == Kind::Literal && a[1]->is_int()))
        return nullptr;
      return anonymous(written, a);
    };
  }
  // list_slice(l, begin, end) keeps both ends, counted from 1.
  d->function_readers["LIST_SLICE"] = [](const NodeList& a) -> NodePtr {
    if (a.size() != 3)
      return nullptr;
    auto n = Node::make(Kind::ArraySlice, {{"this", a[0]}, {"start", a[1]}, {"end", a[2]}});
    n->set("last_kept", true);
    return n;
  };
  d->function_readers["ARRAY_SLICE"] = d->function_readers["LIST_SLICE"];
  // DATE_ADD(d, INTERVAL ...) is d plus the interval (a timestamp, as the sum is).
  d->function_readers["DATE_ADD"] = [](const NodeList& a) -> NodePtr {
    if (a.size() != 2 || a[1]->kind() != Kind::Interval)
      return nullptr;
    return Node::make(Kind::Add, {{"this", a[0]}, {"expression", a[1]}});
  };
  for (const std::string& name : duckdb_only_functions())
    ps.own_builtins.insert(name);
  d->function_readers["MAP"] = [](const NodeList& a) -> NodePtr {
    return a.empty() ? Node::make(Kind::Anonymous, {{"this", std::string("MAP")}}) : nullptr;
  };
  d->tokens.dollar_strings = true;
  d->tokens.escape_strings = true;
  d->tokens.nested_comments = true;
  d->tokens.hex_numbers = false; // 0xA is 0 named xA
  auto& s = d->settings;
  s.concat_ignores_nulls = true;
  s.substring_start_rule = "from_end";
  for (const char* w : kDuckdbReserved)
    s.reserved_words.insert(w);
  s.greatest_ignores_nulls = true;
  s.format_style = "braces"; // PRINTF is the printf notation
  d->function_readers["PRINTF"] = [](const NodeList& a) -> NodePtr {
    if (a.empty())
      return nullptr;
    return Node::make(Kind::Format, {{"this", a[0]},
                                     {"expressions", NodeList(a.begin() + 1, a.end())},
                                     {"style", std::string("duckdb_printf")}});
  };
  // A part past the last is NULL as a list element past the end is.
  // A part counted from 1 only: a part index below 1 stops the query (DuckDB's subscript would
  // count a negative one from the end).
  d->on(Kind::SplitPart, [](Generator& g, const Node& n) {
    if (!n.flag("null_beyond"))
      return g.inherited(n);
    const NodePtr index = n.node("part_index");
    const std::string parts = g.func_texts("STR_SPLIT", {g.sql(n, "this"), g.sql(n, "delimiter")});
    if (index && index->kind() == Kind::Literal && index->is_int() &&
        index->text("this").find_first_not_of('0') != std::string::npos)
      return parts + "[" + g.sql(*index) + "]";
    const BoundArgs b = bound_args(g, {index}, "_tv_part");
    return b.wrap("CASE WHEN " + b.use[0] +
                  " < 1 THEN ERROR('Index must be greater than zero') ELSE " + parts + "[" +
                  b.use[0] + "] END");
  });
  d->on(Kind::RegexpSplit, [](Generator& g, const Node& n) {
    const NodePtr pattern = n.expression();
    if (!n.flag("null_pattern_null") || !pattern || pattern->is_string())
      return g.inherited(n);
    NodePtr plain = n.copy();
    plain->set("null_pattern_null", false);
    const BoundArgs b = bound_args(g, {pattern}, "_tv_split");
    if (!b.fields.empty())
      plain->set("expression", column("a0", "_tv_split"));
    return b.wrap("CASE WHEN " + b.use[0] + " IS NULL THEN NULL ELSE " + g.sql(*plain) + " END");
  });
  d->on(Kind::JSONArrayLength, [](Generator& g, const Node& n) {
    if (!n.flag("arrays_only") || n.has("expression"))
      return g.inherited(n);
    const BoundArgs b = bound_args(g, {n.this_()}, "_tv_json");
    const std::string& j = b.use[0];
    return b.wrap("CASE WHEN JSON_VALID(" + j + ") AND JSON_TYPE(" + j +
                  ") = 'ARRAY' THEN JSON_ARRAY_LENGTH(" + j + ") END");
  });
  d->on(Kind::Format, [](Generator& g, const Node& n) {
    std::string style = n.text("style");
    if (style != "printf" && style != "java" && style != "duckdb_printf")
      return g.inherited(n);
    NodePtr f = n.this_();
    if (style != "duckdb_printf" &&
        (!f || !f->is_string() || !printf_pattern(f->text("this"), style)))
      refuse(g, "FORMAT with this pattern");
    std::vector<std::string> args{g.sql(n, "this")};
    // BigQuery's and Trino's %s prints any value as text; DuckDB's takes text only.
    std::vector<bool> as_text;
    if (style != "duckdb_printf") {
      const std::string p = f->text("this");
      for (std::size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '%')
          continue;
        if (i + 1 < p.size() && p[i + 1] == '%') {
          ++i;
          continue;
        }
        std::size_t j = i + 1;
        while (j < p.size() && std::string_view("-+ #0123456789.'").find(p[j]) != std::string::npos)
          ++j;
        as_text.push_back(j < p.size() && p[j] == 's');
        i = j;
      }
    }
    std::size_t k = 0;
    for (const NodePtr& a : n.expressions()) {
      bool text = k < as_text.size() && as_text[k] && !a->is_string();
      args.push_back(text ? "CAST(" + g.sql(*a) + " AS VARCHAR)" : g.sql(*a));
      ++k;
    }
    return g.func_texts("PRINTF", args);
  });
  s.regexp_replace_first_only = true;
  d->function_readers["REGEXP_REPLACE"] = regexp_replace_first_reader();
  // A replacement in trino's syntax is written in RE2's: $n names group n (as many digits as name
  // a group of the pattern), a backslash takes the next character as itself, and a literal
  // backslash is doubled. One known only when the query runs is rewritten when it runs, token by
  // token.
  d->on(Kind::RegexpReplace, [](Generator& g, const Node& n) {
    const NodePtr replacement = n.has("replacement") ? n.node("replacement") : literal_string("");
    const NodePtr pattern = n.expression();
    const int groups =
        pattern && pattern->is_string() ? capturing_groups(pattern->text("this")) : -1;
    if (n.flag("java_replacement") && !replacement->is_string() &&
        replacement->kind() != Kind::Null) {
      if (groups > 9)
        refuse(g, "A replacement known only when the query runs, of a pattern of more than nine "
                  "groups");
      // $ and digits: the group of the first digit and the others as themselves where the
      // pattern has at most nine groups; of a pattern known only when the query runs the digits
      // after the first may name a group of their own, which stops the query.
      const std::string digits_after =
          groups < 0 ? "CASE WHEN LENGTH(_tv_jt) > 2 THEN ERROR('A replacement''s group followed "
                       "by a digit, of a pattern known only when the query runs') ELSE '' END"
                     : "SUBSTRING(_tv_jt, 3)";
      const std::string marker = "_tv_java_replacement";
      const NodePtr copy = n.copy();
      copy->set("replacement", column(marker));
      copy->set("java_replacement", false);
      std::string call = g.sql(*copy);
      // Each token: an escaped character (itself, a backslash doubled), $ and a digit (the
      // group), a lone $ or backslash (which Trino refuses), or other text. The replacement is
      // bound once; an empty one has no token, whose join DuckDB makes NULL.
      const std::string re2 =
          "LIST_TRANSFORM([" + g.sql(*replacement) +
          R"(], _tv_jr -> CASE WHEN _tv_jr = '' THEN '' ELSE ARRAY_TO_STRING(LIST_TRANSFORM()"
          R"(REGEXP_EXTRACT_ALL(_tv_jr, '\\[\s\S]|\$[0-9]+|\$|\\|[^\\$]+'), _tv_jt -> CASE WHEN )"
          R"(_tv_jt IN ('\', '$') THEN ERROR('Illegal group reference') WHEN )"
          R"(SUBSTRING(_tv_jt, 1, 1) = '\' THEN CASE WHEN _tv_jt = '\\' THEN _tv_jt ELSE )"
          R"(SUBSTRING(_tv_jt, 2, 1) END WHEN SUBSTRING(_tv_jt, 1, 1) = '$' THEN '\' || )"
          R"(SUBSTRING(_tv_jt, 2, 1) || )" +
          digits_after + R"( ELSE _tv_jt END), '') END)[1])";
      for (const std::string& written : {g.quote_identifier(marker), marker})
        if (const std::size_t at = call.find(written); at != std::string::npos)
          return call.replace(at, written.size(), re2);
      refuse(g, "A replacement known only when the query runs");
    }
    if (!n.flag("java_replacement") || !replacement->is_string()) {
      if (n.has("replacement"))
        return g.inherited(n);
      const NodePtr removal = n.copy();
      removal->set("replacement", replacement);
      return g.sql(*removal);
    }
    const std::string java = replacement->text("this");
    std::string re2;
    for (std::size_t i = 0; i < java.size(); ++i) {
      const char c = java[i];
      if (c == '\\') {
        if (i + 1 == java.size())
          refuse(g, "A replacement ending in a backslash");
        const char next = java[++i];
        re2 += next == '\\' ? std::string("\\\\") : std::string(1, next);
        continue;
      }
      if (c != '$') {
        re2 += c;
        continue;
      }
      if (i + 1 == java.size() || !std::isdigit(static_cast<unsigned char>(java[i + 1])))
        refuse(g, "A replacement's $ that names no numbered group");
      int number = java[++i] - '0';
      while (i + 1 < java.size() && std::isdigit(static_cast<unsigned char>(java[i + 1]))) {
        if (groups < 0)
          refuse(g, "A replacement's group followed by a digit, of a pattern known only when the "
                    "query runs");
        const int longer = number * 10 + (java[i + 1] - '0');
        if (longer > groups)
          break;
        number = longer;
        ++i;
      }
      if (number > 9)
        refuse(g, "A replacement naming a group past the ninth");
      re2 += "\\" + std::to_string(number);
    }
    const NodePtr copy = n.copy();
    copy->set("replacement", literal_string(re2));
    copy->set("java_replacement", false);
    return g.sql(*copy);
  });
  s.star_except = "EXCLUDE";
  s.star_rename = true;
  s.index_offset = 1;
  s.array_style = ArrayStyle::BRACKETS;
  s.struct_style = StructStyle::DUCKDB_BRACES;
  s.array_type_brackets = true;
  s.struct_delimiter_open = "(";
  s.struct_delimiter_close = ")";
  s.null_ordering = "nulls_are_last";
  s.identifier_case_insensitive = true;
  s.type_mapping.insert_or_assign("BINARY", "BLOB");
  s.type_mapping.insert_or_assign("VARBINARY", "BLOB");
  s.type_mapping.insert_or_assign("CHAR", "TEXT");
  s.type_mapping.insert_or_assign("NCHAR", "TEXT");
  s.type_mapping.insert_or_assign("NVARCHAR", "TEXT");
  s.type_mapping.insert_or_assign("VARCHAR", "TEXT");
  s.type_mapping.insert_or_assign("BPCHAR", "TEXT");
  s.type_mapping.insert_or_assign("FLOAT", "REAL");
  s.type_mapping.insert_or_assign("DATETIME", "TIMESTAMP");
  s.type_mapping.insert_or_assign("TIMESTAMPNTZ", "TIMESTAMP");
  s.type_mapping.insert_or_assign("TIMESTAMPLTZ", "TIMESTAMPTZ");
  s.type_mapping.insert_or_assign("JSONB", "JSON");
  s.type_mapping.insert_or_assign("UINT", "UINTEGER");
  auto& f = s.function_names;
  d->function_readers["TO_HEX"] = [](const NodeList& args) -> NodePtr {
    return args.size() == 1 ? Node::make(Kind::Hex, {{"this", args[0]}}) : nullptr;
  };
  d->on(Kind::ByteString, [](Generator& g, const Node& n) {
    return "CAST('" + escaped_bytes(n.text("this"), '\'') + "' AS BLOB)";
  });
  // DuckDB's LPAD and RPAD take the length as an INTEGER only: a length of another dialect (a
  // BIGINT there) is cast.
  // DuckDB's CHR takes an INTEGER only: a code point of another dialect (a BIGINT there) is cast,
  // which stops the query past the INTEGER range as a code point past Unicode's does.
  d->on(Kind::Chr, [](Generator& g, const Node& n) {
    const NodeList& points = n.expressions();
    if (n.has("charset") || points.size() != 1 ||
        (points[0]->kind() == Kind::Literal && points[0]->is_int()))
      return g.inherited(n);
    // The code point is written once: its text is kept, not written again by the parent.
    const std::string point = g.sql(*points[0]);
    if (points[0]->kind() == Kind::Cast && point.ends_with(" AS INT)"))
      return g.func_texts("CHR", {point});
    return g.func_texts("CHR", {"CAST(" + point + " AS INT)"});
  });
  d->on(Kind::Pad, [](Generator& g, const Node& n) {
    NodePtr length = n.expression();
    if (n.flag("checked") && length && n.node("fill_pattern"))
      return trino_pad_sql(g, n);
    if (!length || (length->kind() == Kind::Literal && length->is_int()) ||
        length->kind() == Kind::Cast)
      return g.inherited(n);
    return g.func_texts(
        n.flag("is_left") ? "LPAD" : "RPAD",
        {g.sql(n, "this"), "CAST(" + g.sql(*length) + " AS INT)", g.sql(n, "fill_pattern")});
  });
  // A split with a limit (trino's) holds at most that many parts, the last one the rest of the
  // text after the parts before it; a limit below 1 and an empty delimiter stop the query.
  d->on(Kind::Split, [](Generator& g, const Node& n) {
    if (!n.has("limit"))
      return g.inherited(n);
    const BoundArgs b = bound_args(g, {n.this_(), n.expression(), n.node("limit")}, "_tv_sp");
    const std::string &text = b.use[0], &delimiter = b.use[1], &limit = b.use[2];
    const std::string before = "ARRAY_SLICE(_tv_spp, 1, " + limit + " - 1)";
    return b.wrap("CASE WHEN " + text + " IS NULL OR " + delimiter + " IS NULL OR " + limit +
                  " IS NULL THEN NULL WHEN " + limit +
                  " < 1 THEN ERROR('Limit must be positive') WHEN " + delimiter +
                  " = '' THEN ERROR('The delimiter may not be the empty string') ELSE "
                  "LIST_TRANSFORM([STR_SPLIT(" +
                  text + ", " + delimiter + ")], _tv_spp -> CASE WHEN LENGTH(_tv_spp) <= " + limit +
                  " THEN _tv_spp ELSE " + before + " || [SUBSTRING(" + text +
                  ", CAST(COALESCE(LIST_SUM(LIST_TRANSFORM(" + before +
                  ", _tv_spx -> LENGTH(_tv_spx))), 0) + (" + limit + " - 1) * LENGTH(" + delimiter +
                  ") + 1 AS BIGINT))] END)[1] END");
  });
  d->on(Kind::IntDiv, [](Generator& g, const Node& n) {
    return g.sql(n, "this") + " // " + g.sql(n, "expression");
  });
  // DuckDB's REVERSE keeps grapheme clusters whole: a reversal of code points splits the text
  // into them and joins them again backwards.
  d->on(Kind::Reverse, [](Generator& g, const Node& n) {
    if (!n.flag("code_points"))
      return g.inherited(n);
    const NodePtr split =
        Node::make(Kind::Split, {{"this", n.this_()}, {"expression", literal_string("")}});
    return "ARRAY_TO_STRING(LIST_REVERSE(" + g.sql(*split) + "), '')";
  });
  // DuckDB's LEVENSHTEIN edits bytes: a distance of code points is the table of distances over
  // characters, one row for each character of the first text, each row from the one before;
  // list_reduce keeps its accumulator of the elements' type, so positions fold as one-element
  // lists. Each text is bound once.
  d->on(Kind::Levenshtein, [](Generator& g, const Node& n) {
    if (!n.flag("code_points") || n.has("ins_cost") || n.has("del_cost") || n.has("sub_cost") ||
        n.has("max_dist") || !n.expression())
      return g.inherited(n);
    const std::string a = "_tv_lev_a", b = "_tv_lev_b";
    const auto positions = [](const std::string& t) {
      return "LIST_TRANSFORM(RANGE(1, LENGTH(" + t + ") + 1), _tv_lev_k -> [_tv_lev_k])";
    };
    const std::string row = "_tv_lev_r", cur = "_tv_lev_c", i = "_tv_lev_i[1]", j = "_tv_lev_j[1]";
    const std::string cell = "LEAST(" + row + "[" + j + " + 1] + 1, " + cur + "[" + j + "] + 1, " +
                             row + "[" + j + "] + CASE WHEN SUBSTRING(" + a + ", " + i +
                             ", 1) = SUBSTRING(" + b + ", " + j + ", 1) THEN 0 ELSE 1 END)";
    const std::string next_row = "LIST_REDUCE(" + positions(b) + ", (" + cur +
                                 ", _tv_lev_j) -> LIST_APPEND(" + cur + ", " + cell +
                                 "), _tv_lev_i)";
    const std::string last_row = "LIST_REDUCE(" + positions(a) + ", (" + row + ", _tv_lev_i) -> " +
                                 next_row + ", RANGE(0, LENGTH(" + b + ") + 1))";
    return "LIST_TRANSFORM([" + g.sql(n, "this") + "], " + a + " -> LIST_TRANSFORM([" +
           g.sql(n, "expression") + "], " + b + " -> CASE WHEN " + a + " IS NULL OR " + b +
           " IS NULL THEN NULL ELSE " + last_row + "[LENGTH(" + b + ") + 1] END)[1])[1]";
  });
  add_duckdb_date_renderers(*d);
  d->on(Kind::Anonymous, [](Generator& g, const Node& n) {
    if (n.text("builtin_of") == "trino")
      if (auto own = trino_call_sql(g, n))
        return *own;
    return g.base_sql(n);
  });
  d->on(Kind::Comprehension, [](Generator& g, const Node& n) { return g.base_sql(n); });
  d->on(Kind::Interval, [](Generator& g, const Node& n) {
    if (const auto text = qualified_interval_text(n))
      return "INTERVAL " + g.quote_string(*text);
    // DuckDB's parser reads no sign before a bare amount (INTERVAL -1 MONTH is a syntax error):
    // a negated number is written as the quoted amount, as a positive one is.
    if (const NodePtr amount = n.this_();
        amount && amount->kind() == Kind::Neg && amount->this_() &&
        amount->this_()->kind() == Kind::Literal && !amount->this_()->is_string()) {
      const NodePtr signed_amount = n.copy();
      signed_amount->set("this", literal_string("-" + amount->this_()->text("this")));
      return g.inherited(*signed_amount);
    }
    return g.inherited(n);
  });
  // DuckDB's ARRAY_TO_STRING gives NULL for an array of no element that is not NULL and joins
  // with a comma where the separator is NULL: a join read with trino's rule keeps it.
  d->on(Kind::ArrayToString, [](Generator& g, const Node& n) {
    if (!n.flag("text_if_empty"))
      return g.inherited(n);
    return trino_join_sql(g, n.this_(), n.expression(), n.node("null"));
  });
  // DuckDB's APPROX_QUANTILE takes its fractions as REAL only (a DECIMAL literal, written alone
  // or in a list, casts to it on its own); it has no weighted form.
  d->on(Kind::ApproxQuantile, [](Generator& g, const Node& n) {
    if (n.has("weight"))
      refuse(g, "APPROX_QUANTILE with weights");
    const NodePtr q = n.node("quantile");
    const auto decimal = [](const NodePtr& v) {
      return v && v->kind() == Kind::Literal && v->is_number() &&
             v->text("this").find_first_of("eE") == std::string::npos;
    };
    const bool array = q && evidently_array(*q);
    const std::string type = array ? "REAL[]" : "REAL";
    const bool typed =
        q && q->is_any(Kind::Cast, Kind::TryCast) && q->node("to") && g.sql(*q->node("to")) == type;
    const bool plain =
        decimal(q) || (q && q->kind() == Kind::Array &&
                       std::all_of(q->expressions().begin(), q->expressions().end(), decimal));
    if (n.has("accuracy") || !q || typed || plain)
      return g.inherited(n);
    return g.func_texts("APPROX_QUANTILE",
                        {g.sql(n, "this"), "CAST(" + g.sql(*q) + " AS " + type + ")"});
  });
  for (Kind kind : {Kind::Corr, Kind::RegrSlope})
    d->on(kind, [](Generator& g, const Node& n) {
      auto inside = trino_aggregate_inside(g, n.copy());
      return inside ? inside->around(g.sql(*inside->aggregate)) : g.inherited(n);
    });
  // REDUCE(array, initial, merge [, finish]): DuckDB's LIST_REDUCE takes the lambda before the
  // initial state and has no finishing lambda, which is applied to the reduced state (NULL for a
  // NULL array, which nothing reduces).
  d->on(Kind::Reduce, [](Generator& g, const Node& n) {
    // DuckDB's own LIST_REDUCE is read with its lambda in the place of the initial state.
    const NodePtr merge = n.node("merge");
    if (!merge || merge->kind() != Kind::Lambda)
      return g.inherited(n);
    const NodePtr finish = n.node("finish");
    const bool identity = finish && finish->kind() == Kind::Lambda &&
                          finish->expressions().size() == 1 && finish->this_() &&
                          g.sql(*finish->this_()) == g.sql(*finish->expressions().front());
    // LIST_REDUCE's state has the elements' type: a state of a row folds instead through a list
    // of (state, element) rows, the initial state first, which the merge's own lambda reads.
    const NodePtr initial = n.node("initial");
    const bool row_state = initial && merge->expressions().size() == 2 && merge->this_() &&
                           (initial->kind() == Kind::Struct ||
                            (initial->is_any(Kind::Cast, Kind::TryCast) && initial->node("to") &&
                             initial->node("to")->is_type({"STRUCT"})));
    const auto reduce = [&](const std::string& array) {
      if (!row_state)
        return g.func_texts("LIST_REDUCE", {array, g.sql(n, "merge"), g.sql(n, "initial")});
      const std::string state = g.sql(*merge->expressions()[0]);
      const std::string element = g.sql(*merge->expressions()[1]);
      return "LIST_REDUCE(LIST_PREPEND({'s': " + g.sql(*initial) + ", 'x': NULL}, " +
             g.func_texts("LIST_TRANSFORM", {array, "_tv_x -> {'s': NULL, 'x': _tv_x}"}) +
             "), (_tv_acc, _tv_next) -> {'s': LIST_TRANSFORM([_tv_acc.s], " + state +
             " -> LIST_TRANSFORM([_tv_next.x], " + element + " -> " + g.sql(*merge->this_()) +
             ")[1])[1], 'x': NULL}).s";
    };
    if ((!finish || identity) && !row_state)
      return reduce(g.sql(n, "this"));
    const BoundArgs b = bound_args(g, {n.this_()}, "_tv_reduce");
    const std::string reduced = reduce(b.use[0]);
    if (!finish || identity)
      return b.wrap("CASE WHEN " + b.use[0] + " IS NULL THEN NULL ELSE " + reduced + " END");
    return b.wrap("CASE WHEN " + b.use[0] + " IS NULL THEN NULL ELSE " +
                  g.func_texts("LIST_TRANSFORM", {"[" + reduced + "]", g.sql(*finish)}) +
                  "[1] END");
  });
  d->on(Kind::Select, [](Generator& g, const Node& n) {
    if (!n.parent())
      mark_defined_row_subscripts(n);
    return g.inherited(n);
  });
  // The lambda of a TRANSFORM over an array of rows (one a step of the query defines so) takes
  // rows: its subscripts of the element by position read a field.
  d->on(Kind::Transform, [](Generator& g, const Node& n) {
    const NodePtr lambda = n.expression();
    if (lambda && lambda->kind() == Kind::Lambda && lambda->expressions().size() == 1 &&
        lambda->expressions().front() && lambda->this_() && n.this_() &&
        defined_struct_array(*n.this_()))
      mark_row_element_subscripts(lambda->this_(), lambda->expressions().front()->name());
    return g.inherited(n);
  });
  // A written position of a row's field (trino's row[2]): DuckDB subscripts by position only
  // the rows of no field names.
  d->on(Kind::Bracket, [](Generator& g, const Node& n) {
    NodePtr row = n.this_();
    while (row && row->kind() == Kind::Paren && row->this_())
      row = row->this_();
    bool evident_row = row && (row->kind() == Kind::Struct ||
                               (row->is_any(Kind::Cast, Kind::TryCast) && row->node("to") &&
                                row->node("to")->is_type({"STRUCT"})));
    // So is the element of an array of rows that a TRANSFORM's lambda takes, and a column that a
    // step of the query defines as a row (a bound row, the rows MERGE reads), both marked before.
    evident_row = evident_row || n.flag("row_element");
    const NodeList& idx = n.expressions();
    if (!evident_row || idx.size() != 1 || idx.front()->kind() != Kind::Literal ||
        !idx.front()->is_int() || idx.front()->text("this").size() > 9 || n.flag("safe"))
      return g.inherited(n);
    const long long position =
        std::stoll(idx.front()->text("this")) - n.integer("offset").value_or(0) + 1;
    return g.func_texts("STRUCT_EXTRACT_AT", {g.sql(*row), std::to_string(position)});
  });
  for (auto [kind, name] : {std::pair{Kind::Sqrt, "SQRT"},
                            {Kind::Ln, "LN"},
                            {Kind::Asin, "ASIN"},
                            {Kind::Acos, "ACOS"}}) {
    const std::string call_name = name;
    d->on(kind, [call_name](Generator& g, const Node& n) {
      return n.flag("ieee") ? ieee_call_sql(g, n, call_name) : g.inherited(n);
    });
  }
  // trino's LOG(b, x) is LN(x) / LN(b), each with trino's answers out of the domain.
  d->on(Kind::Log, [](Generator& g, const Node& n) {
    if (!n.flag("ieee") || !n.expression() ||
        (positive_number(n.this_()) && positive_number(n.expression())))
      return g.inherited(n);
    const NodePtr base = n.this_();
    const std::string b = base && base->kind() == Kind::Literal ? base->text("this") : "";
    auto ln = [&](const NodePtr& x, const std::string& call_name) {
      auto only = Node::make(Kind::Ln, {{"this", x->copy()}});
      return ieee_call_sql(g, *only, call_name);
    };
    if (b == "10" || b == "2")
      return ln(n.expression(), "LOG" + b);
    return "(" + ln(n.expression(), "LN") + " / " + ln(base, "LN") + ")";
  });
  // trino's ARRAY_POSITION of a NULL element is NULL, where DuckDB's finds the first NULL
  // element; its 0 for a missing element reads the array twice. A computed array or element is
  // bound once.
  d->on(Kind::ArrayPosition, [](Generator& g, const Node& n) {
    const NodePtr array = n.this_(), element = n.expression();
    const bool known = element && element->kind() == Kind::Literal && !element->is(Kind::Null);
    // An array of names or written values is read twice as it stands.
    const bool small = is_leaf_value(array) ||
                       (array && array->kind() == Kind::Array &&
                        std::all_of(array->expressions().begin(), array->expressions().end(),
                                    [](const NodePtr& e) { return is_leaf_value(e); }));
    if (!n.flag("zero_if_missing") || n.flag("element_tested") || !array || !element ||
        (known && small))
      return g.inherited(n);
    const BoundArgs b =
        bound_args(g, small ? NodeList{element} : NodeList{element, array}, "_tv_pos");
    NodePtr found = n.copy();
    found->set("element_tested", true);
    if (!is_leaf_value(element))
      found->set("expression", column("a0", "_tv_pos"));
    if (!small)
      found->set("this", column("a1", "_tv_pos"));
    if (known)
      return b.wrap(g.sql(*found));
    return b.wrap("CASE WHEN " + b.use[0] + " IS NULL THEN NULL ELSE " + g.sql(*found) + " END");
  });
  // DuckDB's remainder by zero is NULL: a dialect whose remainder by zero stops the query (of
  // integers and decimals; of floats it is NaN, as DuckDB's is) stops it too, unless the
  // dividend is NULL. Each operand is computed once.
  d->on(Kind::Mod, [](Generator& g, const Node& n) {
    const NodePtr divisor = n.expression();
    const bool nonzero = divisor && divisor->kind() == Kind::Literal && divisor->is_number() &&
                         divisor->text("this").find_first_of("123456789") != std::string::npos;
    if (!n.flag("stops_at_zero") || !n.this_() || !divisor || nonzero)
      return g.inherited(n);
    const BoundArgs b = bound_args(g, {n.this_(), divisor}, "_tv_mod");
    const std::string &x = b.use[0], &y = b.use[1];
    const auto exact = [](const std::string& v) {
      return "NOT TYPEOF(" + v + ") IN ('DOUBLE', 'FLOAT')";
    };
    return b.wrap("CASE WHEN " + y + " = 0 AND NOT " + x + " IS NULL AND " + exact(x) + " AND " +
                  exact(y) + " THEN ERROR('Division by zero') ELSE " + x + " % " + y + " END");
  });
  // DuckDB's ROUND takes its decimals as an INTEGER only: a count of another dialect (a BIGINT
  // there) is cast.
  d->on(Kind::Round, [](Generator& g, const Node& n) {
    const NodePtr decimals = n.node("decimals");
    // DuckDB's ROUND of an integer to tens or more wraps around past the type's end, to the other
    // sign (rounding never changes a sign otherwise): where the source dialect stops the query
    // there, so does this one. Its ROUND of an infinity or a NaN to tens or more gives 0, where
    // the source dialect keeps the value (NULL digits still give NULL).
    const bool nonnegative_digits = decimals && decimals->kind() == Kind::Literal &&
                                    decimals->is_int() && !decimals->text("this").starts_with("-");
    if (n.flag("overflow_stops") && decimals && !nonnegative_digits) {
      NodePtr plain = n.copy();
      plain->set("overflow_stops", false);
      const BoundArgs b = bound_args(g, {n.this_()}, "_tv_round");
      if (!b.fields.empty())
        plain->set("this", column("a0", "_tv_round"));
      const std::string& x = b.use[0];
      return b.wrap("LIST_TRANSFORM([" + g.sql(*plain) +
                    "], _tv_rounded -> CASE WHEN NOT _tv_rounded IS NULL AND NOT ISFINITE(CAST(" +
                    x + " AS DOUBLE)) THEN " + x + " WHEN SIGN(_tv_rounded) * SIGN(" + x +
                    ") < 0 THEN ERROR('Numeric overflow in ROUND') ELSE _tv_rounded END)[1]");
    }
    if (!decimals || n.has("truncate") ||
        (decimals->kind() == Kind::Literal && decimals->is_int()) ||
        decimals->is_any(Kind::Cast, Kind::Neg))
      return g.inherited(n);
    return g.func_texts("ROUND", {g.sql(n, "this"), "CAST(" + g.sql(*decimals) + " AS INT)"});
  });
  // DuckDB's COUNT_IF gives NULL where no row or only NULLs are counted.
  d->on(Kind::CountIf, [](Generator& g, const Node& n) {
    if (!n.flag("zero_if_none"))
      return g.inherited(n);
    return g.func_texts("COUNT", {g.func_texts("NULLIF", {g.sql(n, "this"), "FALSE"})});
  });
  // DuckDB's LENGTH counts characters only: the length of bytes is their number.
  d->on(Kind::Length, [](Generator& g, const Node& n) {
    if (n.flag("binary") || (n.this_() && evidently_binary(*n.this_())))
      return g.func("OCTET_LENGTH", {n.this_().get()});
    return g.inherited(n);
  });
  for (Kind kind : {Kind::Filter, Kind::Window})
    d->on(kind, [](Generator& g, const Node& n) {
      if (auto reduced = trino_aggregate_clause_sql(g, n))
        return *reduced;
      return g.inherited(n);
    });
  d->on(Kind::Pivot, pivot_renderer("duckdb"));
  add_duckdb_analytic_renderers(*d);
  // DuckDB's optimiser reads a written pattern holding an anchor as a prefix, suffix or equality
  // test wherever its anchors stand ('$$' or '\z\z' matching the empty text alone, 'a^' or 'a\A'
  // matching 'a'): where the dialect read means the engine's reading, a match is a match listed.
  d->on(Kind::RegexpLike, [](Generator& g, const Node& n) {
    const NodePtr pattern = n.expression();
    const auto anchored = [](const std::string& text) {
      return text.find_first_of("^$") != std::string::npos ||
             text.find("\\A") != std::string::npos || text.find("\\z") != std::string::npos;
    };
    if (!n.flag("anchors_anywhere") || n.arg("flag") || !pattern || !pattern->is_string() ||
        !anchored(pattern->text("this")))
      return g.inherited(n);
    return "(LENGTH(REGEXP_EXTRACT_ALL(" + g.sql(n, "this") + ", " + g.sql(*pattern) + ")) > 0)";
  });
  d->on(Kind::TryCast, [](Generator& g, const Node& n) {
    if (n.flag("sql_datetime_text"))
      return sql_datetime_text_cast(g, n);
    return n.flag("digits_only") ? digits_only_cast(g, n) : g.inherited(n);
  });
  d->on(Kind::Cast, [formatted = *d->renderer(Kind::Cast)](Generator& g, const Node& n) {
    if (std::optional<std::string> own = duckdb_own_cast(g, n))
      return std::move(*own);
    return formatted(g, n);
  });
  // Arithmetic whose reading dialect keeps a DECIMAL's digits past 18 (see widened_arithmetic),
  // where the cast asks for more than 18 of them.
  d->on(Kind::Cast, [formatted = *d->renderer(Kind::Cast)](Generator& g, const Node& n) {
    if (!widening_arithmetic(unparenthesized(n.this_())) || decimal_precision(n.node("to")) <= 18)
      return formatted(g, n);
    const NodePtr wide = widened_arithmetic(n.this_());
    if (!wide)
      return formatted(g, n);
    const NodePtr cast = n.copy();
    cast->set("this", wide);
    return formatted(g, *cast);
  });
  // date_sub(part, start, end): the whole parts from start to end.
  d->function_readers["DATE_SUB"] = [](const NodeList& a) -> NodePtr {
    if (a.size() != 3 || !a[0]->is_string())
      return nullptr;
    return Node::make(
        Kind::TimestampDiff,
        {{"this", a[2]}, {"expression", a[1]}, {"unit", var(upper(a[0]->text("this")))}});
  };
  d->function_readers["DATESUB"] = d->function_readers["DATE_SUB"];
  d->function_readers["STRPTIME"] = [](const NodeList& a) -> NodePtr {
    if (a.size() != 2 || a[1]->is(Kind::Array))
      return nullptr;
    auto n = Node::make(Kind::StrToTime, {{"this", a[0]}});
    set_format(n, a[1], Notation::STRFTIME);
    return n;
  };
  d->function_readers["STRFTIME"] = [](const NodeList& a) -> NodePtr {
    if (a.size() != 2)
      return nullptr;
    auto n = Node::make(Kind::TimeToStr, {{"this", a[0]}});
    set_format(n, a[1], Notation::STRFTIME);
    return n;
  };
  // Days of the week: from 0 on Sunday, and from 1 on Monday (isodow).
  for (const char* name : {"DAYOFWEEK", "WEEKDAY", "DOW"})
    d->function_readers[name] = extract_reader("DOW");
  d->function_readers["ISODOW"] = extract_reader("ISODOW");
  // regexp_extract(s, re [, group [, options]]): '' where nothing matches.
  d->function_readers["REGEXP_EXTRACT"] = regexp_reader(Kind::RegexpExtract, "group", true, false);
  d->function_readers["REGEXP_EXTRACT_ALL"] =
      regexp_reader(Kind::RegexpExtractAll, "group", false, false);
  for (Kind k : {Kind::RegexpExtract, Kind::RegexpExtractAll}) {
    d->on(k, [k](Generator& g, const Node& n) {
      if (n.has("position") || n.has("occurrence"))
        refuse(g, "REGEXP_EXTRACT from a position or of a later occurrence");
      if (n.flag("first_group"))
        refuse(g, "REGEXP_EXTRACT of a pattern known only when the query runs");
      if (extract_group(n) < 0 && !n.node("group")->is_string())
        refuse(g, "REGEXP_EXTRACT of a group that is not a number");
      std::vector<std::string> args{g.sql(n, "this"), g.sql(n, "expression")};
      if (n.has("group") || n.has("parameters"))
        args.push_back(n.has("group") ? g.sql(n, "group") : "0");
      if (n.has("parameters"))
        args.push_back(g.sql(n, "parameters"));
      if (k == Kind::RegexpExtractAll && n.flag("every_match"))
        return every_match_sql(g, n);
      if (k == Kind::RegexpExtractAll || n.flag("empty_if_none"))
        return g.func_texts(k == Kind::RegexpExtract ? "REGEXP_EXTRACT" : "REGEXP_EXTRACT_ALL",
                            args);
      // NULL where nothing matches: the first of all the matches.
      return g.func_texts("REGEXP_EXTRACT_ALL", args) + "[1]";
    });
  }
  f[Kind::ArraySize] = "ARRAY_LENGTH";
  d->on(Kind::ArraySize, [](Generator& g, const Node& n) {
    if (n.this_() && evidently_map(*n.this_()))
      return g.func("CARDINALITY", {n.this_().get()});
    return g.inherited(n);
  });
  f[Kind::ArrayFilter] = "LIST_FILTER";
  f[Kind::Transform] = "LIST_TRANSFORM";
  f[Kind::Reduce] = "LIST_REDUCE";
  f[Kind::ArraySum] = "LIST_SUM";
  f[Kind::ArrayMin] = "LIST_MIN";
  f[Kind::ArrayMax] = "LIST_MAX";
  f[Kind::ArrayDistinct] = "LIST_DISTINCT";
  f[Kind::ArrayIntersect] = "LIST_INTERSECT";
  f[Kind::ArrayPosition] = "LIST_POSITION";
  f[Kind::ApproxDistinct] = "APPROX_COUNT_DISTINCT";
  f[Kind::Split] = "STR_SPLIT";
  f[Kind::RegexpLike] = "REGEXP_MATCHES";
  f[Kind::RegexpSplit] = "STR_SPLIT_REGEX";
  f[Kind::StrToTime] = "STRPTIME";
  f[Kind::StrToDate] = "STRPTIME";
  f[Kind::TimeToStr] = "STRFTIME";
  f[Kind::UnixToTime] = "TO_TIMESTAMP";
  f[Kind::TimeToUnix] = "EPOCH";
  f[Kind::DateFromParts] = "MAKE_DATE";
  f[Kind::VariancePop] = "VAR_POP";
  f[Kind::LogicalAnd] = "BOOL_AND";
  f[Kind::LogicalOr] = "BOOL_OR";
  f[Kind::ParseJSON] = "JSON";
  f[Kind::JSONFormat] = "TO_JSON";
  f[Kind::StrPosition] = "STRPOS";
  f[Kind::Pow] = "POWER";
  f[Kind::IsNan] = "ISNAN";
  f[Kind::IsInf] = "ISINF";
  f[Kind::ArrayConcat] = "LIST_CONCAT";
  f[Kind::ArgMax] = "ARG_MAX";
  f[Kind::ArgMin] = "ARG_MIN";
  // ARG_MAX passes over the rows whose value is NULL; ARG_MAX_NULL keeps them.
  // Trino's MAX_BY gives the value of the row of the largest key, also when it is NULL.
  d->on(Kind::ArgMax, [](Generator& g, const Node& n) {
    if (n.flag("keep_null_values"))
      return g.func("ARG_MAX_NULL", {n.this_().get(), n.expression().get()});
    return n.flag("any_value") ? any_value_extreme(g, n, "ARG_MAX_NULL") : g.inherited(n);
  });
  d->on(Kind::ArgMin, [](Generator& g, const Node& n) {
    if (n.flag("keep_null_values"))
      return g.func("ARG_MIN_NULL", {n.this_().get(), n.expression().get()});
    return n.flag("any_value") ? any_value_extreme(g, n, "ARG_MIN_NULL") : g.inherited(n);
  });
  f[Kind::BitwiseXorAgg] = "BIT_XOR";
  f[Kind::DayOfMonth] = "DAYOFMONTH";
  f[Kind::DayOfYear] = "DAYOFYEAR";
  f[Kind::WeekOfYear] = "WEEKOFYEAR"; // the ISO week, as the other dialects count it
  f[Kind::DayOfWeek] = "ISODOW";      // 1 for Monday: DuckDB's own DAYOFWEEK counts from Sunday
  f[Kind::Rand] = "RANDOM";
  d->on(Kind::ParseDatetime, refusal("PARSE_DATETIME with a Joda pattern"));
  f[Kind::CosineDistance] = "LIST_COSINE_DISTANCE";
  f[Kind::EuclideanDistance] = "LIST_DISTANCE";
  f[Kind::DotProduct] = "LIST_DOT_PRODUCT";
  d->on(Kind::RegexpILike, [](Generator& g, const Node& n) {
    return g.func_texts("REGEXP_MATCHES", {g.sql(n, "this"), g.sql(n, "expression"), "'i'"});
  });
  // BigQuery's PERCENTILE_CONT(x, p) OVER (...); the ordered-set form keeps its name.
  d->on(Kind::PercentileCont, [](Generator& g, const Node& n) {
    return n.has("expression") ? g.func("QUANTILE_CONT", {n.this_().get(), n.expression().get()})
                               : g.inherited(n);
  });
  d->on(Kind::PercentileDisc, [](Generator& g, const Node& n) {
    return n.has("expression") ? g.func("QUANTILE_DISC", {n.this_().get(), n.expression().get()})
                               : g.inherited(n);
  });
  // Trino's reading takes a T alone between date and time and no blank around the text, which
  // DuckDB's cast reads: such a text stops the query as it does on Trino.
  d->on(Kind::FromISO8601Timestamp, [](Generator& g, const Node& n) {
    return "list_transform([" + g.sql(n, "this") +
           "], _tv_fi -> CASE WHEN regexp_matches(_tv_fi, '^\\s|\\s$|^[0-9]+-[0-9]+-[0-9]+ ') "
           "THEN error('Invalid format: ' || _tv_fi) ELSE CAST(_tv_fi AS TIMESTAMPTZ) END)[1]";
  });
  // Calls DuckDB has no function for, or none with the same NULL and empty-list answers.
  for (auto [kind, name] : {std::pair{Kind::ArrayAll, "ALL_MATCH"},
                            {Kind::ArrayAny, "ANY_MATCH"},
                            {Kind::ArrayExcept, "ARRAY_EXCEPT"},
                            {Kind::ArrayUnion, "ARRAY_UNION"},
                            {Kind::ArrayOverlaps, "ARRAYS_OVERLAP"},
                            {Kind::ArrayFirst, "ARRAY_FIRST"},
                            {Kind::ArrayLast, "ARRAY_LAST"},
                            {Kind::Explode, "EXPLODE"},
                            {Kind::FromBase, "FROM_BASE"},
                            {Kind::Initcap, "INITCAP"},
                            {Kind::JSONExtractArray, "JSON_EXTRACT_ARRAY"},
                            {Kind::MakeInterval, "MAKE_INTERVAL"},
                            {Kind::Soundex, "SOUNDEX"},
                            {Kind::ToChar, "TO_CHAR"},
                            {Kind::WidthBucket, "WIDTH_BUCKET"}})
    d->on(kind, refusal(name));
  f[Kind::UnixMicros] = "EPOCH_US";
  f[Kind::UnixSeconds] = "EPOCH";
  f[Kind::Unhex] = "UNHEX";
  f[Kind::JSONKeys] = "JSON_KEYS";
  f[Kind::MD5] = "MD5";
  f[Kind::CountIf] = "COUNT_IF";
  f[Kind::JSONArrayLength] = "JSON_ARRAY_LENGTH";
  f[Kind::GenerateSeries] = "GENERATE_SERIES";
  d->on(Kind::GenerateSeries, [](Generator& g, const Node& n) {
    if (!n.flag("months_from_start") || !month_step(n.node("step")))
      return g.inherited(n);
    return months_from_start_sql(g, n);
  });

  d->on(Kind::HexString, [](Generator& g, const Node& n) {
    return g.func_texts("UNHEX", {g.quote_string(n.text("this"))});
  });
  d->on(Kind::DateDiff, [](Generator& g, const Node& n) {
    std::string u = upper(n.text("unit"));
    if (int k = week_start(u); k >= 0 && u != "WEEK") {
      // Weeks starting on a given day crossed between the dates.
      auto start = [&](const char* key) {
        std::string x = g.sql(n, key);
        return "DATE_TRUNC('WEEK', " + (k ? x + " - INTERVAL '" + std::to_string(k) + "' DAY" : x) +
               ")";
      };
      return "(DATE_DIFF('DAY', " + start("expression") + ", " + start("this") + ") // 7)";
    }
    return g.func_texts(
        "DATE_DIFF", {g.quote_string(unit_text(g, n)), g.sql(n, "expression"), g.sql(n, "this")});
  });
  // The unit's name is known only when the query runs: it is read once, in a lambda, into the
  // interval of one such unit (a NULL name gives NULL, a name that is no unit stops the query),
  // which the count multiplies.
  d->on(Kind::DateAddOfNamedUnit, [](Generator& g, const Node& n) {
    static const char* const kUnits[] = {"millisecond", "second", "minute",  "hour", "day",
                                         "week",        "month",  "quarter", "year"};
    std::string unit = "CASE WHEN _unit IS NULL THEN NULL";
    for (const char* u : kUnits)
      unit += std::string(" WHEN _unit = '") + u + "' THEN INTERVAL '1' " + upper(u);
    unit += " ELSE ERROR('DATE_ADD: the unit is not one of millisecond, second, minute, hour, day, "
            "week, month, quarter, year') END";
    return "(" + g.sql(n, "this") + " + " + g.sql(n, "expression") + " * LIST_TRANSFORM([LOWER(" +
           g.sql(n, "unit") + ")], _unit -> " + unit + ")[1])";
  });
  // A DATE plus an interval is a timestamp in DuckDB: bigquery's DATE_ADD gives a DATE.
  for (auto [kind, op] : {std::pair{Kind::DateAdd, " + "}, {Kind::DateSub, " - "}}) {
    std::string o = op;
    d->on(kind, [o](Generator& g, const Node& n) {
      auto iv = interval(copy_of(n.expression()), unit_text(g, n));
      std::string out = g.sql(n, "this") + o + g.sql(*iv);
      return n.arg("wall_clock") && !n.flag("wall_clock") ? "CAST(" + out + " AS DATE)" : out;
    });
  }
  // A week starting on another day than Monday: the Monday week of the day as many days earlier.
  auto truncated = [](Generator& g, const Node& n, std::string x) {
    std::string u = upper(n.text("unit"));
    int k = week_start(u);
    if (k <= 0)
      return g.func_texts("DATE_TRUNC", {g.quote_string(unit_text(g, n)), x});
    std::string days = "INTERVAL '" + std::to_string(k) + "' DAY";
    return "(DATE_TRUNC('WEEK', " + x + " - " + days + ") + " + days + ")";
  };
  d->on(Kind::DateTrunc, [truncated](Generator& g, const Node& n) {
    // DuckDB's truncation of a timestamp to a day or longer is a DATE: where the dialect read
    // keeps the operand's type, a timestamp's stays one. An operand of no evident type keeps its
    // own as the least of it and its truncation, which is never later.
    const std::string unit = upper(n.text("unit"));
    if (n.flag("keeps_type") && (unit == "DAY" || unit == "WEEK" || unit == "MONTH" ||
                                 unit == "QUARTER" || unit == "YEAR")) {
      const NodePtr x = n.this_();
      const NodePtr to = x && x->is_any(Kind::Cast, Kind::TryCast) ? x->node("to") : nullptr;
      if (to && to->is_type({"DATE"}))
        return truncated(g, n, g.sql(*x));
      if (to && to->is_type({"TIMESTAMP"}))
        return "CAST(" + truncated(g, n, g.sql(*x)) + " AS TIMESTAMP)";
      const BoundArgs b = bound_args(g, {x}, "_tv_trunc");
      return b.wrap("LEAST(" + b.use[0] + ", " + truncated(g, n, b.use[0]) + ")");
    }
    std::string out = truncated(g, n, g.sql(n, "this"));
    // The day arithmetic gives a timestamp; a date's week starts on a date.
    return week_start(upper(n.text("unit"))) > 0 ? "CAST(" + out + " AS DATE)" : out;
  });
  // bigquery's TIMESTAMP_TRUNC cuts an instant in a time zone, UTC unless it names one.
  d->on(Kind::TimestampTrunc, [truncated](Generator& g, const Node& n) {
    NodePtr zone = n.node("zone");
    if (zone && !is_leaf_value(zone))
      refuse(g, "TIMESTAMP_TRUNC in a time zone given by an expression");
    std::string z = zone ? g.sql(*zone) : "'UTC'";
    return truncated(g, n, g.sql(n, "this") + " AT TIME ZONE " + z) + " AT TIME ZONE " + z;
  });
  d->on(Kind::Extract, [](Generator& g, const Node& n) {
    std::string part = upper(n.text("this"));
    // The operand renders in the branch that prints it (once).
    auto x = [&] { return g.sql(n, "expression"); };
    if (part == "WEEK(SUNDAY)" || part == "WEEK(MONDAY)")
      return "CAST(STRFTIME(" + x() + (part == "WEEK(SUNDAY)" ? ", '%U')" : ", '%W')") +
             " AS BIGINT)";
    if (part == "DAYOFWEEK") // 1 for Sunday
      return "(EXTRACT(DOW FROM " + x() + ") + 1)";
    if (part.find('(') != std::string::npos)
      refuse(g, "The date part " + part);
    return g.inherited(n);
  });
  d->on(Kind::JSONExtract, [](Generator& g, const Node& n) {
    return g.sql(n, "this") + " -> " + g.sql(n, "expression");
  });
  d->on(Kind::JSONExtractScalar, [](Generator& g, const Node& n) {
    return g.sql(n, "this") + " ->> " + g.sql(n, "expression");
  });
  d->on(Kind::GroupConcat, [](Generator& g, const Node& n) {
    if (n.has("limit"))
      return joined_array_agg(g, n, "ARRAY_TO_STRING", duckdb_slice);
    return string_agg_sql(g, n, "STRING_AGG");
  });
  d->on(Kind::ArrayAgg, [](Generator& g, const Node& n) {
    bool window = false;
    return array_agg_sql(g, n, nulls_clause(n, &window) == 'i' && !window, duckdb_slice);
  });
  // NULL clauses go inside a window function's call; aggregates ignore NULLs but ARRAY_AGG,
  // which drops them with a FILTER.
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
      if (inner && inner->kind() == Kind::AnyValue && n.kind() == Kind::RespectNulls)
        refuse(g, "ANY_VALUE RESPECT NULLS");
      return g.sql(n, "this");
    });
  }
  d->on(Kind::SortArray, [](Generator& g, const Node& n) {
    std::vector<std::string> args{g.sql(n, "this")};
    auto asc = n.node("asc");
    if (asc && asc->kind() == Kind::Boolean && !asc->flag("this"))
      args.push_back("'DESC'");
    return g.func_texts("LIST_SORT", args);
  });
  d->on(Kind::ArrayContains, [](Generator& g, const Node& n) {
    return g.func("ARRAY_CONTAINS", {n.this_().get(), n.expression().get()});
  });
  d->on(Kind::SortArray, [](Generator& g, const Node& n) {
    return g.func(descending(n) ? "ARRAY_REVERSE_SORT" : "ARRAY_SORT", {n.this_().get()});
  });
  // Arrow extractions are parenthesised under operators, subscripts and IN (not when chained).
  for (auto [kind, op] :
       {std::pair{Kind::JSONExtract, " -> "}, {Kind::JSONExtractScalar, " ->> "}}) {
    std::string arrow = op;
    d->on(kind, [arrow](Generator& g, const Node& n) {
      // A key or a position stays as written; a path reads as a JSONPath.
      NodePtr path = n.expression();
      bool bare =
          path &&
          ((path->is_string() && !path->text("this").empty() && path->text("this")[0] != '$') ||
           (path->kind() == Kind::Literal && path->is_int()));
      std::string p_sql = bare ? g.sql(*path) : json_path_sql(g, n, /*duckdb=*/true);
      // bigquery's JSON_VALUE: NULL for objects and arrays, a scalar's own text otherwise.
      std::string out = n.flag("scalar_only")
                            ? g.func_texts("JSON_VALUE", {g.sql(n, "this"), p_sql}) + " ->> '$'"
                            : g.sql(n, "this") + arrow + p_sql;
      auto p = n.parent();
      if (p && p->kind() != n.kind() && p->is_any(Kind::Binary, Kind::Bracket, Kind::In))
        return "(" + out + ")";
      return out;
    });
  }
  // DuckDB's UNNEST gives one struct column: the fields are spread by the select-list UNNEST,
  // two levels deep (the array, then its structs; a field's own list or struct is kept).
  // An alias names the spread fields in their order.
  d->on(Kind::Unnest, [](Generator& g, const Node& n) {
    if (!n.flag("fields") || (n.has("offset") && !n.flag("ordinality")))
      return g.inherited(n);
    NodePtr alias = n.node("alias");
    if (!n.has("offset") && n.expressions().size() == 1) {
      if (!defined_struct_array(*n.expressions().front()))
        return g.inherited(n);
      std::string out = "(SELECT UNNEST(" + g.sql(*n.expressions().front()) + ", max_depth := 2))";
      return alias ? out + " AS " + g.sql(*alias) : out;
    }
    return zipped_unnest_sql(g, n);
  });
  // DuckDB's own spelling of a slice: an end left open before a step is "-" ([:-:-1]); the
  // bounds stand next to their colons, as DuckDB prints them.
  d->on(Kind::Slice, [](Generator& g, const Node& n) {
    std::string out = g.sql(n, "this") + ":";
    if (n.has("expression"))
      out += g.sql(n, "expression");
    else if (n.has("step"))
      out += "-";
    if (n.has("step"))
      out += ":" + g.sql(n, "step");
    return out;
  });
  d->on(Kind::BitwiseXor, [](Generator& g, const Node& n) {
    return g.func("XOR", {n.this_().get(), n.expression().get()});
  });
  d->on(Kind::Parameter, [](Generator& g, const Node& n) { return "$" + g.sql(n, "this"); });
  return d;
}

} // namespace sqltree::dialects
