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

Settings from_environment() {
  Settings s;
  s.is_dev = env_flag("TV_IS_DEV");
  if (const char* v = std::getenv("TV_REGISTRY_STORE"); v && *v)
    s.registry_store = v;
  if (const char* v = std::getenv("TV_DEBUG_LOG_DIR"); v && *v)
    s.debug_log_dir = v;
  if (const char* v = std::getenv("TV_MAX_SQL_BYTES"); v && *v) {
    char* end = nullptr;
    const unsigned long long bytes = std::strtoull(v, &end, 10);
    if (!end || *end != '\0' || bytes == 0)
      throw ApplicationException("SETTINGS-INVALID",
                                 "TV_MAX_SQL_BYTES must be a positive number of bytes, got '" +
                                     std::string(v) + "'");
    s.max_sql_bytes = static_cast<std::size_t>(bytes);
  }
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
