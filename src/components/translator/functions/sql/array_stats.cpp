// The array statistics (ARRAY_MAX, ARRAY_MIN, ARRAY_SUM, ARRAY_AVG, ARRAY_PRODUCT, ARRAY_MEDIAN,
// the deviations and variances) and the vector functions (EUCLIDEAN_DISTANCE, DOT_PRODUCT,
// COSINE_SIMILARITY, NORMALIZE).
#include <string>

#include "components/translator/functions/sql/aggregate.h"
#include "components/translator/functions/sql/array.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/comparison_detail.h"
#include "shared/enums.h"

namespace tarnvale::translator::functions::sql::array {

namespace dm = tarnvale::datamodel;
using comparison::detail::Examples;
using dm::DocParam;
using dm::DocReturn;
using dm::FunctionConfig;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using shared::LanguageEnum;
using DT = shared::DataTypeEnum;

namespace {

// Gives the parameter type of every single-array signature built here: an element type T becomes
// the ARRAY<T> that the function takes.
DT list_of(DT t) {
  return shared::type_to_typelist(t);
}

// For each T of the subset, (ARRAY<T>) to `result(T)`.
Signatures array_to(std::string_view subset, DT (*result)(DT)) {
  // `result` is a plain function pointer, so a lambda may be passed for it only if it captures
  // nothing, as NORMALIZE does. For BIGINT, `same` yields (ARRAY<BIGINT>) to BIGINT, while
  // `to_double` yields (ARRAY<BIGINT>) to DOUBLE.
  return signatures_over(subset, [result](DT t) {
    // The argument type comes first and the result type last, the same order as the three types in
    // the signature of the vector functions.
    return dm::FunctionSignature{list_of(t), result(t)};
  });
}
// Keeps the element type as the result type, for the extremes and the sum. A sum therefore has to
// fit the element type again at the end, which is why ARRAY_SUM's templates add in a wider type
// and then cast back.
DT same(DT t) {
  return t;
}
// Ignores the element type: the average, product, median, deviations and variances are DOUBLE even
// over integers.
DT to_double(DT) {
  return DT::DOUBLE;
}

// Appended to the notes of both extremes. The text before it ends in a newline and this one does
// not, so the bullets run on as a single list.
const char* const kOrderingNotes =
    "- Works with numbers, strings, dates, or any comparable type\n"
    "- Uses lexicographic ordering for strings\n"
    "- Supports `ARRAY<ROW>` and `ARRAY<ARRAY<T>>`: ordering is lexicographic over field values "
    "/ sub-array elements";

// Builds ARRAY_MAX and ARRAY_MIN from one body, so a change here reaches both unless it sits
// behind `max`. For BigQuery the choice is made at rendering, from the argument's type: arrays of
// rows take an ordered form first. After that the maximum has one template, while the minimum
// separates float arrays from the rest. The float test asks `is_array()` before it reads the inner
// type, so a type that is no array falls through to the last branch.
FunctionConfig extreme(bool max) {
  // Completes the function name in each dialect: "MAX" gives ARRAY_MAX in SQL and Trino, and
  // LIST_MAX in DuckDB.
  const std::string which = max ? "MAX" : "MIN";
  // Goes into the documentation only, never into a template.
  const std::string word = max ? "maximum" : "minimum";
  // Designated initialisers must follow the order in which FunctionConfig declares its members, so
  // a new entry cannot go just anywhere. In Trino, ARRAY[1, NULL, 3] is filtered to [1, 3] and
  // gives 3; an array of only NULLs is filtered to an empty one, for which the extreme is NULL.
  // These two functions infer with PARTIAL, where the others in this file use STATIC.
  return FunctionConfig{
      .name = "ARRAY_" + which,
      .category = FunctionCategoryEnum::ARRAY__AGGREGATION_AND_STATISTICS,
      .templates =
          {{LanguageEnum::SQL, "ARRAY_" + which + "({{ jterm(p('array')) }})"},
           // Trino's gives NULL for an array holding a NULL: the NULLs are dropped first.
           {LanguageEnum::TRINO, "ARRAY_" + which +
                                     "(FILTER({{ jterm(p('array')) }}, _tv_lp_x -> "
                                     "_tv_lp_x IS NOT NULL))"},
           {LanguageEnum::DUCKDB, "LIST_" + which + "({{ jterm(p('array')) }})"},
           {LanguageEnum::BIGQUERY,
            "{% set t = gto(p('array')) %}{% if t.is_array_of_rows() %}" +
                _bigquery_template(
                    _bigquery_ordered_by(kBigQueryRowsLeast,
                                         _bigquery_row_order_template(
                                             "array", max, max ? "ARRAY_MAX" : "ARRAY_MIN")),
                    {"array"}) +
                (max ? "{% else %}" + _bigquery_template(kBigQueryArrayMax, {"array"}) +
                           "{% endif %}"
                     : "{% elif t.is_array() and t.get_array_inner_type().is_xxxfloat() "
                       "%}" +
                           _bigquery_template(kBigQueryFloatArrayMin, {"array"}) + "{% else %}" +
                           _bigquery_template(kBigQueryArrayMin, {"array"}) + "{% endif %}")}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::PARTIAL,
      .signatures = array_to("partial_ordering", same),
      .sqlglot_builder = max ? sqlg::sqlglot_builder("_sqlg_array_max", _sqlg_array_max)
                             : sqlg::sqlglot_builder("_sqlg_array_min", _sqlg_array_min),
      .doc = array_doc(
          std::string("Returns the ") + (max ? "largest" : "smallest") +
              " value in an array using natural ordering.",
          max ? 500 : 400,
          {DocParam("array", "ARRAY<T>", "The array to find the " + word + " value from")},
          DocReturn("T", std::string("The ") + (max ? "largest" : "smallest") +
                             " value in the array, or NULL for empty arrays"),
          "- Returns the " + word + " element using natural ordering\n- Ignores NULL values when " +
              "determining the " + word +
              "\n- Returns NULL if array is empty or contains only NULL values\n" + kOrderingNotes),
      .examples =
          max ? Examples()
                    .ex("ARRAY_MAX(ARRAY[1, 5, 3])", "5", "5", "Numeric maximum", DT::BIGINT)
                    .ex("ARRAY_MAX(ARRAY['apple', 'zebra', 'banana'])", "'zebra'", "zebra",
                        "Lexicographic maximum", DT::VARCHAR)
                    .ex("ARRAY_MAX(ARRAY[]::BIGINT[])", "NULL::BIGINT", "null", "Empty array",
                        DT::BIGINT)
                    .done()
              : Examples()
                    .ex("ARRAY_MIN(ARRAY[1, 5, 3])", "1", "1", "Numeric minimum", DT::BIGINT)
                    .ex("ARRAY_MIN(ARRAY['apple', 'zebra', 'banana'])", "'apple'", "apple",
                        "Lexicographic minimum", DT::VARCHAR)
                    .ex("ARRAY_MIN(ARRAY[]::BIGINT[])", "NULL::BIGINT", "null", "Empty array",
                        DT::BIGINT)
                    .done(),
  };
}

} // namespace

FunctionConfig array_max_function() {
  return extreme(true);
}

FunctionConfig array_min_function() {
  return extreme(false);
}

namespace {

// Trino's sum of the array's elements that are not NULL, in `type` (a SQL text), NULL where there
// is none.
std::string trino_array_sum(const std::string& type) {
  // The state starts as NULL and turns into a number at the first element, so an empty or all-NULL
  // array ends as NULL and not 0. ARRAY[1, NULL, 2] is filtered to [1, 2] and goes NULL, 1, 3.
  // Without the filter, 1 + NULL would reset the state to NULL and the COALESCE would restart from
  // 0, giving 2. The CAST in the step keeps the state in one type, as reduce requires. `type` is
  // spliced in twice as text, so it may itself be a template such as `{{ gt(identifier) }}`.
  return "reduce(filter({{ jterm(p('array')) }}, _tv_lp_x -> _tv_lp_x IS NOT NULL), CAST(NULL AS " +
         type + "), (_tv_lp_s, _tv_lp_x) -> CAST(COALESCE(_tv_lp_s, 0) + _tv_lp_x AS " + type +
         "), _tv_lp_s -> _tv_lp_s)";
}

// The template of kBigQueryNarrowArraySum.
std::string bigquery_narrow_array_sum() {
  // The array argument is bound here, and the two `_TV_` markers stay in the text for the
  // replacements below.
  std::string text = _bigquery_template(kBigQueryNarrowArraySum, {"array"});
  // Edits `text` in place, through the reference it captures. The marker has to be present:
  // otherwise `find` returns npos and `replace` throws std::out_of_range while the configuration
  // is being built.
  const auto put = [&text](std::string_view from, const std::string& to) {
    // Replaces the first occurrence only, so a marker that stood twice in the template would leave
    // its second copy in the rendered SQL.
    text.replace(text.find(from), from.size(), to);
  };
  // The bounds text comes from the aggregate functions, so an edit there changes this array sum
  // too.
  put("_TV_BOUNDS", std::string(aggregate::_INTEGER_BOUNDS_TEMPLATE));
  // What goes in is a template expression, evaluated at rendering: the out-of-range message joined
  // by `~` to the result type as DuckDB spells it. The message stands between single quotes inside
  // the expression, so a bare single quote in kArraySumOutOfRange would end the string early.
  put("_TV_STOP", "{{ stop_text('" + std::string(kArraySumOutOfRange) +
                      "' ~ gto(identifier).serialize(language=LanguageEnum.DUCKDB), identifier, "
                      "local_features) }}");
  // The result is still a template: the array, the bounds and the stop text are resolved when
  // ARRAY_SUM is rendered.
  return text;
}

} // namespace

// Integer sums are the delicate case, because the result type is the element type. BigQuery has
// one integer type, INT64, so a TINYINT array [100, 100] sums to 200 there without trouble
// although TINYINT ends at 127; the narrow types therefore have a template of their own with
// explicit bounds. They must be tested before the general `is_xxxint()` branch, which handles the
// wider integers, and float arrays are picked out before both.
FunctionConfig array_sum_function() {
  // Adding in DECIMAL(38, 0) lets a partial sum leave the result type as long as the total returns
  // to it: for BIGINT, [9223372036854775807, 1, -1] passes the maximum midway, yet the final CAST
  // succeeds. DataFusion gets there by unnesting the array into rows and using SUM, which skips
  // NULLs and gives NULL over no rows. Result types other than integers skip the detour and are
  // summed directly.
  return FunctionConfig{
      .name = "ARRAY_SUM",
      .category = FunctionCategoryEnum::ARRAY__AGGREGATION_AND_STATISTICS,
      .templates =
          {{LanguageEnum::SQL, "ARRAY_SUM({{ jterm(p('array')) }})"},
           // Trino's fold reads the NULL elements too: only the others are summed, NULL
           // where there is none, as DuckDB's sum gives. Integers are summed wide, as DuckDB's
           // HUGEINT sum is, and cast to the type, which stops past it.
           {LanguageEnum::TRINO, "{% if gto(identifier).is_xxxint() %}CAST(" +
                                     trino_array_sum("DECIMAL(38, 0)") +
                                     " AS {{ gt(identifier) }}){% else %}" +
                                     trino_array_sum("{{ gt(identifier) }}") + "{% endif %}"},
           {LanguageEnum::DATAFUSION,
            "{% if gto(identifier).is_xxxint() %}CAST((SELECT " +
                aggregate::_checked_integer_template(LanguageEnum::DATAFUSION,
                                                     "SUM(CAST(_tv_e AS DECIMAL(38, 0)))",
                                                     kArraySumOutOfRange) +
                " FROM (SELECT UNNEST({{ jterm(p('array')) }}) AS _tv_e) AS _tv_t) AS {{ "
                "gt(identifier) }}){% else %}ARRAY_SUM({{ jterm(p('array')) }}){% endif %}"},
           {LanguageEnum::DUCKDB,
            "CAST(LIST_SUM({{ jterm(p('array')) }}) AS {{ gt(identifier) }})"},
           {LanguageEnum::BIGQUERY,
            "{% set t = gto(p('array')) %}{% if t.is_array() and "
            "t.get_array_inner_type().is_xxxfloat() %}" +
                _bigquery_template(kBigQueryFloatArraySum, {"array"}) +
                "{% elif gto(identifier).is_tinyint() or gto(identifier).is_smallint() or "
                "gto(identifier).is_int() %}" +
                bigquery_narrow_array_sum() + "{% elif gto(identifier).is_xxxint() %}" +
                _bigquery_template(kBigQueryWideArraySum, {"array"}) + "{% else %}" +
                _bigquery_template(kBigQueryArraySum, {"array"}) + "{% endif %}"}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = array_to("numeric", same),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_sum", _sqlg_array_sum),
      .doc = array_doc("Returns the sum of all numeric elements in an array.", 200,
                       {DocParam("array", "ARRAY<T>", "The numeric array to sum")},
                       DocReturn("T", "The sum of all numeric elements in the array"),
                       "- Adds all numeric values in the array\n"
                       "- Ignores NULL values (they do not contribute to the sum)\n"
                       "- Returns NULL for empty arrays\n"
                       "- Handles negative values correctly\n"
                       "- May overflow for very large sums\n"
                       "- Only works with numeric arrays"),
      .examples =
          Examples()
              .ex("ARRAY_SUM(ARRAY[1, 2, 3])", "6", "6", "Basic sum", DT::BIGINT)
              .ex("ARRAY_SUM(ARRAY[1, NULL::BIGINT, 2])", "3", "3", "NULL elements ignored in sum",
                  DT::BIGINT)
              .ex("ARRAY_SUM(ARRAY[]::BIGINT[])", "NULL::BIGINT", "null", "Empty array", DT::BIGINT)
              .done(),
      .argument_writes = {{.param = "array",
                           .times = 2,
                           .languages = {shared::LanguageEnum::DATAFUSION}}},
  };
}

// Only Trino needs the average spelled out, as a fold with a running sum and count. For ARRAY[1,
// 2, 3, 4] the state goes (0, 0), (1, 1), (3, 2), (6, 3), (10, 4), and the last step gives 10 / 4
// = 2.5.
FunctionConfig array_avg_function() {
  // The CAST to a ROW with named fields is repeated in Trino's step because the state must keep
  // one type and the lambdas read `.sum` and `.count` by name. The test for a count of 0 turns an
  // empty array into NULL; dividing the DOUBLE 0.0 by 0 would give NaN instead.
  return FunctionConfig{
      .name = "ARRAY_AVG",
      .category = FunctionCategoryEnum::ARRAY__AGGREGATION_AND_STATISTICS,
      .templates = {{LanguageEnum::SQL, "ARRAY_AVG({{ jterm(p('array')) }})"},
                    {LanguageEnum::TRINO,
                     "\n            reduce(\n                {{ jterm(p('array')) }},\n         "
                     "       CAST(ROW(0.0, 0) AS ROW(sum DOUBLE, count INTEGER)),\n              "
                     "  (_tv_lp_s, _tv_lp_x) -> CAST(ROW(_tv_lp_x + _tv_lp_s.sum, _tv_lp_s.count + "
                     "1) AS ROW(sum DOUBLE, count "
                     "INTEGER)),\n                _tv_lp_s -> IF(_tv_lp_s.count = 0, NULL, "
                     "_tv_lp_s.sum / _tv_lp_s.count)\n "
                     "           )\n        "},
                    {LanguageEnum::DUCKDB, "LIST_AVG({{ jterm(p('array')) }})"},
                    {LanguageEnum::BIGQUERY, _bigquery_template(kBigQueryArrayAvg, {"array"})}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = array_to("numeric", to_double),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_array_avg", _sqlg_array_avg),
      .doc = array_doc(
          "Returns the arithmetic mean (average) of all numeric elements in an array.", 300,
          {DocParam("array", "ARRAY<T>", "The numeric array to calculate the average of")},
          DocReturn("DOUBLE", "The arithmetic mean as a DOUBLE value"),
          "- Calculates sum divided by count of non-NULL values\n"
          "- Ignores NULL values in the calculation\n"
          "- Always returns DOUBLE regardless of input type\n"
          "- Returns NULL for empty arrays or arrays with only NULL values\n"
          "- Uses floating-point arithmetic for precision"),
      .examples = Examples()
                      .label("Typical averages")
                      .ex("ARRAY_AVG(ARRAY[1, 2, 3, 4])", "2.5E0", "2.5", "Mean of BIGINT elements",
                          DT::DOUBLE, 5)
                      .ex("ARRAY_AVG(ARRAY[1, NULL::BIGINT, 3])", "2.0E0", "2.0",
                          "NULL elements excluded from count and sum", DT::DOUBLE, 5)
                      .label("Edge cases")
                      .ex("ARRAY_AVG(ARRAY[]::BIGINT[])", "NULL::DOUBLE", "NULL",
                          "Empty array \u2192 NULL", DT::DOUBLE)
                      .done(),
  };
}

// --- Product, median, deviations and variances -----------------------------------------------

namespace {

// What tells apart the six functions that `statistic` builds. The callers fill it by position and
// most fields are `const char*`, so two swapped texts still compile: add or move a field only
// together with all six initialisers.
struct Statistic {
  const char* name;
  // The DuckDB list function to call. It is more than a name in the output, as `deviation` reads
  // its prefix to choose the kind of template.
  const char* duckdb;
  // Builds the sqlglot node for the same function. It has to agree with the DuckDB template, since
  // both stand for one SQL function.
  sqlg::SqlglotNode (*builder)(const sqlg::SqlgBuild&);
  // The label registered with `builder`. Nothing ties the two together, so they must be changed as
  // a pair.
  const char* builder_name;
  // Passed on to the documentation. The values run from 205 to 255 in steps of ten, so a further
  // function can be slotted in between.
  std::int64_t display_order;
  const char* description;
  const char* returns;
  const char* notes;
  // The example's SQL text. With `quelm`, `out` and `note` it forms the single example row of the
  // function.
  const char* call;
  // The expected result written as a DOUBLE literal, such as 2.138E0, where `out` holds the plain
  // 2.138.
  const char* quelm;
  const char* out;
  const char* note;
};

// True for the standard deviations and variances, false for list_product and list_median. The test
// is on the prefix alone, so any later entry whose DuckDB name starts with `list_var` would take
// the deviation form too.
bool deviation(std::string_view duckdb) {
  // Both the `_pop` and the `_samp` names match. The comparison is case-sensitive, so the entries
  // must keep DuckDB's names in lower case.
  return duckdb.starts_with("list_stddev") || duckdb.starts_with("list_var");
}

// Turns one Statistic into a configuration for DuckDB alone: the other three engines are on the
// denylist and have no template here. Product and median are a plain call cast to DOUBLE, to
// honour the declared result type. The deviations carry two forms in one template, and the array's
// element type decides at rendering between the float form and the other one.
FunctionConfig statistic(const Statistic& s) {
  // `deviation` is consulted twice, for the template and for `argument_writes`, and the two must
  // agree: the count of 14 belongs to the longer template. That entry is keyed by parameter and
  // language, not by element type, so it holds for integer arrays as well.
  return FunctionConfig{
      .name = s.name,
      .category = FunctionCategoryEnum::ARRAY__AGGREGATION_AND_STATISTICS,
      .templates = {{LanguageEnum::DUCKDB,
                     deviation(s.duckdb)
                         ? "{% set _tv_ft = gto(p('array')) %}{% if _tv_ft.is_array() and "
                           "_tv_ft.get_array_inner_type().is_xxxfloat() %}" +
                               _placeholder_template(
                                   _duckdb_deviation_form(s.duckdb, "_tv_lp_", true), {"array"}) +
                               "{% else %}" +
                               _placeholder_template(
                                   _duckdb_deviation_form(s.duckdb, "_tv_lp_", false), {"array"}) +
                               "{% endif %}"
                         : std::string("CAST(") + s.duckdb +
                               "({{ jterm(p('array')) }}) AS DOUBLE)"}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = array_to("numeric", to_double),
      .sqlglot_builder = sqlg::sqlglot_builder(s.builder_name, s.builder),
      .denylist = std::vector<std::string>{"BIGQUERY", "DATAFUSION", "TRINO"},
      .doc = array_doc(s.description, s.display_order,
                       {DocParam("array", "ARRAY<T>", "Numeric array")},
                       DocReturn("DOUBLE", s.returns), s.notes),
      .examples = Examples().ex(s.call, s.quelm, s.out, s.note, DT::DOUBLE, 5).done(),
      // DuckDB's deviation of floats reads the array for its count, its extremes and the
      // statistic.
      .argument_writes =
          deviation(s.duckdb)
              ? std::vector<dm::ArgumentWrites>{{.param = "array",
                                                 .times = 14,
                                                 .languages = {LanguageEnum::DUCKDB}}}
              : std::vector<dm::ArgumentWrites>{},
  };
}

} // namespace

// Takes the plain-call branch of `statistic`. The example multiplies 2 * 3 * 4 = 24, given as a
// DOUBLE although the elements are integers.
FunctionConfig array_product_function() {
  return statistic({"ARRAY_PRODUCT", "list_product", _sqlg_array_product, "_sqlg_array_product",
                    205, "Returns the product of all numeric elements in an array as a DOUBLE.",
                    "Product of non-NULL elements, or NULL when undefined",
                    "- Ignores NULL elements\n"
                    "- Returns NULL for an empty array or an array of only NULLs\n"
                    "- Result type is DOUBLE",
                    "ARRAY_PRODUCT(ARRAY[2, 3, 4])", "24.0E0", "24.0", "Product of integers"});
}

// Also a plain call. ARRAY[3, 1, 2] need not be sorted beforehand: in order it is 1, 2, 3, with 2
// in the middle. With a fourth value 4 the result would be (2 + 3) / 2 = 2.5, which is why the
// result is DOUBLE.
FunctionConfig array_median_function() {
  return statistic({"ARRAY_MEDIAN", "list_median", _sqlg_array_median, "_sqlg_array_median", 215,
                    "Returns the statistical median of numeric array elements as a DOUBLE.",
                    "Median value",
                    "- Ignores NULL elements\n"
                    "- For an even number of values, returns the average of the two middle "
                    "values\n"
                    "- Returns NULL for an empty array or an array of only NULLs",
                    "ARRAY_MEDIAN(ARRAY[3, 1, 2])", "2.0E0", "2.0", "Odd-length median"});
}

// The four deviation and variance functions share one example array, so their results can be
// checked against each other. Its mean is 40 / 8 = 5 and its squared differences add up to 9 + 1 +
// 1 + 1 + 0 + 0 + 4 + 16 = 32. Here 32 / 8 = 4, whose root is 2.
FunctionConfig array_stddev_pop_function() {
  return statistic(
      {"ARRAY_STDDEV_POP", "list_stddev_pop", _sqlg_array_stddev_pop, "_sqlg_array_stddev_pop", 225,
       "Returns the population standard deviation (divide by N) of numeric array elements as a "
       "DOUBLE.",
       "Population standard deviation",
       "- Ignores NULL elements\n- Returns NULL for an empty array or an array of only NULLs",
       "ARRAY_STDDEV_POP(ARRAY[2, 4, 4, 4, 5, 5, 7, 9])", "2.0E0", "2.0", "Population stddev"});
}

// Divides by N-1, so the shared array gives the root of 32 / 7, about 2.138; the example rounds
// because the value has no finite decimal form. A single value would mean dividing by 0, hence
// NULL below two values.
FunctionConfig array_stddev_samp_function() {
  return statistic(
      {"ARRAY_STDDEV_SAMP", "list_stddev_samp", _sqlg_array_stddev_samp, "_sqlg_array_stddev_samp",
       235,
       "Returns the sample standard deviation (divide by N-1) of numeric array elements as a "
       "DOUBLE.",
       "Sample standard deviation",
       "- Ignores NULL elements\n- Returns NULL when fewer than two non-NULL values are present",
       "ROUND(ARRAY_STDDEV_SAMP(ARRAY[2, 4, 4, 4, 5, 5, 7, 9]), 3)", "2.138E0", "2.138",
       "Sample stddev"});
}

// The square of the population deviation: 32 / 8 = 4 for the shared array, with no root taken. One
// value is enough here and gives 0.
FunctionConfig array_var_pop_function() {
  return statistic(
      {"ARRAY_VAR_POP", "list_var_pop", _sqlg_array_var_pop, "_sqlg_array_var_pop", 245,
       "Returns the population variance (divide by N) of numeric array elements as a DOUBLE.",
       "Population variance",
       "- Ignores NULL elements\n- Returns NULL for an empty array or an array of only NULLs",
       "ARRAY_VAR_POP(ARRAY[2, 4, 4, 4, 5, 5, 7, 9])", "4.0E0", "4.0", "Population variance"});
}

// For the shared array 32 / 7 is about 4.571, the square of the sample deviation's 2.138. It needs
// two values for the same reason as that function does.
FunctionConfig array_var_samp_function() {
  return statistic(
      {"ARRAY_VAR_SAMP", "list_var_samp", _sqlg_array_var_samp, "_sqlg_array_var_samp", 255,
       "Returns the sample variance (divide by N-1) of numeric array elements as a DOUBLE.",
       "Sample variance",
       "- Ignores NULL elements\n- Returns NULL when fewer than two non-NULL values are present",
       "ROUND(ARRAY_VAR_SAMP(ARRAY[2, 4, 4, 4, 5, 5, 7, 9]), 3)", "4.571E0", "4.571",
       "Sample variance"});
}

// --- Vectors ---------------------------------------------------------------------------------

namespace {

// What tells apart the three functions of two arrays that return one number. It is filled by
// position, like Statistic, but it owns its templates and examples, which `vector` moves out.
struct Vector {
  const char* name;
  const char* duckdb_name;
  // One entry for each engine that can run the function. An engine left out here should be
  // reflected in the denylist, as DataFusion is through the next field.
  std::vector<dm::FunctionTemplate> templates;
  // True exactly for the functions whose `templates` have no DataFusion entry. Adding such a
  // template means setting this to false as well, or the function stays denied there.
  bool denied_on_datafusion;
  std::int64_t display_order;
  const char* description;
  const char* returns;
  const char* notes;
  value::Value examples;
};

// Binds the DuckDB name at compile time, so each instantiation is an ordinary function of one
// argument, the shape a builder must have. The parameter is a pointer and cannot be given a string
// literal, which is why the names below are declared as arrays.
template <const char* kDuckdbName> sqlg::SqlglotNode vector_builder(const sqlg::SqlgBuild& b) {
  return _sqlg_vector_fn(b, kDuckdbName);
}

// These names serve as template arguments for `vector_builder` and as keys for the helpers that
// write the DuckDB, Trino and BigQuery forms. Using one constant for both keeps a function's
// templates and its builder on the same operation.
constexpr char kListDistance[] = "list_distance";
constexpr char kListDotProduct[] = "list_dot_product";
constexpr char kListCosineSimilarity[] = "list_cosine_similarity";

// The Trino template of a vector function: the builder's fold over the arguments' templates.
std::string trino_fold(std::string_view duckdb_name) {
  // The two placeholders are handed over as if they were finished SQL, and the fold may repeat
  // them. They are resolved only when the template is rendered.
  return _sqlg_trino_vector_fold(duckdb_name, "{{ jterm(p('array1')) }}",
                                 "{{ jterm(p('array2')) }}");
}

// The DuckDB template of a vector function: the builder's form with array1 and array2 made into
// placeholders. `_tv_lp_` is the prefix that lambda parameters carry throughout these templates.
std::string duckdb_template(std::string_view duckdb_name) {
  return _placeholder_template(_duckdb_vector_form(duckdb_name, "_tv_lp_"), {"array1", "array2"});
}

// The BigQuery template of a vector function: the builder's form over the arguments' templates.
std::string bigquery_template(std::string_view duckdb_name) {
  return _placeholder_template(_bigquery_vector_form(duckdb_name), {"array1", "array2"});
}

// Takes `v` by value so that its templates and examples can be moved into the configuration; the
// remaining fields are only read, so their order relative to the moves does not matter. There is a
// single signature, (ARRAY<DOUBLE>, ARRAY<DOUBLE>) to DOUBLE, instead of one for each numeric
// type.
FunctionConfig vector(Vector v, sqlg::SqlgBuilderFn builder) {
  // The denylist is either absent or names DataFusion alone. The builder is registered under a
  // label made from the SQL name, such as `<lambda of DOT_PRODUCT>`.
  return FunctionConfig{
      .name = v.name,
      .category = FunctionCategoryEnum::ARRAY__VECTOR_OPERATIONS,
      .templates = std::move(v.templates),
      .positions = std::vector<std::string>{"array1", "array2"},
      .eval_strategy = dynamic_full(2),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = {{{DT::ARRAYDOUBLE, DT::ARRAYDOUBLE, DT::DOUBLE}, value::Value::dict()}},
      .sqlglot_builder =
          sqlg::sqlglot_builder(std::string("<lambda of ") + v.name + ">", std::move(builder)),
      .denylist = v.denied_on_datafusion ? std::optional(std::vector<std::string>{"DATAFUSION"})
                                         : std::nullopt,
      .doc = array_doc(v.description, v.display_order,
                       {DocParam("array1", "ARRAY<DOUBLE>", "First vector (array of doubles)"),
                        DocParam("array2", "ARRAY<DOUBLE>", "Second vector (array of doubles)")},
                       DocReturn("DOUBLE", v.returns), v.notes),
      .examples = std::move(v.examples),
  };
}

} // namespace

// The one vector function offered on DataFusion, through that engine's ARRAY_DISTANCE, so it
// passes false for the denial. The example takes the differences 0, 3 and 4: the root of 0 + 9 +
// 16 is 5.
FunctionConfig euclidean_distance_function() {
  return vector(
      {"EUCLIDEAN_DISTANCE",
       kListDistance,
       {{LanguageEnum::DUCKDB, duckdb_template(kListDistance)},
        {LanguageEnum::TRINO, trino_fold(kListDistance)},
        {LanguageEnum::BIGQUERY, bigquery_template(kListDistance)},
        {LanguageEnum::DATAFUSION,
         "ARRAY_DISTANCE({{ jterm(p('array1')) }}, {{ jterm(p('array2')) }})"}},
       false,
       300,
       "Calculates the Euclidean distance between two arrays.",
       "Euclidean distance between the two vectors",
       "\n- Computes L2 distance between two vectors\n"
       "- Formula: sqrt(sum((x[i] - y[i])^2))\n"
       "- Arrays must be same length\n"
       "- Used in ML, clustering, and similarity calculations\n",
       Examples()
           .ex("EUCLIDEAN_DISTANCE(ARRAY(0.0E0, 3.0E0, 4.0E0), ARRAY(0.0E0, 0.0E0, 0.0E0))",
               "5.0E0", "5", "3-4-5 triangle hypotenuse length", DT::DOUBLE, 5)
           .done()},
      vector_builder<kListDistance>);
}

// Has no DataFusion template, so that engine is denied. The first example adds 4 + 10 + 18 = 32;
// the last gives 4 + 9 = 13, the squared length of (2, 3).
FunctionConfig dot_product_function() {
  return vector({"DOT_PRODUCT",
                 kListDotProduct,
                 {{LanguageEnum::DUCKDB, duckdb_template(kListDotProduct)},
                  {LanguageEnum::TRINO, trino_fold(kListDotProduct)},
                  {LanguageEnum::BIGQUERY, bigquery_template(kListDotProduct)}},
                 true,
                 200,
                 "Calculates the dot product of two arrays.",
                 "Dot product of the two vectors",
                 "\n- Computes sum of element-wise products\n"
                 "- Formula: sum(x[i] * y[i])\n"
                 "- Arrays must be same length\n"
                 "- Used in linear algebra and vector operations\n",
                 Examples()
                     .ex("DOT_PRODUCT(ARRAY(1.0E0, 2.0E0, 3.0E0), ARRAY(4.0E0, 5.0E0, 6.0E0))",
                         "32.0E0", "32.0", "Basic dot product: 1*4 + 2*5 + 3*6", DT::DOUBLE, 5)
                     .ex("DOT_PRODUCT(ARRAY(1.0E0, 0.0E0, 0.0E0), ARRAY(0.0E0, 1.0E0, 0.0E0))",
                         "0.0E0", "0.0", "Orthogonal vectors yield zero", DT::DOUBLE, 5)
                     .ex("DOT_PRODUCT(ARRAY(2.0E0, 3.0E0), ARRAY(2.0E0, 3.0E0))", "13.0E0", "13.0",
                         "Dot product with itself equals squared magnitude", DT::DOUBLE, 5)
                     .done()},
                vector_builder<kListDotProduct>);
}

// The configuration is kept in a variable because Vector has no field for `argument_writes`, which
// is set once `vector` has returned. For (1, 0) and (-1, 0) the dot product is -1 and both lengths
// are 1, so the result is -1. A vector of zeros has length 0, which leaves nothing to divide by
// and gives NULL.
FunctionConfig cosine_similarity_function() {
  FunctionConfig config =
      vector({"COSINE_SIMILARITY",
              kListCosineSimilarity,
              {{LanguageEnum::DUCKDB, duckdb_template(kListCosineSimilarity)},
               {LanguageEnum::TRINO, trino_fold(kListCosineSimilarity)},
               {LanguageEnum::BIGQUERY, bigquery_template(kListCosineSimilarity)}},
              true,
              100,
              "Calculates the cosine similarity between two arrays.",
              "Cosine similarity between -1 and 1",
              "\n- Measures angle between two vectors\n"
              "- Formula: dot(x,y) / (||x|| * ||y||)\n"
              "- Returns value between -1 (opposite) and 1 (same direction)\n"
              "- Arrays must be same length\n"
              "- NULL when either vector has no length (all elements zero)\n"
              "- Used in text similarity and recommendation systems\n",
              Examples()
                  .ex("COSINE_SIMILARITY(ARRAY(1.0E0, 0.0E0), ARRAY(1.0E0, 0.0E0))", "1.0E0", "1.0",
                      "Identical vectors have similarity 1", DT::DOUBLE, 5)
                  .ex("COSINE_SIMILARITY(ARRAY(1.0E0, 0.0E0), ARRAY(0.0E0, 1.0E0))", "0.0E0", "0.0",
                      "Orthogonal vectors have similarity 0", DT::DOUBLE, 5)
                  .ex("COSINE_SIMILARITY(ARRAY(1.0E0, 0.0E0), ARRAY(-1.0E0, 0.0E0))", "-1.0E0",
                      "-1.0", "Opposite vectors have similarity -1", DT::DOUBLE, 5)
                  .done()},
             vector_builder<kListCosineSimilarity>);
  // Trino's fold reads each array twice: in the products and in its norm.
  config.argument_writes = {{.param = "array1", .languages = {LanguageEnum::TRINO}},
                            {.param = "array2", .languages = {LanguageEnum::TRINO}}};
  return config;
}

// Divides by the plain sum, not by the vector's length: ARRAY(1, 2, 3) sums to 6 and becomes 1/6,
// 2/6 and 3/6. A NULL element stays NULL but does not spoil the others, so [1, NULL, 3] becomes
// 0.25, NULL, 0.75; in Trino this rests on the COALESCE, without which the whole sum would be
// NULL.
FunctionConfig normalize_function() {
  // The DuckDB and Trino templates write the array twice, once to walk it and once inside the
  // lambda to sum it, which is what `.times = 2` records. Because the array's own text lands
  // inside a lambda, the parameters need names like `_tv_lp_x`: a plain `x` would capture a column
  // called x. In Trino the inner reduce reuses `_tv_lp_x` for its own elements, which hides the
  // outer one only within that fold. The signature maps any numeric element type to ARRAY<DOUBLE>.
  return FunctionConfig{
      .name = "NORMALIZE",
      .category = FunctionCategoryEnum::ARRAY__VECTOR_OPERATIONS,
      .templates =
          {{LanguageEnum::DUCKDB,
            "array_apply({{ jterm(p('array')) }}, _tv_lp_x -> _tv_lp_x::double / "
            "list_sum({{ jterm(p('array')) }}))"},
           // Trino's fold reads the NULL elements too: they add nothing, as in DuckDB's sum.
           {LanguageEnum::TRINO,
            "transform({{ jterm(p('array')) }}, _tv_lp_x -> CAST(_tv_lp_x AS DOUBLE) / "
            "reduce({{ jterm(p('array')) }}, 0E0, (_tv_lp_s, _tv_lp_x) -> _tv_lp_s + "
            "COALESCE(CAST(_tv_lp_x AS DOUBLE), 0E0), _tv_lp_s -> _tv_lp_s))"},
           {LanguageEnum::BIGQUERY, _bigquery_template(kBigQueryNormalize, {"array"})}},
      .positions = std::vector<std::string>{"array"},
      .eval_strategy = dynamic_full(1),
      .inference_mode = InferenceModeEnum::STATIC,
      .signatures = array_to("numeric", [](DT) { return DT::ARRAYDOUBLE; }),
      .sqlglot_builder = sqlg::sqlglot_builder("_sqlg_normalize", _sqlg_normalize),
      .denylist = std::vector<std::string>{"DATAFUSION"},
      .doc = array_doc(
          "Normalizes a numeric array by dividing each element by the sum of all elements.", 400,
          {DocParam("array", "ARRAY<DOUBLE>", "Array of numeric values to normalize")},
          DocReturn("ARRAY<DOUBLE>", "Normalized array where elements sum to 1"),
          "\n- Divides each element by sum of all elements\n"
          "- Result sums to 1.0 (probability distribution)\n"
          "- Useful for creating probability vectors\n"
          "- Returns array of doubles\n"),
      .examples = Examples()
                      .ex("NORMALIZE(ARRAY(1, 2, 3))",
                          "ARRAY(0.16666666666666666E0, 0.3333333333333333E0, 0.5E0)",
                          "[0.16666666666666666, 0.3333333333333333, 0.5]", "Values sum to 1",
                          DT::ARRAYDOUBLE)
                      .done(),
      .argument_writes = {{.param = "array", .times = 2}},
  };
}

} // namespace tarnvale::translator::functions::sql::array
