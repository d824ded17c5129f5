// The full-table aggregate rewrite.
//
// The aggregates of a catalogue that share one grouping are computed by one aggregation: they are
// gathered into one AGGREGATE feature ("AGGREGATE_" + the grouping's reference), which holds a
// copy of each under its reference name, and each aggregate is redefined as an EXTRACT of that
// copy's field out of the combined feature. A grouping with a single aggregate is left alone.
//
// A grouping's reference is the 8-character hash of its keys' values, sorted and joined with
// ", ", so that (a, b) and (b, a) share one aggregation while (a, a) and (a) do not.
#pragma once

#include <string>
#include <string_view>

#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::translator {

// "FEATURE_OR_FIELD_" + the hash of the name: the same in every request.
std::string feature_to_feature_ref(std::string_view feature_name);
// The reference of a GROUP BY expression (an array of keys, or empty).
std::string _group_by_to_group_by_ref(const datamodel::ExprPtr& group_by,
                                      datamodel::LocalFeatures& local_features);

// The rewrite, in place. A selected aggregate without "group_by": ApplicationException
// "AGGREGATE-WITHOUT-GROUP-BY". Errors of the lookups pass through; the writes made before them
// stay.
void rewrite_features_agg_full_table(datamodel::LocalFeatures& local_features);

// Installs the rewrite as the catalogue operation of the same name.
void install_rewrite_features_agg_full_table();

} // namespace tarnvale::translator
