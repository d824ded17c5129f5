// The records a RECURSE stage leaves for the pipeline debug summaries, one dictionary per step,
// each stored at SQL_GENERATION / DEBUG under its key and a random tag, so that repeated calls
// never replace each other. The summaries read them back by key and field name: both are fixed.
// The records are built on every call, whether or not the request collects output.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/types/Type.h"
#include "value/value.h"

namespace tarnvale::translator {

struct RecurseEntryRecord {
  std::string feature_name;
  std::string mode; // "iterative" or "traversal"
  std::string raw_query;
  std::vector<datamodel::RowField> seed_fields;
  std::string max_level;
  std::optional<std::string> user_query = std::nullopt;
  value::Value traversal = {}; // a dict, or none
};
void log_recurse_entry(const RecurseEntryRecord& record);
void log_recurse_parse(const std::optional<std::string>& while_text,
                       const std::vector<std::string>& step_refs,
                       const std::vector<std::string>& prev_refs);
// "recurse_inner_quelm_" + purpose.
void log_inner_quelm(const std::string& purpose, const std::string& quelm_query, bool has_while);
// "recurse_safe_query_" + stage + "_request"; "extra" only when given and not empty.
void log_safe_query_request(const std::string& stage, const std::string& quelm_query,
                            const std::string& language, const std::string& reference,
                            const std::vector<std::string>& options,
                            const std::vector<std::string>& transform_func_keys = {},
                            const value::Value& extra = {});
// "recurse_safe_query_" + stage + "_response": the details' SQL, outputs and inputs (none where
// missing).
void log_safe_query_response(const std::string& stage, const value::Value& details);
// "recurse_transform_" + stage: the payload as given.
void log_recurse_transform(const std::string& stage, const value::Value& payload);
void log_step_fetch_context(const std::vector<std::string>& step_feature_names,
                            const std::string& local_features_source, std::int64_t feature_count);
// `params`: a dict (a parameter record as its field dictionary).
void log_recurse_assembly(const value::Value& params, const std::string& assembled_sql);
void log_recurse_final(const std::string& feature_name, const std::string& mode,
                       const std::string& main_body, const std::string& cte_prefix,
                       std::int64_t layer, const std::string& cte_placeholder);

// The user's RECURSE expression as the formatter writes it (its body's filter after WHILE), then
// " AS " and the name; none on any failure, an unknown feature included.
std::optional<std::string> format_user_recurse_expression(const std::string& feature_name,
                                                          datamodel::LocalFeatures& local_features);

// The texts as a list value.
value::Value text_list(const std::vector<std::string>& items);

} // namespace tarnvale::translator
