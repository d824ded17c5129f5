// Where the static checks of a request's query DAG meet the request pipeline: the interface every
// check offers (`QueryCheck`), the inputs a check gets beside the graph (`CheckContext`), the
// registries of checks by stage (`BASE_CHECKS`, `PARSED_CHECKS`, defined by the static-analysis
// package) and the runner that applies a list of checks to one graph.
//
// The order of a registry is the order of the findings, and the request pipeline raises the
// first finding of severity "error": the order decides which error a request with several faults
// reports. It is fixed in one table, the static-analysis package's.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/translator/query_dag.h"
#include "datamodel/expr_and_features/classes.h"
#include "value/value.h"

namespace tarnvale::translator {

// The extra inputs of a check. Every field has a default; a context belongs to its caller.
struct CheckContext {
  LocalFeatures* local_features = nullptr;         // the catalogue the graph was built from
  std::set<FeatureName> parsed_feature_names{};    // the features as parsed, before any rewrite
  value::Value namespace_context = value::Value(); // the statement's namespaces
  bool strict_mode = false;
  // The same request's graph with the stored features its RELATED ON predicates read loaded as
  // nodes of their own, and its catalogue: where the predicates' grains are found. Null when the
  // predicates read no stored feature.
  std::shared_ptr<const QueryDag> registry_graph = nullptr;
  LocalFeatures* registry_local_features = nullptr;
};

// A check: its identity (an analysis code), the stage of the graph it is written for ("base" or
// "parsed") and the run that returns its findings, in its own order. Checks are shared by every
// request and keep no state.
class QueryCheck {
public:
  virtual ~QueryCheck() = default;
  virtual std::string_view id() const = 0;
  virtual std::string_view stage() const = 0;
  virtual std::vector<ValidationIssue> run(const QueryDag& graph,
                                           const CheckContext& context) const = 0;
};
using QueryCheckPtr = std::shared_ptr<const QueryCheck>;
using QueryCheckList = std::vector<QueryCheckPtr>;

// The findings of every check, in the order of the list and, within one check, in its order.
// Nothing is filtered, sorted or de-duplicated; an error of a check propagates and the findings
// gathered so far are dropped.
std::vector<ValidationIssue> run_checks(const QueryCheckList& checks, const QueryDag& graph,
                                        const CheckContext& context);

// The registries of the static-analysis package: the very same lists, built once.
const QueryCheckList& BASE_CHECKS();
const QueryCheckList& PARSED_CHECKS();
// (PARSED_CHECKS, BASE_CHECKS), as the package defines them.
std::pair<const QueryCheckList*, const QueryCheckList*> _load_check_registries();

} // namespace tarnvale::translator
