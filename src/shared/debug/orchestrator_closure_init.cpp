/*
 * Turns the closure lists of a request into one snapshot dict, adding differences computed between
 * them, and hands that dict to the debug log and the request's outputs. A caller can ask first
 * whether the snapshot has a reader, since the logging step takes one already built.
 */
#include "shared/debug/orchestrator_closure_init.h"

#include <string_view>
#include <unordered_set>

#include "shared/debug/collect.h"
#include "shared/logging.h"

namespace tarnvale::shared {

using value::Value;

namespace {
Value names(const std::vector<std::string>& list) {
  Value::List out;
  out.reserve(list.size());
  for (const auto& n : list)
    out.push_back(Value(n));
  return Value::list(std::move(out));
}

// The names of `list` that `other` lacks, in order.
std::vector<std::string> without(const std::vector<std::string>& list,
                                 const std::vector<std::string>& other) {
  // Views of `other`'s own texts: no name is copied to be looked up.
  const std::unordered_set<std::string_view> drop(other.begin(), other.end());
  // Repeated names in `list` stay repeated, and an empty `other` leaves the list whole.
  std::vector<std::string> out;
  for (const auto& n : list)
    if (!drop.contains(n))
      out.push_back(n);
  return out;
}
} // namespace

Value build_orchestrator_closure_init_snapshot(const ClosureInitLists& l) {
  // Taking the non-seeds out of the final nodes leaves the seeds among them, in final-node order.
  // With final nodes a, b, c, seeds b, c and kept c, the innermost call gives a, the next b, c,
  // and the last b.
  return Value::dict(
      {{Value("select_outputs"), names(l.select_outputs)},
       {Value("closure_seed_feature_names"), names(l.closure_seed_feature_names)},
       {Value("all_local_feature_names"), names(l.all_local_feature_names)},
       {Value("reachable_from_closure_seeds"), names(l.reachable_from_closure_seeds)},
       {Value("nodes_off_closure"), names(l.nodes_off_closure)},
       {Value("kept_local_feature_names"), names(l.kept_local_feature_names)},
       {Value("final_nodes"), names(l.final_nodes)},
       {Value("closure_seeds_not_in_local_features"),
        names(without(l.closure_seed_feature_names, l.all_local_feature_names))},
       {Value("closure_seeds_added_to_final_nodes"),
        names(without(without(l.final_nodes, without(l.final_nodes, l.closure_seed_feature_names)),
                      l.kept_local_feature_names))},
       {Value("local_features_not_in_select_outputs"),
        names(without(l.all_local_feature_names, l.select_outputs))}});
}

namespace {
const StructuredLogger& closure_init_logger() {
  static const StructuredLogger& logger =
      get_logger("tarnvale.shared.debug.orchestrator_closure_init");
  return logger;
}
} // namespace

bool orchestrator_closure_init_wanted() {
  // Debug mode alone is enough: the snapshot is then recorded as an output even if the logger
  // drops the line.
  return cv_debug_mode.get() || closure_init_logger().enabled(LogLevel::DEBUG);
}

void log_orchestrator_closure_init(const Value& snapshot) {
  const StructuredLogger& logger = closure_init_logger();
  LogFields fields;
  // The fields follow the snapshot's own entries, so it must be a dict, and a list added to the
  // builder is logged without a change here.
  for (const Value& key : snapshot.iterate())
    fields.emplace_back(key.str(), snapshot.as_dict().get(key));
  logger.debug("orchestrator_closure_init", std::move(fields));
  // Kept for the request's closure set-up diagnostic, which only a debug-mode request writes;
  // a nested compilation outside debug mode has no use for it.
  if (cv_debug_mode.get())
    add_output_data(
        "orchestrator_closure_init", snapshot,
        OutputOptions{.stage = DebugStage::QUERY_DAG,
                      .level = DebugLevel::DEBUG,
                      .description = "Closure seeds and pruning before the final nodes"});
}

} // namespace tarnvale::shared
