// The date and time catalogue in whole requests: what DuckDB computes from the SQL of both
// emitters at month ends, leap days and for negative spans; a unit given as a column against the
// same unit given as a literal; units the engine does not know; the SQL of the other dialects;
// and the order in which the module registers its definitions.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/dateandtime.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

class DateRequests : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  // DuckDB's rows of a request, every column as text, the same through both emitters.
  static std::vector<std::string> rows_of(const std::string& query) {
    std::vector<std::vector<std::string>> answers;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
      answers.push_back(ts::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + sql + "\n)"));
    }
    EXPECT_EQ(answers[0], answers[1]) << query;
    return answers[1];
  }
  static std::string value_of(const std::string& expr) {
    const auto rows = rows_of("SELECT " + expr + " AS X");
    return rows.size() == 1 ? rows.front() : "(" + std::to_string(rows.size()) + " rows)";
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
  }
}

// Neither function checks its unit: the engine refuses one it does not know when the query runs,
// also when the unit comes from a column.
TEST_F(DateRequests, AnUnknownUnitIsTheEnginesErrorNotAnEmptyCell) {
  for (const char* expr : {"DATE_TRUNC(TIMESTAMP '2024-03-15 10:00:00', 'fortnight')",
                           "DATE_DIFF(DATE '2024-03-15', DATE '2024-03-01', 'fortnight')",
                           "DATE_SUBTRACT(DATE '2024-03-15', DATE '2024-03-01', 'fortnight')",
                           "DATE_ADD(DATE '2024-03-15', 'fortnight', 1)"}) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(value_of(expr).rfind("error: ", 0), 0u);
  }
  const auto rows = rows_of("WITH u := INPUT(VARCHAR) SELECT DATE_TRUNC(DATE '2024-03-15', u) "
                            "FOR u := BIND_VALUES(ARRAY['fortnight']);");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows.front().rfind("error: ", 0), 0u) << rows.front();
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
  const std::string exprs[] = {"DATE_TRUNC(t, 'month')",      "DATE_TRUNC(t, u)",
                               "DATE_ADD(t, 'day', n)",       "DATE_ADD(t, u, n)",
                               "DATE_DIFF(t, t, 'month')",    "DATE_DIFF(t, t, u)",
                               "DATE_SUBTRACT(t, t, 'year')", "DATE_SUBTRACT(t, t, 'hour')",
                               "DATE_SUBTRACT(t, t, u)"};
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
    }
}

TEST_F(DateRequests, FormatsParsesAndPartsRunOnDuckDb) {
  const Case cases[] = {
      {"DATE_FORMAT(DATE '2024-02-29', '%d.%m.%Y')", "29.02.2024"},
      {"STRFTIME(TIMESTAMP '2024-12-31 23:59:59', '%Y-%m-%d %H:%M:%S')", "2024-12-31 23:59:59"},
      {"DATE_FORMAT(DATE '2024-03-15', '100%%')", "100%"},
      {"DATE_PARSE('29/02/2024', '%d/%m/%Y')", "2024-02-29 00:00:00"},
      {"DATE_PARSE(NULL(VARCHAR), '%d/%m/%Y')", "NULL"},
      {"DATE_PART(DATE '2024-02-29', 'day')", "29"},
      {"DATE_PART(TIMESTAMP '2024-02-29 13:45:00', 'HOUR')", "13"},
      {"EXTRACT_FROM_DATE(DATE '2024-12-30', 'week')", "1"},
      {"DATE_PART(DATE '2024-03-17', 'dow')", "0"},
      {"DATE_PART(DATE '2024-12-31', 'doy')", "366"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(value_of(c.expr), c.expected) << c.expr;
  // A unit from a column, and a unit that is no word: the engine's part, or its refusal.
  EXPECT_EQ(rows_of("WITH u := INPUT(VARCHAR) SELECT DATE_PART(DATE '2024-02-29', u) "
                    "FOR u := BIND_VALUES(ARRAY['month', 'year']);"),
            (std::vector<std::string>{"2", "2024"}));
  EXPECT_EQ(value_of("DATE_PART(DATE '2024-02-29', 'year FROM x)')").rfind("error: ", 0), 0u);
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
}

TEST(DateFormats, StrftimeDirectivesBecomeTrinosWhereTheyDiffer) {
  const std::pair<const char*, const char*> cases[] = {
      {"%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%i:%S"},
      {"%B %d, %Y", "%M %d, %Y"},
      {"%A", "%W"},
      {"%Y-W%V", "%Y-W%V"},
      {"%%M", "%%M"},
      {"100%", "100%"},
      {"%-d", "%-d"},
      {"", ""},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(dateandtime::_strftime_format_to_trino_date_format(in), out) << in;
}

TEST_F(DateRequests, TrinoFormatsWithItsOwnDirectivesAndBigQueryTakesTheFormatFirst) {
  const auto sql = [](const std::string& expr, LanguageEnum language) {
    return ts::compile_request("SELECT " + expr + " AS X", language, SqlEmitter::SQLGLOT);
  };
  EXPECT_NE(sql("DATE_FORMAT(TIMESTAMP '2024-03-15 10:30:45', '%H:%M:%S')", LanguageEnum::TRINO)
                .find("'%H:%i:%S'"),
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
            (std::vector<std::string>{"CURRENT_TIMESTAMP", "FROM_ISO8601_TIMESTAMP", "DATE_TRUNC",
                                      "DATE_ADD", "DATE_SUBTRACT", "DATE_DIFF", "DATE_FORMAT",
                                      "DATE_PARSE", "DATE_PART"}));
}

} // namespace
} // namespace tarnvale::translator::functions::sql
