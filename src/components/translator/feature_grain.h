// What a feature's value is across the rows of its query: one value for all of them (a constant, a
// scalar-safe feature) or a value of the rows (a function that reads rows of its own), and the
// GROUP BY keys of an aggregate. The AGGREGATE stage and the grouping analyses both read these.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <unordered_map>

#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::translator {

// "CONSTANT", "VALUE", "BIND_VALUE", "EVAL_CONST".
extern const std::set<std::string, std::less<>> _SCALAR_UNIQUE_FUNCTIONS;
// "EXTERNAL_WITH_BINDINGS".
extern const std::set<std::string, std::less<>> _BINDING_SOURCE_FUNCTIONS;

// Whether every dependency path of a feature reaches a constant-like or bound source before a
// feature without dependencies. Lookup errors pass through. Each feature is looked at once, so
// cycles end the walk.
bool _is_feature_scalar_safe(std::string_view feature_name,
                             datamodel::LocalFeatures& local_features);

// Whether a function reads rows of its own: an aggregate, a window, an input, a stage with rows or
// a nested query of its own (UNNEST, EXTEND, TRANSFORM, ...), or a binding, external or source
// function (BIND_VALUE, one value, is none).
bool reads_rows(std::string_view function);
// Whether a feature that reads no other feature is one value for every row: its definition is
// built from literals alone (an array of literals, the replacements a variant puts into its
// base's formula), and its function reads no rows of its own (`reads_rows`).
bool is_literal_valued(std::string_view feature_name, datamodel::LocalFeatures& local_features);

// Whether every path of a feature's dependencies ends at a literal value
// (`_SCALAR_UNIQUE_FUNCTIONS` or `is_literal_valued`), none passing a function that reads rows: one
// value for the whole query. `memo` keeps the answers of one walk's features (a cycle is no
// constant).
bool is_constant_feature(const std::string& feature_name, datamodel::LocalFeatures& local_features,
                         std::unordered_map<std::string, bool>& memo);

namespace static_analyses {

using NameSet = std::set<std::string, std::less<>>;

// An aggregate folds the rows of its query into one value. The geospatial aggregates fold them as
// the ordinary ones do, though they hold no GROUP BY of their own: beside a key they would leave it
// ungrouped, which every database refuses, so they stand under the same rules.
bool is_geospatial_aggregate(const std::string& function);
// The upper-cased GROUP BY keys of an aggregate feature; empty when its "group_by" is no array.
NameSet _group_by_keys(std::string_view feature_name, datamodel::LocalFeatures& local_features);

} // namespace static_analyses

} // namespace tarnvale::translator
