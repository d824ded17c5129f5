// The aggregate rewrite of an array compilation (the inner query of a TRANSFORM run as an array of
// rows): every aggregate aggregates under the query's own GROUP BY and WHERE, the query always
// aggregates, and the compiled query outputs exactly what the clauses name.
#pragma once

#include <string>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/misc/QueryAttributes.h"

namespace tarnvale::translator {

// The names once each, first occurrence kept, empty names dropped.
std::vector<std::string> _sanitize_nodes(const std::vector<std::string>& feature_names);

// In place; returns the final nodes: the SELECT names, the WHERE and HAVING features, the ORDER BY
// names. Without any aggregate the catalogue gains "FAKE_AGGREGATION_METRIC" (a SUM of 1 under the
// query's GROUP BY), which the final nodes do not name.
std::vector<std::string>
rewrite_features_agg_transform(datamodel::LocalFeatures& local_features,
                               const datamodel::QueryAttributes& query_attributes);

// Installs the rewrite as the catalogue operation of the same name.
void install_rewrite_features_agg_transform();

} // namespace tarnvale::translator
