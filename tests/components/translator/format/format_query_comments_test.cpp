// Comments around the items of a clause: which clause shows them, where the list comma goes, and
// the closing block of comments the parse could not anchor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/translator/format/format_query.h"
#include "components/translator/format/jterm_format.h"
#include "format_test_support.h"

namespace tarnvale::translator::format {
namespace {

using namespace testing;
using F = shared::StylisticFormEnum;
using Q = shared::QueryClauseEnum;

Value dict(std::initializer_list<std::pair<Value, Value>> items) {
  return Value::dict(items);
}
Value list(std::initializer_list<Value> items) {
  return Value::list(items);
}
Value pos(std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
  return Value::tuple({Value(static_cast<long long>(a)), Value(static_cast<long long>(b)),
                       Value(static_cast<long long>(c)), Value(static_cast<long long>(d))});
}

class QueryCommentsTest : public ::testing::Test {
protected:
  RequestScope scope_;
  void SetUp() override { add_operator_functions(); }

  static FeatureSpec value(std::string name, std::int64_t v, Q clause, Value meta) {
    return {.name = std::move(name),
            .function = "VALUE",
            .params = {{"value", num(v)}},
            .meta = std::move(meta),
            .clause = clause};
  }
};

TEST_F(QueryCommentsTest, EachClauseShowsTheCommentsWrittenThere) {
  auto lf = catalogue({
      // Defined in WITH, named again in SELECT with a comment at that mention.
      value("w", 1, Q::WITH,
            dict({{"leading_comments", list({"-- about w"})},
                  {"trailing_comments", list({"-- w trailing"})},
                  {"comments_by_clause",
                   dict({{"SELECT", dict({{"leading_comments", list({})},
                                          {"trailing_comments", list({"-- in select"})}})}})}})),
      // Defined in WITH, named again in SELECT without a comment there.
      value("v", 2, Q::WITH, dict({{"leading_comments", list({"-- about v"})}})),
      // Its own clause's entry holds only trailing comments: its own leading ones do not show.
      value("s", 3, Q::SELECT,
            dict({{"leading_comments", list({"-- own lead"})},
                  {"comments_by_clause",
                   dict({{"SELECT", dict({{"trailing_comments", list({"-- entry"})}})}})}})),
  });
  EXPECT_EQ(format_quelm({}, *lf,
                         {.with_features = FeatureList{"w", "v"},
                          .select_features = FeatureList{"w", "v", "s"}}),
            "WITH\n"
            "    -- about w\n"
            "    w := 1, -- w trailing\n"
            "    -- about v\n"
            "    v := 2\n"
            "SELECT\n"
            "    w, -- in select\n"
            "    v,\n"
            "    s := 3 -- entry\n"
            ";");
  EXPECT_EQ(_get_leading_comments("s", *lf, Q::SELECT), std::vector<std::string>{});
  EXPECT_EQ(_get_leading_comments("s", *lf), std::vector<std::string>{"-- own lead"});
  EXPECT_EQ(_get_trailing_comments("v", *lf, Q::SELECT), std::vector<std::string>{});
  EXPECT_FALSE(_has_renderable_comments("v", *lf, Q::SELECT));
  EXPECT_TRUE(_has_renderable_comments("v", *lf, Q::WITH));
}

TEST_F(QueryCommentsTest, LeadingCommentsStandAboveTheirItemLineByLine) {
  auto lf = catalogue({
      value("a", 1, Q::SELECT,
            dict({{"leading_comments",
                   list({"[SECTION]-- Totals", "[SECTION]-- ======", "[UNRECOGNIZED]-- lost",
                         "/* one\n   two\n   three */"})}})),
      value("b", 2, Q::SELECT, Value::dict()),
  });
  EXPECT_EQ(pretty_print(
                _build_clause_items({"a", "b"}, {text("a := 1"), text("b := 2")}, *lf, Q::SELECT)),
            "\n    -- Totals\n    -- ======\n    /* one\n       two\n       three */\n    a := 1,"
            "\n    b := 2");
  // Without a clause every feature's own comments show.
  EXPECT_EQ(pretty_print(_build_clause_items({"a"}, {text("a")}, *lf)),
            "\n    -- Totals\n    -- ======\n    /* one\n       two\n       three */\n    a");
  EXPECT_EQ(pretty_print(_build_clause_items({}, {}, *lf)), "");
  // More definitions than names: the last item is counted on the definitions.
  EXPECT_EQ(pretty_print(_build_clause_items({"b"}, {text("b"), text("extra")}, *lf)), "\n    b,");
}

TEST_F(QueryCommentsTest, TrailingCommentsTakeTheListCommaBeforeThem) {
  auto lf = catalogue({
      value("t1", 1, Q::SELECT, dict({{"trailing_comments", list({"-- one"})}})),
      value("t2", 2, Q::SELECT, dict({{"trailing_comments", list({"-- two", "/* more */"})}})),
      // Comments on operands inside the expression leave its trailing comments on its last
      // line: on a line of their own they would read back as unrecognised.
      value("op1", 3, Q::SELECT,
            dict({{"inline_operand_comments", dict({{"left", list({"/* l */"})}})},
                  {"trailing_comments", list({"-- after"})}})),
      value("op2", 4, Q::SELECT,
            dict({{"inline_operand_comments", dict({{"x", list({"-- x"})}})}})),
      // Operand comments that do not end the item's line leave the comma right after it.
      value("op3", 6, Q::SELECT,
            dict({{"inline_operand_comments", dict({{"x", list({"-- x"})}})}})),
      value("last", 5, Q::SELECT,
            dict({{"trailing_comments", list({"-- end"})},
                  {"trailing_comment_anchors", list({"SelectSingleExpr"})}})),
  });
  const FeatureList names{"t1", "op1", "op2", "op3", "t2", "last"};
  std::vector<DocPtr> defs;
  for (const auto& n : names)
    defs.push_back(n == "op2"   ? concat(text("op2 := f(x"), text(") -- x"), EMPTY)
                   : n == "op3" ? concat(text("op3 := f(x -- x"), hardline(), text(")"))
                                : text(n + " := x"));
  EXPECT_EQ(pretty_print(_build_clause_items(names, defs, *lf, Q::SELECT)),
            "\n    t1 := x, -- one"
            "\n    op1 := x, -- after"
            "\n    op2 := f(x) -- x"
            "\n    ,"
            "\n    op3 := f(x -- x"
            "\n    ),"
            // A comment after a line comment starts a line: on its line it would be part of it.
            "\n    t2 := x, -- two"
            "\n    /* more */"
            // A comment anchored at the whole item is written after the comma the item takes.
            "\n    last := x, -- end");
  EXPECT_EQ(pretty_print(_build_clause_items({"t1"}, {text("t1")}, *lf, Q::SELECT)),
            "\n    t1 -- one");
}

TEST_F(QueryCommentsTest, CallCommentsStayBesideTheArgumentsTheyFollow) {
  add_function("NULLIF", {"left", "right"});
  const Value call_meta = dict({{"trailing_comments", list({"-- first", "-- second"})},
                                {"trailing_comment_anchors", list({"Terminal", "Terminal"})},
                                {"param_positions", list({pos(2, 4, 2, 4), pos(3, 4, 3, 4)})},
                                {"position_info", pos(1, 4, 4, 4)}});
  Value item_meta = call_meta.deepcopy();
  item_meta.as_dict().set(Value("trailing_comment_anchors"),
                          list({"SelectSingleExpr", "SelectSingleExpr"}));
  auto call = [](std::string name, Value meta) {
    return FeatureSpec{.name = std::move(name),
                       .function = "NULLIF",
                       .params = {{"left", id("a")}, {"right", id("b")}},
                       .form = F::FUNCTION,
                       .meta = std::move(meta),
                       .clause = Q::SELECT};
  };
  auto lf = catalogue({call("inside", call_meta), call("item", item_meta)});
  EXPECT_EQ(format_quelm({}, *lf, {.select_features = FeatureList{"inside"}}),
            "SELECT\n    inside := NULLIF(\n        a -- first\n        , b -- second\n    )\n;");
  EXPECT_EQ(format_quelm({}, *lf, {.select_features = FeatureList{"item"}}),
            "SELECT\n    item := NULLIF(a, b), -- first\n    -- second\n;");
}

TEST_F(QueryCommentsTest, TrailingTextsOfReferencesAndValues) {
  auto lf = catalogue({value("x", 1, Q::SELECT,
                             dict({{"trailing_comments", list({"-- x", "[UNRECOGNIZED]-- u"})}})),
                       value("y", 2, Q::SELECT, Value::dict())});
  EXPECT_EQ(*_trailing_doc_for_feature("x", *lf), *text(" -- x"));
  EXPECT_EQ(*_trailing_doc_for_feature("y", *lf), *EMPTY);
  EXPECT_EQ(*_trailing_doc_for_feature(std::nullopt, *lf), *EMPTY);
  EXPECT_EQ(*_trailing_doc_for_feature("not_here", *lf), *EMPTY);
  EXPECT_EQ(*_trailing_doc_for_feature("x", *lf, Q::WHERE), *EMPTY);
  EXPECT_TRUE(_expr_has_renderable_trailing(id("x"), *lf));
  EXPECT_FALSE(_expr_has_renderable_trailing(id("y"), *lf));
  EXPECT_FALSE(_expr_has_renderable_trailing(num(1), *lf));
  EXPECT_EQ(_feature_name_for_expr(id("x"), *lf), "x");
  EXPECT_EQ(_feature_name_for_expr(id("col"), *lf), std::nullopt);
  EXPECT_EQ(_feature_name_for_expr(dm::Expression::Empty(), *lf), std::nullopt);

  EXPECT_TRUE(_is_section_header("[SECTION]-- s"));
  EXPECT_TRUE(_is_unrecognized("[UNRECOGNIZED]-- u"));
  EXPECT_EQ(_strip_tag("[SECTION][UNRECOGNIZED]x"), "[UNRECOGNIZED]x");
  EXPECT_EQ(_strip_tag("plain"), "plain");
  EXPECT_EQ(_comment_text_lines("a\n b\n"), (std::vector<std::string>{"a", " b", ""}));
  EXPECT_TRUE(_feature_level_trailing_anchors({"Terminal", "FeatureIdentifierDefault"}));
  EXPECT_FALSE(_feature_level_trailing_anchors({"Terminal"}));
}

TEST_F(QueryCommentsTest, UnrecognisedCommentsAreCollectedOncePerFeature) {
  auto lf = catalogue({
      value("a", 1, Q::WITH,
            dict({{"leading_comments", list({"[UNRECOGNIZED]-- same"})},
                  {"trailing_comments", list({"-- known"})}})),
      value("b", 2, Q::SELECT,
            dict({{"trailing_comments", list({"[UNRECOGNIZED]-- same"})},
                  {"comments_by_clause",
                   dict({{"SELECT", dict({{"leading_comments",
                                           list({"[UNRECOGNIZED]-- only in an entry"})}})}})}})),
  });
  // "a" is named in WITH and again in SELECT: its comment is collected once; the same text on
  // another feature is listed again; a comment held only in an entry prints nowhere.
  EXPECT_EQ(_collect_unrecognized({"a", "b", "a", "missing"}, *lf,
                                  std::vector<std::string>{"[UNRECOGNIZED]-- known", "-- untagged",
                                                           "-- only in an entry",
                                                           "[UNRECOGNIZED]-- untagged"}),
            (std::vector<std::string>{"-- same", "-- same", "-- untagged"}));
  EXPECT_TRUE(_collect_unrecognized({}, *lf).empty());
}

} // namespace
} // namespace tarnvale::translator::format
