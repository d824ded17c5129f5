/*
 * Looks up a binding by name and reads one parameter's plain value; a null binding, a missing
 * parameter and an empty expression all give the same none value.
 */
#include "components/translator/sources.h"

#include "components/registry/features.h"

namespace tarnvale::translator {

value::Value _bind_nested_flag(std::string_view binding_name,
                               datamodel::LocalFeatures& local_features) {
  const datamodel::FeaturePtr binding = registry::get_feature(binding_name, local_features);
  const datamodel::ExprPtr nested = binding ? binding->param("nested") : nullptr;
  if (!nested || nested->is_empty())
    return value::Value();
  return nested->get_value();
}

} // namespace tarnvale::translator
