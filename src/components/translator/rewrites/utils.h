// Helpers the catalogue rewrites share.
#pragma once

#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::translator {

// A new catalogue: `local_features` overlaid with `local_features_overwrite`, in the order of
// their union; a name the overlay holds takes the overlay's feature, and an empty feature in the
// overlay removes its name. Neither argument is written.
datamodel::LocalFeaturesPtr
merge_feature_rewrites(const datamodel::LocalFeatures& local_features,
                       const datamodel::LocalFeatures& local_features_overwrite);

} // namespace tarnvale::translator
