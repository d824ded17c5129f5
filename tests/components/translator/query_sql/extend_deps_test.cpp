// The dependency slices and the standalone inner catalogue that EXTEND and RELATED bodies compile
// with, over parsed catalogues; and the base-row helpers of the EXTEND stage.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "components/parser/parser_native.h"
#include "components/translator/antlr.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/query_sql/extend.h"
#include "components/translator/translator_test_support.h"
#include "datamodel/types/Type.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {
namespace {

using Names = std::vector<std::string>;

// Runs query text through the real parser and feature extraction, so the tests work on catalogues
// with the binders that the FOR clause produces. A parse failure is thrown with its message, which
// fails the calling test at once instead of leaving it with an empty catalogue.
datamodel::LocalFeaturesPtr parsed(const std::string& text) {
  auto result = parser::parse_actions(text, {});
  if (result.is_failure())
    throw std::runtime_error(std::string("parse: ") + result.failure_error().what());
  parser::AntlrActions actions = result.unwrap();
  auto lf =
      get_feature_details_from_antlr_actions(actions, value::Value::dict(), true).local_features;
  // The target has to be set on the outer catalogue, because the standalone test expects the inner
  // catalogue to report DUCKDB without naming it again.
  lf->set_compilation_target(shared::LanguageEnum::DUCKDB, shared::SqlEmitter::JINJA);
  return lf;
}

// The query text gives binders no name, so a test finds one by what it binds: the first binder
// function whose "features" parameter lists the wanted name. The comparison is exact, hence "UID"
// in upper case for the query's uid. An empty result means no binder was found, which callers
// assert against before using the name.
std::string binder_of(const LocalFeatures& lf, const std::string& bound) {
  for (const auto& [name, feature] : lf.iter_all())
    if (feature->function && _BINDER_FUNCTIONS().contains(*feature->function))
      for (auto items = feature->param("features")->get_inner_exprs(&lf); const auto& e : *items)
        if (e->get_value_str() == bound)
          return name;
  return "";
}

bool holds(const LocalFeatures& lf, const std::string& name) {
  return lf.contains(name);
}

class ExtendDepsTest : public testing_support::RequestTest {
protected:
  // The functions are registered once for the whole suite, before any query is parsed. The plain
  // ExtendDeps tests below parse no query and so do without this fixture.
  static void SetUpTestSuite() { functions::register_catalogue(); }
};

// Two chains that do not touch: uid leads to score and total, other leads to unrelated. A slice
// for one chain that holds anything of the other has therefore taken too much.
constexpr const char* kQuery = R"(
WITH
    uid := INPUT(BIGINT),
    other := INPUT(BIGINT),
    score := uid * 2,
    unrelated := other + 1,
    total := SUM(score) GROUP BY uid
SELECT score, unrelated, total
FOR
    uid := BIND_VALUES(ARRAY[1, 2]),
    other := BIND_VALUE(3)
;
)";

// SCORE is uid * 2, so its slice needs SCORE, UID and the binder of UID. The binder is not reached
// through SCORE's expression; it points at UID through its own parameter and has to be added from
// that side.
TEST_F(ExtendDepsTest, SliceHoldsTheBodyAndTheBindersOfWhatItNeeds) {
  auto lf = parsed(kQuery);
  const std::string uid_binder = binder_of(*lf, "UID");
  ASSERT_FALSE(uid_binder.empty());
  auto slice = get_local_features_dependencies_extend("SCORE", *lf);
  EXPECT_TRUE(holds(*slice, "SCORE"));
  EXPECT_TRUE(holds(*slice, "UID"));
  EXPECT_TRUE(holds(*slice, uid_binder));
  EXPECT_FALSE(holds(*slice, "OTHER"));
  EXPECT_FALSE(holds(*slice, "UNRELATED"));
  EXPECT_FALSE(holds(*slice, binder_of(*lf, "OTHER")));
  // The catalogue's own objects, in the catalogue's order.
  EXPECT_EQ(slice->get("SCORE"), lf->get("SCORE"));
  // UID is known to be present from the checks above, so a smaller position really means that the
  // input comes before the feature computed from it.
  const Names keys = slice->features.keys();
  EXPECT_LT(std::find(keys.begin(), keys.end(), "UID") - keys.begin(),
            std::find(keys.begin(), keys.end(), "SCORE") - keys.begin());

  // A binder of a feature the stage binds itself stays out.
  auto own = get_local_features_dependencies_extend("SCORE", *lf, {"UID"});
  // The input itself stays in the slice, since SCORE still reads it; the third argument drops just
  // the binding.
  EXPECT_TRUE(holds(*own, "UID"));
  EXPECT_FALSE(holds(*own, uid_binder));
}

// The listing of bindings is kept between the stages that ask for it: each change of the
// catalogue, counted or made in place on a binding, gives the listing of the catalogue as it now
// is.
TEST_F(ExtendDepsTest, BinderListingFollowsTheCatalogue) {
  using Listing = std::vector<std::pair<FeatureName, std::vector<FeatureName>>>;
  // The reference answer: a fresh walk over the catalogue with nothing kept between calls. Binders
  // come in catalogue order and the bound names in parameter order, and the comparison is
  // sensitive to both.
  auto walked = [](const LocalFeatures& lf) {
    Listing out;
    for (const auto& [name, feature] : lf.iter_all())
      if (feature && feature->function && _BINDER_FUNCTIONS().contains(*feature->function)) {
        std::vector<FeatureName> bound;
        for (auto items = feature->param("features")->get_inner_exprs(&lf); const auto& e : *items)
          bound.push_back(e->get_value_str());
        out.emplace_back(name, std::move(bound));
      }
    return out;
  };
  // The change receives the binder's name as an argument because it is known only after the query
  // has been parsed.
  struct Case {
    const char* change;
    std::function<void(LocalFeatures&, const std::string& uid_binder)> apply;
  };
  const Case kCases[] = {
      {"nothing", [](LocalFeatures&, const std::string&) {}},
      {"a binding added",
       [](LocalFeatures& lf, const std::string& uid_binder) {
         // Registered under a second name through set(), so the listing must gain an entry that
         // binds OTHER.
         FeaturePtr copy = lf.get(uid_binder)->model_copy();
         copy->params.set("features", datamodel::feature_names_to_expr({"OTHER"}));
         lf.set("SECOND_BINDER", copy);
       }},
      {"a binding dropped",
       [](LocalFeatures& lf, const std::string& uid_binder) { lf.pop(uid_binder); }},
      {"a binding's names replaced in place, no edit counted",
       [](LocalFeatures& lf, const std::string& uid_binder) {
         // The binding is changed through its pointer and the catalogue's own set() is not called.
         // A listing kept by edit count alone would still show UID without OTHER.
         lf.get(uid_binder)
             ->params.set("features", datamodel::feature_names_to_expr({"UID", "OTHER"}));
       }},
      {"a binding's function changed in place, no edit counted",
       [](LocalFeatures& lf, const std::string& uid_binder) {
         // VALUE is not a binder function, so the entry must disappear from the listing although
         // the feature stays in the catalogue.
         lf.get(uid_binder)->function = "VALUE";
       }},
      {"a binding replaced without an edit counted",
       [](LocalFeatures& lf, const std::string& uid_binder) {
         FeaturePtr copy = lf.get(uid_binder)->model_copy();
         copy->function = "VALUE";
         // This writes to the inner map directly, past the catalogue's set(), so the object behind
         // the name is new while no edit is counted.
         lf.features.set(uid_binder, copy);
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.change);
    // Parsed anew for each case, because the changes alter the catalogue and must not reach the
    // next case.
    auto lf = parsed(kQuery);
    const std::string uid_binder = binder_of(*lf, "UID");
    ASSERT_FALSE(uid_binder.empty());
    // The listing has to be asked for before the change is applied. Without this first call
    // nothing would be kept yet, and a stale answer could not show up afterwards.
    const Listing first = _extend_on_iter_binders(*lf);
    EXPECT_EQ(first, walked(*lf));
    EXPECT_EQ(_extend_on_iter_binders(*lf), first);
    c.apply(*lf, uid_binder);
    EXPECT_EQ(_extend_on_iter_binders(*lf), walked(*lf));
    // A copy lists its own bindings.
    auto copy = lf->clone();
    // The copy loses a binding and is listed first; the original is then listed again to show that
    // the copy's listing did not take the place of its own.
    copy->pop(binder_of(*copy, "OTHER"));
    EXPECT_EQ(_extend_on_iter_binders(*copy), walked(*copy));
    EXPECT_EQ(_extend_on_iter_binders(*lf), walked(*lf));
  }
}

TEST_F(ExtendDepsTest, StandaloneCatalogueUnnestsBinders) {
  auto lf = parsed(kQuery);
  const std::string uid_binder = binder_of(*lf, "UID");
  // The binder is not among the requested names; it must come in because SCORE and TOTAL rest on
  // UID.
  auto standalone =
      build_standalone_inner_features_for_aggregation({"TOTAL", "SCORE"}, *lf, {}, "test");
  EXPECT_TRUE(standalone->for_cross);
  EXPECT_EQ(standalone->get_language(), shared::LanguageEnum::DUCKDB);
  ASSERT_TRUE(holds(*standalone, uid_binder));
  // The "nested" parameter is false on the inner binder, and the inequality below shows that this
  // was set on a separate object, not on the one the outer query still uses.
  EXPECT_FALSE(standalone->get(uid_binder)->param("nested")->get_value_bool());
  // The outer catalogue keeps its own binder untouched.
  EXPECT_NE(standalone->get(uid_binder), lf->get(uid_binder));
  EXPECT_TRUE(standalone->additional_dependencies.empty());

  // An empty request gives an empty catalogue rather than a null pointer, still marked for_cross.
  auto empty = build_standalone_inner_features_for_aggregation({}, *lf, {}, "test");
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_TRUE(empty->for_cross);
  EXPECT_TRUE(empty->additional_dependencies.empty());
}

TEST(ExtendDeps, PassThroughWithoutAddedOverlap) {
  const Names carried = {"a", "b", "a", "c"};
  EXPECT_EQ(pass_through_features_excluding_added_overlap(carried, {}), carried);
  // Both occurrences of "a" go, the rest keep their order, and "x", which was not carried, has no
  // effect. With nothing added, the duplicate "a" is kept.
  EXPECT_EQ(pass_through_features_excluding_added_overlap(carried, {"a", "x"}), (Names{"b", "c"}));
}

TEST(ExtendDeps, ColumnSuffixIsTheDigestOfTheName) {
  EXPECT_EQ(_extend_col_suffix("f"), _extend_col_suffix("f"));
  EXPECT_NE(_extend_col_suffix("f"), _extend_col_suffix("F"));
  // The suffix is sixteen upper-case hexadecimal digits, is the same for equal names and differs
  // between "f" and "F".
  const std::string s = _extend_col_suffix("ext");
  ASSERT_EQ(s.size(), 16u);
  EXPECT_TRUE(std::all_of(s.begin(), s.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }));
}

// A carried value loses every entity annotation, at any depth, and the value it was taken from
// keeps its own; the parts without one are the original's.
TEST(ExtendDeps, CarriedValueTypeDropsEntities) {
  struct Case {
    const char* type;
    const char* carried;
  };
  const Case cases[] = {
      {"BIGINT", "BIGINT"},
      {"BIGINT#USERS", "BIGINT"},
      {"ROW(a BIGINT#USERS, b VARCHAR)", "ROW(a BIGINT, b VARCHAR)"},
      {"ARRAY<ROW(a BIGINT, b ROW(c BIGINT#ORDERS))>", "ARRAY<ROW(a BIGINT, b ROW(c BIGINT))>"},
      {"ARRAY<BIGINT#USERS>", "ARRAY<BIGINT>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const datamodel::TypePtr type = datamodel::deserialize_type(c.type);
    // Serialized before the call so that a change made in place to the source type would be
    // noticed at the end of the loop.
    const std::string before = type->serialize(shared::LanguageEnum::QUELM);
    const datamodel::TypePtr carried = carried_value_type(type);
    // The expected type is parsed and serialized the same way, so the comparison does not hang on
    // spacing or bracket style.
    EXPECT_EQ(carried->serialize(shared::LanguageEnum::QUELM),
              datamodel::deserialize_type(c.carried)->serialize(shared::LanguageEnum::QUELM));
    EXPECT_EQ(type->serialize(shared::LanguageEnum::QUELM), before);
  }
  EXPECT_EQ(carried_value_type(nullptr), nullptr);
  // A row without annotations is carried as it is; of an annotated row, the fields without one
  // are shared.
  const datamodel::TypePtr plain = datamodel::deserialize_type("ROW(a BIGINT, b ROW(c VARCHAR))");
  // Pointer equality: with nothing to strip, the very same object comes back. In the annotated row
  // below, field b is shared and field a, which loses #USERS, is a new object.
  EXPECT_EQ(carried_value_type(plain), plain);
  const datamodel::TypePtr marked = datamodel::deserialize_type("ROW(a BIGINT#USERS, b BIGINT)");
  const datamodel::TypePtr carried = carried_value_type(marked);
  EXPECT_EQ(carried->get_row_inner_type().items()[1], marked->get_row_inner_type().items()[1]);
  EXPECT_NE(carried->get_row_inner_type().items()[0], marked->get_row_inner_type().items()[0]);
}

// An array whose elements are not rows has its own code and a hint at ZIP(), while a scalar gets
// the general code. The first argument is placed in the message after "when defining".
TEST(ExtendDeps, BaseTypeErrors) {
  struct Case {
    const char* type;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"ARRAY<BIGINT>", "EXTEND-BASE-TYPE-ERROR-ARRAY",
       "EXTEND() base must be ROW or ARRAY(ROW(...)) when defining feature b; got ARRAY<BIGINT>. "
       "Use ZIP() to build an array of rows from parallel arrays."},
      {"BIGINT", "EXTEND-BASE-TYPE-ERROR",
       "EXTEND() base must be ROW or ARRAY(ROW(...)) when defining feature b; got BIGINT."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    try {
      _raise_extend_base_must_be_row_or_array("feature b", datamodel::deserialize_type(c.type));
      // Reached when the call returns normally, so a missing exception fails the test instead of
      // passing unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.message, c.message);
    }
  }
}

} // namespace
} // namespace tarnvale::translator
