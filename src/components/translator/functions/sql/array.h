// The array definitions of the catalogue: set operations, reversing, sorting, removing,
// de-duplicating, counting, joining and searching; element access, slicing, unwrapping, lookup,
// concatenation, zipping, repetition and sequences. Their syntax-tree builders live in
// array_sqlg, except the few that only this module uses.
// The module also holds the array statistics, vectors, boolean quantifiers, enumeration,
// rotation, flattening and combinatorics.
#pragma once

#include <string>
#include <vector>

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"
#include "datamodel/functions/metadata.h"

namespace tarnvale::translator::functions::sql {

namespace array {

inline constexpr const char* _ARRAY_SEE_ALSO =
    "[Array functions](/docs/quelm/syntax_reference/all_functions/array)";
inline constexpr const char* _ARRAY_OF_ROWS_SEE_ALSO =
    "[Array-of-rows functions](/docs/quelm/syntax_reference/all_functions/array_of_rows)";

// The two fixed Trino trees of SEQUENCE, with the placeholders :start, :stop, :step (and :n in
// the chunked form), parsed once per process. A text the SQL library cannot read is its parse
// error, raised by the first caller (the registration of SEQUENCE).
const sqltree::NodePtr& _SQLG_TRINO_CHAINED_INTERVAL_SEQUENCE();
const sqltree::NodePtr& _SQLG_TRINO_CHUNKED_INT_SEQUENCE();

// --- Shared pieces of the definitions -------------------------------------------------------

using Signatures = std::vector<std::pair<datamodel::FunctionSignature, value::Value>>;
// One key per member T of the subset, from `key(T)`, each with an empty map.
Signatures
signatures_over(std::string_view subset,
                const std::function<datamodel::FunctionSignature(shared::DataTypeEnum)>& key);
// description, display order, one signature, notes and see-also (the array link first).
datamodel::FunctionDocPtr array_doc(std::optional<std::string> description,
                                    std::optional<std::int64_t> display_order,
                                    std::vector<datamodel::DocParam> params,
                                    datamodel::DocReturn returns, std::string notes,
                                    bool array_of_rows_link = false);
std::vector<shared::EvalStrategyEnum> dynamic_full(std::size_t positions);

// --- In-module builders ------------------------------------------------------------------------

sqlg::SqlglotNode _sqlg_array_join(const sqlg::SqlgBuild& b);
// ZIP on DuckDB and Trino: a series over the longest argument mapped to positional rows, cast to
// the feature's row type; on DataFusion the serving runtime's zip_merge of array_to_structs.
// UserException "ZIP-FN-NO-ARRAYS" when no argument contributes; "ZIP-FN-NOT-SUPPORTED-DIALECT"
// elsewhere.
sqlg::SqlglotNode _sqlg_zip_fn(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_sequence(const sqlg::SqlgBuild& b);
// The stop of a sequence past its 10001 elements names the feature `b` defines.
sqlg::SqlglotNode _sqlg_trino_chained_interval_sequence(const sqlg::SqlgBuild& b,
                                                        const sqlg::SqlglotNode& start,
                                                        const sqlg::SqlglotNode& stop,
                                                        const sqlg::SqlglotNode& step);
sqlg::SqlglotNode _sqlg_trino_chunked_int_sequence(const sqlg::SqlglotNode& start,
                                                   const sqlg::SqlglotNode& stop,
                                                   const sqlg::SqlglotNode& step);

// --- Definition factories, in registration order ---------------------------------------------

datamodel::FunctionConfig array_intersect_function();
datamodel::FunctionConfig array_union_function();
datamodel::FunctionConfig array_except_function();
datamodel::FunctionConfig array_reverse_function();
datamodel::FunctionConfig array_sort_function();
datamodel::FunctionConfig array_remove_function();
datamodel::FunctionConfig array_distinct_function();
datamodel::FunctionConfig slice_function();
datamodel::FunctionConfig slice_end_function();
datamodel::FunctionConfig cardinality_function();
datamodel::FunctionConfig array_join_function();
datamodel::FunctionConfig array_position_function();
datamodel::FunctionConfig contains_function();
datamodel::FunctionConfig contains_sequence_function();
datamodel::FunctionConfig arrays_overlap_function();
datamodel::FunctionConfig element_at_pos_function();
datamodel::FunctionConfig elements_at_pos_function();
datamodel::FunctionConfig one_function();
datamodel::FunctionConfig col_function();
datamodel::FunctionConfig array_lookup_function();
datamodel::OperatorConfig array_concat_operator();
datamodel::FunctionConfig array_concat_function();
datamodel::OperatorConfig zip_operator();
datamodel::FunctionConfig zip_function();
datamodel::FunctionConfig repeat_function();
datamodel::FunctionConfig sequence_function();
datamodel::FunctionConfig euclidean_distance_function();
datamodel::FunctionConfig dot_product_function();
datamodel::FunctionConfig cosine_similarity_function();
datamodel::FunctionConfig normalize_function();
datamodel::FunctionConfig array_max_function();
datamodel::FunctionConfig array_min_function();
datamodel::FunctionConfig array_sum_function();
datamodel::FunctionConfig array_avg_function();
datamodel::FunctionConfig array_product_function();
datamodel::FunctionConfig array_median_function();
datamodel::FunctionConfig array_stddev_pop_function();
datamodel::FunctionConfig array_stddev_samp_function();
datamodel::FunctionConfig array_var_pop_function();
datamodel::FunctionConfig array_var_samp_function();
datamodel::OperatorConfig all_operator();
datamodel::FunctionConfig all_function();
datamodel::OperatorConfig any_operator();
datamodel::FunctionConfig any_function();
datamodel::OperatorConfig none_operator();
datamodel::FunctionConfig none_function();
datamodel::FunctionConfig array_not_function();
datamodel::FunctionConfig array_histogram_function();
datamodel::FunctionConfig array_enumerate_function();
datamodel::FunctionConfig array_enumerate_flatten_function();
datamodel::FunctionConfig array_rotate_function();
datamodel::FunctionConfig flatten_function();
datamodel::FunctionConfig combinations_function();
datamodel::FunctionConfig permutations_function();
datamodel::FunctionConfig ngrams_function();

} // namespace array

// The module's registration table, in source order.
const functions::CatalogueModule& array_module();

} // namespace tarnvale::translator::functions::sql
