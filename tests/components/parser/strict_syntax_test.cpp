/*
 * Tests how strict-syntax infringements are collected, turned into dictionaries and an error
 * message, and how a marker comment in the query switches strict mode off. The current collector
 * and the non-strict flag are shared state reached through free functions, so a test's result
 * depends on what ran before it unless that state is reset. The formatting tests build their own
 * local collectors and do not touch the current one.
 */
#include "components/parser/strict_syntax.h"

#include <gtest/gtest.h>

#include "shared/context_vars.h"

namespace tarnvale::parser {
namespace {

using datamodel::Location;

class StrictSyntaxTest : public ::testing::Test {
protected:
  // Resetting before as well as after a test keeps a flag or collector left behind elsewhere from
  // deciding a result here.
  void SetUp() override { shared::reset_context_vars(); }
  void TearDown() override { shared::reset_context_vars(); }
};

TEST_F(StrictSyntaxTest, ReportsWithoutCollectorAreDropped) {
  add_strict_infringement({"A-B", "m", {}});
  EXPECT_EQ(get_strict_syntax_collector(), nullptr);
  auto collector = init_strict_syntax_collector();
  add_strict_infringement({"A-B", "m", {}});
  EXPECT_TRUE(collector->has_infringements());
  // A second init installs a new, empty collector; what the first one recorded does not carry
  // over.
  auto fresh = init_strict_syntax_collector();
  EXPECT_FALSE(fresh->has_infringements());
  EXPECT_EQ(get_strict_syntax_collector(), fresh);
  reset_strict_syntax_collector();
  add_strict_infringement({"A-B", "m", {}});
  EXPECT_EQ(get_strict_syntax_collector(), nullptr);
  // The local handle outlives the reset, and the report made after it must not reach this detached
  // collector.
  EXPECT_FALSE(fresh->has_infringements());
}

TEST_F(StrictSyntaxTest, ToDictListsLocationsOnlyWhenPresent) {
  StrictSyntaxInfringement bare{"X-Y", "msg", {}};
  EXPECT_EQ(bare.to_dict().repr(), "{'code': 'X-Y', 'message': 'msg'}");
  StrictSyntaxInfringement two{"X-Y", "msg", {Location{1, 2}, Location{3, std::nullopt}}};
  EXPECT_EQ(two.to_dict().repr(), "{'code': 'X-Y', 'message': 'msg', 'location': [{'line': 1, "
                                  "'column': 2}, {'line': 3, 'column': None}]}");
}

TEST_F(StrictSyntaxTest, FormatErrorMessage) {
  StrictSyntaxCollector none;
  EXPECT_EQ(none.format_error_message(),
            "Strict syntax: 0 issues found.\n\n\nTo disable strict mode, add /* NON-STRICT */ to "
            "your query.");
  StrictSyntaxCollector one;
  one.add({"A", "first", {Location{3, 4}, Location{9, 9}}});
  EXPECT_EQ(one.format_error_message(),
            "Strict syntax: 1 issue found.\n\n  1. [A] first (line 3, col 4)\n\nTo disable strict "
            "mode, add /* NON-STRICT */ to your query.");
  StrictSyntaxCollector three;
  // A column without a line prints no position at all, while a line without a column prints just
  // the line.
  three.add({"A", "a", {Location{std::nullopt, 4}}});
  three.add({"B", "b", {Location{7, std::nullopt}}});
  three.add({"C", "c", {}});
  EXPECT_EQ(three.format_error_message(),
            "Strict syntax: 3 issues found.\n\n  1. [A] a\n  2. [B] b (line 7)\n  3. [C] c\n\nTo "
            "disable strict mode, add /* NON-STRICT */ to your query.");
  EXPECT_EQ(three.to_dict_list().len(), 3u);
}

TEST_F(StrictSyntaxTest, EnforceStrictSyntax) {
  struct Case {
    std::string_view query;
    bool non_strict;
  };
  // The marker must fill the whole comment once blanks are trimmed, in any letter case, so
  // "NON-STRICT please" does not count, nor does a marker inside a string literal. A line comment
  // counts only when a newline ends it: the same words at the very end of the query leave the flag
  // false.
  constexpr Case kCases[] = {
      {"SELECT 1 /* non-strict */", true},  {"SELECT 1 /* NON-STRICT please */", false},
      {"SELECT '/* NON-STRICT */'", false}, {"-- NON-STRICT\nSELECT 1", true},
      {"SELECT 1 -- NON-STRICT", false},    {"SELECT 1", false},
      {"SELECT 1 /* Non-Strict */", true},  {"SELECT 1 /* strict */ -- x", false},
      {"SELECT non-strict -- x", false},    {"--\tnon-strict\t\nSELECT 1", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.query);
    // Needed for each row because enforce_strict_syntax never clears a flag that is already set,
    // as the check after the loop shows; one matching row would otherwise make later rows read
    // true.
    shared::set_non_strict_mode(false);
    enforce_strict_syntax(c.query);
    EXPECT_EQ(shared::get_non_strict_mode(), c.non_strict);
  }
  shared::set_non_strict_mode(true);
  enforce_strict_syntax("SELECT 1");
  EXPECT_TRUE(shared::get_non_strict_mode());
}

} // namespace
} // namespace tarnvale::parser
