// Rendering of finished syntax trees as SQL text of one dialect.
//
// Each dialect's own generator prints the tree, so dialect forms (DuckDB's bracketed arrays, ...)
// survive. One rule differs for every dialect: NOT over an IS NULL test prints as
// "(x IS NOT NULL)". The generators print that node as NOT x IS NULL, which an engine reads as
// (NOT x) IS NULL once a further IS NULL test is chained to it (IF((x IS NOT NULL) IS NULL, ...)).
//
// Operators print in parentheses wherever the tree's grouping is not what every dialect's own
// precedence reads: an operand that binds less tightly than its operator (or as tightly, except
// the left operand of left-grouping arithmetic and a chain of one connective), ||, bitwise
// operators and shifts beside any other operator, and the base of a field read or subscript.
//
// Nothing is cached between calls and nothing is caught: an unknown dialect name is the library's
// error. The tree is left as it was.
#pragma once

#include <string>
#include <string_view>

#include "components/translator/sqlg/nodes.h"
#include "sqltree/generator.h"

namespace tarnvale::translator::sqlg {

// The SQL text of `expression` in the dialect the registry knows by `dialect` ("duckdb", "trino",
// "bigquery", "datafusion", ...); the library's pretty layout unless `pretty` is false. The text
// is the generator's, unchanged: no trimming, no terminator.
std::string sqlglot_expression_to_sql(const sqltree::Node& expression, std::string_view dialect,
                                      bool pretty = true);
std::string sqlglot_expression_to_sql(const SqlglotNode& expression, std::string_view dialect,
                                      bool pretty = true);

// The generator of a dialect with the NOT rule and the parentheses above as its differences.
sqltree::Generator _sqlg_generator(std::string_view dialect, bool pretty);

} // namespace tarnvale::translator::sqlg
