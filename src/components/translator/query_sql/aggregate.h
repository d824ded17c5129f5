// The AGGREGATE stage: one feature whose function is AGGREGATE (several aggregates bundled into
// one struct value) or an aggregate function, computed over the previous layer grouped by the
// carried features and by the feature's "group_by" keys.
//
// Two CTEs per stage, registered in this order:
//   <layer>_aggregation: SELECT <carried>, <keys>, <aggregate> AS <feature> FROM <previous layer>
//                        [GROUP BY <carried>, <keys>]   (each name once, first position wins)
//   <layer>:             SELECT <carried>, <keys>, <feature> FROM <layer>_aggregation
// An AGGREGATE of one inner feature gives that aggregate's bare value; of several, the target
// language's struct (DuckDB STRUCT_PACK, Trino CAST(ROW(...) AS ROW(...)), BigQuery STRUCT,
// DataFusion named_struct). An aggregate of the results of a finer grouping whose rows the previous
// layer still holds (for one that counts them) reads their distinct groups instead (`finer_grain`);
// members of different grains are computed apart, each over its rows, and joined on the keys.
// Since the main CTE is registered last, the layer's legacy name denotes it. In a nested
// compilation the fragment holds both CTEs, the second reading the first by its legacy name
// "<cte_prefix><layer>_aggregation".
//
// The checks run before anything is rendered or registered, on both emitter roads: a "group_by"
// that is neither an array nor empty is UserException "AGGREGATE-GROUP-BY-NOT-ARRAY"; an
// AGGREGATE holding a feature that is not an aggregate is "ONLY-AGGREGATE-FUNCTIONS-ALLOWED".
// With "sqlg_plan" in the parameters the prepared lists go to `emit_aggregate_sqlglot`.
//
// What a feature's value is across the rows (constant, scalar-safe, reading rows) is told in
// feature_grain.h, which the grouping analyses read too.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "components/translator/feature_grain.h"
#include "datamodel/expr_and_features/classes.h"
#include "value/value.h"

namespace tarnvale::translator {

extern const std::string_view AGGREGATION_TEMPLATE;
extern const std::string_view AGGREGATE_RESELECTION_TEMPLATE;

// `options` does not change the result; it is accepted as the plan assembly passes it.
std::string
query_aggregate(const std::string& feature_final, const datamodel::LocalFeaturesPtr& local_features,
                const value::Value& jinja_params,
                const std::optional<std::vector<std::string>>& features_non_affected = std::nullopt,
                const std::optional<std::vector<std::string>>& options = std::nullopt);

// The grain an aggregate reads when it aggregates the results of a finer grouping (SUM(s) GROUP BY
// g over s GROUP BY (g, h)): each of their groups once, not each row that carries their value.
struct FinerGrain {
  std::string aggregate;         // the finest aggregate read, whose keys hold the others'
  std::vector<std::string> keys; // its GROUP BY keys, as the catalogue names them
};
// The finer grain `aggregate` (an aggregate function, not an AGGREGATE) reads: every path beside
// its own GROUP BY keys ends at aggregates whose keys are all among the keys of one of them, at
// those keys or at constants (no window on the way), and those keys are more than its own. None
// for an aggregate that reads the rows (COUNT(*), SUM(v), an aggregate of a key) or the results
// of unrelated groupings.
std::optional<FinerGrain> finer_grain(const std::string& aggregate,
                                      datamodel::LocalFeatures& local_features);

// Windows over the results of an aggregation (COUNT(*) OVER (PARTITION BY s) over s GROUP BY g)
// are values of its grain: they are computed over its groups, one row each, and joined back to
// the rows of the stage that computes them, whatever else those rows carry.
struct GrainWindows {
  std::vector<std::string> windows; // features the stage computes, as it names them
  std::vector<std::string> keys;    // the aggregation's keys, as the previous layer holds them
  std::vector<std::string> reads;   // the other columns of the previous layer the windows read
  // Keys and reads BigQuery groups by no value of (ARRAY, STRUCT, JSON): told apart by their text.
  std::vector<std::string> by_text = {};
};
// The windows of a STANDARD stage at `layer` computed over an aggregation's groups, one entry per
// grain. A window reading row columns, or aggregates of unlike groupings, stays over the rows.
std::vector<GrainWindows> grain_windows(const std::vector<std::string>& computed,
                                        const value::Value& jinja_params, std::int64_t layer,
                                        datamodel::LocalFeatures& local_features);

// The GROUP BY keys of the finest aggregation a window's inputs reach, as the catalogue names
// them: the columns its stage needs beside what it reads to compute it over those groups. None for
// a window that reaches no aggregate.
std::vector<std::string> grain_window_keys(const std::string& window,
                                           datamodel::LocalFeatures& local_features);

// The template helper "deduplicate": the first identifier expression of each name, in order.
const value::Value& deduplicate_helper();

} // namespace tarnvale::translator
