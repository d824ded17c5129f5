// The closure set-up of a request as the statement executor computed it: the SELECT outputs, the
// closure seeds and what they reach, the features left off the closure and the final nodes. The
// snapshot is recorded for the diagnostics and logged at debug level.
#pragma once

#include <string>
#include <vector>

#include "value/value.h"

namespace tarnvale::shared {

struct ClosureInitLists {
  std::vector<std::string> select_outputs, closure_seed_feature_names, all_local_feature_names,
      reachable_from_closure_seeds, nodes_off_closure, kept_local_feature_names, final_nodes;
};

// A dict of the seven lists under their names, in that order, then the differences
// "closure_seeds_not_in_local_features", "closure_seeds_added_to_final_nodes" (seeds among the
// final nodes that are no kept local definition) and "local_features_not_in_select_outputs".
value::Value build_orchestrator_closure_init_snapshot(const ClosureInitLists& lists);
// One debug log line "orchestrator_closure_init" with the snapshot's lists; the snapshot is also
// recorded as output "orchestrator_closure_init" of the current namespace.
void log_orchestrator_closure_init(const value::Value& snapshot);
// Whether the snapshot has a reader (a debug-mode request, a debug log sink or a log capture):
// otherwise it need not be built.
bool orchestrator_closure_init_wanted();

} // namespace tarnvale::shared
