/*
 * Replaces reads of a field on a struct literal with that field's value, on a copy of the tree.
 * Each pass goes over the dot accesses, then the subscripts; for both, helpers find the literal
 * and the field name, and one lookup finds the value. An access missing any of the three stays as
 * it is. Passes repeat because one fold can expose another: {'a': {'b': 1}}.a.b becomes {'b':
 * 1}.b, then 1.
 */
#include "components/translator/sqlg/optimization/fold_structs.h"

namespace tarnvale::translator::sqlg::optimization {

using sqltree::Kind;
using sqltree::NodePtr;

namespace {

// The access's operand, looking through exactly one cast.
NodePtr struct_operand(const NodePtr& access) {
  NodePtr v = access->this_();
  // Only the outermost cast comes off; under a second one the node is still a Cast, so the result
  // is null and the access stays.
  if (v && v->is(Kind::Cast))
    v = v->this_();
  return v && v->is(Kind::Struct) ? v : nullptr;
}

std::optional<std::string> subscript_key(const NodePtr& bracket) {
  const auto& subs = bracket->expressions();
  if (subs.size() != 1 || !subs.front())
    return std::nullopt;
  const NodePtr& s = subs.front();
  // A number is no field name, so a subscript such as [1] ends at nullopt and is not folded.
  if (s->is(Kind::Literal) && s->is_string())
    return s->text("this");
  if (s->is(Kind::Identifier))
    return s->name();
  if (s->is(Kind::Column) && s->text("table").empty() && s->this_() &&
      s->this_()->is(Kind::Identifier))
    return s->this_()->name();
  return std::nullopt;
}

} // namespace

NodePtr _struct_field_value(const NodePtr& st, std::string_view field_name) {
  for (const NodePtr& entry : st->expressions()) {
    if (!entry->is_any(Kind::PropertyEQ, Kind::Slice))
      continue;
    NodePtr key = entry->this_();
    if (!key)
      continue;
    const std::string text = key->is(Kind::Identifier) ? key->name() : key->sql();
    if (text == field_name)
      return entry->expression();
  }
  return nullptr;
}

std::optional<std::string> _field_name_of_dot(const NodePtr& dot) {
  NodePtr part = dot->expression();
  if (!part)
    return std::nullopt;
  if (part->is(Kind::Identifier))
    return part->name();
  std::string name = part->name();
  if (name.empty())
    return std::nullopt;
  return name;
}

NodePtr fold_structs(const NodePtr& tree, std::string_view /*dialect*/, int max_passes) {
  NodePtr out = tree->copy();
  // Puts the value in the access's place; a root access is replaced by the value itself.
  auto fold = [&](const NodePtr& access, const NodePtr& value) {
    // The value still hangs in the literal that is about to be replaced, so the tree gets a copy
    // of it.
    NodePtr copy = value->copy();
    if (access == out)
      out = copy;
    else
      access->replace(copy);
  };
  for (int pass = 0; pass < max_passes; ++pass) {
    int count = 0;
    for (const NodePtr& dot : out->find_all({Kind::Dot})) {
      NodePtr st = struct_operand(dot);
      if (!st)
        continue;
      auto field = _field_name_of_dot(dot);
      if (!field)
        continue;
      NodePtr value = _struct_field_value(st, *field);
      if (!value)
        continue;
      fold(dot, value);
      ++count;
    }
    for (const NodePtr& bracket : out->find_all({Kind::Bracket})) {
      NodePtr st = struct_operand(bracket);
      if (!st)
        continue;
      auto key = subscript_key(bracket);
      if (!key)
        continue;
      NodePtr value = _struct_field_value(st, *key);
      if (!value)
        continue;
      fold(bracket, value);
      ++count;
    }
    // Only real folds are counted, so accesses that cannot be folded do not keep the loop going.
    if (count == 0)
      break;
  }
  return out;
}

} // namespace tarnvale::translator::sqlg::optimization
