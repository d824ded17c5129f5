#include "components/actions/feature_ddl.h"

#include "shared/exceptions.h"

namespace tarnvale::actions {

void feature_ddl(const parser::AntlrActions& actions, const value::Value&, bool,
                 shared::LanguageEnum, const translator::GetFeatureDetailsFromAntlrActionsOutput&) {
  using shared::QuelmActionType;
  if (!actions.includes_any({QuelmActionType::CREATE_FEATURE, QuelmActionType::CREATE_FEATURES,
                             QuelmActionType::ALTER_FEATURE, QuelmActionType::ALTER_FEATURES,
                             QuelmActionType::DROP_FEATURE, QuelmActionType::DROP_FEATURES}))
    return;
  throw shared::ApplicationException(
      "FEATURE-DDL-ACTION-NOT-BUILT",
      "CREATE, ALTER and DROP FEATURES statements are answered by the feature DDL action, which "
      "this build does not provide");
}

} // namespace tarnvale::actions
