// The reports of a built graph over a small catalogue: the text a person reads, the document
// EXPLAIN returns, the dependency-first order, the persistence findings and the facts a user
// error gains.
#include <gtest/gtest.h>

#include "components/translator/query_dag.h"
#include "shared/exceptions.h"
#include "translator_test_support.h"

namespace tarnvale::translator {
namespace {

using testing_support::call;
using testing_support::feature;
using value::Value;

class QueryDagReportsTest : public testing_support::RequestTest {
protected:
  // The base SetUp runs first and the base TearDown last, so the hook replaced here is put back
  // before the base cleans up.
  void SetUp() override {
    testing_support::RequestTest::SetUp();
    install_query_dag_reports();
    lf_ =
        testing_support::catalogue({feature("PRICE", "INPUT"), feature("QTY", "INPUT"),
                                    call("TOTAL", "MULTIPLY", {"QTY", "PRICE"}),
                                    feature("SPARE", "INPUT"), call("B", "BIND_VALUE", {"PRICE"})});
    // The build options below name no outputs, so the [final] mark on TOTAL in the text report
    // comes from this list.
    lf_.final_nodes = {"TOTAL"};
    // The hook is set through a free function and outlives the fixture, so the previous one is
    // kept for TearDown; otherwise later tests would run with this stub, which finds nothing. It
    // is replaced before the graph is built.
    previous_ = set_intermediary_analysis(
        [](LocalFeatures&, const std::optional<std::vector<std::string>>&) {
          return std::make_pair(std::vector<std::string>{}, std::vector<std::string>{});
        });
    QueryDagBuildOptions o;
    o.stage = "base";
    dag_ = QueryDag::from_local_features(lf_, o);
  }
  void TearDown() override {
    set_intermediary_analysis(std::move(previous_));
    testing_support::RequestTest::TearDown();
  }
  IntermediaryAnalysis previous_;
  LocalFeatures lf_;
  QueryDagPtr dag_;
};

// A layer is one above the deepest dependency: PRICE and QTY are 0, TOTAL is 1. The dependencies
// keep the order of the call's arguments, QTY before PRICE, although the catalogue lists PRICE
// first. B counts as unused although it reads PRICE, because no output reaches B.
TEST_F(QueryDagReportsTest, ExplainTextListsLayersSchemaAndUnusedFeatures) {
  // Types are not inferred here: each shows as "?". SPARE and B are in no layer, so no line.
  EXPECT_EQ(dag_->explain_text(),
            "=== QueryDag (base, evaluation) ===\n"
            "\n"
            "Features:\n"
            "  [0] PRICE: INPUT() -> ?  [local] [source] deps=[(none)]\n"
            "  [0] QTY: INPUT() -> ?  [local] [source] deps=[(none)]\n"
            "  [1] TOTAL: MULTIPLY() -> ?  [local] [final] deps=[QTY, PRICE]\n"
            "\n"
            "Output schema:\n"
            "  TOTAL: ?\n"
            "\n"
            "Warnings: unused features: ['SPARE', 'B']");
  // A graph without features still prints its headings, but the warnings part is left out when
  // there is nothing to warn of.
  EXPECT_EQ(QueryDag().explain_text(),
            "=== QueryDag (unknown, evaluation) ===\n\nFeatures:\n\nOutput schema:");
}

TEST_F(QueryDagReportsTest, DocumentOrderAndFindings) {
  // The walk starts at the output TOTAL and takes its arguments in order, so QTY precedes PRICE.
  // SPARE and B follow in catalogue order, and PRICE is not repeated for B.
  EXPECT_EQ(dag_->_dfs_order(), (std::vector<std::string>{"QTY", "PRICE", "TOTAL", "SPARE", "B"}));
  const Value doc = dag_->explain_json();
  // Compares the keys in sequence, so moving a key in the document fails the test as much as
  // dropping one.
  std::vector<std::string> keys;
  for (const Value& k : doc.iterate())
    keys.push_back(k.as_str());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "stage", "pipeline_mode", "features", "synthetic_features", "final_nodes",
                      "topological_layers", "output_schema", "registry_dependencies",
                      "unused_features", "literal_features", "computed_literal_features"}));
  const Value total = doc.getitem(Value("features")).items().at(2);
  EXPECT_EQ(total.getitem(Value("name")), Value("TOTAL"));
  // The document writes UNKNOWN for a type that was not inferred, where the text report prints a
  // question mark.
  EXPECT_EQ(total.getitem(Value("type")), Value("UNKNOWN"));
  EXPECT_EQ(total.getitem(Value("all_dependencies")).repr(),
            "[{'name': 'QTY', 'edge_kind': None}, {'name': 'PRICE', 'edge_kind': None}]");
  // With no imports the key is absent, not empty.
  EXPECT_FALSE(total.as_dict().contains(Value("imports")));

  const auto issues = dag_->persistence_validation();
  // B is reported although no output uses it, so the check is not limited to what the outputs
  // reach. The finding is returned as a warning and not thrown.
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].feature_name, "B");
  EXPECT_EQ(issues[0].code, "BIND-IN-PERSISTENCE");
  EXPECT_EQ(issues[0].message, "Binding feature 'B' (BIND_VALUE) cannot be persisted.");
  EXPECT_EQ(issues[0].severity, "warning");
}

// Dependencies first, what the outputs reach before the rest; a literal edge is followed like
// any other, and a cycle ends the walk where it closes.
TEST_F(QueryDagReportsTest, DependencyFirstOrder) {
  struct Case {
    std::vector<datamodel::FeaturePtr> features;
    std::vector<std::string> finals, order;
  };
  // In the first row C depends on A directly and on E through the literal H: E is listed before C,
  // H itself is not, and the unreached D comes last. In the cycle the walk goes from A to B, finds
  // A already begun, and so lists B and then A. Without outputs the catalogue order is walked,
  // dependencies still first.
  const Case kCases[] = {
      {{feature("A", "INPUT"), feature("E", "INPUT"),
        feature("C", "ABS",
                {{"position_0", datamodel::Expression::Identifier("A")},
                 {"position_1", datamodel::Expression::LiteralFeature(call("H", "ABS", {"E"}))}}),
        feature("D", "INPUT")},
       {"C"},
       {"A", "E", "C", "D"}},
      {{call("A", "ABS", {"B"}), call("B", "ABS", {"A"})}, {"A"}, {"B", "A"}},
      {{feature("X", "INPUT"), call("Y", "ABS", {"X"})}, {}, {"X", "Y"}},
      // An output without a node is listed once, where the outputs list it first.
      {{feature("X", "INPUT"), call("Y", "ABS", {"X"})}, {"X", "GONE", "GONE"}, {"X", "GONE", "Y"}},
  };
  for (const auto& c : kCases) {
    LocalFeatures lf = testing_support::catalogue(c.features);
    lf.final_nodes = c.finals;
    QueryDagBuildOptions o;
    o.final_nodes = c.finals;
    EXPECT_EQ(QueryDag::from_local_features(lf, o)->_dfs_order(), c.order);
  }
  EXPECT_TRUE(QueryDag()._dfs_order().empty());
}

TEST_F(QueryDagReportsTest, UserErrorsGainWhatTheGraphKnows) {
  // PRICE is given with an outdated graph_function, to show that the graph's answer replaces a
  // value already there.
  shared::UserException named("X", "m", nullptr,
                              Value::dict({{Value("feature_name"), Value("PRICE")},
                                           {Value("graph_function"), Value("stale")}}));
  dag_->enrich_user_exception(named);
  EXPECT_EQ(named.extensions.getitem(Value("graph_origin")), Value("local"));
  EXPECT_EQ(named.extensions.getitem(Value("graph_function")), Value("INPUT"));
  // The type key is present but none, as types are not inferred here, while direct_dependencies is
  // absent because PRICE has no dependencies.
  EXPECT_TRUE(named.extensions.getitem(Value("graph_type")).is_none());
  EXPECT_FALSE(named.extensions.as_dict().contains(Value("direct_dependencies")));
  EXPECT_EQ(named.extensions.getitem(Value("dependency_path_from_output")).repr(),
            "['TOTAL', 'PRICE']");
  // No name, an empty name and a name the graph does not hold must all leave the error as it was.
  for (const Value& ext : {Value::dict(), Value::dict({{Value("feature_name"), Value("")}}),
                           Value::dict({{Value("feature_name"), Value("NOWHERE")}})}) {
    shared::UserException e("X", "m", nullptr, ext);
    // Taken as text before the call, because a copied Value may share its dict with the error and
    // would then change along with it.
    const std::string before = e.extensions.repr();
    dag_->enrich_user_exception(e);
    EXPECT_EQ(e.extensions.repr(), before);
  }
}

} // namespace
} // namespace tarnvale::translator
