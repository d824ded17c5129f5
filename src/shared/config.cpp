#include "shared/config.h"

#include "shared/exceptions.h"

#include <cstdlib>
#include <memory>
#include <string_view>

namespace tarnvale::shared {

namespace {

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  if (!v)
    return false;
  std::string_view s(v);
  return s == "1" || s == "true" || s == "TRUE" || s == "True" || s == "yes";
}

// A positive number of bytes from the environment variable `name`, when it is set.
void env_bytes(const char* name, std::size_t& out) {
  const char* v = std::getenv(name);
  if (!v || !*v)
    return;
  char* end = nullptr;
  const unsigned long long bytes = std::strtoull(v, &end, 10);
  if (!end || *end != '\0' || bytes == 0 || *v == '-')
    throw ApplicationException("SETTINGS-INVALID",
                               std::string(name) + " must be a positive number of bytes, got '" +
                                   std::string(v) + "'");
  out = static_cast<std::size_t>(bytes);
}

Settings from_environment() {
  Settings s;
  s.is_dev = env_flag("TV_IS_DEV");
  if (const char* v = std::getenv("TV_REGISTRY_STORE"); v && *v)
    s.registry_store = v;
  if (const char* v = std::getenv("TV_DEBUG_LOG_DIR"); v && *v)
    s.debug_log_dir = v;
  env_bytes("TV_MAX_SQL_BYTES", s.max_sql_bytes);
  env_bytes("TV_MAX_COMPILE_MEMORY_BYTES", s.max_compile_memory_bytes);
  return s;
}

std::unique_ptr<Settings>& slot() {
  static std::unique_ptr<Settings> settings = std::make_unique<Settings>(from_environment());
  return settings;
}

} // namespace

const Settings& get_settings() {
  return *slot();
}

void set_settings(Settings settings) {
  slot() = std::make_unique<Settings>(std::move(settings));
}

} // namespace tarnvale::shared
