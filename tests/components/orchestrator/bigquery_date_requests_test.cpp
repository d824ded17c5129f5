// The calendar, interval and sequence functions on BigQuery: the SQL of both emitters runs on the
// GoogleSQL reference evaluator over bound rows with a NULL row and gives the rows DuckDB gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;
namespace gsql = tarnvale::testing_support::googlesql;

class BigQueryDateRequests : public ts::CatalogueRequestTest {};

std::vector<std::string> sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Each request's rows on the evaluator, from the SQL of each emitter, are DuckDB's rows.
void expect_duckdb_rows(const std::vector<std::string>& requests,
                        std::vector<SqlEmitter> emitters = {SqlEmitter::JINJA,
                                                            SqlEmitter::SQLGLOT}) {
  std::vector<std::string> sql;
  std::vector<std::vector<std::string>> expected;
  for (const std::string& query : requests) {
    // Every value as DuckDB casts it to VARCHAR, as the evaluator gives it (lists included).
    expected.push_back(sorted(ts::duckdb_rows(
        "SELECT COLUMNS(*)::VARCHAR FROM (\n" +
        ts::compile_request(query, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT) + "\n) AS q")));
    ASSERT_GT(expected.back().size(), 1u) << query;
    ASSERT_FALSE(expected.back().front().starts_with("error:")) << expected.back().front();
    for (SqlEmitter emitter : emitters)
      sql.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
  }
  const auto answers = gsql::rows_of_each(sql);
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(sorted(answers[i]), expected[i / emitters.size()]) << sql[i];
}

TEST_F(BigQueryDateRequests, CalendarPeriodsGiveDuckDbsRows) {
  // Leap days, the ends of halves and years, and a week running into the next year.
  expect_duckdb_rows({
      "WITH x := INPUT(TIMESTAMP) SELECT x, w := LAST_DAY_OF(x, 'week'), "
      "m := LAST_DAY_OF(x, 'MONTH'), q := LAST_DAY_OF(x, 'Quarter'), h := LAST_DAY_OF(x, 'HALF'), "
      "y := LAST_DAY_OF(x, 'YEAR'), fw := FIRST_DAY_OF(x, 'WEEK'), fm := FIRST_DAY_OF(x, 'MONTH'), "
      "fq := FIRST_DAY_OF(x, 'QUARTER'), fh := FIRST_DAY_OF(x, ' half '), "
      "fy := FIRST_DAY_OF(x, 'YEAR'), dm := DAYS_IN(x, 'MONTH'), dq := DAYS_IN(x, 'QUARTER'), "
      "dh := DAYS_IN(x, 'HALF'), dy := DAYS_IN(x, 'YEAR'), n := LAST_DAY_OF(x, NULL::VARCHAR) "
      "FOR x := BIND_VALUES(ARRAY[TIMESTAMP '2024-02-29 23:59:59', NULL::TIMESTAMP, "
      "TIMESTAMP '2023-07-01 00:00:00', TIMESTAMP '2024-12-31 12:00:00', "
      "TIMESTAMP '2024-06-30 10:00:00'])",
      "WITH x := INPUT(DATE) SELECT x, m := LAST_DAY_OF(x, 'MONTH'), h := FIRST_DAY_OF(x, 'HALF'), "
      "lh := LAST_DAY_OF(x, 'HALF'), d := DAYS_IN(x, 'HALF'), dm := DAYS_IN(x, 'MONTH') "
      "FOR x := BIND_VALUES(ARRAY[DATE '2023-02-14', NULL::DATE, DATE '2024-11-30', "
      "DATE '2024-01-01'])",
  });
}

// The difference of two timestamps counts its whole days apart, with the time after them of the
// same sign, as DuckDB's does: its parts, its text in words and its ISO form are the same on both
// engines, over a month's end, a leap day, a fraction of a second and a NULL row. The ISO form
// writes each component with its sign and the seconds with their fraction, and reads back as the
// same interval.
TEST_F(BigQueryDateRequests, TimestampDifferencesCountWholeDays) {
  ts::expect_rows_on_duckdb_and_bigquery({{
      "WITH k := INPUT(BIGINT), t := INPUT(TIMESTAMP), u := INPUT(TIMESTAMP) "
      "SELECT k, d := DATE_PART(t - u, 'day'), h := DATE_PART(t - u, 'hour'), "
      "w := CAST(t - u AS VARCHAR), i := TO_ISO8601(t - u), ms := INTERVAL_TO_MS(t - u), "
      "b := FROM_ISO8601_INTERVAL(TO_ISO8601(t - u)) = t - u "
      "FOR (k, t, u) := BIND_VALUES(ARRAY["
      "ROW(1, TIMESTAMP '2024-03-01 12:30:00.5', TIMESTAMP '2024-02-01 00:00:00'), "
      "ROW(2, TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP '2024-01-02 01:00:00'), "
      "ROW(3, TIMESTAMP '2024-02-29 23:00:00', TIMESTAMP '2024-02-28 23:00:00'), "
      "ROW(4, NULL::TIMESTAMP, TIMESTAMP '2024-01-01 00:00:00'), "
      "ROW(5, TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP '2024-01-01 00:00:00.250001'), "
      "ROW(6, TIMESTAMP '2024-01-01 00:01:01.000001', TIMESTAMP '2024-01-01 00:00:00'), "
      "ROW(7, TIMESTAMP '2024-01-01 00:00:00', TIMESTAMP '2024-01-01 00:00:00')]);",
      {"K", "D", "H", "W", "I", "MS", "B"},
      {"1|29|12|29 days 12 hours 30 minutes 500 milliseconds|P29DT12H30M0.5S|2550600500|true",
       "2|-1|-1|-1 day -1 hour|P-1DT-1H|-90000000|true", "3|1|0|1 day|P1DT|86400000|true",
       "4|NULL|NULL|NULL|NULL|NULL|NULL",
       "5|0|0|-250 milliseconds -1 microsecond|PT-0.250001S|-250|true",
       "6|0|0|1 minute 1 second 1 microsecond|PT1M1.000001S|61000|true",
       "7|0|0|0 seconds|PT0S|0|true"},
  }});
}

// A duration's components may carry a sign and its seconds a fraction; the text is read once per
// row; a NULL text and a text that is no whole duration (a timestamp's text among them) give NULL.
TEST_F(BigQueryDateRequests, IsoDurationsReadSignsAndFractions) {
  ts::expect_rows_on_duckdb_and_bigquery({{
      "WITH k := INPUT(BIGINT), s := INPUT(VARCHAR) SELECT k, "
      "ms := INTERVAL_TO_MS(FROM_ISO8601_INTERVAL(s)), i := TO_ISO8601(FROM_ISO8601_INTERVAL(s)) "
      "FOR (k, s) := BIND_VALUES(ARRAY[ROW(1, 'P1Y-2M3DT4H-5M6.5S'), ROW(2, 'PT1.5S'), "
      "ROW(3, 'P-1D'), ROW(4, NULL::VARCHAR), ROW(5, 'PT0S'), ROW(6, 'PT-0.000001S'), "
      "ROW(7, 'nonsense'), ROW(8, '2024-03-15T10:30:00'), ROW(9, 'P1DT2H trailing')]);",
      {"K", "MS", "I"},
      {"1|26193306500|P10M3DT3H55M6.5S", "2|1500|PT1.5S", "3|-86400000|P-1DT", "4|NULL|NULL",
       "5|0|PT0S", "6|0|PT-0.000001S", "7|NULL|NULL", "8|NULL|NULL", "9|NULL|NULL"},
  }});
}

// A component too large for an INT64 stops the query on the evaluator as on DuckDB, whether the
// duration is written or bound beside a NULL row, from the SQL of both emitters.
TEST_F(BigQueryDateRequests, IsoDurationsStopAtAComponentTooLarge) {
  std::vector<std::string> texts, labels;
  for (const char* component : {"P99999999999999999999Y", "P-99999999999999999999D",
                                "PT99999999999999999999H", "PT99999999999999999999.5S"})
    for (const std::string& query :
         {"WITH k := INPUT(BIGINT), s := INPUT(VARCHAR) SELECT k, i := "
          "TO_ISO8601(FROM_ISO8601_INTERVAL(s)) FOR (k, s) := BIND_VALUES(ARRAY[ROW(1, 'PT1H'), "
          "ROW(2, NULL::VARCHAR), ROW(3, '" +
              std::string(component) + "')]);",
          "WITH k := INPUT(BIGINT) SELECT k, i := TO_ISO8601(FROM_ISO8601_INTERVAL('" +
              std::string(component) + "')) FOR k := BIND_VALUES(ARRAY[1, 2]);"})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        const std::string label =
            query + (emitter == SqlEmitter::JINJA ? " (template)" : " (syntax tree)");
        SCOPED_TRACE(label);
        const auto duck =
            ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter));
        ASSERT_EQ(duck.size(), 1u);
        EXPECT_NE(duck[0].find("component too large for an interval"), std::string::npos)
            << duck[0];
        texts.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
        labels.push_back(label);
      }
  const auto answers = gsql::evaluate(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    ASSERT_TRUE(answers[i].error) << texts[i];
    EXPECT_TRUE(answers[i].failed_while_running) << *answers[i].error;
    EXPECT_NE(answers[i].error->find("component too large for an interval when defining unnamed "
                                     "feature defined with FROM_ISO8601_INTERVAL("),
              std::string::npos)
        << *answers[i].error;
  }
}

// The stops a query writes itself name the feature and where its call is written: a series of
// dates by a step of both months and a length, a unit read from a row that no
// form answers. Both emitters at each level; the NULL row before the stopping one passes.
TEST_F(BigQueryDateRequests, RunTimeStopsNameTheFeatureAndWhereItsCallIsWritten) {
  struct StopCase {
    std::string query;
    std::string message;
  };
  const std::vector<StopCase> cases = {
      {"WITH d := INPUT(DATE), i := INPUT(INTERVAL) SELECT\n    s := SEQUENCE(d, DATE "
       "'2024-03-10', i)\nFOR (d, i) := BIND_VALUES(ARRAY[ROW(DATE '2024-01-01', "
       "NULL::INTERVAL), ROW(DATE '2024-01-01', INTERVAL '1 month 12 hours')]);",
       "SEQUENCE of dates steps by a fixed length or by whole months when defining feature S "
       "(line 2, column 9)."},
      {"WITH d := INPUT(DATE), u := INPUT(VARCHAR) SELECT\n    d,\n    t := DATE_TRUNC(d, u)\nFOR "
       "(d, u) := BIND_VALUES(ARRAY[ROW(DATE '2024-05-17', NULL::VARCHAR), ROW(DATE "
       "'2024-05-17', 'Fortnight')]);",
       "unknown unit: fortnight when defining feature T (line 3, column 9)."},
      // A unit with blanks around it is no unit, as DuckDB and Trino read it.
      {"WITH d := INPUT(DATE), u := INPUT(VARCHAR) SELECT\n    d,\n    t := DATE_TRUNC(d, u)\nFOR "
       "(d, u) := BIND_VALUES(ARRAY[ROW(DATE '2024-05-17', 'month'), ROW(DATE "
       "'2024-05-17', ' Month ')]);",
       "unknown unit:  month  when defining feature T (line 3, column 9)."},
      // A unit DuckDB's truncation refuses stops with DuckDB's code.
      {"WITH d := INPUT(TIMESTAMP), u := INPUT(VARCHAR) SELECT\n    d,\n    t := DATE_TRUNC(d, "
       "u)\nFOR (d, u) := BIND_VALUES(ARRAY[ROW(TIMESTAMP '2024-05-17 10:00:00', NULL::VARCHAR), "
       "ROW(TIMESTAMP '2024-05-17 10:00:00', 'Century')]);",
       "DATE-TRUNC-NOT-SUPPORTED-DIALECT: DATE_TRUNC() on SQL dialect BIGQUERY takes no century, "
       "millennium, day of the week or of the year, Julian day or epoch when defining feature T "
       "(line 3, column 9)."},
  };
  std::vector<std::string> texts, labels;
  for (const StopCase& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      for (const char* level : {"default", "none", "flat_collapsed_opt"}) {
        texts.push_back(ts::compile_request(c.query, LanguageEnum::BIGQUERY, emitter, level));
        labels.push_back(c.query + "\n" +
                         (emitter == SqlEmitter::JINJA ? "template" : "syntax tree") +
                         ", optimisation " + level);
      }
  const auto answers = gsql::evaluate(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    ASSERT_TRUE(answers[i].error) << texts[i];
    EXPECT_TRUE(answers[i].failed_while_running) << *answers[i].error;
    EXPECT_NE(answers[i].error->find(cases[i / 6].message), std::string::npos) << *answers[i].error;
  }
}

// A unit read from a row that the function reads by no name stops the query with the same message
// on DuckDB, through both emitters at each level, as on BigQuery's evaluator: "unknown unit: ",
// the text lower-cased (blanks kept), then the feature and where its call is written, where
// DuckDB's own error named neither. A word DuckDB reads as a part the function has no use for
// (the era) stops alike. The NULL row and the row of a unit it reads pass.
TEST_F(BigQueryDateRequests, AnUnknownUnitFromARowStopsAlikeOnDuckDbAndBigQuery) {
  const char* const calls[] = {"DATE_TRUNC(d, u)", "DATE_DIFF(d, g, u)", "DATE_SUBTRACT(d, g, u)",
                               "DATE_ADD(d, u, 2)", "DATE_PART(d, u)"};
  const char* const units[][2] = {{"Fortnight", "fortnight"}, {" Month", " month"}, {"Era", "era"}};
  std::vector<std::string> texts, labels, messages;
  for (const char* call : calls)
    for (const auto& [unit, shown] : units) {
      // The era is a part of a date DATE_PART gives; DuckDB's DATE_ADD stops at a unit with
      // blanks as no word, with its own code (ADateAddUnitFromARowIsOneWord).
      if ((std::string(call).starts_with("DATE_PART") && std::string(unit) == "Era") ||
          (std::string(call).starts_with("DATE_ADD") && std::string(unit) == " Month"))
        continue;
      const std::string query =
          std::string("WITH d := INPUT(DATE), g := INPUT(DATE), u := INPUT(VARCHAR) SELECT\n    "
                      "u,\n    r := ") +
          call +
          "\nFOR (d, g, u) := BIND_VALUES(ARRAY[ROW(DATE '2024-05-17', DATE '2024-01-02', "
          "NULL::VARCHAR), ROW(DATE '2024-05-17', DATE '2024-01-02', 'Month'), ROW(DATE "
          "'2024-05-17', DATE '2024-01-02', '" +
          unit + "')]);";
      const std::string message =
          std::string("unknown unit: ") + shown + " when defining feature R (line 3, column 9).";
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
        for (const char* level : {"default", "none", "flat_collapsed_opt"}) {
          const std::string label = query + "\n" +
                                    (emitter == SqlEmitter::JINJA ? "template" : "syntax tree") +
                                    ", optimisation " + level;
          SCOPED_TRACE(label);
          EXPECT_EQ(
              ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter, level)),
              (std::vector<std::string>{"error: Invalid Input Error: " + message}));
          texts.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter, level));
          labels.push_back(label);
          messages.push_back(message);
        }
    }
  const auto answers = gsql::evaluate(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    ASSERT_TRUE(answers[i].error) << texts[i];
    EXPECT_TRUE(answers[i].failed_while_running) << *answers[i].error;
    EXPECT_NE(answers[i].error->find(messages[i]), std::string::npos) << *answers[i].error;
  }
}

// MAKE_INTERVAL's parts from bound columns, sub-second ones among them, moved onto a timestamp and
// written out; a NULL part counts as none. Rows are bound one column each: BigQuery takes no
// bound rows.
TEST_F(BigQueryDateRequests, MadeIntervalsCountEveryPart) {
  expect_duckdb_rows({
      "WITH ms := INPUT(BIGINT), "
      "i := MAKE_INTERVAL(ROW(0 AS years, 0 AS months, 0 AS weeks, 1 AS days, 2 AS hours, "
      "0 AS minutes, 3 AS seconds, ms AS milliseconds, ms * 2 AS microseconds)) "
      "SELECT ms, t := TIMESTAMP '2024-01-31 00:00:00' + i, s := TO_ISO8601(i) "
      "FOR ms := BIND_VALUES(ARRAY[250, 1500, 0, NULL::BIGINT])",
  });
}

// A duration text is read when the request compiles, through both emitters alike; one known only
// when the query runs, or one that does not parse, is refused in the same words by both.
TEST_F(BigQueryDateRequests, ParsedIntervalsGiveDuckDbsRows) {
  struct Refused {
    const char* query;
    const char* code;
    const char* message;
  };
  const Refused refused[] = {
      {"WITH s := INPUT(VARCHAR) SELECT x := INTERVAL_PARSE(s) FOR s := "
       "BIND_VALUES(ARRAY['1 day'])",
       "INTERVAL-PARSE-LITERAL-REQUIRED",
       "INTERVAL_PARSE() on BIGQUERY only accepts a string literal duration when defining "
       "feature X."},
      {"SELECT x := INTERVAL_PARSE('1 fortnight')", "INTERVAL-PARSE-INVALID",
       "INTERVAL_PARSE() on BIGQUERY requires a parseable duration string; got '1 fortnight' "
       "when defining feature X."},
  };
  for (const Refused& r : refused)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(r.query) + (emitter == SqlEmitter::JINJA ? " (template)" : ""));
      try {
        ts::compile_request(r.query, LanguageEnum::BIGQUERY, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, r.code);
        EXPECT_EQ(e.message, r.message);
      }
    }
  // Amounts of either sign in one text, scaled, added to a timestamp, counted in milliseconds
  // and stepping a series of dates.
  expect_duckdb_rows({
      "WITH x := INPUT(BIGINT) SELECT x, a := x * INTERVAL_PARSE('1 day 2 hours'), "
      "b := INTERVAL_PARSE('1 year -2 months 3 days -4 hours 30 minutes 1500 milliseconds'), "
      "ms := INTERVAL_TO_MS(x * INTERVAL_PARSE('90 seconds')), "
      "t := TIMESTAMP '2024-01-31 10:00:00'.ADD(x * INTERVAL_PARSE('1 hour 30 minutes')), "
      "z := INTERVAL_PARSE('0 seconds') "
      "FOR x := BIND_VALUES(ARRAY[3, NULL::BIGINT, -2, 0])",
      "WITH d := INPUT(DATE) SELECT d, s := SEQUENCE(d, DATE '2024-04-30', "
      "INTERVAL_PARSE('1 month')) FOR d := BIND_VALUES(ARRAY[DATE '2024-01-31', NULL::DATE])",
  });
}

// An interval as text is DuckDB's text, '0 seconds' for one with no amount in any unit.
TEST_F(BigQueryDateRequests, IntervalsAsTextGiveDuckDbsTextTheZeroIntervalIncluded) {
  expect_duckdb_rows({
      "WITH i := INPUT(INTERVAL) SELECT i, x := CAST(i AS VARCHAR), z := CAST(i * 0 AS VARCHAR), "
      "s := TO_ISO8601(i) "
      "FOR i := BIND_VALUES(ARRAY[INTERVAL '0 seconds', NULL::INTERVAL, INTERVAL '-90 minutes', "
      "INTERVAL '2 days 500 milliseconds', INTERVAL '1 month -30 days'])",
  });
}

TEST_F(BigQueryDateRequests, SeriesOfDatesAndTimestampsGiveDuckDbsRows) {
  // Month steps keep a day cut short at a month's end; a stop before the start gives no element.
  // A step of hours gives the dates of the timestamps it reaches, a step read from a row too.
  expect_duckdb_rows({
      "WITH d := INPUT(DATE), i := INPUT(INTERVAL) SELECT d, i, "
      "s := SEQUENCE(d, DATE '2024-01-10', i), b := SEQUENCE(d, DATE '2023-12-28', -i) "
      "FOR (d, i) := BIND_VALUES(ARRAY[ROW(DATE '2024-01-01', NULL::INTERVAL), "
      "ROW(DATE '2024-01-01', INTERVAL '36 hours'), ROW(NULL::DATE, INTERVAL '36 hours'), "
      "ROW(DATE '2024-01-01', INTERVAL '2 days 1 hour')])",
      "WITH d := INPUT(DATE) SELECT d, "
      "m := SEQUENCE(d, DATE '2024-06-30', INTERVAL '1 month'), "
      "q := SEQUENCE(d, DATE '2023-10-01', INTERVAL '-2 months'), "
      "t := SEQUENCE(d, DATE '2024-04-15', INTERVAL '10 days'), "
      "y := SEQUENCE(d, DATE '2027-03-01', INTERVAL '1 year') "
      "FOR d := BIND_VALUES(ARRAY[DATE '2024-01-31', NULL::DATE, DATE '2024-03-31', "
      "DATE '2024-08-29', DATE '2024-02-29'])",
      "WITH t := INPUT(TIMESTAMP) SELECT t, "
      "s := SEQUENCE(t, TIMESTAMP '2024-03-02 00:00:00', INTERVAL '7 hours 30 minutes'), "
      "d := DATE_SEQUENCE(t, INTERVAL '1 day 6 hours', 3), "
      "z := DATE_SEQUENCE(t, INTERVAL '15 minutes', 0) "
      "FOR t := BIND_VALUES(ARRAY[TIMESTAMP '2024-03-01 01:15:00', NULL::TIMESTAMP, "
      "TIMESTAMP '2024-02-29 23:59:59', TIMESTAMP '2024-03-05 00:00:00'])",
      "WITH n := INPUT(BIGINT) SELECT n, s := DATE_SEQUENCE(DATE '2024-02-28', INTERVAL '1 day', "
      "n) "
      "FOR n := BIND_VALUES(ARRAY[3, NULL::BIGINT, 0, -1, 1])",
  });
}

// The k-th element is start + k * step: a month step from the 31st comes back to the 31st after a
// shorter month, and steps of months (which BigQuery's timestamps do not take), of years, of
// either sign and of mixed signs give their elements on both engines; a zero step gives none.
TEST_F(BigQueryDateRequests, SequencesStepFromTheStartByMonthsAndMixedSigns) {
  expect_duckdb_rows({
      "WITH x := INPUT(TIMESTAMP), i := INPUT(INTERVAL) SELECT x, i, s := DATE_SEQUENCE(x, i, 3), "
      "d := DATE_SEQUENCE(CAST(x AS DATE), i, 2) "
      "FOR CROSS x := BIND_VALUES(ARRAY[TIMESTAMP '2024-01-31 00:00:00', NULL::TIMESTAMP, "
      "TIMESTAMP '2024-02-29 23:59:59.999999']), i := BIND_VALUES(ARRAY[INTERVAL '1 month', "
      "INTERVAL '-1 year', INTERVAL '1 month 1 day 1 microsecond', NULL::INTERVAL, "
      "INTERVAL '0 seconds', INTERVAL '1 month -1 day'])",
  });
}

TEST_F(BigQueryDateRequests, CalendarArithmeticGivesDuckDbsRows) {
  // Month ends cut short and kept, leap days, negative amounts, and elapsed units both ways.
  expect_duckdb_rows({
      "WITH t := INPUT(TIMESTAMP) SELECT t, m := DATE_ADD(t, 'month', 1), "
      "y := DATE_ADD(t, 'years', -1), h := DATE_ADD(t, 'hour', 30), q := DATE_ADD(t, 'QUARTER', "
      "1), "
      "w := DATE_ADD(t, 'week', 2), d := DATE_ADD(CAST(t AS DATE), 'day', -1), "
      "dm := DATE_ADD(CAST(t AS DATE), 'month', 13), "
      "sm := DATE_SUBTRACT(t, TIMESTAMP '2024-01-31 10:00:00', 'month'), "
      "sb := DATE_SUBTRACT(TIMESTAMP '2024-01-31 10:00:00', t, 'month'), "
      "sy := DATE_SUBTRACT(t, TIMESTAMP '2023-02-28 00:00:00', 'year'), "
      "sq := DATE_SUBTRACT(t, DATE '2023-11-30', 'quarter'), "
      "sw := DATE_SUBTRACT(t, TIMESTAMP '2024-02-01 12:00:00', 'week'), "
      "sd := DATE_SUBTRACT(t, DATE '2024-02-01', 'day'), "
      "sh := DATE_SUBTRACT(t, TIMESTAMP '2024-02-01 12:00:00', 'hours') "
      "FOR t := BIND_VALUES(ARRAY[TIMESTAMP '2024-01-31 10:00:00', NULL::TIMESTAMP, "
      "TIMESTAMP '2024-02-29 09:00:00', TIMESTAMP '2024-03-31 23:59:59', "
      "TIMESTAMP '2023-12-31 00:00:00', TIMESTAMP '2024-04-30 10:00:00'])",
  });
}

TEST_F(BigQueryDateRequests, IntervalsWithMonthsMoveTimestampsAndDates) {
  // Each side of each operator, on bound timestamps and intervals with a NULL of each: months cut
  // short at a month's end and on a leap day, negative and year amounts, months with days, a
  // time of either sign and a fraction of a second, and literal intervals of several parts.
  expect_duckdb_rows({
      "WITH t := INPUT(TIMESTAMP), i := INPUT(INTERVAL) SELECT t, a := t + i, b := t - i, "
      "c := i + t, d := CAST(t AS DATE) + i, ds := CAST(t AS DATE) - i, "
      "f := i + CAST(t AS DATE), l := t + INTERVAL '1 year 1 month 2 days 3 hours', "
      "n := t - INTERVAL '-1 month -12 hours', m := INTERVAL '-13 months' + t "
      "FOR CROSS t := BIND_VALUES(ARRAY[TIMESTAMP '2024-01-31 10:00:00', NULL::TIMESTAMP, "
      "TIMESTAMP '2024-03-31 23:59:59', TIMESTAMP '2024-02-29 00:00:00']), "
      "i := BIND_VALUES(ARRAY[INTERVAL '1 month', INTERVAL '-1 year', "
      "INTERVAL '1 month 1 day -11 hours', NULL::INTERVAL, "
      "INTERVAL '-2 years 3 months 500 milliseconds'])",
  });
}

// Interval literals of a few microseconds, alone and with days or minutes of either sign: the
// seconds reach BigQuery in plain decimal, which it reads, where an exponent is refused.
TEST_F(BigQueryDateRequests, IntervalsOfMicrosecondsMoveTimestamps) {
  expect_duckdb_rows({
      "WITH t := INPUT(TIMESTAMP) SELECT t, a := t + INTERVAL '1 microsecond', "
      "b := t - INTERVAL '1 day 3 microseconds', c := t + INTERVAL '-2 minutes -5 microseconds', "
      "d := DATE_SEQUENCE(t, INTERVAL '1 hour 7 microseconds', 2) "
      "FOR t := BIND_VALUES(ARRAY[TIMESTAMP '2024-02-29 23:59:59.999999', NULL::TIMESTAMP, "
      "TIMESTAMP '2024-12-31 00:00:00'])",
  });
}

// Milliseconds are truncated toward zero, never rounded, on either side of zero; an interval with
// months counts them as DuckDB's EPOCH does (a year of 365.25 days, other months of 30), where
// adding it to a BigQuery timestamp would fail.
TEST_F(BigQueryDateRequests, IntervalMillisecondsTruncateAndCountMonths) {
  expect_duckdb_rows({
      "WITH i := INPUT(INTERVAL) SELECT i, m := INTERVAL_TO_MS(i), n := INTERVAL_TO_MS(i * 3) "
      "FOR i := BIND_VALUES(ARRAY[INTERVAL '1500 microseconds', INTERVAL '-1500 microseconds', "
      "INTERVAL '999 microseconds', NULL::INTERVAL, INTERVAL '13 months 2 days 25 hours', "
      "INTERVAL '-1 year -1 month', INTERVAL '1 month -1 day', INTERVAL '4350 milliseconds'])",
  });
}

TEST_F(BigQueryDateRequests, UnixSecondsAreTheSameDecimalOnBothEngines) {
  // Whole and fractional seconds, half a millisecond on either side of the epoch, a DATE at
  // midnight, and a sum that keeps the scale. Each as text: the evaluator writes a NUMERIC
  // without the trailing zeros of its scale, the text of a DECIMAL(18, 3) has three digits.
  expect_duckdb_rows({
      "WITH t := INPUT(TIMESTAMP) SELECT t, u := TO_UNIXTIME(t)::VARCHAR, "
      "d := EPOCH(CAST(t AS DATE))::VARCHAR, n := (TO_UNIXTIME(t) + 0.5)::VARCHAR "
      "FOR t := BIND_VALUES(ARRAY[TIMESTAMP '2024-03-15 09:50:00', NULL::TIMESTAMP, "
      "TIMESTAMP '2024-03-15 09:50:00.1235', TIMESTAMP '1969-12-31 23:59:59.9995', "
      "TIMESTAMP '1970-01-01 00:00:00', TIMESTAMP '1901-06-01 12:00:00.000001'])",
  });
}

// Fractional seconds back to a timestamp: a round trip through TO_UNIXTIME, a decimal column
// with a NULL row and seconds before the epoch; whole seconds from a BIGINT beside them.
TEST_F(BigQueryDateRequests, FractionalUnixSecondsBecomeTimestamps) {
  expect_duckdb_rows({
      "WITH t := INPUT(TIMESTAMP) SELECT t, r := FROM_UNIXTIME(TO_UNIXTIME(t)), "
      "w := FROM_UNIXTIME(CAST(TO_UNIXTIME(t) AS BIGINT)) "
      "FOR t := BIND_VALUES(ARRAY[TIMESTAMP '2024-03-15 09:50:00.25', NULL::TIMESTAMP, "
      "TIMESTAMP '1969-12-31 23:59:58.5', TIMESTAMP '1970-01-01 00:00:00'])",
      "WITH x := INPUT(DECIMAL(18, 3)) SELECT t := FROM_UNIXTIME(x), "
      "u := FROM_UNIXTIME(x + 1.5) "
      "FOR x := BIND_VALUES(ARRAY[CAST(1710496200.125 AS DECIMAL(18, 3)), "
      "NULL::DECIMAL(18, 3), CAST(-0.5 AS DECIMAL(18, 3))])",
  });
}

TEST_F(BigQueryDateRequests, TruncationZonesAndConversionsGiveDuckDbsRows) {
  // A DATE cut to an hour is itself; ISO text with a T or a blank; wall times read in a zone
  // on either side of a change of offset; intervals written back as ISO 8601; seconds with their
  // fraction.
  expect_duckdb_rows({
      "WITH s := INPUT(VARCHAR) SELECT s, t := FROM_ISO8601_TIMESTAMP(s), "
      "h := DATE_TRUNC(FROM_ISO8601_TIMESTAMP(s), 'hour'), "
      "w := DATE_TRUNC(FROM_ISO8601_TIMESTAMP(s), 'week'), "
      "m := DATE_TRUNC(FROM_ISO8601_TIMESTAMP(s), 'month'), "
      "dm := DATE_TRUNC(CAST(FROM_ISO8601_TIMESTAMP(s) AS DATE), 'quarter'), "
      "dh := DATE_TRUNC(CAST(FROM_ISO8601_TIMESTAMP(s) AS DATE), 'hour'), "
      "ny := LOCAL_TO_UTC(FROM_ISO8601_TIMESTAMP(s), 'America/New_York'), "
      "u := TO_UNIXTIME(FROM_ISO8601_TIMESTAMP(s))::VARCHAR "
      "FOR s := BIND_VALUES(ARRAY['2024-03-10 01:30:00', NULL::VARCHAR, "
      "'2024-03-10T03:30:00.25', '2024-11-03 12:30:00', '2023-12-31T23:59:59'])",
      "WITH x := INPUT(BIGINT) SELECT x, "
      "i := TO_ISO8601(x * INTERVAL '1 day 4 hours 5 minutes 6 seconds'), "
      "m := TO_ISO8601(x * INTERVAL '14 months'), "
      "w := CAST(x * INTERVAL '1 year -2 months 3 days 1 hour 6 seconds 250 milliseconds' "
      "AS VARCHAR), "
      "p := MAKE_TIMESTAMP(ROW(2024 AS year, 2 AS month, 29 AS day, x AS hour, 30 AS minute, "
      "45 AS second, x AS microsecond)) "
      "FOR x := BIND_VALUES(ARRAY[1, NULL::BIGINT, 0, 2])",
  });
}

// A unit a column gives is chosen when the query runs, by any name DuckDB knows it by, case-blind;
// a NULL unit gives NULL. The other arguments are bound too, so that each is read from a column.
TEST_F(BigQueryDateRequests, UnitsFromAColumnGiveDuckDbsRows) {
  const std::string units = "'month', 'Year', NULL::VARCHAR, 'hour', 'week', 'h', 'mons', 'ms', "
                            "'quarters', 'd'";
  expect_duckdb_rows({
      "WITH u := INPUT(VARCHAR), t := TIMESTAMP '2024-03-17 10:30:45.5' SELECT u, "
      "tt := DATE_TRUNC(t, u), td := DATE_TRUNC(CAST(t AS DATE), u), p := EXTRACT_FROM_DATE(t, u), "
      "pd := EXTRACT_FROM_DATE(CAST(t AS DATE), u), a := DATE_ADD(TIMESTAMP '2024-01-31 10:00:00', "
      "u, 1), ad := DATE_ADD(DATE '2024-01-31', u, -1), "
      "s := DATE_SUBTRACT(t, TIMESTAMP '2023-11-30 11:00:00', u), "
      "df := DATE_DIFF(t, TIMESTAMP '2023-11-30 11:00:00', u) "
      "FOR u := BIND_VALUES(ARRAY[" +
          units + "])",
      // The parts of a date that DuckDB alone names, and those of an interval.
      "WITH u := INPUT(VARCHAR) SELECT u, "
      "p := EXTRACT_FROM_DATE(TIMESTAMP '2021-01-03 23:59:58.25', u), "
      "i := EXTRACT_FROM_DATE(INTERVAL '1 year 14 months 3 days 25 hours 7 seconds 500 "
      "milliseconds', u) "
      "FOR u := BIND_VALUES(ARRAY['second', 'millisecond', 'microseconds', NULL::VARCHAR, 'day', "
      "'MONTH', 'year', 'hour'])",
      "WITH u := INPUT(VARCHAR) SELECT u, "
      "p := EXTRACT_FROM_DATE(TIMESTAMP '2021-01-03 23:59:58.25', u) "
      "FOR u := BIND_VALUES(ARRAY['dow', 'isodow', 'doy', 'week', 'isoyear', NULL::VARCHAR, "
      "'quarter'])",
      // The periods' names: a NULL one gives NULL on both emitters.
      "WITH u := INPUT(VARCHAR) SELECT u, l := LAST_DAY_OF(TIMESTAMP '2024-02-10 10:00:00', u), "
      "f := FIRST_DAY_OF(DATE '2024-08-10', u), n := DAYS_IN(DATE '2024-02-10', u) "
      "FOR u := BIND_VALUES(ARRAY['month', 'QUARTER', NULL::VARCHAR, 'year', ' half '])",
  });
}

// Decades, centuries and millennia, which BigQuery has no part for, by every name DuckDB gives
// them, written or read from a row: a decade starts in a year that is a multiple of ten, the 21st
// century and the 3rd millennium in 2001; NULL units and values give NULL.
TEST_F(BigQueryDateRequests, DecadesCenturiesAndMillenniaGiveDuckDbsRows) {
  const std::string values =
      "TIMESTAMP '2024-03-17 10:30:45.5', NULL::TIMESTAMP, TIMESTAMP '2000-12-31 23:59:59', "
      "TIMESTAMP '2001-01-01 00:00:00', TIMESTAMP '1969-12-31 23:59:58', "
      "TIMESTAMP '0999-06-01 00:00:00'";
  expect_duckdb_rows({
      "WITH u := INPUT(VARCHAR), t := INPUT(TIMESTAMP) SELECT u, t, tt := DATE_TRUNC(t, u), "
      "td := DATE_TRUNC(CAST(t AS DATE), u), p := DATE_PART(t, u), "
      "pd := DATE_PART(CAST(t AS DATE), u) "
      "FOR CROSS u := BIND_VALUES(ARRAY['decade', 'Decades', 'DEC', 'decs', NULL::VARCHAR]), "
      "t := BIND_VALUES(ARRAY[" +
          values + "])",
      "WITH u := INPUT(VARCHAR), t := INPUT(TIMESTAMP) SELECT u, t, p := DATE_PART(t, u), "
      "pd := DATE_PART(CAST(t AS DATE), u) "
      "FOR CROSS u := BIND_VALUES(ARRAY['century', 'c', 'millennium', 'mils', NULL::VARCHAR]), "
      "t := BIND_VALUES(ARRAY[" +
          values + "])",
      "WITH t := INPUT(TIMESTAMP) SELECT t, tt := DATE_TRUNC(t, 'decade'), "
      "td := DATE_TRUNC(CAST(t AS DATE), 'DECADE'), p := DATE_PART(t, 'decade'), "
      "c := DATE_PART(t, 'century'), m := DATE_PART(CAST(t AS DATE), 'millennium') "
      "FOR t := BIND_VALUES(ARRAY[" +
          values + "])",
  });
}

// The parts of a bound date, timestamp or interval by a literal unit: milliseconds and
// microseconds count the seconds too, weeks and their years are ISO 8601's, days of the week run
// from Monday = 1, a DATE's clock reads midnight; times before 1970 among them.
TEST_F(BigQueryDateRequests, DatePartsCountAsDuckDbDoes) {
  expect_duckdb_rows({
      "WITH t := INPUT(TIMESTAMP) SELECT t, y := EXTRACT_FROM_DATE(t, 'year'), "
      "q := EXTRACT_FROM_DATE(t, 'quarter'), w := EXTRACT_FROM_DATE(t, 'week'), "
      "s := EXTRACT_FROM_DATE(t, 'second'), ms := EXTRACT_FROM_DATE(t, 'millisecond'), "
      "us := EXTRACT_FROM_DATE(t, 'microseconds'), dw := EXTRACT_FROM_DATE(t, 'dow'), "
      "dy := EXTRACT_FROM_DATE(t, 'doy'), iy := EXTRACT_FROM_DATE(t, 'isoyear'), "
      "dh := EXTRACT_FROM_DATE(CAST(t AS DATE), 'hour'), "
      "dd := EXTRACT_FROM_DATE(CAST(t AS DATE), 'DOW') "
      "FOR t := BIND_VALUES(ARRAY[TIMESTAMP '2024-03-17 10:30:45.5', NULL::TIMESTAMP, "
      "TIMESTAMP '2021-01-01 00:00:00', TIMESTAMP '1969-12-31 23:59:58.000250'])",
      "WITH i := INPUT(INTERVAL) SELECT i, y := EXTRACT_FROM_DATE(i, 'year'), "
      "mo := EXTRACT_FROM_DATE(i, 'month'), h := EXTRACT_FROM_DATE(i, 'hour'), "
      "s := EXTRACT_FROM_DATE(i, 'second'), ms := EXTRACT_FROM_DATE(i, 'millisecond'), "
      "us := EXTRACT_FROM_DATE(i, 'microsecond') "
      "FOR i := BIND_VALUES(ARRAY[INTERVAL '14 months 3 days 25 hours 61 minutes 7 seconds 500 "
      "milliseconds', NULL::INTERVAL, INTERVAL '-1 year -90 seconds'])",
  });
}

// A literal format writes on BigQuery what DuckDB writes: years before 1000 with their zeros,
// DuckDB's dates and times for %x and %c, a plain timestamp's zone, microseconds after the
// seconds; a '%%' stays a percent sign and a quote stays itself. TO_ISO8601 writes its years so.
TEST_F(BigQueryDateRequests, LiteralFormatsWriteDuckDbsText) {
  const std::string moments = "ARRAY[TIMESTAMP '2024-02-29 23:59:59.999999', NULL::TIMESTAMP, "
                              "TIMESTAMP '0001-01-01 00:00:00', TIMESTAMP '0999-12-31 23:59:59.5', "
                              "TIMESTAMP '9999-12-31 23:59:59']";
  expect_duckdb_rows({
      "WITH x := INPUT(TIMESTAMP) SELECT x, a := DATE_FORMAT(x, '%Y-%m-%d %H:%M:%S.%f'), "
      "b := DATE_FORMAT(CAST(x AS DATE), '%x %X'), c := STRFTIME(x, '%c|%z|%Z|%S.%g'), "
      "d := DATE_FORMAT(x, '%%Y it''s %Y %j'), i := TO_ISO8601(x), "
      "j := TO_ISO8601(CAST(x AS DATE)) FOR x := BIND_VALUES(" +
          moments + ")",
  });
}

// An ISO-8601 text with an offset is the UTC time of its instant, on either side of a change of
// the clocks; one without is the time it writes, a date alone its midnight; a text that is no
// timestamp (or no day of the calendar) is NULL, as the definition says, not a failed query. A
// fraction of nanoseconds, a time of hours and minutes and a text between blanks read as DuckDB
// reads them, also below a truncation over the result; the same texts cast.
TEST_F(BigQueryDateRequests, IsoTimestampsReadTheirOffsetsAndGiveNullForOtherTexts) {
  expect_duckdb_rows({
      "WITH s := INPUT(VARCHAR) SELECT s, t := FROM_ISO8601_TIMESTAMP(s) FOR s := "
      "BIND_VALUES(ARRAY['2024-03-31T02:30:00+02:00', NULL::VARCHAR, '2024-03-31T02:30:00Z', "
      "'2024-11-03 01:30:00-05', '2024-11-03T01:30:00.5-04:30', '2024-02-29', "
      "'2024-02-29T23:59:59.999999', '0001-01-01T00:00:00', 'garbage', '2024-02-30', "
      // 24:00 ends its day: the next day's start, past a year's end and read at an offset too;
      // any later time of hour 24 is none.
      "'2024-03-10T24:00:00', '2024-12-31 24:00', '2024-03-10T24:00:00.000+02:00', "
      "'2024-03-10T24:00:01', '2024-03-10T24:30:00Z'])",
      "WITH s := INPUT(VARCHAR) SELECT s, t := FROM_ISO8601_TIMESTAMP(s), h := DATE_TRUNC(t, "
      "'hour') FOR s := BIND_VALUES(ARRAY['2024-03-10T02:30:00.123456789Z', "
      "'2024-02-29T23:59:59.9999999+01:00', '2024-03-10T02:30', '2024-03-10 23:59', ' "
      "2024-03-10T02:30:00 ', NULL::VARCHAR])",
      // A timestamp's text cast to a DATE is the date written, its offset left aside, as a
      // date's text is; BigQuery's own cast reads a date alone.
      "WITH s := INPUT(VARCHAR) SELECT s, d := CAST(s AS DATE), t := TRY_CAST(s AS DATE), "
      "y := EXTRACT(YEAR FROM CAST(s AS DATE)) FOR s := BIND_VALUES(ARRAY["
      "'2024-02-29 10:00:00.1234567', '2024-12-31T23:45:00-05:00', '1969-12-31T23:59:59Z', "
      "'2024-12-25 14:45', '2024-1-5', NULL::VARCHAR])",
      // Cast to a TIMESTAMP as DuckDB casts it: between blanks, without seconds, at 24:00 and
      // cut to microseconds; a text that names no day is NULL when tried.
      "WITH s := INPUT(VARCHAR) SELECT s, t := TRY_CAST(s AS TIMESTAMP), "
      "d := TRY_CAST(s AS DATE) FOR s := BIND_VALUES(ARRAY[' 2024-12-25 14:45:00 ', "
      "'2024-12-25T14:45', '2024-12-31 24:00:00', '1969-12-31 23:59:59.9999999', "
      "'2024-02-30', 'garbage', NULL::VARCHAR])",
      "WITH s := INPUT(VARCHAR) SELECT s, t := CAST(s AS TIMESTAMP), "
      "h := DATE_TRUNC(CAST(s AS TIMESTAMP), 'hour') FOR s := BIND_VALUES(ARRAY["
      "'2024-12-25 14:45', '2024-02-29 23:59:59.1234567', NULL::VARCHAR])",
  });
}

// A text the format does not match, or no day of the calendar, parses to NULL on both engines; a
// zone read gives the instant's time in UTC; seconds keep their microseconds; a format without a
// year reads the year 1900.
TEST_F(BigQueryDateRequests, ParsedTextsThatDoNotMatchAreNull) {
  std::vector<std::string> requests;
  for (const char* format : {"%Y-%m-%d", "%Y-%m-%d %H:%M:%S%z", "%Y-%m-%d %H:%M:%S.%f", "%j %Y",
                             "%H:%M", "%j", "%%Y %m-%d"})
    requests.push_back(std::string("WITH s := INPUT(VARCHAR) SELECT s, t := DATE_PARSE(s, '") +
                       format +
                       "') FOR s := BIND_VALUES(ARRAY['2024-02-29', NULL::VARCHAR, 'nonsense', "
                       "'2023-02-29', '2024-03-31 02:30:00+0200', '2024-02-29 23:59:59.999999', "
                       "'366 2024', '0001-01-01', '23:59', '060', '%Y 02-28'])");
  expect_duckdb_rows(requests);
}

// Wall times at the changes of the clocks, in zones whose clocks move by an hour or by half an
// hour and in zones without changes, the zone bound too: a time the clocks skip is read with the
// offset before the change, a time they show twice is its first reading, on both engines.
TEST_F(BigQueryDateRequests, WallTimesAtChangesOfTheClocksAreTheSameInstants) {
  const std::string walls =
      "ARRAY[TIMESTAMP '2024-03-31 02:30:00', TIMESTAMP '2024-03-31 01:59:59.999999', "
      "TIMESTAMP '2024-10-27 02:30:00', TIMESTAMP '2024-10-27 03:00:00', "
      "TIMESTAMP '2024-11-03 01:30:00', TIMESTAMP '2024-11-03 02:00:00', NULL::TIMESTAMP, "
      "TIMESTAMP '2024-03-10 02:30:00', TIMESTAMP '2024-04-07 01:45:00', "
      "TIMESTAMP '2024-10-06 02:15:00']";
  expect_duckdb_rows({
      "WITH x := INPUT(TIMESTAMP), z := INPUT(VARCHAR) SELECT x, z, u := LOCAL_TO_UTC(x, z), "
      "r := UTC_TO_LOCAL(LOCAL_TO_UTC(x, z), z) FOR CROSS x := BIND_VALUES(" +
          walls +
          "), z := BIND_VALUES(ARRAY['Europe/Berlin', 'America/New_York', NULL::VARCHAR, "
          "'Australia/Lord_Howe', 'Asia/Kolkata', 'Etc/GMT+5'])",
      "WITH x := INPUT(TIMESTAMP) SELECT x, b := LOCAL_TO_UTC(x, 'Europe/Berlin'), "
      "n := LOCAL_TO_UTC(x, 'America/New_York') FOR x := BIND_VALUES(" +
          walls + ")",
  });
}

// The ISO week and its year at the ends of years, by each name of the day of week, the day of
// the year and the week's year, from a literal and from a column.
TEST_F(BigQueryDateRequests, IsoWeeksAtYearEndsByEveryName) {
  const std::string days = "ARRAY[DATE '2020-12-31', NULL::DATE, DATE '2021-01-03', "
                           "DATE '2021-01-04', DATE '2024-12-30', DATE '2024-02-29']";
  expect_duckdb_rows({
      "WITH d := INPUT(DATE) SELECT d, w := DATE_PART(d, 'week'), y := DATE_PART(d, 'yow'), "
      "i := DATE_PART(d, 'isoyear'), a := DATE_PART(d, 'dow'), b := DATE_PART(d, 'dayofweek'), "
      "c := DATE_PART(d, 'Weekday'), j := DATE_PART(d, 'dayofyear'), "
      "t := DATE_PART(CAST(d AS TIMESTAMP) + INTERVAL '23 hours', 'YOW') "
      "FOR d := BIND_VALUES(" +
          days + ")",
      "WITH u := INPUT(VARCHAR) SELECT u, p := DATE_PART(DATE '2021-01-03', u) "
      "FOR u := BIND_VALUES(ARRAY['yow', 'DayOfWeek', NULL::VARCHAR, 'weekday', 'dow', 'week'])",
  });
}

// A literal unit BigQuery has no form for is refused when the query compiles, on both emitters.
TEST_F(BigQueryDateRequests, UnknownLiteralUnitsAreRefused) {
  struct Case {
    std::string expr;
    std::string code;
  };
  const Case cases[] = {
      {"DATE_TRUNC(t, 'century')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT"},
      {"EXTRACT_FROM_DATE(t, 'epoch')", "DATE-PART-NOT-SUPPORTED-DIALECT"},
      {"EXTRACT_FROM_DATE(t - t, 'week')", "DATE-PART-NOT-SUPPORTED-DIALECT"},
      {"DATE_ADD(t, 'decade', 1)", "DATE-ADD-NOT-SUPPORTED-DIALECT"},
      {"DATE_SUBTRACT(t, t, 'century')", "DATE-SUBTRACT-NOT-SUPPORTED-DIALECT"},
      {"DATE_DIFF(t, t, 'millennium')", "DATE-DIFF-NOT-SUPPORTED-DIALECT"},
      {"DATE_TRUNC(t, 'half')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT"},
      {"DATE_PART(CAST(t AS DATE), 'isoweek')", "DATE-PART-NOT-SUPPORTED-DIALECT"},
      {"EXTRACT(NANOSECOND FROM t)", "DATE-PART-NOT-SUPPORTED-DIALECT"},
      {"DATE_ADD(t, 'half', 1)", "DATE-ADD-NOT-SUPPORTED-DIALECT"},
  };
  for (const Case& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(c.expr + (emitter == SqlEmitter::JINJA ? " (template)" : " (syntax tree)"));
      try {
        ts::compile_request("WITH t := INPUT(TIMESTAMP) SELECT r := " + c.expr +
                                " FOR t := BIND_VALUES(ARRAY[TIMESTAMP '2024-01-01 00:00:00'])",
                            LanguageEnum::BIGQUERY, emitter);
        ADD_FAILURE() << "compiles for BigQuery";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code) << e.message;
      }
    }
}

} // namespace
} // namespace tarnvale::translator::functions::sql
