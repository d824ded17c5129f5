/*
 * Forms the union of two catalogues, then copies it name by name into a new one, skipping null and
 * empty features.
 */
#include "components/translator/rewrites/utils.h"

namespace tarnvale::translator {

namespace dm = tarnvale::datamodel;

dm::LocalFeaturesPtr merge_feature_rewrites(const dm::LocalFeatures& local_features,
                                            const dm::LocalFeatures& local_features_overwrite) {
  const dm::LocalFeaturesPtr merged = local_features | local_features_overwrite;
  dm::FeatureMap out;
  for (const auto& [name, feature] : merged->iter_all()) {
    const dm::FeaturePtr chosen = local_features_overwrite.get(name, feature);
    // An empty feature that comes from the base catalogue is dropped here as well.
    if (chosen && !chosen->is_empty())
      out.set(name, chosen);
  }
  return std::make_shared<dm::LocalFeatures>(std::move(out));
}

} // namespace tarnvale::translator
