/*
 * Checks the analysis that sorts a catalogue's features into two ordered name lists, intermediary
 * and isolated. The tests build small catalogues, run the analysis and compare whole lists, so
 * order counts as much as membership. The first tests call the plain computation and pin its
 * rules; the later ones hold the shared variant to the plain result after an edit and show when an
 * earlier answer is given again. The last test follows the result into the roles of the query DAG.
 * Function registry, registered operations and installed analysis are state outside the
 * catalogues, so the order of registration, installation and restoring matters.
 */
#include "components/translator/query_intermediates.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "components/translator/closure.h"
#include "components/translator/query_dag.h"
#include "datamodel/functions/registry.h"
#include "shared/exceptions.h"
#include "translator_test_support.h"
#include "value/value.h"

namespace tarnvale::translator {
namespace {

using datamodel::ArrayExpr;
using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::FeaturePtr;
using datamodel::Params;
using testing_support::catalogue;
using testing_support::feature;
using Names = std::vector<std::string>;
using Lists = std::pair<Names, Names>;

ExprPtr id(const std::string& name) {
  return Expression::Identifier(name);
}
// An empty list({}) still counts as a parameter that is present. Cases use it where a parameter
// has to be given but should name no feature, so that no other rule gets in the way.
ExprPtr list(std::vector<ExprPtr> items) {
  return std::make_shared<ArrayExpr>(std::move(items));
}
// An array of rows with a single BIGINT field, the operand type that lets a cast add its operand
// to the intermediary list. A scalar type in its place turns the rule off, as c5 and the type
// inference case show.
datamodel::TypePtr rows_type() {
  datamodel::RowFields fields;
  fields.push_back(datamodel::RowField("a", datamodel::scalar_type("BIGINT")));
  return datamodel::array_type(datamodel::row_type(std::move(fields)));
}

class QueryIntermediatesTest : public testing_support::RequestTest {
protected:
  void SetUp() override {
    RequestTest::SetUp();
    // Both functions get the same positions, although the window features pass expressions,
    // partition_by and order_by. The expected lists still hold rows2, which only an order_by
    // names, so finding window inputs does not hang on these positions. The category is what tells
    // the two apart: an aggregate is isolated as well as intermediary, a window function only
    // intermediary.
    auto add = [](std::string name, shared::FunctionCategoryEnum category) {
      datamodel::FunctionConfig config;
      config.name = std::move(name);
      config.category = category;
      config.positions = {"expr", "group_by", "where"};
      datamodel::get_local_function_registry()->put_function(
          std::make_shared<const datamodel::FunctionConfig>(std::move(config)));
    };
    add("AGG_SUM", shared::FunctionCategoryEnum::GROUP_BY__NUMERIC);
    add("WF_ROW_NUMBER", shared::FunctionCategoryEnum::WINDOW_FUNCTION__NUMBERING);
  }
};

// One feature of each construct, in this catalogue order.
LocalFeatures constructs() {
  auto lf = catalogue({
      feature("in0", "INPUT"), feature("in1", "INPUT"), feature("k", "INPUT"),
      feature("rows", "INPUT", {}, rows_type()), feature("rows2", "INPUT", {}, rows_type()),
      feature("b", "BIND_VALUES", {{"features", Expression::IdentifierList({"in0", "in1"})}}),
      feature("ev", "EXTERNAL_VIEW"), feature("e", "EXTEND", {{"base", id("not_in_catalogue")}}),
      feature("src", "EXTERNAL_SQL_EXTRACT"), feature("e2", "EXTEND", {{"base", id("src")}}),
      feature("r", "RECURSE", {{"from", id("in1")}}),
      feature("rel", "RELATED", {{"base", id("in0")}}), feature("agg", "AGGREGATE"),
      feature("un", "UNNEST", {{"base", id("rows")}}),
      feature("amj", "ARRAY_MERGE_JOIN_FN",
              {{"expressions", list({id("in0"), Expression::LiteralBigint(1)})},
               {"feature_keys", list({id("k")})}}),
      feature("flt", "INPUT"),
      feature("s", "AGG_SUM",
              {{"expr", id("in0")},
               {"group_by", list({id("k"), Expression::LiteralBigint(1)})},
               {"where", id("flt")}}),
      // "expressions" is no array: it names nothing; the other two are read.
      feature("w", "WF_ROW_NUMBER",
              {{"expressions", id("in1")},
               {"partition_by", list({id("k")})},
               {"order_by", list({id("rows2")})}}),
      feature("tc", "TRANSFORM_C", {{"from", id("tsrc")}}), feature("tsrc", "INPUT"),
      feature("ta", "TRANSFORM_A", {{"from", id("tsrc")}}), feature("itl", "INPUT_TRANSFORM_L"),
      feature("idx", "INDEX_UNIQUE"),
      // Casts: only c's operand qualifies (c is final); c2 is neither final nor listed, c3's
      // operand is NULL, c4's a literal, c5's of a scalar type.
      feature("c", "CAST", {{"expr", id("rows")}}), feature("c2", "CAST", {{"expr", id("rows2")}}),
      feature("c3", "CAST", {{"expr", Expression::LiteralVarchar("NULL")}}),
      feature("c4", "TRY_CAST", {{"expr", Expression::LiteralBigint(4)}}), feature("sc", "INPUT"),
      feature("c5", "UNSAFE_CAST", {{"expr", id("sc")}}), // final, but no array of rows
  });
  // Being final is what lets a cast's operand in while the cast itself is not listed. Neither c
  // nor c5 appears in the expected lists, since final casts contribute at most their operand.
  lf.final_nodes = {"c", "c5"};
  lf.set_compilation_target(shared::LanguageEnum::DUCKDB, shared::SqlEmitter::JINJA);
  return lf;
}

TEST_F(QueryIntermediatesTest, EachConstructListsItselfAndItsInputs) {
  auto lf = constructs();
  // Names come in order of first mention: each construct at its turn in the catalogue, then its
  // inputs. So b brings in0 and in1, and the later r and rel add only themselves because their
  // inputs are already there. The base of e is dropped as it names no feature, and amj adds k but
  // nothing for its literal 1. The second list holds the isolated constructs; ev, src, w, tc, itl
  // and idx are intermediary without being isolated.
  const Lists expected = {{"b",   "in0",   "in1", "ev",   "e",   "src", "e2", "r",
                           "rel", "agg",   "un",  "rows", "amj", "k",   "s",  "flt",
                           "w",   "rows2", "tc",  "tsrc", "ta",  "itl", "idx"},
                          {"b", "e", "e2", "r", "rel", "agg", "un", "amj", "s", "ta"}};
  // No options, an empty list and an unrelated option must all give the same answer; only
  // transform_a changes it.
  EXPECT_EQ(compute_intermediary_and_isolated_features(lf), expected);
  EXPECT_EQ(compute_intermediary_and_isolated_features(lf, std::vector<std::string>{}), expected);
  EXPECT_EQ(compute_intermediary_and_isolated_features(lf, std::vector<std::string>{"other"}),
            expected);

  // Casts add operands under DuckDB only.
  lf.set_compilation_target(shared::LanguageEnum::TRINO, shared::SqlEmitter::JINJA);
  auto [intermediary, isolated] = compute_intermediary_and_isolated_features(lf);
  EXPECT_EQ(isolated, expected.second);
  EXPECT_EQ(intermediary, expected.first); // "rows" was already listed by the UNNEST
  // With a literal as its base the UNNEST no longer names rows, which leaves the cast c as the
  // only feature that can list it. That makes the target's effect visible: no rows under Trino,
  // and rows at the very end under DuckDB, because c has its turn after the other constructs.
  lf.set("un", feature("un", "UNNEST", {{"base", Expression::LiteralBigint(0)}}));
  lf.set_compilation_target(shared::LanguageEnum::TRINO, shared::SqlEmitter::JINJA);
  intermediary = compute_intermediary_and_isolated_features(lf).first;
  EXPECT_EQ(std::count(intermediary.begin(), intermediary.end(), "rows"), 0);
  lf.set_compilation_target(shared::LanguageEnum::DUCKDB, shared::SqlEmitter::JINJA);
  intermediary = compute_intermediary_and_isolated_features(lf).first;
  EXPECT_EQ(intermediary.back(), "rows");
}

// With transform_a, the whole catalogue becomes intermediary in catalogue order and nothing is
// isolated, even for plain inputs and an ordinary call that are otherwise in neither list. An
// empty catalogue gives two empty lists.
TEST_F(QueryIntermediatesTest, TransformAMakesEveryFeatureIntermediary) {
  auto lf = catalogue({feature("a", "INPUT"), testing_support::call("b", "ABS", {"a"})});
  EXPECT_EQ(compute_intermediary_and_isolated_features(lf), Lists({}, {}));
  EXPECT_EQ(compute_intermediary_and_isolated_features(lf, std::vector<std::string>{"transform_a"}),
            Lists({"a", "b"}, {}));
  LocalFeatures empty;
  EXPECT_EQ(
      compute_intermediary_and_isolated_features(empty, std::vector<std::string>{"transform_a"}),
      Lists({}, {}));
}

// No feature is final here, so the cast qualifies only if it is already listed when its turn
// comes. In the first order, e lists itself and c, then c finds itself listed and adds rows. In
// the second, c is passed before e names it and the walk does not go back, so rows stays out. A
// second pass or a set collected beforehand would change this result.
TEST_F(QueryIntermediatesTest, ACastCountsListsOnlyAsTheyStandAtItsTurn) {
  auto cast = feature("c", "CAST", {{"expr", id("rows")}});
  auto extend = feature("e", "EXTEND", {{"base", id("c")}});
  auto rows = feature("rows", "INPUT", {}, rows_type());
  auto run = [](std::vector<FeaturePtr> order) {
    auto lf = catalogue(order);
    lf.set_compilation_target(shared::LanguageEnum::DUCKDB, shared::SqlEmitter::JINJA);
    return compute_intermediary_and_isolated_features(lf).first;
  };
  EXPECT_EQ(run({rows, extend, cast}), (Names{"e", "c", "rows"}));
  EXPECT_EQ(run({rows, cast, extend}), (Names{"e", "c"}));
}

// The closure of x takes in agg through the call's argument, while gone stays outside and is
// skipped although it is an aggregate too. x is inside but is a plain call, so it is not listed.
TEST_F(QueryIntermediatesTest, OnlyTheStructuralClosureIsWalked) {
  auto lf = catalogue({feature("a", "INPUT"), feature("agg", "AGGREGATE"),
                       feature("gone", "AGGREGATE"), testing_support::call("x", "ABS", {"agg"})});
  lf.set_closure(compute_catalogue_closure_partition(lf, {"x"}));
  EXPECT_EQ(compute_intermediary_and_isolated_features(lf), Lists({"agg"}, {"agg"}));
}

TEST_F(QueryIntermediatesTest, MissingParametersFailTheAnalysis) {
  struct Case {
    const char* what;
    FeaturePtr f;
    const char* code; // empty: value::KeyError
  };
  // Each row supplies the other parameters its construct needs, so the failure comes from the one
  // left out. A binding without features fails differently from the rest, with a KeyError instead
  // of a coded exception.
  const Case cases[] = {
      {"EXTEND without base", feature("e", "EXTEND"), "PARAM-NOT-FOUND"},
      {"cast without expr", feature("c", "CAST"), "PARAM-NOT-FOUND"},
      {"aggregate without where",
       feature("s", "AGG_SUM", {{"expr", id("a")}, {"group_by", list({})}}), "PARAM-NOT-FOUND"},
      {"window without order_by",
       feature("w", "WF_ROW_NUMBER", {{"expressions", list({})}, {"partition_by", list({})}}),
       "PARAM-NOT-FOUND"},
      {"binding without features", feature("b", "BIND_SQL"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto lf = catalogue({feature("a", "INPUT"), c.f});
    try {
      compute_intermediary_and_isolated_features(lf);
      ADD_FAILURE() << "no error";
    } catch (const shared::ApplicationException& e) {
      // The two handlers also catch the wrong kind of error: a coded exception cannot match the
      // empty code of the binding row, and a KeyError fails any row that expects a code.
      EXPECT_EQ(e.code, c.code);
    } catch (const value::KeyError&) {
      EXPECT_STREQ(c.code, "");
    }
  }
}

TEST_F(QueryIntermediatesTest, SanitizingKeepsCatalogueNamesOnceInOrder) {
  auto lf = catalogue({feature("a", "INPUT"), feature("b", "INPUT")});
  // The order kept is that of the argument, not of the catalogue, which holds a before b. The
  // empty optional and the unknown ghost are dropped, and the repeats of b and a are ignored.
  EXPECT_EQ(_sanitize_nodes({"b", std::nullopt, "ghost", "a", "b", "a"}, lf), (Names{"b", "a"}));
  EXPECT_TRUE(_sanitize_nodes({}, lf).empty());
}

// The catalogue the shared analysis runs on below: under DuckDB, the final cast lists its
// operand; the window function is listed only once the registry knows it.
LocalFeatures shared_analysis_catalogue() {
  auto lf = catalogue({feature("rows", "INPUT", {}, rows_type()), feature("x", "INPUT"),
                       feature("agg", "AGGREGATE"), feature("c", "CAST", {{"expr", id("rows")}}),
                       feature("w", "WF_LATER",
                               {{"expressions", list({})},
                                {"partition_by", list({id("x")})},
                                {"order_by", list({})}})});
  // The baseline is therefore agg and rows as intermediary, agg alone as isolated: agg lists
  // itself, and the final c adds rows. w and its input x stay out while WF_LATER is unregistered.
  lf.final_nodes = {"agg", "c"};
  lf.set_compilation_target(shared::LanguageEnum::DUCKDB, shared::SqlEmitter::JINJA);
  return lf;
}

// Each edit between two runs changes what the analysis finds: the second run must find it.
TEST_F(QueryIntermediatesTest, TheSharedAnalysisSeesEachEditBetweenTwoRuns) {
  using Options = std::optional<std::vector<std::string>>;
  struct Case {
    const char* what;
    std::function<void(LocalFeatures&)> edit;
    Options options_after = std::nullopt;
  };
  const Case cases[] = {
      {"a feature set", [](LocalFeatures& lf) { lf.set("x", feature("x", "AGGREGATE")); }},
      {"a feature replaced in the map, uncounted",
       [](LocalFeatures& lf) { lf.features.set("x", feature("x", "AGGREGATE")); }},
      {"a feature changed in place, counted",
       [](LocalFeatures& lf) {
         // Writing through the pointer bypasses lf.set, so note_edit has to follow to make the
         // change count.
         lf.get("x")->function = "AGGREGATE";
         lf.note_edit();
       }},
      {"a feature dropped", [](LocalFeatures& lf) { lf.pop("agg"); }},
      {"a feature added", [](LocalFeatures& lf) { lf.set("y", feature("y", "AGGREGATE")); }},
      {"the final nodes, uncounted", [](LocalFeatures& lf) { lf.final_nodes = {"agg"}; }},
      {"the target, uncounted",
       [](LocalFeatures& lf) { lf.set_language(shared::LanguageEnum::TRINO); }},
      {"a new partition",
       [](LocalFeatures& lf) { lf.set_closure(compute_catalogue_closure_partition(lf, {"c"})); }},
      {"the option transform_a", [](LocalFeatures&) {}, std::vector<std::string>{"transform_a"}},
      {"a refresh, then a counted change in place",
       [](LocalFeatures& lf) {
         lf.refresh();
         lf.get("agg")->function = "INPUT";
         lf.note_edit();
       }},
      {"a type written by inference, which the cast rule reads",
       [](LocalFeatures& lf) {
         // The callback does not count its own write. The TYPES_IN_PLACE given at registration
         // declares what kind of edit the operation makes, and the next run has to notice it. With
         // rows now a scalar, the final cast no longer adds it.
         datamodel::register_local_features_operation(
             "infer_attributes",
             [](LocalFeatures& typed, const value::CallArgs&) {
               typed.get("rows")->feature_type = datamodel::scalar_type("BIGINT");
               return value::Value();
             },
             datamodel::OperationEdits::TYPES_IN_PLACE);
         lf.infer_attributes({"rows"});
       }},
      // Last: the function stays registered for the rest of the test.
      {"the function registry",
       [](LocalFeatures&) {
         datamodel::FunctionConfig config;
         config.name = "WF_LATER";
         config.category = shared::FunctionCategoryEnum::WINDOW_FUNCTION__NUMBERING;
         config.positions = {"expressions", "partition_by", "order_by"};
         datamodel::get_local_function_registry()->put_function(
             std::make_shared<const datamodel::FunctionConfig>(std::move(config)));
       }},
  };
  install_closure_operations();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh catalogue for each case keeps one edit from hiding or causing the effect of the
    // next.
    auto lf = shared_analysis_catalogue();
    const Lists before = shared_intermediary_and_isolated_features(lf);
    ASSERT_EQ(before, Lists({"agg", "rows"}, {"agg"}));
    EXPECT_EQ(shared_intermediary_and_isolated_features(lf), before);
    c.edit(lf);
    const Lists expected = compute_intermediary_and_isolated_features(lf, c.options_after);
    // Without this check an edit that changes nothing would let a stale shared answer pass the
    // comparison below.
    ASSERT_NE(expected, before);
    EXPECT_EQ(shared_intermediary_and_isolated_features(lf, c.options_after), expected);
  }
}

// What the counts of edits prove unchanged is shared: through the refresh operation's own
// counts, and whichever of the two callers ran first. An in-place change nobody counted is the
// one thing a run cannot see, which is why a change in place must be counted.
TEST_F(QueryIntermediatesTest, TheSharedAnalysisIsGivenAgainWhileNothingIsCounted) {
  install_closure_operations();
  auto lf = shared_analysis_catalogue();
  lf.refresh();
  EXPECT_EQ(lf.intermediary_nodes, (Names{"agg", "rows"}));
  lf.get("agg")->function = "INPUT"; // not counted: the refresh's answer stands
  EXPECT_EQ(shared_intermediary_and_isolated_features(lf), Lists({"agg", "rows"}, {"agg"}));
  EXPECT_EQ(shared_intermediary_and_isolated_features(lf), Lists({"agg", "rows"}, {"agg"}));
  lf.note_edit();
  // Once the edit is counted, agg is read as an input and drops out of both lists; rows remains
  // through the final cast.
  EXPECT_EQ(shared_intermediary_and_isolated_features(lf), Lists({"rows"}, {}));
  // A change counted between two refreshes is seen by the second (the aggregate, now an input,
  // stays listed as intermediary while held, no longer as isolated).
  auto refreshed = shared_analysis_catalogue();
  refreshed.refresh();
  refreshed.get("agg")->function = "INPUT";
  refreshed.note_edit();
  refreshed.refresh();
  // The second refresh puts the newly found rows first and the held agg after it, the reverse of
  // the first refresh's order.
  EXPECT_EQ(refreshed.intermediary_nodes, (Names{"rows", "agg"}));
  EXPECT_EQ(refreshed.isolated_features, Names{});
  // Another catalogue, even one equal to this one, is analysed afresh.
  auto other = shared_analysis_catalogue();
  // This change is not counted either, yet it is seen, because no run on this catalogue came
  // before it.
  other.get("agg")->function = "INPUT";
  EXPECT_EQ(shared_intermediary_and_isolated_features(other), Lists({"rows"}, {}));
}

// The query DAG's role step calls this analysis once it is installed.
TEST_F(QueryIntermediatesTest, TheQueryDagGivesItsRoles) {
  // The installed analysis outlives the test, so the previous one is kept and put back on both
  // paths out, normal and throwing. Clearing it first means that the roles below come from what
  // install_intermediary_analysis sets.
  IntermediaryAnalysis previous = set_intermediary_analysis(nullptr);
  install_intermediary_analysis();
  auto lf = catalogue({feature("a", "INPUT"), feature("e", "EXTEND", {{"base", id("a")}}),
                       feature("w", "WF_ROW_NUMBER",
                               {{"expressions", list({})},
                                {"partition_by", list({id("a")})},
                                {"order_by", list({})}})});
  lf.final_nodes = {"e", "w"};
  QueryDagPtr dag;
  try {
    dag = QueryDag::from_local_features(lf);
  } catch (...) {
    set_intermediary_analysis(std::move(previous));
    throw;
  }
  set_intermediary_analysis(std::move(previous));
  using R = FeatureRole;
  // e is final, lists itself and is isolated as an EXTEND. w is a window function, so it lacks the
  // isolated role. a is a source that becomes intermediary because e and w name it as an input.
  EXPECT_EQ(dag->nodes().at("e").roles, (std::set<R>{R::FINAL, R::INTERMEDIARY, R::ISOLATED}));
  EXPECT_EQ(dag->nodes().at("w").roles, (std::set<R>{R::FINAL, R::INTERMEDIARY}));
  EXPECT_EQ(dag->nodes().at("a").roles, (std::set<R>{R::SOURCE, R::INTERMEDIARY}));
}

} // namespace
} // namespace tarnvale::translator
