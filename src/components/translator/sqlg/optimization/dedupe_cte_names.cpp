#include "components/translator/sqlg/optimization/dedupe_cte_names.h"

#include <unordered_set>

#include "sqltree/builders.h"
#include "sqltree/scope.h"

namespace tarnvale::translator::sqlg::optimization {

using sqltree::Kind;
using sqltree::NodePtr;

std::pair<BlockNames, CteNewNames> _with_name_maps(const sqltree::NodeList& with_blocks) {
  std::unordered_set<std::string> used_names;
  BlockNames block_names;
  CteNewNames cte_names;
  for (std::size_t with_index = 0; with_index < with_blocks.size(); ++with_index) {
    const NodePtr& block = with_blocks[with_index];
    CteNameMap names;
    for (const NodePtr& cte : block->expressions()) {
      const std::string base = cte->alias() + "__w" + std::to_string(with_index);
      std::string new_name = base;
      for (int suffix = 2; used_names.count(new_name); ++suffix)
        new_name = base + "_" + std::to_string(suffix);
      used_names.insert(new_name);
      names[cte->alias()] = new_name;
      cte_names[cte.get()] = new_name;
    }
    block_names[block.get()] = std::move(names);
  }
  return {std::move(block_names), std::move(cte_names)};
}

CteNameMap _visible_cte_names(const NodePtr& expression, const BlockNames& block_names) {
  CteNameMap visible;
  std::unordered_set<const sqltree::Node*> processed;
  for (NodePtr current = expression; current; current = current->parent()) {
    NodePtr parent = current->parent();
    if (current->is(Kind::CTE) && parent && parent->is(Kind::With)) {
      const CteNameMap& names = block_names.at(parent.get());
      for (const NodePtr& cte : parent->expressions()) {
        visible.emplace(cte->alias(), names.at(cte->alias()));
        if (cte == current)
          break;
      }
      processed.insert(parent.get());
    }
    if (current->is(Kind::Query)) {
      NodePtr with = current->node("with_");
      if (with && with->is(Kind::With) && !processed.count(with.get())) {
        // The block's own order keeps the result independent of the map's.
        const CteNameMap& names = block_names.at(with.get());
        for (const NodePtr& cte : with->expressions())
          visible.emplace(cte->alias(), names.at(cte->alias()));
        processed.insert(with.get());
      }
    }
  }
  return visible;
}

namespace {

bool quoted_flag(const NodePtr& identifier) {
  return identifier && identifier->flag("quoted");
}

} // namespace

NodePtr uniquify_cte_names(const NodePtr& tree) {
  return _uniquify_cte_names_in_place(tree->copy());
}

NodePtr _uniquify_cte_names_in_place(const NodePtr& root) {
  const sqltree::NodeList with_blocks = root->find_all({Kind::With});
  // Named members rather than a structured binding: the lambdas below capture them.
  const auto name_maps = _with_name_maps(with_blocks);
  const BlockNames& block_names = name_maps.first;
  const CteNewNames& cte_names = name_maps.second;
  if (with_blocks.empty())
    return root;
  // The first place of each name in each block: a CTE sees a name of its own block when that
  // name's first CTE stands at or before it.
  std::unordered_map<const sqltree::Node*, std::unordered_map<std::string, std::size_t>> first_at;
  for (const NodePtr& block : with_blocks) {
    auto& places = first_at[block.get()];
    const auto& ctes = block->expressions();
    for (std::size_t i = 0; i < ctes.size(); ++i)
      places.emplace(ctes[i]->alias(), i);
  }
  // What _visible_cte_names(expression) would hold for `name`, found by walking up from the
  // expression instead of listing every visible CTE for every scope.
  auto visible_name = [&](const NodePtr& expression,
                          const std::string& name) -> const std::string* {
    const sqltree::Node* skip = nullptr;
    for (NodePtr current = expression; current; current = current->parent()) {
      NodePtr parent = current->parent();
      if (current->is(Kind::CTE) && parent && parent->is(Kind::With)) {
        const auto& places = first_at.at(parent.get());
        auto it = places.find(name);
        if (it != places.end() && current->index() && it->second <= *current->index())
          return &block_names.at(parent.get()).at(name);
        skip = parent.get();
      }
      if (current->is(Kind::Query)) {
        NodePtr with = current->node("with_");
        if (with && with->is(Kind::With) && with.get() != skip) {
          const auto& places = first_at.at(with.get());
          if (places.count(name))
            return &block_names.at(with.get()).at(name);
        }
      }
    }
    return nullptr;
  };
  for (const sqltree::ScopePtr& scope : sqltree::traverse_scope(root)) {
    CteNameMap qualifier_names;
    for (const NodePtr& table : scope->tables) {
      if (!table->is(Kind::Table))
        continue;
      const std::string old_name = table->name();
      if (!table->text("db").empty() || !table->text("catalog").empty())
        continue;
      const std::string* new_name = visible_name(scope->expression, old_name);
      if (!new_name)
        continue;
      if (!table->node("alias"))
        qualifier_names[old_name] = *new_name;
      table->set("this", sqltree::to_identifier(*new_name, quoted_flag(table->this_())));
    }
    for (const NodePtr& column : scope->columns) {
      const std::string qualifier = column->text("table");
      if (qualifier.empty())
        continue;
      auto it = qualifier_names.find(qualifier);
      if (it != qualifier_names.end()) {
        column->set("table",
                    sqltree::to_identifier(it->second, quoted_flag(column->node("table"))));
        continue;
      }
      // a.s.x reads as the column x of table s in schema a (a.s.x.y with a as catalog); when s
      // names no source here and a names a renamed CTE, it is a field read on the CTE's column
      // s, and a follows the CTE.
      const char* outer = column->has("catalog") ? "catalog" : "db";
      const std::string first = column->text(outer);
      if (first.empty() || scope->source(qualifier))
        continue;
      auto renamed = qualifier_names.find(first);
      if (renamed != qualifier_names.end())
        column->set(outer,
                    sqltree::to_identifier(renamed->second, quoted_flag(column->node(outer))));
    }
  }
  for (const NodePtr& block : with_blocks)
    for (const NodePtr& cte : block->expressions()) {
      // The column list stays: without it the body's own column names would take its place and
      // the query would read columns that no longer exist.
      NodePtr alias = cte->node("alias");
      sqltree::NodeList columns = alias ? alias->list("columns") : sqltree::NodeList{};
      std::vector<sqltree::Node::ArgEntry> args = {
          {"this", sqltree::to_identifier(cte_names.at(cte.get()))}};
      if (!columns.empty())
        args.emplace_back("columns", columns);
      cte->set("alias", sqltree::Node::make(Kind::TableAlias, std::move(args)));
    }
  return root;
}

} // namespace tarnvale::translator::sqlg::optimization
