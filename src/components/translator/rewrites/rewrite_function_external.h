// The split of external SQL functions and views into a query feature and an extract feature.
//
// Every EXTERNAL_SQL / EXTERNAL_VIEW feature of the closure becomes a query feature (named after it
// with "_query", upper-cased) whose SQL wraps the source query and adds one row column packing the
// fields the request uses, and an extract feature under the original name that reads that column.
// A source nothing uses is left as it is and recorded under "external_function_rewrite__skips".
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::translator {

void rewrite_function_external(datamodel::LocalFeatures& local_features);
// Installs it as the catalogue operation "rewrite_function_external".
void install_function_external_rewrite();

// The last name of the ALIAS chain starting at the name (where a cycle closes, in a cycle).
std::string _resolve_alias_chain(std::string_view feature_name,
                                 const datamodel::LocalFeatures& local_features);
// The same walk, each name's feature given by `find` (none ends the chain): a caller that reads
// stored features too passes the registry's lookup.
std::string follow_alias_chain(
    std::string_view feature_name,
    const std::function<datamodel::FeaturePtr(const std::string&)>& find);
// Whether the query builds rows positionally ("ROW(" in any letter case).
bool _datafusion_external_sql_has_positional_row(std::string_view query_sql);
// A DataFusion expression rebuilding a nested row value under its declared field names.
std::string _datafusion_rebuild_nested_sql(std::string_view column_sql,
                                           const datamodel::TypePtr& field_type, bool positional,
                                           int depth = 0);

} // namespace tarnvale::translator
