// Generated names of parse features, the catalogue names of AS clauses, and the position and
// formatting facts that a feature keeps of where and how it was written.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "components/translator/antlr.h"
#include "components/translator/antlr_detail.h"
#include "components/translator/antlr_internal.h"
#include "shared/utils.h"

namespace tarnvale::translator {

using antlr_detail::find;
using antlr_detail::text_of;
using antlr_detail::operator""_key;
using value::Value;

namespace antlr_detail {

std::string resolve_param_identity(const Value& param_id, const FeatureIndex& index,
                                   std::set<std::string>& visited) {
  if (param_id.is_none())
    return "";
  if (param_id.is_sequence()) {
    std::string out = "[";
    bool first = true;
    for (const Value& p : param_id.items()) {
      // Siblings do not see each other's visits.
      std::set<std::string> own = visited;
      out += (first ? "" : ",") + resolve_param_identity(p, index, own);
      first = false;
    }
    return out + "]";
  }
  const std::string p = text_of(param_id);
  if (visited.contains(p))
    return p;
  visited.insert(p);
  const Value* f = index.get(p);
  if (!f || !f->is_dict() || f->as_dict().empty())
    return p;
  for (const Key* key :
       {&"value"_key, &"expression"_key, &"feature_used"_key, &"feature_absolute_name"_key})
    if (const Value* v = find(*f, *key); v && !v->is_none())
      return text_of(*v);
  if (const Value* params = find(*f, "params"_key);
      params && params->is_sequence() && params->items().size() == 1)
    return resolve_param_identity(params->items()[0], index, visited);
  return p;
}

UnnamedName unnamed_name_of(const Value& antlr_feature, const SelectedIds& selected,
                            const FeatureIndex& index) {
  const Value* id = find(antlr_feature, "feature_name"_key);
  if (!id)
    throw value::KeyError("'feature_name'");
  return unnamed_name_of(antlr_feature, *id, function_of(antlr_feature),
                         find(antlr_feature, "nested_query_name"_key) != nullptr, selected, index);
}

UnnamedName unnamed_name_of(const Value& antlr_feature, const Value& id_value,
                            std::string_view function, bool nested, const SelectedIds& selected,
                            const FeatureIndex& index) {
  const Value* id = &id_value;
  UnnamedName out;
  if (function == "EXTRACT" || function == "EVAL_CONST") {
    const Value params = get(antlr_feature, "params"_key);
    auto operand = [&](std::size_t i) -> const Value* {
      return params.is_sequence() && params.items().size() > i ? &params.items()[i] : nullptr;
    };
    auto identity = [&](const Value& p) {
      std::set<std::string> visited;
      return resolve_param_identity(p, index, visited);
    };
    std::vector<std::string> parts = {std::string(function)};
    if (function == "EXTRACT") {
      static constexpr std::string_view kLabels[] = {"", "POS:", "FIELD:"};
      for (std::size_t i = 0; i < 3; ++i)
        if (const Value* p = operand(i); p && p->truthy())
          parts.push_back(std::string(kLabels[i]) + identity(*p));
    } else {
      if (const Value* p = operand(0))
        parts.push_back(identity(*p));
      if (const Value* p = operand(1))
        parts.push_back("TYPE:" + identity(*p));
    }
    std::string joined;
    for (std::size_t i = 0; i < parts.size(); ++i)
      joined += (i ? "|" : "") + parts[i];
    // These are named by what they compute, so that equal ones share one feature.
    out.long_code = shared::alphanum_hash(std::string_view(joined), 16);
    out.code = out.long_code.substr(0, 6);
    out.identity = "c" + joined;
  } else {
    const std::string own = id->is_str() ? std::string() : text_of(*id);
    const std::string_view text = id->is_str() ? std::string_view(id->as_str()) : own;
    out.code = text.size() > 3 ? text.substr(3, 6) : std::string_view();
    out.long_code = text.size() > 3 ? text.substr(3) : text;
    out.identity.reserve(1 + text.size());
    out.identity.append("n").append(text);
  }
  if (selected.contains(*id))
    out.prefix = ANONYMOUS_PREFIX;
  else if (nested)
    out.prefix = UNNAMED_FIELD_PREFIX;
  else
    out.prefix = UNNAMED_FEATURE_PREFIX;
  return out;
}

std::string create_unnamed_name(const Value& antlr_feature, const SelectedIds& selected,
                                const FeatureIndex& index) {
  const UnnamedName n = unnamed_name_of(antlr_feature, selected, index);
  return n.short_name();
}

void separate_unnamed_names(std::vector<NamedUnnamed>& generated,
                            const std::unordered_set<std::string>& reserved) {
  // What each short name stands for; a name standing for two things, or one a user wrote, is
  // taken by none of them. Most names stand for one thing: only the clashes are kept in order.
  // The short names side by side in one text, sized first so that it never moves.
  std::size_t total = 0;
  for (const NamedUnnamed& g : generated)
    total += g.name.prefix.size() + g.name.code.size();
  std::string texts;
  texts.reserve(total);
  std::vector<std::string_view> short_names;
  short_names.reserve(generated.size());
  for (const NamedUnnamed& g : generated) {
    const std::size_t start = texts.size();
    texts.append(g.name.prefix).append(g.name.code);
    short_names.emplace_back(texts.data() + start, texts.size() - start);
  }
  // The first holder of each short name: its position in `generated`, plus one (0: none yet).
  ViewTable<std::size_t> first_holder(generated.size());
  std::vector<bool> shared(generated.size(), false); // by the position of the first holder
  for (std::size_t i = 0; i < generated.size(); ++i) {
    std::size_t& holder = first_holder[short_names[i]];
    if (!holder)
      holder = i + 1;
    else if (generated[holder - 1].name.identity != generated[i].name.identity)
      shared[holder - 1] = true;
  }
  // A short name starts with its prefix: where no reserved name starts with one of the prefixes
  // (the names a request writes seldom do), no short name is reserved and none is looked up.
  std::vector<std::string_view> prefixes;
  for (const NamedUnnamed& g : generated)
    if (std::find(prefixes.begin(), prefixes.end(), g.name.prefix) == prefixes.end())
      prefixes.push_back(g.name.prefix);
  const bool some_reserved_prefixed =
      std::any_of(reserved.begin(), reserved.end(), [&](const std::string& r) {
        return std::any_of(prefixes.begin(), prefixes.end(),
                           [&](std::string_view p) { return r.starts_with(p); });
      });
  std::string probe; // a reserved name is looked up by a text
  auto is_reserved = [&](std::string_view name) {
    if (!some_reserved_prefixed)
      return false;
    probe.assign(name);
    return reserved.contains(probe);
  };
  std::map<std::string, std::map<std::string, const UnnamedName*>> clashes;
  std::vector<bool> clashing(generated.size(), false);
  for (std::size_t i = 0; i < generated.size(); ++i) {
    const std::string_view name = short_names[i];
    if (shared[*first_holder.find(name) - 1] || is_reserved(name)) {
      clashes[std::string(name)].emplace(generated[i].name.identity, &generated[i].name);
      clashing[i] = true;
    }
  }
  if (clashes.empty())
    return;
  // The names given out so far beside the reserved ones: views of the short names, and of the
  // longer names made for clashes (kept in `made`, whose texts never move).
  std::unordered_set<std::string_view> given;
  given.reserve(generated.size());
  for (std::size_t i = 0; i < generated.size(); ++i)
    if (!clashing[i])
      given.insert(short_names[i]);
  std::deque<std::string> made;
  auto taken = [&](const std::string& name) {
    return reserved.contains(name) || given.contains(name);
  };
  // Sorted by name and identity, so the longer names do not depend on the order of the parse.
  std::map<std::string, std::string> renamed; // "name\nidentity" -> new name
  for (const auto& [name, by_identity] : clashes)
    for (const auto& [identity, n] : by_identity) {
      const std::string long_name = std::string(n->prefix) + n->long_code;
      std::string candidate = long_name;
      for (int k = 2; taken(candidate); ++k)
        candidate = long_name + "_" + std::to_string(k);
      given.insert(made.emplace_back(candidate));
      renamed.emplace(name + "\n" + identity, candidate);
    }
  if (renamed.empty())
    return;
  for (NamedUnnamed& g : generated)
    if (auto it = renamed.find(g.name.short_name() + "\n" + g.name.identity); it != renamed.end())
      g.final_name = it->second;
}

SelectedIds::SelectedIds(const Value& ids) {
  if (!ids.is_sequence())
    return;
  for (const Value& v : ids.items()) {
    if (v.is_str())
      ids_.insert(v.as_str());
    else
      others_.push_back(v);
  }
}

bool SelectedIds::contains(const Value& id) const {
  if (id.is_str())
    return ids_.contains(id.as_str());
  for (const Value& v : others_)
    if (v == id)
      return true;
  return false;
}

} // namespace antlr_detail

std::string _resolve_param_identity(const Value& param_id, const Value& antlr_features,
                                    std::set<std::string>* visited) {
  const antlr_detail::FeatureIndex index(antlr_features, /*first=*/true);
  std::set<std::string> fresh;
  return antlr_detail::resolve_param_identity(param_id, index, visited ? *visited : fresh);
}

std::string _create_unnamed_name(const Value& antlr_feature,
                                 const Value& antlr_feature_ids_selected,
                                 const Value& antlr_features) {
  const antlr_detail::FeatureIndex index(antlr_features, /*first=*/true);
  return antlr_detail::create_unnamed_name(
      antlr_feature, antlr_detail::SelectedIds(antlr_feature_ids_selected), index);
}

std::string _as_name_local_feature_name(const Value& antlr_feature,
                                        bool skip_namespace_resolution) {
  const Value used = antlr_detail::get(antlr_feature, "feature_used"_key);
  if (!used.is_str())
    throw value::TypeError(fmt::format("feature_used must be a str, not {}", used.type_name()));
  if (skip_namespace_resolution)
    return used.as_str();
  // A WITH definition is local to its statement, under CREATE FEATURES IN too, as the namespace
  // resolution names it.
  if (const Value own = antlr_detail::get(antlr_feature, "namespace"_key);
      own.is_str() && own.as_str() == "_")
    return used.as_str();
  Value ns =
      antlr_detail::get(antlr_detail::get(antlr_feature, "properties"_key), "namespace_in"_key);
  if (!ns.truthy())
    ns = antlr_detail::get(antlr_feature, "namespace"_key);
  if (!ns.is_none() && !(ns.is_str() && (ns.as_str() == "_" || ns.as_str() == "MAIN")))
    return text_of(ns) + "." + used.as_str();
  return used.as_str();
}

// ---------------------------------------------------------------------------------------------
// Source positions and formatting info

namespace {

Value position_tuple(const Value& record) {
  Value::List items;
  items.reserve(4);
  for (const antlr_detail::Key* key :
       {&"start_line"_key, &"start_column"_key, &"stop_line"_key, &"stop_column"_key})
    items.push_back(antlr_detail::get(record, *key));
  return Value::tuple(std::move(items));
}

} // namespace

Value get_position_info_for_feature(const Value& antlr_feature) {
  Value meta = position_meta_for_feature(antlr_feature);
  return meta.is_none() ? Value::dict() : Value::dict({{"meta"_key, meta}});
}

Value position_meta_for_feature(const Value& antlr_feature) {
  return antlr_detail::position_meta(antlr_feature, /*with_comments=*/true);
}

Value antlr_detail::position_meta(const Value& antlr_feature, bool with_comments) {
  if (!antlr_feature.is_dict())
    throw value::TypeError(
        fmt::format("antlr_feature must be a dict, not {}", antlr_feature.type_name()));
  if (const Value* start = find(antlr_feature, "start_line"_key); !start || start->is_none())
    return Value();
  Value meta = Value::dict();
  meta.as_dict().set("position_info"_key, position_tuple(antlr_feature));
  if (const Value* positions = find(antlr_feature, "param_positions"_key);
      positions && positions->truthy() && positions->is_sequence()) {
    Value::List out;
    out.reserve(positions->items().size());
    for (const Value& p : positions->items()) {
      const Value* start = p.truthy() ? find(p, "start_line"_key) : nullptr;
      out.push_back(start && !start->is_none() ? position_tuple(p) : Value());
    }
    meta.as_dict().set("param_positions"_key, Value::list(std::move(out)));
  }
  // The places of the items of a list parameter, by parameter name.
  if (const Value* items = find(antlr_feature, "item_positions"_key); items && items->is_dict()) {
    Value by_param = Value::dict();
    const auto entries = items->as_dict().entries();
    for (const auto& [param, positions] : entries) {
      if (!positions.is_sequence())
        continue;
      Value::List out;
      out.reserve(positions.items().size());
      for (const Value& p : positions.items()) {
        const Value* start = p.truthy() ? find(p, "start_line"_key) : nullptr;
        out.push_back(start && !start->is_none() ? position_tuple(p) : Value());
      }
      by_param.as_dict().set(param, Value::list(std::move(out)));
    }
    meta.as_dict().set("item_positions"_key, by_param);
  }
  if (!with_comments)
    return meta;
  for (const antlr_detail::Key* key :
       {&"leading_comments"_key, &"trailing_comments"_key, &"trailing_comment_anchors"_key})
    if (const Value* v = find(antlr_feature, *key); v && v->truthy())
      meta.as_dict().set(*key, v->is_sequence() ? Value::list(v->items()) : *v);
  return meta;
}

Value get_formatting_info_for_feature(const Value& antlr_feature) {
  Value out = Value::dict();
  add_formatting_info_for_feature(out, antlr_feature);
  return out;
}

void add_formatting_info_for_feature(const Value& target, const Value& antlr_feature) {
  if (!antlr_feature.is_dict())
    throw value::TypeError(
        fmt::format("antlr_feature must be a dict, not {}", antlr_feature.type_name()));
  for (const antlr_detail::Key* key :
       {&"stylistic_form"_key, &"chaining_operator"_key, &"declaration_order"_key,
        &"query_clause"_key, &"stylistic_details"_key})
    if (const Value* v = find(antlr_feature, *key); v && !v->is_none())
      target.as_dict().set(*key, *v);
}

} // namespace tarnvale::translator
