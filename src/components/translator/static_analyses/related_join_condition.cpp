#include "components/translator/static_analyses/related_join_condition.h"

#include <algorithm>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies.h"
#include "components/translator/sources.h"
#include "components/translator/static_analyses/_helpers.h"

namespace tarnvale::translator::static_analyses {

namespace {

// The family of an entity annotation: the text before its last ".".
std::string family_of(const std::string& entity) {
  const auto dot = entity.rfind('.');
  return dot == std::string::npos ? entity : entity.substr(0, dot);
}

bool families_match(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  return !a || !b || family_of(*a) == family_of(*b);
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? ", " : "") + items[i];
  return out;
}

// The entities that the fields of a row type name, nested rows included: a row input with a
// field of an entity (a user's id in a user's row) holds one row of that entity. The elements of
// an array field are rows of their own and key nothing here.
void add_row_field_entities(const datamodel::TypePtr& type, std::set<std::string>& out) {
  const auto* row = dynamic_cast<const datamodel::RowType*>(type.get());
  if (!row)
    return;
  for (const auto& field : row->fields) {
    if (!field.field_type)
      continue;
    if (field.field_type->is_scalar() && field.field_type->entity &&
        !field.field_type->entity->empty())
      out.insert(*field.field_type->entity);
    add_row_field_entities(field.field_type, out);
  }
}

bool is_row_input(const FeatureNode& node) {
  return (node.function == "INPUT" || node.function == "INPUT_TRANSFORM_L") &&
         dynamic_cast<const datamodel::RowType*>(node.feature_type.get());
}

// The entities of the row inputs whose values `root` reads, as its direct grain reads them: an
// aggregate on the way is keyed by its GROUP BY keys alone, and a RELATED result by its own rows.
std::set<std::string> read_row_input_entities(const QueryDag& graph, const std::string& root,
                                              datamodel::LocalFeatures& lf) {
  std::set<std::string> out;
  std::set<std::string> seen;
  for (std::vector<std::string> stack = {root}; !stack.empty();) {
    const std::string name = std::move(stack.back());
    stack.pop_back();
    const FeatureNode* node = graph.nodes().find(name);
    if (!node || !seen.insert(name).second)
      continue;
    if (is_row_input(*node)) {
      add_row_field_entities(node->feature_type, out);
      continue;
    }
    if (node->function == "RELATED")
      continue;
    if (registry::is_aggregate_function(node->function) &&
        !registry::is_window_function(node->function)) {
      const auto feature = lf.contains(name) ? lf.get(name) : nullptr;
      if (const auto group_by = feature ? feature->params.get("group_by") : nullptr)
        for (auto& key : datamodel::expr_to_feature_names(group_by))
          stack.push_back(std::move(key));
      continue;
    }
    for (const auto& d : node->direct_dependencies)
      stack.push_back(d);
  }
  return out;
}

} // namespace

std::set<std::string> _non_nested_binding_entities(const QueryDag& graph,
                                                   datamodel::LocalFeatures& lf,
                                                   bool with_row_fields) {
  std::set<std::string> entities;
  for (const auto& [fname, node] : graph.nodes()) {
    if (!node.roles.contains(FeatureRole::BINDING))
      continue;
    if (const value::Value flag = _bind_nested_flag(fname, lf); flag.is_bool() && flag.as_bool())
      continue;
    const auto features_param = registry::get_feature_param(fname, "features", lf);
    if (!features_param || features_param->is_empty())
      continue;
    for (auto bound = features_param->get_inner_exprs(&lf); const auto& bound_expr : *bound) {
      if (!bound_expr)
        continue;
      const std::string target = bound_expr->is_identifier() ? *bound_expr->get_value_identifier()
                                                             : bound_expr->get_value().str();
      if (const FeatureNode* target_node = graph.nodes().find(target)) {
        entities.insert(target_node->direct_grain.begin(), target_node->direct_grain.end());
        if (with_row_fields && is_row_input(*target_node))
          add_row_field_entities(target_node->feature_type, entities);
      }
    }
  }
  return entities;
}

std::vector<std::string> related_on_unloaded_reads(const QueryDag& graph,
                                                   datamodel::LocalFeatures& lf) {
  std::vector<std::string> out;
  std::set<std::string> listed;
  for (const auto& [fname, node] : graph.nodes()) {
    if (node.function != "RELATED")
      continue;
    const auto feature = lf.contains(fname) ? lf.get(fname) : nullptr;
    if (!feature || !feature->params.contains("on"))
      continue;
    const auto on_param = registry::get_feature_param(fname, "on", lf);
    if (!on_param || on_param->is_empty() || !on_param->is_identifier())
      continue;
    const std::string on_root = *on_param->get_value_identifier();
    // The graph holds no edge to a stored feature: the definitions name it as a feature literal.
    std::vector<std::string> reads = get_upstream_dependencies({on_root}, lf, nullptr,
                                                               /*follow_feature_literals=*/true);
    reads.push_back(on_root);
    for (const auto& name : reads)
      if (!graph.nodes().find(name) && listed.insert(name).second)
        out.push_back(name);
  }
  return out;
}

std::vector<ValidationIssue> RelatedJoinConditionCheck::run(const QueryDag& request_graph,
                                                            const CheckContext& context) const {
  std::vector<ValidationIssue> issues;
  datamodel::LocalFeatures* lf = context.local_features;
  if (!lf)
    return issues;
  // The request's own RELATED features are checked; their predicates' grains, and the anchor,
  // are read where the stored features they reach are nodes too.
  const bool stored_reads = context.registry_graph && context.registry_local_features;
  const QueryDag& graph = stored_reads ? *context.registry_graph : request_graph;
  datamodel::LocalFeatures& grain_lf = stored_reads ? *context.registry_local_features : *lf;
  // A row input bound at the top level anchors the entities its fields name, as the predicate
  // that reads it relates them.
  const std::set<std::string> non_nested_entities =
      _non_nested_binding_entities(graph, grain_lf, /*with_row_fields=*/true);
  auto operand_entity = [&](const std::string& cmp_name,
                            std::string_view param_name) -> std::optional<std::string> {
    const auto expr = registry::get_feature_param(cmp_name, param_name, *lf);
    if (!expr || expr->is_empty())
      return std::nullopt;
    if (!expr->is_identifier()) {
      const datamodel::TypePtr operand_type = expr->get_type(lf);
      return operand_type ? operand_type->get_entity() : std::nullopt;
    }
    const std::string operand = *expr->get_value_identifier();
    datamodel::TypePtr operand_type = registry::get_feature_type(operand, *lf);
    // The base catalogue is not inferred yet: an operand whose type is still unknown (an INPUT)
    // has in the graph the type it declares.
    if (!operand_type || operand_type->is_unknown())
      if (const FeatureNode* node = graph.nodes().find(operand); node && node->feature_type)
        operand_type = node->feature_type;
    if (!operand_type)
      return std::nullopt;
    return operand_type->get_entity();
  };
  for (const auto& [fname, node] : request_graph.nodes()) {
    if (node.function != "RELATED")
      continue;
    const auto feature = lf->get(fname);
    if (!feature || !feature->params.contains("on"))
      continue;
    const auto on_param = registry::get_feature_param(fname, "on", *lf);
    if (!on_param || on_param->is_empty() || !on_param->is_identifier())
      continue;
    const std::string on_root = *on_param->get_value_identifier();
    const FeatureNode* on_node = graph.nodes().find(on_root);
    if (!on_node)
      continue;
    const std::string defining_label = feature_label(fname, lf);
    std::set<std::string> grain_set = read_row_input_entities(graph, on_root, grain_lf);
    grain_set.insert(on_node->direct_grain.begin(), on_node->direct_grain.end());
    const std::vector<std::string> grains(grain_set.begin(), grain_set.end());
    if (grains.size() != 2) {
      issues.push_back(ValidationIssue{
          .feature_name = fname,
          .code = std::string(codes::RELATED_ON_GRAIN_COUNT),
          .message = "RELATED ON must relate exactly two entity grains (one outer anchor and one "
                     "aggregated inner); got " +
                     std::to_string(grains.size()) + " (" +
                     (grains.empty() ? std::string("none") : joined(grains)) + ") when defining " +
                     defining_label + ".",
          .severity = "error"});
      continue;
    }
    if (!non_nested_entities.empty()) {
      std::size_t outer = 0;
      for (const auto& g : grains)
        outer += non_nested_entities.contains(g) ? 1 : 0;
      if (outer != 1) {
        const std::vector<std::string> anchor(non_nested_entities.begin(),
                                              non_nested_entities.end());
        issues.push_back(ValidationIssue{
            .feature_name = fname,
            .code = std::string(codes::RELATED_ON_ANCHOR),
            .message = "RELATED ON requires exactly one outer anchor grain (the query's "
                       "non-nested binding) and one aggregated inner grain; the predicate spans " +
                       joined(grains) + " but the query anchor is " + joined(anchor) +
                       " when defining " + defining_label + ".",
            .severity = "error"});
        continue;
      }
    }
    std::vector<std::string> candidates = {on_root};
    for (auto upstream = get_upstream_dependencies({on_root}, *lf, nullptr, false);
         auto& name : upstream)
      candidates.push_back(std::move(name));
    for (const auto& cmp_name : candidates) {
      if (!lf->contains(cmp_name))
        continue;
      const auto function = registry::get_feature_function(cmp_name, *lf);
      if (!function || !_EQUALITY_FUNCTIONS.contains(*function))
        continue;
      const auto left_entity = operand_entity(cmp_name, "expr1");
      const auto right_entity = operand_entity(cmp_name, "expr2");
      if (left_entity && right_entity && !families_match(left_entity, right_entity)) {
        issues.push_back(ValidationIssue{
            .feature_name = fname,
            .code = std::string(codes::RELATED_ON_ENTITY_MISMATCH),
            .message = "RELATED ON equality requires both keys to share an entity family; got '" +
                       family_of(*left_entity) + "' and '" + family_of(*right_entity) +
                       "' when defining " + defining_label + ".",
            .severity = "error"});
        break;
      }
    }
  }
  return issues;
}

} // namespace tarnvale::translator::static_analyses
