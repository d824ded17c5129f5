// The EXTEND stage: the SQL of the lookup features the EXTEND rewrite writes ("EXTEND_<hash>",
// function "EXTEND"), their output types, and the dependency slices that EXTEND and RELATED
// bodies compile with.
//
// Dependency slice. A stage that compiles a body (the added features of an EXTEND, the ADD
// feature of a RELATED) in a nested fetch needs a catalogue holding exactly what the body needs:
// the anchor, everything upstream of it, the WITH features of the EXTEND and the ADD features of
// the RELATED among those (and their upstream features), the bound features of column sources,
// the entity markers of the types, the binders that bind any of these (a binder binding a feature
// the stage binds itself stays out) and what those rest on. The slice keeps the catalogue's own
// feature objects in the catalogue's order; entity markers the catalogue lacks come from the
// request's base catalogue. Each slice leaves an "extend_deps_slice" event in the feature-fetch
// trace.
//
// Standalone inner catalogue. An aggregating body is compiled outside the outer query's grain: the
// slices of all added features merged and cloned, every binder made non-nested, each bound name
// depending on its binders, flagged for cross compilation and set to the outer target.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/types/Type.h"

namespace tarnvale::translator {

using datamodel::FeatureName;
using datamodel::LocalFeatures;
using datamodel::LocalFeaturesPtr;

// BIND_VALUE, BIND_VALUES, BIND_SQL, BIND_SQL_OR, BIND_COLUMNS, BIND_KEYSET.
const std::set<std::string, std::less<>>& _BINDER_FUNCTIONS();
// (binder name, the names it binds) of every binder of the catalogue, in catalogue order.
std::vector<std::pair<FeatureName, std::vector<FeatureName>>>
_extend_on_iter_binders(LocalFeatures& local_features);

// The dependency slice of one anchor. A binder binding any of `features_with_internal_bindings`
// stays out. Errors of the lookups pass through; nothing is recorded for a failed call.
LocalFeaturesPtr get_local_features_dependencies_extend(
    std::string_view feature_name, LocalFeatures& local_features,
    const std::vector<FeatureName>& features_with_internal_bindings = {});

// The carried names without those the stage adds itself (the very list when nothing is added).
std::vector<FeatureName>
pass_through_features_excluding_added_overlap(const std::vector<FeatureName>& features_non_affected,
                                              const std::vector<FeatureName>& features_added);

// The standalone catalogue of an aggregating body; `caller` tags its unnamed-feature load
// ("extend_inner_aggregation_standalone", "extend_on_inner", "related_on_inner",
// "related_inner_aggregation_standalone").
LocalFeaturesPtr build_standalone_inner_features_for_aggregation(
    const std::vector<FeatureName>& add_feature_names, LocalFeatures& local_features,
    const std::vector<FeatureName>& features_with_internal_bindings, std::string_view caller);

// The base's row fields (of its element row for an ARRAY of ROW), named by `create_field_name`
// at their 1-based positions; the base-type errors, labelled by the base feature, otherwise.
std::vector<datamodel::RowField>
extract_base_fields_from_base_row_feature(std::string_view base, LocalFeatures& local_features);
// "EXTEND-BASE-TYPE-ERROR-ARRAY" (with the ZIP() hint) for an array, "EXTEND-BASE-TYPE-ERROR"
// otherwise.
[[noreturn]] void _raise_extend_base_must_be_row_or_array(std::string_view defining_feature_label,
                                                          const datamodel::TypePtr& base_type);
// The first 16 hexadecimal digits, upper-cased, of the SHA-256 of the feature's name.
std::string _extend_col_suffix(std::string_view feature_final);

} // namespace tarnvale::translator
