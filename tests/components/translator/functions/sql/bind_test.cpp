// The binding functions through both emitters: DuckDB runs what it is given, the other dialects
// read it back.
#include "components/translator/functions/sql/bind.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/translator/functions/sql/core.h"
#include "components/translator/jterm.h"
#include "components/translator/sqlg/nodes.h"
#include "components/translator/sqlg/sqlg_test_support.h"
#include "shared/exceptions.h"
#include "sqltree/errors.h"
#include "sqltree/parser.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
using dm::Expression;
using dm::ExprPtr;
using shared::DataTypeEnum;
using shared::LanguageEnum;
using sqlg::testing_support::duckdb;
using sqlg::testing_support::sql_of;
using value::Value;

// Wraps the items in an array node. Without a type the node is built with a null one, which is how
// the tests here use it.
ExprPtr array(std::vector<ExprPtr> items, dm::TypePtr type = nullptr) {
  return std::make_shared<dm::ArrayExpr>(std::move(items), std::move(type));
}
// Turns feature names into an array of identifiers, the form the features parameter takes.
ExprPtr names(std::vector<std::string> features) {
  std::vector<ExprPtr> items;
  for (auto& f : features)
    items.push_back(Expression::Identifier(f));
  return array(std::move(items));
}
// Keeps the fields in the order given. The order matters, because the bindings below match fields
// to features by position.
dm::TypePtr row_type(std::vector<std::pair<std::string, std::string>> fields) {
  dm::RowFields out;
  for (auto& [name, type] : fields)
    out.emplace_back(name, dm::scalar_type(type));
  return std::make_shared<dm::RowType>(std::move(out));
}

// Gives the tests two ways to SQL for one registered feature: render goes through the dialect
// templates, tree goes through the syntax tree builders. Derived fixtures add the features, and
// tests compare the two texts or their results.
class BindEmitTest : public sqlg::testing_support::SqlgTest {
protected:
  void SetUp() override {
    SqlgTest::SetUp();
    functions::put_module_functions(*dm::get_local_function_registry(), bind_module());
    functions::put_module_functions(*dm::get_local_function_registry(), core_module());
  }
  std::string render(LanguageEnum language, const ExprPtr& node) {
    // Names on this list are handed over as explicit, that is, read as columns of the surrounding
    // query. The tree road below passes just ARR, so a test that needs another explicit column
    // there has to build its own context.
    Value explicit_names = Value::list();
    for (const char* n : {"X", "Y", "Q", "R", "ARR"})
      explicit_names.items().push_back(Value(n));
    // The template lookup is made for the same language as the factory, so both have to change
    // together.
    Value jterm = jterm_factory({.local_features = lf_,
                                 .language = language,
                                 .explicit_nodes = explicit_names,
                                 .get_function_template_func = function_template_lookup(language)});
    return render_jterm(jterm, node);
  }
  // Returns a bare SELECT or expression, so callers add parentheses before using it as a table.
  // The text from render for a binding can follow FROM directly.
  std::string tree(const std::string& name, LanguageEnum language) {
    return sql_of(sqlg::expr_to_sqlglot(Expression::Identifier(name), context(language, {"ARR"})),
                  language);
  }
};

// The bound values as DuckDB gives them: `select` over the binding's table aliased q, beside a
// one-row table src holding the array column ARR that identifier arrays read.
std::optional<std::vector<std::string>> run_binding(const std::string& select,
                                                    const std::string& binding_sql,
                                                    const std::string& arr = "NULL") {
  // src stands first in the FROM list so that the binding to its right can read ARR from it.
  // Having one row, it does not multiply the rows of the binding. Bindings that never read ARR can
  // leave it NULL.
  return duckdb().rows("SELECT " + select + " FROM (SELECT " + arr + " AS \"ARR\") AS src, " +
                       binding_sql + " AS q");
}

// The fields are called a and b, unlike any feature or feature field they are bound to, so a value
// that arrives in the right place got there by position and not by a matching name.
constexpr const char* kRowsArr = "[{'a': 1, 'b': 'p'}, {'a': 2, 'b': 'q'}]";

// Adds the inputs that bindings read and fill, and checks that the two emitters agree when DuckDB
// runs them.
class BindValuesTest : public BindEmitTest {
protected:
  void SetUp() override {
    // The base SetUp goes first, since it registers the modules whose functions the features of
    // these tests call.
    BindEmitTest::SetUp();
    for (const char* name : {"X", "Y", "Z"})
      feature(name, "INPUT", {}, dm::scalar_type("BIGINT"));
    feature("Q", "INPUT", {}, dm::scalar_type("VARCHAR"));
    // R has the field types of ARR's elements in the same order, BIGINT then VARCHAR, but other
    // names. That lets a whole element be bound to R with each field landing by position.
    feature("R", "INPUT", {}, row_type({{"X", "BIGINT"}, {"Y", "VARCHAR"}}));
    feature("ARR", "INPUT", {},
            std::make_shared<dm::ArrayType>(row_type({{"a", "BIGINT"}, {"b", "VARCHAR"}})));
  }
  // Registers a BIND_VALUES feature with the last three parameters at their plain settings, so
  // tests vary just the array and the features. Using a name again replaces the earlier feature.
  void bind_values(const std::string& name, ExprPtr array, std::vector<std::string> features) {
    feature(name, "BIND_VALUES",
            {{"array", std::move(array)},
             {"features", names(std::move(features))},
             {"ordinality", Expression::Empty()},
             {"scalar", Expression::LiteralBoolean(false)},
             {"nested", Expression::LiteralBoolean(false)}});
  }
  // Both emitters' DuckDB SQL give the same rows; returns them.
  std::vector<std::string> duck_rows(const std::string& name, const std::string& select,
                                     const std::string& arr = "NULL") {
    // The template text already stands as a table expression; the tree's SELECT needs the
    // parentheses added in the next call.
    const auto by_template =
        run_binding(select, render(LanguageEnum::DUCKDB, Expression::Identifier(name)), arr);
    const auto by_tree = run_binding(select, "(" + tree(name, LanguageEnum::DUCKDB) + ")", arr);
    // Two failed queries would compare equal here. A failure is therefore returned as the single
    // row <failed>, which the caller's expected rows do not match.
    EXPECT_EQ(by_template, by_tree);
    return by_tree.value_or(std::vector<std::string>{"<failed>"});
  }
};

// Three features are offered but the elements are scalars, so 1, 2, 3 become three rows of X and
// not one row of X, Y and Z.
TEST_F(BindValuesTest, AnArrayOfScalarsGivesOneColumnNamedAfterTheFirstFeature) {
  bind_values("S",
              array({Expression::LiteralBigint(1), Expression::LiteralBigint(2),
                     Expression::LiteralBigint(3)}),
              {"X", "Y", "Z"});
  EXPECT_EQ(duck_rows("S", "q.\"X\""), (std::vector<std::string>{"1", "2", "3"}));
  // The other features get no column.
  EXPECT_NE(
      duckdb().prepare_error("SELECT q.\"Y\" FROM (" + tree("S", LanguageEnum::DUCKDB) + ") AS q"),
      "");
  // Trino's template names one column per feature; its tree only the first.
  EXPECT_NE(
      render(LanguageEnum::TRINO, Expression::Identifier("S")).find("AS t1(\"X\", \"Y\", \"Z\")"),
      std::string::npos);
  // The tree's alias list has one name, matching the single column that unnesting scalars gives.
  EXPECT_EQ(tree("S", LanguageEnum::TRINO), "SELECT \"X\" FROM UNNEST(ARRAY[1, 2, 3]) AS t(\"X\")");
  // SQLite has no UNNEST, so the elements are written out as VALUES rows. column1 is the name
  // SQLite itself gives the first column of VALUES.
  EXPECT_EQ(tree("S", LanguageEnum::SQLITE),
            "SELECT t.column1 AS \"X\" FROM (VALUES (1), (2), (3)) AS t");
  // The tree road is checked for four dialects. The template road in the next loop covers two, as
  // BIND_VALUES has no template for SQLite or Postgres.
  for (LanguageEnum language :
       {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::SQLITE, LanguageEnum::POSTGRES})
    EXPECT_NO_THROW(sqltree::parse_one(tree("S", language), sqlg::sqlglot_dialect_name(language)));
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY})
    EXPECT_NO_THROW(
        sqltree::parse_one("SELECT * FROM " + render(language, Expression::Identifier("S")),
                           sqlg::sqlglot_dialect_name(language)));
}

// M spreads an element over two scalar features, a to X and b to Q, while O puts a whole element
// into the single ROW feature R. The expected rows are the same, so they differ just in where the
// values end up.
TEST_F(BindValuesTest, AnArrayOfRowsFeedsTheFeaturesByPosition) {
  bind_values("M", Expression::Identifier("ARR"), {"X", "Q"});
  // Joining both columns into one string keeps the pairs together: a swap of the fields or a mix
  // of two elements would change 1:p.
  EXPECT_EQ(duck_rows("M", "CAST(q.\"X\" AS VARCHAR) || ':' || q.\"Q\"", kRowsArr),
            (std::vector<std::string>{"1:p", "2:q"}));
  // Trino needs no field names here: the alias list names the unnested columns in order, so the
  // first field becomes X and the second Q.
  EXPECT_EQ(tree("M", LanguageEnum::TRINO),
            "SELECT \"X\", \"Q\" FROM UNNEST(\"ARR\") AS t(\"X\", \"Q\")");
  // One feature of a ROW type: its own fields, filled from the array's fields by position.
  bind_values("O", Expression::Identifier("ARR"), {"R"});
  // The element {'a': 1, 'b': 'p'} becomes R with x = 1 and y = 'p'. The fields are read in lower
  // case although R declares them as X and Y.
  EXPECT_EQ(duck_rows("O", "CAST(q.\"R\".x AS VARCHAR) || ':' || q.\"R\".y", kRowsArr),
            (std::vector<std::string>{"1:p", "2:q"}));
  // The struct's names are the feature's fields in lower case; its values the array's fields;
  // a NULL element stays NULL.
  EXPECT_NE(render(LanguageEnum::DUCKDB, Expression::Identifier("O"))
                .find("SELECT CASE WHEN t IS NULL THEN NULL ELSE STRUCT_PACK(\"x\" := t['a'], "
                      "\"y\" := t['b']) END AS \"R\""),
            std::string::npos);
  // NAMED_STRUCT takes names and values in turn, where STRUCT_PACK takes assignments. The NULL
  // test around it is the same.
  EXPECT_NE(render(LanguageEnum::DATAFUSION, Expression::Identifier("O"))
                .find("SELECT CASE WHEN t IS NULL THEN NULL ELSE NAMED_STRUCT('x', t['a'], 'y', "
                      "t['b']) END AS \"R\""),
            std::string::npos);
  // The inner SELECT unnests once and calls the element t, so the NULL test and both field reads
  // see the same element. Unnesting inside the CASE would not give them that common name.
  EXPECT_EQ(tree("O", LanguageEnum::DUCKDB),
            "SELECT CASE WHEN _bind.\"t\" IS NULL THEN NULL ELSE {'x': _bind.\"t\"['a'], 'y': "
            "_bind.\"t\"['b']} END AS \"R\" FROM (SELECT UNNEST(\"ARR\") AS \"t\") AS _bind");
  // BigQuery reads the fields of the unnested row by their names, on both emitters.
  const std::string bigquery = render(LanguageEnum::BIGQUERY, Expression::Identifier("M"));
  // The fragment stops at the opening parenthesis of UNNEST, so the array text that the template
  // puts there is not fixed by this check.
  EXPECT_NE(bigquery.find("SELECT t.`a` AS `X`, t.`b` AS `Q` FROM UNNEST("), std::string::npos)
      << bigquery;
  EXPECT_NO_THROW(sqltree::parse_one("SELECT * FROM " + bigquery, "bigquery"));
  EXPECT_EQ(tree("M", LanguageEnum::BIGQUERY),
            "SELECT t.`a` AS `X`, t.`b` AS `Q` FROM UNNEST(`ARR`) AS t");
  const std::string bigquery_row = render(LanguageEnum::BIGQUERY, Expression::Identifier("O"));
  EXPECT_NE(bigquery_row.find(
                "SELECT IF(t IS NULL, NULL, STRUCT(t.`a` AS `x`, t.`b` AS `y`)) AS `R` FROM UNNEST("),
            std::string::npos)
      << bigquery_row;
  // The tree writes CASE where the template writes IF. Both keep a NULL element as NULL; without
  // the test it would turn into a struct whose fields are all NULL.
  EXPECT_EQ(tree("O", LanguageEnum::BIGQUERY),
            "SELECT CASE WHEN t IS NULL THEN NULL ELSE STRUCT(t.`a` AS x, t.`b` AS y) END AS `R` "
            "FROM UNNEST(`ARR`) AS t");
  // Trino's UNNEST hands each element on whole, wrapped in a row of one field: the feature's
  // type names its fields by position.
  EXPECT_NE(tree("O", LanguageEnum::TRINO).find("AS t(\"_tv_v\")"), std::string::npos);
  EXPECT_NO_THROW(sqltree::parse_one(tree("O", LanguageEnum::TRINO), "trino"));
}

// DataFusion folds names to lower case in these statements, so feature X comes out as the column
// x.
TEST_F(BindValuesTest, DatafusionReadsScalarsThroughItsUnnestSubqueryAndRowsByName) {
  // S again offers a second feature that scalars cannot fill, and the expected text has no y.
  bind_values("S", array({Expression::LiteralBigint(1), Expression::LiteralBigint(2)}), {"X", "Y"});
  bind_values("M", Expression::Identifier("ARR"), {"X", "Q"});
  EXPECT_EQ(tree("S", LanguageEnum::DATAFUSION),
            "SELECT \"x\" FROM (SELECT UNNEST(MAKE_ARRAY(1, 2)) AS \"x\") AS t");
  // Fields are fetched by the array's own names, a and b, from the element unnested in the
  // subquery. The features supply just the output names, so the pairing by position is done while
  // the SQL is built.
  EXPECT_EQ(tree("M", LanguageEnum::DATAFUSION),
            "SELECT _bind.\"t\"['a'] AS \"x\", _bind.\"t\"['b'] AS \"q\" FROM (SELECT "
            "UNNEST(\"arr\") AS \"t\") AS _bind");
  // Text from both emitters must be readable in the dialect, for scalars and for rows. The
  // template text is put after FROM, the place it is made for.
  for (const char* name : {"S", "M"}) {
    EXPECT_NO_THROW(sqltree::parse_one(tree(name, LanguageEnum::DATAFUSION), "datafusion"));
    EXPECT_NO_THROW(sqltree::parse_one(
        "SELECT * FROM " + render(LanguageEnum::DATAFUSION, Expression::Identifier(name)),
        "datafusion"));
  }
}

// These two dialects still accept arrays of scalars, as the test above shows. It is the ROW
// element that is refused, at the time the SQL is built and not when it runs.
TEST_F(BindValuesTest, RowsOutsideDuckdbTrinoBigqueryAndDatafusionAreRefused) {
  bind_values("M", Expression::Identifier("ARR"), {"X", "Q"});
  for (LanguageEnum language : {LanguageEnum::POSTGRES, LanguageEnum::SQLITE}) {
    SCOPED_TRACE(std::string(shared::member_name(language)));
    try {
      // The returned text is dropped because the call is expected to throw.
      tree("M", language);
      ADD_FAILURE() << "rows must be refused";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "BIND-VALUES-ROW-NOT-SUPPORTED-DIALECT");
      // The message names the dialect by its enum member and the feature being defined, M, so both
      // must reach the place that throws.
      EXPECT_EQ(e.message, "BIND_VALUES() for ARRAY<ROW> is not available for SQL dialect " +
                               std::string(shared::member_name(language)) +
                               " when defining feature M.");
    }
  }
}

// SQLite needs the elements while the SQL is built. They can come from an array constructor or
// from a SEQUENCE over integer literals; anything else ends in an error.
TEST_F(BindValuesTest, SqliteListsTheElementsOfLiteralArraysAndIntegerSequences) {
  // V names its array through the feature ONE, so the listing has to follow the reference to the
  // constructor to find the 7.
  feature("ONE", "ARRAY_CONSTRUCTOR", {{"expressions", array({Expression::LiteralBigint(7)})}},
          std::make_shared<dm::ArrayType>(dm::scalar_type("BIGINT")));
  bind_values("V", Expression::Identifier("ONE"), {"X"});
  EXPECT_EQ(tree("V", LanguageEnum::SQLITE), "SELECT t.column1 AS \"X\" FROM (VALUES (7)) AS t");

  auto lit = [](double v) { return Expression::LiteralDouble(v); };
  struct Case {
    const char* name;
    ExprPtr start, stop, step;
    std::optional<std::vector<std::string>> expected; // none: not expanded
  };
  // The stop is included: 1 to 5 by 2 gives 1, 3, 5, and 5 to 1 by -2 gives 5, 3, 1. A missing
  // step counts as 1, so 5 to 1 without one is a valid list with no values. That differs from no
  // list at all, the answer for a zero step, a fraction, a boolean or a reference. The double 2.0
  // passes as 2 because it is whole.
  const Case cases[] = {
      {"up by 2", Expression::LiteralBigint(1), Expression::LiteralBigint(5),
       Expression::LiteralBigint(2), std::vector<std::string>{"1", "3", "5"}},
      {"down by 2", Expression::LiteralBigint(5), Expression::LiteralBigint(1),
       Expression::LiteralBigint(-2), std::vector<std::string>{"5", "3", "1"}},
      {"one value", Expression::LiteralBigint(3), Expression::LiteralBigint(3), Expression::Empty(),
       std::vector<std::string>{"3"}},
      {"empty range", Expression::LiteralBigint(5), Expression::LiteralBigint(1),
       Expression::Empty(), std::vector<std::string>{}},
      {"whole double", lit(2.0), Expression::LiteralBigint(3), Expression::Empty(),
       std::vector<std::string>{"2", "3"}},
      {"step 0", Expression::LiteralBigint(1), Expression::LiteralBigint(3),
       Expression::LiteralBigint(0), std::nullopt},
      {"fraction", lit(2.5), Expression::LiteralBigint(3), Expression::Empty(), std::nullopt},
      {"boolean", Expression::LiteralBoolean(true), Expression::LiteralBigint(3),
       Expression::Empty(), std::nullopt},
      {"not a literal", Expression::Identifier("X"), Expression::LiteralBigint(3),
       Expression::Empty(), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SEQ is replaced in each round, and the expansion below looks it up by that name.
    feature("SEQ", "SEQUENCE", {{"start", c.start}, {"stop", c.stop}, {"step", c.step}});
    // The build belongs to V, the feature that would read the sequence. It has no explicit names,
    // and no parameter lookup is given.
    sqlg::SqlgBuild b("V", context(LanguageEnum::SQLITE, {}), nullptr, {});
    const auto expanded = _sqlg_expand_literal_integer_sequence(b, "SEQ");
    // An assertion and not an expectation, because the code below reads both optionals. Once it
    // holds, leaving the round on an empty result also covers the case where nothing was expected.
    ASSERT_EQ(expanded.has_value(), c.expected.has_value());
    if (!expanded)
      continue;
    std::vector<std::string> texts;
    // The nodes are compared by their SQLite text, which is what would stand in the VALUES rows.
    for (const auto& node : *expanded)
      texts.push_back(node->sql("sqlite"));
    EXPECT_EQ(texts, *c.expected);
  }
  // A sequence that does not expand falls back to the lowered array, which must be an array
  // literal: an explicit column is not one.
  bind_values("V", Expression::Identifier("X"), {"X"});
  // X was a BIGINT input until here. As an array it has a fitting type, but being a column it has
  // no elements to list while the SQL is built. V holds just the name, so registering X after V
  // still takes effect.
  feature("X", "INPUT", {}, std::make_shared<dm::ArrayType>(dm::scalar_type("BIGINT")));
  try {
    // Calls the emitter directly because X must be explicit in this context, and tree would pass
    // ARR instead.
    sql_of(sqlg::expr_to_sqlglot(Expression::Identifier("V"), context(LanguageEnum::SQLITE, {"X"})),
           LanguageEnum::SQLITE);
    ADD_FAILURE() << "a column cannot be listed";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "BIND-VALUES-ARRAY-ELEMENTS-REQUIRED");
  }
}

// Fixture for bindings whose source is SQL text or a table name. X and CUSTOMER are scalar
// targets.
class BoundSqlTest : public BindEmitTest {
protected:
  void SetUp() override {
    BindEmitTest::SetUp();
    feature("X", "INPUT", {}, dm::scalar_type("BIGINT"));
    feature("CUSTOMER", "INPUT", {}, dm::scalar_type("BIGINT"));
    // F is the ROW target of the Trino tests. Its field order a, b, c is the order their casts
    // must produce, whatever order the authored struct uses.
    feature("F", "INPUT", {}, row_type({{"a", "BIGINT"}, {"b", "BIGINT"}, {"c", "VARCHAR"}}));
  }
  // Registers BC with one column bound to one feature, replacing the previous BC. The content is
  // an expression and not a string, so that a test can also pass something that is not a literal.
  void bind_columns(std::string column, std::string source_type, ExprPtr content,
                    std::string feature_name) {
    feature("BC", "BIND_COLUMNS",
            {{"columns", array({Expression::LiteralVarchar(std::move(column))})},
             {"source_type", Expression::LiteralVarchar(std::move(source_type))},
             {"source_content", std::move(content)},
             {"features", names({std::move(feature_name)})},
             {"nested", Expression::LiteralBoolean(false)}});
  }
  // Returns the code of the user error that f raises, or an empty string when it raises nothing,
  // which then fails the comparison with the expected code. Exceptions of other types pass
  // through.
  template <class F> std::string code_of(F&& f) {
    try {
      f();
    } catch (const shared::UserException& e) {
      return e.code;
    }
    return "";
  }
};

TEST_F(BoundSqlTest, BindSqlReadsTheQueryInTheTargetDialect) {
  // The second SELECT needs no alias, as a UNION takes its column names from the first.
  feature("BS", "BIND_SQL",
          {{"query", Expression::LiteralVarchar("SELECT 5 AS \"X\" UNION ALL SELECT 6")},
           {"features", names({"X"})}});
  // A query literal renders as its SQL text in the template.
  feature("BQ", "BIND_SQL",
          {{"query", Expression::Literal(Value("SELECT 5 AS \"X\" UNION ALL SELECT 6"),
                                         DataTypeEnum::QUERY)},
           {"features", names({"X"})}});
  // The two rows are ordered before comparing because UNION ALL promises no order.
  for (const char* name : {"BS", "BQ"})
    EXPECT_EQ(
        duckdb().rows("SELECT \"X\" FROM (" + tree(name, LanguageEnum::DUCKDB) + ") ORDER BY 1"),
        (std::vector<std::string>{"5", "6"}));
  // BQ alone is run through the template, since it is the literal of type QUERY that renders as
  // SQL text; BS holds the same words as a VARCHAR.
  EXPECT_EQ(duckdb().rows("SELECT \"X\" FROM " +
                          render(LanguageEnum::DUCKDB, Expression::Identifier("BQ")) +
                          " ORDER BY 1"),
            (std::vector<std::string>{"5", "6"}));
  // The authored query becomes a derived table and the bound columns are projected from it by
  // name, so the binding's output columns follow the features.
  EXPECT_EQ(tree("BS", LanguageEnum::TRINO),
            "SELECT t2.\"X\" AS \"X\" FROM (SELECT 5 AS \"X\" UNION ALL SELECT 6) AS t2");
  // The first query only: the second is not SQL at all and is never read.
  feature("OR", "BIND_SQL_OR",
          {{"queries", array({Expression::LiteralVarchar("SELECT 1 AS \"X\""),
                              Expression::LiteralVarchar("not sql (at all")})},
           {"tables_per_query",
            array({Expression::LiteralVarchar("a"), Expression::LiteralVarchar("b")})},
           {"features", names({"X"})}});
  // The second query has an unclosed parenthesis. Parsing it would throw, so a result of 1 also
  // shows that it was left alone.
  EXPECT_EQ(duckdb().rows("SELECT \"X\" FROM (" + tree("OR", LanguageEnum::DUCKDB) + ")"),
            std::vector<std::string>{"1"});
  EXPECT_NE(render(LanguageEnum::DUCKDB, Expression::Identifier("OR")).find("SELECT 1"),
            std::string::npos);
  // The template road must leave the second query out of its text as well.
  EXPECT_EQ(render(LanguageEnum::DUCKDB, Expression::Identifier("OR")).find("not sql"),
            std::string::npos);
  // The template keys of both serve BigQuery and DataFusion with the generic text.
  for (auto factory : {bind_sql_function, bind_sql_or_function}) {
    const auto config = factory();
    // Asserted first because element 0 is read below and the other texts are compared with it.
    ASSERT_EQ(config.templates.size(), 3u);
    for (const auto& t : config.templates)
      EXPECT_EQ(t.text, config.templates[0].text);
  }
}

// Two kinds of failure are kept apart: a parameter of the wrong shape gives a user error with a
// code, while SQL text that does not parse gives the library's ParseError.
TEST_F(BoundSqlTest, BoundSqlErrors) {
  feature("OR", "BIND_SQL_OR",
          {{"queries", array({})}, {"tables_per_query", array({})}, {"features", names({"X"})}});
  // The query is a reference to X. Its text is not known while the SQL is built, so there is
  // nothing to parse; the SQL source of BC just below is in the same position.
  feature("BS", "BIND_SQL", {{"query", Expression::Identifier("X")}, {"features", names({"X"})}});
  bind_columns("x", "SQL", Expression::Identifier("X"), "X");
  EXPECT_EQ(code_of([&] { tree("OR", LanguageEnum::DUCKDB); }), "BIND-SQL-OR-EMPTY");
  EXPECT_EQ(code_of([&] { tree("BS", LanguageEnum::DUCKDB); }), "BIND-SQL-LITERAL-REQUIRED");
  EXPECT_EQ(code_of([&] { tree("BC", LanguageEnum::DUCKDB); }),
            "BIND-COLUMNS-SQL-LITERAL-REQUIRED");
  // Authored SQL the library cannot read is its parse error, on every road that reads it.
  feature("BS", "BIND_SQL",
          {{"query", Expression::LiteralVarchar("SELECT (((")}, {"features", names({"X"})}});
  EXPECT_THROW(tree("BS", LanguageEnum::DUCKDB), sqltree::ParseError);
  // The text breaks off inside a struct literal. Trino is the target because sources for it are
  // parsed to rewrite such literals.
  bind_columns("x", "SQL", Expression::LiteralVarchar("SELECT {'a': "), "X");
  EXPECT_THROW(tree("BC", LanguageEnum::TRINO), sqltree::ParseError);
  // That this call throws is settled by the code check above, as OR has not changed since. Here
  // the wording is compared.
  try {
    tree("OR", LanguageEnum::DUCKDB);
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.message, "BIND_SQL_OR() requires at least one query when defining feature OR.");
  }
}

// The tree reads the column in lower case, whatever case it was bound with, and gives it the
// feature's name as the alias.
TEST_F(BoundSqlTest, BindColumnsProjectsLowerCasedColumnsUnderTheFeatureNames) {
  bind_columns("CustomerId", "TABLE", Expression::LiteralVarchar("\"db\".\"sch\".\"Orders\""),
               "CUSTOMER");
  // CustomerId is read as customerid, but the parts of the table name keep their case and lose
  // their quotes. The alias _source qualifies the column, here and for SQL sources alike.
  EXPECT_EQ(tree("BC", LanguageEnum::DUCKDB),
            "SELECT _source.\"customerid\" AS \"CUSTOMER\" FROM db.sch.Orders AS _source");
  // The template keeps the column's case and gives the table no alias.
  EXPECT_NE(
      render(LanguageEnum::DUCKDB, Expression::Identifier("BC"))
          .find("SELECT \"CustomerId\" as \"CUSTOMER\"\n                FROM db.sch.Orders\n"),
      std::string::npos);
  // An SQL source runs; "sql" in lower case is a table name.
  bind_columns("CustomerId", "SQL", Expression::LiteralVarchar("SELECT 42 AS customerid"),
               "CUSTOMER");
  EXPECT_EQ(duckdb().rows("SELECT \"CUSTOMER\" FROM (" + tree("BC", LanguageEnum::DUCKDB) + ")"),
            std::vector<std::string>{"42"});
  bind_columns("c", "sql", Expression::LiteralVarchar("orders"), "CUSTOMER");
  EXPECT_EQ(tree("BC", LanguageEnum::DUCKDB),
            "SELECT _source.\"c\" AS \"CUSTOMER\" FROM orders AS _source");
}

TEST_F(BoundSqlTest, TrinoSourcesTurnStructLiteralsOfRowFeaturesIntoRowCasts) {
  // The struct is out of order, has a field z that F lacks and lacks F's field c.
  const std::string source = "SELECT {'b': 2, 'a': 1, 'z': 9} AS S";
  bind_columns("s", "SQL", Expression::LiteralVarchar(source), "F");
  // The values are matched to F by name: a takes 1, b takes 2, c gets NULL, and z with its 9 is
  // dropped. The bound column s is matched to the alias S without regard to case. The cast then
  // supplies the field names, which ROW itself does not carry.
  EXPECT_EQ(tree("BC", LanguageEnum::TRINO),
            "SELECT _source.\"s\" AS \"F\" FROM (SELECT CAST(ROW(1, 2, NULL) AS ROW(a BIGINT, b "
            "BIGINT, c VARCHAR)) AS \"S\") AS _source");
  // A row of unnamed values gives the fields in their order; one of another width is left as
  // written.
  bind_columns("s", "SQL", Expression::LiteralVarchar("SELECT ROW(1, k, 'x') AS s FROM t"), "F");
  // There are no names to match, so position decides: 1 goes to a, k to b and 'x' to c. k stays a
  // column of t; a value need not be a literal to be wrapped.
  EXPECT_EQ(tree("BC", LanguageEnum::TRINO),
            "SELECT _source.\"s\" AS \"F\" FROM (SELECT CAST(ROW(1, k, 'x') AS ROW(a BIGINT, b "
            "BIGINT, c VARCHAR)) AS \"s\" FROM t) AS _source");
  // Two values cannot be assigned to three fields by position, so no cast is added. The adapting
  // function is called directly, which shows its text without the projection around it.
  EXPECT_EQ(adapt_authored_bind_sql_source("SELECT ROW(1, k) AS s FROM t", {"s"}, {"F"},
                                           LanguageEnum::TRINO, *lf_),
            "SELECT ROW(1, k) AS s FROM t");
  // Other targets read the text unchanged.
  EXPECT_EQ(adapt_authored_bind_sql_source(source, {"s"}, {"F"}, LanguageEnum::DUCKDB, *lf_),
            source);
  // A struct whose alias is no bound column, or whose feature is no row, is only transpiled.
  for (const auto& [column, feature_name] :
       {std::pair<std::string, std::string>{"other", "F"}, {"s", "X"}}) {
    // The first pair fails on the column, as the struct's alias is S and not other. The second
    // finds the column, but its feature X is a BIGINT.
    SCOPED_TRACE(column + " " + feature_name);
    const std::string out =
        adapt_authored_bind_sql_source(source, {column}, {feature_name}, LanguageEnum::TRINO, *lf_);
    // A cast to F's type would bring c VARCHAR into the text, so its absence shows that no cast
    // was made.
    EXPECT_EQ(out.find("c VARCHAR"), std::string::npos) << out;
    EXPECT_NO_THROW(sqltree::parse_one(out, "trino"));
  }
}

// Authored text cut at every position either adapts or fails with the library's or the engine's
// coded error; nothing else escapes.
TEST_F(BoundSqlTest, CutAuthoredSourcesFailOnlyWithCodedErrors) {
  // The seeds hold nested structs, a list, a doubled quote, a comment and a UNION, so cuts fall
  // inside literals, between brackets and in the middle of keywords.
  const std::string seeds[] = {
      "SELECT {'b': 2, 'a': [1, 2], 'c': {'x': 'y'}} AS S, 3 AS t FROM (VALUES (1)) v(q)",
      "SELECT STRUCT_PACK(a := 1, b := 'x''y') AS s WHERE 1 = 1 -- c\nUNION ALL SELECT NULL",
  };
  // Counts the texts that come through, so that the test cannot pass when every cut fails.
  std::size_t adapted = 0;
  for (const auto& seed : seeds)
    for (std::size_t cut = 0; cut <= seed.size(); ++cut) {
      // The cut runs from 0, the empty text, up to and including the full length, so the whole
      // seed is tried as well.
      const std::string text = seed.substr(0, cut);
      // Handlers are tried in order, so the three coded kinds have to stand before std::exception,
      // which reports whatever is left together with the text that caused it.
      try {
        // The adapted text is parsed again as Trino. Output that the library cannot read counts as
        // a coded failure and does not raise the count.
        sqltree::parse_one(
            adapt_authored_bind_sql_source(text, {"s"}, {"F"}, LanguageEnum::TRINO, *lf_), "trino");
        ++adapted;
      } catch (const sqltree::Error&) {
      } catch (const shared::UserException&) {
      } catch (const shared::ApplicationException&) {
      } catch (const std::exception& e) {
        ADD_FAILURE() << "[" << text << "]: " << e.what();
      }
    }
  EXPECT_GT(adapted, 0u);
}

// E is registered three times: without a value for typed, with typed set to true, and over the ROW
// feature F. Each registration replaces the one before, so the checks depend on their order.
TEST_F(BoundSqlTest, ExtractFromTableCastsTheColumnExceptOnSqlite) {
  feature("E", "EXTRACT_FROM_TABLE",
          {{"table", Expression::Empty()},
           {"feature", Expression::Identifier("X")},
           {"type", Expression::Empty()},
           {"source", Expression::Empty()},
           {"typed", Expression::Empty()}});
  // The cast target is the declared type of X. SQLite gets the bare column.
  EXPECT_EQ(tree("E", LanguageEnum::DUCKDB), "CAST(\"X\" AS BIGINT)");
  EXPECT_EQ(tree("E", LanguageEnum::SQLITE), "\"X\"");
  EXPECT_EQ(render(LanguageEnum::DUCKDB, Expression::Identifier("E")), "CAST(\"X\" AS BIGINT)");
  // The source column holds the text '7', so the query shows the extraction accepting a column of
  // another type.
  EXPECT_EQ(
      duckdb().value("SELECT " + tree("E", LanguageEnum::DUCKDB) + " FROM (SELECT '7' AS \"X\")"),
      "7");
  // A column that already holds the input's type (a row carried into a nested query) is read as
  // it is, by both emitters.
  feature("E", "EXTRACT_FROM_TABLE",
          {{"table", Expression::Empty()},
           {"feature", Expression::Identifier("X")},
           {"type", Expression::Empty()},
           {"source", Expression::Empty()},
           {"typed", Expression::Literal(Value(true), shared::DataTypeEnum::BOOLEAN)}});
  // With typed set, the cast that the same feature got above disappears.
  EXPECT_EQ(tree("E", LanguageEnum::DUCKDB), "\"X\"");
  EXPECT_EQ(render(LanguageEnum::DUCKDB, Expression::Identifier("E")), "\"X\"");
  // On DataFusion a ROW column is rebuilt under its own (lower-cased) field names.
  feature("E", "EXTRACT_FROM_TABLE",
          {{"table", Expression::Empty()},
           {"feature", Expression::Identifier("F")},
           {"type", Expression::Empty()},
           {"source", Expression::Empty()},
           {"typed", Expression::Empty()}});
  // The build is put together by hand because the builder is called directly. Its lookup reads the
  // parameters stored for E, so it has to come after the last registration to see F as the
  // feature.
  sqlg::SqlgBuild b("E", context(LanguageEnum::DATAFUSION, {}),
                    [&](std::string_view p) { return lf_->at("E")->params.get(std::string(p)); },
                    {});
  // Each field is read by name and cast to its own type, for example a as a BIGINT taken from
  // "f"['a']. The CASE keeps a missing row NULL, which NAMED_STRUCT alone would turn into a struct
  // of NULLs.
  EXPECT_EQ(sqlg::testing_support::sql_of(_sqlg_extract_from_table(b), LanguageEnum::DATAFUSION),
            "CASE WHEN \"f\" IS NULL THEN NULL ELSE NAMED_STRUCT('a', CAST(\"f\"['a'] AS BIGINT), "
            "'b', CAST(\"f\"['b'] AS BIGINT), 'c', CAST(\"f\"['c'] AS VARCHAR)) END");
}

// The ten are nine functions and one operator. They are compared as ordered lists, so moving a
// record in the module fails here just as losing one does.
TEST(BindCatalogue, RegistersTenRecordsInSourceOrder) {
  dm::FunctionRegistry registry;
  functions::register_module(registry, bind_module());
  EXPECT_EQ(registry.functions.keys(),
            (std::vector<std::string>{"BIND_VALUE", "BIND_VALUES", "BIND_COLUMNS", "BIND_SQL",
                                      "BIND_SQL_OR", "KEYSET", "KEYSET_GROUP", "BIND_KEYSET",
                                      "EXTRACT_FROM_TABLE"}));
  EXPECT_EQ(registry.operators.keys(), std::vector<std::string>{"BIND_KEYSET_OP"});
  // The operator refers to its functions by name, so renaming either of them has to be repeated
  // there.
  EXPECT_EQ(registry.get_operator("BIND_KEYSET_OP")->linked_functions,
            (std::vector<std::string>{"KEYSET", "KEYSET_GROUP"}));

  // BIND_VALUES has no generic SQL key, so a dialect outside these four finds no template of its
  // own here. The order of the keys is compared too.
  std::vector<LanguageEnum> keys;
  for (const auto& t : bind_values_function().templates)
    keys.push_back(t.language);
  EXPECT_EQ(keys, (std::vector<LanguageEnum>{LanguageEnum::TRINO, LanguageEnum::DUCKDB,
                                             LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}));
  // The markers have only the generic key, without a template, and no builder.
  for (auto factory :
       {bind_value_function, keyset_function, keyset_group_function, bind_keyset_function}) {
    const auto config = factory();
    SCOPED_TRACE(config.name);
    // Asserted before element 0 is read.
    ASSERT_EQ(config.templates.size(), 1u);
    EXPECT_EQ(config.templates[0].language, LanguageEnum::SQL);
    EXPECT_FALSE(config.templates[0].usable());
    EXPECT_TRUE(config.sqlglot_builder.is_none());
  }
  const auto keyset = keyset_function();
  ASSERT_EQ(keyset.signatures.size(), 1u);
  // The signature is compared as a whole, so the order of the three types counts: entity, then
  // name, then table.
  EXPECT_EQ(
      keyset.signatures[0].first,
      (dm::FunctionSignature{DataTypeEnum::ENTITY, DataTypeEnum::VARCHAR, DataTypeEnum::TABLE}));
  const auto extract = extract_from_table_function();
  // An internal function: it has no documentation, no formatting function and no operator form,
  // and its category says so too.
  EXPECT_EQ(extract.doc, nullptr);
  EXPECT_TRUE(extract.formatting_function.is_none());
  EXPECT_FALSE(extract.has_operator_form);
  EXPECT_EQ(extract.category, shared::FunctionCategoryEnum::INTERNAL);
  // Documented parameters: BIND_COLUMNS three of its five; keyset_name the only optional one.
  EXPECT_EQ(bind_table_function().doc->signatures()[0].parameters.size(), 3u);
  // The three share one rule: a parameter is optional exactly when it is called keyset_name. A new
  // optional parameter in any of them fails here.
  for (auto factory : {bind_table_function, bind_sql_function, bind_sql_or_function}) {
    const auto doc = factory().doc;
    for (const auto& param : doc->signatures()[0].parameters)
      EXPECT_EQ(param.optional, param.name == "keyset_name") << param.name;
  }
  // Having documentation does not make a function public: BIND_SQL has a doc, which the loop above
  // reads, and still is not public.
  EXPECT_FALSE(dm::is_function_public(bind_sql_function()));
  EXPECT_FALSE(dm::is_function_public(bind_keyset_function()));
  EXPECT_TRUE(dm::is_function_public(bind_table_function()));
}

} // namespace
} // namespace tarnvale::translator::functions::sql
