// The array merge join rewrite.
//
// An ARRAY_MERGE_JOIN_FN feature (two arrays of rows merged on a shared field, written with VIA)
// is compiled by the ARRAY_MERGE_JOIN stage, which reads its "feature_keys" parameter as its key
// features. The rewrite gives each such feature the INPUT features upstream of it as those keys
// and carries them as intermediary nodes, so that the plan computes them up to the stage although
// no output selects them.
#pragma once

#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::translator {

// The rewrite, in place. Each run replaces "feature_keys" and appends the inputs to
// `intermediary_nodes` again (names already there included). Errors of the dependency lookup pass
// through; features handled before them keep their new keys.
void rewrite_features_array_merge_join(datamodel::LocalFeatures& local_features);

// Installs the rewrite as the catalogue operation of the same name.
void install_rewrite_features_array_merge_join();

} // namespace tarnvale::translator
