/*
 * Parses short Quelm inputs and checks what comes out, first as accepted or refused text and then
 * as the shape of the tree. A table of inputs drives the broad check: each row names the entry
 * rule and either a node class that must turn up in the tree or nothing, meaning that the parser
 * must report an error. The later tests parse one input at a time, find a node by its type and
 * read its labelled fields, lists and token accessors, so they pin down the names that code
 * walking the tree relies on. The keyword test goes below the statements and calls two identifier
 * rules directly on single tokens. Node pointers belong to the session they were found in, so
 * after session is assigned again the nodes are looked up afresh.
 */
#include "grammar_support.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using grammar_test::class_name;
using grammar_test::find;
using grammar_test::find_all;
using grammar_test::find_as;
using grammar_test::parse;
using grammar_test::text;
using quelm::StartRule;

// The script rule: statements separated by semicolons, with at most one semicolon after the last.
// "SELECT A;" passes, while "SELECT A;;", ";" and empty input do not.
constexpr auto M = StartRule::MultiStatement;
// The rule for exactly one statement. It takes no semicolon, so "SELECT A;" is a syntax error here
// although the script rule accepts it.
constexpr auto S = StartRule::SingleStatement;

// One row of the table below. The class is looked up anywhere in the tree, so it can name a deep
// node such as OffsetLimit and need not be the class of the statement itself.
struct FormCase {
  StartRule rule;
  std::string_view input;
  // Class names are written without the Context suffix of the generated C++ types: "Select" stands
  // for SelectContext.
  std::string_view cls; // a node of this class must be in the tree; empty: a syntax error
};

// Every statement form, with the alternative it must produce, and the inputs no rule accepts.
TEST(QuelmStatements, FormsParse) {
  // Rows whose class begins with Invalid are still accepted input. "SELECT A HAVING B" parses with
  // no syntax error and yields an InvalidStatementHaving node, so code that reads the tree has to
  // recognise such nodes itself. Only the rows with an empty class are refused by the parser.
  // Neighbouring rows often differ in one detail that moves the input to another alternative:
  // "SELECT V IS NULL" is a plain expression, but "SELECT V IS 1" becomes InvalidIsSelectBinding.
  const FormCase cases[] = {
      // Entry rules and scripts.
      {M, "SELECT A", "Select"},
      {M, "SELECT A;", "Select"},
      {M, "SELECT A; SELECT B;", "Select"},
      {S, "SELECT A", "Select"},
      {S, "SELECT A;", ""},
      {S, "SELECT A; SELECT B;", ""},
      {M, "SELECT A;;", ""},
      {S, "SELECT A;;", ""},
      {M, "SELECT A; ; SELECT B", ""},
      {M, ";", ""},
      {M, "", ""},
      {S, "", ""},
      {M, "  -- only a comment\n /* and another */ ", ""},
      {M, "START TRANSACTION; SELECT A; COMMIT", "StartTransaction"},
      {M, "START TRANSACTION; SELECT A; COMMIT;", "CommitTransaction"},
      // USE.
      {M, "USE A AS X, B", "UseNamespaceAsAlias"},
      {M, "USE NS.SUB", "UseNamespaceAsAlias"},
      // EXPLAIN and FORMAT, alone or wrapping a statement.
      {M, "EXPLAIN", "ExplainMultiStatements"},
      {M, "EXPLAIN; SELECT A", "ExplainMultiStatements"},
      {M, "EXPLAIN (VERBOSE)", "ExplainMultiStatements"},
      {M, "EXPLAIN SELECT A", "ExplainStatement"},
      {M, "EXPLAIN (SELECT X)", "ExplainStatement"},
      {M, "EXPLAIN (VERBOSE) (SELECT X)", "ExplainStatement"},
      {M, "EXPLAIN EXPLAIN SELECT A", "ExplainStatement"},
      {M, "EXPLAIN (A 1, B 'X', C,) SELECT A", "ExplainStatement"},
      {M, "EXPLAIN FORMAT SELECT A", "FormatStatement"},
      {M, "FORMAT", "FormatMultiStatements"},
      {M, "FORMAT SELECT A", "FormatStatement"},
      {M, "EXPLAIN ()", ""},
      // SHOW CREATE, DESCRIBE, SHOW.
      {M, "SHOW CREATE FEATURE F", "ShowCreateFeatures"},
      {M, "SHOW CREATE FEATURES F, G", "ShowCreateFeatures"},
      {M, "SHOW CREATE FEATURES (VERBOSE) F", "ShowCreateFeatures"},
      {M, "DESCRIBE F1, F2", "DescribeFeatures"},
      {M, "DESC F1, F2", "DescribeFeatures"},
      {M, "DESCRIBE (FORMAT JSON) F", "DescribeFeatures"},
      {M, "SHOW FEATURES", "ShowEntities"},
      {M, "SHOW MY RECENT FEATURES", "ShowEntities"},
      {M, "SHOW ALL ALL FEATURES", "ShowEntities"},
      {M, "SHOW FEATURES IN NS", "ShowEntities"},
      {M, "SHOW FEATURES IF EXISTS", "ShowEntities"},
      {M, "SHOW FUNCTIONS LIKE 'A%'", "ShowEntities"},
      {M, "SHOW JDBC/TABLES IN NS", "ShowEntities"},
      {M, "SHOW DOCS (VERBOSE) OFFSET 2 LIMIT 3", "ShowEntities"},
      {M, "SHOW FEATURES F1, F2 LIKE 'A%' FROM NS UP TO LEVEL 2 WHERE X > 1 ORDER BY Y LIMIT 10",
       "ShowEntities"},
      {M, "SHOW", ""},
      {M, "SHOW F", ""},
      {M, "SHOW FEATURES IN NS UP TO LEVEL", ""},
      {M, "SHOW FEATURES ()", ""},
      {M, "SHOW FEATURES (OPT(X := 1, Y AS Z, W IS 2))", "InvalidIsMetadataBinding"},
      // CREATE.
      {M, "CREATE FEATURES AS (SELECT A)", "CreateFeaturesAsBodyParens"},
      {M, "CREATE FEATURES AS SELECT A", "CreateFeaturesAsBodyBareQuery"},
      {M, "CREATE FEATURES AS A + 1", "CreateFeaturesAsBodyExpression"},
      {M, "CREATE OR REPLACE FEATURES IF NOT EXISTS IN NS IF EMPTY AS SELECT A", "CreateFeatures"},
      {M, "CREATE TEMPORARY OR REPLACE TEMPORARY FEATURE X AS 1", "CreateFeature"},
      {M, "CREATE FEATURE X IN NS IF EMPTY AS 1", "CreateFeature"},
      {M, "CREATE FEATURE X AS A + B FROM T1, T2", "CreateFeature"},
      {M, "CREATE FEATURE X AS SELECT A", "CreateFeature"},
      {M, "CREATE FEATURE X", ""},
      {M, "CREATE FEATURE X AS", ""},
      {M, "CREATE FEATURES SELECT A", ""},
      // DROP, ALTER, REFRESH: the bulk forms take every input the single-feature ones accept.
      {M, "DROP FEATURE X", "DropFeatures"},
      {M, "DROP FEATURE IF EXISTS X", "DropFeatures"},
      {M, "DROP FEATURES IF POSSIBLE X, Y", "DropFeatures"},
      {M, "ALTER FEATURE X SET A = 1", "AlterFeatures"},
      {M, "ALTER FEATURES X ADD A := 1, B = DEFAULT,", "AlterFeatures"},
      {M, "ALTER FEATURES X REMOVE A = 1", "AlterFeatures"},
      {M, "ALTER FEATURES X SET POSITION = 1, POSITION FIRST", "AlterFeatures"},
      {M, "ALTER FEATURES X PUT A = 1", ""},
      {M, "REFRESH FEATURES X", ""},
      {S, "REFRESH FEATURES X", ""},
      // Queries.
      {M, "RETURN A", "QuerySpecification"},
      {M, "CONST K := 1 WITH F := 2 SELECT F", "ConstBlock"},
      {M, "CONST A := 1, B =: 2, SELECT A", "InvalidNameFirstOp"},
      {M, "WITH F := 2 CONST K := 1 SELECT F", ""},
      {M, "WITH A := 1, B := 2, SELECT A", "WithFeatureDefinition"},
      {M, "DEFINE A := 1 SELECT A", "WithFeatureDefinition"},
      {M, "CONST SELECT A", ""},
      {M, "SELECT A GROUP BY A HAVING B ORDER BY A LIMIT 5", "InvalidStatementGroupBy"},
      {M, "SELECT A GROUP BY A, B", "InvalidStatementGroupBy"},
      {M, "SELECT A HAVING B", "InvalidStatementHaving"},
      {M, "SELECT A ORDER BY A GROUP BY A", ""},
      {M, "SELECT A LIMIT 5", "OffsetLimit"},
      {M, "SELECT A LIMIT 10, 20", "OffsetLimit"},
      {M, "SELECT A LIMIT 20 OFFSET 10", "OffsetLimit"},
      {M, "SELECT A OFFSET 10 ROWS LIMIT 20", "OffsetLimit"},
      {M, "SELECT A OFFSET 10 ROW LIMIT 20", "OffsetLimit"},
      {M, "SELECT A OFFSET 10", ""},
      {M, "(SELECT A ORDER BY A LIMIT 3)", "Subquery"},
      {M, "(WITH F := 1 SELECT F)", ""},
      {M, "BIND_VALUES(A)", "TableEquivalentQuery"},
      {M, "SELECT (WITH F := 1 SELECT F)", "SubqueryExpression"},
      {M, "SELECT A = B LIKE C", ""},
      // Select items and the query body (querySpecification).
      {M, "SELECT DISTINCT TRACE A", "QuerySpecification"},
      {M, "SELECT TRACE", "ColumnReference"},
      {M, "SELECT DISTINCT FROM T", "ColumnReference"},
      {M, "SELECT A, B, FROM T", "QuerySpecification"},
      {M, "SELECT A FROM T1, T2 AS X FOR V := BIND_VALUES(C) WHERE A > 0", "ForClause"},
      {M, "SELECT A FROM T WHILE A > 0", "QuerySpecification"},
      {M, "SELECT A FOR CROSS NESTED V := BIND_VALUES(C), W := BIND_VALUE(D),", "ForItem"},
      {M, "SELECT A WHERE B FROM T", ""},
      {M, "SELECT *", "SelectAllBare"},
      {M, "SELECT NS.*", "SelectAll"},
      {M, "SELECT NS:*", "SelectAll"},
      {M, "SELECT A.B.*", "SelectAll"},
      {M, "SELECT *(FEATURES)", "SelectSome"},
      {M, "SELECT *(MY FEATURES IN NS)", "SelectSome"},
      {M, "SELECT (A, B) := BIND_COLUMNS(A, B FROM TABLE(T))", "SelectSingleTableAssign"},
      {M, "SELECT V := BIND_VALUES(X)", "SelectSingleTableAssign"},
      {M, "SELECT V =: BIND_VALUES(X)", "SelectSingleTableAssign"},
      {M, "SELECT BIND_VALUES(X) AS V", "SelectSingleTableAs"},
      {M, "SELECT BIND_COLUMNS(A FROM CSV(a,b)) AS (A, B)", "SelectSingleTableAs"},
      {M, "SELECT V IS BIND_VALUE(1)", "InvalidIsTableBinding"},
      {M, "SELECT (A, B) IS BIND_SQL(select 1)", "InvalidIsTableBinding"},
      {M, "SELECT V IS 1", "InvalidIsSelectBinding"},
      {M, "SELECT V IS NULL", "SelectSingleExpr"},
      {M, "SELECT V := BIND_VALUES(X) COMMENT 'c'", "SelectSingleAssign"},
      {M, "SELECT F := A + 1 COMMENT 'sum'", "SelectSingleAssign"},
      {M, "SELECT F =: A + 1", "SelectSingleAssign"},
      {M, "SELECT A + 1 AS F COMMENT 'sum'", "SelectSingleExpr"},
      {M, "SELECT A ORDER BY A DESC NULLS LAST, B", "SortItem"},
      {M, "SELECT A ORDER BY A NULLS", ""},
      // Windows and relations.
      {M, "SELECT SUM(X) OVER ()", "Over"},
      {M,
       "SELECT SUM(X) OVER (PARTITION BY A, B ORDER BY C DESC ROWS BETWEEN UNBOUNDED PRECEDING "
       "AND CURRENT ROW)",
       "UnboundedFrame"},
      {M, "SELECT SUM(X) OVER (ROWS 3 PRECEDING)", "BoundedFrame"},
      {M, "SELECT SUM(X) OVER (RANGE UNBOUNDED FOLLOWING)", "UnboundedFrame"},
      {M, "SELECT SUM(X) OVER (GROUPS BETWEEN 1 PRECEDING AND 2 FOLLOWING)", "BoundedFrame"},
      {M, "SELECT SUM(X) OVER (ORDER BY A PARTITION BY B)", ""},
      {M, "SELECT A FROM T AS X, BIND_VALUES(ARR) WITH ORDINALITY AS Y, (U)",
       "ParenthesizedRelation"},
      {M, "SELECT A FROM T X", ""},
      {M, "SELECT A FROM BIND_COLUMNS(A, B, FROM TABLE(S.T))", "BindTable"},
      {M, "SELECT A FROM BIND_SQL_OR(QUERY(SELECT 1), QUERY(SELECT 2) FOR KEYSET 'k')",
       "SqlOrTable"},
      {M, "SELECT A FROM BIND_SQL_OR(QUERY (SELECT 1) FOR TABLE NS.T,)", "SqlOrQueryBlock"},
      {M, "SELECT A FROM BIND_SQL_OR(QUERY (SELECT 1) FOR TABLES (A, B))", "SqlOrQueryBlock"},
      {M, "SELECT A FROM BIND_SQL(SELECT ')' AS x FROM t)", "SqlTable"},
      {M, "SELECT A FROM @BIND_KEYSET(F)", "BindKeysetMetaprog"},
      {M, "SELECT A FROM @BIND_KEYSET(F, 3)", "BindKeysetMetaprog"},
      {M, "SELECT A FROM @BIND_KEYSET(F, 3, 4)", ""},
      {M, "SELECT A FROM BIND_VALUES", "TableName"},
      {M, "SELECT A FROM BIND_COLUMNS(A FROM TSV(x\ty)), BIND_COLUMNS(B FROM JSON({\"a\": 1}))",
       "JsonSource"},
      {M, "SELECT A FROM BIND_COLUMNS(A FROM VIEW(v)), BIND_COLUMNS(B FROM SQL(select 1))",
       "SqlSource"},
      {M, "SELECT A FROM BIND_SQL(SELECT (1)", ""},
      // Identifiers in name positions.
      {M, "SELECT \"select\"", "QuotedIdentifier"},
      {M, "SELECT SELECT", "ReservedKeywordIdentifier"},
      {M, "SELECT 1A", "DigitIdentifier"},
      {M, "SELECT 1A(2)", ""},
      {M, "SELECT WHERE", ""},
      {M, "SELECT A FROM `T`", ""},
      {M, "SELECT A FROM T AS NESTED", ""},
      {M, "SELECT A AS B.C:D", "FeatureIdentifierDefault"},
  };
  // All rows share one test body, so the trace below is what ties a failure to its input.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.input));
    auto session = parse(c.input, c.rule);
    if (c.cls.empty()) {
      // The tree is printed on failure because an input accepted by mistake is best understood
      // from the alternative it matched.
      EXPECT_FALSE(session->ok()) << "accepted: "
                                  << session->tree()->toStringTree(session->parser());
      // A refused input has no class to look for, so the row ends here and does not reach the
      // checks for accepted input.
      continue;
    }
    // A failed ASSERT returns from the test body, so the rows after an unexpected syntax error are
    // not run. The class check that follows is an EXPECT and lets the loop go on.
    ASSERT_TRUE(session->ok()) << grammar_test::error_text(*session);
    EXPECT_NE(find(session->tree(), c.cls), nullptr)
        << "no " << c.cls << " in " << session->tree()->toStringTree(session->parser());
  }
}

// Returns the first statement of a script, or null when the root is not a MultiStatement node or
// holds no statement. It fits the calls to parse that name no rule, since those give a
// MultiStatement root. The result has the base type StatementContext, and callers cast it to the
// alternative they expect.
QuelmParser::StatementContext* first_statement(const grammar_test::Session& session) {
  auto* multi = dynamic_cast<QuelmParser::MultiStatementContext*>(session->tree());
  return multi && !multi->statement().empty() ? multi->statement(0) : nullptr;
}

// Checks the accessors and labelled fields of the statement nodes. Optional parts that were not
// written show up as null pointers or empty lists, so both the filled and the empty side are
// tested.
TEST(QuelmStatements, StatementMembers) {
  auto session = parse("EXPLAIN SELECT A");
  // Each labelled alternative is a subclass of StatementContext. If the input matched a different
  // alternative, the cast gives null and the assertion below stops the test before the pointer is
  // used.
  auto* explain = dynamic_cast<QuelmParser::ExplainStatementContext*>(first_statement(session));
  ASSERT_NE(explain, nullptr);
  // EXPLAIN wraps a complete statement as a child, which is why the inner node has a statement
  // class of its own.
  EXPECT_EQ(class_name(explain->statement()), "Select");
  EXPECT_EQ(explain->metadataOptionBlock(), nullptr);

  session = parse("DESC F1, F2");
  auto* describe = dynamic_cast<QuelmParser::DescribeFeaturesContext*>(first_statement(session));
  ASSERT_NE(describe, nullptr);
  // DESC and DESCRIBE are separate tokens leading to the same node. Only the accessor of the word
  // that was written is non-null, so code that tests DESCRIBE() alone would miss the short form.
  EXPECT_NE(describe->DESC(), nullptr);
  EXPECT_EQ(describe->DESCRIBE(), nullptr);
  EXPECT_EQ(describe->featureIdentifier().size(), 2u);

  session = parse("SHOW CREATE FEATURES F, G");
  auto* show_create =
      dynamic_cast<QuelmParser::ShowCreateFeaturesContext*>(first_statement(session));
  ASSERT_NE(show_create, nullptr);
  EXPECT_EQ(show_create->features.size(), 2u);
  // A list label such as features collects each match, while the unnamed field
  // featureIdentifierContext is overwritten on each one and ends up holding the last. For "F, G"
  // that is features[1], the node of G.
  EXPECT_EQ(show_create->featureIdentifierContext, show_create->features[1]);

  // The two lists are not aligned when a namespace has no alias.
  session = parse("USE A AS X, B");
  auto* use = dynamic_cast<QuelmParser::UseNamespaceAsAliasContext*>(first_statement(session));
  ASSERT_NE(use, nullptr);
  // Two namespaces but one alias. "USE A, B AS X" would give the same sizes, so an index into
  // alias does not tell which namespace it belongs to; the order of the child nodes does.
  ASSERT_EQ(use->namespace_used.size(), 2u);
  ASSERT_EQ(use->alias.size(), 1u);
  EXPECT_EQ(text(use->alias[0]), "X");
  EXPECT_EQ(use->namespaceIdentifierContext, use->namespace_used[1]);

  session = parse("CREATE TEMPORARY OR REPLACE TEMPORARY FEATURE X AS 1");
  auto* create = find_as<QuelmParser::CreateSingleFeatureStatementContext>(session->tree());
  ASSERT_NE(create, nullptr);
  // The modifiers may repeat and stand in any order here, and the list keeps them as written. OR
  // REPLACE counts as one entry because it is a single token with a blank inside its text, giving
  // three entries rather than four.
  ASSERT_EQ(create->modifiers.size(), 3u);
  EXPECT_EQ(text(create->modifiers[0]), "TEMPORARY");
  EXPECT_EQ(text(create->modifiers[1]), "OR REPLACE");
  // The fields for single modifier tokens stay null even though those tokens were matched. Read
  // the modifiers list or the token accessors instead: OR_REPLACE() finds one and TEMPORARY()
  // finds two.
  EXPECT_EQ(create->or_replaceToken, nullptr);
  EXPECT_EQ(create->temporaryToken, nullptr);
  EXPECT_EQ(create->OR_REPLACE().size(), 1u);
  EXPECT_EQ(create->TEMPORARY().size(), 2u);
  EXPECT_EQ(text(create->featureName), "X");
  EXPECT_EQ(text(create->expressionFeature), "1");
  // The body is held in one of two fields. An expression such as 1 fills expressionFeature and
  // leaves bodyQuery null; the parenthesized query further down does the reverse.
  EXPECT_EQ(create->bodyQuery, nullptr);

  session = parse("CREATE FEATURE X IN NS IF EMPTY AS 1");
  create = find_as<QuelmParser::CreateSingleFeatureStatementContext>(session->tree());
  ASSERT_NE(create, nullptr);
  // The namespace after IN has its own label, which keeps it apart from the feature name.
  EXPECT_EQ(text(create->namespace_in), "NS");
  EXPECT_NE(create->IF_EMPTY(), nullptr);

  session = parse("CREATE FEATURE X AS A + B FROM T1, T2");
  create = find_as<QuelmParser::CreateSingleFeatureStatementContext>(session->tree());
  ASSERT_NE(create, nullptr);
  // text() joins the tokens of a node without the blanks between them, so "A + B" reads back as
  // "A+B".
  EXPECT_EQ(text(create->expressionFeature), "A+B");
  ASSERT_EQ(create->from.size(), 2u);
  // The same last-match rule as for the feature list above: the unnamed field points to T2, the
  // second entry of from.
  EXPECT_EQ(create->relationContext, create->from[1]);

  session = parse("CREATE FEATURE X AS (SELECT A)");
  create = find_as<QuelmParser::CreateSingleFeatureStatementContext>(session->tree());
  ASSERT_NE(create, nullptr);
  // Parentheses do not turn the query into an expression. "(SELECT A)" still goes to bodyQuery, so
  // bodyQuery has to be tested before expressionFeature is read.
  EXPECT_NE(create->bodyQuery, nullptr);
  EXPECT_EQ(create->expressionFeature, nullptr);

  session = parse("ALTER FEATURES X REMOVE A = 1");
  auto* alter = find_as<QuelmParser::AlterFeaturesStatementContext>(session->tree());
  ASSERT_NE(alter, nullptr);
  // ADD, SET and REMOVE share one node class, and action is the token that tells them apart.
  EXPECT_EQ(text(alter->action), "REMOVE");

  session = parse("DROP FEATURES IF EXISTS X");
  auto* options = find_as<QuelmParser::If_optionsContext>(session->tree());
  ASSERT_NE(options, nullptr);
  // Both IF forms share one options node with a child for each form, and exactly one of the two is
  // set. The second DROP below checks the opposite case.
  EXPECT_NE(options->if_exists_token(), nullptr);
  EXPECT_EQ(options->if_possible_token(), nullptr);
  // DROP reuses the specification node of SHOW, so the dropped features are found in its names
  // list and not in fields of a DROP node.
  auto* spec = find_as<QuelmParser::QueryShowSpecificationContext>(session->tree());
  ASSERT_EQ(spec->names.size(), 1u);
  EXPECT_EQ(text(spec->names[0]), "X");

  session = parse("DROP FEATURES IF POSSIBLE X");
  options = find_as<QuelmParser::If_optionsContext>(session->tree());
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->if_exists_token(), nullptr);
  EXPECT_NE(options->if_possible_token(), nullptr);
}

// Covers the specification node shared by SHOW and DROP, and then the parenthesized option block
// that statements such as EXPLAIN and DESCRIBE accept.
TEST(QuelmStatements, ShowSpecificationAndOptions) {
  auto session = parse("SHOW MY RECENT FEATURES");
  auto* spec = find_as<QuelmParser::QueryShowSpecificationContext>(session->tree());
  ASSERT_NE(spec, nullptr);
  // MY and RECENT are both in the list, while FEATURES is held apart in entity and is not counted
  // as a modifier.
  EXPECT_EQ(spec->modifiers.size(), 2u);
  EXPECT_EQ(text(spec->entity), "FEATURES");
  // As with CREATE, these single-token fields are null whether or not the word was written, so
  // they cannot be used to test for a modifier.
  EXPECT_EQ(spec->allToken, nullptr);
  EXPECT_EQ(spec->myToken, nullptr);
  EXPECT_EQ(spec->recentToken, nullptr);
  EXPECT_EQ(spec->MY().size(), 1u);
  EXPECT_EQ(spec->RECENT().size(), 1u);

  session = parse("SHOW ALL ALL FEATURES");
  spec = find_as<QuelmParser::QueryShowSpecificationContext>(session->tree());
  ASSERT_NE(spec, nullptr);
  // The grammar does not reject a repeated modifier. ALL() returns both tokens, so a check for
  // duplicates has to be made on the tree.
  EXPECT_EQ(spec->ALL().size(), 2u);

  session =
      parse("SHOW FEATURES F1, F2 LIKE 'A%' FROM NS UP TO LEVEL 2 WHERE X > 1 ORDER BY Y LIMIT 10");
  spec = find_as<QuelmParser::QueryShowSpecificationContext>(session->tree());
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->names.size(), 2u);
  // String tokens keep their quotes in the tree. The pattern is 'A%' with both quote characters,
  // and a reader that wants the bare value must strip them.
  EXPECT_EQ(text(spec->pattern), "'A%'");
  // in_from is the word that was written, IN or FROM, and in is the namespace after it.
  EXPECT_EQ(text(spec->in_from), "FROM");
  EXPECT_EQ(text(spec->in), "NS");
  EXPECT_EQ(text(spec->level), "2");
  EXPECT_EQ(text(spec->where), "X>1");
  EXPECT_EQ(spec->sortItem().size(), 1u);
  EXPECT_NE(spec->offsetLimit(), nullptr);

  session = parse("SHOW FEATURES IN NS");
  spec = find_as<QuelmParser::QueryShowSpecificationContext>(session->tree());
  ASSERT_NE(spec, nullptr);
  // With no feature listed, the word IN has to start the namespace clause and must not be taken
  // for a feature name.
  EXPECT_TRUE(spec->names.empty());
  EXPECT_EQ(text(spec->in), "NS");

  session = parse("SHOW FEATURES IF EXISTS");
  spec = find_as<QuelmParser::QueryShowSpecificationContext>(session->tree());
  ASSERT_NE(spec, nullptr);
  // IF EXISTS is recognised as an option even directly after FEATURES, so names stays empty and IF
  // is not read as a feature called IF.
  EXPECT_NE(spec->if_options(), nullptr);
  EXPECT_TRUE(spec->names.empty());

  session = parse("EXPLAIN (A 1, B 'X', C,) SELECT A");
  auto* block = find_as<QuelmParser::MetadataOptionBlockContext>(session->tree());
  ASSERT_NE(block, nullptr);
  // The trailing comma after C is allowed and adds no fourth option.
  ASSERT_EQ(block->option.size(), 3u);
  EXPECT_NE(block->option[0]->metadataOptionValue()->INTEGER_VALUE(), nullptr);
  EXPECT_NE(block->option[1]->metadataOptionValue()->STRING(), nullptr);
  // An option may be a bare name. C has no value, and the accessor gives null instead of an empty
  // node, so test it before reading the kind of value.
  EXPECT_EQ(block->option[2]->metadataOptionValue(), nullptr);

  session = parse("DESCRIBE (FORMAT JSON) F");
  block = find_as<QuelmParser::MetadataOptionBlockContext>(session->tree());
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->option.size(), 1u);
  // An unquoted word as a value is an identifier: in FORMAT JSON, FORMAT is the option name and
  // JSON its value.
  EXPECT_NE(block->option[0]->metadataOptionValue()->identifier(), nullptr);

  session = parse("EXPLAIN (OPT(X := 1, Y AS Z, W IS 2, V IS NULL, U =: 1)) SELECT A");
  auto* option = find_as<QuelmParser::MetadataOptionContext>(session->tree());
  ASSERT_NE(option, nullptr);
  // Collects the class of each argument in source order, so one comparison checks both the choice
  // of alternative and the order.
  std::vector<std::string> classes;
  for (auto* arg : option->metadataOptionArg()) {
    classes.push_back(class_name(arg));
  }
  // Both "X := 1" and "U =: 1" are assignments. "W IS 2" is the invalid binding, but "V IS NULL"
  // is an ordinary null test and stays an expression, as does "Y AS Z".
  EXPECT_EQ(classes, (std::vector<std::string>{"MetadataOptionArgAssign", "MetadataOptionArgExpr",
                                               "InvalidIsMetadataBinding", "MetadataOptionArgExpr",
                                               "MetadataOptionArgAssign"}));
}

// Covers the query level: leading CONST and WITH blocks, limits, parenthesized queries, and the
// property lists of ALTER.
TEST(QuelmStatements, QueryMembers) {
  auto session = parse("SELECT A");
  auto* query = find_as<QuelmParser::SelectQueryContext>(session->tree());
  ASSERT_NE(query, nullptr);
  // Without CONST or WITH the two leading blocks are null, and the query proper is always reached
  // through queryNoWith.
  EXPECT_EQ(query->constBlock(), nullptr);
  EXPECT_EQ(query->withFeatureDefinition(), nullptr);
  EXPECT_NE(query->queryNoWith(), nullptr);

  session = parse("SELECT A GROUP BY A HAVING B ORDER BY A LIMIT 5");
  auto* group = find_as<QuelmParser::InvalidStatementGroupByContext>(session->tree());
  ASSERT_NE(group, nullptr);
  // The only boolean expression directly below this node is the HAVING condition, so the accessor
  // returns B and not the grouping key A.
  EXPECT_EQ(text(group->booleanExpression()), "B");

  // The expected texts of the two labels for one spelling of the limit clause.
  struct LimitCase {
    std::string_view input;
    std::string_view offset, limit;
  };
  // Four spellings end in the same two labels. In "LIMIT 10, 20" the first number is the offset,
  // so it gives offset 10 and limit 20, just like "LIMIT 20 OFFSET 10". With "LIMIT 5" the offset
  // is absent, and text() shows a null pointer as the string "null".
  const LimitCase limits[] = {{"SELECT A LIMIT 5", "null", "5"},
                              {"SELECT A LIMIT 10, 20", "10", "20"},
                              {"SELECT A LIMIT 20 OFFSET 10", "10", "20"},
                              {"SELECT A OFFSET 10 ROWS LIMIT 20", "10", "20"}};
  for (const auto& c : limits) {
    SCOPED_TRACE(std::string(c.input));
    // The loop uses a session of its own and leaves the outer one alone.
    auto s = parse(c.input);
    auto* limit = find_as<QuelmParser::OffsetLimitContext>(s->tree());
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(text(limit->offset), c.offset);
    EXPECT_EQ(text(limit->limit), c.limit);
  }

  session = parse("(SELECT A ORDER BY A LIMIT 3)");
  auto* sub = find_as<QuelmParser::SubqueryContext>(session->tree());
  ASSERT_NE(sub, nullptr);
  // ORDER BY and LIMIT written inside the parentheses belong to the inner query, so they are found
  // below the Subquery node.
  EXPECT_EQ(sub->queryNoWith()->sortItem().size(), 1u);
  EXPECT_NE(sub->queryNoWith()->offsetLimit(), nullptr);

  session = parse("ALTER FEATURES X SET A = 1, POSITION AFTER F, POSITION 3, B = DEFAULT, C = "
                  "DEFAULT + 1, POSITION := 2");
  auto props = find_all(session->tree(), "Property_");
  // Six properties, found in source order, so the indexes below follow the input: 1 is POSITION
  // AFTER F, 2 is POSITION 3 and 5 is "POSITION := 2".
  ASSERT_EQ(props.size(), 6u);
  auto* after = dynamic_cast<QuelmParser::Property_Context*>(props[1]);
  EXPECT_NE(after->AFTER(), nullptr);
  // The label position is set only for a position given as a value, as in POSITION 3. AFTER F
  // leaves it null and has to be recognised by its AFTER token.
  EXPECT_EQ(after->position, nullptr);
  EXPECT_EQ(text(dynamic_cast<QuelmParser::Property_Context*>(props[2])->position), "3");
  auto* named_position = dynamic_cast<QuelmParser::Property_Context*>(props[5]);
  // With an assignment operator, POSITION is read as an ordinary property name. The same word
  // therefore arrives through identifier() here and as a keyword in the two entries above.
  EXPECT_NE(named_position->identifier(), nullptr);
  auto values = find_all(session->tree(), "DefaultPropertyValue");
  // Only a lone DEFAULT counts as the default value. "DEFAULT + 1" is an expression, so C falls
  // under the non-default values with A and "POSITION := 2": one default, three others, and the
  // two keyword positions without a value node make six.
  EXPECT_EQ(values.size(), 1u);
  EXPECT_EQ(find_all(session->tree(), "NonDefaultPropertyValue").size(), 3u);

  session = parse("CONST A := 1, B =: 2, SELECT A");
  auto* consts = find_as<QuelmParser::ConstBlockContext>(session->tree());
  ASSERT_NE(consts, nullptr);
  ASSERT_EQ(consts->constDefinition().size(), 2u);
  // The trailing comma before SELECT is kept in the tree, so there are as many commas as
  // definitions. Counting commas to find the number of definitions would give one too many.
  EXPECT_EQ(consts->COMMA().size(), 2u);
  // The reversed operator "=:" is accepted and marked by a node below nameFirstOp, so a caller can
  // find the slip and still read both the name and the value.
  EXPECT_NE(consts->constDefinition(1)->nameFirstOp()->invalidNameFirstOp(), nullptr);
  EXPECT_EQ(text(consts->constDefinition(0)->value), "1");
}

// Covers the select list and the clauses of a query body, including the words that can be either a
// modifier or a column name.
TEST(QuelmStatements, SelectItemMembers) {
  auto session = parse("SELECT DISTINCT TRACE A");
  auto* spec = find_as<QuelmParser::QuerySpecificationContext>(session->tree());
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(spec->modifiers.size(), 2u);
  EXPECT_EQ(text(spec->modifiers[0]), "DISTINCT");
  EXPECT_EQ(text(spec->modifiers[1]), "TRACE");
  // The single-token fields are null here too, although both words were written; the list and the
  // accessors carry the result.
  EXPECT_EQ(spec->traceToken, nullptr);
  EXPECT_EQ(spec->distinctToken, nullptr);
  EXPECT_EQ(spec->DISTINCT().size(), 1u);
  EXPECT_EQ(spec->TRACE().size(), 1u);

  // Optional elements that did not match: null single accessors, empty lists, null past the end.
  EXPECT_EQ(spec->forClause(), nullptr);
  EXPECT_TRUE(spec->relation().empty());
  EXPECT_TRUE(spec->from.empty());
  EXPECT_EQ(spec->where, nullptr);
  EXPECT_EQ(spec->selectItem(1), nullptr);
  EXPECT_EQ(spec->COMMA(0), nullptr);

  session = parse("SELECT TRACE");
  spec = find_as<QuelmParser::QuerySpecificationContext>(session->tree());
  ASSERT_NE(spec, nullptr);
  // With nothing after it, TRACE is the selected column and not a modifier. The modifiers list
  // must therefore be empty and the select list must hold one item.
  EXPECT_TRUE(spec->modifiers.empty());
  EXPECT_EQ(spec->selectItem().size(), 1u);

  session = parse("SELECT A, B, FROM T");
  spec = find_as<QuelmParser::QuerySpecificationContext>(session->tree());
  // The comma before FROM adds no item, so the size is the number of expressions actually written.
  EXPECT_EQ(spec->selectItem().size(), 2u);

  session = parse("SELECT A FROM T1, T2 AS X FOR V := BIND_VALUES(C) WHERE A > 0");
  spec = find_as<QuelmParser::QuerySpecificationContext>(session->tree());
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(spec->from.size(), 2u);
  EXPECT_EQ(spec->relationContext, spec->from[1]);
  // Looks for a direct child by its type and index. The result is null when the relation has no
  // such child, hence the assertion before the alias is read.
  auto* aliased = spec->from[1]->getRuleContext<QuelmParser::AliasedRelationContext>(0);
  ASSERT_NE(aliased, nullptr);
  EXPECT_EQ(text(aliased->alias), "X");
  EXPECT_EQ(spec->forClause()->forItem().size(), 1u);
  EXPECT_EQ(text(spec->where), "A>0");

  session = parse("SELECT A FROM T WHILE A > 0");
  spec = find_as<QuelmParser::QuerySpecificationContext>(session->tree());
  // WHILE fills the same label as WHERE, so code that reads where handles both without knowing
  // which word was written.
  EXPECT_EQ(text(spec->where), "A>0");

  session = parse("SELECT (A, B) := BIND_COLUMNS(A, B FROM TABLE(T)), V =: BIND_VALUES(X)");
  auto assigns = find_all(session->tree(), "SelectSingleTableAssign");
  ASSERT_EQ(assigns.size(), 2u);
  auto* pair = dynamic_cast<QuelmParser::SelectSingleTableAssignContext*>(assigns[0]);
  // The parenthesized names on the left of the operator form a list. A single name without
  // parentheses uses the same list with one entry.
  EXPECT_EQ(pair->asnames.size(), 2u);
  auto* reversed = dynamic_cast<QuelmParser::SelectSingleTableAssignContext*>(assigns[1]);
  EXPECT_EQ(reversed->asnames.size(), 1u);
  ASSERT_NE(reversed->nameFirstOp(), nullptr);
  EXPECT_NE(reversed->nameFirstOp()->invalidNameFirstOp(), nullptr);
  // The marker for "=:" sits one level down, below nameFirstOp. The accessor on the item itself
  // stays null for this form, so checking only that one would miss the reversed operator.
  EXPECT_EQ(reversed->invalidNameFirstOp(), nullptr);

  // Four items that cover three classes: the IS binding, the assignment to F, and two plain
  // expressions, one with an alias and a comment and one with neither.
  session = parse("SELECT V IS 1, F := A + 1 COMMENT 'sum', A + 1 AS G COMMENT 'x', A + 1");
  auto* is_binding = find_as<QuelmParser::InvalidIsSelectBindingContext>(session->tree());
  ASSERT_NE(is_binding, nullptr);
  EXPECT_EQ(text(is_binding->asname), "V");
  auto* assign = find_as<QuelmParser::SelectSingleAssignContext>(session->tree());
  ASSERT_NE(assign, nullptr);
  EXPECT_EQ(text(assign->asname), "F");
  EXPECT_EQ(text(assign->comment), "'sum'");
  auto exprs = find_all(session->tree(), "SelectSingleExpr");
  // Plain expressions are counted without the first two items, so exprs[0] is the third item of
  // the select list, not the first.
  ASSERT_EQ(exprs.size(), 2u);
  auto* named = dynamic_cast<QuelmParser::SelectSingleExprContext*>(exprs[0]);
  EXPECT_EQ(text(named->asname), "G");
  EXPECT_EQ(text(named->comment), "'x'");
  auto* bare = dynamic_cast<QuelmParser::SelectSingleExprContext*>(exprs[1]);
  EXPECT_EQ(bare->asname, nullptr);
  EXPECT_EQ(bare->comment, nullptr);

  session = parse("SELECT A ORDER BY A DESC NULLS LAST, B");
  auto sorts = find_all(session->tree(), "SortItem");
  ASSERT_EQ(sorts.size(), 2u);
  auto* first = dynamic_cast<QuelmParser::SortItemContext*>(sorts[0]);
  EXPECT_EQ(text(first->ordering), "DESC");
  // Holds only the word after NULLS, here LAST.
  EXPECT_EQ(text(first->nullOrdering), "LAST");
  auto* second = dynamic_cast<QuelmParser::SortItemContext*>(sorts[1]);
  // When the direction or the placement of nulls is left out, the label is null. The tree records
  // no default, so the reader has to supply one.
  EXPECT_EQ(second->ordering, nullptr);
  EXPECT_EQ(second->nullOrdering, nullptr);
}

// Covers window specifications and the forms a relation after FROM can take, among them the bound
// tables with their nested sources.
TEST(QuelmStatements, WindowAndRelationMembers) {
  auto session = parse("SELECT SUM(X) OVER ()");
  auto* over = find_as<QuelmParser::OverContext>(session->tree());
  ASSERT_NE(over, nullptr);
  // OVER () still yields an Over node, with an empty partition list and no frame, so an empty
  // window differs from having no window at all.
  EXPECT_TRUE(over->partition.empty());
  EXPECT_EQ(over->windowFrame(), nullptr);

  session = parse("SELECT SUM(X) OVER (PARTITION BY A, B ORDER BY C DESC ROWS BETWEEN UNBOUNDED "
                  "PRECEDING AND CURRENT ROW)");
  over = find_as<QuelmParser::OverContext>(session->tree());
  ASSERT_NE(over, nullptr);
  ASSERT_EQ(over->partition.size(), 2u);
  // The unnamed field holds the last expression matched by the partition list, which is B.
  EXPECT_EQ(over->expressionContext, over->partition[1]);
  auto* frame = over->windowFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(text(frame->frameType), "ROWS");
  EXPECT_EQ(class_name(frame->begin), "UnboundedFrame");
  // The label begin has the base type of the bounds, so boundType is reached through a cast; the
  // line above has already checked the class.
  EXPECT_EQ(text(dynamic_cast<QuelmParser::UnboundedFrameContext*>(frame->begin)->boundType),
            "PRECEDING");
  EXPECT_EQ(class_name(frame->end), "CurrentRowBound");

  session = parse("SELECT SUM(X) OVER (ROWS 3 PRECEDING)");
  frame = find_as<QuelmParser::WindowFrameContext>(session->tree());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(class_name(frame->begin), "BoundedFrame");
  // Without BETWEEN the frame has a start only. "ROWS 3 PRECEDING" leaves end null, and code that
  // assumes two bounds would follow a null pointer.
  EXPECT_EQ(frame->end, nullptr);

  session = parse("SELECT A FROM T AS X, BIND_VALUES(ARR) WITH ORDINALITY AS Y, (U)");
  auto* spec = find_as<QuelmParser::QuerySpecificationContext>(session->tree());
  ASSERT_NE(spec, nullptr);
  ASSERT_EQ(spec->from.size(), 3u);
  std::vector<std::string> primaries;
  std::vector<std::string> aliases;
  // Builds two parallel lists, one entry for each relation, so the comparison below shows at once
  // which relation got the wrong class or alias.
  for (auto* relation : spec->from) {
    auto* aliased = relation->getRuleContext<QuelmParser::AliasedRelationContext>(0);
    primaries.push_back(class_name(aliased->table));
    aliases.push_back(text(aliased->alias));
  }
  EXPECT_EQ(primaries, (std::vector<std::string>{"TableName", "TableEquivalentRelation",
                                                 "ParenthesizedRelation"}));
  // The relation (U) has no alias, and text() turns its null pointer into "null". The list keeps
  // three entries and stays in step with primaries.
  EXPECT_EQ(aliases, (std::vector<std::string>{"X", "Y", "null"}));
  EXPECT_NE(find(session->tree(), "UnnestTable"), nullptr);

  session = parse("SELECT A FROM BIND_COLUMNS(A, B, FROM TABLE(S.T))");
  auto* bind = find_as<QuelmParser::BindTableContext>(session->tree());
  ASSERT_NE(bind, nullptr);
  // The comma before the inner FROM is allowed and does not count as a column.
  EXPECT_EQ(bind->columns.size(), 2u);
  EXPECT_EQ(class_name(bind->tableSource), "TableSource");

  session = parse("SELECT A FROM BIND_SQL_OR(QUERY(SELECT 1), QUERY(SELECT 2) FOR KEYSET 'k')");
  auto* sql_or = find_as<QuelmParser::SqlOrTableContext>(session->tree());
  ASSERT_NE(sql_or, nullptr);
  ASSERT_EQ(sql_or->queryBlocks.size(), 2u);
  // The keyset is written after the second block but belongs to the whole table node, so it is
  // read here and the block itself has no tables.
  EXPECT_EQ(text(sql_or->keysetName), "'k'");
  EXPECT_TRUE(sql_or->queryBlocks[1]->tables.empty());

  session = parse("SELECT A FROM BIND_SQL_OR(QUERY(SELECT 1))");
  sql_or = find_as<QuelmParser::SqlOrTableContext>(session->tree());
  ASSERT_NE(sql_or, nullptr);
  // The FOR KEYSET part is optional, and its label is null when the part is absent.
  EXPECT_EQ(sql_or->keysetName, nullptr);

  session = parse("SELECT A FROM BIND_SQL_OR(QUERY (SELECT 1) FOR TABLES (A, B))");
  auto* block = find_as<QuelmParser::SqlOrQueryBlockContext>(session->tree());
  ASSERT_NE(block, nullptr);
  // FOR TABLES, in contrast to FOR KEYSET, belongs to the block it follows.
  EXPECT_EQ(block->tables.size(), 2u);
  // The label includes the parentheses. text() drops the blank between SELECT and 1, so this
  // string shows which tokens were matched but does not give the SQL as written.
  EXPECT_EQ(text(block->sqlQuery), "(SELECT1)");

  session = parse("SELECT A FROM @BIND_KEYSET(F), @BIND_KEYSET(G, 3)");
  auto keysets = find_all(session->tree(), "BindKeysetMetaprog");
  ASSERT_EQ(keysets.size(), 2u);
  auto* k1 = dynamic_cast<QuelmParser::BindKeysetMetaprogContext*>(keysets[0]);
  EXPECT_EQ(text(k1->feature), "F");
  // The second argument is optional, so params must be tested for null before use.
  EXPECT_EQ(k1->params, nullptr);
  auto* k2 = dynamic_cast<QuelmParser::BindKeysetMetaprogContext*>(keysets[1]);
  EXPECT_EQ(text(k2->params), "3");
}

// Covers blocks whose content the grammar takes without parsing it as Quelm, and then the parts of
// a UDF definition.
TEST(QuelmStatements, UnparsedBlocksAndUdfPieces) {
  // Parentheses inside strings and comments do not count; nested groups are child blocks.
  auto session = parse("SELECT A FROM BIND_COLUMNS(A FROM SQL(SELECT ')' AS x /* ( */ FROM t))");
  ASSERT_TRUE(session->ok()) << grammar_test::error_text(*session);
  auto* sql = find_as<QuelmParser::SqlSourceContext>(session->tree());
  ASSERT_NE(sql, nullptr);
  EXPECT_TRUE(sql->unparsedBlock()->unparsedBlock().empty());

  session = parse("SELECT A FROM BIND_COLUMNS(A FROM TABLE(A (B) C))");
  auto* table = find_as<QuelmParser::TableSourceContext>(session->tree());
  ASSERT_NE(table, nullptr);
  // The parentheses of SQL(...) or TABLE(...) are the outer block and do not count as a child. "A
  // (B) C" therefore has one nested block, whose text includes its own parentheses.
  ASSERT_EQ(table->unparsedBlock()->unparsedBlock().size(), 1u);
  EXPECT_EQ(text(table->unparsedBlock()->unparsedBlock(0)), "(B)");

  // Stray characters and lower-case text are accepted inside a block only.
  session = parse("SELECT A FROM BIND_SQL(select \"x\" ! ` ' from t)");
  EXPECT_TRUE(session->ok()) << grammar_test::error_text(*session);
  session = parse("SELECT a");
  // The contrast to the block above: outside a block, a lower-case name is a syntax error.
  EXPECT_FALSE(session->ok());

  session = parse("SELECT UDF(SIGNATURE (A INTEGER, B VARCHAR) RETURNS VARCHAR DEFAULT IMPLEMENTED "
                  "AS DUCKDB SQL (select a || b))");
  ASSERT_TRUE(session->ok()) << grammar_test::error_text(*session);
  auto* signature = find_as<QuelmParser::UdfSignatureContext>(session->tree());
  ASSERT_NE(signature, nullptr);
  ASSERT_EQ(signature->params.size(), 2u);
  // The last parameter matched, B, as with the other list labels.
  EXPECT_EQ(signature->udfParamContext, signature->params[1]);
  EXPECT_EQ(text(signature->params[0]->name), "A");
  EXPECT_EQ(text(signature->returnType), "VARCHAR");
  auto* impl = find_as<QuelmParser::UdfImplementationContext>(session->tree());
  ASSERT_NE(impl, nullptr);
  // DEFAULT is an optional word before IMPLEMENTED, and its accessor is the only sign that it was
  // written.
  EXPECT_NE(impl->DEFAULT(), nullptr);
  EXPECT_EQ(text(impl->dialect), "DUCKDB");
  // A body its dialect reads to its end is one token, blanks included.
  EXPECT_EQ(text(impl->sqlBody), "(select a || b)");

  // Inputs that must fail: an empty parameter list, an implementation that ends after its dialect,
  // and a block that is never closed.
  for (std::string_view bad :
       {"SELECT UDF(SIGNATURE () RETURNS INT IMPLEMENTED AS D SQL (x))",
        "SELECT UDF(SIGNATURE (A INT) RETURNS INT IMPLEMENTED AS D)", "SELECT A FROM BIND_SQL(("}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_FALSE(parse(bad)->ok());
  }
}

// functionIdentifier and identifierNoLog applied to one keyword token, for every keyword type.
TEST(QuelmStatements, KeywordSets) {
  // How many keyword types a rule treats in each way. Every type the loop can classify adds one to
  // exactly one field.
  struct Counts {
    size_t safe = 0, reserved = 0, refused = 0;
  };
  Counts function_counts;
  Counts identifier_counts;
  // Counts syntax errors instead of printing them. With its default strategy ANTLR reports an
  // error to its listeners, recovers and returns a node, so this count is how the test learns of a
  // refusal.
  class Counter : public antlr4::BaseErrorListener {
  public:
    size_t errors = 0;
    void syntaxError(antlr4::Recognizer*, antlr4::Token*, size_t, size_t, const std::string&,
                     std::exception_ptr) override {
      ++errors;
    }
  };
  // The bounds cover 373 token types, 11 to 383 inclusive. They are tied to the token numbering of
  // the generated parser, so a grammar change that adds or moves tokens affects the bounds and the
  // totals below together.
  for (size_t type = 11; type <= 383; ++type) {
    // Each rule gets a new token list and parser, so the first run leaves no consumed input or
    // error state behind for the second.
    for (bool as_function : {true, false}) {
      antlr4::ListTokenSource* source = nullptr;
      std::vector<std::unique_ptr<antlr4::Token>> list;
      auto token = std::make_unique<antlr4::CommonToken>(type, "K");
      list.push_back(std::move(token));
      // The end marker gives the parser something to see when it looks beyond the keyword.
      list.push_back(std::make_unique<antlr4::CommonToken>(antlr4::Token::EOF, "<EOF>"));
      // Declared before the stream and the parser, which keep pointers to it; locals are destroyed
      // in reverse order, so it outlives both.
      antlr4::ListTokenSource owned(std::move(list));
      source = &owned;
      antlr4::CommonTokenStream tokens(source);
      QuelmParser parser(&tokens);
      // Drops the default listener, which would print a line to the console for each refused
      // keyword.
      parser.removeErrorListeners();
      Counter counter;
      parser.addErrorListener(&counter);
      // The two rules return unrelated node types. The casts bring both to their common base,
      // without which the conditional expression would not compile.
      antlr4::ParserRuleContext* node =
          as_function ? static_cast<antlr4::ParserRuleContext*>(parser.functionIdentifier())
                      : static_cast<antlr4::ParserRuleContext*>(parser.identifierNoLog());
      Counts& counts = as_function ? function_counts : identifier_counts;
      const std::string cls = class_name(node);
      // Tested before the class name, because recovery returns a node after an error too and its
      // class must not be taken as an accepted result.
      if (counter.errors > 0) {
        ++counts.refused;
      } else if (cls == "KeywordFunctionIdentifier" || cls == "KeywordIdentifier") {
        ++counts.safe;
      } else if (cls == "ReservedKeywordFunctionIdentifier" || cls == "ReservedKeywordIdentifier") {
        ++counts.reserved;
      } else {
        // Reports an unexpected class without ending the loop. Such a type goes into none of the
        // three fields, so a total below will also be too small.
        ADD_FAILURE() << type << ": " << cls;
      }
      // Words that neither rule may accept as a name, checked by type because the totals alone
      // would not show one keyword trading places with another.
      const bool in_no_set = type == QuelmParser::WHERE || type == QuelmParser::NESTED ||
                             type == QuelmParser::ARRAY || type == QuelmParser::ROW ||
                             type == QuelmParser::BIND_TO || type == QuelmParser::IF_NOT_EXISTS;
      if (in_no_set) {
        EXPECT_GT(counter.errors, 0u) << type;
      }
    }
  }
  // The three totals for each rule add up to the 373 types of the loop: 319 + 32 + 22 for
  // functions and 273 + 73 + 27 for identifiers. When a keyword moves between sets, two numbers of
  // one rule change and the sum stays the same.
  EXPECT_EQ(function_counts.safe, 319u);
  EXPECT_EQ(function_counts.reserved, 32u);
  EXPECT_EQ(function_counts.refused, 22u);
  EXPECT_EQ(identifier_counts.safe, 273u);
  EXPECT_EQ(identifier_counts.reserved, 73u);
  EXPECT_EQ(identifier_counts.refused, 27u);

  // One word with the node class expected from each of the two rules.
  struct NameCase {
    std::string_view input;
    std::string_view function_cls, identifier_cls; // "" for a syntax error
  };
  // Unlike the loop above, these go through the lexer, so they also check which token the text
  // becomes. The two rules can disagree on a word: AND is an ordinary keyword as a function name
  // but a reserved one as an identifier, MAP is accepted only as a function name, and 1A only as
  // an identifier.
  const NameCase names[] = {
      {"COUNT", "KeywordFunctionIdentifier", "KeywordIdentifier"},
      {"AND", "KeywordFunctionIdentifier", "ReservedKeywordIdentifier"},
      {"SELECT", "ReservedKeywordFunctionIdentifier", "ReservedKeywordIdentifier"},
      {"MAP", "ReservedKeywordFunctionIdentifier", ""},
      {"AFTER", "KeywordFunctionIdentifier", ""},
      {"CURRENT_USER", "KeywordFunctionIdentifier", ""},
      {"WHERE", "", ""},
      {"DATE", "KeywordFunctionIdentifier", "KeywordIdentifier"},
      {"\"A\"", "QuotedFunctionIdentifier", "QuotedIdentifier"},
      {"1A", "", "DigitIdentifier"},
      {"`A`", "", ""},
  };
  for (const auto& c : names) {
    SCOPED_TRACE(std::string(c.input));
    for (bool as_function : {true, false}) {
      antlr4::ANTLRInputStream input{std::string(c.input)};
      QuelmLexer lexer(&input);
      antlr4::CommonTokenStream tokens(&lexer);
      QuelmParser parser(&tokens);
      parser.removeErrorListeners();
      Counter counter;
      // Attached to the parser alone, so the count covers parser errors and not those the lexer
      // reports.
      parser.addErrorListener(&counter);
      antlr4::ParserRuleContext* node =
          as_function ? static_cast<antlr4::ParserRuleContext*>(parser.functionIdentifier())
                      : static_cast<antlr4::ParserRuleContext*>(parser.identifierNoLog());
      const std::string_view expected = as_function ? c.function_cls : c.identifier_cls;
      if (expected.empty()) {
        EXPECT_GT(counter.errors, 0u) << as_function;
      } else {
        EXPECT_EQ(counter.errors, 0u) << as_function;
        EXPECT_EQ(class_name(node), expected);
      }
    }
  }

  // NULL as a function name: the keyword-set node reads its terminal through NULL_.
  antlr4::ANTLRInputStream input{std::string("NULL")};
  QuelmLexer lexer(&input);
  antlr4::CommonTokenStream tokens(&lexer);
  QuelmParser parser(&tokens);
  auto* fn = parser.functionIdentifier();
  auto* keyword = fn->getRuleContext<QuelmParser::SafeFunctionKeywordsContext>(0);
  ASSERT_NE(keyword, nullptr);
  // The trailing underscore keeps the accessor clear of the C++ macro NULL.
  EXPECT_NE(keyword->NULL_(), nullptr);
}

// Checks how dots and colons split a name into parts, and where a star or a cast ends the name.
TEST(QuelmStatements, QualifiedNames) {
  auto session = parse("SELECT A.B.C");
  auto* name = find_as<QuelmParser::QualifiedNameNoLogContext>(session->tree());
  ASSERT_NE(name, nullptr);
  // Three parts and two separators: a name has one separator fewer than it has parts.
  EXPECT_EQ(name->identifierNoLog().size(), 3u);
  EXPECT_EQ(name->DOT().size(), 2u);

  session = parse("SELECT A.B:C");
  name = find_as<QuelmParser::QualifiedNameNoLogContext>(session->tree());
  ASSERT_NE(name, nullptr);
  // Dots and colons are returned by separate accessors, so neither tells where a separator stood.
  // To learn that the colon comes last in A.B:C, walk the children in order.
  EXPECT_EQ(name->DOT().size(), 1u);
  EXPECT_EQ(name->COLON().size(), 1u);

  // A namespace followed by a separator and a star stops before the separator.
  session = parse("SELECT NS.SUB.*");
  auto* all = find_as<QuelmParser::SelectAllContext>(session->tree());
  ASSERT_NE(all, nullptr);
  // Only the dot between NS and SUB is part of the namespace. The one before the star belongs to
  // the SelectAll node, which the next check confirms.
  EXPECT_EQ(text(all->namespaceIdentifier()), "NS.SUB");
  EXPECT_NE(all->DOT(), nullptr);

  // Two colons are the cast operator, never two separators.
  session = parse("SELECT A::INT");
  EXPECT_TRUE(session->ok());
  EXPECT_NE(find(session->tree(), "CastPg"), nullptr);
}

} // namespace
