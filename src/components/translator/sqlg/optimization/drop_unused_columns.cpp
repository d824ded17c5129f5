#include "components/translator/sqlg/optimization/drop_unused_columns.h"

#include "components/translator/sqlg/optimization/_scope.h"

namespace tarnvale::translator::sqlg::optimization {

using sqltree::Kind;
using sqltree::NodeList;
using sqltree::NodePtr;

std::unordered_map<std::string, std::set<std::string>>
_referenced_by_key(const NodePtr& tree, const SelectByKey& sel_by_key) {
  std::unordered_map<std::string, std::set<std::string>> refs;
  for (const NodePtr& col : tree->find_all({Kind::Column})) {
    const std::string qualifier = col->text("table");
    if (qualifier.empty() || !sel_by_key.count(qualifier))
      continue;
    refs[qualifier].insert(col->name());
  }
  return refs;
}

NodePtr drop_unused_columns(const NodePtr& tree, std::string_view /*dialect*/, int max_passes) {
  NodePtr out = tree->copy();
  static const std::set<std::string> kNothing;
  for (int pass = 0; pass < max_passes; ++pass) {
    const std::vector<ScopeUnit> units = scope_units(out);
    SelectByKey sel_by_key;
    for (const auto& [key, select] : units)
      sel_by_key[key] = select;
    const auto refs = _referenced_by_key(out, sel_by_key);
    bool changed = false;
    const NodePtr root = root_select(out);
    for (const auto& [key, select] : units) {
      auto found = refs.find(key);
      const std::set<std::string>& keep = found == refs.end() ? kNothing : found->second;
      if (select == root)
        continue;
      const NodeList& current = select->expressions();
      NodeList kept;
      for (const NodePtr& proj : current) {
        if (keep.count(proj->alias_or_name()))
          kept.push_back(proj);
        else
          changed = true;
      }
      if (kept.size() == current.size())
        continue;
      if (kept.empty())
        kept.push_back(current.front());
      // Detach the old list first: setting a list that holds some of the current items over
      // them would leave those items without their parent link.
      select->remove("expressions");
      select->set("expressions", kept);
    }
    if (!changed)
      break;
  }
  return out;
}

} // namespace tarnvale::translator::sqlg::optimization
