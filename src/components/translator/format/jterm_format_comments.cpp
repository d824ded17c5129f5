// Line comments after the arguments of a call: which argument each follows, from the source
// positions the translation recorded with the call. Only line comments are placed.
#include <algorithm>
#include <array>
#include <set>

#include "components/parser/comment_extraction.h"
#include "components/translator/format/jterm_format.h"
#include "components/translator/format/jterm_format_detail.h"

namespace tarnvale::translator::format {

using namespace detail;
using value::Value;

namespace {

const Value& meta_or_empty(const Feature& feature) {
  static const Value empty = Value::dict();
  return feature.meta.is_dict() ? feature.meta : empty;
}

std::vector<std::string> texts(const Value& meta, std::string_view key, bool none_is_error) {
  std::vector<std::string> out;
  const Value* list = detail_entry(meta, key);
  if (!list)
    return out;
  if (list->is_none()) {
    if (none_is_error)
      throw value::TypeError(std::string(key) + " must be a list, not None");
    return out;
  }
  for (const Value& item : list->iterate()) {
    if (!item.is_str())
      throw value::TypeError(std::string(key) + " must hold texts, not " +
                             std::string(item.type_name()));
    out.push_back(item.as_str());
  }
  return out;
}

// The line comments that may follow an argument: a comment after the call's closing
// parenthesis follows the call, and is written there.
std::vector<std::string> candidate_comments(const Value& meta) {
  std::vector<std::string> all = texts(meta, "trailing_comments", true);
  const std::vector<std::string> anchors = texts(meta, "trailing_comment_anchors", false);
  const bool parallel = anchors.size() == all.size();
  std::vector<std::string> out;
  for (std::size_t i = 0; i < all.size(); ++i)
    if (!all[i].starts_with("[UNRECOGNIZED]") && all[i].starts_with("--") &&
        !(parallel && anchors[i] == parser::CALL_CLOSE_ANCHOR))
      out.push_back(std::move(all[i]));
  return out;
}

bool any_feature_level_anchor(const std::vector<std::string>& anchors) {
  for (const std::string& a : anchors)
    if (parser::FEATURE_LEVEL_TRAILING_ANCHORS.contains(a))
      return true;
  return false;
}

// An integer or none, the shape of one coordinate of a recorded position.
std::optional<std::int64_t> coordinate(const Value& v) {
  if (v.is_none())
    return std::nullopt;
  if (!v.is_int())
    throw value::TypeError("a position coordinate must be an integer or None, not " +
                           std::string(v.type_name()));
  return v.as_int();
}

using Position = std::optional<std::array<std::optional<std::int64_t>, 4>>;

std::vector<Position> param_positions(const Value& meta) {
  std::vector<Position> out;
  const Value* list = detail_entry(meta, "param_positions");
  if (!list || list->is_none())
    return out;
  if (!list->is_sequence())
    throw value::TypeError("param_positions must be a list, not " + std::string(list->type_name()));
  for (const Value& entry : list->items()) {
    if (entry.is_none()) {
      out.emplace_back(std::nullopt);
      continue;
    }
    if (!entry.is_sequence() || entry.len() != 4)
      throw value::TypeError("a parameter position must be None or four integers-or-None, not " +
                             entry.repr());
    std::array<std::optional<std::int64_t>, 4> p;
    for (std::size_t i = 0; i < 4; ++i)
      p[i] = coordinate(entry.items()[i]);
    out.emplace_back(p);
  }
  return out;
}

} // namespace

ParamTrailing _build_param_trailing_from_meta(const Feature& feature) {
  const Value& meta = meta_or_empty(feature);
  const std::vector<std::string> comments = candidate_comments(meta);
  const std::vector<Position> positions = param_positions(meta);
  const std::vector<std::string> anchors = texts(meta, "trailing_comment_anchors", false);
  if (any_feature_level_anchor(anchors))
    return {};
  if (comments.empty() || positions.empty())
    return {};

  // The first argument that ends on a line claims it.
  std::vector<std::pair<std::int64_t, std::int64_t>> ends; // (index, stop line)
  std::set<std::int64_t> claimed;
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (!positions[i])
      continue;
    const std::optional<std::int64_t> stop_line = (*positions[i])[2];
    if (stop_line && claimed.insert(*stop_line).second)
      ends.emplace_back(static_cast<std::int64_t>(i), *stop_line);
  }
  std::stable_sort(ends.begin(), ends.end(),
                   [](const auto& a, const auto& b) { return a.second < b.second; });

  ParamTrailing map;
  for (std::size_t k = 0; k < comments.size() && k < ends.size(); ++k)
    map.emplace_back(ends[k].first, comments[k]);

  // One comment after the call's own closing text, on the line of its last argument, belongs to
  // the whole expression.
  const Value* info = detail_entry(meta, "position_info");
  if (!map.empty() && info && !info->is_none() && comments.size() == 1 && ends.size() == 1) {
    if (!info->is_sequence())
      throw value::TypeError("position_info must be a sequence, not " +
                             std::string(info->type_name()));
    if (info->len() >= 4) {
      const auto& [i, line] = ends.front();
      const auto& p = *positions[static_cast<std::size_t>(i)];
      const std::optional<std::int64_t> call_stop_line = coordinate(info->items()[2]);
      const std::optional<std::int64_t> call_stop_col = coordinate(info->items()[3]);
      if (call_stop_line == p[2] && call_stop_line == line && call_stop_col && p[3] &&
          *call_stop_col > *p[3])
        return {};
    }
  }
  return map;
}

ParamTrailing _interior_variadic_trailing_slots(const Feature& feature) {
  const Value& meta = meta_or_empty(feature);
  const std::vector<std::string> anchors = texts(meta, "trailing_comment_anchors", false);
  if (any_feature_level_anchor(anchors))
    return {};
  ParamTrailing by_line = _build_param_trailing_from_meta(feature);
  if (!by_line.empty())
    return by_line;
  const std::vector<std::string> comments = candidate_comments(meta);
  if (comments.empty())
    return {};
  if (!feature.function || feature.function->empty())
    return {};
  const std::vector<std::string> positions = _get_positions(*feature.function);
  if (positions.empty())
    return {};
  const ExprPtr first = feature.params.get(positions.front());
  if (!first || !first->is_array())
    return {};
  if (!anchors.empty() && std::find(anchors.begin(), anchors.end(), "Terminal") == anchors.end())
    return {};
  ParamTrailing slots;
  for (std::size_t k = 0; k < comments.size(); ++k)
    slots.emplace_back(static_cast<std::int64_t>(k), comments[k]);
  return slots;
}

bool variadic_call_consumes_trailing_in_emission(const Feature& feature) {
  return !_interior_variadic_trailing_slots(feature).empty();
}

Value _merge_variadic_param_trailing_into_inline(const Feature& feature) {
  if (!feature.meta.is_dict())
    throw value::TypeError("the meta of feature " + Value(feature.name).repr() +
                           " must be a mapping, not " + std::string(feature.meta.type_name()));
  Value out = Value::dict();
  if (const Value* existing = feature.meta.as_dict().find("inline_operand_comments");
      existing && existing->truthy()) {
    for (const auto& [k, v] : existing->as_dict().entries())
      out.as_dict().set(k, Value::list(v.iterate()));
  }
  for (const auto& [k, comment] : _interior_variadic_trailing_slots(feature)) {
    const Value key("__variadic_" + std::to_string(k));
    Value* list = out.as_dict().find(key);
    if (!list) {
      out.as_dict().set(key, Value::list());
      list = out.as_dict().find(key);
    }
    bool present = false;
    for (const Value& c : list->items())
      present = present || (c.is_str() && c.as_str() == comment);
    if (!present)
      list->items().push_back(Value(comment));
  }
  return out;
}

} // namespace tarnvale::translator::format
