/*
 * Pins down the exact text that the jterm formatter prints for expressions: literals, identifiers,
 * nested query texts, calls, parentheses and the comments attached to inlined features. Tests
 * build either a bare expression or a small catalogue of features that refer to each other by
 * name, then compare the whole output string, so spacing and line breaks count. The helper
 * format_expr prints a given expression, while format_top prints the definition behind a feature
 * name. Functions have to be registered before formatting, since registration decides parameter
 * order and operator notation; the formatter for nested queries is shared state that tests swap in
 * and put back.
 */
#include "components/translator/format/jterm_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/translator/feature_captions.h"
#include "components/translator/query_literal_forms.h"
#include "format_test_support.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::format {
namespace {

using namespace testing;
using shared::ApplicationException;
using F = shared::StylisticFormEnum;

// Returns a copy of the caught error so that the caller can go on to check its message. An
// exception of an unrelated type is not caught here and reaches the test framework. If nothing is
// thrown, the failure is recorded and an error with empty strings comes back, so the caller's
// later checks still have an object to read.
template <class E> E expect_error(const std::function<void()>& fn, const std::string& code) {
  try {
    fn();
  } catch (const E& e) {
    EXPECT_EQ(e.code, code);
    return e;
  }
  ADD_FAILURE() << "no error " << code;
  return E("", "");
}

Value dict(std::initializer_list<std::pair<Value, Value>> items) {
  return Value::dict(items);
}

class JtermFormatTest : public ::testing::Test {
protected:
  // The framework builds a new fixture for each test, so each gets its own scope. As a member it
  // exists before SetUp registers the operators and is destroyed only after the test body has
  // ended.
  RequestScope scope_;
  void SetUp() override { add_operator_functions(); }
};

// --- Nodes ------------------------------------------------------------------------------------

TEST_F(JtermFormatTest, RefusesWhatIsNotOneExpression) {
  dm::LocalFeatures lf;
  // A list has an error code of its own, separate from the general one that a plain integer or
  // string gets below.
  auto e = expect_error<ApplicationException>([&] { _jterm_format(lf, Value::list({Value(1)})); },
                                              "FORMAT-JTERM-SHOULD-NOT-BE-A-LIST");
  EXPECT_EQ(e.message, "node=[1] should not be a list");
  e = expect_error<ApplicationException>([&] { _jterm_format(lf, Value(7)); },
                                         "FORMAT-JTERM-MUST-BE-AN-EXPR");
  EXPECT_EQ(e.message, "node=7 must be an Expr, not <class 'int'>");
  expect_error<ApplicationException>([&] { _jterm_format(lf, Value("x")); },
                                     "FORMAT-JTERM-MUST-BE-AN-EXPR");
  // A row is an Expr and so passes the type check, but it is refused for its kind. Only the end of
  // the message is compared, which leaves the printed form of the row open.
  const dm::ExprPtr row = std::make_shared<dm::RowExpr>(std::vector<dm::ExprPtr>{num(1)});
  e = expect_error<ApplicationException>([&] { _jterm_format(lf, row); },
                                         "FORMAT-JTERM-LITERAL-OR-IDENTIFIER-REQUIRED");
  EXPECT_TRUE(e.message.ends_with(" should be either a LITERAL or IDENTIFIER"));
}

TEST_F(JtermFormatTest, EmptyPrintsNothingAndArraysBreakOneItemALine) {
  dm::LocalFeatures lf;
  // Compares pointers, not text: the result has to be the shared EMPTY object itself, not merely
  // another document that prints nothing.
  EXPECT_EQ(_jterm_format(lf, dm::Expression::Empty()).get(), EMPTY.get());
  const dm::ExprPtr a = array({num(1), num(2), num(3)});
  EXPECT_EQ(format_expr(lf, a), "ARRAY[1, 2, 3]");
  // The last argument is the width. "ARRAY[1, 2, 3]" takes 14 characters, so at 10 it cannot stay
  // on one line and each item moves to its own line, four spaces in.
  EXPECT_EQ(format_expr(lf, a, {}, 10), "ARRAY[\n    1,\n    2,\n    3\n]");
  EXPECT_EQ(format_expr(lf, array({})), "ARRAY[]");
}

TEST_F(JtermFormatTest, LiteralsPrintInTheirWrittenForm) {
  dm::LocalFeatures lf;
  // The pointer is passed by value but the node behind it is changed in place; returning it lets
  // the call sit inside the table of cases.
  auto with = [](dm::ExprPtr e, Value details) {
    e->stylistic_details = std::move(details);
    return e;
  };
  const dm::ExprPtr column = dm::Expression::Literal(Value("Col_A"), dm::scalar_type("SQLCOLUMN"));
  JtermOptions lower;
  lower.lowercase_identifiers = true;
  struct Case {
    const char* name;
    dm::ExprPtr expr;
    JtermOptions options;
    const char* expected;
  };
  // A non-empty literal_text wins over the value: 31 written as 0X1F prints as 0X1F, with its case
  // kept, while the exponent of 1.5E10 comes out in lower case. An empty literal_text counts as
  // absent, so 'a' is printed from the value. Quotes go both ways: a doubled one collapses to a
  // single one inside backticks, and a single one is doubled inside a plain string.
  const Case cases[] = {
      {"backtick", with(str("it''s"), dict({{"quote_style", "BACKTICK"}})), {}, "`it's`"},
      {"written double",
       with(dm::Expression::LiteralDouble(1.5e10), dict({{"literal_text", "1.5E10"}})),
       {},
       "1.5e10"},
      {"written integer", with(num(31), dict({{"literal_text", "0X1F"}})), {}, "0X1F"},
      {"empty written text", with(str("a"), dict({{"literal_text", ""}})), {}, "'a'"},
      {"column lowered", column, lower, "col_a"},
      {"plain string", str("it's"), {}, "'it''s'"},
      {"plain number", num(42), {}, "42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_expr(lf, c.expr, c.options), c.expected);
  }
  EXPECT_EQ(format_expr(lf, column), display_literal_token(column, shared::LanguageEnum::QUELM));
}

// --- Query texts ------------------------------------------------------------------------------

class PipelineScope {
public:
  // Setting a formatter hands back the one it replaces, and the destructor reinstates that one.
  // This also happens when a failed ASSERT leaves the test early, so a stub cannot leak into the
  // next test.
  explicit PipelineScope(NestedQueryFormatter f) : previous_(set_nested_query_formatter(f)) {}
  ~PipelineScope() { set_nested_query_formatter(previous_); }

private:
  NestedQueryFormatter previous_;
};

TEST_F(JtermFormatTest, QueryTextsAreReformattedOneLevelDeeperOrPrintAsLiterals) {
  dm::LocalFeatures lf;
  const dm::ExprPtr q =
      dm::Expression::Literal(Value("  select features x  "), dm::scalar_type("QUERY"));
  // Declared before the scope below so that it outlives the stub, which holds it by reference.
  std::vector<NestedQueryRequest> seen;
  // The start of the text picks the outcome: "bad" throws, "many" gives no result, and anything
  // else gets one fixed answer. That answer ends in a ";" line and a newline, which have to be
  // gone once it is embedded in an outer expression.
  PipelineScope pipeline([&](const NestedQueryRequest& r) -> std::optional<std::string> {
    seen.push_back(r);
    if (r.query_text.starts_with("bad"))
      throw std::runtime_error("no parse");
    if (r.query_text.starts_with("many"))
      return std::nullopt;
    return "SELECT\n    x\n;\n";
  });

  JtermOptions o;
  o.format_width = 60;
  o.lowercase_identifiers = true;
  // The answer's lines keep their own indentation and gain the four spaces of the array, so x ends
  // up eight spaces in.
  EXPECT_EQ(format_expr(lf, array({q}), o), "ARRAY[\n    SELECT\n        x\n]");
  ASSERT_EQ(seen.size(), 1u);
  // The text is trimmed and closed with ";" before it is handed on, and the options travel with
  // it.
  EXPECT_EQ(seen[0].query_text, "select features x;");
  EXPECT_EQ(seen[0].width, 60);
  EXPECT_TRUE(seen[0].lowercase_identifiers);

  const std::string literal = display_literal_token(q, shared::LanguageEnum::QUELM);
  o.format_depth = 2; // handed on as depth 3: not formatted, not parsed
  EXPECT_EQ(format_expr(lf, q, o), literal);
  EXPECT_EQ(seen.size(), 1u);
  // Three ways to fall back to the literal: the stub throws, it returns nothing, or the text is
  // blank. An exception from the stub must not escape from format_expr. A blank text has to be
  // recognised by the formatter, as the stub would otherwise supply its usual SELECT answer.
  for (const char* text : {"bad query", "many statements", "   "}) {
    SCOPED_TRACE(text);
    const dm::ExprPtr other = dm::Expression::Literal(Value(text), dm::scalar_type("QUERY"));
    EXPECT_EQ(format_expr(lf, other), display_literal_token(other, shared::LanguageEnum::QUELM));
  }
  // As written, line by line, without adding or removing the ";".
  JtermOptions as_written;
  as_written.format_nested_queries = false;
  const dm::ExprPtr two_lines =
      dm::Expression::Literal(Value("SELECT\n  x\n"), dm::scalar_type("QUERY"));
  // The text's own two spaces before x are added to the four of the array, giving six, and its
  // final newline leaves no blank line before the bracket.
  EXPECT_EQ(format_expr(lf, array({two_lines}), as_written), "ARRAY[\n    SELECT\n      x\n]");
}

TEST_F(JtermFormatTest, QueryTextsNeedTheFormatPipeline) {
  dm::LocalFeatures lf;
  // With no formatter installed, reformatting is an error instead of a quiet fallback to the
  // literal, unlike a formatter that throws. Printing as written does not use the formatter, so it
  // still works under this scope.
  PipelineScope none(nullptr);
  const dm::ExprPtr q = dm::Expression::Literal(Value("SELECT x"), dm::scalar_type("QUERY"));
  expect_error<ApplicationException>([&] { format_expr(lf, q); },
                                     "FORMAT-NESTED-QUERY-PIPELINE-NOT-AVAILABLE");
  JtermOptions as_written;
  as_written.format_nested_queries = false;
  EXPECT_EQ(format_expr(lf, q, as_written), "SELECT x");
}

// --- Identifiers and inline features ----------------------------------------------------------

TEST_F(JtermFormatTest, NamedFeaturesPrintByNameBelowTheTopAndInlineOnesExpand) {
  // In total, the left operand is expanded in place to qty * 2, while price stays a name although
  // it has a definition. Its quoted detail puts the double quotes around that name.
  auto lf = catalogue({
      {.name = "total",
       .function = "ADD",
       .params = {{"left", id("UNNAMED_FEATURE_1")}, {"right", id("price")}},
       .form = F::OPERATOR},
      {.name = "UNNAMED_FEATURE_1",
       .function = "MULTIPLY",
       .params = {{"left", id("qty")}, {"right", num(2)}},
       .form = F::OPERATOR},
      {.name = "price",
       .function = "VALUE",
       .params = {{"value", num(10)}},
       .details = dict({{"quoted", true}})},
      {.name = "UNNAMED_9", .function = "VALUE", .params = {{"value", num(1)}}},
  });
  EXPECT_EQ(format_top(*lf, "total"), "qty * 2 + \"price\"");
  // At the top the definition is printed, so the name and its quoting play no part.
  EXPECT_EQ(format_top(*lf, "price"), "10");
  EXPECT_EQ(format_expr(*lf, id("total")), "total");
  // This feature has a definition too, yet it stays a name: starting with UNNAMED_ is not enough
  // to be expanded.
  EXPECT_EQ(format_expr(*lf, id("UNNAMED_9")), "UNNAMED_9");
  // A name that is no feature prints as written, at the top too.
  const dm::ExprPtr col = id("Col");
  col->stylistic_details = dict({{"quote_style", "BACKTICK"}});
  JtermOptions top;
  top.top_level = true;
  top.lowercase_identifiers = true;
  // Lowercasing reaches inside the backticks as well, so Col becomes col while the quote style is
  // kept.
  EXPECT_EQ(format_expr(*lf, col, top), "`col`");
}

TEST_F(JtermFormatTest, InlineFeaturesCarryTheirCommentsUnlessStripped) {
  auto lf = catalogue({
      {.name = "f",
       .function = "ADD",
       .params = {{"left", id("UNNAMED_FEATURE_1")}, {"right", id("ANONYMOUS_2")}},
       .form = F::OPERATOR},
      {.name = "UNNAMED_FEATURE_1",
       .function = "VALUE",
       .params = {{"value", num(1)}},
       .meta = dict({{"leading_comments", Value::list({"/* one */", "-- lead", "[UNRECOGNIZED]x"})},
                     {"trailing_comments", Value::list({"/* after */", "[UNRECOGNIZED]y"})}})},
      {.name = "ANONYMOUS_2",
       .function = "VALUE",
       .params = {{"value", num(2)}},
       .meta = dict({{"trailing_comments", Value::list({"-- end"})}})},
  });
  // The line comment "-- lead" becomes a block because code follows it on the same line; "-- end"
  // can stay a line comment because nothing follows. Entries marked [UNRECOGNIZED] are dropped
  // from both lists. The width of 200 leaves room for everything on one line.
  EXPECT_EQ(format_top(*lf, "f", 200), "/* one */ /* lead */ 1 /* after */ + 2 -- end");
  JtermOptions strip;
  strip.top_level = true;
  strip.strip_inline_comments = true;
  EXPECT_EQ(format_expr(*lf, id("f"), strip), "1 + 2");
  // The top-level definition's own comments belong to the query formatter.
  EXPECT_EQ(format_top(*lf, "UNNAMED_FEATURE_1"), "1");
}

// A leading line comment takes block form to stand before its call, except one whose text holds
// "*/": as a block it would end at that "*/" and leave the rest of its text as code.
TEST_F(JtermFormatTest, LeadingLineCommentsThatCannotBeBlocksStayOnLinesOfTheirOwn) {
  struct Case {
    std::vector<std::string> leading;
    std::string expected;
  };
  // In the last case only the line comment is forced onto its own line; the block after it still
  // stands directly before the 1. In the run of two, the six spaces before "-- b" give way to the
  // indentation of the operand, which is zero here.
  const std::vector<Case> cases = {
      {{"-- lead"}, "a + /* lead */ 1"},
      {{"/* x */"}, "a + /* x */ 1"},
      {{"-- k */ z"}, "a +\n-- k */ z\n1"},
      // A run read as one comment: each line at the place's indentation.
      {{"-- a */\n      -- b"}, "a +\n-- a */\n-- b\n1"},
      {{"-- k */ z", "/* y */"}, "a +\n-- k */ z\n/* y */ 1"},
  };
  for (const Case& c : cases) {
    Value leading = Value::list();
    for (const std::string& t : c.leading)
      leading.items().push_back(Value(t));
    auto lf = catalogue({
        {.name = "f",
         .function = "ADD",
         .params = {{"left", id("a")}, {"right", id("UNNAMED_FEATURE_1")}},
         .form = F::OPERATOR},
        {.name = "UNNAMED_FEATURE_1",
         .function = "VALUE",
         .params = {{"value", num(1)}},
         .meta = dict({{"leading_comments", leading}})},
    });
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_top(*lf, "f", 80), c.expected);
  }
}

TEST_F(JtermFormatTest, ParenthesesFollowPrecedenceAndSide) {
  // Apart from "written", no parentheses are present in the input: the outer features refer to
  // inlined ones, and the formatter has to add what the grouping needs.
  auto lf = catalogue({
      {.name = "mul",
       .function = "MULTIPLY",
       .params = {{"left", id("UNNAMED_FEATURE_1")}, {"right", id("c")}},
       .form = F::OPERATOR},
      {.name = "UNNAMED_FEATURE_1",
       .function = "ADD",
       .params = {{"left", id("a")}, {"right", id("b")}},
       .form = F::OPERATOR},
      {.name = "right_nested",
       .function = "SUBTRACT",
       .params = {{"left", id("a")}, {"right", id("UNNAMED_FEATURE_2")}},
       .form = F::OPERATOR},
      {.name = "left_nested",
       .function = "SUBTRACT",
       .params = {{"left", id("UNNAMED_FEATURE_2")}, {"right", id("a")}},
       .form = F::OPERATOR},
      {.name = "UNNAMED_FEATURE_2",
       .function = "SUBTRACT",
       .params = {{"left", id("b")}, {"right", id("c")}},
       .form = F::OPERATOR},
      {.name = "not_and",
       .function = "NOT",
       .params = {{"expr", id("UNNAMED_FEATURE_3")}},
       .form = F::OPERATOR},
      {.name = "UNNAMED_FEATURE_3",
       .function = "AND",
       .params = {{"left", id("a")}, {"right", id("b")}},
       .form = F::OPERATOR},
      {.name = "written",
       .function = "MULTIPLY",
       .params = {{"left", id("UNNAMED_FEATURE_4")}, {"right", id("c")}},
       .form = F::OPERATOR},
      {.name = "UNNAMED_FEATURE_4",
       .function = "PARENTHESIZED",
       .params = {{"expr", id("UNNAMED_FEATURE_1")}},
       .form = F::SPECIAL},
  });
  EXPECT_EQ(format_top(*lf, "mul"), "(a + b) * c");
  // Dropping the parentheses would change the result: with a=5, b=3, c=1, a - (b - c) is 3 but a -
  // b - c is 1. Nested on the left, subtraction already groups that way, so the next case needs
  // none.
  EXPECT_EQ(format_top(*lf, "right_nested"), "a - (b - c)");
  EXPECT_EQ(format_top(*lf, "left_nested"), "b - c - a");
  // NOT binds tighter than AND, so without parentheses only a would be negated.
  EXPECT_EQ(format_top(*lf, "not_and"), "NOT (a AND b)");
  // Parentheses the user wrote are a node of their own and are not doubled.
  EXPECT_EQ(format_top(*lf, "written"), "(a + b) * c");
}

// --- Forms of a call --------------------------------------------------------------------------

TEST_F(JtermFormatTest, EachWrittenFormPrintsItsWay) {
  // The parameter names given here fix the order of printed arguments: "renamed" lists right
  // before left and still prints nullif(1, 2).
  add_function("ALIAS", {"feature"});
  add_function("VALUE", {"value"});
  add_function("NULLIF", {"left", "right"});
  auto lf = catalogue({
      {.name = "v_none", .function = "VALUE", .params = {{"value", num(1)}}},
      {.name = "v_literal", .function = "ADD", .params = {{"value", num(2)}}, .form = F::LITERAL},
      {.name = "v_fn", .function = "VALUE", .params = {{"value", num(3)}}, .form = F::FUNCTION},
      {.name = "alias_none", .function = "ALIAS", .params = {{"feature", id("x")}}},
      {.name = "alias_fn",
       .function = "ALIAS",
       .params = {{"feature", id("x")}},
       .form = F::FUNCTION},
      {.name = "ident",
       .function = "ANYTHING",
       .form = F::IDENTIFIER,
       .details = dict({{"quote_style", "DOUBLE_QUOTE"}})},
      {.name = "renamed",
       .function = "NULLIF",
       .params = {{"right", num(2)}, {"left", num(1)}},
       .form = F::FUNCTION,
       .details = dict({{"original_function_name", "nullif"}})},
      {.name = "renamed_op",
       .function = "ADD",
       .params = {{"left", num(1)}, {"right", num(2)}},
       .form = F::OPERATOR,
       .details = dict({{"original_function_name", "plus"}})},
      {.name = "unknown", .function = "ZZ_NOPE", .params = {{"a", num(1)}}},
      {.name = "no_formatter",
       .function = "NULLIF",
       .params = {{"left", num(1)}, {"right", num(2)}}},
  });
  struct Case {
    const char* name;
    const char* expected;
  };
  // Without a form, VALUE and ALIAS print just their argument, and only the FUNCTION form shows
  // the call. The LITERAL and IDENTIFIER forms ignore the function name: one prints the value
  // parameter even under ADD, the other the feature's own name. An original function name replaces
  // the registered one in a call but has no effect on an operator. ZZ_NOPE is not registered here
  // and prints empty parentheses despite its parameter.
  const Case cases[] = {
      {"v_none", "1"},
      {"v_literal", "2"},
      {"v_fn", "VALUE(3)"},
      {"alias_none", "x"},
      {"alias_fn", "ALIAS(x)"},
      {"ident", "\"ident\""},
      {"renamed", "nullif(1, 2)"},
      {"renamed_op", "1 + 2"},
      {"unknown", "ZZ_NOPE()"},
      {"no_formatter", "NULLIF(1, 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format_top(*lf, c.name), c.expected);
  }
  // Formatting must leave the feature's details as they were: still the one entry it was built
  // with.
  EXPECT_EQ(lf->at("renamed_op")->stylistic_details.as_dict().size(), 1u);
}

TEST_F(JtermFormatTest, AnOperatorWithoutFormatterIsAnError) {
  // Registered with parameter names but no formatter. Without a form, such a function falls back
  // to call notation, as no_formatter shows above; an explicit OPERATOR form has no such fallback.
  add_function("NULLIF", {"left", "right"});
  auto lf = catalogue({{.name = "n",
                        .function = "NULLIF",
                        .params = {{"left", num(1)}, {"right", num(2)}},
                        .form = F::OPERATOR}});
  auto e = expect_error<ApplicationException>([&] { format_top(*lf, "n"); },
                                              "FORMAT-JTERM-FORMATTING-FUNCTION-MISSING");
  EXPECT_EQ(e.message, "Function 'NULLIF' has stylistic_form=OPERATOR but no formatting_function "
                       "\xe2\x80\x94 add one to its FunctionConfig");
}

TEST_F(JtermFormatTest, RegisteredFormattersAreParenthesisedOnlyWhereTheContextNeedsIt) {
  add_function("MYFN", {"a", "b"});
  auto lf = catalogue({
      {.name = "m",
       .function = "MULTIPLY",
       .params = {{"left", id("UNNAMED_FEATURE_1")}, {"right", id("UNNAMED_FEATURE_2")}},
       .form = F::OPERATOR},
      // A call in functional form is never wrapped, even where an ADD would be.
      {.name = "UNNAMED_FEATURE_1",
       .function = "ADD",
       .params = {{"left", num(1)}, {"right", num(2)}},
       .form = F::FUNCTION},
      {.name = "UNNAMED_FEATURE_2",
       .function = "ADD",
       .params = {{"left", num(3)}, {"right", num(4)}}},
  });
  // The call's own parentheses already enclose its arguments. The second ADD has no form, so its
  // registered formatter prints it as an operator, and under the multiplication it needs wrapping:
  // (1 + 2) * (3 + 4) is 21, while ADD(1, 2) * 3 + 4 would be 13.
  EXPECT_EQ(format_top(*lf, "m"), "ADD(1, 2) * (3 + 4)");
}

TEST_F(JtermFormatTest, DisplayLabelsShowDefinitionsThroughThisFormatter) {
  // Needed before the labels are requested, since it connects them to this formatter.
  install_formula_renderer();
  auto lf = catalogue({{.name = "UNNAMED_FEATURE_1",
                        .function = "ADD",
                        .params = {{"left", id("a")}, {"right", num(1)}},
                        .form = F::OPERATOR}});
  EXPECT_EQ(feature_label("UNNAMED_FEATURE_1", lf.get()), "unnamed feature defined with a + 1");
  // This name is not in the catalogue, so there is no definition to show and the label falls back
  // to general wording.
  EXPECT_EQ(feature_label("UNNAMED_FEATURE_7", lf.get()), "an unnamed intermediary feature");
}

} // namespace
} // namespace tarnvale::translator::format
