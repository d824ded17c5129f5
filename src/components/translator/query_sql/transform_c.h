// TRANSFORM_C, the correlated form of TRANSFORM, and the output type of TRANSFORM_A.
//
// A TRANSFORM_C feature's inner query is compiled by its own nested request (option
// "transform_c") over a WITH clause that declares the fields of the array's rows as inputs bound
// by one BIND_SQL to the unnested outer array column; the query builder of that request hands its
// SQL to the TRANSFORM_C wrapper, which packs the inner rows into one array in one column. The
// catalogue function's template embeds the recorded SQL as a correlated subquery. The nested
// request run for the output type is also the compilation of the feature's SQL.
#pragma once

#include <optional>
#include <string>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/types/Type.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::translator {

// The inner Quelm text: the input declarations and their binding, then the raw query.
std::string
compute_transform_c_quelm_mapping_part_in_with(const std::string& feature_name,
                                               shared::LanguageEnum language,
                                               datamodel::LocalFeatures& local_features);
datamodel::TypePtr query_transform_c_return_output_type(const std::string& feature_name,
                                                        datamodel::LocalFeatures& local_features);

// The packing SQL: one column, named by `final_feature_name`, holding the rows of
// `transformation_ph` as one array.
std::string _transform_c_packing_body(const value::Value& jinja_params,
                                      const std::optional<std::string>& final_feature_name,
                                      const std::string& transformation_ph);
// The compilation's SQL for the "transform_c" option.
std::string query_final_wrapper_transform_c(const value::Value& jinja_params,
                                            const std::optional<std::string>& final_query,
                                            const std::optional<std::string>& reference,
                                            bool debug_mode = false);

// TRANSFORM_A: the array form has no inner text; its output type is refused with
// UserException "TRANSFORM-NOT-IMPLEMENTED".
datamodel::TypePtr query_transform_a_return_output_type(const std::string& feature_name,
                                                        datamodel::LocalFeatures& local_features);

// Installs the wrapper into the query builder and the two output types into type inference.
void install_transform_c_stage();

} // namespace tarnvale::translator
