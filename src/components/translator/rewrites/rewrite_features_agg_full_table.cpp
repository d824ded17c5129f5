#include "components/translator/rewrites/rewrite_features_agg_full_table.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies.h"
#include "components/translator/dependencies_outer_keys.h"
#include "components/translator/feature_captions.h"
#include "components/translator/query_sql/aggregate.h"
#include "datamodel/expr_and_features/ordered_map.h"
#include "datamodel/misc/models.h"
#include "datamodel/types/Type.h"
#include "shared/exceptions.h"
#include "shared/utils.h"

namespace tarnvale::translator {

using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using value::Value;

std::string feature_to_feature_ref(std::string_view feature_name) {
  return "FEATURE_OR_FIELD_" + shared::alphanum_hash(feature_name);
}

std::string _group_by_to_group_by_ref(const ExprPtr& group_by, LocalFeatures& local_features) {
  std::vector<std::string> keys;
  for (auto inner_exprs = group_by->get_inner_exprs(&local_features);
       const ExprPtr& key : *inner_exprs)
    keys.push_back(key->get_value_str());
  std::sort(keys.begin(), keys.end());
  std::string joined;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i)
      joined += ", ";
    joined += keys[i];
  }
  return shared::alphanum_hash(std::string_view(joined));
}

namespace {

// UserException "NESTED-AGGREGATE-SAME-GROUPING" at the first member that depends on another
// member, directly or through other features. One walk for all members: each feature is asked
// once whether a member lies beneath it.
void _raise_if_an_aggregate_takes_another(const std::vector<std::string>& members,
                                          LocalFeatures& local_features) {
  const std::set<std::string> member_set(members.begin(), members.end());
  std::map<std::string, bool, std::less<>> reaches; // a member lies beneath the feature
  // What a RELATED or an EXTEND computes in a nested query of its own (its aggregate over the
  // related rows) is one value per row it is fetched for, not an aggregate of these rows.
  auto deps = [&](const std::string& name) {
    if (!local_features.contains(name))
      return std::vector<std::string>{};
    std::vector<std::string> out = compute_direct_dependencies(name, local_features);
    if (const datamodel::FeaturePtr f = local_features.get(name))
      keep_reads_outside_nested_query(*f, out);
    return out;
  };
  for (const std::string& member : members) {
    for (const std::string& direct : deps(member)) {
      // Post-order walk from the direct dependency, without recursion.
      std::vector<std::pair<std::string, bool>> stack = {{direct, false}};
      while (!stack.empty()) {
        auto [name, expanded] = stack.back();
        stack.pop_back();
        if (reaches.contains(name))
          continue;
        const auto below = deps(name);
        if (!expanded) {
          stack.emplace_back(name, true);
          for (const auto& d : below)
            if (!reaches.contains(d) && !member_set.contains(d))
              stack.emplace_back(d, false);
          continue;
        }
        bool found = false;
        for (const auto& d : below)
          if (member_set.contains(d) || reaches[d]) {
            found = true;
            break;
          }
        reaches[name] = found;
      }
      if (!member_set.contains(direct) && !reaches[direct])
        continue;
      auto at = datamodel::feature_name_to_location(member, local_features);
      throw shared::UserException(
          "NESTED-AGGREGATE-SAME-GROUPING",
          feature_label(member, &local_features) +
              " aggregates another aggregate over the same rows; one aggregate cannot take "
              "another of the same grouping as its input. Give the inner aggregate a GROUP BY of "
              "its own, or aggregate the input once.",
          at.empty() ? nullptr : shared::make_locations(std::move(at)));
    }
  }
}

// The features only the nested queries of RELATED and EXTEND features read (a RELATED ... ON
// aggregate over the related rows): their own compilation computes them, over the rows they
// fold, and the query around them never does. Empty without final nodes.
std::unordered_set<std::string> computed_in_nested_queries_only(LocalFeatures& local_features) {
  std::unordered_set<std::string> inside;
  if (local_features.final_nodes.empty())
    return inside;
  auto walk = [&](std::vector<std::string> stack, std::unordered_set<std::string>& seen,
                  bool outside_only) {
    while (!stack.empty()) {
      std::string name = std::move(stack.back());
      stack.pop_back();
      if (!local_features.contains(name) || !seen.insert(name).second)
        continue;
      std::vector<std::string> deps = compute_direct_dependencies(name, local_features);
      if (outside_only)
        if (const datamodel::FeaturePtr f = local_features.get(name))
          keep_reads_outside_nested_query(*f, deps);
      if (const auto* extra = local_features.additional_dependencies.find(name))
        deps.insert(deps.end(), extra->begin(), extra->end());
      for (auto& d : deps)
        stack.push_back(std::move(d));
    }
  };
  std::vector<std::string> bodies;
  for (const auto& [name, feature] : local_features.iter_structural_closure())
    if (const auto* params = feature ? nested_query_params(*feature) : nullptr)
      for (const auto& [param, e] : feature->params)
        if (params->contains(param))
          for (auto& n : datamodel::expr_to_feature_names(e))
            bodies.push_back(std::move(n));
  if (bodies.empty())
    return inside;
  walk(bodies, inside, false);
  std::unordered_set<std::string> outside;
  walk(local_features.final_nodes, outside, true);
  std::erase_if(inside, [&](const std::string& n) { return outside.contains(n); });
  return inside;
}

// Extra edges of `name` onto `deps`, each once, after those it has.
void add_edges(LocalFeatures& local_features, const std::string& name,
               datamodel::FeatureDependencyList added) {
  datamodel::FeatureDependencyList deps;
  if (const auto* held = local_features.additional_dependencies.find(name))
    deps = *held;
  for (auto& dep : added)
    if (std::find(deps.begin(), deps.end(), dep) == deps.end())
      deps.push_back(std::move(dep));
  local_features.additional_dependencies.set(name, std::move(deps));
}

} // namespace

void rewrite_features_agg_full_table(LocalFeatures& local_features) {
  struct Group {
    ExprPtr group_by; // the last member's expression stands
    std::vector<std::string> members;
  };
  // Insertion-ordered: groups are rewritten in the order of their first member.
  std::vector<std::string> order;
  std::map<std::string, Group, std::less<>> groups;

  const std::unordered_set<std::string> nested_only =
      computed_in_nested_queries_only(local_features);
  for (const auto& [name, feature] : local_features.iter_structural_closure()) {
    const std::string function = registry::get_feature_function(name, local_features).value_or("");
    if (function != "AGGREGATE" && !registry::is_aggregate_function(function))
      continue;
    ExprPtr group_by = feature ? feature->param("group_by") : nullptr;
    if (!group_by)
      throw shared::ApplicationException("AGGREGATE-WITHOUT-GROUP-BY",
                                         "Aggregate feature " + name + " (" + function +
                                             ") carries no group_by parameter");
    const std::string ref = _group_by_to_group_by_ref(group_by, local_features);
    auto [it, added] = groups.try_emplace(ref);
    if (added)
      order.push_back(ref);
    it->second.group_by = group_by;
    it->second.members.push_back(name);
  }

  // Aggregates over one grouping are computed side by side in one step, so none of them can
  // take another as its input: an aggregate of an aggregate needs a GROUP BY of its own.
  for (const std::string& ref : order) {
    const Group& group = groups.at(ref);
    if (group.members.size() >= 2)
      _raise_if_an_aggregate_takes_another(group.members, local_features);
  }
  // Computed by their own nested queries, not beside the query's aggregates.
  for (auto& [ref, group] : groups)
    std::erase_if(group.members, [&](const std::string& n) { return nested_only.contains(n); });

  // An aggregate of the results of a finer grouping reads their distinct groups, which only the
  // finer keys tell apart: the step computing it comes after those keys, so that every layer up
  // to it carries them.
  std::vector<std::pair<std::string, std::vector<std::string>>> finer_keys;
  for (const std::string& ref : order) {
    const Group& group = groups.at(ref);
    std::vector<std::string> keys;
    for (const std::string& member : group.members)
      if (const auto grain = finer_grain(member, local_features))
        for (const std::string& key : grain->keys)
          if (std::find(keys.begin(), keys.end(), key) == keys.end())
            keys.push_back(key);
    if (!keys.empty())
      finer_keys.emplace_back(group.members.size() >= 2 ? "AGGREGATE_" + ref : group.members[0],
                              std::move(keys));
  }

  for (const std::string& ref : order) {
    const Group& group = groups.at(ref);
    if (group.members.size() < 2)
      continue;
    const std::string group_name = "AGGREGATE_" + ref;

    std::vector<datamodel::FeaturePtr> copies;
    copies.reserve(group.members.size());
    for (const std::string& member : group.members)
      copies.push_back(local_features.at(member)->model_copy(
          Value::dict({{"name", Value(feature_to_feature_ref(member))}})));

    std::vector<ExprPtr> held;
    held.reserve(copies.size());
    for (const auto& copy : copies)
      held.push_back(std::make_shared<datamodel::LiteralExpr>(
          copy, std::make_shared<datamodel::ScalarType>("FEATURE")));
    datamodel::Params params;
    params.set("group_by", group.group_by);
    params.set("features", std::make_shared<datamodel::ArrayExpr>(std::move(held)));
    local_features.set(group_name,
                       datamodel::create_feature_or_raise(
                           {.name = group_name, .function = "AGGREGATE", .params = params}));

    for (const auto& copy : copies)
      local_features.set(copy->name, copy);

    // What a member had to come after (the rows of a FOR clause it reads none of), the step that
    // now computes it comes after: left on the member's extraction, the edge would carry those
    // rows past the aggregate, which would be joined back to each of them.
    datamodel::FeatureDependencyList moved;
    for (const std::string& member : group.members)
      if (const auto* extra = local_features.additional_dependencies.find(member)) {
        for (const auto& dep : *extra)
          if (std::find(moved.begin(), moved.end(), dep) == moved.end())
            moved.push_back(dep);
        local_features.additional_dependencies.erase(member);
      }
    if (!moved.empty())
      add_edges(local_features, group_name, std::move(moved));

    for (std::size_t i = 0; i < group.members.size(); ++i) {
      const std::string& member = group.members[i];
      datamodel::Params extract;
      extract.set("base", Expression::Identifier(group_name));
      extract.set("fields", Expression::LiteralField(copies[i]->name));
      extract.set("positions", Expression::Empty());
      extract.set("as_fields", Expression::Empty());
      extract.set("mode", Expression::LiteralVarchar("FUNCTION"));
      local_features.set(member, datamodel::create_feature_or_raise(
                                     {.name = member, .function = "EXTRACT", .params = extract}));
    }
  }

  for (auto& [reader, keys] : finer_keys)
    add_edges(local_features, reader, {keys.begin(), keys.end()});
}

void install_rewrite_features_agg_full_table() {
  datamodel::register_local_features_operation(
      "rewrite_features_agg_full_table",
      [](LocalFeatures& lf, const value::CallArgs&) -> Value {
        rewrite_features_agg_full_table(lf);
        return Value();
      },
      datamodel::OperationEdits::IN_PLACE,
      [](std::string_view function) {
        return function == "AGGREGATE" || registry::is_aggregate_function(function);
      });
}

} // namespace tarnvale::translator
