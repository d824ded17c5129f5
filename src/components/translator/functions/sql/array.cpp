#include "components/translator/functions/sql/array.h"

#include "shared/enums.h"

namespace tarnvale::translator::functions::sql {

namespace array {

namespace dm = tarnvale::datamodel;

Signatures signatures_over(std::string_view subset,
                           const std::function<dm::FunctionSignature(shared::DataTypeEnum)>& key) {
  Signatures out;
  for (shared::DataTypeEnum t : shared::subset(subset))
    out.emplace_back(key(t), value::Value::dict());
  return out;
}

dm::FunctionDocPtr array_doc(std::optional<std::string> description,
                             std::optional<std::int64_t> display_order,
                             std::vector<dm::DocParam> params, dm::DocReturn returns,
                             std::string notes, bool array_of_rows_link) {
  std::vector<std::string> see_also = {_ARRAY_SEE_ALSO};
  if (array_of_rows_link)
    see_also.emplace_back(_ARRAY_OF_ROWS_SEE_ALSO);
  return dm::FunctionDoc::create({
      .description = std::move(description),
      .display_order = display_order,
      .signatures = {dm::DocSignature{.parameters = std::move(params),
                                      .return_type = std::move(returns)}},
      .notes = std::move(notes),
      .see_also = std::move(see_also),
  });
}

std::vector<shared::EvalStrategyEnum> dynamic_full(std::size_t positions) {
  return std::vector<shared::EvalStrategyEnum>(positions, shared::EvalStrategyEnum::DYNAMIC_FULL);
}

} // namespace array

const functions::CatalogueModule& array_module() {
  using namespace array;
  using functions::function_entry;
  using functions::operator_entry;
  static constexpr functions::CatalogueEntry entries[] = {
      function_entry("ARRAY_INTERSECT", array_intersect_function, "array_intersect_function"),
      function_entry("ARRAY_UNION", array_union_function, "array_union_function"),
      function_entry("ARRAY_EXCEPT", array_except_function, "array_except_function"),
      function_entry("ARRAY_REVERSE", array_reverse_function, "array_reverse_function"),
      function_entry("ARRAY_SORT", array_sort_function, "array_sort_function"),
      function_entry("ARRAY_REMOVE", array_remove_function, "array_remove_function"),
      function_entry("ARRAY_DISTINCT", array_distinct_function, "array_distinct_function"),
      function_entry("SLICE", slice_function, "slice_function"),
      function_entry("SLICE_END", slice_end_function, "slice_end_function"),
      function_entry("ARRAY_COUNT", cardinality_function, "cardinality_function"),
      function_entry("ARRAY_JOIN", array_join_function, "array_join_function"),
      function_entry("ARRAY_POSITION", array_position_function, "array_position_function"),
      function_entry("CONTAINS", contains_function, "contains_function"),
      function_entry("CONTAINS_SEQUENCE", contains_sequence_function, "contains_sequence_function"),
      function_entry("ARRAYS_OVERLAP", arrays_overlap_function, "arrays_overlap_function"),
      function_entry("ELEMENT_AT_POS", element_at_pos_function, "element_at_pos_function"),
      function_entry("ELEMENTS_AT_POS", elements_at_pos_function, "elements_at_pos_function"),
      function_entry("UNWRAP_ONE", one_function, "one_function"),
      function_entry("UNWRAP", col_function, "col_function"),
      function_entry("ARRAY_LOOKUP", array_lookup_function, "array_lookup_function"),
      operator_entry("ARRAY_CONCAT_OP", array_concat_operator, "array_concat_operator"),
      function_entry("ARRAY_CONCAT_FN", array_concat_function, "array_concat_function"),
      operator_entry("ZIP_OP", zip_operator, "zip_operator"),
      function_entry("ZIP_FN", zip_function, "zip_function"),
      function_entry("REPEAT", repeat_function, "repeat_function"),
      function_entry("SEQUENCE", sequence_function, "sequence_function"),
      function_entry("EUCLIDEAN_DISTANCE", euclidean_distance_function,
                     "euclidean_distance_function"),
      function_entry("DOT_PRODUCT", dot_product_function, "dot_product_function"),
      function_entry("COSINE_SIMILARITY", cosine_similarity_function, "cosine_similarity_function"),
      function_entry("NORMALIZE", normalize_function, "normalize_function"),
      function_entry("ARRAY_MAX", array_max_function, "array_max_function"),
      function_entry("ARRAY_MIN", array_min_function, "array_min_function"),
      function_entry("ARRAY_SUM", array_sum_function, "array_sum_function"),
      function_entry("ARRAY_AVG", array_avg_function, "array_avg_function"),
      function_entry("ARRAY_ENUMERATE", array_enumerate_function, "array_enumerate_function"),
      function_entry("ARRAY_ENUMERATE_FLATTEN", array_enumerate_flatten_function,
                     "array_enumerate_flatten_function"),
      function_entry("ARRAY_ROTATE", array_rotate_function, "array_rotate_function"),
      function_entry("ARRAY_PRODUCT", array_product_function, "array_product_function"),
      function_entry("ARRAY_MEDIAN", array_median_function, "array_median_function"),
      function_entry("ARRAY_STDDEV_POP", array_stddev_pop_function, "array_stddev_pop_function"),
      function_entry("ARRAY_STDDEV_SAMP", array_stddev_samp_function, "array_stddev_samp_function"),
      function_entry("ARRAY_VAR_POP", array_var_pop_function, "array_var_pop_function"),
      function_entry("ARRAY_VAR_SAMP", array_var_samp_function, "array_var_samp_function"),
      function_entry("ARRAY_HISTOGRAM", array_histogram_function, "array_histogram_function"),
      operator_entry("ALL_OP", all_operator, "all_operator"),
      function_entry("ALL_FN", all_function, "all_function"),
      operator_entry("ANY_OP", any_operator, "any_operator"),
      function_entry("ANY_FN", any_function, "any_function"),
      operator_entry("NONE_OP", none_operator, "none_operator"),
      function_entry("NONE_FN", none_function, "none_function"),
      function_entry("ARRAY_NOT", array_not_function, "array_not_function"),
      function_entry("FLATTEN", flatten_function, "flatten_function"),
      function_entry("COMBINATIONS", combinations_function, "combinations_function"),
      function_entry("PERMUTATIONS", permutations_function, "permutations_function"),
      function_entry("NGRAMS", ngrams_function, "ngrams_function"),
  };
  static constexpr functions::CatalogueModule module{"components.translator.functions.sql.array",
                                                     entries};
  return module;
}

} // namespace tarnvale::translator::functions::sql
