// Requests over bound columns, NULL rows included, compiled for BigQuery and run on the GoogleSQL
// reference evaluator beside the same request on DuckDB: both engines give the rows of the table.
// The bound rows reach BigQuery through both emitters; some syntax-tree forms run over literal
// arrays too, and in the documented examples.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "catalogue_examples_support.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;
namespace gsql = tarnvale::testing_support::googlesql;

struct Case {
  const char* expression; // over the bound columns a and b
  std::vector<std::string> rows;
};

// `expression` over a and b, bound to the rows given; each answer row is "k|r".
std::string over(const std::string& types, const std::string& expression,
                 const std::string& bound_rows) {
  const auto comma = types.find(';');
  return "WITH k := INPUT(BIGINT), a := INPUT(" + types.substr(0, comma) + "), b := INPUT(" +
         types.substr(comma + 1) + ") SELECT k, r := " + expression +
         " FOR (k, a, b) := BIND_VALUES(ARRAY[" + bound_rows + "]) ORDER BY k;";
}

std::vector<std::string> sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The rows r of each case, numbered by k from 1, on DuckDB and on BigQuery through both emitters.
class BigQueryRequests : public ts::CatalogueRequestTest {
protected:
  static void run_table(const std::string& types, const std::string& bound_rows,
                        const std::vector<Case>& cases) {
    std::vector<std::string> bigquery;
    std::vector<std::pair<const Case*, SqlEmitter>> labels; // of each BigQuery text
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expression);
      const std::string query = over(types, c.expression, bound_rows);
      std::vector<std::string> expected;
      for (std::size_t i = 0; i < c.rows.size(); ++i)
        expected.push_back(std::to_string(i + 1) + "|" + c.rows[i]);
      expected = sorted(expected);
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
        const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
        EXPECT_EQ(sorted(ts::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + sql + "\n)")),
                  expected)
            << sql;
      }
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        std::string sql;
        try {
          sql = ts::compile_request(query, LanguageEnum::BIGQUERY, emitter);
        } catch (const shared::UserException& e) {
          // A function the syntax-tree emitter has no BigQuery form of is refused with its code.
          if (emitter == SqlEmitter::JINJA || !e.code.ends_with("-NOT-SUPPORTED-DIALECT"))
            throw;
          continue;
        }
        bigquery.push_back("SELECT q.K, q.R FROM (\n" + sql + "\n) AS q");
        labels.emplace_back(&c, emitter);
      }
    }
    const auto answers = gsql::rows_of_each(bigquery);
    for (std::size_t i = 0; i < bigquery.size(); ++i) {
      const Case& c = *labels[i].first;
      SCOPED_TRACE(std::string(c.expression) + (labels[i].second == SqlEmitter::JINJA
                                                    ? " (template, BigQuery)"
                                                    : " (syntax tree, BigQuery)"));
      std::vector<std::string> expected;
      for (std::size_t j = 0; j < c.rows.size(); ++j)
        expected.push_back(std::to_string(j + 1) + "|" + c.rows[j]);
      EXPECT_EQ(sorted(answers[i]), sorted(expected)) << bigquery[i];
    }
  }

  // Cases written over literal arrays, NULL elements and NULL arrays among them. Each gives the
  // one value on DuckDB and on BigQuery, both through the syntax-tree emitter.
  static void run_literal_table(const std::vector<std::pair<const char*, const char*>>& cases) {
    std::vector<std::string> bigquery;
    for (const auto& [expression, value] : cases) {
      SCOPED_TRACE(expression);
      const std::string query = "SELECT X := " + std::string(expression) + ";";
      const std::string duckdb =
          ts::compile_request(query, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
      EXPECT_EQ(ts::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + duckdb + "\n)"),
                std::vector<std::string>{value})
          << duckdb;
      bigquery.push_back("SELECT q.X FROM (\n" +
                         ts::compile_request(query, LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT) +
                         "\n) AS q");
    }
    const auto answers = gsql::rows_of_each(bigquery);
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].first);
      EXPECT_EQ(answers[i], std::vector<std::string>{cases[i].second}) << bigquery[i];
    }
  }
};

// Set operations, positions and reversal: a NULL element, a NULL array on either side, an empty
// array, duplicates.
TEST_F(BigQueryRequests, ArraySetOperationsAndSearches) {
  run_table("ARRAY<BIGINT>;ARRAY<BIGINT>",
            "ROW(1, ARRAY[1, 2, 3, 3], NULL::ARRAY<BIGINT>), ROW(2, ARRAY[1, NULL::BIGINT, 3], "
            "ARRAY[3]), ROW(3, NULL::ARRAY<BIGINT>, ARRAY[1]), ROW(4, ARRAY[1, NULL::BIGINT], "
            "ARRAY[NULL::BIGINT]), ROW(5, ARRAY[3, 1, 1, 2], ARRAY[1, 2, 2]), "
            "ROW(6, ARRAY[]::BIGINT[], ARRAY[1])",
            {
                {"ARRAY_EXCEPT(a, b)", {"NULL", "[1, NULL]", "NULL", "[1]", "[3]", "[]"}},
                {"ARRAY_INTERSECT(a, b)", {"[]", "[3]", "[]", "[]", "[1, 2]", "[]"}},
                {"ARRAYS_OVERLAP(a, b)", {"NULL", "true", "NULL", "false", "true", "false"}},
                {"ARRAY_POSITION(a, 3)", {"3", "3", "NULL", "NULL", "1", "NULL"}},
                {"ARRAY_POSITION(a, NULL::BIGINT)", {"NULL", "2", "NULL", "2", "NULL", "NULL"}},
                {"ARRAY_REVERSE(a)",
                 {"[3, 3, 2, 1]", "[3, NULL, 1]", "NULL", "[NULL, 1]", "[2, 1, 1, 3]", "[]"}},
            });
}

// Sorting puts NULLs last; removing NULL removes the NULL elements; distinct elements and the
// histogram leave NULL out, and the histogram of no element is NULL; rows keep their order when
// removed and are ordered field by field when made distinct.
TEST_F(BigQueryRequests, SortRemoveDistinctAndHistogram) {
  run_table(
      "ARRAY<BIGINT>;BIGINT",
      "ROW(1, ARRAY[2, NULL::BIGINT, 1, 2], 2), ROW(2, ARRAY[3, 1], NULL::BIGINT), "
      "ROW(3, NULL::ARRAY<BIGINT>, 1), ROW(4, ARRAY[]::BIGINT[], 1), "
      "ROW(5, ARRAY[NULL::BIGINT], 1)",
      {
          {"ARRAY_SORT(a)", {"[1, 2, 2, NULL]", "[1, 3]", "NULL", "[]", "[NULL]"}},
          {"ARRAY_REMOVE(a, b)", {"[1, NULL]", "[1, 3]", "NULL", "[]", "[NULL]"}},
          {"ARRAY_DISTINCT(a)", {"[1, 2]", "[1, 3]", "NULL", "[]", "[]"}},
          {"ARRAY_HISTOGRAM(a)",
           {"[{'value': 1, 'count': 1}, {'value': 2, 'count': 2}]",
            "[{'value': 1, 'count': 1}, {'value': 3, 'count': 1}]", "NULL", "NULL", "NULL"}},
          {"ARRAY_UNIQUE(ZIP(a AS x, ARRAY[b, b] AS y))",
           {"[{'x': 1, 'y': NULL}, {'x': 2, 'y': 2}, {'x': 2, 'y': NULL}, "
            "{'x': NULL, 'y': 2}]",
            "[{'x': 1, 'y': NULL}, {'x': 3, 'y': NULL}]", "[{'x': NULL, 'y': 1}]",
            "[{'x': NULL, 'y': 1}]", "[{'x': NULL, 'y': 1}]"}},
          {"ZIP(a AS x)[x]", {"[2, NULL, 1, 2]", "[3, 1]", "NULL", "[]", "[NULL]"}},
          {"ARRAY_REMOVE(ZIP(a AS x), ROW(2 AS x))",
           {"[{'x': NULL}, {'x': 1}]", "[{'x': 3}, {'x': 1}]", "NULL", "[]", "[{'x': NULL}]"}},
      });
}

// Float elements: NaN is one value, which matches itself and sorts after +inf and before the
// NULLs, as ARRAY_SORT puts it (DuckDB's list functions keep NaNs apart and its list histogram
// miscounts them; BigQuery sorts NaN first and its = and IN match no NaN).
TEST_F(BigQueryRequests, SetResultsOverFloatsTakeNaNAsOneValueSortedLast) {
  run_table(
      "ARRAY<DOUBLE>;ARRAY<DOUBLE>",
      "ROW(1, ARRAY['NaN'::DOUBLE, 1e0, 'NaN'::DOUBLE, '-Infinity'::DOUBLE], ARRAY['NaN'::DOUBLE, "
      "2e0]), ROW(2, ARRAY[2e0, -0e0, NULL::DOUBLE, 'NaN'::DOUBLE], ARRAY[NULL::DOUBLE, "
      "'Infinity'::DOUBLE]), ROW(3, NULL::ARRAY<DOUBLE>, ARRAY['NaN'::DOUBLE]), "
      "ROW(4, ARRAY[]::DOUBLE[], ARRAY[]::DOUBLE[])",
      {
          {"ARRAY_DISTINCT(a)", {"[-inf, 1.0, nan]", "[-0.0, 2.0, nan]", "NULL", "[]"}},
          {"ARRAY_UNION(a, b)", {"[-inf, 1.0, 2.0, nan]", "[-0.0, 2.0, inf, nan]", "[nan]", "[]"}},
          {"ARRAY_INTERSECT(a, b)", {"[nan]", "[]", "[]", "[]"}},
          {"ARRAYS_OVERLAP(a, b)", {"true", "false", "NULL", "false"}},
          {"ARRAY_EXCEPT(a, b)", {"[-inf, 1.0]", "[-0.0, 2.0, nan]", "NULL", "[]"}},
          {"ARRAY_REMOVE(a, 2e0)", {"[-inf, 1.0, nan, nan]", "[-0.0, nan, NULL]", "NULL", "[]"}},
          {"ARRAY_HISTOGRAM(a)",
           {"[{'value': -inf, 'count': 1}, {'value': 1.0, 'count': 1}, {'value': nan, 'count': 2}]",
            "[{'value': -0.0, 'count': 1}, {'value': 2.0, 'count': 1}, {'value': nan, 'count': 1}]",
            "NULL", "NULL"}},
      });
}

// The cosine does not change with the vectors' scale: huge and tiny elements keep theirs, where
// the squares overflowed (BigQuery refused the row) or vanished; a NaN or an infinity gives NaN
// and a vector of zeros none, where DuckDB's own gave -1.
TEST_F(BigQueryRequests, CosineOfHugeTinyAndNonFiniteVectors) {
  run_table("ARRAY<DOUBLE>;ARRAY<DOUBLE>",
            "ROW(1, ARRAY[1e200, 1e200], ARRAY[2e200, 2e200]), ROW(2, ARRAY[1e-200, 0e0], "
            "ARRAY[3e-200, 0e0]), ROW(3, ARRAY['NaN'::DOUBLE, 1e0], ARRAY[1e0, 1e0]), "
            "ROW(4, ARRAY['Infinity'::DOUBLE, 1e0], ARRAY[1e0, 1e0]), ROW(5, ARRAY[0e0, 0e0], "
            "ARRAY[1e0, 1e0]), ROW(6, ARRAY[]::DOUBLE[], ARRAY[]::DOUBLE[]), "
            "ROW(7, ARRAY[1e0, NULL::DOUBLE], ARRAY[1e0, 1e0]), ROW(8, NULL::ARRAY<DOUBLE>, "
            "ARRAY[1e0]), ROW(9, ARRAY[3e0, -4e0], ARRAY[-6e0, 8e0]), ROW(10, ARRAY[1e0, 2e0], "
            "ARRAY[2e0, 1e0])",
            {{"COSINE_SIMILARITY(a, b)",
              {"1.0", "1.0", "nan", "nan", "NULL", "NULL", "NULL", "NULL", "-1.0", "0.8"}}});
}

// A NULL array, start, length or step gives NULL, also where a step of 0 or a start past the
// end walks nowhere.
TEST_F(BigQueryRequests, SliceOfANullArgumentIsNullWhereTheWalkGivesNothing) {
  run_table("ARRAY<BIGINT>;BIGINT",
            "ROW(1, NULL::ARRAY<BIGINT>, 0), ROW(2, ARRAY[]::BIGINT[], NULL::BIGINT), "
            "ROW(3, ARRAY[1, 2], 0), ROW(4, ARRAY[1, 2], NULL::BIGINT), ROW(5, ARRAY[1, 2], 1)",
            {
                {"SLICE(a, 2, 5, b)", {"NULL", "NULL", "[]", "NULL", "[2]"}},
                {"SLICE(a, 3, b, 1)", {"NULL", "NULL", "[]", "NULL", "[]"}},
                {"SLICE(a, 1, 2, b)", {"NULL", "NULL", "[]", "NULL", "[1, 2]"}},
            });
}

// A float sum beyond the largest DOUBLE is an infinity, as on DuckDB, where BigQuery refused the
// row at run time; huge elements that cancel and tiny ones keep their sum.
TEST_F(BigQueryRequests, FloatSumsOverflowToAnInfinity) {
  run_table("ARRAY<DOUBLE>;BIGINT",
            "ROW(1, ARRAY[1e308, 1e308], 0), ROW(2, ARRAY[1e308, -1e308, 5e0], 0), "
            "ROW(3, ARRAY[1e-300, 1e-300], 0), ROW(4, ARRAY['NaN'::DOUBLE, 1e0], 0), "
            "ROW(5, ARRAY[1e301, NULL::DOUBLE, 1e0], 0), ROW(6, ARRAY[NULL::DOUBLE], 0), "
            "ROW(7, ARRAY[]::DOUBLE[], 0), ROW(8, NULL::ARRAY<DOUBLE>, 0)",
            {{"ARRAY_SUM(a)", {"inf", "5.0", "2e-300", "nan", "1e+301", "NULL", "NULL", "NULL"}}});
}

// The mean is a DOUBLE whatever the elements, NUMERIC ones included, which BigQuery's own mean
// would give to nine decimals.
TEST_F(BigQueryRequests, MeanOfDecimalElementsIsADouble) {
  run_table("ARRAY<DECIMAL>;BIGINT",
            "ROW(1, ARRAY[1.50, NULL::DECIMAL, -0.25, 1.50], 0), ROW(2, ARRAY[]::DECIMAL[], 0), "
            "ROW(3, NULL::ARRAY<DECIMAL>, 0)",
            {{"ARRAY_AVG(a)", {"0.9166666666666666", "NULL", "NULL"}}});
}

// A bound step of 0 walks nowhere: the empty array, where DuckDB refused the row at run time; a
// NULL array or step still gives NULL.
TEST_F(BigQueryRequests, SliceEndByABoundStepOfZero) {
  run_table("ARRAY<BIGINT>;BIGINT",
            "ROW(1, ARRAY[1, 2, 3], 0), ROW(2, ARRAY[1, 2, 3], 1), ROW(3, NULL::ARRAY<BIGINT>, 0), "
            "ROW(4, ARRAY[1, 2, 3], NULL::BIGINT), ROW(5, ARRAY[]::BIGINT[], 0), "
            "ROW(6, ARRAY[1, 2, 3], -1)",
            {
                {"SLICE_END(a, 1, 3, b)", {"[]", "[1, 2, 3]", "NULL", "NULL", "[]", "[]"}},
                {"SLICE_END(a, -1, 1, b)", {"[]", "[]", "NULL", "NULL", "[]", "[3, 2, 1]"}},
            });
}

// BigQuery orders no row as a whole: rows are sorted, compared and picked field by field as
// DuckDB orders them (a NULL field after every value). The fields x, y and k share their names
// with the forms' own range variables and with the bound column k, which the rows' fields must
// not hide.
TEST_F(BigQueryRequests, ArraysOfRowsAreOrderedFieldByField) {
  run_table(
      "ARRAY<BIGINT>;ARRAY<VARCHAR>",
      "ROW(1, ARRAY[2, 1, NULL::BIGINT, 1, 1], ARRAY['x', 'y', 'z', NULL::VARCHAR, 'é']), "
      "ROW(2, ARRAY[]::BIGINT[], ARRAY[]::VARCHAR[]), ROW(3, NULL::ARRAY<BIGINT>, ARRAY['q']), "
      "ROW(4, NULL::ARRAY<BIGINT>, NULL::ARRAY<VARCHAR>)",
      {
          {"ARRAY_SORT(ZIP(a AS x, b AS y))",
           {"[{'x': 1, 'y': y}, {'x': 1, 'y': é}, {'x': 1, 'y': NULL}, {'x': 2, 'y': x}, "
            "{'x': NULL, 'y': z}]",
            "[]", "[{'x': NULL, 'y': q}]", "NULL"}},
          {"ARRAY_MAX(ZIP(a AS x, b AS y))",
           {"{'x': NULL, 'y': z}", "NULL", "{'x': NULL, 'y': q}", "NULL"}},
          {"ARRAY_MIN(ZIP(a AS x, b AS y))",
           {"{'x': 1, 'y': y}", "NULL", "{'x': NULL, 'y': q}", "NULL"}},
          {"ARRAY_EXCEPT(ZIP(a AS x, b AS y), ZIP(ARRAY[1] AS x, ARRAY['y'] AS y))",
           {"[{'x': 1, 'y': é}, {'x': 1, 'y': NULL}, {'x': 2, 'y': x}, {'x': NULL, 'y': z}]", "[]",
            "[{'x': NULL, 'y': q}]", "NULL"}},
          {"ARRAY_INTERSECT(ZIP(a AS x, b AS y), ZIP(ARRAY[1, 2] AS x, ARRAY['y', 'x'] AS y))",
           {"[{'x': 1, 'y': y}, {'x': 2, 'y': x}]", "[]", "[]", "[]"}},
          {"ARRAY_POSITION(ZIP(a AS k), ROW(k AS k))", {"2", "NULL", "NULL", "NULL"}},
          {"ARRAY_INTERSECT(ZIP(a AS k), ZIP(ARRAY[k] AS k))", {"[{'k': 1}]", "[]", "[]", "[]"}},
          {"ARRAYS_OVERLAP(ZIP(a AS k), ZIP(ARRAY[k] AS k))", {"true", "false", "NULL", "NULL"}},
      });
  // A row holding a value BigQuery cannot order is refused where it is used, on both emitters.
  for (const char* call : {"ARRAY_SORT", "ARRAY_MAX", "ARRAY_DISTINCT"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(call);
      std::string code;
      try {
        ts::compile_request(over("ARRAY<BIGINT>;BIGINT",
                                 std::string(call) + "(ARRAY[ROW(b AS n, a AS s)])",
                                 "ROW(1, ARRAY[1], 2)"),
                            LanguageEnum::BIGQUERY, emitter);
      } catch (const shared::UserException& e) {
        code = e.code;
      }
      std::string expected = std::string(call) + "-NOT-SUPPORTED-DIALECT";
      std::replace(expected.begin(), expected.end(), '_', '-');
      EXPECT_EQ(code, expected);
    }
}

// A start before the first element starts at the first; a negative step walks back from the
// start; a start past the end, a negative length or a step of 0 gives an empty array, whichever
// way the step walks; a NULL start, length or step gives NULL. The last case binds the length and
// the step, walking over a NULL element.
TEST_F(BigQueryRequests, SliceByStartLengthAndStep) {
  run_table(
      "BIGINT;BIGINT",
      "ROW(1, -10, 2), ROW(2, 2, NULL::BIGINT), ROW(3, NULL::BIGINT, 2), ROW(4, -2, -1), "
      "ROW(5, -3, 2), ROW(6, 6, 3), ROW(7, 9, 1), ROW(8, 8, 3), ROW(9, 1, -1), ROW(10, 4, 0), "
      "ROW(11, 6, -2)",
      {
          {"SLICE(ARRAY[1, 2, 3, 4, 5, 6], a)",
           {"[1, 2, 3, 4, 5, 6]", "[2, 3, 4, 5, 6]", "NULL", "[5, 6]", "[4, 5, 6]", "[6]", "[]",
            "[]", "[1, 2, 3, 4, 5, 6]", "[4, 5, 6]", "[6]"}},
          {"SLICE(ARRAY[1, 2, 3, 4, 5, 6], a, b)",
           {"[1, 2]", "NULL", "NULL", "[]", "[4, 5]", "[6]", "[]", "[]", "[]", "[]", "[]"}},
          {"SLICE(ARRAY[1, 2, 3, 4, 5, 6], a, b, -1)",
           {"[1]", "NULL", "NULL", "[]", "[4, 3]", "[6, 5, 4]", "[]", "[]", "[]", "[]", "[]"}},
          {"SLICE(ARRAY[1, 2, 3, 4, 5, 6], a, 6, 2)",
           {"[1, 3, 5]", "[2, 4, 6]", "NULL", "[5]", "[4, 6]", "[6]", "[]", "[]", "[1, 3, 5]",
            "[4, 6]", "[6]"}},
          {"SLICE(CAST(NULL AS ARRAY<BIGINT>), a, b)",
           {"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL",
            "NULL"}},
          {"SLICE(ARRAY[1, NULL::BIGINT, 3, 4, 5, 6], 6, a, b)",
           {"[]", "NULL", "NULL", "[]", "[]", "[6]", "[6]", "[6]", "[6]", "[]", "[6, 4, NULL]"}},
      });
  // The syntax-tree emitter writes the same form.
  run_literal_table({
      {"SLICE(ARRAY[1, 2, 3, 4, 5, 6], 6, 3, -1)", "[6, 5, 4]"},
      {"SLICE(ARRAY[1, 2, 3, 4, 5, 6], -10, 2, -1)", "[1]"},
      {"SLICE(ARRAY[1, 2, 3, 4, 5, 6], 8, 3, -1)", "[]"},
      {"SLICE(ARRAY[1, 2, 3, 4, 5, 6], 1, -1)", "[]"},
      {"SLICE(ARRAY[1, NULL::BIGINT, 3, 4, 5, 6], 6, 6, -2)", "[6, 4, NULL]"},
  });
}

// SLICE_END walks the positions the array has between its two ends, both included: a start
// before the first element starts at the first, an end before it ends before it, a walk back
// from past the end starts at the last; the NULL elements it meets stay; a NULL bound or array
// gives NULL.
TEST_F(BigQueryRequests, SliceEndByStartEndAndStep) {
  run_table("BIGINT;BIGINT",
            "ROW(1, -10, 2), ROW(2, 1, -10), ROW(3, 3, -10), ROW(4, -10, -12), ROW(5, -9, 6), "
            "ROW(6, 9, 1), ROW(7, NULL::BIGINT, -10), ROW(8, 2, NULL::BIGINT)",
            {
                {"SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], a, b)",
                 {"[1, 2]", "[]", "[]", "[]", "[1, 2, 3, 4, 5, 6]", "[]", "NULL", "NULL"}},
                {"SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], a, b, -1)",
                 {"[]", "[1]", "[3, 2, 1]", "[]", "[]", "[6, 5, 4, 3, 2, 1]", "NULL", "NULL"}},
                {"SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], a, b, 2)",
                 {"[1]", "[]", "[]", "[]", "[1, 3, 5]", "[]", "NULL", "NULL"}},
                {"SLICE_END(ARRAY[1, 2, 3, 4, 5, NULL::BIGINT], a, b, -2)",
                 {"[]", "[1]", "[3, 1]", "[]", "[]", "[NULL, 4, 2]", "NULL", "NULL"}},
                {"SLICE_END(CAST(NULL AS ARRAY<BIGINT>), a, b)",
                 {"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}},
            });
}

// The extremes skip the NULL elements; an array of none but NULLs, an empty one and a NULL one
// give NULL.
TEST_F(BigQueryRequests, ArrayExtremesSkipNullElements) {
  run_table("ARRAY<BIGINT>;ARRAY<VARCHAR>",
            "ROW(1, ARRAY[2, NULL::BIGINT, 7], ARRAY['b', NULL::VARCHAR, 'a']), "
            "ROW(2, ARRAY[NULL::BIGINT], ARRAY[NULL::VARCHAR]), "
            "ROW(3, ARRAY[]::BIGINT[], ARRAY[]::VARCHAR[]), "
            "ROW(4, NULL::ARRAY<BIGINT>, NULL::ARRAY<VARCHAR>), ROW(5, ARRAY[-1], ARRAY['z'])",
            {
                {"ARRAY_MAX(a)", {"7", "NULL", "NULL", "NULL", "-1"}},
                {"ARRAY_MIN(a)", {"2", "NULL", "NULL", "NULL", "-1"}},
                {"ARRAY_MAX(b)", {"b", "NULL", "NULL", "NULL", "z"}},
                {"ARRAY_MIN(b)", {"a", "NULL", "NULL", "NULL", "z"}},
            });
}

// A DOUBLE made a DECIMAL rounds its own value, not its shortest digits: 1.005 is below 1.005 and
// is 1.00 to two places, as 0.285 is 0.28, while 2.675 times 100 is 267.5 and rounds up. TRY_CAST
// of a value past the width, or of NaN, is NULL. (Each is read as its text, which keeps the scale.)
TEST_F(BigQueryRequests, DoublesMadeDecimalsRoundTheirOwnValue) {
  run_table("DOUBLE;DOUBLE",
            "ROW(1, 1.005E0, 1E9), ROW(2, -1.005E0, 99999999.994E0), ROW(3, 0.285E0, "
            "99999999.996E0), ROW(4, 2.675E0, CAST('nan' AS DOUBLE)), ROW(5, 0.125E0, -0.125E0), "
            "ROW(6, NULL::DOUBLE, NULL::DOUBLE)",
            {
                {"CAST(CAST(a AS DECIMAL(10, 2)) AS VARCHAR)",
                 {"1.00", "-1.00", "0.28", "2.68", "0.13", "NULL"}},
                {"CAST(TRY_CAST(b AS DECIMAL(10, 2)) AS VARCHAR)",
                 {"NULL", "99999999.99", "NULL", "NULL", "-0.13", "NULL"}},
                {"CAST(CAST(a AS DECIMAL(38, 1)) AS VARCHAR)",
                 {"1.0", "-1.0", "0.3", "2.7", "0.1", "NULL"}},
                {"CAST(CAST(a AS DECIMAL(4, 0)) AS VARCHAR)", {"1", "-1", "0", "3", "0", "NULL"}},
            });
}

// The quantifiers are unknown where a NULL element could decide them; ALL and ANY of an empty
// array are NULL, NONE of it TRUE.
TEST_F(BigQueryRequests, BooleanQuantifiers) {
  run_table("ARRAY<BOOLEAN>;BIGINT",
            "ROW(1, ARRAY[true, NULL::BOOLEAN], 0), ROW(2, ARRAY[false, NULL::BOOLEAN], 0), "
            "ROW(3, ARRAY[true, true], 0), ROW(4, ARRAY[]::BOOLEAN[], 0), "
            "ROW(5, NULL::ARRAY<BOOLEAN>, 0), ROW(6, ARRAY[false, false], 0)",
            {
                {"ALL_FN(a)", {"NULL", "false", "true", "NULL", "NULL", "false"}},
                {"ANY_FN(a)", {"true", "NULL", "true", "NULL", "NULL", "false"}},
                {"NONE_FN(a)", {"false", "NULL", "false", "true", "NULL", "true"}},
                {"ARRAY_NOT(a)",
                 {"[false, NULL]", "[true, NULL]", "[false, false]", "[]", "NULL", "[true, true]"}},
            });
}

// Code points beyond the first plane and of an empty text; positions of empty and absent texts.
TEST_F(BigQueryRequests, CodepointAndPosition) {
  run_table("VARCHAR;VARCHAR",
            "ROW(1, 'A', 'A'), ROW(2, '€uro', 'ro'), ROW(3, '😀x', 'x'), ROW(4, 'abc', ''), "
            "ROW(5, NULL::VARCHAR, 'a'), ROW(6, 'abc', NULL::VARCHAR), ROW(7, 'abc', 'z')",
            {
                {"CODEPOINT(a)", {"65", "8364", "128512", "97", "NULL", "97", "97"}},
                {"POSITION(b IN a)", {"1", "3", "2", "1", "NULL", "NULL", "0"}},
            });
}

// The null-safe comparisons of arrays and rows (BigQuery compares no ARRAY, nor a STRUCT holding
// one): NULL arrays, NULL elements, an empty array against NULL and against [NULL], the order of
// the elements; bound rows on the template emitter, literals on the syntax tree.
TEST_F(BigQueryRequests, NullSafeComparisonsOfArraysAndRows) {
  run_table("ARRAY<BIGINT>;ARRAY<BIGINT>",
            "ROW(1, ARRAY[1, NULL::BIGINT], ARRAY[1, NULL::BIGINT]), "
            "ROW(2, NULL::ARRAY<BIGINT>, NULL::ARRAY<BIGINT>), "
            "ROW(3, ARRAY[]::BIGINT[], NULL::ARRAY<BIGINT>), ROW(4, ARRAY[1, 2], ARRAY[2, 1]), "
            "ROW(5, ARRAY[NULL::BIGINT], ARRAY[]::BIGINT[])",
            {
                {"(a IS DISTINCT FROM b)", {"false", "false", "true", "true", "true"}},
                {"(a IS NOT DISTINCT FROM b)", {"true", "true", "false", "false", "false"}},
                {"(a DISPLAYS AS b)", {"true", "true", "false", "false", "false"}},
                {"(a NOT DISPLAYS AS b)", {"false", "false", "true", "true", "true"}},
            });
  run_literal_table({
      {"(ARRAY[1, NULL::BIGINT] DISPLAYS AS ARRAY[1, NULL::BIGINT])", "true"},
      {"(ARRAY[]::BIGINT[] IS DISTINCT FROM NULL::ARRAY<BIGINT>)", "true"},
      {"(ROW(ARRAY[1, 2] AS x, 'a' AS y) IS NOT DISTINCT FROM ROW(ARRAY[1, 2] AS x, 'a' AS y))",
       "true"},
      {"(ROW(ARRAY[1] AS x) NOT DISPLAYS AS ROW(ARRAY[NULL::BIGINT] AS x))", "true"},
  });
}

// Arrays and rows are equal where their elements or fields are, under the nested-NULL rule, on
// both emitters: an integer array equals the decimal one of its values, a negative zero equals
// zero, a row equals the row of the same values.
TEST_F(BigQueryRequests, EqualityOfArraysAndRowsGivesDuckDbsRows) {
  ts::expect_rows_on_duckdb_and_bigquery({
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<BIGINT>), b := INPUT(ARRAY<DECIMAL(4, 1)>) "
       "SELECT k, eq := a = b, r := ROW(k AS x, a AS y) = ROW(k AS x, b AS y) FOR (k, a, b) := "
       "BIND_VALUES(ARRAY[ROW(1, ARRAY[1, 2, 3], ARRAY[1.0, 2.0, 3.0]), ROW(2, ARRAY[1, 2], "
       "ARRAY[2.0, 1.0]), ROW(3, ARRAY[1, NULL::BIGINT], ARRAY[1.0, NULL::DECIMAL(4, 1)]), "
       "ROW(4, NULL::ARRAY<BIGINT>, ARRAY[1.0]), ROW(5, ARRAY[]::BIGINT[], ARRAY[]::DECIMAL(4, "
       "1)[]), ROW(6, ARRAY[1], ARRAY[1.5])])",
       {"K", "EQ", "R"},
       {"1|true|true", "2|false|false", "3|NULL|NULL", "4|NULL|NULL", "5|true|true",
        "6|false|false"}},
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<DOUBLE>), b := INPUT(ARRAY<DOUBLE>) SELECT k, "
       "eq := a = b FOR (k, a, b) := BIND_VALUES(ARRAY[ROW(1, ARRAY[0E0], ARRAY[-0E0]), ROW(2, "
       "ARRAY[0.1E0 + 0.2E0], ARRAY[0.3E0]), ROW(3, ARRAY[2.5E0], ARRAY[2.5E0])])",
       {"K", "EQ"},
       {"1|true", "2|false", "3|true"}},
  });
}

// Arrays ordered element by element and then by length, rows field by field, under the
// nested-NULL rule: a NULL operand or a NULL inside one makes the comparison unknown. GREATEST
// and LEAST order a NULL inside above every value, and are NULL only for a NULL operand.
TEST_F(BigQueryRequests, OrderingOfArraysAndRows) {
  run_table(
      "ARRAY<BIGINT>;ARRAY<BIGINT>",
      "ROW(1, ARRAY[1, 2, 3], ARRAY[1, 2, 4]), ROW(2, ARRAY[1, 2], ARRAY[1, 2, 0]), "
      "ROW(3, ARRAY[2], ARRAY[1, 9]), ROW(4, ARRAY[1, 2], ARRAY[1, 2]), "
      "ROW(5, ARRAY[1, NULL::BIGINT], ARRAY[2]), ROW(6, NULL::ARRAY<BIGINT>, ARRAY[1]), "
      "ROW(7, ARRAY[]::BIGINT[], ARRAY[0])",
      {
          {"a < b", {"true", "true", "false", "false", "NULL", "NULL", "true"}},
          {"a <= b", {"true", "true", "false", "true", "NULL", "NULL", "true"}},
          {"a > b", {"false", "false", "true", "false", "NULL", "NULL", "false"}},
          {"a >= b", {"false", "false", "true", "true", "NULL", "NULL", "false"}},
          {"a != b", {"true", "true", "true", "false", "NULL", "NULL", "true"}},
          {"a BETWEEN ARRAY[1, 2] AND b",
           {"true", "true", "false", "true", "NULL", "NULL", "false"}},
          {"GREATEST(a, b)", {"[1, 2, 4]", "[1, 2, 0]", "[2]", "[1, 2]", "[2]", "NULL", "[0]"}},
          {"LEAST(a, b, ARRAY[1, 2, 3])",
           {"[1, 2, 3]", "[1, 2]", "[1, 2, 3]", "[1, 2]", "[1, 2, 3]", "NULL", "[]"}},
          // The arguments written as one array make an array of arrays, which BigQuery lacks:
          // only its elements are written.
          {"GREATEST_FN(ARRAY[a, b])",
           {"[1, 2, 4]", "[1, 2, 0]", "[2]", "[1, 2]", "[2]", "NULL", "[0]"}},
          {"LEAST_FN(ARRAY[a, b, ARRAY[1, 2, 3]])",
           {"[1, 2, 3]", "[1, 2]", "[1, 2, 3]", "[1, 2]", "[1, 2, 3]", "NULL", "[]"}},
      });
  run_table(
      "BIGINT;BIGINT",
      "ROW(1, 1, 2), ROW(2, 2, 1), ROW(3, 1, 1), ROW(4, NULL::BIGINT, 1), ROW(5, 2, 0)",
      {
          {"ROW(a, b) < ROW(1, 5)", {"true", "false", "true", "NULL", "false"}},
          {"ROW(a, b) >= ROW(2, 0)", {"false", "true", "false", "NULL", "true"}},
          {"ROW(a, b) != ROW(1, 1)", {"true", "true", "false", "NULL", "true"}},
          {"ROW(a, b) BETWEEN ROW(1, 1) AND ROW(2, 0)", {"true", "false", "true", "NULL", "true"}},
          {"GREATEST(ROW(a, b), ROW(1, 3))",
           {"{'field_1': 1, 'field_2': 3}", "{'field_1': 2, 'field_2': 1}",
            "{'field_1': 1, 'field_2': 3}", "{'field_1': NULL, 'field_2': 1}",
            "{'field_1': 2, 'field_2': 0}"}},
      });
}

// An array of arrays named once and unpacked by two calls is no column of its own: the calls
// write its elements, and BigQuery, which has no arrays of arrays, runs the query.
TEST_F(BigQueryRequests, OneArrayOfArraysUnpackedByTwoCalls) {
  const std::string query =
      "WITH k := INPUT(BIGINT), a := INPUT(ARRAY<BIGINT>), b := INPUT(ARRAY<BIGINT>), "
      "both := ARRAY[a, b] SELECT k, g := GREATEST_FN(both), l := LEAST_FN(both) "
      "FOR (k, a, b) := BIND_VALUES(ARRAY[ROW(1, ARRAY[1, 2], ARRAY[1, 3]), "
      "ROW(2, ARRAY[2], NULL::ARRAY<BIGINT>), ROW(3, ARRAY[1, NULL::BIGINT], ARRAY[1])]) "
      "ORDER BY k;";
  const std::vector<std::string> expected = {"1|[1, 3]|[1, 2]", "2|NULL|NULL", "3|[1, NULL]|[1]"};
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
    const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
    EXPECT_EQ(sorted(ts::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + sql + "\n)")),
              expected)
        << sql;
  }
  const std::string sql = ts::compile_request(query, LanguageEnum::BIGQUERY, SqlEmitter::JINJA);
  EXPECT_EQ(sorted(gsql::rows_of_each({"SELECT q.K, q.G, q.L FROM (\n" + sql + "\n) AS q"})[0]),
            expected)
      << sql;
}

// FLATTEN of arrays written out is their concatenation on BigQuery through both emitters, a NULL
// or empty array adding nothing as on DuckDB: inline, beside a bound column, or as a feature of its
// own that another feature flattens.
TEST_F(BigQueryRequests, FlattenOfArraysWrittenOutConcatenatesThem) {
  const std::string bound = "FOR (k, a, b) := BIND_VALUES(ARRAY[ROW(1, ARRAY[1, 2], ARRAY[3]), "
                            "ROW(2, NULL::BIGINT[], ARRAY[4, NULL::BIGINT]), "
                            "ROW(3, ARRAY[]::BIGINT[], NULL::BIGINT[])]) ORDER BY k;";
  const std::string inputs =
      "WITH k := INPUT(BIGINT), a := INPUT(BIGINT[]), b := INPUT(BIGINT[]), ";
  const struct {
    std::string query;
    std::vector<std::string> rows;
  } cases[] = {
      {inputs + "c := 0 SELECT k, r := FLATTEN(ARRAY[a, ARRAY[9]]) " + bound,
       {"1|[1, 2, 9]", "2|[9]", "3|[9]"}},
      {inputs + "both := ARRAY[b, a, b] SELECT k, r := FLATTEN(both) " + bound,
       {"1|[3, 1, 2, 3]", "2|[4, NULL, 4, NULL]", "3|[]"}},
      {inputs + "c := 0 SELECT k, a, r := ARRAY_LENGTH(FLATTEN(ARRAY[a, a, ARRAY[k]])) " + bound,
       {"1|[1, 2]|5", "2|NULL|1", "3|[]|1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
      const std::string duckdb = ts::compile_request(c.query, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(sorted(ts::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + duckdb + "\n)")),
                c.rows)
          << duckdb;
      const std::string bigquery = ts::compile_request(c.query, LanguageEnum::BIGQUERY, emitter);
      EXPECT_EQ(sorted(gsql::rows_of_each({"SELECT q.* FROM (\n" + bigquery + "\n) AS q"})[0]),
                c.rows)
          << bigquery;
    }
  }
}

// BigQuery holds no array of arrays: a value of such a type that the SQL would write (a column,
// an argument, a row's field, a bound input) is refused where it is defined, on both emitters,
// and the same request compiles for DuckDB.
TEST_F(BigQueryRequests, ArraysOfArraysAreRefusedWhereTheyAreDefined) {
  struct Refusal {
    const char* query;
    const char* feature; // the feature named by the refusal
    int column;          // where its definition starts on line 1
  };
  const Refusal refusals[] = {
      {"SELECT x := ARRAY[ARRAY[1, 2], ARRAY[3]];", "X", 12},
      {"WITH v := INPUT(BIGINT) SELECT x := ARRAY[ARRAY[v], ARRAY[v, 1]] "
       "FOR v := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "X", 36},
      {"SELECT y := CARDINALITY(ARRAY[ARRAY[1], ARRAY[2, 3]]);", nullptr, 24},
      {"SELECT x := ARRAY[ARRAY[1], ARRAY[2, 3]], y := FLATTEN(x);", "X", 12},
      {"SELECT x := ROW(ARRAY[ARRAY[1], ARRAY[2, 3]] AS a);", "X", 12},
      {"SELECT x := ZIP(ARRAY[ARRAY[1], ARRAY[2, 3]] AS a);", nullptr, 16},
      {"WITH v := INPUT(ARRAY<ARRAY<BIGINT>>) SELECT v "
       "FOR v := BIND_VALUES(ARRAY[ARRAY[ARRAY[1]], NULL::ARRAY<ARRAY<BIGINT>>]);",
       "V", 10},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.query);
    EXPECT_NO_THROW(ts::compile_request(r.query, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT));
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
      try {
        ts::compile_request(r.query, LanguageEnum::BIGQUERY, emitter);
        ADD_FAILURE() << "compiled for BigQuery";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "ARRAY-OF-ARRAYS-NOT-SUPPORTED-DIALECT") << e.message;
        EXPECT_TRUE(e.message.starts_with("Arrays of arrays are not available for SQL dialect "
                                          "BIGQUERY when defining "))
            << e.message;
        if (r.feature) {
          EXPECT_EQ(e.extensions.as_dict().find("feature_name")->as_str(), r.feature);
        }
        ASSERT_TRUE(e.location && !e.location->empty());
        EXPECT_EQ(e.location->front().line, 1);
        EXPECT_EQ(e.location->front().column, r.column);
      }
    }
  }
}

// BigQuery returns no array holding a NULL element: a selected array built with an element written
// as NULL (cast or not, beside a bound column, as a row's field, through a name) holds one on every
// row and is refused at compile time at that array, on both emitters, while DuckDB compiles the
// request. Such an array read inside the query is left to it: its rows are DuckDB's. (An element
// that is NULL only on some rows is the database's to refuse as it writes them.)
TEST_F(BigQueryRequests, ArraysWithAWrittenNullElementAreRefusedAsResults) {
  struct Refusal {
    const char* query;
    const char* feature; // the selected feature named by the refusal
    int column;          // where the array starts on line 1, from 0
  };
  const Refusal refusals[] = {
      {"SELECT z := ARRAY[1, NULL::BIGINT];", "Z", 12},
      {"WITH k := INPUT(BIGINT) SELECT k, z := ARRAY[k, CAST(NULL AS BIGINT)], n := k + 1 "
       "FOR k := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "Z", 39},
      {"WITH a := ARRAY['x', NULL::VARCHAR] SELECT n := 1, a;", "A", 10},
      {"SELECT z := ROW(ARRAY[2, NULL::BIGINT] AS f, 3 AS g);", "Z", 16},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.query);
    EXPECT_NO_THROW(ts::compile_request(r.query, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT));
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
      try {
        ts::compile_request(r.query, LanguageEnum::BIGQUERY, emitter);
        ADD_FAILURE() << "compiled for BigQuery";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "ARRAY-NULL-ELEMENT-NOT-SUPPORTED-DIALECT") << e.message;
        EXPECT_EQ(e.message, "An array with a NULL element is not available in the results of SQL "
                             "dialect BIGQUERY, which returns no such array, when defining "
                             "feature " +
                                 std::string(r.feature) + ".");
        EXPECT_EQ(e.extensions.as_dict().find("feature_name")->as_str(), r.feature);
        ASSERT_TRUE(e.location && !e.location->empty());
        EXPECT_EQ(e.location->front().line, 1);
        EXPECT_EQ(e.location->front().column, r.column);
      }
    }
  }
  run_table("BIGINT;BIGINT", "ROW(1, 4, 2), ROW(2, NULL::BIGINT, 3), ROW(3, 5, NULL::BIGINT)",
            {{"ARRAY_LENGTH(ARRAY[a, NULL::BIGINT, b])", {"3", "3", "3"}},
             {"ARRAY_LENGTH(ARRAY[a, NULL::BIGINT]) + a", {"6", "NULL", "7"}}});
}

// Aggregates and window aggregates over the rows of a bound array, FILTER folded into guarded
// values: NULL elements are skipped, a counted MAX is an ordered array, dates average by day.
TEST_F(BigQueryRequests, AggregatesInsideTransform) {
  run_table(
      "ARRAY<BIGINT>;ARRAY<BOOLEAN>",
      "ROW(1, ARRAY[1, 5, 3], ARRAY[true, false, true]), ROW(2, ARRAY[4, NULL::BIGINT, 2], "
      "ARRAY[true, NULL::BOOLEAN, true]), ROW(3, ARRAY[7], ARRAY[false])",
      {
          {"ZIP(a AS v).TRANSFORM(SELECT SUM(v) FILTER (WHERE v > 1)).UNWRAP_ONE()",
           {"8", "6", "7"}},
          {"ZIP(a AS v).TRANSFORM(SELECT COUNT(*) FILTER (WHERE v > 2)).UNWRAP_ONE()",
           {"2", "1", "1"}},
          {"ZIP(a AS v).TRANSFORM(SELECT MAX(v, 2)).UNWRAP_ONE()", {"[5, 3]", "[4, 2]", "[7]"}},
          {"ZIP(a AS v).TRANSFORM(SELECT v ORDER BY v DESC NULLS LAST LIMIT 2).UNWRAP()",
           {"[5, 3]", "[4, 2]", "[7]"}},
          {"ZIP(b AS f).TRANSFORM(SELECT BOOL_AND(f)).UNWRAP_ONE()", {"false", "true", "false"}},
          {"ZIP(b AS f).TRANSFORM(SELECT COUNT_IF(f)).UNWRAP_ONE()", {"2", "2", "0"}},
          {"ZIP(a AS v, b AS f).TRANSFORM(SELECT MAX_BY(f, v)).UNWRAP_ONE()",
           {"false", "true", "false"}},
          {"ZIP(a AS v).TRANSFORM(SELECT SUM(v) FILTER (WHERE v > 1) OVER (ORDER BY v ASC "
           "NULLS LAST)).UNWRAP()",
           {"[NULL, 8, 3]", "[6, 6, 2]", "[7]"}},
      });
}

// ZIP pads the shorter arrays with NULL, a NULL array among others counts as none; the
// aggregates and window aggregates inside its TRANSFORM fold FILTER into guarded values; COUNT_IF
// whose FILTER admits no row counts 0, over a window whose FILTER admits no row of the frame it
// is NULL.
TEST_F(BigQueryRequests, ZipAndFilteredAggregatesOnTheSyntaxTree) {
  run_literal_table({
      {"ZIP(ARRAY[1, 2] AS a, ARRAY['x', 'y', 'z'] AS b)",
       "[{'a': 1, 'b': x}, {'a': 2, 'b': y}, {'a': NULL, 'b': z}]"},
      {"ZIP(ARRAY[1, NULL::BIGINT] AS a, CAST(NULL AS ARRAY<BIGINT>) AS b)",
       "[{'a': 1, 'b': NULL}, {'a': NULL, 'b': NULL}]"},
      {"ZIP(CAST(NULL AS ARRAY<BIGINT>) AS a)", "NULL"},
      {"ZIP(ARRAY[]::BIGINT[] AS a, 7 AS s)", "[]"},
      {"ZIP(ARRAY[ROW(1 AS p), NULL::ROW(p BIGINT)] AS r, ARRAY[5] AS b)",
       "[{'r_p': 1, 'b': 5}, {'r_p': NULL, 'b': NULL}]"},
      {"ZIP(ARRAY[4, NULL::BIGINT, 2] AS v).TRANSFORM(SELECT SUM(v) FILTER (WHERE v > 1))"
       ".UNWRAP_ONE()",
       "6"},
      {"ZIP(ARRAY[4, NULL::BIGINT, 2] AS v).TRANSFORM(SELECT COUNT(*) FILTER (WHERE v > 1))"
       ".UNWRAP_ONE()",
       "2"},
      {"ZIP(ARRAY[4, NULL::BIGINT, 2] AS v).TRANSFORM(SELECT COUNT_IF(v > 1) FILTER (WHERE v > "
       "5)).UNWRAP_ONE()",
       "0"},
      {"ZIP(ARRAY[4, NULL::BIGINT, 2, 3] AS v).TRANSFORM(SELECT MAX(v, 2) FILTER (WHERE v < 4))"
       ".UNWRAP_ONE()",
       "[3, 2]"},
      {"ZIP(ARRAY['a', 'b', 'c'] AS l, ARRAY[3, 1, 2] AS s).TRANSFORM(SELECT MIN_BY(l, s) FILTER "
       "(WHERE s > 1)).UNWRAP_ONE()",
       "c"},
      {"ZIP(ARRAY[true, NULL::BOOLEAN, false] AS f, ARRAY[1, 2, 3] AS i).TRANSFORM(SELECT "
       "BOOL_AND(f) FILTER (WHERE i < 3)).UNWRAP_ONE()",
       "true"},
      {"ZIP(ARRAY[1, 2, 3, 4] AS id, ARRAY[30, 10, 20, 5] AS v).TRANSFORM(SELECT COUNT_IF(v > 10) "
       "FILTER (WHERE id > 2) OVER (ORDER BY id ASC)).UNWRAP()",
       "[NULL, NULL, 1, 1]"},
      {"ZIP(ARRAY[DATE '2024-01-01', DATE '2024-01-05', NULL::DATE] AS d).TRANSFORM(SELECT AVG(d) "
       "FILTER (WHERE d > DATE '2023-12-31')).UNWRAP_ONE()",
       "2024-01-03"},
  });
}

// A bound column of arrays, of scalars or of rows, reaches BigQuery as one struct per array on
// both emitters: NULL arrays, NULL and empty elements.
TEST_F(BigQueryRequests, BoundArrayColumnsGiveDuckDbsRows) {
  const std::string queries[] = {
      "WITH a := INPUT(ARRAY<BIGINT>) SELECT a, n := CARDINALITY(a), s := ARRAY_SORT(a) "
      "FOR a := BIND_VALUES(ARRAY[ARRAY[3, 1], NULL::ARRAY<BIGINT>, ARRAY[NULL::BIGINT, 2], "
      "ARRAY[]::BIGINT[]]);",
      "WITH items := INPUT(ARRAY<ROW<id BIGINT, v BIGINT>>) SELECT items, "
      "n := CARDINALITY(items), r := ARRAY_REVERSE(items) "
      "FOR items := BIND_VALUES(ARRAY[ARRAY[ROW(1 AS id, 2 AS v), ROW(1 AS id, 3 AS v)], "
      "NULL::ARRAY<ROW<id BIGINT, v BIGINT>>, ARRAY[ROW(2 AS id, NULL::BIGINT AS v)]]);",
  };
  std::vector<std::string> bigquery;
  std::vector<std::vector<std::string>> expected;
  for (const std::string& query : queries) {
    const std::string duckdb =
        ts::compile_request(query, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
    expected.push_back(
        sorted(ts::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + duckdb + "\n)")));
    ASSERT_EQ(expected.back().size(), query == queries[0] ? 4u : 3u) << duckdb;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      bigquery.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
  }
  const auto answers = gsql::rows_of_each(bigquery);
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(sorted(answers[i]), expected[i / 2]) << bigquery[i];
}

// ZIP in ZIP: each argument is written once, so four levels are about four times the SQL of one
// on both emitters (not three times the SQL of the level inside), and their rows are DuckDB's.
TEST_F(BigQueryRequests, NestedZipsGrowLinearlyAndGiveDuckDbsRows) {
  auto nested = [](int depth) {
    std::string e = "x";
    for (int i = 0; i < depth; ++i)
      e = "ZIP(" + e + " AS r, x AS a" + std::to_string(i) + ")";
    return "WITH v := INPUT(BIGINT), x := ARRAY[v, v + 1, NULL::BIGINT], z := " + e +
           " SELECT v, z FOR v := BIND_VALUES(ARRAY[1, NULL::BIGINT, 3]);";
  };
  const std::string duckdb =
      ts::compile_request(nested(4), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
  const std::vector<std::string> expected =
      sorted(ts::duckdb_rows("SELECT q.V, q.Z::VARCHAR FROM (\n" + duckdb + "\n) AS q"));
  ASSERT_EQ(expected.size(), 3u);
  std::vector<std::string> bigquery;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
    const std::string one = ts::compile_request(nested(1), LanguageEnum::BIGQUERY, emitter);
    bigquery.push_back(ts::compile_request(nested(4), LanguageEnum::BIGQUERY, emitter));
    EXPECT_LT(bigquery.back().size(), 5 * one.size()) << bigquery.back();
    bigquery.back() = "SELECT q.V, q.Z FROM (\n" + bigquery.back() + "\n) AS q";
  }
  const auto answers = gsql::rows_of_each(bigquery);
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(sorted(answers[i]), expected) << bigquery[i];
}

// A template's refusal names the feature it was defining, once, as the builders' refusals do.
TEST_F(BigQueryRequests, TemplateRefusalsNameTheFeature) {
  struct Refusal {
    const char* expression;
    const char* code;
    const char* message_start;
  };
  const Refusal refusals[] = {
      {"ZIP(ARRAY[1, 2] AS id, ARRAY['a', 'b'] AS s, ARRAY[2, 1] AS k).TRANSFORM(SELECT "
       "MIN_BY(s, k) OVER (ORDER BY id ASC)).UNWRAP()",
       "MIN-BY-NOT-SUPPORTED-DIALECT",
       "MIN_BY() over a window is not available for SQL dialect BIGQUERY when defining "},
      {"ZIP(ARRAY[1, 2] AS id, ARRAY[3, 3] AS v).TRANSFORM(SELECT COUNT(DISTINCT v) OVER (ORDER BY "
       "id ASC)).UNWRAP()",
       "COUNT-NOT-SUPPORTED-DIALECT",
       "COUNT() with DISTINCT over an ordered window is not available for SQL dialect BIGQUERY "
       "when defining "},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.expression);
    try {
      ts::compile_request("SELECT X := " + std::string(r.expression) + ";", LanguageEnum::BIGQUERY,
                          SqlEmitter::JINJA);
      ADD_FAILURE() << "compiled for BigQuery";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, r.code);
      EXPECT_TRUE(e.message.starts_with(r.message_start)) << e.message;
      EXPECT_TRUE(e.message.ends_with(".")) << e.message;
      EXPECT_EQ(e.message.find(" when defining "), e.message.rfind(" when defining ")) << e.message;
    }
  }
}

// BigQuery orders no ARRAY, ROW or JSON value and partitions and groups by no ARRAY (nor a ROW
// holding one): a request keyed by one is refused at compile time at the key, where DuckDB runs
// it. A key naming a feature is located where the query writes the name in its ORDER BY, and
// at the window or the aggregate in the others, whose keys are not recorded one by one.
TEST_F(BigQueryRequests, KeysOfTypesBigQueryCannotOrderOrGroupAreRefused) {
  const std::string bound = " FOR (k, a) := BIND_VALUES(ARRAY[ROW(1, 2), ROW(2, NULL::BIGINT)])";
  const std::string head = "WITH k := INPUT(BIGINT), a := INPUT(BIGINT) SELECT k, ";
  struct Refusal {
    std::string query;
    const char* code;
    const char* key_type; // the key's type as the message ends
    const char* at;       // the text that starts where the refusal points, once in the query
  };
  const Refusal refusals[] = {
      {"WITH p := INPUT(ARRAY<DOUBLE>) SELECT d := ROW(ARRAY[DATE '2024-12-31'] AS k, 7 AS d), p\n"
       "FOR p := BIND_VALUES(ARRAY[ARRAY[1.5e0], NULL::ARRAY<DOUBLE>]) ORDER BY d ASC, p LIMIT 3;",
       "ORDER-BY-TYPE-NOT-SUPPORTED-DIALECT", "ROW<K ARRAY<DATE>, D BIGINT>", "d ASC, p"},
      {"WITH a := INPUT(BIGINT) SELECT gvq := CAST(ARRAY[] AS ARRAY<DATE>), a\n"
       "FOR a := BIND_VALUES(ARRAY[1, NULL::BIGINT]) ORDER BY a, gvq, a DESC LIMIT 4 OFFSET 1;",
       "ORDER-BY-TYPE-NOT-SUPPORTED-DIALECT", "ARRAY<DATE>", "gvq, a DESC"},
      {head + "w := a" + bound + " ORDER BY ROW(a AS x) DESC;",
       "ORDER-BY-TYPE-NOT-SUPPORTED-DIALECT", "ROW<X BIGINT>", "ROW(a AS x) DESC"},
      {head + "j := JSON_PARSE('[1]')" + bound + " ORDER BY j;",
       "ORDER-BY-TYPE-NOT-SUPPORTED-DIALECT", "JSON", "j;"},
      {head + "r := SUM(k) OVER (ORDER BY ARRAY[a])" + bound + ";",
       "ORDER-BY-TYPE-NOT-SUPPORTED-DIALECT", "ARRAY<BIGINT>", "ARRAY[a])"},
      {head + "r := COUNT(*) OVER (PARTITION BY k ORDER BY ROW(a AS x))" + bound + ";",
       "ORDER-BY-TYPE-NOT-SUPPORTED-DIALECT", "ROW<X BIGINT>", "ROW(a AS x))"},
      {head + "r := COUNT(*) OVER (PARTITION BY ROW(ARRAY[a] AS x))" + bound + ";",
       "PARTITION-BY-TYPE-NOT-SUPPORTED-DIALECT", "ROW<X ARRAY<BIGINT>>", "ROW(ARRAY[a] AS x))"},
      {head + "g := ARRAY[a, k], r := SUM(k) OVER (PARTITION BY g)" + bound + ";",
       "PARTITION-BY-TYPE-NOT-SUPPORTED-DIALECT", "ARRAY<BIGINT>", "SUM(k) OVER"},
      {head + "r := SUM(k) GROUP BY ARRAY[a]" + bound + ";", "GROUP-BY-TYPE-NOT-SUPPORTED-DIALECT",
       "ARRAY<BIGINT>", "ARRAY[a] FOR"},
      {head + "r := COUNT(*) GROUP BY ROW(ROW(ARRAY[a] AS y) AS x)" + bound + ";",
       "GROUP-BY-TYPE-NOT-SUPPORTED-DIALECT", "ROW<X ROW<Y ARRAY<BIGINT>>>",
       "ROW(ROW(ARRAY[a] AS y) AS x) FOR"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.query);
    const std::string duckdb =
        ts::compile_request(r.query, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
    const std::vector<std::string> rows = ts::duckdb_rows(duckdb);
    EXPECT_TRUE(!rows.empty() && !rows.front().starts_with("error:")) << duckdb;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
      try {
        const std::string sql = ts::compile_request(r.query, LanguageEnum::BIGQUERY, emitter);
        ADD_FAILURE() << "compiled for BigQuery:\n" << sql;
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, r.code) << e.message;
        std::string clause(r.code, std::string_view(r.code).find("-TYPE-"));
        std::replace(clause.begin(), clause.end(), '-', ' ');
        EXPECT_TRUE(e.message.starts_with(clause + " ")) << e.message;
        EXPECT_TRUE(e.message.ends_with("; got " + std::string(r.key_type) + ".")) << e.message;
        EXPECT_NE(e.message.find(" is not available for SQL dialect BIGQUERY, which cannot "),
                  std::string::npos)
            << e.message;
        // Lines count from 1, columns from 0.
        const std::size_t at = r.query.find(r.at);
        ASSERT_NE(at, std::string::npos);
        const std::size_t line_start = r.query.rfind('\n', at) + 1; // 0 on the first line
        ASSERT_TRUE(e.location && !e.location->empty());
        EXPECT_EQ(e.location->front().line,
                  1 + std::count(r.query.begin(), r.query.begin() + at, '\n'));
        EXPECT_EQ(e.location->front().column, static_cast<std::int64_t>(at - line_start));
      }
    }
  }
}

// A window partitioned by a row, which BigQuery partitions by its text: a NULL row is a partition
// of its own apart from a row of NULL fields, beside a scalar term, on both emitters.
TEST_F(BigQueryRequests, WindowsPartitionedByARowGiveDuckDbsRows) {
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH k := INPUT(BIGINT), a := INPUT(BIGINT), r := IF(k < 4, ROW(a AS x), NULL::ROW<x "
        "BIGINT>) SELECT k, n := COUNT(*) OVER (PARTITION BY r), s := SUM(k) OVER (PARTITION BY "
        "r, a > 0 ORDER BY k) FOR (k, a) := BIND_VALUES(ARRAY[ROW(1, 1), ROW(2, 1), ROW(3, "
        "NULL::BIGINT), ROW(4, 2), ROW(5, 2)])",
        {"K", "N", "S"},
        {"1|2|1", "2|2|3", "3|1|3", "4|2|4", "5|2|9"}}});
}

// An aggregate of a coarser grouping by a row, beside one of a finer grouping it carries: the rows
// it joins back to are told apart by the row's text on BigQuery, a NULL row apart from a row of
// NULL fields, and by the finer grouping's keys (two (r, g) groups of one row each stay two), on
// both emitters.
TEST_F(BigQueryRequests, AggregatesOverCarriedRowKeysGiveDuckDbsRows) {
  const std::string head =
      "WITH k := INPUT(BIGINT), a := INPUT(BIGINT), g := k % 2, r := IF(k < 4, ROW(a AS x), "
      "NULL::ROW<x BIGINT>) SELECT r, n := COUNT(*) GROUP BY (r, g), ";
  const std::string bound = " FOR (k, a) := BIND_VALUES(ARRAY[ROW(1, 1), ROW(2, 1), ROW(3, "
                            "NULL::BIGINT), ROW(4, 2), ROW(5, 2), ROW(6, 2)])";
  ts::expect_rows_on_duckdb_and_bigquery(
      {{head + "m := COUNT(*) GROUP BY r" + bound,
        {"R", "N", "M"},
        {"{'x': 1}|1|2", "{'x': 1}|1|2", "{'x': NULL}|1|1", "NULL|1|3", "NULL|2|3"}},
       {head + "m := SUM(k) GROUP BY r, t := COUNT(*) GROUP BY n" + bound,
        {"R", "N", "M", "T"},
        {"{'x': 1}|1|3|4", "{'x': 1}|1|3|4", "{'x': NULL}|1|3|4", "NULL|2|15|2", "NULL|2|15|2",
         "NULL|1|15|4"}}});
}

// Keys BigQuery takes beside those it refuses: a ROW of comparable fields partitions and groups (by
// its text), and rows with a NULL key sort last in either direction, as on DuckDB.
TEST_F(BigQueryRequests, ComparableKeysStillRunWithDuckDBRows) {
  const std::string bound = " FOR (k, a) := BIND_VALUES(ARRAY[ROW(1, 1), ROW(2, 1), "
                            "ROW(3, NULL::BIGINT), ROW(4, 2)])";
  const std::string head = "WITH k := INPUT(BIGINT), a := INPUT(BIGINT) SELECT k, ";
  struct Ordered {
    std::string query;
    std::vector<std::string> rows; // in the order asked
  };
  const Ordered requests[] = {
      {head +
           "r := COUNT(*) OVER (PARTITION BY ROW(a AS x)), s := SUM(k) OVER (PARTITION BY "
           "ROW(a AS x) ORDER BY k)" +
           bound + " ORDER BY a DESC, k;",
       {"4|1|4", "1|2|1", "2|2|3", "3|1|3"}},
      {head + "n := COUNT(*) GROUP BY ROW(a AS x, 'u' AS y)" + bound + " ORDER BY a, k DESC;",
       {"2|2", "1|2", "4|1", "3|1"}},
      // A NULL row is a group of its own, apart from a row of NULL fields.
      {head + "n := COUNT(*) GROUP BY IF(k < 4, ROW(a AS x), NULL::ROW<x BIGINT>)" + bound +
           " ORDER BY k;",
       {"1|2", "2|2", "3|1", "4|1"}},
  };
  std::vector<std::string> bigquery;
  std::vector<const Ordered*> labels;
  for (const Ordered& r : requests) {
    SCOPED_TRACE(r.query);
    const std::string duckdb =
        ts::compile_request(r.query, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
    EXPECT_EQ(ts::duckdb_rows(duckdb), r.rows) << duckdb;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      bigquery.push_back(ts::compile_request(r.query, LanguageEnum::BIGQUERY, emitter));
      labels.push_back(&r);
    }
  }
  // BigQuery groups and partitions by no STRUCT: a row key stands for its text there.
  const auto answers = gsql::rows_of_each(bigquery);
  for (std::size_t i = 0; i < bigquery.size(); ++i) {
    SCOPED_TRACE(labels[i]->query);
    EXPECT_EQ(answers[i], labels[i]->rows) << bigquery[i];
  }
}

// Rows built from bound arrays of rows keep the fields' names as the other engines spell them.
TEST_F(BigQueryRequests, CarryAndArrayMergeNameTheirFields) {
  run_table("ARRAY<ROW<x BIGINT>>;BIGINT",
            "ROW(1, ARRAY[ROW(1 AS x), ROW(2 AS x)], 9), ROW(2, ARRAY[ROW(5 AS x)], NULL::BIGINT)",
            {
                {"CARRY(b AS n INTO a)",
                 {"[{'x': 1, 'n': 9}, {'x': 2, 'n': 9}]", "[{'x': 5, 'n': NULL}]"}},
                {"ARRAY_MERGE(a, ARRAY[ROW(b AS y)])",
                 {"[{'x': 1, 'y': 9}, {'x': 2, 'y': NULL}]", "[{'x': 5, 'y': NULL}]"}},
            });
}

} // namespace
} // namespace tarnvale::translator::functions::sql
