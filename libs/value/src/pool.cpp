#include "value/pool.h"

namespace value::pool_detail {
namespace {

void drain(ThreadPool& pool) noexcept {
  for (std::size_t c = 0; c < kClasses; ++c) {
    FreeBlock* b = pool.heads[c];
    while (b) {
      FreeBlock* next = b->next;
      ::operator delete(static_cast<void*>(b));
      b = next;
    }
    pool.heads[c] = nullptr;
    pool.counts[c] = 0;
  }
}

struct ThreadPoolCloser {
  bool armed = false;
  ~ThreadPoolCloser() {
    tl_pool.keeping = false; // every later free takes the slow path, which sees `closed`
    tl_pool.closed = true;
    drain(tl_pool);
  }
};
thread_local ThreadPoolCloser tl_closer;

} // namespace

void* allocate_slow(std::size_t size) {
#ifndef VALUE_POOL_DISABLED
  if (size - 1 < kMaxPooledSize) // a whole class, so that the block can serve its class again
    return ::operator new(((size - 1) / kClassWidth + 1) * kClassWidth);
#endif
  return ::operator new(size);
}

void free_slow(void* p, std::size_t size) noexcept {
  if (!p)
    return;
#ifndef VALUE_POOL_DISABLED
  if (size - 1 < kMaxPooledSize) {
    const std::size_t c = (size - 1) / kClassWidth;
    ThreadPool& pool = tl_pool;
    if (!pool.closed && !pool.keeping) {
      tl_closer.armed = true; // the thread's lists are drained when it ends
      pool.keeping = true;
    }
    if (pool.keeping && pool.counts[c] < kMaxFreePerClass) {
      auto* b = static_cast<FreeBlock*>(p);
      b->next = pool.heads[c];
      pool.heads[c] = b;
      ++pool.counts[c];
      return;
    }
    ::operator delete(p);
    return;
  }
#endif
  ::operator delete(p);
}

} // namespace value::pool_detail
