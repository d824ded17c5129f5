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

// A request whose features are not inferred (the base operations that inference needs of data
// sources are not built): each INPUT takes its declared type, and the graph is built again.
ParsedRequest parse_source_request(const std::string& text);

} // namespace tarnvale::translator::static_analyses::testing_support
