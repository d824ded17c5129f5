// The debug records that the EXTEND and RELATED pipelines both write into the request's output
// data: references to features with their display labels, a catalogue, a summary of query
// attributes, the input and output rows of a nested fetch, the key lists of an inner scope, the
// text of a user feature's definition, and the call and result records of a nested fetch.
//
// Records are JSON-like values (dicts with text keys in a fixed order, lists, texts, integers,
// booleans, none) and are never truncated. Labels are the display labels of
// `readable_feature_names`, each name labelled on its own. An optional entry is left out rather
// than set to none, except where a record's form names none. Values of the wrong kind end a call
// with value::TypeError; errors of the data model and of the labels pass through; only
// `format_user_feature_expression` never fails (it gives none).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::translator {

// {"display": label[, "internal": name when it differs]}
value::Value feature_ref(const std::string& name, datamodel::LocalFeatures& label_local_features);
value::Value feature_refs(const std::vector<std::string>& names,
                          datamodel::LocalFeatures& label_local_features);
// The formatter's text of the feature's definition (top level, identifiers in lower case, 80
// columns) followed by " AS " and the name; none on any failure, an unknown feature included.
std::optional<std::string> format_user_feature_expression(const std::string& feature_name,
                                                          datamodel::LocalFeatures& local_features);
// {"inner_feature_count", "inner_feature_keys" (sorted), "inner_unnamed_keys" (sorted names
// starting with "UNNAMED_"), ["dependency_slice_keys"], ["overwrite_keys"]}, the two optional
// lists present when given (also empty), in their given order.
value::Value inner_scope_feature_lists(
    datamodel::LocalFeatures& inner_local_features,
    const std::optional<std::vector<std::string>>& dependency_slice_keys = std::nullopt,
    const std::optional<std::vector<std::string>>& overwrite_keys = std::nullopt);
// One {"display", "function", "params", "feature_type"[, "internal"]} per feature of the readable
// form, names in plain text order.
value::Value local_features_catalog(datamodel::LocalFeatures& local_features);
// {"select": refs, ["select_hidden": refs], then each clause that is not empty in its readable
// form: "where", "group_by", "having", "order_by", "order_by_asc_desc", "order_by_nulls",
// "limit", "offset"}.
value::Value serialize_query_attributes(const datamodel::QueryAttributes& query_attributes,
                                        datamodel::LocalFeatures& label_local_features);
// `rows`: none, or a list whose items are (name, type) pairs or lists of such pairs. None or no
// row gives none; otherwise one {"display"[, "internal"], "type"} per pair, flattened in order.
value::Value serialize_io_rows(const value::Value& rows,
                               datamodel::LocalFeatures& label_local_features);

struct FetchSqlQueryCall {
  std::string feature_name;
  std::shared_ptr<datamodel::QueryAttributes> query_attributes;
  datamodel::LocalFeaturesPtr local_features_specific;
  std::vector<std::string> features_non_affected{};
  value::Value language; // a LanguageEnum member
  std::vector<std::string> options{};
  bool debug_mode = false;
  std::string reference{};
  value::Value cte_layout{}; // none when the nested fetch gets none
};
// The nine entries in order; everything labelled in the nested catalogue.
value::Value fetch_sql_query_call_payload(const FetchSqlQueryCall& call);

struct FetchSqlQueryResult {
  std::string feature_name;
  std::string reference;
  std::string query_sql;
  value::Value outputs;
  value::Value inputs;
  datamodel::LocalFeaturesPtr label_local_features;
  std::optional<std::string> terminal_cte = std::nullopt;
};
// "feature_name", "reference", "query_sql", "query_outputs", "query_inputs", "terminal_cte"; the
// outputs serialized before the inputs.
value::Value fetch_sql_query_result_payload(const FetchSqlQueryResult& result);

} // namespace tarnvale::translator
