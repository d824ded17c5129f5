#include "serving_sql_log_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/sqlg/optimization/levels.h"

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

BigQueryLogPause::BigQueryLogPause() {
  ++bigquery_pauses;
}
BigQueryLogPause::~BigQueryLogPause() {
  --bigquery_pauses;
}

void keep_serving_sql(const std::string& request, const std::string& sql) {
  static Log log("TV_SERVING_SQL_LOG");
  if (log.kept())
    log.write({{"request", request}, {"sql", sql}});
}

void keep_bigquery_sql(const std::string& request, const std::string& sql, const std::string& level,
                       const CompileAt& compile_at) {
  static Log log("TV_BIGQUERY_SQL_LOG");
  if (!log.kept() || bigquery_pauses > 0)
    return;
  // The compilations below are the log's own.
  const BigQueryLogPause not_kept;
  static std::mutex seen_mutex;
  static std::unordered_set<std::string> seen;
  const auto first_time = [&](const std::string& text) {
    const std::lock_guard lock(seen_mutex);
    return seen.insert(text).second;
  };
  const auto keep = [&](const std::string& text, const std::string& at) {
    if (!first_time(text))
      return;
    nlohmann::json record = {{"request", request}, {"sql", text}, {"level", at}};
    try {
      const std::string duckdb = compile_at(shared::LanguageEnum::DUCKDB, at);
      // Each column as DuckDB's text of it, the form the evaluator's cells take.
      record["duckdb_rows"] = translator::functions::sql::testing_support::duckdb_rows(
          "SELECT COLUMNS(*)::VARCHAR FROM (\n" + duckdb + "\n) AS q");
    } catch (const std::exception& e) {
      record["duckdb_error"] = e.what();
    }
    log.write(std::move(record));
  };
  keep(sql, level);
  namespace opt = translator::sqlg::optimization;
  const opt::SqlgOptimizationLevel own = opt::normalize_sqlg_optimization_level(level);
  for (const opt::SqlgOptimizationLevel other : opt::ALL_SQLG_OPTIMIZATION_LEVELS) {
    if (other == own)
      continue;
    const std::string at(opt::sqlg_optimization_level_value(other));
    std::string text;
    try {
      text = compile_at(shared::LanguageEnum::BIGQUERY, at);
    } catch (const std::exception& e) {
      // A request compiles at every level or at none: the log's reader reports this one.
      log.write({{"request", request}, {"level", at}, {"bigquery_error", e.what()}});
      continue;
    }
    keep(text, at);
  }
}

} // namespace tarnvale::orchestrator::request_testing
