#include "components/translator/rewrites/rewrite_variants.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies.h"
#include "components/translator/feature_captions.h"
#include "components/translator/query_sql/recurse.h"
#include "components/translator/query_sql/transform_u.h"
#include "components/translator/rewrites/rewrite_function_external.h"
#include "datamodel/misc/models.h"
#include "datamodel/types/Type.h"
#include "shared/debug/collect.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "value/unicode.h"

namespace tarnvale::translator {

namespace dm = tarnvale::datamodel;
using shared::ApplicationException;
using shared::UserException;
using value::Value;

namespace {

shared::Locations location_of(std::string_view name, const LocalFeatures& lf) {
  auto locations = dm::feature_name_to_location(name, lf);
  return locations.empty() ? nullptr : shared::make_locations(std::move(locations));
}

Value feature_extensions(const std::string& name, const std::string& label) {
  return Value::dict(
      {{Value("feature_name"), Value(name)}, {Value("feature_label"), Value(label)}});
}

// Direct dependencies of a held feature; a name the catalogue does not hold has none here.
std::vector<std::string> direct_dependencies(const std::string& name, const LocalFeatures& lf) {
  if (!lf.contains(name))
    return {};
  return compute_direct_dependencies(name, lf, nullptr, true);
}

std::set<std::string> upstream_set(const std::string& start, const LocalFeatures& lf) {
  std::set<std::string> visited;
  std::deque<std::string> queue = {start};
  while (!queue.empty()) {
    std::string name = std::move(queue.front());
    queue.pop_front();
    if (!visited.insert(name).second)
      continue;
    for (auto& dep : direct_dependencies(name, lf))
      if (!visited.contains(dep))
        queue.push_back(std::move(dep));
  }
  return visited;
}

// The parameters of a function whose features a nested query of its own computes (the added
// features of an EXTEND, the fetched feature of a RELATED, the keys they bind and their
// conditions, the features a TRANSFORM imports into its query, which reads them by name): a
// replacement of the outer query does not reach into that query.
const std::vector<std::string>* nested_body_params(std::string_view function) {
  static const std::vector<std::string> kExtend = {"features", "binding_features", "on_condition"};
  static const std::vector<std::string> kRelated = {"add", "binding_features", "on"};
  static const std::vector<std::string> kTransform = {"imports"};
  if (function == "EXTEND")
    return &kExtend;
  if (function == "RELATED" || function == "RELATED_EXTEND")
    return &kRelated;
  if (function == "TRANSFORM" || function == "TRANSFORM_U" || function == "TRANSFORM_L" ||
      function == "TRANSFORM_C" || function == "TRANSFORM_A")
    return &kTransform;
  return nullptr;
}

bool is_external_or_inline_function(std::string_view function) {
  return function.starts_with("EXTERNAL_") || function.starts_with("INLINE_");
}

dm::TypePtr feature_type() {
  return std::make_shared<dm::ScalarType>("FEATURE");
}

// The meta of a feature a rewrite makes in place of a call: it stands where the call is written,
// so that a refusal while its SQL is built reaches the user at that text.
Value place_of(const FeaturePtr& written) {
  Value meta = Value::dict();
  if (written && written->meta.is_dict())
    if (const Value* at = written->meta.as_dict().find("position_info"))
      meta.as_dict().set(Value("position_info"), *at);
  return meta;
}

// The VARIANT that recomputes `base` with origin i replaced by replacement i.
FeaturePtr variant_feature(const std::string& name, const std::string& base,
                           const std::vector<std::string>& origins,
                           std::vector<ExprPtr> replacements, const FeaturePtr& written = nullptr) {
  std::vector<ExprPtr> origin_exprs;
  for (const auto& origin : origins)
    origin_exprs.push_back(std::make_shared<dm::IdentifierExpr>(origin));
  dm::FeatureFields fields;
  fields.name = name;
  fields.function = "VARIANT";
  fields.params.set("base", std::make_shared<dm::IdentifierExpr>(base, feature_type()));
  fields.params.set(
      "origin", std::make_shared<dm::ArrayExpr>(std::move(origin_exprs),
                                                std::make_shared<dm::ArrayType>(feature_type())));
  fields.params.set("replacement",
                    std::make_shared<dm::ArrayExpr>(
                        std::move(replacements), std::make_shared<dm::ArrayType>(feature_type())));
  fields.meta = place_of(written);
  return dm::create_feature_or_raise(std::move(fields));
}

std::vector<std::string> inner_names(const ExprPtr& expr, const LocalFeatures& lf) {
  std::vector<std::string> out;
  if (!expr)
    return out;
  for (auto items = expr->get_inner_exprs(&lf); const ExprPtr& e : *items)
    out.push_back(e->get_value_str());
  return out;
}

std::int64_t position_count(const dm::Feature& feature) {
  std::int64_t n = 0;
  for (const auto& [name, expr] : feature.params)
    if (name.starts_with("position_"))
      ++n;
  return n;
}

FeaturePtr renamed_copy(const FeaturePtr& feature, const std::string& name) {
  auto copy = std::make_shared<dm::Feature>(*feature);
  copy->name = name;
  // A TRANSFORM reads short names in the namespace of its own name: a copy under a name of no
  // namespace keeps reading them there.
  if (const std::optional<std::string> ns = transform_short_name_namespace(*feature);
      ns && transform_short_name_namespace(*copy) != ns) {
    copy->properties =
        feature->properties.is_dict() ? feature->properties.copy() : value::Value::dict();
    copy->properties.as_dict().set(value::Value(std::string(TRANSFORM_NAMESPACE_PROPERTY)),
                                   value::Value(*ns));
  }
  return copy;
}

// What was written and everything below it is typed again (a replacement may change the type of
// what depends on it), and the layering and the closure are computed again: the later steps walk
// the closure's features, the aggregate groupings among them.
void retype_below(const std::vector<std::string>& written, LocalFeatures& local_features) {
  std::vector<std::string> reset = written;
  for (auto& name : get_downstream_features(written, local_features))
    reset.push_back(std::move(name));
  for (const auto& name : reset)
    if (const FeaturePtr feature = local_features.get(name))
      feature->feature_type = dm::unknown_type();
  local_features.compute_features_per_layer(Value(), true);
  local_features.recompute_closure("rewrite_variants");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Replacement paths

void _validate_no_external_or_inline_in_path(const std::string& base_name,
                                             const std::vector<std::string>& origin_names,
                                             LocalFeatures& local_features,
                                             const std::string& context_label,
                                             const std::string& variant_feature_name) {
  const std::set<std::string> origins(origin_names.begin(), origin_names.end());
  std::vector<std::pair<std::string, std::string>> externals;
  std::vector<std::pair<std::string, std::string>> nested; // (feature, function)
  std::vector<std::string> recursions;
  std::unordered_set<std::string> visited;
  std::deque<std::string> queue = {base_name};
  while (!queue.empty()) {
    std::string name = std::move(queue.front());
    queue.pop_front();
    if (!visited.insert(name).second)
      continue;
    const FeaturePtr feature = registry::get_feature_or_none(name, local_features);
    if (!feature)
      continue;
    const std::string function = feature->function.value_or("");
    if (is_external_or_inline_function(function))
      externals.emplace_back(name, function);
    if (nested_body_params(function) && !origins.contains(name))
      nested.emplace_back(name, function);
    if (function == "RECURSE" && !origins.contains(name))
      recursions.push_back(name);
    if (origins.contains(name))
      continue;
    for (auto& dep : direct_dependencies(name, local_features))
      if (!visited.contains(dep))
        queue.push_back(std::move(dep));
  }
  // A refusal at the variant when replaced origins reach `upstream`: `kind` names the feature
  // that stands in the way in the message's keys (`kind`_name, `kind`_function).
  auto refuse_reached_origins = [&](const std::set<std::string>& upstream, const char* code,
                                    const std::string& message, const std::string& kind,
                                    const std::string& name, const std::string& function) {
    Value blocked_list = Value::list();
    for (const auto& origin : origin_names)
      if (upstream.contains(origin))
        blocked_list.items().push_back(Value(origin));
    if (blocked_list.items().empty())
      return;
    const std::string label = feature_label(variant_feature_name, &local_features);
    throw UserException(
        code,
        shared::TemplateCompiled(message).render({{"context_label", Value(context_label)},
                                                  {kind + "_name", Value(name)},
                                                  {kind + "_function", Value(function)},
                                                  {"blocked", blocked_list}}),
        location_of(variant_feature_name, local_features),
        feature_extensions(variant_feature_name, label));
  };
  for (const auto& [ext_name, ext_function] : externals) {
    static const std::string kMessage =
        "Cannot use {{ context_label }} because {{ ext_name }} ({{ ext_function }}) depends on "
        "the replaced {{ 'feature' if blocked|length == 1 else 'features' }} {{ blocked|join(', ') "
        "}}. VARIANT and MACRO can only parametrize pure functions \u2014 no EXTERNAL or INLINE "
        "data source can be affected by the replacement. Consider replacing {{ 'a feature' if "
        "blocked|length == 1 else 'features' }} that {{ 'is' if blocked|length == 1 else 'are' }} "
        "downstream of {{ ext_name }} in the dependency chain instead.";
    refuse_reached_origins(upstream_set(ext_name, local_features), "VARIANT-EXTERNAL-IN-PATH",
                           kMessage, "ext", ext_name, ext_function);
  }
  for (const auto& [nested_name, nested_function] : nested) {
    std::set<std::string> upstream;
    const std::vector<std::string>* body_params = nested_body_params(nested_function);
    const FeaturePtr nested_feature = local_features.get(nested_name);
    for (const auto& param : *body_params)
      if (const ExprPtr expr = nested_feature->param(param))
        for (const auto& body : dm::expr_to_feature_names(expr))
          upstream.merge(upstream_set(body, local_features));
    // An import is written FEATURE 'name', a literal that no edge of the graph follows.
    for (const auto& imported : transform_import_features(*nested_feature, local_features))
      upstream.merge(upstream_set(imported, local_features));
    static const std::string kMessage =
        "Cannot use {{ context_label }} because {{ nested_name }} ({{ nested_function }}) "
        "computes its features in a query of its own, which the replaced {{ 'feature' if "
        "blocked|length == 1 else 'features' }} {{ blocked|join(', ') }} {{ 'reaches' if "
        "blocked|length == 1 else 'reach' }}; a replacement reaches only the features of the "
        "outer query. Write the {{ nested_function }} over the replacing features instead, or "
        "replace a feature downstream of {{ nested_name }}.";
    // A TRANSFORM is named as written, not by the form it was rewritten to.
    std::string written_function = nested_function;
    if (const Value& details = nested_feature->stylistic_details; details.is_dict())
      if (const Value* original = details.as_dict().find("original_function_name");
          original && original->is_str())
        written_function = original->as_str();
    refuse_reached_origins(upstream, "VARIANT-NESTED-QUERY-IN-PATH", kMessage, "nested",
                           nested_name, written_function);
  }
  // A traversal's body reads step[...] from the rows it steps to, in a query of its own that is
  // written from the body's text: a replacement there would change the seed alone.
  for (const auto& recursion : recursions) {
    std::set<std::string> upstream;
    if (const FeaturePtr feature = local_features.get(recursion))
      for (const auto& read : recurse_step_read_features(*feature, local_features))
        upstream.merge(upstream_set(read, local_features));
    static const std::string kMessage =
        "Cannot use {{ context_label }} because {{ nested_name }} ({{ nested_function }}) reads "
        "step[...] in a query of its own, which the replaced {{ 'feature' if blocked|length == 1 "
        "else 'features' }} {{ blocked|join(', ') }} {{ 'reaches' if blocked|length == 1 else "
        "'reach' }}; a replacement reaches only the features of the outer query. Write the "
        "{{ nested_function }} over the replacing features instead, or replace a feature "
        "downstream of {{ nested_name }}.";
    refuse_reached_origins(upstream, "VARIANT-NESTED-QUERY-IN-PATH", kMessage, "nested", recursion,
                           "RECURSE");
  }
}

// ---------------------------------------------------------------------------------------------
// Prepared statements

std::string _generate_new_feature_name(std::string_view feature_name, std::string_view rewrite_id) {
  const auto dot = feature_name.rfind('.');
  const std::string_view last =
      dot == std::string_view::npos ? feature_name : feature_name.substr(dot + 1);
  return std::string(last) + "_" + std::string(rewrite_id);
}

void check_prepared_statement_inputs(const std::string& statement_name,
                                     const std::vector<std::string>& inputs,
                                     LocalFeatures& local_features, bool repeats_refused) {
  auto last_part = [](const std::string& input) {
    const auto dot = input.rfind('.');
    return dot == std::string::npos ? input : input.substr(dot + 1);
  };
  for (std::size_t i = 0; i < inputs.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      if (last_part(inputs[i]) != last_part(inputs[j]) ||
          (!repeats_refused && inputs[i] == inputs[j]))
        continue;
      auto at = dm::param_item_location(statement_name, "inputs", i, local_features);
      const shared::Locations located =
          at.empty() ? nullptr : shared::make_locations(std::move(at));
      const std::string statement =
          "PREPARED_STATEMENT() " + feature_label(statement_name, &local_features);
      if (inputs[i] == inputs[j])
        throw UserException(
            "PREPARED-STATEMENT-INPUT-REPEATED",
            statement + " lists its input " + inputs[i] + " twice; list each input once.", located);
      throw UserException("PREPARED-STATEMENT-INPUTS-SHARE-PARAMETER",
                          statement + " reads its inputs " + inputs[j] + " and " + inputs[i] +
                              " from one parameter, named after the last part of their names (" +
                              last_part(inputs[i]) +
                              "), so both would take the same value; give one of them a name "
                              "that ends otherwise.",
                          located);
    }
}

void rewrite_prepared_statements(LocalFeatures& local_features) {
  std::vector<std::pair<std::string, FeaturePtr>> statements;
  for (const auto& [name, feature] :
       local_features.iter_full_closure_if_holding(dm::functions_among({"PREPARED_STATEMENT"})))
    if (feature && feature->function == "PREPARED_STATEMENT")
      statements.emplace_back(name, feature);
  if (statements.empty())
    return;
  if (statements.size() > 1) {
    // The closure is walked in dependency order; the refusal points at the statement that comes
    // second in the text, which is the one the user added past the limit.
    std::vector<std::pair<std::vector<dm::Location>, std::string>> placed;
    for (const auto& [statement_name, statement] : statements)
      placed.emplace_back(dm::feature_name_to_location(statement_name, local_features),
                          statement_name);
    const auto key = [](const std::vector<dm::Location>& at) {
      return at.empty()
                 ? std::pair<std::int64_t, std::int64_t>{INT64_MAX, INT64_MAX}
                 : std::pair<std::int64_t, std::int64_t>{at.front().line.value_or(INT64_MAX),
                                                         at.front().column.value_or(INT64_MAX)};
    };
    std::stable_sort(placed.begin(), placed.end(),
                     [&](const auto& a, const auto& b) { return key(a.first) < key(b.first); });
    auto& second = placed[1].first;
    throw UserException("TOO_MANY_PREPARED_STATEMENTS",
                        "There should be only one stored procedure in the DAG",
                        second.empty() ? nullptr : shared::make_locations(std::move(second)));
  }
  const auto& [name, feature] = statements.front();
  std::string rewrite_id = hash_str(name);
  for (auto& c : rewrite_id)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const ExprPtr base = feature->param("base");
  if (!base)
    throw ApplicationException("PREPARED-STATEMENT-WITHOUT-BASE",
                               "The prepared statement " + name + " names no base feature");
  const std::vector<std::string> inputs = inner_names(feature->param("inputs"), local_features);
  check_prepared_statement_inputs(name, inputs, local_features, false);
  std::vector<ExprPtr> replacements;
  for (std::size_t index = 0; index < inputs.size(); ++index) {
    const std::string& input = inputs[index];
    std::string parameter = _generate_new_feature_name(input, rewrite_id);
    // The parameter's name is derived, so a miss would otherwise be reported under a name the
    // user never wrote, with no word of which input it stands for.
    if (!registry::get_feature_or_none(parameter, local_features)) {
      auto at = dm::param_item_location(name, "inputs", index, local_features);
      throw UserException("REGISTRY-FEATURE-MISSING",
                          "PREPARED_STATEMENT() " + feature_label(name, &local_features) +
                              " reads its input " + input + " from the parameter feature '" +
                              parameter +
                              "', which is not defined in this query and was not found in the "
                              "registry; define or bind " +
                              parameter + " in the request that executes the statement.",
                          at.empty() ? nullptr : shared::make_locations(std::move(at)));
    }
    replacements.push_back(std::make_shared<dm::IdentifierExpr>(std::move(parameter)));
  }
  dm::FeatureMap updates;
  updates.set(
      name, variant_feature(name, base->get_value_str(), inputs, std::move(replacements), feature));
  local_features.update(updates);
}

// ---------------------------------------------------------------------------------------------
// Macros

MacroArityTexts macro_arity_mismatch_texts(std::string_view macro_name_display,
                                           std::int64_t expected_arity,
                                           std::string_view defining_feature_label,
                                           std::int64_t actual_arity) {
  static const std::string kMessage =
      "MACRO {{ macro_name_display }} requires {{ expected_arity }} {{ 'argument' if "
      "expected_arity == 1 else 'arguments' }} when defining {{ defining_feature_label }}; got {{ "
      "actual_arity }}.";
  static const std::string kHint = "Pass exactly {{ expected_arity }} {{ 'argument' if "
                                   "expected_arity == 1 else 'arguments' }} matching the MACRO "
                                   "USING list.";
  return {shared::TemplateCompiled(kMessage).render(
              {{"macro_name_display", Value(std::string(macro_name_display))},
               {"expected_arity", Value(expected_arity)},
               {"defining_feature_label", Value(std::string(defining_feature_label))},
               {"actual_arity", Value(actual_arity)}}),
          shared::TemplateCompiled(kHint).render({{"expected_arity", Value(expected_arity)}})};
}

std::string resolve_callee(std::string_view name, LocalFeatures& local_features) {
  return follow_alias_chain(name, [&](const std::string& current) {
    return registry::get_feature_or_none(current, local_features);
  });
}

namespace {

// A grouping key given a value is no longer a key: the aggregate would fold every row into one
// group under that constant, which is not the macro's aggregate per key. Refused at the call
// rather than left to fail when the grouping is written.
std::set<std::string> grouping_keys_upstream(const std::string& base_name,
                                             LocalFeatures& local_features) {
  std::set<std::string> keys;
  for (const auto& upstream : upstream_set(base_name, local_features))
    if (const FeaturePtr feature = registry::get_feature_or_none(upstream, local_features))
      if (const ExprPtr group_by = feature->param("group_by"))
        for (auto& key : dm::expr_to_feature_names(group_by))
          keys.insert(std::move(key));
  return keys;
}

void refuse_grouping_key_given_a_value(const dm::Feature& call, const std::string& name,
                                       const std::string& macro_name, const std::string& base_name,
                                       const std::vector<std::string>& inputs,
                                       LocalFeatures& local_features) {
  const std::set<std::string> keys = grouping_keys_upstream(base_name, local_features);
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const ExprPtr argument = call.param("position_" + std::to_string(i));
    if (!argument || argument->is_identifier() || !keys.contains(inputs[i]))
      continue;
    const std::string label = feature_label(name, &local_features);
    Value extensions = feature_extensions(name, label);
    extensions.as_dict().set(Value("hint"),
                             Value("Pass a feature for " + inputs[i] +
                                   ", or give the value in the FOR clause and select the "
                                   "aggregate itself."));
    throw UserException("MACRO-GROUPING-KEY-REPLACED",
                        "MACRO '" + macro_name + "' cannot give the grouping key " + inputs[i] +
                            " a value when defining " + label +
                            ": an aggregate is grouped by features, not by values.",
                        location_of(name, local_features), extensions);
  }
}

// The same holds for a VARIANT replacing a grouping key with a literal: refused where the
// literal is written, as a macro call giving the key a value is.
void refuse_variant_grouping_key_given_a_value(const std::string& name,
                                               const std::string& base_name,
                                               const std::vector<std::string>& origins,
                                               const std::vector<ExprPtr>& replacements,
                                               LocalFeatures& local_features) {
  bool any_value = false;
  for (std::size_t i = 0; i < origins.size() && i < replacements.size(); ++i)
    any_value = any_value || (replacements[i] && !replacements[i]->is_identifier());
  if (!any_value)
    return;
  const std::set<std::string> keys = grouping_keys_upstream(base_name, local_features);
  for (std::size_t i = 0; i < origins.size() && i < replacements.size(); ++i) {
    if (!replacements[i] || replacements[i]->is_identifier() || !keys.contains(origins[i]))
      continue;
    const std::string label = feature_label(name, &local_features);
    Value extensions = feature_extensions(name, label);
    extensions.as_dict().set(Value("hint"),
                             Value("Replace " + origins[i] +
                                   " with a feature, or give the value in the FOR clause and "
                                   "select the aggregate itself."));
    auto at = dm::param_item_location(name, "replacement", i, local_features);
    throw UserException("VARIANT-GROUPING-KEY-REPLACED",
                        "VARIANT on '" + base_name + "' cannot give the grouping key " +
                            origins[i] + " a value when defining " + label +
                            ": an aggregate is grouped by features, not by values.",
                        at.empty() ? location_of(name, local_features)
                                   : shared::make_locations(std::move(at)),
                        extensions);
  }
}

} // namespace

void rewrite_macros(LocalFeatures& local_features) {
  dm::FeatureMap pending;
  for (const auto& [name, feature] : local_features.iter_full_closure_if_holding(
           dm::functions_among({"POTENTIAL-MACRO-OR-UDF"}))) {
    if (!feature || feature->function != "POTENTIAL-MACRO-OR-UDF")
      continue;
    const ExprPtr callee = feature->param("function");
    if (!callee)
      continue;
    const std::string macro_name = callee->get_value_str();
    const FeaturePtr macro =
        registry::get_feature_or_none(resolve_callee(macro_name, local_features), local_features);
    if (!macro) {
      const std::string label = feature_label(name, &local_features);
      throw UserException("MACRO-NOT-FOUND",
                          "MACRO '" + macro_name + "' is not defined when defining " + label + ".",
                          location_of(name, local_features), feature_extensions(name, label));
    }
    if (macro->function != "MACRO")
      continue;
    const ExprPtr base = macro->param("base");
    const std::vector<std::string> inputs = inner_names(macro->param("inputs"), local_features);
    const auto expected = static_cast<std::int64_t>(inputs.size());
    const std::int64_t actual = position_count(*feature);
    if (expected != actual) {
      const std::string label = feature_label(name, &local_features);
      MacroArityTexts texts =
          macro_arity_mismatch_texts("'" + macro_name + "'", expected, label, actual);
      Value extensions = feature_extensions(name, label);
      extensions.as_dict().set(Value("hint"), Value(texts.hint));
      throw UserException("MACRO-ARITY-MISMATCH", texts.message, location_of(name, local_features),
                          extensions);
    }
    const std::string base_name = base ? base->get_value_str() : "";
    _validate_no_external_or_inline_in_path(base_name, inputs, local_features,
                                            "MACRO '" + macro_name + "'", name);
    refuse_grouping_key_given_a_value(*feature, name, macro_name, base_name, inputs,
                                      local_features);
    // One argument per input; an input listed twice takes its later argument.
    std::vector<std::string> origins;
    std::vector<ExprPtr> arguments;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const ExprPtr argument = feature->param("position_" + std::to_string(i));
      auto it = std::find(origins.begin(), origins.end(), inputs[i]);
      if (it != origins.end()) {
        arguments[static_cast<std::size_t>(it - origins.begin())] = argument;
        continue;
      }
      origins.push_back(inputs[i]);
      arguments.push_back(argument);
    }
    pending.set(name, variant_feature(name, base_name, origins, std::move(arguments), feature));
  }
  local_features.update(pending);
}

// ---------------------------------------------------------------------------------------------
// UDF calls

void rewrite_udfs(LocalFeatures& local_features) {
  dm::FeatureMap pending;
  for (const auto& [name, feature] : local_features.iter_full_closure_if_holding(
           dm::functions_among({"POTENTIAL-MACRO-OR-UDF"}))) {
    if (!feature || feature->function != "POTENTIAL-MACRO-OR-UDF")
      continue;
    const ExprPtr callee = feature->param("function");
    if (!callee || callee->is_empty())
      continue;
    const std::string called = resolve_callee(callee->get_value_str(), local_features);
    const dm::FunctionConfigPtr config = registry::get_function_config(called);
    dm::FeatureFields fields;
    fields.name = name;
    fields.function = called;
    fields.meta = place_of(feature);
    if (config->positions)
      for (std::size_t i = 0; i < config->positions->size(); ++i) {
        const std::string key = "position_" + std::to_string(i);
        const ExprPtr argument = feature->param(key);
        if (!argument)
          throw value::KeyError(value::py_str_repr(key));
        fields.params.set((*config->positions)[i], argument);
      }
    pending.set(name, dm::create_feature_or_raise(std::move(fields)));
  }
  local_features.update(pending);
}

// ---------------------------------------------------------------------------------------------
// VARIANT features

void rewrite_variants(LocalFeatures& local_features) {
  std::vector<std::pair<std::string, FeaturePtr>> variants;
  for (const auto& [name, feature] :
       local_features.iter_full_closure_if_holding(dm::functions_among({"VARIANT"})))
    if (feature && feature->function == "VARIANT")
      variants.emplace_back(name, feature);
  if (variants.empty())
    return;
  // A VARIANT that replaces its own base (a MACRO whose body is its input: MACRO(d USING d)) is
  // its replacement: nothing of the base is computed any more.
  std::vector<std::string> replaced_bases;
  for (const auto& [name, feature] : variants) {
    const ExprPtr base = feature->param("base");
    // A literal base is the user's to write: refused where the VARIANT writes it.
    if (!base || !base->get_value().is_str()) {
      std::vector<dm::Location> at = dm::param_name_to_location(name, "base", local_features);
      throw shared::UserException("VARIANT-BASE-NOT-A-NAME",
                                  "The base of VARIANT " + name + " names no feature",
                                  at.empty() ? nullptr : shared::make_locations(std::move(at)),
                                  Value::dict({{"feature_name", Value(name)}}));
    }
    const std::string base_name = base->get_value_str();
    const std::vector<std::string> origins = inner_names(feature->param("origin"), local_features);
    const ExprPtr replacement_list = feature->param("replacement");
    // Pairs are taken by position: a replaced feature without its replacement, or one replacement
    // too many, would be dropped without a word.
    if (replacement_list) {
      const std::size_t count = replacement_list->get_inner_exprs(&local_features)->size();
      if (count != origins.size()) {
        const std::string label = feature_label(name, &local_features);
        throw UserException(
            "VARIANT-REPLACEMENT-COUNT-MISMATCH",
            "VARIANT on '" + base_name + "' replaces " + std::to_string(origins.size()) +
                (origins.size() == 1 ? " feature" : " features") + " WITH " +
                std::to_string(count) + (count == 1 ? " replacement" : " replacements") +
                " when defining " + label +
                "; list one replacement for each replaced feature, in the same order.",
            location_of(name, local_features), feature_extensions(name, label));
      }
    }
    _validate_no_external_or_inline_in_path(base_name, origins, local_features,
                                            "VARIANT on '" + base_name + "'", name);
    if (!replacement_list)
      continue;
    ExprPtr replacement;
    auto replacements = replacement_list->get_inner_exprs(&local_features);
    refuse_variant_grouping_key_given_a_value(name, base_name, origins, *replacements,
                                              local_features);
    for (std::size_t i = 0; i < origins.size() && i < replacements->size(); ++i)
      if (origins[i] == base_name)
        replacement = (*replacements)[i]; // the last replacement of an origin listed twice
    if (!replacement)
      continue;
    dm::FeatureFields fields;
    fields.name = name;
    fields.function = "PARENTHESIZED";
    fields.params.set("expr", replacement);
    FeaturePtr identity = dm::create_feature_or_raise(std::move(fields));
    identity->meta = feature->meta;
    identity->properties = feature->properties;
    identity->query_clause = feature->query_clause;
    local_features.set(name, std::move(identity));
    replaced_bases.push_back(name);
  }
  if (!replaced_bases.empty()) {
    std::erase_if(variants, [&](const auto& v) {
      return std::find(replaced_bases.begin(), replaced_bases.end(), v.first) !=
             replaced_bases.end();
    });
    retype_below(replaced_bases, local_features);
    if (variants.empty())
      return;
  }

  // What the request reaches before the copies replace the VARIANTs: a base only VARIANTs read
  // is reached no more afterwards.
  std::unordered_set<std::string> reached_before;
  for (const auto& [name, feature] : local_features.iter_structural_closure())
    reached_before.insert(name);

  const DagRecord dag = dag_with_variants(local_features);
  shared::add_output_data(
      "rewrite_variants", Value(shape_decluttered_info(dag)),
      {.stage = shared::DebugStage::REWRITES, .level = shared::DebugLevel::DEBUG});

  // The names written, in the order first written; the set answers "written already?" for the
  // thousands of nodes that many VARIANTs of a long chain write.
  std::vector<std::string> written;
  std::unordered_set<std::string> written_set;
  auto write = [&](const std::string& name, FeaturePtr feature) {
    // A node that bears the name of a feature the request writes stands where it is written,
    // also when it was built from an equivalent feature written nowhere (a stored one's call):
    // a refusal of it had no place.
    if (const FeaturePtr here = local_features.contains(name) ? local_features.get(name) : nullptr;
        here && here != feature && here->meta.is_dict() &&
        here->meta.as_dict().contains(Value("position_info")) &&
        !(feature->meta.is_dict() && feature->meta.as_dict().contains(Value("position_info")))) {
      feature = std::make_shared<dm::Feature>(*feature);
      Value meta = feature->meta.is_dict() ? feature->meta.copy() : Value::dict();
      meta.as_dict().set(Value("position_info"), here->meta.as_dict().get(Value("position_info")));
      feature->meta = std::move(meta);
    }
    local_features.set(name, std::move(feature));
    if (written_set.insert(name).second)
      written.push_back(name);
  };
  // The context the DAG gave each final VARIANT (with a chain of VARIANTs, that of all of them),
  // read before the nodes replace the VARIANTs of the chain.
  std::unordered_map<std::string, Replacements> final_contexts;
  for (const auto& final_name : local_features.final_nodes)
    if (const FeaturePtr feature = local_features.get(final_name);
        feature && feature->function == "VARIANT")
      final_contexts.emplace(final_name, variant_replacements(final_name, local_features));
  // The end of a chain of VARIANTs: the feature they all vary.
  auto variant_base = [&](FeaturePtr feature) {
    std::set<std::string> seen;
    while (feature->function == "VARIANT") {
      const std::string base = feature->param("base")->get_value_str();
      if (!seen.insert(base).second)
        throw ApplicationException("VARIANT-CYCLE",
                                   "VARIANT " + feature->name + " varies itself through " + base);
      feature = registry::get_feature(base, local_features);
    }
    return feature;
  };

  // Every node is built from the feature as the request defined it, looked up before anything is
  // written: a node may bear the plain name of a feature that it computes under replacements (no
  // other node computes that feature), and the copies of that feature made after it must not
  // start from what it wrote.
  struct Source {
    std::string node;
    FeaturePtr feature;
    bool variant;
  };
  std::vector<Source> sources;
  std::vector<std::string> names = dag.keys();
  std::sort(names.begin(), names.end());
  for (const auto& node : names) {
    if (node.starts_with("#") || is_serialized_array(node))
      continue;
    FeaturePtr feature = registry::get_feature(dag.at(node).original_name, local_features);
    const bool variant = feature->function == "VARIANT";
    sources.push_back({node, variant ? variant_base(feature) : feature, variant});
  }
  for (const auto& [node, feature, variant] : sources) {
    const DagNode& entry = dag.at(node);
    if (variant)
      write(node, renamed_copy(feature, node));
    if (entry.original_name != node || entry.original_parameters != entry.transformed_parameters) {
      auto copy = renamed_copy(feature, node);
      const auto positions = registry::get_function_positions(feature->function.value_or(""));
      const std::size_t n =
          std::min(entry.original_parameters.size(), entry.transformed_parameters.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (entry.original_parameters[i] == entry.transformed_parameters[i])
          continue;
        if (!positions || i >= positions->size())
          throw ApplicationException("VARIANT-POSITION-OUT-OF-RANGE",
                                     "Parameter " + std::to_string(i) + " of " + node +
                                         " has no position in its function");
        copy->params.set((*positions)[i],
                         deserialize_expr(entry.transformed_parameters[i], local_features));
      }
      write(node, copy);
    }
  }

  for (const auto& final_name : std::vector<std::string>(local_features.final_nodes)) {
    const FeaturePtr feature = local_features.get(final_name);
    if (!feature || feature->function != "VARIANT")
      continue;
    const std::string base_name = feature->param("base")->get_value_str();
    const Replacements& own = final_contexts.at(final_name);
    const std::string a = create_unique_node_name(final_name, own);
    const std::string b = create_unique_node_name(base_name, own);
    std::optional<std::string> realising;
    if (local_features.contains(a))
      realising = a;
    else if (local_features.contains(b))
      realising = b;
    if (!realising)
      for (const auto& [node, entry] : dag) {
        if (!entry.equivalent_nodes)
          continue;
        const auto& eq = *entry.equivalent_nodes;
        if (std::find(eq.begin(), eq.end(), a) != eq.end() ||
            std::find(eq.begin(), eq.end(), b) != eq.end()) {
          realising = node;
          break;
        }
      }
    if (!realising)
      for (const auto& [node, entry] : dag)
        if (entry.original_name == base_name &&
            entry.replacements.value_or(Replacements{}) == own) {
          realising = node;
          break;
        }
    if (realising && local_features.contains(*realising))
      write(final_name, renamed_copy(local_features.get(*realising), final_name));
  }

  retype_below(written, local_features);
  // A base that only VARIANTs read, and the features below it that nothing else reads, are no
  // longer computed: left in the layering lists, the base of two variants of an aggregate was
  // aggregated again over its replaced inputs (an input a MACRO's argument stands for is bound
  // nowhere) and regrouped the selected rows by its variants.
  std::unordered_set<std::string> reached_after;
  for (const auto& [name, feature] : local_features.iter_structural_closure())
    reached_after.insert(name);
  // An input a FOR clause binds stays listed: a binding that no variant reads any more is the
  // request's error, which the fetch reports. One bound nowhere, which only the replaced base
  // read (the input a MACRO's argument stands for, read by an aggregate or a window directly),
  // is not computed either: left listed, it was emitted as an INPUT of no binding.
  std::unordered_set<std::string> bound;
  for (const auto& [name, binder] : local_features.iter_all())
    if (binder && binder->function && binder->function->starts_with("BIND_"))
      if (const ExprPtr inputs = binder->param("features"))
        for (auto& input : dm::expr_to_feature_names(inputs))
          bound.insert(std::move(input));
  auto left_behind = [&](const FeatureName& name) {
    if (!reached_before.contains(name) || reached_after.contains(name))
      return false;
    const FeaturePtr feature = local_features.get(name);
    return feature && (feature->function != "INPUT" || !bound.contains(name));
  };
  std::erase_if(local_features.intermediary_nodes, left_behind);
  std::erase_if(local_features.isolated_features, left_behind);
}

// ---------------------------------------------------------------------------------------------

void install_variant_rewrites() {
  // Each rewrites only the features of its one function.
  auto install = [](const char* name, void (*rewrite)(LocalFeatures&), std::string_view function) {
    datamodel::register_local_features_operation(
        name,
        [rewrite](LocalFeatures& lf, const value::CallArgs&) -> Value {
          rewrite(lf);
          return Value();
        },
        datamodel::OperationEdits::IN_PLACE, datamodel::functions_among({function}));
  };
  install("rewrite_prepared_statements", &rewrite_prepared_statements, "PREPARED_STATEMENT");
  install("rewrite_macros", &rewrite_macros, "POTENTIAL-MACRO-OR-UDF");
  install("rewrite_udfs", &rewrite_udfs, "POTENTIAL-MACRO-OR-UDF");
  install("rewrite_variants", &rewrite_variants, "VARIANT");
}

} // namespace tarnvale::translator
