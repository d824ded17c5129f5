/*
 * Reports an error when a RELATED body depends on another RELATED that is aggregated to the same
 * parent grain. The check first maps graph names back to the parsed features that own them, then
 * takes the anchor grain of each mapped node. It gathers what that node depends on from two
 * sources, its catalog features in the graph and the feature's own add expression, and compares
 * the anchor grain of each RELATED found there with the outer one. An unknown grain is an empty
 * set and ends the comparison, so the check stays silent where it can't tell. Graph edges and
 * local feature definitions are both consulted, so the two must describe the same features.
 */
#include "components/translator/static_analyses/related_body_parent_grain.h"

#include "components/registry/features.h"
#include "components/translator/dependencies.h"
#include "components/translator/static_analyses/_helpers.h"

namespace tarnvale::translator::static_analyses {

namespace {

// A name with no local feature, or a feature with no function, counts as not RELATED.
bool is_local_related(std::string_view name, datamodel::LocalFeatures& lf) {
  const auto feature = lf.get(name);
  return feature && feature->function.value_or("") == "RELATED";
}

const EdgeSelector& with_literal_edges() {
  static const EdgeSelector all = EdgeSelector::all();
  return all;
}

} // namespace

// Keys are names to look up in the graph, values are the parsed features to name in messages. A
// RELATED feature maps to itself, and each RELATED_EXND_ dependency maps to the feature that pulls
// it in. If two parsed features share such a dependency, the one visited later overwrites the
// earlier.
std::map<std::string, std::string>
ParentGrainBackrefCheck::_map_cross_entity_to_user(const QueryDag& graph,
                                                   const std::set<std::string>& parsed_names,
                                                   datamodel::LocalFeatures& lf) {
  std::map<std::string, std::string> mapping;
  for (const auto& fname : sorted_feature_names(parsed_names)) {
    if (is_local_related(fname, lf))
      mapping[fname] = fname;
    const FeatureNode* node = graph.nodes().find(fname);
    if (!node)
      continue;
    for (const auto& [dep, kind] : node->all_dependencies)
      if (dep.starts_with("RELATED_EXND_"))
        mapping[dep] = fname;
  }
  return mapping;
}

// A RELATED node carries its own grain; for other nodes the first direct ROW_CONSTRUCTOR
// dependency supplies it. The result is a set, so the order of the entities plays no part when two
// grains are compared. Empty means that no anchor was found, and run() then skips the pair.
std::set<std::string> ParentGrainBackrefCheck::_parent_anchor_grain(const QueryDag& graph,
                                                                    std::string_view name) {
  const FeatureNode* node = graph.nodes().find(name);
  if (!node)
    return {};
  if (node->function == "RELATED")
    return {node->grain.begin(), node->grain.end()};
  for (const auto& dep : node->direct_dependencies)
    if (const FeatureNode* d = graph.nodes().find(dep); d && d->function == "ROW_CONSTRUCTOR")
      return {d->grain.begin(), d->grain.end()};
  return {};
}

std::set<std::string>
ParentGrainBackrefCheck::_collect_feature_roots_from_expr(const datamodel::ExprPtr& expr,
                                                          datamodel::LocalFeatures& lf) {
  std::set<std::string> roots;
  // Expressions nest: an explicit stack of the ones still to walk.
  std::vector<datamodel::ExprPtr> pending = {expr};
  while (!pending.empty()) {
    datamodel::ExprPtr e = std::move(pending.back());
    pending.pop_back();
    if (!e)
      continue;
    if (e->is_identifier()) {
      roots.insert(*e->get_value_identifier());
      continue;
    }
    if (e->is_literal()) {
      // A literal whose feature lookup throws adds no root, and the walk goes on with the
      // remaining expressions.
      try {
        if (const auto* literal = dynamic_cast<const datamodel::LiteralExpr*>(e.get()))
          if (const auto feature = literal->get_value_feature())
            roots.insert(feature->name);
      } catch (const std::exception&) {
      }
      continue;
    }
    try {
      // Children are pushed in reverse so that they are popped left to right. That order decides
      // which names are already gathered if a later expansion throws.
      const auto inner = e->get_inner_exprs(&lf);
      for (auto it = inner->rbegin(); it != inner->rend(); ++it)
        pending.push_back(*it);
    } catch (const std::exception&) {
      // The names gathered so far are the answer.
      return roots;
    }
  }
  return roots;
}

// Returns the roots of the add expression plus everything upstream of them. A root that the graph
// doesn't know is still kept by name, but only known nodes are expanded. A missing add expression
// gives an empty set.
std::set<std::string>
ParentGrainBackrefCheck::_related_body_upstream(std::string_view outer, const QueryDag& graph,
                                                datamodel::LocalFeatures& lf) {
  if (!is_local_related(outer, lf))
    return {};
  const auto add_expr = registry::get_feature_param(outer, "add", lf);
  std::set<std::string> roots;
  if (add_expr && add_expr->is_identifier())
    roots.insert(*add_expr->get_value_identifier());
  else
    roots = _collect_feature_roots_from_expr(add_expr, lf);
  std::set<std::string> upstream;
  for (const auto& root : roots) {
    upstream.insert(root);
    if (graph.nodes().contains(root))
      upstream.merge(graph.upstream_of(root, with_literal_edges()));
  }
  return upstream;
}

bool ParentGrainBackrefCheck::_is_compiler_related_artifact(std::string_view name) {
  return name.starts_with("RELATED_BATCH") || name.starts_with("RELATED_BATCH_ROW_") ||
         name.starts_with("RELATED_ROW_");
}

// Holds only when add is a bare feature name with a GROUP BY among its dependencies; a composite
// add expression gives false.
bool ParentGrainBackrefCheck::_is_related_aggregate(std::string_view feature_name,
                                                    datamodel::LocalFeatures& lf) {
  if (!is_local_related(feature_name, lf))
    return false;
  const auto add_expr = registry::get_feature_param(feature_name, "add", lf);
  if (!add_expr || !add_expr->is_identifier())
    return false;
  return find_group_by_in_dependencies(*add_expr->get_value_identifier(), lf) != nullptr;
}

// True when the outer add is exactly the upstream RELATED, a pair that run() exempts. With add = X
// the pair is skipped, while with add = X + 1 X is still upstream but not exempt.
bool ParentGrainBackrefCheck::_is_reverse_related_lookup(std::string_view outer_user_name,
                                                         std::string_view upstream_name,
                                                         datamodel::LocalFeatures& lf) {
  if (!is_local_related(outer_user_name, lf))
    return false;
  const auto add_expr = registry::get_feature_param(outer_user_name, "add", lf);
  if (!add_expr || !add_expr->is_identifier() || *add_expr->get_value_identifier() != upstream_name)
    return false;
  return is_local_related(upstream_name, lf);
}

std::vector<ValidationIssue> ParentGrainBackrefCheck::run(const QueryDag& graph,
                                                          const CheckContext& context) const {
  std::vector<ValidationIssue> issues;
  datamodel::LocalFeatures* lf = context.local_features;
  if (!lf || context.parsed_feature_names.empty())
    return issues;
  const auto cross_entity_to_user =
      _map_cross_entity_to_user(graph, context.parsed_feature_names, *lf);
  // Keyed by user-facing names, because a feature and its RELATED_EXND_ dependency can both be
  // keys of the map and would otherwise report the same pair twice.
  std::set<std::pair<std::string, std::string>> already_warned;
  for (const auto& [cross_entity_name, outer_user_name] : cross_entity_to_user) {
    const FeatureNode* node = graph.nodes().find(cross_entity_name);
    if (!node)
      continue;
    const auto outer_base_grain = _parent_anchor_grain(graph, cross_entity_name);
    if (outer_base_grain.empty())
      continue;
    std::set<std::string> catalog_upstream;
    if (node->catalog_features)
      for (const auto& catalog_feature : *node->catalog_features) {
        if (!graph.nodes().contains(catalog_feature))
          continue;
        catalog_upstream.insert(catalog_feature);
        catalog_upstream.merge(graph.upstream_of(catalog_feature, with_literal_edges()));
      }
    catalog_upstream.merge(_related_body_upstream(outer_user_name, graph, *lf));
    for (const auto& upstream_name : catalog_upstream) {
      // The upstream set can contain the node under test, which must not be compared with itself.
      if (upstream_name == cross_entity_name || _is_compiler_related_artifact(upstream_name))
        continue;
      const bool is_sibling_related =
          upstream_name.starts_with("RELATED_EXND_") || _is_related_aggregate(upstream_name, *lf);
      if (!is_sibling_related)
        continue;
      if (_is_reverse_related_lookup(outer_user_name, upstream_name, *lf))
        continue;
      const auto inner_base_grain = _parent_anchor_grain(graph, upstream_name);
      // Only equal entity sets conflict: outer {A} with inner {A} is reported, outer {A} with
      // inner {A, B} is not.
      if (inner_base_grain.empty() || inner_base_grain != outer_base_grain)
        continue;
      const auto mapped = cross_entity_to_user.find(upstream_name);
      // An upstream name that no parsed feature owns is shown under its own name.
      const std::string inner_user_name =
          mapped == cross_entity_to_user.end() ? upstream_name : mapped->second;
      if (!already_warned.emplace(outer_user_name, inner_user_name).second)
        continue;
      std::string grain_label;
      for (const auto& entity : outer_base_grain)
        grain_label += (grain_label.empty() ? "" : ", ") + entity;
      issues.push_back(ValidationIssue{
          .feature_name = outer_user_name,
          .code = std::string(id),
          .message = "RELATED aggregate body must not reference a sibling RELATED at the same "
                     "parent grain; " +
                     feature_label(outer_user_name, lf) + " aggregates to entity " + grain_label +
                     " but its expression depends on " + feature_label(inner_user_name, lf) +
                     ", which is itself aggregated to the same entity. This causes a redundant "
                     "scan (double CROSS JOIN). Use only child-grain features inside RELATED "
                     "aggregates; consider FILTER (WHERE ...) or ARG_MIN/ARG_MAX.",
          .severity = "error"});
    }
  }
  return issues;
}

} // namespace tarnvale::translator::static_analyses
