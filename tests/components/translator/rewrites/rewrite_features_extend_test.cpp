// The EXTEND rewrite over parsed and typed catalogues: the lookup feature of each base and the
// EXTRACT form of each member, the lookups of members binding other pairs, the ON form, the errors
// raised before anything is compiled; and the output type EXTEND features get.
#include "components/translator/rewrites/rewrite_features_extend.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <stdexcept>

#include "components/parser/parser_native.h"
#include "components/registry/features.h"
#include "components/translator/antlr.h"
#include "components/translator/eval_strategy.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/inference.h"
#include "components/translator/inference_rules.h"
#include "components/translator/query_sql/extend.h"
#include "components/translator/rewrites/rewrite_features_agg_full_table.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "shared/request_context.h"
#include "shared/utils.h"

namespace tarnvale::translator {
namespace {

using datamodel::ExprPtr;
using datamodel::LocalFeaturesPtr;
using shared::LanguageEnum;
using Names = std::vector<std::string>;

class ExtendRewriteTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override {
    scope_ = std::make_unique<shared::ContextScope>(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    install_inference_operations();
    saved_hooks_ = inference_stage_hooks();
    for (const auto& [name, rule] : inference_rules())
      saved_handlers_.emplace_back(std::string(name), set_inference_handler(name, rule));
    install_eval_strategy_predicates();
    install_extend_inference_hooks();
  }
  void TearDown() override {
    for (auto& [name, handler] : saved_handlers_)
      set_inference_handler(name, std::move(handler));
    set_inference_stage_hooks(std::move(saved_hooks_));
    scope_.reset();
  }

  static LocalFeaturesPtr parsed(const std::string& text) {
    auto result = parser::parse_actions(text, {});
    if (result.is_failure())
      throw std::runtime_error(std::string("parse: ") + result.failure_error().what());
    parser::AntlrActions actions = result.unwrap();
    auto lf =
        get_feature_details_from_antlr_actions(actions, value::Value::dict(), true).local_features;
    lf->set_compilation_target(LanguageEnum::DUCKDB, shared::SqlEmitter::JINJA);
    return lf;
  }
  static LocalFeaturesPtr typed(const std::string& text) {
    auto lf = parsed(text);
    compute_local_features_with_inferred_attributes(lf->keys(), *lf, true);
    return lf;
  }

  std::unique_ptr<shared::ContextScope> scope_;
  InferenceStageHooks saved_hooks_;
  std::vector<std::pair<std::string, InferenceHandler>> saved_handlers_;
};

Names values(const ExprPtr& e, LocalFeatures& lf) {
  Names out;
  for (auto items = e->get_inner_exprs(&lf); const auto& item : *items) {
    const value::Value v = item->get_value();
    out.push_back(v.is_none() ? "<none>" : v.str());
  }
  return out;
}

constexpr const char* kShared = R"(
WITH
    user_id := INPUT(BIGINT),
    score := user_id * 10,
    bonus := user_id + 1,
    base := ROW(7 AS uid, 'a' AS name),
    unrelated := 5
SELECT
    one := EXTEND(base WITH score AS s VIA uid BIND TO user_id),
    two := EXTEND(base WITH score AS s2, bonus VIA UID BIND TO user_id)
;)";

TEST_F(ExtendRewriteTest, OneLookupPerBaseAndAnExtractPerMember) {
  auto lf = typed(kShared);
  const std::vector<FeatureName> before = lf->keys();
  rewrite_features_extend(*lf);
  const std::string lookup = "EXTEND_" + shared::alphanum_hash(value::Value("BASE"));
  ASSERT_TRUE(lf->contains(lookup));
  const auto& l = *lf->get(lookup);
  EXPECT_EQ(*l.function, "EXTEND");
  EXPECT_EQ(l.params.keys(),
            (Names{"base", "features", "as_fields", "binding_fields", "binding_features",
                   "on_fields", "on_condition", "on_outer_keys", "catalog"}));
  EXPECT_EQ(values(l.param("features"), *lf), (Names{"SCORE", "BONUS"}));
  EXPECT_EQ(values(l.param("as_fields"), *lf),
            (Names{feature_to_feature_ref("SCORE"), feature_to_feature_ref("BONUS")}));
  // The members share their binding pairs (field names upper-cased), which the lookup holds once.
  EXPECT_EQ(values(l.param("binding_fields"), *lf), (Names{"UID"}));
  EXPECT_EQ(values(l.param("binding_features"), *lf), (Names{"USER_ID"}));
  // The catalogue as it stood before the rewrite: the members as EXTEND features.
  Names held;
  for (auto items = l.param("catalog")->get_inner_exprs(lf.get()); const auto& e : *items)
    held.push_back(e->get_value_feature_name().value_or("?"));
  EXPECT_EQ(held, before);

  for (const char* member : {"ONE", "TWO"}) {
    SCOPED_TRACE(member);
    const auto& m = *lf->get(member);
    EXPECT_EQ(*m.function, "EXTRACT");
    EXPECT_EQ(m.param("base")->get_value_str(), lookup);
    EXPECT_EQ(m.param("mode")->get_value_str(), "FUNCTION");
  }
  const auto& two = *lf->get("TWO");
  EXPECT_EQ(values(two.param("fields"), *lf), (Names{"UID", "NAME", feature_to_feature_ref("SCORE"),
                                                     feature_to_feature_ref("BONUS")}));
  EXPECT_EQ(values(two.param("as_fields"), *lf), (Names{"UID", "NAME", "S2", "BONUS"}));
  EXPECT_EQ(two.param("positions")->get_inner_exprs(lf.get())->size(), 4u);
}

// Each step of a chain extracts its whole row: its base's fields and the one it adds, under their
// own names and at no position. A step's lists are held as the step before's and the field it
// adds, past any length of chain, and read as the whole row all the same.
TEST_F(ExtendRewriteTest, AChainsExtractionsListEveryFieldOfTheirRows) {
  constexpr int kSteps = 70;
  std::string q = "WITH user_id := INPUT(BIGINT), score := user_id * 10, base := ROW(7 AS uid, "
                  "'a' AS name)";
  for (int i = 1; i <= kSteps; ++i)
    q += ", e" + std::to_string(i) + " := EXTEND(" +
         (i == 1 ? "base" : "e" + std::to_string(i - 1)) + " WITH score AS s" + std::to_string(i) +
         " VIA uid BIND TO user_id)";
  auto lf = typed(q + " SELECT e" + std::to_string(kSteps) + ";");
  rewrite_features_extend(*lf);
  Names row = {"UID", "NAME"};
  int extending = 0;
  for (int i = 1; i <= kSteps; ++i) {
    SCOPED_TRACE(i);
    row.push_back("S" + std::to_string(i));
    const auto& step = *lf->get("E" + std::to_string(i));
    ASSERT_EQ(*step.function, "EXTRACT");
    EXPECT_EQ(values(step.param("fields"), *lf), row);
    EXPECT_EQ(values(step.param("as_fields"), *lf), row);
    EXPECT_EQ(values(step.param("positions"), *lf), Names(row.size(), "<none>"));
    for (const char* param : {"fields", "positions"}) {
      const auto* list = step.param(param)->as_array_constructor();
      ASSERT_TRUE(list);
      EXPECT_TRUE(list->names_nothing());
      extending += list->extends_another();
    }
  }
  EXPECT_GE(extending, 2 * (kSteps - 3));
}

// Members of one base that bind other pairs, or aggregate where the other does not, each get a
// lookup of their own.
TEST_F(ExtendRewriteTest, OtherBindingsOrKindsOnOneBaseGetLookupsOfTheirOwn) {
  auto lf = typed(R"(
WITH
    user_id := INPUT(BIGINT), product_id := INPUT(BIGINT), amount := INPUT(BIGINT),
    score := user_id * 10,
    user_total := SUM(amount) GROUP BY user_id,
    product_total := SUM(amount) GROUP BY product_id,
    base := ROW(7 AS uid, 8 AS pid)
SELECT
    plain := EXTEND(base WITH score AS s VIA uid BIND TO user_id),
    users := EXTEND(base WITH user_total AS t VIA uid BIND TO user_id),
    again := EXTEND(base WITH user_total AS t2 VIA UID BIND TO user_id),
    products := EXTEND(base WITH product_total AS t VIA pid BIND TO product_id)
FOR NESTED (user_id, product_id, amount) := BIND_VALUES(ARRAY[ROW(7, 8, 1)])
;)");
  rewrite_features_extend(*lf);
  auto lookup_of = [&](const char* member) {
    return lf->get(member)->param("base")->get_value_str();
  };
  EXPECT_EQ(lookup_of("USERS"), lookup_of("AGAIN"));
  const std::set<std::string> lookups = {lookup_of("PLAIN"), lookup_of("USERS"),
                                         lookup_of("PRODUCTS")};
  ASSERT_EQ(lookups.size(), 3u);
  const auto& products = *lf->get(lookup_of("PRODUCTS"));
  EXPECT_EQ(values(products.param("features"), *lf), (Names{"PRODUCT_TOTAL"}));
  EXPECT_EQ(values(products.param("binding_fields"), *lf), (Names{"PID"}));
  EXPECT_EQ(values(products.param("binding_features"), *lf), (Names{"PRODUCT_ID"}));
  EXPECT_EQ(values(lf->get(lookup_of("USERS"))->param("features"), *lf), (Names{"USER_TOTAL"}));
  EXPECT_EQ(values(lf->get(lookup_of("PLAIN"))->param("features"), *lf), (Names{"SCORE"}));
  // The lookups of one rewrite read one snapshot of the catalogue, and hold one list of it.
  for (const char* member : {"PLAIN", "USERS"})
    EXPECT_EQ(lf->get(lookup_of(member))->param("catalog"), products.param("catalog")) << member;
}

TEST_F(ExtendRewriteTest, ACatalogueWithoutExtendIsLeftAlone) {
  auto lf = typed("WITH a := 1 SELECT b := a + 1;");
  const auto before = lf->keys();
  rewrite_features_extend(*lf);
  EXPECT_EQ(lf->keys(), before);
}

shared::UserException rewrite_error(LocalFeatures& lf) {
  try {
    rewrite_features_extend(lf);
  } catch (const shared::UserException& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return shared::UserException("", "");
}

TEST_F(ExtendRewriteTest, GroupErrorsBeforeAnythingCompiles) {
  // Typing the EXTEND refuses the binding already; the rewrite, given the catalogue with only
  // the EXTEND's arguments typed, refuses it alike.
  const std::string short_binding = R"(
WITH user_id := INPUT(BIGINT), score := user_id * 10, base := ROW(7 AS uid, 'a' AS name)
SELECT ext := EXTEND(base WITH score AS s VIA uid, name BIND TO user_id);)";
  const std::string counts_message =
      "EXTEND() BIND TO requires the same number of fields and features; got 2 fields and 1 "
      "features. Each EXTEND() pairs its own VIA fields with its own BIND TO features, one to "
      "one, when defining feature EXT.";
  try {
    typed(short_binding);
    ADD_FAILURE() << "typed";
  } catch (const shared::UserException& typing) {
    EXPECT_EQ(typing.code, "EXTEND-WRONG-BINDING");
    EXPECT_EQ(typing.message, counts_message);
  }
  auto counts = parsed(short_binding);
  compute_local_features_with_inferred_attributes({"USER_ID", "SCORE", "BASE"}, *counts, true);
  auto e = rewrite_error(*counts);
  EXPECT_EQ(e.code, "EXTEND-WRONG-BINDING");
  EXPECT_EQ(e.message, counts_message);

  // An INPUT that neither a BIND TO feature nor a FOR binding reaches, reported at the feature
  // that reads the EXTEND, with the binding to add as hint.
  auto unreached = typed(R"(
WITH user_id := INPUT(BIGINT), other := INPUT(BIGINT), score := user_id * other,
    base := ROW(7 AS uid)
SELECT
    ext := EXTEND(base WITH score AS s VIA uid BIND TO user_id)
;)");
  e = rewrite_error(*unreached);
  EXPECT_EQ(e.code, "EXTEND-UNRESOLVABLE-DEPENDENCY-PATH");
  EXPECT_EQ(e.message,
            "EXTEND requires every INPUT dependency of the features being added to be reachable "
            "from VIA ... BIND TO ... bindings or from FOR-clause bindings; got unbound INPUT "
            "OTHER, and no INPUT features are bound in FOR yet. Provide the missing INPUT bindings "
            "via BIND_SQL, BIND_VALUES, or BIND_COLUMNS in FOR when defining feature EXT.");
  EXPECT_EQ(e.extensions.as_dict().get(value::Value("hint")).str(),
            "Add OTHER := BIND_SQL(...) (or BIND_VALUES / BIND_COLUMNS) to FOR.");
  ASSERT_TRUE(e.location && !e.location->empty());
  EXPECT_EQ(e.location->front().line, 5); // the leading blank line counts

  // A base that is no row: the type as the query language writes it.
  auto scalar = parsed("WITH x := INPUT(BIGINT), b := 5 SELECT ex := EXTEND(b WITH x AS y);");
  scalar->get("B")->feature_type = datamodel::deserialize_type("BIGINT");
  e = rewrite_error(*scalar);
  EXPECT_EQ(e.code, "EXTEND-WRONG-BASE");
  EXPECT_EQ(e.message, "EXTEND() base must be a ROW or ARRAY of ROW; got BIGINT.");
}

// Inference pairs each entity that one base field and one input carry; an entity two base fields
// carry gives no pair and is reported in one warning (its input is bound in FOR here).
TEST_F(ExtendRewriteTest, InferredBindingsPairOneToOneEntities) {
  auto lf = typed(R"(
WITH
    user_id := INPUT(BIGINT#USERS),
    shop_id := INPUT(BIGINT#SHOPS),
    score := UNSAFE_CAST(user_id AS BIGINT) * UNSAFE_CAST(shop_id AS BIGINT),
    base := ROW(UNSAFE_CAST(7 AS BIGINT#USERS) AS buyer, UNSAFE_CAST(8 AS BIGINT#USERS) AS seller,
                UNSAFE_CAST(9 AS BIGINT#SHOPS) AS shop)
SELECT ext := EXTEND(base WITH score AS s)
FOR NESTED user_id := BIND_VALUES(ARRAY[1]);)");
  shared::ScopedLogCapture logs;
  rewrite_features_extend(*lf);
  const std::string lookup = "EXTEND_" + shared::alphanum_hash(value::Value("BASE"));
  EXPECT_EQ(values(lf->get(lookup)->param("binding_fields"), *lf), Names{"SHOP"});
  EXPECT_EQ(values(lf->get(lookup)->param("binding_features"), *lf), Names{"SHOP_ID"});
  std::vector<std::string> warnings;
  for (const auto& r : logs.records())
    if (r.level == shared::LogLevel::WARNING &&
        r.event.starts_with("Ambiguous entity bindings were skipped"))
      warnings.push_back(r.event);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], "Ambiguous entity bindings were skipped during EXTEND inference: entity "
                         "'USERS' has 2 base fields and 1 input features. If this causes "
                         "incorrect results, add explicit ON bindings.");
}

TEST_F(ExtendRewriteTest, AnOnGroupWritesTheOnForm) {
  auto lf = parsed(R"(
WITH user_id := INPUT(BIGINT), base := ROW(7 AS uid)
SELECT ext := EXTEND(base WITH COUNT(*) AS n ON BASE[uid] = user_id);)");
  lf->get("BASE")->feature_type = datamodel::deserialize_type("ROW<uid BIGINT>");
  rewrite_features_extend(*lf);
  const std::string lookup = "EXTEND_" + shared::alphanum_hash(value::Value("BASE"));
  ASSERT_TRUE(lf->contains(lookup));
  const auto& l = *lf->get(lookup);
  EXPECT_TRUE(l.param("features")->is_empty());
  EXPECT_TRUE(l.param("binding_fields")->is_empty());
  EXPECT_TRUE(l.param("on_condition")->is_not_empty());
  EXPECT_EQ(values(l.param("as_fields"), *lf), Names{"N"});
  const auto& m = *lf->get("EXT");
  EXPECT_EQ(values(m.param("fields"), *lf), (Names{"uid", "N"}));
}

TEST_F(ExtendRewriteTest, OutputTypes) {
  auto lf = typed(R"(
WITH user_id := INPUT(BIGINT), score := user_id * 10, base := ARRAY[ROW(7 AS uid, 'a' AS name)]
SELECT
    ext := EXTEND(base WITH score, score AS again VIA uid BIND TO user_id),
    other := user_id + 1
;)");
  EXPECT_EQ(compute_extend_output_type("EXT", *lf)->serialize(LanguageEnum::QUELM),
            "ARRAY<ROW<UID BIGINT, NAME VARCHAR, SCORE BIGINT, AGAIN BIGINT>>");
  try {
    compute_extend_output_type("OTHER", *lf);
    ADD_FAILURE() << "no error";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "EXTEND-FUNCTION-ERROR");
    EXPECT_EQ(e.message, "Expected EXTEND() when defining feature OTHER; got ADD.");
  }
  EXPECT_FALSE(extend_on_is_active("EXT", *lf));

  // A step of a chain holds its base's fields themselves, not copies, and adds its own.
  auto chain = typed(R"(
WITH user_id := INPUT(BIGINT), score := user_id * 10, base := ROW(7 AS uid, 'a' AS name),
    e1 := EXTEND(base WITH score AS s1 VIA uid BIND TO user_id)
SELECT e2 := EXTEND(e1 WITH score AS s2 VIA uid BIND TO user_id);)");
  const datamodel::TypePtr first = registry::held_feature_type("E1", *chain);
  const datamodel::TypePtr second = compute_extend_output_type("E2", *chain);
  ASSERT_TRUE(first && first->is_row());
  EXPECT_EQ(second->serialize(LanguageEnum::QUELM),
            "ROW<UID BIGINT, NAME VARCHAR, S1 BIGINT, S2 BIGINT>");
  const auto& held = first->get_row_inner_type().items();
  const auto& built = second->get_row_inner_type().items();
  ASSERT_EQ(held.size(), 3u);
  for (std::size_t i = 0; i < held.size(); ++i)
    EXPECT_EQ(built[i], held[i]) << i;
}

} // namespace
} // namespace tarnvale::translator
