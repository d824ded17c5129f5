// The FIELDS option of EXPLAIN and DESCRIBE: which top-level keys of a tool's JSON payload the
// caller asked for, and the payload reduced to them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "components/parser/antlr/models.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::actions {

using FieldNames = std::set<std::string, std::less<>>;

// The 18 field names an EXPLAIN payload offers.
extern const FieldNames EXPLAIN_FIELDS_ALLOWLIST;

// The FIELDS list (as texts) of the first statement of the kind whose options hold a non-empty
// one; none when no statement does.
std::optional<std::vector<std::string>>
fields_from_explain_or_describe_actions(const parser::AntlrActions& actions,
                                        shared::QuelmActionType action_type);

// The FIELDS list as `fields_from_explain_or_describe_actions` finds it, each name checked against
// `allowed` first, with the error `project_payload_fields` raises: it stands at the first unknown
// one as written where the statement records its places ("fields_locations").
std::optional<std::vector<std::string>> checked_fields(const parser::AntlrActions& actions,
                                                       shared::QuelmActionType action_type,
                                                       const FieldNames& allowed,
                                                       const std::string& tool);

// The options EXPLAIN and DESCRIBE read, and the values of those that take one (FORMAT: JSON,
// the one form their answers have); an option of no value takes any.
struct AnswerOption {
  std::string_view name;
  std::vector<std::string_view> values;
};
extern const std::vector<AnswerOption> EXPLAIN_AND_DESCRIBE_OPTIONS;

// Each statement of the kind whose option block writes an option the answer does not read:
// UserException "QUERY-TOOL-OPTION-UNKNOWN" at the option; a value the option does not take:
// "QUERY-TOOL-OPTION-VALUE-UNKNOWN" at the value. Nothing for a statement parsed without places.
void check_answer_options(const parser::AntlrActions& actions, shared::QuelmActionType action_type,
                          const std::vector<AnswerOption>& accepted, const std::string& tool);

// `payload` itself without fields. Otherwise the fields are upper-cased; any outside `allowed`:
// UserException "QUERY-TOOL-FIELDS-UNKNOWN" naming the tool, the sorted allowed fields and the
// sorted unknown ones, each once. A dict payload becomes a new dict of its entries whose
// upper-cased key is a field, in field order (absent fields skipped, a repeated field once; of two
// keys with one upper-case form the later wins); a list payload keeps its length, its dict items
// projected and its other items as they are; any other payload is returned unchanged.
value::Value project_payload_fields(const value::Value& payload,
                                    const std::optional<std::vector<std::string>>& fields,
                                    const FieldNames& allowed, const std::string& tool);

} // namespace tarnvale::actions
