// The memory one compilation holds, measured on the thread that compiles it: the request entry
// starts a meter, and the places that build SQL feature by feature ask it whether the budget
// (the setting `max_compile_memory_bytes`) is spent, so that a request whose compilation keeps
// growing stops with a coded error at the feature that crossed the budget, long before the
// allocator fails.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarnvale::shared {

// The heap a meter has seen grow on its thread: bytes obtained minus bytes given back while it
// ran (memory the thread frees that was taken before counts against the growth, never for it).
struct CompileMemory {
  std::int64_t live = 0;
  std::int64_t limit = INT64_MAX;
};

// The meter of the compilation running on this thread, if any.
CompileMemory* current_compile_memory();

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
  bool owner_ = false;
};

// Whether the compilation on this thread holds more than its budget.
inline bool compile_memory_exceeded() {
  const CompileMemory* m = current_compile_memory();
  return m && m->live > m->limit;
}

} // namespace tarnvale::shared
