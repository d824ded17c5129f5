// SQL texts of the tests kept for other readers than DuckDB, as JSON lines, each with the request
// it came from and the test that compiled it. Each file starts afresh with each run of the test
// program; nothing is kept when its variable is unset.
// - TV_SERVING_SQL_LOG: every text the request tests and the example runner compile for the
//   serving back end, for the serving runtime's own parser to read.
// - TV_BIGQUERY_SQL_LOG: every text the request tests compile for BigQuery, with DuckDB's rows of
//   the same request (same emitter and optimisation level), for the GoogleSQL evaluator to run.
#pragma once

#include <functional>
#include <string>

namespace tarnvale::orchestrator::request_testing {

void keep_serving_sql(const std::string& request, const std::string& sql);

// `duckdb_sql` compiles the same request for DuckDB; it is only called when the log is kept.
void keep_bigquery_sql(const std::string& request, const std::string& sql,
                       const std::function<std::string()>& duckdb_sql);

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
