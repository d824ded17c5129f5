// The snapshot a failed feature lookup leaves in the request's debug output (under
// "registry_feature_missing_diagnostic"), which the developer summary renders: what was looked up,
// what the registry store gave for the qualified name and for its bare suffix, what the query
// defines, and the likely causes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "value/value.h"

namespace tarnvale::datamodel {
class LocalFeatures;
}

namespace tarnvale::shared {

// {"lookup_name", "reference", "bare_suffix" ("" for an unqualified name),
//  "registry_hit_qualified", "registry_hit_bare" (the stored feature's name, or none),
//  "registry_store_installed", "available_features", "local_feature_keys", "likely_causes"}, and
// when the current reference's namespace recorded them, its "fetch_sql_query__registry_deps" and
// the recent fetch-trace entries naming the feature ("feature_fetch_trace"), and the EXTEND and
// RELATED inner catalogues of the request that held the name ("inner_scope_hits": {"namespace",
// "artifact", "feature_name", "lookup_in_inner_keys", "lookup_in_unnamed_keys",
// "lookup_in_dependency_slice"}, the last none for a stage without a dependency slice).
// Errors of the registry store pass through: the caller records nothing then.
value::Value
build_registry_feature_missing_diagnostic(std::string_view feature_name,
                                          const datamodel::LocalFeatures& local_features,
                                          const std::string& reference);

} // namespace tarnvale::shared

namespace tarnvale::shared {

// What a fetch sees of its final nodes when it starts: {"reference", "final_nodes",
// "held_final_nodes" (those the catalogue holds), "missing_final_nodes" (the others, which the
// registry preload will ask for), "catalogue_size"}.
value::Value build_fetch_sql_query_registry_deps(const datamodel::LocalFeatures& local_features,
                                                 const std::vector<std::string>& final_nodes,
                                                 const std::string& reference);

} // namespace tarnvale::shared
