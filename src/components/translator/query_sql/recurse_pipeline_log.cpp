/*
 * Packs the values of a RECURSE stage into Value dictionaries and hands them to
 * shared::add_output_data through one helper, which fixes their stage and level. The log functions
 * build a key, some by joining a stage or purpose into it, and wrap their arguments without
 * checking them; they return nothing, and no state is kept here between calls. An absent text or
 * field stays in its dictionary as an empty Value. The formatting function at the end records
 * nothing: it looks a feature up, prints it and returns the text.
 */
#include "components/translator/query_sql/recurse_pipeline_log.h"

#include "components/registry/features.h"
#include "components/translator/format/doc.h"
#include "components/translator/format/jterm_format.h"
#include "shared/debug/collect.h"

namespace tarnvale::translator {

using value::Value;

namespace {

// The log functions below go through here, so a change of stage or level moves their records
// together.
void record(const std::string& key, const Value& value) {
  shared::add_output_data(
      key, value,
      {.stage = shared::DebugStage::SQL_GENERATION, .level = shared::DebugLevel::DEBUG});
}

// An absent text becomes a default Value, which keeps it distinct from a text that is present but
// empty.
Value opt_text(const std::optional<std::string>& s) {
  return s ? Value(*s) : Value();
}

// A details value that is no dictionary and a missing key give the same empty Value. The found
// pointer refers into details, so the function returns a Value of its own instead of the pointer.
Value field_of(const Value& details, const char* key) {
  if (!details.is_dict())
    return Value();
  const Value* v = details.as_dict().find(Value(key));
  return v ? *v : Value();
}

} // namespace

// The order and any duplicates are kept, and no items give an empty list rather than an empty
// Value.
Value text_list(const std::vector<std::string>& items) {
  Value::List out;
  for (const auto& s : items)
    out.push_back(Value(s));
  return Value::list(std::move(out));
}

void log_recurse_entry(const RecurseEntryRecord& r) {
  // Seed fields are reduced to their names; their types do not reach the record.
  std::vector<std::string> seed_names;
  for (const auto& f : r.seed_fields)
    seed_names.push_back(f.name);
  record("recurse_pipeline_entry", Value::dict({{"feature_name", Value(r.feature_name)},
                                                {"mode", Value(r.mode)},
                                                {"user_query", opt_text(r.user_query)},
                                                {"raw_query", Value(r.raw_query)},
                                                {"seed_fields", text_list(seed_names)},
                                                {"max_level", Value(r.max_level)},
                                                {"traversal", r.traversal}}));
}

void log_recurse_parse(const std::optional<std::string>& while_text,
                       const std::vector<std::string>& step_refs,
                       const std::vector<std::string>& prev_refs) {
  record("recurse_pipeline_parse", Value::dict({{"while_text", opt_text(while_text)},
                                                {"step_refs", text_list(step_refs)},
                                                {"prev_refs", text_list(prev_refs)}}));
}

void log_inner_quelm(const std::string& purpose, const std::string& quelm_query, bool has_while) {
  record("recurse_inner_quelm_" + purpose,
         Value::dict({{"quelm_query", Value(quelm_query)}, {"has_while", Value(has_while)}}));
}

void log_safe_query_request(const std::string& stage, const std::string& quelm_query,
                            const std::string& language, const std::string& reference,
                            const std::vector<std::string>& options,
                            const std::vector<std::string>& transform_func_keys,
                            const Value& extra) {
  Value out = Value::dict({{"stage", Value(stage)},
                           {"quelm_query", Value(quelm_query)},
                           {"language", Value(language)},
                           {"reference", Value(reference)},
                           {"options", text_list(options)},
                           {"transform_funcs", text_list(transform_func_keys)}});
  // An extra that is no dictionary is dropped without notice, as is an empty one; the key "extra"
  // is then absent, not empty.
  if (extra.is_dict() && !extra.as_dict().empty())
    out.setitem("extra", extra);
  record("recurse_safe_query_" + stage + "_request", out);
}

// Details may hold more than these three fields, but the rest is not recorded. The three keys are
// present even when details is no dictionary.
void log_safe_query_response(const std::string& stage, const Value& details) {
  record("recurse_safe_query_" + stage + "_response",
         Value::dict({{"query_sql", field_of(details, "query_sql")},
                      {"query_outputs", field_of(details, "query_outputs")},
                      {"query_inputs", field_of(details, "query_inputs")}}));
}

void log_recurse_transform(const std::string& stage, const Value& payload) {
  record("recurse_transform_" + stage, payload);
}

void log_step_fetch_context(const std::vector<std::string>& step_feature_names,
                            const std::string& local_features_source, std::int64_t feature_count) {
  record("recurse_step_fetch_context",
         Value::dict({{"step_feature_names", text_list(step_feature_names)},
                      {"local_features_source", Value(local_features_source)},
                      {"feature_count", Value(feature_count)}}));
}

void log_recurse_assembly(const Value& params, const std::string& assembled_sql) {
  record("recurse_assembly",
         Value::dict({{"params", params}, {"assembled_sql", Value(assembled_sql)}}));
}

// Five of the six parameters are strings, so two swapped arguments still compile and end up under
// each other's key.
void log_recurse_final(const std::string& feature_name, const std::string& mode,
                       const std::string& main_body, const std::string& cte_prefix,
                       std::int64_t layer, const std::string& cte_placeholder) {
  record("recurse_pipeline_final", Value::dict({{"feature_name", Value(feature_name)},
                                                {"mode", Value(mode)},
                                                {"cte_prefix", Value(cte_prefix)},
                                                {"layer", Value(layer)},
                                                {"cte_placeholder", Value(cte_placeholder)},
                                                {"main_body", Value(main_body)}}));
}

std::optional<std::string>
format_user_recurse_expression(const std::string& feature_name,
                               datamodel::LocalFeatures& local_features) {
  try {
    // The result is not used: the lookup is made for its failure, so that an unknown name ends in
    // the catch below before any formatting.
    registry::get_feature(feature_name, local_features);
    auto [doc, comments] = format::jterm_format_with_hoisted_comments(
        local_features, datamodel::Expression::Identifier(feature_name),
        {.top_level = true,
         .lowercase_identifiers = true,
         .format_width = 80,
         .where_display_keyword = "WHILE"});
    // The width repeats format_width above; keep the two equal. The suffix is added after the
    // layout, so the last line can run past 80, and the name keeps the caller's letter case.
    return format::pretty_print(doc, 80) + " AS " + feature_name;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

} // namespace tarnvale::translator
