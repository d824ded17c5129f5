// The rule of the comparisons: equality and ordering, BETWEEN, the null tests, distinctness and
// display equality, GREATEST and LEAST, CLAMP and chained comparisons. A floating-point
// comparison without an explicit precision is a warning, not an error.
#include "components/translator/inference_rules_detail.h"
#include "datamodel/types/unification.h"

namespace tarnvale::translator {

using namespace rules_detail;

namespace {

constexpr std::int64_t kMaxDigits = 15;

const NameSet kBinary = {"EQUALS",       "NOT_EQUALS",
                         "GREATER_THAN", "GREATER_THAN_OR_EQUALS",
                         "LESS_THAN",    "LESS_THAN_OR_EQUALS"};
const NameSet kRange = {"BETWEEN", "NOT_BETWEEN"};
const NameSet kNullTest = {"IS_NULL", "IS_NOT_NULL"};
const NameSet kDistinct = {"NOT_DISPLAYS_AS", "DISPLAYS_AS", "IS_DISTINCT_FROM",
                           "IS_NOT_DISTINCT_FROM"};

// The operator's symbol in the precision advice; a name outside the table stands for itself.
std::string symbol_of(std::string_view op) {
  static const std::pair<std::string_view, std::string_view> kSymbols[] = {
      {"GREATER_THAN", ">"}, {"GREATER_THAN_OR_EQUALS", ">="},
      {"LESS_THAN", "<"},    {"LESS_THAN_OR_EQUALS", "<="},
      {"EQUALS", "="},       {"NOT_EQUALS", "!="}};
  for (const auto& [name, symbol] : kSymbols)
    if (name == op)
      return std::string(symbol);
  return std::string(op);
}

TypePtr known(TypePtr t) {
  return t ? t : datamodel::unknown_type();
}

bool floating(const TypePtr& t) {
  return t->is_float() || t->is_double();
}

bool match(const TypePtr& a, const TypePtr& b) {
  return datamodel::comparison_operand_types_match(*a, *b);
}

std::pair<TypePtr, TypePtr> widened_pair(const InferenceContext& ctx, const ExprPtr& a,
                                         const ExprPtr& b) {
  auto [l, r] = make_xxxint_compatible_with_xxxint_or_decimal_or_floating(a, b, ctx.local_features);
  return {known(l), known(r)};
}

std::string digits_advice(std::string_view what, const std::string& l, std::string_view symbol) {
  std::string s(symbol);
  return "FLOAT/DOUBLE " + std::string(what) + " when defining " + l +
         " omits explicit precision; Quelm uses 15 digits by default. Mention explicitly in the "
         "comparison " +
         s + ".N (e.g. " + s + ".3) or use DECIMAL types instead.";
}

bool out_of_range(std::int64_t digits) {
  return digits < 0 || digits > kMaxDigits;
}

// The precision is fixed when the query compiles: only an integer literal gives it. Anything
// else (a column, a formula, a cast NULL, a decimal or text literal) is refused as a value
// outside the range rather than read as a number.
std::optional<std::int64_t> literal_digits(const ExprPtr& digits) {
  if (!digits->is_literal())
    return std::nullopt;
  const value::Value v = digits->get_value();
  if (!v.is_int() || v.is_bool())
    return std::nullopt;
  return v.as_int();
}

std::string given_digits(const ExprPtr& digits, const std::optional<std::int64_t>& v) {
  if (v)
    return std::to_string(*v);
  if (digits->is_literal())
    return digits->type && digits->type->is_varchar() ? "'" + digits->get_value_str() + "'"
                                                      : digits->get_value_str();
  return "an expression that is not an integer literal";
}

// BigQuery neither compares nor orders JSON values, and DuckDB compares their texts, which
// BigQuery does not keep: a comparison of JSON is refused there when the request compiles.
void refuse_json_on_bigquery(const InferenceContext& ctx, std::string_view function,
                             std::initializer_list<TypePtr> operands) {
  if (ctx.language != LanguageEnum::BIGQUERY)
    return;
  for (const TypePtr& t : operands)
    if (t && t->is_json()) {
      std::string code(function);
      for (char& c : code)
        if (c == '_')
          c = '-';
      fail(ctx, code + "-JSON-NOT-SUPPORTED-DIALECT",
           std::string(function) +
               "() of JSON values is not available for SQL dialect BIGQUERY when defining " +
               label(ctx) + ".");
    }
}

Answer boolean(const InferenceContext& ctx) {
  return ctx.r(named("BOOLEAN"));
}

Answer infer_binary(const InferenceContext& ctx) {
  auto [left, right] = widened_pair(ctx, param(ctx, "expr1"), param(ctx, "expr2"));
  ExprPtr digits = param(ctx, "digits");
  const std::string& f = ctx.function;
  if (!match(left, right))
    fail(ctx, "COMPARISON-BINARY-TYPES-NOT-SAME",
         "Comparison " + f + "() requires both operands to have the same type when defining " +
             label(ctx) + "; got " + text(left) + " and " + text(right) + ".");
  refuse_json_on_bigquery(ctx, f, {left, right});
  if (floating(left)) {
    if (digits->is_empty()) {
      ctx.add_inference_warning("COMPARISON-DIGITS-DEFAULT-SQL",
                                digits_advice("comparison", label(ctx), symbol_of(f)));
    } else if (const auto v = literal_digits(digits); !v || out_of_range(*v)) {
      fail(ctx, "COMPARISON-BINARY-DIGITS-OUT-OF-RANGE",
           "The digits parameter must be a BIGINT between 0 and 15 when defining " + label(ctx) +
               "; got " + given_digits(digits, v) + ".");
    }
  } else if (!digits->is_empty()) {
    fail(ctx, "COMPARISON-BINARY-DIGITS-NOT-EMPTY",
         "The digits parameter must be omitted for non-floating-point comparisons in " + f +
             "() when defining " + label(ctx) + ".");
  }
  return boolean(ctx);
}

Answer infer_range(const InferenceContext& ctx) {
  ExprPtr expr = param(ctx, "expr");
  ExprPtr lower = param(ctx, "lower");
  ExprPtr upper = param(ctx, "upper");
  ExprPtr digits = param(ctx, "digits");
  auto [e, lo, hi] =
      make_xxxint_compatible_with_xxxint_or_decimal_3(expr, lower, upper, ctx.local_features);
  e = known(e), lo = known(lo), hi = known(hi);
  if (!match(e, lo) || !match(e, hi) || !match(lo, hi))
    fail(ctx, "COMPARISON-BETWEEN-TYPES-NOT-SAME",
         "Comparison " + ctx.function +
             "() requires expr, lower, and upper to have the same type when defining " +
             label(ctx) + "; got " + text(e) + ", " + text(lo) + ", and " + text(hi) + ".");
  refuse_json_on_bigquery(ctx, ctx.function, {e, lo, hi});
  if (floating(e)) {
    if (digits->is_empty()) {
      ctx.add_inference_warning(
          "COMPARISON-DIGITS-DEFAULT-SQL",
          "FLOAT/DOUBLE BETWEEN when defining " + label(ctx) +
              " omits explicit precision; Quelm uses 15 digits by default. Mention explicitly as "
              "BETWEEN.N (e.g. BETWEEN.3) or use DECIMAL types instead.");
    } else if (const auto v = literal_digits(digits); !v || out_of_range(*v)) {
      fail(ctx, "COMPARISON-BETWEEN-DIGITS-OUT-OF-RANGE",
           "The digits parameter must be a BIGINT between 0 and 15 when defining " + label(ctx) +
               "; got " + given_digits(digits, v) + ".");
    }
  } else if (!digits->is_empty()) {
    fail(ctx, "COMPARISON-BETWEEN-DIGITS-NOT-EMPTY",
         "The digits parameter must be omitted for non-floating-point BETWEEN comparisons when "
         "defining " +
             label(ctx) + ".");
  }
  return boolean(ctx);
}

Answer infer_null_test(const InferenceContext& ctx) {
  TypePtr expr = param_type(ctx, "expr");
  ExprPtr type = param(ctx, "type");
  if (type->is_empty())
    return boolean(ctx);
  TypePtr type_type = own_type(ctx, type);
  if (!type_type->is_type())
    fail(ctx, "COMPARISON-TYPE-NOT-TYPE",
         "The type argument of " + ctx.function + "() must be a type value when defining " +
             label(ctx) + "; got " + text(type_type) + ".");
  TypePtr declared = known(type->get_value_type());
  if (!expr->equals(*declared))
    fail(ctx, "COMPARISON-EXPLICIT-TYPE-MISMATCH",
         "The explicit type on " + ctx.function +
             "() must match the expression type when defining " + label(ctx) + "; expression has " +
             text(expr) + ", type argument is " + text(declared) + ".");
  return boolean(ctx);
}

Answer infer_distinct(const InferenceContext& ctx) {
  auto [left, right] = widened_pair(ctx, param(ctx, "expr1"), param(ctx, "expr2"));
  if (!match(left, right))
    fail(ctx, "COMPARISON-OPERAND-TYPE-MISMATCH",
         "Comparison " + ctx.function +
             "() requires both operands to have the same type when defining " + label(ctx) +
             "; got " + text(left) + " and " + text(right) + ".");
  refuse_json_on_bigquery(ctx, ctx.function, {left, right});
  return boolean(ctx);
}

Answer infer_extremes(const InferenceContext& ctx) {
  std::string display = ctx.function == "GREATEST_FN" ? "GREATEST" : "LEAST";
  std::vector<ExprPtr> exprs = inner(ctx, param(ctx, "exprs"));
  if (exprs.size() < 2)
    fail(ctx, "COMPARISON-TOO-FEW-EXPRS",
         display + "() requires at least two arguments when defining " + label(ctx) + "; got " +
             std::to_string(exprs.size()) + ".");
  std::vector<TypePtr> kept;
  for (const auto& e : exprs)
    if (TypePtr t = expr_type(ctx, e); !t->is_unspecified()) {
      refuse_json_on_bigquery(ctx, display, {t});
      kept.push_back(t);
    }
  if (kept.empty())
    return ctx.r(named("UNSPECIFIED"));
  return ctx.r(_unify_variadic_arg_types_or_operator_signature_unknown(ctx, display, kept));
}

Answer infer_clamp(const InferenceContext& ctx) {
  ExprPtr low = param(ctx, "low");
  ExprPtr high = param(ctx, "high");
  ExprPtr value = param(ctx, "value");
  auto [v, lo, hi] =
      make_xxxint_compatible_with_xxxint_or_decimal_3(value, low, high, ctx.local_features);
  v = known(v), lo = known(lo), hi = known(hi);
  if (!match(v, lo) || !match(v, hi) || !match(lo, hi))
    fail(ctx, "COMPARISON-CLAMP-TYPES-NOT-COMPATIBLE",
         "CLAMP() requires low, high, and value to share one compatible type when defining " +
             label(ctx) + "; got " + text(lo) + ", " + text(hi) + ", and " + text(v) + ".");
  refuse_json_on_bigquery(ctx, "CLAMP", {v, lo, hi});
  return ctx.r(v);
}

Answer infer_chain(const InferenceContext& ctx) {
  ExprPtr left = param(ctx, "left");
  std::vector<ExprPtr> rights = inner(ctx, param(ctx, "rights"));
  std::vector<ExprPtr> operators = inner(ctx, param(ctx, "operators"));
  std::vector<ExprPtr> digits = inner(ctx, param(ctx, "digits"));
  std::vector<ExprPtr> operands = {left};
  operands.insert(operands.end(), rights.begin(), rights.end());
  std::size_t pairs = std::min(operators.size(), rights.size());
  for (std::size_t i = 0; i < pairs; ++i) {
    auto [a, b] = widened_pair(ctx, operands[i], rights[i]);
    std::string op = operators[i]->get_value_str();
    std::string position = std::to_string(i);
    if (!match(a, b))
      fail(ctx, "COMPARISON-CHAIN-TYPES-NOT-SAME",
           "Chained comparison COMPARE_CHAIN() requires each consecutive pair to have compatible "
           "types when defining " +
               label(ctx) + "; pair at position " + position + " has " + text(a) + " and " +
               text(b) + " (operator " + op + ").");
    refuse_json_on_bigquery(ctx, "COMPARE_CHAIN", {a, b});
    ExprPtr precision = i < digits.size() ? digits[i] : nullptr;
    bool given = precision && !precision->is_empty();
    if (floating(a)) {
      if (!given)
        ctx.add_inference_warning("COMPARISON-DIGITS-DEFAULT-SQL",
                                  digits_advice("chained comparison", label(ctx), symbol_of(op)));
      else if (const auto v = literal_digits(precision); !v || out_of_range(*v))
        fail(ctx, "COMPARISON-CHAIN-DIGITS-OUT-OF-RANGE",
             "The digits parameter at position " + position +
                 " must be a BIGINT between 0 and 15 when defining " + label(ctx) + "; got " +
                 given_digits(precision, v) + ".");
    } else if (given) {
      fail(ctx, "COMPARISON-CHAIN-DIGITS-NOT-EMPTY",
           "The digits parameter must be omitted for non-floating-point comparisons at position " +
               position + " in COMPARE_CHAIN() when defining " + label(ctx) + ".");
    }
  }
  return boolean(ctx);
}

} // namespace

Answer _infer_comparison(const InferenceContext& ctx) {
  const std::string& f = ctx.function;
  if (name_in(kBinary, f))
    return infer_binary(ctx);
  if (name_in(kRange, f))
    return infer_range(ctx);
  if (name_in(kNullTest, f))
    return infer_null_test(ctx);
  if (name_in(kDistinct, f))
    return infer_distinct(ctx);
  if (f == "LEAST_FN" || f == "GREATEST_FN")
    return infer_extremes(ctx);
  if (f == "CLAMP")
    return infer_clamp(ctx);
  if (f == "COMPARE_CHAIN")
    return infer_chain(ctx);
  return std::nullopt;
}

} // namespace tarnvale::translator
