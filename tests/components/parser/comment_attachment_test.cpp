/*
 * Checks how planned comments land on feature records, with the records, anchors and plans built
 * by hand instead of parsed. Small builders make dictionary values; a plan of entries then goes
 * through apply_comment_attachments, or a single anchor goes straight to one of the target
 * finders. The records in a features list are shared with the test's own variables, so a comment
 * written through the list is read back from the variable, and is() asks for that very record, not
 * an equal one.
 */
#include "components/parser/comment_extraction.h"

#include <gtest/gtest.h>

namespace tarnvale::parser {
namespace {

using value::Value;

Value dict(std::initializer_list<std::pair<const char*, Value>> entries) {
  Value out = Value::dict();
  for (const auto& [k, v] : entries)
    out.setitem(k, v);
  return out;
}

// The pairs in more are set after the four basic keys, so they can add keys or replace one of the
// four.
Value feature(const char* name, const char* function, std::int64_t start, std::int64_t stop,
              std::initializer_list<std::pair<const char*, Value>> more = {}) {
  Value f = dict({{"feature_name", name},
                  {"function", function},
                  {"start_index", start},
                  {"stop_index", stop}});
  for (const auto& [k, v] : more)
    f.setitem(k, v);
  return f;
}

Value anchor(const char* class_name, const char* type, const char* value, std::int64_t line,
             std::int64_t start, std::int64_t stop) {
  return dict({{"hash", "h"},
               {"class_name", class_name},
               {"type", type},
               {"value", value},
               {"span", dense_span(line, 0, line, 0, start, stop)}});
}

Value entry(const char* text, Value anchor_value, const char* side,
            Value possible = Value::list()) {
  return dict({{"comment", dict({{"text", text}, {"span", ""}})},
               {"anchor", anchor_value},
               {"possible_anchors", possible},
               {"attachment", side}});
}

Value plan(std::initializer_list<Value> attached, std::initializer_list<Value> unrecognized = {}) {
  return dict({{"attached_comments", Value::list(attached)},
               {"unrecognized_comments", Value::list(unrecognized)}});
}

// A missing key gives "-", which keeps a record that never got the list apart from one holding an
// empty list, printed as "[]".
std::string comments(const Value& f, const char* key) {
  return f.contains(Value(key)) ? f.getitem(Value(key)).repr() : "-";
}

TEST(ApplyCommentAttachments, UnrecognizedOnlyAndRepeatedTexts) {
  Value price = feature("f1", "FEATURE_IDENTIFIER", 7, 11,
                        {{"feature_used", "PRICE"}, {"start_line", 1}, {"namespace", "MAIN"}});
  // Left over from an earlier run, as it were: applying a plan must drop old comments even from
  // records that the new plan does not touch.
  price.setitem("leading_comments", Value::list({"stale"}));
  const Value features = Value::list({price});
  // The None anchor leaves the comment without a record, so its text comes back to the caller with
  // the prefix and without its final newline.
  EXPECT_EQ(apply_comment_attachments(features, plan({}, {entry("-- lost\n", Value(), "leading")})),
            (std::vector<std::string>{"[UNRECOGNIZED]-- lost"}));
  EXPECT_EQ(comments(price, "leading_comments"), "-"); // cleared before applying

  const Value item = anchor("SelectSingleExpr", "FEATURE_DEFINITION", "PRICE", 1, 7, 11);
  // Two comments of one text beside one item are two comments: each is kept. One entry of the
  // plan reached twice is one comment.
  const Value once = entry("-- t", item, "trailing");
  // The plan reaches once two times and counts it once, while the separate entry of equal content
  // counts again, so entries are told apart by identity. The unknown side "sideways" is filed as
  // trailing. That makes two leading and three trailing texts.
  const auto left = apply_comment_attachments(
      features, plan({entry("-- a\n", item, "leading"), entry("-- a", item, "leading"), once,
                      entry("-- t", item, "trailing"), once, entry("-- odd", item, "sideways")}));
  EXPECT_TRUE(left.empty());
  EXPECT_EQ(comments(price, "leading_comments"), "['-- a', '-- a']");
  EXPECT_EQ(comments(price, "trailing_comments"), "['-- t', '-- t', '-- odd']");
  // The anchors stand one for one beside the texts they place.
  EXPECT_EQ(comments(price, "trailing_comment_anchors"),
            "['SelectSingleExpr', 'SelectSingleExpr']");
}

TEST(ApplyCommentAttachments, SelectItemsPreferMainUsesAndNarrowSpans) {
  Value other = feature("o", "FEATURE_IDENTIFIER", 0, 30,
                        {{"feature_used", "X"}, {"start_line", 2}, {"namespace", "OTHER"}});
  Value wide = feature("w", "FEATURE_IDENTIFIER", 0, 20,
                       {{"feature_used", "X"}, {"start_line", 2}, {"namespace", "MAIN"}});
  Value narrow = feature("n", "FEATURE_IDENTIFIER", 4, 6,
                         {{"feature_used", "X"}, {"start_line", 2}, {"namespace", "MAIN"}});
  const Value features = Value::list({other, wide, narrow});
  // Index 5 lies inside all three uses. The one outside MAIN drops out although it is listed
  // first, and of 0 to 20 and 4 to 6 the narrower span wins.
  const auto target =
      find_select_single_target(anchor("SelectSingleExpr", "", "X", 2, 5, 5), features);
  ASSERT_TRUE(target);
  EXPECT_TRUE(target->is(narrow));
  // A use elsewhere on the anchor's line is another item's: not taken.
  EXPECT_FALSE(find_select_single_target(anchor("SelectSingleExpr", "", "X", 2, 50, 55), features));
  // A use without a place is matched by its line.
  Value unplaced = dict({{"feature_name", "u"},
                         {"function", "FEATURE_IDENTIFIER"},
                         {"feature_used", "X"},
                         {"start_line", 2},
                         {"namespace", "MAIN"}});
  // The same anchor was just refused for records whose spans miss 50 to 55; with no indices on the
  // record, start_line 2 is enough.
  EXPECT_TRUE(find_select_single_target(anchor("SelectSingleExpr", "", "X", 2, 50, 55),
                                        Value::list({unplaced}))
                  ->is(unplaced));

  // Every match a named definition: the first match unchanged.
  Value named = feature("d", "FEATURE_IDENTIFIER", 0, 9,
                        {{"feature_used", "Y"}, {"start_line", 3}, {"as_name", "Y"}});
  EXPECT_TRUE(
      find_select_single_target(anchor("SelectSingleExpr", "", "Y", 3, 1, 1), Value::list({named}))
          ->is(named));
}

TEST(ApplyCommentAttachments, NamedDefinitionsGiveTheirExpression) {
  Value expr = feature("e", "ADD", 40, 50);
  // The expression key holds the feature_name of another record, here "e", and the finder follows
  // it from the definition to that record.
  Value def = feature("d", "ASSIGN", 10, 20,
                      {{"as_name", "TOTAL"}, {"feature_used", "TOTAL"}, {"expression", "e"}});
  const Value features = Value::list({def, expr});
  // The expression does not overlap the anchor but the definition does.
  EXPECT_TRUE(
      find_select_single_target(anchor("SelectSingleAssign", "", "TOTAL", 1, 12, 14), features)
          ->is(expr));
  // A feature-level trailing comment lands on the expression record.
  apply_comment_attachments(
      features,
      plan({entry("-- sum", anchor("SelectSingleAssign", "", "TOTAL", 1, 12, 14), "trailing")}));
  EXPECT_EQ(comments(expr, "trailing_comments"), "['-- sum']");
  EXPECT_EQ(comments(def, "trailing_comments"), "-");
  // No record is called "missing", so the lookup falls back to the definition itself and a comment
  // still has somewhere to go.
  Value standalone = feature("s", "ASSIGN", 0, 5, {{"as_name", "Q"}, {"expression", "missing"}});
  EXPECT_TRUE(definition_expression_target(standalone, features).is(standalone));
}

TEST(ApplyCommentAttachments, CommasTerminalsAndBindings) {
  Value a = feature("a", "FEATURE_IDENTIFIER", 7, 7, {{"feature_used", "A"}});
  const Value features = Value::list({a});
  // A trailing comment on a comma goes to the feature just before it.
  apply_comment_attachments(
      features, plan({entry("-- after a", anchor("Terminal", "COMMA", ",", 1, 8, 8), "trailing")}));
  EXPECT_EQ(comments(a, "trailing_comments"), "['-- after a']");
  // The plan's anchor was the comma, a Terminal, but the class noted on the record is that of the
  // select item the comment was moved to.
  EXPECT_EQ(comments(a, "trailing_comment_anchors"), "['SelectSingleExpr']");
  // Nothing ends before a comma at index 0, so there is no feature to take the comment and it is
  // handed back.
  EXPECT_EQ(apply_comment_attachments(
                features,
                plan({entry("-- first", anchor("Terminal", "COMMA", ",", 1, 0, 0), "trailing")})),
            (std::vector<std::string>{"[UNRECOGNIZED]-- first"}));

  // Token anchors: the literal whose span holds the token, else the only unspanned one.
  Value lit1 = feature("l1", "FEATURE_LITERAL", 30, 31, {{"value", "1"}});
  Value lit2 = feature("l2", "FEATURE_LITERAL", 60, 61, {{"value", "1"}});
  Value unspanned = dict({{"feature_name", "l3"}, {"function", "OTHER_LITERAL"}, {"value", "1"}});
  const Value literals = Value::list({lit1, lit2, unspanned});
  // Both literals hold the value "1", so only the position decides: index 60 falls in 60 to 61 and
  // not in 30 to 31.
  EXPECT_TRUE(find_terminal_attachment_target(anchor("Terminal", "OTHER", "1", 1, 60, 60), literals)
                  ->is(lit2));
  // Index 90 is in neither spanned literal, which leaves the record without indices as the single
  // candidate.
  EXPECT_TRUE(find_terminal_attachment_target(anchor("Terminal", "OTHER", "1", 1, 90, 90), literals)
                  ->is(unspanned));
  EXPECT_FALSE(
      resolve_attachment_target(dict({{"class_name", "Expression"}}), "leading", literals));

  // A table item bound through BIND_VALUES' second parameter.
  Value id = dict({{"feature_name", "p1"}, {"value", "ORDERS"}});
  // Listed first in the parameter but without a value, so the search must pass over it and go on
  // to p1.
  Value silent = dict({{"feature_name", "p0"}});
  Value bind = feature("b", "BIND_VALUES", 100, 140,
                       {{"params", Value::list({"x", Value::list({"p0", "p1"})})}});
  // Covers the same span as bind and comes earlier in the list, but has no second parameter to
  // look into; it must be skipped without an error.
  Value short_bind = feature("b2", "BIND_SQL", 100, 140, {{"params", Value::list({"x"})}});
  const Value bound = Value::list({short_bind, silent, id, bind});
  EXPECT_TRUE(
      find_for_table_binding_target(anchor("SelectSingleTableAs", "", "ORDERS", 5, 110, 120), bound)
          ->is(bind));
}

TEST(ApplyCommentAttachments, InteriorCommaLeaf) {
  Value call = feature("c", "F", 10, 30);
  Value arg = feature("x", "FEATURE_IDENTIFIER", 12, 12, {{"feature_used", "C"}});
  const Value features = Value::list({call, arg});
  const Value item = anchor("SelectSingleExpr", "FEATURE_DEFINITION", "Z", 1, 10, 30);
  // Only the last candidate fits: the first is not a comma, and the second lies at 40, outside the
  // item's 10 to 30.
  const Value possible =
      Value::list({dict({{"value", ";"}, {"span", dense_span(1, 0, 1, 0, 13, 13)}}),
                   dict({{"value", ","}, {"span", dense_span(1, 0, 1, 0, 40, 40)}}),
                   dict({{"value", ","}, {"span", dense_span(1, 0, 1, 0, 13, 13)}})});
  const auto [leaf, cls] =
      interior_comma_leaf_target(item, entry("", item, "trailing", possible), features);
  ASSERT_TRUE(leaf);
  EXPECT_TRUE(leaf->is(call)); // the innermost feature at the comma
  EXPECT_EQ(cls, "Terminal");
  // An anchor without a span gives no item to look inside, so no leaf is found even though the
  // candidates are the same.
  EXPECT_FALSE(
      interior_comma_leaf_target(dict({}), entry("", item, "trailing", possible), features).first);
  EXPECT_EQ(parse_anchor_start_line(item), 1);
  // Point 12 is inside both records, and arg is the narrower, but a plain FEATURE_IDENTIFIER is
  // not a call. Naming "c" as excluded, as the next line does, leaves nothing.
  EXPECT_TRUE(find_calling_feature_for_point(12, features)->is(call));
  EXPECT_FALSE(find_calling_feature_for_point(12, features, std::string("c")));
  EXPECT_THROW(narrowest_antlr_feature_at({}, 1), value::IndexError);
  // A feature that is not a dictionary is an error even when the plan is empty, because the
  // records are visited before any entry is placed.
  EXPECT_THROW(apply_comment_attachments(Value::list({Value(1)}), plan({})), value::TypeError);
}

// The start line of an anchor's span: an ASCII span is read without the pattern's engine, a span
// with other characters with it; both give the first "pos:" that blanks, digits and "," follow.
TEST(ParseAnchorStartLine, FirstCompletePosition) {
  struct Case {
    std::string_view span;
    std::optional<std::int64_t> line;
  };
  // A failed "pos:" does not end the search: in "pos: x, pos: 3," the first has no digits and the
  // second gives 3. The comma is required, so "pos: 5" gives nothing. The match may start inside a
  // word and the number is decimal, so "xpos: 08," gives 8.
  const Case kCases[] = {
      {"(pos: 12, 3) to (pos: 14, 0)", 12}, {"pos:7,", 7},     {"pos:\t\n 9,", 9},
      {"pos: x, pos: 3,", 3},               {"pos: 5", {}},    {"pos: ,", {}},
      {"pos 4,", {}},                       {"", {}},          {"\xc3\xa9 pos: 4, \xc3\xa9", 4},
      {"\xc3\xa9 pos: 5", {}},               {"xpos: 08,", 8},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.span);
    EXPECT_EQ(parse_anchor_start_line(dict({{"span", Value(std::string(c.span))}})), c.line);
  }
}

} // namespace
} // namespace tarnvale::parser
