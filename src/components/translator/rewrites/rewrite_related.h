// The user-level RELATED rewrites and the helpers that the RELATED checks and stages share.
//
// RELATED_EXTEND(joined VIA base [BIND TO key]) is an EXTEND written short: the key is wrapped
// into a one-field row "RELATED_ROW_<hash>", an EXTEND "RELATED_EXND_<hash>" adds the joined
// feature to it, bound through the field to the joined feature's one INPUT (or to its GROUP BY
// key for an aggregate, or to the BIND TO target), and the feature itself becomes an EXTRACT of
// the added field. The hash is that of the feature's name, so a name gives the same features in
// every request.
//
// RELATED and RELATED_EXTEND features that fetch through the same key, BIND TO and lookup path
// are merged into one fetch: their joined features become the fields of one row
// "RELATED_BATCH_ROW_<hash>", one feature "RELATED_BATCH_<hash>" of the same function fetches that
// row, and every member becomes an EXTRACT of its field. Features with an ON predicate, features
// used directly inside a ROW or an EXTEND, and groups whose members depend on each other stay as
// they are.
//
// Both rewrites analyse a snapshot of the catalogue taken before their first change and write to
// the live catalogue; what was written before an error stays written.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {

using datamodel::FeatureName;
using datamodel::LocalFeatures;

// UserException "RELATED-MULTIPLE-BIND-TO", "RELATED-FEATURE-NOT-FOUND",
// "RELATED-COMPLEX-EXPRESSION_2", "RELATED-NO-INPUT_2", "RELATED-MULTIPLE-INPUTS_2".
void rewrite_related(LocalFeatures& local_features);
// No error of its own; lookup errors pass through.
void rewrite_features_related_batch(LocalFeatures& local_features);

// The INPUT and INPUT_TRANSFORM_L features the feature rests on (feature literals not followed).
std::vector<FeatureName> get_input_features(std::string_view feature_name,
                                            LocalFeatures& local_features);

// "RELATED-MULTIPLE-BIND-TO"; with a feature and its catalogue the error carries the feature's
// location (unless one is given) and its name and label.
[[noreturn]] void raise_related_multiple_bind_to(std::optional<std::string_view> feature_name,
                                                 LocalFeatures* local_features,
                                                 shared::Locations location = nullptr);
// "RELATED-FEATURE-NOT-FOUND" for the feature a RELATED(check VIA base) names.
[[noreturn]] void raise_related_feature_not_found(std::string_view check_feature_name,
                                                  std::string_view base_value,
                                                  std::optional<std::string_view> feature_name,
                                                  LocalFeatures* local_features);

// Installs both rewrites as the catalogue operations of the same names.
void install_related_rewrites();

} // namespace tarnvale::translator
