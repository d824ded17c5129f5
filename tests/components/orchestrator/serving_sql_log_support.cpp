#include "serving_sql_log_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "catalogue_examples_support.h"

namespace tarnvale::orchestrator::request_testing {

namespace {

struct Log {
  explicit Log(const char* variable) {
    const char* path = std::getenv(variable);
    if (path == nullptr || *path == '\0')
      return;
    name = path;
    out.open(path, std::ios::trunc);
  }
  bool kept() const { return !name.empty(); }
  void write(nlohmann::json record) {
    const std::lock_guard lock(mutex);
    if (!out)
      throw std::runtime_error("the SQL log cannot be written: " + name);
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info())
      record["origin"] = std::string(test->test_suite_name()) + "." + test->name();
    // Replacement of invalid UTF-8 keeps a byte-level test text from stopping the log.
    out << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
        << std::flush;
  }
  std::string name;
  std::ofstream out;
  std::mutex mutex;
};

thread_local int bigquery_pauses = 0;

} // namespace

BigQueryLogPause::BigQueryLogPause() { ++bigquery_pauses; }
BigQueryLogPause::~BigQueryLogPause() { --bigquery_pauses; }

void keep_serving_sql(const std::string& request, const std::string& sql) {
  static Log log("TV_SERVING_SQL_LOG");
  if (log.kept())
    log.write({{"request", request}, {"sql", sql}});
}

void keep_bigquery_sql(const std::string& request, const std::string& sql,
                       const std::function<std::string()>& duckdb_sql) {
  static Log log("TV_BIGQUERY_SQL_LOG");
  if (!log.kept() || bigquery_pauses > 0)
    return;
  nlohmann::json record = {{"request", request}, {"sql", sql}};
  try {
    const std::string duckdb = duckdb_sql();
    // Each column as DuckDB's text of it, the form the evaluator's cells take.
    record["duckdb_rows"] = translator::functions::sql::testing_support::duckdb_rows(
        "SELECT COLUMNS(*)::VARCHAR FROM (\n" + duckdb + "\n) AS q");
  } catch (const std::exception& e) {
    record["duckdb_error"] = e.what();
  }
  log.write(std::move(record));
}

} // namespace tarnvale::orchestrator::request_testing
