// Requests as the parse makes them, for the base static checks: the catalogue of the parsed text,
// its query DAG and the check context the request pipeline would hand a check.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "components/translator/query_dag.h"
#include "components/translator/query_validations.h"

namespace tarnvale::translator::static_analyses::testing_support {

struct ParsedRequest {
  datamodel::LocalFeaturesPtr local_features;
  std::shared_ptr<QueryDag> graph;
  std::set<std::string> parsed_feature_names;
  CheckContext context() const;
};

// Registers the function catalogue, the query DAG and inference operations (once), parses `text`,
// infers the features' types (with `infer`) and builds the graph at the "base" stage. A parse
// or inference failure is thrown.
ParsedRequest parse_request(const std::string& text, bool infer = true);

// A request whose data sources are not registered functions yet: the parse leaves each
// EXTERNAL_COLUMNS(...) / INLINE_COLUMNS(...) as a call with positional arguments. Those are
// named as the source definitions declare them (source_columns, aliases, types, bound_columns,
// bound_features, source_type, source_content), the function is INLINE_COLUMNS for CSV, TSV and
// JSON content and EXTERNAL_COLUMNS otherwise, each INPUT takes its declared type, and the graph
// is built again. Nothing is inferred.
ParsedRequest parse_source_request(const std::string& text);

} // namespace tarnvale::translator::static_analyses::testing_support
