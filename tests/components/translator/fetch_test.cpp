// The fetch pipeline: argument checks and the output-data stack, the final nodes of table
// fetches, the registry preload, the inputs and outputs of a query, the rewrite chain and the
// query build on both emitter roads, run on DuckDB.
#include "components/translator/fetch.h"

#include <gtest/gtest.h>

#include "components/translator/closure.h"
#include "components/translator/core.h"
#include "components/translator/cte_layout.h"
#include "components/translator/query.h"
#include "components/translator/query_sql/stage_builders.h"
#include "components/translator/query_sql/stage_test_support.h"
#include "components/translator/sqlg/nodes.h"
#include "shared/context_vars.h"
#include "shared/debug/output_store.h"
#include "sqltree/parser.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::scalar_type;
using stage_testing::expect_error;
using stage_testing::Names;
using testing_support::feature;
using value::Value;

// Operations of stages outside the fetch that these tests stand in for: the entity checks, the
// audit and the source and binding rewrites leave a catalogue as it is.
constexpr const char* kStandIns[] = {"validate_entity_marker_features",
                                     "validate_input_row_entity_annotations",
                                     "validate_external_columns_field_entities",
                                     "audit",
                                     "rewrite_external_table",
                                     "rewrite_bind_keyset",
                                     "rewrite_function_external",
                                     "rewrite_bind_columns",
                                     "rewrite_bind_value",
                                     "rewrite_bound_feature_definitions",
                                     "rewrite_element_at_key_or_keys",
                                     "refresh",
                                     "recompute_closure",
                                     "prepare_query",
                                     "compute_features_per_layer",
                                     "infer_attributes",
                                     "prime_transform_output_types"};

class FetchTest : public stage_testing::StageTest {
protected:
  void SetUp() override {
    StageTest::SetUp();
    for (const char* name : kStandIns)
      saved_.emplace_back(name, datamodel::get_local_features_operation(name));
    auto noop = [](datamodel::LocalFeatures&, const value::CallArgs&) { return Value(); };
    for (std::size_t i = 0; i < 11; ++i)
      datamodel::register_local_features_operation(kStandIns[i], noop);
    install_closure_operations();
    install_layering_operations();
    // Inference stands in for its rules: the test catalogues are typed, and a table extraction
    // takes the type it declares.
    datamodel::register_local_features_operation(
        "infer_attributes", [](datamodel::LocalFeatures& lf, const value::CallArgs&) {
          for (const auto& [name, f] : lf.iter_all())
            if (f && f->function == "EXTRACT_FROM_TABLE" && f->feature_type->is_unknown())
              f->feature_type = f->param("type")->get_value_type();
          return Value();
        });
    datamodel::register_local_features_operation(
        "prepare_query", [](datamodel::LocalFeatures& lf, const value::CallArgs&) {
          return lf.compute_features_per_layer(Value(), false);
        });
    previous_stages_ = replace_query_stages(
        {.new_cte_layout = [] { return Value(std::make_shared<CteLayout>()); },
         .builders = sql_stage_builders(),
         .has_aggregation_in_add = [](const FeatureName&,
                                      datamodel::LocalFeatures&) { return false; }});
    using C = shared::FunctionCategoryEnum;
    // Test templates of the functions the catalogues use (the real catalogue writes its own).
    stage_testing::add_function("INPUT",
                                {{LanguageEnum::SQL, "CAST(NULL AS {{ gt(identifier) }})"}});
    stage_testing::add_function("BIND_VALUES",
                                {{LanguageEnum::SQL, "({{ p('rows').get_value_str() }})"}});
    stage_testing::add_function(
        "EXTRACT_FROM_TABLE",
        {{LanguageEnum::SQL,
          "CAST({{ wi(p('feature').get_value()) }} AS {{ gt(p('feature').get_value()) }})"}});
    stage_testing::add_function(
        "ZQ_ADD", {{LanguageEnum::SQL, "({{ jterm(p('left')) }} + {{ jterm(p('right')) }})"}});
    stage_testing::add_function("ZQ_SUM", {{LanguageEnum::SQL, "SUM({{ jterm(p('expr')) }})"}},
                                C::GROUP_BY__NUMERIC);
  }
  void TearDown() override {
    replace_query_stages(std::move(previous_stages_));
    for (auto& [name, op] : saved_)
      datamodel::register_local_features_operation(name, op);
    StageTest::TearDown();
  }

  static datamodel::FeaturePtr input(const std::string& name) {
    return feature(name, "INPUT", {}, scalar_type("BIGINT"));
  }
  static datamodel::FeaturePtr rows(const std::string& name, const Names& bound,
                                    const std::string& sql) {
    return feature(name, "BIND_VALUES",
                   {{"features", Expression::IdentifierList(bound)},
                    {"rows", Expression::LiteralVarchar(sql)}});
  }
  // C and V bound together by one FOR binding, K by a second binder; S = SUM(V + K) per C.
  static datamodel::LocalFeaturesPtr bound_catalogue(shared::SqlEmitter emitter) {
    auto lf = std::make_shared<datamodel::LocalFeatures>(testing_support::catalogue({
        input("C"),
        input("V"),
        input("K"),
        rows("B1", {"C", "V"},
             "SELECT * FROM (VALUES (1, 10), (1, 20), (2, 5)) AS t(\"C\", \"V\")"),
        rows("B2", {"K"}, "SELECT * FROM (VALUES (100)) AS t(\"K\")"),
        feature("W", "ZQ_ADD",
                {{"left", Expression::Identifier("V")}, {"right", Expression::Identifier("K")}},
                scalar_type("BIGINT")),
        feature("S", "ZQ_SUM",
                {{"expr", Expression::Identifier("W")},
                 {"group_by", Expression::IdentifierList({"C"})},
                 {"where", Expression::Empty()}},
                scalar_type("BIGINT")),
    }));
    lf->set_emitter(emitter);
    // The FOR bindings of the query: the aggregate is computed over their rows.
    lf->additional_dependencies.set("S", {"B1", "B2"});
    return lf;
  }
  static std::shared_ptr<datamodel::QueryAttributes> select(const Names& names) {
    datamodel::QueryAttributesFields fields;
    fields.select = Expression::IdentifierList(names);
    fields.order_by = Expression::IdentifierList({names.front()});
    return std::make_shared<datamodel::QueryAttributes>(fields);
  }
  static Names stack() {
    auto s = shared::get_output_data_stack();
    return s ? *s : Names{};
  }
  // The outputs recorded under `key` in the namespace `ns`.
  static Value recorded(const std::string& ns, const std::string& key) {
    Value space = shared::get_output_data().as_dict().get(Value(ns));
    return space.is_dict() ? space.as_dict().get(Value(key)) : Value();
  }

  std::vector<std::pair<std::string, datamodel::LocalFeaturesOperation>> saved_;
  QueryStages previous_stages_;
};

TEST_F(FetchTest, TemplateRoadCompilesBoundRowsIntoFramedSql) {
  auto lf = bound_catalogue(shared::SqlEmitter::JINJA);
  FetchSqlQueryOutput out = fetch_sql_query({.query_attributes = select({"C", "S"}),
                                             .local_features_specific = lf,
                                             .language = LanguageEnum::DUCKDB,
                                             .reference = "select_1"});
  EXPECT_TRUE(out.query.starts_with("/* START_OF_QUERY reference: select_1 */\n\n")) << out.query;
  EXPECT_TRUE(out.query.ends_with("\n\n/* END_OF_QUERY reference: select_1 */\n")) << out.query;
  stage_testing::DuckDb duckdb;
  EXPECT_EQ(duckdb.rows(out.query), (std::vector<std::string>{"1|230", "2|105"}));
  EXPECT_EQ(stack(), Names{"R"});
}

} // namespace
} // namespace tarnvale::translator
