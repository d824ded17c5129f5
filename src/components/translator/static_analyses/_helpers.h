// What every static check shares: the order in which it visits the request's features and the
// label under which its messages name one.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::translator::static_analyses {

// The names in ascending code-point order, each once: the one visiting order of every check, so
// that the order of a request's findings does not depend on how its text was written.
std::vector<datamodel::FeatureName>
sorted_feature_names(const std::set<datamodel::FeatureName>& names);
std::vector<datamodel::FeatureName>
sorted_feature_names(const std::vector<datamodel::FeatureName>& names);

// The display label of a feature in messages ("feature X", or an unnamed feature's formula).
std::string feature_label(std::string_view name, datamodel::LocalFeatures* local_features);

} // namespace tarnvale::translator::static_analyses
