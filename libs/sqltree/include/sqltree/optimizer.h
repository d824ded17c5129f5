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
//   drop_redundant_casts  a cast to the type its operand already has goes: a CTE column given
//                    its value by a cast to that type (read through plain columns and stars of
//                    CTEs), a cast, or +, -, * of two BIGINTs. A cast that is a projection of its
//                    own stays, since it names its column.
//   unalias_same_names  `q.x AS x` in a projection list becomes `q.x` (same identifier; in
//                    duckdb, which names a column as written, quoted or not, the same text).
//   inline_single_reads  a CTE column computed row by row from columns its one source passes on
//                    (casts, arithmetic, comparisons, COALESCE) and read once, by a CTE that
//                    reads that CTE alone and not by star, is computed in its reader instead (in
//                    a grouping reader only inside an aggregate); the column then goes.
//   star_carried_columns  a CTE that reads one CTE and carries every column of it unchanged
//                    (qualified or not) lists them as `q.*` after its own projections, where no
//                    reader can see the order
//                    of its columns (no star reads it from the root, a subquery or a set
//                    operation); a CTE that is then no more than `SELECT q.* FROM src AS q` goes,
//                    its readers reading src (under its own name where the reader reads nothing
//                    else, else under the name they used).
//   push_renames     `q.x AS y` in a CTE that reads the CTE q alone, the only read of x, names
//                    x y where q computes it; the reader then carries it unchanged.
//   star_root_select the root select that lists every column of its one CTE, in order and
//                    unchanged, selects that CTE's star.
//
// The CTE rules apply only to a tree with one WITH, the root's, not recursive, every CTE named
// once; reads are matched by qualifier text, counting more reads rather than fewer.
//
// The default rule list (the library optimisation step) is qualify_columns, pushdown_projections,
// eliminate_ctes, simplify, drop_redundant_casts, unalias_same_names, inline_single_reads,
// star_carried_columns, push_renames, star_root_select, in that order: what a schema-free
// optimiser can do safely.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sqltree/node.h"
#include "sqltree/scope.h"

namespace sqltree {

using RuleFn = std::function<NodePtr(const NodePtr& tree, std::string_view dialect)>;

struct Rule {
  std::string name;
  RuleFn apply;
};

NodePtr qualify_columns(const NodePtr& tree, std::string_view dialect = "");
// The same with the tree's scopes (traverse_scope) at hand, for a caller that reads them again
// afterwards: qualifying sets the qualifier of columns the scopes list and changes no scope.
NodePtr qualify_columns(const NodePtr& tree, std::string_view dialect,
                        const std::vector<ScopePtr>& scopes);
NodePtr eliminate_ctes(const NodePtr& tree);
NodePtr simplify(const NodePtr& tree);
NodePtr pushdown_projections(const NodePtr& tree);
NodePtr drop_redundant_casts(const NodePtr& tree);
NodePtr unalias_same_names(const NodePtr& tree, std::string_view dialect = "");
NodePtr inline_single_reads(const NodePtr& tree);
NodePtr star_carried_columns(const NodePtr& tree);

// Carried columns written as one stand-in star while a query is built: a builder that knows a
// select carries a run of quoted columns may write `marker.*` in their place, the marker being a
// qualifier of its own that names nothing. Each marker maps to the names of the columns its star
// stands for, in their order (the map does not own them).
using CarriedStandIns = std::unordered_map<std::string, const std::vector<std::string>*>;
// star_carried_columns of the tree as it would be with every stand-in listed as its columns, in
// place: a stand-in whose CTE the rule collapses becomes that CTE's source's star, and every
// other stand-in is listed. The result is the tree the rule gives for the listed tree.
NodePtr star_carried_columns(const NodePtr& tree, const CarriedStandIns& stand_ins);
// What a builder knows of a stand-in's names beside the names themselves: a list mapped to a
// base list holds, each once, names of the base and of the other projections of the select whose
// stand-in stands for the base, and no others; and the other projections of its own select are
// named apart from all of these. As long as the base and those projections together, it holds
// them all: a select carrying all that its source gives, where the source carried all of its
// own source, is then matched against it by counts instead of name by name, and a chain of such
// selects is read in time linear in its names, not in the names each select carries.
using CarriedStandInBases =
    std::unordered_map<const std::vector<std::string>*, const std::vector<std::string>*>;
NodePtr star_carried_columns(const NodePtr& tree, const CarriedStandIns& stand_ins,
                             const CarriedStandInBases& bases);
// The tree with every stand-in listed as its columns, in place.
NodePtr list_carried_stand_ins(const NodePtr& tree, const CarriedStandIns& stand_ins);
NodePtr push_renames(const NodePtr& tree);
NodePtr star_root_select(const NodePtr& tree);

// The rules of the default list by name. Throws Error(kErrBadArgument) for another name.
const Rule& rule(std::string_view name);
// The rules above, in the order given there.
const std::vector<Rule>& default_rules();

// A copy of the tree through the rules in order; the given tree is never changed.
NodePtr optimize(const NodePtr& tree, std::string_view dialect = "",
                 const std::vector<Rule>& rules = default_rules());
// The tree itself through the rules in order, for a caller that has no further use for it as it
// was: no copy is made, and a rule that throws leaves the tree as far as the rules before it took
// it (and that rule part of the way).
NodePtr optimize_in_place(const NodePtr& tree, std::string_view dialect = "",
                          const std::vector<Rule>& rules = default_rules());

} // namespace sqltree
