#include "components/actions/show_create_features.h"

#include <algorithm>
#include <map>
#include <set>

#include "components/actions/show_entities.h"
#include "components/orchestrator/orchestrator.h"
#include "components/translator/dependencies.h"
#include "components/translator/format/format_query.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/backend_profile.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/exceptions.h"

namespace tarnvale::actions {

using shared::LanguageEnum;
using value::Value;

namespace {

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\n\r\f\v");
  if (b == std::string_view::npos)
    return "";
  return std::string(s.substr(b, s.find_last_not_of(" \t\n\r\f\v") - b + 1));
}

} // namespace

std::string _strip_query_sql_wrapper(const std::string& query_sql) {
  std::string text = trim(query_sql);
  if (text.starts_with("/* START_OF_QUERY")) {
    const auto end = text.find("*/");
    if (end != std::string::npos) {
      text = text.substr(end + 2);
      text.erase(0, text.find_first_not_of('\n') == std::string::npos
                        ? text.size()
                        : text.find_first_not_of('\n'));
    }
  }
  const std::string trimmed = trim(text);
  if (trimmed.ends_with("*/")) {
    const auto start = trimmed.rfind("/* END_OF_QUERY");
    if (start != std::string::npos)
      text = trim(trimmed.substr(0, start));
  }
  return trim(text);
}

std::string _quelm_recreate_text(const std::vector<std::string>& features) {
  auto copy = shared::get_local_features_base()->clone();
  copy->set_compilation_target(LanguageEnum::QUELM, shared::SqlEmitter::JINJA);
  copy->set_final_nodes(features);
  copy->load_features(features);
  // The registry features they read, at every depth, so that the text defines all of them.
  std::set<std::string> asked(features.begin(), features.end());
  for (std::vector<std::string> missing = {features.begin(), features.end()}; !missing.empty();) {
    missing.clear();
    for (const auto& [name, feature] : copy->features)
      for (const auto& dep : translator::compute_direct_dependencies(name, *copy, nullptr, false))
        if (!copy->contains(dep) && asked.insert(dep).second)
          missing.push_back(dep);
    if (!missing.empty())
      copy->load_features(missing);
  }
  copy->load_unnamed_features();
  copy->refresh();
  copy->prime_transform_output_types();
  const Value layering = copy->compute_features_per_layer(Value(), false);
  std::vector<std::string> layered;
  std::map<std::int64_t, Value> layers;
  const Value per_layer = layering.getattr("features_per_layer_min");
  for (const auto& [layer, names] : per_layer.as_dict().entries())
    layers.emplace(layer.as_int(), names);
  for (const auto& [layer, names] : layers)
    for (const Value& n : names.iterate())
      layered.push_back(n.str());
  const std::set<std::string> layered_set(layered.begin(), layered.end());
  std::vector<std::string> to_write;
  for (const auto& [name, feature] : copy->iter_full_closure())
    if (!layered_set.contains(name))
      to_write.push_back(name);
  to_write.insert(to_write.end(), layered.begin(), layered.end());
  std::erase_if(to_write, [](const std::string& n) { return n.starts_with("UNNAMED_FEATURE_"); });
  datamodel::QueryAttributes attributes(
      datamodel::QueryAttributesFields{.select = datamodel::feature_names_to_expr(features)});
  return "CREATE FEATURES AS " +
         translator::format::format_quelm(
             attributes, *copy, {.features_to_format = to_write, .is_create = false, .width = 80});
}

std::string _dialect_sql_for_features(const std::vector<std::string>& features,
                                      LanguageEnum language) {
  const auto backend = shared::language_to_backend(language);
  if (!backend) {
    const std::string name(shared::member_name(language));
    throw shared::UserException("SHOW-CREATE-LANGUAGE-UNSUPPORTED",
                                "SHOW CREATE FEATURES (LANGUAGE " + name +
                                    ") only accepts QUELM or a SQL dialect (DUCKDB, TRINO, "
                                    "BIGQUERY, DATAFUSION); got " +
                                    name + ".");
  }
  std::string query = "SELECT ";
  for (std::size_t i = 0; i < features.size(); ++i)
    query += (i ? ", " : "") + features[i];
  orchestrator::QueryRequest request{
      .query = query + ";",
      .language = language,
      .emitter = shared::resolve_backend_profile(*backend).compilation_emitter(),
      .debug = "off",
      .reference = "show_create_features"};
  const Value details =
      orchestrator::get_details_from_response(orchestrator::safe_query_tv_helper(request));
  const Value* sql = details.as_dict().find(Value("query_sql"));
  if (!sql || sql->is_none() || sql->str().empty())
    throw shared::UserException("SHOW-CREATE-LANGUAGE-NO-SQL",
                                "SHOW CREATE FEATURES (LANGUAGE " +
                                    std::string(shared::member_name(language)) +
                                    ") could not produce SQL for the requested features.");
  return _strip_query_sql_wrapper(sql->str());
}

void show_create_features(const parser::AntlrActions& actions, const Value&, bool,
                          LanguageEnum language,
                          const translator::GetFeatureDetailsFromAntlrActionsOutput&) {
  std::vector<std::string> names;
  std::set<std::string> seen;
  Value requested;
  for (const auto& action : actions.where_type(shared::QuelmActionType::SHOW_CREATE_FEATURES)) {
    for (const Value& n : action.get("features", Value::list()).iterate())
      if (seen.insert(n.str()).second)
        names.push_back(n.str());
    requested = action.get("language");
  }
  if (names.empty())
    return;
  LanguageEnum target = LanguageEnum::QUELM;
  if (requested.is_str())
    for (const LanguageEnum member : shared::enum_members<LanguageEnum>())
      if (shared::member_value(member) == requested.as_str())
        target = member;
  const std::string text = target == LanguageEnum::QUELM ? _quelm_recreate_text(names)
                                                         : _dialect_sql_for_features(names, target);
  const shared::OutputOptions client{.stage = shared::DebugStage::OUTPUT,
                                     .level = shared::DebugLevel::INFO,
                                     .for_client_response = true};
  shared::add_output_data("code_snippet", Value(text), client);
  shared::OutputOptions overwrite = client;
  overwrite.mode = shared::AddOutputMode::OVERWRITE;
  shared::add_output_data("query_sql",
                          Value(generate_query_sql_to_return_static_data(
                              Value::list({Value::dict({{Value("OUTPUT"), Value(text)}})}),
                              ColumnSpec{{"OUTPUT", "VARCHAR"}}, language)),
                          overwrite);
  shared::add_output_data(
      "query_outputs", Value::list({Value::tuple({Value("OUTPUT"), Value("VARCHAR")})}), overwrite);
}

} // namespace tarnvale::actions
