#include "components/actions/show_create_features.h"

#include "shared/exceptions.h"

namespace tarnvale::actions {

void show_create_features(const parser::AntlrActions& actions, const value::Value&, bool,
                          shared::LanguageEnum,
                          const translator::GetFeatureDetailsFromAntlrActionsOutput&) {
  if (!actions.any_of_type(shared::QuelmActionType::SHOW_CREATE_FEATURES))
    return;
  throw shared::ApplicationException("SHOW-CREATE-FEATURES-ACTION-NOT-BUILT",
                                     "SHOW CREATE FEATURES statements are answered by the SHOW "
                                     "CREATE FEATURES action, which this build does not provide");
}

} // namespace tarnvale::actions
