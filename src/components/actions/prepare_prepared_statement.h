// PREPARE: the select lists of a request's SELECT FEATURES statements compiled to Quelm text, the
// code snippet of the prepared statement.
#pragma once

#include "components/parser/antlr/models.h"
#include "components/translator/antlr.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::actions {

// Records "code_snippet" (for the client response) for a request that holds a PREPARE statement;
// nothing for one without. UserException "PREPARE-PREPARED-STATEMENT-NO-FEATURES" when no feature
// is selected.
void prepare_prepared_statement(const parser::AntlrActions& actions,
                                const value::Value& used_global_properties, bool is_explain_only,
                                shared::LanguageEnum language,
                                const translator::GetFeatureDetailsFromAntlrActionsOutput& details);

} // namespace tarnvale::actions
