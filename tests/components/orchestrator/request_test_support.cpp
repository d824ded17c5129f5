#include "request_test_support.h"
#include "serving_sql_log_support.h"

#include <memory>
#include <utility>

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
  try {
    compile(query, emitter, language);
  } catch (const shared::UserException& e) {
    return e.code;
  } catch (const shared::ApplicationException& e) {
    return "application error " + e.code;
  }
  return "no error";
}

} // namespace tarnvale::orchestrator::request_testing
