// Scopes of a query tree and the column resolver.
//
// A scope is one SELECT (or set operation) with the sources it reads: the tables and the derived
// tables of its FROM and JOIN clauses, and the CTEs visible from it. Nested queries are scopes of
// their own: CTE bodies, derived tables (subqueries in FROM), subqueries in expressions and the
// operands of set operations. `traverse_scope` yields every scope of a tree, innermost first and
// the root last, so a rule that rewrites scopes in that order has seen every source of a scope
// before the scope itself.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sqltree/node.h"

namespace sqltree {

enum class ScopeType { ROOT, SUBQUERY, DERIVED_TABLE, CTE, UNION, UDTF };

class Scope;
using ScopePtr = std::shared_ptr<Scope>;

// What a source name stands for: a table node of the tree, or the scope of a CTE or derived
// table. `node` is the node in the FROM/JOIN clause (a Table, Subquery, Unnest, Values...).
struct Source {
  NodePtr node;
  ScopePtr scope; // null for a plain table and for UNNEST / VALUES sources
};

class Scope : public std::enable_shared_from_this<Scope> {
public:
  NodePtr expression; // the scope's query node (Select, Union, ...)
  ScopeType type = ScopeType::ROOT;
  std::weak_ptr<Scope> parent;

  // Sources selected in this scope's FROM and JOIN clauses, by alias or name, in clause order.
  std::vector<std::pair<std::string, Source>> selected_sources;
  // The CTEs visible from this scope, innermost definition first: a chain that the scopes seeing
  // the same CTEs share, so that a WITH block of n CTEs costs n links, not n lists.
  struct VisibleCte {
    std::string name;
    ScopePtr scope;
    std::shared_ptr<const VisibleCte> next;
  };
  std::shared_ptr<const VisibleCte> visible_ctes;
  // The same CTEs as a list, by name (built on each call).
  std::vector<std::pair<std::string, ScopePtr>> cte_sources() const;

  std::vector<ScopePtr> cte_scopes;      // bodies of this query's own CTEs, in order
  std::vector<ScopePtr> union_scopes;    // the two operands of a set operation
  std::vector<ScopePtr> table_scopes;    // derived tables in FROM / JOIN
  std::vector<ScopePtr> subquery_scopes; // subqueries in expressions

  // Table nodes of this scope's FROM and JOIN clauses (CTE references included).
  NodeList tables;
  // Column references that belong to this scope: inside its query but outside nested scopes, and
  // not an ORDER BY / HAVING / QUALIFY reference to one of its own output names.
  NodeList columns;

  bool is_root() const { return type == ScopeType::ROOT; }
  bool is_cte() const { return type == ScopeType::CTE; }
  bool is_subquery() const { return type == ScopeType::SUBQUERY; }
  bool is_derived_table() const { return type == ScopeType::DERIVED_TABLE; }
  bool is_union() const { return type == ScopeType::UNION; }

  const Source* source(std::string_view name) const;
  // The output column names of this scope's query ("*" among them when it selects a star); for
  // a set operation, those of its left-most operand.
  std::vector<std::string> output_names() const;
  // Scopes of this one and all nested ones, innermost first, this one last.
  std::vector<ScopePtr> traverse();
};

// The scope tree of a query; nullptr when the tree is no query (an expression, a DDL statement).
// Statements that hold a query (INSERT ... SELECT, CREATE ... AS SELECT) give the query's scope.
ScopePtr build_scope(const NodePtr& tree);

// Every scope of a tree, innermost first and the root last; empty when the tree is no query.
std::vector<ScopePtr> traverse_scope(const NodePtr& tree);

// Which source of a scope provides a column name. Without a schema the columns of plain tables
// are unknown; a column is then found among the sources with known outputs (CTEs, derived tables,
// UNNEST / VALUES with column aliases) when exactly one of them has it, and otherwise — with
// inference on — in the scope's only source of unknown columns, if there is exactly one. The
// sources' columns are read once per resolver: change no source while one is in use.
class Resolver {
public:
  explicit Resolver(ScopePtr scope, bool infer_schema = true);
  // The identifier of the source (its alias, else its name), or nullptr when it cannot tell.
  NodePtr get_table(std::string_view column_name) const;
  std::optional<std::string> get_table_name(std::string_view column_name) const;
  // The known columns of a source ("*" when it selects a star; empty when unknown).
  std::vector<std::string> get_source_columns(std::string_view source_name) const;

private:
  // What one source gives, worked out on its first use: every column of a scope asks about every
  // source of the scope, and a source's outputs are many when a chain of CTEs carries its columns.
  struct SourceColumns {
    std::vector<std::string> names;
    std::unordered_set<std::string> known;
    bool without_schema = false; // no known columns, or a star among them
  };
  const SourceColumns& source_columns(const std::string& source_name) const;

  ScopePtr scope_;
  bool infer_schema_;
  mutable std::unordered_map<std::string, SourceColumns> columns_;
};

} // namespace sqltree
