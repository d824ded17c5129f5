// The source functions: how data from outside the feature graph enters features. External SQL
// tables and queries, column-mapped tables, JDBC connections and view queries, Redis and HTTP
// connections and calls. None computes anything in SQL of its own: a connection or a query
// compiles to one JSON object naming the function and carrying the SQL of each given argument,
// a Redis or HTTP call to a call the serving runtime answers, and the rest is written by the
// source rewrites before compilation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "components/translator/functions/registration.h"
#include "components/translator/sqlg/expr.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::quelm {

// The template text of a source call: json_object('function', 'NAME', then for each given
// parameter of `params`, in that order, its name and its SQL).
std::string display_source_sql(std::string_view function, const std::vector<std::string>& params);
// The syntax-tree builder of the same object, capturing the name and the parameter list.
value::Value _sqlg_source_json_object(std::string function, std::vector<std::string> params);
sqlg::SqlglotNode _sqlg_external_redis(const sqlg::SqlgBuild& b);
sqlg::SqlglotNode _sqlg_external_http(const sqlg::SqlgBuild& b);

datamodel::FunctionConfig external_with_bindings_function();
datamodel::FunctionConfig external_sql_unified_function();
datamodel::FunctionConfig external_table_function();
datamodel::FunctionConfig source_sql_function();
datamodel::FunctionConfig external_sql_function();
datamodel::FunctionConfig connexion_jdbc_function();
datamodel::FunctionConfig external_view_unified_function();
datamodel::FunctionConfig source_jdbc_function();
datamodel::FunctionConfig external_jdbc_function();
datamodel::FunctionConfig source_redis_function();
datamodel::FunctionConfig external_redis_function();
datamodel::FunctionConfig source_http_function();
datamodel::FunctionConfig external_http_function();

// The module's registration table, in source order.
const functions::CatalogueModule& source_module();

} // namespace tarnvale::translator::functions::quelm
