// The EXTEND rewrite: groups, binding inference, dependency checks and the rewritten features.
#include "components/translator/rewrites/rewrite_features_extend.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/dependencies_outer_keys.h"
#include "components/translator/feature_captions.h"
#include "components/translator/query_sql/extend.h"
#include "components/translator/rewrites/rewrite_features_agg_full_table.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "shared/utils.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::FeaturePtr;
using datamodel::TypePtr;
using shared::LanguageEnum;
using value::Value;

namespace {

std::string value_text(const Value& v) {
  return v.is_str() ? v.as_str() : v.str();
}

std::vector<ExprPtr> items_of(const ExprPtr& expr, LocalFeatures& lf) {
  if (!expr)
    return {};
  auto list = expr->get_inner_exprs(&lf);
  return list ? *list : std::vector<ExprPtr>{};
}

std::string function_of(std::string_view name, LocalFeatures& lf) {
  return registry::get_feature_function(name, lf).value_or("");
}

std::vector<FeatureName> once_each(const std::vector<FeatureName>& names) {
  std::vector<FeatureName> out;
  std::unordered_set<FeatureName> seen;
  for (const auto& n : names)
    if (seen.insert(n).second)
      out.push_back(n);
  return out;
}

std::string rendered_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i)
    out += (i ? ", '" : "'") + items[i] + "'";
  return out + "]";
}

// Both are built naming their first members only: every member has a default.
struct Member {
  FeatureName name{};
  std::vector<std::optional<std::string>> as_fields{};
  std::vector<FeatureName> features{};
  std::vector<ExprPtr> feature_exprs{};
};

struct Group {
  Value base_key{};
  Value lookup_key{}; // what the lookup feature's name is made from
  std::vector<FeatureName> members{};
  std::string lookup_name{};
  FeatureName base_name{};
  TypePtr base_type{};
  std::vector<Member> member_params{};
  std::vector<std::string> binding_fields{};
  std::vector<FeatureName> binding_features{};
  bool on = false;
  // The base row's fields where its type holds them (nothing in the rewrite changes a type it
  // reads): a copy of their names per group made a chain's rewrite hold its rows' names a number
  // of times growing with the square of its length.
  const datamodel::RowFields* base_fields = nullptr;
  std::size_t base_count() const { return base_fields ? base_fields->size() : 0; }
  // A keyed lookup of one member names the added fields as the member does: the member's
  // extraction is then the lookup's row as it is, and need not write each field again.
  bool named_as_member = false;
};

// The names the member gives the fields it adds, after the base's.
std::vector<std::optional<std::string>> member_added_names(const Group& g, const Member& m) {
  const std::vector<std::string> added =
      _pretty_naming_for_added_fields(g.base_count(), m.as_fields, m.feature_exprs);
  return {added.begin(), added.end()};
}

// The catalogue parameter: every feature of the snapshot as a feature literal. Every lookup of one
// rewrite reads the same snapshot, so they all hold this one list: a copy each made the lookups of
// a chain of EXTENDs hold the catalogue once per step, and every walk that reads them read it so.
ExprPtr catalog_param(const LocalFeatures& snapshot) {
  std::vector<ExprPtr> held;
  held.reserve(snapshot.size());
  for (const FeaturePtr& f : snapshot.values())
    held.push_back(std::make_shared<datamodel::LiteralExpr>(
        f, std::make_shared<datamodel::ScalarType>("FEATURE")));
  auto list = std::make_shared<datamodel::ArrayExpr>(std::move(held));
  list->mark_names_nothing();
  return list;
}

// The field literals of the extractions one rewrite writes. The extraction of each step of a chain
// of EXTENDs lists every field of its row, the base's again and one more: each list made its own
// literals, so the chain held a number of them growing with the square of its length. A literal
// is never changed once written, so the lists share one per name, and one empty position; nor is
// a list, so a copy of the catalogue holds the lists it copies. A list that begins as the list
// written last does is held as that list's part and its own further elements: a chain's lists,
// each one field longer than the one before, hold one field each rather than the row.
class FieldLiterals {
public:
  // The list of the names of the base's fields, then of `added`. The lists of one extraction, and
  // of the next step of a chain, begin with the names of the list written last: those positions
  // are that list's after a comparison of the texts, and only the others are looked up by name.
  // The first `known` names are those of the list written last, as the caller built both from one
  // base: they are taken without a comparison. The base's names are read where its row holds
  // them, never copied.
  ExprPtr list(const datamodel::RowFields* base,
               const std::vector<std::optional<std::string>>& added, std::size_t known = 0) {
    const std::size_t base_count = base ? base->size() : 0;
    const std::size_t count = base_count + added.size();
    // Both walks below read the positions in order: the base's names are read through one
    // iterator, which finds each run of the shared list once, where an index finds it per field.
    datamodel::RowFields::const_iterator base_at;
    if (base)
      base_at = base->begin();
    std::size_t base_at_index = 0;
    const auto name_at = [&](std::size_t i) -> const std::string* {
      if (i < base_count) {
        base_at += static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(base_at_index);
        base_at_index = i;
        return &base_at->name.str();
      }
      const std::optional<std::string>& name = added[i - base_count];
      return name ? &*name : nullptr;
    };
    const std::size_t common = std::min(count, last_items_.size());
    // A base that begins with the fields of the base of the list written last (the next step of
    // a chain), none of their names written since, names those positions as that list does.
    const std::size_t same_base =
        base && base->starts_with(last_base_) && datamodel::FieldName::renames() == last_renames_
            ? last_base_.indexed_size()
            : 0;
    std::size_t kept = std::min(std::max(known, same_base), common);
    while (kept < common && holds_name(last_items_[kept], name_at(kept)))
      ++kept;
    std::vector<ExprPtr> tail;
    tail.reserve(count - kept);
    for (std::size_t i = kept; i < count; ++i)
      tail.push_back(literal(name_at(i)));
    last_items_.resize(kept);
    last_items_.insert(last_items_.end(), tail.begin(), tail.end());
    // The base is held sharing its runs: a copy of a list copies no more than its own end.
    last_base_ = base ? *base : datamodel::RowFields();
    last_renames_ = datamodel::FieldName::renames();
    last_ =
        datamodel::ArrayExpr::extending(kept ? last_ : nullptr, kept, std::move(tail), list_type_);
    return last_;
  }
  // `n` empty positions: all alike, so a list of them is a part of the one written last and as
  // many more as it lacks.
  ExprPtr positions(std::size_t n) {
    const std::size_t kept = last_positions_ ? std::min(n, last_positions_->size()) : 0;
    last_positions_ = datamodel::ArrayExpr::extending(
        kept ? last_positions_ : nullptr, kept, std::vector<ExprPtr>(n - kept, empty_), nullptr);
    return last_positions_;
  }

private:
  // Whether `item` is one of this writer's literals of `name` (none: the empty name).
  bool holds_name(const ExprPtr& item, const std::string* name) const {
    if (!name)
      return item == none_;
    if (!item || item == none_ || item->type != field_type_)
      return false;
    const datamodel::LiteralExpr* literal = item->as_literal();
    const Value* held = literal ? std::get_if<Value>(&literal->value) : nullptr;
    return held && held->is_str() && held->as_str() == *name;
  }

  const ExprPtr& literal(const std::string* name) {
    if (!name) {
      if (!none_)
        none_ = Expression::Literal(Value(), field_type_);
      return none_;
    }
    auto [it, fresh] = named_.try_emplace(*name);
    if (fresh)
      it->second = Expression::Literal(Value(*name), field_type_);
    return it->second;
  }

  const TypePtr field_type_ = datamodel::scalar_type("FIELD");
  const TypePtr list_type_ = datamodel::array_type(datamodel::scalar_type("FIELD"));
  const ExprPtr empty_ = Expression::Empty();
  ExprPtr none_;
  std::unordered_map<std::string, ExprPtr> named_;
  std::shared_ptr<datamodel::ArrayExpr> last_;
  // The elements of `last_`, the one list written out while the rewrite runs.
  std::vector<ExprPtr> last_items_;
  // The base of `last_` and `FieldName::renames()` when it was written.
  datamodel::RowFields last_base_;
  std::uint64_t last_renames_ = 0;
  std::shared_ptr<datamodel::ArrayExpr> last_positions_;
};

void write_extract(LocalFeatures& lf, const Group& g, const Member& m, FieldLiterals& literals) {
  std::vector<ExprPtr> exprs = m.feature_exprs;
  const std::size_t base_count = g.base_count();
  std::vector<std::optional<std::string>> added;
  if (g.on) {
    while (exprs.size() < m.as_fields.size())
      exprs.push_back(Expression::Empty());
    added.reserve(m.as_fields.size());
    for (std::size_t i = 0; i < m.as_fields.size(); ++i)
      added.emplace_back(datamodel::create_field_name(
          m.as_fields[i], static_cast<std::int64_t>(base_count + i + 1)));
  } else if (g.named_as_member) {
    added = member_added_names(g, m);
  } else {
    added.reserve(m.features.size());
    for (const auto& f : m.features)
      added.emplace_back(feature_to_feature_ref(f));
  }
  // Both lists name the base's fields first, then the added fields as the lookup does and as they
  // are shown: the base's part is written once for both (a chain's row is a field longer at each
  // step, and each copy of its names made the rewrite grow with its square).
  datamodel::Params params;
  params.set("base", Expression::Identifier(g.lookup_name));
  params.set("positions", literals.positions(base_count + added.size()));
  const ExprPtr fields = literals.list(g.base_fields, added);
  params.set("fields", fields);
  if (!g.on && g.named_as_member) {
    // The added fields are shown under the names the lookup gave them: the names shown are the
    // fields' own, so both take the one list (no list is changed once written), and a reader that
    // finds them one need not compare a chain's row, a field longer at each step, twice.
    params.set("as_fields", fields);
  } else {
    std::vector<std::optional<std::string>> shown;
    {
      std::vector<std::string> names =
          _pretty_naming_for_added_fields(base_count, m.as_fields, exprs);
      shown.reserve(names.size());
      for (std::string& name : names)
        shown.emplace_back(std::move(name));
    }
    params.set("as_fields", literals.list(g.base_fields, shown, base_count));
  }
  params.set("mode", Expression::LiteralVarchar("FUNCTION"));
  // The extraction yields the row the EXTEND did: the rewrites after this one (a RECURSE seeded by
  // it checks its seed's fields) read the type before the catalogue is typed again.
  const FeaturePtr extend = lf.get(m.name);
  lf.set(m.name, datamodel::create_feature_or_raise(
                     {.name = m.name,
                      .function = "EXTRACT",
                      .params = std::move(params),
                      .feature_type = extend && extend->feature_type ? extend->feature_type
                                                                     : datamodel::unknown_type()}));
}

// The lookup stands where the first EXTEND that reads it is written, and names it, so that an
// error met while compiling its inner query, or a stop of its SQL, reaches the user at what they
// wrote.
value::Value written_at(LocalFeatures& snapshot, const FeatureName& first) {
  value::Value meta = value::Value::dict();
  value::Value as(first);
  if (const FeaturePtr written = snapshot.get(first); written && written->meta.is_dict()) {
    if (const value::Value* at = written->meta.as_dict().find("position_info"))
      meta.as_dict().set(value::Value("position_info"), *at);
    // An EXTEND a rewrite made for another call names that call.
    if (const value::Value* named = written->meta.as_dict().find("written_as");
        named && named->is_str())
      as = *named;
    if (const value::Value* by_added = written->meta.as_dict().find("written_as_by_added"))
      meta.as_dict().set(value::Value("written_as_by_added"), *by_added);
  }
  meta.as_dict().set(value::Value("written_as"), as);
  return meta;
}

void write_lookup_on(LocalFeatures& lf, LocalFeatures& snapshot, const Group& g,
                     const ExprPtr& catalog) {
  const FeatureName& first = g.members.front();
  std::vector<std::optional<std::string>> as_fields;
  std::unordered_set<std::string> seen;
  for (const auto& m : g.member_params)
    for (const auto& a : m.as_fields)
      if (seen.insert(a ? *a : std::string("\x01none")).second)
        as_fields.push_back(a);
  const std::vector<FeatureName> outer = extend_on_outer_keys(first, snapshot);
  datamodel::Params params;
  params.set("base", Expression::Identifier(g.base_name));
  params.set("features", Expression::Empty());
  params.set("as_fields", Expression::LiteralFieldList(as_fields));
  params.set("binding_fields", Expression::Empty());
  params.set("binding_features", Expression::Empty());
  params.set("on_fields", registry::get_feature_param(first, "on_fields", snapshot));
  params.set("on_condition", registry::get_feature_param(first, "on_condition", snapshot));
  params.set("on_outer_keys",
             outer.empty() ? Expression::Empty() : Expression::IdentifierList(outer));
  params.set("catalog", catalog);
  lf.set(g.lookup_name, datamodel::create_feature_or_raise({.name = g.lookup_name,
                                                            .function = "EXTEND",
                                                            .params = std::move(params),
                                                            .meta = written_at(snapshot, first)}));
}

void write_lookup_keyed(LocalFeatures& lf, LocalFeatures& snapshot, const Group& g,
                        const std::vector<FeatureName>& features_to_add, const ExprPtr& catalog) {
  std::vector<std::optional<std::string>> refs;
  if (g.named_as_member)
    refs = member_added_names(g, g.member_params.front());
  else
    for (const auto& f : features_to_add)
      refs.emplace_back(feature_to_feature_ref(f));
  datamodel::Params params;
  params.set("base", Expression::Identifier(g.base_name));
  params.set("features", datamodel::feature_names_to_expr(features_to_add));
  params.set("as_fields", Expression::LiteralFieldList(refs));
  params.set("binding_fields", Expression::LiteralFieldList(std::vector<std::optional<std::string>>(
                                   g.binding_fields.begin(), g.binding_fields.end())));
  params.set("binding_features", Expression::IdentifierList(g.binding_features));
  params.set("on_fields", Expression::Empty());
  params.set("on_condition", Expression::Empty());
  params.set("on_outer_keys", Expression::Empty());
  params.set("catalog", catalog);
  value::Value meta = written_at(snapshot, g.members.front());
  // Several calls made one: each added feature names the call that asked for it first, so that a
  // stop caused by one of them reaches the user at that call rather than at the first.
  if (g.member_params.size() > 1) {
    value::Value by_added = value::Value::dict();
    for (const Member& m : g.member_params) {
      const value::Value at = written_at(snapshot, m.name);
      const value::Value written = at.as_dict().get(value::Value("written_as"));
      // A member that is itself several calls made one names its own.
      if (const value::Value* own = at.as_dict().find("written_as_by_added"); own && own->is_dict())
        for (const auto entries = own->as_dict().entries(); const auto& [f, w] : entries)
          if (!by_added.as_dict().find(f))
            by_added.as_dict().set(f, w);
      for (const FeatureName& f : m.features)
        if (!by_added.as_dict().find(value::Value(f)))
          by_added.as_dict().set(value::Value(f), written);
    }
    meta.as_dict().set(value::Value("written_as_by_added"), by_added);
  }
  lf.set(g.lookup_name, datamodel::create_feature_or_raise({.name = g.lookup_name,
                                                            .function = "EXTEND",
                                                            .params = std::move(params),
                                                            .meta = std::move(meta)}));
}

// The aggregates among the features to add, directly or as identifiers inside a row constructor.
std::vector<FeatureName> aggregates_reached(const std::vector<FeatureName>& features,
                                            LocalFeatures& lf) {
  std::vector<FeatureName> out;
  for (const auto& f : features) {
    if (auto aggregate = extend_aggregate_of(f, lf)) {
      out.push_back(std::move(*aggregate));
    } else if (function_of(f, lf) == "ROW_CONSTRUCTOR") {
      for (const ExprPtr& e : items_of(registry::get_feature_param(f, "expressions", lf), lf))
        if (e && e->is_identifier())
          if (auto inner = extend_aggregate_of(*e->get_value_identifier(), lf))
            out.push_back(std::move(*inner));
    }
  }
  return out;
}

// The base's fields with their entities, which only a binding to be inferred reads: the names of
// a chain's base, a field longer at each step, are read once, in `describe_base`.
std::vector<std::pair<std::string, std::optional<std::string>>> base_fields_of(const Group& g) {
  std::vector<std::pair<std::string, std::optional<std::string>>> out;
  const datamodel::RowFields& row = g.base_type->is_row()
                                        ? g.base_type->get_row_inner_type()
                                        : g.base_type->get_array_inner_type()->get_row_inner_type();
  out.reserve(row.size());
  for (const auto& field : row)
    out.push_back(_get_row_field_details(field));
  return out;
}

void settle_binding(Group& g, const std::vector<FeatureName>& features_to_add,
                    const std::vector<FeatureName>& leaves, LocalFeatures& lf) {
  const auto upper_base = [&] {
    std::vector<std::string> out;
    out.reserve(g.base_count());
    for (std::size_t i = 0; i < g.base_count(); ++i)
      out.push_back(value::str_upper((*g.base_fields)[i].name));
    return out;
  };
  // A binding that cannot be settled is refused where its EXTEND is written.
  const auto at_extend = [&]() -> shared::Locations {
    if (g.members.empty())
      return nullptr;
    auto at = datamodel::feature_name_to_location(g.members.front(), lf);
    return at.empty() ? nullptr : shared::make_locations(std::move(at));
  };
  if (!g.binding_fields.empty()) {
    // The base is read until every bound field is met: a key of a chain of EXTENDs is among the
    // first fields of a row a field longer at each step, and a set of all its names each step
    // made the chain's rewrite grow with the square of its length.
    std::unordered_set<std::string_view> wanted(g.binding_fields.begin(), g.binding_fields.end());
    for (std::size_t i = 0; i < g.base_count() && !wanted.empty(); ++i)
      wanted.erase(value::str_upper((*g.base_fields)[i].name));
    std::vector<std::string> missing;
    for (const auto& f : g.binding_fields)
      if (wanted.contains(f))
        missing.push_back(f);
    if (!missing.empty())
      throw shared::UserException("EXTEND-BINDING-FIELD-NOT-FOUND",
                                  "Binding field(s) " + rendered_list(missing) +
                                      " not found in the base row fields. Available base "
                                      "fields: " +
                                      rendered_list(upper_base()) + ".",
                                  at_extend());
    return;
  }

  // Entity -> base fields, entity -> input features (both in order of first use).
  std::map<std::string, std::vector<std::string>> base_map;
  for (const auto& [name, entity] : base_fields_of(g))
    if (entity)
      base_map[*entity].push_back(name);
  std::map<std::string, std::vector<FeatureName>> input_map;
  auto add_input = [&](const FeatureName& name) {
    const TypePtr type = registry::held_feature_type(name, lf);
    const auto entity = type ? type->get_entity() : std::nullopt;
    if (!entity)
      return;
    auto& list = input_map[*entity];
    if (std::find(list.begin(), list.end(), name) == list.end())
      list.push_back(name);
  };
  const std::vector<FeatureName> aggregates = aggregates_reached(features_to_add, lf);
  if (!aggregates.empty()) {
    for (const auto& a : aggregates)
      for (const ExprPtr& e : items_of(registry::get_feature_param(a, "group_by", lf), lf))
        if (e && e->is_identifier())
          add_input(*e->get_value_identifier());
  } else {
    for (const auto& leaf : leaves)
      add_input(leaf);
  }

  std::vector<std::string> ambiguous;
  for (const auto& [entity, fields] : base_map) {
    const auto found = input_map.find(entity);
    if (found == input_map.end())
      continue;
    if (fields.size() == 1 && found->second.size() == 1) {
      g.binding_fields.push_back(value::str_upper(fields.front()));
      g.binding_features.push_back(found->second.front());
    } else {
      ambiguous.push_back("entity '" + entity + "' has " + std::to_string(fields.size()) +
                          " base fields and " + std::to_string(found->second.size()) +
                          " input features");
    }
  }
  if (g.binding_fields.empty()) {
    std::vector<std::string> base_entities;
    for (const auto& [entity, fields] : base_map)
      base_entities.push_back(entity);
    std::vector<std::string> upstream;
    for (const auto& [entity, names] : input_map)
      upstream.push_back(entity);
    throw shared::UserException(
        "EXTEND-BINDING-INFERENCE-FAILED",
        "Cannot infer EXTEND binding: no matching entities between base fields " +
            (base_entities.empty() ? std::string("(none)") : rendered_list(base_entities)) +
            " and upstream entities " +
            (upstream.empty() ? std::string("(none)") : rendered_list(upstream)) +
            " (input features: " + rendered_list(leaves) +
            "). Fix: add VIA field_name BIND TO feature_name, or annotate types with matching "
            "entities (e.g. BIGINT#USERS).",
        at_extend());
  }
  if (!ambiguous.empty()) {
    std::string joined;
    for (std::size_t i = 0; i < ambiguous.size(); ++i)
      joined += (i ? ", " : "") + ambiguous[i];
    static const shared::StructuredLogger& logger =
        shared::get_logger("tarnvale.components.translator.rewrites.rewrite_features_extend");
    logger.warning("Ambiguous entity bindings were skipped during EXTEND inference: " + joined +
                   ". If this causes incorrect results, add explicit ON bindings.");
  }
}

[[noreturn]] void report_unresolved(std::string code, const std::vector<FeatureName>& unresolved,
                                    const Group& g, const std::vector<FeatureName>& features,
                                    const ExtendNameSet& for_bound, LocalFeatures& snapshot) {
  const auto [defining, label] = _defining_feature_for_extend_error(g.members, snapshot);
  auto [message, hint] =
      _format_unresolved_extend_message(unresolved, features, for_bound, label, snapshot);
  Value extensions;
  if (hint && !hint->empty())
    extensions = Value::dict({{"hint", Value(*hint)}});
  throw shared::UserException(
      std::move(code), std::move(message),
      shared::make_locations(datamodel::feature_name_to_location(defining, snapshot)), extensions);
}

void check_dependencies(const Group& g, const std::vector<FeatureName>& features_to_add,
                        const ExtendNameSet& for_bound, LocalFeatures& lf,
                        LocalFeatures& snapshot) {
  _validate_extend_binding_key_types({.bound_fields = g.binding_fields,
                                      .bound_features = g.binding_features,
                                      .base_type = g.base_type,
                                      .extend_feature_names = g.members},
                                     snapshot);
  ExtendNameSet stop(g.binding_features.begin(), g.binding_features.end());
  stop.insert(for_bound.begin(), for_bound.end());
  std::vector<FeatureName> unreached;
  for (const auto& leaf : get_upstream_leaf_features(features_to_add, lf, &stop))
    if (function_of(leaf, lf) == "INPUT")
      unreached.push_back(leaf);
  if (!unreached.empty())
    report_unresolved("EXTEND-UNRESOLVABLE-DEPENDENCY-PATH", unreached, g, features_to_add,
                      for_bound, snapshot);
  std::vector<FeatureName> group_inputs;
  for (const auto& name : _get_compulsory_input_ancestors_from_group_by(features_to_add, lf))
    if (!for_bound.contains(name))
      group_inputs.push_back(name); // the set keeps them sorted
  if (!group_inputs.empty())
    report_unresolved("EXTEND-MISSING-INPUT-FOR-GROUPBY", group_inputs, g, features_to_add,
                      for_bound, snapshot);
}

// The base's feature, type and fields, read from the snapshot.
// A refusal's place, none where the catalogue keeps none.
shared::Locations located(std::vector<datamodel::Location> at) {
  return at.empty() ? nullptr : shared::make_locations(std::move(at));
}

void describe_base(Group& g, LocalFeatures& snapshot) {
  g.base_name = g.base_key.is_list() && !g.base_key.items().empty()
                    ? value_text(g.base_key.items().front())
                    : value_text(g.base_key);
  g.base_type = registry::held_feature_type(g.base_name, snapshot);
  const datamodel::RowFields* row = nullptr;
  if (g.base_type && g.base_type->is_row())
    row = &g.base_type->get_row_inner_type();
  else if (g.base_type && g.base_type->is_array_of_rows())
    row = &g.base_type->get_array_inner_type()->get_row_inner_type();
  else
    throw shared::UserException(
        "EXTEND-WRONG-BASE",
        "EXTEND() base must be a ROW or ARRAY of ROW; got " +
            (g.base_type ? g.base_type->serialize(LanguageEnum::QUELM) : std::string("None")) + ".",
        g.members.empty()
            ? nullptr
            : located(datamodel::param_name_to_location(g.members.front(), "base", snapshot)),
        g.members.empty() ? Value() : Value::dict({{"feature_name", Value(g.members.front())}}));
  g.base_fields = row;
}

// The member's fields and features, as written; its VIA ... BIND TO pairs go to `g`.
Member read_member(const FeatureName& name, Group& g, LocalFeatures& snapshot) {
  Member m{.name = name};
  for (const ExprPtr& e :
       items_of(registry::get_feature_param(name, "as_fields", snapshot), snapshot)) {
    const Value v = e->get_value();
    m.as_fields.push_back(v.is_none() ? std::nullopt : std::optional<std::string>(value_text(v)));
  }
  for (const ExprPtr& e :
       items_of(registry::get_feature_param(name, "features", snapshot), snapshot)) {
    m.feature_exprs.push_back(e);
    m.features.push_back(value_text(e->get_value()));
  }
  check_extend_binding_count(name, snapshot);
  for (const ExprPtr& e :
       items_of(registry::get_feature_param(name, "binding_fields", snapshot), snapshot))
    g.binding_fields.push_back(value::str_upper(value_text(e->get_value())));
  for (const ExprPtr& e :
       items_of(registry::get_feature_param(name, "binding_features", snapshot), snapshot))
    g.binding_features.push_back(value_text(e->get_value()));
  return m;
}

} // namespace

void carry_outer_inputs(LocalFeatures& lf, const FeatureName& stage_feature,
                        const std::vector<FeatureName>& added,
                        const std::vector<FeatureName>& binding_features) {
  if (binding_features.empty() || extend_features_aggregate(added, lf))
    return;
  const std::vector<FeatureName> outer = added_inputs_of_outer_rows(added, binding_features, lf);
  if (outer.empty())
    return;
  if (!lf.additional_dependencies.contains(stage_feature))
    lf.additional_dependencies.set(stage_feature, {});
  datamodel::FeatureDependencyList& deps = *lf.additional_dependencies.find(stage_feature);
  for (const FeatureName& n : outer)
    if (std::find(deps.begin(), deps.end(), n) == deps.end())
      deps.push_back(n);
}

// Each EXTEND is its own lookup on its own key: its VIA fields pair with its own BIND TO features,
// never with those of another EXTEND over the same base, which would pair by the order the
// EXTENDs are met and could join on the wrong columns.
void check_extend_binding_count(const FeatureName& name, LocalFeatures& lf) {
  const std::size_t fields =
      items_of(registry::get_feature_param(name, "binding_fields", lf), lf).size();
  const std::size_t features =
      items_of(registry::get_feature_param(name, "binding_features", lf), lf).size();
  if (fields == features)
    return;
  throw shared::UserException(
      "EXTEND-WRONG-BINDING",
      "EXTEND() BIND TO requires the same number of fields and features; got " +
          std::to_string(fields) + " fields and " + std::to_string(features) +
          " features. Each EXTEND() pairs its own VIA fields with its own BIND TO features, one "
          "to one, when defining " +
          feature_label(name, &lf) + ".",
      located(datamodel::param_name_to_location(
          name, fields == 0 ? "binding_features" : "binding_fields", lf)),
      Value::dict({{"feature_name", Value(name)}}));
}

void rewrite_features_extend(LocalFeatures& local_features) {
  LocalFeatures& lf = local_features;
  bool any = false;
  for (const auto& [name, feature] :
       lf.iter_structural_closure_if_holding(datamodel::functions_among({"EXTEND"})))
    if (feature && feature->function == "EXTEND") {
      any = true;
      break;
    }
  if (!any)
    return;

  LocalFeatures snapshot(lf.features);
  snapshot.language = lf.language;
  snapshot.emitter = lf.emitter;

  // A keyed member shares its lookup feature with the members on the same base that bind the
  // same pairs and aggregate alike: one lookup is one join on one key, computed by one kind of
  // stage (with or without an aggregation). Each ON form keeps its own condition and aggregates.
  std::vector<Group> groups;
  std::map<std::string, std::size_t> group_of; // the key's text -> group
  std::map<std::string, std::size_t> groups_per_base;
  for (const auto& [name, feature] : lf.iter_structural_closure()) {
    if (function_of(name, lf) != "EXTEND")
      continue;
    Group one{.base_key = feature->param("base")->get_value(), .members = {name}};
    describe_base(one, snapshot);
    Member m = read_member(name, one, snapshot);
    one.on = _extend_on_condition_present(name, snapshot);
    const Value key = one.base_key;
    std::string text = key.repr();
    Value lookup_key;
    if (one.on) {
      text += "\x1fON\x1f" + name;
      lookup_key = Value::tuple({key, Value(name)});
    } else {
      settle_binding(one, m.features, get_upstream_leaf_features(m.features, lf), lf);
      const bool aggregates = extend_features_aggregate(m.features, lf);
      std::vector<std::pair<std::string, FeatureName>> sorted;
      Value::List pairs;
      for (std::size_t i = 0; i < one.binding_fields.size(); ++i) {
        sorted.emplace_back(one.binding_fields[i], one.binding_features[i]);
        pairs.push_back(
            Value::tuple({Value(one.binding_fields[i]), Value(one.binding_features[i])}));
      }
      std::sort(sorted.begin(), sorted.end());
      for (const auto& [field, bound] : sorted)
        text += "\x1f" + field + "=" + bound;
      text += aggregates ? "\x1f"
                           "AGGREGATING"
                         : "\x1f"
                           "PLAIN";
      lookup_key = Value::tuple({key, Value::list(std::move(pairs)), Value(aggregates)});
    }
    auto [it, fresh] = group_of.emplace(text, groups.size());
    if (fresh) {
      one.lookup_key = std::move(lookup_key);
      one.member_params.push_back(std::move(m));
      groups.push_back(std::move(one));
      ++groups_per_base[key.repr()];
    } else {
      groups[it->second].members.push_back(name);
      groups[it->second].member_params.push_back(std::move(m));
    }
  }
  // A base with one group names its lookup feature after the base alone.
  for (Group& g : groups)
    if (groups_per_base[g.base_key.repr()] == 1)
      g.lookup_key = g.base_key;

  const ExprPtr catalog = catalog_param(snapshot);
  FieldLiterals literals;
  // The binders are those of the catalogue as given: the features written below extract and
  // look up, and bind nothing.
  const ExtendNameSet for_bound = _get_externally_bound_features(lf);
  for (Group& g : groups) {
    g.lookup_name = "EXTEND_" + shared::alphanum_hash(g.lookup_key);
    if (!g.on && g.member_params.size() == 1) {
      const Member& only = g.member_params.front();
      g.named_as_member = only.features.size() == once_each(only.features).size() &&
                          member_added_names(g, only).size() == only.features.size();
    }
    for (const Member& m : g.member_params)
      write_extract(lf, g, m, literals);

    if (g.on) {
      write_lookup_on(lf, snapshot, g, catalog);
      continue;
    }
    std::vector<FeatureName> features_to_add;
    for (const Member& m : g.member_params)
      features_to_add.insert(features_to_add.end(), m.features.begin(), m.features.end());
    features_to_add = once_each(features_to_add);
    check_dependencies(g, features_to_add, for_bound, lf, snapshot);
    write_lookup_keyed(lf, snapshot, g, features_to_add, catalog);
    carry_outer_inputs(lf, g.lookup_name, features_to_add, g.binding_features);
  }
}

void install_rewrite_features_extend() {
  datamodel::register_local_features_operation(
      "rewrite_features_extend", [](LocalFeatures& lf, const value::CallArgs&) -> Value {
        rewrite_features_extend(lf);
        return Value();
      });
}

} // namespace tarnvale::translator
