// The array and row shapes the catalogue builders share, per dialect.
#include "components/translator/functions/registration.h"
#include "components/translator/functions/sql/array.h"
#include "components/translator/functions/sql/array_sqlg.h"
#include "datamodel/functions/registry.h"
#include "shared/context_vars.h"

#include <gtest/gtest.h>

#include "components/translator/sqlg/sqlg_test_support.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"
#include "sqltree/parser.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using sqlg::testing_support::duckdb;
using sqlg::testing_support::sql_of;

// Fixture that gives the shape helpers a build to work in. The build always stands for a feature
// named F, which is the name the text of an unsupported-dialect error ends with.
class ArraySqlgTest : public sqlg::testing_support::SqlgTest {
protected:
  // Registers F again on each call, as a BIGINT input, and makes a new build for it. The parameter
  // lookup answers null for any name, so a helper tested here has to work from the nodes it is
  // handed and not from parameters of F.
  sqlg::SqlgBuild build(LanguageEnum language) {
    feature("F", "INPUT", {}, datamodel::scalar_type("BIGINT"));
    return sqlg::SqlgBuild("F", context(language), [](std::string_view) { return nullptr; }, {});
  }
};

// The same column and index go through three dialects as text, then DuckDB evaluates its form,
// then BigQuery has to refuse.
TEST_F(ArraySqlgTest, ElementAtIsOneBasedPerDialect) {
  const auto array = sqltree::column("arr");
  const auto index = sqltree::literal_number(2);
  struct Case {
    LanguageEnum language;
    const char* expected;
  };
  // DataFusion alone of the three wraps the index in a cast to INT; the other two take the literal
  // as it stands.
  const Case cases[] = {{LanguageEnum::DUCKDB, "LIST_ELEMENT(arr, 2)"},
                        {LanguageEnum::TRINO, "ELEMENT_AT(arr, 2)"},
                        {LanguageEnum::DATAFUSION, "ARRAY_ELEMENT(arr, CAST(2 AS INT))"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(shared::member_name(c.language)));
    EXPECT_EQ(sql_of(_sqlg_array_element_at(build(c.language), array, index), c.language),
              c.expected);
  }
  // The text cannot show where counting starts, so the DuckDB form is run: in [7, 8] position 2 is
  // 8, while a zero-based reading would look past the end.
  EXPECT_EQ(duckdb().value("SELECT " + sql_of(_sqlg_array_element_at(
                                                  build(LanguageEnum::DUCKDB),
                                                  sqltree::array({sqltree::literal_number(7),
                                                                  sqltree::literal_number(8)}),
                                                  index),
                                              LanguageEnum::DUCKDB)),
            "8");
  // Written as a try block because both the code and the message are compared. ADD_FAILURE is
  // reached when nothing is thrown; an exception of another type leaves the test and fails it too.
  try {
    _sqlg_array_element_at(build(LanguageEnum::BIGQUERY), array, index);
    ADD_FAILURE() << "no error";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "ARRAY-ELEMENT-AT-NOT-SUPPORTED-DIALECT");
    EXPECT_EQ(e.message, "1-based array element access is not available for SQL dialect BIGQUERY "
                         "when defining feature F.");
  }
}

// The field is asked for as Amount and comes out as amount in all three dialects. What differs is
// the access: a string in brackets, a quoted name or a bare name.
TEST_F(ArraySqlgTest, RowFieldsAndRows) {
  const auto r = sqltree::column("r");
  EXPECT_EQ(sql_of(_sqlg_row_field(build(LanguageEnum::DATAFUSION), r, "Amount"),
                   LanguageEnum::DATAFUSION),
            "r['amount']");
  EXPECT_EQ(sql_of(_sqlg_row_field(build(LanguageEnum::DUCKDB), r, "Amount"), LanguageEnum::DUCKDB),
            "r.\"amount\"");
  EXPECT_EQ(sql_of(_sqlg_row_field(build(LanguageEnum::TRINO), r, "Amount"), LanguageEnum::TRINO),
            "r.amount");
  // The row carries no field names. The cast to STRUCT(a, b) assigns them by position, so b reads
  // the second value, x.
  const auto row = _sqlg_positional_row({sqltree::literal_number(1), sqltree::literal_string("x")});
  EXPECT_EQ(duckdb().value("SELECT CAST(" + sql_of(row, LanguageEnum::DUCKDB) +
                           " AS STRUCT(a BIGINT, b VARCHAR)).b"),
            "x");
  EXPECT_EQ(sql_of(_sqlg_array_len(build(LanguageEnum::DUCKDB), r), LanguageEnum::DUCKDB),
            "LENGTH(r)");
  // Both bounds are cast to INT, as the index is in DataFusion's element access.
  EXPECT_EQ(sql_of(_sqlg_df_array_slice(build(LanguageEnum::DATAFUSION), r,
                                        sqltree::literal_number(1), sqltree::literal_number(3)),
                   LanguageEnum::DATAFUSION),
            "ARRAY_SLICE(r, CAST(1 AS INT), CAST(3 AS INT))");
}

// Positions counted from the end, and slice ends, as DuckDB evaluates the shared shapes.
TEST_F(ArraySqlgTest, PositionsAndSliceEndsEvaluate) {
  const auto b = build(LanguageEnum::DUCKDB);
  // Makes a fresh tree on each call, so no two cases hold the same array node. Its length of 3 is
  // what the positions below are counted against.
  const auto array = [] {
    return sqltree::array(
        {sqltree::literal_number(7), sqltree::literal_number(8), sqltree::literal_number(9)});
  };
  struct Case {
    sqlg::SqlglotNode node;
    const char* expected;
  };
  const auto n = [](std::int64_t v) { return sqltree::literal_number(v); };
  // In an array of 3, position 3 stays 3, -1 becomes 3 and 0 becomes 4, one past the end. For
  // slice ends, three positions upward from 2 are 2, 3, 4 and end at 4; three downward from 5 are
  // 5, 4, 3 and end at 3. A third argument of 0 gives the same end as -1.
  const Case cases[] = {
      {_sqlg_positive_index(b, array(), n(3)), "3"},
      {_sqlg_positive_index(b, array(), n(-1)), "3"},
      {_sqlg_positive_index(b, array(), n(0)), "4"},
      {_sqlg_slice_end_calc(n(2), n(3), n(1)), "4"},
      {_sqlg_slice_end_calc(n(5), n(3), n(-1)), "3"},
      {_sqlg_slice_end_calc(n(5), n(3), n(0)), "3"},
  };
  for (const auto& c : cases) {
    const std::string sql = sql_of(c.node, LanguageEnum::DUCKDB);
    SCOPED_TRACE(sql);
    EXPECT_EQ(duckdb().value("SELECT " + sql), c.expected);
  }
  EXPECT_EQ(sql_of(_sqlg_slice_bracket(sqltree::column("a"), n(2)), LanguageEnum::DUCKDB), "a[2:]");
  // The end is passed as null to reach the step behind it. The tree is inspected instead of its
  // text: a null end must leave no argument at all, and the step must be cast like the bounds.
  const auto stepped = _sqlg_df_array_slice(build(LanguageEnum::DATAFUSION), sqltree::column("a"),
                                            n(1), nullptr, n(2));
  EXPECT_TRUE(stepped->has("step"));
  EXPECT_FALSE(stepped->has("end"));
  EXPECT_EQ(stepped->node("step")->kind(), sqltree::Kind::Cast);
}

// The position series takes one shape on Trino, one on DataFusion and the table form elsewhere;
// each yields the positions 1 ... end in the column idx of g.
TEST_F(ArraySqlgTest, GenerateSeriesTablePerDialect) {
  // With 3, Trino's series is [0, 1, 2, 3] less the 0. With an end of 0 the same form is [0] less
  // the 0, which leaves no position, as an empty array needs.
  const auto end = sqltree::literal_number(3);
  // Trino's SEQUENCE(1, 0) would count down to [1, 0]: its series runs from 0 and loses the 0.
  EXPECT_EQ(
      sql_of(_sqlg_generate_series_table(build(LanguageEnum::TRINO), end), LanguageEnum::TRINO),
      "UNNEST(ARRAY_REMOVE(SEQUENCE(0, 3), 0)) AS g(idx)");
  // Here the series is unnested inside a subselect that names the column idx, since the alias g
  // names just the table.
  EXPECT_EQ(sql_of(_sqlg_generate_series_table(build(LanguageEnum::DATAFUSION), end),
                   LanguageEnum::DATAFUSION),
            "(SELECT UNNEST(GENERATE_SERIES(1, CAST(3 AS INT))) AS idx) AS g");
  // This form is judged by its rows and not its text. The aggregate orders by idx because the
  // order of table rows is not guaranteed.
  const std::string duck =
      sql_of(_sqlg_generate_series_table(build(LanguageEnum::DUCKDB), end), LanguageEnum::DUCKDB);
  EXPECT_EQ(
      duckdb().value("SELECT string_agg(CAST(idx AS VARCHAR), ',' ORDER BY idx) FROM " + duck),
      "1,2,3")
      << duck;
  EXPECT_EQ(sql_of(_sqlg_generate_series_table(build(LanguageEnum::BIGQUERY), end),
                   LanguageEnum::BIGQUERY)
                    .find("AS g(idx)") != std::string::npos,
            true);
}

// Dialects a statistic is denied on still get its complete form while availability checks are
// off: the fixed texts with the array in place of their placeholder, read back in the dialect.
TEST_F(ArraySqlgTest, DeniedDialectsKeepTheirFormsWithTheCheckOff) {
  // The features below call functions of the array module, so its records have to be in the local
  // registry before F is lowered.
  functions::put_module_functions(*datamodel::get_local_function_registry(), array_module());
  feature("A", "INPUT", {}, datamodel::deserialize_type("ARRAY(BIGINT)"));
  // Keeps the returned object alive to the end of the test, past every lowering in the loop.
  const auto skip = shared::skip_function_availability();
  struct Case {
    const char* function;
    LanguageEnum language;
    const char* contains;
  };
  // The last field is a fragment that tells the dialect's way of computing apart, such as a
  // product folded with REDUCE on Trino but taken as the exponential of summed logarithms on
  // DataFusion.
  const Case cases[] = {
      {"ARRAY_PRODUCT", LanguageEnum::TRINO, "REDUCE("},
      {"ARRAY_PRODUCT", LanguageEnum::DATAFUSION, "EXP(SUM(LN("},
      {"ARRAY_MEDIAN", LanguageEnum::TRINO, "ROW_NUMBER() OVER (ORDER BY val)"},
      {"ARRAY_MEDIAN", LanguageEnum::DATAFUSION, "ROW_NUMBER() OVER (ORDER BY val)"},
      {"ARRAY_VAR_SAMP", LanguageEnum::TRINO, "VAR_SAMP(CAST(x AS DOUBLE))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + std::string(shared::member_name(c.language)));
    // F is replaced in each round, while its array argument stays a reference to the input A.
    feature("F", c.function, {{"array", datamodel::Expression::Identifier("A")}},
            datamodel::scalar_type("DOUBLE"));
    const std::string sql = lower(datamodel::Expression::Identifier("F"), c.language);
    // A placeholder left in the text would make the statement read a column that does not exist.
    EXPECT_EQ(sql.find("_TV_ARR"), std::string::npos) << sql;
    // The column of A (DataFusion spells column names in lower case).
    EXPECT_NE(value::str_lower(sql).find("\"a\""), std::string::npos) << sql;
    EXPECT_NE(sql.find(c.contains), std::string::npos) << sql;
    sqlg::testing_support::expect_parses_back(sql, c.language);
  }
}

// The placeholder column is replaced whatever its case or table, each time by a copy; other
// nodes with its text stay.
TEST(ArraySqlgReplaceColumn, ReplacesColumnsOnly) {
  // Three columns carry the name, one qualified by t, one in upper case and one under an alias,
  // beside a string literal with the same text that must survive.
  const auto tree = sqltree::parse_one("SELECT t._tv_arr + _TV_ARR, '_TV_ARR', _tv_arr AS y", "");
  const auto replacement = sqltree::column("z");
  const auto out = _sqlg_replace_column(tree, "_TV_ARR", replacement);
  EXPECT_EQ(out->sql(""), "SELECT z + z, '_TV_ARR', z AS y");
  // The input tree must come out unchanged, so one parsed form can serve several replacements.
  EXPECT_EQ(tree->sql(""), "SELECT t._tv_arr + _TV_ARR, '_TV_ARR', _tv_arr AS y");
}

} // namespace
} // namespace tarnvale::translator::functions::sql
