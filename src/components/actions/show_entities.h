// SHOW statements and the SQL of answers made of literal rows, which every action that answers
// with data of its own (FORMAT, EXPLAIN, SHOW) returns instead of compiled features.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/parser/antlr/models.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::actions {

using ColumnSpec = std::vector<std::pair<std::string, std::string>>; // (column name, type name)

// The SQL, in `language`, of a query that returns `data` (a list of row dicts: column -> value)
// as literal values. The columns are `fixed_columns` in order, each value cast to its type; without
// them, the keys of the first row, values uncast. No row gives a query of no row with the same
// columns. Values are literals of the SQL library, so no text of a row reaches the SQL unescaped.
// A value of no SQL literal kind: ApplicationException "STATIC-DATA-VALUE-NOT-SUPPORTED".
std::string generate_query_sql_to_return_static_data(const value::Value& data,
                                                     const std::optional<ColumnSpec>& fixed_columns,
                                                     shared::LanguageEnum language);

// The SHOW_ENTITIES statements. Nothing happens for a request without one; the action itself is
// not part of this build: ApplicationException "SHOW-ENTITIES-ACTION-NOT-BUILT".
void show_entities(const parser::AntlrActions& actions, bool is_explain_only,
                   shared::LanguageEnum language);

} // namespace tarnvale::actions
