// The EXTEND rewrite and the binding analysis it shares with the RELATED rewrite.
//
// An EXTEND feature adds to a base (a ROW, or an ARRAY of ROW) the values of other features,
// looked up for each base row. The rewrite groups the EXTEND features of a catalogue by their
// base, their binding pairs (VIA field BIND TO feature, or pairs inferred from entity annotations)
// and whether they aggregate; an ON form is a group of its own. For each group it writes one
// lookup feature "EXTEND_<hash>" (function "EXTEND", the hash of the base alone when the base has
// one group) that the EXTEND stage compiles, and redefines every member, under its own name, as an
// "EXTRACT" of its fields from that lookup feature. A keyed group's bindings are validated and the
// reachability of every INPUT the added features rest on is checked before the lookup feature is
// written.
//
// Reads go to a snapshot (a catalogue over a copy of the features map taken before the first
// change) where the definitions as the user wrote them matter, and to the live catalogue where
// the group's EXTRACT forms must be seen; writes go to the live catalogue only.
#pragma once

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

using ExtendNameSet = std::set<FeatureName, std::less<>>;

// The rewrite, in place. UserException "EXTEND-WRONG-BASE", "EXTEND-WRONG-BINDING",
// "EXTEND-BINDING-FIELD-NOT-FOUND", "EXTEND-BINDING-INFERENCE-FAILED", the key-type codes,
// "EXTEND-UNRESOLVABLE-DEPENDENCY-PATH" and "EXTEND-MISSING-INPUT-FOR-GROUPBY"; what was written
// before an error stays written.
void rewrite_features_extend(LocalFeatures& local_features);
// UserException "EXTEND-WRONG-BINDING" at the EXTEND `name` unless it writes as many VIA fields as
// BIND TO features.
void check_extend_binding_count(const FeatureName& name, LocalFeatures& lf);
// A plain lookup computes its added features for each outer row from the key its VIA ... BIND TO
// pairs give, and from the inputs of the outer rows' own binding that they read: those are
// computed before the lookup's stage (an edge from `stage_feature` onto each), which then carries
// them into its inner query instead of binding their rows there again.
void carry_outer_inputs(LocalFeatures& local_features, const FeatureName& stage_feature,
                        const std::vector<FeatureName>& added,
                        const std::vector<FeatureName>& binding_features);
// Installs the rewrite as the catalogue operation of the same name.
void install_rewrite_features_extend();

// --- Binding analysis ---------------------------------------------------------------------------

// The features that the given ones finally rest on (those without direct dependencies), sorted,
// each once. The walk enters no name of `stop_at`; a starting name without dependencies is itself
// a leaf; a name the catalogue lacks counts as a leaf.
std::vector<FeatureName> get_upstream_leaf_features(const std::vector<FeatureName>& features,
                                                    LocalFeatures& local_features,
                                                    const ExtendNameSet* stop_at = nullptr);
// "FEATURE_OR_FIELD_" + the 8-character hash of the name as written.
std::string feature_to_feature_ref(std::string_view feature_name);
// The features the FOR clause binds: the "features" of every BIND_VALUE, BIND_VALUES,
// BIND_COLUMNS, BIND_SQL and BIND_SQL_OR feature.
ExtendNameSet _get_externally_bound_features(LocalFeatures& local_features);
// Whether the feature has a non-empty "on_condition"; false for a name the catalogue lacks.
bool _extend_on_condition_present(std::string_view feature_name, LocalFeatures& local_features);
// The aggregate a feature to add is: the feature itself when it aggregates, or the AGGREGATE
// feature whose field it extracts (aggregates of one grouping are merged into one, which holds
// their GROUP BY); none for any other feature.
std::optional<FeatureName> extend_aggregate_of(const FeatureName& name,
                                               LocalFeatures& local_features);
// Whether the features to add aggregate: one of them, or a feature they rest on, is an aggregate
// or an AGGREGATE feature. The EXTEND stage then joins an aggregation back on the binding.
bool extend_features_aggregate(const std::vector<FeatureName>& features,
                               LocalFeatures& local_features);
// The INPUT features among the identifier GROUP BY keys of the aggregates to add and everything
// upstream of those keys (a key that is an INPUT itself included).
ExtendNameSet
_get_compulsory_input_ancestors_from_group_by(const std::vector<FeatureName>& features,
                                              LocalFeatures& local_features);
// The identifier GROUP BY keys of the aggregates to add, in order, each once.
std::vector<FeatureName> _get_group_by_feature_names(const std::vector<FeatureName>& features,
                                                     LocalFeatures& local_features);
// (name, entity annotation of the field's type).
std::pair<std::string, std::optional<std::string>>
_get_row_field_details(const datamodel::RowField& row_field);
// The feature an EXTRACT feature's "base" names; none for another feature or another base.
std::optional<FeatureName> _extract_base_of(const datamodel::FeaturePtr& feature);
// The EXTRACT features whose "base" names one of the given features, in catalogue order.
std::vector<FeatureName> _extend_consumer_feature_names(const std::vector<FeatureName>& extend,
                                                        LocalFeatures& local_features);

// --- Key-type validation and messages -----------------------------------------------------------

// (name, label) of the feature an EXTEND error is reported against: the first EXTRACT reading a
// member when there is one, else the first member; with several readers the label names them all
// ("features a, b").
std::pair<FeatureName, std::string>
_defining_feature_for_extend_error(const std::vector<FeatureName>& extend_feature_names,
                                   LocalFeatures& local_features);

struct ExtendBindingKeyTypes {
  std::vector<std::string> bound_fields = {}; // upper-cased base field names
  std::vector<FeatureName> bound_features = {};
  datamodel::TypePtr base_type;
  std::vector<FeatureName> extend_feature_names;
};
// Each pair (up to the shorter list) whose field the base has: the entity rule
// ("EXTEND-ENTITY-MISMATCH"), the array rule ("EXTEND-BINDING-TYPE-UNSUPPORTED"), then the type
// rule ("EXTEND-BINDING-TYPE-MISMATCH"); located at the defining feature, no extensions.
void _validate_extend_binding_key_types(const ExtendBindingKeyTypes& args,
                                        LocalFeatures& local_features);

// (message, hint or none) for INPUT features no binding reaches: the aggregation text when the
// features to add group by identifiers, else the dependency text; the hint names each unresolved
// feature followed by " := BIND_SQL(...)".
std::pair<std::string, std::optional<std::string>> _format_unresolved_extend_message(
    const std::vector<FeatureName>& unresolved, const std::vector<FeatureName>& features_dedup,
    const ExtendNameSet& externally_bound_features, std::string_view defining_feature_label,
    LocalFeatures& local_features);

// The names of the added fields alone, as `_pretty_naming_for_fields` gives them after the base's
// (a row of a chain of EXTENDs is a field longer each step: its base names need no copy).
std::vector<std::string>
_pretty_naming_for_added_fields(std::size_t base_field_count,
                                const std::vector<std::optional<std::string>>& fields_to_add,
                                const std::vector<datamodel::ExprPtr>& features_to_add_exprs);

// The base field names followed by one name per added field (`create_field_name` of the given
// name or none, at position len(base) + i).
std::vector<std::string>
_pretty_naming_for_fields(const std::vector<std::string>& fields_base_names,
                          const std::vector<std::optional<std::string>>& fields_to_add,
                          const std::vector<datamodel::ExprPtr>& features_to_add_exprs);

} // namespace tarnvale::translator
