// The window functions of the catalogue: every window function as an operator form ("SUM() OVER
// ...", documentation and examples) and a function record ("WF_SUM": templates, syntax-tree
// builder, parameters).
//
// Every window call carries the same 14 parameters (the arguments, DISTINCT, the FILTER or WITHIN
// predicate, PARTITION BY, ORDER BY, the frame and the NULLS handling). Both emitters build the
// same parts from them: the function call, its predicate, its OVER clause and, on DuckDB and
// DataFusion, a cast to the feature's type. They differ only where a dialect needs a workaround:
// a FILTER folded into the arguments as IF(condition, value, NULL), the regression functions
// expanded into other window aggregates, a correlation guarded by a row count.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/functions/function.h"
#include "datamodel/functions/metadata.h"
#include "shared/enums.h"
#include "sqltree/kinds.h"

namespace tarnvale::translator::functions::sql {

namespace window {

using sqlg::SqlgBuild;
using sqlg::SqlglotNode;

// --- Module constants -------------------------------------------------------------------------

extern const std::string _WINDOW_OVER_SEE_ALSO;
extern const std::string _WF_AGGREGATE_PREDICATE_SUFFIX;
extern const std::string _WF_WITHIN_SUFFIX;
extern const std::string _FILTER_SQL;

// NTILE of fewer than one bucket, which no engine takes.
inline constexpr std::string_view kNtileBucketsCode = "NTILE-BUCKETS-NOT-POSITIVE";
inline constexpr std::string_view kNtileBucketsMessage =
    "NTILE() takes a number of buckets of at least 1";
// DuckDB and Trino stop a query at a number of buckets below 1 read from a column in their own
// words: the count is checked in each row there, with the code and the feature's place.
// A literal, as every constant here: a text built at start-up could be read by another file's
// constants before it is built.
inline constexpr std::string_view kNtileBucketsStopMessage =
    "NTILE-BUCKETS-NOT-POSITIVE: the number of buckets of NTILE is below 1 in a row";
static_assert(kNtileBucketsStopMessage.starts_with(kNtileBucketsCode));
// A frame offset is a number of rows or a distance that must be known: NULL written as one is
// refused, and on DuckDB, which would read a NULL of a column as 0, such a row stops the query.
inline constexpr std::string_view kFrameOffsetNullCode = "WINDOW-FRAME-OFFSET-NULL";
inline constexpr std::string_view kFrameOffsetNullMessage =
    "A window frame offset must not be NULL";
inline constexpr std::string_view kFrameOffsetNullRowMessage =
    "WINDOW-FRAME-OFFSET-NULL: a window frame offset is NULL in a row";
// Nor is a frame offset below zero: DuckDB reads a negative number of rows as an empty frame.
// Written as a number it is refused; on DuckDB a number of a row below zero stops the query.
inline constexpr std::string_view kFrameOffsetNegativeCode = "WINDOW-FRAME-OFFSET-NEGATIVE";
inline constexpr std::string_view kFrameOffsetNegativeMessage =
    "A window frame offset must not be negative";
inline constexpr std::string_view kFrameOffsetNegativeRowMessage =
    "WINDOW-FRAME-OFFSET-NEGATIVE: a window frame offset is negative in a row";
// DuckDB's offset of a row that is a number, written twice (_TV_P1, read from its column: the
// window functions declare it): a negative one or NULL stops the query with the offset's code
// (_TV_STOP_NEGATIVE, _TV_STOP_NULL: the stop texts, which name the feature).
extern const std::string kDuckDbCheckedFrameOffset;
// NTH_VALUE of a row below the first, which DuckDB answers with NULL in every row: written so it
// is refused when the request compiles; on DuckDB a row read from a column stops the query there
// (_TV_P1 read once, _TV_STOP the stop text, which names the feature). A NULL row stays NULL.
inline constexpr std::string_view kNthValueRowStopMessage =
    "NTH-VALUE-ROW-NOT-POSITIVE: the row of NTH_VALUE is below 1 in a row";
// NTILE's number of buckets read from a column is checked with the same form.
extern const std::string kDuckDbCheckedNthValueRow;
// The same check of a count read from a column on Trino, which would stop in its own words: a
// plain IF that writes the count twice (read from its column: NTILE and NTH_VALUE declare it); on
// the serving runtime the count is checked against these bounds.
extern const std::string kTrinoCheckedCount;
extern const std::string kCountBounds;
// The stop of a BigQuery query at a NULL value of a row that a FILTER keeps for ARRAY_AGG.
inline constexpr std::string_view kArrayAggKeptNullMessage =
    "ARRAY_AGG with FILTER: a row the condition keeps has a NULL value, and an array cannot hold "
    "a NULL element";
extern const std::string _DISTINCT_KW;
extern const std::string _NULLS_HANDLING_SNIPPET;
extern const std::string _WF_COUNT_ARG;
extern const std::string _CAST_AS_GT_IDENTIFIER;
extern const std::string _DUCK_ONLY_WINDOW_NOTES;

// The 31 window functions that are aggregates (they take FILTER besides WITHIN).
const std::set<std::string, std::less<>>& _WINDOW_AGGREGATE_FUNCTIONS();
// Base name -> node kind of the ranking functions without arguments, in their fixed order.
const std::vector<std::pair<std::string_view, sqltree::Kind>>& _WINDOW_PURE_NULLARY();
// The regression functions, and the two-argument statistics that are no regression.
const std::vector<std::string_view>& _WINDOW_REGR();
const std::vector<std::string_view>& _WINDOW_TWO_ARG();

// --- Call parameters --------------------------------------------------------------------------

// The 14 parameter names, the same for every function.
std::vector<std::string> generate_positions(std::string_view function);
// Their evaluation strategies, position by position; a new list at each call.
std::vector<shared::EvalStrategyEnum> generate_eval_strategy();

// --- Documentation ----------------------------------------------------------------------------

// The name as the SQL writes it: "DENSE_RANK" for WF_RANK_DENSE, else the name without "WF_".
std::string window_keyword(std::string_view function);
// Whether BigQuery takes no frame on the function of this keyword (RANK, NTILE, LAG, ...), which
// DuckDB computes over the whole partition whatever frame the request writes.
bool _window_frameless_on_bigquery(std::string_view keyword);
// "SUM() OVER ...".
std::string get_window_display_name(std::string_view function);
// The operator documentation, the OVER clause link first among its see-also entries.
datamodel::OperatorDocPtr _window_operator_doc_base(datamodel::OperatorDocArgs args);
std::string _window_operator_text_shape(std::string_view function);
// The one-line syntax summary ("SUM(expr) [FILTER ... | WITHIN ...] OVER (...)").
std::string generate_window_operator_text_diagram(std::string_view function);
std::string generate_window_function_railroad(std::string_view function_name);

// --- Templates --------------------------------------------------------------------------------

// IF(condition, inner, NULL) under a FILTER predicate, else inner.
std::string _datafusion_filtered_inner(std::string_view inner);
// CASE WHEN condition THEN inner END under a WITHIN predicate, else inner.
std::string _within_case_wrapper(std::string_view inner);
// CAST(inner AS <the feature's type>).
std::string _duckdb_cast_wrapper(std::string_view inner);
// The template of one function for one language (DATAFUSION folds FILTER into the arguments).
std::string generate_window_function_template(std::string_view function,
                                              shared::LanguageEnum language);
// TRINO, DUCKDB (cast), BIGQUERY, DATAFUSION, in this order.
std::vector<datamodel::FunctionTemplate>
generate_window_function_templates(std::string_view function);
// DUCKDB alone.
std::vector<datamodel::FunctionTemplate>
generate_window_function_templates_duck_only(std::string_view function);
// The BigQuery template of a regression function, expanded into other window aggregates.
// ApplicationException "WINDOW-REGRESSION-FUNCTION-UNKNOWN" for any other name.
std::string generate_regr_window_templates_bigquery(std::string_view function);

// --- Syntax-tree lowering ---------------------------------------------------------------------

// The predicate of a call: both empty, or the condition (not lowered) and its upper-case kind
// ("FILTER" when none was written).
struct WindowPredicate {
  datamodel::ExprPtr where;
  std::optional<std::string> kind;
};
WindowPredicate _window_predicate(const SqlgBuild& b);
// A frame bound: the node and its side ("PRECEDING", "FOLLOWING"; none for the current row).
// `expr_name` names the offset's parameter, where a refusal of the offset stands.
std::pair<SqlglotNode, std::optional<std::string>>
_window_frame_bound(const SqlgBuild& b, const datamodel::ExprPtr& keyword_param,
                    const datamodel::ExprPtr& expr_param, std::string_view expr_name);
// The frame of the call, or null when none was written.
SqlglotNode _window_frame_spec(const SqlgBuild& b);
// `call` OVER (the call's partitions, ordering and frame); a WITHIN condition partitions first.
SqlglotNode _window_over(const SqlgBuild& b, const SqlglotNode& call,
                         const datamodel::ExprPtr& within_where);
// CASE WHEN condition THEN node END under a WITHIN predicate, else node itself.
SqlglotNode _window_within_wrap(const SqlgBuild& b, const SqlglotNode& node,
                                const datamodel::ExprPtr& where,
                                const std::optional<std::string>& predicate_kind);
// The function call inside OVER, the FILTER folded into its values when `emulate_filter`.
SqlglotNode _window_inner_call(const SqlgBuild& b, std::string_view base_function,
                               const std::vector<datamodel::ExprPtr>& exprs,
                               const datamodel::ExprPtr& where,
                               const std::optional<std::string>& predicate_kind,
                               bool emulate_filter, shared::LanguageEnum base_language);
// REGR_SLOPE, REGR_INTERCEPT and REGR_R2 computed from other window aggregates.
SqlglotNode _window_regr_expanded(const SqlgBuild& b, std::string_view base_function,
                                  const datamodel::ExprPtr& where = nullptr,
                                  const std::optional<std::string>& predicate_kind = std::nullopt,
                                  bool emulate_filter = false);
// The builder of one window function. UserException "WINDOW-NOT-SUPPORTED-DIALECT" (a DuckDB-only
// function on a language but DuckDB and Trino) and "WINDOW-MAX-MIN-BY-NOT-SUPPORTED-DIALECT"
// (MAX_BY, MIN_BY on DataFusion).
sqlg::SqlgBuilderFn _make_window_sqlglot_builder(std::string_view function, bool duck_only = false);

} // namespace window

// The module's registration table, in source order.
const functions::CatalogueModule& window_module();

} // namespace tarnvale::translator::functions::sql
