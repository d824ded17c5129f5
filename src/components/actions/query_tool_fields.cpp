/*
 * Checks the options written on EXPLAIN and DESCRIBE statements and cuts a tool's payload down to
 * the requested top-level keys. Option names and values are compared with a table of accepted
 * ones, using the places the parser recorded, so a refusal can point at the text. The FIELDS list
 * is checked in upper case but handed back as written; the projection upper-cases and checks it
 * again before it builds a new value, so it also holds for a list that came from elsewhere. Both
 * checks share one message builder, and nothing here keeps state between calls.
 */
#include "components/actions/query_tool_fields.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <set>

#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "value/unicode.h"

namespace tarnvale::actions {

using value::Value;

// Lookups upper-case the requested name first, so an entry in any other case could not be matched.
// The set is ordered, so error messages list the names alphabetically and not in the order written
// here.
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

// An empty value list means that the value is not checked. Listed values are compared with the
// upper-cased text, so they have to be in upper case themselves.
const std::vector<AnswerOption> EXPLAIN_AND_DESCRIBE_OPTIONS = {
    {"FIELDS", {}}, {"FORMAT", {"JSON"}}, {"VERBOSE", {}}};

namespace {

// No recorded place gives a default Locations instead of one built from an empty list.
shared::Locations located(const Value& dicts) {
  std::vector<datamodel::Location> at = datamodel::locations_from_dicts(dicts);
  return at.empty() ? shared::Locations() : shared::make_locations(std::move(at));
}

} // namespace

void check_answer_options(const parser::AntlrActions& actions, shared::QuelmActionType action_type,
                          const std::vector<AnswerOption>& accepted, const std::string& tool) {
  for (const auto& statement : actions.where_type(action_type)) {
    const Value& places = statement.option_places;
    const Value options = places.is_dict() ? places.as_dict().get(Value("options")) : Value();
    if (!options.is_list())
      continue;
    for (const Value& option : options.items()) {
      const std::string name = option.getitem("name").str();
      // The option name is compared exactly as recorded, without upper-casing, unlike the values
      // below and the names in FIELDS.
      const auto rule = std::find_if(accepted.begin(), accepted.end(),
                                     [&](const AnswerOption& o) { return o.name == name; });
      if (rule == accepted.end()) {
        std::vector<std::string_view> names;
        for (const AnswerOption& o : accepted)
          names.push_back(o.name);
        throw shared::UserException(
            "QUERY-TOOL-OPTION-UNKNOWN",
            fmt::format("{} (...) only accepts options {}; unknown option: {}. Remove or correct "
                        "the unknown name.",
                        tool, fmt::join(names, ", "), name.empty() ? "''" : name),
            located(option.getitem("at")));
      }
      if (rule->values.empty())
        continue;
      const Value written = option.getitem("value");
      // A value that is no text becomes the empty string, which matches no listed value, so a
      // FORMAT without a text is refused and reported as "no value". A written json becomes JSON
      // and passes.
      const std::string text = written.is_str() ? value::str_upper(written.as_str()) : "";
      if (std::find(rule->values.begin(), rule->values.end(), text) != rule->values.end())
        continue;
      const Value value_at = option.getitem("value_at");
      throw shared::UserException(
          "QUERY-TOOL-OPTION-VALUE-UNKNOWN",
          fmt::format("{} ({} ...) only accepts {}; got {}. Remove or correct the value.", tool,
                      name, fmt::join(rule->values, ", "),
                      written.is_str() ? value::py_str_repr(written.as_str()) : "no value"),
          located(value_at.is_none() ? option.getitem("at") : value_at));
    }
  }
}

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
    // The names leave here as written; project_payload_fields does the upper-casing when it uses
    // them.
    for (const auto& f : fields.iterate())
      out.push_back(f.is_str() ? f.as_str() : f.str());
    return out;
  }
  return std::nullopt;
}

namespace {

std::string unknown_fields_message(const std::string& tool, const FieldNames& allowed,
                                   const std::vector<std::string>& unknown);

// The payload's own key for each upper-case form; of two keys with one form the later wins.
Value project_one(const Value& item, const std::vector<std::string>& fields) {
  // Maps the upper-case form to the key as the payload spells it, so the result keeps the
  // payload's spelling. With {"stage": 1, "Stage": 2} and the field STAGE, the index ends as STAGE
  // -> "Stage" and the result is {"Stage": 2}.
  std::map<std::string, Value, std::less<>> index;
  for (const auto entries = item.as_dict().entries(); const auto& [key, v] : entries) {
    if (!key.is_str())
      throw shared::ApplicationException("QUERY-TOOL-FIELDS-KEY-NOT-TEXT",
                                         "A tool payload key is not a text: " + key.repr());
    index.insert_or_assign(value::str_upper(key.as_str()), key);
  }
  Value out = Value::dict();
  std::set<std::string, std::less<>> added;
  for (const auto& field : fields) {
    // The fields must arrive upper-cased. A field enters `added` when the payload has it, and its
    // second occurrence is skipped here.
    const auto key = index.find(field);
    if (key == index.end() || !added.insert(field).second)
      continue;
    out.as_dict().set(key->second, item.as_dict().get(key->second));
  }
  return out;
}

std::string unknown_fields_message(const std::string& tool, const FieldNames& allowed,
                                   const std::vector<std::string>& unknown) {
  const bool one = unknown.size() == 1;
  return fmt::format("{} (FIELDS (...)) only accepts top-level fields {}; unknown {}: {}. Remove "
                     "or correct the unknown {}.",
                     tool, fmt::join(allowed, ", "), one ? "field" : "fields",
                     fmt::join(unknown, ", "), one ? "name" : "names");
}

} // namespace

std::optional<std::vector<std::string>> checked_fields(const parser::AntlrActions& actions,
                                                       shared::QuelmActionType action_type,
                                                       const FieldNames& allowed,
                                                       const std::string& tool) {
  // The skip condition has to agree with the one in fields_from_explain_or_describe_actions: that
  // function runs its own search at the end, and the list checked here must be the one it returns.
  for (const auto& statement : actions.where_type(action_type)) {
    const Value options = statement.get("options");
    if (!options.is_dict() || !options.truthy() || !options.as_dict().get(Value("FIELDS")).truthy())
      continue;
    const Value fields = options.as_dict().get(Value("FIELDS"));
    // A DESCRIBE records where its fields stand; an EXPLAIN, whose record keeps its keys, has
    // them beside the record.
    Value locations = statement.get("fields_locations");
    if (!locations.is_list() && statement.option_places.is_dict())
      locations = statement.option_places.as_dict().get(Value("FIELDS"));
    std::size_t index = 0;
    std::set<std::string> unknown;
    std::vector<datamodel::Location> at;
    for (const auto& f : fields.iterate()) {
      const std::string name = value::str_upper(f.is_str() ? f.as_str() : f.str());
      if (!allowed.contains(name)) {
        // The place is taken while `unknown` is still empty, that is, for the first bad name as
        // written. With FIELDS (STAGE, foo, bar) the error stands at foo, index 1, while the
        // message lists BAR, FOO in sorted order.
        if (unknown.empty() && locations.is_list() && index < locations.items().size())
          at = datamodel::locations_from_dicts(locations.items()[index]);
        unknown.insert(name);
      }
      // Counts known names too, since the recorded places run parallel to the written list.
      ++index;
    }
    if (!unknown.empty())
      throw shared::UserException(
          "QUERY-TOOL-FIELDS-UNKNOWN",
          unknown_fields_message(tool, allowed, {unknown.begin(), unknown.end()}),
          at.empty() ? shared::Locations() : shared::make_locations(std::move(at)));
    break;
  }
  return fields_from_explain_or_describe_actions(actions, action_type);
}

Value project_payload_fields(const Value& payload,
                             const std::optional<std::vector<std::string>>& fields,
                             const FieldNames& allowed, const std::string& tool) {
  // A missing list and an empty one both mean the whole payload.
  if (!fields || fields->empty())
    return payload;
  std::vector<std::string> upper;
  std::set<std::string> unknown;
  for (const auto& f : *fields) {
    // Order and repeats are kept here; project_one drops the repeats and follows the order.
    upper.push_back(value::str_upper(f));
    if (!allowed.contains(upper.back()))
      unknown.insert(upper.back());
  }
  // The whole request is checked before anything is projected.
  if (!unknown.empty())
    throw shared::UserException(
        "QUERY-TOOL-FIELDS-UNKNOWN",
        unknown_fields_message(tool, allowed, {unknown.begin(), unknown.end()}));
  if (payload.is_dict())
    return project_one(payload, upper);
  if (payload.is_list()) {
    Value out = Value::list();
    for (const auto& item : payload.items())
      out.items().push_back(item.is_dict() ? project_one(item, upper) : item);
    return out;
  }
  return payload;
}

} // namespace tarnvale::actions
