// Values built from a ROW of named parts in whole requests: the parts found by name in any
// letter case and order, NULL parts passed on (or counted as zero where the function says so),
// the text forms of the dialects that parse a text, and the module's order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/functions/sql/make_from_row.h"
#include "components/translator/sqlg/nodes.h"
#include "shared/exceptions.h"
#include "sqltree/parser.h"
#include "sqltree/transpile.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

class MakeFromRow : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  // DuckDB's value of an expression as text, the same through both emitters.
  static std::string value_of(const std::string& expr) {
    std::vector<std::vector<std::string>> answers;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql =
          ts::compile_request("SELECT " + expr + " AS X", LanguageEnum::DUCKDB, emitter);
      answers.push_back(ts::duckdb_rows("SELECT COLUMNS(*)::VARCHAR FROM (\n" + sql + "\n)"));
    }
    EXPECT_EQ(answers[0], answers[1]) << expr;
    return answers[1].size() == 1 ? answers[1].front() : "(rows)";
  }
  static std::string sql_of(const std::string& expr, LanguageEnum language, SqlEmitter emitter) {
    return ts::compile_request("SELECT " + expr + " AS X", language, emitter);
  }

  std::unique_ptr<ts::CompileStagesScope> stages_;
};

TEST_F(MakeFromRow, PartsAreFoundByNameAndNullsAreTheFunctionsOwn) {
  const std::pair<const char*, const char*> cases[] = {
      {"MAKE_DATE(ROW(15 AS day, 3 AS Month, 2024 AS YEAR))", "2024-03-15"},
      {"MAKE_DATE(ROW(2024 AS year, 2 AS month, 29 AS day))", "2024-02-29"},
      {"MAKE_DATE(ROW(2024 AS year, NULL(BIGINT) AS month, 1 AS day))", "NULL"},
      {"MAKE_TIMESTAMP(ROW(2024 AS year, 3 AS month, 15 AS day, 14 AS hour, 30 AS minute, 45.5 "
       "AS second))",
       "2024-03-15 14:30:45.5"},
      {"MAKE_TIMESTAMP(ROW(2024 AS year, 3 AS month, 15 AS day, 14 AS hour, 30 AS minute, 45 AS "
       "second, 250 AS MicroSecond))",
       "2024-03-15 14:30:45.00025"},
      {"MAKE_TIMESTAMP(ROW(2024 AS year, 3 AS month, 15 AS day, 14 AS hour, 30 AS minute, 45 AS "
       "second, NULL(BIGINT) AS microsecond))",
       "2024-03-15 14:30:45"},
      {"MAKE_INTERVAL(ROW(0 AS years, 1 AS months, 2 AS weeks, 1 AS days, 0 AS hours, 0 AS "
       "minutes, 0 AS seconds, 1500 AS milliseconds, NULL(BIGINT) AS microseconds))",
       "1 month 15 days 00:00:01.5"},
      {"MAKE_INTERVAL(ROW(0 AS YEARS, 0 AS months, 0 AS weeks, -1 AS days, 0 AS hours, 0 AS "
       "minutes, 0 AS seconds, 0 AS milliseconds, 0 AS microseconds))",
       "-1 day"},
  };
  for (const auto& [expr, expected] : cases)
    EXPECT_EQ(value_of(expr), expected) << expr;
}

// A second or a millisecond of a fraction, read from a column or written, is taken as DuckDB
// takes it: BigQuery's DATETIME and MAKE_INTERVAL, which take whole numbers only, stopped the
// query there; its texts of both emitters run on the evaluator against the same bound rows, with
// a NULL part, a NULL year and a microsecond beside the fraction.
TEST_F(MakeFromRow, FractionalSecondsGiveDuckDbsValuesOnBigQuery) {
  ts::expect_rows_on_duckdb_and_bigquery({
      {"WITH y := INPUT(BIGINT), s := INPUT(DOUBLE), u := INPUT(BIGINT) SELECT y, b := "
       "MAKE_TIMESTAMP(ROW(y AS year, 2 AS month, 29 AS day, 1 AS hour, 2 AS minute, s AS "
       "second)), c := MAKE_TIMESTAMP(ROW(y AS year, 12 AS month, 31 AS day, 23 AS hour, 59 AS "
       "minute, s AS second, u AS microsecond)), d := MAKE_TIMESTAMP(ROW(y AS year, 3 AS month, "
       "15 AS day, 14 AS hour, 30 AS minute, 45.5 AS second)) FOR (y, s, u) := "
       "BIND_VALUES(ARRAY(ROW(2024, 1.5e0, 7), ROW(NULL::BIGINT, 0e0, 1), ROW(2020, "
       "NULL::DOUBLE, 2), ROW(2000, 59.999999e0, NULL::BIGINT), ROW(1996, 0.000001e0, 999998), "
       "ROW(2004, 12.3456784e0, 0)));",
       {"Y", "B", "C", "D"},
       {"1996|1996-02-29 01:02:00.000001|1996-12-31 23:59:00.999999|1996-03-15 14:30:45.5",
        "2000|2000-02-29 01:02:59.999999|2000-12-31 23:59:59.999999|2000-03-15 14:30:45.5",
        "2004|2004-02-29 01:02:12.345678|2004-12-31 23:59:12.345678|2004-03-15 14:30:45.5",
        "2020|NULL|NULL|2020-03-15 14:30:45.5",
        "2024|2024-02-29 01:02:01.5|2024-12-31 23:59:01.500007|2024-03-15 14:30:45.5",
        "NULL|NULL|NULL|NULL"}},
      {"WITH y := INPUT(BIGINT), s := INPUT(DOUBLE), ms := INPUT(DOUBLE) SELECT y, c := "
       "MAKE_INTERVAL(ROW(0 AS years, 1 AS months, 1 AS weeks, y AS days, -1 AS hours, 2 AS "
       "minutes, s AS seconds, ms AS milliseconds, 3 AS microseconds)), k := MAKE_INTERVAL(ROW(0 "
       "AS years, 0 AS months, 0 AS weeks, 0 AS days, 0 AS hours, 0 AS minutes, 1.25 AS seconds, "
       "0 AS milliseconds, 0 AS microseconds)) FOR (y, s, ms) := BIND_VALUES(ARRAY(ROW(1, 1.5e0, "
       "2.25e0), ROW(NULL::BIGINT, 0e0, NULL::DOUBLE), ROW(2, NULL::DOUBLE, 1e0), ROW(3, "
       "59.999999e0, -0.5e0), ROW(-1, -1.25e0, 0.001e0)));",
       {"Y", "C", "K"},
       {"-1|1 month 6 days -00:58:01.249996|00:00:01.25",
        "1|1 month 8 days -00:57:58.497747|00:00:01.25",
        "2|1 month 9 days -00:57:59.998997|00:00:01.25",
        "3|1 month 10 days -00:57:00.000498|00:00:01.25",
        "NULL|1 month 7 days -00:57:59.999997|00:00:01.25"}},
  });
}

// Trino's DATE and TIMESTAMP are built from numbers: a padded text cut a year of five digits, a
// fractional second and a microsecond of a second or more. A NULL part gives NULL (a NULL
// microsecond counts as none), a negative year is a year before the era, a second of 60 is the
// next minute, and a month, day or clock no calendar holds stops the query on both, as DuckDB stops
// it, rather than carrying into the next month.
TEST_F(MakeFromRow, TrinoBuildsDatesAndTimestampsOfAnyPartsAsDuckDbDoes) {
  ts::expect_rows_on_trino_read_into_duckdb({
      {"WITH y := INPUT(BIGINT), m := INPUT(BIGINT), d := INPUT(BIGINT) SELECT y, a := "
       "MAKE_DATE(ROW(y AS year, m AS month, d AS day)), b := MAKE_DATE(ROW(y AS year, 2 AS "
       "month, 28 AS day)) FOR (y, m, d) := BIND_VALUES(ARRAY(ROW(12345, 1, 1), ROW(2024, 2, "
       "29), ROW(-5, 12, 31), ROW(NULL::BIGINT, 1, 1), ROW(7, NULL::BIGINT, 1), ROW(1, 1, "
       "NULL::BIGINT)));",
       {"Y", "A", "B"},
       {"-5|0006-12-31 (BC)|0006-02-28 (BC)", "1|NULL|0001-02-28", "7|NULL|0007-02-28",
        "2024|2024-02-29|2024-02-28", "12345|12345-01-01|12345-02-28", "NULL|NULL|NULL"}},
      {"WITH y := INPUT(BIGINT), h := INPUT(BIGINT), s := INPUT(DOUBLE), u := INPUT(BIGINT) "
       "SELECT y, a := MAKE_TIMESTAMP(ROW(y AS year, 3 AS month, 15 AS day, h AS hour, 30 AS "
       "minute, s AS second)), b := MAKE_TIMESTAMP(ROW(y AS year, 12 AS month, 31 AS day, h AS "
       "hour, 59 AS minute, s AS second, u AS microsecond)), c := MAKE_TIMESTAMP(ROW(y AS year, 1 "
       "AS month, 1 AS day, 0 AS hour, 0 AS minute, 45.5 AS second)) FOR (y, h, s, u) := "
       "BIND_VALUES(ARRAY(ROW(2024, 1, 45.5e0, 250000), ROW(12345, 23, 58e0, 1500000), ROW(-5, "
       "23, 59e0, NULL::BIGINT), ROW(NULL::BIGINT, 1, 1e0, 1), ROW(2000, NULL::BIGINT, 0e0, 0), "
       "ROW(1999, 0, NULL::DOUBLE, 0), ROW(1970, 0, 0.001e0, 59999000)));",
       {"Y", "A", "B", "C"},
       {"2024|2024-03-15 01:30:45.5|2024-12-31 01:59:45.75|2024-01-01 00:00:45.5",
        "12345|12345-03-15 23:30:58|12345-12-31 23:59:59.5|12345-01-01 00:00:45.5",
        "-5|0006-03-15 (BC) 23:30:59|0006-12-31 (BC) 23:59:59|0006-01-01 (BC) 00:00:45.5",
        "NULL|NULL|NULL|NULL", "2000|NULL|NULL|2000-01-01 00:00:45.5",
        "1999|NULL|NULL|1999-01-01 00:00:45.5",
        "1970|1970-03-15 00:30:00.001|1970-12-31 01:00:00|1970-01-01 00:00:45.5"}},
  });
  // The types hold at every level: a DATE and a TIMESTAMP, read over a key both selected and used.
  ts::expect_trino_rows_at_levels(
      "WITH y := INPUT(BIGINT) SELECT y, a := MAKE_DATE(ROW(y AS year, 1 AS month, 31 AS day)), "
      "b := MAKE_TIMESTAMP(ROW(y AS year, 1 AS month, 31 AS day, 12 AS hour, 0 AS minute, 1.25 "
      "AS second)) FOR y := BIND_VALUES(ARRAY(2024, NULL::BIGINT));",
      "COALESCE(CAST(q.y AS VARCHAR), 'NULL') || '|' || typeof(q.a) || ' ' || "
      "COALESCE(CAST(q.a AS VARCHAR), 'NULL') || '|' || typeof(q.b) || ' ' || "
      "COALESCE(CAST(q.b AS VARCHAR), 'NULL')",
      {"2024|DATE 2024-01-31|TIMESTAMP 2024-01-31 12:00:01.25", "NULL|DATE NULL|TIMESTAMP NULL"},
      {"default", "none", "flat_collapsed_pruned"});
  const struct {
    const char* call;
    bool duckdb_stops;
    const char* stop;
  } stops[] = {
      {"MAKE_DATE(ROW(2024 AS year, 13 AS month, 1 AS day))", true, "names no calendar day"},
      {"MAKE_DATE(ROW(2023 AS year, 2 AS month, 29 AS day))", true, "names no calendar day"},
      {"MAKE_DATE(ROW(2024 AS year, 1 AS month, 0 AS day))", true, "names no calendar day"},
      {"MAKE_DATE(ROW(2024 AS year, 0 AS month, 1 AS day))", true, "names no calendar day"},
      {"MAKE_TIMESTAMP(ROW(2024 AS year, 4 AS month, 31 AS day, 0 AS hour, 0 AS minute, 0 AS "
       "second))",
       true, "names no calendar day"},
      {"MAKE_TIMESTAMP(ROW(2024 AS year, 1 AS month, 1 AS day, 24 AS hour, 0 AS minute, 0.5 AS "
       "second))",
       true, "no time of the day"},
      {"MAKE_TIMESTAMP(ROW(2024 AS year, 1 AS month, 1 AS day, -1 AS hour, 0 AS minute, 0 AS "
       "second))",
       true, "no time of the day"},
      {"MAKE_TIMESTAMP(ROW(2024 AS year, 1 AS month, 1 AS day, 1 AS hour, 60 AS minute, 0 AS "
       "second))",
       true, "no time of the day"},
      {"MAKE_TIMESTAMP(ROW(2024 AS year, 1 AS month, 1 AS day, 1 AS hour, 0 AS minute, 59 AS "
       "second, 2000000 AS microsecond))",
       true, "no time of the day"},
      // DuckDB holds the microsecond; Trino's TIMESTAMP does not.
      {"MAKE_TIMESTAMP(ROW(2024 AS year, 1 AS month, 1 AS day, 1 AS hour, 0 AS minute, 1.0005 AS "
       "second))",
       false, "fraction of a millisecond"},
  };
  for (const auto& c : stops) {
    SCOPED_TRACE(c.call);
    const std::string query = std::string("WITH y := INPUT(BIGINT) SELECT y, a := ") + c.call +
                              " FOR y := BIND_VALUES(ARRAY(1));";
    const auto duck =
        ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT));
    ASSERT_EQ(duck.size(), 1u);
    EXPECT_EQ(duck.front().rfind("error:", 0) == 0, c.duckdb_stops) << duck.front();
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string trino = ts::compile_request(query, LanguageEnum::TRINO, emitter);
      const auto rows = ts::duckdb_rows(sqltree::transpile(trino, "trino", "duckdb").front());
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_NE(rows.front().find(c.stop), std::string::npos) << rows.front();
      EXPECT_NE(rows.front().find("feature A (line 1"), std::string::npos) << rows.front();
    }
  }
}

// Trino's MAKE_INTERVAL is an INTERVAL, as on every other back end (a duration text, typed an
// INTERVAL, stopped any use of it as one), of DuckDB's value through both emitters: a fractional
// second is kept, not cut to a whole one on one road only; a NULL part counts as zero. A part
// Trino's INTERVAL of days and seconds cannot hold (years or months, a fraction of a
// millisecond) stops the query there rather than being lost.
TEST_F(MakeFromRow, TrinoBuildsAnIntervalOfDuckDbsValue) {
  const std::string query =
      "WITH d := INPUT(BIGINT), s := INPUT(DOUBLE), ms := INPUT(DOUBLE) SELECT d, c := "
      "MAKE_INTERVAL(ROW(0 AS years, 0 AS months, 1 AS weeks, d AS days, -1 AS hours, 2 AS "
      "minutes, s AS seconds, ms AS milliseconds, 0 AS microseconds)), k := MAKE_INTERVAL(ROW(0 "
      "AS years, NULL(BIGINT) AS months, 0 AS weeks, 0 AS days, 0 AS hours, 0 AS minutes, 1.5 AS "
      "seconds, 0 AS milliseconds, 0 AS microseconds)) FOR (d, s, ms) := BIND_VALUES(ARRAY(ROW(1, "
      "1.5e0, 2e0), ROW(NULL::BIGINT, 0e0, NULL::DOUBLE), ROW(2, NULL::DOUBLE, 1e0), ROW(3, "
      "59.999e0, -1e0), ROW(-1, -1.25e0, 1000e0)));";
  const std::vector<std::string> rows = {
      "-1|6 days -00:58:00.25|00:00:01.5", "1|8 days -00:57:58.498|00:00:01.5",
      "2|9 days -00:57:59.999|00:00:01.5", "3|10 days -00:57:00.002|00:00:01.5",
      "NULL|7 days -00:58:00|00:00:01.5"};
  ts::expect_rows_on_trino_read_into_duckdb({{query, {"D", "C", "K"}, rows}});
  ts::expect_rows_on_duckdb_and_bigquery({{query, {"D", "C", "K"}, rows}});
  ts::expect_trino_rows_at_levels(
      query, "typeof(q.c) || ' ' || typeof(q.k)",
      std::vector<std::string>(rows.size(), "INTERVAL INTERVAL"),
      {"default", "none", "flat_collapsed_pruned"},
      [](const std::string& trino) { EXPECT_EQ(trino.find("CONCAT_WS"), std::string::npos); });
  const struct {
    const char* parts;
    const char* stop;
  } stops[] = {
      {"1 AS years, 0 AS months, 0 AS weeks, 0 AS days, 0 AS hours, 0 AS minutes, 0 AS seconds, 0 "
       "AS milliseconds, 0 AS microseconds",
       "years or months"},
      {"0 AS years, y AS months, 0 AS weeks, 0 AS days, 0 AS hours, 0 AS minutes, 0 AS seconds, 0 "
       "AS milliseconds, 0 AS microseconds",
       "years or months"},
      {"0 AS years, 0 AS months, 0 AS weeks, 0 AS days, 0 AS hours, 0 AS minutes, 0 AS seconds, 0 "
       "AS milliseconds, y AS microseconds",
       "fraction of a millisecond"},
      {"0 AS years, 0 AS months, 0 AS weeks, 0 AS days, 0 AS hours, 0 AS minutes, 1.0005 AS "
       "seconds, 0 AS milliseconds, 0 AS microseconds",
       "fraction of a millisecond"},
  };
  for (const auto& c : stops) {
    SCOPED_TRACE(c.parts);
    const std::string stopped = std::string("WITH y := INPUT(BIGINT) SELECT y, a := ") +
                                "MAKE_INTERVAL(ROW(" + c.parts +
                                ")) FOR y := BIND_VALUES(ARRAY(1));";
    const auto duck =
        ts::duckdb_rows(ts::compile_request(stopped, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT));
    ASSERT_EQ(duck.size(), 1u);
    EXPECT_NE(duck.front().rfind("error:", 0), 0u) << duck.front();
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string trino = ts::compile_request(stopped, LanguageEnum::TRINO, emitter);
      const auto got = ts::duckdb_rows(sqltree::transpile(trino, "trino", "duckdb").front());
      ASSERT_EQ(got.size(), 1u);
      EXPECT_NE(got.front().find(c.stop), std::string::npos) << got.front();
      EXPECT_NE(got.front().find("feature A (line 1"), std::string::npos) << got.front();
    }
  }
}

// The serving runtime's TIMESTAMP is built from numbers too: its padded text cut the same parts.
TEST_F(MakeFromRow, ServingBuildsTimestampsOfAnyPartsAsDuckDbDoes) {
  ts::expect_rows_on_serving_in_duckdb({
      {"WITH y := INPUT(BIGINT), h := INPUT(BIGINT), s := INPUT(DOUBLE), u := INPUT(BIGINT) "
       "SELECT y, a := MAKE_TIMESTAMP(ROW(y AS year, 3 AS month, 15 AS day, h AS hour, 30 AS "
       "minute, s AS second)), b := MAKE_TIMESTAMP(ROW(y AS year, 12 AS month, 31 AS day, h AS "
       "hour, 59 AS minute, s AS second, u AS microsecond)), c := MAKE_TIMESTAMP(ROW(y AS year, 1 "
       "AS month, 1 AS day, 0 AS hour, 0 AS minute, 45.5 AS second)), d := MAKE_DATE(ROW(y AS "
       "year, 2 AS month, 28 AS day)) FOR (y, h, s, u) := BIND_VALUES(ARRAY(ROW(2024, 1, 45.5e0, "
       "250007), ROW(12345, 23, 58e0, 1500000), ROW(NULL::BIGINT, 1, 1e0, 1), ROW(2000, "
       "NULL::BIGINT, 0e0, 0), ROW(1999, 0, NULL::DOUBLE, 0), ROW(1970, 0, 0.001e0, 59999000)));",
       {"Y", "A", "B", "C", "D"},
       {"2024|2024-03-15 01:30:45.5|2024-12-31 01:59:45.750007|2024-01-01 00:00:45.5|2024-02-28",
        "12345|12345-03-15 23:30:58|12345-12-31 23:59:59.5|12345-01-01 00:00:45.5|12345-02-28",
        "NULL|NULL|NULL|NULL|NULL", "2000|NULL|NULL|2000-01-01 00:00:45.5|2000-02-28",
        "1999|NULL|NULL|1999-01-01 00:00:45.5|1999-02-28",
        "1970|1970-03-15 00:30:00.001|1970-12-31 01:00:00|1970-01-01 00:00:45.5|1970-02-28"}},
  });
}

// Trino builds from numbers, not a text; DataFusion reads fields through get_field by their
// lower-case names; every dialect's SQL reads back.
TEST_F(MakeFromRow, EveryDialectsFormReadsBack) {
  const std::string ts_call = "MAKE_TIMESTAMP(ROW(2024 AS Year, 3 AS month, 5 AS day, 4 AS hour, "
                              "3 AS minute, 2 AS second, 7 AS microsecond))";
  const std::string trino = sql_of(ts_call, LanguageEnum::TRINO, SqlEmitter::SQLGLOT);
  EXPECT_EQ(trino.find("LPAD("), std::string::npos) << trino;
  const std::string df = sql_of(ts_call, LanguageEnum::DATAFUSION, SqlEmitter::SQLGLOT);
  EXPECT_NE(df.find("GET_FIELD("), std::string::npos) << df;
  EXPECT_NE(df.find("'year'"), std::string::npos) << df;
  EXPECT_EQ(df.find("LPAD("), std::string::npos) << df;
  const std::string calls[] = {
      "MAKE_DATE(ROW(2024 AS year, 3 AS month, 15 AS day))", ts_call,
      "MAKE_INTERVAL(ROW(1 AS years, 0 AS months, 2 AS weeks, 2 AS days, 3 AS hours, 0 AS "
      "minutes, 0 AS seconds, 0 AS milliseconds, 0 AS microseconds))"};
  for (const auto& call : calls)
    for (LanguageEnum language :
         {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        const std::string sql = sql_of(call, language, emitter);
        EXPECT_NO_THROW(sqltree::parse_one(sql, sqlg::sqlglot_dialect_name(language)))
            << call << "\n"
            << sql;
      }
}

TEST_F(MakeFromRow, ARowWithoutTheNamedPartsIsRefusedWhenTheFeatureIsDefined) {
  for (const char* call : {"MAKE_DATE(ROW(2024 AS year, 3 AS month))",
                           "MAKE_DATE(ROW(2024 AS year, 3 AS month, 1 AS day, 1 AS hour))",
                           "MAKE_TIMESTAMP(ROW(2024 AS year, 3 AS month, 15 AS day))",
                           "MAKE_INTERVAL(ROW(1 AS years))"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(call);
      std::string code;
      try {
        sql_of(call, LanguageEnum::DUCKDB, emitter);
      } catch (const shared::UserException& e) {
        code = e.code;
      }
      EXPECT_EQ(code.rfind("MAKE-", 0), 0u) << code;
    }
  // Not a ROW at all: no signature takes it.
  EXPECT_THROW(sql_of("MAKE_DATE(42)", LanguageEnum::DUCKDB, SqlEmitter::JINJA),
               shared::UserException);
  // A part of a type no constructor takes (a text, a fraction where only the seconds hold one)
  // stopped the query on the database with no place: refused where the feature is defined, on
  // every dialect.
  for (const char* call :
       {"MAKE_DATE(ROW('2024' AS year, 3 AS month, 1 AS day))",
        "MAKE_DATE(ROW(2024 AS year, 2.5 AS month, 1 AS day))",
        "MAKE_TIMESTAMP(ROW(2024 AS year, 3 AS month, 15 AS day, 1.5e0 AS hour, 0 AS minute, 0 AS "
        "second))",
        "MAKE_TIMESTAMP(ROW(2024 AS year, 3 AS month, 15 AS day, 1 AS hour, 0 AS minute, 0 AS "
        "second, 0.5 AS microsecond))",
        "MAKE_INTERVAL(ROW(0 AS years, 0 AS months, 0 AS weeks, 1.5e0 AS days, 0 AS hours, 0 AS "
        "minutes, 0 AS seconds, 0 AS milliseconds, 0 AS microseconds))",
        "MAKE_INTERVAL(ROW(0 AS years, 0 AS months, 0 AS weeks, 0 AS days, TRUE AS hours, 0 AS "
        "minutes, 0 AS seconds, 0 AS milliseconds, 0 AS microseconds))"})
    for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY,
                                  LanguageEnum::DATAFUSION})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(std::string(call) + " " + std::string(shared::member_name(language)));
        std::string code;
        try {
          sql_of(call, language, emitter);
        } catch (const shared::UserException& e) {
          code = e.code;
          EXPECT_TRUE(e.location && !e.location->empty()) << e.message;
        }
        EXPECT_EQ(code, "MAKE-PARTS-FIELD-TYPE");
      }
}

TEST(MakeFromRowModule, RegistersItsDefinitionsInOrder) {
  EXPECT_EQ(functions::function_names(make_from_row_module()),
            (std::vector<std::string>{"MAKE_DATE", "MAKE_TIMESTAMP", "MAKE_INTERVAL"}));
  EXPECT_EQ(&make_from_row::_MAKE_INTERVAL_DATAFUSION(), &make_from_row::_MAKE_INTERVAL_DUCKDB());
}

} // namespace
} // namespace tarnvale::translator::functions::sql
