// SQL texts of the tests kept for other readers than DuckDB, as JSON lines, each with the request
// it came from and the test that compiled it. Each file starts afresh with each run of the test
// program; nothing is kept when its variable is unset.
// - TV_SERVING_SQL_LOG: every text the request tests and the example runner compile for the
//   serving back end, for the serving runtime's own parser to read.
// - TV_BIGQUERY_SQL_LOG: every text the request tests compile for BigQuery, and the same request's
//   texts at every other optimisation level, each with DuckDB's rows of the request through the
//   same emitter at the same level, for the GoogleSQL evaluator to run.
#pragma once

#include <functional>
#include <string>

#include "shared/enums.h"

namespace tarnvale::orchestrator::request_testing {

void keep_serving_sql(const std::string& request, const std::string& sql);

// `sql` is the request's BigQuery text at the optimisation level `level`; `compile_at` compiles the
// same request through the same emitter for a language at a level, and is only called when the
// log is kept. A text already kept is not kept again.
using CompileAt = std::function<std::string(shared::LanguageEnum, const std::string& level)>;
void keep_bigquery_sql(const std::string& request, const std::string& sql, const std::string& level,
                       const CompileAt& compile_at);

// While one lives on a thread, the BigQuery texts compiled there are not kept (a test that runs
// them on the evaluator itself).
class BigQueryLogPause {
public:
  BigQueryLogPause();
  ~BigQueryLogPause();
  BigQueryLogPause(const BigQueryLogPause&) = delete;
  BigQueryLogPause& operator=(const BigQueryLogPause&) = delete;
};

} // namespace tarnvale::orchestrator::request_testing
