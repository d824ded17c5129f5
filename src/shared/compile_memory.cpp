#include "shared/compile_memory.h"

#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "shared/config.h"

namespace tarnvale::shared {

namespace {

// The addresses of the blocks allocated on the debug records' account while a meter runs, so
// that each is given back to that account wherever it is freed (a record's table that grows
// outside the records' scope, a compilation's value a record lets go), and every other block to
// the compilation's. An open-addressing set (linear probing, deletion by backward shift) kept
// with the C allocator, so that it allocates nothing through the functions it serves; it stays
// empty, and is never searched, while no debug record is kept.
struct DebugBlocks {
  std::uintptr_t* slots = nullptr;
  std::size_t mask = 0; // capacity - 1; the capacity is a power of two
  std::size_t count = 0;

  std::size_t home(std::uintptr_t p) const {
    return static_cast<std::size_t>(((p >> 4) * 0x9E3779B97F4A7C15ull) >> 20) & mask;
  }

  bool grow() noexcept {
    const std::size_t capacity = slots ? (mask + 1) * 2 : 4096;
    auto* grown = static_cast<std::uintptr_t*>(std::calloc(capacity, sizeof(std::uintptr_t)));
    if (!grown)
      return false;
    std::uintptr_t* old = slots;
    const std::size_t old_capacity = slots ? mask + 1 : 0;
    slots = grown;
    mask = capacity - 1;
    for (std::size_t i = 0; i < old_capacity; ++i)
      if (const std::uintptr_t p = old[i]) {
        std::size_t at = home(p);
        while (slots[at])
          at = (at + 1) & mask;
        slots[at] = p;
      }
    std::free(old);
    return true;
  }

  // A block the set cannot hold (the C allocator refused it room) is given back to the
  // compilation's account when it is freed.
  void insert(std::uintptr_t p) noexcept {
    if ((count + 1) * 2 > (slots ? mask + 1 : 0) && !grow())
      return;
    std::size_t at = home(p);
    while (slots[at]) {
      if (slots[at] == p)
        return;
      at = (at + 1) & mask;
    }
    slots[at] = p;
    ++count;
  }

  bool erase(std::uintptr_t p) noexcept {
    std::size_t at = home(p);
    while (slots[at] != p) {
      if (!slots[at])
        return false;
      at = (at + 1) & mask;
    }
    // The entries after the one taken out move back to where their probe would find them.
    for (std::size_t next = (at + 1) & mask; slots[next]; next = (next + 1) & mask) {
      const std::size_t want = home(slots[next]);
      if (((next - want) & mask) >= ((next - at) & mask)) {
        slots[at] = slots[next];
        at = next;
      }
    }
    slots[at] = 0;
    --count;
    return true;
  }

  void clear() noexcept {
    std::free(slots);
    slots = nullptr;
    mask = count = 0;
  }
};

// Read by every allocation of the program, set and cleared by the meter of the thread's
// outermost compilation: the account allocations go to now (the compilation's, or in a
// DebugMemoryScope its debug records'), both accounts, and the debug records' blocks.
struct ThreadAccounts {
  CompileMemory* memory = nullptr;
  CompileMemory* compile = nullptr;
  CompileMemory* debug = nullptr;
  DebugBlocks debug_blocks;
};
constinit thread_local ThreadAccounts tl;

void* allocate(std::size_t n) {
  for (;;) {
    if (void* p = std::malloc(n ? n : 1)) {
      if (CompileMemory* m = tl.memory) {
        m->live += static_cast<std::int64_t>(malloc_usable_size(p));
        if (m->live > m->peak)
          m->peak = m->live;
        if (m == tl.debug)
          tl.debug_blocks.insert(reinterpret_cast<std::uintptr_t>(p));
        else if (tl.debug_blocks.count) [[unlikely]]
          // The address of a debug block freed on another thread, given out again.
          tl.debug_blocks.erase(reinterpret_cast<std::uintptr_t>(p));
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
  if (tl.memory) {
    CompileMemory* paid = tl.compile;
    if (tl.debug_blocks.count && tl.debug_blocks.erase(reinterpret_cast<std::uintptr_t>(p)))
      paid = tl.debug;
    paid->live -= static_cast<std::int64_t>(malloc_usable_size(p));
  }
  std::free(p);
}

} // namespace

void charge_thread_memory(std::ptrdiff_t bytes) noexcept {
  if (CompileMemory* m = tl.memory) {
    m->live += static_cast<std::int64_t>(bytes);
    if (m->live > m->peak)
      m->peak = m->live;
  }
}

CompileMemory* current_compile_memory() {
  return tl.compile;
}

CompileMemory* current_debug_memory() {
  return tl.debug;
}

DebugMemoryScope::DebugMemoryScope() : outer_(tl.memory) {
  if (tl.debug)
    tl.memory = tl.debug;
}

DebugMemoryScope::~DebugMemoryScope() {
  tl.memory = outer_;
}

CompileMemoryMeter::CompileMemoryMeter() {
  if (tl.compile)
    return;
  const std::size_t budget = get_settings().max_compile_memory_bytes;
  memory_.limit =
      budget > static_cast<std::size_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(budget);
  debug_.limit = memory_.limit;
  tl.memory = tl.compile = &memory_;
  tl.debug = &debug_;
  owner_ = true;
}

CompileMemoryMeter::~CompileMemoryMeter() {
  if (!owner_)
    return;
  // What the compilation's debug records hold past it is freed unmetered, as what it returns.
  tl.memory = tl.compile = tl.debug = nullptr;
  tl.debug_blocks.clear();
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
