// The syntax-tree builders of the array set operations, searches, element access, slicing,
// unwrapping, concatenation and repetition.
#include <string>

#include "components/translator/functions/sql/array_sqlg.h"
#include "shared/better_enum.h"
#include "sqltree/builders.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::sql {

using shared::LanguageEnum;
using sqlg::SqlgBuild;
using sqlg::SqlglotNode;
using sqltree::Kind;
using sqltree::NodeList;

namespace {

SqlglotNode lowered(const SqlgBuild& b, std::string_view param) {
  return b.recurse(b.p(param));
}
SqlglotNode number(std::string_view text) {
  return sqltree::literal_number(text);
}
SqlglotNode ident(std::string_view name) {
  return sqltree::to_identifier(name);
}
// A one-parameter lambda var -> body.
SqlglotNode lambda(const SqlglotNode& body, std::string_view var) {
  return sqltree::make(Kind::Lambda, {{"this", body}, {"expressions", NodeList{ident(var)}}});
}
// The elements of `array` for which `body` over x holds.
SqlglotNode filter_x(const SqlglotNode& array, const SqlglotNode& body) {
  return sqltree::make(Kind::ArrayFilter, {{"this", array}, {"expression", lambda(body, "x")}});
}
SqlglotNode null_test(const SqlglotNode& e) {
  return sqltree::make(Kind::Is, {{"this", e}, {"expression", sqltree::null()}});
}
SqlglotNode sort_array(const SqlglotNode& e) {
  return sqltree::make(Kind::SortArray, {{"this", e}});
}
SqlglotNode when(const SqlglotNode& condition, const SqlglotNode& then) {
  return sqltree::make(Kind::If, {{"this", condition}, {"true", then}});
}
SqlglotNode case_of(NodeList ifs, const SqlglotNode& otherwise) {
  return sqltree::make(Kind::Case, {{"ifs", std::move(ifs)}, {"default", otherwise}});
}
SqlglotNode coalesce(const SqlglotNode& e, const SqlglotNode& fallback) {
  return sqltree::make(Kind::Coalesce, {{"this", e}, {"expressions", NodeList{fallback}}});
}
SqlglotNode from(const SqlglotNode& source) {
  return sqltree::make(Kind::From, {{"this", source}});
}
// 0 for a negative count, NULL for a NULL one (GREATEST would skip the NULL on DuckDB).
// More positions than any array holds.
constexpr const char* kPositionBound = "4611686018427387903";

// The elements that are not NULL of Trino's intersection of two arrays (which keeps a NULL
// element both hold).
SqlglotNode trino_known_common(SqlglotNode x, SqlglotNode y) {
  return filter_x(
      sqltree::make(Kind::ArrayIntersect, {{"expressions", NodeList{std::move(x), std::move(y)}}}),
      _sqlg_is_not_null(ident("x")));
}

bool rows_or_arrays(const SqlgBuild& b, std::string_view param) {
  const auto type = b.gto(b.p(param));
  return type && (type->is_array_of_rows() || type->is_array_of_arrays());
}

} // namespace

SqlglotNode _sqlg_bound_once(const SqlgBuild& b, const SqlglotNode& value, std::string_view var,
                             const SqlglotNode& body) {
  auto mapped = sqltree::make(Kind::Transform, {{"this", sqltree::array(NodeList{value})},
                                                {"expression", lambda(body, var)}});
  return _sqlg_array_element_at(b, mapped, number("1"));
}

// --- Reversing and sorting -------------------------------------------------------------------

SqlglotNode _sqlg_array_reverse(const SqlgBuild& b) {
  const auto array = lowered(b, "array");
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB || language == LanguageEnum::DATAFUSION)
    return sqltree::make(Kind::ArrayReverse, {{"this", array}});
  if (language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_form(b, kBigQueryArrayReverse, {"array"});
  // Trino's REVERSE reverses a text or an array: the array is cast to its own type, so that a
  // reader of the SQL without the column's type reads an array's reversal.
  return sqltree::make(Kind::Reverse, {{"this", sqltree::cast(array, b.type_for(), false)}});
}

SqlglotNode _sqlg_array_sort(const SqlgBuild& b) {
  const auto array = lowered(b, "array");
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO)
    return sort_array(array);
  if (language == LanguageEnum::DATAFUSION)
    return sqltree::make(Kind::SortArray, {{"this", array},
                                           {"asc", sqltree::boolean(true)},
                                           {"nulls_first", sqltree::boolean(false)}});
  if (language == LanguageEnum::BIGQUERY) {
    if (const auto fields = _bigquery_row_fields(b, "array", "ARRAY_SORT"); !fields.empty())
      return sqltree::cast(
          _sqlg_bigquery_form(
              b, _bigquery_ordered_by(kBigQueryRowsSort, _bigquery_row_order(fields, false)),
              {"array"}),
          b.type_for(), false);
    return _sqlg_bigquery_form(
        b, _float_elements(b.gto(b.p("array"))) ? kBigQueryFloatArraySort : kBigQueryArraySort,
        {"array"});
  }
  _sqlg_refuse_dialect(b, "ARRAY_SORT");
}

// --- Set operations --------------------------------------------------------------------------

namespace {

// The BigQuery form `text` of a set function: rows ordered field by field, floats with NaN last.
SqlglotNode bigquery_set_form(const SqlgBuild& b, std::string_view entry, std::string_view text) {
  if (const auto fields = _bigquery_row_fields(b, "array1", entry); !fields.empty())
    return sqltree::cast(_sqlg_bigquery_form(b,
                                             _bigquery_structural_by_text(_bigquery_ordered_by(
                                                 text, _bigquery_row_order(fields, false))),
                                             {"array1", "array2"}),
                         b.type_for(), false);
  return _sqlg_bigquery_form(b, _bigquery_text_for(b, "array1", text), {"array1", "array2"});
}

// The DuckDB `text` with the i-th node in the place of _TV_P<i+1>.
SqlglotNode duckdb_nodes(std::string_view text, const NodeList& args) {
  SqlglotNode tree = _sqlg_parse_expression(text, "duckdb", "ARRAY-DUCKDB-FORM-PARSE",
                                            "A DuckDB form of the array catalogue does not parse.");
  for (std::size_t i = 0; i < args.size(); ++i)
    tree = _sqlg_replace_column(tree, "_TV_P" + std::to_string(i + 1), args[i]);
  return tree;
}

// `sorted`, with one NaN of each run kept when `param` is an array of floats (DuckDB).
SqlglotNode nan_once(const SqlgBuild& b, std::string_view param, SqlglotNode sorted) {
  if (!_float_elements(b.gto(b.p(param))))
    return sorted;
  return _sqlg_replace_column(
      _sqlg_parse_expression(_duckdb_nan_once("_TV_P1", ""), "duckdb", "ARRAY-NAN-ONCE-PARSE",
                             "The DuckDB form that keeps one NaN does not parse."),
      "_TV_P1", std::move(sorted));
}

} // namespace

SqlglotNode _sqlg_array_intersect(const SqlgBuild& b) {
  auto a1 = lowered(b, "array1");
  auto a2 = lowered(b, "array2");
  const auto language = b.ctx->base_language;
  auto intersect = [](SqlglotNode x, SqlglotNode y) {
    return sort_array(sqltree::make(Kind::ArrayIntersect,
                                    {{"expressions", NodeList{std::move(x), std::move(y)}}}));
  };
  // A NULL array counts as an empty one.
  if (language == LanguageEnum::DUCKDB)
    return coalesce(nan_once(b, "array1", intersect(a1, a2)), _sqlg_empty_array(b));
  // Trino's intersection keeps a NULL element both arrays hold; NULL elements match nothing.
  if (language == LanguageEnum::TRINO)
    return coalesce(sort_array(trino_known_common(a1, a2)), _sqlg_empty_array(b));
  if (language == LanguageEnum::DATAFUSION) {
    const auto empty = _sqlg_empty_array(b);
    return intersect(coalesce(a1, empty), coalesce(a2, empty->copy()));
  }
  if (language == LanguageEnum::BIGQUERY)
    return bigquery_set_form(b, "ARRAY_INTERSECT", kBigQueryArrayIntersect);
  _sqlg_refuse_dialect(b, "ARRAY_INTERSECT");
}

SqlglotNode _sqlg_array_union_aor_aoa_duckdb(const SqlglotNode& a1, const SqlglotNode& a2) {
  auto all = sqltree::make(Kind::Union, {{"this", _sqlg_unnest_tv_u_select(a1)},
                                         {"expression", _sqlg_unnest_tv_u_select(a2)},
                                         {"distinct", false}});
  auto select = sqltree::make(Kind::Select,
                              {{"expressions", NodeList{sqltree::column("_tv_u")}},
                               {"from_", from(sqltree::make(Kind::Subquery, {{"this", all}}))}});
  return _sqlg_list_sort_from_subquery(select->distinct(true, false));
}

SqlglotNode _sqlg_array_except_aor_aoa_duckdb(const SqlglotNode& a1, const SqlglotNode& a2) {
  auto difference = sqltree::make(Kind::Except, {{"this", _sqlg_unnest_tv_u_select(a1)},
                                                 {"expression", _sqlg_unnest_tv_u_select(a2)}});
  return _sqlg_list_sort_from_subquery(difference);
}

SqlglotNode _sqlg_array_union(const SqlgBuild& b) {
  auto a1 = lowered(b, "array1");
  auto a2 = lowered(b, "array2");
  const auto language = b.ctx->base_language;
  const bool structural = rows_or_arrays(b, "array1");
  if (language == LanguageEnum::DUCKDB) {
    if (structural)
      return coalesce(_sqlg_array_union_aor_aoa_duckdb(a1, a2), _sqlg_empty_array(b));
    return nan_once(b, "array1",
                    sort_array(sqltree::make(
                        Kind::ArrayDistinct,
                        {{"this", sqltree::make(Kind::ArrayConcat,
                                                {{"this", a1}, {"expressions", NodeList{a2}}})}})));
  }
  // Trino's union is NULL for a NULL array and keeps a NULL element: a NULL array counts as an
  // empty one and a NULL scalar is left out, as on DuckDB.
  if (language == LanguageEnum::TRINO) {
    const auto empty = _sqlg_empty_array(b);
    auto all = sqlg::sqlg_func("array_union", {coalesce(a1, empty), coalesce(a2, empty->copy())});
    return sort_array(structural ? all : filter_x(all, _sqlg_is_not_null(ident("x"))));
  }
  if (language == LanguageEnum::DATAFUSION)
    return sort_array(sqlg::sqlg_func("array_union", {a1, a2}));
  // BigQuery neither sorts nor compares rows (or arrays) as a whole.
  if (language == LanguageEnum::BIGQUERY && !structural)
    return _sqlg_bigquery_nodes(_bigquery_text_for(b, "array1", kBigQueryArrayUnion), {a1, a2});
  _sqlg_refuse_dialect(b, "ARRAY_UNION");
}

SqlglotNode _sqlg_array_except(const SqlgBuild& b) {
  auto a1 = lowered(b, "array1");
  auto a2 = lowered(b, "array2");
  const auto language = b.ctx->base_language;
  const bool structural = rows_or_arrays(b, "array1");
  if (language == LanguageEnum::DUCKDB) {
    if (structural)
      return duckdb_nodes(
          _duckdb_structural_except("_TV_P3"),
          {a1, a2, _sqlg_array_except_aor_aoa_duckdb(ident("_tv_a"), ident("_tv_b"))});
    return duckdb_nodes(kDuckdbArrayExcept, {a1, a2});
  }
  if (language == LanguageEnum::BIGQUERY)
    return bigquery_set_form(b, "ARRAY_EXCEPT", kBigQueryArrayExcept);
  auto difference = sqltree::make(Kind::ArrayExcept, {{"this", a1}, {"expression", a2}});
  if (language == LanguageEnum::TRINO)
    return sort_array(difference);
  return difference;
}

// --- Removing and de-duplicating ---------------------------------------------------------------

SqlglotNode _sqlg_array_remove(const SqlgBuild& b) {
  auto array = lowered(b, "array");
  auto element = lowered(b, "element");
  const auto language = b.ctx->base_language;
  const bool structural = rows_or_arrays(b, "array");
  auto unequal = [&] {
    return filter_x(array->copy(), sqltree::make(Kind::NullSafeNEQ,
                                                 {{"this", ident("x")}, {"expression", element}}));
  };
  auto null_aware = [&](const SqlglotNode& otherwise) {
    return case_of(
        {when(null_test(element->copy()), filter_x(array->copy(), _sqlg_is_not_null(ident("x"))))},
        otherwise);
  };
  // Removing a value keeps the NULL elements; removing NULL removes them.
  if (language == LanguageEnum::DUCKDB)
    return structural ? unequal() : sort_array(unequal());
  // Rows and arrays keep their order, as on BigQuery.
  if (language == LanguageEnum::TRINO) {
    if (structural)
      return unequal();
    return sort_array(null_aware(filter_x(
        array->copy(), sqltree::or_({null_test(ident("x")),
                                     sqltree::make(Kind::NEQ, {{"this", ident("x")},
                                                               {"expression", element->copy()}})},
                                    false))));
  }
  if (language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_form(b,
                               structural
                                   ? _bigquery_structural_by_text(kBigQueryArrayRemoveInPlace)
                                   : _bigquery_text_for(b, "array", kBigQueryArrayRemove),
                               {"array", "element"});
  // The serving runtime reads no lambdas, and its own removal of a NULL element differs from one
  // version to the next: nothing there removes the NULL elements and keeps the repeated ones.
  _sqlg_refuse_dialect(b, "ARRAY_REMOVE");
}

SqlglotNode _sqlg_array_distinct(const SqlgBuild& b) {
  auto array = lowered(b, "array");
  const auto language = b.ctx->base_language;
  const auto type = b.gto(b.p("array"));
  const bool rows = type && type->is_array_of_rows();
  if (language == LanguageEnum::DUCKDB) {
    if (!rows)
      return nan_once(b, "array",
                      sort_array(sqltree::make(Kind::ArrayDistinct, {{"this", array}})));
    auto source = sqltree::make(
        Kind::Unnest,
        {{"expressions", NodeList{ident("_tv_a")}},
         {"alias", sqltree::make(Kind::TableAlias, {{"this", ident("_tv_u")},
                                                    {"columns", NodeList{ident("_tv_elem")}}})}});
    auto inner = sqltree::make(Kind::Select, {{"expressions", NodeList{ident("_tv_elem")}},
                                              {"from_", from(source)}})
                     ->distinct(true, false);
    auto outer = sqltree::make(
        Kind::Select,
        {{"expressions",
          NodeList{sort_array(sqltree::make(Kind::ArrayAgg, {{"this", ident("_tv_elem")}}))}},
         {"from_", from(sqltree::make(Kind::Subquery, {{"this", inner}}))}});
    return sqltree::cast(duckdb_nodes(_duckdb_structural_distinct("_TV_P2"),
                                      {array, sqltree::make(Kind::Subquery, {{"this", outer}})}),
                         b.type_for(), false);
  }
  if (language == LanguageEnum::BIGQUERY) {
    if (!rows)
      return _sqlg_bigquery_form(b, _bigquery_text_for(b, "array", kBigQueryArrayDistinct),
                                 {"array"});
    const auto fields = _bigquery_row_fields(b, "array", "ARRAY_DISTINCT");
    return sqltree::cast(_sqlg_bigquery_form(b, _bigquery_distinct_rows_text(fields), {"array"}),
                         b.type_for(), false);
  }
  if (language == LanguageEnum::DATAFUSION) {
    if (rows)
      return sqltree::make(Kind::SortArray, {{"this", sqlg::sqlg_func("array_distinct", {array})},
                                             {"asc", sqltree::boolean(true)},
                                             {"nulls_first", sqltree::boolean(false)}});
    // Without a lambda to drop the NULL: a NULL put in front leaves exactly one NULL after the
    // runtime's distinct (which keeps one), sorted first and popped. A NULL array stays NULL.
    auto with_null = sqlg::sqlg_func("array_prepend", {sqltree::null(), array->copy()});
    auto sorted =
        sqltree::make(Kind::SortArray, {{"this", sqlg::sqlg_func("array_distinct", {with_null})},
                                        {"asc", sqltree::boolean(true)},
                                        {"nulls_first", sqltree::boolean(true)}});
    return case_of({when(null_test(array->copy()), sqltree::null())},
                   sqlg::sqlg_func("array_pop_front", {sorted}));
  }
  if (language == LanguageEnum::TRINO) {
    auto distinct = sqltree::make(Kind::ArrayDistinct, {{"this", array}});
    if (rows)
      return sort_array(distinct);
    return sort_array(
        filter_x(distinct, sqltree::make(Kind::Not, {{"this", null_test(ident("x"))}})));
  }
  _sqlg_refuse_dialect(b, "ARRAY_DISTINCT");
}

// --- Counting, containment, overlap and position ---------------------------------------------

SqlglotNode _sqlg_array_count(const SqlgBuild& b) {
  const SqlglotNode array = lowered(b, "array");
  if (b.ctx->base_language != LanguageEnum::DATAFUSION)
    return _sqlg_array_len(b, array);
  // The runtime's array_length is NULL for an empty array as for a NULL one (its versions
  // differ): an array that is there counts its elements, none being 0.
  return case_of({when(null_test(array->copy()), sqltree::null())},
                 sqltree::make(Kind::Coalesce, {{"this", _sqlg_array_len(b, array)},
                                                {"expressions", NodeList{number("0")}}}));
}

SqlglotNode _sqlg_contains_sequence(const SqlgBuild& b) {
  auto array = lowered(b, "array");
  auto sequence = lowered(b, "sequence");
  const auto language = b.ctx->base_language;
  auto empty_sequence = [&] {
    return when(sqltree::make(Kind::EQ, {{"this", _sqlg_array_len(b, sequence->copy())},
                                         {"expression", number("0")}}),
                sqltree::null());
  };
  if (language == LanguageEnum::DUCKDB) {
    // The sequence is found at a position i when the slice of its length starting at i is the
    // same list, NULL elements included. Only the positions holding the sequence's first element
    // are sliced: a slice at every position costs the product of the two lengths per row. The
    // two filters stay apart, since DuckDB computes both sides of an AND inside a lambda.
    auto len = [&](const SqlglotNode& list) { return _sqlg_array_len(b, list->copy()); };
    auto same = [](const SqlglotNode& x, const SqlglotNode& y) {
      return sqltree::make(Kind::NullSafeEQ, {{"this", x}, {"expression", y}});
    };
    auto filter_i = [&](const SqlglotNode& list, const SqlglotNode& body) {
      return sqltree::make(Kind::ArrayFilter, {{"this", list}, {"expression", lambda(body, "i")}});
    };
    auto positions =
        sqlg::sqlg_func("range", {number("1"), len(array) - len(sequence) + number("2")});
    auto candidates =
        filter_i(positions, same(_sqlg_array_element_at(b, array->copy(), ident("i")),
                                 _sqlg_array_element_at(b, sequence->copy(), number("1"))));
    auto window =
        _sqlg_slice_bracket(array->copy(), ident("i"), ident("i") + len(sequence) - number("1"));
    auto matches = filter_i(candidates, same(window, sequence->copy()));
    return case_of({when(sqltree::eq(len(sequence), number("0")), sqltree::null())},
                   sqltree::gt(_sqlg_array_len(b, matches), number("0")));
  }
  if (language == LanguageEnum::TRINO)
    return case_of({empty_sequence()}, sqlg::sqlg_func("contains_sequence", {array, sequence}));
  if (language == LanguageEnum::DATAFUSION)
    return _sqlg_form_nodes(kServingContainsSequence, sqlg::sqlglot_dialect_name(language),
                            "SERVING-FORM-PARSE", "A serving form of the catalogue does not parse.",
                            {array, sequence});
  if (language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_nodes(kBigQueryContainsSequence, {array, sequence});
  _sqlg_refuse_dialect(b, "CONTAINS_SEQUENCE");
}

SqlglotNode _sqlg_arrays_overlap(const SqlgBuild& b) {
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_form(b,
                               rows_or_arrays(b, "array1")
                                   ? _bigquery_structural_by_text(kBigQueryArraysOverlap)
                                   : std::string(kBigQueryArraysOverlap),
                               {"array1", "array2"});
  auto a1 = lowered(b, "array1");
  auto a2 = lowered(b, "array2");
  auto common =
      b.ctx->base_language == LanguageEnum::TRINO
          ? trino_known_common(a1->copy(), a2->copy())
          : sort_array(sqltree::make(Kind::ArrayIntersect,
                                     {{"expressions", NodeList{a1->copy(), a2->copy()}}}));
  auto overlap =
      sqltree::make(Kind::GT, {{"this", _sqlg_array_len(b, common)}, {"expression", number("0")}});
  if (b.ctx->base_language != LanguageEnum::DUCKDB)
    return overlap;
  // DuckDB intersects a NULL array as an empty one: whether it overlaps is unknown instead.
  return sqltree::case_()
      ->when(sqltree::or_({null_test(a1), null_test(a2)}), sqltree::null(), false)
      ->else_(overlap, false);
}

SqlglotNode _sqlg_array_position(const SqlgBuild& b) {
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_form(b,
                               rows_or_arrays(b, "array")
                                   ? _bigquery_structural_by_text(kBigQueryArrayPosition)
                                   : std::string(kBigQueryArrayPosition),
                               {"array", "element"});
  auto array = lowered(b, "array");
  auto element = lowered(b, "element");
  auto plain = sqltree::make(Kind::ArrayPosition, {{"this", array}, {"expression", element}});
  // DuckDB answers an INTEGER position.
  if (b.ctx->base_language == LanguageEnum::DUCKDB)
    return sqltree::cast(plain, "BIGINT", "duckdb");
  if (b.ctx->base_language != LanguageEnum::TRINO)
    return plain;
  // Trino's position is 0 for an absent element and never finds a NULL: a NULL element looks up
  // the first NULL position itself.
  auto count = [&] { return _sqlg_array_len(b, array->copy()); };
  auto series = sqltree::make(Kind::GenerateSeries, {{"start", number("1")}, {"end", count()}});
  auto marks = sqltree::make(
      Kind::Transform,
      {{"this", series},
       {"expression", lambda(sqltree::make(Kind::If, {{"this", null_test(_sqlg_array_element_at(
                                                                   b, array->copy(), ident("i")))},
                                                      {"true", ident("i")}}),
                             "i")}});
  auto null_positions =
      sqltree::make(Kind::ArrayFilter,
                    {{"this", marks}, {"expression", lambda(_sqlg_is_not_null(ident("x")), "x")}});
  auto first_null = _sqlg_array_element_at(b, null_positions, number("1"));
  auto null_branch = sqltree::make(
      Kind::If,
      {{"this", sqltree::make(Kind::EQ, {{"this", count()}, {"expression", number("0")}})},
       {"true", sqltree::null()},
       {"false", first_null}});
  return case_of({when(null_test(element->copy()), null_branch)},
                 sqltree::make(Kind::Nullif, {{"this", plain}, {"expression", number("0")}}));
}

SqlglotNode _sqlg_contains(const SqlgBuild& b) {
  auto array = lowered(b, "array");
  auto element = lowered(b, "element");
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO ||
      language == LanguageEnum::DATAFUSION)
    return sqltree::make(Kind::ArrayContains, {{"this", array}, {"expression", element}});
  if (language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_nodes(rows_or_arrays(b, "array")
                                    ? _bigquery_structural_by_text(kBigQueryContains)
                                    : std::string(kBigQueryContains),
                                {array, element});
  _sqlg_refuse_dialect(b, "CONTAINS");
}

// --- Element access ----------------------------------------------------------------------------

SqlglotNode _sqlg_element_at_pos(const SqlgBuild& b) {
  auto list = lowered(b, "list");
  auto position = lowered(b, "position");
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_nodes(kBigQueryElementAtPos, {list, position});
  return _sqlg_array_element_at(b, list, position);
}

SqlglotNode _sqlg_elements_at_pos(const SqlgBuild& b) {
  auto list = lowered(b, "list");
  const auto positions_arg = b.p("positions");
  SqlglotNode positions;
  if (positions_arg->is_array()) {
    NodeList items;
    for (auto exprs = b.inner_exprs(positions_arg); const auto& e : *exprs)
      items.push_back(b.recurse(e));
    positions = sqltree::array(std::move(items));
  } else {
    positions = b.recurse(positions_arg);
  }
  if (b.ctx->base_language == LanguageEnum::DATAFUSION) {
    // The positions are read for their length and for each element: they are bound once, in a
    // one-row subquery the series is unnested beside, and the list with them, whose NULL leaves
    // the series without rows as NULL positions do.
    auto position = _sqlg_array_element_at(b, ident("_tv_pos"), ident("ord"));
    auto value = _sqlg_array_element_at(b, ident("_tv_lst"), position);
    // The series starts at 0, a row that empty positions have too and NULL ones do not: the
    // aggregate of no rows would be NULL where the positions are there and empty. Its element
    // (that of position 0, NULL) is dropped again.
    auto aggregate =
        sqlg::sqlg_func("array_pop_front", {_sqlg_ordered_array_agg(value, ident("ord"))});
    auto bound = sqltree::subquery(
        sqltree::select(
            {sqltree::make(Kind::Alias,
                           {{"this", positions}, {"alias", sqltree::to_identifier("_tv_pos")}}),
             sqltree::make(Kind::Alias,
                           {{"this", list}, {"alias", sqltree::to_identifier("_tv_lst")}})}),
        "_tv_pb", false);
    auto end = case_of({when(null_test(ident("_tv_lst")), sqltree::null())},
                       _sqlg_df_int(b, _sqlg_array_len(b, ident("_tv_pos"))));
    auto series = sqltree::make(Kind::GenerateSeries, {{"start", number("0")}, {"end", end}});
    auto unnested = sqltree::make(
        Kind::Alias, {{"this", sqltree::make(Kind::Unnest, {{"expressions", NodeList{series}}})},
                      {"alias", sqltree::to_identifier("ord")}});
    auto source = sqltree::subquery(
        sqltree::make(Kind::Select,
                      {{"expressions", NodeList{ident("_tv_pos"), ident("_tv_lst"), unnested}},
                       {"from_", from(bound)}}),
        "t", false);
    return sqltree::make(
        Kind::Subquery, {{"this", sqltree::make(Kind::Select, {{"expressions", NodeList{aggregate}},
                                                               {"from_", from(source)}})}});
  }
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_nodes(kBigQueryElementsAtPos, {list, positions});
  // A NULL list gives NULL, not one NULL per position: the list is bound once, so that its test
  // and its reads share one computation.
  auto mapped = sqltree::make(
      Kind::Transform,
      {{"this", positions},
       {"expression", lambda(_sqlg_array_element_at(b, ident("_tv_l"), ident("i")), "i")}});
  return _sqlg_bound_once(b, list, "_tv_l",
                          case_of({when(null_test(ident("_tv_l")), sqltree::null())}, mapped));
}

// --- Slicing -----------------------------------------------------------------------------------

SqlglotNode _sqlg_slice_from_index_series(const SqlgBuild& b, const SqlglotNode& array,
                                          const SqlglotNode& start_pos, const SqlglotNode& end_pos,
                                          const SqlglotNode& step) {
  auto n = [&] { return _sqlg_array_len(b, array->copy()); };
  auto series = sqltree::make(
      Kind::GenerateSeries,
      {{"start", start_pos->copy()}, {"end", end_pos->copy()}, {"step", step->copy()}});
  auto mapped = sqltree::make(
      Kind::Transform,
      {{"this", series},
       {"expression", lambda(_sqlg_array_element_at(b, array->copy(), ident("i")), "i")}});
  auto gt0 = [&] { return sqltree::gt(step->copy(), number("0")); };
  auto lt0 = [&] { return sqltree::lt(step->copy(), number("0")); };
  NodeList ifs;
  for (const auto& condition :
       {sqltree::eq(n(), number("0")), sqltree::eq(step->copy(), number("0")),
        sqltree::and_({gt0(), sqltree::gt(start_pos->copy(), n())}, false),
        sqltree::and_({gt0(), sqltree::gt(start_pos->copy(), end_pos->copy())}, false),
        sqltree::and_({lt0(), sqltree::lt(start_pos->copy(), end_pos->copy())}, false)})
    ifs.push_back(when(condition, _sqlg_empty_array(b)));
  return case_of(std::move(ifs), sqltree::cast(mapped, b.type_for(), false));
}

SqlglotNode _sqlg_trino_slice_by_length(const SqlgBuild& b, const SqlglotNode& array,
                                        const SqlglotNode& start_pos, const SqlglotNode& length,
                                        const SqlglotNode& step,
                                        const SqlglotNode& end_pos_for_series) {
  auto n = [&] { return _sqlg_array_len(b, array->copy()); };
  auto clamped = [&] {
    return sqltree::make(Kind::Greatest,
                         {{"this", number("0")}, {"expressions", NodeList{length->copy()}}});
  };
  auto forward = _sqlg_trino_array_slice(array->copy(), start_pos->copy(), clamped());
  // Walking back, the slice ends at the start: it holds the positions from the first the length
  // reaches (the first element at least) to the start.
  auto low = [&] {
    return sqltree::make(
        Kind::Greatest,
        {{"this", number("1")}, {"expressions", NodeList{start_pos - clamped() + number("1")}}});
  };
  auto backward = sqltree::make(
      Kind::Reverse,
      {{"this", _sqlg_trino_array_slice(array->copy(), low(), start_pos - low() + number("1"))}});
  // A start past the end gives nothing, whichever way the step walks; a NULL argument gives
  // NULL, also for an empty array or a step of 0.
  NodeList ifs = {
      when(sqltree::or_({null_test(array->copy()), null_test(start_pos->copy()),
                         null_test(length->copy()), null_test(step->copy())},
                        false),
           sqltree::null()),
      when(sqltree::eq(n(), number("0")), _sqlg_empty_array(b)),
      when(sqltree::eq(step->copy(), number("0")), _sqlg_empty_array(b)),
      when(sqltree::gt(start_pos->copy(), n()), _sqlg_empty_array(b)),
      when(sqltree::eq(step->copy(), number("1")), forward),
      when(sqltree::eq(step->copy(), number("-1")), backward),
  };
  return case_of(std::move(ifs),
                 _sqlg_slice_from_index_series(b, array, start_pos, end_pos_for_series, step));
}

SqlglotNode _sqlg_slice(const SqlgBuild& b) {
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_form(b, _bigquery_slice_text(b.ne(b.p("length")), b.ne(b.p("step"))),
                               {"array", "start", "length", "step"});
  auto array = lowered(b, "array");
  // A start before the first element starts at the first: the engines would read a position
  // still negative from the end once more. No array holds 2^62 - 1 elements: a start or a length
  // beyond reads as 2^62 - 1, which keeps the sums of positions within BIGINT.
  auto given_start = lowered(b, "start");
  auto from_end = _sqlg_array_len(b, array->copy()) + given_start + number("1");
  auto start = case_of(
      {when(sqltree::gt(given_start->copy(), number(kPositionBound)), number(kPositionBound)),
       when(sqltree::gt(given_start->copy(), number("0")), given_start->copy()),
       when(sqltree::lt(from_end->copy(), number("1")), number("1"))},
      from_end);
  const bool has_step = b.ne(b.p("step"));
  auto step = has_step ? lowered(b, "step") : number("1");
  const bool has_length = b.ne(b.p("length"));
  SqlglotNode length = has_length ? lowered(b, "length") : nullptr;
  auto clamped = [&] {
    return case_of(
        {when(sqltree::lt(length->copy(), number("0")), number("0")),
         when(sqltree::gt(length->copy(), number(kPositionBound)), number(kPositionBound))},
        length->copy());
  };
  const SqlglotNode given_step = has_step ? step : nullptr;
  if (language == LanguageEnum::DATAFUSION) {
    // DataFusion's slice reads a negative end as counted from the end and refuses a step of 0,
    // as DuckDB's does: a walk back stops at the first element, and a start past the end or a
    // step of 0 gives nothing.
    auto forward = [&] { return sqltree::gt(step->copy(), number("0")); };
    NodeList nothing;
    if (has_length)
      nothing.push_back(
          sqltree::make(Kind::LTE, {{"this", length->copy()}, {"expression", number("0")}}));
    if (has_step) {
      nothing.push_back(sqltree::gt(given_start->copy(), _sqlg_array_len(b, array->copy())));
      nothing.push_back(sqltree::eq(given_start->copy(), number("0")));
      nothing.push_back(sqltree::eq(step->copy(), number("0")));
    }
    SqlglotNode end;
    if (has_length && has_step) {
      auto back = start - clamped() + number("1");
      end = case_of({when(forward(), start + clamped() - number("1")),
                     when(sqltree::lt(back->copy(), number("1")), number("1"))},
                    back);
    } else if (has_length) {
      end = start + clamped() - number("1");
    } else if (has_step) {
      end = case_of({when(forward(), _sqlg_array_len(b, array->copy()))}, number("1"));
    } else {
      end = _sqlg_array_len(b, array->copy());
    }
    auto sliced = _sqlg_df_array_slice(b, array, start, end, given_step);
    if (nothing.empty())
      return sliced;
    // A NULL argument gives NULL, even where the walk would give nothing.
    NodeList unknown = {null_test(array->copy()), null_test(given_start->copy())};
    if (has_length)
      unknown.push_back(null_test(length->copy()));
    if (has_step)
      unknown.push_back(null_test(step->copy()));
    auto condition = nothing.size() == 1 ? nothing.front() : sqltree::or_(nothing, false);
    return case_of({when(sqltree::or_(unknown, false), sqltree::null()),
                    when(condition, _sqlg_df_empty_array(b))},
                   sliced);
  }
  if (language == LanguageEnum::DUCKDB) {
    if (has_length && !has_step)
      return _sqlg_slice_bracket(array, start, start + clamped() - number("1"));
    if (!has_step)
      return _sqlg_slice_bracket(array, start);
    // DuckDB reads a negative end as counted from the end and refuses a step of 0: a walk back
    // stops at 0, and a start past the end or a step of 0 gives nothing.
    SqlglotNode end;
    if (has_length) {
      auto back = start - clamped() + number("1");
      end = case_of({when(sqltree::gt(step->copy(), number("0")), start + clamped() - number("1")),
                     when(sqltree::lt(back->copy(), number("0")), number("0"))},
                    back);
    }
    // 0 is the position one past the last, where a walk back would start.
    auto out_of_range = sqltree::or_(
        {sqltree::gt(given_start->copy(), _sqlg_array_len(b, array->copy())),
         sqltree::eq(given_start->copy(), number("0")), sqltree::eq(step->copy(), number("0"))},
        false);
    // A NULL argument gives NULL, even where the walk would give nothing.
    NodeList unknown = {null_test(array->copy()), null_test(given_start->copy()),
                        null_test(step->copy())};
    if (has_length)
      unknown.push_back(null_test(length->copy()));
    return case_of({when(sqltree::or_(unknown, false), sqltree::null()),
                    when(out_of_range, _sqlg_empty_array(b))},
                   _sqlg_slice_bracket(array, start, end, step));
  }
  if (language == LanguageEnum::TRINO) {
    // The start position is a lambda parameter, computed once however often the walk reads it.
    auto n = [&] { return _sqlg_array_len(b, array->copy()); };
    auto positive = [&] { return sqltree::gt(step->copy(), number("0")); };
    auto first = ident("s");
    SqlglotNode body;
    if (has_length) {
      auto series_end = case_of(
          {when(positive(),
                sqltree::make(
                    Kind::Least,
                    {{"this", n()}, {"expressions", NodeList{first + ident("l") - number("1")}}}))},
          sqltree::make(Kind::Greatest,
                        {{"this", number("1")},
                         {"expressions", NodeList{first - ident("l") + number("1")}}}));
      // The length kept to the array's reach, a lambda parameter as well.
      body = _sqlg_bound_once(
          b, clamped(), "l",
          _sqlg_trino_slice_by_length(b, array, first, ident("l"), step, series_end));
    } else {
      // Without a length the walk may reach either end of the array.
      auto series_end = case_of({when(positive(), n())}, number("1"));
      body = _sqlg_trino_slice_by_length(b, array, first, n(), step, series_end);
    }
    return _sqlg_bound_once(b, start, "s", body);
  }
  _sqlg_refuse_dialect(b, "SLICE");
}

namespace {

// Trino's SLICE_END walks the positions the array has between its two ends, from the start in
// the direction of the step: a start before the first element starts at the first, one past the
// end walking back at the last. Its SLICE would count a position still negative from the end
// once more, and its SEQUENCE gives an error for a walk away from its end. The length and the
// two ends are lambda parameters, each computed once however often the walk reads it.
SqlglotNode trino_slice_end(const SqlgBuild& b, const SqlglotNode& array, const SqlglotNode& start,
                            const SqlglotNode& end, const SqlglotNode& step) {
  auto var = [](std::string_view name) { return [name] { return ident(name); }; };
  auto n = var("n");
  auto first = var("s");
  auto last = var("e");
  auto from_end = [&](const SqlglotNode& index) {
    return case_of({when(sqltree::gt(index->copy(), number("0")), index->copy())},
                   n() + index->copy() + number("1"));
  };
  auto low = [&] {
    return sqltree::make(
        Kind::Greatest,
        {{"this", number("1")},
         {"expressions",
          NodeList{sqltree::make(Kind::Least,
                                 {{"this", first()}, {"expressions", NodeList{last()}}})}}});
  };
  auto high = [&] {
    return sqltree::make(
        Kind::Least,
        {{"this", n()},
         {"expressions",
          NodeList{sqltree::make(Kind::Greatest,
                                 {{"this", first()}, {"expressions", NodeList{last()}}})}}});
  };
  auto forward = [&] { return sqltree::gt(step->copy(), number("0")); };
  auto kept = [&] {
    return _sqlg_trino_array_slice(array->copy(), low(), high() - low() + number("1"));
  };
  auto walk = [&](const SqlglotNode& from, const SqlglotNode& to) {
    return sqltree::make(Kind::GenerateSeries,
                         {{"start", from}, {"end", to}, {"step", step->copy()}});
  };
  auto walked = sqltree::make(
      Kind::Transform,
      {{"this", case_of({when(forward(), walk(low(), high()))}, walk(high(), low()))},
       {"expression", lambda(_sqlg_array_element_at(b, array->copy(), ident("i")), "i")}});
  // A NULL array, bound or step gives NULL, also where a step of 0 would walk nowhere.
  NodeList ifs = {when(
      sqltree::or_({null_test(n()), null_test(first()), null_test(last()), null_test(step->copy())},
                   false),
      sqltree::null())};
  for (const auto& condition :
       {sqltree::eq(n(), number("0")), sqltree::eq(step->copy(), number("0")),
        sqltree::and_({forward(), sqltree::gt(first(), last())}, false),
        sqltree::and_({sqltree::lt(step->copy(), number("0")), sqltree::lt(first(), last())},
                      false),
        sqltree::gt(low(), high())})
    ifs.push_back(when(condition, _sqlg_empty_array(b)));
  ifs.push_back(when(sqltree::eq(step->copy(), number("1")), kept()));
  ifs.push_back(when(sqltree::eq(step->copy(), number("-1")),
                     sqltree::make(Kind::Reverse, {{"this", kept()}})));
  auto body = case_of(std::move(ifs), sqltree::cast(walked, b.type_for(), false));
  return _sqlg_bound_once(
      b, _sqlg_array_len(b, array->copy()), "n",
      _sqlg_bound_once(b, from_end(start), "s", _sqlg_bound_once(b, from_end(end), "e", body)));
}

} // namespace

SqlglotNode _sqlg_slice_end(const SqlgBuild& b) {
  const auto language = b.ctx->base_language;
  auto array = lowered(b, "array");
  auto start_arg = lowered(b, "start");
  auto end_arg = lowered(b, "end");
  const bool has_step = b.ne(b.p("step"));
  auto step = has_step ? lowered(b, "step") : number("1");
  if (language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_nodes(kBigQuerySliceEnd, {array, start_arg, end_arg, step});
  auto start = _sqlg_positive_index(b, array, start_arg);
  auto end = _sqlg_positive_index(b, array, end_arg);
  const SqlglotNode given_step = has_step ? step : nullptr;
  if (language == LanguageEnum::DATAFUSION && !has_step)
    return _sqlg_df_array_slice(b, array, start, end, nullptr);
  // The runtime refuses a step of 0, which walks nowhere; a NULL argument still gives NULL.
  if (language == LanguageEnum::DATAFUSION)
    return case_of({when(sqltree::or_({null_test(array->copy()), null_test(start_arg->copy()),
                                       null_test(end_arg->copy()), null_test(step->copy())},
                                      false),
                         sqltree::null()),
                    when(sqltree::eq(step->copy(), number("0")), _sqlg_df_empty_array(b))},
                   _sqlg_df_array_slice(b, array, start, end, given_step));
  if (language == LanguageEnum::DUCKDB && !has_step)
    return _sqlg_slice_bracket(array, start, end, nullptr);
  // DuckDB refuses a step of 0 at run time, which walks nowhere: the slice from 1 to 0 instead,
  // which is empty (NULL for a NULL array, start or end).
  if (language == LanguageEnum::DUCKDB) {
    auto still = [] {
      return sqltree::make(Kind::EQ, {{"this", ident("_tv_st")}, {"expression", number("0")}});
    };
    auto unless_still = [&](SqlglotNode fallback, SqlglotNode value) {
      return case_of({when(still(), std::move(fallback))}, std::move(value));
    };
    auto known = [](const SqlglotNode& bound) {
      return sqltree::make(Kind::Not, {{"this", null_test(bound->copy())}});
    };
    auto nowhere = [&](SqlglotNode fallback, SqlglotNode value) {
      return case_of({when(sqltree::and_({still(), known(start_arg), known(end_arg)}, false),
                           std::move(fallback))},
                     std::move(value));
    };
    return _sqlg_bound_once(b, step, "_tv_st",
                            _sqlg_slice_bracket(array, nowhere(number("1"), start),
                                                nowhere(number("0"), end),
                                                unless_still(number("1"), ident("_tv_st"))));
  }
  if (language != LanguageEnum::TRINO)
    _sqlg_refuse_dialect(b, "SLICE_END");
  return trino_slice_end(b, array, start_arg, end_arg, step);
}

// --- Unwrapping and lookup ---------------------------------------------------------------------

SqlglotNode _sqlg_unwrap_one(const SqlgBuild& b) {
  auto arr = lowered(b, "expr");
  const auto t = b.gto(b.p("expr"));
  if (b.ctx->base_language == LanguageEnum::DATAFUSION && t->is_row())
    return sqlg::sqlg_func("unwrap", {arr});
  const std::string field = _sqlg_first_row_field_name(b, *t);
  // BigQuery's subscript of the first element, NULL for an empty array as elsewhere.
  if (t->is_array_of_rows() && b.ctx->base_language == LanguageEnum::BIGQUERY)
    return _sqlg_row_field(b, sqltree::bracket(arr, number("1"), 1, true), field);
  if (t->is_array_of_rows())
    return _sqlg_row_field(b, _sqlg_array_element_at(b, arr, number("1")), field);
  return _sqlg_row_field(b, arr, field);
}

SqlglotNode _sqlg_unwrap(const SqlgBuild& b) {
  auto arr = lowered(b, "expr");
  const auto t = b.gto(b.p("expr"));
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    return sqlg::sqlg_func("unwrap", {arr});
  const std::string field = _sqlg_first_row_field_name(b, *t);
  // BigQuery has no arrays of arrays to unwrap a field of arrays into.
  if (b.ctx->base_language == LanguageEnum::BIGQUERY && t->is_array_of_rows()) {
    const auto& fields = t->get_array_inner_type()->get_row_inner_type();
    if (!fields.empty() && fields.front().field_type && fields.front().field_type->is_array())
      _sqlg_refuse_dialect(b, "UNWRAP");
  }
  if (t->is_array_of_rows())
    return sqltree::make(
        Kind::Transform,
        {{"this", arr}, {"expression", lambda(_sqlg_row_field(b, ident("x"), field), "x")}});
  return _sqlg_row_field(b, arr, field);
}

SqlglotNode _sqlg_array_lookup(const SqlgBuild& b) {
  auto keys = lowered(b, "keys");
  auto values = lowered(b, "values");
  auto key = lowered(b, "lookup_key");
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_nodes(kBigQueryArrayLookup, {key, keys, values});
  if (b.ctx->base_language == LanguageEnum::TRINO) {
    // Trino's ARRAY_POSITION of a NULL key is NULL: the first NULL key is looked up instead, in
    // the keys bound once.
    auto first_null = sqltree::make(
        Kind::ArrayPosition,
        {{"this",
          sqltree::make(Kind::Transform, {{"this", ident("_k")},
                                          {"expression", lambda(null_test(ident("_e")), "_e")}})},
         {"expression", sqltree::boolean(true)}});
    auto found =
        coalesce(sqltree::make(Kind::ArrayPosition, {{"this", ident("_k")}, {"expression", key}}),
                 first_null);
    auto pos = sqltree::make(Kind::Nullif, {{"this", found}, {"expression", number("0")}});
    return _sqlg_bound_once(b, keys, "_k", _sqlg_array_element_at(b, values, pos));
  }
  SqlglotNode pos = sqltree::make(Kind::ArrayPosition, {{"this", keys}, {"expression", key}});
  return _sqlg_array_element_at(b, values, pos);
}

// --- Concatenation and repetition --------------------------------------------------------------

SqlglotNode _sqlg_array_concat_fn(const SqlgBuild& b) {
  const auto language = b.ctx->base_language;
  NodeList arrays;
  for (auto exprs = b.inner_exprs(b.p("list_of_exprs")); const auto& e : *exprs)
    arrays.push_back(b.recurse(e));
  auto flat = [&] {
    NodeList copies;
    for (const auto& a : arrays)
      copies.push_back(a->copy());
    return sqltree::make(Kind::Flatten, {{"this", sqltree::array(std::move(copies))}});
  };
  const auto dedup_arg = b.p("deduplicated_on");
  if (!b.ne(dedup_arg)) {
    if (language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO ||
        language == LanguageEnum::DATAFUSION)
      return flat();
    // BigQuery's ARRAY_CONCAT is NULL for a NULL array, which counts as an empty one here.
    if (language == LanguageEnum::BIGQUERY) {
      NodeList present;
      for (const auto& a : arrays)
        present.push_back(coalesce(a, _sqlg_empty_array(b)));
      return sqlg::sqlg_func("ARRAY_CONCAT", std::move(present));
    }
    _sqlg_refuse_dialect(b, "ARRAY_CONCAT");
  }
  // BigQuery keeps the last row of each key at the place of its first, over the positions of the
  // concatenation (a NULL array counting as an empty one), as the template does.
  if (language == LanguageEnum::BIGQUERY) {
    NodeList args;
    std::string present, keys;
    for (const auto& a : arrays) {
      args.push_back(coalesce(a, _sqlg_empty_array(b)));
      present += (present.empty() ? "_TV_P" : ", _TV_P") + std::to_string(args.size());
    }
    for (auto exprs = b.inner_exprs(dedup_arg); const auto& e : *exprs) {
      args.push_back(_sqlg_row_field(b, ident("_tv_x"), e->get_value_str()));
      keys += (keys.empty() ? "_TV_P" : ", _TV_P") + std::to_string(args.size());
    }
    return _sqlg_bigquery_nodes(
        "COALESCE((SELECT ARRAY_AGG(_tv_last ORDER BY _tv_first) FROM (SELECT ARRAY_AGG(_tv_x "
        "ORDER BY _tv_position DESC LIMIT 1)[ORDINAL(1)] AS _tv_last, MIN(_tv_position) AS "
        "_tv_first FROM UNNEST(ARRAY_CONCAT(" +
            present + ")) AS _tv_x WITH OFFSET AS _tv_position GROUP BY " + keys + ")), [])",
        args);
  }
  if (language != LanguageEnum::DUCKDB)
    b.raise_user_exception("ARRAY-CONCAT-DEDUPLICATE-NOT-SUPPORTED-DIALECT",
                           "ARRAY_CONCAT() DEDUPLICATE ON is only supported on DuckDB; not "
                           "available for " +
                               std::string(shared::member_name(language)) + " when defining " +
                               b.defining_feature_label() + ".");
  auto inner = sqltree::subquery(
      sqltree::select(
          {sqltree::alias_(sqltree::make(Kind::Unnest, {{"expressions", NodeList{flat()}}}), "x",
                           false, std::nullopt, false),
           sqltree::alias_(sqlg::sqlg_func("generate_subscripts", {flat(), number("1")}),
                           "position", false, std::nullopt, false)}),
      "_tv_concat_inner", false);
  auto key = [&] {
    NodeList fields;
    for (auto exprs = b.inner_exprs(dedup_arg); const auto& e : *exprs)
      fields.push_back(_sqlg_row_field(b, ident("x"), e->get_value_str()));
    return sqlg::sqlg_func("row", std::move(fields));
  };
  auto grouped_select = sqltree::make(
      Kind::Select,
      {{"expressions",
        NodeList{key(),
                 sqltree::alias_(
                     _sqlg_ordered_array_agg(sqltree::column("x"), sqltree::column("position")),
                     "all_matches", false, std::nullopt, false),
                 sqltree::alias_(
                     sqltree::make(Kind::Min, {{"this", sqlg::sqlg_func("row", {sqltree::column(
                                                                                   "position")})}}),
                     "first_position", false, std::nullopt, false)}},
       {"from_", from(inner)},
       {"group", sqltree::make(Kind::Group, {{"expressions", NodeList{key()}}})}});
  auto grouped = sqltree::subquery(grouped_select, "_tv_concat_grouped", false);
  auto outer = sqltree::make(
      Kind::Select,
      {{"expressions",
        NodeList{_sqlg_ordered_array_agg(
            sqlg::sqlg_func("list_element", {sqltree::column("all_matches"), number("-1")}),
            sqltree::column("first_position"))}},
       {"from_", from(grouped)}});
  // The aggregate of no elements is NULL; concatenating empty arrays gives an empty one.
  return coalesce(sqltree::make(Kind::Subquery, {{"this", outer}}), _sqlg_empty_array(b));
}

SqlglotNode _sqlg_repeat(const SqlgBuild& b) {
  auto element = lowered(b, "element");
  auto count = lowered(b, "count");
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB)
    return sqltree::make(
        Kind::Transform,
        {{"this", sqltree::make(Kind::GenerateSeries,
                                {{"start", number("0")}, {"end", count - number("1")}})},
         {"expression", lambda(element, "x")}});
  // Trino's REPEAT stops the query at a negative count, which repeats nothing elsewhere.
  if (language == LanguageEnum::TRINO)
    return sqltree::make(
        Kind::Repeat,
        {{"this", element},
         {"times",
          sqltree::cast(sqltree::make(Kind::Greatest,
                                      {{"this", count}, {"expressions", NodeList{number("0")}}}),
                        _sqlg_data_type(b, "INT"), false)}});
  if (language == LanguageEnum::DATAFUSION)
    return sqlg::sqlg_func("array_repeat", {element, count});
  if (language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_nodes(kBigQueryRepeat, {element, count});
  _sqlg_refuse_dialect(b, "REPEAT");
}

} // namespace tarnvale::translator::functions::sql
