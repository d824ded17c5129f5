#include "components/translator/dependencies.h"

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/query_sql/source_query.h"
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

// The names one definition refers to, each once, in the order first met. They are views of the
// names the definitions and the extra-edge map hold, valid while the catalogue is not changed
// (no walk changes it): a walk meets every identifier of every definition it reads, and a copy
// of each name per visit was an allocation per edge per walk. They are appended to a list after
// the entries it held, which are left alone, so that a walk keeps the names of every definition
// it is in the middle of in one list. Most definitions name a handful of features: a short list
// is checked against itself, and a set is built only once the list grows long.
class DepList {
public:
  explicit DepList(std::vector<std::string_view>& names) : names_(names), from_(names.size()) {}
  void add(std::string_view name) {
    if (!seen_) {
      if (std::find(names_.begin() + static_cast<std::ptrdiff_t>(from_), names_.end(), name) !=
          names_.end())
        return;
      names_.push_back(name);
      if (names_.size() - from_ == kChecked)
        seen_ = std::make_unique<std::unordered_set<std::string_view>>(
            names_.begin() + static_cast<std::ptrdiff_t>(from_), names_.end());
      return;
    }
    if (seen_->insert(name).second)
      names_.push_back(name);
  }
  // The position of this definition's first name in the list.
  std::size_t from() const { return from_; }
  // A feature literal was met (whether or not its definition was looked into).
  bool feature_literal_met = false;
  // When set, the definitions of the feature literals looked into, in the order met.
  std::vector<FeaturePtr>* literals = nullptr;
  // When set, the literal definitions (and the lists of them marked as naming nothing) an
  // earlier definition of the same walk looked into, with the depth they were met at. A walk that
  // only asks which names it reaches need not look into one again at that depth or deeper: every
  // name it holds is on the walk's list already. Many definitions may carry the same catalogue as
  // literals, and reading it again for each made the walk quadratic.
  std::unordered_map<const void*, int>* followed = nullptr;
  // Whether a literal looked into here may be marked followed: a table binder drops the names
  // that read from itself, so its list does not hold every name of its literals.
  bool marks_followed = false;

private:
  static constexpr std::size_t kChecked = 16;
  std::vector<std::string_view>& names_;
  std::size_t from_;
  std::unique_ptr<std::unordered_set<std::string_view>> seen_;
};

void collect_from_feature(const datamodel::Feature& f, bool follow, DepList& out, int depth);

void collect_from_expr(const ExprPtr& e, bool follow, DepList& out, int depth) {
  if (!e)
    return;
  if (e->is_identifier()) {
    // The class is final: its type names it at the cost of a comparison, not of a search of the
    // class hierarchy. A nameless identifier fails as everywhere else.
    if (const auto& expr = *e; typeid(expr) == typeid(datamodel::IdentifierExpr))
      if (const auto& id = static_cast<const datamodel::IdentifierExpr&>(*e); !id.value.empty()) {
        out.add(id.value);
        return;
      }
    out.add(*e->get_value_identifier());
    return;
  }
  // Every dependency walk passes here for every expression: the kind names the one class an
  // expression can be, and only that class is asked for.
  const datamodel::ExprList* inner = nullptr;
  switch (e->kind) {
  case shared::ExpressionTypeEnum::ARRAY:
    if (auto* a = e->as_array_constructor()) {
      // Every lookup and extraction of an EXTEND chain carries such lists (the catalogue, the
      // row's fields): reading them element by element made every walk over the chain quadratic.
      if (a->names_nothing()) {
        if (a->holds_feature_literal()) {
          out.feature_literal_met = true;
          if (follow) {
            // The lookups of one EXTEND rewrite share one catalogue list: a walk that has looked
            // into it at this depth or above has every name it holds on its list already.
            if (out.followed) {
              const void* list = a->value.get();
              const auto at = out.followed->find(list);
              if (at != out.followed->end() && at->second <= depth)
                break;
              if (out.marks_followed)
                (*out.followed)[list] = depth;
            }
            inner = &a->value;
          }
        }
        break;
      }
      inner = &a->value;
    }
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
          if (FeaturePtr literal = l->get_value_feature()) {
            if (out.followed) {
              const auto at = out.followed->find(literal.get());
              if (at != out.followed->end() && at->second <= depth)
                return;
              if (out.marks_followed)
                (*out.followed)[literal.get()] = depth;
            }
            if (out.literals)
              out.literals->push_back(literal);
            collect_from_feature(*literal, follow, out, depth + 1);
          }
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

// Whether `e`, the ON predicate of an ARRAY_MERGE join, names a feature of the join's own field
// scope: one whose definition the join carries among its "fields" literals.
bool names_merge_field(const datamodel::Feature& f, const ExprPtr& e) {
  if (!e || !e->is_identifier())
    return false;
  const ExprPtr fields = f.param("fields");
  const auto* list = fields ? fields->as_array_constructor() : nullptr;
  if (!list || !list->value)
    return false;
  const std::string name = *e->get_value_identifier();
  return std::any_of(list->value->begin(), list->value->end(), [&](const ExprPtr& item) {
    const auto* literal = item ? item->as_literal() : nullptr;
    if (!literal || !literal->holds_feature())
      return false;
    const FeaturePtr field = literal->get_value_feature();
    return field && field->name == name;
  });
}

// What the ON predicate of an ARRAY_MERGE join reads outside the merged rows: the names its
// definitions (the join's "fields" literals) refer to that the catalogue holds and that are not
// those definitions' own. A name is a row field of the merged arrays where the catalogue lacks it;
// a feature named like a row field is read as the field in the predicate, and counted here all
// the same.
void collect_merge_on_reads(const datamodel::Feature& f, const LocalFeatures& local_features,
                            DepList& out) {
  if (f.function != "ARRAY_MERGE_JOIN_FN" || !names_merge_field(f, f.param("on")))
    return;
  const auto* list = f.param("fields")->as_array_constructor();
  std::vector<FeaturePtr> definitions;
  std::unordered_set<std::string> own;
  for (const ExprPtr& item : *list->value)
    if (const auto* literal = item ? item->as_literal() : nullptr;
        literal && literal->holds_feature())
      if (FeaturePtr field = literal->get_value_feature()) {
        definitions.push_back(field);
        own.insert(field->name);
      }
  std::vector<std::string_view> names;
  DepList reads(names);
  for (const FeaturePtr& definition : definitions)
    collect_from_feature(*definition, false, reads, 1);
  for (const std::string_view name : names)
    if (!own.contains(std::string(name)) && local_features.features.contains(name))
      out.add(name);
}

void collect_from_feature(const datamodel::Feature& f, bool follow, DepList& out, int depth) {
  // An AGGREGATE computes the aggregates its "features" hold within its own stage, so what they
  // read (values, filter conditions, ordering keys) is what it reads.
  const bool holds_members = f.function == "AGGREGATE";
  const bool merge_join = f.function == "ARRAY_MERGE_JOIN_FN";
  for (const auto& [param, e] : f.params) {
    if (merge_join && param == "on" && names_merge_field(f, e))
      continue;
    collect_from_expr(e, follow || (holds_members && param == "features"), out, depth);
  }
}

// An EXTERNAL_SQL or EXTERNAL_VIEW source reads the features its ON condition compares its columns
// with, which that text alone names (SELF.id = %U): they are what it depends on from the start,
// before the source is split into the query and extract features that carry them as extra edges.
// Each name is listed as the catalogue's feature holds it, so that the view outlives the parse;
// a name the catalogue lacks is the split's to report.
void collect_source_condition_reads(const datamodel::Feature& f,
                                    const LocalFeatures& local_features, DepList& out) {
  if (f.function != "EXTERNAL_SQL" && f.function != "EXTERNAL_VIEW")
    return;
  const auto language = local_features.get_language().value_or(shared::LanguageEnum::DUCKDB);
  for (const std::string& name : written_source_condition_features(f, language))
    if (const FeaturePtr* read = local_features.features.find(name); read && *read)
      out.add((*read)->name);
}

// Binders whose bound features the table rewrite may redefine to read from the binder itself.
bool is_table_binder(std::string_view function) {
  return function == "BIND_SQL" || function == "BIND_SQL_OR" || function == "BIND_VALUES" ||
         function == "BIND_COLUMNS";
}

// A bound feature that reads its column from the binder (an EXTRACT_FROM_TABLE whose table is
// the binder) is what the binder provides, not what it needs.
bool reads_from_binder(std::string_view dep, std::string_view binder,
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

// The direct dependencies of the held feature `f` named `name`, appended to `names` (see
// DepList).
void direct_dependencies_of(const datamodel::Feature& f, std::string_view name,
                            const LocalFeatures& local_features,
                            const AdditionalDependencies* additional, bool follow_feature_literals,
                            bool* feature_literal_met, std::vector<std::string_view>& names,
                            std::unordered_map<const void*, int>* followed = nullptr) {
  DepList deps(names);
  deps.followed = followed;
  deps.marks_followed = !(f.function && is_table_binder(*f.function));
  collect_from_feature(f, follow_feature_literals, deps, 0);
  collect_merge_on_reads(f, local_features, deps);
  collect_source_condition_reads(f, local_features, deps);
  if (feature_literal_met)
    *feature_literal_met = deps.feature_literal_met;
  const std::size_t collected = names.size();
  // An extra edge to a name the definition reads adds nothing: when the binder filter below
  // drops that name, the edge goes with it.
  if (const AdditionalDependencies& extra_map = extra_edges(local_features, additional);
      !extra_map.empty())
    if (const auto* extra = extra_map.find(name))
      for (const auto& dep : *extra)
        deps.add(dep);
  if (f.function && is_table_binder(*f.function)) {
    const auto first = names.begin() + static_cast<std::ptrdiff_t>(deps.from());
    const auto read = names.begin() + static_cast<std::ptrdiff_t>(collected);
    names.erase(std::remove_if(first, read,
                               [&](std::string_view dep) {
                                 return reads_from_binder(dep, name, local_features);
                               }),
                read);
  }
}

// The same, as names of their own.
std::vector<FeatureName> owned_direct_dependencies(const datamodel::Feature& f,
                                                   std::string_view name,
                                                   const LocalFeatures& local_features,
                                                   const AdditionalDependencies* additional,
                                                   bool follow_feature_literals,
                                                   bool* feature_literal_met = nullptr) {
  // The views are gathered in a list the thread keeps, so that a call allocates only what it
  // returns; nothing reads the list past the call.
  thread_local std::vector<std::string_view> names;
  names.clear();
  direct_dependencies_of(f, name, local_features, additional, follow_feature_literals,
                         feature_literal_met, names);
  return std::vector<FeatureName>(names.begin(), names.end());
}

} // namespace

std::vector<FeatureName> compute_direct_dependencies(std::string_view name,
                                                     const LocalFeatures& local_features,
                                                     const AdditionalDependencies* additional,
                                                     bool follow_feature_literals,
                                                     bool* feature_literal_met) {
  const FeaturePtr* f = local_features.features.find(name);
  if (!f || !*f)
    throw_not_found(name);
  return owned_direct_dependencies(**f, name, local_features, additional, follow_feature_literals,
                                   feature_literal_met);
}

std::vector<FeatureName> on_condition_reads(const datamodel::Feature& feature,
                                            const LocalFeatures& local_features) {
  std::vector<FeatureName> out;
  if (feature.function != "EXTEND" && feature.function != "RELATED")
    return out;
  const ExprPtr listed = feature.param("catalog");
  if (!listed || !listed->is_not_empty())
    return out;
  if (auto items = listed->get_inner_exprs(&local_features))
    for (const ExprPtr& item : *items)
      if (const auto* literal = item ? item->as_literal() : nullptr) {
        if (const FeaturePtr read = literal->get_value_feature())
          out.push_back(read->name);
        else if (const value::Value v = literal->get_value();
                 literal->type && literal->type->is_feature() && v.is_str())
          out.push_back(v.as_str());
      }
  return out;
}

std::vector<FeaturePtr> followed_feature_literals(std::string_view name,
                                                  const LocalFeatures& local_features) {
  const FeaturePtr* f = local_features.features.find(name);
  if (!f || !*f)
    throw_not_found(name);
  std::vector<std::string_view> names;
  std::vector<FeaturePtr> literals;
  DepList deps(names);
  deps.literals = &literals;
  collect_from_feature(**f, true, deps, 0);
  return literals;
}

LiteralReads followed_literal_reads(const ExprPtr& expr) {
  std::vector<std::string_view> names;
  LiteralReads out;
  DepList deps(names);
  deps.literals = &out.literals;
  collect_from_expr(expr, true, deps, 0);
  out.names.assign(names.begin(), names.end());
  return out;
}

bool holds_feature_literal(const ExprPtr& expr) {
  // The dependency walk itself, not following the literals it meets.
  std::vector<std::string_view> names;
  DepList deps(names);
  collect_from_expr(expr, false, deps, 0);
  return deps.feature_literal_met;
}

namespace {

// A pre-order depth-first walk up from the held features at the positions `roots`, kept on an
// explicit stack. The names of every definition the walk is in the middle of sit in one list,
// each definition's after those of the definition that led to it; a frame holds where its names
// begin and the position of the next one to look at, and the list is cut back to that beginning
// when the frame is done. Each name met is looked up in the catalogue once: `first_time(dep, i)`,
// given the name and its position in the catalogue (the catalogue's size when it does not hold
// the name), says whether `dep` is new to the walk (and marks it seen); `found(dep, i)` is then
// told of it, and the feature at that position is the one walked next. The return says whether
// a definition the walk read holds a feature literal.
// `reach_only`: the caller reads what the walk reaches as a set, not the order it is met in, so a
// literal definition is looked into once a walk (see DepList::followed).
template <class FirstTime, class Found>
bool walk_upstream(const std::vector<std::size_t>& roots, const LocalFeatures& local_features,
                   FirstTime&& first_time, Found&& found, const AdditionalDependencies* additional,
                   bool follow_feature_literals, bool reach_only = false) {
  const datamodel::FeatureMap& held = local_features.features;
  const std::size_t n = held.size();
  std::vector<std::string_view> pending;
  struct Frame {
    std::size_t begin;
    std::size_t next;
  };
  std::vector<Frame> stack;
  bool met = false;
  std::unordered_map<const void*, int> followed;
  auto* const followed_once = reach_only && follow_feature_literals ? &followed : nullptr;
  auto push = [&](std::size_t i) {
    const auto& [name, f] = *(held.begin() + static_cast<std::ptrdiff_t>(i));
    if (!f)
      throw_not_found(name);
    bool here = false;
    const std::size_t begin = pending.size();
    direct_dependencies_of(*f, name, local_features, additional, follow_feature_literals, &here,
                           pending, followed_once);
    stack.push_back({begin, begin});
    met = met || here;
  };
  for (const std::size_t root : roots) {
    push(root);
    while (!stack.empty()) {
      // The frames above the top one are done, so its names end the list.
      Frame& top = stack.back();
      if (top.next == pending.size()) {
        pending.resize(top.begin);
        stack.pop_back();
        continue;
      }
      const std::string_view dep = pending[top.next++];
      const std::size_t i = held.position_of(dep);
      if (!first_time(dep, i))
        continue;
      found(dep, i);
      if (i < n)
        push(i); // may reallocate: `top` is not used past this point
    }
  }
  return met;
}

// The positions of the held names among `names`, in their order (repeats kept).
std::vector<std::size_t> held_positions(const std::vector<FeatureName>& names,
                                        const LocalFeatures& local_features) {
  const std::size_t n = local_features.features.size();
  std::vector<std::size_t> out;
  out.reserve(names.size());
  for (const auto& name : names)
    if (const std::size_t i = local_features.features.position_of(name); i < n)
      out.push_back(i);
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
  std::vector<std::size_t> roots;
  roots.reserve(names.size());
  std::unordered_set<std::string_view> absent_roots;
  for (const auto& root : names)
    if (const std::size_t i = local_features.features.position_of(root); i < n) {
      seen[i] = true;
      roots.push_back(i);
    } else {
      absent_roots.insert(root);
    }
  // Views of names the definitions hold, which the walk does not change.
  std::unordered_set<std::string_view> absent_seen;
  std::vector<FeatureName> out;
  const bool met = walk_upstream(
      roots, local_features,
      [&](std::string_view dep, std::size_t i) {
        if (i < n) {
          if (seen[i])
            return false;
          seen[i] = true;
          return true;
        }
        return !absent_roots.contains(dep) && absent_seen.insert(dep).second;
      },
      [&](std::string_view dep, std::size_t) { out.emplace_back(dep); }, additional,
      follow_feature_literals);
  if (feature_literal_met)
    *feature_literal_met = met;
  return out;
}

std::vector<std::size_t> upstream_positions(const std::vector<std::size_t>& roots,
                                            const LocalFeatures& local_features,
                                            const AdditionalDependencies* additional,
                                            bool follow_feature_literals,
                                            bool* feature_literal_met) {
  const std::size_t n = local_features.features.size();
  std::vector<bool> seen(n, false);
  for (const std::size_t root : roots)
    seen[root] = true;
  std::vector<std::size_t> out;
  const bool met = walk_upstream(
      roots, local_features,
      [&](std::string_view, std::size_t i) {
        if (i == n || seen[i])
          return false;
        seen[i] = true;
        return true;
      },
      [&](std::string_view, std::size_t i) { out.push_back(i); }, additional,
      follow_feature_literals, /*reach_only=*/true);
  if (feature_literal_met)
    *feature_literal_met = met;
  return out;
}

std::vector<FeatureName> upstream_dependencies_not_seen(const std::vector<FeatureName>& names,
                                                        const LocalFeatures& local_features,
                                                        std::unordered_set<std::string>& seen,
                                                        const AdditionalDependencies* additional,
                                                        bool follow_feature_literals) {
  std::vector<FeatureName> out;
  walk_upstream(
      held_positions(names, local_features), local_features,
      [&](std::string_view dep, std::size_t) { return seen.insert(std::string(dep)).second; },
      [&](std::string_view dep, std::size_t) { out.emplace_back(dep); }, additional,
      follow_feature_literals);
  return out;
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
    auto direct = owned_direct_dependencies(*feature, name, local_features, additional,
                                            follow_feature_literals);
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
    if (FeaturePtr f = local_features.get(name)) {
      // Before inference an input's type is the one it declares.
      datamodel::TypePtr type = f->feature_type;
      if ((!type || type->is_unknown()) && f->function == "INPUT")
        if (const datamodel::ExprPtr declared = f->param("type");
            declared && declared->is_literal())
          type = declared->get_value_type();
      visit(type);
    }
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
