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

} // namespace tarnvale::actions
