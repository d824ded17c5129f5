#include "shared/compile_memory.h"

#include <malloc.h>

#include <cstdlib>
#include <new>

#include "shared/config.h"

namespace tarnvale::shared {

namespace {

// Read by every allocation of the program: a plain pointer, set and cleared by the meter of the
// thread's outermost compilation, to its own account or (in a DebugMemoryScope) to its debug
// records' account.
constinit thread_local CompileMemory* tl_memory = nullptr;
// The two accounts of the running meter.
constinit thread_local CompileMemory* tl_compile = nullptr;
constinit thread_local CompileMemory* tl_debug = nullptr;

void* allocate(std::size_t n) {
  for (;;) {
    if (void* p = std::malloc(n ? n : 1)) {
      if (CompileMemory* m = tl_memory) {
        m->live += static_cast<std::int64_t>(malloc_usable_size(p));
        if (m->live > m->peak)
          m->peak = m->live;
      }
      return p;
    }
    const std::new_handler handler = std::get_new_handler();
    if (!handler)
      return nullptr;
    handler();
  }
}

void release(void* p) noexcept {
  if (!p)
    return;
  if (tl_memory)
    tl_memory->live -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}

} // namespace

void charge_thread_memory(std::ptrdiff_t bytes) noexcept {
  if (CompileMemory* m = tl_memory) {
    m->live += static_cast<std::int64_t>(bytes);
    if (m->live > m->peak)
      m->peak = m->live;
  }
}

CompileMemory* current_compile_memory() {
  return tl_compile;
}

CompileMemory* current_debug_memory() {
  return tl_debug;
}

DebugMemoryScope::DebugMemoryScope() : outer_(tl_memory) {
  if (tl_debug)
    tl_memory = tl_debug;
}

DebugMemoryScope::~DebugMemoryScope() {
  tl_memory = outer_;
}

CompileMemoryMeter::CompileMemoryMeter() {
  if (tl_compile)
    return;
  const std::size_t budget = get_settings().max_compile_memory_bytes;
  memory_.limit =
      budget > static_cast<std::size_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(budget);
  debug_.limit = memory_.limit;
  tl_memory = tl_compile = &memory_;
  tl_debug = &debug_;
  owner_ = true;
}

CompileMemoryMeter::~CompileMemoryMeter() {
  if (owner_)
    tl_memory = tl_compile = tl_debug = nullptr;
}

void raise_compile_memory_budget_exceeded(const std::string& subject, Locations location,
                                          value::Value extensions) {
  const std::size_t budget = get_settings().max_compile_memory_bytes;
  if (!extensions.is_dict())
    extensions = value::Value::dict();
  extensions.as_dict().set(value::Value("max_compile_memory_bytes"),
                           value::Value(static_cast<std::int64_t>(budget)));
  throw UserException("COMPILE-MEMORY-BUDGET-EXCEEDED",
                      "Compiling " + subject + " takes more than the memory budget of " +
                          std::to_string(budget) +
                          " bytes (the setting max_compile_memory_bytes); write the request "
                          "with fewer nested calls or features.",
                      std::move(location), std::move(extensions));
}

} // namespace tarnvale::shared

// The program's allocation functions, so that the meter sees what a compilation takes; they
// behave as the standard ones (the new handler is called, std::bad_alloc thrown when there is
// none). The aligned forms stay the standard library's: they pair with its own release.
void* operator new(std::size_t n) {
  if (void* p = tarnvale::shared::allocate(n))
    return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return ::operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return tarnvale::shared::allocate(n);
  } catch (...) {
    return nullptr; // a new handler that throws
  }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept {
  return ::operator new(n, tag);
}
void operator delete(void* p) noexcept {
  tarnvale::shared::release(p);
}
void operator delete[](void* p) noexcept {
  tarnvale::shared::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  tarnvale::shared::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  tarnvale::shared::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  tarnvale::shared::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  tarnvale::shared::release(p);
}
