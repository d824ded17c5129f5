#include "components/actions/feature_ddl.h"

#include "shared/exceptions.h"

namespace tarnvale::actions {

void feature_ddl(const parser::AntlrActions& actions, const value::Value&, bool,
                 shared::LanguageEnum, const translator::GetFeatureDetailsFromAntlrActionsOutput&) {
  using shared::QuelmActionType;
  // A temporary CREATE FEATURES (the one a SELECT statement carries) changes no registry.
  bool changes_registry = false;
  for (const auto& action : actions) {
    const QuelmActionType kind = action.get_action_type();
    if ((kind == QuelmActionType::CREATE_FEATURE || kind == QuelmActionType::CREATE_FEATURES) &&
        !action.is_temporary_create())
      changes_registry = true;
    if (kind == QuelmActionType::ALTER_FEATURE || kind == QuelmActionType::ALTER_FEATURES ||
        kind == QuelmActionType::DROP_FEATURE || kind == QuelmActionType::DROP_FEATURES)
      changes_registry = true;
  }
  if (!changes_registry)
    return;
  throw shared::ApplicationException(
      "FEATURE-DDL-ACTION-NOT-BUILT",
      "CREATE, ALTER and DROP FEATURES statements are answered by the feature DDL action, which "
      "this build does not provide");
}

} // namespace tarnvale::actions
