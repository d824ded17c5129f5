#include "components/translator/query_sql/transform_c.h"

#include <memory>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/cte_layout.h"
#include "components/translator/feature_captions.h"
#include "components/translator/inference.h"
#include "components/translator/query.h"
#include "components/translator/query_sql/stage_frame.h"
#include "components/translator/query_sql/transform_u.h"
#include "components/translator/utils.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"

namespace tarnvale::translator {

using datamodel::LocalFeatures;
using datamodel::RowField;
using datamodel::TypePtr;
using shared::ApplicationException;
using shared::LanguageEnum;
using value::Value;
namespace f = stage_frame;

namespace {

// The name INPUT() takes for a field type: a scalar's name, else the type written in Quelm.
std::string input_type_text(const TypePtr& type) {
  if (type && type->is_scalar()) {
    const Value name = type->get_field("name");
    if (name.is_str() && !name.as_str().empty())
      return name.as_str();
  }
  return type ? type->serialize(LanguageEnum::QUELM) : "UNKNOWN";
}

std::string joined(const std::vector<std::string>& items, const char* sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? sep : "") + items[i];
  return out;
}

// What the compilation of one TRANSFORM_C inner query knows beyond its attributes: how many of its
// selected items the user wrote. The rest (ORDER BY terms, the element's position and whether it
// is a NULL element) are selected for the packing to read, and neither packed nor typed.
struct PackedOutputs {
  std::string reference;
  std::optional<std::size_t> count = {};
  std::string null_element_flag = {}; // empty when the inner query aggregates
  std::string ordinal;                // the element's position in the array
  std::string group_order = {}; // an aggregating query's first positions of its groups, or empty
};
const shared::ContextVar<std::shared_ptr<PackedOutputs>> cv_transform_c_packed_outputs{
    "cv_transform_c_packed_outputs", nullptr};

std::shared_ptr<PackedOutputs> packed_outputs(const std::optional<std::string>& reference) {
  auto packed = cv_transform_c_packed_outputs.get();
  if (packed && reference && packed->reference == *reference && packed->count)
    return packed;
  return nullptr;
}

std::vector<RowField> row_fields_of(const TypePtr& array_type) {
  std::vector<RowField> out;
  for (auto fields = array_type->get_array_inner_type()->get_row_inner_type();
       const RowField& field : fields)
    out.push_back(field);
  return out;
}

TypePtr array_of_outputs(const Value& details, const std::string& feature_name,
                         std::optional<std::size_t> count) {
  const Value* outputs = details.is_dict() ? details.as_dict().find("query_outputs") : nullptr;
  if (!outputs)
    throw value::KeyError("query_outputs");
  datamodel::RowFields fields;
  for (const Value& pair : outputs->items()) {
    if (count && fields.size() == *count)
      break;
    const auto items = pair.items();
    if (items.size() != 2)
      throw ApplicationException("TRANSFORM-C-OUTPUT-NOT-PAIR",
                                 "An inner output of " + feature_name + " is no (name, type) pair");
    fields.emplace_back(items[0].str(), datamodel::deserialize_type(items[1].str()));
  }
  return std::make_shared<datamodel::ArrayType>(std::make_shared<datamodel::RowType>(fields));
}

// The inner query's SQL has already skipped its OFFSET rows and kept its LIMIT: the packing takes
// its rows from the first, in the inner order, and then in the order of the array (a window inside
// the inner query reorders the rows it returns), groups by their first element's position. An inner
// query that does not aggregate gives a NULL element of the array back as NULL, not as a row of
// NULL fields. An inner query of no row (an empty or NULL array, an OFFSET past the end) packs the
// empty array, as the other methods do.
constexpr const char* kPacking = R"T(SELECT
    COALESCE(ARRAY_SLICE(
        ARRAY_AGG(
            {% if null_element_flag %}CASE WHEN {{ wi_clean(null_element_flag) }} THEN NULL ELSE {% endif %}STRUCT_PACK({% for feature in query_attributes.select.get_inner_exprs(local_features=local_features)[:packed_count] %}{{ wi_clean(feature.get_value()|lower) }} := {{ jterm(feature) }}{{ ', ' if not loop.last }}{% endfor %}){% if null_element_flag %} END{% endif %}
            {% set tie_break = ordinal if null_element_flag else group_order %}
            {% if query_attributes.order_by.is_not_empty() or tie_break %}ORDER BY {% for ob, obac, obnull in zip(query_attributes.order_by.get_inner_exprs(local_features=local_features), query_attributes.order_by_asc_desc.get_inner_exprs(local_features=local_features), query_attributes.order_by_nulls.get_inner_exprs(local_features=local_features)) %}{{ jterm(ob) }}{{ ' ' + jterm(obac) if ne(obac) else '' }}{{ ' NULLS ' + jterm(obnull) if ne(obnull) else '' }}{{ ', ' if not loop.last or tie_break }}{% endfor %}{% if tie_break %}{{ wi_clean(tie_break) }}{% endif %}{% endif %}
        ),
        {{ '0' if language == LanguageEnum.BIGQUERY else '1' }},
        {% if query_attributes.limit.is_not_empty() %}{{ jterm(query_attributes.limit) }}{% else %}999999999{% endif %}
    ), {{ '[]' if language == LanguageEnum.DUCKDB else 'ARRAY[]' }}) AS {{ wi(final_feature_name) }}
FROM {{ transformation_ph }})T";

bool aggregates_in(LocalFeatures& inner) {
  for (const auto& [name, feature] : inner.iter_all())
    if (registry::is_aggregate_like_function(
            registry::get_feature_function(name, inner).value_or("")))
      return true;
  return false;
}

constexpr const char* kFinal = R"T(WITH TRANSFORMATION AS (
                {{ inner_sql }}
            )
            {{ packing_body }})T";

} // namespace

std::string compute_transform_c_quelm_mapping_part_in_with(const std::string& feature_name,
                                                           LanguageEnum language,
                                                           LocalFeatures& lf) {
  const datamodel::ExprPtr from = registry::get_feature_param(feature_name, "from", lf);
  const TypePtr type = registry::get_feature_param_type(feature_name, "from", lf);
  if (!type || !type->is_array_of_rows())
    throw ApplicationException("TRANSFORM-NOT-ARRAY-OF-ROWS",
                               "The array of " + feature_name + " is no array of rows");
  const std::optional<std::string> source = from->get_value_identifier();
  if (!source)
    throw ApplicationException("TRANSFORM-FROM-NOT-IDENTIFIER",
                               "The array of " + feature_name + " names no feature");
  // The fields are written as names in the SQL of the binding and in its Quelm text: each
  // through its writer, whatever the field is called.
  std::vector<std::string> names, quelm_names, declarations;
  const std::vector<RowField> fields = row_fields_of(type);
  for (const RowField& field : fields) {
    names.push_back(sql_identifier(field.name, language));
    quelm_names.push_back(quelm_field_name_text(field.name));
    declarations.push_back(quelm_names.back() + " := INPUT(" + input_type_text(field.field_type) +
                           "),\n");
  }
  // Each row also tells whether its element is NULL and where it stands in the array, so that the
  // packing gives a NULL element back as NULL and keeps the array's order.
  const std::string flag = _null_element_flag(fields);
  const std::string ordinal = _ordinal_name(fields);
  const std::string flag_sql = sql_identifier(flag, language);
  const std::string ordinal_sql = sql_identifier(ordinal, language);
  quelm_names.insert(quelm_names.end(), {flag, ordinal});
  declarations.push_back(flag + " := INPUT(BOOLEAN),\n");
  declarations.push_back(ordinal + " := INPUT(BIGINT),\n");
  const std::string array = sql_identifier(*source, language);
  std::string unnesting;
  switch (language) {
  case LanguageEnum::DUCKDB:
  case LanguageEnum::DATAFUSION: {
    // The unnested rows are named by a table alias: an optimiser that qualifies every column
    // reads the fields from it, and the outer array stays an outer (correlated) reference.
    std::vector<std::string> columns;
    for (const auto& n : names)
      columns.push_back("_u.st." + n);
    columns.push_back("_u.st IS NULL AS " + flag_sql);
    columns.push_back("_u.xord AS " + ordinal_sql);
    unnesting = "SELECT " + joined(columns, ", ") + " FROM UNNEST(" + array +
                ") WITH ORDINALITY AS _u(st, xord)";
    break;
  }
  case LanguageEnum::TRINO: {
    // Trino unnests a row into its fields: whether the element is NULL is read from the array at
    // the element's position.
    std::vector<std::string> columns;
    for (const auto& n : names)
      columns.push_back("u." + n);
    columns.push_back("element_at(" + array + ", u." + ordinal_sql + ") IS NULL AS " + flag_sql);
    columns.push_back("u." + ordinal_sql);
    names.push_back(ordinal_sql);
    unnesting = "SELECT " + joined(columns, ", ") + " FROM UNNEST(" + array +
                ") WITH ORDINALITY AS u(" + joined(names, ", ") + ")";
    break;
  }
  case LanguageEnum::BIGQUERY:
    names.push_back("st IS NULL AS " + flag_sql);
    names.push_back("xord AS " + ordinal_sql);
    unnesting = "SELECT AS STRUCT " + joined(names, ", ") + " FROM UNNEST(" + array +
                ") AS st WITH OFFSET AS xord";
    break;
  default:
    throw ApplicationException("TRANSFORM-C-LANGUAGE",
                               "TRANSFORM_C has no unnesting SQL for " +
                                   std::string(shared::member_name(language)));
  }
  std::string mapping = "\nWITH\n";
  for (const auto& d : declarations)
    mapping += d;
  mapping +=
      "\n(" + joined(quelm_names, ", ") + ") := BIND_SQL(\n    \n" + unnesting + "\n        \n)";
  const std::string raw =
      registry::get_feature_param(feature_name, "raw_query", lf)->get_value().str();
  if (raw.starts_with("WITH "))
    return mapping + ", \n" + raw.substr(5);
  return mapping + "\n" + raw;
}

TypePtr query_transform_c_return_output_type(const std::string& feature_name, LocalFeatures& lf) {
  if (!lf.get_language())
    throw ApplicationException("LANGUAGE-NOT-SET", "Language is not set in local_features");
  const LanguageEnum language = *lf.get_language();
  const std::string query =
      compute_transform_c_quelm_mapping_part_in_with(feature_name, language, lf);
  const TypePtr type = registry::get_feature_param_type(feature_name, "from", lf);
  const std::vector<RowField> fields = row_fields_of(type);
  const std::string flag = _null_element_flag(fields);
  auto packed = std::make_shared<PackedOutputs>(
      PackedOutputs{.reference = feature_name, .ordinal = _ordinal_name(fields)});
  auto aggregates = std::make_shared<bool>(false);
  auto group_order = std::make_shared<GroupOrder>();
  // The IMPORT list's features are laid under the inner query, as for the UNNEST form.
  const datamodel::FeatureMap imported = transform_imported_features(feature_name, lf);
  const auto imported_lf = imported.empty() ? nullptr : std::make_shared<LocalFeatures>(imported);
  const auto with_imports = [imported_lf](const datamodel::LocalFeaturesPtr& inner) {
    return imported_lf ? Value(*imported_lf | *inner) : Value(inner);
  };
  // An imported MACRO of an aggregate aggregates the inner query where it is called.
  const auto imported_macro_aggregates = [imported_lf](LocalFeatures& inner) {
    if (!imported_lf)
      return false;
    const datamodel::LocalFeaturesPtr merged = *imported_lf | inner;
    for (const auto& name : imported_macro_features(*imported_lf, inner, *merged))
      if (registry::is_aggregate_like_function(
              registry::get_feature_function(name, *merged).value_or("")))
        return true;
    return false;
  };
  // Whether the inner query aggregates: then its rows are groups, with no element to stand for,
  // ordered by the position of their first element (the outputs name the presented aggregate).
  Value local_hook = Value::function("local_features_parsing", [=](const value::CallArgs& args) {
    auto inner = args.args.empty() ? nullptr : args.args[0].object_as<LocalFeatures>();
    if (!inner)
      throw value::TypeError("local_features_parsing takes LocalFeatures");
    *aggregates = aggregates_in(*inner) || imported_macro_aggregates(*inner);
    if (!imported_lf) {
      if (*aggregates && !group_order->outputs.empty())
        _define_group_first_position(*inner, packed->ordinal, 0, *group_order);
      return Value(inner);
    }
    // The presented aggregate may be an imported MACRO's, read through the imports.
    const datamodel::LocalFeaturesPtr merged = *imported_lf | *inner;
    if (*aggregates && !group_order->outputs.empty())
      _define_group_first_position(*merged, packed->ordinal, 0, *group_order);
    return Value(merged);
  });
  // The hook that orders the groups needs the outputs before the inner query is compiled: an
  // aggregating one is typed first on its own.
  {
    auto typed_aggregates = std::make_shared<bool>(false);
    Value typing_hook = Value::function("local_features_parsing", [=](const value::CallArgs& args) {
      auto inner = args.args.empty() ? nullptr : args.args[0].object_as<LocalFeatures>();
      if (!inner)
        throw value::TypeError("local_features_parsing takes LocalFeatures");
      *typed_aggregates = aggregates_in(*inner) || imported_macro_aggregates(*inner);
      return with_imports(inner);
    });
    const Value typed = run_transform_nested_request(
        {.query = query,
         .language = language,
         .emitter = lf.get_emitter(),
         .debug = "off",
         .reference = "inference_for_" + reference_piece(feature_name),
         .options = {"transform_c", "inference_only"},
         .transform_funcs = Value::dict({{"local_features_parsing", typing_hook}})},
        feature_name, lf);
    if (*typed_aggregates)
      for (const RowField& field :
           row_fields_of(array_of_outputs(typed, feature_name, std::nullopt)))
        group_order->outputs.push_back(field.name);
  }
  Value attributes_hook = Value::function("query_attributes", [=](const value::CallArgs& args) {
    auto qa = args.args.empty() ? nullptr : args.args[0].object_as<datamodel::QueryAttributes>();
    auto inner = shared::get_local_features_base();
    if (!qa || !inner)
      throw value::TypeError("query_attributes takes QueryAttributes");
    packed->count = qa->select->get_inner_exprs(inner.get())->size();
    packed->null_element_flag = *aggregates ? "" : flag;
    _transform_funcs_query_attributes(*qa, *inner, {}, {}, *aggregates, flag, packed->ordinal);
    if (*aggregates) {
      _select_group_first_position(*qa, *inner, *group_order);
      packed->group_order = group_order->position;
      // The inner SQL keeps its LIMIT and OFFSET rows itself: its order breaks its ties alike, or
      // the groups it keeps would change between runs.
      if (!group_order->position.empty() &&
          (qa->limit->is_not_empty() || qa->offset->is_not_empty())) {
        std::vector<datamodel::ExprPtr> terms;
        if (qa->order_by->is_not_empty())
          for (auto written = qa->order_by->get_inner_exprs(inner.get());
               const datamodel::ExprPtr& e : *written)
            terms.push_back(e);
        terms.push_back(datamodel::Expression::Identifier(group_order->position));
        qa->order_by = std::make_shared<datamodel::ArrayExpr>(
            std::move(terms), datamodel::array_type(datamodel::scalar_type("FEATURE")));
      }
    }
    return Value(qa);
  });
  auto scope = shared::scoped_set(cv_transform_c_packed_outputs, packed);
  const Value details = run_transform_nested_request(
      {.query = query,
       .language = language,
       .emitter = lf.get_emitter(),
       .debug = "off",
       .reference = feature_name,
       .options = {"transform_c"},
       .transform_funcs = Value::dict(
           {{"local_features_parsing", local_hook}, {"query_attributes", attributes_hook}})},
      feature_name, lf);
  return array_of_outputs(details, feature_name, packed->count);
}

std::string _transform_c_packing_body(const Value& jinja_params,
                                      const std::optional<std::string>& final_feature_name,
                                      const std::string& transformation_ph) {
  static const shared::TemplateCompiled packing(f::strip(kPacking));
  const auto packed = packed_outputs(final_feature_name);
  return f::render(
      packing, jinja_params,
      {{"final_feature_name", final_feature_name ? Value(*final_feature_name) : Value()},
       {"transformation_ph", Value(transformation_ph)},
       {"packed_count", packed ? Value(static_cast<std::int64_t>(*packed->count)) : Value()},
       {"null_element_flag", Value(packed ? packed->null_element_flag : "")},
       {"ordinal", Value(packed ? packed->ordinal : "")},
       {"group_order", Value(packed ? packed->group_order : "")}});
}

std::string query_final_wrapper_transform_c(const Value& jinja_params,
                                            const std::optional<std::string>& final_query,
                                            const std::optional<std::string>& reference,
                                            bool debug_mode) {
  const Value layout_value = f::entry_or(jinja_params, "cte_layout");
  auto layout = layout_value.object_as<CteLayout>();
  if (f::flag_entry(jinja_params, "is_root_cte_layout") && layout) {
    const std::string inner_sql = final_query ? *final_query : layout->assemble_flat(debug_mode);
    const std::string prefix = f::text_entry(jinja_params, "cte_prefix");
    const std::int64_t last_layer = f::int_entry(jinja_params, "last_layer");
    const std::string path = f::query_path(jinja_params);
    // What was registered so far lives on inside the inner SQL.
    for (const Value& name : layout->insertion_order().items())
      if (auto node = layout->node(name.str()))
        node->absorbed = true;
    const std::string transformation =
        layout->placeholder(prefix, last_layer + 2, "transformation");
    layout->register_cte({.placeholder = transformation,
                          .body = inner_sql,
                          .depends_on = {},
                          .cte_type = shared::CteTypeEnum::GENERIC,
                          .feature_name = reference,
                          .query_path = path});
    const std::string packing = _transform_c_packing_body(jinja_params, reference, transformation);
    layout->register_cte(
        {.placeholder = layout->placeholder(prefix, last_layer + 3, "transform_c_final"),
         .body = packing,
         .depends_on = {transformation},
         .cte_type = shared::CteTypeEnum::FINAL,
         .feature_name = reference,
         .query_path = path});
    return layout->assemble_flat(debug_mode);
  }
  static const shared::TemplateCompiled final_template(f::strip(kFinal));
  const std::string inner_sql = final_query.value_or("");
  return final_template.render({{"inner_sql", Value(inner_sql)},
                                {"packing_body", Value(_transform_c_packing_body(
                                                     jinja_params, reference, "TRANSFORMATION"))}});
}

TypePtr query_transform_a_return_output_type(const std::string& feature_name, LocalFeatures& lf) {
  // The array form has no inner query text to compile; refusing it by name is what the user can
  // act on, where compiling a placeholder text would fail inside the nested request.
  const std::string dialect =
      lf.get_language() ? std::string(shared::member_name(*lf.get_language())) : "None";
  auto at = datamodel::feature_name_to_location(feature_name, lf);
  throw shared::UserException("TRANSFORM-NOT-IMPLEMENTED",
                              "TRANSFORM_A() is not implemented for SQL dialect " + dialect +
                                  " when defining " + feature_label(feature_name, &lf) + ".",
                              at.empty() ? nullptr : shared::make_locations(std::move(at)));
}

void install_transform_c_stage() {
  QueryStages stages;
  stages.query_final_wrapper_transform_c = [](const Value& jinja_params,
                                              const std::optional<std::string>& final_query,
                                              const std::string& reference, bool debug_mode) {
    return query_final_wrapper_transform_c(
        jinja_params, final_query,
        reference.empty() ? std::nullopt : std::optional<std::string>(reference), debug_mode);
  };
  install_query_stages(std::move(stages));
  InferenceStageHooks hooks = inference_stage_hooks();
  hooks.query_transform_c_return_output_type = [](std::string_view name, LocalFeatures& lf) {
    return query_transform_c_return_output_type(std::string(name), lf);
  };
  hooks.query_transform_a_return_output_type = [](std::string_view name, LocalFeatures& lf) {
    return query_transform_a_return_output_type(std::string(name), lf);
  };
  set_inference_stage_hooks(std::move(hooks));
}

} // namespace tarnvale::translator
