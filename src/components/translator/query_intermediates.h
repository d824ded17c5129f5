// The intermediary and isolated features of a catalogue, for the planning of the CTE stages.
//
// A feature is isolated when its own construct must be computed in a stage of its own: the
// bindings, EXTEND, RECURSE, RELATED, AGGREGATE, UNNEST, ARRAY_MERGE_JOIN_FN, the aggregate
// functions and the TRANSFORM kinds other than TRANSFORM_C. A feature is intermediary when it is
// isolated; when its construct is an external extraction or view, a window function,
// TRANSFORM_C, INPUT_TRANSFORM_L or an index; or when such a construct names it as one of its
// inputs (a base, a source, the bound features, keys, grouping, filter, partition and ordering
// inputs, outer keys). Under DuckDB the operand of a cast to an array of rows is intermediary
// when the cast itself is final or already intermediary; under the option "transform_a" every
// feature walked is.
//
// The query DAG's role step turns the two lists into the roles INTERMEDIARY and ISOLATED, and
// the catalogue's refresh keeps them as its own lists for the layering.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::translator {

using datamodel::FeatureName;
using datamodel::LocalFeatures;

// (intermediary, isolated): names of the catalogue only, each once, in the order the walk of
// `iter_structural_closure` first produced them; every isolated name is intermediary too. Only
// the option "transform_a" is read; none and an empty list are alike. Nothing is caught: a rule
// whose parameter is missing raises ApplicationException "PARAM-NOT-FOUND", a binding without
// "features" value::KeyError, and nothing is returned.
std::pair<std::vector<FeatureName>, std::vector<FeatureName>>
compute_intermediary_and_isolated_features(
    LocalFeatures& local_features,
    const std::optional<std::vector<std::string>>& options = std::nullopt);

// Whether a feature of this function is isolated by its construct alone (the list above).
bool isolates_by_function(std::string_view function);

// The names of the list that the catalogue holds, each once, in order (none entries dropped).
std::vector<FeatureName>
_sanitize_nodes(const std::vector<std::optional<FeatureName>>& feature_names,
                const LocalFeatures& local_features);

// The analysis for the catalogue's refresh and the query DAG's role step, which run it many
// times a request, mostly on a catalogue nothing changed in between: the lists of the last run
// in this request are given again when it ran on this catalogue and nothing it reads changed
// since. That is proven, as the refresh proves it, from the counts of edits (none counted
// since, but the refresh operation's own on entry and on return; types written count only when
// a rule of the run read a type), the features held (the same, in the same order), the final nodes
// and nodes off the closure, the partition, the target, the extra edges, the function registry and
// the option "transform_a". Otherwise it runs, and its lists are kept for the next run; a failed
// run keeps nothing.
std::pair<std::vector<FeatureName>, std::vector<FeatureName>>
shared_intermediary_and_isolated_features(
    LocalFeatures& local_features,
    const std::optional<std::vector<std::string>>& options = std::nullopt);

// Held by the catalogue's refresh operation while it runs on `local_features`: the operation's
// call counts an edit on entry and one on return, which change nothing the analysis reads.
class RefreshOperationScope {
public:
  explicit RefreshOperationScope(const LocalFeatures& local_features);
  ~RefreshOperationScope();
  RefreshOperationScope(const RefreshOperationScope&) = delete;
  RefreshOperationScope& operator=(const RefreshOperationScope&) = delete;

private:
  const LocalFeatures* previous_;
};

// Makes this analysis the one the query DAG's role step calls.
void install_intermediary_analysis();

} // namespace tarnvale::translator
