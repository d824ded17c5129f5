// The inference pass, the per-feature step, the rule table and the catalogue operations.
#include <gtest/gtest.h>

#include <set>

#include "components/translator/core.h"
#include "components/translator/inference.h"
#include "components/translator/inference_test_support.h"
#include "datamodel/functions/availability.h"
#include "datamodel/functions/registry.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"

namespace tarnvale::translator {
namespace {

using namespace translator::testing;
using datamodel::scalar_type;
using shared::FunctionCategoryEnum;
using shared::InferenceModeEnum;
using value::Value;
using Strings = std::vector<std::string>;

// A null type prints as "<null>", so a comparison against it fails with readable text instead of
// dereferencing a null pointer.
std::string text(const TypePtr& t) {
  return t ? t->serialize(LanguageEnum::QUELM) : "<null>";
}

// A small catalogue of functions: INPUT and VALUE are typed by (test) rules, UPPER and LENGTH by
// their signatures.
class DriverTest : public InferenceTest {
protected:
  void SetUp() override {
    InferenceTest::SetUp();
    // The INPUT features in these tests are defined with a type already given, because the rule
    // installed below declines every function but VALUE.
    add({.name = "INPUT", .inference_mode = InferenceModeEnum::DYNAMIC});
    add({.name = "VALUE",
         .positions = Strings{"value"},
         .inference_mode = InferenceModeEnum::DYNAMIC});
    // The last type of a signature is its result and the ones before it are the arguments, so
    // {VARCHAR, VARCHAR} reads as UPPER(VARCHAR) -> VARCHAR.
    add({.name = "UPPER",
         .positions = Strings{"s"},
         .signatures = {{{DT::VARCHAR, DT::VARCHAR}, Value::dict()}}});
    // Two signatures share the result BIGINT and differ in the argument, so the type inferred for
    // "s" picks which of them ends up in the feature's signature text.
    add({.name = "LENGTH",
         .positions = Strings{"s"},
         .signatures = {{{DT::VARCHAR, DT::BIGINT}, Value::dict()},
                        {{DT::ARRAY, DT::BIGINT}, Value::dict()}}});
    // VALUE takes the type of its literal; every visit is recorded.
    value_rule_ = std::make_unique<HandlerScope>(
        "_infer_simple_functions",
        [this](const InferenceContext& c) -> std::optional<InferenceResult> {
          // Returning nullopt declines the function and lets later rules, and finally the declared
          // signatures, answer. UPPER and LENGTH depend on this.
          if (c.function != "VALUE")
            return std::nullopt;
          // A feature whose type is already known is answered before any rule is asked, so it
          // leaves no entry here.
          visited_.push_back(c.feature_name);
          // The catalogue is passed in so that an identifier argument resolves to the type of the
          // feature it names. That works only when the dependency was typed earlier in the pass.
          return c.r(c.feature->params.at("value")->get_type(&c.local_features));
        });
  }
  void TearDown() override {
    // The rule's lambda captures this fixture, so the scope that holds it ends before the base
    // part is torn down.
    value_rule_.reset();
    InferenceTest::TearDown();
  }
  // Runs the pass on the fixture's own catalogue, which is edited in place. `follow` asks the pass
  // to look into feature literals inside arguments as well.
  LocalFeatures& infer(const Strings& roots, bool follow = false) {
    return compute_local_features_with_inferred_attributes(roots, lf, follow);
  }

  // Names in the order the VALUE rule saw them. The list grows over all passes of one test, so a
  // test that compares passes has to compare sizes.
  Strings visited_;
  // Held by pointer so that a test can end the rule early and put its own in the same slot.
  std::unique_ptr<HandlerScope> value_rule_;
};

// The roots form a chain s -> u -> len plus four independent features. The chain checks that
// arguments are typed first, and the independent ones check the order among features that could go
// in any order.
TEST_F(DriverTest, FeaturesAreTypedInDependencyOrderAndNamesBreakTies) {
  def("s", "INPUT", {}, scalar_type("VARCHAR"));
  // Neither this order of definition nor the order of the roots below is the expected visiting
  // order, so the assertion on visited_ can hold only if the pass sorts the names.
  for (const char* name : {"a2", "a", "B", "a1"})
    def(name, "VALUE", {{"value", Expression::LiteralBigint(1)}});
  // UPPER must be typed before LENGTH can choose its VARCHAR signature, as "len" reads the result
  // of "u".
  def("u", "UPPER", {{"s", Expression::Identifier("s")}});
  def("len", "LENGTH", {{"s", Expression::Identifier("u")}});
  // No root leads to this feature, so the pass must leave it out even though it could be typed.
  def("unused", "VALUE", {{"value", Expression::LiteralBigint(1)}});

  // The address comparison shows that the pass hands back the catalogue it was given, not a copy.
  EXPECT_EQ(&infer({"len", "a2", "a", "B", "a1"}), &lf);
  // The order is by character code, which puts capitals before small letters: B, then a, a1, a2.
  // "unused" is absent.
  EXPECT_EQ(visited_, (Strings{"B", "a", "a1", "a2"}));
  EXPECT_EQ(text(lf.at("u")->feature_type), "VARCHAR");
  // A signature chosen from the declared ones is written as function, argument types, result type,
  // joined by dots.
  EXPECT_EQ(lf.at("u")->signature, "UPPER.VARCHAR.VARCHAR");
  EXPECT_EQ(text(lf.at("len")->feature_type), "BIGINT");
  EXPECT_EQ(lf.at("len")->signature, "LENGTH.VARCHAR.BIGINT");
  // When a rule gives the answer, "custom" stands where the argument types would be:
  // VALUE.custom.BIGINT.
  EXPECT_EQ(lf.at("a")->signature, "VALUE.custom.BIGINT");
  // A feature defined without a type holds an unknown type object, not a null pointer, so
  // is_unknown() can be called on it.
  EXPECT_TRUE(lf.at("unused")->feature_type->is_unknown());
  // A known type is kept.
  EXPECT_FALSE(lf.at("s")->signature);
  EXPECT_EQ(text(lf.at("s")->feature_type), "VARCHAR");
}

// The pass skips a root that the catalogue does not hold, while the per-feature step raises
// FEATURE-NOT-FOUND-INFER for such a name. An empty list of roots means no work, not the whole
// catalogue.
TEST_F(DriverTest, NothingToInferLeavesTheCatalogueAlone) {
  def("a", "VALUE", {{"value", Expression::LiteralBigint(1)}});
  infer({"not_here"});
  infer({});
  EXPECT_TRUE(visited_.empty());
  EXPECT_TRUE(lf.at("a")->feature_type->is_unknown());
}

// n depends on t and t on s, and the functions of both n and t are refused on DUCKDB: one because
// its allowlist lacks it, the other because its denylist names it. The pass gathers both and
// raises once at the end, so a user sees the whole list.
TEST_F(DriverTest, UnavailableFunctionsAreReportedTogetherAfterThePass) {
  add({.name = "ZQ_TRINO_ONLY",
       .positions = Strings{"s"},
       .signatures = {{{DT::VARCHAR, DT::VARCHAR}, Value::dict()}},
       .allowlist = Strings{"TRINO"}});
  add({.name = "ZQ_NOT_DUCKDB",
       .positions = Strings{"s"},
       .signatures = {{{DT::VARCHAR, DT::BIGINT}, Value::dict()}},
       .denylist = Strings{"DUCKDB"}});
  def("s", "INPUT", {}, scalar_type("VARCHAR"));
  def("t", "ZQ_TRINO_ONLY", {{"s", Expression::Identifier("s")}});
  def("n", "ZQ_NOT_DUCKDB", {{"s", Expression::Identifier("t")}});
  auto e = expect_error<UserException>([&] { infer({"n"}); }, "FUNCTION-NOT-AVAILABLE_2");
  // The names are listed alphabetically. ZQ_NOT_DUCKDB comes first although t, which uses
  // ZQ_TRINO_ONLY, has to be typed before n.
  EXPECT_EQ(e.message, datamodel::not_available_message(Strings{"ZQ_NOT_DUCKDB", "ZQ_TRINO_ONLY"},
                                                        LanguageEnum::DUCKDB,
                                                        shared::SqlEmitter::JINJA, std::nullopt,
                                                        datamodel::tokens_of(Strings{"DUCKDB"})));
  EXPECT_NE(e.message.find("ZQ_TRINO_ONLY()"), std::string::npos);
  // Every feature was still inferred and written.
  EXPECT_EQ(text(lf.at("t")->feature_type), "VARCHAR");
  // n gets a type although its argument comes from a refused function, so a refusal does not cut
  // the pass short.
  EXPECT_EQ(text(lf.at("n")->feature_type), "BIGINT");
  // An allowlist becomes the feature's restrictions. The denylist of ZQ_NOT_DUCKDB adds no entry,
  // so n shows just what it takes over from t.
  EXPECT_EQ(lf.at("t")->restrictions, (Strings{"TRINO"}));
  // A restriction of a dependency's function is carried by the feature.
  EXPECT_EQ(lf.at("n")->restrictions, (Strings{"TRINO"}));

  // Availability checks switched off: no error, but functions are still looked up.
  lf.at("t")->feature_type = datamodel::unknown_type();
  {
    // The guard lasts until the end of this block. The type of t was reset just before, so a
    // VARCHAR found there comes from this pass and not from the failed one.
    auto skip = shared::skip_function_availability();
    infer({"n"});
    EXPECT_EQ(text(lf.at("t")->feature_type), "VARCHAR");
    // Switching the availability check off does not switch off the registry lookup, so a function
    // without a record still raises.
    def("x", "ZQ_NOT_REGISTERED");
    expect_error<UserException>([&] { infer({"x"}); }, "REGISTRY-FUNCTION-CONFIG-NOT-FOUND");
  }
}

TEST_F(DriverTest, KnownTypesStayButRestrictionsAreComputedAgain) {
  add({.name = "ZQ_BQ",
       .inference_mode = InferenceModeEnum::DYNAMIC,
       .allowlist = Strings{"BIGQUERY"}});
  // The feature starts with a type, a signature and a restriction that does not fit its function,
  // to show which of the three the pass rewrites.
  auto known = def("k", "ZQ_BQ", {}, scalar_type("DATE"));
  known->signature = "KEPT";
  known->restrictions = {"stale"};
  // ZQ_BQ allows BIGQUERY alone, so the catalogue's language is changed to keep the availability
  // check from raising.
  lf.set_language(LanguageEnum::BIGQUERY);
  infer({"k"});
  EXPECT_EQ(text(known->feature_type), "DATE");
  EXPECT_EQ(known->signature, "KEPT");
  // The old entry is replaced, not added to: "stale" is gone and the allowlist of ZQ_BQ stands in
  // its place.
  EXPECT_EQ(known->restrictions, (Strings{"BIGQUERY"}));
}

// The lookups of one EXTEND rewrite hold one list of the catalogue's definitions between them:
// each is restricted by what following that list reaches, a name the catalogue no longer holds
// by the definition of it the list carries, and a name nothing defines restricts nothing.
TEST_F(DriverTest, LookupsSharingOneCatalogueListAreRestrictedByWhatItReaches) {
  add({.name = "ZQ_TRINO_ONLY",
       .inference_mode = InferenceModeEnum::DYNAMIC,
       .allowlist = Strings{"TRINO"}});
  add({.name = "ZQ_BQ",
       .inference_mode = InferenceModeEnum::DYNAMIC,
       .allowlist = Strings{"BIGQUERY"}});
  add({.name = "EXTEND", .inference_mode = InferenceModeEnum::DYNAMIC});
  def("s", "INPUT", {}, scalar_type("VARCHAR"));
  // t is held both by the catalogue and by the shared list, and it is the source of the TRINO
  // restriction.
  const auto t =
      def("t", "ZQ_TRINO_ONLY", {{"s", Expression::Identifier("s")}}, scalar_type("VARCHAR"));
  // Builds a definition and wraps it as a literal without entering it in the catalogue, so w, x, y
  // and gone can be found only through the list.
  auto definition = [](std::string name, std::string function, datamodel::Params params) {
    return Expression::LiteralFeature(datamodel::create_feature_or_raise(
        {.name = std::move(name), .function = std::move(function), .params = std::move(params)}));
  };
  // Each entry covers one path: w reaches t in the catalogue, x reaches "gone", which only the
  // list defines, and y names something defined nowhere. "gone" stands after x, so names have to
  // be resolved against the whole list and not just the entries already passed.
  const ExprPtr catalogue = std::make_shared<datamodel::ArrayExpr>(
      std::vector<ExprPtr>{Expression::LiteralFeature(t),
                           definition("w", "VALUE", {{"value", Expression::Identifier("t")}}),
                           definition("x", "VALUE", {{"value", Expression::Identifier("gone")}}),
                           definition("y", "VALUE", {{"value", Expression::Identifier("nowhere")}}),
                           definition("gone", "ZQ_BQ", {})});
  // Both lookups point at the same array object. If the walk marked the list as done for "one" and
  // then skipped it for "two", the second would lose its restrictions.
  for (const char* lookup : {"one", "two"})
    def(lookup, "EXTEND", {{"base", Expression::Identifier("s")}, {"catalog", catalogue}},
        scalar_type("VARCHAR"));
  // Neither TRINO nor BIGQUERY covers the catalogue's language here, so with the check on the pass
  // would raise before the restrictions could be compared.
  auto skip = shared::skip_function_availability();
  // Following is turned on because the restrictions sit behind feature literals, not behind
  // identifiers among the direct arguments.
  infer({"one", "two"}, true);
  // TRINO comes from t and BIGQUERY from "gone" by way of x. The unresolved name in y adds nothing
  // and raises nothing.
  for (const char* lookup : {"one", "two"})
    EXPECT_EQ(lf.at(lookup)->restrictions, (Strings{"TRINO", "BIGQUERY"})) << lookup;
}

// "early" is an argument of my_udf, so plain dependency order would visit it first. The expected
// log shows registration as a separate step over the reached features, done before the first rule
// runs.
TEST_F(DriverTest, UserDefinedFunctionsAreRegisteredBeforeAnyInference) {
  Strings order;
  // The builders are set on the registry class, not on one catalogue, so they stay in force until
  // they are replaced.
  datamodel::LocalFunctionRegistry::set_udf_builders(
      [&](std::string_view name, const LocalFeatures&) {
        order.push_back("register " + std::string(name));
        return FunctionConfig{.name = "ZQ_MY_UDF", .inference_mode = InferenceModeEnum::DYNAMIC};
      },
      nullptr);
  add({.name = "UDF", .inference_mode = InferenceModeEnum::DYNAMIC});
  def("early", "VALUE", {{"value", Expression::LiteralBigint(1)}});
  // The type MACRO is known from the start, so my_udf is registered but not inferred, and the log
  // holds no "infer my_udf".
  def("my_udf", "UDF", {{"after", Expression::Identifier("early")}}, scalar_type("MACRO"));
  // The fixture's rule sits in the same slot, so it is ended before the test's own scope begins.
  // The two scopes then do not overlap and cannot restore each other's handler.
  value_rule_.reset();
  HandlerScope record("_infer_simple_functions",
                      [&](const InferenceContext& c) -> std::optional<InferenceResult> {
                        order.push_back("infer " + c.feature_name);
                        return c.r(scalar_type("BIGINT"));
                      });
  infer({"my_udf"});
  EXPECT_EQ(order, (Strings{"register my_udf", "infer early"}));
  // The record returned by the builder is reachable under its own name, ZQ_MY_UDF, which differs
  // from the feature's name.
  EXPECT_TRUE(datamodel::get_function_registry()->get_function("ZQ_MY_UDF"));
  // The builder refers to the local `order`, so it has to be cleared before the test returns.
  datamodel::LocalFunctionRegistry::set_udf_builders(nullptr, nullptr);
}

// Three steps on one feature: no "fields" argument, then the argument without the stage that
// prepares it, then both. The first two end in different errors, which shows the order of the
// checks.
TEST_F(DriverTest, TransformLNeedsItsFieldsAndThePreparationStage) {
  add({.name = "TRANSFORM_L",
       .positions = Strings{"from"},
       .inference_mode = InferenceModeEnum::DYNAMIC});
  def("a", "VALUE", {{"value", Expression::LiteralBigint(1)}});
  def("t", "TRANSFORM_L", {{"from", Expression::Identifier("a")}});
  auto e = expect_error<UserException>([&] { infer({"t"}); }, "PARAMETER-FIELDS-NOT-FOUND");
  EXPECT_EQ(e.message, "TRANSFORM_L() requires a fields argument when defining feature t.");
  // The feature was given no place in a source text, so the error carries no location.
  EXPECT_EQ(e.location, nullptr);
  EXPECT_EQ(text(lf.at("a")->feature_type), "BIGINT"); // earlier layers were written

  // An empty expression is enough to count as a "fields" argument, so the pass now gets as far as
  // asking for the preparation stage.
  lf.at("t")->params.set("fields", Expression::Empty());
  auto stage = expect_error<ApplicationException>([&] { infer({"t"}); },
                                                  "TYPE-INFERENCE-STAGE-NOT-AVAILABLE");
  EXPECT_NE(stage.message.find("the TRANSFORM stages"), std::string::npos);

  // With the stage: the inner features become FEATURE literals of "fields", the explicit fields
  // are merged in, and the inner preparation works on a copy.
  InferenceStageHooks hooks = inference_stage_hooks();
  // The hooks start from the ones currently installed and two of them are replaced, so the rest
  // keep working as before.
  hooks.compute_local_fields_with_inferred_attributes_transform_l =
      [&](std::string_view name, datamodel::LocalFeaturesPtr copy) {
        EXPECT_EQ(name, "t");
        EXPECT_NE(copy.get(), &lf);
        // Changes a definition through the copy. If the copy shared its features with the
        // catalogue, the value of "a" would read 99 at the end of the test instead of 1.
        copy->at("a")->params.set("value", Expression::LiteralBigint(99)); // must not show
        // The features of the catalogue returned here become the elements of "fields", one literal
        // for each.
        auto inner = std::make_shared<LocalFeatures>();
        inner->set("inner_1", feature("inner_1", "VALUE"));
        inner->set("inner_2", feature("inner_2", "VALUE"));
        return inner;
      };
  hooks.compute_explicit_fields_transform_l = [](std::string_view, LocalFeatures&) {
    Params p;
    p.set("explicit_fields_for_select", Expression::LiteralFieldList({"inner_1"}));
    p.set("fields_for_aggregates", Expression::Empty());
    return p;
  };
  // The hooks are in force for the rest of the test, which covers the last pass.
  HooksScope with_stage(hooks);
  // The preparation fills in the arguments of t but does not type it, so a rule still has to
  // answer for TRANSFORM_L.
  HandlerScope transforms("_infer_transforms", [](const InferenceContext& c) {
    return std::optional<InferenceResult>(c.r(scalar_type("BIGINT")));
  });
  infer({"t"});
  auto t = lf.at("t");
  // Read through the catalogue's feature, so this checks that the prepared "fields" replaced the
  // empty expression set above.
  auto fields = t->params.at("fields")->get_inner_exprs(&lf);
  ASSERT_EQ(fields->size(), 2u);
  auto* literal = dynamic_cast<const datamodel::LiteralExpr*>((*fields)[0].get());
  ASSERT_TRUE(literal);
  EXPECT_EQ(literal->get_value_feature()->name, "inner_1");
  EXPECT_EQ(text(literal->type), "FEATURE");
  EXPECT_TRUE(t->params.contains("explicit_fields_for_select"));
  EXPECT_TRUE(t->params.contains("fields_for_aggregates"));
  // The original definition is untouched, although the hook wrote 99 into its copy.
  EXPECT_EQ(lf.at("a")->params.at("value")->get_value(), Value(1));
}

// c is valid and does not touch the cycle between a and b, yet it stays untyped. The cycle comes
// to light while the features are ordered, before any rule is asked.
TEST_F(DriverTest, ACycleStopsThePassBeforeAnythingIsWritten) {
  def("a", "VALUE", {{"value", Expression::Identifier("b")}});
  def("b", "VALUE", {{"value", Expression::Identifier("a")}});
  def("c", "VALUE", {{"value", Expression::LiteralBigint(1)}});
  expect_error<UserException>([&] { infer({"c", "a"}); }, "CYCLE-DETECTED");
  EXPECT_TRUE(visited_.empty());
  EXPECT_TRUE(lf.at("c")->feature_type->is_unknown());
}

// ---------------------------------------------------------------------------------------------
// The per-feature step

TEST_F(DriverTest, MissingFeaturesAreNamedWithTheAvailableOnes) {
  def("zeta", "VALUE", {{"value", Expression::LiteralBigint(1)}});
  def("Alpha", "VALUE", {{"value", Expression::LiteralBigint(1)}});
  // The step is called directly here, because the pass would skip a root the catalogue lacks.
  auto e = expect_error<UserException>([&] { _infer_feature_type_and_signature("gone", lf); },
                                       "FEATURE-NOT-FOUND-INFER");
  // The available names are sorted: zeta was defined first but Alpha is listed first.
  EXPECT_EQ(e.message, "Type inference cannot resolve feature gone: it is not among the features "
                       "in this query (Alpha, zeta).");
  EXPECT_EQ(e.location, nullptr);
}

TEST_F(DriverTest, KnownTypesAndTheFakeMetricAreAnsweredAtOnce) {
  // The function has no record, so a registry lookup would raise. Getting an answer shows that a
  // known type returns before the lookup.
  def("known", "ZQ_NOT_REGISTERED", {}, scalar_type("DATE"));
  auto [type, signature] = _infer_feature_type_and_signature("known", lf);
  // A null type with no signature means there is nothing to write, which is different from the
  // unknown type.
  EXPECT_EQ(type, nullptr);
  EXPECT_EQ(signature, std::nullopt);
  // The fake metric is typed BIGINT whatever its function, and is not validated: RANDOM outside
  // constant evaluation would be refused.
  add({.name = "RANDOM", .inference_mode = InferenceModeEnum::DYNAMIC});
  // The feature's name makes it special, not its function: "other" below has the same function and
  // is refused.
  def("FAKE_AGGREGATION_METRIC", "RANDOM");
  auto [fake, fake_signature] = _infer_feature_type_and_signature("FAKE_AGGREGATION_METRIC", lf);
  EXPECT_EQ(text(fake), "BIGINT");
  // The shortcut still builds a signature, in the same form as one answered by a rule.
  EXPECT_EQ(fake_signature, "RANDOM.custom.BIGINT");
  def("other", "RANDOM");
  expect_error<UserException>([&] { _infer_feature_type_and_signature("other", lf); },
                              "FUNCTION-NOT-SUPPORTED");
}

TEST_F(DriverTest, ValidationsRunInTheirFixedOrderBeforeTheRules) {
  // Fails the evaluation strategy (first) and the variadic types (second) checks.
  add({.name = "CONCAT_FN",
       .positions = Strings{"exprs"},
       .eval_strategy =
           std::vector<shared::EvalStrategyEnum>{shared::EvalStrategyEnum::DYNAMIC_ARRAY}});
  // n and v are already typed, so an error raised for c is about c's own arguments.
  def("n", "VALUE", {{"value", Expression::LiteralBigint(1)}}, scalar_type("BIGINT"));
  def("v", "VALUE", {{"value", Expression::LiteralVarchar("x")}}, scalar_type("VARCHAR"));
  // A single identifier is not the list that the DYNAMIC_ARRAY strategy asks for, so the first
  // check raises.
  def("c", "CONCAT_FN", {{"exprs", Expression::Identifier("n")}});
  expect_error<UserException>([&] { _infer_feature_type_and_signature("c", lf); },
                              "EVAL-STRATEGY-NOT-DYNAMIC-ARRAY");
  // A list of identifiers satisfies the strategy check and exposes the next one: v is VARCHAR and
  // n is BIGINT, and the variadic argument may not mix them.
  lf.at("c")->params.set("exprs", Expression::IdentifierList({"v", "n"}));
  expect_error<UserException>([&] { _infer_feature_type_and_signature("c", lf); },
                              "OPERATOR-VARIADIC-MIXED-ARGUMENT-TYPES");
}

TEST_F(DriverTest, TheEarliestAnsweringRuleWinsAndDeclinedRulesFallThrough) {
  // The category marks the function as an aggregate. Its name is made up, so the choice of rule
  // cannot rest on the name.
  add({.name = "ZQ_RANKED",
       .category = FunctionCategoryEnum::GROUP_BY,
       .inference_mode = InferenceModeEnum::DYNAMIC});
  // Logs each rule as it is asked, whether it answers or declines, so the order of asking can be
  // checked apart from the result.
  Strings asked;
  // The name and the answer are captured by value because the returned rule outlives this call,
  // while the log is shared by reference among all three rules.
  auto rule = [&](std::string name, std::optional<std::string> answer) {
    return [&asked, name, answer](const InferenceContext& c) -> std::optional<InferenceResult> {
      asked.push_back(name);
      if (!answer)
        return std::nullopt;
      return c.r(scalar_type(*answer));
    };
  };
  // An aggregate is answered by the aggregate rule, after the rules before it declined.
  HandlerScope early("_infer_carry", rule("carry", std::nullopt));
  HandlerScope aggregate("_infer_aggregate_and_window", rule("aggregate", "DOUBLE"));
  // Arithmetic is the last slot in the table. Its BIGINT would show in the result if a later
  // answer could replace an earlier one.
  HandlerScope later("_infer_arithmetic", rule("arithmetic", "BIGINT"));
  def("m", "ZQ_RANKED");
  auto [type, signature] = _infer_feature_type_and_signature("m", lf);
  EXPECT_EQ(text(type), "DOUBLE");
  EXPECT_EQ(signature, "ZQ_RANKED.custom.DOUBLE");
  // "arithmetic" is missing from the log: after the aggregate rule answers DOUBLE, nothing further
  // is asked.
  EXPECT_EQ(asked, (Strings{"carry", "aggregate"}));
}

// The table lists IF under _infer_if, but no handler is installed in that slot. The step stops
// with an error that names the rule instead of falling back on the declared signatures.
TEST_F(DriverTest, RulesNotInThisBuildAreNamed) {
  add({.name = "IF", .inference_mode = InferenceModeEnum::DYNAMIC});
  def("i", "IF");
  auto e = expect_error<ApplicationException>([&] { _infer_feature_type_and_signature("i", lf); },
                                              "INFERENCE-RULE-NOT-AVAILABLE");
  EXPECT_EQ(e.message, "Type inference of IF() needs the inference rule _infer_if, which this "
                       "build does not provide");
  // A name that differs only in letter case is no rule's business (the registry still finds the
  // record, so the declared signatures decide).
  def("j", "If");
  // "If" matches no listed name, so no rule is missing for it. The record then says DYNAMIC while
  // nothing answered, which is the fall-through error.
  expect_error<ApplicationException>([&] { _infer_feature_type_and_signature("j", lf); },
                                     "FUNCTION-INFERENCE-MODE-DYNAMIC-FALLTHROUGH");
}

TEST_F(DriverTest, DeclaredSignaturesDecideWhenNoRuleAnswers) {
  // A function declared DYNAMIC relies on a rule to type it. With no rule answering, the step
  // raises instead of trying static signatures.
  add({.name = "ZQ_DYN_FALL", .inference_mode = InferenceModeEnum::DYNAMIC});
  // A signature with a single entry is a result without arguments, which is why the features of
  // these functions are defined with no parameters.
  add({.name = "ZQ_ARR", .signatures = {{{DT::ARRAYBIGINT}, Value::dict()}}});
  // A plain ARRAY or ROW result does not say what it contains, so it cannot serve as an output
  // type. ARRAYBIGINT can, as it names the element.
  add({.name = "ZQ_ARR_ANY", .signatures = {{{DT::ARRAY}, Value::dict()}}});
  add({.name = "ZQ_ROW", .signatures = {{{DT::ROW}, Value::dict()}}});
  add({.name = "ZQ_NOSIG"});
  def("s", "INPUT", {}, scalar_type("VARCHAR"));
  def("d", "ZQ_DYN_FALL");
  auto e = expect_error<ApplicationException>([&] { _infer_feature_type_and_signature("d", lf); },
                                              "FUNCTION-INFERENCE-MODE-DYNAMIC-FALLTHROUGH");
  EXPECT_EQ(e.message, "Function ZQ_DYN_FALL has inference_mode=DYNAMIC but fell through to "
                       "static signature matching. All input type combinations must be handled in "
                       "the custom inference block in inference.");
  def("arr", "ZQ_ARR");
  // The list family in the signature is turned into a full type: ARRAYBIGINT becomes
  // ARRAY<BIGINT>.
  EXPECT_EQ(text(_infer_feature_type_and_signature("arr", lf).first), "ARRAY<BIGINT>");
  def("arr_any", "ZQ_ARR_ANY");
  e = expect_error<ApplicationException>([&] { _infer_feature_type_and_signature("arr_any", lf); },
                                         "OUTPUT-TYPE-AUTO-INFERRED-AMBIGUOUS-ARRAY");
  // The first 25 characters end just after the type's first letter. The start and the end of the
  // message are checked, and the printed form of the type between them is left open.
  EXPECT_EQ(e.message.substr(0, 25), "Output type output_type=A");
  EXPECT_NE(e.message.find(" with signature signature='ZQ_ARR_ANY.ARRAY' needs dynamic inference!"),
            std::string::npos);
  def("row", "ZQ_ROW");
  expect_error<ApplicationException>([&] { _infer_feature_type_and_signature("row", lf); },
                                     "OUTPUT-TYPE-AUTO-INFERRED-AMBIGUOUS");
  def("nosig", "ZQ_NOSIG");
  // A function that is not DYNAMIC and declares no signature has nothing to be matched against,
  // which is a separate error from a failed match.
  expect_error<ApplicationException>([&] { _infer_feature_type_and_signature("nosig", lf); },
                                     "CAN-T-FIND-ATTRIBUTE-SIGNATURES");
  // No match: a user error at the first argument no signature accepts.
  auto bad = def("bad", "UPPER", {{"s", Expression::LiteralBigint(3)}});
  place(bad, 5, 1);
  // The feature starts at column 1 and its argument at column 7. The error has to report 7, the
  // place of the argument that does not fit.
  place_param(bad, "s", 5, 7);
  auto u = expect_error<UserException>([&] { _infer_feature_type_and_signature("bad", lf); },
                                       "FUNCTION-SIGNATURE-UNKNOWN_2");
  EXPECT_EQ((*u.location)[0].column, 7);
  // The message shows both sides: the call as inferred, UPPER(BIGINT), and the accepted forms with
  // their results.
  EXPECT_EQ(u.message, "UPPER() has no matching signature for the inferred argument types when "
                       "defining feature bad; got UPPER(BIGINT). Expected one of: UPPER(VARCHAR) "
                       "-> VARCHAR.");
  // The feature's name is also attached as data, so a caller need not take it out of the message
  // text.
  EXPECT_EQ(u.extensions.getitem(Value("feature_name")), Value("bad"));
}

TEST_F(DriverTest, ArrayArgumentsMatchTheirListFamily) {
  // A signature names an array argument by its element's list family; an array of arrays is
  // ARRAYARRAYGENERIC; a plain ARRAY signature still accepts any array.
  add({.name = "ZQ_MEMBER",
       .positions = std::vector<std::string>{"x", "xs"},
       .signatures = {{{DT::BIGINT, DT::ARRAYBIGINT, DT::BOOLEAN}, Value::dict()},
                      {{DT::ARRAYBIGINT, DT::ARRAYARRAYGENERIC, DT::BOOLEAN}, Value::dict()}}});
  add({.name = "ZQ_ANY_ARRAY",
       .positions = std::vector<std::string>{"xs"},
       .signatures = {{{DT::ARRAY, DT::BOOLEAN}, Value::dict()}}});
  // Builds an array expression from literal integers. An empty list gives an array with no element
  // to take a type from.
  const auto ints = [](std::vector<std::int64_t> values) {
    std::vector<ExprPtr> items;
    for (auto v : values)
      items.push_back(Expression::LiteralBigint(v));
    return std::make_shared<datamodel::ArrayExpr>(std::move(items));
  };
  // BIGINT with [1, 2] fits the first signature, as the array's elements are BIGINT.
  def("m", "ZQ_MEMBER", {{"x", Expression::LiteralBigint(1)}, {"xs", ints({1, 2})}});
  EXPECT_EQ(text(_infer_feature_type_and_signature("m", lf).first), "BOOLEAN");
  // [1] with [[1], [2]] fits the second signature: the outer array holds arrays, whatever their
  // own elements are.
  def("mm", "ZQ_MEMBER",
      {{"x", ints({1})},
       {"xs", std::make_shared<datamodel::ArrayExpr>(std::vector<ExprPtr>{ints({1}), ints({2})})}});
  EXPECT_EQ(text(_infer_feature_type_and_signature("mm", lf).first), "BOOLEAN");
  def("a", "ZQ_ANY_ARRAY", {{"xs", ints({3})}});
  EXPECT_EQ(text(_infer_feature_type_and_signature("a", lf).first), "BOOLEAN");
  // The first argument, 1, rules out the second signature, and the empty array does not count as
  // ARRAYBIGINT for the first. ZQ_MEMBER has no plain ARRAY form to fall back on, so the call is
  // refused.
  def("wrong", "ZQ_MEMBER", {{"x", Expression::LiteralBigint(1)}, {"xs", ints({})}});
  expect_error<UserException>([&] { _infer_feature_type_and_signature("wrong", lf); },
                              "FUNCTION-SIGNATURE-UNKNOWN_2");
}

TEST_F(DriverTest, OnlyUnknownIdentifierArgumentsGetTypes) {
  def("s", "INPUT", {}, scalar_type("VARCHAR"));
  def("pending", "VALUE", {{"value", Expression::LiteralBigint(1)}});
  ExprPtr known = Expression::Identifier("s");
  // The catalogue types "s" as VARCHAR. Setting JSON on the expression shows that the step does
  // not overwrite a type that is already there.
  known->set_type(scalar_type("JSON")); // kept: the catalogue gives it a known type
  // A literal has no name to look up in the catalogue, so its unknown type stays as it is.
  ExprPtr literal = Expression::Literal(Value(1), datamodel::unknown_type());
  ExprPtr unnamed = Expression::Identifier("pending");
  // No record is added for ZQ_X: the step works on the arguments alone and does not need the
  // function.
  auto f = def("f", "ZQ_X", {{"a", known}, {"b", literal}, {"c", unnamed}});
  EXPECT_EQ(_set_expr_types("f", lf), f);
  EXPECT_EQ(text(known->type), "JSON");
  EXPECT_TRUE(literal->type->is_unknown());
  // The identifier's type was unset and now holds the unknown type of "pending", so later code can
  // ask it questions without a null check.
  EXPECT_TRUE(unnamed->type && unnamed->type->is_unknown());
  lf.at("pending")->feature_type = scalar_type("BIGINT");
  ExprPtr fresh = Expression::Identifier("ghost");
  ExprPtr constant = Expression::Identifier("K");
  // K is a constant of the catalogue and not a feature. Its value 5 gives the identifier the type
  // BIGINT.
  lf.set_const_values(Value::dict({{Value("K"), Value(5)}}));
  f->params.set("d", fresh);
  f->params.set("e", constant);
  // The step can be repeated on the same feature, and here it picks up the two arguments added
  // since the first call.
  _set_expr_types("f", lf);
  EXPECT_TRUE(fresh->type->is_unknown());    // a name nothing defines stays unknown
  EXPECT_EQ(text(constant->type), "BIGINT"); // a constant's name takes its value's type
}

// ---------------------------------------------------------------------------------------------
// The rule table

TEST(HandlerTableTest, FortyFiveRulesInTheirFixedOrder) {
  // The order is part of the behaviour, since the first rule to answer wins. A new rule has to be
  // added here at its exact position.
  const Strings expected = {"_infer_source_functions",
                            "_infer_external_sql_view",
                            "_infer_external_columns",
                            "_infer_source_jdbc",
                            "_infer_external_http",
                            "_infer_external_extract_input",
                            "_infer_eval_const",
                            "_infer_simple_functions",
                            "_infer_last_day_of",
                            "_infer_first_day_of",
                            "_infer_days_in",
                            "_infer_date_sequence",
                            "_infer_case_when",
                            "_infer_if",
                            "_infer_coalesce",
                            "_infer_format",
                            "_infer_nullif",
                            "_infer_cast",
                            "_infer_comparison",
                            "_infer_index_functions",
                            "_infer_unwrap_flatten",
                            "_infer_merge_functions",
                            "_infer_carry",
                            "_infer_utc_to_local",
                            "_infer_local_to_utc",
                            "_infer_make_from_row_parts",
                            "_infer_scd",
                            "_infer_extract",
                            "_infer_extend",
                            "_infer_potential_macro_or_udf",
                            "_infer_transforms",
                            "_infer_aggregate_and_window",
                            "_infer_related_extend",
                            "_infer_related",
                            "_infer_external_with_bindings",
                            "_infer_constructors",
                            "_infer_zip",
                            "_infer_array_misc",
                            "_infer_to_base",
                            "_infer_keyset",
                            "_infer_keyset_group",
                            "_infer_bind",
                            "_infer_round",
                            "_infer_unary",
                            "_infer_arithmetic"};
  Strings names;
  std::set<std::string> functions;
  // Counts every listed function, repeats included, while the set keeps distinct ones. Equal
  // totals mean that no function belongs to two rules.
  std::size_t listed = 0;
  for (const auto& slot : _INFERENCE_HANDLERS()) {
    names.emplace_back(slot.name);
    for (auto f : slot.functions) {
      functions.emplace(f);
      ++listed;
    }
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(functions.size(), listed) << "a function is listed for two rules";
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 45u);
  // Positions count from zero, so 22 is the twenty-third rule, _infer_carry.
  const auto& carry = _INFERENCE_HANDLERS()[22];
  EXPECT_TRUE(carry.answers_for("CARRY"));
  // Matching is exact in letter case, which is why "If" finds no rule in the test of rules that
  // are not in the build.
  EXPECT_FALSE(carry.answers_for("carry"));
  EXPECT_TRUE(_INFERENCE_HANDLERS()[0].answers_for("SOURCE_REDIS"));
  // An unknown rule name is refused even when the handler is null, so a misspelt name cannot pass
  // unnoticed.
  expect_error<ApplicationException>([] { set_inference_handler("_infer_nothing", nullptr); },
                                     "INFERENCE-HANDLER-UNKNOWN");
}

TEST(ModuleTablesTest, LookupTablesHoldTheirEntries) {
  // The variadic parameter has a different name from function to function, so code that reads it
  // has to go through this lookup.
  EXPECT_EQ(variadic_param_name("ANY_FN"), "array");
  EXPECT_EQ(variadic_param_name("ARRAY_CONCAT_FN"), "list_of_exprs");
  EXPECT_EQ(variadic_param_name("COALESCE_FN"), "values");
  // The table knows the _FN forms. A function outside it gives nullopt and no default name.
  EXPECT_EQ(variadic_param_name("CONCAT"), std::nullopt);
  // The sizes make an entry added or dropped by accident show up, even if it is not one of the
  // names checked here.
  EXPECT_EQ(_VARIADIC_PARAM_NAMES.size(), 9u);
  EXPECT_EQ(_VARIADIC_UNIFY_TYPES_FUNCS.size(), 3u);
  EXPECT_EQ(_ANNOTATION_EXEMPT_FUNCTIONS.size(), 13u);
  EXPECT_EQ(_ANNOTATION_PASSTHROUGH_FUNCTIONS.size(), 25u);
  EXPECT_EQ(_WINDOW_AGGREGATE_FUNCTIONS_FOR_PREDICATE.size(), 31u);
  EXPECT_TRUE(name_in(_ANNOTATION_EXEMPT_FUNCTIONS, "CARRY"));
  EXPECT_TRUE(name_in(_ANNOTATION_PASSTHROUGH_FUNCTIONS, "POTENTIAL-MACRO-OR-UDF"));
  EXPECT_FALSE(name_in(_WINDOW_AGGREGATE_FUNCTIONS_FOR_PREDICATE, "WF_RANK"));
  EXPECT_TRUE(is_operator_stylistic_form(shared::StylisticFormEnum::SPECIAL));
  EXPECT_FALSE(is_operator_stylistic_form(shared::StylisticFormEnum::CHAINED_OPERATOR));
  // A function without a stylistic form is not an operator, so callers can pass the optional value
  // on unchecked.
  EXPECT_FALSE(is_operator_stylistic_form(std::nullopt));
}

// ---------------------------------------------------------------------------------------------
// Catalogue operations

// Installs the stages' catalogue operations for one test and puts back what was there.
class OperationsScope {
public:
  OperationsScope() {
    // The registered operations are read before the two installs below, which would otherwise be
    // saved in place of the ones to put back.
    for (const char* name : kNames)
      previous_.emplace_back(name, datamodel::get_local_features_operation(name));
    install_inference_operations();
    install_layering_operations();
    // The layering loads features; the catalogue here holds all it needs. Which loaders the
    // build lacks is read once: a scope that ends puts back what it found, and a loader put
    // back in place of a missing one stands registered from then on.
    static const std::vector<const char*> missing = [] {
      std::vector<const char*> out;
      for (const char* name : {"load_features", "load_functions_in_local_function_registry"})
        if (!datamodel::has_local_features_operation(name))
          out.push_back(name);
      return out;
    }();
    // Does nothing and returns an empty value, which is enough because the tests define all their
    // features themselves.
    auto nothing = [](LocalFeatures&, const value::CallArgs&) { return Value(); };
    for (const char* name : missing)
      datamodel::register_local_features_operation(name, nothing);
  }
  ~OperationsScope() {
    // Each saved operation is moved back under its own name, so the scope can restore just once.
    for (auto& [name, op] : previous_)
      datamodel::register_local_features_operation(name, std::move(op));
  }
  // A copy would restore the same operations a second time, so copying is ruled out.
  OperationsScope(const OperationsScope&) = delete;
  OperationsScope& operator=(const OperationsScope&) = delete;

private:
  // The names that are saved and put back. A test that replaces an operation outside this list has
  // to restore it by hand.
  static constexpr const char* kNames[] = {
      "infer_attributes", "prime_transform_output_types",
      "prepare_query",    "compute_features_per_layer",
      "load_features",    "load_functions_in_local_function_registry"};
  std::vector<std::pair<std::string, datamodel::LocalFeaturesOperation>> previous_;
};

TEST_F(DriverTest, CatalogueOperationsRunThePass) {
  OperationsScope operations;
  add({.name = "TRANSFORM_U", .inference_mode = InferenceModeEnum::DYNAMIC});
  def("a", "VALUE", {{"value", Expression::LiteralBigint(1)}});
  def("b", "VALUE", {{"value", Expression::LiteralVarchar("x")}});
  def("tu", "TRANSFORM_U", {{"from", Expression::Identifier("b")}});

  // With debug mode on and an output stack named R, the pass leaves a record of its rounds, which
  // is read back below.
  shared::cv_debug_mode.assign(true);
  shared::set_output_data_stack("R");
  lf.infer_attributes({"a"});
  EXPECT_EQ(text(lf.at("a")->feature_type), "BIGINT");
  EXPECT_TRUE(lf.at("b")->feature_type->is_unknown());
  Value rounds =
      shared::cv_output_data.get().getitem(Value("R")).getitem(Value("inference_rounds"));
  // The first round records the types it added: a became BIGINT. b was not asked for and does not
  // appear.
  EXPECT_EQ(rounds.getitem(Value(0)).getitem(Value("types_gained")),
            Value::dict({{Value("a"), Value("BIGINT")}}));

  HandlerScope transforms("_infer_transforms", [](const InferenceContext& c) {
    return std::optional<InferenceResult>(c.r(scalar_type("DATE")));
  });
  // Takes no names: it finds the transform by itself and types what the transform reads, so b,
  // left unknown by the round above, becomes VARCHAR.
  lf.prime_transform_output_types();
  EXPECT_EQ(text(lf.at("tu")->feature_type), "DATE");
  EXPECT_EQ(text(lf.at("b")->feature_type), "VARCHAR");

  // Preparing the query types the final nodes, then hands back the layering of the plan.
  def("c", "VALUE", {{"value", Expression::LiteralBoolean(true)}});
  def("d", "VALUE", {{"value", Expression::Identifier("c")}});
  lf.set_final_nodes({"d"});
  // The operation returns a generic value that wraps the layering record, so the record has to be
  // taken out with object_as.
  Value layering = lf.prepare_query();
  // c is not a final node. It is typed because d reads it.
  EXPECT_EQ(text(lf.at("c")->feature_type), "BOOLEAN");
  auto record = layering.object_as<ComputeFeaturesPerLayerOutput>();
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->layer_for_feature_min.contains("d"));
}

// Preparation is run twice without reuse and twice with it. The first pair shows what a repeated
// run records, and the second has to match that while doing no new inference.
TEST_F(DriverTest, PreparationTakesTheLayeringKeptForItsQuestion) {
  OperationsScope operations;
  def("c", "VALUE", {{"value", Expression::LiteralBoolean(true)}});
  def("d", "VALUE", {{"value", Expression::Identifier("c")}});
  def("u", "UPPER", {{"s", Expression::LiteralVarchar("x")}});
  lf.set_final_nodes({"d"});
  shared::cv_debug_mode.assign(true);
  shared::set_output_data_stack("R");
  // The list may not exist yet, and then counts as empty.
  auto rounds = [] {
    Value r = shared::cv_output_data.get().getitem(Value("R")).getitem(Value("inference_rounds"));
    return r.is_list() ? r.items() : Value::List{};
  };
  // Cuts out the rounds recorded from `start` on, so that two preparations can be compared without
  // the history before them.
  auto since = [&](std::size_t start) {
    const Value::List all = rounds();
    return Value::list(Value::List(all.begin() + static_cast<std::ptrdiff_t>(start), all.end()));
  };
  // What a second preparation of the unchanged catalogue records.
  lf.prepare_query();
  const std::size_t first_end = rounds().size();
  // This run finds all types known, so what it records differs from the very first run. That makes
  // it the right measure for a reused one.
  lf.prepare_query();
  const Value second = since(first_end);

  // From here to the end of the test a layering is kept for this catalogue. The next preparation
  // fills it and the one after takes it.
  LayeringReuse reuse(lf);
  const Value first = lf.prepare_query();
  const std::size_t before = rounds().size();
  const std::size_t visits = visited_.size();
  const Value again = lf.prepare_query();
  // Compares the objects themselves and not their contents: the second call returns the very
  // layering that was kept.
  EXPECT_EQ(again.object_as<ComputeFeaturesPerLayerOutput>(),
            first.object_as<ComputeFeaturesPerLayerOutput>());
  EXPECT_EQ(visited_.size(), visits) << "nothing inferred again";
  // Taking the kept layering must still leave the same debug record as a real second run, so the
  // output does not reveal the shortcut.
  EXPECT_EQ(since(before), second);
  // The final nodes are part of the question a layering answers, so changing them leads to a new
  // one.
  lf.set_final_nodes({"d", "u"});
  EXPECT_NE(lf.prepare_query().object_as<ComputeFeaturesPerLayerOutput>(),
            first.object_as<ComputeFeaturesPerLayerOutput>())
      << "other final nodes";
}

// Counts in `runs` the inference rounds run from here on (the operation is restored by the
// test's OperationsScope).
void count_inference_rounds(int& runs) {
  // The current operation is copied before it is replaced, so the wrapper can hand the call on to
  // it.
  datamodel::LocalFeaturesOperation pass =
      datamodel::get_local_features_operation("infer_attributes");
  // The mark tells the catalogue that the pass just writes types in place. A finished round then
  // does not count as an edit that would unsettle its own result.
  datamodel::register_local_features_operation(
      "infer_attributes",
      [&runs, pass](LocalFeatures& c, const value::CallArgs& args) {
        // The count goes up only when the operation is really run, so a request the catalogue
        // answers by itself leaves it unchanged.
        ++runs;
        return pass(c, args);
      },
      datamodel::OperationEdits::TYPES_IN_PLACE);
}

// A round over features an earlier round left typed, with nothing edited since, is not run; an
// edit of any kind between the two rounds, a name the earlier round did not reach or another
// reading of feature literals makes the round run again, and it sees the edit.
TEST_F(DriverTest, ARoundOverSettledFeaturesRunsAgainAfterAnEdit) {
  OperationsScope operations;
  int runs = 0;
  count_inference_rounds(runs);
  // One case below registers its own rewrite_macros, which OperationsScope does not save.
  const datamodel::LocalFeaturesOperation saved_rewrite =
      datamodel::get_local_features_operation("rewrite_macros");
  // Turns c from a BOOLEAN into a VARCHAR literal through the feature pointer. The catalogue
  // cannot notice such a change by itself.
  auto text_value = [](LocalFeatures& c) {
    c.at("c")->feature_type = datamodel::unknown_type();
    c.at("c")->params.set("value", Expression::LiteralVarchar("x"));
  };
  // `edit` labels the case in failures, `apply` is what happens between the two rounds, and
  // `names` and `follow` are what the second round is asked.
  struct Case {
    const char* edit;
    std::function<void(LocalFeatures&)> apply;
    Strings names;
    bool follow;
    std::string type_of_d;
  };
  const Case cases[] = {
      {"the definition is replaced",
       [&](LocalFeatures& c) {
         // Replacing a definition goes through the catalogue, which takes note of the edit itself,
         // so no note_edit() is needed.
         c.set("c", datamodel::create_feature_or_raise(
                        {.name = "c",
                         .function = "VALUE",
                         .params = {{"value", Expression::LiteralVarchar("x")}}}));
         // d already has the type BOOLEAN, and a known type is kept. It has to be reset for the
         // second round to show the change in c.
         c.at("d")->feature_type = datamodel::unknown_type();
       },
       {"d"},
       false,
       "VARCHAR"},
      {"code outside an operation edits in place and says so",
       [&](LocalFeatures& c) {
         text_value(c);
         c.at("d")->feature_type = datamodel::unknown_type();
         // The edits above went through feature pointers, so this call is what makes the next
         // round run.
         c.note_edit();
       },
       {"d"},
       false,
       "VARCHAR"},
      {"an operation edits in place",
       [&](LocalFeatures& c) {
         datamodel::register_local_features_operation(
             "rewrite_macros", [&](LocalFeatures& lf, const value::CallArgs&) {
               text_value(lf);
               lf.at("d")->feature_type = datamodel::unknown_type();
               return Value();
             });
         // Running an operation registered without a mark counts as an edit, so the body need not
         // call note_edit().
         c.rewrite_macros();
       },
       {"d"},
       false,
       "VARCHAR"},
      {"a name the first round did not reach", [](LocalFeatures&) {}, {"d", "u"}, false, "BOOLEAN"},
      {"feature literals are followed", [](LocalFeatures&) {}, {"d"}, true, "BOOLEAN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    // The three features are defined anew for each case, so no edit or type from the case before
    // is carried over.
    def("c", "VALUE", {{"value", Expression::LiteralBoolean(true)}});
    def("d", "VALUE", {{"value", Expression::Identifier("c")}});
    def("u", "UPPER", {{"s", Expression::LiteralVarchar("x")}});
    lf.infer_attributes({"d"});
    const int first = runs;
    lf.infer_attributes({"d"});
    // c was no root of the first round but was typed on the way to d, so asking for it adds
    // nothing new.
    lf.infer_attributes({"c"}); // reached by the first round
    EXPECT_EQ(runs, first) << "nothing edited: answered at once";
    c.apply(lf);
    lf.infer_attributes(c.names, c.follow);
    // Exactly one more run: the cases without an edit run again because the request is wider or
    // reads literals differently, not because the types changed.
    EXPECT_EQ(runs, first + 1);
    EXPECT_EQ(text(lf.at("d")->feature_type), c.type_of_d);
  }
  datamodel::register_local_features_operation("rewrite_macros", saved_rewrite);
}

// A refresh sets the closure and the intermediary and isolated lists, which no round reads: a
// settled round stays settled across it. A refresh that edits more than that (a definition set,
// an edit said) makes the next round run, and it sees the edit.
TEST_F(DriverTest, ARefreshThatSetsOnlyTheClosureKeepsTheRoundSettled) {
  OperationsScope operations;
  int runs = 0;
  count_inference_rounds(runs);
  // Sets the three things a refresh may change without any effect on types, since the rules do not
  // read them.
  auto sets_closure = [](LocalFeatures& c) {
    c.set_closure(std::make_shared<datamodel::ClosurePartition>());
    c.intermediary_nodes = {"d"};
    c.isolated_features = {"c"};
  };
  // `runs_after` is the number of extra rounds expected after the refresh: 0 when the types are
  // still settled, 1 when something they rest on was edited.
  struct Case {
    const char* refresh;
    std::function<void(LocalFeatures&)> apply;
    int runs_after;
    std::string type_of_d;
  };
  const Case cases[] = {
      {"sets the closure and the lists", sets_closure, 0, "BOOLEAN"},
      {"sets nothing", [](LocalFeatures&) {}, 0, "BOOLEAN"},
      {"sets a definition",
       [&](LocalFeatures& c) {
         // The harmless settings come together with a real edit here, and must not hide it.
         sets_closure(c);
         c.set("c", datamodel::create_feature_or_raise(
                        {.name = "c",
                         .function = "VALUE",
                         .params = {{"value", Expression::LiteralVarchar("x")}}}));
         c.at("d")->feature_type = datamodel::unknown_type();
       },
       1, "VARCHAR"},
      {"edits in place and says so",
       [&](LocalFeatures& c) {
         c.at("c")->feature_type = datamodel::unknown_type();
         c.at("c")->params.set("value", Expression::LiteralVarchar("x"));
         c.at("d")->feature_type = datamodel::unknown_type();
         // Without this note the refresh would look like one that changed no definition, as the
         // edits above went through feature pointers.
         c.note_edit();
       },
       1, "VARCHAR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refresh);
    // The operation is registered again for each case, since it runs the edit of the case at hand.
    datamodel::register_local_features_operation("refresh",
                                                 [&](LocalFeatures& lf, const value::CallArgs&) {
                                                   c.apply(lf);
                                                   return Value();
                                                 });
    def("c", "VALUE", {{"value", Expression::LiteralBoolean(true)}});
    def("d", "VALUE", {{"value", Expression::Identifier("c")}});
    lf.infer_attributes({"d"});
    const int first = runs;
    lf.refresh();
    lf.infer_attributes({"d"});
    // The count is taken after the first round, so it shows just what the refresh caused.
    EXPECT_EQ(runs, first + c.runs_after);
    EXPECT_EQ(text(lf.at("d")->feature_type), c.type_of_d);
  }
}

} // namespace
} // namespace tarnvale::translator
