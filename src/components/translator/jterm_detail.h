// What the two halves of the template emitter share: argument readers for helper bodies and the
// module functions by name. Private to jterm.cpp and jterm_helpers.cpp.
#pragma once

#include <string>
#include <string_view>

#include "components/translator/jterm.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::jterm_detail {

// Argument readers: the value as the body needs it; value::TypeError naming the parameter
// otherwise.
datamodel::LocalFeatures& local_features_arg(const value::Value& v);
datamodel::LocalFeaturesPtr local_features_ptr(const value::Value& v);
value::Value local_features_value(const datamodel::LocalFeaturesPtr& local_features);
LanguageEnum language_arg(const value::Value& v, std::string_view parameter = "language");
const datamodel::Expr& expr_arg(const value::Value& v, std::string_view parameter);
// A text value as it is; any other value by its ordinary text conversion.
std::string text_of(const value::Value& v);
// Python's `type(x)` in messages: "<class 'str'>".
std::string class_repr(const value::Value& v);

value::Value bind(const HelperFunctionPtr& func, const templating::Kwargs& keywords);
// The same with the parameters given by position (no names to look up).
value::Value bind_slots(const HelperFunctionPtr& func, std::vector<BoundArgument> bound);

// The module functions (jterm.cpp keeps the table).
const HelperFunctionPtr& ne_function();
const HelperFunctionPtr& p_function();
const HelperFunctionPtr& get_inner_exprs_function();
const HelperFunctionPtr& type_object_function();
const HelperFunctionPtr& type_str_function();
const HelperFunctionPtr& bind_keys_query_function();
const HelperFunctionPtr& query_tv_helper_function();
const HelperFunctionPtr& jterm_function();
const HelperFunctionPtr& try_jterm_function();
const HelperFunctionPtr& chain_function();

// Bodies that jterm.cpp lists.
value::Value ne_body(std::span<const value::Value> a);
value::Value p_factory_body(std::span<const value::Value> a);
value::Value p_body(std::span<const value::Value> a);
value::Value get_inner_exprs_factory_body(std::span<const value::Value> a);
value::Value get_inner_exprs_body(std::span<const value::Value> a);
value::Value get_type_factory_body(std::span<const value::Value> a);
value::Value type_object_body(std::span<const value::Value> a);
value::Value type_str_body(std::span<const value::Value> a);
value::Value bind_keys_factory_body(std::span<const value::Value> a);
value::Value bind_keys_body(std::span<const value::Value> a);
value::Value query_tv_helper_factory_body(std::span<const value::Value> a);
value::Value query_tv_helper_body(std::span<const value::Value> a);

// The language's identifier writer applied to a name, wrapped by `wrapper` (none, a SQL function
// name, or a callable text -> text).
std::string write_identifier(LanguageEnum language, std::string_view name,
                             const value::Value& wrapper, bool clean = false);

// The TRANSFORM_L field inference, or ApplicationException "JTERM-STAGE-NOT-AVAILABLE".
datamodel::LocalFeaturesPtr transform_l_local_fields(std::string_view feature_name,
                                                     datamodel::LocalFeatures& local_features);

// A definition's refusal raised from inside its template (`raise_user_exception`): the feature
// whose template raised it names itself in the message and stands at its text, as a builder's
// refusal on the other emitter does.
// A refusal of one argument names that parameter: it stands at the argument instead.
class TemplateRefusal : public shared::UserException {
public:
  using shared::UserException::UserException;
  std::string param_name;
};

// The stateless helpers, made once: dtn, is_list, zip, registry_version_row_sql,
// raise_user_exception.
const value::Value& dtn_helper();
const value::Value& is_list_helper();
const value::Value& raise_user_exception_helper();
const value::Value& zip_helper();
// `stop_text(message, identifier, local_features)`: the string literal, in the language, of the
// text a run-time stop of the call defining `identifier` raises (run_time_stop_message).
value::Value stop_text_helper(const value::Value& language);
const value::Value& sort_terms_helper();
const value::Value& registry_version_row_sql_helper();
const value::Value& bigquery_json_access_helper();
const value::Value& bigquery_extract_all_helper();
const value::Value& bigquery_extract_all_gap_helper();
const value::Value& duckdb_extract_all_helper();
const value::Value& trino_replacement_helper();
const value::Value& regex_quote_open_helper();
const value::Value& trino_pattern_helper();
// `bigquery_format_call(format, written, values, whole, star_stop)`: BigQuery's FORMAT call
// printing as DuckDB's printf does (functions::sql::string::bigquery_format_call); `written` is
// false where the format is not written in the call.
const value::Value& bigquery_format_call_helper();
// `trino_format_call(format, written, values, whole, timestamp)`: the same for Trino's format
// (functions::sql::string::trino_format_call).
const value::Value& trino_format_call_helper();
// `duckdb_format_call(format, written, values, floating)`: the same for DuckDB's printf
// (functions::sql::string::duckdb_format_call).
const value::Value& duckdb_format_call_helper();
// `duckdb_held_format_call(format, values, floating, whole, stop, star_stop)`: DuckDB's printf of a
// format read when the query runs (functions::sql::string::duckdb_held_format_call).
const value::Value& duckdb_held_format_call_helper();
const value::Value& bigquery_interval_of_text_helper();
const value::Value& trino_interval_of_iso8601_helper();
const value::Value& trino_interval_of_text_helper();
const value::Value& trino_mixed_interval_helper();
const value::Value& trino_year_month_interval_helper();
const value::Value& bigquery_number_texts_helper();
const value::Value& trino_row_text_widened_helper();
const value::Value& trino_interval_shift_helper();
const value::Value& serving_json_path_steps_helper();
value::Value json_parse_as_nested_helper(const value::Value& language);
// `extract_whole_row(identifier, base, positions, fields, as_fields, local_features)`: whether an
// extraction keeps its base's row whole, and whether it then needs no cast, as (kept, typed).
value::Value extract_whole_row_helper(const value::Value& template_features,
                                      const value::Value& language);

} // namespace tarnvale::translator::jterm_detail
