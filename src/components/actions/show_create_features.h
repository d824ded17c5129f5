// The SHOW_CREATE_FEATURES statements of a request.
#pragma once

#include <string>
#include <vector>

#include "components/parser/antlr/models.h"
#include "components/translator/antlr.h"
#include "datamodel/expr_and_features/classes.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::actions {

// The text that creates the named features again: a CREATE FEATURES statement with everything they
// depend on (LANGUAGE absent or QUELM), or the SQL of one of the dialects, recorded as
// "code_snippet" and as a one-row answer (OUTPUT) in `language`. Nothing happens for a request
// without such a statement. Another LANGUAGE: UserException "SHOW-CREATE-LANGUAGE-UNSUPPORTED".
void show_create_features(const parser::AntlrActions& actions,
                          const value::Value& used_global_properties, bool is_explain_only,
                          shared::LanguageEnum language,
                          const translator::GetFeatureDetailsFromAntlrActionsOutput& details);

// Compiled SQL without the reference comments that open and close it.
std::string _strip_query_sql_wrapper(const std::string& query_sql);
// A feature name as Quelm text that reads back as that name: bare when it can be, else quoted.
std::string _quelm_feature_name(const std::string& name);
// A feature's stored formula with the bare names an older registry wrote of the features it reads
// quoted where they need quotes (`TV.A/B.X + 3` as `"TV.A/B.X" + 3`), so that it reads back as
// the same definition; texts and comments stay as stored. SHOW CREATE FEATURES and SHOW FEATURES'
// FORMULA both print it.
std::string quote_bare_stored_names(const std::string& formula, const datamodel::Feature& feature,
                                    datamodel::LocalFeatures& features);
// The CREATE FEATURES texts that define the features with what they read: one, or one per
// VARIANT, MACRO or PREPARED_STATEMENT among them, each to run after those before it.
std::vector<std::string> _quelm_recreate_texts(const std::vector<std::string>& features);
std::string _dialect_sql_for_features(const std::vector<std::string>& features,
                                      shared::LanguageEnum language);

} // namespace tarnvale::actions
