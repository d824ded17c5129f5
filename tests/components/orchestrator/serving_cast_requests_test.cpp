// The serving runtime's casts of a float to an integer. No serving runtime reaches this machine:
// its SQL runs on the examples' DuckDB, whose variadic list constructor stands in for the runtime's
// make_array and whose T[] for its ARRAY<T>; every other construct of these texts means the same
// on both, and the serving parser test reads each text as the runtime would. The runtime's cast
// truncates a float, so its text must make the float whole before the cast.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <regex>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

class ServingCastRequests : public ts::CatalogueRequestTest {};

// The text of each named column of a row, NULL spelled out, names in the case of `language`.
std::string text_of(const std::string& names, LanguageEnum language) {
  std::string out;
  for (char n : names) {
    const char name = language == LanguageEnum::DATAFUSION
                          ? n
                          : static_cast<char>(std::toupper(static_cast<unsigned char>(n)));
    out += (out.empty() ? "" : " || ' ' || ") + std::string("COALESCE(CAST(q.") + name +
           " AS VARCHAR), 'NULL')";
  }
  return out;
}

// The rows of the request on DuckDB and on the serving runtime, both emitters, several levels.
void expect_rows(const std::string& query, const std::string& names,
                 std::vector<std::string> expected, bool from_text = false) {
  std::sort(expected.begin(), expected.end());
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::DATAFUSION})
    for (const char* level : {"default", "none", "flat_collapsed_pruned"})
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        std::string sql = ts::compile_request(query, language, emitter, level);
        SCOPED_TRACE(sql);
        if (language == LanguageEnum::DATAFUSION) {
          sql = std::regex_replace(sql, std::regex(R"(\bmake_array\()", std::regex::icase),
                                   "list_value(");
          sql = std::regex_replace(sql, std::regex(R"(ARRAY<(\w+)>)"), "$1[]");
        }
        auto rows = ts::duckdb_rows("SELECT " + text_of(names, language) + " FROM (" + sql +
                                    ") AS q ORDER BY ALL");
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, expected);
        if (language == LanguageEnum::DATAFUSION && !from_text) {
          // DuckDB's run of the text rounds as DuckDB's cast does: the float reaches the
          // runtime's truncating cast whole.
          EXPECT_FALSE(std::regex_search(
              sql, std::regex(R"(CAST\(\s*"v"\s+AS\s+(BIGINT|SMALLINT|INT|INTEGER)\b)")));
          EXPECT_TRUE(std::regex_search(sql, std::regex(R"(trunc\()", std::regex::icase)));
        }
      }
}

TEST_F(ServingCastRequests, AFloatBecomesAnIntegerHalfToEven) {
  // Two casts of one column, a key both selected and cast, one cast over another's result.
  expect_rows("WITH v := INPUT(DOUBLE) SELECT v, a := CAST(v AS BIGINT), b := TRY_CAST(v AS INT), "
              "c := UNSAFE_CAST(v AS BIGINT), d := CAST(CAST(a AS DOUBLE) / 2e0 AS BIGINT) FOR "
              "v := BIND_VALUES(ARRAY[0.5E0, 1.5E0, 2.5E0, -0.5E0, -2.5E0, -128.5E0, 2.7E0, "
              "-2.7E0, NULL::DOUBLE]);",
              "vabcd",
              {"0.5 0 0 0 0", "1.5 2 2 2 1", "2.5 2 2 2 1", "-0.5 0 0 0 0", "-2.5 -2 -2 -2 -1",
               "-128.5 -128 -128 -128 -64", "2.7 3 3 3 2", "-2.7 -3 -3 -3 -2",
               "NULL NULL NULL NULL NULL"});
  // NaN and an infinity do not convert: NULL for TRY_CAST.
  expect_rows("WITH v := INPUT(DOUBLE) SELECT v, b := TRY_CAST(v AS BIGINT) FOR v := "
              "BIND_VALUES(ARRAY[CAST('NaN' AS DOUBLE), CAST('-Infinity' AS DOUBLE), 3.5E0, "
              "NULL::DOUBLE]);",
              "vb", {"nan NULL", "-inf NULL", "3.5 4", "NULL NULL"});
  // A TINYINT holds -128 to 127: a value past them does not convert.
  expect_rows("WITH v := INPUT(DOUBLE) SELECT v, b := TRY_CAST(v AS TINYINT) FOR v := "
              "BIND_VALUES(ARRAY[200.0E0, 127.4E0, -128.5E0, -129.0E0, NULL::DOUBLE]);",
              "vb", {"200.0 NULL", "127.4 127", "-128.5 -128", "-129.0 NULL", "NULL NULL"});
}

// Only an integer's text becomes an integer, blanks and a sign around decimal digits: DuckDB read
// '1.5' as 2 and '1e2' as 100 where the runtime refuses them; TRY_CAST gives NULL for them.
TEST_F(ServingCastRequests, OnlyAnIntegersTextBecomesAnInteger) {
  expect_rows("WITH v := INPUT(VARCHAR) SELECT v, a := TRY_CAST(v AS BIGINT), "
              "b := TRY_CAST(v AS TINYINT), c := CAST(TRY_CAST(v AS INT) AS DOUBLE) FOR v := "
              "BIND_VALUES(ARRAY['1.5', ' 12 ', '+3', '-0', '1e2', '0x10', '1_000', '', 'abc', "
              "'9223372036854775808', '300', NULL::VARCHAR]);",
              "vabc",
              {"1.5 NULL NULL NULL", " 12  12 12 12.0", "+3 3 3 3.0", "-0 0 0 0.0",
               "1e2 NULL NULL NULL", "0x10 NULL NULL NULL", "1_000 NULL NULL NULL",
               " NULL NULL NULL", "abc NULL NULL NULL", "9223372036854775808 NULL NULL NULL",
               "300 300 NULL 300.0", "NULL NULL NULL NULL"},
              true);
}

// A DECIMAL's, a float's or a date's text passes in the forms DuckDB's cast takes alone, blanks
// around them: the runtime's SQL read by another engine took underscores, a second sign and '/'
// in a date. TRY_CAST gives NULL for any other text; a NULL stays NULL.
TEST_F(ServingCastRequests, DecimalFloatAndDateTextsTakeDuckDbsForms) {
  ts::expect_duckdb_and_serving_rows(
      "WITH v := INPUT(VARCHAR) SELECT v, n := TRY_CAST(v AS DECIMAL(18, 4)), "
      "f := TRY_CAST(v AS DOUBLE), d := TRY_CAST(v AS DATE), c := CAST(n AS DOUBLE) + 1e0 "
      "FOR v := BIND_VALUES(ARRAY[' 1.5 ', '1_000', '+-1', '0x10', '1e3', '2024-01-05 10:00', "
      "'2024/01/05', ' 2024-01-05 ', NULL::VARCHAR]);",
      {" 1.5 |1.5000|1.5|NULL|2.5", "1_000|NULL|NULL|NULL|NULL", "+-1|NULL|NULL|NULL|NULL",
       "0x10|NULL|NULL|NULL|NULL", "1e3|1000.0000|1000.0|NULL|1001.0",
       "2024-01-05 10:00|NULL|NULL|2024-01-05|NULL", "2024/01/05|NULL|NULL|NULL|NULL",
       " 2024-01-05 |NULL|NULL|2024-01-05|NULL", "NULL|NULL|NULL|NULL|NULL"});
}

// The text of a DECIMAL of no integer digits keeps its zero (DuckDB's own text of it is .5), from
// a bound column and from a literal, a list's elements and a row's fields too.
TEST_F(ServingCastRequests, ADecimalOfNoIntegerDigitsIsWrittenWithItsZero) {
  ts::expect_duckdb_and_serving_rows(
      "WITH v := INPUT(VARCHAR), r := CAST(ROW(CAST(v AS DECIMAL(3, 3)) AS f, v AS g, CAST(v AS "
      "DECIMAL(38, 38)) AS h) AS ROW<f VARCHAR, g VARCHAR, h VARCHAR>) SELECT v, a := "
      "CAST(CAST(v AS DECIMAL(3, 3)) AS VARCHAR), "
      "b := TRY_CAST(CAST(v AS DECIMAL(1, 1)) AS VARCHAR), c := CAST(-0.5 AS VARCHAR), "
      "l := CAST(ARRAY(CAST(v AS DECIMAL(3, 3))) AS ARRAY<VARCHAR>), "
      "w := CAST(CAST(v AS DECIMAL(38, 38)) AS VARCHAR), s := r[f], t := r[h] FOR v := "
      "BIND_VALUES(ARRAY['0.5', '-0.05', NULL::VARCHAR]);",
      {"0.5|0.500|0.5|-0.5|[0.500]|0.50000000000000000000000000000000000000|0.500|"
       "0.50000000000000000000000000000000000000",
       "-0.05|-0.050|-0.1|-0.5|[-0.050]|-0.05000000000000000000000000000000000000|-0.050|"
       "-0.05000000000000000000000000000000000000",
       "NULL|NULL|NULL|-0.5|[NULL]|NULL|NULL|NULL"});
  // A list of rows on DuckDB as well (the runtime's own cast of one converts its fields).
  ts::expect_rows_at_every_level(
      {{"WITH v := INPUT(VARCHAR) SELECT v, t := CAST(ARRAY(ROW(CAST(v AS DECIMAL(3, 3)) AS f, v "
        "AS "
        "g)) AS ARRAY<ROW<f VARCHAR, g VARCHAR>>) FOR v := BIND_VALUES(ARRAY['0.5', '-0.05', "
        "NULL::VARCHAR]);",
        {"V", "T"},
        {"0.5|[{'f': 0.500, 'g': 0.5}]", "-0.05|[{'f': -0.050, 'g': -0.05}]",
         "NULL|[{'f': NULL, 'g': NULL}]"}}});
}

// A timestamp's text takes the forms DuckDB's cast takes as well, an offset or UTC after the
// seconds left aside as DuckDB's cast leaves it (the runtime's would apply it); one cast over
// another's result, a NULL kept NULL.
TEST_F(ServingCastRequests, TimestampTextsTakeDuckDbsForms) {
  ts::expect_duckdb_and_serving_rows(
      "WITH v := INPUT(VARCHAR) SELECT v, t := TRY_CAST(v AS TIMESTAMP), "
      "d := CAST(t AS DATE) FOR v := BIND_VALUES(ARRAY['2024-01-05 10:00', "
      "' 2024-01-05T10:00:30.5 ', '2024-01-05', '2024/01/05 10:00', '02024-01-05 10:00', "
      "'2024-01-05 25:00', '2024-01-05 10:00:00+02:00', '2024-01-05T23:30:00-0130', "
      "'2024-01-05 10:00:00.25Z', '2024-01-05 10:00:00 UTC', '2024-01-05 10:00:00 GMT', "
      "'garbage', NULL::VARCHAR]);",
      {"2024-01-05 10:00|2024-01-05 10:00:00|2024-01-05",
       " 2024-01-05T10:00:30.5 |2024-01-05 10:00:30.5|2024-01-05",
       "2024-01-05|2024-01-05 00:00:00|2024-01-05", "2024/01/05 10:00|NULL|NULL",
       "02024-01-05 10:00|NULL|NULL", "2024-01-05 25:00|NULL|NULL",
       "2024-01-05 10:00:00+02:00|2024-01-05 10:00:00|2024-01-05",
       "2024-01-05T23:30:00-0130|2024-01-05 23:30:00|2024-01-05",
       "2024-01-05 10:00:00.25Z|2024-01-05 10:00:00.25|2024-01-05",
       "2024-01-05 10:00:00 UTC|2024-01-05 10:00:00|2024-01-05",
       "2024-01-05 10:00:00 GMT|NULL|NULL", "garbage|NULL|NULL", "NULL|NULL|NULL"});
}

} // namespace
} // namespace tarnvale::translator::functions::sql
