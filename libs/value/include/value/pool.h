// Small-block recycling for the short-lived payloads of values and their users.
//
// Rendering and evaluation make and drop many small blocks of the same few sizes (texts, lists,
// objects, scopes). Each thread keeps a bounded list of freed blocks per 16-byte size class up to
// kMaxPooledSize bytes and hands them out again before asking the general allocator. A block may be
// freed on another thread than the one that made it: it joins that thread's list. Blocks beyond a
// list's bound, and every block of a thread that has ended, go back to the general allocator.
// Builds with AddressSanitizer bypass the lists so that use after free stays visible.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define VALUE_POOL_DISABLED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VALUE_POOL_DISABLED 1
#endif
#endif

#include <cstddef>
#include <cstdint>
#include <new>

namespace value {

inline constexpr std::size_t kMaxPooledSize = 256;

namespace pool_detail {
inline constexpr std::size_t kClassWidth = 16;
inline constexpr std::size_t kClasses = kMaxPooledSize / kClassWidth;
// Enough for the blocks one evaluation keeps alive at once; more go back to the allocator.
inline constexpr std::uint32_t kMaxFreePerClass = 512;
struct FreeBlock {
  FreeBlock* next;
};
// Trivially destructible, so it stays usable while other thread-local objects are destroyed.
// `keeping` is set once the thread has registered the closer that empties its lists when it ends,
// and cleared by that closer; until it is set, and once the lists are full, frees take the
// out-of-line path.
struct ThreadPool {
  FreeBlock* heads[kClasses];
  std::uint32_t counts[kClasses];
  bool keeping;
  bool closed;
};
inline thread_local ThreadPool tl_pool{};
void* allocate_slow(std::size_t size);
void free_slow(void* p, std::size_t size) noexcept;
} // namespace pool_detail

inline void* pool_allocate(std::size_t size) {
#ifndef VALUE_POOL_DISABLED
  using namespace pool_detail;
  if (size - 1 < kMaxPooledSize) {
    const std::size_t c = (size - 1) / kClassWidth;
    ThreadPool& pool = tl_pool;
    if (FreeBlock* b = pool.heads[c]) {
      pool.heads[c] = b->next;
      --pool.counts[c];
      return b;
    }
  }
#endif
  return pool_detail::allocate_slow(size);
}

inline void pool_free(void* p, std::size_t size) noexcept {
#ifndef VALUE_POOL_DISABLED
  using namespace pool_detail;
  if (p && size - 1 < kMaxPooledSize) {
    const std::size_t c = (size - 1) / kClassWidth;
    ThreadPool& pool = tl_pool;
    if (pool.counts[c] < kMaxFreePerClass && pool.keeping) {
      auto* b = static_cast<FreeBlock*>(p);
      b->next = pool.heads[c];
      pool.heads[c] = b;
      ++pool.counts[c];
      return;
    }
  }
#endif
  pool_detail::free_slow(p, size);
}

// An allocator over the pool, for std::allocate_shared and containers of small nodes.
template <class T> struct PoolAllocator {
  using value_type = T;
  PoolAllocator() noexcept = default;
  template <class U> PoolAllocator(const PoolAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(pool_allocate(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { pool_free(p, n * sizeof(T)); }
  template <class U> bool operator==(const PoolAllocator<U>&) const noexcept { return true; }
};

} // namespace value
