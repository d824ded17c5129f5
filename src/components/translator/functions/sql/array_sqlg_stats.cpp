// The syntax-tree builders of the array statistics (extremes, sum, average, product, median,
// deviations and variances) and of the vector functions (distance, dot product, cosine
// similarity, normalisation).
#include <string>

#include "components/registry/features.h"
#include "components/translator/functions/sql/aggregate.h"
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

// Translates the argument bound to `param`. A builder calls this once for an argument and copies
// the tree where the SQL has to name it again, so an array that is named twice has its whole
// expression written twice.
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
// The casts put `e` into DOUBLE before an aggregate or a division reads it, so that integers are
// not averaged or divided as integers: 1 / 2 is 0.5 after the cast.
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
  // Three things are refused alike: no tree at all, a statement other than a SELECT, and a list.
  // The text `a, b` reads as two items and ends here, since one node could not stand for both. The
  // caller's code and message say which text was at fault.
  if (!select || select->kind() != Kind::Select || select->list("expressions").size() != 1)
    throw shared::ApplicationException(std::string(code), std::string(message));
  // The item is handed out as a copy because it still belongs to the SELECT around it, which lives
  // no longer than this call.
  return select->list("expressions").front()->copy();
}

// Gives the tree with a copy of `replacement` in place of each column of that name, which is how a
// placeholder such as _TV_ARR in a fixed text receives the translated array. Calls may be chained,
// and a later call also walks what an earlier one put in, so a placeholder has to be a name that
// no column of the caller's expression bears.
SqlglotNode _sqlg_replace_column(const SqlglotNode& tree, std::string_view column_name,
                                 const SqlglotNode& replacement) {
  // Both names are compared in upper case, so a parser that changes the case of a placeholder does
  // not hide it.
  const std::string target = value::str_upper(column_name);
  return tree->transform([&](const SqlglotNode& node) -> SqlglotNode {
    // Only the column's own name is compared; a table qualifier in front of it makes no
    // difference. Each hit gets a copy of its own, because one node cannot hang in two places of a
    // tree.
    if (node->kind() == Kind::Column && value::str_upper(node->text("this")) == target)
      return replacement->copy();
    return node;
  });
}

// Builds (SELECT agg FROM UNNEST(array) AS t(x) WHERE NOT x IS NULL). `agg` has to read the
// element under the name x. With AVG, [1, NULL, 3] leaves the rows 1 and 3 and gives 2; an empty
// array, or one of NULLs alone, leaves no row, for which SUM and AVG give NULL.
SqlglotNode _sqlg_unnest_numeric_agg(const SqlgBuild& b, const SqlglotNode& array,
                                     const SqlglotNode& agg) {
  SqlglotNode source;
  // DataFusion gets its source from a helper that is given the same two names, x and t, so that
  // the filter and the aggregate below serve both shapes of FROM.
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

// The elements are cast to DOUBLE inside the average, not after it, so that the average itself is
// worked out on doubles: integers 1 and 2 give 1.5.
SqlglotNode _sqlg_trino_array_avg(const SqlgBuild& b, const SqlglotNode& array) {
  return _sqlg_unnest_numeric_agg(b, array,
                                  sqltree::make(Kind::Avg, {{"this", as_double(b, ident("x"))}}));
}

// --- Extremes, sum and average ---------------------------------------------------------------

namespace {

// The extreme of the elements that are not NULL: Trino's ARRAY_MAX and ARRAY_MIN give NULL for an
// array holding a NULL, so the NULL elements are filtered out first there.
// Whether the array is one of rows.
bool rows_of(const SqlgBuild& b) {
  // An array whose type is not known counts as not being one of rows and goes on to the ordinary
  // forms.
  const auto type = b.gto(b.p("array"));
  return type && type->is_array_of_rows();
}

SqlglotNode extreme_of(const SqlgBuild& b, Kind kind) {
  auto array = lowered(b, "array");
  // The SQL becomes ARRAY_MAX(FILTER(array, x -> x IS NOT NULL)). For [3, NULL, 5] the function
  // sees [3, 5] and gives 5; an array of NULLs alone becomes an empty one, whose extreme is NULL
  // on Trino.
  if (b.ctx->base_language == LanguageEnum::TRINO)
    array = sqltree::make(
        Kind::ArrayFilter,
        {{"this", array}, {"expression", lambda(_sqlg_is_not_null(ident("x")), {ident("x")})}});
  return sqltree::make(kind, {{"this", array}});
}

} // namespace

// The test for rows has to come before the plain BigQuery branch, which would otherwise take them.
// The greatest and the least row share one template, kBigQueryRowsLeast, and differ in the flag
// passed to _bigquery_row_order: true here, false in _sqlg_array_min.
SqlglotNode _sqlg_array_max(const SqlgBuild& b) {
  if (b.ctx->base_language == LanguageEnum::BIGQUERY && rows_of(b))
    return _sqlg_bigquery_form(
        b,
        _bigquery_ordered_by(
            kBigQueryRowsLeast,
            _bigquery_row_order(_bigquery_row_fields(b, "array", "ARRAY_MAX"), true)),
        {"array"});
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_form(b, kBigQueryArrayMax, {"array"});
  return extreme_of(b, Kind::ArrayMax);
}

// The BigQuery tests run from the narrow to the wide: rows, then float elements, then whatever is
// left. The widest in front would hide the other two. Float elements have a form of their own
// here, while _sqlg_array_max has none for them.
SqlglotNode _sqlg_array_min(const SqlgBuild& b) {
  if (b.ctx->base_language == LanguageEnum::BIGQUERY && rows_of(b))
    return _sqlg_bigquery_form(
        b,
        _bigquery_ordered_by(
            kBigQueryRowsLeast,
            _bigquery_row_order(_bigquery_row_fields(b, "array", "ARRAY_MIN"), false)),
        {"array"});
  if (b.ctx->base_language == LanguageEnum::BIGQUERY && _float_elements(b.gto(b.p("array"))))
    return _sqlg_bigquery_form(b, kBigQueryFloatArrayMin, {"array"});
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_form(b, kBigQueryArrayMin, {"array"});
  return extreme_of(b, Kind::ArrayMin);
}

// Two things choose the form: the dialect, and whether the type of the result is an integer one.
// Integer sums need care because a sum can leave the type although each element fits it, so those
// branches check or cast the total.
SqlglotNode _sqlg_array_sum(const SqlgBuild& b) {
  auto array = lowered(b, "array");
  const auto language = b.ctx->base_language;
  // The type is looked up under the expression's own identifier, so it is the type of the sum, not
  // of the array. Where it is not known, `integers` is false and the forms for other numbers are
  // used.
  const auto result = b.gto(value::Value(b.identifier));
  const bool integers = result && result->is_xxxint();
  // DuckDB's sum of integers is a HUGEINT, which its cast to the type stops past it.
  if (language == LanguageEnum::DUCKDB)
    return sqltree::cast(sqltree::make(Kind::ArraySum, {{"this", array}}), b.type_for(), false);
  if (language == LanguageEnum::BIGQUERY && integers) {
    // Types other than the three narrow ones take the wide template, which needs no bounds written
    // in. For TINYINT, SMALLINT and INTEGER the limits of the type have to be put into the text.
    if (!result->is_tinyint() && !result->is_smallint() && !result->is_int())
      return _sqlg_bigquery_nodes(kBigQueryWideArraySum, {array});
    std::string text(kBigQueryNarrowArraySum);
    // The 10 is the length of `_TV_BOUNDS`. The template has to contain that word: if `find` came
    // back empty-handed, `replace` would throw std::out_of_range.
    text.replace(text.find("_TV_BOUNDS"), 10, aggregate::_integer_bounds_sql(*result));
    // The bounds are set as text before the parse, whereas the stop expression is set as a tree
    // after it, in the place of the column _TV_STOP. Its message ends with the name of the type as
    // DuckDB writes it.
    return _sqlg_replace_column(
        _sqlg_bigquery_nodes(text, {array}), "_TV_STOP",
        b.stop_text(std::string(kArraySumOutOfRange) + result->serialize(LanguageEnum::DUCKDB)));
  }
  // The serving runtime's sum of integer elements wraps past their type: the elements are summed
  // as DECIMAL(38, 0)s, which hold any sum of them, and checked in the subquery that reads the
  // array once.
  if (language == LanguageEnum::DATAFUSION && integers)
    return sqltree::cast(
        _sqlg_unnest_numeric_agg(
            b, array,
            aggregate::_sqlg_checked_integer(
                b,
                sqltree::make(Kind::Sum, {{"this", aggregate::_sqlg_wide_integer(
                                                       b, sqltree::column(ident("x")))}}),
                kArraySumOutOfRange)),
        b.type_for(), false);
  if (language == LanguageEnum::DATAFUSION) {
    const auto type = b.gto(b.p("array"));
    // `source` is the array as it stands unless its elements are decimals, in which case array_sum
    // is given an array of doubles. An unknown element type leaves the array as it is.
    SqlglotNode source = array;
    if (type && type->is_array() && type->get_array_inner_type() &&
        type->get_array_inner_type()->is_decimal())
      // The array is cast as a whole: the runtime reads no lambda that would cast each element.
      source = sqltree::cast(array->copy(), _sqlg_data_type(b, "ARRAY<DOUBLE>"), false);
    // The total is cast to the declared type, so the function's own result type does not show.
    // Both arms of the IF below then have one type.
    auto total = sqltree::cast(sqlg::sqlg_func("array_sum", {source}), b.type_for(), false);
    // An empty array is answered by its length, with a NULL of the result type, and does not
    // depend on what array_sum gives for it.
    return sqltree::make(
        Kind::If, {{"this", sqltree::make(Kind::EQ, {{"this", _sqlg_array_len(b, array->copy())},
                                                     {"expression", number("0")}})},
                   {"true", sqltree::cast(sqltree::null(), b.type_for(), false)},
                   {"false", total}});
  }
  // Trino folds the array with REDUCE. The text names the state type twice, in the start value and
  // in the merge step, and both are built from `type_text`, since REDUCE needs the merge step to
  // return the type it started with.
  if (language == LanguageEnum::TRINO) {
    const auto t = b.type_for();
    // Integer elements are summed as DECIMAL(38, 0)s, so that a sum back within the type is exact
    // whatever a partial sum passed on the way, and cast to the type, which stops past it.
    const std::string type_text =
        integers ? aggregate::_wide_integer_type(LanguageEnum::TRINO) : t->sql("trino");
    // The state is a row of the sum s and the count n of elements that are not NULL. [2, NULL, 5]
    // goes from (NULL, 0) to (2, 1), stays there for the NULL, goes on to (7, 2) and gives 7. If n
    // is still 0 at the end, the array was empty or held NULLs alone, and the answer is NULL.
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
    // The array goes in as a tree after the fixed text has been parsed, so it is not written out
    // and read back. The outer cast brings a DECIMAL(38, 0) sum of integers down to the result
    // type.
    return sqltree::cast(_sqlg_replace_column(tree, "_TV_ARR", array), t, false);
  }
  if (language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_nodes(
        _float_elements(b.gto(b.p("array"))) ? kBigQueryFloatArraySum : kBigQueryArraySum, {array});
  // No return follows this call, so it has to throw. The other builders that end in it count on
  // the same.
  _sqlg_refuse_dialect(b, "ARRAY_SUM");
}

SqlglotNode _sqlg_array_avg(const SqlgBuild& b) {
  auto array = lowered(b, "array");
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB)
    return sqlg::sqlg_func("list_avg", {array});
  // Trino takes the average in a subquery over the unnested elements, while the other dialects
  // here use a list function or a template.
  if (language == LanguageEnum::TRINO)
    return _sqlg_trino_array_avg(b, array);
  if (language == LanguageEnum::DATAFUSION)
    return sqlg::sqlg_func("array_avg", {array});
  if (language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_nodes(kBigQueryArrayAvg, {array});
  _sqlg_refuse_dialect(b, "ARRAY_AVG");
}

// --- Product, median, deviations and variances -----------------------------------------------

namespace {

// The state is the product so far and the count of elements that are not NULL. [2, NULL, 3] goes
// (1, 0), (2, 1), (2, 1), (6, 2) and gives 6. The count is needed because the product starts at 1:
// without it an empty array would give 1 where it should give NULL, as the final step does for a
// count of 0.
const char* const kTrinoProduct =
    "\n        REDUCE(\n          _TV_ARR,\n          CAST(ROW(1.0E0, 0) AS ROW(prod DOUBLE, cnt "
    "INTEGER)),\n          (s, x) -> IF(\n            x IS NULL,\n            s,\n            "
    "CAST(ROW(s.prod * CAST(x AS DOUBLE), s.cnt + 1) AS ROW(prod DOUBLE, cnt INTEGER))\n        "
    "  ),\n          s -> IF(s.cnt = 0, NULL, s.prod)\n        )\n        ";
const char* const kDataFusionProduct =
    "\n        (\n          SELECT CASE\n            WHEN COUNT(x) = 0 THEN NULL\n            ELSE "
    "CAST(ROUND(EXP(SUM(LN(CAST(x AS DOUBLE)))), 12) AS DOUBLE)\n          END\n          FROM "
    "(SELECT UNNEST(_TV_ARR) AS x) AS t\n          WHERE x IS NOT NULL\n        )\n        ";
// The elements that are not NULL are numbered by value, and the one or two in the middle are
// averaged. For n = 4, (n + 1) / 2.0 is 2.5, so rows 2 and 3 are taken; for n = 3 both bounds are
// 2 and one row is left. Dividing by 2.0 keeps the half that an integer division would drop. An
// empty array leaves no row, and AVG gives NULL.
const char* const kTrinoMedian =
    "\n        (\n          SELECT CAST(AVG(val) AS DOUBLE)\n          FROM (\n            "
    "SELECT\n              val,\n              ROW_NUMBER() OVER (ORDER BY val) AS rn,\n         "
    "     COUNT(*) OVER () AS n\n            FROM UNNEST(_TV_ARR) AS t(val)\n            WHERE "
    "val IS NOT NULL\n          )\n          WHERE rn IN (\n            CAST(FLOOR((n + 1) / "
    "2.0) AS BIGINT),\n            CAST(CEILING((n + 1) / 2.0) AS BIGINT)\n          )\n        "
    ")\n        ";
// The same middle-row method as kTrinoMedian, with the array unnested in a select list, a name for
// the inner query and CEIL for CEILING. A change to the way the rows are picked has to be made in
// both texts.
const char* const kDataFusionMedian =
    "\n        (\n          SELECT CAST(AVG(m.val) AS DOUBLE)\n          FROM (\n            "
    "SELECT\n              val,\n              ROW_NUMBER() OVER (ORDER BY val) AS rn,\n         "
    "     COUNT(*) OVER () AS n\n            FROM (SELECT UNNEST(_TV_ARR) AS val) AS t\n        "
    "    WHERE val IS NOT NULL\n          ) AS m\n          WHERE m.rn IN (\n            "
    "CAST(FLOOR((m.n + 1) / 2.0) AS BIGINT),\n            CAST(CEIL((m.n + 1) / 2.0) AS "
    "BIGINT)\n          )\n        )\n        ";

// Parses a constant text and puts the array in the place of _TV_ARR. The text is fixed, so a
// failed parse points at the text or the parser and not at the user's array; `code` and `message`
// say which text it was.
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
  // This is the one branch that adds the cast to DOUBLE. The forms passed in for Trino and
  // DataFusion have to give a DOUBLE by themselves, as the product and median texts do.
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

// Builds a deviation or variance. `duckdb` names the list function and `aggregate` the SQL
// aggregate of the same statistic, so the two have to match; `entry` is the name used when a
// dialect is refused.
SqlglotNode deviation_of(const SqlgBuild& b, std::string_view entry, std::string_view duckdb,
                         Kind aggregate) {
  auto array = lowered(b, "array");
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB)
    return _sqlg_replace_column(
        _sqlg_parse_expression(
            _duckdb_deviation_form(duckdb, "", _float_elements(b.gto(b.p("array")))), "duckdb",
            "ARRAY-DEVIATION-PARSE", "A DuckDB form of an array deviation does not parse."),
        "_TV_P1", array);
  // The cast inside unnested_statistic is on the element; this one is on the finished subquery, so
  // that the result is a DOUBLE whatever type the aggregate has.
  if (language == LanguageEnum::TRINO || language == LanguageEnum::DATAFUSION)
    return as_double(b, unnested_statistic(b, aggregate, array));
  _sqlg_refuse_dialect(b, entry);
}

} // namespace

SqlglotNode _sqlg_trino_array_product(const SqlgBuild&, const SqlglotNode& array) {
  return fixed_text(kTrinoProduct, "trino", "ARRAY-PRODUCT-PARSE",
                    "Failed to parse Trino ARRAY_PRODUCT REDUCE template.", array);
}
// The DataFusion texts are read with the parser's postgres dialect, so an edit to them has to stay
// within what that grammar accepts.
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
// Gives the bare subquery, without the outer cast to DOUBLE that deviation_of adds for the same
// statistic.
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
// The list function's name does more than get called: _duckdb_deviation_form reads `_samp` at its
// end and `list_var` at its start to choose the smallest count and the way of scaling back.
SqlglotNode _sqlg_array_stddev_pop(const SqlgBuild& b) {
  return deviation_of(b, "ARRAY_STDDEV_POP", "list_stddev_pop", Kind::StddevPop);
}
SqlglotNode _sqlg_array_stddev_samp(const SqlgBuild& b) {
  return deviation_of(b, "ARRAY_STDDEV_SAMP", "list_stddev_samp", Kind::StddevSamp);
}
SqlglotNode _sqlg_array_var_pop(const SqlgBuild& b) {
  return deviation_of(b, "ARRAY_VAR_POP", "list_var_pop", Kind::VariancePop);
}
// Kind::Variance stands for the sample variance and goes with list_var_samp; the population
// variance is Kind::VariancePop.
SqlglotNode _sqlg_array_var_samp(const SqlgBuild& b) {
  return deviation_of(b, "ARRAY_VAR_SAMP", "list_var_samp", Kind::Variance);
}

// Writes the statistic as DuckDB text over the placeholder _TV_P1. `prefix` goes in front of the
// lambda's variable, which lets a caller keep that name apart from the names around the form.
std::string _duckdb_deviation_form(std::string_view duckdb_name, std::string_view prefix,
                                   bool float_elements) {
  const std::string f(duckdb_name);
  // Integers and decimals are finite and far below 1e100 as doubles: DuckDB's own statistic
  // (which casts each element to DOUBLE) gives the value, NULL for too few values.
  if (!float_elements)
    return f + "(_TV_P1)";
  const std::string x = std::string(prefix) + "x";
  // A sample statistic divides by n - 1 and so needs two values, a population one needs one; this
  // sets the bound 2 or 1 in the CASE below.
  const bool sample = duckdb_name.ends_with("_samp");
  const bool variance = duckdb_name.starts_with("list_var");
  // The rows whose largest magnitude lies in (1e-100, 1e100], or that are all zeros, come first
  // and take DuckDB's own (one value of a sample gives NULL there too). NaN sorts above every
  // number, so an array holding NaN or an infinity has a largest or a smallest element beyond
  // that range, and after the rows of too few values it gives NaN. 2^-600 and 2^600: a product by
  // either is exact.
  const std::string most = "list_max(_TV_P1)", least = "list_min(_TV_P1)";
  // Multiplying the elements by a factor multiplies a deviation by it once and a variance by it
  // twice, so the result is divided once or twice. The variance is divided in two steps because
  // the square of the factor, 2^1200 or 2^-1200, does not fit a DOUBLE. For [1e200, 3e200] the
  // scaled elements are near 2.4e19 and 7.2e19, their population deviation is near 2.4e19, and
  // dividing back gives 1e200.
  const auto scaled = [&](const char* by) {
    return f + "(list_transform(_TV_P1, " + x + " -> " + x + " * " + by + ")) / " + by +
           (variance ? std::string(" / ") + by : std::string());
  };
  // The order of the arms matters. [0, 0] passes the first through its test for zeros. An empty
  // list has a NULL extreme, so the first test is not true and the count gives NULL. A NaN makes
  // the largest element fail the first test and the finite test gives NaN. [1e200, 3e200] is
  // scaled down. What is left, such as [1e-200, 3e-200], is scaled up, since its squares would
  // vanish.
  return "CASE WHEN " + least + " >= -1e100 AND " + most + " <= 1e100 AND (" + most +
         " > 1e-100 OR " + least + " < -1e-100 OR " + most + " = 0 AND " + least + " = 0) THEN " +
         f + "(_TV_P1) WHEN list_count(_TV_P1) < " + std::string(sample ? "2" : "1") +
         " THEN NULL WHEN NOT (isfinite(" + most + ") AND isfinite(" + least +
         ")) THEN CAST('NaN' AS DOUBLE) WHEN " + most + " > 1e100 OR " + least + " < -1e100 THEN " +
         scaled("2.409919865102884e-181") + " ELSE " + scaled("4.149515568880993e+180") + " END";
}

// --- Vectors ---------------------------------------------------------------------------------

namespace {

// The DOUBLE element of `array` at position i.
SqlglotNode element_double(const SqlgBuild& b, const SqlglotNode& array) {
  // Reads the position from a column i, so the expression has a meaning only inside a query that
  // supplies i, which over_positions does.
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
  // The series is named i to match element_double; the two names have to change together. The
  // positions are counted from `left` alone.
  auto source = _sqlg_df_series_unnest(b, _sqlg_array_len(b, left->copy()), "i");
  return sqltree::make(
      Kind::Subquery,
      {{"this",
        sqltree::make(Kind::Select, {{"expressions", NodeList{value}},
                                     {"from_", sqltree::make(Kind::From, {{"this", source}})}})}});
}

} // namespace

// Builds the SUM of left[i] * right[i] over the positions: [1, 2] and [3, 4] give 3 + 8 = 11.
SqlglotNode _sqlg_df_zipped_sum(const SqlgBuild& b, const SqlglotNode& left,
                                const SqlglotNode& right) {
  return over_positions(b, left, sum_of(times(element_double(b, left), element_double(b, right))));
}

// Writes one of three vector functions as Trino text. `array1` and `array2` go into the text as
// they are, so they have to be valid Trino expressions or names. The cosine names each array more
// than once, which is why _sqlg_vector_fn passes short names here and replaces them in the tree.
std::string _sqlg_trino_vector_fold(std::string_view duckdb_name, std::string_view array1,
                                    std::string_view array2) {
  const std::string a1(array1);
  const std::string a2(array2);
  // This is the tail of a REDUCE call: start value, merge step, last step and the closing
  // parenthesis. Text that uses it has to have opened `REDUCE(` itself. The merge step has no
  // COALESCE on purpose of the NULL rule: one NULL term makes the whole sum NULL.
  const std::string sum =
      "DOUBLE '0.0', (_tv_lp_s, _tv_lp_x) -> _tv_lp_s + _tv_lp_x, _tv_lp_s -> _tv_lp_s)";
  // ZIP makes pairs whose fields are read by number. [1, 2] and [3] give (1, 3) and (2, NULL), so
  // the products are 3 and NULL and the fold gives NULL for arrays of two lengths.
  const std::string dot = "REDUCE(TRANSFORM(ZIP(" + a1 + ", " + a2 +
                          "), _tv_lp_x -> _tv_lp_x[1] * _tv_lp_x[2]), " + sum;
  // The Euclidean length of one vector. The tail closes the REDUCE, and the last parenthesis
  // closes the SQRT.
  const auto norm = [&](const std::string& a) {
    return "SQRT(REDUCE(TRANSFORM(" + a + ", _tv_lp_x -> POWER(_tv_lp_x, 2)), " + sum + ")";
  };
  // The square root of the summed squares of the differences: [0, 0] and [3, 4] give 9 + 16 = 25
  // and then 5.
  if (duckdb_name == "list_distance")
    return "SQRT(REDUCE(TRANSFORM(ZIP(" + a1 + ", " + a2 +
           "), _tv_lp_x -> POWER(_tv_lp_x[1] - _tv_lp_x[2], 2)), " + sum + ")";
  if (duckdb_name == "list_dot_product")
    return dot;
  if (duckdb_name == "list_cosine_similarity")
    // A vector without length (all zeros, or empty) has no cosine: NULL, as on DuckDB and
    // BigQuery, where Trino's division gives NaN.
    return "(" + dot + " / (NULLIF(" + norm(a1) + ", 0) * NULLIF(" + norm(a2) + ", 0)))";
  // An unknown name gives an empty text and no error, so a caller has to test for it before
  // parsing.
  return {};
}

// Writes the vector function as DuckDB text over the placeholders _TV_P1 and _TV_P2. Each array is
// wrapped in a one-element list and bound to a lambda variable, so the text names each placeholder
// once however often the body reads the arrays. `prefix` goes before the variables' names.
std::string _duckdb_vector_form(std::string_view duckdb_name, std::string_view prefix) {
  const std::string a = std::string(prefix) + "a";
  const std::string b = std::string(prefix) + "b";
  const std::string x = std::string(prefix) + "x";
  // The zeros do not reach a result, because the CASE at the end gives NULL when an element is
  // NULL. They are there for the DuckDB function, which raises an error when a list handed to it
  // holds a NULL.
  const std::string dense_a = "list_transform(" + a + ", " + x + " -> coalesce(" + x + ", 0))";
  const std::string dense_b = "list_transform(" + b + ", " + x + " -> coalesce(" + x + ", 0))";
  std::string value = std::string(duckdb_name) + "(" + dense_a + ", " + dense_b + ")";
  // The cosine does not change when a vector is scaled: each is divided by its largest magnitude
  // first, so that no square overflows or vanishes. A vector without length (all zeros, or
  // empty) has no cosine, and a NaN or infinite element makes it NaN, where DuckDB's own gives -1
  // for all three.
  if (duckdb_name == "list_cosine_similarity") {
    const std::string ma = std::string(prefix) + "ma";
    const std::string mb = std::string(prefix) + "mb";
    // The largest magnitude is NULL for an empty vector, 0 for one of zeros and infinite for one
    // holding an infinity; the CASE below sorts these cases out by that one number.
    const auto largest = [&](const std::string& v) {
      return "list_max(list_transform(" + v + ", " + x + " -> abs(" + x + ")))";
    };
    // [3e200, 4e200] becomes [0.75, 1], whose squares fit easily. The CASE in the divisor falls
    // back to 1 for a magnitude that is zero, NULL or not finite, so that the division is harmless
    // even if it is worked out for a row that another arm answers.
    const auto scaled = [&](const std::string& v, const std::string& m) {
      return "list_transform(" + v + ", " + x + " -> coalesce(" + x + ", 0) / CASE WHEN " + m +
             " > 0 AND isfinite(" + m + ") THEN " + m + " ELSE 1 END)";
    };
    // The two magnitudes are bound through one-element lists as well, so each is written once. The
    // test for NULL and 0 comes before the finite one: a vector of zeros against one holding an
    // infinity gives NULL, not NaN.
    value = "list_transform([" + largest(a) + "], " + ma + " -> list_transform([" + largest(b) +
            "], " + mb + " -> CASE WHEN " + ma + " IS NULL OR " + mb + " IS NULL OR " + ma +
            " = 0 OR " + mb + " = 0 THEN NULL WHEN NOT (isfinite(" + ma + ") AND isfinite(" + mb +
            ")) THEN CAST('NaN' AS DOUBLE) ELSE list_cosine_similarity(" + scaled(a, ma) + ", " +
            scaled(b, mb) + ") END)[1])[1]";
  }
  // `len` counts all elements and `list_count` those that are not NULL, so equal counts mean that
  // no element is NULL: [1, NULL] has 2 and 1. The CASE has no ELSE, so arrays of two lengths, a
  // NULL element or a NULL array give NULL. The closing [1] takes the value out of each
  // one-element list.
  return "list_transform([_TV_P1], " + a + " -> list_transform([_TV_P2], " + b +
         " -> CASE WHEN len(" + a + ") = len(" + b + ") AND list_count(" + a + ") = len(" + a +
         ") AND list_count(" + b + ") = len(" + b + ") THEN " + value + " END)[1])[1]";
}

std::string _bigquery_vector_form(std::string_view duckdb_name) {
  // Arrays of two lengths, a NULL element or a NULL array give NULL, as on DuckDB (an offset join
  // pairs the common positions, and SUM skips NULLs); each array is named once, in a one-row
  // subquery.
  std::string value;
  // The placeholders appear here alone. What surrounds this subquery reads _tv_x and _tv_y, so an
  // array that is costly to work out is not repeated.
  std::string arrays = "(SELECT _TV_P1 AS _tv_x, _TV_P2 AS _tv_y)";
  if (duckdb_name == "list_distance") {
    // Two empty arrays pass the tests below but join to no row, for which SUM is NULL; COALESCE
    // turns that into a distance of 0. The dot product does the same.
    value = "SQRT(COALESCE(SUM(POWER(a1 - a2, 2)), 0))";
  } else if (duckdb_name == "list_dot_product") {
    value = "COALESCE(SUM(a1 * a2), 0)";
  } else if (duckdb_name == "list_cosine_similarity") {
    // Each vector is divided by its largest magnitude first (the cosine does not change), so that
    // no square overflows, which BigQuery refuses at run time. A vector without length (all
    // zeros) has no cosine: NULL, as on DuckDB; a NaN or an infinity gives NaN.
    const std::string x = "IEEE_DIVIDE(a1, _tv_mx)";
    const std::string y = "IEEE_DIVIDE(a2, _tv_my)";
    // For [3, 4] against itself the scaled elements are 0.75 and 1, the three sums are 1.5625
    // each, and the quotient is 1. Two empty arrays have NULL magnitudes: the test is not true,
    // the sums over no row are NULL, and so is the result, which is why no COALESCE stands here.
    value = "IF(_tv_mx = 0 OR _tv_my = 0, NULL, SUM(" + x + " * " + y + ") / SQRT(SUM(" + x +
            " * " + x + ") * SUM(" + y + " * " + y + ")))";
    // The one-row subquery is wrapped in a second one that adds both magnitudes as columns. They
    // have to be worked out at this level, before the join splits the arrays into rows.
    arrays = "(SELECT _tv_x, _tv_y, (SELECT MAX(ABS(_tv_v)) FROM UNNEST(_tv_x) AS _tv_v) AS "
             "_tv_mx, (SELECT MAX(ABS(_tv_v)) FROM UNNEST(_tv_y) AS _tv_v) AS _tv_my FROM " +
             arrays + ")";
  } else {
    // An unknown name throws here, whereas _sqlg_trino_vector_fold answers it with an empty text.
    throw shared::ApplicationException("VECTOR-FN-UNKNOWN",
                                       "No vector function " + std::string(duckdb_name) + ".");
  }
  // The NULL elements of both arrays are counted in one pass over their concatenation. With a NULL
  // array the lengths do not compare as equal, so the IF gives NULL. The offsets pair [1, 2] and
  // [3, 4] as (1, 3) and (2, 4).
  return "(SELECT IF(ARRAY_LENGTH(_tv_x) = ARRAY_LENGTH(_tv_y) AND (SELECT COUNTIF(_tv_v IS NULL) "
         "FROM UNNEST(ARRAY_CONCAT(_tv_x, _tv_y)) AS _tv_v) = 0, (SELECT " +
         value +
         " FROM UNNEST(_tv_x) AS a1 WITH OFFSET o1 JOIN UNNEST(_tv_y) AS a2 WITH OFFSET o2 ON o1 "
         "= o2), NULL) FROM " +
         arrays + ")";
}

// Serves the three vector functions, told apart by their DuckDB names whatever the dialect. The
// texts for DuckDB, Trino and BigQuery come from the three form functions above; DataFusion is
// built from nodes.
SqlglotNode _sqlg_vector_fn(const SqlgBuild& b, std::string_view duckdb_name) {
  auto left = lowered(b, "array1");
  auto right = lowered(b, "array2");
  const auto language = b.ctx->base_language;
  // Declared to give a node so that a branch can write `return refuse()`. It has no return of its
  // own and relies on raise_user_exception to throw.
  auto refuse = [&]() -> SqlglotNode {
    b.raise_user_exception("VECTOR-FN-NOT-SUPPORTED-DIALECT",
                           "Vector function " + std::string(duckdb_name) +
                               "() is not available for SQL dialect " +
                               std::string(shared::member_name(language)) + " when defining " +
                               b.defining_feature_label() + ".");
  };
  if (language == LanguageEnum::DUCKDB) {
    auto form =
        _sqlg_parse_expression(_duckdb_vector_form(duckdb_name, ""), "duckdb", "VECTOR-FN-PARSE",
                               "A DuckDB form of a vector function does not parse.");
    return _sqlg_replace_column(_sqlg_replace_column(form, "_TV_P1", left), "_TV_P2", right);
  }
  if (language == LanguageEnum::TRINO) {
    // Trino has no dot product or Euclidean distance of arrays, and its cosine similarity of
    // arrays fails on arrays of two lengths: all three are folds of the zipped pairs, which ZIP
    // pads with NULL, so that arrays of two lengths, a NULL element or a NULL array give NULL.
    const std::string fold = _sqlg_trino_vector_fold(duckdb_name, "_tv_a1", "_tv_a2");
    // The empty text for an unknown name is caught before the parse, so that the user reads of an
    // unsupported function and not of a fold that does not read back.
    if (fold.empty())
      return refuse();
    auto tree = _sqlg_parse_expression(fold, "trino", "VECTOR-FN-TRINO-FOLD-UNREADABLE",
                                       "The Trino fold of a vector function does not read back");
    tree = _sqlg_replace_column(tree, "_tv_a1", left);
    return _sqlg_replace_column(tree, "_tv_a2", right);
  }
  if (language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_nodes(_bigquery_vector_form(duckdb_name), {left, right});
  if (language == LanguageEnum::DATAFUSION) {
    if (duckdb_name == "list_distance")
      return sqlg::sqlg_func("array_distance", {left, right});
    if (duckdb_name == "list_dot_product")
      return _sqlg_df_zipped_sum(b, left, right);
    if (duckdb_name == "list_cosine_similarity") {
      // Functions and not nodes, because the cosine reads each element several times and each
      // place in the tree needs a node of its own.
      auto x = [&] { return element_double(b, left); };
      auto y = [&] { return element_double(b, right); };
      // Called with the same element twice, this gives the square root of the sum of its squares,
      // the Euclidean length.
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

// Divides each element by the sum of the elements, not by the vector's Euclidean length: [1, 3]
// becomes [0.25, 0.75]. The element is cast to DOUBLE first, so integers are not divided as
// integers.
SqlglotNode _sqlg_normalize(const SqlgBuild& b) {
  auto arr = lowered(b, "array");
  const auto language = b.ctx->base_language;
  const auto x = [] { return ident("x"); };
  if (language == LanguageEnum::DUCKDB) {
    // The total is written inside the lambda but reads the whole array and not x, so it is the
    // same for each element.
    auto total = sqltree::make(Kind::ArraySum, {{"this", arr->copy()}});
    return sqlg::sqlg_func(
        "array_apply",
        {arr, lambda(sqltree::make(Kind::Div, {{"this", as_double(b, x())}, {"expression", total}}),
                     NodeList{x()})});
  }
  if (language == LanguageEnum::TRINO) {
    // Trino's fold reads the NULL elements too: they add nothing, as in DuckDB's sum.
    auto total = sqltree::make(
        Kind::Reduce,
        {{"this", arr->copy()},
         {"initial", number("0E0")},
         {"merge",
          lambda(sqltree::make(
                     Kind::Add,
                     {{"this", ident("acc")},
                      {"expression",
                       sqltree::make(Kind::Coalesce, {{"this", as_double(b, ident("y"))},
                                                      {"expressions", NodeList{number("0E0")}}})}}),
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
    // NULLIF turns a total of zero into NULL, so [1, -1] gives NULL quotients and no division by
    // zero takes place.
    auto quotient = sqltree::make(
        Kind::Div, {{"this", as_double(b, x())},
                    {"expression",
                     sqltree::make(Kind::Nullif, {{"this", total}, {"expression", number("0")}})}});
    // An array literal without elements says nothing of their type, so it is cast to the result
    // type. The empty case is answered ahead of the aggregate that rebuilds the array in the
    // default arm.
    auto empty = sqltree::cast(sqltree::array({}), b.type_for(), false);
    auto is_empty = sqltree::make(
        Kind::EQ, {{"this", _sqlg_array_len(b, arr->copy())}, {"expression", number("0")}});
    return sqltree::make(
        Kind::Case,
        {{"ifs", NodeList{sqltree::make(Kind::If, {{"this", is_empty}, {"true", empty}})}},
         {"default", _sqlg_df_array_map_agg(arr, quotient, x())}});
  }
  if (language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_nodes(kBigQueryNormalize, {arr});
  _sqlg_refuse_dialect(b, "NORMALIZE");
}

} // namespace tarnvale::translator::functions::sql

// --- Boolean quantifiers and negation ----------------------------------------------------------

namespace tarnvale::translator::functions::sql {

namespace {

// The elements are booleans already, so the matching functions are given x -> x and test the
// element itself.
SqlglotNode identity_lambda() {
  return sqltree::make(Kind::Lambda, {{"this", sqltree::to_identifier("x")},
                                      {"expressions", NodeList{sqltree::to_identifier("x")}}});
}

// The serving runtime's versions disagree on what array_length and cardinality give for an
// empty array; `_sqlg_array_len` reads the length the same on all of them.
SqlglotNode is_empty_test(const SqlgBuild& b, const SqlglotNode& array) {
  return sqltree::make(Kind::EQ, {{"this", _sqlg_array_len(b, array->copy())},
                                  {"expression", sqltree::literal_number("0")}});
}

// Gives CASE WHEN test THEN empty ELSE otherwise END. A test that is NULL is not true and so falls
// through to `otherwise`, which then has to give the right answer for a NULL array.
SqlglotNode when_empty(const SqlglotNode& test, const SqlglotNode& empty,
                       const SqlglotNode& otherwise) {
  return sqltree::make(
      Kind::Case, {{"ifs", NodeList{sqltree::make(Kind::If, {{"this", test}, {"true", empty}})}},
                   {"default", otherwise}});
}

} // namespace

SqlglotNode _sqlg_trino_bool_match(const SqlglotNode& array, std::string_view fn_name) {
  return sqlg::sqlg_func(fn_name, {array, identity_lambda()});
}

namespace {

// DuckDB's aggregates skip the NULL elements: a NULL element leaves the answer unknown unless a
// known element decides it. The array is written twice, three times for NONE (read from its
// column: the quantifiers declare it). NONE is the negated ANY, TRUE for an empty array.
SqlglotNode duckdb_bool_quantifier(const SqlgBuild& b, const SqlglotNode& array, bool any,
                                   bool negated) {
  auto q = [&] { return array->copy(); };
  // Searching the list for NULL gives a position if there is one and NULL if there is none, so
  // this is true exactly when a NULL element was found.
  auto has_null = sqltree::make(
      Kind::Not,
      {{"this", sqltree::make(Kind::Is, {{"this", sqltree::make(Kind::ArrayPosition,
                                                                {{"this", q()},
                                                                 {"expression", sqltree::null()}})},
                                         {"expression", sqltree::null()}})}});
  // Worth NULL when the array holds a NULL element, and otherwise the value that changes nothing:
  // FALSE for the OR of ANY, TRUE for the AND of ALL. ANY of [true, NULL] is TRUE OR NULL, which
  // is TRUE; ANY of [false, NULL] is FALSE OR NULL, which is NULL; ALL of [false, NULL] is FALSE
  // AND NULL, which is FALSE.
  auto unknown = sqltree::make(
      Kind::Nullif, {{"this", any ? has_null : sqltree::make(Kind::Not, {{"this", has_null}})},
                     {"expression", sqltree::boolean(any)}});
  auto known = sqlg::sqlg_func(any ? "list_bool_or" : "list_bool_and", {q()});
  SqlglotNode decided = any ? sqltree::make(Kind::Or, {{"this", known}, {"expression", unknown}})
                            : sqltree::make(Kind::And, {{"this", known}, {"expression", unknown}});
  // The parentheses are needed because NOT binds more tightly than OR: without them only the first
  // operand would be negated.
  if (negated)
    decided = sqltree::make(Kind::Not, {{"this", sqltree::make(Kind::Paren, {{"this", decided}})}});
  // An empty or NULL array gives NULL through DuckDB's aggregates already; only NONE is TRUE there.
  if (!negated)
    return decided;
  return when_empty(is_empty_test(b, q()), sqltree::boolean(true), decided);
}

} // namespace

// Builds ALL or ANY. The DuckDB name chooses between them for the other dialects too:
// `list_bool_or` means ANY, and any other name is taken as ALL.
SqlglotNode _sqlg_bool_quantifier(const SqlgBuild& b, std::string_view duckdb_fn,
                                  const SqlglotNode& empty_result) {
  auto array = b.recurse(b.p("array"));
  const auto language = b.ctx->base_language;
  auto test = is_empty_test(b, array);
  const bool any = duckdb_fn == "list_bool_or";
  SqlglotNode body;
  // DuckDB returns before `empty_result` is used and gives NULL for an empty array by its own
  // aggregates. A caller that passed something other than NULL would get it on the other dialects
  // alone.
  if (language == LanguageEnum::DUCKDB)
    return duckdb_bool_quantifier(b, array, any, false);
  if (language == LanguageEnum::TRINO)
    body = any ? sqltree::make(Kind::ArrayAny, {{"this", array}, {"expression", identity_lambda()}})
               : _sqlg_trino_bool_match(array, "all_match");
  else if (language == LanguageEnum::DATAFUSION)
    body = sqltree::anonymous(any ? "array_any" : "array_all", {array});
  else
    b.raise_user_exception("BOOL-QUANTIFIER-NOT-SUPPORTED-DIALECT",
                           "Boolean array quantifier is not available for SQL dialect " +
                               std::string(shared::member_name(language)) + " when defining " +
                               b.defining_feature_label() + ".");
  // The test for an empty array cannot be left out: Trino's matching functions answer an empty
  // array with TRUE for all_match and FALSE for any_match, not with `empty_result`.
  return when_empty(test, empty_result, body);
}

// BigQuery has to be taken out first, here and in _sqlg_any_fn, because _sqlg_bool_quantifier
// refuses it.
SqlglotNode _sqlg_all_fn(const SqlgBuild& b) {
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_form(b, kBigQueryAll, {"array"});
  return _sqlg_bool_quantifier(b, "list_bool_and", sqltree::null());
}

SqlglotNode _sqlg_any_fn(const SqlgBuild& b) {
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_form(b, kBigQueryAny, {"array"});
  return _sqlg_bool_quantifier(b, "list_bool_or", sqltree::null());
}

SqlglotNode _sqlg_none_fn(const SqlgBuild& b) {
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_form(b, kBigQueryNone, {"array"});
  auto array = b.recurse(b.p("array"));
  const auto language = b.ctx->base_language;
  auto test = is_empty_test(b, array);
  SqlglotNode body;
  // The flags ask for ANY and for its negation, so a NULL element keeps its effect: NONE of
  // [false, NULL] is NOT NULL-valued ANY, which stays NULL, and NONE of [true, NULL] is FALSE.
  if (language == LanguageEnum::DUCKDB)
    return duckdb_bool_quantifier(b, array, true, true);
  if (language == LanguageEnum::TRINO)
    body = _sqlg_trino_bool_match(array, "none_match");
  else if (language == LanguageEnum::DATAFUSION)
    body = sqltree::make(Kind::Not, {{"this", sqltree::anonymous("array_any", {array})}});
  else
    _sqlg_refuse_dialect(b, "NONE");
  // ALL and ANY pass NULL for an empty array; NONE is TRUE there, since no element is true.
  return when_empty(test, sqltree::boolean(true), body);
}

// Negates the elements one by one and keeps their order and number; NOT of a NULL element is NULL,
// so no special case is needed for it.
SqlglotNode _sqlg_array_not(const SqlgBuild& b) {
  if (b.ctx->base_language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_form(b, kBigQueryArrayNot, {"array"});
  auto array = b.recurse(b.p("array"));
  const auto x = [] { return sqltree::to_identifier("x"); };
  const auto negated = [&] { return sqltree::make(Kind::Not, {{"this", x()}}); };
  // DataFusion takes no lambda here: the array is taken apart and gathered again by an aggregate,
  // which is why the value for an empty array is passed along.
  if (b.ctx->base_language == LanguageEnum::DATAFUSION) {
    return _sqlg_df_array_map_agg(array, negated(), x(), _sqlg_df_empty_array(b));
  }
  return sqltree::make(
      Kind::Transform,
      {{"this", array},
       {"expression",
        sqltree::make(Kind::Lambda, {{"this", negated()}, {"expressions", NodeList{x()}}})}});
}

} // namespace tarnvale::translator::functions::sql

// --- Enumeration, flattening and rotation ------------------------------------------------------

namespace tarnvale::translator::functions::sql {

namespace {

// The enumeration of `array` into rows made by `row(element, index)`; `flatten` spreads the
// fields of each element row after the index.
SqlglotNode enumerate(const SqlgBuild& b, bool flatten) {
  auto arr = b.recurse(b.p("array"));
  const auto language = b.ctx->base_language;
  std::vector<std::string> fields;
  // The field names come from the array's type, so the flattened form relies on that type being
  // known and on its elements being rows.
  if (flatten) {
    const auto type = b.gto(b.p("array"));
    for (const auto& field : type->get_array_inner_type()->get_row_inner_type())
      fields.push_back(field.name);
  }
  const auto x = [] { return sqltree::to_identifier("x"); };
  const auto i = [] { return sqltree::to_identifier("i"); };
  // The position is cast so that the index has the type BIGINT in each dialect, whatever type the
  // lambda or the series gives it.
  const auto idx = [&] { return sqltree::cast(i(), _sqlg_data_type(b, "BIGINT"), false); };
  // Named pairs of the row: index, then value or the element's fields.
  auto pairs = [&](const SqlglotNode& element) {
    // The index comes first and the order of the rest follows the type: for rows of (a, b) the
    // flattened pairs are index, a, b, and without flattening index, value. Trino's rows are
    // matched by position, so this order has to agree with the result type.
    std::vector<std::pair<std::string, SqlglotNode>> out = {{"index", idx()}};
    if (!flatten)
      out.emplace_back("value", element->copy());
    for (const auto& f : fields)
      out.emplace_back(f, _sqlg_row_field(b, element->copy(), f));
    return out;
  };
  // DuckDB passes a second lambda parameter, the position counted from 1, so ['p', 'q'] gives (1,
  // 'p') and (2, 'q') without a series.
  if (language == LanguageEnum::DUCKDB) {
    auto transform = sqltree::make(
        Kind::Transform,
        {{"this", arr},
         {"expression", sqltree::make(Kind::Lambda, {{"this", _sqlg_struct_pack(b, pairs(x()))},
                                                     {"expressions", NodeList{x(), i()}}})}});
    return sqltree::cast(transform, b.type_for(), false);
  }
  if (language == LanguageEnum::TRINO) {
    // The Trino form walks the positions 1 to n and looks each element up, so `arr` is copied into
    // the lambda as well as into the length.
    auto n = [&] { return _sqlg_array_len(b, arr->copy()); };
    auto e = _sqlg_array_element_at(b, arr->copy(), i());
    NodeList values;
    // The names are dropped here because the row is built by position; the cast to the result type
    // further down gives the fields their names back.
    for (auto& [name, value] : pairs(e))
      values.push_back(value);
    auto transform = sqltree::make(
        Kind::Transform,
        {{"this", sqltree::make(Kind::GenerateSeries,
                                {{"start", sqltree::literal_number("1")}, {"end", n()}})},
         {"expression", sqltree::make(Kind::Lambda, {{"this", _sqlg_positional_row(values)},
                                                     {"expressions", NodeList{i()}}})}});
    // The empty array needs its own arm: Trino's SEQUENCE(1, 0) counts down and gives [1, 0], so
    // the series would name two positions that do not exist.
    return sqltree::cast(
        sqltree::make(
            Kind::If,
            {{"this", sqltree::make(Kind::EQ,
                                    {{"this", n()}, {"expression", sqltree::literal_number("0")}})},
             {"true", sqltree::array({})},
             {"false", transform}}),
        b.type_for(), false);
  }
  if (language == LanguageEnum::DATAFUSION) {
    auto n = [&] { return _sqlg_array_len(b, arr->copy()); };
    auto e = _sqlg_array_element_at(b, arr->copy(), i());
    // The rows of a subquery have no order to rely on, so the aggregate is ordered by i; without
    // that the result could come out shuffled.
    auto select = sqltree::make(
        Kind::Select,
        {{"expressions", NodeList{_sqlg_ordered_array_agg(_sqlg_struct_pack(b, pairs(e)), i())}},
         {"from_", sqltree::make(Kind::From, {{"this", _sqlg_df_series_unnest(b, n(), "i")}})}});
    // An aggregate over no row gives NULL, so an empty array is answered by the CASE with an empty
    // array.
    return sqltree::cast(
        sqltree::make(
            Kind::Case,
            {{"ifs", NodeList{sqltree::make(
                         Kind::If,
                         {{"this",
                           sqltree::make(Kind::EQ, {{"this", n()},
                                                    {"expression", sqltree::literal_number("0")}})},
                          {"true", _sqlg_df_empty_array(b)}})}},
             {"default", sqltree::make(Kind::Subquery, {{"this", select}})}}),
        b.type_for(), false);
  }
  _sqlg_refuse_dialect(b, flatten ? "ARRAY_ENUMERATE_FLATTEN" : "ARRAY_ENUMERATE");
}

} // namespace

SqlglotNode _sqlg_array_enumerate(const SqlgBuild& b) {
  return enumerate(b, false);
}

SqlglotNode _sqlg_array_enumerate_flatten(const SqlgBuild& b) {
  return enumerate(b, true);
}

SqlglotNode _sqlg_flatten_fn(const SqlgBuild& b) {
  if (b.ctx->base_language == LanguageEnum::BIGQUERY) {
    // BigQuery has no arrays of arrays: only an array written out as its arrays is flattened, by
    // concatenating them (a NULL one adds nothing, as elsewhere).
    const auto arg = b.p("array");
    // `parts` and `text` grow together: the text refers to the k-th part as _TV_P followed by k,
    // counted from 1. If no part is found, which an outer array without elements also leads to,
    // the call is refused.
    NodeList parts;
    std::string text;
    // The array may be a feature of its own that constructs it (its arrays reading features), as
    // the template reads it too.
    if (arg->is_array() || (b.ctx->local_features &&
                            registry::expr_has_array_shape_or_empty(arg, *b.ctx->local_features)))
      for (auto exprs = b.inner_exprs(arg); const auto& e : *exprs) {
        // The part is pushed before its number is read from the size, so the first one is _TV_P1.
        // Two arrays give COALESCE(_TV_P1, []), COALESCE(_TV_P2, []). Without COALESCE one NULL
        // array would make the whole ARRAY_CONCAT NULL.
        parts.push_back(b.recurse(e));
        text += (text.empty() ? "" : ", ") + std::string("COALESCE(_TV_P") +
                std::to_string(parts.size()) + ", [])";
      }
    // The template's refusal, word for word.
    if (parts.empty())
      b.raise_user_exception("FLATTEN-NOT-SUPPORTED-DIALECT",
                             "FLATTEN() is not available for SQL dialect BIGQUERY, which has no "
                             "arrays of arrays when defining " +
                                 b.defining_feature_label() + ".");
    return _sqlg_bigquery_nodes("ARRAY_CONCAT(" + text + ")", parts);
  }
  return sqltree::make(Kind::Flatten, {{"this", b.recurse(b.p("array"))}});
}

namespace {

// `body` over `var`, with `var` bound to `value`: DuckDB computes the value once, however often
// the body reads it.
SqlglotNode bound_to(const SqlgBuild& b, const SqlglotNode& value, std::string_view var,
                     const SqlglotNode& body) {
  // Written as a transform of the one-element list [value] whose lambda parameter is `var`;
  // element 1 of the outcome is the body's value. The body has to read the value under exactly
  // that name.
  auto mapped = sqltree::make(
      Kind::Transform,
      {{"this", sqltree::array(NodeList{value})},
       {"expression",
        sqltree::make(Kind::Lambda,
                      {{"this", body}, {"expressions", NodeList{sqltree::to_identifier(var)}}})}});
  return _sqlg_array_element_at(b, mapped, sqltree::literal_number("1"));
}

// NULL where any of `values` is NULL or `also` holds, else `otherwise`.
SqlglotNode null_if_any_null(const NodeList& values, const SqlglotNode& otherwise,
                             SqlglotNode also = nullptr) {
  // The tests are joined by OR, with `also` in front. If `also` compares a NULL it is itself NULL,
  // but the IS NULL test of that value is TRUE and decides the OR. At least one value or `also`
  // has to be given, or the CASE would have no test.
  SqlglotNode test = std::move(also);
  for (const auto& v : values) {
    auto is_null = sqltree::make(Kind::Is, {{"this", v->copy()}, {"expression", sqltree::null()}});
    test = test ? sqltree::make(Kind::Or, {{"this", test}, {"expression", is_null}}) : is_null;
  }
  return sqltree::make(
      Kind::Case,
      {{"ifs", NodeList{sqltree::make(Kind::If, {{"this", test}, {"true", sqltree::null()}})}},
       {"default", otherwise}});
}

} // namespace

// Rotates to the left by cutting the array after its first k elements and swapping the two pieces.
// [a, b, c, d, e] by 2 gives the tail [c, d, e] followed by the head [a, b].
SqlglotNode _sqlg_array_rotate(const SqlgBuild& b) {
  const auto language = b.ctx->base_language;
  const auto array = b.recurse(b.p("array"));
  const auto amount = b.recurse(b.p("amount"));
  // DuckDB reads the array and the amount through lambda parameters, computed once.
  const bool bind = language == LanguageEnum::DUCKDB;
  auto a = bind ? sqltree::to_identifier("_tv_a") : array;
  auto m = bind ? sqltree::to_identifier("_tv_m") : amount;
  auto n = [&] { return _sqlg_array_len(b, a->copy()); };
  auto one = [] { return sqltree::literal_number("1"); };
  // Brings the amount into 0 to n - 1. SQL's remainder keeps the sign of the amount, hence the
  // added n: with n = 5, -2 gives -2, then 3, then 3, and 7 gives 2, then 7, then 2. It divides by
  // n, so it may be reached only when the array is not empty.
  auto k = [&] { return ((m % n()) + n()) % n(); };
  // The tail starts one past the k elements that move to the end, positions being counted from 1.
  auto s = [&] { return k() + one(); };
  SqlglotNode tail;
  SqlglotNode head;
  // Trino's SLICE takes a start and a length where the other forms take a start and an inclusive
  // end. With n = 5 and k = 2 the tail starts at 3 and its length is (5 - 3) + 1 = 3; the head's
  // length is k itself.
  if (language == LanguageEnum::TRINO) {
    tail = _sqlg_trino_array_slice(a->copy(), s(), (n() - s()) + one());
    head = _sqlg_trino_array_slice(a->copy(), one(), k());
  } else if (language == LanguageEnum::DATAFUSION) {
    tail = sqltree::make(
        Kind::ArraySlice,
        {{"this", a->copy()}, {"start", _sqlg_df_int(b, s())}, {"end", _sqlg_df_int(b, n())}});
    head = sqltree::make(Kind::ArraySlice,
                         {{"this", a->copy()}, {"start", one()}, {"end", _sqlg_df_int(b, k())}});
  } else {
    tail = sqltree::make(Kind::ArraySlice, {{"this", a->copy()}, {"start", s()}, {"end", n()}});
    head = sqltree::make(Kind::ArraySlice, {{"this", a->copy()}, {"start", one()}, {"end", k()}});
  }
  auto rotated =
      sqltree::make(Kind::ArrayConcat, {{"this", tail}, {"expressions", NodeList{head}}});
  // The order of the tests guards the remainder: a NULL array or amount gives NULL first, then an
  // empty array is returned as it is, and only after that is anything divided by n.
  auto body = null_if_any_null(
      {a, m},
      sqltree::make(
          Kind::Case,
          {{"ifs",
            NodeList{sqltree::make(
                Kind::If,
                {{"this", sqltree::make(Kind::EQ, {{"this", n()},
                                                   {"expression", sqltree::literal_number("0")}})},
                 {"true", a->copy()}})}},
           {"default", rotated}}));
  // The body reads both names, so it has to stand inside both bindings. The cast is put around the
  // whole afterwards.
  if (bind)
    body = bound_to(b, array, "_tv_a", bound_to(b, amount, "_tv_m", body));
  return sqltree::cast(body, b.type_for(), false);
}

} // namespace tarnvale::translator::functions::sql

// --- Combinations, permutations and n-grams ----------------------------------------------------

namespace tarnvale::translator::functions::sql {

namespace {

// Answers by the array's length: CASE WHEN length `test` bound THEN empty ELSE otherwise END. The
// cast is around the whole CASE, so that an empty literal takes the result type. A NULL length
// meets no test and goes on to `otherwise`.
SqlglotNode zero_or(const SqlgBuild& b, const SqlglotNode& length, const char* bound, Kind test,
                    const SqlglotNode& empty, const SqlglotNode& otherwise) {
  return sqltree::cast(
      sqltree::make(
          Kind::Case,
          {{"ifs", NodeList{sqltree::make(
                       Kind::If, {{"this", sqltree::make(test, {{"this", length},
                                                                {"expression",
                                                                 sqltree::literal_number(bound)}})},
                                  {"true", empty}})}},
           {"default", otherwise}}),
      b.type_for(), false);
}

// [A[i], A[j]].
SqlglotNode pair_of(const SqlgBuild& b, const SqlglotNode& a) {
  // The names i and j have to be supplied by the lambdas or series around the pair.
  return sqltree::array({_sqlg_array_element_at(b, a->copy(), sqltree::to_identifier("i")),
                         _sqlg_array_element_at(b, a->copy(), sqltree::to_identifier("j"))});
}

SqlglotNode lambda_of(const SqlglotNode& body, std::string_view var) {
  return sqltree::make(Kind::Lambda,
                       {{"this", body}, {"expressions", NodeList{sqltree::to_identifier(var)}}});
}

SqlglotNode series(const SqlglotNode& start, const SqlglotNode& end) {
  return sqltree::make(Kind::GenerateSeries, {{"start", start}, {"end", end}});
}

} // namespace

// Builds the pairs with two nested transforms, i outside and j inside. `ordered` false gives each
// pair once with i < j, so [a, b, c] gives [a, b], [a, c], [b, c]; true gives both orders of each
// pair. Elements are told apart by position, so equal values still form pairs.
SqlglotNode _sqlg_pair_lists(const SqlgBuild& b, bool ordered) {
  auto a = b.recurse(b.p("array"));
  auto n = [&] { return _sqlg_array_len(b, a->copy()); };
  auto one = [] { return sqltree::literal_number("1"); };
  auto pair = pair_of(b, a);
  SqlglotNode inner;
  if (!ordered) {
    // For the last i the series runs from n + 1 to n, which is empty on DuckDB. Trino's SEQUENCE
    // would count down there, and _sqlg_combinations uses Trino's own function for that dialect.
    inner = sqltree::make(
        Kind::Transform,
        {{"this", series(sqltree::make(Kind::Add, {{"this", sqltree::to_identifier("i")},
                                                   {"expression", one()}}),
                         n())},
         {"expression", lambda_of(pair, "j")}});
  } else {
    // The IF has no second arm, so the position where j equals i gives NULL. For [a, b, c] and i =
    // 1 the row is NULL, [a, b], [a, c].
    auto off_diagonal = sqltree::make(
        Kind::If,
        {{"this", sqltree::make(Kind::NEQ, {{"this", sqltree::to_identifier("j")},
                                            {"expression", sqltree::to_identifier("i")}})},
         {"true", pair}});
    // The filter removes just that gap: a pair is an array and not NULL itself, even when an
    // element in it is NULL.
    inner = sqltree::make(
        Kind::ArrayFilter,
        {{"this", sqltree::make(Kind::Transform, {{"this", series(one(), n())},
                                                  {"expression", lambda_of(off_diagonal, "j")}})},
         {"expression", lambda_of(_sqlg_is_not_null(sqltree::to_identifier("x")), "x")}});
  }
  // The outer transform gives one list of pairs for each i, and Flatten joins them into one list
  // without opening the pairs.
  auto outer = sqltree::make(
      Kind::Flatten,
      {{"this", sqltree::make(Kind::Transform, {{"this", series(one(), n())},
                                                {"expression", lambda_of(inner, "i")}})}});
  return zero_or(b, n(), "2", Kind::LT, sqltree::array({}), outer);
}

// The counterpart of _sqlg_pair_lists without lambdas: two series of positions are cross joined
// and the condition on i and j keeps the wanted pairs.
SqlglotNode _sqlg_df_pair_lists(const SqlgBuild& b, bool ordered) {
  auto a = b.recurse(b.p("array"));
  auto n = [&] { return _sqlg_array_len(b, a->copy()); };
  auto i = [] { return sqltree::to_identifier("i"); };
  auto j = [] { return sqltree::to_identifier("j"); };
  auto pair = pair_of(b, a);
  auto condition =
      sqltree::make(ordered ? Kind::NEQ : Kind::GT, {{"this", j()}, {"expression", i()}});
  // Ordering by i and then j gives the pairs in the order that the nested transforms produce; the
  // join alone promises none.
  auto aggregate = sqltree::make(
      Kind::ArrayAgg,
      {{"this", sqltree::make(
                    Kind::Order,
                    {{"this", pair},
                     {"expressions", NodeList{sqltree::make(Kind::Ordered, {{"this", i()}}),
                                              sqltree::make(Kind::Ordered, {{"this", j()}})}}})}});
  // The second series has the column j and the table name u, so that it does not clash with the
  // first.
  auto select = sqltree::make(
      Kind::Select,
      {{"expressions", NodeList{aggregate}},
       {"from_", sqltree::make(Kind::From, {{"this", _sqlg_df_series_unnest(b, n(), "i")}})},
       {"joins",
        NodeList{sqltree::make(Kind::Join, {{"this", _sqlg_df_series_unnest(b, n(), "j", "u")},
                                            {"kind", std::string("CROSS")}})}},
       {"where", sqltree::make(Kind::Where, {{"this", condition}})}});
  // With fewer than two elements the condition would leave no row and ARRAY_AGG would give NULL,
  // so that case is answered with an empty array.
  return zero_or(b, n(), "2", Kind::LT, _sqlg_df_empty_array(b),
                 sqltree::make(Kind::Subquery, {{"this", select}}));
}

SqlglotNode _sqlg_combinations(const SqlgBuild& b) {
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB)
    return _sqlg_pair_lists(b, false);
  if (language == LanguageEnum::TRINO)
    return sqltree::cast(
        sqlg::sqlg_func("combinations", {b.recurse(b.p("array")), sqltree::literal_number("2")}),
        b.type_for(), false);
  if (language == LanguageEnum::DATAFUSION)
    return _sqlg_df_pair_lists(b, false);
  _sqlg_refuse_dialect(b, "COMBINATIONS");
}

// Dialects other than DataFusion share the lambda form. Its series here start at 1 and the array
// has two elements or more, so they count upwards on Trino as well.
SqlglotNode _sqlg_permutations(const SqlgBuild& b) {
  if (b.ctx->base_language == LanguageEnum::DATAFUSION)
    return _sqlg_df_pair_lists(b, true);
  return _sqlg_pair_lists(b, true);
}

// Gives the windows of n neighbouring elements in order: [a, b, c, d] with n = 2 gives [a, b], [b,
// c], [c, d]. An n greater than the length gives one window, the whole array.
SqlglotNode _sqlg_ngrams(const SqlgBuild& b) {
  const auto array = b.recurse(b.p("array"));
  const auto size = b.recurse(b.p("n"));
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::TRINO)
    return sqltree::cast(_sqlg_form_nodes(kTrinoNgrams, "trino", "TRINO-FORM-PARSE",
                                          "A Trino form of the catalogue does not parse.",
                                          {array, size}),
                         b.type_for(), false);
  // DuckDB reads the array and n through lambda parameters, computed once.
  const bool bind = language == LanguageEnum::DUCKDB;
  auto a = bind ? sqltree::to_identifier("_tv_a") : array;
  auto m = bind ? sqltree::to_identifier("_tv_n") : size;
  // Without a positive n there is no window to give.
  const auto undefined = [&](const SqlglotNode& otherwise) {
    auto not_positive = sqltree::make(
        Kind::LT, {{"this", m->copy()}, {"expression", sqltree::literal_number("1")}});
    return null_if_any_null({a, m}, otherwise, not_positive);
  };
  auto len = [&] { return _sqlg_array_len(b, a->copy()); };
  auto one = [] { return sqltree::literal_number("1"); };
  auto i = [] { return sqltree::to_identifier("i"); };
  // The window's end, n taken at most the array's length: a huge n would overflow the sum.
  auto e = [&] {
    // The end is inclusive, hence the 1 taken off: i = 2 and n = 2 end at 3. For n = 9 over four
    // elements LEAST gives 4, and the single window ends at 1 + 4 - 1 = 4.
    return (i() +
            sqltree::make(Kind::Least, {{"this", m->copy()}, {"expressions", NodeList{len()}}})) -
           one();
  };
  // The number of windows is the length less n plus 1, so four elements and n = 2 make 3. GREATEST
  // holds it at 1 or more: with n = 9 the difference gives -4, and the one window left is the
  // whole array.
  auto g = sqltree::make(Kind::Greatest,
                         {{"this", one()}, {"expressions", NodeList{(len() - m) + one()}}});
  if (language == LanguageEnum::DATAFUSION) {
    auto window = sqltree::make(
        Kind::ArraySlice,
        {{"this", a->copy()}, {"start", _sqlg_df_int(b, i())}, {"end", _sqlg_df_int(b, e())}});
    // The windows are gathered in the order of their start i, since the rows of the series come in
    // no promised order.
    auto select = sqltree::make(
        Kind::Select,
        {{"expressions", NodeList{_sqlg_ordered_array_agg(window, i())}},
         {"from_", sqltree::make(Kind::From, {{"this", _sqlg_df_series_unnest(b, g, "i")}})}});
    return zero_or(b, len(), "0", Kind::EQ, _sqlg_df_empty_array(b),
                   sqltree::make(Kind::Subquery, {{"this", select}}));
  }
  auto body = sqltree::make(
      Kind::Transform, {{"this", series(one(), g)},
                        {"expression", lambda_of(_sqlg_slice_bracket(a->copy(), i(), e()), "i")}});
  // The checks on n stand inside both bindings because they read _tv_a and _tv_n. They surround
  // the test for an empty array, so an empty array with an n of 0 gives NULL and not an empty
  // list.
  return bound_to(b, array, "_tv_a",
                  bound_to(b, size, "_tv_n",
                           undefined(zero_or(b, len(), "0", Kind::EQ, sqltree::array({}), body))));
}

} // namespace tarnvale::translator::functions::sql

// --- Histogram -------------------------------------------------------------------------------

namespace tarnvale::translator::functions::sql {

SqlglotNode _sqlg_array_histogram(const SqlgBuild& b) {
  auto arr = b.recurse(b.p("array"));
  const auto language = b.ctx->base_language;
  if (language == LanguageEnum::BIGQUERY)
    return _sqlg_bigquery_form(b, _bigquery_text_for(b, "array", kBigQueryArrayHistogram),
                               {"array"});
  auto empty_test = [&](SqlglotNode length) {
    return sqltree::make(
        Kind::EQ, {{"this", std::move(length)}, {"expression", sqltree::literal_number("0")}});
  };
  // Float elements have to be tested before the general DuckDB branch, which would take them too.
  if (language == LanguageEnum::DUCKDB && _float_elements(b.gto(b.p("array"))))
    return _sqlg_replace_column(
        _sqlg_parse_expression(_duckdb_float_histogram("_TV_P1", ""), "duckdb",
                               "ARRAY-HISTOGRAM-PARSE",
                               "The DuckDB histogram of float elements does not parse."),
        "_TV_P1", arr);
  if (language == LanguageEnum::DUCKDB) {
    // list_histogram gives a map from each value to its count, and map_entries turns that into a
    // list of entries with the fields key and value.
    auto entries = sqlg::sqlg_func("map_entries", {sqlg::sqlg_func("list_histogram", {arr})});
    auto field = [](std::string_view name) {
      return sqltree::make(Kind::Dot, {{"this", sqltree::to_identifier("m")},
                                       {"expression", sqltree::to_identifier(name)}});
    };
    // The names shift by one: the entry's key becomes `value` and the entry's value becomes
    // `count`. ['a', 'b', 'a'] has the entries (a, 2) and (b, 1), which become {value: a, count:
    // 2} and {value: b, count: 1}.
    auto row = _sqlg_struct_pack(b, {{"value", field("key")}, {"count", field("value")}});
    // Rows are compared field by field, so with `value` first the list comes out in the order of
    // the values.
    return sqltree::make(
        Kind::SortArray,
        {{"this", sqltree::make(Kind::Transform,
                                {{"this", entries},
                                 {"expression",
                                  sqltree::make(Kind::Lambda,
                                                {{"this", row},
                                                 {"expressions",
                                                  NodeList{sqltree::to_identifier("m")}}})}})}});
  }
  if (language == LanguageEnum::TRINO) {
    auto entries = sqlg::sqlg_func("map_entries", {sqlg::sqlg_func("array_histogram", {arr})});
    // The cast comes before the sort and gives the entries the row type of the result, with its
    // field names.
    auto sorted =
        sqltree::make(Kind::SortArray, {{"this", sqltree::cast(entries, b.type_for(), false)}});
    // An array of no value but NULL has an empty histogram too, which DuckDB answers with NULL.
    auto counted = sqltree::make(Kind::ArraySize, {{"this", entries->copy()}});
    // The test counts the map's entries and not the array's elements, so an array of NULLs alone
    // is caught as well as an empty one.
    return sqltree::make(
        Kind::If, {{"this", empty_test(counted)}, {"true", sqltree::null()}, {"false", sorted}});
  }
  if (language == LanguageEnum::DATAFUSION) {
    auto counts = sqltree::cast(sqlg::sqlg_func("array_histogram", {arr}), b.type_for(), false);
    return sqltree::make(Kind::If, {{"this", empty_test(_sqlg_array_len(b, arr->copy()))},
                                    {"true", sqltree::null()},
                                    {"false", counts}});
  }
  _sqlg_refuse_dialect(b, "ARRAY_HISTOGRAM");
}

} // namespace tarnvale::translator::functions::sql
