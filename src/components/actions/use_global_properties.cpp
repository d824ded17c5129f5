#include "components/actions/use_global_properties.h"

#include <map>
#include <string>

#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "value/unicode.h"

namespace tarnvale::actions {

namespace {

// Every USE statement declares its namespaces for the whole request: their lists add up, in
// statement order, and a declaration written again adds nothing.
void add_namespaces(value::Value& merged, const value::Value& name, const value::Value& items) {
  value::Value* held = merged.as_dict().find(name);
  if (!held || !held->is_list() || !items.is_list()) {
    merged.as_dict().set(name, items.is_list() ? items.copy() : items);
    return;
  }
  for (const value::Value& item : items.items()) {
    bool known = false;
    for (const value::Value& earlier : held->items())
      known = known || earlier.equals(item);
    if (!known)
      held->items().push_back(item);
  }
}

// Where each namespace was first declared: the first statement that declares it keeps its place.
void add_locations(value::Value& merged, const value::Value& name, const value::Value& places) {
  value::Value* held = merged.as_dict().find(name);
  if (!held || !held->is_dict() || !places.is_dict()) {
    merged.as_dict().set(name, places.is_dict() ? places.copy() : places);
    return;
  }
  const auto entries = places.as_dict().entries();
  for (const auto& [ns, at] : entries)
    if (!held->contains(ns))
      held->setitem(ns, at);
}

// An alias stands for one namespace in the whole request: declared again for another, the
// statements of the request would read it apart (a selection the later declaration, a DESCRIBE
// the first). Refused at the namespace the later declaration gives it.
void refuse_alias_declared_again(std::map<std::string, std::string>& declared,
                                 const value::Value& properties) {
  const value::Value* items = properties.as_dict().find(value::Value("namespace_used_multiple"));
  if (!items || !items->is_list())
    return;
  for (const value::Value& item : items->items()) {
    if (!item.is_dict())
      continue;
    const value::Value alias = item.as_dict().get(value::Value("alias"));
    const value::Value ns = item.as_dict().get(value::Value("namespace"));
    if (!alias.is_str() || !ns.is_str())
      continue;
    const std::string upper_alias = value::str_upper(alias.as_str());
    const std::string upper_ns = value::str_upper(ns.as_str());
    const auto [held, added] = declared.emplace(upper_alias, upper_ns);
    if (added || held->second == upper_ns)
      continue;
    const value::Value locations =
        properties.as_dict().get(value::Value("namespace_used_locations"));
    std::vector<datamodel::Location> at =
        locations.is_dict() ? datamodel::locations_from_dicts(locations.as_dict().get(ns))
                            : std::vector<datamodel::Location>{};
    throw shared::UserException(
        "USE-ALIAS-DECLARED-AGAIN",
        "The alias " + upper_alias + " already stands for the namespace " + held->second +
            " in this request; give " + upper_ns + " an alias of its own.",
        at.empty() ? shared::Locations() : shared::make_locations(std::move(at)));
  }
}

} // namespace

value::Value use_global_properties(const parser::AntlrActions& actions) {
  static const value::Value kNamespaces("namespace_used_multiple");
  static const value::Value kLocations("namespace_used_locations");
  value::Value merged = value::Value::dict();
  for (const auto& action : actions.where_type(shared::QuelmActionType::USE_GLOBAL_PROPERTIES)) {
    value::Value properties = action.get("properties");
    if (!properties.is_dict())
      continue;
    const auto entries = properties.as_dict().entries();
    for (const auto& [name, v] : entries) {
      if (name.equals(kNamespaces))
        add_namespaces(merged, name, v);
      else if (name.equals(kLocations))
        add_locations(merged, name, v);
      else
        merged.as_dict().set(name, v);
    }
  }
  return merged;
}

void check_use_aliases(const parser::AntlrActions& actions) {
  std::map<std::string, std::string> aliases;
  for (const auto& action : actions.where_type(shared::QuelmActionType::USE_GLOBAL_PROPERTIES))
    if (const value::Value properties = action.get("properties"); properties.is_dict())
      refuse_alias_declared_again(aliases, properties);
}

} // namespace tarnvale::actions
