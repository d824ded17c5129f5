#include "components/translator/static_analyses/source_self_referencing_entity.h"

#include <algorithm>

#include <fmt/format.h>

#include "components/registry/features.h"
#include "components/translator/static_analyses/_helpers.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "value/unicode.h"

namespace tarnvale::translator::static_analyses {

using datamodel::TypePtr;
using value::Value;

namespace {

const shared::TemplateCompiled& message_template() {
  static const shared::TemplateCompiled compiled(
      "Source mappings must not declare a second column on {% if bind_entities|length == 1 %}the "
      "bound key entity{% else %}an entity that is also part of the bound key{% endif %}; {{ "
      "source_label }} binds {% if bind_entities|length == 1 %}key column '{{ bind_col }}' to "
      "entity {{ bind_entities[0] }}{% else %}compound key '{{ bind_col }}' covering entities {{ "
      "bind_entities|join(', ') }}{% endif %} and also declares column(s) [{{ offender_list }}] "
      "on {% if bind_entities|length == 1 %}the same entity {{ bind_entities[0] }}{% else %}{{ "
      "'entity' if offender_entities|length == 1 else 'entities' }} {{ "
      "offender_entities|join(', ') }}, one of the same entities{% endif %}. Model the "
      "referenced role as a distinct entity{% if bind_entities|length == 1 %} (e.g. a MANAGERS "
      "entity){% endif %}, or carry it as a plain key and resolve in array space; see "
      "help('self_join') when defining {{ source_label }}.");
  return compiled;
}

Value text_list(const std::vector<std::string>& items) {
  Value::List out;
  out.reserve(items.size());
  for (const auto& item : items)
    out.emplace_back(item);
  return Value::list(std::move(out));
}

} // namespace

ColumnMap
SourceSelfReferencingEntityCheck::_columns_from_source_params(std::string_view source_name,
                                                              datamodel::LocalFeatures& lf) {
  const auto function = registry::get_feature_function(source_name, lf);
  if (!function || (*function != "EXTERNAL_COLUMNS" && *function != "INLINE_COLUMNS"))
    return {};
  const auto names_param = registry::get_feature_param(source_name, "source_columns", lf);
  const auto aliases_param = registry::get_feature_param(source_name, "aliases", lf);
  const auto types_param = registry::get_feature_param(source_name, "types", lf);
  if (!names_param || names_param->is_empty() || !types_param || types_param->is_empty())
    return {};
  const auto names = names_param->get_inner_exprs(&lf);
  const auto aliases =
      aliases_param ? aliases_param->get_inner_exprs(&lf) : datamodel::make_expr_list();
  const auto types = types_param->get_inner_exprs(&lf);
  ColumnMap columns;
  for (std::size_t i = 0; i < types->size(); ++i) {
    if (i >= names->size() || !(*names)[i])
      throw shared::ApplicationException(
          "SOURCE-COLUMN-NAME-MISSING",
          fmt::format("Source {} declares a type at position {} without a column name", source_name,
                      i));
    std::string name = (*names)[i]->get_value_str();
    if (i < aliases->size()) {
      const auto& alias = (*aliases)[i];
      if (alias && alias->is_not_empty() && !alias->is_empty())
        if (std::string text = alias->get_value_str(); !text.empty())
          name = std::move(text);
    }
    const auto& type_entry = (*types)[i];
    columns.set(name, type_entry ? type_entry->get_value_type() : nullptr);
  }
  return columns;
}

ColumnMap SourceSelfReferencingEntityCheck::_columns_from_row_type(const TypePtr& feature_type) {
  ColumnMap columns;
  if (!feature_type || !feature_type->is_row())
    return columns;
  for (const auto& field : feature_type->get_row_inner_type())
    columns.set(field.name, field.field_type);
  return columns;
}

ColumnMap SourceSelfReferencingEntityCheck::_source_columns(std::string_view source_name,
                                                            const FeatureNode& node,
                                                            datamodel::LocalFeatures& lf) const {
  ColumnMap columns = _columns_from_source_params(source_name, lf);
  if (!columns.empty())
    return columns;
  return _columns_from_row_type(node.feature_type);
}

TypePtr SourceSelfReferencingEntityCheck::_column_type(const ColumnMap& columns,
                                                       std::string_view column_name) {
  if (const TypePtr* exact = columns.find(column_name))
    return *exact;
  const std::string wanted = value::str_lower(column_name);
  for (const auto& [name, type] : columns)
    if (value::str_lower(name) == wanted)
      return type;
  return nullptr;
}

std::optional<std::string> SourceSelfReferencingEntityCheck::_scalar_entity(const TypePtr& type_) {
  if (!type_ || !type_->is_scalar())
    return std::nullopt;
  return type_->entity;
}

std::vector<std::string>
SourceSelfReferencingEntityCheck::_key_entities_from_type(const TypePtr& type_) {
  std::vector<std::string> entities;
  if (!type_)
    return entities;
  if (type_->is_scalar()) {
    if (type_->entity && !type_->entity->empty())
      entities.push_back(*type_->entity);
    return entities;
  }
  if (!type_->is_row())
    return entities;
  for (const auto& field : type_->get_row_inner_type()) {
    const TypePtr& ft = field.field_type;
    if (ft && ft->is_scalar() && ft->entity &&
        std::find(entities.begin(), entities.end(), *ft->entity) == entities.end())
      entities.push_back(*ft->entity);
  }
  return entities;
}

std::pair<std::vector<std::string>, std::optional<std::string>>
SourceSelfReferencingEntityCheck::_bind_key_entities(std::string_view source_name,
                                                     const ColumnMap& columns,
                                                     datamodel::LocalFeatures& lf) {
  const auto bound = registry::get_feature_param(source_name, "bound_columns", lf);
  if (!bound || bound->is_empty())
    return {{}, std::nullopt};
  for (auto entries = bound->get_inner_exprs(&lf); const auto& entry : *entries) {
    if (!entry || entry->is_empty())
      continue;
    std::string column = entry->get_value_str();
    auto entities = _key_entities_from_type(_column_type(columns, column));
    if (!entities.empty())
      return {std::move(entities), std::move(column)};
  }
  return {{}, std::nullopt};
}

std::vector<ValidationIssue>
SourceSelfReferencingEntityCheck::run(const QueryDag& graph, const CheckContext& context) const {
  std::vector<ValidationIssue> issues;
  datamodel::LocalFeatures* lf = context.local_features;
  if (!lf || context.parsed_feature_names.empty())
    return issues;
  for (const auto& source_name : sorted_feature_names(context.parsed_feature_names)) {
    const FeatureNode* node = graph.nodes().find(source_name);
    if (!node || !SOURCE_FUNCTIONS.contains(node->function))
      continue;
    const ColumnMap columns = _source_columns(source_name, *node, *lf);
    if (columns.empty())
      continue;
    const auto [bind_entities, bind_col] = _bind_key_entities(source_name, columns, *lf);
    if (bind_entities.empty() || !bind_col)
      continue;
    const std::string bind_col_lower = value::str_lower(*bind_col);
    std::vector<std::string> offenders;
    for (const auto& [name, type] : columns) {
      if (value::str_lower(name) == bind_col_lower)
        continue;
      const auto entity = _scalar_entity(type);
      if (entity &&
          std::find(bind_entities.begin(), bind_entities.end(), *entity) != bind_entities.end())
        offenders.push_back(name);
    }
    if (offenders.empty())
      continue;
    std::vector<std::string> offender_entities;
    for (const auto& name : offenders)
      if (const auto* type = columns.find(name))
        if (auto entity = _scalar_entity(*type))
          offender_entities.push_back(std::move(*entity));
    std::sort(offender_entities.begin(), offender_entities.end());
    offender_entities.erase(std::unique(offender_entities.begin(), offender_entities.end()),
                            offender_entities.end());
    std::sort(offenders.begin(), offenders.end());
    std::string offender_list;
    for (std::size_t i = 0; i < offenders.size(); ++i)
      offender_list += (i ? ", " : "") + offenders[i];
    const std::string source_label = feature_label(source_name, lf);
    issues.push_back(ValidationIssue{
        .feature_name = source_name,
        .code = std::string(id),
        .message = message_template().render({{"source_label", Value(source_label)},
                                              {"bind_col", Value(*bind_col)},
                                              {"bind_entities", text_list(bind_entities)},
                                              {"offender_list", Value(offender_list)},
                                              {"offender_entities", text_list(offender_entities)}}),
        .severity = "error"});
  }
  return issues;
}

} // namespace tarnvale::translator::static_analyses
