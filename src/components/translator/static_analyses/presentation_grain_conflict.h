// The presentation grain of a SELECT: the features the outer SELECT shows and those its WHERE and
// ORDER BY reference must share one grouping grain once any of them takes its grain from an
// aggregate's GROUP BY (or from a ROW(...) that packs such an aggregate). The first conflict is
// a UserException "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT" naming both sides and grains.
//
// A grain is the tuple of upper-cased grouping labels of one feature: the labels of the GROUP BY
// keys of the aggregate that produces it, the dimension fields of the row it carries, or its own
// name for an ordinary row-level feature. Two grains are one when their label sets are equal.
// Names are compared upper-cased wherever a set or map of names is involved and are otherwise
// handed on as the catalogue spells them; function names are compared exactly.
//
// Nothing raises an error of its own except the conflict; lookup errors pass through unchanged.
// Every walk expands a name at most once, so catalogues with dependency cycles do not loop.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/static_analyses/implicit_grouping.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/misc/QueryAttributes.h"
#include "datamodel/types/Type.h"

namespace tarnvale::translator::static_analyses {

using Grain = std::vector<std::string>;
using GrainKey = std::set<std::string>;
// Upper-cased GROUP BY key (or the INPUT_TRANSFORM_L field it passes through) -> the grain of an
// aggregate grouped by it.
using GroupByKeyGrains = std::map<std::string, Grain, std::less<>>;
// (clause, feature name); clause "SELECT", "WHERE" or "ORDER BY".
using PresentationEntry = std::pair<std::string, std::string>;
// (feature name, grain) of the SELECT features that have a grain, in SELECT order.
using SelectEntries = std::vector<std::pair<std::string, Grain>>;

extern const NameSet _COMPARISON_FUNCTIONS;
extern const NameSet _LOGICAL_FUNCTIONS;
extern const NameSet _ROW_BINDING_FUNCTIONS;

GrainKey _grain_key(const Grain& grain);

// The check. `options.user_select_feature_names` (upper-cased here) limits the SELECT items that
// count; `options.in_transform_u` prefixes the messages and relaxes the clause check for a flat
// SELECT.
void validate_presentation_grain(LocalFeatures& local_features,
                                 const QueryAttributes& query_attributes,
                                 const AggregateGrainOptions& options = {});
// Installs the check as the grain validator of the aggregate grouping analysis (done once when the
// program starts; calling it again is harmless).
void install_presentation_grain_validator();

// --- Presentation features and reference grain ------------------------------------------------

std::vector<PresentationEntry> _collect_presentation_features(
    const QueryAttributes& query_attributes, LocalFeatures& local_features,
    const std::optional<NameSet>& user_select_feature_names,
    const GroupByKeyGrains* group_by_key_grains, const NameSet* select_output_names);
std::vector<std::string> _collect_clause_features(const datamodel::ExprPtr& expr,
                                                  LocalFeatures& local_features,
                                                  const GroupByKeyGrains* group_by_key_grains,
                                                  const NameSet* select_output_names);
// The conditions under AND / OR / NOT of a clause root (comparisons kept whole, scalar-safe
// operands dropped); a logical feature reached again through a cycle adds nothing.
std::vector<std::string> _clause_feature_candidates(std::string_view root,
                                                    LocalFeatures& local_features);
bool _depends_only_on_select_outputs(std::string_view feature_name,
                                     const NameSet& select_output_closure,
                                     LocalFeatures& local_features, NameSet* stack = nullptr);
bool _is_open_pipeline_row_filter(std::string_view feature_name, LocalFeatures& local_features,
                                  const GroupByKeyGrains& group_by_key_grains,
                                  const NameSet& select_output_names);
std::optional<Grain> _presentation_reference_grain(const SelectEntries& select_entries,
                                                   LocalFeatures& local_features);

// --- References and grains of one feature -----------------------------------------------------

// A field read out of a ROW(...) feature (through EXTRACT features) stands for that row feature;
// any other name stands for itself. An EXTRACT chain that leads back into itself stands for the
// name passed in.
std::string _resolve_presentation_reference(std::string_view feature_name,
                                            LocalFeatures& local_features);
std::optional<Grain> _presentation_grain(std::string_view feature_name,
                                         LocalFeatures& local_features,
                                         const GroupByKeyGrains* group_by_key_grains = nullptr,
                                         const Grain* reference_grain = nullptr);
bool _uses_window_broadcast(std::string_view feature_name, LocalFeatures& local_features);
Grain _row_level_grain(std::string_view feature_name, LocalFeatures& local_features);
std::optional<Grain> _single_field_extract_grain(std::string_view feature_name,
                                                 LocalFeatures& local_features);

// --- Rows ------------------------------------------------------------------------------------

Grain _row_constructor_grain(std::string_view row_name, LocalFeatures& local_features);
Grain _dimension_field_labels(const datamodel::RowType& row_type);
bool _is_measure_type(const datamodel::Type& feature_type);
std::shared_ptr<datamodel::RowType> _as_row_type(const datamodel::TypePtr& type_obj);
std::shared_ptr<datamodel::RowType> _resolve_row_type_for_feature(std::string_view feature_name,
                                                                  LocalFeatures& local_features,
                                                                  NameSet* stack = nullptr);

// --- TRANSFORM_L inputs -----------------------------------------------------------------------

std::optional<std::string> _matching_input_transform_l_name(std::string_view feature_name,
                                                            LocalFeatures& local_features);
std::optional<std::string> _underlying_input_transform_l_field(std::string_view feature_name,
                                                               LocalFeatures& local_features);
std::optional<Grain> _input_transform_l_grain(std::string_view feature_name,
                                              LocalFeatures& local_features);
std::optional<Grain> _input_transform_field_grain(std::string_view feature_name,
                                                  LocalFeatures& local_features,
                                                  const Grain* reference_grain = nullptr);
std::string _input_transform_l_display_name(std::string_view feature_name,
                                            LocalFeatures& local_features);

// --- Aggregate grains -------------------------------------------------------------------------

std::string _grain_label_for_group_by_key(std::string_view key_name, LocalFeatures& local_features);
Grain _aggregate_group_by_grain(std::string_view aggregate_name, LocalFeatures& local_features);
std::optional<Grain> _row_constructor_aggregate_grain(std::string_view row_name,
                                                      LocalFeatures& local_features);
std::optional<Grain> _aggregate_defined_grain(std::string_view feature_name,
                                              LocalFeatures& local_features);
GroupByKeyGrains _build_group_by_key_grains(const QueryAttributes& query_attributes,
                                            LocalFeatures& local_features);
void _register_aggregate_group_by_keys(std::string_view aggregate_name,
                                       GroupByKeyGrains& grains_by_key,
                                       LocalFeatures& local_features);
bool _select_row_aggregate_grain_mismatch(std::string_view feature_name,
                                          LocalFeatures& local_features);
bool _transform_flat_aggregate_select(const SelectEntries& select_entries,
                                      LocalFeatures& local_features);

// --- Messages ---------------------------------------------------------------------------------

std::string _grain_labels_display(const Grain& grain);
Grain _order_grain_for_display(const Grain& grain, const Grain* reference_grain);
std::string _presentation_feature_label(std::string_view feature_name,
                                        LocalFeatures& local_features, bool in_transform_u = false);
[[noreturn]] void _raise_select_mixes(std::string_view feature_a, const Grain& grain_a,
                                      std::string_view feature_b, const Grain& grain_b,
                                      LocalFeatures& local_features, bool in_transform_u);
struct ClauseMismatch {
  std::string clause; // "WHERE" or "ORDER BY"
  std::string outlier_feature_name;
  Grain outlier_grain;
  Grain reference_grain;
  bool in_transform_u = false;
};
[[noreturn]] void _raise_clause_mismatch(const ClauseMismatch& mismatch,
                                         LocalFeatures& local_features);

} // namespace tarnvale::translator::static_analyses
