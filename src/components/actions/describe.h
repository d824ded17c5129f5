// The DESCRIBE statements of a request.
#pragma once

#include "components/actions/query_tool_fields.h"
#include "components/parser/antlr/models.h"
#include "components/translator/antlr.h"
#include "components/translator/query_dag.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::actions {

// The 25 field names a DESCRIBE payload offers.
extern const FieldNames DESCRIBE_FIELDS_ALLOWLIST;

// The definitions of the features the statements name, in order (the request's own features first,
// then the registry's), each as its dict, narrowed to the FIELDS asked for: the records "entities"
// and "query_sql" / "query_outputs" (one row, OUTPUT: the JSON text). Nothing happens for a request
// without such a statement. An unknown name: the registry's UserException
// ("REGISTRY-FEATURE-MISSING"); an unknown field: "QUERY-TOOL-FIELDS-UNKNOWN". `compiled`, the
// request's base graph where it compiled one, gives the request's own features their inferred
// types.
void describe(const parser::AntlrActions& actions, const value::Value& used_global_properties,
              bool is_explain_only, shared::LanguageEnum language,
              const translator::GetFeatureDetailsFromAntlrActionsOutput& details,
              const translator::QueryDag* compiled = nullptr);

// Resolves the names that the request's DESCRIBE and SHOW CREATE FEATURES statements list, and
// checks the options and FIELDS of its DESCRIBE statements, as their answers will, without
// answering: the registry changes of the same request are committed only once these hold, so
// that a script refused at such a statement leaves the registry as it was. The refusals are
// those of `describe` and `show_create_features`, at the names and options as written.
void check_described_and_recreated_names(
    const parser::AntlrActions& actions,
    const translator::GetFeatureDetailsFromAntlrActionsOutput& details);

} // namespace tarnvale::actions
