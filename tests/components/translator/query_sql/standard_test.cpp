// The plain row stage and the final SELECT: their text as the templates write it, whitespace
// included, what they register, the legacy fragments of a nested compilation, and the SQL running
// on DuckDB.
#include "components/translator/query_sql/standard.h"

#include <gtest/gtest.h>

#include "components/translator/query_sql/final.h"
#include "components/translator/query_sql/stage_test_support.h"
#include "shared/context_vars.h"
#include "shared/logging.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using datamodel::scalar_type;
using stage_testing::Names;
using stage_testing::stage_params;
using testing_support::feature;
using value::Value;

using Plan = std::vector<std::pair<Names, Names>>;

// The catalogue holds values that can be checked by hand: K is 41, A is K + 1 = 42, P (K > 0) is
// true and Q (K > 100) is false. A Plan has one entry for each layer, a pair of the names computed
// there and the names carried over from the layer before.
class StandardStageTest : public stage_testing::StageTest {
protected:
  void SetUp() override {
    StageTest::SetUp();
    // These templates write no cast of their own. The CAST(... AS BIGINT) in the expected bodies
    // is put around them by the stage, while a predicate built from ZQ_GT appears bare in the
    // WHERE clause.
    stage_testing::add_function("ZQ_NUM", {{LanguageEnum::SQL, "{{ jterm(p('value')) }}"}});
    stage_testing::add_function(
        "ZQ_ADD", {{LanguageEnum::SQL, "({{ jterm(p('left')) }} + {{ jterm(p('right')) }})"}});
    stage_testing::add_function(
        "ZQ_GT", {{LanguageEnum::SQL, "({{ jterm(p('left')) }} > {{ jterm(p('right')) }})"}});
    lf_ = std::make_shared<datamodel::LocalFeatures>(testing_support::catalogue({
        feature("K", "ZQ_NUM", {{"value", Expression::LiteralBigint(41)}}, scalar_type("BIGINT")),
        feature("A", "ZQ_ADD",
                {{"left", Expression::Identifier("K")}, {"right", Expression::LiteralBigint(1)}},
                scalar_type("BIGINT")),
        feature("P", "ZQ_GT",
                {{"left", Expression::Identifier("K")}, {"right", Expression::LiteralBigint(0)}},
                scalar_type("BOOLEAN")),
        feature("Q", "ZQ_GT",
                {{"left", Expression::Identifier("K")}, {"right", Expression::LiteralBigint(100)}},
                scalar_type("BOOLEAN")),
    }));
  }

  // Packs the parameters of one layer. Without attributes the query selects A and K, so the row
  // expected at the end is 42|41. At the root a row stage registers its body in the layout and
  // returns an empty string; with root false it returns its text as well. The where map is keyed
  // by layer number, and an empty one filters nothing.
  Value params(const Plan& plan, std::int64_t layer, const Value& layout, bool root = true,
               std::shared_ptr<datamodel::QueryAttributes> attributes = nullptr,
               std::map<std::int64_t, datamodel::ExprPtr> where = {}) {
    return stage_params(
        {.local_features = lf_,
         .plan = plan,
         .layer = layer,
         .query_attributes = attributes ? attributes : stage_testing::select({"A", "K"}),
         .cte_layout = layout,
         .is_root = root,
         .where_by_layer = std::move(where)});
  }

  // A layer's filter is passed as a boolean array of predicates, here with a single item, and not
  // as a bare identifier. It is the same shape that get_where_by_layer is expected to produce.
  static datamodel::ExprPtr predicate(const std::string& name) {
    return std::make_shared<datamodel::ArrayExpr>(
        std::vector<datamodel::ExprPtr>{Expression::Identifier(name)}, scalar_type("BOOLEAN"));
  }

  // Goes into the parameters and is also the catalogue argument of query_standard, so a feature
  // that a test adds through this pointer is seen on both ways. Each test gets a fresh fixture, so
  // such additions do not reach the next test.
  datamodel::LocalFeaturesPtr lf_;
};

TEST_F(StandardStageTest, RootLayoutRegistersEveryLayerAndTheFinalSelect) {
  auto layout = stage_testing::make_layout();
  const Plan plan = {{{"K"}, {}}, {{"A"}, {"K"}}};
  EXPECT_EQ(query_standard(params(plan, 0, Value(layout)), lf_), "");
  EXPECT_EQ(query_standard(params(plan, 1, Value(layout)), lf_), "");
  // query_final is called with the number of the last row layer, 1, and counts itself as the next
  // one: its text says layer=2 and its placeholder holds 2_final.
  EXPECT_EQ(query_final(params(plan, 1, Value(layout)), std::nullopt, std::string("top")), "");
  ASSERT_EQ(layout->nodes.size(), 3u);
  const auto& n = layout->nodes;
  // Layer 0 has no FROM clause and depends on nothing.
  EXPECT_EQ(n[0].body, "SELECT\n\n\tCAST(41 AS BIGINT) AS \"K\"\n\n\n");
  EXPECT_EQ(n[0].depends_on, Names{});
  // A computed feature is named after itself, a carried one keeps its column.
  EXPECT_EQ(
      n[1].body,
      "SELECT\n\n\tCAST((\"K\" + 1) AS BIGINT) AS \"A\", \n\n\n\t\"K\"\n\nFROM __CTEPH_k3f9_0__\n");
  EXPECT_EQ(n[1].depends_on, Names{"__CTEPH_k3f9_0__"});
  EXPECT_EQ(n[1].placeholder, "__CTEPH_k3f9_1__");
  EXPECT_EQ(n[1].cte_type, shared::to_value(CteTypeEnum::STANDARD));
  EXPECT_EQ(n[1].feature_name, Value("A"));
  EXPECT_EQ(n[1].query_path, "R");
  EXPECT_EQ(n[2].body, "\n\n/*\nreference = top [final layer=2]\nCteTypeEnum.FINAL\n*/\n\nSELECT\n"
                       "    \"A\" AS A, \"K\" AS K\nFROM __CTEPH_k3f9_1__\n\n\n\n");
  EXPECT_EQ(n[2].placeholder, "__CTEPH_k3f9_2_final__");
  EXPECT_EQ(n[2].depends_on, Names{"__CTEPH_k3f9_1__"});
  EXPECT_EQ(n[2].cte_type, shared::to_value(CteTypeEnum::FINAL));
  EXPECT_EQ(n[2].feature_name, Value());
  stage_testing::DuckDb duckdb;
  EXPECT_EQ(duckdb.rows(layout->assemble_flat()), std::vector<std::string>{"42|41"});
}

TEST_F(StandardStageTest, NestedLayoutReturnsFragmentsThatJoinIntoOneQuery) {
  auto layout = stage_testing::make_layout();
  const Plan plan = {{{"K"}, {}}, {{"A"}, {"K"}}};
  const std::string first = query_standard(params(plan, 0, Value(layout), false), lf_);
  const std::string last = query_standard(params(plan, 1, Value(layout), false), lf_);
  const std::string final = query_final(params(plan, 1, Value(layout), false));
  // A fragment followed by another ends in a comma, and the one of the last layer does not, so
  // that the final SELECT can follow it directly.
  EXPECT_EQ(first, "CTE_k3f9_0 AS (\nSELECT\n\n\tCAST(41 AS BIGINT) AS \"K\"\n\n\n\n), \n");
  // The fragment declares itself as CTE_k3f9_1 but still reads from the placeholder of layer 0.
  // The joined text becomes runnable once resolve has put the CTE names in place of the
  // placeholders.
  EXPECT_EQ(
      last,
      "CTE_k3f9_1 AS (\nSELECT\n\n\tCAST((\"K\" + 1) AS BIGINT) AS \"A\", \n\n\n\t\"K\"\n\nFROM "
      "__CTEPH_k3f9_0__\n\n)");
  // The final SELECT is returned, not registered; the reference prints as None.
  EXPECT_TRUE(final.starts_with("\n\n/*\nreference = None [final layer=2]\n")) << final;
  EXPECT_EQ(layout->nodes.size(), 2u);
  stage_testing::DuckDb duckdb;
  EXPECT_EQ(duckdb.rows(layout->resolve("WITH\n" + first + last + final)),
            std::vector<std::string>{"42|41"});
}

TEST_F(StandardStageTest, LayerPredicateLeavesItsFeatureOutAndFilters) {
  // P and Q filter layer 1; the select list and the next stage do not need them.
  struct Case {
    const char* predicate;
    std::vector<std::string> rows;
  };
  // K is 41, so P (K > 0) keeps the row and Q (K > 100) drops it.
  const Case cases[] = {{"P", {"42|41"}}, {"Q", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.predicate);
    auto layout = stage_testing::make_layout();
    // Layer 1 computes the predicate and A, yet its expected body has no column for the predicate.
    // Layer 2 computes nothing and carries A and K, which makes layer 1 an inner layer.
    const Plan plan = {{{"K"}, {}}, {{c.predicate, "A"}, {"K"}}, {{}, {"A", "K"}}};
    // The same filter map is passed for all three layers, and a stage picks the entry of its own
    // number: the body expected for layer 2 has no WHERE.
    for (std::int64_t layer : {0, 1, 2})
      query_standard(
          params(plan, layer, Value(layout), true, nullptr, {{1, predicate(c.predicate)}}), lf_);
    query_final(params(plan, 2, Value(layout)));
    // The comparison goes through std::string because two const char pointers would be compared by
    // address.
    const std::string limit = c.predicate == std::string("P") ? "0" : "100";
    // Not the last layer: the predicate line is indented four blanks further.
    EXPECT_EQ(layout->nodes[1].body,
              "SELECT\n\n\n\tCAST((\"K\" + 1) AS BIGINT) AS \"A\", \n\n\n\t\"K\"\n\nFROM "
              "__CTEPH_k3f9_0__\nWHERE \n        (\"K\" > " +
                  limit + ")");
    // A stage that computes nothing aliases nothing and names no feature.
    EXPECT_EQ(layout->nodes[2].body, "SELECT\n\n\t\"A\", \n\n\n\t\"K\"\n\nFROM __CTEPH_k3f9_1__\n");
    EXPECT_EQ(layout->nodes[2].feature_name, Value());
    stage_testing::DuckDb duckdb;
    EXPECT_EQ(duckdb.rows(layout->assemble_flat()), c.rows);
  }
}

// Outside debug mode the stage's body is written without the template engine; with a render
// trace kept the template renders it. Both give the same text, and a failing helper fails both
// ways alike: the same error, logged once as the template's render logs it.
TEST_F(StandardStageTest, DirectBodyIsTheTemplateText) {
  // nope is a helper that the tests do not define, so a feature of this function cannot be
  // rendered.
  stage_testing::add_function("ZQ_BAD",
                              {{LanguageEnum::SQL, "{{ jterm(p('value')) }}{{ nope() }}"}});
  lf_->features.set("B", feature("B", "ZQ_BAD", {{"value", Expression::LiteralBigint(2)}},
                                 scalar_type("BIGINT")));
  struct Case {
    const char* name;
    Plan plan;
    std::map<std::int64_t, datamodel::ExprPtr> where;
    bool root;
  };
  const Case cases[] = {
      {"two layers", {{{"K"}, {}}, {{"A"}, {"K"}}}, {}, true},
      {"nested", {{{"K"}, {}}, {{"A"}, {"K"}}}, {}, false},
      {"predicate before the last layer",
       {{{"K"}, {}}, {{"P", "A"}, {"K"}}, {{}, {"A", "K"}}},
       {{1, predicate("P")}},
       true},
      {"predicate of the last layer",
       {{{"K"}, {}}, {{"Q", "A"}, {"K"}}},
       {{1, predicate("Q")}},
       true},
      {"predicate the next stage carries",
       {{{"K"}, {}}, {{"P", "A"}, {"K"}}, {{}, {"P", "A", "K"}}},
       {{1, predicate("P")}},
       false},
  };
  // Runs all layers of a case on a fresh layout and collects the returned texts first, then the
  // registered bodies. Comparing both parts matters: at the root the returned texts are empty, so
  // the bodies are what shows a difference there.
  auto bodies = [&](const Case& c, bool traced) {
    // The flag chooses the road: true keeps a trace and lets the template render, false takes the
    // direct writer. It outlives this call, so it is set back to false before the lambda returns.
    shared::cv_debug_mode.assign(traced);
    auto layout = stage_testing::make_layout();
    std::vector<std::string> out;
    for (std::int64_t layer = 0; layer < static_cast<std::int64_t>(c.plan.size()); ++layer)
      out.push_back(
          query_standard(params(c.plan, layer, Value(layout), c.root, nullptr, c.where), lf_));
    for (const auto& node : layout->nodes)
      out.push_back(node.body);
    shared::cv_debug_mode.assign(false);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bodies(c, false), bodies(c, true));
  }

  const Plan failing = {{{"K", "B"}, {}}};
  auto failure = [&](bool traced) {
    shared::cv_debug_mode.assign(traced);
    auto layout = stage_testing::make_layout();
    shared::ScopedLogCapture capture;
    std::string what;
    try {
      query_standard(params(failing, 0, Value(layout)), lf_);
    } catch (const std::exception& e) {
      what = e.what();
    }
    shared::cv_debug_mode.assign(false);
    std::vector<std::string> logged;
    for (const auto& r : capture.records())
      if (r.event == "Error rendering template")
        for (const auto& [key, v] : r.fields)
          if (key == "template")
            logged.push_back(v.str());
    EXPECT_TRUE(layout->nodes.empty());
    return std::make_pair(what, logged);
  };
  const auto direct = failure(false);
  // Without this check two runs that both throw nothing would give equal empty messages and pass
  // the comparison below.
  EXPECT_NE(direct.first, "");
  EXPECT_EQ(direct, failure(true));
  ASSERT_EQ(direct.second.size(), 2u); // the feature's template, then the stage's
  // The logged text is that of the whole stage template with the shared macros in front, also when
  // the direct writer was the one that failed.
  EXPECT_EQ(direct.second[1], std::string(shared_macros) + std::string(STANDARD_TEMPLATE));
}

TEST_F(StandardStageTest, FinalSelectWritesWhereOrderLimitAndOffset) {
  datamodel::QueryAttributesFields fields;
  fields.select = Expression::IdentifierList({"A", "K"});
  fields.where = Expression::Identifier("P");
  fields.order_by = std::make_shared<datamodel::ArrayExpr>(
      std::vector<datamodel::ExprPtr>{Expression::Identifier("A"), Expression::Identifier("K")});
  // Directions and nulls belong to the keys by position. A gets DESC and NULLS LAST; the empty
  // expressions in second place leave K with neither.
  fields.order_by_asc_desc = std::make_shared<datamodel::ArrayExpr>(std::vector<datamodel::ExprPtr>{
      Expression::Literal(Value("DESC"), scalar_type("KEYWORD")), Expression::Empty()});
  fields.order_by_nulls = std::make_shared<datamodel::ArrayExpr>(std::vector<datamodel::ExprPtr>{
      Expression::Literal(Value("LAST"), scalar_type("KEYWORD")), Expression::Empty()});
  fields.limit = Expression::LiteralBigint(5);
  // Zero is a given offset and not a missing one: OFFSET 0 is expected in the text.
  fields.offset = Expression::LiteralBigint(0);
  auto attributes = std::make_shared<datamodel::QueryAttributes>(fields);
  // The final WHERE reads P as a column, so P has to be computed by the last row layer even though
  // it is not selected.
  const Plan plan = {{{"K"}, {}}, {{"A", "P"}, {"K"}}};
  const std::string head =
      "\n\n/*\nreference = r [final layer=2]\nCteTypeEnum.FINAL\n*/\n\nSELECT\n"
      "    \"A\" AS A, \"K\" AS K\nFROM __CTEPH_k3f9_1__\nWHERE \"P\"\n\n"
      "ORDER BY\n    \n    \"A\"\n     DESC\n     NULLS LAST\n    , \n    \n"
      "    \"K\"\n    \n    \n    \n    \n";
  struct Case {
    std::optional<std::vector<std::string>> options;
    std::string tail;
  };
  // The option transform_u drops LIMIT and OFFSET and leaves two line breaks in their place; the
  // sort stays in both cases.
  const Case cases[] = {{std::nullopt, "\nLIMIT 5\nOFFSET 0"},
                        {std::vector<std::string>{"transform_u"}, "\n\n"}};
  for (const auto& c : cases) {
    auto layout = stage_testing::make_layout();
    for (std::int64_t layer : {0, 1})
      query_standard(params(plan, layer, Value(layout), true, attributes), lf_);
    // The nested call hands back the text for comparison and registers nothing. The second call,
    // at the root, adds the node that assemble_flat needs as its final SELECT.
    const std::string nested =
        query_final(params(plan, 1, Value(layout), false, attributes), c.options, "r");
    EXPECT_EQ(nested, head + c.tail);
    EXPECT_EQ(layout->nodes.size(), 2u);
    query_final(params(plan, 1, Value(layout), true, attributes), c.options, "r");
    stage_testing::DuckDb duckdb;
    EXPECT_EQ(duckdb.rows(layout->assemble_flat()), std::vector<std::string>{"42|41"});
  }
}

// Outside debug mode the final SELECT of a query that does not sort is written without the
// template engine; with a render trace kept the template renders it. Both give the same text and
// register the same CTE, and a failing helper fails both ways alike.
TEST_F(StandardStageTest, DirectFinalBodyIsTheTemplateText) {
  stage_testing::add_function("ZQ_BAD",
                              {{LanguageEnum::SQL, "{{ jterm(p('value')) }}{{ nope() }}"}});
  lf_->features.set("B", feature("B", "ZQ_BAD", {{"value", Expression::LiteralBigint(2)}},
                                 scalar_type("BIGINT")));
  // With clauses set, the query filters on P and has LIMIT 5 and OFFSET 2. No sort is set here,
  // since the direct writer covers unsorted queries.
  auto attributes = [](std::vector<std::string> select, bool clauses) {
    datamodel::QueryAttributesFields fields;
    fields.select = Expression::IdentifierList(std::move(select));
    if (clauses) {
      fields.where = Expression::Identifier("P");
      fields.limit = Expression::LiteralBigint(5);
      fields.offset = Expression::LiteralBigint(2);
    }
    return std::make_shared<datamodel::QueryAttributes>(fields);
  };
  const Plan plan = {{{"K"}, {}}, {{"A", "P"}, {"K"}}};
  struct Case {
    const char* name;
    std::shared_ptr<datamodel::QueryAttributes> attributes;
    std::optional<std::vector<std::string>> options;
    std::optional<std::string> reference;
    bool root;
  };
  const Case cases[] = {
      {"select only", attributes({"A", "K"}, false), std::nullopt, std::nullopt, false},
      {"where, limit and offset", attributes({"A"}, true), std::nullopt, "r", false},
      {"limit and offset discarded", attributes({"A", "K"}, true),
       std::vector<std::string>{"transform_u"}, "r", false},
      {"registered", attributes({"K", "A"}, true), std::nullopt, "top", true},
  };
  auto bodies = [&](const Case& c, bool traced) {
    shared::cv_debug_mode.assign(traced);
    auto layout = stage_testing::make_layout();
    std::vector<std::string> out = {
        query_final(params(plan, 1, Value(layout), c.root, c.attributes), c.options, c.reference)};
    for (const auto& node : layout->nodes)
      out.push_back(node.body);
    shared::cv_debug_mode.assign(false);
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bodies(c, false), bodies(c, true));
  }
  // Comparing the two roads cannot find an error that both share, so one case is also held against
  // its full text: a single selected column, WHERE, LIMIT 5 and OFFSET 2.
  EXPECT_EQ(bodies(cases[1], false)[0],
            "\n\n/*\nreference = r [final layer=2]\nCteTypeEnum.FINAL\n*/\n\nSELECT\n    \"A\" AS "
            "A\nFROM __CTEPH_k3f9_1__\nWHERE \"P\"\n\n\nLIMIT 5\nOFFSET 2");

  // B is no column of the layers: its own template renders, and fails.
  auto failure = [&](bool traced) {
    shared::cv_debug_mode.assign(traced);
    auto layout = stage_testing::make_layout();
    shared::ScopedLogCapture capture;
    std::string what;
    try {
      query_final(params(plan, 1, Value(layout), true, attributes({"A", "B"}, false)));
    } catch (const std::exception& e) {
      what = e.what();
    }
    shared::cv_debug_mode.assign(false);
    std::vector<std::string> logged;
    for (const auto& r : capture.records())
      if (r.event == "Error rendering template")
        for (const auto& [key, v] : r.fields)
          if (key == "template")
            logged.push_back(v.str());
    EXPECT_TRUE(layout->nodes.empty());
    return std::make_pair(what, logged);
  };
  const auto direct = failure(false);
  EXPECT_NE(direct.first, "");
  EXPECT_EQ(direct, failure(true));
  ASSERT_EQ(direct.second.size(), 2u); // the feature's template, then the stage's
}

TEST_F(StandardStageTest, OrderByKeyWithoutDirectionIsTheKeyAlone) {
  // The direction and nulls lists are shorter than the keys: the key is kept all the same.
  datamodel::QueryAttributesFields fields;
  fields.select = Expression::IdentifierList({"A", "K"});
  fields.order_by = Expression::IdentifierList({"A"});
  auto attributes = std::make_shared<datamodel::QueryAttributes>(fields);
  const Plan plan = {{{"K"}, {}}, {{"A"}, {"K"}}};
  auto layout = stage_testing::make_layout();
  // The lines for direction and nulls remain as indented blanks in the text, and nothing from the
  // missing lists is written into them.
  EXPECT_EQ(
      query_final(params(plan, 1, Value(layout), false, attributes)),
      "\n\n/*\nreference = None [final layer=2]\nCteTypeEnum.FINAL\n*/\n\nSELECT\n    \"A\" AS "
      "A, \"K\" AS K\nFROM __CTEPH_k3f9_1__\n\nORDER BY\n    \n    \"A\"\n    \n    \n    \n    "
      "\n\n\n");
  // The attributes are shared with the caller, so lengthening the short lists to the number of
  // keys must not happen in place.
  EXPECT_EQ(attributes->order_by_asc_desc->is_empty(), true) << "the given attributes are kept";
}

} // namespace
} // namespace tarnvale::translator
