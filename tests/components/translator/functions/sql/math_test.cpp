// Arithmetic, boolean and bitwise definitions over typed columns: what DuckDB computes from the SQL
// of both emitters, the dialect shapes of the trees, and the coded refusals.
#include "components/translator/functions/sql/math.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/translator/functions/sql/bitwise.h"
#include "components/translator/functions/sql/logical.h"
#include "components/translator/jterm.h"
#include "components/translator/sqlg/sqlg_test_support.h"
#include "shared/exceptions.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
using dm::Expression;
using dm::ExprPtr;
using shared::LanguageEnum;
using sqlg::testing_support::duckdb;
using value::Value;

// Columns A and B of given Quelm types and DuckDB values; the call under test is feature F of the
// given result type.
class ArithmeticEmitTest : public sqlg::testing_support::SqlgTest {
protected:
  void SetUp() override {
    SqlgTest::SetUp();
    for (const auto* module : {&math_module(), &logical_module(), &bitwise_module()})
      functions::put_module_functions(*dm::get_local_function_registry(), *module);
  }
  struct Column {
    const char* type;
    const char* value;
  };
  void columns(std::vector<Column> cols) {
    cols_ = std::move(cols);
    const char* names[] = {"A", "B"};
    for (std::size_t i = 0; i < cols_.size(); ++i)
      feature(names[i], "INPUT", {}, dm::deserialize_type(cols_[i].type));
  }
  void call(const char* function, std::vector<std::pair<std::string, ExprPtr>> params,
            const char* result_type) {
    feature("F", function, std::move(params), dm::deserialize_type(result_type));
  }
  ExprPtr col(const char* name) { return Expression::Identifier(name); }
  std::string by_template(LanguageEnum language) {
    Value names = Value::list({Value("A"), Value("B")});
    Value jterm = jterm_factory({.local_features = lf_,
                                 .language = language,
                                 .explicit_nodes = names,
                                 .get_function_template_func = function_template_lookup(language)});
    return render_jterm(jterm, Expression::Identifier("F"));
  }
  sqlg::SqlglotNode tree(LanguageEnum language) {
    return sqlg::expr_to_sqlglot(Expression::Identifier("F"), context(language));
  }
  std::string by_tree(LanguageEnum language) {
    return sqlg::testing_support::sql_of(tree(language), language);
  }
  std::string from() const {
    std::string out = "SELECT ";
    const char* names[] = {"A", "B"};
    for (std::size_t i = 0; i < cols_.size(); ++i)
      out += std::string(i ? ", " : "") + "CAST(" + cols_[i].value + " AS " +
             dm::deserialize_type(cols_[i].type)->serialize(LanguageEnum::DUCKDB) + ") AS \"" +
             names[i] + "\"";
    return out;
  }
  // The one value, or the error DuckDB raises when it runs the SQL.
  std::string run(const std::string& sql) {
    const std::string query = "SELECT CAST(" + sql + " AS VARCHAR) FROM (" + from() + ") AS t";
    if (auto error = duckdb().prepare_error(query); !error.empty())
      return "prepare: " + error;
    return duckdb().value("SELECT " + sql + " FROM (" + from() + ") AS t");
  }
  std::pair<std::string, std::string> both() {
    return {run(by_template(LanguageEnum::DUCKDB)), run(by_tree(LanguageEnum::DUCKDB))};
  }
  std::vector<Column> cols_;
};

using Both = std::pair<std::string, std::string>;

TEST_F(ArithmeticEmitTest, DivisionsOnDuckDb) {
  struct Case {
    const char* name;
    const char* function;
    Column a, b;
    const char* result_type;
    const char* expected;
  };
  const Case cases[] = {
      {"DOUBLE quotient of integers", "DIVIDE", {"BIGINT", "7"}, {"BIGINT", "2"}, "DOUBLE", "3.5"},
      {"type-preserving division converts, not truncates",
       "DIVIDE_TYPE",
       {"BIGINT", "7"},
       {"BIGINT", "2"},
       "BIGINT",
       "4"},
      {"negative dividend", "DIVIDE_TYPE", {"BIGINT", "-9"}, {"BIGINT", "4"}, "BIGINT", "-2"},
      {"DECIMAL keeps its scale",
       "DIVIDE_TYPE",
       {"DECIMAL(3, 1)", "10.0"},
       {"BIGINT", "3"},
       "DECIMAL(3, 1)",
       "3.3"},
      {"NULL dividend before the zero test",
       "DIVIDE_TYPE",
       {"BIGINT", "NULL"},
       {"BIGINT", "0"},
       "BIGINT",
       "<NULL>"},
      {"safe division by zero",
       "TRY_DIVIDE",
       {"DOUBLE", "42"},
       {"DOUBLE", "0"},
       "DOUBLE",
       "<NULL>"},
      {"safe type-preserving division by zero",
       "TRY_DIVIDE_TYPE",
       {"BIGINT", "42"},
       {"BIGINT", "0"},
       "BIGINT",
       "<NULL>"},
      {"a NULL divisor divides to NULL",
       "DIVIDE",
       {"DOUBLE", "1"},
       {"DOUBLE", "NULL"},
       "DOUBLE",
       "<NULL>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    columns({c.a, c.b});
    call(c.function, {{"expr1", col("A")}, {"expr2", col("B")}}, c.result_type);
    EXPECT_EQ(both(), Both(c.expected, c.expected));
  }
  // A zero divisor is a run-time error on DuckDB, also with a NULL dividend for DIVIDE.
  for (const char* dividend : {"1", "NULL"}) {
    SCOPED_TRACE(dividend);
    columns({{"DOUBLE", dividend}, {"DOUBLE", "0"}});
    call("DIVIDE", {{"expr1", col("A")}, {"expr2", col("B")}}, "DOUBLE");
    for (const std::string& sql :
         {by_template(LanguageEnum::DUCKDB), by_tree(LanguageEnum::DUCKDB)}) {
      EXPECT_NE(sql.find("('Division by zero when defining feature F.')"), std::string::npos)
          << sql;
      EXPECT_EQ(duckdb().prepare_error("SELECT " + sql + " FROM (" + from() + ") AS t"), "");
    }
  }
}

TEST_F(ArithmeticEmitTest, DivisionShapesPerDialect) {
  columns({{"BIGINT", "7"}, {"BIGINT", "2"}});
  call("DIVIDE_TYPE", {{"expr1", col("A")}, {"expr2", col("B")}}, "BIGINT");
  // DuckDB and Trino divide integers exactly with integer operations on the operands' columns,
  // no list, lambda or subquery per row, Trino with a zero divisor stopping the query; DataFusion
  // divides them exactly too, as BIGINTs.
  for (const std::string& sql : {by_template(LanguageEnum::DUCKDB), by_tree(LanguageEnum::DUCKDB),
                                 by_template(LanguageEnum::TRINO), by_tree(LanguageEnum::TRINO)}) {
    EXPECT_EQ(sql.find("DOUBLE"), std::string::npos) << sql;
    for (const char* shape : {"->", "[", "SELECT", "INT128", "HUGEINT", "DECIMAL"})
      EXPECT_EQ(sql.find(shape), std::string::npos) << shape << "\n" << sql;
  }
  EXPECT_NE(by_template(LanguageEnum::DUCKDB).find(" // "), std::string::npos);
  EXPECT_NE(by_tree(LanguageEnum::TRINO)
                .find("FAIL('Division by zero when defining feature F.') AS BIGINT"),
            std::string::npos);
  for (const std::string& sql :
       {by_template(LanguageEnum::DATAFUSION), by_tree(LanguageEnum::DATAFUSION)}) {
    EXPECT_EQ(sql.find("DOUBLE"), std::string::npos) << sql;
    EXPECT_NE(sql.find("'Division by zero when defining feature F.' END AS BIGINT)"),
              std::string::npos)
        << sql;
  }
  call("TRY_DIVIDE", {{"expr1", col("A")}, {"expr2", col("B")}}, "DOUBLE");
  // Both emitters divide as IEEE does, NULL for a zero divisor alone (SAFE_DIVIDE would also
  // make NULL of a quotient that overflows).
  for (const std::string& bigquery :
       {by_template(LanguageEnum::BIGQUERY), by_tree(LanguageEnum::BIGQUERY)}) {
    EXPECT_NE(bigquery.find("IEEE_DIVIDE("), std::string::npos) << bigquery;
    EXPECT_NE(bigquery.find("NULLIF("), std::string::npos) << bigquery;
    EXPECT_EQ(bigquery.find("SAFE_DIVIDE"), std::string::npos) << bigquery;
  }
}

TEST_F(ArithmeticEmitTest, AdditionSubtractionAndSigns) {
  struct Case {
    const char* name;
    const char* function;
    Column a, b;
    const char* result_type;
    const char* expected;
  };
  const Case cases[] = {
      {"integers", "ADD", {"BIGINT", "1"}, {"BIGINT", "2"}, "BIGINT", "3"},
      {"the difference keeps its grouping",
       "SUBTRACT",
       {"BIGINT", "10"},
       {"BIGINT", "-3"},
       "BIGINT",
       "13"},
      {"DATE minus DATE is an interval of days",
       "SUBTRACT",
       {"DATE", "DATE '2024-01-10'"},
       {"DATE", "DATE '2024-01-01'"},
       "INTERVAL",
       "9 days"},
      {"TIMESTAMP plus INTERVAL",
       "ADD",
       {"TIMESTAMP", "TIMESTAMP '2021-01-01'"},
       {"INTERVAL", "INTERVAL 1 DAY"},
       "TIMESTAMP",
       "2021-01-02 00:00:00"},
      {"remainder follows the dividend",
       "MODULO",
       {"BIGINT", "-10"},
       {"BIGINT", "3"},
       "BIGINT",
       "-1"},
      {"decimal product",
       "MULTIPLY",
       {"DECIMAL(2, 1)", "1.5"},
       {"DECIMAL(2, 1)", "3.0"},
       "DECIMAL(4, 2)",
       "4.50"},
      {"interval scaled either way",
       "MULTIPLY",
       {"BIGINT", "3"},
       {"INTERVAL", "INTERVAL 1 DAY"},
       "INTERVAL",
       "3 days"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    columns({c.a, c.b});
    call(c.function, {{"expr1", col("A")}, {"expr2", col("B")}}, c.result_type);
    EXPECT_EQ(both(), Both(c.expected, c.expected));
  }
  // Trino adds an interval to a DATE only as a TIMESTAMP.
  columns({{"DATE", "DATE '2024-01-01'"}, {"INTERVAL", "INTERVAL 1 DAY"}});
  call("ADD", {{"expr1", col("A")}, {"expr2", col("B")}}, "TIMESTAMP");
  EXPECT_EQ(by_tree(LanguageEnum::TRINO), "CAST(CAST(\"A\" AS TIMESTAMP) + \"B\" AS TIMESTAMP)");
  EXPECT_EQ(by_tree(LanguageEnum::DUCKDB), "CAST(\"A\" + \"B\" AS TIMESTAMP)");

  columns({{"BIGINT", "5"}});
  call("UNARY_MINUS", {{"expr", col("A")}}, "BIGINT");
  EXPECT_EQ(both(), Both("-5", "-5"));
  call("UNARY_PLUS", {{"expr", col("A")}}, "BIGINT");
  EXPECT_EQ(by_tree(LanguageEnum::DUCKDB), "\"A\"");
  EXPECT_EQ(by_template(LanguageEnum::DUCKDB), "+\"A\"");
  call("SIGN", {{"expr", col("A")}}, "BIGINT");
  EXPECT_EQ(both(), Both("1", "1"));
  call("ROUND", {{"expr", col("A")}, {"digits", Expression::LiteralBigint(-1)}}, "BIGINT");
  EXPECT_EQ(both(), Both("10", "10"));
}

TEST_F(ArithmeticEmitTest, ConnectivesParenthesiseOncePerLevel) {
  columns({{"BOOLEAN", "TRUE"}, {"BOOLEAN", "NULL"}});
  feature("O", "OR", {{"expr1", col("A")}, {"expr2", col("B")}}, dm::deserialize_type("BOOLEAN"));
  call("AND", {{"expr1", Expression::Identifier("O")}, {"expr2", col("A")}}, "BOOLEAN");
  EXPECT_EQ(by_tree(LanguageEnum::DUCKDB), "((\"A\" OR \"B\") AND \"A\")");
  EXPECT_EQ(by_template(LanguageEnum::DUCKDB), "((\"A\" OR \"B\") AND \"A\")");
  EXPECT_EQ(both(), Both("true", "true"));
  feature("N", "AND", {{"expr1", col("A")}, {"expr2", col("B")}}, dm::deserialize_type("BOOLEAN"));
  call("NOT", {{"expr1", Expression::Identifier("N")}}, "BOOLEAN");
  EXPECT_EQ(by_tree(LanguageEnum::DUCKDB), "NOT (\"A\" AND \"B\")");
  EXPECT_EQ(both(), Both("<NULL>", "<NULL>"));
  // Joining two ready predicates keeps an OR operand grouped.
  const auto joined = sqlg_combine_and_predicates(
      sqltree::or_({sqltree::column("a"), sqltree::column("b")}), sqltree::column("c"));
  EXPECT_EQ(sqlg::testing_support::sql_of(joined, LanguageEnum::DUCKDB), "((a OR b) AND c)");
}

TEST_F(ArithmeticEmitTest, BitwiseOperationsAndTheirDialects) {
  struct Case {
    const char* function;
    const char* a;
    const char* b; // the shift count for the shifts
    const char* expected;
  };
  const Case cases[] = {{"BITWISE_AND", "'10101'", "'10001'", "10001"},
                        {"BITWISE_OR", "'1000'", "'0000'", "1000"},
                        {"BITWISE_XOR", "'1010'", "'0110'", "1100"},
                        {"BITWISE_SHIFT_LEFT", "'1001011'", "3", "1011000"},
                        {"BITWISE_SHIFT_RIGHT", "'1001011'", "3", "0001001"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    const bool shift = std::string_view(c.function).starts_with("BITWISE_SHIFT");
    columns({{"BITSTRING", c.a}, {shift ? "BIGINT" : "BITSTRING", c.b}});
    call(c.function,
         shift ? std::vector<std::pair<std::string, ExprPtr>>{{"expr", col("A")}, {"n", col("B")}}
               : std::vector<std::pair<std::string, ExprPtr>>{{"left", col("A")},
                                                              {"right", col("B")}},
         "BITSTRING");
    EXPECT_EQ(both(), Both(c.expected, c.expected));
    // Other dialects are refused by the availability rule before any builder runs.
    try {
      tree(LanguageEnum::TRINO);
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "FUNCTION-NOT-AVAILABLE_1");
    }
  }
  // The builder itself writes Trino's functions, operands in call order.
  columns({{"BITSTRING", "'1'"}, {"BIGINT", "1"}});
  const auto ctx = context(LanguageEnum::TRINO);
  const sqlg::SqlgBuild build(
      "F", ctx, [&](std::string_view name) { return col(name == "expr" ? "A" : "B"); },
      sqlg::SqlgRecurse{[&](const ExprPtr& e, const sqlg::LoweringOptions& o) {
        return sqlg::expr_to_sqlglot(e, ctx, 0, o);
      }});
  EXPECT_EQ(sqlg::testing_support::sql_of(
                bitwise::_sqlg_bitwise_binary(build, sqltree::Kind::BitwiseLeftShift, "expr", "n"),
                LanguageEnum::TRINO),
            "BITWISE_LEFT_SHIFT(\"A\", \"B\")");
  try {
    bitwise::_sqlg_bitwise_binary(build, sqltree::Kind::BitwiseNot, "expr", "n");
    ADD_FAILURE() << "no error";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "BITWISE-OPERATOR-NOT-IMPLEMENTED");
    EXPECT_EQ(e.message, "Bitwise operator BitwiseNot not implemented for TRINO.");
  }
  columns({{"BITSTRING", "'1010'"}});
  call("BITWISE_NOT", {{"expr", col("A")}}, "BITSTRING");
  EXPECT_EQ(both(), Both("0101", "0101"));

  columns({{"BIGINT", "-1"}});
  call("BIT_COUNT", {{"value", col("A")}}, "BIGINT");
  EXPECT_EQ(both(), Both("64", "64"));
  EXPECT_EQ(by_tree(LanguageEnum::TRINO), "CAST(BIT_COUNT(CAST(\"A\" AS BIGINT), 64) AS BIGINT)");
  // DataFusion is refused by the availability rule, and by the builder should it run anyway.
  for (const bool direct : {false, true}) {
    SCOPED_TRACE(direct);
    const auto df = context(LanguageEnum::DATAFUSION);
    const sqlg::SqlgBuild build(
        "F", df, [&](std::string_view) { return col("A"); },
        sqlg::SqlgRecurse{[&](const ExprPtr& e, const sqlg::LoweringOptions& o) {
          return sqlg::expr_to_sqlglot(e, df, 0, o);
        }});
    try {
      direct ? bitwise::_sqlg_bit_count(build) : tree(LanguageEnum::DATAFUSION);
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, direct ? "BIT-COUNT-NOT-SUPPORTED-DIALECT" : "FUNCTION-NOT-AVAILABLE_1");
    }
  }
}

TEST_F(ArithmeticEmitTest, NumericHelperBuildersPerDialect) {
  using Builder = sqlg::SqlglotNode (*)(const sqlg::SqlgBuild&);
  struct Case {
    const char* name;
    Builder builder;
    std::vector<std::pair<std::string, ExprPtr>> params;
    LanguageEnum language;
    const char* sql;
  };
  const auto lit = [](std::int64_t v) { return Expression::LiteralBigint(v); };
  const auto dbl = [](double v) { return Expression::LiteralDouble(v); };
  const Case cases[] = {
      {"INFINITY on DuckDB",
       math::_sqlg_infinity,
       {},
       LanguageEnum::DUCKDB,
       "CAST('infinity' AS DOUBLE)"},
      {"NAN keeps its case", math::_sqlg_nan, {}, LanguageEnum::DUCKDB, "CAST('NaN' AS DOUBLE)"},
      {"INFINITY elsewhere", math::_sqlg_infinity, {}, LanguageEnum::TRINO, "INFINITY()"},
      {"IS_FINITE on DuckDB",
       math::_sqlg_is_finite,
       {{"expr", dbl(1)}},
       LanguageEnum::DUCKDB,
       "ISFINITE(CAST('1.0' AS DOUBLE))"},
      {"IS_FINITE on Trino",
       math::_sqlg_is_finite,
       {{"expr", dbl(1)}},
       LanguageEnum::TRINO,
       "IS_FINITE(CAST('1.0' AS DOUBLE))"},
      {"TO_BASE in upper case on Trino",
       math::_sqlg_to_base,
       {{"expr", lit(255)}, {"base", lit(16)}},
       LanguageEnum::TRINO,
       "UPPER(TO_BASE(255, 16))"},
      {"FACTORIAL on DuckDB",
       math::_sqlg_factorial,
       {{"n", lit(5)}},
       LanguageEnum::DUCKDB,
       "CASE WHEN 5 < 0 THEN ERROR('FACTORIAL is defined for non-negative integers only when "
       "defining feature F.') ELSE "
       "CAST(FACTORIAL(CAST(5 AS INT)) AS BIGINT) END"},
      {"TRUNCATE casts to BIGINT",
       math::_sqlg_truncate,
       {{"expr", dbl(-2.9)}},
       LanguageEnum::TRINO,
       "CAST(TRUNCATE(CAST('-2.9' AS DOUBLE)) AS BIGINT)"},
      {"CLAMP",
       math::_sqlg_clamp,
       {{"low", lit(0)}, {"high", lit(10)}, {"value", lit(15)}},
       LanguageEnum::DUCKDB,
       "CASE WHEN 0 IS NULL OR 10 IS NULL OR 15 IS NULL THEN NULL ELSE GREATEST(0, LEAST(10, 15)) "
       "END"},
      {"CLAMP on Trino",
       math::_sqlg_clamp,
       {{"low", lit(0)}, {"high", lit(10)}, {"value", lit(15)}},
       LanguageEnum::TRINO,
       "GREATEST(0, LEAST(10, 15))"},
      {"WIDTH_BUCKET over bins",
       math::_sqlg_width_bucket,
       {{"expr", dbl(2.5)}, {"bins", lit(3)}},
       LanguageEnum::TRINO,
       "WIDTH_BUCKET(CAST('2.5' AS DOUBLE), 3)"},
      {"WIDTH_BUCKET over a range",
       math::_sqlg_width_bucket_regular,
       {{"expr", dbl(2.5)}, {"bound1", lit(0)}, {"bound2", lit(10)}, {"num", lit(5)}},
       LanguageEnum::TRINO,
       "WIDTH_BUCKET(CAST('2.5' AS DOUBLE), 0, 10, 5)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sqlg::testing_support::add_function(c.name, sqlg::sqlglot_builder(c.name, c.builder));
    call(c.name, c.params, "DOUBLE");
    EXPECT_EQ(by_tree(c.language), c.sql);
  }
  // DuckDB computes the special values and the factorial; Trino's factorial is a reduction.
  columns({{"BIGINT", "0"}});
  call("FACTORIAL on DuckDB", {{"n", lit(5)}}, "BIGINT");
  EXPECT_EQ(run(by_tree(LanguageEnum::DUCKDB)), "120");
  call("INFINITY on DuckDB", {}, "DOUBLE");
  EXPECT_EQ(run(by_tree(LanguageEnum::DUCKDB)), "inf");
  call("FACTORIAL on DuckDB", {{"n", lit(0)}}, "BIGINT");
  const auto trino = tree(LanguageEnum::TRINO);
  ASSERT_TRUE(trino->is(sqltree::Kind::Case));
  sqlg::testing_support::expect_parses_back(by_tree(LanguageEnum::TRINO), LanguageEnum::TRINO);
  call("INFINITY", {}, "DOUBLE");
  EXPECT_EQ(by_tree(LanguageEnum::BIGQUERY), "CAST('inf' AS FLOAT64)");
}

TEST(ArithmeticCatalogue, RecordsAndTables) {
  dm::FunctionRegistry registry;
  for (const auto* module : {&math_module(), &logical_module(), &bitwise_module()})
    functions::register_module(registry, *module);
  EXPECT_EQ(math::_interval_integer_signatures().size(), 8u);
  EXPECT_EQ(math::divide_signatures().size(), 49u);
  EXPECT_EQ(registry.get_function("DIVIDE_TYPE")->signatures.size(), 49u);
  EXPECT_EQ(registry.get_function("MULTIPLY")->signatures.size(), 15u);
  EXPECT_EQ(registry.get_function("MOD")->name, "MODULO");
  EXPECT_EQ(math::_rr_infix_arith("//"),
            "Diagram(\n  Sequence(\n    NonTerminal(\"left\"),\n    Terminal(\"//\"),\n    "
            "NonTerminal(\"right\"),\n  )\n)");
  const auto add = registry.get_function("ADD");
  const auto& numeric = add->doc->signatures().front();
  ASSERT_TRUE(numeric.sig_notes);
  EXPECT_TRUE(numeric.sig_notes->starts_with("\n- Both arguments"));
  EXPECT_TRUE(numeric.sig_notes->ends_with("\n" + std::string(20, ' ')));
  for (const char* name : {"BITWISE_AND", "BITWISE_NOT", "BITWISE_SHIFT_LEFT"})
    EXPECT_EQ(registry.get_function(name)->allowlist, (std::vector<std::string>{"DUCKDB"}));
  EXPECT_EQ(registry.get_function("BIT_COUNT")->denylist, (std::vector<std::string>{"DATAFUSION"}));
}

} // namespace
} // namespace tarnvale::translator::functions::sql
