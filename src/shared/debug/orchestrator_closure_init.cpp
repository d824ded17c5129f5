#include "shared/debug/orchestrator_closure_init.h"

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
} // namespace

Value build_orchestrator_closure_init_snapshot(const ClosureInitLists& l) {
  return Value::dict(
      {{Value("select_outputs"), names(l.select_outputs)},
       {Value("closure_seed_feature_names"), names(l.closure_seed_feature_names)},
       {Value("all_local_feature_names"), names(l.all_local_feature_names)},
       {Value("reachable_from_closure_seeds"), names(l.reachable_from_closure_seeds)},
       {Value("nodes_off_closure"), names(l.nodes_off_closure)},
       {Value("kept_local_feature_names"), names(l.kept_local_feature_names)},
       {Value("final_nodes"), names(l.final_nodes)}});
}

void log_orchestrator_closure_init(const Value& snapshot) {
  static const StructuredLogger& logger =
      get_logger("tarnvale.shared.debug.orchestrator_closure_init");
  LogFields fields;
  for (const Value& key : snapshot.iterate())
    fields.emplace_back(key.str(), snapshot.as_dict().get(key));
  logger.debug("orchestrator_closure_init", std::move(fields));
}

} // namespace tarnvale::shared
