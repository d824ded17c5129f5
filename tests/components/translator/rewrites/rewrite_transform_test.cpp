// The TRANSFORM rewrites: the METHOD lowering to the four forms, the keys of TRANSFORM_U features,
// and the aggregate rewrite of an array compilation's inner query.
#include <gtest/gtest.h>

#include "components/translator/functions/catalogue.h"
#include "components/translator/rewrites/rewrite_features_agg_transform.h"
#include "components/translator/rewrites/rewrite_features_transform_u.h"
#include "components/translator/rewrites/rewrite_transform_method.h"
#include "components/translator/translator_test_support.h"
#include "datamodel/misc/QueryAttributes.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using testing_support::catalogue;
using testing_support::feature;
using Names = std::vector<std::string>;

// Builds a TRANSFORM-family feature that reads from ROWS. A BY or method the caller leaves out
// becomes an Empty expression, not a null pointer, so the parameter is still present when a
// rewrite reads it.
datamodel::FeaturePtr transform_feature(const std::string& name, const std::string& function,
                                        ExprPtr method = Expression::Empty(),
                                        ExprPtr by = Expression::Empty()) {
  datamodel::Params params;
  params.set("from", Expression::Identifier("ROWS"));
  params.set("raw_query", Expression::LiteralVarchar("SELECT 1"));
  params.set("by", std::move(by));
  params.set("imports", Expression::Empty());
  // Only the unlowered function carries a method. For a form such as TRANSFORM_U the argument is
  // dropped, which matches the shape the METHOD lowering leaves behind.
  if (function == "TRANSFORM")
    params.set("method", std::move(method));
  return feature(name, function, std::move(params));
}

// Reads back, in order, the feature_keys that a rewrite put on a feature. A key without a feature
// name shows as "?", so it breaks the caller's comparison instead of vanishing. A missing
// parameter is a non-fatal failure with an empty result, since gtest's ASSERT macros cannot be
// used in a function that returns a value.
Names keys_of(const LocalFeatures& lf, const std::string& name) {
  Names out;
  const ExprPtr keys = lf.get(name)->param("feature_keys");
  EXPECT_TRUE(keys) << name;
  if (keys)
    for (const auto& e : *keys->get_inner_exprs(nullptr))
      out.push_back(e->get_value_feature_name().value_or("?"));
  return out;
}

class TransformRewritesTest : public testing_support::RequestTest {
protected:
  // gtest runs this once before the suite's first test, so the tests share one registration.
  static void SetUpTestSuite() { functions::register_catalogue(); }
};

TEST_F(TransformRewritesTest, MethodsLowerToTheirFormsAndLoseTheMethod) {
  struct Case {
    ExprPtr method;
    const char* function;
  };
  // No method and UNNEST share a form; each of the other three methods has its own.
  const Case cases[] = {{Expression::Empty(), "TRANSFORM_U"},
                        {Expression::LiteralVarchar("UNNEST"), "TRANSFORM_U"},
                        {Expression::LiteralVarchar("LAMBDA"), "TRANSFORM_L"},
                        {Expression::LiteralVarchar("CORRELATED"), "TRANSFORM_C"},
                        {Expression::LiteralVarchar("ARRAY"), "TRANSFORM_A"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // The lowering changes T in place, so each case needs a catalogue of its own: a T already
    // turned into TRANSFORM_U would no longer be a TRANSFORM for the next method.
    LocalFeatures lf =
        catalogue({feature("ROWS", "INPUT"), transform_feature("T", "TRANSFORM", c.method)});
    lf.set_final_nodes({"T"});
    rewrite_transform_method(lf);
    EXPECT_EQ(lf.get("T")->function, c.function);
    // The parameter has to be removed, not just emptied; afterwards the function name alone tells
    // the forms apart.
    EXPECT_FALSE(lf.get("T")->params.contains("method"));
    // A second run leaves the lowered form alone.
    rewrite_transform_method(lf);
    EXPECT_EQ(lf.get("T")->function, c.function);
  }
}

// The rejected text differs from UNNEST only in case, so this also pins down that method names are
// matched case-sensitively.
TEST_F(TransformRewritesTest, AnUnknownMethodIsRefusedWithTheMethodsListed) {
  LocalFeatures lf =
      catalogue({feature("ROWS", "INPUT"),
                 transform_feature("T", "TRANSFORM", Expression::LiteralVarchar("unnest"))});
  lf.set_final_nodes({"T"});
  try {
    rewrite_transform_method(lf);
    FAIL() << "accepted";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "TRANSFORM-METHOD-NOT-FOUND");
    EXPECT_EQ(e.message, "TRANSFORM only accepts methods ARRAY, CORRELATED, LAMBDA, UNNEST; got "
                         "'unnest' when defining feature T.");
    EXPECT_EQ(e.extensions.as_dict().get(value::Value("feature_name")).str(), "T");
    EXPECT_EQ(e.extensions.as_dict().get(value::Value("feature_label")).str(), "feature T");
  }
  // A refusal leaves the feature's function as it was.
  EXPECT_EQ(lf.get("T")->function, "TRANSFORM");
}

TEST_F(TransformRewritesTest, KeysComeFromByElseUpstreamInputsElseNone) {
  LocalFeatures lf = catalogue({
      feature("ROWS", "INPUT"),
      feature("K", "INPUT"),
      feature("NOTHING", "EMPTY"),
      transform_feature("BY_K", "TRANSFORM_U", Expression::Empty(), Expression::Identifier("K")),
      transform_feature("BY_EMPTY", "TRANSFORM_U", Expression::Empty(),
                        Expression::Identifier("NOTHING")),
      transform_feature("INPUTS", "TRANSFORM_U"),
      transform_feature("STILL_TRANSFORM", "TRANSFORM"),
  });
  // The order of these names matters to the last check of the test, which compares the
  // intermediary nodes as a sequence.
  lf.set_final_nodes({"BY_K", "BY_EMPTY", "INPUTS", "STILL_TRANSFORM"});
  rewrite_features_transform_u(lf);
  EXPECT_EQ(keys_of(lf, "BY_K"), (Names{"K"}));
  // A BY naming an EMPTY feature counts as none: the upstream INPUT keys.
  EXPECT_EQ(keys_of(lf, "BY_EMPTY"), (Names{"ROWS"}));
  EXPECT_EQ(keys_of(lf, "INPUTS"), (Names{"ROWS"}));
  // TRANSFORM itself is skipped, so the METHOD lowering has to run first for such a feature to get
  // keys.
  EXPECT_FALSE(lf.get("STILL_TRANSFORM")->params.contains("feature_keys"));
  // One entry per key and feature, with repeats kept: K from BY_K, then ROWS from BY_EMPTY and
  // ROWS again from INPUTS.
  EXPECT_EQ(lf.intermediary_nodes, (Names{"K", "ROWS", "ROWS"}));
}

TEST_F(TransformRewritesTest, AKeylessTransformNeedsAKeyOnlyBesideAMultiRowSource) {
  // ROWS is an array constructor here, not an INPUT, so T finds no key upstream. The flag adds a
  // BIND_VALUES feature that T does not read but that is selected beside it.
  auto keyless = [](bool with_binding) {
    std::vector<datamodel::FeaturePtr> features = {
        feature("ROWS", "ARRAY_CONSTRUCTOR", {{"expressions", Expression::IdentifierList({})}}),
        transform_feature("T", "TRANSFORM_U")};
    if (with_binding)
      features.push_back(feature("ELSEWHERE", "BIND_VALUES"));
    LocalFeatures lf = catalogue(features);
    lf.set_final_nodes(with_binding ? Names{"T", "ELSEWHERE"} : Names{"T"});
    return lf;
  };
  LocalFeatures alone = keyless(false);
  rewrite_features_transform_u(alone);
  // No keys means an empty feature_keys array, not an absent parameter: keys_of would report the
  // latter as a failure.
  EXPECT_EQ(keys_of(alone, "T"), Names{});
  EXPECT_TRUE(alone.intermediary_nodes.empty());

  LocalFeatures beside = keyless(true);
  try {
    // T is the same as before; only the binding selected next to it turns the missing key into an
    // error.
    rewrite_features_transform_u(beside);
    FAIL() << "accepted";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "TRANSFORM-MISSING-AGGREGATION-KEY");
    EXPECT_EQ(e.message, "TRANSFORM() with multi-row inputs requires KEY; no INPUT feature "
                         "appears in the dependency chain when defining feature T.");
  }
}

TEST_F(TransformRewritesTest, AggregateRewriteGroupsByTheQueryAndNamesTheClauses) {
  datamodel::QueryAttributes qa;
  qa.select = Expression::IdentifierList({"S", "G"});
  qa.group_by = Expression::IdentifierList({"G"});
  qa.where = Expression::Identifier("W");
  qa.having = Expression::Identifier("H");
  qa.order_by = Expression::IdentifierList({"G", "O"});

  // S starts with a grouping and a filter of its own, so the checks below show that the query's
  // clauses replace them. W, H and O are not in this catalogue; their names come from the clauses
  // alone.
  LocalFeatures with_aggregate = catalogue({
      feature("V", "INPUT"),
      feature("G", "INPUT"),
      feature("S", "AGG_SUM",
              {{"expr", Expression::Identifier("V")},
               {"group_by", Expression::IdentifierList({"V"})},
               {"where", Expression::Identifier("OLD")}}),
  });
  with_aggregate.set_final_nodes({"S", "G"});
  // Each name appears once, at its first use: select gives S and G, where gives W, having gives H,
  // and order_by adds only O because G is already there.
  EXPECT_EQ(rewrite_features_agg_transform(with_aggregate, qa), (Names{"S", "G", "W", "H", "O"}));
  // These compare pointers: the aggregate holds the query's own expression objects.
  EXPECT_EQ(with_aggregate.get("S")->param("group_by"), qa.group_by);
  EXPECT_EQ(with_aggregate.get("S")->param("where"), qa.where);
  EXPECT_FALSE(with_aggregate.get("FAKE_AGGREGATION_METRIC"));

  // Without an aggregate the query still aggregates, through a metric no output names.
  LocalFeatures without = catalogue({feature("G", "INPUT")});
  without.set_final_nodes({"G"});
  datamodel::QueryAttributes plain;
  plain.select = Expression::IdentifierList({"G", "G"});
  // G is selected twice but returned once, and the added metric is not among the returned names.
  EXPECT_EQ(rewrite_features_agg_transform(without, plain), (Names{"G"}));
  const auto metric = without.get("FAKE_AGGREGATION_METRIC");
  // Fatal, because the checks after it dereference the metric.
  ASSERT_TRUE(metric);
  EXPECT_EQ(metric->function, "AGG_SUM");
  // The query has no WHERE, yet the metric still carries the parameter, as an Empty expression.
  EXPECT_TRUE(metric->param("where")->is_empty());
}

} // namespace
} // namespace tarnvale::translator
