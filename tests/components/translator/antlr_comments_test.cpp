// The comment passes over a finished catalogue: AS-name comments, commented literals, comments
// where a feature is referenced, and comments after the operands of a call.
#include <gtest/gtest.h>

#include "antlr_test_support.h"
#include "components/translator/antlr.h"

namespace tarnvale::translator {
namespace {

using antlr_testing::AntlrTest;
using antlr_testing::list;
using antlr_testing::rec;
using antlr_testing::texts;
using datamodel::Expression;
using datamodel::FeatureFields;
using value::Value;

// The function is ADD throughout, and no test reads it back; what matters is the name, the
// defining clause and the comments in the meta. The clause stays unset unless a test passes one.
FeaturePtr feature(const std::string& name, std::optional<shared::QueryClauseEnum> clause = {},
                   Value meta = Value::dict()) {
  return datamodel::create_feature_or_raise(FeatureFields{
      .name = name, .function = "ADD", .meta = std::move(meta), .query_clause = clause});
}

class CommentsTest : public AntlrTest {};

// The comments at the name come first; the named feature's own stay after them.
TEST_F(CommentsTest, AsNameCommentsComeBeforeThoseOfTheNamedFeature) {
  LocalFeatures lf;
  lf.set("y", feature("y", {}, rec({{"leading_comments", texts({"-- old"})}})));
  lf.set("z", feature("z"));
  // Both records below hold this same Value, and it is kept in a variable so that its identity can
  // be compared after the pass.
  const Value comments = texts({"-- new"});
  _propagate_as_name_comments_to_local_features(
      list({rec({{"as_name", Value(true)},
                 {"namespace", Value("MAIN")},
                 {"feature_used", Value("y")},
                 {"leading_comments", comments},
                 {"trailing_comment_anchors", texts({"SelectSingleExpr"})}}),
            rec({{"as_name", Value(true)},
                 {"namespace", Value("__FOR__")},
                 {"feature_used", Value("z")},
                 {"leading_comments", comments}})}),
      lf, true);
  // The anchors of the record do not reach the meta, as it has no trailing comments for them to
  // belong to.
  EXPECT_EQ(lf.get("y")->meta, rec({{"leading_comments", texts({"-- new", "-- old"})}}));
  // The feature must get a list of its own. If it shared the record's list, a later change to the
  // feature's comments would also change the parse record.
  EXPECT_FALSE(lf.get("y")->meta.getitem(Value("leading_comments")).is(comments));
  // The record for z is in the __FOR__ namespace, so its comment is not given to the local feature
  // of that name.
  EXPECT_EQ(lf.get("z")->meta, Value::dict());
}

// A literal gets a feature only if its record carries comment texts. Its name comes from the first
// mapping and its expression from the second; all three literals appear in both, so only the
// comments tell them apart.
TEST_F(CommentsTest, ACommentedLiteralWithoutAFeatureGetsAValueFeature) {
  const datamodel::ExprPtr one = Expression::LiteralBigint(1);
  const Value ids = rec({{"ID_LIT00001", Value("UNNAMED_FEATURE_LIT000")},
                         {"ID_LIT00002", Value("UNNAMED_FEATURE_LIT001")},
                         {"ID_LIT00003", Value("UNNAMED_FEATURE_LIT002")}});
  const Value exprs =
      rec({{"ID_LIT00001", Value(one)}, {"ID_LIT00002", Value(one)}, {"ID_LIT00003", Value(one)}});
  // Starts out empty, so any feature found in it afterwards was made by the pass.
  LocalFeatures lf;
  _ensure_commented_literal_value_features(
      list({rec({{"feature_name", Value("ID_LIT00001")},
                 {"function", Value("FEATURE_LITERAL")},
                 {"start_line", Value(4)},
                 {"trailing_comments", texts({"-- one"})}}),
            // Without comment texts nothing is made.
            rec({{"feature_name", Value("ID_LIT00002")},
                 {"function", Value("FEATURE_LITERAL")},
                 {"trailing_comment_anchors", texts({"Terminal"})}}),
            rec({{"feature_name", Value("ID_LIT00003")}, {"function", Value("FEATURE_LITERAL")}})}),
      ids, exprs, lf);
  // Anchors without texts do not count as a comment, so only the first literal appears. The ASSERT
  // stops the test before the lookups below use a feature that was not made.
  ASSERT_EQ(lf.keys(), (std::vector<std::string>{"UNNAMED_FEATURE_LIT000"}));
  const FeaturePtr f = lf.get("UNNAMED_FEATURE_LIT000");
  EXPECT_EQ(f->function, "VALUE");
  EXPECT_EQ(f->param("value"), one);
  EXPECT_EQ(f->stylistic_form, shared::StylisticFormEnum::LITERAL);
  // The position tuple has four places with the start line first. The record gives no other
  // position, so the remaining three are none and not left out.
  EXPECT_EQ(f->meta, rec({{"position_info", Value::tuple({Value(4), Value(), Value(), Value()})},
                          {"trailing_comments", texts({"-- one"})}}));
}

// A comment written where a feature is referenced is stored under that reference's clause in
// "comments_by_clause", and the same text is taken out of the feature's own leading comments so
// that it is not kept in both places.
TEST_F(CommentsTest, SiteCommentsAreFiledUnderTheClauseOfTheReference) {
  LocalFeatures lf;
  // The meta starts with the site comment and the feature's own comment mixed in one list; the
  // pass has to separate them.
  lf.set("y", feature("y", shared::QueryClauseEnum::WITH,
                      rec({{"leading_comments", texts({"-- at use", "-- own"})}})));
  lf.set("w", feature("w", shared::QueryClauseEnum::WITH));
  // Three identities lead to y, so several references can file comments on one feature.
  const Value ids = rec({{"ID_REF00001", Value("y")},
                         {"ID_REF00002", Value("y")},
                         {"ID_REF00003", Value("w")},
                         {"ID_REF00004", Value("y")}});
  auto reference = [](const char* id, const char* ns, Value leading) {
    return rec({{"feature_name", Value(id)},
                {"function", Value("FEATURE_IDENTIFIER")},
                {"namespace", Value(ns)},
                {"leading_comments", std::move(leading)}});
  };
  // The recorded clause is WITH, the same clause that defines w, so this comment is not one to
  // file under another clause.
  Value in_with = reference("ID_REF00003", "_", texts({"-- in with"}));
  in_with.as_dict().set(Value("query_clause"), Value("WITH"));
  _propagate_site_comments_to_local_features(
      list({reference("ID_REF00001", "MAIN", texts({"-- at use"})),
            // Another reference with a comment of the same text: a comment of its own, kept
            // beside the first. The same record filed twice carries its comment once.
            reference("ID_REF00002", "MAIN", texts({"-- at use"})),
            reference("ID_REF00002", "MAIN", texts({"-- at use"})),
            // A comment in the clause that defines the feature stays its own.
            in_with,
            // Neither a clause nor a namespace of MAIN or __FOR__: not a site.
            reference("ID_REF00004", "_", texts({"-- nowhere"}))}),
      ids, lf);
  const Value meta = lf.get("y")->meta;
  // ID_REF00001 gives one entry and ID_REF00002, though filed twice, one more: two equal texts in
  // all. Repeats are therefore judged by record identity and not by text. The trailing list is
  // present even when empty.
  EXPECT_EQ(meta.getitem(Value("comments_by_clause")),
            rec({{"SELECT", rec({{"leading_comments", texts({"-- at use", "-- at use"})},
                                 {"trailing_comments", list({})}})}}));
  EXPECT_EQ(meta.getitem(Value("leading_comments")), texts({"-- own"}));
  // Neither the clause map nor a leading comment is added to w.
  EXPECT_EQ(lf.get("w")->meta, Value::dict());
}

// A recorded clause decides first, whatever the namespace. Without one, "__FOR__" gives FOR and
// "MAIN" gives SELECT. The namespace "_" depends on the kind of record: an AS name there belongs
// to WITH, but a plain reference has no clause. An AS name without a namespace counts as SELECT.
TEST_F(CommentsTest, SiteClausesFollowTheRecordedClauseOrTheScope) {
  struct Case {
    Value record;
    // No value means that the record is not a site, so its comments are not filed under a clause.
    std::optional<std::string> clause;
  };
  const Case cases[] = {
      {rec({{"query_clause", Value("WHERE")}, {"namespace", Value("MAIN")}}), "WHERE"},
      {rec({{"as_name", Value(true)}, {"namespace", Value("_")}}), "WITH"},
      {rec({{"as_name", Value(true)}, {"namespace", Value("__FOR__")}}), "FOR"},
      {rec({{"as_name", Value(true)}}), "SELECT"},
      {rec({{"namespace", Value("MAIN")}}), "SELECT"},
      {rec({{"namespace", Value("__FOR__")}}), "FOR"},
      {rec({{"namespace", Value("_")}}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record.repr());
    EXPECT_EQ(_site_query_clause(c.record), c.clause);
  }
}

// The pass files comments under the parameter names of the called function, so the functions used
// in these tests have to be registered with their positions first.
class InlineCommentsTest : public AntlrTest {
protected:
  // The override replaces the base version, so that one has to be called explicitly, and before
  // anything is added.
  void SetUp() override {
    AntlrTest::SetUp();
    add_function({.name = "NULLIF", .positions = {"left", "right"}});
    // CONCAT has a single position that takes a nested list of operands. Its comments are
    // therefore filed by index and not by a parameter name.
    add_function({.name = "CONCAT", .positions = {"parts"}});
  }
};

// Follows comments from the operand records to the feature of the call. Operand 1 of NULLIF is
// filed under "left" and operand 2 under "right", with a leading comment going under
// "__leading_right". The text marked [UNRECOGNIZED] is not carried over.
TEST_F(InlineCommentsTest, OperandCommentsMoveIntoTheCallingFeature) {
  LocalFeatures lf;
  lf.set("n", feature("n"));
  // The pass tells a generated feature from a written one by its name, so the UNNAMED_FEATURE_
  // prefix matters here. Its meta also holds the anchors, which must go together with the
  // comments.
  lf.set("UNNAMED_FEATURE_OPER02",
         feature("UNNAMED_FEATURE_OPER02", {},
                 rec({{"trailing_comments", texts({"-- second"})},
                      {"trailing_comment_anchors", texts({"Terminal"})}})));
  lf.set("written", feature("written", {}, rec({{"trailing_comments", texts({"-- first"})}})));
  lf.set("c", feature("c"));
  // ID_PART0003 is mapped to a name that has no local feature. Its comment must still reach the
  // call, since the text is read from the parse record.
  const Value ids = rec({{"ID_CALL0001", Value("n")},
                         {"ID_OPER0001", Value("written")},
                         {"ID_OPER0002", Value("UNNAMED_FEATURE_OPER02")},
                         {"ID_CALL0002", Value("c")},
                         {"ID_PART0003", Value("UNNAMED_FEATURE_PART03")}});
  const Value features = list({
      rec({{"feature_name", Value("ID_CALL0001")},
           {"function", Value("NULLIF")},
           {"params", texts({"ID_OPER0001", "ID_OPER0002"})}}),
      rec({{"feature_name", Value("ID_OPER0001")},
           {"trailing_comments", texts({"-- first", "[UNRECOGNIZED] -- lost"})}}),
      rec({{"feature_name", Value("ID_OPER0002")},
           {"trailing_comments", texts({"-- second"})},
           {"leading_comments", texts({"-- on the line before"})}}),
      rec({{"feature_name", Value("ID_CALL0002")},
           {"function", Value("CONCAT")},
           {"params", list({texts({"ID_PART0001", "ID_PART0002", "ID_PART0003"})})}}),
      rec({{"feature_name", Value("ID_PART0003")}, {"trailing_comments", texts({"-- third"})}}),
  });
  _propagate_inline_operand_comments(features, ids, lf);
  // A call in the functional form writes the comment on the line before an argument there again.
  EXPECT_EQ(lf.get("n")->meta.getitem(Value("inline_operand_comments")),
            rec({{"left", texts({"-- first"})},
                 {"__leading_right", texts({"-- on the line before"})},
                 {"right", texts({"-- second"})}}));
  // The index counts from zero, so the third of the three parts is "__variadic_2". The first two
  // parts have no records with comments and get no keys.
  EXPECT_EQ(lf.get("c")->meta.getitem(Value("inline_operand_comments")),
            rec({{"__variadic_2", texts({"-- third"})}}));
  // A generated operand feature gives its comments up; a written one keeps them.
  EXPECT_EQ(lf.get("UNNAMED_FEATURE_OPER02")->meta, Value::dict());
  EXPECT_EQ(lf.get("written")->meta.getitem(Value("trailing_comments")), texts({"-- first"}));

  // Running the pass again adds no repeat.
  _propagate_inline_operand_comments(features, ids, lf);
  // The written operand and the parse records still hold "-- first" after the first run, so the
  // second run meets it again and has to notice that the call already has it.
  EXPECT_EQ(lf.get("n")->meta.getitem(Value("inline_operand_comments")).getitem(Value("left")),
            texts({"-- first"}));
}

// The anchor decides: a comment anchored at "SelectSingleExpr" belongs to the operand's feature as
// a whole and stays there, even though that feature is a generated one, whereas the one anchored
// at "Terminal" in the test before moves into the call.
TEST_F(InlineCommentsTest, FeatureLevelAndUnrecognisedCommentsStayWithTheOperand) {
  LocalFeatures lf;
  lf.set("n", feature("n"));
  const Value kept = rec({{"trailing_comments", texts({"-- whole"})}});
  // A copy, because the pass edits metas in place; sharing the Value would change the expected
  // result along with the actual one.
  lf.set("UNNAMED_FEATURE_OPER01", feature("UNNAMED_FEATURE_OPER01", {}, kept.copy()));
  // The last two calls have no entry here, so the pass has to cope with calls that lead to no
  // feature.
  const Value ids = rec({{"ID_CALL0001", Value("n")},
                         {"ID_OPER0001", Value("UNNAMED_FEATURE_OPER01")},
                         {"ID_OPER0002", Value("UNNAMED_FEATURE_OPER02")}});
  _propagate_inline_operand_comments(
      list({rec({{"feature_name", Value("ID_CALL0001")},
                 {"function", Value("NULLIF")},
                 {"params", texts({"ID_OPER0001", "ID_OPER0002"})}}),
            rec({{"feature_name", Value("ID_OPER0001")},
                 {"trailing_comments", texts({"-- whole"})},
                 {"trailing_comment_anchors", texts({"SelectSingleExpr"})}}),
            rec({{"feature_name", Value("ID_OPER0002")},
                 {"trailing_comments", texts({"[UNRECOGNIZED] -- x"})}}),
            // Unregistered function, a call without params, a call without its own feature.
            rec({{"feature_name", Value("ID_CALL0002")},
                 {"function", Value("NOT_A_FUNCTION")},
                 {"params", texts({"ID_OPER0001"})}}),
            rec({{"feature_name", Value("ID_CALL0003")},
                 {"function", Value("NULLIF")},
                 {"params", list({})}})}),
      ids, lf);
  // With no comment to move, the call still gets the key, holding an empty dict.
  EXPECT_EQ(lf.get("n")->meta, rec({{"inline_operand_comments", Value::dict()}}));
  EXPECT_EQ(lf.get("UNNAMED_FEATURE_OPER01")->meta, kept);
}

} // namespace
} // namespace tarnvale::translator
