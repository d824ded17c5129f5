// SHOW statements and the SQL of answers made of literal rows, which every action that answers
// with data of its own (FORMAT, EXPLAIN, SHOW) returns instead of compiled features.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/parser/antlr/models.h"
#include "shared/enums.h"
#include "shared/request_context.h"
#include "value/value.h"

namespace tarnvale::actions {

using ColumnSpec = std::vector<std::pair<std::string, std::string>>; // (column name, type name)

// The SQL, in `language`, of a query that returns `data` (a list of row dicts: column -> value)
// as literal values: a VALUES list (BigQuery: UNNEST of STRUCTs of STRING). The columns are
// `fixed_columns` in order, each value a literal of its column's dialect type; without them, the
// keys of all rows in first-seen order, as VARCHAR. No column: "SELECT NULL"; no row: a query of no
// row with the columns. Every text is written as an escaped literal of the dialect.
std::string generate_query_sql_to_return_static_data(const value::Value& data,
                                                     const std::optional<ColumnSpec>& fixed_columns,
                                                     shared::LanguageEnum language);

// The SHOW statements, each answered in turn with the records "entities", "query_sql" (the rows as
// literal rows in `language`) and "query_outputs". FEATURES reads the registry; FUNCTIONS,
// SIGNATURES and TESTS the function catalogue and DOCS the documentation registry (rows kept for
// the process, 300 seconds), each through a listing query the engine compiles for DuckDB; DOCS
// rows are then written in the page form of the option LANGUAGE (default "MD"). The JDBC
// listings (entity "JDBC CATALOGS", "JDBC SCHEMAS", "JDBC TABLES" or "JDBC COLUMNS", the parser's
// "JDBC/..." spelling read as the same) answer the catalog "tv" and the rows of the host's JDBC
// catalogue for the caller's project; an unknown entity: UserException "UNKNOWN-ENTITY". The
// statement's "where" is replaced by the folded condition (not for DOCS and the JDBC listings).
void show_entities(const parser::AntlrActions& actions, bool is_explain_only,
                   shared::LanguageEnum language);

// Refuses what `show_entities` would refuse of the request's SHOW statements, answering nothing:
// the registry changes of the same request are committed only once these hold, so that a script
// refused at a SHOW leaves the registry as it was. A listing of features is compiled, not run.
void check_show_statements(const parser::AntlrActions& actions, shared::LanguageEnum language);

// The rows of the SHOW FEATURES statements of a script that are written before all of its
// registry changes, read before the changes are written: the answers come after the changes are
// committed, yet such a statement lists the registry as the script found it. Null when the script
// has none, or when reading one fails (it is then answered, and refused, as before).
using ShowRowsByStatement = std::shared_ptr<const std::map<std::int64_t, value::Value>>;
ShowRowsByStatement show_feature_rows_before_changes(const parser::AntlrActions& actions,
                                                     shared::LanguageEnum language);
// The rows `show_entities` answers those statements with, where it is set.
extern const shared::ContextVar<ShowRowsByStatement> cv_show_rows_before_changes;

// A feature name as written, read as the request's USE declares names: under a declared alias
// (`use_aliases`, upper-case alias -> namespace) the aliased namespace's; a short name the
// namespace's `use_namespace` where the registry holds it there; else as written.
std::string listed_feature_name(const std::string& written,
                                const std::optional<std::string>& use_namespace,
                                const value::Value& use_aliases);

// The condition on NAME keeping the features at most `level` namespaces below one of
// `namespaces` (level 1: the features directly in it).
std::string generate_sql_filter_for_namespaces(const std::vector<std::string>& namespaces,
                                               int level);
// The JDBC catalogue of the host: each call answers the rows (each a list of values in the order of
// the listing's columns), or null when the listing cannot be built for that project. A listing
// with no helper installed fails "JDBC-CATALOGUE-NOT-INSTALLED".
struct JdbcCatalogue {
  // (language, project)
  std::function<value::Value(shared::LanguageEnum, const std::string&)> get_schemas;
  // (language, project, schema)
  std::function<value::Value(shared::LanguageEnum, const std::string&, const std::string&)>
      get_tables_by_schema;
  // (language, project, schema, table)
  std::function<value::Value(shared::LanguageEnum, const std::string&, const std::string&,
                             const std::string&)>
      get_columns_by_table;
};
// Installed once by the host boundary, before requests run.
void set_jdbc_catalogue(JdbcCatalogue catalogue);

// How many times the function rows were built in this process.
std::size_t show_function_rows_builds();

} // namespace tarnvale::actions
