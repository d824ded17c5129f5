// Operators and predicates: infix, prefix and postfix operators with their parentheses, precision
// digits, written spellings and operand comments; quantified LIKE, BETWEEN, IN and the casts.
#include <gtest/gtest.h>

#include "components/translator/format/helpers.h"
#include "components/translator/inference.h"
#include "helpers_cases_test_support.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::format {
namespace {

using namespace testing;
using F = shared::StylisticFormEnum;

using OperatorFormTest = FormatterCasesTest;

FeatureSpec bin(std::string name, std::string function, dm::ExprPtr l, dm::ExprPtr r,
                Value details = Value()) {
  return call(std::move(name), std::move(function), {{"expr1", l}, {"expr2", r}}, F::OPERATOR,
              std::move(details));
}

TEST_F(OperatorFormTest, InfixOperatorsGroupFromTheLeftAndParenthesiseByLevel) {
  check({
      {"a right-nested subtraction keeps its parentheses",
       {bin("f", "ADD", id("a"), u(1)), bin(un(1), "SUBTRACT", id("b"), id("c"))},
       "a + (b - c)"},
      {"a left-nested one needs none",
       {bin("f", "ADD", u(1), id("c")), bin(un(1), "SUBTRACT", id("a"), id("b"))},
       "a - b + c"},
      {"looser operands on both sides of a product",
       {bin("f", "MULTIPLY", u(1), u(2)), bin(un(1), "ADD", id("a"), id("b")),
        bin(un(2), "SUBTRACT", id("c"), id("d"))},
       "(a + b) * (c - d)"},
      {"power nested on the right",
       {call("f", "POW", {{"expr", id("a")}, {"power", u(1)}}),
        call(un(1), "POW", {{"expr", id("b")}, {"power", id("c")}})},
       "a ^ (b ^ c)"},
      {"power nested on the left",
       {call("f", "POW", {{"expr", u(1)}, {"power", id("c")}}),
        call(un(1), "POW", {{"expr", id("a")}, {"power", id("b")}})},
       "a ^ b ^ c"},
      {"a shift of a bitwise and",
       {call("f", "BITWISE_SHIFT_LEFT", {{"expr", u(1)}, {"n", num(2)}}),
        call(un(1), "BITWISE_AND", {{"left", id("a")}, {"right", id("b")}})},
       "(a & b) << 2"},
      {"NOT over a conjunction",
       {call("f", "NOT", {{"expr1", u(1)}}), bin(un(1), "AND", id("a"), id("b"))},
       "NOT (a AND b)"},
      {"NOT over a comparison",
       {call("f", "NOT", {{"expr1", u(1)}}), bin(un(1), "EQUALS", id("a"), id("b"))},
       "NOT a = b"},
      {"a sign stands against its operand", {call("f", "UNARY_MINUS", {{"expr", id("a")}})}, "-a"},
      {"a negated sum",
       {call("f", "UNARY_MINUS", {{"expr", u(1)}}), bin(un(1), "ADD", id("a"), id("b"))},
       "-(a + b)"},
      {"bitwise not is followed by a blank",
       {call("f", "BITWISE_NOT", {{"expr", id("a")}})},
       "~ a"},
      {"OR inside AND",
       {bin("f", "AND", u(1), id("c")), bin(un(1), "OR", id("a"), id("b"))},
       "(a OR b) AND c"},
      {"keyword infix",
       {bin("f", "IS_NOT_DISTINCT_FROM", id("a"), id("b"))},
       "a IS NOT DISTINCT FROM b"},
      {"LIKE of a concatenation-free operand",
       {bin("f", "NOT_ILIKE", id("a"), str("x%"))},
       "a NOT ILIKE 'x%'"},
      {"a top-level operator is never parenthesised", {bin("f", "OR", id("a"), id("b"))}, "a OR b"},
  });
}

TEST_F(OperatorFormTest, ComparisonsWriteDigitsAndTheUsersSpelling) {
  const Value diamond = dict({{"original_operator", "<>"}});
  check({
      {"digits join the operator",
       {call("f", "EQUALS", {{"expr1", id("a")}, {"expr2", id("b")}, {"digits", num(2)}})},
       "a =.2 b"},
      {"empty digits", {bin("f", "EQUALS", id("a"), id("b"))}, "a = b"},
      {"the written operator", {bin("f", "NOT_EQUALS", id("a"), id("b"), diamond)}, "a <> b"},
      {"the written operator with digits",
       {call("f", "NOT_EQUALS", {{"expr1", id("a")}, {"expr2", id("b")}, {"digits", num(3)}},
             F::OPERATOR, diamond)},
       "a <>.3 b"},
      {"a named-operand operator never reads it",
       {call("f", "BITWISE_AND", {{"left", id("a")}, {"right", id("b")}}, F::OPERATOR, diamond)},
       "a & b"},
      {"details that are none", {bin("f", "LESS_THAN", id("a"), id("b"), Value())}, "a < b"},
      {"too long for the line: one break, before the operator",
       {bin("f", "GREATER_THAN", u(1), id("limit_value")),
        bin(un(1), "ADD", id("first_long_operand_name"), id("second_long_operand_name"))},
       "first_long_operand_name + second_long_operand_name\n> limit_value",
       60},
      {"nested groups break from the outside in",
       {bin("f", "AND", u(1), u(2)),
        bin(un(1), "EQUALS", id("first_long_operand_name"), id("second_long_operand_name")),
        bin(un(2), "EQUALS", id("third_long_operand_name"), id("fourth_long_operand_name"))},
       "first_long_operand_name = second_long_operand_name\n"
       "AND third_long_operand_name = fourth_long_operand_name",
       60},
  });
}

TEST_F(OperatorFormTest, FunctionFormIsTheCoresPlainCall) {
  check({
      {"BETWEEN written as a call, under the written name",
       {call("f", "BETWEEN", {{"expr", id("x")}, {"lower", num(1)}, {"upper", num(2)}}, F::FUNCTION,
             dict({{"original_function_name", "between"}}))},
       "between(x, 1, 2)"},
  });
}

TEST_F(OperatorFormTest, OperandCommentsEndTheirLine) {
  const auto commented = [](int n, std::string comment) {
    return FeatureSpec{.name = un(n),
                       .function = "VALUE",
                       .params = {{"value", id("b")}},
                       .meta = dict({{"trailing_comments", Value::list({Value(comment)})}})};
  };
  struct CommentCase {
    const char* what;
    std::vector<FeatureSpec> features;
    std::string expected;
  };
  const CommentCase cases[] = {
      {"a comment on the right operand alone breaks before the operator",
       {bin("f", "LESS_THAN", id("a"), u(1)), commented(1, "-- right")},
       "a\n        < b -- right"},
      {"inline comments first, a repeated trailing one printed once",
       {bin("f", "EQUALS", u(1), id("c"),
            dict({{"inline_operand_comments", dict({{"expr1", Value::list({"-- same"})},
                                                    {"expr2", Value::list({"-- r"})}})}})),
        commented(1, "-- same")},
       "b -- same\n        = c -- r"},
      {"the named-operand form repeats it, the first in block form on the operand's line (two "
       "line comments there read back as one, and after the right operand as its own)",
       {call("f", "BITWISE_OR", {{"left", u(1)}, {"right", id("c")}}, F::OPERATOR,
             dict({{"inline_operand_comments", dict({{"left", Value::list({"-- same"})}})}})),
        commented(1, "-- same")},
       "b /* same */ -- same\n        | c"},
      {"the digits form writes no inline comments",
       {call("f", "EQUALS", {{"expr1", id("b")}, {"expr2", id("c")}, {"digits", num(1)}},
             F::OPERATOR,
             dict({{"inline_operand_comments", dict({{"expr1", Value::list({"-- x"})}})}}))},
       "b =.1 c"},
      {"but an operand's own line comment still ends its line",
       {call("f", "EQUALS", {{"expr1", u(1)}, {"expr2", id("c")}, {"digits", num(1)}}),
        commented(1, "-- kept")},
       "b -- kept\n        =.1 c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto lf = catalogue(c.features);
    // Each comment once, where the operator's layout puts it: also when the operands print
    // without the comments they carry.
    EXPECT_EQ(top(*lf, "f"), c.expected);
    JtermOptions o{.top_level = true, .strip_inline_comments = true};
    EXPECT_EQ(pretty_print(_jterm_format(*lf, id("f"), o)), c.expected);
  }
}

TEST_F(OperatorFormTest, PostfixAndTypedNullTests) {
  check({
      {"untyped", {call("f", "IS_NULL", {{"expr", id("a")}})}, "a IS NULL"},
      {"typed",
       {call("f", "IS_NOT_NULL", {{"expr", id("a")}, {"type", type_of("BIGINT")}})},
       "a IS NOT NULL::BIGINT"},
      {"a looser operand",
       {call("f", "IS_NULL", {{"expr", u(1)}}), bin(un(1), "OR", id("a"), id("b"))},
       "(a OR b) IS NULL"},
  });
  // The plain postfix form no catalogue function names yet.
  auto lf = catalogue({{.name = "f", .function = "VALUE", .params = {{"expr", id("a")}}}});
  EXPECT_EQ(run(postfix_keyword("IS TRUE", "expr", Prec::PREDICATE), *lf, "f"), "a IS TRUE");
  // Factories without a level bind ATOM: every operator operand is parenthesised.
  auto sum = catalogue({{.name = "f", .function = "VALUE", .params = {{"expr", u(1)}}},
                        bin(un(1), "ADD", id("a"), id("b"))});
  EXPECT_EQ(run(postfix_keyword("!"), *sum, "f"), "(a + b) !");
}

// --- Predicates -------------------------------------------------------------------------------

FeatureSpec like(std::string name, std::string function, dm::ExprPtr patterns,
                 dm::ExprPtr escape = empty()) {
  return call(std::move(name), std::move(function),
              {{"expr1", id("a")}, {"patterns", std::move(patterns)}, {"escape", escape}});
}

TEST_F(OperatorFormTest, QuantifiedLikeListsItsPatterns) {
  check({
      {"two patterns",
       {like("f", "LIKE_ANY", array({str("a%"), str("b%")}))},
       "a LIKE ANY ('a%', 'b%')"},
      {"with an escape",
       {like("f", "ILIKE_ALL", array({str("a!%")}), str("!"))},
       "a ILIKE ALL ('a!%') ESCAPE '!'"},
      {"NOT after the value, where the parser reads it back",
       {like("f", "NOT_ILIKE_ALL", array({str("x")}))},
       "a NOT ILIKE ALL ('x')"},
      {"an empty list prints the argument itself",
       {like("f", "LIKE_NONE", array({}))},
       "a LIKE NONE ARRAY[]"},
      {"a list that is not an array constructor",
       {like("f", "LIKE_ANY", id("patterns")),
        {.name = "patterns", .function = "VALUE", .params = {{"value", str("x")}}}},
       "a LIKE ANY patterns"},
      {"a comparison pattern is parenthesised, a literal is not",
       {like("f", "LIKE_ANY", array({u(1), str("z")})), bin(un(1), "EQUALS", id("b"), id("c"))},
       "a LIKE ANY ((b = c), 'z')"},
      {"broken: keyword and ESCAPE lines",
       {like("f", "LIKE_ANY", array({str(std::string(30, 'p')), str(std::string(30, 'q'))}),
             str("!"))},
       "a\nLIKE ANY (\n    '" + std::string(30, 'p') + "',\n    '" + std::string(30, 'q') +
           "'\n)\nESCAPE '!'",
       40},
  });
}

TEST_F(OperatorFormTest, BetweenAndInLists) {
  const auto between = [](std::string function, dm::ExprPtr value, dm::ExprPtr digits = empty()) {
    return call("f", std::move(function),
                {{"expr", value}, {"lower", num(1)}, {"upper", num(10)}, {"digits", digits}});
  };
  const auto in = [](std::string function, dm::ExprPtr value, dm::ExprPtr list) {
    return call("f", std::move(function), {{"expr", value}, {"list_of_exprs", list}});
  };
  std::vector<dm::ExprPtr> many;
  for (int i = 0; i < 4; ++i)
    many.push_back(str("value_number_" + std::to_string(i)));
  check({
      {"plain", {between("BETWEEN", id("x"))}, "x BETWEEN 1 AND 10"},
      {"precision", {between("BETWEEN", id("x"), num(3))}, "x BETWEEN.3 1 AND 10"},
      {"negated after the value", {between("NOT_BETWEEN", id("x"))}, "x NOT BETWEEN 1 AND 10"},
      {"broken before the keyword and AND",
       {between("BETWEEN", id("a_rather_long_value_name"))},
       "a_rather_long_value_name\nBETWEEN 1\nAND 10",
       30},
      {"a looser value",
       {between("BETWEEN", u(1)), bin(un(1), "AND", id("a"), id("b"))},
       "(a AND b) BETWEEN 1 AND 10"},
      {"an arithmetic value",
       {between("BETWEEN", u(1)), bin(un(1), "ADD", id("a"), id("b"))},
       "a + b BETWEEN 1 AND 10"},
      {"in", {in("IN_LIST", id("x"), array({num(1), num(2)}))}, "x IN (1, 2)"},
      {"not in, empty", {in("NOT_IN_LIST", id("x"), array({}))}, "x NOT IN ()"},
      {"a list feature",
       {in("IN_LIST", id("x"), u(1)),
        call(un(1), "ARRAY_CONSTRUCTOR", {{"expressions", array({num(7)})}})},
       "x IN (7)"},
      {"one item a line",
       {in("IN_LIST", id("x"), array(many))},
       "x IN (\n    'value_number_0',\n    'value_number_1',\n    'value_number_2',\n"
       "    'value_number_3'\n)",
       40},
      {"a looser value",
       {in("IN_LIST", u(1), array({num(1)})), bin(un(1), "OR", id("a"), id("b"))},
       "(a OR b) IN (1)"},
  });
  // A list argument that is no list at all is the lookup's error.
  auto bad = catalogue({in("IN_LIST", id("x"), num(1))});
  try {
    top(*bad, "f");
    FAIL() << "no error";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "GET-INNER-EXPRS-NOT-ARRAY-OR-IDENTIFIER");
  }
}

TEST_F(OperatorFormTest, SignatureMessagesShowPlaceholders) {
  // Signature messages lay calls out with placeholder operands: one placeholder stands for a
  // whole IN list, and a placeholder type shows its label.
  add_function("IN_LIST", {"expr", "list_of_exprs"}, in_list_like("IN"));
  add_function("CAST", {"expr", "as_type"}, cast_like("CAST"));
  EXPECT_EQ(_render_via_formatting_pipeline("IN_LIST", {"expr", "list_of_exprs"},
                                            {{"expr", "BIGINT"}, {"list_of_exprs", "ARRAY"}},
                                            F::OPERATOR),
            "BIGINT IN (ARRAY)");
  EXPECT_EQ(_render_via_formatting_pipeline("CAST", {"expr", "as_type"},
                                            {{"expr", "VARCHAR"}, {"as_type", "TYPE"}}, F::KEYWORD),
            "CAST(VARCHAR AS TYPE)");
}

TEST_F(OperatorFormTest, Casts) {
  const auto cast = [](std::string function, dm::ExprPtr value, std::string type) {
    return call("f", std::move(function), {{"expr", value}, {"as_type", type_of(type)}});
  };
  check({
      {"short cast", {cast("CAST_PG", id("x"), "BIGINT")}, "x::BIGINT"},
      {"cast", {cast("CAST", id("x"), "VARCHAR")}, "CAST(x AS VARCHAR)"},
      {"its own name", {cast("TRY_CAST", id("x"), "DOUBLE")}, "TRY_CAST(x AS DOUBLE)"},
      {"an operator value stays bare",
       {cast("UNSAFE_CAST", u(1), "BIGINT"), bin(un(1), "ADD", id("a"), id("b"))},
       "UNSAFE_CAST(a + b AS BIGINT)"},
      {"broken",
       {cast("CAST", id("a_long_value_name"), "ARRAY<BIGINT>")},
       "CAST(\n    a_long_value_name AS ARRAY<BIGINT>\n)",
       39},
  });
}

} // namespace
} // namespace tarnvale::translator::format
