#include "components/translator/query_sql/standard.h"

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
    "{{ '\t' }}{{ jterm(node, layer, False) }}{% if layer_for_feature_min[node.get_value()]==layer %} AS {{ wi(node.get_value()) }}{% endif %}{{ ', \n"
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

} // namespace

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
                 {"is_node_displayed", is_node_displayed_helper()}});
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
