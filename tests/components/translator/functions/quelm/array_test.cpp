// Arrays written in a query, compiled through both emitters: DuckDB runs the SQL, the Trino,
// BigQuery and serving SQL is read back by the SQL library.
#include "components/translator/functions/quelm/array.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/translator/functions/quelm/constructors_support.h"
#include "components/translator/jterm.h"
#include "components/translator/sqlg/sqlg_test_support.h"
#include "datamodel/functions/registry.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::functions::quelm {
namespace {

namespace dm = tarnvale::datamodel;
using dm::Expression;
using dm::ExprPtr;
using shared::LanguageEnum;
using sqlg::testing_support::duckdb;
using sqlg::testing_support::expect_parses_back;
using value::Value;

constexpr LanguageEnum kOtherDialects[] = {LanguageEnum::TRINO, LanguageEnum::BIGQUERY,
                                           LanguageEnum::DATAFUSION};

using ArrayCompileTest = testing_support::CompiledSelectTest;

TEST_F(ArrayCompileTest, WrittenArraysRunOnDuckDbThroughBothEmitters) {
  struct Case {
    const char* quelm;
    const char* value;   // DuckDB's text of the result
    const char* typeof_; // DuckDB's type of it
    bool cast;           // cast to the feature's type
  };
  const Case cases[] = {
      {"ARRAY(TRUE, FALSE)", "[true, false]", "BOOLEAN[]", true},
      {"ARRAY('b', 'a', 'c')", "[b, a, c]", "VARCHAR[]", true},
      // DuckDB would type bare integers INTEGER: the cast keeps the inferred BIGINT.
      {"ARRAY(3, 1 + 1, -1)", "[3, 2, -1]", "BIGINT[]", true},
      {"ARRAY(ARRAY(1, 2), ARRAY(3))", "[[1, 2], [3]]", "BIGINT[][]", true},
      // Rows inside arrays: the keys the rows were built with survive the cast to the row type.
      {"ARRAY(ROW(1 AS id, 'a' AS name), ROW(2 AS id, 'b' AS name))",
       "[{'id': 1, 'name': a}, {'id': 2, 'name': b}]", "STRUCT(id BIGINT, \"name\" VARCHAR)[]",
       true},
      // No element, no element type: the bare empty array.
      {"ARRAY()", "[]", "\"NULL\"[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.quelm);
    const auto features = typed_select(c.quelm);
    const auto duck = lower_selected(features, LanguageEnum::DUCKDB);
    for (const std::string& sql : {duck.by_template, duck.by_tree}) {
      SCOPED_TRACE(sql);
      EXPECT_EQ(duckdb().value("SELECT " + sql), c.value);
      EXPECT_EQ(duckdb().value("SELECT typeof(" + sql + ")"), c.typeof_);
      EXPECT_EQ(sql.find("CAST(") != std::string::npos, c.cast);
    }
    for (LanguageEnum language : kOtherDialects) {
      SCOPED_TRACE(shared::member_name(language));
      const auto other = lower_selected(features, language);
      expect_parses_back(other.by_template, language);
      expect_parses_back(other.by_tree, language);
    }
  }
}

TEST_F(ArrayCompileTest, ServingArraysAreNeverCast) {
  const auto features = typed_select("ARRAY(3, 1, 2)");
  const auto serving = lower_selected(features, LanguageEnum::DATAFUSION);
  EXPECT_EQ(serving.by_template, "make_array(3, 1, 2)");
  EXPECT_EQ(serving.by_tree, "MAKE_ARRAY(3, 1, 2)");
  const auto trino = lower_selected(features, LanguageEnum::TRINO);
  EXPECT_EQ(trino.by_tree, "CAST(ARRAY[3, 1, 2] AS ARRAY(BIGINT))");
}

class DeclaredArrayTest : public sqlg::testing_support::SqlgTest {
protected:
  void SetUp() override {
    SqlgTest::SetUp();
    functions::put_module_functions(*dm::get_local_function_registry(), array_module());
  }
  std::string render(LanguageEnum language) {
    Value jterm = jterm_factory({.local_features = lf_,
                                 .language = language,
                                 .explicit_nodes = Value::list(),
                                 .get_function_template_func = function_template_lookup(language)});
    return render_jterm(jterm, Expression::Identifier("E"));
  }
  std::string tree(LanguageEnum language) { return lower(Expression::Identifier("E"), language); }
};

TEST_F(DeclaredArrayTest, AnEmptyArrayTakesTheFeaturesDeclaredType) {
  feature("E", "ARRAY_CONSTRUCTOR",
          {{"expressions", std::make_shared<dm::ArrayExpr>(std::vector<ExprPtr>{})}},
          dm::array_type(dm::scalar_type("BIGINT")));
  EXPECT_EQ(render(LanguageEnum::DUCKDB),
            "\n        \n            CAST(ARRAY[] AS BIGINT[])\n        \n        ");
  EXPECT_EQ(tree(LanguageEnum::DUCKDB), "CAST([] AS BIGINT[])");
  for (const std::string& sql : {render(LanguageEnum::DUCKDB), tree(LanguageEnum::DUCKDB)})
    EXPECT_EQ(duckdb().value("SELECT typeof(" + sql + ")"), "BIGINT[]") << sql;
  EXPECT_EQ(render(LanguageEnum::DATAFUSION), "make_array()");
  EXPECT_EQ(tree(LanguageEnum::DATAFUSION), "MAKE_ARRAY()");
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
    expect_parses_back(render(language), language);
    expect_parses_back(tree(language), language);
  }
}

TEST_F(DeclaredArrayTest, TheFeatureTypeIsReadForEveryDialect) {
  // The builder reads the type before it looks at the dialect: also DataFusion, which casts
  // nothing, refuses a feature typed as no array.
  feature("E", "ARRAY_CONSTRUCTOR",
          {{"expressions",
            std::make_shared<dm::ArrayExpr>(std::vector<ExprPtr>{Expression::LiteralBigint(1)})}},
          dm::scalar_type("BIGINT"));
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::DATAFUSION}) {
    SCOPED_TRACE(shared::member_name(language));
    try {
      tree(language);
      ADD_FAILURE() << "a feature type that is no array must not lower";
    } catch (const shared::ApplicationException& e) {
      EXPECT_EQ(e.code, "TYPE-NOT-AN-ARRAY");
    }
  }
}

} // namespace
} // namespace tarnvale::translator::functions::quelm
