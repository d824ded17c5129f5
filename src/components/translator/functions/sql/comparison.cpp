// The frame of the comparison module: its constants, the NULL, NaN and precision blocks the
// family builders share, and the registration of the 41 factories in their fixed order.
#include "components/translator/functions/sql/comparison.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "components/translator/functions/sql/array_sqlg.h"
#include "components/translator/functions/sql/comparison_detail.h"
#include "components/translator/sqlg/nodes.h"
#include "components/translator/sqlg/render.h"
#include "datamodel/types/Type.h"
#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"
#include "sqltree/generator.h"

namespace tarnvale::translator::functions::sql {

namespace comparison {

using namespace detail;
using shared::LanguageEnum;
using sqltree::Kind;
using sqltree::NodeList;
using value::Value;

// The width and default scale are kept as text because the SQL types here are assembled as
// strings, for example DECIMAL( + _W + , + 2 + ).
const std::string _W = std::to_string(_DEFAULT_FLOAT_COMPARE_SQL_DECIMAL_WIDTH);
const std::string _D = std::to_string(_DEFAULT_FLOAT_COMPARE_SQL_DECIMAL_SCALE);

// The text is joined on the first call and kept in a function-local static, so the returned
// reference stays valid and later calls only hand it out.
const std::string& _FLOAT_PRECISION_COMPARE_NOTES() {
  static const std::string notes = join_lines(
      {"- On FLOAT/DOUBLE, write `.N` (e.g. `>.2`, `=.4`, `BETWEEN.3`) for N digits of rounded "
       "precision via `DECIMAL(38, N)` staging",
       "- Any NaN operand makes the comparison NULL",
       "- Infinity, or any finite value too large for `DECIMAL(38, N)`, falls back to a raw float "
       "compare \u2014 `.N` rounding is not applied on that path"});
  return notes;
}

// One entry per type of the partial_ordering subset, each made of that type followed by BOOLEAN
// and mapped to an empty dict. The map is built once, on the first call, and shared by reference
// afterwards.
const SignatureMap& signatures_comparison1() {
  static const SignatureMap map = [] {
    SignatureMap m;
    for (DataTypeEnum t : shared::subset("partial_ordering"))
      m.emplace_back(FunctionSignature{t, DataTypeEnum::BOOLEAN}, Value::dict());
    return m;
  }();
  return map;
}

// Each type yields two entries that differ in the third position: BIGINT first, then EMPTY. A
// subset of 3 types would therefore give 6 entries. Both operands carry the same type t, so mixed
// operand types are not listed here.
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

// The three operands share a single type, so one entry per type is enough and no position for
// digits exists in this map.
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

// This choice fixes what a staging node is for the whole module: a numeric factor on BigQuery and
// Trino, a DECIMAL type elsewhere. decimal_type, _sqlg_staging_cast and _sqlg_staging_out_of_range
// all ask it, so a dialect added here changes the three together; deciding it separately in one of
// them would mix factors with types.
bool stages_by_factor(const SqlgBuild& b) {
  return b.ctx->base_language == LanguageEnum::BIGQUERY ||
         b.ctx->base_language == LanguageEnum::TRINO;
}

// For scale 2 the result is the literal 1e2 on the factor dialects and the type DECIMAL(_W,2) on
// the others. Because the node can be either, callers should hand it on to the staging helpers and
// not build a cast from it themselves.
SqlglotNode decimal_type(const SqlgBuild& b, std::int64_t scale) {
  if (stages_by_factor(b))
    return sqltree::literal_number("1e" + std::to_string(scale));
  return sqltree::DataType::build("DECIMAL(" + _W + "," + std::to_string(scale) + ")",
                                  sqlg::sqlglot_dialect_name(b.ctx->base_language));
}

// The operand is copied, so one node can be tested in several branches of a tree while the caller
// goes on using its own.
SqlglotNode is_null_node(const SqlglotNode& v) {
  return sqltree::make(Kind::Is, {{"this", v->copy()}, {"expression", sqltree::null()}});
}

// Builds the staged comparison as one CASE whose branches are tried in order: a NaN gives NULL, an
// infinity or a value beyond the bound compares raw, and the rest compares rounded. With scale 2,
// 1.234 and 1.231 become ROUND(123.4) and ROUND(123.1), both 123, and so count as equal. NaN has
// to come first, since it fails the range test and would otherwise reach the rounded comparison
// and give FALSE for < instead of NULL.
std::string
bigquery_staged_case(const std::vector<std::string>& operands,
                     std::string (*compare)(const std::vector<std::string>&, std::string_view op),
                     std::string_view op, std::string_view scale, const StagedNames& names) {
  // Puts head and tail around each operand and joins the pieces with OR, so one operand that meets
  // the test is enough to take the branch. Operands a and b with head ABS( give ABS(a) >= bound OR
  // ABS(b) >= bound.
  auto any = [&](const std::vector<std::string>& texts, std::string_view head,
                 std::string_view tail) {
    std::string out;
    for (const std::string& t : texts)
      out += (out.empty() ? "" : " OR ") + std::string(head) + t + std::string(tail);
    return out;
  };
  std::vector<std::string> staged;
  for (const std::string& o : operands)
    staged.push_back("ROUND(" + o + " * 1e" + std::string(scale) + ")");
  // The same compare callback writes both forms, once from the raw operands and once from the
  // staged ones, so operator and parentheses cannot drift apart between the branches.
  const std::string raw = compare(operands, op);
  // The range test divides the bound rather than multiplying the value: BigQuery stops on a
  // float product that overflows, as 1e308 * 1e15 does.
  const std::string bound = " >= 1e38 / 1e" + std::string(scale);
  return "CASE WHEN " + any(operands, std::string(names.is_nan) + "(", ")") + " THEN " +
         std::string(names.null_bool) + " WHEN " +
         any(operands, std::string(names.is_inf) + "(", ")") + " THEN " + raw + " WHEN " +
         any(operands, "ABS(", ")" + bound) + " THEN " + raw + " ELSE " + compare(staged, op) +
         " END";
}

// Expects two operands; at() throws std::out_of_range when one is missing. The outer parentheses
// let the text stand inside a larger expression.
std::string binary_compare_text(const std::vector<std::string>& operands, std::string_view op) {
  return "(" + operands.at(0) + " " + std::string(op) + " " + operands.at(1) + ")";
}

// The operands are the value, the lower bound and the upper bound, in that order, and op is the
// keyword between the first two. With op BETWEEN the result reads (v BETWEEN lo AND hi).
std::string between_compare_text(const std::vector<std::string>& operands, std::string_view op) {
  return "(" + operands.at(0) + " " + std::string(op) + " " + operands.at(1) + " AND " +
         operands.at(2) + ")";
}

} // namespace detail

// --- NULL and NaN predicate blocks -------------------------------------------------------------

SqlglotNode _sqlg_is_nan_pred(const SqlgBuild& b, const SqlglotNode& expr) {
  // Trino and BigQuery get a call to their own function by name, while the other dialects get an
  // IsNan node whose spelling is left to the generator. _sqlg_is_infinite_pred splits the dialects
  // in the same way.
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

// The NULL is cast to BOOLEAN so that the CASE branches it fills have the same type as the
// comparison in the other branches, and the engine need not infer one from a bare NULL.
SqlglotNode _sqlg_null_bool(const SqlgBuild& b) {
  return sqltree::cast(
      sqltree::null(),
      sqltree::DataType::build("BOOLEAN", sqlg::sqlglot_dialect_name(b.ctx->base_language)));
}

// Needs at least one predicate. The callers see to that: they return early when there are no
// operands, no composite operands or no row fields. A single predicate comes back as the same
// node, not a copy.
SqlglotNode _sqlg_or_preds(const NodeList& preds) {
  if (preds.size() == 1)
    return preds.front();
  return sqltree::or_(preds);
}

namespace {

// On DataFusion a field is read by a string key in lower case, so UserId becomes row['userid'];
// the other dialects use dot access with an identifier made for the dialect. The cast to unsigned
// char is required because std::tolower is undefined for negative char values.
SqlglotNode row_field_access(LanguageEnum language, const SqlglotNode& row_expr,
                             std::string_view field_name) {
  if (language == LanguageEnum::DATAFUSION) {
    std::string lowered(field_name);
    for (char& c : lowered)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return sqltree::make(
        Kind::Bracket,
        {{"this", row_expr->copy()}, {"expressions", NodeList{sqltree::literal_string(lowered)}}});
  }
  return sqltree::dot(row_expr->copy(), sqlg::_row_field_identifier(field_name, language));
}

constexpr std::string_view kCompositeComparisonNotSupported =
    "COMPOSITE-COMPARISON-NOT-SUPPORTED-DIALECT";

// The refusal's text; `label` names the feature being defined where the caller knows it.
std::string composite_comparison_message(const std::string& label = "") {
  return "Comparing arrays whose elements are rows or arrays is not available for SQL dialect " +
         std::string(shared::member_name(LanguageEnum::DATAFUSION)) +
         (label.empty() ? "" : " when defining " + label) + ".";
}

// An element type that is absent counts as scalar, so the caller goes on with the plain NULL test
// instead of refusing.
bool has_composite_elements(const sqlg::TypePtr& element) {
  return element && (element->is_row() || element->is_array());
}

// The serving runtime has no lambdas, so no test can be run per element: a NULL among scalar
// elements sorts first, and an empty array holds none. Elements that are rows or arrays hold NULLs
// of their own that no array function of the runtime reaches.
SqlglotNode serving_null_element(const SqlglotNode& array, const sqlg::TypePtr& element) {
  // The template path has no builder to name the feature, so the message here carries no label.
  // The syntax-tree path makes the same test before calling and raises with the feature's label,
  // which means this throw serves the template path.
  if (has_composite_elements(element))
    throw shared::UserException(std::string(kCompositeComparisonNotSupported),
                                composite_comparison_message());
  SqlglotNode sorted =
      sqltree::anonymous("array_sort", {array->copy(), sqltree::literal_string("ASC"),
                                        sqltree::literal_string("NULLS FIRST")});
  // The index is written from 0; the dialect writes the runtime's own first index.
  SqlglotNode first = sqltree::make(
      Kind::Bracket,
      {{"this", sorted}, {"expressions", NodeList{sqltree::literal_number(std::int64_t{0})}}});
  // For [3, NULL] the sorted array is [NULL, 3]: the size 2 is above 0 and the first element is
  // NULL, so the test is TRUE. The size test keeps an empty array from counting as one that holds
  // a NULL merely because its first element cannot be read.
  return sqltree::and_({sqltree::gt(sqltree::make(Kind::ArraySize, {{"this", array->copy()}}),
                                    sqltree::literal_number(std::int64_t{0})),
                        is_null_node(first)});
}

} // namespace

SqlglotNode _sqlg_row_field_access(const SqlgBuild& b, const SqlglotNode& row_expr,
                                   std::string_view field_name) {
  return row_field_access(b.ctx->base_language, row_expr, field_name);
}

// Builds a predicate that follows the type downwards. For a row or an array it tells whether a
// NULL lies inside, not whether the value itself is NULL, so callers add that test. For ROW(a
// BIGINT, b ARRAY(BIGINT)) it yields: v.a IS NULL, or v.b IS NULL, or the filter of v.b for NULL
// elements has a size above 0. The operand is repeated for each field.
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
    // A row without fields can hold no NULL, and _sqlg_or_preds must not be given an empty list.
    if (field_preds.empty())
      return sqltree::false_();
    return _sqlg_or_preds(field_preds);
  }
  if (typ.is_array()) {
    const auto& element = typ.get_array_inner_type();
    if (b.ctx->base_language == LanguageEnum::DATAFUSION) {
      // Checked ahead of serving_null_element, which would refuse the same type without naming the
      // feature being defined.
      if (has_composite_elements(element))
        b.raise_user_exception(std::string(kCompositeComparisonNotSupported),
                               composite_comparison_message(b.defining_feature_label()));
      return serving_null_element(node, element);
    }
    // Nested arrays use the name x again at every level. That works because an inner lambda
    // shadows the outer one, while the array it filters is read outside its body: in filter(x, x
    // -> x IS NULL) the first x is the outer element.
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

// Makes the comparison NULL as soon as an array or row operand is NULL or holds a NULL at any
// depth; otherwise the comparison stands. Scalar operands are skipped, as an ordinary comparison
// already answers NULL for them. Without a composite operand the comparison node itself is
// returned, with no CASE around it.
SqlglotNode _sqlg_wrap_nested_null_unknown(const SqlgBuild& b,
                                           const std::vector<TypedNode>& typed_nodes,
                                           const SqlglotNode& comparison) {
  std::vector<const TypedNode*> composite;
  for (const auto& typed : typed_nodes)
    if (typed.second && (typed.second->is_array() || typed.second->is_row()))
      composite.push_back(&typed);
  if (composite.empty())
    return comparison;
  // The tests are gathered in two lists so that the NULL test of each operand comes in an earlier
  // branch than the search inside it. The search thus decides only where no composite operand is
  // itself NULL.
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

// --- The nested-NULL rule on the template path ------------------------------------------------

namespace {

bool is_composite(const sqlg::TypePtr& t) {
  return t && (t->is_array() || t->is_row());
}

// Declared ahead because it and null_anywhere_node call each other. Each round goes one level down
// in the type, so the recursion ends at scalar fields and elements.
SqlglotNode contains_null_once(LanguageEnum language, const SqlglotNode& node,
                               const sqlg::Type& typ);

// v IS NULL, or with a composite type v IS NULL OR a NULL lies inside v.
SqlglotNode null_anywhere_node(LanguageEnum language, const SqlglotNode& v,
                               const sqlg::TypePtr& typ) {
  if (is_composite(typ))
    return sqltree::or_({is_null_node(v), contains_null_once(language, v, *typ)});
  return is_null_node(v);
}

// ARRAY_SIZE(ARRAY_FILTER(array, x -> pred)) > 0.
SqlglotNode any_element(const SqlglotNode& array, const SqlglotNode& x, const SqlglotNode& pred) {
  SqlglotNode filter = sqltree::make(
      Kind::ArrayFilter, {{"this", array}, {"expression", sqltree::lambda(NodeList{x}, pred)}});
  return sqltree::gt(sqltree::make(Kind::ArraySize, {{"this", filter}}),
                     sqltree::literal_number(std::int64_t{0}));
}

// The nested-NULL predicate of `_sqlg_composite_contains_null`, with `node` named once: the fields
// of a row are read from the parameter of a filter over the one-element array [node], so a field
// test repeats neither the operand nor the path to an enclosing row.
SqlglotNode contains_null_once(LanguageEnum language, const SqlglotNode& node,
                               const sqlg::Type& typ) {
  // On the lambda dialects a ROW(a, b) operand v becomes: the size of filter([v], x -> x.a IS NULL
  // OR x.b IS NULL) is above 0. The text of v appears once, however many fields there are. If a is
  // itself a row, its test filters [x.a], where x is still the outer parameter, and a new x is
  // bound inside.
  const bool serving = language == LanguageEnum::DATAFUSION;
  // Without lambdas on the serving runtime, the fields are read from the operand itself.
  const SqlglotNode x = serving ? node : sqltree::to_identifier("x");
  if (typ.is_row()) {
    NodeList field_preds;
    for (const auto& field : typ.get_row_inner_type())
      field_preds.push_back(null_anywhere_node(language, row_field_access(language, x, field.name),
                                               field.field_type));
    if (field_preds.empty())
      return sqltree::false_();
    if (serving)
      return _sqlg_or_preds(field_preds);
    return any_element(sqltree::array(NodeList{node}), x, _sqlg_or_preds(field_preds));
  }
  if (typ.is_array()) {
    // An array can be filtered directly, without the one-element wrapper a row needs, since its
    // elements already become the lambda parameter.
    if (serving)
      return serving_null_element(node, typ.get_array_inner_type());
    return any_element(node, x, null_anywhere_node(language, x, typ.get_array_inner_type()));
  }
  return is_null_node(node);
}

// A name that no operand text can hold where the generator puts it: the operand's own text goes
// in after rendering, so the rendering is independent of the operand's size.
constexpr std::string_view kOperandSlot = "__tv_nested_null_operand__";

// The operand is arbitrary SQL text, so it is put in parentheses: for a OR b the test must read (a
// OR b) IS NULL, not a OR (b IS NULL).
std::string top_null_text(const TypedText& operand) {
  return "(" + operand.sql + ") IS NULL";
}

// The nested-NULL test of a composite operand.
std::string nested_null_text(const TypedText& operand, LanguageEnum language) {
  // Printed as the syntax-tree emitter prints, its lambdas' parameters out of the columns' way.
  const std::string nested = sqlg::sqlglot_expression_to_sql(
      *contains_null_once(language, sqltree::var(kOperandSlot), *operand.type),
      sqlg::sqlglot_dialect_name(language), false);
  // The serving runtime's form names the operand once per field and twice per array (it has no
  // lambda parameter to hold it); a row without fields names it nowhere and is FALSE.
  std::string out;
  // Copies the rendered text piece by piece and puts the operand in place of each slot. The search
  // runs over the rendered text and not over the growing output, so inserted operand text is never
  // scanned again. If the slot does not occur, the loop is skipped and the rendering is returned
  // whole.
  std::size_t from = 0;
  for (std::size_t at; (at = nested.find(kOperandSlot, from)) != std::string::npos;
       from = at + kOperandSlot.size())
    out += nested.substr(from, at - from) + "(" + operand.sql + ")";
  return out + nested.substr(from);
}

// The result can be a bare OR chain without outer parentheses. Here it is placed directly after
// CASE WHEN, where that is harmless; a caller that joins it with AND or NOT has to put parentheses
// around it.
std::string null_anywhere_text(const TypedText& operand, LanguageEnum language) {
  if (!is_composite(operand.type))
    return top_null_text(operand);
  return top_null_text(operand) + " OR " + nested_null_text(operand, language);
}

// The text counterpart of _sqlg_null_bool, generated from the same cast so that both paths write
// the BOOLEAN type name as the dialect spells it.
std::string null_bool_text(LanguageEnum language) {
  const std::string dialect = sqlg::sqlglot_dialect_name(language);
  return sqltree::generate(
      *sqltree::cast(sqltree::null(), sqltree::DataType::build("BOOLEAN", dialect)), dialect);
}

// For probe x and candidates 1 and 2 the result is (x IN (1, 2)), or (x NOT IN (1, 2)) with
// not_in. The candidates are inserted as given, so they must already be complete expressions.
std::string in_list_text(std::string_view probe, const std::vector<std::string>& candidates,
                         bool not_in) {
  std::string out = "(" + std::string(probe) + (not_in ? " NOT IN (" : " IN (");
  for (std::size_t i = 0; i < candidates.size(); ++i)
    out += (i ? ", " : "") + candidates[i];
  return out + "))";
}

// --- Template functions: arguments as the templates pass them ---

std::string text_arg(const Value& v) {
  // A string is taken as it is, since it already holds SQL text; any other value is inserted in
  // its printed form, so a number can be passed without quoting.
  return v.is_str() ? v.as_str() : v.str();
}

// Accepts a list or tuple of exactly two items and throws a TypeError that shows the value
// otherwise, so a template that passes a bare operand fails at once instead of rendering wrong
// SQL.
TypedText typed_text_arg(const Value& v) {
  if (!(v.is_list() || v.is_tuple()) || v.items().size() != 2)
    throw value::TypeError("a typed operand is a pair [sql, type], not " + v.repr());
  return {text_arg(v.items()[0]), datamodel::type_from_value(v.items()[1])};
}

std::vector<TypedText> typed_texts_arg(const Value& v) {
  if (!(v.is_list() || v.is_tuple()))
    throw value::TypeError("typed operands are a list of pairs [sql, type], not " + v.repr());
  std::vector<TypedText> out;
  for (const Value& item : v.items())
    out.push_back(typed_text_arg(item));
  return out;
}

// Looks the argument up by position first and then by name, so a template may call
// nested_null_unknown(cmp, operands=..., language=...). The result refers into the call's own
// arguments and must be used before the call ends.
const Value& positional(const value::CallArgs& a, std::size_t index, const char* name,
                        const char* function) {
  if (index < a.args.size())
    return a.args[index];
  if (const Value* v = a.kwarg(name))
    return *v;
  throw value::TypeError(std::string(function) + "() missing required argument '" + name + "'");
}

} // namespace

std::string _sql_null_anywhere(const TypedText& operand, LanguageEnum language) {
  return null_anywhere_text(operand, language);
}

// The text form of _sqlg_wrap_nested_null_unknown, with the same branch order. For two arrays a
// and b it writes CASE WHEN (a) IS NULL OR (b) IS NULL THEN the typed NULL, WHEN a NULL lies
// inside either THEN the typed NULL, ELSE the comparison. Each nested test gets its own
// parentheses, since it can itself be an OR chain.
std::string _sql_wrap_nested_null_unknown(const std::vector<TypedText>& operands,
                                          std::string_view comparison, LanguageEnum language) {
  std::string top, nested;
  for (const TypedText& operand : operands) {
    if (!is_composite(operand.type))
      continue;
    top += (top.empty() ? "" : " OR ") + top_null_text(operand);
    nested += (nested.empty() ? "(" : " OR (") + nested_null_text(operand, language) + ")";
  }
  if (top.empty())
    return std::string(comparison);
  const std::string null_bool = null_bool_text(language);
  return "CASE WHEN " + top + " THEN " + null_bool + " WHEN " + nested + " THEN " + null_bool +
         " ELSE " + std::string(comparison) + " END";
}

// Writes a membership test in which an array or row that holds a NULL acts as a NULL. If neither
// the probe nor any candidate is composite, SQL's own NULL rules suffice and a plain list is
// returned.
std::string _sql_in_list_nested_null(const TypedText& probe,
                                     const std::vector<TypedText>& candidates, bool not_in,
                                     LanguageEnum language) {
  bool pairwise = is_composite(probe.type);
  // One composite type is enough, so the scan stops at the first. After that every candidate gets
  // a CASE, scalar ones too.
  for (std::size_t i = 0; !pairwise && i < candidates.size(); ++i)
    pairwise = is_composite(candidates[i].type);
  std::vector<std::string> values;
  values.reserve(candidates.size());
  if (!pairwise) {
    for (const TypedText& c : candidates)
      values.push_back(c.sql);
    return in_list_text(probe.sql, values, not_in);
  }
  // BigQuery compares no arrays: their JSON texts are compared, each free of NULLs here.
  const bool as_json = language == LanguageEnum::BIGQUERY && probe.type && probe.type->is_array();
  // Must be applied to the probe and to the candidates alike, or an array would be compared with a
  // JSON string. The probe's type alone decides it for both sides.
  const auto comparable = [as_json](const std::string& sql) {
    return as_json ? "TO_JSON_STRING(" + sql + ")" : sql;
  };
  // A poisoned candidate answers as a NULL one: no definite match, so the membership is NULL
  // unless another candidate matches (IN) or the answer is NULL anyway (NOT IN).
  for (const TypedText& c : candidates)
    values.push_back("CASE WHEN " + null_anywhere_text(c, language) + " THEN NULL ELSE " +
                     comparable(c.sql) + " END");
  // Take the probe [1, 2]. The candidate [1, NULL] turns into NULL and [1, 2] stays, so IN is TRUE
  // and NOT IN is FALSE. With [1, NULL] alone both are NULL. A probe that is NULL or holds one
  // gives NULL before the list is looked at.
  return "CASE WHEN " + null_anywhere_text(probe, language) + " THEN " + null_bool_text(language) +
         " ELSE " + in_list_text(comparable(probe.sql), values, not_in) + " END";
}

// --- Ordering of composite values on BigQuery --------------------------------------------------

namespace {

// The row text must be something a dot can follow, such as an alias, a path or an array element.
// The name goes through the BigQuery generator so that it is quoted where the dialect needs it.
std::string bq_field(const std::string& row, std::string_view name) {
  return row + "." +
         sqltree::generate(*sqlg::_row_field_identifier(name, LanguageEnum::BIGQUERY), "bigquery");
}

// Only the number of fields is compared. Fields are then paired by position, so rows whose field
// names differ can still be compared, each side being read by its own names.
bool same_row_shape(const sqlg::Type& t1, const sqlg::Type& t2) {
  return t1.is_row() && t2.is_row() &&
         t1.get_row_inner_type().size() == t2.get_row_inner_type().size();
}

// The aliases of one level of UNNEST, numbered apart from those of the enclosing levels.
struct Level {
  // The counter is shared by the whole comparison and advances with each Level, giving _tv_x0,
  // then _tv_x1 and so on. Without distinct numbers an inner UNNEST would hide the aliases of the
  // enclosing one that its arrays are read from.
  std::string x, y, o, p, d;
  explicit Level(int& counter) {
    const std::string n = std::to_string(counter++);
    x = "_tv_x" + n, y = "_tv_y" + n, o = "_tv_o" + n, p = "_tv_p" + n, d = "_tv_d" + n;
  }
  // Pairs the elements of both arrays by equal offset. The join is an inner one, so the surplus
  // elements of the longer array drop out; the callers therefore compare the lengths separately.
  std::string pairs(const std::string& l, const std::string& r) const {
    return "FROM UNNEST(" + l + ") AS " + x + " WITH OFFSET AS " + o + " JOIN UNNEST(" + r +
           ") AS " + y + " WITH OFFSET AS " + p + " ON " + o + " = " + p;
  }
};

// With `nulls` a NULL inside is a value of its own, ordered above every other one (as GREATEST
// and LEAST order them); without, the operands hold no NULL.
std::string bq_differs(const std::string& l, const sqlg::TypePtr& t1, const std::string& r,
                       const sqlg::TypePtr& t2, int& counter, bool nulls) {
  if (t1 && t2 && same_row_shape(*t1, *t2)) {
    const auto& f1 = t1->get_row_inner_type();
    const auto& f2 = t2->get_row_inner_type();
    // Rows without fields are equal by definition, and the loop below would leave only an empty
    // pair of parentheses.
    if (f1.empty())
      return "FALSE";
    std::string out = "(";
    for (std::size_t i = 0; i < f1.size(); ++i)
      out +=
          (i ? " OR " : "") + bq_differs(bq_field(l, f1[i].name), f1[i].field_type,
                                         bq_field(r, f2[i].name), f2[i].field_type, counter, nulls);
    return out + ")";
  }
  if (t1 && t2 && t1->is_array() && t2->is_array()) {
    const Level v(counter);
    // Arrays differ if their lengths differ or if some pair at the same offset does. [1, 2] and
    // [1, 2, 3] agree on both pairs and are told apart by length alone, while [1, 2] and [1, 3]
    // differ at offset 1.
    return "(ARRAY_LENGTH(" + l + ") != ARRAY_LENGTH(" + r + ") OR EXISTS(SELECT 1 " +
           v.pairs(l, r) + " WHERE " +
           bq_differs(v.x, t1->get_array_inner_type(), v.y, t2->get_array_inner_type(), counter,
                      nulls) +
           "))";
  }
  // With nulls the test must be IS DISTINCT FROM, since != gives NULL when one side is NULL and
  // the difference would go unnoticed. Without nulls the plain operator is enough.
  return nulls ? "(" + l + " IS DISTINCT FROM " + r + ")" : "(" + l + " != " + r + ")";
}

// Writes a lexicographic comparison by following both types together. Where the types do not pair
// up as two rows of equal size or two arrays, it falls through to the plain operator. With nulls a
// leaf may still give NULL, as 3 >= NULL does; in the CASE conditions of bq_minmax_text that
// counts as not met.
std::string bq_ordered(std::string_view op, const std::string& l, const sqlg::TypePtr& t1,
                       const std::string& r, const sqlg::TypePtr& t2, int& counter, bool nulls) {
  if (op == "!=")
    return bq_differs(l, t1, r, t2, counter, nulls);
  if (t1 && t2 && same_row_shape(*t1, *t2)) {
    // The first field that differs decides; equal rows are ordered as equal values.
    const auto& f1 = t1->get_row_inner_type();
    const auto& f2 = t2->get_row_inner_type();
    std::string out = "CASE";
    // Each field gives a WHEN that tests for a difference and a THEN that orders that field. For
    // (1, 5) < (1, 7) the first field does not differ, the second does, and 5 < 7 gives TRUE.
    for (std::size_t i = 0; i < f1.size(); ++i) {
      const std::string a = bq_field(l, f1[i].name), b = bq_field(r, f2[i].name);
      out += " WHEN " + bq_differs(a, f1[i].field_type, b, f2[i].field_type, counter, nulls) +
             " THEN " + bq_ordered(op, a, f1[i].field_type, b, f2[i].field_type, counter, nulls);
    }
    // Reached when no field differs. An operator ending in = holds for equal rows, so <= and >=
    // give TRUE, < and > give FALSE. The != operator ends in = as well but has already returned
    // above.
    return out + (op.ends_with("=") ? " ELSE TRUE END" : " ELSE FALSE END");
  }
  if (t1 && t2 && t1->is_array() && t2->is_array()) {
    // The first offset where the elements differ decides, else the shorter array is the smaller.
    const Level v(counter);
    const std::string at_l = l + "[OFFSET(" + v.d + ")]", at_r = r + "[OFFSET(" + v.d + ")]";
    // The inner SELECT finds the smallest offset with a difference; MIN over no rows is NULL and
    // still returns one row. For [1, 2] < [1, 2, 3] there is none, so the lengths decide and 2 < 3
    // is TRUE. For [1, 9] < [1, 2, 3] the offset is 1, and 9 < 2 gives FALSE despite the shorter
    // length.
    return "(SELECT IF(" + v.d + " IS NULL, ARRAY_LENGTH(" + l + ") " + std::string(op) +
           " ARRAY_LENGTH(" + r + "), " +
           bq_ordered(op, at_l, t1->get_array_inner_type(), at_r, t2->get_array_inner_type(),
                      counter, nulls) +
           ") FROM (SELECT MIN(" + v.o + ") AS " + v.d + " " + v.pairs(l, r) + " WHERE " +
           bq_differs(v.x, t1->get_array_inner_type(), v.y, t2->get_array_inner_type(), counter,
                      nulls) +
           "))";
  }
  // Where two values differ at most one is NULL: the NULL one is the greater.
  if (nulls)
    return op.starts_with(">")
               ? "(" + l + " IS NULL OR " + l + " " + std::string(op) + " " + r + ")"
               : "(" + r + " IS NULL OR " + l + " " + std::string(op) + " " + r + ")";
  return "(" + l + " " + std::string(op) + " " + r + ")";
}

// One composite side is enough to choose the written-out form.
bool bigquery_composite(LanguageEnum language, const sqlg::TypePtr& t1, const sqlg::TypePtr& t2) {
  return language == LanguageEnum::BIGQUERY && (is_composite(t1) || is_composite(t2));
}

// The written-out comparison over the placeholders _TV_P1 and _TV_P2, each read once.
std::string bq_composite_cmp(std::string_view op, const sqlg::TypePtr& t1, const sqlg::TypePtr& t2,
                             bool nulls = false) {
  // The operands are bound to _tv_l and _tv_r in the inner SELECT, because the comparison names
  // them many times while the operand text should be written once. Numbering can start at 0 for
  // each comparison, as its aliases live in its own subquery.
  int counter = 0;
  return "(SELECT " + bq_ordered(op, "_tv_l", t1, "_tv_r", t2, counter, nulls) +
         " FROM (SELECT _TV_P1 AS _tv_l, _TV_P2 AS _tv_r))";
}

// Covers the four orderings and !=, the operators bq_ordered can write. Kind::EQ is not among them
// and throws like any other kind.
std::string_view kind_symbol(Kind kind) {
  switch (kind) {
  case Kind::LT:
    return "<";
  case Kind::LTE:
    return "<=";
  case Kind::GT:
    return ">";
  case Kind::GTE:
    return ">=";
  case Kind::NEQ:
    return "!=";
  default:
    throw shared::ApplicationException("ORDERED-CMP-KIND",
                                       "An ordering comparison of an unknown kind.");
  }
}

} // namespace

std::string _sql_ordered_cmp(std::string_view op, const TypedText& l, const TypedText& r,
                             LanguageEnum language) {
  if (!bigquery_composite(language, l.type, r.type))
    return "(" + l.sql + " " + std::string(op) + " " + r.sql + ")";
  std::string text = bq_composite_cmp(op, l.type, r.type);
  // _TV_P2 is filled first because _TV_P1 stands to its left: the later search for _TV_P1 then
  // finds the placeholder before it can reach any inserted operand text. The 6 is the length of
  // the placeholder's name.
  const std::size_t p2 = text.find("_TV_P2");
  text.replace(p2, 6, "(" + r.sql + ")");
  const std::size_t p1 = text.find("_TV_P1");
  text.replace(p1, 6, "(" + l.sql + ")");
  return text;
}

SqlglotNode _sqlg_ordered_cmp(const SqlgBuild& b, Kind kind, const TypedNode& l,
                              const TypedNode& r) {
  if (!bigquery_composite(b.ctx->base_language, l.second, r.second))
    return sqltree::make(kind, {{"this", l.first->copy()}, {"expression", r.first->copy()}});
  // The nodes are passed in placeholder order, the left operand for _TV_P1 and the right one for
  // _TV_P2.
  return _sqlg_bigquery_nodes(bq_composite_cmp(kind_symbol(kind), l.second, r.second),
                              {l.first, r.first});
}

namespace {

// The text over the placeholders _TV_P1 ... _TV_P<n>, each read once.
std::optional<std::string> bq_minmax_text(bool greatest, const std::vector<sqlg::TypePtr>& types,
                                          LanguageEnum language) {
  // An empty result means that no special text applies and the caller keeps its ordinary form. On
  // BigQuery a text is written in two cases only: LEAST with a float among operands that are all
  // non-composite, and either function with an array or row among its operands.
  if (language != LanguageEnum::BIGQUERY)
    return std::nullopt;
  const bool floating =
      std::any_of(types.begin(), types.end(), [](const auto& t) { return t && t->is_xxxfloat(); });
  // BigQuery's LEAST of a NaN is NaN; here a NaN is above every number, so the least of the
  // values that are not NaN is taken, NaN only when all are. Its GREATEST already agrees.
  if (!greatest && floating &&
      std::none_of(types.begin(), types.end(), [](const auto& t) { return is_composite(t); })) {
    std::string items;
    for (std::size_t i = 0; i < types.size(); ++i)
      items += (i ? ", _TV_P" : "_TV_P") + std::to_string(i + 1);
    // For NaN and 2 the inner IF turns NaN into NULL, which MIN ignores, and the result is 2. If
    // all values are NaN, the first MIN is NULL and IFNULL takes the second, which is NaN. A NULL
    // among the operands makes LOGICAL_OR true and the whole result NULL.
    return "(SELECT IF(LOGICAL_OR(_tv_v IS NULL), NULL, IFNULL(MIN(IF(IS_NAN(_tv_v), NULL, "
           "_tv_v)), MIN(_tv_v))) FROM UNNEST([" +
           items + "]) AS _tv_v)";
  }
  if (std::none_of(types.begin(), types.end(), [](const auto& t) { return is_composite(t); }))
    return std::nullopt;
  // Counted from 1, so that _tv_1 is the name bound to the placeholder _TV_P1.
  const auto name = [](std::size_t i) { return "_tv_" + std::to_string(i + 1); };
  std::string nulls, bound, cases;
  for (std::size_t i = 0; i < types.size(); ++i) {
    // The NULL test and the binding are needed for the last operand too, so they come before the
    // break that spares it a WHEN of its own.
    nulls += (i ? " OR " : "") + name(i) + " IS NULL";
    bound += (i ? ", _TV_P" : "_TV_P") + std::to_string(i + 1) + " AS " + name(i);
    if (i + 1 == types.size())
      break;
    std::string all;
    for (std::size_t j = 0; j < types.size(); ++j) {
      if (j == i)
        continue;
      // An operand is picked when it is >= (for LEAST <=) every other one, so the first of several
      // equal operands wins. Nulls is passed as true because only operands that are NULL
      // themselves have been ruled out; a NULL may still lie inside one.
      std::string cmp = bq_composite_cmp(greatest ? ">=" : "<=", types[i], types[j], true);
      // The placeholders of this inner comparison are replaced by the bound names at once. Left in
      // place, they would be confused with the operands' own _TV_P1 and _TV_P2 in the binding.
      cmp.replace(cmp.find("_TV_P2"), 6, name(j));
      cmp.replace(cmp.find("_TV_P1"), 6, name(i));
      all += (all.empty() ? "" : " AND ") + cmp;
    }
    cases += " WHEN " + all + " THEN " + name(i);
  }
  // A single operand has nothing to be compared with and is returned as it is. For three, the CASE
  // tests _tv_1 and _tv_2 against the others and leaves _tv_3 to ELSE. The list is not empty here,
  // since an empty one has no composite type and has already returned.
  const std::string pick =
      types.size() == 1 ? name(0) : "CASE" + cases + " ELSE " + name(types.size() - 1) + " END";
  return "(SELECT IF(" + nulls + ", NULL, " + pick + ") FROM (SELECT " + bound + "))";
}

} // namespace

std::optional<std::string>
_sql_bigquery_minmax(bool greatest, const std::vector<TypedText>& operands, LanguageEnum language) {
  std::vector<sqlg::TypePtr> types;
  for (const TypedText& o : operands)
    types.push_back(o.type);
  std::optional<std::string> text = bq_minmax_text(greatest, types, language);
  if (!text)
    return std::nullopt;
  // From the last placeholder down, so that _TV_P1 never matches the head of _TV_P10.
  for (std::size_t i = operands.size(); i-- > 0;) {
    // Each placeholder occurs once and they stand in ascending order, so a slot lies to the left
    // of all operand text inserted so far and is the first match.
    const std::string slot = "_TV_P" + std::to_string(i + 1);
    text->replace(text->find(slot), slot.size(), "(" + operands[i].sql + ")");
  }
  return text;
}

std::optional<SqlglotNode> _sqlg_bigquery_minmax(const SqlgBuild& b, bool greatest,
                                                 const std::vector<TypedNode>& operands) {
  std::vector<sqlg::TypePtr> types;
  NodeList nodes;
  for (const TypedNode& o : operands) {
    types.push_back(o.second);
    nodes.push_back(o.first);
  }
  // Built from the types alone; the nodes are then put in for the placeholders, and must therefore
  // be in the same order as the types.
  const std::optional<std::string> text = bq_minmax_text(greatest, types, b.ctx->base_language);
  if (!text)
    return std::nullopt;
  return _sqlg_bigquery_nodes(*text, nodes);
}

// Makes the text builders above callable from the SQL templates. comparison_module runs it on
// every call, and the once_flag keeps the registration to a single time even when several threads
// arrive together.
void install_nested_null_template_functions() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& env = shared::jinja_env();
    // The template passes the comparison first and the operands second, the reverse of the C++
    // function's parameters; the indexes 1 and 0 below make the swap.
    env.set_global("nested_null_unknown",
                   Value::function("nested_null_unknown", [](const value::CallArgs& a) {
                     const char* fn = "nested_null_unknown";
                     return Value(_sql_wrap_nested_null_unknown(
                         typed_texts_arg(positional(a, 1, "operands", fn)),
                         text_arg(positional(a, 0, "comparison", fn)),
                         shared::from_dynamic<LanguageEnum>(positional(a, 2, "language", fn))));
                   }));
    env.set_global("ordered_cmp", Value::function("ordered_cmp", [](const value::CallArgs& a) {
                     const char* fn = "ordered_cmp";
                     return Value(_sql_ordered_cmp(
                         text_arg(positional(a, 0, "op", fn)),
                         typed_text_arg(positional(a, 1, "left", fn)),
                         typed_text_arg(positional(a, 2, "right", fn)),
                         shared::from_dynamic<LanguageEnum>(positional(a, 3, "language", fn))));
                   }));
    env.set_global("bigquery_minmax",
                   Value::function("bigquery_minmax", [](const value::CallArgs& a) {
                     const char* fn = "bigquery_minmax";
                     const auto text = _sql_bigquery_minmax(
                         positional(a, 0, "greatest", fn).truthy(),
                         typed_texts_arg(positional(a, 1, "operands", fn)),
                         shared::from_dynamic<LanguageEnum>(positional(a, 2, "language", fn)));
                     // When no special text applies, the template receives an empty Value instead
                     // of a string and can use that to choose its ordinary form.
                     return text ? Value(*text) : Value();
                   }));
    env.set_global("in_list_nested_null",
                   Value::function("in_list_nested_null", [](const value::CallArgs& a) {
                     const char* fn = "in_list_nested_null";
                     return Value(_sql_in_list_nested_null(
                         typed_text_arg(positional(a, 0, "probe", fn)),
                         typed_texts_arg(positional(a, 1, "candidates", fn)),
                         positional(a, 2, "not_in", fn).truthy(),
                         shared::from_dynamic<LanguageEnum>(positional(a, 3, "language", fn))));
                   }));
  });
}

// --- Precision staging -------------------------------------------------------------------------

SqlglotNode _sqlg_equals_decimal_type(const SqlgBuild& b) {
  // The default scale holds unless digits is given as a literal, as it is for 2, which leads to
  // 1e2 or DECIMAL(_W,2). Digits that are present but not literal keep the default, since their
  // value is not known when the SQL is built.
  std::int64_t scale = _DEFAULT_FLOAT_COMPARE_SQL_DECIMAL_SCALE;
  const auto digits = b.p("digits");
  if (b.ne(digits) && digits->is_literal())
    scale = digits->get_value().as_int();
  return decimal_type(b, scale);
}

// Decides whether operands are staged at all, and nullptr means they are not. Explicit digits
// force staging whatever the operand types; without them a single float operand is enough, at the
// default scale.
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

// The names serve to look up the operand types, while the nodes are what gets staged. Either all
// operands are staged or none: with a FLOAT and a BIGINT both are converted, as a rounded value
// multiplied by 1e2 must not meet an unscaled one.
NodeList _sqlg_compare_operands(const SqlgBuild& b, const std::vector<std::string>& names,
                                NodeList operands) {
  const SqlglotNode staging = _sqlg_compare_staging_type(b, names);
  if (!staging)
    return operands;
  for (auto& operand : operands)
    operand = _sqlg_staging_cast(b, operand, staging);
  return operands;
}

// At scale 2 the value 1.234 becomes ROUND(1.234 * 1e2), that is 123, on the factor dialects and
// TRY_CAST to DECIMAL(_W,2), that is 1.23, elsewhere. The cast must be the trying kind: the range
// test below reads its NULL as a value that does not fit, where a plain cast would stop the query.
SqlglotNode _sqlg_staging_cast(const SqlgBuild& b, const SqlglotNode& operand,
                               const SqlglotNode& staging) {
  if (detail::stages_by_factor(b))
    return sqltree::make(Kind::Round,
                         {{"this", sqltree::make(Kind::Mul, {{"this", operand->copy()},
                                                             {"expression", staging->copy()}})}});
  return sqltree::try_cast(operand, staging);
}

SqlglotNode _sqlg_staging_out_of_range(const SqlgBuild& b, const SqlglotNode& operand,
                                       const SqlglotNode& staging) {
  // With a factor the bound is divided rather than the value multiplied: BigQuery stops on a
  // float product that overflows, as 1e308 * 1e15 does.
  if (detail::stages_by_factor(b))
    return sqltree::make(
        Kind::GTE,
        {{"this", sqltree::make(Kind::Abs, {{"this", operand->copy()}})},
         {"expression", sqltree::make(Kind::Div, {{"this", sqltree::literal_number("1e38")},
                                                  {"expression", staging->copy()}})}});
  // A value that does not fit the DECIMAL is recognised by its failed cast. An operand that is
  // NULL passes this test as well, which does no harm: the raw comparison it is sent to gives NULL
  // too.
  const SqlglotNode staged = _sqlg_staging_cast(b, operand, staging);
  return sqltree::make(Kind::Is, {{"this", staged}, {"expression", sqltree::null()}});
}

SqlglotNode _sqlg_precision_staged_compare(const SqlgBuild& b, const NodeList& raw_operands,
                                           const SqlglotNode& float_comparison,
                                           const SqlglotNode& decimal_comparison,
                                           const SqlglotNode& staging_type) {
  if (raw_operands.empty())
    return decimal_comparison;
  // One list per branch, each tested over all raw operands. The NaN branch has to precede the
  // range test, because a NaN cast to DECIMAL also ends as NULL and would be sent to the raw
  // comparison instead of giving NULL.
  NodeList nan, inf, staged_null;
  for (const auto& o : raw_operands) {
    nan.push_back(_sqlg_is_nan_pred(b, o));
    inf.push_back(_sqlg_is_infinite_pred(b, o));
    staged_null.push_back(_sqlg_staging_out_of_range(b, o, staging_type));
  }
  // float_comparison is placed in two branches, so those two calls pass true, while the nodes used
  // only once pass false.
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
  // Run before the table is handed out, so the template functions exist by the time a caller can
  // reach a factory through it.
  install_nested_null_template_functions();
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
  // The module refers to the entries array and is returned by reference, so both have static
  // storage; a local array would be gone once the function returns.
  static constexpr functions::CatalogueModule module{
      "components.translator.functions.sql.comparison", entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
