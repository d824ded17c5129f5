// The optimisation entry of the fetch pipeline: runs the pipeline of a level over the syntax tree
// of one query, and reads a request's level from its options.
//
// Required steps are the steps a top-level compilation runs whatever its level; they run after the
// level's own steps, each once (a step the pipeline already has is not run again). The emitter's
// trees are valid SQL as they are built, so the list is empty: level "none" leaves the tree as
// it is.
#pragma once

#include <array>
#include <string_view>

#include "components/translator/sqlg/optimization/levels.h"
#include "sqltree/node.h"

namespace tarnvale::translator::sqlg::optimization {

inline constexpr std::array<std::string_view, 0> REQUIRED_SQLG_STEPS = {};

// The steps run for `level`: its pipeline, then the steps of the pipelines named in `required`
// (looked up among every level's steps) that the pipeline lacks, when `apply_required_steps`.
std::vector<OptimizationStep> _steps_to_run(SqlgOptimizationLevel level, bool apply_required_steps,
                                            const std::vector<std::string_view>& required = {
                                                REQUIRED_SQLG_STEPS.begin(),
                                                REQUIRED_SQLG_STEPS.end()});

// The tree after `steps` in order. A step that fails is skipped: the tree it was given goes on to
// the next step, and a warning "<step>: failed, returning original SQL" names the error and the
// dialect, so that a pass's fault never costs the query. Each tree is let go once the next one
// stands, so that a caller who hands over its own reference holds two trees at most, not one per
// step.
sqltree::NodePtr _run_steps(sqltree::NodePtr tree, const std::vector<OptimizationStep>& steps,
                            std::string_view dialect);

// The tree after the level's steps (_run_steps); the given tree is never changed (every step
// returns a new tree).
sqltree::NodePtr run_sqlg_optimization(sqltree::NodePtr tree, SqlgOptimizationLevel level,
                                       std::string_view dialect = "duckdb",
                                       bool apply_required_steps = true);

} // namespace tarnvale::translator::sqlg::optimization
