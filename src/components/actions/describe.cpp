#include "components/actions/describe.h"

#include "shared/exceptions.h"

namespace tarnvale::actions {

void describe(const parser::AntlrActions& actions, const value::Value&, bool, shared::LanguageEnum,
              const translator::GetFeatureDetailsFromAntlrActionsOutput&) {
  if (!actions.any_of_type(shared::QuelmActionType::DESCRIBE))
    return;
  throw shared::ApplicationException(
      "DESCRIBE-ACTION-NOT-BUILT",
      "DESCRIBE statements are answered by the DESCRIBE action, which this build does not provide");
}

} // namespace tarnvale::actions
