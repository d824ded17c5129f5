/*
 * Flattens nested operator calls into lists of operands, so that a chain spread over several
 * features can be written as one expression. The walks start at a root feature and ask opened_link
 * whether an operand is itself a link: a feature the caller's `inlined` test accepts, with a
 * fitting function and the same type. The root is taken as given and not tested that way. Pending
 * operands sit on an explicit stack, so a long chain does not deepen the call stack. The product
 * walk combines the signed and the plain one. The raise functions turn exceeded limits into user
 * errors that carry the figures as data.
 */
#include "components/translator/operator_chains.h"

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>

#include "components/registry/features.h"
#include "components/translator/feature_captions.h"
#include "datamodel/misc/models.h"
#include "datamodel/types/Type.h"
#include "shared/compile_memory.h"
#include "shared/config.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {

namespace dm = datamodel;

namespace {

// The name of an identifier operand the walk may open: an inlined feature of one of `functions`
// whose type is `type`.
// Parentheses the user wrote around a link, `(1 + (1 + …))`, are seen through: grouping is what
// the chain decides anew.
std::optional<dm::FeatureName> opened_link(dm::ExprPtr operand,
                                           std::initializer_list<std::string_view> functions,
                                           const dm::Type& type, dm::LocalFeatures& lf,
                                           const InlinedFeature& inlined) {
  // Follows the operand through its parentheses to the first feature that is something else, and
  // returns that feature's name. For P1 = (L1) with L1 = a + b, the operand P1 gives L1.
  std::optional<dm::FeatureName> name;
  while (operand && operand->is_identifier()) {
    name = *operand->get_value_identifier();
    // Tested at each layer, parentheses included: if a parenthesized feature on the way is not
    // inlined, the walk stops there and the operand stays closed.
    if (!registry::is_feature(*name, lf) || !inlined(*name))
      return std::nullopt;
    if (registry::get_feature_function(*name, lf) != "PARENTHESIZED")
      break;
    operand = registry::get_feature_param(*name, "expr", lf);
    // Forgets the parentheses' own name before going inward. If they hold something other than an
    // identifier, such as a literal, the loop ends with no name and there is no link.
    name.reset();
  }
  if (!name)
    return std::nullopt;
  const std::optional<std::string> function = registry::get_feature_function(*name, lf);
  if (!function || std::ranges::find(functions, *function) == functions.end())
    return std::nullopt;
  // The type must be the chain's own. Opening a link of another type would have its part computed
  // in the chain's type instead of its own, so such a link stays an operand.
  const dm::TypePtr t = registry::get_feature_type(*name, lf);
  if (!t || !t->equals(type))
    return std::nullopt;
  return name;
}

} // namespace

void raise_expression_too_deep(const dm::FeatureName& feature, dm::LocalFeatures* lf,
                               std::size_t depth, bool stack_short) {
  // The location stays empty when there are no local features to look the position up in or no
  // name to look up; the error is raised all the same.
  shared::Locations location;
  if (lf && !feature.empty())
    location = shared::make_locations(dm::feature_name_to_location(feature, *lf));
  value::Value ext = value::Value::dict();
  ext.as_dict().set(value::Value("feature_name"), value::Value(feature));
  ext.as_dict().set(value::Value("depth"), value::Value(static_cast<std::int64_t>(depth)));
  throw shared::UserException(
      "SQL-EXPRESSION-TOO-DEEP",
      "The SQL of " +
          (feature.empty() ? std::string("an expression") : feature_label(feature, lf)) +
          " nests expressions more than " + std::to_string(depth) + " levels deep" +
          (stack_short ? " (as deep as the stack of the compiling thread allows)"
                       : " (more than a database parses)") +
          "; write it with fewer nested levels.",
      std::move(location), ext);
}

void raise_sql_size_budget_exceeded(const dm::FeatureName& feature, dm::LocalFeatures* lf) {
  // The budget is read only to be reported. The comparison lies with the caller, and this function
  // always throws.
  const std::size_t budget = shared::get_settings().max_sql_bytes;
  value::Value ext = value::Value::dict();
  ext.as_dict().set(value::Value("feature_name"), value::Value(feature));
  ext.as_dict().set(value::Value("max_sql_bytes"), value::Value(static_cast<std::int64_t>(budget)));
  throw shared::UserException(
      "SQL-SIZE-BUDGET-EXCEEDED",
      "The SQL of " + feature_label(feature, lf) + " grows past the size budget of " +
          std::to_string(budget) +
          " bytes (the setting max_sql_bytes); write the request with fewer nested calls.",
      lf ? shared::make_locations(dm::feature_name_to_location(feature, *lf)) : nullptr, ext);
}

// For the total of a whole query: no single feature is to blame, so the error has no location and
// carries the measured size next to the budget.
void raise_query_sql_size_budget_exceeded(std::size_t bytes) {
  const std::size_t budget = shared::get_settings().max_sql_bytes;
  value::Value ext = value::Value::dict();
  ext.as_dict().set(value::Value("sql_bytes"), value::Value(static_cast<std::int64_t>(bytes)));
  ext.as_dict().set(value::Value("max_sql_bytes"), value::Value(static_cast<std::int64_t>(budget)));
  throw shared::UserException(
      "SQL-SIZE-BUDGET-EXCEEDED",
      "The SQL of the query, " + std::to_string(bytes) + " bytes, grows past the size budget of " +
          std::to_string(budget) +
          " bytes (the setting max_sql_bytes); select fewer features in one request or write "
          "them with fewer nested calls.",
      nullptr, ext);
}

void raise_compile_memory_budget_exceeded(const dm::FeatureName& feature, dm::LocalFeatures* lf) {
  value::Value ext = value::Value::dict();
  ext.as_dict().set(value::Value("feature_name"), value::Value(feature));
  shared::Locations location;
  if (lf && !feature.empty())
    location = shared::make_locations(dm::feature_name_to_location(feature, *lf));
  shared::raise_compile_memory_budget_exceeded(feature.empty() ? std::string("an expression")
                                                               : feature_label(feature, lf),
                                               std::move(location), ext);
}

void check_compile_memory(const dm::FeatureName& feature, dm::LocalFeatures* lf) {
  // Returns quietly while memory is within the budget and throws otherwise, so it can be called
  // repeatedly during a compilation.
  if (shared::compile_memory_exceeded())
    raise_compile_memory_budget_exceeded(feature, lf);
}

// For a root a + (b + c), the stack first holds the link and, on top, a. Taking a gives the first
// operand, then the link is replaced by c and b, and the result is a, b, c. An operand that does
// not open is returned as it was, with its parentheses. `params` must not be empty when
// `array_param` is true, as its first entry names the array.
std::vector<dm::ExprPtr> chain_operands(const dm::FeatureName& root,
                                        std::vector<std::string_view> params, bool array_param,
                                        dm::LocalFeatures& lf, const InlinedFeature& inlined) {
  const std::optional<std::string> function = registry::get_feature_function(root, lf);
  const dm::TypePtr type = registry::get_feature_type(root, lf);
  // A link's operands, last first, so that the stack gives them back in reading order.
  const auto push_operands = [&](const dm::FeatureName& link, std::vector<dm::ExprPtr>& stack) {
    if (array_param) {
      const dm::ExprPtr array = registry::get_feature_param(link, params.front(), lf);
      const dm::ExprList items = registry::get_inner_exprs_universal(array, &lf);
      for (auto it = items->rbegin(); it != items->rend(); ++it)
        stack.push_back(*it);
      return;
    }
    for (auto it = params.rbegin(); it != params.rend(); ++it)
      stack.push_back(registry::get_feature_param(link, *it, lf));
  };
  std::vector<dm::ExprPtr> operands;
  std::vector<dm::ExprPtr> stack;
  push_operands(root, stack);
  while (!stack.empty()) {
    dm::ExprPtr operand = std::move(stack.back());
    stack.pop_back();
    std::optional<dm::FeatureName> link;
    // If the root's function or type is unknown, nothing is opened and the result is just the
    // root's direct operands.
    if (function && type)
      link = opened_link(operand, {*function}, *type, lf, inlined);
    // An array-shaped link opens only when its array is written out element by element.
    if (link && array_param &&
        !registry::expr_has_array_shape_or_empty(
            registry::get_feature_param(*link, params.front(), lf), lf))
      link.reset();
    if (link)
      push_operands(*link, stack);
    else
      operands.push_back(std::move(operand));
  }
  return operands;
}

// For a - (b - c): a comes out positive, and the link b - c is opened as negative. Its second
// operand flips back to positive and its first stays negative, which gives +a, -b, +c. The root
// must be an addition, a subtraction or a negation.
std::vector<SignedOperand> signed_chain_operands(const dm::FeatureName& root, dm::LocalFeatures& lf,
                                                 const InlinedFeature& inlined) {
  const dm::TypePtr type = registry::get_feature_type(root, lf);
  // A link's operands, last first, so that the stack gives them back in reading order; a
  // subtraction takes its second operand away, a negation its one.
  const auto push_operands = [&](const dm::FeatureName& link, bool negative,
                                 std::vector<SignedOperand>& stack) {
    const std::optional<std::string> function = registry::get_feature_function(link, lf);
    if (function == "UNARY_MINUS") {
      stack.push_back({registry::get_feature_param(link, "expr", lf), !negative});
      return;
    }
    // A function other than UNARY_MINUS is read as having two operands, and only SUBTRACT flips
    // the sign of the second. The sign handed in is that of the whole link, so nested subtractions
    // cancel out in pairs.
    stack.push_back({registry::get_feature_param(link, "expr2", lf),
                     function == "SUBTRACT" ? !negative : negative});
    stack.push_back({registry::get_feature_param(link, "expr1", lf), negative});
  };
  std::vector<SignedOperand> operands;
  std::vector<SignedOperand> stack;
  push_operands(root, false, stack);
  while (!stack.empty()) {
    SignedOperand operand = std::move(stack.back());
    stack.pop_back();
    std::optional<dm::FeatureName> link;
    if (type)
      link = opened_link(operand.expr, {"ADD", "SUBTRACT", "UNARY_MINUS"}, *type, lf, inlined);
    if (link)
      push_operands(*link, operand.negative, stack);
    else
      operands.push_back(std::move(operand));
  }
  return operands;
}

std::vector<ProductTerm> product_chain_terms(const dm::FeatureName& root, dm::LocalFeatures& lf,
                                             const InlinedFeature& inlined) {
  const std::vector<std::string_view> params = {"expr1", "expr2"};
  // A root that is itself a product makes a single positive term of all its factors.
  if (registry::get_feature_function(root, lf) == "MULTIPLY")
    return {{chain_operands(root, params, false, lf, inlined), false}};
  const dm::TypePtr type = registry::get_feature_type(root, lf);
  std::vector<ProductTerm> terms;
  // For a * b - c * (d * e) + f, the signed walk gives three operands, and opening the products
  // among them gives the terms {a, b}, negative {c, d, e} and {f}. A sum inside a product, as in
  // (a + b) * c, stays one factor, because the factor walk opens only MULTIPLY.
  for (SignedOperand& operand : signed_chain_operands(root, lf, inlined)) {
    std::optional<dm::FeatureName> product;
    if (type)
      product = opened_link(operand.expr, {"MULTIPLY"}, *type, lf, inlined);
    if (product)
      terms.push_back({chain_operands(*product, params, false, lf, inlined), operand.negative});
    else
      terms.push_back({{std::move(operand.expr)}, operand.negative});
  }
  return terms;
}

// Builds SQL text around _TV_ placeholder names. `bounds` is pasted after BETWEEN and so must read
// "low AND high". With no products and the bounds "0 AND 9", the text is CASE WHEN _TV_P1 NOT
// BETWEEN 0 AND 9 THEN, the stop expression on _TV_P4, ELSE _TV_P1 END.
std::string serving_checked_chain_form(bool products, bool one_product, std::string_view bounds) {
  // The stop is reached only when `known` is not NULL; a NULL there gives NULL instead. The cast
  // makes this branch a BIGINT.
  const auto stop = [](std::string_view known) {
    return "CAST(CASE WHEN " + std::string(known) +
           " IS NULL THEN NULL ELSE _TV_STOP END AS BIGINT)";
  };
  std::string form = "CASE ";
  // This branch must come first: CASE takes the first condition that holds, so _TV_P1 is not the
  // result once _TV_P2 has reached the limit. For a single product, a _TV_P3 that is zero or not a
  // number gives 0 in place of the stop. A NULL _TV_P2 does not satisfy the comparison and falls
  // through to the range test.
  if (products)
    form += "WHEN _TV_P2 >= 1e37 THEN " +
            (one_product
                 ? "CASE WHEN _TV_P3 = 0 OR isnan(_TV_P3) THEN 0 ELSE " + stop("_TV_P3") + " END"
                 : stop("_TV_P3")) +
            " ";
  return form + "WHEN _TV_P1 NOT BETWEEN " + std::string(bounds) + " THEN " + stop("_TV_P4") +
         " ELSE _TV_P1 END";
}

std::vector<dm::FeatureName> chain_links(const dm::Feature& reader, std::string_view param,
                                         dm::LocalFeatures& lf) {
  if (!reader.feature_type)
    return {};
  // On the serving runtime an integer chain of additions, subtractions, negations and the
  // products among them is checked once on top, where the check writes the chain's operands
  // several times: its links are written as its operands. Elsewhere each link is an operation of
  // its own, whose result a reader that writes it twice reads from a column.
  const bool signed_chain =
      reader.function == "ADD" || reader.function == "SUBTRACT" || reader.function == "UNARY_MINUS";
  if ((signed_chain || reader.function == "MULTIPLY") && reader.feature_type->is_xxxint()) {
    if (lf.get_language() != shared::LanguageEnum::DATAFUSION)
      return {};
    // The parentheses around a link are seen through as the chain sees through them.
    std::vector<dm::FeatureName> out;
    dm::ExprPtr operand = reader.param(param);
    // Collects the parentheses passed on the way as well as the link itself: an operand P1 = (M1)
    // with M1 a product gives P1, M1. The last name collected decides whether the whole list
    // counts.
    while (operand && operand->is_identifier()) {
      const dm::FeatureName name = *operand->get_value_identifier();
      if (!registry::is_feature(name, lf))
        return {};
      out.push_back(name);
      if (registry::get_feature_function(name, lf) != "PARENTHESIZED")
        break;
      operand = registry::get_feature_param(name, "expr", lf);
    }
    if (out.empty())
      return {};
    const std::optional<std::string> function = registry::get_feature_function(out.back(), lf);
    const dm::TypePtr type = registry::get_feature_type(out.back(), lf);
    // A product is a term of a chain of sums; a sum is a factor of a product as it stands.
    const bool link = function == "MULTIPLY" ||
                      (signed_chain &&
                       (function == "ADD" || function == "SUBTRACT" || function == "UNARY_MINUS"));
    // If the innermost feature is no link or has another type, the parentheses around it are
    // dropped too and the answer is empty.
    if (!link || !type || !type->equals(*reader.feature_type))
      return {};
    return out;
  }
  // The other chains whose operands an array argument holds; the binary chains' functions declare
  // no argument written twice.
  if (reader.function != "CONCAT_FN" || param != "exprs")
    return {};
  const dm::ExprPtr array = reader.param(param);
  if (!array || !array->is_array())
    return {};
  // Accepts every feature, so this answer does not depend on which features are inlined, unlike
  // the walks above.
  const auto every = [](const dm::FeatureName&) { return true; };
  std::vector<dm::FeatureName> out;
  // The loop's own variable keeps the list alive while its elements are visited. Each item gives
  // at most one name here, that of the link without its parentheses, and only if the link's array
  // can be written out, the same condition chain_operands sets.
  for (auto items = array->get_inner_exprs(&lf); const auto& item : *items) {
    std::optional<dm::FeatureName> link =
        opened_link(item, {*reader.function}, *reader.feature_type, lf, every);
    if (link &&
        registry::expr_has_array_shape_or_empty(registry::get_feature_param(*link, param, lf), lf))
      out.push_back(std::move(*link));
  }
  return out;
}

NegationRun negation_run(const dm::FeatureName& root, dm::LocalFeatures& lf,
                         const InlinedFeature& inlined) {
  const dm::TypePtr type = registry::get_feature_type(root, lf);
  // The count starts at 1 for the root, which must itself be a NOT, since its expr1 is read
  // without a test. NOT (NOT (NOT x)) gives the operand x and the count 3. With no known type the
  // run stays at the root alone.
  NegationRun run{registry::get_feature_param(root, "expr1", lf), 1};
  while (type) {
    const std::optional<dm::FeatureName> link =
        opened_link(run.operand, {"NOT"}, *type, lf, inlined);
    if (!link)
      break;
    run.operand = registry::get_feature_param(*link, "expr1", lf);
    ++run.count;
  }
  return run;
}

} // namespace tarnvale::translator
