// Turns struct fields that travel between selects into flat columns.
//
// Where the select of a CTE or aliased subquery builds a struct from named fields
// (STRUCT(x := t.c1, y := t.c2) AS s), the select gains one projection per field named with the
// flat column name ("s__x"); a select that passes such a struct on (b: SELECT a.s AS s2) gains the
// flat columns under its own output name ("s2__x"); and a field read over a qualified struct
// column (a.s.x) becomes a read of the flat column (a."s__x"). Nothing is removed: a later pruning
// pass may drop what nothing reads any more. Columns are matched by their table qualifier against
// the unit keys, so the tree is expected to be qualified; unqualified references are left alone.
//
// Struct columns are decided by name for the whole tree: one use that the rewrite cannot follow
// (the whole struct as a function argument, in a condition, inside another struct, ...) keeps
// every construction of that name as it is.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sqltree/node.h"
#include "sqltree/scope.h"

namespace tarnvale::translator::sqlg::optimization {

// Field name to the node of the tree that gives the field its value, in first-seen order (a
// repeated name keeps its place and takes the later value).
using FieldOrigins = std::vector<std::pair<std::string, sqltree::NodePtr>>;
// (unit key, struct column).
using ConstructionKey = std::pair<std::string, std::string>;
// Ordered by units, then select lists; a repeated key keeps its place and takes the later origins.
using ConstructionTable = std::vector<std::pair<ConstructionKey, FieldOrigins>>;
// Unit key -> struct column -> field names the unit already projects as flat columns.
using EmittedFlats =
    std::unordered_map<std::string, std::unordered_map<std::string, std::set<std::string>>>;

// The node giving a projection its value: one alias, then one cast removed.
sqltree::NodePtr _proj_value(const sqltree::NodePtr& proj);
// "<struct_col>__<field>".
std::string _flat(std::string_view struct_col, std::string_view field);
// The named fields of a struct-constructing projection; nullopt when it builds no struct.
std::optional<FieldOrigins> _struct_field_origins(const sqltree::NodePtr& proj);
ConstructionTable _constructions(const sqltree::NodePtr& tree);
// The struct columns (by bare name, anywhere in the tree) used other than as a projection, an
// aliased projection or the base of a field read.
std::set<std::string> _blocked_struct_cols(const sqltree::NodePtr& tree,
                                           const std::set<std::string>& struct_cols);
std::pair<ConstructionTable, std::set<std::string>> _collapsible(const sqltree::NodePtr& tree);
EmittedFlats _emitted_flats(const sqltree::NodePtr& tree);
// A copy of `origin` whose unqualified columns carry the source the resolver names for them.
sqltree::NodePtr _qualify_origin(const sqltree::NodePtr& origin, const sqltree::Resolver& resolver);

// The folded copy of `tree`, or `tree` itself when the first pass would change nothing (no
// collapsible construction, no flat column projected); the given tree is never changed. Each pass
// makes changes of one kind (field projections, else carried projections, else field reads); the
// call ends after a pass that changes nothing or after `max_passes` passes. `dialect` names the
// identifier rules of the resolvers; this library's resolver compares names as written, so no
// result depends on it.
sqltree::NodePtr fold_struct_fields(const sqltree::NodePtr& tree,
                                    std::string_view dialect = "duckdb", int max_passes = 300);

} // namespace tarnvale::translator::sqlg::optimization
