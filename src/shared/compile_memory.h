// The memory one compilation holds, measured on the thread that compiles it: the request entry
// starts a meter, and the places that build SQL feature by feature ask it whether the budget
// (the setting `max_compile_memory_bytes`) is spent, so that a request whose compilation keeps
// growing stops with a coded error at the feature that crossed the budget, long before the
// allocator fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "shared/exceptions.h"

namespace tarnvale::shared {

// The heap a meter has seen grow on its thread: bytes obtained minus bytes given back while it
// ran (memory the thread frees that was taken before counts against the growth, never for it).
struct CompileMemory {
  std::int64_t live = 0;
  std::int64_t limit = INT64_MAX;
  // The most `live` has been: how far past the limit a compilation got before a check stopped it.
  std::int64_t peak = 0;
};

// The meter of the compilation running on this thread, if any.
CompileMemory* current_compile_memory();

// The account of the debug records the compilation on this thread keeps, if a meter runs: held
// apart from the compilation's own, to the same figure, so that a request compiles alike with
// debug records on or off.
CompileMemory* current_debug_memory();

// While it lives, what this thread allocates is charged to the debug records' account rather
// than the compilation's (nothing changes outside a meter). A block is given back to the account
// that paid for it wherever it is freed, in a scope or out of one: what a debug record lets go
// of the compilation's never lowers the records' account, nor a record freed outside a scope the
// compilation's.
class DebugMemoryScope {
public:
  DebugMemoryScope();
  ~DebugMemoryScope();
  DebugMemoryScope(const DebugMemoryScope&) = delete;
  DebugMemoryScope& operator=(const DebugMemoryScope&) = delete;

private:
  CompileMemory* outer_;
};

// Meters the compilation on this thread while it lives, against the budget of the settings. A
// meter started inside another (a nested compilation) adds nothing: the outer one counts for
// both.
class CompileMemoryMeter {
public:
  CompileMemoryMeter();
  ~CompileMemoryMeter();
  CompileMemoryMeter(const CompileMemoryMeter&) = delete;
  CompileMemoryMeter& operator=(const CompileMemoryMeter&) = delete;

private:
  CompileMemory memory_;
  CompileMemory debug_;
  bool owner_ = false;
};

// Charges `bytes` (given back: negative) that this thread took other than from the heap's
// allocation functions to the account they go to now, as those functions do.
void charge_thread_memory(std::ptrdiff_t bytes) noexcept;

// Whether the compilation on this thread holds more than its budget.
inline bool compile_memory_exceeded() {
  const CompileMemory* m = current_compile_memory();
  return m && m->live > m->limit;
}

// Whether the debug records on this thread hold more than their budget.
inline bool debug_memory_exceeded() {
  const CompileMemory* m = current_debug_memory();
  return m && m->live > m->limit;
}

// UserException "COMPILE-MEMORY-BUDGET-EXCEEDED": compiling `subject` (a feature's label, or "the
// request") took more than the budget. `extensions` gets the budget's figure.
[[noreturn]] void raise_compile_memory_budget_exceeded(const std::string& subject,
                                                       Locations location, value::Value extensions);

// Raises the error above for the request, at `location` (made only when it is raised), when the
// compilation on this thread holds more than its budget: for the steps that build the request's
// parts before any feature is compiled, and those that describe it (EXPLAIN).
template <class LocationFn> void check_compile_memory_at(const LocationFn& location) {
  if (compile_memory_exceeded()) [[unlikely]]
    raise_compile_memory_budget_exceeded("the request", location(), value::Value::dict());
}
inline void check_compile_memory_at() {
  check_compile_memory_at([] { return Locations(); });
}

} // namespace tarnvale::shared
