// Optimisation levels of the syntax tree of one query, and the pipeline of tree passes that each
// level runs.
//
// A request carries its level as one entry of its options: "optimize:" followed by the level text.
// Level texts are trimmed, lower-cased and have "-" read as "_"; "off" stands for "none" and
// "default" for the default level. The tables below are built once and only read afterwards.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "sqltree/node.h"

namespace tarnvale::translator::sqlg::optimization {

// Ordered pipelines for SQLG tree post-processing.
enum class SqlgOptimizationLevel {
  NONE,
  FLAT,
  FLAT_COLLAPSED,
  FLAT_COLLAPSED_PRUNED,
  FLAT_COLLAPSED_OPT,
};

// Every level, in declaration order.
inline constexpr std::array<SqlgOptimizationLevel, 5> ALL_SQLG_OPTIMIZATION_LEVELS = {
    SqlgOptimizationLevel::NONE, SqlgOptimizationLevel::FLAT, SqlgOptimizationLevel::FLAT_COLLAPSED,
    SqlgOptimizationLevel::FLAT_COLLAPSED_PRUNED, SqlgOptimizationLevel::FLAT_COLLAPSED_OPT};

inline constexpr SqlgOptimizationLevel DEFAULT_SQLG_OPTIMIZATION_LEVEL =
    SqlgOptimizationLevel::FLAT;
inline constexpr std::string_view SQLG_OPTIMIZATION_DEFAULT_SENTINEL = "default";
inline constexpr std::string_view _OPTIMIZE_OPTION_PREFIX = "optimize:";
// Alternative level texts, applied after normalisation.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 1> _LEVEL_ALIASES = {
    {{"off", "none"}}};
inline constexpr std::string_view UNKNOWN_LEVEL_MESSAGE = "Unknown SQLG optimization level ";

// The level's value text: "none", "flat", "flat_collapsed", ...
std::string_view sqlg_optimization_level_value(SqlgOptimizationLevel level);

// The level a text names. Any other text: std::invalid_argument "Unknown SQLG optimization level
// '<raw>'; expected one of: default, none, ...".
SqlgOptimizationLevel normalize_sqlg_optimization_level(std::string_view raw);

// The level of a request: a non-blank `explicit_level`, else the first "optimize:" entry of the
// options, else the default level.
SqlgOptimizationLevel
parse_sqlg_optimization_level(const std::optional<std::vector<std::string>>& options,
                              const std::optional<std::string>& explicit_level = std::nullopt);

// A level argument: a level text or a level.
using LevelArg = std::variant<std::string, SqlgOptimizationLevel>;

// The options with every "optimize:" entry replaced by one last entry for `level` (not
// validated); the options themselves when `level` is absent. The given list is not changed.
std::optional<std::vector<std::string>>
inject_optimize_option(const std::optional<std::vector<std::string>>& options,
                       const std::optional<LevelArg>& level);

// ---- pipelines -------------------------------------------------------------------------------

using OptimizationStepFn =
    std::function<sqltree::NodePtr(const sqltree::NodePtr& tree, std::string_view dialect)>;
// A pass: the tree and the dialect name (its `dialect` parameter).
using OptimizationPass =
    std::function<sqltree::NodePtr(const sqltree::NodePtr& tree, std::string_view dialect)>;

struct OptimizationStep {
  std::string name;
  OptimizationStepFn fn;
  // The step on a tree the pipeline alone holds, where a step may change the tree itself rather
  // than a copy (only where nothing fails once it has begun to change it); none: `fn` always.
  OptimizationStepFn fn_in_place = {};
};

using OptimizationPipeline = std::vector<OptimizationStep>;

// A step named `name` that calls `fn` with the tree and the dialect and returns its result.
OptimizationStep _step(std::string name, OptimizationPass fn);

// The pipeline of every level, in declaration order of the levels.
const std::array<OptimizationPipeline, 5>& SQLG_OPTIMIZATION_PIPELINES();

// The level's shared pipeline (the same object on every call).
const OptimizationPipeline& pipeline_for_level(SqlgOptimizationLevel level);

} // namespace tarnvale::translator::sqlg::optimization
