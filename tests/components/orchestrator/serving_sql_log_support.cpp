#include "serving_sql_log_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace tarnvale::orchestrator::request_testing {

void keep_serving_sql(const std::string& request, const std::string& sql) {
  static const char* const path = std::getenv("TV_SERVING_SQL_LOG");
  if (path == nullptr || *path == '\0')
    return;
  static std::mutex mutex;
  static std::ofstream out(path, std::ios::trunc);
  const std::lock_guard lock(mutex);
  if (!out)
    throw std::runtime_error(std::string("the serving SQL log cannot be written: ") + path);
  std::string origin;
  if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info())
    origin = std::string(test->test_suite_name()) + "." + test->name();
  const nlohmann::json record = {{"origin", origin}, {"request", request}, {"sql", sql}};
  // Replacement of invalid UTF-8 keeps a byte-level test text from stopping the log.
  out << record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n'
      << std::flush;
}

} // namespace tarnvale::orchestrator::request_testing
