#include "components/translator/regex_syntax.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvale::translator {
namespace {

// Patterns RE2 reads, as DuckDB and BigQuery compile them: classes whose first ] is a member, a
// brace that opens no repetition, octal and hex escapes, escaped punctuation, flag groups, named
// groups, quoted runs and nested counts up to 1000 in all.
TEST(RegexSyntax, PatternsRe2ReadsPass) {
  constexpr std::string_view kRead[] = {
      "",           "a|b",         "[]a]",       "[^]a]",       "[a-]",         "[-a]",
      "a{,5}",      "a{01}",       "a{2",        "a{1000}",     "(a{100}){10}", "a*?",
      "a{2}?",      "()*",         "(|a)",       "^*",          "\\b*",         "\\_",
      "\\12",       "\\0",         "\\777",      "\\x41",       "\\x{10FFFF}",  "(?i)a",
      "(?)a",       "(?m-s:a)",    "(?U)a",      "(?P<n>a)",    "(?P<né>a)",    "\\Qa*(\\E",
      "\\Q(",       "\\C",         "\\pL",       "\\p{^Greek}", "[\\pL\\d-z]",  "[[:^alpha:]]",
      "[[:word:]]", "[A-\\x{5A}]", "\\.\\*\\\\", "é+",
  };
  for (std::string_view re : kRead) {
    SCOPED_TRACE(re);
    EXPECT_EQ(re2_syntax_fault(re), std::nullopt);
  }
}

// Each `$` that ends the text becomes \z for Java's engines; a `$` in a class (a named class or a
// first ] included), escaped or quoted stays, and multi-line mode turned on anywhere keeps them
// all; turning it off, or other flags, do not.
TEST(RegexSyntax, EndAnchorsForJavasEnginesEndTheText) {
  struct Case {
    std::string_view re;
    std::string_view java;
  };
  constexpr Case kCases[] = {
      {"c$", "c\\z"},
      {"^a$|$", "^a\\z|\\z"},
      {"[$]$", "[$]\\z"},
      {"[]$]$", "[]$]\\z"},
      {"[^]$]", "[^]$]"},
      {"[[:alpha:]$]$", "[[:alpha:]$]\\z"},
      {"[\\]$]$", "[\\]$]\\z"},
      {"\\$$", "\\$\\z"},
      {"\\\\$", "\\\\\\z"},
      {"\\Qa$\\E$", "\\Qa$\\E\\z"},
      {"\\Qa$", "\\Qa$"},
      {"(?m)c$", "(?m)c$"},
      {"a(?im:b)$", "a(?im:b)$"},
      {"(?-m)c$", "(?-m)c\\z"},
      {"(?i)c$", "(?i)c\\z"},
      {"(?:a$)", "(?:a\\z)"},
      {"abc", "abc"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.re);
    EXPECT_EQ(java_text_end_anchors(c.re), c.java);
  }
}

// The shape of a pattern: whether a match may be empty, whether it tests the text around it, and
// which groups a match may leave out; groups inside quotes and classes are none, braces that count
// nothing are text. Every pattern RE2 reads has a known shape.
TEST(RegexSyntax, ShapesTellEmptyMatchesContextAndGroupsLeftOut) {
  struct Case {
    std::string_view re;
    bool empty;
    bool context;
    std::vector<bool> skips;
  };
  const Case cases[] = {
      {"[0-9]+", false, false, {}},
      {"x*", true, false, {}},
      {"a|", true, false, {}},
      {"\\Q\\E", true, false, {}},
      {"(a)|(b)", false, false, {true, true}},
      {"([a-z])([0-9])?", false, false, {false, true}},
      {"((a)|b)c", false, false, {false, true}},
      {"(?:(a)b)*c", false, false, {true}},
      {"(a){0,2}b", false, false, {true}},
      {"(a){1,2}", false, false, {false}},
      {"(a|)", true, false, {false}},
      {"(?P<n>a)?", true, false, {true}},
      {"(?i)(a)", false, false, {false}},
      {"\\bword\\b", false, true, {}},
      {"^(a)$", false, true, {false}},
      {"$", true, true, {}},
      {"a{,5}", false, false, {}},
      {"\\Q(a)|\\E", false, false, {}},
      {"[(]a[)|]", false, false, {}},
      {"[]a]\\)", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.re);
    const RegexShape shape = regex_shape(c.re);
    EXPECT_TRUE(shape.known);
    EXPECT_EQ(shape.may_match_empty, c.empty);
    EXPECT_EQ(shape.tests_context, c.context);
    EXPECT_EQ(shape.group_may_skip, c.skips);
  }
  for (std::string_view re :
       {"",           "a|b",  "[]a]", "[^]a]",       "a{2",         "a*?",          "a{2}?",
        "()*",        "^*",   "\\b*", "\\12",        "\\777",       "\\x{10FFFF}",  "(?)a",
        "(?m-s:a)",   "\\Q(", "\\C",  "\\p{^Greek}", "[\\pL\\d-z]", "[[:^alpha:]]", "[A-\\x{5A}]",
        "\\.\\*\\\\", "é+"}) {
    SCOPED_TRACE(re);
    EXPECT_TRUE(regex_shape(re).known);
  }
  // Only the kept group captures; the others still group.
  const std::string_view re = "(a)(?P<n>b)(c\\))[(]";
  const RegexShape shape = regex_shape(re);
  EXPECT_EQ(regex_keeping_group(re, shape, 2), "(?:a)(?P<n>b)(?:c\\))[(]");
  EXPECT_EQ(regex_keeping_group(re, shape, 0), "(?:a)(?:b)(?:c\\))[(]");
}

// Unicode classes by every name RE2's tables hold, negated either way, inside and outside a class:
// the first and last names of the table, a one-letter category, scripts of late Unicode versions.
TEST(RegexSyntax, UnicodeClassNamesRe2KnowsPass) {
  constexpr std::string_view kRead[] = {
      "\\pL",        "\\PL",
      "\\p{Greek}",  "\\P{Lu}",
      "\\p{^Greek}", "\\P{^Greek}",
      "[\\p{L}]",    "[^\\P{Han}a]",
      "\\p{Any}",    "\\p{Adlam}",
      "\\p{Zs}",     "\\p{Old_Uyghur}",
      "\\p{Kawi}",   "\\p{Nag_Mundari}",
      "\\p{Cs}",
  };
  for (std::string_view re : kRead) {
    SCOPED_TRACE(re);
    EXPECT_EQ(re2_syntax_fault(re), std::nullopt);
  }
}

// Each fault RE2 refuses, in its words.
TEST(RegexSyntax, FaultsAreNamedAsRe2NamesThem) {
  struct Case {
    std::string_view re;
    std::string_view fault;
  };
  constexpr Case kCases[] = {
      {"(a", "missing ): (a"},
      {"(?i:a", "missing ): (?i:a"},
      {"a)", "unexpected ): a)"},
      {"a[", "missing ]: ["},
      {"[]", "missing ]: []"},
      {"*", "no argument for repetition operator: *"},
      {"a|*", "no argument for repetition operator: *"},
      {"({2})", "no argument for repetition operator: {2}"},
      {"a**", "bad repetition operator: **"},
      {"a*??", "bad repetition operator: *??"},
      {"a*+", "bad repetition operator: *+"},
      {"x{2}{3}", "bad repetition operator: {2}{3}"},
      {"a{2,1}", "invalid repetition size: {2,1}"},
      {"a{1001}", "invalid repetition size: {1001}"},
      {"(a{100}){11}", "invalid repetition size: {11}"},
      {"\\", "trailing \\"},
      {"\\e", "invalid escape sequence: \\e"},
      {"\\Z", "invalid escape sequence: \\Z"},
      {"\\1", "invalid escape sequence: \\1"},
      {"\\18", "invalid escape sequence: \\1"},
      {"\\8", "invalid escape sequence: \\8"},
      {"\\x4", "invalid escape sequence: \\x4"},
      {"\\x{}", "invalid escape sequence: \\x{}"},
      {"\\x{110000}", "invalid escape sequence: \\x{110000"},
      {"\\k<n>", "invalid escape sequence: \\k"},
      {"[\\b]", "invalid escape sequence: \\b"},
      {"[a-\\d]", "invalid escape sequence: \\d"},
      {"(?=a)", "invalid perl operator: (?="},
      {"(?<n>a)", "invalid perl operator: (?<"},
      {"(?#c)", "invalid perl operator: (?#"},
      {"(?-)a", "invalid perl operator: (?-)"},
      {"(?i", "invalid perl operator: (?i"},
      {"(?P<>a)", "invalid named capture group: (?P<>"},
      {"(?P<n!>a)", "invalid named capture group: (?P<n!>"},
      {"(?P<n", "invalid named capture group: (?P<n"},
      {"[z-a]", "invalid character class range: z-a"},
      {"[[:foo:]]", "invalid character class range: [:foo:]"},
      {"\\pX", "invalid character class range: \\pX"},
      {"\\p{", "invalid character class range: \\p{"},
      {"\\p{}", "invalid character class range: \\p{}"},
      {"\\p{Foo}", "invalid character class range: \\p{Foo}"},
      {"\\P{^Foo}", "invalid character class range: \\P{^Foo}"},
      {"[a\\p{Foo}]", "invalid character class range: \\p{Foo}"},
      {"\\pA", "invalid character class range: \\pA"},
      {"\\p{Cn}", "invalid character class range: \\p{Cn}"},
      {"\\p{LC}", "invalid character class range: \\p{LC}"},
      {"\\p{greek}", "invalid character class range: \\p{greek}"},
      {"\\p{Latn}", "invalid character class range: \\p{Latn}"},
      {"\\p{Garay}", "invalid character class range: \\p{Garay}"},
      {"\\xff\xff", "invalid UTF-8"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.re);
    EXPECT_EQ(re2_syntax_fault(c.re), std::optional<std::string>(c.fault));
  }
}

} // namespace
} // namespace tarnvale::translator
