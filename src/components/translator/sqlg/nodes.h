// Function-call nodes of the syntax-tree emitter, and the node type every syntax-tree builder
// returns.
//
// `sqlg_func` is the one way builders create a call by its SQL name: a name the SQL library knows
// gives the library's own node of that function (which each dialect prints its own way), any
// other name an anonymous call that keeps the name exactly as passed. How the name is cased in
// SQL text is the dialect generator's decision when the tree is rendered.
//
// Nodes travel inside dynamic values (a builder written in host code returns one) as
// `SqlglotNodeObject`, which holds the node itself, never a copy.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shared/enums.h"
#include "sqltree/node.h"
#include "value/value.h"

namespace tarnvale::translator::sqlg {

// Any node of the syntax tree: a typed node or a function call.
using SqlglotNode = sqltree::NodePtr;

// The call node of `name` with `args` in order; `dialect` is handed to the library's function
// factory (builders pass none). A call without a name, and a known function given more arguments
// than it takes, are the library's errors (sqltree::Error).
SqlglotNode sqlg_func(std::string_view name, sqltree::NodeList args = {},
                      std::string_view dialect = "");

// BigQuery's parse of a JSON text (its error-free SAFE. form for `safe`): a number that no INT64
// or FLOAT64 holds exactly is read as the nearest FLOAT64, as BigQuery's JSON literal reads it,
// where PARSE_JSON's default stops the query on a JSON text another engine reads.
// `bigquery_parse_json_sql` is the same call over the SQL text of the JSON text.
SqlglotNode bigquery_parse_json(SqlglotNode text, bool safe = false);
std::string bigquery_parse_json_sql(const std::string& text);

// The SQL library's name of a language's dialect: `get_sqlglot_name` lower-cased ("duckdb",
// "trino", "bigquery", "snowflake", "datafusion", "postgres", "sqlite"). ApplicationException
// "LANGUAGE-NOT-AVAILABLE" for a language without one.
std::string sqlglot_dialect_name(shared::LanguageEnum language);

// A node inside a dynamic value. Equality is the tree's structural equality.
class SqlglotNodeObject final : public value::Object {
public:
  explicit SqlglotNodeObject(SqlglotNode node) : node_(std::move(node)) {}
  const SqlglotNode& node() const { return node_; }

  std::string type_name() const override { return "SqlglotNode"; }
  std::string repr() const override;
  std::string str() const override;
  bool equals(const value::Object& other) const override;
  std::size_t hash() const override;

private:
  SqlglotNode node_;
};

value::Value node_to_value(SqlglotNode node);
// The node a value holds; ApplicationException "SQLG-NOT-A-NODE" naming `what` for anything else.
SqlglotNode node_from_value(const value::Value& v, std::string_view what = "value");

// Installs the JSON of recorded syntax trees into the debug artifacts (done at load).
void install_sql_tree_debug_view();

} // namespace tarnvale::translator::sqlg
