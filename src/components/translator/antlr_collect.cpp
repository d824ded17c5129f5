// Gathering the defining parse features of a request's statements, with the statement facts
// each needs later: its applicable properties, its statement number and whether it is selected.
#include <fmt/format.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "components/translator/antlr.h"
#include "components/translator/antlr_detail.h"
#include "components/translator/antlr_internal.h"
#include "shared/exceptions.h"
#include "shared/utils.h"

namespace tarnvale::translator {

using antlr_detail::find;
using shared::QuelmActionType;
using shared::UserException;
using antlr_detail::operator""_key;
using value::Value;

namespace antlr_detail {

const Value& required(const Value& record, std::string_view key) {
  if (const Value* v = find(record, key))
    return *v;
  throw value::KeyError(Value(key).repr());
}

const Value& required(const Value& record, const Key& key) {
  if (const Value* v = find(record, key))
    return *v;
  throw value::KeyError(key.value().repr());
}

Value dict_entry(const Value& record, std::string_view key) {
  Value* v = record.as_dict().find(key);
  if (v && v->is_dict())
    return *v;
  Value created = Value::dict();
  record.as_dict().set(Value(key), created);
  return created;
}

Value dict_entry(const Value& record, const Key& key) {
  Value* v = record.as_dict().find(key.value());
  if (v && v->is_dict())
    return *v;
  Value created = Value::dict();
  record.as_dict().set(key, created);
  return created;
}

void FeatureIndex::add(Table& table, const Value& record, const Value* id) {
  const std::string_view key = !id ? std::string_view("None")
                               : id->is_str()
                                   ? std::string_view(id->as_str())
                                   : std::string_view(table.owned.emplace_back(id->str()));
  const Value*& held = table.by_id[key];
  if (!held) {
    held = &record;
    return;
  }
  repeats_ = true;
  if (!first_)
    held = &record;
}

FeatureIndex::FeatureIndex(const Value& antlr_features, bool first) : first_(first) {
  if (!antlr_features.is_sequence()) {
    by_id_ = std::make_shared<Table>(0);
    return;
  }
  const auto& items = antlr_features.items();
  auto table = std::make_shared<Table>(items.size());
  for (const Value& f : items)
    add(*table, f, find(f, "feature_name"_key));
  by_id_ = std::move(table);
}

FeatureIndex::FeatureIndex(const std::vector<RecordFacts>& facts, bool first) : first_(first) {
  auto table = std::make_shared<Table>(facts.size());
  for (const RecordFacts& f : facts)
    add(*table, *f.record, f.id);
  by_id_ = std::move(table);
}

template <class Records>
FeatureIndex FeatureIndex::other_choice_over(const Records& records) const {
  if (repeats_)
    return FeatureIndex(records, !first_);
  FeatureIndex same;
  same.by_id_ = by_id_;
  same.first_ = !first_;
  return same;
}

FeatureIndex FeatureIndex::other_choice(const Value& antlr_features) const {
  return other_choice_over(antlr_features);
}

FeatureIndex FeatureIndex::other_choice(const std::vector<RecordFacts>& facts) const {
  return other_choice_over(facts);
}

const Value* FeatureIndex::get(std::string_view id) const {
  const Value* const* held = by_id_->by_id.find(id);
  return held ? *held : nullptr;
}

} // namespace antlr_detail

const std::vector<std::string> _FOR_BIND_FUNCTION_NAMES = {
    "BIND_COLUMNS", "BIND_KEYSET", "BIND_SQL", "BIND_SQL_OR", "BIND_VALUE", "BIND_VALUES"};

const std::vector<std::string> _APPLICABLE_PROPERTY_KEYS = {
    "namespace_used", "namespace_in", "mode_overwrite", "mode_temporary",
    // The aliases of USE: without them `USE ... AS _A` never reaches the resolver.
    "namespace_used_multiple",
    // Where the namespaces of USE and IN are written, for the check of their names.
    "namespace_used_locations", "namespace_in_locations"};

namespace {

// The actions of one statement kind, in action order.
std::vector<const parser::AntlrAction*>
actions_of_type(const std::vector<parser::AntlrAction>& actions, QuelmActionType type) {
  std::vector<const parser::AntlrAction*> out;
  const Value wanted = shared::to_value(type);
  for (const auto& a : actions)
    if (a.get("action_type") == wanted)
      out.push_back(&a);
  return out;
}

} // namespace

bool _property_is_null(const Value& property_value) {
  if (property_value.is_none())
    return true;
  return property_value.is_tuple() && property_value.items().size() == 2 &&
         property_value.items()[0].is_none() && property_value.items()[1].is_none();
}

Value _get_applicable_properties(const Value& used_local_properties,
                                 const Value& used_global_properties) {
  Value out = Value::dict();
  for (const std::string& key : _APPLICABLE_PROPERTY_KEYS) {
    const Value local = antlr_detail::get(used_local_properties, key);
    if (!_property_is_null(local)) {
      out.as_dict().set(Value(key), local);
      continue;
    }
    const Value global = antlr_detail::get(used_global_properties, key);
    if (!_property_is_null(global))
      out.as_dict().set(Value(key), global);
  }
  return out;
}

Value get_antlr_features_from_antlr_actions(const std::vector<parser::AntlrAction>& actions,
                                            const Value& used_global_properties) {
  // The references that SELECT FEATURES and SHOW CREATE FEATURES name, each once.
  Value::List selected;
  for (QuelmActionType type :
       {QuelmActionType::SELECT_FEATURES, QuelmActionType::SHOW_CREATE_FEATURES})
    for (const parser::AntlrAction* a : actions_of_type(actions, type)) {
      const Value refs = a->get("features", Value::list());
      if (refs.is_sequence())
        for (const Value& r : refs.items())
          selected.push_back(r);
    }
  std::unordered_set<Value, value::ValueHash, value::ValueEq> selected_set;
  for (const Value& r : shared::deduplicate_preserve_order(selected))
    if (r.is_str())
      selected_set.insert(r);
  auto is_selected = [&](const Value* v) { return v && v->is_str() && selected_set.contains(*v); };

  std::vector<const parser::AntlrAction*> defining =
      actions_of_type(actions, QuelmActionType::CREATE_FEATURE);
  for (const parser::AntlrAction* a : actions_of_type(actions, QuelmActionType::CREATE_FEATURES))
    defining.push_back(a);

  Value out = Value::list();
  auto& items = out.items();
  // The keys every record gets, made once.
  const Value properties_key("properties"), query_num_key("query_num"), to_select_key("to_select");
  for (const parser::AntlrAction* a : defining) {
    const bool single = a->get("action_type") == shared::to_value(QuelmActionType::CREATE_FEATURE);
    const Value properties =
        _get_applicable_properties(a->get("properties", Value::dict()), used_global_properties);
    const Value query_num = a->get("query_num");
    const Value features = a->get("features", Value::list());
    if (!features.is_sequence())
      continue;
    for (const Value& f : features.items()) {
      if (!f.is_dict())
        throw value::TypeError(
            fmt::format("a parse feature must be a dict, not {}", f.type_name()));
      // Room for the three entries set here and the absolute name that namespace resolution
      // adds, so that no record's table grows.
      Value copy = f.copy_with_room(4);
      auto& d = copy.as_dict();
      // The records of one statement share its properties dict: no step writes into a record's
      // properties (a definition made from a record takes a copy of them), and a dict per record
      // would cost an allocation and room for every record of a request.
      d.set(properties_key, properties);
      d.set(query_num_key, query_num);
      bool to_select = single;
      if (!single)
        // Without a selecting statement nothing is selected, and the record is not read.
        to_select = !selected_set.empty() && (is_selected(find(f, "feature_used"_key)) ||
                                              is_selected(find(f, "feature_name"_key)));
      d.set(to_select_key, Value(to_select));
      items.push_back(std::move(copy));
    }
  }
  return out;
}

void _validate_for_clause_only_bind_assignments(const Value& antlr_features) {
  if (!antlr_features.is_sequence())
    return;
  for (const Value& f : antlr_features.items()) {
    if (!antlr_detail::flag(f, "as_name"_key) ||
        !antlr_detail::equals(f, "namespace"_key, "__FOR__") ||
        !antlr_detail::equals(f, "context"_key, "AS_NAME"))
      continue;
    std::string names;
    for (const std::string& n : _FOR_BIND_FUNCTION_NAMES)
      names += (names.empty() ? "" : ", ") + n + "()";
    const Value used = antlr_detail::get(f, "feature_used"_key);
    const std::string name = used.truthy() ? antlr_detail::text_of(used) : std::string();
    throw UserException("FOR-NON-BIND-FUNCTION_2",
                        "FOR only accepts BIND family functions (" + names +
                            "); got a regular feature assignment for '" + name + "'.");
  }
}

} // namespace tarnvale::translator
