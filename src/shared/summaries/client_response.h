// The client payload of a request's output data: the outputs of the namespace "default" flagged
// for the client, in recording order; the placeholder query of a request that produced warnings
// but no query; in debug mode the whole output data. Nested compilations read their inner
// results through it.
#pragma once

#include "value/value.h"

namespace tarnvale::shared {

inline constexpr const char* EMPTY_QUERY_WITH_WARNINGS =
    "SELECT 'EMPTY QUERY WITH WARNINGS' as results";

// A new dict; the flagged values are the stored objects themselves. Reads only.
value::Value build_client_response(const value::Value& output_dict, bool debug_mode);

} // namespace tarnvale::shared
