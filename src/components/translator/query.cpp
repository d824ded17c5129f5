#include "components/translator/query.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "components/orchestrator/orchestrator.h"
#include "components/registry/core_store.h"
#include "components/registry/features.h"
#include "components/translator/dependencies.h"
#include "components/translator/feature_captions.h"
#include "components/translator/format/doc.h"
#include "components/translator/format/jterm_format.h"
#include "datamodel/misc/models.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/published.h"

namespace tarnvale::translator {

using datamodel::ExprPtr;
using datamodel::FeaturePtr;
using shared::ApplicationException;
using shared::UserException;
using value::Value;

namespace {

Value names_value(const std::vector<std::string>& names) {
  Value::List items;
  items.reserve(names.size());
  for (const auto& n : names)
    items.emplace_back(n);
  return Value::list(std::move(items));
}

bool has_option(const std::optional<std::vector<std::string>>& options, std::string_view option) {
  return options && std::find(options->begin(), options->end(), option) != options->end();
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The located user error of one feature: its location, and the extensions "feature_name" and
// "feature_label".
[[noreturn]] void raise_for_feature(std::string code, const std::string& message,
                                    const FeatureName& name, const std::string& label,
                                    LocalFeatures& local_features) {
  throw UserException(
      std::move(code), message,
      shared::make_locations(datamodel::feature_name_to_location(name, local_features)),
      Value::dict({{"feature_name", Value(name)}, {"feature_label", Value(label)}}));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The seams

namespace {

shared::Published<QueryStages>& stage_table() {
  static shared::Published<QueryStages> t;
  return t;
}

} // namespace

QueryStages install_query_stages(QueryStages stages) {
  return stage_table().update([&](QueryStages& next) {
    if (stages.new_cte_layout)
      next.new_cte_layout = std::move(stages.new_cte_layout);
    for (auto& [name, builder] : stages.builders)
      next.builders[name] = std::move(builder);
    if (stages.create_query_sqlglot)
      next.create_query_sqlglot = std::move(stages.create_query_sqlglot);
    if (stages.query_final_wrapper_transform_c)
      next.query_final_wrapper_transform_c = std::move(stages.query_final_wrapper_transform_c);
    if (stages.has_aggregation_in_add)
      next.has_aggregation_in_add = std::move(stages.has_aggregation_in_add);
    if (stages.reference_skips_for_binding_validation)
      next.reference_skips_for_binding_validation =
          std::move(stages.reference_skips_for_binding_validation);
  });
}

QueryStages replace_query_stages(QueryStages stages) {
  return stage_table().replace(std::move(stages));
}

const QueryStages& current_query_stages() {
  return stage_table().get();
}

[[noreturn]] void raise_stage_not_available(std::string_view what, std::string_view stage) {
  throw ApplicationException(
      "QUERY-STAGE-NOT-AVAILABLE",
      fmt::format("Query assembly needs {} ({}), which this build does not provide", what, stage));
}

// ---------------------------------------------------------------------------------------------
// Plan stages

Value QueryPlanStage::to_dict() const {
  return Value::dict({{"layer", Value(layer)},
                      {"layer_functions", names_value(layer_functions)},
                      {"cte_type", Value(shared::member_value(cte_type))},
                      {"fields_or_features_to_compute", names_value(fields_or_features_to_compute)},
                      {"fields_or_features_to_report", names_value(fields_or_features_to_report)}});
}

std::string QueryPlanStage::str() const {
  return fmt::format("layer={} layer_functions={} cte_type={} fields_or_features_to_compute={} "
                     "fields_or_features_to_report={}",
                     layer, names_value(layer_functions).repr(), shared::debug_form(cte_type),
                     names_value(fields_or_features_to_compute).repr(),
                     names_value(fields_or_features_to_report).repr());
}

std::optional<Value> QueryPlanStage::getattr(std::string_view name) const {
  if (name == "layer")
    return Value(layer);
  if (name == "layer_functions")
    return names_value(layer_functions);
  if (name == "cte_type")
    return shared::to_value(cte_type);
  if (name == "fields_or_features_to_compute")
    return names_value(fields_or_features_to_compute);
  if (name == "fields_or_features_to_report")
    return names_value(fields_or_features_to_report);
  return std::nullopt;
}

const std::vector<std::pair<LanguageEnum, registry::FunctionTemplateGetter>>&
matching_function_templates() {
  static const std::vector<std::pair<LanguageEnum, registry::FunctionTemplateGetter>> kTable = {
      {LanguageEnum::DUCKDB, &registry::get_function_template_duckdb},
      {LanguageEnum::TRINO, &registry::get_function_template_trino},
      {LanguageEnum::BIGQUERY, &registry::get_function_template_bigquery},
      {LanguageEnum::DATAFUSION, &registry::get_function_template_datafusion},
      {LanguageEnum::POSTGRES, &registry::get_function_template_postgres},
      {LanguageEnum::SQLITE, &registry::get_function_template_sqlite},
      {LanguageEnum::QUERYPLAN, &registry::get_function_template_queryplan}};
  return kTable;
}

std::optional<registry::FunctionTemplateGetter> function_template_getter(LanguageEnum language) {
  for (const auto& [l, getter] : matching_function_templates())
    if (l == language)
      return getter;
  return std::nullopt;
}

namespace {

const std::vector<std::string_view> kPlanBindingFunctions = {"BIND_SQL", "BIND_SQL_OR",
                                                             "BIND_VALUES", "BIND_COLUMNS"};

// The features of one function among those the layer computes, in identifier order.
std::vector<FeatureName> computed_with(const std::vector<FeatureName>& compute,
                                       const std::vector<std::string>& functions,
                                       std::string_view function) {
  std::vector<FeatureName> out;
  for (std::size_t i = 0; i < compute.size(); ++i)
    if (functions[i] == function)
      out.push_back(compute[i]);
  return out;
}

[[noreturn]] void raise_multiple(std::string code, const std::vector<FeatureName>& found,
                                 LocalFeatures& local_features) {
  const FeatureName& first = found.front();
  std::string label = feature_label(first, &local_features);
  std::vector<FeatureName> sorted = found;
  std::sort(sorted.begin(), sorted.end());
  std::string names;
  for (const auto& n : readable_feature_names(sorted, &local_features))
    names += (names.empty() ? "" : ", ") + n;
  std::string message =
      code == "EXTEND-IS-MULTIPLE"
          ? fmt::format("Each EXTEND stage must compute exactly one EXTEND() feature when defining "
                        "{}; this layer has {} ({}).",
                        label, found.size(), names)
          : fmt::format("RELATED must compute exactly one feature in this layer when defining {}; "
                        "got {} ({}).",
                        label, found.size(), names);
  raise_for_feature(std::move(code), message, first, label, local_features);
}

// A binder is no column: the rows it gives are the columns of the features it binds, each read
// from it by an EXTRACT_FROM_TABLE of its own name. A layer that carries a binder to a later one
// (where one of those features is computed) carries those columns instead, each once, in name
// order; the binder's own name would be a column nothing produced. A binder no later
// extraction reads stays as it is.
std::vector<FeatureName> carried_columns(std::int64_t layer, std::vector<FeatureName> report,
                                         const PlanBinders& plan) {
  if (plan.binders.empty())
    return report;
  std::unordered_set<std::string_view> binders;
  for (const auto& n : report)
    if (plan.binders.contains(n))
      binders.insert(n);
  if (binders.empty())
    return report;
  std::vector<FeatureName> out;
  std::unordered_set<std::string> taken(report.begin(), report.end());
  for (const auto& n : report) {
    auto readers = binders.contains(n) ? plan.readers.find(n) : plan.readers.end();
    std::vector<FeatureName> columns;
    if (readers != plan.readers.end())
      for (const auto& [min, column] : readers->second)
        if (min > layer)
          columns.push_back(column);
    if (columns.empty()) {
      out.push_back(n);
      continue;
    }
    std::sort(columns.begin(), columns.end());
    for (auto& column : columns)
      if (taken.insert(column).second)
        out.push_back(std::move(column));
  }
  return out;
}

// A source is no column either: the stage that computes it gives the columns of the features it
// provides. A layer after it that carries the source (a nested query's RELATED or EXTEND reads its
// rows again inside, and is placed after it all the same) carries those columns instead, each
// once; the source's own name would be a column nothing produced.
std::vector<FeatureName> carried_source_columns(std::vector<FeatureName> report,
                                                LocalFeatures& local_features) {
  const auto is_source = [&](const FeatureName& n) {
    const FeaturePtr* held = local_features.features.find(n);
    return held && *held &&
           (*held)->function == std::optional<std::string>("EXTERNAL_WITH_BINDINGS");
  };
  if (std::none_of(report.begin(), report.end(), is_source))
    return report;
  std::vector<FeatureName> out;
  std::unordered_set<std::string> taken;
  for (const auto& n : report)
    if (!is_source(n))
      taken.insert(n);
  for (const auto& n : report) {
    if (!is_source(n)) {
      out.push_back(n);
      continue;
    }
    for (auto& provided :
         datamodel::expr_to_feature_names(local_features.get(n)->param("features")))
      if (taken.insert(provided).second)
        out.push_back(std::move(provided));
  }
  return out;
}

// A reported name may be a field, which the catalogue does not hold.
std::optional<std::string> function_of_held(const FeatureName& n, LocalFeatures& local_features) {
  return local_features.contains(n) ? registry::get_feature_function(n, local_features)
                                    : std::nullopt;
}

bool is_binding_function(const std::optional<std::string>& function) {
  return function && std::find(kPlanBindingFunctions.begin(), kPlanBindingFunctions.end(),
                               *function) != kPlanBindingFunctions.end();
}

// The extractions of the plan that read one of the binders, each under its binder.
void add_binder_readers(PlanBinders& plan,
                        const datamodel::OrderedMap<std::int64_t>& layer_for_feature_min,
                        LocalFeatures& local_features) {
  for (const auto& [name, min] : layer_for_feature_min) {
    if (function_of_held(name, local_features) != "EXTRACT_FROM_TABLE")
      continue;
    const std::optional<std::string> table =
        registry::get_feature_param(name, "table", local_features)->get_value_identifier();
    if (table && plan.binders.contains(*table))
      plan.readers[*table].emplace_back(min, name);
  }
}

} // namespace

PlanBinders plan_binders(const datamodel::OrderedMap<std::int64_t>& layer_for_feature_min,
                         LocalFeatures& local_features) {
  PlanBinders plan;
  for (const auto& [name, min] : layer_for_feature_min)
    if (is_binding_function(function_of_held(name, local_features)))
      plan.binders.insert(name);
  if (!plan.binders.empty())
    add_binder_readers(plan, layer_for_feature_min, local_features);
  return plan;
}

QueryPlanStagePtr
compute_query_plan_stage(std::int64_t layer, const std::vector<FeatureName>& identifiers,
                         const std::optional<std::vector<std::string>>& options,
                         const datamodel::OrderedMap<std::int64_t>& layer_for_feature_min,
                         LocalFeatures& local_features) {
  std::vector<FeatureName> compute, report;
  for (const auto& id : identifiers)
    (layer_for_feature_min.at(id) == layer ? compute : report).push_back(id);
  // Only this layer's names are asked about here.
  PlanBinders binders;
  for (const auto& n : report)
    if (is_binding_function(function_of_held(n, local_features)))
      binders.binders.insert(n);
  if (!binders.binders.empty())
    add_binder_readers(binders, layer_for_feature_min, local_features);
  return compute_query_plan_stage(layer, std::move(compute), std::move(report), options,
                                  layer_for_feature_min, local_features, binders);
}

QueryPlanStagePtr
compute_query_plan_stage(std::int64_t layer, std::vector<FeatureName> compute,
                         std::vector<FeatureName> report,
                         const std::optional<std::vector<std::string>>& options,
                         const datamodel::OrderedMap<std::int64_t>& layer_for_feature_min,
                         LocalFeatures& local_features, const PlanBinders& binders) {
  std::vector<std::string> functions;
  functions.reserve(compute.size());
  for (const auto& n : compute)
    functions.push_back(registry::get_feature_function(n, local_features).value_or(""));
  if (compute.empty() && report.empty())
    throw ApplicationException("NO-FIELDS-OR-FEATURES-TO-COMPUTE-OR-REPORT",
                               "No fields or features to compute or report.");

  // The kind depends on which functions the layer computes, not on how often: it is told from
  // each function once, in the order of their first features.
  std::vector<std::string> distinct;
  {
    std::unordered_set<std::string_view> seen;
    for (const auto& f : functions)
      if (seen.insert(f).second)
        distinct.push_back(f);
  }
  const bool transform_a = has_option(options, "transform_a");
  auto any_of = [&](const std::vector<std::string_view>& set) {
    return std::any_of(distinct.begin(), distinct.end(), [&](const std::string& f) {
      return std::find(set.begin(), set.end(), f) != set.end();
    });
  };
  CteTypeEnum kind;
  if (transform_a && contains(distinct, "INPUT_TRANSFORM_L")) {
    kind = CteTypeEnum::SOURCE_ARRAY;
  } else if (any_of(kPlanBindingFunctions)) {
    kind = CteTypeEnum::KEYS_AND_INPUTS;
  } else if (contains(distinct, "EXTERNAL_WITH_BINDINGS")) {
    kind = CteTypeEnum::SOURCE;
  } else if (contains(distinct, "EXTEND")) {
    auto extends = computed_with(compute, functions, "EXTEND");
    if (extends.size() != 1)
      raise_multiple("EXTEND-IS-MULTIPLE", extends, local_features);
    ExprPtr base = registry::get_feature_param(extends[0], "base", local_features);
    // Only read: a copy would cost the row's width at each step of a chain of EXTENDs.
    const datamodel::TypePtr base_type =
        registry::held_feature_type(base->get_value_str(), local_features);
    if (base_type->is_scalar() || base_type->is_row()) {
      kind = CteTypeEnum::EXTEND_ROW;
    } else if (base_type->is_array() || base_type->is_array_of_rows()) {
      kind = CteTypeEnum::EXTEND_ARRAY_OF_ROWS;
    } else {
      std::string label = feature_label(extends[0], &local_features);
      raise_for_feature("UNSUPPORTED-TYPE-FOR-FEATURE-BASE",
                        fmt::format("EXTEND() base must be ROW, ARRAY, or ARRAY(ROW(...)) when "
                                    "defining {}; got {}.",
                                    label, base_type->serialize(LanguageEnum::QUELM)),
                        extends[0], label, local_features);
    }
  } else if (contains(distinct, "RELATED")) {
    auto related = computed_with(compute, functions, "RELATED");
    if (related.size() != 1)
      raise_multiple("RELATED-IS-MULTIPLE", related, local_features);
    const auto& test = current_query_stages().has_aggregation_in_add;
    if (!test)
      raise_stage_not_available("has_aggregation_in_add", "the RELATED stages");
    kind = test(related[0], local_features) ? CteTypeEnum::RELATED_AGGREGATION
                                            : CteTypeEnum::RELATED_LOOKUP;
  } else if (std::any_of(distinct.begin(), distinct.end(),
                         [](const std::string& f) { return registry::is_aggregate_function(f); })) {
    kind = transform_a ? CteTypeEnum::AGGREGATE_ARRAY : CteTypeEnum::AGGREGATE;
  } else if (contains(distinct, "AGGREGATE")) {
    kind = CteTypeEnum::AGGREGATE;
  } else if (contains(distinct, "UNNEST")) {
    kind = CteTypeEnum::UNNEST;
  } else if (contains(distinct, "ARRAY_MERGE_JOIN_FN")) {
    kind = CteTypeEnum::ARRAY_MERGE_JOIN;
  } else if (contains(distinct, "TRANSFORM_L")) {
    kind = CteTypeEnum::TRANSFORM_L;
  } else if (contains(distinct, "TRANSFORM_U")) {
    kind = CteTypeEnum::TRANSFORM_U;
  } else if (contains(distinct, "RECURSE")) {
    kind = CteTypeEnum::RECURSE;
  } else {
    kind = transform_a ? CteTypeEnum::STANDARD_ARRAY : CteTypeEnum::STANDARD;
  }

  report = carried_columns(layer, std::move(report), binders);
  report = carried_source_columns(std::move(report), local_features);
  return std::make_shared<QueryPlanStage>(layer, std::move(distinct), kind, std::move(compute),
                                          std::move(report));
}

// ---------------------------------------------------------------------------------------------
// Stage filters and formulas

std::map<std::int64_t, ExprPtr>
get_where_by_layer(const datamodel::OrderedMap<std::int64_t>& layer_for_feature_min,
                   const ExprPtr& where, const LocalFeatures& local_features) {
  if (!where)
    throw ApplicationException("GET-WHERE-BY-LAYER-NOT-EXPR", "where=None should be an Expr");
  std::map<std::int64_t, ExprPtr> out;
  for (const auto& [name, layer] : layer_for_feature_min)
    if (!out.contains(layer))
      out.emplace(layer, datamodel::Expression::Empty());
  if (!local_features.has_option("transform_a") || where->is_empty())
    return out;
  const auto* layer = layer_for_feature_min.find(where->get_value_str());
  if (!layer)
    return out;
  out[*layer] = std::make_shared<datamodel::ArrayExpr>(std::vector<ExprPtr>{where},
                                                       datamodel::scalar_type("BOOLEAN"));
  return out;
}

datamodel::OrderedMap<std::string> create_formula(const std::vector<FeatureName>& feature_names,
                                                  LocalFeatures& local_features_specific) {
  // One formatter for all of them; a failure to build it ends the call.
  format::JtermFactoryOptions options;
  options.features_to_format = feature_names;
  const Value formatter = format::jterm_format_factory(local_features_specific, options);
  datamodel::OrderedMap<std::string> out;
  for (const auto& name : feature_names) {
    if (out.contains(name))
      continue;
    try {
      format::JtermCall call;
      call.top_level = true;
      out.set(name,
              format::pretty_print(
                  format::call_jterm_fn(formatter, datamodel::Expression::Identifier(name), call),
                  200));
    } catch (const UserException& e) {
      out.set(name, "ERROR_COMPUTING_FORMULA : " + e.message);
    } catch (const ApplicationException& e) {
      out.set(name, "ERROR_COMPUTING_FORMULA : " + e.message);
    } catch (const std::exception& e) {
      out.set(name, std::string("ERROR_COMPUTING_FORMULA : ") + e.what());
    }
  }
  return out;
}

void _append_legacy_cte_fragment(std::vector<std::string>& ctes, const std::string& fragment) {
  if (!fragment.empty())
    ctes.push_back(fragment);
}

// ---------------------------------------------------------------------------------------------
// Catalogue checks

namespace {

std::optional<std::string> function_of(const FeatureName& name, LocalFeatures& local_features) {
  FeaturePtr f = local_features.get(name);
  return f ? f->function : std::nullopt;
}

} // namespace

std::vector<FeatureName> query_needed_features(const LocalFeatures& local_features) {
  std::vector<FeatureName> out;
  std::unordered_set<std::string_view> seen;
  for (const auto& f : local_features.final_nodes)
    if (seen.insert(f).second)
      out.push_back(f);
  for (const auto& n : get_upstream_dependencies(local_features.final_nodes, local_features))
    out.push_back(n);
  return out;
}

std::vector<std::string> general_validation_issues(const LocalFeatures& local_features) {
  std::vector<std::string> issues;
  for (const auto& [name, feature] : local_features.iter_all()) {
    if (!feature) {
      issues.push_back(fmt::format("Catalogue entry {} holds no feature.", Value(name).repr()));
      continue;
    }
    if (feature->name != name)
      issues.push_back(fmt::format("Feature {} is stored under the name {}.",
                                   Value(feature->name).repr(), Value(name).repr()));
    if (!feature->function || feature->function->empty())
      issues.push_back(fmt::format("Feature {} has no function.", Value(name).repr()));
  }
  return issues;
}

bool is_valid_for_query_writing(LocalFeatures& local_features) {
  return is_valid_for_query_writing(local_features, query_needed_features(local_features));
}

bool is_valid_for_query_writing(LocalFeatures& local_features,
                                const std::vector<FeatureName>& needed) {
  return !first_inline_extract(local_features, needed);
}

std::optional<FeatureName> first_inline_extract(LocalFeatures& local_features,
                                                const std::vector<FeatureName>& needed) {
  for (const auto& n : needed) {
    auto function = function_of(n, local_features);
    if (function &&
        (function->starts_with("EXTERNAL_SQL_") || function->starts_with("EXTERNAL_VIEW_")))
      return n;
  }
  return std::nullopt;
}

bool is_valid_for_query_evaluation(LocalFeatures& local_features) {
  return is_valid_for_query_evaluation(local_features, query_needed_features(local_features));
}

bool is_valid_for_query_evaluation(LocalFeatures& local_features,
                                   const std::vector<FeatureName>& needed) {
  std::unordered_set<std::string> bound;
  for (const auto& [binding, targets] : compute_bind_dependencies(local_features))
    bound.insert(targets.begin(), targets.end());
  for (const auto& n : needed) {
    auto function = function_of(n, local_features);
    if (function && (*function == "INPUT" || *function == "VARIANT" || *function == "MACRO") &&
        !bound.contains(n))
      return false;
  }
  return true;
}

std::vector<FeatureName> unbound_needed_inputs(LocalFeatures& local_features,
                                               const std::vector<FeatureName>& needed) {
  std::unordered_set<std::string> bound;
  for (const auto& [binding, targets] : compute_bind_dependencies(local_features))
    bound.insert(targets.begin(), targets.end());
  std::vector<FeatureName> out;
  for (const auto& n : needed) {
    const auto function = function_of(n, local_features);
    // A macro's, variant's or prepared statement's own inputs are bound where it is called,
    // expanded or prepared: the caller leaves those out. Any other input its definition reads
    // still needs a binding of the request.
    if (function == "INPUT" && !bound.contains(n))
      out.push_back(n);
  }
  return out;
}

void raise_for_unbound_stored_inputs(LocalFeatures& local_features,
                                     const std::vector<FeatureName>& loaded,
                                     const std::string& current_reference) {
  // A RECURSE body binds its PREV (and STEP) rows itself and nothing else: a stored feature it
  // reads over another INPUT has no value there, nested as the body's query is.
  const std::size_t dot = current_reference.rfind('.');
  const bool recurse_body = std::string_view(current_reference)
                                .substr(dot == std::string::npos ? 0 : dot + 1)
                                .starts_with("recurse_sql_");
  const shared::OutputDataStack stack = shared::get_output_data_stack();
  if (!recurse_body) {
    if (!stack || stack->size() > 2)
      return;
    const auto& exempt = current_query_stages().reference_skips_for_binding_validation;
    if (exempt && exempt(current_reference))
      return;
  }
  std::vector<FeatureName> unbound = unbound_needed_inputs(local_features, loaded);
  // What a feature reads other than through a variant, a macro or a prepared statement, which
  // supply their own inputs, and other than the nested query of a form that binds its own.
  auto binds_to = [](const datamodel::Feature& f) -> ExprPtr {
    if (!f.function ||
        (*f.function != "EXTEND" && *f.function != "RELATED" && *f.function != "RELATED_EXTEND"))
      return nullptr;
    ExprPtr binding = f.param("binding_features");
    return binding && !binding->is_empty() ? binding : nullptr;
  };
  auto reads_of = [&](std::vector<FeatureName> pending) {
    std::unordered_set<std::string> read;
    while (!pending.empty()) {
      const FeatureName name = std::move(pending.back());
      pending.pop_back();
      if (!local_features.contains(name) || !read.insert(name).second)
        continue;
      const FeaturePtr f = local_features.get(name);
      // A variant's replacements are computed over the rows the variant is selected on: an
      // input they read (the replaced one included) needs its binding there.
      if (f && f->function && *f->function == "VARIANT") {
        if (const ExprPtr replacements = f->param("replacement"))
          if (auto items = replacements->get_inner_exprs(&local_features))
            for (const ExprPtr& item : *items)
              if (auto n = item ? item->get_value_feature_name() : std::nullopt)
                pending.push_back(*n);
        continue;
      }
      if (f && f->function && (*f->function == "MACRO" || *f->function == "PREPARED_STATEMENT"))
        continue;
      // The outer rows of a form that binds its nested query read only its base; what its body
      // reads belongs to the nested query.
      if (f && binds_to(*f)) {
        for (auto& dep : followed_literal_reads(f->param("base")).names)
          pending.push_back(std::move(dep));
        continue;
      }
      for (auto& dep : compute_direct_dependencies(name, local_features))
        pending.push_back(std::move(dep));
    }
    return read;
  };
  auto raise_unbound = [&](const std::vector<FeatureName>& names) {
    if (names.empty())
      return;
    std::string labels;
    for (const auto& label : readable_feature_names(names, &local_features))
      labels += (labels.empty() ? "" : ", ") + label;
    // The input is the registry's: the error stands at the term of the request that reads it,
    // the innermost one written in the request's text (a variant or macro that neither replaces
    // nor takes it, or the operation over it).
    std::vector<datamodel::Location> at;
    std::size_t reach = 0;
    std::vector<FeatureName> term_reads; // what the term found reads directly
    for (const auto& [name, feature] : local_features.iter_all()) {
      if (!feature || feature->function == "INPUT")
        continue;
      std::vector<datamodel::Location> here =
          datamodel::feature_name_to_location(name, local_features);
      if (here.empty())
        continue;
      // A variant, a macro, or the call of a macro: what its base reads that it does not supply.
      FeaturePtr form = feature;
      if (feature->function == "POTENTIAL-MACRO-OR-UDF")
        if (const ExprPtr called = feature->param("function"); called && called->is_identifier())
          if (auto n = called->get_value_identifier(); n && local_features.contains(*n))
            form = local_features.get(*n);
      std::unordered_set<std::string> read;
      if (form && (form->function == "VARIANT" || form->function == "MACRO" ||
                   form->function == "PREPARED_STATEMENT")) {
        if (const ExprPtr base = form->param("base"))
          if (auto n = base->get_value_feature_name())
            read = reads_of({*n});
      } else {
        read = reads_of({name});
      }
      if (read.contains(names.front()) && (at.empty() || read.size() < reach)) {
        at = std::move(here);
        reach = read.size();
        // A variant, a macro and a call stand where they are written.
        term_reads = form == feature && feature->function != "VARIANT" &&
                             feature->function != "MACRO" &&
                             feature->function != "PREPARED_STATEMENT"
                         ? compute_direct_dependencies(name, local_features)
                         : std::vector<FeatureName>{};
      }
    }
    // Read by no definition of the request: the selected stored feature that leads to it is
    // named, for the caller that knows where the SELECT list writes it.
    Value extensions;
    // The stored feature that the term writes and that leads to the input, named for the caller
    // that knows where the term's text writes it.
    if (!at.empty())
      for (const FeatureName& read : term_reads)
        if (datamodel::feature_name_to_location(read, local_features).empty() &&
            !is_unnamed_feature_name(read) &&
            (read == names.front() || reads_of({read}).contains(names.front()))) {
          extensions = Value::dict(
              {{"feature_name", read}, {"feature_label", feature_label(read, &local_features)}});
          break;
        }
    if (at.empty())
      for (const FeatureName& selected : local_features.final_nodes) {
        FeaturePtr f = local_features.contains(selected) ? local_features.get(selected) : nullptr;
        std::vector<FeatureName> from{selected};
        if (f && (f->function == "VARIANT" || f->function == "MACRO" ||
                  f->function == "PREPARED_STATEMENT"))
          if (const ExprPtr base = f->param("base"))
            if (auto n = base->get_value_feature_name())
              from = {*n};
        if (reads_of(std::move(from)).contains(names.front())) {
          extensions = Value::dict({{"feature_name", selected},
                                    {"feature_label", feature_label(selected, &local_features)}});
          break;
        }
      }
    throw UserException(
        "NOT-VALID-FOR-EVALUATION",
        "Every INPUT(), VARIANT(), and MACRO() feature in this query must be bound with "
        "BIND_VALUE(), BIND_VALUES(), or BIND_COLUMNS() in FOR before execution (query "
        "reference " +
            Value(current_reference).repr() + "); still unbound: " + labels + ".",
        at.empty() ? nullptr : shared::make_locations(std::move(at)), extensions);
  };
  if (unbound.empty())
    return;
  // A stored input that a variant of the request replaces, or that a macro or prepared statement
  // of the request takes as its own, is bound where the variant is expanded or the call is made,
  // as for a local one; so is one that an EXTEND or RELATED binds with BIND TO, for its nested
  // query. An input still read elsewhere is refused with the request's bindings.
  std::unordered_set<std::string> supplied;
  for (const auto& [name, feature] : local_features.features) {
    if (!feature || !feature->function)
      continue;
    const std::string_view param =
        *feature->function == "VARIANT"                                               ? "origin"
        : *feature->function == "MACRO" || *feature->function == "PREPARED_STATEMENT" ? "inputs"
                                                                                      : "";
    const ExprPtr listed = param.empty() ? binds_to(*feature) : feature->param(param);
    if (!listed)
      continue;
    if (auto items = listed->get_inner_exprs(&local_features))
      for (const ExprPtr& item : *items)
        if (auto n = item ? item->get_value_feature_name() : std::nullopt) {
          supplied.insert(*n);
          // What a replaced feature reads is replaced with it.
          if (*feature->function == "VARIANT" && local_features.contains(*n))
            for (auto& upstream : get_upstream_dependencies({*n}, local_features))
              supplied.insert(std::move(upstream));
        }
  }
  if (supplied.empty())
    return raise_unbound(unbound);
  // What the selection reads other than through those forms still needs its binding.
  const std::unordered_set<std::string> read = reads_of(local_features.final_nodes);
  std::erase_if(unbound,
                [&](const FeatureName& n) { return supplied.contains(n) && !read.contains(n); });
  raise_unbound(unbound);
}

void raise_transform_forbidden_if_needed(LocalFeatures& local_features, bool transforms_only) {
  struct Rule {
    std::vector<std::string_view> functions;
    std::string_view code;
    bool label_is_function;
    std::string_view label;
    std::string_view remediation;
  };
  static const std::vector<Rule> kRules = {
      {{"TRANSFORM_U", "TRANSFORM_L", "TRANSFORM_A", "TRANSFORM_C"},
       "TRANSFORM-FORBIDDEN-TRANSFORM",
       false,
       "TRANSFORM",
       "use successive TRANSFORM() calls on the array instead (for example "
       "arr.TRANSFORM(SELECT field AS x).TRANSFORM(SELECT ...)), or flatten nested arrays with "
       "ARRAY_MERGE and FLATTEN()."},
      {{"EXTEND"},
       "TRANSFORM-FORBIDDEN-EXTEND",
       false,
       "EXTEND",
       "enrich the array with EXTEND() before TRANSFORM() instead: define the EXTEND() as a "
       "feature of its own and pass its name to TRANSFORM(), or chain TRANSFORM() after it "
       "(arr.EXTEND(...).TRANSFORM(SELECT ...))."},
      {{"RECURSE"},
       "TRANSFORM-FORBIDDEN-RECURSE",
       false,
       "RECURSE",
       "run RECURSE() on the array before TRANSFORM() instead."},
      {{"RELATED", "RELATED_EXTEND"}, "TRANSFORM-FORBIDDEN-RELATED", true, "", ""},
      {{"UNNEST"},
       "TRANSFORM-FORBIDDEN-UNNEST",
       false,
       "UNNEST",
       "it introduces a second, uncontrolled level of row expansion inside a single TRANSFORM; "
       "flatten the nested array first with FLATTEN()/ARRAY_MERGE(), or expand it with its own "
       "TRANSFORM() call outside this one."},
      {{"EXTERNAL_COLUMNS", "INLINE_COLUMNS"},
       "TRANSFORM-FORBIDDEN-EXTERNAL-COLUMNS",
       true,
       "",
       "map data sources with EXTERNAL_COLUMNS() before TRANSFORM() instead."},
      {{"EXTERNAL_SQL", "EXTERNAL_VIEW", "EXTERNAL_SQL_QUERY", "EXTERNAL_VIEW_QUERY",
        "EXTERNAL_SQL_EXTRACT", "EXTERNAL_VIEW_EXTRACT"},
       "TRANSFORM-FORBIDDEN-EXTERNAL",
       true,
       "",
       "use EXTERNAL_COLUMNS() before TRANSFORM() instead of legacy EXTERNAL_SQL_* / "
       "EXTERNAL_VIEW_* calls."},
      {{"EXTERNAL_REDIS", "EXTERNAL_HTTP"},
       "TRANSFORM-FORBIDDEN-EXTERNAL",
       true,
       "",
       "resolve external data before TRANSFORM() instead."},
  };
  for (const auto& n : query_needed_features(local_features)) {
    auto function = function_of(n, local_features);
    if (!function)
      continue;
    // A stored input the query reads has a value per row of the outer query, which binds it: an
    // outer feature, whatever name the query gives it. The inputs that stand for the rows' fields
    // and the carried features are bound to the query's source by now; an input the query
    // defines itself is stored nowhere.
    if (*function == "INPUT" && !transforms_only)
      if (const auto store = registry::registry_store_in_scope(); store && store->is_feature(n))
        throw orchestrator::transform_forbidden_outer_feature_error(n);
    for (const auto& rule : kRules) {
      if (transforms_only && rule.code != "TRANSFORM-FORBIDDEN-TRANSFORM")
        break;
      if (std::find(rule.functions.begin(), rule.functions.end(), *function) ==
          rule.functions.end())
        continue;
      std::string label = rule.label_is_function ? *function : std::string(rule.label);
      std::string remediation =
          rule.code == "TRANSFORM-FORBIDDEN-RELATED"
              ? "use " + *function + "() before TRANSFORM() for cross-entity data instead."
              : std::string(rule.remediation);
      // The listener's message, its final stop moved after the feature it names.
      std::string feature = feature_label(n, &local_features);
      if (remediation.ends_with("."))
        remediation.pop_back();
      raise_for_feature(std::string(rule.code),
                        fmt::format("TRANSFORM() inner queries cannot include {}(); {} when "
                                    "defining {}.",
                                    label, remediation, feature),
                        n, feature, local_features);
    }
  }
}

} // namespace tarnvale::translator
