// The EXTEND stage: the SQL of the lookup features the EXTEND rewrite writes ("EXTEND_<hash>",
// function "EXTEND"), their output types, and the dependency slices that EXTEND and RELATED
// bodies compile with.
//
// Dependency slice. A stage that compiles a body (the added features of an EXTEND, the ADD
// feature of a RELATED) in a nested fetch needs a catalogue holding exactly what the body needs:
// the anchor, everything upstream of it, the WITH features of the EXTEND and the ADD features of
// the RELATED among those (and their upstream features), the bound features of column sources,
// the entity markers of the types, the binders that bind any of these (a binder binding a feature
// the stage binds itself stays out) and what those rest on. The slice keeps the catalogue's own
// feature objects in the catalogue's order; entity markers the catalogue lacks come from the
// request's base catalogue. Each slice leaves an "extend_deps_slice" event in the feature-fetch
// trace.
//
// Standalone inner catalogue. An aggregating body is compiled outside the outer query's grain: the
// slices of all added features merged and cloned, every binder made non-nested, each bound name
// depending on its binders, flagged for cross compilation and set to the outer target.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/query_sql/sqlg_stages.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/types/Type.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::translator {

using datamodel::FeatureName;
using datamodel::LocalFeatures;
using datamodel::LocalFeaturesPtr;

// BIND_VALUE, BIND_VALUES, BIND_SQL, BIND_SQL_OR, BIND_COLUMNS, BIND_KEYSET.
const std::set<std::string, std::less<>>& _BINDER_FUNCTIONS();
// (binder name, the names it binds) of every binder of the catalogue, in catalogue order.
std::vector<std::pair<FeatureName, std::vector<FeatureName>>>
_extend_on_iter_binders(LocalFeatures& local_features);
// Whether the binder binds one row: a BIND_VALUE, also once rewritten into BIND_VALUES.
bool binds_one_row(const FeatureName& binder, LocalFeatures& local_features);
// Whether the binder is a NESTED one.
bool binds_nested_rows(const FeatureName& binder, LocalFeatures& local_features);
// The names the `added` features read, beside the `binding_features`, that a NESTED binding of
// several rows binds without binding any of the `binding_features`.
std::vector<FeatureName>
added_inputs_of_other_bindings(const std::vector<std::string>& added,
                               const std::vector<std::string>& binding_features,
                               LocalFeatures& local_features);
// The names the `added` features read, beside the `binding_features`, that a binding holding one
// of the `binding_features` binds with it: values of the key's rows, not of the key.
std::vector<FeatureName>
added_inputs_beside_binding(const std::vector<std::string>& added,
                            const std::vector<std::string>& binding_features,
                            LocalFeatures& local_features);
// The names the `added` features read that the outer rows' own binding of several rows binds
// (one that is not NESTED and binds none of the `binding_features`): each base row has one value
// of them, which the stage carries to its inner query.
std::vector<FeatureName>
added_inputs_of_outer_rows(const std::vector<std::string>& added,
                           const std::vector<std::string>& binding_features,
                           LocalFeatures& local_features);

// The dependency slice of one anchor. A binder binding any of `features_with_internal_bindings`
// stays out. Errors of the lookups pass through; nothing is recorded for a failed call.
LocalFeaturesPtr get_local_features_dependencies_extend(
    std::string_view feature_name, LocalFeatures& local_features,
    const std::vector<FeatureName>& features_with_internal_bindings = {});
// As above, `bound_inside` telling whether a feature is bound inside the stage.
LocalFeaturesPtr get_local_features_dependencies_extend_within(
    std::string_view feature_name, LocalFeatures& local_features,
    const std::function<bool(const FeatureName&)>& bound_inside);

// The carried names without those the stage adds itself (the very list when nothing is added).
std::vector<FeatureName>
pass_through_features_excluding_added_overlap(const std::vector<FeatureName>& features_non_affected,
                                              const std::vector<FeatureName>& features_added);

// The type of a value a nested query carries through without reading it, with every entity
// annotation dropped: the nested catalogue defines none of the entities they name.
datamodel::TypePtr carried_value_type(const datamodel::TypePtr& type);

// The standalone catalogue of an aggregating body; `caller` tags its unnamed-feature load
// ("extend_inner_aggregation_standalone", "extend_on_inner", "related_on_inner",
// "related_inner_aggregation_standalone").
LocalFeaturesPtr build_standalone_inner_features_for_aggregation(
    const std::vector<FeatureName>& add_feature_names, LocalFeatures& local_features,
    const std::vector<FeatureName>& features_with_internal_bindings, std::string_view caller);

// A nested aggregating query ranges over the inner rows once for each of its outer keys: each
// aggregate among `names` groups by `keys` too, and each window function partitions by them too,
// so that it is one of each key's own copy of the inner rows rather than of all of them. Each is
// replaced in `local_features` by a new feature; the features themselves are not changed.
void scope_to_outer_keys(LocalFeatures& local_features, const std::vector<FeatureName>& names,
                         const std::vector<FeatureName>& keys);

// The base's row type (its element row for an ARRAY of ROW), as the catalogue holds it; the
// base-type errors, labelled by the base feature, otherwise.
datamodel::TypePtr extend_base_row_type(std::string_view base, LocalFeatures& local_features);
// The base's row fields (of its element row for an ARRAY of ROW), named by `create_field_name`
// at their 1-based positions; the base-type errors, labelled by the base feature, otherwise.
std::vector<datamodel::RowField>
extract_base_fields_from_base_row_feature(std::string_view base, LocalFeatures& local_features);
// "EXTEND-BASE-TYPE-ERROR-ARRAY" (with the ZIP() hint) for an array, "EXTEND-BASE-TYPE-ERROR"
// otherwise.
[[noreturn]] void _raise_extend_base_must_be_row_or_array(std::string_view defining_feature_label,
                                                          const datamodel::TypePtr& base_type);
// The first 16 hexadecimal digits, upper-cased, of the SHA-256 of the feature's name.
std::string _extend_col_suffix(std::string_view feature_final);

// --- The plain stage ---------------------------------------------------------------------------
//
// `query_extend` builds one EXTEND_ROW or EXTEND_ARRAY_OF_ROWS stage. The added features are not
// translated here: they are compiled by a nested fetch over a catalogue of their own.
//
// Without aggregation the inner query reads an overwrite query that lays the previous layer out
// flat (one column per base field, next to the carried features; for an ARRAY of ROW one row per
// element and one row of position 0 per previous row, so that rows with empty arrays survive),
// binds those columns to INPUT features through one BIND_SQL feature "SQL_OVERWRITE" and computes
// the added features; it becomes the sub-CTE "base_other_key", from which the main CTE builds the
// row (or, grouped by the row number, the array of rows ordered by position, an empty array where
// the base had no element).
//
// With aggregation (an added feature or one upstream of it aggregates) the added features are
// compiled apart, over the standalone inner catalogue, selected beside their binding features;
// that query becomes "base_aggregation" and is LEFT JOINed on the binding pairs: to the previous
// layer for a ROW base; for an ARRAY of ROW to the elements of the numbered previous rows, which
// the main CTE gathers back per row number, an empty array where a row has no element. The
// numbered rows are read once, in that query, so that an engine computing a CTE for each
// reference cannot number them two ways. The base fields always come from the base itself.
//
// Both emitters build the same CTEs: the bodies below are written once, the template road
// registers them as text, the syntax-tree road reads them as trees (the inner query keeps the
// tree its compilation made). An ON condition is the EXTEND ON stage (extend_on.h).
//
// Chains. Trino and DataFusion cannot add a field to a row in place: a row of one more field is
// written again field by field and cast to its whole type, so each step of a chain of EXTENDs
// would list every earlier field once more. A plain step whose row only the chain's next
// steps read (each a plain EXTEND of that row as its base; the row not selected) writes it
// instead as a chain row: the values of the row's fields, in order, without a row type, held in
// perfect binary trees whose sizes are the binary digits of their count, largest first
// (extend_sql.h). A step reads its base's trees, adds its own values (two trees of one size
// becoming one) and writes the trees again: O(log n) items a step, each field read at a depth of
// O(log n). The step whose row is read otherwise builds it typed, once, from its base's chain
// row. An EXTEND ... ON step does the same when its texts read the base row through its fields
// alone: its inner query binds a row of just the fields it reads, taken from the chain row. A step
// over an ARRAY of ROWs does the same with each element: its array of chain rows is gathered uncast
// (the next step reads a NULL array as an empty one). DuckDB and BigQuery add the fields to the
// typed row, or to each typed element, in place and keep it.

enum class ExtendForm { ROW, ARRAY_OF_ROWS, ROW_WITH_AGGREGATION, ARRAY_OF_ROWS_WITH_AGGREGATION };

struct ExtendSubCte {
  std::string sub_name;
  std::string body;
  std::vector<std::string> depends_on;
  bool inner = false; // the nested fetch's query
};
struct ExtendBodies {
  std::vector<ExtendSubCte> sub_ctes;
  std::string main_body;
  std::vector<std::string> main_depends_on;
};
// The layout's token of (layer, sub-name) of the stage's compilation.
using ExtendPlaceholder =
    std::function<std::string(std::int64_t layer, const std::optional<std::string>& sub_name)>;
// The bodies of one stage, with tokens, in registration order.
ExtendBodies extend_stage_bodies(ExtendForm form, const ExtendSqlgArgs& args,
                                 LocalFeatures& local_features, shared::LanguageEnum language,
                                 const ExtendPlaceholder& placeholder, std::int64_t layer);
// The overwrite query of a stage without aggregation.
std::string extend_overwrite_query(const ExtendStageRecord& record, bool base_already_reported,
                                   shared::LanguageEnum language,
                                   const ExtendPlaceholder& placeholder, std::int64_t layer);

// Registers the sub-CTEs, then the main CTE, with the fetch's layout ("cte_layout" of the
// stage parameters); a nested layout ("is_root_cte_layout" false) names the CTEs by their inline
// names in the bodies that are not an inner query and also gets the CTE text back.
std::string _extend_finish_stage(const value::Value& jinja_params, const std::string& feature_final,
                                 ExtendBodies bodies, shared::CteTypeEnum default_kind);

// ApplicationException "LANGUAGE-NOT-SET"; UserException the base-type errors; errors of the
// nested fetch pass through.
std::string query_extend(const FeatureName& feature_final, const LocalFeaturesPtr& local_features,
                         const value::Value& jinja_params,
                         const std::optional<std::vector<FeatureName>>& features_non_affected,
                         std::optional<shared::LanguageEnum> language,
                         const value::Value& cte_layout);

// --- Output type ---------------------------------------------------------------------------------

// The base's fields followed by one field per WITH item (its AS name, else the feature's name),
// typed by the WITH feature; a ROW for a ROW base, an ARRAY of ROW for an ARRAY of ROW.
// UserException "EXTEND-FUNCTION-ERROR" for another function; the ON form's type is the EXTEND ON
// stage's.
datamodel::TypePtr compute_extend_output_type(std::string_view feature_final,
                                              LocalFeatures& local_features);
// A non-empty "on_condition", or an "on_fields" array with at least one item.
bool extend_on_is_active(std::string_view feature_name, LocalFeatures& local_features);
// Whether a feature is the row of an EXTEND: the extraction of its lookup's row, which has its
// declared type on every back end.
bool reads_extend_lookup(const std::string& name, LocalFeatures& local_features);
// Whether the stage's base is the chain row of the EXTEND before it (see "Chains" above).
bool extend_base_is_chain_row(const datamodel::FeatureName& base, LocalFeatures& local_features,
                              shared::LanguageEnum language);
// Whether the EXTEND lookup writes its row as a chain row.
bool extend_writes_chain_row(const datamodel::FeatureName& lookup, LocalFeatures& local_features,
                             shared::LanguageEnum language);
// Installs the two hooks above and the ON hooks (extend_on.h) into type inference.
void install_extend_inference_hooks();

} // namespace tarnvale::translator
