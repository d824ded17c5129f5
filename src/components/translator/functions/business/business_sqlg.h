// Syntax-tree builders of the business functions (activity bits, time travel, simulations) and
// the shapes they share. Every builder takes the build of one call and returns one node; a builder
// without a form for the build's dialect raises UserException "<NAME>-NOT-SUPPORTED-DIALECT"
// ("<NAME>() is not available for SQL dialect <LANGUAGE> when defining <feature>.").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "components/translator/sqlg/expr.h"

namespace tarnvale::translator::functions::business {

// Days held by an activity-bits value: bits 0 to 55 are the days, bit 56 the active-before guard.
inline constexpr std::int64_t ACTIVITY_BITS_MAX_DAYS = 56;
// The largest count a Poisson draw gives; every key beyond the last threshold gets it.
inline constexpr std::int64_t MAX_POISSON_K = 40;

// --- Shared shapes ---------------------------------------------------------------------------

sqlg::SqlglotNode _sqlg_bigint(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& expr);
sqlg::SqlglotNode _sqlg_double(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& expr);
// CAST(POWER(2, length_days) AS BIGINT) - 1.
sqlg::SqlglotNode _sqlg_power_of_two_mask(const sqlg::SqlgBuild& b,
                                          const sqlg::SqlglotNode& length_days);
// Whole days from `start` to `end`, positive when `end` is later.
sqlg::SqlglotNode _sqlg_date_diff_days(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& start,
                                       const sqlg::SqlglotNode& end);
// row['field'] on DataFusion (the name lower-cased), row.field elsewhere.
sqlg::SqlglotNode _sqlg_struct_field(const sqlg::SqlglotNode& row, std::string_view field_name,
                                     shared::LanguageEnum base_language);
sqlg::SqlglotNode _sqlg_dpipe(const sqlg::SqlglotNode& left, const sqlg::SqlglotNode& right);

// --- Activity bits ---------------------------------------------------------------------------

// NULL where any of the named arguments that the call has is NULL, or any of the
// `non_negative` ones is below 0, else `result`.
sqlg::SqlglotNode _sqlg_null_for_null(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& result,
                                      const std::vector<std::string>& positions,
                                      const std::vector<std::string>& non_negative = {});
sqlg::SqlglotNode _sqlg_to_activity_bits(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_from_activity_bits(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_update_activity_bit(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_binary_representation(const sqlg::SqlgBuild& b);
// The window offset: the given offset_days, else 0.
sqlg::SqlglotNode _sqlg_offset_days(const sqlg::SqlgBuild& b);
// The previous period's length: the given length_days_previous, else length_days_current.
sqlg::SqlglotNode _sqlg_length_days_previous(const sqlg::SqlgBuild& b);
// (bits >> offset_days) & (2^length_days - 1).
sqlg::SqlglotNode _sqlg_activity_window_bits(const sqlg::SqlgBuild& b,
                                             const sqlg::SqlglotNode& bits,
                                             const sqlg::SqlglotNode& length_days,
                                             const sqlg::SqlglotNode& offset_days);
// The number of set bits of `value` as BIGINT; DataFusion counts bits 0 to 56 one by one.
sqlg::SqlglotNode _sqlg_bit_count(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& value);
sqlg::SqlglotNode _sqlg_is_active(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_count_active(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_recency(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_activity_status(const sqlg::SqlgBuild& b);

// --- Time travel -----------------------------------------------------------------------------

sqlg::SqlglotNode _sqlg_scd_at_time(const sqlg::SqlgBuild& b);
// The value of an SCD array in force at a point in time, as a fold over the array (DuckDB, Trino)
// or as a scalar subquery (DataFusion).
sqlg::SqlglotNode _sqlg_scd_value_at_time(const sqlg::SqlgBuild& b,
                                          const sqlg::SqlglotNode& scd_array,
                                          const sqlg::SqlglotNode& point_in_time);
sqlg::SqlglotNode _sqlg_scd_value_at_time_df(const sqlg::SqlgBuild& b,
                                             const sqlg::SqlglotNode& scd_array,
                                             const sqlg::SqlglotNode& point_in_time);
sqlg::SqlglotNode _sqlg_accumulation_at_time(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_accumulation_at_time_df(const sqlg::SqlgBuild& b);

// --- Simulations -----------------------------------------------------------------------------

// The HASH01 value of a built key: the leading 60 bits of its MD5 digest over 2^60.
sqlg::SqlglotNode _sqlg_hash01(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& key);
// lower + (upper - lower) * HASH01(key).
sqlg::SqlglotNode _sqlg_hash01_uniform(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& key,
                                       const sqlg::SqlglotNode& lower,
                                       const sqlg::SqlglotNode& upper);
// HASH01 of the text `prefix` followed by the key.
sqlg::SqlglotNode _sqlg_hash01_key_with_prefix(const sqlg::SqlgBuild& b, std::string_view prefix,
                                               const sqlg::SqlglotNode& key);
sqlg::SqlglotNode _sqlg_hash01_fn(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_sample_value(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_sample_uniform(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_sample_bool(const sqlg::SqlgBuild& b);
// mean + stdev * sqrt(-2 ln U1) * sin(2 pi U2), U1 and U2 the draws of "X_" and "Y_" + key.
sqlg::SqlglotNode _sqlg_box_muller(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& key,
                                   const sqlg::SqlglotNode& mean, const sqlg::SqlglotNode& stdev);
// GREATEST(lower, LEAST(upper, value)).
sqlg::SqlglotNode _sqlg_clamp(const sqlg::SqlgBuild& b, const sqlg::SqlglotNode& lower,
                              const sqlg::SqlglotNode& upper, const sqlg::SqlglotNode& value);
sqlg::SqlglotNode _sqlg_sample_gaussian(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_sample_lognormal(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_sample_exponential(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_sample_geometric(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_sample_weibull(const sqlg::SqlgBuild& b);
// The seconds elapsed from `start` to `end`, fractions included, as a DOUBLE.
sqlg::SqlglotNode _sqlg_timestamp_diff_seconds(shared::LanguageEnum language,
                                               const sqlg::SqlglotNode& start,
                                               const sqlg::SqlglotNode& end);
sqlg::SqlglotNode _sqlg_gradual_rollout(const sqlg::SqlgBuild& b);
// The sum of rate^j / j! for j = 0 .. k in Horner form.
sqlg::SqlglotNode _sqlg_horner_partial_sum(std::int64_t k, const sqlg::SqlglotNode& rate);
sqlg::SqlglotNode _sqlg_sample_poisson(const sqlg::SqlgBuild& b);

} // namespace tarnvale::translator::functions::business
