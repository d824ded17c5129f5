// The format-before-execution switch: when enabled, the request pipeline pretty-prints the parsed
// query and runs the formatted text instead.
#pragma once

#include <cstdint>
#include <optional>

#include "shared/request_context.h"

namespace tarnvale::shared {

struct FormatBeforeExecSettings {
  bool enabled = false;
  std::int64_t width = 80; // line width for the formatter
  bool escaped = false;    // the formatter's `escaped` option
  bool logging = false;    // also log a comparison of received and formatted text
  bool fix = false;        // the formatter's `fix_strict` option

  bool operator==(const FormatBeforeExecSettings&) const = default;
};

// The process defaults, set by the host at start-up and read by every request; the pipeline never
// writes them.
extern FormatBeforeExecSettings FORMAT_BEFORE_EXEC;

// The settings of the running request when it has its own (a re-run of a formatted text runs with
// formatting switched off, so that concurrent requests never see each other's switch).
extern const ContextVar<std::optional<FormatBeforeExecSettings>> cv_format_before_exec;
// The request's own settings, else the process defaults.
FormatBeforeExecSettings current_format_before_exec();

} // namespace tarnvale::shared
