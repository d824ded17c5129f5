// The snapshot a fetch records when source features survive its rewrites: an INPUT or an
// external source that no binding or table rewrite replaced reaches the query build as it is.
#pragma once

#include <string>
#include <vector>

#include "value/value.h"

namespace tarnvale::datamodel {
class LocalFeatures;
}

namespace tarnvale::shared {

// {"reference", "surviving_inputs": [{"name", "function", "bound"}], "catalogue_size"}; "bound"
// tells whether a binding of the catalogue lists the feature in its "features".
value::Value
build_input_left_unrewritten_diagnostic(const datamodel::LocalFeatures& local_features,
                                        const std::vector<std::string>& surviving_inputs,
                                        const std::string& reference);

} // namespace tarnvale::shared
