// The date and time catalogue in whole requests: what DuckDB computes from the SQL of both
// emitters at month ends, leap days and for negative spans; a unit given as a column against the
// same unit given as a literal; units the engine does not know; the SQL of the other dialects;
// and the order in which the module registers its definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/dateandtime.h"
#include "components/translator/sqlg/dialects.h"
#include "components/translator/sqlg/nodes.h"
#include "components/translator/sqlg/optimization/levels.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;
namespace opt = translator::sqlg::optimization;

class DateRequests : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  // DuckDB's rows of a request, every column as text, the same through both emitters.
  static std::vector<std::string> rows_of(const std::string& query,
                                          const std::string& level = "default") {
    std::vector<std::vector<std::string>> answers;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter, level);
      answers.push_back(ts::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + sql + "\n)"));
    }
    EXPECT_EQ(answers[0], answers[1]) << query;
    return answers[1];
  }
  // What follows the first column of each row, the rows joined by ','.
  static std::string after_key(const std::string& query) {
    std::string got;
    for (const auto& row : rows_of(query))
      got += (got.empty() ? "" : ",") + row.substr(row.find('|') + 1);
    return got;
  }
  // What follows the first column of each row, in sorted order.
  static std::vector<std::string> sorted_after_key(const std::string& query) {
    std::vector<std::string> got;
    for (const auto& row : rows_of(query))
      got.push_back(row.substr(row.find('|') + 1));
    std::sort(got.begin(), got.end());
    return got;
  }
  static std::vector<std::string> sorted(std::vector<std::string> rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  static std::string value_of(const std::string& expr) {
    const auto rows = rows_of("SELECT " + expr + " AS X");
    return rows.size() == 1 ? rows.front() : "(" + std::to_string(rows.size()) + " rows)";
  }

  // The error stands where the unit is written: a text with its quotes, or a keyword
  // (EXTRACT's) as the unit's text without them.
  static void expect_at_unit(const shared::UserException& e, const std::string& text,
                             std::string unit) {
    ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
    std::size_t at = text.find(unit);
    if (at == std::string::npos)
      at = text.find(unit.substr(1, unit.size() - 2));
    ASSERT_NE(at, std::string::npos) << unit;
    EXPECT_EQ(e.location->front().line, 1);
    EXPECT_EQ(e.location->front().column, static_cast<std::int64_t>(at)) << e.message;
  }

  // Each call, compiled for `language` on both emitters, is refused with its code at its unit:
  // its first text, else EXTRACT's keyword.
  static void expect_refused_at_unit(const std::string& inputs, const std::string& bound,
                                     std::span<const std::pair<const char*, const char*>> refused,
                                     LanguageEnum language) {
    for (const auto& [call, code] : refused)
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(call);
        const std::string text = inputs + "SELECT t, X := " + call + bound;
        try {
          ts::compile_request(text, language, emitter);
          ADD_FAILURE() << "compiles";
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, code) << e.message;
          const std::string c = call;
          const std::size_t open = c.find('\'');
          expect_at_unit(e, text,
                         open != std::string::npos
                             ? c.substr(open, c.find('\'', open + 1) + 1 - open)
                             : "'" + c.substr(c.find('(') + 1, c.find(' ') - c.find('(') - 1) +
                                   "'");
        }
      }
  }

  // The serving SQL of the feature x of a request: its expression in its step, read as the
  // runtime's SQL and written as DuckDB's SELECT over the columns it reads.
  static std::string serving_x_as_duckdb(const std::string& request, SqlEmitter emitter,
                                         const std::string& level = "default") {
    sqlg::load_sqlg_dialects();
    const std::string sql = ts::compile_request(request, LanguageEnum::DATAFUSION, emitter, level);
    std::string folded = sql;
    for (char& c : folded)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t name = folded.find("as \"x\"");
    if (name == std::string::npos)
      return "(no x) " + sql;
    const std::size_t from = folded.rfind("select", name) + 6;
    return sqltree::parse_one("SELECT " + sql.substr(from, name - from), "datafusion")
        ->sql("duckdb");
  }

  std::unique_ptr<ts::CompileStagesScope> stages_;
};

struct Case {
  const char* expr;
  const char* expected;
};

TEST_F(DateRequests, MonthEndsLeapDaysAndNegativeSpansGiveTheSameRowsThroughBothEmitters) {
  const Case cases[] = {
      // A month step from a month's last day lands on the shorter month's last day.
      {"DATE_ADD(DATE '2024-01-31', 'month', 1)", "2024-02-29"},
      {"DATE_ADD(DATE '2023-01-31', 'month', 1)", "2023-02-28"},
      {"DATE_ADD(DATE '2024-03-31', 'month', -1)", "2024-02-29"},
      {"DATE_ADD(DATE '2024-02-29', 'year', 1)", "2025-02-28"},
      {"DATE_ADD(DATE '2024-02-28', 'day', 1)", "2024-02-29"},
      {"DATE_ADD(DATE '2023-02-28', 'day', 1)", "2023-03-01"},
      {"DATE_ADD(TIMESTAMP '2024-12-31 23:30:00', 'minute', 45)", "2025-01-01 00:15:00"},
      // A DATE stays a DATE, also for a unit below a day.
      {"DATE_ADD(DATE '2024-03-15', 'hour', 25)", "2024-03-16"},
      {"DATE_ADD(DATE '2024-03-15', 'Day', -15)", "2024-02-29"},
      {"DATE_TRUNC(DATE '2024-03-15', 'hour')", "2024-03-15"},
      {"DATE_TRUNC(DATE '2024-02-29', 'quarter')", "2024-01-01"},
      {"DATE_TRUNC(TIMESTAMP '2024-02-29 23:59:59', 'month')", "2024-02-01 00:00:00"},
      {"DATE_TRUNC(TIMESTAMP '2024-02-29 23:59:59', 'MONTH')", "2024-02-01 00:00:00"},
      // Boundaries against complete units, forwards and backwards.
      {"DATE_DIFF(DATE '2024-01-31', DATE '2024-02-01', 'month')", "-1"},
      {"DATE_SUBTRACT(DATE '2024-01-31', DATE '2024-02-01', 'month')", "0"},
      {"DATE_DIFF(DATE '2024-01-01', DATE '2024-03-01', 'day')", "-60"},
      {"DATE_DIFF(DATE '2023-01-01', DATE '2023-03-01', 'day')", "-59"},
      {"DATE_SUBTRACT(TIMESTAMP '2024-01-01 23:00:00', TIMESTAMP '2024-01-02 01:00:00', 'hour')",
       "-2"},
      {"DATE_DIFF(TIMESTAMP '2024-01-01 23:00:00', TIMESTAMP '2024-01-02 01:00:00', 'day')", "-1"},
      {"DATE_SUBTRACT(TIMESTAMP '2024-01-01 23:00:00', TIMESTAMP '2024-01-02 01:00:00', 'day')",
       "0"},
      {"DATE_DIFF(DATE '2025-02-28', DATE '2024-02-29', 'year')", "1"},
      // The engine counts a year from one month's last day to the same month's last day.
      {"DATE_SUBTRACT(DATE '2025-02-28', DATE '2024-02-29', 'year')", "1"},
      {"DATE_SUBTRACT(DATE '2025-02-27', DATE '2024-02-29', 'year')", "0"},
      {"DATE_SUBTRACT(DATE '2024-03-31', DATE '2024-01-31', 'month')", "2"},
      {"DATE_DIFF(DATE '2024-03-15', DATE '2024-03-15', 'day')", "0"},
      {"DATE_DIFF(DATE '2024-06-01', TIMESTAMP '2024-03-15 10:00:00', 'DAY')", "78"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(value_of(c.expr), c.expected) << c.expr;
}

// DATE_DIFF counts the Mondays crossed, the weeks DATE_TRUNC gives, where DATE_SUBTRACT counts
// whole weeks: a Sunday to the next Monday is one week, Monday to Sunday none, also for the unit
// from a column (with a NULL row), its other spellings and over a year's end.
TEST_F(DateRequests, WeekDifferencesCountTheMondaysCrossed) {
  const auto rows = rows_of(
      "WITH t := INPUT(TIMESTAMP), d := INPUT(DATE), u := INPUT(VARCHAR) "
      "SELECT t, d, u, w := DATE_DIFF(t, d, 'week'), c := DATE_DIFF(t, d, u), "
      "b := DATE_DIFF(d, t, 'Weeks'), s := DATE_SUBTRACT(t, d, 'week') "
      "FOR (t, d, u) := BIND_VALUES(ARRAY["
      "ROW(TIMESTAMP '2024-01-08 00:30:00', DATE '2024-01-07', 'week'), "
      "ROW(TIMESTAMP '2024-01-14 23:00:00', DATE '2024-01-08', 'WEEK'), "
      "ROW(TIMESTAMP '2024-12-30 10:00:00', DATE '2021-01-01', 'week'), "
      "ROW(TIMESTAMP '2020-02-29 00:00:00', DATE '2021-01-01', 'w'), "
      "ROW(TIMESTAMP '2024-01-01 01:00:00', DATE '2024-01-01', 'day'), "
      "ROW(NULL::TIMESTAMP, DATE '2024-01-01', 'week'), "
      "ROW(TIMESTAMP '2024-01-08 00:00:00', DATE '2024-01-01', NULL::VARCHAR)]) ORDER BY t;");
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "2020-02-29 00:00:00|2021-01-01|w|-44|-44|44|-43",
                      "2024-01-01 01:00:00|2024-01-01|day|0|0|0|0",
                      "2024-01-08 00:00:00|2024-01-01|NULL|1|NULL|-1|1",
                      "2024-01-08 00:30:00|2024-01-07|week|1|1|-1|0",
                      "2024-01-14 23:00:00|2024-01-08|WEEK|0|0|0|0",
                      "2024-12-30 10:00:00|2021-01-01|week|209|209|-209|208",
                      "NULL|2024-01-01|week|NULL|NULL|NULL|NULL",
                  }));
}

// The unit of each row against the same unit written into the call.
TEST_F(DateRequests, AUnitGivenAsAColumnGivesTheRowsOfTheSameUnitAsALiteral) {
  const std::string inputs =
      "WITH s := INPUT(VARCHAR), u := INPUT(VARCHAR), n := INPUT(BIGINT), t := CAST(s AS "
      "TIMESTAMP), d := CAST(t AS DATE) ";
  const char* units[] = {"year", "quarter", "month", "week", "day", "hour", "minute"};
  // Bound as text: rows of timestamps bind with a precision of their own.
  const std::string moments[] = {"'2024-01-31 23:59:59'", "'2024-02-29 12:30:15'",
                                 "'2023-12-31 00:00:00'"};
  for (const char* unit : units) {
    SCOPED_TRACE(unit);
    std::string bound;
    for (const auto& m : moments)
      for (int n : {-13, 1, 25})
        bound += std::string(bound.empty() ? "" : ", ") + "ROW(" + m + ", '" + unit + "', " +
                 std::to_string(n) + ")";
    const std::string rows = " FOR (s, u, n) := BIND_VALUES(ARRAY[" + bound + "]) ORDER BY t, n;";
    const std::string lit = std::string("'") + unit + "'";
    // Quarters are no interval or difference unit on DuckDB; only DATE_TRUNC takes them.
    const bool arithmetic = std::string(unit) != "quarter";
    const std::string by_column =
        "SELECT t, n, DATE_TRUNC(t, u), DATE_TRUNC(d, u)" +
        std::string(arithmetic ? ", DATE_ADD(t, u, n), DATE_ADD(d, u, n), "
                                 "DATE_DIFF(t, DATE_ADD(t, 'day', n), u), "
                                 "DATE_DIFF(d, DATE '2024-03-01', u)"
                               : "");
    std::string by_literal = "SELECT t, n, DATE_TRUNC(t, " + lit + "), DATE_TRUNC(d, " + lit + ")";
    if (arithmetic)
      by_literal += ", DATE_ADD(t, " + lit + ", n), DATE_ADD(d, " + lit +
                    ", n), DATE_DIFF(t, DATE_ADD(t, 'day', n), " + lit +
                    "), DATE_DIFF(d, DATE '2024-03-01', " + lit + ")";
    const auto expected = rows_of(inputs + by_literal + rows);
    ASSERT_EQ(expected.size(), 9u);
    EXPECT_EQ(rows_of(inputs + by_column + rows), expected);
    // At a named level the SQL library reads the template's SQL again: the computed unit stays
    // the unit.
    EXPECT_EQ(rows_of(inputs + by_column + rows, "flat"), expected);
  }
}

// A unit from a column that the engine does not know fails the query when it runs, not as an
// empty cell; the same unit written as a literal is refused when the request compiles.
TEST_F(DateRequests, AnUnknownUnitIsTheEnginesErrorNotAnEmptyCell) {
  for (const char* expr : {"DATE_TRUNC(TIMESTAMP '2024-03-15 10:00:00', 'fortnight')",
                           "DATE_DIFF(DATE '2024-03-15', DATE '2024-03-01', 'fortnight')",
                           "DATE_SUBTRACT(DATE '2024-03-15', DATE '2024-03-01', 'fortnight')",
                           "DATE_ADD(DATE '2024-03-15', 'fortnight', 1)"}) {
    SCOPED_TRACE(expr);
    EXPECT_THROW(value_of(expr), shared::UserException);
  }
  const auto rows = rows_of("WITH u := INPUT(VARCHAR) SELECT DATE_TRUNC(DATE '2024-03-15', u) "
                            "FOR u := BIND_VALUES(ARRAY['fortnight']);");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().rfind("error: ", 0), 0u) << rows.front();
  // So does a unit of a row DuckDB truncates to as no other dialect does, which the same unit
  // written in the request is refused for; the rows of the units it shares keep their values.
  const std::string by_column = "WITH u := INPUT(VARCHAR), t := INPUT(TIMESTAMP) SELECT u, "
                                "DATE_TRUNC(t, u), DATE_TRUNC(CAST(t AS DATE), u) FOR (u, t) := "
                                "BIND_VALUES(ARRAY[ROW('year', TIMESTAMP '2024-05-05 10:00:00'), "
                                "ROW(NULL::VARCHAR, TIMESTAMP '2024-05-05 10:00:00'), ROW('Month', "
                                "NULL::TIMESTAMP)";
  EXPECT_EQ(rows_of(by_column + "]) ORDER BY u;"),
            (std::vector<std::string>{"Month|NULL|NULL", "year|2024-01-01 00:00:00|2024-01-01",
                                      "NULL|NULL|NULL"}));
  for (const char* unit : {"Century", "millennium", "dow", "julian", "epoch"}) {
    SCOPED_TRACE(unit);
    const auto stopped =
        rows_of(by_column + ", ROW('" + unit + "', TIMESTAMP '2024-05-05 10:00:00')]) ORDER BY u;");
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_NE(stopped.front().find("DATE-TRUNC-NOT-SUPPORTED-DIALECT"), std::string::npos)
        << stopped.front();
  }
  // The stop names the feature and where its call is written, on both emitters at each level.
  const std::string named =
      "WITH u := INPUT(VARCHAR), t := INPUT(TIMESTAMP) SELECT\n    u,\n    "
      "r := DATE_TRUNC(t, u)\nFOR (u, t) := BIND_VALUES(ARRAY[ROW(NULL::VARCHAR, "
      "TIMESTAMP '2024-05-05 10:00:00'), ROW('Century', TIMESTAMP '2024-05-05 "
      "10:00:00')]);";
  for (const char* level : {"default", "none", "flat_collapsed_opt"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(level);
      EXPECT_EQ(ts::duckdb_rows(ts::compile_request(named, LanguageEnum::DUCKDB, emitter, level)),
                (std::vector<std::string>{
                    "error: Invalid Input Error: DATE-TRUNC-NOT-SUPPORTED-DIALECT: DATE_TRUNC() on "
                    "SQL dialect DUCKDB takes no century, millennium, day of the week or of the "
                    "year, Julian day or epoch when defining feature R (line 3, column 9)."}));
    }
}

// DuckDB's DATE_ADD joins the unit of a row into an interval text: a unit with blanks or more
// than one word stops the query, as the same unit written in the request is refused, where it
// would add a day for ' day ' and three months more for 'day 3 months'. A NULL unit gives NULL.
TEST_F(DateRequests, ADateAddUnitFromARowIsOneWord) {
  const std::string query = "WITH u := INPUT(VARCHAR) SELECT\n    u,\n    x := DATE_ADD(DATE "
                            "'2024-03-15', u, 1)\nFOR u := BIND_VALUES(ARRAY['Days', NULL::VARCHAR";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const char* level : {"default", "none", "flat_collapsed_opt"}) {
      SCOPED_TRACE(std::string(level) + (emitter == SqlEmitter::JINJA ? " template" : " tree"));
      std::vector<std::string> rows =
          ts::duckdb_rows(ts::compile_request(query + "]);", LanguageEnum::DUCKDB, emitter, level));
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, (std::vector<std::string>{"Days|2024-03-16", "NULL|NULL"}));
      for (const char* unit : {" day ", "day 3 months", "1 day"}) {
        SCOPED_TRACE(unit);
        EXPECT_EQ(ts::duckdb_rows(ts::compile_request(query + ", '" + unit + "']);",
                                                      LanguageEnum::DUCKDB, emitter, level)),
                  (std::vector<std::string>{
                      "error: Invalid Input Error: DATE-ADD-NOT-SUPPORTED-DIALECT: DATE_ADD() on "
                      "SQL dialect DUCKDB takes a unit of one word, in any case and without "
                      "blanks when defining feature X (line 3, column 9)."}));
      }
    }
}

// The serving runtime's DATE_ADD joins the unit of a row into an interval text too: a unit with
// blanks or more than one word becomes the stop's text, which the runtime refuses as an interval,
// where ' day ' would add a day and 'day 3 months' three months more. A NULL unit gives NULL. The
// serving SQL of X is read into DuckDB's dialect and run there over the same rows.
TEST_F(DateRequests, AServingDateAddUnitFromARowIsOneWord) {
  const std::string query = "WITH u := INPUT(VARCHAR) SELECT\n    u,\n    x := DATE_ADD(DATE "
                            "'2024-03-15', u, 1)\nFOR u := BIND_VALUES(ARRAY['Days', NULL::VARCHAR";
  const auto run = [](const std::string& x, const std::string& units) {
    std::vector<std::string> rows = ts::duckdb_rows(
        "SELECT x::VARCHAR FROM (" + x + " AS x FROM (SELECT UNNEST([" + units + "]) AS u))");
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const char* level : {"default", "none", "flat_collapsed_opt"}) {
      SCOPED_TRACE(std::string(level) + (emitter == SqlEmitter::JINJA ? " template" : " tree"));
      const std::string x = serving_x_as_duckdb(query + "]);", emitter, level);
      // The other levels name the step of each column, which the rows here are not.
      const bool runs = std::string_view(level) == "default";
      if (runs) {
        EXPECT_EQ(run(x, "'Days', NULL"), (std::vector<std::string>{"2024-03-16", "NULL"})) << x;
      }
      for (const char* unit : {" day ", "day 3 months", "1 day", ""}) {
        SCOPED_TRACE(unit);
        const std::string bad = serving_x_as_duckdb(query + ", '" + unit + "']);", emitter, level);
        // The runtime's refusal of the interval text is DuckDB's here; the stop's text is what
        // the runtime is given to read as the unit.
        EXPECT_NE(bad.find("THEN 'DATE-ADD-NOT-SUPPORTED-DIALECT: DATE_ADD() on SQL dialect "
                           "DATAFUSION takes a unit of one word, in any case and without blanks "
                           "when defining feature X (line 3, column 9).'"),
                  std::string::npos)
            << bad;
        if (runs) {
          const std::vector<std::string> rows = run(bad, std::string("'") + unit + "'");
          ASSERT_EQ(rows.size(), 1u) << bad;
          EXPECT_TRUE(rows[0].starts_with("error: Conversion Error")) << rows[0];
        }
      }
    }
}

// A literal unit is read as DuckDB reads it when the request compiles: one it does not know for
// the function (a half year, an ISO week by that name, nanoseconds, a part of a date as a length
// or of an interval, a zone of a DATE, blanks around a name) is refused with the function's code,
// on both emitters, rather than by the database when the query runs; so is a part DuckDB gives
// as a fraction.
TEST_F(DateRequests, ALiteralUnitDuckDbDoesNotReadIsRefusedWhenTheRequestCompiles) {
  const std::string inputs = "WITH t := INPUT(TIMESTAMP) ";
  const std::string bound = " FOR t := BIND_VALUES(ARRAY[TIMESTAMP '2024-08-03 10:00:00', "
                            "NULL::TIMESTAMP])";
  struct Refused {
    const char* call;
    const char* code;
    const char* unit;
  };
  const Refused refused[] = {
      {"DATE_TRUNC(t, 'half')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT", "'half'"},
      {"DATE_TRUNC(CAST(t AS DATE), 'ISOWEEK')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT", "'ISOWEEK'"},
      {"DATE_TRUNC(t, 'era')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT", "'era'"},
      // A century or a millennium from a year ending in 00 (DATE_PART counts them from 01), a
      // day of the week or of the year, the Julian day and the epoch truncate as on no other
      // dialect.
      {"DATE_TRUNC(t, 'century')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT", "'century'"},
      {"DATE_TRUNC(CAST(t AS DATE), 'Millennium')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT",
       "'Millennium'"},
      {"DATE_TRUNC(t, 'dow')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT", "'dow'"},
      {"DATE_TRUNC(CAST(t AS DATE), 'doy')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT", "'doy'"},
      {"DATE_TRUNC(t, 'julian')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT", "'julian'"},
      {"DATE_TRUNC(t, 'EPOCH')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT", "'EPOCH'"},
      {"DATE_PART(CAST(t AS DATE), 'isoweek')", "DATE-PART-NOT-SUPPORTED-DIALECT", "'isoweek'"},
      {"EXTRACT_FROM_DATE(t, 'half')", "DATE-PART-NOT-SUPPORTED-DIALECT", "'half'"},
      {"EXTRACT(NANOSECOND FROM t)", "DATE-PART-NOT-SUPPORTED-DIALECT", "'NANOSECOND'"},
      {"DATE_PART(t - t, 'dow')", "DATE-PART-NOT-SUPPORTED-DIALECT", "'dow'"},
      {"DATE_PART(t - t, 'Weeks')", "DATE-PART-NOT-SUPPORTED-DIALECT", "'Weeks'"},
      {"DATE_PART(CAST(t AS DATE), 'timezone')", "DATE-PART-NOT-SUPPORTED-DIALECT", "'timezone'"},
      // DuckDB's epoch and Julian day have a fraction, which the BIGINT part cannot hold.
      {"DATE_PART(t, 'epoch')", "DATE-PART-NOT-SUPPORTED-DIALECT", "'epoch'"},
      {"EXTRACT_FROM_DATE(t - t, 'Epoch')", "DATE-PART-NOT-SUPPORTED-DIALECT", "'Epoch'"},
      {"DATE_PART(CAST(t AS DATE), 'julian')", "DATE-PART-NOT-SUPPORTED-DIALECT", "'julian'"},
      {"DATE_ADD(t, 'epoch', 1)", "DATE-ADD-NOT-SUPPORTED-DIALECT", "'epoch'"},
      {"DATE_ADD(CAST(t AS DATE), 'half', 1)", "DATE-ADD-NOT-SUPPORTED-DIALECT", "'half'"},
      {"DATE_ADD(t, 'dow', 1)", "DATE-ADD-NOT-SUPPORTED-DIALECT", "'dow'"},
      {"DATE_DIFF(t, t, 'yow')", "DATE-DIFF-NOT-SUPPORTED-DIALECT", "'yow'"},
      {"DATE_DIFF(t, t, 'half')", "DATE-DIFF-NOT-SUPPORTED-DIALECT", "'half'"},
      {"DATE_SUBTRACT(t, t, ' day')", "DATE-SUBTRACT-NOT-SUPPORTED-DIALECT", "' day'"},
      {"DATE_SUBTRACT(t, t, 'timezone')", "DATE-SUBTRACT-NOT-SUPPORTED-DIALECT", "'timezone'"},
  };
  for (const Refused& c : refused)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(c.call);
      const std::string text = inputs + "SELECT t, X := " + c.call + bound;
      try {
        ts::compile_request(text, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, c.code) << e.message;
        EXPECT_NE(e.message.find(std::string("got ") + c.unit + " when defining feature X."),
                  std::string::npos)
            << e.message;
        // The error stands at the unit, a text or EXTRACT's keyword.
        expect_at_unit(e, text, c.unit);
      }
    }
  // The names DuckDB reads, in any case, singular or plural, run over bound timestamps with a
  // NULL row; the ISO weeks and their years at the ends of years, a Sunday and a Monday.
  const std::string moments = " FOR t := BIND_VALUES(ARRAY[TIMESTAMP '2021-01-03 23:59:58.25', "
                              "NULL::TIMESTAMP, TIMESTAMP '2024-12-30 10:00:00']) ORDER BY t;";
  const Case accepted[] = {
      {"DATE_TRUNC(t, 'Weeks')", "2020-12-28 00:00:00,2024-12-30 00:00:00,NULL"},
      {"DATE_TRUNC(t, 'ISOYEAR')", "2019-12-30 00:00:00,2024-12-30 00:00:00,NULL"},
      {"DATE_TRUNC(CAST(t AS DATE), 'decades')", "2020-01-01,2020-01-01,NULL"},
      {"DATE_TRUNC(t, 'Quarters')", "2021-01-01 00:00:00,2024-10-01 00:00:00,NULL"},
      {"DATE_PART(t, 'week')", "53,1,NULL"},
      {"DATE_PART(CAST(t AS DATE), 'isoyear')", "2020,2025,NULL"},
      {"EXTRACT(YOW FROM t)", "2020,2025,NULL"},
      {"DATE_PART(t, 'DayOfWeek')", "7,1,NULL"},
      {"EXTRACT(DOY FROM t)", "3,365,NULL"},
      {"DATE_PART(t, 'Milliseconds')", "58250,0,NULL"},
      {"EXTRACT(MICROSECOND FROM t)", "58250000,0,NULL"},
      {"DATE_PART(t - TIMESTAMP '2020-12-31 00:00:00', 'HOURS')", "23,10,NULL"},
      {"DATE_ADD(t, 'Decades', 1)", "2031-01-03 23:59:58.25,2034-12-30 10:00:00,NULL"},
      {"DATE_ADD(CAST(t AS DATE), 'mons', -1)", "2020-12-03,2024-11-30,NULL"},
      {"DATE_DIFF(t, TIMESTAMP '2020-12-31 00:00:00', 'isoyear')", "0,5,NULL"},
      {"DATE_SUBTRACT(t, TIMESTAMP '2020-12-31 00:00:00', 'Days')", "3,1460,NULL"},
  };
  for (const Case& c : accepted)
    EXPECT_EQ(after_key(inputs + "SELECT t, X := " + c.expr + moments), c.expected) << c.expr;
}

// On BigQuery a literal unit it has no form for is refused at the unit too, on both emitters.
TEST_F(DateRequests, ALiteralUnitBigQueryDoesNotReadIsRefusedAtTheUnit) {
  const std::string inputs = "WITH t := INPUT(TIMESTAMP) ";
  const std::string bound = " FOR t := BIND_VALUES(ARRAY[TIMESTAMP '2024-08-03 10:00:00', "
                            "NULL::TIMESTAMP])";
  const std::pair<const char*, const char*> refused[] = {
      {"EXTRACT(NANOSECOND FROM t)", "DATE-PART-NOT-SUPPORTED-DIALECT"},
      {"DATE_TRUNC(t, 'century')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT"},
      {"DATE_ADD(t, 'half', 1)", "DATE-ADD-NOT-SUPPORTED-DIALECT"},
      {"DATE_DIFF(t, t, 'epoch')", "DATE-DIFF-NOT-SUPPORTED-DIALECT"},
      // Blanks around a unit are no part of any unit's name, as on every other dialect.
      {"DATE_TRUNC(t, ' dec ')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT"},
      {"DATE_PART(t, 'day ')", "DATE-PART-NOT-SUPPORTED-DIALECT"},
      {"DATE_ADD(t, ' day', 1)", "DATE-ADD-NOT-SUPPORTED-DIALECT"},
      {"DATE_DIFF(t, t, ' Month ')", "DATE-DIFF-NOT-SUPPORTED-DIALECT"},
      {"DATE_SUBTRACT(t, t, ' day ')", "DATE-SUBTRACT-NOT-SUPPORTED-DIALECT"},
  };
  expect_refused_at_unit(inputs, bound, refused, LanguageEnum::BIGQUERY);
}

// A unit is read in any case but with no blank around it, by every dialect alike: the same
// padded unit is refused with the same code everywhere.
TEST_F(DateRequests, APaddedLiteralUnitIsRefusedAlikeOnEveryDialect) {
  const std::string inputs = "WITH t := INPUT(TIMESTAMP) ";
  const std::string bound = " FOR t := BIND_VALUES(ARRAY[TIMESTAMP '2024-08-03 10:00:00', "
                            "NULL::TIMESTAMP])";
  const std::pair<const char*, const char*> refused[] = {
      {"DATE_TRUNC(t, ' dec ')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT"},
      {"DATE_TRUNC(CAST(t AS DATE), 'month ')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT"},
      {"DATE_PART(t, ' Year')", "DATE-PART-NOT-SUPPORTED-DIALECT"},
  };
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY,
                                LanguageEnum::DATAFUSION}) {
    SCOPED_TRACE(shared::member_name(language));
    expect_refused_at_unit(inputs, bound, refused, language);
  }
}

// On Trino a literal unit is read as its date_trunc, date_add and date_diff read it (in any case,
// from the millisecond to the year; of a DATE, date_trunc and date_add from the day up): one they
// do not know is refused at the unit with the function's code, on both emitters, rather than by
// the database when the query runs. The units they read compile on both emitters.
TEST_F(DateRequests, ALiteralUnitTrinoDoesNotReadIsRefusedAtTheUnit) {
  const std::string inputs = "WITH t := INPUT(TIMESTAMP), d := INPUT(DATE) ";
  const std::string bound = " FOR t := BIND_VALUE(TIMESTAMP '2024-08-03 10:00:00'), d := "
                            "BIND_VALUE(DATE '2024-08-03')";
  const std::pair<const char*, const char*> refused[] = {
      {"DATE_TRUNC(t, 'decade')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT"},
      {"DATE_TRUNC(t, 'decades')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT"},
      {"DATE_TRUNC(d, 'microsecond')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT"},
      {"DATE_ADD(t, 'microsecond', 1)", "DATE-ADD-NOT-SUPPORTED-DIALECT"},
      {"DATE_ADD(t, 'us', 1)", "DATE-ADD-NOT-SUPPORTED-DIALECT"},
      {"DATE_ADD(d, 'us', 1)", "DATE-ADD-NOT-SUPPORTED-DIALECT"},
      {"DATE_ADD(t, ' d', 1)", "DATE-ADD-NOT-SUPPORTED-DIALECT"},
      {"DATE_DIFF(t, t, 'isoyear')", "DATE-DIFF-NOT-SUPPORTED-DIALECT"},
      {"DATE_SUBTRACT(t, t, ' day')", "DATE-SUBTRACT-NOT-SUPPORTED-DIALECT"},
      {"DATE_SUBTRACT(t, t, 'microsecond')", "DATE-SUBTRACT-NOT-SUPPORTED-DIALECT"},
      {"DATE_SUBTRACT(t, t, 'decade')", "DATE-SUBTRACT-NOT-SUPPORTED-DIALECT"},
  };
  expect_refused_at_unit(inputs, bound, refused, LanguageEnum::TRINO);
  for (const char* call :
       {"DATE_TRUNC(t, 'MILLISECOND')", "DATE_TRUNC(d, 'Quarter')", "DATE_TRUNC(t, 'Months')",
        "DATE_ADD(t, 'd', 1)", "DATE_ADD(d, 'w', 1)", "DATE_ADD(d, 'week', 2)",
        "DATE_ADD(t, 'hour', 2)", "DATE_DIFF(d, d, 'hour')", "DATE_SUBTRACT(d, d, 'second')",
        "DATE_TRUNC(d, 'hour')", "DATE_ADD(d, 'm', 1)"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(call);
      const std::string sql = ts::compile_request(inputs + "SELECT t, X := " + call + bound,
                                                  LanguageEnum::TRINO, emitter);
      EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
    }
}

// The serving runtime reads a literal unit by its own names, in any case: date_trunc's ten
// precisions, its interval texts' units for DATE_ADD (abbreviations, decades and centuries too),
// date_part's parts for DATE_PART and the differences (no century, decade or nanosecond). One it
// does not read is refused at the unit on both emitters, where the query failed when it ran; the
// units it reads compile and read back as its SQL.
TEST_F(DateRequests, ALiteralUnitTheServingRuntimeDoesNotReadIsRefusedAtTheUnit) {
  sqlg::load_sqlg_dialects();
  const std::string inputs = "WITH t := INPUT(TIMESTAMP), d := INPUT(DATE) ";
  const std::string bound = " FOR t := BIND_VALUES(ARRAY[TIMESTAMP '2024-08-03 10:00:00', "
                            "NULL::TIMESTAMP]), d := BIND_VALUE(DATE '2024-08-03')";
  const std::pair<const char*, const char*> refused[] = {
      {"DATE_TRUNC(t, 'decade')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT"},
      {"DATE_TRUNC(t, ' day')", "DATE-TRUNC-NOT-SUPPORTED-DIALECT"},
      {"DATE_ADD(t, 'fortnight', 1)", "DATE-ADD-NOT-SUPPORTED-DIALECT"},
      {"DATE_ADD(d, 'millennium', 1)", "DATE-ADD-NOT-SUPPORTED-DIALECT"},
      {"DATE_ADD(t, 'day ', 1)", "DATE-ADD-NOT-SUPPORTED-DIALECT"},
      {"DATE_PART(t, 'century')", "DATE-PART-NOT-SUPPORTED-DIALECT"},
      {"DATE_PART(t, 'weekday')", "DATE-PART-NOT-SUPPORTED-DIALECT"},
      {"EXTRACT(NANOSECOND FROM t)", "DATE-PART-NOT-SUPPORTED-DIALECT"},
      {"DATE_DIFF(t, t, 'decade')", "DATE-DIFF-NOT-SUPPORTED-DIALECT"},
      {"DATE_SUBTRACT(t, t, 'julian')", "DATE-SUBTRACT-NOT-SUPPORTED-DIALECT"},
  };
  expect_refused_at_unit(inputs, bound, refused, LanguageEnum::DATAFUSION);
  for (const char* call :
       {"DATE_TRUNC(t, 'MICROSECOND')", "DATE_TRUNC(d, 'Quarter')", "DATE_TRUNC(t, 'week')",
        "DATE_ADD(t, 'd', 2)", "DATE_ADD(d, 'Decades', 1)", "DATE_ADD(t, 'hrs', 3)",
        "DATE_ADD(t, 'us', 5)", "DATE_PART(t, 'isodow')", "DATE_PART(t, 'qtr')",
        "EXTRACT(DOY FROM t)", "DATE_DIFF(t, t, 'day')", "DATE_SUBTRACT(t, t, 'mins')",
        "DATE_PART(t, 'Quarters')", "DATE_DIFF(t, t, 'quarters')", "DATE_ADD(d, 'QUARTERS', 1)",
        "DATE_SUBTRACT(t, t, 'quarters')", "DATE_TRUNC(t, 'mon')", "DATE_TRUNC(d, 'days')",
        "DATE_TRUNC(t, 'Quarters')"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(call);
      const std::string sql = ts::compile_request(inputs + "SELECT t, X := " + call + bound,
                                                  LanguageEnum::DATAFUSION, emitter);
      EXPECT_NO_THROW(sqltree::parse_one(sql, "datafusion")) << sql;
      // Its date_part reads no plural: the quarter is written by its name.
      std::string folded = sql;
      for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(folded.find("'quarters'"), std::string::npos) << sql;
    }
  // A unit computed from constants would be read by the runtime alone, which stops the query on
  // a name it does not read ('months' to its date_trunc): it is refused at the unit, and the
  // same unit through CONST and @eval_as_literal is checked as a literal, and written by the
  // runtime's name.
  for (const char* call : {"DATE_TRUNC(t, LOWER('MONTHS'))", "DATE_TRUNC(d, LOWER('MONTH'))",
                           "DATE_PART(t, 'day' || '')", "EXTRACT(DAY FROM t)"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(call);
      const std::string text = inputs + "SELECT t, X := " + call + bound;
      const bool computed = std::string_view(call).find('(') != std::string_view::npos &&
                            std::string_view(call).find("EXTRACT") == std::string_view::npos;
      try {
        ts::compile_request(text, LanguageEnum::DATAFUSION, emitter);
        EXPECT_FALSE(computed) << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_TRUE(computed) << e.message;
        EXPECT_EQ(e.code, std::string_view(call).starts_with("DATE_TRUNC")
                              ? "DATE-TRUNC-NOT-SUPPORTED-DIALECT"
                              : "DATE-PART-NOT-SUPPORTED-DIALECT");
        EXPECT_TRUE(e.message.find("takes its unit as a literal text") != std::string::npos)
            << e.message;
        ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
        const std::string c = call;
        EXPECT_EQ(e.location->front().column,
                  static_cast<std::int64_t>(text.find(c.substr(c.find(", ") + 2))))
            << e.message;
      }
    }
  for (const auto& [unit, code] : {std::pair<const char*, const char*>{"'month'", ""},
                                   {"'months'", ""},
                                   {"'fortnight'", "DATE-TRUNC-NOT-SUPPORTED-DIALECT"}})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(unit);
      const std::string text = "CONST u := " + std::string(unit) + "\n" + inputs +
                               "SELECT t, X := DATE_TRUNC(t, @eval_as_literal(u))" + bound;
      std::string got;
      try {
        ts::compile_request(text, LanguageEnum::DATAFUSION, emitter);
      } catch (const shared::UserException& e) {
        got = e.code;
      }
      EXPECT_EQ(got, code);
    }
}

// On the serving back end a difference by another of DuckDB's names of the day, the month or the
// year ('Days', 'mons', 'yrs') counts as the unit itself does, from the calendar, where the month
// part of the span between the two ends was read (0 months from January to March).
TEST_F(DateRequests, TheServingDifferenceReadsDuckDbsNamesOfItsCalendarUnits) {
  const std::string inputs =
      "WITH a := INPUT(DATE), b := INPUT(DATE) SELECT a, x := DATE_DIFF(a, b, ";
  const std::string bound = ") FOR (a, b) := BIND_VALUES(ARRAY[ROW(DATE '2024-03-01', DATE "
                            "'2024-01-31'), ROW(NULL::DATE, DATE '2024-01-31')])";
  const std::pair<const char*, const char*> named[] = {
      {"'Days'", "'day'"},     {"'d'", "'day'"},    {"'mons'", "'month'"},
      {"'Months'", "'month'"}, {"'yrs'", "'year'"}, {"'Y'", "'year'"}};
  // The step that computes the difference (the generated names of the others follow the text).
  const auto difference = [&](const char* unit) {
    const std::string sql =
        ts::compile_request(inputs + unit + bound, LanguageEnum::DATAFUSION, SqlEmitter::SQLGLOT);
    const std::size_t at = sql.find("step_x__w0 AS (");
    return at == std::string::npos ? sql : sql.substr(at, sql.find("FROM step_a", at) - at);
  };
  for (const auto& [alias, unit] : named) {
    SCOPED_TRACE(alias);
    EXPECT_EQ(difference(alias), difference(unit));
  }
  EXPECT_EQ(after_key("WITH a := INPUT(DATE), b := INPUT(DATE) SELECT a, m := DATE_DIFF(a, b, "
                      "'mons'), d := DATE_DIFF(a, b, 'Days') FOR (a, b) := BIND_VALUES(ARRAY["
                      "ROW(DATE '2024-03-01', DATE '2024-01-31')])"),
            "2|30");
}

// DATE_SUBTRACT by month or year on the serving back end counts complete months as DuckDB's
// date_sub does (month ends, leap days, the time of day, negative spans, dates before 1970), by
// any of DuckDB's names of the unit and through both emitters, where it read the span's month
// part (0 from March 15 to June 1). The serving SQL of the request is read into DuckDB's dialect
// and run there beside date_sub itself.
TEST_F(DateRequests, TheServingElapsedMonthsAndYearsCountAsDuckDbsDateSub) {
  const char* const pairs[][2] = {{"2024-06-01 00:00:00", "2024-03-15 00:00:00"},
                                  {"2024-02-01 00:00:00", "2024-01-31 00:00:00"},
                                  {"2024-02-29 00:00:00", "2024-01-31 00:00:00"},
                                  {"2024-02-29 00:00:00", "2024-01-29 12:00:00"},
                                  {"2024-02-29 10:00:00", "2024-01-31 12:00:00"},
                                  {"2024-02-28 00:00:00", "2024-01-31 00:00:00"},
                                  {"2023-02-28 00:00:00", "2023-01-31 00:00:00"},
                                  {"2024-04-30 12:00:00", "2024-03-30 10:00:00"},
                                  {"2024-04-30 10:00:00", "2024-03-31 12:00:00"},
                                  {"2024-03-15 00:00:00", "2024-06-01 00:00:00"},
                                  {"2024-01-31 00:00:00", "2024-02-29 00:00:00"},
                                  {"2024-03-15 10:00:00", "2024-04-15 09:00:00"},
                                  {"2024-04-15 09:00:00", "2024-03-15 10:00:00"},
                                  {"2025-02-28 00:00:00", "2024-02-29 00:00:00"},
                                  {"2024-02-29 00:00:00", "2025-02-28 00:00:00"},
                                  {"2028-02-29 00:00:00", "2024-02-29 00:00:00"},
                                  {"2024-03-14 23:59:59", "2023-03-15 00:00:00"},
                                  {"2023-03-15 00:00:00", "2024-03-14 23:59:59"},
                                  {"2024-05-31 00:00:00", "2024-02-29 12:00:00"},
                                  {"2024-06-30 00:00:00", "2024-05-31 00:00:00"},
                                  {"1969-03-01 00:00:00", "1969-01-31 00:00:00"},
                                  {"1960-02-29 10:00:00", "1960-01-31 12:00:00"},
                                  {"1969-12-31 23:59:59", "1969-11-30 23:59:59.5"},
                                  {"1970-01-31 00:00:00", "1969-12-31 12:00:00"},
                                  {"1900-03-31 00:00:00", "1900-02-28 00:00:00"},
                                  {"1969-01-31 00:00:00", "1970-02-28 00:00:00"},
                                  {"1969-11-30 00:00:00.5", "1970-01-31 00:00:00"},
                                  {"2024-03-31 00:00:00", "2024-02-29 00:00:01"}};
  std::string rows;
  for (const auto& [a, b] : pairs)
    rows +=
        std::string(rows.empty() ? "" : ", ") + "ROW(TIMESTAMP '" + a + "', TIMESTAMP '" + b + "')";
  const std::string bound = " FOR (a, b) := BIND_VALUES(ARRAY[" + rows +
                            ", ROW(NULL::TIMESTAMP, TIMESTAMP '2024-01-31 00:00:00'), "
                            "ROW(TIMESTAMP '2024-01-31 00:00:00', NULL::TIMESTAMP)])";
  const std::string inputs = "WITH a := INPUT(TIMESTAMP), b := INPUT(TIMESTAMP) SELECT a, b, ";
  std::string rows_as_structs = "{'a': NULL::TIMESTAMP, 'b': TIMESTAMP '2024-01-31 00:00:00'}, "
                                "{'a': TIMESTAMP '2024-01-31 00:00:00', 'b': NULL::TIMESTAMP}";
  for (const auto& [a, b] : pairs)
    rows_as_structs += std::string(", {'a': TIMESTAMP '") + a + "', 'b': TIMESTAMP '" + b + "'}";
  // DuckDB's own count, from its request.
  const auto expected = [&](const char* unit) {
    return ts::duckdb_rows(
        "SELECT a::VARCHAR, b::VARCHAR, date_sub('" + std::string(unit) +
        "', b, a)::VARCHAR FROM (" +
        ts::compile_request(inputs + "x := 1" + bound, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT) +
        ") ORDER BY ALL");
  };
  for (const auto& [call, unit] : {std::pair{"DATE_SUBTRACT(a, b, 'month')", "month"},
                                   {"DATE_SUBTRACT(a, b, 'Months')", "month"},
                                   {"DATE_SUBTRACT(a, b, 'mon')", "month"},
                                   {"DATE_SUBTRACT(a, b, 'year')", "year"},
                                   {"DATE_SUBTRACT(a, b, 'yrs')", "year"}}) {
    SCOPED_TRACE(call);
    const std::vector<std::string> want = expected(unit);
    ASSERT_EQ(want.size(), std::size(pairs) + 2);
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql =
          ts::compile_request(inputs + "x := " + call + bound, LanguageEnum::DATAFUSION, emitter);
      EXPECT_NO_THROW(sqltree::parse_one(sql, "datafusion")) << sql;
      // X's expression in its step, read as the runtime's SQL, written in DuckDB's dialect and
      // run over the same rows.
      std::string folded = sql;
      for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const std::size_t name = folded.find("as \"x\"");
      ASSERT_NE(name, std::string::npos) << sql;
      // The days and times of day are compared by their fields: the runtime's truncation of a
      // timestamp before 1970, and its span of two added to a third, are not DuckDB's.
      EXPECT_EQ(folded.find("date_trunc("), std::string::npos) << sql;
      const std::size_t from = folded.rfind("select", name) + 6;
      sqltree::NodePtr x;
      ASSERT_NO_THROW(
          x = sqltree::parse_one("SELECT " + sql.substr(from, name - from), "datafusion"))
          << sql;
      EXPECT_EQ(ts::duckdb_rows(
                    "SELECT a::VARCHAR, b::VARCHAR, x::VARCHAR FROM (" + x->sql("duckdb") +
                    " AS x, a, b FROM (SELECT UNNEST(t, recursive := true) FROM (SELECT UNNEST([" +
                    rows_as_structs + "]) AS t))) ORDER BY ALL"),
                want)
          << sql;
    }
  }
}

// DuckDB's difference by a unit a column gives, also one computed by another feature, counts the
// boundaries between both ends cut to the unit (a second crossed just before 1970, the Mondays of
// weeks, centuries from their first year), with a NULL unit or end giving NULL.
TEST_F(DateRequests, TheDifferenceByAUnitAColumnGivesReadsItFromItsColumn) {
  ts::expect_lambda_free_rows_at_every_level(
      "WITH k := INPUT(BIGINT), a := INPUT(TIMESTAMP), d := INPUT(DATE), u := INPUT(VARCHAR), "
      "v := UPPER(u), r := DATE_DIFF(a, TIMESTAMP '1969-12-31 23:59:59.5', u), "
      "s := DATE_DIFF(d, DATE '2000-12-31', v), t := DATE_DIFF(DATE_ADD(a, 'day', 1), a, v) "
      "SELECT k, r, s, t FOR (k, a, d, u) := BIND_VALUES(ARRAY["
      "ROW(1, TIMESTAMP '1970-01-01 00:00:00.5', DATE '2001-01-01', 'second'), "
      "ROW(2, TIMESTAMP '2024-03-04 10:00:00', DATE '2024-03-03', 'Weeks'), "
      "ROW(3, TIMESTAMP '2001-01-01 00:00:00', DATE '2001-01-01', 'century'), "
      "ROW(4, NULL::TIMESTAMP, DATE '3001-01-01', 'MIL'), "
      "ROW(5, TIMESTAMP '1969-12-31 23:59:59.9', NULL::DATE, 'day'), "
      "ROW(6, TIMESTAMP '2024-01-01 00:00:00', DATE '2024-01-01', NULL::VARCHAR), "
      "ROW(7, TIMESTAMP '2024-05-17 13:00:00', DATE '2024-07-01', 'quarter')]) ORDER BY k",
      {"1|1|86400|86400", "2|2827|1209|0", "3|1|1|0", "4|NULL|2|NULL", "5|0|NULL|1",
       "6|NULL|NULL|NULL", "7|218|95|0"});
}

// DuckDB's sum of a date or a timestamp and an amount a column gives, also one computed by
// another feature, of a unit written in the request (by any of its names, in any case): the
// calendar's month ends and leap days, negative amounts, milliseconds and microseconds, NULL
// rows. An amount past the interval's range stops the query, with the cast's own words.
TEST_F(DateRequests, AnAmountAColumnGivesMovesADateByTheUnitWritten) {
  ts::expect_lambda_free_rows_at_every_level(
      "WITH k := INPUT(BIGINT), d := INPUT(DATE), t := INPUT(TIMESTAMP), n := INPUT(BIGINT), "
      "m := n * 2, a := DATE_ADD(d, 'day', n), b := DATE_ADD(d, 'Weeks', m), "
      "c := DATE_ADD(d, 'quarter', n), h := DATE_ADD(t, 'ms', m), "
      "f := DATE_ADD(t, 'century', n), g := DATE_ADD(t, 'us', n) "
      "SELECT k, a, b, c, h, f, g FOR (k, d, t, n) := BIND_VALUES(ARRAY["
      "ROW(1, DATE '2024-01-31', TIMESTAMP '2024-02-29 23:59:59.999', 1), "
      "ROW(2, DATE '2024-03-31', TIMESTAMP '2024-03-31 00:00:00', -5), "
      "ROW(3, NULL::DATE, NULL::TIMESTAMP, 2), "
      "ROW(4, DATE '2024-01-31', TIMESTAMP '2024-01-31 12:00:00', NULL::BIGINT), "
      "ROW(5, DATE '2000-02-29', TIMESTAMP '2000-02-29 00:00:00', 0)]) ORDER BY k",
      {"1|2024-02-01|2024-02-14|2024-04-30|2024-03-01 00:00:00.001|2124-02-29 23:59:59.999|"
       "2024-02-29 23:59:59.999001",
       "2|2024-03-26|2024-01-21|2022-12-31|2024-03-30 23:59:59.99|1524-03-31 00:00:00|"
       "2024-03-30 23:59:59.999995",
       "3|NULL|NULL|NULL|NULL|NULL|NULL", "4|NULL|NULL|NULL|NULL|NULL|NULL",
       "5|2000-02-29|2000-02-29|2000-02-29|2000-02-29 00:00:00|2000-02-29 00:00:00|"
       "2000-02-29 00:00:00"});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const auto rows = ts::duckdb_rows(ts::compile_request(
        "WITH d := INPUT(DATE), n := INPUT(BIGINT), a := DATE_ADD(d, 'day', n) SELECT a FOR (d, "
        "n) := BIND_VALUES(ARRAY[ROW(DATE '2024-01-31', 1), ROW(DATE '2024-01-31', 3000000000)])",
        LanguageEnum::DUCKDB, emitter));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find("error: Invalid Input Error: Type INT64 with value 3000000000 can't be "
                           "cast because the value is out of range for the destination type INT32"),
              std::string::npos)
        << rows[0];
  }
}

// On the serving back end a difference by a unit a column gives counts as the same unit written in
// the request does, by any of DuckDB's names and in any case, where the runtime's date_part was
// handed the column and refused it; a NULL or unknown unit gives NULL, and the unit is written
// once. The serving SQL of X is read into DuckDB's dialect and run there over the same rows.
TEST_F(DateRequests, TheServingDifferenceByAUnitAColumnGivesCountsAsByALiteral) {
  const std::string inputs =
      "WITH a := INPUT(TIMESTAMP), b := INPUT(TIMESTAMP), u := INPUT(VARCHAR) SELECT a, b, u, ";
  const std::string bound = " FOR (a, b) := BIND_VALUE(ROW(TIMESTAMP '2024-03-01 10:00:00', "
                            "TIMESTAMP '2024-01-31 12:00:00')), u := BIND_VALUE('day')";
  const std::string rows = "SELECT UNNEST([{'a': TIMESTAMP '2024-03-01 10:00:00', 'b': TIMESTAMP "
                           "'2024-01-31 12:00:00'}, {'a': TIMESTAMP '2023-01-31 00:00:00', 'b': "
                           "TIMESTAMP '2024-06-30 23:00:00'}, {'a': NULL, 'b': TIMESTAMP "
                           "'2024-01-31 12:00:00'}], recursive := true)";
  const auto x_of = [&](const std::string& call, SqlEmitter emitter,
                        const std::string& level = "default") {
    return serving_x_as_duckdb(inputs + "x := " + call + bound, emitter, level);
  };
  const auto run = [&](const std::string& x, const std::string& unit) {
    return ts::duckdb_rows("SELECT x::VARCHAR FROM (" + x + " AS x, a FROM (SELECT *, " + unit +
                           " AS u FROM (" + rows + "))) ORDER BY a NULLS LAST");
  };
  const char* const units[] = {"day",  "Days", "month",  "mon",  "year",  "YRS",
                               "hour", "h",    "minute", "week", "second"};
  for (const char* function : {"DATE_DIFF", "DATE_SUBTRACT"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(function);
      const std::string by_column = x_of(std::string(function) + "(a, b, u)", emitter);
      // The unit is read once, and no date_part is handed it.
      std::string folded = by_column;
      std::erase_if(folded, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
      for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::size_t reads = 0;
      for (std::size_t at = folded.find("\"u\""); at != std::string::npos;
           at = folded.find("\"u\"", at + 1))
        ++reads;
      EXPECT_EQ(reads, 1u) << by_column;
      for (const char* unit : units) {
        SCOPED_TRACE(unit);
        const std::string lit = std::string("'") + unit + "'";
        EXPECT_EQ(run(by_column, lit),
                  run(x_of(std::string(function) + "(a, b, " + lit + ")", emitter), lit));
      }
      for (const char* unknown : {"NULL", "'fortnight'", "' day'"})
        EXPECT_EQ(run(by_column, unknown), (std::vector<std::string>{"NULL", "NULL", "NULL"}))
            << unknown;
      // A named level reads the SQL again: the unit stays the one read once.
      EXPECT_EQ(run(x_of(std::string(function) + "(a, b, u)", emitter, "flat"), "'Months'"),
                run(by_column, "'Months'"));
    }
}

// The serving runtime's date_trunc reads a unit by one name only: DuckDB's other names of it
// ('Days', 'mins', 'quarters', 'us') are written as that name, as its other date functions are
// given them, through both emitters; the rows are DuckDB's, NULL ones included.
TEST_F(DateRequests, TheServingTruncationReadsDuckDbsNamesOfAUnit) {
  // Of a TIMESTAMP and of a DATE, each given back as its own type.
  const auto value = [](const std::string& type) {
    return type + (type == "DATE" ? " '2024-05-17'" : " '2024-05-17 13:45:12.345678'");
  };
  const auto request = [&](const std::string& type, const std::string& unit) {
    return "WITH a := INPUT(" + type + ") SELECT a, x := DATE_TRUNC(a, '" + unit +
           "') FOR a := BIND_VALUES(ARRAY[" + value(type) + ", NULL::" + type + "])";
  };
  const std::pair<const char*, const char*> named[] = {
      {"Days", "day"},         {"d", "day"},
      {"hours", "hour"},       {"mins", "minute"},
      {"secs", "second"},      {"msecs", "millisecond"},
      {"us", "microsecond"},   {"weeks", "week"},
      {"Months", "month"},     {"mon", "month"},
      {"quarters", "quarter"}, {"yrs", "year"}};
  for (const std::string type : {"TIMESTAMP", "DATE"})
    for (const auto& [alias, unit] : named) {
      SCOPED_TRACE(type + " " + alias);
      const std::vector<std::string> duckdb = ts::duckdb_rows(
          "SELECT x::TIMESTAMP::VARCHAR FROM (" +
          ts::compile_request(request(type, alias), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT) +
          ") ORDER BY a NULLS LAST");
      ASSERT_EQ(duckdb.size(), 2u);
      EXPECT_EQ(duckdb.back(), "NULL");
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        const std::string x = serving_x_as_duckdb(request(type, alias), emitter);
        EXPECT_EQ(x, serving_x_as_duckdb(request(type, unit), emitter));
        std::string folded = x;
        for (char& c : folded)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(folded.find("'" + std::string(unit) + "'"), std::string::npos) << x;
        EXPECT_EQ(ts::duckdb_rows("SELECT x::TIMESTAMP::VARCHAR FROM (" + x + " AS x, a FROM " +
                                  "(SELECT UNNEST([" + value(type) +
                                  ", NULL]) AS a)) ORDER BY a NULLS LAST"),
                  duckdb)
            << x;
      }
    }
}

// A TIMESTAMP truncated on the serving runtime is the TIMESTAMP the feature is declared, by a day
// or a longer unit too (the runtime's date_trunc of a day or longer is read as a DATE by the
// engines standing in for it); a DATE stays a DATE. Through both emitters at several optimisation
// levels, a NULL row included, the values DuckDB gives.
TEST_F(DateRequests, TheServingTruncationOfATimestampIsATimestamp) {
  const auto request = [](const std::string& type, const std::string& unit) {
    const std::string value =
        type + (type == "DATE" ? " '2024-05-17'" : " '2024-05-17 13:45:12.345678'");
    return "WITH a := INPUT(" + type + ") SELECT a, x := DATE_TRUNC(a, '" + unit +
           "') FOR a := BIND_VALUES(ARRAY[" + value + ", NULL::" + type + "])";
  };
  const char* const units[] = {"day", "Month", "quarter", "YEAR", "week", "hour"};
  for (const std::string type : {"TIMESTAMP", "DATE"})
    for (const char* unit : units) {
      SCOPED_TRACE(type + " " + unit);
      const std::string duckdb_sql =
          ts::compile_request(request(type, unit), LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT);
      const std::vector<std::string> expected =
          ts::duckdb_rows("SELECT typeof(x), x::VARCHAR FROM (" + duckdb_sql + ") ORDER BY a");
      ASSERT_EQ(expected.size(), 2u);
      EXPECT_TRUE(expected.front().starts_with(type + "|")) << expected.front();
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
        for (const std::string level : {"none", "default", "flat_collapsed_opt"}) {
          SCOPED_TRACE(level);
          // The flat levels name the step a column comes from; here it comes from one row set.
          const std::string x =
              std::regex_replace(serving_x_as_duckdb(request(type, unit), emitter, level),
                                 std::regex(R"re(\bstep_\w+\.)re"), "");
          EXPECT_EQ(ts::duckdb_rows("SELECT typeof(x), x::VARCHAR FROM (" + x +
                                    " AS x, a FROM (SELECT UNNEST([" +
                                    (type == "DATE" ? "DATE '2024-05-17'"
                                                    : "TIMESTAMP '2024-05-17 13:45:12.345678'") +
                                    ", NULL]) AS a)) ORDER BY a"),
                    expected)
              << x;
        }
    }
}

// A clock unit or a quarter on the serving runtime counts the hours (minutes, seconds, parts of
// a second, weeks, quarters) between the ends, as DuckDB does, where the span's own field was read
// (22 of 29 days and 22 hours; 0 ms of a span of whole seconds): by a literal unit and by one a
// column gives, through both emitters, over negative spans, spans of 1 us across a second, a
// year or the epoch, and spans across midnight and month ends, NULL rows included.
TEST_F(DateRequests, TheServingDifferenceByAClockUnitCountsAsDuckDb) {
  const std::string inputs =
      "WITH a := INPUT(TIMESTAMP), b := INPUT(TIMESTAMP), u := INPUT(VARCHAR) SELECT a, b, u, ";
  const std::string pairs[][2] = {{"2024-03-01 10:00:00", "2024-01-31 12:00:00"},
                                  {"2024-01-31 12:00:00", "2024-03-01 10:00:00"},
                                  {"2024-03-01 00:00:01", "2024-02-29 23:59:59"},
                                  {"2024-02-29 23:59:59", "2024-03-01 00:00:01"},
                                  {"2024-05-01 00:30:00.5", "2024-04-30 23:45:59.75"},
                                  {"2024-01-08 00:00:00", "2024-01-07 23:00:00"},
                                  {"2024-01-21 09:00:00", "2024-01-01 10:00:00"},
                                  {"2024-04-01 00:00:00", "2023-12-31 23:59:59.999999"},
                                  {"2023-12-31 23:59:59.999999", "2024-04-01 00:00:00"},
                                  {"2024-03-01 00:00:00", "2024-02-29 23:59:59.999999"},
                                  {"1970-01-01 00:00:00.0005", "1969-12-31 23:59:59.9995"}};
  std::string bound = " FOR (a, b) := BIND_VALUES(ARRAY[", rows = "SELECT UNNEST([";
  for (const auto& [a, b] : pairs) {
    bound += "ROW(TIMESTAMP '" + a + "', TIMESTAMP '" + b + "'), ";
    rows += "{'a': TIMESTAMP '" + a + "', 'b': TIMESTAMP '" + b + "'}, ";
  }
  bound += "ROW(NULL::TIMESTAMP, TIMESTAMP '2024-01-31 12:00:00')])";
  rows += "{'a': NULL, 'b': TIMESTAMP '2024-01-31 12:00:00'}], recursive := true)";
  for (const char* function : {"DATE_DIFF", "DATE_SUBTRACT"})
    for (const char* unit : {"hour", "Hours", "minute", "second", "week", "millisecond", "ms", "us",
                             "microsecond", "quarter", "QUARTER", "quarters", "Quarters"}) {
      SCOPED_TRACE(std::string(function) + " " + unit);
      const std::string request = inputs + "x := " + function + "(a, b, '" + unit + "')" + bound +
                                  ", u := BIND_VALUE('" + unit + "')";
      std::vector<std::string> want;
      for (const std::string& row : rows_of(request))
        want.push_back(row.substr(row.rfind('|') + 1));
      std::sort(want.begin(), want.end());
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
        for (const char* level : {"default", "flat"})
          for (const std::string& call : {std::string(function) + "(a, b, '" + unit + "')",
                                          std::string(function) + "(a, b, u)"}) {
            SCOPED_TRACE(call + " " + level);
            const std::string x = serving_x_as_duckdb(inputs + "x := " + call + bound +
                                                          ", u := BIND_VALUE('" + unit + "')",
                                                      emitter, level);
            std::vector<std::string> got =
                ts::duckdb_rows("SELECT COALESCE(x::VARCHAR, 'NULL') FROM (" + x +
                                " AS x FROM (SELECT *, '" + unit + "' AS u FROM (" + rows + ")))");
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want) << x;
          }
    }
}

// The serving runtime's interval texts have no quarter: DATE_ADD by a quarter there is three
// months, as DuckDB reads it, for a literal unit and for one a column gives (in any case, NULL
// included), where the runtime refused the interval text. Its SQL is read into DuckDB's dialect
// and run over the same rows as DuckDB's own request.
TEST_F(DateRequests, TheServingDateAddByAQuarterIsThreeMonths) {
  const std::string inputs = "WITH t := INPUT(TIMESTAMP), d := CAST(t AS DATE), u := "
                             "INPUT(VARCHAR), n := INPUT(BIGINT) SELECT t, u, n, ";
  const std::string bound =
      " FOR CROSS t := BIND_VALUES(ARRAY[TIMESTAMP '2024-01-31 10:00:00', NULL::TIMESTAMP]), "
      "(u, n) := BIND_VALUES(ARRAY[ROW('Quarter', 1), ROW('quarters', -2), ROW('mon', 1), "
      "ROW('d', 3), ROW(NULL::VARCHAR, 1), ROW('quarter', NULL::BIGINT)])";
  const std::string rows =
      "SELECT * FROM (SELECT UNNEST([TIMESTAMP '2024-01-31 10:00:00', NULL]) AS t) CROSS JOIN "
      "(SELECT UNNEST([{'u': 'Quarter', 'n': 1}, {'u': 'quarters', 'n': -2}, {'u': 'mon', 'n': "
      "1}, {'u': 'd', 'n': 3}, {'u': NULL, 'n': 1}, {'u': 'quarter', 'n': NULL}], recursive := "
      "true))";
  for (const char* call : {"DATE_ADD(t, u, n)", "DATE_ADD(d, u, n)", "DATE_ADD(t, 'quarter', n)",
                           "DATE_ADD(d, 'Quarter', n)", "DATE_ADD(t, 'quarter', 5)",
                           "DATE_ADD(t, 'quarters', n)", "DATE_ADD(d, 'QUARTERS', 5)"}) {
    SCOPED_TRACE(call);
    std::vector<std::string> want;
    for (const std::string& row : rows_of(inputs + "x := " + call + bound))
      want.push_back(row.substr(row.rfind('|') + 1));
    std::sort(want.begin(), want.end());
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string x = serving_x_as_duckdb(inputs + "x := " + call + bound, emitter);
      std::string folded = x;
      for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // A quarter is never a unit of the interval text, only a name the unit is matched with.
      std::erase_if(folded, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
      if (std::string_view(call).find('\'') != std::string_view::npos)
        EXPECT_EQ(folded.find("quarter"), std::string::npos) << x;
      else
        EXPECT_NE(folded.find("when'quarter'then'month'"), std::string::npos) << x;
      std::vector<std::string> got = ts::duckdb_rows("SELECT x::VARCHAR FROM (" + x +
                                                     " AS x FROM (SELECT *, CAST(t AS DATE) AS "
                                                     "d FROM (" +
                                                     rows + ")))");
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want) << x;
    }
  }
}

// The serving SQL of a difference is the same through both emitters for every unit, given as a
// literal by any of its names or as a column: the template road counts calendar months and years
// as the tree road does, where it read the month part of the span (0 from January to March).
TEST_F(DateRequests, TheServingDifferenceIsTheSameOnBothEmitters) {
  const std::string inputs =
      "WITH a := INPUT(DATE), b := INPUT(DATE), u := INPUT(VARCHAR) SELECT a, u, x := ";
  const std::string bound =
      " FOR (a, b, u) := BIND_VALUES(ARRAY[ROW(DATE '2024-03-01', DATE "
      "'2024-01-31', 'month'), ROW(NULL::DATE, DATE '2024-01-31', NULL::VARCHAR)])";
  const auto normal = [](std::string sql) {
    std::erase_if(sql, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    for (char& c : sql)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return sql;
  };
  for (const char* call :
       {"DATE_DIFF(a, b, 'month')", "DATE_DIFF(a, b, 'Months')", "DATE_DIFF(a, b, 'mon')",
        "DATE_DIFF(a, b, 'year')", "DATE_DIFF(a, b, 'yrs')", "DATE_DIFF(a, b, 'day')",
        "DATE_DIFF(a, b, 'Days')", "DATE_DIFF(a, b, 'week')", "DATE_DIFF(a, b, 'hour')",
        "DATE_DIFF(a, b, 'quarter')", "DATE_DIFF(a, b, u)", "DATE_SUBTRACT(a, b, 'month')",
        "DATE_SUBTRACT(a, b, 'year')", "DATE_SUBTRACT(a, b, 'day')", "DATE_SUBTRACT(a, b, u)"}) {
    SCOPED_TRACE(call);
    std::vector<std::string> sqls;
    for (SqlEmitter emitter : {SqlEmitter::SQLGLOT, SqlEmitter::JINJA}) {
      const std::string sql =
          ts::compile_request(inputs + call + bound, LanguageEnum::DATAFUSION, emitter);
      EXPECT_NO_THROW(sqltree::parse_one(sql, "datafusion")) << sql;
      // The expression of X, between its step's SELECT and its name (the steps' names differ).
      const std::string text = normal(sql);
      const std::size_t name = text.find("as\"x\",");
      const std::size_t from = text.rfind("select", name);
      ASSERT_NE(name, std::string::npos) << text;
      sqls.push_back(text.substr(from + 6, name - from - 6));
    }
    EXPECT_EQ(sqls[0], sqls[1]);
  }
}

// The day of the ISO week is Monday = 1 to Sunday = 7 on every engine (DuckDB's 'isodow' of a
// Sunday is 7): the serving runtime's 'isodow' counts from Monday = 0 and its 'dow' from
// Sunday = 0, so both are moved there, in any case and on both emitters.
TEST_F(DateRequests, TheServingDayOfTheIsoWeekCountsFromMondayOne) {
  EXPECT_EQ(value_of("DATE_PART(TIMESTAMP '2024-03-17 10:00:00', 'isodow')"), "7");
  const std::string query = "WITH t := INPUT(TIMESTAMP) SELECT t, a := DATE_PART(t, 'ISODOW'), "
                            "b := DATE_PART(t, 'isodow'), c := DATE_PART(t, 'Dow') FOR t := "
                            "BIND_VALUES(ARRAY[TIMESTAMP '2024-03-17 10:00:00', NULL::TIMESTAMP])";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    std::string sql = ts::compile_request(query, LanguageEnum::DATAFUSION, emitter);
    EXPECT_NO_THROW(sqltree::parse_one(sql, "datafusion")) << sql;
    std::erase_if(sql, [](char c) { return c == ' ' || c == '\n'; });
    for (char& c : sql)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    SCOPED_TRACE(sql);
    EXPECT_NE(sql.find("(date_part('isodow',\"t\")+1)"), std::string::npos);
    EXPECT_NE(sql.find("date_part('dow',\"t\")+6)%7+1"), std::string::npos);
    EXPECT_EQ(sql.find("date_part('isodow',\"t\")+6"), std::string::npos);
  }
}

// The period bounds and lengths of a unit read from a column on the serving runtime: neither
// emitter calls a function the runtime lacks (DATE_DIFF, error), and a unit no period has gives
// NULL on both, as the syntax tree gives it there.
TEST_F(DateRequests, TheServingPeriodsOfAUnitFromAColumnAreTheRuntimesSql) {
  const std::string query =
      "WITH x := INPUT(TIMESTAMP), u := INPUT(VARCHAR) SELECT x, u, l := LAST_DAY_OF(x, u), "
      "f := FIRST_DAY_OF(x, u), d := DAYS_IN(x, u) FOR (x, u) := BIND_VALUES(ARRAY["
      "ROW(TIMESTAMP '2024-02-29 10:11:12.5', 'Month'), ROW(TIMESTAMP '2024-12-31 23:59:59', "
      "'week'), ROW(TIMESTAMP '2024-07-01 00:00:00', ' half '), ROW(NULL::TIMESTAMP, 'year'), "
      "ROW(TIMESTAMP '2023-02-14 00:00:00', 'half'), ROW(TIMESTAMP '2023-05-05 00:00:00', "
      "'QUARTER'), ROW(TIMESTAMP '2023-05-05 00:00:00', NULL::VARCHAR), "
      "ROW(TIMESTAMP '2023-05-05 00:00:00', 'bogus')])";
  const std::regex missing("\\b(error|date_diff)\\s*\\(", std::regex::icase);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(query, LanguageEnum::DATAFUSION, emitter);
    EXPECT_NO_THROW(sqltree::parse_one(sql, "datafusion")) << sql;
    EXPECT_FALSE(std::regex_search(sql, missing)) << sql;
  }
  ts::expect_rows_on_serving_in_duckdb(
      {{query,
        {"x", "u", "l", "f", "d"},
        {"2024-02-29 10:11:12.5|Month|2024-02-29 00:00:00|2024-02-01 00:00:00|29",
         "2024-12-31 23:59:59|week|2025-01-05 00:00:00|2024-12-30 00:00:00|NULL",
         "2024-07-01 00:00:00| half |2024-12-31 00:00:00|2024-07-01 00:00:00|184",
         "NULL|year|NULL|NULL|NULL",
         "2023-02-14 00:00:00|half|2023-06-30 00:00:00|2023-01-01 00:00:00|181",
         "2023-05-05 00:00:00|QUARTER|2023-06-30 00:00:00|2023-04-01 00:00:00|91",
         "2023-05-05 00:00:00|NULL|NULL|NULL|NULL", "2023-05-05 00:00:00|bogus|NULL|NULL|NULL"}}});
}

// Trino's EXTRACT has a field for some parts only: the day of week, the ISO week and its year
// and the day of the year are written as Trino's own fields, by DuckDB's names too, and give
// DuckDB's rows; a part without a field is refused at the unit on both emitters, also written
// as EXTRACT's keyword.
TEST_F(DateRequests, TrinoExtractsOnlyThePartsItHasAFieldFor) {
  const std::string inputs = "WITH t := INPUT(TIMESTAMP) ";
  const std::string bound = " FOR t := BIND_VALUES(ARRAY[TIMESTAMP '2024-03-17 10:30:45', "
                            "TIMESTAMP '2021-01-01 00:00:00', NULL::TIMESTAMP])";
  const std::pair<const char*, const char*> refused[] = {
      {"DATE_PART(t, 'epoch')", "DATE-PART-NOT-SUPPORTED-DIALECT"},
      {"DATE_PART(t, 'milliseconds')", "DATE-PART-NOT-SUPPORTED-DIALECT"},
      {"DATE_PART(t, 'century')", "DATE-PART-NOT-SUPPORTED-DIALECT"},
      {"DATE_PART(t, ' day')", "DATE-PART-NOT-SUPPORTED-DIALECT"},
      {"EXTRACT(MICROSECOND FROM t)", "DATE-PART-NOT-SUPPORTED-DIALECT"},
  };
  expect_refused_at_unit(inputs, bound, refused, LanguageEnum::TRINO);
  const std::string nulls = "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL";
  ts::expect_rows_on_trino_read_into_duckdb(
      {{inputs +
            "SELECT a := DATE_PART(t, 'isoyear'), b := DATE_PART(t, 'YOW'), "
            "c := EXTRACT(DOW FROM t), d := DATE_PART(t, 'weekday'), "
            "k := DATE_PART(t, 'week'), f := EXTRACT(DOY FROM t), "
            "g := DATE_PART(t, 'dayofmonth'), h := DATE_PART(t, 'second')" +
            bound,
        {"A", "B", "C", "D", "K", "F", "G", "H"},
        {"2024|2024|7|7|11|77|17|45", "2020|2020|5|5|53|1|1|0", nulls}}});
}

// TO_ISO8601 of a date writes its midnight and of a timestamp its whole seconds on every engine:
// Trino's own TO_ISO8601 wrote a date without its time and a timestamp with its milliseconds.
TEST_F(DateRequests, IsoTextsOfDatesAndTimestampsAreTheSameOnTrino) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), d := INPUT(DATE), t := INPUT(TIMESTAMP) SELECT k, a := "
       "TO_ISO8601(d), b := TO_ISO8601(t), c := TO_ISO8601(DATE_ADD(t, 'day', k)) FOR (k, d, t) := "
       "BIND_VALUES(ARRAY[ROW(1, DATE '2024-02-29', TIMESTAMP '2024-03-15 10:30:00.25'), ROW(2, "
       "DATE '0044-03-15', TIMESTAMP '1999-12-31 23:59:59.999'), ROW(3, NULL::DATE, "
       "NULL::TIMESTAMP)]);",
       {"K", "A", "B", "C"},
       {"1|2024-02-29T00:00:00|2024-03-15T10:30:00|2024-03-16T10:30:00",
        "2|0044-03-15T00:00:00|1999-12-31T23:59:59|2000-01-02T23:59:59", "3|NULL|NULL|NULL"}},
      // A text that is no ISO 8601 timestamp reads as NULL, not a failed query; an offset gives
      // the instant's time in UTC, which TO_ISO8601 writes again.
      {"WITH k := INPUT(BIGINT), s := INPUT(VARCHAR), t := FROM_ISO8601_TIMESTAMP(s) SELECT k, t, "
       "i := TO_ISO8601(t) FOR (k, s) := BIND_VALUES(ARRAY[ROW(1, '2024-03-31T02:30:00+02:00'), "
       "ROW(2, 'garbage'), ROW(3, '2024-02-30T00:00:00'), ROW(4, NULL::VARCHAR), ROW(5, "
       "'2024-02-29T23:59:59')]);",
       {"K", "T", "I"},
       {"1|2024-03-31 00:30:00|2024-03-31T00:30:00", "2|NULL|NULL", "3|NULL|NULL", "4|NULL|NULL",
        "5|2024-02-29 23:59:59|2024-02-29T23:59:59"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// A text that is no ISO 8601 duration gives NULL, not the zero interval its lack of components
// would add up to; the interval's own text reads back.
TEST_F(DateRequests, FromIso8601IntervalGivesNullForATextThatIsNoDuration) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), s := INPUT(VARCHAR) SELECT k, i := FROM_ISO8601_INTERVAL(s), "
       "z := FROM_ISO8601_INTERVAL(s) IS NULL FOR (k, s) := BIND_VALUES(ARRAY[ROW(1, "
       "'2024-03-15T10:30:00'), ROW(2, 'PT1H30M'), ROW(3, NULL::VARCHAR), ROW(4, 'P1M-30DT'), "
       "ROW(5, ''), ROW(6, 'P1D extra'), ROW(7, 'PT0S')]);",
       {"K", "I", "Z"},
       {"1|NULL|true", "2|01:30:00|false", "3|NULL|true", "4|1 month -30 days|false", "5|NULL|true",
        "6|NULL|true", "7|00:00:00|false"}},
  };
  ts::expect_rows_at_every_level(cases);
}

// A component too large for an interval stops the query, whether the duration is written or bound,
// naming the feature and where its call is written; beside it an absent component still counts 0
// and a text that is no duration is still NULL.
TEST_F(DateRequests, FromIso8601IntervalStopsAtAComponentTooLarge) {
  const std::string bound = "WITH k := INPUT(BIGINT), s := INPUT(VARCHAR) SELECT k, "
                            "i := FROM_ISO8601_INTERVAL(s) FOR (k, s) := BIND_VALUES(ARRAY[ROW(1, "
                            "'PT1H'), ROW(2, NULL::VARCHAR), ROW(3, 'P1D extra'), ROW(4, ";
  const auto failure_at = [](const std::string& query) {
    return "error: Invalid Input Error: FROM_ISO8601_INTERVAL() of a duration with a component "
           "too large for an interval when defining feature I (line 1, column " +
           std::to_string(query.find("FROM_ISO8601_INTERVAL(")) + ").";
  };
  const std::string failure = failure_at(bound);
  std::vector<ts::RequestRowsCase> cases;
  for (const char* text :
       {"P99999999999999999999D", "P9999999999D", "P-99999999999999999999Y", "P3000000000M",
        "PT99999999999999999999H", "PT99999999999999999999M", "PT99999999999999999999.5S"})
    cases.push_back({bound + "'" + text + "')]);", {"K", "I"}, {failure}});
  const std::string written = "WITH k := INPUT(BIGINT) SELECT k, i := "
                              "FROM_ISO8601_INTERVAL('P99999999999999999999D') FOR k := "
                              "BIND_VALUES(ARRAY[1]);";
  cases.push_back({written, {"K", "I"}, {failure_at(written)}});
  cases.push_back({bound + "'P2147483647DT2562047H')]);",
                   {"K", "I"},
                   {"1|01:00:00", "2|NULL", "3|NULL", "4|2147483647 days 2562047:00:00"}});
  ts::expect_rows_at_every_level(cases);
}

// On Trino a duration read from a column is a DAY TO SECOND interval with DuckDB's rows, NULL for
// NULL and for a text that is no duration; a written one is read when the request compiles, years
// and months alone as a YEAR TO MONTH interval. The ISO text of an interval reads back.
TEST_F(DateRequests, FromIso8601IntervalReadsOnTrinoWhatOneTrinoIntervalHolds) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), s := INPUT(VARCHAR) SELECT k, i := FROM_ISO8601_INTERVAL(s), "
       "m := INTERVAL_TO_MS(i), r := TO_ISO8601(i), y := FROM_ISO8601_INTERVAL('P14M'), "
       "f := FROM_ISO8601_INTERVAL('PT-1.25S'), n := FROM_ISO8601_INTERVAL('2024-03-15') "
       "FOR (k, s) := BIND_VALUES(ARRAY[ROW(1, 'PT1H30M'), ROW(2, NULL::VARCHAR), "
       "ROW(3, 'P1DT-0.5S'), ROW(4, '2024-03-15T10:30:00'), ROW(5, 'PT0S'), "
       "ROW(6, 'P2DT3H4M5.25S'), ROW(7, 'P1D extra')]);",
       {"K", "I", "M", "R", "Y", "F", "N"},
       {"1|01:30:00|5400000|PT1H30M|1 year 2 months|-00:00:01.25|NULL",
        "2|NULL|NULL|NULL|1 year 2 months|-00:00:01.25|NULL",
        "3|1 day -00:00:00.5|86399500|PT23H59M59.5S|1 year 2 months|-00:00:01.25|NULL",
        "4|NULL|NULL|NULL|1 year 2 months|-00:00:01.25|NULL",
        "5|00:00:00|0|PT0S|1 year 2 months|-00:00:01.25|NULL",
        "6|2 days 03:04:05.25|183845250|P2DT3H4M5.25S|1 year 2 months|-00:00:01.25|NULL",
        "7|NULL|NULL|NULL|1 year 2 months|-00:00:01.25|NULL"}},
  };
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  // DuckDB's rows are the same; its interval keeps a day apart from its hours, which Trino's
  // count of milliseconds does not (its ISO text of the third row is P1DT-0.5S).
  std::vector<std::string> duckdb_rows;
  for (std::string row : cases[0].rows) {
    std::size_t at = 0;
    for (int bar = 0; bar < 3; ++bar)
      at = row.find('|', at) + 1;
    duckdb_rows.push_back(row.erase(at, row.find('|', at) + 1 - at));
  }
  ts::expect_rows_at_every_level({{cases[0].query, {"K", "I", "M", "Y", "F", "N"}, duckdb_rows}});
}

// What no one Trino interval holds is refused: a written duration with years or months beside
// days or a time, or a fraction of a millisecond, when the request compiles, at the text, on both
// emitters and at every level; a row of a column with one stops the query in its words.
TEST_F(DateRequests, FromIso8601IntervalRefusesOnTrinoWhatNoTrinoIntervalHolds) {
  for (const char* written : {"'P1MT1S'", "'P1Y2D'", "'PT0.0005S'"}) {
    const std::string text = "WITH k := INPUT(BIGINT) SELECT k, i := FROM_ISO8601_INTERVAL(" +
                             std::string(written) + ") FOR k := BIND_VALUES(ARRAY[1, 2]);";
    for (const char* level : {"default", "none", "flat_collapsed_opt"})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(text + " " + level + (emitter == SqlEmitter::JINJA ? " template" : " tree"));
        try {
          const std::string sql = ts::compile_request(text, LanguageEnum::TRINO, emitter, level);
          ADD_FAILURE() << "compiles: " << sql;
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "FROM-ISO8601-INTERVAL-NOT-SUPPORTED-DIALECT") << e.message;
          EXPECT_NE(e.message.find(std::string("FROM_ISO8601_INTERVAL() of ") + written +
                                   " is no single Trino interval"),
                    std::string::npos)
              << e.message;
          ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
          EXPECT_EQ(e.location->front().column, static_cast<std::int64_t>(text.find(written)))
              << e.message;
        }
      }
  }
  ts::expect_rows_on_trino_read_into_duckdb(
      {{"WITH k := INPUT(BIGINT), s := INPUT(VARCHAR) SELECT k, i := FROM_ISO8601_INTERVAL(s) "
        "FOR (k, s) := BIND_VALUES(ARRAY[ROW(1, 'PT1H'), ROW(2, 'P1M')]);",
        {"K", "I"},
        {"error: Invalid Input Error: FROM_ISO8601_INTERVAL() of a duration with years or months, "
         "or with a fraction of a millisecond, has no Trino interval when defining feature I "
         "(line 1, column 60)."}}});
}

// Trino's own TO_ISO8601 takes no interval: the duration text of Trino's count of milliseconds is
// written instead, each part with the count's sign and NULL for NULL, whether the interval is a
// bound column or another feature's result, beside a date's text.
TEST_F(DateRequests, TheIsoTextOfAnIntervalOnTrino) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), i := INPUT(INTERVAL), t := INPUT(TIMESTAMP) SELECT k, "
       "a := TO_ISO8601(i), b := TO_ISO8601(t - TIMESTAMP '2024-01-01 00:00:00'), "
       "d := TO_ISO8601(CAST(t AS DATE)), n := INTERVAL_TO_MS(i) FOR (k, i, t) := "
       "BIND_VALUES(ARRAY[ROW(1, INTERVAL '1 day 4 hours 5 minutes 6 seconds 250 milliseconds', "
       "TIMESTAMP '2024-01-02 03:00:00'), ROW(2, NULL::INTERVAL, NULL::TIMESTAMP), ROW(3, "
       "INTERVAL '0 seconds', TIMESTAMP '2023-12-31 23:59:59.5'), ROW(4, INTERVAL '7 minutes', "
       "TIMESTAMP '2024-01-01 00:01:00.05')]);",
       {"K", "A", "B", "D", "N"},
       {"1|P1DT4H5M6.25S|P1DT3H|2024-01-02T00:00:00|101106250", "2|NULL|NULL|NULL|NULL",
        "3|PT0S|PT-0.5S|2023-12-31T00:00:00|0", "4|PT7M|PT1M0.05S|2024-01-01T00:00:00|420000"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// A negative interval written in a request is one Trino literal with its sign before the fields,
// which Trino reads (a field with a sign of its own it refuses); amounts of both signs are summed.
// Trino's rows are DuckDB's, whether the interval is bound or a feature of its own, and for a
// negative amount of DATE_ADD.
TEST_F(DateRequests, NegativeIntervalsWrittenForTrinoKeepTheirRows) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), i := INPUT(INTERVAL), t := INPUT(TIMESTAMP) SELECT k, "
       "a := t + i, n := INTERVAL_TO_MS(i), w := INTERVAL '-90 minutes', b := t + w, "
       "m := INTERVAL_TO_MS(w) FOR (k, i, t) := BIND_VALUES(ARRAY[ROW(1, INTERVAL '-90 minutes', "
       "TIMESTAMP '2024-01-02 00:00:00'), ROW(2, INTERVAL '-1500 milliseconds', TIMESTAMP "
       "'2024-01-02 00:00:00'), ROW(3, INTERVAL '1 day -2 hours', TIMESTAMP '2024-01-02 "
       "00:00:00'), ROW(4, NULL::INTERVAL, NULL::TIMESTAMP)]);",
       {"K", "A", "N", "B", "M"},
       {"1|2024-01-01 22:30:00|-5400000|2024-01-01 22:30:00|-5400000",
        "2|2024-01-01 23:59:58.5|-1500|2024-01-01 22:30:00|-5400000",
        "3|2024-01-02 22:00:00|79200000|2024-01-01 22:30:00|-5400000",
        "4|NULL|NULL|NULL|-5400000"}},
      // A negative amount written for DATE_ADD moves back by calendar months from a month's end.
      {"WITH k := INPUT(BIGINT), t := INPUT(TIMESTAMP) SELECT k, t, m := DATE_ADD(t, 'month', -1), "
       "s := DATE_ADD(t, 'second', -90) FOR (k, t) := BIND_VALUES(ARRAY[ROW(1, TIMESTAMP "
       "'2024-03-31 12:00:00'), ROW(2, NULL::TIMESTAMP)]);",
       {"K", "T", "M", "S"},
       {"1|2024-03-31 12:00:00|2024-02-29 12:00:00|2024-03-31 11:58:30", "2|NULL|NULL|NULL"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// GREATEST and LEAST order intervals by their lengths, as their comparisons do: 25 hours are more
// than a day and a month less than 31 days, though DuckDB's own GREATEST and LEAST compare their
// months, days and times apart. One operand is the difference of two bound timestamps.
TEST_F(DateRequests, GreatestAndLeastOfIntervalsOrderThemByTheirLengths) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), i := INPUT(INTERVAL), j := INPUT(INTERVAL) SELECT k, "
       "g := GREATEST(i, j, INTERVAL '1 hour'), l := LEAST(i, j), o := i < j FOR (k, i, j) := "
       "BIND_VALUES(ARRAY[ROW(1, INTERVAL '1 day', INTERVAL '25 hours'), ROW(2, INTERVAL '1 "
       "month', INTERVAL '31 days'), ROW(3, INTERVAL '2 hours', INTERVAL '-121 minutes'), ROW(4, "
       "NULL::INTERVAL, INTERVAL '1 day')]);",
       {"K", "G", "L", "O"},
       {"1|25:00:00|1 day|true", "2|31 days|1 month|true", "3|02:00:00|-02:01:00|false",
        "4|NULL|NULL|NULL"}},
      {"WITH k := INPUT(BIGINT), t := INPUT(TIMESTAMP), u := INPUT(TIMESTAMP) SELECT k, d := t - "
       "u, g := GREATEST(d, INTERVAL '25 hours'), l := LEAST(d, INTERVAL '1 day') FOR (k, t, u) "
       ":= BIND_VALUES(ARRAY[ROW(1, TIMESTAMP '2024-03-01 02:00:00', TIMESTAMP '2024-02-29 "
       "00:00:00'), ROW(2, TIMESTAMP '2024-03-01 00:00:00', TIMESTAMP '2024-02-28 00:00:00'), "
       "ROW(3, NULL::TIMESTAMP, TIMESTAMP '2024-01-01 00:00:00')]);",
       {"K", "D", "G", "L"},
       {"1|1 day 02:00:00|1 day 02:00:00|1 day", "2|2 days|2 days|1 day", "3|NULL|NULL|NULL"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
}

// Trino parses no duration text: INTERVAL_PARSE of a written one is read when the request
// compiles, through both emitters alike (the template emitter wrote an INTERVAL_PARSE call Trino
// does not have). Trino has no interval of both years or months and days or times and adds none of
// one kind to one of the other: such a text is refused at the call.
TEST_F(DateRequests, IntervalParseOnTrinoIsReadWhenTheRequestCompiles) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), t := INPUT(TIMESTAMP) SELECT k, a := t + INTERVAL_PARSE('2 "
       "months'), b := t + INTERVAL_PARSE('1 day -2 hours'), c := t + INTERVAL_PARSE('1 year "
       "-12 months 1 day') FOR (k, t) := BIND_VALUES(ARRAY[ROW(1, TIMESTAMP '2024-01-31 "
       "10:00:00'), "
       "ROW(2, NULL::TIMESTAMP)]);",
       {"K", "A", "B", "C"},
       {"1|2024-03-31 10:00:00|2024-02-01 08:00:00|2024-02-01 10:00:00", "2|NULL|NULL|NULL"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  for (const char* text : {"1 year 1 day", "2 months -3 seconds", "-1 month 5 minutes"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(text);
      const std::string request = "WITH t := INPUT(TIMESTAMP) SELECT t, X := INTERVAL_PARSE('" +
                                  std::string(text) +
                                  "') FOR t := BIND_VALUE(TIMESTAMP '2024-01-31 10:00:00');";
      try {
        ts::compile_request(request, LanguageEnum::TRINO, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "INTERVAL-PARSE-NOT-SUPPORTED-DIALECT");
        EXPECT_EQ(e.message, "INTERVAL_PARSE() on TRINO takes a duration of years and months or "
                             "one of days and times, not both (Trino adds no interval of one "
                             "kind to one of the other); got '" +
                                 std::string(text) + "' when defining feature X.");
      }
      // DuckDB adds both.
      EXPECT_NO_THROW(ts::compile_request(request, LanguageEnum::DUCKDB, emitter));
    }
}

// UTC_TO_LOCAL gives the wall time in the zone on Trino too: Trino's own AT_TIMEZONE read the
// naive value in the session's time zone and kept the zone in its answer.
TEST_F(DateRequests, ZoneShiftsGiveTheSameWallTimesOnTrino) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), t := INPUT(TIMESTAMP), z := INPUT(VARCHAR) SELECT k, a := "
       "UTC_TO_LOCAL(t, z), b := LOCAL_TO_UTC(t, z) FOR (k, t, z) := BIND_VALUES(ARRAY[ROW(1, "
       "TIMESTAMP '2024-03-15 09:50:00', 'Europe/Paris'), ROW(2, TIMESTAMP '2024-07-01 00:30:00', "
       "'America/New_York'), ROW(3, NULL::TIMESTAMP, 'UTC'), ROW(4, TIMESTAMP '2024-01-01 "
       "00:00:00', NULL::VARCHAR), ROW(5, TIMESTAMP '2024-10-27 00:30:00.5', 'Etc/GMT-2'), "
       "ROW(6, TIMESTAMP '2024-11-03 01:30:00', 'America/New_York'), ROW(7, TIMESTAMP "
       "'2024-10-27 02:30:00', 'Europe/Paris'), ROW(8, TIMESTAMP '2024-03-31 02:30:00', "
       "'Europe/Paris')]);",
       {"K", "A", "B"},
       {"1|2024-03-15 10:50:00|2024-03-15 08:50:00", "2|2024-06-30 20:30:00|2024-07-01 04:30:00",
        "3|NULL|NULL", "4|NULL|NULL", "5|2024-10-27 02:30:00.5|2024-10-26 22:30:00.5",
        // A wall time shown twice is its first reading, one the clocks skip an hour later.
        "6|2024-11-02 21:30:00|2024-11-03 05:30:00", "7|2024-10-27 03:30:00|2024-10-27 00:30:00",
        "8|2024-03-31 04:30:00|2024-03-31 01:30:00"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// On Trino the complete units elapsed are counted with each end and the count written once, on
// both emitters: a subtraction over another's result grows by one copy of the form per level, and
// its rows are DuckDB's (a NULL end gives NULL).
TEST_F(DateRequests, TrinoSubtractionWritesEachEndOnce) {
  const std::string inputs = "WITH a := INPUT(TIMESTAMP), b := INPUT(TIMESTAMP) SELECT ";
  const std::string bound =
      " FOR CROSS a := BIND_VALUES(ARRAY[TIMESTAMP '2024-03-22 10:00:00', TIMESTAMP '2024-06-01 "
      "00:00:00', TIMESTAMP '2025-03-14 00:00:00', NULL::TIMESTAMP]), b := "
      "BIND_VALUES(ARRAY[TIMESTAMP '2024-03-15 10:00:00', NULL::TIMESTAMP]);";
  const std::string nulls = "NULL|NULL|NULL|NULL|NULL|NULL";
  ts::expect_rows_on_trino_read_into_duckdb(
      {{inputs +
            "w := DATE_SUBTRACT(a, b, 'week'), d := DATE_SUBTRACT(a, b, 'Day'), "
            "h := DATE_SUBTRACT(a, b, 'hour'), m := DATE_SUBTRACT(a, b, 'month'), "
            "y := DATE_SUBTRACT(a, b, 'year'), "
            "n := DATE_SUBTRACT(DATE_ADD(a, 'day', DATE_SUBTRACT(a, b, 'week')), b, 'day')" +
            bound,
        {"W", "D", "H", "M", "Y", "N"},
        {"1|7|168|0|0|8", "11|77|1862|2|0|88", "51|363|8726|11|0|414", nulls, nulls, nulls, nulls,
         nulls}}});
  // The count is computed once, and each level adds the same text: no end is written twice.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string once = ts::compile_request(
        inputs + "x := DATE_SUBTRACT(a, b, 'week')" + bound, LanguageEnum::TRINO, emitter);
    std::size_t diffs = 0;
    for (std::size_t at = once.find("DATE_DIFF("); at != std::string::npos;
         at = once.find("DATE_DIFF(", at + 1))
      ++diffs;
    EXPECT_EQ(diffs, 1u) << once;
    for (const char* unit : {"week", "month", "year"}) {
      SCOPED_TRACE(unit);
      std::string expr = "a";
      std::vector<std::size_t> sizes;
      for (int depth = 1; depth <= 4; ++depth) {
        expr = "DATE_ADD(b, 'day', DATE_SUBTRACT(" + expr + ", b, '" + unit + "'))";
        std::string sql =
            ts::compile_request(inputs + "x := " + expr + bound, LanguageEnum::TRINO, emitter);
        std::erase_if(sql, [](char c) { return c == ' ' || c == '\n'; });
        sizes.push_back(sql.size());
      }
      EXPECT_EQ(sizes[3] - sizes[2], sizes[1] - sizes[0]) << sizes[0] << " " << sizes[1];
      EXPECT_EQ(sizes[2] - sizes[1], sizes[1] - sizes[0]);
    }
  }
}

// On Trino the complete quarters and milliseconds elapsed are counted as DuckDB's date_sub counts
// them, by any of DuckDB's names of the unit, where the request was refused: a quarter a day short
// is not whole, a negative span counts toward zero, a DATE is its midnight, a NULL end gives NULL.
TEST_F(DateRequests, TrinoSubtractsQuartersAndMillisecondsAsDuckDb) {
  const std::string query =
      "WITH a := INPUT(TIMESTAMP), b := INPUT(TIMESTAMP), d := CAST(a AS DATE) SELECT a, "
      "q := DATE_SUBTRACT(a, b, 'quarter'), qs := DATE_SUBTRACT(a, b, 'Quarters'), "
      "ms := DATE_SUBTRACT(a, b, 'ms'), dm := DATE_SUBTRACT(d, b, 'Millisecond') FOR (a, b) := "
      "BIND_VALUES(ARRAY[ROW(TIMESTAMP '2024-06-14 10:00:00', TIMESTAMP '2024-03-15 10:00:00'), "
      "ROW(TIMESTAMP '2024-06-15 10:00:00', TIMESTAMP '2024-03-15 10:00:00'), "
      "ROW(TIMESTAMP '2023-03-15 10:00:00', TIMESTAMP '2024-03-15 09:59:59.250'), "
      "ROW(NULL::TIMESTAMP, TIMESTAMP '2024-03-15 10:00:00')])";
  const std::vector<std::string> rows = {"1|1|7948800000|7912800000", "0|0|7862400000|7826400000",
                                         "-3|-3|-31622399250|-31658399250", "NULL|NULL|NULL|NULL"};
  EXPECT_EQ(sorted_after_key(query), sorted(rows));
  ts::expect_rows_on_trino_read_into_duckdb({{query, {"Q", "QS", "MS", "DM"}, rows}});
}

// A unit the data gives counts on Trino as the same unit written in the request does, by any of
// DuckDB's names and in any case, where the request was refused; a NULL unit or end gives NULL,
// and each end and the unit are written once.
TEST_F(DateRequests, TrinoSubtractsByAUnitAColumnGivesAsByALiteral) {
  const std::string inputs = "WITH a := INPUT(TIMESTAMP), b := INPUT(TIMESTAMP), u := "
                             "INPUT(VARCHAR), d := CAST(b AS DATE) SELECT a, u, ";
  const std::string bound =
      " FOR CROSS (a, b) := BIND_VALUES(ARRAY[ROW(TIMESTAMP '2024-06-14 10:00:00', TIMESTAMP "
      "'2024-03-15 10:00:00'), ROW(TIMESTAMP '2023-03-15 10:00:00', TIMESTAMP '2024-03-15 "
      "09:59:59.250'), ROW(NULL::TIMESTAMP, TIMESTAMP '2024-03-15 10:00:00')]), u := "
      "BIND_VALUES(ARRAY['Quarter', 'mon', 'ms', 'week', 'd', 'Hrs', 'y', NULL::VARCHAR])";
  const std::string by_column =
      inputs + "x := DATE_SUBTRACT(a, b, u), y := DATE_SUBTRACT(a, d, u)" + bound;
  const std::vector<std::string> rows = sorted_after_key(by_column);
  ASSERT_EQ(rows.size(), 24u);
  // DuckDB's rows by the unit as a column are those of each unit written as a literal.
  for (const char* unit : {"Quarter", "mon", "ms", "week", "d", "Hrs", "y"}) {
    SCOPED_TRACE(unit);
    const std::string lit = std::string("'") + unit + "'";
    const std::string by_literal = inputs + "x := DATE_SUBTRACT(a, b, " + lit +
                                   "), y := DATE_SUBTRACT(a, d, " + lit + ")" + bound;
    for (const std::string& row : sorted_after_key(by_literal))
      if (row.rfind(std::string(unit) + "|", 0) == 0) {
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << row;
      }
  }
  ts::expect_rows_on_trino_read_into_duckdb({{by_column, {"U", "X", "Y"}, rows}});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    std::string sql = ts::compile_request(by_column, LanguageEnum::TRINO, emitter);
    EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
    std::erase_if(sql, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    // Each end and the unit are read from their columns by a CASE over the unit, no lambda over
    // a one-element list: the date both counts read is computed once.
    std::string upper = sql;
    for (char& c : upper)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(upper.find("TRANSFORM(ARRAY["), std::string::npos) << sql;
    std::size_t count = 0;
    for (std::size_t at = sql.find("CAST(\"B\"ASDATE)"); at != std::string::npos;
         at = sql.find("CAST(\"B\"ASDATE)", at + 1))
      ++count;
    EXPECT_EQ(count, 1u) << sql;
  }
}

// On Trino a subtraction counts the whole units elapsed toward zero, the time of day included, as
// on DuckDB: a negative span loses no extra unit, and a month or year an hour short is not whole.
TEST_F(DateRequests, TrinoSubtractionCountsWholeUnitsOfNegativeSpansAndTimesOfDay) {
  const std::string inputs = "WITH a := INPUT(TIMESTAMP), b := INPUT(TIMESTAMP) SELECT ";
  const std::string bound =
      " FOR (a, b) := BIND_VALUES(ARRAY[ROW(TIMESTAMP '2024-01-20 07:30:00', TIMESTAMP "
      "'2024-03-15 10:00:00'), ROW(TIMESTAMP '2025-02-15 09:00:00', TIMESTAMP '2024-02-15 "
      "10:00:00'), ROW(TIMESTAMP '2023-03-15 10:00:00', TIMESTAMP '2025-03-15 09:00:00'), "
      "ROW(NULL::TIMESTAMP, TIMESTAMP '2024-03-15 10:00:00'), ROW(TIMESTAMP '2024-03-15 "
      "10:00:00', NULL::TIMESTAMP)]);";
  const std::string nulls = "NULL|NULL|NULL|NULL|NULL|NULL|NULL";
  ts::expect_rows_on_trino_read_into_duckdb(
      {{inputs +
            "s := DATE_SUBTRACT(a, b, 'second'), mi := DATE_SUBTRACT(a, b, 'minute'), "
            "h := DATE_SUBTRACT(a, b, 'hour'), d := DATE_SUBTRACT(a, b, 'day'), "
            "w := DATE_SUBTRACT(a, b, 'week'), m := DATE_SUBTRACT(a, b, 'month'), "
            "y := DATE_SUBTRACT(a, b, 'year')" +
            bound,
        {"S", "MI", "H", "D", "W", "M", "Y"},
        {"-4761000|-79350|-1322|-55|-7|-1|0", "31618800|526980|8783|365|52|11|0",
         "-63154800|-1052580|-17543|-730|-104|-23|-1", nulls, nulls}}});
}

// Trino's date_diff counts whole units elapsed: both emitters cut each end to its unit first, for
// every unit, so that the count is of boundaries crossed as on DuckDB (02:01 less 01:59 is one
// hour, the 31st to the 1st one month), a NULL end or unit giving NULL. The text is checked too:
// every date_diff is between two cut ends, each cut once.
TEST_F(DateRequests, TrinoDateDiffCountsTheBoundariesCrossed) {
  const std::string inputs =
      "WITH a := INPUT(TIMESTAMP), b := INPUT(TIMESTAMP), u := INPUT(VARCHAR) SELECT ";
  const std::string bound =
      " FOR CROSS a := BIND_VALUES(ARRAY[TIMESTAMP '2024-02-01 02:01:00', TIMESTAMP '2025-01-06 "
      "00:00:00', NULL::TIMESTAMP]), b := BIND_VALUES(ARRAY[TIMESTAMP '2024-01-31 01:59:30']), "
      "u := BIND_VALUES(ARRAY['minute', NULL::VARCHAR]);";
  const char* units[] = {"second", "minute", "hour", "day", "week", "month", "quarter", "year"};
  std::string select = "c := DATE_DIFF(a, b, u), n := DATE_DIFF(b, a, 'hour'), "
                       "d := DATE_DIFF(CAST(a AS DATE), b, 'Day')";
  std::vector<std::string> columns = {"C", "N", "D"};
  for (const char* unit : units) {
    select += std::string(", ") + unit + " := DATE_DIFF(a, b, '" + unit + "')";
    std::string column = unit;
    for (char& c : column)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    columns.push_back(column);
  }
  const std::string first = "|-25|1|86490|1442|25|1|0|1|0|0";
  const std::string second = "|-8183|341|29455230|490921|8183|341|49|12|4|1";
  const std::string nulls = "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL";
  ts::expect_rows_on_trino_read_into_duckdb(
      {{inputs + select + bound,
        columns,
        {"1442" + first, "NULL" + first, "490921" + second, "NULL" + second, nulls, nulls}}});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const std::string unit :
         {"second", "minute", "hour", "day", "Week", "month", "quarter", "year", "u"}) {
      const std::string written = unit == "u" ? unit : "'" + unit + "'";
      std::string sql = ts::compile_request(
          inputs + "x := DATE_DIFF(a, b, " + written + ")" + bound, LanguageEnum::TRINO, emitter);
      std::erase_if(sql, [](char c) { return c == ' ' || c == '\n'; });
      SCOPED_TRACE(unit + " " + sql);
      const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = sql.find(what); at != std::string::npos; at = sql.find(what, at + 1))
          ++n;
        return n;
      };
      // Months and years may be counted from the calendar fields instead.
      if (count("DATE_DIFF(") == 0 && (unit == "month" || unit == "year")) {
        EXPECT_EQ(count("EXTRACT(YEAR"), 2u);
        continue;
      }
      EXPECT_EQ(count("DATE_DIFF("), 1u);
      EXPECT_EQ(count("DATE_TRUNC("), 2u);
      const std::size_t at = sql.find("DATE_DIFF(");
      ASSERT_NE(at, std::string::npos);
      const std::size_t comma = sql.find(',', at);
      EXPECT_EQ(sql.substr(comma + 1, 11), "DATE_TRUNC(");
    }
}

// DuckDB's other names of a unit ('d', 'mon', 'min', 'Days') are written as Trino's, on both
// emitters, and count what DuckDB counts; a unit Trino has no name for is still refused at it.
TEST_F(DateRequests, TrinoDateDiffReadsDuckDbsNamesOfAUnit) {
  const std::string inputs = "WITH a := INPUT(TIMESTAMP), b := INPUT(TIMESTAMP) SELECT ";
  const std::string bound =
      " FOR CROSS a := BIND_VALUES(ARRAY[TIMESTAMP '2024-02-01 02:01:00', NULL::TIMESTAMP]), "
      "b := BIND_VALUES(ARRAY[TIMESTAMP '2024-01-31 01:59:30']);";
  const std::pair<const char*, const char*> named[] = {
      {"d", "day"},      {"Days", "day"},         {"mon", "month"},     {"MONS", "month"},
      {"min", "minute"}, {"hrs", "hour"},         {"s", "second"},      {"yrs", "year"},
      {"w", "week"},     {"quarters", "quarter"}, {"ms", "millisecond"}};
  std::string select;
  std::vector<std::string> columns;
  for (const auto& [alias, unit] : named) {
    columns.push_back("X" + std::to_string(columns.size()));
    select += std::string(select.empty() ? "" : ", ") + columns.back() + " := DATE_DIFF(a, b, '" +
              alias + "')";
  }
  ts::expect_rows_on_trino_read_into_duckdb(
      {{inputs + select + bound,
        columns,
        {"1|1|1|1|1442|25|86490|0|0|0|86490000",
         "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"}}});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const auto& [alias, unit] : named) {
      const std::string sql = ts::compile_request(
          inputs + "x := DATE_DIFF(a, b, '" + alias + "')" + bound, LanguageEnum::TRINO, emitter);
      SCOPED_TRACE(std::string(alias) + " " + sql);
      // Months and years may be counted from the calendar fields, which name no unit.
      if ((std::string_view(unit) != "month" && std::string_view(unit) != "year") ||
          emitter == SqlEmitter::JINJA) {
        EXPECT_NE(sql.find("'" + std::string(unit) + "'"), std::string::npos);
      }
      EXPECT_EQ(sql.find("'" + std::string(alias) + "'"), std::string::npos);
    }
  const std::string t = "WITH t := INPUT(TIMESTAMP) ";
  const std::string one = " FOR t := BIND_VALUE(TIMESTAMP '2024-08-03 10:00:00')";
  const std::pair<const char*, const char*> refused[] = {
      {"DATE_DIFF(t, t, 'us')", "DATE-DIFF-NOT-SUPPORTED-DIALECT"},
      {"DATE_DIFF(t, t, 'weekofyear')", "DATE-DIFF-NOT-SUPPORTED-DIALECT"},
      {"DATE_DIFF(t, t, 'fortnight')", "DATE-DIFF-NOT-SUPPORTED-DIALECT"},
      {"DATE_DIFF(t, t, ' d')", "DATE-DIFF-NOT-SUPPORTED-DIALECT"},
  };
  expect_refused_at_unit(t, one, refused, LanguageEnum::TRINO);
}

// A DATE cut or moved on Trino by a unit a column gives, shorter than a day included, gives
// DuckDB's rows (the DATE itself, or the DATE the moved time falls on), on both emitters, where
// Trino refused the query when it ran: it takes no hour of a DATE.
TEST_F(DateRequests, TrinoCutsAndMovesADateByAUnitAColumnGives) {
  const std::string query =
      "WITH d := INPUT(DATE), u := INPUT(VARCHAR) SELECT d, u, t := DATE_TRUNC(d, u), "
      "a := DATE_ADD(d, u, 30), n := DATE_ADD(d, u, -3) FOR CROSS d := BIND_VALUES(ARRAY[DATE "
      "'2024-02-29', NULL::DATE]), u := BIND_VALUES(ARRAY['hour', 'Hrs', 'second', 'mon', 'd', "
      "NULL::VARCHAR])";
  const std::vector<std::string> rows = {"hour|2024-02-29|2024-03-01|2024-02-28",
                                         "Hrs|2024-02-29|2024-03-01|2024-02-28",
                                         "second|2024-02-29|2024-02-29|2024-02-28",
                                         "mon|2024-02-01|2026-08-29|2023-11-29",
                                         "d|2024-02-29|2024-03-30|2024-02-26",
                                         "NULL|NULL|NULL|NULL",
                                         "hour|NULL|NULL|NULL",
                                         "Hrs|NULL|NULL|NULL",
                                         "second|NULL|NULL|NULL",
                                         "mon|NULL|NULL|NULL",
                                         "d|NULL|NULL|NULL",
                                         "NULL|NULL|NULL|NULL"};
  EXPECT_EQ(sorted_after_key(query), sorted(rows));
  // The cut runs on DuckDB as the SQL library reads Trino's; DuckDB has no date_add of a unit
  // to read Trino's into, so the moves are checked for the midnight they start from.
  std::vector<std::string> cut;
  for (const std::string& row : rows)
    cut.push_back(row.substr(0, row.find('|', row.find('|') + 1)));
  std::string only_cut = query;
  only_cut.replace(only_cut.find(", a := "), only_cut.find(" FOR ") - only_cut.find(", a := "), "");
  ts::expect_rows_on_trino_read_into_duckdb({{only_cut, {"U", "T"}, cut}});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(query, LanguageEnum::TRINO, emitter);
    EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
    std::string folded = sql;
    std::erase_if(folded, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    for (char& c : folded)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Each of the three starts from the DATE's midnight and gives a DATE.
    std::size_t count = 0;
    for (std::size_t at = 0;
         (at = folded.find(",cast(\"d\"astimestamp))asdate)", at)) != std::string::npos; ++at)
      ++count;
    EXPECT_EQ(count, 3u) << sql;
    EXPECT_NE(folded.find(",30,cast(\"d\"astimestamp))asdate)"), std::string::npos) << sql;
  }
}

// So does a literal unit shorter than a day, by any of DuckDB's names of it, where the request
// was refused: the DATE is cut or moved as its midnight and the result is a DATE again; a day or
// longer unit is taken of the DATE itself.
TEST_F(DateRequests, TrinoCutsAndMovesADateByALiteralUnitShorterThanADay) {
  const std::string query =
      "WITH d := INPUT(DATE), k := INPUT(BIGINT) SELECT d, h := DATE_TRUNC(d, 'hour'), "
      "s := DATE_TRUNC(d, 'Secs'), m := DATE_ADD(d, 'minute', 1439), p := DATE_ADD(d, 'm', 1440), "
      "n := DATE_ADD(d, 'Hrs', k), ms := DATE_ADD(d, 'ms', 86400000), w := DATE_ADD(d, 'week', 1) "
      "FOR (d, k) := BIND_VALUES(ARRAY[ROW(DATE '2024-02-29', -1), ROW(NULL::DATE, -1)])";
  const std::vector<std::string> rows = {
      "2024-02-29|2024-02-29|2024-02-29|2024-03-01|2024-02-28|2024-03-01|2024-03-07",
      "NULL|NULL|NULL|NULL|NULL|NULL|NULL"};
  EXPECT_EQ(sorted_after_key(query), sorted(rows));
  // DuckDB reads Trino's DATE_ADD of a DATE as a TIMESTAMP: the week is checked by its text only.
  std::vector<std::string> but_week;
  for (const std::string& row : rows)
    but_week.push_back(row.substr(0, row.rfind('|')));
  ts::expect_rows_on_trino_read_into_duckdb({{query, {"H", "S", "M", "P", "N", "MS"}, but_week}});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    std::string sql = ts::compile_request(query, LanguageEnum::TRINO, emitter);
    std::erase_if(sql, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    SCOPED_TRACE(sql);
    EXPECT_NE(sql.find("CAST(DATE_TRUNC('hour',CAST(\"D\"ASTIMESTAMP))ASDATE)"), std::string::npos);
    EXPECT_NE(sql.find("CAST(DATE_ADD('minute',1440,CAST(\"D\"ASTIMESTAMP))ASDATE)"),
              std::string::npos);
    EXPECT_NE(sql.find("DATE_ADD('week',1,\"D\")"), std::string::npos);
  }
}

// DATE_TRUNC, DATE_ADD and DATE_SUBTRACT read DuckDB's other names of a unit on Trino as DATE_DIFF
// does, on both emitters: a literal's when the request compiles, a column's (in any case, NULL
// included) when the query runs, so that a request gives DuckDB's rows on both engines. The
// column's unit is read once: DATE_DIFF over another's result adds the same text at each level.
TEST_F(DateRequests, TrinoReadsDuckDbsNamesOfAUnitInEveryUnitFunction) {
  const std::string query =
      "WITH t := INPUT(TIMESTAMP), u := INPUT(VARCHAR) SELECT t, u, a := DATE_TRUNC(t, 'Hrs'), "
      "b := DATE_ADD(t, 'd', 2), c := DATE_TRUNC(t, u), k := DATE_ADD(t, u, 1), "
      "f := DATE_DIFF(DATE_ADD(t, 'Days', 40), t, u), "
      "g := DATE_SUBTRACT(DATE_ADD(t, 'hrs', 5), t, 'min') FOR CROSS t := "
      "BIND_VALUES(ARRAY[TIMESTAMP '2024-02-29 10:30:00', NULL::TIMESTAMP]), u := "
      "BIND_VALUES(ARRAY['mon', 'D', 'Hrs', NULL::VARCHAR])";
  const std::vector<std::string> columns = {"U", "A", "B", "C", "K", "F", "G"};
  const std::string same = "|2024-02-29 10:00:00|2024-03-02 10:30:00|";
  const std::vector<std::string> rows = {
      "mon" + same + "2024-02-01 00:00:00|2024-03-29 10:30:00|2|300",
      "D" + same + "2024-02-29 00:00:00|2024-03-01 10:30:00|40|300",
      "Hrs" + same + "2024-02-29 10:00:00|2024-02-29 11:30:00|960|300",
      "NULL" + same + "NULL|NULL|NULL|300",
      "mon|NULL|NULL|NULL|NULL|NULL|NULL",
      "D|NULL|NULL|NULL|NULL|NULL|NULL",
      "Hrs|NULL|NULL|NULL|NULL|NULL|NULL",
      "NULL|NULL|NULL|NULL|NULL|NULL|NULL"};
  EXPECT_EQ(sorted_after_key(query), sorted(rows));
  // DuckDB has no date_add of a unit that the SQL library could read Trino's into: the column's
  // DATE_ADD is checked for its text below.
  std::string without_k = query;
  without_k.replace(without_k.find(", k := DATE_ADD(t, u, 1)"), 24, "");
  std::vector<std::string> trino_rows;
  for (const std::string& row : rows) {
    std::vector<std::string> cells;
    for (std::size_t at = 0;;) {
      const std::size_t bar = row.find('|', at);
      cells.push_back(row.substr(at, bar - at));
      if (bar == std::string::npos)
        break;
      at = bar + 1;
    }
    cells.erase(cells.begin() + 4);
    std::string joined;
    for (const auto& cell : cells)
      joined += (joined.empty() ? "" : "|") + cell;
    trino_rows.push_back(joined);
  }
  ts::expect_rows_on_trino_read_into_duckdb(
      {{without_k, {"U", "A", "B", "C", "F", "G"}, trino_rows}});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string inputs = "WITH t := INPUT(TIMESTAMP), u := INPUT(VARCHAR) SELECT x := ";
    const std::string bound = " FOR t := BIND_VALUE(TIMESTAMP '2024-02-29 10:30:00'), u := "
                              "BIND_VALUE('d')";
    const std::string written =
        ts::compile_request(inputs + "DATE_TRUNC(t, 'mon')" + bound, LanguageEnum::TRINO, emitter);
    EXPECT_NE(written.find("'month'"), std::string::npos) << written;
    EXPECT_EQ(written.find("'mon'"), std::string::npos) << written;
    try {
      ts::compile_request(inputs + "DATE_TRUNC(t, 'decades')" + bound, LanguageEnum::TRINO,
                          emitter);
      ADD_FAILURE() << "compiles";
    } catch (const shared::UserException& e) {
      EXPECT_NE(e.message.find("QUARTER or YEAR (also by their plurals and their abbreviations, "
                               "such as 'd', 'mon' and 'hrs'), in any case and without blanks; "
                               "got 'decades'"),
                std::string::npos)
          << e.message;
    }
    const std::string added =
        ts::compile_request(inputs + "DATE_ADD(t, u, 1)" + bound, LanguageEnum::TRINO, emitter);
    EXPECT_NO_THROW(sqltree::parse_one(added, "trino")) << added;
    EXPECT_NE(added.find("THEN 'day'"), std::string::npos) << added;
    std::string expr = "t";
    std::vector<std::size_t> sizes;
    for (int depth = 1; depth <= 4; ++depth) {
      expr = "DATE_ADD(t, u, DATE_DIFF(DATE_TRUNC(" + expr + ", u), t, u))";
      std::string sql = ts::compile_request(inputs + expr + bound, LanguageEnum::TRINO, emitter);
      std::erase_if(sql, [](char c) { return c == ' ' || c == '\n'; });
      sizes.push_back(sql.size());
    }
    EXPECT_EQ(sizes[3] - sizes[2], sizes[2] - sizes[1]) << sizes[0];
    EXPECT_EQ(sizes[2] - sizes[1], sizes[1] - sizes[0]) << sizes[0];
  }
}

// A difference in centuries or millennia counts the boundaries DATE_PART draws, from years ending
// in 01: 1999 to 2000 crosses none, 2000 to 2001 one, by a literal unit in any of DuckDB's names
// and by one from a column, on both emitters; other units keep their counts and NULL gives NULL.
TEST_F(DateRequests, ACenturyDifferenceCountsTheCenturiesDatePartNumbers) {
  EXPECT_EQ(after_key("WITH k := INPUT(BIGINT), a := INPUT(DATE), b := INPUT(TIMESTAMP), "
                      "u := INPUT(VARCHAR) SELECT k, c := DATE_DIFF(a, b, 'century'), "
                      "m := DATE_DIFF(a, b, 'Mil'), x := DATE_DIFF(a, b, u), "
                      "p := DATE_PART(a, 'century') - DATE_PART(b, 'century'), "
                      "y := DATE_DIFF(a, b, 'year') FOR (k, a, b, u) := BIND_VALUES(ARRAY["
                      "ROW(1, DATE '2000-06-01', TIMESTAMP '1999-06-01 10:00:00', 'centuries'), "
                      "ROW(2, DATE '2001-01-01', TIMESTAMP '2000-12-31 23:00:00', 'C'), "
                      "ROW(3, DATE '2001-01-01', TIMESTAMP '2000-12-31 23:00:00', 'millennium'), "
                      "ROW(4, DATE '1900-01-01', TIMESTAMP '2101-01-01 00:00:00', 'year'), "
                      "ROW(5, NULL::DATE, TIMESTAMP '2000-12-31 00:00:00', 'c'), "
                      "ROW(6, DATE '2001-01-01', TIMESTAMP '2000-12-31 00:00:00', NULL::VARCHAR)]) "
                      "ORDER BY k"),
            "0|0|0|0|1,1|1|1|1|1,1|1|1|1|1,-3|-1|-201|-3|-201,NULL|NULL|NULL|NULL|NULL,"
            "1|1|NULL|1|1");
}

// An interval written as text names each unit once; one with no amount in any unit is
// '0 seconds', not an empty text, and every text reads back as the interval it came from, also
// beside another interval the engine compares equal to it (a month less 30 days and no time).
TEST_F(DateRequests, AnIntervalAsTextReadsBackTheZeroIntervalIncluded) {
  EXPECT_EQ(
      rows_of("WITH k := INPUT(BIGINT), i := INPUT(INTERVAL) SELECT k, X := CAST(i AS "
              "VARCHAR), Z := CAST(i * 0 AS VARCHAR), R := INTERVAL_PARSE(CAST(i AS "
              "VARCHAR)) = i FOR (k, i) := BIND_VALUES(ARRAY[ROW(1, INTERVAL '0 seconds'), "
              "ROW(2, NULL::INTERVAL), ROW(3, INTERVAL '-90 minutes'), ROW(4, INTERVAL "
              "'2 days 500 milliseconds'), ROW(5, INTERVAL '1 month -30 days')]) ORDER BY k;"),
      (std::vector<std::string>{
          "1|0 seconds|0 seconds|true", "2|NULL|NULL|NULL", "3|-1 hour -30 minutes|0 seconds|true",
          "4|2 days 500 milliseconds|0 seconds|true", "5|1 month -30 days|0 seconds|true"}));
}

// A timestamp truncated to a week, a month or an hour stays a timestamp on Trino as on DuckDB; a
// date truncated stays a date. Over bound texts with a NULL row.
TEST_F(DateRequests, TruncationsKeepTheirOperandsTypeOnTrino) {
  ts::expect_trino_rows_at_levels(
      "WITH s := INPUT(VARCHAR), t := FROM_ISO8601_TIMESTAMP(s) SELECT s, w := DATE_TRUNC(t, "
      "'week'), m := DATE_TRUNC(t, 'month'), h := DATE_TRUNC(t, 'hour'), q := "
      "DATE_TRUNC(CAST(t AS DATE), 'quarter') FOR s := BIND_VALUES(ARRAY['2024-03-10 "
      "01:30:00', NULL::VARCHAR, '2023-12-31T23:59:59']);",
      "COALESCE(q.S, 'NULL') || '|' || COALESCE(CAST(q.W AS VARCHAR), 'NULL') || '|' || "
      "COALESCE(CAST(q.M AS VARCHAR), 'NULL') || '|' || COALESCE(CAST(q.H AS VARCHAR), 'NULL') "
      "|| '|' || COALESCE(CAST(q.Q AS VARCHAR), 'NULL')",
      {"2024-03-10 01:30:00|2024-03-04 00:00:00|2024-03-01 00:00:00|2024-03-10 "
       "01:00:00|2024-01-01",
       "NULL|NULL|NULL|NULL|NULL",
       "2023-12-31T23:59:59|2023-12-25 00:00:00|2023-12-01 00:00:00|2023-12-31 "
       "23:00:00|2023-10-01"},
      {"default", "none", "flat_collapsed_opt"});
}

// Trino writes an interval as a clock ('0 01:00:00.000'): its text is the one in words, as on
// DuckDB, from the days down to the milliseconds, for an interval read from a column (a NULL one
// included) and for one the query computes.
TEST_F(DateRequests, AnIntervalAsTextOnTrinoIsTheTextInWords) {
  ts::expect_trino_rows_at_levels(
      "WITH k := INPUT(BIGINT), i := INPUT(INTERVAL), s := INPUT(VARCHAR) SELECT k, X := CAST(i "
      "AS VARCHAR), Z := CAST(i * 0 AS VARCHAR), F := CAST(FROM_ISO8601_INTERVAL(s) AS VARCHAR) "
      "FOR (k, i, s) := BIND_VALUES(ARRAY[ROW(1, INTERVAL '0 seconds', 'PT1H'), ROW(2, "
      "NULL::INTERVAL, NULL::VARCHAR), ROW(3, INTERVAL '-90 minutes', 'P2D'), ROW(4, INTERVAL "
      "'2 days 500 milliseconds', 'PT1H30M5.5S'), ROW(5, INTERVAL '1 day 1 second', 'PT0S')]);",
      "q.K::VARCHAR || '|' || COALESCE(q.X, 'NULL') || '|' || COALESCE(q.Z, 'NULL') || '|' || "
      "COALESCE(q.F, 'NULL')",
      {"1|0 seconds|0 seconds|1 hour", "2|NULL|NULL|NULL", "3|-1 hour -30 minutes|0 seconds|2 days",
       "4|2 days 500 milliseconds|0 seconds|1 hour 30 minutes 5 seconds 500 milliseconds",
       "5|1 day 1 second|0 seconds|0 seconds"},
      {"default", "none", "flat_collapsed_opt"});
}

// An interval's ISO 8601 text is its own beside an interval the engine compares equal to it, and
// reads back as it.
TEST_F(DateRequests, AnIntervalsIso8601TextIsItsOwnBesideAnEqualInterval) {
  EXPECT_EQ(after_key("WITH k := INPUT(BIGINT), i := INPUT(INTERVAL) SELECT k, X := TO_ISO8601(i), "
                      "R := FROM_ISO8601_INTERVAL(TO_ISO8601(i)) = i FOR (k, i) := "
                      "BIND_VALUES(ARRAY[ROW(1, INTERVAL '0 seconds'), ROW(2, NULL::INTERVAL), "
                      "ROW(3, INTERVAL '1 month -30 days'), ROW(4, INTERVAL '-1 second -250 "
                      "milliseconds')]) ORDER BY k;"),
            "PT0S|true,NULL|NULL,P1M-30DT|true,PT-1.25S|true");
}

// The embedded engine links its time-zone support: a named zone moves with its daylight-saving
// rules, so that wall-clock times an hour apart in winter and summer read back as such.
TEST_F(DateRequests, TheEmbeddedEngineKnowsNamedZones) {
  EXPECT_EQ(
      ts::duckdb_rows("SELECT timezone('America/New_York', TIMESTAMPTZ '2024-03-10 06:30:00+00')"
                      "::VARCHAR, timezone('America/New_York', TIMESTAMPTZ '2024-03-10 "
                      "07:30:00+00')::VARCHAR"),
      std::vector<std::string>{"2024-03-10 01:30:00|2024-03-10 03:30:00"});
}

// The other dialects' SQL reads back in its dialect, for literal and column units alike.
TEST_F(DateRequests, EveryDialectsSqlReadsBack) {
  const std::string inputs = "WITH t := INPUT(TIMESTAMP), u := INPUT(VARCHAR), n := INPUT(BIGINT) ";
  const std::string exprs[] = {
      "DATE_TRUNC(t, 'month')", "DATE_TRUNC(t, u)", "DATE_ADD(t, 'day', n)", "DATE_ADD(t, u, n)",
      "DATE_DIFF(t, t, 'month')", "DATE_DIFF(t, t, u)", "DATE_SUBTRACT(t, t, 'year')",
      "DATE_SUBTRACT(t, t, 'hour')", "DATE_SUBTRACT(t, t, u)",
      // Abbreviated units, which DataFusion reads in interval text only.
      "DATE_ADD(t, 'd', 2)", "DATE_ADD(t, 'mon', 1)", "DATE_ADD(t, 'min', 30)"};
  const std::string bound =
      " FOR t := BIND_VALUE(TIMESTAMP '2024-01-01 00:00:00'), u := BIND_VALUE('day'), "
      "n := BIND_VALUE(1);";
  for (const auto& expr : exprs)
    for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION}) {
      SCOPED_TRACE(expr);
      // DataFusion truncates only to a unit known when the query is compiled.
      if (language == LanguageEnum::DATAFUSION && expr == "DATE_TRUNC(t, u)") {
        try {
          ts::compile_request(inputs + "SELECT " + expr + " AS X" + bound, language,
                              SqlEmitter::SQLGLOT);
          ADD_FAILURE() << "compiles";
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "DATE-TRUNC-UNIT-NOT-SUPPORTED-DYNAMIC");
        }
        continue;
      }
      const std::string sql = ts::compile_request(inputs + "SELECT " + expr + " AS X" + bound,
                                                  language, SqlEmitter::SQLGLOT);
      EXPECT_NO_THROW(
          sqltree::parse_one(sql, language == LanguageEnum::TRINO ? "trino" : "datafusion"))
          << sql;
      // Trino's templates write the lambda and the array of a unit from a column in its form.
      if (language == LanguageEnum::TRINO) {
        const std::string templated = ts::compile_request(
            inputs + "SELECT " + expr + " AS X" + bound, language, SqlEmitter::JINJA);
        EXPECT_NO_THROW(sqltree::parse_one(templated, "trino")) << templated;
      }
    }
}

TEST_F(DateRequests, FormatsParsesAndPartsRunOnDuckDb) {
  const Case cases[] = {
      {"DATE_FORMAT(DATE '2024-02-29', '%d.%m.%Y')", "29.02.2024"},
      {"STRFTIME(TIMESTAMP '2024-12-31 23:59:59', '%Y-%m-%d %H:%M:%S')", "2024-12-31 23:59:59"},
      {"DATE_FORMAT(DATE '2024-03-15', '100%%')", "100%"},
      {"DATE_PARSE('29/02/2024', '%d/%m/%Y')", "2024-02-29 00:00:00"},
      {"DATE_PARSE(NULL(VARCHAR), '%d/%m/%Y')", "NULL"},
      // A text the format does not match is NULL; a zone read gives the time in UTC.
      {"DATE_PARSE('29/02/2023', '%d/%m/%Y')", "NULL"},
      {"DATE_PARSE('2024-02-29', '%d/%m/%Y')", "NULL"},
      {"DATE_PARSE('2024-03-31 02:30:00+0200', '%Y-%m-%d %H:%M:%S%z')", "2024-03-31 00:30:00"},
      {"SQLTYPEOF(DATE_PARSE('2024-03-31 02:30:00+0200', '%Y-%m-%d %H:%M:%S%z'))", "TIMESTAMP"},
      {"DATE_PART(DATE '2024-02-29', 'day')", "29"},
      {"DATE_PART(TIMESTAMP '2024-02-29 13:45:00', 'HOUR')", "13"},
      {"EXTRACT_FROM_DATE(DATE '2024-12-30', 'week')", "1"},
      // Day of week: 1 = Monday to 7 = Sunday (2024-03-17 is a Sunday).
      {"DATE_PART(DATE '2024-03-17', 'dow')", "7"},
      {"DATE_PART(DATE '2024-03-18', 'DOW')", "1"},
      {"DATE_PART(DATE '2024-12-31', 'doy')", "366"},
      // Every name of the day of week counts from Monday; the week's year is the ISO one.
      {"DATE_PART(DATE '2021-01-03', 'dayofweek')", "7"},
      {"DATE_PART(TIMESTAMP '2021-01-03 23:59:59.999999', 'WEEKDAY')", "7"},
      {"DATE_PART(DATE '2021-01-03', 'yow')", "2020"},
      {"DATE_PART(DATE '2024-12-30', 'YOW')", "2025"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(value_of(c.expr), c.expected) << c.expr;
  // A unit from a column gives the engine's part; a written unit that is no word is refused.
  EXPECT_EQ(rows_of("WITH u := INPUT(VARCHAR) SELECT DATE_PART(DATE '2021-01-03', u) "
                    "FOR u := BIND_VALUES(ARRAY['month', 'year', 'yow', 'DayOfWeek', 'weekday']);"),
            (std::vector<std::string>{"1", "2021", "2020", "7", "7"}));
  EXPECT_THROW(value_of("DATE_PART(DATE '2024-02-29', 'year FROM x)')"), shared::UserException);
}

// Bound columns with a NULL in each argument: a NULL value, unit or text gives NULL, not a failed
// query, an unchanged date, an error or a zero interval; the day of week from a column unit is
// the documented one.
TEST_F(DateRequests, BoundColumnsWithNullsGiveNullAndTheDocumentedDayOfWeek) {
  const std::string inputs = "WITH k := INPUT(BIGINT), t := INPUT(DATE), u := INPUT(VARCHAR), "
                             "n := INPUT(BIGINT), s := INPUT(VARCHAR) ";
  const std::string bound =
      " FOR (k, t, u, n, s) := BIND_VALUES(ARRAY[ROW(1, DATE '2024-03-17', 'month', 2, 'PT1H30M'), "
      "ROW(2, DATE '2024-03-18', 'week', NULL::BIGINT, NULL::VARCHAR), "
      "ROW(3, DATE '2024-02-29', NULL::VARCHAR, 1, 'P1D'), "
      "ROW(4, NULL::DATE, 'year', 1, 'PT0S')]) ORDER BY k;";
  const Case cases[] = {
      {"DATE_ADD(t, u, n)", "2024-05-17,NULL,NULL,NULL"},
      {"DATE_ADD(t, 'day', n)", "2024-03-19,NULL,2024-03-01,NULL"},
      {"FIRST_DAY_OF(t, u)", "2024-03-01 00:00:00,2024-03-18 00:00:00,NULL,NULL"},
      {"LAST_DAY_OF(t, u)", "2024-03-31 00:00:00,2024-03-24 00:00:00,NULL,NULL"},
      {"DAYS_IN(t, NULLIF(u, 'week'))", "31,NULL,NULL,NULL"},
      {"FROM_ISO8601_INTERVAL(s)", "01:30:00,NULL,1 day,00:00:00"},
      {"TO_ISO8601(FROM_ISO8601_INTERVAL(s))", "PT1H30M,NULL,P1DT,PT0S"},
      {"DATE_PART(t, 'dow')", "7,1,4,NULL"},
      {"DATE_PART(t, CASE WHEN k = 1 THEN 'dow' ELSE 'DOW' END)", "7,1,4,NULL"},
      // A NULL start or step gives NULL even where the count leaves no element.
      {"DATE_SEQUENCE(t, INTERVAL '1 day', n - 1)", "['2024-03-17 00:00:00'],NULL,[],NULL"},
      {"DATE_SEQUENCE(t, FROM_ISO8601_INTERVAL(s), 0)", "[],NULL,[],NULL"},
      {"DATE_SEQUENCE(t, FROM_ISO8601_INTERVAL(s), n)",
       "['2024-03-17 00:00:00', '2024-03-17 01:30:00'],NULL,['2024-02-29 00:00:00'],NULL"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(after_key(inputs + "SELECT k, X := " + c.expr + bound), c.expected) << c.expr;
  // A NULL unit reaches the other dialects as a NULL test, and their SQL still parses.
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION}) {
    SCOPED_TRACE(static_cast<int>(language));
    const std::string sql =
        ts::compile_request(inputs +
                                "SELECT X := DATE_ADD(t, 'day', n), Y := FIRST_DAY_OF(t, u), "
                                "W := DATE_PART(t, 'dow')" +
                                bound,
                            language, SqlEmitter::SQLGLOT);
    EXPECT_NO_THROW(
        sqltree::parse_one(sql, language == LanguageEnum::TRINO ? "trino" : "datafusion"))
        << sql;
  }
}

// The clock is read only where a value is folded into the query; a direct call is refused.
// The DuckDB SQL of the record is run as it stands: the clock's value differs from run to run,
// so its type is compared always and its value only with the year the test runs in and with
// the absence of fractional seconds.
TEST_F(DateRequests, CurrentTimestampIsAWholeSecondTimestampOfThisYear) {
  for (const char* call : {"CURRENT_TIMESTAMP()", "NOW()"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      try {
        ts::compile_request(std::string("SELECT ") + call + " AS X", LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << call << " compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "FUNCTION-NOT-SUPPORTED") << call;
      }
    }
  const auto record = dateandtime::current_timestamp_function();
  const std::string year = ts::duckdb_rows("SELECT CAST(EXTRACT(YEAR FROM NOW()) AS VARCHAR)")[0];
  const auto rows =
      ts::duckdb_rows("SELECT typeof(X), CAST(EXTRACT(YEAR FROM X) AS VARCHAR), "
                      "CAST(EXTRACT(MICROSECONDS FROM X) % 1000000 AS VARCHAR) FROM (SELECT " +
                      record.template_for(LanguageEnum::DUCKDB)->text + " AS X)");
  EXPECT_EQ(rows, (std::vector<std::string>{"TIMESTAMP|" + year + "|0"}));
  EXPECT_EQ(value_of("FROM_ISO8601_TIMESTAMP('2024-02-29T23:59:59')"), "2024-02-29 23:59:59");
  EXPECT_EQ(value_of("FROM_ISO8601_TIMESTAMP('2024-03-31T02:30:00+02:00')"), "2024-03-31 00:30:00");
  EXPECT_EQ(value_of("FROM_ISO8601_TIMESTAMP('2024-02-30T10:00:00')"), "NULL");
}

// A literal format is read as DuckDB reads it when the request compiles: a directive it does not
// know, a flag on one it keeps padded or a '%' that ends the text is refused with a code rather
// than by the database, on both emitters; so is %n when writing, for which DuckDB writes a broken
// text. The directives it knows run, bound values and NULL alike.
TEST_F(DateRequests, AFormatDuckDbCannotReadIsRefusedWhenTheRequestCompiles) {
  const std::string inputs = "WITH t := INPUT(TIMESTAMP), s := INPUT(VARCHAR) ";
  const std::string bound = " FOR CROSS t := BIND_VALUES(ARRAY[TIMESTAMP '2024-02-29 "
                            "23:59:59.123456', NULL::TIMESTAMP]), s := BIND_VALUES(ARRAY['x'])";
  const std::pair<const char*, const char*> refused[] = {
      {"DATE_FORMAT(t, '%e')", "DATE-FORMAT-NOT-SUPPORTED-DIALECT"},
      {"STRFTIME(t, '%Y-%-f')", "DATE-FORMAT-NOT-SUPPORTED-DIALECT"},
      {"DATE_FORMAT(t, '100%')", "DATE-FORMAT-NOT-SUPPORTED-DIALECT"},
      {"DATE_FORMAT(t, '%s')", "DATE-FORMAT-NOT-SUPPORTED-DIALECT"},
      {"DATE_FORMAT(t, '%n')", "DATE-FORMAT-NOT-SUPPORTED-DIALECT"},
      {"DATE_PARSE(s, '%Y-%m-%d%Q')", "DATE-PARSE-NOT-SUPPORTED-DIALECT"},
      {"DATE_PARSE(s, '%E4Y')", "DATE-PARSE-NOT-SUPPORTED-DIALECT"},
  };
  for (const auto& [call, code] : refused)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(call);
      try {
        ts::compile_request(inputs + "SELECT X := " + call + ", Y := CONCAT(s, t)" + bound,
                            LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, code);
        EXPECT_NE(e.message.find("got '%"), std::string::npos) << e.message;
      }
    }
  EXPECT_EQ(rows_of(inputs +
                    "SELECT t, X := DATE_FORMAT(t, '%-d.%-m.%y %-H:%M:%S.%f %g %j %T %% it''s'), "
                    "P := DATE_PARSE(s, 'x')" +
                    bound + " ORDER BY t;"),
            (std::vector<std::string>{"2024-02-29 23:59:59.123456|29.2.24 23:59:59.123456 123 060 "
                                      "23:59:59 % it's|1900-01-01 00:00:00",
                                      "NULL|NULL|1900-01-01 00:00:00"}));
  // The directives are DuckDB's on every engine: Trino's own %e (an unpadded day there) is no
  // directive of the catalogue's formats.
  for (LanguageEnum language :
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION})
    try {
      ts::compile_request(inputs + "SELECT X := DATE_FORMAT(t, '%e'), Y := s" + bound, language,
                          SqlEmitter::SQLGLOT);
      ADD_FAILURE() << "compiles on " << shared::member_name(language);
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "DATE-FORMAT-NOT-SUPPORTED-DIALECT") << e.message;
    }
}

// A written zone name that DuckDB and BigQuery do not both know as spelt (an unknown name, an
// offset BigQuery alone reads, a name in another case, which DuckDB alone reads) is refused when
// the request compiles, on every dialect and emitter; the names both know, fixed offsets
// included, run over bound timestamps with a NULL row.
TEST_F(DateRequests, AZoneNameTheEnginesDoNotBothKnowIsRefused) {
  const char* refused[] = {"UTC_TO_LOCAL(t, 'Mars/Base')", "LOCAL_TO_UTC(t, '+02:00')",
                           "UTC_TO_LOCAL(t, 'europe/paris')", "LOCAL_TO_UTC(t, '')"};
  for (const char* call : refused)
    for (LanguageEnum language :
         {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY, LanguageEnum::TRINO})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(std::string(call) + " " + std::string(shared::member_name(language)));
        try {
          ts::compile_request("WITH t := INPUT(TIMESTAMP) SELECT r := " + std::string(call) +
                                  " FOR t := BIND_VALUES(ARRAY[TIMESTAMP '2024-01-01 10:00:00']);",
                              language, emitter);
          ADD_FAILURE() << "compiles";
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "TIMEZONE-INVALID") << e.message;
        }
      }
  ts::expect_rows_on_duckdb_and_bigquery({
      {"WITH t := INPUT(TIMESTAMP) SELECT t, p := UTC_TO_LOCAL(t, 'Europe/Paris'), g := "
       "LOCAL_TO_UTC(t, 'Etc/GMT-2'), u := UTC_TO_LOCAL(t, 'UTC') FOR t := "
       "BIND_VALUES(ARRAY[TIMESTAMP '2024-07-01 10:00:00', NULL::TIMESTAMP]);",
       {"T", "P", "G", "U"},
       {"2024-07-01 10:00:00|2024-07-01 12:00:00|2024-07-01 08:00:00|2024-07-01 10:00:00",
        "NULL|NULL|NULL|NULL"}},
  });
}

// A text literal cast to a DATE or TIMESTAMP whose date names no day of the calendar is refused
// when the request compiles, with the typed literals' code, instead of by the database; texts the
// database reads in forms of its own (a 24:00 clock, a time after a DATE) still run, and TRY_CAST
// still gives NULL.
TEST_F(DateRequests, ATextNamingNoDayIsRefusedWhenCastToADate) {
  const std::pair<const char*, const char*> refused[] = {
      {"CAST('2024-02-30' AS DATE)", "LITERAL-DATE-INVALID-FORMAT"},
      {"CAST('2023-02-29' AS DATE)", "LITERAL-DATE-INVALID-FORMAT"},
      {"CAST('2024-13-01 10:00:00' AS TIMESTAMP)", "LITERAL-TIMESTAMP-INVALID-FORMAT"},
      {"CAST('2024-04-31T00:00:00' AS TIMESTAMP)", "LITERAL-TIMESTAMP-INVALID-FORMAT"},
  };
  for (const auto& [expr, code] : refused)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(expr);
      try {
        ts::compile_request(std::string("SELECT X := ") + expr, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, code);
      }
    }
  const Case cases[] = {
      {"CAST('2024-02-29' AS DATE)", "2024-02-29"},
      {"CAST('2024-02-29 24:00:00' AS TIMESTAMP)", "2024-03-01 00:00:00"},
      {"CAST('9999-12-31 23:59:59.999999' AS TIMESTAMP)", "9999-12-31 23:59:59.999999"},
      {"TRY_CAST('2024-02-30' AS DATE)", "NULL"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(value_of(c.expr), c.expected) << c.expr;
}

// A format's directives are read longest first, each as one: %% is no start of a directive, and
// a pair an engine writes at once (%S.%f) is read as its parts where the engine has no form of
// the pair, the fault naming the part.
TEST(DateFormats, EachDirectiveBecomesTheEnginesOwnOrIsNamedAsTheFault) {
  struct Conversion {
    LanguageEnum language;
    bool parsing;
    const char* format;
    const char* converted;
    const char* fault;
  };
  constexpr Conversion kCases[] = {
      {LanguageEnum::TRINO, false, "%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%i:%S", ""},
      {LanguageEnum::TRINO, false, "%A %B %j %-d|%G-W%V", "%W %M %j %e|%x-W%v", ""},
      {LanguageEnum::TRINO, false, "%%M %%%-m 100%%", "%%M %%%c 100%%", ""},
      {LanguageEnum::TRINO, false, "%S.%f", "", "%f"},
      {LanguageEnum::TRINO, true, "%V", "", "%V"},
      {LanguageEnum::TRINO, false, "%-S", "", "%-S"},
      {LanguageEnum::TRINO, false, "100%", "", "%"},
      {LanguageEnum::BIGQUERY, false, "%g|%S.%f|%-H", "", "%g"},
      {LanguageEnum::BIGQUERY, false, "%S.%f|%S.%g|%-H|%Y", "%E6S|%E3S|%-H|%E4Y", ""},
      {LanguageEnum::BIGQUERY, true, "%-d/%-m/%Y %S.%f", "%d/%m/%Y %E*S", ""},
      {LanguageEnum::DATAFUSION, false, "%S.%f %g %c %x %z%Z",
       "%S.%6f %3f %Y-%m-%d %H:%M:%S %Y-%m-%d +00", ""},
      {LanguageEnum::DATAFUSION, true, "%d %Z", "", "%Z"},
      {LanguageEnum::DUCKDB, false, "%e", "%e", ""},
  };
  for (const Conversion& c : kCases) {
    SCOPED_TRACE(std::string(shared::member_name(c.language)) + " " + c.format);
    const auto out = dateandtime::_strftime_format_in_dialect(c.language, c.format, c.parsing);
    EXPECT_EQ(out.format, c.converted);
    EXPECT_EQ(out.fault, c.fault);
  }
}

// A written format means DuckDB's directives on every engine and through both emitters: minutes
// (%M) and month names (%B) are Trino's %i and %M when it formats and when it parses, and a text
// the format does not match is NULL there too, beside a NULL row.
TEST_F(DateRequests, WrittenFormatsFormatAndParseBoundRowsAlikeOnEveryEngine) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), t := INPUT(TIMESTAMP), s := INPUT(VARCHAR) SELECT k, t, "
       "f := DATE_FORMAT(t, '%Y-%m-%d %H:%M:%S'), n := DATE_FORMAT(t, '%B %d %H:%M'), "
       "p := DATE_PARSE(s, '%Y-%m-%d %H:%M:%S'), m := DATE_PARSE(s, '%d/%m/%Y %H:%M') "
       "FOR (k, t, s) := BIND_VALUES(ARRAY[ROW(1, TIMESTAMP '2024-02-29 13:05:09', "
       "'2024-02-29 13:05:09'), ROW(2, TIMESTAMP '1999-12-31 23:59:00', '31/12/1999 23:59'), "
       "ROW(3, NULL::TIMESTAMP, NULL::VARCHAR), ROW(4, TIMESTAMP '2023-03-01 00:00:00', "
       "'2023-02-29 00:00:00')]);",
       {"K", "F", "N", "P", "M"},
       {"1|2024-02-29 13:05:09|February 29 13:05|2024-02-29 13:05:09|NULL",
        "2|1999-12-31 23:59:00|December 31 23:59|NULL|1999-12-31 23:59:00", "3|NULL|NULL|NULL|NULL",
        "4|2023-03-01 00:00:00|March 01 00:00|NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// One table of the catalogue's directives, each written and read on every engine as DuckDB does,
// over bound rows with a NULL: names, padded and unpadded numbers, ISO's week of a year that began
// in the week before, the composed layouts, a plain timestamp's offset and zone, and a DATE as its
// midnight. A text the format does not match is NULL.
TEST_F(DateRequests, TheCatalogueDirectivesWriteAndReadAsOnDuckDbOnEveryEngine) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH k := INPUT(BIGINT), t := INPUT(TIMESTAMP), s := INPUT(VARCHAR), u := INPUT(VARCHAR) "
       "SELECT k, t, n := DATE_FORMAT(t, '%a %A %b %B %h'), "
       "d := DATE_FORMAT(t, '%d %-d %m %-m %y %Y'), c := DATE_FORMAT(t, '%H %-H %I %-I %p %M %S'), "
       "w := STRFTIME(t, '%j %V %G'), l := DATE_FORMAT(t, '%c|%x|%X|%T|%z%Z|%%'), "
       "m := DATE_FORMAT(CAST(t AS DATE), '%x %H:%M %-I %p'), "
       "p := DATE_PARSE(s, '%-d/%-m/%Y %-H:%M'), q := DATE_PARSE(u, '%A %d %B %Y %I:%M:%S %p') "
       "FOR (k, t, s, u) := BIND_VALUES(ARRAY[ROW(1, TIMESTAMP '2024-03-05 09:05:07.123456', "
       "'5/3/2024 9:05', 'Tuesday 05 March 2024 09:05:07 PM'), ROW(2, TIMESTAMP "
       "'2021-01-03 13:45:00', '25/12/2020 23:59', 'Sunday 03 January 2021 01:45:00 AM'), ROW(3, "
       "NULL::TIMESTAMP, NULL::VARCHAR, NULL::VARCHAR), ROW(4, TIMESTAMP '1999-12-31 00:00:00', "
       "'31/13/1999 0:00', 'no date')]);",
       {"K", "N", "D", "C", "W", "L", "M", "P", "Q"},
       {"1|Tue Tuesday Mar March Mar|05 5 03 3 24 2024|09 9 09 9 AM 05 07|065 10 2024|"
        "2024-03-05 09:05:07|2024-03-05|09:05:07|09:05:07|+00|%|2024-03-05 00:00 12 AM|"
        "2024-03-05 09:05:00|2024-03-05 21:05:07",
        "2|Sun Sunday Jan January Jan|03 3 01 1 21 2021|13 13 01 1 PM 45 00|003 53 2020|"
        "2021-01-03 13:45:00|2021-01-03|13:45:00|13:45:00|+00|%|2021-01-03 00:00 12 AM|"
        "2020-12-25 23:59:00|2021-01-03 01:45:00",
        "3|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL",
        "4|Fri Friday Dec December Dec|31 31 12 12 99 1999|00 0 12 12 AM 00 00|365 52 1999|"
        "1999-12-31 00:00:00|1999-12-31|00:00:00|00:00:00|+00|%|1999-12-31 00:00 12 AM|NULL|"
        "NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// The directives BigQuery has and Trino has not: week and weekday numbers, the unpadded day of
// the year, year, minutes and seconds, and the fraction of a second after the seconds, as DuckDB
// writes them (BigQuery's own %g is an ISO year and it has no %f).
TEST_F(DateRequests, BigQueryWritesWeekNumbersUnpaddedFieldsAndFractionsAsDuckDb) {
  ts::expect_rows_on_duckdb_and_bigquery({
      {"WITH k := INPUT(BIGINT), t := INPUT(TIMESTAMP) SELECT k, t, "
       "w := DATE_FORMAT(t, '%u %U %w %W'), n := DATE_FORMAT(t, '%-j %-y %-M %-S'), "
       "f := DATE_FORMAT(t, '%S.%f|%S.%g') FOR (k, t) := BIND_VALUES(ARRAY[ROW(1, TIMESTAMP "
       "'2024-03-05 09:05:07.123456'), ROW(2, TIMESTAMP '2005-01-02 13:40:00'), ROW(3, "
       "NULL::TIMESTAMP)]);",
       {"K", "W", "N", "F"},
       {"1|2 09 2 10|65 24 5 7|07.123456|07.123", "2|7 01 0 00|2 5 40 0|00.000000|00.000",
        "3|NULL|NULL|NULL"}},
  });
}

// The serving runtime's to_char and to_timestamp read a fraction of n digits as %nf (its %f is
// nanoseconds, its %g an ISO year) and the composed layouts in other forms; a plain timestamp's
// offset and zone are written as DuckDB writes them. Through both emitters.
TEST_F(DateRequests, ServingFormatsAreWrittenInTheRuntimesDirectives) {
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string sql = ts::compile_request(
        "WITH t := INPUT(TIMESTAMP), s := INPUT(VARCHAR) SELECT "
        "f := DATE_FORMAT(t, '%S.%f %g %c %x %z%Z %-d'), p := DATE_PARSE(s, '%Y-%m-%d %S.%f %g') "
        "FOR (t, s) := BIND_VALUES(ARRAY[ROW(TIMESTAMP '2024-03-05 09:05:07.123456', 'x')]);",
        LanguageEnum::DATAFUSION, emitter);
    SCOPED_TRACE(sql);
    EXPECT_NE(sql.find("'%S.%6f %3f %Y-%m-%d %H:%M:%S %Y-%m-%d +00 %-d'"), std::string::npos);
    EXPECT_NE(sql.find("'%Y-%m-%d %S%.f %3f'"), std::string::npos);
  }
}

// A directive the engine has no form of is refused at the format, with the function's code, on
// both emitters; so is a format read from a column (whose directives the engine would read as
// its own) and one computed from texts.
TEST_F(DateRequests, AFormatAnEngineCannotWriteAsOnDuckDbIsRefusedAtTheFormat) {
  struct Refusal {
    LanguageEnum language;
    const char* call;
    const char* code;
  };
  const Refusal kRefused[] = {
      {LanguageEnum::TRINO, "DATE_FORMAT(t, '%Y %W')", "DATE-FORMAT-NOT-SUPPORTED-DIALECT"},
      {LanguageEnum::TRINO, "DATE_FORMAT(t, '%S.%f')", "DATE-FORMAT-NOT-SUPPORTED-DIALECT"},
      {LanguageEnum::TRINO, "DATE_PARSE(s, '%Y %z')", "DATE-PARSE-NOT-SUPPORTED-DIALECT"},
      {LanguageEnum::BIGQUERY, "STRFTIME(t, '%g')", "DATE-FORMAT-NOT-SUPPORTED-DIALECT"},
      {LanguageEnum::BIGQUERY, "DATE_PARSE(s, '%Y %U')", "DATE-PARSE-NOT-SUPPORTED-DIALECT"},
      {LanguageEnum::DATAFUSION, "DATE_PARSE(s, '%d %Z')", "DATE-PARSE-NOT-SUPPORTED-DIALECT"},
      {LanguageEnum::TRINO, "DATE_FORMAT(t, s)", "DATE-FORMAT-FORMAT-NOT-SUPPORTED-DYNAMIC"},
      {LanguageEnum::BIGQUERY, "DATE_PARSE(s, s)", "DATE-PARSE-FORMAT-NOT-SUPPORTED-DYNAMIC"},
      {LanguageEnum::DATAFUSION, "DATE_FORMAT(t, s)", "DATE-FORMAT-FORMAT-NOT-SUPPORTED-DYNAMIC"},
      {LanguageEnum::BIGQUERY, "DATE_FORMAT(t, CONCAT('%Y', '-%m'))",
       "DATE-FORMAT-NOT-SUPPORTED-DIALECT"},
  };
  for (const Refusal& r : kRefused)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string query =
          "WITH t := INPUT(TIMESTAMP), s := INPUT(VARCHAR)\nSELECT X := " + std::string(r.call) +
          " FOR (t, s) := BIND_VALUES(ARRAY[ROW(NULL::TIMESTAMP, 'x')]);";
      SCOPED_TRACE(std::string(shared::member_name(r.language)) + " " + r.call);
      try {
        ts::compile_request(query, r.language, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, r.code) << e.message;
        ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
        // The place is the format's: the call's second argument.
        const std::string call = r.call;
        const std::size_t at = query.find(call) + call.find(", ") + 2;
        const std::size_t line_start = query.rfind('\n', at) + 1;
        EXPECT_EQ(e.location->front().line, 2);
        EXPECT_EQ(e.location->front().column, at - line_start) << e.message;
      }
    }
}

TEST_F(DateRequests, TrinoFormatsWithItsOwnDirectivesAndBigQueryTakesTheFormatFirst) {
  const auto sql = [](const std::string& expr, LanguageEnum language) {
    return ts::compile_request("SELECT " + expr + " AS X", language, SqlEmitter::SQLGLOT);
  };
  EXPECT_NE(sql("DATE_FORMAT(TIMESTAMP '2024-03-15 10:30:45', '%H:%M:%S')", LanguageEnum::TRINO)
                .find("'%H:%i:%S'"),
            std::string::npos);
  // The format is the literal's text: its quote is written doubled once.
  EXPECT_NE(sql("DATE_FORMAT(TIMESTAMP '2024-03-15 10:30:45', 'it''s %M')", LanguageEnum::TRINO)
                .find("'it''s %i'"),
            std::string::npos);
  const std::string bq = sql("DATE_PARSE('2024-03-15', '%Y-%m-%d')", LanguageEnum::BIGQUERY);
  EXPECT_LT(bq.find("'%Y-%m-%d'"), bq.find("'2024-03-15'")) << bq;
  EXPECT_NE(sql("DATE_PART(DATE '2024-03-15', 'Week')", LanguageEnum::BIGQUERY).find("ISOWEEK"),
            std::string::npos);
}

// Where a template writes the unit as a keyword (BigQuery's INTERVAL and EXTRACT, the generic
// EXTRACT), the unit is the user's text: a plain word is written, anything else refused.
TEST_F(DateRequests, AUnitWrittenAsAKeywordMustBeAPlainWord) {
  const std::string calls[] = {"DATE_ADD(DATE '2024-01-31', '%s', 1)",
                               "DATE_SUBTRACT(TIMESTAMP '2024-03-01 00:00:00', "
                               "TIMESTAMP '2024-01-01 00:00:00', '%s')",
                               "DATE_DIFF(TIMESTAMP '2024-03-01 00:00:00', "
                               "TIMESTAMP '2024-01-01 00:00:00', '%s')",
                               "DATE_PART(DATE '2024-03-15', '%s')"};
  for (std::string call : calls) {
    SCOPED_TRACE(call);
    const std::size_t at = call.find("%s");
    std::string plain = call, hostile = call;
    plain.replace(at, 2, "day");
    hostile.replace(at, 2, "day) AS X FROM (SELECT 1) UNION ALL SELECT (1");
    const std::string sql =
        ts::compile_request("SELECT " + plain + " AS X", LanguageEnum::BIGQUERY, SqlEmitter::JINJA);
    EXPECT_NO_THROW(sqltree::parse_one(sql, "bigquery")) << sql;
    std::string code;
    try {
      ts::compile_request("SELECT " + hostile + " AS X", LanguageEnum::BIGQUERY, SqlEmitter::JINJA);
    } catch (const shared::UserException& e) {
      code = e.code;
    }
    EXPECT_EQ(code, "SQL-KEYWORD-INVALID");
  }
}

TEST(DateModule, RegistersItsDefinitionsInOrder) {
  EXPECT_EQ(functions::function_names(dateandtime_module()),
            (std::vector<std::string>{"CURRENT_TIMESTAMP",
                                      "FROM_ISO8601_TIMESTAMP",
                                      "TO_ISO8601",
                                      "FROM_UNIXTIME",
                                      "UTC_TO_LOCAL",
                                      "LOCAL_TO_UTC",
                                      "TO_UNIXTIME",
                                      "INTERVAL_TO_MS",
                                      "DATE_TRUNC",
                                      "LAST_DAY_OF",
                                      "FIRST_DAY_OF",
                                      "DAYS_IN",
                                      "DATE_SEQUENCE",
                                      "DATE_ADD",
                                      "DATE_SUBTRACT",
                                      "DATE_DIFF",
                                      "FROM_ISO8601_INTERVAL",
                                      "INTERVAL_PARSE",
                                      "DATE_FORMAT",
                                      "DATE_PARSE",
                                      "DATE_PART"}));
}

// The serving runtime's sequence counts each element from the start, as DuckDB's does: its series
// added the step to the element before (a month step from the 31st stayed on the 29th after
// February) and ended at whole epoch seconds (a step of a fraction of a second lost its last
// element). Steps of months and days of either sign, of a fraction of a second and of a negative
// clock, from columns, with NULL rows, a zero step and counts of none.
TEST_F(DateRequests, ServingSequencesCountEachElementFromTheStart) {
  ts::expect_serving_rows_read_into_duckdb(
      "WITH k := INPUT(BIGINT), t := INPUT(DATE), i := INPUT(INTERVAL), n := INPUT(BIGINT) SELECT "
      "k, s := DATE_SEQUENCE(t, i, n) FOR (k, t, i, n) := BIND_VALUES(ARRAY[ROW(1, DATE "
      "'2024-01-31', INTERVAL '1 month', 3), ROW(2, DATE '2024-03-31', INTERVAL '1 month -1 day', "
      "3), ROW(3, DATE '2024-01-01', INTERVAL '1 second 500 milliseconds', 3), ROW(4, NULL::DATE, "
      "INTERVAL '1 day', 2), ROW(5, DATE '2024-01-01', NULL::INTERVAL, 2), ROW(6, DATE "
      "'2024-01-01', INTERVAL '1 day', -1), ROW(7, DATE '2024-01-01', INTERVAL '1 day', 0), ROW(8, "
      "DATE '2024-01-01', INTERVAL '-1 hour -30 minutes', 2), ROW(9, DATE '2024-01-01', INTERVAL "
      "'1 day', NULL::BIGINT), ROW(10, DATE '2023-11-30', INTERVAL '1 year 3 months 2 days 1 "
      "hour', 2)]);",
      "CAST(k AS VARCHAR) || '|' || COALESCE(CAST(s AS VARCHAR), 'NULL')",
      {"1|['2024-01-31 00:00:00', '2024-02-29 00:00:00', '2024-03-31 00:00:00']",
       "2|['2024-03-31 00:00:00', '2024-04-29 00:00:00', '2024-05-29 00:00:00']",
       "3|['2024-01-01 00:00:00', '2024-01-01 00:00:01.5', '2024-01-01 00:00:03']", "4|NULL",
       "5|NULL", "6|[]", "7|[]", "8|['2024-01-01 00:00:00', '2023-12-31 22:30:00']", "9|NULL",
       "10|['2023-11-30 00:00:00', '2025-03-02 01:00:00']"});
  // A zero step, from a column, gives no element.
  ts::expect_serving_rows_read_into_duckdb(
      "WITH t := INPUT(DATE), z := INPUT(VARCHAR) SELECT s := DATE_SEQUENCE(t, "
      "INTERVAL_PARSE(z), 3) FOR (t, z) := BIND_VALUES(ARRAY[ROW(DATE '2024-01-31', "
      "'0 seconds')]);",
      "CAST(s AS VARCHAR)", {"[]"});
}

// Period boundaries, period lengths, sequences, ISO-8601 texts, Unix time and zone shifts at
// the edges that matter: month ends and leap days, the border of the half-year, counts of one,
// zero and less, negative and zero intervals, fractions of a second, daylight-saving changes.
TEST_F(DateRequests, PeriodsSequencesAndConversionsGiveTheSameRowsThroughBothEmitters) {
  const Case cases[] = {
      {"LAST_DAY_OF(DATE '2024-02-10', 'MONTH')", "2024-02-29 00:00:00"},
      {"LAST_DAY_OF(DATE '2023-02-10', 'month')", "2023-02-28 00:00:00"},
      {"LAST_DAY_OF(TIMESTAMP '2024-03-31 23:59:59', 'MONTH')", "2024-03-31 00:00:00"},
      {"FIRST_DAY_OF(TIMESTAMP '2024-03-20 12:00:00', 'WEEK')", "2024-03-18 00:00:00"},
      {"LAST_DAY_OF(TIMESTAMP '2024-03-20 12:00:00', 'Week')", "2024-03-24 00:00:00"},
      {"LAST_DAY_OF(TIMESTAMP '2024-06-30 23:00:00', ' half ')", "2024-06-30 00:00:00"},
      {"FIRST_DAY_OF(TIMESTAMP '2024-07-01 00:00:00', 'HALF')", "2024-07-01 00:00:00"},
      {"FIRST_DAY_OF(DATE '2024-12-31', 'Quarter')", "2024-10-01 00:00:00"},
      {"LAST_DAY_OF(NULL(DATE), 'YEAR')", "NULL"},
      {"DAYS_IN(DATE '2024-02-15', 'MONTH')", "29"},
      {"DAYS_IN(DATE '2023-06-30', 'HALF')", "181"},
      {"DAYS_IN(DATE '2023-07-01', 'half')", "184"},
      {"DAYS_IN(DATE '2023-01-01', 'QUARTER')", "90"},
      {"DAYS_IN(DATE '2024-03-31', 'QUARTER')", "91"},
      {"DAYS_IN(TIMESTAMP '2024-12-31 23:59:59', 'YEAR')", "366"},
      {"DATE_SEQUENCE(TIMESTAMP '2024-01-01 10:00:00', INTERVAL '1 day', 1)",
       "['2024-01-01 10:00:00']"},
      {"DATE_SEQUENCE(DATE '2024-02-28', INTERVAL '1 day', 3)",
       "['2024-02-28 00:00:00', '2024-02-29 00:00:00', '2024-03-01 00:00:00']"},
      {"DATE_SEQUENCE(DATE '2024-01-31', INTERVAL '1 month', 2)",
       "['2024-01-31 00:00:00', '2024-02-29 00:00:00']"},
      // Each element is counted from the start: after February comes March's 31st.
      {"DATE_SEQUENCE(DATE '2024-01-31', INTERVAL '1 month', 3)",
       "['2024-01-31 00:00:00', '2024-02-29 00:00:00', '2024-03-31 00:00:00']"},
      {"DATE_SEQUENCE(DATE '2024-03-31', INTERVAL '1 month -1 day', 2)",
       "['2024-03-31 00:00:00', '2024-04-29 00:00:00']"},
      {"DATE_SEQUENCE(TIMESTAMP '2024-01-01 00:00:00', INTERVAL '0 seconds', 3)", "[]"},
      {"DATE_SEQUENCE(TIMESTAMP '2024-01-01 00:00:00', INTERVAL '1 day', -5)", "[]"},
      {"DATE_SEQUENCE(TIMESTAMP '2024-01-01 00:00:00', INTERVAL '1 day', NULL(BIGINT))", "NULL"},
      {"TO_ISO8601(INTERVAL '1 day')", "P1DT"},
      // A negative component keeps its sign, and reads back as itself.
      {"TO_ISO8601(INTERVAL '-1 day')", "P-1DT"},
      {"TO_ISO8601(INTERVAL '1 year 2 months')", "P1Y2MT"},
      {"TO_ISO8601(TIMESTAMP '2024-02-29 23:59:59')", "2024-02-29T23:59:59"},
      {"FROM_ISO8601_INTERVAL('P1M')", "1 month"},
      {"FROM_ISO8601_INTERVAL('PT1M')", "00:01:00"},
      // Weeks are outside the documented form: no duration, rather than a zero one.
      {"FROM_ISO8601_INTERVAL('P2W')", "NULL"},
      {"FROM_ISO8601_INTERVAL('PT1.5S')", "00:00:01.5"},
      {"FROM_ISO8601_INTERVAL('P1Y2M3DT4H5M6S')", "1 year 2 months 3 days 04:05:06"},
      {"INTERVAL_PARSE('2 hours 30 minutes')", "02:30:00"},
      {"FROM_UNIXTIME(1710496200.5)", "2024-03-15 09:50:00.5"},
      {"FROM_UNIXTIME(-1)", "1969-12-31 23:59:59"},
      {"TO_UNIXTIME(TIMESTAMP '1969-12-31 23:59:59')", "-1.000"},
      {"EPOCH(DATE '2024-02-29')", "1709164800.000"},
      // DECIMAL(18, 3): half a millisecond rounds away from zero on either side of the epoch.
      {"TO_UNIXTIME(TIMESTAMP '2024-03-15 09:50:00.1235')", "1710496200.124"},
      {"TO_UNIXTIME(TIMESTAMP '1969-12-31 23:59:59.9995')", "-0.001"},
      {"SQLTYPEOF(TO_UNIXTIME(TIMESTAMP '2024-03-15 09:50:00'))", "DECIMAL(18,3)"},
      {"INTERVAL_TO_MS(INTERVAL_PARSE('1.5 seconds'))", "1500"},
      {"INTERVAL_TO_MS(INTERVAL '-2 minutes')", "-120000"},
      // Truncated, not rounded; a year is 365.25 days, another month 30.
      {"INTERVAL_TO_MS(INTERVAL '1999 microseconds')", "1"},
      {"INTERVAL_TO_MS(INTERVAL '-1999 microseconds')", "-1"},
      {"INTERVAL_TO_MS(INTERVAL '4350 milliseconds')", "4350"},
      {"INTERVAL_TO_MS(INTERVAL '1 year 1 month')", "34149600000"},
      // New York leaves standard time at 2024-03-10 07:00 UTC and returns at 2024-11-03 06:00.
      {"UTC_TO_LOCAL(TIMESTAMP '2024-03-10 06:59:00', 'America/New_York')", "2024-03-10 01:59:00"},
      {"UTC_TO_LOCAL(TIMESTAMP '2024-03-10 07:00:00', 'America/New_York')", "2024-03-10 03:00:00"},
      {"LOCAL_TO_UTC(TIMESTAMP '2024-11-03 12:00:00', 'America/New_York')", "2024-11-03 17:00:00"},
      // A time the clocks show twice is its first reading; one they skip takes the offset before.
      {"LOCAL_TO_UTC(TIMESTAMP '2024-11-03 01:30:00', 'America/New_York')", "2024-11-03 05:30:00"},
      {"LOCAL_TO_UTC(TIMESTAMP '2024-10-27 02:30:00', 'Europe/Berlin')", "2024-10-27 00:30:00"},
      {"LOCAL_TO_UTC(TIMESTAMP '2024-03-31 02:30:00', 'Europe/Berlin')", "2024-03-31 01:30:00"},
      {"LOCAL_TO_UTC(TIMESTAMP '2024-07-01 12:00:00', 'America/New_York')", "2024-07-01 16:00:00"},
      {"LOCAL_TO_UTC(TIMESTAMP '2024-07-01 12:00:00', 'Etc/GMT-2')", "2024-07-01 10:00:00"},
      {"UTC_TO_LOCAL(NULL(TIMESTAMP), 'Europe/Paris')", "NULL"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(value_of(c.expr), c.expected) << c.expr;
}

// A conversion read by another conversion's cast: the zone's AT TIME ZONE of the template stays
// the cast's operand. Seconds before the epoch and past 2038, zones south and north of the
// equator on both sides of a change of the clocks, and NULL rows.
TEST_F(DateRequests, ConversionsInsideConversionsGiveTheSameRowsThroughBothEmitters) {
  EXPECT_EQ(rows_of("WITH x := INPUT(BIGINT) SELECT x, u := TO_UNIXTIME(FROM_UNIXTIME(x)), "
                    "d := DATE_TRUNC(FROM_UNIXTIME(x), 'day') "
                    "FOR x := BIND_VALUES(ARRAY[-1, NULL::BIGINT, 2208988800, -2208988800]) "
                    "ORDER BY x"),
            (std::vector<std::string>{
                "-2208988800|-2208988800.000|1900-01-01 00:00:00", "-1|-1.000|1969-12-31 00:00:00",
                "2208988800|2208988800.000|2040-01-01 00:00:00", "NULL|NULL|NULL"}));
  EXPECT_EQ(rows_of("WITH t := INPUT(TIMESTAMP), z := INPUT(VARCHAR) SELECT t, z, "
                    "l := TO_UNIXTIME(UTC_TO_LOCAL(t, z)), u := TO_UNIXTIME(LOCAL_TO_UTC(t, z)) "
                    "FOR (t, z) := BIND_VALUES(ARRAY["
                    "ROW(TIMESTAMP '2024-04-06 15:30:00', 'Australia/Sydney'), "
                    "ROW(TIMESTAMP '2024-10-05 16:30:00', 'Australia/Sydney'), "
                    "ROW(TIMESTAMP '2024-03-31 01:30:00', 'Europe/London'), "
                    "ROW(NULL::TIMESTAMP, 'Europe/London'), "
                    "ROW(TIMESTAMP '2024-10-27 00:30:00', NULL::VARCHAR)]) ORDER BY t, z"),
            (std::vector<std::string>{
                "2024-03-31 01:30:00|Europe/London|1711852200.000|1711848600.000",
                "2024-04-06 15:30:00|Australia/Sydney|1712457000.000|1712377800.000",
                "2024-10-05 16:30:00|Australia/Sydney|1728185400.000|1728109800.000",
                "2024-10-27 00:30:00|NULL|NULL|NULL", "NULL|Europe/London|NULL|NULL"}));
}

// A unit computed when the query runs is read without regard to case or blanks; one the
// function does not know fails the query on DuckDB with the function's message and is a typed
// NULL in the syntax-tree SQL of Trino and DataFusion. The same unit as a literal is refused
// when the feature is defined.
TEST_F(DateRequests, AnUnknownRunTimeUnitIsTheDialectsOwnResult) {
  const std::string inputs = "WITH u := INPUT(VARCHAR) ";
  EXPECT_EQ(rows_of(inputs + "SELECT LAST_DAY_OF(DATE '2024-05-05', u), DAYS_IN(DATE "
                             "'2024-05-05', u) FOR u := BIND_VALUES(ARRAY[' half ', 'Month']);"),
            (std::vector<std::string>{"2024-06-30 00:00:00|182", "2024-05-31 00:00:00|31"}));
  const std::pair<const char*, const char*> refused[] = {
      {"LAST_DAY_OF(DATE '2024-05-05', u)",
       "LAST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR"},
      {"FIRST_DAY_OF(DATE '2024-05-05', u)",
       "FIRST_DAY_OF unit must be WEEK, MONTH, QUARTER, HALF, or YEAR"},
      {"DAYS_IN(DATE '2024-05-05', u)", "DAYS_IN unit must be MONTH, QUARTER, HALF, or YEAR"}};
  for (const auto& [call, message] : refused) {
    SCOPED_TRACE(call);
    const auto rows =
        rows_of(inputs + "SELECT " + call + " AS X FOR u := BIND_VALUES(ARRAY['DAY']);");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows.front().find(message), std::string::npos) << rows.front();
    for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION}) {
      const std::string sql =
          ts::compile_request(inputs + "SELECT " + call + " AS X FOR u := BIND_VALUE('DAY');",
                              language, SqlEmitter::SQLGLOT);
      EXPECT_EQ(sql.find("error("), std::string::npos) << sql;
      EXPECT_NE(sql.find("CAST(NULL AS"), std::string::npos) << sql;
      EXPECT_NO_THROW(
          sqltree::parse_one(sql, language == LanguageEnum::TRINO ? "trino" : "datafusion"));
    }
    std::string literal = call;
    literal.replace(literal.find(", u)"), 4, ", 'DAY')");
    EXPECT_THROW(
        ts::compile_request("SELECT " + literal + " AS X", LanguageEnum::DUCKDB, SqlEmitter::JINJA),
        shared::UserException);
  }
}

// On Trino a duration text is parsed when the query is compiled, following a literal through
// parentheses and casts; anything else is refused with its code.
TEST_F(DateRequests, TrinoReadsADurationTextWhenTheQueryIsCompiled) {
  const std::pair<const char*, const char*> literals[] = {
      {"1 day", "INTERVAL '1 0:0:0.0' DAY TO SECOND"},
      {"2 hours 30 minutes", "INTERVAL '0 2:30:0.0' DAY TO SECOND"},
      {"3 months", "INTERVAL '0-3' YEAR TO MONTH"},
      {"PT1H30M", "INTERVAL '0 1:30:0.0' DAY TO SECOND"},
      {"1500 milliseconds", "INTERVAL '0 0:0:1.5' DAY TO SECOND"},
      {"-1 day", "INTERVAL '-1 0:0:0.0' DAY TO SECOND"},
      {"", "INTERVAL '0' DAY"},
      {"1 nanosecond", "INTERVAL '0 0:0:0.000000001' DAY TO SECOND"},
  };
  // An interval literal's seconds are plain decimal there too.
  EXPECT_NE(ts::compile_request("SELECT X := TIMESTAMP '2024-01-01 00:00:00' + INTERVAL '1 day 3 "
                                "microseconds'",
                                LanguageEnum::TRINO, SqlEmitter::SQLGLOT)
                .find("INTERVAL '1 0:0:0.000003' DAY TO SECOND"),
            std::string::npos);
  for (const auto& [text, expected] : literals)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(text);
      const std::string sql = ts::compile_request(
          std::string("SELECT INTERVAL_PARSE('") + text + "') AS X", LanguageEnum::TRINO, emitter);
      EXPECT_NE(sql.find(expected), std::string::npos) << sql;
      EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
    }
  // Each part of a text keeps its sign, as DuckDB reads it; a Trino literal has one sign before
  // all its fields, so the parts are summed and the sum carries the sign.
  struct Mixed {
    const char* text;
    const char* trino;
    const char* duckdb_ms;
  };
  const Mixed mixed[] = {
      {"1 day -2 hours", "INTERVAL '0 22:0:0.0' DAY TO SECOND", "79200000"},
      {"-1 day 2 hours", "INTERVAL '-0 22:0:0.0' DAY TO SECOND", "-79200000"},
      {"-2 days -3 hours", "INTERVAL '-2 3:0:0.0' DAY TO SECOND", "-183600000"},
      {"-1 hour 30 minutes", "INTERVAL '-0 0:30:0.0' DAY TO SECOND", "-1800000"},
      {"1 second -500 milliseconds", "INTERVAL '0 0:0:0.5' DAY TO SECOND", "500"},
      {"1 day -24 hours", "INTERVAL '0' DAY", "0"},
      {"1 year -2 months", "INTERVAL '0-10' YEAR TO MONTH", "25920000000"},
      {"-1 year 1 month", "INTERVAL '-0-11' YEAR TO MONTH", "-28512000000"},
  };
  for (const Mixed& m : mixed) {
    SCOPED_TRACE(m.text);
    const std::string query = std::string("SELECT INTERVAL_PARSE('") + m.text + "') AS X";
    const std::string sql = ts::compile_request(query, LanguageEnum::TRINO, SqlEmitter::SQLGLOT);
    EXPECT_NE(sql.find(m.trino), std::string::npos) << sql;
    EXPECT_NO_THROW(sqltree::parse_one(sql, "trino")) << sql;
    EXPECT_EQ(value_of(std::string("INTERVAL_TO_MS(INTERVAL_PARSE('") + m.text + "'))"),
              m.duckdb_ms);
  }
  const std::string through =
      ts::compile_request("WITH d := CAST(('1 day') AS VARCHAR) SELECT INTERVAL_PARSE(d) AS X",
                          LanguageEnum::TRINO, SqlEmitter::SQLGLOT);
  EXPECT_NE(through.find("INTERVAL '1 0:0:0.0' DAY TO SECOND"), std::string::npos) << through;
  const std::pair<const char*, const char*> refused[] = {
      {"WITH d := INPUT(VARCHAR) SELECT INTERVAL_PARSE(d) AS X FOR d := BIND_VALUE('1 day');",
       "INTERVAL-PARSE-LITERAL-REQUIRED"},
      {"SELECT INTERVAL_PARSE(CONCAT('1 ', 'day')) AS X", "INTERVAL-PARSE-LITERAL-REQUIRED"},
      {"SELECT INTERVAL_PARSE('1 week') AS X", "INTERVAL-PARSE-INVALID"},
      {"SELECT INTERVAL_PARSE('1 day 2 days') AS X", "INTERVAL-PARSE-INVALID"},
      {"SELECT INTERVAL_PARSE('P1W') AS X", "INTERVAL-PARSE-INVALID"},
      {"SELECT INTERVAL_PARSE('it''s') AS X", "INTERVAL-PARSE-INVALID"},
  };
  for (const auto& [query, code] : refused) {
    SCOPED_TRACE(query);
    try {
      ts::compile_request(query, LanguageEnum::TRINO, SqlEmitter::SQLGLOT);
      ADD_FAILURE() << "compiles";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, code);
      if (std::string(query).find("it''s") != std::string::npos) {
        // A literal holds its quotes doubled; the text is quoted as a value, in double quotes
        // since it holds a single one.
        EXPECT_NE(e.message.find("got \"it''s\" when defining"), std::string::npos) << e.message;
      }
      if (std::string(query).find("1 week") != std::string::npos) {
        EXPECT_NE(e.message.find("got '1 week' when defining"), std::string::npos) << e.message;
      }
    }
  }
}

// The SQL of every other dialect reads back, for arguments known only when the query runs.
TEST_F(DateRequests, TheNewerFunctionsReadBackInEveryDialect) {
  const std::string inputs = "WITH t := INPUT(TIMESTAMP), u := INPUT(VARCHAR), n := "
                             "INPUT(BIGINT), s := INPUT(VARCHAR), i := INPUT(INTERVAL) ";
  const std::string bound = " FOR t := BIND_VALUE(TIMESTAMP '2024-01-01 00:00:00'), u := "
                            "BIND_VALUE('MONTH'), n := BIND_VALUE(3), s := BIND_VALUE('PT1H'), "
                            "i := BIND_VALUE(INTERVAL '1 day');";
  const std::string exprs[] = {
      "TO_ISO8601(t)",      "TO_ISO8601(i)",      "FROM_UNIXTIME(n)",
      "TO_UNIXTIME(t)",     "INTERVAL_TO_MS(i)",  "LAST_DAY_OF(t, u)",
      "FIRST_DAY_OF(t, u)", "DAYS_IN(t, u)",      "DATE_SEQUENCE(t, i, n)",
      "UTC_TO_LOCAL(t, s)", "LOCAL_TO_UTC(t, s)", "FROM_ISO8601_INTERVAL(s)"};
  for (const auto& expr : exprs)
    for (LanguageEnum language :
         {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(expr + " " + std::string(shared::member_name(language)));
        std::string sql;
        try {
          sql = ts::compile_request(inputs + "SELECT " + expr + " AS X" + bound, language, emitter);
        } catch (const shared::UserException& e) {
          // The refusals: DataFusion and Trino have no ISO-8601 duration reading, and Trino no
          // ISO-8601 text of an interval.
          const bool reading =
              expr == "FROM_ISO8601_INTERVAL(s)" &&
              (language == LanguageEnum::DATAFUSION || language == LanguageEnum::TRINO);
          const bool writing = expr == "TO_ISO8601(i)" && language == LanguageEnum::TRINO;
          EXPECT_TRUE(reading || writing) << e.code << ": " << e.message;
          EXPECT_EQ(e.code,
                    reading ? "FUNCTION-NOT-AVAILABLE_2" : "TO-ISO8601-NOT-SUPPORTED-DIALECT")
              << e.message;
          continue;
        }
        EXPECT_NO_THROW(sqltree::parse_one(sql, sqlg::sqlglot_dialect_name(language))) << sql;
      }
}

// Rows of several timestamps keep the engine's own precision: widening two plain timestamps
// must not cut them to milliseconds.
TEST_F(DateRequests, RowsOfSeveralTimestampsKeepTheirMicroseconds) {
  EXPECT_EQ(rows_of("WITH t := INPUT(TIMESTAMP) SELECT t FOR t := BIND_VALUES(ARRAY[TIMESTAMP "
                    "'2024-01-01 00:00:00.123456', TIMESTAMP '2024-01-02 00:00:00']) ORDER BY t;"),
            (std::vector<std::string>{"2024-01-01 00:00:00.123456", "2024-01-02 00:00:00"}));
  EXPECT_EQ(value_of("ARRAY[TIMESTAMP '2024-01-01 00:00:00.000001', TIMESTAMP '2024-01-02 "
                     "00:00:00']"),
            "['2024-01-01 00:00:00.000001', '2024-01-02 00:00:00']");
}

} // namespace
} // namespace tarnvale::translator::functions::sql
