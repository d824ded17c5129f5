// The dependency slices and the standalone inner catalogue of EXTEND and RELATED bodies, and the
// base-row helpers every EXTEND form shares.
#include <algorithm>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies.h"
#include "components/translator/dependencies_outer_keys.h"
#include "components/translator/feature_captions.h"
#include "components/translator/fetch.h"
#include "components/translator/query_sql/extend.h"
#include "shared/context_vars.h"
#include "shared/debug/feature_fetch.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using datamodel::ExprPtr;
using datamodel::FeaturePtr;
using shared::LanguageEnum;
using value::Value;

namespace {

std::string function_of(std::string_view name, LocalFeatures& lf) {
  return registry::get_feature_function(name, lf).value_or("");
}

std::string value_text(const Value& v) {
  return v.is_str() ? v.as_str() : v.str();
}

std::vector<FeatureName> inner_values(const ExprPtr& expr, LocalFeatures& lf) {
  std::vector<FeatureName> out;
  if (!expr)
    return out;
  const Value values = expr->get_inner_values(&lf);
  if (values.is_list())
    for (const auto& v : values.items())
      out.push_back(value_text(v));
  return out;
}

std::vector<ExprPtr> inner_exprs(const ExprPtr& expr, LocalFeatures& lf) {
  if (!expr)
    return {};
  auto list = expr->get_inner_exprs(&lf);
  return list ? *list : std::vector<ExprPtr>{};
}

void append(std::vector<FeatureName>& to, std::vector<FeatureName> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

} // namespace

const std::set<std::string, std::less<>>& _BINDER_FUNCTIONS() {
  static const std::set<std::string, std::less<>> names = {
      "BIND_VALUE", "BIND_VALUES", "BIND_SQL", "BIND_SQL_OR", "BIND_COLUMNS", "BIND_KEYSET"};
  return names;
}

namespace {

// Whether the kept listing still answers for the catalogue: no edit counted since, and each
// binding it lists held where it was, with the same function and the same parameter. The
// bindings are few, so this costs nothing like the walk.
bool binder_listing_holds(const LocalFeatures& lf) {
  const LocalFeatures::BinderListing& kept = lf.binder_listing;
  if (!kept.valid || kept.stamp != lf.edit_stamp())
    return false;
  for (std::size_t i = 0; i < kept.binders.size(); ++i) {
    const LocalFeatures::BinderListing::Held& held = kept.held[i];
    const FeaturePtr* now = lf.features.find(kept.binders[i].first);
    if (!now || *now != held.feature || held.feature->function != held.function)
      return false;
    const ExprPtr* bound = held.feature->params.find("features");
    if (!bound || *bound != held.bound)
      return false;
  }
  return true;
}

} // namespace

std::vector<std::pair<FeatureName, std::vector<FeatureName>>>
_extend_on_iter_binders(LocalFeatures& local_features) {
  // Every EXTEND stage asks, over the whole catalogue: the held definitions are read in place,
  // without a copy of the list or a lookup of each name, and the listing is kept for the next
  // stage that asks of the same catalogue.
  if (binder_listing_holds(local_features))
    return local_features.binder_listing.binders;
  const LocalFeatures::EditStamp before = local_features.edit_stamp();
  // A name held without a definition is looked up beyond the catalogue, which the stamp does not
  // cover: such a listing is not kept.
  bool keepable = true;
  std::vector<LocalFeatures::BinderListing::Held> held;
  // Every binder's function begins with BIND_: the other features are passed over on that.
  std::vector<std::pair<FeatureName, std::vector<FeatureName>>> out;
  for (const auto& [name, feature] : local_features.features) {
    if (!feature)
      keepable = false;
    if (feature ? feature->function && feature->function->starts_with("BIND_") &&
                      _BINDER_FUNCTIONS().contains(*feature->function)
                : _BINDER_FUNCTIONS().contains(function_of(name, local_features))) {
      const ExprPtr bound = registry::get_feature_param(name, "features", local_features);
      out.emplace_back(name, inner_values(bound, local_features));
      if (feature)
        held.push_back({feature, feature->function, bound});
    }
  }
  LocalFeatures::BinderListing& kept = local_features.binder_listing;
  kept.valid = keepable && local_features.edit_stamp() == before;
  if (kept.valid) {
    kept.stamp = before;
    kept.binders = out;
    kept.held = std::move(held);
  } else {
    kept.binders.clear();
    kept.held.clear();
  }
  return out;
}

namespace {

LocalFeaturesPtr dependency_slice(std::string_view feature_name, LocalFeatures& lf,
                                  const std::function<bool(const FeatureName&)>& bound_inside) {
  const FeatureName anchor(feature_name);
  std::vector<FeatureName> dependencies{anchor};
  append(dependencies, get_upstream_dependencies({anchor}, lf, nullptr, false));

  // The bodies of EXTEND and RELATED features among the dependencies (one level deep).
  std::vector<FeatureName> roots;
  for (const auto& name : dependencies) {
    const std::string function = function_of(name, lf);
    if (function == "EXTEND") {
      for (const ExprPtr& e : inner_exprs(registry::get_feature_param(name, "features", lf), lf))
        if (e && e->is_identifier())
          roots.push_back(*e->get_value_identifier());
      // An ON form names what its nested query reads in its texts alone: its inner rows come
      // with those names' bindings.
      if (const FeaturePtr on_form = lf.contains(name) ? lf.get(name) : nullptr)
        append(roots, extend_on_text_reads(*on_form, lf));
    } else if (function == "RELATED") {
      ExprPtr add = registry::get_feature_param(name, "add", lf);
      if (add && add->is_identifier())
        roots.push_back(*add->get_value_identifier());
    }
  }
  if (!roots.empty()) {
    dependencies.insert(dependencies.end(), roots.begin(), roots.end());
    append(dependencies, get_upstream_dependencies(roots, lf, nullptr, false));
  }

  // Column sources bring the features they bind.
  std::unordered_set<FeatureName> listed(dependencies.begin(), dependencies.end());
  const std::vector<FeatureName> walked = dependencies;
  for (const auto& name : walked) {
    const std::string function = function_of(name, lf);
    if (function != "EXTERNAL_COLUMNS" && function != "INLINE_COLUMNS")
      continue;
    ExprPtr bound = registry::get_feature_param(name, "bound_features", lf);
    if (!bound || !bound->is_not_empty())
      continue;
    for (const ExprPtr& e : inner_exprs(bound, lf))
      if (e && e->is_identifier())
        if (FeatureName n = *e->get_value_identifier(); listed.insert(n).second)
          dependencies.push_back(std::move(n));
  }

  std::vector<FeatureName> additional = entity_marker_dependencies(dependencies, lf);
  std::unordered_set<FeatureName> present = listed;
  present.insert(additional.begin(), additional.end());
  // The names bound inside the stage are as many as the row it carries, which grows by one a
  // step of a chain: they are asked about only for a binding the slice would take, not listed
  // or hashed into a set for every slice.
  for (const auto& [binder, bound] : _extend_on_iter_binders(lf)) {
    if (std::none_of(bound.begin(), bound.end(),
                     [&](const FeatureName& b) { return present.contains(b); }) ||
        std::any_of(bound.begin(), bound.end(), bound_inside))
      continue;
    additional.push_back(binder);
    present.insert(binder);
  }
  // What the markers and binders rest on; each name is walked once (its upstream list is the
  // same every time), which keeps the walk linear on shared upstream chains.
  std::unordered_set<FeatureName> expanded;
  for (std::size_t i = 0; i < additional.size(); ++i) {
    const FeatureName entry = additional[i];
    if (lf.contains(entry) && expanded.insert(entry).second)
      append(additional, get_upstream_dependencies({entry}, lf, nullptr, false));
  }

  std::unordered_set<FeatureName> wanted(dependencies.begin(), dependencies.end());
  wanted.insert(additional.begin(), additional.end());
  // The members keep the catalogue's order, found by their positions: a step of a chain of
  // EXTENDs slices a catalogue that holds every step, and a walk of all of it at each step made
  // the chain's compilation grow with the square of its length.
  std::vector<std::size_t> positions;
  positions.reserve(wanted.size());
  for (const auto& name : wanted)
    if (const std::size_t at = lf.features.position_of(name); at < lf.features.size())
      positions.push_back(at);
  std::sort(positions.begin(), positions.end());
  datamodel::FeatureMap members;
  members.reserve(positions.size());
  for (const std::size_t at : positions) {
    const auto& [name, feature] = *(lf.features.begin() + static_cast<std::ptrdiff_t>(at));
    members.set(name, feature);
  }

  const LocalFeaturesPtr base = shared::get_local_features_base();
  if (base)
    for (const auto& marker : entity_marker_dependencies(dependencies, lf)) {
      if (members.contains(marker) || !resolve_entity_marker_feature(marker, *base))
        continue;
      if (FeaturePtr held = registry::get_feature_or_none(marker, *base))
        members.set(marker, held);
    }

  auto result = std::make_shared<LocalFeatures>(std::move(members));
  result->load_unnamed_features("extend_deps_slice");

  std::vector<FeatureName> keys = result->features.keys();
  std::sort(keys.begin(), keys.end());
  std::vector<FeatureName> unnamed;
  for (const auto& k : keys)
    if (k.starts_with("UNNAMED_"))
      unnamed.push_back(k);
  shared::record_extend_deps_slice({.anchor = anchor,
                                    .dependencies = dependencies,
                                    .additional_dependencies = additional,
                                    .result_keys = keys,
                                    .unnamed_keys = unnamed});
  return result;
}

} // namespace

LocalFeaturesPtr get_local_features_dependencies_extend(
    std::string_view feature_name, LocalFeatures& lf,
    const std::vector<FeatureName>& features_with_internal_bindings) {
  return get_local_features_dependencies_extend_within(
      feature_name, lf, [&features_with_internal_bindings](const FeatureName& b) {
        return std::find(features_with_internal_bindings.begin(),
                         features_with_internal_bindings.end(),
                         b) != features_with_internal_bindings.end();
      });
}

LocalFeaturesPtr get_local_features_dependencies_extend_within(
    std::string_view feature_name, LocalFeatures& lf,
    const std::function<bool(const FeatureName&)>& bound_inside) {
  // A persisted body feature is read with its dependencies from the registry: without them the
  // slice would miss the inputs it reads and the bindings that give them rows.
  if (const LocalFeaturesPtr loaded = with_registry_dependencies_of(lf, FeatureName(feature_name)))
    return dependency_slice(feature_name, *loaded, bound_inside);
  return dependency_slice(feature_name, lf, bound_inside);
}

std::vector<FeatureName>
pass_through_features_excluding_added_overlap(const std::vector<FeatureName>& features_non_affected,
                                              const std::vector<FeatureName>& features_added) {
  if (features_added.empty())
    return features_non_affected;
  const std::unordered_set<FeatureName> added(features_added.begin(), features_added.end());
  std::vector<FeatureName> out;
  for (const auto& name : features_non_affected)
    if (!added.contains(name))
      out.push_back(name);
  return out;
}

datamodel::TypePtr carried_value_type(const datamodel::TypePtr& type) {
  // Only the nodes on the way to an annotation are copied; every other part is shared, as types
  // are never changed in place. The row an EXTEND chain carries grows by a field a step, and a
  // copy of it each step made the chain's compilation quadratic.
  if (!type)
    return type;
  // Each kind is one final class: the kind names it without a search of the class hierarchy,
  // once per field of the carried row.
  if (type->is_array()) {
    const auto* array = static_cast<const datamodel::ArrayType*>(type.get());
    datamodel::TypePtr element = carried_value_type(array->element_type);
    if (!type->entity && element == array->element_type)
      return type;
    datamodel::TypePtr copy = type->shallow_copy();
    copy->entity.reset();
    static_cast<datamodel::ArrayType&>(*copy).element_type = std::move(element);
    return copy;
  }
  if (type->is_row()) {
    const auto* row = static_cast<const datamodel::RowType*>(type.get());
    datamodel::TypePtr copy;
    // A run of scalar fields without annotations is shared as it is, without reading its fields:
    // each step of a chain reads only the fields its row added.
    row->fields.any_field_from(
        0, datamodel::RowFields::RunMark::BARE_SCALARS,
        [&](std::size_t i, const datamodel::RowField& field) {
          datamodel::TypePtr field_type = carried_value_type(field.field_type);
          if (field_type != field.field_type.ptr()) {
            if (!copy)
              copy = type->shallow_copy();
            static_cast<datamodel::RowType&>(*copy).fields.set_ptr(
                i, std::make_shared<datamodel::RowField>(field.name, std::move(field_type)));
          }
          return false;
        });
    if (!copy && !type->entity)
      return type;
    if (!copy)
      copy = type->shallow_copy();
    copy->entity.reset();
    return copy;
  }
  if (!type->entity)
    return type;
  datamodel::TypePtr copy = type->shallow_copy();
  copy->entity.reset();
  return copy;
}

void scope_to_outer_keys(LocalFeatures& local_features, const std::vector<FeatureName>& names,
                         const std::vector<FeatureName>& keys) {
  for (const FeatureName& name : names) {
    const FeaturePtr f = local_features.contains(name) ? local_features.get(name) : nullptr;
    if (!f || !f->function)
      continue;
    const bool window = registry::is_window_function(*f->function);
    if (!window && *f->function != "AGGREGATE" && !registry::is_aggregate_function(*f->function))
      continue;
    const char* param = window ? "partition_by" : "group_by";
    std::vector<ExprPtr> keys_of;
    std::unordered_set<std::string> named;
    if (const ExprPtr existing = f->params.get(param);
        existing && (existing->is_array() || existing->is_identifier()))
      for (auto inner = existing->get_inner_exprs(&local_features); const ExprPtr& e : *inner) {
        keys_of.push_back(e);
        if (e->is_identifier())
          named.insert(e->get_value_str());
      }
    for (const auto& k : keys)
      if (!named.contains(k))
        keys_of.push_back(datamodel::Expression::Identifier(k));
    datamodel::Params params = f->params;
    params.set(param, std::make_shared<datamodel::ArrayExpr>(std::move(keys_of)));
    local_features.set(name,
                       datamodel::create_feature_or_raise(
                           {.name = name, .function = f->function, .params = std::move(params)}));
  }
}

LocalFeaturesPtr build_standalone_inner_features_for_aggregation(
    const std::vector<FeatureName>& add_feature_names, LocalFeatures& local_features,
    const std::vector<FeatureName>& features_with_internal_bindings, std::string_view caller) {
  LocalFeatures merged;
  for (const auto& name : add_feature_names)
    merged.update(*get_local_features_dependencies_extend(name, local_features,
                                                          features_with_internal_bindings));
  LocalFeaturesPtr out = merged.clone();
  // Every binder becomes a plain binding of the inner query. No extra edge from a bound name to
  // its binders is added: a binder already depends on what it binds, and the table rewrite makes
  // each bound feature read from its binder, so such an edge would close a cycle the layering
  // refuses.
  for (const auto& [name, feature] : out->iter_all())
    if (_BINDER_FUNCTIONS().contains(function_of(name, *out)))
      feature->params.set(
          "nested", datamodel::Expression::Literal(Value(false), shared::DataTypeEnum::BOOLEAN));
  out->for_cross = true;
  out->load_unnamed_features(caller);
  if (!local_features.get_language())
    throw shared::ApplicationException(
        "LANGUAGE-NOT-SET", "The catalogue of an EXTEND or RELATED body carries no language");
  out->set_compilation_target(*local_features.get_language(), local_features.get_emitter());
  return out;
}

datamodel::TypePtr extend_base_row_type(std::string_view base, LocalFeatures& local_features) {
  const datamodel::TypePtr type = registry::held_feature_type(base, local_features);
  if (type && type->is_row())
    return type;
  if (type && type->is_array_of_rows())
    return type->get_array_inner_type();
  _raise_extend_base_must_be_row_or_array(feature_label(base, &local_features), type);
}

std::vector<datamodel::RowField>
extract_base_fields_from_base_row_feature(std::string_view base, LocalFeatures& local_features) {
  const datamodel::TypePtr row = extend_base_row_type(base, local_features);
  const datamodel::RowFields* fields = &row->get_row_inner_type();
  std::vector<datamodel::RowField> out;
  out.reserve(fields->size());
  std::int64_t position = 0;
  for (const auto& field : *fields) {
    ++position;
    out.emplace_back(
        datamodel::create_field_name(
            field.name.empty() ? std::nullopt : std::optional<std::string>(field.name), position),
        field.field_type);
  }
  return out;
}

void _raise_extend_base_must_be_row_or_array(std::string_view defining_feature_label,
                                             const datamodel::TypePtr& base_type) {
  const std::string text =
      base_type ? base_type->serialize(LanguageEnum::QUELM) : std::string("None");
  const std::string head = "EXTEND() base must be ROW or ARRAY(ROW(...)) when defining " +
                           std::string(defining_feature_label) + "; got " + text;
  if (base_type && base_type->is_array())
    throw shared::UserException("EXTEND-BASE-TYPE-ERROR-ARRAY",
                                head +
                                    ". Use ZIP() to build an array of rows from parallel arrays.");
  throw shared::UserException("EXTEND-BASE-TYPE-ERROR", head + ".");
}

std::string _extend_col_suffix(std::string_view feature_final) {
  return value::str_upper(shared::sha256_hex(feature_final).substr(0, 16));
}

} // namespace tarnvale::translator
