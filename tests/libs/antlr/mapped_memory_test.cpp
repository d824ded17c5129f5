// Blocks mapped apart from the heap: small and large ones are whole, zeroed and writable, and a
// large one, mapped wider to begin on a large-page boundary, keeps exactly its own pages.
#include "mapped_memory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kPage = 4096;

// The range of the mapping that begins at `at`, as the system lists it; none when no mapping
// begins there.
std::optional<std::pair<std::uintptr_t, std::uintptr_t>> mapping_at(const void* at) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &begin, &end) == 2 &&
        begin == reinterpret_cast<std::uintptr_t>(at)) {
      return std::make_pair(begin, end);
    }
  }
  return std::nullopt;
}

// Whether `at` lies in a mapping (neighbouring mappings of one kind are listed as one).
bool mapped(const void* at) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  const auto address = reinterpret_cast<std::uintptr_t>(at);
  while (std::getline(maps, line)) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx", &begin, &end) == 2 && begin <= address &&
        address < end) {
      return true;
    }
  }
  return false;
}

TEST(MappedMemory, BlocksAroundTheLargePageSizeAreWholeAndKeepOnlyTheirPages) {
  const std::size_t sizes[] = {
      quelm::MAPPED_FROM,        quelm::LARGE_PAGES_FROM - 1,
      quelm::LARGE_PAGES_FROM,   quelm::LARGE_PAGES_FROM + 12345,
      3 * quelm::LARGE_PAGE + 1, 2 * quelm::LARGE_PAGE + quelm::LARGE_PAGE / 2 + 5,
      quelm::LARGE_PAGE + quelm::LARGE_PAGE / 2 - 1,
  };
  for (const std::size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    auto* block = static_cast<unsigned char*>(quelm::map_pages(bytes));
    if (bytes >= quelm::LARGE_PAGES_FROM) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % quelm::LARGE_PAGE, 0u);
      // The slack mapped for the alignment went back: the mapping is the block's pages alone,
      // with its last large page whole when the block fills at least half of it.
      const std::size_t tail = bytes % quelm::LARGE_PAGE;
      const std::size_t extent =
          tail >= quelm::LARGE_PAGE / 2
              ? (bytes + quelm::LARGE_PAGE - 1) / quelm::LARGE_PAGE * quelm::LARGE_PAGE
              : (bytes + kPage - 1) / kPage * kPage;
      const auto range = mapping_at(block);
      ASSERT_TRUE(range.has_value());
      EXPECT_EQ(range->second - range->first, extent);
    }
    bool zero = block[bytes - 1] == 0;
    for (std::size_t i = 0; i < bytes; i += kPage) {
      zero = zero && block[i] == 0;
    }
    EXPECT_TRUE(zero);
    for (std::size_t i = 0; i < bytes; i += kPage) {
      block[i] = static_cast<unsigned char>(i / kPage + 1);
    }
    block[bytes - 1] = 0xEE;
    for (std::size_t i = 0; i + 1 < bytes; i += kPage) {
      ASSERT_EQ(block[i], static_cast<unsigned char>(i / kPage + 1)) << i;
    }
    EXPECT_EQ(block[bytes - 1], 0xEE);
    quelm::unmap_pages(block, bytes);
    EXPECT_FALSE(mapped(block));
  }
}

// A thread keeps mapped blocks per size up to KEPT_UP_TO for its next parse (two of a size up to
// KEPT_TWO_UP_TO, one of a larger size), gives the others and larger blocks back at once, and
// gives back what it kept when it ends.
TEST(MappedMemory, ThreadKeepsBlocksPerSizeAndGivesThemBackWhenItEnds) {
  std::vector<void*> kept;
  std::thread worker([&] {
    void* first = quelm::take_block(quelm::MAPPED_FROM + 1000);
    static_cast<unsigned char*>(first)[2 * quelm::MAPPED_FROM - 1] = 1; // the whole size serves
    quelm::give_block(first, quelm::MAPPED_FROM + 1000);
    // Another request of the same size class takes the same block; a smaller one does not.
    void* again = quelm::take_block(2 * quelm::MAPPED_FROM);
    EXPECT_EQ(again, first);
    void* smaller = quelm::take_block(quelm::MAPPED_FROM);
    EXPECT_NE(smaller, first);
    quelm::give_block(smaller, quelm::MAPPED_FROM);
    quelm::give_block(again, 2 * quelm::MAPPED_FROM);
    kept = {again, smaller};
    // Three blocks of one size held at once: two are kept, the third goes back; of a size above
    // KEPT_TWO_UP_TO one is kept.
    for (const std::size_t bytes : {quelm::KEPT_TWO_UP_TO, quelm::KEPT_UP_TO}) {
      SCOPED_TRACE(bytes);
      void* held[3] = {quelm::take_block(bytes), quelm::take_block(bytes),
                       quelm::take_block(bytes)};
      for (void* block : held) {
        quelm::give_block(block, bytes);
      }
      const std::size_t keeps = bytes <= quelm::KEPT_TWO_UP_TO ? 2 : 1;
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(mapped(held[i]), i < keeps) << i;
      }
      void* taken[3] = {quelm::take_block(bytes), quelm::take_block(bytes),
                        quelm::take_block(bytes)};
      for (std::size_t i = 0; i < keeps; ++i) {
        EXPECT_NE(std::find(std::begin(held), std::begin(held) + keeps, taken[i]),
                  std::begin(held) + keeps)
            << i;
      }
      for (void* block : taken) {
        quelm::give_block(block, bytes);
      }
      kept.insert(kept.end(), taken, taken + keeps);
    }
    void* large = quelm::take_block(quelm::KEPT_UP_TO + 1);
    quelm::give_block(large, quelm::KEPT_UP_TO + 1);
    EXPECT_FALSE(mapped(large));
    for (void* block : kept) {
      EXPECT_TRUE(mapped(block));
    }
  });
  worker.join();
  for (void* block : kept) {
    EXPECT_FALSE(mapped(block));
  }
}

// A block taken and given back while the thread ends, after its kept blocks are gone, is mapped
// and unmapped as one: giving it back leaves the mapping right after what was asked for alone.
struct TakesBlockAtThreadEnd {
  bool* neighbour_kept;
  ~TakesBlockAtThreadEnd() {
    const std::size_t bytes = quelm::MAPPED_FROM + 1000;
    auto* block = static_cast<unsigned char*>(quelm::take_block(bytes));
    auto* after = block + (bytes + kPage - 1) / kPage * kPage;
    void* guard = mmap(after, kPage, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (guard == after) {
      quelm::give_block(block, bytes);
      *neighbour_kept = mapped(after);
      munmap(guard, kPage);
      return;
    }
    // The block itself spans that page: it was mapped in its kept size, which serves whole.
    block[2 * quelm::MAPPED_FROM - 1] = 1;
    quelm::give_block(block, bytes);
    *neighbour_kept = !mapped(block);
  }
};

TEST(MappedMemory, BlockTakenAsTheThreadEndsLeavesItsNeighboursMapped) {
  bool neighbour_kept = false;
  std::thread worker([&] {
    // Made before the thread's kept blocks, so ended after them.
    thread_local TakesBlockAtThreadEnd late{&neighbour_kept};
    quelm::give_block(quelm::take_block(quelm::MAPPED_FROM), quelm::MAPPED_FROM);
  });
  worker.join();
  EXPECT_TRUE(neighbour_kept);
}

} // namespace
