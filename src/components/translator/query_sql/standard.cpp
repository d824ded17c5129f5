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
    "{% set rendered = jterm(node, layer, False) %}"
    "{% set cast_to = literal_column_cast(node.get_value(), rendered) if layer_for_feature_min[node.get_value()]==layer else none %}"
    "{{ '\t' }}{% if cast_to %}CAST({{ rendered }} AS {{ cast_to }}){% else %}{{ rendered }}{% endif %}{% if layer_for_feature_min[node.get_value()]==layer %} AS {{ wi(node.get_value()) }}{% endif %}{{ ', \n"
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

// Whether `sql` is one cast of the whole expression to `type_sql`: CAST(... AS type_sql).
bool is_cast_to(std::string_view sql, std::string_view type_sql) {
  const std::string tail = " AS " + std::string(type_sql) + ")";
  if (!sql.starts_with("CAST(") || !sql.ends_with(tail))
    return false;
  // The parenthesis the CAST opens must be the one that closes the text. Quoted text is skipped:
  // a parenthesis inside a string or a quoted name does not count.
  int depth = 0;
  char quote = 0;
  for (std::size_t i = 4; i < sql.size(); ++i) {
    const char ch = sql[i];
    if (quote) {
      if (ch == quote)
        quote = 0;
      continue;
    }
    if (ch == '\'' || ch == '"' || ch == '`')
      quote = ch;
    else if (ch == '(')
      ++depth;
    else if (ch == ')' && --depth == 0)
      return i + 1 == sql.size();
  }
  return false;
}

// The dialect type a feature's column is cast to, or none (integer_literal_column_type).
Value literal_column_cast_helper(const datamodel::LocalFeaturesPtr& local_features,
                                 const Value& language) {
  return Value::function(
      "literal_column_cast",
      [local_features, language, types = std::make_shared<std::optional<IntegerColumnTypes>>()](
          const value::CallArgs& c) -> Value {
        if (c.args.empty() || !local_features)
          return Value();
        const auto dialect = shared::from_dynamic<shared::LanguageEnum>(language);
        if (!*types)
          types->emplace(*local_features, dialect);
        const datamodel::TypePtr type = (**types)(c.args[0].str());
        if (!type)
          return Value();
        const std::string type_sql = type->serialize(dialect);
        // The rendered expression, when given: one that casts to the type already is left alone.
        if (c.args.size() > 1 && is_cast_to(c.args[1].str(), type_sql))
          return Value();
        return Value(type_sql);
      });
}

bool is_integer_type(const datamodel::TypePtr& type) {
  return type &&
         (type->is_xxxint() || (type->is_array() && is_integer_type(type->get_array_inner_type())));
}

} // namespace

// Whether an integer feature is computed from integer literals: its own, or those of the integer
// features it names, which the emitters write inline where they share its layer.
bool IntegerColumnTypes::from_literals(const std::string& name) {
  if (const auto known = memo_.find(name); known != memo_.end())
    return known->second;
  memo_[name] = false; // a cycle ends the walk
  const datamodel::FeaturePtr feature = local_features_.get(name);
  bool found = false;
  if (feature && is_integer_type(feature->feature_type)) {
    if (integer_literal_column_type(name, local_features_))
      found = true;
    else if (feature->function && *feature->function != "VALUE")
      for (const auto& [param, expr] : feature->params)
        if ((found = holds_literal(expr)))
          break;
  }
  memo_[name] = found;
  return found;
}

bool IntegerColumnTypes::holds_literal(const datamodel::ExprPtr& expr) {
  if (!expr)
    return false;
  if (expr->is_identifier())
    return from_literals(expr->get_value_str());
  const auto* literal = dynamic_cast<const datamodel::LiteralExpr*>(expr.get());
  if (literal && std::holds_alternative<Value>(literal->value))
    return std::get<Value>(literal->value).is_int() && is_integer_type(expr->get_type());
  if (literal ? !literal->holds_list()
              : !dynamic_cast<const datamodel::ArrayExpr*>(expr.get()) &&
                    !dynamic_cast<const datamodel::RowExpr*>(expr.get()))
    return false;
  for (auto inner = expr->get_inner_exprs(&local_features_); const datamodel::ExprPtr& e : *inner)
    if (holds_literal(e))
      return true;
  return false;
}

datamodel::TypePtr IntegerColumnTypes::operator()(const std::string& name) {
  if (datamodel::TypePtr literal = integer_literal_column_type(name, local_features_))
    return literal;
  if (language_ != shared::LanguageEnum::DUCKDB && language_ != shared::LanguageEnum::TRINO)
    return nullptr;
  const datamodel::FeaturePtr feature = local_features_.get(name);
  if (!feature || !feature->function || *feature->function == "ALIAS" || !from_literals(name))
    return nullptr;
  return feature->feature_type;
}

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
