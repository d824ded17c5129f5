// The validations that run on a feature before any inference rule: evaluation strategies,
// variadic argument types, entity annotations, constant-evaluation-only functions, dialect
// parameters and the declared signatures of dynamically typed functions.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <set>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/feature_captions.h"
#include "components/translator/functions/sql/dateandtime.h"
#include "components/translator/inference.h"
#include "components/translator/regex_syntax.h"
#include "components/translator/time_zones.h"
#include "datamodel/functions/availability.h"
#include "datamodel/functions/registry.h"
#include "datamodel/types/unification.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "sqltree/generator.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using shared::ApplicationException;
using shared::EvalStrategyEnum;
using value::Value;

namespace {

// A parameter of the feature the checks are made for. The checks run before any rule, on the
// feature the context was made with (the catalogue's own under the context's name): its
// parameters are read in place instead of through a lookup of the feature by name each time; a
// missing one fails through the lookup, as it would have.
ExprPtr own_param(const InferenceContext& ctx, std::string_view name) {
  if (ctx.feature)
    if (const ExprPtr* expr = ctx.feature->params.find(name))
      return *expr;
  return registry::get_feature_param(ctx.feature_name, name, ctx.local_features);
}

constexpr std::string_view kCastFunctions[] = {"CAST", "CAST_PG", "TRY_CAST", "UNSAFE_CAST"};

bool is_cast(std::string_view function) {
  for (std::string_view c : kCastFunctions)
    if (c == function)
      return true;
  return false;
}

std::string quoted(std::string_view name) {
  return Value(std::string(name)).repr();
}

std::string replace_all(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from)
      c = to;
  return text;
}

// The name messages give a variadic function: without its trailing "_FN".
std::string sqlish_name(std::string_view function) {
  if (function.ends_with("_FN"))
    function.remove_suffix(3);
  return std::string(function);
}

[[noreturn]] void stage_not_available(std::string_view what, std::string_view stage) {
  throw ApplicationException(
      "TYPE-INFERENCE-STAGE-NOT-AVAILABLE",
      fmt::format("Type inference needs {} ({}), which this build does not provide", stage, what));
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? std::string(sep) : std::string()) + items[i];
  return out;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Evaluation strategies

std::string _compile_time_param_message(const InferenceContext& ctx, std::string_view position,
                                        std::string_view defining_feature_label) {
  const std::string& f = ctx.function;
  std::string label(defining_feature_label);
  if (is_cast(f) && position == "as_type")
    return "In CAST(), parameter 'as_type' must be a compile-time type when defining " + label +
           ". Use CAST(x AS BIGINT), or CONST + @eval_as_literal(...).";
  if (f == "NULL" && position == "type")
    return "In NULL(), parameter 'type' must be a compile-time type when defining " + label +
           ". Use NULL(BIGINT), or CONST + @eval_as_literal(...).";
  if ((f == "IS_NULL" || f == "IS_NOT_NULL") && position == "type")
    return "In " + f + "(), parameter 'type' must be a compile-time type when defining " + label +
           ". Use " + f + "(expr, TYPE 'BIGINT'), or omit the type argument.";
  if (f == "INPUT" && position == "type")
    return "In INPUT(), parameter 'type' must be a compile-time type when defining " + label +
           ". Use INPUT(BIGINT).";
  if (f == "EXTRACT" && (position == "fields" || position == "as_fields"))
    return "In EXTRACT(), parameter 'fields' must be a compile-time constant when defining " +
           label +
           ". Use a string literal or CONST + @eval_as_literal(...); for bracket syntax use "
           "@eval_as_text(...).";
  return "In " + f + "(), parameter " + quoted(position) +
         " must be a compile-time constant when defining " + label +
         ". Use a literal or CONST + @eval_as_literal(...).";
}

namespace {

void read_annotation_facts(const std::string& function, FunctionValidationFacts& facts) {
  facts.annotations_exempt = name_in(_ANNOTATION_EXEMPT_FUNCTIONS, function) ||
                             registry::is_aggregate_function(function) ||
                             registry::is_window_function(function);
  facts.annotations_passthrough = name_in(_ANNOTATION_PASSTHROUGH_FUNCTIONS, function);
}

} // namespace

FunctionValidationFacts function_validation_facts(const std::string& function,
                                                  LanguageEnum language) {
  FunctionValidationFacts facts;
  facts.positions = registry::get_function_positions(function).value_or(std::vector<std::string>{});
  const std::vector<EvalStrategyEnum> base = registry::get_function_eval_strategy(function);
  const std::vector<EvalStrategyEnum> strategies =
      registry::get_function_eval_strategy(function, language);
  auto at = [](const std::vector<EvalStrategyEnum>& list, std::size_t i) {
    return i < list.size() ? list[i] : EvalStrategyEnum::DYNAMIC_FULL;
  };
  if (!strategies.empty())
    for (std::size_t i = 0; i < facts.positions.size(); ++i) {
      facts.eval_checks.push_back({facts.positions[i], at(strategies, i), at(base, i)});
      facts.any_eval_check |= facts.eval_checks.back().strategy != EvalStrategyEnum::DYNAMIC_FULL;
    }
  read_annotation_facts(function, facts);
  facts.inference_mode = registry::get_function_inference_mode(function);
  facts.dynamic_signatures = facts.inference_mode == shared::InferenceModeEnum::DYNAMIC &&
                             registry::has_function_signatures(function);
  return facts;
}

const FunctionValidationFacts& FunctionValidationTable::of(const std::string& function,
                                                           LanguageEnum language) {
  if (language_ != language) {
    facts_.clear();
    language_ = language;
  }
  auto found = facts_.find(function);
  if (found == facts_.end())
    found = facts_.emplace(function, function_validation_facts(function, language)).first;
  return found->second;
}

void _validate_eval_strategies(const InferenceContext& ctx) {
  _validate_eval_strategies(ctx, function_validation_facts(ctx.function, ctx.language));
}

void _validate_eval_strategies(const InferenceContext& ctx, const FunctionValidationFacts& facts) {
  if (facts.eval_checks.empty())
    return;
  if (!facts.any_eval_check) {
    // Every argument is read as it stands: only its presence is asked for, as a check would.
    for (const auto& check : facts.eval_checks)
      if (!ctx.feature || !ctx.feature->params.find(check.param))
        registry::get_feature_param(ctx.feature_name, check.param, ctx.local_features);
    return;
  }
  // The label formats the feature's whole definition: only a failing check asks for it, or a
  // request of n nested calls would format n definitions of up to n calls each.
  std::optional<std::string> label_text;
  auto label = [&]() -> const std::string& {
    if (!label_text)
      label_text = feature_label(ctx.feature_name, &ctx.local_features);
    return *label_text;
  };
  // The predicates are bound when a check needs them.
  InferenceStageHooks hooks;
  bool hooks_read = false;
  auto predicate = [&](bool foldable) {
    if (!hooks_read) {
      hooks = inference_stage_hooks();
      hooks_read = true;
    }
    const auto& fn = foldable ? hooks.expr_is_foldable_closed : hooks.expr_is_direct_input;
    if (!fn)
      stage_not_available(foldable ? "expr_is_foldable_closed" : "expr_is_direct_input",
                          "the evaluation strategy predicates");
    return fn;
  };

  for (const auto& check : facts.eval_checks) {
    const std::string& param = check.param;
    const EvalStrategyEnum strategy = check.strategy;
    const EvalStrategyEnum base_strategy = check.base_strategy;
    ExprPtr arg = own_param(ctx, param);
    switch (strategy) {
    case EvalStrategyEnum::DYNAMIC_ARRAY:
      if (!registry::expr_has_array_shape_or_empty(arg, ctx.local_features))
        ctx.raise_user_exception("EVAL-STRATEGY-NOT-DYNAMIC-ARRAY",
                                 "In " + ctx.function + "(), parameter " + quoted(param) +
                                     " must be shaped as a static array when defining " + label() +
                                     ".",
                                 param);
      break;
    case EvalStrategyEnum::COMPILE_TIME:
    case EvalStrategyEnum::LITERAL:
      if (arg->is_empty() || predicate(true)(arg, ctx.local_features))
        break;
      if (base_strategy == EvalStrategyEnum::DYNAMIC_FULL &&
          strategy == EvalStrategyEnum::COMPILE_TIME)
        ctx.raise_user_exception(
            replace_all(ctx.function, '_', '-') + "-" +
                value::str_upper(replace_all(param, '_', '-')) + "-NOT-SUPPORTED-DYNAMIC",
            "In " + ctx.function + "(), parameter " + quoted(param) + " cannot be dynamic on " +
                std::string(shared::member_name(ctx.language)) + " when defining " + label() +
                ". Use a literal or CONST + @eval_as_literal(...).",
            param);
      ctx.raise_user_exception("EVAL-STRATEGY-NOT-COMPILE-TIME",
                               _compile_time_param_message(ctx, param, label()), param);
    case EvalStrategyEnum::DYNAMIC_DIRECT_INPUT:
      if (!predicate(false)(arg, ctx.local_features))
        ctx.raise_user_exception("EVAL-STRATEGY-NOT-DIRECT-INPUT",
                                 "In " + ctx.function + "(), parameter " + quoted(param) +
                                     " must be a bare INPUT() when defining " + label() + ".",
                                 param);
      break;
    case EvalStrategyEnum::DYNAMIC_FULL:
      break;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Variadic arguments

void _raise_variadic_homogeneous_type_mismatch(const InferenceContext& ctx, std::string_view sqlish,
                                               const std::vector<TypePtr>& arg_types) {
  std::vector<std::string> texts;
  for (const auto& t : arg_types)
    texts.push_back(t ? t->serialize(LanguageEnum::QUELM) : "EMPTY");
  std::string name(sqlish);
  std::string got = name + "(" + join(texts, ", ") + ")";
  std::string expected = name + "(T, T...) where all parameters have the same type";
  ctx.raise_user_exception("OPERATOR-VARIADIC-MIXED-ARGUMENT-TYPES",
                           "Every argument to " + name +
                               " must share one compatible type when defining " +
                               feature_label(ctx.feature_name, &ctx.local_features) +
                               "; got mixed types in " + got + ". Expected: " + expected + ".");
}

TypePtr _unify_variadic_arg_types_or_operator_signature_unknown(
    const InferenceContext& ctx, std::string_view sqlish,
    const std::vector<TypePtr>& concrete_types) {
  if (concrete_types.empty())
    throw ApplicationException("VARIADIC-TYPES-EMPTY", "The argument types of " +
                                                           std::string(sqlish) +
                                                           " cannot be unified: there are none");
  std::string key = datamodel::type_agreement_key(*concrete_types.front());
  for (const auto& t : concrete_types)
    if (datamodel::type_agreement_key(*t) != key)
      _raise_variadic_homogeneous_type_mismatch(ctx, sqlish, concrete_types);
  TypePtr common = concrete_types.front();
  for (std::size_t i = 1; i < concrete_types.size(); ++i)
    common = datamodel::widen_type(common, concrete_types[i]);
  return common;
}

void _validate_variadic_param_types(const InferenceContext& ctx) {
  std::optional<std::string_view> param = variadic_param_name(ctx.function);
  if (!param)
    return;
  ExprPtr list = own_param(ctx, *param);
  if (list->is_identifier()) {
    // A list that comes from a cast is typed by the cast rule. Only a written array has elements
    // to compare: any other array (a bound column, a computed one) has one element type, which
    // the signature checks.
    std::optional<std::string> source =
        registry::get_feature_function(*list->get_value_identifier(), ctx.local_features);
    if (source && (is_cast(*source) || *source != "ARRAY_CONSTRUCTOR"))
      return;
  } else if (!list->is_array()) {
    // A single value where the list belongs has no elements to compare: the signature refuses it.
    return;
  }
  if (name_in(_VARIADIC_UNIFY_TYPES_FUNCS, ctx.function))
    return;
  std::vector<TypePtr> types;
  std::vector<std::string> texts;
  std::set<std::string> distinct;
  for (auto inner_exprs = list->get_inner_exprs(&ctx.local_features);
       const auto& e : *inner_exprs) {
    types.push_back(registry::get_expr_type(e, ctx.local_features));
    texts.push_back(types.back()->serialize(LanguageEnum::QUELM));
    // A row field is named in any letter case (a written name is upper-cased, a RECURSE result
    // names its own in lower case): names differing only so name the same field.
    distinct.insert(value::str_upper(texts.back()));
  }
  if (distinct.size() <= 1)
    return;
  const Value& details = ctx.feature ? ctx.feature->stylistic_details : Value();
  if (details.is_dict() && details.contains(Value("concat_style")) &&
      details.getitem(Value("concat_style")) == Value("INFIX"))
    ctx.raise_user_exception(
        "OPERATOR-CONCAT-INFIX-VARCHAR-REQUIRED",
        "String concatenation (`||`) requires both operands to be VARCHAR when defining " +
            feature_label(ctx.feature_name, &ctx.local_features) + "; got " + texts[0] + " || " +
            texts[1] + ". Expected: VARCHAR || VARCHAR.");
  _raise_variadic_homogeneous_type_mismatch(ctx, sqlish_name(ctx.function), types);
}

// ---------------------------------------------------------------------------------------------
// Annotations, availability, dialect parameters, declared signatures

void _validate_annotations(const InferenceContext& ctx) {
  FunctionValidationFacts facts;
  read_annotation_facts(ctx.function, facts);
  _validate_annotations(ctx, facts);
}

void _validate_annotations(const InferenceContext& ctx, const FunctionValidationFacts& facts) {
  if (facts.annotations_exempt || !ctx.feature)
    return;
  const bool passthrough = facts.annotations_passthrough;
  for (const auto& [param, expr] : ctx.feature->params) {
    TypePtr t = registry::get_expr_type(expr, ctx.local_features);
    if (t && t->entity && !passthrough)
      ctx.raise_user_exception(
          "ANNOTATIONS-NOT-ALLOWED",
          "Function " + ctx.function + "() does not support entity annotations in its parameter " +
              quoted(param) + " when defining " +
              feature_label(ctx.feature_name, &ctx.local_features) +
              ". Check your usage of this function or remove the annotation with "
              "UNSAFE_CAST().");
  }
}

void _validate_function_availability(const InferenceContext& ctx) {
  const std::string& f = ctx.function;
  // The dependency-graph functions read the columns of the feature listing's rows; elsewhere
  // their SQL would name columns no query has. A language without them says so after the pass.
  if (!shared::cv_feature_listing.get())
    if (const datamodel::FunctionConfigPtr config =
            datamodel::get_function_registry()->get_function(f, true);
        config && config->category == shared::FunctionCategoryEnum::METADATA__EXPLORATION &&
        (shared::cv_skip_function_availability.get() ||
         datamodel::is_available_for_language(datamodel::tokens_of(config->allowlist),
                                              datamodel::tokens_of(config->denylist),
                                              ctx.language)))
      ctx.raise_user_exception("FUNCTION-NOT-SUPPORTED",
                               f +
                                   "() is only supported in the listings of SHOW FEATURES and "
                                   "DROP FEATURES, whose rows carry the dependencies it reads, "
                                   "when defining " +
                                   feature_label(ctx.feature_name, &ctx.local_features) + ".");
  if (f != "CURRENT_TIMESTAMP" && f != "RANDOM" && f != "SHUFFLE")
    return;
  std::string reference = shared::get_current_reference();
  // A nested compilation's fetch pushes the reference its request pushed once more: the
  // evaluation reached through the fetch reads "default.eval_const_rewrite.eval_const_rewrite".
  if (const auto dot = reference.rfind('.'); dot != std::string::npos) {
    const std::string_view last = std::string_view(reference).substr(dot + 1);
    const std::string_view before = std::string_view(reference).substr(0, dot);
    if (before.ends_with(last) && before.size() > last.size() &&
        before[before.size() - last.size() - 1] == '.')
      reference.resize(dot);
  }
  if (reference == "default.eval_const_rewrite" || reference == "default.meta_evaluation")
    return;
  ctx.raise_user_exception("FUNCTION-NOT-SUPPORTED",
                           f +
                               "() is only supported in constant-evaluation contexts when "
                               "defining " +
                               feature_label(ctx.feature_name, &ctx.local_features) +
                               ". Use @eval_as_text() or @eval_as_literal() where appropriate.");
}

namespace {

// The first directive of a strftime-style format that DuckDB does not read, or "": DuckDB refuses
// the whole format when the query runs. Writing, it also refuses %n (it writes a broken text for
// the nanoseconds).
std::string duckdb_format_fault(std::string_view format, bool writing) {
  constexpr std::string_view directives = "aAbBcdfgGhHIjmMnpSTuUVwWxXyYzZ%";
  constexpr std::string_view unpadded = "djmyHIMS"; // after the flag '-'
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%')
      continue;
    const std::size_t start = i;
    const bool flag = i + 1 < format.size() && format[i + 1] == '-';
    i += flag ? 2 : 1;
    const std::string_view allowed = flag ? unpadded : directives;
    if (i >= format.size() || allowed.find(format[i]) == std::string_view::npos ||
        (writing && format[i] == 'n'))
      return std::string(format.substr(start, i + 1 - start));
  }
  return "";
}

struct DuckDbUnitRule {
  std::string_view function;
  std::string_view units; // as the refusal lists them
};
constexpr std::string_view kDuckDbCalendarUnits =
    "YEAR, QUARTER, MONTH, WEEK, DAY, HOUR, MINUTE, SECOND, MILLISECOND, MICROSECOND, DECADE, "
    "CENTURY, MILLENNIUM, ISOYEAR, YEARWEEK, DOW, ISODOW, DOY, EPOCH or JULIAN";
constexpr DuckDbUnitRule kDuckDbUnitRules[] = {
    {"DATE_TRUNC", "YEAR, QUARTER, MONTH, WEEK, DAY, HOUR, MINUTE, SECOND, MILLISECOND, "
                   "MICROSECOND, DECADE, ISOYEAR or YEARWEEK"},
    {"DATE_DIFF", kDuckDbCalendarUnits},
    {"DATE_SUBTRACT", kDuckDbCalendarUnits},
    {"DATE_ADD", "YEAR, QUARTER, MONTH, WEEK, DAY, HOUR, MINUTE, SECOND, MILLISECOND, "
                 "MICROSECOND, DECADE, CENTURY or MILLENNIUM"},
    {"DATE_PART", "YEAR, QUARTER, MONTH, WEEK, DAY, HOUR, MINUTE, SECOND, MILLISECOND, "
                  "MICROSECOND, DECADE, CENTURY, MILLENNIUM, ISOYEAR, YOW, YEARWEEK, DOW, ISODOW, "
                  "DOY or ERA (of a TIMESTAMP also TIMEZONE, TIMEZONE_HOUR and "
                  "TIMEZONE_MINUTE; of an INTERVAL no WEEK and no part of a date)"},
};

template <std::size_t N> bool among(std::string_view unit, const std::string_view (&names)[N]) {
  return std::find(std::begin(names), std::end(names), unit) != std::end(names);
}

using functions::sql::dateandtime::duckdb_reads_unit;

// The names Trino's date_trunc, date_add and date_diff read a unit by, lower-case (it reads them
// in any case); a DATE is cut or moved by a unit shorter than a day as its midnight.
constexpr std::string_view kTrinoUnits[] = {"millisecond", "second", "minute",  "hour", "day",
                                            "week",        "month",  "quarter", "year"};
constexpr std::string_view kTrinoUnitFunctions[] = {"DATE_TRUNC", "DATE_ADD", "DATE_DIFF",
                                                    "DATE_SUBTRACT"};

// The names the serving runtime reads a unit by, lower-case (it reads them in any case, but not
// with blanks around them): its date_trunc's precisions; the units of its interval texts, which
// DATE_ADD writes; the parts of its date_part, which DATE_PART and the differences read (no
// century, decade or nanosecond there).
constexpr std::string_view kServingTruncUnits[] = {"microsecond", "millisecond", "second", "minute",
                                                   "hour",        "day",         "week",   "month",
                                                   "quarter",     "year"};
constexpr std::string_view kServingClockUnits[] = {
    "y",           "yr",           "yrs",         "year",        "years",
    "mon",         "mons",         "month",       "months",      "w",
    "week",        "weeks",        "d",           "day",         "days",
    "h",           "hr",           "hrs",         "hour",        "hours",
    "m",           "min",          "mins",        "minute",      "minutes",
    "s",           "sec",          "secs",        "second",      "seconds",
    "ms",          "msec",         "msecs",       "msecond",     "mseconds",
    "millisecond", "milliseconds", "us",          "usec",        "usecs",
    "usecond",     "useconds",     "microsecond", "microseconds"};
constexpr std::string_view kServingIntervalOnlyUnits[] = {
    "c", "cent", "cents", "century", "centuries", "dec", "decs", "decade", "decades", "nanosecond",
    "nanoseconds",
    // A literal amount is written as an interval literal of the quarter (INTERVAL '1' QUARTER);
    // quarters are three months each.
    "quarter", "quarters"};
// Its date_part reads no 'quarters': the forms write 'quarter' for it.
constexpr std::string_view kServingPartOnlyUnits[] = {"isoyear", "qtr", "quarter", "quarters",
                                                      "doy",     "dow", "isodow",  "epoch"};
// A refusal's note that the units it lists are read by their other names too.
constexpr std::string_view kAlsoNamedAs =
    " (also by their plurals and their abbreviations, such as 'd', 'mon' and 'hrs')";

} // namespace

void _validate_language_params(const InferenceContext& ctx) {
  // Asked for only when a check fails (see _validate_eval_strategies).
  auto label = [&] { return feature_label(ctx.feature_name, &ctx.local_features); };
  std::string dialect(shared::member_name(ctx.language));
  // The serving runtime finds only the first match: the others are sought at every position, by
  // a lambda it does not read.
  if (ctx.function == "STRPOS" &&
      (ctx.language == LanguageEnum::BIGQUERY || ctx.language == LanguageEnum::DATAFUSION) &&
      registry::get_feature_param(ctx.feature_name, "instance", ctx.local_features)->is_not_empty())
    ctx.raise_user_exception("STRPOS-INSTANCE-NOT-SUPPORTED",
                             "The instance argument of STRPOS() is not available for SQL dialect " +
                                 dialect + " when defining " + label() + ".");
  // BigQuery's approximate count takes no OVER clause.
  if (ctx.function == "WF_APPROX_DISTINCT" && ctx.language == LanguageEnum::BIGQUERY)
    ctx.raise_user_exception("APPROX-DISTINCT-NOT-SUPPORTED-DIALECT",
                             "APPROX_DISTINCT() over a window is not available for SQL dialect " +
                                 dialect + " when defining " + label() + ".");
  // A format is the catalogue's, DuckDB's directives, on every engine: a directive DuckDB does not
  // know is refused here rather than by the database, and so is one the engine written for has
  // no form of; the others are converted to the engine's own when the SQL is written.
  if (ctx.function == "DATE_FORMAT" || ctx.function == "DATE_PARSE") {
    const bool writing = ctx.function == "DATE_FORMAT";
    const std::string code = replace_all(ctx.function, '_', '-') + "-NOT-SUPPORTED-DIALECT";
    const ExprPtr format = own_param(ctx, "format");
    if (format && format->is_literal() && format->get_value().is_str()) {
      const std::string fault = duckdb_format_fault(format->get_value_str(), writing);
      if (!fault.empty())
        ctx.raise_user_exception(
            code,
            ctx.function + "() on SQL dialect " + dialect + " takes the format directives %a, " +
                "%A, %b, %B, %c, %d, %f, %g, %G, %h, %H, %I, %j, %m, %M, " +
                (writing ? "" : "%n, ") +
                "%p, %S, %T, %u, %U, %V, %w, %W, %x, %X, %y, %Y, %z, %Z and %% (%-d, %-j, " +
                "%-m, %-y, %-H, %-I, %-M and %-S unpadded); got " + quoted(fault) +
                " when defining " + label() + ".",
            "format");
      const std::string missing = functions::sql::dateandtime::_strftime_format_in_dialect(
                                      ctx.language, format->get_value_str(), !writing)
                                      .fault;
      if (!missing.empty())
        ctx.raise_user_exception(code,
                                 ctx.function + "() on SQL dialect " + dialect +
                                     " has no form of the format directive " + quoted(missing) +
                                     (writing ? " for writing" : " for reading") +
                                     " when defining " + label() + ".",
                                 "format");
    } else if (format && !format->is_empty() && !format->is_literal() &&
               ctx.language != LanguageEnum::DUCKDB) {
      // A constant that is no text literal (a formula of texts) reaches the engine as written,
      // where its directives would keep the engine's meanings.
      ctx.raise_user_exception(code,
                               ctx.function + "() on SQL dialect " + dialect +
                                   " takes its format as a text literal when defining " + label() +
                                   ".",
                               "format");
    }
  }
  // A unit known when the query is compiled is read as DuckDB reads it, so that one it does not
  // know for the function is refused here, with the function's code, rather than by the database.
  if (ctx.language == LanguageEnum::DUCKDB)
    for (const DuckDbUnitRule& rule : kDuckDbUnitRules) {
      if (ctx.function != rule.function &&
          !(rule.function == "DATE_PART" && ctx.function == "EXTRACT_FROM_DATE"))
        continue;
      const ExprPtr unit = own_param(ctx, "unit");
      if (!unit || !unit->is_literal() || !unit->get_value().is_str())
        break;
      const std::string written = unit->get_value_str();
      const TypePtr type =
          rule.function == "DATE_PART"
              ? registry::get_expr_type(own_param(ctx, "timestamp"), ctx.local_features)
              : nullptr;
      if (!duckdb_reads_unit(rule.function, value::str_lower(written), type))
        ctx.raise_user_exception(
            replace_all(std::string(rule.function), '_', '-') + "-NOT-SUPPORTED-DIALECT",
            std::string(rule.function) + "() on SQL dialect " + dialect + " takes the unit " +
                std::string(rule.units) + ", in any case and without blanks; got " +
                quoted(written) + " when defining " + label() + ".",
            "unit");
      break;
    }
  // A literal unit is read as Trino reads it, so that one it does not know is refused here rather
  // than by the database; date_diff and the subtraction read a DATE as a TIMESTAMP.
  if (ctx.language == LanguageEnum::TRINO && among(ctx.function, kTrinoUnitFunctions))
    if (const ExprPtr unit = own_param(ctx, "unit");
        unit && unit->is_literal() && unit->get_value().is_str()) {
      const std::string written = unit->get_value_str();
      std::string lower = value::str_lower(written);
      // DuckDB's other names of a unit are written as Trino's.
      if (std::string named = functions::sql::dateandtime::_trino_date_unit(lower); !named.empty())
        lower = std::move(named);
      // A DATE is cut or moved by a unit shorter than a day as its midnight.
      const bool elapsed = ctx.function == "DATE_SUBTRACT";
      if (elapsed ? !among(lower, functions::sql::dateandtime::kTrinoElapsedUnits)
                  : !among(lower, kTrinoUnits))
        ctx.raise_user_exception(
            replace_all(ctx.function, '_', '-') + "-NOT-SUPPORTED-DIALECT",
            ctx.function + "() on SQL dialect " + dialect + " takes the unit " +
                "MILLISECOND, SECOND, MINUTE, HOUR, DAY, WEEK, MONTH, QUARTER or YEAR" +
                std::string(kAlsoNamedAs) + ", in any case and without blanks; got " +
                quoted(written) + " when defining " + label() + ".",
            "unit");
    }
  // The runtime's date_trunc and date_part take their unit as a constant, which the SQL passes
  // on as written: a unit computed from constants (LOWER('MONTH')) would be known to the runtime
  // alone, and a name it does not read would stop the query when it runs. Such a unit is
  // refused; a CONST inserted with @eval_as_literal(...) is a literal and checked below.
  if (ctx.language == LanguageEnum::DATAFUSION &&
      (ctx.function == "DATE_TRUNC" || ctx.function == "DATE_PART" ||
       ctx.function == "EXTRACT_FROM_DATE"))
    if (const ExprPtr unit = own_param(ctx, "unit");
        unit && !unit->is_empty() && !unit->is_literal()) {
      const std::string function =
          ctx.function == "EXTRACT_FROM_DATE" ? std::string("DATE_PART") : ctx.function;
      ctx.raise_user_exception(replace_all(function, '_', '-') + "-NOT-SUPPORTED-DIALECT",
                               function + "() on SQL dialect " + dialect +
                                   " takes its unit as a literal text, which is checked when "
                                   "the query compiles (a constant one through CONST + "
                                   "@eval_as_literal(...)), when defining " +
                                   label() + ".",
                               "unit");
    }
  // A literal unit is read as the serving runtime reads it, so that one it does not know is
  // refused here rather than when the query runs.
  if (ctx.language == LanguageEnum::DATAFUSION &&
      (among(ctx.function, kTrinoUnitFunctions) || ctx.function == "DATE_PART" ||
       ctx.function == "EXTRACT_FROM_DATE"))
    if (const ExprPtr unit = own_param(ctx, "unit");
        unit && unit->is_literal() && unit->get_value().is_str()) {
      const std::string written = unit->get_value_str();
      const std::string lower = value::str_lower(written);
      const std::string function =
          ctx.function == "EXTRACT_FROM_DATE" ? std::string("DATE_PART") : ctx.function;
      // DuckDB's other names of a precision are written as the runtime's.
      const std::string named = functions::sql::dateandtime::_serving_date_unit(lower);
      const bool known = function == "DATE_TRUNC"
                             ? among(named.empty() ? lower : named, kServingTruncUnits)
                             : among(lower, kServingClockUnits) ||
                                   (function == "DATE_ADD" ? among(lower, kServingIntervalOnlyUnits)
                                                           : among(lower, kServingPartOnlyUnits));
      if (!known)
        ctx.raise_user_exception(
            replace_all(function, '_', '-') + "-NOT-SUPPORTED-DIALECT",
            function + "() on SQL dialect " + dialect + " takes the unit " +
                (function == "DATE_TRUNC"
                     ? "MICROSECOND, MILLISECOND, SECOND, MINUTE, HOUR, DAY, WEEK, MONTH, "
                       "QUARTER or YEAR" +
                           std::string(kAlsoNamedAs)
                 : function == "DATE_ADD"
                     ? "YEAR, QUARTER, MONTH, WEEK, DAY, HOUR, MINUTE, SECOND, MILLISECOND, "
                       "MICROSECOND, NANOSECOND, DECADE or CENTURY" +
                           std::string(kAlsoNamedAs)
                     : "YEAR, QUARTER, MONTH, WEEK, DAY, HOUR, MINUTE, SECOND, MILLISECOND, "
                       "MICROSECOND, ISOYEAR, DOY, DOW, ISODOW or EPOCH" +
                           std::string(kAlsoNamedAs)) +
                ", in any case and without blanks; got " + quoted(written) + " when defining " +
                label() + ".",
            "unit");
    }
  // Trino's EXTRACT has a field for some parts only: one without is refused here rather than by
  // the database.
  if (ctx.language == LanguageEnum::TRINO &&
      (ctx.function == "DATE_PART" || ctx.function == "EXTRACT_FROM_DATE"))
    if (const ExprPtr unit = own_param(ctx, "unit");
        unit && unit->is_literal() && unit->get_value().is_str()) {
      const std::string written = unit->get_value_str();
      if (functions::sql::dateandtime::trino_extract_field(value::str_lower(written)).empty())
        ctx.raise_user_exception(
            "DATE-PART-NOT-SUPPORTED-DIALECT",
            "DATE_PART() on SQL dialect " + dialect +
                " takes the unit YEAR, QUARTER, MONTH, WEEK, DAY, HOUR, MINUTE, SECOND, DOW, DOY " +
                "or YOW (also ISODOW, ISOYEAR, DAYOFWEEK, DAYOFYEAR, DAYOFMONTH, WEEKDAY, " +
                "WEEKOFYEAR, DAY_OF_WEEK, DAY_OF_MONTH, DAY_OF_YEAR and YEAR_OF_WEEK), in any " +
                "case and without blanks; got " + quoted(written) + " when defining " + label() +
                ".",
            "unit");
    }
  if (ctx.function == "SPLIT" && ctx.language == LanguageEnum::BIGQUERY &&
      registry::get_feature_param(ctx.feature_name, "limit", ctx.local_features)->is_not_empty())
    ctx.raise_user_exception("SPLIT-LIMIT-NOT-SUPPORTED",
                             "The limit argument of SPLIT() is not available for SQL dialect " +
                                 dialect + " when defining " + label() + ".");
}

// The capturing groups of the call's pattern when it is written as a literal text.
std::optional<int> written_pattern_groups(const InferenceContext& ctx) {
  const ExprPtr pattern = own_param(ctx, "pattern");
  if (!pattern || !pattern->is_literal() || !pattern->get_value().is_str())
    return std::nullopt;
  return sqltree::regex_capturing_groups(pattern->get_value().as_str());
}

// DuckDB and BigQuery read a replacement as RE2 does: a backslash and a digit name a group, two
// backslashes one backslash, and anything else fails: BigQuery stops the query, DuckDB gives the
// text back unchanged. A written replacement is read when the request compiles, against the
// groups of a written pattern; on Trino too, whose replacement is written in its own syntax from
// that reading.
void _validate_regex_replacement(const InferenceContext& ctx) {
  if ((ctx.function != "REGEX_REPLACE_ALL" && ctx.function != "REGEX_REPLACE_FIRST") ||
      (ctx.language != LanguageEnum::DUCKDB && ctx.language != LanguageEnum::BIGQUERY &&
       ctx.language != LanguageEnum::TRINO))
    return;
  const ExprPtr replacement = own_param(ctx, "replacement");
  if (!replacement || !replacement->is_literal() || !replacement->get_value().is_str())
    return;
  const std::optional<int> groups = written_pattern_groups(ctx);
  const std::string& text = replacement->get_value().as_str();
  auto refuse = [&](const std::string& why) {
    ctx.raise_user_exception(
        "REGEX-REPLACEMENT-INVALID",
        "The replacement " + Value(shared::replace_multiple(text, {"''"}, "'")).repr() + " of " +
            ctx.function + "() " + why + " when defining " +
            feature_label(ctx.feature_name, &ctx.local_features) +
            ". Write \\\\ for a backslash and \\1 to \\9 for a group of the pattern (\\0 for the "
            "whole match).",
        "replacement");
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\')
      continue;
    if (i + 1 == text.size())
      refuse("ends with a backslash");
    const char next = text[++i];
    if (next == '\\')
      continue;
    if (next < '0' || next > '9')
      refuse(std::string("holds a backslash before '") + next + "'");
    if (groups && next - '0' > *groups)
      refuse(std::string("names group ") + next + " of a pattern with " + std::to_string(*groups) +
             (*groups == 1 ? " group" : " groups"));
  }
}

// A written group of REGEX_EXTRACT_* that no match has (a negative one, or one past the groups of
// a written pattern): DuckDB and BigQuery refused it, gave '' or gave the whole text, by dialect,
// emitter and whether the group was a constant. It is refused at the call.
void _validate_regex_group(const InferenceContext& ctx) {
  if (ctx.function != "REGEX_EXTRACT_FIRST" && ctx.function != "REGEX_EXTRACT_ALL")
    return;
  const ExprPtr group = own_param(ctx, "group_num");
  if (!group || group->is_empty())
    return;
  std::optional<std::int64_t> number;
  if (group->is_literal() && group->get_value().is_int())
    number = group->get_value().as_int();
  else if (const std::optional<std::string> name = group->get_value_feature_name())
    if (const auto minus = registry::get_feature(*name, ctx.local_features);
        minus && minus->function == "UNARY_MINUS")
      if (const ExprPtr* operand = minus->params.find("expr");
          operand && *operand && (*operand)->is_literal() && (*operand)->get_value().is_int())
        number = -(*operand)->get_value().as_int();
  if (!number)
    return;
  const std::optional<int> groups = written_pattern_groups(ctx);
  if (*number >= 0 && (!groups || *number <= *groups))
    return;
  ctx.raise_user_exception(
      "REGEX-GROUP-INVALID",
      ctx.function + "() asks for group " + std::to_string(*number) + " of " +
          (groups
               ? "a pattern with " + std::to_string(*groups) + (*groups == 1 ? " group" : " groups")
               : std::string("a pattern")) +
          " when defining " + feature_label(ctx.feature_name, &ctx.local_features) +
          ". Groups count from 1 (0 is the whole match) up to the pattern's groups.",
      "group_num");
}

// A written zone name that the engines do not both know fails only when the query runs (DuckDB
// reads a name in any case, BigQuery reads '+02:00' too): it is refused at the call.
void _validate_time_zone(const InferenceContext& ctx) {
  if (ctx.function != "UTC_TO_LOCAL" && ctx.function != "LOCAL_TO_UTC")
    return;
  const ExprPtr zone = own_param(ctx, "timezone");
  if (!zone || !zone->is_literal() || !zone->get_value().is_str() ||
      is_known_time_zone(zone->get_value().as_str()))
    return;
  ctx.raise_user_exception(
      "TIMEZONE-INVALID",
      ctx.function + "() takes an IANA time-zone name ('Europe/Paris') or a fixed-offset name " +
          "('Etc/GMT-2' for UTC+2), spelt as the time-zone database spells it; got " +
          Value(zone->get_value().as_str()).repr() + " when defining " +
          feature_label(ctx.feature_name, &ctx.local_features) + ".",
      "timezone");
}

namespace {

// One placeholder of a C-style format string as written: the value it reads (counted from 0), its
// conversion and what stands between the "%" and the conversion.
struct Placeholder {
  std::size_t slot = 0;
  char conversion = 0;
  std::string text;
  std::string flags;
  std::string length;
  bool indexed = false;
  bool width = false;
  bool star = false;
  // The values a "*" width or precision reads before the placeholder's own (plain placeholders).
  std::vector<std::size_t> star_slots;
  std::optional<std::size_t> precision;
};

// The placeholders of a format string. `unread` is the first text no back end reads as a
// placeholder (a conversion none knows, a "%" that ends the text); `counted` is false where the
// values read cannot be counted (a width or precision given as a value, an argument index mixed
// with plain placeholders), which leaves the values unchecked.
struct FormatPlaceholders {
  std::vector<Placeholder> reads;
  std::size_t values_needed = 0;
  bool counted = true;
  std::optional<std::string> unread;
};

FormatPlaceholders format_placeholders(std::string_view format) {
  constexpr std::string_view kConversions = "diouxXeEfFgGaAcspPtT";
  constexpr std::string_view kDigits = "0123456789";
  FormatPlaceholders found;
  std::size_t sequential = 0, highest_index = 0;
  const auto skip = [&](std::size_t& i, std::string_view chars) {
    const std::size_t start = i;
    while (i < format.size() && chars.find(format[i]) != std::string_view::npos)
      ++i;
    return i > start;
  };
  const auto unread = [&](std::size_t begin, std::size_t i) {
    found.unread = std::string(format.substr(begin, std::min(i + 1, format.size()) - begin));
    return found;
  };
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%')
      continue;
    const std::size_t begin = i;
    if (++i < format.size() && format[i] == '%')
      continue;
    Placeholder p;
    if (const std::size_t start = i; skip(i, kDigits) && i < format.size() && format[i] == '$') {
      std::size_t index = 0;
      const auto [end, error] = std::from_chars(format.data() + start, format.data() + i, index);
      if (error != std::errc() || index == 0)
        return unread(begin, i);
      highest_index = std::max(highest_index, index);
      p.slot = index - 1;
      p.indexed = true;
      ++i;
    } else {
      i = start;
      p.slot = sequential++;
    }
    std::size_t mark = i;
    skip(i, "-+ #0'");
    p.flags = std::string(format.substr(mark, i - mark));
    // A "*" reads the next value, before the one the placeholder prints.
    const auto star = [&]() {
      p.star = true;
      ++i;
      if (!p.indexed) {
        p.star_slots.push_back(p.slot);
        p.slot = sequential++;
      }
    };
    if (i < format.size() && format[i] == '*') {
      star();
    } else {
      p.width = skip(i, kDigits);
    }
    if (i < format.size() && format[i] == '.') {
      if (++i < format.size() && format[i] == '*') {
        star();
      } else {
        mark = i;
        skip(i, kDigits);
        std::size_t digits = 0;
        std::from_chars(format.data() + mark, format.data() + i, digits);
        p.precision = std::min<std::size_t>(digits, 1000);
      }
    }
    mark = i;
    skip(i, "hlLqjz");
    // C reads "t" as a length before a whole-number conversion; BigQuery reads it alone as one.
    if (i + 1 < format.size() && format[i] == 't' &&
        std::string_view("diouxX").find(format[i + 1]) != std::string_view::npos)
      ++i;
    p.length = std::string(format.substr(mark, i - mark));
    if (i >= format.size() || kConversions.find(format[i]) == std::string_view::npos)
      return unread(begin, i);
    p.conversion = format[i];
    p.text = std::string(format.substr(begin, i + 1 - begin));
    if (p.star)
      found.counted = false;
    found.reads.push_back(std::move(p));
  }
  if (sequential && highest_index)
    found.counted = false;
  found.values_needed = sequential + highest_index;
  return found;
}

// Why a back end reads a placeholder otherwise than the others, or not at all, so that the same
// request would print another text there or fail when it runs. DuckDB's printf reads C's forms
// (but for the "#" flag of a fraction printed without digits after its point);
// BigQuery's FORMAT knows no length, argument index, %a, %c or %u (which takes unsigned values
// alone) and has %t and %T of its own; Trino's format is Java's, which knows no %i, %u or %F,
// prints %g and %a in its own way and refuses precisions and flags C ignores (the 0 flag beside
// the - flag, the space beside the + flag, a sign flag under %o, %x and %X among them).
std::optional<std::string_view> placeholder_not_read(const Placeholder& p, LanguageEnum language) {
  const char c = p.conversion;
  const auto among = [](char x, std::string_view set) {
    return set.find(x) != std::string_view::npos;
  };
  if (p.flags.find('\'') != std::string::npos)
    return "the ' flag groups digits apart on each back end";
  if (language == LanguageEnum::DUCKDB) {
    if (among(c, "pPtT"))
      return "it has no such conversion";
    // C's "#" keeps the decimal point where no digit follows it; DuckDB's printf drops it under
    // %#.0e and %#.0f (or doubles it, -0.5 giving "-0..") and writes "2.0" for "2." under %#g.
    if (p.flags.find('#') != std::string::npos &&
        (among(c, "gG") || (among(c, "eEfF") && p.precision == 0)))
      return "its # flag writes the decimal point apart from C's";
    return std::nullopt;
  }
  if (language == LanguageEnum::BIGQUERY) {
    if (among(c, "aAcu"))
      return "it has no such conversion for these values";
    if (!p.length.empty())
      return "it takes no length";
    if (p.indexed)
      return "it takes no argument index";
    return std::nullopt;
  }
  if (among(c, "pPtTiuFc"))
    return "it has no such conversion for these values";
  if (among(c, "gGaA"))
    return "it prints this conversion in its own way";
  if (!p.length.empty())
    return "it takes no length";
  if (p.star)
    return "it takes no width or precision given as a value";
  if (p.precision && among(c, "doxX"))
    return "it takes no precision for a whole number";
  if (!p.width &&
      (p.flags.find('-') != std::string::npos || p.flags.find('0') != std::string::npos))
    return "it takes the - and 0 flags only with a width";
  if (p.flags.find('-') != std::string::npos && p.flags.find('0') != std::string::npos)
    return "it takes the - and 0 flags not together";
  if (p.flags.find('+') != std::string::npos && p.flags.find(' ') != std::string::npos)
    return "it takes the + and space flags not together";
  if ((p.flags.find('+') != std::string::npos || p.flags.find(' ') != std::string::npos) &&
      among(c, "oxX"))
    return "it takes no sign flag for this conversion";
  if ((p.flags.find('#') != std::string::npos && among(c, "ds")) ||
      (p.flags.find('0') != std::string::npos && c == 's'))
    return "it takes no such flag for this conversion";
  return std::nullopt;
}

// The text of a format known when the query compiles: written in the call, or the value of a
// feature defined as a text (through aliases and features a constant evaluation made). A chain
// that comes back on itself names no text.
std::optional<std::string> known_format_text(ExprPtr format, LocalFeatures& local_features) {
  std::set<std::string> visited;
  while (format) {
    if (format->is_literal())
      return format->get_value().is_str() ? std::optional(format->get_value().as_str())
                                          : std::nullopt;
    if (!format->is_identifier())
      return std::nullopt;
    const std::string name = *format->get_value_identifier();
    if (!visited.insert(name).second)
      return std::nullopt;
    const std::optional<std::string> function =
        registry::get_feature_function(name, local_features);
    if (function == "VALUE")
      format = registry::get_feature_param(name, "value", local_features);
    else if (function == "ALIAS")
      format = registry::get_feature_param(name, "feature", local_features);
    else
      return std::nullopt;
  }
  return std::nullopt;
}

// What a conversion cannot print, where DuckDB's printf, BigQuery's FORMAT and Trino's format all
// fail on it when the query runs, or print it apart (DuckDB prints TRUE as 1 under %d where the
// others fail); BigQuery's %s takes texts alone, which DuckDB and Trino print from a BOOLEAN or a
// date as well, and its %p a JSON value alone. Other types are left to the back end.
std::optional<std::string_view> placeholder_refuses(char conversion, const TypePtr& type,
                                                    LanguageEnum language) {
  if (!type)
    return std::nullopt;
  const bool integer = type->is_xxxint(), floating = type->is_xxxfloat(),
             decimal = type->is_decimal(), text = type->is_varchar(), boolean = type->is_boolean(),
             temporal = type->is_date() || type->is_timestamp();
  switch (conversion) {
  case 's':
    if (integer || floating || decimal ||
        (language == LanguageEnum::BIGQUERY && (boolean || temporal)))
      return "a VARCHAR";
    return std::nullopt;
  case 'd':
  case 'i':
  case 'o':
  case 'u':
  case 'x':
  case 'X':
  case 'c':
    if (floating || decimal || text || boolean || temporal)
      return "an integer";
    return std::nullopt;
  case 'e':
  case 'E':
  case 'f':
  case 'F':
  case 'g':
  case 'G':
  case 'a':
  case 'A':
    if (integer || text || boolean || temporal)
      return "a DOUBLE or DECIMAL";
    return std::nullopt;
  case 'p':
  case 'P':
    if (language == LanguageEnum::BIGQUERY && !type->is_json())
      return "a JSON";
    return std::nullopt;
  default:
    return std::nullopt;
  }
}

// DuckDB's printf prints a DECIMAL through a DOUBLE, which keeps 15 digits and rounds a tie by
// its binary value (2.25 under %.1f gives 2.2 there, 2.3 on BigQuery and Trino). The digits come
// out as the others print them only where no more than 15 are printed and none of the value's is
// dropped.
bool duckdb_prints_decimal_exactly(const Placeholder& p, const TypePtr& type) {
  const auto& scalar = static_cast<const datamodel::ScalarType&>(*type);
  const std::size_t width = static_cast<std::size_t>(scalar.width.value_or(38)),
                    scale = static_cast<std::size_t>(scalar.scale.value_or(0)),
                    places = p.precision.value_or(6);
  constexpr std::size_t kDigitsKept = 15;
  switch (p.conversion) {
  case 'f':
  case 'F':
    return scale <= places && width - std::min(width, scale) + places <= kDigitsKept;
  case 'e':
  case 'E':
    return width <= places + 1 && places + 1 <= kDigitsKept;
  case 'g':
  case 'G':
    return width <= std::max<std::size_t>(places, 1) && places <= kDigitsKept;
  default:
    return false;
  }
}

} // namespace

// COALESCE of no value is SQL no back end reads. Where FORMAT's format is known when the query
// compiles, a placeholder without a value fails on every back end when the query runs (a value
// left over is left unread, as DuckDB's printf leaves it, BigQuery's call included); a
// placeholder a back end reads otherwise, or not at all, would print another text there or fail.
// Those are refused at the call.
void _validate_value_lists(const InferenceContext& ctx) {
  if (ctx.function != "COALESCE_FN" && ctx.function != "FORMAT_FN")
    return;
  const ExprPtr values = own_param(ctx, "values");
  std::size_t given = 0;
  if (values)
    if (const datamodel::ExprList inner = values->get_inner_exprs(&ctx.local_features))
      given = inner->size();
  const std::string label = feature_label(ctx.feature_name, &ctx.local_features);
  if (ctx.function == "COALESCE_FN") {
    if (given == 0)
      ctx.raise_user_exception("INVALID-ARGUMENT-COUNT",
                               "Function COALESCE() requires at least 1 value when defining " +
                                   label + "; 0 were provided");
    return;
  }
  const std::optional<std::string> text =
      known_format_text(own_param(ctx, "format_string"), ctx.local_features);
  if (!text) {
    // A format read when the query runs may print a DECIMAL to any places: DuckDB's digits of it
    // then come from a DOUBLE, and only the request can say which places it means.
    if (ctx.language != LanguageEnum::DUCKDB || !values)
      return;
    const datamodel::ExprList inner = values->get_inner_exprs(&ctx.local_features);
    for (std::size_t i = 0; inner && i < inner->size(); ++i)
      if (const TypePtr type = registry::get_expr_type((*inner)[i], ctx.local_features);
          type && type->is_decimal())
        ctx.raise_user_exception(
            "FORMAT-NOT-SUPPORTED-DIALECT",
            fmt::format("FORMAT() on SQL dialect {} prints a DECIMAL through a DOUBLE, which "
                        "would change the digits a format read when the query runs prints of "
                        "value {} ({}) when defining {}. Write the format in the call, or cast "
                        "the value to DOUBLE.",
                        shared::member_name(ctx.language), i + 1,
                        type->serialize(LanguageEnum::QUELM), label),
            "values");
    return;
  }
  const FormatPlaceholders placeholders = format_placeholders(*text);
  if (placeholders.unread)
    ctx.raise_user_exception(
        "FORMAT-PLACEHOLDER-INVALID",
        fmt::format("The format string of FORMAT() holds {}, which no back end reads as a "
                    "placeholder (write %% for a percent sign) when defining {}.",
                    Value(*placeholders.unread).repr(), label),
        "format_string");
  const std::size_t needed = placeholders.values_needed;
  if (placeholders.counted && needed > given)
    ctx.raise_user_exception(
        "INVALID-ARGUMENT-COUNT",
        fmt::format("The format string of FORMAT() takes {} value{} when defining {}; {} {} "
                    "provided",
                    needed, needed == 1 ? "" : "s", label, given, given == 1 ? "was" : "were"));
  const datamodel::ExprList inner =
      values ? values->get_inner_exprs(&ctx.local_features) : datamodel::ExprList();
  const std::string dialect(shared::member_name(ctx.language));
  for (const Placeholder& p : placeholders.reads) {
    if (!placeholders.counted || !inner || p.slot >= inner->size())
      continue;
    const TypePtr type = registry::get_expr_type((*inner)[p.slot], ctx.local_features);
    if (const std::optional<std::string_view> wanted =
            placeholder_refuses(p.conversion, type, ctx.language))
      ctx.raise_user_exception(
          "FORMAT-VALUE-TYPE-MISMATCH",
          fmt::format("The placeholder %{} of FORMAT() takes {} value; value {} is {} when "
                      "defining {}. Cast the value, or write a placeholder of its type.",
                      p.conversion, *wanted, p.slot + 1, type->serialize(LanguageEnum::QUELM),
                      label),
          "values");
    if (type && type->is_decimal() && ctx.language == LanguageEnum::DUCKDB &&
        !duckdb_prints_decimal_exactly(p, type))
      ctx.raise_user_exception(
          "FORMAT-NOT-SUPPORTED-DIALECT",
          fmt::format("FORMAT() on SQL dialect {} prints a DECIMAL through a DOUBLE, which would "
                      "change the digits {} prints of value {} ({}) when defining {}. Round the "
                      "value to the places printed, or cast it to DOUBLE.",
                      dialect, Value(p.text).repr(), p.slot + 1,
                      type->serialize(LanguageEnum::QUELM), label),
          "values");
  }
  // A "*" reads a whole number on every back end, which fail apart on another value when the
  // query runs. (Beside an argument index the values it reads are not known.)
  const bool indexed =
      std::ranges::any_of(placeholders.reads, [](const Placeholder& p) { return p.indexed; });
  for (const Placeholder& p : placeholders.reads)
    for (const std::size_t slot : p.star_slots) {
      if (indexed || !inner || slot >= inner->size())
        continue;
      const TypePtr type = registry::get_expr_type((*inner)[slot], ctx.local_features);
      if (placeholder_refuses('d', type, ctx.language))
        ctx.raise_user_exception(
            "FORMAT-VALUE-TYPE-MISMATCH",
            fmt::format("The width or precision \"*\" of the placeholder {} of FORMAT() takes "
                        "an integer value; value {} is {} when defining {}. Cast the value, or "
                        "write the width or precision in the format.",
                        Value(p.text).repr(), slot + 1, type->serialize(LanguageEnum::QUELM),
                        label),
            "values");
    }
  for (const Placeholder& p : placeholders.reads)
    if (const std::optional<std::string_view> why = placeholder_not_read(p, ctx.language))
      ctx.raise_user_exception(
          "FORMAT-NOT-SUPPORTED-DIALECT",
          fmt::format("FORMAT() on SQL dialect {} does not read the placeholder {} as the other "
                      "back ends do ({}) when defining {}.",
                      dialect, Value(p.text).repr(), *why, label),
          "format_string");
}

// A written pattern that RE2, which DuckDB and BigQuery use, cannot read fails only when the
// query runs: it is refused at the call.
void _validate_regex_pattern(const InferenceContext& ctx) {
  static constexpr std::array<std::string_view, 7> kRegexFunctions = {
      "REGEX_CONTAINS", "REGEX_MATCH",         "REGEX_EXTRACT_FIRST", "REGEX_EXTRACT_ALL",
      "REGEX_SPLIT",    "REGEX_REPLACE_FIRST", "REGEX_REPLACE_ALL"};
  if (std::ranges::find(kRegexFunctions, ctx.function) == kRegexFunctions.end())
    return;
  const ExprPtr pattern = own_param(ctx, "pattern");
  if (!pattern || !pattern->is_literal() || !pattern->get_value().is_str())
    return;
  const std::string& text = pattern->get_value().as_str();
  if (const std::optional<std::string> fault = re2_syntax_fault(text))
    ctx.raise_user_exception("REGEX-PATTERN-INVALID",
                             "The pattern " + Value(text).repr() + " of " + ctx.function +
                                 "() is no regular expression (" + *fault + ") when defining " +
                                 feature_label(ctx.feature_name, &ctx.local_features) + ".",
                             "pattern");
  // The serving runtime's engine reads no \Q...\E quoting: it would stop the query when it runs.
  if (ctx.language == LanguageEnum::DATAFUSION && regex_quoting(text).quotes)
    ctx.raise_user_exception(
        replace_all(ctx.function, '_', '-') + "-NOT-SUPPORTED-DIALECT",
        ctx.function + "() on SQL dialect " + std::string(shared::member_name(ctx.language)) +
            " reads no \\Q...\\E quoting in its pattern (write each quoted character after a "
            "backslash instead); got " +
            Value(text).repr() + " when defining " +
            feature_label(ctx.feature_name, &ctx.local_features) + ".",
        "pattern");
}

void _dynamic_pre_validation(const InferenceContext& ctx) {
  if (registry::get_function_inference_mode(ctx.function) != shared::InferenceModeEnum::DYNAMIC)
    return;
  if (!registry::has_function_signatures(ctx.function))
    return;
  FunctionValidationFacts facts;
  facts.dynamic_signatures = true;
  facts.positions =
      registry::get_function_positions(ctx.function).value_or(std::vector<std::string>{});
  _dynamic_pre_validation(ctx, facts);
}

void _dynamic_pre_validation(const InferenceContext& ctx, const FunctionValidationFacts& facts) {
  if (!facts.dynamic_signatures)
    return;
  ParamFamilies families;
  std::vector<DataTypeEnum> in_order;
  for (const auto& position : facts.positions) {
    // Arrays go by their list family, as the signatures name them (ARRAYBIGINT, not ARRAY).
    DataTypeEnum family = _signature_list_family(
        *registry::get_feature_param_type(ctx.feature_name, position, ctx.local_features));
    families.emplace_back(position, family);
    in_order.push_back(family);
  }
  std::vector<FunctionSignature> signatures = registry::get_function_signatures(ctx.function);
  if (match_signature(ctx.function, in_order, signatures))
    return;
  std::optional<std::string> mismatch = find_first_mismatching_param(families, signatures);
  std::string message = format_type_error_message(ctx.function, ctx.feature_name, families,
                                                  ctx.feature, &ctx.local_features);
  ctx.raise_user_exception("FUNCTION-SIGNATURE-UNKNOWN_1", message,
                           mismatch ? std::optional<std::string_view>(*mismatch) : std::nullopt);
}

} // namespace tarnvale::translator
