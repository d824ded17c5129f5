// Operators, predicates, identifiers, literals, types and select items as the listener records
// them: small statements through parse_actions, and the records or coded errors they give.
#include "components/parser/antlr/listener_test_support.h"

#include "components/parser/antlr/listener_rules.h"
#include "datamodel/types/Type.h"

namespace tarnvale::parser {
namespace {

using namespace listener_test;
using value::Value;

// The records of one SELECT statement: the temporary CREATE FEATURES' records (tokens first,
// each with its identity as "feature_name") and the SELECT's features.
struct Recorded : RecordList {
  // Starts as an empty list, so a default-made Recorded compares as having no selection;
  // recorded_in then overwrites it with the SELECT's own features.
  Value selected = Value::list();

  // Expected parameters written compactly: NAME a feature reference, #text a literal, ~NAME a
  // keyword token, %n a digit count, @ the type literal, =FN the record of function FN, &NAME a
  // field name (& alone: no name), null, and [..] lists.
  Value expect(std::string_view notation) const {
    // Each atom is resolved against the records of this same statement, so the result holds the
    // identities this parse produced. An expectation built from one Recorded should therefore be
    // compared with records of that one, not of another query.
    return parse_notation(notation, [this](const std::string& atom) { return atom_value(atom); });
  }

private:
  // Turns one atom of the notation into the value to compare with. The shared atoms are tried
  // first, then the type literal, then the keyword tokens, and whatever is left is read as a
  // feature reference.
  Value atom_value(const std::string& atom) const {
    // The forms #text, %n, =FN, &NAME and null have no branch below, so they have to be settled
    // here. One that slipped through would be looked up as a feature whose name includes the sign.
    if (const auto shared = shared_atom(atom))
      return *shared;
    // Used for the ~ form alone. For a one-letter atom such as A this is an empty string, which
    // does no harm, but an empty atom would make substr throw std::out_of_range.
    const std::string rest = atom.substr(1);
    // The type literal is matched by its function and not by its value, so a test that cares which
    // type was recorded has to read the token itself.
    if (atom == "@")
      return id([&](const Value& r) { return has(r, "function", Value("TYPE_LITERAL")); }, atom);
    switch (atom.front()) {
    // ~LESS_THAN matches the record with function KEYWORD_LITERAL and value LESS_THAN. Both
    // conditions are needed, since the value alone does not say which kind of token it belongs to.
    case '~':
      return id(
          [&](const Value& r) {
            return has(r, "function", Value("KEYWORD_LITERAL")) && has(r, "value", Value(rest));
          },
          atom);
    // A bare name is compared with "feature_used" as it stands, and names are recorded in upper
    // case: the column written a in a query has to be written A in the notation.
    default:
      return id(
          [&](const Value& r) {
            return has(r, "function", Value("FEATURE_IDENTIFIER")) &&
                   has(r, "feature_used", Value(atom));
          },
          atom);
    }
  }
};

// Splits one parse into the two halves the tests read: the CREATE FEATURES records, where tokens
// and functions are looked up, and the list the SELECT finally returns.
Recorded recorded_in(const Actions& actions) {
  Recorded out;
  out.records = actions.last_features("CREATE_FEATURES");
  out.selected = actions.last_features("SELECT_FEATURES");
  return out;
}

// Adds short ways to parse a statement and get its Recorded back. The base fixture supplies the
// parsing, the rejections and the collector of infringements.
class ListenerExpressionsTest : public ListenerRecordsTest {
protected:
  // Goes through parse, and so through the query cleaning, unlike record_uncleaned below.
  Recorded record(std::string_view query) { return recorded_in(parse(query)); }
  // The records of "SELECT <expression> AS x".
  Recorded select(std::string_view expression) {
    // "SELECT " is seven characters and columns count from 0, so an expression passed here starts
    // at column 7. Position checks in the tests rely on that, and errors name the feature X
    // because of the alias.
    return record("SELECT " + std::string(expression) + " AS x");
  }

  // The same for a text the query cleaning never saw (it folds doubled parentheses, say).
  Recorded record_uncleaned(const std::string& text) { return recorded_in(parse_uncleaned(text)); }
};

// The operator tables: an expression and the record its operator gives.
struct Form {
  // The expression is query text, the function is the name to look for in the records, and params
  // is written in the notation of Recorded::expect.
  std::string_view expression;
  std::string_view function;
  std::string_view params;
};

// ---- operators ----

TEST_F(ListenerExpressionsTest, OperatorsRecordTheirCatalogueFunctionOverOperandIdentities) {
  // Both ^ and ** must give POW, while / and // must stay apart as DIVIDE and DIVIDE_TYPE. The
  // signs are tried on a name here because a sign before a number becomes part of the literal, as
  // the literal tests show with -12.
  constexpr Form kCases[] = {
      {"a + b", "ADD", "[A, B]"},
      {"a - 1", "SUBTRACT", "[A, #1]"},
      {"a * b", "MULTIPLY", "[A, B]"},
      {"a / b", "DIVIDE", "[A, B]"},
      {"a // b", "DIVIDE_TYPE", "[A, B]"},
      {"a % b", "MODULO", "[A, B]"},
      {"a ^ b", "POW", "[A, B]"},
      {"a ** b", "POW", "[A, B]"},
      {"a & b", "BITWISE_AND", "[A, B]"},
      {"a | b", "BITWISE_OR", "[A, B]"},
      {"a << b", "BITWISE_SHIFT_LEFT", "[A, B]"},
      {"a >> b", "BITWISE_SHIFT_RIGHT", "[A, B]"},
      {"~a", "BITWISE_NOT", "[A]"},
      {"-a", "UNARY_MINUS", "[A]"},
      {"+a", "UNARY_PLUS", "[A]"},
  };
  for (const Form& c : kCases) {
    // Adds the expression to the message of a failed check; without it a failure in the loop would
    // not tell which row it came from.
    SCOPED_TRACE(c.expression);
    const Recorded r = select(c.expression);
    // Operands are tokens and carry no "params", so exactly one record may have that key. This
    // catches an operator that records a second function beside the expected one, which the lookup
    // by name would miss.
    ASSERT_EQ(r.where([](const Value& v) { return v.contains(Value("params")); }).size(), 1u);
    const Value op = r.only(c.function);
    EXPECT_EQ(op.getitem("params"), r.expect(c.params));
    // One position belongs to each operand: two for a + b, one for -a.
    EXPECT_EQ(op.getitem("param_positions").len(), op.getitem("params").len());
    EXPECT_EQ(op.getitem("stylistic_form"), Value("OPERATOR"));
    EXPECT_EQ(op.getitem("query_clause"), Value("SELECT"));
  }
}

TEST_F(ListenerExpressionsTest, NestedOperatorsReferToTheParenthesesAroundAnInnerOperator) {
  const Recorded r = record("SELECT (a + b) * c AS x");
  // The three records form a chain by identity: ADD is the parameter of PARENTHESIZED, which in
  // turn is the first parameter of MULTIPLY. The multiplication therefore never refers to ADD
  // directly.
  const Value add = r.only("ADD");
  const Value parens = r.only("PARENTHESIZED");
  const Value mul = r.only("MULTIPLY");
  EXPECT_EQ(parens.getitem("params"), Value::list({add.getitem("feature_name")}));
  EXPECT_EQ(parens.getitem("stylistic_form"), Value("SPECIAL"));
  EXPECT_EQ(parens.getitem("param_positions").len(), 1u);
  EXPECT_EQ(mul.getitem("params"), Value::list({parens.getitem("feature_name"), r.expect("C")}));
  // The parameter positions are those of the operand nodes: the parentheses begin at column 7.
  EXPECT_EQ(mul.getitem("param_positions").getitem(0).getitem("start_column"), Value(7));
  // In "SELECT (a + b) * c AS x" the opening parenthesis is at column 7, the closing one at 13,
  // the star at 15 and c at 17.
  EXPECT_EQ(mul.getitem("param_positions").getitem(1).getitem("start_column"), Value(17));
  // Inner records first.
  EXPECT_LT(add.getitem("declaration_order").as_int(),
            parens.getitem("declaration_order").as_int());
  // A record may refer only to identities declared before it, so the order has to be ADD, then the
  // parentheses, then MULTIPLY.
  EXPECT_LT(parens.getitem("declaration_order").as_int(),
            mul.getitem("declaration_order").as_int());

  const Recorded doubled = record_uncleaned("SELECT ((A)) AS X");
  // The records come in declaration order, so the inner pair is both[0], wrapping A, and the outer
  // pair is both[1], wrapping both[0]. Two pairs of parentheses give two records and are not
  // merged.
  const auto both = doubled.of("PARENTHESIZED");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].getitem("params"), doubled.expect("[A]"));
  EXPECT_EQ(both[1].getitem("params"), Value::list({both[0].getitem("feature_name")}));
}

// ---- logical operators ----

TEST_F(ListenerExpressionsTest, ConnectivesAreKeywordRecordsWithoutPositionsNeverFlattened) {
  // NOT a = b has to give NOT over the whole comparison, because NOT binds more loosely than =. In
  // a = 1 AND b the left operand is likewise the EQUALS record and the right one the plain name.
  constexpr Form kCases[] = {
      {"NOT a = b", "NOT", "[=EQUALS]"},
      {"a = 1 AND b", "AND", "[=EQUALS, B]"},
      {"a OR b", "OR", "[A, B]"},
  };
  for (const Form& c : kCases) {
    SCOPED_TRACE(c.expression);
    const Recorded r = select(c.expression);
    const Value op = r.only(c.function);
    EXPECT_EQ(op.getitem("params"), r.expect(c.params));
    EXPECT_EQ(op.getitem("stylistic_form"), Value("KEYWORD"));
    // This is what sets the connectives apart from the operators above and from the keyword
    // predicates below, which do carry "param_positions".
    EXPECT_FALSE(op.contains(Value("param_positions")));
  }
  // a AND b AND c is read from the left as (a AND b) AND c. It gives two AND records, the second
  // taking the first one's identity as its left operand, and not a single AND with three
  // parameters.
  const Recorded chain = record("SELECT a AND b AND c AS x");
  const auto ands = chain.of("AND");
  ASSERT_EQ(ands.size(), 2u);
  EXPECT_EQ(ands[0].getitem("params"), chain.expect("[A, B]"));
  EXPECT_EQ(ands[1].getitem("params"),
            Value::list({ands[0].getitem("feature_name"), chain.expect("C")}));
}

TEST_F(ListenerExpressionsTest, AConnectiveRuleHandedAnotherNodeIsRefused) {
  // The statement is parsed without running the listener over it, because the test needs a node to
  // hand to a rule by itself.
  quelm::ASTBuilder builder;
  auto parsed = builder.parse(clean_query("SELECT a = b AS x"), "multiStatement");
  // The tree owns its nodes and the search below keeps a bare pointer into it, so the tree has to
  // stay alive until the rule has been called.
  const auto tree = build_tree(std::move(parsed.nodes));
  const TreeNode* predicated = nullptr;
  // A depth-first search with its own stack. Children that are not trees, for which as_tree gives
  // null, are skipped, and the loop ends at the first Predicated node it meets.
  std::vector<const TreeNode*> stack{tree->root()};
  while (!stack.empty() && !predicated) {
    const TreeNode* n = stack.back();
    stack.pop_back();
    if (n->class_name() == "Predicated")
      predicated = n;
    for (const NodeView* c : n->children())
      if (c->as_tree())
        stack.push_back(c->as_tree());
  }
  // An ASSERT rather than an EXPECT, since the pointer is dereferenced further down and the test
  // must stop here if nothing was found.
  ASSERT_NE(predicated, nullptr);
  auto contexts = std::make_shared<const NativeContexts>();
  // The listener and its global state are given the same contexts object. The flag and the null
  // pointer are the same arguments that SelectRuleTest uses for its listener.
  CustomQuelmListener listener(std::make_shared<GlobalListenerState>(Value(), contexts),
                               std::make_shared<NoOpDebuggerSink>(), nullptr, false, contexts);
  try {
    // The exit rule of And is called with a Predicated node, a pairing the class names of the tree
    // would not lead to. The rule has to check the node it gets instead of recording some
    // connective for it.
    listener_rules::rule_table().find("And")->exit(listener, *predicated);
    // Reached only if the rule returned normally, which would mean that the wrong node was
    // accepted.
    FAIL();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "PARSER-UNKNOWN-LOGICAL-OPERATOR");
    EXPECT_EQ(e.message, "Internal parser error: unrecognized logical operator node.");
    // The alias was never walked by this listener, yet the error still has to name the feature
    // being defined.
    EXPECT_EQ(e.extensions.getitem("feature_name"), Value("X"));
  }
}

// ---- comparisons and predicates ----

TEST_F(ListenerExpressionsTest, ComparisonsAndChainsRecordOperatorsDigitsAndWrittenForm) {
  // The number of positions is listed apart from the parameters because the two differ: a digit
  // count is a parameter without a position, so a <>.2 b has three parameters and two positions.
  struct Case {
    std::string_view expression;
    std::string_view function;
    std::string_view params;
    std::size_t positions;
    bool original_operator; // {"original_operator": "<>"}
  };
  // A COMPARE_CHAIN has four parameters: the first operand, the operators as keyword tokens, the
  // remaining operands, and one digit count per operator. For a < b <.3 c these are A, two
  // LESS_THAN tokens, [B, C] and [null, %3], with null where no count was written. The three
  // positions are those of A, B and C.
  constexpr Case kCases[] = {
      {"a = b", "EQUALS", "[A, B]", 2, false},
      {"a <> b", "NOT_EQUALS", "[A, B]", 2, true},
      {"a != b", "NOT_EQUALS", "[A, B]", 2, false},
      {"a <>.2 b", "NOT_EQUALS", "[A, B, %2]", 2, true},
      {"x >.4 y", "GREATER_THAN", "[X, Y, %4]", 2, false},
      {"a <= 1", "LESS_THAN_OR_EQUALS", "[A, #1]", 2, false},
      {"a < b <= c", "COMPARE_CHAIN",
       "[A, [~LESS_THAN, ~LESS_THAN_OR_EQUALS], [B, C], [null, null]]", 3, false},
      {"a < b <.3 c", "COMPARE_CHAIN", "[A, [~LESS_THAN, ~LESS_THAN], [B, C], [null, %3]]", 3,
       false},
      {"a <> b = c", "COMPARE_CHAIN", "[A, [~NOT_EQUALS, ~EQUALS], [B, C], [null, null]]", 3,
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    const Recorded r = select(c.expression);
    const Value cmp = r.only(c.function);
    EXPECT_EQ(cmp.getitem("params"), r.expect(c.params));
    EXPECT_EQ(cmp.getitem("param_positions").len(), c.positions);
    EXPECT_EQ(cmp.getitem("stylistic_form"), Value("OPERATOR"));
    // <> and != share the function NOT_EQUALS, so the details keep the spelling <>. With != the
    // key is absent altogether, and so it is in a chain, even one written with <>.
    if (c.original_operator)
      EXPECT_EQ(cmp.getitem("stylistic_details"),
                Value::dict({{Value("original_operator"), Value("<>")}}));
    else
      EXPECT_FALSE(cmp.contains(Value("stylistic_details")));
  }
  // A digit count is an integer literal token of its own.
  const Recorded digits = record("SELECT a <>.2 b AS x");
  // The count is told from an ordinary number by its type, CustomIntegerLiteral, and by its
  // function, OTHER_LITERAL, where numbers written in an expression are FEATURE_LITERAL.
  const auto counts = digits.where(
      [](const Value& v) { return entry(v, "type") == Value("CustomIntegerLiteral"); });
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0].getitem("function"), Value("OTHER_LITERAL"));
  // The value is the integer 2 and not the text "2", unlike the value of an ordinary literal,
  // which is kept as text.
  EXPECT_EQ(counts[0].getitem("value"), Value(2));
  // A value expression without predicate records no function node.
  EXPECT_TRUE(record("SELECT a AS x")
                  .where([](const Value& v) { return v.contains(Value("params")); })
                  .empty());
  // A predicate of the WHERE clause carries that clause.
  EXPECT_EQ(record("SELECT a AS x WHERE b = 1").only("EQUALS").getitem("query_clause"),
            Value("WHERE"));
}

// The positions do not follow from the length of params. The list of IN and the type of IS NULL
// add none, a quantified pattern list adds one for the whole list, and a digit count adds none.
TEST_F(ListenerExpressionsTest, RangeMembershipPatternAndNullPredicatesAreKeywordRecords) {
  struct Case {
    std::string_view expression;
    std::string_view function;
    std::string_view params;
    std::size_t positions;
  };
  // Optional parts keep their slot in the parameters: IS NULL without a type gives null as its
  // second parameter, and LIKE ANY without ESCAPE gives null as its third. The trailing comma in
  // (a, b,) adds no element, and a list of one pattern or one value stays a list when a quantifier
  // or IN is written.
  constexpr Case kCases[] = {
      {"x BETWEEN 1 AND 5", "BETWEEN", "[X, #1, #5]", 3},
      {"x NOT BETWEEN.2 a AND b", "NOT_BETWEEN", "[X, A, B, %2]", 3},
      {"x IN (1)", "IN_LIST", "[X, [#1]]", 1},
      {"x NOT IN (a, b,)", "NOT_IN_LIST", "[X, [A, B]]", 1},
      {"s LIKE p", "LIKE", "[S, P]", 2},
      {"s NOT ILIKE p", "NOT_ILIKE", "[S, P]", 2},
      // One pattern in parentheses without quantifier reads as the plain form.
      {"s LIKE (p)", "LIKE", "[S, P]", 2},
      {"s NOT ILIKE (p)", "NOT_ILIKE", "[S, P]", 2},
      {"s LIKE ANY (p1, p2)", "LIKE_ANY", "[S, [P1, P2], null]", 2},
      {"s NOT LIKE NONE (p1)", "NOT_LIKE_NONE", "[S, [P1], null]", 2},
      {"s NOT ILIKE ALL (p1) ESCAPE esc", "NOT_ILIKE_ALL", "[S, [P1], ESC]", 3},
      {"x IS NULL", "IS_NULL", "[X, null]", 1},
      {"x IS NOT NULL::BIGINT", "IS_NOT_NULL", "[X, @]", 1},
      {"a DISPLAYS AS b", "DISPLAYS_AS", "[A, B]", 2},
      {"a NOT DISPLAYS AS b", "NOT_DISPLAYS_AS", "[A, B]", 2},
      {"a IS DISTINCT FROM b", "IS_DISTINCT_FROM", "[A, B]", 2},
      {"a IS NOT DISTINCT FROM b", "IS_NOT_DISTINCT_FROM", "[A, B]", 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    const Recorded r = select(c.expression);
    const Value p = r.only(c.function);
    EXPECT_EQ(p.getitem("params"), r.expect(c.params));
    // For LIKE ALL with an escape the three positions are the value, the pattern list and the
    // escape; without the escape there are two.
    EXPECT_EQ(p.getitem("param_positions").len(), c.positions);
    EXPECT_EQ(p.getitem("stylistic_form"), Value("KEYWORD"));
    // The parentheses in LIKE (p) or IN (1) belong to the predicate and must not be recorded as a
    // parenthesized expression.
    EXPECT_TRUE(r.of("PARENTHESIZED").empty());
  }
  // The pattern list of a quantified LIKE takes the position of the predicate node, from LIKE on.
  const Value any = record("SELECT s LIKE ANY (p1, p2) AS x").only("LIKE_ANY");
  // In "SELECT s LIKE ANY (p1, p2) AS x" the value s is at column 7 and LIKE at column 9. The
  // parenthesis of the list comes later, so this tells the two possible positions apart.
  EXPECT_EQ(any.getitem("param_positions").getitem(1).getitem("start_column"), Value(9));
}

TEST_F(ListenerExpressionsTest, PredicateErrorsAreCodedAndLocated) {
  // Without a quantifier, two patterns leave open whether one or all of them must match, so the
  // statement is refused rather than given a default.
  const auto several = rejection("SELECT s LIKE (p1, p2) AS x");
  EXPECT_EQ(several.code, "LIKE-MULTI-MISSING-QUANTIFIER");
  EXPECT_EQ(several.message,
            "Multiple patterns after LIKE or ILIKE require ANY, ALL, or NONE (for example `LIKE "
            "ANY (pat1, pat2)` or `ILIKE ALL (pat1, pat2)`).");
  EXPECT_EQ(locations_of(several),
            (std::vector<datamodel::Location>{{1, 9}, {1, 21}})); // "LIKE" to ")"
  EXPECT_EQ(several.extensions.getitem("feature_name"), Value("X"));

  // A single pattern has no place for an escape character: refused rather than dropped.
  for (std::string_view query :
       {"SELECT s LIKE p ESCAPE '!' AS x", "SELECT s NOT ILIKE (p) ESCAPE '!' AS x"}) {
    SCOPED_TRACE(query);
    const auto e = rejection(query);
    // The same code is expected with and without parentheses around the pattern, as both read as
    // the plain form.
    EXPECT_EQ(e.code, "LIKE-ESCAPE-NEEDS-QUANTIFIER");
    EXPECT_EQ(locations_of(e).front(), (datamodel::Location{1, 9})); // the predicate
  }

  // A digit count beyond 64 bits is refused, not overflowed.
  for (std::string_view query : {"SELECT a =.99999999999999999999 b AS x",
                                 "SELECT a BETWEEN.99999999999999999999 b AND c AS x"}) {
    SCOPED_TRACE(query);
    // 99999999999999999999 has twenty digits, while the largest signed 64-bit number,
    // 9223372036854775807, has nineteen. Both a comparison and BETWEEN are tried, so each has to
    // report the count under the same code.
    EXPECT_EQ(rejection(query).code, "PARSER-DIGIT-COUNT-OUT-OF-RANGE");
  }
}

// ---- constant evaluation ----

TEST_F(ListenerExpressionsTest, EvalConstKeepsItsExpressionAsTextBesideItsType) {
  // The spaces are part of the test: those next to the parenthesis and before AS are dropped,
  // while the double spaces inside 1  +  2 stay in the recorded text.
  const Recorded r = record("SELECT EVAL_CONST( 1  +  2  AS BIGINT) AS x");
  // Nothing inside the parentheses may leave a record of its own, neither the addition nor its two
  // numbers; the expression survives only as text.
  EXPECT_TRUE(r.of("ADD").empty());
  EXPECT_TRUE(r.of("FEATURE_LITERAL").empty()) << "no literal of the expression is recorded";
  const Value eval = r.only("EVAL_CONST");
  EXPECT_EQ(eval.getitem("params"), r.expect("[#1  +  2, @]"));
  EXPECT_EQ(eval.getitem("stylistic_form"), Value("OPERATOR"));
  // The expression has no record a position could point to, and the call carries no
  // "param_positions" key at all, not even an empty list.
  EXPECT_FALSE(eval.contains(Value("param_positions")));
  // The text is stored as an OTHER_LITERAL of type CustomStringLiteral, so it cannot be mistaken
  // for a string the query itself wrote, which is a FEATURE_LITERAL.
  const Value text = r.only("OTHER_LITERAL");
  EXPECT_EQ(text.getitem("type"), Value("CustomStringLiteral"));

  // A type inside the expression is not recorded; the one after AS is.
  const Recorded typed = record("SELECT EVAL_CONST(a IS NULL::VARCHAR AS BOOLEAN) AS x");
  // The statement contains two types, VARCHAR and BOOLEAN. Asking for the only TYPE_LITERAL checks
  // that one was recorded, and the next line that it is the one after AS.
  const Value type = typed.only("TYPE_LITERAL");
  EXPECT_EQ(datamodel::type_from_value(type.getitem("value"))->str(), "BOOLEAN");
  EXPECT_TRUE(typed.of("IS_NULL").empty());

  // Two calls over one text share its literal.
  const Recorded twice =
      record("SELECT EVAL_CONST(1 + 2 AS BIGINT) AS x, EVAL_CONST(1 + 2 AS BIGINT) AS y");
  // The two expressions have the same text, so one literal is recorded and both calls point to its
  // identity. The calls themselves stay two records, as x and y are separate features.
  EXPECT_EQ(twice.of("OTHER_LITERAL").size(), 1u);
  const auto evals = twice.of("EVAL_CONST");
  ASSERT_EQ(evals.size(), 2u);
  EXPECT_EQ(evals[0].getitem("params").getitem(0), evals[1].getitem("params").getitem(0));

  // An inner call is part of the outer one's text: leaving its expression gives back the outer
  // call's region, so neither it nor the rest of the outer expression is recorded.
  const Recorded nested = record("SELECT EVAL_CONST(EVAL_CONST(1 AS INT) + 3 AS BIGINT) AS x");
  // The inner call ends before + 3 is read. If leaving it ended the outer region as well, the
  // addition would show up here as a record.
  EXPECT_EQ(nested.of("ADD").size(), 0u);
  EXPECT_EQ(nested.of("EVAL_CONST").size(), 1u);
  EXPECT_EQ(nested.of("OTHER_LITERAL").size(), 1u);
  // A failed lookup shows up as a text beginning with "<no record", so this checks that a literal
  // holding the whole outer expression, inner call included, exists.
  EXPECT_FALSE(nested.expect("#EVAL_CONST(1 AS INT) + 3").as_str().starts_with("<no record"));

  // Unlike EVAL_CONST this form is recorded as SPECIAL and does carry a position for its argument.
  const Value literal = record("SELECT @EVAL_AS_LITERAL(a) AS x").only("EVAL_AS_LITERAL");
  EXPECT_EQ(literal.getitem("stylistic_form"), Value("SPECIAL"));
  EXPECT_EQ(literal.getitem("param_positions").len(), 1u);
}

// ---- identifiers and parameters ----

TEST_F(ListenerExpressionsTest, BuiltInConstantsParametersAndQuotedNames) {
  // An unquoted built-in constant is a call of it, in any letter case; quoted, it is a name.
  const Recorded r = record("SELECT pi AS x, Pi + 1 AS y, \"PI\" AS z");
  // The two calls come from x and from the left side of y, where the letter case differs. The
  // quoted "PI" of z must not be counted among them.
  const auto calls = r.of("PI");
  ASSERT_EQ(calls.size(), 2u);
  for (const Value& call : calls) {
    // The call has an empty parameter list and an empty "from", and no written form, since no
    // operator or keyword was used to write it.
    EXPECT_EQ(call.getitem("params"), Value::list());
    EXPECT_EQ(call.getitem("from"), Value::dict());
    EXPECT_FALSE(call.contains(Value("stylistic_form")));
  }
  const auto names = r.where([](const Value& v) {
    return v.getitem("function") == Value("FEATURE_IDENTIFIER") &&
           entry(v, "feature_used") == Value("PI");
  });
  ASSERT_EQ(names.size(), 1u);
  // The quoting is kept in the details because without it the name would read back as the
  // constant.
  EXPECT_EQ(names[0].getitem("stylistic_details"), Value::dict({{Value("quoted"), Value(true)}}));

  // $n is INPUT_PARAMETER over the integer literal n.
  const Recorded p = record("SELECT $12 AS x");
  const Value parameter = p.only("INPUT_PARAMETER");
  // #12 is the identity of the literal token, so the number is not stored inside the parameter
  // record itself.
  EXPECT_EQ(parameter.getitem("params"), p.expect("[#12]"));
  EXPECT_EQ(parameter.getitem("stylistic_form"), Value("OPERATOR"));
  EXPECT_EQ(p.only("FEATURE_LITERAL").getitem("type"), Value("IntegerLiteral"));

  // A quoted name may be a built-in constant's.
  const Recorded quoted = record("SELECT 1 AS \"version\"");
  // Unquoted, this alias is refused, as the next test shows; in quotes the statement is accepted
  // and selects one feature.
  EXPECT_EQ(quoted.selected.len(), 1u);
  EXPECT_EQ(quoted.where([](const Value& v) { return entry(v, "context") == Value("AS_NAME"); })[0]
                .getitem("stylistic_details")
                .getitem("quoted"),
            Value(true));
}

TEST_F(ListenerExpressionsTest, ReservedNamesAndUnnumberedParametersAreRefusedAtTheirNode) {
  struct Case {
    std::string_view query;
    std::string_view code;
    std::string_view message;
    // The line counts from 1 and the column from 0. The place is that of the offending name: the
    // alias in "SELECT 1 AS version" is at column 12, the field name in "SELECT ROW(1 AS order) AS
    // r" at column 16.
    datamodel::Location at;
  };
  // One code covers two cases with different advice: the name of a built-in constant can be called
  // with parentheses or quoted, while a reserved keyword can only be quoted. Both ways to name a
  // select item are tried, along with a field of a ROW and the name of a function.
  const Case kCases[] = {
      {"SELECT 1 AS version",
       "IDENTIFIER-IS-KEYWORD",
       "'VERSION' is reserved for the built-in constant VERSION(); choose a different feature "
       "name, use VERSION() for the constant, or double-quote it to use as an identifier.",
       {1, 12}},
      {"SELECT a := 1, 2 AS e",
       "IDENTIFIER-IS-KEYWORD",
       "'E' is reserved for the built-in constant E(); choose a different feature name, use E() "
       "for the constant, or double-quote it to use as an identifier.",
       {1, 20}},
      {"SELECT ROW(1 AS order) AS r",
       "IDENTIFIER-IS-KEYWORD",
       "'ORDER' is a reserved keyword in this position; double-quote it to use as an identifier.",
       {1, 16}},
      {"SELECT select(1) AS x",
       "FUNCTION-IS-KEYWORD",
       "'SELECT' cannot be used as a function name; it is a reserved keyword.",
       {1, 7}},
      {"SELECT ? AS x",
       "PARAMETER-POSITION-MISSING",
       "Query parameters must be numbered: write $1, $2, ... instead of '?'.",
       {1, 7}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    const auto e = rejection(c.query);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    // front() on an empty vector is undefined, so the test has to stop here if the error carries
    // no location.
    ASSERT_FALSE(locations_of(e).empty());
    EXPECT_EQ(locations_of(e).front(), c.at);
  }
}

// ---- literals ----

TEST_F(ListenerExpressionsTest, LiteralsKeepTheirTextKindAndQuoteStyle) {
  struct Case {
    std::string_view literal;
    std::string_view type;
    std::string_view value;
    bool backtick;
  };
  // A single quote in the content is kept doubled, however the literal was written: both 'it''s'
  // and `it's` give it''s. A doubled backtick becomes one. Unicode escapes are decoded: \0041 is
  // A, and with ! as the escape sign d!0061!! gives d, a and a single !. Binary digits are put in
  // upper case, while numbers, TRUE and NULL keep their text.
  constexpr Case kCases[] = {
      {"-12", "IntegerLiteral", "-12", false},     {"1.5", "DecimalLiteral", "1.5", false},
      {"1.5E3", "DoubleLiteral", "1.5E3", false},  {"TRUE", "BooleanLiteral", "TRUE", false},
      {"NULL", "NullLiteral", "NULL", false},      {"'it''s'", "StringLiteral", "it''s", false},
      {"`it's`", "StringLiteral", "it''s", true},  {"U&'x'", "StringLiteral", "x", false},
      {"`b``c`", "StringLiteral", "b`c", true},    {"U&'\\0041'''", "StringLiteral", "A''", false},
      {"U&'d!0061!!' UESCAPE '!'", "StringLiteral", "da!", false},
      {"X'0a1B'", "BinaryLiteral", "0A1B", false}, {"X''", "BinaryLiteral", "", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.literal);
    const Recorded r = select(c.literal);
    // For -12 this also checks that the sign belongs to the one literal and is not a separate
    // UNARY_MINUS over 12.
    const Value lit = r.only("FEATURE_LITERAL");
    EXPECT_EQ(lit.getitem("type"), Value(c.type));
    EXPECT_EQ(lit.getitem("value"), Value(c.value));
    EXPECT_EQ(lit.getitem("stylistic_form"), Value("LITERAL"));
    // The literal starts where its text starts, so a sign or a prefix such as U& or X counts as
    // part of it.
    EXPECT_EQ(lit.getitem("start_column"), Value(7));
    if (c.backtick)
      EXPECT_EQ(lit.getitem("stylistic_details"),
                Value::dict({{Value("quote_style"), Value("BACKTICK")}}));
    else
      EXPECT_FALSE(lit.contains(Value("stylistic_details")));
  }
  // Three hexadecimal digits do not make whole bytes. The message quotes the literal as it was
  // written, prefix and quotes included.
  const auto odd = rejection("SELECT X'012' AS x");
  EXPECT_EQ(odd.code, "LITERAL-BINARY-INVALID-FORMAT");
  EXPECT_EQ(odd.message, "BINARY literals require an even-length hex string (for example X'0102' "
                         "or BINARY '0102'); got \"X'012'\".");
  EXPECT_EQ(locations_of(odd), (std::vector<datamodel::Location>{{1, 7}}));
  EXPECT_EQ(odd.extensions.getitem("feature_name"), Value("X"));
  // The length is even here but z is not a hexadecimal digit; the same code covers both mistakes.
  EXPECT_EQ(rejection("SELECT X'zz' AS x").code, "LITERAL-BINARY-INVALID-FORMAT");
}

TEST_F(ListenerExpressionsTest, TypedLiteralsAreValidatedAndRecordedUnderTheCanonicalType) {
  struct Case {
    std::string_view literal;
    std::string_view type;
    std::string_view value;
  };
  // The type is recorded under its canonical name, so INT64 gives BIGINT and FLOAT64 gives DOUBLE,
  // and hexadecimal digits go to upper case. A plus sign leaves an interval as it was. A minus
  // sign also turns -2 HOURS into 2 HOURS, and the unit keeps its letter case.
  constexpr Case kCases[] = {
      {"DATE '2024-01-31'", "DATE", "2024-01-31"},
      {"INT64 '5'", "BIGINT", "5"},
      {"FLOAT64 '1.5'", "DOUBLE", "1.5"},
      {"BINARY '0a0b'", "BINARY", "0A0B"},
      {"INTERVAL '3 DAYS'", "INTERVAL", "3 DAYS"},
      {"INTERVAL + '2 DAYS'", "INTERVAL", "2 DAYS"},
      // A minus sign negates every amount, so the text reads back as the negated interval.
      {"INTERVAL - '3 days 1 minute'", "INTERVAL", "-3 days -1 minute"},
      {"INTERVAL - '-2 HOURS'", "INTERVAL", "2 HOURS"},
      {"TYPE 'BIGINT'", "TYPE", "BIGINT"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.literal);
    const Recorded r = select(c.literal);
    const Value lit = r.only("FEATURE_LITERAL");
    EXPECT_EQ(lit.getitem("type"), Value(c.type));
    EXPECT_EQ(lit.getitem("value"), Value(c.value));
    // The keys are compared in order and in full. That pins the layout of the record, and it also
    // shows that no "stylistic_details" is added: the alias the query used, such as INT64, is not
    // kept.
    std::vector<std::string> keys;
    for (const auto& k : lit.as_dict().keys())
      keys.push_back(k.as_str());
    EXPECT_EQ(keys, (std::vector<std::string>{"function", "value", "type", "start_line",
                                              "start_column", "stop_line", "stop_column",
                                              "start_index", "stop_index", "declaration_order",
                                              "stylistic_form", "query_clause", "feature_name"}));
  }
}

TEST_F(ListenerExpressionsTest, TypedLiteralErrorsNameTheFamilyAndTheWholeLiteral) {
  struct Case {
    std::string_view literal;
    std::string_view code;
    bool names_feature; // raised by the rule itself, not by the text check
  };
  // The rows from BINARY to INTERVAL fail on their text or their family, the last four on the type
  // name or the sign. HUGEINT and INT128 have codes of their own instead of the general one for
  // unsupported types, and a sign is refused for BIGINT although INTERVAL takes one.
  constexpr Case kCases[] = {
      {"BINARY '012'", "LITERAL-BINARY-INVALID-FORMAT", false},
      {"BOOLEAN 'true'", "LITERAL-BOOLEAN-USE-KEYWORD", false},
      {"VARCHAR 'abc'", "LITERAL-VARCHAR-USE-STRING", false},
      {"INT64 'x'", "LITERAL-INTEGER-INVALID-FORMAT", false},
      {"DATE 'x'", "LITERAL-DATE-INVALID-FORMAT", false},
      {"INTERVAL - 'P1D'", "LITERAL-INTERVAL-INVALID-FORMAT", false},
      {"EMPTY 'x'", "LITERAL-TYPE-NON-SUPPORTED", true},
      {"HUGEINT '1'", "HUGEINT-NOT-SUPPORTED", true},
      {"INT128 '1'", "INT128-NOT-SUPPORTED", true},
      {"BIGINT - '5'", "LITERAL-SIGN-NOT-SUPPORTED", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.literal);
    const auto e = rejection("SELECT " + std::string(c.literal) + " AS x");
    EXPECT_EQ(e.code, c.code);
    const auto at = locations_of(e);
    // There are two locations, the type name and the quoted text, so the whole literal is marked
    // and not just its first word.
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[0], (datamodel::Location{1, 7}));
    // The offset of the first quote in the literal is added to the seven characters of "SELECT ".
    // For BIGINT - '5' the quote is at offset 9, which gives column 16.
    EXPECT_EQ(at[1].column, static_cast<std::int64_t>(7 + c.literal.find('\'')));
    EXPECT_EQ(e.extensions.contains(Value("feature_name")), c.names_feature);
  }
  EXPECT_EQ(rejection("SELECT EMPTY 'x' AS x").message,
            "Typed literals only support the built-in scalar and meta type names; 'EMPTY' is not "
            "allowed here.");
}

// ---- constructors ----

TEST_F(ListenerExpressionsTest, ConstructorsRecordElementsNamesAndTheirWrittenForm) {
  // The keyword and the brackets are listed apart, since ARRAY and LIST give the same function, as
  // do ROW and STRUCT, and only the details tell how the constructor was written.
  struct Case {
    std::string_view expression;
    std::string_view function;
    std::string_view params;
    std::string_view keyword;
    std::string_view brackets;
    std::vector<std::string> infringements;
  };
  // A row has a second list with one entry for each field: ROW(1, 2) gives two empty names, so
  // values and names always line up in these cases. A field may be named by 1 AS a or b := 2. The
  // wrong keyword and the wrong brackets are reported separately, the keyword first, and an empty
  // array still records an empty list.
  const Case kCases[] = {
      {"ARRAY(1, 2, 3,)", "ARRAY_CONSTRUCTOR", "[[#1, #2, #3]]", "ARRAY", "PARENS", {}},
      {"ARRAY()", "ARRAY_CONSTRUCTOR", "[[]]", "ARRAY", "PARENS", {}},
      {"LIST[1, a]",
       "ARRAY_CONSTRUCTOR",
       "[[#1, A]]",
       "LIST",
       "BRACKETS",
       {"USE-ARRAY", "USE-PARENS-ARRAY"}},
      {"ROW(1 AS a, b := 2)", "ROW_CONSTRUCTOR", "[[#1, #2], [&A, &B]]", "ROW", "PARENS", {}},
      {"ROW(1, 2)", "ROW_CONSTRUCTOR", "[[#1, #2], [&, &]]", "ROW", "PARENS", {}},
      {"STRUCT[1 AS a]",
       "ROW_CONSTRUCTOR",
       "[[#1], [&A]]",
       "STRUCT",
       "BRACKETS",
       {"USE-ROW", "USE-PARENS-ROW"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expression);
    const Recorded r = select(c.expression);
    const Value ctor = r.only(c.function);
    EXPECT_EQ(ctor.getitem("params"), r.expect(c.params));
    EXPECT_EQ(ctor.getitem("stylistic_form"), Value("OPERATOR"));
    EXPECT_EQ(ctor.getitem("stylistic_details"),
              Value::dict({{Value("constructor_keyword"), Value(c.keyword)},
                           {Value("constructor_brackets"), Value(c.brackets)}}));
    // The lists must match exactly on each pass, so the collector must not carry over what an
    // earlier statement reported.
    EXPECT_EQ(infringement_codes(), c.infringements);
  }
  (void)record("SELECT LIST(1) AS x");
  // LIST(1) already has parentheses, so only the keyword is reported.
  ASSERT_EQ(collector_->infringements.size(), 1u);
  EXPECT_EQ(collector_->infringements[0].message,
            "Use ARRAY() instead of LIST() (defining feature X)");
  // The two locations run from the keyword at column 7 to the closing parenthesis at column 13.
  EXPECT_EQ(collector_->infringements[0].location,
            (std::vector<datamodel::Location>{{1, 7}, {1, 13}}));

  // The brackets are compared after parsing has succeeded in reading the constructor, which is why
  // the message can name both signs.
  const auto array = rejection("SELECT ARRAY(1, 2] AS x");
  EXPECT_EQ(array.code, "PARSER-DELIMITER-MISMATCH");
  EXPECT_EQ(array.message, "Array constructor opened with '(' but closed with ']'.");
  const auto row = rejection("SELECT STRUCT[1 AS a) AS x");
  EXPECT_EQ(row.message, "Row constructor opened with '[' but closed with ')'.");
  EXPECT_TRUE(infringement_codes().empty()) << "nothing is reported for a refused constructor";
}

// ---- types ----

TEST_F(ListenerExpressionsTest, TypeExpressionsBuildOneTypeWithItsWrittenForm) {
  // text is what the built type prints, and details is the printed form of its stylistic details,
  // where None means that nothing about the spelling was kept.
  struct Case {
    std::string_view type;
    std::string_view text; // the type's query-language text
    std::string_view details;
    std::vector<std::string> infringements;
  };
  // A DECIMAL without numbers becomes DECIMAL(18,3), and has_explicit_params then tells it from
  // one that was written out. TIMESTAMPTZ has the flag set although it shows no number. BIGINT[]
  // is accepted without a report, while LIST and STRUCT with parentheses give two, keyword first.
  // The details checked are those of the outermost type, so the inner ROW of a STRUCT does not
  // show in them.
  const Case kCases[] = {
      {"INT64", "BIGINT", "None", {"USE-CANONICAL-TYPE"}},
      {"STRING", "VARCHAR", "None", {"USE-CANONICAL-TYPE"}},
      {"BOOL", "BOOLEAN", "None", {"USE-CANONICAL-TYPE"}},
      {"INT32", "INT", "None", {"USE-CANONICAL-TYPE"}},
      {"(BIGINT)", "BIGINT", "None", {}},
      {"DECIMAL", "DECIMAL(18,3)", "{'has_explicit_params': False}", {}},
      {"DECIMAL(12, 4)", "DECIMAL(12,4)", "{'has_explicit_params': True}", {}},
      {"TIMESTAMP", "TIMESTAMP", "{'has_explicit_params': False}", {}},
      {"TIMESTAMP(3)", "TIMESTAMP(3)", "{'has_explicit_params': True}", {}},
      {"TIMESTAMPTZ", "TIMESTAMPTZ", "{'has_explicit_params': True}", {}},
      {"ARRAY<BIGINT>", "ARRAY<BIGINT>", "{'type_keyword': 'ARRAY', 'type_brackets': 'ANGLE'}", {}},
      {"BIGINT[]", "ARRAY<BIGINT>", "{'type_keyword': 'ARRAY', 'type_brackets': 'SUFFIX'}", {}},
      {"LIST(BIGINT)",
       "ARRAY<BIGINT>",
       "{'type_keyword': 'LIST', 'type_brackets': 'PARENS'}",
       {"USE-ARRAY", "USE-ANGLE-BRACKETS-ARRAY"}},
      {"ARRAY<BIGINT#ORDERS>",
       "ARRAY<BIGINT#ORDERS>",
       "{'type_keyword': 'ARRAY', 'type_brackets': 'ANGLE'}",
       {}},
      {"ROW<y BIGINT, x ARRAY<VARCHAR>>",
       "ROW<Y BIGINT, X ARRAY<VARCHAR>>",
       "{'type_keyword': 'ROW', 'type_brackets': 'ANGLE'}",
       {}},
      {"STRUCT(x ROW<z BIGINT>, y INT)",
       "ROW<X ROW<Z BIGINT>, Y INT>",
       "{'type_keyword': 'STRUCT', 'type_brackets': 'PARENS'}",
       {"USE-ROW", "USE-ANGLE-BRACKETS-ROW"}},
      {"ROW<x BIGINT>#ORDERS",
       "ROW<X BIGINT>#ORDERS",
       "{'type_keyword': 'ROW', 'type_brackets': 'ANGLE'}",
       {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    // IS NULL takes a type after ::, which gives a place to write each type expression without
    // involving a cast.
    const Recorded r = record("SELECT a IS NULL::" + std::string(c.type) + " AS x");
    // Nested types must end in one token: STRUCT(x ROW<z BIGINT>, y INT) contains four types but
    // leaves a single TYPE_LITERAL.
    const Value token = r.only("TYPE_LITERAL");
    EXPECT_EQ(token.getitem("type"), Value("TypeLiteral"));
    EXPECT_EQ(r.only("IS_NULL").getitem("params"), r.expect("[A, @]"));
    const auto type = datamodel::type_from_value(token.getitem("value"));
    // The type is dereferenced below, so a value that cannot be turned back into a type has to end
    // the test here.
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->str(), c.text);
    EXPECT_EQ(type->stylistic_details.repr(), c.details);
    EXPECT_EQ(infringement_codes(), c.infringements);
  }
  (void)record("SELECT a IS NULL::INT64 AS x");
  ASSERT_EQ(collector_->infringements.size(), 1u);
  EXPECT_EQ(collector_->infringements[0].message,
            "Use canonical type BIGINT instead of alias INT64 (defining feature X)");

  // An entity annotation is a feature reference of its own, filed under the name's text.
  const Recorded entity = record("SELECT a IS NULL::BIGINT#ORDERS AS x");
  // The annotation gives a FEATURE_IDENTIFIER record beside the type token. The filter also asks
  // for the absence of "origins", so an ORDERS record that carries that key is not counted.
  EXPECT_EQ(entity
                .where([](const Value& v) {
                  return v.getitem("function") == Value("FEATURE_IDENTIFIER") &&
                         entry(v, "feature_used") == Value("ORDERS") &&
                         !v.contains(Value("origins"));
                })
                .size(),
            1u);
}

TEST_F(ListenerExpressionsTest, TypeExpressionErrorsStopBeforeAnythingIsReported) {
  struct Case {
    std::string_view type;
    std::string_view code;
  };
  // A trailing annotation is refused for ARRAY although ROW accepts one. In ROW<x BIGINT, VARCHAR>
  // the second field has a type but no name. The precision in the last row has twenty digits and
  // does not fit in 64 bits.
  constexpr Case kCases[] = {
      {"INT128", "INT128-NOT-SUPPORTED"},
      {"HUGEINT", "HUGEINT-NOT-SUPPORTED"},
      {"ARRAY<BIGINT>#ORDERS", "ENTITY-ANNOTATION-NOT-SUPPORTED-ARRAY-TYPE"},
      {"ROW<x BIGINT, VARCHAR>", "ROW-FIELD-ERROR"},
      {"DECIMAL(99999999999999999999, 1)", "TYPE-PARAMETER-OUT-OF-RANGE"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    const auto e = rejection("SELECT a IS NULL::" + std::string(c.type) + " AS x");
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.extensions.getitem("feature_name"), Value("X"));
    // The rule has to finish its checks before it reports on style, otherwise a refused statement
    // would leave infringements behind.
    EXPECT_TRUE(infringement_codes().empty());
  }
  EXPECT_EQ(rejection("SELECT a IS NULL::ARRAY<BIGINT>#ORDERS AS x").message,
            "ARRAY type syntax does not support a trailing entity annotation (#ORDERS); annotate "
            "the element type instead (for example ARRAY<BIGINT#ORDERS>).");
}

// ---- select items ----

TEST_F(ListenerExpressionsTest, SelectItemsAreSelectedUnderTheirNameExpressionOrStarText) {
  // Six items give four selected entries. The second * repeats the first, and ns.* and ns:* are
  // two spellings of one star, both filed as *(IN NS).
  const Recorded r = record("SELECT a + 1 AS x COMMENT 'note', b, *, *, ns.*, ns:*");
  EXPECT_EQ(r.selected, Value::list({Value("X"), r.expect("B"), Value("*"), Value("*(IN NS)")}));
  const Value name =
      r.where([](const Value& v) { return entry(v, "context") == Value("AS_NAME"); })[0];
  const Value add = r.only("ADD");
  // The name record refers to the expression through its identity, which is why it has to be
  // declared after it, as the next check asks.
  EXPECT_EQ(name.getitem("expression"), add.getitem("feature_name"));
  EXPECT_GT(name.getitem("declaration_order").as_int(), add.getitem("declaration_order").as_int());
  // The comment of the item is attached to the record of the expression, here the addition.
  EXPECT_EQ(add.getitem("feature_comments"), Value("note"));
  const auto stars = r.where([](const Value& v) {
    return v.getitem("function") == Value("OTHER_LITERAL") &&
           entry(v, "type") == Value("QueryLiteral");
  });
  // The star literals are shared in the same way as the selected entries: four stars in the query,
  // two records.
  ASSERT_EQ(stars.size(), 2u);
  EXPECT_EQ(stars[0].getitem("value"), Value("*"));
  EXPECT_EQ(stars[1].getitem("value"), Value("*(IN NS)"));
}

// The rules of one class called on the first node of that class, as the walk would.
class SelectRuleTest : public ListenerExpressionsTest {
protected:
  // Parses the text and keeps the tree without walking it, so a test decides which rules run. It
  // does not reset the listener: whatever earlier rules stored stays until the test clears it. A
  // failed ASSERT leaves only this function, not the test that called it.
  void load(const std::string& text) {
    quelm::ASTBuilder builder;
    auto parsed = builder.parse(clean_query(text), "multiStatement");
    ASSERT_TRUE(parsed.errors.empty()) << text;
    // Replaces the previous tree, so a node taken from an earlier text must not be used after
    // this.
    tree_ = build_tree(std::move(parsed.nodes));
  }
  // The last child pushed is the first one popped, so among siblings of the wanted class the later
  // one is found first. A text with several such nodes should not depend on which one is returned.
  const TreeNode* first(std::string_view cls) const {
    std::vector<const TreeNode*> stack{tree_->root()};
    while (!stack.empty()) {
      const TreeNode* n = stack.back();
      stack.pop_back();
      if (n->class_name() == cls)
        return n;
      for (const NodeView* c : n->children())
        if (c->as_tree())
          stack.push_back(c->as_tree());
    }
    // The failure is recorded, and the root is returned so that the calling helper still has a
    // valid node to pass on.
    ADD_FAILURE() << "no " << cls;
    return tree_->root();
  }
  // The entry found is dereferenced directly, so the class name has to be one the rule table
  // knows. The same goes for exit below.
  void enter(std::string_view cls) {
    listener_rules::rule_table().find(cls)->enter(listener_, *first(cls));
  }
  void exit(std::string_view cls) {
    listener_rules::rule_table().find(cls)->exit(listener_, *first(cls));
  }
  GlobalListenerState& state() { return *listener_.global_state; }

  std::shared_ptr<const NativeTree> tree_;
  // Declared before listener_, because members are initialized in the order of their declaration
  // and the listener's initializer already uses the contexts.
  std::shared_ptr<const NativeContexts> contexts_ = std::make_shared<const NativeContexts>();
  CustomQuelmListener listener_{std::make_shared<GlobalListenerState>(Value(), contexts_),
                                std::make_shared<NoOpDebuggerSink>(), nullptr, false, contexts_};
};

TEST_F(SelectRuleTest, AStarNamesTheQueryTablesAndAFilteredStarKeepsItsText) {
  load("SELECT *");
  // No walk has run, so the tables the star should name are put into the state by hand. The same
  // rule is then called again with an empty table list.
  state().set_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY,
                    Value::dict({{Value("tables"), Value::list({Value("T1"), Value("NS.T2")})}}));
  exit("SelectAllBare");
  state().set_value(AntlrSetValueEnum::QUERY_PROPERTIES_SUBQUERY,
                    Value::dict({{Value("tables"), Value::list()}}));
  exit("SelectAllBare");
  // The two calls give different texts and therefore two entries, although both came from the same
  // node.
  EXPECT_EQ(state().get_values(AntlrSetValueEnum::SELECT_FEATURE).as_dict().values().size(), 2u);
  std::vector<Value> texts;
  for (const auto& [id, text] : listener_._dict_to_list(AntlrSetValueEnum::SELECT_FEATURE))
    texts.push_back(text);
  // With tables the star becomes *(IN T1, NS.T2), naming them in the order of the list; with none
  // it stays a plain *.
  EXPECT_EQ(texts, (std::vector<Value>{Value("*(IN T1, NS.T2)"), Value("*")}));

  load("  SELECT *(  FEATURES IN ns ) ");
  enter("SelectSome");
  // Entering marks the state as being inside the star, and leaving has to clear the mark again, or
  // later items would still be treated as part of it.
  EXPECT_EQ(state().get_value(AntlrSetValueEnum::INSIDE_SQL_QUERY), Value("select_some"));
  // Plants a registered feature as if a rule inside the parentheses had stored one, so that the
  // exit has something to discard.
  state().set_value(AntlrSetValueEnum::REGISTER_FEATURE, Value::dict(), std::string("ID_X"));
  exit("SelectSome");
  EXPECT_TRUE(state().get_value(AntlrSetValueEnum::INSIDE_SQL_QUERY).is_none());
  EXPECT_TRUE(state().get_value(AntlrSetValueEnum::REGISTER_FEATURE).is_none())
      << "nothing inside the parentheses is stored";
  const auto selected = listener_._dict_to_list(AntlrSetValueEnum::SELECT_FEATURE);
  // back() is the newest entry, as the two stars from the first half are still held. The spaces
  // inside the parentheses stay, those around the statement do not matter, and ns is in upper
  // case.
  EXPECT_EQ(selected.back().second, Value("*(  FEATURES IN NS )"));
  // The token is filed under the same identity as the selected entry, so the star's text can be
  // found from the selection.
  const Value token =
      state().get_value(AntlrSetValueEnum::REGISTER_TOKEN, selected.back().first).getitem(0);
  EXPECT_EQ(token.getitem("type"), Value("QueryLiteral"));
}

TEST_F(SelectRuleTest, NestedQueriesAndExtendOnConditionsChangeWhatLiteralsRecord) {
  // Inside a nested query literals are field literals; inside an EXTEND ON condition the plain
  // ones are not recorded while typed literals are, and a bad binary literal still fails.
  load("SELECT DATE '2024-01-31' AS d, 1 AS i, ARRAY(2) AS a, ROW(3 AS f) AS r");
  // Set by hand, as no nested query was entered; the literal rules read it to choose FIELD_LITERAL
  // and to add the name of the query to the record.
  state().set_value(AntlrSetValueEnum::NESTED_QUERY_NAME, Value("ID_NESTED"));
  exit("TypeConstructor");
  exit("IntegerLiteral");
  for (const auto& [id, r] : listener_._dict_to_list(AntlrSetValueEnum::REGISTER_TOKEN)) {
    EXPECT_EQ(r.getitem("function"), Value("FIELD_LITERAL"));
    EXPECT_EQ(r.getitem("nested_query_name"), Value("ID_NESTED"));
  }
  // Clears the name of the nested query and the tokens of the first half, so that the count below
  // covers only the four calls that follow.
  state().init_values();
  // A depth above zero means that the listener is inside an EXTEND ON condition.
  listener_._extend_on_opaque_depth_value = 1;
  exit("TypeConstructor");
  exit("IntegerLiteral");
  exit("ArrayConstructor");
  exit("RowConstructor");
  const auto tokens = listener_._dict_to_list(AntlrSetValueEnum::REGISTER_TOKEN);
  // Four rules ran, but only two tokens may remain: the date and the name of the row's field. The
  // integer leaves none.
  ASSERT_EQ(tokens.size(), 2u);
  EXPECT_EQ(tokens[0].second.getitem("type"), Value("DATE"));
  EXPECT_EQ(tokens[1].second.getitem("type"), Value("FieldLiteral")) << "the row's field name";
  // Neither the array nor the row may be registered as a function here, although the field name of
  // the row was.
  EXPECT_TRUE(listener_._dict_to_list(AntlrSetValueEnum::REGISTER_FEATURE).empty());

  load("SELECT X'012' AS x");
  // The depth is still 1, so the literal would not be recorded, yet its three digits must be
  // checked all the same.
  EXPECT_THROW(exit("BinaryLiteral"), shared::UserException);
}

} // namespace
} // namespace tarnvale::parser
