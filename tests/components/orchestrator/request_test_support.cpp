/*
 * Compiles a request text through query_tv_helper and hands back its SQL, its error code or the
 * stop DuckDB answers with. Compilations meet in selection_sql, except in duckdb_stop_of, which
 * repeats the same preparation because it also reads the context variables afterwards. The order
 * is fixed: open a context scope, reset the variables, assign the user, install the inference
 * operations, then compile. When DuckDB refuses the SQL without giving a place, duckdb_stop_of
 * compiles narrower selections of the request to find the feature at fault.
 */
#include "request_test_support.h"
#include "serving_sql_log_support.h"

#include <memory>
#include <utility>

#include "components/actions/database_stops.h"
#include "components/actions/duckdb_connection.h"
#include "components/actions/select_features.h"
#include "components/orchestrator/orchestrator.h"
#include "components/translator/inference.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/identity_ctx.h"
#include "shared/request_context.h"
#include "value/value.h"

namespace tarnvale::orchestrator::request_testing {

using value::Value;

namespace {

std::string selection_sql(QueryRequest request) {
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  // The reset comes before the assignment below, which it would otherwise undo.
  shared::reset_context_vars();
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"tests", "tests"}));
  translator::install_inference_operations();
  const Value response = query_tv_helper(request);
  return response.getitem(Value("data"))
      .getitem(Value("default"))
      .getitem(Value("query_sql"))
      .str();
}

std::string compile_at_level(const std::string& query, shared::SqlEmitter emitter,
                             shared::LanguageEnum language, const std::string& level) {
  QueryRequest request;
  request.query = query;
  request.language = language;
  request.emitter = emitter;
  request.optimize = level;
  request.reference = "default";
  return selection_sql(std::move(request));
}

} // namespace

std::string compile(const std::string& query, shared::SqlEmitter emitter,
                    shared::LanguageEnum language) {
  std::string sql = compile_at_level(query, emitter, language, "default");
  if (language == shared::LanguageEnum::DATAFUSION)
    keep_serving_sql(query, sql);
  // The callback goes to compile_at_level and not back to compile, which would keep SQL again for
  // a BigQuery compilation and could recurse. It captures the query and emitter by reference, so
  // it may be called only until this function returns.
  if (language == shared::LanguageEnum::BIGQUERY)
    keep_bigquery_sql(query, sql, "default",
                      [&](shared::LanguageEnum other, const std::string& level) {
                        return compile_at_level(query, emitter, other, level);
                      });
  return sql;
}

std::string compile_for_host(const std::string& query, shared::SqlEmitter emitter,
                             const std::string& reference, const std::string& debug) {
  QueryRequest request;
  request.query = query;
  request.language = shared::LanguageEnum::DUCKDB;
  request.emitter = emitter;
  request.reference = reference;
  request.debug = debug;
  return selection_sql(std::move(request));
}

std::string code_of(const std::string& query, shared::SqlEmitter emitter,
                    shared::LanguageEnum language) {
  // The SQL is dropped, as only the outcome counts. Exceptions of other types are not turned into
  // a text and reach the caller.
  try {
    compile(query, emitter, language);
  } catch (const shared::UserException& e) {
    return e.code;
  } catch (const shared::ApplicationException& e) {
    return "application error " + e.code;
  }
  return "no error";
}

std::string duckdb_stop_of(const std::string& query, shared::SqlEmitter emitter,
                           const std::string& optimize) {
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"tests", "tests"}));
  translator::install_inference_operations();
  // Starts as an empty list after the reset; its first entry, if the compilation leaves one, later
  // helps to place the stop.
  actions::cv_answered_queries.assign(Value::list({}));
  QueryRequest request;
  request.query = query;
  request.language = shared::LanguageEnum::DUCKDB;
  request.emitter = emitter;
  request.reference = "default";
  request.optimize = optimize;
  // A level other than the default answers under the reference and the level.
  const Value data = query_tv_helper(request).getitem(Value("data"));
  const auto answers = data.as_dict().entries();
  const std::string sql = answers.front().second.getitem(Value("query_sql")).str();
  // Read before any probe runs, since a probe resets the context variables.
  const Value answered = actions::cv_answered_queries.get();
  const auto duckdb = actions::DuckDbConnection::open_in_memory();
  // The result is the failure: a message when DuckDB refuses the SQL, nothing when it runs. For
  // `selecting` below, nothing means the opposite, that no SQL could be compiled.
  const auto failure_of = [&](const std::string& probe) -> std::optional<std::string> {
    try {
      duckdb->execute(probe);
    } catch (const actions::DuckDbError& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  };
  const std::optional<std::string> error = failure_of(sql);
  if (!error)
    return "no stop";
  std::vector<std::string> columns;
  // `described` is named in the loop's own initialiser so that the records outlive the iteration
  // over their items.
  for (const Value described = duckdb->query_records("DESCRIBE " + sql);
       const Value& row : described.items())
    columns.push_back(row.getitem(Value("column_name")).str());
  // The request compiled again in a request of its own, selecting only `names`.
  const auto selecting = [&](const std::vector<std::string>& names) -> std::optional<std::string> {
    shared::ContextScope probe_scope(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    shared::cv_user_context.assign(
        std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"tests", "tests"}));
    Value::List listed;
    for (const auto& n : names)
      listed.push_back(Value(n));
    actions::cv_probe_selection.assign(Value::list(std::move(listed)));
    // A copy, so that the query, emitter and reference stay those of the refused request and only
    // the level changes.
    QueryRequest probe = request;
    probe.optimize = std::string(actions::kProbeLevel);
    try {
      const Value probed = query_tv_helper(probe).getitem(Value("data"));
      return probed.as_dict().entries().front().second.getitem(Value("query_sql")).str();
    } catch (const shared::UserException&) {
      // A selection that does not compile alone is reported as having no SQL, so the search can go
      // on without it.
      return std::nullopt;
    }
  };
  // The search below runs only when this stop has no place; if it finds none either, this stop is
  // reported as it is.
  shared::UserException stop = actions::database_refusal(*error);
  if (!stop.location || stop.location->empty())
    if (auto placed = actions::refusal_at_feature(
            sql, columns,
            answered.is_list() && answered.len() > 0 ? answered.items().front() : Value(), *error,
            failure_of, selecting))
      stop = *placed;
  std::string out = stop.code + ": " + stop.message;
  if (stop.location && !stop.location->empty()) {
    const auto& at = stop.location->front();
    out += " @ line " + std::to_string(at.line.value_or(0)) + ", column " +
           std::to_string(at.column.value_or(0));
  }
  return out;
}

} // namespace tarnvale::orchestrator::request_testing
