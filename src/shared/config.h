// The process settings, read once from the environment.
#pragma once

#include <cstddef>
#include <string>

namespace tarnvale::shared {

struct Settings {
  // Developer mode: debug artifacts are written to files (TV_IS_DEV=1|true|yes).
  bool is_dev = false;
  // The registry store: "sqlite" selects the local registry (TV_REGISTRY_STORE).
  std::string registry_store = "sqlite";
  // Where developer-mode debug artifacts go, one folder per request (TV_DEBUG_LOG_DIR).
  std::string debug_log_dir = "/code/logs/";
  // The most SQL one compilation writes, in bytes (TV_MAX_SQL_BYTES): past it compiling stops
  // with a coded error at the feature that crossed it, long before memory runs out.
  std::size_t max_sql_bytes = std::size_t{64} << 20;
  // The most memory one compilation holds, in bytes (TV_MAX_COMPILE_MEMORY_BYTES): past it
  // compiling stops with a coded error at the feature being built, before the allocator fails.
  std::size_t max_compile_memory_bytes = std::size_t{512} << 20;
};

// The settings object, built from the environment on first use and then constant.
const Settings& get_settings();

// Replaces the settings (tests and hosts that configure the engine themselves). Not thread-safe:
// call before requests run.
void set_settings(Settings settings);

} // namespace tarnvale::shared
