// Detects cross-entity aggregates whose body references a sibling at the same parent grain.
// Covers RELATED_EXTEND (rewritten to RELATED_EXND_*) and native RELATED aggregates: an outer
// aggregate that reads a value already aggregated to the same parent entity scans twice (a
// double CROSS JOIN).
#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/translator/query_validations.h"
#include "components/translator/static_analyses/_codes.h"

namespace tarnvale::translator::static_analyses {

class ParentGrainBackrefCheck {
public:
  static constexpr std::string_view id = codes::RELATED_BODY_PARENT_GRAIN;
  static constexpr std::string_view stage = "base";

  std::vector<ValidationIssue> run(const QueryDag& graph, const CheckContext& context) const;

  // Cross-entity name -> user feature: each parsed native RELATED to itself, each
  // "RELATED_EXND_" dependency of a parsed feature's node to that feature (the last visited).
  static std::map<std::string, std::string>
  _map_cross_entity_to_user(const QueryDag& graph, const std::set<std::string>& parsed_names,
                            datamodel::LocalFeatures& local_features);
  // A RELATED node's grain, else the grain of its first ROW_CONSTRUCTOR direct dependency.
  static std::set<std::string> _parent_anchor_grain(const QueryDag& graph,
                                                    std::string_view cross_entity_name);
  // Upstream features referenced inside a RELATED ``add`` expression.
  static std::set<std::string> _related_body_upstream(std::string_view outer_user_name,
                                                      const QueryDag& graph,
                                                      datamodel::LocalFeatures& local_features);
  static std::set<std::string>
  _collect_feature_roots_from_expr(const datamodel::ExprPtr& expr,
                                   datamodel::LocalFeatures& local_features);
  static bool _is_compiler_related_artifact(std::string_view name);
  static bool _is_related_aggregate(std::string_view feature_name,
                                    datamodel::LocalFeatures& local_features);
  // ``base_field.RELATED(existing_related_metric)`` — lookup, not a sibling aggregate.
  static bool _is_reverse_related_lookup(std::string_view outer_user_name,
                                         std::string_view upstream_name,
                                         datamodel::LocalFeatures& local_features);
};

} // namespace tarnvale::translator::static_analyses
