// Requests whose BigQuery SQL once gave other rows than DuckDB's: each family is a table of
// expressions over a bound column (a NULL row among its values), compiled through the request
// entry by both emitters for DuckDB and for BigQuery; DuckDB runs the one and the GoogleSQL
// reference evaluator the other, and both give the documented rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace ts = testing_support;
namespace gsql = tarnvale::testing_support::googlesql;
using shared::LanguageEnum;
using shared::SqlEmitter;

// `r` computed from the bound column `v` of the given type, one row per bound value.
struct Case {
  std::string expr;
  std::string type;              // of v
  std::string values;            // the bound values, a Quelm list's items
  std::vector<std::string> rows; // "v|r" as DuckDB casts both to VARCHAR, in any order
};

std::string request(const Case& c) {
  return "WITH v := INPUT(" + c.type + ") SELECT v, r := " + c.expr +
         " FOR v := BIND_VALUES(ARRAY[" + c.values + "]);";
}

std::vector<std::string> sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

class BigQueryRows : public ts::CatalogueRequestTest {
protected:
  // Every case on both engines through both emitters; the BigQuery queries of all cases run in
  // one batch on the evaluator.
  static void expect_rows(const std::vector<Case>& cases) {
    struct Run {
      const Case* c;
      SqlEmitter emitter;
      std::string sql;
    };
    std::vector<Run> bigquery;
    for (const Case& c : cases)
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(c.expr + (emitter == SqlEmitter::JINJA ? " (template)" : " (syntax tree)"));
        const std::string duck = ts::compile_request(request(c), LanguageEnum::DUCKDB, emitter);
        EXPECT_EQ(
            sorted(ts::duckdb_rows("SELECT CAST(q.V AS VARCHAR), CAST(q.R AS VARCHAR) FROM (" +
                                   duck + ") AS q")),
            sorted(c.rows))
            << duck;
        bigquery.push_back(
            {&c, emitter, ts::compile_request(request(c), LanguageEnum::BIGQUERY, emitter)});
      }
    std::vector<std::string> texts;
    for (const Run& run : bigquery)
      texts.push_back("SELECT q.V, q.R FROM (\n" + run.sql + "\n) AS q");
    const auto answers = gsql::rows_of_each(texts);
    for (std::size_t i = 0; i < bigquery.size(); ++i) {
      SCOPED_TRACE(bigquery[i].c->expr + (bigquery[i].emitter == SqlEmitter::JINJA
                                              ? " (template, BigQuery)"
                                              : " (syntax tree, BigQuery)"));
      EXPECT_EQ(sorted(answers[i]), sorted(bigquery[i].c->rows)) << bigquery[i].sql;
    }
  }
};

// An integer made of a float rounds half to even, as DuckDB's cast does, in a cast and in the
// type-preserving division; a narrower integer type keeps its range, NULL out of it for TRY_CAST.
TEST_F(BigQueryRows, IntegerConversionsRoundHalfToEvenAndKeepTheirRange) {
  const std::string halves = "2.5E0, -2.5E0, 3.5E0, 0.4E0, NULL::DOUBLE";
  const std::vector<Case> cases = {
      {"CAST(v AS BIGINT)", "DOUBLE", halves, {"2.5|2", "-2.5|-2", "3.5|4", "0.4|0", "NULL|NULL"}},
      {"TRY_CAST(v AS INT)", "DOUBLE", halves, {"2.5|2", "-2.5|-2", "3.5|4", "0.4|0", "NULL|NULL"}},
      {"v // 2",
       "BIGINT",
       "5, 7, -5, 4, NULL::BIGINT",
       {"5|2", "7|4", "-5|-2", "4|2", "NULL|NULL"}},
      {"TRY_CAST(v AS TINYINT)",
       "BIGINT",
       "300, -129, 127, -128, NULL::BIGINT",
       {"300|NULL", "-129|NULL", "127|127", "-128|-128", "NULL|NULL"}},
      {"TRY_CAST(v AS SMALLINT)",
       "BIGINT",
       "32768, -32768, NULL::BIGINT",
       {"32768|NULL", "-32768|-32768", "NULL|NULL"}},
      {"TRY_CAST(v AS TINYINT)",
       "VARCHAR",
       "'12', '300', 'x', NULL::VARCHAR",
       {"12|12", "300|NULL", "x|NULL", "NULL|NULL"}},
  };
  expect_rows(cases);
}

// TITLE splits on runs of white space and starts a word after a blank only; a text that is blank
// once trimmed of blanks comes back as it was.
TEST_F(BigQueryRows, TitleCapitalisesWordsBetweenRunsOfWhiteSpace) {
  const std::vector<Case> cases = {
      {"TITLE(v)",
       "VARCHAR",
       "'  hello   world  ', '\thello\t\t world\n', '   ', 'jean-luc o''neil', 'MIXED cAsE', "
       "'', NULL::VARCHAR",
       {"  hello   world  |Hello World", "\thello\t\t world\n|Hello World", "   |   ",
        "jean-luc o'neil|Jean-luc O'neil", "MIXED cAsE|Mixed Case", "|", "NULL|NULL"}},
  };
  expect_rows(cases);
}

// DATE_FORMAT formats the clock of a TIMESTAMP, and a DATE as its midnight.
TEST_F(BigQueryRows, DateFormatWritesTheClockOfATimestamp) {
  const std::vector<Case> cases = {
      {"DATE_FORMAT(v, '%Y-%m-%d %H:%M:%S')",
       "TIMESTAMP",
       "TIMESTAMP '2024-03-15 10:30:45', TIMESTAMP '1999-12-31 23:59:59', NULL::TIMESTAMP",
       {"2024-03-15 10:30:45|2024-03-15 10:30:45", "1999-12-31 23:59:59|1999-12-31 23:59:59",
        "NULL|NULL"}},
      {"STRFTIME(v, '%d.%m.%Y %H')",
       "DATE",
       "DATE '2024-03-15', NULL::DATE",
       {"2024-03-15|15.03.2024 00", "NULL|NULL"}},
  };
  expect_rows(cases);
}

// DATE_DIFF counts the unit's boundaries crossed (midnight for a day, the hour's start for an
// hour), a week as seven whole days between the dates, with the unit written or read from a
// column.
TEST_F(BigQueryRows, DateDiffCountsBoundariesCrossed) {
  const std::vector<Case> cases = {
      {"DATE_DIFF(v, TIMESTAMP '2024-01-01 23:00:00', 'day')",
       "TIMESTAMP",
       "TIMESTAMP '2024-01-02 01:00:00', TIMESTAMP '2024-01-01 23:30:00', "
       "TIMESTAMP '2023-12-31 23:59:00', NULL::TIMESTAMP",
       {"2024-01-02 01:00:00|1", "2024-01-01 23:30:00|0", "2023-12-31 23:59:00|-1", "NULL|NULL"}},
      {"DATE_DIFF(v, TIMESTAMP '2024-01-01 01:59:00', 'hour')",
       "TIMESTAMP",
       "TIMESTAMP '2024-01-01 02:01:00', TIMESTAMP '2024-01-01 01:00:00'",
       {"2024-01-01 02:01:00|1", "2024-01-01 01:00:00|0"}},
      {"DATE_DIFF(v, DATE '2024-01-01', 'week')",
       "DATE",
       "DATE '2024-01-14', DATE '2024-01-07', DATE '2023-12-18', NULL::DATE",
       {"2024-01-14|1", "2024-01-07|0", "2023-12-18|-2", "NULL|NULL"}},
      {"DATE_DIFF(v, DATE '2024-01-31', 'month')",
       "DATE",
       "DATE '2024-02-01', DATE '2023-12-31'",
       {"2024-02-01|1", "2023-12-31|-1"}},
      {"DATE_DIFF(TIMESTAMP '2024-01-02 01:00:00', TIMESTAMP '2024-01-01 23:00:00', v)",
       "VARCHAR",
       "'day', 'hour', 'minute', 'week', 'month', NULL::VARCHAR",
       {"day|1", "hour|2", "minute|120", "week|0", "month|0", "NULL|NULL"}},
  };
  expect_rows(cases);
}

} // namespace
} // namespace tarnvale::translator::functions::sql
