// The window catalogue: its records and registration order, its documentation generators and
// templates as texts, and the syntax trees its builder makes per dialect.
#include "components/translator/functions/sql/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "components/translator/inference.h"
#include "components/translator/sqlg/sqlg_test_support.h"
#include "datamodel/functions/example.h"
#include "datamodel/functions/registry.h"
#include "shared/better_enum.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace dm = tarnvale::datamodel;
using dm::Expression;
using dm::ExprPtr;
using shared::LanguageEnum;
using sqlg::SqlglotNode;
namespace wf = window;

// The record of each window function and the order in which the module registers them.
TEST(WindowCatalogue, RecordsAndRegistrationOrder) {
  const char* const functions[] = {"WF_LEAD",          "WF_LAG",           "WF_RANK",
                                   "WF_RANK_DENSE",    "WF_SUM",           "WF_AVG",
                                   "WF_MIN",           "WF_MAX",           "WF_COUNT",
                                   "WF_ROW_NUMBER",    "WF_FIRST_VALUE",   "WF_LAST_VALUE",
                                   "WF_NTILE",         "WF_ANY_VALUE",     "WF_APPROX_DISTINCT",
                                   "WF_ARRAY_AGG",     "WF_BOOL_AND",      "WF_BOOL_OR",
                                   "WF_COUNT_IF",      "WF_MIN_BY",        "WF_MAX_BY",
                                   "WF_STDDEV_POP",    "WF_STDDEV_SAMP",   "WF_VAR_POP",
                                   "WF_VAR_SAMP",      "WF_CORR",          "WF_COVAR_POP",
                                   "WF_COVAR_SAMP",    "WF_REGR_SLOPE",    "WF_REGR_INTERCEPT",
                                   "WF_REGR_R2",       "WF_PERCENT_RANK",  "WF_CUME_DIST",
                                   "WF_NTH_VALUE",     "WF_PRODUCT",       "WF_MEDIAN",
                                   "WF_QUANTILE_CONT", "WF_QUANTILE_DISC", "WF_BIT_AND",
                                   "WF_BIT_OR",        "WF_BIT_XOR",       "WF_STRING_AGG"};
  // The first 34 pairs operator then function; the eight DuckDB-only operators, then their
  // functions.
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < 34; ++i) {
    expected.push_back(std::string(functions[i]) + "_OP");
    expected.push_back(functions[i]);
  }
  for (std::size_t i = 34; i < 42; ++i)
    expected.push_back(std::string(functions[i]) + "_OP");
  for (std::size_t i = 34; i < 42; ++i)
    expected.push_back(functions[i]);
  const CatalogueModule& module = window_module();
  EXPECT_EQ(module.path, "components.translator.functions.sql.window");
  std::vector<std::string> names;
  for (const auto& entry : module.entries) {
    names.emplace_back(entry.name);
    // wf_sum_operator, wf_rank_dense_function.
    std::string factory(entry.name);
    if (entry.is_operator())
      factory = factory.substr(0, factory.size() - 3) + "_operator";
    else
      factory += "_function";
    for (char& c : factory)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(entry.factory, factory);
  }
  EXPECT_EQ(names, expected);

  dm::FunctionRegistry registry;
  register_module(registry, module);
  const std::set<std::string> duck_only(std::begin(functions) + 34, std::end(functions));
  for (const char* name : functions) {
    SCOPED_TRACE(name);
    const auto f = registry.get_function(name);
    const auto op = registry.get_operator(std::string(name) + "_OP");
    EXPECT_EQ(f->category, op->category);
    EXPECT_TRUE(f->has_operator_form);
    EXPECT_EQ(f->inference_mode, shared::InferenceModeEnum::DYNAMIC);
    EXPECT_EQ(*f->positions, wf::generate_positions(name));
    EXPECT_EQ(*f->eval_strategy, wf::generate_eval_strategy());
    EXPECT_TRUE(f->doc->has_tag(dm::Tag::SKIP_DOC_GENERATION));
    EXPECT_EQ(f->doc->has_tag(dm::Tag::NO_EXAMPLES), std::string(name) == "WF_APPROX_DISTINCT");
    EXPECT_EQ(op->doc->see_also(), std::vector<std::string>{wf::_WINDOW_OVER_SEE_ALSO});
    EXPECT_EQ(*op->display_name, wf::window_keyword(name) + "() OVER ...");
    std::vector<LanguageEnum> languages;
    for (const auto& t : f->templates)
      languages.push_back(t.language);
    if (duck_only.contains(name)) {
      // The median is also Trino's, exact from the frame's sorted values.
      const bool median = std::string(name) == "WF_MEDIAN";
      const std::vector<LanguageEnum> written =
          median ? std::vector<LanguageEnum>{LanguageEnum::DUCKDB, LanguageEnum::TRINO}
                 : std::vector<LanguageEnum>{LanguageEnum::DUCKDB};
      EXPECT_EQ(languages, written);
      const std::vector<std::string> allowed =
          median ? std::vector<std::string>{"DUCKDB", "TRINO"} : std::vector<std::string>{"DUCKDB"};
      EXPECT_EQ(*f->allowlist, allowed);
      EXPECT_EQ(*op->allowlist, allowed);
      EXPECT_EQ(f->linked_operators, std::vector<std::string>{std::string(name) + "_OP"});
      EXPECT_EQ(*op->linked_functions, std::vector<std::string>{name});
    } else {
      EXPECT_EQ(languages,
                (std::vector<LanguageEnum>{LanguageEnum::TRINO, LanguageEnum::DUCKDB,
                                           LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION}));
      EXPECT_FALSE(f->allowlist);
    }
    // Every example names the function's keyword and pins its result type's display name.
    for (const auto& ex : dm::examples_of(op->examples))
      EXPECT_NE(ex->call.find(wf::window_keyword(name) + "("), std::string::npos) << ex->call;
  }
  EXPECT_EQ(registry.get_function("WF_ARBITRARY")->name, "WF_ANY_VALUE");
  EXPECT_EQ(registry.get_function("WF_ARG_MIN")->name, "WF_MIN_BY");
  EXPECT_EQ(registry.get_function("WF_ARG_MAX")->name, "WF_MAX_BY");
  for (const char* by : {"WF_MIN_BY", "WF_MAX_BY"}) {
    EXPECT_EQ(*registry.get_function(by)->denylist, std::vector<std::string>{"DATAFUSION"});
    const auto op = registry.get_operator(std::string(by) + "_OP");
    EXPECT_EQ(*op->denylist, std::vector<std::string>{"DATAFUSION"});
    EXPECT_EQ(*op->linked_functions, std::vector<std::string>{by});
    EXPECT_EQ(dm::examples_of(op->examples).size(), 3u);
  }
  EXPECT_EQ(dm::examples_of(registry.get_operator("WF_COUNT_OP")->examples).size(), 4u);
  const auto array_agg = dm::examples_of(registry.get_operator("WF_ARRAY_AGG_OP")->examples);
  ASSERT_EQ(array_agg.size(), 4u);
  EXPECT_TRUE(array_agg[1]->skipif.empty());
  EXPECT_EQ(array_agg[3]->skipif.size(), 1u);
  // The notes of the DuckDB-only functions start from the shared three lines.
  EXPECT_EQ(*registry.get_operator("WF_PRODUCT_OP")->doc->notes(), wf::_DUCK_ONLY_WINDOW_NOTES);
  EXPECT_EQ(*registry.get_operator("WF_BIT_XOR_OP")->doc->notes(),
            wf::_DUCK_ONLY_WINDOW_NOTES + "\n- Argument type must be an integer type");
  // The regressions expand on BigQuery only.
  const auto slope = registry.get_function("WF_REGR_SLOPE");
  EXPECT_TRUE(slope->template_for(LanguageEnum::BIGQUERY)->text.find("COVAR_POP(") !=
              std::string::npos);
  EXPECT_EQ(slope->template_for(LanguageEnum::TRINO)->text,
            wf::generate_window_function_template("WF_REGR_SLOPE", LanguageEnum::TRINO));
}

// The aggregates are the functions that take FILTER, as type inference and the parser see them.
TEST(WindowCatalogue, AggregatesAgreeWithTypeInference) {
  std::set<std::string, std::less<>> inference(_WINDOW_AGGREGATE_FUNCTIONS_FOR_PREDICATE.begin(),
                                               _WINDOW_AGGREGATE_FUNCTIONS_FOR_PREDICATE.end());
  EXPECT_EQ(inference, wf::_WINDOW_AGGREGATE_FUNCTIONS());
  EXPECT_EQ(wf::_WINDOW_AGGREGATE_FUNCTIONS().size(), 31u);
  std::vector<std::string_view> nullary;
  for (const auto& [name, kind] : wf::_WINDOW_PURE_NULLARY())
    nullary.push_back(name);
  EXPECT_EQ(nullary, (std::vector<std::string_view>{"RANK", "DENSE_RANK", "ROW_NUMBER",
                                                    "PERCENT_RANK", "CUME_DIST"}));
  const auto strategies = wf::generate_eval_strategy();
  ASSERT_EQ(strategies.size(), 14u);
  for (std::size_t i : {0, 4, 5, 6, 7})
    EXPECT_EQ(strategies[i], shared::EvalStrategyEnum::DYNAMIC_ARRAY) << i;
  EXPECT_EQ(
      std::count(strategies.begin(), strategies.end(), shared::EvalStrategyEnum::DYNAMIC_FULL), 9);
}

TEST(WindowDocumentation, DisplayNamesAndDiagrams) {
  const std::string over =
      " OVER ([PARTITION BY expr [, ...]] [ORDER BY sort_item [, ...]] [ROWS|RANGE|GROUPS frame])";
  const std::string both = " [FILTER (WHERE condition) | WITHIN (WHERE condition)]";
  const std::string within = " [WITHIN (WHERE condition)]";
  struct Case {
    const char* function;
    const char* display_name;
    std::string diagram;
  };
  const Case cases[] = {
      {"WF_RANK_DENSE", "DENSE_RANK() OVER ...", "DENSE_RANK()" + within + over},
      {"WF_NTILE", "NTILE() OVER ...", "NTILE(expr)" + within + over},
      {"WF_STRING_AGG", "STRING_AGG() OVER ...", "STRING_AGG(expr, delimiter)" + both + over},
      {"WF_COUNT", "COUNT() OVER ...", "COUNT([DISTINCT] expr | *)" + both + over},
      {"WF_NTH_VALUE", "NTH_VALUE() OVER ...", "NTH_VALUE(expr, n)" + within + over},
      {"WF_PRODUCT", "PRODUCT() OVER ...", "PRODUCT(expr)" + both + over},
      {"WF_LAG", "LAG() OVER ...", "LAG(expr [, offset [, default_value]])" + within + over},
      {"WF_REGR_R2", "REGR_R2() OVER ...", "REGR_R2(expr_y, expr_x)" + both + over},
      {"WF_APPROX_DISTINCT", "APPROX_DISTINCT() OVER ...",
       "APPROX_DISTINCT(expr [, precision])" + both + over},
      // A name no rule knows takes one argument and WITHIN only.
      {"WF_SOMETHING_ELSE", "SOMETHING_ELSE() OVER ...", "SOMETHING_ELSE(expr)" + within + over},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    EXPECT_EQ(wf::get_window_display_name(c.function), c.display_name);
    EXPECT_EQ(wf::generate_window_operator_text_diagram(c.function), c.diagram);
  }
  EXPECT_EQ(wf::_window_operator_text_shape("WF_SOMETHING_ELSE"), "unary");
  EXPECT_EQ(wf::_window_operator_text_shape("WF_BIT_OR"), "unary_agg");

  // The railroad names the keyword the language also accepts (RANK_DENSE) and lists no
  // arguments for the ranking functions.
  const std::string rank_dense = wf::generate_window_function_railroad("WF_RANK_DENSE");
  EXPECT_TRUE(rank_dense.starts_with("\nDiagram(\n  Sequence(\n    Terminal(\"RANK_DENSE\"),\n"
                                     "    Terminal(\"(\"),Terminal(\")\"),\n"))
      << rank_dense;
  EXPECT_TRUE(rank_dense.ends_with("    Terminal(\")\"),\n  )\n)"));
  EXPECT_NE(wf::generate_window_function_railroad("WF_LEAD").find(
                "    Terminal(\"(\"),NonTerminal('expr'), NonTerminal('offset'), "
                "NonTerminal('default_value'),Terminal(\")\"),\n"),
            std::string::npos);
  EXPECT_NE(wf::generate_window_function_railroad("WF_CORR").find(
                "NonTerminal('expr_y'), Terminal(','), NonTerminal('expr_x'),Terminal(\")\")"),
            std::string::npos);

  // The OVER clause link comes first, whatever else is given.
  const auto doc = wf::_window_operator_doc_base({.see_also = {"[a](/a)", "[b](/b)"}});
  EXPECT_EQ(doc->see_also(),
            (std::vector<std::string>{wf::_WINDOW_OVER_SEE_ALSO, "[a](/a)", "[b](/b)"}));
}

TEST(WindowTemplates, GeneratedTextsPerLanguage) {
  using wf::generate_window_function_template;
  // COUNT: the star without an argument, DISTINCT, FILTER after the call; Trino and DataFusion
  // fold the FILTER into the argument (a 1 where no argument was written), DataFusion casts.
  const std::string count = generate_window_function_template("WF_COUNT", LanguageEnum::DUCKDB);
  EXPECT_TRUE(count.starts_with(
      "{% if ne(p('where')) and ne(p('predicate_kind')) and p('predicate_kind').get_value() == "
      "'WITHIN' %}CASE WHEN {{ jterm(p('where')) }} THEN COUNT(" +
      wf::_DISTINCT_KW + wf::_WF_COUNT_ARG + ")" + wf::_FILTER_SQL + " OVER (\n"))
      << count;
  const std::string trino_count =
      generate_window_function_template("WF_COUNT", LanguageEnum::TRINO);
  EXPECT_EQ(trino_count.find("FILTER (WHERE"), std::string::npos);
  EXPECT_NE(trino_count.find("{% else %}1{% endif %}, NULL)"), std::string::npos);
  EXPECT_EQ(trino_count.find("CAST(COUNT("), std::string::npos);
  const std::string df_count =
      generate_window_function_template("WF_COUNT", LanguageEnum::DATAFUSION);
  EXPECT_EQ(df_count.find("FILTER (WHERE"), std::string::npos);
  EXPECT_NE(df_count.find("{% else %}1{% endif %}, NULL)"), std::string::npos);
  EXPECT_NE(df_count.find(" AS {{ gt(identifier) }}) END{% else %}CAST(COUNT("), std::string::npos);
  // Names per language.
  struct Name {
    const char* function;
    LanguageEnum language;
    const char* head; // what the call starts with after the WITHIN test
  };
  const Name names[] = {
      {"WF_APPROX_DISTINCT", LanguageEnum::DUCKDB, "approx_count_distinct("},
      {"WF_APPROX_DISTINCT", LanguageEnum::BIGQUERY, "CAST(APPROX_COUNT_DISTINCT("},
      {"WF_APPROX_DISTINCT", LanguageEnum::TRINO, "approx_distinct("},
      {"WF_RANK_DENSE", LanguageEnum::TRINO, "DENSE_RANK("},
      {"WF_BIT_XOR", LanguageEnum::DUCKDB, "bit_xor("},
      {"WF_QUANTILE_DISC", LanguageEnum::DUCKDB,
       "QUANTILE_DISC({{ jterm(gie(p('expressions'))[0]) }}, CAST({{ "
       "jterm(gie(p('expressions'))[1]) }} AS DOUBLE)"},
      // No arguments: the NULLS handling follows the opening parenthesis directly.
      {"WF_ROW_NUMBER", LanguageEnum::BIGQUERY, "CAST(ROW_NUMBER({% if ne(p('nulls_handling')) %}"},
      {"WF_RANK", LanguageEnum::TRINO, "RANK({% if ne(p('nulls_handling')) %}"},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.function);
    const std::string text = generate_window_function_template(n.function, n.language);
    EXPECT_NE(text.find(" THEN " + std::string(n.head)), std::string::npos) << text;
  }
  // DuckDB casts outside the WITHIN CASE, DataFusion and BigQuery (which guard the values of a
  // FILTER) inside it; Trino only its sum of integers. DuckDB's sum of integers has a branch of
  // its own.
  const auto all = wf::generate_window_function_templates("WF_SUM");
  const std::string integer_sum =
      "{% if gie(p('expressions'))|length == 1 and gto(gie(p('expressions'))[0]).is_xxxint() %}";
  EXPECT_TRUE(all[1].text.starts_with("CAST(" + integer_sum + "{% if ne(p('where'))"));
  EXPECT_TRUE(all[1].text.ends_with("{% endif %} AS {{ gt(identifier) }})"));
  for (std::size_t i : {2, 3})
    EXPECT_NE(all[i].text.find("CASE WHEN {{ jterm(p('where')) }} THEN CAST(SUM("),
              std::string::npos);
  // Trino's sums are its own, which stop on their overflow: none is widened, and only the sum of
  // integers is cast (to its own BIGINT).
  ASSERT_TRUE(all[0].text.starts_with(integer_sum));
  EXPECT_EQ(all[0].text.find("DECIMAL"), std::string::npos) << all[0].text;
  const std::string trino_other_sums = all[0].text.substr(all[0].text.find("{% else %}SUM("));
  EXPECT_EQ(trino_other_sums.find("gt(identifier)"), std::string::npos);
  EXPECT_EQ(wf::generate_window_function_templates_duck_only("WF_SUM").front().text, all[1].text);

  try {
    wf::generate_regr_window_templates_bigquery("WF_CORR");
    ADD_FAILURE() << "no error";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "WINDOW-REGRESSION-FUNCTION-UNKNOWN");
    EXPECT_EQ(e.message, "Unknown regression window function: WF_CORR");
  }
  const std::string r2 = wf::generate_regr_window_templates_bigquery("WF_REGR_R2");
  EXPECT_NE(r2.find(" = 0 THEN NULL WHEN VAR_POP("), std::string::npos) << r2;
  EXPECT_NE(r2.find(" = 0 THEN 1 ELSE POWER(CORR("), std::string::npos) << r2;
  EXPECT_NE(wf::generate_regr_window_templates_bigquery("WF_REGR_INTERCEPT").find(" - (COVAR_POP("),
            std::string::npos);
}

// Columns V, W (BIGINT), X (DOUBLE), S (VARCHAR) and the condition C (BOOLEAN); the call under
// test is feature F over PARTITION BY W ORDER BY V DESC, every parameter it does not name left
// empty.
class WindowTreeTest : public sqlg::testing_support::SqlgTest {
protected:
  void SetUp() override {
    SqlgTest::SetUp();
    // The builders' own dialect rules, as a request that skips the availability check meets them.
    shared::cv_skip_function_availability.assign(true);
    functions::put_module_functions(*dm::get_local_function_registry(), window_module());
    for (auto [name, type] : {std::pair{"V", "BIGINT"},
                              {"W", "BIGINT"},
                              {"X", "DOUBLE"},
                              {"S", "VARCHAR"},
                              {"C", "BOOLEAN"}})
      feature(name, "INPUT", {}, dm::deserialize_type(type));
  }
  using Params = std::map<std::string, ExprPtr>;
  void call(const char* function, Params given, const char* type, bool over = true) {
    if (over)
      for (auto& [k, v] : Params{{"partition_by", ids({"W"})},
                                 {"order_by", ids({"V"})},
                                 {"order_by_asc_desc", texts({"desc"})},
                                 {"order_by_nulls", texts({nullptr})}})
        given.emplace(k, v);
    std::vector<std::pair<std::string, ExprPtr>> params;
    for (const std::string& name : wf::generate_positions(function)) {
      const auto it = given.find(name);
      params.emplace_back(name, it == given.end() ? Expression::Empty() : it->second);
    }
    feature("F", function, std::move(params), dm::deserialize_type(type));
  }
  std::string sql(LanguageEnum language) {
    return sqlg::testing_support::sql_of(
        sqlg::expr_to_sqlglot(Expression::Identifier("F"),
                              context(language, {"V", "W", "X", "S", "C"})),
        language);
  }
  static ExprPtr id(const char* name) { return Expression::Identifier(name); }
  static ExprPtr ids(std::vector<dm::FeatureName> names) {
    return Expression::IdentifierList(std::move(names));
  }
  static ExprPtr text(const char* t) { return Expression::LiteralVarchar(t); }
  static ExprPtr texts(std::vector<const char*> items) {
    std::vector<ExprPtr> literals;
    for (const char* item : items)
      literals.push_back(item ? text(item) : Expression::Empty());
    return std::make_shared<dm::ArrayExpr>(std::move(literals));
  }
};

TEST_F(WindowTreeTest, DialectFormsOfTheWindowCall) {
  const ExprPtr within = text("within"); // any letter case
  struct Case {
    const char* function;
    Params params;
    const char* type;
    LanguageEnum language;
    const char* sql;
  };
  const Case cases[] = {
      // FILTER on the call inside the window; the frame unit keeps its case, the bounds do not.
      {"WF_SUM",
       {{"expressions", ids({"V"})},
        {"where", id("C")},
        {"frame_type", text("rows")},
        {"frame_begin", text("preceding")},
        {"frame_begin_expr", Expression::LiteralBigint(1)},
        {"frame_end", text("current row")}},
       "BIGINT",
       LanguageEnum::DUCKDB,
       "CAST(SUM(\"V\") FILTER(WHERE \"C\") OVER (PARTITION BY \"W\" ORDER BY \"V\" DESC rows "
       "BETWEEN 1 PRECEDING AND CURRENT ROW) AS BIGINT)"},
      // Trino folds every FILTER into the values; its sum of integers is its own, cast to its own
      // BIGINT.
      {"WF_SUM",
       {{"expressions", ids({"V"})}, {"where", id("C")}},
       "BIGINT",
       LanguageEnum::TRINO,
       "CAST(SUM(IF(\"C\", \"V\", NULL)) OVER (PARTITION BY \"W\" ORDER BY \"V\" DESC) AS BIGINT)"},
      // DataFusion keeps FILTER for the aggregates and folds it for the value functions; its sum
      // of integers, which wraps, is added as DECIMAL(38, 0) and checked.
      {"WF_SUM",
       {{"expressions", ids({"V"})}, {"where", id("C")}},
       "BIGINT",
       LanguageEnum::DATAFUSION,
       "CAST(CASE WHEN NOT "
       "SUM(CAST(\"v\" AS DECIMAL(38, 0))) FILTER(WHERE \"c\") OVER (PARTITION BY \"w\" ORDER BY "
       "\"v\" DESC NULLS LAST) BETWEEN -9223372036854775808 AND 9223372036854775807 THEN CAST(CASE "
       "WHEN "
       "SUM(CAST(\"v\" AS DECIMAL(38, 0))) FILTER(WHERE \"c\") OVER (PARTITION BY \"w\" ORDER BY "
       "\"v\" DESC NULLS LAST) IS NULL THEN NULL ELSE 'SUM-OUT-OF-RANGE: SUM() result is out of "
       "range for BIGINT "
       "when defining feature F.' END AS BIGINT) ELSE "
       "SUM(CAST(\"v\" AS DECIMAL(38, 0))) FILTER(WHERE \"c\") OVER (PARTITION BY \"w\" ORDER BY "
       "\"v\" DESC NULLS LAST) END AS BIGINT)"},
      {"WF_FIRST_VALUE",
       {{"expressions", ids({"V"})}, {"where", id("C")}, {"predicate_kind", text("FILTER")}},
       "BIGINT",
       LanguageEnum::DATAFUSION,
       "CAST(FIRST_VALUE(CASE WHEN \"c\" THEN \"v\" ELSE NULL END) OVER (PARTITION BY \"w\" ORDER "
       "BY \"v\" DESC NULLS LAST) AS BIGINT)"},
      // WITHIN partitions by its condition first; DuckDB casts around the CASE, DataFusion inside.
      {"WF_SUM",
       {{"expressions", ids({"V"})}, {"where", id("C")}, {"predicate_kind", within}},
       "BIGINT",
       LanguageEnum::DUCKDB,
       "CAST(CASE WHEN \"C\" THEN SUM(\"V\") OVER (PARTITION BY \"C\", \"W\" ORDER BY \"V\" DESC) "
       "END AS BIGINT)"},
      {"WF_SUM",
       {{"expressions", ids({"V"})}, {"where", id("C")}, {"predicate_kind", within}},
       "BIGINT",
       LanguageEnum::DATAFUSION,
       "CASE WHEN \"c\" THEN CAST(CASE WHEN NOT "
       "SUM(CAST(\"v\" AS DECIMAL(38, 0))) OVER (PARTITION BY \"c\", \"w\" ORDER BY \"v\" DESC "
       "NULLS LAST) BETWEEN -9223372036854775808 AND 9223372036854775807 THEN CAST(CASE WHEN "
       "SUM(CAST(\"v\" AS DECIMAL(38, 0))) OVER (PARTITION BY \"c\", \"w\" ORDER BY \"v\" DESC "
       "NULLS LAST) IS NULL THEN NULL ELSE 'SUM-OUT-OF-RANGE: SUM() result is out of range for "
       "BIGINT "
       "when defining feature F.' END AS BIGINT) ELSE "
       "SUM(CAST(\"v\" AS DECIMAL(38, 0))) OVER (PARTITION BY \"c\", \"w\" ORDER BY \"v\" DESC "
       "NULLS LAST) END AS BIGINT) END"},
      // CORR on DataFusion is NULL where fewer than two pairs count, under the same predicate.
      {"WF_CORR",
       {{"expressions", ids({"X", "V"})}, {"where", id("C")}},
       "DOUBLE",
       LanguageEnum::DATAFUSION,
       "CAST(CASE WHEN REGR_COUNT(\"x\", \"v\") FILTER(WHERE \"c\") OVER (PARTITION BY \"w\" ORDER "
       "BY \"v\" "
       "DESC NULLS LAST) < 2 THEN NULL ELSE CORR(\"x\", \"v\") FILTER(WHERE \"c\") OVER "
       "(PARTITION BY \"w\" ORDER BY \"v\" DESC NULLS LAST) END AS DOUBLE)"},
      {"WF_CORR",
       {{"expressions", ids({"X", "V"})}, {"where", id("C")}, {"predicate_kind", within}},
       "DOUBLE",
       LanguageEnum::DATAFUSION,
       "CASE WHEN \"c\" THEN CAST(CASE WHEN REGR_COUNT(\"x\", \"v\") OVER (PARTITION BY \"c\", "
       "\"w\" ORDER BY "
       "\"v\" DESC NULLS LAST) < 2 THEN NULL ELSE CORR(\"x\", \"v\") OVER (PARTITION BY \"c\", "
       "\"w\" ORDER BY \"v\" DESC NULLS LAST) END AS DOUBLE) END"},
      // REGR_R2 on Trino is the squared correlation, REGR_SLOPE Trino's own aggregate.
      {"WF_REGR_R2",
       {{"expressions", ids({"X", "V"})}, {"where", id("C")}},
       "DOUBLE",
       LanguageEnum::TRINO,
       "CASE WHEN VAR_POP(IF(\"C\", IF(\"X\" IS NULL, NULL, \"V\"), NULL)) OVER (PARTITION BY "
       "\"W\" ORDER BY \"V\" DESC) = 0 THEN NULL WHEN VAR_POP(IF(\"C\", IF(\"V\" IS NULL, NULL, "
       "\"X\"), NULL)) OVER (PARTITION BY \"W\" ORDER BY \"V\" DESC) = 0 THEN 1 ELSE "
       "POWER(CORR(IF(\"C\", IF(\"V\" IS NULL, NULL, \"X\"), NULL), IF(\"C\", IF(\"X\" IS NULL, "
       "NULL, \"V\"), NULL)) OVER (PARTITION BY \"W\" ORDER BY \"V\" DESC), 2) END"},
      {"WF_REGR_SLOPE",
       {{"expressions", ids({"X", "V"})}, {"where", id("C")}},
       "DOUBLE",
       LanguageEnum::TRINO,
       "REGR_SLOPE(IF(\"C\", \"X\", NULL), IF(\"C\", \"V\", NULL)) OVER (PARTITION BY \"W\" ORDER "
       "BY \"V\" DESC)"},
      // BigQuery expands the regressions and applies their predicate.
      {"WF_REGR_SLOPE",
       {{"expressions", ids({"X", "V"})}, {"where", id("C")}, {"predicate_kind", within}},
       "DOUBLE",
       LanguageEnum::BIGQUERY,
       "CASE WHEN `C` THEN COVAR_POP(IF(`V` IS NULL, NULL, `X`), IF(`X` IS NULL, NULL, `V`)) OVER "
       "(PARTITION BY `C`, `W` ORDER BY `V` DESC) / NULLIF(VAR_POP(IF(`X` IS NULL, NULL, `V`)) "
       "OVER (PARTITION BY `C`, `W` ORDER BY `V` DESC), 0) END"},
      {"WF_REGR_INTERCEPT",
       {{"expressions", ids({"X", "V"})}, {"where", id("C")}},
       "DOUBLE",
       LanguageEnum::BIGQUERY,
       "AVG(IF(`C`, IF(`V` IS NULL, NULL, `X`), NULL)) OVER (PARTITION BY `W` ORDER BY `V` DESC) - "
       "(COVAR_POP(IF(`C`, IF(`V` IS NULL, NULL, `X`), NULL), IF(`C`, IF(`X` IS NULL, NULL, `V`), "
       "NULL)) OVER (PARTITION BY `W` ORDER BY `V` DESC) / NULLIF(VAR_POP(IF(`C`, IF(`X` IS NULL, "
       "NULL, `V`), NULL)) OVER (PARTITION BY `W` ORDER BY `V` DESC), 0)) * AVG(IF(`C`, IF(`X` IS "
       "NULL, NULL, `V`), NULL)) OVER (PARTITION BY `W` ORDER BY `V` DESC)"},
      // Trino orders ARRAY_AGG inside the call; the folded FILTER keeps each kept value in an array
      // of one, so the rows it leaves out are dropped and the kept NULL values stay.
      {"WF_ARRAY_AGG",
       {{"expressions", ids({"V"})},
        {"where", id("C")},
        {"is_distinct", Expression::LiteralBoolean(true)}},
       "ARRAY<BIGINT>",
       LanguageEnum::TRINO,
       "NULLIF(FLATTEN(FILTER(ARRAY_AGG(DISTINCT IF(\"C\", ARRAY[\"V\"], NULL) ORDER BY \"V\" "
       "DESC) OVER (PARTITION BY \"W\" ORDER BY \"V\" DESC), _tv_lp_x -> (_tv_lp_x IS NOT NULL))), "
       "CAST(ARRAY[] AS ARRAY(BIGINT)))"},
      // A folded FILTER on COUNT(*) counts a 1 per admitted row.
      {"WF_COUNT",
       {{"where", id("C")}},
       "BIGINT",
       LanguageEnum::TRINO,
       "COUNT(IF(\"C\", 1, NULL)) OVER (PARTITION BY \"W\" ORDER BY \"V\" DESC)"},
      {"WF_COUNT",
       {{"expressions", ids({"V"})}, {"is_distinct", Expression::LiteralBoolean(false)}},
       "BIGINT",
       LanguageEnum::DUCKDB,
       "CAST(COUNT(\"V\") OVER (PARTITION BY \"W\" ORDER BY \"V\" DESC) AS BIGINT)"},
      {"WF_COUNT_IF",
       {{"expressions", ids({"C"})}, {"where", id("C")}},
       "BIGINT",
       LanguageEnum::TRINO,
       "SUM(IF(\"C\", IF(\"C\", 1, 0), NULL)) OVER (PARTITION BY \"W\" ORDER BY \"V\" DESC)"},
      // The offset is never folded; IGNORE in any case, RESPECT otherwise.
      {"WF_LAG",
       {{"expressions", ids({"V", "W"})}, {"where", id("C")}, {"nulls_handling", text("ignore")}},
       "BIGINT",
       LanguageEnum::TRINO,
       "LAG(IF(\"C\", \"V\", NULL), \"W\") IGNORE NULLS OVER (PARTITION BY \"W\" ORDER BY \"V\" "
       "DESC)"},
      {"WF_LEAD",
       {{"expressions", ids({"V", "W", "V"})},
        {"nulls_handling", text("other")},
        {"frame_type", text("ROWS")},
        {"frame_begin", text("UNBOUNDED PRECEDING")}},
       "BIGINT",
       LanguageEnum::DUCKDB,
       "CAST(LEAD(\"V\", \"W\", \"V\" RESPECT NULLS) OVER (PARTITION BY \"W\" ORDER BY \"V\" DESC "
       "ROWS UNBOUNDED PRECEDING) AS BIGINT)"},
      {"WF_RANK_DENSE",
       {{"expressions", ids({"V"})}},
       "BIGINT",
       LanguageEnum::BIGQUERY,
       "CAST(DENSE_RANK() OVER (PARTITION BY `W` ORDER BY `V` DESC) AS INT64)"},
      {"WF_NTILE",
       {{"expressions", ids({"W"})}, {"where", id("C")}, {"predicate_kind", within}},
       "BIGINT",
       LanguageEnum::TRINO,
       // The buckets read from a column are checked in each row, not folded.
       "CASE WHEN \"C\" THEN NTILE(IF(\"W\" < 1, CAST(FAIL('NTILE-BUCKETS-NOT-POSITIVE: the number "
       "of buckets of NTILE is below 1 in a row when defining feature F.') AS BIGINT), \"W\")) "
       "OVER (PARTITION BY \"C\", \"W\" ORDER BY \"V\" DESC) END"},
      // The DuckDB-only functions' own forms on Trino.
      {"WF_PRODUCT",
       {{"expressions", ids({"V"})}},
       "BIGINT",
       LanguageEnum::TRINO,
       "REDUCE_AGG(\"V\", CAST(1 AS BIGINT), (_tv_lp_a, _tv_lp_b) -> _tv_lp_a * _tv_lp_b, "
       "(_tv_lp_a, _tv_lp_b) -> "
       "_tv_lp_a * _tv_lp_b) OVER (PARTITION BY "
       "\"W\" ORDER BY \"V\" DESC)"},
      {"WF_MEDIAN",
       {{"expressions", ids({"X"})}},
       "DOUBLE",
       LanguageEnum::TRINO,
       // The exact median from the frame's sorted values, not the approximate percentile.
       "ELEMENT_AT(TRANSFORM(ARRAY[ARRAY_SORT(FILTER(ARRAY_AGG(CAST(\"X\" AS DOUBLE)) OVER "
       "(PARTITION BY \"W\" ORDER BY \"V\" DESC), _tv_lp_v -> (_tv_lp_v IS NOT NULL)))], "
       "_tv_lp_a -> CASE WHEN CARDINALITY(_tv_lp_a) = 0 THEN NULL WHEN CARDINALITY(_tv_lp_a) % 2 = "
       "1 THEN ELEMENT_AT(_tv_lp_a, CAST(CEIL(CARDINALITY(_tv_lp_a) / 2E0) AS BIGINT)) ELSE "
       "ELEMENT_AT(_tv_lp_a, CAST(CEIL(CARDINALITY(_tv_lp_a) / 2E0) AS BIGINT)) * 5E-1 + "
       "ELEMENT_AT(_tv_lp_a, CAST(FLOOR(CARDINALITY(_tv_lp_a) / 2E0) AS BIGINT) + 1) * 5E-1 END), "
       "1)"},
      {"WF_QUANTILE_CONT",
       {{"expressions", ids({"X", "X"})}},
       "DOUBLE",
       LanguageEnum::DUCKDB,
       "CAST(QUANTILE_CONT(\"X\", CAST(\"X\" AS DOUBLE)) OVER (PARTITION BY \"W\" ORDER BY \"V\" "
       "DESC) AS DOUBLE)"},
      // The count of MIN_BY stays unfolded.
      {"WF_MIN_BY",
       {{"expressions", ids({"S", "V", "W"})}, {"where", id("C")}},
       "ARRAY<VARCHAR>",
       LanguageEnum::TRINO,
       "MIN_BY(IF(\"C\", \"S\", NULL), IF(\"C\", \"V\", NULL), \"W\") OVER (PARTITION BY \"W\" "
       "ORDER BY \"V\" DESC)"},
      {"WF_APPROX_DISTINCT",
       {{"expressions", ids({"V", "W"})}},
       "BIGINT",
       LanguageEnum::BIGQUERY,
       "CAST(APPROX_COUNT_DISTINCT(`V`, `W`) OVER (PARTITION BY `W` ORDER BY `V` DESC) AS INT64)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.function) + " " + std::string(shared::member_name(c.language)));
    call(c.function, c.params, c.type);
    const std::string text = sql(c.language);
    EXPECT_EQ(text, c.sql);
    sqlg::testing_support::expect_parses_back(text, c.language);
  }
  // Nothing written in OVER: no partition, order or frame.
  call("WF_ROW_NUMBER", {}, "BIGINT", false);
  EXPECT_EQ(sql(LanguageEnum::DUCKDB), "CAST(ROW_NUMBER() OVER () AS BIGINT)");
}

// The expanded regressions of BigQuery compute what DuckDB's own regression aggregates compute,
// with a FILTER and with a WITHIN predicate: the BigQuery tree printed for DuckDB, run on rows in
// two partitions, each with a pair whose y is missing.
TEST_F(WindowTreeTest, ExpandedRegressionsAgreeWithTheAggregates) {
  const std::string rows =
      "SELECT * FROM (VALUES (1, 1, 2.0e0, TRUE), (1, 2, 4.0e0, TRUE), (1, 3, 5.0e0, FALSE), (1, "
      "4, 9.0e0, TRUE), (1, 5, 8.0e0, TRUE), (2, 1, 1.0e0, TRUE), (2, 2, 3.0e0, FALSE), (2, 3, "
      "2.0e0, TRUE), (2, 4, 7.0e0, TRUE), (1, 6, NULL, TRUE), (2, 5, NULL, TRUE)) AS r(\"W\", "
      "\"V\", \"X\", \"C\")";
  for (const char* function : {"WF_REGR_SLOPE", "WF_REGR_INTERCEPT", "WF_REGR_R2"})
    for (const char* kind : {"FILTER", "WITHIN"}) {
      SCOPED_TRACE(std::string(function) + " " + kind);
      call(function,
           {{"expressions", ids({"X", "V"})}, {"where", id("C")}, {"predicate_kind", text(kind)}},
           "DOUBLE");
      auto values = [&](LanguageEnum built_for) {
        const SqlglotNode node = sqlg::expr_to_sqlglot(
            Expression::Identifier("F"), context(built_for, {"V", "W", "X", "S", "C"}));
        const std::string expression = sqlg::testing_support::sql_of(node, LanguageEnum::DUCKDB);
        // A window of one point has no regression: NaN from DuckDB's own CORR and REGR_SLOPE, NULL
        // from the guarded division and from REGR_R2; both read as undefined here.
        return sqlg::testing_support::duckdb().rows("SELECT CAST(NULLIF(ROUND(" + expression +
                                                    ", 9), 'NaN'::DOUBLE) AS VARCHAR) FROM (" +
                                                    rows + ") ORDER BY \"W\", \"V\"");
      };
      const auto expanded = values(LanguageEnum::BIGQUERY);
      ASSERT_TRUE(expanded);
      EXPECT_EQ(expanded, values(LanguageEnum::DUCKDB));
      // Not all NULL: the predicate leaves rows to regress over.
      EXPECT_NE(std::count(expanded->begin(), expanded->end(), "<NULL>"),
                static_cast<std::ptrdiff_t>(expanded->size()));
    }
}

TEST_F(WindowTreeTest, DialectRefusals) {
  struct Case {
    const char* function;
    LanguageEnum language;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"WF_STRING_AGG", LanguageEnum::BIGQUERY, "WINDOW-NOT-SUPPORTED-DIALECT",
       "STRING_AGG() OVER ... is only available on DuckDB and Trino; got BIGQUERY when defining "
       "feature F."},
      {"WF_BIT_AND", LanguageEnum::DATAFUSION, "WINDOW-NOT-SUPPORTED-DIALECT",
       "BIT_AND() OVER ... is only available on DuckDB and Trino; got DATAFUSION when defining "
       "feature F."},
      {"WF_MAX_BY", LanguageEnum::DATAFUSION, "WINDOW-MAX-MIN-BY-NOT-SUPPORTED-DIALECT",
       "MAX_BY() OVER ... is not available on DataFusion 50.3; got DATAFUSION when defining "
       "feature F."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    // The DuckDB-only refusal comes before any parameter is read: an unknown feature in the
    // arguments does not mask it.
    call(c.function,
         {{"expressions",
           ids({std::string(c.code).find("MAX-MIN") == std::string::npos ? "NO_SUCH_FEATURE" : "S",
                "V"})},
          {"where", id("C")}},
         "VARCHAR");
    try {
      sql(c.language);
      ADD_FAILURE() << "compiled";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.message, c.message);
    }
  }
}

} // namespace
} // namespace tarnvale::translator::functions::sql
