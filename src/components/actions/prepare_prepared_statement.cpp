/*
 * Merges the features picked by the request's SELECT FEATURES statements into one select list,
 * compiles that list as a single query and records its text as output data. Names are collected in
 * first-seen order across statements, and compilation starts only once at least one has been
 * found.
 */
#include "components/actions/prepare_prepared_statement.h"

#include <set>

#include "components/actions/select_features.h"
#include "shared/backend_profile.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/exceptions.h"

namespace tarnvale::actions {

using value::Value;

void prepare_prepared_statement(
    const parser::AntlrActions& actions, const Value&, bool, shared::LanguageEnum,
    const translator::GetFeatureDetailsFromAntlrActionsOutput& details) {
  const Value& ids_to_feature_names = details.ids_to_feature_names;
  // Tested ahead of the empty check below, so a request without a PREPARE statement returns
  // quietly instead of raising the no-features error.
  if (!actions.any_of_type(shared::QuelmActionType::PREPARE_PREPARED_STATEMENT))
    return;
  Names prepared;
  std::set<std::string> seen;
  for (const auto& statement : actions.where_type(shared::QuelmActionType::SELECT_FEATURES)) {
    // The default covers only a missing key; a key present but holding none needs the skip that
    // follows.
    const Value features = statement.get("features", Value::list());
    if (features.is_none())
      continue;
    for (const Value& id : features.iterate()) {
      // An id that is not in the map, or a map that is not a dict, falls back to the id's own
      // text.
      const Value* mapped =
          ids_to_feature_names.is_dict() ? ids_to_feature_names.as_dict().find(id) : nullptr;
      std::string name = mapped ? mapped->str() : id.str();
      // Duplicates are judged by resolved name, not id: statements selecting a, b and then b, c
      // give a, b, c. The set keeps its own copy, so the name can then be moved.
      if (seen.insert(name).second)
        prepared.push_back(std::move(name));
    }
  }
  if (prepared.empty())
    throw shared::UserException("PREPARE-PREPARED-STATEMENT-NO-FEATURES",
                                "No features to prepare stored procedure");
  // The QUELM and JINJA target is set on the clone, not on the base object it was taken from.
  auto compilation = shared::get_local_features_base()->clone();
  compilation->set_compilation_target(shared::LanguageEnum::QUELM, shared::SqlEmitter::JINJA);
  datamodel::QueryAttributesFields fields;
  fields.select = datamodel::feature_names_to_expr(prepared);
  datamodel::QueryAttributes query_attributes(std::move(fields));
  FetchResult result = compile_stages().fetch_sql_query(
      query_attributes, compilation, Value(), shared::LanguageEnum::QUELM, std::nullopt, false,
      std::string("prepared_statement"), {});
  shared::add_output_data("code_snippet", Value(result.query),
                          {.stage = shared::DebugStage::OUTPUT,
                           .level = shared::DebugLevel::INFO,
                           .for_client_response = true});
}

} // namespace tarnvale::actions
