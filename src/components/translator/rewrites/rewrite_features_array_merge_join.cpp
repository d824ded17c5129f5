#include "components/translator/rewrites/rewrite_features_array_merge_join.h"

#include <string>
#include <utility>
#include <vector>

#include "components/translator/dependencies_outer_keys.h"

namespace tarnvale::translator {

using datamodel::LocalFeatures;
using value::Value;

void rewrite_features_array_merge_join(LocalFeatures& local_features) {
  // The closure is walked first and written after: setting a parameter must not disturb the walk.
  std::vector<std::pair<std::string, datamodel::FeaturePtr>> joins;
  for (const auto& [name, feature] : local_features.iter_structural_closure_if_holding(
           datamodel::functions_among({"ARRAY_MERGE_JOIN_FN"})))
    if (feature && feature->function && *feature->function == "ARRAY_MERGE_JOIN_FN")
      joins.emplace_back(name, feature);
  for (const auto& [name, feature] : joins) {
    // As for a TRANSFORM: the BIND TO inputs of an EXTEND upstream key none of the outer rows.
    std::vector<datamodel::FeatureName> inputs = outer_row_inputs({name}, local_features, true);
    std::erase(inputs, name);
    feature->params.set("feature_keys", datamodel::feature_names_to_expr(inputs));
    local_features.intermediary_nodes.insert(local_features.intermediary_nodes.end(),
                                             inputs.begin(), inputs.end());
  }
}

void install_rewrite_features_array_merge_join() {
  datamodel::register_local_features_operation(
      "rewrite_features_array_merge_join", [](LocalFeatures& lf, const value::CallArgs&) -> Value {
        rewrite_features_array_merge_join(lf);
        return Value();
      });
}

} // namespace tarnvale::translator
