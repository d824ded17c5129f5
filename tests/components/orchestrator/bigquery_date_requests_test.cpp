// The calendar, interval and sequence functions on BigQuery: the SQL of both emitters runs on the
// GoogleSQL reference evaluator over bound rows with a NULL row and gives the rows DuckDB gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "shared/enums.h"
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
void expect_duckdb_rows(const std::vector<std::string>& requests) {
  std::vector<std::string> sql;
  std::vector<std::vector<std::string>> expected;
  for (const std::string& query : requests) {
    expected.push_back(sorted(
        ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT))));
    ASSERT_GT(expected.back().size(), 1u) << query;
    ASSERT_FALSE(expected.back().front().starts_with("error:")) << expected.back().front();
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      sql.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
  }
  const auto answers = gsql::rows_of_each(sql);
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(sorted(answers[i]), expected[i / 2]) << sql[i];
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

} // namespace
} // namespace tarnvale::translator::functions::sql
