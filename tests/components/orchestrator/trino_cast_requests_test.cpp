// Trino's casts and roundings through the request entry. No Trino runs here: each text is read back
// as Trino by the SQL library, written in DuckDB's dialect and run there, beside DuckDB's own
// answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "catalogue_examples_support.h"
#include "sqltree/transpile.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

class TrinoCastRequests : public ts::CatalogueRequestTest {};

const std::vector<std::string> kLevels = {"default", "none", "flat_collapsed_pruned"};

// The rows of `columns` of the request on Trino, read into DuckDB's dialect, through both emitters
// at several optimisation levels: each must be DuckDB's own answer, which must be `expected`.
void expect_trino_rows(const std::string& query, const std::string& columns,
                       const std::vector<std::string>& expected) {
  ts::expect_trino_rows_at_levels(query, columns, expected, kLevels);
}

std::string text_of(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names)
    out += (out.empty() ? "" : " || ' ' || ") + ("COALESCE(CAST(q." + n + " AS VARCHAR), 'NULL')");
  return out;
}

// Trino's own cast rounds a float half away from zero: a float becomes an integer half to even,
// as on DuckDB, in CAST and TRY_CAST, to BIGINT and to a narrower type whose range is checked
// after the rounding; a key both selected and cast, two casts of one column, one over another.
TEST_F(TrinoCastRequests, AFloatBecomesAnIntegerHalfToEven) {
  expect_trino_rows(
      "WITH v := INPUT(DOUBLE) SELECT v, a := CAST(v AS BIGINT), b := TRY_CAST(v AS TINYINT), "
      "c := CAST(v AS INT), d := CAST(CAST(a AS DOUBLE) / 2e0 AS SMALLINT) FOR v := "
      "BIND_VALUES(ARRAY[0.5E0, 1.5E0, 2.5E0, -0.5E0, -2.5E0, -128.5E0, 2.7E0, -2.7E0, "
      "NULL::DOUBLE]);",
      text_of({"V", "A", "B", "C", "D"}),
      {"0.5 0 0 0 0", "1.5 2 2 2 1", "2.5 2 2 2 1", "-0.5 0 0 0 0", "-2.5 -2 -2 -2 -1",
       "-128.5 -128 -128 -128 -64", "2.7 3 3 3 2", "-2.7 -3 -3 -3 -2", "NULL NULL NULL NULL NULL"});
  // DuckDB's reading of the text rounds as DuckDB does: the float reaches Trino's own cast whole.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string trino = ts::compile_request(
        "WITH v := INPUT(DOUBLE) SELECT a := CAST(v AS BIGINT), b := TRY_CAST(v AS TINYINT), "
        "c := UNSAFE_CAST(v AS INT) FOR v := BIND_VALUES(ARRAY[2.5E0, NULL::DOUBLE]);",
        LanguageEnum::TRINO, emitter);
    EXPECT_FALSE(std::regex_search(
        trino, std::regex(R"(CAST\(\s*"V"\s+AS\s+(BIGINT|TINYINT|INTEGER|INT)\b)")))
        << trino;
    EXPECT_TRUE(std::regex_search(trino, std::regex(R"(truncate\()", std::regex::icase))) << trino;
  }
  // Out of a narrower range after the rounding, NaN and the infinities: NULL for TRY_CAST.
  expect_trino_rows(
      "WITH v := INPUT(DOUBLE) SELECT v, b := TRY_CAST(v AS TINYINT), "
      "c := TRY_CAST(v AS BIGINT) FOR v := BIND_VALUES(ARRAY[127.5E0, "
      "-129.5E0, CAST('NaN' AS DOUBLE), CAST('-Infinity' AS DOUBLE), "
      "NULL::DOUBLE]);",
      text_of({"V", "B", "C"}),
      {"127.5 NULL 128", "-129.5 NULL -130", "nan NULL NULL", "-inf NULL NULL", "NULL NULL NULL"});
}

// TRY_CAST of a text to an integer takes an integer's text alone, blanks and a sign around decimal
// digits, as Trino's own cast does: DuckDB's reading of a plain TRY_CAST rounded '1.5' to 2.
TEST_F(TrinoCastRequests, TryCastTakesAnIntegersTextAlone) {
  expect_trino_rows("WITH v := INPUT(VARCHAR) SELECT v, a := TRY_CAST(v AS BIGINT), "
                    "b := TRY_CAST(v AS TINYINT), c := CAST(v AS VARCHAR) || '!' FOR v := "
                    "BIND_VALUES(ARRAY['1.5', ' 12 ', '+3', '-0', '1e2', '0x10', '1_000', '', "
                    "'abc', '9223372036854775808', '300', NULL::VARCHAR]);",
                    text_of({"V", "A", "B"}),
                    {"1.5 NULL NULL", " 12  12 12", "+3 3 3", "-0 0 0", "1e2 NULL NULL",
                     "0x10 NULL NULL", "1_000 NULL NULL", " NULL NULL", "abc NULL NULL",
                     "9223372036854775808 NULL NULL", "300 300 NULL", "NULL NULL NULL"});
}

// A float made whole half to even on Trino, and an integer's text filtered on DuckDB, are plain
// expressions over the operand's column, no lambda over a one-element list per row: a cast of a
// computed value, to BIGINT and to narrower types, one cast over another's result.
TEST_F(TrinoCastRequests, IntegerCastsOfFloatsAndTextsWriteNoLambda) {
  const auto no_lambda = [](const std::string& sql) {
    for (const char* shape : {"->", "TRANSFORM(", "transform("})
      EXPECT_EQ(sql.find(shape), std::string::npos) << shape << "\n" << sql;
  };
  ts::expect_trino_rows_at_levels(
      "WITH v := INPUT(DOUBLE), w := v * 2E0, a := CAST(w AS BIGINT), b := CAST(w AS SMALLINT), "
      "c := TRY_CAST(w AS TINYINT), d := CAST(CAST(a AS DOUBLE) * 0.25E0 AS INT) SELECT v, a, b, "
      "c, d "
      "FOR v := BIND_VALUES(ARRAY[1.25E0, -1.25E0, 0.75E0, 64E0, NULL::DOUBLE]);",
      text_of({"V", "A", "B", "C", "D"}),
      {"1.25 2 2 2 0", "-1.25 -2 -2 -2 0", "0.75 2 2 2 0", "64.0 128 128 NULL 32",
       "NULL NULL NULL NULL NULL"},
      kLevels, no_lambda);
  const std::string texts =
      "WITH t := INPUT(VARCHAR), u := t || '0', a := CAST(u AS BIGINT), b := CAST(u AS SMALLINT), "
      "c := CAST(CAST(a AS VARCHAR) AS INT) SELECT a, b, c "
      "FOR t := BIND_VALUES(ARRAY[' 4', '-12', NULL::VARCHAR]);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template" : "syntax tree");
    no_lambda(ts::compile_request(texts, LanguageEnum::DUCKDB, emitter));
  }
  ts::expect_rows_at_every_level(
      {{texts, {"A", "B", "C"}, {"40|40|40", "-120|-120|-120", "NULL|NULL|NULL"}}});
}

// Trino's filter of a text for CAST to a number is a plain expression over the text's column, no
// lambda over a one-element list per row: casts of a computed text to integers, a DECIMAL and a
// DOUBLE (and to a DATE, through the same filter), one cast over another's result, a NULL row.
TEST_F(TrinoCastRequests, TextCastsToNumbersFilterWithoutALambda) {
  const std::string numbers =
      "WITH t := INPUT(VARCHAR), u := TRIM(t) || '5', a := CAST(u AS BIGINT), "
      "b := CAST(u AS SMALLINT), c := CAST(u AS DECIMAL(8, 2)), d := CAST(u AS DOUBLE), "
      "g := CAST(CAST(a * 2 AS VARCHAR) AS INT) SELECT t, a, b, c, d, g "
      "FOR t := BIND_VALUES(ARRAY[' 4', '-12 ', '+0', NULL::VARCHAR]);";
  ts::expect_trino_rows_at_levels(numbers, text_of({"T", "A", "B", "C", "D", "G"}),
                                  {" 4 45 45 45.00 45.0 90", "-12  -125 -125 -125.00 -125.0 -250",
                                   "+0 5 5 5.00 5.0 10", "NULL NULL NULL NULL NULL NULL"},
                                  kLevels, [](const std::string& sql) {
                                    for (const char* shape : {"->", "TRANSFORM(", "transform("})
                                      EXPECT_EQ(sql.find(shape), std::string::npos) << shape << "\n"
                                                                                    << sql;
                                  });
  expect_trino_rows("WITH t := INPUT(VARCHAR), u := '2024-0' || t, d := CAST(u AS DATE) "
                    "SELECT t, d FOR t := BIND_VALUES(ARRAY['1-31', '2-29 ', NULL::VARCHAR]);",
                    text_of({"T", "D"}), {"1-31 2024-01-31", "2-29  2024-02-29", "NULL NULL"});
}

// Trino's cast reads a day and a time apart by a blank alone, and a date's text without a time:
// an ISO text with a T, a time without seconds, an offset (whose wall time is kept, as DuckDB
// keeps it) and a timestamp's text cast to a DATE read as DuckDB reads them; a text that names no
// day is NULL when tried. A key both selected and cast, and a truncation over the cast.
TEST_F(TrinoCastRequests, TimestampAndDateTextsReadAsDuckDbReadsThem) {
  expect_trino_rows("WITH v := INPUT(VARCHAR) SELECT v, t := TRY_CAST(v AS TIMESTAMP), "
                    "d := TRY_CAST(v AS DATE), h := DATE_TRUNC(CAST(v AS TIMESTAMP), 'hour') "
                    "FOR v := BIND_VALUES(ARRAY['2024-12-25T14:45', '2024-12-31 23:59:59.5', "
                    "'2024-12-25T23:45:00-05:00', '1969-12-31T23:59:59.999999', '2024-1-5', "
                    "NULL::VARCHAR]);",
                    text_of({"V", "T", "D", "H"}),
                    {"2024-12-25T14:45 2024-12-25 14:45:00 2024-12-25 2024-12-25 14:00:00",
                     "2024-12-31 23:59:59.5 2024-12-31 23:59:59.5 2024-12-31 2024-12-31 23:00:00",
                     "2024-12-25T23:45:00-05:00 2024-12-25 23:45:00 2024-12-25 2024-12-25 "
                     "23:00:00",
                     "1969-12-31T23:59:59.999999 1969-12-31 23:59:59.999999 1969-12-31 1969-12-31 "
                     "23:00:00",
                     "2024-1-5 2024-01-05 00:00:00 2024-01-05 2024-01-05 00:00:00",
                     "NULL NULL NULL NULL"});
  expect_trino_rows("WITH v := INPUT(VARCHAR) SELECT v, t := TRY_CAST(v AS TIMESTAMP), "
                    "d := TRY_CAST(v AS DATE) FOR v := BIND_VALUES(ARRAY['garbage', "
                    "'2024-02-30T10:00:00', NULL::VARCHAR]);",
                    text_of({"V", "T", "D"}),
                    {"garbage NULL NULL", "2024-02-30T10:00:00 NULL NULL", "NULL NULL NULL"});
  // DuckDB's texts of dates Trino cannot hold are no dates there (DuckDB keeps its own), so that
  // Trino's SQL read into DuckDB gives no date either.
  const std::string held = "WITH v := INPUT(VARCHAR) SELECT v, t := TRY_CAST(v AS TIMESTAMP), "
                           "d := TRY_CAST(v AS DATE) FOR v := BIND_VALUES(ARRAY['infinity', "
                           "'-Infinity', '0044-03-15 (BC)', '-0044-03-15', NULL::VARCHAR]);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string trino = ts::compile_request(held, LanguageEnum::TRINO, emitter);
    std::vector<std::string> duck;
    ASSERT_NO_THROW(duck = sqltree::transpile(trino, "trino", "duckdb")) << trino;
    ASSERT_EQ(duck.size(), 1u) << trino;
    auto rows =
        ts::duckdb_rows("SELECT " + text_of({"V", "T", "D"}) + " FROM (" + duck.front() + ") AS q");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"-0044-03-15 NULL NULL", "-Infinity NULL NULL",
                                              "0044-03-15 (BC) NULL NULL", "NULL NULL NULL",
                                              "infinity NULL NULL"}))
        << trino;
  }
}

// The text of a DECIMAL of no integer digits keeps its zero, from a literal and from a bound
// column, in CAST and TRY_CAST, a list's elements too (DuckDB's own text of such a DECIMAL is
// .5); one cast over another's result.
TEST_F(TrinoCastRequests, ADecimalOfNoIntegerDigitsIsWrittenWithItsZero) {
  expect_trino_rows("WITH v := INPUT(VARCHAR) SELECT v, d := CAST(v AS DECIMAL(3, 3)), "
                    "a := CAST(d AS VARCHAR), b := TRY_CAST(CAST(v AS DECIMAL(1, 1)) AS VARCHAR), "
                    "c := CAST(-0.5 AS VARCHAR), l := CAST(ARRAY(d) AS ARRAY<VARCHAR>), "
                    "w := CAST(CAST(v AS DECIMAL(38, 38)) AS VARCHAR), "
                    "x := CAST(ARRAY(CAST(v AS DECIMAL(38, 38))) AS ARRAY<VARCHAR>), "
                    "r := CAST(ROW(d AS f, CAST(d AS DOUBLE) AS g, v AS s) AS ROW<f VARCHAR, g "
                    "VARCHAR, s VARCHAR>), t := TRY_CAST(ARRAY(ROW(d AS f, 1 AS n)) AS "
                    "ARRAY<ROW<f VARCHAR, n DOUBLE>>) FOR v := "
                    "BIND_VALUES(ARRAY['0.5', '-0.05', '0', NULL::VARCHAR]);",
                    text_of({"V", "A", "B", "C", "L", "W", "X", "R", "T"}),
                    {"0.5 0.500 0.5 -0.5 [0.500] 0.50000000000000000000000000000000000000 "
                     "[0.50000000000000000000000000000000000000] "
                     "{'f': 0.500, 'g': 0.5, 's': 0.5} [{'f': 0.500, 'n': 1.0}]",
                     "-0.05 -0.050 -0.1 -0.5 [-0.050] -0.05000000000000000000000000000000000000 "
                     "[-0.05000000000000000000000000000000000000] "
                     "{'f': -0.050, 'g': -0.05, 's': -0.05} [{'f': -0.050, 'n': 1.0}]",
                     "0 0.000 0.0 -0.5 [0.000] 0.00000000000000000000000000000000000000 "
                     "[0.00000000000000000000000000000000000000] "
                     "{'f': 0.000, 'g': 0.0, 's': 0} [{'f': 0.000, 'n': 1.0}]",
                     "NULL NULL NULL -0.5 [NULL] NULL [NULL] {'f': NULL, 'g': NULL, 's': NULL} "
                     "[{'f': NULL, 'n': 1.0}]"});
}

// A text cast to a DECIMAL, a float or a date on Trino takes the forms DuckDB's cast takes, so
// that Trino's SQL read by another engine answers as DuckDB does: DuckDB's reading of a plain cast
// took underscores, a second sign and '/' in a date. TRY_CAST gives NULL for any other text, and
// CAST stops the query with a message quoting it, as a text with a fraction cast to an integer
// does (DuckDB's reading of Trino's cast of '1.5' to BIGINT rounded it to 2).
TEST_F(TrinoCastRequests, TextCastsTakeTheFormsDuckDbsCastTakes) {
  expect_trino_rows("WITH v := INPUT(VARCHAR) SELECT v, n := TRY_CAST(v AS DECIMAL(18, 4)), "
                    "f := TRY_CAST(v AS DOUBLE), d := TRY_CAST(v AS DATE), "
                    "c := CAST(n AS DOUBLE) + 1e0 FOR v := BIND_VALUES(ARRAY[' 1.5 ', '1_000', "
                    "'+-1', '0x10', '1e3', '2024-01-05 10:00', '2024/01/05', '2024-01-05 24:00', "
                    "NULL::VARCHAR]);",
                    text_of({"V", "N", "F", "D", "C"}),
                    {" 1.5  1.5000 1.5 NULL 2.5", "1_000 NULL NULL NULL NULL",
                     "+-1 NULL NULL NULL NULL", "0x10 NULL NULL NULL NULL",
                     "1e3 1000.0000 1000.0 NULL 1001.0",
                     "2024-01-05 10:00 NULL NULL 2024-01-05 NULL", "2024/01/05 NULL NULL NULL NULL",
                     "2024-01-05 24:00 NULL NULL 2024-01-05 NULL", "NULL NULL NULL NULL NULL"});
  expect_trino_rows("WITH v := INPUT(VARCHAR) SELECT v, n := CAST(v AS DECIMAL(18, 4)), "
                    "f := CAST(v AS DOUBLE), i := CAST(v AS BIGINT) FOR v := BIND_VALUES(ARRAY["
                    "' 12 ', NULL::VARCHAR]);",
                    text_of({"V", "N", "F", "I"}), {" 12  12.0000 12.0 12", "NULL NULL NULL NULL"});
  for (const auto& [type, text] :
       std::vector<std::pair<std::string, std::string>>{{"BIGINT", "1.5"},
                                                        {"DECIMAL(18, 4)", "1_000"},
                                                        {"DOUBLE", "+-1"},
                                                        {"DOUBLE", "0x10"},
                                                        {"DATE", "2024/01/05"},
                                                        {"TIMESTAMP", "2024/01/05 10:00"},
                                                        // DuckDB's texts of dates Trino cannot
                                                        // hold: refused as any other.
                                                        {"DATE", "infinity"},
                                                        {"DATE", "0044-03-15 (BC)"},
                                                        {"TIMESTAMP", "-infinity"},
                                                        {"TIMESTAMP", "-0044-03-15 10:00"}}) {
    SCOPED_TRACE(type + " " + text);
    const std::string query = "WITH v := INPUT(VARCHAR) SELECT v, r := CAST(v AS " + type +
                              ") FOR v := BIND_VALUES(ARRAY[NULL::VARCHAR, '" + text + "']);";
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string trino = ts::compile_request(query, LanguageEnum::TRINO, emitter);
      std::vector<std::string> duck;
      ASSERT_NO_THROW(duck = sqltree::transpile(trino, "trino", "duckdb")) << trino;
      ASSERT_EQ(duck.size(), 1u) << trino;
      const auto rows = ts::duckdb_rows(duck.front());
      ASSERT_EQ(rows.size(), 1u) << trino;
      EXPECT_NE(rows[0].find("error: "), std::string::npos) << rows[0];
      EXPECT_NE(rows[0].find("Could not convert string '" + text + "' to "), std::string::npos)
          << rows[0];
    }
  }
}

// Rounding to a negative number of digits keeps an infinity or a NaN, from constant digits and
// from a column, as DuckDB's guarded round does; NULL digits give NULL.
TEST_F(TrinoCastRequests, RoundingKeepsInfinitiesAndNan) {
  expect_trino_rows(
      "WITH x := INPUT(DOUBLE), d := INPUT(BIGINT) SELECT x, d, r := ROUND(x, d), c := ROUND(x, "
      "-3), p := ROUND(x, 1) FOR (x, d) := BIND_VALUES(ARRAY[ROW(CAST('-inf' AS DOUBLE), -3), "
      "ROW(CAST('inf' AS DOUBLE), NULL::BIGINT), ROW(CAST('nan' AS DOUBLE), -1), ROW(1234.5e0, "
      "-2), ROW(NULL::DOUBLE, -1), ROW(-2500.0e0, 0)]);",
      text_of({"X", "D", "R", "C", "P"}),
      {"-inf -3 -inf -inf -inf", "inf NULL NULL inf inf", "nan -1 nan nan nan",
       "1234.5 -2 1200.0 1000.0 1234.5", "NULL -1 NULL NULL NULL",
       "-2500.0 0 -2500.0 -3000.0 -2500.0"});
}

// A CAST of an array of rows to rows of other field names takes the fields by position, and a NULL
// element stays NULL (DuckDB's rebuild once made a row of NULL fields of it), a NULL array NULL:
// DuckDB's rows at every level, Trino's read into DuckDB and BigQuery's on the evaluator; the key
// is both selected and cast.
TEST_F(TrinoCastRequests, ARenamingCastOfAnArrayOfRowsKeepsANullElement) {
  const std::string query = R"(
WITH
    k := INPUT(BIGINT),
    items := INPUT(ARRAY<ROW<c BIGINT, m BIGINT>>),
    x := CAST(items AS ARRAY<ROW<m BIGINT, c BIGINT>>)
SELECT k, items, x
FOR (k, items) := BIND_VALUES(ARRAY[
    ROW(1, ARRAY[ROW(1 AS c, 2 AS m), NULL::ROW<c BIGINT, m BIGINT>, ROW(NULL::BIGINT AS c, 3 AS m)]),
    ROW(2, ARRAY[NULL::ROW<c BIGINT, m BIGINT>]),
    ROW(3, NULL::ARRAY<ROW<c BIGINT, m BIGINT>>)])
;)";
  const std::vector<std::string> expected = {"1|[{'c': 1, 'm': 2}, NULL, {'c': NULL, 'm': "
                                             "3}]|[{'m': 1, 'c': 2}, NULL, {'m': NULL, 'c': 3}]",
                                             "2|[NULL]|[NULL]", "3|NULL|NULL"};
  expect_trino_rows(query,
                    "CAST(q.K AS VARCHAR) || '|' || COALESCE(CAST(q.ITEMS AS VARCHAR), 'NULL') || "
                    "'|' || COALESCE(CAST(q.X AS VARCHAR), 'NULL')",
                    expected);
  ts::expect_rows_on_duckdb_and_bigquery({{query, {"K", "ITEMS", "X"}, expected}});
}

// A CAST of a row written in place, or of a list of such rows, writes the row's SQL once: DuckDB's
// rebuild of the fields pasted it once per field and once more for its NULL test, and the serving
// runtime's too. Their rows (a NULL field, a NULL element, a NULL row, a column's rows beside a
// literal's, one cast over another) on DuckDB at every level, on the serving runtime, on Trino
// read into DuckDB and on BigQuery's evaluator.
TEST_F(TrinoCastRequests, ACastOfARowWrittenInPlaceWritesItOnce) {
  const std::string query = R"(
WITH
    k := INPUT(BIGINT),
    r := INPUT(ROW<a BIGINT, b VARCHAR>),
    lit := CAST(ROW(1 AS a, NULL::VARCHAR AS b) AS ROW<b DOUBLE, a VARCHAR>),
    nul := CAST(NULL::ROW<a BIGINT, b VARCHAR> AS ROW<a DOUBLE, b VARCHAR>),
    col := CAST(r AS ROW<a DOUBLE, b VARCHAR>),
    twice := CAST(CAST(ROW(k AS a, 'x' AS b) AS ROW<a DOUBLE, b VARCHAR>) AS ROW<c BIGINT, d VARCHAR>),
    arr := CAST(ARRAY[ROW(2 AS a, 'y' AS b), NULL::ROW<a BIGINT, b VARCHAR>] AS ARRAY<ROW<a DOUBLE, b VARCHAR>>)
SELECT k, lit[b] AS lb, lit[a] AS la, nul, col, twice, arr
FOR (k, r) := BIND_VALUES(ARRAY[
    ROW(1, ROW(5 AS a, NULL::VARCHAR AS b)),
    ROW(NULL::BIGINT, NULL::ROW<a BIGINT, b VARCHAR>)])
;)";
  const std::vector<std::string> expected = {
      "1|1.0|NULL|NULL|{'a': 5.0, 'b': NULL}|{'c': 1, 'd': x}|[{'a': 2.0, 'b': y}, NULL]",
      "NULL|1.0|NULL|NULL|NULL|{'c': NULL, 'd': x}|[{'a': 2.0, 'b': y}, NULL]"};
  const std::string columns = "COALESCE(CAST(q.K AS VARCHAR), 'NULL') || '|' || CAST(q.LB AS "
                              "VARCHAR) || '|' || COALESCE(q.LA, 'NULL') || '|' || "
                              "COALESCE(CAST(q.NUL AS VARCHAR), 'NULL') || '|' || "
                              "COALESCE(CAST(q.COL AS VARCHAR), 'NULL') || '|' || CAST(q.TWICE AS "
                              "VARCHAR) || '|' || CAST(q.ARR AS VARCHAR)";
  expect_trino_rows(query, columns, expected);
  ts::expect_serving_rows_read_into_duckdb(query, columns, expected);
  ts::expect_rows_on_duckdb_and_bigquery(
      {{query, {"K", "LB", "LA", "NUL", "COL", "TWICE", "ARR"}, expected}});
  // The literal's text stands once in each dialect's SQL.
  for (const auto& [language, emitter] :
       {std::pair{LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT},
        std::pair{LanguageEnum::DUCKDB, SqlEmitter::JINJA},
        std::pair{LanguageEnum::DATAFUSION, SqlEmitter::SQLGLOT}}) {
    const std::string sql = ts::compile_request(
        "SELECT y := CAST(ROW(123456 AS a, 'needle' AS b) AS ROW<a DOUBLE, b VARCHAR>);", language,
        emitter);
    SCOPED_TRACE(sql);
    for (const char* written : {"123456", "needle"}) {
      EXPECT_NE(sql.find(written), std::string::npos);
      EXPECT_EQ(sql.find(written), sql.rfind(written));
    }
  }
}

} // namespace
} // namespace tarnvale::translator::functions::sql
