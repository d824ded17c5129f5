#include "components/translator/static_analyses/_helpers.h"

#include <algorithm>

#include "components/translator/feature_captions.h"

namespace tarnvale::translator::static_analyses {

std::vector<datamodel::FeatureName>
sorted_feature_names(const std::set<datamodel::FeatureName>& names) {
  return {names.begin(), names.end()};
}

std::vector<datamodel::FeatureName>
sorted_feature_names(const std::vector<datamodel::FeatureName>& names) {
  std::vector<datamodel::FeatureName> out = names;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string feature_label(std::string_view name, datamodel::LocalFeatures* local_features) {
  return translator::feature_label(name, local_features);
}

} // namespace tarnvale::translator::static_analyses
