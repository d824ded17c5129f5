// The rewrite step of external machine-learning features. Such features compile as they are
// written: the step reads nothing, changes nothing and raises nothing.
#pragma once

#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::translator {

void rewrite_external_ml(datamodel::LocalFeatures& local_features);

} // namespace tarnvale::translator
