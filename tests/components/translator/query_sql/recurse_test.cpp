// The text work of the RECURSE stage: reading the body (WHILE text, step and prev references),
// writing the inner Quelm query and its placeholder rows, unwrapping compiled SQL, cutting the
// user's columns and WHILE condition out of compiled SQL and rewriting them for the recursive
// member, and the CTE templates.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/translator/query_sql/recurse.h"
#include "components/translator/query_sql/recurse_assembly.h"
#include "datamodel/types/Type.h"

namespace tarnvale::translator {
namespace {

using Strings = std::vector<std::string>;

datamodel::TypePtr scalar(const char* name) {
  return std::make_shared<datamodel::ScalarType>(name);
}

TEST(RecurseBody, ParsingFindsTheConditionAndTheReferences) {
  // The parse writes the condition as the cleaned text does: names upper-cased.
  const RecurseBodyFacts facts = _parse_raw_query(
      "SELECT step[b] + prev[y] AS x, STEP[a] AS a, step[b] AS c WHILE prev[y] < 3");
  EXPECT_EQ(facts.while_text, std::optional<std::string>("PREV[Y] < 3"));
  EXPECT_EQ(facts.step_refs, (Strings{"B", "A"}));
  EXPECT_EQ(facts.prev_refs, (Strings{"Y"}));
  // Another row's field is neither.
  EXPECT_TRUE(_parse_raw_query("SELECT other[x] AS x").step_refs.empty());
  EXPECT_FALSE(_parse_raw_query("SELECT prev[x] AS x").while_text);
  // A body that does not parse: no condition, the step refs of the text search.
  const RecurseBodyFacts broken = _parse_raw_query("SELECT step[ amount ] +* AS");
  EXPECT_FALSE(broken.while_text);
  EXPECT_EQ(broken.step_refs, (Strings{"AMOUNT"}));
  EXPECT_TRUE(broken.prev_refs.empty());
  // The text search adds what the walk did not find, in any letter case.
  EXPECT_EQ(_step_refs_from_raw_query("step[a] + Step[c]", {"A"}), (Strings{"A", "C"}));
  EXPECT_TRUE(_step_refs_from_raw_query("prev[a]").empty());
}

TEST(RecurseInnerQuery, TheBodyBecomesAQueryOverPrevAndStep) {
  const std::vector<RowField> seed = {{"N", scalar("BIGINT")}, {"Order.Total", scalar("DOUBLE")}};
  const auto [plain, plain_while] =
      _build_inner_quelm("SELECT prev[n] + 1 AS n WHERE prev[n] < 3", seed, "SELECT 1 AS prev",
                         std::nullopt, std::nullopt, "prev[n] < 3");
  EXPECT_TRUE(plain_while);
  EXPECT_EQ(plain, "WITH PREV := INPUT(ROW<n BIGINT, order_total DOUBLE>) SELECT prev[n] + 1 AS n"
                   ", RECURSE_WHILE := (prev[n] < 3) FOR PREV := BIND_COLUMNS(prev FROM SQL("
                   "SELECT 1 AS prev));");
  // A body with its own WITH continues the declarations; WITHIN does not count as WITH.
  const std::vector<RowField> step = {{"S", scalar("VARCHAR")}};
  EXPECT_EQ(_build_inner_quelm("with d := prev[n] SELECT d AS n", seed, "SELECT a AS prev", step,
                               "SELECT b AS step")
                .first,
            "WITH PREV := INPUT(ROW<n BIGINT, order_total DOUBLE>), STEP := INPUT(ROW<s VARCHAR>), "
            "d := prev[n] SELECT d AS n FOR (PREV, STEP) := BIND_COLUMNS(prev, step FROM SQL("
            "SELECT a AS prev, b AS step));");
  EXPECT_NE(_build_inner_quelm("WITHIN_X AS n", seed, "SELECT 1 AS prev").first.find(" WITHIN_X"),
            std::string::npos);
  // The condition is cut at its last occurrence with its keyword in any case; one not found
  // leaves the body whole and still adds the column.
  EXPECT_EQ(_body_without_while("SELECT x < 1 AS a while x < 1", "x < 1"), "SELECT x < 1 AS a");
  EXPECT_EQ(_body_without_while("SELECT a AS a", "b > 2"), "SELECT a AS a");
  EXPECT_NE(_build_inner_quelm("SELECT a AS a", seed, "S", std::nullopt, std::nullopt, "b > 2")
                .first.find("SELECT a AS a, RECURSE_WHILE := (b > 2)"),
            std::string::npos);
}

TEST(RecurseInnerQuery, PlaceholderRowsAndTheCompiledSqlWrapper) {
  const auto row = datamodel::row_type({{"x", scalar("BIGINT")}});
  const std::vector<RowField> fields = {{"A.B", scalar("VARCHAR")}, {"R", row}};
  EXPECT_EQ(_struct_pack_dummy(fields),
            "STRUCT_PACK(\"a_b\" := CAST(0 AS VARCHAR), \"r\" := NULL::ROW(\"x\" BIGINT))");
  EXPECT_EQ(_struct_pack_dummy({}), "STRUCT_PACK()");
  EXPECT_EQ(_null_cast(scalar("BIGINT")), "NULL::BIGINT");
  EXPECT_EQ(_struct_pack_sql_for_prev({{"Order.Total", scalar("DOUBLE")}}),
            "STRUCT_PACK(\"order.total\" := r.\"ORDER.TOTAL\")");
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/* START_OF_QUERY reference: r */\n\nSELECT 1\n/* END_OF_QUERY reference: r */",
       "SELECT 1"},
      {"  SELECT 1  ", "SELECT 1"},
      {"/* START_OF_QUERY never closed SELECT 1", "/* START_OF_QUERY never closed SELECT 1"},
      {"SELECT 1 /* END_OF_QUERY */ -- tail", "SELECT 1 /* END_OF_QUERY */ -- tail"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_strip_query_sql_wrapper(c.in), c.out) << c.in;
}

// Select lists end at the FROM of their own level; literals, quoted names and nested queries do
// not cut them (a plain pattern search would stop at the first FROM anywhere).
TEST(RecurseBodySql, SelectListsAndColumnsRespectLiteralsAndNesting) {
  const Strings lists = _select_lists(
      "WITH a AS (SELECT 'x FROM y' AS \"L\", (SELECT 1 FROM t) AS \"N\" FROM s) SELECT \"L\" "
      "FROM a");
  EXPECT_EQ(lists, (Strings{"'x FROM y' AS \"L\", (SELECT 1 FROM t) AS \"N\"", "1", "\"L\""}));
  struct Case {
    const char* raw;
    Strings columns;
  };
  const Case cases[] = {
      {"a, f(b, c), d", {"a", "f(b, c)", "d"}},
      {"'a, b' AS \"X\", c", {"'a, b' AS \"X\"", "c"}},
      {"\"a,b\" AS \"X\"", {"\"a,b\" AS \"X\""}},
      {"a,", {"a"}},
      {"a,,b", {"a", "", "b"}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_split_select_columns(c.raw), c.columns) << c.raw;
}

TEST(RecurseBodySql, AColumnsExpressionIsWhatStandsBeforeItsAlias) {
  struct Case {
    Strings parts;
    const char* alias;
    std::optional<std::string> expr;
  };
  const Case cases[] = {
      {{"x + 1 as \"DEPTH\""}, "DEPTH", "x + 1"},
      {{"CASE WHEN a THEN 'b AS \"DEPTH\"' END AS \"OTHER\"", "2 AS \"DEPTH\""}, "DEPTH", "2"},
      {{"1 AS \"XDEPTH\""}, "DEPTH", std::nullopt},
      {{"1 AS \"X\"\"DEPTH\""}, "DEPTH", std::nullopt},
      {{"1 AS \"OTHER\""}, "DEPTH", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_find_column_expr(c.parts, c.alias), c.expr) << c.parts.front();
}

TEST(RecurseBodySql, PrevAndStepReferencesBecomeRowColumns) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"\"PREV\".\"n\" + prev.\"M\"", "R.\"N\" + R.\"M\""},
      {"Prev.\"x\" || 'PREV.\"x\"'", "R.\"X\" || 'PREV.\"x\"'"},
      {"PREV.n", "PREV.n"},
      {"\"STEP\".\"node\" + step.\"k\"", "sf.\"NODE\" + sf.\"K\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(_rewrite_step_to_sf(_rewrite_prev_to_r(c.in)), c.out) << c.in;
}

TEST(RecurseBodySql, UserFieldsInlineEarlierFieldsAndPassThroughTheRest) {
  const std::string body = "WITH s1 AS (SELECT \"PREV\".\"t\" + \"STEP\".\"n\" AS \"TOTAL\", "
                           "\"HOP\" AS \"HOP\" FROM src), s2 AS (SELECT \"TOTAL\", "
                           "\"STEP\".\"nx\" AS \"HOP\", \"TOTAL\" * 2 AS \"DOUBLE\", \"LATER\" + 1 "
                           "AS \"EARLY\", 'a$1\\b' AS \"LATER\" FROM s1) SELECT * FROM s2";
  const std::vector<RecurseUserField> fields = {{"total", "TOTAL"},   {"hop", "HOP"},
                                                {"double", "DOUBLE"}, {"early", "EARLY"},
                                                {"later", "LATER"},   {"gone", "GONE"}};
  EXPECT_EQ(_extract_user_select_from_body_sql(body, fields),
            (Strings{"R.\"T\" + sf.\"N\" AS \"TOTAL\"", "sf.\"NX\" AS \"HOP\"",
                     "(R.\"T\" + sf.\"N\") * 2 AS \"DOUBLE\"", "\"LATER\" + 1 AS \"EARLY\"",
                     "'a$1\\b' AS \"LATER\"", "sf.\"GONE\" AS \"GONE\""}));
  // Longer aliases first; a qualified name is a row's column and stays.
  EXPECT_EQ(_rewrite_body_expr_for_recursive_member("\"AB\" + \"A\" + R.\"A\"",
                                                    {{"A", "1"}, {"AB", "\"A\""}}),
            "1 + 1 + R.\"A\"");
  // Only an unqualified column reference names a user field: not a field of a STRUCT type, a
  // field access or a lambda's parameter.
  EXPECT_EQ(_rewrite_body_expr_for_recursive_member(
                "CAST(sf.\"INFO\" AS STRUCT(\"amt\" INT)).\"amt\" + \"AMT\" + "
                "list_sum(list_transform([1], \"amt\" -> \"amt\" + 1))",
                {{"AMT", "sf.\"A\" - 1"}}),
            "CAST(sf.\"INFO\" AS STRUCT(\"amt\" INT)).\"amt\" + (sf.\"A\" - 1) + "
            "LIST_SUM(LIST_TRANSFORM([1], \"amt\" -> \"amt\" + 1))");
}

TEST(RecurseBodySql, TheWhileConditionReadsTheRecursiveMembersColumns) {
  const std::string body = "SELECT \"PREV\".\"total\" + 1 AS \"TOTAL\" FROM a; SELECT \"TOTAL\" < "
                           "\"PREV\".\"total\" AND 'AS \"RECURSE_WHILE\"' <> '' AS "
                           "\"RECURSE_WHILE\" FROM b";
  EXPECT_EQ(_extract_while_condition_for_traversal(body, {"R.\"TOTAL\" + 1 AS \"TOTAL\""}),
            std::optional<std::string>(
                "(R.\"TOTAL\" + 1) < R.\"TOTAL\" AND 'AS \"RECURSE_WHILE\"' <> ''"));
  EXPECT_FALSE(_extract_while_condition_for_traversal("SELECT 1 AS \"X\" FROM a", {}));
}

TEST(RecurseAssembly, TemplatesLeaveOutWhatIsEmpty) {
  const std::string traversal =
      assemble_recurse_traversal_cte_body({.seed_ref = "s",
                                           .via_field = "StartKey",
                                           .bind_feature_upper = "NODE",
                                           .follow_feature_upper = "NEXT",
                                           .max_level = "3",
                                           .null_casts = {},
                                           .user_select_parts = {},
                                           .step_source_sql = "\n  SELECT 1\n ",
                                           .while_condition_sql = std::nullopt});
  EXPECT_NE(traversal.find("s.\"startkey\" AS __traversal_key"), std::string::npos) << traversal;
  EXPECT_NE(traversal.find("AS __path\n"), std::string::npos) << traversal;
  // The step rows come once per edge, however often a node is bound.
  EXPECT_NE(
      traversal.find("JOIN (\n        SELECT DISTINCT * FROM (\n        SELECT 1\n        ) AS "
                     "step_rows\n    ) sf ON R.__traversal_key = sf.\"NODE\""),
      std::string::npos)
      << traversal;
  EXPECT_NE(traversal.find("= FALSE AND R.level < 3"), std::string::npos) << traversal;
  const std::string iterative =
      assemble_recurse_iterative_cte_body({.anchor_fields = {{"N", "s.\"n\""}},
                                           .recursive_fields = {{"N", "__inner.\"N\""}},
                                           .inner_query_sql = "SELECT 1",
                                           .has_while = true,
                                           .max_level = "100"});
  EXPECT_NE(iterative.find("WHERE __inner.\"RECURSE_WHILE\" AND R.level < 100"), std::string::npos)
      << iterative;
}

} // namespace
} // namespace tarnvale::translator
