// Whether a regular expression written in a request is one RE2 reads, as DuckDB and BigQuery
// both compile their patterns with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnvale::translator {

// What RE2 would refuse in `re` ("missing )", "invalid escape sequence: \e", ...), in RE2's own
// words; none for a pattern it reads. The check errs on the side of reading: a pattern it passes
// may still name an unknown Unicode script (\p{Name}), which only RE2's tables tell.
std::optional<std::string> re2_syntax_fault(std::string_view re);

// How `re` quotes with \Q...\E, read as RE2 and Java's engines read it: whether it quotes at all
// (the serving runtime's engine has no quoting), and whether its last quote runs to the end
// without \E, so that text pasted after the pattern would be quoted too.
struct RegexQuoting {
  bool quotes = false;
  bool open_at_end = false;
};
RegexQuoting regex_quoting(std::string_view re);

// `re` as Java's engines (Trino's) must read it to match what RE2 matches: each `$` that stands for
// the end of the text is written `\z`, since Java's `$` also matches before a final line break.
// A `$` in a class, escaped or quoted stays; a pattern that turns on multi-line mode anywhere,
// where
// `$` ends every line in both, stays as it is.
std::string java_text_end_anchors(std::string_view re);

// What the matches of a pattern RE2 reads may be, read from its structure, erring towards the
// possible: whether a match may be empty (a repetition that may repeat nothing, an assertion, an
// empty branch), whether any match tests the text around it (^, $, \b, \B, \A, \z), and for
// each capturing group whether a match may leave it out (it stands in one branch of several, or
// under a repetition that may repeat nothing). `known` is false for a pattern this reading does
// not follow; everything is then possible.
struct RegexShape {
  bool known = false;
  bool may_match_empty = true;
  bool tests_context = true;
  std::vector<bool> group_may_skip; // group k at k - 1
  // Where each capturing group opens and how long its opening is ("(" or "(?P<name>").
  std::vector<std::pair<std::size_t, std::size_t>> group_openings;
};
RegexShape regex_shape(std::string_view re);

// `re` with only capturing group `keep` (counted from 1) capturing, every other group grouping
// without capturing (none captures for 0); the matches stay the same. Needs a known shape.
std::string regex_keeping_group(std::string_view re, const RegexShape& shape, std::size_t keep);

} // namespace tarnvale::translator
