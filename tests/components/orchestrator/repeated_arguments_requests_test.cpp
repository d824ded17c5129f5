// Calls whose SQL writes an argument more than once, nested in whole requests over bound columns
// with NULL rows: each argument computed by a formula then has a column of its own, and the rows
// are those of the call written once, on both emitters at every optimisation level. An argument
// that a call evaluates only on some rows (a branch of IF) is still evaluated on those rows only,
// and an argument of an aggregate or of a window keeps its scope.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_examples_support.h"

namespace tarnvale::translator {
namespace {

namespace ts = functions::sql::testing_support;
using Rows = std::vector<std::string>;

// The subclass adds nothing of its own: it gives these tests a suite name, while their set-up and
// tear-down are those of CatalogueRequestTest.
class RepeatedArguments : public ts::CatalogueRequestTest {};

// One request and the rows it must give. Entries are filled by position, so the order of the
// fields matters to the whole table, and the pointers must refer to text that outlives the loop,
// as string literals do.
struct Case {
  const char* what;
  // The inputs are bound with BIND_VALUES inside the request itself, so no case needs a table in
  // the database.
  const char* query;
  // The select list read over the request's SQL, which goes by the alias q. Arrays and built rows
  // are cast to VARCHAR to be compared as text; a date goes through DATE first, so a result that
  // carries a time of day still reads as 2024-02-29.
  const char* columns;
  // One text a row, its columns joined by '|' and NULL written out. The rows stand in ascending
  // order with NULL last, not in the order bound: 'PT1H', NULL, 'P1Y2M3DT4H5M6S', 'PT0S' are
  // expected as P1Y2M3DT4H5M6S, PT0S, PT1H, NULL. An empty text is an empty entry, distinct from
  // NULL.
  Rows rows;
};

// Expected rows follow from working the calls inside out. [1, 2, 3, 4, 5] sliced by (2, 4) is [2,
// 3, 4, 5], by (1, 3) is [2, 3, 4] and by (2, 1) is [3]; [7] has nothing at position 2 and gives
// an empty array, while a NULL array gives NULL. 2023-12-31 is its own month's last day, so a day
// later is 2024-01-01 and the result 2024-01-31. In the case of nested rows, A = 1 picks q = 2
// through two renamings, hence 'again' is 2; a NULL input there gives a row of NULL fields, not a
// NULL row.
TEST_F(RepeatedArguments, NestedCallsGiveTheRowsOfEachCallOnBothEmitters) {
  // The last three cases tell scopes apart. For K = 1 the IF inside SUM is taken per row, -1 + 20
  // = 19; computed over the group's total it would be 30. For K = 2 the NULL row takes the false
  // value, 0 - NULL, which SUM skips, leaving 30. With the IF over the aggregate, the total 3 is
  // not above 3 and gives -3, while 5 gives 10. In the WITHIN case X = 1 fails 1 * 2 > 2, so its
  // sum has no input and is NULL, not 0.
  const Case cases[] = {
      {"TITLE in TITLE",
       "WITH X := INPUT(VARCHAR), R := TITLE(LOWER(TITLE(TITLE(X)))) SELECT R FOR X := "
       "BIND_VALUES(ARRAY['ab  cD', '', NULL(VARCHAR)])",
       "CAST(q.R AS VARCHAR)",
       {"", "Ab Cd", "NULL"}},
      {"a chain of ||",
       "WITH X := INPUT(VARCHAR), Y := INPUT(VARCHAR), R := ((X || '-' || Y) || '-' || X) || '-' "
       "|| Y SELECT R FOR (X, Y) := BIND_VALUES(ARRAY[ROW('a', 'b'), ROW('a', NULL(VARCHAR)), "
       "ROW('', '')])",
       "CAST(q.R AS VARCHAR)",
       {"---", "a-b-a-b", "NULL"}},
      {"SLICE in SLICE",
       "WITH A := INPUT(ARRAY(BIGINT)), R := SLICE(SLICE(SLICE(A, 2, 4), 1, 3), 2, 1) SELECT R "
       "FOR A := BIND_VALUES(ARRAY[ARRAY[1, 2, 3, 4, 5], NULL(ARRAY(BIGINT)), ARRAY[7]])",
       "CAST(q.R AS VARCHAR)",
       {"[3]", "[]", "NULL"}},
      {"LAST_DAY_OF around a date computed from LAST_DAY_OF",
       "WITH D := INPUT(DATE), R := LAST_DAY_OF(DATE_ADD(LAST_DAY_OF(D, 'MONTH'), 'day', 1), "
       "'MONTH') SELECT R FOR D := BIND_VALUES(ARRAY[DATE '2024-01-15', NULL(DATE), DATE "
       "'2023-12-31'])",
       "CAST(CAST(q.R AS DATE) AS VARCHAR)",
       {"2024-01-31", "2024-02-29", "NULL"}},
      {"TO_ISO8601 of FROM_ISO8601_INTERVAL, twice",
       "WITH S := INPUT(VARCHAR), R := "
       "TO_ISO8601(FROM_ISO8601_INTERVAL(TO_ISO8601(FROM_ISO8601_INTERVAL(S)))) SELECT R FOR S "
       ":= BIND_VALUES(ARRAY['PT1H', 'P1DT2H30M'])",
       "CAST(q.R AS VARCHAR)",
       {"P1DT2H30M", "PT1H"}},
      {"SLICE in SLICE with a bound start and length",
       "WITH A := INPUT(ARRAY(BIGINT)), S := INPUT(BIGINT), L := INPUT(BIGINT), R := "
       "SLICE(SLICE(SLICE(A, S, 4), 1, L), S) SELECT R FOR (A, S, L) := BIND_VALUES(ARRAY[ROW("
       "ARRAY[1, 2, 3, 4, 5, 6], 2, 3), ROW(ARRAY[1, 2, 3, 4, 5, 6], -3, 2), "
       "ROW(NULL(ARRAY(BIGINT)), 1, 1), ROW(ARRAY[1, 2], NULL(BIGINT), 1), ROW(ARRAY[1, 2, 3], 1, "
       "NULL(BIGINT))])",
       "CAST(q.R AS VARCHAR)",
       {"[3, 4]", "[4, 5]", "NULL", "NULL", "NULL"}},
      {"FIRST_DAY_OF and LAST_DAY_OF nested, with a bound unit",
       "WITH D := INPUT(DATE), U := INPUT(VARCHAR), R := FIRST_DAY_OF(LAST_DAY_OF(LAST_DAY_OF(D, "
       "U), 'MONTH'), U) SELECT R FOR (D, U) := BIND_VALUES(ARRAY[ROW(DATE '2024-02-10', "
       "'MONTH'), ROW(DATE '2024-02-10', 'YEAR'), ROW(NULL(DATE), 'MONTH'), ROW(DATE "
       "'2024-05-05', NULL(VARCHAR))])",
       "CAST(CAST(q.R AS DATE) AS VARCHAR)",
       {"2024-01-01", "2024-02-01", "NULL", "NULL"}},
      {"TO_ISO8601 of FROM_ISO8601_INTERVAL, twice, with a NULL row",
       "WITH S := INPUT(VARCHAR), R := "
       "TO_ISO8601(FROM_ISO8601_INTERVAL(TO_ISO8601(FROM_ISO8601_INTERVAL(S)))) SELECT R FOR S "
       ":= BIND_VALUES(ARRAY['PT1H', NULL(VARCHAR), 'P1Y2M3DT4H5M6S', 'PT0S'])",
       "CAST(q.R AS VARCHAR)",
       {"P1Y2M3DT4H5M6S", "PT0S", "PT1H", "NULL"}},
      {"an interval computed by a formula cast to a text",
       "WITH S := INPUT(VARCHAR), R := CAST(FROM_ISO8601_INTERVAL(S) AS VARCHAR) SELECT R FOR S "
       ":= BIND_VALUES(ARRAY['PT1H', 'P2D'])",
       "CAST(q.R AS VARCHAR)",
       {"1 hour", "2 days"}},
      {"DOUBLE comparisons of formulas",
       "WITH X := INPUT(DOUBLE), Y := INPUT(DOUBLE), R := (X + 1e0) < (Y * 2e0), B := (X * 2e0) "
       "BETWEEN (Y - 1e0) AND (Y + 1e0) SELECT R, B FOR (X, Y) := BIND_VALUES(ARRAY[ROW(1.5e0, "
       "2e0), ROW(3e0, 1e0), ROW(NULL(DOUBLE), 1e0)])",
       "CAST(q.R AS VARCHAR), CAST(q.B AS VARCHAR)",
       {"false|false", "true|true", "NULL|NULL"}},
      {"several fields of rows built by formulas, nested",
       "WITH A := INPUT(BIGINT), R := ROW(ROW(ROW(A AS p, A + 1 AS q)[q AS renamed, "
       "p][renamed] AS p, A AS q)[p AS renamed, q][renamed] AS p, A AS q)[q, p AS again, q AS "
       "twice] SELECT R FOR A := BIND_VALUES(ARRAY[1, NULL(BIGINT)])",
       "CAST(q.R AS VARCHAR)",
       {"{'q': 1, 'again': 2, 'twice': 1}", "{'q': NULL, 'again': NULL, 'twice': NULL}"}},
      {"IF in the false value of IF, and IF without a false value",
       "WITH X := INPUT(BIGINT), R := IF(X > 2, 'big', IF(X > 1, 'mid', IF(X IS NULL, 'none', "
       "'small'))), T := IF(X + 0 > 1, X * 10) SELECT R, T FOR X := BIND_VALUES(ARRAY[1, 2, 3, "
       "NULL(BIGINT)])",
       "CAST(q.R AS VARCHAR), CAST(q.T AS VARCHAR)",
       {"big|30", "mid|20", "none|NULL", "small|NULL"}},
      // The cast fails on the text '': the branch must stay unevaluated on that row.
      {"a branch of IF is evaluated only where it is chosen",
       "WITH S := INPUT(VARCHAR), R := IF(S = '', 0, CAST(S AS BIGINT) * 2) SELECT R FOR S := "
       "BIND_VALUES(ARRAY['', '21', NULL(VARCHAR)])",
       "CAST(q.R AS VARCHAR)",
       {"0", "42", "NULL"}},
      {"formulas inside aggregates are computed per row",
       "WITH K := INPUT(BIGINT), X := INPUT(BIGINT) SELECT K, S := SUM(IF(X > 1, X * 10, 0 - X)) "
       "GROUP BY K, C := ARRAY_AGG(CONCAT(CAST(X AS VARCHAR) || '!', 'x') ORDER BY X) GROUP BY K "
       "FOR (K, X) := BIND_VALUES(ARRAY[ROW(1, 1), ROW(1, 2), ROW(2, NULL(BIGINT)), ROW(2, 3)])",
       "q.K, q.S, CAST(q.C AS VARCHAR)",
       {"1|19|[1!x, 2!x]", "2|30|[3!x, NULL]"}},
      {"formulas over aggregates are computed per group",
       "WITH K := INPUT(BIGINT), X := INPUT(BIGINT), S := SUM(X) GROUP BY K SELECT K, T := IF(S "
       "+ 0 > 3, S * 2, 0 - S) FOR (K, X) := BIND_VALUES(ARRAY[ROW(1, 1), ROW(1, 2), ROW(2, "
       "NULL(BIGINT)), ROW(2, 5)])",
       "q.K, q.T",
       {"1|-3", "2|10"}},
      {"a WITHIN condition computed by a formula",
       "WITH K := INPUT(BIGINT), X := INPUT(BIGINT) SELECT K, X, W := SUM(X) WITHIN (WHERE X * 2 "
       "> 2) OVER (PARTITION BY K ORDER BY X) FOR (K, X) := BIND_VALUES(ARRAY[ROW(1, 1), ROW(1, "
       "2), ROW(2, NULL(BIGINT)), ROW(2, 3)])",
       "q.K, q.X, q.W",
       {"1|1|NULL", "1|2|2", "2|3|3", "2|NULL|NULL"}},
  };
  // A mismatch is not fatal, so the cases after a failing one still run.
  for (const Case& c : cases) {
    // The cases share one assertion, so without this label a failure would not name the case it
    // belongs to.
    SCOPED_TRACE(c.what);
    // Whole vectors are compared, so a lost, repeated or reordered row fails as a wrong value
    // does; the three NULL rows of the bound SLICE case must all come back.
    EXPECT_EQ(ts::rows_on_both_emitters(c.query, c.columns), c.rows);
  }
}

// The calendar, difference and series calls whose SQL needs their date or bounds more than once,
// each over dates a formula computes from bound columns with NULL rows: the rows of both emitters
// at every level on DuckDB, and on the BigQuery evaluator.
TEST_F(RepeatedArguments, DateAndSeriesCallsOverComputedArgumentsKeepTheirRows) {
  // K numbers the rows, so NULL results stay tied to their input. 2023-12-31 plus a day falls in
  // the first quarter of 2024, which has 31 + 29 + 31 = 91 days. The differences are first date
  // minus second: 2024-01-01 against 2024-02-29 is -1 month but 0 years. X = 5 with step 2 runs
  // from 4 up to 7 and holds 4 and 6, so the maximum is 6 and the count 2. In the last case N = -1
  // asks for 0 dates: the count is 0 and the maximum NULL, whereas a NULL argument makes the count
  // NULL too.
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH K := INPUT(BIGINT), D := INPUT(DATE), U := INPUT(VARCHAR), R := "
       "DAYS_IN(LAST_DAY_OF(FIRST_DAY_OF(D + INTERVAL '1 day', U), U), U) SELECT K, R FOR (K, D, "
       "U) := BIND_VALUES(ARRAY[ROW(1, DATE '2024-02-10', 'MONTH'), ROW(2, DATE '2023-12-31', "
       "'QUARTER'), ROW(3, NULL(DATE), 'MONTH'), ROW(4, DATE '2024-07-01', NULL(VARCHAR)), ROW(5, "
       "DATE '2024-06-30', 'HALF')]);",
       {"K", "R"},
       {"1|29", "2|91", "3|NULL", "4|NULL", "5|184"}},
      {"WITH K := INPUT(BIGINT), D := INPUT(DATE), F := INPUT(DATE), M := DATE_DIFF(D + INTERVAL "
       "'1 day', F - INTERVAL '1 day', 'month'), Y := DATE_DIFF(D + INTERVAL '1 day', F - "
       "INTERVAL '1 day', 'year'), S := DATE_SUBTRACT(D + INTERVAL '1 day', F - INTERVAL '1 day', "
       "'month') SELECT K, M, Y, S FOR (K, D, F) := BIND_VALUES(ARRAY[ROW(1, DATE '2024-02-28', "
       "DATE '2023-01-02'), ROW(2, DATE '2023-12-31', DATE '2024-03-01'), ROW(3, NULL(DATE), DATE "
       "'2024-01-01'), ROW(4, DATE '2024-01-01', NULL(DATE))]);",
       {"K", "M", "Y", "S"},
       {"1|13|1|13", "2|-1|0|-1", "3|NULL|NULL|NULL", "4|NULL|NULL|NULL"}},
      {"WITH K := INPUT(BIGINT), D := INPUT(DATE), X := INPUT(BIGINT), S := INPUT(BIGINT), A := "
       "SEQUENCE(D - INTERVAL '1 day', D + INTERVAL '2 days', INTERVAL '1 day'), B := "
       "SEQUENCE(X - 1, X + 2, S + 0) SELECT K, N := CARDINALITY(A), L := CAST(ARRAY_MAX(A) AS "
       "DATE), M := ARRAY_MAX(B), C := CARDINALITY(B) FOR (K, D, X, S) := "
       "BIND_VALUES(ARRAY[ROW(1, DATE '2024-02-28', 1, 1), ROW(2, NULL(DATE), 5, 2), ROW(3, DATE "
       "'2023-12-31', NULL(BIGINT), 1), ROW(4, DATE '2024-01-01', 3, NULL(BIGINT))]);",
       {"K", "N", "L", "M", "C"},
       {"1|4|2024-03-01|3|4", "2|NULL|NULL|6|2", "3|4|2024-01-02|NULL|NULL",
        "4|4|2024-01-03|NULL|NULL"}},
      {"WITH K := INPUT(BIGINT), T := INPUT(TIMESTAMP), N := INPUT(BIGINT), R := "
       "DATE_SEQUENCE(T + INTERVAL '1 hour', INTERVAL '1 day', N + 1) SELECT K, C := "
       "CARDINALITY(R), L := CAST(ARRAY_MAX(R) AS VARCHAR) FOR (K, T, N) := "
       "BIND_VALUES(ARRAY[ROW(1, TIMESTAMP '2024-01-31 10:00:00', 2), ROW(2, NULL(TIMESTAMP), 1), "
       "ROW(3, TIMESTAMP '2024-01-01 00:00:00', NULL(BIGINT)), ROW(4, TIMESTAMP '2024-01-01 "
       "00:00:00', -1)]);",
       {"K", "C", "L"},
       {"1|3|2024-02-02 11:00:00", "2|NULL|NULL", "3|NULL|NULL", "4|0|NULL"}},
  };
  // Both helpers take the same table, so a case added to it has to hold on the BigQuery evaluator
  // as well as on DuckDB.
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_at_every_level(cases);
}

} // namespace
} // namespace tarnvale::translator
