// The frame of the comparison module: its constants, the NULL, NaN and precision blocks the
// family builders share, and the registration of the 41 factories in their fixed order.
#include "components/translator/functions/sql/comparison.h"

#include <cctype>

#include "components/translator/functions/sql/comparison_detail.h"
#include "components/translator/sqlg/nodes.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"

namespace tarnvale::translator::functions::sql {

namespace comparison {

using namespace detail;
using shared::LanguageEnum;
using sqltree::Kind;
using sqltree::NodeList;
using value::Value;

const std::string _W = std::to_string(_DEFAULT_FLOAT_COMPARE_SQL_DECIMAL_WIDTH);
const std::string _D = std::to_string(_DEFAULT_FLOAT_COMPARE_SQL_DECIMAL_SCALE);

const std::string& _FLOAT_PRECISION_COMPARE_NOTES() {
  static const std::string notes = join_lines(
      {"- On FLOAT/DOUBLE, write `.N` (e.g. `>.2`, `=.4`, `BETWEEN.3`) for N digits of rounded "
       "precision via `DECIMAL(38, N)` staging",
       "- Any NaN operand makes the comparison NULL",
       "- Infinity, or any finite value too large for `DECIMAL(38, N)`, falls back to a raw float "
       "compare \u2014 `.N` rounding is not applied on that path"});
  return notes;
}

const SignatureMap& signatures_comparison1() {
  static const SignatureMap map = [] {
    SignatureMap m;
    for (DataTypeEnum t : shared::subset("partial_ordering"))
      m.emplace_back(FunctionSignature{t, DataTypeEnum::BOOLEAN}, Value::dict());
    return m;
  }();
  return map;
}

const SignatureMap& signatures_comparison2() {
  static const SignatureMap map = [] {
    SignatureMap m;
    for (DataTypeEnum t : shared::subset("partial_ordering"))
      for (DataTypeEnum d : {DataTypeEnum::BIGINT, DataTypeEnum::EMPTY})
        m.emplace_back(FunctionSignature{t, t, d, DataTypeEnum::BOOLEAN}, Value::dict());
    return m;
  }();
  return map;
}

const SignatureMap& signatures_comparison3() {
  static const SignatureMap map = [] {
    SignatureMap m;
    for (DataTypeEnum t : shared::subset("partial_ordering"))
      m.emplace_back(FunctionSignature{t, t, t, DataTypeEnum::BOOLEAN}, Value::dict());
    return m;
  }();
  return map;
}

namespace detail {

SqlglotNode decimal_type(const SqlgBuild& b, std::int64_t scale) {
  return sqltree::DataType::build("DECIMAL(" + _W + "," + std::to_string(scale) + ")",
                                  sqlg::sqlglot_dialect_name(b.ctx->base_language));
}

SqlglotNode is_null_node(const SqlglotNode& v) {
  return sqltree::make(Kind::Is, {{"this", v->copy()}, {"expression", sqltree::null()}});
}

} // namespace detail

// --- NULL and NaN predicate blocks -------------------------------------------------------------

SqlglotNode _sqlg_is_nan_pred(const SqlgBuild& b, const SqlglotNode& expr) {
  switch (b.ctx->base_language) {
  case LanguageEnum::TRINO:
    return sqlg::sqlg_func("is_nan", {expr->copy()});
  case LanguageEnum::BIGQUERY:
    return sqlg::sqlg_func("IS_NAN", {expr->copy()});
  default:
    return sqltree::make(Kind::IsNan, {{"this", expr->copy()}});
  }
}

SqlglotNode _sqlg_is_infinite_pred(const SqlgBuild& b, const SqlglotNode& expr) {
  switch (b.ctx->base_language) {
  case LanguageEnum::TRINO:
    return sqlg::sqlg_func("is_infinite", {expr->copy()});
  case LanguageEnum::BIGQUERY:
    return sqlg::sqlg_func("IS_INF", {expr->copy()});
  default:
    return sqltree::make(Kind::IsInf, {{"this", expr->copy()}});
  }
}

SqlglotNode _sqlg_null_bool(const SqlgBuild& b) {
  return sqltree::cast(
      sqltree::null(),
      sqltree::DataType::build("BOOLEAN", sqlg::sqlglot_dialect_name(b.ctx->base_language)));
}

SqlglotNode _sqlg_or_preds(const NodeList& preds) {
  if (preds.size() == 1)
    return preds.front();
  return sqltree::or_(preds);
}

SqlglotNode _sqlg_row_field_access(const SqlgBuild& b, const SqlglotNode& row_expr,
                                   std::string_view field_name) {
  if (b.ctx->base_language == LanguageEnum::DATAFUSION) {
    std::string lowered(field_name);
    for (char& c : lowered)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return sqltree::make(
        Kind::Bracket,
        {{"this", row_expr->copy()}, {"expressions", NodeList{sqltree::literal_string(lowered)}}});
  }
  return sqltree::dot(row_expr->copy(),
                      sqlg::_row_field_identifier(field_name, b.ctx->base_language));
}

SqlglotNode _sqlg_composite_contains_null(const SqlgBuild& b, const SqlglotNode& node,
                                          const sqlg::Type& typ) {
  if (typ.is_row()) {
    NodeList field_preds;
    for (const auto& field : typ.get_row_inner_type()) {
      SqlglotNode access = _sqlg_row_field_access(b, node, field.name);
      const auto& ft = field.field_type;
      if (ft && (ft->is_row() || ft->is_array()))
        field_preds.push_back(
            sqltree::or_({is_null_node(access), _sqlg_composite_contains_null(b, access, *ft)}));
      else
        field_preds.push_back(is_null_node(access));
    }
    if (field_preds.empty())
      return sqltree::false_();
    return _sqlg_or_preds(field_preds);
  }
  if (typ.is_array()) {
    const auto& element = typ.get_array_inner_type();
    SqlglotNode x = sqltree::to_identifier("x");
    SqlglotNode q =
        element && (element->is_row() || element->is_array())
            ? sqltree::or_({is_null_node(x), _sqlg_composite_contains_null(b, x, *element)})
            : is_null_node(x);
    SqlglotNode filter =
        sqltree::make(Kind::ArrayFilter,
                      {{"this", node->copy()}, {"expression", sqltree::lambda(NodeList{x}, q)}});
    return sqltree::gt(sqltree::make(Kind::ArraySize, {{"this", filter}}),
                       sqltree::literal_number(std::int64_t{0}));
  }
  return is_null_node(node);
}

SqlglotNode _sqlg_wrap_nested_null_unknown(const SqlgBuild& b,
                                           const std::vector<TypedNode>& typed_nodes,
                                           const SqlglotNode& comparison) {
  std::vector<const TypedNode*> composite;
  for (const auto& typed : typed_nodes)
    if (typed.second && (typed.second->is_array() || typed.second->is_row()))
      composite.push_back(&typed);
  if (composite.empty())
    return comparison;
  NodeList top, nested;
  for (const TypedNode* typed : composite) {
    top.push_back(is_null_node(typed->first));
    nested.push_back(_sqlg_composite_contains_null(b, typed->first, *typed->second));
  }
  return sqltree::case_()
      ->when(_sqlg_or_preds(top), _sqlg_null_bool(b), false)
      ->when(_sqlg_or_preds(nested), _sqlg_null_bool(b), false)
      ->else_(comparison, false);
}

// --- Precision staging -------------------------------------------------------------------------

SqlglotNode _sqlg_equals_decimal_type(const SqlgBuild& b) {
  std::int64_t scale = _DEFAULT_FLOAT_COMPARE_SQL_DECIMAL_SCALE;
  const auto digits = b.p("digits");
  if (b.ne(digits) && digits->is_literal())
    scale = digits->get_value().as_int();
  return decimal_type(b, scale);
}

SqlglotNode _sqlg_compare_staging_type(const SqlgBuild& b, const std::vector<std::string>& names) {
  std::vector<sqlg::ExprPtr> exprs;
  for (const auto& name : names)
    exprs.push_back(b.p(name));
  if (b.ne(b.p("digits")))
    return _sqlg_equals_decimal_type(b);
  for (const auto& e : exprs)
    if (b.gto(e)->is_xxxfloat())
      return decimal_type(b, _DEFAULT_FLOAT_COMPARE_SQL_DECIMAL_SCALE);
  return nullptr;
}

NodeList _sqlg_compare_operands(const SqlgBuild& b, const std::vector<std::string>& names) {
  NodeList operands;
  for (const auto& name : names)
    operands.push_back(b.recurse(b.p(name)));
  const SqlglotNode staging = _sqlg_compare_staging_type(b, names);
  if (!staging)
    return operands;
  for (auto& operand : operands)
    operand = _sqlg_staging_cast(operand, staging);
  return operands;
}

SqlglotNode _sqlg_staging_cast(const SqlglotNode& operand, const SqlglotNode& staging_type) {
  return sqltree::try_cast(operand, staging_type);
}

SqlglotNode _sqlg_precision_staged_compare(const SqlgBuild& b, const NodeList& raw_operands,
                                           const SqlglotNode& float_comparison,
                                           const SqlglotNode& decimal_comparison,
                                           const SqlglotNode& staging_type) {
  if (raw_operands.empty())
    return decimal_comparison;
  NodeList nan, inf, staged_null;
  for (const auto& o : raw_operands) {
    nan.push_back(_sqlg_is_nan_pred(b, o));
    inf.push_back(_sqlg_is_infinite_pred(b, o));
    staged_null.push_back(sqltree::make(Kind::Is, {{"this", _sqlg_staging_cast(o, staging_type)},
                                                   {"expression", sqltree::null()}}));
  }
  return sqltree::case_()
      ->when(_sqlg_or_preds(nan), _sqlg_null_bool(b), false)
      ->when(_sqlg_or_preds(inf), float_comparison, true)
      ->when(_sqlg_or_preds(staged_null), float_comparison, true)
      ->else_(decimal_comparison, false);
}

} // namespace comparison

// --- Registration ------------------------------------------------------------------------------

const functions::CatalogueModule& comparison_module() {
  using namespace comparison;
  static constexpr functions::CatalogueEntry entries[] = {
      functions::operator_entry("LESS_THAN_OP", less_than_operator, "less_than_operator"),
      functions::function_entry("LESS_THAN", less_than_function, "less_than_function"),
      functions::operator_entry("GREATER_THAN_OP", greater_than_operator, "greater_than_operator"),
      functions::function_entry("GREATER_THAN", greater_than_function, "greater_than_function"),
      functions::operator_entry("LESS_THAN_OR_EQUALS_OP", less_than_or_equals_operator,
                                "less_than_or_equals_operator"),
      functions::function_entry("LESS_THAN_OR_EQUALS", less_than_or_equal_to__function,
                                "less_than_or_equal_to__function"),
      functions::operator_entry("GREATER_THAN_OR_EQUALS_OP", greater_than_or_equals_operator,
                                "greater_than_or_equals_operator"),
      functions::function_entry("GREATER_THAN_OR_EQUALS", greater_than_or_equal_to_function,
                                "greater_than_or_equal_to_function"),
      functions::operator_entry("EQUALS_OP", equals_operator, "equals_operator"),
      functions::function_entry("EQUALS", equals_function, "equals_function"),
      functions::operator_entry("NOT_EQUALS_OP", not_equals_operator, "not_equals_operator"),
      functions::function_entry("NOT_EQUALS", not_equals_function, "not_equals_function"),
      functions::operator_entry("BETWEEN_OP", between_operator, "between_operator"),
      functions::function_entry("BETWEEN", between_function, "between_function"),
      functions::operator_entry("NOT_BETWEEN_OP", not_between_operator, "not_between_operator"),
      functions::function_entry("NOT_BETWEEN", not_between_function, "not_between_function"),
      functions::operator_entry("IS_NULL_OP", is_null_operator, "is_null_operator"),
      functions::function_entry("IS_NULL", is_null_function, "is_null_function"),
      functions::operator_entry("IS_NOT_NULL_OP", is_not_null_operator, "is_not_null_operator"),
      functions::function_entry("IS_NOT_NULL", is_not_null_function, "is_not_null_function"),
      functions::operator_entry("NOT_DISPLAYS_AS_OP", not_displays_as_operator,
                                "not_displays_as_operator"),
      functions::function_entry("NOT_DISPLAYS_AS", not_displays_as_function,
                                "not_displays_as_function"),
      functions::operator_entry("DISPLAYS_AS_OP", displays_as_operator, "displays_as_operator"),
      functions::function_entry("DISPLAYS_AS", displays_as_function, "displays_as_function"),
      functions::operator_entry("IS_DISTINCT_FROM_OP", is_distinct_from_operator,
                                "is_distinct_from_operator"),
      functions::function_entry("IS_DISTINCT_FROM", is_distinct_from_function,
                                "is_distinct_from_function"),
      functions::operator_entry("IS_NOT_DISTINCT_FROM_OP", is_not_distinct_from_operator,
                                "is_not_distinct_from_operator"),
      functions::function_entry("IS_NOT_DISTINCT_FROM", is_not_distinct_from_function,
                                "is_not_distinct_from_function"),
      functions::operator_entry("GREATEST_OP", greatest_operator, "greatest_operator"),
      functions::function_entry("GREATEST_FN", greatest_function, "greatest_function"),
      functions::operator_entry("LEAST_OP", least_operator, "least_operator"),
      functions::function_entry("LEAST_FN", least_function, "least_function"),
      functions::operator_entry("LIKE_OP", like_operator, "like_operator"),
      functions::function_entry("LIKE", like_function, "like_function"),
      functions::operator_entry("NOT_LIKE_OP", not_like_operator, "not_like_operator"),
      functions::function_entry("NOT_LIKE", not_like_function, "not_like_function"),
      functions::operator_entry("IN_LIST_OP", in_list_operator, "in_list_operator"),
      functions::function_entry("IN_LIST", in_list_function, "in_list_function"),
      functions::operator_entry("NOT_IN_LIST_OP", not_in_list_operator, "not_in_list_operator"),
      functions::function_entry("NOT_IN_LIST", not_in_list_function, "not_in_list_function"),
      functions::function_entry("COMPARE_CHAIN", compare_chain_function, "compare_chain_function"),
  };
  static constexpr functions::CatalogueModule module{
      "components.translator.functions.sql.comparison", entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
