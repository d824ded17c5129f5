// The rules of the constructs that reach across entities or into nested queries: EXTEND (with
// the checks of its ON form), RELATED_EXTEND, RELATED, the TRANSFORM forms and RECURSE, and the
// calls of macros and user-defined functions. The output types themselves come from the stages
// that compile these constructs.
#include <algorithm>
#include <set>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies_outer_keys.h"
#include "components/translator/feature_captions.h"
#include "components/translator/inference_rules_detail.h"
#include "components/translator/rewrites/rewrite_transform_method.h"
#include "components/translator/rewrites/rewrite_variants.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using namespace rules_detail;
using value::Value;

namespace {

constexpr std::string_view kExtendStage = "the EXTEND stage";
constexpr std::string_view kRelatedStage = "the RELATED and RECURSE stages";
constexpr std::string_view kTransformStage = "the TRANSFORM stages";

} // namespace

Answer _infer_extend(const InferenceContext& ctx) {
  if (ctx.function != "EXTEND")
    return std::nullopt;
  const InferenceStageHooks hooks = inference_stage_hooks();
  const std::string& name = ctx.feature_name;
  LocalFeatures& lf = ctx.local_features;
  // A literal written as the base ('abc'.EXTEND(...)) stays a literal, not a feature: it is no
  // row, and is refused as a base of another type would be.
  if (const ExprPtr base = param(ctx, "base"); base && base->is_literal() &&
                                               !base->get_value_identifier() &&
                                               !base->get_value_feature_name())
    fail(ctx, "EXTEND-BASE-TYPE-ERROR",
         "EXTEND() base must be ROW or ARRAY(ROW(...)) when defining " +
             ctx.defining_feature_label() + "; got " + text(own_type(ctx, base)) + ".");
  if (!require_hook(hooks.extend_on_is_active, "extend_on_is_active", kExtendStage)(name, lf))
    return ctx.r(require_hook(hooks.compute_extend_output_type, "compute_extend_output_type",
                              kExtendStage)(name, lf));

  require_hook(hooks.validate_extend_on, "validate_extend_on", kExtendStage)(name, lf);
  auto [predicate_roles, all_roles] = extend_on_reference_roles(name, lf);
  std::string l = ctx.defining_feature_label();
  if (!all_roles.contains("inner"))
    fail(ctx, "EXTEND-ON-INNER-SOURCE-REQUIRED",
         "EXTEND() ON requires an inner source referenced by a WITH aggregate or the ON "
         "predicate; none was found when defining " +
             l + ". Use a nested source feature in WITH or ON, or use IF() for base-only logic.",
         "on_condition");
  std::set<std::string> grain_set = extend_on_inner_grains(name, lf);
  std::vector<std::string> grains(grain_set.begin(), grain_set.end());
  if (grains.size() > 1) {
    std::string message =
        render("EXTEND() ON requires one logical inner grain; got {{ grains|length }} ({{ "
               "grains|join(', ') }}) when defining {{ defining_feature_label }}. Aggregate each "
               "inner grain separately, then combine the results.",
               {{"grains", text_list(grains)}, {"defining_feature_label", Value(l)}});
    // A RELATED result named in the texts brings the rows it reads in its own query: read as a
    // value of the base's rows, it belongs in the base row.
    const std::vector<FeatureName> related = extend_on_related_results_read(name, lf);
    if (!related.empty()) {
      const std::vector<std::string> labels = readable_feature_names(related, &lf);
      std::string named;
      for (std::size_t i = 0; i < labels.size(); ++i)
        named += (i ? ", " : "") + labels[i];
      message += " " + named +
                 (labels.size() == 1 ? " is a RELATED result" : " are RELATED results") +
                 ", read here with the rows behind it; to read it as a value of the base's rows, "
                 "put it into the base row (ROW(..., " +
                 labels[0] + " AS f)) and read BASE[f].";
    }
    // Told at the WITH text that brings a second grain; one the ON condition brings stands
    // where the condition is. A RELATED result brings the rows behind it: told where it is read.
    std::optional<std::size_t> text = extend_on_text_past_one_grain(name, lf);
    const ExprPtr with = param(ctx, "on_fields");
    const auto with_items = with && with->is_array() ? with->get_inner_exprs(&lf) : nullptr;
    if (!related.empty() && with_items) {
      const auto reads_related = [&](const ExprPtr& e) {
        if (!e || !e->is_literal())
          return false;
        for (const auto& written : _identifiers_in_quelm_text(e->get_value_str()))
          for (const std::string& n : {written, datamodel::standardize_identifier(written)})
            if (std::ranges::find(related, n) != related.end())
              return true;
        return false;
      };
      text.reset();
      for (std::size_t i = 0; i < with_items->size() && !text; ++i)
        if (reads_related((*with_items)[i]))
          text = i;
    }
    if (text && with_items && *text < with_items->size())
      throw shared::UserException(
          "EXTEND-ON-INNER-GRAIN-COUNT", message,
          shared::make_locations(datamodel::param_item_location(name, "on_fields", *text, lf)),
          Value::dict({{Value("feature_name"), Value(ctx.written_feature_name())},
                       {Value("feature_label"), Value(ctx.defining_feature_label())}}));
    fail(ctx, "EXTEND-ON-INNER-GRAIN-COUNT", message, "on_condition");
  }
  require_hook(hooks.validate_extend_on_entity_families, "validate_extend_on_entity_families",
               kExtendStage)(name, lf);
  if (predicate_roles == std::set<std::string>{"inner"})
    ctx.add_inference_warning(
        "EXTEND-ON-INNER-ONLY",
        "An EXTEND() ON predicate that references only the inner source produces the same "
        "aggregate for every base row; add a BASE[...] or outer-grain condition if row-specific "
        "matching is intended when defining " +
            l + ".",
        "on_condition");
  else if (predicate_roles == std::set<std::string>{"outer"})
    ctx.add_inference_warning(
        "EXTEND-ON-OUTER-ONLY",
        "An EXTEND() ON predicate that references only the base row gates the entire inner "
        "source for each base row; add an inner-source condition if row-to-inner matching is "
        "intended when defining " +
            l + ".",
        "on_condition");
  const auto& on_type = require_hook(hooks.query_extend_on_return_output_type,
                                     "query_extend_on_return_output_type", kExtendStage);
  TypePtr type;
  try {
    type = on_type(name, lf, "infer_extend:" + name);
  } catch (const shared::UserException& e) {
    // A nested compilation refuses a predicate that is not boolean under the aggregate's WHERE
    // code; the user wrote an ON condition.
    // The EXTEND stage may report the nested failure by its own code.
    if ((e.code == "INTERNAL-NESTED-QUERY-FAILED" &&
         e.message.find("AGGREGATE-WHERE-NOT-BOOLEAN") != std::string::npos) ||
        e.code.starts_with("AGGREGATE-WHERE-NOT-BOOLEAN"))
      fail(ctx, "EXTEND-ON-NOT-BOOLEAN",
           "EXTEND() ON requires a BOOLEAN expression; the predicate is not BOOLEAN when "
           "defining " +
               l + ". Add a comparison such as =, <, <=, >, or >=.",
           "on_condition");
    throw;
  }
  return ctx.r(type);
}

Answer _infer_related_extend(const InferenceContext& ctx) {
  if (ctx.function != "RELATED_EXTEND")
    return std::nullopt;
  ExprPtr add = param(ctx, "add");
  if (add->is_identifier())
    return ctx.r(registry::get_feature_type(*add->get_value_identifier(), ctx.local_features));
  return ctx.r(own_type(ctx, add));
}

Answer _infer_related(const InferenceContext& ctx) {
  if (ctx.function != "RELATED")
    return std::nullopt;
  const InferenceStageHooks hooks = inference_stage_hooks();
  const std::string& name = ctx.feature_name;
  LocalFeatures& lf = ctx.local_features;
  if (param(ctx, "on")->is_not_empty()) {
    const LazyLabel l = lazy_label(ctx);
    if (param(ctx, "base")->is_not_empty())
      fail(ctx, "RELATED-ON-WITH-VIA",
           "RELATED() accepts one join speci"
           "fication: use ON for a match predicate or VIA for an equi key, not both, when "
           "defining " +
               l + ".",
           "on");
    TypePtr predicate = require_hook(hooks.compute_on_predicate_type, "compute_on_predicate_type",
                                     kRelatedStage)(name, lf);
    if (predicate && !predicate->is_boolean())
      fail(ctx, "RELATED-ON-NOT-BOOLEAN",
           "RELATED() ON only accepts a boolean match predicate; got " + text(predicate) +
               " when defining " + l + ".",
           "on");
    if (!require_hook(hooks.has_aggregation_in_add, "has_aggregation_in_add", kRelatedStage)(name,
                                                                                             lf))
      fail(ctx, "RELATED-ON-REQUIRES-AGGREGATION",
           "RELATED() with ON requires an aggregate in add= because the match predicate may "
           "match multiple inner rows; wrap add in an aggregate such as MAX_BY, COUNT, or SUM "
           "when defining " +
               l + ".",
           "add");
  }
  return ctx.r(require_hook(hooks.compute_related_output_type, "compute_related_output_type",
                            kRelatedStage)(name, lf));
}

namespace {

// The values of a list parameter of the TRANSFORM_L feature, read through `catalogue`.
std::vector<Value> list_values(const InferenceContext& ctx, std::string_view param_name,
                               LocalFeatures& catalogue) {
  ExprPtr list = registry::get_feature_param(ctx.feature_name, param_name, catalogue);
  std::vector<Value> out;
  for (const auto& e : inner(ctx, list))
    out.push_back(e->get_value());
  return out;
}

std::string value_text(const Value& v) {
  return v.is_str() ? v.as_str() : v.str();
}

Answer infer_transform_l(const InferenceContext& ctx) {
  LocalFeatures defined;
  for (const auto& e : inner(ctx, param(ctx, "fields"))) {
    const auto* literal = dynamic_cast<const datamodel::LiteralExpr*>(e.get());
    datamodel::FeaturePtr f = literal ? literal->get_value_feature() : nullptr;
    if (!f)
      throw shared::ApplicationException("TRANSFORM-L-FIELD-NOT-FEATURE",
                                         "An element of the fields of " + ctx.feature_name +
                                             " holds no feature: " + e->repr());
    defined.set(f->name, f);
  }
  datamodel::LocalFeaturesPtr merged = ctx.local_features | defined;
  std::vector<Value> selected = list_values(ctx, "select", *merged);
  std::vector<Value> aliases = list_values(ctx, "select_alias", *merged);
  std::size_t n = std::min(selected.size(), aliases.size());
  datamodel::RowFields fields;
  for (std::size_t i = 0; i < n; ++i) {
    bool aliased = !aliases[i].is_none() && !value_text(aliases[i]).empty();
    std::string output = value_text(aliased ? aliases[i] : selected[i]);
    fields.emplace_back(datamodel::create_field_name(output, static_cast<std::int64_t>(i + 1)),
                        registry::get_feature_type(output, defined));
  }
  return ctx.r(datamodel::array_type(datamodel::row_type(std::move(fields))));
}

} // namespace

Answer _infer_transforms(const InferenceContext& ctx) {
  // A TRANSFORM not yet rewritten (a persisted one, typed where it is stored or loaded) of the
  // UNNEST or CORRELATED method is typed as the function its method names, whose parameters it
  // has; the other methods are typed once rewritten.
  std::string f = ctx.function;
  if (f == "TRANSFORM") {
    const std::optional<std::string> function = transform_method_function(param(ctx, "method"));
    if (function != "TRANSFORM_U" && function != "TRANSFORM_C")
      return std::nullopt;
    f = *function;
  }
  bool transform =
      f == "TRANSFORM_L" || f == "TRANSFORM_U" || f == "TRANSFORM_C" || f == "TRANSFORM_A";
  if (!transform && f != "RECURSE")
    return std::nullopt;
  const InferenceStageHooks hooks = inference_stage_hooks();
  const std::string& name = ctx.feature_name;
  LocalFeatures& lf = ctx.local_features;
  if (f == "RECURSE")
    return ctx.r(require_hook(hooks.query_recurse_return_output_type,
                              "query_recurse_return_output_type", kRelatedStage)(name, lf));

  const LazyLabel l = lazy_label(ctx);
  TypePtr source = param_type(ctx, "from");
  if (!source->is_array_of_rows()) {
    std::string got = text(source);
    if (source->is_array())
      fail(ctx, "TRANSFORM-WRONG-TYPE-ARRAY",
           "TRANSFORM() requires ARRAY(ROW(...)) when defining " + l + "; got " + got +
               ". Use ZIP() to build an array of rows from parallel arrays.");
    fail(ctx, "TRANSFORM-WRONG-TYPE",
         "TRANSFORM() requires ARRAY(ROW(...)) when defining " + l + "; got " + got + ".");
  }
  if (f == "TRANSFORM_L")
    return infer_transform_l(ctx);
  if (f == "TRANSFORM_A" || f == "TRANSFORM_C") {
    bool refused_dialect =
        ctx.language == LanguageEnum::DATAFUSION || ctx.language == LanguageEnum::BIGQUERY;
    // A dialect without the form refuses it in the same words on both emitters; the correlated
    // method is the syntax tree's own refusal where the dialect has the form.
    bool correlated_on_trees = f == "TRANSFORM_C" && lf.is_sqlglot_emitter() && !refused_dialect;
    if (refused_dialect || correlated_on_trees) {
      std::string dialect(shared::member_name(ctx.language));
      fail(ctx, "TRANSFORM-NOT-IMPLEMENTED",
           correlated_on_trees
               ? "TRANSFORM() with METHOD := 'CORRELATED' is not available for SQL dialect " +
                     dialect + " when defining " + l + "."
               : f + "() is not implemented for SQL dialect " + dialect + " when defining " + l +
                     ".");
    }
  }
  // The inner query reads each field of the base rows as a feature of the field's name, which a
  // name no feature can have would break inside that query, whether it reads the field or not.
  for (const auto& field : source->get_array_inner_type()->get_row_inner_type())
    if (!shared::is_valid_name(field.name))
      fail(ctx, "TRANSFORM-FIELD-NAME-NOT-VALID",
           "TRANSFORM() reads each field of its rows as a feature of its inner query; the field "
           "name \"" +
               field.name +
               "\" is no feature name (letters, digits and the characters _ . / : @ #, starting "
               "with a letter or a digit) when defining " +
               l + ". Rename the field where the rows are made, or read it outside TRANSFORM().");

  if (f == "TRANSFORM_C")
    return ctx.r(require_hook(hooks.query_transform_c_return_output_type,
                              "query_transform_c_return_output_type", kTransformStage)(name, lf));
  if (f == "TRANSFORM_U")
    return ctx.r(require_hook(hooks.query_transform_u_return_output_type,
                              "query_transform_u_return_output_type", kTransformStage)(name, lf));
  return ctx.r(require_hook(hooks.query_transform_a_return_output_type,
                            "query_transform_a_return_output_type", kTransformStage)(name, lf));
}

namespace {

// A call of a user-defined function is typed by the signature its arguments match, as the call is
// once the function is put in its place: whatever reads the call (an operator, a macro's input, a
// replacement) then sees the function's result type, not a placeholder.
Answer infer_udf_call(const InferenceContext& ctx, const FeatureName& callee) {
  ParamFamilies shown;
  std::vector<DataTypeEnum> in_order, in_order_lists;
  const std::vector<std::string> positions =
      registry::get_function_positions(callee).value_or(std::vector<std::string>{});
  std::vector<ExprPtr> arguments;
  for (const auto& [param_name, expr] : ctx.feature->params)
    if (param_name.starts_with("position_") && expr && !expr->is_empty())
      arguments.push_back(expr);
  if (arguments.size() > positions.size()) {
    std::vector<datamodel::Location> at =
        datamodel::feature_name_to_location(ctx.feature_name, ctx.local_features);
    throw shared::invalid_argument_count(
        callee, static_cast<std::int64_t>(positions.size()),
        static_cast<std::int64_t>(arguments.size()),
        at.empty() ? shared::Locations() : shared::make_locations(std::move(at)), ctx.feature_name);
  }
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const TypePtr type = own_type(ctx, arguments[i]);
    in_order.push_back(type->get_family());
    in_order_lists.push_back(_signature_list_family(*type));
    shown.emplace_back(positions[i], in_order_lists.back());
  }
  const std::vector<FunctionSignature> signatures = registry::get_function_signatures(callee);
  std::optional<Signature> signature;
  if (arguments.size() == positions.size()) {
    signature = match_signature(callee, in_order_lists, signatures);
    if (!signature)
      signature = match_signature(callee, in_order, signatures);
  }
  if (!signature)
    fail(ctx, "FUNCTION-SIGNATURE-UNKNOWN_2",
         format_type_error_message(callee, ctx.feature_name, shown, nullptr, &ctx.local_features));
  if (TypePtr written = declared_result_type(callee, *signature))
    return ctx.r(std::move(written));
  std::string_view family = *signature;
  return ctx.r(datamodel::type_family_to_type(family.substr(family.rfind('.') + 1)));
}

} // namespace

Answer _infer_potential_macro_or_udf(const InferenceContext& ctx) {
  if (ctx.function != "POTENTIAL-MACRO-OR-UDF")
    return std::nullopt;
  const LazyLabel l = lazy_label(ctx);
  LocalFeatures& lf = ctx.local_features;
  std::optional<FeatureName> written = param(ctx, "function")->get_value_identifier();
  if (!written)
    throw shared::ApplicationException("MACRO-OR-UDF-CALLEE-NOT-IDENTIFIER",
                                       "The callee of " + ctx.feature_name + " names no feature");
  // An alias of a UDF or a MACRO is called as what it names; messages name the callee as written.
  const std::optional<FeatureName> callee = resolve_callee(*written, lf);
  const std::optional<std::string> callee_function = registry::get_feature_function(*callee, lf);
  if (callee_function == "UDF")
    return infer_udf_call(ctx, *callee);
  // Anything else is read as a macro; one without macro inputs (a plain feature) is no callee.
  if (callee_function != "MACRO" && !registry::get_feature(*callee, lf)->param("inputs"))
    fail(ctx, "FUNCTION-NOT-CALLABLE",
         "Only UDF or MACRO features are callable; '" + *written + "' is neither.");

  std::vector<ExprPtr> inputs = inner(ctx, registry::get_feature_param(*callee, "inputs", lf));
  auto expected = static_cast<std::int64_t>(inputs.size());
  std::int64_t actual = 0;
  for (auto feature = registry::get_feature(ctx.feature_name, lf);
       const auto& [param_name, expr] : feature->params)
    if (param_name.starts_with("position_"))
      ++actual;
  std::string macro_name = "'" + *written + "'";
  if (expected != actual) {
    const MacroArityTexts texts = macro_arity_mismatch_texts(macro_name, expected, l.str(), actual);
    fail(ctx, "MACRO-ARITY-MISMATCH", texts.message, std::nullopt,
         Value::dict({{Value("hint"), Value(texts.hint)}}));
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::string input = inputs[i]->get_value_str();
    TypePtr declared = registry::get_feature_type(input, lf);
    TypePtr given = own_type(ctx, param(ctx, "position_" + std::to_string(i)));
    // A row field is named in any letter case (a declared type holds its names upper-cased, a
    // RECURSE result its own lower-cased): names differing only so name the same field.
    if (!datamodel::types_equal(declared, given) &&
        !(declared && given &&
          value::str_upper(declared->serialize(shared::LanguageEnum::QUELM)) ==
              value::str_upper(given->serialize(shared::LanguageEnum::QUELM))))
      fail(ctx, "MACRO-INPUT-TYPE-MISMATCH",
           "The argument for macro " + macro_name + " that corresponds to macro input '" + input +
               "' must match that input's declared type when defining " + l + "; expected " +
               text(declared) + "; got " + text(given) + ".");
  }
  std::optional<FeatureName> result =
      registry::get_feature_param(*callee, "base", lf)->get_value_identifier();
  if (!result)
    throw shared::ApplicationException("MACRO-BASE-NOT-IDENTIFIER",
                                       "The base of macro " + *callee + " names no feature");
  return ctx.r(registry::get_feature_type(*result, lf));
}

} // namespace tarnvale::translator
