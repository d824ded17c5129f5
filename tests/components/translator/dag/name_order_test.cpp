#include "components/translator/dag/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "components/translator/core.h"

namespace tarnvale::translator {
namespace {

using Names = std::vector<std::string>;

// Names whose order the packed prefix could get wrong: a name that is a prefix of another, equal
// first eight bytes, bytes above 0x7f (UTF-8) that a signed char would put first, an embedded
// zero byte beside the zero padding of a shorter name, the empty name.
const Names kTricky = {"",
                       "f",
                       "f1",
                       "f10",
                       "f10000",
                       "f9",
                       "F9",
                       "_f",
                       "abcdefgh",
                       "abcdefgh1",
                       "abcdefgh0",
                       "abcdefg",
                       "abcdefgi",
                       std::string("ab\0", 3),
                       std::string("ab\0c", 4),
                       "ab",
                       "\xc3\xa9t\xc3\xa9",
                       "\xc3\xa9",
                       "e\xcc\x81",
                       "z",
                       "UNNAMED_0123456789abcdef_1",
                       "UNNAMED_0123456789abcdef_0",
                       "UNNAMED_0123456789abcdee"};

TEST(NameOrder, SortsAsStringComparisonDoes) {
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    Names names = kTricky;
    for (int i = 0; i < 300; ++i)
      names.push_back("f" + std::to_string(random() % 5000));
    std::shuffle(names.begin(), names.end(), random);
    Names expected = names;
    std::sort(expected.begin(), expected.end());
    Names got = names;
    sort_names(got);
    EXPECT_EQ(got, expected);
    std::vector<const std::string*> pointers;
    for (const auto& n : names)
      pointers.push_back(&n);
    sort_names(pointers);
    Names through;
    for (const auto* p : pointers)
      through.push_back(*p);
    EXPECT_EQ(through, expected);
  }
}

TEST(NameOrder, TiesOrderItemsOfOneName) {
  std::vector<std::pair<std::string, int>> items = {{"b", 2},          {"a", 3}, {"b", 1},
                                                    {"abcdefghij", 1}, {"a", 1}, {"abcdefghi", 0}};
  sort_by_name(
      items, [](const auto& i) { return std::string_view(i.first); },
      [](const auto& x, const auto& y) { return x.second < y.second; });
  const std::vector<std::pair<std::string, int>> expected = {
      {"a", 1}, {"a", 3}, {"abcdefghi", 0}, {"abcdefghij", 1}, {"b", 1}, {"b", 2}};
  EXPECT_EQ(items, expected);
}

// The layers of a position map list their names in byte order, whatever order the map holds.
TEST(NameOrder, LayersOfPositionsListNamesInByteOrder) {
  LayerMap positions;
  Names expected_zero, expected_one;
  for (std::size_t i = 0; i < kTricky.size(); ++i) {
    positions.set(kTricky[kTricky.size() - 1 - i], static_cast<std::int64_t>(i % 2));
    (i % 2 ? expected_one : expected_zero).push_back(kTricky[kTricky.size() - 1 - i]);
  }
  std::sort(expected_zero.begin(), expected_zero.end());
  std::sort(expected_one.begin(), expected_one.end());
  const LayerNames layers = _node_positions_to_layers(positions);
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers.at(0), expected_zero);
  EXPECT_EQ(layers.at(1), expected_one);
}

} // namespace
} // namespace tarnvale::translator
