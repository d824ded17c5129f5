// Inline CSV and TSV sources bound in whole requests: an empty field is the empty text in a text
// column and NULL in a column of any other type, on every back end, at every optimisation level.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"

namespace tarnvale::translator {
namespace {

namespace ts = functions::sql::testing_support;
using Rows = std::vector<std::string>;

class InlineSourceRequests : public ts::CatalogueRequestTest {};

constexpr const char* kHead =
    "WITH\n    a := INPUT(BIGINT),\n    b := INPUT(DOUBLE),\n    c := INPUT(VARCHAR),\n"
    "    d := INPUT(DATE),\n    g := INPUT(BOOLEAN),\n    n := a + 1\nSELECT\n    a, n, b, c, d, "
    "g\nFOR\n    (a, b, c, d, g) := BIND_COLUMNS(a, b, c, d, g FROM ";

// A full row, a row of empty fields but the key's, a row of blank fields, and a full row last (a
// payload's last line loses its trailing blanks).
const std::string kCsv = std::string(kHead) +
                         "CSV(a,b,c,d,g\n1,2.5,x,2024-01-02,true\n2,,,,\n,,  ,  , \n"
                         "3,0.5,y,2024-01-03,false\n));";
const std::string kTsv = std::string(kHead) +
                         "TSV(a\tb\tc\td\tg\n1\t2.5\tx\t2024-01-02\ttrue\n2\t\t\t\t\n"
                         "3\t0.5\ty\t2024-01-03\tfalse\n));";

TEST_F(InlineSourceRequests, AnEmptyFieldIsNullButInATextColumn) {
  const Rows full = {"1|2|2.5|x|2024-01-02|true", "3|4|0.5|y|2024-01-03|false"};
  Rows csv = full, tsv = full;
  csv.push_back("2|3|NULL||NULL|NULL");
  csv.push_back("NULL|NULL|NULL||NULL|NULL");
  tsv.push_back("2|3|NULL||NULL|NULL");
  std::sort(csv.begin(), csv.end());
  std::sort(tsv.begin(), tsv.end());
  const std::string columns = "q.A, q.N, q.B, q.C, q.D, q.G";
  EXPECT_EQ(ts::rows_on_both_emitters(kCsv, columns), csv);
  EXPECT_EQ(ts::rows_on_both_emitters(kTsv, columns), tsv);
  // The NULLs in the first row: BigQuery typed the array of rows from a bare NULL, an INT64,
  // and found no type for it beside the texts of the next row.
  const std::string first =
      std::string(kHead) + "CSV(a,b,c,d,g\n2,,,,\n1,2.5,x,2024-01-02,true\n));";
  const Rows first_rows = {"1|2|2.5|x|2024-01-02|true", "2|3|NULL||NULL|NULL"};
  EXPECT_EQ(ts::rows_on_both_emitters(first, columns), first_rows);
  const std::vector<std::string> names = {"A", "N", "B", "C", "D", "G"};
  ts::expect_rows_on_duckdb_and_bigquery(
      {{kCsv, names, csv}, {kTsv, names, tsv}, {first, names, first_rows}});
  ts::expect_rows_on_trino_read_into_duckdb(
      {{kCsv, names, csv}, {kTsv, names, tsv}, {first, names, first_rows}});
}

// A column of arrays or rows has no empty text either: its empty field is NULL too.
TEST_F(InlineSourceRequests, AnEmptyFieldOfAnArrayOrARowColumnIsNull) {
  const std::string query =
      "WITH\n    k := INPUT(BIGINT),\n    v := INPUT(ARRAY<BIGINT>),\n    r := INPUT(ROW<x "
      "BIGINT>)\nSELECT\n    k, v, r, z := v IS NULL AND r IS NULL\nFOR\n    (k, v, r) := "
      "BIND_COLUMNS(k, v, r FROM TSV(k\tv\tr\n2\t\t\n1\t[1, 2]\t{'x': 3}\n));";
  const Rows rows = {"1|[1, 2]|{'x': 3}|false", "2|NULL|NULL|true"};
  EXPECT_EQ(ts::rows_on_both_emitters(query, "q.K, CAST(q.V AS VARCHAR), CAST(q.R AS VARCHAR), q.Z",
                                      {"none", "flat_collapsed_opt"}),
            rows);
  ts::expect_rows_on_duckdb_and_bigquery({{query, {"K", "Z"}, {"1|false", "2|true"}}});
}

// JSON writes a missing value as null: an empty text where a number, a date or an array belongs is
// refused at the source, on every back end, where the database would refuse it only when the
// query runs. In a text column it stays the empty text.
TEST_F(InlineSourceRequests, AnEmptyJsonTextOutsideATextColumnIsRefusedAtTheSource) {
  for (const char* type : {"BIGINT", "DATE", "ARRAY<BIGINT>"}) {
    const std::string query = std::string("WITH\n    a := INPUT(") + type +
                              ")\nSELECT\n    a\nFOR\n    a := BIND_COLUMNS(a FROM JSON([{\"a\": "
                              "null}, {\"a\": \"\"}]));";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(query, "BIND_COLUMNS",
                                     "EXTERNAL-COLUMNS-JSON-VALUE-NOT-OF-TYPE",
                                     std::string("EXTERNAL_COLUMNS() JSON value \"\" of key 'a' is "
                                                 "no ") +
                                         type + "; write null for a missing value");
    for (shared::LanguageEnum language :
         {shared::LanguageEnum::TRINO, shared::LanguageEnum::BIGQUERY})
      for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
        try {
          ts::compile_request(query, language, emitter);
          ADD_FAILURE() << "compiles";
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "EXTERNAL-COLUMNS-JSON-VALUE-NOT-OF-TYPE");
        }
  }
  const std::string text = "WITH\n    c := INPUT(VARCHAR)\nSELECT\n    c\nFOR\n    c := "
                           "BIND_COLUMNS(c FROM JSON([{\"c\": \"\"}, {\"c\": null}]));";
  EXPECT_EQ(ts::rows_on_both_emitters(text, "q.C"), (Rows{"", "NULL"}));
  // No SQL text holds U+0000: the database ended the literal there and refused the query.
  const std::string head = "WITH\n    c := INPUT(VARCHAR)\nSELECT\n    c\nFOR\n    c := "
                           "BIND_COLUMNS(c FROM ";
  ts::expect_refused_where_written(
      head + "JSON([{\"c\": \"a\\u0000b\"}]));", "BIND_COLUMNS",
      "EXTERNAL-COLUMNS-JSON-NUL-CHARACTER",
      "EXTERNAL_COLUMNS() JSON value of key 'c' holds the character U+0000 (\\u0000), which no "
      "SQL text can hold");
  ts::expect_refused_where_written(
      head + "JSON([{\"c\": [\"\\u0000\"]}]));", "BIND_COLUMNS",
      "EXTERNAL-COLUMNS-JSON-NUL-CHARACTER",
      "EXTERNAL_COLUMNS() JSON value of key 'c' holds the character U+0000 (\\u0000), which no "
      "SQL text can hold");
  ts::expect_refused_where_written(head + "CSV(c\na" + std::string(1, '\0') + "b));",
                                   "BIND_COLUMNS", "EXTERNAL-COLUMNS-INLINE-NUL-CHARACTER",
                                   "EXTERNAL_COLUMNS() inline CSV value of column 'c' holds the "
                                   "character U+0000, which no SQL text can hold");
  // Nor half a surrogate pair: the decoder wrote U+FFFD for it, a character the payload never
  // held. A whole pair is one character.
  ts::expect_refused_where_written(head + "JSON([{\"c\": \"a\\ud800b\"}]));", "BIND_COLUMNS",
                                   "EXTERNAL-COLUMNS-JSON-PARSE-ERROR",
                                   "decoder reported: the escape \\ud800 is half a surrogate pair "
                                   "without its other half");
  EXPECT_EQ(ts::rows_on_both_emitters(head + "JSON([{\"c\": \"\\ud83d\\ude00\"}]));", "q.C"),
            (Rows{"\U0001F600"}));
}

// A written JSON value its column cannot hold (a text that is no number, a fraction or a number
// out of range in an integer column, a text no database reads as a boolean) is refused at the
// source on every back end; DuckDB rounded 1.5 into an integer column where BigQuery failed.
// BigQuery reads a boolean only from true and false: 't' and 1 are refused for it alone. What fits
// keeps its value, a whole number written 2.0 included, NULL rows beside it.
TEST_F(InlineSourceRequests, AJsonValueThatDoesNotFitItsColumnIsRefusedAtTheSource) {
  struct Case {
    const char* type;
    const char* json;
    bool bigquery_only;
  };
  const Case cases[] = {
      {"BIGINT", "\"abc\"", false},
      {"BIGINT", "1.5", false},
      {"INT", "\"1.5\"", false},
      {"INT", "3000000000", false},
      {"SMALLINT", "\"40000\"", false},
      {"TINYINT", "300", false},
      {"BIGINT", "true", false},
      {"DOUBLE", "\"abc\"", false},
      {"DECIMAL(5, 2)", "\"x\"", false},
      {"BOOLEAN", "\"abc\"", false},
      {"BOOLEAN", "2", false},
      {"BOOLEAN", "\" true\"", false},
      {"BOOLEAN", "\"t\"", true},
      {"BOOLEAN", "1", true},
      {"DECIMAL(5, 2)", "12345", false},
      {"DECIMAL(5, 2)", "999.995", false},
      {"DECIMAL(5, 2)", "\"1e5\"", false},
      {"DECIMAL(5, 2)", "\"inf\"", false},
      {"DECIMAL(5, 2)", "false", false},
      {"DATE", "\"abc\"", false},
      {"DATE", "\"2024-02-30\"", false},
      {"DATE", "\"2023-02-29\"", false},
      {"DATE", "\"2024-01-02 10:00:00\"", false},
      {"DATE", "20240102", false},
      {"TIMESTAMP", "\"2024-01-02 24:00:01\"", false},
      {"TIMESTAMP", "\"2024-13-01 10:00:00\"", false},
      {"TIMESTAMP", "\"2024-01-02 10:60\"", false},
      {"TIMESTAMP", "\"2024-01-02 10:00:00 !\"", false},
      {"TIMESTAMP", "\"abc\"", false},
      {"TIMESTAMP", "\"2024-01-02 10:00:00+02:00\"", false},
      {"TIMESTAMP", "\"2024-01-02 10:00:00 Europe/Paris\"", false},
      {"TIMESTAMP", "\"2024-01-02 10:00:00.1234567\"", false},
      {"INTERVAL", "\"abc\"", false},
      {"INTERVAL", "3", false},
  };
  for (const Case& c : cases) {
    const std::string query = std::string("WITH\n    a := INPUT(") + c.type +
                              ")\nSELECT\n    a\nFOR\n    a := BIND_COLUMNS(a FROM JSON([{\"a\": "
                              "null}, {\"a\": " +
                              c.json + "}]));";
    SCOPED_TRACE(query);
    std::string shown = c.type;
    std::erase(shown, ' ');
    const std::string message =
        std::string("EXTERNAL_COLUMNS() JSON value ") + c.json + " of key 'a' is no " + shown;
    if (!c.bigquery_only)
      ts::expect_refused_where_written(query, "BIND_COLUMNS",
                                       "EXTERNAL-COLUMNS-JSON-VALUE-NOT-OF-TYPE", message);
    for (shared::LanguageEnum language :
         {shared::LanguageEnum::TRINO, shared::LanguageEnum::BIGQUERY})
      for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
        try {
          ts::compile_request(query, language, emitter);
          if (!c.bigquery_only || language == shared::LanguageEnum::BIGQUERY)
            ADD_FAILURE() << "compiles for " << shared::member_name(language);
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "EXTERNAL-COLUMNS-JSON-VALUE-NOT-OF-TYPE") << e.message;
          EXPECT_NE(e.message.find(message), std::string::npos) << e.message;
        }
  }
  const std::string fits =
      "WITH\n    k := INPUT(BIGINT),\n    n := INPUT(INT),\n    d := INPUT(DOUBLE),\n    b := "
      "INPUT(BOOLEAN)\nSELECT\n    k, n, d, b\nFOR\n    (k, n, d, b) := BIND_COLUMNS(k, n, d, b "
      "FROM JSON([{\"k\": 1, \"n\": 2.0, \"d\": \"1.5\", \"b\": \"TRUE\"}, {\"k\": 2, \"n\": "
      "\"12\", "
      "\"d\": 3, \"b\": false}, {\"k\": 3, \"n\": null, \"d\": null, \"b\": null}]));";
  const std::vector<ts::RequestRowsCase> rows = {
      {fits, {"K", "N", "D", "B"}, {"1|2|1.5|true", "2|12|3.0|false", "3|NULL|NULL|NULL"}}};
  ts::expect_rows_on_duckdb_and_bigquery(rows);
  ts::expect_rows_on_trino_read_into_duckdb(rows);
}

// A JSON number no double holds read as infinity, which the column then held in silence: it is
// refused where the payload is written, in any column and nested in an array or an object, on
// every back end. The named constant Infinity is what its writer asked for; a number too small
// is 0. An array in a DECIMAL column goes to the database's cast as in any other number column
// (the exact reading of its numbers had no JSON text: an internal error).
TEST_F(InlineSourceRequests, AJsonNumberNoDoubleHoldsIsRefusedAtTheSource) {
  struct Case {
    const char* type;
    const char* json;
    const char* at;
  };
  const Case cases[] = {
      {"DOUBLE", "1e400", "line 1 column 21 (char 20)"},
      {"VARCHAR", "-1e400", "line 1 column 21 (char 20)"},
      {"DECIMAL(10, 2)", "1.8e308", "line 1 column 21 (char 20)"},
      {"ARRAY<DOUBLE>", "[1.5, 1e400]", "line 1 column 27 (char 26)"},
      {"ROW<x DOUBLE>", "{\"x\": 2E+999}", "line 1 column 27 (char 26)"},
  };
  for (const Case& c : cases) {
    const std::string query = std::string("WITH\n    a := INPUT(") + c.type +
                              ")\nSELECT\n    a\nFOR\n    a := BIND_COLUMNS(a FROM JSON([{\"a\": "
                              "null}, {\"a\": " +
                              c.json + "}]));";
    SCOPED_TRACE(query);
    const std::string message = std::string("EXTERNAL_COLUMNS() inline JSON is not valid JSON; "
                                            "decoder reported: Number out of range: ") +
                                c.at;
    ts::expect_refused_where_written(query, "BIND_COLUMNS", "EXTERNAL-COLUMNS-JSON-PARSE-ERROR",
                                     message);
    for (shared::LanguageEnum language :
         {shared::LanguageEnum::TRINO, shared::LanguageEnum::BIGQUERY,
          shared::LanguageEnum::DATAFUSION})
      for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
        try {
          ts::compile_request(query, language, emitter);
          ADD_FAILURE() << "compiles for " << shared::member_name(language);
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "EXTERNAL-COLUMNS-JSON-PARSE-ERROR") << e.message;
        }
  }
  const std::string kept =
      "WITH\n    k := INPUT(BIGINT),\n    d := INPUT(DOUBLE),\n    t := INPUT(DOUBLE)\nSELECT\n "
      "   k, d, t\nFOR\n    (k, d, t) := BIND_COLUMNS(k, d, t FROM JSON([{\"k\": 1, \"d\": "
      "Infinity, \"t\": 1e-400}, {\"k\": 2, \"d\": 1.7976931348623157e308, \"t\": null}]));";
  EXPECT_EQ(ts::rows_on_both_emitters(kept, "q.K, q.D, q.T", {"none", "flat_collapsed_opt"}),
            (Rows{"1|inf|0.0", "2|1.7976931348623157e+308|NULL"}));
  const std::string decimal_array =
      "WITH\n    a := INPUT(DECIMAL(10, 2))\nSELECT\n    a\nFOR\n    a := BIND_COLUMNS(a FROM "
      "JSON([{\"a\": [1.5]}]));";
  for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    const std::string sql =
        ts::compile_request(decimal_array, shared::LanguageEnum::DUCKDB, emitter);
    const auto answer = ts::duckdb_rows("SELECT * FROM (" + sql + ")");
    ASSERT_EQ(answer.size(), 1u) << sql;
    EXPECT_NE(answer.front().find("error: Conversion Error"), std::string::npos) << answer.front();
  }
}

// A CSV or TSV number past the largest double is refused in a float column as JSON's is, on
// every back end: it read as an infinity the text never wrote. "inf" itself, the largest double
// and a text column holding the same characters keep their values, a NULL row beside them.
TEST_F(InlineSourceRequests, ADelimitedNumberOutOfRangeIsRefusedAtTheSource) {
  for (const char* cell : {"1e400", "-1E+999", "2e308"}) {
    const std::string query = std::string("WITH\n    a := INPUT(DOUBLE)\nSELECT\n    a\nFOR\n    "
                                          "a := BIND_COLUMNS(a FROM CSV(a\n") +
                              cell + "));";
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(query, "BIND_COLUMNS",
                                     "EXTERNAL-COLUMNS-INLINE-VALUE-NOT-OF-TYPE",
                                     std::string("EXTERNAL_COLUMNS() inline CSV value '") + cell +
                                         "' of column 'a' is no DOUBLE: Number out of range");
    for (shared::LanguageEnum language :
         {shared::LanguageEnum::TRINO, shared::LanguageEnum::BIGQUERY,
          shared::LanguageEnum::DATAFUSION})
      for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
        try {
          ts::compile_request(query, language, emitter);
          ADD_FAILURE() << "compiles for " << shared::member_name(language);
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "EXTERNAL-COLUMNS-INLINE-VALUE-NOT-OF-TYPE") << e.message;
        }
  }
  const std::string kept =
      "WITH\n    k := INPUT(BIGINT),\n    d := INPUT(DOUBLE),\n    t := INPUT(VARCHAR)\nSELECT\n "
      "   k, d, t\nFOR\n    (k, d, t) := BIND_COLUMNS(k, d, t FROM CSV(k,d,t\n1,inf,1e400\n2,"
      "1.7976931348623157e308,\n3,,x));";
  EXPECT_EQ(ts::rows_on_both_emitters(kept, "q.K, q.D, q.T"),
            (Rows{"1|inf|1e400", "2|1.7976931348623157e+308|", "3|NULL|x"}));
}

// A decimal that fits its column is written with the column's fraction digits, rounded half away
// from zero, so that an exponent or a rounding reads alike everywhere; a day is written
// YYYY-MM-DD, which the serving runtime, reading a day from its first ten characters, needs. A
// decimal key is both selected and summed over a grouping, beside a NULL row. A JSON number keeps
// every digit a wide decimal holds: read as a double it lost those past 17.
TEST_F(InlineSourceRequests, ADecimalOrADayThatFitsItsColumnReadsAlikeOnEveryBackEnd) {
  const std::string query =
      "WITH\n    k := INPUT(BIGINT),\n    a := INPUT(DECIMAL(5, 2)),\n    d := INPUT(DATE),\n"
      "    s := INPUT(TIMESTAMP),\n    w := a * 2\nSELECT\n    k, a, w, d, s\nFOR\n    (k, a, d, "
      "s) := BIND_COLUMNS(k, a, d, s FROM JSON([{\"k\": 1, \"a\": 999.994, \"d\": \"2024-2-29\", "
      "\"s\": \"2024-01-02T23:59:59.5Z\"}, {\"k\": 2, \"a\": -1.235, \"d\": \"2024-01-02\", "
      "\"s\": \"2024-1-2 1:02\"}, {\"k\": 3, \"a\": \"1.234e1\", \"d\": null, \"s\": "
      "\"2024-01-02\"}, {\"k\": 4, \"a\": \"-0.0051\", \"d\": null, \"s\": null}, {\"k\": 5, "
      "\"a\": null, \"d\": null, \"s\": null}]));";
  const std::vector<ts::RequestRowsCase> rows = {
      {query,
       {"K", "A", "W", "D"},
       {"1|999.99|1999.98|2024-02-29", "2|-1.24|-2.48|2024-01-02", "3|12.34|24.68|NULL",
        "4|-0.01|-0.02|NULL", "5|NULL|NULL|NULL"}}};
  const std::string wide =
      "WITH\n    k := INPUT(BIGINT),\n    d := INPUT(DECIMAL(30, 8))\nSELECT\n "
      "   k, d\nFOR\n    (k, d) := BIND_COLUMNS(k, d FROM JSON([{\"k\": 1, \"d\": "
      "12345678901234567890.01234567}, {\"k\": 2, \"d\": -0.12345678}, {\"k\": "
      "3, \"d\": null}]));";
  const std::vector<ts::RequestRowsCase> exact = {
      {wide, {"K", "D"}, {"1|12345678901234567890.01234567", "2|-0.12345678", "3|NULL"}}};
  ts::expect_rows_on_duckdb_and_bigquery(rows);
  ts::expect_rows_on_duckdb_and_bigquery(exact);
  ts::expect_rows_on_trino_read_into_duckdb(rows);
  ts::expect_rows_on_trino_read_into_duckdb(exact);
  ts::expect_rows_on_serving_in_duckdb(exact);
  ts::expect_serving_rows_read_into_duckdb(query, "q.K, q.A, q.W, q.D, q.S",
                                           {"1|999.99|1999.98|2024-02-29|2024-01-02 23:59:59.5",
                                            "2|-1.24|-2.48|2024-01-02|2024-01-02 01:02:00",
                                            "3|12.34|24.68|NULL|2024-01-02 00:00:00",
                                            "4|-0.01|-0.02|NULL|NULL", "5|NULL|NULL|NULL|NULL"});
}

// An interval text is written in the form its back end reads: DuckDB and the serving runtime read
// no ISO-8601 duration, BigQuery reads no amounts in words, and neither reads a time of day alone
// the same way as the other; each row holds one length on every back end.
TEST_F(InlineSourceRequests, AnIntervalTextHoldsOneLengthOnEveryBackEnd) {
  const std::string binding =
      "\nFOR\n    (k, i) := BIND_COLUMNS(k, i FROM JSON([{\"k\": 1, \"i\": \"1 day\"}, {\"k\": 2, "
      "\"i\": \"P1D\"}, {\"k\": 3, \"i\": \"PT1H30M\"}, {\"k\": 4, \"i\": \"-90 minutes\"}, "
      "{\"k\": 5, \"i\": \"02:00:00\"}, {\"k\": 6, \"i\": \"-36:30:00.5\"}, {\"k\": 7, \"i\": "
      "\"3 days 04:05:06.25\"}, {\"k\": 8, \"i\": null}]));";
  const std::string query = "WITH\n    k := INPUT(BIGINT),\n    i := INPUT(INTERVAL),\n    m := "
                            "INTERVAL_TO_MS(i)\nSELECT\n    k, i, m" +
                            binding;
  const Rows rows = {"1|86400000", "2|86400000",   "3|5400000",   "4|-5400000",
                     "5|7200000",  "6|-131400500", "7|273906250", "8|NULL"};
  ts::expect_rows_on_duckdb_and_bigquery({{query, {"K", "M"}, rows}});
  ts::expect_rows_on_trino_read_into_duckdb({{query, {"K", "M"}, rows}});
  // The runtime's milliseconds of an interval are no DuckDB function: its interval itself is
  // compared, as DuckDB's text of it.
  ts::expect_serving_rows_read_into_duckdb(
      "WITH\n    k := INPUT(BIGINT),\n    i := INPUT(INTERVAL)\nSELECT\n    k, i" + binding,
      "q.K, CAST(q.I AS VARCHAR)",
      {"1|1 day", "2|1 day", "3|01:30:00", "4|-01:30:00", "5|02:00:00", "6|-36:30:00.5",
       "7|3 days 04:05:06.25", "8|NULL"});
}

// A CSV or TSV field its column cannot hold is refused at the source as a JSON value is, under
// the inline formats' own code: a text in a BIGINT column, 1.5 in an integer one, a day that does
// not exist or a number past a DECIMAL failed only when the query ran. 'yes' is a boolean DuckDB
// alone reads, refused for Trino and BigQuery.
TEST_F(InlineSourceRequests, ADelimitedFieldThatDoesNotFitItsColumnIsRefusedAtTheSource) {
  struct Case {
    const char* type;
    const char* field;
    bool duckdb_reads;
  };
  const Case cases[] = {
      {"BIGINT", "abc", false},
      {"INT", "1.5", false},
      {"SMALLINT", "40000", false},
      {"DOUBLE", "x1", false},
      {"DECIMAL(5, 2)", "12345", false},
      {"DATE", "2024-02-30", false},
      {"DATE", "abc", false},
      {"TIMESTAMP", "2024-01-02 24:00:01", false},
      {"INTERVAL", "abc", false},
      {"BOOLEAN", "maybe", false},
      {"BOOLEAN", "yes", true},
  };
  for (const Case& c : cases)
    for (const char* format : {"CSV", "TSV"}) {
      const char* sep = std::string_view(format) == "CSV" ? "," : "\t";
      const std::string query =
          std::string("WITH\n    k := INPUT(BIGINT),\n    a := INPUT(") + c.type +
          ")\nSELECT\n    k, a\nFOR\n    (k, a) := BIND_COLUMNS(k, "
          "a FROM " +
          format + "(k" + sep + "a\n1" + sep + "\n2" + sep + c.field + "\n));";
      SCOPED_TRACE(query);
      std::string shown = c.type;
      std::erase(shown, ' ');
      const std::string message = std::string("EXTERNAL_COLUMNS() inline ") + format + " value '" +
                                  c.field + "' of column 'a' is no " + shown;
      if (!c.duckdb_reads)
        ts::expect_refused_where_written(query, "BIND_COLUMNS",
                                         "EXTERNAL-COLUMNS-INLINE-VALUE-NOT-OF-TYPE", message);
      for (shared::LanguageEnum language :
           {shared::LanguageEnum::TRINO, shared::LanguageEnum::BIGQUERY})
        for (shared::SqlEmitter emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT})
          try {
            ts::compile_request(query, language, emitter);
            ADD_FAILURE() << "compiles for " << shared::member_name(language);
          } catch (const shared::UserException& e) {
            EXPECT_EQ(e.code, "EXTERNAL-COLUMNS-INLINE-VALUE-NOT-OF-TYPE") << e.message;
            EXPECT_NE(e.message.find(message), std::string::npos) << e.message;
          }
    }
  const std::string yes = "WITH\n    k := INPUT(BIGINT),\n    g := INPUT(BOOLEAN)\nSELECT\n    "
                          "k, g\nFOR\n    (k, g) := BIND_COLUMNS(k, g FROM CSV(k,g\n1,\n2,yes\n));";
  EXPECT_EQ(ts::rows_on_both_emitters(yes, "q.K, q.G"), (Rows{"1|NULL", "2|true"}));
}

// What fits keeps its value on every back end, written as the JSON values are: a decimal rounded
// to its column's digits, a day YYYY-MM-DD, a time with its seconds, an interval in the back end's
// own form; an empty field stays NULL.
TEST_F(InlineSourceRequests, ADelimitedFieldThatFitsItsColumnReadsAlikeOnEveryBackEnd) {
  const std::string query =
      "WITH\n    k := INPUT(BIGINT),\n    a := INPUT(DECIMAL(5, 2)),\n    d := INPUT(DATE),\n"
      "    s := INPUT(TIMESTAMP),\n    i := INPUT(INTERVAL),\n    m := INTERVAL_TO_MS(i),\n"
      "    h := DATE_PART(s, 'hour')\nSELECT\n    k, a, d, m, h\nFOR\n    (k, a, d, s, i) := "
      "BIND_COLUMNS(k, a, "
      "d, s, i FROM CSV(k,a,d,s,i\n1,1.235,2024-2-29,2024-1-2 7:05,P1D\n2,-3.0514e1,2024-01-02,"
      "2024-01-02T23:00:00,1 day\n3,,,,\n));";
  const std::vector<ts::RequestRowsCase> rows = {
      {query,
       {"K", "A", "D", "M", "H"},
       {"1|1.24|2024-02-29|86400000|7", "2|-30.51|2024-01-02|86400000|23",
        "3|NULL|NULL|NULL|NULL"}}};
  ts::expect_rows_on_duckdb_and_bigquery(rows);
  ts::expect_rows_on_trino_read_into_duckdb(rows);
}

// A payload is read to the ")" the parse reads it to and kept as written: a lone apostrophe,
// backquote or "/*" is one character, a ")" inside a quoted field or a JSON string closes
// nothing. Read otherwise, the payload's letters were upper-cased with the request's words. The
// key is both selected and read by another feature.
TEST_F(InlineSourceRequests, APayloadKeepsItsLettersWhateverQuotesItHolds) {
  struct Case {
    std::string source;
    Rows rows;
  };
  // The lone marks are written as characters: the lexers' comparison reads every text of this
  // file, and takes a quote or comment left open in one for a fault of its own.
  const std::string lone = std::string("O") + '\'' + "Brien (x)";
  const std::string marks = std::string("x") + '`' + "y /" + '*' + "z";
  const Case cases[] = {
      {"CSV(k,c\n1," + lone + "\n2," + marks + "\n)", {"1|2|" + lone, "2|3|" + marks}},
      {"CSV(k,c\n1,\"a)b\"\n2,Low\n)", {"1|2|a)b", "2|3|Low"}},
      {"TSV(k\tc\n1\t\"x)\"\n2\tLow\n)", {"1|2|x)", "2|3|Low"}},
      {"JSON([{\"k\": 1, \"c\": \"x)y\"}, {\"k\": 2, \"c\": null}])", {"1|2|x)y", "2|3|NULL"}},
      {"JSON([{\"k\": 1, \"c\": \"(Mixed\"}, {\"k\": 2, \"c\": \"Low\"}])",
       {"1|2|(Mixed", "2|3|Low"}},
      // A JSON string escapes its quote with a backslash: the quote ends no string, and the
      // ")" after it closes nothing. Every escape keeps the character it stands for.
      {"JSON([{\"k\": 1, \"c\": \"a\\\")b\\\\\"}, {\"k\": 2, \"c\": "
       "\"\\\"(Low\\/\\u00e9\\ud83d\\ude00\\\"\"}])",
       {"1|2|a\")b\\", "2|3|\"(Low/\u00e9\U0001F600\""}},
  };
  std::vector<ts::RequestRowsCase> requests;
  for (const Case& c : cases) {
    const std::string query = std::string("WITH\n    k := INPUT(BIGINT),\n    c := "
                                          "INPUT(VARCHAR),\n    n := k + 1\nSELECT\n    k, n, "
                                          "c\nFOR\n    (k, c) := BIND_COLUMNS(k, c FROM ") +
                              c.source + ");";
    SCOPED_TRACE(query);
    EXPECT_EQ(ts::rows_on_both_emitters(query, "q.K, q.N, q.C"), c.rows);
    requests.push_back({query, {"K", "N", "C"}, c.rows});
  }
  ts::expect_rows_on_duckdb_and_bigquery(requests);
  ts::expect_rows_on_trino_read_into_duckdb(requests);
}

// A declared name may hold a quote, doubled inside its double quotes as every quoted name: the
// header field or JSON member it reads holds the quote once. The name was compared with its
// quotes doubled and matched nothing. One feature reads another's bound value.
TEST_F(InlineSourceRequests, ADeclaredNameHoldingAQuoteReadsItsField) {
  const std::string mapped =
      "WITH\n    a := INPUT(BIGINT),\n    s := INLINE_COLUMNS(id BIGINT BIND "
      "TO a, \"it's\" VARCHAR, \"a\"\"b\" BIGINT FROM CSV(id,\"it's\",\"a\"\"b\"\n"
      "1,x,5\n2,,)),\n    c := s[\"it's\"],\n    d := s[\"a\"\"b\"] + "
      "1\nSELECT\n    a, c, d\nFOR\n    a := BIND_VALUES(ARRAY[1, 2, 3]);";
  const std::string json =
      "WITH\n    a := INPUT(BIGINT),\n    c := INPUT(VARCHAR)\nSELECT\n    a, "
      "c\nFOR\n    (a, c) := BIND_COLUMNS(id, \"a\"\"b\" FROM JSON([{\"id\": 1, "
      "\"A\\u0022B\": \"x\"}, {\"id\": 2, \"a\\u0022b\": null}]));";
  // A bare name is upper-cased in full (straße is STRASSE): the header field, JSON member or
  // object key it reads is compared through the same upper case, or straße matched no straße.
  const std::string sharp_s =
      "WITH\n    a := INPUT(BIGINT),\n    r := INPUT(ROW<straße VARCHAR>),\n    s := "
      "INLINE_COLUMNS(id BIGINT BIND TO a, straße VARCHAR FROM CSV(id,Straße\n1,x)),\n    c := "
      "s[straße],\n    d := r[straße]\nSELECT\n    a, c, d\nFOR\n    (a, r) := BIND_COLUMNS(id, "
      "r FROM JSON([{\"id\": 1, \"r\": {\"STRAßE\": \"y\"}}, {\"id\": 2, \"r\": null}]));";
  const std::vector<ts::RequestRowsCase> cases = {
      {mapped, {"A", "C", "D"}, {"1|x|6", "2||NULL", "3|NULL|NULL"}},
      {json, {"A", "C"}, {"1|x", "2|NULL"}},
      {sharp_s, {"A", "C", "D"}, {"1|x|y", "2|NULL|NULL"}},
  };
  EXPECT_EQ(ts::rows_on_both_emitters(mapped, "q.A, q.C, q.D"), cases[0].rows);
  EXPECT_EQ(ts::rows_on_both_emitters(json, "q.A, q.C"), cases[1].rows);
  EXPECT_EQ(ts::rows_on_both_emitters(sharp_s, "q.A, q.C, q.D"), cases[2].rows);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// An object in a row column is read by its fields' names in any case, a field it lacks NULL and
// a member of no field left out, on every back end: DuckDB's cast of the object's text refused a
// member in another case or one the row lacks, where the others gave the row. An array of rows
// holds a row within a row; one feature reads another's bound value.
TEST_F(InlineSourceRequests, AnObjectInARowColumnIsReadByItsFieldsOnEveryBackEnd) {
  const std::string rows = R"(WITH
    k := INPUT(BIGINT),
    v := INPUT(ARRAY<VARCHAR>),
    r := INPUT(ROW<x VARCHAR, y BIGINT>),
    n := CARDINALITY(v)
SELECT
    k, n, x := r[x], y := r[y]
FOR
    (k, v, r) := BIND_COLUMNS(k, v, r FROM JSON([
        {"k": 1, "v": ["it's", "a,b", null], "r": {"x": "q,t", "y": 2}},
        {"k": 2, "v": [], "r": {"X": "up"}},
        {"k": 3, "v": null, "r": null},
        {"k": 4, "v": ["z"], "r": {"x": "w", "extra": 1}}]));)";
  const std::string nested = R"(WITH
    k := INPUT(BIGINT),
    a := INPUT(ARRAY<ROW<"My F" VARCHAR, inner ROW<z BIGINT>>>),
    f := a[1]["My F"],
    g := a[1][inner][z]
SELECT
    k, f, g
FOR
    (k, a) := BIND_COLUMNS(k, a FROM JSON([
        {"k": 1, "a": [{"my f": "it's", "INNER": {"Z": 5}}]},
        {"k": 2, "a": [{"My F": null}]},
        {"k": 3, "a": []}]));)";
  const std::string text = "WITH\n    k := INPUT(BIGINT),\n    r := INPUT(ROW<x VARCHAR, y "
                           "BIGINT>)\nSELECT\n    k, x := r[x]\nFOR\n    (k, r) := BIND_COLUMNS(k, "
                           "r FROM TSV(k\tr\n1\t{'X': up, 'z': 1}\n2\t{'x': 'a b', 'y': 3}));";
  // Texts of arrays and rows keep every character their JSON escapes write: DuckDB's cast read
  // the escapes of the array's text as its own and gave u00e9 for \u00e9.
  const std::string escaped = R"(WITH
    k := INPUT(BIGINT),
    v := INPUT(ARRAY<VARCHAR>),
    r := INPUT(ROW<x VARCHAR>),
    f := v[1],
    l := LENGTH(v[2])
SELECT
    k, f, l, x := r[x]
FOR
    (k, v, r) := BIND_COLUMNS(k, v, r FROM JSON([
        {"k": 1, "v": ["\u00e9è", "a\nb\\c"], "r": {"x": "ü\\"}},
        {"k": 2, "v": ["a\u0022b"], "r": {"x": "[x]"}}]));)";
  const std::vector<ts::RequestRowsCase> cases = {
      {rows, {"K", "N", "X", "Y"}, {"1|3|q,t|2", "2|0|up|NULL", "3|NULL|NULL|NULL", "4|1|w|NULL"}},
      {nested, {"K", "F", "G"}, {"1|it's|5", "2|NULL|NULL", "3|NULL|NULL"}},
      {text, {"K", "X"}, {"1|up", "2|a b"}},
      {escaped, {"K", "F", "L", "X"}, {"1|éè|5|ü\\", "2|a\"b|NULL|[x]"}},
  };
  for (const auto& c : cases) {
    std::string columns;
    for (const auto& column : c.columns)
      columns += (columns.empty() ? "q." : ", q.") + column;
    EXPECT_EQ(ts::rows_on_both_emitters(c.query, columns), c.rows) << c.query;
  }
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_on_serving_in_duckdb(cases);
}

} // namespace
} // namespace tarnvale::translator
