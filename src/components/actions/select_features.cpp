/*
 * Compiles each SELECT_FEATURES statement of a request to SQL and records the SQL with its inputs
 * and outputs as output data. The action resolves the selected names, expands stars and TRACE,
 * builds the query attributes and runs its checks before the compile stage. The largest check,
 * that the FOR clause binds the right inputs at the right level, is a set of analyses over the
 * query DAG that share one index through a thread-local pointer; they recognise it by the address
 * of their arguments. The compile stages sit in a locked, process-wide slot, and an answered
 * column can be traced back to its feature afterwards.
 */
#include "components/actions/select_features.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "components/actions/utils.h"
#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies.h"
#include "components/translator/feature_captions.h"
#include "components/translator/fetch.h"
#include "components/translator/query_sql/related.h"
#include "components/translator/rewrites/rewrite_variants.h"
#include "components/translator/static_analyses/implicit_grouping.h"
#include "datamodel/functions/registry.h"
#include "datamodel/misc/models.h"
#include "datamodel/types/Type.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "shared/utils.h"
#include "value/unicode.h"

namespace tarnvale::actions {

// Off while it holds no list. A caller that puts a list here gets one dict per top-level answer
// appended by select_features, with the keys sql, outputs, selected and catalogue;
// feature_of_answered_column reads such a dict.
const shared::ContextVar<value::Value> cv_answered_queries{"cv_answered_queries", value::Value()};
// When this holds a list, select_features compiles those of its names that the request defines in
// place of the written selection, for requests at nesting 1 or less.
const shared::ContextVar<value::Value> cv_probe_selection{"cv_probe_selection", value::Value()};

using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::FeaturePtr;
using shared::ApplicationException;
using shared::UserException;
using translator::EdgeSelector;
using translator::FeatureNode;
using value::Value;

// The functions whose features are bindings of the FOR clause. Their "features" parameter names
// the inputs they bind and their "nested" parameter says at which level.
const NameSet _BIND_FUNCTIONS = {"BIND_VALUE",  "BIND_VALUES",  "BIND_SQL",
                                 "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET"};
// Bindings that can bring several rows. Two separate ones at the top level multiply each other,
// which _validate_for_cross_usage refuses without FOR CROSS; a BIND_VALUES marked scalar is left
// out of that count.
const NameSet _BIND_MULTI_FUNCTIONS = {"BIND_VALUES", "BIND_COLUMNS"};
// Compared with the whole reference and also with its part after the last dot.
const NameSet _FOR_BINDING_VALIDATION_SKIP_REFERENCES = {
    "show_create", "persistence_prepared_statement.select",
    "default.persistence_prepared_statement.persistence_prepared_statement"};
// Compared with the part after the last dot, so the namespace in front makes no difference.
const NameSet _FOR_BINDING_VALIDATION_SKIP_REFERENCE_TAILS = {"transform",
                                                              "rewrite_table",
                                                              "eval_const_rewrite",
                                                              "extend_with_aggregation",
                                                              "extend_without_aggregation",
                                                              "related_lookup",
                                                              "related_aggregation",
                                                              "source_batch_dynamic",
                                                              "show_formula",
                                                              "persistence_variant",
                                                              "persistence_macro",
                                                              "data_for_sources",
                                                              "feature_names_from_query",
                                                              "prepared_statement",
                                                              "jdbc",
                                                              "meta_evaluation"};
// Prefixes of the part after the last dot: "shop.inference_for_churn" has the tail
// "inference_for_churn" and is skipped.
const std::vector<std::string_view> _FOR_BINDING_VALIDATION_SKIP_TAIL_PREFIXES = {
    "inference_for_", "recurse_sql_", "recurse_step_sql_", "internal_quelm_"};
// A node whose function starts with one of these counts as a table. SelectionIndex records which
// names such a table reads directly, and _classify_input_consumers treats a read by it as a read
// by the source, not by the query's rows.
const std::vector<std::string_view> _TABLE_FUNCTIONS_PREFIXES = {"EXTERNAL_", "INLINE_", "SOURCE_"};
// The aggregates that SelectionIndex looks for when it asks which tables are read under an
// aggregation. The TRACE expansion has its own test, which also asks the function registry.
const NameSet _AGGREGATE_FUNCTIONS = {"SUM", "COUNT",          "AVG",      "MIN",
                                      "MAX", "COUNT_DISTINCT", "AGGREGATE"};
// Features of these functions compute in a scope of their own. The analyses below treat what lies
// behind one as read there and not by the main query, with special handling for its base.
const NameSet _CROSS_ENTITY_SCOPE_FUNCTIONS = {"RELATED_EXTEND", "EXTEND", "RELATED", "RECURSE"};

namespace {

const shared::StructuredLogger& logger() {
  static const shared::StructuredLogger& l =
      shared::get_logger("tarnvale.components.actions.select_features");
  return l;
}

bool starts_with_any(std::string_view s, const std::vector<std::string_view>& prefixes) {
  for (auto p : prefixes)
    if (s.starts_with(p))
      return true;
  return false;
}

Names sorted(const NameSet& s) {
  return Names(s.begin(), s.end());
}

std::string join(const Names& names, std::string_view sep) {
  return fmt::format("{}", fmt::join(names, sep));
}

std::string labels(const Names& names, LocalFeatures& lf) {
  return join(translator::readable_feature_names(names, &lf), ", ");
}

// The feature of a name, local or from the registry; null when there is none.
FeaturePtr feature_of(const std::string& name, LocalFeatures& lf) {
  return registry::get_feature_or_none(name, lf);
}

std::string function_of(const FeaturePtr& f) {
  // A missing feature and one without a function both give the empty string, so callers can
  // compare names without testing for null first.
  return f && f->function ? *f->function : std::string();
}

const FeatureNode* node_of(const QueryDag& graph, std::string_view name) {
  return graph.nodes().find(name);
}

// An identifier's name, or none.
std::optional<std::string> identifier_name(const ExprPtr& e) {
  if (!e || !e->is_identifier())
    return std::nullopt;
  return e->get_value_identifier();
}

// A null expression and one that is no list both give an empty vector, so callers can loop over
// the result directly.
std::vector<ExprPtr> inner_exprs(const ExprPtr& e, LocalFeatures& lf) {
  if (!e)
    return {};
  auto list = e->get_inner_exprs(&lf);
  return list ? *list : std::vector<ExprPtr>{};
}

// The seeds that are nodes, each with what is upstream of it (literal edges included).
NameSet walk_dependency_set(const QueryDag& graph, const Names& closure_seeds) {
  // Seeds that are no node are dropped first, because upstream_of_all with include_seeds would
  // otherwise keep them in the result as names outside the graph.
  Names seeds;
  for (const auto& seed : closure_seeds)
    if (node_of(graph, seed))
      seeds.push_back(seed);
  return upstream_of_all(graph, seeds, EdgeSelector::all(), true);
}

NameSet reach_set(const QueryDag& graph, const std::string& name) {
  // The feature itself is added, so an aggregate or a table asked about directly counts as part of
  // its own reach.
  NameSet out = graph.upstream_of(name, EdgeSelector::all());
  out.insert(name);
  return out;
}

bool shares(const NameSet& a, const NameSet& b) {
  // Walks the smaller set and looks each name up in the larger: 3 names against 1000 cost at most
  // 3 lookups. The answer does not depend on the argument order.
  const NameSet& small = a.size() < b.size() ? a : b;
  const NameSet& large = a.size() < b.size() ? b : a;
  for (const auto& n : small)
    if (large.contains(n))
      return true;
  return false;
}

std::shared_ptr<const QueryDag> base_graph_or_build(LocalFeatures& lf, std::string_view stage) {
  // The request's base DAG is preferred, and one is built from the local features when there is
  // none. Callers keep the returned pointer for as long as they use references into the graph,
  // since a freshly built graph may have no other owner.
  if (auto graph = translator::query_dag_of(shared::get_query_dag_base()))
    return graph;
  Value built = lf.build_query_dag(stage, true);
  auto graph = built.object_as<QueryDag>();
  if (!graph)
    throw ApplicationException(
        "QUERY-DAG-NOT-BUILT",
        fmt::format("build_query_dag gave {} instead of a QueryDag", built.type_name()));
  return graph;
}

// What the analyses of one selection ask of the graph again and again, computed once: the tables
// bound to each input, the aggregates, the cross-entity features and, on first use, what they
// reach. `_validate_for_clause_bindings` installs one for its call, so each analysis costs a
// lookup; an analysis called on its own builds one for that call (linear in the graph).
class SelectionIndex {
public:
  // `seeds`, when given, are the closure seeds `dag_features` was walked from.
  SelectionIndex(const QueryDag& graph, const NameSet& dag_features, const Names* seeds = nullptr)
      : graph_(graph), dag_features_(dag_features), seeds_(seeds) {
    // One pass sorts the selection's nodes into tables, aggregates and cross-entity features;
    // names that are no node are skipped. A table t with the direct dependencies cid and day is
    // entered under both names, so tables_bound_to("cid") gives {t}.
    for (const auto& n : dag_features) {
      const FeatureNode* node = node_of(graph, n);
      if (!node)
        continue;
      if (starts_with_any(node->function, _TABLE_FUNCTIONS_PREFIXES)) {
        tables_.insert(n);
        for (const auto& d : node->direct_dependencies)
          tables_by_input_[d].insert(n);
      }
      if (_AGGREGATE_FUNCTIONS.contains(node->function))
        aggregates_.insert(n);
      if (_CROSS_ENTITY_SCOPE_FUNCTIONS.contains(node->function))
        cross_entity_.push_back(n);
    }
  }
  // Compares addresses, not contents. An equal copy of the graph or the set is not recognised, and
  // the caller then builds an index of its own: the same answer at a higher cost.
  bool covers(const QueryDag& graph, const NameSet& dag_features) const {
    return &graph == &graph_ && &dag_features == &dag_features_;
  }
  bool covers_seeds(const QueryDag& graph, const Names& seeds) const {
    return &graph == &graph_ && has_seeds(seeds);
  }
  const NameSet& dag_features() const { return dag_features_; }
  // Whether `seeds` is the very list of closure seeds this index was made for.
  bool has_seeds(const Names& seeds) const { return &seeds == seeds_; }
  // The closure seeds as a set (made on first use; has_seeds() must hold).
  const std::unordered_set<std::string_view>& seed_set() const {
    // Holds views into the seed list's strings, so that list must stay alive and unchanged as long
    // as the index is used.
    if (!seed_set_)
      seed_set_.emplace(seeds_->begin(), seeds_->end());
    return *seed_set_;
  }
  const NameSet& tables_bound_to(const std::string& input) const {
    // One shared empty set lets the function return a reference for an input that no table reads.
    static const NameSet none;
    auto it = tables_by_input_.find(input);
    return it == tables_by_input_.end() ? none : it->second;
  }
  const Names& cross_entity() const { return cross_entity_; }
  // The ZIP features of the selection (looked up in the catalogue once).
  const NameSet& zips(LocalFeatures& local_features) const {
    // Filled on the first call from the catalogue given then; later calls return that set without
    // looking anything up.
    if (!zips_) {
      zips_.emplace();
      for (const auto& n : dag_features_)
        if (_is_zip_feature(n, local_features))
          zips_->insert(n);
    }
    return *zips_;
  }
  // The tables that some aggregate of the selection reads.
  const NameSet& tables_read_by_aggregates() const {
    // The union over the selection's aggregates of the tables each one reaches. It differs from
    // tables_read_in_subplan, which takes only the aggregates that one feature reaches.
    if (!tables_read_by_aggregates_) {
      tables_read_by_aggregates_.emplace();
      for (const auto& a : aggregates_)
        add_tables_of(a, *tables_read_by_aggregates_);
    }
    return *tables_read_by_aggregates_;
  }
  // The tables that the aggregates of a feature's sub-plan read.
  const NameSet& tables_read_in_subplan(const std::string& feature) const {
    // One walk per feature, kept for later calls. A std::map does not move its entries when it
    // grows, so a reference handed out earlier stays good while other features are added.
    auto it = subplan_tables_.find(feature);
    if (it != subplan_tables_.end())
      return it->second;
    NameSet out;
    for (const auto& a : reach_set(graph_, feature))
      if (aggregates_.contains(a))
        add_tables_of(a, out);
    return subplan_tables_.emplace(feature, std::move(out)).first->second;
  }
  // The INPUT and INPUT_TRANSFORM_L features among a feature and what it reaches (over every
  // edge). A feature's set is its own and its dependencies' sets together, each worked out once:
  // the features of a chain, each reading the one before, cost one walk in all instead of one
  // walk each. A cycle is walked from the feature alone, as the graph's own query does.
  const NameSet& inputs_of(const std::string& feature) const {
    auto it = inputs_of_.find(feature);
    if (it != inputs_of_.end())
      return it->second;
    if (std::optional<std::map<std::string, NameSet>> sets = reached_inputs(feature)) {
      // The walk also worked out the features on its way, so their sets are kept too. `feature` is
      // the first one entered and the last one finished, which is why the lookup after the loop
      // finds it.
      for (auto& [name, set] : *sets)
        inputs_of_.emplace(name, std::move(set));
      return inputs_of_.at(feature);
    }
    // Reached on a cycle, where no order finishes every dependency first. Only this feature's set
    // is kept then.
    Names found = graph_.input_features_of(feature, true);
    return inputs_of_.emplace(feature, NameSet(found.begin(), found.end())).first->second;
  }

private:
  // The input sets of `feature` and of every feature it reaches that has none yet, by a walk
  // that finishes each feature after its dependencies; none when the walk meets a cycle.
  std::optional<std::map<std::string, NameSet>> reached_inputs(const std::string& feature) const {
    static const std::unordered_set<std::string_view> kInputs = {"INPUT", "INPUT_TRANSFORM_L"};
    const EdgeSelector every_edge = EdgeSelector::all();
    std::map<std::string, NameSet> sets;
    std::unordered_set<std::string> open;
    // One feature being worked on; `next` is the index of its next dependency to visit. The frames
    // form an explicit stack, so a long chain of features takes no depth of the call stack.
    struct Frame {
      std::string name;
      const FeatureNode* node;
      std::vector<std::string> deps;
      std::size_t next = 0;
    };
    // Looks among the sets kept from earlier walks first, then among those finished in this one.
    auto known = [&](const std::string& n) -> const NameSet* {
      if (auto at = inputs_of_.find(n); at != inputs_of_.end())
        return &at->second;
      if (auto at = sets.find(n); at != sets.end())
        return &at->second;
      return nullptr;
    };
    std::vector<Frame> stack;
    auto enter = [&](const std::string& n) {
      const FeatureNode* node = node_of(graph_, n);
      // A name that is no node gets a frame without dependencies and so ends with an empty set.
      Frame frame{n, node, {}, 0};
      if (node)
        graph_.for_each_dep(*node, every_edge,
                            [&](std::string_view d) { frame.deps.emplace_back(d); });
      open.insert(n);
      stack.push_back(std::move(frame));
    };
    enter(feature);
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.deps.size()) {
        // The name is copied and `top` is not used again in this round: enter() pushes onto the
        // vector that `top` refers into, which may move its elements.
        const std::string d = top.deps[top.next++];
        if (known(d))
          continue;
        // `open` holds the features on the current path. Meeting one of them again means that it
        // depends on itself.
        if (open.contains(d))
          return std::nullopt;
        enter(d);
        continue;
      }
      // Every dependency is finished by now, so one union is enough. For c reading b reading the
      // INPUT a, the sets are made in the order a: {a}, b: {a}, c: {a}.
      NameSet set;
      if (top.node && kInputs.contains(top.node->function))
        set.insert(top.name);
      for (const auto& d : top.deps)
        if (const NameSet* of = known(d))
          set.insert(of->begin(), of->end());
      // Has to come before the next line, which moves the name out of the frame.
      open.erase(top.name);
      sets.emplace(std::move(top.name), std::move(set));
      stack.pop_back();
    }
    return sets;
  }

  void add_tables_of(const std::string& aggregate, NameSet& out) const {
    // Without a table in the selection nothing can be added, and the walk over the aggregate's
    // upstream is spared.
    if (tables_.empty())
      return;
    for (const auto& n : reach_set(graph_, aggregate))
      if (tables_.contains(n))
        out.insert(n);
  }

  // The graph, the set and the seed list are borrowed, so they must outlive the index. `seeds_` is
  // null when the index was made without seeds, and has_seeds then holds for no list.
  const QueryDag& graph_;
  const NameSet& dag_features_;
  const Names* seeds_;
  NameSet tables_, aggregates_;
  std::map<std::string, NameSet> tables_by_input_;
  Names cross_entity_;
  // Caches filled by const methods on first use, without a lock. The running validation's index is
  // reached through a thread-local pointer, so other threads do not see it that way.
  mutable std::optional<NameSet> tables_read_by_aggregates_;
  mutable std::optional<NameSet> zips_;
  mutable std::optional<std::unordered_set<std::string_view>> seed_set_;
  mutable std::map<std::string, NameSet> subplan_tables_;
  mutable std::map<std::string, NameSet> inputs_of_;
};

// The index of the validation running on this thread, if any.
thread_local const SelectionIndex* current_index = nullptr;

// Membership in a list of closure seeds for a loop over many names: the validation's set when its
// index was made for this list, else a set made once for the loop.
class SeedLookup {
public:
  // The list is recognised by address, as in SelectionIndex. The set holds views of the seeds'
  // strings, so the list must outlive the lookup; `set_` may point into `own_`, so a copied lookup
  // would still point at the original's set.
  explicit SeedLookup(const Names& seeds) {
    if (current_index && current_index->has_seeds(seeds)) {
      set_ = &current_index->seed_set();
    } else {
      own_.emplace(seeds.begin(), seeds.end());
      set_ = &*own_;
    }
  }
  bool contains(const std::string& name) const { return set_->contains(name); }

private:
  const std::unordered_set<std::string_view>* set_ = nullptr;
  std::optional<std::unordered_set<std::string_view>> own_;
};

// Installs an index for the current scope and puts the earlier one back at its end, also when a
// check throws. A validation that starts inside another on the same thread therefore leaves the
// outer one's index in place afterwards.
struct IndexScope {
  explicit IndexScope(const SelectionIndex& index) : previous(current_index) {
    current_index = &index;
  }
  ~IndexScope() { current_index = previous; }
  const SelectionIndex* previous;
};

// The seeds' dependency set: the running validation's when its index was walked from the same
// graph and seeds (each check of the FOR clause reads the same upstream; walked once, not once
// per check), else walked now into `walked`.
const NameSet& dependency_set(const QueryDag& graph, const Names& closure_seeds, NameSet& walked) {
  // The result may refer to `walked`, so the caller's variable must live as long as the result is
  // used. That is why callers declare it in the head of the loop that iterates over the set.
  if (current_index && current_index->covers_seeds(graph, closure_seeds))
    return current_index->dag_features();
  walked = walk_dependency_set(graph, closure_seeds);
  return walked;
}

// The running validation's index when it covers these arguments, else one built for the call.
template <class F> auto with_index(const QueryDag& graph, const NameSet& dag_features, F&& f) {
  // The plain `auto` return type gives the caller a value, not a reference. A set returned out of
  // the temporary index is therefore copied before that index goes away.
  if (current_index && current_index->covers(graph, dag_features))
    return f(*current_index);
  const SelectionIndex own(graph, dag_features);
  return f(own);
}

} // namespace

// Depth-first walk from the seeds along the chosen edges. `expanded` and `reached_` are separate
// because a seed is expanded at once but counts as reached only when include_seeds is set or when
// some edge leads to it. With the seed b, the edge b -> a and include_seeds off, the result is a
// alone; an edge a -> b would add b.
UpstreamReach::UpstreamReach(const QueryDag& graph, const Names& seeds, const EdgeSelector& edges,
                             bool include_seeds)
    : nodes_(&graph.nodes()), reached_(nodes_->size(), 0) {
  // Nodes are marked by position, each expanded once however many edges reach it.
  const QueryDag::Nodes& nodes = *nodes_;
  std::vector<char> expanded(nodes.size(), 0);
  std::vector<std::size_t> stack;
  auto enter = [&](std::size_t i) {
    if (!expanded[i]) {
      expanded[i] = 1;
      stack.push_back(i);
    }
  };
  for (const auto& seed : seeds) {
    // A position outside the array is how an unknown name shows. Such a seed cannot be expanded,
    // but with include_seeds it is kept by name.
    const std::size_t i = nodes.position_of(seed);
    if (i < expanded.size())
      enter(i);
    if (!include_seeds)
      continue;
    if (i < expanded.size())
      reached_[i] = 1;
    else
      off_graph_.insert(seed);
  }
  while (!stack.empty()) {
    const FeatureNode& node = (nodes.begin() + static_cast<std::ptrdiff_t>(stack.back()))->second;
    stack.pop_back();
    graph.for_each_dep(node, edges, [&](std::string_view d) {
      const std::size_t i = nodes.position_of(d);
      // A dependency that is no node is still something the seeds read, so it is kept by name
      // instead of being dropped.
      if (i >= expanded.size()) {
        off_graph_.emplace(d);
        return;
      }
      reached_[i] = 1;
      enter(i);
    });
  }
}

// A name that has a position is answered from the marks, any other from the names kept outside the
// graph.
bool UpstreamReach::contains(std::string_view name) const {
  const std::size_t i = nodes_->position_of(name);
  return i < reached_.size() ? reached_[i] != 0 : off_graph_.contains(name);
}

// A name is either a position in the graph or an off-graph name, so joining the two gives no
// duplicates. The views point into the graph and into this object, and both must outlive them.
std::vector<std::string_view> UpstreamReach::sorted_views() const {
  std::vector<std::string_view> names(off_graph_.begin(), off_graph_.end());
  for (std::size_t i = 0; i < reached_.size(); ++i)
    if (reached_[i])
      names.emplace_back((nodes_->begin() + static_cast<std::ptrdiff_t>(i))->first);
  std::sort(names.begin(), names.end());
  return names;
}

Names UpstreamReach::sorted() const {
  const auto names = sorted_views();
  return Names(names.begin(), names.end());
}

// The names arrive sorted, so inserting each with a hint at the end spares the search for its
// place.
NameSet upstream_of_all(const QueryDag& graph, const Names& seeds, const EdgeSelector& edges,
                        bool include_seeds) {
  const UpstreamReach reach(graph, seeds, edges, include_seeds);
  NameSet out;
  for (const auto& n : reach.sorted_views())
    out.emplace_hint(out.end(), n);
  return out;
}

// --- BIND targets ------------------------------------------------------------------------------

void validate_bind_target_features(LocalFeatures& local_features) {
  // Goes through the bindings of the request and throws at the first target that neither the
  // request nor the registry knows. Bindings without targets pass.
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (!_BIND_FUNCTIONS.contains(function_of(feature)))
      continue;
    ExprPtr targets = feature->param("features");
    if (!targets || targets->is_empty())
      continue;
    for (const auto& element : inner_exprs(targets, local_features)) {
      auto target = identifier_name(element);
      // Elements that are no identifier, and names that start with UNNAMED_, are not looked up.
      if (!target || target->starts_with("UNNAMED_"))
        continue;
      if (registry::get_feature_or_none(*target, local_features))
        continue;
      // Only the message lists the named features: the lookups above add none of them.
      Names available = local_features.available_features_named();
      std::sort(available.begin(), available.end());
      Names quoted;
      for (const auto& a : available)
        quoted.push_back("'" + a + "'");
      const std::string label =
          translator::readable_feature_names({*target}, &local_features).front();
      // With no named feature in the request, a list of them would read as if none existed: the
      // stored features a star selects, for one, are not among them.
      std::string message =
          available.empty()
              ? fmt::format("BIND family bindings apply to INPUT() features; you're binding {} to "
                            "values, but the request defines no feature of that name and the "
                            "registry holds none.",
                            label)
              : fmt::format("BIND family bindings apply to INPUT() features; you're binding {} to "
                            "values, but this feature is not found in available features [{}] or "
                            "in the registry.",
                            label, join(quoted, ", "));
      // The advice about namespaces is added for a short name such as customer_id; a name that has
      // a dot already carries its namespace.
      if (target->find('.') == std::string::npos)
        message += " A stored feature is bound by its full name (namespace.name), or by its "
                   "short name after USE of its namespace.";
      throw UserException("BIND-TARGET-FEATURE-NOT-FOUND", message,
                          // Where the binding names its targets, else where the binding is.
                          shared::make_locations(
                              datamodel::param_name_to_location(name, "features", local_features)));
    }
  }
}

void validate_no_query_parameters(LocalFeatures& local_features) {
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (function_of(feature) != "INPUT_PARAMETER")
      continue;
    // The written form is kept for the message: the parameter's one argument is its number.
    std::string written = "$";
    // A parameter whose position is the literal 1 is shown as $1. Without a literal position the
    // message shows a bare $.
    if (const ExprPtr position = feature->param("position"); position && position->is_literal())
      written += position->get_value_str();
    throw UserException(
        "QUERY-PARAMETER-NOT-BOUND",
        "The query parameter " + value::py_str_repr(written) +
            " has no value: a request binds no parameters. Define an INPUT() feature and bind it "
            "in FOR with BIND_VALUE(), BIND_VALUES() or BIND_COLUMNS(), or write the value.",
        shared::make_locations(datamodel::feature_name_to_location(name, local_features)));
  }
}

// --- FOR-clause binding validation ---------------------------------------------------------------

bool reference_skips_for_binding_validation(const std::optional<std::string>& reference) {
  // Without a reference the request gets the full validation.
  if (!reference || reference->empty())
    return false;
  if (_FOR_BINDING_VALIDATION_SKIP_REFERENCES.contains(*reference))
    return true;
  const auto dot = reference->rfind('.');
  // Without a dot the whole reference is its own tail; otherwise "a.b.transform" gives
  // "transform", which the tail set holds.
  const std::string tail = dot == std::string::npos ? *reference : reference->substr(dot + 1);
  if (_FOR_BINDING_VALIDATION_SKIP_REFERENCES.contains(tail) ||
      _FOR_BINDING_VALIDATION_SKIP_REFERENCE_TAILS.contains(tail))
    return true;
  return starts_with_any(tail, _FOR_BINDING_VALIDATION_SKIP_TAIL_PREFIXES);
}

bool _is_bind_nested(const std::string& feature_name, LocalFeatures& local_features) {
  // A binding without the parameter is treated as a broken internal state, hence an
  // ApplicationException and not a UserException. A value that is no boolean counts as not nested.
  ExprPtr nested = registry::get_feature_param(feature_name, "nested", local_features);
  if (!nested || nested->is_empty())
    throw ApplicationException(
        "BIND-NESTED-EMPTY",
        fmt::format("BIND feature '{}' has an empty 'nested' parameter. Every BIND feature must "
                    "have nested set to True or False.",
                    feature_name));
  const Value v = nested->get_value();
  return v.is_bool() && v.as_bool();
}

bool _is_bind_scalar(const std::string& feature_name, LocalFeatures& local_features) {
  // BIND_VALUE is scalar by its function alone, and BIND_VALUES only when its "scalar" parameter
  // is the boolean true. An unknown feature and every other function give false.
  FeaturePtr f = registry::get_feature_or_none(feature_name, local_features);
  if (!f)
    return false;
  const std::string fn = function_of(f);
  if (fn == "BIND_VALUE")
    return true;
  if (fn != "BIND_VALUES")
    return false;
  ExprPtr scalar = registry::get_feature_param(feature_name, "scalar", local_features);
  if (!scalar || scalar->is_empty())
    return false;
  const Value v = scalar->get_value();
  return v.is_bool() && v.as_bool();
}

namespace {

// Where the FOR clause binds `input` under NESTED; null when no binding records its place.
shared::Locations nested_binding_location(const std::string& input, LocalFeatures& local_features) {
  // Takes the first nested binding that lists the input. If that one has no recorded place the
  // result is null, and the search does not go on to a later binding.
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (!_BIND_FUNCTIONS.contains(function_of(feature)) || !feature->params.contains("features") ||
        !_is_bind_nested(name, local_features))
      continue;
    for (const auto& element : inner_exprs(feature->param("features"), local_features))
      if (element->get_value().str() == input) {
        auto at = datamodel::feature_name_to_location(name, local_features);
        return at.empty() ? nullptr : shared::make_locations(std::move(at));
      }
  }
  return nullptr;
}

} // namespace

std::tuple<Names, NameSet, NameSet> _collect_for_bind_targets(LocalFeatures& local_features) {
  // Reads every binding of the request once and returns three things: the names of the top-level
  // bindings that can bring several rows, the inputs bound at the top level, and the inputs bound
  // under NESTED. An input can be in both of the last two.
  Names non_nested_multi;
  NameSet top_level, nested_targets;
  for (const auto& [name, feature] : local_features.iter_all()) {
    const std::string fn = function_of(feature);
    if (!_BIND_FUNCTIONS.contains(fn))
      continue;
    const bool nested = _is_bind_nested(name, local_features);
    // Counts binding features, not inputs. Separate BIND_VALUES for a and for b give two names and
    // so a cross product; one BIND_COLUMNS whose "features" list both a and b gives one name.
    if (!nested && _BIND_MULTI_FUNCTIONS.contains(fn) && !_is_bind_scalar(name, local_features))
      non_nested_multi.push_back(name);
    if (!feature->params.contains("features"))
      continue;
    for (const auto& element : inner_exprs(feature->param("features"), local_features))
      (nested ? nested_targets : top_level).insert(element->get_value().str());
  }
  return {non_nested_multi, top_level, nested_targets};
}

NameSet _required_input_features(const QueryDag& graph, const Names& closure_seeds) {
  // Collects the named INPUT and INPUT_TRANSFORM_L features in the seeds' dependency set. Names
  // starting with UNNAMED_ are left out. The validation then takes names away from this set step
  // by step.
  NameSet out;
  for (NameSet walked; const auto& n : dependency_set(graph, closure_seeds, walked)) {
    const FeatureNode* node = node_of(graph, n);
    if (node && (node->function == "INPUT" || node->function == "INPUT_TRANSFORM_L") &&
        !n.starts_with("UNNAMED_"))
      out.insert(n);
  }
  return out;
}

Names _bind_targets_for_bind_features(LocalFeatures& local_features,
                                      const Names& bind_feature_names) {
  // Collecting into a set first gives each target once and in sorted order, whatever the order of
  // the bindings. A name the request does not define is skipped.
  NameSet out;
  for (const auto& name : bind_feature_names) {
    FeaturePtr f = local_features.get(name);
    ExprPtr targets = f ? f->param("features") : nullptr;
    if (!targets || targets->is_empty())
      continue;
    for (const auto& element : inner_exprs(targets, local_features))
      if (auto id = identifier_name(element))
        out.insert(*id);
  }
  return sorted(out);
}

Names _expected_for_binding_lines(const Names& top_level_inputs, const Names& nested_inputs,
                                  LocalFeatures& local_features,
                                  std::string_view top_level_multi_style) {
  const Names top = translator::readable_feature_names(top_level_inputs, &local_features);
  const Names nested = translator::readable_feature_names(nested_inputs, &local_features);
  Names lines;
  auto single = [](const std::string& label) {
    return "    " + label + " := BIND_VALUE(...) or BIND_VALUES(...) or BIND_COLUMNS(...),";
  };
  // One input gets the same line in either style. For two, a and b, the "tuple" style gives the
  // single line "(a, b) := BIND_VALUES(ARRAY[ROW(...), ...]) or BIND_COLUMNS(...)," and any other
  // style gives one line per input.
  if (top.size() == 1) {
    lines.push_back(single(top.front()));
  } else if (top.size() >= 2) {
    if (top_level_multi_style == "tuple") {
      lines.push_back("    (" + join(top, ", ") +
                      ") := BIND_VALUES(ARRAY[ROW(...), ...]) or BIND_COLUMNS(...),");
    } else {
      for (const auto& label : top)
        lines.push_back(single(label));
    }
  }
  for (const auto& label : nested)
    lines.push_back("    NESTED " + label + " := BIND_VALUES(...) or BIND_COLUMNS(...),");
  return lines;
}

std::string _format_expected_for_block(const Names& top_level_inputs, const Names& nested_inputs,
                                       LocalFeatures& local_features,
                                       std::string_view top_level_multi_style) {
  const Names lines = _expected_for_binding_lines(top_level_inputs, nested_inputs, local_features,
                                                  top_level_multi_style);
  // Nothing to bind gives an empty text instead of a FOR clause without lines; callers test for
  // that or trim what is left.
  if (lines.empty())
    return "";
  return "Expected bindings:\nFOR\n" + join(lines, "\n") + "\n;";
}

// Always ends in a UserException, so code after a call to it is not reached. The message is the
// rule followed by a FOR block that shows the expected bindings.
void _raise_for_binding_mismatch(const std::string& code, const std::string& rule_message,
                                 const Names& top_level_inputs, const Names& nested_inputs,
                                 LocalFeatures& local_features,
                                 std::string_view top_level_multi_style,
                                 const std::optional<std::string>& hint,
                                 shared::Locations location) {
  const std::string block = _format_expected_for_block(top_level_inputs, nested_inputs,
                                                       local_features, top_level_multi_style);
  std::string message = rule_message + " " + block;
  // With an empty block the message would end in the joining space, which this removes.
  while (!message.empty() && (message.back() == ' ' || message.back() == '\n' ||
                              message.back() == '\t' || message.back() == '\r'))
    message.pop_back();
  // The extensions stay an empty Value unless there is a hint to carry.
  Value extensions;
  if (hint && !hint->empty())
    extensions = Value::dict({{Value("hint"), Value(*hint)}});
  throw UserException(code, message, std::move(location), extensions);
}

void _validate_for_cross_usage(bool for_cross, const Names& non_nested_multi,
                               LocalFeatures& local_features, const Names& top_level_required,
                               const Names& nested_required) {
  // FOR CROSS states that the product is wanted, and a single binding has nothing to multiply
  // with.
  if (for_cross || non_nested_multi.size() < 2)
    return;
  // When no required input is known at the top level, the expected block is built from what the
  // offending bindings target.
  const Names top = !top_level_required.empty()
                        ? top_level_required
                        : _bind_targets_for_bind_features(local_features, non_nested_multi);
  _raise_for_binding_mismatch(
      "FOR-CROSS-REQUIRED",
      "Separate non-nested BIND_VALUES/BIND_COLUMNS bindings produce a cross product; bind "
      "top-level INPUT() features together instead.",
      top, nested_required, local_features, "tuple",
      "If you intentionally want a Cartesian product, use FOR CROSS.",
      // At the binding that makes the product.
      [&]() -> shared::Locations {
        // Index 1 exists because fewer than two bindings returned above. It is the second binding
        // that turns one set of rows into a product.
        auto at = datamodel::feature_name_to_location(non_nested_multi[1], local_features);
        return at.empty() ? nullptr : shared::make_locations(std::move(at));
      }());
}

void _refuse_selected_declarations(LocalFeatures& local_features, const Names& selected) {
  // Gives null for a name the request does not define and for a feature without a function, and
  // both users below take null as nothing to refuse.
  const auto config_of = [&](const std::string& name) -> datamodel::FunctionConfigPtr {
    const std::string function = function_of(local_features.get(name));
    return function.empty() ? nullptr
                            : datamodel::get_function_registry()->get_function(function, true);
  };
  // An access-control value read by a selected feature has no SQL either: its reader would fail
  // in the emitters (on the syntax tree as a missing builder, a broken invariant). Entity
  // declarations stay readable: key types name them.
  Names refused = selected;
  // Permission features are added from anywhere upstream, while an ENTITY is refused only when it
  // stands in this list, which starts as the selection itself.
  for (const auto& name : translator::get_upstream_dependencies(selected, local_features))
    if (const auto config = config_of(name);
        config && config->category == shared::FunctionCategoryEnum::PERMISSION)
      refused.push_back(name);
  // The selected names have not been tested yet, so the test is made here for the whole list; the
  // added ones pass through it again.
  for (const auto& name : refused) {
    const std::string function = function_of(local_features.get(name));
    const datamodel::FunctionConfigPtr config = config_of(name);
    if (!config ||
        (function != "ENTITY" && config->category != shared::FunctionCategoryEnum::PERMISSION))
      continue;
    auto at = datamodel::feature_name_to_location(name, local_features);
    throw UserException("FUNCTION-NOT-SUPPORTED",
                        function +
                            "() declares what other statements read and has no value a query "
                            "can select when defining " +
                            translator::feature_label(name, &local_features) + ".",
                        at.empty() ? nullptr : shared::make_locations(std::move(at)));
  }
}

// Whether an element is written as NULL, through any number of casts (NULL::BIGINT,
// CAST(NULL AS DOUBLE), NULL(DOUBLE)).
bool written_null(LocalFeatures& local_features, ExprPtr expr) {
  // The functions that are looked through: CAST(NULL AS DOUBLE) leads from the CAST feature to its
  // "expr", a NULL, and gives true.
  static const std::unordered_set<std::string_view> casts = {"CAST", "CAST_PG", "TRY_CAST",
                                                             "UNSAFE_CAST"};
  // The bound ends the loop for definitions that lead back to themselves. After 64 steps the
  // element counts as not written as NULL.
  for (int depth = 0; expr && depth < 64; ++depth) {
    if (expr->is_empty())
      return false;
    if (expr->is_literal()) {
      // The NULL keyword is a literal of no type holding its own text.
      const Value v = expr->get_value();
      // The text NULL counts as the keyword only while the literal has no type. A literal typed as
      // a string that happens to hold NULL is an ordinary value.
      return v.is_none() ||
             (v.is_str() && v.as_str() == "NULL" && (!expr->type || expr->type->is_unspecified()));
    }
    const std::optional<std::string> name = expr->get_value_identifier();
    if (!name)
      return false;
    const FeaturePtr feature = registry::get_feature_or_none(*name, local_features);
    if (!feature || !feature->function)
      return false;
    if (*feature->function == "NULL")
      return true;
    // Any other function may or may not give NULL, which is not decided here.
    if (!casts.contains(*feature->function))
      return false;
    expr = feature->param("expr");
  }
  return false;
}

// BigQuery writes no array that holds a NULL element into a result: it refuses the whole query
// as it writes the first one. A selected array built with an element written as NULL (also as a
// field of a selected row, or inside another such array) holds one on every row, so the request
// is refused as it compiles, at that array. An element that only may be NULL is the database's
// to refuse: nothing here guesses, and no element is left out.
void _refuse_written_null_elements_on_bigquery(LocalFeatures& local_features, const Names& selected,
                                               shared::LanguageEnum language) {
  if (language != shared::LanguageEnum::BIGQUERY)
    return;
  // The selected feature travels with each constructor, so that the error can name the output even
  // when the array sits several levels inside it.
  std::vector<std::pair<std::string, std::string>> stack; // (constructor, selected feature)
  // Pushed in reverse so that the first selected feature is popped first. With several offending
  // arrays, the one reached from the earliest selected feature is reported.
  for (auto it = selected.rbegin(); it != selected.rend(); ++it)
    stack.emplace_back(*it, *it);
  std::unordered_set<std::string> seen;
  while (!stack.empty()) {
    auto [name, output] = std::move(stack.back());
    stack.pop_back();
    // A constructor shared by two outputs is looked at once, under the output that reached it
    // first.
    if (!seen.insert(name).second)
      continue;
    const FeaturePtr feature = registry::get_feature_or_none(name, local_features);
    // The walk goes down through array and row constructors only. A constructor used as the
    // argument of another function is not reached this way.
    if (!feature || !feature->function ||
        (*feature->function != "ARRAY_CONSTRUCTOR" && *feature->function != "ROW_CONSTRUCTOR"))
      continue;
    const ExprPtr items = feature->param("expressions");
    const datamodel::ExprList list = items ? items->get_inner_exprs(&local_features) : nullptr;
    if (!list)
      continue;
    const bool array = *feature->function == "ARRAY_CONSTRUCTOR";
    for (const ExprPtr& item : *list) {
      // A NULL field of a row is allowed, hence the test for `array`. In ARRAY[ROW(NULL)] the
      // array's element is the row, which is not NULL, and the row's own NULL passes.
      if (array && written_null(local_features, item)) {
        auto at = datamodel::feature_name_to_location(name, local_features);
        throw UserException("ARRAY-NULL-ELEMENT-NOT-SUPPORTED-DIALECT",
                            "An array with a NULL element is not available in the results of SQL "
                            "dialect BIGQUERY, which returns no such array, when defining " +
                                translator::feature_label(output, &local_features) + ".",
                            at.empty() ? nullptr : shared::make_locations(std::move(at)),
                            Value::dict({{Value("feature_name"), Value(output)}}));
      }
      if (const std::optional<std::string> inner =
              item ? item->get_value_identifier() : std::nullopt)
        stack.emplace_back(*inner, output);
    }
  }
}

// Works out which inputs the selection needs bound, splits them into top-level and NESTED ones and
// compares that with the FOR clause. The checks throw in a fixed order: unbound inputs, top-level
// ones that belong under NESTED, NESTED ones that belong at the top level, then the cross product.
// An unbound input is thus reported before a wrong level.
void _validate_for_clause_bindings(LocalFeatures& local_features, bool for_cross,
                                   const Names& closure_seeds,
                                   const std::optional<std::string>& reference) {
  if (reference_skips_for_binding_validation(reference))
    return;
  auto [non_nested_multi, top_targets, nested_targets] = _collect_for_bind_targets(local_features);
  // This pointer keeps the graph alive for the rest of the function; `graph` and the index refer
  // into it.
  auto graph_ptr = base_graph_or_build(local_features, "for_validate_fallback");
  const QueryDag& graph = *graph_ptr;
  // The order of these objects matters. The index borrows the graph, the set and the seeds, and
  // the scope is declared last, so at the end the thread-local pointer is reset before the index
  // is destroyed. The helpers must be given these same objects, as the index is recognised by
  // address.
  const NameSet dag_features = walk_dependency_set(graph, closure_seeds);
  const SelectionIndex index(graph, dag_features, &closure_seeds);
  const IndexScope index_scope(index);
  NameSet required = _required_input_features(graph, closure_seeds);
  // Worked out even when nothing is required: looking the binding features up is also what
  // refuses one that names no feature.
  for (const auto& n : _macro_formal_input_names(graph, closure_seeds, local_features))
    required.erase(n);
  // An EXTEND binds its BIND TO inputs for its own nested query only: an input the selection
  // also reads outside such a body (named itself, or read by a feature beside the EXTEND) is a
  // column of the outer rows, and needs a binding of the outer query.
  const NameSet binding_inputs =
      _extend_binding_feature_input_names(graph, closure_seeds, local_features);
  const NameSet read_outside =
      binding_inputs.empty() ? NameSet{}
                             : _read_outside_binding_bodies(graph, closure_seeds, local_features);
  for (const auto& n : binding_inputs)
    if (!read_outside.contains(n))
      required.erase(n);
  for (const auto& n :
       _variant_origin_inputs_replaced_in_select(graph, closure_seeds, local_features))
    required.erase(n);
  if (required.empty()) {
    // Even with no input left to bind, two separate multi-row bindings still make a product.
    _validate_for_cross_usage(for_cross, non_nested_multi, local_features, {}, {});
    return;
  }
  const NameSet main_grain =
      _main_grain_input_names(graph, closure_seeds, local_features, dag_features);
  // Taken before the exemptions shrink `required`. The later checks on NESTED targets ask this
  // copy, so an input that was exempted meanwhile is still recognised as one the selection reads.
  const NameSet snapshot = required;
  const ConsumerMap consumers =
      _classify_input_consumers(graph, dag_features, snapshot, local_features, main_grain);
  const NameSet nested_only =
      _nested_only_inputs(required, graph, closure_seeds, consumers, main_grain);
  const NameSet selected = _selected_input_names(closure_seeds, local_features);
  // A selected input bound at the top level switches the INPUT-SHOULD-BE-NESTED check off for the
  // whole statement.
  bool selected_bound_top = false;
  for (const auto& s : selected)
    if (top_targets.contains(s))
      selected_bound_top = true;
  // Starts from the inputs read only inside sub-plans and adds those whose tables feed an
  // aggregation. Inputs of the main grain are not added in this step.
  NameSet requires_nested = nested_only;
  for (const auto& input : required)
    if (!main_grain.contains(input) &&
        _requires_nested_for_binding(input, graph, dag_features, local_features, closure_seeds,
                                     &selected, &main_grain, &consumers))
      requires_nested.insert(input);
  NameSet exempt =
      _lookup_binding_exempt_inputs(requires_nested, closure_seeds, graph, dag_features,
                                    local_features, &selected, &main_grain, &consumers);
  for (const auto& n :
       _obt_zip_binding_exempt_inputs(required, closure_seeds, main_grain, graph, dag_features,
                                      local_features, &selected, &consumers))
    exempt.insert(n);
  for (const auto& n : exempt) {
    // An exempt input leaves both sets, so a missing binding for it raises no error.
    required.erase(n);
    requires_nested.erase(n);
  }
  // Splits what is left for the expected block: required {a, b, c} with requires_nested {c} gives
  // a and b at the top level and c under NESTED.
  Names top_level_required, nested_required;
  for (const auto& n : required)
    if (!requires_nested.contains(n))
      top_level_required.push_back(n);
  for (const auto& n : requires_nested)
    if (required.contains(n))
      nested_required.push_back(n);

  Names unbound;
  // A binding at either level is enough here; whether it is the right level is checked next.
  for (const auto& n : required)
    if (!top_targets.contains(n) && !nested_targets.contains(n))
      unbound.push_back(n);
  if (!unbound.empty())
    _raise_for_binding_mismatch(
        "NOT-VALID-FOR-EVALUATION",
        "Every INPUT() feature required by the SELECT/WHERE dependency chain must be bound; "
        "still unbound: " +
            labels(unbound, local_features) + ".",
        top_level_required, nested_required, local_features, "separate", std::nullopt,
        // Where the first unbound input is defined, when the request text defines it.
        [&]() -> shared::Locations {
          auto at = datamodel::feature_name_to_location(unbound.front(), local_features);
          return at.empty() ? nullptr : shared::make_locations(std::move(at));
        }());
  Names should_be_nested;
  if (!selected_bound_top)
    for (const auto& n : requires_nested)
      if (top_targets.contains(n) && !nested_targets.contains(n))
        should_be_nested.push_back(n);
  if (!should_be_nested.empty())
    _raise_for_binding_mismatch(
        "INPUT-SHOULD-BE-NESTED",
        "The following INPUT() features are only consumed inside RELATED/EXTEND aggregation "
        "subplans and must use NESTED bindings: " +
            labels(should_be_nested, local_features) + ".",
        top_level_required, nested_required, local_features);
  static const std::string bound_as_nested_rule =
      "INPUT() features used by SELECT or WHERE define the main query row grain and must be bound "
      "at the top level of FOR (not under NESTED); NESTED is for fact-table INPUTs consumed only "
      "inside RELATED/EXTEND subplans. Bound with NESTED instead: ";
  Names bound_as_nested;
  for (const auto& n : nested_targets)
    if (snapshot.contains(n) && main_grain.contains(n))
      bound_as_nested.push_back(n);
  if (!bound_as_nested.empty())
    _raise_for_binding_mismatch(
        "INPUT-BOUND-AS-NESTED",
        bound_as_nested_rule + labels(bound_as_nested, local_features) + ".", top_level_required,
        nested_required, local_features, "separate", std::nullopt,
        // At the NESTED binding of the first input named.
        nested_binding_location(bound_as_nested.front(), local_features));
  // A feature of the main query that reads a NESTED input through other features gives one row
  // per nested row; the base of a cross-entity feature is read by the main query too. An input
  // bound for an EXTEND's nested query is no input of the main query, unless the main query reads
  // it besides (a source looked up on it, say).
  for (const auto& n : nested_targets) {
    if (!snapshot.contains(n) && !binding_inputs.contains(n))
      continue;
    const std::optional<std::string> reader =
        _main_scope_reader_of(graph, closure_seeds, n, local_features);
    // No selected or clause feature reads the input in the main query, so the NESTED binding
    // stands.
    if (!reader)
      continue;
    std::string message = bound_as_nested_rule + labels({n}, local_features) +
                          ", read outside RELATED/EXTEND when defining " +
                          translator::feature_label(*reader, &local_features) + ".";
    if (const std::string block = _format_expected_for_block(top_level_required, nested_required,
                                                             local_features, "separate");
        !block.empty())
      message += " " + block;
    auto at = datamodel::feature_name_to_location(*reader, local_features);
    throw UserException("INPUT-BOUND-AS-NESTED", message,
                        at.empty() ? nullptr : shared::make_locations(std::move(at)),
                        Value::dict({{Value("feature_name"), Value(*reader)}}));
  }
  _validate_for_cross_usage(for_cross, non_nested_multi, local_features, top_level_required,
                            nested_required);
}

// --- Binding exemptions --------------------------------------------------------------------------

NameSet _selected_input_names(const Names& closure_seeds, LocalFeatures& local_features) {
  // Takes the seeds whose function is INPUT. Seeds include the WHERE and ORDER BY features, so an
  // input used only there counts as selected too.
  NameSet out;
  for (const auto& seed : closure_seeds)
    if (function_of(feature_of(seed, local_features)) == "INPUT")
      out.insert(seed);
  return out;
}

bool _is_zip_feature(const std::string& feature_name, LocalFeatures& local_features) {
  const std::string fn = function_of(feature_of(feature_name, local_features));
  return fn == "ZIP_OP" || fn == "ZIP_FN" || fn == "ZIP";
}

bool _cross_entity_feature_uses_input(const std::string& feature_name,
                                      const std::string& input_name,
                                      LocalFeatures& local_features) {
  // True when the input is the feature's base or one of its binding features. Any other way of
  // reading the input does not count, and neither does a feature outside the cross-entity
  // functions.
  FeaturePtr f = feature_of(feature_name, local_features);
  if (!f || !_CROSS_ENTITY_SCOPE_FUNCTIONS.contains(function_of(f)))
    return false;
  if (identifier_name(f->param("base")) == input_name)
    return true;
  ExprPtr binding = f->param("binding_features");
  if (!binding || !binding->is_not_empty())
    return false;
  for (const auto& element : inner_exprs(binding, local_features))
    if (identifier_name(element) == input_name)
      return true;
  return false;
}

// Looks for an input that serves as the key of a cross-entity feature added by an EXTEND or a
// RELATED over zipped data. The outer feature must lie upstream of a seed and have a ZIP feature
// upstream of itself; the inner one, from the EXTEND's "features" or the RELATED's "add", must use
// the input as base or binding feature. Without a ZIP in the selection the answer is false at
// once.
bool _entity_keys_from_obt_zip_extend(const std::string& input_name, const QueryDag& graph,
                                      const NameSet& dag_features, LocalFeatures& local_features,
                                      const Names& closure_seeds) {
  const NameSet zips = with_index(
      graph, dag_features, [&](const SelectionIndex& idx) { return idx.zips(local_features); });
  if (zips.empty())
    return false;
  NameSet reached;
  // Collects what is upstream of the seeds without adding the seeds themselves, so being a seed is
  // not enough for a feature to qualify.
  for (const auto& seed : closure_seeds)
    for (const auto& n : graph.upstream_of(seed, EdgeSelector::all()))
      reached.insert(n);
  // The function name is tested first, so the graph walk is made for the few features that can
  // match.
  auto qualifies = [&](const std::string& name, const FeaturePtr& f, const char* function) {
    return f && function_of(f) == function && reached.contains(name) &&
           shares(graph.upstream_of(name, EdgeSelector::all()), zips);
  };
  for (const auto& e : dag_features) {
    FeaturePtr f = feature_of(e, local_features);
    if (!qualifies(e, f, "EXTEND"))
      continue;
    ExprPtr features = f->param("features");
    if (!features || features->is_empty())
      continue;
    for (const auto& element : inner_exprs(features, local_features))
      if (auto id = identifier_name(element);
          id && _cross_entity_feature_uses_input(*id, input_name, local_features))
        return true;
  }
  for (const auto& r : dag_features) {
    FeaturePtr f = feature_of(r, local_features);
    if (!qualifies(r, f, "RELATED"))
      continue;
    if (auto id = identifier_name(f->param("add"));
        id && _cross_entity_feature_uses_input(*id, input_name, local_features))
      return true;
  }
  return false;
}

NameSet _main_grain_input_names(const QueryDag& graph, const Names& closure_seeds,
                                LocalFeatures& local_features, const NameSet& dag_features) {
  // The main grain is the set of inputs that fix the rows of the main query. When inputs are
  // selected, the result is just those, since a base outside them is skipped below. When none is,
  // the INPUT bases of the cross-entity features take their place: total := RELATED over cid,
  // selected alone, gives {cid}.
  NameSet result = _selected_input_names(closure_seeds, local_features);
  const NameSet selected = result;
  for (const auto& c : dag_features) {
    FeaturePtr f = feature_of(c, local_features);
    if (!f || !_CROSS_ENTITY_SCOPE_FUNCTIONS.contains(function_of(f)))
      continue;
    auto base = identifier_name(f->param("base"));
    if (!base)
      continue;
    if (function_of(feature_of(*base, local_features)) != "INPUT")
      continue;
    // Keys that serve a zipped EXTEND or RELATED do not set the grain of the outer rows.
    if (_entity_keys_from_obt_zip_extend(*base, graph, dag_features, local_features, closure_seeds))
      continue;
    if (!selected.empty() && !selected.contains(*base))
      continue;
    result.insert(*base);
  }
  return result;
}

// Tests from cheap to dear: a table the input feeds is read by any aggregate of the selection; a
// table it feeds is read by an aggregate in the sub-plan of a cross-entity feature that reaches
// the input; or the input feeds a table of a second entity beside the selected inputs. The first
// hit decides.
bool _requires_nested_for_binding(const std::string& input_name, const QueryDag& graph,
                                  const NameSet& dag_features, LocalFeatures& local_features,
                                  const Names& /*closure_seeds*/,
                                  const NameSet* selected_input_names,
                                  const NameSet* main_grain_inputs,
                                  const ConsumerMap* non_subquery_direct_consumers) {
  const bool nested_by_scope = with_index(graph, dag_features, [&](const SelectionIndex& idx) {
    if (_input_materializes_table_for_aggregates(input_name, graph, dag_features))
      return true;
    // Only a cross-entity feature opens a sub-plan.
    for (const auto& n : idx.cross_entity()) {
      if (!idx.inputs_of(n).contains(input_name))
        continue;
      // An input that drives the step of a RECURSE belongs to the recursion, so this feature gives
      // no reason for a NESTED binding.
      if (node_of(graph, n)->function == "RECURSE" &&
          translator::_input_drives_recurse_step(input_name, n, graph, local_features))
        continue;
      if (_input_drives_aggregation_in_subplan(input_name, n, graph, dag_features))
        return true;
    }
    return false;
  });
  if (nested_by_scope)
    return true;
  // The last test needs the selected inputs and the consumers. A caller that leaves either out
  // gets the answer of the first two tests.
  if (!selected_input_names || !non_subquery_direct_consumers)
    return false;
  const NameSet empty;
  return _input_binds_secondary_entity_table_at_main_scope(
      input_name, *selected_input_names,
      main_grain_inputs && !main_grain_inputs->empty() ? *main_grain_inputs : empty,
      *non_subquery_direct_consumers, graph, dag_features);
}

NameSet _lookup_binding_exempt_inputs(const NameSet& nested_only, const Names& closure_seeds,
                                      const QueryDag& graph, const NameSet& dag_features,
                                      LocalFeatures& local_features,
                                      const NameSet* selected_input_names,
                                      const NameSet* main_grain_inputs,
                                      const ConsumerMap* non_subquery_direct_consumers) {
  // Takes inputs that were put among the nested ones because they are read only inside sub-plans,
  // and exempts those for which no test in _requires_nested_for_binding holds. Seeds are not
  // exempted.
  NameSet out;
  const SeedLookup seeds(closure_seeds);
  for (const auto& n : nested_only) {
    if (seeds.contains(n))
      continue;
    if (!_requires_nested_for_binding(n, graph, dag_features, local_features, closure_seeds,
                                      selected_input_names, main_grain_inputs,
                                      non_subquery_direct_consumers))
      out.insert(n);
  }
  return out;
}

NameSet _obt_zip_binding_exempt_inputs(const NameSet& required_inputs, const Names& closure_seeds,
                                       const NameSet& main_grain_inputs, const QueryDag& graph,
                                       const NameSet& dag_features, LocalFeatures& local_features,
                                       const NameSet* selected_input_names,
                                       const ConsumerMap* non_subquery_direct_consumers) {
  // The same idea for keys of a zipped EXTEND or RELATED. Seeds and main-grain inputs are left
  // alone, and an input whose tables feed an aggregate still needs its NESTED binding.
  NameSet out;
  const SeedLookup seeds(closure_seeds);
  for (const auto& x : required_inputs) {
    if (seeds.contains(x) || main_grain_inputs.contains(x))
      continue;
    if (!_entity_keys_from_obt_zip_extend(x, graph, dag_features, local_features, closure_seeds))
      continue;
    if (!_requires_nested_for_binding(x, graph, dag_features, local_features, closure_seeds,
                                      selected_input_names, &main_grain_inputs,
                                      non_subquery_direct_consumers))
      out.insert(x);
  }
  return out;
}

bool _is_cross_entity_base_input(const std::string& input_name, const QueryDag& graph,
                                 const NameSet& dag_features, LocalFeatures& local_features) {
  // The graph's function name filters first, so the catalogue is asked only for cross-entity
  // features.
  for (const auto& n : dag_features) {
    const FeatureNode* node = node_of(graph, n);
    if (!node || !_CROSS_ENTITY_SCOPE_FUNCTIONS.contains(node->function))
      continue;
    FeaturePtr f = feature_of(n, local_features);
    if (f && identifier_name(f->param("base")) == input_name)
      return true;
  }
  return false;
}

// --- Table-binding analyses ----------------------------------------------------------------------

NameSet _tables_bound_to_input(const std::string& input_name, const QueryDag& graph,
                               const NameSet& dag_features) {
  return with_index(graph, dag_features,
                    [&](const SelectionIndex& idx) { return idx.tables_bound_to(input_name); });
}

bool _input_materializes_table_for_aggregates(const std::string& input_name, const QueryDag& graph,
                                              const NameSet& dag_features) {
  // True when some table that reads the input directly is also read by an aggregate. For a table t
  // over the input day and SUM(t.amount), t is in both sets; with no aggregate over t the sets
  // share nothing.
  return with_index(graph, dag_features, [&](const SelectionIndex& idx) {
    const NameSet& tables = idx.tables_bound_to(input_name);
    return !tables.empty() && shares(tables, idx.tables_read_by_aggregates());
  });
}

bool _input_drives_aggregation_in_subplan(const std::string& input_name,
                                          const std::string& related_feature, const QueryDag& graph,
                                          const NameSet& dag_features) {
  // As above, but limited to the aggregates that `related_feature` reaches, so an aggregation
  // elsewhere in the selection does not count.
  return with_index(graph, dag_features, [&](const SelectionIndex& idx) {
    const NameSet& tables = idx.tables_bound_to(input_name);
    return !tables.empty() && shares(tables, idx.tables_read_in_subplan(related_feature));
  });
}

bool _input_binds_secondary_entity_table_at_main_scope(
    const std::string& input_name, const NameSet& selected_input_names,
    const NameSet& main_grain_inputs, const ConsumerMap& non_subquery_direct_consumers,
    const QueryDag& graph, const NameSet& dag_features) {
  // Holds for an input that the main query reads directly and that feeds tables, none of which is
  // shared with a selected or main-grain input. An input without tables gives false, as does a
  // selection without inputs.
  if (selected_input_names.empty())
    return false;
  if (selected_input_names.contains(input_name) || main_grain_inputs.contains(input_name))
    return false;
  if (!non_subquery_direct_consumers.contains(input_name))
    return false;
  return with_index(graph, dag_features, [&](const SelectionIndex& idx) {
    const NameSet& own = idx.tables_bound_to(input_name);
    if (own.empty())
      return false;
    // The tables of the main rows: those that read any selected or main-grain input directly.
    NameSet main_scope;
    for (const auto* inputs : {&selected_input_names, &main_grain_inputs})
      for (const auto& x : *inputs)
        for (const auto& t : idx.tables_bound_to(x))
          main_scope.insert(t);
    return !shares(own, main_scope);
  });
}

// --- TRACE expansion -----------------------------------------------------------------------------

Names _expand_trace_features(const Names& features_to_select, LocalFeatures& local_features) {
  // Turns a selection into itself plus the named features upstream of it, ordered by layer. It
  // throws when something on the way changes the number of rows, because the steps could then not
  // stand side by side in one result.
  auto graph_ptr = base_graph_or_build(local_features, "trace_fallback");
  const QueryDag& graph = *graph_ptr;
  NameSet expanded;
  for (const auto& s : features_to_select) {
    expanded.insert(s);
    for (const auto& n : graph.upstream_of(s))
      expanded.insert(n);
  }
  Names entries;
  for (const auto& n : expanded) {
    const FeatureNode* node = node_of(graph, n);
    if (!node)
      continue;
    const std::string& f = node->function;
    if (f == "AGGREGATE" || f == "UNNEST" || registry::is_aggregate_function(f)) {
      // An unnamed step has no name the user would recognise, so the message describes it by its
      // function.
      const std::string label =
          n.starts_with("UNNAMED_") ? "(intermediate " + f + " dependency)" : n;
      entries.push_back(label + " (" + f + ")");
    }
  }
  if (!entries.empty())
    throw UserException("TRACE-UNSUPPORTED-GRANULARITY",
                        "SELECT TRACE is not supported when the dependency chain includes "
                        "aggregate or unnest features that change row granularity: " +
                            join(entries, ", "));
  Names named;
  for (const auto& n : expanded)
    if (!n.starts_with("UNNAMED_"))
      named.push_back(n);
  // Nothing in the chain has a name to show, so the selection is returned as it was.
  if (named.empty())
    return features_to_select;
  std::map<std::string, std::size_t> layer_of;
  const auto& layers = graph.topological_order();
  for (std::size_t i = 0; i < layers.size(); ++i)
    for (const auto& n : layers[i])
      if (expanded.contains(n))
        layer_of.emplace(n, i);
  auto layer = [&](const std::string& n) {
    auto it = layer_of.find(n);
    // A name outside the layers sorts with layer 0, at the front.
    return it == layer_of.end() ? std::size_t{0} : it->second;
  };
  // Sorts by layer and then by name, so the result does not depend on the SELECT order: with b in
  // layer 0 and a and c in layer 1 it is b, a, c.
  std::stable_sort(named.begin(), named.end(), [&](const std::string& a, const std::string& b) {
    return std::make_pair(layer(a), a) < std::make_pair(layer(b), b);
  });
  return named;
}

// --- Input consumers -----------------------------------------------------------------------------

ConsumerMap _classify_input_consumers(const QueryDag& graph, const NameSet& dag_features,
                                      const NameSet& input_names, LocalFeatures& local_features,
                                      const NameSet& main_grain_inputs) {
  ConsumerMap out;
  // A feature that only sources read (cid := customer_id * 1 in an EXTERNAL_SQL ON condition,
  // directly or through other such features) consumes its inputs as the sources do: where the
  // lookup joins the source's rows, not in the rows of the query.
  std::map<std::string, std::vector<std::string>, std::less<>> consumers_of;
  // Turns the dependency edges round, within the selection: each name gets the list of features
  // that read it directly.
  for (const auto& f_name : dag_features)
    if (const FeatureNode* node = node_of(graph, f_name))
      for (const auto& d : node->direct_dependencies)
        consumers_of[d].push_back(f_name);
  std::map<std::string, bool, std::less<>> feeds_only_sources_memo;
  std::function<bool(const std::string&)> feeds_only_sources = [&](const std::string& name) {
    if (auto at = feeds_only_sources_memo.find(name); at != feeds_only_sources_memo.end())
      return at->second;
    // Entered before the recursion, so that a feature reached again through itself finds an answer
    // and the recursion ends.
    feeds_only_sources_memo[name] = false; // a cycle feeds nothing
    const auto consumers = consumers_of.find(name);
    // A feature that nothing in the selection reads does not feed a source, and its inputs belong
    // to the query's rows.
    bool only = consumers != consumers_of.end() && !consumers->second.empty();
    for (std::size_t i = 0; only && i < consumers->second.size(); ++i) {
      const std::string& c = consumers->second[i];
      const FeatureNode* node = node_of(graph, c);
      // Each reader must be a table itself or feed only tables. A cross-entity reader ends the
      // chain, because it reads in its own scope. For k := cid * 1, read by an EXTERNAL_SQL alone,
      // the answer is true, and k is not entered as a reader of cid.
      only = node &&
             (starts_with_any(node->function, _TABLE_FUNCTIONS_PREFIXES) ||
              (!_CROSS_ENTITY_SCOPE_FUNCTIONS.contains(node->function) && feeds_only_sources(c)));
    }
    return feeds_only_sources_memo[name] = only;
  };
  for (const auto& f_name : dag_features) {
    const FeatureNode* node = node_of(graph, f_name);
    if (!node)
      continue;
    const std::string& fn = node->function;
    const bool cross_with_base = fn == "RELATED_EXTEND" || fn == "EXTEND" || fn == "RELATED";
    FeaturePtr feature;
    // The catalogue is asked at most once per feature, and not at all for features whose branch
    // needs no definition.
    bool looked_up = false;
    auto lookup = [&]() -> const FeaturePtr& {
      if (!looked_up) {
        feature = registry::get_feature_or_none(f_name, local_features);
        looked_up = true;
      }
      return feature;
    };
    for (const auto& d : node->direct_dependencies) {
      if (!input_names.contains(d))
        continue;
      // Whether the feature reads the input in the main query: for a RECURSE, unless the input
      // drives its step; for the other cross-entity functions, unless the input is the base; for a
      // table or a feature that feeds only tables, no; for anything else, yes.
      bool direct;
      if (fn == "RECURSE") {
        direct = !translator::_input_drives_recurse_step(d, f_name, graph, local_features);
      } else if (cross_with_base) {
        const FeaturePtr& f = lookup();
        std::optional<std::string> base = f ? identifier_name(f->param("base")) : std::nullopt;
        direct = !(base && *base == d);
      } else if (starts_with_any(fn, _TABLE_FUNCTIONS_PREFIXES) || feeds_only_sources(f_name)) {
        direct = false;
      } else {
        direct = true;
      }
      if (direct)
        out[d].insert(f_name);
    }
    // A main-grain input named as a binding feature is counted as read directly too, even where
    // the loop above did not enter it.
    if (fn == "RELATED_EXTEND" || fn == "RELATED" || fn == "EXTEND") {
      const FeaturePtr& f = lookup();
      ExprPtr binding = f ? f->param("binding_features") : nullptr;
      if (!binding || !binding->is_not_empty())
        continue;
      for (const auto& element : inner_exprs(binding, local_features)) {
        auto id = identifier_name(element);
        if (!id || !input_names.contains(*id) || !main_grain_inputs.contains(*id))
          continue;
        // An EXTEND whose name starts with RELATED_EXND_ does not count as a reader through its
        // binding features.
        if (fn == "EXTEND" && f_name.starts_with("RELATED_EXND_"))
          continue;
        out[*id].insert(f_name);
      }
    }
  }
  return out;
}

bool _can_reach_input_without_cross_entity(const QueryDag& graph, const std::string& seed,
                                           const std::string& input_name) {
  // Depth-first search in which each entry remembers whether a cross-entity feature lies behind
  // it. A node can be visited twice, once in each state, since the first visit may have come
  // through such a feature while another path does not.
  std::vector<std::pair<std::string, bool>> stack = {{seed, false}};
  std::set<std::pair<std::string, bool>> visited;
  while (!stack.empty()) {
    auto [name, crossed] = stack.back();
    stack.pop_back();
    if (name == input_name) {
      // Reaching the input through a cross-entity feature proves nothing, so the search goes on
      // for a direct path.
      if (!crossed)
        return true;
      continue;
    }
    if (!visited.emplace(name, crossed).second)
      continue;
    const FeatureNode* node = node_of(graph, name);
    if (!node)
      continue;
    // The mark is set for what the cross-entity feature reads, its base included. A seed that is
    // itself a RELATED over cid therefore reaches cid only as crossed.
    const bool next = crossed || _CROSS_ENTITY_SCOPE_FUNCTIONS.contains(node->function);
    for (auto& dep : graph.iter_deps(*node, EdgeSelector::all()))
      stack.emplace_back(std::move(dep), next);
  }
  return false;
}

namespace {

// Whether the main query, computing `start`, reads `target`. A VARIANT is its base with its
// origins read as their replacements: an origin is no read of its own, and a replacement is read
// where the base reads its origin in the main query (not where a nested query reads it).
bool main_scope_reaches(const QueryDag& graph, const std::string& start, const std::string& target,
                        LocalFeatures& local_features, int depth = 0) {
  std::vector<std::string> stack = {start};
  NameSet visited;
  while (!stack.empty()) {
    const std::string name = std::move(stack.back());
    stack.pop_back();
    if (name == target)
      return true;
    if (!visited.insert(name).second)
      continue;
    const FeatureNode* node = node_of(graph, name);
    // A source is looked up on its keys, so reading it reads them (its own payload is no
    // input).
    if (!node || _BIND_FUNCTIONS.contains(node->function) || node->function == "RECURSE")
      continue;
    // Of a cross-entity feature the main query reads just the base, so the walk goes on from there
    // and leaves the rest of the feature alone.
    if (_CROSS_ENTITY_SCOPE_FUNCTIONS.contains(node->function)) {
      const FeaturePtr f = feature_of(name, local_features);
      if (auto base = f ? identifier_name(f->param("base")) : std::nullopt)
        stack.push_back(*base);
      continue;
    }
    // Each VARIANT starts further searches one level deeper. At depth 64 and beyond, a VARIANT is
    // walked like any other feature, which ends the nesting.
    if (node->function == "VARIANT" && depth < 64) {
      const FeaturePtr f = feature_of(name, local_features);
      const auto base = f ? identifier_name(f->param("base")) : std::nullopt;
      if (f && base) {
        stack.push_back(*base);
        const auto origins = inner_exprs(f->param("origin"), local_features);
        const auto replacements = inner_exprs(f->param("replacement"), local_features);
        // Origins and replacements belong together by position; an element without a partner in
        // the other list is ignored.
        for (std::size_t i = 0; i < origins.size() && i < replacements.size(); ++i) {
          const auto origin = identifier_name(origins[i]);
          const auto replacement = identifier_name(replacements[i]);
          // The replacement is read where the base reads the origin. With y := x + 1 and VARIANT(y
          // REPLACING x WITH w), y reaches x, so w is walked as well.
          if (origin && replacement &&
              main_scope_reaches(graph, *base, *origin, local_features, depth + 1))
            stack.push_back(*replacement);
        }
        continue;
      }
    }
    for (auto& dep : graph.iter_deps(*node, EdgeSelector::all()))
      stack.push_back(std::move(dep));
  }
  return false;
}

} // namespace

std::optional<std::string> _main_scope_reader_of(const QueryDag& graph, const Names& closure_seeds,
                                                 const std::string& input_name,
                                                 LocalFeatures& local_features) {
  // Returns the first seed, in list order, whose computation in the main query reads the input.
  // The input itself as a seed is passed over, and so are names outside the graph.
  for (const auto& seed : closure_seeds) {
    if (seed == input_name || !node_of(graph, seed))
      continue;
    if (main_scope_reaches(graph, seed, input_name, local_features))
      return seed;
  }
  return std::nullopt;
}

// True when every seed that depends on the input gets to it through a cross-entity feature. The
// cheap set tests come first: a main-grain input, a seed and an input with a direct reader in the
// main query are ruled out before any walk.
bool _input_is_nested_only(const std::string& input_name, const QueryDag& graph,
                           const Names& closure_seeds,
                           const ConsumerMap& non_subquery_direct_consumers,
                           const NameSet& main_grain_inputs) {
  if (main_grain_inputs.contains(input_name) || SeedLookup(closure_seeds).contains(input_name))
    return false;
  if (non_subquery_direct_consumers.contains(input_name))
    return false;
  Names consuming;
  for (const auto& seed : closure_seeds)
    if (node_of(graph, seed) && graph.upstream_of(seed, EdgeSelector::all()).contains(input_name))
      consuming.push_back(seed);
  // An input that no seed depends on is not called nested, although no direct path to it exists
  // either.
  if (consuming.empty())
    return false;
  for (const auto& seed : consuming)
    if (_can_reach_input_without_cross_entity(graph, seed, input_name))
      return false;
  return true;
}

NameSet _nested_only_inputs(const NameSet& required_inputs, const QueryDag& graph,
                            const Names& closure_seeds,
                            const ConsumerMap& non_subquery_direct_consumers,
                            const NameSet& main_grain_inputs) {
  NameSet out;
  for (const auto& n : required_inputs)
    if (_input_is_nested_only(n, graph, closure_seeds, non_subquery_direct_consumers,
                              main_grain_inputs))
      out.insert(n);
  return out;
}

// --- Macro, EXTEND-binding and variant inputs ----------------------------------------------------

NameSet _macro_inputs_from_definition(const datamodel::Feature& macro_feature,
                                      LocalFeatures& local_features) {
  NameSet out;
  ExprPtr inputs = macro_feature.param("inputs");
  if (!inputs || inputs->is_empty())
    return out;
  // Keeps the names that are INPUT features; other elements of the list stay out, as they need no
  // binding.
  for (const auto& element : inner_exprs(inputs, local_features)) {
    auto id = identifier_name(element);
    if (id && function_of(feature_of(*id, local_features)) == "INPUT")
      out.insert(*id);
  }
  return out;
}

namespace {
bool is_macro_like(std::string_view function) {
  return function == "MACRO" || function == "UDF" || function == "PREPARED_STATEMENT";
}

// A name of the USING list of a MACRO the selection calls that nothing defines is the user's
// missing feature, refused where it is written: before the inputs the macro would have replaced
// are asked to be bound.
void refuse_undefined_macro_inputs(const datamodel::Feature& macro_feature,
                                   LocalFeatures& local_features) {
  for (const auto& element : inner_exprs(macro_feature.param("inputs"), local_features))
    if (auto id = identifier_name(element); id && !feature_of(*id, local_features))
      registry::get_feature(*id, local_features);
}
} // namespace

NameSet _macro_formal_input_names(const QueryDag& graph, const Names& closure_seeds,
                                  LocalFeatures& local_features) {
  // Collects the formal inputs of macros, which the caller's arguments replace, so that the
  // validation does not ask for their bindings. They come from two places: macro-like nodes the
  // selection depends on, and the request's own macro definitions and calls.
  NameSet out;
  auto add = [&](const NameSet& s) { out.insert(s.begin(), s.end()); };
  const SeedLookup seeds(closure_seeds);
  for (NameSet walked; const auto& n : dependency_set(graph, closure_seeds, walked)) {
    // A macro that is itself selected is not a call, so its inputs are not taken off the required
    // ones.
    if (seeds.contains(n))
      continue;
    const FeatureNode* node = node_of(graph, n);
    if (!node || !is_macro_like(node->function))
      continue;
    if (FeaturePtr f = feature_of(n, local_features)) {
      if (node->function == "MACRO")
        refuse_undefined_macro_inputs(*f, local_features);
      add(_macro_inputs_from_definition(*f, local_features));
    }
  }
  // This pass looks at the request's features whether or not the selection depends on them. It
  // also finds macros behind calls that are not resolved yet.
  for (const auto& [name, feature] : local_features.iter_all()) {
    const std::string_view fn =
        feature && feature->function ? std::string_view(*feature->function) : std::string_view();
    if (fn == "POTENTIAL-MACRO-OR-UDF") {
      ExprPtr called = feature->param("function");
      if (!called || called->is_empty())
        continue;
      FeaturePtr macro = feature_of(
          translator::resolve_callee(called->get_value().str(), local_features), local_features);
      // The called name may turn out to be something other than a macro, in which case nothing is
      // added.
      if (macro && function_of(macro) == "MACRO")
        add(_macro_inputs_from_definition(*macro, local_features));
    } else if (is_macro_like(fn) && !seeds.contains(name)) {
      add(_macro_inputs_from_definition(*feature, local_features));
    }
  }
  return out;
}

NameSet _extend_binding_feature_input_names(const QueryDag& graph, const Names& closure_seeds,
                                            LocalFeatures& local_features) {
  // Collects the inputs that EXTEND, RELATED and RELATED_EXTEND features bind for their own nested
  // query. The validation takes them off the required ones unless _read_outside_binding_bodies
  // finds them read in the outer rows too.
  NameSet out;
  auto add_inputs = [&](const ExprPtr& binding) {
    for (const auto& element : inner_exprs(binding, local_features))
      if (auto id = identifier_name(element);
          id && registry::get_feature_function(*id, local_features) ==
                    std::optional<std::string>("INPUT"))
        out.insert(*id);
  };
  for (NameSet walked; const auto& n : dependency_set(graph, closure_seeds, walked)) {
    const FeatureNode* node = node_of(graph, n);
    // A stored EXTEND or RELATED the graph holds binds its inputs as one the request defines does.
    FeaturePtr f = node ? registry::get_feature_or_none(n, local_features) : nullptr;
    if (!f)
      continue;
    const std::string& fn = node->function;
    ExprPtr binding = f->param("binding_features");
    if (fn == "EXTEND") {
      if (binding && !binding->is_empty())
        add_inputs(binding);
    } else if (fn == "RELATED_EXTEND" || fn == "RELATED") {
      if (binding && !binding->is_empty()) {
        add_inputs(binding);
      } else if (fn == "RELATED") {
        // A RELATED without binding features uses its base as the key of the nested query, so the
        // base counts. If what it adds holds an aggregation the base is left out and stays a
        // required input.
        if (has_aggregation_in_add(n, local_features))
          continue;
        auto base = identifier_name(f->param("base"));
        if (base && registry::get_feature_function(*base, local_features) ==
                        std::optional<std::string>("INPUT"))
          out.insert(*base);
      }
    }
  }
  return out;
}

NameSet _read_outside_binding_bodies(const QueryDag& graph, const Names& closure_seeds,
                                     LocalFeatures& local_features) {
  // Walks from the seeds but, at a feature that binds inputs for a nested query, goes on with the
  // base alone. What comes back is every node read in the outer rows, not just the inputs.
  NameSet seen;
  std::vector<std::string> todo(closure_seeds.begin(), closure_seeds.end());
  while (!todo.empty()) {
    const std::string n = std::move(todo.back());
    todo.pop_back();
    const FeatureNode* node = node_of(graph, n);
    if (!node || !seen.insert(n).second)
      continue;
    const std::string& fn = node->function;
    if (fn == "EXTEND" || fn == "RELATED_EXTEND" || fn == "RELATED") {
      if (FeaturePtr f = registry::get_feature_or_none(n, local_features)) {
        // Only the base is read in the outer rows; the body runs with the bound inputs. A
        // RELATED without BIND TO binds its base itself.
        const ExprPtr binding = f->param("binding_features");
        if (binding && !binding->is_empty())
          if (auto base = identifier_name(f->param("base")))
            todo.push_back(*base);
        // A RELATED without binding features ends the walk here with nothing pushed. An EXTEND or
        // RELATED_EXTEND without them goes on below and has all its dependencies walked.
        if ((binding && !binding->is_empty()) || fn == "RELATED")
          continue;
      }
    }
    for (const auto& edge : node->all_dependencies)
      todo.push_back(edge.first);
  }
  return seen;
}

NameSet _variant_origin_inputs_replaced_in_select(const QueryDag& graph, const Names& closure_seeds,
                                                  LocalFeatures& local_features) {
  // A prepared statement reads its parameter features in place of its inputs, as a VARIANT
  // reads its replacements in place of its origins.
  auto replaces_inputs = [](const std::string& function) {
    return function == "VARIANT" || function == "PREPARED_STATEMENT";
  };
  // First collects the inputs that some VARIANT or prepared statement may replace, then walks what
  // the selection still reads, and returns the first set without the second. An input that is
  // replaced in one place and read in another therefore stays required.
  NameSet origins;
  for (NameSet walked; const auto& n : dependency_set(graph, closure_seeds, walked)) {
    const FeatureNode* node = node_of(graph, n);
    if (!node || !replaces_inputs(node->function))
      continue;
    FeaturePtr f = feature_of(n, local_features);
    ExprPtr origin = f ? f->param(node->function == "VARIANT" ? "origin" : "inputs") : nullptr;
    if (!origin || origin->is_empty())
      continue;
    for (const auto& element : inner_exprs(origin, local_features)) {
      const std::optional<std::string> id = identifier_name(element);
      if (!id)
        continue;
      if (function_of(feature_of(*id, local_features)) == "INPUT") {
        origins.insert(*id);
      } else if (node->function == "VARIANT" && node_of(graph, *id)) {
        // A computed feature replaced takes what it reads with it: the inputs only it reads are
        // no longer read (VARIANT(y REPLACING z WITH 5), z := x + 1, reads no x).
        for (const auto& i : graph.input_features_of(*id, false))
          origins.insert(i);
      }
    }
  }
  // Nothing is replaced, so the second walk is not needed.
  if (origins.empty())
    return {};
  // What the selection still reads, walked from each seed: a VARIANT reads its base with its
  // replaced features cut off, and its replacements, which are computed over the selection's rows
  // before the replaced feature is swapped out. An origin a replacement reads (VARIANT(y
  // REPLACING x WITH x + 1)), one the base reads other than through the replaced features (y :=
  // z * 2 + x) and one a feature over the VARIANT reads beside it are still inputs to bind.
  NameSet still_used;
  // The sets of cut features, referred to by index; index 0 is the empty set the seeds start with.
  // Each VARIANT met adds a set made of the current cuts and its own origins, so cuts add up
  // through nested VARIANTs.
  std::vector<NameSet> cuts{NameSet{}};
  // A node counts as visited per cut set, because one base can read different inputs under
  // different cuts.
  std::set<std::pair<std::string, std::size_t>> seen;
  std::vector<std::pair<std::string, std::size_t>> todo;
  for (const auto& seed : closure_seeds)
    if (const FeatureNode* node = node_of(graph, seed);
        node && node->function != "PREPARED_STATEMENT")
      todo.emplace_back(seed, 0);
  while (!todo.empty()) {
    auto [at, cut] = std::move(todo.back());
    todo.pop_back();
    const FeatureNode* node = node_of(graph, at);
    // A cut feature is not entered, so what it alone reads is not found. For VARIANT(y REPLACING z
    // WITH 5) with z := x + 1, the input x is found when y := z * 2 + x and stays required; with y
    // := z * 2 it is not found and is taken off.
    if (!node || cuts[cut].contains(at) || !seen.emplace(at, cut).second)
      continue;
    if (node->function == "INPUT" || node->function == "INPUT_TRANSFORM_L") {
      if (origins.contains(at))
        still_used.insert(at);
      continue;
    }
    const FeaturePtr f = node->function == "VARIANT" ? feature_of(at, local_features) : nullptr;
    // Everything but a VARIANT, and a VARIANT whose definition is not found, passes its current
    // cuts on to its direct dependencies.
    if (!f) {
      for (const auto& d : node->direct_dependencies)
        todo.emplace_back(d, cut);
      continue;
    }
    for (const auto& element : inner_exprs(f->param("replacement"), local_features))
      if (auto id = identifier_name(element))
        todo.emplace_back(*id, cut);
    // A copy, because the replacements and other branches still walk under the set as it was.
    NameSet replaced = cuts[cut];
    for (const auto& element : inner_exprs(f->param("origin"), local_features))
      if (auto id = identifier_name(element))
        replaced.insert(*id);
    cuts.push_back(std::move(replaced));
    // The base gets the index of the set just added, so the push into `cuts` has to come first.
    if (auto base = identifier_name(f->param("base")))
      todo.emplace_back(*base, cuts.size() - 1);
  }
  NameSet out;
  for (const auto& o : origins)
    if (!still_used.contains(o))
      out.insert(o);
  return out;
}

bool has_aggregation_in_add(const std::string& feature_final, LocalFeatures& local_features) {
  return translator::has_aggregation_in_add(feature_final, local_features);
}

// --- The action ----------------------------------------------------------------------------------

Names transform_u_star_inputs(LocalFeatures& local_features) {
  // Gives the inputs in the order the request's features are iterated, which becomes their order
  // in the selection in place of a "*".
  Names out;
  for (const auto& [name, _] : local_features.iter_all()) {
    auto fn = registry::get_feature_function(name, local_features);
    if (fn == std::optional<std::string>("INPUT") ||
        fn == std::optional<std::string>("INPUT_TRANSFORM_L"))
      out.push_back(name);
  }
  return out;
}

namespace {

std::string map_name(const Value& ids_to_feature_names, const Value& id) {
  // An id without an entry is taken to be the name itself.
  if (ids_to_feature_names.is_dict())
    if (const Value* name = ids_to_feature_names.as_dict().find(id))
      return name->str();
  return id.str();
}

ExprPtr map_expr(const Value& ids_to_exprs, const Value& id) {
  if (ids_to_exprs.is_dict())
    if (const Value* e = ids_to_exprs.as_dict().find(id))
      return datamodel::expr_from_value(*e);
  // Without an entry the id is read as a feature's name.
  return Expression::Identifier(id.str());
}

// A whole number as a sort term is a constant, as every literal is: it orders no rows. Where SQL
// reads it as the position of a selected column, a user who writes `ORDER BY 2` expects the rows
// sorted by the second column, so the term is named where it is written.
void warn_position_like_order_by_term(const Value& ids_to_exprs, const Value& id, const Value& qnw,
                                      std::size_t index) {
  if (!ids_to_exprs.is_dict())
    return;
  const Value* written = ids_to_exprs.as_dict().find(id);
  if (!written)
    return;
  const ExprPtr term = datamodel::expr_from_value(*written);
  // Only a whole number is warned about. ORDER BY 2 gives the warning with the text 2; a text
  // constant or a feature does not.
  if (!term || !term->is_literal() || !term->get_value().is_int())
    return;
  // The recorded positions run parallel to the ORDER BY terms. A missing or shorter list gives a
  // warning without a place.
  Value::List location;
  if (const Value* positions = qnw.as_dict().find("order_by_positions");
      positions && positions->is_list() && index < positions->items().size())
    for (const auto& l : datamodel::position_info_to_locations(positions->items()[index]))
      location.push_back(l.to_dict());
  const std::string text = std::to_string(term->get_value().as_int());
  shared::add_output_warning(Value::dict(
      {{"code", Value("ORDER-BY-CONSTANT-TERM")},
       {"message", Value("ORDER BY " + text + " sorts by the constant " + text +
                         ", which orders no rows; it is not the position of a selected feature. "
                         "Sort by the feature's name.")},
       {"location", Value::list(std::move(location))}}));
}

ExprPtr typed_array(const char* element, std::vector<ExprPtr> items) {
  return std::make_shared<datamodel::ArrayExpr>(
      std::move(items), datamodel::array_type(datamodel::scalar_type(element)));
}

// Always gives a dict, an empty one when the key is missing or holds something else, so that
// nested reads can be chained and as_dict() called without a test.
Value dict_entry(const Value& dict, const char* key) {
  if (!dict.is_dict())
    return Value::dict();
  Value v = dict.as_dict().get(Value(key), Value::dict());
  return v.is_dict() ? v : Value::dict();
}

bool is_transform_u(const std::optional<std::vector<std::string>>& options) {
  return options && std::find(options->begin(), options->end(), "transform_u") != options->end();
}

Names dedupe(const Names& names) {
  // The first occurrence keeps its place: a, b, a gives a, b. The order matters, because the first
  // seed that fits is the one named in some errors.
  Names out;
  out.reserve(names.size());
  std::unordered_set<std::string_view> seen; // views of `names`, which outlives it
  seen.reserve(names.size());
  for (const auto& n : names)
    if (seen.insert(n).second)
      out.push_back(n);
  return out;
}

} // namespace

namespace {

// The two stages as this program runs them. set_compile_stages recognises them later by the type
// of the lambdas made here, not by what they do.
CompileStages default_stages() {
  CompileStages s;
  s.validate_aggregate_grain = [](LocalFeatures& base, const datamodel::QueryAttributes& qa,
                                  bool in_transform_u, const std::optional<Names>& user_select) {
    translator::static_analyses::validate_aggregate_grain(base, qa, {in_transform_u, user_select});
  };
  s.fetch_sql_query = [](const datamodel::QueryAttributes& qa,
                         const datamodel::LocalFeaturesPtr& local_features_specific,
                         const Value& features_non_affected,
                         std::optional<shared::LanguageEnum> language,
                         const std::optional<std::vector<std::string>>& options, bool debug_mode,
                         const std::optional<std::string>& reference,
                         const translator::CatalogueLayering& earlier_layering) -> FetchResult {
    translator::FetchSqlQueryArgs args;
    // The fetch gets its own clone, so nothing it changes in the attributes reaches the caller's
    // object.
    args.query_attributes = std::const_pointer_cast<datamodel::QueryAttributes>(qa.clone());
    args.local_features_specific = local_features_specific;
    // A value that is no list leaves the argument unset, which is different from passing an empty
    // list.
    if (features_non_affected.is_list()) {
      args.features_non_affected.emplace();
      for (const Value& n : features_non_affected.items())
        args.features_non_affected->push_back(n.str());
    }
    args.language = language;
    args.options = options;
    args.debug_mode = debug_mode;
    args.reference = reference;
    args.earlier_layering = earlier_layering;
    translator::FetchSqlQueryOutput out = translator::fetch_sql_query(args);
    // Inputs and outputs are taken from the dumped form, as plain values; select_features checks
    // later that both are lists.
    const Value dumped = out.model_dump();
    FetchResult r;
    r.query = out.query;
    r.inputs = dumped.as_dict().get(Value("inputs"), Value::list());
    r.outputs = dumped.as_dict().get(Value("outputs"), Value::list());
    r.query_tree = out.query_tree;
    return r;
  };
  return s;
}

// The stages of the whole process with the lock that guards them. They start as the built-in ones.
struct StagesSlot {
  std::mutex mutex;
  CompileStages stages = default_stages();
};

StagesSlot& stages_slot() {
  static StagesSlot slot;
  return slot;
}

// Kept beside the slot, so that a request asks without taking its lock.
std::atomic<bool>& stages_built_in() {
  static std::atomic<bool> built_in{true};
  return built_in;
}

} // namespace

CompileStages compile_stages() {
  auto& slot = stages_slot();
  // A copy is returned, so a request that has fetched its stages keeps them even if another thread
  // installs new ones meanwhile.
  std::lock_guard lock(slot.mutex);
  return slot.stages;
}

CompileStages set_compile_stages(CompileStages stages) {
  const CompileStages defaults = default_stages();
  // A stage left empty is filled with the built-in one, so passing an empty CompileStages restores
  // both defaults.
  if (!stages.validate_aggregate_grain)
    stages.validate_aggregate_grain = defaults.validate_aggregate_grain;
  if (!stages.fetch_sql_query)
    stages.fetch_sql_query = defaults.fetch_sql_query;
  // Every lambda expression has a type of its own, so equal target types mean that the stage comes
  // from default_stages().
  const bool built_in =
      stages.validate_aggregate_grain.target_type() ==
          defaults.validate_aggregate_grain.target_type() &&
      stages.fetch_sql_query.target_type() == defaults.fetch_sql_query.target_type();
  auto& slot = stages_slot();
  std::lock_guard lock(slot.mutex);
  // After the swap `stages` holds what was installed before and is returned, so a caller can put
  // it back.
  std::swap(slot.stages, stages);
  // Stored while the lock is still held, so that the flag and the slot change in the same order
  // when two threads install stages.
  stages_built_in().store(built_in);
  return stages;
}

bool compile_stages_are_built_in() {
  return stages_built_in().load();
}

namespace {

// The refusal of a statement that selects nothing because its star lists no stored feature:
// shown at the star, as it is written.
UserException no_features_of_star(const std::string& star, const parser::AntlrAction& statement) {
  // The star is looked up under its internal name in the statement's "star_items". The message
  // shows the text as written when that was recorded, and the internal name otherwise.
  const Value properties = dict_entry(statement.data, "properties");
  const Value stars = dict_entry(dict_entry(properties, "query_properties_qs"), "star_items");
  const Value item = stars.is_dict() ? stars.as_dict().get(Value(star)) : Value();
  const Value written = item.is_dict() ? item.as_dict().get(Value("written")) : Value();
  std::vector<datamodel::Location> at;
  if (item.is_dict())
    at = datamodel::locations_from_dicts(item.as_dict().get(Value("location")));
  return UserException("SELECT-FEATURES-NO-FEATURES",
                       "No features to select: " + (written.is_str() ? written.as_str() : star) +
                           " lists no stored feature.",
                       at.empty() ? shared::Locations() : shared::make_locations(std::move(at)));
}

} // namespace

// Handles the statements one after another; the first refusal ends the request's action. For each
// one the steps build on each other: names, then stars and TRACE, then attributes, then checks,
// then the compilation and its output. `first_compilation` and `first_layering` belong to the
// first statement and are used up by it.
void select_features(const parser::AntlrActions& actions, shared::LanguageEnum language,
                     const translator::GetFeatureDetailsFromAntlrActionsOutput& details,
                     const std::optional<std::vector<std::string>>& options, bool debug_mode,
                     const std::optional<std::string>& reference,
                     const Value& features_non_affected, const Value& transform_funcs_in,
                     datamodel::LocalFeaturesPtr first_compilation,
                     translator::CatalogueLayering first_layering) {
  const Value transform_funcs = transform_funcs_in.is_none() ? Value::dict() : transform_funcs_in;
  const Value& ids_to_feature_names = details.ids_to_feature_names;
  const Value& ids_to_exprs = details.ids_to_exprs;
  LocalFeatures& parsed = *details.local_features;
  const bool transform_u = is_transform_u(options);
  // One copy serves all statements of the call, so they are compiled by the same stages.
  const CompileStages stages = compile_stages();
  for (const auto& statement : actions.where_type(shared::QuelmActionType::SELECT_FEATURES)) {
    Names selected;
    const Value features = statement.get("features", Value::list());
    if (!features.is_none())
      for (const Value& id : features.iterate())
        selected.push_back(map_name(ids_to_feature_names, id));
    if (transform_u) {
      Value::List inputs;
      for (const auto& n : transform_u_star_inputs(parsed))
        inputs.push_back(Value(n));
      // A "*" in a transform_u request stands for the inputs the request defines and is replaced
      // where it stands in the list.
      Names replaced;
      for (const Value& v : shared::replace_item_by_items(selected, "*", inputs))
        replaced.push_back(v.str());
      selected = std::move(replaced);
    }
    // A star selection (*(FEATURES IN ...), NS.*) stands for the stored features it lists, in
    // their order, where it stands in the list.
    std::optional<std::string> empty_star;
    if (std::any_of(selected.begin(), selected.end(),
                    [](const std::string& n) { return n.starts_with("*("); })) {
      // The star's SHOW has no USE of its own: it reads the names the star writes as this
      // request's USE declares them.
      const SelectionUseScope selection_use(actions);
      Names expanded;
      for (auto& n : selected) {
        if (!n.starts_with("*(")) {
          expanded.push_back(std::move(n));
          continue;
        }
        // Comparing the size before and after shows whether the star listed anything. The first
        // empty star is remembered, but it matters only if the whole selection ends up empty.
        const std::size_t before = expanded.size();
        for (auto& listed : feature_expressions_to_feature_names({n}))
          expanded.push_back(std::move(listed));
        if (expanded.size() == before && !empty_star)
          empty_star = n;
      }
      selected = std::move(expanded);
    }
    // Comes before the general refusal so that the error can point at the star.
    if (selected.empty() && empty_star)
      throw no_features_of_star(*empty_star, statement);
    if (selected.empty())
      throw UserException("SELECT-FEATURES-NO-FEATURES", "No features to select");
    if (!transform_u) {
      // Only membership is asked: the first repeat in SELECT order is named either way.
      std::unordered_set<std::string> seen;
      seen.reserve(selected.size());
      for (const auto& n : selected)
        if (!seen.insert(value::str_upper(n)).second)
          throw UserException("DUPLICATE-FEATURE-IN-OUTPUT",
                              "Each returned feature name may appear only once in the SELECT "
                              "list; duplicate '" +
                                  n + "'.",
                              nullptr, Value::dict({{"feature_name", Value(n)}}));
    }
    // A user-defined function is a definition to call, not a value: no SQL can show it.
    // (An alias is followed only to a feature of the request: a name it ends at that the request
    // does not define, a CONST among them, is refused later with its own message.)
    for (const auto& n : selected)
      if (const std::string callee =
              parsed.contains(n) ? translator::resolve_callee(n, parsed) : "";
          !callee.empty() && parsed.contains(callee) &&
          registry::get_feature_function(callee, parsed) == "UDF")
        throw UserException(
            "UDF-SELECTED-NOT-CALLED",
            "Feature '" + n +
                "' is a user-defined function, which has no value to select; call it with its "
                "arguments, as " +
                n + "(...).",
            [&]() -> shared::Locations {
              auto at = datamodel::feature_name_to_location(n, parsed);
              return at.empty() ? nullptr : shared::make_locations(std::move(at));
            }(),
            Value::dict({{"feature_name", Value(n)}}));
    const Value properties = dict_entry(statement.data, "properties");
    const Value qs = dict_entry(properties, "query_properties_qs");
    const Value qnw = dict_entry(properties, "query_properties_qnw");
    logger().debug("Processing SELECT_FEATURES action",
                   {{"query_properties_qs", qs}, {"query_properties_qnw", qnw}});
    if (qs.as_dict().get(Value("trace"), Value(false)).truthy()) {
      // Replaces the selection by the named features on its way. This comes after the duplicate
      // check, which therefore sees what the user wrote.
      selected = _expand_trace_features(selected, parsed);
      Value::List names;
      for (const auto& n : selected)
        names.push_back(Value(n));
      shared::add_output_data(
          "trace_expanded_features", Value::list(std::move(names)),
          {.stage = shared::DebugStage::SQL_GENERATION, .level = shared::DebugLevel::DEBUG});
    }
    if (const Value probe = cv_probe_selection.get();
        probe.is_list() && shared::cv_request_nesting.get() <= 1) {
      // Names the request does not define are dropped, and an empty remainder is refused like an
      // empty selection.
      Names probed;
      for (const Value& n : probe.items())
        if (n.is_str() && parsed.contains(n.as_str()))
          probed.push_back(n.as_str());
      if (probed.empty())
        throw UserException("SELECT-FEATURES-NO-FEATURES", "No features to select");
      selected = std::move(probed);
    }
    const Value for_cross_value = qs.as_dict().get(Value("for_cross"), Value(false));
    // The features that WHERE and ORDER BY name. They join the selection as hidden columns, as
    // seeds of the binding check and in the grain check.
    Names clause_features;
    datamodel::QueryAttributesFields fields;
    if (const Value* where = qs.as_dict().find("where")) {
      const std::string name = map_name(ids_to_feature_names, *where);
      // The name of a feature: the request's own, or a persisted one (`WHERE flag`).
      if (parsed.contains(name) || registry::is_feature(name, parsed)) {
        fields.where = Expression::Identifier(name);
        clause_features.push_back(name);
      } else {
        // What is no feature's name is used as an expression directly and adds nothing to the
        // clause features.
        fields.where = map_expr(ids_to_exprs, *where);
      }
      if (const Value* position = qs.as_dict().find("where_position"))
        fields.where_position = *position;
    }
    if (const Value* order_by = qnw.as_dict().find("order_by"); order_by && order_by->truthy()) {
      std::vector<ExprPtr> items;
      std::size_t order_by_index = 0;
      for (const Value& id : order_by->iterate()) {
        const std::string name = map_name(ids_to_feature_names, id);
        // The index advances with every term, so that each one is matched with its own recorded
        // position.
        warn_position_like_order_by_term(ids_to_exprs, id, qnw, order_by_index++);
        items.push_back(Expression::Identifier(name));
        clause_features.push_back(name);
      }
      fields.order_by = typed_array("FEATURE", std::move(items));
      if (const Value* positions = qnw.as_dict().find("order_by_positions");
          positions && positions->is_list())
        fields.order_by_positions = positions->items();
    }
    // Both lists hold keywords for the ORDER BY terms and are built alike; the key decides which
    // field receives the list.
    for (const char* key : {"order_by_asc_desc", "order_by_nulls"}) {
      const Value* ids = qnw.as_dict().find(key);
      if (!ids || !ids->truthy())
        continue;
      std::vector<ExprPtr> items;
      for (const Value& id : ids->iterate())
        items.push_back(map_expr(ids_to_exprs, id));
      (std::string_view(key) == "order_by_nulls" ? fields.order_by_nulls
                                                 : fields.order_by_asc_desc) =
          typed_array("KEYWORD", std::move(items));
    }
    if (const Value* limit = qnw.as_dict().find("limit"))
      fields.limit = map_expr(ids_to_exprs, *limit);
    if (const Value* offset = qnw.as_dict().find("offset"))
      fields.offset = map_expr(ids_to_exprs, *offset);
    std::vector<ExprPtr> hidden;
    for (const auto& n : clause_features)
      hidden.push_back(Expression::Identifier(n));
    fields.select_hidden = typed_array("FEATURE", std::move(hidden));
    fields.select = datamodel::feature_names_to_expr(selected);
    auto query_attributes = std::make_shared<datamodel::QueryAttributes>(std::move(fields));

    auto base = shared::get_local_features_base();
    std::optional<Names> user_select;
    // The selection as the user gave it, read out before the hook below can replace the
    // attributes. It stays unset for other requests.
    if (transform_u) {
      user_select.emplace();
      for (const Value& v : query_attributes->select->get_inner_values(base.get()).iterate())
        user_select->push_back(v.str());
    }
    if (transform_funcs.is_dict())
      if (const Value* hook = transform_funcs.as_dict().find("query_attributes")) {
        // The hook may return changed attributes, which replace the ones built above. Any other
        // type of result is refused, since the steps below read it as QueryAttributes.
        Value result = hook->call({{Value(query_attributes)}, {}});
        auto replaced = result.object_as<datamodel::QueryAttributes>();
        if (!replaced)
          throw value::TypeError("the query_attributes hook must return QueryAttributes");
        query_attributes = replaced;
      }
    // The grain checks read the definitions of what the query selects and of its clauses' terms:
    // persisted features that the request only names (selected, or used by what it selects or
    // by a WHERE or ORDER BY term) are loaded, with what they depend on, into a copy checked in
    // its place (the fetch loads them again to compile).
    Names read = selected;
    read.insert(read.end(), clause_features.begin(), clause_features.end());
    std::vector<std::string> persisted;
    for (const auto& n : dedupe(read))
      if (!base->contains(n))
        persisted.push_back(n);
    // The walk over the base catalogue also finds names that the selected features refer to and
    // the request does not define.
    for (auto upstream = translator::get_upstream_dependencies(read, *base);
         const auto& n : upstream)
      if (!base->contains(n))
        persisted.push_back(n);
    if (persisted.empty()) {
      stages.validate_aggregate_grain(*base, *query_attributes, transform_u, user_select);
    } else {
      // Loading goes into a clone, so the request's own catalogue does not gain features from a
      // check.
      auto checked = base->clone();
      translator::_preload_registry_dependencies_for_fetch(*checked, persisted);
      stages.validate_aggregate_grain(*checked, *query_attributes, transform_u, user_select);
    }
    shared::add_output_data(
        "query_attributes", Value(query_attributes),
        {.stage = shared::DebugStage::SQL_GENERATION, .level = shared::DebugLevel::DEBUG});
    // One list of seeds without repeats. The binding check compares seed lists by address, so this
    // same object is passed down through it.
    Names seeds = selected;
    seeds.insert(seeds.end(), clause_features.begin(), clause_features.end());
    seeds = dedupe(seeds);
    if (!for_cross_value.is_bool())
      throw value::TypeError(
          fmt::format("for_cross must be a bool, not {}", for_cross_value.type_name()));
    // Declarations are refused before the bindings are looked at, so a selected ENTITY gets its
    // own message and not one about inputs.
    _refuse_selected_declarations(parsed, selected);
    _validate_for_clause_bindings(parsed, for_cross_value.as_bool(), seeds, reference);
    // exchange hands the prepared catalogue to the first statement and leaves null behind, so each
    // later statement compiles in a fresh clone of the base.
    datamodel::LocalFeaturesPtr compilation = std::exchange(first_compilation, nullptr);
    translator::CatalogueLayering earlier_layering = std::exchange(first_layering, {});
    if (!compilation) {
      compilation = base->clone();
      // The layering was worked out for the prepared catalogue and does not apply to a new clone.
      earlier_layering = {};
    }
    compilation->for_cross = for_cross_value.as_bool();
    FetchResult result =
        stages.fetch_sql_query(*query_attributes, compilation, features_non_affected, language,
                               options, debug_mode, reference, earlier_layering);
    // After the compilation, whose refusals of a type BigQuery lacks (an array of arrays) come
    // first.
    if (shared::cv_request_nesting.get() <= 1)
      _refuse_written_null_elements_on_bigquery(parsed, selected, language);
    const auto stack = shared::get_output_data_stack();
    // Output counts as top level when there is no output stack or at most one entry on it; only
    // then is it marked for the client's response.
    const bool top_level = !stack || stack->size() <= 1;
    const shared::OutputOptions answer{.stage = shared::DebugStage::OUTPUT,
                                       .level = shared::DebugLevel::INFO,
                                       .for_client_response = top_level};
    if (!result.inputs.is_list() || !result.outputs.is_list())
      throw value::TypeError("the fetch's inputs and outputs must be lists");
    // The SQL the caller receives: a nested compilation's SQL either reaches it (and is checked
    // there) or only serves a check whose text is dropped.
    if (shared::cv_request_nesting.get() <= 1)
      shared::ensure_no_template_placeholder(result.query);
    shared::add_output_data("query_sql", Value(result.query), answer);
    shared::add_output_data("query_inputs", result.inputs, answer);
    shared::add_output_data("query_outputs", result.outputs, answer);
    if (Value noted = cv_answered_queries.get();
        noted.is_list() && top_level && shared::cv_request_nesting.get() <= 1) {
      // Kept for a caller whose run of the query fails; nothing is looked up unless it asks.
      Value::List entries = noted.items();
      Value::List names;
      for (const auto& n : selected)
        names.push_back(Value(n));
      entries.push_back(Value::dict({{Value("sql"), Value(result.query)},
                                     {Value("outputs"), result.outputs},
                                     {Value("selected"), Value::list(std::move(names))},
                                     {Value("catalogue"), Value(compilation)}}));
      cv_answered_queries.assign(Value::list(std::move(entries)));
    }
    if (!result.query_tree.is_none())
      shared::add_output_data(
          "query_tree", result.query_tree,
          {.stage = shared::DebugStage::OUTPUT, .level = shared::DebugLevel::DEBUG});
  }
}

// Finds the feature behind a column of an answer, using one dict that select_features noted. A
// column named like a feature of the compiled catalogue is that feature. Otherwise, for an output
// column, its position among the outputs selects the name at the same position in "selected".
// Anything that does not fit gives none instead of an error.
std::optional<ColumnFeature>
feature_of_answered_column(const Value& answered, std::string_view column, bool output_column) {
  if (!answered.is_dict())
    return std::nullopt;
  const auto& entry = answered.as_dict();
  const Value catalogue = entry.get(Value("catalogue"));
  const auto features = catalogue.is_object() ? catalogue.object_as<LocalFeatures>() : nullptr;
  if (!features)
    return std::nullopt;
  std::string name(column);
  if (!features->contains(name)) {
    // An unnamed selected feature is answered under a column name of the answer's own: it is the
    // selected feature in the column's position.
    const Value outputs = entry.get(Value("outputs"));
    const Value selected = entry.get(Value("selected"));
    // Matching by position needs both lists to have the same length; with 3 outputs and 2 selected
    // names nothing could be told from an index.
    if (!output_column || !outputs.is_list() || !selected.is_list() ||
        outputs.len() != selected.len())
      return std::nullopt;
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < outputs.items().size(); ++i) {
      const Value& output = outputs.items()[i];
      // An output is either a sequence whose first item is the column's name or the name itself.
      const Value written =
          output.is_sequence() && output.len() > 0 ? output.getitem(Value(0)) : output;
      // The loop runs on after a match, so of two outputs with the same name the later one is
      // taken.
      if (written.is_str() && written.as_str() == column)
        at = i;
    }
    if (!at || !selected.items()[*at].is_str() ||
        !features->contains(selected.items()[*at].as_str()))
      return std::nullopt;
    name = selected.items()[*at].as_str();
  }
  std::vector<datamodel::Location> at = datamodel::feature_name_to_location(name, *features);
  // An aggregate computed with others of its grouping is read from their pack under its name; the
  // copy computed in the pack is where the request wrote it.
  if (at.empty())
    for (const auto& held : features->keys())
      if (held != name && translator::written_feature_name(held, features.get()) == name)
        if (at = datamodel::feature_name_to_location(held, *features); !at.empty())
          break;
  // A feature without a recorded place is still returned, with an empty list of locations.
  return ColumnFeature{translator::feature_label(name, features.get()), std::move(at)};
}

} // namespace tarnvale::actions
