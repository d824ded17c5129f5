// The check of redundant RELATED grouping: `entity_id.RELATED(agg GROUP BY source[col])` computes
// nothing when `col` is the column on which `source` declares `BIND TO entity_id` and `source`
// holds at most one row per value of `col`: each key already picks out one row. BIND TO alone
// does not make a source one row per key (fact-like sources repeat it), so only sources whose
// inline text shows no repeated key are reported; whatever cannot be established is silence.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/query_validations.h"
#include "components/translator/static_analyses/_codes.h"

namespace tarnvale::translator::static_analyses {

using OptionalNamePair = std::pair<std::optional<std::string>, std::optional<std::string>>;

class RelatedRedundantGroupingCheck {
public:
  static constexpr std::string_view id = codes::RELATED_REDUNDANT_GROUPING;
  static constexpr std::string_view stage = "base";

  // At most one error per outer RELATED feature, in the order of their names.
  std::vector<ValidationIssue> run(const QueryDag& graph, const CheckContext& context) const;

  // The catalogue classes the function as an aggregate that collects rows (GROUP_BY__COLLECTION).
  // UserException "REGISTRY-FUNCTION-CONFIG-NOT-FOUND" for a function it does not hold.
  static bool _is_row_collection_aggregate(std::string_view function);
  // The feature, or a feature upstream of it, is such an aggregate. Loads the catalogue's
  // unnamed features first, on every call.
  static bool _collects_rows_aggregate(std::string_view feature_name,
                                       datamodel::LocalFeatures& local_features);
  // The RELATED's aggregated argument depends on such an aggregate: through the referenced
  // feature, or (for an inline argument) through the RELATED feature's unnamed features.
  static bool _related_add_collects_rows(std::string_view related_feature_name,
                                         const datamodel::ExprPtr& add_expr,
                                         datamodel::LocalFeatures& local_features);
  // (source, field) of a local feature defined as `source[col]` with one field by name.
  static OptionalNamePair _source_and_field(std::string_view feature_name,
                                            datamodel::LocalFeatures& local_features);
  // Another RELATED feature of the set takes the feature directly as its "add".
  static bool _is_input_to_another_related(std::string_view feature_name,
                                           const std::set<std::string>& related_names,
                                           datamodel::LocalFeatures& local_features);
  // (column, bound feature) of a source's first usable BIND TO pair.
  static OptionalNamePair _source_bind_key(std::string_view source_name,
                                           datamodel::LocalFeatures& local_features);
  // The entity of the feature's scalar type in the graph, else the name itself.
  static std::string _entity_of(std::string_view feature_name, const QueryDag& graph);
};

} // namespace tarnvale::translator::static_analyses
