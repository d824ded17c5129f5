/*
 * Checks a tree of layout nodes from construction to printed string. The DocModelTest cases cover
 * the nodes themselves: which parts the builders keep, when they hand back an existing node,
 * equality, hashing and access through value::Value. The PrettyPrintTest cases then measure such
 * trees, print them at a given width and follow line comments through them. Comparing get() asks
 * for the very same node, while comparing dereferenced pointers asks only for equal content. The
 * tests build their own trees and share just the EMPTY and COMMA constants, so they can run in any
 * order.
 */
#include "components/translator/format/doc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnvale::translator::format {
namespace {

TEST(DocModelTest, ConcatSplicesOneLevelAndDropsOnlyDirectEmptyTexts) {
  const DocPtr a = text("a");
  const DocPtr b = text("b");

  // With nothing left to join, concat() returns the shared EMPTY node, and with one remaining part
  // that is not a Concat it returns that part unwrapped. Callers can therefore detect an empty
  // result by pointer.
  EXPECT_EQ(concat().get(), EMPTY.get());
  EXPECT_EQ(concat(EMPTY).get(), EMPTY.get());
  EXPECT_EQ(concat(text("")).get(), EMPTY.get());
  EXPECT_EQ(concat(a).get(), a.get());
  EXPECT_EQ(concat(EMPTY, a).get(), a.get());
  EXPECT_EQ(concat(a, EMPTY).get(), a.get());
  // Splicing a Concat without parts adds nothing, so this ends at EMPTY just like a call without
  // arguments.
  EXPECT_EQ(concat(Doc::Concat({})).get(), EMPTY.get());

  const DocPtr ab = concat(a, EMPTY, b);
  ASSERT_EQ(ab->kind(), DocKind::CONCAT);
  ASSERT_EQ(ab->parts().size(), 2u);
  EXPECT_EQ(ab->parts()[0].get(), a.get());
  EXPECT_EQ(ab->parts()[1].get(), b.get());

  // An empty Text inside a spliced Concat stays; a nested Concat stays nested.
  const DocPtr inner = Doc::Concat({a, text("")});
  const DocPtr spliced = concat(inner, b);
  ASSERT_EQ(spliced->parts().size(), 3u);
  EXPECT_TRUE(spliced->parts()[1]->value().empty());
  // Only the outer Concat is opened: its two parts, Concat(a, b) and a, become the parts of the
  // result. Full flattening would give three.
  const DocPtr nested = concat(Doc::Concat({Doc::Concat({a, b}), a}));
  ASSERT_EQ(nested->parts().size(), 2u);
  EXPECT_EQ(nested->parts()[0]->kind(), DocKind::CONCAT);

  // A single Concat argument gives a new Concat equal to it.
  const DocPtr copy = concat(ab);
  EXPECT_NE(copy.get(), ab.get());
  EXPECT_EQ(*copy, *ab);
}

TEST(DocModelTest, IntersperseAndJoinsKeepSeparatorsAroundEmptyElements) {
  const DocPtr s = text("|");
  const DocPtr x = text("x");
  EXPECT_EQ(intersperse(s, {}).get(), EMPTY.get());
  EXPECT_EQ(intersperse(s, {x}).get(), x.get());
  // The separator is placed by element count before empties are dropped: EMPTY, s, x becomes s, x.
  // Skipping the empty element first would lose the separator.
  EXPECT_EQ(*intersperse(s, {EMPTY, x}), *Doc::Concat({s, x}));
  // The comma and the line are spliced in beside the elements, giving four parts in one Concat
  // rather than a nested separator.
  EXPECT_EQ(*join_with_comma_line({text("a"), text("b")}),
            *Doc::Concat({text("a"), COMMA, line(), text("b")}));
  EXPECT_EQ(*join_with_hardline_after_comment({text("a"), text("b")}),
            *Doc::Concat({text("a"), COMMA, hardline(), text("b")}));
  EXPECT_EQ(join_with_comma_line({}).get(), EMPTY.get());
}

TEST(DocModelTest, EqualityAndHashAreByValue) {
  EXPECT_EQ(*line(), *Doc::Line());
  EXPECT_EQ(*text(","), *COMMA);
  // An empty text is a separate node that still equals EMPTY, so a pointer test against EMPTY does
  // not find every empty document.
  EXPECT_NE(text("").get(), EMPTY.get());
  EXPECT_EQ(*text(""), *EMPTY);
  // The two nodes differ only in kind, and that must be enough: a line prints a blank when flat, a
  // softline prints nothing.
  EXPECT_FALSE(*line() == *softline());
  EXPECT_FALSE(*group(text("a")) == *indent(text("a")));
  EXPECT_FALSE(*concat(text("a"), text("b")) == *concat(text("a"), text("c")));

  const DocPtr one = group(concat(text("f("), softline(), text("x"), text(")")));
  const DocPtr two = group(concat(text("f("), softline(), text("x"), text(")")));
  EXPECT_EQ(*one, *two);
  EXPECT_EQ(one->hash(), two->hash());
  EXPECT_TRUE(one->equals(*two));

  // Deep documents compare and print without exhausting the call stack.
  DocPtr deep_a = text("x");
  DocPtr deep_b = text("x");
  // Each pass wraps the previous tree once more. The two chains are built separately, so the
  // comparison below cannot be settled at the top by finding one shared node.
  for (int i = 0; i < 200000; ++i) {
    deep_a = group(deep_a);
    deep_b = group(deep_b);
  }
  EXPECT_EQ(*deep_a, *deep_b);
  EXPECT_EQ(pretty_print(deep_a), "x");
}

TEST(DocModelTest, NullDocumentsAreRefused) {
  EXPECT_THROW(group(nullptr), value::TypeError);
  EXPECT_THROW(indent(nullptr), value::TypeError);
  EXPECT_THROW(Doc::Concat({text("a"), nullptr}), value::TypeError);
  // A null among the arguments is an error and is not dropped the way EMPTY is.
  EXPECT_THROW(concat(text("a"), DocPtr()), value::TypeError);
  EXPECT_THROW(pretty_print(nullptr), value::TypeError);
}

TEST(DocModelTest, NodesReadAsValuesWithTheirFields) {
  const DocPtr d = concat(text("a"), group(line()));
  const value::Value v = doc_to_value(d);
  // The round trip returns the same node, not an equal copy.
  EXPECT_EQ(doc_from_value(v).get(), d.get());
  EXPECT_EQ(v.as_object()->type_name(), "Concat");
  EXPECT_EQ(v.getattr("parts").len(), 2u);
  EXPECT_EQ(v.getattr("parts").getitem(0).getattr("value").as_str(), "a");
  EXPECT_EQ(v.getattr("parts").getitem(1).getattr("contents").as_object()->type_name(), "Line");
  // Attributes depend on the node's kind: a Concat offers parts, and asking it for a Text's field
  // throws.
  EXPECT_THROW(v.getattr("value"), value::AttributeError);
  EXPECT_EQ(d->repr(), "Concat(parts=(Text(value='a'), Group(contents=Line())))");
  // A value that holds no document converts to null instead of throwing, so callers have to test
  // the result.
  EXPECT_EQ(doc_from_value(value::Value("a")), nullptr);
}

struct PrintCase {
  const char* name;
  DocPtr doc;
  std::int64_t width;
  // Null marks the row whose expected output is put together at run time from the long strings in
  // the test.
  const char* expected;
};

TEST(PrettyPrintTest, LaysOutDocumentsForAWidth) {
  const std::string forty(40, 'a');
  const std::string thirty_nine(39, 'b');
  // A group stays flat when its own width fits the columns left: "abc def" needs 7, so width 6
  // breaks it. In the nested row the outer group needs 15 columns against 14 and breaks, while
  // g(1) starts at column 4, ends at 8 and stays flat. A hardline writes the indentation even on
  // an otherwise blank line; a blankline writes none, so text right after it starts at the left
  // margin.
  const PrintCase cases[] = {
      {"empty", EMPTY, 80, ""},
      {"top level is broken", concat(text("a"), line(), text("b")), 80, "a\nb"},
      {"group flat", group(concat(text("a"), line(), text("b"))), 80, "a b"},
      {"fits exactly", group(concat(text("abc"), line(), text("def"))), 7, "abc def"},
      {"one column short", group(concat(text("abc"), line(), text("def"))), 6, "abc\ndef"},
      {"hard line breaks its group",
       group(concat(text("a"), line(), text("b"), hardline(), text("c"))), 80, "a\nb\nc"},
      {"indent after hard line", indent(concat(hardline(), text("x"))), 80, "\n    x"},
      {"indent counts from the enclosing indentation",
       concat(text("ab"), indent(concat(line(), text("c")))), 80, "ab\n    c"},
      {"soft lines vanish when flat",
       group(concat(text("f("), softline(), text("x"), softline(), text(")"))), 80, "f(x)"},
      {"blank lines keep their indentation blanks",
       indent(concat(hardline(), hardline(), text("x"))), 80, "\n    \n    x"},
      {"blank line resets the column", indent(concat(text("a"), blankline(), text("x"))), 80,
       "a\nx"},
      {"blank line then hard line", indent(concat(text("a"), blankline(), hardline(), text("x"))),
       80, "a\n\n    x"},
      {"what follows a group is not measured",
       concat(group(concat(text(forty), line(), text(thirty_nine))), text(",")), 80, nullptr},
      {"a newline inside a text counts as a column", group(concat(text("a\nb"), line(), text("c"))),
       5, "a\nb c"},
      {"soft lines fit at width 0", group(concat(softline(), softline())), 0, ""},
      {"negative widths print", group(concat(text("a"), line(), text("b"))), -5, "a\nb"},
      {"nested groups decide for themselves",
       group(concat(
           text("f("),
           indent(concat(softline(), group(concat(text("g("), softline(), text("1"), text(")"))),
                         text(","), line(), text("zzzzzz"))),
           softline(), text(")"))),
       14, "f(\n    g(1),\n    zzzzzz\n)"},
      {"code points, not bytes", group(concat(text("\xc3\xa9\xc3\xa9"), line(), text("x"))), 4,
       "\xc3\xa9\xc3\xa9 x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = pretty_print(c.doc, c.width);
    if (c.expected)
      EXPECT_EQ(out, c.expected);
    else
      EXPECT_EQ(out, forty + " " + thirty_nine + ",");
  }
}

TEST(PrettyPrintTest, MeasuresFlatWidthOrNothingForHardBreaks) {
  EXPECT_EQ(_measure_flat(EMPTY), 0);
  // The sum is 2 for "ab", 1 for the line, 0 for the softline and 1 for the two-byte character.
  EXPECT_EQ(_measure_flat(concat(text("ab"), line(), softline(), group(indent(text("\xc3\xa9"))))),
            4);
  // A hard break has no flat form, and wrapping it in an indent or a group does not hide that from
  // the measurement.
  EXPECT_EQ(_measure_flat(concat(text("ab"), indent(hardline()))), std::nullopt);
  EXPECT_EQ(_measure_flat(group(blankline())), std::nullopt);
  EXPECT_EQ(pretty_print(group(EMPTY)), "");
  EXPECT_EQ(pretty_print(indent(EMPTY)), "");
}

// A line comment runs to the end of its line: a group holding one with more text after it never
// lays out flat, so the breaks after the comment are taken; a comment at the end of a node is
// known to its parents, whatever blanks or comma stand before its marker.
TEST(PrettyPrintTest, TextAfterALineCommentStartsTheNextLine) {
  struct Case {
    const char* what;
    DocPtr doc;
    // Whether a line comment is still open at the document's end, so that text appended there
    // would become part of it.
    bool ends_in_comment;
    std::string printed;
  };
  // Doc::Concat is used for the trailing empty text because concat() would drop it. Continuation
  // lines stand two steps of 4 beyond the current indentation: 8 blanks at top level, 12 inside
  // one indent. After code, a run lines up with its first marker instead: 4 blanks, "x" and one
  // blank put it at column 6.
  const Case cases[] = {
      {"comment last", group(concat(text("x"), text(" -- c"))), true, "x -- c"},
      {"comma before the marker", concat(text("x"), text(", -- c")), true, "x, -- c"},
      {"quoted dashes are no comment", group(concat(text("'--'"), line(), text("y"))), false,
       "'--' y"},
      {"the line after a comment breaks",
       group(concat(text("x"), text(" -- c"), line(), text("y"))), false, "x -- c\ny"},
      {"inside an indent and a group",
       group(concat(text("f("), indent(concat(softline(), text("x -- c"))), softline(), text(")"))),
       false, "f(\n    x -- c\n)"},
      {"text right after a comment continues on the next line, two steps in",
       concat(text("f(x"), text(" -- c"), text(" AS y)")), false, "f(x -- c\n        AS y)"},
      {"blanks alone after a comment write nothing", concat(text("x -- c"), text(" ")), false,
       "x -- c"},
      {"a trailing empty text does not hide the comment",
       Doc::Concat({text("x"), text(" -- c"), text("")}), true, "x -- c"},
      // A run of line comments read as one: every line where its first stands (the third and
      // later went to the left margin).
      {"a run after a comment keeps its lines together",
       indent(concat(text("x"), text(" -- a"), text(" -- b\n-- c\n  -- d"))), true,
       "x -- a\n            -- b\n            -- c\n            -- d"},
      {"a run after code", indent(concat(hardline(), text("x"), text(" -- b\n-- c"))), true,
       "\n    x -- b\n      -- c"},
      {"a block comment keeps its lines", concat(text("x"), text(" /* b\n c */")), false,
       "x /* b\n c */"},
      {"a text keeps its lines", concat(text("  x"), text(" '-- b\n-- c'")), false,
       "  x '-- b\n-- c'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.doc->ends_in_line_comment(), c.ends_in_comment);
    EXPECT_EQ(pretty_print(c.doc, 80), c.printed);
  }
  // Laid flat, y would be swallowed by the comment, so there is no flat width. With the comment
  // last, the width is simply 1 + 5 = 6.
  EXPECT_FALSE(group(concat(text("x -- c"), line(), text("y")))->flat_width().has_value());
  EXPECT_EQ(group(concat(text("x"), text(" -- c")))->flat_width(), 6);
}

// Text that must stay on a line the document ends with a line comment goes before the comment,
// wherever in the document's last parts the comment's text stands.
TEST(PrettyPrintTest, InsertedTextGoesBeforeTheFinalLineComment) {
  const DocPtr b = text(" /* b */");
  // The blanks before the marker come out as a single one, as the row with two blanks shows, and
  // dashes inside quotes are passed over. In the last row the earlier comment is already closed by
  // the hardline, so only the final one moves behind the inserted text. Without a comment the text
  // goes at the end.
  const std::pair<DocPtr, std::string> cases[] = {
      {text("x"), "x /* b */"},
      {concat(text("x"), text(" -- c")), "x /* b */ -- c"},
      {text("x  -- c"), "x /* b */ -- c"},
      {text("'--' -- c"), "'--' /* b */ -- c"},
      {group(concat(text("f("), indent(concat(hardline(), text("y -- c"))))),
       "f(\n    y /* b */ -- c"},
      {Doc::Concat({text("x"), text(" -- c"), text("")}), "x /* b */ -- c"},
      {concat(text("x -- a"), hardline(), text("+ y"), text(" -- c")), "x -- a\n+ y /* b */ -- c"},
  };
  for (const auto& [doc, printed] : cases) {
    SCOPED_TRACE(printed);
    EXPECT_EQ(pretty_print(insert_before_final_line_comment(doc, b), 80), printed);
  }
}

} // namespace
} // namespace tarnvale::translator::format
