// IF and NULLIF through both emitters: DuckDB runs the SQL, the other dialects read it back.
#include "components/translator/functions/sql/conditional.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "components/translator/jterm.h"
#include "components/translator/sqlg/sqlg_test_support.h"
#include "shared/exceptions.h"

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

// Runs the conditional definitions (IF, NULLIF, CASE_WHEN, CASE_WHEN_VALUE, COALESCE_FN) from a
// feature declaration to a value. A case declares its call with feature(), refers to it by an
// identifier, and has that identifier written both by the text templates (render) and through the
// syntax tree (lower). DuckDB executes both texts, and they must agree with each other and with
// the expected cell; the Trino and BigQuery texts are only parsed. Cases reuse one feature name,
// so feature() has to come before the rendering of its own case. A last test inspects the
// registered records without any engine.
class ConditionalEmitTest : public sqlg::testing_support::SqlgTest {
protected:
  void SetUp() override {
    SqlgTest::SetUp();
    // Follows the base set-up and fills the local registry, so that the function names given to
    // feature() in the tests are those of this module.
    functions::put_module_functions(*dm::get_local_function_registry(), conditional_module());
  }
  // The language goes in twice, as the dialect of the jterm and as the key of the template lookup.
  // Both have to be the same, or one dialect's template would be filled with another's spelling.
  std::string render(LanguageEnum language, const ExprPtr& node) {
    // The features declared in these tests are F, N, C, V and K, so none of them is in this list,
    // and the expected texts show their expressions written out and not a column name.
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
    // No FROM clause is needed: the arguments of every case are literals, so the expression can be
    // selected on its own.
    const auto by_template = duckdb().rows("SELECT " + render(LanguageEnum::DUCKDB, node));
    const auto by_tree = duckdb().rows("SELECT " + lower(node, LanguageEnum::DUCKDB));
    // A non-fatal check, since GoogleTest's fatal ones can be used only in functions returning
    // void, and this one returns the cell.
    EXPECT_EQ(by_template, by_tree);
    // Without exactly one row the marker comes back, which no table expects. It matters when both
    // queries fail alike: the comparison above then passes on two empty results, and the caller's
    // check against the expected value is the one that fails.
    return by_template && by_template->size() == 1 ? by_template->front() : "<no row>";
  }
  // Covers four texts for a node, two dialects by two emitters. It says nothing of the value Trino
  // or BigQuery would compute.
  void expect_other_dialects_parse(const ExprPtr& node) {
    for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
      expect_parses_back(render(language, node), language);
      expect_parses_back(lower(node, language), language);
    }
  }
};

// A NULL that still carries a type, so that it can stand as a BOOLEAN condition or a BIGINT
// operand.
ExprPtr null_of(DataTypeEnum type) {
  return Expression::Literal(Value(), type);
}

// A NULL condition is not true, so it goes the way of a false one: to 2 where a false value is
// given, to NULL where it is omitted.
TEST_F(ConditionalEmitTest, IfTakesTheFalseBranchForANullCondition) {
  struct Case {
    const char* name;
    ExprPtr condition;
    ExprPtr false_value; // empty: omitted
    const char* expected;
  };
  // Three conditions, each with and without a false value. The true value is 1 throughout, so a
  // result of 1 can come only from the true branch and 2 only from the false one.
  const Case cases[] = {
      {"true", Expression::LiteralBoolean(true), Expression::LiteralBigint(2), "1"},
      {"false", Expression::LiteralBoolean(false), Expression::LiteralBigint(2), "2"},
      {"null", null_of(DataTypeEnum::BOOLEAN), Expression::LiteralBigint(2), "2"},
      {"true, omitted", Expression::LiteralBoolean(true), Expression::Empty(), "1"},
      {"false, omitted", Expression::LiteralBoolean(false), Expression::Empty(), "<NULL>"},
      {"null, omitted", null_of(DataTypeEnum::BOOLEAN), Expression::Empty(), "<NULL>"},
  };
  for (const auto& c : cases) {
    // Names the case in any failure below, those raised inside the helpers included.
    SCOPED_TRACE(c.name);
    // An omitted argument is still passed, as an empty expression under its own name; the entry is
    // not left out of the list.
    feature("F", "IF",
            {{"condition", c.condition},
             {"true_value", Expression::LiteralBigint(1)},
             {"false_value", c.false_value}});
    const auto node = Expression::Identifier("F");
    EXPECT_EQ(run_both(node), c.expected);
    expect_other_dialects_parse(node);
  }
}

// Each argument is written once: an IF nested in the false value of another grows the SQL by its
// own text only.
TEST_F(ConditionalEmitTest, IfWritesEachArgumentOnce) {
  feature("F", "IF",
          {{"condition", Expression::LiteralBoolean(false)},
           {"true_value", Expression::LiteralBigint(100)},
           {"false_value", Expression::Empty()}});
  const auto node = Expression::Identifier("F");
  // One exact text serves the four dialects, and the omitted false value is spelled out as ELSE
  // NULL.
  for (LanguageEnum language : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::BIGQUERY,
                                LanguageEnum::DATAFUSION})
    EXPECT_EQ(render(language, node), "CASE WHEN FALSE THEN 100 ELSE NULL END");
  const auto tree = sqlg::expr_to_sqlglot(node, context(LanguageEnum::DUCKDB));
  // The fatal checks come first because front() on an empty list would be undefined behaviour.
  ASSERT_TRUE(tree->is(sqltree::Kind::Case));
  ASSERT_EQ(tree->list("ifs").size(), 1u);
  EXPECT_TRUE(tree->list("ifs").front()->this_()->is(sqltree::Kind::Boolean));
  // IF always has a default in its tree, a Null node when the false value is omitted. CASE_WHEN
  // differs: without an else its default is a null pointer.
  EXPECT_TRUE(tree->node("default")->is(sqltree::Kind::Null));
}

// A NULL operand makes the comparison unknown, not equal, so the first operand is returned:
// NULLIF(5, NULL) stays 5, and NULLIF(NULL, 0) is NULL only because its first operand is.
TEST_F(ConditionalEmitTest, NullifGivesNullOnlyForEqualValues) {
  struct Case {
    const char* name;
    ExprPtr expr;
    ExprPtr value;
    const char* expected;
  };
  // The doubles row also shows that the result keeps the type of the first operand: 1.0 against
  // 0.0 prints as 1.0 and not as 1.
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

ExprPtr array(std::vector<ExprPtr> items) {
  return std::make_shared<dm::ArrayExpr>(std::move(items));
}
// Zero gives FALSE and a positive number TRUE, so bools({-1, 1}) is the array of NULL and TRUE.
// The NULL is typed BOOLEAN like its neighbours.
ExprPtr bools(std::initializer_list<int> values) { // -1: NULL
  std::vector<ExprPtr> items;
  for (int v : values)
    items.push_back(v < 0 ? null_of(DataTypeEnum::BOOLEAN) : Expression::LiteralBoolean(v != 0));
  return array(std::move(items));
}
ExprPtr bigints(std::initializer_list<std::int64_t> values) {
  std::vector<ExprPtr> items;
  for (auto v : values)
    items.push_back(Expression::LiteralBigint(v));
  return array(std::move(items));
}

// The two arrays are paired by position: for conditions 0, 1, 0 and results 1, 2, 3 the second
// condition is the first to hold, so the answer is 2.
TEST_F(ConditionalEmitTest, CaseWhenTakesTheFirstTrueBranch) {
  struct Case {
    const char* name;
    ExprPtr when;
    ExprPtr then;
    ExprPtr otherwise; // empty: omitted
    const char* expected;
  };
  // The else values, 999 and 9, are in none of the result arrays, so an answer from ELSE cannot be
  // taken for a branch. Where both conditions hold, the answer 1 shows that array order decides.
  const Case cases[] = {
      {"second true", bools({0, 1, 0}), bigints({1, 2, 3}), Expression::LiteralBigint(999), "2"},
      {"none true, else", bools({0, 0}), bigints({1, 2}), Expression::LiteralBigint(999), "999"},
      {"first of two", bools({1, 1}), bigints({1, 2}), Expression::LiteralBigint(999), "1"},
      {"none true, no else", bools({0, 0}), bigints({1, 2}), Expression::Empty(), "<NULL>"},
      {"null condition falls through", bools({-1, 1}), bigints({1, 2}), Expression::Empty(), "2"},
      // The extra condition has no result and is dropped by both emitters.
      {"longer when", bools({0, 0, 1}), bigints({1, 2}), Expression::LiteralBigint(9), "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feature("C", "CASE_WHEN", {{"when", c.when}, {"then", c.then}, {"else", c.otherwise}});
    const auto node = Expression::Identifier("C");
    EXPECT_EQ(run_both(node), c.expected);
    expect_other_dialects_parse(node);
  }
  // Without ELSE the text has none and the tree no default.
  feature("C", "CASE_WHEN",
          {{"when", bools({0})}, {"then", bigints({1})}, {"else", Expression::Empty()}});
  // The text is compared with its blanks: the line of spaces after the branch is what remains
  // where ELSE would stand. A change to the template's layout alone therefore breaks this check.
  EXPECT_EQ(render(LanguageEnum::DUCKDB, Expression::Identifier("C")),
            "\n            CASE\n                WHEN FALSE THEN 1 \n                \n            "
            "END\n        ");
  const auto tree =
      sqlg::expr_to_sqlglot(Expression::Identifier("C"), context(LanguageEnum::DUCKDB));
  ASSERT_TRUE(tree->is(sqltree::Kind::Case));
  // The operand of a CASE sits in this_. The searched form has none, while CASE_WHEN_VALUE must
  // have one.
  EXPECT_EQ(tree->this_(), nullptr);
  EXPECT_EQ(tree->node("default"), nullptr);
  EXPECT_EQ(tree->list("ifs").size(), 1u);
}

// The base is compared with each value by equality, and the position of the match picks the
// result: base 2 among 1, 2, 3 takes the second of a, b, c.
TEST_F(ConditionalEmitTest, CaseWhenValueComparesTheBaseAndMayLeaveOutTheElse) {
  auto strings = [](std::initializer_list<const char*> values) {
    std::vector<ExprPtr> items;
    for (const char* v : values)
      items.push_back(Expression::LiteralVarchar(v));
    return array(std::move(items));
  };
  struct Case {
    const char* name;
    ExprPtr base;
    ExprPtr values;
    ExprPtr then;
    ExprPtr otherwise;
    const char* expected;
  };
  // Matched type and result type are independent, as the row matching VARCHAR and returning BIGINT
  // shows. A NULL base equals nothing, so it ends in the else value z.
  const Case cases[] = {
      {"match", Expression::LiteralBigint(2), bigints({1, 2, 3}), strings({"a", "b", "c"}),
       Expression::LiteralVarchar("z"), "b"},
      {"no match", Expression::LiteralBigint(5), bigints({1, 2, 3}), strings({"a", "b", "c"}),
       Expression::LiteralVarchar("z"), "z"},
      {"strings", Expression::LiteralVarchar("cat"), strings({"dog", "cat", "bird"}),
       bigints({1, 2, 3}), Expression::LiteralBigint(999), "2"},
      {"null base matches nothing", null_of(DataTypeEnum::BIGINT), bigints({1}), strings({"a"}),
       Expression::LiteralVarchar("z"), "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feature("V", "CASE_WHEN_VALUE",
            {{"when_base", c.base},
             {"values_to_match", c.values},
             {"then", c.then},
             {"else", c.otherwise}});
    const auto node = Expression::Identifier("V");
    EXPECT_EQ(run_both(node), c.expected);
    expect_other_dialects_parse(node);
    const auto tree = sqlg::expr_to_sqlglot(node, context(LanguageEnum::DUCKDB));
    ASSERT_TRUE(tree->is(sqltree::Kind::Case));
    EXPECT_NE(tree->this_(), nullptr);
    EXPECT_NE(tree->node("default"), nullptr);
  }
  // Without an else value (CASE x WHEN ... END) the CASE has no default: an unmatched value
  // gives NULL on both emitters.
  feature("V", "CASE_WHEN_VALUE",
          {{"when_base", Expression::LiteralBigint(1)},
           {"values_to_match", bigints({5})},
           {"then", bigints({2})},
           {"else", Expression::Empty()}});
  const auto tree =
      sqlg::expr_to_sqlglot(Expression::Identifier("V"), context(LanguageEnum::DUCKDB));
  ASSERT_TRUE(tree->is(sqltree::Kind::Case));
  EXPECT_EQ(tree->node("default"), nullptr);
  // Base 1 is compared with 5 alone, so no branch applies and SQL's rule for a CASE without ELSE
  // gives NULL.
  EXPECT_EQ(run_both(Expression::Identifier("V")), "<NULL>");
}

TEST_F(ConditionalEmitTest, CoalesceKeepsEveryValueInTheExpressionList) {
  struct Case {
    const char* name;
    // Kept as a plain vector, not as an array expression, so that its size can be compared with
    // the number of arguments in the tree.
    std::vector<ExprPtr> values;
    const char* expected;
  };
  const Case cases[] = {
      {"first wins", {Expression::LiteralBigint(1), Expression::LiteralBigint(2)}, "1"},
      {"skip null", {null_of(DataTypeEnum::BIGINT), Expression::LiteralBigint(2)}, "2"},
      {"all null", {null_of(DataTypeEnum::BIGINT), null_of(DataTypeEnum::BIGINT)}, "<NULL>"},
      {"one value", {Expression::LiteralBigint(7)}, "7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    feature("K", "COALESCE_FN", {{"values", array(c.values)}});
    const auto node = Expression::Identifier("K");
    EXPECT_EQ(run_both(node), c.expected);
    expect_other_dialects_parse(node);
    const auto tree = sqlg::expr_to_sqlglot(node, context(LanguageEnum::DUCKDB));
    ASSERT_TRUE(tree->is(sqltree::Kind::Coalesce));
    // All the values lie in expressions(), the first one included, so the count there equals the
    // count given, down to a single value.
    EXPECT_EQ(tree->this_(), nullptr);
    EXPECT_EQ(tree->expressions().size(), c.values.size());
  }
  feature("K", "COALESCE_FN", {{"values", array({})}});
  // For an empty list only the template's text is checked; nothing is executed.
  EXPECT_EQ(render(LanguageEnum::DUCKDB, Expression::Identifier("K")), "COALESCE()");
}

TEST(ConditionalFunctionsCatalogue, RecordsServeEveryDialectFromTheGenericTemplate) {
  dm::FunctionRegistry registry;
  functions::register_module(registry, conditional_module());
  // Ordered lists are compared, so the order in which the module registers its records is fixed
  // here along with the names.
  EXPECT_EQ(
      registry.functions.keys(),
      (std::vector<std::string>{"IF", "NULLIF", "CASE_WHEN", "CASE_WHEN_VALUE", "COALESCE_FN"}));
  EXPECT_EQ(registry.operators.keys(),
            (std::vector<std::string>{"CASE_WHEN_OP", "CASE_WHEN_VALUE_OP", "COALESCE_OP"}));
  // Each CASE operator names its one function; COALESCE_OP names none.
  EXPECT_EQ(registry.get_operator("CASE_WHEN_OP")->linked_functions,
            std::vector<std::string>{"CASE_WHEN"});
  EXPECT_FALSE(registry.get_operator("COALESCE_OP")->linked_functions.has_value());
  // The operator's diagram has one value, a comma and then one or more values, so it shows two
  // values at the least.
  EXPECT_EQ(registry.get_operator("COALESCE_OP")->doc->railroad_diagram(),
            "\nDiagram(\n  Sequence(\n    Terminal(\"COALESCE\"),\n    Terminal(\"(\"),\n    "
            "NonTerminal(\"value\"),\n    Terminal(\",\"),\n    OneOrMore(NonTerminal(\"value\"), "
            "Terminal(\",\")),\n    Terminal(\")\"),\n  )\n)");
  for (const auto& [name, config] : registry.get_all_functions()) {
    SCOPED_TRACE(name);
    // NULLIF and the simple form have a BigQuery text of their own (NULLIF refuses arrays and
    // rows there, the simple form compares arrays by their JSON texts) and DuckDB's and the serving
    // runtime's (a NaN value, or an array or a row holding a NULL, compares as unknown).
    const bool compares = name == "NULLIF" || name == "CASE_WHEN_VALUE";
    // Fatal, because the indexes up to 3 below rely on this size.
    ASSERT_EQ(config->templates.size(), compares ? 4u : 1u);
    EXPECT_EQ(config->templates[0].language, LanguageEnum::SQL);
    if (compares) {
      EXPECT_EQ(config->templates[1].language, LanguageEnum::BIGQUERY);
      EXPECT_EQ(config->templates[2].language, LanguageEnum::DUCKDB);
      EXPECT_EQ(config->templates[3].language, LanguageEnum::DATAFUSION);
      // The DuckDB and DataFusion records must hold the same text, so an edit to one has to be
      // made to the other.
      EXPECT_EQ(config->templates[2].text, config->templates[3].text);
    }
    EXPECT_EQ(config->eval_strategy->size(), config->positions->size());
    // True for CASE_WHEN, CASE_WHEN_VALUE and COALESCE_FN, the three functions with a matching
    // operator record in the list above.
    EXPECT_EQ(config->has_operator_form, name != "IF" && name != "NULLIF");
  }
  // The example counts are pinned, so adding or removing an example means changing the number
  // here.
  EXPECT_EQ(if_function().examples.items().size(), 7u);
  EXPECT_EQ(nullif_function().examples.items().size(), 4u);
}

} // namespace
} // namespace tarnvale::translator::functions::sql
