// SELECT FEATURES: each statement's selection checked and compiled through the fetch pipeline, and
// the analyses that check its FOR clause against what the selection needs: which inputs must be
// bound, at the top level or under NESTED, which are exempt, and when separate multi-row bindings
// need FOR CROSS. Also the check that every BIND target exists, which the executor runs on the
// base catalogue.
//
// The analyses read the catalogue and the query DAG and change neither; nothing here keeps state
// between calls.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "components/parser/antlr/models.h"
#include "components/translator/antlr.h"
#include "components/translator/query_dag.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/misc/QueryAttributes.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "value/value.h"

namespace tarnvale::actions {

using datamodel::LocalFeatures;
using translator::QueryDag;
using Names = std::vector<std::string>;
using NameSet = std::set<std::string>;
using ConsumerMap = std::map<std::string, NameSet>;

// --- Module tables -----------------------------------------------------------------------------

extern const NameSet _BIND_FUNCTIONS;
extern const NameSet _BIND_MULTI_FUNCTIONS;
extern const NameSet _FOR_BINDING_VALIDATION_SKIP_REFERENCES;
extern const NameSet _FOR_BINDING_VALIDATION_SKIP_REFERENCE_TAILS;
extern const std::vector<std::string_view> _FOR_BINDING_VALIDATION_SKIP_TAIL_PREFIXES;
extern const std::vector<std::string_view> _TABLE_FUNCTIONS_PREFIXES;
extern const NameSet _AGGREGATE_FUNCTIONS;
extern const NameSet _CROSS_ENTITY_SCOPE_FUNCTIONS;

// The union, over the seeds, of what `upstream_of` gives with `edges` (names without a node are
// listed, not expanded), with the seeds themselves when `include_seeds`. One walk for all seeds,
// so the cost is linear in the graph however many seeds there are.
NameSet upstream_of_all(const QueryDag& graph, const Names& seeds,
                        const translator::EdgeSelector& edges, bool include_seeds);

// The same names as `upstream_of_all`, held as marks on the graph's nodes (and the few names
// without a node beside them), for callers that only ask whether a name is among them. Reads the
// graph it was walked on, which must outlive it and stay unchanged.
class UpstreamReach {
public:
  UpstreamReach(const QueryDag& graph, const Names& seeds, const translator::EdgeSelector& edges,
                bool include_seeds);
  bool contains(std::string_view name) const;
  // The names, sorted; as views of the graph's keys and of this object's own names.
  std::vector<std::string_view> sorted_views() const;
  Names sorted() const;

private:
  const QueryDag::Nodes* nodes_;
  std::vector<char> reached_; // by node position
  std::set<std::string, std::less<>> off_graph_;
};

// --- BIND targets ------------------------------------------------------------------------------

// UserException "BIND-TARGET-FEATURE-NOT-FOUND" for the first bound name that neither the
// catalogue nor the registry holds.
void validate_bind_target_features(LocalFeatures& local_features);

// UserException "QUERY-PARAMETER-NOT-BOUND" at the first positional parameter ($n) of the
// catalogue: a request carries no values for them.
void validate_no_query_parameters(LocalFeatures& local_features);

// --- FOR-clause binding validation ---------------------------------------------------------------

bool reference_skips_for_binding_validation(const std::optional<std::string>& reference);
bool _is_bind_nested(const std::string& feature_name, LocalFeatures& local_features);
bool _is_bind_scalar(const std::string& feature_name, LocalFeatures& local_features);
// (non-nested multi-row bindings in catalogue order, top-level targets, nested targets)
std::tuple<Names, NameSet, NameSet> _collect_for_bind_targets(LocalFeatures& local_features);
NameSet _required_input_features(const QueryDag& graph, const Names& closure_seeds);
Names _bind_targets_for_bind_features(LocalFeatures& local_features,
                                      const Names& bind_feature_names);
Names _expected_for_binding_lines(const Names& top_level_inputs, const Names& nested_inputs,
                                  LocalFeatures& local_features,
                                  std::string_view top_level_multi_style = "separate");
std::string _format_expected_for_block(const Names& top_level_inputs, const Names& nested_inputs,
                                       LocalFeatures& local_features,
                                       std::string_view top_level_multi_style = "separate");
[[noreturn]] void _raise_for_binding_mismatch(
    const std::string& code, const std::string& rule_message, const Names& top_level_inputs,
    const Names& nested_inputs, LocalFeatures& local_features,
    std::string_view top_level_multi_style = "separate",
    const std::optional<std::string>& hint = std::nullopt, shared::Locations location = nullptr);
void _validate_for_cross_usage(bool for_cross, const Names& non_nested_multi,
                               LocalFeatures& local_features, const Names& top_level_required,
                               const Names& nested_required);
// Raises the binding errors of the statement (see the module text); returns when the FOR clause
// fits the selection or the reference is exempt.
void _validate_for_clause_bindings(LocalFeatures& local_features, bool for_cross,
                                   const Names& closure_seeds,
                                   const std::optional<std::string>& reference = std::nullopt);

// --- Binding exemptions --------------------------------------------------------------------------

NameSet _selected_input_names(const Names& closure_seeds, LocalFeatures& local_features);
NameSet _main_grain_input_names(const QueryDag& graph, const Names& closure_seeds,
                                LocalFeatures& local_features, const NameSet& dag_features);
bool _requires_nested_for_binding(const std::string& input_name, const QueryDag& graph,
                                  const NameSet& dag_features, LocalFeatures& local_features,
                                  const Names& closure_seeds,
                                  const NameSet* selected_input_names = nullptr,
                                  const NameSet* main_grain_inputs = nullptr,
                                  const ConsumerMap* non_subquery_direct_consumers = nullptr);
NameSet _lookup_binding_exempt_inputs(const NameSet& nested_only, const Names& closure_seeds,
                                      const QueryDag& graph, const NameSet& dag_features,
                                      LocalFeatures& local_features,
                                      const NameSet* selected_input_names = nullptr,
                                      const NameSet* main_grain_inputs = nullptr,
                                      const ConsumerMap* non_subquery_direct_consumers = nullptr);
NameSet _obt_zip_binding_exempt_inputs(const NameSet& required_inputs, const Names& closure_seeds,
                                       const NameSet& main_grain_inputs, const QueryDag& graph,
                                       const NameSet& dag_features, LocalFeatures& local_features,
                                       const NameSet* selected_input_names = nullptr,
                                       const ConsumerMap* non_subquery_direct_consumers = nullptr);
bool _entity_keys_from_obt_zip_extend(const std::string& input_name, const QueryDag& graph,
                                      const NameSet& dag_features, LocalFeatures& local_features,
                                      const Names& closure_seeds);
bool _cross_entity_feature_uses_input(const std::string& feature_name,
                                      const std::string& input_name, LocalFeatures& local_features);
bool _is_zip_feature(const std::string& feature_name, LocalFeatures& local_features);
bool _is_cross_entity_base_input(const std::string& input_name, const QueryDag& graph,
                                 const NameSet& dag_features, LocalFeatures& local_features);

// --- Table-binding analyses ----------------------------------------------------------------------

NameSet _tables_bound_to_input(const std::string& input_name, const QueryDag& graph,
                               const NameSet& dag_features);
bool _input_materializes_table_for_aggregates(const std::string& input_name, const QueryDag& graph,
                                              const NameSet& dag_features);
bool _input_drives_aggregation_in_subplan(const std::string& input_name,
                                          const std::string& related_feature, const QueryDag& graph,
                                          const NameSet& dag_features);
bool _input_binds_secondary_entity_table_at_main_scope(
    const std::string& input_name, const NameSet& selected_input_names,
    const NameSet& main_grain_inputs, const ConsumerMap& non_subquery_direct_consumers,
    const QueryDag& graph, const NameSet& dag_features);

// --- TRACE expansion -----------------------------------------------------------------------------

// UserException "TRACE-UNSUPPORTED-GRANULARITY".
Names _expand_trace_features(const Names& features_to_select, LocalFeatures& local_features);

// --- Input consumers -----------------------------------------------------------------------------

ConsumerMap _classify_input_consumers(const QueryDag& graph, const NameSet& dag_features,
                                      const NameSet& input_names, LocalFeatures& local_features,
                                      const NameSet& main_grain_inputs);
bool _can_reach_input_without_cross_entity(const QueryDag& graph, const std::string& seed,
                                           const std::string& input_name);
// The first of `closure_seeds` that reads `input_name` in the main query: through its
// dependencies, never into the subplan of a cross-entity feature, of which the main query reads
// the base alone (a RECURSE, a binding or a table is not followed).
std::optional<std::string> _main_scope_reader_of(const QueryDag& graph, const Names& closure_seeds,
                                                 const std::string& input_name,
                                                 LocalFeatures& local_features);
bool _input_is_nested_only(const std::string& input_name, const QueryDag& graph,
                           const Names& closure_seeds,
                           const ConsumerMap& non_subquery_direct_consumers,
                           const NameSet& main_grain_inputs);
NameSet _nested_only_inputs(const NameSet& required_inputs, const QueryDag& graph,
                            const Names& closure_seeds,
                            const ConsumerMap& non_subquery_direct_consumers,
                            const NameSet& main_grain_inputs);

// Refuses a selected entity or access-control declaration: no row holds its value, and neither
// emitter writes one.
void _refuse_selected_declarations(LocalFeatures& local_features, const Names& selected);

// --- Macro, EXTEND-binding and variant inputs ----------------------------------------------------

NameSet _macro_inputs_from_definition(const datamodel::Feature& macro_feature,
                                      LocalFeatures& local_features);
NameSet _macro_formal_input_names(const QueryDag& graph, const Names& closure_seeds,
                                  LocalFeatures& local_features);
NameSet _extend_binding_feature_input_names(const QueryDag& graph, const Names& closure_seeds,
                                            LocalFeatures& local_features);
// What the selection reads in its own rows: the seeds and what is upstream of them, without
// the bodies of the EXTEND and RELATED calls that bind inputs (their bases are read).
NameSet _read_outside_binding_bodies(const QueryDag& graph, const Names& closure_seeds,
                                     LocalFeatures& local_features);
NameSet _variant_origin_inputs_replaced_in_select(const QueryDag& graph, const Names& closure_seeds,
                                                  LocalFeatures& local_features);

// True when the RELATED feature's "add" names a local feature that is, or depends on, an
// aggregate.
bool has_aggregation_in_add(const std::string& feature_final, LocalFeatures& local_features);

// --- The action ----------------------------------------------------------------------------------

// What the fetch pipeline returns for one compilation.
// The queries the request answered with, for a caller that runs them and must say which feature a
// stop of the database's own (a value out of a type's range, met in a row) came from: one entry per
// query of a top-level SELECT, in the order compiled, its "sql" the query's text as answered. A
// caller that will ask sets an empty list before the request; nothing is kept for any other.
extern const shared::ContextVar<value::Value> cv_answered_queries;

// The names a caller that asks which feature stopped a query has the request's one top-level
// SELECT select instead of its own (a list of the request's feature names, none otherwise): each
// such feature then has a column of its own, its other clauses as they are.
extern const shared::ContextVar<value::Value> cv_probe_selection;

// The feature that the column `column` of an answered query (an entry above) computes: named as
// errors name it, and where the request defines it (empty where its text does not). A column of a
// step is named by its feature; an `output_column` of an unnamed selected feature is that feature.
struct ColumnFeature {
  std::string label;
  std::vector<datamodel::Location> location;
};
std::optional<ColumnFeature> feature_of_answered_column(const value::Value& answered,
                                                        std::string_view column,
                                                        bool output_column);

struct FetchResult {
  std::string query; // framed by the START_OF_QUERY / END_OF_QUERY reference comments
  value::Value inputs = value::Value::list();
  value::Value outputs = value::Value::list();
  value::Value query_tree = value::Value(); // none without a syntax tree
};

// The two stages the action hands a statement to: the aggregate grain checks and the fetch
// pipeline (a test may stand in for them).
struct CompileStages {
  std::function<void(LocalFeatures& base, const datamodel::QueryAttributes& query_attributes,
                     bool in_transform_u, const std::optional<Names>& user_select_feature_names)>
      validate_aggregate_grain;
  std::function<FetchResult(const datamodel::QueryAttributes& query_attributes,
                            const datamodel::LocalFeaturesPtr& local_features_specific,
                            const value::Value& features_non_affected,
                            std::optional<shared::LanguageEnum> language,
                            const std::optional<std::vector<std::string>>& options, bool debug_mode,
                            const std::optional<std::string>& reference,
                            const translator::CatalogueLayering& earlier_layering)>
      fetch_sql_query;
};
// The stages in use (a copy), and their replacement (a test's, or the pipeline's once linked);
// an empty member restores the default. Returns the previous stages.
CompileStages compile_stages();
CompileStages set_compile_stages(CompileStages stages);
// Whether both stages in use are the built-in ones, which read the base they are given and never
// change it (read without a lock).
bool compile_stages_are_built_in();

// The input names a TRANSFORM_U star stands for: the parsed catalogue's INPUT and
// INPUT_TRANSFORM_L features, in catalogue order. The executor (for the closure seeds) and the
// SELECT action (for the selected names) both expand the star through it, so the two lists agree.
Names transform_u_star_inputs(LocalFeatures& local_features);

// Compiles every SELECT FEATURES statement and records "query_sql", "query_inputs",
// "query_outputs" (for the client response at the top level) and "query_tree". Each fetch
// rewrites a copy of the request's base; `first_compilation`, when given, is the catalogue the
// first fetch takes instead: a copy of the base that its holder reads no more and hands on, with
// `first_layering`, a layering of that copy made before (or none).
void select_features(const parser::AntlrActions& actions, shared::LanguageEnum language,
                     const translator::GetFeatureDetailsFromAntlrActionsOutput& details,
                     const std::optional<std::vector<std::string>>& options = std::nullopt,
                     bool debug_mode = false,
                     const std::optional<std::string>& reference = std::nullopt,
                     const value::Value& features_non_affected = value::Value(),
                     const value::Value& transform_funcs = value::Value(),
                     datamodel::LocalFeaturesPtr first_compilation = nullptr,
                     translator::CatalogueLayering first_layering = {});

} // namespace tarnvale::actions
