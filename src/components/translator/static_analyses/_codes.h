// Analysis codes of the static checks: the code of every error or warning a static analysis
// raises, defined once so that a check and its tests name the same text.
#pragma once

#include <string_view>

namespace tarnvale::translator::static_analyses::codes {

inline constexpr std::string_view IMPLICIT_GROUPING = "STATIC-ANALYSIS-IMPLICIT-GROUPING";
inline constexpr std::string_view AGGREGATE_WHERE_WITHOUT_GROUP_KEY =
    "STATIC-ANALYSIS-AGGREGATE-WHERE-WITHOUT-GROUP-KEY";
inline constexpr std::string_view AGGREGATE_MISSING_EXPLICIT_GROUP_BY =
    "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY";
inline constexpr std::string_view TRANSFORM_GRAIN_CONFLICT =
    "STATIC-ANALYSIS-TRANSFORM-GRAIN-CONFLICT";
inline constexpr std::string_view TRANSFORM_GROUP_BY_KEYS_NOT_EXPLICIT =
    "STATIC-ANALYSIS-TRANSFORM-GROUP-BY-KEYS-NOT-EXPLICIT";
inline constexpr std::string_view PRESENTATION_GRAIN_CONFLICT =
    "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT";

} // namespace tarnvale::translator::static_analyses::codes
