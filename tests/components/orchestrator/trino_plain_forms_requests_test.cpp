// Trino's forms that once bound a value to a lambda over a one-element list, through the request
// entry on bound columns with NULL rows. No Trino runs here: each text is read back as Trino by the
// SQL library, written in DuckDB's dialect and run there, beside DuckDB's own answer, through both
// emitters at several optimisation levels; a value the form needs twice is read from its column.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "sqltree/transpile.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

class TrinoPlainFormsRequests : public ts::CatalogueRequestTest {};

const std::vector<std::string> kLevels = {"default", "none", "flat_collapsed_pruned",
                                          "flat_collapsed_opt"};

std::string text_of(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names)
    out += (out.empty() ? "" : " || ' ' || ") + ("COALESCE(CAST(q." + n + " AS VARCHAR), 'NULL')");
  return out;
}

// A lambda over a list of one element written out, TRANSFORM(ARRAY[x], ...), as either emitter
// prints it.
void expect_no_one_element_lambda(const std::string& trino) {
  static const std::regex one_element(R"(TRANSFORM\(\s*ARRAY\s*\[)", std::regex::icase);
  EXPECT_FALSE(std::regex_search(trino, one_element)) << trino;
}

void expect_trino_rows(const std::string& query, const std::vector<std::string>& names,
                       const std::vector<std::string>& expected) {
  ts::expect_trino_rows_at_levels(query, text_of(names), expected, kLevels,
                                  expect_no_one_element_lambda);
}

// The request's Trino SQL of both emitters, read into DuckDB's dialect, stops with `message`.
void expect_trino_stops(const std::string& query, const std::string& message) {
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(query);
    const std::string trino = ts::compile_request(query, LanguageEnum::TRINO, emitter);
    const auto duck = sqltree::transpile(trino, "trino", "duckdb");
    ASSERT_EQ(duck.size(), 1u) << trino;
    const auto answer = ts::duckdb_rows(duck.front());
    ASSERT_EQ(answer.size(), 1u) << trino;
    EXPECT_NE(answer.front().find(message), std::string::npos) << answer.front() << "\n" << trino;
  }
}

// The counts of NTILE and NTH_VALUE computed from a column are checked in each row by a plain IF
// over the count's column: a NULL count gives NULL, a count read by both functions, and a count
// below 1 still stops the query with its function's code.
TEST_F(TrinoPlainFormsRequests, WindowCountsFromColumnsAreCheckedPlainly) {
  const std::string head = "WITH t := INPUT(BIGINT), v := INPUT(BIGINT), k := INPUT(BIGINT), "
                           "j := k + 1 SELECT t, ";
  const std::string bound = " FOR (t, v, k) := BIND_VALUES(ARRAY(ROW(1, 10, 1), ROW(2, "
                            "NULL::BIGINT, 2), ROW(3, 30, NULL::BIGINT), ROW(4, 40, 0)));";
  expect_trino_rows(head +
                        "n := NTILE(j) OVER (ORDER BY t), h := NTH_VALUE(v, j) OVER (ORDER BY t "
                        "ROWS BETWEEN UNBOUNDED PRECEDING AND UNBOUNDED FOLLOWING)" +
                        bound,
                    {"T", "N", "H"}, {"1 1 NULL", "2 1 30", "3 NULL NULL", "4 1 10"});
  const std::string stopping =
      " FOR (t, v, k) := BIND_VALUES(ARRAY(ROW(1, 10, 1), ROW(2, 20, -1)));";
  expect_trino_stops(head + "n := NTILE(j) OVER (ORDER BY t)" + stopping,
                     "NTILE-BUCKETS-NOT-POSITIVE: the number of buckets of NTILE is below 1 in a "
                     "row when defining feature N");
  expect_trino_stops(head + "h := NTH_VALUE(v, j) OVER (ORDER BY t)" + stopping,
                     "NTH-VALUE-ROW-NOT-POSITIVE: the row of NTH_VALUE is below 1 in a row when "
                     "defining feature H");
}

// A text cast to a timestamp or a date, computed from a column, has its T after the day read as
// a blank by one anchored replacement over the filtered text: a T, a blank, blanks before the day,
// a date alone, the end of the day, TRY_CAST of a text no timestamp's, a NULL row; a cast over
// another cast's result. A text no timestamp's still stops CAST with its message.
TEST_F(TrinoPlainFormsRequests, TimestampTextsReadWithoutALambda) {
  expect_trino_rows(
      "WITH t := INPUT(VARCHAR), u := '2024-01-0' || t, a := CAST(u AS TIMESTAMP), "
      "d := CAST(u AS DATE), z := TRY_CAST(u AS TIMESTAMP), "
      "h := DATE_TRUNC(CAST(CAST(a AS VARCHAR) AS TIMESTAMP), 'hour') SELECT t, a, d, z, h "
      "FOR t := BIND_VALUES(ARRAY['1T10:15:00', '2 11:30', '3', '4T24:00:00', NULL::VARCHAR]);",
      {"T", "A", "D", "Z", "H"},
      {"1T10:15:00 2024-01-01 10:15:00 2024-01-01 2024-01-01 10:15:00 2024-01-01 10:00:00",
       "2 11:30 2024-01-02 11:30:00 2024-01-02 2024-01-02 11:30:00 2024-01-02 11:00:00",
       "3 2024-01-03 00:00:00 2024-01-03 2024-01-03 00:00:00 2024-01-03 00:00:00",
       "4T24:00:00 2024-01-05 00:00:00 2024-01-04 2024-01-05 00:00:00 2024-01-05 00:00:00",
       "NULL NULL NULL NULL NULL"});
  expect_trino_rows("WITH t := INPUT(VARCHAR), u := '  ' || t, z := TRY_CAST(u AS TIMESTAMP) "
                    "SELECT t, z FOR t := BIND_VALUES(ARRAY['2024-3-5T08:00', '2024-03-05X08:00', "
                    "NULL::VARCHAR]);",
                    {"T", "Z"},
                    {"2024-3-5T08:00 2024-03-05 08:00:00", "2024-03-05X08:00 NULL", "NULL NULL"});
  expect_trino_stops("WITH t := INPUT(VARCHAR), u := '2024-01-0' || t, a := CAST(u AS TIMESTAMP) "
                     "SELECT a FOR t := BIND_VALUES(ARRAY['1X10:00']);",
                     "Could not convert string '2024-01-01X10:00' to TIMESTAMP when defining "
                     "feature A");
}

// An ISO 8601 text computed from a column read as a TIMESTAMP: a blank or a T, an offset applied,
// the end of a day (with an offset and a zero fraction too), blanks around it; a text no
// timestamp's, an hour past 24:00 and a NULL row are NULL; a truncation over the result.
TEST_F(TrinoPlainFormsRequests, IsoTimestampTextsReadWithoutALambda) {
  expect_trino_rows(
      "WITH s := INPUT(VARCHAR), v := s || '', t := FROM_ISO8601_TIMESTAMP(v), "
      "h := DATE_TRUNC(t, 'hour') SELECT s, t, h FOR s := BIND_VALUES(ARRAY['2024-03-10 "
      "01:30:00', '2024-03-10T03:30:00+02:00', '2024-12-31 24:00', "
      "'2024-03-10T24:00:00.000+02:00', "
      "' 2024-12-25 14:45:00 ', '2024-03-10T24:00:01', 'x', NULL::VARCHAR]);",
      {"S", "T", "H"},
      {"2024-03-10 01:30:00 2024-03-10 01:30:00 2024-03-10 01:00:00",
       "2024-03-10T03:30:00+02:00 2024-03-10 01:30:00 2024-03-10 01:00:00",
       "2024-12-31 24:00 2025-01-01 00:00:00 2025-01-01 00:00:00",
       "2024-03-10T24:00:00.000+02:00 2024-03-10 22:00:00 2024-03-10 22:00:00",
       " 2024-12-25 14:45:00  2024-12-25 14:45:00 2024-12-25 14:00:00",
       "2024-03-10T24:00:01 NULL NULL", "x NULL NULL", "NULL NULL NULL"});
}

// The text of an interval computed from columns, in words: days down to milliseconds, singular
// and plural, negative, a zero interval and a NULL row.
TEST_F(TrinoPlainFormsRequests, IntervalWordsReadWithoutALambda) {
  expect_trino_rows(
      "WITH k := INPUT(BIGINT), t := INPUT(TIMESTAMP), u := INPUT(TIMESTAMP), i := t - u, "
      "w := CAST(i AS VARCHAR), n := CAST(u - t AS VARCHAR) SELECT k, w, n FOR (k, t, u) := "
      "BIND_VALUES(ARRAY(ROW(1, TIMESTAMP '2024-01-02 03:04:05.25', TIMESTAMP '2024-01-01 "
      "02:03:04'), ROW(2, TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP '2024-01-01 00:00:00'), "
      "ROW(3, TIMESTAMP '2024-01-03 00:00:01.001', TIMESTAMP '2024-01-01 23:59:59'), ROW(4, "
      "NULL::TIMESTAMP, TIMESTAMP '2024-01-01 00:00:00')));",
      {"K", "W", "N"},
      {"1 1 day 1 hour 1 minute 1 second 250 milliseconds -1 day -1 hour -1 minute -1 second "
       "-250 milliseconds",
       "2 0 seconds 0 seconds", "3 1 day 2 seconds 1 millisecond -1 day -2 seconds -1 millisecond",
       "4 NULL NULL"});
}

// A unit the data gives, by DuckDB's names of it in any case, to cut, move, count the boundaries
// and the complete units between a timestamp and another: a NULL unit and a NULL timestamp give
// NULL, a span just short of a quarter counts none.
TEST_F(TrinoPlainFormsRequests, UnitsFromAColumnAreMappedWithoutALambda) {
  expect_trino_rows(
      "WITH k := INPUT(BIGINT), t := INPUT(TIMESTAMP), u := INPUT(VARCHAR), c := TIMESTAMP "
      "'2023-11-30 11:00:00', tr := DATE_TRUNC(t, u), ad := DATE_ADD(t, u, k), "
      "df := DATE_DIFF(t, c, u), sb := DATE_SUBTRACT(t, c, u) SELECT k, tr, ad, df, sb "
      "FOR (k, t, u) := BIND_VALUES(ARRAY(ROW(1, TIMESTAMP '2024-03-17 10:30:45.5', 'mon'), "
      "ROW(2, TIMESTAMP '2024-03-17 10:30:45.5', 'H'), ROW(3, TIMESTAMP '2024-03-17 10:30:45.5', "
      "'Days'), ROW(4, TIMESTAMP '2024-03-17 10:30:45.5', 'week'), ROW(5, TIMESTAMP '2024-03-17 "
      "10:30:45.5', NULL::VARCHAR), ROW(6, NULL::TIMESTAMP, 'year'), ROW(7, TIMESTAMP "
      "'2023-11-30 10:59:59', 'quarters'), ROW(8, TIMESTAMP '2024-03-17 10:30:45.5', 'ms')));",
      {"K", "TR", "AD", "DF", "SB"},
      {"1 2024-03-01 00:00:00 2024-04-17 10:30:45.5 4 3",
       "2 2024-03-17 10:00:00 2024-03-17 12:30:45.5 2591 2591",
       "3 2024-03-17 00:00:00 2024-03-20 10:30:45.5 108 107",
       "4 2024-03-11 00:00:00 2024-04-14 10:30:45.5 15 15", "5 NULL NULL NULL NULL",
       "6 NULL NULL NULL NULL", "7 2023-10-01 00:00:00 2025-08-30 10:59:59 0 0",
       "8 2024-03-17 10:30:45.5 2024-03-17 10:30:45.508 9329445500 9329445500"});
}

// Dates, timestamps and intervals built from the parts of a row of columns: a leap day of a year
// of hundreds, a second that ends the day, a NULL part (NULL for the date and the timestamp, zero
// for the interval). A day of no calendar stops the query, before a clock out of range is read.
TEST_F(TrinoPlainFormsRequests, PartsOfARowBuildValuesWithoutALambda) {
  const std::string head =
      "WITH y := INPUT(BIGINT), m := INPUT(BIGINT), d := INPUT(BIGINT), h := INPUT(BIGINT), "
      "s := INPUT(DOUBLE), ";
  expect_trino_rows(
      head + "a := MAKE_DATE(ROW(y AS year, m AS month, d AS day)), t := MAKE_TIMESTAMP(ROW(y AS "
             "year, m AS month, d AS day, h AS hour, 59 AS minute, s AS second, 250000 AS "
             "microsecond)), i := MAKE_INTERVAL(ROW(0 AS years, 0 AS months, 1 AS weeks, d AS "
             "days, h AS hours, 2 AS minutes, s AS seconds, 0 AS milliseconds, 0 AS "
             "microseconds)) SELECT y, a, t, i FOR (y, m, d, h, s) := BIND_VALUES(ARRAY(ROW(2000, "
             "2, 29, 23, 59.75e0), ROW(2024, 4, 30, 0, 0e0), ROW(1999, 12, 31, NULL::BIGINT, 1e0), "
             "ROW(NULL::BIGINT, 13, 1, 1, 1e0), ROW(2023, 11, 30, 23, 59.75e0)));",
      {"Y", "A", "T", "I"},
      {"2000 2000-02-29 2000-03-01 00:00:00 36 days 23:02:59.75",
       "2024 2024-04-30 2024-04-30 00:59:00.25 37 days 00:02:00",
       "1999 1999-12-31 NULL 38 days 00:02:01", "NULL NULL NULL 8 days 01:02:01",
       "2023 2023-11-30 2023-12-01 00:00:00 37 days 23:02:59.75"});
  const std::string stopping = "a := MAKE_DATE(ROW(y AS year, m AS month, d AS day)) SELECT a FOR "
                               "(y, m, d, h, s) := BIND_VALUES(ARRAY(ROW(1900, 2, 29, 0, 0e0)));";
  expect_trino_stops(head + stopping, "names no calendar day when defining feature A");
  expect_trino_stops(head + "t := MAKE_TIMESTAMP(ROW(y AS year, m AS month, d AS day, h AS hour, "
                            "0 AS minute, s AS second)) SELECT t FOR (y, m, d, h, s) := "
                            "BIND_VALUES(ARRAY(ROW(2023, 2, 29, 25, 0e0)));",
                     "names no calendar day when defining feature T");
}

// An ISO 8601 duration computed from a column read as an interval and written back, with its sign
// negated too: days, hours, minutes and seconds, a fraction, a zero, a negative part; a text no
// duration's and a NULL row are NULL.
TEST_F(TrinoPlainFormsRequests, IsoDurationsReadAndWrittenWithoutALambda) {
  expect_trino_rows(
      "WITH k := INPUT(BIGINT), s := INPUT(VARCHAR), v := s || '', i := FROM_ISO8601_INTERVAL(v), "
      "t := TO_ISO8601(i), n := TO_ISO8601(-i) SELECT k, t, n FOR (k, s) := "
      "BIND_VALUES(ARRAY(ROW(1, 'P1DT4H5M6S'), ROW(2, 'PT0S'), ROW(3, 'PT1.5S'), ROW(4, 'P3D'), "
      "ROW(5, 'x'), ROW(6, NULL::VARCHAR), ROW(7, 'PT-90M0.25S')));",
      {"K", "T", "N"},
      {"1 P1DT4H5M6S P-1DT-4H-5M-6S", "2 PT0S PT0S", "3 PT1.5S PT-1.5S", "4 P3DT P-3DT",
       "5 NULL NULL", "6 NULL NULL", "7 PT-1H-29M-59.75S PT1H29M59.75S"});
}

// Type-preserving quotients of DECIMALs computed from columns: over a DECIMAL of a scale not above
// the dividend's, over an integer, over a DECIMAL of a larger scale (whose point moves), and an
// integer over a DECIMAL, rounded half to even; TRY_DIVIDE_TYPE gives NULL for a zero divisor, a
// NULL in either place gives NULL, and DIVIDE_TYPE's zero divisor of a known dividend stops the
// query.
TEST_F(TrinoPlainFormsRequests, DecimalQuotientsAreCases) {
  const std::string inputs =
      "WITH a := INPUT(DECIMAL(10, 2)), b := INPUT(DECIMAL(6, 3)), i := INPUT(BIGINT), "
      "c := INPUT(DECIMAL(8, 1)), p := a + 1, q := b * 2, ";
  const std::string rows = " FOR (a, b, i, c) := BIND_VALUES(ARRAY(ROW(1.50, 0.250, 4, 0.5), "
                           "ROW(NULL::DECIMAL(10, 2), 1.000, 2, 1.0), ROW(3.00, "
                           "NULL::DECIMAL(6, 3), NULL::BIGINT, NULL::DECIMAL(8, 1)), ROW(2.25, "
                           "0.125, -3, -0.3), ROW(0.00, 0.000, 5, 0.0), ROW(1.00, 1.000, 1, 2.0), "
                           "ROW(1.00, 3.000, 7, 2.0)));";
  expect_trino_rows(inputs +
                        "r := TRY_DIVIDE_TYPE(p, c), s := DIVIDE_TYPE(p, i), "
                        "m := TRY_DIVIDE_TYPE(p, q), z := TRY_DIVIDE_TYPE(i * 3, q), "
                        "w := TRY_DIVIDE_TYPE(p, i - 5), y := TRY_DIVIDE_TYPE(i * 5, q) SELECT i, "
                        "r, s, m, z, w, y" +
                        rows,
                    {"I", "R", "S", "M", "Z", "W", "Y"},
                    {"-3 -10.83 -1.08 13.00 -36 -0.41 -60", "1 1.00 2.00 1.00 2 -0.50 2",
                     "2 NULL NULL NULL 3 NULL 5", "4 5.00 0.63 5.00 24 -2.50 40",
                     "5 NULL 0.20 NULL NULL NULL NULL", "7 1.00 0.29 0.33 4 1.00 6",
                     "NULL NULL NULL NULL NULL NULL NULL"});
  expect_trino_rows(
      inputs +
          "r := DIVIDE_TYPE(p, c), m := DIVIDE_TYPE(p, q), "
          "k := DIVIDE_TYPE(i * 3, q) SELECT i, r, m, k" +
          " FOR (a, b, i, c) := BIND_VALUES(ARRAY(ROW(1.50, 0.250, 4, 0.5), "
          "ROW(NULL::DECIMAL(10, 2), 1.000, 2, 1.0), ROW(2.25, 0.125, -3, -0.3), "
          "ROW(NULL::DECIMAL(10, 2), 0.000::DECIMAL(6, 3), NULL::BIGINT, "
          "0.0::DECIMAL(8, 1))));",
      {"I", "R", "M", "K"},
      {"-3 -10.83 13.00 -36", "2 NULL NULL 3", "4 5.00 5.00 24", "NULL NULL NULL NULL"});
  const std::string zero = " FOR (a, b, i, c) := BIND_VALUES(ARRAY(ROW(1.50::DECIMAL(10, 2), "
                           "0.000::DECIMAL(6, 3), 4, 0.0::DECIMAL(8, 1))));";
  for (const char* feature : {"r := DIVIDE_TYPE(p, c)", "m := DIVIDE_TYPE(p, q)",
                              "k := DIVIDE_TYPE(i * 3, q)", "s := DIVIDE_TYPE(p, i - 4)"})
    expect_trino_stops(inputs + feature + " SELECT " + std::string(feature).substr(0, 1) + zero,
                       "Division by zero when defining feature");
}

} // namespace
} // namespace tarnvale::translator::functions::sql
