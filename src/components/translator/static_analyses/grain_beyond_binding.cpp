/*
 * Reports parsed features whose direct grain mixes entities that the non-nested bindings cover
 * with entities they do not. The run first collects the features behind RELATED predicates across
 * the graph, then the bound entities, and finally tests each parsed name against both sets.
 * Without local features, parsed names or non-nested bindings it returns no issues.
 */
#include "components/translator/static_analyses/grain_beyond_binding.h"

#include <algorithm>
#include <set>

#include "components/registry/features.h"
#include "components/translator/dependencies.h"
#include "components/translator/sources.h"
#include "components/translator/static_analyses/_helpers.h"
#include "components/translator/static_analyses/related_join_condition.h"

namespace tarnvale::translator::static_analyses {
namespace {

bool _is_nested_binding(const std::string& name, const FeatureNode& node,
                        datamodel::LocalFeatures& lf) {
  if (!node.roles.contains(FeatureRole::BINDING))
    return false;
  // Only a boolean true counts as nested; a flag of another type leaves the binding subject to the
  // grain test.
  const value::Value flag = _bind_nested_flag(name, lf);
  return flag.is_bool() && flag.as_bool();
}

} // namespace

std::vector<ValidationIssue> GrainBeyondBindingCheck::run(const QueryDag& graph,
                                                          const CheckContext& context) const {
  std::vector<ValidationIssue> issues;
  datamodel::LocalFeatures* lf = context.local_features;
  if (!lf || context.parsed_feature_names.empty())
    return issues;
  std::set<std::string> on_predicate_features;
  for (const auto& [fname, node] : graph.nodes()) {
    if (node.function != "RELATED")
      continue;
    const auto feature = lf->get(fname);
    // A RELATED whose "on" is absent, empty or not a feature reference exempts nothing, not even
    // its "add" feature.
    if (!feature || !feature->params.contains("on"))
      continue;
    const auto on_param = registry::get_feature_param(fname, "on", *lf);
    if (!on_param || on_param->is_empty() || !on_param->is_identifier())
      continue;
    // The predicate relates the outer rows to the inner ones, and the aggregate folds the inner
    // rows each outer row matches: both combine the two grains by design.
    std::vector<std::string> roots = {*on_param->get_value_identifier()};
    if (const auto add = feature->params.get("add"); add && add->is_identifier())
      roots.push_back(*add->get_value_identifier());
    for (const auto& root : roots) {
      on_predicate_features.insert(root);
      // The whole upstream closure is exempt, not just the root, because intermediate features of
      // a predicate can mix the same grains. The loop's initializer keeps the result alive while
      // its names are moved out.
      for (auto upstream = get_upstream_dependencies({root}, *lf, nullptr, false);
           auto& name : upstream)
        on_predicate_features.insert(std::move(name));
    }
  }
  // The ordered set makes the entity list in the message deterministic.
  const std::set<std::string> non_nested_entities = _non_nested_binding_entities(graph, *lf);
  if (non_nested_entities.empty())
    return issues;
  std::string binding_label;
  for (const auto& entity : non_nested_entities)
    binding_label += (binding_label.empty() ? "" : ", ") + entity;
  for (const auto& name : sorted_feature_names(context.parsed_feature_names)) {
    const FeatureNode* node = graph.nodes().find(name);
    // A nested binding holds the rows of its own entities; it combines no values.
    if (!node || node->direct_grain.empty() || _SKIP_FUNCTIONS.contains(node->function) ||
        on_predicate_features.contains(name) || _is_nested_binding(name, *node, *lf))
      continue;
    const std::set<std::string> grain(node->direct_grain.begin(), node->direct_grain.end());
    bool excess = false, shared = false;
    // The conditional picks which flag to set. With bindings on {customer}, grain {customer,
    // order} sets both flags and is reported, {customer} sets only shared, and {order} sets only
    // excess. A feature wholly outside the bound entities is therefore not reported here.
    for (const auto& entity : grain)
      (non_nested_entities.contains(entity) ? shared : excess) = true;
    if (!excess || !shared)
      continue;
    std::string grain_label;
    for (const auto& entity : grain)
      grain_label += (grain_label.empty() ? "" : ", ") + entity;
    issues.push_back(ValidationIssue{
        .feature_name = name,
        .code = std::string(id),
        .message = "Features at multiple entity grains require explicit aggregation; " +
                   feature_label(name, lf) + " is at grain " + grain_label +
                   " but the query outputs at " + binding_label +
                   " grain only. Use RELATED to aggregate child-entity features before combining "
                   "with parent-grain features.",
        .severity = "error"});
  }
  return issues;
}

} // namespace tarnvale::translator::static_analyses
