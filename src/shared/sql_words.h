// Words SQL dialects reserve: a name spelled as one of them is quoted wherever SQL is written.
#pragma once

#include <string_view>

namespace tarnvale::shared {

// True when `word` (any letter case) is reserved by one of the SQL dialects the engine writes.
bool is_reserved_sql_word(std::string_view word);

} // namespace tarnvale::shared
