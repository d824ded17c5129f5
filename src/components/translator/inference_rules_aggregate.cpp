// The rule of AGGREGATE (several features gathered into one row), of the aggregate functions and
// of the window functions. The result rules of the functions themselves are
// `get_function_output_type`.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/inference_rules_detail.h"
#include "components/translator/utils.h"
#include "datamodel/misc/models.h"
#include "datamodel/types/unification.h"
#include "shared/exceptions.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using namespace rules_detail;

namespace {

const NameSet kTwoVariableStatistics = {"CORR",       "COVAR_POP",      "COVAR_SAMP",
                                        "REGR_SLOPE", "REGR_INTERCEPT", "REGR_R2"};

Answer infer_aggregate_row(const InferenceContext& ctx) {
  datamodel::RowFields fields;
  for (const auto& element : inner(ctx, param(ctx, "features"))) {
    std::optional<FeatureName> name = element->get_value_feature_name();
    if (!name)
      throw shared::ApplicationException("AGGREGATE-ELEMENT-NOT-A-FEATURE",
                                         "An element of the features of AGGREGATE " +
                                             ctx.feature_name +
                                             " names no feature: " + element->repr());
    fields.emplace_back(*name, registry::get_feature_type(*name, ctx.local_features));
  }
  if (fields.size() < 2) {
    std::vector<std::string> shown;
    for (const auto& f : fields)
      shown.push_back(f.name + " " + text(f.field_type));
    throw shared::ApplicationException("AGGREGATE-SHOULD-HAVE-AT-LEAST-TWO-FEATURES",
                                       "AGGREGATE() should have at least two features, not one [" +
                                           join(shown) + "].");
  }
  return ctx.r(datamodel::row_type(std::move(fields)));
}

// BigQuery neither orders nor groups JSON values (DuckDB compares their texts, which BigQuery does
// not keep): an extreme, a distinct count or a DISTINCT aggregate of JSON values, or an extreme
// by a JSON key, is refused there when the request compiles.
const NameSet kOrderingAggregates = {"MIN", "MAX", "APPROX_DISTINCT"};
const NameSet kOrderedByKey = {"MIN_BY", "MAX_BY"};

void refuse_json_on_bigquery(const InferenceContext& ctx, const std::string& base,
                             const TypePtr& input) {
  if (ctx.language != LanguageEnum::BIGQUERY)
    return;
  TypePtr compared;
  if (name_in(kOrderingAggregates, base))
    compared = input;
  else if (name_in(kOrderedByKey, base))
    compared = param_type(ctx, "expr_min_max");
  else if (ctx.feature && ctx.feature->params.contains("is_distinct"))
    if (const ExprPtr distinct = param(ctx, "is_distinct");
        distinct && !distinct->is_empty() && distinct->get_value().truthy())
      compared = input;
  if (!compared)
    return;
  std::string code = base;
  for (char& c : code)
    if (c == '_')
      c = '-';
  if (compared->is_json())
    fail(ctx, code + "-JSON-NOT-SUPPORTED-DIALECT",
         base + "() of JSON values is not available for SQL dialect BIGQUERY when defining " +
             label(ctx) + ".");
  // Nor does it order or tell apart arrays, or order rows, which DuckDB compares element by
  // element.
  const bool ordered = base == "MIN" || base == "MAX" || name_in(kOrderedByKey, base);
  if (compared->is_array() || (compared->is_row() && ordered))
    fail(ctx, code + "-NOT-SUPPORTED-DIALECT",
         base + "() of " + (compared->is_array() ? "ARRAY" : "ROW") +
             " values is not available for SQL dialect BIGQUERY when defining " + label(ctx) +
             "; got " + compared->serialize(LanguageEnum::QUELM) + ".");
}

// The value an argument holds when it is a literal or casts one, through any number of casts
// (NULL::BIGINT, CAST(2 AS DOUBLE), NULL(DOUBLE)); none for any other expression.
const NameSet kCasts = {"CAST", "CAST_PG", "TRY_CAST", "UNSAFE_CAST"};

std::optional<value::Value> literal_through_casts(const InferenceContext& ctx, ExprPtr expr) {
  for (int depth = 0; expr && depth < 64; ++depth) {
    if (expr->is_empty())
      return std::nullopt;
    if (expr->is_literal()) {
      // The NULL keyword is a literal of no type holding its own text.
      const value::Value v = expr->get_value();
      if (v.is_str() && v.as_str() == "NULL" && (!expr->type || expr->type->is_unspecified()))
        return value::Value();
      return v;
    }
    const std::optional<std::string> name = expr->get_value_identifier();
    if (!name)
      return std::nullopt;
    const datamodel::FeaturePtr feature = registry::get_feature_or_none(*name, ctx.local_features);
    if (!feature || !feature->function)
      return std::nullopt;
    if (*feature->function == "NULL")
      return value::Value();
    if (!name_in(kCasts, *feature->function))
      return std::nullopt;
    expr = feature->param("expr");
  }
  return std::nullopt;
}

// The value a count folds to when it is built of written numbers, NULL and casts of them,
// parentheses, signs, sums, differences and products (NTILE(1 - 1), MIN(v, CAST(NULL AS BIGINT) +
// 1)), which DuckDB computes as a constant and refuses only when the query runs; none when it reads
// anything else or leaves 64 bits. A NULL operand makes the whole NULL.
const NameSet kFoldedArithmetic = {"ADD", "SUBTRACT", "MULTIPLY"};

std::optional<value::Value> folded_count(const InferenceContext& ctx, const ExprPtr& expr,
                                         int depth = 0) {
  if (!expr || expr->is_empty() || depth > 64)
    return std::nullopt;
  if (std::optional<value::Value> known = literal_through_casts(ctx, expr))
    return known->is_big_int() ? std::nullopt : known; // beyond 64 bits: counted as unknown
  const std::optional<std::string> name = expr->get_value_identifier();
  if (!name)
    return std::nullopt;
  const datamodel::FeaturePtr feature = registry::get_feature_or_none(*name, ctx.local_features);
  if (!feature || !feature->function)
    return std::nullopt;
  const std::string& function = *feature->function;
  auto whole = [](const std::optional<value::Value>& v) {
    return v && (v->is_none() || v->is_int());
  };
  if (name_in(kCasts, function) || function == "PARENTHESIZED" || function == "UNARY_PLUS" ||
      function == "UNARY_MINUS") {
    std::optional<value::Value> operand = folded_count(ctx, feature->param("expr"), depth + 1);
    if (function != "UNARY_MINUS" || !operand || operand->is_none())
      return operand;
    if (!operand->is_int() || operand->as_int() == std::numeric_limits<std::int64_t>::min())
      return std::nullopt;
    return value::Value(-operand->as_int());
  }
  if (!name_in(kFoldedArithmetic, function))
    return std::nullopt;
  const std::optional<value::Value> a = folded_count(ctx, feature->param("expr1"), depth + 1);
  const std::optional<value::Value> b = folded_count(ctx, feature->param("expr2"), depth + 1);
  if (!whole(a) || !whole(b))
    return std::nullopt;
  if (a->is_none() || b->is_none())
    return value::Value();
  std::int64_t out = 0;
  const bool overflow = function == "ADD" ? __builtin_add_overflow(a->as_int(), b->as_int(), &out)
                        : function == "SUBTRACT"
                            ? __builtin_sub_overflow(a->as_int(), b->as_int(), &out)
                            : __builtin_mul_overflow(a->as_int(), b->as_int(), &out);
  if (overflow)
    return std::nullopt;
  return value::Value(out);
}

// The whole number (or NULL) a count reads, where it reads no input: folded here when it is made
// of whole numbers and arithmetic, else computed as the database computes it (ABS(-1) - 1,
// CAST(0.4E0 AS BIGINT), LEAST(3, 0)); none where it reads an input or its value is no whole
// number.
std::optional<value::Value> known_count(const InferenceContext& ctx, const ExprPtr& count) {
  const auto whole = [](const std::optional<value::Value>& v) {
    return v && (v->is_none() || v->is_int());
  };
  std::optional<value::Value> known = folded_count(ctx, count);
  if (whole(known))
    return known;
  if (const InferenceStageHooks hooks = inference_stage_hooks(); hooks.evaluate_closed_expression)
    known = hooks.evaluate_closed_expression(count, ctx.local_features);
  return whole(known) ? known : std::nullopt;
}

// The fraction of a quantile or percentile written in the request, between 0 and 1: the
// databases refuse any other when they bind the query (DuckDB reads a negative one as a fraction
// from the top and answers).
const NameSet kFractionAggregates = {"QUANTILE_CONT", "QUANTILE_DISC", "APPROX_PERCENTILE"};

void refuse_fraction_out_of_range(const InferenceContext& ctx, const std::string& base,
                                  const ExprPtr& fraction) {
  if (!name_in(kFractionAggregates, base) || !fraction || fraction->is_empty())
    return;
  const std::optional<value::Value> known = literal_through_casts(ctx, fraction);
  if (!known)
    return;
  const value::Value& v = *known;
  double f = -1;
  if (v.is_int() || v.is_float()) {
    f = v.as_float();
  } else if (v.is_decimal() || v.is_str()) {
    // A decimal literal keeps its digits.
    const std::string digits = v.str();
    char* end = nullptr;
    const double parsed = std::strtod(digits.c_str(), &end);
    if (!digits.empty() && end == digits.c_str() + digits.size())
      f = parsed;
  }
  if (f >= 0 && f <= 1)
    return;
  fail(ctx, "QUANTILE-NOT-IN-RANGE",
       base + "() takes a fraction between 0 and 1 when defining " + label(ctx) + "; got " +
           (v.is_none() ? std::string("NULL") : v.str()) + ".");
}

// The counted extremes read their count, and the quantiles their fraction, once for the whole
// group: DuckDB binds a fraction that is not written in the SQL to nothing, and stops at a NULL
// count; BigQuery's percentile takes only a constant. A NULL or a count that comes to less than 1
// is no count; a fraction the SQL would read from a column (a cast of a literal is computed in
// an earlier step as any other feature) is refused where the engine cannot take one.
const NameSet kCountedExtremes = {"MIN", "MAX", "MIN_BY", "MAX_BY"};

struct ConstantArgument {
  std::string_view base;
  std::string_view param;
  std::size_t window_position; // its rank among the inner expressions of the window form
  std::initializer_list<LanguageEnum> constant_on;
  bool literal_only;        // a foldable expression is still a column of the SQL
  bool window_only = false; // the aggregate form computes a foldable one when the request compiles
};
constexpr LanguageEnum kDuckDb = LanguageEnum::DUCKDB;
const ConstantArgument kConstantArguments[] = {
    {"MIN", "num_values", 1, {kDuckDb}, false},
    {"MAX", "num_values", 1, {kDuckDb}, false},
    {"MIN_BY", "num_values", 2, {kDuckDb}, false},
    {"MAX_BY", "num_values", 2, {kDuckDb}, false},
    // Trino's exact quantile reads its fraction once for the group's sorted values.
    {"QUANTILE_CONT",
     "quantile",
     1,
     {kDuckDb, LanguageEnum::DATAFUSION, LanguageEnum::TRINO},
     true},
    {"QUANTILE_DISC",
     "quantile",
     1,
     {kDuckDb, LanguageEnum::DATAFUSION, LanguageEnum::TRINO},
     true},
    {"APPROX_PERCENTILE", "percentile", 1, {kDuckDb, LanguageEnum::BIGQUERY}, true},
    // DuckDB binds the separator of its string aggregate once, over a window too: one the SQL
    // reads from a column (a cast or a formula of literals is computed in an earlier step) stops
    // the query.
    {"STRING_AGG", "delimiter", 1, {kDuckDb}, true, true},
};

// NTILE of a cast of a number below 1, which DuckDB refuses when the query runs (a NULL count
// gives NULL rows).
void refuse_buckets_below_one(const InferenceContext& ctx, const ExprPtr& buckets) {
  if (!buckets || buckets->is_empty() || buckets->is_literal())
    return; // a literal count is the templates' own check
  const std::optional<value::Value> known = known_count(ctx, buckets);
  if (!known || known->is_none() || known->as_int() >= 1)
    return;
  fail(ctx, "NTILE-BUCKETS-NOT-POSITIVE",
       "NTILE() takes a number of buckets of at least 1 when defining " + label(ctx) + "; got " +
           known->str() + ".");
}

void refuse_count_below_one(const InferenceContext& ctx, const std::string& base,
                            const ExprPtr& count) {
  if (!name_in(kCountedExtremes, base) || !count || count->is_empty() || count->is_literal())
    return; // a literal count is the templates' own check
  const std::optional<value::Value> known = known_count(ctx, count);
  if (!known || (known->is_int() && known->as_int() >= 1))
    return;
  fail(ctx, "NUM-VALUES-NOT-POSITIVE",
       base + "() takes a number of values of at least 1 when defining " + label(ctx) + "; got " +
           (known->is_none() ? std::string("NULL") : known->str()) + ".");
}

void refuse_dynamic_constant_argument(const InferenceContext& ctx, const std::string& base,
                                      const ExprPtr& argument, std::string_view location) {
  if (!argument || argument->is_empty() || argument->is_literal())
    return;
  for (const ConstantArgument& entry : kConstantArguments) {
    if (entry.base != base ||
        std::ranges::find(entry.constant_on, ctx.language) == entry.constant_on.end() ||
        (entry.window_only && !ctx.function.starts_with("WF_")))
      continue;
    const InferenceStageHooks hooks = inference_stage_hooks();
    if (!entry.literal_only && (!hooks.expr_is_foldable_closed ||
                                hooks.expr_is_foldable_closed(argument, ctx.local_features)))
      return;
    std::string code = ctx.function + "-" + std::string(entry.param);
    for (char& c : code)
      c = c == '_' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    fail(ctx, code + "-NOT-SUPPORTED-DYNAMIC",
         "In " + ctx.function + "(), parameter " + quoted(entry.param) + " cannot be dynamic on " +
             std::string(shared::member_name(ctx.language)) + " when defining " + label(ctx) +
             ". Use a literal or CONST + @eval_as_literal(...).",
         location);
  }
}

void refuse_unusable_constant_arguments(const InferenceContext& ctx, const std::string& base,
                                        const ExprPtr& argument, std::string_view location) {
  refuse_count_below_one(ctx, base, argument);
  refuse_fraction_out_of_range(ctx, base, argument);
  refuse_dynamic_constant_argument(ctx, base, argument, location);
}

// The argument of a window form at the rank its aggregate form names, none when it is absent.
ExprPtr window_constant_argument(const std::string& base, const std::vector<ExprPtr>& items) {
  for (const ConstantArgument& entry : kConstantArguments)
    if (entry.base == base)
      return entry.window_position < items.size() ? items[entry.window_position] : nullptr;
  return nullptr;
}

// MEDIAN is a DOUBLE whatever it reads, which the databases cannot make of a date, a timestamp or
// a text: it takes numbers only (QUANTILE_CONT at one half keeps dates and timestamps).
void refuse_median_of_non_numbers(const InferenceContext& ctx, const std::string& base,
                                  const TypePtr& input) {
  if (base != "MEDIAN" || !input || input->is_numeric() || input->is_unknown())
    return;
  fail(ctx, "FUNCTION-NOT-NUMERIC",
       std::string(registry::is_window_function(ctx.function) ? "The window function "
                                                              : "The aggregate function ") +
           ctx.function + " used when defining " + label(ctx) +
           " requires a numeric argument (QUANTILE_CONT(x, 0.5) keeps dates and timestamps); got " +
           input->serialize(LanguageEnum::QUELM) + ".");
}

// A type that says nothing yet: an untyped NULL, or a value not typed so far.
bool untyped(const TypePtr& t) {
  return !t || t->is_unspecified() || t->is_unknown();
}

[[noreturn]] void fail_at_argument(const InferenceContext& ctx, std::size_t index,
                                   std::string_view code, const std::string& message) {
  throw shared::UserException(
      std::string(code), message,
      shared::make_locations(
          datamodel::param_item_location(ctx.feature_name, "arguments", index, ctx.local_features)),
      value::Value::dict({{value::Value("feature_name"), value::Value(ctx.feature_name)},
                          {value::Value("feature_label"), value::Value(label(ctx))}}));
}

constexpr std::string_view kOffsetNotIntegerCode = "WINDOW-OFFSET-NOT-INTEGER";

// LEAD and LAG move by a whole number of rows and answer their default where no row is there, in
// the value's own type: an offset or a default the databases cannot take so is refused where it
// is written, not left to fail on the database with no place (or to be read as a number on
// DuckDB only). A default the value's type holds exactly passes (an integer for any number, a
// DECIMAL for a floating value); a fraction for an integer value would come out rounded. An
// untyped NULL default is NULL.
void refuse_lead_lag_arguments(const InferenceContext& ctx, const std::string& base,
                               const std::vector<ExprPtr>& items, const TypePtr& input) {
  if (base != "LEAD" && base != "LAG")
    return;
  if (items.size() > 1 && !items[1]->is_empty()) {
    const TypePtr offset = own_type(ctx, items[1]);
    if (!untyped(offset) && !offset->is_xxxint())
      fail_at_argument(ctx, 1, kOffsetNotIntegerCode,
                       base + "() takes a whole number of rows as its offset when defining " +
                           label(ctx) + "; got " + text(offset) + ".");
  }
  if (items.size() > 2 && !items[2]->is_empty() && !untyped(input)) {
    const TypePtr fallback = own_type(ctx, items[2]);
    if (untyped(fallback) || (fallback->is_xxxint() && input->is_numeric()) ||
        (fallback->is_decimal() && input->is_xxxfloat()) ||
        datamodel::type_agreement_key(*fallback) == datamodel::type_agreement_key(*input))
      return;
    fail_at_argument(ctx, 2, "WINDOW-DEFAULT-TYPE-MISMATCH",
                     base + "() takes a default of the type of its value when defining " +
                         label(ctx) + "; got " + text(fallback) + " for a value of " + text(input) +
                         ".");
  }
}

// NTILE's buckets and NTH_VALUE's row are counted in whole numbers as LAG's offset is: DuckDB
// rounds a fraction (NTILE(2.6e0) deals three buckets), BigQuery takes none. NTH_VALUE of a row
// below the first is no row of any frame: DuckDB answers NULL in every row, BigQuery refuses it;
// a row written so is refused here, one read from a column stops the query on DuckDB.
constexpr std::string_view kNtileBucketsNotIntegerCode = "NTILE-BUCKETS-NOT-INTEGER";
constexpr std::string_view kNthValueRowNotPositiveCode = "NTH-VALUE-ROW-NOT-POSITIVE";

void refuse_counts_that_are_no_whole_number(const InferenceContext& ctx, const std::string& base,
                                            const std::vector<ExprPtr>& items) {
  if (base == "NTILE" && !items.empty() && !items[0]->is_empty()) {
    const TypePtr buckets = own_type(ctx, items[0]);
    if (!untyped(buckets) && !buckets->is_xxxint())
      fail_at_argument(ctx, 0, kNtileBucketsNotIntegerCode,
                       "NTILE() takes a whole number of buckets when defining " + label(ctx) +
                           "; got " + text(buckets) + ".");
  }
  if (base != "NTH_VALUE" || items.size() < 2 || items[1]->is_empty())
    return;
  const TypePtr row = own_type(ctx, items[1]);
  if (!untyped(row) && !row->is_xxxint())
    fail_at_argument(ctx, 1, kOffsetNotIntegerCode,
                     "NTH_VALUE() takes a whole number as its row when defining " + label(ctx) +
                         "; got " + text(row) + ".");
  const std::optional<value::Value> known = known_count(ctx, items[1]);
  if (!known || known->is_none() || known->as_int() >= 1)
    return;
  fail_at_argument(ctx, 1, kNthValueRowNotPositiveCode,
                   "NTH_VALUE() takes a row of at least 1 when defining " + label(ctx) + "; got " +
                       known->str() + ".");
}

// A frame offset is a number of rows or groups, or a distance in the ordering's unit (a number or
// an interval); NULL has its own check. The databases fail on the others with no place in the
// request (or round a fraction of rows), so each is refused at the offset: a count of rows or
// groups is a whole number; a distance is measured along the one ORDER BY key of a RANGE frame,
// a number along a number, a whole number of days or an interval along a date, an interval
// along a timestamp, and nothing along any other key.
constexpr std::string_view kFrameOffsetNotIntegerCode = "WINDOW-FRAME-OFFSET-NOT-INTEGER";
constexpr std::string_view kRangeFrameKeyCountCode = "WINDOW-RANGE-FRAME-KEY-COUNT";
constexpr std::string_view kRangeFrameOffsetTypeCode = "WINDOW-RANGE-FRAME-OFFSET-TYPE";

bool distance_along(const TypePtr& key, const TypePtr& offset) {
  if (key->is_numeric())
    return offset->is_numeric();
  if (key->is_date())
    return offset->is_xxxint() || offset->is_interval();
  if (key->is_timestamp())
    return offset->is_interval();
  return false;
}

void refuse_frame_offsets_of_another_type(const InferenceContext& ctx) {
  std::string unit;
  if (ctx.feature && ctx.feature->params.contains("frame_type"))
    if (const ExprPtr frame_type = param(ctx, "frame_type");
        frame_type && !frame_type->is_empty() && frame_type->is_literal() &&
        frame_type->get_value().is_str())
      unit = value::str_upper(frame_type->get_value().as_str());
  for (const char* name : {"frame_begin_expr", "frame_end_expr"}) {
    // A window made by the engine may carry no frame at all.
    if (!ctx.feature || !ctx.feature->params.contains(name))
      continue;
    const ExprPtr offset = param(ctx, name);
    if (!offset || offset->is_empty())
      continue;
    const TypePtr type = own_type(ctx, offset);
    if (untyped(type))
      continue;
    if (!type->is_numeric() && !type->is_interval())
      fail(ctx, "WINDOW-FRAME-OFFSET-NOT-NUMERIC",
           "A window frame offset must be a number or an INTERVAL when defining " + label(ctx) +
               "; got " + text(type) + ".",
           name);
    if (unit == "ROWS" || unit == "GROUPS") {
      if (!type->is_xxxint())
        fail(ctx, kFrameOffsetNotIntegerCode,
             "A " + unit + " frame offset must be a whole number of " +
                 (unit == "ROWS" ? "rows" : "groups") + " when defining " + label(ctx) + "; got " +
                 text(type) + ".",
             name);
      continue;
    }
    if (unit != "RANGE")
      continue;
    std::vector<ExprPtr> keys;
    if (ctx.feature->params.contains("order_by"))
      if (const ExprPtr order_by = param(ctx, "order_by");
          order_by && !order_by->is_empty() && order_by->is_array())
        keys = inner(ctx, order_by);
    if (keys.size() != 1)
      fail(ctx, kRangeFrameKeyCountCode,
           "A RANGE frame with an offset is measured along exactly one ORDER BY key when "
           "defining " +
               label(ctx) + "; got " +
               (keys.empty() ? std::string("none") : std::to_string(keys.size())) + ".",
           name);
    const TypePtr key = own_type(ctx, keys.front());
    if (untyped(key) || distance_along(key, type))
      continue;
    fail(ctx, kRangeFrameOffsetTypeCode,
         "A RANGE frame offset must be a distance along its ORDER BY key when defining " +
             label(ctx) + "; got " + text(type) + " for a key of " + text(key) + ".",
         name);
  }
}

// Where a frame bound stands in a partition's order: UNBOUNDED PRECEDING, an offset PRECEDING,
// CURRENT ROW, an offset FOLLOWING, UNBOUNDED FOLLOWING; -1 for no bound written.
int frame_bound_rank(const InferenceContext& ctx, const char* name) {
  if (!ctx.feature || !ctx.feature->params.contains(name))
    return -1;
  const ExprPtr bound = param(ctx, name);
  if (!bound || bound->is_empty() || !bound->is_literal() || !bound->get_value().is_str())
    return -1;
  const std::string keyword = value::str_upper(bound->get_value().as_str());
  constexpr const char* kOrder[] = {"UNBOUNDED PRECEDING", "PRECEDING", "CURRENT ROW", "FOLLOWING",
                                    "UNBOUNDED FOLLOWING"};
  for (int i = 0; i < 5; ++i)
    if (keyword == kOrder[i])
      return i;
  return -1;
}

// A frame that starts after it ends, starts past the partition's last row or ends before its
// first is one every engine refuses when it reads the SQL, with no place in the request: it is
// refused here, at the frame. Two offsets on one side may still make an empty frame, which
// depends on the offsets and is a frame of no row.
void refuse_reversed_frames(const InferenceContext& ctx) {
  const int begin = frame_bound_rank(ctx, "frame_begin");
  if (begin < 0)
    return;
  // A frame of one bound ends at the current row.
  const int written_end = frame_bound_rank(ctx, "frame_end");
  const int end = written_end < 0 ? 2 : written_end;
  if (begin < 4 && end > 0 && begin <= end)
    return;
  fail(ctx, "WINDOW-FRAME-BOUNDS-REVERSED",
       "A window frame must not start after its end, start at UNBOUNDED FOLLOWING or end at "
       "UNBOUNDED PRECEDING when defining " +
           label(ctx) + ".",
       "frame_begin");
}

} // namespace

Answer _infer_aggregate_and_window(const InferenceContext& ctx) {
  const std::string& f = ctx.function;
  if (f == "AGGREGATE")
    return infer_aggregate_row(ctx);
  RaiseUserException raise = raiser_of(ctx);
  if (registry::is_aggregate_function(f)) {
    validate_aggregate_params(ctx.feature_name, raise, ctx.local_features);
    std::string base = strip_leading_agg_or_wf_prefix(f);
    std::string input = "expr";
    if (name_in(kTwoVariableStatistics, base)) {
      input = "expr_y";
    } else if (auto positions = registry::get_function_positions(f);
               positions && !positions->empty()) {
      input = positions->front();
    }
    const TypePtr input_type = param_type(ctx, input);
    refuse_json_on_bigquery(ctx, base, input_type);
    refuse_median_of_non_numbers(ctx, base, input_type);
    for (const ConstantArgument& entry : kConstantArguments)
      if (entry.base == base)
        refuse_unusable_constant_arguments(ctx, base, param(ctx, entry.param), entry.param);
    return ctx.r(
        get_function_output_type(ctx.feature_name, f, input_type, raise, ctx.local_features));
  }
  if (registry::is_window_function(f)) {
    validate_window_params(ctx.feature_name, raise, ctx.local_features);
    ExprPtr expressions = param(ctx, "expressions");
    TypePtr input;
    if (expressions->is_array())
      if (std::vector<ExprPtr> items = inner(ctx, expressions); !items.empty())
        input = own_type(ctx, items.front());
    // The type first: a call without the value it types keeps that error.
    TypePtr type = get_function_output_type(ctx.feature_name, f, input, raise, ctx.local_features);
    validate_window_argument_count(ctx.feature_name, raise, ctx.local_features);
    const std::string base = strip_leading_agg_or_wf_prefix(f);
    if (input && (base == "MIN" || base == "MAX"))
      refuse_json_on_bigquery(ctx, base, input);
    refuse_median_of_non_numbers(ctx, base, input);
    if (expressions->is_array()) {
      const std::vector<ExprPtr> items = inner(ctx, expressions);
      if (const ExprPtr argument = window_constant_argument(base, items))
        refuse_unusable_constant_arguments(ctx, base, argument, "expressions");
      refuse_counts_that_are_no_whole_number(ctx, base, items);
      if (base == "NTILE" && !items.empty())
        refuse_buckets_below_one(ctx, items.front());
      refuse_lead_lag_arguments(ctx, base, items, input);
    }
    refuse_frame_offsets_of_another_type(ctx);
    refuse_reversed_frames(ctx);
    return ctx.r(type);
  }
  return std::nullopt;
}

} // namespace tarnvale::translator
