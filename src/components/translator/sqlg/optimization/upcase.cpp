#include "components/translator/sqlg/optimization/upcase.h"

#include <string>

#include "sqltree/builders.h"

namespace tarnvale::translator::sqlg::optimization {

using sqltree::Kind;
using sqltree::NodePtr;

namespace {

// The unqualified column that gives a struct field its value (under one cast), or null.
NodePtr field_column(const NodePtr& entry) {
  if (!entry->is_any(Kind::PropertyEQ, Kind::Slice))
    return nullptr;
  NodePtr v = entry->expression();
  if (v && v->is(Kind::Cast))
    v = v->this_();
  if (!v || !v->is(Kind::Column) || !v->text("table").empty())
    return nullptr;
  return v;
}

} // namespace

NodePtr upcase_struct_columns(const NodePtr& tree, std::string_view /*dialect*/) {
  // A tree whose structs take no field from an unqualified column goes on as it is: a copy of
  // it would cost a whole tree for nothing, and most trees build no struct at all.
  const bool any = tree->find_if([](const sqltree::Node& n) {
    if (!n.is(Kind::Struct))
      return false;
    for (const NodePtr& entry : n.expressions())
      if (field_column(entry))
        return true;
    return false;
  }) != nullptr;
  if (!any)
    return tree;
  NodePtr out = tree->copy();
  for (const NodePtr& st : out->find_all({Kind::Struct})) {
    for (const NodePtr& entry : st->expressions()) {
      NodePtr v = field_column(entry);
      if (!v)
        continue;
      NodePtr id = v->this_();
      const bool quoted = id && id->flag("quoted");
      // Only the ASCII letters: the database tells their case apart from no others, and a full
      // mapping would name another column (ß becomes SS).
      std::string name = v->name();
      for (char& c : name)
        if (c >= 'a' && c <= 'z')
          c = static_cast<char>(c - 'a' + 'A');
      v->set("this", sqltree::to_identifier(name, quoted));
    }
  }
  return out;
}

} // namespace tarnvale::translator::sqlg::optimization
