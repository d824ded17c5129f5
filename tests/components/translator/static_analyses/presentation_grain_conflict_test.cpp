// The presentation grain check over a small sales catalogue: grains of aggregates, rows, fields
// read from rows, GROUP BY keys and TRANSFORM_L inputs; the clause walks; the two conflict
// messages with their exact texts.
#include "components/translator/static_analyses/presentation_grain_conflict.h"

#include <gtest/gtest.h>

#include "components/translator/query_sql/stage_test_support.h"
#include "datamodel/types/Type.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::static_analyses {
namespace {

using datamodel::ArrayType;
using datamodel::Expression;
using datamodel::ExprPtr;
using datamodel::RowField;
using datamodel::RowFields;
using datamodel::RowType;
using datamodel::ScalarType;
using datamodel::TypePtr;
using stage_testing::Names;
using testing_support::call;
using testing_support::feature;

TypePtr scalar(const char* name) {
  return std::make_shared<ScalarType>(name);
}
std::shared_ptr<RowType> row(std::vector<RowField> fields) {
  return std::make_shared<RowType>(RowFields(std::move(fields)));
}
TypePtr array_of(TypePtr t) {
  return std::make_shared<ArrayType>(std::move(t));
}

ExprPtr ids(const Names& names) {
  std::vector<ExprPtr> items;
  for (const auto& n : names)
    items.push_back(Expression::Identifier(n));
  return std::make_shared<datamodel::ArrayExpr>(std::move(items));
}
// Unlike `ids`, the entries are field-name literals, so they name columns of a row and are not
// references to entries of the catalogue.
ExprPtr fields(const Names& names) {
  std::vector<ExprPtr> items;
  for (const auto& n : names)
    items.push_back(Expression::LiteralField(n));
  return std::make_shared<datamodel::ArrayExpr>(std::move(items));
}

// `keys` set to nullopt puts an empty expression in `group_by`, which is how BARE becomes an
// aggregate without keys. An empty `Names` would instead give an array with no items, a different
// parameter value.
datamodel::FeaturePtr sum(std::string name, std::string measure, std::optional<Names> keys) {
  return feature(std::move(name), "ZP_SUM",
                 {{"expr", Expression::Identifier(std::move(measure))},
                  {"group_by", keys ? ids(*keys) : Expression::Empty()}},
                 scalar("DOUBLE"));
}
// Values and names are matched by position. ROW_DIM passes five values and four names, so its last
// value, ONE, has no field name. No caller here passes `type`, so these rows carry no declared row
// type.
datamodel::FeaturePtr row_of(std::string name, std::vector<ExprPtr> values, const Names& names,
                             TypePtr type = nullptr) {
  return feature(std::move(name), "ROW_CONSTRUCTOR",
                 {{"expressions", std::make_shared<datamodel::ArrayExpr>(std::move(values))},
                  {"fields", fields(names)}},
                 std::move(type));
}
// `field_param` is either one field literal or an array of them, and the check treats the two
// shapes differently: SALE_REGION takes the grain of its single field, while SALE_BOTH takes the
// dimensions of the whole row.
datamodel::FeaturePtr extract(std::string name, std::string base, ExprPtr field_param,
                              TypePtr type = nullptr) {
  return feature(std::move(name), "EXTRACT",
                 {{"base", Expression::Identifier(std::move(base))}, {"fields", field_param}},
                 std::move(type));
}

class PresentationGrainTest : public stage_testing::StageTest {
protected:
  // Runs before each test on a new fixture object, so every test gets its own `lf_`. The features
  // below are tied together by name only; changing one parameter or type can shift expected grains
  // and message texts in several tests.
  void SetUp() override {
    StageTest::SetUp();
    using C = shared::FunctionCategoryEnum;
    // The categories drive the expected results: ZP_SUM defines a grain through its `group_by`,
    // ZP_RANK is a window function whose result has no presentation grain, and ZP_ADD, with no
    // category, passes on the grain of an aggregate it wraps.
    stage_testing::add_function("ZP_SUM", {}, C::GROUP_BY__NUMERIC);
    stage_testing::add_function("ZP_RANK", {}, C::WINDOW_FUNCTION__NUMBERING);
    stage_testing::add_function("ZP_ADD", {});
    auto id = [](const char* n) { return Expression::Identifier(n); };
    // The field is declared as "Region" while SALE_REGION asks for "region" and the iterated input
    // is called REGION, so the tests depend on matching that ignores case. Because `price` is a
    // DOUBLE it counts as a measure, which leaves REGION as the only dimension of this row.
    auto sale = row({{"Region", scalar("VARCHAR")}, {"price", scalar("DOUBLE")}});
    // Entries may name features that come later in the list, which is what makes the loops
    // possible: LOOP_A and LOOP_B refer to each other, as do CYC1 and CYC2. The walks tested below
    // have to end on both pairs.
    lf_ = testing_support::catalogue({
        feature("CUSTOMER", "INPUT", {}, scalar("VARCHAR")),
        feature("DAY", "INPUT", {}, scalar("DATE")),
        feature("STORE", "INPUT", {}, scalar("VARCHAR")),
        feature("AMOUNT", "INPUT", {}, scalar("DOUBLE")),
        feature("ONE", "CONSTANT", {}, scalar("BIGINT")),
        sum("BY_CUST", "AMOUNT", Names{"CUSTOMER"}),
        sum("BY_CUST_DAY", "AMOUNT", Names{"CUSTOMER", "DAY"}),
        sum("BY_DAY_CUST", "AMOUNT", Names{"DAY", "CUSTOMER"}),
        sum("BY_CUST_TWICE", "AMOUNT", Names{"CUSTOMER", "CUSTOMER"}),
        feature("store_low", "INPUT", {}, scalar("VARCHAR")), // names keep their case
        sum("BY_STORE_LOW", "AMOUNT", Names{"store_low"}),
        sum("BARE", "AMOUNT", std::nullopt),
        call("RANKED", "ZP_RANK", {"BY_CUST"}),
        call("DOUBLE_CUST", "ZP_ADD", {"BY_CUST", "ONE"}),
        call("AMOUNT_PLUS", "ZP_ADD", {"AMOUNT", "ONE"}),
        row_of("ROW_AGG", {id("BY_CUST_DAY"), id("CUSTOMER")}, {"TOTAL", "CUST"}),
        row_of("ROW_BARE_FIRST", {id("BARE"), id("BY_CUST_DAY"), id("BY_CUST")}, {"A", "B", "C"}),
        row_of("ROW_DIM",
               {id("CUSTOMER"), id("AMOUNT"), Expression::LiteralBigint(1), id("DAY"), id("ONE")},
               {"cust", "amt", "lit", "day"}),
        row_of("ROW_LIT", {Expression::LiteralBigint(1)}, {"X"}),
        extract("TOTAL_OF_ROW", "ROW_AGG", Expression::LiteralField("TOTAL")),
        extract("TOTAL_OF_TOTAL", "TOTAL_OF_ROW", Expression::LiteralField("X")),
        feature("SALE", "INPUT", {}, sale),
        feature("SALES", "INPUT", {}, array_of(sale)),
        extract("SALE_REGION", "SALE", Expression::LiteralField("region"), scalar("VARCHAR")),
        extract("SALE_BOTH", "SALE", fields({"region", "price"})),
        extract("SALE_REGION_OF", "SALE_REGION", Expression::LiteralField("z")),
        // A field of the rows a TRANSFORM_L iterates, and features over it.
        feature("REGION", "INPUT_TRANSFORM_L", {}, scalar("VARCHAR")),
        call("REGION_PLUS", "ZP_ADD", {"REGION", "ONE"}),
        call("REGION_AND_DAY", "ZP_ADD", {"REGION", "DAY"}),
        call("OVER_REGION_PLUS", "ZP_ADD", {"REGION_PLUS"}),
        call("EQ_CUST", "EQUALS", {"CUSTOMER", "ONE"}),
        call("EQ_STORE", "EQUALS", {"STORE", "ONE"}),
        call("BIG_DAY", "GREATER_THAN", {"BY_CUST_DAY", "ONE"}),
        call("BIG_CUST", "GREATER_THAN", {"BY_CUST", "ONE"}),
        call("BOTH", "AND", {"EQ_STORE", "BIG_DAY"}),
        call("BOTH_AGG", "AND", {"BIG_DAY", "BIG_CUST"}),
        row_of("ROW_WIN", {id("RANKED")}, {"R"}),
        call("EITHER", "OR", {"EQ_CUST", "BIG_DAY"}),
        call("NOT_EITHER", "NOT", {"EITHER"}),
        call("AND_CONST", "AND", {"AMOUNT_PLUS", "ONE"}),
        call("LOOP_A", "AND", {"LOOP_B", "EQ_CUST"}),
        call("LOOP_B", "OR", {"LOOP_A"}),
        call("CYC1", "ZP_ADD", {"CYC2"}),
        call("CYC2", "ZP_ADD", {"CYC1"}),
    });
  }

  // The order of `select` matters, since the check compares later entries with the first one that
  // has a grain. Of `where` only the first name is used, so several conditions have to be combined
  // in one AND feature such as BOTH. An empty `where` or `order_by` leaves that clause unset.
  datamodel::QueryAttributes query(const Names& select, const Names& where = {},
                                   const Names& order_by = {}) {
    datamodel::QueryAttributesFields f;
    f.select = ids(select);
    if (!where.empty())
      f.where = Expression::Identifier(where[0]);
    if (!order_by.empty())
      f.order_by = ids(order_by);
    return datamodel::QueryAttributes(std::move(f));
  }

  // "" when the query passes, else the conflict's message.
  std::string check(const datamodel::QueryAttributes& q, bool in_transform_u = false,
                    std::optional<Names> user_select = std::nullopt) {
    // Only `UserException` is turned into a result; any other exception leaves this helper and
    // fails the test. The code and the absent location are asserted here, so every conflict in the
    // tables is checked for them as well as for its text.
    try {
      validate_presentation_grain(lf_, q,
                                  AggregateGrainOptions{.in_transform_u = in_transform_u,
                                                        .user_select_feature_names = user_select});
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT");
      EXPECT_FALSE(e.location);
      return e.message;
    }
    return "";
  }

  datamodel::LocalFeatures lf_;
};

constexpr const char* kPrefix = "presentation-layer features must share one grouping grain; ";
// Starts with the full stop that ends the sentence before it, so it is appended straight after the
// last grain label. Only SELECT conflicts carry this advice; WHERE and ORDER BY messages end with
// a plain full stop.
constexpr const char* kSelectAdvice =
    ". Select only the grain you want to show, pack fine detail "
    "into ARRAY_AGG, or broadcast coarse aggregates with OVER ().";

// In SELECT, two differing grains conflict only when at least one side is a row, or a field read
// from one, and some grain comes from an aggregate. BY_CUST beside BY_CUST_DAY therefore passes,
// while BY_CUST beside ROW_AGG does not. WHERE and ORDER BY need no row to conflict.
TEST_F(PresentationGrainTest, QueriesThatPassOrConflict) {
  // The cases are filled by position, so the order of these members must match the table.
  struct Case {
    const char* name;
    Names select, where, order_by;
    bool in_transform_u;
    std::string expected; // "" passes
  };
  // ROW_AGG packs BY_CUST_DAY, so its grain is CUSTOMER, DAY, against CUSTOMER for BY_CUST. The
  // message names the entries in SELECT order.
  const std::string select_conflict = std::string(kPrefix) +
                                      "SELECT mixes ROW_AGG at grain CUSTOMER, DAY with BY_CUST at "
                                      "grain CUSTOMER" +
                                      kSelectAdvice;
  // Shared by two cases. With BOTH as the WHERE, the AND is split into EQ_STORE and BIG_DAY;
  // EQ_STORE is dropped as a plain row filter, so the message names BIG_DAY and not BOTH.
  const std::string where_conflict = std::string(kPrefix) +
                                     "WHERE references BIG_DAY at grain CUSTOMER, DAY while "
                                     "other presentation features use grain CUSTOMER.";
  // The first entry with a grain is the reference. In BY_CUST_DAY, BY_CUST, ROW_AGG the first and
  // last share CUSTOMER, DAY, and the first two are both bare aggregates, so nothing is reported
  // even though BY_CUST and ROW_AGG differ. Swapping the first two makes CUSTOMER the reference,
  // and ROW_AGG then conflicts. When SELECT offers no grain, as with ONE, the reference comes from
  // WHERE: BIG_DAY sets CUSTOMER, DAY and BIG_CUST is reported against it.
  const Case cases[] = {
      {"aggregate and its key", {"BY_CUST", "CUSTOMER"}, {}, {}, false, ""},
      {"grains in another label order", {"BY_CUST_DAY", "BY_DAY_CUST"}, {}, {}, false, ""},
      {"two aggregate grains, no row", {"BY_CUST", "BY_CUST_DAY"}, {}, {}, false, ""},
      {"no aggregate-defined grain", {"CUSTOMER", "DAY", "ROW_DIM"}, {}, {}, false, ""},
      {"window broadcast has no grain", {"RANKED", "BY_CUST_DAY"}, {}, {}, false, ""},
      {"row packing an aggregate", {"ROW_AGG", "BY_CUST"}, {}, {}, false, select_conflict},
      {"field of that row counts as the row",
       {"TOTAL_OF_ROW", "BY_CUST"},
       {},
       {},
       false,
       std::string(kPrefix) +
           "SELECT mixes TOTAL_OF_ROW at grain CUSTOMER, DAY with BY_CUST at grain CUSTOMER" +
           kSelectAdvice},
      {"aggregate row after a plain output",
       {"STORE", "ROW_AGG"},
       {},
       {},
       false,
       std::string(kPrefix) +
           "SELECT mixes STORE at grain STORE with ROW_AGG at grain CUSTOMER, DAY" + kSelectAdvice},
      {"only pairs with the first entry", {"BY_CUST_DAY", "BY_CUST", "ROW_AGG"}, {}, {}, false, ""},
      {"first differing row pair is reported",
       {"BY_CUST", "BY_CUST_DAY", "ROW_AGG"},
       {},
       {},
       false,
       std::string(kPrefix) +
           "SELECT mixes BY_CUST at grain CUSTOMER with ROW_AGG at grain CUSTOMER, DAY" +
           kSelectAdvice},
      {"WHERE at another aggregate grain", {"BY_CUST"}, {"BIG_DAY"}, {}, false, where_conflict},
      {"WHERE on the shown aggregate", {"BY_CUST"}, {"BIG_CUST"}, {}, false, ""},
      {"open row filter is dropped", {"BY_CUST"}, {"EQ_STORE"}, {}, false, ""},
      {"AND splits into conditions", {"BY_CUST"}, {"BOTH"}, {}, false, where_conflict},
      {"ORDER BY at another grain",
       {"BY_CUST"},
       {},
       {"BY_CUST_DAY"},
       false,
       std::string(kPrefix) + "ORDER BY references BY_CUST_DAY at grain CUSTOMER, DAY while other "
                              "presentation features use grain CUSTOMER."},
      {"flat TRANSFORM select relaxes clauses", {"BY_CUST"}, {"BIG_DAY"}, {}, true, ""},
      {"TRANSFORM prefix and lower-cased labels",
       {"ROW_AGG", "BY_CUST"},
       {},
       {},
       true,
       std::string("TRANSFORM() inner query: ") + kPrefix +
           "SELECT mixes row_agg at grain CUSTOMER, DAY with by_cust at grain CUSTOMER" +
           kSelectAdvice},
      {"nothing selected has a grain", {"ONE"}, {}, {}, false, ""},
      {"the first WHERE entry is the reference",
       {"ONE"},
       {"BOTH_AGG"},
       {},
       false,
       std::string(kPrefix) + "WHERE references BIG_CUST at grain CUSTOMER while other "
                              "presentation features use grain CUSTOMER, DAY."},
  };
  for (const auto& c : cases) {
    // Many cases expect the same empty string, so the trace is needed to tell which one failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(check(query(c.select, c.where, c.order_by), c.in_transform_u), c.expected);
  }
}

TEST_F(PresentationGrainTest, UserSelectNamesNarrowTheSelectEntries) {
  auto q = query({"ROW_AGG", "BY_CUST"});
  // The given name is lower case and still selects BY_CUST. ROW_AGG is left out, so no second
  // entry remains to conflict with; the same query without the list fails in the table above.
  EXPECT_EQ(check(q, false, Names{"by_cust"}), "");
  // A row left out of the given names settles nothing; a WHERE is still checked against what
  // is shown.
  EXPECT_EQ(check(query({"STORE", "ROW_AGG"}), false, Names{"store"}), "");
  // STORE is the reference here because ROW_AGG was narrowed away, and BIG_CUST reads BY_CUST,
  // whose grain is CUSTOMER. Were the row still considered, the SELECT conflict between STORE and
  // ROW_AGG would be reported instead.
  EXPECT_EQ(check(query({"STORE", "ROW_AGG"}, {"BIG_CUST"}), false, Names{"store"}),
            std::string(kPrefix) + "WHERE references BIG_CUST at grain CUSTOMER while other "
                                   "presentation features use grain STORE.");
  // An empty list is a given list: no SELECT entry at all.
  EXPECT_TRUE(_collect_presentation_features(q, lf_, NameSet{}, nullptr, nullptr).empty());
  // nullopt means that no list was given, so both SELECT entries are kept.
  EXPECT_EQ(_collect_presentation_features(q, lf_, std::nullopt, nullptr, nullptr).size(), 2u);
  // Selecting a feature twice yields two entries; the collection does not merge duplicates.
  auto twice = _collect_presentation_features(query({"BY_CUST", "BY_CUST"}), lf_, std::nullopt,
                                              nullptr, nullptr);
  EXPECT_EQ(twice.size(), 2u);
}

TEST_F(PresentationGrainTest, GrainsOfOneFeature) {
  // BY_CUST groups by CUSTOMER, so this map holds one key, CUSTOMER, with the grain CUSTOMER.
  const GroupByKeyGrains keys = _build_group_by_key_grains(query({"BY_CUST"}), lf_);
  // A map without entries, as opposed to the null pointer used by other cases, which passes no map
  // at all. The cases store pointers to both maps, so the maps must outlive the table.
  const GroupByKeyGrains empty;
  struct Case {
    const char* name;
    const GroupByKeyGrains* keys;
    std::optional<Grain> expected;
  };
  // ROW_DIM shows how a row without aggregates is labelled: CUSTOMER and DAY are dimensions and
  // appear under their upper-cased field names CUST and DAY, AMOUNT is a DOUBLE measure and is
  // skipped, and the literal and ONE add nothing. In ROW_BARE_FIRST, BARE has no grain to give, so
  // the next value, BY_CUST_DAY, decides, and BY_CUST after it changes nothing. BY_CUST_TWICE
  // keeps its repeated key, since duplicates are ignored only when grains are compared.
  const Case cases[] = {
      {"ONE", &keys, std::nullopt},             // scalar-safe
      {"RANKED", &keys, std::nullopt},          // window broadcast
      {"CUSTOMER", &keys, Grain{"CUSTOMER"}},   // a GROUP BY key
      {"CUSTOMER", nullptr, Grain{"CUSTOMER"}}, // its own name otherwise
      {"BY_CUST", &empty, Grain{"CUSTOMER"}},   // an aggregate
      {"BY_CUST_TWICE", nullptr, Grain{"CUSTOMER", "CUSTOMER"}},
      {"BARE", nullptr, std::nullopt},             // aggregate without keys
      {"DOUBLE_CUST", nullptr, Grain{"CUSTOMER"}}, // wraps an aggregate
      {"ROW_DIM", nullptr, Grain{"CUST", "DAY"}},  // dimension fields, row field names
      {"ROW_LIT", nullptr, std::nullopt},          // literals only: empty grain is none
      {"ROW_BARE_FIRST", nullptr, Grain{"CUSTOMER", "DAY"}},
      {"SALE_REGION", nullptr, Grain{"REGION"}}, // one field of a row input
      {"SALE_BOTH", nullptr, Grain{"REGION"}},   // several fields: the row's dimensions
      {"SALE", nullptr, Grain{"REGION"}},        // a row of one dimension and one measure
      {"TOTAL_OF_TOTAL", nullptr, Grain{"CUSTOMER", "DAY"}},
      {"REGION", nullptr, Grain{"REGION"}},           // a TRANSFORM_L input field
      {"REGION_PLUS", nullptr, Grain{"REGION"}},      // directly over one input field
      {"REGION_AND_DAY", nullptr, Grain{"REGION"}},   // over two: the field's row type
      {"AMOUNT_PLUS", nullptr, Grain{"AMOUNT_PLUS"}}, // no row type: its own name
      {"CYC1", nullptr, std::nullopt},                // a cycle without sources is scalar-safe
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(_presentation_grain(c.name, lf_, c.keys), c.expected);
  }
}

TEST_F(PresentationGrainTest, AggregateGrainsAndGroupByKeys) {
  EXPECT_EQ(_aggregate_defined_grain("BY_CUST", lf_), Grain{"CUSTOMER"});
  EXPECT_EQ(_aggregate_defined_grain("BARE", lf_), std::nullopt);
  // The same feature has no presentation grain in the previous test. The exclusion of window
  // functions belongs to `_presentation_grain`; this function still looks through the window to
  // the aggregate beneath it.
  EXPECT_EQ(_aggregate_defined_grain("RANKED", lf_), Grain{"CUSTOMER"}); // wraps BY_CUST
  EXPECT_EQ(_aggregate_defined_grain("ROW_BARE_FIRST", lf_), (Grain{"CUSTOMER", "DAY"}));
  EXPECT_EQ(_aggregate_defined_grain("ROW_DIM", lf_), std::nullopt);
  EXPECT_EQ(_aggregate_defined_grain("TOTAL_OF_ROW", lf_), (Grain{"CUSTOMER", "DAY"}));
  EXPECT_EQ(_aggregate_defined_grain("CUSTOMER", lf_), std::nullopt);
  // Grain labels are upper-cased even when the feature name is not, so store_low becomes STORE_LOW
  // both here and as a map key.
  EXPECT_EQ(_aggregate_group_by_grain("BY_STORE_LOW", lf_), Grain{"STORE_LOW"});
  EXPECT_EQ(_build_group_by_key_grains(query({"BY_STORE_LOW"}), lf_),
            (GroupByKeyGrains{{"STORE_LOW", {"STORE_LOW"}}}));

  // CUSTOMER is a key of the aggregates behind both features. It ends up with the two-label grain
  // of BY_DAY_CUST and not the single label from DOUBLE_CUST, and the labels stay in the order of
  // that aggregate's `group_by`.
  GroupByKeyGrains keys = _build_group_by_key_grains(query({"DOUBLE_CUST", "BY_DAY_CUST"}), lf_);
  EXPECT_EQ(keys,
            (GroupByKeyGrains{{"CUSTOMER", {"DAY", "CUSTOMER"}}, {"DAY", {"DAY", "CUSTOMER"}}}));
  // The one entry comes from RANKED, through the BY_CUST it wraps; CUSTOMER on its own is no
  // aggregate and defines no keys.
  EXPECT_TRUE(_build_group_by_key_grains(query({"CUSTOMER", "RANKED"}), lf_).size() == 1u);
  EXPECT_TRUE(_build_group_by_key_grains(query({"BARE", "ONE"}), lf_).empty());
}

TEST_F(PresentationGrainTest, ClauseWalks) {
  // AND, OR and NOT are opened down to the conditions they join, in argument order, and any other
  // feature is its own candidate. NOT_EITHER passes through EITHER to reach EQ_CUST and BIG_DAY.
  // Constants such as ONE are left out.
  EXPECT_EQ(_clause_feature_candidates("BOTH", lf_), (Names{"EQ_STORE", "BIG_DAY"}));
  EXPECT_EQ(_clause_feature_candidates("NOT_EITHER", lf_), (Names{"EQ_CUST", "BIG_DAY"}));
  EXPECT_EQ(_clause_feature_candidates("AND_CONST", lf_), (Names{"AMOUNT_PLUS"}));
  EXPECT_EQ(_clause_feature_candidates("EQ_CUST", lf_), (Names{"EQ_CUST"}));
  // LOOP_A leads to LOOP_B and back to LOOP_A; the repeated visit adds nothing, which leaves
  // EQ_CUST.
  EXPECT_EQ(_clause_feature_candidates("LOOP_A", lf_), (Names{"EQ_CUST"}));

  const NameSet outputs = {"BY_CUST", "CUSTOMER"};
  // BIG_CUST reads BY_CUST, which is an output, and ONE, a constant that does not count against
  // it. EQ_STORE and AMOUNT_PLUS each reach an input, STORE and AMOUNT, that is not among the
  // outputs.
  EXPECT_TRUE(_depends_only_on_select_outputs("BIG_CUST", outputs, lf_));
  EXPECT_FALSE(_depends_only_on_select_outputs("EQ_STORE", outputs, lf_));
  EXPECT_FALSE(_depends_only_on_select_outputs("AMOUNT_PLUS", outputs, lf_));
  EXPECT_TRUE(_depends_only_on_select_outputs("CYC1", {"X"}, lf_)); // ends despite the cycle
  const GroupByKeyGrains keys = {{"CUSTOMER", {"CUSTOMER"}}};
  // EQ_STORE tests a plain input that is neither selected nor a grouping key, so it filters rows
  // before grouping and says nothing about the grain shown. BIG_DAY reads an aggregate, so it
  // cannot be such a filter and must be compared.
  EXPECT_TRUE(_is_open_pipeline_row_filter("EQ_STORE", lf_, keys, outputs));
  EXPECT_FALSE(_is_open_pipeline_row_filter("BIG_DAY", lf_, keys, outputs));
}

TEST_F(PresentationGrainTest, ReferencesRowTypesAndInputFields) {
  EXPECT_EQ(_resolve_presentation_reference("TOTAL_OF_ROW", lf_), "ROW_AGG");
  // Follows two extracts, TOTAL_OF_TOTAL to TOTAL_OF_ROW to ROW_AGG. The chain in the next check
  // ends at SALE, an input and not a constructed row, so that feature stands for itself.
  EXPECT_EQ(_resolve_presentation_reference("TOTAL_OF_TOTAL", lf_), "ROW_AGG");
  EXPECT_EQ(_resolve_presentation_reference("SALE_REGION_OF", lf_), "SALE_REGION_OF");
  EXPECT_EQ(_resolve_presentation_reference("ROW_AGG", lf_), "ROW_AGG");

  auto sale_row = _resolve_row_type_for_feature("SALE_REGION", lf_);
  // Must stop the test on a null result, because the next line dereferences it. The type found is
  // that of SALE, the base of the extract, with the field name as declared.
  ASSERT_TRUE(sale_row);
  EXPECT_EQ(sale_row->get_row_inner_type()[0].name, "Region");
  EXPECT_FALSE(_resolve_row_type_for_feature("CYC1", lf_));
  // The set holds the features already visited. With SALE in it beforehand, the lookup gives up at
  // once, although SALE has a row type of its own; this is the guard that also ends cycles.
  NameSet seen = {"SALE"};
  EXPECT_FALSE(_resolve_row_type_for_feature("SALE", lf_, &seen));
  auto field_row = _resolve_row_type_for_feature("REGION", lf_); // matched in SALES
  ASSERT_TRUE(field_row);
  EXPECT_EQ(_dimension_field_labels(*field_row), Grain{"REGION"});

  // The answer is the catalogue's spelling, not the one asked for. CUSTOMER is an ordinary INPUT
  // and NOWHERE is not in the catalogue; both give no match.
  EXPECT_EQ(_matching_input_transform_l_name("region", lf_), "REGION");
  EXPECT_EQ(_matching_input_transform_l_name("CUSTOMER", lf_), std::nullopt);
  EXPECT_EQ(_matching_input_transform_l_name("NOWHERE", lf_), std::nullopt);
  // Only direct inputs count, and constants are ignored: REGION_PLUS has REGION alone,
  // REGION_AND_DAY has two, and OVER_REGION_PLUS reaches REGION only through another feature.
  EXPECT_EQ(_underlying_input_transform_l_field("REGION_PLUS", lf_), "REGION");
  EXPECT_EQ(_underlying_input_transform_l_field("REGION_AND_DAY", lf_), std::nullopt);
  EXPECT_EQ(_underlying_input_transform_l_field("OVER_REGION_PLUS", lf_), std::nullopt);
  // REGION takes the spelling of the matching field in the row type. ZONE matches no field, so its
  // own name is shown in lower case.
  EXPECT_EQ(_input_transform_l_display_name("REGION", lf_), "Region");
  EXPECT_EQ(_input_transform_l_display_name("ZONE", lf_), "zone");
  // Inside a TRANSFORM_U inner query labels are lower-cased, the declared field name too.
  EXPECT_EQ(_presentation_feature_label("REGION", lf_, false), "Region");
  EXPECT_EQ(_presentation_feature_label("REGION", lf_, true), "region");
  EXPECT_EQ(_presentation_feature_label("BY_CUST", lf_, true), "by_cust");

  // Arrays and rows are not measures even when a DOUBLE is inside them. BIGINT counts as a
  // dimension, so an integer column adds a label to a row's grain where a DECIMAL one does not.
  EXPECT_FALSE(_is_measure_type(*array_of(scalar("DOUBLE"))));
  EXPECT_FALSE(_is_measure_type(*row({{"x", scalar("DOUBLE")}})));
  EXPECT_TRUE(_is_measure_type(*scalar("DECIMAL")));
  EXPECT_FALSE(_is_measure_type(*scalar("BIGINT")));
  // Both names become A after upper-casing, and both are kept.
  EXPECT_EQ(_dimension_field_labels(*row({{"a", scalar("VARCHAR")}, {"A", scalar("BIGINT")}})),
            (Grain{"A", "A"}));
}

TEST(PresentationGrainMessages, GrainDisplay) {
  // The key ignores order and repeats, so BY_CUST_DAY and BY_DAY_CUST count as the same grain
  // although their labels are listed differently.
  EXPECT_EQ(_grain_key({"A", "B", "A"}), _grain_key({"B", "A"}));
  EXPECT_NE(_grain_key({}), _grain_key({"A"}));
  EXPECT_EQ(_grain_labels_display({"CUSTOMER", "DAY"}), "CUSTOMER, DAY");
  EXPECT_EQ(_grain_labels_display({}), "");
  struct Case {
    Grain grain;
    std::optional<Grain> reference;
    Grain expected;
  };
  // Labels shared with the reference come first, in its order, and the rest follow in their own:
  // DAY, CUSTOMER, STORE against CUSTOMER, DAY gives CUSTOMER, DAY, STORE. Reference labels
  // missing from the grain are not added. A label repeated in the reference is repeated in the
  // result, as the last case shows.
  const Case cases[] = {
      {{"DAY", "CUSTOMER", "STORE"}, Grain{"CUSTOMER", "DAY"}, {"CUSTOMER", "DAY", "STORE"}},
      {{"STORE"}, Grain{"CUSTOMER"}, {"STORE"}},
      {{"B", "A"}, Grain{}, {"B", "A"}},
      {{"B", "A"}, std::nullopt, {"B", "A"}},
      {{"A"}, Grain{"A", "A"}, {"A", "A"}},
  };
  // An absent reference is passed as a null pointer, which the table expects to behave like an
  // empty one: the order stays as it was.
  for (const auto& c : cases)
    EXPECT_EQ(_order_grain_for_display(c.grain, c.reference ? &*c.reference : nullptr), c.expected);
}

} // namespace
} // namespace tarnvale::translator::static_analyses

namespace tarnvale::translator::static_analyses {
namespace {

// The aggregate grouping analysis reaches the check through the validator this module installs.
TEST_F(PresentationGrainTest, AggregateGrainValidationRunsTheCheck) {
  try {
    // Enters through `validate_aggregate_grain` with a query known to conflict, so a validator
    // that was not installed shows up as a missing exception. Only the code is compared, as the
    // text is covered by the table of cases.
    validate_aggregate_grain(lf_, query({"ROW_AGG", "BY_CUST"}));
    ADD_FAILURE() << "no conflict";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "STATIC-ANALYSIS-PRESENTATION-GRAIN-CONFLICT");
  }
}

} // namespace
} // namespace tarnvale::translator::static_analyses
