// A published value: readers hold a snapshot that later publications never change or free.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "shared/published.h"

namespace tarnvale::shared {
namespace {

TEST(Published, EachPublicationIsANewSnapshot) {
  Published<std::map<std::string, int>> table;
  const auto& empty = table.get();
  table.apply([](auto& next) { next["a"] = 1; });
  const auto& one = table.get();
  const auto before = table.update([](auto& next) { next["b"] = 2; });
  table.apply([](auto& next) { next["a"] = 3; });

  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(one, (std::map<std::string, int>{{"a", 1}}));
  EXPECT_EQ(before, one);
  EXPECT_EQ(table.get(), (std::map<std::string, int>{{"a", 3}, {"b", 2}}));
  EXPECT_NE(&table.get(), &one);
}

} // namespace
} // namespace tarnvale::shared
