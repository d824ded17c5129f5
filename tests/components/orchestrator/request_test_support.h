// A request compiled through the request entry on its own, for tests that run its SQL.
#pragma once

#include <string>

#include "shared/backend_profile.h"
#include "shared/enums.h"

namespace tarnvale::orchestrator::request_testing {

// The SQL of the request's selection for `language` through `emitter`, in a request of its own;
// the request's exceptions pass through.
std::string compile(const std::string& query, shared::SqlEmitter emitter,
                    shared::LanguageEnum language = shared::LanguageEnum::DUCKDB);

// The same for DuckDB with the host's reference and debug setting as given.
std::string compile_for_host(const std::string& query, shared::SqlEmitter emitter,
                             const std::string& reference, const std::string& debug);

// The code of the error the request ends with ("application error CODE" for an application
// error), "no error" when it compiles.
std::string code_of(const std::string& query, shared::SqlEmitter emitter,
                    shared::LanguageEnum language = shared::LanguageEnum::DUCKDB);

// The request's selection compiled for DuckDB through `emitter` at `optimize` and run on an
// in-memory DuckDB, as the command line's run reads its stop: "CODE: message" and, where the stop
// has a place, " @ line L, column C"; "no stop" when the query runs.
std::string duckdb_stop_of(const std::string& query, shared::SqlEmitter emitter,
                           const std::string& optimize = "default");

} // namespace tarnvale::orchestrator::request_testing
