// Rules of the conditional functions (CASE, IF, COALESCE, NULLIF) and of the unary sign
// operators. The branches of a conditional share one type; an untyped NULL branch does not agree
// with a typed one, except in COALESCE, which leaves untyped arguments out.
#include "components/registry/features.h"
#include "components/translator/inference_rules_detail.h"
#include "datamodel/misc/models.h"
#include "datamodel/types/unification.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {

using namespace rules_detail;

namespace {

TypePtr unspecified() {
  return named("UNSPECIFIED");
}

std::vector<TypePtr> types_of(const InferenceContext& ctx, const std::vector<ExprPtr>& exprs) {
  std::vector<TypePtr> out;
  out.reserve(exprs.size());
  for (const auto& e : exprs)
    out.push_back(expr_type(ctx, e));
  return out;
}

// The entries of a list argument; none for an argument that is no list (its shape is reported
// by the checks that need one).
std::vector<ExprPtr> listed(const InferenceContext& ctx, const ExprPtr& expr) {
  if (!registry::expr_has_array_shape_or_empty(expr, ctx.local_features))
    return {};
  return inner(ctx, expr);
}

} // namespace

Answer _infer_case_when(const InferenceContext& ctx) {
  bool by_value = ctx.function == "CASE_WHEN_VALUE";
  if (ctx.function != "CASE_WHEN" && !by_value)
    return std::nullopt;
  const LazyLabel l = lazy_label(ctx);
  ExprPtr then = param(ctx, "then");
  ExprPtr otherwise = param(ctx, "else");
  std::vector<ExprPtr> branches = listed(ctx, then);
  if (!by_value) {
    const std::vector<ExprPtr> conditions = inner(ctx, param(ctx, "when"));
    const std::size_t whens = conditions.size();
    if (whens != branches.size())
      fail(ctx, "CASE-WHEN-WHEN-THEN-LENGTH-MISMATCH",
           "CASE_WHEN() when and then must have the same number of branches when defining " + l +
               " (got " + std::to_string(whens) + " when vs " + std::to_string(branches.size()) +
               " then).");
    // Only a TRUE condition selects its branch. A condition of another type is read as one by
    // some databases, refused by others or fails on the rows it cannot convert, so it is refused
    // here where it is written. An untyped NULL is a condition that never holds; a condition not
    // typed yet is not judged.
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      TypePtr condition_type = expr_type(ctx, conditions[i]);
      if (!condition_type || condition_type->is_boolean() || condition_type->is_unspecified() ||
          condition_type->is_unknown())
        continue;
      throw shared::UserException(
          "CASE-WHEN-CONDITION-NOT-BOOLEAN",
          "CASE WHEN condition must be BOOLEAN when defining " + l + "; got " +
              text(condition_type) + ".",
          shared::make_locations(
              datamodel::param_item_location(ctx.feature_name, "when", i, ctx.local_features)),
          value::Value::dict({{value::Value("feature_name"), value::Value(ctx.feature_name)},
                              {value::Value("feature_label"), value::Value(l.str())}}));
    }
  } else {
    ExprPtr base = param(ctx, "when_base");
    ExprPtr values = param(ctx, "values_to_match");
    std::vector<ExprPtr> candidates = listed(ctx, values);
    // Each candidate is compared by plain equality of the own types: one of another type than the
    // base would be refused by the database in its own words, or compared after a conversion the
    // query never asked for. Without any candidate there is nothing to compare; the length check
    // below reports the list instead.
    if (!candidates.empty()) {
      TypePtr base_type = own_type(ctx, base);
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        TypePtr entry_type = own_type(ctx, candidates[i]);
        if (base_type->equals(*entry_type))
          continue;
        const std::string entry = i == 0 ? std::string("the first values_to_match entry")
                                         : "values_to_match entry " + std::to_string(i + 1);
        fail(ctx, "CASE-WHEN-VALUE-WHEN-BASE-VALUES-TO-MATCH-TYPE-MISMATCH",
             "CASE_WHEN_VALUE() when_base and " + entry +
                 " must have the same type when defining " + l + "; got " + text(base_type) +
                 " and " + text(entry_type) + ".");
      }
    }
    TypePtr values_type = own_type(ctx, values);
    if (!values_type->is_array())
      fail(ctx, "CASE-WHEN-VALUE-VALUES-TO-MATCH-NOT-ARRAY",
           "CASE_WHEN_VALUE() values_to_match must be an ARRAY when defining " + l + "; got " +
               text(values_type) + ".");
    TypePtr then_type = own_type(ctx, then);
    if (!then_type->is_array())
      fail(ctx, "CASE-WHEN-VALUE-THEN-NOT-ARRAY",
           "CASE_WHEN_VALUE() then must be an ARRAY when defining " + l + "; got " +
               text(then_type) + ".");
    if (candidates.size() != branches.size())
      fail(ctx, "CASE-WHEN-VALUE-VALUES-TO-MATCH-THEN-LENGTH-MISMATCH",
           "CASE_WHEN_VALUE() values_to_match and then must have the same length when defining " +
               l + " (got " + std::to_string(candidates.size()) + " values vs " +
               std::to_string(branches.size()) + " then branches).");
  }
  if (!is_empty_universal(ctx, otherwise))
    branches.push_back(otherwise);
  // A CASE without any branch has no value but NULL.
  if (branches.empty())
    return ctx.r(unspecified());
  return ctx.r(datamodel::unify_types(
      types_of(ctx, branches), "CASE-WHEN-MIXED-TYPES",
      [&] { return "CASE WHEN branches must all have the same type when defining " + l; },
      unify_raiser(ctx)));
}

Answer _infer_if(const InferenceContext& ctx) {
  if (ctx.function != "IF")
    return std::nullopt;
  const LazyLabel l = lazy_label(ctx);
  ExprPtr condition = param(ctx, "condition");
  ExprPtr if_true = param(ctx, "true_value");
  ExprPtr if_false = param(ctx, "false_value");
  TypePtr condition_type = expr_type(ctx, condition);
  if (!condition_type->is_boolean())
    fail(ctx, "IF-CONDITION-NOT-BOOLEAN",
         "IF() condition must be BOOLEAN when defining " + l + "; got " + text(condition_type) +
             ".",
         "condition");
  std::vector<ExprPtr> branches = {if_true};
  if (!is_empty_universal(ctx, if_false))
    branches.push_back(if_false);
  return ctx.r(datamodel::unify_types(
      types_of(ctx, branches), "IF-MIXED-TYPES",
      [&] { return "IF() true_value and false_value must have the same type when defining " + l; },
      unify_raiser(ctx)));
}

Answer _infer_coalesce(const InferenceContext& ctx) {
  if (ctx.function != "COALESCE_FN")
    return std::nullopt;
  std::vector<TypePtr> kept;
  for (const auto& t : types_of(ctx, inner(ctx, param(ctx, "values"))))
    if (!t->is_unspecified())
      kept.push_back(t);
  if (kept.empty())
    return ctx.r(unspecified());
  return ctx.r(_unify_variadic_arg_types_or_operator_signature_unknown(ctx, "COALESCE", kept));
}

Answer _infer_nullif(const InferenceContext& ctx) {
  if (ctx.function != "NULLIF")
    return std::nullopt;
  ExprPtr expr = param(ctx, "expr");
  ExprPtr value = param(ctx, "value");
  TypePtr expr_t = expr_type(ctx, expr);
  TypePtr value_t = expr_type(ctx, value);
  if (expr_t->is_unspecified() && value_t->is_unspecified())
    return ctx.r(unspecified());
  return ctx.r(datamodel::unify_types({expr_t, value_t}, "NULLIF-MIXED-TYPES",
                                      "NULLIF() expr and value must have the same type",
                                      unify_raiser(ctx)));
}

Answer _infer_unary(const InferenceContext& ctx) {
  // ABS keeps its operand's type as the signs do.
  if (ctx.function != "UNARY_MINUS" && ctx.function != "UNARY_PLUS" && ctx.function != "ABS")
    return std::nullopt;
  TypePtr t = expr_type(ctx, param(ctx, "expr"));
  if (t->is_unspecified())
    return ctx.r(unspecified());
  // A sign of a text, a truth value, a date or a row has no meaning on any engine: it is refused
  // here, at the feature, rather than by the database when the query runs. So is one of an operand
  // whose type nothing gives (a name nothing defines, inside a binding's values).
  if (ctx.function != "ABS" && (((t->is_scalar() || t->is_array() || t->is_row()) &&
                                 !t->is_numeric() && !t->is_interval()) ||
                                t->is_unknown())) {
    const LazyLabel l = lazy_label(ctx);
    fail(ctx, "UNARY-OPERAND-NOT-NUMERIC",
         std::string(ctx.function == "UNARY_MINUS" ? "Unary minus (-)" : "Unary plus (+)") +
             " requires a numeric or INTERVAL operand when defining " + l + "; got " + text(t) +
             ".");
  }
  return ctx.r(t);
}

} // namespace tarnvale::translator
