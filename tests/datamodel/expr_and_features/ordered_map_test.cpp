#include "datamodel/expr_and_features/ordered_map.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using tarnvale::datamodel::OrderedMap;

std::string key(int i) {
  return "F" + std::to_string(i);
}

// Every key held is found at its value and every other is not, and iteration gives the keys in
// the order they were first set.
void expect_holds(const OrderedMap<int>& map, const std::vector<int>& keys) {
  ASSERT_EQ(map.size(), keys.size());
  std::size_t at = 0;
  for (const auto& [k, v] : map) {
    EXPECT_EQ(k, key(keys[at]));
    EXPECT_EQ(v, keys[at] * 10);
    ++at;
  }
  for (int k : keys) {
    const int* found = map.find(key(k));
    ASSERT_NE(found, nullptr) << key(k);
    EXPECT_EQ(*found, k * 10);
  }
  EXPECT_FALSE(map.contains("F-1"));
  EXPECT_FALSE(map.contains(key(100000)));
}

// Lookups hold at every size, across the size where a map starts to index its keys and each
// size where the index grows, after erasing (which renumbers the later entries), replacing a
// value in place, copying and moving.
TEST(OrderedMap, LookupsHoldAcrossGrowthErasureCopiesAndMoves) {
  OrderedMap<int> map;
  std::vector<int> keys;
  for (int i = 0; i < 300; ++i) {
    map.set(key(i), i * 10);
    keys.push_back(i);
    SCOPED_TRACE(i);
    expect_holds(map, keys);
  }
  map.set(key(7), 70); // replaced, not moved to the end
  expect_holds(map, keys);

  for (int gone : {0, 150, 299, 8, 9, 10}) {
    SCOPED_TRACE(gone);
    EXPECT_TRUE(map.erase(key(gone)));
    EXPECT_FALSE(map.erase(key(gone)));
    std::erase(keys, gone);
    expect_holds(map, keys);
  }
  while (keys.size() > 3) { // down through the size where lookups scan again
    map.erase(key(keys.front()));
    keys.erase(keys.begin());
    expect_holds(map, keys);
  }

  OrderedMap<int> large;
  std::vector<int> large_keys;
  for (int i = 0; i < 100; ++i) {
    large.set(key(i), i * 10);
    large_keys.push_back(i);
  }
  OrderedMap<int> copy = large;
  copy.set(key(500), 5000);
  expect_holds(large, large_keys);
  OrderedMap<int> moved = std::move(copy);
  large_keys.push_back(500);
  expect_holds(moved, large_keys);
  EXPECT_TRUE(copy.empty());
  EXPECT_FALSE(copy.contains(key(1)));
  copy = moved;
  expect_holds(copy, large_keys);
  copy.clear();
  EXPECT_FALSE(copy.contains(key(1)));
  copy.set(key(1), 10);
  expect_holds(copy, {1});
}

// Names of every length around the word size the index hashes by, that share their first bytes,
// that are prefixes of one another or differ only in their last byte, or hold a zero byte: each
// is found at its own entry and nowhere else, in a map large enough to be indexed.
TEST(OrderedMap, IndexedLookupsTellApartNamesThatShareTheirBytes) {
  std::vector<std::string> names;
  const std::string base = "UNNAMED_FEATURE_0123456789ABCDEFGHIJ";
  for (std::size_t n = 0; n <= base.size(); ++n) {
    names.push_back(base.substr(0, n));
    if (n > 0) {
      std::string last = base.substr(0, n);
      last.back() = '#';
      names.push_back(last);
    }
  }
  names.push_back(std::string("AB\0", 3));
  names.push_back(std::string("AB\0\0", 4));
  names.push_back(std::string("ABCDEFGH\0", 9));
  names.push_back("ABCDEFGH");
  OrderedMap<int> map;
  for (std::size_t i = 0; i < names.size(); ++i)
    map.set(names[i], static_cast<int>(i));
  ASSERT_EQ(map.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(i);
    const int* found = map.find(names[i]);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, static_cast<int>(i));
    EXPECT_EQ(map.position_of(names[i]), i);
  }
  for (std::string_view absent :
       {"AB", "ABCDEFG", "UNNAMED_FEATURE_0123456789ABCDEFGHIJK", "unnamed_feature_0", "##"})
    EXPECT_FALSE(map.contains(absent)) << absent;
  // Erasing renumbers the later entries; each still answers at its new place.
  ASSERT_TRUE(map.erase(names[3]));
  names.erase(names.begin() + 3);
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(map.position_of(names[i]), i) << i;
}

// A map given room up front is indexed from its first entry, also while smaller than the size
// where a map starts to index its keys, and keeps answering as it fills past the room, as
// entries are erased and as room is asked again of a map that already has it.
TEST(OrderedMap, ReservedMapsAnswerWhileSmallAndPastTheirRoom) {
  for (std::size_t room : {0, 1, 5, 9, 40}) {
    SCOPED_TRACE(room);
    OrderedMap<int> map;
    map.set(key(0), 0);
    map.reserve(room);
    std::vector<int> keys = {0};
    for (int i = 1; i < 60; ++i) {
      map.set(key(i), i * 10);
      keys.push_back(i);
      expect_holds(map, keys);
      if (i == 3)
        map.reserve(room); // again: never shrinks, keeps what it holds
    }
    for (int gone : {0, 59, 5}) {
      EXPECT_TRUE(map.erase(key(gone)));
      std::erase(keys, gone);
      expect_holds(map, keys);
    }
  }
}

} // namespace
