// Structured logging: one logger per module; each event is one line made of an event text and
// named values, rendered as `event key=value ...` with every value in its repr form (so texts with
// line breaks stay on one line). Tests capture the records before rendering.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "value/value.h"

namespace spdlog {
class logger;
}

namespace tarnvale::shared {

enum class LogLevel { DEBUG, INFO, WARNING, ERROR };
std::string_view log_level_name(LogLevel level); // "debug", "info", "warning", "error"

using LogFields = std::vector<std::pair<std::string, value::Value>>;

struct LogRecord {
  std::string logger;
  LogLevel level;
  std::string event;
  LogFields fields; // in the order given
};

// The one-line text of a record: `event key=repr(value) ...`.
std::string render_log_record(const LogRecord& record);

class StructuredLogger {
public:
  explicit StructuredLogger(std::string name);
  const std::string& name() const { return name_; }
  void log(LogLevel level, std::string event, LogFields fields = {}) const;
  // Whether a record of this level reaches anyone (the sink or a capture): a caller whose fields
  // cost something to build asks first.
  bool enabled(LogLevel level) const;
  void debug(std::string event, LogFields fields = {}) const;
  void info(std::string event, LogFields fields = {}) const;
  void warning(std::string event, LogFields fields = {}) const;
  void error(std::string event, LogFields fields = {}) const;

private:
  std::string name_;
  std::shared_ptr<spdlog::logger> sink_;
};

// The logger of a module ("tarnvale.shared.events"); one per name, created on first use.
const StructuredLogger& get_logger(const std::string& name);

// Receives every record before it is rendered; returns the previous capture. Empty: none.
using LogCapture = std::function<void(const LogRecord&)>;
LogCapture set_log_capture(LogCapture capture);

// Captures the records of a block (tests).
class ScopedLogCapture {
public:
  ScopedLogCapture();
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;
  const std::vector<LogRecord>& records() const { return *records_; }

private:
  std::shared_ptr<std::vector<LogRecord>> records_;
  LogCapture previous_;
};

} // namespace tarnvale::shared
