// The array and row shapes the catalogue builders share, per dialect.
#include "components/translator/functions/sql/array_sqlg.h"

#include <gtest/gtest.h>

#include "components/translator/sqlg/sqlg_test_support.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using sqlg::testing_support::duckdb;
using sqlg::testing_support::sql_of;

class ArraySqlgTest : public sqlg::testing_support::SqlgTest {
protected:
  sqlg::SqlgBuild build(LanguageEnum language) {
    feature("F", "INPUT", {}, datamodel::scalar_type("BIGINT"));
    return sqlg::SqlgBuild("F", context(language), [](std::string_view) { return nullptr; }, {});
  }
};

TEST_F(ArraySqlgTest, ElementAtIsOneBasedPerDialect) {
  const auto array = sqltree::column("arr");
  const auto index = sqltree::literal_number(2);
  struct Case {
    LanguageEnum language;
    const char* expected;
  };
  const Case cases[] = {{LanguageEnum::DUCKDB, "LIST_ELEMENT(arr, 2)"},
                        {LanguageEnum::TRINO, "ELEMENT_AT(arr, 2)"},
                        {LanguageEnum::DATAFUSION, "ARRAY_ELEMENT(arr, CAST(2 AS INT))"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(shared::member_name(c.language)));
    EXPECT_EQ(sql_of(_sqlg_array_element_at(build(c.language), array, index), c.language),
              c.expected);
  }
  EXPECT_EQ(duckdb().value("SELECT " + sql_of(_sqlg_array_element_at(
                                                  build(LanguageEnum::DUCKDB),
                                                  sqltree::array({sqltree::literal_number(7),
                                                                  sqltree::literal_number(8)}),
                                                  index),
                                              LanguageEnum::DUCKDB)),
            "8");
  try {
    _sqlg_array_element_at(build(LanguageEnum::BIGQUERY), array, index);
    ADD_FAILURE() << "no error";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "ARRAY-ELEMENT-AT-NOT-SUPPORTED-DIALECT");
    EXPECT_EQ(e.message, "1-based array element access is not available for SQL dialect BIGQUERY "
                         "when defining feature F.");
  }
}

TEST_F(ArraySqlgTest, RowFieldsAndRows) {
  const auto r = sqltree::column("r");
  EXPECT_EQ(sql_of(_sqlg_row_field(build(LanguageEnum::DATAFUSION), r, "Amount"),
                   LanguageEnum::DATAFUSION),
            "r['amount']");
  EXPECT_EQ(sql_of(_sqlg_row_field(build(LanguageEnum::DUCKDB), r, "Amount"), LanguageEnum::DUCKDB),
            "r.\"amount\"");
  EXPECT_EQ(sql_of(_sqlg_row_field(build(LanguageEnum::TRINO), r, "Amount"), LanguageEnum::TRINO),
            "r.amount");
  const auto row = _sqlg_positional_row({sqltree::literal_number(1), sqltree::literal_string("x")});
  EXPECT_EQ(duckdb().value("SELECT CAST(" + sql_of(row, LanguageEnum::DUCKDB) +
                           " AS STRUCT(a BIGINT, b VARCHAR)).b"),
            "x");
  EXPECT_EQ(sql_of(_sqlg_array_len(build(LanguageEnum::DUCKDB), r), LanguageEnum::DUCKDB),
            "LENGTH(r)");
  EXPECT_EQ(sql_of(_sqlg_df_array_slice(build(LanguageEnum::DATAFUSION), r,
                                        sqltree::literal_number(1), sqltree::literal_number(3)),
                   LanguageEnum::DATAFUSION),
            "ARRAY_SLICE(r, CAST(1 AS INT), CAST(3 AS INT))");
}

} // namespace
} // namespace tarnvale::translator::functions::sql
