// Syntax-tree shapes that the array, binding, conversion and string builders share, and the
// syntax-tree builders of the array catalogue entries (one `_sqlg_<entry>` per entry, taking the
// build of one call).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/sqlg/expr.h"

namespace tarnvale::translator::functions::sql {

// --- Shared shapes ---------------------------------------------------------------------------

// The data type of a type text read in the build's dialect.
sqlg::SqlglotNode _sqlg_data_type(const sqlg::SqlgBuild& b, std::string_view type_sql);

// DataFusion's unnest source: (SELECT UNNEST(array) AS "column") AS table_alias.
sqlg::SqlglotNode _sqlg_df_select_unnest(const sqlg::SqlglotNode& array, std::string_view column,
                                         std::string_view table_alias = "t");

// ARRAY_AGG(value ORDER BY order_by), ascending, default null placement.
sqlg::SqlglotNode _sqlg_ordered_array_agg(const sqlg::SqlglotNode& value,
                                          const sqlg::SqlglotNode& order_by);

// A struct with one named entry per pair, in order, each name spelled as a row field of the
// build's base language: a struct with named fields, printed per dialect.
sqlg::SqlglotNode
_sqlg_struct_pack(const sqlg::SqlgBuild& b,
                  const std::vector<std::pair<std::string, sqlg::SqlglotNode>>& fields);

// The element count of an array: LENGTH on DuckDB, ARRAY_SIZE elsewhere.
sqlg::SqlglotNode _sqlg_array_len(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array);
// CAST(index AS INT) in the build's dialect, the index type DataFusion's array functions take.
sqlg::SqlglotNode _sqlg_df_int(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& index);
// The array of the positions 1 ... end, empty for an end of 0 and NULL for a NULL end. Trino's
// SEQUENCE(1, 0) counts down to [1, 0]: there the series runs from 0 and loses its 0.
sqlg::SqlglotNode _sqlg_positions_to(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& end);
// A row source `g` with the one column `idx` over 1 ... end: UNNEST(...) AS g(idx) on Trino, a
// derived table over UNNEST(GENERATE_SERIES(1, CAST(end AS INT))) on DataFusion, the series as a
// table function elsewhere.
sqlg::SqlglotNode _sqlg_generate_series_table(const sqlg::SqlgBuild& b,
                                              const sqlg::SqlglotNode& end);
// DataFusion's 1-based array slice; end and step only when given, every bound cast to INT.
sqlg::SqlglotNode _sqlg_df_array_slice(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array,
                                       const sqlg::SqlglotNode& start,
                                       const sqlg::SqlglotNode& end = nullptr,
                                       const sqlg::SqlglotNode& step = nullptr);
// (SELECT ARRAY_AGG(mapped ORDER BY position) FROM ...) over the elements of `array` read at
// their positions, `elem` being the identifier under which `mapped` reads each one. With `empty`,
// an empty array gives `empty` and a NULL one NULL within the same subquery, the array read once;
// without it, an empty array is the caller's to tell apart.
sqlg::SqlglotNode _sqlg_df_array_map_agg(const sqlg::SqlglotNode& array,
                                         const sqlg::SqlglotNode& mapped,
                                         const sqlg::SqlglotNode& elem,
                                         const sqlg::SqlglotNode& empty = nullptr);
// An empty array literal cast to the type of the feature being built.
sqlg::SqlglotNode _sqlg_df_empty_array(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_empty_array(const sqlg::SqlgBuild& b);
// (SELECT UNNEST(GENERATE_SERIES(start, CAST(end AS INT))) AS alias) AS table_alias.
sqlg::SqlglotNode _sqlg_df_series_unnest(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& end,
                                         std::string_view alias, std::string_view table_alias = "t",
                                         std::string_view start = "1");
// CASE WHEN index > 0 THEN index WHEN length(array) + index + 1 < 1 THEN 0 ELSE length(array) +
// index + 1 END: a position counted from the end made 1-based (zero counts as one past the end),
// one before the first element 0, so that no engine counts it from the end once more.
sqlg::SqlglotNode _sqlg_positive_index(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array,
                                       const sqlg::SqlglotNode& index);
// array[start:end:step]; end and step only when given.
sqlg::SqlglotNode _sqlg_slice_bracket(const sqlg::SqlglotNode& array,
                                      const sqlg::SqlglotNode& start,
                                      const sqlg::SqlglotNode& end = nullptr,
                                      const sqlg::SqlglotNode& step = nullptr);
// The last position of `length` elements walked from `start_pos` in the direction of `step`.
sqlg::SqlglotNode _sqlg_slice_end_calc(const sqlg::SqlglotNode& start_pos,
                                       const sqlg::SqlglotNode& length,
                                       const sqlg::SqlglotNode& step);
// Trino's SLICE(array, start, length): the third value is a length, not an end.
sqlg::SqlglotNode _sqlg_trino_array_slice(const sqlg::SqlglotNode& array,
                                          const sqlg::SqlglotNode& start,
                                          const sqlg::SqlglotNode& length);
// SELECT UNNEST(array) AS _tv_u, without FROM and not wrapped.
sqlg::SqlglotNode _sqlg_unnest_tv_u_select(const sqlg::SqlglotNode& array);
// The ascending sort of (SELECT list(_tv_u) FROM (body)).
sqlg::SqlglotNode _sqlg_list_sort_from_subquery(const sqlg::SqlglotNode& body);
// expr IS NOT NULL. (The comparison module's builder of the same name takes a build; this one
// takes a node, so that neither's address becomes ambiguous.)
sqlg::SqlglotNode _sqlg_is_not_null(const sqlg::SqlglotNode& expr);

// The read of one ROW field: node['name'] on DataFusion (name lower-cased), node.name with the
// dialect's row-field identifier elsewhere.
sqlg::SqlglotNode _sqlg_row_field(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& row,
                                  std::string_view field_name);
// The name of the first field of a ROW type or of the element type of an ARRAY<ROW> type.
// ApplicationException "UNWRAP-TYPE" for any other type, "UNWRAP-FIELD" for a row without a
// named first field.
std::string _sqlg_first_row_field_name(const sqlg::SqlgBuild& b, const sqlg::Type& type_obj);
// The 1-based element of an array: list_element on DuckDB, a safe 1-based subscript on Trino,
// array_element with an INT index on DataFusion. Elsewhere UserException
// "ARRAY-ELEMENT-AT-NOT-SUPPORTED-DIALECT". The index is neither shifted nor tested.
sqlg::SqlglotNode _sqlg_array_element_at(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array,
                                         const sqlg::SqlglotNode& index);
// `body` over `var`, with `var` bound to `value`: the value is computed once, however often the
// body reads it (DuckDB's list_transform([value], var -> body)[1], Trino's transform alike).
sqlg::SqlglotNode _sqlg_bound_once(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& value,
                                   std::string_view var, const sqlg::SqlglotNode& body);
// row(value, ...): a row without member names, which a following CAST names.
sqlg::SqlglotNode _sqlg_positional_row(const sqltree::NodeList& values);

// A BigQuery form written once as SQL text over the placeholders _TV_P1, _TV_P2, ... (the
// parameters `params` in order), for the forms BigQuery has no function of its own for: the
// template emitter reads the text with each placeholder the term of its parameter, the syntax-tree
// emitter parses it and puts each lowered argument in its placeholder's place.
std::string _bigquery_template(std::string_view text, const std::vector<std::string>& params);
// BigQuery orders a NaN below every number, DuckDB above: the sorted results of the set
// functions over float elements (ORDER BY x, ORDER BY value in `text`) order on IS_NAN first,
// so that NaN comes after +inf and before the NULLs, as ARRAY_SORT does.
std::string _bigquery_nan_last(std::string_view text);
// The template of `text` over `params`, whose NaN-last form (`_bigquery_nan_last`) serves an
// array of float elements as the first parameter.
std::string _bigquery_float_template(std::string_view text, const std::vector<std::string>& params);
// DuckDB's list_distinct and list_intersect keep every NaN apart (its GROUP BY and comparisons
// take NaN as one value) and its list_histogram miscounts every value once a NaN is there. Over
// float elements the sorted result of those (the text `sorted`, where NaN comes last but for the
// NULLs) keeps the first NaN of a run only; the histogram counts by GROUP BY. The lambda
// parameters are named after `prefix`, as in `_duckdb_vector_form`.
std::string _duckdb_nan_once(std::string_view sorted, std::string_view prefix);
// The histogram rows of the array `array` (a text), by value, NULL for an array without a
// non-NULL element.
std::string _duckdb_float_histogram(std::string_view array, std::string_view prefix);
// The builder's counterpart: `text`, or its NaN-last form when `param` is an array of floats.
std::string _bigquery_text_for(const sqlg::SqlgBuild& b, std::string_view param,
                               std::string_view text);
// The same substitution for a fixed text of any dialect.
std::string _placeholder_template(std::string_view text, const std::vector<std::string>& params);
sqlg::SqlglotNode _sqlg_bigquery_form(const sqlg::SqlgBuild& b, std::string_view text,
                                      const std::vector<std::string>& params);
// The same over nodes already built: the i-th node in the place of _TV_P<i+1>.
sqlg::SqlglotNode _sqlg_bigquery_nodes(std::string_view text, const sqltree::NodeList& args);
// The same for a fixed form of `dialect`, whose parse failure is refused with `code` and
// `message`.
sqlg::SqlglotNode _sqlg_form_nodes(std::string_view text, std::string_view dialect,
                                   std::string_view code, std::string_view message,
                                   const sqltree::NodeList& args);

// The serving runtime's array_length is NULL for an empty array in some versions and 0 in
// others, and its cardinality the other way round: the length of the array _TV_P1 is read from it
// bound once in a one-row subquery, 0 when it is there and empty, NULL when it is NULL, the outer
// length of an array of arrays (the form `_sqlg_array_len` builds).
inline constexpr std::string_view kServingArrayLength =
    "(SELECT MAX(COALESCE(ARRAY_LENGTH(_tv_n, 1), CASE WHEN _tv_n IS NULL THEN NULL ELSE 0 END)) "
    "FROM (SELECT _TV_P1 AS _tv_n) AS _tv_nb)";
// A template statement that sets the template variable `var` to that length of the array whose
// SQL is the template expression `array`.
std::string _serving_array_length_set(std::string_view var, std::string_view array);

// BigQuery has no function of these entries: each is answered over UNNEST ... WITH OFFSET, with
// DuckDB's answer (a NULL array gives NULL, but ARRAYS_OVERLAP finds nothing in a NULL second one,
// a difference keeps the NULL element the other array lacks, results sorted with NULLs last).
// Elements match as DuckDB compares them: NaN matches NaN, which BigQuery's = and IN do not. The
// arguments are named once in a one-row subquery and the elements of two arrays meet in a join:
// inside a query over UNNEST of rows a name resolves to a field of the rows first, so that a
// correlated argument or range variable of the same name as a field would read the field.
// DuckDB's difference of two arrays of scalars: each element of the first that the second does not
// hold, once (its first occurrence; list_position finds a NULL as it finds a value), sorted.
// Nothing is known to be absent from a NULL array. Both arrays are lambda parameters, each
// written once.
inline constexpr std::string_view kDuckdbArrayExcept =
    "list_transform([_TV_P2], _tv_lp_b -> CASE WHEN _tv_lp_b IS NULL THEN NULL ELSE "
    "list_transform([_TV_P1], _tv_lp_a -> list_sort(list_filter(_tv_lp_a, (_tv_lp_x, _tv_lp_i) -> "
    "list_position(_tv_lp_b, _tv_lp_x) IS NULL AND list_position(_tv_lp_a, _tv_lp_x) = "
    "_tv_lp_i)))[1] END)[1]";
inline constexpr std::string_view kBigQueryArrayExcept =
    "(SELECT IF(_tv_a IS NULL OR _tv_b IS NULL, NULL, ARRAY(SELECT DISTINCT x FROM UNNEST(_tv_a) "
    "AS x LEFT JOIN UNNEST(_tv_b) AS y WITH OFFSET AS _tv_o ON x IS NOT DISTINCT FROM y WHERE "
    "_tv_o IS NULL ORDER BY x NULLS LAST)) FROM (SELECT _TV_P1 AS _tv_a, _TV_P2 AS _tv_b))";
inline constexpr std::string_view kBigQueryArrayIntersect =
    "(SELECT ARRAY(SELECT DISTINCT x FROM UNNEST(_tv_a) AS x JOIN UNNEST(_tv_b) AS y ON x IS NOT "
    "DISTINCT FROM y WHERE x IS NOT NULL ORDER BY x) FROM (SELECT _TV_P1 AS _tv_a, _TV_P2 AS "
    "_tv_b))";
inline constexpr std::string_view kBigQueryArraysOverlap =
    "(SELECT IF(_tv_a IS NULL OR _tv_b IS NULL, NULL, EXISTS(SELECT 1 FROM UNNEST(_tv_a) AS x "
    "JOIN UNNEST(_tv_b) AS y ON x IS NOT DISTINCT FROM y WHERE x IS NOT NULL)) FROM (SELECT "
    "_TV_P1 AS _tv_a, _TV_P2 AS _tv_b))";
inline constexpr std::string_view kBigQueryArrayPosition =
    "(SELECT (SELECT MIN(o) + 1 FROM UNNEST(_tv_a) AS x WITH OFFSET AS o WHERE x IS NOT DISTINCT "
    "FROM _tv_e) FROM (SELECT _TV_P1 AS _tv_a, _TV_P2 AS _tv_e))";
inline constexpr std::string_view kBigQueryArrayReverse = "ARRAY_REVERSE(_TV_P1)";
inline constexpr std::string_view kBigQueryArrayNot =
    "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT NOT x FROM UNNEST(_tv_a) AS x WITH OFFSET AS o "
    "ORDER BY o)) FROM (SELECT _TV_P1 AS _tv_a))";
// ALL and ANY: NULL for an empty array; a NULL element leaves the answer unknown unless a known
// element decides it. NONE: TRUE for an empty array, NOT ANY otherwise (NULL elements skipped).
inline constexpr std::string_view kBigQueryAll =
    "(SELECT CASE WHEN COUNT(*) = 0 THEN NULL WHEN COUNTIF(NOT x) > 0 THEN FALSE WHEN COUNTIF(x IS "
    "NULL) > 0 THEN NULL ELSE TRUE END FROM UNNEST(_TV_P1) AS x)";
inline constexpr std::string_view kBigQueryAny =
    "(SELECT CASE WHEN COUNT(*) = 0 THEN NULL WHEN COUNTIF(x) > 0 THEN TRUE WHEN COUNTIF(x IS "
    "NULL) > 0 THEN NULL ELSE FALSE END FROM UNNEST(_TV_P1) AS x)";
inline constexpr std::string_view kBigQueryNone =
    "(SELECT IF(_tv_a IS NULL, NULL, (SELECT CASE WHEN COUNTIF(x) > 0 THEN FALSE WHEN COUNTIF(x "
    "IS NULL) > 0 THEN NULL ELSE TRUE END FROM UNNEST(_tv_a) AS x)) FROM (SELECT _TV_P1 AS _tv_a))";
// The union of the non-NULL elements, sorted, a NULL array counting as an empty one; the
// elements that equal the element (FALSE without any, NULL for a NULL array or element); the
// sequence found at some position, NULL elements matching each other (NULL for a NULL array, a
// NULL or an empty sequence).
// ELEMENT_AT_POS: a position counts from 1, a negative one from the end, NULL past either end.
// SLICE_END: both ends counted so and clamped to the array, every step-th element walking from the
// start towards the end, empty for a walk away from the end or a step of 0, NULL for a NULL array,
// end or step. Each argument is read once.
inline constexpr std::string_view kBigQueryElementAtPos =
    "(SELECT _tv_l[SAFE_OFFSET(IF(_tv_p < 0, ARRAY_LENGTH(_tv_l) + _tv_p, _tv_p - 1))] FROM "
    "(SELECT _TV_P1 AS _tv_l, _TV_P2 AS _tv_p))";
inline constexpr std::string_view kBigQuerySliceEnd =
    "(SELECT CASE WHEN _tv_lo IS NULL OR _tv_hi IS NULL OR _tv_st IS NULL THEN NULL WHEN _tv_n = "
    "0 OR _tv_st = 0 OR (_tv_st > 0 AND _tv_s > _tv_e) OR (_tv_st < 0 AND _tv_s < _tv_e) OR "
    "_tv_lo > _tv_hi THEN [] ELSE ARRAY(SELECT _tv_a[OFFSET(_tv_i - 1)] FROM UNNEST(IF(_tv_st > "
    "0, GENERATE_ARRAY(_tv_lo, _tv_hi, _tv_st), GENERATE_ARRAY(_tv_hi, _tv_lo, _tv_st))) AS _tv_i "
    "WITH OFFSET AS _tv_o ORDER BY _tv_o) END FROM (SELECT *, GREATEST(1, LEAST(_tv_s, _tv_e)) "
    "AS _tv_lo, LEAST(_tv_n, GREATEST(_tv_s, _tv_e)) AS _tv_hi FROM (SELECT *, IF(_tv_s0 > 0, "
    "_tv_s0, _tv_n + _tv_s0 + 1) AS _tv_s, IF(_tv_e0 > 0, _tv_e0, _tv_n + _tv_e0 + 1) AS _tv_e "
    "FROM (SELECT *, ARRAY_LENGTH(_tv_a) AS _tv_n FROM (SELECT _TV_P1 AS _tv_a, _TV_P2 AS "
    "_tv_s0, _TV_P3 AS _tv_e0, _TV_P4 AS _tv_st)))))";
inline constexpr std::string_view kBigQueryArrayUnion =
    "ARRAY(SELECT DISTINCT x FROM (SELECT x FROM UNNEST(_TV_P1) AS x UNION ALL SELECT x FROM "
    "UNNEST(_TV_P2) AS x) WHERE x IS NOT NULL ORDER BY x)";
// A row holding a NULL field is found as ARRAY_POSITION finds it (and DuckDB's search): = would
// leave it unknown, so not found. Rows compare by their texts (_bigquery_structural_by_text).
inline constexpr std::string_view kBigQueryContains =
    "(SELECT IF(_tv_a IS NULL OR _tv_e IS NULL, NULL, EXISTS(SELECT 1 FROM UNNEST(_tv_a) AS x "
    "WHERE x IS NOT DISTINCT FROM _tv_e)) FROM (SELECT _TV_P1 AS _tv_a, _TV_P2 AS _tv_e))";
inline constexpr std::string_view kBigQueryContainsSequence =
    "(SELECT CASE WHEN _tv_a IS NULL OR _tv_s IS NULL OR ARRAY_LENGTH(_tv_s) = 0 THEN NULL ELSE "
    "EXISTS(SELECT 1 FROM UNNEST(GENERATE_ARRAY(0, ARRAY_LENGTH(_tv_a) - ARRAY_LENGTH(_tv_s))) AS "
    "i WHERE NOT EXISTS(SELECT 1 FROM UNNEST(_tv_s) AS y WITH OFFSET AS j WHERE "
    "_tv_a[OFFSET(i + j)] IS DISTINCT FROM y)) END FROM (SELECT _TV_P1 AS _tv_a, _TV_P2 AS "
    "_tv_s))";
// The serving runtime reads no lambdas and has no search for a run of elements: the slice of the
// sequence's length at each start position is compared with the sequence, NULL elements
// included, over the start positions unnested in a subquery where each array is named once. The
// position 0 stands for "no match" so that an array shorter than the sequence is searched (to
// FALSE) rather than left out; a NULL array or sequence, or an empty sequence, has no rows and so
// gives NULL. Its array_length is NULL for an empty array.
inline constexpr std::string_view kServingContainsSequence =
    "(SELECT bool_or(_tv_i > 0 AND array_slice(_tv_a, _tv_i, _tv_i + array_length(_tv_s, 1) - 1) "
    "IS NOT DISTINCT FROM _tv_s) FROM (SELECT _tv_a, _tv_s, UNNEST(range(0, "
    "greatest(COALESCE(array_length(_tv_a, 1), 0) - array_length(_tv_s, 1) + 2, 1))) AS _tv_i "
    "FROM (SELECT _TV_P1 AS _tv_a, _TV_P2 AS _tv_s) AS _tv_v WHERE _tv_a IS NOT NULL AND "
    "array_length(_tv_s, 1) > 0) AS _tv_w)";
// The element at each position of the second array (from 1, a negative one counted from the
// end), NULL outside the list, in the positions' order; NULL for NULL positions or a NULL list. The
// value of the first key that is not distinct from the lookup key, NULL past the values' end.
inline constexpr std::string_view kBigQueryElementsAtPos =
    "(SELECT IF(_tv_p IS NULL OR _tv_l IS NULL, NULL, ARRAY(SELECT _tv_l[SAFE_OFFSET(IF(pos < 0, "
    "ARRAY_LENGTH(_tv_l) + pos, pos - 1))] FROM UNNEST(_tv_p) AS pos WITH OFFSET AS _tv_o ORDER BY "
    "_tv_o)) FROM (SELECT _TV_P1 AS _tv_l, _TV_P2 AS _tv_p))";
inline constexpr std::string_view kBigQueryArrayLookup =
    "(SELECT _tv_v[SAFE_OFFSET((SELECT MIN(o) FROM UNNEST(_tv_k) AS k WITH OFFSET AS o WHERE k IS "
    "NOT DISTINCT FROM _tv_x))] FROM (SELECT _TV_P1 AS _tv_x, _TV_P2 AS _tv_k, _TV_P3 AS _tv_v))";
// The element repeated count times (none for a count below 1, NULL for a NULL count); each
// element divided by the sum of all as IEEE division does (a zero sum gives NaN or an infinity,
// as DuckDB's division does), the sum taken once, in their order, NULL for a NULL array.
inline constexpr std::string_view kBigQueryRepeat =
    "(SELECT IF(_tv_n IS NULL, NULL, ARRAY(SELECT _tv_e FROM UNNEST(GENERATE_ARRAY(1, _tv_n)))) "
    "FROM (SELECT _TV_P1 AS _tv_e, _TV_P2 AS _tv_n))";
inline constexpr std::string_view kBigQueryNormalize =
    "(SELECT IF(_tv_x IS NULL, NULL, ARRAY(SELECT IEEE_DIVIDE(CAST(_tv_e AS FLOAT64), _tv_s) "
    "FROM UNNEST(_tv_x) AS _tv_e WITH OFFSET AS _tv_o ORDER BY _tv_o)) FROM (SELECT _tv_x, "
    "(SELECT SUM(CAST(_tv_v AS FLOAT64)) FROM UNNEST(_tv_x) AS _tv_v) AS _tv_s FROM (SELECT "
    "_TV_P1 AS _tv_x)))";
// The sum and the mean of the non-NULL elements, NULL for none. The mean is a DOUBLE whatever the
// elements: BigQuery's of NUMERIC elements would keep nine decimals.
inline constexpr std::string_view kBigQueryArraySum = "(SELECT SUM(x) FROM UNNEST(_TV_P1) AS x)";
// BigQuery's sum of BIGINT elements is summed as BIGNUMERIC, so that a sum back within the INT64
// is exact whatever a partial sum passed on the way (as DuckDB's HUGEINT sum is), and cast to the
// INT64, which stops past it.
inline constexpr std::string_view kBigQueryWideArraySum =
    "CAST((SELECT SUM(CAST(x AS BIGNUMERIC)) FROM UNNEST(_TV_P1) AS x) AS INT64)";
// BigQuery holds the narrower integers in an INT64, which would pass a sum past their type: the
// sum is checked against the type's bounds (_TV_BOUNDS) in the subquery over the elements,
// stopping with _TV_STOP (this text and the type).
inline constexpr std::string_view kBigQueryNarrowArraySum =
    "(SELECT IF(SUM(x) NOT BETWEEN _TV_BOUNDS, ERROR(_TV_STOP), SUM(x)) FROM UNNEST(_TV_P1) AS x)";
inline constexpr std::string_view kArraySumOutOfRange =
    "ARRAY-SUM-OUT-OF-RANGE: ARRAY_SUM() result is out of range for ";
// BigQuery refuses a float sum beyond the largest FLOAT64 at run time, where DuckDB's is an
// infinity: float elements beyond 1e300 are summed scaled by 2^-600, exactly, and the sum divided
// back with IEEE_DIVIDE, which overflows to an infinity.
inline constexpr std::string_view kBigQueryFloatArraySum =
    "(SELECT IF(MAX(_tv_m) > 1e300, IEEE_DIVIDE(SUM(x * 2.409919865102884e-181), "
    "2.409919865102884e-181), SUM(IF(_tv_m > 1e300, 0, x))) FROM (SELECT _tv_a, (SELECT "
    "MAX(ABS(_tv_v)) FROM UNNEST(_tv_a) AS _tv_v) AS _tv_m FROM (SELECT _TV_P1 AS _tv_a)), "
    "UNNEST(_tv_a) AS x)";
inline constexpr std::string_view kBigQueryArrayAvg =
    "(SELECT AVG(CAST(x AS FLOAT64)) FROM UNNEST(_TV_P1) AS x)";
// Sorting with NULLs last, removal keeping (arrays of rows) or sorting (other arrays) what stays,
// distinct elements without NULL, and the histogram of the non-NULL elements (NULL when there is
// none), as DuckDB answers.
inline constexpr std::string_view kBigQueryArraySort =
    "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT x FROM UNNEST(_tv_a) AS x ORDER BY x NULLS "
    "LAST)) FROM (SELECT _TV_P1 AS _tv_a))";
// BigQuery sorts a NaN below every number: a float array is sorted first on IS_NAN, so that NaN
// comes after +inf and before the NULLs, as on DuckDB.
inline constexpr std::string_view kBigQueryFloatArraySort =
    "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT x FROM UNNEST(_tv_a) AS x ORDER BY IS_NAN(x) "
    "NULLS LAST, x NULLS LAST)) FROM (SELECT _TV_P1 AS _tv_a))";
// BigQuery has no ARRAY_MIN or ARRAY_MAX: the extreme of the elements that are not NULL, NULL for
// none, is an aggregate over the unnested array.
inline constexpr std::string_view kBigQueryArrayMax = "(SELECT MAX(x) FROM UNNEST(_TV_P1) AS x)";
inline constexpr std::string_view kBigQueryArrayMin = "(SELECT MIN(x) FROM UNNEST(_TV_P1) AS x)";
// The least element of a float array that is not NaN, NaN when every element that is not NULL is
// one (BigQuery's MIN answers NaN for any NaN).
inline constexpr std::string_view kBigQueryFloatArrayMin =
    "(SELECT IFNULL(MIN(IF(IS_NAN(x), NULL, x)), MIN(x)) FROM UNNEST(_TV_P1) AS x)";
// Whether `type` is an array of DOUBLE or FLOAT elements.
bool _float_elements(const sqlg::TypePtr& type);
inline constexpr std::string_view kBigQueryArrayRemove =
    "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT x FROM UNNEST(_tv_a) AS x WHERE x IS DISTINCT "
    "FROM _tv_e ORDER BY x NULLS LAST)) FROM (SELECT _TV_P1 AS _tv_a, _TV_P2 AS _tv_e))";
inline constexpr std::string_view kBigQueryArrayRemoveInPlace =
    "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT x FROM UNNEST(_tv_a) AS x WITH OFFSET AS o WHERE "
    "x IS DISTINCT FROM _tv_e ORDER BY o)) FROM (SELECT _TV_P1 AS _tv_a, _TV_P2 AS _tv_e))";
inline constexpr std::string_view kBigQueryArrayDistinct =
    "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT DISTINCT x FROM UNNEST(_tv_a) AS x WHERE x IS "
    "NOT NULL ORDER BY x)) FROM (SELECT _TV_P1 AS _tv_a))";
inline constexpr std::string_view kBigQueryArrayHistogram =
    "(SELECT ARRAY_AGG(STRUCT(value, count) ORDER BY value) FROM (SELECT value, COUNT(*) AS count "
    "FROM UNNEST(_TV_P1) AS value WHERE value IS NOT NULL GROUP BY value))";
// DuckDB's forms over arrays of rows or of arrays collect the rows of a query, which are none for
// an empty result: these give the empty array there, as the list forms of scalars do. The
// difference `difference` of the columns _tv_a and _tv_b (the arrays _TV_P1 and _TV_P2) is NULL
// when either array is NULL; the distinct rows `distinct` of the column _tv_a (the array _TV_P1)
// are NULL when the array is.
std::string _duckdb_structural_except(std::string_view difference);
std::string _duckdb_structural_distinct(std::string_view distinct);
// BigQuery orders no row as a whole: an array of rows is ordered field by field, as DuckDB orders
// rows (a NULL field after every value, a NULL row after every row), `descending` the reverse
// (the greatest row first). The fields as written in the SQL for the syntax-tree emitter, the
// template's loop over the fields of the array `param` for the template emitter. A row with a
// field BigQuery cannot order (an array, a row, JSON, a geography) is refused with the code
// "<ENTRY>-NOT-SUPPORTED-DIALECT" of `entry` (ARRAY_SORT and the like), on both emitters.
std::string _bigquery_row_order(const std::vector<std::string>& fields, bool descending);
std::string _bigquery_row_order_template(std::string_view param, bool descending,
                                         std::string_view entry);
std::vector<std::string> _bigquery_row_fields(const sqlg::SqlgBuild& b, std::string_view param,
                                              std::string_view entry);
// `text` with its ORDER BY x (with or without NULLS LAST) ordering by `order` instead.
std::string _bigquery_ordered_by(std::string_view text, std::string_view order);
// The rows of an array of rows sorted (NULL for a NULL array), and its least row that is not
// NULL: `_bigquery_ordered_by` gives the order; the greatest row is the least of the reverse.
inline constexpr std::string_view kBigQueryRowsSort =
    "(SELECT IF(_tv_a IS NULL, NULL, ARRAY(SELECT x FROM UNNEST(_tv_a) AS x ORDER BY x)) FROM "
    "(SELECT _TV_P1 AS _tv_a))";
inline constexpr std::string_view kBigQueryRowsLeast =
    "(SELECT x FROM UNNEST(_TV_P1) AS x WHERE x IS NOT NULL ORDER BY x LIMIT 1)";
// The distinct rows of an array of rows, ordered field by field (NULLs last, a NULL row last):
// BigQuery orders no row as a whole. `fields` are the fields as written in the SQL.
std::string _bigquery_distinct_rows_text(const std::vector<std::string>& fields);
// A BigQuery form over the elements x of an array (and y, _tv_e) whose elements are rows or
// arrays, which BigQuery neither groups by nor compares with IS [NOT] DISTINCT FROM: the elements
// are told apart by their text (TO_JSON_STRING; equal values give equal texts, a NULL "null"),
// SELECT DISTINCT x keeping one element of each text.
std::string _bigquery_structural_by_text(std::string_view text);
// SLICE(array, start[, length[, step]]) over the parameters array, start, length, step: the
// positions from the start (a negative one counted from the end, none before the first) over
// `length` places in the direction of the step, every step-th one; none from a start past the end.
std::string _bigquery_slice_text(bool has_length, bool has_step);
// The template of SLICE: the text of each combination of the optional parameters.
std::string _bigquery_slice_template();

// --- Builders of the array entries -----------------------------------------------------------
// A builder with no form for the build's dialect raises UserException
// "<ENTRY>-NOT-SUPPORTED-DIALECT" ("<ENTRY>() is not available for SQL dialect <LANGUAGE> when
// defining <feature>.").

sqlg::SqlglotNode _sqlg_array_reverse(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_sort(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_intersect(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_union(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_except(const sqlg::SqlgBuild& b);
// DuckDB's union and difference of arrays of rows or of arrays, through UNNEST subqueries.
sqlg::SqlglotNode _sqlg_array_union_aor_aoa_duckdb(const sqlg::SqlglotNode& a1,
                                                   const sqlg::SqlglotNode& a2);
sqlg::SqlglotNode _sqlg_array_except_aor_aoa_duckdb(const sqlg::SqlglotNode& a1,
                                                    const sqlg::SqlglotNode& a2);
sqlg::SqlglotNode _sqlg_array_remove(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_distinct(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_count(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_contains_sequence(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_arrays_overlap(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_position(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_contains(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_element_at_pos(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_elements_at_pos(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_slice(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_slice_end(const sqlg::SqlgBuild& b);
// Trino's slice of `length` elements from `start_pos`: its SLICE for steps 1 and -1, a mapped
// position series up to `end_pos_for_series` for other steps.
sqlg::SqlglotNode _sqlg_trino_slice_by_length(const sqlg::SqlgBuild& b,
                                              const sqlg::SqlglotNode& array,
                                              const sqlg::SqlglotNode& start_pos,
                                              const sqlg::SqlglotNode& length,
                                              const sqlg::SqlglotNode& step,
                                              const sqlg::SqlglotNode& end_pos_for_series);
sqlg::SqlglotNode _sqlg_slice_from_index_series(const sqlg::SqlgBuild& b,
                                                const sqlg::SqlglotNode& array,
                                                const sqlg::SqlglotNode& start_pos,
                                                const sqlg::SqlglotNode& end_pos,
                                                const sqlg::SqlglotNode& step);
sqlg::SqlglotNode _sqlg_unwrap_one(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_unwrap(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_lookup(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_concat_fn(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_repeat(const sqlg::SqlgBuild& b);

// --- Statistics and vectors ------------------------------------------------------------------

// An expression parsed from a fixed SQL text in `dialect` (read as the one item of a SELECT).
// ApplicationException `code` / `message` when the text gives no single expression; the
// library's parse error for a text it cannot read.
sqlg::SqlglotNode _sqlg_parse_expression(std::string_view text, std::string_view dialect,
                                         std::string_view code, std::string_view message);
// A copy of `tree` with a copy of `replacement` in place of every column named `column_name`
// (compared in upper case, whatever table qualifies it); other nodes are left as they are.
sqlg::SqlglotNode _sqlg_replace_column(const sqlg::SqlglotNode& tree, std::string_view column_name,
                                       const sqlg::SqlglotNode& replacement);
// (SELECT agg FROM <the elements of array as column x of t> WHERE NOT x IS NULL): the source is
// DataFusion's unnest subquery there, UNNEST(array) AS t(x) elsewhere.
sqlg::SqlglotNode _sqlg_unnest_numeric_agg(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array,
                                           const sqlg::SqlglotNode& agg);
// The mean of the non-NULL elements cast to DOUBLE, in the subquery form above.
sqlg::SqlglotNode _sqlg_trino_array_avg(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& array);
sqlg::SqlglotNode _sqlg_array_max(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_min(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_sum(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_avg(const sqlg::SqlgBuild& b);
// The fixed-text forms of the product and the median ("ARRAY-PRODUCT-PARSE",
// "ARRAY-MEDIAN-PARSE" when a text gives no expression).
sqlg::SqlglotNode _sqlg_trino_array_product(const sqlg::SqlgBuild& b,
                                            const sqlg::SqlglotNode& array);
sqlg::SqlglotNode _sqlg_datafusion_array_product(const sqlg::SqlgBuild& b,
                                                 const sqlg::SqlglotNode& array);
sqlg::SqlglotNode _sqlg_trino_array_median(const sqlg::SqlgBuild& b,
                                           const sqlg::SqlglotNode& array);
sqlg::SqlglotNode _sqlg_datafusion_array_median(const sqlg::SqlgBuild& b,
                                                const sqlg::SqlglotNode& array);
sqlg::SqlglotNode _sqlg_trino_array_stddev_pop(const sqlg::SqlgBuild& b,
                                               const sqlg::SqlglotNode& array);
sqlg::SqlglotNode _sqlg_array_product(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_median(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_stddev_pop(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_stddev_samp(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_var_pop(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_var_samp(const sqlg::SqlgBuild& b);
// DataFusion's dot product: the sum over the positions of `left` of the products of the
// elements at equal positions, as a scalar subquery.
sqlg::SqlglotNode _sqlg_df_zipped_sum(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& left,
                                      const sqlg::SqlglotNode& right);
// DuckDB's form of the vector function `duckdb_name` over the placeholders _TV_P1 and _TV_P2,
// each written once: NULL for a NULL array, for a NULL element and for arrays of two lengths,
// which DuckDB's list functions refuse at run time. DuckDB looks for NULL elements in every row of
// the vector it is handed, those a CASE leaves out included, so the arrays reach the function
// through a copy whose elements are never NULL (the CASE has already answered for those rows).
// The lambda parameters are named a, b and x after `prefix`: the template writes them as the
// syntax-tree emitter prints its own ("_tv_lp_"), which the tree is given bare.
std::string _duckdb_vector_form(std::string_view duckdb_name, std::string_view prefix);
// DuckDB's form of the deviation or variance `duckdb_name` (list_stddev_pop, list_stddev_samp,
// list_var_pop, list_var_samp) over the placeholder _TV_P1. Over integers or decimals it is
// DuckDB's own. Over floats, whose array is written fourteen times (the deviations declare it),
// DuckDB's own would refuse at run time a result it cannot hold finite: NaN for an array holding
// NaN or an infinity (too few values stay NULL), and elements beyond 1e100 or all below 1e-100
// are scaled by a power of two, which is exact, so that the squares neither overflow nor vanish.
// The function sees only finite elements (a CASE branch runs on its own rows only). The lambda
// parameter is named after `prefix`, as in `_duckdb_vector_form`.
std::string _duckdb_deviation_form(std::string_view duckdb_name, std::string_view prefix,
                                   bool float_elements);
// The vector function named by its DuckDB list function ("list_distance", "list_dot_product",
// "list_cosine_similarity"); UserException "VECTOR-FN-NOT-SUPPORTED-DIALECT" where a dialect has
// no form for the name. DuckDB's form is `_duckdb_vector_form`.
sqlg::SqlglotNode _sqlg_vector_fn(const sqlg::SqlgBuild& b, std::string_view duckdb_name);
// BigQuery's form of the vector function of that DuckDB name over the placeholders _TV_P1 and
// _TV_P2, which it writes once each: the template and the builder share it.
std::string _bigquery_vector_form(std::string_view duckdb_name);
// The Trino fold of the vector function of that DuckDB name (list_distance, list_dot_product,
// list_cosine_similarity), its two arrays written as `array1` and `array2`: the template writes
// the arguments' templates there, the builder columns it replaces.
std::string _sqlg_trino_vector_fold(std::string_view duckdb_name, std::string_view array1,
                                    std::string_view array2);
sqlg::SqlglotNode _sqlg_normalize(const sqlg::SqlgBuild& b);

// --- Boolean quantifiers ----------------------------------------------------------------------

// fn_name(array, x -> x), Trino's matching functions over the elements themselves.
sqlg::SqlglotNode _sqlg_trino_bool_match(const sqlg::SqlglotNode& array, std::string_view fn_name);
// CASE WHEN length(array) = 0 THEN empty_result ELSE <ALL or ANY of the elements> END; ANY when
// `duckdb_fn` is "list_bool_or". UserException "BOOL-QUANTIFIER-NOT-SUPPORTED-DIALECT" outside
// DuckDB, Trino and DataFusion.
sqlg::SqlglotNode _sqlg_bool_quantifier(const sqlg::SqlgBuild& b, std::string_view duckdb_fn,
                                        const sqlg::SqlglotNode& empty_result);
sqlg::SqlglotNode _sqlg_all_fn(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_any_fn(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_none_fn(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_not(const sqlg::SqlgBuild& b);

// --- Enumeration, flattening and rotation ------------------------------------------------------

// Each element with its 1-based position as rows (index, value); the flatten form puts the
// fields of each element row after the index. Cast to the feature's row type.
sqlg::SqlglotNode _sqlg_array_enumerate(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_array_enumerate_flatten(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_flatten_fn(const sqlg::SqlgBuild& b);
// The elements from position k + 1 on, then the first k, k = ((amount % n) + n) % n; an empty
// array as it is.
sqlg::SqlglotNode _sqlg_array_rotate(const sqlg::SqlgBuild& b);

// --- Combinations, permutations and n-grams ----------------------------------------------------

// The pairs [A[i], A[j]] of the argument "array" with i < j (`ordered` false) or i <> j, first
// position ascending, then second; an empty array below two elements; cast to the feature's type.
// The array-lambda form, and DataFusion's relational form over two position series.
sqlg::SqlglotNode _sqlg_pair_lists(const sqlg::SqlgBuild& b, bool ordered);
sqlg::SqlglotNode _sqlg_df_pair_lists(const sqlg::SqlgBuild& b, bool ordered);
sqlg::SqlglotNode _sqlg_combinations(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_permutations(const sqlg::SqlgBuild& b);
// The windows a[i : i + n - 1] for i = 1 ... greatest(1, len - n + 1); an empty array for an
// empty input.
sqlg::SqlglotNode _sqlg_ngrams(const sqlg::SqlgBuild& b);
// Trino's NGRAMS of the array _TV_P1 by the count _TV_P2 as DuckDB's: Trino stops the query for a
// count below 1, which gives NULL here, and gives an empty array one empty run, left out here; a
// count past the INTEGER Trino takes is the whole array's run, as one of the INTEGER's largest is.
inline constexpr std::string_view kTrinoNgrams =
    "ELEMENT_AT(TRANSFORM(ARRAY[_TV_P2], _tv_lp_n -> FILTER(NGRAMS(_TV_P1, CAST(IF(_tv_lp_n >= 1, "
    "LEAST(_tv_lp_n, 2147483647)) AS INTEGER)), _tv_lp_g -> CARDINALITY(_tv_lp_g) > 0)), 1)";

// Rows (value, count) per distinct value: sorted on DuckDB and Trino, NULL for an empty array on
// Trino and DataFusion.
sqlg::SqlglotNode _sqlg_array_histogram(const sqlg::SqlgBuild& b);

// The "<ENTRY>-NOT-SUPPORTED-DIALECT" refusal of `entry` for the build's dialect.
[[noreturn]] void _sqlg_refuse_dialect(const sqlg::SqlgBuild& b, std::string_view entry);

} // namespace tarnvale::translator::functions::sql
