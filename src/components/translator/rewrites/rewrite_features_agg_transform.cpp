/*
 * Puts the query's GROUP BY and WHERE on the aggregates found in the catalogue's structural
 * closure, adds a constant one if there are none, then gathers the names in the clauses as the
 * nodes to compile. The catalogue is edited before the clauses are read, so an exception over a
 * malformed clause leaves those edits in place. The registered operation runs the same steps on
 * its first argument and hands the names back as a list.
 */
#include "components/translator/rewrites/rewrite_features_agg_transform.h"

#include <set>
#include <utility>

#include "components/registry/functions.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using value::Value;

// The set only tests membership, so the output keeps the input's order: b, "", a, b gives b, a.
std::vector<std::string> _sanitize_nodes(const std::vector<std::string>& feature_names) {
  std::vector<std::string> out;
  std::set<std::string, std::less<>> seen;
  for (const auto& name : feature_names)
    if (!name.empty() && seen.insert(name).second)
      out.push_back(name);
  return out;
}

namespace {

void append_values(std::vector<std::string>& out, const ExprPtr& clause, LocalFeatures& lf) {
  const Value values = clause->get_inner_values(&lf);
  if (!values.is_sequence())
    throw shared::ApplicationException("AGG-TRANSFORM-CLAUSE-NOT-LIST",
                                       "A clause of the inner query lists no names");
  for (const Value& v : values.items())
    if (!v.is_none())
      out.push_back(v.str());
}

void append_feature(std::vector<std::string>& out, const ExprPtr& clause) {
  const auto name = clause->get_value_feature_name();
  if (!name)
    throw shared::ApplicationException("AGG-TRANSFORM-CLAUSE-NOT-FEATURE",
                                       "A WHERE or HAVING clause of the inner query names no "
                                       "feature");
  out.push_back(*name);
}

} // namespace

std::vector<std::string>
rewrite_features_agg_transform(LocalFeatures& local_features,
                               const datamodel::QueryAttributes& query_attributes) {
  // Collected before any parameter is set, so the walk over the closure is finished when the
  // features change.
  std::vector<datamodel::FeaturePtr> aggregates;
  for (const auto& [name, feature] : local_features.iter_structural_closure())
    if (feature && feature->function && registry::is_aggregate_function(*feature->function))
      aggregates.push_back(feature);
  for (const auto& feature : aggregates) {
    // Replaces whatever grouping and filter the aggregate carried; the features are edited through
    // their shared pointers, not copied.
    feature->params.set("group_by", query_attributes.group_by);
    feature->params.set("where", query_attributes.where);
  }
  if (aggregates.empty()) {
    datamodel::Params params;
    // Summing 1 counts rows: a group of three yields 3.
    params.set("expr", datamodel::Expression::LiteralBigint(1));
    params.set("group_by", query_attributes.group_by);
    params.set("where", datamodel::Expression::Empty());
    local_features.set(
        "FAKE_AGGREGATION_METRIC",
        datamodel::create_feature_or_raise(
            {.name = "FAKE_AGGREGATION_METRIC", .function = "AGG_SUM", .params = params}));
  }
  // Clause order decides position: SELECT a, b with WHERE w and ORDER BY b, c returns a, b, w, c.
  // The clause pointers must not be null, since an absent clause is an empty expression.
  std::vector<std::string> nodes;
  append_values(nodes, query_attributes.select, local_features);
  if (query_attributes.where->is_not_empty())
    append_feature(nodes, query_attributes.where);
  if (query_attributes.having->is_not_empty())
    append_feature(nodes, query_attributes.having);
  if (query_attributes.order_by->is_not_empty())
    append_values(nodes, query_attributes.order_by, local_features);
  return _sanitize_nodes(nodes);
}

void install_rewrite_features_agg_transform() {
  datamodel::register_local_features_operation(
      "rewrite_features_agg_transform",
      [](LocalFeatures& lf, const value::CallArgs& args) -> Value {
        // With no arguments an empty Value stands in, leaving the check below to report it.
        auto qa =
            (args.args.empty() ? Value() : args.args[0]).object_as<datamodel::QueryAttributes>();
        if (!qa)
          throw shared::ApplicationException("AGG-TRANSFORM-QUERY-ATTRIBUTES",
                                             "rewrite_features_agg_transform needs the query "
                                             "attributes");
        Value::List out;
        for (auto& name : rewrite_features_agg_transform(lf, *qa))
          out.push_back(Value(name));
        return Value::list(std::move(out));
      });
}

} // namespace tarnvale::translator
