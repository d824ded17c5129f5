// The check of RELATED ON join conditions. The predicate of a correlated aggregation has exactly
// two sides, so it must:
//   1. relate exactly two entity grains ("STATIC-ANALYSIS-RELATED-ON-GRAIN-COUNT");
//   2. split into one outer grain that the query's non-nested bindings cover and one inner grain
//      that they do not ("STATIC-ANALYSIS-RELATED-ON-ANCHOR");
//   3. never equate keys of different entity families, such as an order key with a product key
//      ("STATIC-ANALYSIS-RELATED-ON-ENTITY-MISMATCH").
// The grains are the predicate node's direct grain, which already collapses aggregate operands
// to their output entity, so a derived outer feature counts as a grain of its own, together with
// the entities that the fields of the row inputs the predicate reads name (a row of one user).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/translator/query_validations.h"
#include "components/translator/static_analyses/_codes.h"
#include "components/translator/static_analyses/_literal_origins.h"

namespace tarnvale::translator::static_analyses {

class RelatedJoinConditionCheck {
public:
  static constexpr std::string_view id = codes::RELATED_ON_GRAIN_COUNT;
  static constexpr std::string_view stage = "base";
  inline static const NameSet _EQUALITY_FUNCTIONS = {"EQUALS", "NOT_EQUALS"};

  // At most one error per RELATED feature with an ON predicate, in the graph's node order.
  std::vector<ValidationIssue> run(const QueryDag& graph, const CheckContext& context) const;
};

// The query anchor: the direct grains of the features that the graph's non-nested bindings bind,
// and, `with_row_fields`, the entities that the fields of the row inputs they bind name.
std::set<std::string> _non_nested_binding_entities(const QueryDag& graph,
                                                   datamodel::LocalFeatures& local_features,
                                                   bool with_row_fields = false);

// The names the ON predicates of the graph's RELATED features read that are no node of it (stored
// features, which the graph does not load), each once in first-seen order.
std::vector<std::string> related_on_unloaded_reads(const QueryDag& graph,
                                                   datamodel::LocalFeatures& local_features);

} // namespace tarnvale::translator::static_analyses
