// Query assembly: the layering of a catalogue turned into a plan of stages, one common table
// expression per layer, and the plan turned into one query.
//
// `create_query` checks that a catalogue may be compiled, has it layered (the catalogue's
// `prepare_query`), classifies every layer into one `QueryPlanStage`, builds the template
// parameters of the request and then takes one road: the plan dump for QUERYPLAN (whatever the
// emitter), the syntax-tree builder for the syntax-tree emitter, or, for the template emitter, the
// SQL stage builders one stage at a time, whose CTEs land in the fetch's `CteLayout`, joined and
// framed between the START_OF_QUERY and END_OF_QUERY reference comments.
//
// The stages this module hands work to are built elsewhere and reach it through seams installed
// at start-up (`install_query_stages`): the CTE layout, the SQL stage builders, the syntax-tree
// builder, the TRANSFORM_C wrapper, the RELATED aggregation test and the SELECT action's binding
// exemptions. A
// road that needs one that is not installed fails with ApplicationException
// "QUERY-STAGE-NOT-AVAILABLE" naming it; nothing is skipped silently.
//
// Everything runs on the request's thread; nothing takes a lock but the seam table.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "components/registry/functions.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::translator {

using datamodel::FeatureName;
using datamodel::LocalFeatures;
using datamodel::LocalFeaturesPtr;
using shared::CteTypeEnum;
using shared::LanguageEnum;

// --- Plan stages --------------------------------------------------------------------------------

// One layer of the plan: what it computes and what it carries on, and the kind of its CTE.
class QueryPlanStage : public value::Object {
public:
  QueryPlanStage(std::int64_t layer, std::vector<std::string> layer_functions, CteTypeEnum cte_type,
                 std::vector<FeatureName> fields_or_features_to_compute,
                 std::vector<FeatureName> fields_or_features_to_report)
      : layer(layer), layer_functions(std::move(layer_functions)), cte_type(cte_type),
        fields_or_features_to_compute(std::move(fields_or_features_to_compute)),
        fields_or_features_to_report(std::move(fields_or_features_to_report)) {}

  const std::int64_t layer;
  // The distinct functions of the features the layer computes.
  const std::vector<std::string> layer_functions;
  const CteTypeEnum cte_type;
  const std::vector<FeatureName> fields_or_features_to_compute;
  const std::vector<FeatureName> fields_or_features_to_report;

  value::Value to_dict() const;
  std::string type_name() const override { return "QueryPlanStage"; }
  // "layer=1 layer_functions=['ADD'] cte_type=<CteTypeEnum.STANDARD: 'STANDARD'> ..."
  std::string str() const override;
  std::string repr() const override { return "QueryPlanStage(" + str() + ")"; }
  std::optional<value::Value> getattr(std::string_view name) const override;
};
using QueryPlanStagePtr = std::shared_ptr<const QueryPlanStage>;
using QueryPlan = std::vector<QueryPlanStagePtr>;

// The function-template getter of each target language, in this order: DUCKDB, TRINO, BIGQUERY,
// DATAFUSION, POSTGRES, SQLITE, QUERYPLAN. Other languages have none.
const std::vector<std::pair<LanguageEnum, registry::FunctionTemplateGetter>>&
matching_function_templates();
std::optional<registry::FunctionTemplateGetter> function_template_getter(LanguageEnum language);
inline constexpr LanguageEnum DEFAULT_QUERY_LANGUAGE = LanguageEnum::QUELM;

// The stage kind of one layer, from the functions of the features it computes (first matching
// test wins). User errors "EXTEND-IS-MULTIPLE", "UNSUPPORTED-TYPE-FOR-FEATURE-BASE",
// "RELATED-IS-MULTIPLE" name the first such feature; an empty layer is ApplicationException
// "NO-FIELDS-OR-FEATURES-TO-COMPUTE-OR-REPORT".
QueryPlanStagePtr
compute_query_plan_stage(std::int64_t layer, const std::vector<FeatureName>& identifiers,
                         const std::optional<std::vector<std::string>>& options,
                         const datamodel::OrderedMap<std::int64_t>& layer_for_feature_min,
                         LocalFeatures& local_features);
// The binders among the features of a plan and, under each, the extractions that read it with
// the layer that computes them: found once for all the stages of the plan, so that a stage asks
// nothing of the catalogue about the names it carries on.
struct PlanBinders {
  std::unordered_set<FeatureName> binders;
  std::unordered_map<FeatureName, std::vector<std::pair<std::int64_t, FeatureName>>> readers;
};
PlanBinders plan_binders(const datamodel::OrderedMap<std::int64_t>& layer_for_feature_min,
                         LocalFeatures& local_features);
// The same, given the names the layer computes and the names it carries on apart (as a layer plan
// holds them), in the order the stage keeps them, and the plan's binders.
QueryPlanStagePtr
compute_query_plan_stage(std::int64_t layer, std::vector<FeatureName> compute,
                         std::vector<FeatureName> report,
                         const std::optional<std::vector<std::string>>& options,
                         const datamodel::OrderedMap<std::int64_t>& layer_for_feature_min,
                         LocalFeatures& local_features, const PlanBinders& binders);

// --- Stage filters and formulas ---------------------------------------------------------------

// layer -> its row filter: the empty expression for every layer, except that under "transform_a"
// the layer that first computes the feature the WHERE names holds it as a one-element BOOLEAN
// array. A `where` that is no expression: ApplicationException "GET-WHERE-BY-LAYER-NOT-EXPR".
std::map<std::int64_t, datamodel::ExprPtr>
get_where_by_layer(const datamodel::OrderedMap<std::int64_t>& layer_for_feature_min,
                   const datamodel::ExprPtr& where, const LocalFeatures& local_features);

// name -> the query-language text of its definition, laid out at 200 columns; a feature whose
// formatting fails gets "ERROR_COMPUTING_FORMULA : " and the error's message.
datamodel::OrderedMap<std::string> create_formula(const std::vector<FeatureName>& feature_names,
                                                  LocalFeatures& local_features_specific);

// Appends a non-empty fragment.
void _append_legacy_cte_fragment(std::vector<std::string>& ctes, const std::string& fragment);

// --- Catalogue checks ---------------------------------------------------------------------------

// Structural problems that keep a catalogue from being compiled, one text each: an entry without
// a feature, a feature stored under another name, a feature without a function.
std::vector<std::string> general_validation_issues(const LocalFeatures& local_features);
// False when a feature the query needs is a legacy inline extract (a function beginning with
// "EXTERNAL_SQL_" or "EXTERNAL_VIEW_"), which generated SQL cannot inline.
bool is_valid_for_query_writing(LocalFeatures& local_features);
// False when a feature the query needs is an INPUT, VARIANT or MACRO that no binding of the
// catalogue binds.
bool is_valid_for_query_evaluation(LocalFeatures& local_features);
// The features the query needs: the final nodes, then everything upstream of them. The two
// checks above can be handed the list, when nothing edits the catalogue between them.
std::vector<FeatureName> query_needed_features(const LocalFeatures& local_features);
bool is_valid_for_query_writing(LocalFeatures& local_features,
                                const std::vector<FeatureName>& needed);
// The first of `needed` that is such a legacy inline extract, where the refusal points.
std::optional<FeatureName> first_inline_extract(LocalFeatures& local_features,
                                                const std::vector<FeatureName>& needed);
bool is_valid_for_query_evaluation(LocalFeatures& local_features,
                                   const std::vector<FeatureName>& needed);
// The INPUT features among `needed` that no binding of the catalogue binds, in `needed` order;
// none when the query needs a MACRO, VARIANT or PREPARED_STATEMENT, whose own inputs are bound
// where it is used.
std::vector<FeatureName> unbound_needed_inputs(LocalFeatures& local_features,
                                               const std::vector<FeatureName>& needed);
// A stored feature's own input that the request never named (`loaded`: what the registry preload
// added) and no binding binds has no SQL: the request's own query refuses it with
// "NOT-VALID-FOR-EVALUATION", as it does a local one, rather than when its SQL is written. A
// nested compilation (a check query, a macro's body) leaves such inputs to the one enclosing it.
void raise_for_unbound_stored_inputs(LocalFeatures& local_features,
                                     const std::vector<FeatureName>& loaded,
                                     const std::string& current_reference);
// Inside a transform's inner query (options "transform_u", "transform_c"): the first feature the
// query needs that a transform may not contain raises its "TRANSFORM-FORBIDDEN-..." user error.
// With `transforms_only`, only a transform the query reads is refused: before the query's own
// inputs are bound to its source, a stored input it reads is not yet told from them.
void raise_transform_forbidden_if_needed(LocalFeatures& local_features,
                                         bool transforms_only = false);

// --- Seams to the stages built elsewhere -------------------------------------------------------

class IntegerColumnTypes;
class CarriedColumnStandIns;

// Everything a stage builder may be handed; each builder reads what its row of the dispatch
// table gives it.
struct StageBuilderArgs {
  value::Value jinja_params; // the stage's template parameters (a dict)
  QueryPlanStagePtr stage;
  LocalFeaturesPtr local_features;
  std::optional<FeatureName> feature_final;
  std::optional<std::vector<FeatureName>> features_non_affected;
  std::optional<std::vector<std::string>> options;
  std::optional<LanguageEnum> language;
  std::optional<std::string> reference;
  value::Value cte_layout;
  // For a STANDARD stage: the literal column types it shares with the STANDARD stages before it
  // (empty until the first of them asks), or none.
  std::shared_ptr<std::optional<IntegerColumnTypes>> column_types;
  // For a STANDARD stage: where its carried columns may go as one stand-in, or none.
  CarriedColumnStandIns* carried_stand_ins = nullptr;
  // For a RECURSE stage: its carried columns (`features_non_affected`) are every column of its
  // source, written as the source's star.
  bool carried_as_source_star = false;
};
using StageBuilder = std::function<std::string(const StageBuilderArgs& args)>;

struct SqlglotQueryArgs {
  QueryPlan query_plan;
  LocalFeaturesPtr local_features;
  std::shared_ptr<datamodel::QueryAttributes> query_attributes;
  LanguageEnum base_language = LanguageEnum::DUCKDB;
  LanguageEnum sqlg_language = LanguageEnum::DUCKDB;
  std::vector<FeatureName> explicit_nodes;
  datamodel::OrderedMap<std::int64_t> layer_for_feature_min;
  std::int64_t last_layer = 0;
  std::optional<std::string> reference;
  std::optional<std::vector<std::string>> options;
  bool debug_mode = false;
  // The query's stage parameters (what every stage builder is handed before its own entries),
  // the fetch's layout, whether this compilation created it, and the row filter of each layer.
  std::vector<FeatureName> features_non_affected = {};
  value::Value jinja_params_base = {};
  value::Value cte_layout = {};
  bool is_root_cte_layout = true;
  std::map<std::int64_t, datamodel::ExprPtr> where_by_layer = {};
};

struct QueryStages {
  // A new empty CTE layout: an object with the methods placeholder(cte_prefix, layer, sub_name),
  // topological_sort_depth_first() (nodes with name, cte_type, depends_on, query_path,
  // feature_name), explain() and assemble_flat(debug_mode=).
  std::function<value::Value()> new_cte_layout = {};
  // Builders by name: query_source_array, query_source, query_extend, query_related,
  // query_aggregate, query_unnest, query_array_merge_join, query_transform_l, query_generic,
  // query_transform_u, query_keys_and_inputs, query_standard, query_standard_array,
  // query_recurse, query_error, query_final, query_final_array.
  std::map<std::string, StageBuilder, std::less<>> builders = {};
  // The syntax-tree road: the tree of the whole query.
  std::function<value::Value(const SqlglotQueryArgs&)> create_query_sqlglot = {};
  // The TRANSFORM_C wrapper of a query text (none: the layout assembles it).
  std::function<std::string(const value::Value& jinja_params,
                            const std::optional<std::string>& final_query,
                            const std::string& reference, bool debug_mode)>
      query_final_wrapper_transform_c = {};
  // Whether the ADD expression of a RELATED feature reaches an aggregate.
  std::function<bool(const FeatureName& feature_final, LocalFeatures& local_features)>
      has_aggregation_in_add = {};
  // Whether a compilation under this reference is exempt from the check that its INPUT, VARIANT
  // and MACRO outputs are bound (the SELECT action's exemptions). Without it none is exempt.
  std::function<bool(const std::string& reference)> reference_skips_for_binding_validation = {};
};
// Installs the stages given (each member that is set replaces the current one; builders merge by
// name). Returns the stages in force before.
QueryStages install_query_stages(QueryStages stages);
// Replaces the whole table (tests restore what they changed).
QueryStages replace_query_stages(QueryStages stages);

// --- Query assembly -----------------------------------------------------------------------------

struct KeptLayering;

struct CreateQueryArgs {
  std::shared_ptr<datamodel::QueryAttributes> query_attributes;
  LocalFeaturesPtr local_features_specific;
  std::optional<std::vector<FeatureName>> features_non_affected = std::nullopt;
  LanguageEnum language = DEFAULT_QUERY_LANGUAGE;
  std::optional<std::vector<std::string>> options = std::nullopt;
  bool debug_mode = false;
  std::optional<std::string> reference = std::nullopt;
  // The layout of the top-level fetch; none makes this call the root, which creates it.
  value::Value cte_layout = {};
  // A layering of the catalogue that the caller knows the catalogue has not changed since: the
  // compilation's own layering takes it when it asks the same question.
  std::shared_ptr<const KeptLayering> layering_unchanged_since = nullptr;
};
// The parameters of one plan stage: the query's parameters with the stage's own entries (layer,
// identifiers, nodes, cte_type, query_path, feature_name_for_stage), after the checks both
// emitter roads make: a single-feature stage kind computing other than one feature is
// UserException "CTE-STAGE-IS-MULTIPLE", a row filter on a layer that is no STANDARD or
// STANDARD_ARRAY stage "WHERE-FOR-THIS-LAYER-NOT-EMPTY". `where` receives the layer's filter.
// Without `with_names`, identifiers and nodes are left out: a stage builder that reads the stage's
// lists itself spares a value per feature the stage computes or carries.
value::Value stage_jinja_params(const value::Value& jinja_params_base, const QueryPlanStage& stage,
                                LocalFeatures& local_features,
                                const std::map<std::int64_t, datamodel::ExprPtr>& where_by_layer,
                                const std::string& query_path, datamodel::ExprPtr* where = nullptr,
                                bool with_names = true);

// The query text (the framed SQL, or the plan dump for QUERYPLAN) as a str, or the syntax tree
// that the syntax-tree builder returns.
value::Value create_query(const CreateQueryArgs& args);

// "/* START_OF_QUERY reference: R */\n\n" + text + "\n\n/* END_OF_QUERY reference: R */\n", R
// being the reference or None: how every compiled query is framed, on both emitter roads.
std::string frame_query_text(std::string_view text, const std::optional<std::string>& reference);

// The two templates of the plan dump and of the stage comment.
extern const std::string_view PLAN_DUMP_TEMPLATE;
extern const std::string_view STAGE_COMMENT_TEMPLATE;

} // namespace tarnvale::translator
