/*
 * Pins down how the expression grammar reads its input, from operator grouping to the members that
 * parse-tree nodes expose. The first tests are tables of inputs: one compares the whole tree's
 * shape, one looks for a node class, one expects refusal. The later tests parse one form at a
 * time, find its context by type and read its labelled members, so a renamed or moved label in the
 * grammar breaks them. The expression rule can stop before the end of the text, so the acceptance
 * and refusal tables also check that the parser's current token is EOF. The tests share no state,
 * and node pointers are read before `session` is assigned again.
 */
#include "grammar_support.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using grammar_test::class_name;
using grammar_test::expression_shape;
using grammar_test::find;
using grammar_test::find_as;
using grammar_test::parse;
using grammar_test::text;
using quelm::StartRule;

// One input with the full grouping expected for it. Inner parentheses bind tighter, so `(Or A (And
// B C))` says that AND grouped before OR.
struct ShapeCase {
  std::string_view input;
  // Operators show as their class name followed by their operands, and simple operands as their
  // source text. A predicate shows as its left operand and the predicate's class, without the
  // right-hand side. A leading `partial: ` means that input was left over after the expression.
  std::string_view shape;
};

// Grouping by precedence and associativity, and the outcomes where the lowest alternative wins.
TEST(QuelmExpressions, PrecedenceAndGrouping) {
  // Rows that share operators fix their relative levels, so read them in groups. `^` groups to the
  // left, giving (2 ^ 3) ^ 2, and a unary minus binds tighter than `^`. `||` is looser than `+`
  // and `|`, while `<<` is looser than `+` but tighter than `&`. Moving an alternative in the
  // grammar can change several of these rows at once.
  const ShapeCase cases[] = {
      {"A - B - C", "(ArithmeticBinary (ArithmeticBinary A B) C)"},
      {"1 + 2 * 3", "(ArithmeticBinary 1 (ArithmeticBinary 2 3))"},
      {"2 ^ 3 ^ 2", "(ArithmeticBinary (ArithmeticBinary 2 3) 2)"},
      {"2 ** 3 * 4", "(ArithmeticBinary (ArithmeticBinary 2 3) 4)"},
      {"A // B % C", "(ArithmeticBinary (ArithmeticBinary A B) C)"},
      {"A || B || C", "(Concatenation (Concatenation A B) C)"},
      {"A || B + C", "(Concatenation A (ArithmeticBinary B C))"},
      {"- A * B", "(ArithmeticBinary (ArithmeticUnary A) B)"},
      {"-X ^ 2", "(ArithmeticBinary (ArithmeticUnary X) 2)"},
      {"~A + B", "(ArithmeticBinary (BitwiseNot A) B)"},
      {"A ^ -B", "(ArithmeticBinary A (ArithmeticUnary B))"},
      {"+A", "(ArithmeticUnary A)"},
      {"X AT TIME ZONE 'UTC' + 1", "(ArithmeticBinary (AtTimeZone X) 1)"},
      {"-X AT TIME ZONE 'UTC'", "(ArithmeticUnary (AtTimeZone X))"},
      {"A | B & C", "(BitwiseBinary A (BitwiseBinary B C))"},
      {"A & B << C", "(BitwiseBinary A (BitwiseBinary B C))"},
      {"A << B + C", "(BitwiseBinary A (ArithmeticBinary B C))"},
      {"A >> B", "(BitwiseShiftRight A B)"},
      {"A > > B", "(BitwiseShiftRight A B)"},
      {"A >> B & C", "(BitwiseBinary (BitwiseShiftRight A B) C)"},
      {"A | B || C", "(Concatenation (BitwiseBinary A B) C)"},
      // -1 is a signed number (first alternative), -X a unary minus.
      {"-1", "-1"},
      {"-X", "(ArithmeticUnary X)"},
      {"A OR B AND C", "(Or A (And B C))"},
      {"A AND B OR C", "(Or (And A B) C)"},
      {"A OR B OR C", "(Or (Or A B) C)"},
      {"NOT A AND B", "(And (LogicalNot A) B)"},
      {"NOT A = B", "(LogicalNot (Predicated A ComparisonChained))"},
      {"NOT NOT A", "(LogicalNot (LogicalNot A))"},
      // NOT opens a negation whenever one parses, never a column named NOT before an operator.
      {"NOT -1 > 1", "(LogicalNot (Predicated -1 ComparisonChained))"},
      {"NOT -X > 1", "(LogicalNot (Predicated (ArithmeticUnary X) ComparisonChained))"},
      {"NOT + X", "(LogicalNot (ArithmeticUnary X))"},
      {"NOT - X * 2", "(LogicalNot (ArithmeticBinary (ArithmeticUnary X) 2))"},
      {"NOT (A) IS NULL", "(LogicalNot (Predicated (Paren A) NullPredicate))"},
      {"NOT (A) = B", "(LogicalNot (Predicated (Paren A) ComparisonChained))"},
      {"NOT(A)", "(LogicalNot (Paren A))"},
      {"X BETWEEN 1 AND 2 AND Y", "(And (Predicated X Between) Y)"},
      {"A + 1 > B * 2", "(Predicated (ArithmeticBinary A 1) ComparisonChained)"},
      {"(A OR B) AND C", "(And (Paren (Or A B)) C)"},
      // Postfix chains apply left to right, above every operator.
      {"X::INT[1]", "(AccessOperatorIndexes (CastPg X))"},
      {"X[1]::INT", "(CastPg (AccessOperatorIndexes X))"},
      {"X.F(1).G()", "(ChainableFunction (ChainableFunction X))"},
      {"-X::INT", "(ArithmeticUnary (CastPg X))"},
      {"X[1:3]", "(AccessOperatorRange X)"},
      {"X[1, 2]", "(AccessOperatorIndexes X)"},
      {"X[-1]", "(AccessOperatorIndexes X)"},
      {"X[A, B AS C]", "(AccessOperatorFields X)"},
      {"X.EXTEND(A)", "(ChainableFunction X)"},
      {"X.CARRY(A)", "(ChainableFunction X)"},
      {"X.CARRY()", "(ChainableFunction X)"},
      {"X.EXTEND(A AS B)", "(ChainableFeatureExpression X)"},
      {"X.EXTEND(B := A)", "(ChainableFeatureExpression X)"},
      {"X.EXTEND(A VIA K)", "(ChainableFeatureExpression X)"},
      {"A.B", "A.B"},
      {"A.B(1)", "(ChainableFunction A)"},
      // The expression rule stops after the longest expression.
      {"A = B LIKE C", "partial: (Predicated A ComparisonChained)"},
      {"1 + 2 Z", "partial: (ArithmeticBinary 1 2)"},
  };
  for (const auto& c : cases) {
    // Adds the input to failure messages, since all rows report from the same line below.
    SCOPED_TRACE(std::string(c.input));
    // Compares the complete string, so an extra level, a swapped operand or unread input fails the
    // row, not just a wrong class at the top.
    EXPECT_EQ(expression_shape(c.input), c.shape);
  }
}

// An input paired with one class that its tree has to contain. It is weaker than a shape: it says
// nothing about where the node sits or what surrounds it.
struct ClassCase {
  std::string_view input;
  std::string_view cls; // a node of this class must be in the tree
};

// Which alternative a form takes; where two alternatives read the same text the lower one wins.
TEST(QuelmExpressions, AlternativeChosen) {
  // Neighbouring rows often differ by one detail that switches the alternative. `COUNT(*)` is an
  // aggregate but `COUNT()` falls back to the generic call, as do `CAST(X)` without AS and
  // `ROW_NUMBER()` without OVER. Operators such as `==` and `=>` have to parse without an error,
  // as their own InvalidComparisonOperator class. When adding a catalogue function, add both the
  // fitting form and a form that falls back.
  const ClassCase cases[] = {
      {"A < B <= C", "ComparisonChained"},
      {"X BETWEEN.5 1 AND 2", "Between"},
      {"X NOT BETWEEN 1 AND 2", "Between"},
      // A NOT that no negation follows is the call NOT(a, b), or a name the listener refuses.
      {"NOT(A, B)", "GenericFunction"},
      {"NOT = 1", "ReservedKeywordIdentifier"},
      {"X IN (1, 2,)", "InList"},
      {"X NOT IN (1)", "InList"},
      {"X LIKE (P)", "LikeMulti"},
      {"X NOT LIKE ANY (P, Q) ESCAPE E", "LikeMulti"},
      {"X ILIKE 'A%' ESCAPE '!'", "Like"},
      {"X IS NULL", "NullPredicate"},
      {"X IS NOT NULL", "NullPredicate"},
      {"X IS NULL::INT", "NullPredicate"},
      {"X IS NOT DISTINCT FROM Y", "DistinctFrom"},
      {"X NOT DISPLAYS AS Y", "DisplaysAs"},
      {"X == 1", "InvalidComparisonOperator"},
      {"X === 1", "InvalidComparisonOperator"},
      {"X !== 1", "InvalidComparisonOperator"},
      {"X => 1", "InvalidComparisonOperator"},
      {"X =< 1", "InvalidComparisonOperator"},
      {"X =.5 1", "ComparisonOperator"},
      // Primary expressions.
      {"NULL", "NullLiteral"},
      {"TRUE", "BooleanLiteral"},
      {"'X'", "BasicStringLiteral"},
      {"`X`", "BacktickStringLiteral"},
      {"U&'X' UESCAPE '!'", "UnicodeStringLiteral"},
      {"X'0F'", "BinaryLiteral"},
      {"DATE '2024-01-01'", "TypeConstructor"},
      {"INTERVAL -'1'", "TypeConstructor"},
      {"?", "Parameter"},
      {"$3", "Parameter"},
      {"ARRAY[]", "ArrayConstructor"},
      {"LIST()", "ArrayConstructor"},
      {"ARRAY[1, 2,]", "ArrayConstructor"},
      {"ARRAY[,]", "ArrayConstructor"},
      {"ARRAY(1, 2]", "ArrayConstructor"},
      {"ROW(1 AS A, B := 2,)", "RowConstructor"},
      {"STRUCT[1]", "RowConstructor"},
      {"(1 + 2)", "ParenthesizedExpression"},
      {"(SELECT A)", "SubqueryExpression"},
      {"F()", "GenericFunction"},
      {"F(1,)", "GenericFunction"},
      {"F(,)", "GenericFunction"},
      {"\"F\"(1)", "QuotedFunctionIdentifier"},
      {"SELECT(1)", "ReservedKeywordFunctionIdentifier"},
      {"@EVAL_AS_LITERAL(X)", "EvalAsLiteral"},
      {"A.B", "ColumnReference"},
      {"1.5", "DecimalLiteral"},
      {"1E3", "DoubleLiteral"},
      {"- 7", "IntegerLiteral"},
      {"X AT TIME ZONE INTERVAL '1'", "TimeZoneInterval"},
      {"X AT TIME ZONE 'UTC'", "TimeZoneString"},
      // Feature expressions, and the generic call where no catalogue form fits.
      {"CASE WHEN A THEN B END", "CaseWhen"},
      {"CASE X WHEN 1 THEN 2 WHEN 3 THEN 4 ELSE 5 END", "CaseWhenValue"},
      {"SOURCE_JDBC(D)", "SourceFunction"},
      {"SOURCE_REDIS(D WITH (A = 1))", "SourceFunction"},
      {"EXTERNAL_SQL_QUERY(Q)", "ExternalFunction"},
      {"EXTERNAL_VIEW_QUERY(Q ON C)", "ExternalFunction"},
      {"EXTERNAL_SQL(Q AS INT)", "ExternalFunction"},
      {"EXTERNAL_SQL(Q)", "GenericFunction"},
      {"EXTERNAL_SQL_EXTRACT(C FROM S AS INT)", "ExternalFunction"},
      {"EXTERNAL_COLUMNS(A INT, B AS F VARCHAR, FROM TABLE(T))", "ExternalFunction"},
      {"INLINE_COLUMNS(A INT BIND TO E FROM CSV(a,b))", "ExternalFunction"},
      {"EXTERNAL_REDIS(KEY K FROM S)", "ExternalFunction"},
      {"EXTERNAL_REDIS(KEY K FIELD F FROM S WITH (X = 1))", "ExternalFunction"},
      {"EXTERNAL_HTTP(FROM S)", "ExternalFunction"},
      {"EXTERNAL_VIEW_UNIFIED(Q AS INT WITH (A = 1))", "ExternalFunction"},
      {"EXTERNAL_VIEW_EXTRACT(C FROM S AS INT)", "ExternalFunction"},
      {"VARIANT(X REPLACING A, B WITH E)", "VariantFunction"},
      {"MACRO(X USING A, B)", "MacroFunction"},
      {"UDF(SIGNATURE(P INT) RETURNS INT, IMPLEMENTED AS D SQL (x) DEFAULT IMPLEMENTED AS E SQL "
       "(y))",
       "UdfFunction"},
      {"PREPARED_STATEMENT(P USING A, (B, C))", "PreparedStatementFunction"},
      {"TRANSFORM(X USING (SELECT A))", "TransformCUAFunction"},
      {"RECURSE(X USING (SELECT A MAX_LEVEL 3))", "RecurseFunction"},
      {"RELATED(X)", "RelatedFunction"},
      {"RELATED_EXTEND(X VIA K ON A = B)", "RelatedFunction"},
      {"EXTEND(X WITH F)", "ExtendFunction"},
      {"EXTEND(X WITH F, G VIA K1, K2 BIND TO E1, E2)", "ExtendFunction"},
      {"CARRY(F INTO X)", "CarryFunction"},
      {"SUM(X)", "AggregateFunction"},
      {"SUM(X) OVER (PARTITION BY K)", "WindowFunction"},
      {"COUNT(*)", "AggregateFunction"},
      {"COUNT(DISTINCT X)", "AggregateFunction"},
      {"COUNT()", "GenericFunction"},
      {"ROW_NUMBER() OVER ()", "WindowFunction"},
      {"ROW_NUMBER()", "GenericFunction"},
      {"STRING_AGG(X, ';' ORDER BY Y DESC LIMIT 3)", "AggregateFunction"},
      {"SUM(X) FILTER (WHERE C) GROUP BY K", "AggregateFunction"},
      {"FIRST_VALUE(X IGNORE NULLS) OVER (ORDER BY T)", "WindowFunction"},
      {"CAST(X AS INT)", "Cast"},
      {"TRY_CAST_JSON(X AS VARCHAR)", "Cast"},
      {"CAST(X)", "GenericFunction"},
      {"EVAL_CONST(1 + 2 AS INT)", "EvalConst"},
      {"INDEX_MULTI(X BY F)", "IndexFunction"},
      {"EXTRACT(YEAR FROM D)", "ExtractDateFunction"},
      {"POSITION(A IN B)", "PositionIn"},
      {"INPUT(INT)", "InputFunction"},
      {"NULL(VARCHAR)", "NullFunction"},
      {"ARRAY_CONCAT()", "ArrayConcatFunction"},
      {"ARRAY_CONCAT(,)", "ArrayConcatFunction"},
      {"ARRAY_CONCAT(A, B,)", "ArrayConcatFunction"},
      {"ARRAY_MERGE(A, B VIA K ON C)", "ArrayMergeFunction"},
      {"ZIP(A AS X, B AS Y,)", "ZipFunction"},
      {"ANY(A, B)", "MultiBooleanFunction"},
      {"ARRAY_BOOL_OR(A)", "MultiBooleanFunction"},
      {"COALESCE(A)", "CoalesceFunction"},
      {"COALESCE()", "GenericFunction"},
      {"MERGE(A, B)", "MergeFunction"},
      {"GREATEST(A, B)", "LeastGreatestFunction"},
      {"CONCAT()", "ConcatsFunction"},
      {"CONCAT(,)", "ConcatsFunction"},
      {"FORMAT('%s', X)", "ConcatsFunction"},
      // Chained feature operations.
      {"X.TRANSFORM(SELECT A) ", "ChainedTransformCUAFunction"},
      {"X -> TRANSFORM(SELECT A) WITH (P = 1)", "ChainedTransformCUAFunction"},
      {"X.CARRY(A AS B)", "ChainedCarryFunction"},
      {"X.EXTEND(A, B VIA K BIND TO Y ON C)", "ChainedExtendFunction"},
      {"X.RELATED_EXTEND(Y BIND TO Z)", "ChainedRelatedFunction"},
      {"X |> RECURSE(SELECT A MAX_LEVEL 3)", "ChainedRecurseFunction"},
      {"X.RECURSE(SELECT A VIA P FOLLOW F MAX_LEVEL 3)", "ChainedRecurseFunction"},
      {"X.RECURSE(SELECT A VIA P BIND TO B FOLLOW F, G MAX_LEVEL 3)", "ChainedRecurseFunction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    auto session = parse(c.input, StartRule::Expression);
    // A fatal assertion returns from the test, so the first row with a syntax error hides the
    // results of the rows after it. The checks below are non-fatal and let the loop go on.
    ASSERT_TRUE(session->ok()) << grammar_test::error_text(*session);
    // Without this check a row could pass on a prefix: the rule may end before the text does, and
    // the wanted class could already be in the part that was read.
    EXPECT_EQ(session->parser()->getCurrentToken()->getType(), antlr4::Token::EOF)
        << "left unread: " << session->parser()->getCurrentToken()->getText();
    // The search covers the whole tree, because the wanted node may lie below the top. For `X AT
    // TIME ZONE 'UTC'` the class is that of the zone, which is under the AtTimeZone node.
    EXPECT_NE(find(session->tree(), c.cls), nullptr)
        << "no " << c.cls << " in " << session->tree()->toStringTree(session->parser());
  }
}

// Inputs no expression form accepts.
TEST(QuelmExpressions, SyntaxErrors) {
  // Many rows are near misses of accepted forms. `X[1::2]` fails where `X[1: :2]` parses, because
  // `::` without a space is not two colons. `X.F(1, 2,)` fails although the plain call `F(1,)` may
  // end in a comma, and `PREPARED_STATEMENT(P USING (B))` fails because the parenthesised form
  // needs more than one name.
  const std::string_view cases[] = {
      "X IN ()",
      "X.F(1, 2,)",
      "X[1::2]",
      "X[:3]",
      "X[A:B]",
      "X.EXTEND(A ON C VIA K)",
      "X.RECURSE(SELECT A VIA P MAX_LEVEL 3)",
      "X.RECURSE(SELECT A)",
      "CASE X END",
      "CASE END",
      "EXTERNAL_SQL_QUERY(Q AS INT)",
      "EXTERNAL_REDIS(K FROM S)",
      "UDF(SIGNATURE(P INT) RETURNS INT, IMPLEMENTED AS D SQL (x), IMPLEMENTED AS E SQL (y))",
      "PREPARED_STATEMENT(P USING (B))",
      "PREPARED_STATEMENT(P USING (B, C,))",
      "TRANSFORM(X USING SELECT A)",
      "EXTEND(X WITH F ON C VIA K)",
      "CARRY(INTO X)",
      "STRING_AGG(X, ';', ORDER BY Y)",
      "SUM(X IGNORE NULLS)",
      "ARRAY_CONCAT(A, B, DEDUPLICATE ON F)",
      "ROW()",
      "UESCAPE",
      "U&'X' UESCAPE `!`",
      "WHERE",
      "MAP",
      "CAST(X AS DECIMAL(1))",
      "CAST(X AS ((INT)))",
      "CAST(X AS ROW())",
      "CAST(X AS ROW(INT,))",
      "CAST(X AS ARRAY)",
      "CAST(X AS ARRAY<INT>=)",
      "EXTERNAL_COLUMNS(A AS INT FROM TABLE(T))",
      "EXTERNAL_COLUMNS(A INT AS F FROM TABLE(T))",
      "@BIND_KEYSET",
  };
  for (const auto& input : cases) {
    SCOPED_TRACE(std::string(input));
    auto session = parse(input, StartRule::Expression);
    // The parser is tested for null first, so a session without one counts as not fully read
    // instead of being dereferenced.
    const bool all_read =
        session->parser() && session->parser()->getCurrentToken()->getType() == antlr4::Token::EOF;
    // Refusal takes either form: a reported error, or a parse that stopped before EOF. Testing
    // `ok()` alone would count a valid prefix followed by unread text as accepted.
    EXPECT_TRUE(!session->ok() || !all_read) << "accepted";
  }
}

// Checks the labels on operator and predicate nodes. Each lookup is followed by a fatal null
// check, because the member reads after it dereference the result.
TEST(QuelmExpressions, OperatorMembers) {
  auto session = parse("A - B", StartRule::Expression);
  auto* binary = find_as<QuelmParser::ArithmeticBinaryContext>(session->tree());
  ASSERT_NE(binary, nullptr);
  EXPECT_EQ(text(binary->left), "A");
  // The trailing underscore is there because `operator` is a C++ keyword and cannot name a member.
  EXPECT_EQ(text(binary->operator_), "-");
  EXPECT_EQ(text(binary->right), "B");

  session = parse("A < B <= C", StartRule::Expression);
  auto* chain = find_as<QuelmParser::ComparisonChainedContext>(session->tree());
  ASSERT_NE(chain, nullptr);
  // The chain holds what follows the first operand. For `A < B <= C` the operators are `<` and
  // `<=` and the rights are B and C, while A belongs to the enclosing predicate. The sizes are
  // asserted fatally because the vectors are indexed next.
  ASSERT_EQ(chain->operators.size(), 2u);
  EXPECT_EQ(text(chain->operators[1]), "<=");
  ASSERT_EQ(chain->rights.size(), 2u);
  EXPECT_EQ(text(chain->rights[0]), "B");
  // A list label collects every match, while the unlabelled context field keeps the latest one.
  // After two rounds of the loop both fields must therefore point to the second entry.
  EXPECT_EQ(chain->valueExpressionContext, chain->rights[1]);
  EXPECT_EQ(chain->comparisonOperatorContext, chain->operators[1]);

  session = parse("X BETWEEN.5 1 AND 2", StartRule::Expression);
  auto* between = find_as<QuelmParser::BetweenContext>(session->tree());
  ASSERT_NE(between, nullptr);
  // `BETWEEN.5` arrives as a single token with its own type, so the digits stay part of the
  // operator and the lower bound is the `1` after it.
  EXPECT_EQ(between->operator_->getType(), QuelmParser::BETWEEN_DIGITS);
  EXPECT_EQ(text(between->lower), "1");
  EXPECT_EQ(text(between->upper), "2");

  session = parse("X NOT LIKE ANY (P, Q) ESCAPE E", StartRule::Expression);
  auto* like = find_as<QuelmParser::LikeMultiContext>(session->tree());
  ASSERT_NE(like, nullptr);
  // P and Q are two separate patterns. ANY and NOT are optional tokens of the same alternative, so
  // a caller tells the variants apart by testing these accessors for null.
  EXPECT_EQ(like->patterns.size(), 2u);
  EXPECT_EQ(text(like->escape), "E");
  EXPECT_NE(like->ANY(), nullptr);
  EXPECT_NE(like->NOT(), nullptr);

  session = parse("X IS NULL", StartRule::Expression);
  auto* is_null = find_as<QuelmParser::NullPredicateContext>(session->tree());
  ASSERT_NE(is_null, nullptr);
  // `NULL` is a macro in C++, hence the underscore in the accessor. NOT and the type are optional
  // and null here; `X IS NOT NULL` and `X IS NULL::INT` are read by the same class.
  EXPECT_NE(is_null->NULL_(), nullptr);
  EXPECT_EQ(is_null->NOT(), nullptr);
  EXPECT_EQ(is_null->standaloneType(), nullptr);

  session = parse("-X", StartRule::Expression);
  auto* unary = find_as<QuelmParser::ArithmeticUnaryContext>(session->tree());
  ASSERT_NE(unary, nullptr);
  EXPECT_EQ(text(unary->operator_), "-");

  // A minus before a number is part of the literal even with a space between them, unlike `-X`
  // above, which is a unary operator. The sign has its own token, so code that reads only
  // INTEGER_VALUE gets 7 and loses the minus.
  session = parse("- 7", StartRule::Expression);
  auto* integer = find_as<QuelmParser::IntegerLiteralContext>(session->tree());
  ASSERT_NE(integer, nullptr);
  EXPECT_NE(integer->MINUS(), nullptr);
  EXPECT_EQ(text(integer->INTEGER_VALUE()), "7");
}

// Checks the members of bracket extraction, chained calls, the recursion body and row fields,
// mostly to tell which optional clauses were written.
TEST(QuelmExpressions, ChainAndExtractionMembers) {
  auto session = parse("X[1:3]", StartRule::Expression);
  auto* range = find_as<QuelmParser::ExtractRangeContext>(session->tree());
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(text(range->begin), "1");
  EXPECT_EQ(text(range->end), "3");
  EXPECT_EQ(range->step, nullptr);

  // Expected parts of a range, compared as text. The word `null` stands for a part that was
  // omitted, as that is what `text` gives for an absent member.
  struct RangeCase {
    std::string_view input;
    std::string_view begin, end, step;
    // Needed to tell `X[1:3:]` from `X[1:3]`: both have begin 1, end 3 and no step, and differ in
    // having two colons or one.
    size_t colons;
  };
  // Begin is present in each row, since `X[:3]` is a syntax error. In `X[1: :2]` the space keeps
  // the colons as two tokens, which leaves the end empty and makes 2 the step. A sign stays with
  // its number, so `-2` is the whole begin.
  const RangeCase ranges[] = {{"X[1:]", "1", "null", "null", 1},
                              {"X[1:3:]", "1", "3", "null", 2},
                              {"X[1: :2]", "1", "null", "2", 2},
                              {"X[-2:]", "-2", "null", "null", 1},
                              {"X[1.5:2]", "1.5", "2", "null", 1}};
  for (const auto& c : ranges) {
    SCOPED_TRACE(std::string(c.input));
    // Uses a session of its own for each row, leaving the outer one untouched.
    auto s = parse(c.input, StartRule::Expression);
    ASSERT_TRUE(s->ok()) << grammar_test::error_text(*s);
    auto* r = find_as<QuelmParser::ExtractRangeContext>(s->tree());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(text(r->begin), c.begin);
    EXPECT_EQ(text(r->end), c.end);
    EXPECT_EQ(text(r->step), c.step);
    EXPECT_EQ(r->COLON().size(), c.colons);
  }

  session = parse("X[1, 3, -1]", StartRule::Expression);
  auto* indexes = find_as<QuelmParser::ExtractIndexesContext>(session->tree());
  ASSERT_NE(indexes, nullptr);
  // `-1` counts as an ordinary index here. A comma-separated list of numbers gives indexes, while
  // the names in the next case give fields.
  EXPECT_EQ(indexes->elements.size(), 3u);

  session = parse("X[A, B AS C]", StartRule::Expression);
  auto* fields = find_as<QuelmParser::ExtractFieldsContext>(session->tree());
  ASSERT_NE(fields, nullptr);
  ASSERT_EQ(fields->elements.size(), 2u);
  // A field without AS has a null name, so a reader has to test `as_fieldname` before using it.
  EXPECT_EQ(fields->elements[0]->as_fieldname, nullptr);
  EXPECT_EQ(text(fields->elements[1]->as_fieldname), "C");

  session = parse("X -> F()", StartRule::Expression);
  auto* call = find_as<QuelmParser::ChainableFunctionContext>(session->tree());
  ASSERT_NE(call, nullptr);
  // `->` and `.` lead to the same class; which one was written shows only in which accessor is not
  // null.
  EXPECT_NE(call->ARROW(), nullptr);
  EXPECT_EQ(call->DOT(), nullptr);
  EXPECT_EQ(text(call->function), "F");

  session = parse("X.EXTEND(A, B VIA K BIND TO Y ON C)", StartRule::Expression);
  auto* extend = find_as<QuelmParser::ChainedExtendFunctionContext>(session->tree());
  ASSERT_NE(extend, nullptr);
  // The clauses fill separate members: A and B are the features, K after VIA is a binding field, Y
  // after BIND TO a binding feature and C the condition. Swapping the labels for VIA and BIND TO
  // would still parse, and the sizes here are both 1, so check the contents too when touching
  // these labels.
  EXPECT_EQ(extend->feature.size(), 2u);
  EXPECT_EQ(extend->binding_fields.size(), 1u);
  EXPECT_EQ(extend->binding_features.size(), 1u);
  EXPECT_EQ(text(extend->on), "C");
  EXPECT_EQ(text(extend->function), "EXTEND");

  session = parse("X.RELATED_EXTEND(Y BIND TO Z)", StartRule::Expression);
  auto* related = find_as<QuelmParser::ChainedRelatedFunctionContext>(session->tree());
  ASSERT_NE(related, nullptr);
  // `function` is a token here, so it is compared by type. Y, the argument itself, lands in the
  // `add` list, while Z after BIND TO is a single member and not a list.
  EXPECT_EQ(related->function->getType(), QuelmParser::RELATED_EXTEND);
  ASSERT_EQ(related->add.size(), 1u);
  EXPECT_EQ(text(related->add[0]), "Y");
  EXPECT_EQ(text(related->binding_feature), "Z");
  EXPECT_EQ(related->on, nullptr);

  session = parse("X.RECURSE(SELECT A VIA P FOLLOW F MAX_LEVEL 3)", StartRule::Expression);
  auto* body = find_as<QuelmParser::RecurseBodyContext>(session->tree());
  ASSERT_NE(body, nullptr);
  // VIA and FOLLOW fill separate lists. The refused inputs above show that VIA without FOLLOW, and
  // a body without MAX_LEVEL, do not parse.
  EXPECT_EQ(body->via_fields.size(), 1u);
  EXPECT_EQ(body->follow_features.size(), 1u);
  EXPECT_EQ(text(body->max_level), "3");

  session = parse("ROW(A AS B, B := A, A)", StartRule::Expression);
  auto fields_of_row = grammar_test::find_all(session->tree(), "RowValueFieldExpr");
  // Three fields are written but two have this class: `A AS B` and the bare `A` share it, and `B
  // := A` has the assignment class. Both classes name their label `as_fieldname`, although the
  // name stands on opposite sides of the value.
  ASSERT_EQ(fields_of_row.size(), 2u);
  auto* assign = find_as<QuelmParser::RowValueFieldAssignContext>(session->tree());
  ASSERT_NE(assign, nullptr);
  EXPECT_EQ(text(assign->as_fieldname), "B");
  EXPECT_EQ(text(assign->expr), "A");
  // Index 1 is the last field written, because the assignment between the two is not in the list.
  // The cast gives access to the label, as the list holds general tree nodes.
  auto* bare = dynamic_cast<QuelmParser::RowValueFieldExprContext*>(fields_of_row[1]);
  EXPECT_EQ(bare->as_fieldname, nullptr);
}

// Checks the members of CASE, the function catalogue, typed literals, parameters and array
// constructors. Most cases pair a clause that is present with one that must be null or empty.
TEST(QuelmExpressions, FeatureExpressionMembers) {
  auto session = parse("CASE X WHEN 1 THEN 2 WHEN 3 THEN 4 ELSE 5 END", StartRule::Expression);
  auto* case_value = find_as<QuelmParser::CaseWhenValueContext>(session->tree());
  ASSERT_NE(case_value, nullptr);
  EXPECT_EQ(text(case_value->base), "X");
  EXPECT_EQ(case_value->whenThenClause().size(), 2u);
  EXPECT_EQ(text(case_value->elseExpression), "5");
  // The accessor's index starts at 0, so 1 selects `WHEN 3 THEN 4`, the second clause.
  EXPECT_EQ(text(case_value->whenThenClause(1)->when), "3");
  EXPECT_EQ(text(case_value->whenThenClause(1)->then), "4");

  session = parse("CASE WHEN A THEN B END", StartRule::Expression);
  auto* case_when = find_as<QuelmParser::CaseWhenContext>(session->tree());
  ASSERT_NE(case_when, nullptr);
  EXPECT_EQ(case_when->elseExpression, nullptr);

  session = parse("SUM(X) GROUP BY (A, B)", StartRule::Expression);
  auto* agg = find_as<QuelmParser::AggregateFunctionContext>(session->tree());
  ASSERT_NE(agg, nullptr);
  // The parentheses delimit the grouping list and do not form one row value, so `(A, B)` gives two
  // entries.
  EXPECT_EQ(agg->groupby.size(), 2u);
  EXPECT_EQ(class_name(agg->function), "AggregationFunctions");

  // GROUP BY (A) takes the parenthesised form, which ends the call: + B applies to the result.
  EXPECT_EQ(expression_shape("SUM(X) GROUP BY (A) + B"), "(ArithmeticBinary SUM(X)GROUPBY(A) B)");

  session = parse("STRING_AGG(X, ';' ORDER BY Y DESC LIMIT 3)", StartRule::Expression);
  agg = find_as<QuelmParser::AggregateFunctionContext>(session->tree());
  ASSERT_NE(agg, nullptr);
  // The separator `';'` is an ordinary second argument in `expr`. The sort key and the limit go to
  // members of their own and do not add to this count.
  EXPECT_EQ(agg->expr.size(), 2u);
  EXPECT_EQ(agg->orderby.size(), 1u);
  EXPECT_NE(agg->offsetLimit(), nullptr);

  session = parse("COUNT(*)", StartRule::Expression);
  agg = find_as<QuelmParser::AggregateFunctionContext>(session->tree());
  ASSERT_NE(agg, nullptr);
  // The star is a token and not an expression, so the argument list is empty. Code that takes the
  // first argument of an aggregate must handle this case.
  EXPECT_NE(agg->ASTERISK(), nullptr);
  EXPECT_TRUE(agg->expr.empty());

  session = parse("SUM(X) FILTER (WHERE C) GROUP BY K", StartRule::Expression);
  agg = find_as<QuelmParser::AggregateFunctionContext>(session->tree());
  ASSERT_NE(agg, nullptr);
  EXPECT_EQ(text(agg->where), "C");
  EXPECT_EQ(agg->groupby.size(), 1u);

  session = parse("FIRST_VALUE(X IGNORE NULLS) OVER (ORDER BY T)", StartRule::Expression);
  auto* window = find_as<QuelmParser::WindowFunctionContext>(session->tree());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(text(window->nullsHandling), "IGNORE");
  EXPECT_EQ(class_name(window->function), "WindowFunctions");

  session = parse("SUM(X) OVER (PARTITION BY K)", StartRule::Expression);
  window = find_as<QuelmParser::WindowFunctionContext>(session->tree());
  ASSERT_NE(window, nullptr);
  // OVER decides the node class, not the function name: SUM becomes a window function here. Its
  // name still sits under the aggregation names, whereas FIRST_VALUE above comes from the window
  // names.
  EXPECT_NE(window->function->aggregationFunctions(), nullptr);

  session = parse("RELATED(X)", StartRule::Expression);
  auto* related = find_as<QuelmParser::RelatedFunctionContext>(session->tree());
  ASSERT_NE(related, nullptr);
  // The lone argument goes into `add` and `base` stays null, so a reader cannot count on `base`
  // for the plain form.
  EXPECT_EQ(related->add.size(), 1u);
  EXPECT_EQ(related->base, nullptr);
  EXPECT_EQ(related->binding_feature, nullptr);
  EXPECT_EQ(related->on, nullptr);

  session = parse("EXTERNAL_COLUMNS(A INT, B AS F VARCHAR BIND TO E, FROM TABLE(T))",
                  StartRule::Expression);
  auto* external = find_as<QuelmParser::ExternalFunctionContext>(session->tree());
  ASSERT_NE(external, nullptr);
  // The comma before FROM ends the list without adding a third column. The second column shows the
  // order of its parts: source B, alias F, then the type, then the bound feature E.
  ASSERT_EQ(external->columns.size(), 2u);
  EXPECT_EQ(external->columns[0]->alias, nullptr);
  EXPECT_EQ(text(external->columns[1]->sourceColumn), "B");
  EXPECT_EQ(text(external->columns[1]->alias), "F");
  EXPECT_EQ(text(external->columns[1]->feature), "E");
  EXPECT_EQ(class_name(external->tableSource), "TableSource");

  session = parse("EXTERNAL_SQL_QUERY(Q)", StartRule::Expression);
  external = find_as<QuelmParser::ExternalFunctionContext>(session->tree());
  ASSERT_NE(external, nullptr);
  EXPECT_EQ(external->function->getType(), QuelmParser::EXTERNAL_SQL_QUERY);
  EXPECT_EQ(external->on_condition, nullptr);

  session = parse("PREPARED_STATEMENT(P USING A, (B, C))", StartRule::Expression);
  auto* prepared = find_as<QuelmParser::PreparedStatementFunctionContext>(session->tree());
  ASSERT_NE(prepared, nullptr);
  ASSERT_EQ(prepared->input.size(), 2u);
  // A bare name and a parenthesised group are both inputs and differ in the number of names. The
  // parenthesis token is the direct sign of a group.
  EXPECT_EQ(prepared->input[0]->name.size(), 1u);
  EXPECT_EQ(prepared->input[1]->name.size(), 2u);
  EXPECT_NE(prepared->input[1]->LEFT_PAREN(), nullptr);

  session = parse("UDF(SIGNATURE(P INT) RETURNS INT, IMPLEMENTED AS D SQL (x) DEFAULT IMPLEMENTED "
                  "AS E SQL (y))",
                  StartRule::Expression);
  auto* udf = find_as<QuelmParser::UdfFunctionContext>(session->tree());
  ASSERT_NE(udf, nullptr);
  EXPECT_EQ(udf->signatures.size(), 1u);
  ASSERT_EQ(udf->implementations.size(), 2u);
  // DEFAULT stands before the implementation it marks and belongs to that one, here the second.
  // With two implementations and no DEFAULT the input is refused, as the table of syntax errors
  // shows.
  EXPECT_EQ(udf->implementations[0]->DEFAULT(), nullptr);
  EXPECT_NE(udf->implementations[1]->DEFAULT(), nullptr);

  session = parse("ARRAY_CONCAT(A, B DEDUPLICATE ON F, G)", StartRule::Expression);
  auto* concat = find_as<QuelmParser::ArrayConcatFunctionContext>(session->tree());
  ASSERT_NE(concat, nullptr);
  EXPECT_EQ(concat->expr.size(), 2u);
  // After DEDUPLICATE ON the comma continues the deduplication list, so G is its second entry and
  // not a third array. The counts of 2 and 2 tell these readings apart.
  EXPECT_EQ(concat->dedups.size(), 2u);

  session = parse("EVAL_CONST(X AS INT)", StartRule::Expression);
  auto* eval = find_as<QuelmParser::EvalConstContext>(session->tree());
  ASSERT_NE(eval, nullptr);
  // The expression and its optional type sit in a nested context, so the path to X goes through
  // two accessors.
  ASSERT_NE(eval->expressionConst(), nullptr);
  EXPECT_EQ(text(eval->expressionConst()->expression()), "X");

  session = parse("DATE '2024-01-01'", StartRule::Expression);
  auto* typed = find_as<QuelmParser::TypeConstructorContext>(session->tree());
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(text(typed->datatype), "DATE");
  EXPECT_EQ(typed->sign, nullptr);
  // The value keeps its quotes, since the text is taken as written and not unescaped.
  EXPECT_EQ(text(typed->value), "'2024-01-01'");
  // DATE opens a typed literal when a string follows. Before a number it is read as a plain name,
  // and the 5 is left unread.
  EXPECT_EQ(expression_shape("DATE 5"), "partial: DATE");

  session = parse("$3", StartRule::Expression);
  auto* param = find_as<QuelmParser::ParameterContext>(session->tree());
  ASSERT_NE(param, nullptr);
  EXPECT_EQ(text(param->position), "3");
  session = parse("?", StartRule::Expression);
  param = find_as<QuelmParser::ParameterContext>(session->tree());
  ASSERT_NE(param, nullptr);
  // `?` and `$3` share one class, and a null position is how the unnumbered form is recognised.
  EXPECT_EQ(param->position, nullptr);

  session = parse("ARRAY(1, 2]", StartRule::Expression);
  auto* array = find_as<QuelmParser::ArrayConstructorContext>(session->tree());
  ASSERT_NE(array, nullptr);
  // The opening and closing tokens may differ, so both are labelled and can be compared later.
  EXPECT_EQ(text(array->open), "(");
  EXPECT_EQ(text(array->close), "]");
}

// A type as written inside a cast, with the type nodes it should produce.
struct TypeCase {
  std::string_view type;
  std::string_view tree; // toStringTree-free summary: class names of the type nodes, outer first
};

TEST(QuelmExpressions, Types) {
  // The brackets of an array type may be mixed, as in `ARRAY<INT)`. `STRUCT<INT INT>` yields one
  // ScalarType, because its first INT is a field name, and the parentheses of `(INT)` add no type
  // node.
  const TypeCase cases[] = {
      {"INT", "ScalarType"},
      {"VARCHAR#F", "ScalarType"},
      {"INT64", "ScalarTypeAlias"},
      {"STRING", "ScalarTypeAlias"},
      {"DECIMAL", "DecimalType"},
      {"DECIMAL(10, 2)", "DecimalType"},
      {"TIMESTAMP", "TimestampType"},
      {"TIMESTAMPTZ(3)", "TimestampType"},
      {"ARRAY<INT>", "ArrayType ScalarType"},
      {"LIST(INT)", "ArrayType ScalarType"},
      {"ARRAY<INT)", "ArrayType ScalarType"},
      {"INT[][]", "ArrayType ArrayType ScalarType"},
      {"INT[]#A.B", "ArrayType ScalarType"},
      {"ARRAY<ARRAY<INT>>", "ArrayType ArrayType ScalarType"},
      {"ROW(A INT, VARCHAR)", "RowType ScalarType ScalarType"},
      {"STRUCT<INT INT>", "RowType ScalarType"},
      {"ROW(A INT)#NS:F", "RowType ScalarType"},
      {"(INT)", "ScalarType"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type));
    // A type is not an expression, so it is wrapped in a cast to reach it from the expression
    // rule.
    auto session = parse("CAST(X AS " + std::string(c.type) + ")", StartRule::Expression);
    ASSERT_TRUE(session->ok()) << grammar_test::error_text(*session);
    auto* cast = find_as<QuelmParser::CastContext>(session->tree());
    ASSERT_NE(cast, nullptr);
    std::string summary;
    // Walks the type's subtree depth first with an explicit stack, starting below the cast so that
    // its operand is not visited.
    std::vector<antlr4::tree::ParseTree*> stack{cast->standaloneType()};
    while (!stack.empty()) {
      auto* node = stack.back();
      stack.pop_back();
      // Labelled alternatives derive from the rule's context class, so this one cast matches every
      // kind of type. Other nodes add nothing to the summary but their children are still visited.
      if (dynamic_cast<QuelmParser::TypeContext*>(node)) {
        summary += (summary.empty() ? "" : " ") + class_name(node);
      }
      // Children are pushed from last to first so that the first is popped next. This keeps source
      // order: `ROW(A INT, VARCHAR)` gives the row, then INT, then VARCHAR.
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
        stack.push_back(*it);
      }
    }
    EXPECT_EQ(summary, c.tree);
  }

  auto session = parse("CAST(X AS DECIMAL(10, 2))", StartRule::Expression);
  auto* decimal = find_as<QuelmParser::DecimalTypeContext>(session->tree());
  ASSERT_NE(decimal, nullptr);
  EXPECT_EQ(text(decimal->width), "10");
  EXPECT_EQ(text(decimal->scale), "2");
  // Width and scale come together or not at all: `DECIMAL` and `DECIMAL(10, 2)` parse,
  // `DECIMAL(1)` does not.
  EXPECT_EQ(decimal->INTEGER_VALUE().size(), 2u);

  session = parse("CAST(X AS INT[]#A)", StartRule::Expression);
  auto arrays = grammar_test::find_all(session->tree(), "ArrayType");
  ASSERT_EQ(arrays.size(), 1u);
  // In `INT[]#A` the entity belongs to the array as a whole, so the element type below it must
  // have none.
  EXPECT_EQ(text(dynamic_cast<QuelmParser::ArrayTypeContext*>(arrays[0])->entity), "A");
  EXPECT_EQ(find_as<QuelmParser::ScalarTypeContext>(session->tree())->entity, nullptr);

  session = parse("CAST(X AS STRUCT<INT INT>)", StartRule::Expression);
  auto* field = find_as<QuelmParser::RowFieldContext>(session->tree());
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(text(field->fieldIdentifier()), "INT");

  session = parse("CAST(X AS TIMESTAMP)", StartRule::Expression);
  auto* ts = find_as<QuelmParser::TimestampTypeContext>(session->tree());
  ASSERT_NE(ts, nullptr);
  // Precision is optional and null when omitted; `TIMESTAMPTZ(3)` in the table is a form that has
  // one.
  EXPECT_EQ(ts->precision, nullptr);
  EXPECT_EQ(text(ts->base), "TIMESTAMP");
}

} // namespace
