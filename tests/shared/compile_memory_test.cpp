// The two accounts of a compilation's meter: a block is given back to the account that paid for
// it, wherever it is freed.
#include "shared/compile_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <vector>

namespace tarnvale::shared {
namespace {

struct Accounts {
  std::int64_t compile;
  std::int64_t debug;
};

Accounts now() {
  return {current_compile_memory()->live, current_debug_memory()->live};
}

// Allocated and freed, each in a debug records' scope or out of one: only the account that paid
// for the block changes, and it comes back to where it was.
TEST(CompileMemory, AFreeGoesToTheAccountThatPaidForTheBlock) {
  struct Case {
    const char* label;
    bool allocated_in_scope;
    bool freed_in_scope;
  };
  constexpr Case kCases[] = {{"compilation, freed in the records' scope", false, true},
                             {"records, freed outside their scope", true, false},
                             {"records, freed in their scope", true, true},
                             {"compilation, freed outside the scope", false, false}};
  const CompileMemoryMeter meter;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    const Accounts before = now();
    void* block = nullptr;
    Accounts held{};
    if (c.allocated_in_scope) {
      const DebugMemoryScope debug_account;
      block = ::operator new(4000);
    } else {
      block = ::operator new(4000);
    }
    held = now();
    if (c.freed_in_scope) {
      const DebugMemoryScope debug_account;
      ::operator delete(block);
    } else {
      ::operator delete(block);
    }
    const Accounts after = now();
    // The account that paid grew by the block, the other did not move.
    if (c.allocated_in_scope) {
      EXPECT_GE(held.debug - before.debug, 4000);
      EXPECT_EQ(held.compile, before.compile);
    } else {
      EXPECT_GE(held.compile - before.compile, 4000);
      EXPECT_EQ(held.debug, before.debug);
    }
    EXPECT_EQ(after.compile, before.compile);
    EXPECT_EQ(after.debug, before.debug);
  }
}

// Many records' blocks freed outside their scope in another order than they were made, between
// blocks of the compilation: both accounts come back to where they were.
TEST(CompileMemory, ManyRecordsFreedOutsideTheirScopeLeaveTheCompilationsAccountAlone) {
  const CompileMemoryMeter meter;
  std::vector<void*> records, compiled;
  records.reserve(20000);
  compiled.reserve(20000);
  const Accounts before = now();
  for (int i = 0; i < 20000; ++i) {
    {
      const DebugMemoryScope debug_account;
      records.push_back(::operator new(16 + static_cast<std::size_t>(i % 300)));
    }
    compiled.push_back(::operator new(24));
  }
  const Accounts held = now();
  std::shuffle(records.begin(), records.end(), std::mt19937(7));
  for (void* block : records)
    ::operator delete(block);
  const Accounts records_freed = now();
  {
    const DebugMemoryScope debug_account;
    for (void* block : compiled)
      ::operator delete(block);
  }
  const Accounts after = now();
  EXPECT_GT(held.debug - before.debug, 20000 * 16);
  EXPECT_EQ(records_freed.compile, held.compile);
  EXPECT_EQ(records_freed.debug, before.debug);
  EXPECT_EQ(after.compile, before.compile);
  EXPECT_EQ(after.debug, before.debug);
}

} // namespace
} // namespace tarnvale::shared
