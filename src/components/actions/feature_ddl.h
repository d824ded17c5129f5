// CREATE, ALTER and DROP FEATURE(S): the statements that change the feature registry.
#pragma once

#include "components/parser/antlr/models.h"
#include "components/translator/antlr.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::actions {

// Nothing happens for a request without such a statement (a temporary CREATE FEATURES changes
// nothing); the action itself is not part of this
// build: ApplicationException "FEATURE-DDL-ACTION-NOT-BUILT".
void feature_ddl(const parser::AntlrActions& actions, const value::Value& used_global_properties,
                 bool is_explain_only, shared::LanguageEnum language,
                 const translator::GetFeatureDetailsFromAntlrActionsOutput& details);

} // namespace tarnvale::actions
