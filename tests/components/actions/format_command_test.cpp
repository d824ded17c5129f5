// FORMAT as `tarnvale format` runs it, case by case: comments in the places the formatter used to
// lose or move them, texts that must read back (signs, quoted names, forms without a formatter),
// a second formatting that changes nothing, and requests too long or too deep for recursion.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "components/actions/format_support.h"
#include "shared/exceptions.h"

namespace tarnvale::actions {
namespace {

using testing::feature_signature;
using testing::format_text;
using testing::format_text_on_this_stack;

struct Case {
  const char* input;
  const char* expected;
};

// Each input formats to the expected text, which formats to itself and reads as the same
// features.
// FORMAT's output compiles to the SQL its input compiles to, on both emitters.
void expect_compiles_alike(const std::string& formatted, const std::string& input) {
  for (const auto emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
    EXPECT_EQ(testing::compiled_sql(formatted, emitter), testing::compiled_sql(input, emitter))
        << (emitter == shared::SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
}

void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string once = format_text(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(feature_signature(once), feature_signature(c.input));
  }
}

TEST(FormatCommand, CommentsAfterArgumentsOfCallsStayAfterTheirArgument) {
  check_cases({
      {"SELECT y := 1, x := NULLIF(y -- a\n, 0 -- b\n)",
       "SELECT\n    y := 1,\n    x := NULLIF(\n        y -- a\n        , 0 -- b\n    )\n;"},
      {"SELECT y := 1, x := ROUND(y /* a */, 0 /* b */)",
       "SELECT\n    y := 1,\n    x := ROUND(y /* a */, 0 /* b */)\n;"},
      {"SELECT y := 1, x := IF(y -- c\n, 1, 2)",
       "SELECT\n    y := 1,\n    x := IF(\n        y -- c\n        , 1,\n        2\n    )\n;"},
      {"SELECT y := 1, x := GREATEST(y, 2 -- g\n, 3)",
       "SELECT\n    y := 1,\n    x := GREATEST(\n        y,\n        2 -- g\n        , 3\n    "
       ")\n;"},
      {"SELECT y := 1, x := y * COALESCE(y -- c\n, 2, 3)",
       "SELECT\n    y := 1,\n    x := y\n            * COALESCE(\n        y -- c\n        , 2,\n   "
       "     3\n"
       "    )\n;"},
      {"SELECT f0 := ROUND(49 * 7, 0) -- c\n;", "SELECT\n    f0 := ROUND(49 * 7, 0) -- c\n;"},
      // Consecutive line comments after an argument stand one above the other, the third and
      // later too (they went to the left margin).
      {"SELECT a := ABS(1 -- one\n-- two\n-- three\n-- four\n), b := 2",
       "SELECT\n    a := ABS(\n        1 -- one\n                -- two\n                -- three\n"
       "                -- four\n    ),\n    b := 2\n;"},
  });
}

TEST(FormatCommand, CommentsOnLinesOfTheirOwnBeforeAnArgumentStayBeforeIt) {
  check_cases({
      {"SELECT x := NULLIF(2,\n-- b\n1)",
       "SELECT\n    x := NULLIF(\n        2,\n        -- b\n        1\n    )\n;"},
      {"SELECT x := GREATEST(\n/* b */\n1, 3)",
       "SELECT\n    x := GREATEST(\n        /* b */\n        1,\n        3\n    )\n;"},
      // After an argument's line comment the comma starts a line of its own.
      {"SELECT x := NULLIF(2 -- a\n,\n-- b\n1)",
       "SELECT\n    x := NULLIF(\n        2 -- a\n        ,\n        -- b\n        1\n    )\n;"},
      // A comment before the statement that the parse files with the code that starts the first
      // item's expression: written before the item.
      {"/* b */ SELECT f0 := -- c\nABS(1)", "SELECT\n    /* b */\n    f0 := ABS(1) -- c\n;"},
      // Whatever clauses follow, a comment that opens the text is the first item's.
      {"/* b */ SELECT f0 := 1 ORDER BY ROUND(f0,\n 2)",
       "SELECT\n    /* b */\n    f0 := 1\nORDER BY ROUND(f0, 2)\n;"},
      // Also when the first item's line ends with a comment: not inside its expression.
      {"/* b */ SELECT f0 := 2 * 7 .ROUND( 1 -- c\n), -- d\nf1 := 2",
       "SELECT\n    /* b */\n    f0 := 2\n            * 7 .ROUND(\n        1 -- c\n    ), -- d\n"
       "    f1 := 2\n;"},
      // Before an argument that starts with a call: before the argument, not inside the call.
      {"SELECT x := COALESCE(1,\n/* a */\nROUND(85, 0) + 1, 2)",
       "SELECT\n    x := COALESCE(\n        1,\n        /* a */\n        ROUND(85, 0) + 1,\n       "
       " 2\n"
       "    )\n;"},
      {"SELECT x := GREATEST(1,\n-- a\n- -8 + ABS(-1))",
       "SELECT\n    x := GREATEST(\n        1,\n        -- a\n        - -8 + ABS(-1)\n    )\n;"},
      // After the opening parenthesis of a definition whose expression uses the name it defines:
      // there, not with that reference.
      {"SELECT f0 := ( /* b */ COALESCE(f0) )", "SELECT\n    f0 := (/* b */ COALESCE(f0))\n;"},
      // Two block comments on lines of their own stand one under the other.
      {"SELECT f0 := 1,\n    /* a */\n    /* b */\n    f1 := 1",
       "SELECT\n    f0 := 1,\n    /* a */\n    /* b */\n    f1 := 1\n;"},
  });
}

// A comment after the comma between two arguments or elements stands before the one after it.
TEST(FormatCommand, CommentsAfterTheCommaBetweenArgumentsGoWithTheNextOne) {
  check_cases({
      {"SELECT x := NULLIF(2 -- a\n, -- b\n1)",
       "SELECT\n    x := NULLIF(\n        2 -- a\n        ,\n        -- b\n        1\n    )\n;"},
      {"SELECT x := GREATEST(1, /* b */ 2)",
       "SELECT\n    x := GREATEST(\n        1,\n        /* b */\n        2\n    )\n;"},
      {"WITH y := 1 SELECT x := y * ROUND(y, -- r\n0)",
       "WITH\n    y := 1\nSELECT\n    x := y\n            * ROUND(\n        y,\n        -- r\n     "
       "   0\n"
       "    )\n;"},
      {"SELECT x := ARRAY[1, -- b\n2]",
       "SELECT\n    x := ARRAY[\n        1,\n        -- b\n        2\n    ]\n;"},
      {"SELECT x := STRUCT(1 AS a, -- b\n2 AS c)",
       "SELECT\n    x := STRUCT(\n        1 AS a,\n        -- b\n        2 AS c\n    )\n;"},
      // Between the items of an EXTEND it used to move before the whole select item.
      {"WITH n := INPUT(VARCHAR), b := UPPER(n), c := LOWER(n), l := 'x' SELECT card := "
       "ROW(l AS t).EXTEND(b AS badge, -- c\n c AS low,\n /* d */\n n AS nn VIA t BIND TO n)",
       "WITH\n    n := INPUT(VARCHAR),\n    b := UPPER(n),\n    c := LOWER(n),\n    l := 'x'\n"
       "SELECT\n    card := ROW(l AS t).EXTEND(\n        b AS badge,\n        -- c\n        c AS "
       "low,\n        /* d */\n        n AS nn VIA t BIND TO n\n    )\n;"},
      {"WITH n := INPUT(VARCHAR), b := UPPER(n), c := LOWER(n), l := 'x' SELECT card := "
       "EXTEND(ROW(l AS t) WITH b AS badge, -- c\n c AS low VIA t BIND TO n)",
       "WITH\n    n := INPUT(VARCHAR),\n    b := UPPER(n),\n    c := LOWER(n),\n    l := 'x'\n"
       "SELECT\n    card := EXTEND(\n        ROW(l AS t)\n        WITH b AS badge,\n        -- c\n"
       "        c AS low\n        VIA t BIND TO n\n    )\n;"},
      // On a line of its own inside an IN list it used to be lost.
      {"SELECT x := 1 IN (1,\n -- b\n2)",
       "SELECT\n    x := 1 IN (\n        1,\n        -- b\n        2\n    )\n;"},
      {"SELECT x := 1 NOT IN ( -- a\n1, 2)",
       "SELECT\n    x := 1 NOT IN (\n        -- a\n        1,\n        2\n    )\n;"},
      // WHERE keeps only comments at the ends of lines: the comment goes after the argument
      // that follows the comma, as elsewhere (after the one before it, it could share a line
      // with that argument's own comment).
      {"SELECT f := 1 WHERE NULLIF(f, -- w\n0) > 0",
       "SELECT\n    f := 1\nWHERE NULLIF(\n    f,\n    0 -- w\n)\n> 0\n;"},
      // After the opening parenthesis it is the first argument's.
      {"SELECT f := 1 WHERE NULLIF( -- w\nf, 0) > 0",
       "SELECT\n    f := 1\nWHERE NULLIF(\n    f -- w\n    , 0\n)\n> 0\n;"},
  });
}

// A comment between a defined name and ":=" is written after the definition, before the
// expression's own comments; next to another, a line comment takes block form. Each was lost.
TEST(FormatCommand, CommentsBetweenANameAndItsAssignmentFollowTheDefinition) {
  check_cases({
      {"SELECT f1 /* a */ := 1 /* b */", "SELECT\n    f1 := 1 /* a */ /* b */\n;"},
      {"SELECT f1 -- a\n:= ABS(1) /* b */", "SELECT\n    f1 := ABS(1) /* a */ /* b */\n;"},
      {"SELECT f1 -- n\n:= -ABS(1)", "SELECT\n    f1 := -ABS(1) -- n\n;"},
      {"SELECT f1 /* a */ := 1 -- b\n, f2 -- c\n:= ABS(2) -- d\n",
       "SELECT\n    f1 := 1, /* a */ -- b\n    f2 := ABS(2) /* c */ -- d\n;"},
      {"WITH f -- a\n:= 1 SELECT g := f", "WITH\n    f := 1 -- a\nSELECT\n    g := f\n;"},
      // A line comment holding the end of a block comment keeps its form, after the others.
      {"SELECT f1 -- a */ b\n:= 1 /* c */", "SELECT\n    f1 := 1 /* c */ -- a */ b\n;"},
      {"SELECT f1 -- a */ b\n:= 1 -- c\n", "SELECT\n    f1 := 1 /* c */ -- a */ b\n;"},
      // After an operator chain it is the last operand's, as it reads back; a block comment
      // there leaves the chain on one line, a line comment breaks it before its last operator at
      // once, not on the next formatting.
      {"SELECT f1 /* n */ := 1 + 2", "SELECT\n    f1 := 1 + 2 /* n */\n;"},
      {"SELECT f1 -- n\n:= 1 * 2 + 3 -- x\n",
       "SELECT\n    f1 := 1 * 2\n            + 3 /* n */ -- x\n;"},
      {"WITH f0 -- n\n:= 1 + CASE WHEN 2 > 0 THEN 3 ELSE 4 END SELECT g := f0",
       "WITH\n    f0 := 1\n            + CASE\n        WHEN 2 > 0 THEN 3\n        ELSE 4\n    END "
       "-- "
       "n\nSELECT\n    g := f0\n;"},
      {"SELECT f1 /* n */ := 1 + 2 COMMENT 'note' /* x */",
       "SELECT\n    f1 := 1 + 2 /* n */ /* x */ COMMENT 'note'\n;"},
      {"SELECT f1 -- n\n:= 1 + 2, f2 := 3",
       "SELECT\n    f1 := 1\n            + 2 -- n\n    ,\n    f2 := 3\n;"},
  });
}

TEST(FormatCommand, CaseKeepsEachCommentOnItsOwnLine) {
  check_cases({
      // A second comment on a line of its own before ELSE, and one before a later clause.
      {"SELECT x := CASE WHEN 1 > 0 THEN 2 -- a\n -- b\n ELSE 3 END;",
       "SELECT\n    x := CASE\n        WHEN 1 > 0 THEN 2 -- a\n        -- b\n        ELSE 3\n"
       "    END\n;"},
      {"SELECT x := CASE WHEN 1 > 0 THEN 2 -- a\n -- b\n WHEN 2 > 1 THEN 5 -- c\n ELSE 3 END;",
       "SELECT\n    x := CASE\n        WHEN 1 > 0 THEN 2 -- a\n        -- b\n"
       "        WHEN 2 > 1 THEN 5 -- c\n        ELSE 3\n    END\n;"},
      // The parse files such a comment with a literal inside the next clause or ELSE value; a
      // comment holding "*/" stays a line comment.
      {"SELECT x := 5, y := CASE WHEN 1 > 0 THEN 2 -- a\n -- b\n WHEN x > 1 THEN ABS(5) -- c\n "
       "-- d */ e\n ELSE ABS(3) END;",
       "SELECT\n    x := 5,\n    y := CASE\n        WHEN 1 > 0 THEN 2 -- a\n        -- b\n"
       "        WHEN x > 1 THEN ABS(5) -- c\n        -- d */ e\n        ELSE ABS(3)\n    END\n;"},
      // A nested CASE keeps its own comments.
      {"SELECT x := 5, y := CASE WHEN 1 > 0 THEN CASE WHEN x > 1 THEN 2 -- a\n -- b\n ELSE 7 END "
       "ELSE x END;",
       "SELECT\n    x := 5,\n    y := CASE\n        WHEN 1 > 0 THEN CASE\n            WHEN x > 1 "
       "THEN 2 "
       "-- a\n            -- b\n            ELSE 7\n        END\n        ELSE x\n    END\n;"},
      // A comment before the first clause.
      {"SELECT x := CASE\n -- c\n WHEN 1 > 0 THEN 2 ELSE 3 END;",
       "SELECT\n    x := CASE\n        -- c\n        WHEN 1 > 0 THEN 2\n        ELSE 3\n    "
       "END\n;"},
      // After a keyword: written on a line of its own before the clause or ELSE.
      {"SELECT x := CASE WHEN 1 > 0 THEN /* b */ 2 ELSE 3 END",
       "SELECT\n    x := CASE\n        /* b */\n        WHEN 1 > 0 THEN 2\n        ELSE 3\n    "
       "END\n;"},
      {"SELECT x := CASE -- c9\nWHEN -- c8\n1 > 0 THEN -- c5\n2 ELSE -- c2\n-7 END",
       "SELECT\n    x := CASE\n        -- c9\n        -- c8\n        -- c5\n        WHEN 1 > 0 "
       "THEN "
       "2\n        -- c2\n        ELSE -7\n    END\n;"},
      // After a condition: after the condition again, not merged with the result's.
      {"SELECT y := 1, x := CASE WHEN y > 0 -- a\nTHEN 2 -- b\nEND",
       "SELECT\n    y := 1,\n    x := CASE\n        WHEN y\n                > 0 -- a\n"
       "                THEN 2 -- b\n    END\n;"},
      {"SELECT y := 1, x := CASE y WHEN 1 THEN 2 -- a\n -- b\n ELSE 3 END;",
       "SELECT\n    y := 1,\n    x := CASE y\n        WHEN 1 THEN 2 -- a\n        -- b\n"
       "        ELSE 3\n    END\n;"},
  });
}

TEST(FormatCommand, CommentsAfterAnOperatorSignOrOpeningParenthesisAreKept) {
  check_cases({
      // After an infix operator the comment stays after it, before the right operand.
      {"SELECT x := 1 + -- a\n2", "SELECT\n    x := 1\n            + -- a\n            2\n;"},
      {"SELECT x := 3 * /* a */ 2 + 1", "SELECT\n    x := 3 * /* a */ 2 + 1\n;"},
      {"SELECT x := 1 /* a */ > /* b */ 0 /* c */",
       "SELECT\n    x := 1 /* a */\n            > /* b */ 0 /* c */\n;"},
      // After a sign that starts the value: beside the value, as after the ":=" (it moved above
      // the item).
      {"SELECT x := - /* a */ 6", "SELECT\n    x := -6 /* a */\n;"},
      {"SELECT x := - -- a\n6 -- b\n, y := 2", "SELECT\n    x := -6, /* a */ -- b\n    y := 2\n;"},
      // After the sign of a signed number: before the number, after the comments before the item.
      {"SELECT x := NULLIF(- -- a\n4 -- b\n, 7)",
       "SELECT\n    x := NULLIF(\n        -- a\n        -4 -- b\n        , 7\n    )\n;"},
      {"-- a\nSELECT f0 := - /* b */ 8", "SELECT\n    -- a\n    f0 := -8 /* b */\n;"},
      // So with the name after the value, or none (they moved above the item).
      {"SELECT - /* a */ 6 AS x, - -- b\n7 AS y",
       "SELECT\n    x := -6, /* a */\n    y := -7 -- b\n;"},
      {"SELECT f1 := 2, + /* a */ f1 * 2", "SELECT\n    f1 := 2,\n    +f1 * 2 /* a */\n;"},
      // Before a reference or a chain that follows the operator.
      {"SELECT f1 := 2, x := 1 + /* a */ f1 .ROUND(1)",
       "SELECT\n    f1 := 2,\n    x := 1 + /* a */ f1 .ROUND(1)\n;"},
      {"SELECT f1 := 2, x := - /* a */ f1", "SELECT\n    f1 := 2,\n    x := -f1 /* a */\n;"},
      {"SELECT f1 := 2, x := + /* a */ f1 * 2",
       "SELECT\n    f1 := 2,\n    x := +f1 * 2 /* a */\n;"},
      // After the opening parenthesis of a call: before its first argument.
      {"SELECT x := ABS( -- a\n6)", "SELECT\n    x := ABS(\n        -- a\n        6\n    )\n;"},
      {"SELECT x := GREATEST( /* a */ 1, 2)",
       "SELECT\n    x := GREATEST(\n        /* a */\n        1,\n        2\n    )\n;"},
  });
}

// A comment between an infix operator and its right operand, or after an opening parenthesis,
// stays there: it moved above the whole item. The text formats to itself and compiles as the
// written one does, on a bound column with a NULL row.
TEST(FormatCommand, CommentsAfterAnInfixOperatorOrAnOpeningParenthesisStayThere) {
  const std::string head = "WITH x := INPUT(BIGINT) SELECT x, f := ";
  const std::string tail = " FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT])";
  const Case cases[] = {
      {"x + /* c */ 2", "    f := x + /* c */ 2\n"},
      {"x +\n -- c\n 2", "    f := x\n            + -- c\n            2\n"},
      // The operand starts the line below the comment, before the next item: it takes the
      // comment (the next item did).
      {"x +\n -- c\n x, g := 1", "    f := x\n            + -- c\n            x,\n    g := 1\n"},
      {"x +\n /* c */\n x, g := 1", "    f := x + /* c */ x,\n    g := 1\n"},
      // Below the operator's own comment, or in a run of several, each comment stays there on a
      // line of its own (every one after the first went to the closing block).
      {"x + -- c\n -- d\n 2", "    f := x\n            + -- c\n            -- d\n            2\n"},
      {"x +\n -- c\n -- d\n -- e\n x, g := 1", "    f := x\n            + -- c\n            -- d\n "
                                               "           -- e\n            x,\n    g := "
                                               "1\n"},
      {"x * -- c\n /* d */\n -- e\n 2",
       "    f := x\n            * -- c\n            /* d */\n            -- e\n            2\n"},
      {"x - /* c */\n -- d\n 2", "    f := x\n            - /* c */ -- d\n            2\n"},
      {"x > 1 AND -- c\n /* d */\n x < 5",
       "    f := x > 1\n            AND -- c\n            /* d */ x < 5\n"},
      {"x +\n/* c */ 2\n+ 3, g := 1", "    f := x + /* c */ 2 + 3,\n    g := 1\n"},
      {"GREATEST(x,\n -- c\n 2), g := 1",
       "    f := GREATEST(\n        x,\n        -- c\n        2\n    ),\n    g := 1\n"},
      {"x * 3 > /* c */ -- d\n x - 1",
       "    f := x * 3\n            > /* c */ -- d\n            x - 1\n"},
      {"x > 1 AND /* c */ x < 5", "    f := x > 1 AND /* c */ x < 5\n"},
      {"x - /* c */ 6 * 2", "    f := x - /* c */ 6 * 2\n"},
      {"ABS((/* c */ x) + 2)", "    f := ABS((/* c */ x) + 2)\n"},
      {"(/* c */ x + 1) * 2", "    f := (/* c */ x + 1) * 2\n"},
      {"(\n -- c\n x + 2) * 3", "    f := (\n        -- c\n        x + 2\n    )\n    * 3\n"},
      {"((x + /* c */ 1) * 2)", "    f := ((x + /* c */ 1) * 2)\n"},
      // With a line comment closing the inside, each stands on a line of its own.
      {"(/* c */ x -- d\n) * 2", "    f := (\n        /* c */\n        x -- d\n    )\n    * 2\n"},
      // After a cast's opening parenthesis (it moved above the item).
      {"CAST( /* c */ x AS DOUBLE)", "    f := CAST(/* c */ x AS DOUBLE)\n"},
      {"TRY_CAST( -- c\n x + 1 AS VARCHAR)",
       "    f := TRY_CAST(\n        -- c\n        x + 1 AS VARCHAR\n    )\n"},
  };
  for (const Case& c : cases) {
    const std::string input = head + c.input + tail;
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_NE(once.find(std::string("SELECT\n    x,\n") + c.expected + "FOR\n"), std::string::npos)
        << once;
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// The bitwise operators keep a comment after them before their right operand, as the others do:
// it moved after the whole item.
TEST(FormatCommand, CommentsAfterABitwiseOperatorStayThere) {
  const std::string head = "WITH b := INPUT(BITSTRING) SELECT b, f := ";
  const std::string tail = " FOR b := BIND_VALUES(ARRAY['1010'::BITSTRING, NULL::BITSTRING])";
  const Case cases[] = {
      {"b & /* c */ '0011'::BITSTRING", "    f := b & /* c */ '0011'::BITSTRING\n"},
      {"b | -- c\n b", "    f := b\n            | -- c\n            b\n"},
      {"b |\n -- c\n b", "    f := b\n            | -- c\n            b\n"},
      {"b << /* c */ 1 >> /* d */ 2", "    f := b << /* c */ 1 >> /* d */ 2\n"},
  };
  for (const Case& c : cases) {
    const std::string input = head + c.input + tail;
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_NE(once.find(std::string("SELECT\n    b,\n") + c.expected + "FOR\n"), std::string::npos)
        << once;
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// A comment between an aggregate's arguments (or its FILTER) and its GROUP BY stays before GROUP
// BY, in a definition, in a nested call and in a TRANSFORM query: it printed after the keys. So do
// those after its opening parenthesis or its DISTINCT.
TEST(FormatCommand, CommentsBeforeAnAggregatesGroupByStayThere) {
  const std::string inputs = "WITH g := INPUT(BIGINT), v := INPUT(BIGINT) SELECT g, ";
  const std::string rows =
      " FOR (g, v) := BIND_VALUES(ARRAY[ROW(1, 2), ROW(1, 5), ROW(NULL::BIGINT, NULL::BIGINT)])";
  const Case cases[] = {
      {"t := SUM(v) /* c */ GROUP BY g, u := COUNT(v) FILTER (WHERE v > 1) -- d\n GROUP BY g",
       "    t := SUM(v) /* c */ GROUP BY g,\n    u := COUNT(v)\n    FILTER (WHERE v > 1) -- d\n"
       "    GROUP BY g\n"},
      {"t := 1 + SUM(v) /* c */ GROUP BY g", "    t := 1 + SUM(v) /* c */ GROUP BY g\n"},
      {"t := ARRAY_AGG(v ORDER BY v) /* c */ GROUP BY (g, v)",
       "    t := ARRAY_AGG(v ORDER BY v) /* c */ GROUP BY (g, v)\n"},
      // After the aggregate's name, as after its closing parenthesis: before GROUP BY (after the
      // keys' line comment it went to the closing block).
      {"t := ARRAY_AGG /* b */ (v ORDER BY v -- c\n) GROUP BY g -- d\n",
       "    t := ARRAY_AGG(\n        v\n        ORDER BY v -- c\n    ) /* b */\n    GROUP BY g -- "
       "d\n"},
      {"t := COUNT -- b\n (v) GROUP BY g -- d\n", "    t := COUNT(v) -- b\n    GROUP BY g -- d\n"},
      // After the ORDER of its ordering: the first key's (it went after the whole call).
      {"t := ARRAY_AGG(v ORDER /* b */ BY v) GROUP BY g",
       "    t := ARRAY_AGG(v ORDER BY v /* b */) GROUP BY g\n"},
      // After the opening parenthesis: before the first argument, named or not (it moved before
      // the item, or to the closing block).
      {"t := SUM( /* b */ v) GROUP BY g",
       "    t := SUM(\n        /* b */\n        v\n    )\n    GROUP BY g\n"},
      {"SUM( /* b */ v + 1) GROUP BY g",
       "    SUM(\n        /* b */\n        v + 1\n    )\n    GROUP BY g\n"},
      {"t := ARRAY_AGG( /* b */ v ORDER BY v) GROUP BY g",
       "    t := ARRAY_AGG(/* b */ v ORDER BY v) GROUP BY g\n"},
      {"t := ARRAY_AGG( -- b\nv ORDER BY v) GROUP BY g",
       "    t := ARRAY_AGG(\n        -- b\n        v\n        ORDER BY v\n    )\n    GROUP BY g\n"},
      // Before a later argument, after its comma: there again (it moved before the item).
      {"t := MAX(v, /* b */ 2) GROUP BY g",
       "    t := MAX(\n        v,\n        /* b */\n        2\n    )\n    GROUP BY g\n"},
      {"t := CORR(v, -- b\n v) GROUP BY g",
       "    t := CORR(\n        v,\n        -- b\n        v\n    )\n    GROUP BY g\n"},
      // After DISTINCT: there again, in an aggregate and in a window call (it went after the
      // call).
      {"t := COUNT(DISTINCT /* b */ v) GROUP BY g",
       "    t := COUNT(DISTINCT /* b */ v) GROUP BY g\n"},
      {"t := ARRAY_AGG(DISTINCT -- b\nv ORDER BY v) GROUP BY g",
       "    t := ARRAY_AGG(\n        DISTINCT -- b\n        v\n        ORDER BY v\n    )\n    "
       "GROUP "
       "BY g\n"},
      {"t := COUNT(DISTINCT /* b */ v) OVER (PARTITION BY g)",
       "    t := COUNT(DISTINCT /* b */ v) OVER (PARTITION BY g)\n"},
      // Before an argument of a window call: there again (it moved before the item).
      {"t := LEAD( /* b */ v, 1) OVER (ORDER BY g)",
       "    t := LEAD(/* b */ v, 1) OVER (ORDER BY g)\n"},
      {"t := LEAD(v, -- b\n 1) OVER (ORDER BY g)",
       "    t := LEAD(\n        v,\n        -- b\n        1\n    ) OVER (ORDER BY g)\n"},
      // Before OVER, after the arguments or the FILTER: there again (it went after the call).
      {"t := SUM(v) /* b */ OVER (PARTITION BY g)",
       "    t := SUM(v) /* b */ OVER (PARTITION BY g)\n"},
      {"t := SUM(v) FILTER (WHERE v > 1) -- b\n OVER (PARTITION BY g)",
       "    t := SUM(v) FILTER (WHERE v > 1) -- b\n    OVER (PARTITION BY g)\n"},
      // After OVER: before it, the nearest place (it moved before the item).
      {"t := LAG(v) OVER /* b */ (ORDER BY g)", "    t := LAG(v) /* b */ OVER (ORDER BY g)\n"},
      // After the parenthesis of FILTER or OVER: there again, a line comment on that line (they
      // went before OVER).
      {"t := LAG(v) OVER ( /* b */ ORDER BY g)", "    t := LAG(v) OVER (/* b */ ORDER BY g)\n"},
      // After a line comment there the condition goes one level in, as OVER's clauses do (it
      // stood at the item's indentation).
      {"t := SUM(v) FILTER ( -- b\n WHERE v > 1) OVER (PARTITION BY g)",
       "    t := SUM(v) FILTER (-- b\n        WHERE v > 1\n    ) OVER (PARTITION BY g)\n"},
      {"t := SUM(v) FILTER ( -- b\n WHERE v > 1 -- d\n) OVER (PARTITION BY g)",
       "    t := SUM(v) FILTER (-- b\n        WHERE v\n                > 1 -- d\n    ) OVER "
       "(PARTITION "
       "BY g)\n"},
      // Those on the lines below stay there too, one level in (they moved above the item); so do
      // those after an aggregate's FILTER (all of them moved above the item).
      {"t := SUM(v) FILTER ( -- b\n -- c\n WHERE v > 1) OVER (PARTITION BY g)",
       "    t := SUM(v) FILTER (-- b\n        -- c\n        WHERE v > 1\n    ) OVER (PARTITION BY "
       "g)\n"},
      {"t := SUM(v) FILTER (WHERE v > 1) OVER ( /* a */ -- b\n /* c */\n PARTITION BY g)",
       "    t := SUM(v) FILTER (WHERE v > 1) OVER (/* a */ -- b\n        /* c */ PARTITION BY "
       "g\n    )\n"},
      {"t := SUM(v) FILTER ( /* b */ WHERE v > 1) GROUP BY g",
       "    t := SUM(v) FILTER (/* b */ WHERE v > 1) GROUP BY g\n"},
      {"t := SUM(v) FILTER ( -- b\n -- c\n WHERE v > 1) GROUP BY g",
       "    t := SUM(v)\n    FILTER (-- b\n        -- c\n        WHERE v > 1\n    )\n    GROUP BY "
       "g\n"},
      {"t := SUM(v) FILTER ( /* b */ WHERE v > 1) OVER ( -- c\n PARTITION BY g)",
       "    t := SUM(v) FILTER (/* b */ WHERE v > 1) OVER (-- c\n        PARTITION BY g\n    "
       ")\n"},
      {"t := COUNT(*) OVER ( /* b */ )", "    t := COUNT(*) OVER (/* b */)\n"},
      // After ORDER, PARTITION or BY: the first key's, after it (beside a FILTER a line comment
      // went to the closing block).
      {"t := SUM(v) FILTER (WHERE v > 1) OVER (ORDER -- b\n BY g)",
       "    t := SUM(v) FILTER (WHERE v > 1) OVER (\n        ORDER BY g -- b\n    )\n"},
      {"t := SUM(v) FILTER (WHERE v > 1) OVER (ORDER BY /* b */ g DESC)",
       "    t := SUM(v) FILTER (WHERE v > 1) OVER (ORDER BY g DESC /* b */)\n"},
      // After a partition key: after it again, apart from the arguments and ORDER BY items of
      // the same number (it went after the ORDER BY key).
      {"t := SUM(v) OVER (PARTITION BY /* b */ v, g ORDER BY g)",
       "    t := SUM(v) OVER (\n        PARTITION BY v /* b */\n        , g\n        ORDER BY g\n"
       "    )\n"},
      {"t := LAG(v /* a */) OVER (PARTITION BY v -- b\n ORDER BY g /* c */)",
       "    t := LAG(v /* a */) OVER (\n        PARTITION BY v -- b\n        ORDER BY g /* c */\n"
       "    )\n"},
      // After a bound of the frame: there; after one of its words: at its end (they went to the
      // closing block).
      {"t := SUM(v) OVER (ORDER BY g ROWS BETWEEN 1 /* b */ PRECEDING AND -- c\n CURRENT ROW)",
       "    t := SUM(v) OVER (\n        ORDER BY g\n        ROWS BETWEEN 1 /* b */ PRECEDING AND "
       "CURRENT ROW -- c\n    )\n"},
      {"t := SUM(v) FILTER (WHERE v > 1) OVER (ORDER BY g ROWS -- c\n 1 PRECEDING)",
       "    t := SUM(v) FILTER (WHERE v > 1) OVER (\n        ORDER BY g\n        ROWS 1 PRECEDING "
       "-- c\n    )\n"},
  };
  auto check = [](const std::string& input, const std::string& expected) {
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_NE(once.find(expected), std::string::npos) << once;
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  };
  for (const Case& c : cases)
    check(inputs + c.input + rows, std::string("SELECT\n    g,\n") + c.expected + "FOR\n");
  check("WITH p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat) SELECT s := TRANSFORM(p "
        "USING (SELECT cat, total := SUM(amount) /* c */ GROUP BY cat))",
        "            total := SUM(amount) /* c */ GROUP BY cat)\n");
  check(
      "WITH p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat) SELECT s := TRANSFORM(p "
      "USING (SELECT cat, total := SUM( /* b */ amount) GROUP BY cat))",
      "            total := SUM(\n                /* b */\n                amount\n            )\n"
      "            GROUP BY cat)\n");
  // In a TRANSFORM query a comment before a window call's argument went to the closing block.
  check("WITH p := ZIP(ARRAY[1, 2, 3] AS id, ARRAY[30, NULL::BIGINT, 20] AS v) SELECT s := "
        "p.TRANSFORM(SELECT LAG( /* b */ v) OVER (ORDER BY id ASC)).UNWRAP()",
        "    s := p.TRANSFORM(SELECT LAG(/* b */ v) OVER (ORDER BY id ASC)).UNWRAP()\n");
  // There a line comment before OVER went to the closing block too.
  check("WITH p := ZIP(ARRAY[1, 2, 3] AS id, ARRAY[30, NULL::BIGINT, 20] AS v) SELECT s := "
        "p.TRANSFORM(SELECT SUM(v) FILTER (WHERE v > 1) -- b\nOVER (ORDER BY id)).UNWRAP()",
        "        SELECT SUM(v) FILTER (WHERE v > 1) -- b\n        OVER (ORDER BY id)\n");
  // After a condition of FILTER or WITHIN that ends in a bound column: inside its parentheses
  // (it moved before the item).
  const std::string flagged = "WITH g := INPUT(BIGINT), v := INPUT(BIGINT), k := INPUT(BOOLEAN) "
                              "SELECT g, ";
  const std::string flag_rows = " FOR (g, v, k) := BIND_VALUES(ARRAY[ROW(1, 2, TRUE), ROW(1, 5, "
                                "FALSE), ROW(NULL::BIGINT, NULL::BIGINT, NULL::BOOLEAN)])";
  check(flagged + "t := LAG(v) WITHIN (WHERE k /* b */ ) OVER (ORDER BY g)" + flag_rows,
        "    t := LAG(v) WITHIN (WHERE k /* b */) OVER (ORDER BY g)\n");
  check(flagged + "t := SUM(v) FILTER (WHERE k -- b\n) GROUP BY g" + flag_rows,
        "    t := SUM(v)\n    FILTER (WHERE k -- b\n    )\n    GROUP BY g\n");
  check("WITH p := ZIP(ARRAY[1, 2, 3] AS id, ARRAY[30, NULL::BIGINT, 20] AS v) SELECT s := "
        "p.TRANSFORM(SELECT LAG(v) OVER ( /* b */ ORDER BY id)).UNWRAP()",
        "    s := p.TRANSFORM(SELECT LAG(v) OVER (/* b */ ORDER BY id)).UNWRAP()\n");
  check("WITH p := ZIP(ARRAY[1, 2, 3] AS id, ARRAY[30, NULL::BIGINT, 20] AS v) SELECT s := "
        "p.TRANSFORM(SELECT SUM(v) FILTER (WHERE v > 1) OVER (ORDER BY -- b\n id)).UNWRAP()",
        "        SELECT SUM(v) FILTER (WHERE v > 1) OVER (\n            ORDER BY id -- b\n"
        "        )\n");
}

// A comment between a subscripted value and its bracket, or after the bracket, stays there: it
// moved above the item or after it.
TEST(FormatCommand, CommentsAroundASubscriptsBracketStayThere) {
  const std::string head = "WITH x := INPUT(BIGINT), m := MACRO(ARRAY[x, x + 1] USING x), a := "
                           "ARRAY[x, 2], r := ROW(x AS p, 2 AS q) SELECT x, f := ";
  const std::string tail = " FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT])";
  const Case cases[] = {
      {"m(x) /* c */ [1]", "    f := \"M\"(x) /* c */ [1]\n"},
      {"m(x) -- c\n[2] + 1", "    f := \"M\"(x) -- c\n            [2]\n    + 1\n"},
      {"m(x)[/* c */ 1]", "    f := \"M\"(x)[/* c */ 1]\n"},
      {"a[-- c\n 1] * 2", "    f := a[-- c\n            1]\n    * 2\n"},
      {"ARRAY[x] /* c */ [/* d */ 1]", "    f := ARRAY[x] /* c */ [/* d */ 1]\n"},
      {"a /* c */ [1, 2]", "    f := a /* c */ [1, 2]\n"},
      {"a[/* c */ 1:2]", "    f := a[/* c */ 1:2]\n"},
      // After a slice's colon, before the bound that follows (it moved after the item).
      {"a[1:/* c */ 2]", "    f := a[1:/* c */ 2]\n"},
      {"a[1: -- c\n 2]", "    f := a[1:-- c\n    2]\n"},
      // A row's field, by name, alike.
      {"r /* c */ [p] + 1", "    f := r /* c */ [p] + 1\n"},
      {"r[/* c */ q] * 2", "    f := r[/* c */ q] * 2\n"},
  };
  for (const Case& c : cases) {
    const std::string input = head + c.input + tail;
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_NE(once.find(std::string("SELECT\n    x,\n") + c.expected + "FOR\n"), std::string::npos)
        << once;
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// One formula written in several places is kept as one feature: a comment written inside one of
// them prints once, at the first (it printed at every place).
TEST(FormatCommand, ACommentInsideAFormulaWrittenTwicePrintsOnce) {
  const std::string input = "WITH x := INPUT(BIGINT), r := ROW(x AS a, 2 AS b) SELECT x, f := r[a "
                            "/* c */] + 1, g := r[a] * 2 FOR x := BIND_VALUES(ARRAY[1, "
                            "NULL::BIGINT]) WHERE r[a] > 0";
  const std::string once = format_text(input);
  EXPECT_EQ(once,
            "WITH\n    x := INPUT(BIGINT),\n    r := ROW(x AS a, 2 AS b)\nSELECT\n    x,\n    f "
            ":= r[a /* c */] + 1,\n    g := r[a] * 2\nFOR\n    x := "
            "BIND_VALUES(ARRAY[1, NULL::BIGINT])\nWHERE r[a] > 0\n;");
  EXPECT_EQ(format_text(once), once);
  expect_compiles_alike(once, input);
}

// A column mapping lists a bound column's name twice (as a column and as bound): a comment there
// prints once, at the end of the column's item (it printed after the first column too, and again
// under the closing heading).
TEST(FormatCommand, ACommentAtABoundColumnsNamePrintsOnce) {
  check_cases({
      {"SELECT EXTERNAL_COLUMNS(a INT, c /* k */ BIGINT BIND TO h FROM TABLE( s.t )) AS x",
       "SELECT\n    x := EXTERNAL_COLUMNS(\n        a INT,\n        c BIGINT BIND TO h /* k */\n"
       "        FROM TABLE( s.t )\n    )\n;"},
      {"SELECT EXTERNAL_COLUMNS(a AS f INT BIND TO g, b VARCHAR, c /* k */ BIGINT BIND TO h FROM "
       "TABLE( s.t )) AS x",
       "SELECT\n    x := EXTERNAL_COLUMNS(\n        a AS f INT BIND TO g,\n        b VARCHAR,\n    "
       "    c BIGINT BIND TO h /* k */\n        FROM TABLE( s.t )\n    )\n;"},
  });
}

// A comment inside a TABLE(...) source is no part of the table's name, and FORMAT keeps it where
// it was written, under both keywords.
TEST(FormatCommand, CommentsInsideATableSourceAreKept) {
  check_cases({
      {"SELECT k FOR k := BIND_COLUMNS(k FROM TABLE( /* rows */ s.t ))",
       "SELECT\n    k\nFOR\n    k := BIND_COLUMNS(\n        k\n        FROM TABLE( /* rows */ s.t "
       ")\n    )\n;"},
      {"SELECT EXTERNAL_COLUMNS(a INT FROM TABLE(s.t -- rows\n)) AS x",
       "SELECT\n    x := EXTERNAL_COLUMNS(\n        a INT\n        FROM TABLE(s.t -- rows\n)\n    "
       ")\n;"},
  });
}

// A line comment anywhere in a column's item (after its name, its type or its binding) ends that
// item, not the first one, nor the item the binding's place in the list of bindings numbers.
TEST(FormatCommand, LineCommentsInAColumnMappingEndTheirColumnsItem) {
  const std::string columns = "a AS f INT BIND TO g, b VARCHAR, c BIGINT BIND TO h";
  const std::string head = "WITH\n    g := INPUT(BIGINT),\n    h := INPUT(BIGINT),\n    x := "
                           "EXTERNAL_COLUMNS(\n        a AS f INT BIND TO g";
  const std::string tail = "\n        FROM SQL(SELECT 1 AS a, 'v' AS b, NULL AS c)\n    )\nSELECT\n"
                           "    g,\n    h\nFOR\n    (g, h) := @BIND_KEYSET(x)\n;";
  const struct {
    const char* after;
    const char* items;
  } cases[] = {
      {"c", ",\n        b VARCHAR,\n        c BIGINT BIND TO h -- k"},
      {"c BIGINT", ",\n        b VARCHAR,\n        c BIGINT BIND TO h -- k"},
      {"c BIGINT BIND TO h", ",\n        b VARCHAR,\n        c BIGINT BIND TO h -- k"},
      {"b VARCHAR", ",\n        b VARCHAR -- k\n        , c BIGINT BIND TO h"},
      {"a AS f INT", " -- k\n        , b VARCHAR,\n        c BIGINT BIND TO h"},
  };
  for (const auto& c : cases) {
    std::string with_comment = columns;
    with_comment.insert(columns.find(c.after) + std::string_view(c.after).size(), " -- k\n");
    const std::string input =
        "WITH g := INPUT(BIGINT), h := INPUT(BIGINT), x := EXTERNAL_COLUMNS(" + with_comment +
        " FROM SQL(SELECT 1 AS a, 'v' AS b, NULL AS c)) SELECT g, h FOR (g, h) "
        ":= @BIND_KEYSET(x)";
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_EQ(once, head + c.items + tail);
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// A comment on a line of its own before the comma after an item that ends its line with a comment
// of its own, and one on the last line of a block comment of several lines after the item: each
// the item's (the clause's keyword took the first and sent it to the closing block, the second
// went to the next clause's first item).
TEST(FormatCommand, CommentsAfterAnItemsOwnCommentStayWithTheItem) {
  check_cases({
      {"WITH f0 := 7 -- a\n/* b */\n, f2 := 3 SELECT f1 := f0 + f2",
       "WITH\n    f0 := 7, -- a\n    /* b */\n    f2 := 3\nSELECT\n    f1 := f0 + f2\n;"},
      {"SELECT f0 := COALESCE(7 -- a\n/* b */\n, 3), f1 := 2",
       "SELECT\n    f0 := COALESCE(\n        7 -- a\n        ,\n        /* b */\n        3\n    "
       "),\n"
       "    f1 := 2\n;"},
      {"WITH f0 /* a\n   x */ := /* b */ 7 SELECT f1 := f0",
       "WITH\n    f0 := 7 /* a\n   x */ /* b */\nSELECT\n    f1 := f0\n;"},
      {"SELECT f0 := 7 /* a\n   x */ /* b */, f1 := 2",
       "SELECT\n    f0 := 7, /* a\n   x */ /* b */\n    f1 := 2\n;"},
      // After the comma of an item whose operand ends its line with a comment: on that line
      // before it, in block form (it went to the closing block).
      {"SELECT f1 := - -- c1\n- 5 , -- c2\n f2 := 1",
       "SELECT\n    f1 := - -5 /* c2 */ -- c1\n    ,\n    f2 := 1\n;"},
      {"SELECT f1 := - -- c1\n- 5 , -- c2 */\n f2 := 1",
       "SELECT\n    f1 := - -5 -- c1\n    ,\n    f2 := 1\n    -- unrecognized comments\n"
       "    -- c2 */\n;"},
  });
}

// Several comments together before a FOR binding, or inside BIND_COLUMNS around its first
// argument, are the binding's (each alone was; together the run went to the closing block).
TEST(FormatCommand, CommentsTogetherAroundAForBindingStayInIt) {
  const std::string head = "WITH i0 := INPUT(BIGINT) SELECT s := i0 + 1 FOR";
  const std::string layout = "WITH\n    i0 := INPUT(BIGINT)\nSELECT\n    s := i0 + 1\nFOR\n";
  const std::pair<std::string, std::string> cases[] = {
      {head + "\n-- d\n/* b */\ni0 := BIND_COLUMNS(i0 FROM SQL(SELECT 1 AS i0))",
       layout +
           "    /* b */\n    i0 := BIND_COLUMNS(\n        i0\n        FROM SQL(SELECT 1 AS i0)\n"
           "    ) -- d\n;"},
      {head + " ( i0 ) := BIND_COLUMNS ( /* b */ i0 -- c\nFROM -- d\nSQL(SELECT 1 AS i0) )",
       layout + "    -- d\n    /* b */\n    i0 := BIND_COLUMNS(\n        i0 -- c\n"
                "        FROM SQL(SELECT 1 AS i0)\n    )\n;"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_EQ(once, expected);
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// A line comment after a selected field (a name no feature defines), with another comment after
// its comma, or a block comment of several lines there: they stay after the field, a line comment
// last, also in a TRANSFORM's query (they went to the closing block, which the nested query wrote
// inside the call).
TEST(FormatCommand, CommentsAfterASelectedFieldStayAfterIt) {
  check_cases({
      {"SELECT b -- c1\n, /* x */ c := 2 FROM tv.ns",
       "SELECT\n    b, /* x */ -- c1\n    c := 2\nFROM TV.NS\n;"},
      {"SELECT b -- c1\n, -- c2\n c := 2 FROM tv.ns",
       "SELECT\n    b, /* c1 */ -- c2\n    c := 2\nFROM TV.NS\n;"},
      // A block comment of several lines after the name.
      {"SELECT b /* m\n   x */ , c := 2 FROM tv.ns",
       "SELECT\n    b, /* m\n   x */\n    c := 2\nFROM TV.NS\n;"},
      {"SELECT spend := TRANSFORM(p0 USING (SELECT cat -- c1\n, /* b */ total := SUM(amount) "
       "GROUP BY cat)) FOR p0 := BIND_VALUE(ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat))",
       "SELECT\n    spend := TRANSFORM(\n        p0\n        USING (SELECT\n            cat, /* b "
       "*/ "
       "-- c1\n            total := SUM(amount) GROUP BY cat)\n    )\nFOR\n    p0 := "
       "BIND_VALUE(ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat))\n;"},
  });
}

// Comments of a CONST block after another statement stay in the block: after the semicolon
// before it when a line comment follows the keyword, the first constant's, above it (it went to
// the closing block of the statement).
TEST(FormatCommand, CommentsOfAConstBlockAfterAnotherStatementStayInIt) {
  check_cases({
      // After the comma between two constants of a later statement: that comma's, not the
      // last item's of the statement before (which printed a comma after it).
      {"SELECT a := 1; CONST k8 := 8 , -- c\nk9 := 9 SELECT s := @eval_as_literal(k8) + "
       "@eval_as_literal(k9)",
       "SELECT\n    a := 1\n;\nCONST\n    k8 := 8, -- c\n    k9 := 9\nSELECT\n    s := "
       "@eval_as_literal(k8) + @eval_as_literal(k9)\n;"},
      {"SELECT a := 1; /* b */ CONST -- c\nk := 1 SELECT s := @eval_as_literal(k)",
       "SELECT\n    a := 1\n;\nCONST\n    /* b */\n    k := 1 -- c\nSELECT\n    s := "
       "@eval_as_literal(k)\n;"},
  });
}

TEST(FormatCommand, CommentsAfterAnItemOrItsEndStayThere) {
  check_cases({
      // After the closing parenthesis of a call written over several lines.
      {"SELECT f0 := NULLIF(\n50,\n7\n) -- c\n;", "SELECT\n    f0 := NULLIF(50, 7) -- c\n;"},
      {"SELECT f0 := ROUND(NULLIF(\n50,\n7\n) -- c\n, 0)",
       "SELECT\n    f0 := ROUND(\n        NULLIF(50, 7) -- c\n        , 0\n    )\n;"},
      // After a CASE's END, not after its first result.
      {"SELECT f0 := CASE WHEN 1 > 0 THEN 2 ELSE 3 END -- c\n, f1 := 2",
       "SELECT\n    f0 := CASE\n        WHEN 1 > 0 THEN 2\n        ELSE 3\n    END, -- c\n"
       "    f1 := 2\n;"},
      // After the comma that ends an item holding commas of its own.
      {"SELECT f1 := GREATEST(1, 2), -- c\nf2 := 3",
       "SELECT\n    f1 := GREATEST(1, 2), -- c\n    f2 := 3\n;"},
      // Two line comments after one item: each on its own line.
      {"SELECT f2 := 's3' -- a\n, -- b\n f3 := 2",
       "SELECT\n    f2 := 's3', -- a\n    -- b\n    f3 := 2\n;"},
      // After a text written over several lines: the comment stands on the line the text ends on.
      {"SELECT f0 := 'a\nb' -- c\n, f1 := 2", "SELECT\n    f0 := 'a\nb', -- c\n    f1 := 2\n;"},
      {"SELECT f0 := 'a\r\nb' /* c */\n, f1 := 2",
       "SELECT\n    f0 := 'a\r\nb', /* c */\n    f1 := 2\n;"},
      // A comment on a line of its own after such a text still goes with the next item.
      {"SELECT f0 := 'a\nb'\n-- c\n, f1 := 2",
       "SELECT\n    f0 := 'a\nb',\n    -- c\n    f1 := 2\n;"},
      // A later item on the line reads the name of the item the comment follows.
      {"SELECT f0 := 33, /* b */ f1 := ABS(f0 /* c */ .ROUND(1))",
       "SELECT\n    f0 := 33, /* b */\n    f1 := ABS(f0 /* c */.ROUND(1))\n;"},
      // Two comments of one text are two comments, beside one item or each beside its own
      // (one of them went to the closing block, or was dropped).
      {"SELECT f0 := 1 /* x */ /* x */ FROM tv.ns",
       "SELECT\n    f0 := 1 /* x */ /* x */\nFROM TV.NS\n;"},
      {"SELECT f0 := ABS(1) /* x */ /* x */, f1 := 2 /* x */",
       "SELECT\n    f0 := ABS(1), /* x */ /* x */\n    f1 := 2 /* x */\n;"},
      {"SELECT f0 := 1 + /* x */ /* x */ 2", "SELECT\n    f0 := 1 + /* x */ /* x */ 2\n;"},
      {"SELECT f0 := 1 -- same\n-- same\n, f1 := 2",
       "SELECT\n    f0 := 1, -- same\n    -- same\n    f1 := 2\n;"},
      {"WITH b := 1 SELECT b /* x */ /* x */, c := 2",
       "WITH\n    b := 1\nSELECT\n    b, /* x */ /* x */\n    c := 2\n;"},
      {"SELECT a := 1, b := 2 WHERE a /* x */ /* x */",
       "SELECT\n    a := 1,\n    b := 2\nWHERE a /* x */ /* x */\n;"},
      // The definition's own beside one of the same text after its name in WHERE (the
      // definition's was taken for the name's and lost).
      {"SELECT a := 1 /* x */ /* x */ WHERE a /* x */",
       "SELECT\n    a := 1 /* x */ /* x */\nWHERE a /* x */\n;"},
      // The same beside a definition in WITH and its names in SELECT, WHERE and ORDER BY.
      {"WITH a := TRUE /* x */ SELECT a /* x */ WHERE a /* x */ ORDER BY a /* x */",
       "WITH\n    a := TRUE /* x */\nSELECT\n    a /* x */\nWHERE a /* x */\nORDER BY a /* x "
       "*/\n;"},
      // One after a name FOR binds, another of its text after the binding: the name's goes
      // before the binding, as with a text of its own (it went to the closing block).
      {"SELECT x := 1 FOR k /* z */ := BIND_VALUES(ARRAY[1]) /* z */",
       "SELECT\n    x := 1\nFOR\n    /* z */\n    k := BIND_VALUES(ARRAY[1]) /* z */\n;"},
      {"SELECT x := 1 FOR k := BIND_VALUES(ARRAY[1]) /* z */ /* z */",
       "SELECT\n    x := 1\nFOR\n    k := BIND_VALUES(ARRAY[1]) /* z */ /* z */\n;"},
  });
}

TEST(FormatCommand, CommentsOfChainedCallsArePrinted) {
  check_cases({
      {"SELECT y := 1, x := y.ROUND(0 -- c\n)",
       "SELECT\n    y := 1,\n    x := y.ROUND(\n        0 -- c\n    )\n;"},
      {"SELECT y := 1, x := y -- base\n.ROUND(0)",
       "SELECT\n    y := 1,\n    x := y -- base\n    .ROUND(0)\n;"},
  });
}

TEST(FormatCommand, CommentsBesideNamesInWhereAndOrderByStayInTheirClause) {
  check_cases({
      {"WITH a := TRUE SELECT b := 1 WHERE a -- w\n",
       "WITH\n    a := TRUE\nSELECT\n    b := 1\nWHERE a -- w\n;"},
      {"SELECT a := 1, b := 2 ORDER BY a -- ob\n",
       "SELECT\n    a := 1,\n    b := 2\nORDER BY a -- ob\n;"},
      {"WITH a := 1 SELECT a -- s\n, b := 2 ORDER BY a /* o */",
       "WITH\n    a := 1\nSELECT\n    a, -- s\n    b := 2\nORDER BY a /* o */\n;"},
      {"-- first\nSELECT f0 := 3 ORDER BY f0 ;",
       "SELECT\n    -- first\n    f0 := 3\nORDER BY f0\n;"},
      // Written between ORDER and the first term: before that term, not after it.
      {"SELECT a := 1, b := 2 ORDER /* c */ BY a, b DESC",
       "SELECT\n    a := 1,\n    b := 2\nORDER BY\n    /* c */\n    a,\n    b DESC\n;"},
      {"WITH a := 1 SELECT b := 2 WHERE a > 0 ORDER -- c\n BY a /* e */, b",
       "WITH\n    a := 1\nSELECT\n    b := 2\nWHERE a > 0\nORDER BY\n    -- c\n    a, /* e */\n    "
       "b\n;"},
      // However many, on whatever lines, and on both sides of BY.
      {"SELECT a := 1, b := 2 ORDER /* o1 */ /* o2 */ BY -- b1\n -- b2\n /* b3 */ a, b",
       "SELECT\n    a := 1,\n    b := 2\nORDER BY\n    /* o1 */\n    /* o2 */\n    -- b1\n    -- "
       "b2\n    /* b3 */\n    a,\n    b\n;"},
      {"SELECT a := 1, b := 2 ORDER BY /* b1 */ /* b2 */ a DESC, b",
       "SELECT\n    a := 1,\n    b := 2\nORDER BY\n    /* b1 */\n    /* b2 */\n    a DESC,\n    "
       "b\n;"},
      // Of a feature ordered by twice too, where each use prints the comments written there.
      {"SELECT a := 1, b := 2 ORDER /* o */ BY -- c\n a /* t */ DESC, b, a /* u */",
       "SELECT\n    a := 1,\n    b := 2\nORDER BY\n    /* o */\n    -- c\n    a DESC, /* t */\n    "
       "b,\n    a /* u */\n;"},
      // One term keeps its line: a block comment before it stays there, a line comment can only
      // follow it (the block comment moved after the term).
      {"SELECT a := 1 ORDER BY /* c */ a", "SELECT\n    a := 1\nORDER BY /* c */ a\n;"},
      {"SELECT a := 1 ORDER /* c */ BY /* d */ a DESC /* e */",
       "SELECT\n    a := 1\nORDER BY /* c */ /* d */ a DESC /* e */\n;"},
      {"SELECT a := 1 ORDER /* c */ BY -- d\n a", "SELECT\n    a := 1\nORDER BY /* c */ a -- d\n;"},
      {"SELECT a := 1 ORDER -- c\n BY a", "SELECT\n    a := 1\nORDER BY a -- c\n;"},
  });
}

// A reference to a name the request does not define (a stored feature) has no feature to hold
// its comments: a WHERE condition or an ORDER BY term keeps those written beside it there, as a
// select item does (they went to the closing block).
TEST(FormatCommand, CommentsOfReferencesToUndefinedNamesAreKept) {
  check_cases({
      {"SELECT 1 WHERE f0 -- c\n", "SELECT\n    1\nWHERE f0 -- c\n;"},
      // Of the text of one beside the name in SELECT too, and before the name.
      {"SELECT tv.ns.f /* s */ WHERE tv.ns.f /* w */",
       "SELECT\n    tv.ns.f /* s */\nWHERE tv.ns.f /* w */\n;"},
      {"SELECT tv.ns.f /* w */ WHERE /* v */ tv.ns.f /* w */ -- x\nLIMIT 2",
       "SELECT\n    tv.ns.f /* w */\nWHERE tv.ns.f /* v */ /* w */ -- x\nLIMIT 2\n;"},
      {"SELECT a := 1 ORDER BY zz /* c */", "SELECT\n    a := 1\nORDER BY zz /* c */\n;"},
      {"SELECT amount /* a */ ORDER BY amount -- b\n",
       "SELECT\n    amount /* a */\nORDER BY amount -- b\n;"},
      // Written between ORDER and a first term of such a name: before it, as before a feature's.
      {"SELECT a := 1 ORDER /* b */ BY zz DESC, a -- c\n",
       "SELECT\n    a := 1\nORDER BY\n    /* b */\n    zz DESC,\n    a -- c\n;"},
      {"SELECT a := 1 ORDER /* c */ BY tv.ns.x", "SELECT\n    a := 1\nORDER BY /* c */ tv.ns.x\n;"},
      {"SELECT a := 1 ORDER -- c\n -- e\n BY tv.ns.x, a",
       "SELECT\n    a := 1\nORDER BY\n    -- c\n    -- e\n    tv.ns.x,\n    a\n;"},
      {"SELECT tv.ns.x, tv.ns.y ORDER -- c\n BY tv.ns.x /* d */, tv.ns.y",
       "SELECT\n    tv.ns.x,\n    tv.ns.y\nORDER BY\n    -- c\n    tv.ns.x, /* d */\n    "
       "tv.ns.y\n;"},
      {"SELECT a := 1 ORDER BY a, zz -- b\n, yy /* c */",
       "SELECT\n    a := 1\nORDER BY\n    a,\n    zz, -- b\n    yy /* c */\n;"},
  });
}

// A macro called by name writes the comments before an argument there, as a registered call
// does: they moved before the whole item.
TEST(FormatCommand, CommentsBeforeAMacroArgumentStayBeforeIt) {
  const std::string defs = "WITH x := INPUT(BIGINT), y := INPUT(BIGINT), b := x * y, m := "
                           "MACRO(b USING x, y) SELECT x, y, ";
  const std::string head = "WITH\n    x := INPUT(BIGINT),\n    y := INPUT(BIGINT),\n    b := x * "
                           "y,\n    m := MACRO(b USING x, y)\nSELECT\n    x,\n    y,\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {defs + "s := m(/* a3 */ x + 1, y)",
       head + "    s := \"M\"(\n        /* a3 */\n        x + 1,\n        y\n    )\n;"},
      {defs + "s := m(x, -- a3\n y + 1)",
       head + "    s := \"M\"(\n        x,\n        -- a3\n        y + 1\n    )\n;"},
      {defs + "s := m(x /* a3 */, y)", head + "    s := \"M\"(x /* a3 */, y)\n;"},
      // Chained, an argument after the receiver keeps them too; before the receiver they are the
      // item's.
      {defs + "s := x.m(/* a3 */ y)",
       head + "    s := x.\"M\"(\n        /* a3 */\n        y\n    )\n;"},
      {defs + "s := x.m(\n-- a3\ny + 1)",
       head + "    s := x.\"M\"(\n        -- a3\n        y + 1\n    )\n;"},
      {defs + "s := (/* a3 */ x).m(y)", head + "    s := (/* a3 */ x).\"M\"(y)\n;"},
      // A chained call on a number keeps the blank before the dot: "1." is a number.
      {defs + "s := 1 .m(y)", head + "    s := 1 .\"M\"(y)\n;"},
      {defs + "s := x + 1 .m(y -- a3\n)",
       head + "    s := x\n            + 1 .\"M\"(\n        y -- a3\n    )\n;"},
  };
  std::vector<Case> table;
  for (const auto& [input, expected] : cases)
    table.push_back({input.c_str(), expected.c_str()});
  check_cases(table);
}

// A user's comment with the words of the closing block's heading is a comment like any other:
// it was taken for an earlier formatting's heading and lost. That heading, read back, is still
// written once.
TEST(FormatCommand, ACommentWithTheHeadingsWordsIsKept) {
  check_cases({
      // Beside a value written in place as an item, as beside any item.
      {"SELECT 1 -- unrecognized comments", "SELECT\n    1 -- unrecognized comments\n;"},
      {"SELECT 1 /* a */ -- unrecognized comments",
       "SELECT\n    1 /* a */ -- unrecognized comments\n;"},
      {"SELECT 1 -- hello", "SELECT\n    1 -- hello\n;"},
      {"SELECT 'a' /* b */, 2 -- c\n, x := 3",
       "SELECT\n    'a', /* b */\n    2, -- c\n    x := 3\n;"},
      {"SELECT\n    1\n    -- unrecognized comments\n    -- hello\n;",
       "SELECT\n    1\n    -- unrecognized comments\n    -- hello\n;"},
      {"SELECT x := 1 -- unrecognized comments\n, y := x + 1",
       "SELECT\n    x := 1, -- unrecognized comments\n    y := x + 1\n;"},
  });
}

// A call in WHERE prints the comments it gives its arguments: printed again after the call they
// came out twice; and one after the call's closing parenthesis was lost when the call held one
// of its own.
TEST(FormatCommand, CommentsOfACallInWhereArePrintedOnceEach) {
  check_cases({
      {"SELECT f0 := 1 WHERE GREATEST(f0, -- c\n2)",
       "SELECT\n    f0 := 1\nWHERE GREATEST(\n    f0,\n    2 -- c\n)\n;"},
      {"SELECT f0 := 1 WHERE GREATEST(f0, -- c\n 2) -- d\n",
       "SELECT\n    f0 := 1\nWHERE GREATEST(\n    f0,\n    2 -- c\n) -- d\n;"},
      {"SELECT f0 := 1 WHERE NULLIF(f0 .ROUND(1), -- c\nROUND(2, 0))",
       "SELECT\n    f0 := 1\nWHERE NULLIF(\n    f0 .ROUND(1),\n    ROUND(2, 0) -- c\n)\n;"},
      {"SELECT f0 := 1 WHERE 87 .ROUND( -- c\n1 ) -- d\n",
       "SELECT\n    f0 := 1\nWHERE 87 .ROUND(\n    1 -- c\n) -- d\n;"},
      {"SELECT f0 := GREATEST(1, -- c\n 2) -- d\n",
       "SELECT\n    f0 := GREATEST(\n        1,\n        -- c\n        2\n    ) -- d\n;"},
  });
}

// In WHERE and ORDER BY a comment after an operator ends the line of the operand before it (the
// operator, and a NOT or sign after it, start the next line): put after the right operand, it
// read back as that operand's and moved on the next formatting; in ORDER BY it was lost.
TEST(FormatCommand, CommentsAfterAnOperatorInWhereOrOrderByFollowTheOperandBeforeIt) {
  check_cases({
      {"WITH f := 1 SELECT g := 2 WHERE 1 + -- w\nf > 0",
       "WITH\n    f := 1\nSELECT\n    g := 2\nWHERE 1 -- w\n        + f\n> 0\n;"},
      {"SELECT f := 1 WHERE f > -- w\n1 + f",
       "SELECT\n    f := 1\nWHERE f -- w\n        > 1 + f\n;"},
      {"SELECT f := 1 WHERE f > 0 AND NOT -- w\nf < 3",
       "SELECT\n    f := 1\nWHERE f\n        > 0 -- w\n        AND NOT f < 3\n;"},
      {"SELECT f := 1 ORDER BY f * -- w\n2", "SELECT\n    f := 1\nORDER BY f -- w\n        * 2\n;"},
      // An operand that ends its line with a comment of its own keeps the operator's after it.
      {"SELECT f := 1 WHERE 1 -- a\n+ -- b\nf",
       "SELECT\n    f := 1\nWHERE 1 -- a\n        + f -- b\n;"},
      // A sort term has no clause recorded: the comment after its operator or opening
      // parenthesis was lost.
      {"SELECT f := 1 ORDER BY 1 -- a\n+ -- b\nf",
       "SELECT\n    f := 1\nORDER BY 1 -- a\n        + f -- b\n;"},
      {"SELECT f := 1 ORDER BY 1 -- a\n+ -- b\n- f",
       "SELECT\n    f := 1\nORDER BY 1 -- a\n        + -f -- b\n;"},
      {"SELECT f0 := 1 ORDER BY (/* b */ f0) > 1",
       "SELECT\n    f0 := 1\nORDER BY (f0 /* b */) > 1\n;"},
      // Two line comments before one operator: written on one line they read back as one, so
      // the first takes block form.
      {"SELECT f0 := 1 WHERE ABS(- -- c\n0 > -- d\n5)",
       "SELECT\n    f0 := 1\nWHERE ABS(\n    0 /* c */ -- d\n            > 5\n)\n;"},
      // After a sign, or NOT with no operator before it: the operand's after it (after a sign
      // behind an operator it went to the left operand).
      {"SELECT f := 1 WHERE f > - /* w */ 1", "SELECT\n    f := 1\nWHERE f > -1 /* w */\n;"},
      {"SELECT f := 1 WHERE f * - -- w\nf > 0 AND f < 3",
       "SELECT\n    f := 1\nWHERE f * -f -- w\n        > 0\nAND f < 3\n;"},
      {"SELECT f := 1 WHERE - -- w\nf > 0", "SELECT\n    f := 1\nWHERE -f -- w\n        > 0\n;"},
      {"SELECT f := 1 WHERE NOT -- w\nf > 0",
       "SELECT\n    f := 1\nWHERE NOT f\n        > 0 -- w\n;"},
      // After WHERE, the condition holding a line comment: at the end of its first line, before
      // that comment, not after the whole condition (past the comment written after the line).
      {"SELECT a FOR a := BIND_VALUES(ARRAY[1]) WHERE -- one\na > 0 -- two\nAND a < 5",
       "SELECT\n    a\nFOR\n    a := BIND_VALUES(ARRAY[1])\nWHERE a\n        > 0 /* one */ -- "
       "two\n        AND a < 5\n;"},
  });
  const std::string condition =
      "WITH a := INPUT(BIGINT) SELECT a FOR a := BIND_VALUES(ARRAY[1]) WHERE -- one\na > 0 -- "
      "two\nAND a < 5";
  expect_compiles_alike(format_text(condition), condition);
}

// A comment after an ORDER BY term written in place, or after a term's ordering, is the term's:
// it was lost, or left for the closing block.
TEST(FormatCommand, CommentsAfterAnOrderByTermOrItsOrderingStayWithTheTerm) {
  check_cases({
      {"SELECT f0 := 1 ORDER BY ABS(f0) /* b */",
       "SELECT\n    f0 := 1\nORDER BY ABS(f0) /* b */\n;"},
      {"SELECT f0 := 1 ORDER BY ABS(f0) -- b\nDESC",
       "SELECT\n    f0 := 1\nORDER BY ABS(f0) DESC -- b\n;"},
      {"SELECT f0 := 1, f1 := 2 ORDER BY f0 DESC /* b */, f1 ASC -- c\n",
       "SELECT\n    f0 := 1,\n    f1 := 2\nORDER BY\n    f0 DESC, /* b */\n    f1 -- c\n;"},
      // Inside an aggregate's or a window's ORDER BY too: after the call it was the whole call's.
      {"WITH v := INPUT(VARCHAR) SELECT t := ARRAY_AGG(v ORDER BY v DESC /* c */, v) FOR v := "
       "BIND_VALUES(ARRAY['a'])",
       "WITH\n    v := INPUT(VARCHAR)\nSELECT\n    t := ARRAY_AGG(\n        v\n        ORDER BY v "
       "DESC "
       "/* c */\n        , v\n    )\nFOR\n    v := BIND_VALUES(ARRAY['a'])\n;"},
      // An aggregate's GROUP BY key and its ORDER BY term of the same number keep theirs apart.
      {"WITH g := INPUT(BIGINT), v := INPUT(BIGINT), t := ARRAY_AGG(v ORDER BY v /* a */) GROUP "
       "BY g /* b */ SELECT g, t FOR (g, v) := BIND_VALUES(ARRAY[ROW(1, 3), ROW(1, NULL::BIGINT)])",
       "WITH\n    g := INPUT(BIGINT),\n    v := INPUT(BIGINT),\n    t := ARRAY_AGG(v ORDER BY v /* "
       "a */) GROUP BY g /* b */\nSELECT\n    g,\n    t\nFOR\n    (g, v) := "
       "BIND_VALUES(ARRAY[ROW(1, 3), ROW(1, NULL::BIGINT)])\n;"},
      {"WITH g := INPUT(BIGINT), v := INPUT(VARCHAR), t := STRING_AGG(v, ',' ORDER BY v -- a\n) "
       "GROUP BY g -- b\nSELECT g, t FOR (g, v) := BIND_VALUES(ARRAY[ROW(1, 'x')])",
       "WITH\n    g := INPUT(BIGINT),\n    v := INPUT(VARCHAR),\n    t := STRING_AGG(\n        v, "
       "','\n        ORDER BY v -- a\n    )\n    GROUP BY g -- b\nSELECT\n    g,\n    t\nFOR\n    "
       "(g, v) := BIND_VALUES(ARRAY[ROW(1, 'x')])\n;"},
      {"SELECT f0 := 1, r := ROW_NUMBER() OVER (PARTITION BY 1 ORDER BY f0 DESC -- c\n)",
       "SELECT\n    f0 := 1,\n    r := ROW_NUMBER() OVER (\n        PARTITION BY 1\n        ORDER "
       "BY f0 "
       "DESC -- c\n    )\n;"},
      {"SELECT f0 := 1, f1 := 2 ORDER BY f0 DESC NULLS FIRST -- b\n, ABS(f1) DESC /* c */",
       "SELECT\n    f0 := 1,\n    f1 := 2\nORDER BY\n    f0 DESC NULLS FIRST, -- b\n    ABS(f1) "
       "DESC "
       "/* c */\n;"},
      // The comments on the lines below a term's line comment continue it: they stay the term's,
      // on its line, where a new parse reads them again.
      {"SELECT f0 := 1, f1 := 2 ORDER BY f0 -- a\n -- b\n DESC, f1 -- c\n -- d\n",
       "SELECT\n    f0 := 1,\n    f1 := 2\nORDER BY\n    f0 DESC, /* a */ -- b\n    f1 /* c */ -- "
       "d\n;"},
      // After the comma that ends a term written in place, the term's: the comma has no feature.
      {"SELECT f0 := 1, f1 := 2 ORDER BY f0 + 1, /* b */ f1, f1 * 2 DESC, /* c */ f0",
       "SELECT\n    f0 := 1,\n    f1 := 2\nORDER BY\n    f0 + 1 /* b */,\n    f1,\n    f1 * 2 /* c "
       "*/ DESC,\n    f0\n;"},
  });
}

// Tail clauses and window keys written as literals or expressions print as written, with the
// comments after them; a literal sort term printed as its generated name read back as a missing
// feature.
TEST(FormatCommand, LiteralAndExpressionTailTermsPrintAsWritten) {
  check_cases({
      {"SELECT f0 := 1 ORDER BY 60;", "SELECT\n    f0 := 1\nORDER BY 60\n;"},
      {"SELECT f0 := 1 ORDER BY 60 /* c */;", "SELECT\n    f0 := 1\nORDER BY 60 /* c */\n;"},
      {"SELECT f0 := 1 ORDER BY 'z' -- c\nDESC NULLS FIRST, f0",
       "SELECT\n    f0 := 1\nORDER BY\n    'z' DESC NULLS FIRST, -- c\n    f0\n;"},
      {"SELECT f0 := 1 ORDER BY f0, NULL, DATE '2020-01-01' DESC",
       "SELECT\n    f0 := 1\nORDER BY\n    f0,\n    NULL,\n    DATE '2020-01-01' DESC\n;"},
      {"SELECT 60, f0 := 1 ORDER BY 60", "SELECT\n    60,\n    f0 := 1\nORDER BY 60\n;"},
      {"SELECT f0 := 1 ORDER BY f0 * -1 LIMIT 2 OFFSET 1",
       "SELECT\n    f0 := 1\nORDER BY f0 * -1\nLIMIT 2\nOFFSET 1\n;"},
      {"SELECT f0 := 1 WHERE TRUE ORDER BY 1", "SELECT\n    f0 := 1\nWHERE TRUE\nORDER BY 1\n;"},
      // ASC is the order without a word: the canonical layout of the statement's ORDER BY leaves
      // it out (an aggregate's or a window's keeps it), before NULLS too.
      {"SELECT f0 := 1, f1 := 2 ORDER BY f0 ASC NULLS FIRST, f1 asc",
       "SELECT\n    f0 := 1,\n    f1 := 2\nORDER BY\n    f0 NULLS FIRST,\n    f1\n;"},
      {"SELECT f0 := 1 WHERE 1 > 0 /* c */", "SELECT\n    f0 := 1\nWHERE 1 > 0 /* c */\n;"},
      {"SELECT f0 := 1, r := ROW_NUMBER() OVER (PARTITION BY 1, f0 + 1 ORDER BY 2 DESC)",
       "SELECT\n    f0 := 1,\n    r := ROW_NUMBER() OVER (PARTITION BY 1, f0 + 1 ORDER BY 2 "
       "DESC)\n;"},
  });
}

// A name written in double quotes because it does not read bare (a reserved word, a character a
// bare name cannot hold) keeps them wherever it is written: where it is defined, selected, bound,
// read in an aggregate and ordered by. A name that reads bare (a keyword the grammar takes as a
// name) stays bare.
TEST(FormatCommand, NamesThatDoNotReadBareKeepTheirQuotesEverywhere) {
  check_cases({
      {"WITH \"select\" := INPUT(BIGINT), k := INPUT(BIGINT) SELECT \"select\", c := "
       "COUNT(\"select\") GROUP BY k, k FOR (k, \"select\") := BIND_VALUES(ARRAY[ROW(1, 2)]) "
       "ORDER BY \"select\" DESC;",
       "WITH\n    \"select\" := INPUT(BIGINT),\n    k := INPUT(BIGINT)\nSELECT\n    \"select\",\n  "
       "  "
       "c := COUNT(\"select\") GROUP BY k,\n    k\nFOR\n    (k, \"select\") := "
       "BIND_VALUES(ARRAY[ROW(1, 2)])\nORDER BY \"select\" DESC\n;"},
      {"WITH \"x-y\" := INPUT(BIGINT) SELECT \"x-y\", m := MAX(\"x-y\") FILTER (WHERE \"x-y\" > "
       "0) FOR \"x-y\" := BIND_VALUES(ARRAY[1]) ORDER BY \"x-y\";",
       "WITH\n    \"x-y\" := INPUT(BIGINT)\nSELECT\n    \"x-y\",\n    m := MAX(\"x-y\") FILTER "
       "(WHERE "
       "\"x-y\" > 0)\nFOR\n    \"x-y\" := BIND_VALUES(ARRAY[1])\nORDER BY \"x-y\"\n;"},
      {"WITH \"rows\" := INPUT(ARRAY<BIGINT>), date := INPUT(DATE) SELECT n := "
       "ARRAY_COUNT(\"rows\"), date FOR (\"rows\", date) := BIND_VALUES(ARRAY[ROW(ARRAY[1], DATE "
       "'2024-01-01')]);",
       "WITH\n    \"rows\" := INPUT(ARRAY<BIGINT>),\n    date := INPUT(DATE)\nSELECT\n    n := "
       "ARRAY_COUNT(\"rows\"),\n    date\nFOR\n    (\"rows\", date) := "
       "BIND_VALUES(ARRAY[ROW(ARRAY[1], "
       "DATE '2024-01-01')])\n;"},
      // The parse doubles a single quote inside a quoted name: the name is printed as written,
      // once, where each formatting doubled it again.
      {"WITH \"it's\" := 1, \"a''b\" := 2 SELECT x := \"it's\" + \"a''b\"",
       "WITH\n    \"it's\" := 1,\n    \"a''b\" := 2\nSELECT\n    x := \"it's\" + \"a''b\"\n;"},
      // A source column read under a name that does not read bare.
      {"WITH k := INPUT(BIGINT), t := EXTERNAL_COLUMNS(id BIGINT BIND TO k, \"it's a\" AS \"x y\" "
       "VARCHAR, \"select\" BIGINT FROM SQL(SELECT 1 AS id, 'q' AS \"it's a\", 2 AS \"select\")) "
       "SELECT c := t[\"x y\"] FOR k := BIND_VALUES(ARRAY[1])",
       "WITH\n    k := INPUT(BIGINT),\n    t := EXTERNAL_COLUMNS(\n        id BIGINT BIND TO k,\n"
       "        \"it's a\" AS \"x y\" VARCHAR,\n        \"select\" BIGINT\n        FROM SQL(SELECT "
       "1 AS id, 'q' AS \"it's a\", 2 AS \"select\")\n    )\nSELECT\n    c := t[\"x y\"]\nFOR\n    "
       "k := "
       "BIND_VALUES(ARRAY[1])\n;"},
      // A stored feature, a namespace or a star of one whose name holds a part that does not
      // read bare is quoted whole: bare, TV.A/B.X reads as a division and TV.SELECT is refused.
      {"SELECT \"tv.a/b.x\", \"tv.select.y\", \"tv.a/b\".*, \"tv.r.x\"",
       "SELECT\n    \"tv.a/b.x\",\n    \"tv.select.y\",\n    \"tv.a/b\".*,\n    tv.r.x\n;"},
      {"SELECT * FROM \"tv.a/b\";", "SELECT\n    *\nFROM \"TV.A/B\"\n;"},
      // A name written with the quotes of a part is kept as written.
      {"SELECT y := \"tv.a/b\".x + 1, tv.\"a/b\".* FROM tv.\"a/b\", tv.c;",
       "SELECT\n    y := \"tv.a/b\".x + 1,\n    tv.\"a/b\".*\nFROM\n    TV.\"A/B\",\n    TV.C\n;"},
      {"CREATE FEATURES IN \"tv.select\" AS SELECT x := 1, y := x + \"tv.a/b.x\";",
       "CREATE FEATURES IN \"TV.SELECT\" AS\nSELECT\n    x := 1,\n    y := x + \"tv.a/b.x\"\n;"},
      {"CREATE FEATURES AS SELECT \"TV.A/B.X\" := 1, \"TV.A/B.Y\" := \"TV.A/B.X\" + 3;",
       "CREATE FEATURES AS\nSELECT\n    \"tv.a/b.x\" := 1,\n    \"tv.a/b.y\" := \"tv.a/b.x\" + "
       "3\n;"},
      // A column renamed by AS keeps its binding.
      {"WITH k := INPUT(BIGINT), t := EXTERNAL_COLUMNS(id AS key BIGINT BIND TO k, v DOUBLE FROM "
       "SQL(SELECT 1 AS id, 2.5 AS v)) SELECT c := t[v] FOR k := @BIND_KEYSET(t)",
       "WITH\n    k := INPUT(BIGINT),\n    t := EXTERNAL_COLUMNS(\n        id AS key BIGINT BIND "
       "TO "
       "k,\n        v DOUBLE\n        FROM SQL(SELECT 1 AS id, 2.5 AS v)\n    )\nSELECT\n    c := "
       "t[v]\nFOR\n    k := @BIND_KEYSET(t)\n;"},
  });
}

// Row field names that do not read bare keep their quotes too: in a row built in place, a type,
// a field read by name, ZIP, CARRY and DEDUPLICATE ON.
TEST(FormatCommand, FieldNamesThatDoNotReadBareKeepTheirQuotes) {
  check_cases({
      {"SELECT c := CARRY(99 AS \"select\" INTO ARRAY[ROW(1 AS \"order\")])",
       "SELECT\n    c := CARRY(99 AS \"select\" INTO ARRAY[ROW(1 AS \"order\")])\n;"},
      {"WITH r := ROW(1 AS \"it's\", 'x' AS \"a b\") SELECT v := r[\"it's\"], w := r[\"a b\"]",
       "WITH\n    r := ROW(1 AS \"it's\", 'x' AS \"a b\")\nSELECT\n    v := r[\"it's\"],\n    w := "
       "r[\"a b\"]\n;"},
      {"SELECT c := CAST(ZIP(ARRAY[1] AS \"a;b\", ARRAY['x'] AS \"c d\") AS ARRAY(ROW(\"a;b\" "
       "BIGINT, \"c d\" VARCHAR)))",
       "SELECT\n    c := CAST(\n        ZIP(ARRAY[1] AS \"a;b\", ARRAY['x'] AS \"c d\") AS ARRAY(\n"
       "            ROW(\"a;b\" BIGINT, \"c d\" VARCHAR)\n        )\n    )\n;"},
      {"SELECT c := ARRAY_CONCAT(ZIP(ARRAY[1] AS \"a b\"), ZIP(ARRAY[2] AS \"a b\") DEDUPLICATE "
       "ON \"a b\")",
       "SELECT\n    c := ARRAY_CONCAT(\n        ZIP(ARRAY[1] AS \"a b\"),\n        ZIP(ARRAY[2] AS "
       "\"a b\") DEDUPLICATE ON \"a b\"\n    )\n;"},
  });
}

// RELATED_EXTEND prints as written: it takes no ON condition, which RELATED's layout reads.
TEST(FormatCommand, RelatedExtendPrintsAsWritten) {
  check_cases({
      {"WITH o := INPUT(BIGINT), c := INPUT(BIGINT), t := c * 2 SELECT o, ex := RELATED_EXTEND(t "
       "VIA o) FOR o := BIND_VALUES(ARRAY[1]), NESTED c := BIND_VALUES(ARRAY[1]);",
       "WITH\n    o := INPUT(BIGINT),\n    c := INPUT(BIGINT),\n    t := c * 2\nSELECT\n    o,\n   "
       " "
       "ex := RELATED_EXTEND(t VIA o)\nFOR\n    o := BIND_VALUES(ARRAY[1]),\n    NESTED c := "
       "BIND_VALUES(ARRAY[1])\n;"},
      // Without a base the call keeps no VIA, which would not read back with nothing after it.
      {"SELECT x := RELATED(1), y := RELATED_EXTEND(2)",
       "SELECT\n    x := RELATED(1),\n    y := RELATED_EXTEND(2)\n;"},
  });
}

// The WITH expressions and the condition of EXTEND ... ON are kept as written text: they print
// with their names as names print elsewhere (lower-case, quoted ones in their quotes), called
// names, keywords and literals as written, on one line, with a comment inside them where it was
// (a line comment in block form); nothing else takes that comment. The text reads back as the
// same request: the same SQL on both emitters.
TEST(FormatCommand, ExtendOnTextsPrintTheirNamesAsElsewhereAndKeepTheirLiteralsAndComments) {
  const std::string query =
      "WITH order_id := INPUT(BIGINT), buyer := INPUT(BIGINT),\n"
      "  base := ROW(buyer AS Uid, order_id AS \"OrdId\"),\n"
      "  \"UserId\" := INPUT(BIGINT#purchase), Amount := INPUT(BIGINT#purchase)\n"
      "SELECT order_id, ext := EXTEND(base WITH Sum(Amount) AS t, count(*) AS \"nCount\",\n"
      "    max(CASE WHEN UNSAFE_CAST(Amount AS BIGINT) > 5 THEN 'Big ''Text''' ELSE 'x -- \"y\"' "
      "END) AS lab\n"
      "  ON Base[Uid] = \"UserId\" -- the buyer\n"
      "     and BASE[\"OrdId\"] > 0 /* orders */)\n"
      "FOR (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8)]),\n"
      "  NESTED (\"UserId\", Amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5)]);";
  const std::string once = format_text(query);
  EXPECT_EQ(
      once,
      "WITH\n    order_id := INPUT(BIGINT),\n    buyer := INPUT(BIGINT),\n"
      "    base := ROW(buyer AS uid, order_id AS ordid),\n"
      "    userid := INPUT(BIGINT#purchase),\n    amount := INPUT(BIGINT#purchase)\n"
      "SELECT\n    order_id,\n    ext := EXTEND(\n        base\n"
      "        WITH SUM(amount) AS t,\n        COUNT(*) AS ncount,\n"
      "        MAX(CASE WHEN UNSAFE_CAST(amount AS BIGINT) > 5 THEN 'Big ''Text''' ELSE "
      "'x -- \"y\"' END) AS lab\n"
      "        ON BASE[uid] = \"userid\" /* the buyer */ AND BASE[\"ordid\"] > 0 /* orders */\n"
      "    )\n"
      "FOR\n    (order_id, buyer) := BIND_VALUES(ARRAY[ROW(1, 7), ROW(2, 8)]),\n"
      "    NESTED (userid, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5)])\n;");
  EXPECT_EQ(format_text(once), once);
  expect_compiles_alike(once, query);
  // A line comment holding the end of a block comment cannot take block form: it keeps its line.
  const std::string kept = format_text(
      "WITH b := ROW(1 AS k), v := INPUT(BIGINT#p) SELECT x := EXTEND(b WITH SUM(v) AS s ON "
      "BASE[k] = v -- a */ b\n AND TRUE) FOR NESTED v := BIND_VALUES(ARRAY[1]);");
  EXPECT_NE(kept.find("ON BASE[k] = v -- a */ b\n"), std::string::npos) << kept;
  EXPECT_EQ(format_text(kept), kept);
}

// A comment after an item of EXTEND ... ON's WITH list, behind its name or its expression, is the
// item's: it prints in the item, beside its expression, not after the whole call.
TEST(FormatCommand, CommentsAfterExtendOnItemsPrintInTheirItem) {
  const std::string with =
      "WITH g := INPUT(BIGINT), b := ROW(g AS k), v := INPUT(BIGINT#p) SELECT g, x := EXTEND(b "
      "WITH ";
  const std::string tail = " FOR g := BIND_VALUES(ARRAY[1, NULL::BIGINT]), NESTED v := "
                           "BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
  const Case cases[] = {
      {"SUM(v) AS s /* a */, COUNT(v) AS c -- b\nON BASE[k] = v)",
       "        WITH SUM(v) /* a */ AS s,\n        COUNT(v) /* b */ AS c\n        ON BASE[k] = "
       "v\n"},
      {"SUM(v) AS s, c := COUNT(v) /* b */ ON BASE[k] = v)",
       "        WITH SUM(v) AS s,\n        COUNT(v) /* b */ AS c\n        ON BASE[k] = v\n"},
      // After the WITH keyword: before the first item's text, on the keyword's line (they
      // printed after the whole call).
      {"/* a */ SUM(v) AS s, COUNT(v) AS c ON BASE[k] = v)",
       "        WITH /* a */ SUM(v) AS s,\n        COUNT(v) AS c\n        ON BASE[k] = v\n"},
      {"-- a\n SUM(v) AS s ON BASE[k] = v)",
       "        WITH /* a */ SUM(v) AS s\n        ON BASE[k] = v\n"},
      {"\n-- a\n/* b */ SUM(v) AS s ON BASE[k] = v)",
       "        WITH /* a */ /* b */ SUM(v) AS s\n        ON BASE[k] = v\n"},
      // Before a later item, and around the name of one written `name := expr`: before its text
      // (they printed after the whole call).
      {"SUM(v) AS s, /* a */ COUNT(v) AS c ON BASE[k] = v)",
       "        WITH SUM(v) AS s,\n        /* a */ COUNT(v) AS c\n        ON BASE[k] = v\n"},
      {"s := SUM(v),\n-- a\nc := COUNT(v) ON BASE[k] = v)",
       "        WITH SUM(v) AS s,\n        /* a */ COUNT(v) AS c\n        ON BASE[k] = v\n"},
      {"/* a */ s /* b */ := -- c\n SUM(v), c := /* d */ COUNT(v) ON BASE[k] = v)",
       "        WITH /* a */ /* b */ /* c */ SUM(v) AS s,\n        /* d */ COUNT(v) AS c\n        "
       "ON "
       "BASE[k] = v\n"},
  };
  for (const Case& c : cases) {
    const std::string input = with + c.input + tail;
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_NE(once.find(std::string("    x := EXTEND(\n        b\n") + c.expected + "    )\nFOR"),
              std::string::npos)
        << once;
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
  // After the parenthesis of a chained EXTEND ... ON (it was left without a place).
  const std::string chained = "WITH g := INPUT(BIGINT), b := ROW(g AS k), v := INPUT(BIGINT#p) "
                              "SELECT g, x := b.EXTEND(/* a */ SUM(v) AS s, /* b */ c := COUNT(v) "
                              "ON BASE[k] = v)" +
                              tail;
  const std::string once = format_text(chained);
  EXPECT_NE(once.find("    x := b.EXTEND(/* a */ SUM(v) AS s, /* b */ COUNT(v) AS c ON BASE[k] = "
                      "v)\nFOR"),
            std::string::npos)
      << once;
  EXPECT_EQ(format_text(once), once);
  expect_compiles_alike(once, chained);
}

// A comment after EXTEND's WITH keyword, or after the parenthesis of a chained EXTEND, is the
// first item's: it prints there, before it (it printed after the whole call, or above the item).
TEST(FormatCommand, CommentsBeforeTheFirstExtendItemPrintBeforeIt) {
  const std::string head = "WITH x := INPUT(BIGINT), c := INPUT(BIGINT), score := c * 10, base := "
                           "ROW(x AS uid) SELECT x, f := ";
  const std::string tail =
      " FOR x := BIND_VALUES(ARRAY[7, NULL::BIGINT]), NESTED c := BIND_VALUES(ARRAY[7, 8])";
  const Case cases[] = {
      {"EXTEND(base WITH -- c\n score AS s VIA uid BIND TO c)",
       "    f := EXTEND(\n        base\n        WITH -- c\n        score AS s\n        VIA uid "
       "BIND "
       "TO c\n    )\n"},
      {"EXTEND(base WITH\n-- c\n score AS s, score + 1 AS t VIA uid BIND TO c)",
       "    f := EXTEND(\n        base\n        WITH -- c\n        score AS s,\n        score + 1 "
       "AS "
       "t\n        VIA uid BIND TO c\n    )\n"},
      {"EXTEND(base WITH /* c */ score AS s, score + 1 AS t VIA uid BIND TO c)",
       "    f := EXTEND(\n        base\n        WITH /* c */ score AS s,\n        score + 1 AS t\n "
       "  "
       "     VIA uid BIND TO c\n    )\n"},
      {"base.EXTEND(/* c */ score AS s VIA uid BIND TO c)",
       "    f := base.EXTEND(/* c */ score AS s VIA uid BIND TO c)\n"},
      {"base.EXTEND(-- c\n score AS s VIA uid BIND TO c)",
       "    f := base.EXTEND(\n        -- c\n        score AS s VIA uid BIND TO c\n    )\n"},
      // After EXTEND's own parenthesis: before the base, on lines of their own (they moved above
      // the whole item).
      {"EXTEND( -- c\n base WITH score AS s VIA uid BIND TO c)",
       "    f := EXTEND(\n        -- c\n        base\n        WITH score AS s\n        VIA uid "
       "BIND TO "
       "c\n    )\n"},
      {"EXTEND(/* c */ base WITH score AS s VIA uid BIND TO c)",
       "    f := EXTEND(\n        /* c */\n        base\n        WITH score AS s\n        VIA uid "
       "BIND "
       "TO c\n    )\n"},
  };
  for (const Case& c : cases) {
    const std::string input = head + c.input + tail;
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_NE(once.find(std::string("SELECT\n    x,\n") + c.expected + "FOR\n"), std::string::npos)
        << once;
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// The comments between EXTEND's ON and its condition, and those after the condition before the
// call closes, are the condition's: they print there, once, and a closing line comment leaves the
// rest of the call outside it.
TEST(FormatCommand, CommentsAroundAnExtendOnConditionPrintBesideIt) {
  const std::string with =
      "WITH g := INPUT(BIGINT), b := ROW(g AS k), v := INPUT(BIGINT#p) SELECT g, x := EXTEND(b "
      "WITH SUM(v) AS s ON ";
  const std::string tail = " FOR g := BIND_VALUES(ARRAY[1, NULL::BIGINT]), NESTED v := "
                           "BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
  const Case cases[] = {
      {"/* lead */ BASE[k] = v)", "        ON /* lead */ BASE[k] = v\n    )\n"},
      {"BASE[k] = v /* after */)", "        ON BASE[k] = v /* after */\n    )\n"},
      {"BASE[k] = v -- after\n)", "        ON BASE[k] = v /* after */\n    )\n"},
      // A line comment taking block form stays apart from what follows it.
      {"-- lead\n/* b */ BASE[k] = v)", "        ON /* lead */ /* b */ BASE[k] = v\n    )\n"},
  };
  for (const Case& c : cases) {
    const std::string input = with + c.input + tail;
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_NE(once.find(std::string("        WITH SUM(v) AS s\n") + c.expected), std::string::npos)
        << once;
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// The condition of ARRAY_MERGE ... ON is kept as written: a comment inside it prints there, once,
// on every formatting, and the text compiles as the written one does (the generated names of the
// condition's fields follow its text, so the features are compared through the SQL).
TEST(FormatCommand, CommentsInsideAnArrayMergeConditionPrintOnceInside) {
  const std::string with = "WITH g := INPUT(BIGINT) SELECT x := ARRAY_MERGE(ARRAY[ROW(g AS a)], "
                           "ARRAY[ROW(1 AS b), ROW(2 AS b)] ON ";
  const std::string head =
      "WITH\n    g := INPUT(BIGINT)\nSELECT\n    x := ARRAY_MERGE(\n        "
      "ARRAY[ROW(g AS a)],\n        ARRAY[ROW(1 AS b), ROW(2 AS b)]\n        ON ";
  const std::string tail = "\n    )\nFOR\n    g := BIND_VALUES(ARRAY[1, NULL::BIGINT])\n;";
  const Case cases[] = {
      {"a /* c */ = b)", "A /* c */ = B"},
      {"a = -- c\n b AND /* d */ b > 0)", "A = -- c\n B AND /* d */ B > 0"},
      // Between the ON and the condition, and after it before the call closes.
      {"/* c */ a = b)", "/* c */ A = B"},
      {"a = b /* c */ -- d\n)", "A = B /* c */ -- d"},
  };
  for (const Case& c : cases) {
    const std::string input = with + c.input + " FOR g := BIND_VALUES(ARRAY[1, NULL::BIGINT]);";
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_EQ(once, head + c.expected + tail);
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// A comment after the last clause of a TRANSFORM's query, before the call closes, belongs to the
// query: it prints inside the call, where it was written, and a closing line comment keeps the
// closing parenthesis off its line.
TEST(FormatCommand, CommentsClosingATransformQueryPrintInsideTheCall) {
  const std::string with = "WITH p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat) SELECT ";
  const std::string head =
      "WITH\n    p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat)\nSELECT\n";
  const Case cases[] = {
      {"s := TRANSFORM(p USING (SELECT cat, total := SUM(amount) GROUP BY cat -- c\n))",
       "    s := TRANSFORM(\n        p\n        USING (SELECT\n            cat,\n            total "
       ":= SUM(amount) GROUP BY cat -- c\n        )\n    )\n;"},
      {"s := TRANSFORM(p USING (SELECT cat, total := SUM(amount) GROUP BY cat /* c */ ))",
       "    s := TRANSFORM(\n        p\n        USING (SELECT\n            cat,\n            total "
       ":= SUM(amount) GROUP BY cat /* c */)\n    )\n;"},
      {"s := p.TRANSFORM(SELECT cat, total := SUM(amount) GROUP BY cat /* c1 */ -- c2\n) -- "
       "after\n, t := 1",
       "    s := p.TRANSFORM(\n        SELECT\n            cat,\n            total := SUM(amount) "
       "GROUP BY cat /* c1 */ -- c2\n    ), -- after\n    t := 1\n;"},
      {"s := TRANSFORM(p USING (SELECT amount, cat WHERE amount > 1 -- w\n))",
       "    s := TRANSFORM(\n        p\n        USING (SELECT\n            amount,\n            "
       "cat\n"
       "        WHERE amount\n                > 1 -- w\n        )\n    )\n;"},
  };
  for (const Case& c : cases) {
    const std::string input = with + c.input;
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_EQ(once, head + c.expected);
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// A comment between a TRANSFORM's opening parenthesis and its query's SELECT belongs to the query
// too: it prints inside the call, before the query's first item, instead of after the whole call.
TEST(FormatCommand, CommentsOpeningATransformQueryPrintInsideTheCall) {
  const std::string with = "WITH a := INPUT(BIGINT), p := ZIP(ARRAY[a, 12] AS amount, ARRAY['b', "
                           "'g'] AS cat) SELECT a, ";
  const std::string head = "WITH\n    a := INPUT(BIGINT),\n    p := ZIP(ARRAY[a, 12] AS amount, "
                           "ARRAY['b', 'g'] AS cat)\nSELECT\n    a,\n";
  const std::string bind = "\nFOR\n    a := BIND_VALUES(ARRAY[5, NULL::BIGINT])\n;";
  const std::string query = "        USING (SELECT\n            {}\n            amount,\n"
                            "            cat)\n    )";
  const auto using_query = [&](const char* comment) {
    return "    s := TRANSFORM(\n        p\n" +
           std::string(query).replace(query.find("{}"), 2, comment);
  };
  // Each call with the comment as the query prints it.
  const Case cases[] = {
      {"s := TRANSFORM(p USING ( -- c\nSELECT amount, cat))", "-- c"},
      {"s := TRANSFORM(p USING ( /* c */ SELECT amount, cat))", "/* c */"},
      {"s := TRANSFORM(p USING (\n-- c\nSELECT amount, cat))", "-- c"},
      {"s := TRANSFORM(p USING ( /* ( */ SELECT amount, cat))", "/* ( */"},
      // Between USING and the parenthesis, where the layout has no place.
      {"s := TRANSFORM(p USING -- c\n (SELECT amount, cat))", "-- c"},
      {"s := TRANSFORM(p using /* c */ -- d\n ( /* e */ SELECT amount, cat))",
       "/* c */\n            -- d\n            /* e */"},
  };
  for (const Case& c : cases) {
    const std::string input = with + c.input + " FOR a := BIND_VALUES(ARRAY[5, NULL::BIGINT])";
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_EQ(once, head + using_query(c.expected) + bind);
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
  // The chained form alike.
  const std::string chained =
      with + "t := p.TRANSFORM( -- d\nSELECT cat) FOR a := BIND_VALUES(ARRAY[5, NULL::BIGINT])";
  const std::string once = format_text(chained);
  EXPECT_EQ(once, head +
                      "    t := p.TRANSFORM(\n        SELECT\n            -- d\n            "
                      "cat\n    )" +
                      bind);
  EXPECT_EQ(format_text(once), once);
  expect_compiles_alike(once, chained);
}

// Comments in places the layout writes nothing at went to the closing block of unrecognised
// comments; each now prints at the nearest place that reads back as the same item's: inside the
// names a FOR binding binds (blanks around the comma), between COMMENT and its text, around the
// parentheses of CREATE ... AS (query) and between its AS and the query, after the other spellings
// of WITH and SELECT (DEFINE, RETURN) and after the comma of LIMIT offset, count.
TEST(FormatCommand, CommentsWhereTheLayoutWritesNothingStayBesideTheirItem) {
  const Case cases[] = {
      {"WITH x := INPUT(BIGINT), z := INPUT(BIGINT) SELECT y := x + z FOR (x , /* c */ z) := "
       "BIND_VALUES(ARRAY[ROW(1 AS x, NULL::BIGINT AS z)])",
       "WITH\n    x := INPUT(BIGINT),\n    z := INPUT(BIGINT)\nSELECT\n    y := x + z\nFOR\n    "
       "(x /* c */\n    , z) := BIND_VALUES(ARRAY[ROW(1 AS x, NULL::BIGINT AS z)])\n;"},
      {"WITH x := INPUT(BIGINT), z := INPUT(BIGINT) SELECT y := x + z FOR (x , -- c\n z) := "
       "BIND_VALUES(ARRAY[ROW(1 AS x, NULL::BIGINT AS z)])",
       "WITH\n    x := INPUT(BIGINT),\n    z := INPUT(BIGINT)\nSELECT\n    y := x + z\nFOR\n    "
       "(x /* c */\n    , z) := BIND_VALUES(ARRAY[ROW(1 AS x, NULL::BIGINT AS z)])\n;"},
      {"SELECT a := 1 COMMENT /* c */ 'text', b := 2",
       "SELECT\n    a := 1 COMMENT 'text', /* c */\n    b := 2\n;"},
      {"SELECT a := 1 COMMENT -- c\n 'text'", "SELECT\n    a := 1 COMMENT 'text' -- c\n;"},
      {"DEFINE /* d */ a := 1 RETURN -- r\n b := a + 1",
       "WITH\n    /* d */\n    a := 1\nSELECT\n    -- r\n    b := a + 1\n;"},
      {"SELECT x := 1 LIMIT /* a */ 2 /* b */ , /* c */ 5 /* d */",
       "SELECT\n    x := 1\nLIMIT\n    5 /* c */ /* d */\nOFFSET\n    2 /* a */ /* b */\n;"},
      {"SELECT x := 1 LIMIT 2, -- c\n 5", "SELECT\n    x := 1\nLIMIT\n    5 -- c\nOFFSET 2\n;"},
      // Around the type of an INPUT: after the call (the second went to the next clause).
      {"WITH i0 := INPUT( -- c0\nBIGINT -- c1\n) SELECT s := i0 * 2 FOR i0 := "
       "BIND_VALUES(ARRAY[1, NULL::BIGINT])",
       "WITH\n    i0 := INPUT(BIGINT) /* c0 */ /* c1 */\nSELECT\n    s := i0 * 2\nFOR\n    i0 := "
       "BIND_VALUES(ARRAY[1, NULL::BIGINT])\n;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string once = format_text(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, c.input);
  }
  // Names that are stored features (no INPUT here): the comment follows the binding.
  check_cases({
      {"SELECT y := x + z FOR (x , /* c */ z) := BIND_VALUES(ARRAY[ROW(1 AS x, 2 AS z)])",
       "SELECT\n    y := x + z\nFOR\n    (x, z) := BIND_VALUES(ARRAY[ROW(1 AS x, 2 AS z)]) /* c "
       "*/\n;"},
      {"CREATE FEATURES IN tv.x AS /* a */ ( /* b */ SELECT a := 1 /* c */ ) /* d */",
       "CREATE FEATURES IN TV.X AS\nSELECT\n    /* a */\n    /* b */\n    a := 1 /* c */ /* d "
       "*/\n;"},
      {"CREATE FEATURES IN tv.x AS -- a\n( -- b\nSELECT a := 1 -- c\n) -- d\n;",
       "CREATE FEATURES IN TV.X AS\nSELECT\n    /* a */\n    /* b */\n    a := 1 -- c\n    -- "
       "d\n;"},
      {"CREATE FEATURES IN tv.x AS /* a */ /* b */ SELECT a := 1",
       "CREATE FEATURES IN TV.X AS\nSELECT\n    /* a */\n    /* b */\n    a := 1\n;"},
      // The same before the other spelling of SELECT (the comment went to the closing block).
      {"CREATE FEATURES IN tv.x AS /* a */ RETURN a := 1",
       "CREATE FEATURES IN TV.X AS\nSELECT\n    /* a */\n    a := 1\n;"},
      {"CREATE FEATURES IN tv.x AS -- a\nRETURN -- b\na := 1",
       "CREATE FEATURES IN TV.X AS\nSELECT\n    -- a\n    -- b\n    a := 1\n;"},
      {"CREATE FEATURES IN tv.x AS ( WITH /* w */ v := 1 SELECT /* s */ a := v ) -- d\n",
       "CREATE FEATURES IN TV.X AS\nWITH\n    /* w */\n    v := 1\nSELECT\n    /* s */\n    a "
       ":= v -- d\n;"},
  });
}

// The values of LIMIT offset, count keep their comments in every statement of a script: the
// comments went to the first literal of the same digits (another statement's item or LIMIT) when
// the text held those digits once more where no literal is (a DECIMAL's scale, an EVAL_CONST), and
// the offset's and the count's swapped when both were the same number.
TEST(FormatCommand, TheValuesOfLimitOffsetCountKeepTheirCommentsInEveryStatement) {
  const Case cases[] = {
      {"SELECT p := CAST(1.5 AS DECIMAL(10, 2)) LIMIT 1, 2 -- first\n; SELECT q := 2 LIMIT 1, "
       "/* second */ 2;",
       "SELECT\n    p := CAST(1.5 AS DECIMAL(10,2))\nLIMIT\n    2 -- first\nOFFSET 1\n;\nSELECT\n  "
       "  q := 2\nLIMIT\n    2 /* second */\nOFFSET 1\n;"},
      {"CONST k := 6 SELECT s := EVAL_CONST(k * 2 AS BIGINT), t := 3 * 2 LIMIT 1, 2 -- c\n; "
       "SELECT a := 2 LIMIT 1 /* o */, 2 /* d */;",
       "CONST k := 6\nSELECT\n    s := EVAL_CONST(k * 2 AS BIGINT),\n    t := 3 * 2\nLIMIT\n    2 "
       "-- c\nOFFSET 1\n;\nSELECT\n    a := 2\nLIMIT\n    2 /* d */\nOFFSET\n    1 /* o */\n;"},
      {"SELECT a := 2 LIMIT 2 /* offset */, 2 /* count */",
       "SELECT\n    a := 2\nLIMIT\n    2 /* count */\nOFFSET\n    2 /* offset */\n;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string once = format_text(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(feature_signature(once), feature_signature(c.input));
    expect_compiles_alike(once, c.input);
  }
}

// The last comments of a statement stay in it when the next statement opens with a CONST block:
// a comment of an item that the layout writes at the end of its definition (one of its name, or
// one inside a call beside a comment of the call's own), left before the ";", went to the next
// statement's first constant. A comment after the ";" is still that constant's.
TEST(FormatCommand, AStatementsLastCommentsStayInItBeforeTheNextStatementsConstants) {
  const Case cases[] = {
      {"SELECT s := 1 + 3, t -- of t\n:= 2 ; -- before k\nCONST k := 5 SELECT x := EVAL_CONST(k "
       "* 2 AS BIGINT)",
       "SELECT\n    s := 1 + 3,\n    t := 2 -- of t\n;\nCONST\n    -- before k\n    k := "
       "5\nSELECT\n    x := EVAL_CONST(k * 2 AS BIGINT)\n;"},
      {"WITH w := 3 SELECT w, s := COALESCE(NULL /* m\n goes on */ , 1) + 5 ; -- c\nCONST k := 8 "
       "SELECT t := EVAL_CONST(k * 2 AS BIGINT)",
       "WITH\n    w := 3\nSELECT\n    w,\n    s := COALESCE(NULL /* m\n goes on */, 1) + "
       "5\n;\nCONST\n    -- c\n    k := 8\nSELECT\n    t := EVAL_CONST(k * 2 AS BIGINT)\n;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string once = format_text(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(feature_signature(once), feature_signature(c.input));
    expect_compiles_alike(once, c.input);
  }
}

// The comments between a statement ending in WHERE, ORDER BY, LIMIT or OFFSET and the CONST
// block of the next stand above its first constant, as after any other statement: that clause,
// which takes only the comments ending a line of its own, was read as theirs across the ";",
// and a comment on a line of its own went to the closing block.
TEST(FormatCommand, CommentsBeforeAConstBlockAfterATailClauseStayAboveItsFirstConstant) {
  const Case cases[] = {
      {"SELECT a := 1 LIMIT 1, 2 ; /* m\n goes on */ CONST -- c\nk := 3 SELECT b := "
       "EVAL_CONST(k AS BIGINT)",
       "SELECT\n    a := 1\nLIMIT 2\nOFFSET 1\n;\nCONST\n    /* m\n       goes on */\n    k := 3 "
       "-- c\nSELECT\n    b := EVAL_CONST(k AS BIGINT)\n;"},
      {"SELECT a := 1 WHERE a > 0 ORDER BY a ;\n-- the next block\nCONST k := 3 SELECT b := "
       "EVAL_CONST(k AS BIGINT)",
       "SELECT\n    a := 1\nWHERE a > 0\nORDER BY a\n;\nCONST\n    -- the next block\n    k := "
       "3\nSELECT\n    b := EVAL_CONST(k AS BIGINT)\n;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string once = format_text(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(feature_signature(once), feature_signature(c.input));
    expect_compiles_alike(once, c.input);
  }
}

// The comments of an operator's left operand stay on its line, before the operator, all but the
// last in block form (one holding "*/", which has none, last): the line comments after the first
// there followed the right operand, where they read back as its own, and a line comment of the
// right operand's then went to the closing block. A call's name comment is the call's.
TEST(FormatCommand, TheLeftOperandsCommentsStayBeforeTheOperator) {
  const Case cases[] = {
      {"SELECT s := ABS -- a\n( 1 -- b\n) -- c\n* 2 -- d\n, t := 5",
       "SELECT\n    s := ABS(\n        1 -- b\n    ) /* a */ -- c\n            * 2 -- d\n    ,\n   "
       " t "
       ":= 5\n;"},
      {"SELECT y := 2, z := ABS -- a\n( y -- i\n) -- b\n ^ 3 -- c\n, w := 2",
       "SELECT\n    y := 2,\n    z := ABS(\n        y -- i\n    ) /* a */ -- b\n            ^ 3 -- "
       "c\n    ,\n    w := 2\n;"},
      {"SELECT s := ABS -- a */ x\n( 1 -- b\n) -- c\n* 2 -- d\n, t := 5",
       "SELECT\n    s := ABS(\n        1 -- b\n    ) /* c */ -- a */ x\n            * 2 -- d\n    "
       ",\n    t := 5\n;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string once = format_text(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(feature_signature(once), feature_signature(c.input));
    expect_compiles_alike(once, c.input);
  }
}

// The comments of the last SELECT item stay on its line when FOR follows, a line comment before
// others in block form and one holding "*/" last: on the lines below they opened the FOR clause.
// With nothing after the list, the lines below are still the item's.
TEST(FormatCommand, TheLastSelectItemsCommentsBeforeForStayOnItsLine) {
  check_cases({
      {"SELECT x, s2 -- c1\n:= /* b1 */ CAST(x AS -- c2\nBIGINT /* m */ ) FOR x := "
       "BIND_VALUES(ARRAY[1, NULL::BIGINT])",
       "SELECT\n    x,\n    s2 := CAST(x AS BIGINT) /* c2 */ /* m */ /* c1 */ /* b1 */\nFOR\n    "
       "x := BIND_VALUES(ARRAY[1, NULL::BIGINT])\n;"},
      {"WITH k1 := INPUT(BIGINT) SELECT s4 /* b */ := EVAL_CONST -- c\n( 3 * 2 AS BIGINT -- "
       "d\n) -- e\nFOR k1 := BIND_VALUES(ARRAY[1])",
       "WITH\n    k1 := INPUT(BIGINT)\nSELECT\n    s4 := EVAL_CONST(3 * 2 AS BIGINT) /* c */ /* d "
       "*/ /* b */ -- e\nFOR\n    k1 := BIND_VALUES(ARRAY[1])\n;"},
      {"SELECT x, s2 -- c1 */ q\n:= CAST(x AS -- c2\nBIGINT) FOR x := BIND_VALUES(ARRAY[1])",
       "SELECT\n    x,\n    s2 := CAST(x AS BIGINT) /* c2 */ -- c1 */ q\nFOR\n    x := "
       "BIND_VALUES(ARRAY[1])\n;"},
      {"SELECT x, s2 -- c1\n:= CAST(x AS -- c2\nBIGINT)",
       "SELECT\n    x,\n    s2 := CAST(x AS BIGINT) -- c2\n    -- c1\n;"},
  });
}

// A definition's comments are written after its expression, before a COMMENT 'text' closing it:
// those after ":=" and those after the text join the expression's there, all but the last in
// block form (behind a line comment there they went to the closing block).
TEST(FormatCommand, CommentsOfADefinitionWithACommentTextPrintBeforeIt) {
  check_cases({
      {"SELECT s6 := -- c1\nCOALESCE(NULL, 5) + 2 -- c2\nCOMMENT 'note'",
       "SELECT\n    s6 := COALESCE(NULL, 5)\n            + 2 /* c1 */ -- c2\n            COMMENT "
       "'note'\n;"},
      {"SELECT s6 := 5 + 2 -- c2\nCOMMENT 'note' -- c4\n, b := 1",
       "SELECT\n    s6 := 5\n            + 2 /* c2 */ -- c4\n            COMMENT 'note',\n    b "
       ":= 1\n;"},
      {"SELECT s6 -- c0\n := -- c1\n5 + 2 -- c2\nCOMMENT /* c3 */ 'note' /* c5 */ -- c4\n",
       "SELECT\n    s6 := 5\n            + 2 /* c0 */ /* c1 */ /* c2 */ /* c3 */ /* c5 */ -- "
       "c4\n            COMMENT 'note'\n;"},
      // Two that hold "*/" keep their line form, one a line.
      {"SELECT s6 := 5 -- c2 */ x\nCOMMENT 'note' -- c */ 4\n",
       "SELECT\n    s6 := 5 COMMENT 'note' -- c2 */ x\n    -- c */ 4\n;"},
  });
}

// The comments after the opening parenthesis of a FOR binding's names go after the first name,
// with those of the binding around them (they were printed in the SELECT list).
TEST(FormatCommand, CommentsAfterTheParenthesisOfAForBindingsNamesStayInTheBinding) {
  check_cases({
      {"WITH i0 := INPUT(BIGINT) SELECT s1 := i0 + 5 FOR ( /* m */ i0 ) /* n */ := /* o */ "
       "BIND_VALUES(ARRAY[1, NULL::BIGINT])",
       "WITH\n    i0 := INPUT(BIGINT)\nSELECT\n    s1 := i0 + 5\nFOR\n    i0 /* m */ /* n */\n    "
       ":= BIND_VALUES(ARRAY[1, NULL::BIGINT]) /* o */\n;"},
      {"WITH a0 := INPUT(BIGINT), z1 := INPUT(BIGINT) SELECT s := a0 + z1 FOR ( /* b */ a0 /* c "
       "*/ , -- d\nz1 ) := BIND_VALUES(ARRAY[ROW(1 AS a0, NULL::BIGINT AS z1)])",
       "WITH\n    a0 := INPUT(BIGINT),\n    z1 := INPUT(BIGINT)\nSELECT\n    s := a0 + z1\nFOR\n "
       "   (a0 /* b */ /* c */ /* d */\n    , z1) := BIND_VALUES(ARRAY[ROW(1 AS a0, NULL::BIGINT "
       "AS "
       "z1)])\n;"},
  });
}

// A line comment holding "*/" has no block form: in a slot the layout writes nothing at, it goes
// beside its item in line form, after the others there (it went to the closing block).
TEST(FormatCommand, LineCommentsHoldingABlockEndStayBesideTheirItem) {
  check_cases({
      {"WITH x := INPUT(BIGINT), z := INPUT(BIGINT) SELECT y := x + z FOR (x , -- c */ d\n z) := "
       "BIND_VALUES(ARRAY[ROW(1 AS x, NULL::BIGINT AS z)])",
       "WITH\n    x := INPUT(BIGINT),\n    z := INPUT(BIGINT)\nSELECT\n    y := x + z\nFOR\n    "
       "(x -- c */ d\n    , z) := BIND_VALUES(ARRAY[ROW(1 AS x, NULL::BIGINT AS z)])\n;"},
      {"SELECT a := 1 COMMENT /* b */ -- c */ d\n 'text', f := 2",
       "SELECT\n    a := 1 COMMENT 'text', /* b */ -- c */ d\n    f := 2\n;"},
      {"SELECT x := 1 LIMIT 2, -- c */ d\n /* e */ 5",
       "SELECT\n    x := 1\nLIMIT\n    5 /* e */ -- c */ d\nOFFSET 2\n;"},
      {"CREATE FEATURES IN tv.x AS -- a */ b\n -- c\n SELECT a := 1",
       "CREATE FEATURES IN TV.X AS\nSELECT\n    /* c */\n    -- a */ b\n    a := 1\n;"},
      {"CREATE FEATURES IN tv.x AS ( -- a */ b\n SELECT a := 1 -- c\n) -- d */ e\n;",
       "CREATE FEATURES IN TV.X AS\nSELECT\n    -- a */ b\n    a := 1 -- c\n    -- d */ e\n;"},
  });
}

// The later lines of a block comment in a query held by TRANSFORM or RECURSE are the comment's
// text: the enclosing layout indents no such line. Indented, they moved right by the enclosing
// layout's indentation on every formatting (the nested query reads them back as written), and the
// longer comment broke the expression before it over two lines.
TEST(FormatCommand, MultiLineCommentsInNestedQueriesKeepTheirLines) {
  const std::string zip = "WITH p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat) SELECT ";
  const std::string zip_head =
      "WITH\n    p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat)\nSELECT\n";
  const Case cases[] = {
      {"s := TRANSFORM(p USING (SELECT cat, total := SUM(amount) /* a long\n      multi-line "
       "comment */ GROUP BY cat))",
       "    s := TRANSFORM(\n        p\n        USING (SELECT\n            cat,\n            total "
       ":= SUM(amount) /* a long\n      multi-line comment */ GROUP BY cat)\n    )\n;"},
      {"s := TRANSFORM(p USING (SELECT cat,\n   /* a long\n      multi-line comment */\n   total "
       ":= SUM(amount) GROUP BY cat))",
       "    s := TRANSFORM(\n        p\n        USING (SELECT\n            cat,\n            /* a "
       "long\n       multi-line comment */\n            total := SUM(amount) GROUP BY cat)\n    "
       ")\n;"},
      {"s := p.TRANSFORM(SELECT cat, total := SUM(amount) GROUP BY cat /* one\n two */)",
       "    s := p.TRANSFORM(\n        SELECT\n            cat,\n            total := SUM(amount) "
       "GROUP BY cat /* one\n two */\n    )\n;"},
  };
  for (const Case& c : cases) {
    const std::string input = zip + c.input;
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_EQ(once, zip_head + c.expected);
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
  const std::string recurse = "SELECT x := ROW(1 AS n, 1 AS f).RECURSE(SELECT prev[n] + 1 AS n, "
                              "prev[f] * (prev[n] + 1) AS f /* two\n lines */ WHILE prev[n] < 5 "
                              "MAX_LEVEL 10)";
  const std::string once = format_text(recurse);
  EXPECT_EQ(once, "SELECT\n    x := ROW(1 AS n, 1 AS f).RECURSE(\n        SELECT\n            n "
                  ":= prev[n] + 1,\n            f := prev[f] * (prev[n] + 1) /* two\n lines */\n  "
                  "      WHILE prev[n] < 5\n        MAX_LEVEL 10\n    )\n;");
  EXPECT_EQ(format_text(once), once);
  expect_compiles_alike(once, recurse);
}

// A comment on an argument of a macro or UDF call is the argument's: it prints in the call once,
// not also beside the selected feature the argument names.
TEST(FormatCommand, CommentsOnArgumentsOfMacroAndUdfCallsPrintOnceInTheCall) {
  const std::string bind = "FOR\n    x := BIND_VALUES(ARRAY[1, NULL::BIGINT])\n;";
  const Case cases[] = {
      {"WITH x := INPUT(BIGINT), b := x * 2, m := MACRO(b USING x) SELECT x, s := m(x -- a\n) "
       "FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT])",
       "WITH\n    x := INPUT(BIGINT),\n    b := x * 2,\n    m := MACRO(b USING x)\nSELECT\n    x,\n"
       "    s := \"M\"(\n        x -- a\n    )\n"},
      {"WITH x := INPUT(BIGINT), f := UDF(SIGNATURE (v BIGINT) RETURNS BIGINT IMPLEMENTED AS "
       "DUCKDB SQL (v * 10 + 1)) SELECT x, p := f(x /* a */) FOR x := BIND_VALUES(ARRAY[1, "
       "NULL::BIGINT])",
       "WITH\n    x := INPUT(BIGINT),\n    f := UDF(\n        SIGNATURE (V BIGINT) RETURNS BIGINT\n"
       "        IMPLEMENTED AS DUCKDB SQL (v * 10 + 1)\n    )\nSELECT\n    x,\n"
       "    p := F(x /* a */)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string once = format_text(c.input);
    EXPECT_EQ(once, c.expected + bind);
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, c.input);
  }
}

// Reading drops a pair of parentheses that directly wraps another ("((a))" is "(a)"); a pair the
// user set apart from the one inside it, or a call's parentheses around a parenthesised argument,
// is printed so that it stays a pair of its own.
TEST(FormatCommand, ParenthesesDirectlyAroundParenthesesStayTwoPairs) {
  check_cases({
      {"SELECT f0 := ( ( 's6' ) )", "SELECT\n    f0 := ( ('s6') )\n;"},
      {"SELECT f0 := ((1)), f1 := (( 1 ))", "SELECT\n    f0 := (1),\n    f1 := (1)\n;"},
      {"SELECT f0 := ( ( ( 86 ) ) ) * 2", "SELECT\n    f0 := ( ( (86) ) ) * 2\n;"},
      {"SELECT f0 := ( ( CASE WHEN 0 THEN 73 END ) ) + 's1'",
       "SELECT\n    f0 := ( (CASE\n        WHEN 0 THEN 73\n    END) )\n    + 's1'\n;"},
      {"SELECT f0 := ( (1) + (2) )", "SELECT\n    f0 := ((1) + (2))\n;"},
      {"SELECT f0 := 1 WHERE GREATEST( ( f0 ) )", "SELECT\n    f0 := 1\nWHERE GREATEST( (f0) )\n;"},
      {"SELECT f0 := ABS( ( -1 ) ) -- ((c))", "SELECT\n    f0 := ABS( (-1) ) -- ((c))\n;"},
  });
}

// A block comment written after code that ends its line with a line comment would stand on a
// line of its own, which a new parse of WHERE or ORDER BY files with no feature: it goes before
// that line comment, where the parse finds it with the same code.
TEST(FormatCommand, BlockCommentsStayOnTheLineALineCommentEnds) {
  check_cases({
      // A line comment below a FROM table whose line ends with one: on that line, the first in
      // block form (it went to the closing block).
      {"SELECT f0 := 1 FROM t -- b\n-- c\n", "SELECT\n    f0 := 1\nFROM T /* b */ -- c\n;"},
      {"SELECT f0 := 1 WHERE 31 -- a\n* /* b */ 2 -- c\n",
       "SELECT\n    f0 := 1\nWHERE 31 -- a\n        * 2 /* b */ -- c\n;"},
      {"SELECT f0 := 1 ORDER BY 1 -- a\n* /* b */ f0 -- c\n",
       "SELECT\n    f0 := 1\nORDER BY 1 -- a\n        * f0 /* b */ -- c\n;"},
      // Inside a call's argument.
      {"SELECT f0 := 1 WHERE ABS(1 -- a\n* /* b */ f0 -- c\n) > 0",
       "SELECT\n    f0 := 1\nWHERE ABS(\n    1 -- a\n            * f0 /* b */ -- c\n)\n> 0\n;"},
      // After the operator it goes with the operand after it, in the order written.
      {"SELECT f0 := 1 WHERE f0 > 1 -- a\n+ /* b */ ( -- c\n2 ) /* d */",
       "SELECT\n    f0 := 1\nWHERE f0\n        > 1 -- a\n        + (\n    2 -- c\n) /* b */ /* d "
       "*/\n;"},
  });
}

// In WHERE and ORDER BY a comment after the opening parenthesis of an expression in parentheses
// or of a call is the first operand's inside them, one after a comma between operands the next
// operand's: read after the closing parenthesis or the operand before, with the comments there,
// two line comments would share a line.
TEST(FormatCommand, CommentsAfterAnOpeningParenthesisInWhereOrOrderByGoWithTheFirstOperand) {
  check_cases({
      {"SELECT f0 := 1 WHERE ABS ( -- a\nf0 ) -- b\n",
       "SELECT\n    f0 := 1\nWHERE ABS(\n    f0 -- a\n) -- b\n;"},
      {"SELECT f0 := 1 ORDER BY GREATEST ( 1 -- a\n, -- b\n1 )",
       "SELECT\n    f0 := 1\nORDER BY GREATEST(\n    1 -- a\n    , 1 -- b\n)\n;"},
      {"SELECT f0 := 1 WHERE f0 IN (1, -- b\n2)",
       "SELECT\n    f0 := 1\nWHERE f0 IN (\n    1,\n    2 -- b\n)\n;"},
      {"SELECT f0 := 1 ORDER BY - GREATEST ( -- a\n1 ) -- b\n",
       "SELECT\n    f0 := 1\nORDER BY -GREATEST(\n    1 -- a\n) -- b\n;"},
      {"SELECT f0 := 1 WHERE ( -- a\n1 ) -- b\n",
       "SELECT\n    f0 := 1\nWHERE (\n    1 -- a\n) -- b\n;"},
      {"SELECT f0 := 1 WHERE ( -- a\n1 ) /* b */",
       "SELECT\n    f0 := 1\nWHERE (\n    1 -- a\n) /* b */\n;"},
      {"SELECT f0 := 1 ORDER BY ( -- a\nABS(1) + 2 -- x\n) -- b\n",
       "SELECT\n    f0 := 1\nORDER BY (ABS(1) -- a\n        + 2 -- x\n        ) -- b\n;"},
      // The first operand ends its line with a comment of its own: the comment goes before it.
      {"SELECT f0 := 1 WHERE ( -- a\n1 -- b\n)",
       "SELECT\n    f0 := 1\nWHERE (\n    1 /* a */ -- b\n)\n;"},
      {"SELECT f0 := 1 ORDER BY ( ( -- a\n1 ) -- b\n)",
       "SELECT\n    f0 := 1\nORDER BY (\n    (\n        1 -- a\n    ) -- b\n)\n;"},
      // An operand with a subscript, a chained call or a cast ends after them: given to the value
      // before the bracket, the comment went to where an item wrote the same value.
      {"WITH p := ROW(1 AS n) SELECT m := p[n] + 1 WHERE (/* c */ p[n] < 5)",
       "WITH\n    p := ROW(1 AS n)\nSELECT\n    m := p[n] + 1\nWHERE (p[n] /* c */\n        < "
       "5)\n;"},
      {"WITH p := ARRAY[1, 2] SELECT m := p[1] WHERE 1 -- a\n< /* b */ p[1] + 1",
       "WITH\n    p := ARRAY[1, 2]\nSELECT\n    m := p[1]\nWHERE 1 -- a\n        < p[1] /* b */\n  "
       "      + 1\n;"},
  });
}

// In WHERE and ORDER BY a comment after a keyword of a CASE is the comment of the operand that
// follows the keyword (after CASE, of the first condition): written with another clause it read
// back as that clause's code's and moved the layout there.
TEST(FormatCommand, CommentsAfterCaseKeywordsInWhereOrOrderByGoWithTheOperandAfterThem) {
  check_cases({
      {"SELECT f0 := 1 WHERE CASE WHEN 1 THEN 1 * 1 ELSE -- c\n1 END",
       "SELECT\n    f0 := 1\nWHERE CASE\n    WHEN 1 THEN 1 * 1\n    ELSE 1 -- c\nEND\n;"},
      {"SELECT f0 := 1 ORDER BY CASE WHEN -- a\n f0 THEN -- b\n 2 END",
       "SELECT\n    f0 := 1\nORDER BY CASE\n    WHEN f0 -- a\n            THEN 2 -- b\nEND\n;"},
      {"SELECT f0 := 1 ORDER BY 1 AND CASE -- a\nWHEN 1 THEN -- b\n1 END",
       "SELECT\n    f0 := 1\nORDER BY 1\n        AND CASE\n    WHEN 1 -- a\n            THEN 1 -- "
       "b\nEND\n;"},
      // After CASE and after WHEN: the first stays with the CASE.
      {"SELECT f0 := 1 ORDER BY ( CASE -- a\nWHEN -- b\n1 THEN 1 END )",
       "SELECT\n    f0 := 1\nORDER BY (\n    CASE\n        WHEN 1 -- b\n                THEN 1\n   "
       " END "
       "-- a\n)\n;"},
      // Before a nested CASE: after its END, not after the result of the clause before.
      {"SELECT f0 := 1 ORDER BY CASE WHEN f0 THEN 3 -- a\nELSE -- b\nCASE WHEN 1 THEN 2 END END",
       "SELECT\n    f0 := 1\nORDER BY CASE\n    WHEN f0 THEN 3 -- a\n    ELSE CASE\n        WHEN 1 "
       "THEN "
       "2\n    END -- b\nEND\n;"},
      {"SELECT f0 := 1 WHERE CASE f0 WHEN -- a\n1 THEN 2 ELSE -- b\n3 * 4 END",
       "SELECT\n    f0 := 1\nWHERE CASE f0\n    WHEN 1 -- a\n            THEN 2\n    ELSE 3\n      "
       "      * 4 -- b\nEND\n;"},
  });
}

// In WHERE and ORDER BY a comment after an opening parenthesis, a comma, a sign, NOT, an operator
// or a CASE keyword whose operand ends its line with a line comment of its own goes before that
// comment, in block form: after the operand's comment it stood on a line of its own, which a new
// parse reads as no feature's, and it moved to the closing block on the second formatting.
TEST(FormatCommand, CommentsBeforeAnOperandThatEndsItsLineWithACommentGoBeforeThatComment) {
  check_cases({
      {"SELECT f0 := 1 WHERE ROUND( -- a\nf0 -- b\n)",
       "SELECT\n    f0 := 1\nWHERE ROUND(\n    f0 /* a */ -- b\n)\n;"},
      {"SELECT f0 := 1 WHERE ( -- a\n1 -- b\n) -- c\n",
       "SELECT\n    f0 := 1\nWHERE (\n    1 /* a */ -- b\n) -- c\n;"},
      {"SELECT f0 := 1 ORDER BY GREATEST(1, -- a\n2 -- b\n)",
       "SELECT\n    f0 := 1\nORDER BY GREATEST(\n    1,\n    2 /* a */ -- b\n)\n;"},
      {"SELECT f0 := 1 ORDER BY - -- a\n1 -- b\n",
       "SELECT\n    f0 := 1\nORDER BY -1 /* a */ -- b\n;"},
      {"SELECT f0 := 1 WHERE NOT -- a\nf0 -- b\n",
       "SELECT\n    f0 := 1\nWHERE NOT f0 /* a */ -- b\n;"},
      // After an operator whose left operand ends its line with a comment.
      {"SELECT f0 := 1 WHERE 1 -- a\n* -- b\nf0 -- c\n",
       "SELECT\n    f0 := 1\nWHERE 1 -- a\n        * f0 /* b */ -- c\n;"},
      {"SELECT f0 := 1 WHERE CASE WHEN f0 THEN 1 ELSE -- a\n2 -- b\nEND",
       "SELECT\n    f0 := 1\nWHERE CASE\n    WHEN f0 THEN 1\n    ELSE 2 /* a */ -- b\nEND\n;"},
      // A comment left with the CASE keyword follows the whole CASE.
      {"SELECT f0 := 1 WHERE CASE -- a\nWHEN -- b\nf0 THEN 1 -- c\nEND",
       "SELECT\n    f0 := 1\nWHERE CASE\n    WHEN f0 -- b\n            THEN 1 -- c\nEND -- a\n;"},
      // After an operator whose right operand ends a sort term with an ordering.
      {"SELECT f0 := 1 ORDER BY NULLIF(f0, 1) -- a\nAND -- b\n(f0) DESC",
       "SELECT\n    f0 := 1\nORDER BY NULLIF(f0, 1) -- a\n        AND (f0) -- b\n        DESC\n;"},
      {"SELECT f0 := 1 WHERE NOT -- a\n(f0 -- b\n) /* c */",
       "SELECT\n    f0 := 1\nWHERE NOT (\n    f0 -- b\n) /* c */ -- a\n;"},
      // Two comments that go with one operand, and block comments already on its line.
      {"SELECT f0 := 1 WHERE ( -- a\n- -- b\n1 )",
       "SELECT\n    f0 := 1\nWHERE (\n    -1 /* a */ -- b\n)\n;"},
      {"SELECT f0 := 1 ORDER BY - -- a\n1 /* b */ -- c\n",
       "SELECT\n    f0 := 1\nORDER BY -1 /* a */ /* b */ -- c\n;"},
      // The parse files the two with one call from different tokens (its name, its closing
      // parenthesis), or with a signed number from its sign and its digits.
      {"SELECT f0 := 1 WHERE ( -- a\nNULLIF(f0, 1) -- b\n)",
       "SELECT\n    f0 := 1\nWHERE (\n    NULLIF(f0, 1) /* a */ -- b\n)\n;"},
      {"SELECT f0 := 1 WHERE ( -- a\n- -- b\n1 /* c */ )",
       "SELECT\n    f0 := 1\nWHERE (\n    -1 /* a */ /* c */ -- b\n)\n;"},
      // After the clause's keyword, before a first term whose last line ends with a comment.
      {"SELECT f0 := 1 WHERE -- c\n ( -- a\n1 ) -- b\n",
       "SELECT\n    f0 := 1\nWHERE (\n    1 -- a\n) /* c */ -- b\n;"},
      // Before the first of several terms a line of its own holds it, as written.
      {"SELECT f0 := 1, g := 2 ORDER -- c\n BY f0 -- b\n, g",
       "SELECT\n    f0 := 1,\n    g := 2\nORDER BY\n    -- c\n    f0, -- b\n    g\n;"},
  });
}

// An operand broken over lines by a line comment of its own lays the operator out as a comment
// of the operator does: a new parse may file such a comment with the operand or the operator.
TEST(FormatCommand, OperatorsAfterALineCommentStartTheirLineAsWithCommentsOfTheirOwn) {
  check_cases({
      {"SELECT f0 := 1, f1 := 2 ORDER BY f0 AND 's0' -- a\n+ -- b\n- f1",
       "SELECT\n    f0 := 1,\n    f1 := 2\nORDER BY f0\n        AND 's0' -- a\n        + -f1 -- "
       "b\n;"},
      {"SELECT f := 1 WHERE - f -- w\n> 0", "SELECT\n    f := 1\nWHERE -f -- w\n        > 0\n;"},
      // Without comments the layout is the plain one.
      {"SELECT f := 1 WHERE f > CASE WHEN f > 0 THEN 1 END",
       "SELECT\n    f := 1\nWHERE f\n> CASE\n    WHEN f > 0 THEN 1\nEND\n;"},
  });
}

// An aggregate's constant sort keys order nothing and the SQL leaves them out; the request keeps
// them, and FORMAT prints them as written.
TEST(FormatCommand, ConstantSortKeysOfAnAggregateArePrinted) {
  check_cases({
      {"WITH v := INPUT(VARCHAR) SELECT s := ARRAY_AGG(v ORDER BY 1, v DESC), t := STRING_AGG(v, "
       "',' ORDER BY 'z' DESC NULLS FIRST), u := ARRAY_AGG(v ORDER BY 2 LIMIT 1) FOR v := "
       "BIND_VALUES(ARRAY['a'])",
       "WITH\n    v := INPUT(VARCHAR)\nSELECT\n    s := ARRAY_AGG(v ORDER BY 1, v DESC),\n    t := "
       "STRING_AGG(v, ',' ORDER BY 'z' DESC NULLS FIRST),\n    u := ARRAY_AGG(v ORDER BY 2 LIMIT "
       "1)\nFOR\n    v := BIND_VALUES(ARRAY['a'])\n;"},
  });
}

// A comment between an instruction's marker and its parenthesis is kept on the instruction's line,
// and the printed text compiles as the written one does.
TEST(FormatCommand, CommentsBeforeAnInstructionsParenthesisAreKept) {
  const Case cases[] = {
      {"CONST k := 3 SELECT x := @eval_as_literal -- c\n(k) + 1",
       "CONST k := 3\nSELECT\n    x := @eval_as_literal(k) -- c\n            + 1\n;"},
      {"CONST k := 3 SELECT x := @eval_as_literal /* c */ (k) * 2",
       "CONST k := 3\nSELECT\n    x := @eval_as_literal(k) /* c */\n            * 2\n;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string once = format_text(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, c.input);
  }
}

// A constant is spelled one way, in its definition and in every use: a formula of EVAL_CONST
// named it upper-cased (its text is kept as the parse reads it) while the definition printed it
// as written. Quoted uses, texts that hold the name and names of other things are left alone.
TEST(FormatCommand, ConstantsArePrintedInOneSpelling) {
  const Case cases[] = {
      {"CONST Kx := 10 SELECT x := EVAL_CONST(kX * 2 AS BIGINT), y := @eval_as_literal(KX)",
       "CONST kx := 10\nSELECT\n    x := EVAL_CONST(kx * 2 AS BIGINT),\n    y := "
       "@eval_as_literal(kx)\n;"},
      {"CONST K1 := 'ab', k2 := 3 SELECT x := EVAL_CONST('k1' || K1 || \"K2\"::VARCHAR || "
       "LENGTH(k1)::VARCHAR AS VARCHAR)",
       "CONST\n    k1 := 'ab',\n    k2 := 3\nSELECT\n    x := EVAL_CONST('k1' || k1 || "
       "k2::VARCHAR || LENGTH(k1)::VARCHAR AS VARCHAR)\n;"},
      {"CONST \"k/2\" := 3, Abs := -2 SELECT x := EVAL_CONST(\"k/2\" * ABS(abs) AS BIGINT)",
       "CONST\n    \"k/2\" := 3,\n    abs := -2\nSELECT\n    x := EVAL_CONST(\"k/2\" * ABS(abs) AS "
       "BIGINT)\n;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string once = format_text(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, c.input);
  }
}

// Constants keep the case of the identifiers that use them; the requests compile as written.
TEST(FormatCommand, ConstClausePrintsWithItsComments) {
  check_cases({
      {"CONST k := 3 SELECT x := @eval_as_literal(k) + 1",
       "CONST k := 3\nSELECT\n    x := @eval_as_literal(k) + 1\n;"},
      {"CONST K1 := 10 SELECT x := EVAL_CONST(k1 * 2 AS BIGINT)",
       "CONST k1 := 10\nSELECT\n    x := EVAL_CONST(k1 * 2 AS BIGINT)\n;"},
      {"CONST k := 3 -- t\n, j := 4 /* jj */ SELECT x := @eval_as_literal(k + j)",
       "CONST\n    k := 3 -- t\n    ,\n    j := 4 /* jj */\nSELECT\n    x := @eval_as_literal(k + "
       "j)\n;"},
      // A comment on a line of its own before a constant stays above it, the first one's as
      // well as a later one's, whatever the value is.
      {"CONST\n-- c1\nk := 2\nSELECT x := @eval_as_literal(k) + 1",
       "CONST\n    -- c1\n    k := 2\nSELECT\n    x := @eval_as_literal(k) + 1\n;"},
      {"CONST\n/* c1 */\nk := 1 + 2,\n-- c2\nj := 3\n-- c3\n, i := 4\nSELECT x := "
       "@eval_as_literal(k + j + i)",
       "CONST\n    /* c1 */\n    k := 1 + 2,\n    -- c2\n    j := 3,\n    -- c3\n    i := "
       "4\nSELECT\n"
       "    x := @eval_as_literal(k + j + i)\n;"},
      // After an entry's comma: after the comma again (a comma after a line comment went to a
      // line of its own).
      {"CONST A := 1, -- after comma\nB := 2, /* second */ C := 3 SELECT x := @eval_as_literal(A "
       "+ B + C)",
       "CONST\n    a := 1, -- after comma\n    b := 2, /* second */\n    c := 3\nSELECT\n    x := "
       "@eval_as_literal(a + b + c)\n;"},
      // A name that reads back only quoted stays quoted.
      {"CONST \"k/2\" := 3, \"select\" := 4, k := 5 SELECT x := @eval_as_literal(\"k/2\" + "
       "\"select\" + k)",
       "CONST\n    \"k/2\" := 3,\n    \"select\" := 4,\n    k := 5\nSELECT\n    x := "
       "@eval_as_literal(\"k/2\" + \"select\" + k)\n;"},
      // So does one holding a ".": a constant's name is one name, never a path (bare, a.b did
      // not read back).
      {"CONST \"a.b\" := 10 SELECT x := @eval_as_literal(\"a.b\" * 2)",
       "CONST \"a.b\" := 10\nSELECT\n    x := @eval_as_literal(\"a.b\" * 2)\n;"},
  });
}

// Comments in slots the layout has no place of its own for (after ":=", inside a type, in a
// CONST block, after an EXTEND base, after an array's opening in a FOR binding) are printed with
// the comments the parse could not place, once each; the text formats to itself.
TEST(FormatCommand, CommentsWithoutAPlaceOfTheirOwnAreKept) {
  // The words of the comments of a text without quotes, the closing block's heading left out.
  auto words = [](const std::string& q) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < q.size(); ++i) {
      std::size_t end = std::string::npos;
      if (q.compare(i, 2, "--") == 0)
        end = std::min(q.find('\n', i), q.size());
      else if (q.compare(i, 2, "/*") == 0)
        end = q.find("*/", i) + 2;
      if (end == std::string::npos)
        continue;
      std::string w = q.substr(i + 2, end - i - 2);
      if (w.ends_with("*/"))
        w.resize(w.size() - 2);
      w.erase(0, w.find_first_not_of(' '));
      w.erase(w.find_last_not_of(' ') + 1);
      if (w != "unrecognized comments")
        out.push_back(w);
      i = end - 1;
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const char* q : {
           "SELECT V := -- c\n INPUT(BIGINT);",
           "SELECT v := INPUT(ROW(id BIGINT, /* c */ tag VARCHAR));",
           "CONST A := 1, -- c\n B := 2 SELECT x := @eval_as_literal(A + B);",
           "CONST -- c\n A := 1 SELECT x := @eval_as_literal(A);",
           "SELECT a := INPUT(BIGINT) FOR a := BIND_VALUES(ARRAY[ -- c\n 1, 2]);",
           "WITH n := INPUT(VARCHAR), b := UPPER(n), l := 'x' SELECT card := EXTEND(ROW(l AS t) "
           "-- c\n WITH b AS badge VIA t BIND TO n);",
           "WITH a := 1, b := 2 -- c\n -- c2\n SELECT x := a + b;",
           // Inside a TRANSFORM's query, after GROUP BY: the same place on every formatting.
           "WITH p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat) SELECT s := "
           "TRANSFORM(p USING (SELECT cat, total := SUM(amount) GROUP BY cat -- c\n));",
           "WITH p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat) SELECT s := "
           "TRANSFORM(p USING (SELECT cat, total := SUM(amount) GROUP BY cat /* c */ ORDER BY "
           "total));",
       }) {
    SCOPED_TRACE(q);
    const std::string once = format_text(q);
    EXPECT_EQ(words(once), words(q)) << once;
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(feature_signature(once), feature_signature(q));
  }
}

// The comments of a text as written, sorted; the closing block's heading left out.
std::vector<std::string> written_comments(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::size_t end = std::string::npos;
    if (text.compare(i, 2, "--") == 0)
      end = std::min(text.find('\n', i), text.size());
    else if (text.compare(i, 2, "/*") == 0)
      end = text.find("*/", i) + 2;
    if (end == std::string::npos)
      continue;
    if (std::string c = text.substr(i, end - i); c != "-- unrecognized comments")
      out.push_back(std::move(c));
    i = end - 1;
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A line comment among a TRANSFORM's settings goes after the setting's value in block form where
// the layout may write a comma after it: after the value a comma followed, or, as the layout writes
// the settings in an order of its own, after a value of several. Given to the value as a line
// comment before its comma, it moved after the whole call.
TEST(FormatCommand, LineCommentsAmongTransformSettingsFollowTheirValue) {
  check_cases({
      {"WITH f := 3, p := ZIP(ARRAY(5, 12) AS amount) SELECT s := TRANSFORM(p USING (SELECT t := "
       "SUM(amount) * f) WITH ( -- o\n KEY = amount -- v\n, -- i\n IMPORT = ARRAY(FEATURE 'f')))",
       "WITH\n    f := 3,\n    p := ZIP(ARRAY(5, 12) AS amount)\nSELECT\n    s := TRANSFORM(\n    "
       "    p\n        USING (SELECT t := SUM(amount) * f)\n        WITH (KEY = amount /* o */ /* "
       "v "
       "*/,\n        IMPORT = ARRAY(FEATURE 'f') /* i */)\n    )\n;"},
      {"WITH p := ZIP(ARRAY(5, 12) AS amount) SELECT s := TRANSFORM(p USING (SELECT t := "
       "SUM(amount)) WITH (METHOD = 'UNNEST', KEY = amount -- k\n))",
       "WITH\n    p := ZIP(ARRAY(5, 12) AS amount)\nSELECT\n    s := TRANSFORM(\n        p\n     "
       "   USING (SELECT t := SUM(amount))\n        WITH (KEY = amount /* k */,\n        METHOD = "
       "'UNNEST')\n    )\n;"},
  });
}

// So among the settings of a connection source or an HTTP lookup, written in an order of their own:
// they went above the item.
TEST(FormatCommand, CommentsAmongSourceSettingsFollowTheirValue) {
  check_cases({
      {"WITH h := SOURCE_HTTP('https://a' WITH (method = 'POST' -- verb\n, /* where */ path = "
       "'/p', timeout = 3 -- seconds\n)) SELECT j := EXTERNAL_HTTP(FROM h WITH (/* m */ method = "
       "'GET', timeout = 1 -- t\n));",
       "WITH\n    h := SOURCE_HTTP(\n        'https://a'\n        WITH (\n            METHOD = "
       "'POST' /* verb */,\n            PATH = '/p' /* where */,\n            TIMEOUT = 3 /* "
       "seconds */\n        )\n    )\nSELECT\n    j := EXTERNAL_HTTP(\n        FROM h\n        "
       "WITH (\n            METHOD = 'GET' /* m */,\n            TIMEOUT = 1 /* t */\n        "
       ")\n    )\n;"},
      // Written after a later setting's value, the comment still follows the value it was written
      // beside.
      {"WITH r := SOURCE_REDIS('redis://x' WITH (timeout = 5 /* t */, username = 'Bob' -- u\n)) "
       "SELECT r;",
       "WITH\n    r := SOURCE_REDIS(\n        'redis://x'\n        WITH (\n            USERNAME = "
       "'Bob' /* u */,\n            TIMEOUT = 5 /* t */\n        )\n    )\nSELECT\n    r\n;"},
      // After a setting's "=", before its value, whatever the setting (a line comment there
      // moved above the item, or after another setting's value).
      {"WITH h := SOURCE_HTTP('https://a' WITH (method = -- m\n'POST', path = -- p\n'/x', timeout "
       "= /* t */ 3)) SELECT j := EXTERNAL_HTTP(FROM h WITH (timeout = -- u\n1))",
       "WITH\n    h := SOURCE_HTTP(\n        'https://a'\n        WITH (\n            METHOD = "
       "'POST' /* m */,\n            PATH = '/x' /* p */,\n            TIMEOUT = 3 /* t */\n       "
       " "
       ")\n    )\nSELECT\n    j := EXTERNAL_HTTP(FROM h WITH (TIMEOUT = 1 /* u */))\n;"},
      // After the opening parenthesis: before the main argument, or the lookup's first part.
      {"WITH h := SOURCE_HTTP( -- c\n'https://a'), r := SOURCE_REDIS( /* r */ 'redis://a') SELECT "
       "j := EXTERNAL_HTTP( /* j */ FROM h), k := EXTERNAL_REDIS( -- k\nKEY 'a' FROM r);",
       "WITH\n    h := SOURCE_HTTP(\n        -- c\n        'https://a'\n    ),\n    r := "
       "SOURCE_REDIS(/* r */ 'redis://a')\nSELECT\n    j := EXTERNAL_HTTP(/* j */ FROM h),\n    k "
       ":= EXTERNAL_REDIS(\n        -- k\n        KEY 'a'\n        FROM r\n    )\n;"},
  });
}

// A line comment beside a name of a MACRO's USING list or a VARIANT's REPLACING list, or a
// VARIANT's replacement, takes block form after it: the list is joined on one line.
TEST(FormatCommand, LineCommentsInTheListsOfAMacroOrVariantTakeBlockForm) {
  check_cases({
      // On lines of their own before a VARIANT's WITH: after the last replaced name (after the
      // WITH, before the first replacement).
      {"WITH x := INPUT(BIGINT), z := INPUT(BIGINT), y := x * 2 + z SELECT v := VARIANT(y "
       "REPLACING x, z\n-- a\n/* b */\nWITH 3, 4), w := VARIANT(y REPLACING x -- c\n-- d\nWITH 5) "
       "FOR (x, z) := BIND_VALUES(ARRAY[ROW(1, 2)])",
       "WITH\n    x := INPUT(BIGINT),\n    z := INPUT(BIGINT),\n    y := x * 2 + z\nSELECT\n    v "
       ":= VARIANT(y REPLACING x, z /* a */ /* b */ WITH 3, 4),\n    w := VARIANT(y REPLACING x /* "
       "c */ /* d */ WITH 5)\nFOR\n    (x, z) := BIND_VALUES(ARRAY[ROW(1, 2)])\n;"},
      {"WITH x := INPUT(BIGINT), y := INPUT(BIGINT), m := MACRO(x + y USING -- a\n x -- b\n, y -- "
       "c\n) SELECT r := m(2, 3)",
       "WITH\n    x := INPUT(BIGINT),\n    y := INPUT(BIGINT),\n    m := MACRO(x + y USING x /* a "
       "*/ /* b */, y /* c */)\nSELECT\n    r := \"M\"(2, 3)\n;"},
      {"WITH x := INPUT(BIGINT), z := INPUT(BIGINT), y := x * 2 + z SELECT v := VARIANT(y "
       "REPLACING x -- a\n, z WITH 3 -- c\n, 4)",
       "WITH\n    x := INPUT(BIGINT),\n    z := INPUT(BIGINT),\n    y := x * 2 + z\nSELECT\n    v "
       ":= VARIANT(y REPLACING x /* a */, z WITH 3 /* c */, 4)\n;"},
  });
}

// A comment written where the layout has no place of its own (one row a place) is written at the
// nearest place it has: after the definition, before the clause's first item, at the end of the
// line before, or after the list item that holds it. It is written once, as it was written, and
// reads back to the same place.
TEST(FormatCommand, CommentsWithoutAPlaceInTheLayoutGoToTheNearestPlace) {
  struct Slot {
    const char* slot;
    const char* input;
    const char* expected;
  };
  const Slot slots[] = {
      {"after := in SELECT", "SELECT f0 := -- c\nABS(1)", "SELECT\n    f0 := ABS(1) -- c\n;"},
      {"block after :=", "SELECT f0 := /* c */ ABS(1), f1 := 2",
       "SELECT\n    f0 := ABS(1), /* c */\n    f1 := 2\n;"},
      {"after := and a block comment", "SELECT f0 := /* a */ -- c\nABS(1), f1 := 2",
       "SELECT\n    f0 := ABS(1), /* a */ -- c\n    f1 := 2\n;"},
      // On a line of its own it stands before the definition, as it did.
      {"on a line of its own after :=", "SELECT f0 :=\n-- c\nABS(1)",
       "SELECT\n    -- c\n    f0 := ABS(1)\n;"},
      {"after := in WITH", "WITH y := -- c\n1 SELECT f0 := y",
       "WITH\n    y := 1 -- c\nSELECT\n    f0 := y\n;"},
      {"after := in FOR", "SELECT f1 := x + 1 FOR x := -- c\nBIND_VALUES(ARRAY[1, 2])",
       "SELECT\n    f1 := x + 1\nFOR\n    x := BIND_VALUES(ARRAY[1, 2]) -- c\n;"},
      // After the parenthesis that opens a binding's names: the first name's, as after its comma.
      {"after the parenthesis of FOR's names",
       "WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT a, b FOR ( -- c\na, b) := "
       "BIND_VALUES(ARRAY[ROW(1, 2)])",
       "WITH\n    a := INPUT(BIGINT),\n    b := INPUT(BIGINT)\nSELECT\n    a,\n    b\nFOR\n    (a "
       "-- c\n    , b) := BIND_VALUES(ARRAY[ROW(1, 2)])\n;"},
      // So for every binding: a later one's went to the closing block, the first one's, when
      // another followed, to the end of the last binding.
      {"after the parenthesis of each of FOR's bindings",
       "WITH a := INPUT(BIGINT), b := INPUT(BIGINT), c := INPUT(BIGINT), d := INPUT(BIGINT) "
       "SELECT a, b, c, d FOR ( -- x\na, b) := BIND_VALUES(ARRAY[ROW(1, 2)]), ( /* y */ c, d) "
       ":= BIND_VALUES(ARRAY[ROW(3, 4)])",
       "WITH\n    a := INPUT(BIGINT),\n    b := INPUT(BIGINT),\n    c := INPUT(BIGINT),\n    d "
       ":= INPUT(BIGINT)\nSELECT\n    a,\n    b,\n    c,\n    d\nFOR\n    (a -- x\n    , b) "
       ":= BIND_VALUES(ARRAY[ROW(1, 2)]),\n    (c /* y */\n    , d) := BIND_VALUES(ARRAY[ROW(3, "
       "4)])\n;"},
      {"after the parenthesis of a second binding's names, bound by it alone",
       "SELECT a, b, d FOR a := BIND_VALUES(ARRAY[1]), ( -- c\nb, d) := "
       "BIND_VALUES(ARRAY[ROW(1, 2)])",
       "SELECT\n    a,\n    b,\n    d\nFOR\n    a := BIND_VALUES(ARRAY[1]),\n    (b, d) := "
       "BIND_VALUES(ARRAY[ROW(1, 2)]) -- c\n;"},
      // After the NESTED of a binding: the binding's, like a comment after its := (it went to the
      // closing block).
      {"after NESTED in FOR",
       "WITH k := INPUT(BIGINT), u := INPUT(BIGINT) SELECT k, n := COUNT(u) FOR k := "
       "BIND_VALUES(ARRAY[1]), NESTED -- c\nu := BIND_VALUES(ARRAY[7, 8])",
       "WITH\n    k := INPUT(BIGINT),\n    u := INPUT(BIGINT)\nSELECT\n    k,\n    n := "
       "COUNT(u)\nFOR\n    k := BIND_VALUES(ARRAY[1]),\n    NESTED u := BIND_VALUES(ARRAY[7, 8]) "
       "-- "
       "c\n;"},
      {"after SELECT", "SELECT -- c\nf0 := 1, f1 := 2",
       "SELECT\n    -- c\n    f0 := 1,\n    f1 := 2\n;"},
      {"after SELECT block same line", "SELECT /* c */ f0 := 1",
       "SELECT\n    /* c */\n    f0 := 1\n;"},
      {"after the AS of CREATE FEATURES", "CREATE FEATURES AS -- c\nWITH y := 1 SELECT f0 := y",
       "CREATE FEATURES AS\nWITH\n    -- c\n    y := 1\nSELECT\n    f0 := y\n;"},
      {"after WITH", "WITH -- c\ny := 1 SELECT f0 := y",
       "WITH\n    -- c\n    y := 1\nSELECT\n    f0 := y\n;"},
      {"after FOR", "SELECT f1 := x + 1 FOR -- c\nx := BIND_VALUES(ARRAY[1, 2])",
       "SELECT\n    f1 := x + 1\nFOR\n    -- c\n    x := BIND_VALUES(ARRAY[1, 2])\n;"},
      {"after FOR CROSS", "SELECT f1 := x + 1 FOR CROSS /* c */ x := BIND_VALUES(ARRAY[1, 2])",
       "SELECT\n    f1 := x + 1\nFOR CROSS\n    /* c */\n    x := BIND_VALUES(ARRAY[1, 2])\n;"},
      {"after WHERE", "SELECT f0 := 1 WHERE -- c\nf0 > 0",
       "SELECT\n    f0 := 1\nWHERE f0\n        > 0 -- c\n;"},
      {"after ORDER BY", "SELECT f0 := 1, f1 := 2 ORDER BY -- c\nf0 DESC, f1",
       "SELECT\n    f0 := 1,\n    f1 := 2\nORDER BY\n    -- c\n    f0 DESC,\n    f1\n;"},
      {"on a line of its own after WHERE", "SELECT f0 := 1 WHERE\n-- c\nf0 > 0",
       "SELECT\n    f0 := 1\nWHERE f0\n        > 0 -- c\n;"},
      {"between ORDER and BY", "SELECT f0 := 1 ORDER /* c */ BY f0",
       "SELECT\n    f0 := 1\nORDER BY /* c */ f0\n;"},
      {"after LIMIT", "SELECT f0 := 1 LIMIT -- c\n5", "SELECT\n    f0 := 1\nLIMIT\n    5 -- c\n;"},
      {"after OFFSET", "SELECT f0 := 1 ORDER BY f0 LIMIT 5 OFFSET /* c */ 2",
       "SELECT\n    f0 := 1\nORDER BY f0\nLIMIT 5\nOFFSET\n    2 /* c */\n;"},
      {"line comment after OFFSET", "SELECT f0 := 1 ORDER BY f0 LIMIT 5 OFFSET -- c\n 2",
       "SELECT\n    f0 := 1\nORDER BY f0\nLIMIT 5\nOFFSET\n    2 -- c\n;"},
      // Beside a value written before as well, a LIMIT's or a select item's: there, not with the
      // value written first (the page's comment went to the LIMIT, or to the item).
      {"after OFFSET's value, the LIMIT's", "SELECT f0 := 5 LIMIT 10 OFFSET 10 -- page 2\n",
       "SELECT\n    f0 := 5\nLIMIT 10\nOFFSET\n    10 -- page 2\n;"},
      {"after LIMIT's and OFFSET's values, a select item's",
       "SELECT f0 := 1 ORDER BY f0 LIMIT 1 -- c\n OFFSET 1 /* d */;",
       "SELECT\n    f0 := 1\nORDER BY f0\nLIMIT\n    1 -- c\nOFFSET\n    1 /* d */\n;"},
      {"after the LIMIT's value of a second statement",
       "SELECT f0 := 1 LIMIT 1; SELECT f1 := 1 LIMIT 1 -- c\n;",
       "SELECT\n    f0 := 1\nLIMIT 1\n;\nSELECT\n    f1 := 1\nLIMIT\n    1 -- c\n;"},
      {"before SELECT", "WITH y := 1\n-- c\nSELECT f0 := y",
       "WITH\n    y := 1\nSELECT\n    -- c\n    f0 := y\n;"},
      {"before SELECT after line comment", "WITH y := 1 -- b\n-- c\nSELECT f0 := y",
       "WITH\n    y := 1 -- b\nSELECT\n    -- c\n    f0 := y\n;"},
      {"before FOR", "SELECT f1 := x + 1\n-- c\nFOR x := BIND_VALUES(ARRAY[1, 2])",
       "SELECT\n    f1 := x + 1\nFOR\n    -- c\n    x := BIND_VALUES(ARRAY[1, 2])\n;"},
      {"before WHERE", "SELECT f0 := 1\n/* c */\nWHERE f0 > 0",
       "SELECT\n    f0 := 1 /* c */\nWHERE f0 > 0\n;"},
      {"before ORDER BY", "SELECT f0 := 1 WHERE f0 > 0\n-- c\nORDER BY f0",
       "SELECT\n    f0 := 1\nWHERE f0\n        > 0 -- c\nORDER BY f0\n;"},
      {"before ;", "SELECT f0 := 1, f1 := 2\n-- c\n;", "SELECT\n    f0 := 1,\n    f1 := 2 -- c\n;"},
      {"before the ; of a statement of a script", "SELECT s := ABS(1)\n-- c\n; SELECT g := 2;",
       "SELECT\n    s := ABS(1) -- c\n;\nSELECT\n    g := 2\n;"},
      {"after the ; of a statement of a script", "SELECT s := ABS(1); -- c\nSELECT g := 2;",
       "SELECT\n    s := ABS(1)\n;\nSELECT\n    -- c\n    g := 2\n;"},
      {"after the ; with another comment on the next line",
       "SELECT s := ABS(1); -- c\n -- d\nSELECT g := 2;",
       "SELECT\n    s := ABS(1)\n;\nSELECT\n    -- c\n    -- d\n    g := 2\n;"},
      {"after a block comment after the ;", "SELECT s := ABS(1); /* b */ -- c\nSELECT g := 2;",
       "SELECT\n    s := ABS(1)\n;\nSELECT\n    /* b */\n    -- c\n    g := 2\n;"},
      {"on a line of its own before a list comma",
       "WITH\n    y := 1\n-- c\n,\n    z := 2\nSELECT\n    f0 := y + z",
       "WITH\n    y := 1, -- c\n    z := 2\nSELECT\n    f0 := y + z\n;"},
      // Below an operator, above the rest of the operation and an item after it on that line:
      // the operation's (the item after it was written after the comment, not below it).
      {"on a line of its own inside an operation", "SELECT x := 1 +\n-- c\n2, y := 3",
       "SELECT\n    x := 1\n            + -- c\n            2,\n    y := 3\n;"},
      {"on a line of its own inside a call's operation", "SELECT x := ABS(1 +\n-- c\n2), y := 3",
       "SELECT\n    x := ABS(\n        1\n                + -- c\n                2\n    ),\n    y "
       ":= 3\n;"},
      // Opening the line of the right operand, which goes on with the operation: after the
      // operator, where it was written (read by the line below it went before the item).
      {"a block comment opening the line of an operand", "SELECT x := 1 +\n/* b */ 2\n+ 3, y := 3",
       "SELECT\n    x := 1 + /* b */ 2 + 3,\n    y := 3\n;"},
      {"a block comment opening the line of an operand in a call",
       "SELECT x := ABS(1 +\n/* b */ 2\n+ 3), y := 3",
       "SELECT\n    x := ABS(1 + /* b */ 2 + 3),\n    y := 3\n;"},
      {"on a line of its own before END", "SELECT f0 := CASE WHEN 1 > 0 THEN 1 ELSE 2\n-- c\nEND",
       "SELECT\n    f0 := CASE\n        WHEN 1 > 0 THEN 1\n        ELSE 2 -- c\n    END\n;"},
      // A CASE writes one there itself: it stays.
      {"on a line of its own before ELSE",
       "SELECT\n    f0 := CASE\n        WHEN 1 > 0 THEN 1\n/* c */\n        ELSE 2\n    END",
       "SELECT\n    f0 := CASE\n        WHEN 1 > 0 THEN 1\n        /* c */\n        ELSE 2\n    "
       "END\n;"},
      {"inside a type", "SELECT f0 := CAST(NULL AS ARRAY< -- c\nBIGINT>)",
       "SELECT\n    f0 := CAST(NULL AS ARRAY<BIGINT>) -- c\n;"},
      {"name and (", "SELECT f0 := ABS -- c\n(1)", "SELECT\n    f0 := ABS(1) -- c\n;"},
      {"after BETWEEN", "SELECT f0 := 1 BETWEEN -- c\n0 AND 2, f1 := 3",
       "SELECT\n    f0 := 1 BETWEEN 0 AND 2, -- c\n    f1 := 3\n;"},
      {"after IS", "SELECT f0 := 1 IS -- c\nNULL", "SELECT\n    f0 := 1 IS NULL -- c\n;"},
      {"before subscript", "SELECT f0 := ARRAY[1, 2] -- c\n[1]",
       "SELECT\n    f0 := ARRAY[1, 2] -- c\n            [1]\n;"},
      {"after LIKE", "WITH y := 'a' LIKE /* c */ 'b' SELECT f0 := y",
       "WITH\n    y := 'a' LIKE 'b' /* c */\nSELECT\n    f0 := y\n;"},
      {"EXTRACT", "SELECT f0 := EXTRACT(YEAR -- c\nFROM DATE '2020-01-01')",
       "SELECT\n    f0 := EXTRACT(YEAR FROM DATE '2020-01-01') -- c\n;"},
      {"operand with trailing",
       "SELECT f0 := ROUND(1, 2) -- b\n, f1 := 1 BETWEEN -- c\n0 AND 2 -- d\n",
       "SELECT\n    f0 := ROUND(1, 2), -- b\n    -- c\n    f1 := 1 BETWEEN 0 AND 2 -- d\n;"},
      {"inside a binding", "SELECT f1 := x + 1 FOR x := BIND_VALUES(ARRAY[ -- c\n1, 2])",
       "SELECT\n    f1 := x + 1\nFOR\n    -- c\n    x := BIND_VALUES(ARRAY[1, 2])\n;"},
      // Between AS and the name of a RECURSE body's last field, before WHILE: after the field.
      {"between AS and the last field's name in a RECURSE body",
       "SELECT x := ROW(1 AS n, 1 AS f).RECURSE(SELECT prev[n] + 1 AS n, prev[f] * (prev[n] + 1) "
       "AS /* b */ f WHILE prev[n] < 5 MAX_LEVEL 10)",
       "SELECT\n    x := ROW(1 AS n, 1 AS f).RECURSE(\n        SELECT\n            n := prev[n] + "
       "1,\n            f := prev[f] * (prev[n] + 1) /* b */\n        WHILE prev[n] < 5\n        "
       "MAX_LEVEL 10\n    )\n;"},
      // After a RECURSE body's WHILE, or after its condition before MAX_LEVEL or VIA: after the
      // condition, inside the call (it went to the closing block, then after the whole call);
      // WHILE at the head of a statement's condition is its WHERE.
      {"after the WHILE of a RECURSE body",
       "SELECT x := ROW(1 AS n).RECURSE(SELECT prev[n] + 1 AS n WHILE -- c\n prev[n] < 5 "
       "MAX_LEVEL 10)",
       "SELECT\n    x := ROW(1 AS n).RECURSE(\n        SELECT n := prev[n] + 1\n        WHILE "
       "prev[n]\n                < 5 -- c\n        MAX_LEVEL 10\n    )\n;"},
      // After a sign that starts a RECURSE body's field written with AS, or an operand of its
      // condition: after the field, after the signed operand (above the field, and at the
      // condition's left operand).
      {"after a sign that starts a RECURSE body's field written with AS",
       "SELECT x := ROW(1 AS n).RECURSE(SELECT - /* c */ prev[n] AS n WHILE prev[n] > -5 "
       "MAX_LEVEL 3)",
       "SELECT\n    x := ROW(1 AS n).RECURSE(\n        SELECT n := -prev[n] /* c */\n        WHILE "
       "prev[n] > -5\n        MAX_LEVEL 3\n    )\n;"},
      {"after a sign in a RECURSE body's condition",
       "SELECT x := ROW(1 AS n).RECURSE(SELECT prev[n] + 1 AS n WHILE prev[n] < - -- c\n 5 "
       "MAX_LEVEL 10)",
       "SELECT\n    x := ROW(1 AS n).RECURSE(\n        SELECT n := prev[n] + 1\n        WHILE "
       "prev[n]\n                < -5 -- c\n        MAX_LEVEL 10\n    )\n;"},
      // After a RECURSE body's MAX_LEVEL, or after its value: after the value (after the whole
      // call, or above the item).
      {"after a RECURSE body's MAX_LEVEL and after its value",
       "WITH k := 3 SELECT x := ROW(1 AS n).RECURSE(SELECT prev[n] + 1 AS n WHILE prev[n] < 5 "
       "MAX_LEVEL /* m */ k + 1 -- e\n)",
       "WITH\n    k := 3\nSELECT\n    x := ROW(1 AS n).RECURSE(\n        SELECT n := prev[n] + "
       "1\n        WHILE prev[n] < 5\n        MAX_LEVEL k\n                + 1 /* m */ -- e\n    "
       ")\n;"},
      // After the parenthesis that opens a RECURSE body, or after its USING: before the body's
      // first field (above the item, or after the whole call).
      {"after the parenthesis that opens a RECURSE body",
       "SELECT x := ROW(1 AS n).RECURSE( /* o */ SELECT prev[n] + 1 AS n WHILE prev[n] < 5 "
       "MAX_LEVEL 3)",
       "SELECT\n    x := ROW(1 AS n).RECURSE(\n        SELECT\n            /* o */\n            n "
       ":= prev[n] + 1\n        WHILE prev[n] < 5\n        MAX_LEVEL 3\n    )\n;"},
      {"after the USING of a RECURSE body",
       "SELECT x := RECURSE(ROW(1 AS n) USING -- a\n (SELECT prev[n] + 1 AS n WHILE prev[n] < 3 "
       "MAX_LEVEL 3))",
       "SELECT\n    x := RECURSE(\n        ROW(1 AS n)\n        USING (\n            SELECT\n     "
       "           -- a\n                n := prev[n] + 1\n            WHILE prev[n] < 3\n       "
       "     MAX_LEVEL 3\n        )\n    )\n;"},
      // After the "=" of a TRANSFORM's setting, or after its value: after the value (above the
      // item); a line comment there keeps the settings one a line.
      {"after the = of a TRANSFORM's IMPORT",
       "WITH f := 3, p := ZIP(ARRAY(5, 12) AS amount) SELECT s := TRANSFORM(p USING (SELECT t := "
       "SUM(amount) * f) WITH (IMPORT = /* a */ ARRAY(FEATURE 'f')))",
       "WITH\n    f := 3,\n    p := ZIP(ARRAY(5, 12) AS amount)\nSELECT\n    s := TRANSFORM(\n     "
       " "
       "  p\n        USING (SELECT t := SUM(amount) * f)\n        WITH (IMPORT = ARRAY(FEATURE "
       "'f') /* a */)\n    )\n;"},
      {"after the value of a TRANSFORM's IMPORT",
       "WITH f := 3, p := ZIP(ARRAY(5, 12) AS amount) SELECT s := TRANSFORM(p USING (SELECT t := "
       "SUM(amount) * f) WITH (IMPORT = ARRAY(FEATURE 'f') -- c\n))",
       "WITH\n    f := 3,\n    p := ZIP(ARRAY(5, 12) AS amount)\nSELECT\n    s := TRANSFORM(\n     "
       " "
       "  p\n        USING (SELECT t := SUM(amount) * f)\n        WITH (\n            IMPORT = "
       "ARRAY(FEATURE 'f') -- c\n        )\n    )\n;"},
      // After a TRANSFORM's WITH, its parenthesis, a setting's name or the comma before it: after
      // the value (above the item, or after the whole call); a chained TRANSFORM's settings
      // printed no comment at all.
      {"among the settings of a TRANSFORM",
       "WITH f := 3, p := ZIP(ARRAY(5, 12) AS amount) SELECT s := TRANSFORM(p USING (SELECT t := "
       "SUM(amount) * f) WITH /* w */ ( /* o */ KEY /* k */ = amount /* v */, /* i */ IMPORT = "
       "ARRAY(FEATURE 'f'))), u := p -> TRANSFORM(SELECT MAX(amount) AS m) WITH /* x */ (KEY "
       "/* y */ = amount)",
       "WITH\n    f := 3,\n    p := ZIP(ARRAY(5, 12) AS amount)\nSELECT\n    s := TRANSFORM(\n     "
       "   p\n        USING (SELECT t := SUM(amount) * f)\n        WITH (KEY = amount /* w */ /* o "
       "*/ /* k */ /* v */,\n        IMPORT = ARRAY(FEATURE 'f') /* i */)\n    ),\n    u := p -> "
       "TRANSFORM(SELECT m := MAX(amount)) WITH (KEY = amount /* x */ /* y */)\n;"},
      // On the lines below a line comment after a call's last code, before its closing
      // parenthesis: after that comment (in the closing block).
      {"below a line comment after MAX_LEVEL's value or a last argument",
       "WITH k := 3 SELECT x := ROW(1 AS n).RECURSE(SELECT prev[n] + 1 AS n WHILE prev[n] < 5 "
       "MAX_LEVEL k -- a\n-- b\n), y := GREATEST(1, 2 -- c\n-- d\n)",
       "WITH\n    k := 3\nSELECT\n    x := ROW(1 AS n).RECURSE(\n        SELECT n := prev[n] + "
       "1\n        WHILE prev[n] < 5\n        MAX_LEVEL k -- a\n                -- b\n    ),\n "
       "   y := GREATEST(\n        1,\n        2 -- c\n                -- d\n    )\n;"},
      // Beside a name of a MACRO's USING list or a VARIANT's REPLACING list, or a VARIANT's
      // replacement: after the name (after the whole call, or above the item), before or after
      // the replacement.
      {"beside the names of a MACRO's USING list",
       "WITH x := INPUT(BIGINT), y := INPUT(BIGINT), m := MACRO(x + y USING /* a */ x, /* b */ y "
       "/* c */) SELECT r := m(2, 3)",
       "WITH\n    x := INPUT(BIGINT),\n    y := INPUT(BIGINT),\n    m := MACRO(x + y USING x /* a "
       "*/, y /* b */ /* c */)\nSELECT\n    r := \"M\"(2, 3)\n;"},
      {"inside a VARIANT's REPLACING and WITH lists",
       "WITH x := INPUT(BIGINT), z := INPUT(BIGINT), y := x * 2 + z SELECT v := VARIANT(y "
       "REPLACING /* a */ x /* b */, /* c */ z WITH /* e */ 3, /* f */ 4 /* g */)",
       "WITH\n    x := INPUT(BIGINT),\n    z := INPUT(BIGINT),\n    y := x * 2 + z\nSELECT\n    v "
       ":= VARIANT(\n        y REPLACING x /* a */ /* b */, z /* c */ WITH /* e */ 3, /* f */ 4 /* "
       "g */\n    )\n;"},
      // After the parenthesis that opens a VARIANT or a MACRO: before its base (above the item).
      {"after the parenthesis that opens a VARIANT",
       "WITH x := INPUT(BIGINT), y := x * 2 SELECT v := VARIANT( /* a */ y REPLACING x WITH 3)",
       "WITH\n    x := INPUT(BIGINT),\n    y := x * 2\nSELECT\n    v := VARIANT(/* a */ y "
       "REPLACING x WITH 3)\n;"},
      {"after the parenthesis that opens a MACRO",
       "WITH x := INPUT(BIGINT), m := MACRO( -- a\n x + 1 USING x) SELECT r := m(2)",
       "WITH\n    x := INPUT(BIGINT),\n    m := MACRO(\n        -- a\n        x + 1 USING x\n    "
       ")\nSELECT\n    r := \"M\"(2)\n;"},
      {"after the parenthesis that opens a TRANSFORM",
       "WITH p := ZIP(ARRAY(5, 12) AS amount) SELECT s := TRANSFORM( -- a\np USING (SELECT t := "
       "SUM(amount)))",
       "WITH\n    p := ZIP(ARRAY(5, 12) AS amount)\nSELECT\n    s := TRANSFORM(\n        -- a\n    "
       " "
       "   p\n        USING (SELECT t := SUM(amount))\n    )\n;"},
      // After the parenthesis that opens a RECURSE written as a call: before the seed (above the
      // item). A block comment there stays on the parenthesis' line where the call breaks: on a
      // line of its own before the seed or the base, a new parse read it as the item's.
      {"after the parenthesis that opens a RECURSE",
       "WITH s := ROW(1 AS n) SELECT x := RECURSE( /* a */ s USING (SELECT prev[n] + 1 AS n WHILE "
       "prev[n] < 3 MAX_LEVEL 3)), y := RECURSE( -- b\n ROW(2 AS n) USING (SELECT prev[n] + 1 AS n "
       "WHILE prev[n] < 3 MAX_LEVEL 3))",
       "WITH\n    s := ROW(1 AS n)\nSELECT\n    x := RECURSE(/* a */\n        s\n        USING (\n "
       " "
       "          SELECT n := prev[n] + 1\n            WHILE prev[n] < 3\n            MAX_LEVEL "
       "3\n        )\n    ),\n    y := RECURSE(\n        -- b\n        ROW(2 AS n)\n        USING "
       "(\n            SELECT n := prev[n] + 1\n            WHILE prev[n] < 3\n            "
       "MAX_LEVEL 3\n        )\n    )\n;"},
      {"after the parenthesis that opens a broken TRANSFORM or VARIANT",
       "WITH x := INPUT(BIGINT), p := ZIP(ARRAY(5, 12) AS amount), y := x * 2 SELECT s := "
       "TRANSFORM( /* a */ p USING (SELECT t := SUM(amount)) WITH (KEY = amount)), "
       "a_long_variant_name := VARIANT( /* b */ y REPLACING x WITH 300000000000000000 + "
       "400000000000000)",
       "WITH\n    x := INPUT(BIGINT),\n    p := ZIP(ARRAY(5, 12) AS amount),\n    y := x * "
       "2\nSELECT\n    s := TRANSFORM(/* a */\n        p\n        USING (SELECT t := "
       "SUM(amount))\n        WITH (KEY = amount)\n    ),\n    a_long_variant_name := VARIANT(/* "
       "b */\n        y REPLACING x WITH 300000000000000000 + 400000000000000\n    )\n;"},
      // After a chained RECURSE's seed: there again, a line comment ending its line (above the
      // item).
      {"after the seed of a chained RECURSE",
       "WITH s := ROW(1 AS n) SELECT x := s /* a */ .RECURSE(SELECT prev[n] + 1 AS n WHILE "
       "prev[n] < 5 MAX_LEVEL 3), y := s -- b\n.RECURSE(SELECT prev[n] + 2 AS n WHILE prev[n] < 5 "
       "MAX_LEVEL 3)",
       "WITH\n    s := ROW(1 AS n)\nSELECT\n    x := s /* a */.RECURSE(\n        SELECT n := "
       "prev[n] + 1\n        WHILE prev[n] < 5\n        MAX_LEVEL 3\n    ),\n    y := s -- b\n   "
       " .RECURSE(\n        SELECT n := prev[n] + 2\n        WHILE prev[n] < 5\n        MAX_LEVEL "
       "3\n    )\n;"},
      {"after the rows of a chained TRANSFORM",
       "WITH p := ZIP(ARRAY(5, 12) AS amount) SELECT s := p /* a */ .TRANSFORM(SELECT SUM(amount) "
       "AS t), u := p -- b\n.TRANSFORM(SELECT MAX(amount) AS m)",
       "WITH\n    p := ZIP(ARRAY(5, 12) AS amount)\nSELECT\n    s := p /* a */.TRANSFORM(SELECT t "
       ":= SUM(amount)),\n    u := p -- b\n    .TRANSFORM(SELECT m := MAX(amount))\n;"},
      // A chained TRANSFORM or RECURSE keeps its written operator (it printed ".").
      {"after the rows of a TRANSFORM chained by -> and a RECURSE chained by |>",
       "WITH p := ZIP(ARRAY(5, 12) AS amount) SELECT s := p -> TRANSFORM(SELECT SUM(amount) AS "
       "t), u := p -- b\n-> TRANSFORM(SELECT MAX(amount) AS m) WITH (KEY = amount), x := ROW(1 "
       "AS n) /* c */ |> RECURSE(SELECT prev[n] + 1 AS n WHILE prev[n] < 3 MAX_LEVEL 3)",
       "WITH\n    p := ZIP(ARRAY(5, 12) AS amount)\nSELECT\n    s := p -> TRANSFORM(SELECT t := "
       "SUM(amount)),\n    u := p -- b\n    -> TRANSFORM(SELECT m := MAX(amount)) WITH (KEY = "
       "amount),\n    x := ROW(1 AS n) /* c */ |> RECURSE(\n        SELECT n := prev[n] + 1\n   "
       "     WHILE prev[n] < 3\n        MAX_LEVEL 3\n    )\n;"},
      {"after the condition of a RECURSE body",
       "SELECT x := ROW(1 AS n).RECURSE(SELECT prev[n] + 1 AS n WHILE prev[n] < 5 /* c */ "
       "MAX_LEVEL 10)",
       "SELECT\n    x := ROW(1 AS n).RECURSE(\n        SELECT n := prev[n] + 1\n        WHILE "
       "prev[n] < 5 /* c */\n        MAX_LEVEL 10\n    )\n;"},
      {"after the condition of a RECURSE body, before VIA",
       "WITH x := ROW(1 AS n) SELECT y := RECURSE(x USING (SELECT prev[n] + 1 AS n WHILE "
       "/* c */ prev[n] < 5 -- d\n VIA n FOLLOW x MAX_LEVEL 3))",
       "WITH\n    x := ROW(1 AS n)\nSELECT\n    y := RECURSE(\n        x\n        USING (\n     "
       "       SELECT n := prev[n] + 1\n            WHILE prev[n]\n                    < 5 /* c "
       "*/ -- d\n            VIA n\n            FOLLOW x\n            MAX_LEVEL 3\n        )\n  "
       "  )\n;"},
      {"after WHILE", "SELECT f0 := 1 WHILE /* c */ f0 > 0",
       "SELECT\n    f0 := 1\nWHERE f0 > 0 /* c */\n;"},
      // CONST writes no comment before an entry that reads back as the entry's: after it.
      {"after CONST", "CONST -- c\n A := 1 SELECT x := @eval_as_literal(A)",
       "CONST a := 1 -- c\nSELECT\n    x := @eval_as_literal(a)\n;"},
      // Before CONST, at the head of the request, after a semicolon or after a creation's AS: the
      // first constant's (it went to the closing block, or to the first item of the SELECT).
      {"before CONST", "/* c */ CONST A := 1 SELECT x := @eval_as_literal(A)",
       "CONST a := 1 /* c */\nSELECT\n    x := @eval_as_literal(a)\n;"},
      {"on a line of its own before CONST",
       "-- c\nCONST A := 1, B := 2 SELECT x := @eval_as_literal(A + B)",
       "CONST\n    -- c\n    a := 1,\n    b := 2\nSELECT\n    x := @eval_as_literal(a + b)\n;"},
      {"before CONST after a creation's AS",
       "CREATE TEMPORARY FEATURES IN tv.c AS /* c */ CONST A := 1 SELECT x := @eval_as_literal(A)",
       "CREATE TEMPORARY FEATURES IN TV.C AS\nCONST\n    /* c */\n    a := 1\nSELECT\n    x := "
       "@eval_as_literal(a)\n;"},
      {"before CONST after a semicolon",
       "SELECT y := 2; /* c */ CONST A := 1 SELECT x := @eval_as_literal(A)",
       "SELECT\n    y := 2\n;\nCONST\n    /* c */\n    a := 1\nSELECT\n    x := "
       "@eval_as_literal(a)\n;"},
      {"between a constant's name and :=", "CONST A /* c */ := 1 SELECT x := @eval_as_literal(A)",
       "CONST a := 1 /* c */\nSELECT\n    x := @eval_as_literal(a)\n;"},
      {"after the comma between constants",
       "CONST A := 1, -- c\n B := 2 SELECT x := @eval_as_literal(A + B)",
       "CONST\n    a := 1, -- c\n    b := 2\nSELECT\n    x := @eval_as_literal(a + b)\n;"},
      // Between the value and the comma, and after the comma: after the entry, in that order.
      {"after a constant's value and after the comma",
       "CONST A := 1 + 2 /* g */, -- h\nB := 'x' SELECT x := @eval_as_literal(A), y := "
       "@eval_as_literal(B)",
       "CONST\n    a := 1 + 2, /* g */ -- h\n    b := 'x'\nSELECT\n    x := @eval_as_literal(a),\n "
       "   y := @eval_as_literal(b)\n;"},
      // Before the name, after it and after := : after the value, in the order written.
      {"before, after and beside a constant's :=",
       "CONST /* c */ A /* d */ := /* e */ 1 SELECT x := @eval_as_literal(A)",
       "CONST a := 1 /* c */ /* d */ /* e */\nSELECT\n    x := @eval_as_literal(a)\n;"},
      // Those before the value's own comments, which were written after them; one after CONST
      // whose line ends with the entry's too (it went to the closing block).
      {"before a constant's name, a block comment after its value",
       "CONST /* n */ k /* m */ := 1 /* t */ SELECT x := @eval_as_literal(k)",
       "CONST k := 1 /* n */ /* m */ /* t */\nSELECT\n    x := @eval_as_literal(k)\n;"},
      {"before a constant's name, a line comment after its value",
       "CONST /* n */ k := 1 + 2 -- t\nSELECT x := @eval_as_literal(k)",
       "CONST k := 1\n        + 2 /* n */ -- t\nSELECT\n    x := @eval_as_literal(k)\n;"},
      {"before the first constant's name, on a line of its own after",
       "CONST /* n */ k := 1,\nj := 2\nSELECT x := @eval_as_literal(k + j)",
       "CONST\n    k := 1 /* n */,\n    j := 2\nSELECT\n    x := @eval_as_literal(k + j)\n;"},
      {"after the name of the second constant",
       "CONST A := 1, B -- c\n := 2 SELECT x := @eval_as_literal(A + B)",
       "CONST\n    a := 1,\n    b := 2 -- c\nSELECT\n    x := @eval_as_literal(a + b)\n;"},
      // Beside a comment of the value: in block form before the value's line comment.
      {"between a constant's name and := and after its value",
       "CONST A /* a */ := 1 -- b\n SELECT x := @eval_as_literal(A)",
       "CONST a := 1 /* a */ -- b\nSELECT\n    x := @eval_as_literal(a)\n;"},
      {"after a name FOR binds with no definition",
       "SELECT f1 := x + 1 FOR x -- c\n := BIND_VALUES(ARRAY[1, 2])",
       "SELECT\n    f1 := x + 1\nFOR\n    x := BIND_VALUES(ARRAY[1, 2]) -- c\n;"},
      {"after the second name FOR binds, the binding commented",
       "SELECT f1 := x + y FOR x := BIND_VALUES(ARRAY[1, 2]), y /* c */ := "
       "BIND_VALUES(ARRAY[3]) -- d\n",
       "SELECT\n    f1 := x + y\nFOR\n    x := BIND_VALUES(ARRAY[1, 2]),\n    /* c */\n    y := "
       "BIND_VALUES(ARRAY[3]) -- d\n;"},
      {"after the last ;", "SELECT f0 := 1;\n-- c\n", "SELECT\n    f0 := 1\n;\n-- c"},
      {"after the last ; on its line, ORDER BY last",
       "SELECT f0 := 1, f1 := 2 ORDER BY f0; /* c */",
       "SELECT\n    f0 := 1,\n    f1 := 2\nORDER BY f0\n; /* c */"},
      {"after the last ; of a script", "SELECT f0 := 1; SELECT g := 2;\n-- c\n",
       "SELECT\n    f0 := 1\n;\nSELECT\n    g := 2\n;\n-- c"},
      {"after FROM", "SELECT f0 := 1 FROM -- c\nt", "SELECT\n    f0 := 1\nFROM T -- c\n;"},
      {"after a FROM table", "SELECT f0 := 1 FROM t /* c */ WHERE f0 > 0",
       "SELECT\n    f0 := 1\nFROM T /* c */\nWHERE f0 > 0\n;"},
      {"after each of two FROM tables", "SELECT f0 := 1 FROM t /* c */, u -- d\n",
       "SELECT\n    f0 := 1\nFROM\n    T /* c */,\n    U -- d\n;"},
      {"after the comma between FROM tables", "SELECT f0 := 1 FROM t, -- c\n u",
       "SELECT\n    f0 := 1\nFROM\n    T -- c\n    ,\n    U\n;"},
      {"FROM tables of two statements", "SELECT f0 := 1 FROM t; SELECT g := 2 FROM t -- c\n;",
       "SELECT\n    f0 := 1\nFROM T\n;\nSELECT\n    g := 2\nFROM T -- c\n;"},
      // The fields a TRANSFORM query selects are no features: their comments beside them.
      {"after a field name in a TRANSFORM query",
       "WITH p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat) SELECT s := TRANSFORM(p "
       "USING (SELECT amount -- c\n, cat))",
       "WITH\n    p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat)\nSELECT\n    s := "
       "TRANSFORM(\n        p\n        USING (SELECT\n            amount, -- c\n            cat)\n "
       "   )\n;"},
      {"on a line of its own before a field name in a TRANSFORM query",
       "WITH p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat) SELECT s := TRANSFORM(p "
       "USING (SELECT amount,\n-- c\ncat))",
       "WITH\n    p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat)\nSELECT\n    s := "
       "TRANSFORM(\n        p\n        USING (SELECT\n            amount,\n            -- c\n      "
       "      cat)\n    )\n;"},
      {"after field names and a definition in a TRANSFORM query",
       "WITH p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat) SELECT s := TRANSFORM(p "
       "USING (SELECT amount /* a */ /* b */, cat, x := amount -- d\n, cat))",
       "WITH\n    p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat)\nSELECT\n    s := "
       "TRANSFORM(\n        p\n        USING (SELECT\n            amount, /* a */ /* b */\n        "
       "    cat,\n            x := amount, -- "
       "d\n            cat)\n    )\n;"},
      // A name used twice in a clause: each comment at the use it was written after.
      {"after the first of two ORDER BY terms naming one feature",
       "SELECT f0 := 1 ORDER BY f0 -- c\n, f0 DESC",
       "SELECT\n    f0 := 1\nORDER BY\n    f0, -- c\n    f0 DESC\n;"},
      {"after each of two ORDER BY terms naming one feature",
       "SELECT f0 := 1 ORDER BY f0 /* a */ , f0 DESC -- b\n",
       "SELECT\n    f0 := 1\nORDER BY\n    f0, /* a */\n    f0 DESC -- b\n;"},
      {"after the first of two SELECT items naming one feature", "WITH y := 1 SELECT y -- c\n, y",
       "WITH\n    y := 1\nSELECT\n    y, -- c\n    y\n;"},
      {"before the second of two SELECT items naming one feature",
       "WITH y := 1 SELECT y,\n-- a\ny /* b */",
       "WITH\n    y := 1\nSELECT\n    y,\n    -- a\n    y /* b */\n;"},
      {"in SELECT and ORDER BY, each naming one feature twice",
       "WITH y := 1 SELECT f0 := y, y, y -- c\n ORDER BY y, f0 -- d\n, y /* e */",
       "WITH\n    y := 1\nSELECT\n    f0 := y,\n    y,\n    y -- c\nORDER BY\n    y,\n    f0, -- "
       "d\n    y /* e */\n;"},
      {"ORDER BY naming one feature twice in each statement of a script",
       "SELECT f0 := 1 ORDER BY f0 -- a\n, f0; SELECT g := 2 ORDER BY f0, f0 -- b\n;",
       "SELECT\n    f0 := 1\nORDER BY\n    f0, -- a\n    f0\n;\nSELECT\n    g := 2\nORDER BY\n    "
       "f0,\n    f0 -- b\n;"},
  };
  for (const Slot& s : slots) {
    SCOPED_TRACE(s.slot);
    const std::string once = format_text(s.input);
    EXPECT_EQ(once, s.expected);
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(feature_signature(once), feature_signature(s.input));
    EXPECT_EQ(written_comments(once), written_comments(s.input));
    EXPECT_EQ(once.find("-- unrecognized comments"), std::string::npos);
    if (testing::compiles(s.input))
      expect_compiles_alike(once, s.input);
  }
  // Where no code the layout writes is near, the comment closes the statement, once; after the
  // last ";" (the end of the last line taken already) it stays after it.
  for (const auto& [q, end] :
       {std::pair{"SELECT f0 := 1 -- b\n;\n-- c\n", "    f0 := 1 -- b\n;\n-- c"},
        std::pair{"SELECT f0 := 1 FROM t -- b\n-- c\n-- d\n",
                  "    -- unrecognized comments\n    -- c\n    -- d\n;"}}) {
    SCOPED_TRACE(q);
    const std::string once = format_text(q);
    EXPECT_TRUE(once.ends_with(end)) << once;
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(written_comments(once), written_comments(q));
  }
}

// A line comment after an operation's last operand breaks the operation before its operator,
// once: the second formatting keeps the layout of the first.
TEST(FormatCommand, ALineCommentAfterTheLastOperandBreaksTheOperationOnce) {
  check_cases({
      {"SELECT y := x * x -- c\n;", "SELECT\n    y := x\n            * x -- c\n;"},
      {"WITH x := 2 SELECT y := ABS(x) * ABS(x) -- c\n;",
       "WITH\n    x := 2\nSELECT\n    y := ABS(x)\n            * ABS(x) -- c\n;"},
  });
}

// An @eval_as_text() instruction stands for text known only when the request runs: FORMAT prints
// it as written where it stands, and the formatted request runs as the written one does.
TEST(FormatCommand, EvalAsTextInstructionsPrintAsWritten) {
  const struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"CONST N := 'Z' SELECT @eval_as_text(N) := 1;",
       "CONST n := 'Z'\nSELECT\n    @eval_as_text(N) := 1\n;"},
      {"CONST N := 'z' SELECT x := 1, @eval_as_text( N ) := x + 1",
       "CONST n := 'z'\nSELECT\n    x := 1,\n    @eval_as_text( N ) := x + 1\n;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ASSERT_TRUE(testing::compiles(c.input));
    const std::string once = format_text(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(format_text(once), once);
    EXPECT_TRUE(testing::compiles(once));
  }
}

// A comment inside SQL or CSV text belongs to that text: printed there, once.
TEST(FormatCommand, CommentsInsideForeignTextStayInsideIt) {
  check_cases({
      {"SELECT y := 1 FOR (y) := BIND_COLUMNS(y FROM SQL(SELECT * FROM (VALUES (10), (20)) AS "
       "t(y) -- inside\n));",
       "SELECT\n    y := 1\nFOR\n    y := BIND_COLUMNS(\n        y\n        FROM SQL(SELECT * "
       "FROM (VALUES (10), (20)) AS t(y) -- inside\n)\n    )\n;"},
      {"SELECT y := 1 FOR (y) := BIND_COLUMNS(y FROM CSV(y\n1 /* inside */\n2));",
       "SELECT\n    y := 1\nFOR\n    y := BIND_COLUMNS(\n        y\n        FROM CSV(y\n1 /* "
       "inside */\n2)\n    )\n;"},
      // A selection *(...) is selected under its text, comments included: printed once, there.
      {"SELECT *(FEATURES IN /* c */ tv.shop);", "SELECT\n    *(FEATURES IN /* c */ TV.SHOP)\n;"},
      // A comment between the star and its parenthesis is kept inside it, where a line comment
      // still ends at its line.
      {"SELECT a := 1, * /* c */ (FEATURES IN tv.shop);",
       "SELECT\n    a := 1,\n    *(/* c */ FEATURES IN TV.SHOP)\n;"},
      {"SELECT a := 1, * -- c (\n  (FEATURES IN tv.shop);",
       "SELECT\n    a := 1,\n    *(-- c (\n  FEATURES IN TV.SHOP)\n;"},
  });
}

// The query of a TRANSFORM names the fields of the rows it is handed: they print in lower case,
// as every other identifier does, and the text compiles as the written one does.
TEST(FormatCommand, ATransformQueryPrintsItsNamesAsTheOtherIdentifiers) {
  const Case cases[] = {
      {"WITH p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat) SELECT s := TRANSFORM(p "
       "USING (SELECT cat, total := SUM(amount) GROUP BY cat));",
       "WITH\n    p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat)\nSELECT\n    s := "
       "TRANSFORM(\n        p\n        USING (SELECT\n            cat,\n            total := "
       "SUM(amount) GROUP BY cat)\n    )\n;"},
      {"WITH p := ZIP(ARRAY[5, 12] AS Amount, ARRAY['b', 'g'] AS Cat) SELECT s := "
       "p.TRANSFORM(SELECT Cat ORDER BY Amount);",
       "WITH\n    p := ZIP(ARRAY[5, 12] AS amount, ARRAY['b', 'g'] AS cat)\nSELECT\n    s := "
       "p.TRANSFORM(\n        SELECT cat\n        ORDER BY amount\n    )\n;"},
  };
  check_cases({std::begin(cases), std::end(cases)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_TRUE(testing::compiles(c.input));
    EXPECT_TRUE(testing::compiles(format_text(c.input)));
  }
}

// A line comment after the last field of a TRANSFORM query, in its select list or its ORDER BY,
// stays beside it; the query's closing parenthesis goes to the next line, out of the comment. The
// text compiles as the written one.
TEST(FormatCommand, ALineCommentAfterTheLastFieldOfATransformQueryStaysBesideIt) {
  const std::string with =
      "WITH p := ZIP(ARRAY[5, NULL::BIGINT] AS amount, ARRAY[1, 2] AS cat) SELECT p, ";
  const std::string head = "WITH\n    p := ZIP(ARRAY[5, NULL::BIGINT] AS amount, ARRAY[1, 2] AS "
                           "cat)\nSELECT\n    p,\n    ";
  const Case cases[] = {
      {"s := TRANSFORM(p USING (SELECT cat, amount -- c2\n ORDER BY cat))",
       "s := TRANSFORM(\n        p\n        USING (SELECT\n            cat,\n            "
       "amount -- c2\n        ORDER BY cat)\n    )\n;"},
      {"s := p.TRANSFORM(SELECT cat -- c2\n ORDER BY amount)",
       "s := p.TRANSFORM(\n        SELECT\n            cat -- c2\n        ORDER BY amount\n    "
       ")\n;"},
      {"s := p.TRANSFORM(SELECT cat, amount /* c2 */ ORDER BY cat)",
       "s := p.TRANSFORM(\n        SELECT\n            cat,\n            amount /* c2 */\n     "
       "   ORDER BY cat\n    )\n;"},
      // Beside an ORDER BY term, a field too: they went to the closing block.
      {"s := p.TRANSFORM(SELECT cat ORDER /* c2 */ BY amount)",
       "s := p.TRANSFORM(\n        SELECT cat\n        ORDER BY amount /* c2 */\n    )\n;"},
      {"s := p.TRANSFORM(SELECT cat ORDER BY amount -- c2\n, cat DESC /* c3 */)",
       "s := p.TRANSFORM(\n        SELECT cat\n        ORDER BY\n            amount, -- c2\n       "
       "     cat DESC /* c3 */\n    )\n;"},
      {"s := TRANSFORM(p USING (SELECT cat ORDER BY amount -- c2\n))",
       "s := TRANSFORM(\n        p\n        USING (SELECT cat\n        ORDER BY amount -- c2\n  "
       "      )\n    )\n;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string input = with + c.input;
    const std::string once = format_text(input);
    EXPECT_EQ(once, head + c.expected);
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(feature_signature(once), feature_signature(input));
    expect_compiles_alike(once, input);
  }
}

// A CONST block written before a statement that is no query, as a request may have it, prints
// in the place the grammar gives it, the head of the first query after it: the constants are the
// request's wherever the block stands. Where FORMAT lays out no statement (a transaction, a DROP),
// its banner holds the request as written.
TEST(FormatCommand, AConstBlockBeforeAStatementPrintsAtTheHeadOfItsQuery) {
  const std::string body = "CREATE FEATURES IN tv.c AS SELECT cid := INPUT(BIGINT), scaled := cid "
                           "* @eval_as_literal(RATE), tag := @eval_as_literal(LABEL)";
  const std::string formatted =
      "CREATE FEATURES IN TV.C AS\nCONST\n    rate := 3,\n    label := 'it''s' -- the label\n"
      "SELECT\n    cid := INPUT(BIGINT),\n    scaled := cid * @eval_as_literal(rate),\n    tag "
      ":= @eval_as_literal(label)\n;";
  for (const std::string& text :
       {"CONST RATE := 3,\n  LABEL := 'it''s' -- the label\n" + body + ";",
        "CREATE FEATURES IN tv.c AS CONST RATE := 3, LABEL := 'it''s' -- the label\n" +
            body.substr(body.find("SELECT")) + ";"}) {
    SCOPED_TRACE(text);
    const std::string once = format_text(text);
    EXPECT_EQ(once, formatted);
    EXPECT_EQ(format_text(once), once);
  }
  // A comment after the creation's AS is the block's first constant's, printed right after the
  // AS (on the creation's line with a block of one line it went to the closing block).
  for (const std::string& consts :
       {std::string("CONST RATE := 3,\n  LABEL := 'it''s' -- the label\n"),
        std::string("CONST RATE := 3, LABEL := 'it''s' -- the label\n")}) {
    std::string text = consts + body + ";";
    text.insert(text.find(" SELECT"), " /* c */");
    std::string expected = formatted;
    expected.insert(expected.find("\n    rate"), "\n    /* c */");
    const std::string once = format_text(text);
    EXPECT_EQ(once, expected);
    EXPECT_EQ(format_text(once), once);
  }
  for (const std::string& text :
       {"CONST RATE := 3, LABEL := 'it''s' START TRANSACTION; " + body + "; COMMIT;",
        std::string("CONST RATE := 3 DROP FEATURE a")}) {
    SCOPED_TRACE(text);
    const std::string once = format_text(text);
    EXPECT_TRUE(once.starts_with("/* Formatting not supported for this query: ")) << once;
    EXPECT_TRUE(once.ends_with(" */\n" + text)) << once;
    EXPECT_EQ(format_text(once), once);
  }
}

// A script prints each statement with its own definitions and its own comments: a feature of
// an earlier statement is selected by name, and a comment no definition holds is printed once,
// by the statement it stands in.
TEST(FormatCommand, ScriptStatementsKeepTheirOwnDefinitionsAndComments) {
  check_cases({
      {"WITH a := 1, b := 2 SELECT a; SELECT b;",
       "WITH\n    a := 1,\n    b := 2\nSELECT\n    a\n;\nSELECT\n    b\n;"},
      // Two lines after the last ";" do not fit at the end of the last line: they stay after it.
      {"SELECT a := 1; -- c2\nSELECT b := 2; /* c3 */\nSELECT c := 3; -- c4\n-- c5",
       "SELECT\n    a := 1\n;\nSELECT\n    -- c2\n    b := 2\n;\n"
       "SELECT\n    /* c3 */\n    c := 3\n; -- c4\n-- c5"},
      // A name selected again by a later statement prints the comments written at that name,
      // not those of its definition (nor those of its names in other statements).
      {"SELECT\n-- lead q\nq := 1 -- trail q\n;\nSELECT q, -- at the name\nr := q * 2;",
       "SELECT\n    -- lead q\n    q := 1 -- trail q\n;\nSELECT\n    q, -- at the name\n"
       "    r := q * 2\n;"},
      {"WITH -- lead p\np := 1 SELECT p, -- p first\nq := 2; SELECT -- p second\np, q;",
       "WITH\n    -- lead p\n    p := 1\nSELECT\n    p, -- p first\n    q := 2\n;\nSELECT\n"
       "    -- p second\n    p,\n    q\n;"},
  });
  // So does a name bound by the FOR of each statement: the comment written beside it in one
  // binding was printed in every statement's.
  const std::string script =
      "WITH k := INPUT(BIGINT) SELECT k, v := k * 10 FOR k := BIND_VALUES(ARRAY[1, 2]); SELECT k "
      "FOR k /* c */ := BIND_VALUE(9); SELECT k FOR k -- d\n := BIND_VALUES(ARRAY[3]);";
  const std::string once = format_text(script);
  EXPECT_EQ(once, "WITH\n    k := INPUT(BIGINT)\nSELECT\n    k,\n    v := k * 10\nFOR\n    k := "
                  "BIND_VALUES(ARRAY[1, 2])\n;\nSELECT\n    k\nFOR\n    k /* c */\n    := "
                  "BIND_VALUE(9)\n;\nSELECT\n    k\nFOR\n    k -- d\n    := "
                  "BIND_VALUES(ARRAY[3])\n;");
  EXPECT_EQ(format_text(once), once);
  EXPECT_EQ(written_comments(once), written_comments(script));
  expect_compiles_alike(once, script);
  // And a name each statement's ORDER BY names once: each prints the comments written in it.
  check_cases({
      {"SELECT f0 := 1 ORDER BY -- top\n f0; SELECT g := 2 ORDER BY f0; SELECT h := 3 ORDER BY "
       "f0 /* d */;",
       "SELECT\n    f0 := 1\nORDER BY f0 -- top\n;\nSELECT\n    g := 2\nORDER BY f0\n;\nSELECT\n "
       "   h := 3\nORDER BY f0 /* d */\n;"},
  });
}

// A selection of features the request does not define (stored ones, or none at all) prints by
// name: FORMAT reads no registry for them and runs where none is open.
TEST(FormatCommand, NamesTheRequestDoesNotDefinePrintAsWritten) {
  check_cases({
      {"SELECT tv.shop.b;", "SELECT\n    tv.shop.b\n;"},
      {"USE tv.shop; SELECT b, c := b + 1 FOR a := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "USE tv.shop;\nSELECT\n    b,\n    c := b + 1\nFOR\n    a := BIND_VALUES(ARRAY[1, "
       "NULL::BIGINT])\n;"},
      {"SELECT y := 2 ORDER BY nothere LIMIT 1;",
       "SELECT\n    y := 2\nORDER BY nothere\nLIMIT 1\n;"},
      // A selection of stored features keeps its text: its pattern is data, and it is no name.
      {"SELECT *(FEATURES LIKE 'Tv.Up%'), x := 1, tv.ns.*;",
       "SELECT\n    *(FEATURES LIKE 'Tv.Up%'),\n    x := 1,\n    tv.ns.*\n;"},
  });
}

// The definitions of a CREATE FEATURES keep their comments before and after them, as those of a
// selection do, instead of closing the statement.
TEST(FormatCommand, CreationsKeepTheCommentsOfTheirDefinitions) {
  check_cases({
      {"CREATE FEATURES AS SELECT\n-- lead a\na := INPUT(BIGINT), -- trail a\n/* lead b */\n"
       "b := a + 1 /* trail b */;",
       "CREATE FEATURES AS\nSELECT\n    -- lead a\n    a := INPUT(BIGINT), -- trail a\n"
       "    /* lead b */\n    b := a + 1 /* trail b */\n;"},
      {"CREATE OR REPLACE FEATURES IN tv.x AS WITH -- w\np := 1 SELECT -- la\na := p + 1;",
       "CREATE OR REPLACE FEATURES IN TV.X AS\nWITH\n    -- w\n    p := 1\nSELECT\n    -- la\n"
       "    a := p + 1\n;"},
  });
}

// A comment inside a CREATE header, before its AS, stays in the header after FEATURES (a line
// comment ends its line there), not under the closing heading; one after the namespace's name,
// which the parse gives to the name, too.
TEST(FormatCommand, CommentsInsideACreateHeaderStayInTheHeader) {
  const std::string body = " AS SELECT n := INPUT(BIGINT), c := n + 1; SELECT tv.t.n, tv.t.c FOR "
                           "tv.t.n := BIND_VALUES(ARRAY[2, NULL::BIGINT]);";
  const std::string rest = "SELECT\n    n := INPUT(BIGINT),\n    c := n + 1\n;\nSELECT\n    "
                           "tv.t.n,\n    tv.t.c\nFOR\n    tv.t.n := BIND_VALUES(ARRAY[2, "
                           "NULL::BIGINT])\n;";
  const Case cases[] = {
      {"CREATE TEMPORARY FEATURES IN tv /* c */ .t",
       "CREATE TEMPORARY FEATURES /* c */ IN TV.T AS\n"},
      {"CREATE /* c */ TEMPORARY FEATURES IN tv.t",
       "CREATE TEMPORARY FEATURES /* c */ IN TV.T AS\n"},
      {"CREATE TEMPORARY FEATURES IN tv.t -- c\n", "CREATE TEMPORARY FEATURES -- c\nIN TV.T AS\n"},
      {"CREATE TEMPORARY -- c\nFEATURES IN /* d */ tv. /* e */ t",
       "CREATE TEMPORARY FEATURES -- c\n/* d */ /* e */ IN TV.T AS\n"},
      {"CREATE OR REPLACE TEMPORARY FEATURES /* c */ IN tv.t",
       "CREATE OR REPLACE TEMPORARY FEATURES /* c */ IN TV.T AS\n"},
      // Before CREATE, where no feature takes it either.
      {"/* c */ CREATE TEMPORARY FEATURES IN tv.t",
       "CREATE TEMPORARY FEATURES /* c */ IN TV.T AS\n"},
  };
  for (const Case& c : cases) {
    const std::string input = c.input + body;
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_EQ(once, c.expected + rest);
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// A comment inside a USE statement prints after the keyword of the one USE line the answer
// writes, as the header of a CREATE keeps its own.
TEST(FormatCommand, CommentsInsideAUseStatementStayOnTheUseLine) {
  const std::string body = " CREATE TEMPORARY FEATURES IN tv.t AS SELECT n := INPUT(BIGINT), c := "
                           "n + 1; SELECT tv.t.n, tv.t.c FOR tv.t.n := BIND_VALUES(ARRAY[2, "
                           "NULL::BIGINT]);";
  const std::string rest = "CREATE TEMPORARY FEATURES IN TV.T AS\nSELECT\n    n := "
                           "INPUT(BIGINT),\n    c := n + 1\n;\nSELECT\n    tv.t.n,\n    "
                           "tv.t.c\nFOR\n    tv.t.n := BIND_VALUES(ARRAY[2, NULL::BIGINT])\n;";
  const Case cases[] = {
      {"USE /* c */ tv.t AS u;", "USE /* c */ tv.t AS u;\n"},
      {"USE tv -- c\n.t AS u;", "USE -- c\ntv.t AS u;\n"},
      {"USE tv.t /* c */ AS u /* d */;", "USE /* c */ /* d */ tv.t AS u;\n"},
      {"USE tv.t AS u; USE /* c */ tv.x AS x;", "USE /* c */ tv.t AS u, tv.x AS x;\n"},
      {"/* c */ USE tv.t AS u;", "USE /* c */ tv.t AS u;\n"},
  };
  for (const Case& c : cases) {
    const std::string input = c.input + body;
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_EQ(once, c.expected + rest);
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// A comment on the line before items that share a line is the first one's, however wide the
// items are.
TEST(FormatCommand, ACommentBeforeItemsOfOneLineIsTheFirstOnes) {
  check_cases({
      {"WITH p := 1 SELECT -- la\n a := p + 1, b := a;",
       "WITH\n    p := 1\nSELECT\n    -- la\n    a := p + 1,\n    b := a\n;"},
      {"SELECT x := 0,\n-- before y\ny := GREATEST(1, 2), z := 3;",
       "SELECT\n    x := 0,\n    -- before y\n    y := GREATEST(1, 2),\n    z := 3\n;"},
  });
}

// A temporary CREATE FEATURES of a script is printed as a statement of its own, with its CREATE
// line and only the features it defines; the statements after it select those by name, and the
// request's USE line is written once, before the first statement.
TEST(FormatCommand, TemporaryCreationsOfAScriptArePrintedWithTheirOwnFeatures) {
  const Case cases[] = {
      {"CREATE TEMPORARY FEATURES AS SELECT a := 1, b := a + 1;\nSELECT b;",
       "CREATE TEMPORARY FEATURES AS\nSELECT\n    a := 1,\n    b := a + 1\n;\nSELECT\n    b\n;"},
      {"CREATE TEMPORARY FEATURES AS SELECT a := 1; CREATE OR REPLACE TEMPORARY FEATURES AS "
       "SELECT b := a + 1; SELECT b;",
       "CREATE TEMPORARY FEATURES AS\nSELECT\n    a := 1\n;\nCREATE OR REPLACE TEMPORARY "
       "FEATURES AS\nSELECT\n    b := a + 1\n;\nSELECT\n    b\n;"},
      // A selection before the creation, and one after it that defines features of its own.
      {"SELECT c := 3; CREATE TEMPORARY FEATURES AS WITH k := INPUT(BIGINT) SELECT v := k * c; "
       "SELECT v, w := v + 1 FOR k := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "SELECT\n    c := 3\n;\nCREATE TEMPORARY FEATURES AS\nWITH\n    k := "
       "INPUT(BIGINT)\nSELECT\n    v := k * c\n;\nSELECT\n    v,\n    w := v + 1\nFOR\n    k "
       ":= BIND_VALUES(ARRAY[1, NULL::BIGINT])\n;"},
      {"USE tv.tmp AS t; CREATE TEMPORARY FEATURES IN tv.tmp AS SELECT a := 1; SELECT tv.tmp.a;",
       "USE tv.tmp AS t;\nCREATE TEMPORARY FEATURES IN TV.TMP AS\nSELECT\n    a := 1\n;\n"
       "SELECT\n    tv.tmp.a\n;"},
  };
  check_cases({std::begin(cases), std::end(cases)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_TRUE(testing::compiles(c.input));
    EXPECT_TRUE(testing::compiles(format_text(c.input)));
  }
}

// A later statement that selects a feature an earlier one defines prints the comments written
// beside that name, not those of the definition: these were printed again there (once more at
// each formatting of the answer), and the reference's own moved to the closing block.
TEST(FormatCommand, ASelectionOfAnEarlierStatementsFeaturePrintsItsOwnComments) {
  const std::string create = "CREATE TEMPORARY FEATURES IN tv.t AS SELECT n := INPUT(BIGINT),\n "
                             "/* c */\n c := n + 1; ";
  const std::string head = "CREATE TEMPORARY FEATURES IN TV.T AS\nSELECT\n    n := "
                           "INPUT(BIGINT),\n    /* c */\n    c := n + 1\n;\nSELECT\n    tv.t.n,\n";
  const std::string tail = "FOR\n    tv.t.n := BIND_VALUES(ARRAY[2, NULL::BIGINT])\n;";
  const std::string bind = " FOR tv.t.n := BIND_VALUES(ARRAY[2, NULL::BIGINT]);";
  const std::pair<std::string, std::string> cases[] = {
      {create + "SELECT tv.t.n, tv.t.c" + bind, head + "    tv.t.c\n" + tail},
      {create + "SELECT tv.t.n,\n /* d */\n tv.t.c" + bind,
       head + "    /* d */\n    tv.t.c\n" + tail},
      {create + "SELECT tv.t.n, tv.t.c -- e\n" + bind, head + "    tv.t.c -- e\n" + tail},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_EQ(once, expected);
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// A literal holding line breaks inside a query held in an expression keeps its lines as written:
// the layout indents the query's lines, not the literal's.
TEST(FormatCommand, LiteralsWithLineBreaksInANestedQueryKeepTheirText) {
  check_cases({
      {"WITH p := ZIP(ARRAY['a\n  b', 'b'] AS s) SELECT c := TRANSFORM(p USING (SELECT s, t := "
       "CONCAT(s, '\n\"x\n') WHERE s = 'a\n  b'))",
       "WITH\n    p := ZIP(ARRAY['a\n  b', 'b'] AS s)\nSELECT\n    c := TRANSFORM(\n        p\n  "
       "      USING (SELECT\n            s,\n            t := CONCAT(s, '\n\"x\n')\n        WHERE "
       "s = 'a\n  b')\n    )\n;"},
  });
}

TEST(FormatCommand, SignsAndQuotedNamesReadBack) {
  check_cases({
      {"SELECT x := - -1", "SELECT\n    x := - -1\n;"},
      {"SELECT x := - - 0", "SELECT\n    x := - -0\n;"},
      {"SELECT x := - - - 2", "SELECT\n    x := - - -2\n;"},
      {"SELECT x := 7 .ROUND(1)", "SELECT\n    x := 7 .ROUND(1)\n;"},
      {"SELECT \"a--b\" := 1, x := \"a--b\" * 2",
       "SELECT\n    \"a--b\" := 1,\n    x := \"a--b\" * 2\n;"},
      {"SELECT \"a/*b\" := 1, x := \"a/*b\" * 2",
       "SELECT\n    \"a/*b\" := 1,\n    x := \"a/*b\" * 2\n;"},
      {"SELECT x := @eval_as_literal(1 + 1)", "SELECT\n    x := @eval_as_literal(1 + 1)\n;"},
      // Query parameters used to stop the formatting with an error about a missing formatter.
      {"SELECT $12 AS x, y := ABS($1) + $2", "SELECT\n    x := $12,\n    y := ABS($1) + $2\n;"},
  });
}

// A literal's text prints as written, its doubled quotes and comment markers included, whatever
// its type. A zoned timestamp keeps the text without a zone that it reads by (with the zone that
// pins it in SQL, it read back as an invalid literal), and compiles to the same instant.
TEST(FormatCommand, LiteralTextsPrintAsWritten) {
  const std::vector<Case> cases = {
      {"SELECT j := JSON '{\"a\": \"O''Brien -- x\"}', s := 'it''s /* y */'",
       "SELECT\n    j := JSON '{\"a\": \"O''Brien -- x\"}',\n    s := 'it''s /* y */'\n;"},
      {"SELECT t := TIMESTAMPTZ '2024-01-15 10:00:00.250', d := TIMESTAMPTZ '2024-01-15'",
       "SELECT\n    t := TIMESTAMPTZ '2024-01-15 10:00:00.250',\n    d := TIMESTAMPTZ "
       "'2024-01-15'\n;"},
      {"WITH v := INPUT(TIMESTAMPTZ) SELECT r := CAST(v AS VARCHAR) FOR v := "
       "BIND_VALUES(ARRAY[TIMESTAMPTZ '2024-01-15 10:00:00', NULL::TIMESTAMPTZ])",
       "WITH\n    v := INPUT(TIMESTAMPTZ)\nSELECT\n    r := CAST(v AS VARCHAR)\nFOR\n    v := "
       "BIND_VALUES(\n        ARRAY[TIMESTAMPTZ '2024-01-15 10:00:00', NULL::TIMESTAMPTZ]\n    "
       ")\n;"},
  };
  check_cases(cases);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    expect_compiles_alike(c.expected, c.input);
  }
}

// The settings of an HTTP connection and of a call on it read back as the settings written: the
// method stays the method, and a call's body is written as BODY_PARAMS, the name it reads by.
TEST(FormatCommand, HttpSettingsReadBackUnderTheirOwnNames) {
  check_cases({
      {"WITH h := SOURCE_HTTP('https://a' WITH (method = 'POST')) SELECT h;",
       "WITH\n    h := SOURCE_HTTP('https://a' WITH (METHOD = 'POST'))\nSELECT\n    h\n;"},
      {"WITH h := SOURCE_HTTP('https://a' WITH (timeout = 3, path = '/p', method = 'PUT')) "
       "SELECT h;",
       "WITH\n    h := SOURCE_HTTP(\n        'https://a'\n        WITH (\n            METHOD = "
       "'PUT',\n            PATH = '/p',\n            TIMEOUT = 3\n        )\n    )\nSELECT\n    "
       "h\n;"},
      {"WITH h := SOURCE_HTTP('https://a'), b := ROW(1 AS x) SELECT j := EXTERNAL_HTTP(FROM h "
       "WITH (body_params = b, method = 'GET'));",
       "WITH\n    h := SOURCE_HTTP('https://a'),\n    b := ROW(1 AS x)\nSELECT\n    j := "
       "EXTERNAL_HTTP(FROM h WITH (METHOD = 'GET', BODY_PARAMS = b))\n;"},
  });
}

// A keyset name keeps every character: a quote, doubled in the literal, and quotes or blanks at
// its ends read back as the same name.
TEST(FormatCommand, KeysetNamesWithQuotesReadBack) {
  const auto formatted = [](std::string_view name) {
    return "WITH\n    a := BIND_SQL_OR(\n        QUERY (SELECT 1) FOR TABLE s.a, FOR KEYSET " +
           std::string(name) + "\n    )\nSELECT\n    a\n;";
  };
  const auto request = [](std::string_view name) {
    return "SELECT a := BIND_SQL_OR(QUERY(SELECT 1) FOR TABLE s.a, FOR KEYSET " +
           std::string(name) + ")";
  };
  std::vector<std::pair<std::string, std::string>> texts;
  for (std::string_view name : {"'al''l'", "'''x'''", "'x'''", "''''", "' x '"})
    texts.emplace_back(request(name), formatted(name));
  std::vector<Case> cases;
  for (const auto& [input, expected] : texts)
    cases.push_back({input.c_str(), expected.c_str()});
  check_cases(cases);
}

// An unnamed selection of CREATE FEATURES, which cannot be stored, is printed where it was
// written: the text read again is refused as the request was, rather than stored without it.
TEST(FormatCommand, UnnamedSelectionsOfACreationArePrintedInTheirPlace) {
  const std::vector<Case> cases = {
      {"CREATE FEATURES IN tv.d AS SELECT a := 1, 2 + 3 /* c */, b := 4;",
       "CREATE FEATURES IN TV.D AS\nSELECT\n    a := 1,\n    2 + 3 /* c */,\n    b := 4\n;"},
      {"CREATE FEATURES IN tv.d AS WITH w := 1 SELECT a := w + 1, UPPER('x');",
       "CREATE FEATURES IN TV.D AS\nWITH\n    w := 1\nSELECT\n    a := w + 1,\n    "
       "UPPER('x')\n;"},
  };
  check_cases(cases);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_FALSE(testing::compiles(c.input));
    EXPECT_FALSE(testing::compiles(c.expected));
  }
}

// A stored feature the request selects by name keeps the comments written beside it, the last
// item's line comment included: the statement's semicolon goes on the next line.
TEST(FormatCommand, CommentsBesideSelectedStoredFeaturesStayThere) {
  check_cases({
      {"SELECT b /* c */, d := 1", "SELECT\n    b, /* c */\n    d := 1\n;"},
      {"SELECT b -- c\n, d := 1", "SELECT\n    b, -- c\n    d := 1\n;"},
      {"SELECT d := 1, b /* c */", "SELECT\n    d := 1,\n    b /* c */\n;"},
      {"SELECT d := 1, b -- c\n", "SELECT\n    d := 1,\n    b -- c\n;"},
      {"SELECT b -- c\nWHERE b > 1", "SELECT\n    b -- c\nWHERE b > 1\n;"},
      {"SELECT a := 1; SELECT b -- c\n", "SELECT\n    a := 1\n;\nSELECT\n    b -- c\n;"},
  });
}

// A feature a CREATE FEATURES selects without defining it is printed where it was written, so that
// the text read again is what the request was: one that defines nothing formats too.
TEST(FormatCommand, FeaturesACreationReadsArePrintedInTheirPlace) {
  const std::vector<Case> cases = {
      {"CREATE FEATURES AS SELECT a", "CREATE FEATURES AS\nSELECT\n    a\n;"},
      {"CREATE FEATURES IN tv.d AS SELECT b, a := 1, s.c, 2 + 3",
       "CREATE FEATURES IN TV.D AS\nSELECT\n    b,\n    a := 1,\n    s.c,\n    2 + 3\n;"},
      {"CREATE FEATURES IN tv.e AS SELECT g, d := 1",
       "CREATE FEATURES IN TV.E AS\nSELECT\n    g,\n    d := 1\n;"},
      // Star items are selections too: left out, the text read again selected what it defines.
      {"CREATE FEATURES IN tv.e AS SELECT k := 1, tv.a.*, tv.b.*",
       "CREATE FEATURES IN TV.E AS\nSELECT\n    k := 1,\n    tv.a.*,\n    tv.b.*\n;"},
      {"CREATE FEATURES IN tv.c AS SELECT *(FEATURES IN tv.a), k := 2, * (FEATURES IN tv.b)",
       "CREATE FEATURES IN TV.C AS\nSELECT\n    *(FEATURES IN TV.A),\n    k := 2,\n    *(FEATURES "
       "IN TV.B)\n;"},
      {"CREATE FEATURES IN tv.c AS SELECT *(FEATURES IN tv.a), *(FEATURES IN tv.b)",
       "CREATE FEATURES IN TV.C AS\nSELECT\n    *(FEATURES IN TV.A),\n    *(FEATURES IN TV.B)\n;"},
      // The comments beside a star stay beside it, as in a statement that creates nothing (they
      // went to the closing block).
      {"CREATE FEATURES IN tv.c AS SELECT tv.a.* /* c */, k := 2",
       "CREATE FEATURES IN TV.C AS\nSELECT\n    tv.a.*, /* c */\n    k := 2\n;"},
      {"CREATE FEATURES IN tv.c AS SELECT k := 2, -- b\ntv.a.* -- c\n",
       "CREATE FEATURES IN TV.C AS\nSELECT\n    k := 2, -- b\n    tv.a.* -- c\n;"},
      {"CREATE TEMPORARY FEATURES AS SELECT k := 1, tv.a.*; SELECT tv.b.*, x := 1",
       "CREATE TEMPORARY FEATURES AS\nSELECT\n    k := 1,\n    tv.a.*\n;\nSELECT\n    tv.b.*,\n "
       "   x := 1\n;"},
  };
  check_cases(cases);
  // The statement that defines nothing is accepted, as written and as printed.
  EXPECT_TRUE(testing::compiles(cases[0].input));
  EXPECT_TRUE(testing::compiles(cases[0].expected));
}

TEST(FormatCommand, FormsWithoutAFormatterAreRefusedNotGuessed) {
  // A keyword form whose function the catalogue holds prints through that function's formatter.
  EXPECT_EQ(format_text("SELECT x := s LIKE ANY ('a%')"), "SELECT\n    x := s LIKE ANY ('a%')\n;");
  // A window call prints through its own formatter.
  EXPECT_EQ(format_text("SELECT x := SUM(v) OVER (PARTITION BY k ORDER BY v)"),
            "SELECT\n    x := SUM(v) OVER (PARTITION BY k ORDER BY v)\n;");
  // A power prints with its caret, whichever form was written.
  EXPECT_EQ(format_text("SELECT x := 2 ** 3"), "SELECT\n    x := 2 ^ 3\n;");
  // Concatenation has its formatter in the string catalogue.
  EXPECT_EQ(format_text("SELECT x := 'a' || 'b'"), "SELECT\n    x := 'a' || 'b'\n;");
  // A call the user wrote as a call of a macro or UDF prints as written.
  EXPECT_EQ(format_text("SELECT x := myudf(1, 2)"), "SELECT\n    x := \"MYUDF\"(1, 2)\n;");
}

// Every clause of a CASE holds a condition and a result; a CASE written without one is a syntax
// error, never a CASE with clauses missing.
TEST(FormatCommand, CaseClausesWithoutAConditionOrResultAreSyntaxErrors) {
  for (const char* q :
       {"SELECT x := CASE WHEN 1 > 0 END", "SELECT x := CASE 1 WHEN 1 END",
        "SELECT x := CASE WHEN 1 > 0 THEN 1 WHEN 2 > 1 END", "SELECT x := CASE WHEN 1 > 0 THEN END",
        "SELECT x := CASE ELSE 1 END", "SELECT x := CASE 1 WHEN THEN 2 ELSE 3 END"}) {
    SCOPED_TRACE(q);
    try {
      const std::string out = format_text(q);
      ADD_FAILURE() << "formatted as\n" << out;
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "SYNTAX-ERROR");
    }
  }
}

TEST(FormatCommand, EveryArgumentOfAMacroOrUdfCallIsPrinted) {
  std::string q = "SELECT x := myudf(";
  for (int i = 0; i < 105; ++i)
    q += (i ? ", " : "") + std::to_string(1000 + i);
  q += ")";
  const std::string once = format_text(q);
  for (int i = 0; i < 105; ++i)
    EXPECT_NE(once.find(std::to_string(1000 + i)), std::string::npos) << i;
  EXPECT_EQ(format_text(once), once);
}

// An operand of a call the catalogue does not know that names no feature of the request keeps
// its comment where it stands: the comment is not also printed after the statement, where each
// new formatting added it once more.
TEST(FormatCommand, CommentsOfOperandsOfAMacroOrUdfCallArePrintedOnce) {
  check_cases({
      {"SELECT b := foo(1, y /* c */);", "SELECT\n    b := \"FOO\"(1, y /* c */)\n;"},
      {"SELECT b := \"score\"(x, y -- c\n), d := x -- e\n.\"score\"();",
       "SELECT\n    b := \"SCORE\"(\n        x,\n        y -- c\n    ),\n    d := x -- e\n     "
       "       .\"SCORE\"()\n;"},
      {"WITH x := INPUT(BIGINT) SELECT b := foo(x /* c */, zz -- d\n);",
       "WITH\n    x := INPUT(BIGINT)\nSELECT\n    b := \"FOO\"(\n        x /* c */,\n        zz -- "
       "d\n    )\n;"},
  });
}

// The layout writes a function's name and its parenthesis together: a comment between them goes
// after the whole call, as for a call of one argument (it went after the first argument). A
// keyword before a parenthesis keeps its comment as before.
TEST(FormatCommand, CommentsBetweenAFunctionsNameAndItsParenthesisFollowTheCall) {
  const std::string bind = " FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT])";
  const Case cases[] = {
      {"SELECT x, g := GREATEST -- c\n (x, 1)", "    g := GREATEST(x, 1) -- c\nFOR\n"},
      {"SELECT x, g := GREATEST /* c */ (x, 1) + ABS /* d */ (x) -- e\n",
       "    g := GREATEST(x, 1) /* c */\n            + ABS(x) /* d */ -- e\nFOR\n"},
      {"SELECT x, g := 1 ORDER BY GREATEST -- c\n (g, 1)", "ORDER BY GREATEST(g, 1) -- c\n;"},
      {"SELECT x, g := 1 ORDER BY GREATEST /* c */ (g, 1) DESC, g",
       "ORDER BY\n    GREATEST(g, 1) DESC, /* c */\n    g\n;"},
      {"SELECT x, g := 1 ORDER BY GREATEST -- c\n (g, 1) -- d\n",
       "ORDER BY GREATEST(g, 1) /* c */ -- d\n;"},
      {"SELECT x, b := x IN /* c */ (1, 2)", "    b := x IN (1, 2) /* c */\nFOR\n"},
  };
  for (const Case& c : cases) {
    std::string input = std::string("WITH x := INPUT(BIGINT) ") + c.input;
    const std::size_t order = input.find(" ORDER BY");
    input.insert(order == std::string::npos ? input.size() : order, bind);
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_NE(once.find(c.expected), std::string::npos) << once;
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// A comment that opens a statement on the line of its first item is that item's, whatever ends
// the line: read as leading the next line it went to the second item, or inside the first one's
// expression.
TEST(FormatCommand, CommentsOpeningAStatementOnItsFirstItemsLineStayBeforeThatItem) {
  const std::string bind = " FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT])";
  struct {
    std::string input;
    const char* expected;
  } const cases[] = {
      {"/* b */ WITH x := INPUT(BIGINT) SELECT f0 := x, -- d\nf1 := x + 1" + bind,
       "WITH\n    /* b */\n    x := INPUT(BIGINT)\nSELECT\n    f0 := x, -- d\n    f1 := x + 1\n"},
      {"WITH x := INPUT(BIGINT) SELECT f0 := x" + bind +
           "; /* b */ WITH y := INPUT(BIGINT) SELECT f1 := y * 7 .ROUND( 1 -- c\n), -- d\nf2 "
           ":= y FOR y := BIND_VALUES(ARRAY[2, NULL::BIGINT])",
       ";\nWITH\n    /* b */\n    y := INPUT(BIGINT)\nSELECT\n    f1 := y\n"},
      {"/* b */ SELECT f0 := 2, -- d\nf1 := 3", "SELECT\n    /* b */\n    f0 := 2, -- d\n"},
      // A comment opening an item's line below a line comment leads that item.
      {"WITH x := INPUT(BIGINT) SELECT -- a\n /* b */ f0 := x, -- c\n /* d */ f1 := x + 1" + bind,
       "SELECT\n    -- a\n    /* b */\n    f0 := x, -- c\n    /* d */\n    f1 := x + 1\n"},
      {"WITH x := INPUT(BIGINT) SELECT f0 := x FOR -- a\n /* b */ x := BIND_VALUES(ARRAY[1])",
       "FOR\n    -- a\n    /* b */\n    x := BIND_VALUES(ARRAY[1])\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string once = format_text(c.input);
    EXPECT_NE(once.find(c.expected), std::string::npos) << once;
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, c.input);
  }
  // Before or after FORMAT, its options or the EXPLAIN it formats: as before the statement (they
  // went to the closing block of unrecognised comments).
  const Case asked[] = {
      {"FORMAT /* b */ SELECT f0 := 2, f1 := 3",
       "SELECT\n    /* b */\n    f0 := 2,\n    f1 := 3\n;"},
      {"/* a */ FORMAT (WIDTH 60) -- b\nSELECT f0 := 2",
       "SELECT\n    /* a */\n    -- b\n    f0 := 2\n;"},
      {"FORMAT /* a */ (WIDTH 60) SELECT f0 := 2; FORMAT /* b */ SELECT f1 := 3;",
       "SELECT\n    /* a */\n    f0 := 2\n;\nSELECT\n    /* b */\n    f1 := 3\n;"},
      {"FORMAT EXPLAIN (FORMAT JSON) /* b */ SELECT f0 := 2",
       "EXPLAIN (FORMAT JSON)\nSELECT\n    /* b */\n    f0 := 2\n;"},
      {"EXPLAIN /* b */ SELECT f0 := 2", "EXPLAIN\nSELECT\n    /* b */\n    f0 := 2\n;"},
      // Inside an EXPLAIN's options, which print as written: there alone (also in the closing
      // block, one more at each formatting).
      {"EXPLAIN ( /* b */ FORMAT JSON, FIELDS (stage -- s\n, warnings)) SELECT f0 := 2",
       "EXPLAIN ( /* b */ FORMAT JSON, FIELDS (STAGE -- s\n, WARNINGS))\nSELECT\n    f0 := 2\n;"},
  };
  for (const Case& c : asked) {
    SCOPED_TRACE(c.input);
    const std::string once = format_text(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(written_comments(once), written_comments(c.input));
  }
}

// A star item is no feature: the comments written right before or after it stay beside it (they
// were printed under the closing heading), a line comment after its comma on its line.
TEST(FormatCommand, CommentsBesideAStarItemStayBesideIt) {
  const Case cases[] = {
      {"SELECT * -- c\n FROM tv.ns", "SELECT\n    * -- c\nFROM TV.NS\n;"},
      {"SELECT tv.ns.* /* c */ FROM tv.ns", "SELECT\n    * /* c */\nFROM TV.NS\n;"},
      {"SELECT -- c\n * FROM tv.ns", "SELECT\n    -- c\n    *\nFROM TV.NS\n;"},
      // Before a star that opens the list: not given to the item after it, nor left unplaced.
      {"SELECT /* c */ * FROM tv.ns", "SELECT\n    /* c */\n    *\nFROM TV.NS\n;"},
      {"SELECT -- c\n *, -- d\n x := 1 FROM tv.ns",
       "SELECT\n    -- c\n    *, -- d\n    x := 1\nFROM TV.NS\n;"},
      {"SELECT\n/* b */\n-- c\n*, d := 2 FROM tv.ns",
       "SELECT\n    /* b */\n    -- c\n    *,\n    d := 2\nFROM TV.NS\n;"},
      // Before the SELECT of a statement that opens with a star, as before its first item: the
      // star's (they went to the closing block, or to the item after the star).
      {"/* b */ SELECT * FROM tv.ns", "SELECT\n    /* b */\n    *\nFROM TV.NS\n;"},
      {"-- h\nSELECT *, a := 1 FROM tv.ns", "SELECT\n    -- h\n    *,\n    a := 1\nFROM TV.NS\n;"},
      {"USE tv.q AS _q; /* u */ SELECT _q.*, tv.other.d",
       "USE tv.q AS _q;\nSELECT\n    /* u */\n    _q.*,\n    tv.other.d\n;"},
      {"CREATE TEMPORARY FEATURES IN tv.c AS /* b */ SELECT *, d := 2 FROM tv.ns",
       "CREATE TEMPORARY FEATURES IN TV.C AS\nSELECT\n    /* b */\n    *,\n    d := 2\nFROM "
       "TV.NS\n;"},
      {"SELECT /* c */ *, tv.ns.f FROM tv.ns",
       "SELECT\n    /* c */\n    *,\n    tv.ns.f\nFROM TV.NS\n;"},
      {"WITH a := INPUT(BIGINT) SELECT\n-- c\n*, -- b\nb := a + 1 FROM tv.ns",
       "WITH\n    a := INPUT(BIGINT)\nSELECT\n    -- c\n    *, -- b\n    b := a + 1\nFROM "
       "TV.NS\n;"},
      {"SELECT * /* a */ -- c\n FROM tv.ns", "SELECT\n    * /* a */ -- c\nFROM TV.NS\n;"},
      // After a star of a statement without FROM, which is read as a literal (they went to the
      // closing block).
      {"SELECT /* a */ * -- c FROM TV.NS", "SELECT\n    /* a */\n    * -- c FROM TV.NS\n;"},
      {"SELECT a := 1, * /* c */ -- d\n; SELECT b := 2",
       "SELECT\n    a := 1,\n    * /* c */ -- d\n;\nSELECT\n    b := 2\n;"},
      // Before a star of the FROM table's namespace: the star's, not the table's as well.
      {"SELECT /* a */ tv.ns.* -- c\nFROM tv.ns", "SELECT\n    /* a */\n    * -- c\nFROM TV.NS\n;"},
      {"SELECT /* a */ tv.ns.* -- c\nFROM tv.ns /* t */",
       "SELECT\n    /* a */\n    * -- c\nFROM TV.NS /* t */\n;"},
      {"SELECT a := 1, *(FEATURES IN tv.a) /* c */",
       "SELECT\n    a := 1,\n    *(FEATURES IN TV.A) /* c */\n;"},
      {"SELECT *(FEATURES IN tv.a) -- c\n, a := 1",
       "SELECT\n    *(FEATURES IN TV.A), -- c\n    a := 1\n;"},
      {"SELECT a := 1, *(FEATURES LIKE 'tv.a%') /* c */",
       "SELECT\n    a := 1,\n    *(FEATURES LIKE 'tv.a%') /* c */\n;"},
      // Before a star that follows another item, on lines of their own: not given to the item
      // before it, nor, below its line comment, to the item after the star.
      {"SELECT a := 1,\n -- c\n * FROM tv.ns",
       "SELECT\n    a := 1,\n    -- c\n    *\nFROM TV.NS\n;"},
      {"WITH a := 1 SELECT a, -- d\n -- c\n /* e */ *, b := 2 FROM tv.ns",
       "WITH\n    a := 1\nSELECT\n    a, -- d\n    -- c\n    /* e */\n    *,\n    b := 2\nFROM "
       "TV.NS\n;"},
      // The same above the star's comma, which follows a line comment of the item before it (they
      // went to the closing block).
      {"SELECT a := 1 -- l\n/* b */\n, * FROM tv.ns",
       "SELECT\n    a := 1, -- l\n    /* b */\n    *\nFROM TV.NS\n;"},
      {"CREATE FEATURES AS SELECT a := 1 /* l */\n/* b */\n-- c\n, *, d := 2 FROM tv.ns",
       "CREATE FEATURES AS\nSELECT\n    a := 1, /* l */\n    /* b */\n    -- c\n    *,\n    d := "
       "2\nFROM TV.NS\n;"},
      // After it, before its comma: not given to the item before it.
      {"SELECT a := 1, * /* c */, b := 2 FROM tv.ns",
       "SELECT\n    a := 1,\n    *, /* c */\n    b := 2\nFROM TV.NS\n;"},
      // And after its comma on its line, when comments stand before the comma or inside the
      // item's name (they went to the closing block).
      {"SELECT a := 1, * /* c */, -- d\n b := 2 FROM tv.ns",
       "SELECT\n    a := 1,\n    *, /* c */ -- d\n    b := 2\nFROM TV.NS\n;"},
      {"SELECT tv /* b */ .q.*, /* c */ -- d\n g := 1",
       "SELECT\n    tv.q.*, /* b */ /* c */ -- d\n    g := 1\n;"},
      // A selection written with blanks or a comment between the star and its parenthesis, and a
      // second one after it: their comments stay beside each.
      {"SELECT a := 1, * (FEATURES IN tv.a) /* c */, * ( FEATURES IN tv.b ) -- d\n",
       "SELECT\n    a := 1,\n    *(FEATURES IN TV.A), /* c */\n    *( FEATURES IN TV.B ) -- d\n;"},
      {"SELECT a := 1, * (FEATURES IN tv.a) -- c\n, * (FEATURES IN tv.b)",
       "SELECT\n    a := 1,\n    *(FEATURES IN TV.A), -- c\n    *(FEATURES IN TV.B)\n;"},
      {"SELECT k := 1, * /* in */ (FEATURES IN tv.a) -- after\n",
       "SELECT\n    k := 1,\n    *(/* in */ FEATURES IN TV.A) -- after\n;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string once = format_text(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(format_text(once), once);
    if (testing::compiles(c.input))
      expect_compiles_alike(once, c.input);
  }
}

// A binding written in SELECT prints in WITH: the comments written beside it go there with it
// (they were printed under the closing heading).
TEST(FormatCommand, CommentsOfABindingWrittenInSelectGoToWithIt) {
  const std::string with = "WITH k := INPUT(BIGINT) SELECT y := k * 2, ";
  const std::string head = "WITH\n    k := INPUT(BIGINT),\n";
  const std::string select = "SELECT\n    y := k * 2,\n    k\n;";
  const Case cases[] = {
      {"\n-- c\nk := BIND_VALUES(ARRAY[1, NULL::BIGINT]) -- d\n",
       "    -- c\n    k := BIND_VALUES(ARRAY[1, NULL::BIGINT]) -- d\n"},
      {"k := BIND_VALUES(ARRAY[1, NULL::BIGINT]) /* d */",
       "    k := BIND_VALUES(ARRAY[1, NULL::BIGINT]) /* d */\n"},
  };
  for (const Case& c : cases) {
    const std::string input = with + c.input;
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_EQ(once, head + c.expected + select);
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// The table a BIND_COLUMNS or EXTERNAL_COLUMNS reads is named in the case it is written in: FORMAT
// prints it so, and the text compiles to the same SQL (lower-cased, it named another table).
TEST(FormatCommand, ATableNameAfterFromKeepsItsCase) {
  const Case cases[] = {
      {"WITH a := INPUT(BIGINT), b := INPUT(VARCHAR) SELECT a, b FOR (a, b) := BIND_COLUMNS(x -- "
       "c\n, y FROM TABLE(Sales.ORDERS))",
       "        FROM TABLE(Sales.ORDERS)\n"},
      {"WITH n := INPUT(VARCHAR) SELECT c := EXTERNAL_COLUMNS(name VARCHAR BIND TO n FROM "
       "TABLE(My.Data_Table)) FOR n := BIND_VALUES(ARRAY['a', NULL::VARCHAR])",
       "        FROM TABLE(My.Data_Table)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string once = format_text(c.input);
    EXPECT_NE(once.find(c.expected), std::string::npos) << once;
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, c.input);
  }
}

// A dotted name prints as one word: a comment between its parts follows the whole name (it was
// printed under the closing heading), in block form where code follows on its line.
TEST(FormatCommand, CommentsBetweenThePartsOfADottedNameFollowTheName) {
  check_cases({
      {"SELECT x := tv -- c\n.ns.f + 1", "SELECT\n    x := tv.ns.f /* c */\n            + 1\n;"},
      {"SELECT x := tv.ns. /* c */ f", "SELECT\n    x := tv.ns.f /* c */\n;"},
      {"SELECT tv.q -- c\n.*", "SELECT\n    tv.q.* -- c\n;"},
      {"SELECT tv.q. -- c\n* -- d\n, g := 1", "SELECT\n    tv.q.*, /* c */ -- d\n    g := 1\n;"},
  });
}

// The names of a PREPARED_STATEMENT's USING list are the call's own text: a comment among them
// follows the call (it was printed under the closing heading). A MACRO's stays beside the name it
// was written beside, after it.
TEST(FormatCommand, CommentsInAPreparedStatementsUsingListFollowTheCall) {
  for (const std::string call : {"PREPARED_STATEMENT", "MACRO"}) {
    const bool macro = call == "MACRO";
    const std::string head = "CREATE FEATURES IN tv.ps AS SELECT ps := " + call + "(tv.ps.b ";
    const std::string printed = "    ps := " + call + "(tv.ps.b USING tv.ps.a";
    const std::pair<std::string, std::string> cases[] = {
        {"USING tv -- c\n.ps.a);", printed + (macro ? " /* c */)\n;" : ") /* c */\n;")},
        {"USING tv.ps.a /* c */), q := 1;",
         printed + (macro ? " /* c */),\n    q := 1\n;" : "), /* c */\n    q := 1\n;")},
        {"USING /* a */ tv.ps.a -- c\n) -- d\n;",
         printed + (macro ? " /* a */ /* c */) -- d\n;" : ") /* a */ /* c */ -- d\n;")},
    };
    for (const auto& [tail, expected] : cases) {
      const std::string input = head + tail;
      SCOPED_TRACE(input);
      const std::string once = format_text(input);
      EXPECT_NE(once.find(expected), std::string::npos) << once;
      EXPECT_EQ(format_text(once), once);
      EXPECT_EQ(feature_signature(once), feature_signature(input));
    }
  }
}

// A single key prints without the parentheses it was written in: a comment between them and the
// := goes with the last key, as one inside them does (it was printed under the closing heading).
TEST(FormatCommand, CommentsAfterAForKeyListFollowItsLastKey) {
  const std::string with = "WITH k := INPUT(BIGINT), j := INPUT(BIGINT) SELECT v := k + j ";
  const Case cases[] = {
      {"FOR (k) -- c\n := BIND_VALUE(1), j := BIND_VALUE(NULL::BIGINT)",
       "FOR\n    k -- c\n    := BIND_VALUE(1),\n"},
      {"FOR (k) /* c */ := BIND_VALUE(1), j := BIND_VALUE(NULL::BIGINT)",
       "FOR\n    k /* c */\n    := BIND_VALUE(1),\n"},
      {"FOR (k, j) /* c */ := BIND_VALUES(ARRAY[ROW(1, NULL::BIGINT)])",
       "FOR\n    (k, j /* c */\n    ) := BIND_VALUES("},
  };
  for (const Case& c : cases) {
    const std::string input = with + c.input;
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_NE(once.find(c.expected), std::string::npos) << once;
    EXPECT_EQ(once.find("unrecognized"), std::string::npos) << once;
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// The layout writes `expression AS name` as `name := expression`: a comment between the AS and the
// name follows the definition, as one after the name does (it was left without a place and printed
// under the closing heading). A CAST's AS inside the item is not the item's.
TEST(FormatCommand, CommentsAfterAnOutputAliasAsFollowTheDefinition) {
  const std::string head = "WITH x := INPUT(BIGINT), d := CAST(('1 day') AS VARCHAR) SELECT ";
  const std::string tail = " FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT])";
  const Case cases[] = {
      {"INTERVAL_PARSE(d) AS -- c\n v, x", "    v := INTERVAL_PARSE(d), -- c\n    x\n"},
      {"x, x * 2 AS /* c */ y -- d\n", "    x,\n    y := x\n            * 2 /* c */ -- d\n"},
      {"x, x + 1 AS -- c\n -- d\n y, CAST(x AS VARCHAR) AS z",
       "    x,\n    y := x + 1, /* c */ -- d\n    z := CAST(x AS VARCHAR)\n"},
  };
  for (const Case& c : cases) {
    const std::string input = head + c.input + tail;
    SCOPED_TRACE(input);
    const std::string once = format_text(input);
    EXPECT_NE(once.find(std::string("SELECT\n") + c.expected + "FOR\n"), std::string::npos) << once;
    EXPECT_EQ(once.find("unrecognized"), std::string::npos) << once;
    EXPECT_EQ(format_text(once), once);
    expect_compiles_alike(once, input);
  }
}

// Comments after the request's last ";" print after it, a comment a line (the first on the line
// of the ";" where it was written there), the lines inside a block comment as written; those
// before the last ";" or without one after them stay in the statement. One alone on the ";" line
// moved to the end of the statement's last line.
TEST(FormatCommand, CommentsAfterTheLastSemicolonStayAfterIt) {
  check_cases({
      {"SELECT a := 1; -- c4\n-- c5", "SELECT\n    a := 1\n; -- c4\n-- c5"},
      {"WITH x := INPUT(BIGINT) SELECT a := x + 1 FOR x := BIND_VALUES(ARRAY[1]);\n  -- c4\n"
       "  /* c5\n   x */ /* c6 */\n",
       "WITH\n    x := INPUT(BIGINT)\nSELECT\n    a := x + 1\nFOR\n    x := "
       "BIND_VALUES(ARRAY[1])\n;\n-- c4\n/* c5\n   x */\n/* c6 */"},
      // A text literal reading ";" is not the statement's end.
      {"SELECT a := ';'; -- c4\n-- c5", "SELECT\n    a := ';'\n; -- c4\n-- c5"},
      {"SELECT a := 1, b := a * 2; -- c", "SELECT\n    a := 1,\n    b := a * 2\n; -- c"},
      {"SELECT a := 1, b := a * 2; /* c */ -- d",
       "SELECT\n    a := 1,\n    b := a * 2\n; /* c */\n-- d"},
      {"SELECT a := 1 -- b\n; -- c", "SELECT\n    a := 1 -- b\n; -- c"},
      // Behind a clause that reads comments at the end of a line only, in their written order.
      {"SELECT a := 1 ORDER BY a; /* a */ /* b */ -- c",
       "SELECT\n    a := 1\nORDER BY a\n; /* a */\n/* b */\n-- c"},
      // Below the last item's line comment, before the end: that item's, as written.
      {"SELECT a := 1 -- c4\n-- c5\n", "SELECT\n    a := 1 -- c4\n    -- c5\n;"},
      {"WITH k := INPUT(BIGINT) SELECT a := k FOR k := BIND_VALUES(ARRAY[1]) -- b\n -- c\n "
       "ORDER BY a -- d\n -- e\n;",
       "WITH\n    k := INPUT(BIGINT)\nSELECT\n    a := k\nFOR\n    k := BIND_VALUES(ARRAY[1]) -- "
       "b\n    -- c\nORDER BY a /* d */ -- e\n;"},
      // An earlier comment whose text opens this one's is another comment.
      {"SELECT a := 1 -- c\n; -- c2\n", "SELECT\n    a := 1 -- c\n; -- c2"},
      {"WITH y := 1 SELECT -- note\n a := y -- note 1\n; -- note 2",
       "WITH\n    y := 1\nSELECT\n    -- note\n    a := y -- note 1\n; -- note 2"},
  });
  for (const auto emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    for (const char* q : {"WITH x := INPUT(BIGINT) SELECT -- c\n a := x + 1 FOR x := "
                          "BIND_VALUES(ARRAY[1, NULL::BIGINT]); -- c2",
                          "WITH x := INPUT(BIGINT) SELECT a := x + 1 FOR x := "
                          "BIND_VALUES(ARRAY[1, NULL::BIGINT]); -- c1\n-- c2",
                          "WITH x := INPUT(BIGINT) SELECT x, b := x * 2 FOR x := "
                          "BIND_VALUES(ARRAY[1, NULL::BIGINT]); -- c"}) {
      SCOPED_TRACE(q);
      EXPECT_EQ(testing::compiled_sql(format_text(q), emitter), testing::compiled_sql(q, emitter));
    }
  }
}

// A comment that switches the reading of the request (non-strict mode, the language of the text)
// opens the answer, where it switches the reading of the answer alike; one that only starts with
// such a word is an ordinary comment and stays with its code. Each is printed once: they used to
// be dropped, and the switch with them.
TEST(FormatCommand, DirectiveCommentsOpenTheAnswerAndLookalikesStayWithTheirCode) {
  const Case cases[] = {
      {"--\tnon-strict\t\nSELECT 1", "--\tnon-strict\t\nSELECT\n    1\n;"},
      {"-- SQL helper\nSELECT a := 1", "SELECT\n    -- SQL helper\n    a := 1\n;"},
      {"SELECT a := 1 -- sql is fun\n", "SELECT\n    a := 1 -- sql is fun\n;"},
      {"-- NON-STRICT please\nSELECT a := 1", "SELECT\n    -- NON-STRICT please\n    a := 1\n;"},
      {"SELECT a := 1, /* NON-STRICT */ b := 2",
       "/* NON-STRICT */\nSELECT\n    a := 1,\n    b := 2\n;"},
      // A line comment switches only at the top of the text: lower down it is an ordinary one.
      {"SELECT a := 1\n-- NON-STRICT\n, b := 2",
       "SELECT\n    a := 1,\n    -- NON-STRICT\n    b := 2\n;"},
      {"  -- quelm\n-- SQL x\nSELECT a := 1", "-- quelm\nSELECT\n    -- SQL x\n    a := 1\n;"},
      {"SELECT a := 1; /* NON-STRICT */ SELECT b := 2",
       "/* NON-STRICT */\nSELECT\n    a := 1\n;\nSELECT\n    b := 2\n;"},
      {"/* non-strict */ WITH x := INPUT(BIGINT) SELECT a := x + 1, -- SQL helper\n b := a * 2 "
       "FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT])",
       "/* non-strict */\nWITH\n    x := INPUT(BIGINT)\nSELECT\n    a := x + 1, -- SQL helper\n    "
       "b := a * 2\nFOR\n    x := BIND_VALUES(ARRAY[1, NULL::BIGINT])\n;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string once = format_text(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(feature_signature(once), feature_signature(c.input));
    EXPECT_EQ(written_comments(once), written_comments(c.input));
    EXPECT_EQ(once.find("-- unrecognized comments"), std::string::npos);
    expect_compiles_alike(once, c.input);
  }
  // Before a star item too (which the compiler refuses, so no SQL is compared): beside the star
  // it was printed again, and each formatting doubled it.
  const Case stars[] = {
      {"/* Quelm */ SELECT * FROM t", "/* Quelm */\nSELECT\n    *\nFROM T\n;"},
      {"-- quelm\nSELECT *", "-- quelm\nSELECT\n    *\n;"},
      {"/* SQL */ -- a\nSELECT *, b := 1", "/* SQL */\nSELECT\n    -- a\n    *,\n    b := 1\n;"},
  };
  for (const Case& c : stars) {
    SCOPED_TRACE(c.input);
    const std::string once = format_text(c.input);
    EXPECT_EQ(once, c.expected);
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(written_comments(once), written_comments(c.input));
  }
}

// A carriage return ends a line comment, as it ends it for the parse: the comment written after a
// lone one is another comment. Read as one comment with it, neither was found printed, and each
// formatting wrote both once more under the closing heading.
TEST(FormatCommand, ALoneCarriageReturnEndsALineComment) {
  check_cases({
      {"SELECT a := 1 -- p\r -- q\n;", "SELECT\n    a := 1 -- p\n    -- q\n;"},
      {"WITH a := 1 SELECT a --x\r -- y\n\n", "WITH\n    a := 1\nSELECT\n    a /* x */ -- y\n;"},
  });
}

TEST(FormatCommand, SecondFormattingChangesNothing) {
  for (const char* q : {
           "SELECT -- s\n a := 1 -- t\n;",
           "SELECT -- s\n a := 1 -- t\n-- u\n;",
           "SELECT a := 1 /* one\n      two\n        three */\n;",
           "-- heading\n-- of two lines\nSELECT a := 1",
           "DROP FEATURE a",
           "SELECT f0 := 7 -- c1\n.ROUND( /* b1 */ 1 ) /* b2 */",
       }) {
    SCOPED_TRACE(q);
    const std::string once = format_text(q);
    EXPECT_EQ(format_text(once), once);
    // The closing block's heading is written once.
    const std::size_t first = once.find("-- unrecognized comments");
    if (first != std::string::npos) {
      EXPECT_EQ(once.find("-- unrecognized comments", first + 1), std::string::npos);
    }
  }
}

// Runs `body` on a thread with a stack of `size` bytes and passes its failure on.
void on_stack(std::size_t size, const std::function<void()>& body) {
  struct Job {
    const std::function<void()>* body;
    std::exception_ptr failure;
  } job{&body, nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, size);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* j = static_cast<Job*>(p);
                  try {
                    (*j->body)();
                  } catch (...) {
                    j->failure = std::current_exception();
                  }
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (job.failure)
    std::rethrow_exception(job.failure);
}

TEST(FormatCommand, LongSumsFormatAndDeepNestingIsRefusedWithoutCrashing) {
  std::string sum = "SELECT x := 1";
  for (int i = 1; i < 10000; ++i)
    sum += " + 1";
  const std::string once = format_text(sum);
  EXPECT_EQ(std::count(once.begin(), once.end(), '+'), 9999);

  // Thousands of inline expressions, each kept apart from the others under its own name.
  std::string distinct = "SELECT x := 1";
  for (int i = 2; i <= 8000; ++i)
    distinct += " + " + std::to_string(i);
  const std::string formatted = format_text(distinct);
  EXPECT_EQ(std::count(formatted.begin(), formatted.end(), '+'), 7999);
  EXPECT_NE(formatted.find("+ 7999\n    + 8000"), std::string::npos);
  EXPECT_EQ(format_text(formatted), formatted);

  // Calls nested in calls recurse once a level. On the request's stack a deep call chain formats;
  // on a host thread's small stack the formatter refuses it as the parser refuses deeper nesting,
  // with the coded error and before the stack runs out (the sanitizer build included).
  std::string nested = "SELECT x := ";
  for (int i = 0; i < 900; ++i)
    nested += "ABS(";
  nested += "1" + std::string(900, ')');
  const std::string deep = format_text(nested);
  EXPECT_EQ(std::count(deep.begin(), deep.end(), '('), 900);
  EXPECT_EQ(format_text(deep), deep);
  std::string code = "none";
  on_stack(1024 * 1024, [&] {
    try {
      format_text_on_this_stack(nested);
    } catch (const shared::UserException& e) {
      code = e.code + ": " + e.message;
    }
  });
  EXPECT_EQ(
      code,
      "QUERY-NESTED-TOO-DEEPLY: The query is nested too deeply to be parsed: write its most deeply "
      "nested parts as features of their own.");
}

// Placing a request's comments takes time in proportion to the request: four times the commented
// terms take about four times as long, not sixteen. Every comment is printed once.
TEST(FormatCommand, CommentPlacementGrowsWithTheRequest) {
  auto commented_sum = [](int terms) {
    std::string q = "SELECT x := 1";
    for (int i = 2; i <= terms; ++i)
      q += " + " + std::to_string(i) + " -- c" + std::to_string(i) + "\n";
    return q;
  };
  auto seconds = [&](int terms) {
    const std::string q = commented_sum(terms);
    double best = 1e9;
    for (int run = 0; run < 2; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const std::string once = format_text(q);
      best = std::min(
          best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      EXPECT_NE(once.find("+ " + std::to_string(terms) + " -- c" + std::to_string(terms)),
                std::string::npos);
      EXPECT_EQ(once.find("-- c" + std::to_string(terms) + "\n",
                          once.find("-- c" + std::to_string(terms) + "\n") + 1),
                std::string::npos);
    }
    return best;
  };
  // A request's stack, as the command line gives one.
  double small = 0, large = 0;
  on_stack(256 * 1024 * 1024, [&] {
    small = seconds(2000);
    large = seconds(8000);
  });
  EXPECT_LT(large, 9 * small) << small << " s for 2000 terms, " << large << " s for 8000";
}

// Comments moved to the nearest place the layout has (after a ":=", inside an operand the layout
// writes no comment for) cost time in proportion to their number.
TEST(FormatCommand, MovingCommentsToTheNearestPlaceGrowsWithTheRequest) {
  auto commented_items = [](int items) {
    std::string q = "SELECT ";
    for (int i = 0; i < items; ++i) {
      const std::string n = std::to_string(i);
      q += (i ? ", f" : "f") + n + " := -- a" + n + "\n" + n + " BETWEEN -- b" + n + "\n0 AND 2";
    }
    return q;
  };
  auto seconds = [&](int items) {
    const std::string q = commented_items(items);
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
      const auto start = std::chrono::steady_clock::now();
      const std::string once = format_text(q);
      best = std::min(
          best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      EXPECT_EQ(once.find("-- unrecognized comments"), std::string::npos);
      EXPECT_EQ(written_comments(once), written_comments(q));
    }
    return best;
  };
  double small = 0, large = 0;
  on_stack(256 * 1024 * 1024, [&] {
    small = seconds(500);
    large = seconds(2000);
  });
  EXPECT_LT(large, 9 * small) << small << " s for 500 items, " << large << " s for 2000";
}

// Thousands of items on one line, each with a comment, and thousands of comments after one item
// keep every comment, each at its item (their time is measured in bench/format_request_bench).
TEST(FormatCommand, CommentsOnOneLineOrAfterOneItemAreEachKept) {
  const auto one_line = [](int items) {
    std::string q = "SELECT ";
    for (int i = 0; i < items; ++i) {
      const std::string n = std::to_string(i);
      q += (i ? ", f" : "f") + n + " := " + n + " /* c" + n + " */";
    }
    return q;
  };
  const auto after_one = [](int comments) {
    std::string q = "SELECT a := ABS(1";
    for (int i = 0; i < comments; ++i)
      q += " /* c" + std::to_string(i) + " */";
    return q + ")";
  };
  const auto kept = [](const std::string& q) {
    const std::string once = format_text(q);
    EXPECT_EQ(once.find("-- unrecognized comments"), std::string::npos);
    EXPECT_EQ(written_comments(once), written_comments(q));
    EXPECT_EQ(format_text(once), once);
  };
  on_stack(256 * 1024 * 1024, [&] {
    kept(one_line(2000));
    kept(after_one(4000));
  });
}

// Hundreds of comments side by side, where each comment's place is found from the code before and
// after it across all the others: on the line of an item, inside a VARIANT, a TRANSFORM's settings
// and an EXPLAIN's options, line comments and a mix of both kinds. Each keeps the place it takes
// when there are three.
TEST(FormatCommand, ManyCommentsSideBySideKeepTheirPlaces) {
  constexpr int n = 400;
  const auto repeat = [](const char* before, const char* after) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += before + std::to_string(i) + after;
    return out;
  };
  const std::string blocks = repeat("/* c", " */ ");
  const std::string placed = blocks.substr(0, blocks.size() - 1);
  check_cases({{("SELECT x := 1 " + blocks + ";").c_str(),
                ("SELECT\n    x := 1 " + placed + "\n;").c_str()}});
  // The request and the text its comments stand in, whatever the line breaks around it.
  const std::pair<std::string, std::string> inside[] = {
      {"WITH x := INPUT(BIGINT), y := x * 2 SELECT v := VARIANT(y REPLACING x " + blocks +
           "WITH 3) FOR x := BIND_VALUES(ARRAY(1, 2))",
       "y REPLACING x " + placed + " WITH 3"},
      {"WITH f := 3, p := ZIP(ARRAY(5, 12) AS amount) SELECT s := TRANSFORM(p USING (SELECT t := "
       "SUM(amount) * f) WITH (KEY = amount " +
           blocks + ", IMPORT = ARRAY(FEATURE 'f')))",
       "WITH (KEY = amount " + placed + ",\n"},
  };
  for (const auto& [q, written] : inside) {
    SCOPED_TRACE(written.substr(0, 40));
    const std::string once = format_text(q);
    const std::size_t at = once.find(written);
    ASSERT_NE(at, std::string::npos) << once.substr(0, 300);
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(feature_signature(once), feature_signature(q));
  }
  EXPECT_TRUE(format_text("EXPLAIN (FORMAT 'json' " + blocks + ", FIELDS (stage)) SELECT x := 1")
                  .starts_with("EXPLAIN (FORMAT 'json' " + blocks + ", FIELDS (STAGE))\n"));
  // After each operator of a long sum, inside a call and outside: before its operand.
  std::string sum;
  for (int i = 0; i < n; ++i)
    sum += " + /* o" + std::to_string(i) + " */\n " + std::to_string(i);
  for (const std::string& q :
       {"SELECT x := 1" + sum, "SELECT y := 2, x := COALESCE(y" + sum + ", /* p */ y)"}) {
    const std::string once = format_text(q);
    for (int i = 0; i < n; ++i)
      ASSERT_NE(once.find("+ /* o" + std::to_string(i) + " */ " + std::to_string(i)),
                std::string::npos)
          << i << "\n"
          << once.substr(0, 400);
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(feature_signature(once), feature_signature(q));
  }
  // Line comments, alone and each after a block comment: each once, in the order written.
  std::string mixed;
  for (int i = 0; i < n; ++i)
    mixed += "/* b" + std::to_string(i) + " */ -- l" + std::to_string(i) + "\n";
  const std::pair<std::string, const char*> texts[] = {
      {"SELECT x := 1 " + repeat("-- c", "\n") + ";", "-- c"},
      {"SELECT x := 1, y := 2 " + mixed + ";", "-- l"}};
  for (const auto& [q, line] : texts) {
    SCOPED_TRACE(line);
    const std::string once = format_text(q);
    std::size_t at = 0;
    for (int i = 0; i < n; ++i) {
      const std::string comment = line + std::to_string(i) + "\n";
      const std::size_t found = once.find(comment, at);
      ASSERT_NE(found, std::string::npos) << comment;
      EXPECT_EQ(once.find(comment, found + 1), std::string::npos) << comment;
      at = found + comment.size();
    }
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(feature_signature(once), feature_signature(q));
  }
}

// Deep nesting prints in space that grows with the depth: past twenty levels the indentation
// stops growing. The text reads back and formats to itself.
TEST(FormatCommand, DeepNestingKeepsItsIndentationBounded) {
  std::string q = "SELECT x := ";
  for (int i = 0; i < 700; ++i)
    q += "COALESCE(1, ";
  q += "2" + std::string(700, ')');
  on_stack(256 * 1024 * 1024, [&] {
    const std::string once = format_text(q);
    EXPECT_LT(once.size(), 200000u);
    EXPECT_NE(once.find("\n" + std::string(80, ' ') + "COALESCE("), std::string::npos);
    EXPECT_EQ(once.find("\n" + std::string(84, ' ')), std::string::npos);
    EXPECT_EQ(format_text(once), once);
    EXPECT_EQ(feature_signature(once), feature_signature(q));
  });
}

// The command itself, as a user runs it.
// The command prints the same text for a request in a file, on standard input and after "-":
// one line feed at its end whether the text ends in one or not, line feeds alone for a text
// written with CRLF (a literal's own line ends kept), a closing comment kept, characters outside
// ASCII as written.
TEST(FormatCommand, CommandLinePrintsTheFormattedText) {
  const char* bin = std::getenv("TV_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string tarnvale = (std::filesystem::path(bin) / "bin" / "tarnvale").string();
  const std::filesystem::path input =
      std::filesystem::temp_directory_path() / ("tv_format_command_" + std::to_string(getpid()));
  const Case cases[] = {
      {"SELECT y := 1, x := NULLIF(y -- a\n, 0 -- b\n)",
       "SELECT\n    y := 1,\n    x := NULLIF(\n        y -- a\n        , 0 -- b\n    )\n;\n"},
      {"SELECT a := 1;\n", "SELECT\n    a := 1\n;\n"},
      {"SELECT a := 1, -- x\r\n  b := 'p\r\nq' /* y\r\n z */\r\nORDER BY -- o\r\n a -- p\r\n;\r\n",
       "SELECT\n    a := 1, -- x\n    b := 'p\r\nq' /* y\n z */\nORDER BY\n    -- o\n    a -- "
       "p\n;\n"},
      {"SELECT a := 1;\n-- last", "SELECT\n    a := 1\n;\n-- last\n"},
      {"SELECT a := 1 -- last", "SELECT\n    a := 1 -- last\n;\n"},
      {"SELECT a := 'h\xc3\xa9llo \xe2\x9c\x93', \"na\xc3\xafve\" := 2 -- \xc3\xbc\n;",
       "SELECT\n    a := 'h\xc3\xa9llo \xe2\x9c\x93',\n    \"na\xc3\xafve\" := 2 -- \xc3\xbc\n;\n"},
      // Comments of one text beside one item, a run of line comments after an argument and a
      // comment before a star of the FROM table's namespace: each once, in its place.
      {"SELECT f0 := ABS(1 -- one\n-- two\n-- three\n) /* x */ /* x */, tv.ns.* FROM tv.ns",
       "SELECT\n    f0 := ABS(\n        1 -- one\n                -- two\n                -- "
       "three\n    ), /* x */ /* x */\n    *\nFROM TV.NS\n;\n"},
      {"SELECT /* a */ tv.ns.* -- c\nFROM tv.ns",
       "SELECT\n    /* a */\n    * -- c\nFROM TV.NS\n;\n"},
      {"SELECT tv.ns.f /* s */ WHERE tv.ns.f /* w */",
       "SELECT\n    tv.ns.f /* s */\nWHERE tv.ns.f /* w */\n;\n"},
      {"SELECT a := 1 ORDER /* c */ BY tv.ns.x, tv.ns.y",
       "SELECT\n    a := 1\nORDER BY\n    /* c */\n    tv.ns.x,\n    tv.ns.y\n;\n"},
      // Line comments below one after an infix operator: each on its line, before the operand.
      {"SELECT a := 1 + -- one\n-- two\n2",
       "SELECT\n    a := 1\n            + -- one\n            -- two\n            2\n;\n"},
  };
  auto run = [](const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (!pipe)
      return std::pair{-1, out};
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
      out.append(buffer, n);
    return std::pair{pclose(pipe), out};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::ofstream(input, std::ios::binary) << c.input;
    for (const std::string& command :
         {tarnvale + " format " + input.string(), tarnvale + " format < " + input.string(),
          tarnvale + " format - < " + input.string()}) {
      SCOPED_TRACE(command);
      const auto [status, out] = run(command);
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out, c.expected);
    }
  }
  std::filesystem::remove(input);
}

// A script of statements FORMAT takes one by one (creations, selections, the transaction's
// words) is formatted statement by statement: it was refused as a whole. What FORMAT prints
// formats to itself and compiles to the SQL of the script written. A script holding a statement
// FORMAT does not take (a DROP) is still printed as written under the banner that says why.
TEST(FormatCommand, CommandLineFormatsAScriptStatementByStatement) {
  const char* bin = std::getenv("TV_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  const std::string tarnvale = (std::filesystem::path(bin) / "bin" / "tarnvale").string();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tv_format_script_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto run = [](const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (!pipe)
      return std::pair{-1, out};
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe))
      out.append(buffer, n);
    return std::pair{pclose(pipe), out};
  };
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return (dir / name).string();
  };
  // The SQL a script compiles to on a registry of its own; a stop's place in the text is no part
  // of it (the formatted text puts the same feature on another line).
  const auto compiled = [&](const std::string& file, const std::string& registry) {
    std::filesystem::remove(dir / registry);
    const auto [status, out] =
        run(tarnvale + " compile --registry " + (dir / registry).string() + " " + file + " 2>&1");
    EXPECT_EQ(status, 0) << out;
    static const std::regex place(R"(\(line [0-9]+, column [0-9]+\))");
    return std::regex_replace(out, place, "(place)");
  };
  const Case cases[] = {
      {"START TRANSACTION;\nCREATE FEATURES IN tv.s AS SELECT a := 1; -- made\nSELECT tv.s.a, b "
       ":= tv.s.a + 1;\nCOMMIT;\n",
       "START TRANSACTION;\nCREATE FEATURES IN TV.S AS\nSELECT\n    a := 1\n; -- made\nSELECT\n  "
       "  tv.s.a,\n    b := tv.s.a + 1\n;\nCOMMIT;\n"},
      // A ";" inside a text or a raw block ends no statement; comments after the last one stay.
      {"start transaction; -- go\nCREATE FEATURES IN tv.s AS (SELECT a := 1 COMMENT 'x;y', t "
       ":= ';');\ncommit;\n-- end\n",
       "START TRANSACTION; -- go\nCREATE FEATURES IN TV.S AS\nSELECT\n    a := 1 COMMENT "
       "'x;y',\n    t := ';'\n;\nCOMMIT;\n-- end\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string written = write("script.quelm", c.input);
    const auto [status, out] = run(tarnvale + " format " + written + " 2>&1");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, c.expected);
    const std::string formatted = write("formatted.quelm", out);
    const auto [again_status, again] = run(tarnvale + " format " + formatted + " 2>&1");
    EXPECT_EQ(again_status, 0);
    EXPECT_EQ(again, out);
    EXPECT_EQ(compiled(formatted, "formatted.db"), compiled(written, "written.db"));
  }
  const std::string drop =
      "START TRANSACTION;\nCREATE FEATURES IN tv.s AS SELECT a := 1;\nDROP FEATURES tv.s.a;\n"
      "COMMIT;\n";
  const auto [status, out] =
      run(tarnvale + " format " + write("drop.quelm", drop) + " 2>/dev/null");
  EXPECT_NE(status, 0);
  EXPECT_EQ(out, "/* Formatting not supported for this query: multi-statement queries are not "
                 "supported */\n" +
                     drop);
  std::filesystem::remove_all(dir);
}

} // namespace
} // namespace tarnvale::actions
