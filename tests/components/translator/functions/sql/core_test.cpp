// The core constructs: registration order, the markers' records, and VALUE, ALIAS and VERSION
// rendered by both emitters in each dialect, DuckDB running what it is given.
#include "components/translator/functions/sql/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "components/registry/functions.h"
#include "components/translator/jterm.h"
#include "components/translator/sqlg/sqlg_test_support.h"
#include "shared/config.h"
#include "shared/exceptions.h"
#include "shared/server_lifecycle.h"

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

// LanguageEnum::SQL is not in this list. The marker test relies on that: a marker's single
// template is an SQL one, so a lookup for each dialect listed here must come back null.
constexpr LanguageEnum kDialects[] = {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                      LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION};
// Used for lower(), the syntax-tree path, while kDialects drives the template path. Both hold the
// same four values, so a dialect added to one list is not covered by the other path until it is
// added here too.
constexpr LanguageEnum kTreeDialects[] = {LanguageEnum::DUCKDB, LanguageEnum::TRINO,
                                          LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION};

TEST(CoreCatalogue, RegistersItsNamesInSourceOrderOnce) {
  dm::FunctionRegistry registry;
  functions::register_module(registry, core_module());
  std::vector<std::string> names;
  // The comparison below is between vectors, so it checks order as well as content. Moving an
  // entry inside the module breaks it even when no name is added or lost.
  for (const auto& [name, config] : registry.get_all_functions())
    names.push_back(name);
  const std::vector<std::string> expected = {"ENTITY",
                                             "INPUT",
                                             "INPUT_TRANSFORM_L",
                                             "INPUT_PARAMETER",
                                             "VALUE",
                                             "ALIAS",
                                             "VERSION",
                                             "UDF",
                                             "VARIANT",
                                             "MACRO",
                                             "POTENTIAL-MACRO-OR-UDF",
                                             "PREPARED_STATEMENT",
                                             "EVAL_CONST"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(functions::function_names(core_module()), expected);
  // The registry already holds the whole module, so this call has to throw. ADD_FAILURE is reached
  // only if it returns normally, and an exception of another type escapes the catch and fails the
  // test as well.
  try {
    functions::register_module(registry, core_module());
    ADD_FAILURE() << "a second registration must be refused";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "FUNCTION-ALREADY-REGISTERED");
  }
}

TEST(CoreCatalogue, MarkersHaveNoSqlOfTheirOwn) {
  // These ten factories are the thirteen registered names less VALUE, ALIAS and VERSION. The
  // record for EVAL_CONST comes from external_sql_function.
  for (auto factory :
       {entity_function, input_function, input_transform_l_function, input_parameter_function,
        udf_function, variant_function, macro_function, potential_macro_function,
        prepared_statement_function, external_sql_function}) {
    const dm::FunctionConfig config = factory();
    SCOPED_TRACE(config.name);
    EXPECT_TRUE(config.sqlglot_builder.is_none());
    // An ASSERT rather than an EXPECT, because the next line indexes templates[0].
    ASSERT_EQ(config.templates.size(), 1u);
    EXPECT_EQ(config.templates[0].language, LanguageEnum::SQL);
    // A null result shows that the SQL template does not act as a fallback for a concrete dialect.
    for (LanguageEnum language : kDialects)
      EXPECT_EQ(config.template_for(language), nullptr);
  }
}

TEST(CoreCatalogue, MarkerRecordsCarryTheirSignaturesAndStrategies) {
  const auto entity = entity_function();
  ASSERT_EQ(entity.signatures.size(), 1u);
  EXPECT_EQ(entity.signatures[0].first, dm::FunctionSignature{DataTypeEnum::ENTITY});
  // Counts line breaks in the notes: four of them means five lines when the text has no trailing
  // newline. Rewrapping the notes changes the count.
  EXPECT_EQ(std::count(entity.doc->notes()->begin(), entity.doc->notes()->end(), '\n'), 4);

  const auto input = input_function();
  const auto twin = input_transform_l_function();
  EXPECT_TRUE(input.signatures.empty());
  // The two input records must agree on positions, evaluation strategy and inference mode. They
  // differ in that INPUT alone has an operator form, a formatting function and documentation, so a
  // change to the shared part has to be made in both.
  EXPECT_EQ(input.positions, twin.positions);
  EXPECT_EQ(input.eval_strategy, twin.eval_strategy);
  EXPECT_EQ(input.inference_mode, twin.inference_mode);
  EXPECT_TRUE(input.has_operator_form);
  EXPECT_FALSE(twin.has_operator_form);
  EXPECT_FALSE(input.formatting_function.is_none());
  EXPECT_TRUE(twin.formatting_function.is_none());
  EXPECT_EQ(twin.doc, nullptr);
  ASSERT_EQ(input.doc->signatures().size(), 1u);
  EXPECT_EQ(input.doc->signatures()[0].parameters.at(0).type, "TYPE");

  const auto parameter = input_parameter_function();
  const auto scalar = shared::subset("scalar");
  // The sizes must match before the loop, which indexes both vectors with i. Each signature pairs
  // a BIGINT first argument with one scalar type, in the order shared::subset gives them, so entry
  // 0 is {BIGINT, scalar[0]}.
  ASSERT_EQ(parameter.signatures.size(), scalar.size());
  for (std::size_t i = 0; i < scalar.size(); ++i)
    EXPECT_EQ(parameter.signatures[i].first,
              (dm::FunctionSignature{DataTypeEnum::BIGINT, scalar[i]}));
}

TEST(CoreCatalogue, DeclarationRecordsDocumentTheirPositionsInOrder) {
  // Holds the factory pointer rather than a built record, so the loop builds each config itself
  // and can name it in the trace.
  struct Case {
    dm::FunctionConfig (*factory)();
    std::vector<std::string> positions;
    std::size_t playgrounds;
  };
  const Case cases[] = {
      {udf_function, {"param_names", "signatures", "impl_dialects", "impl_sqls"}, 1},
      {variant_function, {"base", "origin", "replacement"}, 2},
      {macro_function, {"base", "inputs"}, 1},
      {prepared_statement_function, {"base", "inputs", "positions", "logging_level"}, 0},
      {external_sql_function, {"formula", "type"}, 0},
  };
  for (const auto& c : cases) {
    const auto config = c.factory();
    SCOPED_TRACE(config.name);
    EXPECT_EQ(config.positions, c.positions);
    // There is one strategy per position and all are DYNAMIC_FULL: UDF has four positions and
    // needs four entries, MACRO has two and needs two. A position added without its strategy fails
    // here.
    EXPECT_EQ(config.eval_strategy,
              std::vector<shared::EvalStrategyEnum>(c.positions.size(),
                                                    shared::EvalStrategyEnum::DYNAMIC_FULL));
    EXPECT_TRUE(config.has_operator_form);
    EXPECT_FALSE(config.formatting_function.is_none());
    EXPECT_TRUE(config.signatures.empty());
    EXPECT_EQ(config.authored_slt_playgrounds.size(), c.playgrounds);
    ASSERT_NE(config.doc, nullptr);
    ASSERT_EQ(config.doc->signatures().size(), 1u);
    std::vector<std::string> documented;
    std::vector<std::string> optional;
    for (const auto& param : config.doc->signatures()[0].parameters) {
      documented.push_back(param.name);
      if (param.optional)
        optional.push_back(param.name);
    }
    // The documented parameter names must equal the positions in the same order, so renaming or
    // reordering an argument means changing the record and its documentation together.
    EXPECT_EQ(documented, c.positions);
    // PREPARED_STATEMENT is the one case with an optional parameter, logging_level. The other four
    // must document none.
    EXPECT_EQ(optional, config.name == "PREPARED_STATEMENT"
                            ? std::vector<std::string>{"logging_level"}
                            : std::vector<std::string>{});
  }
  // The call's arguments travel as position_N beside "function"; the marker has no documentation.
  const auto potential = potential_macro_function();
  EXPECT_EQ(potential.positions, std::vector<std::string>{"function"});
  EXPECT_EQ(potential.doc, nullptr);
  const auto eval_const = external_sql_function();
  EXPECT_FALSE(eval_const.doc->display_order().has_value());
  EXPECT_EQ(eval_const.doc->signatures()[0].return_type->type, "VARCHAR");
  EXPECT_EQ(eval_const.doc->tags(), std::set<dm::Tag>{dm::Tag::NO_EXAMPLES});
  EXPECT_EQ(prepared_statement_function().doc->tags(), std::set<dm::Tag>{dm::Tag::NO_EXAMPLES});
}

TEST(CoreCatalogue, FactoriesBuildANewRecordAndBuilderEachCall) {
  const auto first = value_function();
  const auto second = value_function();
  // Compares the identity of the builder objects, not their content. Both records are still alive
  // in locals, so the addresses cannot match through reuse of freed memory.
  EXPECT_NE(first.sqlglot_builder.as_object().get(), second.sqlglot_builder.as_object().get());
  EXPECT_EQ(value_function().doc, nullptr);
  EXPECT_FALSE(dm::is_function_public(alias_function()));
}

// Both emitters over a small catalogue whose core records sit in the request's registry.
class CoreEmitTest : public sqlg::testing_support::SqlgTest {
protected:
  // The base set-up has to run first: the local registry is dereferenced here without a null
  // check, so it must exist by this point.
  void SetUp() override {
    SqlgTest::SetUp();
    functions::put_module_functions(*dm::get_local_function_registry(), core_module());
  }

  // Renders through the templates, whereas lower() goes through the syntax tree. The language is
  // given twice, once to the jterm and once to the template lookup, and the two must agree or the
  // text would mix dialects. A and B are passed as the explicit nodes.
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
  // Runs the expression in DuckDB and returns its value, so SQL that differs in text can still be
  // compared by result.
  std::string duck_value(const std::string& sql) {
    return duckdb().value("SELECT " + sql + " FROM t");
  }
};

TEST_F(CoreEmitTest, ValueAndAliasCompileToExactlyTheirArgument) {
  // The features form a chain: Y is the VALUE of X, X is an ALIAS of V, and V is the literal, so Y
  // must unwrap three levels to reach it. The quote in "it's" also shows that escaping happens
  // once and not at each level.
  feature("V", "VALUE", {{"value", Expression::LiteralVarchar("it's")}});
  feature("W", "ALIAS", {{"feature", Expression::Identifier("A")}});
  feature("X", "ALIAS", {{"feature", Expression::Identifier("V")}});
  feature("Y", "VALUE", {{"value", Expression::Identifier("X")}});
  struct Case {
    const char* feature;
    ExprPtr same_as;
  };
  const Case cases[] = {{"V", Expression::LiteralVarchar("it's")},
                        {"W", Expression::Identifier("A")},
                        {"X", Expression::LiteralVarchar("it's")},
                        {"Y", Expression::LiteralVarchar("it's")}};
  for (const auto& c : cases) {
    for (LanguageEnum language : kDialects) {
      SCOPED_TRACE(std::string(c.feature) + " " + std::string(shared::member_name(language)));
      const auto node = Expression::Identifier(c.feature);
      // Text equality is stricter than equal results: an extra cast or pair of parentheses around
      // the argument would fail here.
      EXPECT_EQ(render(language, node), render(language, c.same_as));
    }
    for (LanguageEnum language : kTreeDialects)
      EXPECT_EQ(lower(Expression::Identifier(c.feature), language), lower(c.same_as, language));
    EXPECT_EQ(duck_value(render(LanguageEnum::DUCKDB, Expression::Identifier(c.feature))),
              duck_value(render(LanguageEnum::DUCKDB, c.same_as)));
    // Crosses the two emitters: the syntax-tree SQL is executed and compared with the template
    // rendering of the plain argument, by value because their texts may differ.
    EXPECT_EQ(duck_value(lower(Expression::Identifier(c.feature), LanguageEnum::DUCKDB)),
              duck_value(render(LanguageEnum::DUCKDB, c.same_as)));
  }
}

TEST_F(CoreEmitTest, DeclarationsReachingAnEmitterGiveThePlaceholderOrAreRefused) {
  for (const char* name : {"ENTITY", "INPUT", "UDF", "VARIANT", "MACRO", "POTENTIAL-MACRO-OR-UDF",
                           "PREPARED_STATEMENT", "EVAL_CONST"}) {
    SCOPED_TRACE(name);
    for (LanguageEnum language : kDialects) {
      const auto entry = registry::get_function_template(name, language);
      ASSERT_NE(entry, nullptr);
      // The placeholder is itself a quoted SQL string, so for UDF the text is '[*** TEMPLATE NOT
      // AVAILABLE FOR UDF ***]' with the quotes included.
      EXPECT_EQ(entry->text, std::string("'[*** TEMPLATE NOT AVAILABLE FOR ") + name + " ***]'");
    }
    feature("D", name, {});
    // The template path answers with placeholder text, but the syntax-tree path must throw, and
    // the error code is what gets checked.
    try {
      lower(Expression::Identifier("D"), LanguageEnum::DUCKDB);
      ADD_FAILURE() << "the syntax-tree emitter has no builder for " << name;
    } catch (const shared::ApplicationException& e) {
      EXPECT_EQ(e.code, "FUNCTION-BUILDER-NOT-IMPLEMENTED");
    }
  }
}

// Version, settings and ready time live outside the fixture, so a value left behind would reach
// later tests. The set-up saves the first two before any test changes them.
class CoreVersionTest : public CoreEmitTest {
protected:
  void SetUp() override {
    CoreEmitTest::SetUp();
    saved_version_ = shared::package_version();
    saved_settings_ = shared::get_settings();
    // The quote in the version forces each emitter to escape it.
    shared::set_package_version("1.2'3");
    feature("VER", "VERSION", {},
            dm::row_type({{"version", dm::scalar_type("VARCHAR")},
                          {"reloaded_at", dm::scalar_type("VARCHAR")}}));
  }
  // The ready time is reset to 0 rather than to a saved value. The base tear-down runs last,
  // mirroring the set-up order.
  void TearDown() override {
    shared::set_package_version(saved_version_);
    shared::set_settings(saved_settings_);
    shared::server_lifecycle_detail::set_application_ready_at_unix(0);
    CoreEmitTest::TearDown();
  }
  // Copies the current settings and changes one field, so the others keep their values.
  void set_dev(bool dev) {
    shared::Settings s = shared::get_settings();
    s.is_dev = dev;
    shared::set_settings(s);
  }
  std::string saved_version_;
  shared::Settings saved_settings_;
};

TEST_F(CoreVersionTest, TemplateIsOneCastRowTextInEveryDialect) {
  set_dev(false);
  const auto node = Expression::Identifier("VER");
  for (LanguageEnum language : kDialects)
    EXPECT_EQ(render(language, node),
              "CAST(ROW('1.2''3', NULL) AS ROW(version VARCHAR, reloaded_at VARCHAR))");
  // DuckDB prints the quote inside a struct as \', so this is the same value 1.2'3 that the SQL
  // text above writes with a doubled quote.
  EXPECT_EQ(duck_value(render(LanguageEnum::DUCKDB, node)),
            R"({'version': '1.2\'3', 'reloaded_at': NULL})");

  set_dev(true);
  // 86400 seconds is one full day, and 3661 is one hour, one minute and one second, which gives
  // 1970-01-02T01:01:01Z. With is_dev off, the same field is NULL.
  shared::server_lifecycle_detail::set_application_ready_at_unix(86400.0 + 3661.0);
  EXPECT_EQ(render(LanguageEnum::TRINO, node),
            "CAST(ROW('1.2''3', '1970-01-02T01:01:01Z') AS ROW(version VARCHAR, reloaded_at "
            "VARCHAR))");
}

TEST_F(CoreVersionTest, SyntaxTreeRowIsShapedPerDialectAndCastToTheRowType) {
  set_dev(false);
  const auto node = Expression::Identifier("VER");
  const std::string duck = lower(node, LanguageEnum::DUCKDB);
  EXPECT_NE(duck.find("ROW("), std::string::npos) << duck;
  EXPECT_EQ(duck_value(duck), R"({'version': '1.2\'3', 'reloaded_at': NULL})");
  const std::string bq = lower(node, LanguageEnum::BIGQUERY);
  // BigQuery gets STRUCT in place of ROW and a backslash before the quote in place of a doubled
  // one.
  EXPECT_NE(bq.find(R"(STRUCT('1.2\'3', NULL))"), std::string::npos) << bq;
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
    const std::string sql = lower(node, language);
    // rfind with start position 0 can match only at the beginning, so this tests that the text
    // starts with the cast.
    EXPECT_EQ(sql.rfind("CAST(", 0), 0u) << sql;
    expect_parses_back(sql, language);
  }

  set_dev(true);
  // Exactly one day lands on midnight, so the zero hours, minutes and seconds must still be
  // written out.
  shared::server_lifecycle_detail::set_application_ready_at_unix(86400.0);
  EXPECT_EQ(duck_value(lower(node, LanguageEnum::DUCKDB)),
            R"({'version': '1.2\'3', 'reloaded_at': '1970-01-02T00:00:00Z'})");
}

} // namespace
} // namespace tarnvale::translator::functions::sql
