// The serving runtime's dialect: what each of its printing rules writes, that the text reads back
// in the dialect, and that everything it does not change prints as in Postgres.
#include <gtest/gtest.h>

#include "shared/exceptions.h"

#include <string>
#include <string_view>
#include <vector>

#include "components/translator/sql_text_postprocess.h"
#include "components/translator/sqlg/dialects.h"
#include "components/translator/sqlg/render.h"
#include "shared/datafusion_dialect.h"
#include "sqltree/builders.h"
#include "sqltree/datatype.h"
#include "sqltree/errors.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::sqlg::dialects {
namespace {

namespace st = sqltree;
using st::Kind;
using st::NodePtr;

// Integer literal node, used for the operands and subscripts in the cases below.
NodePtr n(std::int64_t v) {
  return st::literal_number(v);
}
NodePtr c(std::string_view name) {
  return st::column(name);
}

// Prints through the translator's entry point rather than through the node's own sql(). The slice
// test depends on that path, because it expects a refused tree to arrive as shared::UserException.
// The tree is dereferenced at once, so it must not be null.
std::string df(const NodePtr& tree, bool pretty = false) {
  return sqlglot_expression_to_sql(*tree, "datafusion", pretty);
}

// One printing case: a label for the failure trace, the tree to print and the exact text wanted.
// The struct is an aggregate, so cases can leave out the last member and take its default.
struct Golden {
  const char* what;
  NodePtr tree;
  const char* expected;
  // False just for the "query first" case, whose text has a SELECT without brackets as the
  // argument of a call.
  bool parses_alone = true; // SELECT <text> reads back in the dialect
};

// Checks the printed text first and then that it parses. Both are EXPECT checks, so one bad case
// does not hide the ones after it, and the trace names the case that failed.
void expect_goldens(const std::vector<Golden>& cases) {
  for (const auto& g : cases) {
    SCOPED_TRACE(g.what);
    const std::string text = df(g.tree);
    EXPECT_EQ(text, g.expected);
    if (g.parses_alone) {
      // The text is an expression, so it is wrapped as a select item to make a whole statement.
      // This shows only that the text parses; comparing the text after a second print is left to
      // ItsOwnTextReadsBackToTheSameText.
      EXPECT_NO_THROW(st::parse_one("SELECT " + text + " FROM t", "datafusion")) << text;
    }
  }
}

TEST(DataFusionDialect, RegisteredUnderItsNameDerivedFromPostgres) {
  // Loading comes before the lookups by name that follow.
  load_sqlg_dialects();
  // An ASSERT, because the rest of the test dereferences the dialect that the lookup returns.
  ASSERT_TRUE(st::has_dialect("datafusion"));
  // The mixed-case spelling is deliberate: the lookup must find the dialect whose own name is all
  // lower case.
  auto d = st::get_dialect("DataFusion");
  EXPECT_EQ(d, shared::DataFusion());
  EXPECT_EQ(d->name(), "datafusion");
  EXPECT_TRUE(d->derives_from("postgres"));
  // Trees hold subscripts counted from 0 and the printed text counts from 1, so a subscript of 0
  // prints as 0 + 1 = 1. The arr[1] check further down shows the effect.
  EXPECT_EQ(d->settings.index_offset, 1);
  // Postgres itself is untouched.
  EXPECT_EQ(st::array({n(1)})->sql("postgres"), "ARRAY[1]");
  EXPECT_EQ(st::DataType::build("ARRAY<BIGINT>")->sql("postgres"), "BIGINT[]");
  EXPECT_EQ(st::DataType::build("TEXT")->sql("postgres"), "TEXT");
}

// Each type is built from default-dialect text, printed, and then built again from the printed
// text in the runtime's dialect. Element and field types must follow the same rules at any depth:
// TEXT inside two arrays inside the type still has to come out as VARCHAR.
TEST(DataFusionDialect, TypesPrintInTheRuntimesSpelling) {
  struct Case {
    const char* text; // read in the default dialect
    const char* expected;
  };
  const Case cases[] = {
      {"TEXT", "VARCHAR"},
      {"DOUBLE", "DOUBLE"},
      {"FLOAT", "FLOAT"}, // the 32-bit type; the text FLOAT reads as DOUBLE, as in Postgres
      {"TIMESTAMPTZ", "TIMESTAMPTZ"},
      {"BIGINT", "BIGINT"},
      {"TINYINT", "TINYINT"}, // the runtime's own 8-bit integer, not widened as in Postgres
      {"ARRAY<BIGINT>", "ARRAY<BIGINT>"},
      {"ARRAY<TEXT>", "ARRAY<VARCHAR>"},
      {"ARRAY<ARRAY<TEXT>>", "ARRAY<ARRAY<VARCHAR>>"},
      {"ARRAY", "ARRAY"},
      {"STRUCT<a BIGINT>", "STRUCT<a BIGINT>"},
      {"STRUCT<a TEXT, b ARRAY<DOUBLE>>", "STRUCT<a VARCHAR, b ARRAY<DOUBLE>>"},
      {"ARRAY<STRUCT<a BIGINT>>", "ARRAY<STRUCT<a BIGINT>>"},
      {"STRUCT<\"My Field\" BIGINT>", "STRUCT<\"my field\" BIGINT>"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    const NodePtr type = st::DataType::build(k.text);
    EXPECT_EQ(df(type), k.expected);
    // The printed text builds again in the dialect, to the same text.
    if (std::string_view(k.expected) != "FLOAT") {
      // The expected text must be a fixed point: TEXT prints as VARCHAR, and VARCHAR read in the
      // dialect prints as VARCHAR again. FLOAT cannot take part, since reading it gives the 64-bit
      // type, which prints as DOUBLE.
      EXPECT_EQ(df(st::DataType::build(k.expected, "datafusion")), k.expected);
    }
  }
  // Covers the 32-bit type that the loop skips: FLOAT4 is a spelling that reads as that type, and
  // it prints as FLOAT.
  EXPECT_EQ(df(st::DataType::build("FLOAT4", "datafusion")), "FLOAT");
  // STRUCT(...) still reads as a struct type, in a cast as well, and prints as the runtime reads
  // it: between angle brackets.
  EXPECT_EQ(st::DataType::build("STRUCT(a INT)", "datafusion")->text("this"), "STRUCT");
  NodePtr cast = st::parse_one("SELECT CAST(x AS STRUCT(a INT)) FROM t", "datafusion");
  EXPECT_EQ(df(cast), "SELECT CAST(x AS STRUCT<a INT>) FROM t");
  // The TRY_ form must survive printing, and its target type goes through the same type rules as a
  // plain cast, so TEXT inside the array becomes VARCHAR here too.
  EXPECT_EQ(df(st::try_cast(c("x"), "BIGINT")), "TRY_CAST(x AS BIGINT)");
  EXPECT_EQ(df(st::try_cast(c("x"), "ARRAY<TEXT>")), "TRY_CAST(x AS ARRAY<VARCHAR>)");
}

// Builds each node directly instead of parsing text, so a failure points at the printing rule and
// not at the parser. Optional arguments are left out in some cases to pin what is printed in their
// place: a date difference without a unit gets 'day', and a slice without an end prints two
// arguments.
TEST(DataFusionDialect, FunctionsTheRuntimeNamesOtherwise) {
  const NodePtr lam = st::lambda({"x"}, st::gt(c("x"), n(1)));
  expect_goldens({
      {"isinf", st::make(Kind::IsInf, {{"this", c("c")}}), "ISINF(c)"},
      {"isnan", st::make(Kind::IsNan, {{"this", c("c")}}), "ISNAN(c)"},
      {"sign", st::make(Kind::Sign, {{"this", c("c")}}), "SIGNUM(c)"},
      {"median", st::make(Kind::Median, {{"this", c("c")}}), "MEDIAN(c)"},
      {"json extract",
       st::make(Kind::JSONExtract, {{"this", c("j")}, {"expression", st::literal_string("$.a")}}),
       "JSON_GET_JSON(j, '$.a')"},
      {"json scalar",
       st::make(Kind::JSONExtractScalar,
                {{"this", c("j")}, {"expression", st::literal_string("$.a")}}),
       "JSON_AS_TEXT(j, '$.a')"},
      {"filter", st::make(Kind::ArrayFilter, {{"this", c("l")}, {"expression", lam}}),
       "ARRAY_FILTER(l, (x) -> x > 1)"},
      {"transform",
       st::make(Kind::Transform, {{"this", c("l")},
                                  {"expression", st::lambda({"x", "y"}, st::add(c("x"), c("y")))}}),
       "ARRAY_TRANSFORM(l, (x, y) -> x + y)"},
      {"any value", st::make(Kind::AnyValue, {{"this", c("c")}}), "FIRST_VALUE(c)"},
      // The operands print in the reverse of their order in the node; the unit keeps its case.
      {"date diff without unit",
       st::make(Kind::DateDiff, {{"this", c("b")}, {"expression", c("a")}}),
       "DATE_DIFF('day', a, b)"},
      {"date diff by month",
       st::make(Kind::DateDiff,
                {{"this", c("b")}, {"expression", c("a")}, {"unit", st::var("MONTH")}}),
       "DATE_DIFF('MONTH', a, b)"},
      {"slice", st::make(Kind::ArraySlice, {{"this", c("a")}, {"start", n(2)}, {"end", n(4)}}),
       "ARRAY_SLICE(a, 2, 4)"},
      {"slice from", st::make(Kind::ArraySlice, {{"this", c("a")}, {"start", n(2)}}),
       "ARRAY_SLICE(a, 2)"},
      {"slice by step",
       st::make(Kind::ArraySlice,
                {{"this", c("a")}, {"start", n(1)}, {"end", n(9)}, {"step", n(2)}}),
       "ARRAY_SLICE(a, 1, 9, 2)"},
  });
  // A date difference missing its `expression` prints the unit and `this` only (the node cannot
  // be built without one, so it is taken away afterwards).
  NodePtr short_diff = st::make(Kind::DateDiff, {{"this", c("b")}, {"expression", c("a")}});
  short_diff->remove("expression");
  EXPECT_EQ(df(short_diff), "DATE_DIFF('day', b)");
  // A step without an end would slice another range: refused, as the request's coded error.
  NodePtr stepped = st::make(Kind::ArraySlice, {{"this", c("a")}, {"start", n(1)}, {"step", n(2)}});
  // A try block instead of EXPECT_THROW, because the error code has to be checked as well as the
  // type. ADD_FAILURE catches the case where printing succeeds.
  try {
    df(stepped);
    ADD_FAILURE() << "no error";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, st::kErrUnsupported);
  }
}

// A quoted name is lowered and its inner quotes are doubled, so the name a"B becomes "a""b". A
// bare name keeps its case. The null modifiers must follow the closing bracket of the call rather
// than stand inside it.
TEST(DataFusionDialect, IdentifiersLambdasAndNullModifiers) {
  expect_goldens({
      {"quoted", st::column(st::to_identifier("MyCol", true)), "\"mycol\""},
      {"bare", st::column(st::to_identifier("MyCol", false)), "MyCol"},
      {"inner quote", st::column(st::to_identifier("a\"B", true)), "\"a\"\"b\""},
      {"quoted blanks", st::column(st::to_identifier("Total Amount", true)), "\"total amount\""},
      {"ignore nulls",
       st::make(Kind::IgnoreNulls, {{"this", st::make(Kind::FirstValue, {{"this", c("x")}})}}),
       "FIRST_VALUE(x) IGNORE NULLS"},
      {"respect nulls",
       st::make(Kind::RespectNulls, {{"this", st::make(Kind::LastValue, {{"this", c("x")}})}}),
       "LAST_VALUE(x) RESPECT NULLS"},
  });
  // With identify set, a bare name is printed quoted, and then the lower-case rule for quoted
  // names applies to it as well: MyCol becomes "mycol". The node's own sql() is called because df
  // takes no such options.
  st::GenerateOptions identify;
  identify.identify = true;
  EXPECT_EQ(c("MyCol")->sql("datafusion", identify), "\"mycol\"");
  // One parameter keeps its parentheses; quoted names in the body follow the identifier rule.
  const NodePtr lam = st::lambda({"x"}, st::add(st::column(st::to_identifier("X", true)), n(1)));
  EXPECT_EQ(df(lam), "(x) -> \"x\" + 1");
  EXPECT_EQ(df(st::lambda({"x", "y"}, c("y"))), "(x, y) -> y");
}

// Shifts are written as arithmetic on powers of two: 5 shifted left by 3 is 5 * 8 = 40, and 40
// shifted right by 3 is 40 / 8 = 5. A compound left operand needs brackets, since a + 1 * 8 would
// multiply only the 1. Membership is wrapped in a CASE so that searching for NULL gives NULL,
// whatever ARRAY_CONTAINS would return.
TEST(DataFusionDialect, SortShiftsAndMembership) {
  const NodePtr arr = st::array({n(3), n(1), n(2)});
  // Puts the common array in front of the options under test. The options come in by value, so the
  // insert changes only the lambda's own vector.
  auto sort = [&](std::vector<st::Node::ArgEntry> args) {
    args.insert(args.begin(), {"this", arr});
    return st::make(Kind::SortArray, std::move(args));
  };
  expect_goldens({
      {"sort asc", sort({{"asc", st::true_()}, {"nulls_first", st::false_()}}),
       "ARRAY_SORT(MAKE_ARRAY(3, 1, 2), 'ASC', 'NULLS LAST')"},
      {"sort desc", sort({{"asc", st::false_()}, {"nulls_first", st::true_()}}),
       "ARRAY_SORT(MAKE_ARRAY(3, 1, 2), 'DESC', 'NULLS FIRST')"},
      {"sort bare", sort({}), "ARRAY_SORT(MAKE_ARRAY(3, 1, 2), 'ASC', 'NULLS LAST')"},
      {"sort desc only", sort({{"asc", st::false_()}}),
       "ARRAY_SORT(MAKE_ARRAY(3, 1, 2), 'DESC', 'NULLS LAST')"},
      // Only a boolean false sorts descending, only a boolean true puts NULLs first.
      {"sort by text", sort({{"asc", st::literal_string("DESC")}, {"nulls_first", c("f")}}),
       "ARRAY_SORT(MAKE_ARRAY(3, 1, 2), 'ASC', 'NULLS LAST')"},
      // The runtime reads `^` as a XOR.
      {"power of a sum",
       st::make(Kind::Pow, {{"this", st::add(c("a"), n(1))}, {"expression", st::neg(c("k"))}}),
       "POWER(a + 1, -k)"},
      {"left shift", st::make(Kind::BitwiseLeftShift, {{"this", n(5)}, {"expression", n(3)}}),
       "CAST(5 * CAST(POWER(2, 3) AS BIGINT) AS BIGINT)"},
      {"right shift", st::make(Kind::BitwiseRightShift, {{"this", n(40)}, {"expression", n(3)}}),
       "CAST(40 / CAST(POWER(2, 3) AS BIGINT) AS BIGINT)"},
      {"shift by a column",
       st::make(Kind::BitwiseLeftShift, {{"this", st::add(c("a"), n(1))}, {"expression", c("k")}}),
       "CAST((a + 1) * CAST(POWER(2, k) AS BIGINT) AS BIGINT)"},
      {"shift by a negative count",
       st::make(Kind::BitwiseRightShift, {{"this", c("a")}, {"expression", st::neg(n(2))}}),
       "CAST(a / CAST(POWER(2, -2) AS BIGINT) AS BIGINT)"},
      {"contains",
       st::make(Kind::ArrayContains, {{"this", st::array({n(1), n(2)})}, {"expression", n(2)}}),
       "CASE WHEN 2 IS NULL THEN NULL ELSE ARRAY_CONTAINS(MAKE_ARRAY(1, 2), 2) END"},
      {"contains null",
       st::make(Kind::ArrayContains, {{"this", c("l")}, {"expression", st::null()}}),
       "CASE WHEN NULL IS NULL THEN NULL ELSE ARRAY_CONTAINS(l, NULL) END"},
  });
}

// A struct prints as alternating names and values. The name comes from the key of a PropertyEQ or
// from an alias; a value with neither is named after its position, counted from 1 over all the
// fields. With a and b named, the third value is therefore field_3 and not field_1. Comparisons
// used as array elements get brackets, while AND and IS NULL do not.
TEST(DataFusionDialect, ArraysAndStructsAsRuntimeCalls) {
  const NodePtr query = st::select({c("x")})->from_(st::table("t"));
  expect_goldens({
      {"empty array", st::array({}), "MAKE_ARRAY()"},
      {"comparisons wrapped", st::array({n(1), st::eq(n(2), n(2)), st::literal_string("x")}),
       "MAKE_ARRAY(1, (2 = 2), 'x')"},
      {"every comparison kind",
       st::array({st::neq(c("a"), n(1)), st::gt(c("a"), n(1)), st::gte(c("a"), n(1)),
                  st::lt(c("a"), n(1)), st::lte(c("a"), n(1))}),
       "MAKE_ARRAY((a <> 1), (a > 1), (a >= 1), (a < 1), (a <= 1))"},
      // Other conditions and an element already in parentheses print as they are.
      {"other conditions",
       st::array(
           {st::and_({c("p"), c("q")}), st::is_null(c("a")), st::paren(st::eq(c("a"), n(1)))}),
       "MAKE_ARRAY(p AND q, a IS NULL, (a = 1))"},
      {"query first", st::array({query, n(1)}), "MAKE_ARRAY(SELECT x FROM t)", false},
      {"query later", st::array({n(1), st::subquery(query)}), "MAKE_ARRAY(1, (SELECT x FROM t))"},
      {"nested", st::array({st::array({n(1)}), st::array({})}),
       "MAKE_ARRAY(MAKE_ARRAY(1), MAKE_ARRAY())"},
      {"struct",
       st::make(
           Kind::Struct,
           {{"expressions",
             st::NodeList{st::make(Kind::PropertyEQ,
                                   {{"this", st::to_identifier("a")}, {"expression", n(1)}}),
                          st::alias_(st::literal_string("x"), "b"), st::literal_number(2.5)}}}),
       "NAMED_STRUCT('a', 1, 'b', 'x', 'field_3', 2.5)"},
      {"empty struct", st::make(Kind::Struct), "NAMED_STRUCT()"},
      {"field numbers count named fields",
       st::make(Kind::Struct,
                {{"expressions",
                  st::NodeList{st::make(Kind::PropertyEQ,
                                        {{"this", st::to_identifier("a")}, {"expression", n(1)}}),
                               n(2)}}}),
       "NAMED_STRUCT('a', 1, 'field_2', 2)"},
      // Field names are the tree's text: no case change, no identifier quoting.
      {"quoted key",
       st::make(
           Kind::Struct,
           {{"expressions",
             st::NodeList{st::make(Kind::PropertyEQ, {{"this", st::to_identifier("My Field", true)},
                                                      {"expression", n(1)}}),
                          st::make(Kind::PropertyEQ, {{"this", st::literal_string("K")},
                                                      {"expression", st::array({n(1)})}})}}}),
       "NAMED_STRUCT('My Field', 1, 'K', MAKE_ARRAY(1))"},
  });
}

// Takes the expected text from the Postgres printer at run time, so these forms follow Postgres if
// its printing changes. The interval is the exception and has its text written out.
TEST(DataFusionDialect, WhatItDoesNotChangePrintsAsPostgres) {
  const std::vector<NodePtr> trees = {
      st::interval(st::literal_string("5"), "DAY"),
      st::make(Kind::RegexpLike, {{"this", c("s")}, {"expression", st::literal_string("a.*")}}),
      st::make(Kind::ArrayConcat, {{"this", c("a")}, {"expressions", st::NodeList{c("b")}}}),
      st::cast(c("x"), "BIGINT"),
      st::bracket(c("arr"), n(0)),
  };
  for (const auto& t : trees) {
    SCOPED_TRACE(t->sql("postgres"));
    if (t->kind() == Kind::Interval) // the unit after the quoted amount
      EXPECT_EQ(df(t), "INTERVAL '5' DAY");
    else
      EXPECT_EQ(df(t), t->sql("postgres"));
  }
  // Pins the literal text as well, since the loop would still pass if both dialects printed the
  // same wrong subscript.
  EXPECT_EQ(df(st::bracket(c("arr"), n(0))), "arr[1]");
  EXPECT_EQ(df(st::interval(st::literal_string("5"), "DAY")), "INTERVAL '5' DAY");
}

// The layout may add line breaks and indents but must not change which forms are chosen. The
// brackets added around a comparison in an array are spread over lines, while the CASE around the
// membership test stays on one line here.
TEST(DataFusionDialect, PrettyLayoutKeepsTheRuntimeForms) {
  NodePtr q =
      st::select({st::alias_(st::array({c("a"), st::eq(c("b"), n(1))}), "arr")})
          ->from_(st::table("t"))
          ->where({st::make(Kind::ArrayContains, {{"this", c("l")}, {"expression", c("v")}})});
  const std::string text = df(q, true);
  EXPECT_EQ(text, "SELECT\n  MAKE_ARRAY(a, (\n    b = 1\n  )) AS arr\nFROM t\nWHERE\n  CASE WHEN "
                  "v IS NULL THEN NULL ELSE ARRAY_CONTAINS(l, v) END");
  EXPECT_NO_THROW(st::parse_one(text, "datafusion"));
}

// DataFusion text read in the dialect and printed again means what it meant (the text
// post-processing parses and regenerates it).
TEST(DataFusionDialect, ItsOwnTextReadsBackToTheSameText) {
  // Each text must already be in the printer's exact spelling, because it is compared with its own
  // reprint. This catches rules that would apply twice: the CASE around ARRAY_CONTAINS must not
  // gain a second CASE, (a = 1) must not gain a second pair of brackets, and reading arr[1] must
  // undo the offset that printing adds.
  const char* texts[] = {
      "SELECT ARRAY_SORT(l, 'DESC', 'NULLS FIRST') FROM t",
      "SELECT ARRAY_SORT(l, 'ASC', 'NULLS LAST') FROM t",
      "SELECT ARRAY_FILTER(l, (x) -> x > 1), ARRAY_TRANSFORM(l, (x) -> x + 1) FROM t",
      "SELECT MAKE_ARRAY(1, (a = 1)), MAKE_ARRAY() FROM t",
      "SELECT NAMED_STRUCT('a', 1, 'b', MAKE_ARRAY(2)) FROM t",
      "SELECT TRY_CAST(x AS BIGINT), CAST(x AS ARRAY<VARCHAR>), CAST(x AS STRUCT<a BIGINT>) FROM t",
      "SELECT SIGNUM(x), ISNAN(x), ISINF(x), MEDIAN(x) FROM t",
      "SELECT JSON_GET_JSON(j, 'a'), JSON_AS_TEXT(j, 'a') FROM t",
      "SELECT ARRAY_SLICE(a, 1, 2), ARRAY_SLICE(a, 2) FROM t",
      "SELECT CASE WHEN v IS NULL THEN NULL ELSE ARRAY_CONTAINS(l, v) END FROM t",
      "SELECT CAST(5 * CAST(POWER(2, 3) AS BIGINT) AS BIGINT) FROM t",
      "SELECT \"my col\", arr[1], INTERVAL '5' DAY FROM t",
  };
  load_sqlg_dialects();
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    NodePtr tree;
    // An ASSERT, so that a text that fails to parse ends the test before df dereferences an empty
    // tree. The tree is declared outside because the macro runs its statement in a scope of its
    // own.
    ASSERT_NO_THROW(tree = st::parse_one(text, "datafusion"));
    EXPECT_EQ(df(tree), text);
  }
}

// The text post-processing reaches the dialect through the language: DuckDB text becomes the
// runtime's forms, and the runtime's text pretty prints and optimises in its own dialect.
TEST(DataFusionDialect, TextPostProcessingWritesAndReadsIt) {
  using shared::LanguageEnum;
  // The source gives only a direction for LIST_SORT, so the null order must be written out as
  // 'NULLS LAST'. The result comes back in the pretty layout without asking for it.
  EXPECT_EQ(sqlglot_transpile(LanguageEnum::DUCKDB, LanguageEnum::DATAFUSION,
                              "SELECT [1, 2] AS a, LIST_SORT(l, 'DESC') AS b, {'k': 1} AS c"),
            "SELECT\n  MAKE_ARRAY(1, 2) AS a,\n  ARRAY_SORT(l, 'DESC', 'NULLS LAST') AS b,\n"
            "  NAMED_STRUCT('k', 1) AS c");
  // The same text goes through both calls to tell them apart: pretty printing leaves 1 + 1 as
  // written, while optimising folds it to 2. Both must keep the brackets around the single lambda
  // parameter.
  const std::string runtime = "SELECT ARRAY_FILTER(l, (x) -> x > 1 + 1) AS f FROM t";
  EXPECT_EQ(sqlglot_pretty_print(LanguageEnum::DATAFUSION, runtime),
            "SELECT\n  ARRAY_FILTER(l, (x) -> x > 1 + 1) AS f\nFROM t");
  EXPECT_EQ(sqltree_optimize(LanguageEnum::DATAFUSION, runtime),
            "SELECT\n  ARRAY_FILTER(l, (x) -> x > 2) AS f\nFROM t");
}

// The runtime's parser spends a level of its nesting limit on each bracket: none is printed
// around a text nothing can cut into, and every bracket that groups is kept.
TEST(DataFusionDialect, ReadsAsOneOperandOnlyATextNothingCanCutInto) {
  struct Case {
    std::string_view text;
    bool one;
  };
  // The false cases include texts that look closed at both ends but are not one unit. In (a) + (b)
  // the first bracket closes before the end, and 'a' || 'b' starts and ends with a quote in the
  // same way. A bracket inside a string must not count, as in mod(f(x), 'a)b'). Empty text and
  // unclosed strings also give false.
  constexpr Case kCases[] = {
      {"x", true},
      {"\"a\"\"b\"", true},
      {"step_x.\"x\"", true},
      {"1e37", true},
      {"'it''s'", true},
      {"''", true},
      {"CAST(x AS DOUBLE)", true},
      {"mod(f(x), 'a)b')", true},
      {"(a + b)", true},
      {"", false},
      {"-1", false},
      {"a + b", false},
      {"f(x) + g(y)", false},
      {"(a) + (b)", false},
      {"'a' || 'b'", false},
      {"x IS NULL", false},
      {"DOUBLE '7.0'", false},
      {"f(x)[1]", false},
      {"'unclosed", false},
      {"f('", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shared::datafusion_reads_as_one_operand(c.text), c.one);
  }
}

TEST(DataFusionDialect, PrintsBracketsOnlyWhereTheyGroup) {
  // The returned dialect is not used; the call comes first because the loop then looks the dialect
  // up by name.
  shared::DataFusion();
  struct Case {
    std::string_view sql;
    std::string_view printed;
  };
  // Brackets around a name, literal or call go, at any depth. Those around an operation stay where
  // dropping them could change the result: with 10, 5 and 2, x - (y - z) is 7 but x - y - z is 3.
  // They also stay around the first subtraction in (x - y) - z, where the value would be the same.
  // Without its brackets -(-1) would print as --1, and two dashes start a comment in SQL.
  constexpr Case kCases[] = {
      {"SELECT (x) % (CAST('7.0' AS DOUBLE))", "SELECT x % CAST('7.0' AS DOUBLE)"},
      {"SELECT ((((x))))", "SELECT x"},
      {"SELECT (mod(x, 7)) + (1)", "SELECT MOD(x, 7) + 1"},
      {"SELECT (x - y) - z", "SELECT (x - y) - z"},
      {"SELECT x - (y - z)", "SELECT x - (y - z)"},
      {"SELECT (x + 1) * 2", "SELECT (x + 1) * 2"},
      {"SELECT -(-1)", "SELECT -(-1)"},
      {"SELECT ('a') || ('b')", "SELECT 'a' || 'b'"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.sql);
    const NodePtr tree = st::parse_one(c.sql, shared::kDataFusionName);
    // Generates straight from the tree library, without the translator's entry point that df uses,
    // so the bracket rule is shown to belong to the dialect itself.
    EXPECT_EQ(st::generate(*tree, shared::kDataFusionName), c.printed);
  }
}

} // namespace
} // namespace tarnvale::translator::sqlg::dialects
