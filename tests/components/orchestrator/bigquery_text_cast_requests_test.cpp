// BigQuery's casts of a text to a DECIMAL, a float, a date and a timestamp, its reading of an ISO
// 8601 text and TRY_CAST of a number to a DECIMAL of a given width through the request entry, on
// bound columns with NULL rows: the value is filtered and read by plain IF and SAFE_CAST
// expressions over its column, no one-row subquery per row, and the rows are DuckDB's on the
// GoogleSQL evaluator through both emitters at several optimisation levels; a refused text still
// stops CAST with its message and its feature's place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;
namespace gsql = tarnvale::testing_support::googlesql;
using Rows = std::vector<std::string>;

class BigQueryTextCastRequests : public ts::CatalogueRequestTest {};

constexpr const char* kLevels[] = {"default", "none", "flat_collapsed_pruned",
                                   "flat_collapsed_opt"};

Rows sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The steps of a BigQuery text from the first one a feature computes (the binding's own read of
// the bound rows is an UNNEST), upper case.
std::string feature_steps(std::string sql) {
  for (char& c : sql)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::size_t at = sql.find("STEP_");
  return at == std::string::npos ? std::string() : sql.substr(at);
}

// The request's rows of `columns` on DuckDB and on the evaluator, through both emitters at each
// level, are `expected`; where `scalar`, no feature's step holds a subquery.
void expect_rows(const std::string& query, const std::vector<std::string>& columns,
                 const Rows& expected, bool scalar = true) {
  std::string duck_columns, bigquery_columns;
  for (const std::string& column : columns) {
    duck_columns += (duck_columns.empty() ? "" : ", ") + ("CAST(q." + column + " AS VARCHAR)");
    bigquery_columns += (bigquery_columns.empty() ? "" : ", ") + ("q." + column);
  }
  const std::vector<std::string> levels(std::begin(kLevels), std::end(kLevels));
  EXPECT_EQ(sorted(ts::rows_on_both_emitters(query, duck_columns, levels)), sorted(expected))
      << query;
  std::vector<std::string> texts, traces;
  for (const char* level : kLevels)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql = ts::compile_request(query, LanguageEnum::BIGQUERY, emitter, level);
      const std::string trace =
          std::string(emitter == SqlEmitter::JINJA ? "template" : "syntax tree") +
          ", optimisation " + level;
      if (scalar) {
        const std::string steps = feature_steps(sql);
        ASSERT_FALSE(steps.empty()) << sql;
        for (const char* shape : {"(SELECT", "UNNEST("})
          EXPECT_EQ(steps.find(shape), std::string::npos) << trace << ": " << shape << "\n" << sql;
      }
      texts.push_back("SELECT " + bigquery_columns + " FROM (\n" + sql + "\n) AS q");
      traces.push_back(trace);
    }
  const auto answers = gsql::rows_of_each(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(sorted(answers[i]), sorted(expected)) << traces[i] << "\n" << texts[i];
}

using StopCase = ts::BigQueryStopCase;

void expect_bigquery_stops(const std::vector<StopCase>& cases) {
  ts::expect_bigquery_stops(cases,
                            std::vector<std::string>(std::begin(kLevels), std::end(kLevels)));
}

const std::string kTexts = "WITH t := INPUT(VARCHAR), u := TRIM(t) || '5', ";

// A computed text cast to DECIMALs of two widths and to a DOUBLE, by CAST and TRY_CAST, one cast
// over another's result, a key both selected and cast; TRY_CAST of a text no number's, of one
// whose rounding passes the width and of one past every DECIMAL is NULL.
TEST_F(BigQueryTextCastRequests, NumberCastsOfATextArePlainTests) {
  // BigQuery's own text of a NUMERIC drops its trailing zeros: the DECIMALs are read as the
  // request's texts of them, which keep their scale on both engines.
  expect_rows(kTexts + "c := CAST(u AS DECIMAL(8, 2)), w := CAST(u AS DECIMAL(38, 3)), "
                       "d := CAST(u AS DOUBLE), g := TRY_CAST(u AS DECIMAL(8, 2)), "
                       "h := TRY_CAST(u AS DOUBLE), n := CAST(CAST(c * 2 AS VARCHAR) AS "
                       "DECIMAL(10, 1)) SELECT t, cs := CAST(c AS VARCHAR), ws := CAST(w AS "
                       "VARCHAR), d, gs := CAST(g AS VARCHAR), h, ns := CAST(n AS VARCHAR) "
                       "FOR t := BIND_VALUES(ARRAY[' 4', '-1.2 ', '+.0', '1e', NULL::VARCHAR]);",
              {"T", "CS", "WS", "D", "GS", "H", "NS"},
              {" 4|45.00|45.000|45.0|45.00|45.0|90.0", "-1.2 |-1.25|-1.250|-1.25|-1.25|-1.25|-2.5",
               "+.0|0.05|0.050|0.05|0.05|0.05|0.1",
               "1e|100000.00|100000.000|100000.0|100000.00|100000.0|200000.0",
               "NULL|NULL|NULL|NULL|NULL|NULL|NULL"});
  expect_rows(kTexts + "g := TRY_CAST(u AS DECIMAL(4, 2)), z := TRY_CAST(u AS DECIMAL(38, 0)) "
                       "SELECT t, gs := CAST(g AS VARCHAR), z FOR t := BIND_VALUES(ARRAY['x', "
                       "'99.99', '9.99', '1e99', '0x1', NULL::VARCHAR]);",
              {"T", "GS", "Z"},
              {"x|NULL|NULL", "99.99|NULL|100", "9.99|10.00|10", "1e99|NULL|NULL", "0x1|NULL|NULL",
               "NULL|NULL|NULL"});
  // The element casts of a list read each text as the scalar cast does.
  expect_rows(kTexts + "l := CAST(ARRAY(u, '1') AS ARRAY<DOUBLE>), "
                       "m := TRY_CAST(ARRAY(u, 'x', '9999') AS ARRAY<DECIMAL(4, 1)>) SELECT t, l, "
                       "ms := CAST(m AS ARRAY<VARCHAR>) FOR t := BIND_VALUES(ARRAY[' 4', "
                       "NULL::VARCHAR]);",
              {"T", "L", "MS"},
              {" 4|[45.0, 1.0]|[45.0, NULL, NULL]", "NULL|[NULL, 1.0]|[NULL, NULL, NULL]"}, false);
  expect_bigquery_stops(
      {{kTexts + "c := CAST(u AS DECIMAL(8, 2)) SELECT c FOR t := BIND_VALUES(ARRAY['x']);",
        "Could not convert string 'x5' to DECIMAL(8,2) when defining feature C (line 1, column "
        "52)."},
       {kTexts + "d := CAST(u AS DOUBLE) SELECT d FOR t := BIND_VALUES(ARRAY['0x1']);",
        "Could not convert string '0x15' to DOUBLE when defining feature D (line 1, column 52)."}});
}

// A computed text cast to a DATE: a date alone, a timestamp's text with a T or a blank, its end of
// day (the day's own date, a one-digit day's too), an offset left aside, blanks around it; TRY_CAST
// of a text no date's and of a day no calendar holds is NULL; a NULL row; a cast over another's
// result.
TEST_F(BigQueryTextCastRequests, DateCastOfATextIsAPlainTest) {
  const std::string head = "WITH t := INPUT(VARCHAR), u := '2024-0' || t, ";
  expect_rows(
      head + "d := CAST(u AS DATE), k := CAST(CAST(d AS VARCHAR) || ' 10:30' AS DATE), "
             "z := TRY_CAST(u AS DATE) SELECT t, d, k, z FOR t := BIND_VALUES(ARRAY['1-05', "
             "'2-29T10:00', '3-01 24:00', '3-1 24:00', '4-30 23:59:59.1234567+05', '5-1 ', "
             "NULL::VARCHAR]);",
      {"T", "D", "K", "Z"},
      {"1-05|2024-01-05|2024-01-05|2024-01-05", "2-29T10:00|2024-02-29|2024-02-29|2024-02-29",
       "3-01 24:00|2024-03-01|2024-03-01|2024-03-01", "3-1 24:00|2024-03-01|2024-03-01|2024-03-01",
       "4-30 23:59:59.1234567+05|2024-04-30|2024-04-30|2024-04-30",
       "5-1 |2024-05-01|2024-05-01|2024-05-01", "NULL|NULL|NULL|NULL"});
  expect_rows(head + "z := TRY_CAST(u AS DATE) SELECT t, z FOR t := BIND_VALUES(ARRAY['2-30', "
                     "'1-05 UTC', '1-05x', '13-01', NULL::VARCHAR]);",
              {"T", "Z"}, {"2-30|NULL", "1-05 UTC|NULL", "1-05x|NULL", "13-01|NULL", "NULL|NULL"});
  expect_rows(
      head + "l := CAST(ARRAY(u) AS ARRAY<DATE>), m := TRY_CAST(ARRAY(u, 'x') AS "
             "ARRAY<DATE>) SELECT t, l, m FOR t := BIND_VALUES(ARRAY['1-05', NULL::VARCHAR]);",
      {"T", "L", "M"}, {"1-05|[2024-01-05]|[2024-01-05, NULL]", "NULL|[NULL]|[NULL, NULL]"}, false);
  expect_bigquery_stops(
      {{head + "d := CAST(u AS DATE) SELECT d FOR t := BIND_VALUES(ARRAY['1-05x']);",
        "Could not convert string '2024-01-05x' to DATE when defining feature D (line 1, column "
        "51)."}});
}

// A computed text cast to a TIMESTAMP: a date alone, a time of minutes with a T, the end of a day
// (a one-digit day's too, and one with a zero fraction), a fraction cut to microseconds with an
// offset left aside, UTC after the time, blanks before it; TRY_CAST of texts no timestamp's (a
// day no calendar holds, an hour past 24:00, a fraction after 24:00) is NULL; a NULL row; a cast
// over another's result and the element casts of a list.
TEST_F(BigQueryTextCastRequests, TimestampCastOfATextIsAPlainTest) {
  const std::string head = "WITH t := INPUT(VARCHAR), u := ' 2024-0' || t, ";
  expect_rows(head + "a := CAST(u AS TIMESTAMP), z := TRY_CAST(u AS TIMESTAMP), "
                     "k := CAST(CAST(a AS VARCHAR) || '+05' AS TIMESTAMP) SELECT t, "
                     "aa := CAST(a AS VARCHAR), zs := CAST(z AS VARCHAR), ks := CAST(k AS VARCHAR) "
                     "FOR t := BIND_VALUES(ARRAY['1-05', '2-29T10:00', '3-01 24:00', '3-1 24:00', "
                     "'4-30 23:59:59.1234567+05', '5-1', '7-04 10:15:30 UTC', "
                     "'9-30T24:00:00.000', NULL::VARCHAR]);",
              {"T", "AA", "ZS", "KS"},
              {"1-05|2024-01-05 00:00:00|2024-01-05 00:00:00|2024-01-05 00:00:00",
               "2-29T10:00|2024-02-29 10:00:00|2024-02-29 10:00:00|2024-02-29 10:00:00",
               "3-01 24:00|2024-03-02 00:00:00|2024-03-02 00:00:00|2024-03-02 00:00:00",
               "3-1 24:00|2024-03-02 00:00:00|2024-03-02 00:00:00|2024-03-02 00:00:00",
               "4-30 23:59:59.1234567+05|2024-04-30 23:59:59.123456|2024-04-30 "
               "23:59:59.123456|2024-04-30 23:59:59.123456",
               "5-1|2024-05-01 00:00:00|2024-05-01 00:00:00|2024-05-01 00:00:00",
               "7-04 10:15:30 UTC|2024-07-04 10:15:30|2024-07-04 10:15:30|2024-07-04 10:15:30",
               "9-30T24:00:00.000|2024-10-01 00:00:00|2024-10-01 00:00:00|2024-10-01 00:00:00",
               "NULL|NULL|NULL|NULL"});
  expect_rows(head + "z := TRY_CAST(u AS TIMESTAMP) SELECT t, zs := CAST(z AS VARCHAR) FOR t := "
                     "BIND_VALUES(ARRAY['2-30 10:00', '1-05 25:00', '1-05T24:00:01', "
                     "'1-05 24:00:00.5', '1-05 10:00 UTC', NULL::VARCHAR]);",
              {"T", "ZS"},
              {"2-30 10:00|NULL", "1-05 25:00|NULL", "1-05T24:00:01|NULL", "1-05 24:00:00.5|NULL",
               "1-05 10:00 UTC|NULL", "NULL|NULL"});
  expect_rows(
      head + "l := CAST(CAST(ARRAY(u, '2024-1-5 24:00') AS ARRAY<TIMESTAMP>) AS "
             "ARRAY<VARCHAR>), m := CAST(TRY_CAST(ARRAY(u, 'x') AS ARRAY<TIMESTAMP>) AS "
             "ARRAY<VARCHAR>) SELECT t, l, m FOR t := BIND_VALUES(ARRAY['3-1 24:00', "
             "NULL::VARCHAR]);",
      {"T", "L", "M"},
      {"3-1 24:00|['2024-03-02 00:00:00', '2024-01-06 00:00:00']|['2024-03-02 00:00:00', NULL]",
       "NULL|[NULL, '2024-01-06 00:00:00']|[NULL, NULL]"},
      false);
  expect_bigquery_stops(
      {{head + "a := CAST(u AS TIMESTAMP) SELECT a FOR t := BIND_VALUES(ARRAY['1-05x']);",
        "Could not convert string ' 2024-01-05x' to TIMESTAMP when defining feature A (line 1, "
        "column 52)."}});
}

// An ISO 8601 text read as a TIMESTAMP: the end of a day (a one-digit month's and day's, one
// whose fraction is zero to microseconds), a fraction cut, an offset applied; texts no timestamp's
// and a NULL row are NULL.
TEST_F(BigQueryTextCastRequests, IsoTimestampTextIsReadPlainly) {
  expect_rows(
      "WITH s := INPUT(VARCHAR), v := TRIM(s), t := FROM_ISO8601_TIMESTAMP(v) SELECT s, "
      "ts := CAST(t AS VARCHAR) FOR s := BIND_VALUES(ARRAY['2024-06-30T24:00:00.0000001', "
      "'2024-06-30T24:00:00.0000010', '2024-1-5 24:00', '2024-01-05 24:00:00.5', "
      "'2024-01-05T10:00:00.1234567+02:00', 'x', NULL::VARCHAR]);",
      {"S", "TS"},
      {"2024-06-30T24:00:00.0000001|2024-07-01 00:00:00", "2024-06-30T24:00:00.0000010|NULL",
       "2024-1-5 24:00|2024-01-06 00:00:00", "2024-01-05 24:00:00.5|NULL",
       "2024-01-05T10:00:00.1234567+02:00|2024-01-05 08:00:00.123456", "x|NULL", "NULL|NULL"});
}

// TRY_CAST of a computed float and of an integer product to DECIMALs of given widths, rounded as
// DuckDB rounds the float's binary value, NULL past the width, NaN, past every DECIMAL and for a
// NULL row; one over another's result.
TEST_F(BigQueryTextCastRequests, NumberTryCastToAWidthIsAPlainTest) {
  expect_rows(
      "WITH x := INPUT(DOUBLE), y := x * 10.0::DOUBLE, a := TRY_CAST(y AS DECIMAL(4, 2)), "
      "b := TRY_CAST(y AS DECIMAL(38, 0)), c := TRY_CAST(a AS DECIMAL(3, 1)), n := INPUT(BIGINT), "
      "f := TRY_CAST(n * 7 AS DECIMAL(4, 1)) SELECT n, aa := CAST(a AS VARCHAR), "
      "bs := CAST(b AS VARCHAR), cs := CAST(c AS VARCHAR), fs := CAST(f AS VARCHAR) "
      "FOR (x, n) := BIND_VALUES(ARRAY(ROW(1.005::DOUBLE, 1), ROW(9.9995::DOUBLE, 2), "
      "ROW(-0.1005::DOUBLE, 142), ROW(1e300::DOUBLE, 143), ROW('NaN'::DOUBLE, -142), "
      "ROW(NULL::DOUBLE, NULL::BIGINT), ROW(-9.99949::DOUBLE, -143)));",
      {"N", "AA", "BS", "CS", "FS"},
      {"1|10.05|10|10.1|7.0", "2|99.99|100|NULL|14.0", "142|-1.01|-1|-1.0|994.0",
       "143|NULL|NULL|NULL|NULL", "-142|NULL|NULL|NULL|-994.0", "NULL|NULL|NULL|NULL|NULL",
       "-143|-99.99|-100|NULL|NULL"});
}

// A computed float's text is DuckDB's shortest digits, through a scalar and through a list: a
// zero of either sign, whole numbers plain to below 1e16 and in the exponent form from it, 15, 16
// and 17 digits, small values in either form, the largest and the smallest float, NaN, the
// infinities and a NULL row.
TEST_F(BigQueryTextCastRequests, FloatTextIsAPlainTest) {
  expect_rows(
      "WITH k := INPUT(BIGINT), x := INPUT(DOUBLE), y := x * 1.0::DOUBLE, s := CAST(y AS "
      "VARCHAR), n := CAST(-y AS VARCHAR) SELECT k, s, n FOR (k, x) := BIND_VALUES(ARRAY(ROW(1, "
      "0e0), ROW(2, 0.1e0), ROW(3, 1.5e0), ROW(4, 1200e0), ROW(5, 1e15), ROW(6, "
      "1234567890123456e0), ROW(7, 1e16), ROW(8, 12345678901234568e0), ROW(9, 1e-5), ROW(10, "
      "0.0001e0), ROW(12, 'inf'::DOUBLE), ROW(13, NULL::DOUBLE), ROW(14, 9007199254740994e0), "
      "ROW(15, 1234567890123456.5e0), ROW(16, 5e-324), ROW(17, 1.7976931348623157e308), ROW(18, "
      "123456789012345.67e0)));",
      {"K", "S", "N"},
      {"1|0.0|-0.0", "2|0.1|-0.1", "3|1.5|-1.5", "4|1200.0|-1200.0",
       "5|1000000000000000.0|-1000000000000000.0", "6|1234567890123456.0|-1234567890123456.0",
       "7|1e+16|-1e+16", "8|1.2345678901234568e+16|-1.2345678901234568e+16", "9|1e-05|-1e-05",
       "10|0.0001|-0.0001", "12|inf|-inf", "13|NULL|NULL",
       "14|9007199254740994.0|-9007199254740994.0", "15|1234567890123456.5|-1234567890123456.5",
       "16|5e-324|-5e-324", "17|1.7976931348623157e+308|-1.7976931348623157e+308",
       "18|123456789012345.67|-123456789012345.67"});
  expect_rows("WITH k := INPUT(BIGINT), x := INPUT(DOUBLE), y := x * 1.0::DOUBLE, "
              "l := CAST(ARRAY(y, y / 3.0::DOUBLE) AS ARRAY<VARCHAR>), t := TRY_CAST(y AS "
              "VARCHAR) SELECT k, l, t FOR (k, x) := BIND_VALUES(ARRAY(ROW(1, 0e0), ROW(2, 1e16), "
              "ROW(3, 'NaN'::DOUBLE), ROW(4, NULL::DOUBLE)));",
              {"K", "L", "T"},
              {"1|[0.0, 0.0]|0.0", "2|[1e+16, 3333333333333333.5]|1e+16", "3|[nan, nan]|nan",
               "4|[NULL, NULL]|NULL"},
              false);
}

} // namespace
} // namespace tarnvale::translator::functions::sql
