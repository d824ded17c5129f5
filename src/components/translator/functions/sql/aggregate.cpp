// The shared pieces of the aggregates: templates, syntax diagrams and the syntax-tree lowering.
// The definitions themselves are in aggregate_defs.cpp.
#include "components/translator/functions/sql/aggregate.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <optional>

#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/utils.h"
#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"

namespace tarnvale::translator::functions::sql::aggregate {

using datamodel::ExprPtr;
using shared::LanguageEnum;
using sqltree::Kind;
using sqltree::NodeList;

const std::string _AGG_OPERATOR_SYNTAX_SUFFIX =
    "\n [ FILTER (WHERE condition) ]\n  [ GROUP BY feature [, feature ...] ]";
const std::string _AGG_WHERE =
    "{% if ne(p('where')) %}FILTER (WHERE {{ jterm(p('where')) }}) {% endif %}";
const std::string _DUCK_ONLY_AGG_NOTES =
    "- NULL values are ignored where the underlying aggregate skips NULLs\n"
    "- Can be used with FILTER (WHERE condition) and GROUP BY like other aggregates";

const NodeTable& _SQLG_SINGLE_ARG_AGG() {
  static const NodeTable table = {{"SUM", Kind::Sum},
                                  {"AVG", Kind::Avg},
                                  {"ANY_VALUE", Kind::AnyValue},
                                  {"COUNT_IF", Kind::CountIf},
                                  {"STDDEV_POP", Kind::StddevPop},
                                  {"STDDEV_SAMP", Kind::StddevSamp},
                                  {"VAR_POP", Kind::VariancePop},
                                  {"VAR_SAMP", Kind::Variance},
                                  {"BOOL_AND", Kind::LogicalAnd},
                                  {"BOOL_OR", Kind::LogicalOr}};
  return table;
}
const NodeTable& _SQLG_TWO_ARG_AGG() {
  static const NodeTable table = {{"CORR", Kind::Corr},
                                  {"COVAR_POP", Kind::CovarPop},
                                  {"COVAR_SAMP", Kind::CovarSamp},
                                  {"REGR_SLOPE", Kind::RegrSlope},
                                  {"REGR_INTERCEPT", Kind::RegrIntercept},
                                  {"REGR_R2", Kind::RegrR2}};
  return table;
}
const NodeTable& _SQLG_DUCKDB_OR_TRINO_AGG() {
  static const NodeTable table = {{"MEDIAN", Kind::Median},
                                  {"BIT_AND", Kind::BitwiseAndAgg},
                                  {"BIT_OR", Kind::BitwiseOrAgg},
                                  {"BIT_XOR", Kind::BitwiseXorAgg}};
  return table;
}

namespace {

// 10^k as a DECIMAL literal every back end reads exactly: 1000 as DECIMAL(4, 0), 0.001 as
// DECIMAL(3, 3).
std::string power_of_ten(std::int64_t k) {
  if (k >= 0)
    return "CAST('1" + std::string(static_cast<std::size_t>(k), '0') + "' AS DECIMAL(" +
           std::to_string(k + 1) + ", 0))";
  return "CAST('0." + std::string(static_cast<std::size_t>(-k - 1), '0') + "1' AS DECIMAL(" +
         std::to_string(-k) + ", " + std::to_string(-k) + "))";
}
// The same for `k` a template expression.
std::string power_of_ten_template(const std::string& k) {
  return "{% if " + k + " >= 0 %}CAST('1{{ '0' * (" + k + ") }}' AS DECIMAL({{ " + k +
         " + 1 }}, 0)){% else %}CAST('0.{{ '0' * (0 - " + k + " - 1) }}1' AS DECIMAL({{ 0 - " + k +
         " }}, {{ 0 - " + k + " }})){% endif %}";
}

// Where the split falls, in unscaled units: 10^26, so that the whole steps of a value of 38
// digits count under 10^12.
constexpr std::int64_t kWideDecimalStepDigits = 26;

} // namespace

WideDecimalLiterals wide_decimal_literals(std::int64_t scale) {
  const std::int64_t k = kWideDecimalStepDigits - scale;
  return {power_of_ten(k), power_of_ten(-k), std::to_string(std::max<std::int64_t>(-k, 0)),
          std::to_string(scale)};
}

WideDecimalLiterals wide_decimal_template_literals(std::string_view type) {
  const std::string k =
      "(" + std::to_string(kWideDecimalStepDigits) + " - (" + std::string(type) + ".scale or 0))";
  return {power_of_ten_template(k), power_of_ten_template("(0 - " + k + ")"),
          "{% if " + k + " < 0 %}{{ 0 - " + k + " }}{% else %}0{% endif %}",
          "{{ " + std::string(type) + ".scale or 0 }}"};
}

std::string wide_decimal_steps(std::string_view value, const WideDecimalLiterals& literals) {
  const std::string v(value);
  return "CAST(CAST(" + v + " - " + v + " % " + literals.step + " AS DECIMAL(38, " +
         literals.steps_scale + ")) * " + literals.per_step + " AS DECIMAL(38, 0))";
}

std::string wide_decimal_rest(std::string_view value, const WideDecimalLiterals& literals) {
  return std::string(value) + " % " + literals.step;
}

std::string wide_decimal_mean_text(std::string_view steps, std::string_view rests,
                                   std::string_view count, const WideDecimalLiterals& literals) {
  const std::string a(steps), r(rests), n(count);
  // A DOUBLE read from the text of an exact DECIMAL is the nearest one, where DuckDB's DOUBLE of
  // a DECIMAL divides by a power of ten that is itself rounded past 10^22 (2e-30 came out as
  // 1.9999999999999998e-30).
  const auto nearest = [](const std::string& exact) {
    return "CAST(CAST(" + exact + " AS VARCHAR) AS DOUBLE)";
  };
  // Past 10^11 steps the total does not fit, but the mean does: the whole steps of the mean
  // (a little under their count's DOUBLE quotient, so that the mean of the largest values stays
  // inside its type) and the mean of what they leave, as a DECIMAL of the values' scale, are
  // exact to far more digits than a DOUBLE holds.
  const std::string shrunk = " * CAST('0.9999999999999' AS DOUBLE)";
  const std::string whole =
      "CAST(CAST(" + a + " AS DOUBLE) / " + n + shrunk + " AS DECIMAL(38, 0))";
  const std::string left = "(" + a + " - " + whole + " * " + n + ") * " + literals.step + " + " + r;
  const std::string rest_mean = "CAST(CAST(" + left + " AS DOUBLE) / " + n + shrunk +
                                " AS DECIMAL(38, " + literals.scale + "))";
  return "CASE WHEN ABS(" + a + ") < 100000000000 THEN " +
         nearest(a + " * " + literals.step + " + " + r) + " / " + n + " ELSE " +
         nearest(whole + " * " + literals.step + " + " + rest_mean) + " END";
}

namespace {

std::optional<Kind> find_kind(const NodeTable& table, std::string_view name) {
  for (const auto& [key, kind] : table)
    if (key == name)
      return kind;
  return std::nullopt;
}

// --- Template fragments ---
constexpr std::string_view kCastHead = "CAST(";
constexpr std::string_view kCastTail = " AS {{ gt(identifier) }})";
constexpr std::string_view kCallClose = ") ";
constexpr std::string_view kDistinct =
    "{% if ne(p('is_distinct')) and p('is_distinct').get_value() %}DISTINCT {% endif %}";
constexpr std::string_view kCountArg =
    "{% if ne(p('expr')) %}{{ jterm(p('expr')) }}{% else %}*{% endif %}";
// BigQuery counts no distinct STRUCT: the rows are counted by their text (equal rows give equal
// texts), a NULL row staying NULL. (A distinct count of arrays is refused when the request
// compiles.)
constexpr std::string_view kBigQueryTextHead = "NULLIF(TO_JSON_STRING(";
constexpr std::string_view kBigQueryTextTail = "), 'null')";
constexpr std::string_view kApproxArgs =
    "{{ jterm(p('expr')) }}{% if ne(p('precision')) %}, {{ jterm(p('precision')) }}{% endif %}";
constexpr std::string_view kDataFusionApproxDistinct =
    "CAST(approx_distinct({% if ne(p('where')) %}IF({{ jterm(p('where')) }}, {{ jterm(p('expr')) "
    "}}, NULL){% else %}{{ jterm(p('expr')) }}{% endif %}{% if ne(p('precision')) %}, {{ "
    "jterm(p('precision')) }}{% endif %}) AS {{ gt(identifier) }})";
constexpr std::string_view kExpr = "{{ jterm(p('expr')) }}";
constexpr std::string_view kNumValues =
    "{% if ne(p('num_values')) %}, {{ jterm(p('num_values')) }}{% endif %}";

constexpr std::string_view kWideDecimal =
    "gto(p('expr')).is_decimal() and (gto(p('expr')).width or 18) > 18";

// The mean of a wide DECIMAL (see wide_decimal_mean_text) over `value`, each aggregate with
// `filter`.
std::string wide_decimal_mean_template(const std::string& value, const std::string& filter) {
  const WideDecimalLiterals literals = wide_decimal_template_literals("gto(p('expr'))");
  const auto sum = [&](const std::string& part) {
    return "SUM(" + part + std::string(kCallClose) + filter;
  };
  return wide_decimal_mean_text(sum(wide_decimal_steps(value, literals)),
                                sum(wide_decimal_rest(value, literals)),
                                "COUNT(" + value + std::string(kCallClose) + filter, literals);
}

std::string guarded(std::string_view v) {
  return "{% if ne(p('where')) %}IF({{ jterm(p('where')) }}, " + std::string(v) +
         ", NULL){% else %}" + std::string(v) + "{% endif %}";
}

// The covariance that stands for a variance or standard deviation of floats on DuckDB.
std::optional<std::string_view> duckdb_float_dispersion(std::string_view name) {
  if (name == "VAR_POP" || name == "STDDEV_POP")
    return "COVAR_POP";
  if (name == "VAR_SAMP" || name == "STDDEV_SAMP")
    return "COVAR_SAMP";
  return std::nullopt;
}

// The argument list of the generic shape; `guard` gives the DataFusion form of the values.
std::string argument_list(std::string_view name, bool guard) {
  auto v = [guard](std::string_view text) { return guard ? guarded(text) : std::string(text); };
  if (name == "MIN" || name == "MAX")
    return v(kExpr) + std::string(kNumValues);
  if (name == "MIN_BY" || name == "MAX_BY")
    return v(kExpr) + ", " + v("{{ jterm(p('expr_min_max')) }}") + std::string(kNumValues);
  if (name == "CORR" || name == "COVAR_POP" || name == "COVAR_SAMP" || name == "REGR_SLOPE" ||
      name == "REGR_INTERCEPT" || name == "REGR_R2")
    return v("{{ jterm(p('expr_y')) }}") + ", " + v("{{ jterm(p('expr_x')) }}");
  if (name == "APPROX_PERCENTILE")
    return v(kExpr) + ", {{ jterm(p('percentile')) }}";
  return v(kExpr);
}

// BigQuery has no FILTER clause: its aggregates read IF(condition, value, NULL), as DataFusion's.
bool is_filter_clause_language(LanguageEnum language) {
  return language == LanguageEnum::TRINO || language == LanguageEnum::DUCKDB;
}

std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts)
    out += part;
  return out;
}

// BigQuery's MIN of a NaN is NaN, where a NaN is above every number here: the least value that is
// not NaN, NaN when all are. The value is read once per row for each of the two MINs.
constexpr std::string_view kBigQueryFloatMin =
    "IFNULL(MIN((SELECT IF(IS_NAN(_tv_v), NULL, _tv_v) FROM (SELECT _TV_P1 AS _tv_v))), "
    "MIN(_TV_P1))";

// BigQuery's average of floats turns an infinity followed by other values into NaN; the mean of
// values that hold an infinity or a NaN is the sum of those alone (an infinity, or NaN where both
// infinities or a NaN meet), which cannot overflow.
constexpr std::string_view kBigQueryFloatAvg =
    "IFNULL(SUM((SELECT IF(IS_INF(_tv_v) OR IS_NAN(_tv_v), _tv_v, NULL) FROM (SELECT _TV_P1 AS "
    "_tv_v))), AVG(_TV_P1))";

// BigQuery's average of a NUMERIC is a NUMERIC, rounded to its nine decimals before it becomes the
// DOUBLE the feature holds: the values are averaged as BIGNUMERIC, whose 38 decimals round the
// mean below what a DOUBLE keeps (and whose sum holds any NUMERIC's).
constexpr std::string_view kBigQueryDecimalAvg = "AVG(CAST(_TV_P1 AS BIGNUMERIC))";

// BigQuery's ANY_VALUE may take the row of a NULL value where the group holds others: the first
// value that is not NULL, NULL when there is none.
constexpr std::string_view kBigQueryAnyValue =
    "ARRAY_AGG(_TV_P1 IGNORE NULLS LIMIT 1)[SAFE_OFFSET(0)]";
// An array is no element of an array on BigQuery: each one that is there is held in a STRUCT.
constexpr std::string_view kBigQueryArrayAnyValue =
    "ARRAY_AGG(IF(_TV_P1 IS NULL, NULL, STRUCT(_TV_P1 AS v)) IGNORE NULLS LIMIT "
    "1)[SAFE_OFFSET(0)].v";

// BigQuery stops a sum of floats that leaves the doubles ("double overflow") where DuckDB answers
// the infinity. The values of at least 1e288 are summed apart, scaled by 2^-128 (exactly, and
// no sum of them then overflows), and the others with a 0 in their place (their sum cannot
// overflow below 2^64 values); the total is that sum with the others' scaled in, scaled back by
// IEEE_DIVIDE, which gives the infinity of its sign where it overflows. Without a value that
// large it is the others' sum, the same values summed as SUM sums them. A NaN, or infinities of
// both signs, make NaN as they do there. A sum of FLOAT values cannot leave the doubles, and
// the bound has no FLOAT form (BigQuery refuses the comparison): those are summed as they are.
constexpr std::string_view kBigQueryFloatSum =
    "COALESCE(IEEE_DIVIDE(SUM((SELECT IF(ABS(_tv_v) >= 1e288, _tv_v * 2.938735877055719e-39, "
    "NULL) FROM (SELECT _TV_P1 AS _tv_v))) + SUM((SELECT IF(ABS(_tv_v) >= 1e288, 0, _tv_v) FROM "
    "(SELECT _TV_P1 AS _tv_v))) * 2.938735877055719e-39, 2.938735877055719e-39), SUM((SELECT "
    "IF(ABS(_tv_v) >= 1e288, 0, _tv_v) FROM (SELECT _TV_P1 AS _tv_v))))";

std::string out_of_range_stop_template(std::string_view message);

// The serving runtime's sum of integers wraps past the BIGINT in its released versions: the
// values are summed as DECIMAL(38, 0)s, which hold any total of them, and the total is checked
// against `bounds`. The runtime has no function that raises: the stop's text `stop` is cast to a
// number, on a total that is known so that the cast is no constant the planner folds. No subquery
// there reads an aggregate once, so the sum is written three times; the value _TV_P1 gets a column
// of its own for it.
std::string serving_integer_sum(std::string_view bounds, std::string_view stop) {
  return _serving_checked_integer("SUM(CAST(_TV_P1 AS DECIMAL(38, 0)))", bounds, stop);
}

std::string placeholders(std::string_view text, const std::string& value,
                         const std::string& key = {}) {
  std::string out(text);
  for (std::size_t at = out.find("_TV_P1"); at != std::string::npos;
       at = out.find("_TV_P1", at + value.size()))
    out.replace(at, 6, value);
  for (std::size_t at = out.find("_TV_P2"); at != std::string::npos;
       at = out.find("_TV_P2", at + key.size()))
    out.replace(at, 6, key);
  return out;
}

// The value of the row of the least or greatest float key, where BigQuery's HAVING MIN and MAX
// sort a NaN below every number and DuckDB above: the first of the rows ordered on whether the
// key is NaN and on the key, a NULL value kept in a struct, the rows of a NULL key passed over.
constexpr std::string_view kBigQueryFloatMinBy =
    "ARRAY_AGG(IF(_TV_P2 IS NULL, NULL, STRUCT(_TV_P1 AS v)) IGNORE NULLS ORDER BY IS_NAN(_TV_P2) "
    "ASC, _TV_P2 ASC LIMIT 1)[SAFE_OFFSET(0)].v";
constexpr std::string_view kBigQueryFloatMaxBy =
    "ARRAY_AGG(IF(_TV_P2 IS NULL, NULL, STRUCT(_TV_P1 AS v)) IGNORE NULLS ORDER BY IS_NAN(_TV_P2) "
    "DESC, _TV_P2 DESC LIMIT 1)[SAFE_OFFSET(0)].v";

// BigQuery has no FILTER clause (the values are guarded, as on DataFusion) and names some
// aggregates its own way; the counted MIN, MAX, MIN_BY and MAX_BY are ordered arrays of the values
// (NULLs left out, as an array there holds none), and the average of dates and timestamps is taken
// over their day and microsecond numbers.
std::string bigquery_aggregation_template(const std::string& name) {
  const std::string expr = guarded(kExpr);
  const std::string by = guarded("{{ jterm(p('expr_min_max')) }}");
  const std::string n = "{{ jterm(p('num_values')) }}";
  auto counted = [&](std::string_view head, std::string_view value, std::string_view key,
                     std::string_view order) {
    return "{% if ne(p('num_values')) %}ARRAY_AGG(" + std::string(value) +
           " IGNORE NULLS ORDER BY " + std::string(key) + " " + std::string(order) + " LIMIT " + n +
           "){% else %}" + std::string(head) + "{% endif %}";
  };
  std::string call;
  // The counted ones sort a float NaN as above every number too.
  const std::string nan_key = "{% if gto(p('expr')).is_xxxfloat() %}IS_NAN(" + expr + ") " +
                              (name == "MIN" ? "ASC" : "DESC") + ", {% endif %}" + expr;
  if (name == "MIN")
    call = counted("{% if gto(p('expr')).is_xxxfloat() %}" + placeholders(kBigQueryFloatMin, expr) +
                       "{% else %}MIN(" + expr + "){% endif %}",
                   expr, nan_key, "ASC");
  else if (name == "MAX")
    call = counted("MAX(" + expr + ")", expr, nan_key, "DESC");
  else if (name == "MIN_BY" || name == "MAX_BY")
    // The counted form passes over the rows of a NULL key, which the array would order last.
    call = counted(
        "{% if gto(p('expr_min_max')).is_xxxfloat() %}" +
            placeholders(name == "MIN_BY" ? kBigQueryFloatMinBy : kBigQueryFloatMaxBy, expr, by) +
            "{% else %}ANY_VALUE(" + expr + " HAVING " + name.substr(0, 3) + " " + by +
            "){% endif %}",
        "IF(" + by + " IS NULL, NULL, " + expr + ")",
        "{% if gto(p('expr_min_max')).is_xxxfloat() %}IS_NAN(" + by + ") " +
            (name == "MIN_BY" ? "ASC" : "DESC") + ", {% endif %}" + by,
        name == "MIN_BY" ? "ASC NULLS LAST" : "DESC");
  else if (name == "AVG")
    call = "{% if gto(p('expr')).is_date() %}" +
           bigquery_form(kBigQueryDayMean, "AVG(" + bigquery_form(kBigQueryDayNumber, expr) + ")") +
           "{% elif gto(p('expr')).is_timestamp() %}" +
           bigquery_form(kBigQueryMicrosMean,
                         "AVG(" + bigquery_form(kBigQueryMicrosNumber, expr) + ")") +
           "{% elif gto(p('expr')).is_xxxfloat() %}" + placeholders(kBigQueryFloatAvg, expr) +
           "{% elif gto(p('expr')).is_decimal() %}" + placeholders(kBigQueryDecimalAvg, expr) +
           "{% else %}AVG(" + expr + "){% endif %}";
  else if (name == "ANY_VALUE")
    call = "{% if gto(p('expr')).is_array() %}" + placeholders(kBigQueryArrayAnyValue, expr) +
           "{% else %}" + placeholders(kBigQueryAnyValue, expr) + "{% endif %}";
  else if (name == "SUM")
    call = "{% if gto(p('expr')).is_double() %}" + placeholders(kBigQueryFloatSum, expr) +
           "{% else %}SUM(" + expr + "){% endif %}";
  else if (name == "BOOL_AND" || name == "BOOL_OR")
    call = (name == "BOOL_AND" ? "LOGICAL_AND(" : "LOGICAL_OR(") + expr + ")";
  else if (name == "COUNT_IF")
    call = "COUNTIF(" + expr + ")";
  else
    call = name + "(" + argument_list(name, true) + ")";
  return cat({kCastHead, call, kCastTail});
}

} // namespace

std::string bigquery_form(std::string_view form, std::string_view value) {
  return placeholders(form, std::string(value));
}

// The mean of two DECIMAL(p, s) values is exact in DECIMAL(p + 1, s + 1). A DECIMAL of 38 digits
// has no wider type that holds every value it may hold (the median of its largest values would
// stop the query), so its median is taken in DOUBLE, as a HUGEINT's is. Integers up to BIGINT take
// one digit of scale as DECIMALs do.
std::optional<std::string> median_decimal_type(const datamodel::TypePtr& type) {
  const auto* scalar = dynamic_cast<const datamodel::ScalarType*>(type.get());
  if (scalar &&
      (scalar->is_tinyint() || scalar->is_smallint() || scalar->is_int() || scalar->is_bigint()))
    return "DECIMAL(20, 1)";
  if (!scalar || !scalar->is_decimal() || scalar->width.value_or(18) >= 38)
    return std::nullopt;
  return "DECIMAL(" + std::to_string(scalar->width.value_or(18) + 1) + ", " +
         std::to_string(scalar->scale.value_or(0) + 1) + ")";
}

namespace {
std::string median_reads_integer_template(const std::string& t) {
  return "(" + t + ".is_tinyint() or " + t + ".is_smallint() or " + t + ".is_int() or " + t +
         ".is_bigint())";
}
} // namespace

std::string median_reads_decimal_template(std::string_view type) {
  const std::string t(type);
  return "(" + median_reads_integer_template(t) + " or (" + t + ".is_decimal() and (" + t +
         ".width or 18) < 38))";
}

std::string median_value_type_template(std::string_view type) {
  const std::string t(type);
  return "{% if " + median_reads_integer_template(t) + " %}DECIMAL(20, 1){% elif " +
         median_reads_decimal_template(type) + " %}DECIMAL({{ (" + t +
         ".width or 18) + 1 }}, {{ (" + t + ".scale or 0) + 1 }}){% else %}DOUBLE{% endif %}";
}

std::string trino_exact_decimal_median() {
  return std::string(kTrinoExactDecimalMedian);
}

namespace {
// The day and millisecond numbers of the continuous quantile, as DOUBLEs (kTrinoMillisNumber
// counts in a DECIMAL for an exact sum, which interpolation does not need).
constexpr std::string_view kTrinoDayDouble =
    "CAST(DATE_DIFF('day', DATE '1970-01-01', _TV_P1) AS DOUBLE)";
constexpr std::string_view kTrinoMillisDouble =
    "CAST(DATE_DIFF('millisecond', TIMESTAMP '1970-01-01 00:00:00', _TV_P1) AS DOUBLE)";
} // namespace

std::string trino_quantile_value_template(std::string_view type, const std::string& value,
                                          bool continuous) {
  if (!continuous)
    return value;
  const std::string t(type);
  return "{% if " + t + ".is_date() %}" + placeholders(kTrinoDayDouble, value) + "{% elif " + t +
         ".is_timestamp() %}" + placeholders(kTrinoMillisDouble, value) + "{% else %}CAST(" +
         value + " AS DOUBLE){% endif %}";
}

std::string trino_exact_quantile_template(std::string_view type, const std::string& values,
                                          const std::string& fraction, bool continuous) {
  if (!continuous)
    return placeholders(kTrinoExactQuantileDisc, values, fraction);
  const std::string quantile = placeholders(kTrinoExactQuantileCont, values, fraction);
  const std::string t(type);
  return "{% if " + t + ".is_date() %}" + placeholders(kTrinoDayMean, quantile) + "{% elif " + t +
         ".is_timestamp() %}" + placeholders(kTrinoMillisMean, quantile) + "{% else %}" + quantile +
         "{% endif %}";
}

SqlglotNode _sqlg_trino_quantile_value(const datamodel::TypePtr& type, const SqlglotNode& value,
                                       bool continuous) {
  if (!continuous)
    return value;
  if (type && (type->is_date() || type->is_timestamp()))
    return _sqlg_form_nodes(type->is_date() ? kTrinoDayDouble : kTrinoMillisDouble, "trino",
                            "TRINO-FORM-PARSE", "A Trino form of the catalogue does not parse.",
                            {value});
  return sqltree::cast(value, sqltree::DataType::build("DOUBLE"), false);
}

SqlglotNode _sqlg_trino_exact_quantile(const datamodel::TypePtr& type, const SqlglotNode& values,
                                       const SqlglotNode& fraction, bool continuous) {
  SqlglotNode quantile = _sqlg_form_nodes(
      continuous ? kTrinoExactQuantileCont : kTrinoExactQuantileDisc, "trino", "TRINO-FORM-PARSE",
      "A Trino form of the catalogue does not parse.", {values, fraction});
  if (continuous && type && (type->is_date() || type->is_timestamp()))
    quantile = _sqlg_form_nodes(type->is_date() ? kTrinoDayMean : kTrinoMillisMean, "trino",
                                "TRINO-FORM-PARSE", "A Trino form of the catalogue does not parse.",
                                {quantile});
  return quantile;
}

std::string nearest_double_text(std::string_view exact) {
  return "CAST(CAST(" + std::string(exact) + " AS VARCHAR) AS DOUBLE)";
}

// --- Signature sets ---------------------------------------------------------------------------

namespace {

using DT = shared::DataTypeEnum;

// Every combination of the slots for each value type, the result given by the value type.
SignatureSet per_value_type(const std::vector<DT>& value_types,
                            const std::vector<datamodel::SignatureSlot>& middle, DT (*result)(DT)) {
  SignatureSet out;
  for (DT t : value_types) {
    std::vector<datamodel::SignatureSlot> slots = {{t}};
    slots.insert(slots.end(), middle.begin(), middle.end());
    slots.push_back({result(t)});
    auto part = datamodel::generate_signatures(slots);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

DT same(DT t) {
  return t;
}
DT array_of(DT t) {
  return shared::type_to_typelist(t);
}

} // namespace

const SignatureSet& signatures_min_max() {
  static const SignatureSet set =
      per_value_type(shared::subset("partial_ordering"),
                     {shared::subset("aggregate"), shared::subset("where"), {DT::EMPTY}}, &same);
  return set;
}
const SignatureSet& signatures_min_max_values() {
  static const SignatureSet set = per_value_type(
      shared::subset("partial_ordering"),
      {shared::subset("aggregate"), shared::subset("where"), {DT::BIGINT}}, &array_of);
  return set;
}
const SignatureSet& signatures_min_max_by() {
  static const SignatureSet set = per_value_type(shared::subset("expr"),
                                                 {shared::subset("aggregate"),
                                                  shared::subset("where"),
                                                  shared::subset("partial_ordering"),
                                                  {DT::EMPTY}},
                                                 &same);
  return set;
}
// Like the set without a count, as the module has always built it; the typing of the counted
// form comes from the aggregate rules, which give an array of the value's type.
const SignatureSet& signatures_min_max_by_values() {
  static const SignatureSet set = per_value_type(shared::subset("expr"),
                                                 {shared::subset("aggregate"),
                                                  shared::subset("where"),
                                                  shared::subset("partial_ordering"),
                                                  {DT::BIGINT}},
                                                 &same);
  return set;
}

// --- Templates --------------------------------------------------------------------------------

std::string counted_template(std::string_view name, const std::string& count, bool bigquery,
                             const std::string& inner) {
  const std::string code(name);
  std::string dashed = code;
  std::replace(dashed.begin(), dashed.end(), '_', '-');
  return "{% set _count = " + count +
         " %}{% if _count.is_literal() and not (_count.get_value() is integer and "
         "_count.get_value() >= 1) %}{{ raise_user_exception('" +
         std::string(kCountNotPositiveCode) + "', '" + code +
         std::string(kCountNotPositiveMessage) + ".') }}" +
         (bigquery ? "{% elif not (_count.is_literal() and gto(_count).is_xxxint()) %}{{ "
                     "raise_user_exception('" +
                         dashed + "-NOT-SUPPORTED-DIALECT', '" + code +
                         "() with a number of values that is not a whole number written in the "
                         "request is not available for SQL dialect BIGQUERY.') }}"
                   : std::string()) +
         "{% else %}" + inner + "{% endif %}";
}

void check_counted(const SqlgBuild& b, std::string_view name, const ExprPtr& count, bool bigquery) {
  if (!count || !b.ne(count))
    return;
  const value::Value v = count->is_literal() ? count->get_value() : value::Value();
  if (count->is_literal() && !(v.is_int() && v.as_int() >= 1))
    b.raise_user_exception(std::string(kCountNotPositiveCode),
                           std::string(name) + std::string(kCountNotPositiveMessage) +
                               " when defining " + b.defining_feature_label() + ".");
  const auto type = b.gto(count);
  if (bigquery && b.ctx->base_language == LanguageEnum::BIGQUERY &&
      !(count->is_literal() && type && type->is_xxxint())) {
    std::string code(name);
    std::replace(code.begin(), code.end(), '_', '-');
    b.raise_user_exception(code + "-NOT-SUPPORTED-DIALECT",
                           std::string(name) +
                               "() with a number of values that is not a whole number written in "
                               "the request is not available for SQL dialect BIGQUERY when "
                               "defining " +
                               b.defining_feature_label() + ".");
  }
}

std::string generate_aggregation_templates(std::string_view function, LanguageEnum language) {
  const std::string name = strip_leading_agg_or_wf_prefix(function);
  const bool filter_clause = is_filter_clause_language(language);
  if (language == LanguageEnum::BIGQUERY && name != "COUNT" && name != "APPROX_DISTINCT")
    return bigquery_aggregation_template(name);
  if (name == "COUNT") {
    if (filter_clause)
      return cat({kCastHead, "COUNT(", kDistinct, kCountArg, kCallClose, _AGG_WHERE, kCastTail});
    if (language == LanguageEnum::DATAFUSION)
      return cat({"CAST(COUNT(", kDistinct,
                  "{% if ne(p('where')) %}IF({{ jterm(p('where')) }}, {% if ne(p('expr')) %}{{ "
                  "jterm(p('expr')) }}{% else %}1{% endif %}, NULL){% else %}",
                  kCountArg, "{% endif %}) AS {{ gt(identifier) }})"});
    if (language == LanguageEnum::BIGQUERY)
      return cat({"{% set _tv_text = ne(p('is_distinct')) and p('is_distinct').get_value() and "
                  "ne(p('expr')) and gto(p('expr')).is_row() %}"
                  "CAST(COUNT(",
                  kDistinct, "{% if _tv_text %}", kBigQueryTextHead, "{% endif %}",
                  "{% if ne(p('where')) %}IF({{ jterm(p('where')) }}, {% if ne(p('expr')) %}{{ "
                  "jterm(p('expr')) }}{% else %}1{% endif %}, NULL){% else %}",
                  kCountArg, "{% endif %}{% if _tv_text %}", kBigQueryTextTail,
                  "{% endif %}) AS {{ gt(identifier) }})"});
    return "";
  }
  if (name == "APPROX_DISTINCT") {
    if (filter_clause) {
      const std::string_view head =
          language == LanguageEnum::TRINO ? "approx_distinct(" : "APPROX_COUNT_DISTINCT(";
      return cat({kCastHead, head, kApproxArgs, kCallClose, _AGG_WHERE, kCastTail});
    }
    if (language == LanguageEnum::DATAFUSION)
      return std::string(kDataFusionApproxDistinct);
    // BigQuery's count takes no precision.
    if (language == LanguageEnum::BIGQUERY)
      return "{% if ne(p('precision')) %}{{ raise_user_exception('APPROX-DISTINCT-NOT-SUPPORTED-"
             "DIALECT', 'APPROX_DISTINCT() with a precision is not available for SQL dialect "
             "BIGQUERY.') }}{% else %}" +
             cat({kCastHead, "APPROX_COUNT_DISTINCT(", guarded(kExpr), ")", kCastTail}) +
             "{% endif %}";
    return "";
  }
  // DuckDB's COUNT_IF skips a NULL condition as SUM skips a NULL value: a group whose conditions
  // are all NULL counted NULL, not 0. A NULL condition counts as false, and no row (an empty input,
  // a FILTER that keeps no row of the group) counts 0 too.
  if (name == "COUNT_IF" && language == LanguageEnum::DUCKDB)
    return cat({kCastHead, "COALESCE(COUNT_IF(COALESCE(", kExpr, ", FALSE)", kCallClose, _AGG_WHERE,
                ", 0)", kCastTail});
  // DuckDB refuses a variance or standard deviation of floats that is not finite (a NaN or an
  // infinity among the values) where it is NaN; the covariance of the values with themselves is
  // the same number and NaN there. It is negative only where the sum of squares overflows: the
  // variance is then beyond every double, infinite, while the standard deviation is not (values
  // near 1e300 have one near 1e300): it is taken over the values scaled down (kDispersionScale).
  if (const auto covariance = duckdb_float_dispersion(name);
      covariance && language == LanguageEnum::DUCKDB) {
    const auto covar = [&](const std::string& value) {
      return std::string(*covariance) + "(" + value + ", " + value + std::string(kCallClose) +
             _AGG_WHERE;
    };
    const std::string dispersion = name.starts_with("STDDEV")
                                       ? scaled_deviation_text(covar, std::string(kExpr))
                                       : "ABS(" + covar(std::string(kExpr)) + ")";
    return cat({kCastHead, "{% if gto(p('expr')).is_xxxfloat() %}", dispersion, "{% else %}", name,
                "(", kExpr, kCallClose, _AGG_WHERE, "{% endif %}", kCastTail});
  }
  // The value of the row of the extreme key, also when it is NULL (DuckDB's MAX_BY would pass over
  // that row to the next key); the counted form leaves the NULL values out.
  if ((name == "MIN_BY" || name == "MAX_BY") && language == LanguageEnum::DUCKDB)
    return cat({kCastHead, "{% if ne(p('num_values')) %}", name, "{% else %}",
                name == "MIN_BY" ? "ARG_MIN_NULL" : "ARG_MAX_NULL", "{% endif %}(",
                argument_list(name, false), kCallClose, _AGG_WHERE, kCastTail});
  // Trino's average of a DECIMAL keeps the values' scale, the serving back end's four decimals
  // more: the mean rounded before the DOUBLE it is read as. The exact sum divided by the count is
  // the mean as a DOUBLE, NULL where no value is averaged (whose sum is NULL). A sum of wide
  // DECIMALs can overflow though their mean exists: it is taken in two parts that cannot.
  if (name == "AVG" && (language == LanguageEnum::TRINO || language == LanguageEnum::DATAFUSION)) {
    const bool trino = language == LanguageEnum::TRINO;
    const std::string value = trino ? std::string(kExpr) : guarded(kExpr);
    const std::string filter = trino ? _AGG_WHERE : std::string();
    // Trino averages no dates or timestamps: their day numbers or milliseconds are averaged and
    // the mean taken back.
    const auto instant_mean = [&](std::string_view number, std::string_view mean) {
      return bigquery_form(mean, "AVG(" + bigquery_form(number, value) + std::string(kCallClose) +
                                     filter);
    };
    const std::string day_mean = trino ? "{% elif gto(p('expr')).is_date() %}" +
                                             instant_mean(kTrinoDayNumber, kTrinoDayMean) +
                                             "{% elif gto(p('expr')).is_timestamp() %}" +
                                             instant_mean(kTrinoMillisNumber, kTrinoMillisMean)
                                       : std::string();
    return cat({kCastHead, "{% if ", kWideDecimal, " %}", wide_decimal_mean_template(value, filter),
                "{% elif gto(p('expr')).is_decimal() %}CAST(SUM(", value, kCallClose, filter,
                "AS DOUBLE) / COUNT(", value, kCallClose, filter + day_mean, "{% else %}AVG(",
                value, kCallClose, filter, "{% endif %}", kCastTail});
  }
  // DuckDB averages a DECIMAL through the 128-bit sum of its unscaled values, which two values
  // near the top of DECIMAL(38, 2) overflow though their mean exists: a wide DECIMAL is averaged
  // in two parts that cannot, the mean of narrower ones staying DuckDB's own.
  if (name == "AVG" && language == LanguageEnum::DUCKDB)
    return cat({kCastHead, "{% if ", kWideDecimal, " %}",
                wide_decimal_mean_template(std::string(kExpr), _AGG_WHERE), "{% else %}AVG(", kExpr,
                kCallClose, _AGG_WHERE, "{% endif %}", kCastTail});
  // DuckDB's sum of DECIMALs is checked against its 128-bit integer only: a total of more digits
  // than the DECIMAL(38, s) it is typed as came out as if it fitted. Its DECIMAL addition checks
  // the width, so adding a zero of the result type stops the query there. Its sum of integers is
  // a HUGEINT, which the cast to the BIGINT stops past it (Trino's and BigQuery's sums stop on
  // their own overflow).
  if (name == "SUM" && language == LanguageEnum::DUCKDB)
    return cat({kCastHead, "SUM(", kExpr, kCallClose, _AGG_WHERE,
                "{% if gto(p('expr')).is_decimal() %} + CAST(0 AS {{ gt(identifier) }}){% endif %}",
                kCastTail});
  // The serving runtime's count of true conditions is the count the syntax tree writes: a NULL
  // condition counts as false, so a group whose conditions are all NULL counts 0.
  if (name == "COUNT_IF" && language == LanguageEnum::DATAFUSION)
    return cat({kCastHead, "COUNT(CASE WHEN ", guarded(kExpr), " THEN 1 END)", kCastTail});
  // The value of the row of the extreme key, also when it is NULL (a MAX_BY would pass over that
  // row to the next key), and none for a group of NULL keys: the ordered first value of the rows
  // whose key is there, as the syntax tree writes it.
  if ((name == "MIN_BY" || name == "MAX_BY") && language == LanguageEnum::DATAFUSION) {
    const std::string key = guarded("{{ jterm(p('expr_min_max')) }}");
    return cat({"{% if ne(p('num_values')) %}", kCastHead, name, "(", argument_list(name, true),
                ") AS {{ gt(identifier) }}){% else %}", kCastHead, "FIRST_VALUE(", guarded(kExpr),
                " ORDER BY ", key, name == "MIN_BY" ? " ASC" : " DESC",
                " NULLS LAST) FILTER (WHERE ", key, " IS NOT NULL)", kCastTail, "{% endif %}"});
  }
  if (name == "SUM" && language == LanguageEnum::DATAFUSION)
    return cat({kCastHead, "{% if gto(p('expr')).is_xxxint() %}",
                placeholders(serving_integer_sum(_INTEGER_BOUNDS_TEMPLATE,
                                                 out_of_range_stop_template(_SUM_OUT_OF_RANGE)),
                             guarded(kExpr)),
                "{% else %}SUM(", guarded(kExpr), "){% endif %}", kCastTail});
  if (filter_clause)
    return cat(
        {kCastHead, name, "(", argument_list(name, false), kCallClose, _AGG_WHERE, kCastTail});
  if (language == LanguageEnum::DATAFUSION || language == LanguageEnum::BIGQUERY)
    return cat({kCastHead, name, "(", argument_list(name, true), ") AS {{ gt(identifier) }})"});
  return "";
}

std::vector<datamodel::FunctionTemplate>
generate_all_aggregation_templates(std::string_view function) {
  std::vector<datamodel::FunctionTemplate> out;
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DUCKDB, LanguageEnum::DATAFUSION,
                                LanguageEnum::BIGQUERY})
    out.push_back({language, generate_aggregation_templates(function, language)});
  return out;
}

std::vector<datamodel::FunctionTemplate> _duckdb_only_agg_templates(std::string duck_sql) {
  return {{LanguageEnum::DUCKDB, std::move(duck_sql)}};
}

// --- Syntax diagrams --------------------------------------------------------------------------

std::string aggregation_operator_text_diagram(std::string_view function_sql_name) {
  return std::string(function_sql_name) + "(expr)" + _AGG_OPERATOR_SYNTAX_SUFFIX;
}
std::string aggregation_operator_text_diagram_two_args(std::string_view function_sql_name) {
  return std::string(function_sql_name) + "(expr_y, expr_x)" + _AGG_OPERATOR_SYNTAX_SUFFIX;
}
std::string aggregation_operator_text_diagram_quantile(std::string_view function_sql_name) {
  return std::string(function_sql_name) + "(expr, quantile)" + _AGG_OPERATOR_SYNTAX_SUFFIX;
}
std::string aggregation_operator_text_diagram_approx_percentile() {
  return "APPROX_PERCENTILE(expr, percentile)" + _AGG_OPERATOR_SYNTAX_SUFFIX;
}
std::string aggregation_operator_text_diagram_count() {
  return "COUNT([DISTINCT] expr | *)" + _AGG_OPERATOR_SYNTAX_SUFFIX;
}
std::string aggregation_operator_text_diagram_array_agg() {
  return "ARRAY_AGG([DISTINCT] expr [ORDER BY ...] [LIMIT n])" + _AGG_OPERATOR_SYNTAX_SUFFIX;
}
std::string aggregation_operator_text_diagram_string_agg() {
  return "STRING_AGG(expr, delimiter [ORDER BY ...])" + _AGG_OPERATOR_SYNTAX_SUFFIX;
}

namespace {

const std::string kRailHead = "\nDiagram(\n  Sequence(\n    Terminal(\"";
// The lines after the closing parenthesis of the arguments: both tail choices.
const std::string kRailTail = "    Terminal(\")\"),\n"
                              "    Choice(0, Skip(),\n"
                              "      Sequence(\n"
                              "        Terminal(\"FILTER\"),\n"
                              "        Terminal(\"(\"),\n"
                              "        Terminal(\"WHERE\"),\n"
                              "        NonTerminal(\"condition\"),\n"
                              "        Terminal(\")\")\n"
                              "      )\n"
                              "    ),\n"
                              "    Choice(0, Skip(),\n"
                              "      Sequence(\n"
                              "        Terminal(\"GROUP BY\"),\n"
                              "        OneOrMore(NonTerminal(\"feature\"), Terminal(\",\"))\n"
                              "      )\n"
                              "    )\n"
                              "  )\n"
                              ")";

std::string railroad(std::string_view name, std::string_view argument_lines) {
  return kRailHead + std::string(name) + "\"),\n    Terminal(\"(\"),\n" +
         std::string(argument_lines) + kRailTail;
}

std::string two_arguments(std::string_view first, std::string_view second) {
  return "    NonTerminal(\"" + std::string(first) +
         "\"),\n    Terminal(\",\"),\n    NonTerminal(\"" + std::string(second) + "\"),\n";
}

} // namespace

std::string generate_aggregation_railroad(std::string_view function_name) {
  return railroad(function_name, "    NonTerminal(\"expr\"),\n");
}
std::string generate_aggregation_railroad_two_args(std::string_view function_name) {
  return railroad(function_name, two_arguments("expr_y", "expr_x"));
}
std::string generate_aggregation_railroad_quantile(std::string_view function_name) {
  return railroad(function_name, two_arguments("expr", "quantile"));
}
std::string generate_aggregation_railroad_approx_percentile() {
  static const std::string text =
      railroad("APPROX_PERCENTILE", two_arguments("expr", "percentile"));
  return text;
}
std::string generate_aggregation_railroad_string_agg() {
  static const std::string text =
      railroad("STRING_AGG", two_arguments("expr", "delimiter") +
                                 "    Choice(0, Skip(),\n"
                                 "      Sequence(\n"
                                 "        Terminal(\"ORDER\"),\n"
                                 "        Terminal(\"BY\"),\n"
                                 "        OneOrMore(NonTerminal(\"sort_key\"), "
                                 "Terminal(\",\"))\n"
                                 "      )\n"
                                 "    ),\n");
  return text;
}

// --- Syntax-tree core -------------------------------------------------------------------------

namespace {

SqlglotNode lower(const SqlgBuild& b, std::string_view name) {
  return b.recurse(b.p(name));
}

SqlglotNode guard_value(const SqlglotNode& condition, const SqlglotNode& value) {
  return sqltree::make(Kind::If,
                       {{"this", condition}, {"true", value}, {"false", sqltree::null()}});
}

SqlglotNode is_null_value(const SqlglotNode& value) {
  return sqltree::make(Kind::Is, {{"this", value->copy()}, {"expression", sqltree::null()}});
}

SqlglotNode cast_to_feature(const SqlglotNode& node, const SqlgBuild& b) {
  return sqltree::cast(node, b.type_for(), false);
}

SqlglotNode built_type(std::string_view name, std::string_view dialect = "") {
  return sqltree::DataType::build(name, dialect);
}

} // namespace

// The scale of a DECIMAL of more than 18 digits, whose sum of unscaled values can leave 128 bits
// though the mean exists; nullopt for every other type.
std::optional<std::int64_t> wide_decimal_scale(const datamodel::TypePtr& type) {
  const auto* scalar = dynamic_cast<const datamodel::ScalarType*>(type.get());
  if (!scalar || !scalar->is_decimal() || scalar->width.value_or(18) <= 18)
    return std::nullopt;
  return scalar->scale.value_or(0);
}

namespace {

constexpr std::string_view kDispersionScale = "2.409919865102884e-181";   // 2^-600
constexpr std::string_view kDispersionUnscale = "4.149515568880993e+180"; // 2^600
constexpr std::string_view kLargestDouble = "1.7976931348623157e+308";

} // namespace

std::string scaled_deviation_text(const std::function<std::string(const std::string&)>& covar,
                                  const std::string& value) {
  const std::string plain = covar(value);
  return "CASE WHEN " + plain + " BETWEEN 0 AND " + std::string(kLargestDouble) + " THEN SQRT(" +
         plain + ") ELSE SQRT(ABS(" + covar("(" + value + ") * " + std::string(kDispersionScale)) +
         ")) * " + std::string(kDispersionUnscale) + " END";
}

SqlglotNode scaled_deviation(const SqlglotNode& covariance) {
  const auto number = [](std::string_view text) {
    return sqltree::literal_number(std::string(text));
  };
  SqlglotNode scaled = covariance->copy();
  for (const auto& node : scaled->walk())
    if (node->is(Kind::CovarPop) || node->is(Kind::CovarSamp)) {
      for (const char* side : {"this", "expression"})
        node->set(side, sqltree::make(Kind::Mul, {{"this", sqltree::paren(node->node(side), false)},
                                                  {"expression", number(kDispersionScale)}}));
      break;
    }
  const SqlglotNode finite = sqltree::make(
      Kind::Between,
      {{"this", covariance->copy()}, {"low", number("0")}, {"high", number(kLargestDouble)}});
  const SqlglotNode rescaled = sqltree::make(
      Kind::Mul, {{"this", sqltree::make(Kind::Sqrt,
                                         {{"this", sqltree::make(Kind::Abs, {{"this", scaled}})}})},
                  {"expression", number(kDispersionUnscale)}});
  return sqltree::case_()
      ->when(finite, sqltree::make(Kind::Sqrt, {{"this", covariance}}))
      ->else_(rescaled);
}

SqlglotNode wide_decimal_mean(const SqlglotNode& value, std::int64_t scale,
                              const std::function<SqlglotNode(SqlglotNode)>& sum,
                              const std::function<SqlglotNode()>& count) {
  // The text of each part is read as DuckDB's, which writes them as every back end reads them.
  const auto tree = [](const std::string& text) {
    return _sqlg_parse_expression(text, "duckdb", "WIDE-DECIMAL-MEAN-PARSE",
                                  "The mean of a wide DECIMAL does not parse.");
  };
  const WideDecimalLiterals literals = wide_decimal_literals(scale);
  const auto part = [&](const std::string& text) {
    return _sqlg_replace_column(tree(text), "_TV_V", value);
  };
  SqlglotNode mean = tree(wide_decimal_mean_text("_TV_STEPS", "_TV_RESTS", "_TV_COUNT", literals));
  mean = _sqlg_replace_column(mean, "_TV_STEPS", sum(part(wide_decimal_steps("_TV_V", literals))));
  mean = _sqlg_replace_column(mean, "_TV_RESTS", sum(part(wide_decimal_rest("_TV_V", literals))));
  return _sqlg_replace_column(mean, "_TV_COUNT", count());
}

namespace {

std::string upper(std::string text) {
  for (char& c : text)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string literal_text(const ExprPtr& expr) {
  const value::Value v = expr->get_value();
  return v.is_str() ? v.as_str() : v.str();
}

bool literal_true(const SqlgBuild& b, std::string_view param) {
  const ExprPtr flag = b.p(param);
  return b.ne(flag) && flag->get_value().truthy();
}

// "<function>() is only available on DuckDB, Trino, and DataFusion; got <LANGUAGE> when defining
// <label>."
[[noreturn]] void raise_dialect(const SqlgBuild& b, std::string code, std::string_view function) {
  b.raise_user_exception(std::move(code),
                         std::string(function) +
                             "() is only available on DuckDB, Trino, and DataFusion; got " +
                             std::string(shared::member_name(b.ctx->base_language)) +
                             " when defining " + b.defining_feature_label() + ".");
}

SqlglotNode ordered_arg(const SqlglotNode& arg, NodeList terms) {
  return sqltree::make(Kind::Order, {{"this", arg}, {"expressions", std::move(terms)}});
}

} // namespace

ExprPtr _sqlg_agg_where(const SqlgBuild& b) {
  ExprPtr where = b.p("where");
  return where && b.ne(where) ? where : nullptr;
}

SqlglotNode _sqlg_agg_filter(const SqlglotNode& call, const SqlgBuild& b, const ExprPtr& where) {
  if (!where)
    return call;
  return sqltree::make(
      Kind::Filter,
      {{"this", call}, {"expression", sqltree::make(Kind::Where, {{"this", b.recurse(where)}})}});
}

NodeList _sqlg_order_by_terms(const SqlgBuild& b, bool skip_constant_keys) {
  const auto exprs = b.inner_exprs(b.p("order_by"));
  const auto directions = b.inner_exprs(b.p("order_by_asc_desc"));
  const auto nulls = b.inner_exprs(b.p("order_by_nulls"));
  NodeList terms;
  if (!exprs)
    return terms;
  for (std::size_t i = 0; i < exprs->size(); ++i) {
    if (skip_constant_keys && (*exprs)[i] && (*exprs)[i]->is_literal())
      continue;
    bool desc = false;
    if (directions && i < directions->size() && b.ne((*directions)[i]))
      desc = upper(literal_text((*directions)[i])) == "DESC";
    bool nulls_first = false;
    if (nulls && i < nulls->size() && b.ne((*nulls)[i]))
      nulls_first = upper(literal_text((*nulls)[i])) == "FIRST";
    terms.push_back(sqltree::make(
        Kind::Ordered,
        {{"this", b.recurse((*exprs)[i])}, {"desc", desc}, {"nulls_first", nulls_first}}));
  }
  return terms;
}

NodeList _sqlg_agg_arg_exprs(const SqlgBuild& b, std::string_view base_function) {
  NodeList args;
  auto count = [&] {
    if (b.ne(b.p("num_values")))
      args.push_back(lower(b, "num_values"));
  };
  if (base_function == "MIN" || base_function == "MAX") {
    args.push_back(lower(b, "expr"));
    count();
  } else if (base_function == "MIN_BY" || base_function == "MAX_BY") {
    args.push_back(lower(b, "expr"));
    args.push_back(lower(b, "expr_min_max"));
    count();
  } else if (find_kind(_SQLG_TWO_ARG_AGG(), base_function)) {
    args.push_back(lower(b, "expr_y"));
    args.push_back(lower(b, "expr_x"));
  } else {
    args.push_back(lower(b, "expr"));
  }
  return args;
}

SqlglotNode _sqlg_count_if_condition(const SqlgBuild& b, const SqlglotNode& condition) {
  // DuckDB's COUNT_IF skips a NULL condition as SUM skips a NULL value: rows whose conditions are
  // all NULL counted NULL, not 0.
  if (b.ctx->base_language != LanguageEnum::DUCKDB)
    return condition;
  return sqltree::make(Kind::Coalesce,
                       {{"this", condition}, {"expressions", NodeList{sqltree::false_()}}});
}

SqlglotNode _sqlg_agg_node(std::string_view base_function, const NodeList& args) {
  if (base_function == "MIN" || base_function == "MAX") {
    const Kind kind = base_function == "MIN" ? Kind::Min : Kind::Max;
    if (args.size() == 1)
      return sqltree::make(kind, {{"this", args[0]}});
    return sqltree::make(
        kind, {{"this", args[0]}, {"expressions", NodeList(args.begin() + 1, args.end())}});
  }
  if (base_function == "MIN_BY" || base_function == "MAX_BY") {
    const Kind kind = base_function == "MIN_BY" ? Kind::ArgMin : Kind::ArgMax;
    // The value of the row of the extreme key, also when it is NULL (DuckDB's ARG_MAX would pass
    // over that row to the next key); the counted form leaves the NULL values out.
    if (args.size() <= 2)
      return sqltree::make(
          kind, {{"this", args[0]}, {"expression", args[1]}, {"keep_null_values", true}});
    return sqltree::make(kind, {{"this", args[0]}, {"expression", args[1]}, {"count", args[2]}});
  }
  if (auto kind = find_kind(_SQLG_TWO_ARG_AGG(), base_function))
    return sqltree::make(*kind, {{"this", args[0]}, {"expression", args[1]}});
  if (auto kind = find_kind(_SQLG_SINGLE_ARG_AGG(), base_function))
    return sqltree::make(*kind, {{"this", args[0]}});
  if (base_function == "PRODUCT")
    return sqlg::sqlg_func("product", args);
  if (auto kind = find_kind(_SQLG_DUCKDB_OR_TRINO_AGG(), base_function))
    return sqltree::make(*kind, {{"this", args[0]}});
  throw shared::ApplicationException("AGGREGATE-FN-NOT-IMPLEMENTED",
                                     "SQL emission has no aggregate builder for base function '" +
                                         std::string(base_function) + "'.");
}

// --- BigQuery ---------------------------------------------------------------------------------

// The aggregates BigQuery spells its own way, their values guarded by the FILTER condition: the
// counted MIN, MAX, MIN_BY and MAX_BY are ordered arrays of the values (NULLs left out, as an
// array there holds none), the average of dates and timestamps is taken over their day and
// microsecond numbers, and ANY_VALUE passes over the NULL values. Null for the others, which the
// dialect writes.
namespace {

SqlglotNode _sqlg_bigquery_agg(const SqlgBuild& b, std::string_view base_function, NodeList args,
                               const ExprPtr& where) {
  const bool min_max = base_function == "MIN" || base_function == "MAX";
  const bool by = base_function == "MIN_BY" || base_function == "MAX_BY";
  const bool average = base_function == "AVG";
  const bool sum = base_function == "SUM";
  const bool any_value = base_function == "ANY_VALUE";
  if (!min_max && !by && !average && !sum && !any_value)
    return nullptr;
  const std::string type_text = upper(b.type_for()->sql("bigquery"));
  const bool date = average && type_text == "DATE";
  const bool timestamp = average && type_text.starts_with("TIMESTAMP");
  const auto value_type = b.gto(b.p(by ? "expr_min_max" : "expr"));
  const bool float_average = average && value_type && value_type->is_xxxfloat();
  const bool decimal_average = average && value_type && value_type->is_decimal();
  if (average && !date && !timestamp && !float_average && !decimal_average)
    return nullptr;
  const bool float_sum = sum && value_type && value_type->is_double();
  if (sum && !float_sum)
    return nullptr;
  if (any_value && !value_type)
    return nullptr;
  const std::size_t values = by ? 2 : 1;
  if (where)
    for (std::size_t i = 0; i < values && i < args.size(); ++i)
      args[i] = guard_value(b.recurse(where), args[i]);
  if (date || timestamp)
    return _sqlg_bigquery_nodes(
        bigquery_form(date ? kBigQueryDayMean : kBigQueryMicrosMean,
                      "AVG(" + std::string(date ? kBigQueryDayNumber : kBigQueryMicrosNumber) +
                          ")"),
        {args[0]});
  if (float_average)
    return _sqlg_bigquery_nodes(kBigQueryFloatAvg, {args[0]});
  if (decimal_average)
    return _sqlg_bigquery_nodes(kBigQueryDecimalAvg, {args[0]});
  if (float_sum)
    return _sqlg_bigquery_nodes(kBigQueryFloatSum, {args[0]});
  if (any_value)
    return _sqlg_bigquery_nodes(value_type->is_array() ? kBigQueryArrayAnyValue : kBigQueryAnyValue,
                                {args[0]});
  const bool least = base_function == "MIN" || base_function == "MIN_BY";
  const std::string order = least ? (by ? " ASC NULLS LAST" : " ASC") : " DESC";
  // The counted ones sort a float NaN as above every number, as DuckDB does.
  const bool floating = (min_max || by) && value_type && value_type->is_xxxfloat();
  // The counted MIN_BY and MAX_BY pass over the rows of a NULL key, which the array would order
  // last.
  if (args.size() > values)
    return _sqlg_bigquery_nodes(
        "ARRAY_AGG(" + std::string(by ? "IF(_TV_P2 IS NULL, NULL, _TV_P1)" : "_TV_P1") +
            " IGNORE NULLS ORDER BY " +
            std::string(floating ? std::string(by ? "IS_NAN(_TV_P2)" : "IS_NAN(_TV_P1)") +
                                       (least ? " ASC" : " DESC") + ", "
                                 : "") +
            std::string(by ? "_TV_P2" : "_TV_P1") + order + " LIMIT " + (by ? "_TV_P3" : "_TV_P2") +
            ")",
        args);
  if (by && floating)
    return _sqlg_bigquery_nodes(least ? kBigQueryFloatMinBy : kBigQueryFloatMaxBy, args);
  if (by)
    return _sqlg_bigquery_nodes(
        std::string("ANY_VALUE(_TV_P1 HAVING ") + (least ? "MIN" : "MAX") + " _TV_P2)", args);
  if (least && floating && min_max)
    return _sqlg_bigquery_nodes(kBigQueryFloatMin, {args[0]});
  return nullptr;
}

} // namespace

// --- The builder of the ordinary aggregates ---------------------------------------------------

sqlg::SqlgBuilderFn _make_aggregation_sqlglot_builder(std::string_view function) {
  const std::string base_function = strip_leading_agg_or_wf_prefix(function);
  return [base_function](const SqlgBuild& b) -> SqlglotNode {
    const LanguageEnum language = b.ctx->base_language;
    const ExprPtr where = _sqlg_agg_where(b);
    const bool is_datafusion = language == LanguageEnum::DATAFUSION;
    if (find_kind(_SQLG_DUCKDB_OR_TRINO_AGG(), base_function) && language != LanguageEnum::DUCKDB &&
        language != LanguageEnum::TRINO && !is_datafusion)
      raise_dialect(b, "AGGREGATE-NOT-SUPPORTED-DIALECT", base_function);
    if (base_function == "COUNT")
      return _sqlg_count(b, where, is_datafusion);
    if (base_function == "APPROX_DISTINCT")
      return _sqlg_approx_distinct(b, where, is_datafusion);
    if (base_function == "PRODUCT")
      return _sqlg_product(b, where);
    if (base_function == "MEDIAN" && language == LanguageEnum::TRINO)
      return _sqlg_median_trino(b, where);

    if (base_function == "MIN" || base_function == "MAX" || base_function == "MIN_BY" ||
        base_function == "MAX_BY")
      check_counted(b, base_function, b.p("num_values"));
    NodeList args = _sqlg_agg_arg_exprs(b, base_function);
    if (base_function == "MEDIAN") {
      const std::optional<std::string> decimal = median_decimal_type(b.gto(b.p("expr")));
      args[0] = sqltree::cast(args[0], built_type(decimal.value_or("DOUBLE")), false);
      if (decimal)
        return cast_to_feature(
            _sqlg_nearest_double(_sqlg_agg_filter(_sqlg_agg_node(base_function, args), b, where)),
            b);
    }
    if (base_function == "COUNT_IF") {
      args[0] = _sqlg_count_if_condition(b, args[0]);
      if (language == LanguageEnum::DUCKDB)
        // No row (an empty input, a FILTER that keeps no row of the group) counts 0, not DuckDB's
        // NULL.
        return cast_to_feature(
            sqltree::make(
                Kind::Coalesce,
                {{"this", _sqlg_agg_filter(_sqlg_agg_node(base_function, args), b, where)},
                 {"expressions", NodeList{sqltree::literal_number(std::int64_t{0})}}}),
            b);
      if (where && language == LanguageEnum::BIGQUERY)
        // COUNTIF of the guarded condition: a group whose FILTER keeps no row counts 0.
        return cast_to_feature(
            _sqlg_agg_node(base_function, {guard_value(b.recurse(where), args[0])}), b);
      if (is_datafusion) {
        // The runtime has no COUNT_IF, and a sum of flags is NULL over no row at all (an empty
        // input): the true conditions are counted, as the template writes them.
        const SqlglotNode condition = where ? guard_value(b.recurse(where), args[0]) : args[0];
        return cast_to_feature(
            sqltree::make(
                Kind::Count,
                {{"this", guard_value(condition, sqltree::literal_number(std::int64_t{1}))}}),
            b);
      }
    }
    if (language == LanguageEnum::TRINO &&
        (base_function == "COVAR_POP" || base_function == "COVAR_SAMP"))
      for (auto& arg : args)
        arg = sqltree::cast(arg, built_type("DOUBLE"), false);
    if (is_datafusion && base_function == "AVG") {
      const std::string type_text = upper(b.type_for()->sql("postgres"));
      if (type_text.find("DATE") != std::string::npos ||
          type_text.find("TIMESTAMP") != std::string::npos) {
        SqlglotNode value = args[0];
        if (where)
          value = guard_value(b.recurse(where), value);
        SqlglotNode average =
            sqltree::make(Kind::Avg, {{"this", sqltree::cast(value, built_type("BIGINT"), false)}});
        return cast_to_feature(sqltree::cast(average, built_type("BIGINT"), false), b);
      }
    }
    if (language == LanguageEnum::DUCKDB)
      if (const auto covariance = duckdb_float_dispersion(base_function))
        if (const auto type = b.gto(b.p("expr")); type && type->is_xxxfloat()) {
          // DuckDB refuses a variance of floats that is not finite where it is NaN; the
          // covariance of the values with themselves is the same number and NaN there (negative,
          // the variance infinite, where the sum of squares overflows).
          SqlglotNode call = _sqlg_agg_filter(
              sqltree::make(*covariance == "COVAR_POP" ? Kind::CovarPop : Kind::CovarSamp,
                            {{"this", args[0]}, {"expression", args[0]->copy()}}),
              b, where);
          return cast_to_feature(base_function.starts_with("STDDEV")
                                     ? scaled_deviation(call)
                                     : sqltree::make(Kind::Abs, {{"this", call}}),
                                 b);
        }
    // Trino averages no dates or timestamps: their day numbers or milliseconds are averaged and
    // the mean taken back.
    if (language == LanguageEnum::TRINO && base_function == "AVG")
      if (const auto type = b.gto(b.p("expr")); type && (type->is_date() || type->is_timestamp())) {
        const bool date = type->is_date();
        const SqlglotNode number = _sqlg_form_nodes(
            date ? kTrinoDayNumber : kTrinoMillisNumber, "trino", "TRINO-FORM-PARSE",
            "A Trino form of the catalogue does not parse.", {args[0]});
        const SqlglotNode mean =
            _sqlg_agg_filter(sqltree::make(Kind::Avg, {{"this", number}}), b, where);
        return cast_to_feature(
            _sqlg_form_nodes(date ? kTrinoDayMean : kTrinoMillisMean, "trino", "TRINO-FORM-PARSE",
                             "A Trino form of the catalogue does not parse.", {mean}),
            b);
      }
    // Trino's average of a DECIMAL keeps the values' scale, the serving back end's four decimals
    // more: the mean rounded before the DOUBLE it is read as. The exact sum divided by the count
    // is the mean as a DOUBLE, NULL where no value is averaged (whose sum is NULL).
    if ((language == LanguageEnum::TRINO || is_datafusion) && base_function == "AVG")
      if (const auto type = b.gto(b.p("expr")); type && type->is_decimal()) {
        SqlglotNode value = args[0];
        const ExprPtr clause = is_datafusion ? nullptr : where;
        if (is_datafusion && where)
          value = guard_value(b.recurse(where), value);
        // The exact sum of `part` over the count of the values, as a DOUBLE.
        const auto mean = [&](SqlglotNode part) {
          SqlglotNode sum = _sqlg_agg_filter(sqltree::make(Kind::Sum, {{"this", part}}), b, clause);
          SqlglotNode count =
              _sqlg_agg_filter(sqltree::make(Kind::Count, {{"this", value->copy()}}), b, clause);
          return sqltree::make(
              Kind::Div,
              {{"this", sqltree::cast(sum, built_type("DOUBLE"), false)}, {"expression", count}});
        };
        // A sum of wide DECIMALs can overflow though their mean exists.
        if (const auto scale = wide_decimal_scale(type))
          return cast_to_feature(
              wide_decimal_mean(
                  value, *scale,
                  [&](SqlglotNode part) {
                    return _sqlg_agg_filter(sqltree::make(Kind::Sum, {{"this", part}}), b, clause);
                  },
                  [&] {
                    return _sqlg_agg_filter(sqltree::make(Kind::Count, {{"this", value->copy()}}),
                                            b, clause);
                  }),
              b);
        return cast_to_feature(mean(value->copy()), b);
      }
    // DuckDB's average of a wide DECIMAL overflows its 128-bit sum of unscaled values: it is taken
    // in two parts that cannot.
    if (language == LanguageEnum::DUCKDB && base_function == "AVG")
      if (const auto scale = wide_decimal_scale(b.gto(b.p("expr"))))
        return cast_to_feature(
            wide_decimal_mean(
                args[0], *scale,
                [&](SqlglotNode part) {
                  return _sqlg_agg_filter(sqltree::make(Kind::Sum, {{"this", part}}), b, where);
                },
                [&] {
                  return _sqlg_agg_filter(sqltree::make(Kind::Count, {{"this", args[0]->copy()}}),
                                          b, where);
                }),
            b);
    // DuckDB checks a sum of DECIMALs against its 128-bit integer only; its DECIMAL addition
    // checks the width, so adding a zero of the result type stops a total past it.
    if (language == LanguageEnum::DUCKDB && base_function == "SUM")
      if (const auto type = b.gto(b.p("expr")); type && type->is_decimal())
        return cast_to_feature(
            sqltree::make(
                Kind::Add,
                {{"this", _sqlg_agg_filter(_sqlg_agg_node(base_function, args), b, where)},
                 {"expression", cast_to_feature(sqltree::literal_number(std::int64_t{0}), b)}}),
            b);
    if (is_datafusion && base_function == "SUM")
      if (const auto type = b.gto(b.p("expr")); type && type->is_xxxint()) {
        const datamodel::TypePtr sum_type = b.gto(value::Value(b.identifier));
        if (sum_type && sum_type->is_xxxint()) {
          if (where)
            args[0] = guard_value(b.recurse(where), args[0]);
          return cast_to_feature(
              _sqlg_replace_column(
                  _sqlg_form_nodes(serving_integer_sum(_integer_bounds_sql(*sum_type), "_TV_STOP"),
                                   "datafusion", "SERVING-FORM-PARSE",
                                   "A serving form of the catalogue does not parse.", {args[0]}),
                  "_TV_STOP",
                  b.stop_text(std::string(_SUM_OUT_OF_RANGE) +
                              sum_type->serialize(LanguageEnum::DUCKDB))),
              b);
        }
      }
    if (is_datafusion)
      return cast_to_feature(_sqlg_datafusion_agg(b, base_function, std::move(args), where), b);
    if (language == LanguageEnum::BIGQUERY)
      if (SqlglotNode call = _sqlg_bigquery_agg(b, base_function, args, where))
        return cast_to_feature(call, b);
    return cast_to_feature(_sqlg_agg_filter(_sqlg_agg_node(base_function, args), b, where), b);
  };
}

// --- DataFusion -------------------------------------------------------------------------------

SqlglotNode _sqlg_datafusion_agg(const SqlgBuild& b, std::string_view base_function, NodeList args,
                                 const ExprPtr& where) {
  if (base_function == "MAX_BY" || base_function == "MIN_BY") {
    SqlglotNode value = args[0];
    SqlglotNode key = args[1];
    SqlglotNode count = args.size() > 2 ? args[2] : nullptr;
    if (where) {
      const SqlglotNode condition = b.recurse(where);
      value = guard_value(condition, value);
      key = guard_value(condition->copy(), key);
    }
    return _sqlg_datafusion_min_max_by(base_function, value, key, count);
  }
  const bool min_max = base_function == "MIN" || base_function == "MAX";
  if (where)
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (min_max && i > 0)
        break;
      args[i] = guard_value(b.recurse(where), args[i]);
    }
  if (min_max && args.size() >= 2)
    return _sqlg_datafusion_topk(base_function, args[0], args[1]);
  // The runtime's first value, which stands for ANY_VALUE, takes a row's NULL as any value: the
  // rows whose value is there are its rows, so that a group is NULL only where every value is.
  if (base_function == "ANY_VALUE" && args.size() == 1)
    return sqltree::make(
        Kind::Filter,
        {{"this", _sqlg_agg_node(base_function, args)},
         {"expression",
          sqltree::make(Kind::Where,
                        {{"this", sqltree::not_(sqltree::is_null(args[0]->copy()), false)}})}});
  return _sqlg_agg_node(base_function, args);
}

SqlglotNode _sqlg_datafusion_topk(std::string_view base_function, const SqlglotNode& expr,
                                  const SqlglotNode& num_values) {
  const std::string_view direction = base_function == "MAX" ? "DESC" : "ASC";
  // The runtime's ARRAY_AGG keeps NULLs, which the slice would return where fewer values than
  // asked for are there, and a group of NULLs as [NULL]: only the values are gathered.
  SqlglotNode values = sqltree::make(
      Kind::Filter,
      {{"this", sqltree::make(Kind::ArrayAgg, {{"this", expr}})},
       {"expression",
        sqltree::make(Kind::Where,
                      {{"this", sqltree::not_(sqltree::is_null(expr->copy()), false)}})}});
  SqlglotNode sorted = sqltree::anonymous("array_sort", {values, sqltree::literal_string(direction),
                                                         sqltree::literal_string("NULLS LAST")});
  return sqlg::sqlg_func("array_slice",
                         {sorted, sqltree::literal_number(std::int64_t{1}), num_values});
}

SqlglotNode _sqlg_datafusion_min_max_by(std::string_view base_function, const SqlglotNode& expr,
                                        const SqlglotNode& order_key,
                                        const SqlglotNode& num_values) {
  SqlglotNode term = sqltree::make(
      Kind::Ordered,
      {{"this", order_key}, {"desc", base_function == "MAX_BY"}, {"nulls_first", false}});
  SqlglotNode ordered = ordered_arg(expr, {term});
  // A row whose key is NULL is passed over: a group of NULL keys alone has no value (the ordered
  // first value would take that of such a row).
  if (!num_values)
    return sqltree::make(
        Kind::Filter,
        {{"this", sqltree::make(Kind::FirstValue, {{"this", ordered}})},
         {"expression",
          sqltree::make(Kind::Where,
                        {{"this", sqltree::not_(sqltree::is_null(order_key->copy()), false)}})}});
  // The counted form passes over a row whose key is NULL and leaves the NULL values out, which the
  // runtime's ARRAY_AGG would keep.
  SqlglotNode there = sqltree::make(
      Kind::And, {{"this", sqltree::not_(sqltree::is_null(expr->copy()), false)},
                  {"expression", sqltree::not_(sqltree::is_null(order_key->copy()), false)}});
  SqlglotNode values =
      sqltree::make(Kind::Filter, {{"this", sqltree::make(Kind::ArrayAgg, {{"this", ordered}})},
                                   {"expression", sqltree::make(Kind::Where, {{"this", there}})}});
  return sqlg::sqlg_func("array_slice",
                         {values, sqltree::literal_number(std::int64_t{1}), num_values});
}

// --- COUNT and APPROX_DISTINCT ----------------------------------------------------------------

SqlglotNode _sqlg_count(const SqlgBuild& b, const ExprPtr& where, bool is_datafusion) {
  const bool has_expr = b.ne(b.p("expr"));
  const bool distinct = literal_true(b, "is_distinct");
  SqlglotNode counted = has_expr ? lower(b, "expr") : sqltree::star();
  if (const auto type = has_expr ? b.gto(b.p("expr")) : nullptr;
      distinct && b.ctx->base_language == LanguageEnum::BIGQUERY && type && type->is_row())
    counted = sqlg::sqlg_func(
        "NULLIF", {sqlg::sqlg_func("TO_JSON_STRING", {counted}), sqltree::literal_string("null")});
  auto wrap_distinct = [&] {
    if (distinct)
      counted = sqltree::make(Kind::Distinct, {{"expressions", NodeList{counted}}});
  };
  if (is_datafusion) {
    if (where) {
      if (!has_expr)
        counted = sqltree::literal_number(std::int64_t{1});
      counted = guard_value(b.recurse(where), counted);
    }
    wrap_distinct();
    return cast_to_feature(sqltree::make(Kind::Count, {{"this", counted}}), b);
  }
  wrap_distinct();
  return cast_to_feature(
      _sqlg_agg_filter(sqltree::make(Kind::Count, {{"this", counted}}), b, where), b);
}

SqlglotNode _sqlg_approx_distinct(const SqlgBuild& b, const ExprPtr& where, bool is_datafusion) {
  SqlglotNode counted = lower(b, "expr");
  SqlglotNode precision = b.ne(b.p("precision")) ? lower(b, "precision") : nullptr;
  if (is_datafusion && where)
    counted = guard_value(b.recurse(where), counted);
  std::vector<sqltree::Node::ArgEntry> entries = {{"this", counted}};
  if (precision)
    entries.push_back({"accuracy", precision});
  SqlglotNode node = sqltree::make(Kind::ApproxDistinct, std::move(entries));
  if (is_datafusion)
    return cast_to_feature(node, b);
  return cast_to_feature(_sqlg_agg_filter(node, b, where), b);
}

// --- PRODUCT and MEDIAN -----------------------------------------------------------------------

// DuckDB's product multiplies DOUBLEs, which lose the last digits of a BIGINT past 2^53 and stop
// at a product that a BIGINT still holds: integers are multiplied as HUGEINTs from the list of
// the group's values. A zero among them makes the product 0 before any multiplication can
// overflow; otherwise each partial product is no larger than the whole one, so an overflow
// there is the whole product's. No value (an empty group, NULLs only) gives NULL. A partial
// product is checked against the product's type as it is made: two factors of that type
// multiply within a HUGEINT, so the stop names the feature before any cast or HUGEINT overflow
// would report it in the database's words.
std::string _duckdb_integer_product(std::string_view values, std::string_view bounds,
                                    std::string_view stop) {
  return "list_transform([list_filter(" + std::string(values) +
         ", _tv_lp_e -> _tv_lp_e IS NOT NULL)], _tv_lp_l -> CASE WHEN len(_tv_lp_l) = 0 THEN NULL "
         "WHEN list_contains(_tv_lp_l, 0) THEN 0 ELSE list_reduce(_tv_lp_l, (_tv_lp_x, _tv_lp_y) "
         "-> list_transform([_tv_lp_x * _tv_lp_y], _tv_lp_p -> CASE WHEN _tv_lp_p BETWEEN " +
         std::string(bounds) + " THEN _tv_lp_p ELSE error(" + std::string(stop) +
         ") END)[1]) END)[1]";
}

std::string _trino_integer_product(std::string_view bounds, std::string_view stop) {
  return "TRANSFORM(ARRAY[FILTER(_TV_P1, _tv_lp_e -> _tv_lp_e IS NOT NULL)], _tv_lp_l -> CASE "
         "WHEN CARDINALITY(_tv_lp_l) = 0 THEN NULL WHEN CONTAINS(_tv_lp_l, 0) THEN 0 ELSE "
         "REDUCE(_tv_lp_l, CAST(1 AS DECIMAL(38, 0)), (_tv_lp_s, _tv_lp_x) -> "
         "TRANSFORM(ARRAY[_tv_lp_s * _tv_lp_x], _tv_lp_p -> IF(_tv_lp_p BETWEEN " +
         std::string(bounds) + ", _tv_lp_p, CAST(fail(" + std::string(stop) +
         ") AS DECIMAL(38, 0))))[1], _tv_lp_s -> _tv_lp_s) END)[1]";
}

std::string _integer_bounds_sql(const datamodel::Type& type) {
  if (type.is_tinyint())
    return "-128 AND 127";
  if (type.is_smallint())
    return "-32768 AND 32767";
  if (type.is_int())
    return "-2147483648 AND 2147483647";
  return "-9223372036854775808 AND 9223372036854775807";
}

namespace {

// The stop of a product that leaves its type, the type in DuckDB's words; its code lets a
// client place it at the call.
constexpr std::string_view kProductOutOfRange =
    "PRODUCT-OUT-OF-RANGE: PRODUCT() result is out of range for ";

// The stop `message` followed by the defining feature's type, on the template emitter.
std::string out_of_range_stop_template(std::string_view message) {
  return "{{ stop_text('" + std::string(message) +
         "' ~ gto(identifier).serialize(language=LanguageEnum.DUCKDB), identifier, "
         "local_features) }}";
}
std::string product_stop_template() {
  return out_of_range_stop_template(kProductOutOfRange);
}

} // namespace

std::string _serving_checked_integer(std::string_view value, std::string_view bounds,
                                     std::string_view stop) {
  const std::string v(value);
  return "CASE WHEN " + v + " NOT BETWEEN " + std::string(bounds) + " THEN CAST(CASE WHEN " + v +
         " IS NULL THEN NULL ELSE " + std::string(stop) + " END AS BIGINT) ELSE " + v + " END";
}

namespace {

// The dialect, the code and the message of a catalogue form of `language` that does not parse.
struct FormDialect {
  const char* dialect;
  const char* code;
  const char* message;
};

FormDialect form_dialect(LanguageEnum language) {
  if (language == LanguageEnum::TRINO)
    return {"trino", "TRINO-FORM-PARSE", "A Trino form of the catalogue does not parse."};
  if (language == LanguageEnum::BIGQUERY)
    return {"bigquery", "BIGQUERY-FORM-PARSE", "A BigQuery form of the catalogue does not parse."};
  if (language == LanguageEnum::DATAFUSION)
    return {"datafusion", "SERVING-FORM-PARSE", "A serving form of the catalogue does not parse."};
  return {"duckdb", "DUCKDB-FORM-PARSE", "A DuckDB form of the catalogue does not parse."};
}

} // namespace

std::string _wide_integer_type(LanguageEnum language) {
  if (language == LanguageEnum::BIGQUERY)
    return "BIGNUMERIC";
  return language == LanguageEnum::TRINO || language == LanguageEnum::DATAFUSION ? "DECIMAL(38, 0)"
                                                                                 : "HUGEINT";
}

SqlglotNode _sqlg_wide_integer(const SqlgBuild& b, SqlglotNode value) {
  const LanguageEnum language = b.ctx->base_language;
  return sqltree::cast(std::move(value), _wide_integer_type(language),
                       form_dialect(language).dialect, false);
}

std::string _out_of_range_stop_template(std::string_view message) {
  return out_of_range_stop_template(message);
}

std::string _checked_integer_template(LanguageEnum language, std::string_view value,
                                      std::string_view message) {
  if (language != LanguageEnum::DATAFUSION)
    throw shared::ApplicationException("CHECKED-INTEGER-LANGUAGE",
                                       "An integer is checked only where the runtime wraps it.");
  return _serving_checked_integer(value, _INTEGER_BOUNDS_TEMPLATE,
                                  out_of_range_stop_template(message));
}

SqlglotNode _sqlg_checked_integer(const SqlgBuild& b, SqlglotNode value, std::string_view message) {
  const datamodel::TypePtr type = b.gto(value::Value(b.identifier));
  if (!type || !type->is_xxxint())
    throw shared::ApplicationException("CHECKED-INTEGER-TYPE",
                                       "A checked integer is not typed as an integer.");
  const LanguageEnum language = b.ctx->base_language;
  if (language != LanguageEnum::DATAFUSION)
    throw shared::ApplicationException("CHECKED-INTEGER-LANGUAGE",
                                       "An integer is checked only where the runtime wraps it.");
  const std::string text =
      _serving_checked_integer("_TV_P1", _integer_bounds_sql(*type), "_TV_STOP");
  const FormDialect form = form_dialect(language);
  return _sqlg_replace_column(
      _sqlg_form_nodes(text, form.dialect, form.code, form.message, {std::move(value)}), "_TV_STOP",
      b.stop_text(std::string(message) + type->serialize(LanguageEnum::DUCKDB)));
}

std::string _duckdb_integer_product_template(std::string_view values) {
  return _duckdb_integer_product(values, _INTEGER_BOUNDS_TEMPLATE, product_stop_template());
}

std::string _trino_integer_product_template(std::string_view values) {
  return placeholders(_trino_integer_product(_INTEGER_BOUNDS_TEMPLATE, product_stop_template()),
                      std::string(values));
}

namespace {

// The type of the product being built, which its bounds and its stop name.
datamodel::TypePtr product_type(const SqlgBuild& b) {
  const datamodel::TypePtr type = b.gto(value::Value(b.identifier));
  if (!type)
    throw shared::ApplicationException("PRODUCT-TYPE-UNKNOWN",
                                       "An integer product has no inferred type.");
  return type;
}

} // namespace

SqlglotNode _sqlg_trino_integer_product(const SqlgBuild& b, SqlglotNode values) {
  const datamodel::TypePtr type = product_type(b);
  return _sqlg_replace_column(
      _sqlg_form_nodes(_trino_integer_product(_integer_bounds_sql(*type), "_TV_STOP"), "trino",
                       "TRINO-FORM-PARSE", "A Trino form of the catalogue does not parse.",
                       {std::move(values)}),
      "_TV_STOP",
      b.stop_text(std::string(kProductOutOfRange) + type->serialize(LanguageEnum::DUCKDB)));
}

SqlglotNode _sqlg_duckdb_integer_product(const SqlgBuild& b, SqlglotNode values) {
  const datamodel::TypePtr type = product_type(b);
  return _sqlg_replace_column(
      _sqlg_form_nodes(_duckdb_integer_product("_TV_P1", _integer_bounds_sql(*type), "_TV_STOP"),
                       "duckdb", "DUCKDB-FORM-PARSE",
                       "A DuckDB form of the catalogue does not parse.", {std::move(values)}),
      "_TV_STOP",
      b.stop_text(std::string(kProductOutOfRange) + type->serialize(LanguageEnum::DUCKDB)));
}

SqlglotNode _sqlg_product(const SqlgBuild& b, const ExprPtr& where) {
  SqlglotNode x = lower(b, "expr");
  const LanguageEnum language = b.ctx->base_language;
  if (language == LanguageEnum::DUCKDB && b.gto(b.p("expr")) && b.gto(b.p("expr"))->is_xxxint())
    return cast_to_feature(
        _sqlg_duckdb_integer_product(
            b, _sqlg_agg_filter(sqlg::sqlg_func("list", {sqltree::cast(x, "HUGEINT", "duckdb")}), b,
                                where)),
        b);
  if (language == LanguageEnum::DUCKDB)
    return cast_to_feature(_sqlg_agg_filter(sqlg::sqlg_func("product", {x}), b, where), b);
  if (language == LanguageEnum::DATAFUSION) {
    // The runtime has no product, no fold and no lambda: the product is the exponential of the
    // summed logarithms of the nonzero magnitudes, negative for an odd number of negative values,
    // times 0 when a zero is among the values, so that a zero gives 0 of the product's sign and
    // NaN beside an infinity or a NaN, as a multiplication does. Values that are all zeros have
    // no logarithm but a product of 0; no value gives NULL. That is a DOUBLE's product only:
    // integers would lose their digits past 2^53 and decimals come back as 5.999999 for 6, so
    // those are refused.
    if (const auto type = b.gto(b.p("expr")); type && (type->is_xxxint() || type->is_decimal()))
      b.raise_user_exception("PRODUCT-NOT-SUPPORTED-DIALECT", std::string(kServingExactProduct) +
                                                                  " when defining " +
                                                                  b.defining_feature_label() + ".");
    if (where)
      x = guard_value(b.recurse(where), x);
    const auto n = [](std::int64_t v) { return sqltree::literal_number(v); };
    const auto flag = [&](SqlglotNode condition) {
      return sqltree::case_()->when(condition, n(1), false)->else_(n(0), false);
    };
    const auto has_zero = [&] {
      return sqltree::make(Kind::Max, {{"this", flag(sqltree::eq(x->copy(), n(0)))}});
    };
    SqlglotNode negatives = sqltree::make(
        Kind::Sum,
        {{"this", flag(sqltree::make(Kind::LT, {{"this", x->copy()}, {"expression", n(0)}}))}});
    SqlglotNode sign = sqltree::paren(sqltree::make(
        Kind::Sub,
        {{"this", n(1)},
         {"expression",
          sqltree::make(Kind::Mul, {{"this", n(2)},
                                    {"expression", sqltree::paren(sqltree::make(
                                                       Kind::Mod, {{"this", negatives},
                                                                   {"expression", n(2)}}))}})}}));
    SqlglotNode magnitude = sqltree::make(
        Kind::Abs,
        {{"this",
          sqltree::cast(sqltree::make(Kind::Nullif, {{"this", x->copy()}, {"expression", n(0)}}),
                        built_type("DOUBLE"), false)}});
    SqlglotNode logs = sqltree::make(Kind::Sum, {{"this", sqlg::sqlg_func("ln", {magnitude})}});
    // 0 where the only values are zeros, whose logarithms the sum leaves out; NULL where there
    // are none.
    SqlglotNode zeros_only = sqltree::make(
        Kind::Sub,
        {{"this", sqltree::make(Kind::Nullif, {{"this", has_zero()}, {"expression", n(0)}})},
         {"expression", n(1)}});
    SqlglotNode exponent =
        sqltree::make(Kind::Coalesce, {{"this", logs}, {"expressions", NodeList{zeros_only}}});
    SqlglotNode nonzero =
        sqltree::paren(sqltree::make(Kind::Sub, {{"this", n(1)}, {"expression", has_zero()}}));
    SqlglotNode product = sqltree::make(
        Kind::Mul,
        {{"this", sqltree::make(Kind::Mul, {{"this", sign},
                                            {"expression", sqlg::sqlg_func("exp", {exponent})}})},
         {"expression", nonzero}});
    return cast_to_feature(product, b);
  }
  if (language != LanguageEnum::TRINO)
    raise_dialect(b, "PRODUCT-NOT-SUPPORTED-DIALECT", "PRODUCT");
  if (const auto type = b.gto(b.p("expr")); type && type->is_xxxint())
    return cast_to_feature(
        _sqlg_trino_integer_product(
            b, _sqlg_agg_filter(sqltree::make(Kind::ArrayAgg, {{"this", x}}), b, where)),
        b);
  SqlglotNode lambda = sqltree::make(
      Kind::Lambda,
      {{"this", sqltree::make(Kind::Mul, {{"this", sqltree::to_identifier("a")},
                                          {"expression", sqltree::to_identifier("b")}})},
       {"expressions", NodeList{sqltree::to_identifier("a"), sqltree::to_identifier("b")}}});
  SqlglotNode initial = cast_to_feature(sqltree::literal_number(std::int64_t{1}), b);
  SqlglotNode reduce = sqlg::sqlg_func("reduce_agg", {x, initial, lambda->copy(), lambda->copy()});
  return cast_to_feature(_sqlg_agg_filter(reduce, b, where), b);
}

SqlglotNode _sqlg_median_trino(const SqlgBuild& b, const ExprPtr& where) {
  const std::optional<std::string> decimal = median_decimal_type(b.gto(b.p("expr")));
  const SqlglotNode values = _sqlg_agg_filter(
      sqltree::make(Kind::ArrayAgg,
                    {{"this", sqltree::cast(lower(b, "expr"),
                                            built_type(decimal.value_or("DOUBLE")), false)}}),
      b, where);
  return cast_to_feature(_sqlg_trino_exact_median(values, decimal.has_value()), b);
}

SqlglotNode _sqlg_trino_exact_median(const SqlglotNode& values, bool decimal) {
  if (!decimal)
    return _sqlg_form_nodes(kTrinoExactMedian, "trino", "TRINO-FORM-PARSE",
                            "A Trino form of the catalogue does not parse.", {values});
  return _sqlg_nearest_double(
      _sqlg_form_nodes(trino_exact_decimal_median(), "trino", "TRINO-FORM-PARSE",
                       "A Trino form of the catalogue does not parse.", {values}));
}

SqlglotNode _sqlg_nearest_double(const SqlglotNode& exact) {
  return sqltree::cast(sqltree::cast(exact, built_type("VARCHAR"), false), built_type("DOUBLE"),
                       false);
}

// --- Regression -------------------------------------------------------------------------------

bool _sqlg_duckdb_float_pair(const SqlgBuild& b, const ExprPtr& y, const ExprPtr& x) {
  if (b.ctx->base_language != LanguageEnum::DUCKDB)
    return false;
  const auto y_type = b.gto(y);
  const auto x_type = b.gto(x);
  return (y_type && y_type->is_xxxfloat()) || (x_type && x_type->is_xxxfloat());
}

namespace {

SqlglotNode parenthesised(const SqlglotNode& node) {
  return sqltree::make(Kind::Paren, {{"this", node->copy()}});
}

SqlglotNode with_filter(const SqlglotNode& call, const SqlglotNode& condition) {
  if (!condition)
    return call;
  return sqltree::make(
      Kind::Filter,
      {{"this", call}, {"expression", sqltree::make(Kind::Where, {{"this", condition}})}});
}

// `condition` after the FILTER condition, where there is one.
SqlglotNode after_where(const SqlglotNode& where, const SqlglotNode& condition) {
  if (!where)
    return condition;
  return sqltree::make(Kind::And, {{"this", parenthesised(where)}, {"expression", condition}});
}

// The pair times zero: 0 for two finite values, NaN for any other pair, NULL where either is.
SqlglotNode pair_times_zero(const SqlglotNode& y, const SqlglotNode& x) {
  auto times_zero = [](const SqlglotNode& v) {
    return sqltree::make(Kind::Mul, {{"this", parenthesised(v)},
                                     {"expression", sqltree::literal_number(std::int64_t{0})}});
  };
  return sqltree::make(Kind::Add, {{"this", times_zero(y)}, {"expression", times_zero(x)}});
}

} // namespace

SqlglotNode FloatPairs::filtered(const SqlglotNode& call) const {
  return finish(with_filter(call, where ? where->copy() : nullptr));
}

SqlglotNode FloatPairs::finite(const SqlglotNode& call) const {
  return finish(
      with_filter(call, after_where(where, sqlg::sqlg_func("isfinite", {pair_times_zero(y, x)}))));
}

SqlglotNode FloatPairs::guard(const SqlglotNode& value, bool none_without_variance) const {
  const SqlglotNode nan_sum = filtered(sqltree::make(Kind::Sum, {{"this", pair_times_zero(y, x)}}));
  SqlglotNode nan = sqltree::cast(sqltree::literal_string("NaN"), built_type("DOUBLE"), false);
  if (none_without_variance) {
    const SqlglotNode few = sqltree::make(
        Kind::LT, {{"this", filtered(sqlg::sqlg_func("REGR_COUNT", {y->copy(), x->copy()}))},
                   {"expression", sqltree::literal_number(std::int64_t{2})}});
    // The variance of x over the pairs, NaN where an x is not finite.
    const SqlglotNode paired = sqltree::make(
        Kind::Not, {{"this", sqltree::make(Kind::Is, {{"this", parenthesised(y)},
                                                      {"expression", sqltree::null()}})}});
    const SqlglotNode constant_x =
        sqltree::eq(finish(with_filter(sqltree::make(Kind::CovarPop, {{"this", x->copy()},
                                                                      {"expression", x->copy()}}),
                                       after_where(where, paired))),
                    sqltree::literal_number(std::int64_t{0}));
    nan = sqltree::case_()
              ->when(sqltree::make(Kind::Or, {{"this", few}, {"expression", constant_x}}),
                     sqltree::null(), false)
              ->else_(nan, false);
  }
  return sqltree::case_()
      ->when(sqlg::sqlg_func("isnan", {nan_sum}), nan, false)
      ->else_(value, false);
}

namespace {

// The lowered pairs of a grouped call, its filter lowered with them.
FloatPairs grouped_pairs(const SqlgBuild& b, const ExprPtr& where) {
  return {.y = lower(b, "expr_y"),
          .x = lower(b, "expr_x"),
          .where = where ? b.recurse(where) : nullptr,
          .finish = [](SqlglotNode n) { return n; }};
}

} // namespace

namespace {

// The serving runtime's pair of a two-argument aggregate: each value IF(condition, value, NULL)
// under a FILTER, which the runtime's aggregates take as the rows the FILTER keeps.
std::pair<SqlglotNode, SqlglotNode> _sqlg_datafusion_pair(const SqlgBuild& b) {
  const ExprPtr where = _sqlg_agg_where(b);
  SqlglotNode y = lower(b, "expr_y");
  SqlglotNode x = lower(b, "expr_x");
  if (where) {
    y = guard_value(b.recurse(where), y);
    x = guard_value(b.recurse(where), x);
  }
  return {y, x};
}

} // namespace

sqlg::SqlgBuilderFn _make_regr_sqlglot_builder(std::string_view function) {
  sqlg::SqlgBuilderFn generic = _make_aggregation_sqlglot_builder(function);
  return [function = std::string(function), generic](const SqlgBuild& b) -> SqlglotNode {
    const LanguageEnum language = b.ctx->base_language;
    const std::string name = strip_leading_agg_or_wf_prefix(function);
    if (language == LanguageEnum::BIGQUERY ||
        (language == LanguageEnum::TRINO && name == "REGR_R2"))
      return _sqlg_regr_bigquery(b, function);
    if (language == LanguageEnum::DUCKDB && name == "REGR_SLOPE")
      return _sqlg_regr_slope_duckdb(b);
    if (language == LanguageEnum::DATAFUSION && name == "REGR_SLOPE") {
      // No slope where x has no variance (a single pair, a constant x), whatever the runtime's
      // release divides it into.
      const auto [y, x] = _sqlg_datafusion_pair(b);
      return cast_to_feature(
          sqltree::case_()
              ->when(sqltree::eq(sqlg::sqlg_func("REGR_SXX", {y->copy(), x->copy()}),
                                 sqltree::literal_number(std::int64_t{0})),
                     sqltree::null(), false)
              ->else_(sqltree::make(Kind::RegrSlope, {{"this", y}, {"expression", x}}), false),
          b);
    }
    if (_sqlg_duckdb_float_pair(b, b.p("expr_y"), b.p("expr_x")) &&
        (name == "REGR_INTERCEPT" || name == "REGR_R2")) {
      const FloatPairs pairs = grouped_pairs(b, _sqlg_agg_where(b));
      const SqlglotNode call =
          sqltree::make(*find_kind(_SQLG_TWO_ARG_AGG(), name),
                        {{"this", pairs.y->copy()}, {"expression", pairs.x->copy()}});
      return cast_to_feature(pairs.guard(pairs.finite(call), true), b);
    }
    return generic(b);
  };
}

sqlg::SqlgBuilderFn _make_corr_sqlglot_builder(std::string_view function) {
  sqlg::SqlgBuilderFn generic = _make_aggregation_sqlglot_builder(function);
  return [generic](const SqlgBuild& b) -> SqlglotNode {
    if (b.ctx->base_language == LanguageEnum::DATAFUSION) {
      // The runtime's releases differ on a single pair (NaN or NULL): it is NULL below two pairs.
      const auto [y, x] = _sqlg_datafusion_pair(b);
      return cast_to_feature(
          sqltree::case_()
              ->when(sqltree::make(Kind::LT,
                                   {{"this", sqlg::sqlg_func("REGR_COUNT", {y->copy(), x->copy()})},
                                    {"expression", sqltree::literal_number(std::int64_t{2})}}),
                     sqltree::null(), false)
              ->else_(sqltree::make(Kind::Corr, {{"this", y}, {"expression", x}}), false),
          b);
    }
    if (b.ctx->base_language == LanguageEnum::TRINO) {
      // Trino's CORR is NULL where it is no finite number (x or y without variance, a NaN or an
      // infinity in a pair): from two pairs on, that is DuckDB's NaN.
      const ExprPtr where = _sqlg_agg_where(b);
      const SqlglotNode y = lower(b, "expr_y");
      const SqlglotNode x = lower(b, "expr_x");
      const SqlglotNode pairs = _sqlg_agg_filter(
          sqltree::make(Kind::Count,
                        {{"this", guard_value(sqltree::not_(is_null_value(x), false), y->copy())}}),
          b, where);
      const SqlglotNode corr = _sqlg_agg_filter(
          sqltree::make(Kind::Corr, {{"this", y->copy()}, {"expression", x->copy()}}), b, where);
      return cast_to_feature(
          sqltree::case_()
              ->when(sqltree::make(Kind::LT,
                                   {{"this", pairs},
                                    {"expression", sqltree::literal_number(std::int64_t{2})}}),
                     sqltree::null(), false)
              ->else_(sqltree::make(
                          Kind::Coalesce,
                          {{"this", corr},
                           {"expressions", NodeList{sqltree::cast(sqltree::literal_string("NaN"),
                                                                  built_type("DOUBLE"), false)}}}),
                      false),
          b);
    }
    if (b.ctx->base_language != LanguageEnum::DUCKDB)
      return generic(b);
    // DuckDB's CORR of a single pair is NaN: it is NULL below two pairs, as BigQuery's is.
    const ExprPtr where = _sqlg_agg_where(b);
    const SqlglotNode y = lower(b, "expr_y");
    const SqlglotNode x = lower(b, "expr_x");
    const SqlglotNode pairs =
        _sqlg_agg_filter(sqlg::sqlg_func("REGR_COUNT", {y->copy(), x->copy()}), b, where);
    SqlglotNode corr = sqltree::make(Kind::Corr, {{"this", y->copy()}, {"expression", x->copy()}});
    if (_sqlg_duckdb_float_pair(b, b.p("expr_y"), b.p("expr_x"))) {
      const FloatPairs float_pairs = grouped_pairs(b, where);
      corr = float_pairs.guard(float_pairs.finite(corr), false);
    } else {
      corr = _sqlg_agg_filter(corr, b, where);
    }
    return cast_to_feature(
        sqltree::case_()
            ->when(
                sqltree::make(Kind::LT, {{"this", pairs},
                                         {"expression", sqltree::literal_number(std::int64_t{2})}}),
                sqltree::null(), false)
            ->else_(corr, false),
        b);
  };
}

// DuckDB's REGR_SLOPE divides by a zero variance of x (NaN for a single pair or a constant x);
// the slope is NULL there, as the derivation on BigQuery gives.
SqlglotNode _sqlg_regr_slope_duckdb(const SqlgBuild& b) {
  const ExprPtr where = _sqlg_agg_where(b);
  const SqlglotNode y = lower(b, "expr_y");
  const SqlglotNode x = lower(b, "expr_x");
  SqlglotNode sxx = sqlg::sqlg_func("REGR_SXX", {y->copy(), x->copy()});
  SqlglotNode slope =
      sqltree::make(Kind::RegrSlope, {{"this", y->copy()}, {"expression", x->copy()}});
  const bool float_pair = _sqlg_duckdb_float_pair(b, b.p("expr_y"), b.p("expr_x"));
  const FloatPairs float_pairs = grouped_pairs(b, where);
  if (float_pair) {
    sxx = float_pairs.finite(sxx);
    slope = float_pairs.finite(slope);
  } else {
    sxx = _sqlg_agg_filter(sxx, b, where);
    slope = _sqlg_agg_filter(slope, b, where);
  }
  SqlglotNode result =
      sqltree::case_()
          ->when(sqltree::eq(sxx, sqltree::literal_number(std::int64_t{0})), sqltree::null(), false)
          ->else_(slope, false);
  if (float_pair)
    result = float_pairs.guard(result, true);
  return cast_to_feature(result, b);
}

SqlglotNode _sqlg_regr_bigquery(const SqlgBuild& b, std::string_view function) {
  const std::string name = strip_leading_agg_or_wf_prefix(function);
  const ExprPtr where = _sqlg_agg_where(b);
  SqlglotNode y = lower(b, "expr_y");
  SqlglotNode x = lower(b, "expr_x");
  // The regression aggregates leave out a pair with a NULL: so do the variance and the averages
  // of the derivation, each value taken as NULL where its partner is.
  if (name != "REGR_R2") {
    const SqlglotNode paired_y =
        guard_value(sqltree::make(Kind::Not, {{"this", is_null_value(x)}}), y);
    x = guard_value(sqltree::make(Kind::Not, {{"this", is_null_value(y)}}), x);
    y = paired_y;
  }
  auto filtered = [&](Kind kind, std::vector<sqltree::Node::ArgEntry> args) {
    return _sqlg_agg_filter(sqltree::make(kind, std::move(args)), b, where);
  };
  auto slope_expr = [&] {
    SqlglotNode numerator =
        filtered(Kind::CovarPop, {{"this", y->copy()}, {"expression", x->copy()}});
    SqlglotNode denominator = filtered(Kind::VariancePop, {{"this", x->copy()}});
    return sqltree::make(
        Kind::Div, {{"this", numerator},
                    {"expression",
                     sqltree::make(Kind::Nullif,
                                   {{"this", denominator},
                                    {"expression", sqltree::literal_number(std::int64_t{0})}})}});
  };
  if (name == "REGR_SLOPE")
    return cast_to_feature(slope_expr(), b);
  if (name == "REGR_INTERCEPT") {
    SqlglotNode avg_y = filtered(Kind::Avg, {{"this", y->copy()}});
    SqlglotNode slope = sqltree::paren(slope_expr(), false);
    SqlglotNode avg_x = filtered(Kind::Avg, {{"this", x->copy()}});
    SqlglotNode product = sqltree::make(Kind::Mul, {{"this", slope}, {"expression", avg_x}});
    return cast_to_feature(sqltree::make(Kind::Sub, {{"this", avg_y}, {"expression", product}}), b);
  }
  // R² as DuckDB gives it: NULL for a constant x, 1 for a constant y over a varying x, where
  // the square of CORR is NaN for either. The variances read the paired values.
  const SqlglotNode paired_y =
      guard_value(sqltree::make(Kind::Not, {{"this", is_null_value(x)}}), y);
  const SqlglotNode paired_x =
      guard_value(sqltree::make(Kind::Not, {{"this", is_null_value(y)}}), x);
  const auto zero = [] { return sqltree::literal_number(std::int64_t{0}); };
  SqlglotNode corr = filtered(Kind::Corr, {{"this", y->copy()}, {"expression", x->copy()}});
  SqlglotNode square = sqltree::make(
      Kind::Pow, {{"this", corr}, {"expression", sqltree::literal_number(std::int64_t{2})}});
  return cast_to_feature(
      sqltree::case_()
          ->when(sqltree::eq(filtered(Kind::VariancePop, {{"this", paired_x->copy()}}), zero()),
                 sqltree::null(), false)
          ->when(sqltree::eq(filtered(Kind::VariancePop, {{"this", paired_y->copy()}}), zero()),
                 sqltree::literal_number(std::int64_t{1}), false)
          ->else_(square, false),
      b);
}

// --- Percentiles and quantiles ----------------------------------------------------------------

SqlglotNode _sqlg_approx_percentile(const SqlgBuild& b) {
  const LanguageEnum language = b.ctx->base_language;
  const ExprPtr where = _sqlg_agg_where(b);
  SqlglotNode value = lower(b, "expr");
  SqlglotNode fraction = lower(b, "percentile");
  if (language == LanguageEnum::DUCKDB || language == LanguageEnum::TRINO) {
    SqlglotNode node = sqltree::make(
        Kind::ApproxQuantile,
        {{"this", value}, {"quantile", sqltree::cast(fraction, built_type("FLOAT"), false)}});
    return cast_to_feature(_sqlg_agg_filter(node, b, where), b);
  }
  if (language == LanguageEnum::DATAFUSION) {
    if (where)
      value = guard_value(b.recurse(where), value);
    return cast_to_feature(sqlg::sqlg_func("APPROX_PERCENTILE_CONT", {value, fraction}), b);
  }
  SqlglotNode node =
      sqltree::make(Kind::ApproxQuantiles,
                    {{"this", value}, {"expression", sqltree::literal_number(std::int64_t{100})}});
  node = _sqlg_agg_filter(node, b, where);
  // The subscript counts from 0 (BigQuery's OFFSET): the SQL library writes a 0-based subscript
  // of an array as [OFFSET(index)] itself.
  SqlglotNode index = sqltree::cast(
      sqltree::make(Kind::Mul, {{"this", fraction},
                                {"expression", sqltree::literal_number(std::int64_t{100})}}),
      built_type("BIGINT", "bigquery"), false);
  return cast_to_feature(sqltree::make(Kind::Bracket, {{"this", node},
                                                       {"expressions", NodeList{index}},
                                                       {"offset", std::int64_t{0}}}),
                         b);
}

sqlg::SqlgBuilderFn _make_quantile_sqlglot_builder(std::string duck_function) {
  return [duck_function](const SqlgBuild& b) -> SqlglotNode {
    const LanguageEnum language = b.ctx->base_language;
    const ExprPtr where = _sqlg_agg_where(b);
    SqlglotNode fraction = sqltree::cast(lower(b, "quantile"), built_type("DOUBLE"), false);
    SqlglotNode value = lower(b, "expr");
    // DuckDB interpolates DECIMALs at their own scale (1.87 between 1.25 and 2.50): the
    // continuous quantile, a DOUBLE, interpolates their DOUBLEs.
    if (const auto type = b.gto(b.p("expr"));
        duck_function == "quantile_cont" && type && type->is_decimal())
      value = sqltree::cast(value, built_type("DOUBLE"), false);
    SqlglotNode call;
    if (language == LanguageEnum::DUCKDB) {
      call = sqlg::sqlg_func(duck_function, {value, fraction});
    } else if (language == LanguageEnum::TRINO) {
      const bool continuous = duck_function == "quantile_cont";
      const auto type = b.gto(b.p("expr"));
      const SqlglotNode values = _sqlg_agg_filter(
          sqltree::make(Kind::ArrayAgg,
                        {{"this", _sqlg_trino_quantile_value(type, value, continuous)}}),
          b, where);
      return cast_to_feature(_sqlg_trino_exact_quantile(type, values, fraction, continuous), b);
    } else if (language == LanguageEnum::DATAFUSION) {
      if (where)
        value = guard_value(b.recurse(where), value);
      return cast_to_feature(sqlg::sqlg_func("approx_percentile_cont", {value, fraction}), b);
    } else {
      b.raise_user_exception("QUANTILE-NOT-SUPPORTED-DIALECT",
                             upper(duck_function) + "() is not available for SQL dialect " +
                                 std::string(shared::member_name(language)) + " when defining " +
                                 b.defining_feature_label() + ".");
    }
    return cast_to_feature(_sqlg_agg_filter(call, b, where), b);
  };
}

// --- ARRAY_AGG and STRING_AGG -----------------------------------------------------------------

SqlglotNode _sqlg_array_agg(const SqlgBuild& b) {
  const ExprPtr where = _sqlg_agg_where(b);
  SqlglotNode arg = lower(b, "expr");
  if (literal_true(b, "is_distinct"))
    arg = sqltree::make(Kind::Distinct, {{"expressions", NodeList{arg}}});
  // A constant key orders nothing and the database refuses it: the SQL leaves it out.
  if (NodeList terms = b.ne(b.p("order_by")) ? _sqlg_order_by_terms(b, true) : NodeList{};
      !terms.empty())
    arg = ordered_arg(arg, std::move(terms));
  SqlglotNode node = _sqlg_agg_filter(sqltree::make(Kind::ArrayAgg, {{"this", arg}}), b, where);
  const bool limit = b.ne(b.p("limit"));
  const bool offset = b.ne(b.p("offset"));
  if (!limit && !offset)
    return node;
  // OFFSET n skips the first n elements: the slice starts at n + 1 and, with a LIMIT, ends at
  // n + LIMIT (Trino's SLICE takes a length, the LIMIT itself); without a LIMIT it runs to the
  // end (-1, or on Trino a length no array reaches).
  const bool trino = b.ctx->base_language == LanguageEnum::TRINO;
  auto one = [] { return sqltree::literal_number(std::int64_t{1}); };
  SqlglotNode start =
      offset ? sqltree::make(Kind::Add, {{"this", lower(b, "offset")}, {"expression", one()}})
             : one();
  SqlglotNode end;
  if (limit && offset && !trino)
    end =
        sqltree::make(Kind::Add, {{"this", lower(b, "offset")}, {"expression", lower(b, "limit")}});
  else if (limit)
    end = lower(b, "limit");
  else
    end = trino ? sqltree::literal_number(std::int64_t{2147483647})
                : sqltree::literal_number(std::int64_t{-1});
  return sqltree::make(Kind::ArraySlice, {{"this", node}, {"start", start}, {"end", end}});
}

SqlglotNode _sqlg_string_agg(const SqlgBuild& b) {
  const LanguageEnum language = b.ctx->base_language;
  if (language != LanguageEnum::DUCKDB && language != LanguageEnum::TRINO &&
      language != LanguageEnum::DATAFUSION)
    raise_dialect(b, "STRING-AGG-NOT-SUPPORTED-DIALECT", "STRING_AGG");
  ExprPtr where = _sqlg_agg_where(b);
  SqlglotNode arg = lower(b, "expr");
  if (language == LanguageEnum::DATAFUSION && where) {
    arg = guard_value(b.recurse(where), arg);
    where = nullptr;
  }
  if (NodeList terms = b.ne(b.p("order_by")) ? _sqlg_order_by_terms(b, true) : NodeList{};
      !terms.empty())
    arg = ordered_arg(arg, std::move(terms));
  else if (language == LanguageEnum::TRINO && !b.p("expr")->is_literal())
    // A value written in the request is one text: no order to keep, and other readers of the
    // SQL refuse a constant key.
    arg = ordered_arg(arg, {sqltree::make(Kind::Ordered, {{"this", arg->copy()}})});
  SqlglotNode node =
      sqltree::make(Kind::GroupConcat, {{"this", arg}, {"separator", lower(b, "delimiter")}});
  return cast_to_feature(_sqlg_agg_filter(node, b, where), b);
}

} // namespace tarnvale::translator::functions::sql::aggregate
