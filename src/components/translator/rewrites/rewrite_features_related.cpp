// The compile-time RELATED rewrite: the binding checks and the rebuilt features.
#include "components/translator/rewrites/rewrite_features_related.h"

#include <algorithm>
#include <set>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies.h"
#include "components/translator/dependencies_outer_keys.h"
#include "components/translator/feature_captions.h"
#include "components/translator/fetch.h"
#include "components/translator/query_sql/related.h"
#include "components/translator/rewrites/bind_key_types.h"
#include "components/translator/rewrites/rewrite_features_extend.h"
#include "components/translator/rewrites/rewrite_related.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {

using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::FeaturePtr;
using datamodel::TypePtr;
using value::Value;

namespace {

std::string function_of(std::string_view name, LocalFeatures& lf) {
  return registry::get_feature_function(name, lf).value_or("");
}

std::string joined(const std::vector<std::string>& items, std::string_view sep = ", ") {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? std::string(sep) : std::string()) + items[i];
  return out;
}

std::string label_of(const FeatureName& name, LocalFeatures& lf) {
  return readable_feature_names({name}, &lf).at(0);
}

[[noreturn]] void raise_for(std::string code, std::string message, std::string_view feature,
                            const std::string& label, LocalFeatures& lf, Value extra = Value()) {
  Value extensions =
      Value::dict({{"feature_name", Value(std::string(feature))}, {"feature_label", Value(label)}});
  if (extra.is_dict())
    for (const auto& [k, v] : extra.as_dict().entries())
      extensions.as_dict().set(k, v);
  throw shared::UserException(
      std::move(code), std::move(message),
      shared::make_locations(datamodel::feature_name_to_location(feature, lf)), extensions);
}

// The one key the added side is bound through; none when it cannot be told.
std::optional<FeatureName> bound_key(std::string_view feature_name, const FeatureName& added,
                                     LocalFeatures& lf) {
  if (auto explicit_target = _related_explicit_binding_feature(feature_name, lf))
    return explicit_target;
  if (ExprPtr g = find_group_by_in_dependencies(added, lf); g && g->is_identifier())
    return g->get_value_str();
  const std::vector<FeatureName> inputs = get_input_features(added, lf);
  if (inputs.size() == 1)
    return inputs[0];
  return std::nullopt;
}

// The added feature of a RELATED aggregation (its add= reaches a GROUP BY) and the key it is
// bound through; none for a lookup, or when the key cannot be told.
std::optional<std::pair<FeatureName, FeatureName>>
aggregated_added_side(std::string_view feature_name, LocalFeatures& lf) {
  ExprPtr add = registry::get_feature_param(feature_name, "add", lf);
  if (!add->is_identifier())
    return std::nullopt;
  FeatureName added = add->get_value_str();
  if (!find_group_by_in_dependencies(added, lf))
    return std::nullopt;
  std::optional<FeatureName> key = bound_key(feature_name, added, lf);
  if (!key)
    return std::nullopt;
  return std::pair{std::move(added), std::move(*key)};
}

TypePtr resolve_related_base_type(const FeatureName& name, LocalFeatures& lf) {
  TypePtr type = registry::get_feature_type(name, lf);
  if (type && !type->is_unknown())
    return type;
  const std::string fn = function_of(name, lf);
  if (fn == "RELATED")
    return compute_related_output_type(name, lf);
  if (fn == "RELATED_EXTEND") {
    ExprPtr add = registry::get_feature_param(name, "add", lf);
    if (add->is_identifier())
      return registry::get_feature_type(add->get_value_str(), lf);
    return add->get_type(&lf);
  }
  return type;
}

std::pair<std::string, std::optional<std::string>>
unbound_input_message(const std::vector<FeatureName>& unbound, const FeatureName& added,
                      const ExtendNameSet& for_bound, const std::string& defining_label,
                      LocalFeatures& lf) {
  const std::vector<std::string> unbound_labels = readable_feature_names(unbound, &lf);
  const std::vector<std::string> group_by_labels =
      readable_feature_names(_get_group_by_feature_names({added}, lf), &lf);
  const std::vector<std::string> for_bound_labels =
      readable_feature_names(std::vector<FeatureName>(for_bound.begin(), for_bound.end()), &lf);
  std::vector<std::string> hints;
  for (const auto& name : unbound)
    hints.push_back(name + " := BIND_SQL(...)");
  std::optional<std::string> hint;
  if (!hints.empty())
    hint = "Add " + joined(hints) + " (or BIND_VALUES / BIND_COLUMNS) to FOR.";
  const std::string group_by_display =
      group_by_labels.size() == 1 ? group_by_labels[0] : joined(group_by_labels);
  const bool one = unbound_labels.size() == 1;
  std::string message = "RELATED() aggregations require every INPUT in the aggregation "
                        "dependency chain to be bound with row data in FOR; the aggregation "
                        "grouped on " +
                        group_by_display + " ";
  message += one ? "depends on unbound INPUT " + unbound_labels[0]
                 : "depends on unbound INPUTs " + joined(unbound_labels);
  if (!for_bound_labels.empty())
    message += ", while " + joined(for_bound_labels) +
               (for_bound_labels.size() == 1 ? " is" : " are") + " already bound in FOR";
  message += " when defining " + defining_label + ". ";
  message +=
      one ? "Bind " + unbound_labels[0] + " via BIND_SQL, BIND_VALUES, or BIND_COLUMNS in FOR."
          : "Bind the missing INPUTs via BIND_SQL, BIND_VALUES, or BIND_COLUMNS in FOR.";
  return {message, hint};
}

} // namespace

std::optional<FeatureName> _related_binding_target_name(const ExprPtr& bind_expr,
                                                        LocalFeatures& lf) {
  if (!bind_expr)
    return std::nullopt;
  if (bind_expr->is_identifier())
    return bind_expr->get_value_identifier();
  TypePtr type = bind_expr->get_type(&lf);
  if (type && type->is_feature())
    return bind_expr->get_value_feature_name();
  return std::nullopt;
}

std::optional<FeatureName> _related_explicit_binding_feature(std::string_view feature_name,
                                                             LocalFeatures& lf) {
  ExprPtr binding = registry::get_feature_param(feature_name, "binding_features", lf);
  if (!binding || binding->is_empty())
    return std::nullopt;
  auto items = binding->get_inner_exprs(&lf);
  if (!items || items->size() != 1)
    raise_related_multiple_bind_to(feature_name, &lf);
  return _related_binding_target_name(items->front(), lf);
}

void _validate_related_base_is_feature(std::string_view feature_name, LocalFeatures& lf) {
  ExprPtr base = registry::get_feature_param(feature_name, "base", lf);
  if (base && base->is_identifier())
    return;
  const std::string label = feature_label(feature_name, &lf);
  // Without a base no row says which key it is matched by; the key checks below would read the
  // type of nothing.
  if (!base || base->is_empty())
    raise_for("RELATED-BASE-REQUIRED",
              "RELATED() without ON requires a VIA base feature when defining " + label + ".",
              feature_name, label, lf);
  raise_for("RELATED-BASE-NOT-FEATURE",
            "RELATED() VIA requires a feature of the current rows as its base, the value each row "
            "is matched by; got the literal " +
                base->get_value_str() + " when defining " + label + ".",
            feature_name, label, lf);
}

void _validate_related_binding_target(std::string_view feature_name, LocalFeatures& lf) {
  ExprPtr binding = registry::get_feature_param(feature_name, "binding_features", lf);
  if (!binding || binding->is_empty())
    return;
  auto items = binding->get_inner_exprs(&lf);
  if (!items || items->size() != 1)
    return; // no target, or several: "RELATED-MULTIPLE-BIND-TO" where the target is read
  const ExprPtr& target = items->front();
  const std::optional<FeatureName> name = _related_binding_target_name(target, lf);
  if (name) {
    if (function_of(*name, lf) == "INPUT")
      return;
    if (ExprPtr add = registry::get_feature_param(feature_name, "add", lf); add->is_identifier())
      if (ExprPtr g = find_group_by_in_dependencies(add->get_value_str(), lf);
          g && g->is_identifier() && g->get_value_str() == *name)
        return;
  }
  const std::string label = feature_label(feature_name, &lf);
  raise_for("RELATED-BIND-TO-NOT-KEY",
            "RELATED() BIND TO requires the key the added feature is read by: an INPUT feature, "
            "or the GROUP BY key of an aggregation; got " +
                (name ? label_of(*name, lf) : "the literal " + target->get_value_str()) +
                " when defining " + label + ".",
            feature_name, label, lf);
}

void _validate_related_dependency_bindings(std::string_view feature_name, LocalFeatures& lf) {
  const auto side = aggregated_added_side(feature_name, lf);
  if (!side)
    return;
  const auto& [a, bound] = *side;
  const std::string label = feature_label(feature_name, &lf);
  const ExtendNameSet for_bound = _get_externally_bound_features(lf);
  ExtendNameSet stop = for_bound;
  stop.insert(bound);
  std::set<FeatureName> unbound;
  for (const auto& leaf : get_upstream_leaf_features({a}, lf, &stop))
    if (function_of(leaf, lf) == "INPUT")
      unbound.insert(leaf);
  for (const auto& name : _get_compulsory_input_ancestors_from_group_by({a}, lf))
    if (!for_bound.contains(name))
      unbound.insert(name);
  if (unbound.empty())
    return;
  const std::vector<FeatureName> sorted(unbound.begin(), unbound.end());
  auto [message, hint] = unbound_input_message(sorted, a, for_bound, label, lf);
  Value extra;
  if (hint && !hint->empty())
    extra = Value::dict({{"hint", Value(*hint)}});
  raise_for("RELATED-UNBOUND-INPUT", message, feature_name, label, lf, extra);
}

void _validate_related_binding_key_types(std::string_view feature_name, LocalFeatures& lf) {
  ExprPtr add = registry::get_feature_param(feature_name, "add", lf);
  ExprPtr base = registry::get_feature_param(feature_name, "base", lf);
  if (!add->is_identifier())
    return;
  const FeatureName a = add->get_value_str();
  const std::string label = feature_label(feature_name, &lf);
  TypePtr base_type;
  std::string base_label;
  if (base->is_identifier()) {
    base_type = resolve_related_base_type(base->get_value_str(), lf);
    base_label = label_of(base->get_value_str(), lf);
  } else {
    base_type = base->get_type(&lf);
    base_label = base->get_value_str();
  }
  std::optional<FeatureName> key = _related_explicit_binding_feature(feature_name, lf);
  if (!key) {
    if (ExprPtr g = find_group_by_in_dependencies(a, lf); g && g->is_identifier()) {
      key = g->get_value_str();
    } else {
      const std::vector<FeatureName> inputs = get_input_features(a, lf);
      if (inputs.size() != 1)
        return;
      key = inputs[0];
    }
  }
  const std::string bound_label = label_of(*key, lf);
  const TypePtr bound_type = resolve_related_base_type(*key, lf);
  if (auto d = bind_key_entity_mismatch_message(base_type, bound_type, base_label, bound_label))
    raise_for("RELATED-ENTITY-MISMATCH",
              "RELATED() VIA ... requires the same entity family on both sides when entity "
              "annotations are present; " +
                  *d + " when defining " + label + ".",
              feature_name, label, lf);
  if ((base_type && base_type->is_array()) || (bound_type && bound_type->is_array()))
    raise_for("RELATED-BINDING-TYPE-UNSUPPORTED",
              "RELATED() VIA ... bind keys must be scalar or ROW types, not ARRAY; base " +
                  base_label + " has type " + base_type->serialize(shared::LanguageEnum::QUELM) +
                  " and bound key " + bound_label + " has type " +
                  bound_type->serialize(shared::LanguageEnum::QUELM) + " when defining " + label +
                  ".",
              feature_name, label, lf);
  if (auto d = bind_key_type_mismatch_detail(base_type, bound_type, "base " + base_label,
                                             "bound key " + bound_label))
    raise_for("RELATED-BINDING-TYPE-MISMATCH",
              "RELATED() VIA ... requires exactly the same key type on both sides; "
              "EQUALS()-compatible coercions are not allowed. " +
                  *d + " when defining " + label + ".",
              feature_name, label, lf);
}

namespace {

// What an aggregated added side reads at the grain of its own rows: the INPUT features, and the
// inputs of the GROUP BY keys of the aggregates it reads. The walk from the added feature stops at
// aggregates (one value per group), at the key, and at features computed on other rows (EXTEND,
// RELATED ... ON); a RELATED through VIA is a value of the rows of its base, so only the base is
// walked.
struct AddedSideReads {
  std::vector<FeatureName> row_inputs;
  std::set<FeatureName> grouped_inputs;
};

AddedSideReads row_inputs_of_added_side(const FeatureName& added, const FeatureName& key,
                                        LocalFeatures& lf) {
  AddedSideReads reads;
  std::vector<FeatureName>& out = reads.row_inputs;
  std::set<FeatureName> seen{key};
  for (std::vector<FeatureName> pending{added}; !pending.empty();) {
    const FeatureName name = std::move(pending.back());
    pending.pop_back();
    if (!seen.insert(name).second || !lf.contains(name))
      continue;
    const std::string fn = function_of(name, lf);
    if (fn == "INPUT") {
      out.push_back(name);
      continue;
    }
    if (fn == "EXTEND")
      continue;
    if (fn == "AGGREGATE" || registry::is_aggregate_function(fn)) {
      const ExprPtr group_by = registry::get_feature_param(name, "group_by", lf);
      if (auto keys = group_by && group_by->is_array() ? group_by->get_inner_exprs(&lf) : nullptr)
        for (const ExprPtr& k : *keys) {
          if (!k || !k->is_identifier())
            continue;
          const FeatureName g = k->get_value_str();
          if (function_of(g, lf) == "INPUT")
            reads.grouped_inputs.insert(g);
          else
            for (auto& input : get_input_features(g, lf))
              reads.grouped_inputs.insert(std::move(input));
        }
      continue;
    }
    if (fn == "RELATED" || fn == "RELATED_EXTEND") {
      // RELATED_EXTEND is rewritten before RELATED is checked: read as written, it has no ON.
      if (lf.get(name)->params.contains("on") &&
          registry::get_feature_param(name, "on", lf)->is_not_empty())
        continue;
      if (ExprPtr base = registry::get_feature_param(name, "base", lf); base->is_identifier())
        pending.push_back(base->get_value_str());
      continue;
    }
    for (auto& dep : compute_direct_dependencies(name, lf))
      pending.push_back(std::move(dep));
  }
  std::sort(out.begin(), out.end());
  return reads;
}

} // namespace

namespace {

// Where an aggregated added side's row values come from: the INPUT features it reads at the grain
// of its own rows, split into those bound apart from the key and those bound with the key beside
// it (other columns of the key's rows).
struct AddedSideRowOrigins {
  FeatureName added, key;
  AddedSideReads reads;
  std::vector<FeatureName> key_inputs, apart, beside_key;
  bool groups_key_rows = false;
};

std::optional<AddedSideRowOrigins> row_origins_of(const FeatureName& added, const FeatureName& key,
                                                  LocalFeatures& lf) {
  AddedSideRowOrigins o;
  o.added = added;
  o.key = key;
  o.reads = row_inputs_of_added_side(o.added, o.key, lf);
  if (o.reads.row_inputs.empty())
    return std::nullopt;
  // The bindings of the key's rows: those that bind the key, or the inputs it is computed from.
  o.key_inputs = {o.key};
  if (function_of(o.key, lf) != "INPUT")
    o.key_inputs = get_input_features(o.key, lf);
  const auto bindings = compute_bind_dependencies(lf);
  const auto binding_of = [&](const FeatureName& input) -> std::optional<FeatureName> {
    for (const auto& [binding, bound] : bindings)
      if (std::find(bound.begin(), bound.end(), input) != bound.end())
        return binding;
    return std::nullopt;
  };
  std::set<FeatureName> key_bindings;
  for (const auto& input : o.key_inputs)
    if (auto b = binding_of(input))
      key_bindings.insert(*b);
  if (key_bindings.empty())
    return std::nullopt;
  for (const auto& input : o.reads.row_inputs) {
    const auto b = binding_of(input);
    if (!b)
      continue;
    if (!key_bindings.contains(*b))
      o.apart.push_back(input);
    else if (std::find(o.key_inputs.begin(), o.key_inputs.end(), input) == o.key_inputs.end())
      o.beside_key.push_back(input);
  }
  o.groups_key_rows = std::any_of(o.reads.grouped_inputs.begin(), o.reads.grouped_inputs.end(),
                                  [&](const FeatureName& g) {
                                    const auto b = binding_of(g);
                                    return b && key_bindings.contains(*b);
                                  });
  return o;
}

std::optional<AddedSideRowOrigins> added_side_row_origins(std::string_view feature_name,
                                                          LocalFeatures& lf) {
  const auto side = aggregated_added_side(feature_name, lf);
  if (!side)
    return std::nullopt;
  return row_origins_of(side->first, side->second, lf);
}

// Whether an aggregate behind `added` (itself or upstream) groups by more than one key: its rows
// are one per tuple of keys, so the one key a RELATED binds may match several of them.
bool groups_by_more_than_one_key(const FeatureName& added, LocalFeatures& lf) {
  const AdditionalDependencies no_extra_edges;
  std::vector<FeatureName> candidates = {added};
  for (auto upstream = get_upstream_dependencies({added}, lf, &no_extra_edges, false);
       auto& name : upstream)
    candidates.push_back(std::move(name));
  for (const auto& candidate : candidates) {
    const FeaturePtr feature = lf.get(candidate);
    if (!feature || !feature->function ||
        (*feature->function != "AGGREGATE" && !registry::is_aggregate_function(*feature->function)))
      continue;
    const ExprPtr group_by = registry::get_feature_param(candidate, "group_by", lf);
    if (group_by && group_by->is_array())
      if (const auto keys = group_by->get_inner_exprs(&lf); keys && keys->size() > 1)
        return true;
  }
  return false;
}

} // namespace

bool _related_added_side_reads_key_rows(std::string_view feature_name, LocalFeatures& lf) {
  if (const auto side = aggregated_added_side(feature_name, lf);
      side && groups_by_more_than_one_key(side->first, lf))
    return true;
  const auto o = added_side_row_origins(feature_name, lf);
  return o && o->apart.empty() && !o->beside_key.empty();
}

bool _added_value_reads_key_rows(const FeatureName& added, const FeatureName& key,
                                 LocalFeatures& lf) {
  if (!lf.contains(added) || !lf.contains(key) || !find_group_by_in_dependencies(added, lf))
    return false;
  if (groups_by_more_than_one_key(added, lf))
    return true;
  const auto o = row_origins_of(added, key, lf);
  return o && !o->beside_key.empty();
}

void _validate_related_added_side_grain(std::string_view feature_name, LocalFeatures& lf) {
  const auto origins = added_side_row_origins(feature_name, lf);
  if (!origins)
    return;
  const FeatureName& a = origins->added;
  const FeatureName& key = origins->key;
  const std::vector<FeatureName>& apart = origins->apart;
  const std::string label = feature_label(feature_name, &lf);
  const std::string added_label = label_of(a, lf);
  const std::string key_label = label_of(key, lf);
  if (apart.empty()) {
    // An aggregate of the key's rows beside a value of each of those rows: one value per row,
    // several per key.
    const std::vector<FeatureName>& finer = origins->beside_key;
    if (!origins->groups_key_rows || finer.empty())
      return;
    const std::string finer_labels = joined(readable_feature_names(finer, &lf));
    raise_for("RELATED-ADD-NOT-AT-KEY-GRAIN",
              "RELATED() aggregation requires add=" + added_label + " to hold one value per key " +
                  key_label + "; it reads " + finer_labels + " of each row beside an aggregate " +
                  "of those rows, so its values are not one per key when defining " + label +
                  ". Aggregate " + finer_labels + " too, or read " + added_label +
                  " where its rows are.",
              feature_name, label, lf);
  }
  raise_for("RELATED-ADD-NOT-AT-KEY-GRAIN",
            "RELATED() aggregation requires add=" + added_label + " to hold one value per key " +
                key_label + "; it reads " + joined(readable_feature_names(apart, &lf)) +
                ", bound apart from " + key_label +
                ", so its values are not one per key when defining " + label + ". Read " +
                added_label + " where its rows are, or name with BIND TO the key of the rows " +
                added_label + " is computed on.",
            feature_name, label, lf);
}

void rewrite_features_related(LocalFeatures& lf) {
  const datamodel::FeaturePairs pairs =
      lf.iter_full_closure_if_holding(datamodel::functions_among({"RELATED"}));
  if (pairs.empty())
    return;
  // Every RELATED feature of the rewrite holds this one list of the catalogue as it stood.
  std::vector<ExprPtr> literals;
  for (const auto& f : lf.features.values())
    literals.push_back(Expression::LiteralFeature(f));
  const ExprPtr catalog = std::make_shared<datamodel::ArrayExpr>(std::move(literals));
  for (const auto& [name, feature] : pairs) {
    if (!feature || feature->function != std::optional<std::string>("RELATED"))
      continue;
    datamodel::Params params = feature->params;
    // An unnamed RELATED the catalogue does not hold yet is checked (and stored) as it is.
    if (!lf.contains(name))
      lf.set(name, feature);
    ExprPtr on = registry::get_feature_param(name, "on", lf);
    // A feature neither selected nor read by the selection is not compiled: its bindings are not
    // checked (its inputs, read by nothing else, are not even typed).
    if (on->is_empty()) {
      if (!lf.is_off_closure(name)) {
        _validate_related_base_is_feature(name, lf);
        _validate_related_binding_target(name, lf);
        _validate_related_dependency_bindings(name, lf);
        _validate_related_binding_key_types(name, lf);
        _validate_related_added_side_grain(name, lf);
        // A lookup bound to its key reads the other inputs of the outer rows from those rows.
        const std::optional<FeatureName> added =
            registry::get_feature_param(name, "add", lf)->get_value_identifier();
        if (const std::optional<FeatureName> key = _related_explicit_binding_feature(name, lf);
            key && added && lf.contains(*added))
          carry_outer_inputs(lf, name, {*added}, {*key});
      }
    } else {
      // Told from the inputs the predicate reads: persisted ones are read from the registry,
      // before the request's fetch loads them, so that the keys recorded here are all of them.
      const LocalFeaturesPtr loaded = with_registry_dependencies_of(lf, name);
      params.set("on_outer_keys",
                 Expression::IdentifierList(related_on_outer_keys(name, loaded ? *loaded : lf)));
    }
    params.set("catalog", catalog);
    // What the user's feature says of itself stays with it: its place in the text (errors point
    // at it), its clause (what the query selects), the unnamed features it carries (its unnamed
    // ADD still loads).
    datamodel::FeatureFields fields;
    fields.name = name;
    fields.function = "RELATED";
    fields.params = std::move(params);
    fields.meta = feature->meta;
    fields.unnamed_dependencies = feature->unnamed_dependencies;
    fields.status = feature->status;
    fields.description = feature->description;
    fields.properties = feature->properties;
    fields.query_clause = feature->query_clause;
    fields.declaration_order = feature->declaration_order;
    lf.set(name, datamodel::create_feature_or_raise(std::move(fields)));
  }
}

void install_rewrite_features_related() {
  datamodel::register_local_features_operation(
      "rewrite_features_related", [](LocalFeatures& lf, const value::CallArgs&) -> Value {
        rewrite_features_related(lf);
        return Value();
      });
}

} // namespace tarnvale::translator
