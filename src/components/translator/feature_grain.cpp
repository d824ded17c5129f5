/*
 * Classifies features by walking their direct dependencies in the local catalogue. Two walks give
 * different answers: is_constant_feature recurses with a caller-owned memo and fails at a function
 * that reads rows, while _is_feature_scalar_safe uses an explicit stack and looks only at where
 * the paths end. An aggregate over a CONSTANT is therefore scalar-safe but not constant. Both rest
 * on the function-name sets below, and reads_rows decides by name or registry lookup. The grouping
 * helpers at the end read an aggregate's declared keys instead of its dependencies.
 */
#include "components/translator/feature_grain.h"

#include <algorithm>
#include <unordered_set>
#include <vector>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies.h"
#include "components/translator/feature_captions.h"
#include "datamodel/functions/registry.h"
#include "value/unicode.h"

namespace tarnvale::translator {

const std::set<std::string, std::less<>> _SCALAR_UNIQUE_FUNCTIONS = {"CONSTANT", "VALUE",
                                                                     "BIND_VALUE", "EVAL_CONST"};
// Ends a path in _is_feature_scalar_safe only; reads_rows counts the same function as reading rows
// through its "EXTERNAL_" prefix, so is_constant_feature rejects it.
const std::set<std::string, std::less<>> _BINDING_SOURCE_FUNCTIONS = {"EXTERNAL_WITH_BINDINGS"};

bool is_constant_feature(const std::string& feature_name, datamodel::LocalFeatures& lf,
                         std::unordered_map<std::string, bool>& memo) {
  if (auto known = memo.find(feature_name); known != memo.end())
    return known->second;
  // Provisional answer, set before the recursion: a feature that reaches itself again finds false
  // here instead of recursing without end.
  memo[feature_name] = false;
  // A name the catalogue does not hold gets no function and so ends as not constant, without a
  // registry lookup.
  const std::optional<std::string> function =
      lf.contains(feature_name) ? registry::get_feature_function(feature_name, lf) : std::nullopt;
  bool result = false;
  if (function && _SCALAR_UNIQUE_FUNCTIONS.contains(*function)) {
    result = true;
  } else if (function && !reads_rows(*function)) {
    // A variant of a constant is written out as its base with the replacements put in: an
    // operation on literals, which reads no feature.
    const std::vector<std::string> deps =
        compute_direct_dependencies(feature_name, lf, nullptr, false);
    // A literal the parser set apart (an element of a bound list) is no value of the request's.
    result = deps.empty()
                 ? !is_unnamed_feature_name(feature_name) && is_literal_valued(feature_name, lf)
                 : std::all_of(deps.begin(), deps.end(), [&](const std::string& d) {
                     return is_constant_feature(d, lf, memo);
                   });
  }
  memo[feature_name] = result;
  return result;
}

bool reads_rows(std::string_view function) {
  // The functions whose stages make rows of their own, or read those of a nested query.
  static const std::set<std::string, std::less<>> kStageFunctions = {
      "AGGREGATE",         "UNNEST",      "EXTEND",
      "RELATED",           "RECURSE",     "INPUT",
      "INPUT_TRANSFORM_L", "TRANSFORM_U", "TRANSFORM_L",
      "TRANSFORM_A",       "TRANSFORM_C", "ARRAY_MERGE_JOIN_FN"};
  // Must come before the prefix tests: BIND_VALUE would otherwise match "BIND_" and count as
  // reading rows.
  if (_SCALAR_UNIQUE_FUNCTIONS.contains(function))
    return false;
  return kStageFunctions.contains(function) || registry::is_aggregate_function(function) ||
         registry::is_window_function(function) || function.starts_with("BIND_") ||
         function.starts_with("EXTERNAL_") || function.starts_with("SOURCE_");
}

bool is_literal_valued(std::string_view feature_name, datamodel::LocalFeatures& lf) {
  if (!lf.contains(feature_name) ||
      !compute_direct_dependencies(feature_name, lf, nullptr, false).empty())
    return false;
  const std::string function = registry::get_feature_function(feature_name, lf).value_or("");
  // A feature with no known function is not taken for a literal, since reads_rows("") alone would
  // let it through.
  return !function.empty() && !reads_rows(function);
}

bool _is_feature_scalar_safe(std::string_view feature_name, datamodel::LocalFeatures& lf) {
  std::unordered_set<std::string> visited;
  std::vector<std::string> stack{std::string(feature_name)};
  while (!stack.empty()) {
    std::string name = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(name).second)
      continue;
    const std::string function = registry::get_feature_function(name, lf).value_or("");
    if (_SCALAR_UNIQUE_FUNCTIONS.contains(function) || _BINDING_SOURCE_FUNCTIONS.contains(function))
      continue;
    std::vector<std::string> deps = compute_direct_dependencies(name, lf, nullptr, false);
    // A leaf that is neither kind of source settles the answer for the whole walk, even a
    // literal-valued one: an array of literals is constant for is_constant_feature but not
    // scalar-safe here.
    if (deps.empty())
      return false;
    for (auto& d : deps)
      stack.push_back(std::move(d));
  }
  return true;
}

namespace static_analyses {

bool is_geospatial_aggregate(const std::string& function) {
  const datamodel::FunctionConfigPtr config =
      datamodel::get_function_registry()->get_function(function, true);
  // A function without a registry entry, including the empty name _group_by_keys passes for a
  // feature without one, is not geospatial.
  return config && config->category == shared::FunctionCategoryEnum::GEOSPATIAL__AGGREGATION;
}

NameSet _group_by_keys(std::string_view feature_name, datamodel::LocalFeatures& local_features) {
  // A geospatial aggregate has no grouping parameter: it declares no keys.
  if (is_geospatial_aggregate(
          registry::get_feature_function(feature_name, local_features).value_or("")))
    return {};
  auto group_by = registry::get_feature_param(feature_name, "group_by", local_features);
  NameSet keys;
  if (!group_by || !group_by->is_array())
    return keys;
  // The list is held in the loop's initialiser so that it outlives the iteration. Null elements
  // and those that name no feature are skipped; upper-casing merges keys differing only in case,
  // so city and City give the single key CITY.
  for (auto inner_exprs = group_by->get_inner_exprs(&local_features);
       const auto& element : *inner_exprs)
    if (element)
      if (auto name = element->get_value_feature_name())
        keys.insert(value::str_upper(*name));
  return keys;
}

} // namespace static_analyses

} // namespace tarnvale::translator
