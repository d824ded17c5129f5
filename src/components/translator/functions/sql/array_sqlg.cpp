/*
 * Builds the SQL of array operations for BigQuery, DuckDB, Trino and DataFusion, as text or as
 * syntax trees. Text forms name their arguments _TV_P1, _TV_P2 and so on: one path turns these
 * names into template terms, the other parses the text and puts argument nodes in their place.
 * Some BigQuery choices therefore exist twice, once in template code and once in C++ on the known
 * type. The text rewrites match exact spellings such as ORDER BY x, so forms and rewrites have to
 * agree. The tree builders mostly branch on b.ctx->base_language, and nothing is kept between
 * calls.
 */
#include "components/translator/functions/sql/array_sqlg.h"

#include <cctype>

#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::sql {

using sqltree::Kind;
using sqltree::NodeList;

namespace {

sqlg::SqlglotNode number(std::string_view text) {
  return sqltree::literal_number(text);
}

} // namespace

namespace {

// Turns a position counted from 0 into a name counted from 1: index 0 gives _TV_P1. The order of a
// parameter or argument list thus fixes which name stands for which entry.
std::string placeholder(std::size_t i) {
  return "_TV_P" + std::to_string(i + 1);
}

} // namespace

std::string _bigquery_template(std::string_view text, const std::vector<std::string>& params) {
  return _placeholder_template(text, params);
}

// Puts a template expression, not SQL text, where the placeholder stands: the inserted quotes
// close the string literal, add the value of array and open the literal again, so the length text
// is joined when the template is rendered. The first _TV_P1 is the one replaced, and
// kServingArrayLength must hold it, since std::string::replace throws on a position of npos.
std::string _serving_array_length_set(std::string_view var, std::string_view array) {
  std::string length(kServingArrayLength);
  const std::string_view placeholder = "_TV_P1";
  length.replace(length.find(placeholder), placeholder.size(),
                 "' + " + std::string(array) + " + '");
  return "{% set " + std::string(var) + " = '" + length + "' %}";
}

// BigQuery sorts NaN before the other numbers; this puts it after them. ORDER BY x NULLS LAST
// becomes ORDER BY IS_NAN(x) NULLS LAST, x NULLS LAST: false sorts before true, so numbers come
// first, then NaN, and a NULL element, whose IS_NAN is NULL, stays last. Orderings by a column
// named other than x or value are left as they are.
std::string _bigquery_nan_last(std::string_view text) {
  std::string out(text);
  for (std::string_view key : {"x", "value"}) {
    const std::string from = "ORDER BY " + std::string(key);
    const std::string to =
        "ORDER BY IS_NAN(" + std::string(key) + ") NULLS LAST, " + std::string(key);
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at)) {
      const std::size_t end = at + from.size();
      // The key must end here: without this test ORDER BY x would also match the head of ORDER BY
      // xs or ORDER BY x_1 and split the longer name.
      if (end < out.size() &&
          (std::isalnum(static_cast<unsigned char>(out[end])) || out[end] == '_')) {
        at = end;
        continue;
      }
      out.replace(at, from.size(), to);
      at += to.size();
    }
  }
  return out;
}

// Leaves the choice to rendering, when the argument's type is known: the template holds the form
// twice, with and without the NaN ordering, and tests the element type of the first parameter. The
// array must therefore come first in params, which must not be empty. _bigquery_text_for makes the
// same choice in C++.
std::string _bigquery_float_template(std::string_view text,
                                     const std::vector<std::string>& params) {
  return "{% set _tv_ft = gto(p('" + params.front() +
         "')) %}{% if _tv_ft.is_array() and _tv_ft.get_array_inner_type().is_xxxfloat() %}" +
         _placeholder_template(_bigquery_nan_last(text), params) + "{% else %}" +
         _placeholder_template(text, params) + "{% endif %}";
}

// Returns text with its placeholders still in it, so the result can go on to _sqlg_bigquery_form.
std::string _bigquery_text_for(const sqlg::SqlgBuild& b, std::string_view param,
                               std::string_view text) {
  return _float_elements(b.gto(b.p(param))) ? _bigquery_nan_last(text) : std::string(text);
}

// Keeps one NaN of a run in a list that is already sorted, where NaNs stand side by side. An
// element goes when both it and its predecessor are NaN: [1, NaN, NaN] keeps positions 1 and 2 and
// drops 3. The coalesce keeps NULL elements, for which isnan gives NULL. Wrapping the list in a
// one-element list binds it to a lambda name, so its expression is written once, and the final [1]
// unwraps it. The prefix keeps the lambda names apart from names around them.
std::string _duckdb_nan_once(std::string_view sorted, std::string_view prefix) {
  const std::string p(prefix);
  const std::string d = p + "d", x = p + "x", i = p + "i";
  return "list_transform([" + std::string(sorted) + "], " + d + " -> list_filter(" + d + ", (" + x +
         ", " + i + ") -> " + i + " = 1 OR NOT coalesce(isnan(" + x + ") AND isnan(" + d + "[" + i +
         " - 1]), false)))[1]";
}

// Counts by GROUP BY and gathers value and count pairs in the order of the values. NULL elements
// are left out, and an array without any other element forms no group, for which list() gives NULL
// rather than an empty list.
std::string _duckdb_float_histogram(std::string_view array, std::string_view prefix) {
  const std::string p(prefix);
  const std::string h = p + "h", c = p + "c", t = p + "t";
  return "(SELECT list(struct_pack(value := " + h + ", count := " + c + ") ORDER BY " + h +
         ") FROM (SELECT " + h + ", count(*) AS " + c + " FROM unnest(" + std::string(array) +
         ") AS " + t + "(" + h + ") WHERE " + h + " IS NOT NULL GROUP BY " + h + "))";
}

// The difference is an expression over _tv_a and _tv_b, the names the inner SELECT gives to the
// two arguments, so each argument is written once however often the expression reads it. A NULL
// argument gives NULL; with both present, a NULL difference means that nothing is left and becomes
// [].
std::string _duckdb_structural_except(std::string_view difference) {
  return "(SELECT CASE WHEN _tv_a IS NULL OR _tv_b IS NULL THEN NULL ELSE COALESCE(" +
         std::string(difference) + ", []) END FROM (SELECT _TV_P1 AS _tv_a, _TV_P2 AS _tv_b))";
}

// One-argument counterpart of _duckdb_structural_except: the expression reads _tv_a, and its NULL
// becomes [] unless the array itself is NULL.
std::string _duckdb_structural_distinct(std::string_view distinct) {
  return "(SELECT CASE WHEN _tv_a IS NULL THEN NULL ELSE COALESCE(" + std::string(distinct) +
         ", []) END FROM (SELECT _TV_P1 AS _tv_a))";
}

// Replaces each occurrence of a placeholder by the term that renders its parameter: with params
// {array, start}, _TV_P2 becomes {{ jterm(p('start')) }}. A parameter whose placeholder is absent
// from the text leaves no trace, which lets one list serve forms with optional arguments.
std::string _placeholder_template(std::string_view text, const std::vector<std::string>& params) {
  std::string out(text);
  // From the last placeholder down, so that _TV_P1 never matches the head of _TV_P10.
  for (std::size_t i = params.size(); i-- > 0;) {
    const std::string name = placeholder(i);
    const std::string term = "{{ jterm(p('" + params[i] + "')) }}";
    // The search goes on behind the inserted term, so a parameter name is not itself searched for
    // placeholders.
    for (std::size_t at = out.find(name); at != std::string::npos;
         at = out.find(name, at + term.size()))
      out.replace(at, name.size(), term);
  }
  return out;
}

// An unknown type, a type that is no array and an array of unknown element type all count as not
// float, so callers then keep the plain form.
bool _float_elements(const sqlg::TypePtr& type) {
  if (!type || !type->is_array())
    return false;
  const auto inner = type->get_array_inner_type();
  return inner && inner->is_xxxfloat();
}

// Relies on placeholders being valid column names: the text parses with them in it, and args[i]
// then takes the place of the column _TV_P(i + 1). Working on the tree spares the arguments a trip
// through text and any question of brackets around them. The code and message are those reported
// when the form does not parse.
sqlg::SqlglotNode _sqlg_form_nodes(std::string_view text, std::string_view dialect,
                                   std::string_view code, std::string_view message,
                                   const NodeList& args) {
  sqlg::SqlglotNode tree = _sqlg_parse_expression(text, dialect, code, message);
  for (std::size_t i = 0; i < args.size(); ++i)
    tree = _sqlg_replace_column(tree, placeholder(i), args[i]);
  return tree;
}

sqlg::SqlglotNode _sqlg_bigquery_nodes(std::string_view text, const NodeList& args) {
  return _sqlg_form_nodes(text, "bigquery", "BIGQUERY-FORM-PARSE",
                          "A BigQuery form of the catalogue does not parse.", args);
}

// Takes parameter names where _sqlg_bigquery_nodes takes finished nodes, and lowers the arguments
// itself through b.recurse.
sqlg::SqlglotNode _sqlg_bigquery_form(const sqlg::SqlgBuild& b, std::string_view text,
                                      const std::vector<std::string>& params) {
  sqlg::SqlglotNode tree = _sqlg_parse_expression(
      text, "bigquery", "BIGQUERY-FORM-PARSE", "A BigQuery form of the catalogue does not parse.");
  // A parameter the text leaves out (an optional one not given) is not lowered.
  for (std::size_t i = 0; i < params.size(); ++i)
    if (text.find(placeholder(i)) != std::string_view::npos)
      tree = _sqlg_replace_column(tree, placeholder(i), b.recurse(b.p(params[i])));
  return tree;
}

// Spells out a sort of rows field by field, for an element named x. Fields a and b give x IS NULL,
// x.a NULLS LAST, x.b NULLS LAST, or x IS NULL, x.a DESC NULLS FIRST, x.b DESC NULLS FIRST when
// descending. As false sorts before true, NULL rows come last in both directions. The names are
// inserted as given, so they must already be quoted where they need it.
std::string _bigquery_row_order(const std::vector<std::string>& fields, bool descending) {
  std::string order = "x IS NULL";
  for (const auto& field : fields)
    order += ", x." + field + (descending ? " DESC NULLS FIRST" : " NULLS LAST");
  return order;
}

namespace {

// Derives the error code from the function name: ARRAY_SORT gives
// ARRAY-SORT-NOT-SUPPORTED-DIALECT.
std::string dialect_code(std::string_view entry) {
  std::string code(entry);
  for (char& c : code)
    if (c == '_')
      c = '-';
  return code + "-NOT-SUPPORTED-DIALECT";
}

// Shared by the template path and the C++ path so that both report the same refusal; it ends
// without a full stop because each caller adds its own ending.
std::string unordered_rows_message(std::string_view entry) {
  return std::string(entry) +
         "() of rows holding an array, a row, JSON or a geography is not available for SQL "
         "dialect BIGQUERY, which orders no such value";
}

} // namespace

// Does in template code what _bigquery_row_fields and _bigquery_row_order do together in C++. The
// first loop prints nothing and serves to refuse rows with a field that BigQuery cannot order; the
// second writes the sort keys. The two versions must stay in step, or the same call would sort
// differently on the two paths.
std::string _bigquery_row_order_template(std::string_view param, bool descending,
                                         std::string_view entry) {
  const std::string fields =
      "gto(p('" + std::string(param) + "')).get_array_inner_type().get_row_inner_type()";
  return "{% for f in " + fields +
         " %}{% if f.field_type.is_array() or f.field_type.is_row() or f.field_type.is_json() or "
         "f.field_type.is_geography() %}{{ raise_user_exception('" +
         dialect_code(entry) + "', '" + unordered_rows_message(entry) +
         ".') }}{% endif %}{% endfor %}x IS NULL{% for f in " + fields +
         " %}, x.{{ wi_clean(f.name|lower) }}" +
         (descending ? " DESC NULLS FIRST" : " NULLS LAST") + "{% endfor %}";
}

// Gives the field names for _bigquery_row_order, in the order the type declares them, lowercased
// and quoted for BigQuery. An empty result means that the argument is not known to be an array of
// rows, so a caller has to test for it before building a row order.
std::vector<std::string> _bigquery_row_fields(const sqlg::SqlgBuild& b, std::string_view param,
                                              std::string_view entry) {
  std::vector<std::string> fields;
  const auto type = b.gto(b.p(param));
  if (!type || !type->is_array_of_rows())
    return fields;
  for (const auto& field : type->get_array_inner_type()->get_row_inner_type()) {
    const auto& t = field.field_type;
    // A field of unknown type passes, as there is nothing to check it against.
    if (t && (t->is_array() || t->is_row() || t->is_json() || t->is_geography()))
      b.raise_user_exception(dialect_code(entry), unordered_rows_message(entry) +
                                                      " when defining " +
                                                      b.defining_feature_label() + ".");
    fields.push_back(sqltree::to_identifier(value::str_lower(field.name), true)->sql("bigquery"));
  }
  return fields;
}

// Swaps the sort key of a form for another, such as the one from _bigquery_row_order. For each
// spelling the first match in the text is looked at, and one replacement ends the work.
std::string _bigquery_ordered_by(std::string_view text, std::string_view order) {
  std::string out(text);
  // The longer spelling goes first: matching ORDER BY x alone would leave its NULLS LAST behind,
  // after the new order's own closing words.
  for (std::string_view from : {"ORDER BY x NULLS LAST", "ORDER BY x"}) {
    const auto at = out.find(from);
    if (at == std::string::npos)
      continue;
    const std::size_t end = at + from.size();
    if (end < out.size() && (std::isalnum(static_cast<unsigned char>(out[end])) || out[end] == '_'))
      continue;
    return out.replace(at, from.size(), "ORDER BY " + std::string(order));
  }
  // A form without the expected ordering is an error, since returning it unchanged would leave
  // rows sorted by x itself.
  throw shared::ApplicationException("ARRAY-BIGQUERY-FORM-ORDER",
                                     "A BigQuery form of the array catalogue orders by no x.");
}

// The text is first written with SELECT DISTINCT x and then passed through
// _bigquery_structural_by_text, which turns it into a grouping, because BigQuery has no DISTINCT
// over rows. The ordering by fields stays behind the grouping and makes the result's order
// predictable.
std::string _bigquery_distinct_rows_text(const std::vector<std::string>& fields) {
  return _bigquery_structural_by_text(
      "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT DISTINCT x FROM UNNEST(_tv_a) AS x ORDER BY " +
      _bigquery_row_order(fields, false) + ")) FROM (SELECT _TV_P1 AS _tv_a))");
}

// Compares elements by their JSON text, for types that BigQuery cannot compare or group directly.
// TO_JSON_STRING gives the text null for a NULL, so plain = and != on the texts treat two NULLs as
// equal, as IS NOT DISTINCT FROM does. The patterns name x, y and _tv_e literally, so a form using
// other names passes unchanged.
std::string _bigquery_structural_by_text(std::string_view text) {
  std::string out(text);
  const auto replace_all = [&out](std::string_view from, std::string_view to) {
    for (std::size_t at = out.find(from); at != std::string::npos;
         at = out.find(from, at + to.size()))
      out.replace(at, from.size(), to);
  };
  // One element of each text; the ORDER BY reads the element through its SELECT alias.
  const std::string_view distinct = "SELECT DISTINCT x FROM";
  if (const std::size_t at = out.find(distinct); at != std::string::npos) {
    const std::size_t order = out.find(" ORDER BY ", at);
    if (order == std::string::npos)
      throw shared::ApplicationException("ARRAY-BIGQUERY-FORM-ORDER",
                                         "A BigQuery form of the array catalogue orders by no x.");
    // The later position is edited first: the new SELECT is 7 characters longer than the old one,
    // so replacing it first would move the ORDER BY away from the position found above.
    out.insert(order, " GROUP BY TO_JSON_STRING(x)");
    out.replace(at, distinct.size(), "SELECT ANY_VALUE(x) AS x FROM");
  }
  replace_all("x IS NOT DISTINCT FROM y", "TO_JSON_STRING(x) = TO_JSON_STRING(y)");
  replace_all("x IS NOT DISTINCT FROM _tv_e", "TO_JSON_STRING(x) = TO_JSON_STRING(_tv_e)");
  replace_all("x IS DISTINCT FROM _tv_e", "TO_JSON_STRING(x) != TO_JSON_STRING(_tv_e)");
  return out;
}

// No array holds 2^62 - 1 elements: a start or a length beyond reads as 2^62 - 1, which keeps the
// sums of positions within INT64, and the step divides as it is (its absolute value may not exist).
std::string _bigquery_slice_text(bool has_length, bool has_step) {
  const std::string step = has_step ? "_TV_P4" : "1";
  // Without a length the array's own length is used, which reaches the end of the array for a
  // positive step and its beginning for a negative one. A negative length counts as 0 and selects
  // nothing.
  const std::string length =
      has_length ? "LEAST(GREATEST(0, _TV_P3), 4611686018427387903)" : "ARRAY_LENGTH(_tv_a)";
  // The length measures the span before the step thins it out: start 4, length 3 and step -2 span
  // positions 2 to 4 and return elements 4 and 2, in that order, because a negative step sorts by
  // -o. A step of 0 gives an empty array; the IF inside MOD replaces that 0 by 1 because SQL does
  // not promise to test _tv_k != 0 first, and MOD by 0 is an error.
  return "(SELECT IF(_tv_a IS NULL OR _tv_s IS NULL OR _tv_l IS NULL OR _tv_k IS NULL, NULL, "
         "ARRAY(SELECT x FROM UNNEST(_tv_a) AS x WITH OFFSET AS o "
         "WHERE _tv_k != 0 AND _tv_s <= ARRAY_LENGTH(_tv_a) AND IF(_tv_k > 0, o + 1 BETWEEN _tv_s "
         "AND _tv_s + _tv_l - 1, o + 1 "
         "BETWEEN _tv_s - _tv_l + 1 AND _tv_s) AND MOD(o + 1 - _tv_s, IF(_tv_k = 0, 1, _tv_k)) = "
         "0 ORDER BY IF(_tv_k > 0, o, -o))) FROM (SELECT _tv_a, IF(_tv_s0 > 0, LEAST(_tv_s0, "
         "4611686018427387903), GREATEST(1, ARRAY_LENGTH(_tv_a) + _tv_s0 + 1)) AS _tv_s, " +
         length + " AS _tv_l, _tv_k FROM (SELECT _TV_P1 AS _tv_a, _TV_P2 AS _tv_s0, " + step +
         " AS _tv_k)))";
}

// Whether length and step are given is known when the template is rendered, so all four variants
// are written out and the nested tests pick one.
std::string _bigquery_slice_template() {
  // The order matters: it ties array, start, length and step to _TV_P1 to _TV_P4 as
  // _bigquery_slice_text uses them.
  const std::vector<std::string> params = {"array", "start", "length", "step"};
  auto text = [&](bool has_length, bool has_step) {
    return _bigquery_template(_bigquery_slice_text(has_length, has_step), params);
  };
  return "{% if ne(p('length')) %}{% if ne(p('step')) %}" + text(true, true) + "{% else %}" +
         text(true, false) + "{% endif %}{% else %}{% if ne(p('step')) %}" + text(false, true) +
         "{% else %}" + text(false, false) + "{% endif %}{% endif %}";
}

// The type's text is read by the rules of the base language, so type_sql must be spelled in a way
// that dialect understands.
sqlg::SqlglotNode _sqlg_data_type(const sqlg::SqlgBuild& b, std::string_view type_sql) {
  return sqltree::DataType::build(type_sql, sqlg::sqlglot_dialect_name(b.ctx->base_language));
}

// Builds (SELECT UNNEST(array) AS column) AS table_alias, with the unnest in the projection rather
// than in FROM. The column name is quoted and so keeps its case; the table alias is not.
sqlg::SqlglotNode _sqlg_df_select_unnest(const sqlg::SqlglotNode& array, std::string_view column,
                                         std::string_view table_alias) {
  auto unnest = sqltree::make(Kind::Unnest, {{"expressions", NodeList{array}}});
  auto projection = sqltree::make(
      Kind::Alias, {{"this", unnest}, {"alias", sqltree::to_identifier(column, true)}});
  return sqltree::make(
      Kind::Subquery,
      {{"this", sqltree::select({projection})},
       {"alias",
        sqltree::make(Kind::TableAlias, {{"this", sqltree::to_identifier(table_alias, false)}})}});
}

// Builds ARRAY_AGG(value ORDER BY order_by). The order belongs to the aggregate, so the array's
// order does not depend on the order in which rows arrive.
sqlg::SqlglotNode _sqlg_ordered_array_agg(const sqlg::SqlglotNode& value,
                                          const sqlg::SqlglotNode& order_by) {
  return sqltree::make(
      Kind::ArrayAgg,
      {{"this", sqltree::make(Kind::Order,
                              {{"this", value},
                               {"expressions",
                                NodeList{sqltree::make(Kind::Ordered, {{"this", order_by}})}}})}});
}

// The entries keep the order of the given pairs, which is the field order of the resulting row.
sqlg::SqlglotNode
_sqlg_struct_pack(const sqlg::SqlgBuild& b,
                  const std::vector<std::pair<std::string, sqlg::SqlglotNode>>& fields) {
  NodeList entries;
  entries.reserve(fields.size());
  for (const auto& [name, value] : fields)
    entries.push_back(sqltree::make(
        Kind::PropertyEQ, {{"this", sqlg::_row_field_identifier(name, b.ctx->base_language)},
                           {"expression", value}}));
  return sqltree::make(Kind::Struct, {{"expressions", std::move(entries)}});
}

// Gives 0 for an empty array and NULL for a NULL one. DataFusion needs a subquery to tell the two
// apart; the other languages use one function call.
sqlg::SqlglotNode _sqlg_array_len(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array) {
  if (b.ctx->base_language == shared::LanguageEnum::DATAFUSION) {
    // The serving runtime's array_length is NULL for an empty array as for a NULL one (0 in
    // earlier versions), and its cardinality counts the leaves of a nested array: the array is
    // bound once in a one-row subquery, where an array that is there counts 0 when empty.
    auto n = [] { return sqltree::to_identifier("_tv_n"); };
    // The fallback for a NULL size: NULL if the array is NULL, otherwise 0. An array of 3 elements
    // never reaches it, an empty one gets 0 from it where the size is NULL.
    auto present_zero = sqltree::make(
        Kind::Case,
        {{"ifs",
          NodeList{sqltree::make(
              Kind::If,
              {{"this", sqltree::make(Kind::Is, {{"this", n()}, {"expression", sqltree::null()}})},
               {"true", sqltree::null()}})}},
         {"default", number("0")}});
    auto length =
        sqltree::make(Kind::Coalesce, {{"this", sqltree::make(Kind::ArraySize, {{"this", n()}})},
                                       {"expressions", NodeList{present_zero}}});
    auto bound = sqltree::make(
        Kind::Subquery,
        {{"this",
          sqltree::select({sqltree::make(
              Kind::Alias, {{"this", array}, {"alias", sqltree::to_identifier("_tv_n")}})})},
         {"alias", sqltree::make(Kind::TableAlias, {{"this", sqltree::to_identifier("_tv_nb")}})}});
    // The subquery bound has one row, so MAX returns that row's length unchanged, a NULL included.
    auto select = sqltree::make(
        Kind::Select, {{"expressions", NodeList{sqltree::make(Kind::Max, {{"this", length}})}},
                       {"from_", sqltree::make(Kind::From, {{"this", bound}})}});
    return sqltree::make(Kind::Subquery, {{"this", select}});
  }
  const Kind kind =
      b.ctx->base_language == shared::LanguageEnum::DUCKDB ? Kind::Length : Kind::ArraySize;
  return sqltree::make(kind, {{"this", array}});
}

sqlg::SqlglotNode _sqlg_df_int(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& index) {
  return sqltree::cast(index, _sqlg_data_type(b, "INT"), false);
}

// Gives the array of positions 1 to end. Trino's sequence counts downwards when its start lies
// above its end, so a sequence from 1 to 0 would be [1, 0] instead of empty. Starting at 0 and
// removing the 0 avoids this: end 3 gives [0, 1, 2, 3] and then [1, 2, 3], end 0 gives [0] and
// then an empty array. The end must not be negative, as -1 would leave [-1].
sqlg::SqlglotNode _sqlg_positions_to(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& end) {
  if (b.ctx->base_language != shared::LanguageEnum::TRINO)
    return sqltree::make(Kind::GenerateSeries, {{"start", number("1")}, {"end", end}});
  return sqlg::sqlg_func(
      "array_remove",
      {sqltree::make(Kind::GenerateSeries, {{"start", number("0")}, {"end", end}}), number("0")});
}

// Whatever the language, the result can be read as a table g with a column idx, so callers write
// g.idx without a branch of their own.
sqlg::SqlglotNode _sqlg_generate_series_table(const sqlg::SqlgBuild& b,
                                              const sqlg::SqlglotNode& end) {
  const auto language = b.ctx->base_language;
  auto alias = [] {
    return sqltree::make(Kind::TableAlias,
                         {{"this", sqltree::to_identifier("g", false)},
                          {"columns", NodeList{sqltree::to_identifier("idx", false)}}});
  };
  if (language == shared::LanguageEnum::TRINO)
    return sqltree::make(
        Kind::Unnest, {{"expressions", NodeList{_sqlg_positions_to(b, end)}}, {"alias", alias()}});
  if (language == shared::LanguageEnum::DATAFUSION)
    return _sqlg_df_series_unnest(b, end, "idx", "g");
  return sqltree::make(
      Kind::Table,
      {{"this", sqltree::make(Kind::GenerateSeries, {{"start", number("1")}, {"end", end}})},
       {"alias", alias()}});
}

// A null node for end or step means not given, and the argument is then left out of the call. The
// bounds that are given are cast to INT.
sqlg::SqlglotNode _sqlg_df_array_slice(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array,
                                       const sqlg::SqlglotNode& start, const sqlg::SqlglotNode& end,
                                       const sqlg::SqlglotNode& step) {
  std::vector<sqltree::Node::ArgEntry> args = {{"this", array}, {"start", _sqlg_df_int(b, start)}};
  if (end)
    args.push_back({"end", _sqlg_df_int(b, end)});
  if (step)
    args.push_back({"step", _sqlg_df_int(b, step)});
  return sqltree::make(Kind::ArraySlice, std::move(args));
}

// Builds an array by computing mapped for each element and gathering the results in element order.
// From the inside out, the subqueries bind the array as _tv_a, number its positions as _tv_i, and
// read the element at each position under the name of elem, which is how mapped refers to it. When
// empty is given, it is the answer for an empty array; without it, an array with no positions
// leaves the aggregate without rows.
sqlg::SqlglotNode _sqlg_df_array_map_agg(const sqlg::SqlglotNode& array,
                                         const sqlg::SqlglotNode& mapped,
                                         const sqlg::SqlglotNode& elem,
                                         const sqlg::SqlglotNode& empty) {
  if (!elem || elem->kind() != Kind::Identifier)
    throw shared::ApplicationException("ARRAY-MAP-ELEMENT-NOT-IDENTIFIER",
                                       "The element of an array map must be an identifier.");
  // The runtime gathers unnested rows in an order of its scan: each element is read at its
  // position, which orders the gathering. The array is bound once, in the innermost subquery.
  const auto id = [](std::string_view name) { return sqltree::to_identifier(name); };
  const auto col = [&](std::string_view name) { return sqltree::column(id(name)); };
  const auto derived = [&](sqltree::NodePtr select, std::string_view alias) {
    return sqltree::make(Kind::Subquery,
                         {{"this", std::move(select)},
                          {"alias", sqltree::make(Kind::TableAlias, {{"this", id(alias)}})}});
  };
  const auto from = [](sqltree::NodePtr select, sqltree::NodePtr source) {
    select->set("from_", sqltree::make(Kind::From, {{"this", std::move(source)}}));
    return select;
  };
  const auto when = [](sqlg::SqlglotNode test, sqlg::SqlglotNode then) {
    return sqltree::make(Kind::If, {{"this", std::move(test)}, {"true", std::move(then)}});
  };
  auto bound = derived(sqltree::select({sqltree::alias_(array, "_tv_a")}), "_tv_s");
  // Without an empty value the series ends at the length of the first dimension, so a nested array
  // is walked by its outer elements.
  sqlg::SqlglotNode last = sqltree::anonymous("array_length", {col("_tv_a"), number("1")});
  NodeList carried = {col("_tv_a")};
  if (empty) {
    // The length the runtime's versions all read (their array_length of an empty array is NULL
    // or 0) rides along each row, so that the one read of the array also tells an empty array
    // from a NULL one. An empty array still gives one position, whose row carries its length
    // to the gathering: no position at all would leave the two alike.
    auto length = sqltree::make(
        Kind::Coalesce,
        {{"this", sqltree::make(Kind::ArraySize, {{"this", col("_tv_a")}})},
         {"expressions",
          NodeList{sqltree::make(
              Kind::Case,
              {{"ifs", NodeList{when(sqltree::make(Kind::Is, {{"this", col("_tv_a")},
                                                              {"expression", sqltree::null()}}),
                                     sqltree::null())}},
               {"default", number("0")}})}}});
    bound = derived(
        from(sqltree::select({col("_tv_a"), sqltree::alias_(length, "_tv_n")}), std::move(bound)),
        "_tv_l");
    // Traced for an empty array: _tv_n is 0, the series runs from 1 to 1, and its single row
    // carries _tv_n = 0 outwards. With 3 elements the series runs from 1 to 3 and each row carries
    // 3.
    last = sqltree::make(
        Kind::Case, {{"ifs", NodeList{when(sqltree::make(Kind::EQ, {{"this", col("_tv_n")},
                                                                    {"expression", number("0")}}),
                                           number("1"))}},
                     {"default", col("_tv_n")}});
    carried.push_back(col("_tv_n"));
  }
  auto positions = sqltree::make(
      Kind::Unnest,
      {{"expressions",
        NodeList{sqltree::make(Kind::GenerateSeries, {{"start", number("1")}, {"end", last}})}}});
  // The array, and the length where there is one, are repeated beside each unnested position, so
  // the next level can read an element without going back to the source.
  NodeList numbered_columns = carried;
  numbered_columns.push_back(sqltree::alias_(positions, "_tv_i"));
  auto numbered = from(sqltree::select(numbered_columns), std::move(bound));
  // The element's name is quoted, so it keeps the case it has in elem.
  NodeList element_columns = {
      sqltree::make(Kind::Alias,
                    {{"this", sqltree::anonymous("array_element", {col("_tv_a"), col("_tv_i")})},
                     {"alias", sqltree::to_identifier(elem->text("this"), true)}}),
      col("_tv_i")};
  if (empty)
    element_columns.push_back(col("_tv_n"));
  auto elements = from(sqltree::select(element_columns), derived(std::move(numbered), "_tv_p"));
  sqlg::SqlglotNode gathered = _sqlg_ordered_array_agg(mapped, col("_tv_i"));
  if (empty) {
    // A NULL array leaves the length unknown and so the answer NULL, whether the runtime's
    // unnest gives it no row or one NULL row.
    const auto longest = [&] { return sqltree::make(Kind::Max, {{"this", col("_tv_n")}}); };
    // The carried length is the same on all rows, so MAX reads it back inside the aggregate: 0
    // picks the empty value, anything above 0 the gathered array. There is no default, so an
    // unknown length falls through both tests to NULL.
    gathered = sqltree::make(
        Kind::Case,
        {{"ifs",
          NodeList{when(sqltree::make(Kind::EQ, {{"this", longest()}, {"expression", number("0")}}),
                        empty),
                   when(sqltree::gt(longest(), number("0")), gathered)}}});
  }
  auto select = from(sqltree::select({gathered}), derived(std::move(elements), "t"));
  return sqltree::make(Kind::Subquery, {{"this", select}});
}

// The cast gives the literal the type the call is to return; an empty array literal has no element
// from which a type could be read.
sqlg::SqlglotNode _sqlg_df_empty_array(const sqlg::SqlgBuild& b) {
  return sqltree::cast(sqltree::array({}), b.type_for(), false);
}

sqlg::SqlglotNode _sqlg_empty_array(const sqlg::SqlgBuild& b) {
  return _sqlg_df_empty_array(b);
}

// Builds (SELECT UNNEST(series) AS alias) AS table_alias. The start is the text of a number and
// goes in as a literal, while the end may be any expression and is cast to INT.
sqlg::SqlglotNode _sqlg_df_series_unnest(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& end,
                                         std::string_view alias, std::string_view table_alias,
                                         std::string_view start) {
  auto series = sqltree::make(Kind::GenerateSeries,
                              {{"start", number(start)}, {"end", _sqlg_df_int(b, end)}});
  auto projection = sqltree::make(
      Kind::Alias, {{"this", sqltree::make(Kind::Unnest, {{"expressions", NodeList{series}}})},
                    {"alias", sqltree::to_identifier(alias)}});
  return sqltree::subquery(sqltree::select({projection}), table_alias, false);
}

// Turns an index that may count from the end into a position from 1. With 5 elements, 2 stays 2,
// -1 gives 5 + (-1) + 1 = 5 and -5 gives 1, while -6 would give 0 or less and is set to 0. An
// index of 0 gives 6, one past the end, and an index above the length is returned as it is, so the
// caller must expect positions outside the array.
sqlg::SqlglotNode _sqlg_positive_index(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array,
                                       const sqlg::SqlglotNode& index) {
  // The operands are copied because they appear in several places of the result.
  auto from_end = _sqlg_array_len(b, array->copy()) + index->copy() + number("1");
  return sqltree::make(
      Kind::Case,
      {{"ifs",
        NodeList{sqltree::make(Kind::If, {{"this", sqltree::gt(index->copy(), number("0"))},
                                          {"true", index->copy()}}),
                 sqltree::make(Kind::If, {{"this", sqltree::lt(from_end->copy(), number("1"))},
                                          {"true", number("0")}})}},
       {"default", from_end}});
}

// Builds array[start:end:step]; a null end or step is left out of the slice.
sqlg::SqlglotNode _sqlg_slice_bracket(const sqlg::SqlglotNode& array,
                                      const sqlg::SqlglotNode& start, const sqlg::SqlglotNode& end,
                                      const sqlg::SqlglotNode& step) {
  std::vector<sqltree::Node::ArgEntry> args = {{"this", start}};
  if (end)
    args.push_back({"expression", end});
  if (step)
    args.push_back({"step", step});
  return sqltree::make(
      Kind::Bracket,
      {{"this", array}, {"expressions", NodeList{sqltree::make(Kind::Slice, std::move(args))}}});
}

// Computes the last position of a slice, itself included: start 4 and length 3 end at 6 for a
// positive step and at 2 for a negative one. The result is not limited to the array: start 1 with
// length 3 and a negative step gives -1. A step of 0 or NULL takes the default branch.
sqlg::SqlglotNode _sqlg_slice_end_calc(const sqlg::SqlglotNode& start_pos,
                                       const sqlg::SqlglotNode& length,
                                       const sqlg::SqlglotNode& step) {
  return sqltree::make(
      Kind::Case,
      {{"ifs", NodeList{sqltree::make(Kind::If, {{"this", sqltree::gt(step->copy(), number("0"))},
                                                 {"true", start_pos + length - number("1")}})}},
       {"default", start_pos - length + number("1")}});
}

// Trino's slice takes a length as its third argument, not an end position; it travels in the
// node's end slot, so an end computed by _sqlg_slice_end_calc must not be passed here.
sqlg::SqlglotNode _sqlg_trino_array_slice(const sqlg::SqlglotNode& array,
                                          const sqlg::SqlglotNode& start,
                                          const sqlg::SqlglotNode& length) {
  return sqltree::make(Kind::ArraySlice, {{"this", array}, {"start", start}, {"end", length}});
}

// The column name _tv_u is the one that _sqlg_list_sort_from_subquery reads, so a body made of
// such selects can be handed to it.
sqlg::SqlglotNode _sqlg_unnest_tv_u_select(const sqlg::SqlglotNode& array) {
  return sqltree::select(
      {sqltree::alias_(sqltree::make(Kind::Unnest, {{"expressions", NodeList{array}}}), "_tv_u",
                       false, std::nullopt, false)});
}

// Gathers the rows of body into a list and sorts that list, so the order of the rows does not
// matter. The body must yield a column named _tv_u. If it yields no rows, list() gives NULL, not
// an empty list.
sqlg::SqlglotNode _sqlg_list_sort_from_subquery(const sqlg::SqlglotNode& body) {
  auto select = sqltree::make(
      Kind::Select,
      {{"expressions", NodeList{sqlg::sqlg_func("list", {sqltree::column("_tv_u")})}},
       {"from_",
        sqltree::make(Kind::From, {{"this", sqltree::make(Kind::Subquery, {{"this", body}})}})}});
  return sqltree::make(Kind::SortArray,
                       {{"this", sqltree::make(Kind::Subquery, {{"this", select}})}});
}

sqlg::SqlglotNode _sqlg_is_not_null(const sqlg::SqlglotNode& expr) {
  return sqltree::make(
      Kind::Not,
      {{"this", sqltree::make(Kind::Is, {{"this", expr}, {"expression", sqltree::null()}})}});
}

// DataFusion reads a field by a string key, as in row['name'], and the key is lowercased here, so
// it finds fields that were stored under lowercase names. The other languages use row.name with
// the identifier made by the same function that names fields in _sqlg_struct_pack.
sqlg::SqlglotNode _sqlg_row_field(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& row,
                                  std::string_view field_name) {
  if (b.ctx->base_language == shared::LanguageEnum::DATAFUSION)
    return sqltree::make(
        Kind::Bracket,
        {{"this", row},
         {"expressions", NodeList{sqltree::literal_string(value::str_lower(field_name))}}});
  return sqltree::make(
      Kind::Dot, {{"this", row},
                  {"expression", sqlg::_row_field_identifier(field_name, b.ctx->base_language)}});
}

// Accepts a row or an array of rows and throws for any other type. A row without fields, or whose
// first field has no name, is refused too, so the returned name is never empty.
std::string _sqlg_first_row_field_name(const sqlg::SqlgBuild&, const sqlg::Type& type_obj) {
  const datamodel::RowFields* fields = nullptr;
  if (type_obj.is_array_of_rows())
    fields = &type_obj.get_array_inner_type()->get_row_inner_type();
  else if (type_obj.is_row())
    fields = &type_obj.get_row_inner_type();
  else
    throw shared::ApplicationException("UNWRAP-TYPE",
                                       "Expected ROW or ARRAY<ROW> type for field extraction.");
  if (fields->empty() || (*fields)[0].name.empty())
    throw shared::ApplicationException("UNWRAP-FIELD", "ROW type has no named fields for UNWRAP.");
  return (*fields)[0].name;
}

// The index counts from 1 in all three languages. No value is returned after the default branch,
// so raise_user_exception must not return.
sqlg::SqlglotNode _sqlg_array_element_at(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array,
                                         const sqlg::SqlglotNode& index) {
  switch (b.ctx->base_language) {
  case shared::LanguageEnum::DUCKDB:
    return sqlg::sqlg_func("list_element", {array, index});
  case shared::LanguageEnum::TRINO:
    return sqltree::bracket(array, index, 1, true);
  case shared::LanguageEnum::DATAFUSION:
    return sqlg::sqlg_func("array_element", {array, _sqlg_df_int(b, index)});
  default:
    b.raise_user_exception("ARRAY-ELEMENT-AT-NOT-SUPPORTED-DIALECT",
                           "1-based array element access is not available for SQL dialect " +
                               std::string(shared::member_name(b.ctx->base_language)) +
                               " when defining " + b.defining_feature_label() + ".");
  }
}

// Emitted as a plain call of row(...), so its fields have positions but no names.
sqlg::SqlglotNode _sqlg_positional_row(const sqltree::NodeList& values) {
  return sqltree::anonymous("row", values);
}

// Reports that the entry is missing for the current base language. The code has the same shape as
// that of dialect_code, but the message names the actual dialect where unordered_rows_message has
// BIGQUERY written in.
void _sqlg_refuse_dialect(const sqlg::SqlgBuild& b, std::string_view entry) {
  std::string code(entry);
  for (char& c : code)
    if (c == '_')
      c = '-';
  b.raise_user_exception(code + "-NOT-SUPPORTED-DIALECT",
                         std::string(entry) + "() is not available for SQL dialect " +
                             std::string(shared::member_name(b.ctx->base_language)) +
                             " when defining " + b.defining_feature_label() + ".");
}

} // namespace tarnvale::translator::functions::sql
