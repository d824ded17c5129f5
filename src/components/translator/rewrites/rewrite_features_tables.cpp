#include "components/translator/rewrites/rewrite_features_tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/translator/dependencies.h"
#include "components/translator/feature_captions.h"
#include "components/translator/fetch.h"
#include "components/translator/jterm.h"
#include "components/translator/jterm_detail.h"
#include "datamodel/functions/registry.h"
#include "datamodel/misc/QueryAttributes.h"
#include "datamodel/misc/models.h"
#include "shared/debug/closure_context.h"
#include "shared/debug/collect.h"
#include "shared/exceptions.h"
#include "shared/jinja.h"
#include "shared/utils.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::FeaturePtr;
using shared::ApplicationException;
using shared::UserException;
using value::Value;

const std::set<std::string, std::less<>> _LITERAL_ONLY_BIND_TO_FUNCTIONS = {
    "INPUT",       "BIND_VALUES", "BIND_SQL",     "BIND_SQL_OR", "BIND_COLUMNS",
    "SOURCE_JDBC", "SOURCE_HTTP", "SOURCE_REDIS", "VALUE"};

namespace {

using NameSet = std::set<std::string, std::less<>>;

const NameSet kExternalExtract = {"EXTERNAL_SQL_EXTRACT", "EXTERNAL_VIEW_EXTRACT"};
const NameSet kExternalQuery = {"EXTERNAL_SQL_QUERY", "EXTERNAL_VIEW_QUERY"};
const NameSet kBinder = {"BIND_SQL", "BIND_SQL_OR", "BIND_VALUES", "BIND_COLUMNS"};
const NameSet kInput = {"INPUT", "INPUT_TRANSFORM_L"};
constexpr std::string_view kGroupKey = "ONLY_ONE";

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? std::string(sep) : std::string()) + items[i];
  return out;
}

std::string function_of(const FeaturePtr& f) {
  return f && f->function ? *f->function : std::string();
}

Value text_list(const std::vector<std::string>& items) {
  Value::List out;
  out.reserve(items.size());
  for (const auto& s : items)
    out.emplace_back(s);
  return Value::list(std::move(out));
}

void record(const std::string& key, const Value& value,
            std::optional<std::string> description = std::nullopt) {
  shared::add_output_data(key, value,
                          {.stage = shared::DebugStage::REWRITES,
                           .level = shared::DebugLevel::DEBUG,
                           .description = std::move(description)});
}

// name -> function of the INPUT and INPUT_TRANSFORM_L features of the structural closure.
Value closure_inputs(const LocalFeatures& lf) {
  Value out = Value::dict();
  for (const auto& [name, f] : lf.iter_structural_closure())
    if (kInput.contains(function_of(f)))
      out.as_dict().set(Value(name), Value(function_of(f)));
  return out;
}

// The names a binder binds: the value of each element of its "features".
std::vector<std::string> bound_names(const datamodel::Feature& binder, LocalFeatures& lf) {
  std::vector<std::string> out;
  ExprPtr features = binder.param("features");
  if (!features)
    return out;
  for (auto inner_exprs = features->get_inner_exprs(&lf); const auto& e : *inner_exprs) {
    if (!e)
      continue;
    Value v = e->get_value();
    if (v.is_str())
      out.push_back(v.as_str());
    else if (auto name = e->get_value_feature_name())
      out.push_back(*name);
  }
  return out;
}

shared::Locations locations_or_none(std::string_view name, const LocalFeatures& lf) {
  auto found = datamodel::feature_name_to_location(name, lf);
  return found.empty() ? nullptr : shared::make_locations(std::move(found));
}

// Keeps the first occurrence of each name.
std::vector<std::string> unique(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& n : names)
    if (seen.insert(n).second)
      out.push_back(n);
  return out;
}

// The SQL of a BIND_VALUES binder's rows: its bound features compiled on their own.
void materialise_bind_values(LocalFeatures& lf, const std::string& binder_name,
                             datamodel::Feature& binder, shared::LanguageEnum language) {
  const std::vector<std::string> bound = datamodel::expr_to_feature_names(binder.param("features"));
  std::vector<std::string> selection = bound;
  selection.push_back(binder_name);
  selection = unique(selection);
  const AdditionalDependencies extra = lf.get_additional_dependencies();
  const std::vector<std::string> upstream =
      get_upstream_dependencies(selection, lf, &extra, /*follow_feature_literals=*/false);
  std::vector<std::string> needing_markers = selection;
  needing_markers.insert(needing_markers.end(), upstream.begin(), upstream.end());
  std::vector<std::string> closure = needing_markers;
  for (auto& marker : entity_marker_dependencies(unique(needing_markers), lf))
    closure.push_back(std::move(marker));
  closure = unique(closure);

  datamodel::FeatureMap members;
  for (const auto& name : closure)
    if (lf.contains(name))
      members.set(name, lf.get(name));
  auto nested = std::make_shared<LocalFeatures>(std::move(members));
  if (!extra.empty())
    nested->set_additional_dependencies(extra);
  nested->set_compilation_target(language, lf.get_emitter());
  nested->set_final_nodes(selection);

  datamodel::QueryAttributesFields fields;
  fields.select = Expression::IdentifierList(bound);
  FetchSqlQueryOutput result =
      fetch_sql_query({.query_attributes = std::make_shared<datamodel::QueryAttributes>(fields),
                       .local_features_specific = nested,
                       .language = language,
                       .reference = "rewrite_table"});
  binder.params.set("query", Expression::LiteralVarchar(result.query));
}

std::string trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos)
    return {};
  const auto last = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(first, last - first + 1));
}

// The SQL of a BIND_COLUMNS binder's rows: its function's template, outer parentheses removed.
void materialise_bind_columns(datamodel::Feature& binder, shared::LanguageEnum language) {
  datamodel::FunctionConfigPtr config =
      datamodel::get_function_registry()->get_function("BIND_COLUMNS");
  if (!config)
    throw ApplicationException(
        "BIND_COLUMNS-TEMPLATE-MISSING",
        "BIND_COLUMNS is missing from the function registry; rebuild or repair the installation.");
  const datamodel::FunctionTemplate* generic = nullptr;
  const datamodel::FunctionTemplate* own = nullptr;
  for (const auto& t : config->templates) {
    if (t.language == shared::LanguageEnum::SQL)
      generic = &t;
    if (t.language == language)
      own = &t;
  }
  const datamodel::FunctionTemplate* chosen = own ? own : generic;
  if (!chosen)
    throw ApplicationException(
        "BIND_COLUMNS-TEMPLATE-MISSING",
        "BIND_COLUMNS is missing from the function registry; rebuild or repair the installation.");
  datamodel::Feature* target = &binder;
  Value p = Value::function("p", [target](const value::CallArgs& args) -> Value {
    if (args.args.empty())
      return Value();
    ExprPtr param = target->param(args.args[0].as_str());
    return param ? datamodel::expr_to_value(param) : Value();
  });
  Value jterm = Value::function("jterm", [](const value::CallArgs& args) -> Value {
    return Value(_jterm_for_bind_columns_template(args.args.empty() ? Value() : args.args[0]));
  });
  std::string text = trim(shared::TemplateCompiled(chosen->text)
                              .render({{"p", p},
                                       // The binder's lists are plain arrays: none of their
                                       // elements is looked up in a catalogue.
                                       {"local_features", Value()},
                                       {"jterm", jterm},
                                       {"wi", wi_sql_helper(language)},
                                       {"zip", jterm_detail::zip_helper()}}));
  if (text.size() >= 2 && text.front() == '(' && text.back() == ')')
    text = trim(std::string_view(text).substr(1, text.size() - 2));
  binder.params.set("query", Expression::LiteralVarchar(std::move(text)));
}

[[noreturn]] void raise_member_not_found(const std::string& member, LocalFeatures& lf) {
  throw UserException("FEATURE-NOT-FOUND-IN-LOCAL-FEATURES",
                      feature_label(member, &lf) + " is not defined among local features.",
                      locations_or_none(member, lf));
}

[[noreturn]] void raise_bound_not_found(const std::string& bound, const std::string& binder,
                                        LocalFeatures& lf) {
  const std::string binder_label = feature_label(binder, &lf);
  throw UserException(
      "FEATURE-OVERWRITTEN-BY-TABLE-NOT-FOUND",
      feature_label(bound, &lf) +
          " overwritten by a table binding was not found among local features when defining " +
          binder_label + ".",
      shared::make_locations(datamodel::feature_name_to_location(binder, lf)),
      Value::dict({{"feature_name", Value(binder)}, {"feature_label", Value(binder_label)}}));
}

// One processed group: the table extraction replaces its members.
void rewrite_group(LocalFeatures& lf, const std::vector<std::string>& members,
                   shared::LanguageEnum language) {
  const std::string group_name =
      "EXTERNAL_WITH_BINDINGS_" +
      shared::alphanum_hash(
          Value::tuple({Value(std::string(kGroupKey)), Value(joined(lf.final_nodes, "|"))}));
  LocalFeatures batch;
  std::vector<std::string> list_features_batch;
  std::vector<std::string> list_features_source_batch;

  std::vector<std::string> non_literal;
  for (const auto& member : members) {
    FeaturePtr f = lf.get(member);
    if (!f || !kExternalQuery.contains(function_of(f)))
      continue;
    for (const auto& dep : compute_direct_dependencies(member, lf, nullptr, false)) {
      FeaturePtr d = lf.get(dep);
      if (d && !_LITERAL_ONLY_BIND_TO_FUNCTIONS.contains(function_of(d)))
        non_literal.push_back(dep);
    }
  }

  for (const auto& member : members) {
    if (!lf.contains(member))
      raise_member_not_found(member, lf);
    FeaturePtr f = lf.get(member);
    batch.set(member, f);
    const std::string function = function_of(f);
    if (kExternalExtract.contains(function)) {
      list_features_batch.push_back(member);
      continue;
    }
    if (kExternalQuery.contains(function)) {
      list_features_source_batch.push_back(member);
      continue;
    }
    if (!kBinder.contains(function))
      continue;
    list_features_source_batch.push_back(member);
    for (const auto& bound : bound_names(*f, lf)) {
      if (!lf.contains(bound))
        raise_bound_not_found(bound, member, lf);
      list_features_batch.push_back(bound);
      batch.set(bound, lf.get(bound));
    }
    if (function == "BIND_VALUES")
      materialise_bind_values(lf, member, *f, language);
    else if (function == "BIND_COLUMNS")
      materialise_bind_columns(*f, language);
  }

  // A derived feature that rests on what the table itself provides (region_id :=
  // customers[region_id] in the ON condition of another lookup) is no dependency of the table:
  // the table's SOURCE stage writes it from the row of the lookup that provides it.
  if (!non_literal.empty()) {
    const std::unordered_set<std::string> provided(list_features_batch.begin(),
                                                   list_features_batch.end());
    std::vector<std::string> kept;
    for (const auto& dep : non_literal) {
      bool rests_on_table = provided.contains(dep);
      for (const auto& up : get_upstream_dependencies({dep}, lf, nullptr, false))
        rests_on_table = rests_on_table || provided.contains(up);
      if (!rests_on_table)
        kept.push_back(dep);
    }
    non_literal = std::move(kept);
  }

  std::vector<ExprPtr> catalog;
  for (const auto& [name, feature] : batch.iter_all())
    catalog.push_back(
        std::make_shared<datamodel::LiteralExpr>(feature, datamodel::scalar_type("FEATURE")));
  datamodel::Params params;
  // The key is a text: as an identifier it would be a dependency on a feature of that name.
  params.set("key", Expression::LiteralVarchar(std::string(kGroupKey)));
  // Sources and provided features are named by feature literals: the sources leave the catalogue
  // and the provided features are redefined to read from this table, so identifiers would be
  // dependencies on nothing and a cycle. "catalog" carries the same definitions.
  auto literals_of = [&](const std::vector<std::string>& names) {
    std::vector<ExprPtr> items;
    for (const auto& n : names)
      items.push_back(Expression::LiteralFeature(batch.get(n)));
    return std::make_shared<datamodel::ArrayExpr>(std::move(items));
  };
  params.set("sources", literals_of(list_features_source_batch));
  params.set("features", literals_of(list_features_batch));
  params.set("dependencies",
             non_literal.empty() ? Expression::Empty() : Expression::IdentifierList(non_literal));
  params.set("catalog", std::make_shared<datamodel::ArrayExpr>(std::move(catalog)));
  lf.set(group_name,
         datamodel::create_feature_or_raise(
             {.name = group_name, .function = "EXTERNAL_WITH_BINDINGS", .params = params}));
  record("rewrite_tables__batch_details",
         Value::dict({{"features_group_name", Value(group_name)},
                      {"list_features_batch", text_list(list_features_batch)},
                      {"list_features_source_batch", text_list(list_features_source_batch)},
                      {"intermediary_features", text_list(batch.keys())}}));

  Value overwrite = Value::dict();
  for (const auto& name : list_features_batch)
    overwrite.as_dict().set(Value(name),
                            Value::dict({{"key", Value(std::string(kGroupKey))},
                                         {"type", Value(registry::get_feature_type(name, lf))}}));
  lf.update(
      get_local_input_features_from_feature_names(group_name, list_features_batch, lf, overwrite));
  // The sources leave the catalogue in one pass (removing them one by one would shift the
  // catalogue's order once per source); an absent name is no error.
  const std::unordered_set<std::string> removed(list_features_source_batch.begin(),
                                                list_features_source_batch.end());
  datamodel::FeatureMap kept;
  for (const auto& [name, f] : lf.features)
    if (!removed.contains(name))
      kept.set(name, f);
  lf.features = std::move(kept);
  // Extra edges onto a source that left the catalogue go with it: what it provided is now read
  // from the table through the extracted features, which depend on the table themselves. So do
  // its own (the features its ON condition reads): the table's sources carry them.
  for (const auto& name : removed)
    lf.additional_dependencies.erase(name);
  for (auto& [name, deps] : lf.additional_dependencies.items()) {
    std::vector<std::string> kept;
    for (const auto& dep : deps)
      if (!removed.contains(dep))
        kept.push_back(dep);
    if (kept.size() != deps.size())
      lf.additional_dependencies.set(name, std::move(kept));
  }
  for (const auto& [name, f] :
       lf.iter_structural_closure_if_holding(datamodel::functions_among({"BIND_VALUES"})))
    if (function_of(f) == "BIND_VALUES")
      throw ApplicationException("BIND_VALUES-NOT-REWRITTEN",
                                 "BIND_VALUES feature '" + name +
                                     "' was not rewritten into EXTRACT_FROM_TABLE; report this "
                                     "as a compiler bug.");
}

} // namespace

// --- The rewrite ------------------------------------------------------------------------------

LocalFeatures& rewrite_features_tables(LocalFeatures& local_features,
                                       shared::LanguageEnum language) {
  LocalFeatures& lf = local_features;
  record("rewrite_tables__closure_context", shared::build_rewrite_tables_closure_context(lf),
         "Closure tiers for INPUTs and binders at table-rewrite entry");
  record("rewrite_tables__input_features_at_entry", closure_inputs(lf));
  std::vector<std::string> skipped_groups;

  std::vector<std::string> group;
  std::unordered_set<std::string> in_group;
  for (const auto& [name, f] : lf.iter_structural_closure()) {
    const std::string function = function_of(f);
    if (kExternalExtract.contains(function) || kExternalQuery.contains(function) ||
        kBinder.contains(function))
      if (in_group.insert(name).second)
        group.push_back(name);
  }
  // bound feature -> the binders that bind it, in catalogue order.
  std::map<std::string, std::vector<std::string>, std::less<>> binders_of;
  for (const auto& [binder, bound] : compute_bind_dependencies(lf).items())
    for (const auto& name : bound)
      binders_of[name].push_back(binder);
  for (const auto& [name, f] : lf.iter_structural_closure()) {
    if (!kExternalQuery.contains(function_of(f)))
      continue;
    for (const auto& dep : compute_direct_dependencies(name, lf, nullptr, false)) {
      if (registry::get_feature_function(dep, lf) != "INPUT")
        continue;
      if (auto it = binders_of.find(dep); it != binders_of.end())
        for (const auto& binder : it->second)
          if (in_group.insert(binder).second)
            group.push_back(binder);
    }
  }
  Value grouped = Value::dict();
  if (!group.empty())
    grouped.as_dict().set(Value(std::string(kGroupKey)), text_list(group));
  record("rewrite_tables__grouped_features", grouped);

  if (!group.empty()) {
    if (group.size() < 2)
      skipped_groups.emplace_back(kGroupKey);
    else
      rewrite_group(lf, group, language);
  }

  std::vector<UngroupedRewrite> ungrouped_rewrites;
  NameSet ungrouped;
  NameSet structural;
  if (auto closure = lf.get_closure())
    structural.insert(closure->structural_closure.begin(), closure->structural_closure.end());
  const bool only_one_skipped =
      std::find(skipped_groups.begin(), skipped_groups.end(), kGroupKey) != skipped_groups.end();
  for (const auto& [name, f] : lf.iter_structural_closure()) {
    const std::string function = function_of(f);
    if (only_one_skipped && kBinder.contains(function))
      ungrouped.insert(name);
    if (!kInput.contains(function))
      continue;
    if (auto it = binders_of.find(name); it != binders_of.end())
      for (const auto& binder : it->second) {
        if (structural.contains(binder))
          continue;
        FeaturePtr held = lf.features.contains(binder) ? lf.get(binder) : nullptr;
        if (held && kBinder.contains(function_of(held)))
          ungrouped.insert(binder);
      }
  }
  for (const auto& binder : ungrouped)
    _apply_ungrouped_binder_rewrite(lf, binder, ungrouped_rewrites);

  Value::List rewrites;
  for (const auto& r : ungrouped_rewrites)
    rewrites.push_back(
        Value::dict({{"binder", Value(r.binder)}, {"targets", text_list(r.targets)}}));
  record("rewrite_tables__result",
         Value::dict({{"skipped_groups", text_list(skipped_groups)},
                      {"ungrouped_rewrites", Value::list(std::move(rewrites))},
                      {"surviving_inputs", closure_inputs(lf)}}));
  return lf;
}

// --- External source binding diagnostics ------------------------------------------------------

std::optional<std::string> _external_source_name_from_query(std::string_view query_feature_name) {
  const std::string upper = value::str_upper(query_feature_name);
  if (upper.ends_with("_VIEW_QUERY") && query_feature_name.size() >= 11)
    return std::string(query_feature_name.substr(0, query_feature_name.size() - 11));
  if (upper.ends_with("_QUERY") && query_feature_name.size() >= 6)
    return std::string(query_feature_name.substr(0, query_feature_name.size() - 6));
  return std::nullopt;
}

std::pair<std::string, std::vector<std::string>>
_find_offending_external_source_binding(const std::vector<std::string>& non_literal_dependencies,
                                        const std::vector<std::string>& batch_feature_names,
                                        LocalFeatures& local_features) {
  const NameSet non_literal(non_literal_dependencies.begin(), non_literal_dependencies.end());
  for (const auto& name : batch_feature_names) {
    FeaturePtr f = local_features.get(name);
    if (!f || !kExternalQuery.contains(function_of(f)))
      continue;
    std::vector<std::string> offending;
    for (const auto& dep : compute_direct_dependencies(name, local_features, nullptr, false))
      if (non_literal.contains(dep))
        offending.push_back(dep);
    if (!offending.empty())
      return {_external_source_name_from_query(name).value_or(name), offending};
  }
  for (const auto& name : batch_feature_names)
    if (auto source = _external_source_name_from_query(name))
      return {*source, non_literal_dependencies};
  return {non_literal_dependencies.front(), non_literal_dependencies};
}

std::pair<std::string, std::string> _format_external_bindings_non_literal_message(
    std::string_view defining_feature_name, const std::vector<std::string>& offending_dependencies,
    LocalFeatures& local_features) {
  const std::string defining_label = feature_label(defining_feature_name, &local_features);
  Value::List labels;
  for (auto& l : readable_feature_names(offending_dependencies, &local_features))
    labels.emplace_back(std::move(l));
  const auto count = static_cast<std::int64_t>(labels.size());
  const Value offending_labels = Value::list(std::move(labels));
  std::string message =
      shared::TemplateCompiled(
          "EXTERNAL_COLUMNS() and INLINE_COLUMNS() BIND TO only accept INPUT(), literal "
          "constants, or metaprogramming constants (@eval_as_literal, @eval_as_text, CONST); got "
          "derived {{ 'expression' if offending_count == 1 else 'expressions' }} "
          "{{ offending_labels | join(', ') }} in a BIND TO clause. Bind to an INPUT feature or a "
          "constant instead when defining {{ defining_feature_label }}.")
          .render({{"offending_count", Value(count)},
                   {"offending_labels", offending_labels},
                   {"defining_feature_label", Value(defining_label)}});
  std::string hint = shared::TemplateCompiled(
                         "Replace BIND TO {{ offending_labels | join(', ') }} with BIND TO an "
                         "INPUT(...) feature that matches the column entity, or use a literal / "
                         "@eval_as_literal constant.")
                         .render({{"offending_labels", offending_labels}});
  return {std::move(message), std::move(hint)};
}

// --- Table extractions and ungrouped binders --------------------------------------------------

LocalFeatures get_local_input_features_from_feature_names(
    std::string_view feature_table_name, const std::vector<FeatureName>& feature_names,
    LocalFeatures& local_features, const Value& overwrite_params) {
  LocalFeatures out;
  for (const auto& name : feature_names) {
    // The input's own type, shared: types are never changed in place, and a copy of a row carried
    // along a chain of EXTENDs is a field longer at each step.
    datamodel::TypePtr type = registry::held_feature_type(name, local_features);
    if (overwrite_params.is_dict()) {
      Value entry = overwrite_params.as_dict().get(Value(name));
      if (entry.is_dict() && entry.as_dict().contains(Value("type"))) {
        Value given = entry.as_dict().get(Value("type"));
        if (given.is_str())
          type = datamodel::deserialize_type(given.as_str());
        else if (auto t = given.object_as<datamodel::Type>())
          type = t;
      }
    }
    datamodel::Params params;
    params.set("feature", Expression::Literal(Value(name), shared::DataTypeEnum::FEATURE));
    params.set("table", Expression::Identifier(std::string(feature_table_name)));
    params.set("type", Expression::LiteralType(type));
    const FeaturePtr source = registry::get_feature(name, local_features);
    params.set("source", Expression::LiteralFeature(source));
    // A binding column that already holds the input's declared type (a row carried whole into a
    // nested query) is read as it is.
    const Value* typed =
        source->meta.is_dict() ? source->meta.as_dict().find("typed_value") : nullptr;
    params.set("typed", typed && typed->is_bool() && typed->as_bool()
                            ? Expression::Literal(Value(true), shared::DataTypeEnum::BOOLEAN)
                            : Expression::Empty());
    out.set(name, datamodel::create_feature_or_raise(
                      {.name = name, .function = "EXTRACT_FROM_TABLE", .params = params}));
  }
  return out;
}

void _apply_ungrouped_binder_rewrite(LocalFeatures& local_features, std::string_view binder_name,
                                     std::vector<UngroupedRewrite>& ungrouped_rewrites) {
  if (!local_features.features.contains(binder_name))
    return;
  FeaturePtr binder = local_features.get(binder_name);
  if (!_LITERAL_ONLY_BIND_TO_FUNCTIONS.contains(function_of(binder)))
    return;
  std::vector<std::string> targets = bound_names(*binder, local_features);
  ungrouped_rewrites.push_back({std::string(binder_name), targets});
  local_features.update(
      get_local_input_features_from_feature_names(binder_name, targets, local_features));
}

std::string _jterm_for_bind_columns_template(const Value& expr) {
  if (auto e = expr.object_as<datamodel::Expr>())
    return e->get_value_str();
  return expr.str();
}

void install_rewrite_features_tables() {
  datamodel::register_local_features_operation(
      "rewrite_features_tables", [](LocalFeatures& lf, const value::CallArgs& args) -> Value {
        const Value* given = args.kwarg("language");
        if (!given && !args.args.empty())
          given = &args.args[0];
        if (!given || given->is_none())
          throw value::TypeError("rewrite_features_tables needs a LanguageEnum language");
        rewrite_features_tables(lf, shared::from_dynamic<shared::LanguageEnum>(*given));
        return Value();
      });
}

namespace {
[[maybe_unused]] const bool rewrite_features_tables_installed =
    (install_rewrite_features_tables(), true);
} // namespace

} // namespace tarnvale::translator
