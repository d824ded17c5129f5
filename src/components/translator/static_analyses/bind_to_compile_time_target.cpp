#include "components/translator/static_analyses/bind_to_compile_time_target.h"

#include "components/registry/features.h"
#include "components/translator/eval_strategy.h"
#include "components/translator/feature_captions.h"
#include "components/translator/format/doc.h"
#include "components/translator/format/jterm_format.h"
#include "components/translator/rewrites/rewrite_features_tables.h"
#include "components/translator/static_analyses/_helpers.h"
#include "shared/jinja.h"
#include "value/unicode.h"

namespace tarnvale::translator::static_analyses {

using value::Value;

namespace {

const shared::TemplateCompiled& derived_bind_target_message() {
  static const shared::TemplateCompiled compiled(
      "EXTERNAL_COLUMNS() and INLINE_COLUMNS() BIND TO only accept INPUT(), literal constants, "
      "or metaprogramming constants (@eval_as_literal, @eval_as_text, CONST); got derived {{ "
      "'expression' if offending_count == 1 else 'expressions' }} {{ offending_labels | "
      "join(', ') }} in a BIND TO clause. Bind to an INPUT feature or a constant instead when "
      "defining {{ defining_feature_label }}.");
  return compiled;
}

const shared::TemplateCompiled& plain_value_bind_to_message() {
  static const shared::TemplateCompiled compiled(
      "In {{ source_label }}(), BIND TO for '{{ bound_column }}' must be a compile-time "
      "constant, an INPUT(), or CONST + @eval_as_literal(...) when defining {{ "
      "defining_feature_label }}. A plain constant feature reference is not enough.");
  return compiled;
}

} // namespace

const NameSet& _ALLOWED_BIND_TARGET_FUNCTIONS() {
  static const NameSet allowed = [] {
    NameSet out;
    for (const auto& f : _LITERAL_ONLY_BIND_TO_FUNCTIONS)
      if (f != "VALUE")
        out.insert(f);
    out.insert("CONST");
    out.insert("EVAL_CONST");
    return out;
  }();
  return allowed;
}

std::string _source_function_label(std::string_view source_name,
                                   datamodel::LocalFeatures& local_features) {
  const auto source_type = registry::get_feature_param(source_name, "source_type", local_features);
  if (source_type && source_type->is_literal()) {
    const std::string text = source_type->get_value_str();
    if (text == "CSV" || text == "TSV" || text == "JSON")
      return "INLINE_COLUMNS";
  }
  return "EXTERNAL_COLUMNS";
}

bool _is_allowed_bind_target(const datamodel::ExprPtr& bind_target_expr,
                             datamodel::LocalFeatures& local_features) {
  if (bind_target_expr->is_literal())
    return true;
  if (!bind_target_expr->is_identifier())
    return false;
  const std::string name = *bind_target_expr->get_value_identifier();
  const auto function = registry::get_feature_function(name, local_features);
  if (function && _ALLOWED_BIND_TARGET_FUNCTIONS().contains(*function))
    return true;
  // An EVAL_CONST is folded into a VALUE before the checks run; it stays the compile-time
  // constant it was written as.
  if (local_features.is_folded_constant(name))
    return true;
  return is_unnamed_feature_name(name) && feature_is_foldable_closed(name, local_features);
}

std::string _bind_target_label(const datamodel::ExprPtr& bind_target_expr,
                               datamodel::LocalFeatures& local_features) {
  try {
    const Value formatter = format::jterm_format_factory(
        local_features, format::JtermFactoryOptions{.format_nested_queries = false});
    const format::DocPtr doc =
        format::call_jterm_fn(formatter, bind_target_expr, format::JtermCall{.top_level = true});
    return value::str_strip(format::pretty_print(doc, 200));
  } catch (const std::exception&) {
    return bind_target_expr->str();
  }
}

std::vector<ValidationIssue> BindToCompileTimeTargetCheck::run(const QueryDag& graph,
                                                               const CheckContext& context) const {
  std::vector<ValidationIssue> issues;
  datamodel::LocalFeatures* lf = context.local_features;
  if (!lf || context.parsed_feature_names.empty())
    return issues;
  for (const auto& source_name : sorted_feature_names(context.parsed_feature_names)) {
    const FeatureNode* node = graph.nodes().find(source_name);
    if (!node || !SOURCE_FUNCTIONS.contains(node->function))
      continue;
    const auto bound_features = registry::get_feature_param(source_name, "bound_features", *lf);
    if (!bound_features || bound_features->is_empty())
      continue;
    const auto bound_columns_param = registry::get_feature_param(source_name, "bound_columns", *lf);
    std::vector<std::string> bound_columns;
    if (bound_columns_param && !bound_columns_param->is_empty())
      for (auto entries = bound_columns_param->get_inner_exprs(lf); const auto& e : *entries)
        bound_columns.push_back(e ? e->get_value_str() : std::string());
    std::vector<std::string> offending_dependencies, derived_labels, plain_value_columns;
    const auto targets = bound_features->get_inner_exprs(lf);
    for (std::size_t index = 0; index < targets->size(); ++index) {
      const auto& target = (*targets)[index];
      if (!target || target->is_empty() || _is_allowed_bind_target(target, *lf))
        continue;
      const std::string bound_column =
          index < bound_columns.size() ? bound_columns[index] : std::string("?");
      if (target->is_identifier()) {
        const std::string name = *target->get_value_identifier();
        const auto function = registry::get_feature_function(name, *lf);
        if (function && *function == "VALUE" && !is_unnamed_feature_name(name))
          plain_value_columns.push_back(bound_column);
        else
          offending_dependencies.push_back(name);
      } else {
        derived_labels.push_back(_bind_target_label(target, *lf));
      }
    }
    const std::string defining_feature_label = feature_label(source_name, lf);
    const std::string source_label = _source_function_label(source_name, *lf);
    for (const auto& bound_column : plain_value_columns)
      issues.push_back(
          ValidationIssue{.feature_name = source_name,
                          .code = std::string(_EVAL_STRATEGY_NOT_COMPILE_TIME),
                          .message = plain_value_bind_to_message().render(
                              {{"source_label", Value(source_label)},
                               {"bound_column", Value(bound_column)},
                               {"defining_feature_label", Value(defining_feature_label)}}),
                          .severity = "error"});
    std::string message;
    if (!offending_dependencies.empty()) {
      message =
          _format_external_bindings_non_literal_message(source_name, offending_dependencies, *lf)
              .first;
    } else if (!derived_labels.empty()) {
      Value::List labels;
      for (const auto& label : derived_labels)
        labels.emplace_back(label);
      message = derived_bind_target_message().render(
          {{"offending_count", Value(static_cast<std::int64_t>(labels.size()))},
           {"offending_labels", Value::list(std::move(labels))},
           {"defining_feature_label", Value(defining_feature_label)}});
    } else {
      continue;
    }
    issues.push_back(ValidationIssue{.feature_name = source_name,
                                     .code = std::string(id),
                                     .message = std::move(message),
                                     .severity = "error"});
  }
  return issues;
}

} // namespace tarnvale::translator::static_analyses
