// The types a dialect can sort, partition and group by. DuckDB orders and groups values of every
// type; BigQuery refuses some, and the query would fail only when the database reads it: such a
// key is refused at compile time, at the key in the request text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/misc/QueryAttributes.h"
#include "datamodel/misc/models.h"
#include "shared/enums.h"

namespace tarnvale::translator {

enum class KeyClause { ORDER_BY, PARTITION_BY, GROUP_BY };

// What `language` cannot take as a key of `clause` in a value of `type`, as the message names it
// ("an ARRAY", "a ROW", "a ROW holding an ARRAY", ...); none when the dialect takes the type.
// BigQuery orders no ARRAY, ROW, JSON or geospatial value, and partitions and groups by a ROW
// only when none of its fields, at any depth, is one of the others.
std::optional<std::string_view> refused_key_part(const datamodel::Type& type, KeyClause clause,
                                                 shared::LanguageEnum language);

// Whether BigQuery groups by a value of `type` itself: it groups, partitions and compares with
// IS [NOT] DISTINCT FROM no ARRAY, ROW (STRUCT), JSON or geospatial value. A stage that must group
// by such a key groups by its text (TO_JSON_STRING) there. True for no type.
bool bigquery_groups_by(const datamodel::TypePtr& type);

// BigQuery's text of the value in the SQL `column`, by which a key it cannot group or compare is
// grouped and compared: equal values give equal texts, a NULL the text "null".
std::string bigquery_key_text(const std::string& column);

// UserException "ORDER-BY-TYPE-NOT-SUPPORTED-DIALECT", "PARTITION-BY-TYPE-NOT-SUPPORTED-DIALECT"
// or "GROUP-BY-TYPE-NOT-SUPPORTED-DIALECT" for the first key of `keys` (an array of them) whose
// type the catalogue's language cannot take in `clause`. `defining` is the window or aggregate
// feature the keys belong to. A key written as an expression is located where it is written,
// one naming a feature where `defining` is.
void refuse_key_types(const datamodel::ExprPtr& keys, KeyClause clause, std::string_view defining,
                      datamodel::LocalFeatures& local_features);

// The same for the ORDER BY terms of a query, each located where the query writes it when the
// parser recorded that, else where its feature is defined.
void refuse_order_by_types(const datamodel::QueryAttributes& query_attributes,
                           datamodel::LocalFeatures& local_features);

} // namespace tarnvale::translator
