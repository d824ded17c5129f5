// Type lowering per dialect: each data-model type as the dialect's data type, the DuckDB text
// accepted by the embedded DuckDB in a cast, the other texts read back by the SQL library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/translator/sqlg/expr.h"
#include "components/translator/sqlg/sqlg_test_support.h"
#include "shared/exceptions.h"
#include "sqltree/datatype.h"
#include "sqltree/generator.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::sqlg {
namespace {

namespace dm = tarnvale::datamodel;
using testing_support::duckdb;
using testing_support::sql_of;

dm::TypePtr T(const char* name) {
  return dm::scalar_type(name);
}

template <class F> std::string code_of(F&& f) {
  try {
    f();
  } catch (const shared::UserException& e) {
    return e.code;
  } catch (const shared::ApplicationException& e) {
    return e.code;
  } catch (const sqltree::Error& e) {
    return e.code();
  }
  return "no error";
}

TEST(SqlgTypes, TypesPerDialect) {
  struct Case {
    dm::TypePtr type;
    const char* duckdb;
    const char* trino;
    const char* bigquery;
  };
  const auto row = dm::row_type({{"Amount", T("BIGINT")}, {"Order Date", T("DATE")}});
  const Case cases[] = {
      {T("BIGINT"), "BIGINT", "BIGINT", "INT64"},
      {T("INT"), "INT", "INTEGER", "INT64"},
      {T("DOUBLE"), "DOUBLE", "DOUBLE", "FLOAT64"},
      {T("VARCHAR"), "TEXT", "VARCHAR", "STRING"},
      {T("BOOLEAN"), "BOOLEAN", "BOOLEAN", "BOOL"},
      {T("DATE"), "DATE", "DATE", "DATE"},
      {dm::timestamp_type(false), "TIMESTAMP", "TIMESTAMP", "TIMESTAMP"},
      {dm::timestamp_type(true), "TIMESTAMPTZ", "TIMESTAMP WITH TIME ZONE", "TIMESTAMP"},
      {dm::decimal_type(10, 2), "DECIMAL(10, 2)", "DECIMAL(10, 2)", "NUMERIC(10, 2)"},
      {T("JSON"), "JSON", "JSON", "JSON"},
      // Every interval is one type on Trino.
      {T("INTERVAL"), "INTERVAL", "INTERVAL DAY TO SECOND", "INTERVAL"},
      {dm::array_type(T("BIGINT")), "BIGINT[]", "ARRAY(BIGINT)", "ARRAY<INT64>"},
      {dm::array_type(dm::array_type(T("VARCHAR"))), "TEXT[][]", "ARRAY(ARRAY(VARCHAR))",
       "ARRAY<ARRAY<STRING>>"},
      // Field names through the row-field rule of the dialect.
      {row, "STRUCT(\"amount\" BIGINT, \"order date\" DATE)",
       "ROW(amount BIGINT, \"order date\" DATE)", "STRUCT<amount INT64, `order date` DATE>"},
      {dm::array_type(row), "STRUCT(\"amount\" BIGINT, \"order date\" DATE)[]",
       "ARRAY(ROW(amount BIGINT, \"order date\" DATE))",
       "ARRAY<STRUCT<amount INT64, `order date` DATE>>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type->serialize(LanguageEnum::QUELM));
    const std::string duck =
        sql_of(type_to_sqlglot(*c.type, LanguageEnum::DUCKDB), LanguageEnum::DUCKDB);
    EXPECT_EQ(duck, c.duckdb);
    EXPECT_EQ(duckdb().prepare_error("SELECT CAST(NULL AS " + duck + ")"), "");
    const std::string trino =
        sql_of(type_to_sqlglot(*c.type, LanguageEnum::TRINO), LanguageEnum::TRINO);
    EXPECT_EQ(trino, c.trino);
    EXPECT_NO_THROW(sqltree::DataType::build(trino, "trino"));
    const std::string bigquery =
        sql_of(type_to_sqlglot(*c.type, LanguageEnum::BIGQUERY), LanguageEnum::BIGQUERY);
    EXPECT_EQ(bigquery, c.bigquery);
    EXPECT_NO_THROW(sqltree::DataType::build(bigquery, "bigquery"));
  }
}

TEST(SqlgTypes, DataFusionTypes) {
  const auto row = dm::row_type({{"Amount", T("BIGINT")}, {"Order Date", T("DATE")}});
  const std::pair<dm::TypePtr, const char*> cases[] = {
      {T("BIGINT"), "BIGINT"},
      {T("INT"), "INT"},
      {T("DOUBLE"), "DOUBLE"},
      {T("VARCHAR"), "VARCHAR"},
      {T("JSON"), "VARCHAR"},
      {dm::timestamp_type(true), "TIMESTAMPTZ"},
      {dm::decimal_type(10, 2), "DECIMAL(10, 2)"},
      {dm::array_type(T("BIGINT")), "ARRAY<BIGINT>"},
      {dm::array_type(dm::array_type(T("VARCHAR"))), "ARRAY<ARRAY<VARCHAR>>"},
      {row, "STRUCT<\"amount\" BIGINT, \"order date\" DATE>"},
      {dm::array_type(row), "ARRAY<STRUCT<\"amount\" BIGINT, \"order date\" DATE>>"},
  };
  for (const auto& [type, expected] : cases) {
    SCOPED_TRACE(expected);
    const std::string text =
        sql_of(type_to_sqlglot(*type, LanguageEnum::DATAFUSION), LanguageEnum::DATAFUSION);
    EXPECT_EQ(text, expected);
    EXPECT_EQ(sql_of(_dialect_data_type(LanguageEnum::DATAFUSION, text), LanguageEnum::DATAFUSION),
              text);
  }
}

TEST(SqlgTypes, NodeShapes) {
  // A row is a nested STRUCT of column definitions, an array a nested ARRAY of its element.
  SqlglotNode row = type_to_sqlglot(*dm::row_type({{"a", T("BIGINT")}}), LanguageEnum::TRINO);
  EXPECT_EQ(row->text("this"), "STRUCT");
  EXPECT_TRUE(row->flag("nested"));
  ASSERT_EQ(row->expressions().size(), 1u);
  EXPECT_EQ(row->expressions()[0]->kind(), sqltree::Kind::ColumnDef);
  SqlglotNode empty_row = type_to_sqlglot(*dm::row_type({}), LanguageEnum::DUCKDB);
  EXPECT_EQ(empty_row->text("this"), "STRUCT");
  EXPECT_TRUE(empty_row->expressions().empty());
  SqlglotNode nested =
      type_to_sqlglot(*dm::array_type(dm::array_type(T("BIGINT"))), LanguageEnum::DUCKDB);
  EXPECT_EQ(nested->text("this"), "ARRAY");
  ASSERT_EQ(nested->expressions().size(), 1u);
  EXPECT_EQ(nested->expressions()[0]->text("this"), "ARRAY");
  // A type text goes straight to the dialect's parser.
  EXPECT_EQ(
      sql_of(_dialect_data_type(LanguageEnum::DUCKDB, "DECIMAL(10, 2)"), LanguageEnum::DUCKDB),
      "DECIMAL(10, 2)");
}

TEST(SqlgTypes, EachUseHasItsOwnTree) {
  // The same text in one dialect, asked again: a tree of its own each time, so that a caller that
  // changes its tree changes no other one; the same text in another dialect is read for it.
  std::vector<SqlglotNode> trees;
  for (int i = 0; i < 3; ++i) {
    trees.push_back(_dialect_data_type(LanguageEnum::DUCKDB, "DECIMAL(12, 3)"));
    EXPECT_EQ(sql_of(trees.back(), LanguageEnum::DUCKDB), "DECIMAL(12, 3)");
    trees.back()->set("this", std::string("VARCHAR"));
    trees.back()->set("expressions", sqltree::NodeList{});
  }
  EXPECT_NE(trees[1].get(), trees[2].get());
  EXPECT_EQ(
      sql_of(_dialect_data_type(LanguageEnum::BIGQUERY, "DECIMAL(12, 3)"), LanguageEnum::BIGQUERY),
      "NUMERIC(12, 3)");
  // A refused text is refused every time.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(code_of([&] { _dialect_data_type(LanguageEnum::DUCKDB, "NOT A TYPE ("); }),
              sqltree::kErrTypeParse);
}

TEST(SqlgTypes, WhatADialectRefuses) {
  const auto row = dm::row_type({{"a", T("BIGINT")}});
  EXPECT_EQ(code_of([&] { type_to_sqlglot(*row, LanguageEnum::POSTGRES); }),
            "ROW-TYPE-NOT-SUPPORTED-DIALECT");
  // A row anywhere inside the type.
  EXPECT_EQ(code_of([&] { type_to_sqlglot(*dm::array_type(row), LanguageEnum::SQLITE); }),
            "ROW-TYPE-NOT-SUPPORTED-DIALECT");
  try {
    type_to_sqlglot(*row, LanguageEnum::SQLITE);
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.message, "ROW/STRUCT type casts are not available for SQL dialect SQLITE "
                         "(requires a JSONB/record representation); only available on DuckDB, "
                         "Trino, and BigQuery.");
    EXPECT_FALSE(e.location);
  }
  // Only the exact text BITSTRING is refused, and only on Trino and DataFusion.
  EXPECT_EQ(code_of([&] { _dialect_data_type(LanguageEnum::TRINO, "BITSTRING"); }),
            "BITSTRING-NOT-SUPPORTED-DIALECT");
  EXPECT_EQ(code_of([&] { _dialect_data_type(LanguageEnum::DATAFUSION, "BITSTRING"); }),
            "BITSTRING-NOT-SUPPORTED-DIALECT");
  EXPECT_EQ(code_of([&] { type_to_sqlglot(*T("BITSTRING"), LanguageEnum::TRINO); }),
            "BITSTRING-NOT-SUPPORTED-DIALECT");
  EXPECT_NE(code_of([&] { _dialect_data_type(LanguageEnum::TRINO, "Bitstring"); }),
            "BITSTRING-NOT-SUPPORTED-DIALECT");
  EXPECT_EQ(code_of([&] { _dialect_data_type(LanguageEnum::DUCKDB, "BITSTRING"); }), "no error");
  // A language without a dialect, and a text that is no type.
  EXPECT_EQ(code_of([&] { _dialect_data_type(LanguageEnum::QUERYPLAN, "BIGINT"); }),
            "LANGUAGE-NOT-AVAILABLE");
  EXPECT_EQ(code_of([&] { _dialect_data_type(LanguageEnum::DUCKDB, "NOT A TYPE ("); }),
            sqltree::kErrTypeParse);
}

TEST(SqlgTypes, BigQueryFloat) {
  // BigQuery has one float type: FLOAT is a FLOAT64 there.
  EXPECT_EQ(sql_of(type_to_sqlglot(*T("FLOAT"), LanguageEnum::BIGQUERY), LanguageEnum::BIGQUERY),
            "FLOAT64");
}

TEST(SqlgTypes, DataFusionRowsAreLowered) {
  // Only Postgres and SQLite refuse rows.
  const auto row = dm::row_type({{"Amount", T("BIGINT")}});
  SqlglotNode node = type_to_sqlglot(*row, LanguageEnum::DATAFUSION);
  EXPECT_EQ(node->text("this"), "STRUCT");
  EXPECT_EQ(node->expressions()[0]->node("this")->text("this"), "amount");
}

} // namespace
} // namespace tarnvale::translator::sqlg
