// The start of a value's repr(), for callers that show only the start of a representation
// whatever the size of the value.
#pragma once

#include <cstddef>
#include <string>

#include "value/value.h"

namespace value {

// All of repr(v) when it is shorter than `bytes`, else at least `bytes` of its start: the items of
// a list, tuple, set or dict that begin past that are not written.
std::string repr_start(const Value& v, std::size_t bytes);

} // namespace value
