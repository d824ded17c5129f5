/*
 * Sorts the CTE and subquery bodies met in one walk into two lists, joined at the end, and finds
 * the root SELECT; a null tree gives an empty list and a null pointer.
 */
#include "components/translator/sqlg/optimization/_scope.h"

namespace tarnvale::translator::sqlg::optimization {

using sqltree::Kind;
using sqltree::NodePtr;

std::vector<ScopeUnit> scope_units(const NodePtr& tree) {
  std::vector<ScopeUnit> units;
  if (!tree)
    return units;
  // One walk serves both kinds; CTE units still all come before subquery units.
  std::vector<ScopeUnit> subqueries;
  for (const NodePtr& node : tree->find_all({Kind::CTE, Kind::Subquery})) {
    NodePtr body = node->this_();
    // A body that is a set operation gives no unit, so a recursive CTE written as a UNION is
    // passed over.
    if (!body || !body->is(Kind::Select))
      continue;
    if (node->is(Kind::CTE))
      units.emplace_back(node->alias(), body);
    else if (const std::string alias = node->alias(); !alias.empty())
      subqueries.emplace_back(alias, body);
  }
  units.insert(units.end(), std::make_move_iterator(subqueries.begin()),
               std::make_move_iterator(subqueries.end()));
  return units;
}

NodePtr root_select(const NodePtr& tree) {
  if (!tree)
    return nullptr;
  return tree->find({Kind::Select});
}

} // namespace tarnvale::translator::sqlg::optimization
