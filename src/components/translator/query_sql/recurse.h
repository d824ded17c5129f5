// The RECURSE stage (`tarnvale._engine.components.translator.query_sql.recurse`).
//
// A RECURSE feature gives every row of its grain an array of rows, one per level of a recursion
// that starts from a seed row. The iterative form applies the body, a small Quelm query over the
// previous level's row PREV, until MAX_LEVEL (100 when empty) or its WHILE condition stops it.
// The traversal form follows a key from the seed's VIA field through the rows of a step source:
// each step joins the rows whose BIND TO feature equals the current key, the FOLLOW feature of the
// joined row (STEP) becomes the next key, and a key met again on a branch marks the row as a cycle
// and ends the branch.
//
// The engine does not translate the body itself: it wraps it into a complete inner Quelm query
// (PREV, and STEP in the traversal form, declared as inputs and bound to SQL columns) and compiles
// that through the nested request pipeline in the request's context. The SQL that the stage
// writes around it (a recursive CTE inside a scalar subquery, STRUCT_PACK rows, ARRAY_AGG) is
// DuckDB SQL: RECURSE is available for DuckDB only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/types/Type.h"
#include "shared/enums.h"
#include "shared/request_context.h"
#include "value/value.h"

namespace tarnvale::translator {

using datamodel::FeatureName;
using datamodel::LocalFeatures;
using datamodel::RowField;

// --- The stage and its output type --------------------------------------------------------------

// The stage's SQL text (empty when the layout alone carries the CTE). Errors of the availability
// check, of the lookups, of the nested compilations and "RECURSE-SEED-NOT-ROW",
// "RECURSE-VIA-BIND-FOLLOW-MISMATCH", "RECURSE-VIA-FIELD-NOT-IN-SEED_1" propagate.
// `carried_as_source_star`: the carried columns are every column of the source, written as `*`.
std::string query_recurse(const FeatureName& feature_to_compute,
                          const std::vector<FeatureName>& features_to_report,
                          const value::Value& jinja_params, const std::string& reference,
                          LocalFeatures& local_features, bool carried_as_source_star = false);
// ARRAY<ROW<level BIGINT, is_cycle BOOLEAN, the body's outputs lower-cased>>, from a nested
// compilation of the body in inference-only mode. ApplicationException "RECURSE-LANGUAGE-NOT-SET";
// UserException "RECURSE-SEED-NOT-ROW", "RECURSE-STEP-WITHOUT-TRAVERSAL".
datamodel::TypePtr query_recurse_return_output_type(const FeatureName& feature_name,
                                                    LocalFeatures& local_features);
// Installs the stage builder "query_recurse" and the inference hook.
void install_recurse_stage();

class QueryPlanStage;

// What a RECURSE stage carries on from its source: its report list, or every column of its source
// written as the source's star. Listed, the report list leaves out the seed the stage reads, so n
// RECURSE features side by side wrote n CTEs of up to n columns each, which no rule stars (the
// stage's own WITH blocks keep the carried-column rule off the query). Where the source's columns
// are known from the plan (a STANDARD stage with no row filter writes its two lists; a RECURSE
// stage its feature and what it carried) and hold the report list, the stage carries all of them
// as `*`: the seeds go on with the rest, unread columns that cost no SQL. The stages of one
// compilation are told in order; `enabled` for the root compilation of a top-level fetch (see
// cv_recurse_carries_source_star), in developer mode and at every optimisation level alike: the
// star is plain SQL, which the tree passes read as a read of every column of its source.
struct RecurseCarried {
  std::vector<FeatureName> columns; // the stage's own feature left out
  bool as_source_star = false;
};
// Set by a top-level fetch for the compilation it runs: whether that compilation's RECURSE steps
// may carry their source's star. The root compilation reads it and clears it for the compilations
// its stages enclose, which list what they carry.
extern const shared::ContextVar<bool> cv_recurse_carries_source_star;
class RecurseCarriedColumns {
public:
  explicit RecurseCarriedColumns(bool enabled) : enabled_(enabled) {}
  RecurseCarried of(const QueryPlanStage& stage) const;
  // The stage just built; `filtered` when a row filter of its layer may leave a column out, and
  // `carried` what a RECURSE stage carried.
  void built(const QueryPlanStage& stage, bool filtered, const RecurseCarried* carried = nullptr);

private:
  bool enabled_;
  std::int64_t layer_ = -1;
  std::optional<std::vector<FeatureName>> columns_; // of the stage built last, when known
};

// --- Body parsing -------------------------------------------------------------------------------

struct RecurseBodyFacts {
  std::optional<std::string> while_text;
  std::vector<std::string> step_refs; // upper-cased, in order of discovery, each once
  std::vector<std::string> prev_refs;
};
// Parses the body (a body that does not parse falls back on the text search of step refs).
RecurseBodyFacts _parse_raw_query(const std::string& raw_query);
// The catalogue's features a traversal body reads through step[...], as the catalogue names them.
// The stage reads them from the rows the traversal steps to, so they are no dependencies of the
// RECURSE feature; yet the request uses them. None for the iterative form.
std::vector<FeatureName> recurse_step_read_features(const datamodel::Feature& feature,
                                                    const LocalFeatures& local_features);
// `existing`, then the names of step[...] in the text (any letter case) not yet listed.
std::vector<std::string> _step_refs_from_raw_query(const std::string& raw_query,
                                                   const std::vector<std::string>& existing = {});

// --- The inner query ----------------------------------------------------------------------------

std::string _recurse_row_field_label(const std::string& name);
std::string _row_type_to_quelm(const std::vector<RowField>& fields);
// (inner Quelm text, has_while).
std::pair<std::string, bool>
_build_inner_quelm(const std::string& raw_query, const std::vector<RowField>& seed_fields,
                   const std::string& binding_sql,
                   const std::optional<std::vector<RowField>>& step_fields = std::nullopt,
                   const std::optional<std::string>& step_binding_sql = std::nullopt,
                   const std::optional<std::string>& while_text = std::nullopt);
std::string _strip_query_sql_wrapper(const std::string& query_sql);
std::string _dummy_value_sql(const datamodel::TypePtr& field_type);
std::string _struct_pack_dummy(const std::vector<RowField>& fields);
std::string _null_cast(const datamodel::TypePtr& field_type);
std::string _struct_pack_sql_for_prev(const std::vector<RowField>& seed_fields);
// The body with its WHILE condition (the last occurrence of the text) and the keyword before it
// cut off; the whole body when the text is none or absent.
std::string _body_without_while(const std::string& raw_query,
                                const std::optional<std::string>& while_text);

// --- Body SQL rewriting (traversal form)
// ----------------------------------------------------------

using RecurseUserField = std::pair<std::string, std::string>; // (lower, upper)
std::vector<std::string> _select_lists(const std::string& body_sql);
std::vector<std::string> _split_select_columns(const std::string& raw);
std::optional<std::string> _find_column_expr(const std::vector<std::string>& col_parts,
                                             const std::string& alias_upper);
std::string _rewrite_prev_to_r(const std::string& expr);
std::string _rewrite_step_to_sf(const std::string& expr);
std::string _rewrite_body_expr_for_recursive_member(
    const std::string& expr, const std::vector<std::pair<std::string, std::string>>& alias_to_expr);
std::vector<std::string>
_extract_user_select_from_body_sql(const std::string& body_sql,
                                   const std::vector<RecurseUserField>& user_fields);
std::optional<std::string>
_extract_while_condition_for_traversal(const std::string& body_sql,
                                       const std::vector<std::string>& user_select_parts);

// --- Step fields (traversal form) ---------------------------------------------------------------

std::vector<RowField> _build_traversal_step_fields(const FeatureName& feature_name,
                                                   LocalFeatures& local_features,
                                                   const std::vector<std::string>& step_ref_names);
std::optional<FeatureName> _resolve_step_feature_name(const std::string& name,
                                                      LocalFeatures& local_features);
datamodel::TypePtr _resolve_step_field_type(const FeatureName& feat_name,
                                            LocalFeatures& local_features);
bool _is_data_type(const datamodel::TypePtr& t);
std::vector<FeatureName> _collect_step_grain_features(const FeatureName& feature_name,
                                                      LocalFeatures& local_features);

} // namespace tarnvale::translator
