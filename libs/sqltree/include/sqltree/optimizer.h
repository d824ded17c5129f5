// Optimiser rules over query trees, without a schema.
//
// A rule takes a tree and returns the rewritten tree; it may change the tree it is given (optimize
// hands it a copy). The rules here are deliberately cautious: each one keeps the query's meaning
// for every input, NULLs included, and leaves alone what it cannot decide without a schema.
//
//   qualify_columns  every unqualified column reference that the Resolver can place gets its
//                    source's name as qualifier (a lone source with unknown columns takes every
//                    name no other source is known to have). Stars are not expanded and
//                    projections keep their names: `SELECT a FROM t` becomes `SELECT t.a FROM t`.
//   eliminate_ctes   CTEs that nothing reads are dropped, also chains of them; an emptied WITH
//   goes. simplify         constant folding of integer +, -, * on literals (no overflow, no
//   division) and
//                    of comparisons between two number or two string literals; x AND TRUE -> x,
//                    x AND FALSE -> FALSE, x OR TRUE -> TRUE, x OR FALSE -> x, NOT TRUE / NOT
//                    FALSE, NOT NOT x -> x, a repeated operand of AND / OR once, absorption a AND
//                    (a OR b)
//                    -> a and a OR (a AND b) -> a; parentheses dropped around atoms (columns,
//                    literals, calls, parenthesised expressions), around whole conditions (WHERE,
//                    HAVING, QUALIFY, ON, a CASE branch) and around whole projections.
//
//   pushdown_projections  projections of the root WITH block's CTEs that no reader reads are
//                    dropped (never a CTE's last one, nor any of a DISTINCT select, a select with
//                    positional keys or one that aggregates without grouping); a CTE nothing
//                    reads any more goes with them, so chains thin in one sweep from the last
//                    CTE back.
//   drop_redundant_casts  CAST(q.x AS T) goes to q.x when the CTE q gives x its value by a cast to
//                    the same T (read through plain columns and stars of CTEs); a cast that is a
//                    projection of its own stays, since it names its column.
//   unalias_same_names  `q.x AS x` in a projection list becomes `q.x` (same identifier, same
//                    quoting: the output name is the same in every dialect).
//   star_carried_columns  a CTE that reads one CTE and carries every column of it unchanged lists
//                    them as `q.*` after its own projections, where no reader can see the order
//                    of its columns (no star reads it from the root, a subquery or a set
//                    operation).
//
// The CTE rules apply only to a tree with one WITH, the root's, not recursive, every CTE named
// once; reads are matched by qualifier text, counting more reads rather than fewer.
//
// The default rule list (the library optimisation step) is qualify_columns, pushdown_projections,
// eliminate_ctes, simplify, drop_redundant_casts, unalias_same_names, star_carried_columns, in
// that order: what a schema-free optimiser can do safely.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "sqltree/node.h"

namespace sqltree {

using RuleFn = std::function<NodePtr(const NodePtr& tree, std::string_view dialect)>;

struct Rule {
  std::string name;
  RuleFn apply;
};

NodePtr qualify_columns(const NodePtr& tree, std::string_view dialect = "");
NodePtr eliminate_ctes(const NodePtr& tree);
NodePtr simplify(const NodePtr& tree);
NodePtr pushdown_projections(const NodePtr& tree);
NodePtr drop_redundant_casts(const NodePtr& tree);
NodePtr unalias_same_names(const NodePtr& tree);
NodePtr star_carried_columns(const NodePtr& tree);

// The rules of the default list by name. Throws Error(kErrBadArgument) for another name.
const Rule& rule(std::string_view name);
// The rules above, in the order given there.
const std::vector<Rule>& default_rules();

// A copy of the tree through the rules in order; the given tree is never changed.
NodePtr optimize(const NodePtr& tree, std::string_view dialect = "",
                 const std::vector<Rule>& rules = default_rules());

} // namespace sqltree
