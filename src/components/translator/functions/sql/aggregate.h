// The GROUP BY aggregates of the catalogue: every aggregate as an operator form ("SUM() GROUP BY
// ...", documentation and examples) and a function record ("AGG_SUM": templates, syntax-tree
// builder, parameters), and the internal AGGREGATE function that stands for one grouped
// aggregation of several aggregates.
//
// Each lowering yields one SQL expression that carries the call's filter (FILTER (WHERE c), or on
// DataFusion IF(c, value, NULL) around each aggregated value) and, for the ordered aggregates, its
// ORDER BY, cast to the type of the feature being defined (ARRAY_AGG is not cast). Aggregates that
// only DuckDB, Trino and DataFusion have are coded user errors elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/functions/function.h"
#include "shared/enums.h"
#include "sqltree/kinds.h"

namespace tarnvale::translator::functions::sql {

namespace aggregate {

using sqlg::SqlgBuild;
using sqlg::SqlglotNode;

extern const std::string _AGG_OPERATOR_SYNTAX_SUFFIX;
extern const std::string _AGG_WHERE;
extern const std::string _DUCK_ONLY_AGG_NOTES;

// BigQuery averages no dates or timestamps, grouped or over a window: their day numbers or
// microseconds are averaged (the `*_NUMBER` forms of the value _TV_P1) and the mean (_TV_P1 of the
// `*_MEAN` forms: that AVG, with its OVER where it has one) is taken back as DuckDB takes it. The
// mean of days is the day it falls in (a cast would round a mean at noon up to the next day); the
// mean of microseconds is their exact mean truncated, one more where a mean of at least 0 is past
// the half (the AVG of INT64 is a DOUBLE, which loses microseconds, and a cast would round a half
// away from 0).
inline constexpr std::string_view kBigQueryDayNumber = "UNIX_DATE(_TV_P1)";
inline constexpr std::string_view kBigQueryDayMean =
    "DATE_FROM_UNIX_DATE(CAST(FLOOR(_TV_P1) AS INT64))";
inline constexpr std::string_view kBigQueryMicrosNumber = "CAST(UNIX_MICROS(_TV_P1) AS BIGNUMERIC)";
inline constexpr std::string_view kBigQueryMicrosMean =
    "TIMESTAMP_MICROS(CAST(WITH(_tv_m AS _TV_P1, CEIL(_tv_m - IF(_tv_m >= 0, CAST('0.5' AS "
    "BIGNUMERIC), 0))) AS INT64))";
// Trino averages no dates: their day numbers are averaged (their sum is exact, and the DOUBLE
// mean of it floors to the day the exact mean falls in) and the mean taken back as DuckDB takes
// it, the day it falls in (a DATE, which a reader of the text that adds days as an interval
// would make a timestamp).
inline constexpr std::string_view kTrinoDayNumber = "DATE_DIFF('day', DATE '1970-01-01', _TV_P1)";
inline constexpr std::string_view kTrinoDayMean =
    "CAST(DATE_ADD('day', CAST(FLOOR(_TV_P1) AS BIGINT), DATE '1970-01-01') AS DATE)";
// Trino averages no timestamps either. Its TIMESTAMP holds milliseconds, which count exactly as
// a BIGINT; their mean is taken as a DECIMAL, whose sum cannot round as a DOUBLE one does past
// 2^53, and taken back as the millisecond it falls in (the digits of DuckDB's microseconds that
// the type holds).
inline constexpr std::string_view kTrinoMillisNumber =
    "CAST(DATE_DIFF('millisecond', TIMESTAMP '1970-01-01 00:00:00', _TV_P1) AS DECIMAL(38, 12))";
inline constexpr std::string_view kTrinoMillisMean =
    "DATE_ADD('millisecond', CAST(FLOOR(_TV_P1) AS BIGINT), TIMESTAMP '1970-01-01 00:00:00')";
// Trino's median is approximate: the exact one is read from the sorted values (_TV_P1, an
// ARRAY_AGG of them as DOUBLEs with its FILTER), NULLs left out: the middle value of an odd count,
// of an even one half of each middle value summed, as DuckDB's median of DOUBLEs gives it (the
// midpoint rounded once, no overflow between two large values, a NaN where opposite infinities
// meet; the lower value plus half the gap is a unit off), NULL where no value is left. The indexes
// divide by a DOUBLE, as an integer division would read differently in another dialect.
inline constexpr std::string_view kTrinoExactMedian =
    "ELEMENT_AT(TRANSFORM(ARRAY[ARRAY_SORT(FILTER(_TV_P1, _tv_lp_v -> _tv_lp_v IS NOT NULL))], "
    "_tv_lp_a -> CASE WHEN CARDINALITY(_tv_lp_a) = 0 THEN NULL WHEN CARDINALITY(_tv_lp_a) % 2 = 1 "
    "THEN ELEMENT_AT(_tv_lp_a, CAST(CEIL(CARDINALITY(_tv_lp_a) / 2E0) AS BIGINT)) ELSE "
    "ELEMENT_AT(_tv_lp_a, CAST(CEIL(CARDINALITY(_tv_lp_a) / 2E0) AS BIGINT)) * 5E-1 + "
    "ELEMENT_AT(_tv_lp_a, CAST(FLOOR(CARDINALITY(_tv_lp_a) / 2E0) AS BIGINT) + 1) * 5E-1 END), 1)";
// The same over DECIMALs, where the lower value plus half the gap is the exact midpoint.
inline constexpr std::string_view kTrinoExactDecimalMedian =
    "ELEMENT_AT(TRANSFORM(ARRAY[ARRAY_SORT(FILTER(_TV_P1, _tv_lp_v -> _tv_lp_v IS NOT NULL))], "
    "_tv_lp_a -> CASE WHEN CARDINALITY(_tv_lp_a) = 0 THEN NULL WHEN CARDINALITY(_tv_lp_a) % 2 = 1 "
    "THEN ELEMENT_AT(_tv_lp_a, CAST(CEIL(CARDINALITY(_tv_lp_a) / 2E0) AS BIGINT)) ELSE "
    "ELEMENT_AT(_tv_lp_a, CAST(CEIL(CARDINALITY(_tv_lp_a) / 2E0) AS BIGINT)) + "
    "(ELEMENT_AT(_tv_lp_a, CAST(FLOOR(CARDINALITY(_tv_lp_a) / 2E0) AS BIGINT) + 1) - "
    "ELEMENT_AT(_tv_lp_a, CAST(CEIL(CARDINALITY(_tv_lp_a) / 2E0) AS BIGINT))) * 0.5 END), 1)";
// `form` with each _TV_P1 replaced by `value`.
std::string bigquery_form(std::string_view form, std::string_view value);
// Trino's percentiles are approximate: its exact quantiles are read from the sorted values (_TV_P1,
// an ARRAY_AGG of them with its FILTER), NULLs left out, at the fraction _TV_P2 (a constant), as
// DuckDB reads them, NULL where no value is left. The discrete one takes the value at the ceiling
// of the fraction of the count (the first at 0); the continuous one interpolates the two values
// about the fraction of the count less one. The sorted array is bound once for each group (or
// frame) in a lambda, the constant fraction written where it is read.
inline constexpr std::string_view kTrinoExactQuantileDisc =
    "ELEMENT_AT(TRANSFORM(ARRAY[ARRAY_SORT(FILTER(_TV_P1, _tv_lp_v -> _tv_lp_v IS NOT NULL))], "
    "_tv_lp_a -> CASE WHEN CARDINALITY(_tv_lp_a) = 0 THEN NULL ELSE ELEMENT_AT(_tv_lp_a, "
    "GREATEST(CARDINALITY(_tv_lp_a) - CAST(FLOOR(CARDINALITY(_tv_lp_a) - (_TV_P2) * "
    "CARDINALITY(_tv_lp_a)) AS BIGINT), 1)) END), 1)";
inline constexpr std::string_view kTrinoExactQuantileCont =
    "ELEMENT_AT(TRANSFORM(ARRAY[ARRAY_SORT(FILTER(_TV_P1, _tv_lp_v -> _tv_lp_v IS NOT NULL))], "
    "_tv_lp_a -> CASE WHEN CARDINALITY(_tv_lp_a) = 0 THEN NULL WHEN "
    "FLOOR(((CARDINALITY(_tv_lp_a) - 1) * (_TV_P2))) = CEIL(((CARDINALITY(_tv_lp_a) - 1) * "
    "(_TV_P2))) THEN ELEMENT_AT(_tv_lp_a, CAST(FLOOR(((CARDINALITY(_tv_lp_a) - 1) * (_TV_P2))) "
    "AS BIGINT) + 1) ELSE ELEMENT_AT(_tv_lp_a, CAST(FLOOR(((CARDINALITY(_tv_lp_a) - 1) * "
    "(_TV_P2))) AS BIGINT) + 1) + (ELEMENT_AT(_tv_lp_a, CAST(CEIL(((CARDINALITY(_tv_lp_a) - 1) "
    "* (_TV_P2))) AS BIGINT) + 1) - ELEMENT_AT(_tv_lp_a, CAST(FLOOR(((CARDINALITY(_tv_lp_a) - "
    "1) * (_TV_P2))) AS BIGINT) + 1)) * (((CARDINALITY(_tv_lp_a) - 1) * (_TV_P2)) - "
    "FLOOR(((CARDINALITY(_tv_lp_a) - 1) * (_TV_P2)))) END), 1)";
// A continuous quantile of dates or timestamps interpolates their day or millisecond numbers as
// DOUBLEs (DuckDB interpolates instants) and takes the result back as the day or millisecond it
// falls in; a discrete one reads the values themselves. The template of the value the array
// holds, `type` the template's expression of the value's type:
std::string trino_quantile_value_template(std::string_view type, const std::string& value,
                                          bool continuous);
// and the template of the quantile of the array `values` at `fraction`.
std::string trino_exact_quantile_template(std::string_view type, const std::string& values,
                                          const std::string& fraction, bool continuous);
// The same for the syntax-tree emitter.
sqlg::SqlglotNode _sqlg_trino_quantile_value(const datamodel::TypePtr& type,
                                             const sqlg::SqlglotNode& value, bool continuous);
sqlg::SqlglotNode _sqlg_trino_exact_quantile(const datamodel::TypePtr& type,
                                             const sqlg::SqlglotNode& values,
                                             const sqlg::SqlglotNode& fraction, bool continuous);

// A median is a DOUBLE: the exact mean of the two middle values, rounded once. Floating values are
// read as DOUBLEs; DECIMALs in a DECIMAL of one more digit of scale, integers up to BIGINT in
// DECIMAL(20, 1), where the mean of two of their values is exact (each database interpolates inside
// the DECIMAL it is given and cuts the digit past its scale, by a rule of the width), and the exact
// mean is then read as its nearest DOUBLE. The type a median of values of `type` reads them as,
// nullopt for a DOUBLE.
std::optional<std::string> median_decimal_type(const datamodel::TypePtr& type);
// The same for a template: `type` is the template's expression of the values' type; the text is
// the template of the type's SQL, or of DOUBLE.
std::string median_value_type_template(std::string_view type);
// The template text that is true when `type` is read as a DECIMAL.
std::string median_reads_decimal_template(std::string_view type);
// Trino's exact median of DECIMALs: kTrinoExactMedian with a DECIMAL half, which keeps the
// interpolation exact.
std::string trino_exact_decimal_median();
// The nearest DOUBLE of an exact DECIMAL's text.
std::string nearest_double_text(std::string_view exact);

// The counted MIN, MAX, MIN_BY and MAX_BY of fewer than one value, which no engine runs.
inline constexpr std::string_view kCountNotPositiveCode = "NUM-VALUES-NOT-POSITIVE";
inline constexpr std::string_view kCountNotPositiveMessage =
    "() takes a number of values of at least 1";
// The refusal of a count written as a literal below 1 (`count` the template text of the count
// argument, its parameter given), else `inner`; on BigQuery, whose LIMIT takes only a number
// written in the request, any other count is refused too.
std::string counted_template(std::string_view name, const std::string& count, bool bigquery,
                             const std::string& inner);
// The same refusals for the syntax-tree emitter.
void check_counted(const SqlgBuild& b, std::string_view name, const datamodel::ExprPtr& count,
                   bool bigquery = true);

// Aggregate SQL name -> node kind, in their fixed order.
using NodeTable = std::vector<std::pair<std::string_view, sqltree::Kind>>;
const NodeTable& _SQLG_SINGLE_ARG_AGG();
const NodeTable& _SQLG_TWO_ARG_AGG();
const NodeTable& _SQLG_DUCKDB_OR_TRINO_AGG();

// The signature sets of the extremum family, (parameter types..., result type) each: MIN and MAX
// without and with `num_values` (the result then the value's array type), MIN_BY and MAX_BY
// without and with it. Built once; no record carries them.
using SignatureSet = std::vector<std::pair<datamodel::FunctionSignature, value::Value>>;
const SignatureSet& signatures_min_max();
const SignatureSet& signatures_min_max_values();
const SignatureSet& signatures_min_max_by();
const SignatureSet& signatures_min_max_by_values();

// --- Templates --------------------------------------------------------------------------------

// The template of one aggregate ("AGG_MAX") for one language; "" for a language it does not serve.
std::string generate_aggregation_templates(std::string_view function,
                                           shared::LanguageEnum language);
// TRINO, DUCKDB, DATAFUSION, BIGQUERY, in this order.
std::vector<datamodel::FunctionTemplate>
generate_all_aggregation_templates(std::string_view function);
std::vector<datamodel::FunctionTemplate> _duckdb_only_agg_templates(std::string duck_sql);

// --- Syntax diagrams --------------------------------------------------------------------------

std::string aggregation_operator_text_diagram(std::string_view function_sql_name);
std::string aggregation_operator_text_diagram_two_args(std::string_view function_sql_name);
std::string aggregation_operator_text_diagram_quantile(std::string_view function_sql_name);
std::string aggregation_operator_text_diagram_approx_percentile();
std::string aggregation_operator_text_diagram_count();
std::string aggregation_operator_text_diagram_array_agg();
std::string aggregation_operator_text_diagram_string_agg();
std::string generate_aggregation_railroad(std::string_view function_name);
std::string generate_aggregation_railroad_two_args(std::string_view function_name);
std::string generate_aggregation_railroad_quantile(std::string_view function_name);
std::string generate_aggregation_railroad_approx_percentile();
std::string generate_aggregation_railroad_string_agg();

// --- Syntax-tree lowering ---------------------------------------------------------------------

// The call's "where" argument, or null when the call has none.
datamodel::ExprPtr _sqlg_agg_where(const SqlgBuild& b);
// `call` itself without a condition, else FILTER (WHERE condition) around it (lowered anew).
SqlglotNode _sqlg_agg_filter(const SqlglotNode& call, const SqlgBuild& b,
                             const datamodel::ExprPtr& where);
// One ordering term per "order_by" item; directions and null placements by position. An
// aggregate's constant keys, which order nothing, are left out with `skip_constant_keys`.
sqltree::NodeList _sqlg_order_by_terms(const SqlgBuild& b, bool skip_constant_keys = false);
sqltree::NodeList _sqlg_agg_arg_exprs(const SqlgBuild& b, std::string_view base_function);
// The bare aggregate node of a base name. ApplicationException "AGGREGATE-FN-NOT-IMPLEMENTED".
SqlglotNode _sqlg_agg_node(std::string_view base_function, const sqltree::NodeList& args);
// COUNT_IF's condition as the dialect's call must read it: NULL counts as false.
SqlglotNode _sqlg_count_if_condition(const SqlgBuild& b, const SqlglotNode& condition);

sqlg::SqlgBuilderFn _make_aggregation_sqlglot_builder(std::string_view function);
SqlglotNode _sqlg_datafusion_agg(const SqlgBuild& b, std::string_view base_function,
                                 sqltree::NodeList args, const datamodel::ExprPtr& where);
SqlglotNode _sqlg_datafusion_topk(std::string_view base_function, const SqlglotNode& expr,
                                  const SqlglotNode& num_values);
SqlglotNode _sqlg_datafusion_min_max_by(std::string_view base_function, const SqlglotNode& expr,
                                        const SqlglotNode& order_key,
                                        const SqlglotNode& num_values);
SqlglotNode _sqlg_count(const SqlgBuild& b, const datamodel::ExprPtr& where, bool is_datafusion);
SqlglotNode _sqlg_approx_distinct(const SqlgBuild& b, const datamodel::ExprPtr& where,
                                  bool is_datafusion);
SqlglotNode _sqlg_product(const SqlgBuild& b, const datamodel::ExprPtr& where);
SqlglotNode _sqlg_median_trino(const SqlgBuild& b, const datamodel::ExprPtr& where);
// Trino's exact median of `values` (an ARRAY_AGG of them as median_decimal_type reads them, with
// the call's FILTER); `decimal` when they are DECIMALs.
SqlglotNode _sqlg_trino_exact_median(const SqlglotNode& values, bool decimal);
// The nearest DOUBLE of an exact DECIMAL.
SqlglotNode _sqlg_nearest_double(const SqlglotNode& exact);
sqlg::SqlgBuilderFn _make_regr_sqlglot_builder(std::string_view function);
SqlglotNode _sqlg_regr_bigquery(const SqlgBuild& b, std::string_view function);
SqlglotNode _sqlg_regr_slope_duckdb(const SqlgBuild& b);
// DuckDB refuses a correlation or regression of floats that is not finite (a NaN or an infinity
// in a pair) where it is NaN. The pair times zero, y * 0 + x * 0, is 0 for two finite values, NaN
// for any other pair and NULL where either is NULL: the aggregates take the pairs where it is
// finite, and where its sum is NaN the result is NaN, or NULL where the pairs give none (fewer
// than two, or x without variance).
bool _sqlg_duckdb_float_pair(const SqlgBuild& b, const datamodel::ExprPtr& y,
                             const datamodel::ExprPtr& x);
struct FloatPairs {
  SqlglotNode y, x;
  SqlglotNode where; // the lowered FILTER condition, or null
  // An aggregate over its window, where there is one.
  std::function<SqlglotNode(SqlglotNode)> finish;

  // `call` over the pairs the filter keeps.
  SqlglotNode filtered(const SqlglotNode& call) const;
  // `call` over the finite pairs the filter keeps.
  SqlglotNode finite(const SqlglotNode& call) const;
  // `value` where every pair is finite; else NaN, or NULL where `none_without_variance` and the
  // pairs are fewer than two or x has no variance.
  SqlglotNode guard(const SqlglotNode& value, bool none_without_variance) const;
};
sqlg::SqlgBuilderFn _make_corr_sqlglot_builder(std::string_view function);
SqlglotNode _sqlg_approx_percentile(const SqlgBuild& b);
sqlg::SqlgBuilderFn _make_quantile_sqlglot_builder(std::string duck_function);
SqlglotNode _sqlg_array_agg(const SqlgBuild& b);
SqlglotNode _sqlg_string_agg(const SqlgBuild& b);

// --- Definitions ------------------------------------------------------------------------------

datamodel::FunctionConfig aggregate_function();

// An integer computed wider than its type (a DECIMAL(38, 0)) brought back within it on the serving
// runtime, whose integer arithmetic wraps in silence (DuckDB, Trino and BigQuery stop on an
// overflow of their own): a value past `bounds` (the SQL "low AND high" of the type) stops the
// query with `stop` (a SQL text). It reads no lambda and no one-row subquery of an aggregate:
// `value` is written three times, and the stop's text is cast to a number (it has no function
// that raises) on a value that is known, so that the cast is no constant its planner folds. NULL
// passes.
std::string _serving_checked_integer(std::string_view value, std::string_view bounds,
                                     std::string_view stop);
// The stop `message` followed by the defining feature's type, as SQL text on the template
// emitter.
std::string _out_of_range_stop_template(std::string_view message);
// The same on the template emitter, the bounds those of the defining feature's type and the stop
// `message` followed by that type; `language` is the serving runtime's, the one that checks.
std::string _checked_integer_template(shared::LanguageEnum language, std::string_view value,
                                      std::string_view message);
// The same on the syntax tree, where the request compiles for the serving runtime.
SqlglotNode _sqlg_checked_integer(const SqlgBuild& b, SqlglotNode value, std::string_view message);
// The type an integer is computed in before it is checked (a HUGEINT on DuckDB, a DECIMAL(38, 0)
// on Trino and the serving runtime, a BIGNUMERIC on BigQuery, which hold any sum or two-factor
// product of a query's integers; BigQuery's NUMERIC, of 29 whole digits, holds no such product), as
// SQL text, and `value` cast to it on the syntax tree as the request compiles.
std::string _wide_integer_type(shared::LanguageEnum language);
SqlglotNode _sqlg_wide_integer(const SqlgBuild& b, SqlglotNode value);
// The SQL "low AND high" of an integer type, on either emitter.
std::string _integer_bounds_sql(const datamodel::Type& type);
inline constexpr std::string_view _INTEGER_BOUNDS_TEMPLATE =
    "{% if gto(identifier).is_tinyint() %}-128 AND 127{% elif gto(identifier).is_smallint() "
    "%}-32768 AND 32767{% elif gto(identifier).is_int() %}-2147483648 AND 2147483647{% else "
    "%}-9223372036854775808 AND 9223372036854775807{% endif %}";
// The stop of a SUM of integers past its BIGINT; its code lets a client place it at the call.
inline constexpr std::string_view _SUM_OUT_OF_RANGE =
    "SUM-OUT-OF-RANGE: SUM() result is out of range for ";
// PRODUCT of integers on DuckDB, whose own product multiplies DOUBLEs: the values (a list of the
// group's values as HUGEINTs) multiplied exactly. A partial product past `bounds` (the SQL
// "low AND high" of the product's type) stops the query with `stop` (a SQL text).
std::string _duckdb_integer_product(std::string_view values, std::string_view bounds,
                                    std::string_view stop);
// PRODUCT of integers on Trino, whose BIGINT multiplication overflows in its own words: the
// values _TV_P1 (an array of the group's values) multiplied as DECIMAL(38, 0), each partial
// product checked as on DuckDB, with a zero among them giving 0.
std::string _trino_integer_product(std::string_view bounds, std::string_view stop);
// The same on the template emitter, the bounds and the stop those of the defining feature's type.
std::string _duckdb_integer_product_template(std::string_view values);
std::string _trino_integer_product_template(std::string_view values);
// The same on the syntax tree, `values` the list's node.
SqlglotNode _sqlg_duckdb_integer_product(const SqlgBuild& b, SqlglotNode values);
SqlglotNode _sqlg_trino_integer_product(const SqlgBuild& b, SqlglotNode values);
// The mean of a DECIMAL of more than 18 digits, whose sum can leave the 38 digits a DECIMAL holds
// (and DuckDB's 128 bits) though the mean exists. Each value is split at a step of 10^26 unscaled
// units (10^24 for DECIMAL(38, 2), 0.0001 for DECIMAL(38, 30)): the count of whole steps, under
// 10^12, and the rest, under 10^26 units, whose sums over fewer than 10^11 rows cannot overflow.
// While the steps count under 10^11 the total is added exactly from both sums and rounded once
// to a DOUBLE, so that values which cancel keep every digit of their mean; past that the mean is
// taken apart as a whole number of steps and an exact DECIMAL of what they leave.
// The literals the split reads, as SQL (or as template text): the step and its inverse as
// DECIMALs, the scale the multiples of the step are whole at, and the values' scale.
struct WideDecimalLiterals {
  std::string step;
  std::string per_step;
  std::string steps_scale;
  std::string scale;
};
// For a DECIMAL of scale `scale`.
WideDecimalLiterals wide_decimal_literals(std::int64_t scale);
// As template text, for the DECIMAL type `type` (a template expression).
WideDecimalLiterals wide_decimal_template_literals(std::string_view type);
// The count of whole steps in `value` (an exact DECIMAL(38, 0)) and the rest below them.
std::string wide_decimal_steps(std::string_view value, const WideDecimalLiterals& literals);
std::string wide_decimal_rest(std::string_view value, const WideDecimalLiterals& literals);
// The mean as a DOUBLE from the sum of the steps, the sum of the rests and the count of values:
// reads `steps` five times, `rests` twice and `count` five times.
std::string wide_decimal_mean_text(std::string_view steps, std::string_view rests,
                                   std::string_view count, const WideDecimalLiterals& literals);
// How many times the mean writes the value averaged: twice in each of the five sums of steps,
// once in each of the two sums of rests and of the five counts.
inline constexpr int kWideDecimalMeanValueWrites = 17;
// How many times it writes the condition of a FILTER: once in each of its twelve aggregates.
inline constexpr int kWideDecimalMeanFilterWrites = 12;
// The scale of a DECIMAL of more than 18 digits; nullopt for every other type.
std::optional<std::int64_t> wide_decimal_scale(const datamodel::TypePtr& type);
// The syntax tree of the mean of such a DECIMAL `value` of scale `scale`: `sum` makes the sum of
// one part (with the call's FILTER or window), `count` the count of the values.
SqlglotNode wide_decimal_mean(const SqlglotNode& value, std::int64_t scale,
                              const std::function<SqlglotNode(SqlglotNode)>& sum,
                              const std::function<SqlglotNode()>& count);
// A standard deviation of floats on DuckDB is the square root of the covariance of the values with
// themselves, which leaves the doubles where the sum of squares does (values near 1e300) though
// the deviation does not: there it is taken over the values times 2^-600 and scaled back. Every
// difference of two doubles times 2^-600 squares to below 2^851, and the differences of such a
// group, at least 2^462 for a sum of squares beyond 2^1024 over up to 2^100 values, stay normal
// doubles once scaled.
// `covar(value)` is the text of the covariance (with its FILTER or window) of `value` with itself.
std::string scaled_deviation_text(const std::function<std::string(const std::string&)>& covar,
                                  const std::string& value);
// The same from the covariance's tree (an aggregate of kind CovarPop or CovarSamp, or a tree
// holding one, such as its window): the fallback is a copy whose covariance reads scaled values.
SqlglotNode scaled_deviation(const SqlglotNode& covariance);

// The refusal of PRODUCT of integers or DECIMALs on the serving runtime, which multiplies
// DOUBLEs only; both emitters end it with the feature being defined.
inline constexpr std::string_view kServingExactProduct =
    "PRODUCT() of integers or DECIMALs is only available on DuckDB and Trino; got DATAFUSION";

} // namespace aggregate

// The module's registration table, in source order.
const functions::CatalogueModule& aggregate_module();

} // namespace tarnvale::translator::functions::sql
