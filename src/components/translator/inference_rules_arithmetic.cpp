// The rules of the arithmetic operators and of ROUND. Integer constant operations are checked
// exactly against the range of their result type; operand pairs the operator rule does not
// cover are left to the operators' declared signatures.
#include <algorithm>

#include "components/parser/typed_literal_validation.h"
#include "components/translator/inference_rules_detail.h"
#include "datamodel/types/unification.h"

namespace tarnvale::translator {

using namespace rules_detail;
using datamodel::ScalarType;

namespace {

using datamodel::kMaxDecimalWidth;
const NameSet kOperators = {"ADD",         "SUBTRACT",        "MULTIPLY",
                            "DIVIDE_TYPE", "TRY_DIVIDE_TYPE", "MODULO"};

const ScalarType& scalar(const TypePtr& t) {
  return static_cast<const ScalarType&>(*t);
}

// Width and scale of a DECIMAL, unknown parts read as 0.
std::pair<std::int64_t, std::int64_t> decimal_parts(const TypePtr& t) {
  return {scalar(t).width.value_or(0), scalar(t).scale.value_or(0)};
}

// The result type of a DECIMAL operation: the standard rules with their 38-digit limit. A sum or
// product keeps every digit its operands can give, also on DuckDB, which would keep one of two
// narrow operands at 18 digits and stop on the first value past them (its builders widen an
// operand instead). DuckDB's remainder past 38 digits is a DOUBLE, the only type it gives. A
// product whose scale passes 38 has no DECIMAL type anywhere and is refused.
TypePtr decimal_result(const InferenceContext& ctx, const TypePtr& a, const TypePtr& b,
                       const LazyLabel& l) {
  const std::string_view op = ctx.function;
  const bool duckdb = ctx.language == LanguageEnum::DUCKDB;
  auto [w1, s1] = decimal_parts(a);
  auto [w2, s2] = decimal_parts(b);
  const std::int64_t max_width = std::max(w1, w2);
  const std::int64_t max_digits = std::max(w1 - s1, w2 - s2);
  std::int64_t scale = std::max(s1, s2);
  std::int64_t width = 0;
  if (op == "ADD" || op == "SUBTRACT") {
    width = std::max(scale + max_digits, max_width) + 1;
  } else if (op == "MULTIPLY") {
    scale = s1 + s2;
    width = w1 + w2;
    if (scale > kMaxDecimalWidth)
      fail(ctx, "DECIMAL-MULTIPLY-SCALE-OUT-OF-RANGE",
           "The product of " + text(a) + " and " + text(b) + " needs scale " +
               std::to_string(scale) + ", beyond the largest DECIMAL scale " +
               std::to_string(kMaxDecimalWidth) + ", when defining " + l +
               ". Cast a factor to a DECIMAL of smaller scale, or to DOUBLE.");
  } else { // MODULO
    if (duckdb) {
      width = std::max(scale + max_digits, max_width);
      if (width > kMaxDecimalWidth)
        return named("DOUBLE");
    } else {
      width = std::min(w1 - s1, w2 - s2) + scale;
    }
  }
  return datamodel::decimal_type(std::min(width, kMaxDecimalWidth), scale);
}

// The exact result of an integer constant operation (no wrap-around: a product of two 64-bit
// values fits in 128 bits).
__int128 exact(std::string_view op, std::int64_t a, std::int64_t b) {
  auto x = static_cast<__int128>(a);
  auto y = static_cast<__int128>(b);
  if (op == "ADD")
    return x + y;
  if (op == "SUBTRACT")
    return x - y;
  return x * y;
}

void check_constant_overflow(const InferenceContext& ctx, const ExprPtr& left, const ExprPtr& right,
                             const TypePtr& result, const LazyLabel& l) {
  const auto* bounds = parser::integer_bounds(scalar(result).name);
  if (!bounds)
    return;
  auto a = _literal_int_from_expr(left, ctx.local_features);
  auto b = _literal_int_from_expr(right, ctx.local_features);
  if (!a || !b)
    return;
  __int128 value = exact(ctx.function, *a, *b);
  if (value >= bounds->first && value <= bounds->second)
    return;
  std::string_view sign = ctx.function == "ADD"        ? " + "
                          : ctx.function == "SUBTRACT" ? " - "
                                                       : " * ";
  fail(ctx, "CONSTANT-ARITHMETIC-OVERFLOW",
       "Constant expression " + std::to_string(*a) + std::string(sign) + std::to_string(*b) +
           " overflows " + text(result) + " when defining " + l + ".");
}

} // namespace

Answer _infer_arithmetic(const InferenceContext& ctx) {
  const std::string& f = ctx.function;
  if (!name_in(kOperators, f))
    return std::nullopt;
  const LazyLabel l = lazy_label(ctx);
  ExprPtr left = param(ctx, "expr1");
  ExprPtr right = param(ctx, "expr2");
  if (f == "DIVIDE_TYPE" || f == "TRY_DIVIDE_TYPE")
    return ctx.r(own_type(ctx, left));
  if (f == "MULTIPLY") {
    TypePtr a = own_type(ctx, left);
    TypePtr b = own_type(ctx, right);
    if ((a->is_interval() && b->is_xxxint()) || (a->is_xxxint() && b->is_interval()))
      return ctx.r(named("INTERVAL"));
  }
  auto [a, b] =
      make_xxxint_compatible_with_xxxint_or_decimal_or_floating(left, right, ctx.local_features);
  if (!a || !b)
    return std::nullopt;
  if (a->is_xxxint() && b->is_xxxint()) {
    TypePtr result = datamodel::get_xxxint_type_from_xxxint_types(a, b);
    if (f != "MODULO")
      check_constant_overflow(ctx, left, right, result, l);
    return ctx.r(result);
  }
  if (a->is_xxxfloat() && b->is_xxxfloat())
    return ctx.r(datamodel::get_xxxfloat_type_from_xxxfloat_types(a, b));
  if (a->is_decimal() && b->is_decimal() && a->is_scalar() && b->is_scalar())
    return ctx.r(decimal_result(ctx, a, b, l));
  return std::nullopt;
}

Answer _infer_round(const InferenceContext& ctx) {
  if (ctx.function != "ROUND")
    return std::nullopt;
  const LazyLabel l = lazy_label(ctx);
  TypePtr t = param_type(ctx, "expr");
  ExprPtr digits = param(ctx, "digits");
  bool no_digits = is_empty_universal(ctx, digits);
  if (!t->is_numeric())
    fail(ctx, "ROUND-EXPR-NOT-NUMERIC",
         "ROUND() expression must be numeric when defining " + l + "; got " + text(t) + ".");
  if (!no_digits)
    if (TypePtr d = expr_type(ctx, digits); !d->is_xxxint())
      fail(ctx, "ROUND-DIGITS-NOT-INTEGER",
           "ROUND() decimal_places must be an integer type or empty when defining " + l + "; got " +
               text(d) + ".");
  if (!t->is_decimal())
    return ctx.r(t);
  const ScalarType& d = scalar(t);
  if (!d.width || !d.scale)
    fail(ctx, "ROUND-DECIMAL-PARAMS",
         "ROUND() requires a DECIMAL type with known width and scale when defining " + l +
             "; got " + text(t) + ".");
  std::int64_t scale = *d.scale;
  if (no_digits)
    scale = 0;
  else if (digits->is_literal())
    scale = std::max<std::int64_t>(0, digits->get_value_int());
  // More decimal places than the value has keep its integer digits: the width grows with the
  // scale (DECIMAL(10, 2) to 3 places is DECIMAL(11, 3), which holds 12345678.990), as far as the
  // widest DECIMAL allows. Keeping the width would leave no room for the largest values.
  std::int64_t width = *d.width;
  if (scale > *d.scale) {
    const std::int64_t integer_digits = *d.width - *d.scale;
    width = std::min<std::int64_t>(*d.width + (scale - *d.scale), kMaxDecimalWidth);
    scale = std::min(scale, width - integer_digits);
  }
  return ctx.r(TypePtr(std::make_shared<ScalarType>(
      ScalarType::Args{.name = "DECIMAL", .width = width, .scale = scale, .entity = d.entity})));
}

} // namespace tarnvale::translator
