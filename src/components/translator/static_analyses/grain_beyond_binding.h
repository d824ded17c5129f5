// Detect features whose direct grain includes entities not covered by non-nested bindings: a
// feature that combines the entities at which the query outputs with further entities mixes
// values of several grains without an explicit aggregation. RELATED, EXTEND and ROW_CONSTRUCTOR
// features, features taking part in a RELATED ON predicate and features outside the request's
// own are never reported.
#pragma once

#include <string_view>
#include <vector>

#include "components/translator/query_validations.h"
#include "components/translator/static_analyses/_codes.h"
#include "components/translator/static_analyses/_literal_origins.h"

namespace tarnvale::translator::static_analyses {

class GrainBeyondBindingCheck {
public:
  static constexpr std::string_view id = codes::GRAIN_BEYOND_BINDING;
  static constexpr std::string_view stage = "base";
  inline static const NameSet _SKIP_FUNCTIONS = {"EXTEND", "ROW_CONSTRUCTOR", "RELATED"};

  // At most one error per parsed feature, in the order of the parsed names.
  std::vector<ValidationIssue> run(const QueryDag& graph, const CheckContext& context) const;
};

} // namespace tarnvale::translator::static_analyses
