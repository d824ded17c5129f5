// The RELATED stage: entry, lookup, aggregation, ON aggregation, output types and the pipeline
// records.
#include "components/translator/query_sql/related.h"

#include <algorithm>
#include <optional>
#include <set>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies.h"
#include "components/translator/dependencies_outer_keys.h"
#include "components/translator/dialect_keys.h"
#include "components/translator/feature_captions.h"
#include "components/translator/fetch.h"
#include "components/translator/inference.h"
#include "components/translator/query.h"
#include "components/translator/query_sql/extend.h"
#include "components/translator/query_sql/sql_pipeline_log_common.h"
#include "components/translator/query_sql/stage_frame.h"
#include "components/translator/rewrites/rewrite_features_related.h"
#include "components/translator/rewrites/rewrite_related.h"
#include "components/translator/utils.h"
#include "datamodel/misc/QueryAttributes.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {

using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::FeaturePtr;
using datamodel::TypePtr;
using shared::LanguageEnum;
using value::Value;
namespace f = stage_frame;

namespace {

// The type of an outer key: its inferred one, else the one its input declares.
TypePtr outer_key_type(const FeatureName& key, LocalFeatures& lf) {
  if (TypePtr type = registry::get_feature_type(key, lf); type && !type->is_unknown())
    return type;
  const FeaturePtr feature = registry::get_feature(key, lf);
  if (ExprPtr declared = feature ? feature->params.get("type") : nullptr;
      declared && declared->is_literal())
    return declared->get_value_type();
  return nullptr;
}

} // namespace

namespace {

using K = shared::CteTypeEnum;

std::string function_of(std::string_view name, LocalFeatures& lf) {
  return registry::get_feature_function(name, lf).value_or("");
}

std::vector<std::string> inner_values(const ExprPtr& expr, LocalFeatures& lf) {
  std::vector<std::string> out;
  if (!expr || expr->is_empty())
    return out;
  const Value values = expr->get_inner_values(&lf);
  if (values.is_list())
    for (const auto& v : values.items())
      out.push_back(v.is_str() ? v.as_str() : v.str());
  return out;
}

datamodel::FeaturePtr input_stub(const std::string& name, TypePtr type) {
  datamodel::Params params;
  params.set("type", Expression::LiteralType(std::move(type)));
  return datamodel::create_feature_or_raise({.name = name, .function = "INPUT", .params = params});
}

std::string outer_name(const datamodel::OrderedMap<std::string>& renames, const std::string& n) {
  const std::string* renamed = renames.find(n);
  return renamed ? *renamed : n;
}

// What one user error of the entry carries.
struct ErrorSite {
  std::string label;
  shared::Locations location;
  Value extensions;
};
ErrorSite error_site(std::string_view feature_final, LocalFeatures& lf) {
  ErrorSite s;
  s.label = feature_label(feature_final, &lf);
  s.location = shared::make_locations(datamodel::feature_name_to_location(feature_final, lf));
  s.extensions = Value::dict(
      {{"feature_name", Value(std::string(feature_final))}, {"feature_label", Value(s.label)}});
  return s;
}
[[noreturn]] void raise(const ErrorSite& s, std::string code, std::string message) {
  throw shared::UserException(std::move(code), std::move(message), s.location, s.extensions);
}

// The stage as the builders share it.
struct Stage {
  FeatureName feature_final;
  FeatureName add_feature_name;
  LocalFeaturesPtr clean_source;
  LocalFeaturesPtr lf;
  Value jinja_params;
  std::vector<FeatureName> features_non_affected;
  LanguageEnum language;
};

void log_fetch(const Stage& s, const std::shared_ptr<datamodel::QueryAttributes>& attributes,
               const LocalFeaturesPtr& inner, const std::string& reference,
               const FetchSqlQueryOutput* out) {
  if (!f::collecting_records())
    return;
  if (!out) {
    f::record_sql_generation("related_fetch_sql_query_call",
                             fetch_sql_query_call_payload({.feature_name = s.feature_final,
                                                           .query_attributes = attributes,
                                                           .local_features_specific = inner,
                                                           .language = shared::to_value(s.language),
                                                           .reference = reference}));
    return;
  }
  auto pair = [](const NameAndType& p) { return Value::tuple({Value(p.first), Value(p.second)}); };
  Value::List inputs;
  for (const auto& input : out->inputs) {
    if (const auto* single = std::get_if<NameAndType>(&input)) {
      inputs.push_back(pair(*single));
      continue;
    }
    Value::List group;
    for (const auto& p : std::get<std::vector<NameAndType>>(input))
      group.push_back(pair(p));
    inputs.push_back(Value::list(std::move(group)));
  }
  Value::List outputs;
  for (const auto& p : out->outputs)
    outputs.push_back(pair(p));
  f::record_sql_generation(
      "related_fetch_sql_query_result",
      fetch_sql_query_result_payload({.feature_name = s.feature_final,
                                      .reference = reference,
                                      .query_sql = out->query,
                                      .outputs = Value::list(std::move(outputs)),
                                      .inputs = Value::list(std::move(inputs)),
                                      .label_local_features = inner,
                                      .terminal_cte = out->terminal_cte}));
}

FetchSqlQueryOutput nested_fetch(const Stage& s, const LocalFeaturesPtr& inner,
                                 const std::vector<std::string>& select,
                                 const std::string& reference) {
  datamodel::QueryAttributesFields fields;
  fields.select = Expression::IdentifierList(select);
  auto attributes = std::make_shared<datamodel::QueryAttributes>(fields);
  log_fetch(s, attributes, inner, reference, nullptr);
  FetchSqlQueryOutput out = fetch_sql_query({.query_attributes = attributes,
                                             .local_features_specific = inner,
                                             .language = s.language,
                                             .reference = reference});
  log_fetch(s, attributes, inner, reference, &out);
  return out;
}

std::string emit(const RelatedSqlgArgs& args) {
  const SqlgStageServices services = current_sqlg_stage_services();
  std::function<std::string(const RelatedSqlgArgs&)> fn;
  std::string name;
  if (args.kind == "lookup") {
    fn = services.emit_related_lookup_sqlglot;
    name = "emit_related_lookup_sqlglot";
  } else if (args.kind == "aggregation") {
    fn = services.emit_related_aggregation_sqlglot;
    name = "emit_related_aggregation_sqlglot";
  } else {
    fn = services.emit_related_on_aggregation_sqlglot;
    name = "emit_related_on_aggregation_sqlglot";
  }
  if (!fn)
    raise_sqlg_stage_not_available(name);
  return fn(args);
}

// A nested compilation's text names the CTEs by their inline names, which its WITH list defines;
// elsewhere by their tokens, which the layout resolves when it assembles the query.
bool inline_names(const Value& jinja_params) {
  return !f::has_sqlg_plan(jinja_params) && !f::flag_entry(jinja_params, "is_root_cte_layout");
}

std::string previous_layer_name(const Value& jinja_params) {
  const std::string prefix = f::text_entry(jinja_params, "cte_prefix");
  const std::int64_t layer = f::int_entry(jinja_params, "layer");
  if (inline_names(jinja_params))
    return f::legacy_name(prefix, layer - 1);
  return f::placeholder(f::entry(jinja_params, "cte_layout"), prefix, layer - 1);
}

// The template road: registers both CTEs, writes the assembly and final records, returns the
// legacy text (the ON form returns nothing, its CTEs reach the query through the layout).
std::string finish(const Stage& s, const RelatedSqlgArgs& args, const Value& join_on) {
  const Value layout = f::entry(s.jinja_params, "cte_layout");
  const std::string prefix = f::text_entry(s.jinja_params, "cte_prefix");
  const std::int64_t layer = f::int_entry(s.jinja_params, "layer");
  const RelatedPlaceholder ph = [&](std::int64_t l, const std::optional<std::string>& sub) {
    return f::placeholder(layout, prefix, l, sub);
  };
  RelatedBodies bodies = related_stage_bodies(args, s.language, ph, layer);
  const K default_kind = args.kind == "lookup" ? K::RELATED_LOOKUP : K::RELATED_AGGREGATION;
  const Value cte_type = f::entry_or(s.jinja_params, "cte_type", shared::to_value(default_kind));
  const std::optional<std::string> name =
      f::feature_name_for_stage(s.jinja_params).value_or(s.feature_final);
  const std::string path = f::query_path(s.jinja_params);
  const std::string sub_ph = ph(layer, bodies.sub.sub_name);
  const std::string main_ph = ph(layer, std::nullopt);
  const bool root = f::flag_entry(s.jinja_params, "is_root_cte_layout");
  if (!root && layer > 0) {
    // The legacy text of a nested compilation names the previous layer inline.
    const std::string from = ph(layer - 1, std::nullopt);
    const std::string to = f::legacy_name(prefix, layer - 1);
    for (auto at = bodies.main_body.find(from); at != std::string::npos;
         at = bodies.main_body.find(from, at + to.size()))
      bodies.main_body.replace(at, from.size(), to);
  }
  f::register_cte(layout, {.placeholder = sub_ph,
                           .body = bodies.sub.body,
                           .depends_on = bodies.sub.depends_on,
                           .cte_type = cte_type,
                           .feature_name = name,
                           .query_path = path});
  f::register_cte(layout, {.placeholder = main_ph,
                           .body = bodies.main_body,
                           .depends_on = bodies.main_depends_on,
                           .cte_type = cte_type,
                           .feature_name = name,
                           .query_path = path});
  if (args.kind == "on")
    return "";
  if (f::collecting_records()) {
    Value assembly_value = Value::dict();
    auto& assembly = assembly_value.as_dict();
    assembly.set(Value("feature_name"), Value(s.feature_final));
    assembly.set(Value("mode"), Value(args.kind));
    assembly.set(Value("sub_name"), Value(bodies.sub.sub_name));
    assembly.set(Value("sub_placeholder"), Value(sub_ph));
    assembly.set(Value("main_placeholder"), Value(main_ph));
    assembly.set(Value("sub_body"), Value(args.inner_sql));
    assembly.set(Value("sub_body_cte_indent"), Value(std::int64_t{1}));
    assembly.set(Value("main_body"), Value(bodies.main_body));
    assembly.set(Value("join_on"), join_on);
    assembly.set(Value("output_column"), feature_ref(s.add_feature_name, *s.clean_source));
    f::record_sql_generation("related_assembly", assembly_value);
    f::record_sql_generation("related_pipeline_final",
                             Value::dict({{"feature_name", Value(s.feature_final)},
                                          {"mode", Value(args.kind)},
                                          {"layer", Value(layer)},
                                          {"cte_prefix", Value(prefix)},
                                          {"sub_name", Value(bodies.sub.sub_name)},
                                          {"sub_placeholder", Value(sub_ph)}}));
  }
  return _related_finish_stage(s.jinja_params, bodies.sub.sub_name, sub_ph, bodies.sub.body,
                               bodies.main_body);
}

RelatedSqlgArgs args_of(const Stage& s, std::string kind, const FetchSqlQueryOutput& fetched) {
  RelatedSqlgArgs a;
  a.jinja_params = s.jinja_params;
  a.kind = std::move(kind);
  a.feature_final = s.feature_final;
  a.add_feature_name = s.add_feature_name;
  a.features_non_affected = s.features_non_affected;
  a.inner_sql = fetched.query;
  a.inner_tree = fetched.query_tree;
  return a;
}

// --- Lookup
// ---------------------------------------------------------------------------------------

// A lookup reads the added feature from the key alone: the binding that holds the key stays out
// of its inner query, so any other column of that binding has no value there.
void refuse_lookup_of_binder_columns(const ErrorSite& site, const FeatureName& add,
                                     const FeatureName& key, LocalFeatures& lf) {
  std::vector<FeatureName> read;
  if (add != key && function_of(add, lf) == "INPUT")
    read.push_back(add);
  for (const auto& input : get_input_features(add, lf))
    if (input != key)
      read.push_back(input);
  if (read.empty())
    return;
  std::vector<FeatureName> columns, elsewhere;
  for (const auto& [binder, bound] : _extend_on_iter_binders(lf)) {
    const bool holds_key = std::find(bound.begin(), bound.end(), key) != bound.end();
    // A binding of one row gives every outer row its value, and so does the outer rows' own
    // binding: only another NESTED binding of several rows has rows that are not the key's.
    if (!holds_key && (binds_one_row(binder, lf) || !binds_nested_rows(binder, lf)))
      continue;
    for (const auto& n : read)
      if (std::find(bound.begin(), bound.end(), n) != bound.end())
        (holds_key ? columns : elsewhere).push_back(n);
  }
  auto labels_of = [&lf](std::vector<FeatureName> names) {
    names = f::unique_names(names);
    std::sort(names.begin(), names.end());
    std::string labels;
    for (const auto& l : readable_feature_names(names, &lf))
      labels += (labels.empty() ? "" : ", ") + l;
    return labels;
  };
  const std::string add_label = readable_feature_names({add}, &lf).at(0);
  const std::string key_label = readable_feature_names({key}, &lf).at(0);
  // An input of another binding of several rows has rows of its own, none of them the key's: in
  // the lookup it would give each outer row once per row of that binding, or no value at all.
  if (columns.empty() && !elsewhere.empty())
    raise(site, "RELATED-LOOKUP-READS-OTHER-BINDING",
          "RELATED() lookup computes add=" + add_label + " from its key " + key_label +
              " alone, but it also reads " + labels_of(elsewhere) +
              ", bound in another FOR binding, when defining " + site.label +
              ". Look up only what the key determines and combine it with the other inputs "
              "outside RELATED().");
  if (columns.empty())
    return;
  raise(site, "RELATED-LOOKUP-READS-BINDING-COLUMN",
        lookup_reads_binding_column_message(add_label, key_label, labels_of(columns), site.label));
}

std::string build_lookup(Stage& s, const FeatureName& input_feature,
                         const std::string& base_feature_name) {
  LocalFeatures& lf = *s.lf;
  const std::vector<std::string> pass_through =
      pass_through_features_excluding_added_overlap(s.features_non_affected, {s.add_feature_name});
  std::vector<std::string> overlap;
  for (const auto& n : s.features_non_affected)
    if (n == s.add_feature_name)
      overlap.push_back(n);
  datamodel::OrderedMap<std::string> renames;
  if (std::find(pass_through.begin(), pass_through.end(), input_feature) != pass_through.end())
    renames.set(input_feature, "XOUTER_" + input_feature);
  for (const auto& n : overlap)
    renames.set(n, "XOUTER_" + n);
  std::vector<std::string> carried_plain;
  for (const auto& n : pass_through)
    if (n != input_feature)
      carried_plain.push_back(n);

  // The overwrite query over the previous layer: the carried columns, the outer values the inner
  // query reuses under their XOUTER_ names, the base under the key's name.
  const IdentifierWriter writer = wi_sql_factory(s.language);
  auto wi = [&writer](std::string_view n) { return writer(n, std::nullopt); };
  std::string select;
  auto add = [&select](const std::string& item) {
    select += (select.empty() ? "\n\t" : ",\n\t") + item;
  };
  for (const auto& n : carried_plain)
    add(wi(n));
  for (const auto& n : overlap)
    add(wi(n) + " AS " + wi(renames.at(n)));
  if (renames.contains(input_feature))
    add(wi(input_feature) + " AS " + wi(renames.at(input_feature)));
  add(wi(base_feature_name) + " AS " + wi(input_feature));
  const std::string overwrite = "SELECT" + select + "\nFROM " + previous_layer_name(s.jinja_params);

  std::vector<std::string> bound = carried_plain;
  for (const auto& n : overlap)
    bound.push_back(renames.at(n));
  if (renames.contains(input_feature))
    bound.push_back(renames.at(input_feature));
  bound = f::unique_names(bound);
  std::vector<std::string> bound_columns = bound;
  bound_columns.push_back(input_feature);

  auto overwrite_catalogue = std::make_shared<LocalFeatures>();
  datamodel::Params params;
  params.set("query", Expression::Literal(Value(overwrite), shared::DataTypeEnum::QUERY));
  params.set("features", Expression::IdentifierList(bound_columns));
  params.set("nested", Expression::Literal(Value(false), shared::DataTypeEnum::BOOLEAN));
  overwrite_catalogue->set(
      "SQL_OVERWRITE", datamodel::create_feature_or_raise(
                           {.name = "SQL_OVERWRITE", .function = "BIND_SQL", .params = params}));
  for (const auto& n : carried_plain)
    overwrite_catalogue->set(n,
                             input_stub(n, carried_value_type(registry::get_feature_type(n, lf))));
  if (renames.contains(input_feature))
    overwrite_catalogue->set(
        renames.at(input_feature),
        input_stub(renames.at(input_feature),
                   carried_value_type(registry::get_feature_type(input_feature, lf))));
  for (const auto& n : overlap)
    overwrite_catalogue->set(
        renames.at(n),
        input_stub(renames.at(n), carried_value_type(registry::get_feature_type(n, lf))));
  // The key is typed where types are inferred (the stage's catalogue) before the base catalogue,
  // whose features may not be typed yet; a key neither knows takes the base's type.
  TypePtr key_type;
  for (LocalFeatures* source : {&lf, s.clean_source.get()})
    if (!key_type && source->contains(input_feature))
      if (TypePtr t = registry::get_feature_type(input_feature, *source); t && !t->is_unknown())
        key_type = t;
  if (!key_type)
    key_type = registry::get_feature_param_type(s.feature_final, "base", lf);
  overwrite_catalogue->set(input_feature, input_stub(input_feature, key_type));

  std::vector<std::string> seed = bound;
  seed.insert(seed.end(), overlap.begin(), overlap.end());
  seed.push_back(input_feature);
  LocalFeatures slice;
  slice.update(*get_local_features_dependencies_extend(s.add_feature_name, *s.clean_source, seed));
  LocalFeaturesPtr inner = (slice | *overwrite_catalogue)->clone();
  inner->load_unnamed_features("related_inner_lookup");
  inner->set_compilation_target(s.language, lf.get_emitter());

  std::vector<std::string> selection;
  for (const auto& n : pass_through)
    selection.push_back(outer_name(renames, n));
  for (const auto& n : overlap)
    selection.push_back(renames.at(n));
  selection.push_back(input_feature);
  selection.push_back(s.add_feature_name);
  selection = f::unique_names(selection);

  if (f::collecting_records()) {
    Value context =
        Value::dict({{"feature_name", Value(s.feature_final)},
                     {"mode", Value("lookup")},
                     {"features_to_bind", feature_refs(bound_columns, *inner)},
                     {"final_nodes", feature_refs(selection, *inner)},
                     {"supplement_steps",
                      f::text_list({"catalog_snapshot", "get_local_features_dependencies_extend",
                                    "load_unnamed_features"})}});
    const Value lists = inner_scope_feature_lists(*inner, slice.sorted_names(),
                                                  overwrite_catalogue->sorted_names());
    for (const auto& [k, v] : lists.as_dict().entries())
      context.as_dict().set(k, v);
    context.as_dict().set(Value("overwrite_query"), Value(overwrite));
    f::record_sql_generation("related_inner_context", context);
  }
  const FetchSqlQueryOutput fetched = nested_fetch(s, inner, selection, "related_lookup");
  RelatedSqlgArgs args = args_of(s, "lookup", fetched);
  args.outer_renames = renames;
  args.base_feature_name = base_feature_name;
  args.input_feature = input_feature;
  if (f::has_sqlg_plan(s.jinja_params))
    return emit(args);
  return finish(s, args, Value());
}

// --- Aggregation
// ----------------------------------------------------------------------------------

std::string build_aggregation(Stage& s, const FeatureName& input_feature,
                              const std::string& base_feature_name,
                              const std::vector<FeatureName>& internal_bindings) {
  LocalFeatures& lf = *s.lf;
  LocalFeatures slice;
  slice.update(*get_local_features_dependencies_extend(s.add_feature_name, *s.clean_source,
                                                       internal_bindings));
  const std::vector<std::string> selection = f::unique_names({input_feature, s.add_feature_name});
  if (!s.clean_source->get_language())
    s.clean_source->set_compilation_target(s.language, lf.get_emitter());
  LocalFeaturesPtr inner = build_standalone_inner_features_for_aggregation(
      {s.add_feature_name}, *s.clean_source, internal_bindings,
      "related_inner_aggregation_standalone");
  inner->set_compilation_target(s.language, lf.get_emitter());
  if (f::collecting_records()) {
    LocalFeaturesPtr labels = slice.clone();
    labels->load_unnamed_features("related_inner_aggregation");
    labels->set_compilation_target(s.language, lf.get_emitter());
    Value context =
        Value::dict({{"feature_name", Value(s.feature_final)},
                     {"mode", Value("aggregation")},
                     {"features_to_bind", feature_refs(internal_bindings, *labels)},
                     {"final_nodes", feature_refs(selection, *labels)},
                     {"supplement_steps",
                      f::text_list({"catalog_snapshot", "get_local_features_dependencies_extend",
                                    "standalone_inner_for_cross", "load_unnamed_features"})}});
    const Value lists = inner_scope_feature_lists(*labels, slice.sorted_names());
    for (const auto& [k, v] : lists.as_dict().entries())
      context.as_dict().set(k, v);
    f::record_sql_generation("related_inner_context", context);
  }
  const FetchSqlQueryOutput fetched = nested_fetch(s, inner, selection, "related_aggregation");
  RelatedSqlgArgs args = args_of(s, "aggregation", fetched);
  args.base_feature_name = base_feature_name;
  args.input_feature = input_feature;
  // The rewrites judged the added side on the request's catalogue: the clean source holds it as
  // written, the stage's catalogue a feature made after it was taken. Where the clean source holds
  // something else under the name (a VARIANT or a MACRO call this RELATED expands), only the
  // stage's catalogue tells.
  for (LocalFeatures* catalogue : {s.clean_source.get(), &lf})
    if (!args.key_rows_checked && catalogue->contains(s.feature_final) &&
        function_of(s.feature_final, *catalogue) == "RELATED")
      args.key_rows_checked = _related_added_side_reads_key_rows(s.feature_final, *catalogue);
  // Of a batch of fetches made one, the stop names the first added feature whose rows repeat.
  std::optional<std::string> key_rows_added;
  if (args.key_rows_checked)
    for (LocalFeatures* catalogue : {s.clean_source.get(), &lf})
      if (const FeaturePtr f = catalogue->get(s.feature_final);
          !key_rows_added && f && f->meta.is_dict())
        if (const Value* by_added = f->meta.as_dict().find("written_as_by_added");
            by_added && by_added->is_dict())
          for (const auto entries = by_added->as_dict().entries();
               const auto& [added, written] : entries)
            if (!key_rows_added && added.is_str() &&
                _added_value_reads_key_rows(added.as_str(), input_feature, *catalogue))
              key_rows_added = added.as_str();
  if (args.key_rows_checked)
    args.key_rows_message = key_not_unique_message(s.feature_final, lf, key_rows_added);
  if (f::has_sqlg_plan(s.jinja_params))
    return emit(args);
  Value join_on;
  if (f::collecting_records()) {
    const Value base_ref = feature_ref(base_feature_name, *s.clean_source);
    const Value input_ref = feature_ref(input_feature, *inner);
    Value record_value = Value::dict();
    auto& record_on = record_value.as_dict();
    record_on.set(Value("display"),
                  Value("prev." + base_ref.as_dict().get(Value("display")).as_str() +
                        " = base_agg." + input_ref.as_dict().get(Value("display")).as_str()));
    if (base_ref.as_dict().find(Value("internal")) || input_ref.as_dict().find(Value("internal")))
      record_on.set(Value("internal"),
                    Value("prev." + base_feature_name + " = base_agg." + input_feature));
    join_on = record_value;
  }
  return finish(s, args, join_on);
}

// --- ON aggregation
// -------------------------------------------------------------------------------

// The first of `names` that aggregates by the outer keys alone (after the regrouping), as the
// ON aggregate itself does: it would be computed beside that aggregate, over the same rows.
std::optional<FeatureName> aggregate_of_outer_grain(const std::vector<FeatureName>& names,
                                                    LocalFeatures& work,
                                                    const std::vector<FeatureName>& outer_keys) {
  const std::set<std::string> outer(outer_keys.begin(), outer_keys.end());
  for (const FeatureName& name : names) {
    const FeaturePtr f = work.contains(name) ? work.get(name) : nullptr;
    if (!f || !f->function ||
        (*f->function != "AGGREGATE" && !registry::is_aggregate_function(*f->function)))
      continue;
    std::set<std::string> grouped;
    if (const ExprPtr group_by = f->params.get("group_by");
        group_by && (group_by->is_array() || group_by->is_identifier()))
      for (auto inner = group_by->get_inner_exprs(&work); const ExprPtr& e : *inner)
        grouped.insert(e->is_identifier() ? e->get_value_str() : std::string());
    if (grouped == outer)
      return name;
  }
  return std::nullopt;
}

// The ON aggregate ranges over the inner rows of each outer key: its predicate cannot read an
// aggregate of those same rows (a count per outer key, a count of every row), which would have to
// be computed over the rows the predicate is yet to match.
void refuse_predicate_over_matched_rows(const ErrorSite& site, const FeatureName& on_feature,
                                        LocalFeatures& work, LocalFeatures& source,
                                        const std::vector<FeatureName>& outer_keys) {
  std::vector<FeatureName> predicate = {on_feature};
  for (auto& up : get_upstream_dependencies({on_feature}, work))
    predicate.push_back(std::move(up));
  if (const auto agg = aggregate_of_outer_grain(predicate, work, outer_keys))
    raise(site, "RELATED-ON-PREDICATE-READS-AGGREGATE",
          "RELATED() ON matches each inner row with its predicate " +
              feature_label(on_feature, &source) + ", which reads " + feature_label(*agg, &source) +
              ", an aggregate over the rows being matched (grouped by the outer grain keys alone) "
              "when defining " +
              site.label +
              ". Compare values of the outer and the inner rows instead; an aggregate grouped by a "
              "key of the aggregated entity is one.");
}

// Nor can its aggregated value read an aggregate grouped by the outer keys alone (a count per
// user): that is one value per outer row, which the inner rows do not hold; it combines with the
// RELATED result outside it.
void refuse_value_over_outer_aggregate(const ErrorSite& site, const FeatureName& add,
                                       LocalFeatures& source,
                                       const std::vector<FeatureName>& outer_keys) {
  if (const auto agg =
          aggregate_of_outer_grain(get_upstream_dependencies({add}, source), source, outer_keys))
    raise(
        site, "RELATED-ON-VALUE-READS-AGGREGATE",
        "RELATED() ON aggregates the inner rows each outer row matches, but its aggregate reads " +
            feature_label(*agg, &source) +
            ", an aggregate grouped by the outer grain keys alone, which is one value per outer "
            "row and none of the inner rows, when defining " +
            site.label + ". Aggregate the inner rows alone and combine the result with " +
            feature_label(*agg, &source) + " outside the RELATED.");
}

// The ON aggregate gives one value per outer row, so it is grouped by the outer keys: a GROUP BY
// written on it would be dropped and its rows silently aggregated per outer row instead. One that
// names the outer keys alone says what is built and stays accepted.
void refuse_own_grouping(const ErrorSite& site, const FeatureName& add, LocalFeatures& source,
                         const std::vector<FeatureName>& outer_keys) {
  const FeaturePtr f = source.contains(add) ? source.get(add) : nullptr;
  if (!f || !f->function ||
      (*f->function != "AGGREGATE" && !registry::is_aggregate_function(*f->function)))
    return;
  const ExprPtr group_by = f->params.get("group_by");
  if (!group_by || group_by->is_empty())
    return;
  std::set<std::string> written;
  bool only_names = true;
  if (auto inner = group_by->get_inner_exprs(&source))
    for (const ExprPtr& e : *inner) {
      if (e && e->is_identifier())
        written.insert(e->get_value_str());
      else
        only_names = false;
    }
  if (only_names && written == std::set<std::string>(outer_keys.begin(), outer_keys.end()))
    return;
  std::string keys;
  for (const auto& key : outer_keys)
    keys += (keys.empty() ? "" : ", ") + feature_label(key, &source);
  throw shared::UserException(
      "RELATED-ON-GROUP-BY-NOT-SUPPORTED",
      "RELATED() ON aggregates the inner rows that each outer row matches, grouped by the outer "
      "row's keys (" +
          keys + "); a GROUP BY on its aggregate is not supported when defining " + site.label +
          ". Remove the GROUP BY to aggregate every inner row the outer row matches; to aggregate "
          "a part of them, put its condition in FILTER (WHERE ...) or in the ON predicate.",
      shared::make_locations(datamodel::param_name_to_location(add, "group_by", source)),
      site.extensions);
}

// Why an input the predicate reads from the outer rows is no outer key: a column bound under NESTED
// beside the aggregated rows (a foreign key) is declared with the input's entity, and inputs of an
// entity the inner rows hold are read as of the aggregated entity. Empty where that is not the
// reason.
std::string outer_key_taken_for_inner(const FeatureName& on_feature, LocalFeatures& source) {
  // The inferred type's annotation, else the declared type's: the source may not be typed yet.
  const auto entity_of = [&source](const FeatureName& name) -> std::optional<std::string> {
    const FeaturePtr f = source.contains(name) ? source.get(name) : nullptr;
    if (!f)
      return std::nullopt;
    if (f->feature_type && !f->feature_type->is_unknown())
      return f->feature_type->get_entity();
    if (const ExprPtr declared = f->params.get("type"); declared && declared->is_literal())
      if (const TypePtr t = datamodel::type_from_value(declared->get_value()))
        return t->get_entity();
    return std::nullopt;
  };
  const std::vector<FeatureName> nested = nested_bound_inputs(source);
  std::vector<FeatureName> read = {on_feature};
  for (auto upstream = get_upstream_dependencies(read, source); auto& name : upstream)
    read.push_back(std::move(name));
  for (const FeatureName& outer : read) {
    const FeaturePtr f = source.contains(outer) ? source.get(outer) : nullptr;
    if (!f || f->function != "INPUT" || std::ranges::find(nested, outer) != nested.end())
      continue;
    const std::optional<std::string> entity = entity_of(outer);
    if (!entity)
      continue;
    for (const FeatureName& column : nested) {
      if (column == outer || entity_of(column) != entity ||
          std::ranges::find(read, column) == read.end())
        continue;
      const std::string outer_label = readable_feature_names({outer}, &source).at(0);
      const std::string column_label = readable_feature_names({column}, &source).at(0);
      return " The predicate reads " + outer_label + " of the outer rows, but " + column_label +
             ", bound under NESTED with the aggregated rows, is declared with its entity " +
             *entity + ", so " + outer_label +
             " is read as an input of the aggregated rows. Declare " + column_label +
             " with the entity of the rows it is bound with and compare it with UNSAFE_CAST(" +
             outer_label + " AS ...).";
    }
  }
  return "";
}

std::string build_on_aggregation(Stage& s) {
  LocalFeatures& source = *s.clean_source;
  const ErrorSite site = error_site(s.feature_final, *s.lf);
  const ExprPtr on = registry::get_feature_param(s.feature_final, "on", source);
  if (!on->is_identifier())
    raise(site, "RELATED-ON-COMPLEX-PREDICATE",
          "RELATED() ON only accepts a predicate resolvable to a single feature when defining " +
              site.label + ".");
  const FeatureName on_feature = on->get_value_str();
  const std::vector<FeatureName> outer_keys = related_on_outer_keys(s.feature_final, source);
  if (outer_keys.empty())
    raise(site, "RELATED-ON-NO-OUTER-KEY",
          "RELATED() ON requires an outer grain key (an INPUT feature the predicate references "
          "outside the aggregated entity) when defining " +
              site.label + "." + outer_key_taken_for_inner(on_feature, source));
  // With every input that the predicate and the aggregate read among the outer keys, the
  // aggregate has no inner rows to range over (COUNT(*) with the aggregated entity bound at the
  // top level beside the outer one): it would count one row per outer key, whatever matched.
  {
    std::vector<FeatureName> read = {on_feature, s.add_feature_name};
    for (auto upstream = get_upstream_dependencies(read, source); auto& name : upstream)
      read.push_back(std::move(name));
    const std::unordered_set<std::string> outer(outer_keys.begin(), outer_keys.end());
    if (std::ranges::none_of(read, [&](const FeatureName& name) {
          const FeaturePtr f = source.get(name);
          return f && f->function == "INPUT" && !outer.contains(name);
        }))
      raise(site, "RELATED-ON-INNER-SOURCE-REQUIRED",
            "RELATED() ON requires an inner source: an input of the aggregated entity that the "
            "aggregate or the predicate reads and that no outer row is keyed by; every input they "
            "read is an outer grain key when defining " +
                site.label +
                ". Bind the aggregated entity's inputs FOR NESTED, or aggregate one of them.");
  }

  refuse_value_over_outer_aggregate(site, s.add_feature_name, source, outer_keys);
  refuse_own_grouping(site, s.add_feature_name, source, outer_keys);

  const IdentifierWriter writer = wi_sql_factory(s.language);
  const std::string previous = previous_layer_name(s.jinja_params);
  LocalFeaturesPtr work = source.clone();
  // Another RELATED result the predicate reads is a value of each outer row, computed in an
  // earlier layer: the inner query reads it from the outer rows as it reads the keys, and groups
  // and joins back by it with them (it is one value per combination of the keys).
  const std::vector<FeatureName> carried = related_on_outer_values(s.feature_final, source);
  // Its entity annotations are dropped: a value carried in is no input of an entity.
  for (const auto& name : carried)
    work->set(name, input_stub(name, carried_value_type(outer_key_type(name, *s.lf))));
  std::vector<FeatureName> row_keys = outer_keys;
  for (const auto& name : carried)
    if (std::find(row_keys.begin(), row_keys.end(), name) == row_keys.end())
      row_keys.push_back(name);
  FeaturePtr old_add = work->get(s.add_feature_name);
  if (!old_add)
    throw shared::ApplicationException("RELATED-ADD-NOT-FOUND",
                                       "The ADD feature " + s.add_feature_name +
                                           " of a RELATED ON is not in the base catalogue");
  datamodel::Params add_params = old_add->params;
  std::vector<ExprPtr> keys;
  for (const auto& k : row_keys)
    keys.push_back(Expression::Identifier(k));
  add_params.set("group_by", std::make_shared<datamodel::ArrayExpr>(std::move(keys)));
  // The outer keys keep their rows when the inner bindings hold none (the aggregate of no match,
  // as for a key no inner row matches); such a row is no inner row and matches nothing, whatever
  // the predicate says of its NULL inputs: the aggregate counts the rows that hold the flag.
  auto fresh = [&](const std::string& stem) {
    std::string name = stem + "_" + s.feature_final;
    for (int i = 2; work->contains(name); ++i)
      name = stem + "_" + s.feature_final + "_" + std::to_string(i);
    return name;
  };
  const FeatureName flag = fresh("INNER_ROW");
  const FeatureName flag_binder = fresh("INNER_ROW_BINDING");
  const FeatureName matched = fresh("INNER_ROW_MATCHED");
  work->set(flag, input_stub(flag, std::make_shared<datamodel::ScalarType>("BOOLEAN")));
  {
    datamodel::Params p;
    p.set("columns", Expression::IdentifierList({flag}));
    p.set("source_type", std::make_shared<datamodel::LiteralExpr>(
                             datamodel::LiteralExpr::Held(Value("SQL")),
                             std::make_shared<datamodel::ScalarType>("VARCHAR")));
    p.set("source_content",
          std::make_shared<datamodel::LiteralExpr>(
              datamodel::LiteralExpr::Held(Value("SELECT TRUE AS " + writer(flag, std::nullopt))),
              std::make_shared<datamodel::ScalarType>("VARCHAR")));
    p.set("features", Expression::IdentifierList({flag}));
    p.set("nested", Expression::Literal(Value(false), shared::DataTypeEnum::BOOLEAN));
    work->set(flag_binder,
              datamodel::create_feature_or_raise(
                  {.name = flag_binder, .function = "BIND_COLUMNS", .params = std::move(p)}));
  }
  {
    datamodel::Params p;
    p.set("expr1", Expression::Identifier(on_feature));
    p.set("expr2", Expression::Identifier(flag));
    work->set(matched, datamodel::create_feature_or_raise(
                           {.name = matched, .function = "AND", .params = std::move(p)}));
  }
  // The aggregate's own FILTER still chooses among the matched rows: a count of the large orders
  // of each user counts the matched orders its condition keeps, never every match.
  FeatureName kept = matched;
  if (const ExprPtr* own = add_params.find("where"); own && *own && !(*own)->is_empty()) {
    kept = fresh("INNER_ROW_KEPT");
    datamodel::Params p;
    p.set("expr1", Expression::Identifier(matched));
    p.set("expr2", *own);
    work->set(kept, datamodel::create_feature_or_raise(
                        {.name = kept, .function = "AND", .params = std::move(p)}));
  }
  add_params.set("where", Expression::Identifier(kept));
  work->set(s.add_feature_name,
            datamodel::create_feature_or_raise({.name = s.add_feature_name,
                                                .function = old_add->function,
                                                .params = std::move(add_params)}));
  // The inner rows are the outer keys crossed with the inner bindings' rows: an aggregate or a
  // window the ADD reads (a count per order, a rank within it) is one of each key's own copy.
  scope_to_outer_keys(*work, get_upstream_dependencies({s.add_feature_name}, *work), row_keys);
  refuse_predicate_over_matched_rows(site, on_feature, *work, source, outer_keys);
  static const std::set<std::string, std::less<>> kRebound = {
      "BIND_VALUE", "BIND_VALUES", "BIND_SQL", "BIND_SQL_OR", "BIND_COLUMNS"};
  // A binder of the outer rows gives the inner query the outer keys it binds, read from the
  // previous layer; one that binds several keys together (a tuple binding of two inputs of the
  // outer entity) gives them all, as one column binding: a binding of one of them alone would
  // leave the others unbound.
  std::vector<FeatureName> key_binders;
  std::vector<std::pair<FeatureName, std::vector<FeatureName>>> rebinds;
  for (const auto& [name, feature] : work->iter_all()) {
    if (name == flag_binder || !kRebound.contains(function_of(name, *work)))
      continue;
    const std::vector<std::string> bound =
        inner_values(registry::get_feature_param(name, "features", *work), *work);
    std::vector<FeatureName> keys_bound;
    for (const auto& key : outer_keys)
      if (std::find(bound.begin(), bound.end(), key) != bound.end())
        keys_bound.push_back(key);
    if (!keys_bound.empty())
      rebinds.emplace_back(name, std::move(keys_bound));
  }
  // The carried values come with the keys of one binding: each of its rows once, with the values
  // of that row.
  if (!carried.empty()) {
    if (rebinds.empty())
      rebinds.emplace_back(fresh("OUTER_VALUES_BINDING"), std::vector<FeatureName>{});
    for (const auto& name : carried)
      rebinds.front().second.push_back(name);
  }
  // BigQuery tells no rows apart: a key that is one is grouped and joined on by its text.
  std::vector<FeatureName> by_text;
  if (s.language == LanguageEnum::BIGQUERY)
    for (const auto& key : row_keys)
      if (!bigquery_groups_by(outer_key_type(key, *s.lf)))
        by_text.push_back(key);
  auto is_text = [&by_text](const FeatureName& key) {
    return std::find(by_text.begin(), by_text.end(), key) != by_text.end();
  };
  for (auto& [name, keys_bound] : rebinds) {
    // Each combination of the keys once: a row of the previous layer repeating another's keys
    // would have the inner rows that match them aggregated once for each.
    std::string columns, groups;
    const bool grouped = std::any_of(keys_bound.begin(), keys_bound.end(), is_text);
    for (const auto& key : keys_bound) {
      const std::string column = writer(key, std::nullopt);
      columns += (columns.empty() ? "" : ", ") +
                 (is_text(key) ? "ANY_VALUE(" + column + ") AS " + column : column);
      groups += (groups.empty() ? "" : ", ") + (is_text(key) ? bigquery_key_text(column) : column);
    }
    const std::string source =
        grouped ? "SELECT " + columns + " FROM " + previous + " GROUP BY " + groups
                : "SELECT DISTINCT " + columns + " FROM " + previous;
    datamodel::Params p;
    p.set("columns", Expression::IdentifierList(keys_bound));
    p.set("source_type", std::make_shared<datamodel::LiteralExpr>(
                             datamodel::LiteralExpr::Held(Value("SQL")),
                             std::make_shared<datamodel::ScalarType>("VARCHAR")));
    p.set("source_content", std::make_shared<datamodel::LiteralExpr>(
                                datamodel::LiteralExpr::Held(Value(source)),
                                std::make_shared<datamodel::ScalarType>("VARCHAR")));
    p.set("features", Expression::IdentifierList(keys_bound));
    p.set("nested", Expression::Literal(Value(false), shared::DataTypeEnum::BOOLEAN));
    work->set(name, datamodel::create_feature_or_raise(
                        {.name = name, .function = "BIND_COLUMNS", .params = std::move(p)}));
    key_binders.push_back(name);
  }
  LocalFeaturesPtr inner = build_standalone_inner_features_for_aggregation(
      {s.add_feature_name}, *work, {}, "related_on_inner");
  inner->set_compilation_target(s.language, s.lf->get_emitter());
  for (const auto& binder : key_binders)
    if (inner->contains(binder))
      inner->row_keeping_binders.push_back(binder);
  std::vector<std::string> selection = row_keys;
  selection.push_back(s.add_feature_name);
  selection = f::unique_names(selection);
  const FetchSqlQueryOutput fetched = nested_fetch(s, inner, selection, "related_on");
  RelatedSqlgArgs args = args_of(s, "on", fetched);
  args.outer_key_features = row_keys;
  args.outer_keys_by_text = by_text;
  if (f::has_sqlg_plan(s.jinja_params))
    return emit(args);
  return finish(s, args, Value());
}

// Every feature an EXTEND under the ADD feature binds inside itself.
std::vector<FeatureName> features_with_internal_bindings(const FeatureName& add,
                                                         LocalFeatures& source) {
  std::vector<FeatureName> walk{add};
  for (auto& up : get_upstream_dependencies({add}, source, nullptr, false))
    walk.push_back(std::move(up));
  std::vector<FeatureName> out;
  for (const auto& name : walk) {
    if (!source.contains(name) || function_of(name, source) != "EXTEND")
      continue;
    // An aggregation's keys are bound with the rows it aggregates: their binder stays.
    const ExprPtr added = registry::get_feature_param(name, "features", source);
    const auto added_names = inner_values(added, source);
    if (std::any_of(added_names.begin(), added_names.end(), [&](const FeatureName& a) {
          return source.contains(a) && find_group_by_in_dependencies(a, source) != nullptr;
        }))
      continue;
    const ExprPtr binding = registry::get_feature_param(name, "binding_features", source);
    for (auto& v : inner_values(binding, source))
      out.push_back(std::move(v));
  }
  return f::unique_names(out);
}

} // namespace

// --- Bodies
// ----------------------------------------------------------------------------------------

std::string counted_key_rows(const std::string& sub, const std::vector<std::string>& keys,
                             const std::string& rows_column) {
  std::string partition;
  for (const auto& key : keys)
    partition += (partition.empty() ? "" : ", ") + key;
  return "(SELECT *, COUNT(*) OVER (PARTITION BY " + partition + ") AS " + rows_column + " FROM " +
         sub + ")";
}

std::string key_not_unique_message(std::string_view feature_final, LocalFeatures& lf,
                                   const std::optional<std::string>& added) {
  // A feature a rewrite made for the call names the feature the user wrote; a stage's catalogue
  // may have lost what the request wrote, which its base knows.
  const LocalFeaturesPtr base = shared::get_local_features_base();
  std::string written(feature_final);
  for (LocalFeatures* catalogue : {&lf, base.get()})
    if (const FeaturePtr f = catalogue ? catalogue->get(feature_final) : nullptr;
        written == feature_final && f && f->meta.is_dict()) {
      const Value* by_added = added ? f->meta.as_dict().find("written_as_by_added")
                                    : static_cast<const Value*>(nullptr);
      const Value* as =
          by_added && by_added->is_dict() ? by_added->as_dict().find(Value(*added)) : nullptr;
      if (!as || !as->is_str())
        as = f->meta.as_dict().find("written_as");
      if (as && as->is_str())
        written = as->as_str();
    }
  std::vector<datamodel::Location> at = datamodel::feature_name_to_location(written, lf);
  if (at.empty() && base)
    at = datamodel::feature_name_to_location(written, *base);
  std::string message =
      std::string(kRelatedKeyNotUniqueRowMessage) + " when defining " + feature_label(written, &lf);
  if (!at.empty() && at.front().line && at.front().column)
    message += " (line " + std::to_string(*at.front().line) + ", column " +
               std::to_string(*at.front().column) + ")";
  return message + ".";
}

std::string value_of_one_key_row(LanguageEnum language, const std::string& rows,
                                 const std::string& value, const std::string& message) {
  const std::string stop = language == LanguageEnum::BIGQUERY ? "ERROR"
                           : language == LanguageEnum::TRINO  ? "fail"
                                                              : "error";
  return "CASE WHEN " + rows + " > 1 THEN " + stop + "(" + sql_string_literal(message, language) +
         ") ELSE " + value + " END";
}

RelatedBodies related_stage_bodies(const RelatedSqlgArgs& a, LanguageEnum language,
                                   const RelatedPlaceholder& ph, std::int64_t layer) {
  const IdentifierWriter writer = wi_sql_factory(language);
  auto wi = [&writer](std::string_view n) { return writer(n, std::nullopt); };
  const std::string previous = ph(layer - 1, std::nullopt);
  const std::vector<std::string> previous_deps =
      layer > 0 ? std::vector<std::string>{previous} : std::vector<std::string>{};
  RelatedBodies out;
  if (a.kind == "lookup") {
    const std::string sub = ph(layer, "base_related");
    // The inner query reads the previous layer through its overwrite query.
    out.sub = {"base_related", indent(a.inner_sql, 4), previous_deps};
    std::string select = "SELECT";
    for (const auto& n : a.features_non_affected)
      select += "\n\t" + sub + "." + wi(outer_name(a.outer_renames, n)) + " AS " + wi(n) + ", ";
    out.main_body = select + "\n    " + sub + "." + wi(a.add_feature_name) + " AS " +
                    wi(a.feature_final) + "\nFROM " + sub;
    out.main_depends_on = {sub};
    return out;
  }
  const std::string sub = ph(layer, "base_aggregation");
  out.sub = {"base_aggregation", indent(a.inner_sql, 4), {}};
  if (a.kind == "on")
    out.sub.depends_on = previous_deps;
  std::string select = "SELECT";
  for (const auto& n : a.features_non_affected)
    select += "\n\tprev." + wi(n) + " AS " + wi(n) + ", ";
  std::string on;
  if (a.kind == "aggregation") {
    on = "prev." + wi(a.base_feature_name) + " = base_agg." + wi(a.input_feature);
  } else {
    for (const auto& k : a.outer_key_features) {
      const bool by_text = std::find(a.outer_keys_by_text.begin(), a.outer_keys_by_text.end(), k) !=
                           a.outer_keys_by_text.end();
      on += (on.empty() ? "" : " AND ") +
            (by_text ? bigquery_key_text("prev." + wi(k)) + " = " +
                           bigquery_key_text("base_agg." + wi(k))
                     : "prev." + wi(k) + " IS NOT DISTINCT FROM base_agg." + wi(k));
    }
  }
  std::string added = "base_agg." + wi(a.add_feature_name);
  std::string joined = sub;
  if (a.key_rows_checked) {
    // Each key's rows are counted beside them; an outer row matching more than one stops the
    // query rather than repeating the row.
    const std::string rows = wi("__tv_key_rows");
    joined = counted_key_rows(sub, {wi(a.input_feature)}, rows);
    added = value_of_one_key_row(language, "base_agg." + rows, added, a.key_rows_message);
  }
  out.main_body = select + "\n    " + added + " AS " + wi(a.feature_final) + "\nFROM " + previous +
                  " prev\nLEFT JOIN " + joined + " base_agg\n    ON " + on;
  out.main_depends_on = previous_deps;
  out.main_depends_on.push_back(sub);
  return out;
}

std::string _related_finish_stage(const Value& jinja_params, const std::string& sub_name,
                                  const std::string& sub_ph, const std::string& sub_body,
                                  const std::string& main_body) {
  if (f::flag_entry(jinja_params, "is_root_cte_layout"))
    return "";
  const std::string prefix = f::text_entry(jinja_params, "cte_prefix");
  const std::int64_t layer = f::int_entry(jinja_params, "layer");
  const std::string sep = f::separator(layer, f::int_entry(jinja_params, "last_layer"));
  const std::string sub = prefix + std::to_string(layer) + "_" + sub_name;
  std::string main = main_body;
  for (auto at = main.find(sub_ph); !sub_ph.empty() && at != std::string::npos;
       at = main.find(sub_ph, at + sub.size()))
    main.replace(at, sub_ph.size(), sub);
  return sub + " AS (\n" + sub_body + "\n),\n" + prefix + std::to_string(layer) + " AS (\n" + main +
         "\n)" + sep;
}

// --- The entry
// -------------------------------------------------------------------------------------

std::string query_related(const FeatureName& feature_final, const LocalFeaturesPtr& local_features,
                          const Value& jinja_params,
                          const std::optional<std::vector<FeatureName>>& features_non_affected,
                          std::optional<LanguageEnum> language, const Value& /*cte_layout*/) {
  if (!language)
    throw shared::ApplicationException("LANGUAGE-NOT-SET", "Language should not be None");
  LocalFeatures& lf = *local_features;
  const ErrorSite site = error_site(feature_final, lf);
  const ExprPtr base = registry::get_feature_param(feature_final, "base", lf);
  const ExprPtr add = registry::get_feature_param(feature_final, "add", lf);
  if (!add->is_identifier())
    raise(site, "RELATED-COMPLEX-EXPRESSION_1",
          "RELATED() add= only accepts a simple feature identifier when defining " + site.label +
              "; the argument is a computed expression.");
  LocalFeaturesPtr clean = shared::get_local_features_base();
  if (!clean)
    clean = std::make_shared<LocalFeatures>();
  // A persisted add= feature, or one that reads persisted features, is read with its
  // dependencies from the registry, as stored: its GROUP BY key and inputs are among them (the
  // stage's copy may already read the stage of a grouping it shares with other aggregates). The
  // batch of RELATED features over persisted ones is made after the request's catalogue was
  // taken: its row is the stage's.
  if (const FeatureName added = add->get_value_str();
      !clean->contains(added) && lf.contains(added) && !registry::is_feature(added, *clean)) {
    clean = clean->clone();
    // An unnamed aggregate that a persisted RELATED carries is taken as the feature carries it:
    // the stage's copy may already be an extraction out of the fetch's one aggregation of the
    // aggregates that share its grouping (two RELATED ON over COUNT(*)), which the base lacks.
    FeaturePtr carried;
    if (const FeaturePtr final_feature = lf.get(feature_final);
        final_feature && final_feature->unnamed_dependencies)
      carried = final_feature->unnamed_dependencies->get(added);
    clean->set(added, carried ? carried : lf.get(added));
  }
  if (LocalFeaturesPtr loaded = with_registry_dependencies_of(*clean, add->get_value_str()))
    clean = std::move(loaded);
  // The ON form tells its outer grain keys from the inputs its predicate reads and from the
  // bindings of those inputs: a persisted predicate, or one over persisted inputs, is read with
  // them. A predicate written in the ON of a persisted RELATED is a term the feature carries, with
  // the terms it is made of, which neither the request's catalogue nor the registry holds by name:
  // they are taken as the feature carries them.
  if (const ExprPtr on = registry::get_feature_param(feature_final, "on", lf);
      on->is_identifier()) {
    const FeaturePtr final_feature = lf.get(feature_final);
    const datamodel::FeatureMap* carried = final_feature && final_feature->unnamed_dependencies
                                               ? &*final_feature->unnamed_dependencies
                                               : nullptr;
    bool cloned = false;
    for (std::vector<FeatureName> pending = {on->get_value_str()}; !pending.empty();) {
      const FeatureName name = std::move(pending.back());
      pending.pop_back();
      const FeaturePtr* term = carried ? carried->find(name) : nullptr;
      if (!term || !*term || clean->contains(name))
        continue;
      if (!cloned) {
        clean = clean->clone();
        cloned = true;
      }
      clean->set(name, *term);
      for (const auto& [param, e] : (*term)->params)
        for (auto& read : datamodel::expr_to_feature_names(e))
          pending.push_back(std::move(read));
    }
    if (LocalFeaturesPtr loaded = with_registry_dependencies_of(*clean, on->get_value_str()))
      clean = std::move(loaded);
  }
  Stage s{.feature_final = feature_final,
          .add_feature_name = add->get_value_str(),
          .clean_source = clean,
          .lf = local_features,
          .jinja_params = jinja_params,
          .features_non_affected = features_non_affected.value_or(std::vector<FeatureName>{}),
          .language = *language};
  const std::string add_display = readable_feature_names({s.add_feature_name}, &lf).at(0);
  if (registry::get_feature_param(feature_final, "on", lf)->is_not_empty())
    return build_on_aggregation(s);

  std::string base_name;
  std::string base_display;
  if (base->is_identifier()) {
    base_name = base->get_value_str();
    base_display = readable_feature_names({base_name}, &lf).at(0);
  } else if (base->is_empty()) {
    raise(site, "RELATED-BASE-REQUIRED",
          "RELATED() without ON requires a VIA base feature when defining " + site.label + ".");
  } else {
    base_name = base->get_value_str();
    base_display = base_name;
  }
  const bool aggregation = has_aggregation_in_add(feature_final, lf);
  const std::optional<FeatureName> explicit_bound =
      _related_explicit_binding_feature(feature_final, lf);
  std::optional<FeatureName> group_by_key;
  std::vector<FeatureName> considered;
  std::vector<FeatureName> internal;
  FeatureName input_feature;
  if (aggregation) {
    ExprPtr g = find_group_by_in_dependencies(s.add_feature_name, *clean);
    if (!g || !g->is_identifier())
      raise(site, "RELATED-NO-GROUPBY",
            "RELATED() aggregation requires a GROUP BY key in the dependency tree of add=" +
                add_display + " when defining " + site.label + "; none was found.");
    group_by_key = g->get_value_str();
    input_feature = explicit_bound.value_or(*group_by_key);
    internal = features_with_internal_bindings(s.add_feature_name, *clean);
  } else {
    considered = explicit_bound ? std::vector<FeatureName>{*explicit_bound}
                                : get_input_features(s.add_feature_name, *clean);
    if (considered.empty())
      raise(site, "RELATED-NO-INPUT_1",
            "RELATED() lookup requires add=" + add_display +
                " to depend on at least one INPUT feature reachable through base=" + base_display +
                " when defining " + site.label + ".");
    if (considered.size() > 1) {
      std::vector<FeatureName> sorted = considered;
      std::sort(sorted.begin(), sorted.end());
      std::string labels;
      for (const auto& l : readable_feature_names(sorted, &lf))
        labels += (labels.empty() ? "" : ", ") + l;
      raise(site, "RELATED-MULTIPLE-INPUTS_1",
            "RELATED() lookup requires add=" + add_display +
                " to depend on exactly one INPUT feature when defining " + site.label + "; got " +
                labels + ".");
    }
    input_feature = considered[0];
    if (explicit_bound) {
      refuse_lookup_of_binder_columns(site, s.add_feature_name, input_feature, *clean);
      // The inputs of the outer rows' own binding that the added feature reads are computed
      // before the stage (the rewrite gave it an edge onto each): the lookup carries them into
      // its inner query, where binding their rows again would repeat each outer row.
      for (const auto& n :
           added_inputs_of_outer_rows({s.add_feature_name}, {input_feature}, *clean))
        if (std::find(s.features_non_affected.begin(), s.features_non_affected.end(), n) ==
            s.features_non_affected.end())
          s.features_non_affected.push_back(n);
    }
  }
  const std::string mode = aggregation ? "aggregation" : "lookup";
  if (f::collecting_records()) {
    LocalFeatures& labels = *clean;
    const auto user_query = format_user_feature_expression(feature_final, lf);
    f::record_sql_generation(
        "related_pipeline_entry",
        Value::dict(
            {{"feature_name", Value(feature_final)},
             {"mode", Value(mode)},
             {"user_query", user_query ? Value(*user_query) : Value()},
             {"base", base->is_identifier() ? feature_ref(base_name, labels)
                                            : Value::dict({{"display", Value(base_display)}})},
             {"add", feature_ref(s.add_feature_name, labels)},
             {"input_key", feature_ref(input_feature, labels)},
             {"features_non_affected", feature_refs(s.features_non_affected, labels)}}));
    f::record_sql_generation(
        "related_pipeline_resolve",
        Value::dict({{"feature_name", Value(feature_final)},
                     {"is_aggregation", Value(aggregation)},
                     {"input_key", feature_ref(input_feature, labels)},
                     {"input_features_considered", feature_refs(considered, labels)},
                     {"groupby_key", group_by_key ? feature_ref(*group_by_key, labels) : Value()},
                     {"features_with_internal_bindings", feature_refs(internal, labels)}}));
    f::record_sql_generation(
        "related_pipeline_index",
        Value::dict({{"feature_name", Value(feature_final)},
                     {"mode", Value(mode)},
                     {"stages_in_order",
                      f::text_list({"related_pipeline_entry", "related_pipeline_resolve",
                                    "related_inner_context", "related_fetch_sql_query_call",
                                    "related_fetch_sql_query_result", "related_assembly",
                                    "related_pipeline_final"})}}));
  }
  return aggregation ? build_aggregation(s, input_feature, base_name, internal)
                     : build_lookup(s, input_feature, base_name);
}

// --- Output types and the aggregation test
// ----------------------------------------------------------------

namespace {

TypePtr infer_subtree_type(const ExprPtr& param, LocalFeatures& lf, std::string_view caller) {
  if (!param->is_identifier())
    return param->get_type(&lf);
  const FeatureName name = param->get_value_str();
  if (lf.contains(name))
    if (TypePtr known = registry::get_feature_type(name, lf); known && !known->is_unknown())
      return known;
  const LocalFeaturesPtr base = shared::get_local_features_base();
  LocalFeaturesPtr typing = base ? (*base | lf)->clone() : lf.clone();
  if (lf.get_language())
    typing->set_compilation_target(*lf.get_language(), lf.get_emitter());
  typing->set_final_nodes({name});
  typing->load_unnamed_features(caller);
  typing->refresh();
  typing->prepare_query();
  return registry::get_feature_type(name, *typing);
}

} // namespace

TypePtr compute_related_output_type(std::string_view feature_final, LocalFeatures& lf) {
  return infer_subtree_type(registry::get_feature_param(feature_final, "add", lf), lf,
                            "compute_related_output_type");
}

TypePtr compute_on_predicate_type(std::string_view feature_final, LocalFeatures& lf) {
  const ExprPtr on = registry::get_feature_param(feature_final, "on", lf);
  if (on->is_empty())
    return nullptr;
  return infer_subtree_type(on, lf, "compute_on_predicate_type");
}

bool has_aggregation_in_add(std::string_view feature_final, LocalFeatures& lf) {
  const ExprPtr add = registry::get_feature_param(feature_final, "add", lf);
  if (!add->is_identifier())
    return false;
  const FeatureName name = add->get_value_str();
  if (!lf.contains(name))
    return false;
  std::vector<FeatureName> walk{name};
  for (auto& up : get_upstream_dependencies({name}, lf, nullptr, false))
    walk.push_back(std::move(up));
  // Aggregates of one grouping that the fetch merged into one AGGREGATE feature aggregate too.
  for (const auto& n : walk)
    if (lf.contains(n)) {
      const std::string fn = function_of(n, lf);
      if (fn == "AGGREGATE" || registry::is_aggregate_function(fn))
        return true;
    }
  return false;
}

void install_related_inference_hooks() {
  InferenceStageHooks hooks = inference_stage_hooks();
  hooks.compute_related_output_type = [](std::string_view n, LocalFeatures& lf) {
    return compute_related_output_type(n, lf);
  };
  hooks.compute_on_predicate_type = [](std::string_view n, LocalFeatures& lf) {
    return compute_on_predicate_type(n, lf);
  };
  hooks.has_aggregation_in_add = [](std::string_view n, LocalFeatures& lf) {
    return has_aggregation_in_add(n, lf);
  };
  set_inference_stage_hooks(std::move(hooks));
}

std::string lookup_reads_binding_column_message(const std::string& add, const std::string& key,
                                                const std::string& columns,
                                                const std::string& defining) {
  return "RELATED() lookup computes add=" + add + " from its key " + key +
         " alone, but it also reads " + columns + ", bound together with " + key +
         " in one FOR binding, when defining " + defining +
         ". Aggregate it instead, e.g. ANY_VALUE(" + add + ") GROUP BY " + key + ".";
}

} // namespace tarnvale::translator
