// Expression lowering and the builder context: when an identifier is a column and when its
// feature is inlined through its function's builder, what a builder receives, and the errors.
// The DuckDB text of every lowering runs on the embedded DuckDB; Trino and BigQuery texts are read
// back by the SQL library.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/translator/sqlg/expr.h"
#include "components/translator/sqlg/sqlg_test_support.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "shared/sql_identifier_canary.h"
#include "sqltree/builders.h"

namespace tarnvale::translator::sqlg {
namespace {

namespace dm = tarnvale::datamodel;
using dm::Expression;
using dm::ExprPtr;
using testing_support::add_function;
using testing_support::duckdb;
using testing_support::expect_duckdb_prepares;
using testing_support::expect_parses_back;
using testing_support::sql_of;
using value::Value;

// Dialects for the tests that repeat one check per language. DataFusion is not in this list, so
// the inlining test names its languages itself.
constexpr LanguageEnum kDialects[] = {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                      LanguageEnum::BIGQUERY};

// Wraps the items in an ArrayExpr, so an array can be given directly as a feature argument or
// lowered on its own. An empty list is allowed and gives an empty array.
ExprPtr array(std::vector<ExprPtr> items) {
  return std::make_shared<dm::ArrayExpr>(std::move(items));
}

// Runs the callable and turns the exception it throws into its code, so a refusal can be checked
// with one EXPECT_EQ. User and application exceptions are both caught, so the result does not tell
// which of the two was thrown. Any other exception type leaves this function and fails the test.
template <class F> std::string code_of(F&& f) {
  try {
    f();
  } catch (const shared::UserException& e) {
    return e.code;
  } catch (const shared::ApplicationException& e) {
    return e.code;
  }
  // Reached when nothing was thrown. The text matches no expected code, so a missing refusal shows
  // up as a readable mismatch.
  return "no error";
}

// What the last ZQ_SPY builder saw.
struct Spy {
  std::string identifier;
  // The three type texts are written in the dialect being lowered, so their expected values differ
  // between languages.
  std::string type_for_default;
  std::string type_for_empty;
  std::string type_for_b;
  // Answers of b.ne for two parameters that are both present in the definition; they differ only
  // in the type of their literal or feature.
  bool ne_x = false;
  bool ne_opt = false;
  std::string label;
};
// Shared by all tests because the builder lambda has no other way to hand back what it saw. A test
// must reset it before each lowering, or values from an earlier language could satisfy its checks.
Spy g_spy;

class SqlgExprTest : public testing_support::SqlgTest {
protected:
  // Registers the ZQ_ functions and then the features built on them, which every test of this
  // fixture can use. The features form chains: D, E, L and F all refer to C, and C refers to A, so
  // lowering one of them also exercises nested inlining.
  void SetUp() override {
    SqlgTest::SetUp();
    add_function("ZQ_ADD", sqlglot_builder("_sqlg_zq_add", [](const SqlgBuild& b) {
                   // Adds no parentheses of its own; the expected texts with a grouped right
                   // operand depend on what sqltree::add does with a nested sum.
                   return sqltree::add(b.recurse(b.p("left")), b.recurse(b.p("right")));
                 }));
    add_function("ZQ_CAST", sqlglot_builder("_sqlg_zq_cast", [](const SqlgBuild& b) {
                   // type_for without a name gives the type of the feature being defined, not that
                   // of the argument. For D this is DOUBLE although its argument C is BIGINT.
                   return sqltree::cast(b.recurse(b.p("expr")), b.type_for());
                 }));
    add_function("ZQ_LEN", sqlglot_builder("_sqlg_zq_len", [](const SqlgBuild& b) {
                   // The builder chooses the function name from the language in the context. The
                   // name given here need not be the printed one: on DuckDB "len" comes out as
                   // LENGTH.
                   const bool duck = b.ctx->base_language == LanguageEnum::DUCKDB;
                   return sqlg_func(duck ? "len" : "CARDINALITY", {b.recurse(b.p("array"))});
                 }));
    add_function("ZQ_COALESCE", sqlglot_builder("_sqlg_zq_coalesce", [](const SqlgBuild& b) {
                   sqltree::NodeList items;
                   // The init statement keeps the result of inner_exprs alive for the whole loop.
                   // Dereferencing the call directly in the range would, before C++23, destroy a
                   // returned temporary before the first item is read.
                   for (auto held = b.inner_exprs(b.p("expressions")); const ExprPtr& e : *held)
                     items.push_back(b.recurse(e));
                   return sqlg_func("COALESCE", items);
                 }));
    // Lowers its argument with the options a builder names; the default is none.
    add_function("ZQ_FORCED", sqlglot_builder("_sqlg_zq_forced", [](const SqlgBuild& b) {
                   // Only this call names C as forced, so C becomes a column below F even when the
                   // caller lowers F with default options.
                   return b.recurse(b.p("x"), {.forced_explicit_nodes = {"C"}});
                 }));
    add_function("ZQ_SPY", sqlglot_builder("_sqlg_zq_spy", [](const SqlgBuild& b) {
                   g_spy.identifier = b.identifier;
                   g_spy.type_for_default = sql_of(b.type_for(), b.ctx->base_language);
                   // An empty name must mean the same as no name, so this is later compared with
                   // the default rather than looked up as a feature.
                   g_spy.type_for_empty = sql_of(b.type_for(""), b.ctx->base_language);
                   g_spy.type_for_b = sql_of(b.type_for("B"), b.ctx->base_language);
                   g_spy.ne_x = b.ne(b.p("x"));
                   g_spy.ne_opt = b.ne(b.p("opt"));
                   g_spy.label = b.defining_feature_label();
                   return b.recurse(b.p("x"));
                 }));
    // The return type is spelled out because the body has no return statement; the lambda would
    // otherwise deduce void and not fit a builder that yields a node.
    add_function("ZQ_FAIL", sqlglot_builder("_sqlg_zq_fail", [](const SqlgBuild& b) -> SqlglotNode {
                   b.raise_user_exception(
                       "ZQ-FAILED", "ZQ() failed when defining " + b.defining_feature_label() + ".",
                       b.p("ext")->get_value());
                 }));
    // A null Value in place of the builder registers the function without one. Defining a feature
    // on it works; only lowering that feature is refused.
    add_function("ZQ_NO_BUILDER", Value());
    // This function lacks a builder as well and is also barred from Trino, which lets a test see
    // which of the two refusals comes first.
    add_function("ZQ_NOT_ON_TRINO", Value(), std::vector<std::string>{"TRINO"});
    // The base of most expected texts: C is "A" + 1. The table t gives 42 for it, so A is 41
    // there.
    feature("C", "ZQ_ADD",
            {{"left", Expression::Identifier("A")}, {"right", Expression::LiteralBigint(1)}},
            dm::scalar_type("BIGINT"));
    feature("D", "ZQ_CAST", {{"expr", Expression::Identifier("C")}}, dm::scalar_type("DOUBLE"));
    // The first item is a typed NULL, so COALESCE has to skip it: COALESCE(NULL, 41 + 1, 5) gives
    // 42, not 5.
    feature("E", "ZQ_COALESCE",
            {{"expressions", array({Expression::Literal(Value(), dm::scalar_type("BIGINT")),
                                    Expression::Identifier("C"), Expression::LiteralBigint(5)})}},
            dm::scalar_type("BIGINT"));
    feature("L", "ZQ_LEN",
            {{"array", array({Expression::Identifier("A"), Expression::Identifier("C")})}},
            dm::scalar_type("BIGINT"));
    feature("F", "ZQ_FORCED", {{"x", Expression::Identifier("C")}}, dm::scalar_type("BIGINT"));
    feature("N", "ZQ_NO_BUILDER", {}, dm::scalar_type("BIGINT"));
    feature("T", "ZQ_NOT_ON_TRINO", {}, dm::scalar_type("BIGINT"));
  }
};

// Each feature is lowered from its bare name, so the text shows the whole chain unfolded. D, for
// instance, calls the builder of ZQ_CAST, whose recurse call on C runs the builder of ZQ_ADD,
// which ends at column A.
TEST_F(SqlgExprTest, InlinedFeaturesRunOnDuckDbAndReadBackInTheOtherDialects) {
  struct Case {
    const char* feature;
    const char* duckdb_sql;
    const char* duckdb_value;
  };
  const Case cases[] = {
      {"C", "\"A\" + 1", "42"},
      {"D", "CAST(\"A\" + 1 AS DOUBLE)", "42.0"},
      {"E", "COALESCE(NULL, \"A\" + 1, 5)", "42"},
      {"L", "LENGTH([\"A\", \"A\" + 1])", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.feature);
    const std::string sql = lower(Expression::Identifier(c.feature), LanguageEnum::DUCKDB);
    EXPECT_EQ(sql, c.duckdb_sql);
    // Text equality alone would not show that DuckDB accepts the expression, so it is also run
    // against t and its value compared as text.
    EXPECT_EQ(duckdb().value("SELECT " + sql + " FROM t"), c.duckdb_value);
    for (LanguageEnum language :
         {LanguageEnum::TRINO, LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION})
      expect_parses_back(lower(Expression::Identifier(c.feature), language), language);
  }
  EXPECT_EQ(lower(Expression::Identifier("D"), LanguageEnum::BIGQUERY), "CAST(`A` + 1 AS FLOAT64)");
  // On DataFusion the column name is lower-cased as well as quoted, "a" instead of "A", and the
  // array is written as a MAKE_ARRAY call.
  EXPECT_EQ(lower(Expression::Identifier("L"), LanguageEnum::DATAFUSION),
            "CARDINALITY(MAKE_ARRAY(\"a\", \"a\" + 1))");
  EXPECT_EQ(lower(Expression::Identifier("L"), LanguageEnum::TRINO),
            "CARDINALITY(ARRAY[\"A\", \"A\" + 1])");
}

// Lowers the same identifier C under different options and layers, so a result of "C" means it was
// taken as a column and "A" + 1 means its definition was inlined.
TEST_F(SqlgExprTest, DisplayDecisionMakesColumnsOrInlines) {
  struct Case {
    const char* what;
    LoweringOptions options;
    // The layer the caller is lowering at. It is compared with the layer recorded for C: with C at
    // 1, a caller at 0 or 2 gets the column, and a caller at 1 gets the inlined sum.
    std::int64_t layer;
    // Entries for layer_for_feature_min. An empty list leaves C without a recorded layer, and then
    // the layer alone does not make it a column.
    std::vector<std::pair<std::string, std::int64_t>> layers;
    const char* sql;
  };
  const Case cases[] = {
      {"a feature is inlined", {}, 0, {}, "\"A\" + 1"},
      {"forced names are columns", {.forced_explicit_nodes = {"C"}}, 0, {}, "\"C\""},
      {"forced but displayed recursively is inlined",
       {.force_display_recursively = true, .forced_explicit_nodes = {"C"}},
       0,
       {},
       "\"A\" + 1"},
      {"a feature of another layer is a column", {}, 0, {{"C", 1}}, "\"C\""},
      {"a feature of this layer is inlined", {}, 1, {{"C", 1}}, "\"A\" + 1"},
      {"with the default layer, layer 0 is inlined", {}, 0, {{"C", 0}}, "\"A\" + 1"},
      {"another layer still counts without explicit nodes",
       {.check_explicit_node = false},
       2,
       {{"C", 1}},
       "\"C\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new context for each case, so that a layer recorded by one case cannot decide the result
    // of the next.
    auto ctx = context(LanguageEnum::DUCKDB);
    for (const auto& [name, layer] : c.layers)
      ctx->layer_for_feature_min.set(name, layer);
    const std::string sql =
        sql_of(expr_to_sqlglot(Expression::Identifier("C"), ctx, c.layer, c.options),
               LanguageEnum::DUCKDB);
    EXPECT_EQ(sql, c.sql);
    // When the result is the bare column, the text prepared is "A" AS "C", which defines that name
    // instead of reading it. Inlined text is prepared as it stands.
    expect_duckdb_prepares(sql == "\"C\"" ? "\"A\" AS \"C\"" : sql);
  }

  // Explicit nodes are columns unless the caller says not to check them; a name that is no
  // feature is a column in any case.
  auto ctx = context(LanguageEnum::DUCKDB, {"A", "B", "C"});
  // C is in the context's list of explicit nodes here, which is enough to make it a column
  // although it has a definition and no option is set.
  EXPECT_EQ(sql_of(expr_to_sqlglot(Expression::Identifier("C"), ctx), LanguageEnum::DUCKDB),
            "\"C\"");
  EXPECT_EQ(
      sql_of(expr_to_sqlglot(Expression::Identifier("C"), ctx, 0, {.check_explicit_node = false}),
             LanguageEnum::DUCKDB),
      "\"A\" + 1");
  EXPECT_EQ(sql_of(expr_to_sqlglot(Expression::Identifier("Not a Feature"), ctx, 0,
                                   {.check_explicit_node = false}),
                   LanguageEnum::DUCKDB),
            "\"Not a Feature\"");
  // ... unless it is displayed recursively: then its definition is looked up, and missing.
  EXPECT_EQ(code_of([&] {
              expr_to_sqlglot(Expression::Identifier("Nowhere"), ctx, 0,
                              {.force_display_recursively = true});
            }),
            "REGISTRY-FEATURE-MISSING");
}

// Mixes a feature, a plain column and a literal, so that forcing C may change the first item only.
// The options have to reach the items, since the array itself has no name to force.
TEST_F(SqlgExprTest, ArraysLowerEachItemWithTheCallersOptions) {
  const ExprPtr items = array(
      {Expression::Identifier("C"), Expression::Identifier("A"), Expression::LiteralBigint(7)});
  for (LanguageEnum language : kDialects) {
    SCOPED_TRACE(shared::member_name(language));
    const std::string inlined = lower(items, language);
    const std::string forced = lower(items, language, {.forced_explicit_nodes = {"C"}});
    const std::string empty = lower(array({}), language);
    if (language == LanguageEnum::DUCKDB) {
      EXPECT_EQ(inlined, "[\"A\" + 1, \"A\", 7]");
      EXPECT_EQ(forced, "[\"C\", \"A\", 7]");
      EXPECT_EQ(empty, "[]");
      // The inlined and the empty array are prepared, while the forced one is only compared as
      // text because it reads a column named C.
      expect_duckdb_prepares(inlined);
      expect_duckdb_prepares(empty);
    } else {
      expect_parses_back(inlined, language);
      expect_parses_back(empty, language);
    }
  }
  EXPECT_EQ(lower(items, LanguageEnum::TRINO), "ARRAY[\"A\" + 1, \"A\", 7]");
}

TEST_F(SqlgExprTest, RecurseTakesTheDefaultOptionsUnlessTheBuilderNamesThem) {
  feature("G", "ZQ_ADD",
          {{"left", Expression::Identifier("C")}, {"right", Expression::Identifier("C")}},
          dm::scalar_type("BIGINT"));
  // The caller's forced names and recursive display do not reach the builder's arguments. The
  // right operand keeps its own grouping: addition is not associative for every type.
  EXPECT_EQ(lower(Expression::Identifier("G"), LanguageEnum::DUCKDB,
                  {.force_display_recursively = true, .forced_explicit_nodes = {"G", "C"}}),
            "\"A\" + 1 + (\"A\" + 1)");
  // A builder that names its options gets them.
  EXPECT_EQ(lower(Expression::Identifier("F"), LanguageEnum::DUCKDB), "\"C\"");
  // The builder's arguments are lowered at the caller's layer.
  auto ctx = context(LanguageEnum::DUCKDB);
  // Both features are recorded at layer 3 and the caller lowers at 3. If the arguments were
  // lowered at layer 0 instead, C would count as belonging to another layer and the result would
  // be "C" + "C".
  ctx->layer_for_feature_min.set("G", 3);
  ctx->layer_for_feature_min.set("C", 3);
  EXPECT_EQ(sql_of(expr_to_sqlglot(Expression::Identifier("G"), ctx, 3), LanguageEnum::DUCKDB),
            "\"A\" + 1 + (\"A\" + 1)");
}

TEST_F(SqlgExprTest, RefusedNodesAndMissingBuilders) {
  auto ctx = context(LanguageEnum::DUCKDB);
  struct Case {
    const char* what;
    // Deferred so that the call runs inside code_of. The lambdas capture ctx by reference and
    // share it, except the Trino case, which makes its own context.
    std::function<void()> call;
    const char* code;
  };
  const Case cases[] = {
      {"a value that is no expression", [&] { expr_to_sqlglot_dynamic(Value("C"), ctx); },
       "EXPR-MUST-BE-EXPR"},
      {"no expression at all", [&] { expr_to_sqlglot(ExprPtr(), ctx); }, "EXPR-MUST-BE-EXPR"},
      {"the empty expression", [&] { expr_to_sqlglot(Expression::Empty(), ctx); }, "EMPTY-EXPR"},
      {"a row construction",
       [&] {
         expr_to_sqlglot(ExprPtr(std::make_shared<dm::RowExpr>(
                             std::vector<ExprPtr>{Expression::LiteralBigint(1)})),
                         ctx);
       },
       "NODE-NOT-LITERAL-OR-IDENTIFIER"},
      {"a function without a builder", [&] { expr_to_sqlglot(Expression::Identifier("N"), ctx); },
       "FUNCTION-BUILDER-NOT-IMPLEMENTED"},
      {"an unavailable function is refused before its builder is looked for",
       [&] { expr_to_sqlglot(Expression::Identifier("T"), context(LanguageEnum::TRINO)); },
       "FUNCTION-NOT-AVAILABLE_1"},
      {"a nameless identifier", [&] { expr_to_sqlglot(Expression::Identifier(""), ctx); },
       "IDENTIFIER-WITHOUT-NAME"},
      {"a nameless identifier by name", [&] { identifier_to_sqlglot("", ctx, 0, {}); },
       "IDENTIFIER-WITHOUT-NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(code_of(c.call), c.code);
  }
  // The loop above has already required this call to throw, so only the wording is checked here.
  // The message names the string type in Python style, as <class 'str'>.
  try {
    expr_to_sqlglot_dynamic(Value("C"), ctx);
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.message, "SQL emission expects an Expr, got <class 'str'>");
  }
  try {
    expr_to_sqlglot(Expression::Identifier("N"), ctx);
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.message, "SQL emission has no builder for function 'ZQ_NO_BUILDER' (feature "
                         "'N'); add one to its FunctionConfig.");
  }
  try {
    // The row is empty here but held one item in the table above. The refusal goes by the kind of
    // expression, so the contents make no difference.
    expr_to_sqlglot(ExprPtr(std::make_shared<dm::RowExpr>(std::vector<ExprPtr>{})), ctx);
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.message, "SQL emission only accepts a literal or feature identifier; got "
                         "expression kind ROW.");
  }
}

TEST_F(SqlgExprTest, ConstantsAreRefusedEvenWhenForced) {
  // Makes LIMIT_X a constant with the value 3. Forcing a name normally gives a column, so the
  // error shows that the check for constants is not bypassed by forcing.
  lf_->set_const_values(Value::dict({{"LIMIT_X", Value(3)}}));
  EXPECT_EQ(code_of([&] {
              expr_to_sqlglot(Expression::Identifier("LIMIT_X"), context(LanguageEnum::DUCKDB), 0,
                              {.forced_explicit_nodes = {"LIMIT_X"}});
            }),
            "CONST-USED-AS-FEATURE");
}

TEST_F(SqlgExprTest, BuilderContextServices) {
  // S is DOUBLE while its argument x is column A, so the default type seen by the spy can be told
  // apart from a type taken from B. Both x and opt are given; opt holds the value 1 but has the
  // empty type.
  feature("S", "ZQ_SPY",
          {{"x", Expression::Identifier("A")},
           {"opt", Expression::Literal(Value(1), dm::empty_type())}},
          dm::scalar_type("DOUBLE"));
  for (LanguageEnum language : kDialects) {
    SCOPED_TRACE(shared::member_name(language));
    // Clears what the previous language left behind, so each check below depends on the builder
    // having run in this round.
    g_spy = {};
    lower(Expression::Identifier("S"), language);
    EXPECT_EQ(g_spy.identifier, "S");
    EXPECT_EQ(g_spy.type_for_default, language == LanguageEnum::BIGQUERY ? "FLOAT64" : "DOUBLE");
    EXPECT_EQ(g_spy.type_for_empty, g_spy.type_for_default);
    EXPECT_EQ(g_spy.type_for_b, language == LanguageEnum::BIGQUERY ? "STRING"
                                : language == LanguageEnum::DUCKDB ? "TEXT"
                                                                   : "VARCHAR");
    EXPECT_TRUE(g_spy.ne_x);
    EXPECT_FALSE(g_spy.ne_opt) << "a value of the empty type counts as not given";
    EXPECT_EQ(g_spy.label, "feature S");
  }

  // gto: a literal's own type without a lookup, a feature's type, a refusal for anything else.
  SqlgBuild build("S", context(LanguageEnum::DUCKDB), nullptr, {});
  EXPECT_EQ(build.gto(Expression::LiteralVarchar("x"))->serialize(LanguageEnum::QUELM), "VARCHAR");
  EXPECT_EQ(build.gto(Expression::Identifier("D"))->serialize(LanguageEnum::QUELM), "DOUBLE");
  // A plain string is taken as a feature name and resolved to that feature's type, unlike in
  // expr_to_sqlglot_dynamic, which refuses a string.
  EXPECT_EQ(build.gto(Value("C"))->serialize(LanguageEnum::QUELM), "BIGINT");
  EXPECT_EQ(code_of([&] { build.gto(Expression::Empty()); }),
            "TYPE-RESOLUTION-NODE-NOT-LITERAL-OR-IDENTIFIER");
  EXPECT_EQ(code_of([&] { build.type_for("Nowhere"); }), "REGISTRY-FEATURE-MISSING");
  // inner_exprs of an array and of the empty value.
  EXPECT_EQ(build.inner_exprs(array({Expression::LiteralBigint(1)}))->size(), 1u);
  EXPECT_TRUE(build.inner_exprs(Expression::Empty())->empty());
  // An identifier is refused rather than treated as a list of one, while the empty expression
  // above counts as an empty list.
  EXPECT_EQ(code_of([&] { build.inner_exprs(Expression::Identifier("C")); }),
            "GET-INNER-EXPRS-IDENTIFIER-FUNCTION");
  // A builder asking for a parameter the definition lacks.
  feature("P", "ZQ_ADD", {{"left", Expression::Identifier("A")}}, dm::scalar_type("BIGINT"));
  // P defines only "left", and the builder of ZQ_ADD also asks for "right". The definition itself
  // is accepted; the error appears when the builder reads the parameter during lowering.
  EXPECT_EQ(code_of([&] { lower(Expression::Identifier("P"), LanguageEnum::DUCKDB); }),
            "PARAM-NOT-FOUND");
}

TEST_F(SqlgExprTest, BuildersRaiseLocatedUserErrors) {
  struct Case {
    // Extra fields for the error, passed through the feature's "ext" argument. A null value leaves
    // just the default fields; a dict is merged with them, and its own feature_label wins over the
    // default "feature X".
    Value extensions;
    std::vector<std::pair<std::string, std::string>> expected;
  };
  const Case cases[] = {
      {Value(), {{"feature_name", "X"}, {"feature_label", "feature X"}}},
      {Value::dict({{"feature_label", Value("the thing")}, {"hint", Value("h")}}),
       {{"feature_name", "X"}, {"feature_label", "the thing"}, {"hint", "h"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extensions.repr());
    feature("X", "ZQ_FAIL",
            {{"ext", Expression::Literal(c.extensions, dm::scalar_type("VARCHAR"))}},
            dm::scalar_type("BIGINT"));
    lf_->at("X")->meta = Value::dict({{"position_info", Value::list({3, 7, 3, 20})}});
    try {
      lower(Expression::Identifier("X"), LanguageEnum::DUCKDB);
      // Without this, a lowering that throws nothing would skip the catch block and the test would
      // pass with no check made.
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "ZQ-FAILED");
      EXPECT_EQ(e.message, "ZQ() failed when defining feature X.");
      for (const auto& [k, v] : c.expected)
        EXPECT_EQ(e.extensions.as_dict().get(Value(k)), Value(v)) << k;
      // The case with two expected entries is the one without extensions, and it must not carry a
      // hint. With three entries the hint is expected, so the condition is false.
      EXPECT_FALSE(e.extensions.as_dict().contains(Value("hint")) && c.expected.size() == 2);
      // ASSERT rather than EXPECT, because the lines below dereference the location and read its
      // first entry.
      ASSERT_TRUE(e.location);
      ASSERT_EQ(e.location->size(), 1u);
      EXPECT_EQ(e.location->front().line, 3);
      EXPECT_EQ(e.location->front().column, 7);
    }
  }
}

// Here the builders are function values instead of ones made by sqlglot_builder. They take untyped
// arguments and return a Value, so the node has to be unwrapped and its type checked at run time.
TEST_F(SqlgExprTest, HostBuildersAreCalledWithTheBuildAndMustGiveANode) {
  add_function("ZQ_HOST", Value::function("host_builder", [](const value::CallArgs& args) {
                 // The build is the first positional argument; through it a host builder reaches p
                 // and recurse just as the other builders do.
                 auto build = args.args.at(0).object_as<SqlgBuild>();
                 // The parentheses make the minus cover the whole sum: -(41 + 1) is -42, whereas
                 // -41 + 1 would be -40. The node must then be wrapped as a Value to be returned.
                 return node_to_value(sqltree::neg(sqltree::paren(build->recurse(build->p("x")))));
               }));
  // Returns a number instead of a node. The registration succeeds, and the refusal comes only when
  // HB is lowered.
  add_function("ZQ_HOST_BAD",
               Value::function("bad_builder", [](const value::CallArgs&) { return Value(7); }));
  feature("H", "ZQ_HOST", {{"x", Expression::Identifier("C")}}, dm::scalar_type("BIGINT"));
  feature("HB", "ZQ_HOST_BAD", {}, dm::scalar_type("BIGINT"));
  const std::string sql = lower(Expression::Identifier("H"), LanguageEnum::DUCKDB);
  EXPECT_EQ(sql, "-(\"A\" + 1)");
  EXPECT_EQ(duckdb().value("SELECT " + sql + " FROM t"), "-42");
  EXPECT_EQ(code_of([&] { lower(Expression::Identifier("HB"), LanguageEnum::DUCKDB); }),
            "SQLG-NOT-A-NODE");
}

TEST(SqlgIdentifiers, ColumnsAndRowFields) {
  // A column is one quoted identifier holding the whole name, its case kept.
  EXPECT_EQ(sql_of(col("orders.total"), LanguageEnum::DUCKDB), "\"orders.total\"");
  // The dot is part of the name: no table part is split off, so "orders.total" stays a single
  // column.
  EXPECT_FALSE(col("orders.total")->has("table"));
  EXPECT_EQ(sql_of(col("Amount"), LanguageEnum::TRINO), "\"Amount\"");
  EXPECT_EQ(sql_of(col("Amount"), LanguageEnum::BIGQUERY), "`Amount`");
  // The inner query creates the column under the printed name and the outer one reads it by a
  // handwritten name, so both spellings must denote the same column.
  EXPECT_EQ(duckdb().value("SELECT \"orders.total\" FROM (SELECT 5 AS " +
                           sql_of(col("orders.total"), LanguageEnum::DUCKDB) + ")"),
            "5");

  struct Case {
    const char* name;
    LanguageEnum language;
    const char* text;
    // DuckDB and DataFusion quote even a plain name such as amount. On Trino and BigQuery the same
    // name stays bare, and quotes appear for a space, a leading digit or a reserved word.
    bool quoted;
  };
  const Case cases[] = {
      {"Amount", LanguageEnum::DUCKDB, "amount", true},
      {"Amount", LanguageEnum::DATAFUSION, "amount", true},
      {"Amount", LanguageEnum::TRINO, "amount", false},
      {"Amount", LanguageEnum::BIGQUERY, "amount", false},
      {"Order Total", LanguageEnum::BIGQUERY, "order total", true},
      {"1st", LanguageEnum::TRINO, "1st", true},
      // A word some dialect reserves is quoted, as the template emitter spells it.
      {"Select", LanguageEnum::TRINO, "select", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SqlglotNode id = _row_field_identifier(c.name, c.language);
    EXPECT_EQ(id->text("this"), c.text);
    EXPECT_EQ(id->flag("quoted"), c.quoted);
  }
  EXPECT_EQ(
      sql_of(_row_field_identifier("Order Total", LanguageEnum::BIGQUERY), LanguageEnum::BIGQUERY),
      "`order total`");

  // The flag is global, so it is switched off again straight after the one call and before any
  // check. Left on, it would add the suffix to names made by later tests in the same process.
  shared::DEBUG_IDENTIFIER_SUFFIX_ENABLED.store(true);
  SqlglotNode debug = _row_field_identifier("Amount", LanguageEnum::DUCKDB);
  shared::DEBUG_IDENTIFIER_SUFFIX_ENABLED.store(false);
  // The suffix follows the lower-cased name: Amount becomes amount and then amount__x.
  EXPECT_EQ(debug->text("this"), "amount__x");
  EXPECT_TRUE(debug->flag("quoted"));

  ExprPtr id = identifier_expr("Some.Name");
  EXPECT_TRUE(id->is_identifier());
  // Unlike a row field name, the identifier keeps its case, and the dot does not split it.
  EXPECT_EQ(*id->get_value_identifier(), "Some.Name");
}

TEST(SqlgNodes, FunctionCallsByName) {
  // An unknown name keeps its exact text and arguments; a known one is the library's own node.
  SqlglotNode anon =
      sqlg_func("My_Func", {sqltree::literal_number(1), sqltree::literal_string("a")});
  EXPECT_EQ(anon->kind(), sqltree::Kind::Anonymous);
  EXPECT_EQ(anon->text("this"), "My_Func");
  // Stops the test here if the count is wrong. The node stores My_Func as written; the upper case
  // appears only when it is printed.
  ASSERT_EQ(anon->expressions().size(), 2u);
  // The dialect prints function names in upper case.
  EXPECT_EQ(sql_of(sqlg_func("My_Func", {}), LanguageEnum::DUCKDB), "MY_FUNC()");
  EXPECT_TRUE(sqlg_func("My_Func")->expressions().empty());
  // Only the kind is compared: a name the library knows must not end up as an anonymous call,
  // which would carry nothing but its text.
  EXPECT_NE(sqlg_func("COALESCE", {col("x"), col("y")})->kind(), sqltree::Kind::Anonymous);
  EXPECT_EQ(sql_of(sqlg_func("product", {col("x")}), LanguageEnum::DUCKDB), "PRODUCT(\"x\")");
  // An empty name is refused when the node is built, so no call without a name can reach the
  // printed SQL.
  EXPECT_THROW(sqlg_func(""), sqltree::Error);
}

} // namespace
} // namespace tarnvale::translator::sqlg
