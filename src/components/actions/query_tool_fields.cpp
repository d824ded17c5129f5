#include "components/actions/query_tool_fields.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "shared/exceptions.h"
#include "value/unicode.h"

namespace tarnvale::actions {

using value::Value;

const FieldNames EXPLAIN_FIELDS_ALLOWLIST = {"STAGE",
                                             "PIPELINE_MODE",
                                             "FEATURES",
                                             "SYNTHETIC_FEATURES",
                                             "FINAL_NODES",
                                             "TOPOLOGICAL_LAYERS",
                                             "OUTPUT_SCHEMA",
                                             "REGISTRY_DEPENDENCIES",
                                             "UNUSED_FEATURES",
                                             "LITERAL_FEATURES",
                                             "COMPUTED_LITERAL_FEATURES",
                                             "METAPROGRAMMING",
                                             "KEYSET_RESOLUTIONS",
                                             "WARNINGS",
                                             "INCREMENTAL_QUERIES",
                                             "ERROR",
                                             "INFERENCE_ERROR",
                                             "PARTIAL"};

std::optional<std::vector<std::string>>
fields_from_explain_or_describe_actions(const parser::AntlrActions& actions,
                                        shared::QuelmActionType action_type) {
  for (const auto& statement : actions.where_type(action_type)) {
    Value options = statement.get("options");
    if (!options.is_dict() || !options.truthy())
      continue;
    Value fields = options.as_dict().get(Value("FIELDS"));
    if (!fields.truthy())
      continue;
    std::vector<std::string> out;
    for (const auto& f : fields.iterate())
      out.push_back(f.is_str() ? f.as_str() : f.str());
    return out;
  }
  return std::nullopt;
}

namespace {

Value project_one(const Value& item, const std::vector<std::string>& fields) {
  Value out = Value::dict();
  const auto entries = item.as_dict().entries();
  for (const auto& field : fields)
    for (const auto& [key, v] : entries)
      if (value::str_upper(key.is_str() ? key.as_str() : key.str()) == field) {
        out.as_dict().set(key, v);
        break;
      }
  return out;
}

} // namespace

Value project_payload_fields(const Value& payload,
                             const std::optional<std::vector<std::string>>& fields,
                             const FieldNames& allowed, const std::string& tool) {
  if (!fields || fields->empty())
    return payload;
  std::vector<std::string> upper, unknown;
  for (const auto& f : *fields) {
    upper.push_back(value::str_upper(f));
    if (!allowed.contains(upper.back()))
      unknown.push_back(upper.back());
  }
  if (!unknown.empty())
    throw shared::UserException("QUERY-TOOL-FIELDS-UNKNOWN",
                                fmt::format("{} FIELDS: unknown field(s) {}; allowed: {}", tool,
                                            fmt::join(unknown, ", "), fmt::join(allowed, ", ")));
  if (payload.is_dict())
    return project_one(payload, upper);
  if (payload.is_list()) {
    Value out = Value::list();
    for (const auto& item : payload.items())
      if (item.is_dict())
        out.items().push_back(project_one(item, upper));
    return out;
  }
  return payload;
}

} // namespace tarnvale::actions
