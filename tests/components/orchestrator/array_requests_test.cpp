// The array catalogue in whole requests: what DuckDB computes from the SQL of both emitters for
// arrays of rows, negative positions, empty and NULL arrays, the coded refusals per dialect, and
// the order in which the module registers its definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/array.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/registry.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"
#include "sqltree/transpile.h"
#include "support/googlesql_evaluator.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

class ArrayRequests : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  // DuckDB's text of `SELECT <expr> AS X`, the same through both emitters.
  std::string value_of(const std::string& expr) {
    std::vector<std::string> answers;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql =
          ts::compile_request("SELECT " + expr + " AS X", LanguageEnum::DUCKDB, emitter);
      const auto rows = ts::duckdb_rows("SELECT CAST(q.X AS VARCHAR) FROM (" + sql + ") AS q");
      answers.push_back(rows.size() == 1 ? rows.front()
                                         : "(" + std::to_string(rows.size()) + " rows)\n" + sql);
    }
    EXPECT_EQ(answers[0], answers[1]) << expr;
    return answers[1];
  }

  // The coded error of compiling `SELECT <expr> AS X`, or "" when it compiles.
  static std::string refusal(const std::string& expr, LanguageEnum language, SqlEmitter emitter,
                             std::string* message = nullptr) {
    try {
      ts::compile_request("SELECT " + expr + " AS X", language, emitter);
    } catch (const shared::UserException& e) {
      if (message)
        *message = e.message;
      return e.code;
    }
    return "";
  }

  std::unique_ptr<ts::CompileStagesScope> stages_;
};

TEST_F(ArrayRequests, ArraysOfRowsGiveTheSameRowsThroughBothEmitters) {
  struct Case {
    const char* expr;
    const char* expected;
  };
  const Case cases[] = {
      {"SLICE(ZIP(ARRAY[1, 2, 3] AS a, ARRAY['x', 'y', 'z'] AS b), 2, 2)",
       "[{'a': 2, 'b': y}, {'a': 3, 'b': z}]"},
      {"SLICE(ZIP(ARRAY[1, 2, 3] AS a), -2)", "[{'a': 2}, {'a': 3}]"},
      {"SLICE(ZIP(ARRAY[1, 2, 3, 4] AS a), 1, 4, 2)", "[{'a': 1}, {'a': 3}]"},
      {"SLICE_END(ZIP(ARRAY[1, 2, 3, 4] AS a), -3, -2)", "[{'a': 2}, {'a': 3}]"},
      {"ZIP(ARRAY[1, 2] AS k, ARRAY['a'] AS v)", "[{'k': 1, 'v': a}, {'k': 2, 'v': NULL}]"},
      {"ARRAY_CONCAT(ZIP(ARRAY[1] AS k), ZIP(ARRAY[2, 3] AS k))", "[{'k': 1}, {'k': 2}, {'k': 3}]"},
      // The last element of each key wins, in the order of each key's first occurrence.
      {"ARRAY_CONCAT(ZIP(ARRAY[1, 2] AS k, ARRAY['a', 'b'] AS v), ZIP(ARRAY[1] AS k, ARRAY['c'] "
       "AS v) DEDUPLICATE ON k)",
       "[{'k': 1, 'v': c}, {'k': 2, 'v': b}]"},
      {"ARRAY_UNION(ZIP(ARRAY[2, 1] AS k), ZIP(ARRAY[1, 3] AS k))",
       "[{'k': 1}, {'k': 2}, {'k': 3}]"},
      {"ARRAY_EXCEPT(ZIP(ARRAY[3, 1, 2, 1] AS k), ZIP(ARRAY[2] AS k))", "[{'k': 1}, {'k': 3}]"},
      // Rows keep their input order when one is removed.
      {"ARRAY_REMOVE(ZIP(ARRAY[3, 1, 2] AS k), ROW(1 AS k))", "[{'k': 3}, {'k': 2}]"},
      {"ARRAY_DISTINCT(ZIP(ARRAY[2, 1, 2] AS k))", "[{'k': 1}, {'k': 2}]"},
      {"ARRAY_REVERSE(ZIP(ARRAY[1, 2] AS k))", "[{'k': 2}, {'k': 1}]"},
      {"ARRAY_COUNT(ZIP(ARRAY[1, 2, 3] AS k))", "3"},
      {"ELEMENT_AT_POS(ZIP(ARRAY[1, 2] AS k), -1)", "{'k': 2}"},
      {"UNWRAP(ZIP(ARRAY[4, 5] AS k))", "[4, 5]"},
      {"REPEAT(ROW(1 AS k), 2)", "[{'k': 1}, {'k': 1}]"},
      // Arrays of arrays take the structural forms too.
      {"ARRAY_UNION(ARRAY[ARRAY[2], ARRAY[1]], ARRAY[ARRAY[1], ARRAY[3]])", "[[1], [2], [3]]"},
      {"ARRAY_EXCEPT(ARRAY[ARRAY[2], ARRAY[1], ARRAY[2]], ARRAY[ARRAY[1]])", "[[2]]"},
      {"ARRAY_REMOVE(ARRAY[ARRAY[2], ARRAY[1]], ARRAY[2])", "[[1]]"},
      {"ARRAY_DISTINCT(ARRAY[ARRAY[2], ARRAY[1], ARRAY[2]])", "[[1], [2]]"},
      {"CONTAINS(ZIP(ARRAY[1, 2] AS k), ROW(2 AS k))", "true"},
      {"ARRAY_POSITION(ZIP(ARRAY[1, 2] AS k), ROW(2 AS k))", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(value_of(c.expr), c.expected);
  }
}

TEST_F(ArrayRequests, PositionsCountFromOneAndFromTheEnd) {
  struct Case {
    const char* expr;
    const char* expected;
  };
  const Case cases[] = {
      {"ELEMENT_AT_POS(ARRAY[10, 20, 30], 1)", "10"},
      {"ELEMENT_AT_POS(ARRAY[10, 20, 30], -3)", "10"},
      {"ELEMENT_AT_POS(ARRAY[10, 20, 30], -4)", "NULL"},
      {"ELEMENTS_AT_POS(ARRAY[10, 20, 30], ARRAY[-1, 1, 1, 9])", "[30, 10, 10, NULL]"},
      {"SLICE(ARRAY[1, 2, 3, 4, 5], -2)", "[4, 5]"},
      {"SLICE(ARRAY[1, 2, 3, 4, 5], 2, -1)", "[]"},
      {"SLICE(ARRAY[1, 2, 3, 4, 5], 6)", "[]"},
      // The length counts positions walked, so a step of -2 over two positions takes one.
      {"SLICE(ARRAY[1, 2, 3, 4, 5], 5, 2, -2)", "[5]"},
      {"SLICE(ARRAY[1, 2, 3, 4, 5], 5, 3, -2)", "[5, 3]"},
      {"SLICE_END(ARRAY[1, 2, 3, 4, 5], -3, -2)", "[3, 4]"},
      {"SLICE_END(ARRAY[1, 2, 3, 4, 5], 2, 4, 2)", "[2, 4]"},
      {"ARRAY_POSITION(ARRAY[NULL::BIGINT, 2], NULL::BIGINT)", "1"},
      {"ARRAY_LOOKUP(3, ARRAY[1, 2, 3], ARRAY['a', 'b'])", "NULL"},
      {"SEQUENCE(1, 10, 4)", "[1, 5, 9]"},
      {"SEQUENCE(3, 1)", "[]"},
      // Dates step from the previous date, and stay dates.
      {"SEQUENCE(DATE '2024-01-31', DATE '2024-04-30', INTERVAL '1 month')",
       "[2024-01-31, 2024-02-29, 2024-03-29, 2024-04-29]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(value_of(c.expr), c.expected);
  }
}

TEST_F(ArrayRequests, EmptyAndNullArrays) {
  struct Case {
    const char* expr;
    const char* expected;
  };
  const Case cases[] = {
      {"ARRAY_REVERSE(NULL::ARRAY(BIGINT))", "NULL"},
      {"ARRAY_COUNT(NULL::ARRAY(BIGINT))", "NULL"},
      {"SLICE(ARRAY[]::BIGINT[], 1, 2)", "[]"},
      {"SLICE(NULL::ARRAY(BIGINT), 1, 2)", "NULL"},
      {"ELEMENT_AT_POS(ARRAY[]::BIGINT[], 1)", "NULL"},
      {"ARRAY_JOIN(NULL::ARRAY(VARCHAR), ',')", ""},
      {"ARRAY_UNION(ARRAY[]::BIGINT[], ARRAY[]::BIGINT[])", "[]"},
      // A NULL array counts as an empty one.
      {"ARRAY_INTERSECT(NULL::ARRAY(BIGINT), ARRAY[1])", "[]"},
      // DuckDB's distinct drops the NULL elements.
      {"ARRAY_DISTINCT(ARRAY[NULL::BIGINT, 1, NULL::BIGINT])", "[1]"},
      {"CONTAINS(ARRAY[]::VARCHAR[], 'a')", "false"},
      {"ZIP(ARRAY[]::BIGINT[] AS k)", "[]"},
      {"REPEAT('x', 0)", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(value_of(c.expr), c.expected);
  }
}

// A builder with no form for a dialect says so with its code and message; the template emitter
// keeps its own form for the dialect.
TEST_F(ArrayRequests, DialectsWithoutAFormAreRefusedWithTheirCode) {
  struct Case {
    const char* expr;
    LanguageEnum language;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"ARRAY_CONCAT(ZIP(ARRAY[1] AS k), ZIP(ARRAY[2] AS k) DEDUPLICATE ON k)", LanguageEnum::TRINO,
       "ARRAY-CONCAT-DEDUPLICATE-NOT-SUPPORTED-DIALECT",
       "ARRAY_CONCAT() DEDUPLICATE ON is only supported on DuckDB; not available for TRINO when "
       "defining feature X."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    std::string message;
    EXPECT_EQ(refusal(c.expr, c.language, SqlEmitter::SQLGLOT, &message), c.code);
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(refusal(c.expr, c.language, SqlEmitter::JINJA), "");
  }
  // ARRAY_EXCEPT has a form everywhere; SLICE_END, ELEMENT_AT_POS and DEDUPLICATE ON have
  // BigQuery's.
  for (const char* expr :
       {"ARRAY_EXCEPT(ARRAY[1], ARRAY[2])", "SLICE_END(ARRAY[1, 2], 1, 2)",
        "ELEMENT_AT_POS(ARRAY[1, 2], 1)",
        "ARRAY_CONCAT(ZIP(ARRAY[1] AS k), ZIP(ARRAY[1] AS k) DEDUPLICATE ON k)"}) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(refusal(expr, LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT), "");
  }
}

// A function that takes only some element types refuses an array of another with a message that
// names the element types it takes, the refused one not among them (an unqualified ARRAY<T> would
// read as accepting it), on both emitters.
TEST_F(ArrayRequests, RefusedElementTypesAreNotNamedAsAccepted) {
  const char* const calls[] = {"SLICE(a, 1, 2)",          "SLICE_END(a, 1)",
                               "ARRAY_REVERSE(a)",        "ARRAY_ROTATE(a, 1)",
                               "ARRAY_POSITION(a, v)",    "ARRAY_REMOVE(a, v)",
                               "CONTAINS_SEQUENCE(a, a)", "ARRAYS_OVERLAP(a, a)"};
  const std::pair<const char*, const char*> elements[] = {
      {"TIMESTAMP", "TIMESTAMP '2024-01-01 00:00:00'"},
      {"INTERVAL", "INTERVAL '1 day'"},
      {"DECIMAL(10, 2)", "1.5::DECIMAL(10, 2)"}};
  int refused = 0;
  for (const char* call : calls)
    for (const auto& [type, value] : elements)
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        const std::string query = std::string("WITH a := INPUT(ARRAY<") + type + ">), v := INPUT(" +
                                  type + ") SELECT x := " + call +
                                  " FOR (a, v) := BIND_VALUES(ARRAY[ROW(ARRAY[" + value + ", " +
                                  "NULL::" + type + "], " + value + ")]);";
        SCOPED_TRACE(query);
        try {
          ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
          continue;
        } catch (const shared::UserException& e) {
          ASSERT_TRUE(e.code.starts_with("FUNCTION-SIGNATURE-UNKNOWN")) << e.code << e.message;
          const std::size_t list = e.message.find(" with T in [");
          ASSERT_NE(list, std::string::npos) << e.message;
          const std::string named = e.message.substr(list);
          const std::string element = std::string(type).substr(0, std::string(type).find('('));
          EXPECT_EQ(named.find(element), std::string::npos) << e.message;
          EXPECT_NE(named.find("BIGINT, DOUBLE"), std::string::npos) << e.message;
          ++refused;
        }
      }
  // Every function refuses at least the arrays of TIMESTAMPs and of INTERVALs.
  EXPECT_GE(refused, 2 * 2 * 8);
  EXPECT_EQ(
      [&] {
        try {
          ts::compile_request("SELECT x := ARRAY_REVERSE(ARRAY[TIMESTAMP '2024-01-01 00:00:00']);",
                              LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
        } catch (const shared::UserException& e) {
          return e.message;
        }
        return std::string("compiles");
      }(),
      "ARRAY_REVERSE() has no matching signature for the inferred argument types when defining "
      "feature X; got ARRAY_REVERSE(ARRAY<TIMESTAMP>). Expected one of: ARRAY_REVERSE(ARRAY<T>) "
      "-> ARRAY<T> with T in [BIGINT, DOUBLE, VARCHAR, BOOLEAN, DATE, JSON, ROW, ARRAY<GENERIC>, "
      "GEOM_ANY, GEOG_ANY].");
}

TEST_F(ArrayRequests, SetOperationsOverRowsNeedOneRowType) {
  std::string message;
  EXPECT_EQ(refusal("ARRAY_UNION(ZIP(ARRAY[1] AS a), ZIP(ARRAY[1] AS b))", LanguageEnum::DUCKDB,
                    SqlEmitter::SQLGLOT, &message),
            "ARRAY-SET-OP-ROW-SCHEMA-MISMATCH");
  EXPECT_NE(message.find("ARRAY_UNION() requires both arrays to have the same element type"),
            std::string::npos)
      << message;
}

// The Trino sequences are built from the fixed trees with every placeholder replaced; both
// emitters' SQL reads back as Trino.
TEST_F(ArrayRequests, TrinoSequencesLeaveNoPlaceholder) {
  for (const char* expr : {"SEQUENCE(1, 5)", "SEQUENCE(5, 1, -2)"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(expr);
      const std::string sql = ts::compile_request(std::string("SELECT ") + expr + " AS X",
                                                  LanguageEnum::TRINO, emitter);
      EXPECT_EQ(sql.find(":start"), std::string::npos) << sql;
      EXPECT_EQ(sql.find(":n"), std::string::npos) << sql;
      EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
    }
  // A sequence longer than its 10000 steps (thirty years of days) fails the query with its
  // message where it would end short, naming the feature and where its call is written.
  const std::string long_one =
      "WITH d := INPUT(DATE) SELECT\n    d,\n    x := SEQUENCE(d, DATE '2030-01-01', INTERVAL "
      "'1 day')\nFOR d := BIND_VALUES(ARRAY[DATE '2000-01-01', NULL::DATE]);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(long_one, LanguageEnum::TRINO, emitter);
    for (const char* placeholder : {":start", ":stop", ":step", ":too_long"})
      EXPECT_EQ(sql.find(placeholder), std::string::npos) << sql;
    EXPECT_TRUE(std::regex_search(
        sql, std::regex(R"(reduce\(\s*sequence\(1,\s*10000\))", std::regex::icase)))
        << sql;
    EXPECT_NE(sql.find("'SEQUENCE with an INTERVAL step has more than 10001 elements on TRINO "
                       "when defining feature X (line 3, column 9).'"),
              std::string::npos)
        << sql;
    EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
  }
}

// Row fields may be named by words Trino reserves; each place the SQL names such a field (the
// columns an UNNEST spreads a row over, the fields read from them, the row types) quotes it.
TEST_F(ArrayRequests, TrinoQuotesRowFieldsNamedByReservedWords) {
  const std::regex unquoted(R"([(,.]\s*(ORDER|SELECT|order|select)\s*([,)]|BIGINT|VARCHAR))");
  for (const char* request :
       {"SELECT U := UNNEST(ARRAY[ROW(1 AS \"order\", 'a' AS \"select\")])",
        "WITH P := ZIP(ARRAY[30, 12] AS \"order\", ARRAY['b', 'g'] AS \"select\")\n"
        "SELECT S := TRANSFORM(P USING (SELECT \"select\", T := SUM(\"order\") "
        "GROUP BY \"select\"))"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(request);
      const std::string sql = ts::compile_request(request, LanguageEnum::TRINO, emitter);
      EXPECT_FALSE(std::regex_search(sql, unquoted)) << sql;
      EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
    }
}

// Positions that are not an array literal: DuckDB maps them as a whole, and the serving SQL of
// both emitters reads them through a position series rather than a placeholder text.
TEST_F(ArrayRequests, ElementsAtComputedPositions) {
  EXPECT_EQ(value_of("ELEMENTS_AT_POS(ARRAY[10, 20, 30], SEQUENCE(3, 1, -1))"), "[30, 20, 10]");
  const std::string dialect = sqlg::sqlglot_dialect_name(LanguageEnum::DATAFUSION);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql =
        ts::compile_request("SELECT ELEMENTS_AT_POS(ARRAY[10, 20, 30], SEQUENCE(3, 1, -1)) AS X",
                            LanguageEnum::DATAFUSION, emitter);
    EXPECT_EQ(sql.find("not supported"), std::string::npos) << sql;
    EXPECT_NE(sql.find("ORDER BY ord"), std::string::npos) << sql;
    EXPECT_NO_THROW(sqltree::parse_one(sql, dialect)) << sql;
  }
  // Bound positions, empty and NULL among them, on every back end. The serving runtime's
  // array_length is NULL for an empty array in some versions: both emitters read the positions'
  // length from the positions bound in a one-row subquery.
  const std::vector<ts::RequestRowsCase> bound = {
      {"WITH k := INPUT(BIGINT), p := INPUT(ARRAY<BIGINT>) SELECT k, x := "
       "ELEMENTS_AT_POS(ARRAY(10, "
       "20, 30), p) FOR (k, p) := BIND_VALUES(ARRAY(ROW(1, ARRAY(3, -1, 1, 9)), ROW(2, "
       "ARRAY()::ARRAY<BIGINT>), ROW(3, NULL::ARRAY<BIGINT>)))",
       {"K", "X"},
       {"1|[30, 30, 10, NULL]", "2|[]", "3|NULL"}},
      // A NULL list gives NULL, with positions written or bound; an empty one a NULL per
      // position. The result is read further (its element count, IS NULL).
      {"WITH k := INPUT(BIGINT), l := INPUT(ARRAY<BIGINT>), p := INPUT(ARRAY<BIGINT>), x := "
       "ELEMENTS_AT_POS(l, ARRAY(2, -1)) SELECT k, x, y := ELEMENTS_AT_POS(l, p), n := "
       "ARRAY_LENGTH(x), z := x IS NULL FOR (k, l, p) := BIND_VALUES(ARRAY(ROW(1, ARRAY(5, 6, "
       "7), ARRAY(3)), ROW(2, NULL::ARRAY<BIGINT>, ARRAY(1)), ROW(3, ARRAY()::ARRAY<BIGINT>, "
       "ARRAY(1)), ROW(4, NULL::ARRAY<BIGINT>, NULL::ARRAY<BIGINT>)))",
       {"K", "X", "Y", "N", "Z"},
       {"1|[6, 7]|[7]|2|false", "2|NULL|NULL|NULL|true", "3|[NULL, NULL]|[NULL]|2|false",
        "4|NULL|NULL|NULL|true"}}};
  ts::expect_rows_at_every_level(bound);
  ts::expect_rows_on_duckdb_and_bigquery(bound);
  ts::expect_rows_on_trino_read_into_duckdb(bound);
  // The serving form aggregates the positions' elements: empty ones gave NULL there, the
  // aggregate of no rows.
  ts::expect_rows_on_serving_in_duckdb(bound);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string serving =
        ts::compile_request(bound.front().query, LanguageEnum::DATAFUSION, emitter);
    EXPECT_FALSE(
        std::regex_search(serving, std::regex(R"(array_length\(\s*"?p"?\s*\))", std::regex::icase)))
        << serving;
    EXPECT_TRUE(
        std::regex_search(serving, std::regex(R"(ARRAY_LENGTH\(_tv_n, 1\))", std::regex::icase)))
        << serving;
    // The positions, read for their length and for each element, are written once in the
    // feature's expression (from its aggregate on).
    const std::regex positions(R"re((^|[^\w"])"?p"?([^\w"]|$))re", std::regex::icase);
    const auto at = value::str_lower(serving).find("array_pop_front");
    ASSERT_NE(at, std::string::npos) << serving;
    const std::string body = serving.substr(at);
    EXPECT_EQ(std::distance(std::sregex_iterator(body.begin(), body.end(), positions),
                            std::sregex_iterator()),
              1)
        << serving;
  }
}

// The templates' forms of ZIP over a row and an array of rows spread their fields; each reads
// back in its dialect.
TEST_F(ArrayRequests, ZipTemplatesOverRowsReadBack) {
  const std::string query =
      "SELECT ZIP(ZIP(ARRAY[1, 2] AS a, ARRAY['x', 'y'] AS b), ARRAY[3] AS k) AS X";
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
    const std::string dialect = sqlg::sqlglot_dialect_name(language);
    SCOPED_TRACE(dialect);
    const std::string sql = ts::compile_request(query, language, SqlEmitter::JINJA);
    EXPECT_NE(sql.find(language == LanguageEnum::TRINO ? "TRY(element_at(" : "IF(arr1 IS NULL"),
              std::string::npos)
        << sql;
    EXPECT_NO_THROW(sqltree::parse_one(sql, dialect)) << sql;
  }
  // The fields of an array of rows and of a row are spread into the zipped rows; a scalar is
  // repeated.
  EXPECT_EQ(value_of("ZIP(ZIP(ARRAY[1, 2] AS a), ARRAY[3] AS k)"),
            "[{'a': 1, 'k': 3}, {'a': 2, 'k': NULL}]");
  EXPECT_EQ(value_of("ZIP(ROW(7 AS r, 8 AS s), ARRAY[1, 2] AS k, 'x' AS c)"),
            "[{'r': 7, 's': 8, 'k': 1, 'c': x}, {'r': 7, 's': 8, 'k': 2, 'c': x}]");
}

// A sum of integer elements is of their type: a sum back within it is exact, also where a partial
// sum on the way passes the bounds, NULL elements add nothing and an array of NULLs sums to NULL.
// One past the bounds stops the query: on DuckDB, Trino and BigQuery at the cast of the wide sum
// to the type, in the engine's words; on the serving runtime, whose sum wraps, and on BigQuery for
// a type narrower than its INT64, naming the feature and the type.
TEST_F(ArrayRequests, SumsOfIntegerElementsStayWithinTheirType) {
  const std::string inputs =
      "WITH g := INPUT(BIGINT), x := INPUT(BIGINT), y := INPUT(BIGINT) SELECT g, ";
  const std::string rows =
      " FOR (g, x, y) := BIND_VALUES(ARRAY(ROW(1, 9223372036854775807, -9), ROW(2, NULL::BIGINT, "
      "NULL::BIGINT), ROW(3, -9223372036854775807, -1), ROW(4, 5, NULL::BIGINT)))";
  const std::vector<ts::RequestRowsCase> sums = {
      {inputs + "s := ARRAY_SUM(ARRAY(x, 1, y))" + rows,
       {"G", "S"},
       {"1|9223372036854775799", "2|1", "3|-9223372036854775807", "4|6"}},
      {inputs + "s := ARRAY_SUM(ARRAY(y, x))" + rows,
       {"G", "S"},
       {"1|9223372036854775798", "2|NULL", "3|-9223372036854775808", "4|5"}},
      {inputs + "s := ARRAY_SUM(ARRAY(CAST(y AS INT), CAST(2147483647 AS INT)))" + rows,
       {"G", "S"},
       {"1|2147483638", "2|2147483647", "3|2147483646", "4|2147483647"}}};
  ts::expect_rows_on_duckdb_and_bigquery(sums);
  ts::expect_rows_on_trino_read_into_duckdb(sums);
  ts::expect_rows_on_serving_in_duckdb(sums);
  struct Stop {
    std::string selected, row, type;
    // DuckDB's words for its HUGEINT sum and for Trino's DECIMAL one read into DuckDB; BigQuery's
    // for its BIGNUMERIC one, empty where it stops with the message.
    std::string duckdb, trino, bigquery;
  };
  const Stop stops[] = {
      {"s := ARRAY_SUM(ARRAY(x, y))", "ROW(1, 9223372036854775807, 1)", "BIGINT",
       "error: Conversion Error: Type INT128 with value 9223372036854775808 can't be cast because "
       "the value is out of range for the destination type INT64",
       "error: Conversion Error: Failed to cast decimal value 9223372036854775808 to type INT64",
       "int64 out of range: 9223372036854775808"},
      {"s := ARRAY_SUM(ARRAY(y, x, NULL::BIGINT))", "ROW(1, -9223372036854775807, -2)", "BIGINT",
       "error: Conversion Error: Type INT128 with value -9223372036854775809 can't be cast because "
       "the value is out of range for the destination type INT64",
       "error: Conversion Error: Failed to cast decimal value -9223372036854775809 to type INT64",
       "int64 out of range: -9223372036854775809"},
      {"s := ARRAY_SUM(ARRAY(CAST(x AS INT), CAST(y AS INT)))", "ROW(1, 2147483647, 1)", "INTEGER",
       "error: Conversion Error: Type INT128 with value 2147483648 can't be cast because the value "
       "is out of range for the destination type INT32",
       "error: Conversion Error: Failed to cast decimal value 2147483648 to type INT32", ""}};
  std::vector<std::string> texts, messages;
  std::vector<const Stop*> asked;
  for (const Stop& stop : stops) {
    const std::string query =
        inputs + stop.selected + " FOR (g, x, y) := BIND_VALUES(ARRAY(" + stop.row + "))";
    const std::string message = "ARRAY-SUM-OUT-OF-RANGE: ARRAY_SUM() result is out of range for " +
                                stop.type + " when defining feature S (line 1, column " +
                                std::to_string(query.find("ARRAY_SUM")) + ").";
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(query + (emitter == SqlEmitter::JINJA ? " (template)" : ""));
      const auto answer =
          ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter));
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_TRUE(answer.front().starts_with(stop.duckdb)) << answer.front();
      texts.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
      messages.push_back(message);
      asked.push_back(&stop);
      const std::string trino = ts::compile_request(query, LanguageEnum::TRINO, emitter);
      const auto on_trino = ts::duckdb_rows(sqltree::transpile(trino, "trino", "duckdb").front());
      ASSERT_EQ(on_trino.size(), 1u) << trino;
      EXPECT_TRUE(on_trino.front().starts_with(stop.trino)) << on_trino.front() << trino;
      // The serving runtime, whose SQL DuckDB runs here, stops at the cast of the stop's text.
      const std::string serving = ts::compile_request(query, LanguageEnum::DATAFUSION, emitter);
      const auto on_serving = ts::duckdb_rows(ts::serving_sql_on_duckdb(serving));
      ASSERT_EQ(on_serving.size(), 1u) << serving;
      EXPECT_NE(on_serving.front().find("'" + message + "'"), std::string::npos)
          << on_serving.front() << serving;
    }
  }
  const auto answers = tarnvale::testing_support::googlesql::evaluate(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (asked[i]->bigquery.empty())
      EXPECT_EQ(answers[i].error.value_or("(no error)"), messages[i]) << texts[i];
    else
      EXPECT_NE(answers[i].error.value_or("(no error)").find(asked[i]->bigquery), std::string::npos)
          << answers[i].error.value_or("(no error)") << "\n"
          << texts[i];
    EXPECT_TRUE(answers[i].failed_while_running) << texts[i];
  }
}

TEST_F(ArrayRequests, StatisticsQuantifiersAndCombinatorics) {
  struct Case {
    const char* expr;
    const char* expected;
  };
  const Case cases[] = {
      {"ARRAY_SUM(ARRAY[NULL::BIGINT])", "NULL"},
      {"ARRAY_MEDIAN(ARRAY[4, 1, 3, 2])", "2.5"},
      {"ARRAY_PRODUCT(ARRAY[2, NULL::BIGINT, -3])", "-6.0"},
      {"ARRAY_STDDEV_POP(ARRAY[5])", "0.0"},
      {"ARRAY_STDDEV_SAMP(ARRAY[5])", "NULL"},
      {"NORMALIZE(ARRAY[1, 1, 2])", "[0.25, 0.25, 0.5]"},
      // The length test of the quantifiers: an empty array takes its arm, a NULL one the other.
      {"ALL_FN(ARRAY[]::BOOLEAN[])", "NULL"},
      {"NONE_FN(ARRAY[]::BOOLEAN[])", "true"},
      {"NONE_FN(NULL::ARRAY(BOOLEAN))", "NULL"},
      {"ANY_FN(ARRAY[false, NULL::BOOLEAN, true])", "true"},
      {"ARRAY_NOT(ARRAY[true, NULL::BOOLEAN])", "[false, NULL]"},
      {"ARRAY_ROTATE(ARRAY[1, 2, 3, 4], -1)", "[4, 1, 2, 3]"},
      {"ARRAY_ROTATE(ARRAY[1, 2, 3, 4], 5)", "[2, 3, 4, 1]"},
      {"ARRAY_ROTATE(ARRAY[1, 2, 3, 4], -4)", "[1, 2, 3, 4]"},
      {"ARRAY_ROTATE(ARRAY[]::BIGINT[], 2)", "[]"},
      {"ARRAY_ENUMERATE(ARRAY[]::VARCHAR[])", "[]"},
      {"ARRAY_ENUMERATE(ZIP(ARRAY[7] AS k))", "[{'index': 1, 'value': {'k': 7}}]"},
      {"ARRAY_HISTOGRAM(ARRAY['b', 'a', 'b'])",
       "[{'value': a, 'count': 1}, {'value': b, 'count': 2}]"},
      {"FLATTEN(ARRAY[ARRAY[ARRAY[1], ARRAY[2]], ARRAY[ARRAY[3]]])", "[[1], [2], [3]]"},
      {"COMBINATIONS(ARRAY[5])", "[]"},
      {"COMBINATIONS(ZIP(ARRAY[1, 2] AS k))", "[[{'k': 1}, {'k': 2}]]"},
      {"PERMUTATIONS(ARRAY[1, NULL::BIGINT])", "[[1, NULL], [NULL, 1]]"},
      {"NGRAMS(ARRAY[1, 2, 3], 1)", "[[1], [2], [3]]"},
      {"NGRAMS(ZIP(ARRAY[1, 2] AS k), 5)", "[[{'k': 1}, {'k': 2}]]"},
      {"NGRAMS(ARRAY[]::BIGINT[], 2)", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    EXPECT_EQ(value_of(c.expr), c.expected);
  }
  // The statistics denied on Trino are refused there by the availability check.
  EXPECT_EQ(refusal("ARRAY_MEDIAN(ARRAY[1, 2])", LanguageEnum::TRINO, SqlEmitter::SQLGLOT),
            "FUNCTION-NOT-AVAILABLE_2");
  // BigQuery answers the quantifiers and the vector functions over UNNEST (their rows are run on
  // its evaluator).
  std::string message;
  EXPECT_EQ(refusal("ALL_FN(ARRAY[true])", LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT, &message),
            "");
  EXPECT_EQ(refusal("DOT_PRODUCT(ARRAY[1.0E0], ARRAY[2.0E0])", LanguageEnum::BIGQUERY,
                    SqlEmitter::SQLGLOT, &message),
            "");
}

// DuckDB's list functions refuse a NULL element and arrays of two lengths at run time, for the
// whole column when one row has them: the vector functions answer NULL for that row instead, and
// the rows beside it keep their values.
TEST_F(ArrayRequests, VectorFunctionsAnswerNullForNullElementsAndUnequalLengths) {
  const std::string query =
      "WITH k := INPUT(BIGINT), a := INPUT(ARRAY(DOUBLE)), b := INPUT(ARRAY(DOUBLE))\n"
      "SELECT k, D := DOT_PRODUCT(a, b), C := COSINE_SIMILARITY(a, b), "
      "L := EUCLIDEAN_DISTANCE(a, b)\n"
      "FOR (k, a, b) := BIND_VALUES(ARRAY[\n"
      "  ROW(1, ARRAY[1e0, 2e0], ARRAY[3e0, 4e0]),\n"
      "  ROW(2, ARRAY[1e0, NULL::DOUBLE], ARRAY[3e0, 4e0]),\n"
      "  ROW(3, ARRAY[3e0, 4e0], ARRAY[NULL::DOUBLE, NULL::DOUBLE]),\n"
      "  ROW(4, NULL::ARRAY(DOUBLE), ARRAY[3e0, 4e0]),\n"
      "  ROW(5, ARRAY[3e0, 4e0], NULL::ARRAY(DOUBLE)),\n"
      "  ROW(6, ARRAY[1e0, 2e0, 3e0], ARRAY[3e0, 4e0]),\n"
      "  ROW(7, ARRAY[]::DOUBLE[], ARRAY[]::DOUBLE[]),\n"
      "  ROW(8, ARRAY[2e0], ARRAY[-1e0])]);";
  EXPECT_EQ(ts::rows_on_both_emitters(query, "k, D, C, L"),
            (std::vector<std::string>{"1|11.0|0.9838699100999074|2.8284271247461903",
                                      "2|NULL|NULL|NULL", "3|NULL|NULL|NULL", "4|NULL|NULL|NULL",
                                      "5|NULL|NULL|NULL", "6|NULL|NULL|NULL",
                                      // DuckDB's own answers for empty arrays.
                                      "7|0.0|NULL|0.0", "8|-2.0|-1.0|3.0"}));
  // Written out, the arrays are folded by DuckDB before the query runs.
  EXPECT_EQ(value_of("DOT_PRODUCT(ARRAY[1e0, NULL::DOUBLE], ARRAY[1e0, 2e0])"), "NULL");
  EXPECT_EQ(value_of("EUCLIDEAN_DISTANCE(ARRAY[1e0], ARRAY[1e0, 2e0])"), "NULL");
  EXPECT_EQ(value_of("COSINE_SIMILARITY(ARRAY[1e0, 0e0], ARRAY[0e0, 2e0])"), "0.0");
}

// The keyword forms of the quantifiers print back as written; their function forms as calls.
TEST_F(ArrayRequests, QuantifiersFormatAsWritten) {
  for (const char* expression : {"ALL(TRUE, FALSE)", "ANY(TRUE, FALSE, TRUE)", "NONE(FALSE, FALSE)",
                                 "ALL_FN(ARRAY[TRUE])", "ARRAY_NOT(ARRAY[TRUE])"}) {
    SCOPED_TRACE(expression);
    const std::string sql =
        ts::compile_request(std::string("FORMAT SELECT x := ") + expression + ";",
                            LanguageEnum::DUCKDB, SqlEmitter::JINJA);
    EXPECT_EQ(ts::duckdb_rows(sql),
              std::vector<std::string>{std::string("SELECT\n    x := ") + expression + "\n;"});
  }
}

TEST(ArrayModule, RegistersItsDefinitionsInSourceOrder) {
  std::vector<std::string> names;
  for (const auto& entry : array_module().entries)
    names.emplace_back(entry.name);
  const std::vector<std::string> expected = {
      "ARRAY_INTERSECT", "ARRAY_UNION", "ARRAY_EXCEPT", "ARRAY_REVERSE", "ARRAY_SORT",
      "ARRAY_REMOVE", "ARRAY_DISTINCT", "SLICE", "SLICE_END", "ARRAY_COUNT", "ARRAY_JOIN",
      "ARRAY_POSITION", "CONTAINS", "CONTAINS_SEQUENCE", "ARRAYS_OVERLAP", "ELEMENT_AT_POS",
      "ELEMENTS_AT_POS", "UNWRAP_ONE", "UNWRAP", "ARRAY_LOOKUP", "ARRAY_CONCAT_OP",
      "ARRAY_CONCAT_FN", "ZIP_OP", "ZIP_FN", "REPEAT", "SEQUENCE",
      // The statistics, vectors, quantifiers and combinatorics.
      "EUCLIDEAN_DISTANCE", "DOT_PRODUCT", "COSINE_SIMILARITY", "NORMALIZE", "ARRAY_MAX",
      "ARRAY_MIN", "ARRAY_SUM", "ARRAY_AVG", "ARRAY_ENUMERATE", "ARRAY_ENUMERATE_FLATTEN",
      "ARRAY_ROTATE", "ARRAY_PRODUCT", "ARRAY_MEDIAN", "ARRAY_STDDEV_POP", "ARRAY_STDDEV_SAMP",
      "ARRAY_VAR_POP", "ARRAY_VAR_SAMP", "ARRAY_HISTOGRAM", "ALL_OP", "ALL_FN", "ANY_OP", "ANY_FN",
      "NONE_OP", "NONE_FN", "ARRAY_NOT", "FLATTEN", "COMBINATIONS", "PERMUTATIONS", "NGRAMS"};
  EXPECT_EQ(names, expected);
  // A fresh registry takes each record under its entry's name, once.
  datamodel::FunctionRegistry registry;
  EXPECT_NO_THROW(functions::register_module(registry, array_module()));
  EXPECT_TRUE(registry.is_function_registered_or_alias("ARRAY_UNIQUE"));
  EXPECT_TRUE(registry.is_function_registered_or_alias("CARDINALITY"));
  EXPECT_TRUE(registry.is_function_registered_or_alias("GENERATE_SERIES"));
  // Every signature key has one type more than the entry has positions.
  for (const auto& entry : array_module().entries) {
    if (entry.is_operator())
      continue;
    const auto record = entry.function();
    // The pair and window functions leave their arguments to their inference rule: their keys
    // name the array only.
    const bool array_only =
        record.name == "COMBINATIONS" || record.name == "PERMUTATIONS" || record.name == "NGRAMS";
    for (const auto& [key, options] : record.signatures)
      EXPECT_EQ(key.size(), record.positions->size() + (array_only ? 0 : 1)) << record.name;
    ASSERT_TRUE(record.doc);
    ASSERT_FALSE(record.doc->see_also().empty()) << record.name;
    EXPECT_EQ(record.doc->see_also().front(), array::_ARRAY_SEE_ALSO) << record.name;
  }
}

} // namespace
} // namespace tarnvale::translator::functions::sql

namespace tarnvale::translator::functions::sql {
namespace {

// The Trino SQL computes on DuckDB once the handful of Trino functions it calls are spelled as
// DuckDB macros of Trino's meaning: SLICE takes a length, SEQUENCE(1, 0) counts down to [1, 0]
// and a walk away from its end is an error, GREATEST, LEAST, ARRAY_MAX and ARRAY_MIN give NULL
// for any NULL among their values; TRUNCATE of a number is DuckDB's TRUNC; FAIL stops the query
// with its message.
constexpr std::string_view kTrinoMacros =
    "CREATE OR REPLACE MACRO trino_slice(a, s, n) AS list_slice(a, s, s + n - 1); "
    "CREATE OR REPLACE MACRO trino_sequence(a, b) AS CASE WHEN a <= b THEN generate_series(a, b) "
    "ELSE generate_series(a, b, -1) END, (a, b, s) AS CASE WHEN s = 0 OR (s > 0 AND b < a) OR "
    "(s < 0 AND b > a) THEN error('SEQUENCE walks away from its end') ELSE "
    "generate_series(a, b, s) END; "
    "CREATE OR REPLACE MACRO array_remove(l, e) AS list_filter(l, v -> v IS DISTINCT FROM e); "
    "CREATE OR REPLACE MACRO trino_greatest(l) AS CASE WHEN list_position(l, NULL) > 0 THEN NULL "
    "ELSE list_max(l) END; "
    "CREATE OR REPLACE MACRO trino_least(l) AS CASE WHEN list_position(l, NULL) > 0 THEN NULL "
    "ELSE list_min(l) END; "
    "CREATE OR REPLACE MACRO truncate(x) AS trunc(x); "
    "CREATE OR REPLACE MACRO fail(m) AS error(m); ";

std::string trino_as_duckdb(std::string sql) {
  // The position of the parenthesis that closes the one at `open`.
  const auto closing = [&](std::size_t open) {
    for (int depth = 0;; ++open) {
      depth += sql[open] == '(' ? 1 : sql[open] == ')' ? -1 : 0;
      if (depth == 0)
        return open;
    }
  };
  // Bound rows come as UNNEST(CAST(ARRAY[CAST(ROW(...) AS ROW(...)), ...] AS ...)) AS t(k, ...),
  // a column per field on Trino; DuckDB's UNNEST gives one column of rows, unpacked here.
  constexpr std::string_view kBoundRows = "FROM UNNEST(";
  for (std::size_t at = sql.find(kBoundRows); at != std::string::npos;
       at = sql.find(kBoundRows, at + 1)) {
    const std::size_t open = at + kBoundRows.size() - 1;
    const std::size_t first = sql.find_first_not_of(" \n", open + 1);
    if (sql.compare(first, 20, "CAST(ARRAY[CAST(ROW(") != 0)
      continue;
    sql.replace(closing(open), 1, ") AS _tv_row))");
    sql.replace(at, kBoundRows.size(), "FROM (SELECT UNNEST(_tv_row) FROM (SELECT UNNEST(");
  }
  // Each call of a name, in any case, as a word of its own: f(a, ...) becomes to(a, ...), or
  // to([a, ...]) where `to` ends with the bracket.
  const std::pair<std::string_view, std::string_view> calls[] = {
      {"GREATEST(", "trino_greatest(["}, {"LEAST(", "trino_least(["},
      {"ARRAY_MAX(", "trino_greatest("}, {"ARRAY_MIN(", "trino_least("},
      {"CARDINALITY(", "len("},          {"REVERSE(", "list_reverse("},
      {"SLICE(", "trino_slice("},        {"SEQUENCE(", "trino_sequence("},
      {"TRANSFORM(", "list_transform("}, {"FILTER(", "list_filter("},
      {"ELEMENT_AT(", "list_extract("}};
  const auto word_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  };
  for (const auto& [name, to] : calls)
    for (std::size_t at = 0; at + name.size() <= sql.size();) {
      bool found = at == 0 || !word_char(sql[at - 1]);
      for (std::size_t k = 0; found && k < name.size(); ++k)
        found = std::toupper(static_cast<unsigned char>(sql[at + k])) == name[k];
      if (!found) {
        ++at;
        continue;
      }
      if (to.back() == '[')
        sql.replace(closing(at + name.size() - 1), 1, "])");
      sql.replace(at, name.size(), to);
      at += to.size();
    }
  // ARRAY(ROW(f T, ...)) becomes STRUCT(f T, ...)[], ARRAY(BIGINT) BIGINT[], ARRAY(VARCHAR)
  // VARCHAR[].
  for (std::size_t at = sql.find("ARRAY(ROW("); at != std::string::npos;
       at = sql.find("ARRAY(ROW(", at)) {
    sql.replace(closing(at + 5), 1, "[]");
    sql.replace(at, 10, "STRUCT(");
  }
  for (const std::string_view type : {"BIGINT", "VARCHAR"}) {
    const std::string array = "ARRAY(" + std::string(type) + ")";
    for (std::size_t at = sql.find(array); at != std::string::npos; at = sql.find(array, at))
      sql.replace(at, array.size(), std::string(type) + "[]");
  }
  return sql;
}

struct TrinoCase {
  std::string call;
  std::string expected;
};

// Each call's value on DuckDB through both emitters, and that of the Trino SQL of `emitters` run
// on DuckDB with Trino's meaning of its functions.
void expect_on_trino_too(const std::function<std::string(const std::string&)>& value_of,
                         const std::vector<TrinoCase>& cases,
                         std::initializer_list<SqlEmitter> emitters) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(value_of(c.call), c.expected);
    for (SqlEmitter emitter : emitters) {
      SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
      const std::string trino =
          ts::compile_request("SELECT " + c.call + " AS X", LanguageEnum::TRINO, emitter);
      EXPECT_NO_THROW(sqltree::parse_one(trino, "trino")) << trino;
      const std::string duck = trino_as_duckdb(trino);
      std::vector<std::string> rows;
      try {
        rows = ts::duckdb_rows(std::string(kTrinoMacros) + "SELECT CAST(q.X AS VARCHAR) FROM (" +
                               duck + ") AS q");
      } catch (const std::exception& e) {
        rows = {e.what()};
      }
      EXPECT_EQ(rows, std::vector<std::string>{c.expected}) << duck;
    }
  }
}

// The rows ("k|r") of a request over bound columns, in any order, on DuckDB through both
// emitters and from the Trino SQL of both emitters run on DuckDB as above.
void expect_rows_on_trino_too(const std::string& query, std::vector<std::string> expected,
                              std::initializer_list<SqlEmitter> trino_emitters = {
                                  SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
  std::sort(expected.begin(), expected.end());
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      if (language == LanguageEnum::TRINO &&
          std::find(trino_emitters.begin(), trino_emitters.end(), emitter) == trino_emitters.end())
        continue;
      SCOPED_TRACE(std::string(language == LanguageEnum::DUCKDB ? "DuckDB, " : "Trino, ") +
                   (emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter"));
      const std::string sql = ts::compile_request(query, language, emitter);
      std::string duck = sql;
      std::string macros;
      if (language == LanguageEnum::TRINO) {
        EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
        duck = trino_as_duckdb(sql);
        macros = kTrinoMacros;
      }
      std::vector<std::string> rows;
      try {
        rows = ts::duckdb_rows(macros + "SELECT COLUMNS(*)::VARCHAR FROM (\n" + duck + "\n)");
      } catch (const std::exception& e) {
        rows = {e.what()};
      }
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, expected) << duck;
    }
}

// SLICE walks from its start (the first element for a start before it) over `length` positions
// in the direction of the step, keeping to the positions the array has and to the NULL elements
// it meets, as its examples do (SLICE(a, 6, 3, -1) is [6, 5, 4]). A start past the end, a
// negative or zero length and a step of 0 give an empty array; a NULL array, start, length or
// step gives NULL.
TEST_F(ArrayRequests, SliceWalksFromItsStartOnEveryEmitterAndDialect) {
  const std::string full = "ARRAY[1, 2, 3, 4, 5, 6]";
  const std::vector<std::string> bound = {
      "ROW(1, " + full + ", 6, 3, -1)",
      "ROW(2, " + full + ", -10, 2, -1)",
      "ROW(3, " + full + ", 1, -1, 1)",
      "ROW(4, " + full + ", 8, 3, -1)",
      "ROW(5, " + full + ", 4, 6, -1)",
      "ROW(6, " + full + ", 5, 3, -2)",
      "ROW(7, " + full + ", 1, 3, 0)",
      "ROW(8, " + full + ", NULL::BIGINT, 2, 1)",
      "ROW(9, " + full + ", 2, NULL::BIGINT, -1)",
      "ROW(10, " + full + ", 2, 2, NULL::BIGINT)",
      "ROW(11, " + full + ", -10, 3, 2)",
      "ROW(12, " + full + ", 3, 0, -1)",
      "ROW(13, " + full + ", 7, 2, 1)",
      "ROW(14, ARRAY[1, NULL::BIGINT, 3, 4, 5, NULL::BIGINT], 6, 6, -2)",
      "ROW(15, NULL::ARRAY<BIGINT>, 1, 2, 1)",
      "ROW(16, ARRAY[]::BIGINT[], 1, 2, -1)",
      "ROW(17, " + full + ", -2, 3, -1)",
      "ROW(18, " + full + ", 1, -3, -1)",
  };
  std::string rows;
  for (const auto& row : bound)
    rows += (rows.empty() ? "" : ", ") + row;
  const std::string all = "[1, 2, 3, 4, 5, 6]";
  struct Case {
    const char* expression; // over the bound columns x, a, b and c
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"SLICE(x, a)",
       {"[6]", all, all, "[]", "[4, 5, 6]", "[5, 6]", all, "NULL", "[2, 3, 4, 5, 6]",
        "[2, 3, 4, 5, 6]", all, "[3, 4, 5, 6]", "[]", "[NULL]", "NULL", "[]", "[5, 6]", all}},
      {"SLICE(x, a, b)",
       {"[6]", "[1, 2]", "[]", "[]", "[4, 5, 6]", "[5, 6]", "[1, 2, 3]", "NULL", "NULL", "[2, 3]",
        "[1, 2, 3]", "[]", "[]", "[NULL]", "NULL", "[]", "[5, 6]", "[]"}},
      {"SLICE(x, a, b, c)",
       {"[6, 5, 4]", "[1]", "[]", "[]", "[4, 3, 2, 1]", "[5, 3]", "[]", "NULL", "NULL", "NULL",
        "[1, 3]", "[]", "[]", "[NULL, 4, NULL]", "NULL", "[]", "[5, 4, 3]", "[]"}},
      {"SLICE(x, a, b, 2)",
       {"[6]", "[1]", "[]", "[]", "[4, 6]", "[5]", "[1, 3]", "NULL", "NULL", "[2]", "[1, 3]", "[]",
        "[]", "[NULL]", "NULL", "[]", "[5]", "[]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.values.size(); ++i)
      expected.push_back(std::to_string(i + 1) + "|" + c.values[i]);
    expect_rows_on_trino_too(
        "WITH k := INPUT(BIGINT), x := INPUT(ARRAY<BIGINT>), a := INPUT(BIGINT), b := "
        "INPUT(BIGINT), c := INPUT(BIGINT) SELECT k, r := " +
            std::string(c.expression) + " FOR (k, x, a, b, c) := BIND_VALUES(ARRAY[" + rows +
            "]) ORDER BY k;",
        expected);
  }
}

// A NULL array, start, length or step of SLICE, and a NULL array of SLICE_END, give NULL on Trino
// as on DuckDB, also where the walk would give nothing (an empty array, a start of 0 or past the
// end, a step of 0, a walk back); the Trino SQL of both emitters runs on DuckDB through the SQL
// library.
TEST_F(ArrayRequests, SliceAndSliceEndOfANullArgumentAreNullOnTrinoToo) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), x := INPUT(ARRAY<BIGINT>), a := INPUT(BIGINT), b := "
       "INPUT(BIGINT), c := INPUT(BIGINT) SELECT k, r := SLICE(x, a), q := SLICE(x, a, b), "
       "p := SLICE(x, a, b, c) FOR (k, x, a, b, c) := BIND_VALUES(ARRAY["
       "ROW(1, ARRAY[1, 2, 3], -1, 2, 1), ROW(2, ARRAY[1, 2, 3], -9, 2, -1), "
       "ROW(3, ARRAY[1, 2, 3], 0, 2, 2), ROW(4, ARRAY[1, 2, 3], 5, 1, -2), "
       "ROW(5, ARRAY[]::ARRAY<BIGINT>, NULL::BIGINT, 2, 1), "
       "ROW(6, ARRAY[]::ARRAY<BIGINT>, 1, NULL::BIGINT, 1), "
       "ROW(7, ARRAY[]::ARRAY<BIGINT>, 1, 2, NULL::BIGINT), ROW(8, NULL::ARRAY<BIGINT>, 1, 2, 2), "
       "ROW(9, ARRAY[NULL::BIGINT, 2], 2, 5, -1), ROW(10, ARRAY[1, 2, 3], NULL::BIGINT, 2, 0), "
       "ROW(11, ARRAY[1, 2, 3], 2, -1, 1), ROW(12, NULL::ARRAY<BIGINT>, 1, 2, -2), "
       "ROW(13, ARRAY[1, 2, 3], 1, 2, NULL::BIGINT), ROW(14, ARRAY[1, 2, 3], 2, NULL::BIGINT, 0)"
       "]);",
       {"K", "R", "Q", "P"},
       {"1|[3]|[3]|[3]", "2|[1, 2, 3]|[1, 2]|[1]", "3|[]|[]|[]", "4|[]|[]|[]", "5|NULL|NULL|NULL",
        "6|[]|NULL|NULL", "7|[]|[]|NULL", "8|NULL|NULL|NULL", "9|[2]|[2]|[2, NULL]",
        "10|NULL|NULL|NULL", "11|[2, 3]|[]|[]", "12|NULL|NULL|NULL", "13|[1, 2, 3]|[1, 2]|NULL",
        "14|[2, 3]|NULL|NULL"}},
      {"WITH k := INPUT(BIGINT), x := INPUT(ARRAY<BIGINT>), a := INPUT(BIGINT), b := "
       "INPUT(BIGINT), c := INPUT(BIGINT) SELECT k, r := SLICE_END(x, a, b), q := SLICE_END(x, a, "
       "b, -1), p := SLICE_END(x, a, b, c) FOR (k, x, a, b, c) := BIND_VALUES(ARRAY["
       "ROW(1, ARRAY[1, 2, 3], -1, 2, 2), ROW(2, ARRAY[1, 2, 3], -9, 2, -2), "
       "ROW(3, ARRAY[1, 2, 3], 0, 2, 0), ROW(4, ARRAY[]::ARRAY<BIGINT>, 1, 1, 1), "
       "ROW(5, ARRAY[]::ARRAY<BIGINT>, NULL::BIGINT, 2, 1), ROW(6, NULL::ARRAY<BIGINT>, 1, 2, 0), "
       "ROW(7, ARRAY[NULL::BIGINT, 2], 2, 9, -1), ROW(8, ARRAY[1, 2, 3], 3, 1, -2), "
       "ROW(9, ARRAY[1, 2, 3], 2, NULL::BIGINT, 1), ROW(10, NULL::ARRAY<BIGINT>, 1, 2, 2), "
       "ROW(11, ARRAY[1, 2, 3], 1, 3, NULL::BIGINT)]);",
       {"K", "R", "Q", "P"},
       {"1|[]|[3, 2]|[]", "10|NULL|NULL|NULL", "11|[1, 2, 3]|[]|NULL", "2|[1, 2]|[]|[]",
        "3|[]|[3, 2]|[]", "4|[]|[]|[]", "5|NULL|NULL|NULL", "6|NULL|NULL|NULL", "7|[2]|[]|[]",
        "8|[]|[3, 2, 1]|[3, 1]", "9|NULL|NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// A TRANSFORM over zipped arrays of bound columns (of different lengths, empty, NULL) gives the
// same rows on Trino, whose SQL unnests the zipped rows beside their NULL marks with their
// positions, run on DuckDB through the SQL library; an empty or NULL zipped array has no row to
// read: no row selected, a count of 0, no group (Trino gave a row of NULLs, counted and grouped).
TEST_F(ArrayRequests, TransformOverZippedArraysGivesTheSameRowsOnTrino) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<BIGINT>), b := INPUT(ARRAY<VARCHAR>) SELECT k, "
       "s := ZIP(a AS x, b AS y).TRANSFORM(SELECT total := SUM(x)), w := ZIP(a AS x, b AS "
       "y).TRANSFORM(SELECT x, y WHERE x > 1) FOR (k, a, b) := BIND_VALUES(ARRAY[ROW(1, ARRAY[1, "
       "NULL::BIGINT, 3], ARRAY['\u00e9', 'b']), ROW(2, ARRAY[]::ARRAY<BIGINT>, ARRAY['\u00fc']), "
       "ROW(3, NULL::ARRAY<BIGINT>, NULL::ARRAY<VARCHAR>), ROW(4, ARRAY[5], "
       "NULL::ARRAY<VARCHAR>)]);",
       {"K", "S", "W"},
       {"1|[{'total': 4}]|[{'x': 3, 'y': NULL}]", "2|[{'total': NULL}]|[]",
        "3|[{'total': NULL}]|[]", "4|[{'total': 5}]|[{'x': 5, 'y': NULL}]"}},
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<BIGINT>), b := INPUT(ARRAY<VARCHAR>) SELECT k, "
       "z := ZIP(a AS x, b AS y).TRANSFORM(SELECT x, y), c := ZIP(a AS x, b AS "
       "y).TRANSFORM(SELECT n := COUNT(*)), g := ZIP(a AS x, b AS y).TRANSFORM(SELECT y, m := "
       "COUNT(x) GROUP BY y ORDER BY y) FOR (k, a, b) := BIND_VALUES(ARRAY[ROW(1, ARRAY[1, "
       "NULL::BIGINT, 3], ARRAY['\u00e9', '\u00e9', 'c']), ROW(2, ARRAY[]::ARRAY<BIGINT>, "
       "NULL::ARRAY<VARCHAR>), ROW(3, NULL::ARRAY<BIGINT>, NULL::ARRAY<VARCHAR>), ROW(4, "
       "ARRAY[]::ARRAY<BIGINT>, ARRAY['\u00fc'])]);",
       {"K", "Z", "C", "G"},
       {"1|[{'x': 1, 'y': é}, {'x': NULL, 'y': é}, {'x': 3, 'y': c}]|[{'n': 3}]|[{'y': c, 'm': 1}, "
        "{'y': é, 'm': 1}]",
        "2|[]|[{'n': 0}]|[]", "3|[]|[{'n': 0}]|[]",
        "4|[{'x': NULL, 'y': ü}]|[{'n': 1}]|[{'y': ü, 'm': 0}]"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// Bound arrays and elements with NULL rows, an empty array, a NULL element and NULL elements.
const char* const kArraysAndElements =
    "WITH k := INPUT(BIGINT), a := INPUT(ARRAY<BIGINT>), v := INPUT(BIGINT) SELECT k, X := {} FOR "
    "(k, a, v) := BIND_VALUES(ARRAY[ROW(1, ARRAY[3, NULL::BIGINT, 1, 3], 3), ROW(2, ARRAY[5, 6, "
    "7], NULL::BIGINT), ROW(3, NULL::ARRAY<BIGINT>, NULL::BIGINT), ROW(4, ARRAY[]::ARRAY<BIGINT>, "
    "1), ROW(5, ARRAY[NULL::BIGINT], 9), ROW(6, ARRAY[1, 2, 3, 4, 5], 4), ROW(7, ARRAY[1, "
    "NULL::BIGINT, 2], NULL::BIGINT), ROW(8, NULL::ARRAY<BIGINT>, 3)]);";

// The request of kArraysAndElements with `expr` for X, expected to give `rows` on DuckDB, BigQuery
// and Trino (read into DuckDB's dialect), through both emitters.
void expect_rows_over_arrays_and_elements(const std::string& expr,
                                          const std::vector<std::string>& rows) {
  std::string query = kArraysAndElements;
  query.replace(query.find("{}"), 2, expr);
  const std::vector<ts::RequestRowsCase> cases = {{query, {"K", "X"}, rows}};
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// ARRAY_POSITION is NULL for an absent element and finds a NULL element on Trino too, through
// both emitters (Trino's own position gave 0 and found no NULL).
TEST_F(ArrayRequests, ArrayPositionOfAnAbsentOrNullElementOnEveryEngine) {
  expect_rows_over_arrays_and_elements("ARRAY_POSITION(a, v)", {"1|1", "2|NULL", "3|NULL", "4|NULL",
                                                                "5|NULL", "6|4", "7|2", "8|NULL"});
}

// Removing a value keeps the NULL elements and removing NULL removes them, on Trino too through
// both emitters (Trino's SQL gave NULL for a NULL element, or dropped the NULL elements); rows
// removed from an array of rows leave the others in their order.
TEST_F(ArrayRequests, ArrayRemoveKeepsOrRemovesNullElementsOnEveryEngine) {
  expect_rows_over_arrays_and_elements("ARRAY_REMOVE(a, v)",
                                       {"1|[1, NULL]", "2|[5, 6, 7]", "3|NULL", "4|[]", "5|[NULL]",
                                        "6|[1, 2, 3, 5]", "7|[1, 2]", "8|NULL"});
  // Rows keep their order on Trino too (its SQL sorted them).
  expect_rows_over_arrays_and_elements(
      "ARRAY_REMOVE(ZIP(a AS x), ROW(v AS x))",
      {"1|[{'x': NULL}, {'x': 1}]", "2|[{'x': 5}, {'x': 6}, {'x': 7}]", "3|NULL", "4|[]",
       "5|[{'x': NULL}]", "6|[{'x': 1}, {'x': 2}, {'x': 3}, {'x': 5}]", "7|[{'x': 1}, {'x': 2}]",
       "8|NULL"});
}

// A NULL array intersects as an empty one on Trino and the serving runtime too through both
// emitters (the template emitter's Trino and serving SQL gave NULL, the serving one unsorted),
// whichever side it is on; NULL elements meet nothing.
TEST_F(ArrayRequests, ArrayIntersectOfANullArrayIsEmptyOnEveryEngine) {
  const std::vector<std::string> rows = {"1|[3]", "2|[]",     "3|[]", "4|[]",
                                         "5|[]",  "6|[3, 4]", "7|[]", "8|[]"};
  for (const char* expr : {"ARRAY_INTERSECT(a, ARRAY[v, 3])", "ARRAY_INTERSECT(ARRAY[v, 3], a)",
                           "ARRAY_INTERSECT(a, ARRAY[4, v, 3])"}) {
    SCOPED_TRACE(expr);
    expect_rows_over_arrays_and_elements(expr, rows);
    std::string query = kArraysAndElements;
    query.replace(query.find("{}"), 2, expr);
    ts::expect_rows_on_serving_in_duckdb({{query, {"K", "X"}, rows}});
  }
}

// A NULL delimiter joins into NULL on Trino as on DuckDB and BigQuery, written or bound, through
// both emitters (Trino's SQL gave ''), while a NULL array still joins as an empty one.
TEST_F(ArrayRequests, ArrayJoinWithANullDelimiterIsNullOnTrinoToo) {
  const std::string rows = " FOR (k, a, d) := BIND_VALUES(ARRAY[ROW(1, ARRAY['b', NULL::VARCHAR, "
                           "'\u00e9'], '+'), ROW(2, ARRAY['x'], NULL::VARCHAR), ROW(3, "
                           "NULL::ARRAY<VARCHAR>, NULL::VARCHAR), ROW(4, NULL::ARRAY<VARCHAR>, "
                           "'+'), ROW(5, ARRAY[]::ARRAY<VARCHAR>, '')]);";
  const std::string inputs =
      "WITH k := INPUT(BIGINT), a := INPUT(ARRAY<VARCHAR>), d := INPUT(VARCHAR) SELECT k, ";
  const std::vector<ts::RequestRowsCase> written = {
      {inputs +
           "n := ARRAY_JOIN(a, NULL::VARCHAR), r := ARRAY_JOIN(a, NULL::VARCHAR, '?'), "
           "j := ARRAY_JOIN(a, '-', '?')" +
           rows,
       {"K", "N", "R", "J"},
       {"1|NULL|NULL|b-?-\u00e9", "2|NULL|NULL|x", "3|NULL|NULL|", "4|NULL|NULL|",
        "5|NULL|NULL|"}}};
  ts::expect_rows_on_duckdb_and_bigquery(written);
  ts::expect_rows_on_trino_read_into_duckdb(written);
  // DuckDB takes a written delimiter only.
  ts::expect_rows_on_trino_read_into_duckdb(
      {{inputs + "j := ARRAY_JOIN(a, d), r := ARRAY_JOIN(a, d, '?')" + rows,
        {"K", "J", "R"},
        {"1|b+\u00e9|b+?+\u00e9", "2|NULL|NULL", "3|NULL|NULL", "4||", "5||"}}});
}

// The boolean quantifiers and ARRAY_NOT give DuckDB's rows on Trino through both emitters (the
// template emitter's Trino SQL called functions Trino does not have): a NULL element leaves the
// answer unknown unless a known element decides it, an empty array has none (NONE: TRUE), a NULL
// array gives NULL.
TEST_F(ArrayRequests, BooleanQuantifiersAndArrayNotOnTrinoToo) {
  const std::string rows =
      " FOR (k, a) := BIND_VALUES(ARRAY[ROW(1, ARRAY[TRUE, NULL::BOOLEAN]), ROW(2, ARRAY[FALSE, "
      "NULL::BOOLEAN]), ROW(3, ARRAY[TRUE, TRUE]), ROW(4, ARRAY[FALSE, FALSE]), ROW(5, "
      "ARRAY[]::ARRAY<BOOLEAN>), ROW(6, NULL::ARRAY<BOOLEAN>)]);";
  const std::string inputs = "WITH k := INPUT(BIGINT), a := INPUT(ARRAY<BOOLEAN>) SELECT k, ";
  const std::vector<ts::RequestRowsCase> quantifiers = {
      {inputs + "l := ALL_FN(a), y := ANY_FN(a), o := NONE_FN(a)" + rows,
       {"K", "L", "Y", "O"},
       {"1|NULL|true|false", "2|false|NULL|NULL", "3|true|true|false", "4|false|false|true",
        "5|NULL|NULL|true", "6|NULL|NULL|NULL"}}};
  const std::vector<ts::RequestRowsCase> negated = {
      {inputs + "t := ARRAY_NOT(a)" + rows,
       {"K", "T"},
       {"1|[false, NULL]", "2|[true, NULL]", "3|[false, false]", "4|[true, true]", "5|[]",
        "6|NULL"}}};
  ts::expect_rows_on_duckdb_and_bigquery(quantifiers);
  ts::expect_rows_on_duckdb_and_bigquery(negated);
  ts::expect_rows_on_trino_read_into_duckdb(negated);
  // The SQL library writes no DuckDB form of Trino's matches: their SQL is read back.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(quantifiers[0].query, LanguageEnum::TRINO, emitter);
    for (const char* match : {"ALL_MATCH(", "ANY_MATCH(", "NONE_MATCH("})
      EXPECT_NE(sql.find(match), std::string::npos) << match << "\n" << sql;
    EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
  }
}

// PERMUTATIONS pairs each position with every other one on Trino too, through both emitters (the
// template emitter's Trino SQL called a function Trino does not have): NULL elements and repeated
// values keep their pairs, fewer than two elements give none, a NULL array gives NULL.
TEST_F(ArrayRequests, PermutationsOnTrinoGiveDuckDbsRows) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<VARCHAR>) SELECT k, p := PERMUTATIONS(a) FOR "
       "(k, a) := BIND_VALUES(ARRAY[ROW(1, ARRAY['\u00e9', NULL::VARCHAR, 'b']), ROW(2, "
       "ARRAY['x']), ROW(3, NULL::ARRAY<VARCHAR>), ROW(4, ARRAY[]::ARRAY<VARCHAR>), ROW(5, "
       "ARRAY['a', 'a'])]);",
       {"K", "P"},
       {"1|[[\u00e9, NULL], [\u00e9, b], [NULL, \u00e9], [NULL, b], [b, \u00e9], [b, NULL]]",
        "2|[]", "3|NULL", "4|[]", "5|[[a, a], [a, a]]"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// ARRAY_EXCEPT is a set difference: each element of the first array that the second lacks comes
// once, sorted, a NULL element and a NaN included, on every engine and emitter; a NULL array on
// either side gives NULL.
TEST_F(ArrayRequests, ArrayExceptGivesEachRemainingElementOnce) {
  testing_support::expect_rows_on_duckdb_and_bigquery({
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<BIGINT>), b := INPUT(ARRAY<BIGINT>) SELECT k, "
       "r := ARRAY_EXCEPT(a, b) FOR (k, a, b) := BIND_VALUES(ARRAY[ROW(1, ARRAY[3, 1, 3, 2, 1], "
       "ARRAY[2]), ROW(2, ARRAY[NULL::BIGINT, 4, NULL::BIGINT, 4], ARRAY[5]), ROW(3, ARRAY[1, "
       "NULL::BIGINT, 1], ARRAY[NULL::BIGINT]), ROW(4, NULL::ARRAY<BIGINT>, ARRAY[1]), ROW(5, "
       "ARRAY[1, 1], NULL::ARRAY<BIGINT>), ROW(6, ARRAY[]::BIGINT[], ARRAY[1])]);",
       {"K", "R"},
       {"1|[1, 3]", "2|[4, NULL]", "3|[1]", "4|NULL", "5|NULL", "6|[]"}},
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<VARCHAR>) SELECT k, r := ARRAY_EXCEPT(a, "
       "ARRAY['B']) FOR (k, a) := BIND_VALUES(ARRAY[ROW(1, ARRAY['A', 'B', 'B', 'B', 'C']), "
       "ROW(2, ARRAY['C', 'A', 'C', 'A'])]);",
       {"K", "R"},
       {"1|[A, C]", "2|[A, C]"}},
      {"WITH a := INPUT(ARRAY<DOUBLE>) SELECT r := ARRAY_EXCEPT(a, ARRAY[2e0]) FOR a := "
       "BIND_VALUES(ARRAY[ARRAY['NaN'::DOUBLE, 1e0, 'NaN'::DOUBLE, 1e0, 2e0]]);",
       {"R"},
       {"[1.0, nan]"}},
  });
}

// Bounds near the limits of BIGINT slice as any other: a start past the end (0, one past the
// last, included) gives nothing, one before the first starts at the first, a length or a step
// beyond the array reaches its end, and no sum of positions overflows; a NULL bound gives NULL.
TEST_F(ArrayRequests, SliceTakesBoundsNearTheLimitsOfBigint) {
  const std::string rows =
      "ROW(1, 9223372036854775807, 2), ROW(2, -9223372036854775807::BIGINT - 1, 2), "
      "ROW(3, 2, 9223372036854775807), ROW(4, -2, 9223372036854775807), "
      "ROW(5, 2, -9223372036854775807::BIGINT - 1), ROW(6, 0, 3), "
      "ROW(7, 9223372036854775806, 9223372036854775807), ROW(8, NULL::BIGINT, "
      "9223372036854775807)";
  struct Case {
    const char* expression; // over the bound columns a and b
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"SLICE(x, a, b)", {"[]", "[1, 2]", "[2, 3, 4, 5, 6]", "[5, 6]", "[]", "[]", "[]", "NULL"}},
      {"SLICE(x, a, b, -1)", {"[]", "[1]", "[2, 1]", "[5, 4, 3, 2, 1]", "[]", "[]", "[]", "NULL"}},
      {"SLICE(x, a, b, 2)", {"[]", "[1]", "[2, 4, 6]", "[5]", "[]", "[]", "[]", "NULL"}},
      {"SLICE(x, 1, a, b)", {"[1, 3, 5]", "[]", "[1]", "[]", "[1]", "[]", "[1]", "NULL"}},
      {"SLICE(x, a, 3, b)", {"[]", "[1, 3]", "[2]", "[5]", "[2]", "[]", "[]", "NULL"}},
      {"SLICE_END(x, a, b, -1)",
       {"[6, 5, 4, 3, 2]", "[]", "[]", "[]", "[2, 1]", "[6, 5, 4, 3]", "[]", "NULL"}},
      // A step of 0 walks nowhere, from a NULL start to NULL.
      {"SLICE_END(x, a, 2, b - b)", {"[]", "[]", "[]", "[]", "[]", "[]", "[]", "NULL"}},
  };
  std::vector<testing_support::RequestRowsCase> on_bigquery;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.values.size(); ++i)
      expected.push_back(std::to_string(i + 1) + "|" + c.values[i]);
    const std::string query = "WITH k := INPUT(BIGINT), a := INPUT(BIGINT), b := INPUT(BIGINT), "
                              "x := ARRAY[1, 2, 3, 4, 5, 6] SELECT k, r := " +
                              std::string(c.expression) + " FOR (k, a, b) := BIND_VALUES(ARRAY[" +
                              rows + "]) ORDER BY k;";
    expect_rows_on_trino_too(query, expected);
    on_bigquery.push_back({query, {"K", "R"}, expected});
  }
  testing_support::expect_rows_on_duckdb_and_bigquery(on_bigquery);
}

// SLICE's documented examples give their documented values in Trino's SQL of both emitters too.
TEST_F(ArrayRequests, SliceExamplesHoldOnTrino) {
  std::vector<TrinoCase> cases;
  const auto fn = datamodel::get_global_function_registry().get_function("SLICE");
  ASSERT_TRUE(fn);
  for (const auto& example : datamodel::examples_of(fn->examples))
    cases.push_back({example->call, std::get<0>(example->out)});
  ASSERT_EQ(cases.size(), 14u);
  expect_on_trino_too([this](const std::string& e) { return value_of(e); }, cases,
                      {SqlEmitter::JINJA, SqlEmitter::SQLGLOT});
}

// Deduplicating concatenated rows on Trino's template keeps the last row of each key at the place
// of its first; empty arrays give an empty array, where a series of positions from 1 would count
// down, and a NULL array counts as none, on bound columns too. (The syntax tree refuses
// DEDUPLICATE ON there.)
TEST_F(ArrayRequests, DeduplicatedConcatenationOnTrinoGivesAnEmptyArrayForEmptyOnes) {
  expect_on_trino_too(
      [this](const std::string& e) { return value_of(e); },
      {
          {"ARRAY_CONCAT(ZIP(ARRAY[]::BIGINT[] AS id), ZIP(ARRAY[]::BIGINT[] AS id) "
           "DEDUPLICATE ON id)",
           "[]"},
          {"ARRAY_CONCAT(ZIP(ARRAY[1, 2] AS id, ARRAY['a', 'b'] AS v), ZIP(ARRAY[2, 3] AS id, "
           "ARRAY['c', 'd'] AS v) DEDUPLICATE ON id)",
           "[{'id': 1, 'v': a}, {'id': 2, 'v': c}, {'id': 3, 'v': d}]"},
      },
      {SqlEmitter::JINJA});
  const std::string rows = "ROW(1, ARRAY[]::ROW<id BIGINT, v VARCHAR>[], ARRAY[]::ROW<id BIGINT, v "
                           "VARCHAR>[]), ROW(2, ARRAY[ROW(1 AS id, 'a' AS v)], ARRAY[ROW(1 AS id, "
                           "'b' AS v), ROW(2 AS id, 'c' AS v)]), ROW(3, NULL::ARRAY<ROW<id BIGINT, "
                           "v VARCHAR>>, ARRAY[ROW(3 AS id, 'd' AS v)])";
  expect_rows_on_trino_too(
      "WITH k := INPUT(BIGINT), a := INPUT(ARRAY<ROW<id BIGINT, v VARCHAR>>), "
      "b := INPUT(ARRAY<ROW<id BIGINT, v VARCHAR>>) SELECT k, r := "
      "ARRAY_CONCAT(a, b DEDUPLICATE ON id) FOR (k, a, b) := BIND_VALUES(ARRAY[" +
          rows + "]) ORDER BY k;",
      {"1|[]", "2|[{'id': 1, 'v': b}, {'id': 2, 'v': c}]", "3|[{'id': 3, 'v': d}]"},
      {SqlEmitter::JINJA});
}

// SLICE_END counts positions from 1 (negative ones from the end) and includes both ends on every
// dialect and emitter, as its examples say. A start before the first element starts at the first,
// an end before it ends before it; a walk with a step keeps the NULL elements it meets.
TEST_F(ArrayRequests, SliceEndCountsFromOneInclusiveInTrinosTemplateToo) {
  expect_on_trino_too([this](const std::string& e) { return value_of(e); },
                      {
                          {"SLICE_END(ARRAY[1,2,3,4,5,6], 1, 3)", "[1, 2, 3]"},
                          {"SLICE_END(ARRAY[1,2,3,4,5,6], 3, 3)", "[3]"},
                          {"SLICE_END(ARRAY[1,2,3,4,5,6], -2, 6)", "[5, 6]"},
                          {"SLICE_END(ARRAY[1,2,3,4,5,6], -3, -1)", "[4, 5, 6]"},
                          {"SLICE_END(ARRAY[1,2,3,4,5,6], 1, 6, 2)", "[1, 3, 5]"},
                          {"SLICE_END(ARRAY[1,2,3,4,5,6], 5, 2, -1)", "[5, 4, 3, 2]"},
                          {"SLICE_END(ARRAY[1,2,3,4,5,6], 4, 2)", "[]"},
                          {"SLICE_END(ARRAY[1,2,3,4,5,6], -10, 2)", "[1, 2]"},
                          {"SLICE_END(ARRAY[1,2,3,4,5,6], 1, -10)", "[]"},
                          {"SLICE_END(ARRAY[1,2,3,4,5,6], 3, -10, -1)", "[3, 2, 1]"},
                          {"SLICE_END(ARRAY[1,2,3,4,5,6], -10, 3, -1)", "[]"},
                          {"SLICE_END(ARRAY[1,2,3,4,5,6], -9, 6, 2)", "[1, 3, 5]"},
                          {"SLICE_END(ARRAY[1,2,3,4,5,6], 9, 1, -2)", "[6, 4, 2]"},
                          {"SLICE_END(ARRAY[NULL::BIGINT, 2, 3], 1, 3, 2)", "[NULL, 3]"},
                      },
                      {SqlEmitter::JINJA, SqlEmitter::SQLGLOT});
}

// ZIP and ARRAY_MERGE count a NULL array among others as none on Trino too, although Trino's
// GREATEST gives NULL for a NULL argument, and give no row for empty arrays, although its
// SEQUENCE(1, 0) counts down.
TEST_F(ArrayRequests, ZipAndArrayMergeCountANullArrayAsNoneInTrinosTemplate) {
  expect_on_trino_too(
      [this](const std::string& e) { return value_of(e); },
      {
          {"ZIP(CAST(NULL AS ARRAY<BIGINT>) AS x, ARRAY[3] AS y)", "[{'x': NULL, 'y': 3}]"},
          {"ZIP(CAST(NULL AS ARRAY<BIGINT>) AS x, CAST(NULL AS ARRAY<BIGINT>) AS y)", "NULL"},
          {"ARRAY_MERGE(ZIP(CAST(NULL AS ARRAY<BIGINT>) AS x), ZIP(ARRAY[3, 4] AS y))",
           "[{'x': NULL, 'y': 3}, {'x': NULL, 'y': 4}]"},
          {"ZIP(ARRAY[]::BIGINT[] AS x, ARRAY[]::BIGINT[] AS y)", "[]"},
          {"ZIP(ARRAY[]::BIGINT[] AS x)", "[]"},
          {"ZIP(ARRAY[]::BIGINT[] AS x, CAST(NULL AS ARRAY<BIGINT>) AS y)", "[]"},
          {"ARRAY_MERGE(ZIP(ARRAY[]::BIGINT[] AS x), ZIP(ARRAY[]::BIGINT[] AS y))", "[]"},
      },
      {SqlEmitter::JINJA, SqlEmitter::SQLGLOT});
}

// Trino's ARRAY_MAX and ARRAY_MIN give NULL for an array holding a NULL; the catalogue's skip the
// NULL elements there too, as documented.
TEST_F(ArrayRequests, ArrayExtremesSkipNullElementsOnTrino) {
  expect_on_trino_too([this](const std::string& e) { return value_of(e); },
                      {
                          {"ARRAY_MAX(ARRAY[1, NULL::BIGINT, 3])", "3"},
                          {"ARRAY_MIN(ARRAY[1, NULL::BIGINT, 3])", "1"},
                          {"ARRAY_MAX(ARRAY[NULL::BIGINT])", "NULL"},
                          {"ARRAY_MIN(ARRAY[]::BIGINT[])", "NULL"},
                          {"ARRAY_MAX(CAST(NULL AS ARRAY<BIGINT>))", "NULL"},
                          {"ARRAY_MAX(ARRAY['b', NULL::VARCHAR, 'a'])", "b"},
                      },
                      {SqlEmitter::JINJA, SqlEmitter::SQLGLOT});
}

// The Trino SQL of a vector function in DuckDB's terms: ZIP is list_zip, whose pairs are read
// by position, REDUCE(a, start, step, finish) with an identity finish is list_reduce(a, step,
// start), and POWER and SQRT are DuckDB's own.
std::string trino_vector_as_duckdb(std::string sql) {
  sql = trino_as_duckdb(std::move(sql));
  const auto closing = [&](std::size_t open) {
    for (int depth = 0;; ++open) {
      depth += sql[open] == '(' ? 1 : sql[open] == ')' ? -1 : 0;
      if (depth == 0)
        return open;
    }
  };
  for (std::size_t at = sql.find("ZIP("); at != std::string::npos; at = sql.find("ZIP(", at + 8))
    sql.replace(at, 3, "list_zip");
  for (std::size_t at = sql.find("REDUCE("); at != std::string::npos;
       at = sql.find("REDUCE(", at)) {
    const std::size_t open = at + 6;
    const std::size_t close = closing(open);
    std::vector<std::string> args;
    std::size_t start = open + 1;
    for (std::size_t k = open + 1, depth = 0; k <= close; ++k) {
      if (sql[k] == '(' || sql[k] == '[')
        ++depth;
      else if ((sql[k] == ')' || sql[k] == ']') && depth > 0)
        --depth;
      else if ((sql[k] == ',' && depth == 0) || k == close) {
        args.push_back(sql.substr(start, k - start));
        start = k + 1;
      }
    }
    EXPECT_EQ(args.size(), 4u) << sql;
    if (args.size() != 4)
      return sql;
    sql.replace(at, close - at + 1,
                "list_reduce(" + args[0] + ", " + args[2] + ", " + args[1] + ")");
  }
  for (std::size_t at = sql.find("ARRAY(DOUBLE)"); at != std::string::npos;
       at = sql.find("ARRAY(DOUBLE)", at))
    sql.replace(at, 13, "DOUBLE[]");
  return sql;
}

// Trino has no dot product or Euclidean distance of arrays and fails its cosine similarity on
// arrays of two lengths, so both emitters write the same folds there. On DuckDB both emitters give
// each bound row its value and NULL for a NULL array; the Trino SQL, run with Trino's meanings,
// gives the same values, and NULL for a NULL element (where DuckDB refuses the row) and for
// arrays of two lengths (ZIP pads the shorter one with NULL).
TEST_F(ArrayRequests, VectorFunctionsAreFoldsOnTrinoOnBothEmitters) {
  const std::string bindings =
      "\nFOR (i, a, b) := BIND_VALUES(ARRAY[ROW(1, ARRAY[1.0E0, 2.0E0, 2.0E0], "
      "ARRAY[2.0E0, 0.0E0, 1.0E0]), ROW(2, NULL::ARRAY<DOUBLE>, ARRAY[1.0E0]), "
      "ROW(3, ARRAY[0.0E0, 3.0E0], ARRAY[4.0E0, 0.0E0])])\n;";
  const std::string pairs[] = {
      "ARRAY[1.0E0, 2.0E0, 2.0E0], ARRAY[2.0E0, 0.0E0, 1.0E0]", "NULL::ARRAY<DOUBLE>, ARRAY[1.0E0]",
      "ARRAY[0.0E0, 3.0E0], ARRAY[4.0E0, 0.0E0]", "ARRAY[3.0E0, NULL::DOUBLE], ARRAY[1.0E0, 1.0E0]",
      "ARRAY[1.0E0, 2.0E0], ARRAY[1.0E0]"};
  struct Case {
    std::string function;
    std::vector<std::string> values; // of each pair in order
  };
  const Case cases[] = {
      {"DOT_PRODUCT", {"4.0", "NULL", "0.0", "NULL", "NULL"}},
      {"EUCLIDEAN_DISTANCE", {"2.44949", "NULL", "5.0", "NULL", "NULL"}},
      {"COSINE_SIMILARITY", {"0.596285", "NULL", "0.0", "NULL", "NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    const std::string request =
        "WITH i := INPUT(BIGINT), a := INPUT(ARRAY<DOUBLE>), b := INPUT(ARRAY<DOUBLE>)\n"
        "SELECT i, x := ROUND(" +
        c.function + "(a, b), 6)" + bindings;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
      const std::string duck = ts::compile_request(request, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(ts::duckdb_rows("SELECT COALESCE(CAST(q.X AS VARCHAR), 'NULL') FROM (" + duck +
                                ") AS q ORDER BY q.I"),
                std::vector<std::string>(c.values.begin(), c.values.begin() + 3));
      for (std::size_t k = 0; k < std::size(pairs); ++k) {
        SCOPED_TRACE(pairs[k]);
        const std::string trino =
            ts::compile_request("SELECT ROUND(" + c.function + "(" + pairs[k] + "), 6) AS X",
                                LanguageEnum::TRINO, emitter);
        EXPECT_NO_THROW(sqltree::parse_one(trino, "trino")) << trino;
        for (const char* call : {"DOT_PRODUCT(", "EUCLIDEAN_DISTANCE(", "COSINE_SIMILARITY("})
          EXPECT_EQ(trino.find(call), std::string::npos) << trino;
        const std::string as_duck = trino_vector_as_duckdb(trino);
        std::vector<std::string> rows;
        try {
          rows = ts::duckdb_rows(std::string(kTrinoMacros) +
                                 "SELECT COALESCE(CAST(q.X AS VARCHAR), 'NULL') FROM (" + as_duck +
                                 ") AS q");
        } catch (const std::exception& e) {
          rows = {e.what()};
        }
        EXPECT_EQ(rows, std::vector<std::string>{c.values[k]}) << as_duck;
      }
    }
  }
}

// A sequence is contained only where its elements stand next to each other in its order, on every
// engine and emitter (the serving template emitter tested each element alone); an element is never
// matched by a part of another's text, an empty sequence gives NULL.
TEST_F(ArrayRequests, ContainsSequenceKeepsOrderOnEveryEngine) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<BIGINT>), s := INPUT(ARRAY<BIGINT>) SELECT k, "
       "c := CONTAINS_SEQUENCE(a, s), w := CONTAINS_SEQUENCE(a, ARRAY[2, 3]) FOR (k, a, s) := "
       "BIND_VALUES(ARRAY[ROW(1, ARRAY[1, 2, 3], ARRAY[3, 2]), ROW(2, ARRAY[1, 2, 3, 4], "
       "ARRAY[2, 3]), ROW(3, ARRAY[12, 3], ARRAY[2, 3]), ROW(4, ARRAY[1, 2, 3], "
       "ARRAY[]::ARRAY<BIGINT>), ROW(5, NULL::ARRAY<BIGINT>, ARRAY[1]), ROW(6, ARRAY[1, 2], "
       "NULL::ARRAY<BIGINT>), ROW(7, ARRAY[1, 2], ARRAY[1, 2, 3])]);",
       {"K", "C", "W"},
       {"1|false|true", "2|true|true", "3|false|false", "4|NULL|true", "5|NULL|NULL",
        "6|NULL|false", "7|false|false"}}};
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  // The serving SQL of both emitters compares the slices of the array with the sequence, never
  // a set test or the arrays' texts (which leave NULL elements out and split texts at commas),
  // and reads back.
  const std::string dialect = sqlg::sqlglot_dialect_name(LanguageEnum::DATAFUSION);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql =
        ts::compile_request(cases.front().query, LanguageEnum::DATAFUSION, emitter);
    EXPECT_EQ(sql.find("ARRAY_HAS_ALL"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("ARRAY_TO_STRING"), std::string::npos) << sql;
    EXPECT_TRUE(std::regex_search(
        sql, std::regex(R"(ARRAY_SLICE\(_tv_a, _tv_i, .* - 1\) IS NOT DISTINCT FROM _tv_s)",
                        std::regex::icase)))
        << sql;
    EXPECT_NO_THROW(sqltree::parse_one(sql, dialect)) << sql;
  }
}

// The histogram of an empty array is NULL on Trino as on DuckDB, through both emitters (the
// template emitter gave []), and so is that of an array of no value but NULL (Trino's empty map
// gave []); NULL elements are not counted, a NULL array gives NULL, the counts stand in the order
// of the values. Every back end that has the function, both emitters.
TEST_F(ArrayRequests, ArrayHistogramOfAnEmptyArrayIsNullOnTrinoToo) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<BIGINT>) SELECT k, h := ARRAY_HISTOGRAM(a), "
       "n := ARRAY_LENGTH(a) FOR (k, a) := BIND_VALUES(ARRAY[ROW(1, ARRAY[2, 1, 2]), ROW(2, "
       "ARRAY[]::ARRAY<BIGINT>), ROW(3, NULL::ARRAY<BIGINT>), ROW(4, ARRAY[NULL::BIGINT]), ROW(5, "
       "ARRAY[NULL::BIGINT, 3, NULL::BIGINT, 3])]);",
       {"K", "H", "N"},
       {"1|[{'value': 1, 'count': 1}, {'value': 2, 'count': 2}]|3", "2|NULL|0", "3|NULL|NULL",
        "4|NULL|1", "5|[{'value': 3, 'count': 2}]|4"}},
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<VARCHAR>) SELECT k, h := ARRAY_HISTOGRAM(a) FOR "
       "(k, a) := BIND_VALUES(ARRAY[ROW(1, ARRAY['b', 'a', 'b', NULL::VARCHAR]), ROW(2, "
       "ARRAY[NULL::VARCHAR, NULL::VARCHAR])]);",
       {"K", "H"},
       {"1|[{'value': a, 'count': 1}, {'value': b, 'count': 2}]", "2|NULL"}}};
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

} // namespace
} // namespace tarnvale::translator::functions::sql
