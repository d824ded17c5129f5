// Answers made of literal rows: the query runs on DuckDB with every value intact, and the other
// dialects read it back as one statement holding the same values.
#include <duckdb.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/actions/show_entities.h"
#include "sqltree/generator.h"
#include "sqltree/parser.h"
#include "value/value.h"

namespace tarnvale::actions {
namespace {

using shared::LanguageEnum;
using value::Value;
using Rows = std::vector<std::vector<std::string>>;

Rows duckdb_rows(const std::string& sql) {
  duckdb_database db = nullptr;
  duckdb_connection con = nullptr;
  EXPECT_EQ(duckdb_open(nullptr, &db), DuckDBSuccess);
  EXPECT_EQ(duckdb_connect(db, &con), DuckDBSuccess);
  duckdb_result result;
  Rows rows;
  // Nested values are read as DuckDB's text of them.
  const std::string text = "SELECT COLUMNS(*)::VARCHAR FROM (" + sql + "\n)";
  if (duckdb_query(con, text.c_str(), &result) != DuckDBSuccess) {
    ADD_FAILURE() << sql << ": " << duckdb_result_error(&result);
  } else {
    for (idx_t r = 0; r < duckdb_row_count(&result); ++r) {
      std::vector<std::string> row;
      for (idx_t c = 0; c < duckdb_column_count(&result); ++c) {
        char* text = duckdb_value_varchar(&result, c, r);
        row.push_back(text ? text : "NULL");
        duckdb_free(text);
      }
      rows.push_back(std::move(row));
    }
  }
  duckdb_destroy_result(&result);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  return rows;
}

Value row(std::initializer_list<std::pair<const char*, Value>> cells) {
  Value r = Value::dict();
  for (const auto& [k, v] : cells)
    r.as_dict().set(Value(k), v);
  return r;
}

const std::string kTricky = "it's a \\ path\n-- not a comment /* nor this */ \"quoted\"";

TEST(StaticRowsTest, TextsNumbersListsAndNullsRunAsTheirValues) {
  const Value data = Value::list({row({{"NAME", Value(kTricky)},
                                       {"N", Value(std::int64_t{7})},
                                       {"OK", Value(true)},
                                       {"TAGS", Value::list({Value("a'b"), Value("c")})}}),
                                  row({{"NAME", Value("plain")}, {"N", Value()}})});
  const ColumnSpec columns = {
      {"NAME", "VARCHAR"}, {"N", "BIGINT"}, {"OK", "BOOLEAN"}, {"TAGS", "ARRAY(VARCHAR)"}};
  EXPECT_EQ(
      duckdb_rows(generate_query_sql_to_return_static_data(data, columns, LanguageEnum::DUCKDB)),
      (Rows{{kTricky, "7", "true", "['a\\'b', c]"}, {"plain", "NULL", "NULL", "NULL"}}));
  // Without fixed columns: every key of every row, in first-seen order, as text.
  EXPECT_EQ(duckdb_rows(generate_query_sql_to_return_static_data(
                Value::list({row({{"A", Value("1")}, {"B", Value("2")}}),
                             row({{"B", Value("3")}, {"C", Value("4")}})}),
                std::nullopt, LanguageEnum::DUCKDB)),
            (Rows{{"1", "2", "NULL"}, {"NULL", "3", "4"}}));
}

// The one-text answer of DESCRIBE, FORMAT and EXPLAIN: the text is one value in every dialect.
TEST(StaticRowsTest, EveryDialectReadsTheAnswerBackWithTheTextIntact) {
  const Value data = Value::list({row({{"OUTPUT", Value(kTricky)}})});
  const ColumnSpec columns = {{"OUTPUT", "VARCHAR"}};
  for (auto [language, dialect] :
       {std::pair{LanguageEnum::DUCKDB, "duckdb"}, std::pair{LanguageEnum::TRINO, "trino"},
        std::pair{LanguageEnum::BIGQUERY, "bigquery"},
        std::pair{LanguageEnum::SNOWFLAKE, "snowflake"}}) {
    SCOPED_TRACE(dialect);
    const std::string sql = generate_query_sql_to_return_static_data(data, columns, language);
    sqltree::NodePtr tree;
    ASSERT_NO_THROW(tree = sqltree::parse_one(sql, dialect)) << sql;
    if (language == LanguageEnum::BIGQUERY)
      continue; // its UNNEST of STRUCTs has no DuckDB form to run
    EXPECT_EQ(duckdb_rows(sqltree::generate(*tree, "duckdb")), (Rows{{kTricky}})) << sql;
  }
}

TEST(StaticRowsTest, ShapesWithoutRowsOrColumns) {
  EXPECT_EQ(
      generate_query_sql_to_return_static_data(Value::list(), std::nullopt, LanguageEnum::DUCKDB),
      "\nSELECT NULL\n");
  EXPECT_EQ(generate_query_sql_to_return_static_data(Value::list({Value::dict()}), ColumnSpec{},
                                                     LanguageEnum::DUCKDB),
            "\nSELECT NULL\n");
  const ColumnSpec columns = {{"NAME", "VARCHAR"}, {"N", "BIGINT"}};
  const std::string duck =
      generate_query_sql_to_return_static_data(Value::list(), columns, LanguageEnum::DUCKDB);
  EXPECT_EQ(duck, "SELECT '' AS NAME, '' AS N FROM (VALUES (NULL)) AS t(KEY) WHERE FALSE");
  EXPECT_TRUE(duckdb_rows(duck).empty());
  EXPECT_EQ(
      generate_query_sql_to_return_static_data(Value::list(), columns, LanguageEnum::BIGQUERY),
      "SELECT '' AS NAME, '' AS N FROM (SELECT 1) WHERE FALSE");
  // A DataFusion JSON column is text; a DuckDB one keeps its type.
  const Value no_json = Value::list({row({{"J", Value()}})});
  EXPECT_NE(generate_query_sql_to_return_static_data(no_json, ColumnSpec{{"J", "JSON"}},
                                                     LanguageEnum::DATAFUSION)
                .find("CAST(NULL AS VARCHAR)"),
            std::string::npos);
  const Value json_row = Value::list({row({{"J", Value("{\"a\": 1}")}})});
  EXPECT_EQ(duckdb_rows(generate_query_sql_to_return_static_data(
                            json_row, ColumnSpec{{"J", "json"}}, LanguageEnum::DUCKDB) +
                        " WHERE json_type(J) = 'OBJECT'"),
            (Rows{{"{\"a\": 1}"}}));
}

} // namespace
} // namespace tarnvale::actions
