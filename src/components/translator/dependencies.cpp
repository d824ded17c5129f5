#include "components/translator/dependencies.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {

using datamodel::Expr;
using datamodel::ExprPtr;
using datamodel::FeaturePtr;

namespace {

void add_once(std::vector<FeatureName>& out, std::unordered_set<std::string>& seen,
              const std::string& name) {
  if (seen.insert(name).second)
    out.push_back(name);
}

// The names one definition refers to, each once, in the order first met. Most definitions name a
// handful of features, and every walk of the graph asks for them again: a short list is checked
// against itself, and a set is built only once the list grows long.
class DepList {
public:
  void add(const std::string& name) {
    if (seen_.empty()) {
      if (std::find(names.begin(), names.end(), name) != names.end())
        return;
      names.push_back(name);
      if (names.size() == kChecked)
        seen_.insert(names.begin(), names.end());
      return;
    }
    if (seen_.insert(name).second)
      names.push_back(name);
  }
  std::vector<FeatureName> names;
  // A feature literal was met (whether or not its definition was looked into).
  bool feature_literal_met = false;

private:
  static constexpr std::size_t kChecked = 16;
  std::unordered_set<std::string> seen_;
};

void collect_from_feature(const datamodel::Feature& f, bool follow, DepList& out, int depth);

void collect_from_expr(const ExprPtr& e, bool follow, DepList& out, int depth) {
  if (!e)
    return;
  if (e->is_identifier()) {
    // The name is read in place: every walk meets every identifier, and a copy of each name per
    // visit was one allocation per edge per walk. A nameless identifier still fails as before.
    const auto* id = dynamic_cast<const datamodel::IdentifierExpr*>(e.get());
    if (id && !id->value.empty())
      out.add(id->value);
    else
      out.add(*e->get_value_identifier());
    return;
  }
  // Every dependency walk passes here for every expression: the kind names the one class an
  // expression can be, and only that class is asked for.
  const datamodel::ExprList* inner = nullptr;
  switch (e->kind) {
  case shared::ExpressionTypeEnum::ARRAY:
    if (auto* a = e->as_array_constructor())
      inner = &a->value;
    break;
  case shared::ExpressionTypeEnum::ROW:
    if (auto* r = e->as_row_constructor())
      inner = &r->value;
    break;
  case shared::ExpressionTypeEnum::LITERAL:
    if (auto* l = e->as_literal()) {
      if (l->holds_list())
        inner = &std::get<datamodel::ExprList>(l->value);
      // A feature literal's definition is looked into on request; a guard keeps a literal that
      // (wrongly) holds itself from recursing without end.
      if (l->holds_feature()) {
        out.feature_literal_met = true;
        if (follow && depth < 64)
          if (FeaturePtr literal = l->get_value_feature())
            collect_from_feature(*literal, follow, out, depth + 1);
      }
    }
    break;
  default:
    break;
  }
  if (inner && *inner)
    for (const auto& item : **inner)
      collect_from_expr(item, follow, out, depth);
}

void collect_from_feature(const datamodel::Feature& f, bool follow, DepList& out, int depth) {
  // An AGGREGATE computes the aggregates its "features" hold within its own stage, so what they
  // read (values, filter conditions, ordering keys) is what it reads.
  const bool holds_members = f.function == "AGGREGATE";
  for (const auto& [param, e] : f.params)
    collect_from_expr(e, follow || (holds_members && param == "features"), out, depth);
}

// Binders whose bound features the table rewrite may redefine to read from the binder itself.
bool is_table_binder(std::string_view function) {
  return function == "BIND_SQL" || function == "BIND_SQL_OR" || function == "BIND_VALUES" ||
         function == "BIND_COLUMNS";
}

// A bound feature that reads its column from the binder (an EXTRACT_FROM_TABLE whose table is
// the binder) is what the binder provides, not what it needs.
bool reads_from_binder(const FeatureName& dep, std::string_view binder,
                       const LocalFeatures& local_features) {
  FeaturePtr d = local_features.get(dep);
  if (!d || d->function != "EXTRACT_FROM_TABLE")
    return false;
  ExprPtr table = d->param("table");
  return table && table->is_identifier() && *table->get_value_identifier() == binder;
}

const AdditionalDependencies& extra_edges(const LocalFeatures& lf,
                                          const AdditionalDependencies* given) {
  return given ? *given : lf.additional_dependencies;
}

} // namespace

namespace {

[[noreturn]] void throw_not_found(std::string_view name) {
  throw shared::ApplicationException(
      "DEPENDENCIES-FEATURE-NOT-FOUND",
      fmt::format("Feature {} is not in the catalogue; its dependencies are unknown", name));
}

// The direct dependencies of the held feature `f` named `name`.
std::vector<FeatureName> direct_dependencies_of(const datamodel::Feature& f, std::string_view name,
                                                const LocalFeatures& local_features,
                                                const AdditionalDependencies* additional,
                                                bool follow_feature_literals,
                                                bool* feature_literal_met) {
  DepList deps;
  collect_from_feature(f, follow_feature_literals, deps, 0);
  if (feature_literal_met)
    *feature_literal_met = deps.feature_literal_met;
  const std::size_t collected = deps.names.size();
  // An extra edge to a name the definition reads adds nothing: when the binder filter below
  // drops that name, the edge goes with it.
  if (const AdditionalDependencies& extra_map = extra_edges(local_features, additional);
      !extra_map.empty())
    if (const auto* extra = extra_map.find(name))
      for (const auto& dep : *extra)
        deps.add(dep);
  std::vector<FeatureName> out = std::move(deps.names);
  if (f.function && is_table_binder(*f.function)) {
    const auto read = out.begin() + static_cast<std::ptrdiff_t>(collected);
    out.erase(std::remove_if(out.begin(), read,
                             [&](const FeatureName& dep) {
                               return reads_from_binder(dep, name, local_features);
                             }),
              read);
  }
  return out;
}

std::vector<FeatureName> collect_direct_dependencies(std::string_view name,
                                                     const LocalFeatures& local_features,
                                                     const AdditionalDependencies* additional,
                                                     bool follow_feature_literals,
                                                     bool* feature_literal_met) {
  const FeaturePtr* f = local_features.features.find(name);
  if (!f || !*f)
    throw_not_found(name);
  return direct_dependencies_of(**f, name, local_features, additional, follow_feature_literals,
                                feature_literal_met);
}

} // namespace

std::vector<FeatureName> compute_direct_dependencies(std::string_view name,
                                                     const LocalFeatures& local_features,
                                                     const AdditionalDependencies* additional,
                                                     bool follow_feature_literals) {
  return collect_direct_dependencies(name, local_features, additional, follow_feature_literals,
                                     nullptr);
}

namespace {

// A pre-order depth-first walk up from `names`, kept on an explicit stack: each frame holds a
// feature's dependencies and the position of the next one to look at. Each name met is looked
// up in the catalogue once: `first_time(dep, i)`, given the name and its position in the
// catalogue (the catalogue's size when it does not hold the name), says whether `dep` is new to
// the walk (and marks it seen), and the feature at that position is the one walked.
// `feature_literal_met`, when given, says whether a definition the walk read holds a feature
// literal.
template <class FirstTime>
std::vector<FeatureName>
walk_upstream(const std::vector<FeatureName>& names, const LocalFeatures& local_features,
              FirstTime&& first_time, const AdditionalDependencies* additional,
              bool follow_feature_literals, bool* feature_literal_met = nullptr) {
  const datamodel::FeatureMap& held = local_features.features;
  const std::size_t n = held.size();
  std::vector<FeatureName> out;
  struct Frame {
    std::vector<FeatureName> deps;
    std::size_t next = 0;
  };
  std::vector<Frame> stack;
  bool met = false;
  auto push = [&](std::size_t i, std::string_view name) {
    const FeaturePtr& f = (held.begin() + static_cast<std::ptrdiff_t>(i))->second;
    if (!f)
      throw_not_found(name);
    bool here = false;
    stack.push_back({direct_dependencies_of(*f, name, local_features, additional,
                                            follow_feature_literals, &here)});
    met = met || here;
  };
  for (const auto& root : names) {
    if (const std::size_t i = held.position_of(root); i < n)
      push(i, root);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next == top.deps.size()) {
        stack.pop_back();
        continue;
      }
      FeatureName& dep = top.deps[top.next++];
      const std::size_t i = held.position_of(dep);
      if (!first_time(dep, i))
        continue;
      // The frame's names are read no more once passed: the name moves to the answer.
      out.push_back(std::move(dep));
      if (i < n)
        push(i, out.back()); // may reallocate: `top` is not used past this point
    }
  }
  if (feature_literal_met)
    *feature_literal_met = met;
  return out;
}

} // namespace

std::vector<FeatureName> get_upstream_dependencies(const std::vector<FeatureName>& names,
                                                   const LocalFeatures& local_features,
                                                   const AdditionalDependencies* additional,
                                                   bool follow_feature_literals,
                                                   bool* feature_literal_met) {
  // The names asked about count as seen from the start. What the walk has seen is marked by
  // position in the catalogue: a wide request asks about every feature it selects, and a set of
  // names copied per name met cost more than the walk. Names the catalogue lacks (listed, never
  // walked) are kept by name.
  const std::size_t n = local_features.features.size();
  std::vector<bool> seen(n, false);
  std::unordered_set<std::string_view> absent_roots;
  for (const auto& root : names)
    if (const std::size_t i = local_features.features.position_of(root); i < n)
      seen[i] = true;
    else
      absent_roots.insert(root);
  std::unordered_set<std::string> absent_seen;
  return walk_upstream(
      names, local_features,
      [&](const FeatureName& dep, std::size_t i) {
        if (i < n) {
          if (seen[i])
            return false;
          seen[i] = true;
          return true;
        }
        return !absent_roots.contains(std::string_view(dep)) && absent_seen.insert(dep).second;
      },
      additional, follow_feature_literals, feature_literal_met);
}

std::vector<FeatureName> upstream_dependencies_not_seen(const std::vector<FeatureName>& names,
                                                        const LocalFeatures& local_features,
                                                        std::unordered_set<std::string>& seen,
                                                        const AdditionalDependencies* additional,
                                                        bool follow_feature_literals) {
  return walk_upstream(
      names, local_features,
      [&](const FeatureName& dep, std::size_t) { return seen.insert(dep).second; }, additional,
      follow_feature_literals);
}

RecursiveDependencies compute_recursive_dependencies(const std::vector<FeatureName>& names,
                                                     const LocalFeatures& local_features,
                                                     const AdditionalDependencies* additional,
                                                     bool follow_feature_literals) {
  // Breadth first over catalogue positions: a held name is walked once, and a name the
  // catalogue lacks is recorded at its depth but never walked.
  RecursiveDependencies out;
  const datamodel::FeatureMap& held = local_features.features;
  const std::size_t n = held.size();
  std::vector<bool> walked(n, false);
  std::vector<bool> recorded(n, false);
  std::vector<std::pair<std::size_t, std::int64_t>> queue;
  for (const auto& name : names)
    if (const std::size_t i = held.position_of(name); i < n)
      queue.emplace_back(i, 0);
  for (std::size_t head = 0; head < queue.size(); ++head) {
    const auto [i, depth] = queue[head];
    if (walked[i])
      continue;
    walked[i] = true;
    const auto& [name, feature] = *(held.begin() + static_cast<std::ptrdiff_t>(i));
    if (!feature)
      throw_not_found(name);
    auto direct = direct_dependencies_of(*feature, name, local_features, additional,
                                         follow_feature_literals, nullptr);
    for (const auto& dep : direct) {
      const std::size_t d = held.position_of(dep);
      if (d < n) {
        if (!recorded[d]) {
          recorded[d] = true;
          out.dependencies.set(dep, depth + 1);
        }
        if (!walked[d])
          queue.emplace_back(d, depth + 1);
      } else if (!out.dependencies.contains(dep)) {
        out.dependencies.set(dep, depth + 1);
      }
    }
    out.direct.set(name, std::move(direct));
  }
  return out;
}

datamodel::OrderedMap<FeatureDependencyList>
compute_bind_dependencies(const LocalFeatures& local_features) {
  static const std::set<std::string, std::less<>> kBinding = {
      "BIND_SQL", "BIND_SQL_OR", "BIND_VALUE", "BIND_VALUES", "BIND_COLUMNS", "BIND_KEYSET"};
  datamodel::OrderedMap<FeatureDependencyList> out;
  for (const auto& [name, f] : local_features.iter_all()) {
    if (!f || !f->function || !kBinding.contains(*f->function))
      continue;
    ExprPtr features = f->param("features");
    if (!features || features->is_empty()) {
      out.set(name, {});
      continue;
    }
    out.set(name, datamodel::expr_to_feature_names(features));
  }
  return out;
}

std::vector<FeatureName>
get_input_features_from_dependencies(std::string_view name, const LocalFeatures& local_features,
                                     bool follow_feature_literals,
                                     const std::set<std::string, std::less<>>& input_functions) {
  std::vector<FeatureName> out;
  for (const auto& dep : get_upstream_dependencies({std::string(name)}, local_features, nullptr,
                                                   follow_feature_literals)) {
    FeaturePtr f = local_features.get(dep);
    if (f && f->function && input_functions.contains(*f->function))
      out.push_back(dep);
  }
  return out;
}

std::vector<FeatureName> get_downstream_features(const std::vector<FeatureName>& names,
                                                 const LocalFeatures& local_features,
                                                 bool follow_feature_literals) {
  // One pass builds the reverse edges, one breadth-first walk follows them from the targets.
  std::unordered_map<std::string, std::vector<FeatureName>> dependents;
  for (const auto& [name, f] : local_features.iter_all())
    for (const auto& dep :
         compute_direct_dependencies(name, local_features, nullptr, follow_feature_literals))
      dependents[dep].push_back(name);
  std::unordered_set<std::string> targets(names.begin(), names.end());
  std::unordered_set<std::string> reached;
  std::deque<std::string> queue(names.begin(), names.end());
  while (!queue.empty()) {
    std::string n = std::move(queue.front());
    queue.pop_front();
    auto it = dependents.find(n);
    if (it == dependents.end())
      continue;
    for (const auto& d : it->second)
      if (reached.insert(d).second)
        queue.push_back(d);
  }
  std::vector<FeatureName> out;
  for (const auto& [name, f] : local_features.iter_all())
    if (reached.contains(name) && !targets.contains(name))
      out.push_back(name);
  return out;
}

std::vector<std::string> entity_names_from_row_fields(const datamodel::RowFields& fields) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  std::function<void(const datamodel::TypePtr&)> visit = [&](const datamodel::TypePtr& t) {
    if (!t)
      return;
    if (t->entity)
      add_once(out, seen, *t->entity);
    if (auto* a = dynamic_cast<const datamodel::ArrayType*>(t.get()))
      visit(a->element_type);
    if (auto* r = dynamic_cast<const datamodel::RowType*>(t.get()))
      for (const auto& f : r->fields)
        visit(f.field_type);
  };
  for (const auto& f : fields)
    visit(f.field_type);
  return out;
}

bool _input_drives_recurse_step(std::string_view input_name, std::string_view recurse_feature,
                                const QueryDag& /*graph*/, LocalFeatures& local_features) {
  datamodel::FeaturePtr feature = local_features.get(recurse_feature);
  if (!feature)
    return false;
  for (const char* param : {"bind_features", "binding_features"}) {
    datamodel::ExprPtr bound = feature->param(param);
    if (!bound || bound->is_empty())
      continue;
    auto items = bound->get_inner_exprs(&local_features);
    if (!items)
      continue;
    for (const auto& item : *items)
      if (item && item->is_identifier() && item->get_value_identifier() == input_name)
        return true;
  }
  return false;
}

std::optional<FeatureName> resolve_entity_marker_feature(std::string_view name,
                                                         const LocalFeatures& local_features) {
  if (local_features.contains(name))
    return FeatureName(name);
  for (const auto& held : local_features.names_equal_ignoring_case(name)) {
    FeaturePtr f = local_features.get(held);
    if (f && f->function == "ENTITY")
      return held;
  }
  return std::nullopt;
}

std::vector<FeatureName> entity_marker_dependencies(const std::vector<FeatureName>& names,
                                                    const LocalFeatures& local_features) {
  std::vector<FeatureName> out;
  std::unordered_set<std::string> seen;
  std::function<void(const datamodel::TypePtr&)> visit = [&](const datamodel::TypePtr& t) {
    if (!t)
      return;
    if (t->entity) {
      add_once(out, seen,
               resolve_entity_marker_feature(*t->entity, local_features).value_or(*t->entity));
    }
    if (auto* a = dynamic_cast<const datamodel::ArrayType*>(t.get()))
      visit(a->element_type);
    if (auto* r = dynamic_cast<const datamodel::RowType*>(t.get()))
      for (const auto& f : r->fields)
        visit(f.field_type);
  };
  for (const auto& name : names)
    if (FeaturePtr f = local_features.get(name))
      visit(f->feature_type);
  return out;
}

} // namespace tarnvale::translator

namespace tarnvale::translator {

datamodel::ExprPtr find_group_by_in_dependencies(std::string_view feature_name,
                                                 LocalFeatures& local_features) {
  const AdditionalDependencies no_extra_edges;
  std::vector<FeatureName> candidates = {FeatureName(feature_name)};
  for (auto upstream = get_upstream_dependencies({FeatureName(feature_name)}, local_features,
                                                 &no_extra_edges, false);
       auto& name : upstream)
    candidates.push_back(std::move(name));
  for (const auto& candidate : candidates) {
    const datamodel::FeaturePtr feature = local_features.get(candidate);
    // Aggregates of one grouping merged into one AGGREGATE feature keep their GROUP BY there.
    if (!feature || !feature->function ||
        (*feature->function != "AGGREGATE" && !registry::is_aggregate_function(*feature->function)))
      continue;
    const datamodel::ExprPtr group_by =
        registry::get_feature_param(candidate, "group_by", local_features);
    if (!group_by || !group_by->is_array())
      continue;
    if (auto keys = group_by->get_inner_exprs(&local_features); keys && !keys->empty())
      return keys->front();
  }
  return nullptr;
}

} // namespace tarnvale::translator
