// The syntax-tree builders of the array statistics (extremes, sum, average, product, median,
// deviations and variances) and of the vector functions (distance, dot product, cosine
// similarity, normalisation).
#include <string>

#include "components/translator/functions/sql/array_sqlg.h"
#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/parser.h"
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
SqlglotNode lambda(const SqlglotNode& body, NodeList params) {
  return sqltree::make(Kind::Lambda, {{"this", body}, {"expressions", std::move(params)}});
}
SqlglotNode as_double(const SqlgBuild& b, const SqlglotNode& e) {
  return sqltree::cast(e, _sqlg_data_type(b, "DOUBLE"), false);
}

} // namespace

// --- Shared pieces -------------------------------------------------------------------------------

SqlglotNode _sqlg_parse_expression(std::string_view text, std::string_view dialect,
                                   std::string_view code, std::string_view message) {
  // Read as the one item of a SELECT: a text that opens with IF( or a parenthesis would read as
  // a statement of its own. A text the library cannot read at all is its own parse error.
  const auto select = sqltree::parse_one("SELECT " + std::string(text), dialect);
  if (!select || select->kind() != Kind::Select || select->list("expressions").size() != 1)
    throw shared::ApplicationException(std::string(code), std::string(message));
  return select->list("expressions").front()->copy();
}

SqlglotNode _sqlg_replace_column(const SqlglotNode& tree, std::string_view column_name,
                                 const SqlglotNode& replacement) {
  const std::string target = value::str_upper(column_name);
  return tree->transform([&](const SqlglotNode& node) -> SqlglotNode {
    if (node->kind() == Kind::Column && value::str_upper(node->text("this")) == target)
      return replacement->copy();
    return node;
  });
}

SqlglotNode _sqlg_unnest_numeric_agg(const SqlgBuild& b, const SqlglotNode& array,
                                     const SqlglotNode& agg) {
  SqlglotNode source;
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    source = _sqlg_df_select_unnest(array, "x", "t");
  else
    source = sqltree::make(
        Kind::Unnest,
        {{"expressions", NodeList{array}},
         {"alias", sqltree::make(Kind::TableAlias,
                                 {{"this", ident("t")}, {"columns", NodeList{ident("x")}}})}});
  auto present = sqltree::make(
      Kind::Not, {{"this", sqltree::make(Kind::Is, {{"this", sqltree::column(ident("x"))},
                                                    {"expression", sqltree::null()}})}});
  auto select =
      sqltree::make(Kind::Select, {{"expressions", NodeList{agg}},
                                   {"from_", sqltree::make(Kind::From, {{"this", source}})},
                                   {"where", sqltree::make(Kind::Where, {{"this", present}})}});
  return sqltree::make(Kind::Subquery, {{"this", select}});
}

SqlglotNode _sqlg_trino_array_avg(const SqlgBuild& b, const SqlglotNode& array) {
  return _sqlg_unnest_numeric_agg(b, array,
                                  sqltree::make(Kind::Avg, {{"this", as_double(b, ident("x"))}}));
}

// --- Extremes, sum and average ---------------------------------------------------------------

SqlglotNode _sqlg_array_max(const SqlgBuild& b) {
  return sqltree::make(Kind::ArrayMax, {{"this", lowered(b, "array")}});
}

SqlglotNode _sqlg_array_min(const SqlgBuild& b) {
  return sqltree::make(Kind::ArrayMin, {{"this", lowered(b, "array")}});
}

SqlglotNode _sqlg_array_sum(const SqlgBuild& b) {
  auto array = lowered(b, "array");
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB)
    return sqltree::cast(sqltree::make(Kind::ArraySum, {{"this", array}}), b.type_for(), false);
  if (language == LanguageEnum::DATAFUSION) {
    const auto type = b.gto(b.p("array"));
    SqlglotNode source = array;
    if (type && type->is_array() && type->get_array_inner_type() &&
        type->get_array_inner_type()->is_decimal())
      source =
          sqltree::make(Kind::Transform,
                        {{"this", array->copy()},
                         {"expression", lambda(as_double(b, ident("x")), NodeList{ident("x")})}});
    auto total = sqltree::cast(sqlg::sqlg_func("array_sum", {source}), b.type_for(), false);
    return sqltree::make(
        Kind::If, {{"this", sqltree::make(Kind::EQ, {{"this", _sqlg_array_len(b, array->copy())},
                                                     {"expression", number("0")}})},
                   {"true", sqltree::cast(sqltree::null(), b.type_for(), false)},
                   {"false", total}});
  }
  if (language == LanguageEnum::TRINO) {
    const auto t = b.type_for();
    const std::string type_text = t->sql("trino");
    const std::string text = "\n            REDUCE(\n              _TV_ARR,\n              "
                             "CAST(ROW(NULL, 0) AS ROW(s " +
                             type_text +
                             ", n INTEGER)),\n              (acc, x) -> IF(\n                x "
                             "IS NULL,\n                acc,\n                "
                             "CAST(ROW(COALESCE(acc.s, 0) + x, acc.n + 1) AS ROW(s " +
                             type_text +
                             ", n INTEGER))\n              ),\n              acc -> IF(acc.n = "
                             "0, NULL, acc.s)\n            )\n            ";
    auto tree = _sqlg_parse_expression(text, "trino", "ARRAY-SUM-PARSE",
                                       "Failed to parse Trino ARRAY_SUM REDUCE template.");
    return sqltree::cast(_sqlg_replace_column(tree, "_TV_ARR", array), t, false);
  }
  _sqlg_refuse_dialect(b, "ARRAY_SUM");
}

SqlglotNode _sqlg_array_avg(const SqlgBuild& b) {
  auto array = lowered(b, "array");
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB)
    return sqlg::sqlg_func("list_avg", {array});
  if (language == LanguageEnum::TRINO)
    return _sqlg_trino_array_avg(b, array);
  if (language == LanguageEnum::DATAFUSION)
    return sqlg::sqlg_func("array_avg", {array});
  _sqlg_refuse_dialect(b, "ARRAY_AVG");
}

// --- Product, median, deviations and variances -----------------------------------------------

namespace {

const char* const kTrinoProduct =
    "\n        REDUCE(\n          _TV_ARR,\n          CAST(ROW(1.0E0, 0) AS ROW(prod DOUBLE, cnt "
    "INTEGER)),\n          (s, x) -> IF(\n            x IS NULL,\n            s,\n            "
    "CAST(ROW(s.prod * CAST(x AS DOUBLE), s.cnt + 1) AS ROW(prod DOUBLE, cnt INTEGER))\n        "
    "  ),\n          s -> IF(s.cnt = 0, NULL, s.prod)\n        )\n        ";
const char* const kDataFusionProduct =
    "\n        (\n          SELECT CASE\n            WHEN COUNT(x) = 0 THEN NULL\n            ELSE "
    "CAST(ROUND(EXP(SUM(LN(CAST(x AS DOUBLE)))), 12) AS DOUBLE)\n          END\n          FROM "
    "(SELECT UNNEST(_TV_ARR) AS x) AS t\n          WHERE x IS NOT NULL\n        )\n        ";
const char* const kTrinoMedian =
    "\n        (\n          SELECT CAST(AVG(val) AS DOUBLE)\n          FROM (\n            "
    "SELECT\n              val,\n              ROW_NUMBER() OVER (ORDER BY val) AS rn,\n         "
    "     COUNT(*) OVER () AS n\n            FROM UNNEST(_TV_ARR) AS t(val)\n            WHERE "
    "val IS NOT NULL\n          )\n          WHERE rn IN (\n            CAST(FLOOR((n + 1) / "
    "2.0) AS BIGINT),\n            CAST(CEILING((n + 1) / 2.0) AS BIGINT)\n          )\n        "
    ")\n        ";
const char* const kDataFusionMedian =
    "\n        (\n          SELECT CAST(AVG(m.val) AS DOUBLE)\n          FROM (\n            "
    "SELECT\n              val,\n              ROW_NUMBER() OVER (ORDER BY val) AS rn,\n         "
    "     COUNT(*) OVER () AS n\n            FROM (SELECT UNNEST(_TV_ARR) AS val) AS t\n        "
    "    WHERE val IS NOT NULL\n          ) AS m\n          WHERE m.rn IN (\n            "
    "CAST(FLOOR((m.n + 1) / 2.0) AS BIGINT),\n            CAST(CEIL((m.n + 1) / 2.0) AS "
    "BIGINT)\n          )\n        )\n        ";

SqlglotNode fixed_text(std::string_view text, std::string_view dialect, std::string_view code,
                       std::string_view message, const SqlglotNode& array) {
  return _sqlg_replace_column(_sqlg_parse_expression(text, dialect, code, message), "_TV_ARR",
                              array);
}

// The DuckDB list aggregate cast to DOUBLE, a form of the caller's on Trino and DataFusion.
SqlglotNode list_statistic(const SqlgBuild& b, std::string_view entry, std::string_view duckdb,
                           SqlglotNode (*trino)(const SqlgBuild&, const SqlglotNode&),
                           SqlglotNode (*datafusion)(const SqlgBuild&, const SqlglotNode&)) {
  auto array = lowered(b, "array");
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB)
    return as_double(b, sqlg::sqlg_func(duckdb, {array}));
  if (language == LanguageEnum::TRINO)
    return trino(b, array);
  if (language == LanguageEnum::DATAFUSION)
    return datafusion(b, array);
  _sqlg_refuse_dialect(b, entry);
}

// The aggregate of the elements cast to DOUBLE, over the unnested non-NULL elements, cast to
// DOUBLE.
SqlglotNode unnested_statistic(const SqlgBuild& b, Kind aggregate, const SqlglotNode& array) {
  return _sqlg_unnest_numeric_agg(b, array,
                                  sqltree::make(aggregate, {{"this", as_double(b, ident("x"))}}));
}

SqlglotNode deviation(const SqlgBuild& b, std::string_view entry, std::string_view duckdb,
                      Kind aggregate) {
  auto array = lowered(b, "array");
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB)
    return as_double(b, sqlg::sqlg_func(duckdb, {array}));
  if (language == LanguageEnum::TRINO || language == LanguageEnum::DATAFUSION)
    return as_double(b, unnested_statistic(b, aggregate, array));
  _sqlg_refuse_dialect(b, entry);
}

} // namespace

SqlglotNode _sqlg_trino_array_product(const SqlgBuild&, const SqlglotNode& array) {
  return fixed_text(kTrinoProduct, "trino", "ARRAY-PRODUCT-PARSE",
                    "Failed to parse Trino ARRAY_PRODUCT REDUCE template.", array);
}
SqlglotNode _sqlg_datafusion_array_product(const SqlgBuild&, const SqlglotNode& array) {
  return fixed_text(kDataFusionProduct, "postgres", "ARRAY-PRODUCT-PARSE",
                    "Failed to parse DataFusion ARRAY_PRODUCT template.", array);
}
SqlglotNode _sqlg_trino_array_median(const SqlgBuild&, const SqlglotNode& array) {
  return fixed_text(kTrinoMedian, "trino", "ARRAY-MEDIAN-PARSE",
                    "Failed to parse Trino ARRAY_MEDIAN template.", array);
}
SqlglotNode _sqlg_datafusion_array_median(const SqlgBuild&, const SqlglotNode& array) {
  return fixed_text(kDataFusionMedian, "postgres", "ARRAY-MEDIAN-PARSE",
                    "Failed to parse DataFusion ARRAY_MEDIAN template.", array);
}
SqlglotNode _sqlg_trino_array_stddev_pop(const SqlgBuild& b, const SqlglotNode& array) {
  return unnested_statistic(b, Kind::StddevPop, array);
}

SqlglotNode _sqlg_array_product(const SqlgBuild& b) {
  return list_statistic(b, "ARRAY_PRODUCT", "list_product", _sqlg_trino_array_product,
                        _sqlg_datafusion_array_product);
}
SqlglotNode _sqlg_array_median(const SqlgBuild& b) {
  return list_statistic(b, "ARRAY_MEDIAN", "list_median", _sqlg_trino_array_median,
                        _sqlg_datafusion_array_median);
}
SqlglotNode _sqlg_array_stddev_pop(const SqlgBuild& b) {
  return deviation(b, "ARRAY_STDDEV_POP", "list_stddev_pop", Kind::StddevPop);
}
SqlglotNode _sqlg_array_stddev_samp(const SqlgBuild& b) {
  return deviation(b, "ARRAY_STDDEV_SAMP", "list_stddev_samp", Kind::StddevSamp);
}
SqlglotNode _sqlg_array_var_pop(const SqlgBuild& b) {
  return deviation(b, "ARRAY_VAR_POP", "list_var_pop", Kind::VariancePop);
}
SqlglotNode _sqlg_array_var_samp(const SqlgBuild& b) {
  return deviation(b, "ARRAY_VAR_SAMP", "list_var_samp", Kind::Variance);
}

// --- Vectors ---------------------------------------------------------------------------------

namespace {

// The DOUBLE element of `array` at position i.
SqlglotNode element_double(const SqlgBuild& b, const SqlglotNode& array) {
  return as_double(b, _sqlg_array_element_at(b, array->copy(), ident("i")));
}

SqlglotNode times(const SqlglotNode& a, const SqlglotNode& c) {
  return sqltree::make(Kind::Mul, {{"this", a}, {"expression", c}});
}
SqlglotNode sum_of(const SqlglotNode& e) {
  return sqltree::make(Kind::Sum, {{"this", e}});
}

// SELECT value FROM (positions 1 ... size of left) AS t.
SqlglotNode over_positions(const SqlgBuild& b, const SqlglotNode& left, const SqlglotNode& value) {
  auto source = _sqlg_df_series_unnest(b, _sqlg_array_len(b, left->copy()), "i");
  return sqltree::make(
      Kind::Subquery,
      {{"this",
        sqltree::make(Kind::Select, {{"expressions", NodeList{value}},
                                     {"from_", sqltree::make(Kind::From, {{"this", source}})}})}});
}

} // namespace

SqlglotNode _sqlg_df_zipped_sum(const SqlgBuild& b, const SqlglotNode& left,
                                const SqlglotNode& right) {
  return over_positions(b, left, sum_of(times(element_double(b, left), element_double(b, right))));
}

SqlglotNode _sqlg_vector_fn(const SqlgBuild& b, std::string_view duckdb_name) {
  auto left = lowered(b, "array1");
  auto right = lowered(b, "array2");
  const auto language = b.ctx->base_language;
  auto refuse = [&]() -> SqlglotNode {
    b.raise_user_exception("VECTOR-FN-NOT-SUPPORTED-DIALECT",
                           "Vector function " + std::string(duckdb_name) +
                               "() is not available for SQL dialect " +
                               std::string(shared::member_name(language)) + " when defining " +
                               b.defining_feature_label() + ".");
  };
  if (language == LanguageEnum::DUCKDB)
    return sqlg::sqlg_func(duckdb_name, {left, right});
  if (language == LanguageEnum::TRINO) {
    if (duckdb_name == "list_distance")
      return sqltree::make(Kind::EuclideanDistance, {{"this", left}, {"expression", right}});
    if (duckdb_name == "list_dot_product")
      return sqltree::make(Kind::DotProduct, {{"this", left}, {"expression", right}});
    if (duckdb_name == "list_cosine_similarity")
      return sqlg::sqlg_func("cosine_similarity", {left, right});
    return refuse();
  }
  if (language == LanguageEnum::DATAFUSION) {
    if (duckdb_name == "list_distance")
      return sqlg::sqlg_func("array_distance", {left, right});
    if (duckdb_name == "list_dot_product")
      return _sqlg_df_zipped_sum(b, left, right);
    if (duckdb_name == "list_cosine_similarity") {
      auto x = [&] { return element_double(b, left); };
      auto y = [&] { return element_double(b, right); };
      auto norm = [&](SqlglotNode a, SqlglotNode c) {
        return sqltree::make(Kind::Sqrt, {{"this", sum_of(times(std::move(a), std::move(c)))}});
      };
      auto value =
          sqltree::make(Kind::Div, {{"this", sum_of(times(x(), y()))},
                                    {"expression", times(norm(x(), x()), norm(y(), y()))}});
      return over_positions(b, left, value);
    }
    return refuse();
  }
  return refuse();
}

SqlglotNode _sqlg_normalize(const SqlgBuild& b) {
  auto arr = lowered(b, "array");
  const auto language = b.ctx->base_language;
  const auto x = [] { return ident("x"); };
  if (language == LanguageEnum::DUCKDB) {
    auto total = sqltree::make(Kind::ArraySum, {{"this", arr->copy()}});
    return sqlg::sqlg_func(
        "array_apply",
        {arr, lambda(sqltree::make(Kind::Div, {{"this", as_double(b, x())}, {"expression", total}}),
                     NodeList{x()})});
  }
  if (language == LanguageEnum::TRINO) {
    auto total = sqltree::make(
        Kind::Reduce,
        {{"this", arr->copy()},
         {"initial", number("0E0")},
         {"merge", lambda(sqltree::make(Kind::Add, {{"this", ident("acc")},
                                                    {"expression", as_double(b, ident("y"))}}),
                          NodeList{ident("acc"), ident("y")})},
         {"finish", lambda(ident("acc"), NodeList{ident("acc")})}});
    return sqltree::make(
        Kind::Transform,
        {{"this", arr},
         {"expression",
          lambda(sqltree::make(Kind::Div, {{"this", as_double(b, x())}, {"expression", total}}),
                 NodeList{x()})}});
  }
  if (language == LanguageEnum::DATAFUSION) {
    auto total = sqlg::sqlg_func("array_sum", {arr->copy()});
    auto quotient = sqltree::make(
        Kind::Div, {{"this", as_double(b, x())},
                    {"expression",
                     sqltree::make(Kind::Nullif, {{"this", total}, {"expression", number("0")}})}});
    auto empty = sqltree::cast(sqltree::array({}), b.type_for(), false);
    auto is_empty = sqltree::make(
        Kind::EQ, {{"this", _sqlg_array_len(b, arr->copy())}, {"expression", number("0")}});
    return sqltree::make(
        Kind::Case,
        {{"ifs", NodeList{sqltree::make(Kind::If, {{"this", is_empty}, {"true", empty}})}},
         {"default", _sqlg_df_array_map_agg(arr, quotient, x())}});
  }
  _sqlg_refuse_dialect(b, "NORMALIZE");
}

} // namespace tarnvale::translator::functions::sql
