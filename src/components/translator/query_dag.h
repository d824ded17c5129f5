// The query DAG: the dependency graph of one request's feature set, taken at one pipeline stage
// ("parsed", "base", "final"). One `FeatureNode` per feature of a catalogue snapshot, with its
// structural and literal dependency edges, origin, roles, layer, literal kind, grains and imports,
// and the read-only questions the rest of the compiler asks of it.
//
// A graph is built in one call, `QueryDag::from_local_features`, and is not changed afterwards:
// its nodes are handed out read-only. Two changes stay possible on a built graph:
// `backfill_from_parsed` copies the display fields `formula` and `function` from the parsed graph,
// and the request pipeline attaches the closure partition (`set_closure`).
//
// Construction steps that lean on another analysis (dependency listing, the intermediary and
// isolated roles, layering, import edges, catalogue features) catch their own failures, log a
// warning "query_dag.<step>: <what failed>" on this module's logger and go on with a smaller
// result; every other failure ends the construction and no graph is returned. Everything runs on
// the request's thread; the graph queries return new containers and nothing takes a lock.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/dependencies.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/misc/models.h"
#include "datamodel/types/Type.h"
#include "shared/context_vars.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::translator {

struct KeptLayering;

// A layering of a catalogue with the catalogue's edit stamp just after it. A later layering of
// the same catalogue object asked the same question may take it while the stamp still holds.
// Beside the stamp, what the layering read that the stamp does not follow: the target language
// (set without counting an edit) and the function registry.
struct CatalogueLayering {
  std::shared_ptr<const KeptLayering> layering;
  LocalFeatures::EditStamp stamp;
  std::optional<shared::LanguageEnum> language;
  const void* function_registry = nullptr;
  std::uint64_t function_registry_revision = 0;
  // Whether `catalogue` stands as it did just after the layering.
  bool holds_for(const LocalFeatures& catalogue) const;
};

// --- Enumerations -----------------------------------------------------------------------------
// String-valued: an upper-case member name and a lower-case value; a member equals its value.

enum class FeatureOrigin : std::uint8_t { LOCAL, REGISTRY, SYNTHETIC, METAPROGRAMMING };
enum class FeatureRole : std::uint8_t { FINAL, INTERMEDIARY, ISOLATED, SOURCE, BINDING };
enum class LiteralKind : std::uint8_t { LITERAL, LITERAL_COMPUTED, ROW_DEPENDENT };
enum class PipelineMode : std::uint8_t { EVALUATION, PERSISTENCE };
enum class LiteralEdgeKind : std::uint8_t {
  VARIANT_REPLACEMENT,
  MACRO_INPUT,
  CATALOG_ENTRY,
  RELATED_ADD,
  VALUE_REFERENCE
};

template <class E> struct DagEnumTable;
#define TV_DAG_ENUM_TABLE(E, N)                                                                    \
  template <> struct DagEnumTable<E> {                                                             \
    static constexpr std::string_view type_name = #E;                                              \
    static const std::array<std::string_view, N> names;                                            \
    static const std::array<std::string_view, N> values;                                           \
  };
TV_DAG_ENUM_TABLE(FeatureOrigin, 4)
TV_DAG_ENUM_TABLE(FeatureRole, 5)
TV_DAG_ENUM_TABLE(LiteralKind, 3)
TV_DAG_ENUM_TABLE(PipelineMode, 2)
TV_DAG_ENUM_TABLE(LiteralEdgeKind, 5)
#undef TV_DAG_ENUM_TABLE

template <class E> std::string_view dag_member_name(E e) {
  return DagEnumTable<E>::names[static_cast<std::size_t>(e)];
}
template <class E> std::string_view dag_member_value(E e) {
  return DagEnumTable<E>::values[static_cast<std::size_t>(e)];
}
// The member of a value text ("final"); value::ValueError when none has it.
template <class E> E dag_member_from_value(std::string_view text);
// The enumeration as dynamic values see it, and one member as a dynamic value.
template <class E> std::shared_ptr<const value::EnumType> dag_enum_type();
template <class E> value::Value dag_to_value(E e) {
  return value::Value::enum_member(dag_enum_type<E>(), static_cast<std::size_t>(e));
}

// --- Function-name sets -------------------------------------------------------------------------

namespace query_dag {
using NameSet = std::set<std::string, std::less<>>;
// Sources whose bound features widen the grain of the columns they map.
extern const NameSet SOURCE_MAPPING_FUNCTIONS;
// Role SOURCE (so does any function beginning with "EXTERNAL_").
extern const NameSet SOURCE_FUNCTIONS;
// Role BINDING.
extern const NameSet BINDING_FUNCTIONS;
// Functions that open a nested query.
extern const NameSet NESTED_GRAPH_FUNCTIONS;
// Origin METAPROGRAMMING.
extern const NameSet METAPROGRAMMING_FUNCTIONS;
// What an incremental step may select.
extern const NameSet STRUCTURAL_FUNCTIONS;
// Nodes whose literal dependencies are listed as imports.
extern const NameSet IMPORT_FUNCTIONS;
// A dependency on one of these is never an import.
extern const NameSet GRAIN_FUNCTIONS;
// Names the compiler makes: a name beginning with one of these counts as synthetic.
inline constexpr std::array<std::string_view, 6> SYNTHETIC_NAME_PREFIXES = {
    "UNNAMED_", "ANONYMOUS_", "__CTX_", "__INTERNAL_", "SOURCE_IMPORT", "FIELD_"};
} // namespace query_dag

// --- Records -----------------------------------------------------------------------------------

// The roles of a node: a set of `FeatureRole` kept as one bit per member, walked in member order
// (the order a `std::set<FeatureRole>` has), with no storage of its own.
class FeatureRoles {
public:
  FeatureRoles() = default;
  FeatureRoles(std::initializer_list<FeatureRole> roles) {
    for (FeatureRole r : roles)
      insert(r);
  }

  bool contains(FeatureRole r) const { return bits_ & bit(r); }
  bool empty() const { return bits_ == 0; }
  std::size_t size() const { return static_cast<std::size_t>(std::popcount(bits_)); }
  // Whether the role was not held before.
  bool insert(FeatureRole r) {
    const bool added = !contains(r);
    bits_ |= bit(r);
    return added;
  }
  void erase(FeatureRole r) { bits_ &= static_cast<std::uint8_t>(~bit(r)); }
  void clear() { bits_ = 0; }

  class const_iterator {
  public:
    using value_type = FeatureRole;
    using difference_type = std::ptrdiff_t;
    using reference = FeatureRole;
    using pointer = void;
    using iterator_category = std::forward_iterator_tag;
    const_iterator() = default;
    FeatureRole operator*() const { return static_cast<FeatureRole>(std::countr_zero(rest_)); }
    const_iterator& operator++() {
      rest_ &= static_cast<std::uint8_t>(rest_ - 1);
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator&) const = default;

  private:
    friend class FeatureRoles;
    explicit const_iterator(std::uint8_t rest) : rest_(rest) {}
    std::uint8_t rest_ = 0;
  };
  using iterator = const_iterator;
  using value_type = FeatureRole;
  const_iterator begin() const { return const_iterator(bits_); }
  const_iterator end() const { return const_iterator(0); }

  bool operator==(const FeatureRoles&) const = default;
  friend bool operator==(const FeatureRoles& a, const std::set<FeatureRole>& b) {
    return a.size() == b.size() &&
           std::all_of(b.begin(), b.end(), [&](FeatureRole r) { return a.contains(r); });
  }

private:
  static std::uint8_t bit(FeatureRole r) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(r));
  }
  std::uint8_t bits_ = 0;
};

// An edge of `all_dependencies`: no kind for a structural edge, else the literal edge's kind.
using DependencyEdge = std::pair<FeatureName, std::optional<LiteralEdgeKind>>;

struct FeatureNode {
  FeatureNode(FeatureName name, std::string function)
      : name(std::move(name)), function(std::move(function)) {}
  // With the feature's type, or an unknown one when it has none.
  FeatureNode(FeatureName name, std::string function, datamodel::TypePtr type)
      : name(std::move(name)), function(std::move(function)),
        feature_type(type ? std::move(type) : datamodel::unknown_type()) {}

  FeatureName name;
  std::string function;
  datamodel::TypePtr feature_type = datamodel::unknown_type();
  FeatureOrigin origin = FeatureOrigin::LOCAL;
  std::optional<shared::QueryClauseEnum> query_clause;
  std::optional<std::int64_t> declaration_order;
  std::vector<datamodel::Location> position_info;
  // Structural edges, then every edge with its kind.
  std::vector<FeatureName> direct_dependencies;
  std::vector<DependencyEdge> all_dependencies;
  std::int64_t layer = -1; // -1: no layer
  FeatureRoles roles;
  LiteralKind literal_kind = LiteralKind::ROW_DEPENDENT;
  bool has_nested_graph = false;
  std::optional<std::vector<FeatureName>> catalog_features;
  std::optional<std::string> formula;
  std::vector<std::string> grain;
  std::vector<std::string> direct_grain;
  std::vector<FeatureName> imports;

  // The names of `all_dependencies`, in order, repeats kept (a new list on every call).
  std::vector<FeatureName> all_dependency_names() const;
  // Whether origin classification made the node SYNTHETIC.
  bool is_synthetic() const { return origin == FeatureOrigin::SYNTHETIC; }
  // Every field by name, enumeration members as their values.
  value::Value to_dict() const;
};

struct MetaprogrammingInfo {
  value::Value const_values = value::Value::dict();
  std::vector<FeatureName> eval_const_features;
  value::Value eval_const_resolved = value::Value::dict();
  std::vector<std::pair<FeatureName, FeatureName>> macros_used;
  std::vector<FeatureName> variants_expanded;
  value::Value to_dict() const;
};

// One finding of a static check.
struct ValidationIssue {
  FeatureName feature_name;
  std::string code;
  std::string message;
  std::string severity = "warning"; // or "error"
};

struct IncrementalStep {
  FeatureName feature_added;
  std::vector<FeatureName> select_names;
  std::vector<FeatureName> with_names;
  std::vector<FeatureName> for_features;
  std::int64_t layer = 0;
  bool is_nested_boundary = false;
  LiteralKind literal_kind = LiteralKind::ROW_DEPENDENT;
  std::string function;
};

struct IncrementalQuery {
  FeatureName feature_added;
  std::string query;
  std::vector<std::string> expected_columns;
  std::int64_t layer = 0;
  bool is_nested_boundary = false;
  std::string hint;
  LiteralKind literal_kind = LiteralKind::ROW_DEPENDENT;
};

struct DiagnosticReport {
  std::string error_code;
  std::optional<FeatureName> feature_involved;
  std::optional<FeatureName> original_user_feature;
  std::optional<std::vector<FeatureName>> dependency_path;
  std::optional<std::string> nested_context;
  std::optional<std::string> catalog_issue;
  std::string suggested_action;
  std::vector<FeatureName> related_features;
  std::string confidence = "ambiguous";
};

// Which dependency edges a walk follows: structural ones only, all of them (with the catalogue
// features of a node), or the structural ones plus the literal edges of the given kinds (and the
// catalogue features when CATALOG_ENTRY is one of them). An empty set of kinds is structural.
class EdgeSelector {
public:
  static EdgeSelector structural() { return EdgeSelector(Mode::STRUCTURAL, {}); }
  static EdgeSelector all() { return EdgeSelector(Mode::ALL, {}); }
  static EdgeSelector kinds(std::set<LiteralEdgeKind> kinds) {
    return EdgeSelector(Mode::KINDS, std::move(kinds));
  }
  static EdgeSelector from_bool(bool include) { return include ? all() : structural(); }
  EdgeSelector() : EdgeSelector(Mode::STRUCTURAL, {}) {}

  enum class Mode : std::uint8_t { STRUCTURAL, ALL, KINDS };
  Mode mode() const { return mode_; }
  const std::set<LiteralEdgeKind>& edge_kinds() const { return kinds_; }

private:
  EdgeSelector(Mode mode, std::set<LiteralEdgeKind> kinds)
      : mode_(mode), kinds_(std::move(kinds)) {}
  Mode mode_;
  std::set<LiteralEdgeKind> kinds_;
};

// --- Seams to analyses built elsewhere --------------------------------------------------------

// The intermediary and isolated features of a catalogue (the feature-set analyses install it).
using IntermediaryAnalysis =
    std::function<std::pair<std::vector<FeatureName>, std::vector<FeatureName>>(
        LocalFeatures& local_features, const std::optional<std::vector<std::string>>& options)>;
// Installs the analysis; an empty function removes it. Returns the previous one. Without one,
// the role step fails (ApplicationException "INTERMEDIARY-ANALYSIS-NOT-AVAILABLE"), logs its
// warning, and no node is intermediary or isolated.
IntermediaryAnalysis set_intermediary_analysis(IntermediaryAnalysis analysis);

class QueryDag;
// The EXPLAIN reports of a graph and the enrichment of user errors (the reports install them).
struct QueryDagReports {
  std::function<value::Value(const QueryDag&)> explain_json = {};
  std::function<void(const QueryDag&, shared::UserException&)> enrich_user_exception = {};
};
QueryDagReports set_query_dag_reports(QueryDagReports reports);
bool query_dag_reports_installed();

// The registry name a local name refers to under the request's namespaces, or none (the
// namespace resolution of the request, standing for its namespace context).
using RegistryNameResolver = std::function<std::optional<FeatureName>(std::string_view name)>;

// --- The graph ---------------------------------------------------------------------------------

struct QueryDagBuildOptions {
  // The outputs; absent takes the catalogue's final nodes. A given list, even empty, is kept.
  std::optional<std::vector<FeatureName>> final_nodes = std::nullopt;
  // What the layering lays out, when that is more than the outputs: every feature a graph shows
  // has its layer, also those the compilation writes into their readers. Absent takes the outputs.
  std::optional<std::vector<FeatureName>> layering_roots = std::nullopt;
  // Extra dependency edges; absent or empty takes the catalogue's own.
  std::optional<AdditionalDependencies> additional_dependencies = std::nullopt;
  PipelineMode pipeline_mode = PipelineMode::EVALUATION;
  // The names the request's text declared; features outside it are REGISTRY features.
  std::optional<std::set<FeatureName>> parsed_feature_names = std::nullopt;
  std::string stage = "unknown";
  // Nodes, edges, lightweight roles and origins only.
  bool lightweight = false;
  // Fill each node's `formula`.
  bool include_formulas = false;
  // A snapshot taken before the table rewrites, where the direct grain finds column sources and
  // their bound features; null or empty means the built catalogue.
  LocalFeatures* grain_local_features = nullptr;
  // Lay the catalogue out as a fetch of it would (the whole plan rather than the bounds) and
  // keep that layering (`kept_layering`), for a fetch of the same catalogue to take.
  bool keep_layering = false;
};

class QueryDag : public value::Object {
public:
  using Nodes = datamodel::OrderedMap<FeatureNode>;
  using ReverseDeps = datamodel::OrderedMap<std::set<FeatureName>>;

  // The one way a graph comes into being. It catches nothing: a step that fails ends it.
  static std::shared_ptr<QueryDag> from_local_features(LocalFeatures& local_features,
                                                       const QueryDagBuildOptions& options = {});
  // An empty graph: every field at its default.
  QueryDag() = default;

  // Fields (read-only).
  const Nodes& nodes() const { return nodes_; }
  const std::vector<FeatureName>& final_nodes() const { return final_nodes_; }
  // The layering the build kept (QueryDagBuildOptions::keep_layering); an empty one when it was
  // not asked for, when the layering failed, isolated a feature or reported a problem.
  const CatalogueLayering& kept_layering() const { return kept_layering_; }
  const std::vector<std::vector<FeatureName>>& topological_order() const {
    return topological_order_;
  }
  PipelineMode pipeline_mode() const { return pipeline_mode_; }
  const std::string& stage() const { return stage_; }
  const std::optional<MetaprogrammingInfo>& metaprogramming() const { return metaprogramming_; }
  const datamodel::ClosurePartitionPtr& closure() const { return closure_; }
  // Built on the first call for a built graph (none for an empty one): only the queries of
  // dependents read it.
  const std::optional<ReverseDeps>& _reverse_deps() const;
  bool _include_formulas() const { return include_formulas_; }

  // The changes a built graph accepts.
  void set_closure(datamodel::ClosurePartitionPtr closure) { closure_ = std::move(closure); }
  // Copies the non-empty `formula` and `function` of same-named nodes of `parsed`.
  void backfill_from_parsed(const QueryDag& parsed);
  // Takes the known types of same-named features of `expanded` (the catalogue with its VARIANT
  // features expanded and typed again), where they differ from the nodes' own.
  void retype_from(const datamodel::LocalFeatures& expanded);

  // --- Static helpers ---
  // Whether a name begins with one of the synthetic prefixes (case-sensitive).
  static bool _looks_synthetic(std::string_view name);
  // The catalogue features an EXTEND, EXTERNAL_WITH_BINDINGS or RELATED feature names in its
  // parameters, each once in first-seen order; none for other functions or when none is found.
  static std::optional<std::vector<FeatureName>>
  _extract_catalog_features(std::string_view feature_name, const datamodel::Feature& feature,
                            LocalFeatures& local_features);
  static LiteralKind _infer_literal_kind_from_function(const FeatureNode& node);
  // The kind of every literal edge out of `feature_name`, from its function (VALUE_REFERENCE when
  // the lookup fails).
  static LiteralEdgeKind _infer_literal_edge_kind(std::string_view feature_name,
                                                  std::string_view dep_name,
                                                  LocalFeatures& local_features);

  // --- Queries of a built graph ---
  // Names reachable over the selected edges (names without a node are listed, not expanded);
  // never the start name.
  std::set<FeatureName> upstream_of(std::string_view name,
                                    const EdgeSelector& include_literal_edges = {}) const;
  // Names that depend on `name` over structural edges.
  std::set<FeatureName> downstream_of(std::string_view name) const;
  // The shortest structural path from `source` to `target` (first found among equals), or none.
  std::optional<std::vector<FeatureName>> path_between(std::string_view source,
                                                       std::string_view target) const;
  std::vector<FeatureName> iter_deps(const FeatureNode& node,
                                     const EdgeSelector& include_literal_edges) const;
  // Calls `visit` with each name `iter_deps` lists, in its order, as a view of the node's own
  // lists (valid while the graph is) instead of a copy; a name may come more than once.
  template <class F>
  void for_each_dep(const FeatureNode& node, const EdgeSelector& selector, F&& visit) const {
    if (selector.mode() == EdgeSelector::Mode::ALL) {
      for (const auto& [d, kind] : node.all_dependencies)
        visit(std::string_view(d));
      if (node.catalog_features)
        for (const auto& c : *node.catalog_features)
          visit(std::string_view(c));
      return;
    }
    for (const auto& d : node.direct_dependencies)
      visit(std::string_view(d));
    if (selector.mode() == EdgeSelector::Mode::STRUCTURAL || selector.edge_kinds().empty())
      return;
    for (const auto& [d, kind] : node.all_dependencies)
      if (kind && selector.edge_kinds().contains(*kind))
        visit(std::string_view(d));
    if (selector.edge_kinds().contains(LiteralEdgeKind::CATALOG_ENTRY) && node.catalog_features)
      for (const auto& c : *node.catalog_features)
        visit(std::string_view(c));
  }
  std::vector<FeatureName> features_by_function(const std::vector<std::string>& functions) const;
  // The members of upstream_of(name) and `name` itself whose function is one of
  // `input_functions` (absent: INPUT and INPUT_TRANSFORM_L); no particular order.
  std::vector<FeatureName>
  input_features_of(std::string_view name, bool include_literal_edges = false,
                    const std::optional<query_dag::NameSet>& input_functions = std::nullopt) const;
  // Declared (LOCAL) features that no output needs.
  std::vector<FeatureName> unused_features() const;
  // (local name, registry name) for each local feature whose name, referenced under the request's
  // namespaces, resolves to a persisted feature; sorted by local name.
  std::vector<std::pair<FeatureName, FeatureName>>
  shadowed_registry_features(const std::optional<std::set<FeatureName>>& parsed_feature_names,
                             const RegistryNameResolver& namespace_context) const;
  // (name, type) of each final name that is a node, in final order.
  std::vector<std::pair<FeatureName, datamodel::TypePtr>> output_schema() const;

  // The reports, through the installed reports (ApplicationException
  // "QUERY-DAG-REPORTS-NOT-AVAILABLE" without them; `install_query_dag_operations` installs them).
  value::Value explain_json() const;
  void enrich_user_exception(shared::UserException& error) const;

  // --- Reports (a new result on every call; the graph is only read) ---
  // The graph for a person to read: header, metaprogramming, features by layer, output schema,
  // unused features; lines joined by "\n", none after the last.
  std::string explain_text() const;
  // Every name once, dependencies first: what the outputs reach, then the rest in node order.
  std::vector<FeatureName> _dfs_order() const;
  // The features an EXTEND or RELATED feature evaluates at a grain apart from its direct inputs'.
  std::vector<FeatureName> _nested_grain_features_for(std::string_view feature_name) const;
  // One feature entry of the explain document; the name must have a node.
  value::Value
  _serialize_feature_entry(const FeatureName& fname,
                           const std::optional<FeatureName>& consumed_by_nested = std::nullopt,
                           std::optional<std::int64_t> layer_override = std::nullopt) const;
  // The explain document itself (what the installed `explain_json` answers with).
  value::Value _explain_document() const;
  void _enrich_user_exception(shared::UserException& error) const;
  // One step per selectable target feature, in layer order (declaration order in a single layer).
  std::vector<IncrementalStep> compute_incremental_steps(
      const std::optional<std::vector<FeatureName>>& user_select_features = std::nullopt) const;
  std::vector<IncrementalQuery>
  serialize_incremental_queries(const std::vector<IncrementalStep>& steps,
                                LocalFeatures& local_features, bool has_for_cross = false) const;
  // None without layers or without a catalogue. `has_for_cross`: the request's FOR clause is a
  // FOR CROSS, which each step's FOR clause keeps (its bindings mean something else without it).
  std::vector<IncrementalQuery> incremental_queries(
      LocalFeatures* local_features = nullptr,
      const std::optional<std::vector<FeatureName>>& user_select_features = std::nullopt,
      bool has_for_cross = false) const;
  // One warning "BIND-IN-PERSISTENCE" per binding feature, in node order.
  std::vector<ValidationIssue> persistence_validation() const;

  // The graph's fields as plain values (nodes by name).
  value::Value to_dict() const;

  std::string type_name() const override { return "QueryDag"; }
  std::string repr() const override;
  std::optional<value::Value> getattr(std::string_view name) const override;

private:
  // `_serialize_feature_entry` for a node already found.
  value::Value
  _serialize_node_entry(const FeatureName& fname, const FeatureNode& node,
                        const std::optional<FeatureName>& consumed_by_nested = std::nullopt,
                        std::optional<std::int64_t> layer_override = std::nullopt) const;
  void _build_nodes(LocalFeatures& local_features);
  void _compute_dependencies(LocalFeatures& local_features,
                             const AdditionalDependencies& additional_dependencies);
  void _extract_import_deps(const FeatureName& feature_name, FeatureNode& node,
                            LocalFeatures& local_features);
  void _compute_roles(const std::vector<FeatureName>& final_nodes, LocalFeatures& local_features);
  void _assign_lightweight_roles(const std::vector<FeatureName>& final_nodes);
  void _compute_layering(LocalFeatures& local_features, const std::vector<FeatureName>& final_nodes,
                         const AdditionalDependencies& additional_dependencies, bool keep);
  void _take_inferred_types(const LocalFeatures& local_features);
  void _classify_literals(LocalFeatures& local_features);
  void _compute_grain(LocalFeatures& local_features);
  void _compute_direct_grain(LocalFeatures& local_features, LocalFeatures* grain_local_features);
  void _compute_imports();
  void _classify_origins(const std::optional<std::set<FeatureName>>& parsed_feature_names);
  void _build_metaprogramming_info(LocalFeatures& local_features);
  void _build_reverse_deps() const;

  // What each node's function makes of it, by node position; kept while the graph is built only
  // (the function of a node may be backfilled later).
  std::vector<std::uint16_t> facts_;
  Nodes nodes_;
  std::vector<FeatureName> final_nodes_;
  std::vector<std::vector<FeatureName>> topological_order_;
  PipelineMode pipeline_mode_ = PipelineMode::EVALUATION;
  std::string stage_ = "unknown";
  std::optional<MetaprogrammingInfo> metaprogramming_;
  datamodel::ClosurePartitionPtr closure_;
  // Filled once, on the first question that needs it (the structural edges do not change after
  // the build); safe to ask for from several threads.
  bool has_reverse_deps_ = false;
  mutable std::once_flag reverse_deps_built_;
  mutable std::optional<ReverseDeps> reverse_deps_;
  bool include_formulas_ = false;
  CatalogueLayering kept_layering_;
};
using QueryDagPtr = std::shared_ptr<QueryDag>;

// The graph as the request context holds it (stage, size, outputs, error enrichment).
std::shared_ptr<const shared::QueryDagView> query_dag_view(std::shared_ptr<const QueryDag> dag);
// The graph behind a view that `query_dag_view` made; null for a null view or another kind.
std::shared_ptr<const QueryDag>
query_dag_of(const std::shared_ptr<const shared::QueryDagView>& view);

// An incremental query as the EXPLAIN document lists it (enumerations as their values).
value::Value incremental_query_to_dict(const IncrementalQuery& query);

// Installs the graph's own explain document and error enrichment as the reports.
void install_query_dag_reports();

// Makes `build_query_dag` (keywords "stage", "lightweight") the catalogue's own operation, and
// installs the reports.
void install_query_dag_operations();

// Installs the EXPLAIN document of recorded graphs into the debug summaries (done at load).
void install_query_graph_debug_view();

} // namespace tarnvale::translator
