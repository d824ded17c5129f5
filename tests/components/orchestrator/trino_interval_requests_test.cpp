// Trino's intervals through the request entry. No Trino runs here: each text is read back as Trino
// by the SQL library, written in DuckDB's dialect and run there, beside DuckDB's own answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

class TrinoIntervalRequests : public ts::CatalogueRequestTest {};

const std::vector<std::string> kLevels = {"default", "none", "flat_collapsed_pruned"};

// The rows of `columns` of the request on Trino, read into DuckDB's dialect, through both emitters
// at several optimisation levels: each must be DuckDB's own answer, which must be `expected`.
void expect_trino_rows(const std::string& query, const std::string& columns,
                       const std::vector<std::string>& expected) {
  ts::expect_trino_rows_at_levels(query, columns, expected, kLevels, [](const std::string& trino) {
    // Trino adds no interval of one kind to one of the other.
    EXPECT_FALSE(std::regex_search(trino, std::regex(R"(YEAR TO MONTH\s*\+)"))) << trino;
  });
}

TEST_F(TrinoIntervalRequests, BothKindsMoveADateOrTimestampOneKindAfterTheOther) {
  const std::string dates = " FOR d := BIND_VALUES(ARRAY[DATE '2024-01-31', DATE '2024-03-31', "
                            "NULL::DATE]);";
  const std::string stamps = " FOR t := BIND_VALUES(ARRAY[TIMESTAMP '2024-03-31 01:00:00', "
                             "TIMESTAMP '2023-01-31 23:30:00', NULL::TIMESTAMP]);";
  // Months first, as DuckDB moves a date: 2024-01-31 and one month is 2024-02-29, and one day
  // more 2024-03-01.
  expect_trino_rows("WITH d := INPUT(DATE) SELECT d, r := d + INTERVAL '1 month 1 day'" + dates,
                    "CAST(q.D AS VARCHAR) || ' ' || COALESCE(CAST(q.R AS VARCHAR), 'NULL')",
                    {"2024-01-31 2024-03-01 00:00:00", "2024-03-31 2024-05-01 00:00:00", "NULL"});
  // The interval first, a key both selected and used, two features over one sum.
  expect_trino_rows(
      "WITH t := INPUT(TIMESTAMP) SELECT t, r := INTERVAL '1 year 1 day 2 hours' + t, "
      "s := r - INTERVAL '1 month 30 minutes', u := t - INTERVAL '-1 month -1 day'" +
          stamps,
      "COALESCE(CAST(q.R AS VARCHAR), 'NULL') || ' ' || COALESCE(CAST(q.S AS VARCHAR), 'NULL') "
      "|| ' ' || COALESCE(CAST(q.U AS VARCHAR), 'NULL')",
      {"2025-04-01 03:00:00 2025-03-01 02:30:00 2024-05-01 01:00:00",
       "2024-02-02 01:30:00 2024-01-02 01:00:00 2023-03-01 23:30:00", "NULL NULL NULL"});
}

TEST_F(TrinoIntervalRequests, BothKindsAnywhereElseAreRefusedAtTheirFeature) {
  const std::string bind = " FOR d := BIND_VALUES(ARRAY[DATE '2024-01-31', NULL::DATE]);";
  // The feature's place: its name for a literal alone, else its call (counted from 0).
  const struct {
    std::string feature;
    std::int64_t column;
  } cases[] = {{"i := INTERVAL '1 year 1 day'", 32},
               {"i := CAST(INTERVAL '2 months 3 hours' AS VARCHAR)", 37},
               {"i := INTERVAL '1 month 1 second' < INTERVAL '40 days'", 37},
               // Trino's INTERVAL holds days and times only: it refuses to cast months to it.
               {"i := CAST(INTERVAL '1 month' AS INTERVAL)", 37},
               {"i := CAST(INTERVAL '-2 years' AS INTERVAL)", 37}};
  for (const auto& [feature, column] : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string query = "WITH d := INPUT(DATE) SELECT d, " + feature + bind;
      SCOPED_TRACE(query + (emitter == SqlEmitter::JINJA ? " (template)" : " (syntax tree)"));
      try {
        const std::string sql = ts::compile_request(query, LanguageEnum::TRINO, emitter);
        ADD_FAILURE() << "compiled:\n" << sql;
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "INTERVAL-LITERAL-NOT-SUPPORTED-DIALECT");
        EXPECT_NE(e.message.find(" when defining feature I."), std::string::npos) << e.message;
        ASSERT_TRUE(e.location && !e.location->empty());
        EXPECT_EQ(e.location->front().column, column) << e.message;
      }
      // DuckDB takes every one of them.
      EXPECT_NO_THROW(ts::compile_request(query, LanguageEnum::DUCKDB, emitter));
    }
  // One kind alone, or both when one cancels out, is one Trino interval.
  expect_trino_rows("WITH d := INPUT(DATE) SELECT d, r := d + INTERVAL '1 year -12 months 2 days', "
                    "s := d - INTERVAL '14 months'" +
                        bind,
                    "COALESCE(CAST(q.R AS VARCHAR), 'NULL') || ' ' || COALESCE(CAST(q.S AS "
                    "VARCHAR), 'NULL')",
                    {"2024-02-02 00:00:00 2022-11-30 00:00:00", "NULL NULL"});
  // Days and times cast to INTERVAL, and months moving a date, stay as they were.
  expect_trino_rows(
      "WITH d := INPUT(DATE) SELECT d, r := d + CAST(INTERVAL '2 days 3 hours' AS "
      "INTERVAL), s := d + INTERVAL '1 month', u := r - CAST(INTERVAL '1 year "
      "-12 months 1 hour' AS INTERVAL)" +
          bind,
      "COALESCE(CAST(q.R AS VARCHAR), 'NULL') || ' ' || COALESCE(CAST(q.S AS "
      "VARCHAR), 'NULL') || ' ' || COALESCE(CAST(q.U AS VARCHAR), 'NULL')",
      {"2024-02-02 03:00:00 2024-02-29 00:00:00 2024-02-02 02:00:00", "NULL NULL NULL"});
}

// Trino's INTERVAL holds days and times only: a year-month literal that would be a value of an
// INTERVAL element or field (a bound value, an array, a row) is refused at the feature that holds
// it; days and times there, and the same months moving a date, compile as before.
TEST_F(TrinoIntervalRequests, YearsOrMonthsAsAValueOfAnIntervalAreRefusedAtTheirFeature) {
  const struct {
    std::string query;
    std::string label; // of the feature refused
    std::int64_t column;
  } cases[] = {
      {"WITH i := INPUT(INTERVAL) SELECT x := i FOR i := BIND_VALUES(ARRAY[INTERVAL '1 month', "
       "NULL::INTERVAL]);",
       "unnamed feature defined with ARRAY[INTERVAL '1 month', NULL::INTERVAL]", 61},
      {"WITH k := INPUT(BIGINT) SELECT k, a := ARRAY[INTERVAL '2 days', INTERVAL '-1 year'] FOR "
       "k := BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "feature A", 39},
      {"WITH k := INPUT(BIGINT) SELECT k, r := ROW(k, INTERVAL '14 months') FOR k := "
       "BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       "feature R", 39},
  };
  for (const auto& c : cases)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(c.query + (emitter == SqlEmitter::JINJA ? " (template)" : " (syntax tree)"));
      try {
        const std::string sql = ts::compile_request(c.query, LanguageEnum::TRINO, emitter);
        ADD_FAILURE() << "compiled:\n" << sql;
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "INTERVAL-LITERAL-NOT-SUPPORTED-DIALECT");
        EXPECT_NE(e.message.find("years or months is no value of an INTERVAL element"),
                  std::string::npos)
            << e.message;
        EXPECT_NE(e.message.find(" when defining " + c.label + "."), std::string::npos)
            << e.message;
        ASSERT_TRUE(e.location && !e.location->empty());
        EXPECT_EQ(e.location->front().column, c.column) << e.message;
      }
      EXPECT_NO_THROW(ts::compile_request(c.query, LanguageEnum::DUCKDB, emitter));
    }
  // Days and times as bound values, array elements and row fields, beside a NULL row.
  expect_trino_rows(
      "WITH i := INPUT(INTERVAL), d := INPUT(DATE) SELECT i, d, a := ARRAY[i, INTERVAL '2 "
      "hours'], r := ROW(d, i), s := d + i, m := d + INTERVAL '1 month' FOR (i, d) := "
      "BIND_VALUES(ARRAY[ROW(INTERVAL '1 day 2 hours', DATE '2024-01-31'), ROW(NULL::INTERVAL, "
      "NULL::DATE)]);",
      "COALESCE(CAST(q.S AS VARCHAR), 'NULL') || ' ' || COALESCE(CAST(q.M AS VARCHAR), 'NULL') "
      "|| ' ' || COALESCE(CAST(q.A[2] AS VARCHAR), 'NULL') || ' ' || "
      "COALESCE(CAST(q.R.field_2 AS VARCHAR), 'NULL')",
      {"2024-02-01 02:00:00 2024-02-29 00:00:00 02:00:00 1 day 02:00:00",
       "NULL NULL 02:00:00 NULL"});
}

} // namespace
} // namespace tarnvale::translator::functions::sql
