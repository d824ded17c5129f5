// Storage for the bulk of one parse taken from the system in whole pages rather than from the
// general heap. A parse makes a few large arrays (its node records, the views over them, the
// runtime's tree) and drops them all once the statements are read. Taken from the heap, they
// leave it as wide as the largest parse: the later steps of the request touch those freed pages
// again, and a process that served one large request keeps peaking higher on every smaller one.
// Mapped apart, each array goes back to the system the moment it is freed, whatever the heap
// holds, and taking or giving one shares no lock with other threads' allocations. Small blocks
// stay on the heap, where they cost less than a mapping.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace quelm {

// Blocks of at least this many bytes are mapped apart.
inline constexpr std::size_t MAPPED_FROM = std::size_t{64} << 10;

// Told of each mapped block a caller takes (its bytes) and gives back (their negation), on the
// thread that does it: mapped apart, these blocks pass by the heap's allocation functions, which
// a program may meter. Set once at start-up, before any parse; none by default.
inline void (*mapped_block_observer)(std::ptrdiff_t bytes) = nullptr;

inline void observe_mapped_block(std::ptrdiff_t bytes) noexcept {
  if (mapped_block_observer != nullptr) {
    mapped_block_observer(bytes);
  }
}

// Blocks of at least this many bytes ask for large pages over the whole large pages they span.
// Filling a fresh block costs a fault, a cleared page and its accounting per small page: for the
// records of a long statement that was as long as the export itself, and populating the small
// pages of a script's records up front still cost a third of its build. A large page costs one
// fault for 512 small ones. A block keeps its own size, its tail in small pages, except for a
// last large page it fills at least half of: that one is taken whole (at most half a large page
// more than the block, and never more than the block itself), so a block from half a large page
// up is a single large page.
inline constexpr std::size_t LARGE_PAGE = std::size_t{2} << 20;
inline constexpr std::size_t LARGE_PAGES_FROM = LARGE_PAGE / 2;

namespace detail {

inline constexpr std::size_t SMALL_PAGE = 4096;

// The bytes mapped for a block of `bytes`: its small pages, or for a block of large pages its
// last large page whole when it fills at least half of it.
inline std::size_t mapped_extent(std::size_t bytes) {
  const std::size_t small = (bytes + SMALL_PAGE - 1) & ~(SMALL_PAGE - 1);
  if (bytes < LARGE_PAGES_FROM || bytes % LARGE_PAGE < LARGE_PAGE / 2) {
    return small;
  }
  return (bytes + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
}

} // namespace detail

// Zeroed small pages for `bytes` bytes (a whole number of them is mapped); std::bad_alloc when
// the system refuses. With `populate` the pages are all backed at once, as for map_pages.
inline void* map_small_pages(std::size_t bytes, bool populate = false) {
  void* at = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                  MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0), -1, 0);
  if (at == MAP_FAILED) {
    throw std::bad_alloc();
  }
  return at;
}

// Zeroed pages for `bytes` bytes; std::bad_alloc when the system refuses. With `populate` the
// small pages are all backed at once, for a block its user fills whole (an array sized to its
// contents): one call instead of a fault per page. A block filled only in part is left to fault
// in what it touches.
inline void* map_pages(std::size_t bytes, bool populate = false) {
  if (bytes < LARGE_PAGES_FROM) {
    return map_small_pages(bytes, populate);
  }
  // Mapped a large page wider and trimmed to begin on a large-page boundary: the system backs a
  // range with a large page only where it is aligned to one.
  const std::size_t extent = detail::mapped_extent(bytes);
  const std::size_t wide = extent + LARGE_PAGE;
  void* got = mmap(nullptr, wide, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (got == MAP_FAILED) {
    throw std::bad_alloc();
  }
  const auto begin = reinterpret_cast<std::uintptr_t>(got);
  const std::uintptr_t aligned = (begin + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
  const std::uintptr_t end = aligned + extent;
  if (aligned != begin) {
    munmap(got, aligned - begin);
  }
  if (begin + wide > end) {
    munmap(reinterpret_cast<void*>(end), begin + wide - end);
  }
  void* at = reinterpret_cast<void*>(aligned);
  // Only a hint: where large pages are off or none is free, small pages serve, backed at once
  // when asked as above (a system without the advice leaves them to fault in).
  madvise(at, extent, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
  if (populate) {
    madvise(at, extent, MADV_POPULATE_WRITE);
  }
#endif
  return at;
}

// Gives back what map_pages(bytes) gave.
inline void unmap_pages(void* at, std::size_t bytes) noexcept {
  munmap(at, detail::mapped_extent(bytes));
}

// Mapped blocks up to this size are kept for the thread's next parse, one of each power of two
// from MAPPED_FROM: mapping, filling and unmapping a fresh block cost a short statement as much
// as the rest of its parse, and on many threads more: every mapping change waits for the others
// on the process's map, and an unmapping interrupts each core running the process to drop its
// translations (a request of 100 features maps blocks of 300 KB and 1 MB; kept up to 256 KB, 8
// threads served a quarter fewer requests a second). Two blocks of each size up to
// KEPT_TWO_UP_TO are kept: a request of 100 features holds two blocks of 128 KB at once (the
// paths of its records among them), and with one kept it mapped, filled and unmapped the other
// on every request (8 threads served about 7 % fewer requests a second). Kept blocks are small
// pages, the 1 MB one too (as a large page it would hold 2 MB), so what a thread keeps stays
// under 2.5 MB.
inline constexpr std::size_t KEPT_UP_TO = std::size_t{1} << 20;
inline constexpr std::size_t KEPT_TWO_UP_TO = std::size_t{256} << 10;

namespace detail {

// A block of a kept size `size` (small pages, the whole size serving) first used for `bytes`.
// With `populate` only the pages of those bytes are backed at once: a block mapped larger than its
// first user asked for holds no more than that user fills (a system without the advice leaves
// them to fault in).
inline void* fresh_kept_block(std::size_t size, std::size_t bytes, bool populate) {
  void* at = map_small_pages(size);
#ifdef MADV_POPULATE_WRITE
  if (populate) {
    madvise(at, std::min(size, (bytes + SMALL_PAGE - 1) & ~(SMALL_PAGE - 1)), MADV_POPULATE_WRITE);
  }
#else
  (void)bytes;
  (void)populate;
#endif
  return at;
}

// The size of the kept blocks that serve `bytes` (MAPPED_FROM <= bytes <= KEPT_UP_TO).
inline std::size_t kept_size(std::size_t bytes) {
  std::size_t size = MAPPED_FROM;
  while (size < bytes) {
    size *= 2;
  }
  return size;
}

// The blocks a thread keeps, two or one per size; given back to the system when the thread ends.
class KeptBlocks {
public:
  static constexpr std::size_t SIZES = 5; // MAPPED_FROM up to KEPT_UP_TO by powers of two
  static_assert(MAPPED_FROM << (SIZES - 1) == KEPT_UP_TO);
  static constexpr std::size_t KEPT_PER_SIZE = 2; // up to KEPT_TWO_UP_TO, one above

  // A block of `size` for `bytes` of it; a fresh one has the pages of those bytes backed at once
  // with `populate`.
  void* take(std::size_t size, std::size_t bytes, bool populate) {
    void** slots = blocks_[index(size)];
    for (std::size_t k = 0; k < KEPT_PER_SIZE; ++k) {
      if (void* block = slots[k]) {
        slots[k] = nullptr;
        return block;
      }
    }
    return fresh_kept_block(size, bytes, populate);
  }
  void give(void* block, std::size_t size) noexcept {
    void** slots = blocks_[index(size)];
    const std::size_t kept = size <= KEPT_TWO_UP_TO ? KEPT_PER_SIZE : 1;
    for (std::size_t k = 0; k < kept; ++k) {
      if (slots[k] == nullptr) {
        slots[k] = block;
        return;
      }
    }
    munmap(block, size);
  }
  ~KeptBlocks() {
    for (std::size_t i = 0; i < SIZES; ++i) {
      for (void* block : blocks_[i]) {
        if (block != nullptr) {
          munmap(block, MAPPED_FROM << i);
        }
      }
    }
    gone = true;
  }

  // Set when the thread's blocks are given back at thread exit: blocks freed later (by objects
  // destroyed after them) go back to the system at once.
  static inline thread_local bool gone = false;

  static KeptBlocks& of_thread() {
    thread_local KeptBlocks kept;
    return kept;
  }

private:
  static std::size_t index(std::size_t size) {
    std::size_t i = 0;
    while ((MAPPED_FROM << i) < size) {
      ++i;
    }
    return i;
  }
  void* blocks_[SIZES][KEPT_PER_SIZE] = {};
};

} // namespace detail

// A block of at least `bytes` bytes: mapped pages from MAPPED_FROM up (a block the thread kept
// up to KEPT_UP_TO, not cleared), else the heap's. `populate` as for map_pages. A block of a kept
// size is mapped whole, in small pages, even once the thread's blocks are gone: give_block cannot
// tell when it was taken.
inline void* take_block(std::size_t bytes, bool populate = false) {
  if (bytes < MAPPED_FROM) {
    return ::operator new(bytes);
  }
  observe_mapped_block(static_cast<std::ptrdiff_t>(bytes));
  if (bytes > KEPT_UP_TO) {
    return map_pages(bytes, populate);
  }
  if (detail::KeptBlocks::gone) {
    return detail::fresh_kept_block(detail::kept_size(bytes), bytes, populate);
  }
  return detail::KeptBlocks::of_thread().take(detail::kept_size(bytes), bytes, populate);
}

// Gives back what take_block(bytes) gave.
inline void give_block(void* at, std::size_t bytes) noexcept {
  if (bytes < MAPPED_FROM) {
    ::operator delete(at);
    return;
  }
  observe_mapped_block(-static_cast<std::ptrdiff_t>(bytes));
  if (bytes > KEPT_UP_TO) {
    unmap_pages(at, bytes);
  } else if (detail::KeptBlocks::gone) {
    munmap(at, detail::kept_size(bytes));
  } else {
    detail::KeptBlocks::of_thread().give(at, detail::kept_size(bytes));
  }
}

// Whether every member of a T is given its value by T's default constructor, so that a T made
// without arguments needs no clearing of its bytes first (which value-initialisation, as a
// container's emplace_back() asks for, does before running the constructor). Set per type, beside
// it; false for every other type, which is made as before.
template <typename T> inline constexpr bool INITIALISED_BY_DEFAULT = false;

// An allocator whose large blocks are mapped apart; it holds nothing, so containers using it
// keep the size of ordinary ones. Element types must not need more than a page's alignment. The
// containers that use it are sized to their contents up front, so their blocks are populated.
template <typename T> struct MappedAllocator {
  using value_type = T;
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);

  MappedAllocator() noexcept = default;
  template <typename U> MappedAllocator(const MappedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) {
      throw std::bad_array_new_length();
    }
    return static_cast<T*>(take_block(n * sizeof(T), true));
  }
  void deallocate(T* at, std::size_t n) noexcept { give_block(at, n * sizeof(T)); }

  template <typename U, typename... Args> void construct(U* at, Args&&... args) {
    if constexpr (sizeof...(Args) == 0 && INITIALISED_BY_DEFAULT<U>) {
      ::new (static_cast<void*>(at)) U;
    } else {
      std::construct_at(at, std::forward<Args>(args)...);
    }
  }

  template <typename U> friend bool operator==(MappedAllocator, MappedAllocator<U>) noexcept {
    return true;
  }
};

} // namespace quelm
