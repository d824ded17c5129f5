// The aggregate grain of a SELECT, checked before the statement is compiled.
//
// A bare aggregate (one without a GROUP BY of its own) may not stand beside non-aggregate SELECT
// outputs, nor alone under a WHERE that filters rows: neither defines which rows it sums. In the
// inner query of a TRANSFORM every aggregate must group by one and the same key set, which holds
// every row key its WHERE filters on. A broken rule is a UserException whose code begins
// "STATIC-ANALYSIS-"; the first one ends the validation.
//
// Names are compared in upper case: every set or list of names built here holds upper-cased
// names, while a name handed on to a look-up keeps the form the SELECT list or the dependency
// walk gave it. A feature's kind comes from its function name: an aggregate is a GROUP_BY-family
// function, a window one a WINDOW_FUNCTION-family function, and a name the function registry does
// not hold is neither. Direct inputs are `compute_direct_dependencies` without feature literals.
//
// The presentation grain analysis uses `_directly_wraps_aggregate` and
// `_resolve_select_aggregate_feature`; its `validate_presentation_grain` is reached through the
// slot below, installed by its module, so that neither module needs the other first.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/translator/feature_grain.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::static_analyses {

using datamodel::LocalFeatures;
using datamodel::QueryAttributes;
using NameSet = std::set<std::string, std::less<>>;

// The functions whose features bring row-grain values into a query.
extern const NameSet _ROW_SOURCE_FUNCTIONS;
// The functions whose features hold one value for every row.
extern const NameSet _CONSTANT_FUNCTIONS;

// --- Aggregate recognition --------------------------------------------------------------------

// The feature is a non-window aggregate, or one of its direct dependencies is.
bool _directly_wraps_aggregate(std::string_view feature_name, LocalFeatures& local_features);
// The feature that carries the aggregate of a selected output: itself, else its first direct
// dependency that is a non-window aggregate, else the name unchanged.
std::string _resolve_select_aggregate_feature(std::string_view select_feature_name,
                                              LocalFeatures& local_features);
// The upper-cased SELECT names that directly wrap an aggregate.
NameSet _select_aggregate_names(const QueryAttributes& query_attributes,
                                LocalFeatures& local_features);
// Every dependency path of the feature ends in a select aggregate before it meets another
// aggregate, a row source or a feature without dependencies; false for an empty set.
bool _depends_only_on_select_aggregates(std::string_view feature_name,
                                        const NameSet& select_aggregate_names,
                                        LocalFeatures& local_features);
// Every row-grain input of the feature is consumed inside an aggregate or a window. `stack` is
// the evaluation's set of entered names (the recursion passes it on; callers leave it null).
bool _is_aggregate_derived_expression(std::string_view feature_name, LocalFeatures& local_features,
                                      NameSet* stack = nullptr);

// --- Non-aggregate outputs and an aggregate's keys and inputs ---------------------------------

// The upper-cased non-aggregate SELECT outputs that define the presentation grain, in SELECT
// order with repetitions. Inside a TRANSFORM inner query INPUT outputs are left out.
std::vector<std::string>
_presentation_non_aggregate_select_names(const QueryAttributes& query_attributes,
                                         LocalFeatures& local_features,
                                         bool in_transform_u = false);
// The general form: scalar-safe outputs are left out too.
std::vector<std::string> _non_aggregate_select_names(const QueryAttributes& query_attributes,
                                                     LocalFeatures& local_features);
// The upper-cased measure inputs of an aggregate: its direct dependencies less its keys,
// constants, aggregates and windows.
NameSet _aggregate_direct_input_names(std::string_view aggregate_feature_name,
                                      LocalFeatures& local_features);

// --- WHERE analysis ---------------------------------------------------------------------------

// More than one non-aggregate output, or one that is a measure input of the aggregate or is
// computed directly from one.
bool _non_aggregate_overlaps_aggregate_measure(const std::vector<std::string>& non_aggregate_select,
                                               std::string_view aggregate_feature_name,
                                               LocalFeatures& local_features);
// The WHERE names a feature that is no SELECT output, aggregate, window or scalar-safe value.
bool _where_references_row_level(const QueryAttributes& query_attributes,
                                 LocalFeatures& local_features);
// The upper-cased INPUT / INPUT_TRANSFORM_L keys under the row-level part of the WHERE.
NameSet _where_row_keys(const QueryAttributes& query_attributes, LocalFeatures& local_features);

// --- Errors -----------------------------------------------------------------------------------

[[noreturn]] void _raise_implicit_grouping(std::string_view aggregate_feature_name,
                                           const std::vector<std::string>& implicit_keys,
                                           LocalFeatures& local_features);
// `at` is where the SELECT output that breaks the rule is written (none where unknown).
[[noreturn]] void _raise_aggregate_where_without_group_key(shared::Locations at = nullptr);
struct MissingGroupByArgs {
  bool with_where; // the WHERE references a row-level feature
  shared::Locations at = nullptr;
};
[[noreturn]] void _raise_missing_explicit_group_by(const MissingGroupByArgs& args);

// --- Rules and entry --------------------------------------------------------------------------

void _validate_presentation_aggregates(LocalFeatures& local_features,
                                       const QueryAttributes& query_attributes,
                                       bool in_transform_u = false);
void _validate_transform_mixed_group_keys(LocalFeatures& local_features,
                                          const QueryAttributes& query_attributes);
// Inside an aggregating TRANSFORM inner query, every element field an ORDER BY term reads outside
// an aggregate is a GROUP BY key or a SELECT output.
void _validate_transform_order_by_grain(LocalFeatures& local_features,
                                        const QueryAttributes& query_attributes);
// Where the outputs are aggregates (and grouped keys), every input an ORDER BY term reads outside
// an aggregate is a GROUP BY key or a SELECT output; so is every input the WHERE reads when an
// aggregate is grouped.
void _validate_order_by_grain(LocalFeatures& local_features,
                              const QueryAttributes& query_attributes);

struct AggregateGrainOptions {
  bool in_transform_u = false; // the statement is the inner query of a TRANSFORM
  // The SELECT names as the user wrote them; only handed on to the presentation grain analysis.
  std::optional<std::vector<std::string>> user_select_feature_names = std::nullopt;
};

// The presentation aggregate rules, then the presentation grain analysis, then (inside a
// TRANSFORM) the mixed GROUP BY key rule; the first broken rule raises.
void validate_aggregate_grain(LocalFeatures& local_features,
                              const QueryAttributes& query_attributes,
                              const AggregateGrainOptions& options = {});

// The presentation grain analysis as its module installs it. While none is installed,
// `validate_aggregate_grain` raises ApplicationException
// "PRESENTATION-GRAIN-ANALYSIS-NOT-AVAILABLE". Returns the previous one.
using PresentationGrainValidator =
    std::function<void(LocalFeatures&, const QueryAttributes&, const AggregateGrainOptions&)>;
PresentationGrainValidator set_presentation_grain_validator(PresentationGrainValidator validator);

} // namespace tarnvale::translator::static_analyses
