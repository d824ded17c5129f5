#include "components/actions/use_global_properties.h"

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

} // namespace tarnvale::actions
