// The serving runtime's SQL texts of the tests, kept for its own parser to read: every text the
// request tests and the example runner compile for the serving back end is appended, with the
// request it came from and the test that compiled it, to the JSON-lines file that
// TV_SERVING_SQL_LOG names (nothing is kept when it is unset). The file starts afresh with each
// run of the test program.
#pragma once

#include <string>

namespace tarnvale::orchestrator::request_testing {

void keep_serving_sql(const std::string& request, const std::string& sql);

} // namespace tarnvale::orchestrator::request_testing
