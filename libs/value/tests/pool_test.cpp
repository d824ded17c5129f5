#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "value/pool.h"
#include "value/value.h"

namespace {

// Every size, at and around the class edges, gets a block it can fill, and a freed block is
// handed out again for the same class.
TEST(Pool, BlocksHoldTheirSizeAndAreReused) {
  for (std::size_t size : {1u, 15u, 16u, 17u, 63u, 64u, 65u, 255u, 256u, 257u, 4096u}) {
    std::vector<void*> blocks;
    for (int i = 0; i < 40; ++i) {
      void* p = value::pool_allocate(size);
      std::memset(p, 0xab, size);
      blocks.push_back(p);
    }
    for (void* p : blocks)
      value::pool_free(p, size);
  }
  void* a = value::pool_allocate(48);
  value::pool_free(a, 48);
  void* b = value::pool_allocate(40); // same 48-byte class
#if !defined(VALUE_POOL_DISABLED)
  EXPECT_EQ(a, b);
#endif
  value::pool_free(b, 40);
  value::pool_free(nullptr, 32);
}

// Values made on one thread and dropped on others, by threads that end while holding freed
// blocks: nothing is lost or freed twice (the sanitizer builds check the memory itself).
TEST(Pool, ValuesCrossThreadsAndThreadsEnd) {
  std::vector<value::Value> made;
  for (int i = 0; i < 5000; ++i)
    made.emplace_back("text number " + std::to_string(i));
  std::vector<std::thread> threads;
  const std::size_t per = made.size() / 4;
  // Short texts that each thread made and kept, which outlive the thread's own kept texts.
  std::vector<value::Value> left(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      left[std::size_t(t)] = value::Value::list(
          {value::Value("field"), value::Value(std::string("t") + std::to_string(t))});
      std::vector<value::Value> mine(made.begin() + t * per, made.begin() + (t + 1) * per);
      for (int round = 0; round < 50; ++round) {
        std::vector<value::Value> scratch;
        for (int i = 0; i < 200; ++i)
          scratch.push_back(value::Value::list({value::Value(i), value::Value("x")}));
      }
      mine.clear(); // drops this thread's copies; the originals stay alive on the main thread
    });
  }
  for (auto& th : threads)
    th.join();
  for (std::size_t i = 0; i < made.size(); ++i)
    ASSERT_EQ(made[i].as_str(), "text number " + std::to_string(i));
  for (int t = 0; t < 4; ++t)
    EXPECT_EQ(left[std::size_t(t)].repr(), "['field', 't" + std::to_string(t) + "']");
  // The last references are dropped on threads other than the one that made them.
  std::thread dropper([moved = std::move(made)]() mutable { moved.clear(); });
  dropper.join();
}

} // namespace
