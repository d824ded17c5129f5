#include "components/translator/sqlg/optimization/upcase.h"

#include "sqltree/builders.h"
#include "value/unicode.h"

namespace tarnvale::translator::sqlg::optimization {

using sqltree::Kind;
using sqltree::NodePtr;

NodePtr upcase_struct_columns(const NodePtr& tree, std::string_view /*dialect*/) {
  NodePtr out = tree->copy();
  for (const NodePtr& st : out->find_all({Kind::Struct})) {
    for (const NodePtr& entry : st->expressions()) {
      if (!entry->is_any(Kind::PropertyEQ, Kind::Slice))
        continue;
      NodePtr v = entry->expression();
      if (v && v->is(Kind::Cast))
        v = v->this_();
      if (!v || !v->is(Kind::Column) || !v->text("table").empty())
        continue;
      NodePtr id = v->this_();
      const bool quoted = id && id->flag("quoted");
      v->set("this", sqltree::to_identifier(value::str_upper(v->name()), quoted));
    }
  }
  return out;
}

} // namespace tarnvale::translator::sqlg::optimization
