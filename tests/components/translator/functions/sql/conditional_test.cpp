// IF and NULLIF through both emitters: DuckDB runs the SQL, the other dialects read it back.
#include "components/translator/functions/sql/conditional.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/translator/jterm.h"
#include "components/translator/sqlg/sqlg_test_support.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
using dm::Expression;
using dm::ExprPtr;
using shared::DataTypeEnum;
using shared::LanguageEnum;
using sqlg::testing_support::duckdb;
using sqlg::testing_support::expect_parses_back;
using value::Value;

class ConditionalEmitTest : public sqlg::testing_support::SqlgTest {
protected:
  void SetUp() override {
    SqlgTest::SetUp();
    functions::put_module_functions(*dm::get_local_function_registry(), conditional_module());
  }
  std::string render(LanguageEnum language, const ExprPtr& node) {
    Value names = Value::list();
    names.items().push_back(Value("A"));
    names.items().push_back(Value("B"));
    Value jterm = jterm_factory({.local_features = lf_,
                                 .language = language,
                                 .explicit_nodes = names,
                                 .get_function_template_func = function_template_lookup(language)});
    return render_jterm(jterm, node);
  }
  // The one value DuckDB gives for the SQL of each emitter; both must agree.
  std::string run_both(const ExprPtr& node) {
    const auto by_template = duckdb().rows("SELECT " + render(LanguageEnum::DUCKDB, node));
    const auto by_tree = duckdb().rows("SELECT " + lower(node, LanguageEnum::DUCKDB));
    EXPECT_EQ(by_template, by_tree);
    return by_template && by_template->size() == 1 ? by_template->front() : "<no row>";
  }
  void expect_other_dialects_parse(const ExprPtr& node) {
    for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
      expect_parses_back(render(language, node), language);
      expect_parses_back(lower(node, language), language);
    }
  }
};

ExprPtr null_of(DataTypeEnum type) {
  return Expression::Literal(Value(), type);
}

TEST_F(ConditionalEmitTest, IfTakesTheFalseBranchForANullCondition) {
  struct Case {
    const char* name;
    ExprPtr condition;
    ExprPtr false_value; // empty: omitted
    const char* expected;
  };
  const Case cases[] = {
      {"true", Expression::LiteralBoolean(true), Expression::LiteralBigint(2), "1"},
      {"false", Expression::LiteralBoolean(false), Expression::LiteralBigint(2), "2"},
      {"null", null_of(DataTypeEnum::BOOLEAN), Expression::LiteralBigint(2), "2"},
      {"true, omitted", Expression::LiteralBoolean(true), Expression::Empty(), "1"},
      {"false, omitted", Expression::LiteralBoolean(false), Expression::Empty(), "<NULL>"},
      {"null, omitted", null_of(DataTypeEnum::BOOLEAN), Expression::Empty(), "<NULL>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feature("F", "IF",
            {{"condition", c.condition},
             {"true_value", Expression::LiteralBigint(1)},
             {"false_value", c.false_value}});
    const auto node = Expression::Identifier("F");
    EXPECT_EQ(run_both(node), c.expected);
    expect_other_dialects_parse(node);
  }
}

TEST_F(ConditionalEmitTest, IfShapesOfBothEmitters) {
  feature("F", "IF",
          {{"condition", Expression::LiteralBoolean(false)},
           {"true_value", Expression::LiteralBigint(100)},
           {"false_value", Expression::Empty()}});
  const auto node = Expression::Identifier("F");
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY,
                                LanguageEnum::DATAFUSION})
    EXPECT_EQ(render(language, node), "IF(FALSE IS NULL, NULL, IF(FALSE, 100, NULL))");
  const auto tree = sqlg::expr_to_sqlglot(node, context(LanguageEnum::DUCKDB));
  ASSERT_TRUE(tree->is(sqltree::Kind::If));
  ASSERT_TRUE(tree->this_()->is(sqltree::Kind::Is));
  EXPECT_TRUE(tree->this_()->this_()->is(sqltree::Kind::Paren));
  EXPECT_TRUE(tree->node("false")->is(sqltree::Kind::If));
}

TEST_F(ConditionalEmitTest, NullifGivesNullOnlyForEqualValues) {
  struct Case {
    const char* name;
    ExprPtr expr;
    ExprPtr value;
    const char* expected;
  };
  const Case cases[] = {
      {"equal", Expression::LiteralBigint(0), Expression::LiteralBigint(0), "<NULL>"},
      {"different", Expression::LiteralBigint(5), Expression::LiteralBigint(0), "5"},
      {"null first", null_of(DataTypeEnum::BIGINT), Expression::LiteralBigint(0), "<NULL>"},
      {"null second", Expression::LiteralBigint(5), null_of(DataTypeEnum::BIGINT), "5"},
      {"doubles", Expression::LiteralDouble(1.0), Expression::LiteralDouble(0.0), "1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feature("N", "NULLIF", {{"expr", c.expr}, {"value", c.value}});
    const auto node = Expression::Identifier("N");
    EXPECT_EQ(run_both(node), c.expected);
    expect_other_dialects_parse(node);
  }
}

TEST(ConditionalFunctionsCatalogue, RecordsServeEveryDialectFromTheGenericTemplate) {
  dm::FunctionRegistry registry;
  functions::register_module(registry, conditional_module());
  for (const auto& [name, config] : registry.get_all_functions()) {
    SCOPED_TRACE(name);
    ASSERT_EQ(config->templates.size(), 1u);
    EXPECT_EQ(config->templates[0].language, LanguageEnum::SQL);
    EXPECT_EQ(config->eval_strategy->size(), config->positions->size());
    EXPECT_FALSE(config->has_operator_form);
  }
  EXPECT_EQ(if_function().examples.items().size(), 7u);
  EXPECT_EQ(nullif_function().examples.items().size(), 4u);
}

} // namespace
} // namespace tarnvale::translator::functions::sql
