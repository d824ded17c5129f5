// The aggregate grain rules: which SELECT outputs are aggregates, which are row-level, what the
// WHERE filters on, and the coded errors of bare and mixed-grain aggregates with their texts.
#include "components/translator/static_analyses/implicit_grouping.h"

#include <gtest/gtest.h>

#include "components/translator/query_sql/aggregate.h"
#include "components/translator/query_sql/stage_test_support.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::static_analyses {
namespace {

using datamodel::Expression;
using datamodel::ExprPtr;
using stage_testing::Names;
using testing_support::call;
using testing_support::feature;

ExprPtr ids(const Names& names) {
  std::vector<ExprPtr> items;
  for (const auto& n : names)
    items.push_back(Expression::Identifier(n));
  return std::make_shared<datamodel::ArrayExpr>(std::move(items));
}

datamodel::FeaturePtr sum(std::string name, std::string measure, std::optional<Names> keys) {
  return feature(std::move(name), "ZG_SUM",
                 {{"expr", Expression::Identifier(std::move(measure))},
                  {"group_by", keys ? ids(*keys) : Expression::Empty()}});
}

class ImplicitGroupingTest : public stage_testing::StageTest {
protected:
  void SetUp() override {
    StageTest::SetUp();
    using C = shared::FunctionCategoryEnum;
    stage_testing::add_function("ZG_SUM", {}, C::GROUP_BY__NUMERIC);
    stage_testing::add_function("ZG_RANK", {}, C::WINDOW_FUNCTION__NUMBERING);
    stage_testing::add_function("ZG_ADD", {});
    lf_ = testing_support::catalogue({
        feature("A", "INPUT"),
        feature("a_low", "INPUT"), // names keep the case they are defined in
        feature("B", "INPUT"),
        feature("C", "INPUT"),
        feature("V", "INPUT"),
        feature("AB", "INPUT"),
        feature("A_B", "INPUT"),
        feature("TL", "INPUT_TRANSFORM_L"),
        feature("ONE", "CONSTANT"),
        feature("BV", "BIND_VALUE"),
        feature("BX", "BIND_VALUES"),
        feature("EWB", "EXTERNAL_WITH_BINDINGS"),
        feature("LONE", "ZG_ADD"),        // an ordinary function without inputs
        call("UN", "UNNEST", {"ONE"}),    // a row source over a constant
        call("UN_A", "UNNEST", {"A"}),    // a row source over an input
        sum("TOTAL", "V", std::nullopt),  // a bare aggregate
        sum("TOTAL2", "V", std::nullopt), // another bare aggregate
        sum("total_l", "V", std::nullopt),
        sum("COUNT_A", "A", std::nullopt),  // a bare aggregate of A
        sum("BY_A", "V", Names{"A"}),       // grouped by A
        sum("BY_B", "V", Names{"b"}),       // grouped by B, written in lower case
        sum("BY_AB", "V", Names{"A", "B"}), // grouped by A and B
        sum("BY_BA", "V", Names{"B", "a"}), // the same keys, written the other way round
        sum("BY_AB2", "V", Names{"AB", "A_B"}),
        sum("SUM_KEYS", "A", Names{"A", "a"}), // its measure is its key
        call("PLUS", "ZG_ADD", {"TOTAL", "ONE"}),
        call("PLUS2", "ZG_ADD", {"ONE", "TOTAL", "TOTAL2"}),
        call("OVER_PLUS", "ZG_ADD", {"PLUS"}), // two levels above the aggregate
        call("RATIO", "ZG_ADD", {"TOTAL", "TOTAL2"}),
        call("RANK_V", "ZG_RANK", {"V"}), // a window over rows
        call("RANK_TOTAL", "ZG_RANK", {"TOTAL"}),
        call("A_PLUS", "ZG_ADD", {"A", "ONE"}), // row-level, computed from A
        call("V_PLUS", "ZG_ADD", {"V", "ONE"}), // row-level, computed from the measure
        call("AGG_AND_ROW", "ZG_ADD", {"TOTAL", "A"}),
        call("CONST_PLUS", "ZG_ADD", {"ONE", "BV"}),
        call("BOUND_PLUS", "ZG_ADD", {"EWB"}),
        call("OVER_TOTAL", "ZG_ADD", {"TOTAL", "ONE"}),
        call("BIG", "ZG_ADD", {"TOTAL", "ONE"}), // a filter on an aggregate value
        call("CYC1", "ZG_ADD", {"CYC2"}),
        call("CYC2", "ZG_ADD", {"CYC1"}),
        call("ROWCYC1", "ZG_ADD", {"ROWCYC2", "A"}), // a cycle that reaches an input
        call("ROWCYC2", "ZG_ADD", {"ROWCYC1"}),
        call("A_POS", "ZG_ADD", {"A"}),
        call("B_POS", "ZG_ADD", {"B"}),
        call("C_POS", "ZG_ADD", {"C"}),
        call("TL_POS", "ZG_ADD", {"TL"}),
    });
  }

  datamodel::QueryAttributes query(const Names& select, const Names& where = {}) {
    datamodel::QueryAttributesFields fields;
    fields.select = ids(select);
    if (!where.empty())
      fields.where = where.size() == 1 ? Expression::Identifier(where[0]) : ids(where);
    return datamodel::QueryAttributes(std::move(fields));
  }

  datamodel::LocalFeatures lf_;
};

TEST_F(ImplicitGroupingTest, RecognisesSelectAggregatesOneLevelDown) {
  struct Case {
    const char* name;
    bool wraps;
    const char* resolved;
  };
  const Case cases[] = {
      {"TOTAL", true, "TOTAL"},          {"PLUS", true, "TOTAL"},       {"PLUS2", true, "TOTAL"},
      {"OVER_PLUS", false, "OVER_PLUS"}, {"RANK_TOTAL", true, "TOTAL"}, {"RANK_V", false, "RANK_V"},
      {"A_PLUS", false, "A_PLUS"},       {"ONE", false, "ONE"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_directly_wraps_aggregate(c.name, lf_), c.wraps);
    EXPECT_EQ(_resolve_select_aggregate_feature(c.name, lf_), c.resolved);
  }
  auto q = query({"total_l", "A", "PLUS", "RANK_V"});
  EXPECT_EQ(_select_aggregate_names(q, lf_), (NameSet{"PLUS", "TOTAL_L"}));
}

TEST_F(ImplicitGroupingTest, AggregateDerivedAndSelectAggregateWalks) {
  struct Case {
    const char* name;
    bool derived;
  };
  const Case derived[] = {
      {"BV", true},     {"ONE", true},   {"A", false},    {"BX", false},
      {"RANK_V", true}, {"TOTAL", true}, {"RATIO", true}, {"AGG_AND_ROW", false},
      {"LONE", false},  {"CYC1", true},  {"UN", false},   {"CONST_PLUS", true},
  };
  for (const auto& c : derived) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_is_aggregate_derived_expression(c.name, lf_), c.derived);
  }

  NameSet selected{"TOTAL", "TOTAL2"};
  const Case only_selected[] = {
      {"TOTAL", true},      {"Total", true},   {"RATIO", true}, {"RANK_TOTAL", true},
      {"OVER_PLUS", false}, {"A_PLUS", false}, {"ONE", false},  {"COUNT_A", false},
      {"CYC1", true}, // a cycle that meets nothing else ends every path
  };
  for (const auto& c : only_selected) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_depends_only_on_select_aggregates(c.name, selected, lf_), c.derived);
  }
  // RANK_TOTAL reaches TOTAL, but with no select aggregates nothing qualifies.
  EXPECT_FALSE(_depends_only_on_select_aggregates("TOTAL", {}, lf_));
  // PLUS reaches the unselected aggregate TOTAL.
  EXPECT_FALSE(_depends_only_on_select_aggregates("PLUS", {"TOTAL2"}, lf_));
}

TEST_F(ImplicitGroupingTest, NonAggregateOutputsInBothForms) {
  auto q = query(
      {"a_low", "A", "A", "ONE", "UN", "EWB", "TOTAL", "RANK_V", "RATIO", "A_PLUS", "CONST_PLUS"});
  EXPECT_EQ(_presentation_non_aggregate_select_names(q, lf_),
            (Names{"A_LOW", "A", "A", "UN", "EWB", "A_PLUS"}));
  EXPECT_EQ(_presentation_non_aggregate_select_names(q, lf_, /*in_transform_u=*/true),
            (Names{"UN", "EWB", "A_PLUS"}));
  // The general form leaves out what is scalar-safe: the UNNEST over a constant, the bound
  // source.
  EXPECT_EQ(_non_aggregate_select_names(q, lf_), (Names{"A_LOW", "A", "A", "A_PLUS"}));
  EXPECT_TRUE(_presentation_non_aggregate_select_names(query({}), lf_).empty());
  // Outputs asked about in one list answer as they do alone, in either order.
  for (const Names& order :
       {Names{"ROWCYC1", "ROWCYC2", "CYC1"}, Names{"CYC1", "ROWCYC2", "ROWCYC1"}}) {
    SCOPED_TRACE(testing::PrintToString(order));
    Names expected;
    for (const auto& n : order)
      if (n != "CYC1")
        expected.push_back(n);
    EXPECT_EQ(_presentation_non_aggregate_select_names(query(order), lf_), expected);
  }
}

TEST_F(ImplicitGroupingTest, OneListAnswersAsEachOutputAlone) {
  // Random graphs with cycles: the walks of one SELECT list share what they learnt, and must
  // answer for each output what a walk of its own answers.
  std::uint64_t seed = 12345;
  auto pick = [&](std::uint64_t bound) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed >> 33) % bound;
  };
  const char* kinds[] = {"INPUT", "CONSTANT", "ZG_SUM", "ZG_RANK", "ZG_ADD", "ZG_ADD", "ZG_ADD"};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    constexpr int kFeatures = 30;
    datamodel::LocalFeatures lf;
    auto name = [](std::uint64_t i) { return "G" + std::to_string(i); };
    for (int i = 0; i < kFeatures; ++i) {
      const std::string kind = kinds[pick(std::size(kinds))];
      Names args;
      if (kind != "INPUT" && kind != "CONSTANT")
        for (std::uint64_t k = pick(4); k > 0; --k)
          args.push_back(name(pick(kFeatures)));
      lf.set(name(i), kind == "ZG_SUM" && !args.empty() ? sum(name(i), args.front(), std::nullopt)
                                                        : call(name(i), kind, args));
    }
    Names select;
    for (int i = 0; i < 12; ++i)
      select.push_back(name(pick(kFeatures)));
    auto q = query(select);
    const NameSet aggregates = _select_aggregate_names(q, lf);
    Names expected;
    for (const auto& n : select) {
      auto f = lf.get(n)->function.value_or("");
      // A value built of literals alone (here: calls of no argument) is one value.
      std::unordered_map<std::string, bool> constant;
      if (f == "CONSTANT" || f == "ZG_SUM" || f == "ZG_RANK" ||
          is_constant_feature(n, lf, constant) || _directly_wraps_aggregate(n, lf) ||
          _is_aggregate_derived_expression(n, lf) ||
          _depends_only_on_select_aggregates(n, aggregates, lf))
        continue;
      expected.push_back(n);
    }
    EXPECT_EQ(_presentation_non_aggregate_select_names(q, lf), expected);
  }
}

TEST_F(ImplicitGroupingTest, WalksFollowChainsOfAnyDepth) {
  // A chain of 20000 features above a constant, and the same chain above an input.
  for (const char* bottom : {"ONE", "A"}) {
    SCOPED_TRACE(bottom);
    std::string below = bottom;
    for (int i = 0; i < 20000; ++i) {
      std::string name = std::string("CHAIN_") + bottom + "_" + std::to_string(i);
      lf_.set(name, call(name, "ZG_ADD", {below}));
      below = name;
    }
    EXPECT_EQ(_is_aggregate_derived_expression(below, lf_), std::string(bottom) == "ONE");
    EXPECT_FALSE(_depends_only_on_select_aggregates(below, {"TOTAL"}, lf_));
  }
}

TEST_F(ImplicitGroupingTest, GroupKeysAndMeasureInputs) {
  EXPECT_TRUE(_group_by_keys("TOTAL", lf_).empty());
  EXPECT_EQ(_group_by_keys("BY_BA", lf_), (NameSet{"A", "B"}));
  EXPECT_EQ(_group_by_keys("SUM_KEYS", lf_), (NameSet{"A"}));
  EXPECT_EQ(_aggregate_direct_input_names("TOTAL", lf_), (NameSet{"V"}));
  EXPECT_TRUE(_aggregate_direct_input_names("SUM_KEYS", lf_).empty());
  EXPECT_EQ(_aggregate_direct_input_names("BY_A", lf_), (NameSet{"V"}));
  try {
    _group_by_keys("A", lf_);
    ADD_FAILURE() << "no error";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "PARAM-NOT-FOUND");
  }

  // More than one output always overlaps; one overlaps when it is, or reads directly, a measure
  // input.
  EXPECT_TRUE(_non_aggregate_overlaps_aggregate_measure({"X", "X"}, "no-such-feature", lf_));
  EXPECT_FALSE(_non_aggregate_overlaps_aggregate_measure({}, "TOTAL", lf_));
  EXPECT_TRUE(_non_aggregate_overlaps_aggregate_measure({"v"}, "TOTAL", lf_));
  EXPECT_TRUE(_non_aggregate_overlaps_aggregate_measure({"V_PLUS"}, "TOTAL", lf_));
  EXPECT_FALSE(_non_aggregate_overlaps_aggregate_measure({"A_PLUS"}, "TOTAL", lf_));
}

TEST_F(ImplicitGroupingTest, WhereRowLevelAndRowKeys) {
  struct Case {
    Names select, where;
    bool row_level;
    NameSet keys;
  };
  const Case cases[] = {
      {{"TOTAL"}, {}, false, {}},
      {{"TOTAL", "A_POS"}, {"a_pos"}, false, {}}, // a filter on a SELECT output
      {{"TOTAL"}, {"TOTAL2"}, false, {}},         // on an aggregate
      {{"TOTAL"}, {"RANK_V"}, false, {"V"}},      // on a window over rows
      {{"TOTAL"}, {"CONST_PLUS"}, false, {}},     // on constants
      {{"TOTAL"}, {"BOUND_PLUS"}, false, {}},     // on a bound source
      {{"TOTAL"}, {"A_POS"}, true, {"A"}},        // on a value of an input
      {{"TOTAL"}, {"A"}, true, {"A"}},            // on the input itself
      {{"TOTAL"}, {"TL_POS", "B"}, true, {"B", "TL"}},
      {{"TOTAL2"}, {"BIG"}, true, {}}, // over an aggregate of the query: row-level, no key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.where));
    auto q = query(c.select, c.where);
    EXPECT_EQ(_where_references_row_level(q, lf_), c.row_level);
    EXPECT_EQ(_where_row_keys(q, lf_), c.keys);
  }
  // The first row-level root decides; the second (unknown) one is never looked up.
  EXPECT_TRUE(_where_references_row_level(query({"TOTAL"}, {"A", "NO_SUCH"}), lf_));
}

TEST_F(ImplicitGroupingTest, RaisersGiveTheirCodesAndTexts) {
  auto implicit = stage_testing::expect_error<shared::UserException>(
      [&] {
        _raise_implicit_grouping("TOTAL", {"zeta", "Alpha", "zeta"}, lf_);
      },
      "STATIC-ANALYSIS-IMPLICIT-GROUPING");
  EXPECT_EQ(implicit.message,
            "Bare aggregates mixed with non-aggregate features in SELECT are implicitly grouped "
            "by Alpha, zeta, zeta; feature TOTAL has no explicit GROUP BY, so it returns each "
            "row's own value instead of a true aggregate. For a global aggregate broadcast to "
            "every row, use OVER () on the aggregate.");
  auto where = stage_testing::expect_error<shared::UserException>(
      [&] { _raise_aggregate_where_without_group_key(); },
      "STATIC-ANALYSIS-AGGREGATE-WHERE-WITHOUT-GROUP-KEY");
  EXPECT_EQ(where.message,
            "Bare aggregate with row-filtering WHERE and no explicit GROUP BY does not define a "
            "single total; use FILTER (WHERE ...) on the aggregate for pre-aggregate filtering, "
            "or add an explicit GROUP BY and use presentation WHERE for post-aggregate "
            "filtering.");
  for (bool with_where : {true, false}) {
    auto e = stage_testing::expect_error<shared::UserException>(
        [&] { _raise_missing_explicit_group_by({.with_where = with_where}); },
        "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY");
    EXPECT_TRUE(e.message.ends_with(with_where ? "after GROUP BY." : "does not define the group."))
        << e.message;
  }
}

TEST_F(ImplicitGroupingTest, PresentationAggregateRules) {
  struct Case {
    Names select, where;
    const char* code; // "" when accepted
  };
  const Case cases[] = {
      {{"A", "A_PLUS"}, {"A"}, ""}, // no aggregates: WHERE not read
      {{"TOTAL"}, {}, ""},
      {{"TOTAL"}, {"TOTAL2"}, ""}, // WHERE on an aggregate
      {{"TOTAL"}, {"CONST_PLUS"}, ""},
      {{"TOTAL", "RANK_V"}, {}, ""}, // neighbours left out of the grain
      {{"TOTAL"}, {"A_POS"}, "STATIC-ANALYSIS-AGGREGATE-WHERE-WITHOUT-GROUP-KEY"},
      {{"TOTAL", "RANK_V"}, {"A_POS"}, "STATIC-ANALYSIS-AGGREGATE-WHERE-WITHOUT-GROUP-KEY"},
      {{"TOTAL", "A"}, {}, "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY"},
      {{"TOTAL", "A", "B"}, {}, "STATIC-ANALYSIS-IMPLICIT-GROUPING"},
      {{"total_l", "V_PLUS"}, {}, "STATIC-ANALYSIS-IMPLICIT-GROUPING"}, // reads the measure
      {{"TOTAL", "A"}, {"B_POS"}, "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY"},
      {{"BY_A", "A"}, {"B_POS"}, ""}, // grouped aggregates are skipped
      {{"BY_A", "COUNT_A", "A"}, {}, "STATIC-ANALYSIS-IMPLICIT-GROUPING"}, // the bare one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.select) + " WHERE " + testing::PrintToString(c.where));
    auto q = query(c.select, c.where);
    if (*c.code == '\0') {
      EXPECT_NO_THROW(_validate_presentation_aggregates(lf_, q));
    } else {
      stage_testing::expect_error<shared::UserException>(
          [&] { _validate_presentation_aggregates(lf_, q); }, c.code);
    }
  }
  auto with_where = stage_testing::expect_error<shared::UserException>(
      [&] {
        _validate_presentation_aggregates(lf_, query({"TOTAL", "A"}, {"B_POS"}));
      },
      "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY");
  EXPECT_TRUE(with_where.message.ends_with("after GROUP BY.")) << with_where.message;
  auto implicit = stage_testing::expect_error<shared::UserException>(
      [&] {
        _validate_presentation_aggregates(lf_, query({"PLUS", "B", "A"}));
      },
      "STATIC-ANALYSIS-IMPLICIT-GROUPING");
  EXPECT_NE(implicit.message.find("grouped by A, B; feature TOTAL has"), std::string::npos)
      << implicit.message;
  // Inside a TRANSFORM the inputs do not set the presentation grain.
  EXPECT_NO_THROW(_validate_presentation_aggregates(lf_, query({"TOTAL", "A"}), true));
}

TEST_F(ImplicitGroupingTest, TransformAggregatesShareOneKeySet) {
  struct Case {
    Names select, where;
    const char* code;
  };
  const Case cases[] = {
      {{"A", "B"}, {"A"}, ""},
      {{"BY_AB", "BY_BA"}, {"A"}, ""},
      {{"BY_AB"}, {}, ""},
      {{"BY_A", "TOTAL"}, {}, ""}, // one key in all
      {{"TOTAL"}, {"A"}, ""},
      {{"BY_A", "BY_B"}, {}, "STATIC-ANALYSIS-TRANSFORM-GRAIN-CONFLICT"},
      {{"BY_AB", "BY_A"}, {"B"}, "STATIC-ANALYSIS-TRANSFORM-GRAIN-CONFLICT"},
      {{"BY_A"}, {"B_POS"}, "STATIC-ANALYSIS-TRANSFORM-GROUP-BY-KEYS-NOT-EXPLICIT"},
      {{"BY_A", "BY_B"}, {"C"}, "STATIC-ANALYSIS-TRANSFORM-GROUP-BY-KEYS-NOT-EXPLICIT"},
      {{"TOTAL"}, {"A", "B"}, "STATIC-ANALYSIS-TRANSFORM-GROUP-BY-KEYS-NOT-EXPLICIT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.select) + " WHERE " + testing::PrintToString(c.where));
    auto q = query(c.select, c.where);
    if (*c.code == '\0') {
      EXPECT_NO_THROW(_validate_transform_mixed_group_keys(lf_, q));
    } else {
      stage_testing::expect_error<shared::UserException>(
          [&] { _validate_transform_mixed_group_keys(lf_, q); }, c.code);
    }
  }
  auto conflict = stage_testing::expect_error<shared::UserException>(
      [&] {
        _validate_transform_mixed_group_keys(lf_, query({"BY_A", "BY_B"}));
      },
      "STATIC-ANALYSIS-TRANSFORM-GRAIN-CONFLICT");
  EXPECT_EQ(conflict.message,
            "One TRANSFORM() emits a single row grain; this TRANSFORM mixes aggregates grouped "
            "by A, B, which are incompatible grains. Split them into separate TRANSFORM() calls "
            "(one per grain), or rewrite so every aggregate uses the same GROUP BY keys.");
  auto explicit_keys = stage_testing::expect_error<shared::UserException>(
      [&] { _validate_transform_mixed_group_keys(lf_, query({"BY_A"}, {"B_POS"})); },
      "STATIC-ANALYSIS-TRANSFORM-GROUP-BY-KEYS-NOT-EXPLICIT");
  EXPECT_EQ(explicit_keys.message,
            "TRANSFORM() inner queries aggregations must explicitly list all GROUP BY keys; this "
            "TRANSFORM groups by A, B and uses B as a post-aggregate filter, so you must group "
            "by a and b explicitly. If the filter is pre-aggregate, use FILTER (WHERE ...) "
            "instead.");
  // Upper-case order puts AB before A_B; lower-case order puts a_b before ab.
  auto order = stage_testing::expect_error<shared::UserException>(
      [&] { _validate_transform_mixed_group_keys(lf_, query({"BY_AB2"}, {"C"})); },
      "STATIC-ANALYSIS-TRANSFORM-GROUP-BY-KEYS-NOT-EXPLICIT");
  EXPECT_NE(order.message.find("groups by AB, A_B, C and uses C"), std::string::npos)
      << order.message;
  EXPECT_NE(order.message.find("group by a_b and ab and c explicitly"), std::string::npos)
      << order.message;
}

TEST_F(ImplicitGroupingTest, ValidationRunsTheRulesInOrder) {
  auto previous = set_presentation_grain_validator(nullptr);
  // Without the presentation grain analysis the validation cannot pass.
  stage_testing::expect_error<shared::ApplicationException>(
      [&] { validate_aggregate_grain(lf_, query({"TOTAL"})); },
      "PRESENTATION-GRAIN-ANALYSIS-NOT-AVAILABLE");

  std::vector<std::string> seen;
  set_presentation_grain_validator(
      [&](LocalFeatures&, const QueryAttributes&, const AggregateGrainOptions& options) {
        seen.push_back(std::string(options.in_transform_u ? "transform" : "plain") +
                       (options.user_select_feature_names ? "+names" : ""));
      });
  // Outside a TRANSFORM the mixed-key rule does not run.
  EXPECT_NO_THROW(validate_aggregate_grain(lf_, query({"BY_A", "BY_B"})));
  stage_testing::expect_error<shared::UserException>(
      [&] {
        validate_aggregate_grain(lf_, query({"BY_A", "BY_B"}),
                                 {.in_transform_u = true, .user_select_feature_names = Names{"x"}});
      },
      "STATIC-ANALYSIS-TRANSFORM-GRAIN-CONFLICT");
  // The presentation aggregate rule comes first and ends the validation.
  stage_testing::expect_error<shared::UserException>(
      [&] {
        validate_aggregate_grain(lf_, query({"TOTAL", "B_POS", "BY_A"}), {true});
      },
      "STATIC-ANALYSIS-AGGREGATE-MISSING-EXPLICIT-GROUP-BY");
  EXPECT_EQ(seen, (Names{"plain", "transform+names"}));

  // A presentation grain error comes before the TRANSFORM rule.
  set_presentation_grain_validator(
      [](LocalFeatures&, const QueryAttributes&, const AggregateGrainOptions&) {
        throw shared::UserException("STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT", "conflict");
      });
  stage_testing::expect_error<shared::UserException>(
      [&] {
        validate_aggregate_grain(lf_, query({"BY_A", "BY_B"}), {true});
      },
      "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT");
  set_presentation_grain_validator(previous);
}

} // namespace
} // namespace tarnvale::translator::static_analyses
