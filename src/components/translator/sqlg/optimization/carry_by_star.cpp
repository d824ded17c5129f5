/*
 * Replaces the columns a query merely passes on from its single source by one `*`, changing the
 * tree where it stands. Trees that has_long_with_block accepts go to a StarCarrier: prepare()
 * records the CTEs and the queries whose column order is read, then run() picks candidates, works
 * out their sources' columns and rewrites those that pass every check. run() depends on those
 * records and is skipped when prepare() returns false. The records are keyed by raw node pointers,
 * so the tree must stay alive throughout.
 */
#include "components/translator/sqlg/optimization/carry_by_star.h"

#include <cctype>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "components/translator/sqlg/optimization/fold_cte_runs.h"

namespace tarnvale::translator::sqlg::optimization {

using sqltree::Kind;
using sqltree::Node;
using sqltree::NodeList;
using sqltree::NodePtr;

namespace {

// DuckDB matches the names of tables and CTEs without regard to case.
std::string folded(std::string name) {
  for (char& c : name)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

bool has_columns(const NodePtr& alias) {
  return alias && alias->kind() == Kind::TableAlias && alias->has("columns");
}

using Names = std::vector<std::string>;

class StarCarrier {
public:
  explicit StarCarrier(const NodePtr& tree) : tree_(tree) {}

  bool prepare() {
    for (const NodePtr& cte : tree_->find_all({Kind::CTE})) {
      // `Step` and `step` fold to one key, so the second emplace fails and the whole pass is given
      // up; nothing in the tree has changed by then.
      if (!cte->this_() || !ctes_.emplace(folded(cte->alias()), cte).second)
        return false; // names read in two places: nothing is certain
      if (has_columns(cte->node("alias")))
        ordered_.insert(cte->this_().get());
    }
    // Needs the finished CTE walk: mark_ordered looks sources up in ctes_ and would miss a CTE not
    // entered yet.
    for (const NodePtr& node :
         tree_->find_all({Kind::Select, Kind::Union, Kind::Except, Kind::Intersect, Kind::Column,
                          Kind::Subquery})) {
      switch (node->kind()) {
      case Kind::Select:
        for (const NodePtr& p : node->expressions())
          if (p->is_star()) {
            // A `*` shows its source's columns in their order. Every source of the query is
            // marked, whichever one the star names, so one star settles it.
            for (const NodePtr& source : sources_of(*node))
              mark_ordered(source);
            break;
          }
        break;
      case Kind::Union:
      case Kind::Except:
      case Kind::Intersect:
        // Set operations match columns by position, so moving a column in one arm would pair it
        // with the wrong one in the other. For an arm in parentheses the query inside is marked
        // too.
        for (const char* arm : {"this", "expression"})
          if (NodePtr q = node->node(arm)) {
            ordered_.insert(q.get());
            if (q->kind() == Kind::Subquery && q->this_())
              ordered_.insert(q->this_().get());
          }
        break;
      case Kind::Column:
        // A table read as a row of its columns: `SELECT t FROM t`.
        if (!node->has("table"))
          column_names_.insert(folded(node->name()));
        break;
      default: // Subquery
        if (has_columns(node->node("alias")) && node->this_())
          ordered_.insert(node->this_().get());
        break;
      }
    }
    return true;
  }

  void run() {
    std::vector<NodePtr> candidates;
    for (const NodePtr& select : tree_->find_all({Kind::Select}))
      if (qualifies(select))
        candidates.push_back(select);
    // Every source's columns are known before any query changes.
    std::vector<std::optional<Names>> sources;
    for (const NodePtr& select : candidates)
      sources.push_back(columns_of_source(*select));
    for (std::size_t i = 0; i < candidates.size(); ++i)
      if (sources[i])
        carry(candidates[i], *sources[i]);
  }

private:
  NodeList sources_of(const Node& select) const {
    NodeList out;
    if (NodePtr from = select.node("from_"))
      if (NodePtr s = from->this_())
        out.push_back(s);
    for (const NodePtr& join : select.list("joins"))
      if (NodePtr s = join->this_())
        out.push_back(s);
    return out;
  }

  void mark_ordered(const NodePtr& source) {
    if (source->kind() == Kind::Table) {
      // The table's db is not looked at: `db.step` also marks a CTE `step`, which at worst leaves
      // one more query as written.
      if (auto found = ctes_.find(folded(source->name())); found != ctes_.end())
        ordered_.insert(found->second->this_().get());
    } else if (source->kind() == Kind::Subquery && source->this_()) {
      ordered_.insert(source->this_().get());
    }
  }

  // The one source a query reads from: a CTE's body or a derived table's query.
  NodePtr single_source(const Node& select) const {
    // With a join or lateral, `*` would bring in the columns of the other sources as well.
    if (select.has("joins") || select.has("laterals"))
      return nullptr;
    NodePtr from = select.node("from_");
    NodePtr s = from ? from->this_() : nullptr;
    if (!s)
      return nullptr;
    if (s->kind() == Kind::Table) {
      if (s->has("db") || s->has("catalog") || s->has("joins") || s->has("laterals") ||
          s->has("pivots"))
        return nullptr;
      auto found = ctes_.find(folded(s->name()));
      return found == ctes_.end() ? nullptr : found->second->this_();
    }
    if (s->kind() == Kind::Subquery && !has_columns(s->node("alias")))
      return s->this_();
    return nullptr;
  }

  // The output columns of a query, by name, when each is known.
  std::optional<Names> columns_of(const NodePtr& query) {
    if (!query || query->kind() != Kind::Select)
      return std::nullopt;
    if (auto found = columns_.find(query.get()); found != columns_.end())
      return found->second;
    // Entered before the recursion below, so a query that reaches itself through its own `*` finds
    // "unknown" here instead of recursing without end. The real result replaces it after the loop.
    columns_.emplace(query.get(), std::nullopt); // a cycle knows nothing
    std::optional<Names> names = Names{};
    for (const NodePtr& p : query->expressions()) {
      if (p->kind() == Kind::Star && !p->has("except") && !p->has("replace") &&
          !p->has("rename")) {
        // A plain `*` stands for the columns of the single source; with several sources, or a
        // table that is no CTE, this is unknown and so is the whole list.
        const std::optional<Names> inner = columns_of(single_source(*query));
        if (!inner) {
          names.reset();
          break;
        }
        names->insert(names->end(), inner->begin(), inner->end());
        continue;
      }
      if (p->is_star()) {
        names.reset();
        break;
      }
      std::string name = p->output_name();
      // One unnamed column makes the whole list unknown, since a reader's `*` would carry that
      // column too.
      if (name.empty()) {
        names.reset();
        break;
      }
      names->push_back(std::move(name));
    }
    columns_[query.get()] = names;
    return names;
  }

  std::optional<Names> columns_of_source(const Node& select) {
    return columns_of(single_source(select));
  }

  bool qualifies(const NodePtr& select) const {
    for (const char* key :
         {"with_", "kind", "distinct", "into", "group", "having", "qualify", "hint"})
      if (select->has(key))
        return false;
    if (ordered_.contains(select.get()))
      return false;
    NodePtr parent = select->parent();
    if (!parent || select->arg_key() != "this")
      return false;
    if (parent->kind() == Kind::CTE) {
      // An unqualified column written like this CTE may read its whole row, where field order
      // shows. The names come from the whole tree, so an ordinary column of that name also rules
      // the query out.
      if (column_names_.contains(folded(parent->alias())))
        return false;
    } else if (parent->kind() == Kind::Subquery) {
      NodePtr place = parent->parent();
      if (!place || !place->is_any(Kind::From, Kind::Join) ||
          column_names_.contains(folded(parent->alias())))
        return false;
    } else {
      return false;
    }
    return single_source(*select) != nullptr;
  }

  // The name a projection carries a source column under, unchanged: "" when it is not one.
  static std::string carried_name(const NodePtr& p, const std::string& source_alias) {
    const NodePtr column = p->kind() == Kind::Alias ? p->this_() : p;
    if (!column || column->kind() != Kind::Column || column->has("db") || column->has("catalog"))
      return "";
    // A qualifier other than the source's alias, such as one from an enclosing query, does not
    // name a column that `*` would give.
    if (column->has("table") && folded(column->text("table")) != source_alias)
      return "";
    const std::string name = column->name();
    if (p->kind() == Kind::Alias && p->alias() != name)
      return "";
    return name;
  }

  // With source columns a and b, `a, a + 1 AS d, b` becomes `*, a + 1 AS d`: the order a, d, b
  // turns into a, b, d, which is why queries in ordered_ never get here. All checks come before
  // the first change, so an early return leaves the query untouched.
  void carry(const NodePtr& select, const Names& source) {
    if (source.empty())
      return;
    const std::unordered_set<std::string> wanted(source.begin(), source.end());
    // A source with two columns named a gives one wanted name for two columns, and `*` would
    // return both.
    if (wanted.size() != source.size())
      return;
    NodePtr from = select->node("from_")->this_();
    const std::string source_alias = folded(from->alias_or_name());
    std::unordered_set<std::string> seen;
    std::vector<bool> is_carried;
    for (const NodePtr& p : select->expressions()) {
      const std::string name = carried_name(p, source_alias);
      const bool carried = !name.empty() && wanted.contains(name);
      if (carried && !seen.insert(name).second)
        return; // carried twice
      // `a + 1 AS a` beside a `*` that also yields a would give the query two columns of that
      // name.
      if (!carried && wanted.contains(p->output_name()))
        return; // another column of a carried name
      is_carried.push_back(carried);
    }
    // From a source a, b, c, the list `a, b` has seen 2 of 3 names; `*` would add c to the output.
    if (seen.size() != wanted.size())
      return;
    NodeList projections;
    bool starred = false;
    const NodeList& old = select->expressions();
    for (std::size_t i = 0; i < old.size(); ++i) {
      if (!is_carried[i]) {
        projections.push_back(old[i]);
      } else if (!starred) {
        projections.push_back(Node::make(Kind::Star, {}));
        starred = true;
      }
    }
    // The kept projections are reused nodes, so the old list is detached before they are set
    // again, or they could lose their parent link.
    select->remove("expressions");
    select->set("expressions", projections);
  }

  const NodePtr& tree_;
  std::unordered_map<std::string, NodePtr> ctes_;
  // Queries whose column order is read, filled before any rewriting. The stars that carry() writes
  // need no entry: they stand in queries whose own order nobody reads.
  std::unordered_set<const Node*> ordered_;
  std::unordered_set<std::string> column_names_;
  std::unordered_map<const Node*, std::optional<Names>> columns_;
};

} // namespace

NodePtr carry_columns_by_star(const NodePtr& tree, std::size_t min_ctes) {
  if (!has_long_with_block(tree, min_ctes))
    return tree;
  StarCarrier carrier(tree);
  if (carrier.prepare())
    carrier.run();
  return tree;
}

} // namespace tarnvale::translator::sqlg::optimization
