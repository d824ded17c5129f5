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

} // namespace

value::Value use_global_properties(const parser::AntlrActions& actions) {
  static const value::Value kNamespaces("namespace_used_multiple");
  value::Value merged = value::Value::dict();
  for (const auto& action : actions.where_type(shared::QuelmActionType::USE_GLOBAL_PROPERTIES)) {
    value::Value properties = action.get("properties");
    if (!properties.is_dict())
      continue;
    const auto entries = properties.as_dict().entries();
    for (const auto& [name, v] : entries) {
      if (name.equals(kNamespaces))
        add_namespaces(merged, name, v);
      else
        merged.as_dict().set(name, v);
    }
  }
  return merged;
}

} // namespace tarnvale::actions
