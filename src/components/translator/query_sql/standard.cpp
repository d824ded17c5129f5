#include "components/translator/query_sql/standard.h"

#include <set>

#include "components/translator/query_sql/stage_frame.h"
#include "shared/jinja.h"

namespace tarnvale::translator {

using value::Value;
namespace f = stage_frame;

// clang-format off
const std::string_view shared_macros =
    "{%- macro where(where_for_this_layer) -%}\n"
    "{% if ne(where_for_this_layer) %}WHERE {% for where in where_for_this_layer.get_inner_exprs(local_features=local_features) %}\n"
    "    {{ '    ' if layer!=last_layer }}{{ 'AND ' if not loop.first }}{{ jterm(where, force_display_recursively=True) }}{% endfor %}{% endif -%}\n"
    "{%- endmacro -%}";

// The lists each node is checked against are read once per stage, not once per node.
const std::string_view STANDARD_TEMPLATE =
    "{% set where_values = where_for_this_layer.get_inner_values(local_features=local_features) %}"
    "{% set selected_values = query_attributes.select.get_inner_values(local_features=local_features) %}"
    "{% set next_layer_reports = query_plan[layer+1].fields_or_features_to_report if layer+1 < query_plan|length else [] %}"
    "SELECT\n"
    "{% for node in nodes.get_inner_exprs(local_features=local_features) -%}\n"
    "{% if is_node_displayed(node.get_value(), where_values, selected_values, next_layer_reports) %}\n"
    "{% set cast_to = literal_column_cast(node.get_value()) if layer_for_feature_min[node.get_value()]==layer else none %}"
    "{{ '\t' }}{% if cast_to %}CAST({{ jterm(node, layer, False) }} AS {{ cast_to }}){% else %}{{ jterm(node, layer, False) }}{% endif %}{% if layer_for_feature_min[node.get_value()]==layer %} AS {{ wi(node.get_value()) }}{% endif %}{{ ', \n"
    "' if not loop.last -}}\n"
    "{% endif %}\n"
    "{% endfor %}\n"
    "{% if layer > 0 %}FROM {{ ph(cte_prefix, layer - 1) }}{% endif %}\n"
    "{{ where(where_for_this_layer) }}";

// Used as written: the leading line break goes to the macro's closing whitespace control, the
// four trailing blanks stay.
const std::string_view STANDARD_ARRAY_TEMPLATE =
    "\n"
    "SELECT\n"
    "    {% for feature_non_affected in features_non_affected %}{{ wi(feature_non_affected) }}, {% endfor %}\n"
    "    FILTER(TRANSFORM(\n"
    "        {{ wi(intermediary_array) }},\n"
    "        x -> CAST(ROW(\n"
    "            {% for node in nodes.get_inner_exprs(local_features=local_features) -%}\n"
    "            {{ jterm(node, layer, check_explicit_node=False, identifier_wrapper=iwi) }}{{ ', ' if not loop.last -}}\n"
    "            {% endfor %}\n"
    "        ) AS ROW(\n"
    "            {% for node in nodes.get_inner_exprs(local_features=local_features) -%}\n"
    "            {{ node.get_value() }} {{ gt(node.get_value()) }}{{ ', ' if not loop.last -}}\n"
    "            {% endfor %}\n"
    "        ))\n"
    "    ), x -> {% if ne(where_for_this_layer) %}{% for where in where_for_this_layer.get_inner_exprs(local_features=local_features) %}x.{{ wi(where.get_value()) }}{{ 'AND ' if not loop.last }}{% endfor %}{% else %}TRUE{% endif %}) as {{ wi(intermediary_array) }}\n"
    "FROM {% if layer>0 %}{{ ph(cte_prefix, layer - 1) }}{% else %}source_transform{% endif %}\n"
    "    ";
// clang-format on

namespace {

bool holds(const Value& list, const Value& item) {
  if (list.is_none())
    return false;
  for (const Value& v : list.iterate())
    if (v.equals(item))
      return true;
  return false;
}

const Value& is_node_displayed_helper() {
  static const Value v = Value::function("_is_node_displayed", [](const value::CallArgs& c) {
    if (c.args.size() != 4)
      throw value::TypeError("_is_node_displayed() takes 4 positional arguments but " +
                             std::to_string(c.args.size()) + " were given");
    return Value(_is_node_displayed(c.args[0], c.args[1], c.args[2], c.args[3]));
  });
  return v;
}

const shared::TemplateCompiled& standard_compiled() {
  static const shared::TemplateCompiled t(std::string(shared_macros) + f::strip(STANDARD_TEMPLATE));
  return t;
}

const shared::TemplateCompiled& standard_array_compiled() {
  static const shared::TemplateCompiled t(std::string(shared_macros) +
                                          std::string(STANDARD_ARRAY_TEMPLATE));
  return t;
}

Value names_value(const std::vector<std::string>& names) {
  Value::List items;
  for (const auto& n : names)
    items.emplace_back(n);
  return Value::list(std::move(items));
}

// "x." before the column reference the renderer writes.
const Value& element_field_wrapper() {
  static const Value v = Value::function("iwi", [](const value::CallArgs& c) {
    return Value("x." + (c.args.empty() ? std::string() : c.args[0].str()));
  });
  return v;
}

// The dialect type a feature's column is cast to, or none (integer_literal_column_type).
Value literal_column_cast_helper(const datamodel::LocalFeaturesPtr& local_features,
                                 const Value& language) {
  return Value::function(
      "literal_column_cast", [local_features, language](const value::CallArgs& c) -> Value {
        if (c.args.size() != 1 || !local_features)
          return Value();
        const datamodel::TypePtr type =
            integer_literal_column_type(c.args[0].str(), *local_features);
        if (!type)
          return Value();
        return Value(type->serialize(shared::from_dynamic<shared::LanguageEnum>(language)));
      });
}

} // namespace

datamodel::TypePtr integer_literal_column_type(const std::string& name,
                                               const datamodel::LocalFeatures& local_features) {
  const datamodel::FeaturePtr feature = local_features.get(name);
  if (!feature || !feature->feature_type || !feature->feature_type->is_xxxint())
    return nullptr;
  // An alias writes what it names: follow aliases to the definition (a cycle ends the walk).
  datamodel::FeaturePtr definition = feature;
  std::set<std::string> seen = {name};
  while (definition && definition->function == "ALIAS") {
    const datamodel::ExprPtr named = definition->param("feature");
    if (!named || !named->is_identifier() || !seen.insert(named->get_value_str()).second)
      return nullptr;
    definition = local_features.get(named->get_value_str());
  }
  if (!definition || definition->function != "VALUE")
    return nullptr;
  const datamodel::ExprPtr value = definition->param("value");
  if (!value || !value->is_literal())
    return nullptr;
  const auto* literal = dynamic_cast<const datamodel::LiteralExpr*>(value.get());
  if (!literal || !std::holds_alternative<Value>(literal->value) ||
      !std::get<Value>(literal->value).is_int())
    return nullptr;
  return feature->feature_type;
}

bool _is_node_displayed(const Value& node_value, const Value& where_values,
                        const Value& select_values, const Value& next_layer_to_report_values) {
  return !holds(where_values, node_value) || holds(select_values, node_value) ||
         holds(next_layer_to_report_values, node_value);
}

datamodel::ExprPtr where_for_layer(const Value& jinja_params) {
  const Value by_layer = f::entry(jinja_params, "where_by_layer");
  const Value layer = f::entry(jinja_params, "layer");
  if (by_layer.is_dict())
    if (const Value* found = by_layer.as_dict().find(layer); found && !found->is_none())
      return datamodel::expr_from_value(*found);
  return datamodel::Expression::Empty();
}

std::string query_standard(const Value& jinja_params,
                           const datamodel::LocalFeaturesPtr& local_features) {
  const Value layout = f::entry(jinja_params, "cte_layout");
  const std::string prefix = f::text_entry(jinja_params, "cte_prefix");
  const std::int64_t layer = f::int_entry(jinja_params, "layer");
  const std::string body =
      f::render(standard_compiled(), jinja_params,
                {{"local_features", Value(local_features)},
                 {"where_for_this_layer", datamodel::expr_to_value(where_for_layer(jinja_params))},
                 {"is_node_displayed", is_node_displayed_helper()},
                 {"literal_column_cast",
                  literal_column_cast_helper(local_features, f::entry(jinja_params, "language"))}});
  return f::finish_layer_stage(jinja_params, body, f::previous_layer(layout, prefix, layer),
                               shared::CteTypeEnum::STANDARD);
}

std::string
query_standard_array(const Value& jinja_params, const datamodel::LocalFeaturesPtr& local_features,
                     const std::optional<std::vector<std::string>>& features_non_affected,
                     const std::optional<std::vector<std::string>>&) {
  const Value carried = names_value(features_non_affected.value_or(std::vector<std::string>{}));
  const Value layout = f::entry(jinja_params, "cte_layout");
  const std::string prefix = f::text_entry(jinja_params, "cte_prefix");
  const std::int64_t layer = f::int_entry(jinja_params, "layer");
  const std::string body =
      f::render(standard_array_compiled(), jinja_params,
                {{"local_features", Value(local_features)},
                 {"where_for_this_layer", datamodel::expr_to_value(where_for_layer(jinja_params))},
                 {"features_non_affected", carried},
                 {"intermediary_array", Value("intermediary_array")},
                 {"iwi", element_field_wrapper()}});
  return f::finish_layer_stage(jinja_params, body, f::previous_layer(layout, prefix, layer),
                               shared::CteTypeEnum::STANDARD_ARRAY);
}

} // namespace tarnvale::translator
