// The SQL parser: SQL text of a dialect into syntax trees.
//
//   auto tree = sqltree::parse_one("SELECT a, COUNT(*) FROM t GROUP BY a", "duckdb");
//   tree->sql("trino");
//
// The parser reads the full expression language (operators with their usual precedence, CASE,
// CAST / TRY_CAST / SAFE_CAST / ::, INTERVAL, array, struct and map constructors of each dialect,
// subscripts, lambdas, window functions with frames, FILTER, IGNORE / RESPECT NULLS, keyword
// arguments, :name placeholders) and queries (WITH [RECURSIVE], SELECT, joins, UNNEST, VALUES, set
// operations, subqueries and every clause through LIMIT / OFFSET). Any other statement (data
// definition or manipulation, scripting, access control, transactions, utilities) is a
// SqlParseError naming its family and first words. Comments are dropped.
//
// Trees follow the library's conventions: parentheses stay as Paren nodes, a column reference is a
// Column with its qualifiers, `x IS NOT NULL` is NOT (x IS NULL), subscripts are stored with the
// base (`offset`) that the reading dialect counts from, and every ORDER BY key carries the
// reading dialect's NULL placement so that another dialect prints it only where it differs.
#pragma once

#include <string_view>

#include "sqltree/node.h"
#include "sqltree/tokenizer.h"

namespace sqltree {

// The nesting budget of parsed text: no parsed tree is more than this many levels high, and text
// that would give a higher one is a SqlParseError. Every walk of the library (printing, copying,
// the optimiser, freeing) handles trees of this height on a default 8 MB stack, and on 16 MB when
// built with the address sanitizer, whose frames are several times larger; printing on a stack too
// small for the tree stops with the code "SQLTREE-TOO-DEEP".
inline constexpr int kMaxParseNesting = 1000;

// The statements of a text, in order; empty statements (stray semicolons) are skipped. Throws
// SqlParseError for text that is not SQL of the dialect, Error(kErrUnknownDialect) for an unknown
// dialect name.
NodeList parse(std::string_view sql, std::string_view dialect = "");

// The one statement of a text (a lone expression is a statement of its own; semicolons after it
// are allowed). Throws SqlParseError as parse does, when the text holds no statement at all, and
// at the start of the second statement when it holds more than one: a caller that runs what it
// was given never runs a statement it did not look at.
NodePtr parse_one(std::string_view sql, std::string_view dialect = "");

} // namespace sqltree
