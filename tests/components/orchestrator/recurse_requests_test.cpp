// RECURSE in whole requests: the rows DuckDB computes from the SQL of both emitters (and at every
// optimisation level) for the iterative form (MAX_LEVEL, WHILE, a body with its own WITH) and for
// the traversal form over VIA / BIND TO / FOLLOW through a cycle; the coded refusals of the
// rewrite, the stage and the output type; an empty MAX_LEVEL; the pipeline records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/parser/parser_native.h"
#include "components/registry/functions.h"
#include "components/translator/antlr.h"
#include "components/translator/fetch.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "components/translator/query_sql/recurse.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/config.h"
#include "shared/context_vars.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"
#include "sqltree/parser.h"

namespace tarnvale::translator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = functions::sql::testing_support;
using Rows = std::vector<std::string>;
using Strings = std::vector<std::string>;

const std::vector<std::string> kEveryLevel = {
    "default", "none", "flat", "flat_collapsed", "flat_collapsed_pruned", "flat_collapsed_opt"};

class RecurseRequests : public ts::CatalogueRequestTest {
protected:
  // The sorted rows of `columns` over the request's SQL; both emitters agree at every optimisation
  // level.
  static Rows rows(const std::string& query, const std::string& columns) {
    return ts::rows_on_both_emitters(query, columns);
  }

  // The request's DuckDB SQL compiled in developer mode, its debug files written to a folder of
  // the test's own.
  static std::string compile_in_developer_mode(const std::string& query, SqlEmitter emitter,
                                               const std::string& level) {
    const ts::DeveloperModeSettings developer("tv_recurse_developer");
    return ts::compile_request(query, LanguageEnum::DUCKDB, emitter, level, "debug");
  }

  // rows() of the SQL that developer mode compiles, on both emitters at every level.
  static Rows rows_in_developer_mode(const std::string& query, const std::string& columns) {
    std::vector<Rows> answers;
    for (const std::string& level : kEveryLevel)
      for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
        SCOPED_TRACE(std::string(emitter == SqlEmitter::JINJA ? "templates" : "syntax tree") +
                     ", " + level + ", developer mode");
        const std::string sql = compile_in_developer_mode(query, emitter, level);
        answers.push_back(
            ts::duckdb_rows("SELECT " + columns + " FROM (" + sql + ") AS q ORDER BY ALL"));
        EXPECT_EQ(answers.back(), answers.front()) << sql;
      }
    return answers.front();
  }

  static shared::UserException error_of(const std::string& query,
                                        LanguageEnum language = LanguageEnum::DUCKDB) {
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      try {
        ts::compile_request(query, language, emitter);
        ADD_FAILURE() << "compiles: " << query;
      } catch (const shared::UserException& e) {
        if (emitter == SqlEmitter::JINJA)
          return e;
      }
    }
    return shared::UserException("NONE", "");
  }
};

// The graph 1 -> 2 -> 3 -> 1 (a cycle) and 4 -> 5 -> (nothing); every node is a row of the step
// source.
constexpr const char* kGraph = R"(
WITH
    node := INPUT(BIGINT),
    next_node := CASE node WHEN 1 THEN 2 WHEN 2 THEN 3 WHEN 3 THEN 1 WHEN 4 THEN 5 END,
)";
constexpr const char* kGraphRows = R"(
SELECT node, path
FOR node := BIND_VALUES(ARRAY[1, 2, 3, 4, 5]);)";

TEST_F(RecurseRequests, IterativeFormStopsAtItsConditionOrAtMaxLevel) {
  // WHILE reads the previous level: the level whose n reaches 5 is the last one.
  EXPECT_EQ(rows("SELECT ROW(1 AS n, 1 AS f).RECURSE(SELECT prev[n] + 1 AS n, "
                 "prev[f] * (prev[n] + 1) AS f WHILE prev[n] < 5 MAX_LEVEL 10) AS X;",
                 "CAST(X AS VARCHAR)"),
            Rows{"[{'level': 0, 'is_cycle': false, 'n': 1, 'f': 1}, "
                 "{'level': 1, 'is_cycle': false, 'n': 2, 'f': 2}, "
                 "{'level': 2, 'is_cycle': false, 'n': 3, 'f': 6}, "
                 "{'level': 3, 'is_cycle': false, 'n': 4, 'f': 24}, "
                 "{'level': 4, 'is_cycle': false, 'n': 5, 'f': 120}]"});
  // Line comments ending the body and the condition (as FORMAT writes them) end only their line.
  EXPECT_EQ(rows("SELECT ROW(1 AS n, 1 AS f).RECURSE(SELECT n := prev[n] + 1, f := prev[f] * "
                 "(prev[n] + 1) -- the body\n WHILE prev[n] < 3 -- the condition\n MAX_LEVEL 10) "
                 "AS X;",
                 "CAST(X AS VARCHAR)"),
            Rows{"[{'level': 0, 'is_cycle': false, 'n': 1, 'f': 1}, "
                 "{'level': 1, 'is_cycle': false, 'n': 2, 'f': 2}, "
                 "{'level': 2, 'is_cycle': false, 'n': 3, 'f': 6}]"});
  // Comments between WHILE and its condition (the request was refused as a syntax error).
  for (const char* between : {"/* c */", "-- c\n", "/* c */ -- d\n /* e */"}) {
    SCOPED_TRACE(between);
    EXPECT_EQ(rows(std::string("SELECT ROW(1 AS n).RECURSE(SELECT prev[n] + 1 AS n WHILE ") +
                       between + " prev[n] < 3 MAX_LEVEL 10) AS X;",
                   "CAST(X AS VARCHAR)"),
              Rows{"[{'level': 0, 'is_cycle': false, 'n': 1}, {'level': 1, 'is_cycle': false, "
                   "'n': 2}, {'level': 2, 'is_cycle': false, 'n': 3}]"});
  }
  // Without WHILE, levels 0 to MAX_LEVEL.
  EXPECT_EQ(rows("SELECT ROW(1 AS n).RECURSE(SELECT prev[n] * 2 AS n MAX_LEVEL 3) AS X;",
                 "CAST(X AS VARCHAR)"),
            Rows{"[{'level': 0, 'is_cycle': false, 'n': 1}, {'level': 1, 'is_cycle': false, "
                 "'n': 2}, {'level': 2, 'is_cycle': false, 'n': 4}, {'level': 3, 'is_cycle': "
                 "false, 'n': 8}]"});
}

// A body with its own WITH, a literal written with a doubled quote, a seed field the body does
// not output (computed along, left out of the rows) and an output the seed lacks (NULL at level 0,
// of its own type).
TEST_F(RecurseRequests, IterativeBodiesKeepTheirDefinitionsLiteralsAndFields) {
  EXPECT_EQ(rows("SELECT ROW(1 AS n, 'it''s' AS s, 7 AS kept).RECURSE(WITH d := prev[n] * 2 "
                 "SELECT d + 1 AS n, CONCAT(prev[s], '!') AS s, 'k' AS extra "
                 "WHILE prev[n] < 3 MAX_LEVEL 5) AS X;",
                 "CAST(X AS VARCHAR)"),
            Rows{"[{'level': 0, 'is_cycle': false, 'n': 1, 's': 'it\\'s', 'extra': NULL}, "
                 "{'level': 1, 'is_cycle': false, 'n': 3, 's': 'it\\'s!', 'extra': k}]"});
  // An outer value carried in the seed, as the refusal of an outer read advises, with NULL rows.
  EXPECT_EQ(rows("WITH k := INPUT(BIGINT), n0 := INPUT(BIGINT) SELECT n0, ROW(n0 AS n, k AS k)"
                 ".RECURSE(SELECT prev[n] + prev[k] AS n, prev[k] AS k MAX_LEVEL 2) AS X "
                 "FOR (n0, k) := BIND_VALUES(ARRAY[ROW(1, 5), ROW(NULL::BIGINT, 5), "
                 "ROW(2, NULL::BIGINT)]);",
                 "n0, CAST(list_transform(X, e -> e.n) AS VARCHAR)"),
            (Rows{"1|[1, 6, 11]", "2|[2, NULL, NULL]", "NULL|[NULL, NULL, NULL]"}));
}

// A NULL seed row (not a row of NULL fields) is level 0 alone in both forms: the iterative form
// stepped from its NULL fields as from a row, a body that reads past a NULL then computing levels
// out of nothing.
TEST_F(RecurseRequests, ANullSeedIsLevelZeroAlone) {
  const std::string seed = "WITH node := INPUT(BIGINT), next_node := node + 1, s := CASE WHEN "
                           "node = 2 THEN NULL::ROW<n BIGINT> ELSE ROW(node AS n) END ";
  const std::string rows_of = " FOR node := BIND_VALUES(ARRAY[1, 2, NULL::BIGINT]);";
  EXPECT_EQ(rows(seed +
                     "SELECT node, x := s.RECURSE(SELECT COALESCE(prev[n], 0) + 1 AS n "
                     "MAX_LEVEL 2)" +
                     rows_of,
                 "node, CAST(list_transform(x, e -> e.level || ':' || COALESCE(e.n::VARCHAR, "
                 "'-')) AS VARCHAR)"),
            (Rows{"1|['0:1', '1:2', '2:3']", "2|['0:-']", "NULL|['0:-', '1:1', '2:2']"}));
  EXPECT_EQ(rows(seed +
                     "SELECT node, x := s.RECURSE(SELECT step[next_node] AS hop VIA n BIND TO "
                     "node FOLLOW next_node MAX_LEVEL 2)" +
                     rows_of,
                 "node, CAST(list_transform(x, e -> e.level || ':' || COALESCE(e.hop::VARCHAR, "
                 "'-')) AS VARCHAR)"),
            (Rows{"1|['0:-', '1:2', '2:3']", "2|['0:-']", "NULL|['0:-']"}));
}

// Each node walks the graph; the row that meets a key already on its path is flagged and ends
// the branch; a FOLLOW value that matches no row ends it too.
TEST_F(RecurseRequests, TraversalFollowsTheGraphAndStopsAtCycles) {
  const std::string query = std::string(kGraph) +
                            "    path := ROW(node AS start).RECURSE(SELECT step[next_node] AS hop "
                            "VIA start BIND TO node FOLLOW next_node MAX_LEVEL 10)" +
                            kGraphRows;
  const std::string row = "{'level': 0, 'is_cycle': false, 'hop': NULL}";
  auto level = [](int l, bool cycle, const char* hop) {
    return "{'level': " + std::to_string(l) + ", 'is_cycle': " + (cycle ? "true" : "false") +
           ", 'hop': " + hop + "}";
  };
  EXPECT_EQ(rows(query, "node, CAST(path AS VARCHAR)"),
            (Rows{"1|[" + row + ", " + level(1, false, "2") + ", " + level(2, false, "3") + ", " +
                      level(3, true, "1") + "]",
                  "2|[" + row + ", " + level(1, false, "3") + ", " + level(2, false, "1") + ", " +
                      level(3, true, "2") + "]",
                  "3|[" + row + ", " + level(1, false, "1") + ", " + level(2, false, "2") + ", " +
                      level(3, true, "3") + "]",
                  "4|[" + row + ", " + level(1, false, "5") + ", " + level(2, false, "NULL") + "]",
                  "5|[" + row + ", " + level(1, false, "NULL") + "]"}));
  // MAX_LEVEL bounds the depth before the cycle is reached.
  const std::string shallow = std::string(kGraph) +
                              "    path := ROW(node AS start).RECURSE(SELECT step[next_node] AS "
                              "hop VIA start BIND TO node FOLLOW next_node MAX_LEVEL 1)" +
                              kGraphRows;
  EXPECT_EQ(rows(shallow, "node, len(path)"), (Rows{"1|2", "2|2", "3|2", "4|2", "5|2"}));
}

// The traversal body's columns are cut out of its compiled SQL: a literal holding AS "HOP",
// FROM, commas and parentheses stays whole, a WHILE condition reads a field the body also
// computes (prev[total]) and one that reads an output by name (hop).
// A node bound on two rows (with another column told apart) is one node of the graph: each of its
// rows walks it once, and the paths of the nodes that reach it take each step once.
TEST_F(RecurseRequests, ANodeBoundTwiceIsOneNodeOfTheGraph) {
  const std::string query = R"(
WITH
    node := INPUT(BIGINT),
    tag := INPUT(BIGINT),
    next_node := CASE node WHEN 1 THEN 2 WHEN 2 THEN 3 WHEN 3 THEN 1 WHEN 4 THEN 5 END,
    weight := node * 10,
    path := ROW(node AS start, weight AS total).RECURSE(SELECT prev[total] + step[weight] AS total
        VIA start BIND TO node FOLLOW next_node MAX_LEVEL 2)
SELECT node, tag, path
FOR (node, tag) := BIND_VALUES(ARRAY[ROW(1, 0), ROW(1, 1), ROW(2, 0), ROW(3, 0),
    ROW(4, NULL::BIGINT), ROW(5, 0)]);)";
  EXPECT_EQ(rows(query, "node, tag, CAST(list_transform(path, r -> r.total) AS VARCHAR)"),
            (Rows{"1|0|[10, 20, 40]", "1|1|[10, 20, 40]", "2|0|[20, 40, 70]", "3|0|[30, 60, 70]",
                  "4|NULL|[40, 80, 130]", "5|0|[50, 100]"}));
}

TEST_F(RecurseRequests, TraversalBodiesKeepLiteralsAndConditions) {
  const std::string body_prev =
      std::string(kGraph) +
      "    path := ROW(node AS start, 0 AS total, 'x' AS label).RECURSE(\n"
      "        SELECT step[next_node] AS hop, prev[total] + step[node] AS total,\n"
      "               CONCAT(prev[label], ' AS \"HOP\" FROM (a, b)') AS label\n"
      "        WHILE prev[total] < 4\n"
      "        VIA start BIND TO node FOLLOW next_node MAX_LEVEL 10)" +
      kGraphRows;
  EXPECT_EQ(rows(body_prev, "node, CAST(list_transform(path, r -> r.total) AS VARCHAR), "
                            "CAST(path[2].label AS VARCHAR)"),
            (Rows{"1|[0, 1, 3, 6]|x AS \"HOP\" FROM (a, b)", "2|[0, 2, 5]|x AS \"HOP\" FROM (a, b)",
                  "3|[0, 3, 4]|x AS \"HOP\" FROM (a, b)", "4|[0, 4]|x AS \"HOP\" FROM (a, b)",
                  "5|[0, 5]|x AS \"HOP\" FROM (a, b)"}));
  const std::string by_name = std::string(kGraph) +
                              "    path := ROW(node AS start).RECURSE(SELECT step[next_node] AS "
                              "hop WHILE hop < 3 VIA start BIND TO node FOLLOW next_node "
                              "MAX_LEVEL 10)" +
                              kGraphRows;
  EXPECT_EQ(rows(by_name, "node, len(path)"), (Rows{"1|2", "2|1", "3|3", "4|1", "5|1"}));
  // The condition's text also computed as a column: only the condition is cut off the body.
  const std::string twice = std::string(kGraph) +
                            "    path := ROW(node AS start).RECURSE(SELECT step[next_node] AS "
                            "hop, step[next_node] < 3 AS low WHILE step[next_node] < 3 VIA start "
                            "BIND TO node FOLLOW next_node MAX_LEVEL 10)" +
                            kGraphRows;
  EXPECT_EQ(rows(twice, "node, CAST(list_transform(path, r -> r.low) AS VARCHAR)"),
            (Rows{"1|[NULL, true]", "2|[NULL]", "3|[NULL, true, true]", "4|[NULL]", "5|[NULL]"}));
  // A body with its own WITH, nested parentheses and a literal holding WITHIN, WHILE, an alias
  // and an open parenthesis.
  const std::string with_body =
      std::string(kGraph) +
      "    path := ROW(node AS start, 'a' AS lbl).RECURSE(WITH d := step[next_node] * 2 SELECT d "
      "AS dd, CONCAT(prev[lbl], ' WITHIN WHILE x AS \"Y\" (') AS lbl, (((d + 1))) AS z WHILE d < "
      "5 VIA start BIND TO node FOLLOW next_node MAX_LEVEL 10)" +
      kGraphRows;
  EXPECT_EQ(
      rows(with_body, "node, CAST(list_transform(path, r -> r.dd) AS VARCHAR), "
                      "CAST(list_transform(path, r -> r.z) AS VARCHAR), path[-1].lbl"),
      (Rows{"1|[NULL, 4]|[NULL, 5]|a WITHIN WHILE x AS \"Y\" (", "2|[NULL]|[NULL]|a",
            "3|[NULL, 2, 4]|[NULL, 3, 5]|a WITHIN WHILE x AS \"Y\" ( WITHIN WHILE x AS \"Y\" (",
            "4|[NULL]|[NULL]|a", "5|[NULL]|[NULL]|a"}));
  // A feature read only through the step, which nothing else of the request needs.
  const std::string step_only = std::string(kGraph) +
                                "    weight := node * 10,\n"
                                "    path := ROW(node AS start, 0 AS total).RECURSE(SELECT "
                                "prev[total] + step[weight] AS total VIA start BIND TO node "
                                "FOLLOW next_node MAX_LEVEL 2)" +
                                kGraphRows;
  EXPECT_EQ(
      rows(step_only, "node, CAST(list_transform(path, r -> r.total) AS VARCHAR)"),
      (Rows{"1|[0, 10, 30]", "2|[0, 20, 50]", "3|[0, 30, 40]", "4|[0, 40, 90]", "5|[0, 50]"}));
}

// Step fields of row, array, decimal and date types; a user field named like a field of the row's
// STRUCT type is inlined only where the body names the user field.
TEST_F(RecurseRequests, StepFieldsOfEveryShape) {
  const std::string query =
      std::string(kGraph) +
      "    info := ROW(node AS id, CAST(node AS DECIMAL(10,2)) AS amt, DATE '2024-01-01' AS d),\n"
      "    tags := ARRAY['t', CAST(node AS VARCHAR)],\n"
      "    path := ROW(node AS start).RECURSE(SELECT step[info][amt] AS amt, step[tags] AS tags, "
      "step[info] AS inf, DATE_ADD(step[info][d], 'day', 1) AS nd, amt * 2 AS twice VIA start "
      "BIND TO node FOLLOW next_node MAX_LEVEL 2)" +
      kGraphRows;
  EXPECT_EQ(rows(query, "node, CAST(path[3] AS VARCHAR)"),
            (Rows{"1|{'level': 2, 'is_cycle': false, 'amt': 2.00, 'tags': [t, 2], 'inf': {'id': 2, "
                  "'amt': 2.00, 'd': 2024-01-01}, 'nd': 2024-01-02, 'twice': 4.00}",
                  "2|{'level': 2, 'is_cycle': false, 'amt': 3.00, 'tags': [t, 3], 'inf': {'id': 3, "
                  "'amt': 3.00, 'd': 2024-01-01}, 'nd': 2024-01-02, 'twice': 6.00}",
                  "3|{'level': 2, 'is_cycle': false, 'amt': 1.00, 'tags': [t, 1], 'inf': {'id': 1, "
                  "'amt': 1.00, 'd': 2024-01-01}, 'nd': 2024-01-02, 'twice': 2.00}",
                  "4|{'level': 2, 'is_cycle': false, 'amt': 5.00, 'tags': [t, 5], 'inf': {'id': 5, "
                  "'amt': 5.00, 'd': 2024-01-01}, 'nd': 2024-01-02, 'twice': 10.00}",
                  "5|NULL"}));
}

// A feature the traversal reads only through step[...] is used; a feature nothing reads is not.
TEST_F(RecurseRequests, FeaturesReadThroughTheStepAreUsed) {
  const std::string body = "    path := ROW(node AS start, 0 AS total).RECURSE(SELECT prev[total] "
                           "+ step[Weight] AS total, step[info][amt] AS amt VIA start BIND TO "
                           "node FOLLOW next_node MAX_LEVEL 2)";
  const std::string used = std::string(kGraph) + "    weight := node * 10,\n" +
                           "    info := ROW(node AS amt),\n" + body + kGraphRows;
  const std::string unused = std::string(kGraph) + "    weight := node * 10,\n" +
                             "    info := ROW(node AS amt),\n    spare := node + 1,\n" + body +
                             kGraphRows;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    EXPECT_EQ(ts::unused_features(used, emitter), Strings{});
    EXPECT_EQ(ts::unused_features(unused, emitter), Strings{"SPARE"});
  }
  EXPECT_EQ(rows(used, "node, CAST(list_transform(path, r -> r.total) AS VARCHAR), path[2].amt"),
            (Rows{"1|[0, 10, 30]|1", "2|[0, 20, 50]|2", "3|[0, 30, 40]|3", "4|[0, 40, 90]|4",
                  "5|[0, 50]|5"}));
}

TEST_F(RecurseRequests, RefusalsCarryTheirCodesAndMessages) {
  const std::string graph = "WITH node := INPUT(BIGINT), next_node := node + 1, p := ";
  const std::string rows_of = " SELECT p FOR node := BIND_VALUES(ARRAY[1, 2]);";
  struct Case {
    std::string query;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {graph +
           "ROW(node AS start, node AS other).RECURSE(SELECT step[next_node] AS hop VIA start, "
           "other BIND TO node FOLLOW next_node MAX_LEVEL 3)" +
           rows_of,
       "RECURSE-VIA-BIND-FOLLOW-MISMATCH",
       "VIA, BIND TO, and FOLLOW must have the same number of fields when defining feature P; "
       "got 2 VIA, 1 BIND TO, 1 FOLLOW."},
      {graph +
           "ROW(node AS start).RECURSE(SELECT step[next_node] AS hop VIA nope BIND TO node "
           "FOLLOW next_node MAX_LEVEL 3)" +
           rows_of,
       "RECURSE-VIA-FIELD-NOT-IN-SEED_2",
       "VIA field 'NOPE' not found in seed ROW when defining feature P; available fields: "
       "START."},
      {graph +
           "ROW(node AS start).RECURSE(SELECT step[next_node] AS hop VIA start FOLLOW next_node "
           "MAX_LEVEL 3)" +
           rows_of,
       "RECURSE-INCOMPLETE-TRAVERSAL",
       "VIA, BIND TO, and FOLLOW must all be specified together when defining feature P."},
      {"WITH node := INPUT(VARCHAR), next_node := CONCAT(node, 'x'), p := ROW(1 AS "
       "start).RECURSE(SELECT step[next_node] AS hop VIA start BIND TO node FOLLOW next_node "
       "MAX_LEVEL 3) SELECT p FOR node := BIND_VALUES(ARRAY['a']);",
       "RECURSE-BINDING-TYPE-MISMATCH-VIA",
       "RECURSE VIA ... BIND TO ... requires exactly the same key type on both sides; "
       "EQUALS()-compatible coercions are not allowed. VIA field 'START' has type BIGINT but "
       "bound feature 'NODE' has type VARCHAR when defining feature P."},
      {"SELECT ROW(1 AS n).RECURSE(SELECT prev[n] + 1 AS n MAX_LEVEL 0) AS X;",
       "RECURSE-INVALID-MAX-LEVEL",
       "MAX_LEVEL must be a positive integer when defining feature X; got 0."},
      {"SELECT ROW(1 AS n).RECURSE(SELECT prev[n] + 1 AS n MAX_LEVEL -2) AS X;",
       "RECURSE-INVALID-MAX-LEVEL",
       "MAX_LEVEL must be a positive integer when defining feature X; got -2."},
      // A fractional level is truncated toward zero before it is checked.
      {"SELECT ROW(1 AS n).RECURSE(SELECT prev[n] + 1 AS n MAX_LEVEL 0.5) AS X;",
       "RECURSE-INVALID-MAX-LEVEL",
       "MAX_LEVEL must be a positive integer when defining feature X; got 0."},
      // A text that spells no number never reaches the SQL.
      {"SELECT ROW(1 AS n).RECURSE(SELECT prev[n] + 1 AS n MAX_LEVEL '2 OR TRUE') AS X;",
       "RECURSE-INVALID-MAX-LEVEL",
       "MAX_LEVEL must be a positive integer when defining feature X; got 2 OR TRUE."},
      {"SELECT (1).RECURSE(SELECT prev[n] + 1 AS n MAX_LEVEL 3) AS X;", "RECURSE-SEED-NOT-ROW",
       "RECURSE seed must be a ROW expression when defining feature X; got BIGINT."},
      // A replacement of what step[...] reads would reach the seed alone, never the rows the
      // traversal steps to: refused, as for the other features computed in a query of their own.
      {graph + "ROW(node AS start, w AS total).RECURSE(SELECT prev[total] + step[w] AS total VIA "
               "start BIND TO node FOLLOW next_node MAX_LEVEL 2), w := node * 10, v := VARIANT(p "
               "REPLACING w WITH node) SELECT node, v FOR node := BIND_VALUES(ARRAY[1, 2]);",
       "VARIANT-NESTED-QUERY-IN-PATH",
       "Cannot use VARIANT on 'P' because P (RECURSE) reads step[...] in a query of its own, "
       "which the replaced feature W reaches; a replacement reaches only the features of the "
       "outer query. Write the RECURSE over the replacing features instead, or replace a feature "
       "downstream of P."},
      {"SELECT ROW(1 AS n).RECURSE(SELECT step[n] + 1 AS n MAX_LEVEL 3) AS X;",
       "RECURSE-STEP-WITHOUT-TRAVERSAL",
       "step[field] requires VIA/FOLLOW traversal mode when defining feature X; use prev[field] "
       "for iterative recursion, or add VIA ... BIND TO ... FOLLOW ... for graph traversal."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const shared::UserException e = error_of(c.query);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
  }
  // An error of the body, compiled as a query of its own, is the user's own mistake: told by its
  // code and message, standing where the body holds its cause, not at the whole RECURSE and not at
  // the line and column of that query (a body over several lines, and one with WITH items, too).
  const struct {
    const char* body;
    const char* at;
    const char* code;
    const char* message;
  } body_errors[] = {
      {"SELECT prev[n] * 'a' AS n", "'a' AS n", "FUNCTION-SIGNATURE-UNKNOWN_2",
       "MULTIPLY() has no matching"},
      {"SELECT prev[n] + zz AS n", "zz AS n", "REGISTRY-FEATURE-MISSING",
       "Feature 'ZZ' is not defined"},
      {"SELECT prev[n] + 1 AS n, COUNT(*) AS c", "COUNT(*)",
       "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY",
       "listing the key in SELECT does not define the group"},
      {"SELECT prev[n] + 1 AS n, NOSUCHFN(prev[n]) AS m", "NOSUCHFN", "REGISTRY-FUNCTION-NOT-FOUND",
       "Function 'NOSUCHFN' not found."},
      {"SELECT ABS(prev[n], 2) AS n", "ABS(prev", "INVALID-ARGUMENT-COUNT",
       "Function ABS() expects 1 argument but 2 were provided"},
      {"\n    WITH d := prev[n] + 1\n    SELECT d * 'a' AS n\n   ", "'a' AS n\n",
       "FUNCTION-SIGNATURE-UNKNOWN_2", "when defining feature N; got BIGINT * VARCHAR."},
      {"WITH d := UPPER(prev[n]) SELECT d AS n", "prev[n]) SELECT", "FUNCTION-SIGNATURE-UNKNOWN_2",
       "UPPER() has no matching signature"},
  };
  for (const auto& c : body_errors) {
    SCOPED_TRACE(c.body);
    ts::expect_refused_where_written(std::string("SELECT a := 1,\n  x := ROW(1 AS n).RECURSE(") +
                                         c.body + " MAX_LEVEL 3);",
                                     c.at, c.code, c.message);
  }
  // A traversal body's own error alike, at the step field it reads.
  ts::expect_refused_where_written(
      std::string(kGraph) +
          "    path := ROW(node AS start).RECURSE(SELECT LOWER(step[next_node]) AS hop VIA start "
          "BIND TO node FOLLOW next_node MAX_LEVEL 10)" +
          kGraphRows,
      "step[next_node]) AS hop", "FUNCTION-SIGNATURE-UNKNOWN_2",
      "LOWER() has no matching signature for the inferred argument types when defining feature "
      "HOP; got LOWER(BIGINT).");
  // The body reads no outer feature: one it names was told "not defined in this query", though
  // the query defines it. The refusal says why and stands at the name in the body.
  ts::expect_refused_where_written(
      "WITH a := 1\nSELECT a,\n  x := ROW(a AS n).RECURSE(SELECT prev[n] + a AS n MAX_LEVEL 3);",
      "a AS n MAX_LEVEL", "RECURSE-FORBIDDEN-OUTER-FEATURE",
      "RECURSE() bodies cannot reference outer feature A when defining feature X; a body reads "
      "the previous level as prev[field], the followed row as step[field] and its own WITH "
      "definitions. Carry the value in the seed row (ROW(..., a AS a)) and read prev[a].");
  // A MACRO of the request called in a body, in either form, is such an outer read (it was
  // refused as an unknown function); defined in the body's own WITH, it is the body's own.
  const std::string macro_refused =
      "RECURSE() bodies cannot call outer MACRO M when defining feature X; a body reads the "
      "previous level as prev[field], the followed row as step[field] and its own WITH "
      "definitions. Define the MACRO among the body's own WITH definitions, or store it with "
      "CREATE FEATURES and call it by its registry name.";
  ts::expect_refused_where_written(
      "WITH a := INPUT(BIGINT), inc := a + 1, m := MACRO(inc USING a)\nSELECT\n  x := ROW(1 AS "
      "n).RECURSE(SELECT prev[n] + m(prev[n]) AS n MAX_LEVEL 3);",
      "m(prev[n]) AS", "RECURSE-FORBIDDEN-OUTER-FEATURE", macro_refused);
  ts::expect_refused_where_written(
      std::string(kGraph) + "inc := node + 1, m := MACRO(inc USING node),\n" +
          "x := ROW(node AS start).RECURSE(SELECT m(step[next_node]) AS hop VIA start BIND TO "
          "node FOLLOW next_node MAX_LEVEL 3)\nSELECT x FOR node := BIND_VALUES(ARRAY[1]);",
      "m(step", "RECURSE-FORBIDDEN-OUTER-FEATURE", macro_refused);
  EXPECT_EQ(rows("WITH k := INPUT(BIGINT) SELECT k, x := ROW(k AS n).RECURSE(WITH a := "
                 "INPUT(BIGINT), inc := a * 2, m := MACRO(inc USING a) SELECT m(prev[n]) AS n "
                 "MAX_LEVEL 2) FOR k := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
                 "k, CAST(list_transform(x, e -> e.n) AS VARCHAR)"),
            (Rows{"1|[1, 2, 4]", "NULL|[NULL, NULL, NULL]"}));
  // The key-pair errors point at the RECURSE feature and name it.
  const shared::UserException pair = error_of(cases[3].query);
  ASSERT_TRUE(pair.location);
  EXPECT_FALSE(pair.location->empty());
  // RECURSE is DuckDB's only.
  EXPECT_EQ(error_of("SELECT ROW(1 AS n).RECURSE(SELECT prev[n] + 1 AS n MAX_LEVEL 3) AS X;",
                     LanguageEnum::TRINO)
                .code,
            "FUNCTION-NOT-AVAILABLE_2");
  // The stage's own check, at the registry lookup.
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY})
    try {
      registry::ensure_function_available_for_language("RECURSE", language);
      ADD_FAILURE() << "RECURSE offered outside DuckDB";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "FUNCTION-NOT-AVAILABLE_1");
    }
  EXPECT_NO_THROW(
      registry::ensure_function_available_for_language("RECURSE", LanguageEnum::DUCKDB));
}

// A request's identity: the nested compilations of the stage run as requests of their own.
void identify() {
  shared::cv_user_context.assign(
      std::make_shared<const shared::IdentityCtx>(shared::IdentityCtx{"recurse", "recurse"}));
}

// The parsed catalogue of `query`, for a fetch of its own.
datamodel::LocalFeaturesPtr catalogue_of(const std::string& query) {
  auto parsed = parser::parse_actions(query, {});
  EXPECT_FALSE(parsed.is_failure());
  parser::AntlrActions actions = parsed.unwrap();
  auto lf =
      get_feature_details_from_antlr_actions(actions, value::Value::dict(), true).local_features;
  lf->set_compilation_target(LanguageEnum::DUCKDB, SqlEmitter::JINJA);
  return lf;
}

std::string fetch_x(const datamodel::LocalFeaturesPtr& lf) {
  datamodel::QueryAttributesFields fields;
  fields.select = datamodel::Expression::IdentifierList({"X"});
  return fetch_sql_query({.query_attributes = std::make_shared<datamodel::QueryAttributes>(fields),
                          .local_features_specific = lf,
                          .language = LanguageEnum::DUCKDB,
                          .reference = "recurse_test"})
      .query;
}

// The written syntax always has MAX_LEVEL; a stored feature may hold none, and then 100 levels
// bound the recursion.
TEST_F(RecurseRequests, AnEmptyMaxLevelMeansAHundred) {
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  identify();
  auto lf = catalogue_of("SELECT ROW(0 AS n).RECURSE(SELECT prev[n] + 1 AS n MAX_LEVEL 3) AS X;");
  lf->get("X")->params.set("max_level", datamodel::Expression::Empty());
  compute_local_features_with_inferred_attributes(lf->keys(), *lf, true);
  const std::string sql = fetch_x(lf);
  EXPECT_NE(sql.find("R.level < 100"), std::string::npos) << sql;
  EXPECT_EQ(ts::duckdb_rows("SELECT len(X), X[101].n FROM (" + sql + ") AS q"), Rows{"101|100"});
}

// MAX_LEVEL reaches the SQL as the integer it stands for: a fractional level truncated, a text
// that spells an integer read as one.
TEST_F(RecurseRequests, MaxLevelIsTheIntegerItStandsFor) {
  for (const auto& [level, levels] : std::vector<std::pair<std::string, std::string>>{
           {"2.7", "3"}, {"'3'", "4"}, {"' 2 '", "3"}, {"1", "2"}})
    EXPECT_EQ(
        rows("SELECT ROW(1 AS n).RECURSE(SELECT prev[n] + 1 AS n MAX_LEVEL " + level + ") AS X;",
             "len(X)"),
        Rows{levels})
        << level;
}

// Two RECURSE features of one request (their nested compilations under distinct references),
// seeds read from a bound input, a feature computed from a RECURSE value, the other columns
// passed through.
TEST_F(RecurseRequests, TwoFeaturesOfOneRequest) {
  EXPECT_EQ(rows("WITH a := INPUT(BIGINT) SELECT a, "
                 "X := ROW(a AS n).RECURSE(SELECT prev[n] * 2 AS n MAX_LEVEL 2), "
                 "Y := ROW(a AS m, 'q' AS t).RECURSE(SELECT prev[m] + 10 AS m WHILE prev[m] < 15 "
                 "MAX_LEVEL 5), Z := ARRAY_LENGTH(X) + 1 "
                 "FOR a := BIND_VALUES(ARRAY[1, 3]);",
                 "a, CAST(list_transform(X, r -> r.n) AS VARCHAR), "
                 "CAST(list_transform(Y, r -> r.m) AS VARCHAR), CAST(Y[1] AS VARCHAR), Z"),
            (Rows{"1|[1, 2, 4]|[1, 11, 21]|{'level': 0, 'is_cycle': false, 'm': 1}|4",
                  "3|[3, 6, 12]|[3, 13, 23]|{'level': 0, 'is_cycle': false, 'm': 3}|4"}));
}

// A result passed to a MACRO over an array of rows of its shape: the declared type names its
// fields upper-cased, the result lower-cased, and a field is named in any letter case (the call
// was refused as a type mismatch no declaration could meet); a NULL seed field among the rows.
TEST_F(RecurseRequests, AResultIsTheArgumentOfAMacroOverItsRows) {
  EXPECT_EQ(rows("WITH k := INPUT(BIGINT), levels := INPUT(ARRAY<ROW<level BIGINT, is_cycle "
                 "BOOLEAN, n BIGINT>>), deepest := ARRAY_MAX(levels.TRANSFORM(SELECT "
                 "level).UNWRAP()), m := MACRO(deepest USING levels), r := ROW(k AS "
                 "n).RECURSE(SELECT prev[n] + 1 AS n WHILE prev[n] < 3 MAX_LEVEL 5) "
                 "SELECT k, d := m(r) FOR k := BIND_VALUES(ARRAY[1, 2, NULL::BIGINT]);",
                 "k, d"),
            (Rows{"1|2", "2|1", "NULL|0"}));
  // A field of another name or type is still no argument for it.
  EXPECT_EQ(error_of("WITH k := INPUT(BIGINT), levels := INPUT(ARRAY<ROW<level BIGINT, is_cycle "
                     "BOOLEAN, n VARCHAR>>), c := ARRAY_LENGTH(levels), m := MACRO(c USING "
                     "levels), r := ROW(k AS n).RECURSE(SELECT prev[n] + 1 AS n MAX_LEVEL 2) "
                     "SELECT d := m(r) FOR k := BIND_VALUES(ARRAY[1]);")
                .code,
            "MACRO-INPUT-TYPE-MISMATCH");
}

// A result beside written rows of its shape: the written names are upper-cased, the result's
// lower-cased, and a field is named in any letter case. ARRAY_CONCAT, CASE, COALESCE and ARRAY
// meet them as one type (each was refused as of mixed types); the result's names are kept. Fields
// of another name or type still do not meet.
TEST_F(RecurseRequests, AResultMeetsWrittenRowsOfItsShape) {
  EXPECT_EQ(rows("WITH k := INPUT(BIGINT) SELECT k, r := ROW(k AS n).RECURSE(SELECT prev[n] + 1 "
                 "AS n MAX_LEVEL 1), a := ARRAY_CONCAT(r, ARRAY(ROW(9 AS level, TRUE AS is_cycle, "
                 "k AS n))), c := CASE WHEN k > 1 THEN r ELSE ARRAY(ROW(0 AS Level, FALSE AS "
                 "is_cycle, 0 AS n)) END, f := COALESCE(r[1], ROW(0 AS level, FALSE AS is_cycle, "
                 "k AS n)), g := ARRAY(r[2], ROW(7 AS level, FALSE AS is_cycle, k AS n)) FOR k := "
                 "BIND_VALUES(ARRAY[1, 2, NULL::BIGINT]);",
                 "k, CAST(a AS VARCHAR), CAST(list_transform(c, x -> x.n) AS VARCHAR), "
                 "CAST(f AS VARCHAR), CAST(list_transform(g, x -> x.level) AS VARCHAR)"),
            (Rows{"1|[{'level': 0, 'is_cycle': false, 'n': 1}, {'level': 1, 'is_cycle': false, "
                  "'n': 2}, {'level': 9, 'is_cycle': true, 'n': 1}]|[0]|{'level': 0, "
                  "'is_cycle': false, 'n': 1}|[1, 7]",
                  "2|[{'level': 0, 'is_cycle': false, 'n': 2}, {'level': 1, 'is_cycle': false, "
                  "'n': 3}, {'level': 9, 'is_cycle': true, 'n': 2}]|[2, 3]|{'level': 0, "
                  "'is_cycle': false, 'n': 2}|[1, 7]",
                  "NULL|[{'level': 0, 'is_cycle': false, 'n': NULL}, {'level': 1, 'is_cycle': "
                  "false, 'n': NULL}, {'level': 9, 'is_cycle': true, 'n': NULL}]|[0]|{'level': "
                  "0, 'is_cycle': false, 'n': NULL}|[1, 7]"}));
  for (const char* mixed : {"ARRAY_CONCAT(r, ARRAY(ROW(9 AS level, TRUE AS is_cycle, 'x' AS n)))",
                            "ARRAY_CONCAT(r, ARRAY(ROW(9 AS level, TRUE AS is_cycle, 5 AS m)))",
                            "COALESCE(r[1], ROW(0 AS level, FALSE AS is_cycle, 1 AS m))"}) {
    SCOPED_TRACE(mixed);
    EXPECT_EQ(error_of(std::string("WITH k := INPUT(BIGINT), r := ROW(k AS n).RECURSE(SELECT "
                                   "prev[n] + 1 AS n MAX_LEVEL 1) SELECT x := ") +
                       mixed + " FOR k := BIND_VALUES(ARRAY[1]);")
                  .code,
              "OPERATOR-VARIADIC-MIXED-ARGUMENT-TYPES");
  }
}

// RECURSE features side by side, over each other's results and beside a selected key that is
// also their seed: each RECURSE step carries its source's columns as one `*` (its seed too), so
// that n features write n CTEs of two columns, not n of up to n, at every optimisation level and
// in developer mode alike; the rows stay those the listed columns gave, NULL key included.
TEST_F(RecurseRequests, StepsSideBySideCarryTheirSourceAsAStar) {
  const std::string bound = "FOR (k, note) := BIND_VALUES(ARRAY[ROW(1, 'x'), ROW(NULL::BIGINT, "
                            "'y'), ROW(3, 'z')])";
  // w is read by a and b; v recurses over b, a field of w's result; note is bound and unread.
  const std::string mixed =
      "WITH k := INPUT(BIGINT), note := INPUT(VARCHAR) SELECT k, "
      "w := ROW(k AS n).RECURSE(SELECT prev[n] * 2 AS n MAX_LEVEL 2), a := ARRAY_LENGTH(w), "
      "b := w[3], v := ROW(b[n] AS n).RECURSE(SELECT prev[n] + 1 AS n MAX_LEVEL 1), "
      "u := ROW(k + 1 AS n).RECURSE(SELECT prev[n] - 1 AS n MAX_LEVEL 1) " +
      bound + ";";
  const std::string mixed_columns = "k, CAST(list_transform(w, r -> r.n) AS VARCHAR), a, b.n, "
                                    "CAST(list_transform(v, r -> r.n) AS VARCHAR), "
                                    "CAST(list_transform(u, r -> r.n) AS VARCHAR)";
  const Rows mixed_rows = {"1|[1, 2, 4]|3|4|[4, 5]|[2, 1]", "3|[3, 6, 12]|3|12|[12, 13]|[4, 3]",
                           "NULL|[NULL, NULL, NULL]|3|NULL|[NULL, NULL]|[NULL, NULL]"};
  EXPECT_EQ(rows(mixed, mixed_columns), mixed_rows);
  EXPECT_EQ(rows_in_developer_mode(mixed, mixed_columns), mixed_rows);
  // A WHERE over a feature of the seeds' layer: that layer may leave a column out, and the step
  // after it lists what it carries.
  EXPECT_EQ(rows("WITH k := INPUT(BIGINT), note := INPUT(VARCHAR), s := k * 10 SELECT k, "
                 "w := ROW(s AS n).RECURSE(SELECT prev[n] + 1 AS n MAX_LEVEL 1), "
                 "x := ROW(k AS n).RECURSE(SELECT prev[n] * 3 AS n MAX_LEVEL 1) " +
                     bound + " WHERE s > 15;",
                 "k, CAST(list_transform(w, r -> r.n) AS VARCHAR), "
                 "CAST(list_transform(x, r -> r.n) AS VARCHAR)"),
            (Rows{"3|[30, 31]|[3, 9]"}));
  // Many side by side, the last over a bound key, and a traversal among them (node 2 is no row
  // of the step source).
  std::string many = std::string(kGraph) + "    extra := node * 100 SELECT node";
  for (int i = 0; i < 12; ++i)
    many += ", w" + std::to_string(i) + " := ROW(" + std::to_string(i) +
            " AS n).RECURSE(SELECT prev[n] * 2 AS n MAX_LEVEL 2)";
  many += ", path := ROW(node AS start).RECURSE(SELECT step[next_node] AS hop VIA start BIND TO "
          "node FOLLOW next_node MAX_LEVEL 2), tail := ROW(extra AS n).RECURSE(SELECT prev[n] + 1 "
          "AS n MAX_LEVEL 1) FOR node := BIND_VALUES(ARRAY[1, 4, 5]);";
  EXPECT_EQ(rows(many, "node, CAST(list_transform(w0, r -> r.n) AS VARCHAR), "
                       "CAST(list_transform(w11, r -> r.n) AS VARCHAR), "
                       "CAST(list_transform(path, r -> r.hop) AS VARCHAR), "
                       "CAST(list_transform(tail, r -> r.n) AS VARCHAR)"),
            (Rows{"1|[0, 0, 0]|[11, 22, 44]|[NULL, 2]|[100, 101]",
                  "4|[0, 0, 0]|[11, 22, 44]|[NULL, 5, NULL]|[400, 401]",
                  "5|[0, 0, 0]|[11, 22, 44]|[NULL, NULL]|[500, 501]"}));
  // Every RECURSE step the emitters write selects its feature and `*`, at every level, in
  // developer mode too.
  std::set<std::string> features = {"PATH", "TAIL"};
  for (int i = 0; i < 12; ++i)
    features.insert("W" + std::to_string(i));
  for (const bool developer : {false, true})
    for (const std::string& level : kEveryLevel)
      for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
        SCOPED_TRACE(std::string(emitter == SqlEmitter::JINJA ? "templates" : "syntax tree") +
                     ", " + level + (developer ? ", developer mode" : ""));
        const std::string sql =
            developer ? compile_in_developer_mode(many, emitter, level)
                      : ts::compile_request(many, LanguageEnum::DUCKDB, emitter, level);
        std::size_t steps = 0;
        for (const sqltree::NodePtr& select :
             sqltree::parse_one(sql, "duckdb")->find_all({sqltree::Kind::Select})) {
          const sqltree::NodeList& columns = select->expressions();
          if (columns.empty() || columns.front()->kind() != sqltree::Kind::Alias ||
              !features.contains(columns.front()->alias()))
            continue;
          ++steps;
          ASSERT_EQ(columns.size(), 2u) << columns.front()->alias();
          EXPECT_EQ(columns.back()->kind(), sqltree::Kind::Star) << columns.front()->alias();
        }
        EXPECT_EQ(steps, features.size()) << sql;
      }
}

// The row a traversal step carries: the bound and followed features, the body's step references
// (found in any letter case), then the features that hang off the same inputs; never the
// RECURSE feature itself, a generated feature or a repeat.
TEST_F(RecurseRequests, TheStepRowHoldsBoundFollowedReferencedAndGrainFeatures) {
  shared::ContextScope scope(std::make_shared<shared::RequestContext>());
  shared::reset_context_vars();
  identify();
  auto lf = catalogue_of(R"(
WITH
    node := INPUT(BIGINT),
    info := ROW(node AS id, 'n' AS nm),
    nm := info[nm],
    next_node := node + 1,
    shout := UPPER(nm),
    other := INPUT(BIGINT),
    p := ROW(node AS start).RECURSE(SELECT step[NM] AS x, step[node] AS y VIA start BIND TO node
        FOLLOW next_node MAX_LEVEL 3)
SELECT p, other FOR CROSS node := BIND_VALUES(ARRAY[1]), other := BIND_VALUES(ARRAY[2]);)");
  shared::set_output_data_stack("recurse_test");
  shared::set_local_features_base(lf->clone());
  compute_local_features_with_inferred_attributes(lf->keys(), *lf, true);
  Strings names, types;
  for (const auto& field : _build_traversal_step_fields("P", *lf, {"nm", "NODE", "missing"})) {
    names.push_back(field.name);
    types.push_back(field.field_type->serialize(LanguageEnum::QUELM));
  }
  // A reference the registry finds keeps the letter case it was written in.
  EXPECT_EQ(names, (Strings{"NODE", "NEXT_NODE", "nm", "INFO", "SHOUT"}));
  EXPECT_EQ(types,
            (Strings{"BIGINT", "BIGINT", "VARCHAR", "ROW<ID BIGINT, NM VARCHAR>", "VARCHAR"}));
  EXPECT_EQ(_resolve_step_feature_name("next_NODE", *lf), std::optional<std::string>("next_NODE"));
  EXPECT_FALSE(_resolve_step_feature_name("nothing", *lf));
  shared::pop_output_data_stack();
}

// Every record of the output data whose key begins with `key`, at any depth.
void records_under(const value::Value& data, const std::string& key,
                   std::vector<value::Value>& out) {
  if (data.is_dict()) {
    for (const auto& [k, v] : data.as_dict().entries()) {
      if (k.is_str() && k.as_str().starts_with(key))
        out.push_back(v);
      records_under(v, key, out);
    }
  } else if (data.is_list()) {
    for (const auto& v : data.items())
      records_under(v, key, out);
  }
}

// With output collected, each form leaves its pipeline index (the stages in order) and the
// records it names.
TEST_F(RecurseRequests, EachFormLeavesItsPipelineRecords) {
  struct Case {
    std::string query;
    std::size_t stages;
    const char* mode;
  };
  const Case cases[] = {
      {"SELECT ROW(1 AS n).RECURSE(SELECT prev[n] + 1 AS n WHILE prev[n] < 3 MAX_LEVEL 5) AS X;", 7,
       "iterative"},
      {std::string(kGraph) +
           "    x := ROW(node AS start).RECURSE(SELECT step[next_node] AS hop VIA start BIND TO "
           "node FOLLOW next_node MAX_LEVEL 10) SELECT x FOR node := BIND_VALUES(ARRAY[1, 2]);",
       15, "traversal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    identify();
    shared::cv_debug_mode.assign(true);
    auto lf = catalogue_of(c.query);
    // The request's base catalogue, which the traversal's step source reads.
    shared::set_output_data_stack("recurse_test");
    shared::set_local_features_base(lf->clone());
    shared::pop_output_data_stack();
    compute_local_features_with_inferred_attributes(lf->keys(), *lf, true);
    fetch_x(lf);
    const value::Value data = shared::get_output_data();
    std::vector<value::Value> indexes, entries, finals;
    records_under(data, "recurse_pipeline_index", indexes);
    records_under(data, "recurse_pipeline_entry", entries);
    records_under(data, "recurse_pipeline_final", finals);
    ASSERT_EQ(indexes.size(), 1u);
    const value::Value stages = indexes[0].as_dict().get(value::Value("stages_in_order"));
    ASSERT_EQ(stages.items().size(), c.stages);
    for (const auto& stage : stages.items()) {
      std::vector<value::Value> found;
      records_under(data, stage.as_str(), found);
      EXPECT_FALSE(found.empty()) << stage.as_str();
    }
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].as_dict().get(value::Value("mode")).str(), c.mode);
    EXPECT_EQ(entries[0].as_dict().get(value::Value("feature_name")).str(), "X");
    const std::string user_query = entries[0].as_dict().get(value::Value("user_query")).str();
    EXPECT_TRUE(user_query.ends_with(" AS X")) << user_query;
    if (std::string(c.mode) == "iterative") {
      EXPECT_NE(user_query.find("WHILE"), std::string::npos) << user_query;
    }
    ASSERT_EQ(finals.size(), 1u);
    EXPECT_EQ(finals[0].as_dict().keys().size(), 6u);
  }
}

// A request the memory budget stops in developer mode keeps its own debug records, not those of
// the compilations nested in it: each RECURSE feature nests several, each written to a folder of
// its own (400 features left 46,000 files). They are counted in a note instead. The request is
// one the budget stops without debug records too: they are not counted against it.
TEST_F(RecurseRequests, ABudgetStopInDeveloperModeLeavesOutTheNestedCompilationsRecords) {
  std::string query = "SELECT ";
  for (int i = 0; i < 400; ++i)
    query += (i ? ", w" : "w") + std::to_string(i) + " := ROW(" + std::to_string(i) +
             " AS n).RECURSE(SELECT prev[n] * 2 AS n MAX_LEVEL 3)";
  const std::filesystem::path logs =
      std::filesystem::temp_directory_path() / ("tv_recurse_budget_" + std::to_string(::getpid()));
  struct Restore {
    shared::Settings saved = shared::get_settings();
    std::filesystem::path logs;
    ~Restore() {
      shared::set_settings(saved);
      std::filesystem::remove_all(logs);
    }
  } restore{.logs = logs};
  for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
    SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "templates" : "syntax tree");
    std::filesystem::remove_all(logs);
    shared::Settings s = restore.saved;
    s.is_dev = true;
    s.debug_log_dir = logs.string();
    s.max_compile_memory_bytes = std::size_t{48} << 20;
    shared::set_settings(s);
    std::string code = "no error";
    try {
      ts::compile_request(query, LanguageEnum::DUCKDB, emitter, "default", "debug");
    } catch (const shared::UserException& e) {
      code = e.code;
    }
    EXPECT_EQ(code, "COMPILE-MEMORY-BUDGET-EXCEEDED");
    std::vector<std::filesystem::path> folders;
    for (const auto& entry : std::filesystem::directory_iterator(logs))
      folders.push_back(entry.path());
    ASSERT_EQ(folders.size(), 1u);
    const std::filesystem::path& folder = folders.front();
    EXPECT_FALSE(std::filesystem::exists(folder / "nested"));
    EXPECT_TRUE(std::filesystem::exists(folder / "_omitted_nested_compilations.md"));
    EXPECT_TRUE(std::filesystem::exists(folder / "_story.md"));
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
      files += entry.is_regular_file();
    EXPECT_LT(files, std::size_t{1000});
  }
}

} // namespace
} // namespace tarnvale::translator
