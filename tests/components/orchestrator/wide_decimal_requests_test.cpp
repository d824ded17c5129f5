// DECIMALs of more digits than a double holds, or of a scale past BigQuery's NUMERIC: bound by
// value and from user SQL, summed, compared and read by a feature over another's result, they keep
// every digit on DuckDB, on Trino's SQL read into DuckDB and on BigQuery's evaluator, through both
// emitters at several optimisation levels.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "shared/enums.h"
#include "sqltree/transpile.h"
#include "support/googlesql_evaluator.h"

namespace tarnvale::translator {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = functions::sql::testing_support;
namespace gsql = tarnvale::testing_support::googlesql;
using Rows = std::vector<std::string>;

class WideDecimalRequests : public ts::CatalogueRequestTest {};

Rows sorted(Rows rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// DuckDB writes a DECIMAL of no whole digits without its zero (.5, -.5); BigQuery with it.
Rows duckdb_rows_with_zeros(const std::string& sql) {
  Rows rows = ts::duckdb_rows(sql);
  for (std::string& row : rows)
    for (std::size_t at = 0; at < row.size(); ++at)
      if (row[at] == '.' && (at == 0 || row[at - 1] == '|' || row[at - 1] == '-'))
        row.insert(at++, 1, '0');
  return sorted(rows);
}

// The values shown end in a non-zero digit: BigQuery writes a DECIMAL at its shortest scale,
// DuckDB at the type's.
const ts::RequestRowsCase kCases[] = {
    {"WITH k := INPUT(BIGINT), v := INPUT(DECIMAL(38, 30)) SELECT k, s := SUM(v) GROUP BY k, "
     "x := MAX(v) GROUP BY k FOR (k, v) := BIND_VALUES(ARRAY(ROW(1, "
     "1.000000000000000000000000000001::DECIMAL(38, 30)), ROW(1, "
     "-0.999999999999999999999999999999::DECIMAL(38, 30)), ROW(2, NULL::DECIMAL(38, 30))));",
     {"K", "S", "X"},
     {"1|0.000000000000000000000000000002|1.000000000000000000000000000001", "2|NULL|NULL"}},
    // Ten whole digits beside twenty decimals, and a literal of the type in the query.
    {"WITH v := INPUT(DECIMAL(30, 20)) SELECT v, w := v + 0.00000000000000000001::DECIMAL(30, 20) "
     "FOR v := BIND_VALUES(ARRAY(1234567890.00000000000000000001::DECIMAL(30, 20), "
     "NULL::DECIMAL(30, 20), -0.50000000000000000002::DECIMAL(30, 20)));",
     {"V", "W"},
     {"1234567890.00000000000000000001|1234567890.00000000000000000002", "NULL|NULL",
      "-0.50000000000000000002|-0.50000000000000000001"}},
    // A scale of 38 leaves no whole digit: a bare number that near 1 is a DOUBLE on DuckDB.
    {"WITH v := INPUT(DECIMAL(38, 38)) SELECT v, w := v - "
     "0.00000000000000000000000000000000000001::DECIMAL(38, 38) FOR v := "
     "BIND_VALUES(ARRAY(0.99999999999999999999999999999999999999::DECIMAL(38, 38), "
     "NULL::DECIMAL(38, 38), -0.00000000000000000000000000000000000001::DECIMAL(38, 38)));",
     {"V", "W"},
     {"0.99999999999999999999999999999999999999|0.99999999999999999999999999999999999998",
      "NULL|NULL",
      "-0.00000000000000000000000000000000000001|-0.00000000000000000000000000000000000002"}},
    // User SQL's DECIMAL type is BigQuery's BIGNUMERIC where NUMERIC cannot hold it.
    {"WITH k := INPUT(BIGINT), v := INPUT(DECIMAL(38, 30)) SELECT k, v, m := MIN(v) GROUP BY k "
     "FOR (k, v) := BIND_COLUMNS(k, v FROM SQL(SELECT 1 AS k, "
     "CAST('1.000000000000000000000000000001' AS DECIMAL(38, 30)) AS v UNION ALL SELECT 1 AS k, "
     "CAST(NULL AS DECIMAL(38, 30)) AS v UNION ALL SELECT 2 AS k, "
     "CAST('-0.000000000000000000000000000003' AS DECIMAL(38, 30)) AS v));",
     {"K", "V", "M"},
     {"1|1.000000000000000000000000000001|1.000000000000000000000000000001",
      "1|NULL|1.000000000000000000000000000001",
      "2|-0.000000000000000000000000000003|-0.000000000000000000000000000003"}},
};

const std::vector<std::string> kLevels = {"none", "flat_collapsed_pruned", "default"};

TEST_F(WideDecimalRequests, KeepEveryDigitOnEachEngine) {
  Rows bigquery, labels;
  std::vector<const ts::RequestRowsCase*> of_text;
  for (const ts::RequestRowsCase& c : kCases) {
    std::string duck_columns, plain_columns;
    for (const std::string& column : c.columns) {
      duck_columns += (duck_columns.empty() ? "" : ", ") + ("CAST(q." + column + " AS VARCHAR)");
      plain_columns += (plain_columns.empty() ? "" : ", ") + ("q." + column);
    }
    for (const std::string& level : kLevels)
      for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        const std::string label =
            c.query + (emitter == SqlEmitter::JINJA ? " (template, " : " (syntax tree, ") + level +
            ")";
        SCOPED_TRACE(label);
        const std::string duck = ts::compile_request(c.query, LanguageEnum::DUCKDB, emitter, level);
        EXPECT_EQ(duckdb_rows_with_zeros("SELECT " + duck_columns + " FROM (" + duck + ") AS q"),
                  sorted(c.rows))
            << duck;
        const std::string trino = ts::compile_request(c.query, LanguageEnum::TRINO, emitter, level);
        const auto read = sqltree::transpile(trino, "trino", "duckdb");
        ASSERT_EQ(read.size(), 1u) << trino;
        EXPECT_EQ(
            duckdb_rows_with_zeros("SELECT " + duck_columns + " FROM (" + read.front() + ") AS q"),
            sorted(c.rows))
            << trino;
        bigquery.push_back("SELECT " + plain_columns + " FROM (\n" +
                           ts::compile_request(c.query, LanguageEnum::BIGQUERY, emitter, level) +
                           "\n) AS q");
        labels.push_back(label);
        of_text.push_back(&c);
      }
  }
  const auto answers = gsql::rows_of_each(bigquery);
  ASSERT_EQ(answers.size(), bigquery.size());
  for (std::size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(sorted(answers[i]), sorted(of_text[i]->rows)) << labels[i] << ", BigQuery:\n"
                                                            << bigquery[i];
}

// The serving runtime reads a bare number with a point as a DOUBLE: a wide value is cast from its
// text there too, and the runtime's parser reads the SQL.
TEST_F(WideDecimalRequests, ServingSqlCastsWideValuesFromTheirText) {
  const std::vector<ts::RequestRowsCase> cases(std::begin(kCases), std::end(kCases));
  const Rows texts = ts::expect_read_back_on_trino_and_serving(cases);
  const std::string wide = "CAST('0.99999999999999999999999999999999999999' AS DECIMAL(38, 38))";
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [&](const std::string& sql) { return sql.contains(wide); }),
            4);
  for (const std::string& sql : texts)
    EXPECT_FALSE(sql.contains("ROUND(0.9999")) << sql;
}

} // namespace
} // namespace tarnvale::translator
