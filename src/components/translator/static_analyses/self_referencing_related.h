// The rule that a RELATED lookup whose VIA key resolves back onto the base entity grain is
// rejected. The rule is switched off: the grain recorded for an EXTEND and the entities bound by
// FOR do not carry the evaluation context of each hop of a lookup reliably enough, and enforcing
// it flagged valid queries as errors (dimension lookups such as "VIA USER_ID", foreign keys across
// tables such as an order's store key, chains of foreign keys within one wide table such as a
// last-order key). In its place: a source's BIND TO key entity must not appear again on another
// column of the same source (SourceSelfReferencingEntityCheck), and a foreign key that refers back
// to its own entity is modelled with a role entity ("#EMPLOYEES.MANAGERS") and a dedicated INPUT
// name ("EMPLOYEE_MANAGER_ID").
#pragma once

#include <string_view>
#include <vector>

#include "components/translator/query_validations.h"
#include "components/translator/static_analyses/_codes.h"

namespace tarnvale::translator::static_analyses {

class SelfReferencingRelatedCheck {
public:
  static constexpr std::string_view id = codes::SELF_REFERENCING_RELATED;
  static constexpr std::string_view stage = "base";

  // A new empty list, whatever the graph and the context.
  std::vector<ValidationIssue> run(const QueryDag&, const CheckContext&) const { return {}; }
};

} // namespace tarnvale::translator::static_analyses
