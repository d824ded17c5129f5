// The whole-query syntax-tree builder: the query plan of one compilation turned into one SQL
// syntax tree, the road of the syntax-tree emitter.
//
// Design
//
// The road mirrors the template road stage for stage, so that both emitters give the same CTEs
// under the same names and the same rows:
//
// - `create_query` makes its checks, the layering, the plan and the stage parameters as it does
//   for templates, then calls `create_query_sqlglot` (installed into its seams when this module
//   is linked in). Every plan stage, in layer order, gets its stage parameters with one more
//   entry, "sqlg_plan": the `SqlgQueryPlan` of the compilation, which carries the lowering
//   context (`SqlgContext`), the dialect, the fetch's `CteLayout` and the CTE prefix.
// - A stage's branch builds the select of each of its CTEs as a tree: its expressions through
//   `expr_to_sqlglot` at the stage's layer, the CTEs it reads as tables named by the layout's
//   placeholder tokens (`SqlgQueryPlan::table`). It registers each CTE with the layout under the
//   stage's token, kind and feature, exactly as the template builder does, so the layout names
//   them (step_<feature>, aggregate_<feature>_2, ...) and orders them. The registered body is the
//   tree's text in the dialect (what explanations and nested text consumers read); the tree
//   itself travels with the node (`CTENode::sql_tree`).
// - AGGREGATE, UNNEST, ARRAY_MERGE_JOIN (both forms) and EXTEND (ROW and ARRAY(ROW) bases, with
//   and without aggregation, and the ON form) keep their stage builders, which check
//   and prepare as on the template road and then, seeing "sqlg_plan", call the `emit_*_sqlglot`
//   function here; the other basic stages (SOURCE, KEYS_AND_INPUTS, STANDARD, GENERIC, the
//   array-of-rows STANDARD_ARRAY and SOURCE_ARRAY of option "transform_a", and the final
//   projection) have their branches here. A stage kind without a branch fails with
//   ApplicationException "SQLG-STAGE-KIND-NOT-BUILT" naming the kind, before anything of it is
//   registered.
// - The final projection is the template road's final stage: the selected features aliased by
//   their names, from the last layer's CTE, with WHERE, ORDER BY and LIMIT / OFFSET (LIMIT and
//   OFFSET dropped under "transform_u"); under "transform_a" the array of rows filtered by HAVING,
//   sorted by comparators, sliced to the LIMIT and mapped to the selected features.
// - The compilation that created the layout (the root of a fetch) registers its final projection
//   too and assembles the tree from the layout: every CTE in the layout's dependency order, the
//   ones of nested compilations of the same fetch included, under one WITH (WITH RECURSIVE when
//   any CTE is recursive), then the final projection. A CTE registered as text only (by a
//   template builder of a nested compilation) is read back with the SQL library. A nested
//   compilation registers its stage CTEs in the shared layout and returns a tree of its own CTEs
//   and its projection, which runs on its own unless it reads a CTE of the enclosing compilation
//   (the source of an array-of-rows compilation).
// - Token resolution (`resolve_cte_tokens`) renames table references on the tree: one walk, one
//   hash lookup per table, linear in the size of the tree.
//
// Everything runs on the compilation's thread and keeps no state between calls; the trees
// registered in the layout belong to the fetch that owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "components/translator/cte_layout.h"
#include "components/translator/query.h"
#include "components/translator/query_sql/sqlg_stages.h"
#include "components/translator/sqlg/expr.h"
#include "shared/request_context.h"
#include "sqltree/node.h"
#include "sqltree/optimizer.h"
#include "value/value.h"

namespace tarnvale::translator::sqlg {

// The value under "sqlg_plan" in the stage parameters of a syntax-tree compilation.
class SqlgQueryPlan final : public value::Object {
public:
  SqlgQueryPlan(SqlgContextPtr ctx, std::string dialect, CteLayoutPtr layout,
                std::string cte_prefix, std::string query_path, std::int64_t last_layer,
                bool is_root);

  const SqlgContextPtr& ctx() const { return ctx_; }
  const std::string& dialect() const { return dialect_; }
  LanguageEnum language() const { return ctx_->base_language; }
  const CteLayoutPtr& layout() const { return layout_; }
  const std::string& cte_prefix() const { return cte_prefix_; }
  const std::string& query_path() const { return query_path_; }
  std::int64_t last_layer() const { return last_layer_; }
  bool is_root() const { return is_root_; }

  // The layout's token of a CTE of this compilation.
  std::string placeholder(std::int64_t layer,
                          const std::optional<std::string>& sub_name = std::nullopt) const;
  // A table reference to that CTE (resolved to its name when the query is assembled).
  sqltree::NodePtr table(std::int64_t layer,
                         const std::optional<std::string>& sub_name = std::nullopt,
                         std::string_view alias = "") const;
  // [the previous layer's token] when layer > 0.
  std::vector<std::string> previous(std::int64_t layer) const;

  // Registers one CTE of a stage: the layout names it, the tree goes with the node. Returns the
  // tree's text in the dialect (tokens unresolved).
  std::string add_cte(const std::string& placeholder, const sqltree::NodePtr& query,
                      std::vector<std::string> depends_on, CteTypeEnum cte_type,
                      const std::optional<std::string>& feature_name, bool is_recursive = false);
  // The names this compilation registered, in order.
  const std::vector<std::string>& registered() const { return registered_; }

  std::string type_name() const override { return "SqlgQueryPlan"; }
  std::string repr() const override;

private:
  SqlgContextPtr ctx_;
  std::string dialect_;
  CteLayoutPtr layout_;
  std::string cte_prefix_, query_path_;
  std::int64_t last_layer_ = 0;
  bool is_root_ = true;
  std::vector<std::string> registered_;
};
using SqlgQueryPlanPtr = std::shared_ptr<SqlgQueryPlan>;

// The plan a stage's parameters carry; ApplicationException "SQLG-PLAN-MISSING" when they hold
// none (the stage was not handed over by `create_query_sqlglot`).
SqlgQueryPlanPtr sqlg_plan_of(const value::Value& jinja_params);

// The tree of the whole query (a `SqlglotNodeObject` value).
value::Value create_query_sqlglot(const SqlglotQueryArgs& args);

// The carried columns the root compilation of a fetch writes as stand-in stars
// (sqltree::CarriedStandIns): a fetch that collapses carried columns into their source's star
// after the compilation, and so resolves every stand-in there, sets one for the compilation it
// runs. The first root compilation that reads it claims it, and the compilations it encloses see
// none. A STANDARD stage whose carried columns are the last of its projections then writes them
// as one stand-in, which saves building and walking a column per carried feature and layer
// (n²/2 for a chain of n features all selected). Its names are the stage's own list, not copied.
class CarriedStandInTable {
public:
  // True the first time only.
  bool claim() { return !std::exchange(claimed_, true); }
  // A new marker standing for the stage's carried features (its report list). `earlier_only`:
  // every one of them is computed in an earlier layer than the stage's.
  std::string add(const QueryPlanStagePtr& stage, bool earlier_only);
  const sqltree::CarriedStandIns& markers() const { return markers_; }
  // A stage of the layer after the last stage added, both carrying only features of earlier
  // layers, carries what the last one carried and computed, less what no later layer needs:
  // its list has the last one's as base (sqltree::CarriedStandInBases).
  const sqltree::CarriedStandInBases& bases() const { return bases_; }

private:
  bool claimed_ = false;
  std::vector<QueryPlanStagePtr> stages_;
  sqltree::CarriedStandIns markers_;
  sqltree::CarriedStandInBases bases_;
  bool last_earlier_only_ = false;
};
extern const shared::ContextVar<std::shared_ptr<CarriedStandInTable>> cv_carried_stand_ins;

// The stage branches the stage builders call (see sqlg_stages.h); each registers its CTEs in the
// plan's layout and returns the text of the stage's main CTE.
std::string emit_aggregate_sqlglot(const AggregateSqlgArgs& args);
std::string emit_unnest_sqlglot(const UnnestSqlgArgs& args);
std::string emit_array_merge_join_sqlglot(const ArrayMergeSqlgArgs& args);
std::string emit_array_merge_on_sqlglot(const ArrayMergeSqlgArgs& args);
std::string emit_extend_row_without_aggregation_sqlglot(const ExtendSqlgArgs& args);
std::string emit_recurse_sqlglot(const RecurseSqlgArgs& args);
std::string emit_extend_array_of_rows_without_aggregation_sqlglot(const ExtendSqlgArgs& args);
std::string emit_extend_row_with_aggregation_sqlglot(const ExtendSqlgArgs& args);
std::string emit_extend_array_of_rows_with_aggregation_sqlglot(const ExtendSqlgArgs& args);
// RELATED: the inner query's tree as the sub CTE, the main body the stage writes read as a tree.
std::string emit_related_lookup_sqlglot(const RelatedSqlgArgs& args);
std::string emit_related_aggregation_sqlglot(const RelatedSqlgArgs& args);
std::string emit_related_on_aggregation_sqlglot(const RelatedSqlgArgs& args);
std::string emit_extend_on_row_sqlglot(const ExtendOnSqlgArgs& args);
std::string emit_extend_on_array_of_rows_sqlglot(const ExtendOnSqlgArgs& args);

// Table references whose (unqualified) name is a key of `names` renamed to its value, in place;
// returns the tree. One walk of the tree.
sqltree::NodePtr resolve_cte_tokens(const sqltree::NodePtr& tree,
                                    const std::unordered_map<std::string, std::string>& names);

// The layout's placeholder map as a lookup table.
std::unordered_map<std::string, std::string> placeholder_names(const CteLayout& layout);

// One query from a layout: its non-final CTEs in dependency order under one WITH, then the body
// of its first final node (or SELECT * from the last CTE). Text-only nodes are parsed in the
// dialect. ApplicationException "SQLG-LAYOUT-EMPTY" for a layout without nodes.
sqltree::NodePtr assemble_layout_tree(const CteLayout& layout, std::string_view dialect);

// Installs the road and the stage branches into the query assembly and the stage builders (done
// when the module is linked in).
void install_sqlg_create();

} // namespace tarnvale::translator::sqlg
