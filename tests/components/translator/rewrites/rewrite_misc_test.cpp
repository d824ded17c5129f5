// Bound values, bound feature definitions and element-at rewrites.
#include "components/translator/rewrites/rewrite_misc.h"

#include <gtest/gtest.h>

#include "components/translator/rewrites/rewrite_test_support.h"
#include "components/translator/translator_test_support.h"
#include "shared/exceptions.h"
#include "shared/utils.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using datamodel::FeaturePtr;
using datamodel::LocalFeatures;
using datamodel::RowField;
using datamodel::TypePtr;
using rewrite_testing::array_of;
using rewrite_testing::row_of;
using rewrite_testing::scalar;
using shared::LanguageEnum;
using testing_support::catalogue;
using testing_support::feature;
using value::Value;

class MiscRewritesTest : public testing_support::RequestTest {};

// The single value moves into a generated array feature, and the binding then points to that
// array. The entry bv has a parameter the rewrite does not carry over and no nested, while bn
// brings its own nested, which must survive.
TEST_F(MiscRewritesTest, BindValueBecomesBindValuesOverAOneElementArray) {
  const datamodel::ExprPtr nested = Expression::LiteralBoolean(true);
  LocalFeatures lf = catalogue({
      feature("x", "INPUT"),
      feature("bv", "BIND_VALUE",
              {{"value", Expression::LiteralBigint(5)},
               {"features", Expression::IdentifierList({"x"})},
               {"extra", Expression::LiteralBigint(1)}}),
      feature("bn", "BIND_VALUE",
              {{"value", Expression::LiteralBigint(6)},
               {"features", Expression::IdentifierList({"x"})},
               {"nested", nested}}),
  });
  rewrite_bind_value(lf);
  // The array's name is derived from the name of the binding, so it is the same on each run and
  // the test can work it out.
  const std::string array = "UNNAMED_FEATURE_" + shared::alphanum_hash(std::string_view("bv"));
  ASSERT_TRUE(lf.contains(array));
  EXPECT_EQ(lf.get(array)->function, "ARRAY_CONSTRUCTOR");
  EXPECT_EQ(lf.get(array)->param("expressions")->get_inner_exprs()->size(), 1u);
  const FeaturePtr bv = lf.get("bv");
  EXPECT_EQ(bv->function, "BIND_VALUES");
  // The exact list and order are checked: value has gone into the array, extra is dropped, and the
  // missing nested has been filled in, with false as its default.
  EXPECT_EQ(bv->params.keys(),
            (std::vector<std::string>{"array", "features", "ordinality", "scalar", "nested"}));
  EXPECT_EQ(bv->param("array")->get_value_str(), array);
  EXPECT_FALSE(bv->param("ordinality")->get_value_bool());
  EXPECT_TRUE(bv->param("scalar")->get_value_bool());
  EXPECT_FALSE(bv->param("nested")->get_value_bool());
  EXPECT_EQ(lf.get("bn")->param("nested"), nested);
  // A second run must find nothing to do. The bindings are BIND_VALUES by now, so no further array
  // may be added.
  const std::size_t size = lf.size();
  rewrite_bind_value(lf);
  EXPECT_EQ(lf.size(), size);
}

class BoundDefinitionsTest : public MiscRewritesTest {
protected:
  void SetUp() override {
    // The base set-up runs first, and the replacement operation is registered after it.
    MiscRewritesTest::SetUp();
    // The inference stands in for the array's element type.
    datamodel::register_local_features_operation(
        "infer_attributes", [this](LocalFeatures& lf, const value::CallArgs& args) {
          // The first argument is the list of feature names to infer. Each one is recorded and
          // given the type the test has chosen, which is where the rewrite then finds it.
          for (const auto& n : args.args[0].iterate()) {
            inferred.push_back(n.as_str());
            lf.get(n.as_str())->feature_type = element_array;
          }
          return Value();
        });
  }
  // This is the type of the array feature as a whole, not of one element. A test sets it before
  // the rewrite, and may set a plain scalar to play a feature that is no array.
  TypePtr element_array;
  // Names passed to the inference, in call order, so tests can check whether it ran and for what.
  std::vector<std::string> inferred;
};

// The array is empty, so its type can come only from the replaced inference. The order of the
// bound names matters, because each is matched by position to a field of the array's row.
LocalFeatures bound_catalogue(const std::vector<std::string>& bound) {
  return catalogue({
      feature("arr", "ARRAY_CONSTRUCTOR", {{"expressions", Expression::IdentifierList({})}}),
      feature("a", "ABS"),
      feature("b", "ABS"),
      feature("c", "ABS"),
      feature("in", "INPUT"),
      feature("bind", "BIND_VALUES",
              {{"array", Expression::Identifier("arr")},
               {"features", Expression::IdentifierList(bound)}}),
  });
}

TEST_F(BoundDefinitionsTest, BoundIntermediariesBecomeInputsOfTheArrayTypes) {
  element_array =
      array_of(row_of({RowField("p", scalar("BIGINT")), RowField("q", scalar("DATE"))}));
  // By position, a takes p and becomes BIGINT. The next name, in, falls on q but is already an
  // INPUT and stays untouched, c is third, and missing has no feature to rewrite.
  LocalFeatures lf = bound_catalogue({"a", "in", "c", "missing"});
  rewrite_bound_feature_definitions(lf);
  // Two features need a type, but the array is inferred only once.
  EXPECT_EQ(inferred, std::vector<std::string>{"arr"});
  EXPECT_EQ(lf.get("a")->function, "INPUT");
  EXPECT_EQ(lf.get("a")->param("type")->get_value_type()->serialize(LanguageEnum::QUELM), "BIGINT");
  EXPECT_EQ(lf.get("in")->params.size(), 0u);
  // The third position is past the two fields: the whole row.
  EXPECT_TRUE(lf.get("c")->param("type")->get_value_type()->is_row());

  // With scalar elements there are no fields to count through, so b in second position gets the
  // same VARCHAR.
  element_array = array_of(scalar("VARCHAR"));
  LocalFeatures scalars = bound_catalogue({"a", "b"});
  rewrite_bound_feature_definitions(scalars);
  EXPECT_EQ(scalars.get("b")->param("type")->get_value_type()->serialize(LanguageEnum::QUELM),
            "VARCHAR");

  // Not an array: passed over.
  element_array = scalar("BIGINT");
  LocalFeatures not_array = bound_catalogue({"a"});
  // Strict mode does not turn this case into an error.
  rewrite_bound_feature_definitions(not_array, true);
  EXPECT_EQ(not_array.get("a")->function, "ABS");
}

TEST_F(BoundDefinitionsTest, StrictModeAsksForAnInputDefinition) {
  // The array is known but its element type is not, so there is nothing to write into an INPUT for
  // a. In strict mode this is reported to the user, with the definition to add.
  element_array = array_of(datamodel::unknown_type());
  LocalFeatures lf = bound_catalogue({"a"});
  try {
    rewrite_bound_feature_definitions(lf, true);
    FAIL();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "BOUND-FEATURE-NOT-INPUT");
    EXPECT_EQ(e.message, "Feature 'a' is bound but not defined as INPUT. When binding an "
                         "intermediary feature, you must explicitly define it as an INPUT. Add "
                         "this definition: a := INPUT(<TYPE OF YOUR INPUT>)");
  }
  // Inputs, bindings and inline arrays cause no inference.
  inferred.clear();
  LocalFeatures quiet = bound_catalogue({"in", "missing"});
  rewrite_bound_feature_definitions(quiet, true);
  EXPECT_TRUE(inferred.empty());
}

// The array is looked up through the index: both features name idx, whose base is arr. The stale
// base on e1 is overwritten, and e2, which has none, gains one.
TEST_F(MiscRewritesTest, ElementAtKnowsTheArrayOfItsIndex) {
  LocalFeatures lf = catalogue({
      feature("idx", "INDEX_UNIQUE", {{"base", Expression::Identifier("arr")}}),
      feature("e1", "ELEMENT_AT_KEY",
              {{"index", Expression::Identifier("idx")}, {"base", Expression::Identifier("old")}}),
      feature("e2", "ELEMENTS_AT_KEY", {{"index", Expression::Identifier("idx")}}),
  });
  rewrite_element_at_key_or_keys(lf);
  EXPECT_EQ(lf.get("e1")->param("base")->get_value_str(), "arr");
  EXPECT_EQ(lf.get("e2")->param("base")->get_value_str(), "arr");
  // Without an index the array cannot be found. This is raised as an ApplicationException, not as
  // the UserException used for faults in a user's definitions.
  LocalFeatures broken = catalogue({feature("e", "ELEMENT_AT_KEY", {})});
  EXPECT_THROW(rewrite_element_at_key_or_keys(broken), shared::ApplicationException);
}

} // namespace
} // namespace tarnvale::translator
