// Sinks for the trace of a parse-tree walk in debug mode.
#pragma once

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/compile_memory.h"

namespace tarnvale::parser {

class TarnvaleDebuggerSink {
public:
  virtual ~TarnvaleDebuggerSink() = default;
  virtual void write_log(const std::string& log) = 0;
  virtual std::string get_logs() const = 0;
};

// Keeps every piece in memory; reading does not empty it.
class VarDebuggerSink : public TarnvaleDebuggerSink {
public:
  std::vector<std::string> log_var;
  // The pieces are the debug records' (on their account), whichever walk writes them.
  void write_log(const std::string& log) override {
    const shared::DebugMemoryScope debug_account;
    log_var.push_back(log);
  }
  std::string get_logs() const override;
};

class NoOpDebuggerSink : public TarnvaleDebuggerSink {
public:
  void write_log(const std::string&) override {}
  std::string get_logs() const override { return ""; }
};

// Writes to a file it opens (truncating) and owns; its logs read back empty.
class FileDebuggerSink : public TarnvaleDebuggerSink {
public:
  explicit FileDebuggerSink(const std::string& log_file_path); // std::ios_base::failure
  void write_log(const std::string& log) override;
  std::string get_logs() const override { return ""; }

private:
  std::ofstream log_file_;
};

// None: a no-op sink; "VAR": an in-memory sink. "FILE" and any other name are refused with
// ApplicationException "FILE-SINK-NOT-SUPPORTED" / "UNKNOWN-SINK".
std::unique_ptr<TarnvaleDebuggerSink>
get_antlr_debugger(const std::optional<std::string>& sink_type = std::nullopt);

} // namespace tarnvale::parser
