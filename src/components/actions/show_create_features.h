// The SHOW_CREATE_FEATURES statements of a request.
#pragma once

#include "components/parser/antlr/models.h"
#include "components/translator/antlr.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::actions {

// Nothing happens for a request without such a statement; the action itself is not part of this
// build: ApplicationException "SHOW-CREATE-FEATURES-ACTION-NOT-BUILT".
void show_create_features(const parser::AntlrActions& actions,
                          const value::Value& used_global_properties, bool is_explain_only,
                          shared::LanguageEnum language,
                          const translator::GetFeatureDetailsFromAntlrActionsOutput& details);

} // namespace tarnvale::actions
