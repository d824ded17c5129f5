// The array catalogue on bound columns: DuckDB folds literal arguments, so these requests bind
// their arguments with BIND_VALUES, NULL rows included, and run the SQL of both emitters.
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/sqlg/optimization/levels.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;
namespace opt = translator::sqlg::optimization;

class ArrayColumnRequests : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  // The rows of `query` as text, the same through both emitters.
  static void expect_rows(const std::string& query, const std::vector<std::string>& rows) {
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
      std::string sql;
      try {
        sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      try {
        EXPECT_EQ(ts::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + sql + "\n)"), rows)
            << sql;
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what() << "\n" << sql;
      }
    }
  }

  // `query` is refused with `code` through both emitters.
  static void expect_refused(const std::string& query, std::string_view code) {
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template emitter" : "syntax-tree emitter");
      try {
        ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiled: " << query;
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, code) << e.what();
      }
    }
  }

  std::unique_ptr<ts::CompileStagesScope> stages_;
};

struct Case {
  const char* expression; // over the bound columns a and b
  std::vector<std::string> rows;
};

// `expression` over a and b, bound to the rows given, in their order.
std::string over(const std::string& types, const std::string& expression,
                 const std::string& bound_rows) {
  const auto comma = types.find(';');
  return "WITH k := INPUT(BIGINT), a := INPUT(" + types.substr(0, comma) + "), b := INPUT(" +
         types.substr(comma + 1) + ") SELECT r := " + expression +
         " FOR (k, a, b) := BIND_VALUES(ARRAY[" + bound_rows + "]) ORDER BY k;";
}

void run_table(const std::string& types, const std::string& bound_rows,
               const std::vector<Case>& cases,
               void (*expect)(const std::string&, const std::vector<std::string>&)) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    expect(over(types, c.expression, bound_rows), c.rows);
  }
}

// Bigint arrays: a NULL element, a NULL array, an empty one.
const std::string kBigintRows =
    "ROW(1, ARRAY[12, 3], ARRAY[2, 3]), ROW(2, ARRAY[1, NULL::BIGINT, 3], ARRAY[1, 3]), "
    "ROW(3, ARRAY[1, 2, 3, 4], ARRAY[2, 3]), ROW(4, ARRAY[1, 2], ARRAY[]::BIGINT[]), "
    "ROW(5, NULL::ARRAY<BIGINT>, ARRAY[1]), ROW(6, ARRAY[1, NULL::BIGINT], NULL::ARRAY<BIGINT>), "
    "ROW(7, ARRAY[1, NULL::BIGINT], ARRAY[NULL::BIGINT])";

TEST_F(ArrayColumnRequests, ContainsSequenceSearchesByPosition) {
  run_table(
      "ARRAY<BIGINT>;ARRAY<BIGINT>", kBigintRows,
      {
          // 12 is not 2: the elements are compared, not their text.
          {"CONTAINS_SEQUENCE(a, b)", {"false", "false", "true", "NULL", "NULL", "NULL", "true"}},
          {"CONTAINS_SEQUENCE(b, a)",
           {"false", "false", "false", "false", "NULL", "NULL", "false"}},
      },
      expect_rows);
  // Text elements holding the separator.
  expect_rows("WITH a := INPUT(ARRAY<VARCHAR>) SELECT r := CONTAINS_SEQUENCE(a, ARRAY['a', 'b']) "
              "FOR a := BIND_VALUES(ARRAY[ARRAY['a,b', 'c'], ARRAY['x', 'a', 'b']]);",
              {"false", "true"});
}

// Only the positions holding the sequence's first element are compared whole: a first element
// that recurs before the match, one that is NULL, a match at the last position or over the whole
// array, and a sequence longer than the array. A computed array argument is read from its column.
TEST_F(ArrayColumnRequests, ContainsSequenceComparesFromEachFirstElement) {
  run_table(
      "ARRAY<BIGINT>;ARRAY<BIGINT>",
      "ROW(1, ARRAY[1, 1, 1, 2], ARRAY[1, 2]), ROW(2, ARRAY[1, 1, 1], ARRAY[1, 1, 1, 1]), "
      "ROW(3, ARRAY[NULL::BIGINT, NULL::BIGINT, 3], ARRAY[NULL::BIGINT, 3]), "
      "ROW(4, ARRAY[2, NULL::BIGINT, 4], ARRAY[NULL::BIGINT, 3]), "
      "ROW(5, ARRAY[3, 1, 2], ARRAY[1, 2]), ROW(6, ARRAY[1, 2, 1, 3], ARRAY[1, 3]), "
      "ROW(7, ARRAY[5, 5, 5], ARRAY[5, 5, 5]), ROW(8, ARRAY[1, 2], ARRAY[NULL::BIGINT]), "
      "ROW(9, NULL::ARRAY<BIGINT>, ARRAY[1]), ROW(10, ARRAY[1], ARRAY[]::BIGINT[])",
      {{"CONTAINS_SEQUENCE(a, b)",
        {"true", "false", "true", "false", "true", "true", "true", "false", "NULL", "NULL"}},
       {"CONTAINS_SEQUENCE(ARRAY_CONCAT(a, b), ARRAY_CONCAT(b, b))",
        {"true", "false", "true", "false", "true", "true", "true", "false", "false", "NULL"}}},
      expect_rows);
}

TEST_F(ArrayColumnRequests, RemovingAValueKeepsTheNullElements) {
  run_table("ARRAY<BIGINT>;BIGINT",
            "ROW(1, ARRAY[3, NULL::BIGINT, 1, 3], 3), ROW(2, ARRAY[3, NULL::BIGINT, 1], "
            "NULL::BIGINT), ROW(3, NULL::ARRAY<BIGINT>, 1)",
            {{"ARRAY_REMOVE(a, b)", {"[1, NULL]", "[1, 3]", "NULL"}}}, expect_rows);
}

// A start before the first element starts at the first; a NULL start or length gives NULL.
TEST_F(ArrayColumnRequests, SliceClampsAStartBeforeTheFirstElement) {
  run_table(
      "BIGINT;BIGINT",
      "ROW(1, -10, 2), ROW(2, 2, NULL::BIGINT), ROW(3, NULL::BIGINT, 2), ROW(4, -2, -1), "
      "ROW(5, -3, 2)",
      {
          {"SLICE(ARRAY[1, 2, 3, 4, 5, 6], a)",
           {"[1, 2, 3, 4, 5, 6]", "[2, 3, 4, 5, 6]", "NULL", "[5, 6]", "[4, 5, 6]"}},
          {"SLICE(ARRAY[1, 2, 3, 4, 5, 6], a, b)", {"[1, 2]", "NULL", "NULL", "[]", "[4, 5]"}},
          {"SLICE(ARRAY[1, 2, 3, 4, 5, 6], a, b, -1)", {"[1]", "NULL", "NULL", "[]", "[4, 3]"}},
          {"SLICE(CAST(NULL AS ARRAY<BIGINT>), a, b)", {"NULL", "NULL", "NULL", "NULL", "NULL"}},
      },
      expect_rows);
}

// SLICE_END's bounds are clamped with GREATEST and LEAST, which skip NULL on DuckDB: a NULL
// start, end or array still gives NULL.
TEST_F(ArrayColumnRequests, SliceEndGivesNullForANullBound) {
  run_table("BIGINT;BIGINT",
            "ROW(1, 2, 4), ROW(2, 2, NULL::BIGINT), ROW(3, NULL::BIGINT, 2), ROW(4, -2, -1), "
            "ROW(5, 5, 2)",
            {
                {"SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], a, b)",
                 {"[2, 3, 4]", "NULL", "NULL", "[5, 6]", "[]"}},
                {"SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], a, b, -1)",
                 {"[]", "NULL", "NULL", "[]", "[5, 4, 3, 2]"}},
                {"SLICE_END(CAST(NULL AS ARRAY<BIGINT>), a, b)",
                 {"NULL", "NULL", "NULL", "NULL", "NULL"}},
            },
            expect_rows);
}

// ZIP and ARRAY_MERGE run as long as the longest array: a NULL array among others counts as
// none (its fields NULL), and only when every array is NULL is the result NULL.
TEST_F(ArrayColumnRequests, ZipAndArrayMergeCountANullArrayAsNone) {
  run_table("ARRAY<BIGINT>;ARRAY<BIGINT>",
            "ROW(1, ARRAY[1, 2], ARRAY[3]), ROW(2, NULL::ARRAY<BIGINT>, ARRAY[3]), "
            "ROW(3, ARRAY[1, NULL::BIGINT], NULL::ARRAY<BIGINT>), "
            "ROW(4, NULL::ARRAY<BIGINT>, NULL::ARRAY<BIGINT>), "
            "ROW(5, ARRAY[]::BIGINT[], NULL::ARRAY<BIGINT>)",
            {
                {"ZIP(a AS x, b AS y)",
                 {"[{'x': 1, 'y': 3}, {'x': 2, 'y': NULL}]", "[{'x': NULL, 'y': 3}]",
                  "[{'x': 1, 'y': NULL}, {'x': NULL, 'y': NULL}]", "NULL", "[]"}},
                {"ARRAY_MERGE(ZIP(a AS x), ZIP(b AS y))",
                 {"[{'x': 1, 'y': 3}, {'x': 2, 'y': NULL}]", "[{'x': NULL, 'y': 3}]",
                  "[{'x': 1, 'y': NULL}, {'x': NULL, 'y': NULL}]", "NULL", "[]"}},
            },
            expect_rows);
}

// ARRAY_EXCEPT keeps a NULL element the other array lacks and knows nothing from a NULL array;
// ARRAY_INTERSECT counts a NULL array as an empty one, as documented.
TEST_F(ArrayColumnRequests, SetOperationsOverNullArraysAndElements) {
  run_table("ARRAY<BIGINT>;ARRAY<BIGINT>",
            "ROW(1, ARRAY[1, 2, 3], NULL::ARRAY<BIGINT>), ROW(2, ARRAY[1, NULL::BIGINT, 3], "
            "ARRAY[3]), ROW(3, NULL::ARRAY<BIGINT>, ARRAY[1]), ROW(4, ARRAY[1, NULL::BIGINT], "
            "ARRAY[NULL::BIGINT])",
            {
                {"ARRAY_EXCEPT(a, b)", {"NULL", "[1, NULL]", "NULL", "[1]"}},
                {"ARRAY_INTERSECT(a, b)", {"[]", "[3]", "[]", "[]"}},
            },
            expect_rows);
}

// Trino's SQL gives the same rows: its intersection keeps a NULL element both arrays hold, and
// its CONTAINS_SEQUENCE finds an empty sequence in any array.
TEST_F(ArrayColumnRequests, SetOperationsAndSequencesGiveTheSameRowsOnTrino) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<BIGINT>), b := INPUT(ARRAY<BIGINT>) SELECT k, "
       "c := CONTAINS_SEQUENCE(a, b), d := CONTAINS_SEQUENCE(b, a), x1 := ARRAY_EXCEPT(a, b), "
       "i := ARRAY_INTERSECT(a, b), o := ARRAYS_OVERLAP(a, b) FOR (k, a, b) := BIND_VALUES(ARRAY[" +
           kBigintRows + "]);",
       {"K", "C", "D", "X1", "I", "O"},
       {"1|false|false|[12]|[3]|true", "2|false|false|[NULL]|[1, 3]|true",
        "3|true|false|[1, 4]|[2, 3]|true", "4|NULL|false|[1, 2]|[]|false",
        "5|NULL|NULL|NULL|[]|NULL", "6|NULL|NULL|NULL|[]|NULL", "7|true|false|[1]|[]|false"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// Trino's SQL of NGRAMS, ARRAY_REVERSE and ARRAY_DISTINCT of bound arrays gives DuckDB's rows:
// an empty array has no n-gram, a count below 1 or past Trino's INTEGER gives NULL or the whole
// array, a reversed array is not read as a text, and the distinct elements leave NULL out; one
// feature reads another's result.
TEST_F(ArrayColumnRequests, NgramsReversalAndDistinctElementsGiveTheSameRowsOnTrino) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<BIGINT>), n := INPUT(BIGINT) SELECT k, g := "
       "NGRAMS(a, n), r := ARRAY_REVERSE(a), d := ARRAY_DISTINCT(a), rd := ARRAY_REVERSE(d), "
       "f := ARRAY_REVERSE(a)[1] FOR (k, a, n) := BIND_VALUES(ARRAY[ROW(1, ARRAY[3, 1, "
       "NULL::BIGINT, "
       "3], 2), ROW(2, NULL::ARRAY<BIGINT>, 2), ROW(3, ARRAY[1, NULL::BIGINT], 5), ROW(4, "
       "ARRAY[]::BIGINT[], 1), ROW(5, ARRAY[1, 2], 0), ROW(6, ARRAY[1, 2], 9223372036854775807), "
       "ROW(7, ARRAY[NULL::BIGINT], NULL::BIGINT)]);",
       {"K", "G", "R", "D", "RD", "F"},
       {"1|[[3, 1], [1, NULL], [NULL, 3]]|[3, NULL, 1, 3]|[1, 3]|[3, 1]|3",
        "2|NULL|NULL|NULL|NULL|NULL", "3|[[1, NULL]]|[NULL, 1]|[1]|[1]|NULL", "4|[]|[]|[]|[]|NULL",
        "5|NULL|[2, 1]|[1, 2]|[2, 1]|2", "6|[[1, 2]]|[2, 1]|[1, 2]|[2, 1]|2",
        "7|NULL|[NULL]|[]|[]|NULL"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// ARRAY_UNION counts a NULL array as an empty one and leaves a NULL scalar out on every engine
// (Trino's own union is NULL for a NULL array and keeps a NULL element); a row of NULL fields
// is an element as any other.
TEST_F(ArrayColumnRequests, UnionCountsANullArrayAsEmptyOnTrinoToo) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<BIGINT>), b := INPUT(ARRAY<BIGINT>) SELECT k, "
       "u := ARRAY_UNION(a, b), z := ARRAY_UNION(ZIP(a AS v), ZIP(b AS v)) FOR (k, a, b) := "
       "BIND_VALUES(ARRAY[ROW(1, ARRAY[3, NULL::BIGINT, 1, 3], ARRAY[2, NULL::BIGINT]), "
       "ROW(2, NULL::ARRAY<BIGINT>, ARRAY[1, 1]), ROW(3, ARRAY[2], NULL::ARRAY<BIGINT>), "
       "ROW(4, NULL::ARRAY<BIGINT>, NULL::ARRAY<BIGINT>), ROW(5, ARRAY[]::BIGINT[], "
       "ARRAY[NULL::BIGINT])]);",
       {"K", "U", "Z"},
       {"1|[1, 2, 3]|[{'v': 1}, {'v': 2}, {'v': 3}, {'v': NULL}]", "2|[1]|[{'v': 1}]",
        "3|[2]|[{'v': 2}]", "4|[]|[]", "5|[]|[{'v': NULL}]"}},
  };
  // BigQuery compares no rows as a whole.
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// ARRAY_LOOKUP takes the first key not distinct from the one asked, a NULL key included, and
// gives NULL past the values, on Trino too (whose ARRAY_POSITION of a NULL key is NULL and whose
// subscript past the end stops the query).
TEST_F(ArrayColumnRequests, LookupFindsANullKeyOnTrinoToo) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<VARCHAR>), b := INPUT(ARRAY<BIGINT>), x := "
       "INPUT(VARCHAR) SELECT k, r := ARRAY_LOOKUP(x, a, b), s := ARRAY_LOOKUP(UPPER(x), "
       "ARRAY_DISTINCT(a), b) FOR (k, a, b, x) := BIND_VALUES(ARRAY[ROW(1, ARRAY['a', 'b', 'B'], "
       "ARRAY[10, 20, 30], 'b'), ROW(2, ARRAY['a', 'b', 'c'], ARRAY[10, 20], 'c'), ROW(3, "
       "ARRAY['a', NULL::VARCHAR, NULL::VARCHAR], ARRAY[1, 2, 3], NULL::VARCHAR), ROW(4, "
       "NULL::ARRAY<VARCHAR>, ARRAY[1], 'a'), ROW(5, ARRAY['a'], ARRAY[1], 'z'), ROW(6, ARRAY['a', "
       "'a'], NULL::ARRAY<BIGINT>, 'a'), ROW(7, ARRAY['a'], ARRAY[1], NULL::VARCHAR)]);",
       {"K", "R", "S"},
       {"1|20|10", "2|NULL|NULL", "3|2|NULL", "4|NULL|NULL", "5|NULL|NULL", "6|NULL|NULL",
        "7|NULL|NULL"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// Whether a NULL array overlaps another is unknown; NULL elements never match.
TEST_F(ArrayColumnRequests, OverlapWithANullArrayIsUnknown) {
  run_table(
      "ARRAY<BIGINT>;ARRAY<BIGINT>", kBigintRows,
      {
          {"ARRAYS_OVERLAP(a, b)", {"true", "true", "true", "false", "NULL", "NULL", "false"}},
          {"ARRAYS_OVERLAP(b, a)", {"true", "true", "true", "false", "NULL", "NULL", "false"}},
          {"ARRAYS_OVERLAP(a, NULL::ARRAY<BIGINT>)",
           {"NULL", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"}},
      },
      expect_rows);
}

// A NULL element leaves ALL_FN and ANY_FN unknown unless a known element decides them.
TEST_F(ArrayColumnRequests, QuantifiersOverNullElementsAreUnknown) {
  expect_rows("SELECT a := ALL_FN(ARRAY[true, NULL::BOOLEAN]), b := ALL_FN(ARRAY[false, "
              "NULL::BOOLEAN]), c := ANY_FN(ARRAY[false, NULL::BOOLEAN]), d := ANY_FN(ARRAY[true, "
              "NULL::BOOLEAN]), f := ALL_FN(ARRAY[true, true]), g := ANY_FN(ARRAY[]::BOOLEAN[]);",
              {"NULL|false|NULL|true|true|NULL"});
}

// A NULL delimiter gives NULL, as it does for CONCAT_WS.
TEST_F(ArrayColumnRequests, JoiningWithANullDelimiterGivesNull) {
  run_table("ARRAY<VARCHAR>;VARCHAR",
            "ROW(1, ARRAY['a', NULL::VARCHAR, 'c'], 'x'), ROW(2, NULL::ARRAY<VARCHAR>, 'x'), "
            "ROW(3, ARRAY[]::VARCHAR[], 'x')",
            {
                {"ARRAY_JOIN(a, NULL::VARCHAR)", {"NULL", "NULL", "NULL"}},
                {"ARRAY_JOIN(a, NULL::VARCHAR, b)", {"NULL", "NULL", "NULL"}},
                {"ARRAY_JOIN(a, '-', b)", {"a-x-c", "", ""}},
            },
            expect_rows);
}

// A NULL array or a NULL amount gives NULL; an empty array stays empty.
TEST_F(ArrayColumnRequests, RotatingANullArrayOrByANullAmountGivesNull) {
  run_table(
      "ARRAY<BIGINT>;BIGINT",
      "ROW(1, ARRAY[1, 2, 3, 4], 1), ROW(2, NULL::ARRAY<BIGINT>, 1), ROW(3, ARRAY[1, 2, 3], "
      "NULL::BIGINT), ROW(4, ARRAY[]::BIGINT[], 2), ROW(5, ARRAY[1, NULL::BIGINT, 3], -1), "
      "ROW(6, ARRAY[]::BIGINT[], NULL::BIGINT)",
      {{"ARRAY_ROTATE(a, b)", {"[2, 3, 4, 1]", "NULL", "NULL", "[]", "[3, 1, NULL]", "NULL"}}},
      expect_rows);
}

// A NULL array, a NULL n or an n below one gives NULL.
TEST_F(ArrayColumnRequests, NgramsOfANullArrayOrWithoutAPositiveSizeGiveNull) {
  run_table("ARRAY<BIGINT>;BIGINT",
            "ROW(1, ARRAY[1, 2, 3, 4], 2), ROW(2, NULL::ARRAY<BIGINT>, 2), ROW(3, ARRAY[1, 2, 3], "
            "0), ROW(4, ARRAY[1, 2, 3], -1), ROW(5, ARRAY[]::BIGINT[], 2), ROW(6, ARRAY[1, 2], "
            "NULL::BIGINT), ROW(7, ARRAY[1, NULL::BIGINT], 5)",
            {{"NGRAMS(a, b)",
              {"[[1, 2], [2, 3], [3, 4]]", "NULL", "NULL", "NULL", "[]", "NULL", "[[1, NULL]]"}}},
            expect_rows);
}

// A NaN or an infinity makes a deviation NaN where DuckDB's own refuses the row at run time;
// elements too large or too small to square keep their deviation; too few values give NULL.
TEST_F(ArrayColumnRequests, DeviationsOfNonFiniteHugeAndTinyElements) {
  const std::string rows =
      "ROW(1, ARRAY['Infinity'::DOUBLE, 2e0], 0), ROW(2, ARRAY['NaN'::DOUBLE], 0), "
      "ROW(3, ARRAY[1e200, 1e0], 0), ROW(4, ARRAY[1e-300, 3e-300], 0), "
      "ROW(5, ARRAY[2e0, 4e0, 4e0, 4e0, 5e0, 5e0, 7e0, 9e0], 0), ROW(6, ARRAY[]::DOUBLE[], 0), "
      "ROW(7, NULL::ARRAY<DOUBLE>, 0), ROW(8, ARRAY[NULL::DOUBLE, 3e0, NULL::DOUBLE], 0)";
  run_table(
      "ARRAY<DOUBLE>;BIGINT", rows,
      {
          {"ARRAY_STDDEV_POP(a)", {"nan", "nan", "5e+199", "1e-300", "2.0", "NULL", "NULL", "0.0"}},
          {"ARRAY_STDDEV_SAMP(a)",
           {"nan", "NULL", "7.071067811865475e+199", "1.414213562373095e-300", "2.138089935299395",
            "NULL", "NULL", "NULL"}},
          {"ARRAY_VAR_POP(a)", {"nan", "nan", "inf", "0.0", "4.0", "NULL", "NULL", "0.0"}},
          {"ARRAY_VAR_SAMP(a)",
           {"nan", "NULL", "inf", "0.0", "4.571428571428571", "NULL", "NULL", "NULL"}},
      },
      expect_rows);
  // Integers reach the deviation as DOUBLE.
  run_table("ARRAY<BIGINT>;BIGINT",
            "ROW(1, ARRAY[9223372036854775807, -9223372036854775807], 0), ROW(2, ARRAY[1, 3], 0)",
            {{"ARRAY_VAR_POP(a)", {"8.507059173023462e+37", "1.0"}}}, expect_rows);
}

// The deviations of a computed array (read from its column) and of a bound one, at the edges of
// the range their squares keep: a largest magnitude of exactly 1e100 or 1e-100, an infinity
// beside a finite value, signed zeros, the smallest double, NaN among NULLs, a single huge
// value; decimals near their type's limit. Each runs per row without a lambda over a
// one-element list, at every level of both emitters.
TEST_F(ArrayColumnRequests, DeviationsAtTheEdgesOfTheirRangeOnEveryLevel) {
  const std::string query =
      "WITH k := INPUT(BIGINT), a := INPUT(ARRAY<DOUBLE>), c := INPUT(ARRAY<DECIMAL(12, 2)>), "
      "d := ARRAY_CONCAT(a, a), p := ARRAY_STDDEV_POP(d), s := ARRAY_STDDEV_SAMP(a), "
      "v := ARRAY_VAR_POP(d), w := ARRAY_VAR_SAMP(a), m := ARRAY_STDDEV_SAMP(ARRAY_CONCAT(c, c)) "
      "SELECT k, p, s, v, w, m FOR (k, a, c) := BIND_VALUES(ARRAY["
      "ROW(1, ARRAY[1e100, -1e100], ARRAY[1.25, 2.5]), "
      "ROW(2, ARRAY[1e-100, 0e0], NULL::ARRAY<DECIMAL(12, 2)>), "
      "ROW(3, ARRAY[-'Infinity'::DOUBLE, 1e0], ARRAY[NULL::DECIMAL(12, 2)]), "
      "ROW(4, ARRAY[0e0, -0e0], ARRAY[]::DECIMAL(12, 2)[]), "
      "ROW(5, ARRAY[5e-324, 0e0], ARRAY[9999999999.99, -9999999999.99]), "
      "ROW(6, NULL::ARRAY<DOUBLE>, ARRAY[0.01]), "
      "ROW(7, ARRAY[NULL::DOUBLE], ARRAY[1.00, NULL::DECIMAL(12, 2)]), "
      "ROW(8, ARRAY[1.5e0, 2.5e0, NULL::DOUBLE, 'NaN'::DOUBLE], ARRAY[3.00]), "
      "ROW(9, ARRAY[3e200], ARRAY[1.00, 2.00, 4.00])]) ORDER BY k;";
  const std::vector<std::string> rows = {
      "1|1e+100|1.414213562373095e+100|1e+200|2e+200|0.7216878364870323",
      "2|5e-101|7.071067811865475e-101|2.5e-201|5e-201|NULL",
      "3|nan|nan|nan|nan|NULL",
      "4|0.0|0.0|0.0|0.0|NULL",
      "5|0.0|5e-324|0.0|0.0|11547005383.780968",
      "6|NULL|NULL|NULL|NULL|0.0",
      "7|NULL|NULL|NULL|NULL|0.0",
      "8|nan|nan|nan|nan|0.0",
      "9|0.0|NULL|0.0|NULL|1.3662601021279464"};
  ts::expect_lambda_free_rows_at_every_level(query, rows);
}

// Over arrays of rows and of arrays an empty result is the empty array, as over scalars, and
// NULL only where the scalar forms give NULL.
TEST_F(ArrayColumnRequests, SetOperationsOverRowsAndArraysGiveEmptyArraysForNoElement) {
  run_table("ARRAY<BIGINT>;ARRAY<BIGINT>",
            "ROW(1, ARRAY[]::BIGINT[], ARRAY[]::BIGINT[]), ROW(2, NULL::ARRAY<BIGINT>, "
            "ARRAY[]::BIGINT[]), ROW(3, NULL::ARRAY<BIGINT>, NULL::ARRAY<BIGINT>), "
            "ROW(4, ARRAY[]::BIGINT[], NULL::ARRAY<BIGINT>), ROW(5, ARRAY[1, 2], ARRAY[1]), "
            "ROW(6, ARRAY[2, NULL::BIGINT, 2], ARRAY[2])",
            {
                {"ARRAY_UNION(ZIP(a AS k), ZIP(b AS k))",
                 {"[]", "[]", "[]", "[]", "[{'k': 1}, {'k': 2}]", "[{'k': 2}, {'k': NULL}]"}},
                {"ARRAY_EXCEPT(ZIP(a AS k), ZIP(b AS k))",
                 {"[]", "NULL", "NULL", "NULL", "[{'k': 2}]", "[{'k': NULL}]"}},
                {"ARRAY_EXCEPT(ARRAY[a], ARRAY[a])", {"[]", "[]", "[]", "[]", "[]", "[]"}},
                {"ARRAY_DISTINCT(ZIP(a AS k, a AS w))",
                 {"[]", "NULL", "NULL", "[]", "[{'k': 1, 'w': 1}, {'k': 2, 'w': 2}]",
                  "[{'k': 2, 'w': 2}, {'k': NULL, 'w': NULL}]"}},
            },
            expect_rows);
}

// A size beyond the array's length gives the whole array once, the largest BIGINT too, whose
// window end overflowed at run time.
TEST_F(ArrayColumnRequests, NgramsOfAHugeSize) {
  run_table("ARRAY<BIGINT>;BIGINT",
            "ROW(1, ARRAY[1, 2, 3], 9223372036854775807), ROW(2, ARRAY[]::BIGINT[], "
            "9223372036854775807), ROW(3, ARRAY[1, NULL::BIGINT], 3)",
            {{"NGRAMS(a, b)", {"[[1, 2, 3]]", "[]", "[[1, NULL]]"}}}, expect_rows);
}

// Deduplicating nothing gives an empty array, as concatenating nothing does.
TEST_F(ArrayColumnRequests, DeduplicatingEmptyArraysGivesAnEmptyArray) {
  run_table(
      "ARRAY<ROW<id BIGINT, v VARCHAR>>;ARRAY<ROW<id BIGINT, v VARCHAR>>",
      "ROW(1, ARRAY[]::ROW<id BIGINT, v VARCHAR>[], ARRAY[]::ROW<id BIGINT, v VARCHAR>[]), "
      "ROW(2, ARRAY[ROW(1 AS id, 'a' AS v)], ARRAY[ROW(1 AS id, 'b' AS v), ROW(2 AS id, 'c' AS "
      "v)])",
      {{"ARRAY_CONCAT(a, b DEDUPLICATE ON id)", {"[]", "[{'id': 1, 'v': b}, {'id': 2, 'v': c}]"}}},
      expect_rows);
}

// DEDUPLICATE ON names fields of the rows concatenated, in any case.
TEST_F(ArrayColumnRequests, DeduplicatingOnAMissingFieldIsRefused) {
  const std::string rows = "ARRAY<ROW<id BIGINT, v VARCHAR>>;ARRAY<ROW<id BIGINT, v VARCHAR>>";
  const std::string bound = "ROW(1, ARRAY[ROW(1 AS id, 'a' AS v)], ARRAY[ROW(1 AS id, 'b' AS v)])";
  run_table(rows, bound, {{"ARRAY_CONCAT(a, b DEDUPLICATE ON \"ID\")", {"[{'id': 1, 'v': b}]"}}},
            expect_rows);
  struct Refusal {
    std::string types;
    const char* expression;
    std::string_view code;
  };
  const Refusal refusals[] = {
      {rows, "ARRAY_CONCAT(a, b DEDUPLICATE ON nope)", "ARRAY-CONCAT-DEDUPLICATE-FIELD-NOT-FOUND"},
      {rows, "ARRAY_CONCAT(a, b DEDUPLICATE ON id, w)", "ARRAY-CONCAT-DEDUPLICATE-FIELD-NOT-FOUND"},
      {"ARRAY<BIGINT>;ARRAY<BIGINT>", "ARRAY_CONCAT(a, b DEDUPLICATE ON id)",
       "ARRAY-CONCAT-DEDUPLICATE-NOT-ROWS"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.expression);
    expect_refused(
        over(r.types, r.expression, r.types == rows ? bound : "ROW(1, ARRAY[1], ARRAY[2])"),
        r.code);
  }
}

// The position field of ARRAY_ENUMERATE_FLATTEN clashes with a row field "index" in any case.
TEST_F(ArrayColumnRequests, EnumerateFlattenRefusesARowWithAnIndexField) {
  run_table("ARRAY<ROW<v BIGINT, w VARCHAR>>;BIGINT",
            "ROW(1, ARRAY[ROW(10 AS v, 'a' AS w), ROW(NULL::BIGINT AS v, NULL::VARCHAR AS w)], 0), "
            "ROW(2, NULL::ARRAY<ROW<v BIGINT, w VARCHAR>>, 0)",
            {{"ARRAY_ENUMERATE_FLATTEN(a)",
              {"[{'index': 1, 'v': 10, 'w': a}, {'index': 2, 'v': NULL, 'w': NULL}]", "NULL"}}},
            expect_rows);
  for (const char* type : {"ARRAY<ROW<index BIGINT>>", "ARRAY<ROW<v BIGINT, \"Index\" VARCHAR>>",
                           "ARRAY<ROW<\"INDEX\" BIGINT>>"}) {
    SCOPED_TRACE(type);
    expect_refused(std::string("WITH a := INPUT(") + type +
                       ") SELECT r := ARRAY_ENUMERATE_FLATTEN(a) FOR a := "
                       "BIND_VALUES(ARRAY[NULL::" +
                       type + "]);",
                   "ARRAY-ENUMERATE-FLATTEN-FIELD-CONFLICT");
  }
}

// The quantifiers take a bound array.
TEST_F(ArrayColumnRequests, QuantifiersOverABoundArray) {
  run_table("ARRAY<BOOLEAN>;BIGINT",
            "ROW(1, ARRAY[true, true], 0), ROW(2, ARRAY[true, NULL::BOOLEAN], 0), ROW(3, "
            "ARRAY[false, NULL::BOOLEAN], 0), ROW(4, NULL::ARRAY<BOOLEAN>, 0), ROW(5, "
            "ARRAY[]::BOOLEAN[], 0)",
            {
                {"ALL_FN(a)", {"true", "NULL", "false", "NULL", "NULL"}},
                {"ANY_FN(a)", {"true", "true", "NULL", "NULL", "NULL"}},
            },
            expect_rows);
  run_table("ARRAY<BOOLEAN>;BIGINT",
            "ROW(1, ARRAY[true, false], 0), ROW(2, ARRAY[false, false], 0), ROW(3, "
            "NULL::ARRAY<BOOLEAN>, 0), ROW(4, ARRAY[]::BOOLEAN[], 0)",
            {{"NONE_FN(a)", {"false", "true", "NULL", "true"}}}, expect_rows);
  // A NULL element leaves NONE unknown unless a true element decides it.
  run_table("ARRAY<BOOLEAN>;BOOLEAN",
            "ROW(1, ARRAY[false, NULL::BOOLEAN], false), ROW(2, ARRAY[true, NULL::BOOLEAN], "
            "NULL::BOOLEAN), ROW(3, ARRAY[NULL::BOOLEAN], true), ROW(4, ARRAY[false], false)",
            {
                {"NONE_FN(a)", {"NULL", "false", "NULL", "true"}},
                {"ARRAY_NONE(a)", {"NULL", "false", "NULL", "true"}},
                {"NONE(b, false)", {"true", "NULL", "false", "true"}},
            },
            expect_rows);
}

// ARRAY_BOOL_AND and ARRAY_BOOL_OR over one array are ALL_FN and ANY_FN; over several values
// they quantify those values.
TEST_F(ArrayColumnRequests, ArrayBoolAliasesTakeOneArrayOrSeveralValues) {
  run_table("ARRAY<BOOLEAN>;BOOLEAN",
            "ROW(1, ARRAY[true, true], true), ROW(2, ARRAY[true, NULL::BOOLEAN], false), ROW(3, "
            "ARRAY[false, NULL::BOOLEAN], NULL::BOOLEAN), ROW(4, NULL::ARRAY<BOOLEAN>, true), "
            "ROW(5, ARRAY[]::BOOLEAN[], false)",
            {
                {"ARRAY_BOOL_AND(a)", {"true", "NULL", "false", "NULL", "NULL"}},
                {"array_bool_or(a)", {"true", "true", "NULL", "NULL", "NULL"}},
                {"ARRAY_BOOL_AND(b, true)", {"true", "false", "NULL", "true", "false"}},
                {"ARRAY_BOOL_OR(b, false)", {"true", "false", "NULL", "true", "false"}},
            },
            expect_rows);
  for (const char* refused : {"ARRAY_BOOL_AND(TRUE)", "ARRAY_BOOL_OR(ARRAY[1, 2])"}) {
    SCOPED_TRACE(refused);
    try {
      ts::compile_request(std::string("SELECT r := ") + refused + ";", LanguageEnum::DUCKDB,
                          SqlEmitter::SQLGLOT);
      ADD_FAILURE() << "compiled";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "FUNCTION-SIGNATURE-UNKNOWN_2");
    }
  }
}

// A refused array argument is named with its element type, so the message shows what the function
// did not take (an array of INT elements where ARRAY_DISTINCT takes BIGINT ones, not "ARRAY<>").
TEST_F(ArrayColumnRequests, ARefusedArrayArgumentIsNamedWithItsElementType) {
  const std::string bound =
      " FOR a := BIND_VALUES(ARRAY(ARRAY(1::INT, 1::INT), NULL::ARRAY<INT>));";
  const std::pair<std::string, std::string> cases[] = {
      {"WITH a := INPUT(ARRAY<INT>) SELECT d := ARRAY_DISTINCT(a)" + bound,
       "got ARRAY_DISTINCT(ARRAY<INT>)."},
      {"WITH a := INPUT(ARRAY<INT>) SELECT d := a + 1" + bound, "got ARRAY<INT> + BIGINT."},
      {"SELECT r := ARRAY_BOOL_OR(ARRAY(1, 2));", "(ARRAY<BIGINT>)."},
  };
  for (const auto& [request, got] : cases) {
    SCOPED_TRACE(request);
    try {
      ts::compile_request(request, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
      ADD_FAILURE() << "compiled";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "FUNCTION-SIGNATURE-UNKNOWN_2");
      EXPECT_NE(std::string(e.what()).find(got), std::string::npos) << e.what();
    }
  }
}

// Arrays of every element type are counted, temporal ones included.
TEST_F(ArrayColumnRequests, CardinalityOfTemporalArrays) {
  run_table("ARRAY<TIMESTAMP>;ARRAY<DATE>",
            "ROW(1, ARRAY[TIMESTAMP '2024-01-01 10:00:00', NULL::TIMESTAMP], ARRAY[DATE "
            "'2024-01-01']), ROW(2, NULL::ARRAY<TIMESTAMP>, ARRAY[]::DATE[])",
            {
                {"CARDINALITY(a)", {"2", "NULL"}},
                {"CARDINALITY(b)", {"1", "0"}},
            },
            expect_rows);
  run_table(
      "ARRAY<INT>;ARRAY<INTERVAL>",
      "ROW(1, ARRAY[1::INT, NULL::INT, 3::INT], ARRAY[INTERVAL '1 day', INTERVAL '2 hours']), "
      "ROW(2, ARRAY[]::INT[], NULL::ARRAY<INTERVAL>)",
      {
          {"CARDINALITY(a)", {"3", "0"}},
          {"ARRAY_LENGTH(b)", {"2", "NULL"}},
          {"ARRAY_COUNT(ARRAY[1.5::DECIMAL(10, 2), NULL::DECIMAL(10, 2)])", {"2", "2"}},
      },
      expect_rows);
}

} // namespace
} // namespace tarnvale::translator::functions::sql
