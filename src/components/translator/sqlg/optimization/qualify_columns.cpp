#include "components/translator/sqlg/optimization/qualify_columns.h"

#include "sqltree/builders.h"
#include "sqltree/optimizer.h"
#include "sqltree/scope.h"

namespace tarnvale::translator::sqlg::optimization {

using sqltree::Kind;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

bool names_source(const sqltree::Scope& scope, const std::string& name) {
  for (const sqltree::Scope* s = &scope; s;) {
    if (s->source(name))
      return true;
    auto parent = s->parent.lock();
    s = parent.get();
  }
  return false;
}

// The parser reads a.s.x as the column x of table s in schema a. Where the qualifier names no
// source of the scope (nor of an enclosing one, for correlated references), the reference is a
// field read: the column s of source a (or, when the first part names no source either, the
// column the resolver places), with the further parts as dot accesses. The struct-field passes
// match those field reads.
void columns_to_dots(const NodePtr& tree) {
  for (const auto& scope : sqltree::traverse_scope(tree)) {
    if (!scope->expression || scope->expression->kind() != Kind::Select)
      continue;
    sqltree::Resolver resolver(scope, true);
    for (const NodePtr& col : scope->columns) {
      const std::string table = col->text("table");
      if (table.empty() || names_source(*scope, table) || !col->this_() ||
          !col->this_()->is(Kind::Identifier))
        continue;
      NodeList parts;
      for (const char* key : {"catalog", "db", "table", "this"})
        if (NodePtr p = col->node(key))
          parts.push_back(p->copy());
      std::size_t first = 0;
      NodePtr qualifier;
      if (scope->source(parts[0]->name())) {
        qualifier = parts[0];
        first = 1;
      } else {
        qualifier = resolver.get_table(parts[0]->name());
        if (!qualifier)
          continue;
        qualifier = qualifier->copy();
      }
      NodePtr out = sqltree::column(parts[first], qualifier);
      for (std::size_t i = first + 1; i < parts.size(); ++i)
        out = sqltree::Node::make(Kind::Dot, {{"this", out}, {"expression", parts[i]}});
      col->replace(out);
    }
  }
}

} // namespace

sqltree::NodePtr qualify_tree_columns(const sqltree::NodePtr& tree, std::string_view dialect) {
  // The library rule may rewrite the tree it is given: it gets a copy of its own.
  NodePtr out = tree->copy();
  columns_to_dots(out);
  return sqltree::qualify_columns(out, dialect);
}

} // namespace tarnvale::translator::sqlg::optimization
