// Where the stage builders meet the syntax-tree emitter.
//
// A stage whose parameters hold "sqlg_plan" is built by the whole-query syntax-tree builder: the
// builder makes its checks and prepares its values as on the template road, then hands them to
// that builder's function for the stage and returns its text, registering nothing itself. The
// ARRAY_MERGE ON join also lowers its predicate to a syntax tree. Those functions belong to the
// syntax-tree emitter and reach the stage builders through `install_sqlg_stage_services`; a road
// that needs one that is not installed fails with ApplicationException
// "SQLG-STAGE-NOT-AVAILABLE" naming it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/expr_and_features/ordered_map.h"
#include "datamodel/types/Type.h"
#include "shared/enums.h"
#include "sqltree/node.h"
#include "value/value.h"

namespace tarnvale::translator {

// One array argument of an ARRAY_MERGE_JOIN_FN feature at position i.
struct ArrayMergeArray {
  std::string name;           // the array feature, a column of the previous stage
  std::string alias;          // "u<i>"
  std::string unnested_alias; // "array_<i>_unnested"
  std::string ord_col;        // "array_merge_ord_<i>"
  std::vector<datamodel::RowField> fields;
  std::vector<datamodel::RowField> non_join_fields;
};
// A non-join field of an array after the first.
struct ArrayMergeFieldRef {
  std::string alias, unnested_alias, field_name;
};

// Members of an aggregation computed over rows of their own (see `AggregateSqlgArgs::parts`).
struct AggregateSqlgPart {
  std::vector<datamodel::ExprPtr> members;
  // The columns of the previous layer whose distinct rows the members read; none: every row.
  std::vector<datamodel::ExprPtr> distinct_columns;
};
struct AggregateSqlgArgs {
  value::Value jinja_params;
  std::string feature_final;
  std::vector<datamodel::ExprPtr> features_non_affected_exprs;
  std::vector<datamodel::ExprPtr> features_to_aggregate;
  std::optional<std::vector<datamodel::ExprPtr>> fields_aggregate; // none without grouping
  // The carried columns vary inside the aggregate's groups: the aggregate is computed over its
  // own keys alone and joined back to every row instead of grouping by them.
  bool keep_rows = false;
  // With keep_rows: the rows are the distinct carried values rather than every row.
  bool distinct_rows = false;
  // With distinct_rows: further columns of the previous layer the distinct rows are told apart by
  // (the keys of a carried aggregate of another grouping), not carried on.
  std::vector<datamodel::ExprPtr> distinct_keys;
  // Constants carried through an aggregation of all rows, written as their values (never grouped
  // by) and carried on.
  std::vector<datamodel::ExprPtr> written_out;
  // When members read rows of different grains: each part computed apart over its rows, the parts
  // joined on the keys; one part alone reads its distinct rows. Empty: every member reads every
  // row of the previous layer.
  std::vector<AggregateSqlgPart> parts;
};
struct UnnestSqlgArgs {
  value::Value jinja_params;
  std::string feature_final;
  std::string feature_base;
  std::vector<std::string> features_non_affected;
  std::int64_t layer = 0;
  std::optional<std::string> prev_cte; // none at layer 0
};
struct ArrayMergeSqlgArgs {
  value::Value jinja_params;
  std::string feature_final;
  std::vector<ArrayMergeArray> arrays_info;
  std::vector<std::string> join_field_names;
  std::vector<std::string> features_key;
  std::vector<datamodel::RowField> output_fields;
  std::vector<ArrayMergeFieldRef> subsequent_non_join_fields;
  datamodel::OrderedMap<std::string> outer_renames;
  std::vector<std::string> features_non_affected_filtered;
  sqltree::NodePtr on_predicate; // the ON form only
};

// The fields of an EXTEND stage's base row as the stage reads them: each field's name (an
// unnamed field's generated one) and the feature that stands for it in the inner query (the
// feature a VIA ... BIND TO pair binds it to, else its upper-cased name). Each is worked out when
// asked, and the few questions about the whole row read the row's index of names: a step of a
// chain of EXTENDs reads a row a field wider than the step before, and lists of every field at
// each step grew the chain's compilation with the square of its length.
class ExtendBaseFields {
public:
  ExtendBaseFields() = default;
  // `row` is a row type; `field_to_feature` maps upper-cased field names to bound features.
  ExtendBaseFields(datamodel::TypePtr row, datamodel::OrderedMap<std::string> field_to_feature);

  std::size_t size() const { return fields_ ? fields_->size() : 0; }
  std::string field(std::size_t i) const;
  std::string feature(std::size_t i) const;
  // Every field's name, every field's feature, in order, for the forms that write every field.
  std::vector<std::string> fields() const;
  std::vector<std::string> features() const;
  // The positions, in order, of the fields whose feature `catalogue` holds.
  std::vector<std::size_t> positions_held_by(const datamodel::LocalFeatures& catalogue) const;
  // Whether some field's feature is `feature`.
  bool stands_for(std::string_view feature) const;
  // Whether some field's feature, upper-cased, is the upper-cased `name`.
  bool stands_for_ignoring_case(std::string_view name) const;

private:
  // The positions, in order, of the fields whose upper-cased name is `upper`.
  std::vector<std::size_t> named_upper(std::string_view upper) const;
  std::string upper_name(std::size_t i) const;

  datamodel::TypePtr row_;
  const datamodel::RowFields* fields_ = nullptr;
  datamodel::OrderedMap<std::string> field_to_feature_;
};

// The stage record of one plain EXTEND stage, as both roads read it.
struct ExtendStageRecord {
  std::vector<std::string> features_non_affected;
  std::string base;
  ExtendBaseFields external_base;
  std::vector<std::string> features_external_added;
  std::string unique_id_col;
  std::string ordinality_col;
  std::vector<std::string> features_internal;
  datamodel::OrderedMap<std::string> outer_renames;
  std::string pipeline_mode;
  std::vector<std::string> final_nodes;
  // Without aggregation: the column that carries the base row (the element row of an array)
  // whole through the inner query, and the positions of the base fields the added features read,
  // the only ones the inner query unpacks.
  std::string base_row_col;
  std::vector<std::size_t> base_fields_read;
  // Whether the stage writes its row as a chain row of a chain of EXTENDs, and whether its base
  // is one (extend.h, "Chains").
  bool writes_chain_row = false;
  bool base_is_chain_row = false;
};
// What an EXTEND stage hands the syntax-tree emitter once its inner query is compiled: the
// record, the inner query (its text and, compiled by the syntax-tree emitter, its tree) and, with
// aggregation, the base feature and the binding pairs (base field, bound feature). A tree that
// `inner_tree` alone holds becomes part of the emitted query: the caller reads it no more.
struct ExtendSqlgArgs {
  value::Value jinja_params;
  std::string feature_final;
  ExtendStageRecord external_params;
  std::string inner_sql;
  value::Value inner_tree;
  std::string base_feature_name;
  std::vector<std::pair<std::string, std::string>> binding_field_to_feature;
  // The aggregation holds a row per row of a binding, not per key: a key matched by more than one
  // of them stops the query.
  bool key_rows_checked = false;
  std::string key_rows_message = {};
};

// What a RECURSE stage hands the syntax-tree emitter: its main body, DuckDB SQL that reads the
// previous layer through the placeholder of the stage parameters' "ph".
struct RecurseSqlgArgs {
  value::Value jinja_params;
  std::string main_body;
  std::string feature_name;
  std::string mode; // "iterative" or "traversal"
};

// What a RELATED stage hands the syntax-tree emitter once its inner query is compiled. `kind` is
// "lookup", "aggregation" or "on"; the lookup carries the renames of the outer columns its inner
// query reuses, the aggregation the VIA base and the key, the ON form its outer grain keys.
struct RelatedSqlgArgs {
  value::Value jinja_params;
  std::string kind;
  std::string feature_final;
  std::string add_feature_name;
  std::vector<std::string> features_non_affected;
  datamodel::OrderedMap<std::string> outer_renames;
  std::string base_feature_name;
  std::string input_feature;
  std::vector<std::string> outer_key_features;
  // The outer keys BigQuery compares by their text (TO_JSON_STRING): rows, which it tells apart
  // neither in a GROUP BY nor with IS NOT DISTINCT FROM.
  std::vector<std::string> outer_keys_by_text;
  // The aggregation's inner query holds a row per row of the key's binding, not per key: a key
  // matched by more than one of them stops the query.
  bool key_rows_checked = false;
  std::string key_rows_message;
  std::string inner_sql;
  value::Value inner_tree;
};

// What an EXTEND ON stage hands the syntax-tree emitter once its inner query is compiled (both
// records belong to the stage and outlive the call).
struct ExtendOnInnerContext;
struct ExtendOnCompileResult;
struct ExtendOnSqlgArgs {
  value::Value jinja_params;
  std::string feature_final;
  const ExtendOnInnerContext* inner_context = nullptr;
  const ExtendOnCompileResult* compile_result = nullptr;
  std::vector<std::string> features_non_affected;
};

struct SqlgStageServices {
  std::function<std::string(const AggregateSqlgArgs&)> emit_aggregate_sqlglot = {};
  std::function<std::string(const UnnestSqlgArgs&)> emit_unnest_sqlglot = {};
  std::function<std::string(const ArrayMergeSqlgArgs&)> emit_array_merge_join_sqlglot = {};
  std::function<std::string(const ArrayMergeSqlgArgs&)> emit_array_merge_on_sqlglot = {};
  std::function<std::string(const ExtendSqlgArgs&)> emit_extend_row_without_aggregation_sqlglot =
      {};
  std::function<std::string(const ExtendSqlgArgs&)>
      emit_extend_array_of_rows_without_aggregation_sqlglot = {};
  std::function<std::string(const ExtendSqlgArgs&)> emit_extend_row_with_aggregation_sqlglot = {};
  std::function<std::string(const ExtendSqlgArgs&)>
      emit_extend_array_of_rows_with_aggregation_sqlglot = {};
  std::function<std::string(const RecurseSqlgArgs&)> emit_recurse_sqlglot = {};
  std::function<std::string(const RelatedSqlgArgs&)> emit_related_lookup_sqlglot = {};
  std::function<std::string(const RelatedSqlgArgs&)> emit_related_aggregation_sqlglot = {};
  std::function<std::string(const RelatedSqlgArgs&)> emit_related_on_aggregation_sqlglot = {};
  std::function<std::string(const ExtendOnSqlgArgs&)> emit_extend_on_row_sqlglot = {};
  std::function<std::string(const ExtendOnSqlgArgs&)> emit_extend_on_array_of_rows_sqlglot = {};
};
// Installs the members that are set; returns the services in force before.
SqlgStageServices install_sqlg_stage_services(SqlgStageServices services);
// Replaces the whole table (tests restore what they changed).
SqlgStageServices replace_sqlg_stage_services(SqlgStageServices services);
SqlgStageServices current_sqlg_stage_services();
// ApplicationException "SQLG-STAGE-NOT-AVAILABLE" naming the function.
[[noreturn]] void raise_sqlg_stage_not_available(std::string_view function);

} // namespace tarnvale::translator
