// The time-zone names the engines this system writes SQL for all know.
#pragma once

#include <string_view>

namespace tarnvale::translator {

// Whether `name` is an IANA zone name (or a fixed-offset name such as Etc/GMT-2) that DuckDB and
// BigQuery both resolve, spelt exactly so.
bool is_known_time_zone(std::string_view name);

} // namespace tarnvale::translator
