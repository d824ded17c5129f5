// The key rewrite of TRANSFORM_U features: which features key the rows a TRANSFORM_U packs back,
// written into its "feature_keys" parameter for the stage to read.
#pragma once

#include <set>
#include <string>

#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::translator {

// The functions whose features make the query a source of several rows.
const std::set<std::string, std::less<>>& MULTI_ROW_FUNCTIONS();

// True when a feature of the full closure has one of MULTI_ROW_FUNCTIONS.
bool has_multi_row_source_in_query(datamodel::LocalFeatures& local_features);

// In place, for every TRANSFORM_U of the structural closure: the keys are the BY feature, else
// the upstream INPUT features, else none when the query has no multi-row source (then
// UserException "TRANSFORM-MISSING-AGGREGATION-KEY"); the keys are appended to the catalogue's
// intermediary nodes.
void rewrite_features_transform_u(datamodel::LocalFeatures& local_features);

// Installs the rewrite as the catalogue operation of the same name.
void install_rewrite_features_transform_u();

} // namespace tarnvale::translator
