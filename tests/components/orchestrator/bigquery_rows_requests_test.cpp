// Requests whose BigQuery SQL once gave other rows than DuckDB's: each family is a table of
// expressions over a bound column (a NULL row among its values), compiled through the request
// entry by both emitters for DuckDB and for BigQuery; DuckDB runs the one and the GoogleSQL
// reference evaluator the other, and both give the documented rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "datamodel/misc/models.h"
#include "sqltree/transpile.h"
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
  // The code the template emitter refuses BigQuery with, where it does.
  std::string template_refusal = {};
  // BigQuery's rows where its values are others (its one float type is FLOAT64), else `rows`.
  std::vector<std::string> bigquery_rows = {};
};

std::string request(const Case& c) {
  return "WITH v := INPUT(" + c.type + ") SELECT v, r := " + c.expr +
         " FOR v := BIND_VALUES(ARRAY[" + c.values + "]);";
}

// The code a BigQuery request stops with, "compiles" when it does not.
std::string request_testing_code(const std::string& query, SqlEmitter emitter) {
  try {
    ts::compile_request(query, LanguageEnum::BIGQUERY, emitter);
    return "compiles";
  } catch (const shared::UserException& e) {
    return e.code;
  }
}

std::vector<std::string> sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

class BigQueryRows : public ts::CatalogueRequestTest {
protected:
  // A whole request's rows of `columns`, in any order, on both engines through both emitters.
  static void expect_request_rows(const std::string& query, const std::vector<std::string>& columns,
                                  const std::vector<std::string>& rows) {
    std::string duck_columns, bigquery_columns;
    for (const std::string& c : columns) {
      duck_columns += (duck_columns.empty() ? "" : ", ") + ("CAST(q." + c + " AS VARCHAR)");
      bigquery_columns += (bigquery_columns.empty() ? "" : ", ") + ("q." + c);
    }
    std::vector<std::string> texts;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template" : "syntax tree");
      const std::string duck = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(sorted(ts::duckdb_rows("SELECT " + duck_columns + " FROM (" + duck + ") AS q")),
                sorted(rows))
          << duck;
      texts.push_back("SELECT " + bigquery_columns + " FROM (\n" +
                      ts::compile_request(query, LanguageEnum::BIGQUERY, emitter) + "\n) AS q");
    }
    const auto answers = gsql::rows_of_each(texts);
    for (std::size_t i = 0; i < answers.size(); ++i)
      EXPECT_EQ(sorted(answers[i]), sorted(rows))
          << (i == 0 ? "template" : "syntax tree") << ", BigQuery:\n"
          << texts[i];
  }

  using RequestCase = ts::RequestRowsCase;

  // Whole requests' rows of their columns on both engines through both emitters; the BigQuery
  // queries of all of them run in one batch on the evaluator.
  static void expect_requests_rows(const std::vector<RequestCase>& cases) {
    ts::expect_rows_on_duckdb_and_bigquery(cases);
  }

  // An array function of the bound column v, read as the query goes on using it: its value r, the
  // test z of r IS NULL and, for an array result, its element count n.
  struct ArrayCase {
    std::string expr;
    std::string type;              // of v
    std::string values;            // the bound values, a Quelm list's items
    bool array_result;             // whether n is computed
    std::vector<std::string> rows; // "v|r|z[|n]" as DuckDB casts them to VARCHAR, in any order
  };

  // `on_trino`: Trino's SQL too, read into DuckDB's dialect and run there.
  static void expect_array_rows(const std::vector<ArrayCase>& cases, bool on_trino = false) {
    std::vector<RequestCase> requests;
    for (const ArrayCase& c : cases) {
      std::vector<std::string> columns = {"V", "R", "Z"};
      std::string query = "WITH v := INPUT(" + c.type + ") SELECT v, r := " + c.expr + ", z := (" +
                          c.expr + ") IS NULL";
      if (c.array_result) {
        query += ", n := ARRAY_COUNT(" + c.expr + ")";
        columns.push_back("N");
      }
      requests.push_back(
          {query + " FOR v := BIND_VALUES(ARRAY[" + c.values + "]);", columns, c.rows});
    }
    expect_requests_rows(requests);
    if (on_trino)
      ts::expect_rows_on_trino_read_into_duckdb(requests);
  }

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
        if (emitter == SqlEmitter::JINJA && !c.template_refusal.empty()) {
          try {
            ts::compile_request(request(c), LanguageEnum::BIGQUERY, emitter);
            ADD_FAILURE() << "compiles for BigQuery";
          } catch (const shared::UserException& e) {
            EXPECT_EQ(e.code, c.template_refusal) << e.message;
          }
          continue;
        }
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
      const Case& c = *bigquery[i].c;
      EXPECT_EQ(sorted(answers[i]), sorted(c.bigquery_rows.empty() ? c.rows : c.bigquery_rows))
          << bigquery[i].sql;
    }
  }
};

// An integer made of a float rounds half to even, as DuckDB's cast does, in a cast and in the
// type-preserving division; a narrower integer type keeps its range, NULL out of it for TRY_CAST;
// a DECIMAL's text keeps its scale, and its zero where it has no integer digits.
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
      // CAST's range check takes a NULL through.
      {"CAST(v AS TINYINT)", "DOUBLE", "-2.5E0, NULL::DOUBLE", {"-2.5|-2", "NULL|NULL"}},
      {"v // 2", "INT", "CAST(7 AS INT), NULL::INT", {"7|4", "NULL|NULL"}},
      // A DECIMAL's text keeps its scale.
      {"CAST(CAST(v AS DECIMAL(5, 2)) AS VARCHAR)",
       "VARCHAR",
       "'1.5', '-0.25', NULL::VARCHAR",
       {"1.5|1.50", "-0.25|-0.25", "NULL|NULL"}},
      // One of no integer digits keeps its zero (DuckDB's own text of it is .5).
      {"CAST(CAST(v AS DECIMAL(3, 3)) AS VARCHAR)",
       "VARCHAR",
       "'0.5', '-0.05', '0', NULL::VARCHAR",
       {"0.5|0.500", "-0.05|-0.050", "0|0.000", "NULL|NULL"}},
      {"TRY_CAST(CAST(v AS DECIMAL(1, 1)) AS VARCHAR)",
       "VARCHAR",
       "'-0.5', NULL::VARCHAR",
       {"-0.5|-0.5", "NULL|NULL"}},
      {"CAST(CAST(v AS DECIMAL(38, 38)) AS VARCHAR)",
       "VARCHAR",
       "'-0.5', '0.25', NULL::VARCHAR",
       {"-0.5|-0.50000000000000000000000000000000000000",
        "0.25|0.25000000000000000000000000000000000000", "NULL|NULL"}},
      // A whole float's text keeps its ".0".
      {"CAST(v AS VARCHAR)",
       "DOUBLE",
       "1710460800E0, 1.5E0, -3E0, NULL::DOUBLE",
       {"1710460800.0|1710460800.0", "1.5|1.5", "-3.0|-3.0", "NULL|NULL"}},
      {"TRY_CAST(v AS VARCHAR)", "DOUBLE", "2E0, NULL::DOUBLE", {"2.0|2.0", "NULL|NULL"}},
      // A float's text has the shortest digits that read back as it, in the plain form from 1e-4
      // to below 1e16 (BigQuery's has 15 digits, else 17, and the exponent form from 1e15).
      {"CAST(CAST(v AS DOUBLE) AS VARCHAR)",
       "VARCHAR",
       "'1e15', '1e10', '-1e10', '1234567890123456', '12345678901234567', '1e16', '1e-4', "
       "'1e-5', '5e-324', '9223372036854775807', '0.30000000000000004', '1.5e300', '-0', "
       "'-inf', 'nan', NULL::VARCHAR",
       {"1e15|1000000000000000.0", "1e10|10000000000.0", "-1e10|-10000000000.0",
        "1234567890123456|1234567890123456.0", "12345678901234567|1.2345678901234568e+16",
        "1e16|1e+16", "1e-4|0.0001", "1e-5|1e-05", "5e-324|5e-324",
        "9223372036854775807|9.223372036854776e+18", "0.30000000000000004|0.30000000000000004",
        "1.5e300|1.5e+300", "-0|-0.0", "-inf|-inf", "nan|nan", "NULL|NULL"}},
      // A list's texts are the scalar casts' texts.
      {"CAST(ARRAY(CAST(v AS DECIMAL(3, 3))) AS ARRAY<VARCHAR>)",
       "VARCHAR",
       "'0.5', '-0.05', NULL::VARCHAR",
       {"0.5|[0.500]", "-0.05|[-0.050]", "NULL|[NULL]"}},
      {"TRY_CAST(ARRAY(CAST(v AS DOUBLE), 1e15) AS ARRAY<VARCHAR>)",
       "VARCHAR",
       "'2', '-0', NULL::VARCHAR",
       {"2|[2.0, 1000000000000000.0]", "-0|[-0.0, 1000000000000000.0]",
        "NULL|[NULL, 1000000000000000.0]"}},
      // A FLOAT whose shortest digits are a midpoint to a FLOAT beside it (1.5e10 of 15000000512,
      // 4.5e9 of 4499999744) is written by DuckDB with its digits as a DOUBLE. BigQuery's FLOAT is
      // a FLOAT64, which holds each value as written.
      {"TRY_CAST(CAST(v AS FLOAT) AS VARCHAR)",
       "VARCHAR",
       "'0.1', '1e15', '-2.5', '16777217', '3.4e38', '1.5e10', '-1.5e10', '4.5e9', '2.5e10', "
       "'3e10', NULL::VARCHAR",
       {"0.1|0.1", "1e15|1000000000000000.0", "-2.5|-2.5", "16777217|16777216.0", "3.4e38|3.4e+38",
        "1.5e10|15000000512.0", "-1.5e10|-15000000512.0", "4.5e9|4499999744.0",
        "2.5e10|25000000000.0", "3e10|30000001024.0", "NULL|NULL"},
       "",
       {"0.1|0.1", "1e15|1000000000000000.0", "-2.5|-2.5", "16777217|16777217.0", "3.4e38|3.4e+38",
        "1.5e10|15000000000.0", "-1.5e10|-15000000000.0", "4.5e9|4500000000.0",
        "2.5e10|25000000000.0", "3e10|30000000000.0", "NULL|NULL"}},
      // A row's and a list of rows' text fields are the scalar casts' texts, field by field.
      {"CAST(ROW(TRY_CAST(v AS DECIMAL(5, 3)) AS a, TRY_CAST(v AS DOUBLE) AS b, TRY_CAST(v AS "
       "DECIMAL(3, 3)) AS c, TRY_CAST(v AS FLOAT) AS h, v AS s) AS ROW<a VARCHAR, b VARCHAR, c "
       "VARCHAR, h VARCHAR, s VARCHAR>)",
       "VARCHAR",
       "'0.5', '0', '1e16', '-0', NULL::VARCHAR",
       {"0.5|{'a': 0.500, 'b': 0.5, 'c': 0.500, 'h': 0.5, 's': 0.5}",
        "0|{'a': 0.000, 'b': 0.0, 'c': 0.000, 'h': 0.0, 's': 0}",
        "1e16|{'a': NULL, 'b': 1e+16, 'c': NULL, 'h': 1e+16, 's': 1e16}",
        "-0|{'a': 0.000, 'b': -0.0, 'c': 0.000, 'h': -0.0, 's': -0}",
        "NULL|{'a': NULL, 'b': NULL, 'c': NULL, 'h': NULL, 's': NULL}"}},
      {"CAST(ARRAY(TRY_CAST(v AS DECIMAL(38, 38))) AS ARRAY<VARCHAR>)",
       "VARCHAR",
       "'-0.5', NULL::VARCHAR",
       {"-0.5|[-0.50000000000000000000000000000000000000]", "NULL|[NULL]"}},
      {"CAST(ROW(TRY_CAST(v AS DECIMAL(38, 38)) AS a) AS ROW<a VARCHAR>)",
       "VARCHAR",
       "'-0.5', NULL::VARCHAR",
       {"-0.5|{'a': -0.50000000000000000000000000000000000000}", "NULL|{'a': NULL}"}},
      // A field name with a backtick is read as its type spells it.
      {"TRY_CAST(ARRAY(ROW(TRY_CAST(v AS DECIMAL(3, 3)) AS \"a`1\", TRY_CAST(v AS DOUBLE) AS b), "
       "NULL::ROW<\"a`1\" DECIMAL(3, 3), b DOUBLE>) AS ARRAY<ROW<a VARCHAR, b VARCHAR>>)",
       "VARCHAR",
       "'0.5', '2', NULL::VARCHAR",
       {"0.5|[{'a': 0.500, 'b': 0.5}, NULL]", "2|[{'a': NULL, 'b': 2.0}, NULL]",
        "NULL|[{'a': NULL, 'b': NULL}, NULL]"}},
  };
  expect_rows(cases);
}

// TITLE splits on runs of white space and starts a word after a blank only; a text that is blank
// once trimmed of blanks comes back as it was.
// TRY_CAST to a DECIMAL is NULL for a value its width cannot hold, whatever the source, where
// BigQuery's SAFE_CAST to a NUMERIC of a given width stops the query; a value that fits rounds
// half away from zero.
TEST_F(BigQueryRows, DecimalTryCastsAreNullOutOfTheirWidth) {
  const std::string to_decimal = "CAST(TRY_CAST(v AS DECIMAL(10, 2)) AS VARCHAR)";
  const std::vector<Case> cases = {
      {to_decimal,
       "BIGINT",
       "99999999, 100000000, -9223372036854775808, NULL::BIGINT",
       {"99999999|99999999.00", "100000000|NULL", "-9223372036854775808|NULL", "NULL|NULL"}},
      {to_decimal,
       "DOUBLE",
       "-0.005E0, 1E9, 1E308, NULL::DOUBLE",
       {"-0.005|-0.01", "1000000000.0|NULL", "1e+308|NULL", "NULL|NULL"}},
      {to_decimal,
       "VARCHAR",
       "' 12 ', '99999999.995', '1e30', 'abc', NULL::VARCHAR",
       {" 12 |12.00", "99999999.995|NULL", "1e30|NULL", "abc|NULL", "NULL|NULL"}},
      // (The DECIMAL is made of a text: the evaluator writes a NUMERIC column at its shortest
      // scale.)
      {"CAST(TRY_CAST(CAST(v AS DECIMAL(20, 4)) AS DECIMAL(5, 1)) AS VARCHAR)",
       "VARCHAR",
       "'123.45', '-0.05', '10000', NULL::VARCHAR",
       {"123.45|123.5", "-0.05|-0.1", "10000|NULL", "NULL|NULL"}},
      // A list's texts element by element, as floats (each engine prints a list of DECIMALs in
      // its own way).
      {"CAST(TRY_CAST(v AS ARRAY<DECIMAL(3, 1)>) AS ARRAY<DOUBLE>)",
       "ARRAY<VARCHAR>",
       "ARRAY['12.34', '123.4', '99.96', 'x', NULL::VARCHAR], NULL::ARRAY<VARCHAR>",
       {"[12.34, 123.4, 99.96, x, NULL]|[12.3, NULL, NULL, NULL, NULL]", "NULL|NULL"}},
  };
  expect_rows(cases);
}

// A text cast to an integer takes an integer's text alone, blanks and a sign around decimal
// digits, on both engines: DuckDB read a fraction, an exponent, hexadecimal digits or underscores
// and rounded ('1.5' gave 2), BigQuery read hexadecimal digits; TRY_CAST gives NULL for them,
// element by element in a list, and a narrower type keeps its range.
TEST_F(BigQueryRows, IntegerCastsOfTextTakeIntegersAlone) {
  const std::string texts = "' 12 ', '+5', '-0', '1e3', '1.5', '-2.5', '0.5', '0x10', '1_000', "
                            "'', 'abc', '9223372036854775808', '127', NULL::VARCHAR";
  const std::vector<Case> cases = {
      {"TRY_CAST(v AS BIGINT)",
       "VARCHAR",
       texts,
       {" 12 |12", "+5|5", "-0|0", "1e3|NULL", "1.5|NULL", "-2.5|NULL", "0.5|NULL", "0x10|NULL",
        "1_000|NULL", "|NULL", "abc|NULL", "9223372036854775808|NULL", "127|127", "NULL|NULL"}},
      {"TRY_CAST(v AS TINYINT)",
       "VARCHAR",
       "' 12 ', '1.5', '128', '-128', '0x10', NULL::VARCHAR",
       {" 12 |12", "1.5|NULL", "128|NULL", "-128|-128", "0x10|NULL", "NULL|NULL"}},
      {"CAST(v AS INT)",
       "VARCHAR",
       "' -7 ', '+2147483647', NULL::VARCHAR",
       {" -7 |-7", "+2147483647|2147483647", "NULL|NULL"}},
      {"TRY_CAST(v AS ARRAY<BIGINT>)",
       "ARRAY<VARCHAR>",
       "ARRAY['1.5', '7', 'x', NULL::VARCHAR], NULL::ARRAY<VARCHAR>",
       {"[1.5, 7, x, NULL]|[NULL, 7, NULL, NULL]", "NULL|NULL"}},
  };
  expect_rows(cases);
}

// A text cast to a DECIMAL, a float or a date takes the forms every engine reads: DuckDB read
// underscores between digits ('1_000' was 1000), a second sign ('+-1' was -1 as a DOUBLE) and, as a
// date, '/' between its parts, leading zeros of a longer year ('02024-01-05' was in 2024) and any
// text after the date as a time it never checks ('2024-01-05 25:00' was the 5th); BigQuery read
// hexadecimal digits as a float ('0x10' was 16). TRY_CAST gives NULL for them on both engines, and
// CAST stops the query. A date between blanks, or a timestamp's text, is the date written on both.
// (DuckDB's texts of dates BigQuery cannot hold, such as infinity, stay DuckDB's on DuckDB; the
// next test has BigQuery's.)
TEST_F(BigQueryRows, DecimalFloatAndDateCastsOfTextTakeTheFormsEveryEngineReads) {
  const std::string numbers = "'1_000', '1e2', ' -1.5E-3 ', '+.5', '5.', '0x10', '+-1', '1__0', "
                              "'inf', '-Infinity', '1.5e', '', NULL::VARCHAR";
  const std::vector<Case> cases = {
      {"CAST(TRY_CAST(v AS DECIMAL(18, 4)) AS VARCHAR)",
       "VARCHAR",
       numbers,
       {"1_000|NULL", "1e2|100.0000", " -1.5E-3 |-0.0015", "+.5|0.5000", "5.|5.0000", "0x10|NULL",
        "+-1|NULL", "1__0|NULL", "inf|NULL", "-Infinity|NULL", "1.5e|NULL", "|NULL", "NULL|NULL"}},
      {"TRY_CAST(v AS DOUBLE)",
       "VARCHAR",
       numbers,
       {"1_000|NULL", "1e2|100.0", " -1.5E-3 |-0.0015", "+.5|0.5", "5.|5.0", "0x10|NULL",
        "+-1|NULL", "1__0|NULL", "inf|inf", "-Infinity|-inf", "1.5e|NULL", "|NULL", "NULL|NULL"}},
      {"TRY_CAST(v AS DATE)",
       "VARCHAR",
       "'2024-1-5', '2024-01-05', ' 2024-01-05 ', '2024-01-05 10:00:00', "
       "'2024-01-05T10:00:00+02:00', '2024-01-05 23:59:59.5Z', '2024-01-05 24:00', "
       "'2024-01-05 25:00', '2024-01-05 10:60', '2024-01-05 garbage', '2024/01/05', "
       "'02024-01-05', '24-01-05', '2024-01-05 10:00:00 UTC', '2024-01-05 10:00:00+0200', "
       "'2024-01-05 1:05', '2024-01-05T10:00Z', '2024-02-30', "
       "NULL::VARCHAR",
       {"2024-1-5|2024-01-05", "2024-01-05|2024-01-05", " 2024-01-05 |2024-01-05",
        "2024-01-05 10:00:00|2024-01-05", "2024-01-05T10:00:00+02:00|2024-01-05",
        "2024-01-05 23:59:59.5Z|2024-01-05", "2024-01-05 24:00|2024-01-05", "2024-01-05 25:00|NULL",
        "2024-01-05 10:60|NULL", "2024-01-05 garbage|NULL", "2024/01/05|NULL", "02024-01-05|NULL",
        "24-01-05|NULL", "2024-01-05 10:00:00 UTC|NULL", "2024-01-05 10:00:00+0200|2024-01-05",
        "2024-01-05 1:05|2024-01-05", "2024-01-05T10:00Z|2024-01-05", "2024-02-30|NULL",
        "NULL|NULL"}},
      {"CAST(v AS DATE)",
       "VARCHAR",
       "'2024-1-5', ' 2024-01-05 ', '2024-01-05 10:00:00', '2024-01-05T10:00:00+02:00', "
       "NULL::VARCHAR",
       {"2024-1-5|2024-01-05", " 2024-01-05 |2024-01-05", "2024-01-05 10:00:00|2024-01-05",
        "2024-01-05T10:00:00+02:00|2024-01-05", "NULL|NULL"}},
      // A list's texts, element by element, and a timestamp's, by the same rule.
      {"TRY_CAST(v AS ARRAY<DATE>)",
       "ARRAY<VARCHAR>",
       "ARRAY['2024-01-05', '2024/01/05', NULL::VARCHAR, '2024-01-05 10:00'], NULL::ARRAY<VARCHAR>",
       {"[2024-01-05, 2024/01/05, NULL, '2024-01-05 10:00']|[2024-01-05, NULL, NULL, 2024-01-05]",
        "NULL|NULL"}},
      {"TRY_CAST(v AS ARRAY<DOUBLE>)",
       "ARRAY<VARCHAR>",
       "ARRAY[' 1.5 ', '1_000', '+-1', '0x10', '1e3', NULL::VARCHAR], NULL::ARRAY<VARCHAR>",
       {"[' 1.5 ', 1_000, +-1, 0x10, 1e3, NULL]|[1.5, NULL, NULL, NULL, 1000.0, NULL]",
        "NULL|NULL"}},
      // A list of DECIMALs is printed by each engine in its own way: as floats, the same rows.
      {"CAST(TRY_CAST(v AS ARRAY<DECIMAL(18, 4)>) AS ARRAY<DOUBLE>)",
       "ARRAY<VARCHAR>",
       "ARRAY[' 1.5 ', '1_000', '+-1', '0x10', '1e3', NULL::VARCHAR], NULL::ARRAY<VARCHAR>",
       {"[' 1.5 ', 1_000, +-1, 0x10, 1e3, NULL]|[1.5, NULL, NULL, NULL, 1000.0, NULL]",
        "NULL|NULL"}},
      {"CAST(CAST(v AS ARRAY<DECIMAL>) AS ARRAY<DOUBLE>)",
       "ARRAY<VARCHAR>",
       "ARRAY[' -1.5 ', '.5', NULL::VARCHAR], NULL::ARRAY<VARCHAR>",
       {"[' -1.5 ', .5, NULL]|[-1.5, 0.5, NULL]", "NULL|NULL"}},
      {"CAST(v AS ARRAY<DOUBLE>)",
       "ARRAY<VARCHAR>",
       "ARRAY[' 1.5 ', '1e3', NULL::VARCHAR], NULL::ARRAY<VARCHAR>",
       {"[' 1.5 ', 1e3, NULL]|[1.5, 1000.0, NULL]", "NULL|NULL"}},
      {"CAST(v AS ARRAY<TIMESTAMP>)",
       "ARRAY<VARCHAR>",
       "ARRAY['2024-01-05 10:00', '2024-01-05', NULL::VARCHAR], NULL::ARRAY<VARCHAR>",
       {"['2024-01-05 10:00', 2024-01-05, NULL]|['2024-01-05 10:00:00', '2024-01-05 00:00:00', "
        "NULL]",
        "NULL|NULL"}},
      {"TRY_CAST(v AS TIMESTAMP)",
       "VARCHAR",
       "'2024-01-05 10:00', ' 2024-01-05T10:00:30.5 ', '2024-01-05', '2024/01/05 10:00', "
       "'02024-01-05 10:00', '2024-01-05 25:00', '2024-01-05 10:00:00 UTC', "
       "'2024-01-05 10:00:00.5 utc', '2024-01-05 10:00:00 GMT', '2024-01-05 10:00 UTC', "
       "'2024-01-05 10:00:00+02:00', '2024-01-05T23:30:00-0130', '2024-01-05 10:00:00.25Z', "
       "'2024-01-05T23:30-0130', '2024-01-05 10:00:00.25 Z', '2024-01-05 24:00', NULL::VARCHAR",
       {"2024-01-05 10:00|2024-01-05 10:00:00", " 2024-01-05T10:00:30.5 |2024-01-05 10:00:30.5",
        "2024-01-05|2024-01-05 00:00:00", "2024/01/05 10:00|NULL", "02024-01-05 10:00|NULL",
        "2024-01-05 25:00|NULL",
        // UTC after the seconds is the one zone name DuckDB's cast reads (and leaves aside).
        "2024-01-05 10:00:00 UTC|2024-01-05 10:00:00",
        "2024-01-05 10:00:00.5 utc|2024-01-05 10:00:00.5", "2024-01-05 10:00:00 GMT|NULL",
        "2024-01-05 10:00 UTC|NULL",
        // The offset is left aside, as DuckDB's cast leaves it; it follows the seconds, with no
        // blank before it (DuckDB's cast to a DATE reads more).
        "2024-01-05 10:00:00+02:00|2024-01-05 10:00:00",
        "2024-01-05T23:30:00-0130|2024-01-05 23:30:00",
        "2024-01-05 10:00:00.25Z|2024-01-05 10:00:00.25", "2024-01-05T23:30-0130|NULL",
        "2024-01-05 10:00:00.25 Z|NULL", "2024-01-05 24:00|2024-01-06 00:00:00", "NULL|NULL"}},
  };
  expect_rows(cases);
  for (const auto& [type, text] :
       std::vector<std::pair<std::string, std::string>>{{"DECIMAL(18, 4)", "1_000"},
                                                        {"DOUBLE", "0x10"},
                                                        {"DOUBLE", "+-1"},
                                                        {"DATE", "2024/01/05"},
                                                        {"DATE", "2024-01-05 25:00"},
                                                        {"DATE", "2024-01-05 garbage"},
                                                        {"DATE", "2024-01-05 10:00:00 UTC"},
                                                        {"ARRAY<DATE>", "2024/01/05"},
                                                        {"TIMESTAMP", "2024/01/05 10:00"},
                                                        {"DECIMAL(18, 4)", "0x10"},
                                                        {"DECIMAL", " 1_0 "},
                                                        {"BIGINT", "0x10"},
                                                        {"TINYINT", " 1.5"},
                                                        {"ARRAY<DECIMAL(18, 4)>", "1_000"},
                                                        {"ARRAY<DOUBLE>", "0x10"},
                                                        {"ARRAY<INT>", "1e3"},
                                                        {"ARRAY<TIMESTAMP>", "2024-01-05 25:00"}}) {
    SCOPED_TRACE(type + " " + text);
    const bool list = type.starts_with("ARRAY");
    const bool temporal =
        type.find("DATE") != std::string::npos || type.find("TIMESTAMP") != std::string::npos;
    const std::string query =
        "WITH v := INPUT(" + std::string(list ? "ARRAY<VARCHAR>" : "VARCHAR") +
        ") SELECT v, r := CAST(v AS " + type + ") FOR v := BIND_VALUES(ARRAY[" +
        (list ? "ARRAY['" + std::string(temporal ? "2024-01-05" : "12") + "', NULL::VARCHAR, '" +
                    text + "']"
              : "NULL::VARCHAR, '" + text + "'") +
        "]);";
    std::vector<std::string> texts;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const auto duck = ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter));
      ASSERT_EQ(duck.size(), 1u);
      // The message quotes the text refused (the cast would quote '' or read it).
      EXPECT_TRUE(duck[0].starts_with("error: ")) << duck[0];
      EXPECT_NE(duck[0].find("Could not convert string '" + text + "' to "), std::string::npos)
          << duck[0];
      texts.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
    }
    const auto answers = gsql::evaluate(texts);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      SCOPED_TRACE(i == 0 ? "template" : "syntax tree");
      ASSERT_TRUE(answers[i].error) << texts[i];
      EXPECT_TRUE(answers[i].failed_while_running) << *answers[i].error;
      // The same message as DuckDB's, quoting the user's text (BigQuery's cast quoted '').
      EXPECT_NE(answers[i].error->find("CAST-TEXT-NOT-CONVERTED: Could not convert string '" +
                                       text + "' to "),
                std::string::npos)
          << *answers[i].error;
    }
  }
}

// DuckDB's filter of a text cast to a DECIMAL, a float or a date is a plain expression over the
// text, read from a column where a formula computes it: no lambda over a one-element list per row.
// Texts computed by a formula give their rows (NULL for NULL), and one no engine reads still stops
// the query, quoting the text, on both emitters.
TEST_F(BigQueryRows, TextCastsToDecimalsFloatsAndDatesWriteNoLambda) {
  const std::string head =
      "WITH t := INPUT(VARCHAR), s := INPUT(VARCHAR), u := TRIM(t), d := CAST(u AS DECIMAL(10,2)), "
      "f := CAST(u AS DOUBLE), w := CAST(TRIM(s) AS DATE) SELECT d, f, w FOR (t, s) := "
      "BIND_VALUES(ARRAY[ROW(' 1.25 ', ' 2024-02-29'), ROW('-2.25', '2021-01-01 '), "
      "ROW(NULL::VARCHAR, NULL::VARCHAR)";
  const std::string query = head + "]);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template" : "syntax tree");
    const std::string sql = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
    for (const char* shape : {"->", "[1]"})
      EXPECT_EQ(sql.find(shape), std::string::npos) << shape << "\n" << sql;
    // Each pattern's group is the whole text: a text it matches is cast as it stands, with no
    // second match to extract it.
    std::string lower = sql;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    EXPECT_EQ(lower.find("regexp_extract"), std::string::npos) << sql;
    const auto stopped = ts::duckdb_rows(
        ts::compile_request(head + ", ROW('+-1', '2024-01-05')]);", LanguageEnum::DUCKDB, emitter));
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_NE(stopped[0].find("Could not convert string '+-1' to DECIMAL(10,2)"), std::string::npos)
        << stopped[0];
  }
  expect_requests_rows({{query,
                         {"D", "F", "W"},
                         {"1.25|1.25|2024-02-29", "-2.25|-2.25|2021-01-01", "NULL|NULL|NULL"}}});
}

// DuckDB's texts of dates BigQuery cannot hold (infinity, a year before 1) are refused there as
// any text of no form: CAST stops quoting the text, TRY_CAST is NULL, a NULL stays NULL.
TEST_F(BigQueryRows, DatesBigQueryCannotHoldAreRefusedTexts) {
  // (Listed in the BigQuery SQL log's list: DuckDB keeps these dates.)
  const std::vector<std::pair<std::string, std::vector<std::string>>> kTexts = {
      {"DATE", {"infinity", "0044-03-15 (BC)"}}, {"TIMESTAMP", {"-infinity", "-0044-03-15"}}};
  for (const auto& [type, refused] : kTexts) {
    SCOPED_TRACE(type);
    const auto query = [&type](const std::string& cast, const std::string& texts) {
      return "WITH v := INPUT(VARCHAR) SELECT v, r := " + cast + "(v AS " + type +
             ") FOR v := BIND_VALUES(ARRAY[NULL::VARCHAR, " + texts + "'2024-01-05']);";
    };
    std::string all;
    for (const std::string& text : refused)
      all += "'" + text + "', ";
    std::vector<std::string> tried, cast;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      tried.push_back("SELECT q.r FROM (\n" +
                      ts::compile_request(query("TRY_CAST", all), LanguageEnum::BIGQUERY, emitter) +
                      "\n) AS q");
      for (const std::string& text : refused)
        cast.push_back(ts::compile_request(query("CAST", "'" + text + "', "),
                                           LanguageEnum::BIGQUERY, emitter));
    }
    for (const auto& rows : gsql::rows_of_each(tried))
      EXPECT_EQ(sorted(rows), sorted({"NULL", "NULL", "NULL",
                                      type == "DATE" ? "2024-01-05" : "2024-01-05 00:00:00"}));
    const auto answers = gsql::evaluate(cast);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      const std::string& text = refused[i % refused.size()];
      SCOPED_TRACE((i < refused.size() ? "template " : "syntax tree ") + text);
      ASSERT_TRUE(answers[i].error) << cast[i];
      EXPECT_TRUE(answers[i].failed_while_running) << *answers[i].error;
      EXPECT_NE(answers[i].error->find("Could not convert string '" + text + "' to " + type),
                std::string::npos)
          << *answers[i].error;
    }
  }
}

// CAST of a text that is no integer stops the query on both engines, as TRY_CAST makes it NULL.
TEST_F(BigQueryRows, IntegerCastOfAFractionTextStopsTheQuery) {
  for (const std::string text : {"1.5", "1e2", "0x10"}) {
    SCOPED_TRACE(text);
    const std::string query = "WITH v := INPUT(VARCHAR) SELECT v, r := CAST(v AS BIGINT) "
                              "FOR v := BIND_VALUES(ARRAY['12', '" +
                              text + "']);";
    std::vector<std::string> texts;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const auto duck = ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter));
      ASSERT_EQ(duck.size(), 1u);
      EXPECT_TRUE(duck[0].starts_with("error: ")) << duck[0];
      texts.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
    }
    const auto answers = gsql::evaluate(texts);
    for (std::size_t i = 0; i < answers.size(); ++i) {
      SCOPED_TRACE(i == 0 ? "template" : "syntax tree");
      ASSERT_TRUE(answers[i].error) << texts[i];
      EXPECT_TRUE(answers[i].failed_while_running) << *answers[i].error;
    }
  }
}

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
// hour, Monday for a week), with the unit written or read from a column.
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
      {"DATE_DIFF(v, DATE '2024-01-07', 'week')",
       "DATE",
       "DATE '2024-01-08', DATE '2024-01-14', DATE '2024-01-06', DATE '2020-02-29'",
       {"2024-01-08|1", "2024-01-14|1", "2024-01-06|0", "2020-02-29|-201"}},
      {"DATE_DIFF(TIMESTAMP '2024-01-08 00:30:00', TIMESTAMP '2024-01-07 23:30:00', v)",
       "VARCHAR",
       "'week', 'day', 'hour', 'month'",
       {"week|1", "day|1", "hour|1", "month|0"}},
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

// A TIMESTAMP's text is DuckDB's: no zone after it, the fraction without its trailing zeros; a
// TIMESTAMPTZ's ends in +00; a DATE's is the same on both.
TEST_F(BigQueryRows, DateAndTimeTextsAreDuckDbs) {
  const std::string stamps =
      "TIMESTAMP '2024-01-01 10:00:00', TIMESTAMP '2024-01-01 10:00:00.5', "
      "TIMESTAMP '2024-02-29 23:59:59.1234', TIMESTAMP '1969-12-31 23:59:59.000001', "
      "NULL::TIMESTAMP";
  const std::vector<std::string> texts = {
      "2024-01-01 10:00:00|2024-01-01 10:00:00", "2024-01-01 10:00:00.5|2024-01-01 10:00:00.5",
      "2024-02-29 23:59:59.1234|2024-02-29 23:59:59.1234",
      "1969-12-31 23:59:59.000001|1969-12-31 23:59:59.000001", "NULL|NULL"};
  const std::vector<Case> cases = {
      {"CAST(v AS VARCHAR)", "TIMESTAMP", stamps, texts},
      {"TRY_CAST(v AS VARCHAR)", "TIMESTAMP", stamps, texts},
      {"CAST(v AS VARCHAR)",
       "DATE",
       "DATE '2024-02-29', DATE '0999-01-01', NULL::DATE",
       {"2024-02-29|2024-02-29", "0999-01-01|0999-01-01", "NULL|NULL"}},
  };
  expect_rows(cases);
  // BigQuery's TIMESTAMP is written without a zone: the column itself is not compared.
  expect_request_rows("WITH v := INPUT(TIMESTAMPTZ) SELECT r := CAST(v AS VARCHAR) "
                      "FOR v := BIND_VALUES(ARRAY[TIMESTAMPTZ '2024-01-15 10:00:00.250', "
                      "TIMESTAMPTZ '2024-01-15 10:00:00', NULL::TIMESTAMPTZ]);",
                      {"R"}, {"2024-01-15 10:00:00.25+00", "2024-01-15 10:00:00+00", "NULL"});
  // A wall time in a zone is written as DuckDB writes it, without an offset, on either side of a
  // change of the clocks south of the equator; the text of a whole sequence of them too.
  expect_request_rows(
      "WITH t := INPUT(TIMESTAMP), z := INPUT(VARCHAR) SELECT r := CAST(UTC_TO_LOCAL(t, z) AS "
      "VARCHAR), c := CONCAT(CAST(UTC_TO_LOCAL(t, z) AS VARCHAR), z) "
      "FOR (t, z) := BIND_VALUES(ARRAY[ROW(TIMESTAMP '2024-04-06 15:30:00.25', "
      "'Australia/Sydney'), ROW(TIMESTAMP '2024-04-06 16:30:00', 'Australia/Sydney'), "
      "ROW(TIMESTAMP '2024-09-08 04:30:00', 'America/Santiago'), ROW(NULL::TIMESTAMP, 'UTC')]);",
      {"R", "C"},
      {"2024-04-07 02:30:00.25|2024-04-07 02:30:00.25Australia/Sydney",
       "2024-04-07 02:30:00|2024-04-07 02:30:00Australia/Sydney",
       "2024-09-08 01:30:00|2024-09-08 01:30:00America/Santiago", "NULL|NULL"});
  // An array's timestamps are written each as the scalar cast writes it, a sequence's too, with
  // a NULL element, an empty array and a NULL array (which joins as an empty one) beside them.
  expect_request_rows(
      "WITH k := INPUT(BIGINT), t := INPUT(TIMESTAMP), n := INPUT(BIGINT) SELECT k, "
      "a := ARRAY_TO_STRING(CAST(ARRAY[t, NULL::TIMESTAMP] AS ARRAY(VARCHAR)), ',', 'NULL'), "
      "s := ARRAY_TO_STRING(TRY_CAST(DATE_SEQUENCE(t, INTERVAL '1 month', n) AS ARRAY(VARCHAR)), "
      "',') FOR (k, t, n) := BIND_VALUES(ARRAY[ROW(1, TIMESTAMP '2024-01-31 10:00:00.5', 3), "
      "ROW(2, TIMESTAMP '2024-02-29 00:00:00', 0), ROW(3, NULL::TIMESTAMP, 2)]);",
      {"K", "A", "S"},
      {"1|2024-01-31 10:00:00.5,NULL|2024-01-31 10:00:00.5,2024-02-29 10:00:00.5,2024-03-31 "
       "10:00:00.5",
       "2|2024-02-29 00:00:00,NULL|", "3|NULL,NULL|"});
}

// An interval in words counts each unit once: the seconds, the milliseconds and the
// microseconds of the part below the minute each give their own digits, whether or not a larger
// unit is there, of either sign; a NULL interval stays NULL.
TEST_F(BigQueryRows, IntervalTextsCountEachUnitOnceAndKeepNull) {
  expect_request_rows(
      "WITH k := INPUT(BIGINT), v := INPUT(INTERVAL) SELECT k, r := CAST(v AS VARCHAR), "
      "s := TRY_CAST(v AS VARCHAR), z := CAST(v AS VARCHAR) IS NULL "
      "FOR (k, v) := BIND_VALUES(ARRAY[ROW(1, INTERVAL '1 day 5 seconds'), "
      "ROW(2, INTERVAL '30 seconds 500 milliseconds'), "
      "ROW(3, INTERVAL '-61 seconds -250 milliseconds'), "
      "ROW(4, INTERVAL '1 year 2 months 1 microsecond'), "
      "ROW(5, INTERVAL '1 millisecond 999 microseconds'), ROW(6, NULL::INTERVAL), "
      "ROW(7, INTERVAL '1 hour 1 second')]);",
      {"K", "R", "S", "Z"},
      {"1|1 day 5 seconds|1 day 5 seconds|false",
       "2|30 seconds 500 milliseconds|30 seconds 500 milliseconds|false",
       "3|-1 minute -1 second -250 milliseconds|-1 minute -1 second -250 milliseconds|false",
       "4|1 year 2 months 1 microsecond|1 year 2 months 1 microsecond|false",
       "5|1 millisecond 999 microseconds|1 millisecond 999 microseconds|false", "6|NULL|NULL|true",
       "7|1 hour 1 second|1 hour 1 second|false"});
}

// A group number picks that group of the first match, or of every match; none, the whole match.
// No match is '' for the first, an empty list for all.
TEST_F(BigQueryRows, RegexExtractGivesTheAskedGroup) {
  const std::string texts = "'abc', 'xabyab', 'xyz', NULL::VARCHAR";
  const std::vector<Case> cases = {
      {"REGEX_EXTRACT_FIRST(v, 'a(b)', 1)",
       "VARCHAR",
       texts,
       {"abc|b", "xabyab|b", "xyz|", "NULL|NULL"}},
      {"REGEX_EXTRACT_FIRST(v, 'a(b)')",
       "VARCHAR",
       texts,
       {"abc|ab", "xabyab|ab", "xyz|", "NULL|NULL"}},
      {"REGEX_EXTRACT_FIRST(v, '(\\d{4})-(\\d{2})', 2)",
       "VARCHAR",
       "'on 2024-01-15', '1999-12', 'none', NULL::VARCHAR",
       {"on 2024-01-15|01", "1999-12|12", "none|", "NULL|NULL"}},
      {"REGEX_EXTRACT_ALL(v, '([a-z])([0-9])', 1)",
       "VARCHAR",
       "'a1b2c3', 'x', NULL::VARCHAR",
       {"a1b2c3|[a, b, c]", "x|[]", "NULL|NULL"}},
      {"REGEX_EXTRACT_ALL(v, '[a-z][0-9]')",
       "VARCHAR",
       "'a1b2c3', 'x', NULL::VARCHAR",
       {"a1b2c3|[a1, b2, c3]", "x|[]", "NULL|NULL"}},
  };
  expect_rows(cases);
}

// An ISO 8601 duration's parts are the numbers before their letters.
TEST_F(BigQueryRows, FromIso8601IntervalReadsEachPart) {
  const std::vector<Case> cases = {
      {"FROM_ISO8601_INTERVAL(v)",
       "VARCHAR",
       "'PT1H30M', 'P1D', 'P1Y2M3DT4H5M6S', NULL::VARCHAR",
       {"PT1H30M|01:30:00", "P1D|1 day", "P1Y2M3DT4H5M6S|1 year 2 months 3 days 04:05:06",
        "NULL|NULL"}},
  };
  expect_rows(cases);
}

// ORDER BY means DuckDB's order: NULLs last in either direction unless the request says where.
TEST_F(BigQueryRows, OrderBySortsNullsAsDuckDbDoes) {
  struct Ordering {
    const char* tail;
    std::vector<std::string> rows;
  };
  const Ordering orderings[] = {
      {"ORDER BY v", {"1", "2", "NULL"}},
      {"ORDER BY v DESC", {"2", "1", "NULL"}},
      {"ORDER BY v NULLS FIRST", {"NULL", "1", "2"}},
      {"ORDER BY v DESC NULLS FIRST", {"NULL", "2", "1"}},
  };
  std::vector<std::string> bigquery;
  std::vector<const Ordering*> asked;
  for (const Ordering& o : orderings)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string query = std::string("WITH v := INPUT(BIGINT) SELECT v FOR v := "
                                            "BIND_VALUES(ARRAY[2, NULL::BIGINT, 1]) ") +
                                o.tail + ";";
      SCOPED_TRACE(query);
      const std::string duck = ts::compile_request(query, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(ts::duckdb_rows(duck), o.rows) << duck;
      bigquery.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
      asked.push_back(&o);
    }
  const auto answers = gsql::rows_of_each(bigquery);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(asked[i]->tail);
    EXPECT_EQ(answers[i], asked[i]->rows) << bigquery[i];
  }
}

// The string functions whose BigQuery form differs in shape: LIKE's backslash escape, the trims,
// SPLIT_PART past either end, REPLACE without a replacement.
TEST_F(BigQueryRows, StringFunctionsGiveDuckDbsRows) {
  const std::string texts = "'hello', 'Hello', '100%', '1000', NULL::VARCHAR";
  const std::vector<Case> cases = {
      {"v LIKE 'h%'",
       "VARCHAR",
       texts,
       {"hello|true", "Hello|false", "100%|false", "1000|false", "NULL|NULL"}},
      {"v LIKE '100\\%'",
       "VARCHAR",
       texts,
       {"hello|false", "Hello|false", "100%|true", "1000|false", "NULL|NULL"}},
      {"v ILIKE 'h%'",
       "VARCHAR",
       texts,
       {"hello|true", "Hello|true", "100%|false", "1000|false", "NULL|NULL"}},
      {"v NOT ILIKE 'H_LLO'",
       "VARCHAR",
       texts,
       {"hello|false", "Hello|false", "100%|true", "1000|true", "NULL|NULL"}},
      {"TRIM(v)",
       "VARCHAR",
       "'  hi  ', '\thi\n', 'h i', NULL::VARCHAR",
       {"  hi  |hi", "\thi\n|hi", "h i|h i", "NULL|NULL"}},
      {"LTRIM(v)",
       "VARCHAR",
       "'  hi  ', '\thi', NULL::VARCHAR",
       {"  hi  |hi  ", "\thi|hi", "NULL|NULL"}},
      {"RTRIM(v, 'x')",
       "VARCHAR",
       "'xxhixx', 'hi', NULL::VARCHAR",
       {"xxhixx|xxhi", "hi|hi", "NULL|NULL"}},
      {"TRIM(v, 'xy')", "VARCHAR", "'xyhiyx', NULL::VARCHAR", {"xyhiyx|hi", "NULL|NULL"}},
      {"SPLIT_PART(v, '-', 2)",
       "VARCHAR",
       "'2024-01-15', 'single', '', NULL::VARCHAR",
       {"2024-01-15|01", "single|", "|", "NULL|NULL"}},
      {"SPLIT_PART(v, '-', -1)",
       "VARCHAR",
       "'2024-01-15', 'single', NULL::VARCHAR",
       {"2024-01-15|15", "single|single", "NULL|NULL"}},
      {"SPLIT_PART('a-b-c', '-', v)",
       "BIGINT",
       "1, 3, 4, 0, -3, -4, NULL::BIGINT",
       {"1|a", "3|c", "4|", "0|", "-3|a", "-4|", "NULL|NULL"}},
      {"REPLACE(v, '-')",
       "VARCHAR",
       "'2024-01-15', 'none', NULL::VARCHAR",
       {"2024-01-15|20240115", "none|none", "NULL|NULL"}},
  };
  expect_rows(cases);
}

// IS_FINITE and IS_INFINITE of the special values; TRY_JSON_PARSE's NULL for a text that is no
// JSON; JSON_PARSE_AS of a scalar.
TEST_F(BigQueryRows, ClassificationsAndTheSafeJsonParse) {
  const std::string specials =
      "42.5E0, 0.0E0, CAST('inf' AS DOUBLE), CAST('-inf' AS DOUBLE), CAST('nan' AS DOUBLE), "
      "NULL::DOUBLE";
  const std::vector<Case> cases = {
      {"IS_FINITE(v)",
       "DOUBLE",
       specials,
       {"42.5|true", "0.0|true", "inf|false", "-inf|false", "nan|false", "NULL|NULL"}},
      {"IS_INFINITE(v)",
       "DOUBLE",
       specials,
       {"42.5|false", "0.0|false", "inf|true", "-inf|true", "nan|false", "NULL|NULL"}},
      {"TRY_JSON_PARSE(v)",
       "VARCHAR",
       "'[1,2]', 'not json', '{missing: quotes}', NULL::VARCHAR",
       {"[1,2]|[1,2]", "not json|NULL", "{missing: quotes}|NULL", "NULL|NULL"}},
      {"JSON_PARSE_AS(v, TYPE 'BIGINT')",
       "VARCHAR",
       "'42', '\"7\"', NULL::VARCHAR",
       {"42|42", "\"7\"|7", "NULL|NULL"}},
      {"JSON_PARSE_AS(v, TYPE 'VARCHAR')",
       "VARCHAR",
       "'\"hello\"', '42', NULL::VARCHAR",
       {"\"hello\"|hello", "42|42", "NULL|NULL"}},
      {"JSON_PARSE_AS(v, TYPE 'BOOLEAN')",
       "VARCHAR",
       "'true', 'false', NULL::VARCHAR",
       {"true|true", "false|false", "NULL|NULL"}},
  };
  expect_rows(cases);
}

// JSON_PARSE_AS of a list or a row gives DuckDB's rows: NULL where the text does not fit the type
// at any level (a member the row does not name, an object for a list or the reverse, a scalar that
// does not cast, no JSON at all), a missing member NULL, a scalar member read as DuckDB casts its
// text; a feature reads the parsed row's fields and the list's length.
TEST_F(BigQueryRows, JsonParsedAsListsAndRows) {
  expect_requests_rows({
      {R"(WITH k := INPUT(BIGINT), s := INPUT(VARCHAR) SELECT k,
          r := JSON_PARSE_AS(s, TYPE 'ROW(name VARCHAR, age BIGINT)'), n := LENGTH(r[name]),
          a := r[age]
          FOR (k, s) := BIND_VALUES(ARRAY[ROW(1, '{"name": "Ann", "age": 3}'),
            ROW(2, '{"name": "Ann", "age": 3, "x": 1}'), ROW(3, '{"name": "Ann"}'),
            ROW(4, '{"name": "Ann", "age": "x"}'), ROW(5, '[1]'), ROW(6, '"s"'), ROW(7, 'null'),
            ROW(8, NULL::VARCHAR), ROW(9, 'nope'), ROW(10, '{"name": "a\nb", "age": 2.5}'),
            ROW(11, '{"name": {"k": [1]}, "age": "7"}'), ROW(12, '{}'), ROW(13, '{"NAME": "Ann"}'),
            ROW(14, '{"name": null, "age": null}')]);)",
       {"K", "R", "N", "A"},
       {"1|{'name': Ann, 'age': 3}|3|3", "2|NULL|NULL|NULL", "3|{'name': Ann, 'age': NULL}|3|NULL",
        "4|NULL|NULL|NULL", "5|NULL|NULL|NULL", "6|NULL|NULL|NULL", "7|NULL|NULL|NULL",
        "8|NULL|NULL|NULL", "9|NULL|NULL|NULL", "10|{'name': a\nb, 'age': 3}|3|3",
        "11|NULL|NULL|NULL", "12|{'name': NULL, 'age': NULL}|NULL|NULL", "13|NULL|NULL|NULL",
        "14|{'name': NULL, 'age': NULL}|NULL|NULL"}},
      {R"(WITH k := INPUT(BIGINT), s := INPUT(VARCHAR) SELECT k,
          p := JSON_PARSE_AS(s, TYPE 'ARRAY(ROW(id BIGINT, tag ROW(v VARCHAR), xs ARRAY(ROW(w BIGINT))))'),
          c := ARRAY_LENGTH(p)
          FOR (k, s) := BIND_VALUES(ARRAY[
            ROW(1, '[{"id": 1, "tag": {"v": "a"}, "xs": [{"w": 2}, {"w": 3}]}, {"id": 2}]'),
            ROW(2, '[{"id": 1, "tag": {"v": "a", "u": 0}}]'),
            ROW(3, '[{"id": 1, "xs": [{"w": 2, "z": 1}]}]'), ROW(4, '[{"id": 1}, 5]'), ROW(6, '[]'),
            ROW(7, '{"id": 1}'), ROW(8, '[{"id": 1, "tag": [1]}]'),
            ROW(9, '[{"id": 1, "xs": [{"w": "q"}]}]'), ROW(10, NULL::VARCHAR)]);)",
       {"K", "P", "C"},
       {"1|[{'id': 1, 'tag': {'v': a}, 'xs': [{'w': 2}, {'w': 3}]}, {'id': 2, 'tag': NULL, 'xs': "
        "NULL}]|2",
        "2|NULL|NULL", "3|NULL|NULL", "4|NULL|NULL", "6|[]|0", "7|NULL|NULL", "8|NULL|NULL",
        "9|NULL|NULL", "10|NULL|NULL"}},
      {R"(WITH k := INPUT(BIGINT), s := INPUT(VARCHAR) SELECT k,
          r := JSON_PARSE_AS(s, TYPE 'ROW(a BIGINT, b BOOLEAN, c DOUBLE, "d.e" TINYINT)'),
          l := JSON_PARSE_AS(s, TYPE 'ARRAY(BIGINT)')
          FOR (k, s) := BIND_VALUES(ARRAY[ROW(1, '{"a": true}'), ROW(2, '{"b": 1}'),
            ROW(3, '{"b": 2.5}'), ROW(4, '{"c": false}'), ROW(5, '{"b": 0, "a": "7", "c": "2.5"}'),
            ROW(6, '{"b": "true", "d.e": 300}'), ROW(7, '{"a": 1e2, "b": false, "c": 1, "d.e": -3}'),
            ROW(8, '[1, "2", 2.5]'), ROW(9, '[1, true]'), ROW(10, '[[1]]')]);)",
       {"K", "R", "L"},
       {"1|NULL|NULL", "2|{'a': NULL, 'b': true, 'c': NULL, 'd.e': NULL}|NULL", "3|NULL|NULL",
        "4|NULL|NULL", "5|{'a': 7, 'b': false, 'c': 2.5, 'd.e': NULL}|NULL", "6|NULL|NULL",
        "7|{'a': 100, 'b': false, 'c': 1.0, 'd.e': -3}|NULL", "8|NULL|[1, 2, 3]", "9|NULL|NULL",
        "10|NULL|NULL"}},
  });
  // A row holding JSON, or a member name BigQuery's paths cannot quote, has no such form there.
  for (const char* type : {"ARRAY(JSON)", "ROW(a JSON)", "ROW(\"a\"\"b\" BIGINT)"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(type);
      EXPECT_EQ(request_testing_code(std::string("SELECT a := JSON_PARSE_AS('[1, 2]', TYPE '") +
                                         type + "');",
                                     emitter),
                "JSON-PARSE-AS-NOT-SUPPORTED-DIALECT");
    }
}

// The narrower integer casts give their rows through both emitters at each optimisation level:
// the value checked against the type's range is read once, NULL passing through.
TEST_F(BigQueryRows, NarrowIntegerCastsGiveTheirRowsAtEveryLevel) {
  const std::string query =
      "WITH v := INPUT(BIGINT), f := INPUT(DOUBLE) SELECT v, t := CAST(v AS TINYINT), s := "
      "TRY_CAST(v * 1000 AS SMALLINT), i := CAST(f AS INT) FOR (v, f) := "
      "BIND_VALUES(ARRAY[ROW(5, 2.5e0), ROW(NULL::BIGINT, NULL::DOUBLE), ROW(-100, -3.5e0)]);";
  std::vector<std::string> texts;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const char* level : {"default", "none", "flat_collapsed_opt"})
      texts.push_back("SELECT q.V, q.T, q.S, q.I FROM (\n" +
                      ts::compile_request(query, LanguageEnum::BIGQUERY, emitter, level) +
                      "\n) AS q");
  const auto answers = gsql::rows_of_each(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(sorted(answers[i]),
              (std::vector<std::string>{"-100|-100|NULL|-4", "5|5|5000|2", "NULL|NULL|NULL|NULL"}))
        << texts[i];
}

// SPLIT_PART gives its rows through both emitters at each optimisation level, its arguments read
// once from a row of their own.
TEST_F(BigQueryRows, SplitPartGivesItsRowsAtEveryLevel) {
  const std::string query =
      "WITH s := INPUT(VARCHAR), k := INPUT(BIGINT) SELECT s, k, q := SPLIT_PART(s, ',', k) FOR "
      "(s, k) := BIND_VALUES(ARRAY[ROW('a,b,c', 2), ROW('a,b,c', -1), ROW(NULL::VARCHAR, 1), "
      "ROW('a,b', NULL::BIGINT), ROW('a,b', 5)]);";
  std::vector<std::string> texts;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const char* level : {"default", "none", "flat_collapsed_opt"})
      texts.push_back("SELECT q.S, q.K, q.Q FROM (\n" +
                      ts::compile_request(query, LanguageEnum::BIGQUERY, emitter, level) +
                      "\n) AS q");
  const auto answers = gsql::rows_of_each(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(sorted(answers[i]),
              (std::vector<std::string>{"NULL|1|NULL", "a,b,c|-1|c", "a,b,c|2|b", "a,b|5|",
                                        "a,b|NULL|NULL"}))
        << texts[i];
}

// A request and the text its BigQuery query stops with.
using StopCase = ts::BigQueryStopCase;

void expect_bigquery_stops(const std::vector<StopCase>& cases) {
  ts::expect_bigquery_stops(cases, {"default", "none", "flat_collapsed_opt"});
}

// A bound negative zero arrives as written, in each of the language's DOUBLE spellings: its sign
// reads through ATAN2 and its text, next to the positive zero and a NULL row.
TEST_F(BigQueryRows, ABoundNegativeZeroKeepsItsSign) {
  std::vector<ts::RequestRowsCase> cases;
  for (const char* zero : {"-0.0E0", "-0e0", "DOUBLE '-0.0'", "-(0.0::DOUBLE)"})
    cases.push_back(
        {std::string("WITH k := INPUT(BIGINT), d := INPUT(DOUBLE) SELECT k, a := ATAN2(d, -1e0) > "
                     "0e0, t := CAST(d AS VARCHAR) FOR (k, d) := BIND_VALUES(ARRAY[ROW(1, ") +
             zero + "), ROW(2, 0.0e0), ROW(3, NULL::DOUBLE)])",
         {"K", "A", "T"},
         {"1|false|-0.0", "2|true|0.0", "3|NULL|NULL"}});
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_on_serving_in_duckdb(cases);
}

// Each request's DuckDB SQL, through both emitters at each level, and, `on_trino`, its Trino SQL
// read into DuckDB's dialect, stops while DuckDB runs it with a message that holds the case's text
// (DuckDB's own error names neither the feature nor where its call is written).
void expect_duckdb_stops(const std::vector<StopCase>& cases, bool on_trino) {
  std::vector<LanguageEnum> languages = {LanguageEnum::DUCKDB};
  if (on_trino)
    languages.push_back(LanguageEnum::TRINO);
  for (const StopCase& c : cases)
    for (LanguageEnum language : languages)
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
        for (const char* level : {"default", "none", "flat_collapsed_opt"}) {
          SCOPED_TRACE(c.query + "\n" + (language == LanguageEnum::TRINO ? "Trino, " : "DuckDB, ") +
                       (emitter == SqlEmitter::JINJA ? "template" : "syntax tree") +
                       ", optimisation " + level);
          std::string sql = ts::compile_request(c.query, language, emitter, level);
          if (language == LanguageEnum::TRINO) {
            const auto duck = sqltree::transpile(sql, "trino", "duckdb");
            ASSERT_EQ(duck.size(), 1u) << sql;
            sql = duck.front();
          }
          const auto rows = ts::duckdb_rows(sql);
          ASSERT_EQ(rows.size(), 1u) << sql;
          EXPECT_TRUE(rows.front().starts_with("error: ")) << rows.front();
          EXPECT_NE(rows.front().find(c.message), std::string::npos) << rows.front() << "\n" << sql;
        }
}

// The stops BigQuery's casts write themselves (a narrower integer type out of range, a JSON
// value that is no number of the type or no boolean) name the feature and where its call is
// written, through both emitters at each level; the NULL row before the stopping one passes.
TEST_F(BigQueryRows, CastStopsNameTheFeatureAndWhereItsCallIsWritten) {
  expect_bigquery_stops({
      {"WITH v := INPUT(BIGINT) SELECT\n    t := CAST(v AS TINYINT)\nFOR v := "
       "BIND_VALUES(ARRAY[NULL::BIGINT, 300]);",
       "Value out of range for TINYINT when defining feature T (line 2, column 9)."},
      {"WITH f := INPUT(DOUBLE) SELECT\n    f,\n    i := CAST(f AS INT)\nFOR f := "
       "BIND_VALUES(ARRAY[NULL::DOUBLE, 3e9]);",
       "Value out of range for INTEGER when defining feature I (line 3, column 9)."},
      {"WITH s := INPUT(VARCHAR) SELECT\n    m := TRY_CAST(s AS SMALLINT),\n    n := "
       "CAST(s AS SMALLINT)\nFOR s := BIND_VALUES(ARRAY[NULL::VARCHAR, '70000']);",
       "Value out of range for SMALLINT when defining feature N (line 3, column 9)."},
      {"WITH j := INPUT(VARCHAR) SELECT\n    t := JSON_PARSE_AS(j, TYPE 'TINYINT')\nFOR j := "
       "BIND_VALUES(ARRAY[NULL::VARCHAR, '300']);",
       "Value out of range for TINYINT when defining feature T (line 2, column 9)."},
      {"WITH j := INPUT(VARCHAR) SELECT\n    b := JSON_PARSE_AS(j, TYPE 'BOOLEAN')\nFOR j := "
       "BIND_VALUES(ARRAY[NULL::VARCHAR, '\"maybe\"']);",
       "Could not convert string maybe to BOOL when defining feature B (line 2, column 9)."},
  });
}

// A value past a narrower integer type's range stops CAST on DuckDB, on Trino and on BigQuery, from
// a BIGINT, a DECIMAL (rounded first), a DOUBLE (rounded half to even first) and a text, one past
// each end of the types; the NULL row before it passes. DuckDB's and Trino's casts stop in their
// own words (a float through BIGINT, whose cast rounds it first: DuckDB's own cast of 127.5 to a
// TINYINT is -128), BigQuery, which holds every integer in an INT64, with the message naming the
// feature.
TEST_F(BigQueryRows, NarrowIntegerCastsStopOnEveryEngine) {
  const auto cast_of = [](const std::string& type, const std::string& value,
                          const std::string& target) {
    return "WITH x := INPUT(" + type + ") SELECT\n    x,\n    r := CAST(x AS " + target +
           ")\nFOR x := BIND_VALUES(ARRAY[NULL::" + type + ", " + value + "]);";
  };
  const std::string at = " when defining feature R (line 3, column 9).";
  struct Case {
    std::string query, bigquery, duckdb;
  };
  const std::string past = " can't be cast because the value is out of range for the destination "
                           "type ";
  const Case cases[] = {
      {cast_of("BIGINT", "128", "TINYINT"), "Value out of range for TINYINT" + at,
       "Type INT64 with value 128" + past + "INT8"},
      {cast_of("BIGINT", "-129", "TINYINT"), "Value out of range for TINYINT" + at,
       "Type INT64 with value -129" + past + "INT8"},
      {cast_of("BIGINT", "2147483648", "INT"), "Value out of range for INTEGER" + at,
       "Type INT64 with value 2147483648" + past + "INT32"},
      {cast_of("INT", "CAST(-32769 AS INT)", "SMALLINT"), "Value out of range for SMALLINT" + at,
       "Type INT32 with value -32769" + past + "INT16"},
      {cast_of("DECIMAL(10, 2)", "32767.5", "SMALLINT"), "Value out of range for SMALLINT" + at,
       "Failed to cast decimal value 32768 to type INT16"},
      {cast_of("DECIMAL(12, 1)", "-2147483648.5", "INT"), "Value out of range for INTEGER" + at,
       "Failed to cast decimal value -2147483649 to type INT32"},
      {cast_of("DOUBLE", "127.5e0", "TINYINT"), "Value out of range for TINYINT" + at,
       "with value 128" + past + "INT8"},
      {cast_of("DOUBLE", "-2147483649e0", "INT"), "Value out of range for INTEGER" + at,
       "with value -2147483649" + past + "INT32"},
      {cast_of("VARCHAR", "' 70000 '", "SMALLINT"), "Value out of range for SMALLINT" + at,
       "Could not convert string '70000' to INT16"},
      {cast_of("VARCHAR", "'-129'", "TINYINT"), "Value out of range for TINYINT" + at,
       "Could not convert string '-129' to INT8"},
  };
  std::vector<StopCase> on_bigquery, on_duckdb;
  for (const Case& c : cases) {
    on_bigquery.push_back({c.query, c.bigquery});
    // A float's value is written as DuckDB's BIGINT (128) or Trino's whole DOUBLE (128.0).
    on_duckdb.push_back({c.query, c.duckdb.starts_with("with value ")
                                      ? c.duckdb.substr(c.duckdb.find(" can't"))
                                      : "Conversion Error: " + c.duckdb});
  }
  expect_bigquery_stops(on_bigquery);
  expect_duckdb_stops(on_duckdb, true);
  expect_duckdb_stops(
      {{cast_of("DOUBLE", "1e30", "TINYINT"),
        "Conversion Error: Type DOUBLE with value 1e+30" + past + "INT"},
       {cast_of("DOUBLE", "CAST('NaN' AS DOUBLE)", "SMALLINT"),
        "Conversion Error: Type DOUBLE with value nan" + past + "INT"},
       {cast_of("VARCHAR", "'99999999999999999999'", "INT"),
        "Conversion Error: Could not convert string '99999999999999999999' to INT32"},
       // A text no integer's is refused as such before its range is read.
       {cast_of("VARCHAR", "'1.5'", "TINYINT"), "Could not convert string '1.5' to TINYINT" + at}},
      true);
  // The postfix cast and UNSAFE_CAST compile as CAST on DuckDB.
  expect_duckdb_stops(
      {{"WITH x := INPUT(BIGINT) SELECT\n    x,\n    r := x::TINYINT\nFOR x := "
        "BIND_VALUES(ARRAY[NULL::BIGINT, 200]);",
        "Conversion Error: Type INT64 with value 200" + past + "INT8"},
       {"WITH x := INPUT(BIGINT) SELECT\n    x,\n    r := UNSAFE_CAST(x AS SMALLINT)\nFOR x := "
        "BIND_VALUES(ARRAY[NULL::BIGINT, 40000]);",
        "Conversion Error: Type INT64 with value 40000" + past + "INT16"}},
      false);
}

// BigQuery's check of a narrowing integer cast is a plain IF over the cast value, its operand read
// from a column where a formula computes it: no one-row subquery per row, and a cast of another
// cast's or of a sum's result, a float's rounding and TRY_CAST among them, give their rows.
TEST_F(BigQueryRows, NarrowIntegerCastIsAPlainTest) {
  const std::string query =
      "WITH a := INPUT(BIGINT), f := INPUT(DOUBLE), "
      "i := CAST(a + 1 AS INT), s := CAST(i * 2 AS SMALLINT), t := CAST(CAST(s AS INT) AS "
      "TINYINT), r := CAST(f * 2E0 AS SMALLINT), u := TRY_CAST(a * 1000 AS SMALLINT) "
      "SELECT i, s, t, r, u FOR (a, f) := BIND_VALUES(ARRAY[ROW(4, 1.25E0), ROW(-64, -0.75E0), "
      "ROW(NULL::BIGINT, NULL::DOUBLE)]);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template" : "syntax tree");
    std::string sql = ts::compile_request(query, LanguageEnum::BIGQUERY, emitter);
    for (char& c : sql)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(sql.find("STEP_"), std::string::npos) << sql;
    sql = sql.substr(sql.find("STEP_"));
    for (const char* shape : {"(SELECT", "UNNEST("})
      EXPECT_EQ(sql.find(shape), std::string::npos) << shape << "\n" << sql;
  }
  expect_requests_rows({{query,
                         {"I", "S", "T", "R", "U"},
                         {"5|10|10|2|4000", "-63|-126|-126|-2|NULL", "NULL|NULL|NULL|NULL|NULL"}}});
}

// BigQuery's filter of an integer's text is a plain IF over the text, read from a column where a
// formula computes it: no one-row subquery per row. A computed text cast to BIGINT and to narrower
// types, one cast over another's result and TRY_CAST give their rows on both engines; a text no
// integer's and one past the narrower range still stop the query with their own messages.
TEST_F(BigQueryRows, IntegerCastOfATextIsAPlainTest) {
  const std::string query =
      "WITH t := INPUT(VARCHAR), u := TRIM(t) || '5', a := CAST(u AS BIGINT), "
      "b := CAST(u AS SMALLINT), c := CAST(CAST(a * 2 AS VARCHAR) AS TINYINT), "
      "d := TRY_CAST(u AS INT) SELECT t, a, b, c, d "
      "FOR t := BIND_VALUES(ARRAY[' 4', '-1 ', '+0', NULL::VARCHAR]);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template" : "syntax tree");
    std::string sql = ts::compile_request(query, LanguageEnum::BIGQUERY, emitter);
    for (char& c : sql)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_NE(sql.find("STEP_"), std::string::npos) << sql;
    sql = sql.substr(sql.find("STEP_"));
    for (const char* shape : {"(SELECT", "UNNEST("})
      EXPECT_EQ(sql.find(shape), std::string::npos) << shape << "\n" << sql;
  }
  expect_requests_rows(
      {{query,
        {"T", "A", "B", "C", "D"},
        {" 4|45|45|90|45", "-1 |-15|-15|-30|-15", "+0|5|5|10|5", "NULL|NULL|NULL|NULL|NULL"}}});
  const std::string stop_query = "WITH t := INPUT(VARCHAR), u := TRIM(t) || '5', "
                                 "b := CAST(u AS SMALLINT) SELECT b FOR t := BIND_VALUES(ARRAY[";
  expect_bigquery_stops(
      {{stop_query + "'x']);",
        "Could not convert string 'x5' to SMALLINT when defining feature B (line 1, column 52)."},
       {stop_query + "'7000']);",
        "Value out of range for SMALLINT when defining feature B (line 1, column 52)."}});
}

// A list cast to a list of a narrower integer type casts its elements as the scalar cast does, on
// DuckDB as on BigQuery, through both emitters at each level: a float element rounds half to even
// before its range is read (DuckDB's own list cast read 127.5 as -128), TRY_CAST gives NULL for an
// element past the range, CAST stops (naming the feature on BigQuery, in DuckDB's words there); a
// NULL element and a NULL list stay NULL.
TEST_F(BigQueryRows, NarrowIntegerListCastsCastEachElementAsTheScalarCast) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH a := INPUT(ARRAY<DOUBLE>), b := INPUT(ARRAY<BIGINT>), s := INPUT(ARRAY<VARCHAR>) "
       "SELECT t := CAST(a AS ARRAY<TINYINT>), u := TRY_CAST(ARRAY_CONCAT(a, ARRAY(127.5e0)) AS "
       "ARRAY<TINYINT>), i := CAST(b AS ARRAY<SMALLINT>), c := CAST(s AS ARRAY<TINYINT>), w := "
       "TRY_CAST(ARRAY_CONCAT(s, ARRAY('128')) AS ARRAY<TINYINT>) FOR (a, b, s) := "
       "BIND_VALUES(ARRAY(ROW(ARRAY(126.5e0, -2.5e0, NULL::DOUBLE), ARRAY(1, NULL::BIGINT, "
       "-32768), ARRAY(' 7 ', NULL::VARCHAR, '-128')), ROW(NULL::ARRAY<DOUBLE>, "
       "NULL::ARRAY<BIGINT>, NULL::ARRAY<VARCHAR>)));",
       {"T", "U", "I", "C", "W"},
       {"[126, -2, NULL]|[126, -2, NULL, NULL]|[1, NULL, -32768]|[7, NULL, -128]|[7, NULL, -128, "
        "NULL]",
        // The concatenation of a NULL list is the other list.
        "NULL|[NULL]|NULL|NULL|[NULL]"}}};
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_at_every_level(cases);
  const auto list_cast = [](const std::string& type, const std::string& values,
                            const std::string& target) {
    return "WITH a := INPUT(ARRAY<" + type + ">) SELECT\n    a,\n    r := CAST(a AS ARRAY<" +
           target + ">)\nFOR a := BIND_VALUES(ARRAY(NULL::ARRAY<" + type + ">, ARRAY(" + values +
           ")));";
  };
  const std::string at = " when defining feature R (line 3, column 9).";
  const std::vector<StopCase> stops = {
      {list_cast("DOUBLE", "1e0, 127.5e0", "TINYINT"), "Value out of range for TINYINT" + at},
      {list_cast("BIGINT", "NULL::BIGINT, 2147483648", "INT"),
       "Value out of range for INTEGER" + at},
      {list_cast("VARCHAR", "'1', '-32769'", "SMALLINT"), "Value out of range for SMALLINT" + at}};
  expect_bigquery_stops(stops);
  const std::string past = " can't be cast because the value is out of range for the destination "
                           "type ";
  expect_duckdb_stops(
      {{stops[0].query, "Conversion Error: Type INT64 with value 128" + past + "INT8"},
       {stops[1].query, "Conversion Error: Type INT64 with value 2147483648" + past + "INT32"},
       {stops[2].query, "Conversion Error: Could not convert string '-32769' to INT16"}},
      false);
}

// The narrower integer casts at the ends of their types' ranges give their values on every engine
// through both emitters at each level, NULL staying NULL; TRY_CAST of a value one past gives NULL.
// A key both selected and cast, a cast over another feature's result.
TEST_F(BigQueryRows, NarrowIntegerCastsGiveTheirTypesEnds) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH v := INPUT(BIGINT), d := INPUT(DECIMAL(12, 1)), f := INPUT(DOUBLE), s := "
       "INPUT(VARCHAR) SELECT v, t := CAST(v AS TINYINT), n := CAST(d AS SMALLINT), i := CAST(f AS "
       "INT), c := CAST(s AS TINYINT), w := CAST(t AS SMALLINT), u := TRY_CAST(v * 2 AS TINYINT), "
       "m := TRY_CAST(d * 2 AS SMALLINT), g := TRY_CAST(f * 2e0 AS INT), h := TRY_CAST(s || '0' AS "
       "TINYINT) FOR (v, d, f, s) := BIND_VALUES(ARRAY[ROW(127, 32767.4, 2147483647.0e0, '127'), "
       "ROW(-128, -32768.4, -2147483648.4e0, ' -128 '), ROW(NULL::BIGINT, NULL::DECIMAL(12, 1), "
       "NULL::DOUBLE, NULL::VARCHAR)]);",
       {"V", "T", "N", "I", "C", "W", "U", "M", "G", "H"},
       {"127|127|32767|2147483647|127|127|NULL|NULL|NULL|NULL",
        "-128|-128|-32768|-2147483648|-128|-128|NULL|NULL|NULL|NULL",
        "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"}}};
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// An empty delimiter read from a row stops SPLIT and SPLIT_PART naming the feature and where
// its call is written; a NULL delimiter before it gives NULL.
TEST_F(BigQueryRows, SplitStopsNameTheFeatureAndWhereItsCallIsWritten) {
  const std::string bound =
      "\nFOR (s, d) := BIND_VALUES(ARRAY[ROW('a,b', NULL::VARCHAR), ROW('a,b', '')]);";
  expect_bigquery_stops({
      {"WITH s := INPUT(VARCHAR), d := INPUT(VARCHAR) SELECT\n    p := SPLIT(s, d)" + bound,
       "SPLIT() delimiter must not be empty when defining feature P (line 2, column 9)."},
      {"WITH s := INPUT(VARCHAR), d := INPUT(VARCHAR) SELECT\n    q := SPLIT_PART(s, d, 1)" + bound,
       "SPLIT_PART() delimiter must not be empty when defining feature Q (line 2, column 9)."},
  });
}

// A DOUBLE comparison with a tolerance compares the values times 10^digits rounded half away
// from zero (2.675 times 100 is 267.5 as a float, so it rounds to 268 where the float's decimal
// text would give 2.67); NaN gives NULL, an infinity or a value past the staging range compares
// the floats as they are.
TEST_F(BigQueryRows, DoubleComparisonsWithATolerance) {
  const std::string values = "1.5e0, 2.5e0, 2.5004e0, 2.675e0, 1.005e0, -2.5e0, 1e30, "
                             "CAST('nan' AS DOUBLE), CAST('-inf' AS DOUBLE), NULL::DOUBLE";
  auto rows = [](std::initializer_list<const char*> results) {
    const char* const shown[] = {"1.5",  "2.5",   "2.5004", "2.675", "1.005",
                                 "-2.5", "1e+30", "nan",    "-inf",  "NULL"};
    std::vector<std::string> out;
    std::size_t i = 0;
    for (const char* r : results)
      out.push_back(std::string(shown[i++]) + "|" + r);
    return out;
  };
  const std::vector<Case> cases = {
      {"EQUALS(v, 2.5e0)", "DOUBLE", values,
       rows({"false", "true", "false", "false", "false", "false", "false", "NULL", "false",
             "NULL"})},
      {"EQUALS(2.5004e0, v, 3)", "DOUBLE", values,
       rows(
           {"false", "true", "true", "false", "false", "false", "false", "NULL", "false", "NULL"})},
      {"NOT_EQUALS(v, 2.68e0, 2)", "DOUBLE", values,
       rows({"true", "true", "true", "false", "true", "true", "true", "NULL", "true", "NULL"})},
      {"LESS_THAN(v, 2.5e0, 3)", "DOUBLE", values,
       rows({"true", "false", "false", "false", "true", "true", "false", "NULL", "true", "NULL"})},
      {"LESS_THAN_OR_EQUALS(v, 1.01e0, 2)", "DOUBLE", values,
       rows({"false", "false", "false", "false", "true", "true", "false", "NULL", "true", "NULL"})},
      {"GREATER_THAN(v, 2.5e0)", "DOUBLE", values,
       rows({"false", "false", "true", "true", "false", "false", "true", "NULL", "false", "NULL"})},
      // -2.5 rounds to -3, away from zero.
      {"GREATER_THAN_OR_EQUALS(v, -2.4e0, 0)", "DOUBLE", values,
       rows({"true", "true", "true", "true", "true", "false", "true", "NULL", "false", "NULL"})},
      {"BETWEEN(v, 1.005e0, 2.5e0, 2)", "DOUBLE", values,
       rows({"true", "true", "true", "false", "true", "false", "false", "NULL", "false", "NULL"})},
      {"NOT_BETWEEN(v, 1e0, 2.5e0)", "DOUBLE", values,
       rows({"false", "false", "true", "true", "false", "true", "true", "NULL", "true", "NULL"})},
      {"BETWEEN(2.5e0, v, 3e0, 1)", "DOUBLE", values,
       rows({"true", "true", "true", "false", "true", "true", "false", "NULL", "true", "NULL"})},
      // A chain stages each of its comparisons; an operator carries its digits after a dot.
      {"1.005e0 <= v < 2.5e0", "DOUBLE", values,
       rows(
           {"true", "false", "false", "false", "true", "false", "false", "NULL", "false", "NULL"})},
      {"v <.2 1.01e0", "DOUBLE", values,
       rows({"false", "false", "false", "false", "true", "true", "false", "NULL", "true", "NULL"})},
  };
  expect_rows(cases);
}

// An aggregate's FILTER keeps the rows of its condition; COUNT(*) counts them.
TEST_F(BigQueryRows, AggregateFiltersKeepTheRowsOfTheirCondition) {
  expect_request_rows("WITH v := INPUT(BIGINT) SELECT s := SUM(v) FILTER (WHERE v > 1), "
                      "c := COUNT(*) FILTER (WHERE v > 1), n := COUNT(v) FILTER (WHERE v <> 2), "
                      "m := MAX(v) FILTER (WHERE v < 3), a := AVG(v) FILTER (WHERE v > 9) "
                      "FOR v := BIND_VALUES(ARRAY[1, 2, 3, NULL::BIGINT]);",
                      {"S", "C", "N", "M", "A"}, {"5|2|2|2|NULL"});
}

// BIND_VALUES of rows gives each bound feature the field of its position, read by the field's
// name whatever it is, a NULL row a NULL in each; a bound ROW feature takes the fields under its
// own names, and a NULL row stays NULL. Fields selected from an array of rows keep the names the
// request gives them, in the case of plain names (a CAST between struct types that differ only in
// the case of their names renames nothing on BigQuery), the elements keep their order, a NULL
// element and a NULL array stay NULL.
TEST_F(BigQueryRows, BoundRowsAndSelectedFieldsKeepTheirNamesAndNulls) {
  const std::string rows_type = "ROW<\"order\" BIGINT, \"Mixed Case\" VARCHAR>";
  const std::string array_type = "ARRAY<ROW<fa BIGINT, \"Mixed Case\" VARCHAR>>";
  expect_requests_rows({
      {"WITH k := INPUT(BIGINT), v := INPUT(VARCHAR) SELECT k, v FOR (k, v) := "
       "BIND_VALUES(ARRAY[ROW(1 AS \"order\", 'x' AS \"Mixed Case\"), NULL::" +
           rows_type + ", ROW(3 AS \"order\", NULL::VARCHAR AS \"Mixed Case\")]);",
       {"K", "V"},
       {"1|x", "NULL|NULL", "3|NULL"}},
      // Fields without names, one of them an array of rows.
      {"WITH k := INPUT(BIGINT), items := INPUT(ARRAY<ROW<uid BIGINT>>) SELECT k, items FOR "
       "(k, items) := BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW(7 AS uid), ROW(NULL::BIGINT AS uid)]), "
       "ROW(NULL::BIGINT, NULL::ARRAY<ROW<uid BIGINT>>)]);",
       {"K", "ITEMS"},
       {"1|[{'uid': 7}, {'uid': NULL}]", "NULL|NULL"}},
      {"WITH r := INPUT(ROW<a BIGINT, b VARCHAR>) SELECT r, x := r[b] FOR r := "
       "BIND_VALUES(ARRAY[ROW(1 AS fa, 'x' AS fb), NULL::ROW<fa BIGINT, fb VARCHAR>, "
       "ROW(NULL::BIGINT AS fa, 'z' AS fb)]);",
       {"R", "X"},
       {"{'a': 1, 'b': x}|x", "NULL|NULL", "{'a': NULL, 'b': z}|z"}},
      {"WITH a := INPUT(" + array_type +
           ") SELECT x := a[\"Mixed Case\", fa], y := a[\"Mixed Case\" AS \"order\", fa AS "
           "\"FA\"], z := a[\"Mixed Case\"] FOR a := BIND_VALUES(ARRAY[ARRAY[ROW(1 AS fa, 'x' "
           "AS \"Mixed Case\"), NULL::ROW<fa BIGINT, \"Mixed Case\" VARCHAR>, ROW(2 AS fa, 'y' "
           "AS \"Mixed Case\")], NULL::" +
           array_type + ", ARRAY[]::" + array_type + "]);",
       {"X", "Y", "Z"},
       {"[{'mixed case': x, 'fa': 1}, NULL, {'mixed case': y, 'fa': 2}]|[{'order': x, 'fa': 1}, "
        "NULL, {'order': y, 'fa': 2}]|[x, NULL, y]",
        "NULL|NULL|NULL", "[]|[]|[]"}},
      // A field the query left untyped (a bare NULL) reads as NULL, alone, with others, by
      // position and from each element of an array of such rows.
      {"WITH k := INPUT(BIGINT), r := ROW(NULL AS id, k AS b), l := ARRAY(r, r) SELECT k, "
       "x := r[id], y := r[id, b], p := EXTRACT(r, 1), a := l[id], s := l[b AS c, id] FOR k := "
       "BIND_VALUES(ARRAY[1, NULL::BIGINT]);",
       {"K", "X", "Y", "P", "A", "S"},
       {"1|NULL|{'id': NULL, 'b': 1}|NULL|[NULL, NULL]|[{'c': 1, 'id': NULL}, {'c': 1, 'id': "
        "NULL}]",
        "NULL|NULL|{'id': NULL, 'b': NULL}|NULL|[NULL, NULL]|[{'c': NULL, 'id': NULL}, {'c': "
        "NULL, 'id': NULL}]"}},
      // Each element of an unnested array of rows is a row of its own, read whole and by field;
      // an empty or NULL array gives no row. The template emitter had no BigQuery form of it.
      {"WITH k := INPUT(BIGINT), a := INPUT(" + array_type +
           "), u := UNNEST(a) SELECT k, u, f := u[fa], m := u[\"Mixed Case\"] FOR (k, a) := "
           "BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW(1 AS fa, 'x' AS \"Mixed Case\"), ROW(NULL::BIGINT "
           "AS fa, 'y' AS \"Mixed Case\")]), ROW(2, NULL::" +
           array_type + "), ROW(3, ARRAY[]::" + array_type + ")]);",
       {"K", "U", "F", "M"},
       {"1|{'fa': 1, 'mixed case': x}|1|x", "1|{'fa': NULL, 'mixed case': y}|NULL|y"}},
  });
}

// BigQuery casts no text to an ARRAY or a STRUCT: inline data's arrays and rows are written as
// typed values, from JSON and from TSV alike. Empty and NULL arrays, a NULL element, a text with a
// backslash, a row holding an array, a key the data has no row for, a key nothing
// reads, and a feature over the looked-up array give DuckDB's rows.
TEST_F(BigQueryRows, InlineArraysAndRowsKeepTheirValues) {
  expect_requests_rows({
      {"WITH u := INPUT(BIGINT), s := INLINE_COLUMNS(id BIGINT BIND TO u, a ARRAY<BIGINT>, t "
       "ARRAY<VARCHAR>, r ROW<x BIGINT, y ARRAY<DOUBLE>> FROM JSON([{\"id\": 1, \"a\": [1, 2], "
       "\"t\": [\"o-k\", \"b\\\\s\"], \"r\": {\"x\": 7, \"y\": [0.5, null]}}, {\"id\": 2, \"a\": "
       "null, \"t\": [], \"r\": null}, {\"id\": 3, \"a\": [], \"t\": null, \"r\": {\"x\": null, "
       "\"y\": []}}, {\"id\": 4, \"a\": [3, null], \"t\": [null], \"r\": {\"y\": null}}])) "
       "SELECT u, w := s[a], n := ARRAY_COUNT(s[a]), t := s[t], r := s[r] "
       "FOR u := BIND_VALUES(ARRAY[1, 2, 3, 4, 5, NULL::BIGINT]);",
       {"U", "W", "N", "T", "R"},
       {"1|[1, 2]|2|[o-k, b\\s]|{'x': 7, 'y': [0.5, NULL]}", "2|NULL|NULL|[]|NULL",
        "3|[]|0|NULL|{'x': NULL, 'y': []}", "4|[3, NULL]|2|[NULL]|{'x': NULL, 'y': NULL}",
        "5|NULL|NULL|NULL|NULL", "NULL|NULL|NULL|NULL|NULL"}},
      {"WITH u := INPUT(BIGINT), s := INLINE_COLUMNS(id BIGINT BIND TO u, a ARRAY<BIGINT> FROM "
       "TSV(id\ta\n1\t[1, 2]\n2\t[]\n3\tNULL)) SELECT u, w := s[a] "
       "FOR u := BIND_VALUES(ARRAY[1, 2, 3, NULL::BIGINT]);",
       {"U", "W"},
       {"1|[1, 2]", "2|[]", "3|NULL", "NULL|NULL"}},
  });
}

// A field name holding a backtick, a backslash or a line break is written as BigQuery's escapes,
// where BigQuery reads a doubled backtick as an empty name and the others as escapes.
TEST_F(BigQueryRows, FieldNamesHoldingBackticksBackslashesAndBreaksKeepTheirText) {
  std::vector<RequestCase> cases;
  for (const std::string name : {"a`b", "``", "c\\d", "\\", "e\nf", "g\rh\ti", "\\`"}) {
    const std::string quoted = "\"" + name + "\"";
    cases.push_back({"WITH v := INPUT(VARCHAR), r := ROW(v AS " + quoted +
                         ", 1 AS b), "
                         "z := ZIP(ARRAY[v, 'y'] AS " +
                         quoted + ") SELECT x := r[" + quoted + "], y := z[" + quoted +
                         "][1] FOR v := BIND_VALUES(ARRAY['" + name + "', NULL::VARCHAR]);",
                     {"X", "Y"},
                     {name + "|" + name, "NULL|NULL"}});
  }
  expect_requests_rows(cases);
}

// A field read by its position counts from 1, from a row feature and from a row written in
// place, on both engines: BigQuery's bare subscript of a struct counts from 0.
TEST_F(BigQueryRows, FieldsReadByPositionCountFromOne) {
  expect_requests_rows({
      {"WITH a := INPUT(BIGINT), r := ROW(a AS x, a * 10 AS y, a * 100 AS z) SELECT a, "
       "e1 := EXTRACT(r, 1), e3 := EXTRACT(r, 3), i1 := EXTRACT(ROW(a, a * 10), 1), "
       "i2 := EXTRACT(ROW(a AS p, a * 10 AS q), 2), k := EXTRACT(ROW(7, 8), 1) FOR a := "
       "BIND_VALUES(ARRAY[1, NULL::BIGINT, 3]);",
       {"A", "E1", "E3", "I1", "I2", "K"},
       {"1|1|100|1|10|7", "NULL|NULL|NULL|NULL|NULL|7", "3|3|300|3|30|7"}},
      // Of each element of an array of rows: a NULL element, a NULL array, an empty array.
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<ROW<p BIGINT, q VARCHAR>>) SELECT k, "
       "x := EXTRACT(a, 2), y := EXTRACT(a, 1) FOR (k, a) := BIND_VALUES(ARRAY[ROW(1, "
       "ARRAY[ROW(1 AS p, 'u' AS q), NULL::ROW<p BIGINT, q VARCHAR>]), ROW(2, "
       "NULL::ARRAY<ROW<p BIGINT, q VARCHAR>>), ROW(3, ARRAY[]::ROW<p BIGINT, q VARCHAR>[])]);",
       {"K", "X", "Y"},
       {"1|[u, NULL]|[1, NULL]", "2|NULL|NULL", "3|[]|[]"}},
  });
}

// NULLIF compares as `=` does: BigQuery compares no arrays or rows, so both emitters refuse
// the call there at the user's text.
TEST_F(BigQueryRows, NullifOfArraysAndRowsIsRefused) {
  for (const char* query :
       {"WITH a := INPUT(ARRAY<BIGINT>) SELECT n := NULLIF(a, ARRAY[1, 2]) FOR a := "
        "BIND_VALUES(ARRAY[ARRAY[1, 2], NULL::ARRAY<BIGINT>]);",
        "WITH a := INPUT(BIGINT) SELECT n := NULLIF(ROW(a AS x), ROW(1 AS x)) FOR a := "
        "BIND_VALUES(ARRAY[1, 2]);"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(query) + (emitter == SqlEmitter::JINJA ? " (template)" : ""));
      try {
        ts::compile_request(query, LanguageEnum::BIGQUERY, emitter);
        ADD_FAILURE() << "compiles";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "NULLIF-COMPOSITE-NOT-SUPPORTED-DIALECT") << e.message;
        ASSERT_TRUE(e.location && !e.location->empty()) << e.message;
        EXPECT_EQ(e.location->front().line, 1);
      }
    }
  expect_request_rows("WITH a := INPUT(BIGINT) SELECT n := NULLIF(a, 2) FOR a := "
                      "BIND_VALUES(ARRAY[1, 2, NULL::BIGINT]);",
                      {"N"}, {"1", "NULL", "NULL"});
}

// The conditionals over bound columns with NULL rows: a NULL condition takes the ELSE branch, a
// WHEN NULL never matches, NULLIF of or against NULL is NULL, and COALESCE passes over NULLs to
// the first value, '' included.
TEST_F(BigQueryRows, ConditionalsReadNullConditionsAndValuesAsDuckDbDoes) {
  const std::string flags = "TRUE, FALSE, NULL::BOOLEAN";
  const std::string texts = "'', 'é', NULL::VARCHAR";
  expect_rows({
      {"IF(v, 'yes', 'no')", "BOOLEAN", flags, {"true|yes", "false|no", "NULL|no"}},
      {"IF(NOT v, 'no')", "BOOLEAN", flags, {"true|NULL", "false|no", "NULL|NULL"}},
      {"CASE WHEN v THEN 1 WHEN NOT v THEN 0 END",
       "BOOLEAN",
       flags,
       {"true|1", "false|0", "NULL|NULL"}},
      {"CASE v WHEN NULL::BIGINT THEN 'null' WHEN 1 THEN 'one' ELSE 'other' END",
       "BIGINT",
       "1, 2, NULL::BIGINT",
       {"1|one", "2|other", "NULL|other"}},
      {"NULLIF(v, '')", "VARCHAR", texts, {"|NULL", "é|é", "NULL|NULL"}},
      {"NULLIF(NULL::VARCHAR, v)", "VARCHAR", texts, {"|NULL", "é|NULL", "NULL|NULL"}},
      {"NULLIF(v, NULL::VARCHAR)", "VARCHAR", texts, {"|", "é|é", "NULL|NULL"}},
      {"COALESCE(NULL::VARCHAR, v, 'none')", "VARCHAR", texts, {"|", "é|é", "NULL|none"}},
  });
}

// NULLIF compares as `=` does, which is unknown for a NaN on either side: the first argument
// comes back, also when both are NaN (DuckDB's own equality holds between two NaNs), for DOUBLE
// and FLOAT columns, and a NaN never turns into NULL.
TEST_F(BigQueryRows, NullifOfANanGivesTheFirstArgument) {
  const std::string doubles = "CAST('NaN' AS DOUBLE), 1.5e0, NULL::DOUBLE";
  expect_rows({
      {"NULLIF(v, v)", "DOUBLE", doubles, {"nan|nan", "1.5|NULL", "NULL|NULL"}},
      {"NULLIF(v, CAST('NaN' AS DOUBLE))", "DOUBLE", doubles, {"nan|nan", "1.5|1.5", "NULL|NULL"}},
      {"NULLIF(CAST('NaN' AS DOUBLE), v)", "DOUBLE", doubles, {"nan|nan", "1.5|nan", "NULL|nan"}},
      {"NULLIF(v, 1.5e0)", "DOUBLE", doubles, {"nan|nan", "1.5|NULL", "NULL|NULL"}},
      {"NULLIF(v, v)",
       "FLOAT",
       "CAST('NaN' AS FLOAT), 1.5::FLOAT, NULL::FLOAT",
       {"nan|nan", "1.5|NULL", "NULL|NULL"}},
  });
}

// The mean of floats that hold an infinity is that infinity, wherever it stands among the rows of
// the group or the frame, and NaN where a NaN is among them; a FILTER that leaves the infinity out
// averages the rest, and a group of NULLs alone is NULL.
TEST_F(BigQueryRows, AverageOfFloatsWithInfinities) {
  const std::string inf = "CAST('inf' AS DOUBLE)";
  const std::string minus_inf = "CAST('-inf' AS DOUBLE)";
  expect_requests_rows({
      {"WITH k := INPUT(BIGINT), d := INPUT(DOUBLE) SELECT k, a := AVG(d) GROUP BY k, f := "
       "AVG(d) FILTER (WHERE d < 1e300) GROUP BY k FOR (k, d) := BIND_VALUES(ARRAY[ROW(1, " +
           inf + "), ROW(1, 1.5e0), ROW(1, 2.5e0), ROW(2, 1.5e0), ROW(2, " + inf + "), ROW(2, " +
           inf + "), ROW(3, " + minus_inf + "), ROW(3, 1e0), ROW(4, " + minus_inf +
           "), ROW(5, CAST('NaN' AS DOUBLE)), ROW(5, 1e0), ROW(6, 1.5e0), ROW(6, "
           "2.5e0), ROW(6, NULL::DOUBLE), ROW(7, NULL::DOUBLE)]);",
       {"K", "A", "F"},
       {"1|inf|2.0", "2|inf|1.5", "3|-inf|-inf", "4|-inf|-inf", "5|nan|1.0", "6|2.0|2.0",
        "7|NULL|NULL"}},
      // Over a sliding frame the mean is finite again once the infinity has left it.
      {"WITH k := INPUT(BIGINT), id := INPUT(BIGINT), d := INPUT(DOUBLE), a := AVG(d) OVER "
       "(PARTITION BY k ORDER BY id ASC ROWS BETWEEN 1 PRECEDING AND 1 FOLLOWING), f := AVG(d) "
       "FILTER (WHERE d < 1e300) OVER (PARTITION BY k) SELECT k, id, a, f FOR (k, id, d) := "
       "BIND_VALUES(ARRAY[ROW(1, 1, " +
           inf +
           "), ROW(1, 2, 1.5e0), ROW(1, 3, 2.5e0), ROW(1, 4, 4.5e0), ROW(2, 5, CAST('NaN' "
           "AS DOUBLE)), ROW(2, 6, 1e0), ROW(3, 7, NULL::DOUBLE)]);",
       {"K", "ID", "A", "F"},
       {"1|1|inf|2.8333333333333335", "1|2|inf|2.8333333333333335",
        "1|3|2.8333333333333335|2.8333333333333335", "1|4|3.5|2.8333333333333335", "2|5|nan|1.0",
        "2|6|nan|1.0", "3|7|NULL|NULL"}},
  });
}

// Rounding to a negative number of digits keeps an infinity or a NaN (DuckDB's own round gave
// 0), from constant digits and from a column; NULL digits give NULL.
TEST_F(BigQueryRows, RoundingKeepsInfinitiesAndNan) {
  expect_requests_rows({
      {"WITH x := INPUT(DOUBLE), d := INPUT(BIGINT) SELECT x, d, r := ROUND(x, d), c := "
       "ROUND(x, -3), p := ROUND(x, 1) FOR (x, d) := BIND_VALUES(ARRAY[ROW(CAST('-inf' AS "
       "DOUBLE), -3), ROW(CAST('inf' AS DOUBLE), NULL::BIGINT), ROW(CAST('nan' AS DOUBLE), -1), "
       "ROW(1234.5e0, -2), ROW(NULL::DOUBLE, -1), ROW(-2500.0e0, 0)]);",
       {"X", "D", "R", "C", "P"},
       {"-inf|-3|-inf|-inf|-inf", "inf|NULL|NULL|inf|inf", "nan|-1|nan|nan|nan",
        "1234.5|-2|1200.0|1000.0|1234.5", "NULL|-1|NULL|NULL|NULL",
        "-2500.0|0|-2500.0|-3000.0|-2500.0"}},
  });
}

// A DECIMAL literal keeps its digits on BigQuery, where a number literal is a FLOAT64: in a wider
// scale, in a row, and in a sum with a bound column; one of more digits than its scale is
// rounded half away from zero (2.675 is 2.68, where the double below it gave 2.67).
TEST_F(BigQueryRows, DecimalLiteralsKeepTheirDigits) {
  expect_requests_rows({
      {"WITH v := INPUT(BIGINT) SELECT a := 99999999.99::DECIMAL(25,10) = CAST('99999999.99' "
       "AS DECIMAL(25,10)), b := ROW(0.1::DECIMAL(20,12) AS c)[c] = CAST('0.1' AS "
       "DECIMAL(20,12)), s := 12345678.91::DECIMAL(10,2) + CAST(v AS DECIMAL(10,2)), h := "
       "2.675::DECIMAL(10,2), t := 3.14159::DECIMAL(10,2) FOR v := BIND_VALUES(ARRAY[1, "
       "NULL::BIGINT]);",
       {"A", "B", "S", "H", "T"},
       {"true|true|12345679.91|2.68|3.14", "true|true|NULL|2.68|3.14"}},
  });
}

// A NaN sorts above every number, as on DuckDB (BigQuery sorts it below -inf): the first rows of
// each order are those DuckDB gives, NULLs where the request puts them.
TEST_F(BigQueryRows, NanSortsAboveEveryNumber) {
  const std::string rows = " FOR (k, x) := BIND_VALUES(ARRAY[ROW(1, CAST('nan' AS DOUBLE)), "
                           "ROW(2, 1.5e0), ROW(3, CAST('-inf' AS DOUBLE)), ROW(4, NULL::DOUBLE), "
                           "ROW(5, CAST('inf' AS DOUBLE))])";
  const std::string head = "WITH x := INPUT(DOUBLE), k := INPUT(BIGINT) SELECT k, x" + rows;
  expect_requests_rows({
      {head + " ORDER BY x DESC LIMIT 2;", {"K"}, {"1", "5"}},
      {head + " ORDER BY x ASC LIMIT 2 OFFSET 2;", {"K"}, {"5", "1"}},
      {head + " ORDER BY x DESC NULLS FIRST LIMIT 2;", {"K"}, {"4", "1"}},
      {head + " ORDER BY x ASC NULLS FIRST LIMIT 2;", {"K"}, {"4", "3"}},
  });
}

// A NaN is above every number in the extremes and sorts too, as on DuckDB: LEAST, MIN and
// ARRAY_MIN skip it unless every value is NaN, GREATEST, MAX and ARRAY_MAX answer it, ARRAY_SORT
// and the counted MIN and MAX put it after +inf and before the NULLs; a NULL operand still makes
// LEAST and GREATEST NULL.
TEST_F(BigQueryRows, NanIsAboveEveryNumberInExtremesAndArraySorts) {
  const std::string nan = "CAST('nan' AS DOUBLE)";
  const std::string rows =
      " FOR (k, x, y) := BIND_VALUES(ARRAY[ROW(1, " + nan + ", 1.5e0), ROW(2, " + nan + ", " + nan +
      "), ROW(3, " + nan + ", NULL::DOUBLE), ROW(4, CAST('inf' AS DOUBLE), " + nan +
      "), ROW(5, CAST('-inf' AS DOUBLE), " + nan +
      "), ROW(6, NULL::DOUBLE, NULL::DOUBLE), ROW(7, " + "2.5e0, CAST('inf' AS DOUBLE))]);";
  const std::string head = "WITH x := INPUT(DOUBLE), y := INPUT(DOUBLE), k := INPUT(BIGINT) ";
  expect_requests_rows({
      {head +
           "SELECT k, l := LEAST(x, y, 0.5e0), l2 := LEAST(x, y), g := GREATEST(x, y), f := "
           "LEAST(CAST(x AS FLOAT), CAST(y AS FLOAT))" +
           rows,
       {"K", "L", "L2", "G", "F"},
       {"1|0.5|1.5|nan|1.5", "2|0.5|nan|nan|nan", "3|NULL|NULL|NULL|NULL", "4|0.5|inf|nan|inf",
        "5|-inf|-inf|nan|-inf", "6|NULL|NULL|NULL|NULL", "7|0.5|2.5|inf|2.5"}},
      {head + "SELECT k, am := ARRAY_MIN(ARRAY[x, y]), ax := ARRAY_MAX(ARRAY[x, y]), s := " +
           "ARRAY_SORT(ARRAY[x, y, 0.5e0])" + rows,
       {"K", "AM", "AX", "S"},
       {"1|1.5|nan|[0.5, 1.5, nan]", "2|nan|nan|[0.5, nan, nan]", "3|nan|nan|[0.5, nan, NULL]",
        "4|inf|nan|[0.5, inf, nan]", "5|-inf|nan|[-inf, 0.5, nan]", "6|NULL|NULL|[0.5, NULL, NULL]",
        "7|2.5|inf|[0.5, 2.5, inf]"}},
      // Groups of {NaN, 1.5}, {NaN, NaN}, {NaN, NULL}, {+inf, NaN}, {-inf, NaN}, {NULL, NULL}.
      {"WITH v := INPUT(DOUBLE), g := INPUT(BIGINT) SELECT g, mn := MIN(v) GROUP BY g, mx := "
       "MAX(v) GROUP BY g, mf := MIN(v) FILTER (WHERE g > 1) GROUP BY g, cn := MIN(v, 2) GROUP BY "
       "g, cx := "
       "MAX(v, 2) FILTER (WHERE g > 1) GROUP BY g FOR (g, v) := "
       "BIND_VALUES(ARRAY[ROW(1, " +
           nan + "), ROW(1, 1.5e0), ROW(2, " + nan + "), ROW(2, " + nan + "), ROW(3, " + nan +
           "), ROW(3, NULL::DOUBLE), ROW(4, CAST('inf' AS DOUBLE)), ROW(4, " + nan +
           "), ROW(5, CAST('-inf' AS DOUBLE)), ROW(5, " + nan + "), ROW(6, NULL::DOUBLE), " +
           "ROW(6, NULL::DOUBLE)]);",
       {"G", "MN", "MX", "MF", "CN", "CX"},
       {"1|1.5|nan|NULL|[1.5, nan]|NULL", "2|nan|nan|nan|[nan, nan]|[nan, nan]",
        "3|nan|nan|nan|[nan]|[nan]", "4|inf|nan|inf|[inf, nan]|[nan, inf]",
        "5|-inf|nan|-inf|[-inf, nan]|[nan, -inf]", "6|NULL|NULL|NULL|NULL|NULL"}},
  });
}

// A window ordered on a float key sorts NaN after +inf and the NULLs where its NULLS puts them
// (last unless told), in ranks, frames and the reversed order LAG IGNORE NULLS is written with.
TEST_F(BigQueryRows, NanSortsAboveEveryNumberInWindowOrders) {
  expect_requests_rows({
      {"WITH x := INPUT(DOUBLE), k := INPUT(BIGINT) SELECT k, r := ROW_NUMBER() OVER (ORDER BY "
       "x), rd := ROW_NUMBER() OVER (ORDER BY x DESC), rn := ROW_NUMBER() OVER (ORDER BY x NULLS "
       "FIRST), lg := LAG(k IGNORE NULLS) OVER (ORDER BY x), ld := LEAD(k IGNORE NULLS) OVER "
       "(ORDER BY x DESC), f := FIRST_VALUE(k) OVER (ORDER BY x ROWS BETWEEN 1 PRECEDING AND "
       "CURRENT ROW) FOR (k, x) := BIND_VALUES(ARRAY[ROW(1, CAST('nan' AS DOUBLE)), ROW(2, "
       "1.5e0), ROW(3, CAST('-inf' AS DOUBLE)), ROW(4, NULL::DOUBLE), ROW(5, CAST('inf' AS "
       "DOUBLE))]);",
       {"K", "R", "RD", "RN", "LG", "LD", "F"},
       {"4|5|5|1|1|NULL|1", "3|1|4|2|NULL|4|3", "2|2|3|3|3|3|3", "5|3|2|4|2|2|2", "1|4|1|5|5|5|5"}},
  });
}

// COUNT_IF counts the rows whose condition is true: a group or a frame whose conditions are all
// NULL counts 0 (DuckDB's own COUNT_IF answered NULL there). A FILTER that admits no row of a
// window's frame leaves the count NULL, as documented. Trino's SQL gives the same rows.
TEST_F(BigQueryRows, CountIfOfNullConditionsIsZero) {
  const std::string rows = " FOR (i, g, b) := BIND_VALUES(ARRAY[ROW(1, 1, NULL::BOOLEAN), "
                           "ROW(2, 1, NULL::BOOLEAN), ROW(3, 2, TRUE), ROW(4, 2, NULL::BOOLEAN)]);";
  const std::string inputs = "WITH i := INPUT(BIGINT), g := INPUT(BIGINT), b := INPUT(BOOLEAN) ";
  const std::vector<RequestCase> cases = {
      {inputs + "SELECT c := COUNT_IF(b), f := COUNT_IF(b) FILTER (WHERE i < 3)" + rows,
       {"C", "F"},
       {"1|0"}},
      {inputs + "SELECT g, c := COUNT_IF(b) GROUP BY g" + rows, {"G", "C"}, {"1|0", "2|1"}},
      {inputs +
           "SELECT i, w := COUNT_IF(b) OVER (ORDER BY i), wf := COUNT_IF(b) FILTER (WHERE "
           "i > 2) OVER (ORDER BY i)" +
           rows,
       {"I", "W", "WF"},
       {"1|0|NULL", "2|0|NULL", "3|1|1", "4|1|1"}},
  };
  expect_requests_rows(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// Several fields read from one row, renamed, reordered or read twice, from a bound row with a NULL
// row (whose fields make a NULL row) and a NULL field, and from rows built by formulas and nested
// three deep: a row that a formula builds is computed once, in a column of its own, for each call
// that reads several of its fields (EXTRACT, MAKE_DATE, MERGE).
TEST_F(BigQueryRows, SeveralFieldsOfOneRowKeepTheirNamesOrderAndNulls) {
  const std::string row_type = "ROW<p BIGINT, q VARCHAR>";
  expect_requests_rows({
      {"WITH r := INPUT(" + row_type +
           ") SELECT r, x := r[q AS a, p], y := r[q, q AS q2, p], z := ROW(r[p AS n, q] AS s, 1 "
           "AS t)[s][q, n], w := ROW(r[p AS n, q] AS s, 1 AS t)[t, s] FOR r := "
           "BIND_VALUES(ARRAY[ROW(1 AS p, 'x' AS q), NULL::" +
           row_type + ", ROW(NULL::BIGINT AS p, 'z' AS q)]);",
       {"R", "X", "Y", "Z", "W"},
       {"{'p': 1, 'q': x}|{'a': x, 'p': 1}|{'q': x, 'q2': x, 'p': 1}|{'q': x, 'n': 1}|{'t': 1, "
        "'s': {'n': 1, 'q': x}}",
        "NULL|NULL|NULL|NULL|{'t': 1, 's': NULL}",
        "{'p': NULL, 'q': z}|{'a': z, 'p': NULL}|{'q': z, 'q2': z, 'p': NULL}|{'q': z, 'n': "
        "NULL}|{'t': 1, 's': {'n': NULL, 'q': z}}"}},
      {"WITH a := INPUT(BIGINT) SELECT a, x := ROW(ROW(ROW(a AS p, a + 1 AS q)[q AS renamed, "
       "p][renamed] AS p, a AS q)[p AS renamed, q][renamed] AS p, a AS q), d := "
       "MAKE_DATE(ROW(2000 + a AS year, 3 AS month, a AS day)), m := MERGE(ROW(a AS m), ROW(a * "
       "2 AS n, 'k' AS o)) FOR a := BIND_VALUES(ARRAY[1, NULL::BIGINT, 7]);",
       {"A", "X", "D", "M"},
       {"1|{'p': 2, 'q': 1}|2001-03-01|{'m': 1, 'n': 2, 'o': k}",
        "NULL|{'p': NULL, 'q': NULL}|NULL|{'m': NULL, 'n': NULL, 'o': k}",
        "7|{'p': 8, 'q': 7}|2007-03-07|{'m': 7, 'n': 14, 'o': k}"}},
  });
}

// An aggregate or a window that reads no bound column is computed over one row, as DuckDB's
// SELECT without FROM is: BigQuery's SQL gives it a one-row table to read.
TEST_F(BigQueryRows, AggregatesAndWindowsOverNoColumnReadOneRow) {
  expect_requests_rows({
      {"WITH v := INPUT(BIGINT) SELECT n := COUNT(*), m := MAX(5), d := COUNT(DISTINCT 2) FOR "
       "v := BIND_VALUE(NULL::BIGINT);",
       {"N", "M", "D"},
       {"1|5|1"}},
      {"WITH v := INPUT(BIGINT), c := COUNT(*) FILTER (WHERE TRUE) SELECT r := c * 2 FOR v := "
       "BIND_VALUE(10);",
       {"R"},
       {"2"}},
      {"WITH v := INPUT(BIGINT) SELECT w := SUM(3) OVER () FOR v := BIND_VALUE(10);", {"W"}, {"3"}},
      {"SELECT n := COUNT(*), t := 5;", {"N", "T"}, {"1|5"}},
      // Over the bound column the rows are the table's, the NULL one counted.
      {"WITH v := INPUT(BIGINT) SELECT n := COUNT(*), s := SUM(v) FOR v := "
       "BIND_VALUES(ARRAY[1, NULL::BIGINT, 2]);",
       {"N", "S"},
       {"3|3"}},
  });
}

// The regressions leave out the pairs with a NULL (y is NULL for v 4, x for v 3) and the rows
// their FILTER leaves out; a slope, an intercept or a correlation of one pair is NULL.
TEST_F(BigQueryRows, RegressionsLeaveOutPairsWithANullAndGiveNullForOnePair) {
  expect_request_rows(
      "WITH v := INPUT(BIGINT), x := CASE WHEN v = 3 THEN NULL::BIGINT ELSE v * 2 + v % 2 END, "
      "y := CASE WHEN v = 4 THEN NULL::BIGINT ELSE v END, s0 := REGR_SLOPE(y, x), i0 := "
      "REGR_INTERCEPT(y, x), r0 := REGR_R2(y, x), sf0 := REGR_SLOPE(y, x) FILTER (WHERE v > 1), "
      "i1 := REGR_INTERCEPT(y, x) FILTER (WHERE v = 1), s1 := REGR_SLOPE(y, x) FILTER (WHERE v "
      "= 2), c1 := CORR(y, x) FILTER (WHERE v = 2) SELECT s := ROUND(s0, 9), i := ROUND(i0, 9), r "
      ":= ROUND(r0, 9), sf := ROUND(sf0, 9), i1, s1, c1 FOR v := BIND_VALUES(ARRAY[1, 2, 3, 4, 5, "
      "NULL::BIGINT]);",
      {"S", "I", "R", "SF", "I1", "S1", "C1"},
      {"0.473684211|-0.175438596|0.983805668|0.428571429|NULL|NULL|NULL"});
}

// R² of a constant x is NULL (no line is fitted) and of a constant y over a varying x is 1 (the
// horizontal line fits every pair), where the square of CORR is NaN; y2 is constant only over the
// pairs whose x is not NULL.
TEST_F(BigQueryRows, RSquaredOfAConstantXIsNullAndOfAConstantYIsOne) {
  expect_request_rows(
      "WITH v := INPUT(BIGINT), x := CASE WHEN v = 3 THEN NULL::BIGINT ELSE v END, y := CASE "
      "WHEN v = 4 THEN NULL::BIGINT ELSE v * 0 + 7 END, y2 := CASE WHEN v = 3 THEN 100 ELSE v * "
      "0 + 7 END, c := v * 0 + 2, ry := REGR_R2(y, x), rx := REGR_R2(x, c), rf := REGR_R2(v, y) "
      "FILTER (WHERE v <> 4), rg := REGR_R2(y2, x), rp0 := REGR_R2(v * v, x) FILTER (WHERE v > "
      "1) SELECT ry, rx, rf, rg, rp := ROUND(rp0, 9) FOR v := BIND_VALUES(ARRAY[1, 2, 3, 4, 5, "
      "NULL::BIGINT]);",
      {"RY", "RX", "RF", "RG", "RP"}, {"1.0|NULL|NULL|1.0|0.988416988"});
}

// NORMALIZE divides each element by the sum of the array as a float division does: a zero sum
// gives NaN for a zero element and an infinity for another, where BigQuery's division failed;
// the elements keep their order, and a NULL array is NULL.
TEST_F(BigQueryRows, NormalizeDividesByAZeroSumAsFloatsDo) {
  expect_rows({
      {"NORMALIZE(v)",
       "ARRAY<BIGINT>",
       "ARRAY[3, 1], ARRAY[2, -2], ARRAY[]::ARRAY<BIGINT>, NULL::ARRAY<BIGINT>",
       {"[3, 1]|[0.75, 0.25]", "[2, -2]|[inf, -inf]", "[]|[]", "NULL|NULL"}},
      {"NORMALIZE(v)",
       "ARRAY<DOUBLE>",
       "ARRAY[1.5e0, -0.5e0, 1e0], NULL::ARRAY<DOUBLE>",
       {"[1.5, -0.5, 1.0]|[0.75, -0.25, 0.5]", "NULL|NULL"}},
  });
  // DuckDB writes the NaN of 0 / 0 with its sign bit, the evaluator without.
  const Case c{"NORMALIZE(v)", "ARRAY<BIGINT>", "ARRAY[0, 0], ARRAY[2, 0, -2]", {}};
  const std::vector<std::string> nan_rows = {"[0, 0]|[nan, nan]", "[2, 0, -2]|[inf, nan, -inf]"};
  std::vector<std::string> texts;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    std::vector<std::string> duck =
        ts::duckdb_rows("SELECT CAST(q.V AS VARCHAR), CAST(q.R AS VARCHAR) FROM (" +
                        ts::compile_request(request(c), LanguageEnum::DUCKDB, emitter) + ") AS q");
    for (std::string& row : duck)
      for (std::size_t at; (at = row.find("-nan")) != std::string::npos;)
        row.replace(at, 4, "nan");
    EXPECT_EQ(sorted(duck), sorted(nan_rows));
    texts.push_back("SELECT q.V, q.R FROM (\n" +
                    ts::compile_request(request(c), LanguageEnum::BIGQUERY, emitter) + "\n) AS q");
  }
  for (const auto& answer : gsql::rows_of_each(texts))
    EXPECT_EQ(sorted(answer), sorted(nan_rows));
}

// Over a window too: a frame with a constant x has no R², one with a constant y over a varying x
// has 1.
TEST_F(BigQueryRows, WindowRSquaredOfAConstantXIsNullAndOfAConstantYIsOne) {
  expect_request_rows(
      "WITH id := INPUT(BIGINT), y := CASE WHEN id = 4 THEN NULL::BIGINT WHEN id < 3 THEN 5 ELSE "
      "id END, x := CASE WHEN id = 3 THEN 9 ELSE id END, r0 := REGR_R2(y, x) OVER (ORDER BY id), "
      "rc := REGR_R2(y, id * 0) OVER (ORDER BY id), rf0 := REGR_R2(x, y) FILTER (WHERE id > 2) "
      "OVER (ORDER BY id) SELECT id, r := ROUND(r0, 9), rc, rf := ROUND(rf0, 9) FOR id := "
      "BIND_VALUES(ARRAY[1, 2, 3, 4, 5]);",
      {"ID", "R", "RC", "RF"},
      {"1|NULL|NULL|NULL", "2|1.0|NULL|NULL", "3|0.986842105|NULL|NULL", "4|0.986842105|NULL|NULL",
       "5|0.776344086|NULL|1.0"});
}

// Over a window as well: a frame of one pair (a zero variance of x) has no slope, intercept or
// correlation, and a pair with a NULL y takes no part.
TEST_F(BigQueryRows, WindowRegressionsGiveNullForAFrameOfOnePair) {
  expect_request_rows(
      "WITH id := INPUT(BIGINT), y := CASE WHEN id = 4 THEN NULL::BIGINT ELSE id * 2 END, x := "
      "id % 3, s0 := REGR_SLOPE(y, x) OVER (ORDER BY id), sf0 := REGR_SLOPE(y, x) FILTER (WHERE "
      "id > 1) OVER (ORDER BY id), i0 := REGR_INTERCEPT(y, x) OVER (ORDER BY id ROWS BETWEEN 1 "
      "PRECEDING AND CURRENT ROW), c0 := CORR(y, id) FILTER (WHERE id > 1) OVER (ORDER BY id) "
      "SELECT id, s := ROUND(s0, 9), sf := ROUND(sf0, 9), i := ROUND(i0, 9), c := ROUND(c0, 9) "
      "FOR id := BIND_VALUES(ARRAY[1, 2, 3, 4, 5]);",
      {"ID", "S", "SF", "I", "C"},
      {"1|NULL|NULL|NULL|NULL", "2|2.0|NULL|0.0|NULL", "3|-1.0|-1.0|6.0|1.0",
       "4|-1.0|-1.0|NULL|1.0", "5|0.909090909|0.5|NULL|1.0"});
}

// LAG and LEAD without their NULLs take the n-th earlier (later) non-NULL value of the partition,
// or the default; an order without NULLS puts a NULL key last. An offset that is no whole number
// of at least 1 written in the request is refused on BigQuery.
TEST_F(BigQueryRows, LagAndLeadIgnoringNullsSkipTheNullValues) {
  expect_request_rows(
      "WITH g := INPUT(BIGINT), id := INPUT(BIGINT), v := CASE WHEN id % 2 = 0 THEN "
      "NULL::BIGINT ELSE id * 10 END SELECT g, id, l := LAG(v IGNORE NULLS) OVER (PARTITION BY g "
      "ORDER BY id ASC), l2 := LAG(v, 2, -1 IGNORE NULLS) OVER (PARTITION BY g ORDER BY id), d "
      ":= LEAD(v IGNORE NULLS) OVER (PARTITION BY g ORDER BY id DESC), d2 := LEAD(v, 2 IGNORE "
      "NULLS) OVER (ORDER BY id NULLS FIRST) FOR CROSS g := BIND_VALUES(ARRAY[1]), id := "
      "BIND_VALUES(ARRAY[1, 2, 3, 4, 5, NULL::BIGINT]);",
      {"G", "ID", "L", "L2", "D", "D2"},
      {"1|1|NULL|-1|NULL|50", "1|2|10|-1|10|50", "1|3|10|-1|10|NULL", "1|4|30|10|30|NULL",
       "1|5|30|10|30|NULL", "1|NULL|50|30|NULL|30"});
}

// A window ARRAY_AGG with FILTER collects the values of the rows its condition keeps: a frame
// that keeps none is NULL, a NULL value of a row it leaves out is no element. A NULL value of a
// row it keeps, which DuckDB's array holds and BigQuery's cannot, stops the BigQuery query while
// it runs, through both emitters at every level, rather than leaving the element out.
TEST_F(BigQueryRows, WindowArrayAggWithFilterStopsAtAKeptNullValue) {
  const std::string bound =
      " FOR CROSS g := BIND_VALUES(ARRAY[1, 2]), (id, v) := BIND_VALUES(ARRAY[ROW(1, 'a'), "
      "ROW(2, NULL::VARCHAR), ROW(3, 'c'), ROW(4, 'd')]);";
  expect_requests_rows(
      {{"WITH g := INPUT(BIGINT), id := INPUT(BIGINT), v := INPUT(VARCHAR) SELECT g, id, "
        "a := ARRAY_AGG(v) FILTER (WHERE id <> 2) OVER (PARTITION BY g ORDER BY id ASC), "
        "b := ARRAY_AGG(v) FILTER (WHERE id > 2) OVER (PARTITION BY g), "
        "n := CARDINALITY(ARRAY_AGG(v) FILTER (WHERE id > 2) OVER (PARTITION BY g ORDER BY id))" +
            bound,
        {"G", "ID", "A", "N"},
        {"1|1|[a]|NULL", "1|2|[a]|NULL", "1|3|[a, c]|1", "1|4|[a, c, d]|2", "2|1|[a]|NULL",
         "2|2|[a]|NULL", "2|3|[a, c]|1", "2|4|[a, c, d]|2"}}});
  const std::string kept =
      "WITH g := INPUT(BIGINT), id := INPUT(BIGINT), v := INPUT(VARCHAR) SELECT g, id, "
      "a := ARRAY_AGG(v) FILTER (WHERE id > 1) OVER (PARTITION BY g ORDER BY id ASC)" +
      bound;
  std::vector<std::string> texts, labels;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const auto duck = ts::duckdb_rows("SELECT CAST(q.A AS VARCHAR) FROM (" +
                                      ts::compile_request(kept, LanguageEnum::DUCKDB, emitter) +
                                      ") AS q WHERE q.ID = 2");
    EXPECT_EQ(duck, (std::vector<std::string>{"[NULL]", "[NULL]"}));
    for (const char* level : {"default", "none", "flat_collapsed_opt"}) {
      texts.push_back(ts::compile_request(kept, LanguageEnum::BIGQUERY, emitter, level));
      labels.push_back(std::string(emitter == SqlEmitter::JINJA ? "template" : "syntax tree") +
                       ", optimisation " + level);
    }
  }
  const auto answers = gsql::evaluate(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    ASSERT_TRUE(answers[i].error) << texts[i];
    EXPECT_TRUE(answers[i].failed_while_running) << *answers[i].error;
    // The stop names the feature and where its call is written.
    EXPECT_NE(answers[i].error->find(
                  "ARRAY_AGG with FILTER: a row the condition keeps has a NULL value, and an "
                  "array cannot hold a NULL element when defining feature A (line 1, column " +
                  std::to_string(kept.find("ARRAY_AGG")) + ")."),
              std::string::npos)
        << *answers[i].error;
  }
}

// The window calls that have no BigQuery form are refused with their codes on both emitters: an
// offset of LAG or LEAD without NULLs that NTH_VALUE cannot take, and the counted MIN and MAX (an
// analytic call takes no ORDER BY or LIMIT, and its array cannot be unnested), and LAG and LEAD
// over a window without ORDER BY.
TEST_F(BigQueryRows, WindowCallsWithoutABigQueryFormAreRefused) {
  struct Refusal {
    const char* call;
    const char* code;
  };
  const Refusal refusals[] = {
      {"LAG(v, 0 IGNORE NULLS)", "LAG-NOT-SUPPORTED-DIALECT"},
      {"LEAD(v, id IGNORE NULLS)", "LEAD-NOT-SUPPORTED-DIALECT"},
      {"MIN(v, 2)", "MIN-NOT-SUPPORTED-DIALECT"},
      {"MAX(v, 1)", "MAX-NOT-SUPPORTED-DIALECT"},
      {"MIN(v)", "compiles"},
  };
  // BigQuery orders the rows of LAG and LEAD by the window's ORDER BY only.
  for (const char* call : {"LAG(v) OVER ()", "LEAD(v IGNORE NULLS) OVER (PARTITION BY id)"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(call) + (emitter == SqlEmitter::JINJA ? " (template)" : ""));
      EXPECT_EQ(request_testing_code(
                    std::string("WITH id := INPUT(BIGINT), v := INPUT(BIGINT) SELECT r := ") +
                        call + " FOR id := BIND_VALUE(1), v := BIND_VALUE(2);",
                    emitter),
                std::string(call).starts_with("LAG") ? "LAG-NOT-SUPPORTED-DIALECT"
                                                     : "LEAD-NOT-SUPPORTED-DIALECT");
    }
  for (const Refusal& r : refusals)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(r.call) + (emitter == SqlEmitter::JINJA ? " (template)" : ""));
      EXPECT_EQ(request_testing_code(
                    std::string("WITH id := INPUT(BIGINT), v := INPUT(BIGINT) SELECT r := ") +
                        r.call + " OVER (ORDER BY id) FOR id := BIND_VALUE(1), v := BIND_VALUE(2);",
                    emitter),
                r.code);
    }
}

// LIKE with an escape character of its own, of a written pattern and of one from the data (the
// escape before an ordinary character takes it literally, a backslash is an ordinary character);
// HAMMING_DISTANCE counts the positions whose characters differ.
TEST_F(BigQueryRows, LikeEscapesAndHammingDistance) {
  const std::vector<Case> cases = {
      {"LIKE(v, '100!%', '!')",
       "VARCHAR",
       "'100%', '1000', '100!', NULL::VARCHAR",
       {"100%|true", "1000|false", "100!|false", "NULL|NULL"}},
      {"LIKE(v, 'a!!b', '!')",
       "VARCHAR",
       "'a!b', 'a!!b', NULL::VARCHAR",
       {"a!b|true", "a!!b|false", "NULL|NULL"}},
      {"LIKE('100%', v, '!')",
       "VARCHAR",
       "'100!%', '1!0_%', '100', 'x\\%', NULL::VARCHAR",
       {"100!%|true", "1!0_%|true", "100|false", "x\\%|false", "NULL|NULL"}},
      // Without an escape character NOT LIKE takes a backslash as itself.
      {"v NOT LIKE 'a\\b%'",
       "VARCHAR",
       "'a\\bc', 'abc', NULL::VARCHAR",
       {"a\\bc|false", "abc|true", "NULL|NULL"}},
      {"LIKE('a\\b', v, '!')",
       "VARCHAR",
       "'a\\b', 'a\\_', 'a!_'",
       {"a\\b|true", "a\\_|true", "a!_|false"}},
      {"HAMMING_DISTANCE(v, 'karolin')",
       "VARCHAR",
       "'kathrin', 'karolin', '\u00e9arolin', NULL::VARCHAR",
       {"kathrin|3", "karolin|0", "\u00e9arolin|1", "NULL|NULL"}},
  };
  expect_rows(cases);
}

// The array functions that BigQuery answers element by element over UNNEST, which gives no row
// for a NULL array: a NULL array (count, positions) stays NULL where DuckDB's is, an empty one
// empty, NULL elements stay in their places and a longer array keeps its order, in the value and
// where the query reads it further (its element count, IS NULL). Trino's SQL gives the same rows.
TEST_F(BigQueryRows, ElementWiseArrayFunctionsKeepNullArraysAndTheElementsOrder) {
  const std::string rows_type = "ARRAY<ROW<a BIGINT>>";
  std::string long_rows;
  for (const char* a : {"9", "8", "7", "6", "5", "4", "3", "2", "1", "0", "11", "10"})
    long_rows += std::string(long_rows.empty() ? "" : ", ") + "ROW(" + a + " AS a)";
  const std::string ints = "NULL::ARRAY<BIGINT>, ARRAY[]::ARRAY<BIGINT>";
  expect_array_rows(
      {
          {"UNWRAP(v)",
           rows_type,
           "ARRAY[ROW(3 AS a), ROW(NULL::BIGINT AS a), NULL::ROW<a BIGINT>, ROW(1 AS a)], NULL::" +
               rows_type + ", ARRAY[]::" + rows_type + ", ARRAY[" + long_rows + "]",
           true,
           {"[{'a': 3}, {'a': NULL}, NULL, {'a': 1}]|[3, NULL, NULL, 1]|false|4",
            "NULL|NULL|true|NULL", "[]|[]|false|0",
            "[{'a': 9}, {'a': 8}, {'a': 7}, {'a': 6}, {'a': 5}, {'a': 4}, {'a': 3}, {'a': 2}, "
            "{'a': "
            "1}, {'a': 0}, {'a': 11}, {'a': 10}]|[9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 10]|false|12"}},
          {"NORMALIZE(v)",
           "ARRAY<BIGINT>",
           "ARRAY[1, NULL::BIGINT, 3], " + ints + ", ARRAY[8, 7, 6, 5, 4, 3, 2, 1, 0, 12, 11, 10]",
           true,
           {"[1, NULL, 3]|[0.25, NULL, 0.75]|false|3", "NULL|NULL|true|NULL", "[]|[]|false|0",
            "[8, 7, 6, 5, 4, 3, 2, 1, 0, 12, 11, 10]|[0.11594202898550725, 0.10144927536231885, "
            "0.08695652173913043, 0.07246376811594203, 0.057971014492753624, 0.043478260869565216, "
            "0.028985507246376812, 0.014492753623188406, 0.0, 0.17391304347826086, "
            "0.15942028985507245, 0.14492753623188406]|false|12"}},
          // Positions from the end, past either end and NULL.
          {"ELEMENTS_AT_POS(ARRAY[10, 20, 30], v)",
           "ARRAY<BIGINT>",
           "ARRAY[3, NULL::BIGINT, -1, 0, 4], " + ints +
               ", ARRAY[3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1]",
           true,
           {"[3, NULL, -1, 0, 4]|[30, NULL, 30, NULL, NULL]|false|5", "NULL|NULL|true|NULL",
            "[]|[]|false|0",
            "[3, 2, 1, 3, 2, 1, 3, 2, 1, 3, 2, 1]|[30, 20, 10, 30, 20, 10, 30, 20, 10, 30, 20, "
            "10]|false|12"}},
          // Positions of an empty list hold NULL; a NULL list gives NULL.
          {"ELEMENTS_AT_POS(v, ARRAY[2, 1])",
           "ARRAY<BIGINT>",
           "ARRAY[5, NULL::BIGINT], " + ints,
           true,
           {"[5, NULL]|[NULL, 5]|false|2", "NULL|NULL|true|NULL", "[]|[NULL, NULL]|false|2"}},
          // A NULL array counts as an empty one.
          {"ARRAY_CONCAT(v, ARRAY[9], v)",
           "ARRAY<BIGINT>",
           "ARRAY[3, NULL::BIGINT], " + ints,
           true,
           {"[3, NULL]|[3, NULL, 9, 3, NULL]|false|5", "NULL|[9]|false|1", "[]|[9]|false|1"}},
          {"REPEAT('x', v)",
           "BIGINT",
           "3, 0, -2, NULL::BIGINT",
           true,
           {"3|[x, x, x]|false|3", "0|[]|false|0", "-2|[]|false|0", "NULL|NULL|true|NULL"}},
      },
      true);
}

// The searches BigQuery makes through the elements: CONTAINS is NULL for a NULL array or
// element and FALSE past a NULL element, and finds a row holding a NULL field; CONTAINS_SEQUENCE
// compares elements, not their texts; ARRAY_LOOKUP takes the first key not distinct from the one
// asked, NULL past the values; ARRAY_UNION counts a NULL array as empty and leaves NULL elements
// out.
TEST_F(BigQueryRows, SearchesThroughTheElementsAnswerAsDuckDbDoes) {
  const std::string ints = "NULL::ARRAY<BIGINT>, ARRAY[]::ARRAY<BIGINT>";
  expect_array_rows({
      {"CONTAINS(v, 2)",
       "ARRAY<BIGINT>",
       "ARRAY[3, 2], ARRAY[1, NULL::BIGINT], " + ints,
       false,
       {"[3, 2]|true|false", "[1, NULL]|false|false", "NULL|NULL|true", "[]|false|false"}},
      {"CONTAINS(ARRAY['a', NULL::VARCHAR], v)",
       "VARCHAR",
       "'a', 'b', NULL::VARCHAR",
       false,
       {"a|true|false", "b|false|false", "NULL|NULL|true"}},
      {"CONTAINS_SEQUENCE(v, ARRAY[1, 2])",
       "ARRAY<BIGINT>",
       "ARRAY[11, 2], ARRAY[0, 1, 2], ARRAY[2, 1], " + ints,
       false,
       {"[11, 2]|false|false", "[0, 1, 2]|true|false", "[2, 1]|false|false", "NULL|NULL|true",
        "[]|false|false"}},
      {"CONTAINS_SEQUENCE(ARRAY[1, NULL::BIGINT, 3], v)",
       "ARRAY<BIGINT>",
       "ARRAY[NULL::BIGINT, 3], ARRAY[3, 1], " + ints,
       false,
       {"[NULL, 3]|true|false", "[3, 1]|false|false", "[]|NULL|true", "NULL|NULL|true"}},
      {"ARRAY_LOOKUP(v, ARRAY['a', NULL::VARCHAR, 'a', 'c'], ARRAY[1, 2, 3])",
       "VARCHAR",
       "'a', 'c', 'z', NULL::VARCHAR",
       false,
       {"a|1|false", "c|NULL|true", "z|NULL|true", "NULL|2|false"}},
      {"ARRAY_LOOKUP('b', v, ARRAY[1, 2])",
       "ARRAY<VARCHAR>",
       "ARRAY['a', 'b'], ARRAY['b', 'b'], ARRAY['a', 'a', 'b'], NULL::ARRAY<VARCHAR>, "
       "ARRAY[]::ARRAY<VARCHAR>",
       false,
       {"[a, b]|2|false", "[b, b]|1|false", "[a, a, b]|NULL|true", "NULL|NULL|true",
        "[]|NULL|true"}},
      {"ARRAY_UNION(v, ARRAY[2])",
       "ARRAY<BIGINT>",
       "ARRAY[3, NULL::BIGINT, 1], " + ints + ", ARRAY[9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 10]",
       true,
       {"[3, NULL, 1]|[1, 2, 3]|false|3", "NULL|[2]|false|1", "[]|[2]|false|1",
        "[9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 10]|[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]|false|12"}},
  });
  // A row holding a NULL field is found as ARRAY_POSITION finds it (= left it unknown).
  ts::expect_rows_on_duckdb_and_bigquery(
      {{"WITH k := INPUT(BIGINT), v := INPUT(ROW<a BIGINT, b VARCHAR>) SELECT k, r := "
        "CONTAINS(ARRAY[ROW(1 AS a, NULL::VARCHAR AS b), ROW(2 AS a, 'x' AS b)], v), p := "
        "ARRAY_POSITION(ARRAY[ROW(1 AS a, NULL::VARCHAR AS b), ROW(2 AS a, 'x' AS b)], v) FOR (k, "
        "v) := BIND_VALUES(ARRAY[ROW(1, ROW(1 AS a, NULL::VARCHAR AS b)), ROW(2, ROW(2 AS a, "
        "NULL::VARCHAR AS b)), ROW(3, ROW(2 AS a, 'x' AS b)), ROW(4, NULL::ROW(a BIGINT, b "
        "VARCHAR))]);",
        {"K", "R", "P"},
        {"1|true|1", "2|false|NULL", "3|true|2", "4|NULL|NULL"}}});
  // BigQuery neither sorts nor compares rows as a whole: both emitters refuse their union.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_EQ(request_testing_code("WITH v := INPUT(ARRAY<ROW<a BIGINT>>) SELECT r := "
                                   "ARRAY_UNION(v, v) FOR v := BIND_VALUE(ARRAY[ROW(1 AS a)]);",
                                   emitter),
              "ARRAY-UNION-NOT-SUPPORTED-DIALECT");
}

// ARRAY_SUM and ARRAY_AVG of the non-NULL elements through both emitters, NULL for none;
// UNWRAP_ONE of an empty array is NULL. Trino's SQL gives the same rows.
TEST_F(BigQueryRows, ArrayAggregatesAndTheFirstElementOnBothEmitters) {
  expect_array_rows({
      {"ARRAY_SUM(v)",
       "ARRAY<BIGINT>",
       "ARRAY[3, NULL::BIGINT, 1], NULL::ARRAY<BIGINT>, ARRAY[]::ARRAY<BIGINT>, "
       "ARRAY[NULL::BIGINT]",
       false,
       {"[3, NULL, 1]|4|false", "NULL|NULL|true", "[]|NULL|true", "[NULL]|NULL|true"}},
      {"ARRAY_AVG(v)",
       "ARRAY<DOUBLE>",
       "ARRAY[3E0, NULL::DOUBLE, 1E0], NULL::ARRAY<DOUBLE>, ARRAY[]::ARRAY<DOUBLE>",
       false,
       {"[3.0, NULL, 1.0]|2.0|false", "NULL|NULL|true", "[]|NULL|true"}},
      {"UNWRAP_ONE(v)",
       "ARRAY<ROW<a BIGINT>>",
       "ARRAY[ROW(3 AS a), ROW(1 AS a)], NULL::ARRAY<ROW<a BIGINT>>, ARRAY[]::ARRAY<ROW<a "
       "BIGINT>>",
       false,
       {"[{'a': 3}, {'a': 1}]|3|false", "NULL|NULL|true", "[]|NULL|true"}},
  });
  // The template's Trino sum, read into DuckDB's dialect, gives the same rows (the syntax tree's
  // fold keeps a row state, which DuckDB's LIST_REDUCE cannot hold).
  const std::string sum = "WITH v := INPUT(ARRAY<BIGINT>) SELECT v, r := ARRAY_SUM(v) FOR v := "
                          "BIND_VALUES(ARRAY[ARRAY[3, NULL::BIGINT, 1], NULL::ARRAY<BIGINT>, "
                          "ARRAY[]::ARRAY<BIGINT>, ARRAY[NULL::BIGINT]]);";
  const std::string trino = ts::compile_request(sum, LanguageEnum::TRINO, SqlEmitter::JINJA);
  std::vector<std::string> duck;
  ASSERT_NO_THROW(duck = sqltree::transpile(trino, "trino", "duckdb")) << trino;
  ASSERT_EQ(duck.size(), 1u);
  EXPECT_EQ(sorted(ts::duckdb_rows("SELECT CAST(q.V AS VARCHAR), CAST(q.R AS VARCHAR) FROM (" +
                                   duck.front() + ") AS q")),
            sorted({"NULL|NULL", "[3, NULL, 1]|4", "[]|NULL", "[NULL]|NULL"}))
      << trino;
}

// ARRAY_JOIN joins a NULL array as an empty one, into the empty text, on both engines and on
// Trino; NULL elements are left out unless replaced, and a NULL replacement replaces nothing.
TEST_F(BigQueryRows, ArrayJoinOfANullArrayIsTheEmptyText) {
  const std::string texts = "ARRAY['a', NULL::VARCHAR, 'c'], NULL::ARRAY<VARCHAR>, "
                            "ARRAY[]::ARRAY<VARCHAR>, ARRAY[NULL::VARCHAR]";
  expect_array_rows(
      {
          {"ARRAY_JOIN(v, ',')",
           "ARRAY<VARCHAR>",
           texts,
           false,
           {"[a, NULL, c]|a,c|false", "NULL||false", "[]||false", "[NULL]||false"}},
          {"ARRAY_JOIN(v, ',', '-')",
           "ARRAY<VARCHAR>",
           texts,
           false,
           {"[a, NULL, c]|a,-,c|false", "NULL||false", "[]||false", "[NULL]|-|false"}},
          {"ARRAY_JOIN(ARRAY['a', NULL::VARCHAR, 'c', 'd'], ',', v)",
           "VARCHAR",
           "'-', NULL::VARCHAR",
           false,
           {"-|a,-,c,d|false", "NULL|a,c,d|false"}},
      },
      true);
}

// TRY_CAST of an array casts each element: one that does not convert is NULL in its place, the
// others keep their values and order, and a NULL array stays NULL.
TEST_F(BigQueryRows, TryCastOfAnArrayIsNullPerElement) {
  expect_array_rows({
      {"TRY_CAST(v AS ARRAY<BIGINT>)",
       "ARRAY<VARCHAR>",
       "ARRAY['1', 'x', NULL::VARCHAR, '3'], NULL::ARRAY<VARCHAR>, ARRAY[]::ARRAY<VARCHAR>, "
       "ARRAY['9', '8', '7', '6', '5', '4', '3', '2', '1', '0', '11', '10']",
       true,
       {"[1, x, NULL, 3]|[1, NULL, NULL, 3]|false|4", "NULL|NULL|true|NULL", "[]|[]|false|0",
        "[9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 10]|[9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 10]|false|12"}},
      {"TRY_CAST(v AS ARRAY<DATE>)",
       "ARRAY<VARCHAR>",
       "ARRAY['2024-01-15', 'no', '2024-02-30'], NULL::ARRAY<VARCHAR>",
       true,
       {"[2024-01-15, no, 2024-02-30]|[2024-01-15, NULL, NULL]|false|3", "NULL|NULL|true|NULL"}},
  });
}

// A cast of an array to one of integers converts each element as the scalar cast does: a float
// rounds half to even, and a narrower integer type keeps its range, an element out of it NULL in
// its place for TRY_CAST; the elements keep their order and a NULL array stays NULL.
TEST_F(BigQueryRows, ArrayCastsToIntegersConvertEachElementAsTheScalarCast) {
  const std::string halves = "ARRAY[0.5E0, 1.5E0, 2.5E0, -2.5E0, NULL::DOUBLE, 3.5E0, -0.5E0], "
                             "NULL::ARRAY<DOUBLE>, ARRAY[]::ARRAY<DOUBLE>";
  const std::vector<std::string> halves_rounded = {
      "[0.5, 1.5, 2.5, -2.5, NULL, 3.5, -0.5]|[0, 2, 2, -2, NULL, 4, 0]|false|7",
      "NULL|NULL|true|NULL", "[]|[]|false|0"};
  expect_array_rows({
      {"TRY_CAST(v AS ARRAY<BIGINT>)", "ARRAY<DOUBLE>", halves, true, halves_rounded},
      {"TRY_CAST(v AS ARRAY<TINYINT>)", "ARRAY<DOUBLE>", halves, true, halves_rounded},
      {"CAST(v AS ARRAY<BIGINT>)", "ARRAY<DOUBLE>", halves, true, halves_rounded},
      {"UNSAFE_CAST(v AS ARRAY<INT>)", "ARRAY<DOUBLE>", halves, true, halves_rounded},
      {"TRY_CAST(v AS ARRAY<TINYINT>)",
       "ARRAY<BIGINT>",
       "ARRAY[300, -129, 127, NULL::BIGINT, -128, 128], NULL::ARRAY<BIGINT>",
       true,
       {"[300, -129, 127, NULL, -128, 128]|[NULL, NULL, 127, NULL, -128, NULL]|false|6",
        "NULL|NULL|true|NULL"}},
      {"TRY_CAST(v AS ARRAY<SMALLINT>)",
       "ARRAY<BIGINT>",
       "ARRAY[32768, -32768, NULL::BIGINT, -32769, 32767], NULL::ARRAY<BIGINT>",
       true,
       {"[32768, -32768, NULL, -32769, 32767]|[NULL, -32768, NULL, NULL, 32767]|false|5",
        "NULL|NULL|true|NULL"}},
      {"TRY_CAST(v AS ARRAY<INT>)",
       "ARRAY<VARCHAR>",
       "ARRAY['2147483648', '-2147483648', 'x', NULL::VARCHAR, '7'], NULL::ARRAY<VARCHAR>",
       true,
       {"[2147483648, -2147483648, x, NULL, 7]|[NULL, -2147483648, NULL, NULL, 7]|false|5",
        "NULL|NULL|true|NULL"}},
      {"CAST(v AS ARRAY<SMALLINT>)",
       "ARRAY<BIGINT>",
       "ARRAY[32767, -32768, NULL::BIGINT], NULL::ARRAY<BIGINT>",
       true,
       {"[32767, -32768, NULL]|[32767, -32768, NULL]|false|3", "NULL|NULL|true|NULL"}},
  });
}

// CAST and UNSAFE_CAST of an array with an element out of the target's range stop the query on
// BigQuery as on DuckDB, through both emitters, where BigQuery's INT64 held the value.
TEST_F(BigQueryRows, ArrayCastsStopAtAnElementOutOfRange) {
  const std::vector<std::string> queries = {
      "WITH v := INPUT(ARRAY<BIGINT>) SELECT v, r := CAST(v AS ARRAY<TINYINT>) "
      "FOR v := BIND_VALUES(ARRAY[ARRAY[1, NULL::BIGINT, 300], NULL::ARRAY<BIGINT>]);",
      "WITH v := INPUT(ARRAY<DOUBLE>) SELECT v, r := UNSAFE_CAST(v AS ARRAY<SMALLINT>) "
      "FOR v := BIND_VALUES(ARRAY[ARRAY[1.5E0, 40000.5E0], NULL::ARRAY<DOUBLE>]);",
      "WITH v := INPUT(ARRAY<VARCHAR>) SELECT v, r := CAST(v AS ARRAY<INT>) "
      "FOR v := BIND_VALUES(ARRAY[ARRAY['1', '-2147483649'], NULL::ARRAY<VARCHAR>]);",
  };
  std::vector<std::string> texts, labels;
  for (const std::string& query : queries)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string label =
          query + (emitter == SqlEmitter::JINJA ? " (template)" : " (syntax tree)");
      SCOPED_TRACE(label);
      const auto duck = ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter));
      ASSERT_EQ(duck.size(), 1u);
      EXPECT_TRUE(duck[0].starts_with("error: ")) << duck[0];
      texts.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, emitter));
      labels.push_back(label);
    }
  const auto answers = gsql::evaluate(texts);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(labels[i]);
    ASSERT_TRUE(answers[i].error) << texts[i];
    EXPECT_TRUE(answers[i].failed_while_running) << *answers[i].error;
  }
}

// ELEMENT_AT_POS and SLICE_END count positions from 1, negative ones from the end, on both
// emitters: past either end is NULL (an element) or clamped (a slice, where a start of 0 is past
// the end); a slice walks every step-th element from its start, is empty walking away from its
// end, and NULL for NULL bounds.
TEST_F(BigQueryRows, PositionsAndSlicesCountFromOneAndFromTheEnd) {
  const std::string ints = "NULL::ARRAY<BIGINT>, ARRAY[]::ARRAY<BIGINT>";
  expect_array_rows({
      {"ELEMENT_AT_POS(ARRAY[10, 20, 30], v)",
       "BIGINT",
       "1, 3, -1, -3, 0, 4, -4, NULL::BIGINT",
       false,
       {"1|10|false", "3|30|false", "-1|30|false", "-3|10|false", "0|NULL|true", "4|NULL|true",
        "-4|NULL|true", "NULL|NULL|true"}},
      {"ELEMENT_AT_POS(v, -1)",
       "ARRAY<BIGINT>",
       "ARRAY[1, NULL::BIGINT], ARRAY[1, 2], " + ints,
       false,
       {"[1, NULL]|NULL|true", "[1, 2]|2|false", "NULL|NULL|true", "[]|NULL|true"}},
      {"SLICE_END(v, 2, -2)",
       "ARRAY<BIGINT>",
       "ARRAY[1, 2, 3, 4, 5], ARRAY[1, NULL::BIGINT, 3], " + ints,
       true,
       {"[1, 2, 3, 4, 5]|[2, 3, 4]|false|3", "[1, NULL, 3]|[NULL]|false|1", "NULL|NULL|true|NULL",
        "[]|[]|false|0"}},
      {"SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], v, 5)",
       "BIGINT",
       "1, -3, 6, -10, 0, NULL::BIGINT",
       true,
       {"1|[1, 2, 3, 4, 5]|false|5", "-3|[4, 5]|false|2", "6|[]|false|0",
        "-10|[1, 2, 3, 4, 5]|false|5", "0|[]|false|0", "NULL|NULL|true|NULL"}},
      {"SLICE_END(ARRAY[1, 2, 3, 4, 5, 6], 6, 1, v)",
       "BIGINT",
       "-1, -2, 2, 0, NULL::BIGINT",
       true,
       {"-1|[6, 5, 4, 3, 2, 1]|false|6", "-2|[6, 4, 2]|false|3", "2|[]|false|0", "0|[]|false|0",
        "NULL|NULL|true|NULL"}},
  });
}

// ARRAY_CONCAT ... DEDUPLICATE ON keeps the last row of each key at the place of its first, NULL
// keys making one key, and counts a NULL array as an empty one, on both emitters.
TEST_F(BigQueryRows, DeduplicatedConcatenationKeepsTheLastRowOfEachKey) {
  const std::string type = "ARRAY<ROW<id BIGINT, v VARCHAR>>";
  expect_array_rows({
      {"ARRAY_CONCAT(v, ARRAY[ROW(2 AS id, 'z' AS v), ROW(NULL::BIGINT AS id, 'n' AS v)] "
       "DEDUPLICATE ON id)",
       type,
       "ARRAY[ROW(1 AS id, 'a' AS v), ROW(NULL::BIGINT AS id, 'm' AS v), ROW(2 AS id, 'b' AS v), "
       "ROW(1 AS id, 'c' AS v)], NULL::" +
           type + ", ARRAY[]::" + type,
       true,
       {"[{'id': 1, 'v': a}, {'id': NULL, 'v': m}, {'id': 2, 'v': b}, {'id': 1, 'v': c}]|[{'id': "
        "1, 'v': c}, {'id': NULL, 'v': n}, {'id': 2, 'v': z}]|false|3",
        "NULL|[{'id': 2, 'v': z}, {'id': NULL, 'v': n}]|false|2",
        "[]|[{'id': 2, 'v': z}, {'id': NULL, 'v': n}]|false|2"}},
  });
}

// The example requests shipped with the engine, compiled as `--backend bigquery` compiles them
// (the syntax-tree emitter): each gives DuckDB's rows on BigQuery, or BigQuery refuses it with a
// dialect's code.
TEST_F(BigQueryRows, TheShippedExampleRequestsGiveDuckDbsRowsOrAreRefused) {
  const char* root = std::getenv("TV_SOURCE_DIR");
  ASSERT_NE(root, nullptr);
  std::vector<std::string> texts, labels;
  std::vector<std::vector<std::string>> expected;
  int compiled = 0;
  for (const char* name : {"arithmetic", "bindings", "constants", "demo"}) {
    std::ifstream file(std::string(root) + "/examples/" + name + ".quelm");
    ASSERT_TRUE(file) << name;
    const std::string query((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    SCOPED_TRACE(name);
    // Every column read as text, rows and lists included.
    const auto duck = ts::duckdb_rows(
        "SELECT COLUMNS(*)::VARCHAR FROM (\n" +
        ts::compile_request(query, LanguageEnum::DUCKDB, SqlEmitter::SQLGLOT) + "\n)");
    try {
      texts.push_back(ts::compile_request(query, LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT));
      labels.push_back(name);
      expected.push_back(duck);
      ++compiled;
    } catch (const shared::UserException& e) {
      EXPECT_TRUE(e.code.ends_with("-NOT-SUPPORTED-DIALECT")) << e.code << ": " << e.message;
    }
  }
  EXPECT_GE(compiled, 2);
  const auto answers = gsql::rows_of_each(texts);
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(sorted(answers[i]), sorted(expected[i])) << labels[i] << ":\n" << texts[i];
}

// UNSAFE_CAST converts as CAST does on both emitters: a value that does not convert stops the
// query on BigQuery as on DuckDB, instead of turning into a NULL.
TEST_F(BigQueryRows, UnsafeCastStopsAtAValueThatDoesNotConvert) {
  const std::string good = "WITH v := INPUT(VARCHAR) SELECT v, r := UNSAFE_CAST(v AS BIGINT) "
                           "FOR v := BIND_VALUES(ARRAY['12', NULL::VARCHAR]);";
  expect_request_rows(good, {"V", "R"}, {"12|12", "NULL|NULL"});
  const std::string bad = "WITH v := INPUT(VARCHAR) SELECT v, r := UNSAFE_CAST(v AS BIGINT) "
                          "FOR v := BIND_VALUES(ARRAY['12', 'x']);";
  std::vector<std::string> texts;
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const auto duck = ts::duckdb_rows(ts::compile_request(bad, LanguageEnum::DUCKDB, emitter));
    ASSERT_EQ(duck.size(), 1u);
    EXPECT_TRUE(duck[0].starts_with("error: ")) << duck[0];
    texts.push_back(ts::compile_request(bad, LanguageEnum::BIGQUERY, emitter));
  }
  const auto answers = gsql::evaluate(texts);
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i == 0 ? "template" : "syntax tree");
    ASSERT_TRUE(answers[i].error) << texts[i];
    EXPECT_TRUE(answers[i].failed_while_running) << *answers[i].error;
  }
}

// A float cast to a narrower integer rounds half to even before its range is checked, on both
// engines: 127.5 is out of TINYINT's range (DuckDB's own cast gave -128) and -128.5 is -128.
TEST_F(BigQueryRows, FloatsCastToNarrowIntegersRoundBeforeTheRangeCheck) {
  expect_request_rows(
      "WITH v := INPUT(DOUBLE) SELECT v, a := TRY_CAST(v AS TINYINT), "
      "b := TRY_CAST(v AS SMALLINT), c := TRY_CAST(v AS INT) "
      "FOR v := BIND_VALUES(ARRAY[127.5e0, -128.5e0, 126.5e0, 32767.5e0, 2147483647.5e0, "
      "NULL::DOUBLE]);",
      {"V", "A", "B", "C"},
      {"127.5|NULL|128|128", "-128.5|-128|-128|-128", "126.5|126|126|126",
       "32767.5|NULL|NULL|32768", "2147483647.5|NULL|NULL|NULL", "NULL|NULL|NULL|NULL"});
}

// Inputs of the narrower integer types are BigQuery's one integer type there, through both
// emitters: they mix with a wider literal and in arrays as on DuckDB, and a narrowing cast still
// checks its range.
TEST_F(BigQueryRows, NarrowIntegerInputsAreIntegersOfBigQuerysOneType) {
  expect_request_rows(
      "WITH v := INPUT(INT) SELECT v, a := COALESCE(v, 5000000000), "
      "b := IF(v > 1::INT, ARRAY[v], ARRAY[5000000000]), c := TRY_CAST(v AS SMALLINT), "
      "d := TRY_CAST(v AS TINYINT) "
      "FOR v := BIND_VALUES(ARRAY[1::INT, 300::INT, 40000::INT, NULL::INT]);",
      {"V", "A", "B", "C", "D"},
      {"1|1|[5000000000]|1|1", "300|300|[300]|300|NULL", "40000|40000|[40000]|NULL|NULL",
       "NULL|5000000000|[5000000000]|NULL|NULL"});
}

} // namespace
// REGEX_EXTRACT_FIRST of a pattern or a group read from a column, groups and no match included:
// BigQuery takes the whole pattern as one group of its own, as DuckDB does for a group that is
// no constant (its extract takes none).
TEST_F(BigQueryRows, RegexExtractFirstOfAPatternOrAGroupFromAColumn) {
  expect_rows({{"REGEX_EXTRACT_FIRST('abc123def', v)",
                "VARCHAR",
                "'[0-9]+', '([a-z])([0-9])', NULL::VARCHAR, 'zz'",
                {"[0-9]+|123", "([a-z])([0-9])|c1", "NULL|NULL", "zz|"}},
               {"REGEX_EXTRACT_FIRST('abc123def', '([a-z]+)([0-9]+)', v)",
                "BIGINT",
                "0, 1, 2, NULL::BIGINT",
                {"0|abc123", "1|abc", "2|123", "NULL|NULL"}}});
}

// ARRAY_MERGE pads a NULL array as an empty one among others, and is NULL when every array is
// NULL, on both emitters.
TEST_F(BigQueryRows, ArrayMergeCountsANullArrayAsEmpty) {
  const std::string query =
      "WITH i := INPUT(BIGINT), a := INPUT(ARRAY<ROW<x BIGINT>>), b := INPUT(ARRAY<ROW<y "
      "VARCHAR>>) SELECT i, m := ARRAY_MERGE(a, b) FOR (i, a, b) := BIND_VALUES(ARRAY["
      "ROW(1, ARRAY[ROW(1 AS x), ROW(2 AS x)], ARRAY[ROW('p' AS y)]), "
      "ROW(2, NULL::ARRAY<ROW<x BIGINT>>, ARRAY[ROW('q' AS y)]), "
      "ROW(3, NULL::ARRAY<ROW<x BIGINT>>, NULL::ARRAY<ROW<y VARCHAR>>), "
      "ROW(4, ARRAY[]::ARRAY<ROW<x BIGINT>>, NULL::ARRAY<ROW<y VARCHAR>>)]);";
  expect_request_rows(
      query, {"I", "M"},
      {"1|[{'x': 1, 'y': p}, {'x': 2, 'y': NULL}]", "2|[{'x': NULL, 'y': q}]", "3|NULL", "4|[]"});
}

// ARRAY_MERGE over the merge of two others names each array once on both emitters: three merges
// nested take about three times the SQL of one, and give DuckDB's rows on BigQuery.
TEST_F(BigQueryRows, NestedArrayMergesNameEachArrayOnce) {
  const std::string inputs =
      "WITH i := INPUT(BIGINT), a := INPUT(ARRAY<ROW<x BIGINT>>), b := INPUT(ARRAY<ROW<y "
      "VARCHAR>>), c := INPUT(ARRAY<ROW<z BIGINT>>), d := INPUT(ARRAY<ROW<w BIGINT>>) ";
  const std::string bound =
      " FOR (i, a, b, c, d) := BIND_VALUES(ARRAY["
      "ROW(1, ARRAY[ROW(1 AS x), ROW(2 AS x)], ARRAY[ROW('p' AS y)], ARRAY[ROW(7 AS z)], "
      "ARRAY[ROW(8 AS w), ROW(9 AS w), ROW(10 AS w)]), "
      "ROW(2, NULL::ARRAY<ROW<x BIGINT>>, ARRAY[ROW('q' AS y)], NULL::ARRAY<ROW<z BIGINT>>, "
      "ARRAY[NULL::ROW(w BIGINT)]), "
      "ROW(3, NULL::ARRAY<ROW<x BIGINT>>, NULL::ARRAY<ROW<y VARCHAR>>, "
      "NULL::ARRAY<ROW<z BIGINT>>, NULL::ARRAY<ROW<w BIGINT>>)]);";
  expect_request_rows(
      inputs + "SELECT i, m := ARRAY_MERGE(ARRAY_MERGE(ARRAY_MERGE(a, b), c), d)" + bound,
      {"I", "M"},
      {"1|[{'x': 1, 'y': p, 'z': 7, 'w': 8}, {'x': 2, 'y': NULL, 'z': NULL, 'w': 9}, {'x': NULL, "
       "'y': NULL, 'z': NULL, 'w': 10}]",
       "2|[NULL]", "3|NULL"});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(emitter == SqlEmitter::JINJA ? "template" : "syntax tree");
    // Counted without blanks, which grow with the depth of indentation.
    const auto size = [&](const std::string& merge) {
      const std::string text = ts::compile_request(inputs + "SELECT i, m := " + merge + bound,
                                                   LanguageEnum::BIGQUERY, emitter);
      return text.size() - std::count_if(text.begin(), text.end(), [](char ch) {
               return std::isspace(static_cast<unsigned char>(ch));
             });
    };
    const std::size_t base = size("a");
    const std::size_t one = size("ARRAY_MERGE(a, b)") - base;
    const std::size_t three = size("ARRAY_MERGE(ARRAY_MERGE(ARRAY_MERGE(a, b), c), d)") - base;
    EXPECT_LT(three, 4 * one);
  }
}

// A NULL row merged with others makes the merge NULL; a NULL element of an array of rows stays a
// NULL element through CARRY, and makes its merged row NULL in ARRAY_MERGE, where the positions
// past a shorter array's end (a NULL array's among them) give that array's fields NULL. A row
// whose fields are NULL keeps them. Bound columns, on both engines through both emitters.
TEST_F(BigQueryRows, NullRowsStayNullThroughMergeCarryAndArrayMerge) {
  const std::string inputs =
      "WITH i := INPUT(BIGINT), x := INPUT(ROW(n BIGINT, s VARCHAR)), y := INPUT(ROW(d DOUBLE)), "
      "a := INPUT(ARRAY<ROW<n BIGINT>>), b := INPUT(ARRAY<ROW<d DOUBLE>>) ";
  const std::string bound =
      " FOR (i, x, y, a, b) := BIND_VALUES(ARRAY["
      "ROW(1, ROW(1 AS n, 'p' AS s), ROW(1.5e0 AS d), ARRAY[ROW(1 AS n), NULL::ROW(n BIGINT)], "
      "ARRAY[ROW(2.5e0 AS d)]), "
      "ROW(2, NULL::ROW(n BIGINT, s VARCHAR), ROW(2.5e0 AS d), ARRAY[ROW(2 AS n)], "
      "ARRAY[NULL::ROW(d DOUBLE), ROW(3.5e0 AS d)]), "
      "ROW(3, ROW(NULL::BIGINT AS n, NULL::VARCHAR AS s), NULL::ROW(d DOUBLE), "
      "NULL::ARRAY<ROW<n BIGINT>>, ARRAY[ROW(4.5e0 AS d)]), "
      "ROW(4, ROW(NULL::BIGINT AS n, NULL::VARCHAR AS s), ROW(NULL::DOUBLE AS d), "
      "ARRAY[ROW(NULL::BIGINT AS n)], NULL::ARRAY<ROW<d DOUBLE>>)]);";
  const std::string query = inputs +
                            "SELECT i, m := MERGE(x, y), c := CARRY(i AS k INTO a), "
                            "am := ARRAY_MERGE(a, b)" +
                            bound;
  const std::vector<std::string> rows = {
      "1|{'n': 1, 's': p, 'd': 1.5}|[{'n': 1, 'k': 1}, NULL]|[{'n': 1, 'd': 2.5}, NULL]",
      "2|NULL|[{'n': 2, 'k': 2}]|[NULL, {'n': NULL, 'd': 3.5}]",
      "3|NULL|NULL|[{'n': NULL, 'd': 4.5}]",
      "4|{'n': NULL, 's': NULL, 'd': NULL}|[{'n': NULL, 'k': 4}]|[{'n': NULL, 'd': NULL}]"};
  const std::string columns = "CAST(q.I AS VARCHAR), CAST(q.M AS VARCHAR), CAST(q.C AS VARCHAR), "
                              "CAST(q.AM AS VARCHAR)";
  EXPECT_EQ(ts::rows_on_both_emitters(query, columns, {"default"}), sorted(rows));
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION})
      EXPECT_NO_THROW(ts::compile_request(query, language, emitter));
  const std::string merges =
      inputs + "SELECT i, m := MERGE(x, y), mm := MERGE(MERGE(x, y), ROW(i AS j))" + bound;
  const std::vector<std::string> merged = {
      "1|{'n': 1, 's': p, 'd': 1.5}|{'n': 1, 's': p, 'd': 1.5, 'j': 1}", "2|NULL|NULL",
      "3|NULL|NULL",
      "4|{'n': NULL, 's': NULL, 'd': NULL}|{'n': NULL, 's': NULL, 'd': NULL, 'j': 4}"};
  expect_request_rows(query, {"I", "M", "C", "AM"}, rows);
  expect_request_rows(merges, {"I", "M", "MM"}, merged);
}

} // namespace tarnvale::translator::functions::sql
