#include "components/actions/use_global_properties.h"

namespace tarnvale::actions {

value::Value use_global_properties(const parser::AntlrActions& actions) {
  value::Value merged = value::Value::dict();
  for (const auto& action : actions.where_type(shared::QuelmActionType::USE_GLOBAL_PROPERTIES)) {
    value::Value properties = action.get("properties");
    if (!properties.is_dict())
      continue;
    for (const auto& [name, v] : properties.as_dict().entries())
      merged.as_dict().set(name, v);
  }
  return merged;
}

} // namespace tarnvale::actions
