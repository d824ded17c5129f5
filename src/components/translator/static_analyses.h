// The static-analysis package (the checks live in its modules under static_analyses/).
// The registries of the static checks by stage. The checks of the base graph run in the order of
// `BASE_CHECK_ORDER`, one table that decides which of several errors a request reports: first the
// warnings-only check of multi-entity keys (so that its warnings are never cut off by a later
// error), then the source and binding checks (a BIND TO target must be a compile-time value
// before the bound literal sources are read), then the RELATED checks, then the grain check.
// No check is written for the parsed graph.
//
// Each entry is a slot: the check's module installs its run at start-up (`set_static_check`);
// running a slot whose check this build does not provide raises ApplicationException
// "STATIC-CHECK-NOT-AVAILABLE" naming the check, so that no request passes a check unchecked.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "components/translator/query_validations.h"

namespace tarnvale::translator::static_analyses {

struct CheckSlot {
  std::string_view id;     // the check's analysis code
  std::string_view module; // the module that provides it
};

// The base-stage checks, in run order.
extern const std::vector<CheckSlot> BASE_CHECK_ORDER;

using CheckRun =
    std::function<std::vector<ValidationIssue>(const QueryDag& graph, const CheckContext& context)>;
// Installs the run of a registered check and returns the previous one (empty when none); an
// empty function removes it. ApplicationException "STATIC-CHECK-UNKNOWN" for an id no registry
// holds.
CheckRun set_static_check(std::string_view id, CheckRun run);

const QueryCheckList& BASE_CHECKS();
const QueryCheckList& PARSED_CHECKS();

// Installs the run of every base check of the package's modules into its slot, replacing a run
// installed before.
void install_base_checks();

} // namespace tarnvale::translator::static_analyses
