#include "shared/logging.h"

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <map>
#include <mutex>

namespace tarnvale::shared {

namespace {

std::mutex& capture_mutex() {
  static std::mutex m;
  return m;
}
LogCapture& capture_slot() {
  static LogCapture capture;
  return capture;
}
// Whether a capture is installed: read without the lock, so that a record nobody captures takes
// no lock; written under the lock together with the slot.
std::atomic<bool>& capture_installed() {
  static std::atomic<bool> installed{false};
  return installed;
}

spdlog::level::level_enum to_spdlog(LogLevel level) {
  switch (level) {
  case LogLevel::DEBUG:
    return spdlog::level::debug;
  case LogLevel::INFO:
    return spdlog::level::info;
  case LogLevel::WARNING:
    return spdlog::level::warn;
  case LogLevel::ERROR:
    return spdlog::level::err;
  }
  return spdlog::level::info;
}

std::shared_ptr<spdlog::logger> make_sink(const std::string& name) {
  if (auto existing = spdlog::get(name))
    return existing;
  // Logs go to stderr so that command output on stdout stays clean.
  auto logger =
      std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::stderr_sink_mt>());
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %l %n %v");
  logger->set_level(spdlog::level::warn);
  if (const char* env = std::getenv("TV_LOG_LEVEL"))
    logger->set_level(spdlog::level::from_str(env));
  spdlog::register_logger(logger);
  return logger;
}

} // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
  case LogLevel::DEBUG:
    return "debug";
  case LogLevel::INFO:
    return "info";
  case LogLevel::WARNING:
    return "warning";
  case LogLevel::ERROR:
    return "error";
  }
  return "info";
}

std::string render_log_record(const LogRecord& record) {
  std::string line = record.event;
  for (const auto& [key, value] : record.fields) {
    line += " ";
    line += key;
    line += "=";
    line += value.repr();
  }
  return line;
}

StructuredLogger::StructuredLogger(std::string name)
    : name_(std::move(name)), sink_(make_sink(name_)) {}

void StructuredLogger::log(LogLevel level, std::string event, LogFields fields) const {
  LogRecord record{name_, level, std::move(event), std::move(fields)};
  LogCapture capture;
  if (capture_installed().load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(capture_mutex());
    capture = capture_slot();
  }
  if (capture)
    capture(record); // outside the lock: a capture may take locks of its own
  auto spd_level = to_spdlog(level);
  if (sink_->should_log(spd_level))
    sink_->log(spd_level, "{}", render_log_record(record));
}

bool StructuredLogger::enabled(LogLevel level) const {
  return capture_installed().load(std::memory_order_acquire) ||
         sink_->should_log(to_spdlog(level));
}

void StructuredLogger::debug(std::string event, LogFields fields) const {
  log(LogLevel::DEBUG, std::move(event), std::move(fields));
}
void StructuredLogger::info(std::string event, LogFields fields) const {
  log(LogLevel::INFO, std::move(event), std::move(fields));
}
void StructuredLogger::warning(std::string event, LogFields fields) const {
  log(LogLevel::WARNING, std::move(event), std::move(fields));
}
void StructuredLogger::error(std::string event, LogFields fields) const {
  log(LogLevel::ERROR, std::move(event), std::move(fields));
}

const StructuredLogger& get_logger(const std::string& name) {
  static std::mutex m;
  static std::map<std::string, std::unique_ptr<StructuredLogger>> loggers;
  std::lock_guard<std::mutex> lock(m);
  auto& slot = loggers[name];
  if (!slot)
    slot = std::make_unique<StructuredLogger>(name);
  return *slot;
}

LogCapture set_log_capture(LogCapture capture) {
  std::lock_guard<std::mutex> lock(capture_mutex());
  capture_installed().store(static_cast<bool>(capture), std::memory_order_release);
  return std::exchange(capture_slot(), std::move(capture));
}

ScopedLogCapture::ScopedLogCapture() : records_(std::make_shared<std::vector<LogRecord>>()) {
  auto records = records_;
  previous_ = set_log_capture([records](const LogRecord& r) { records->push_back(r); });
}

ScopedLogCapture::~ScopedLogCapture() {
  set_log_capture(std::move(previous_));
}

} // namespace tarnvale::shared
