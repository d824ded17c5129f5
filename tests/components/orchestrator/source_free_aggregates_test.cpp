// Aggregates of a selection that reads no source (one implicit row) compile and run on both
// emitters, and so do selections over a FOR binding that read none of its inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/catalogue.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"

namespace tarnvale::orchestrator {
namespace {

namespace support = translator::functions::sql::testing_support;
using shared::LanguageEnum;
using shared::SqlEmitter;

class SourceFreeAggregates : public ::testing::Test {
protected:
  static void SetUpTestSuite() { translator::functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<support::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }
  std::unique_ptr<support::CompileStagesScope> stages_;
};

TEST_F(SourceFreeAggregates, CompileAndRunOnBothEmitters) {
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"SELECT X := SUM(1);", {"1"}},
      {"SELECT n := COUNT(*);", {"1"}},
      {"SELECT a := 1, n := COUNT(*);", {"1|1"}},
      {"SELECT n := COUNT(*), m := SUM(2);", {"1|2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (auto emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql = support::compile_request(c.text, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(sql.find("__CTEPH_"), std::string::npos) << sql;
      EXPECT_EQ(support::duckdb_rows(sql), c.rows) << sql;
    }
  }
}

// A FOR clause gives the query its rows, also to what reads none of the bound inputs.
TEST_F(SourceFreeAggregates, SelectionsThatReadNoBoundInputRunOverTheBindingsRows) {
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"WITH a := INPUT(BIGINT) SELECT n := COUNT(*) FOR a := BIND_VALUES(ARRAY[1, 2]);", {"2"}},
      {"WITH a := INPUT(BIGINT) SELECT x := 1 FOR a := BIND_VALUES(ARRAY[1, 2]);", {"1", "1"}},
      {"WITH a := INPUT(BIGINT) SELECT a, x := 1 FOR a := BIND_VALUES(ARRAY[1, 2]);",
       {"1|1", "2|1"}},
      {"WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT n := COUNT(*) "
       "FOR CROSS a := BIND_VALUES(ARRAY[1, 2]), b := BIND_VALUES(ARRAY[1, 2, 3]);",
       {"6"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    for (auto emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql = support::compile_request(c.text, LanguageEnum::DUCKDB, emitter);
      EXPECT_EQ(sql.find("TEMPLATE NOT AVAILABLE"), std::string::npos) << sql;
      auto rows = support::duckdb_rows(sql);
      std::sort(rows.begin(), rows.end());
      EXPECT_EQ(rows, c.rows) << sql;
    }
  }
}

// An aggregate that reads no column (COUNT(*), SUM(1)) aggregates the bound rows, and what reads
// it is one row: a feature over it, a constant beside it, over a NULL row, over no row at all
// and over the cross product of two bindings. Both emitters at every level, and BigQuery.
TEST_F(SourceFreeAggregates, AFeatureOverAnAggregateOfNoColumnIsOneRowOverTheBoundRows) {
  const std::string v = "WITH v := INPUT(BIGINT) ";
  const std::string rows = " FOR v := BIND_VALUES(ARRAY[1, 2, NULL::BIGINT]);";
  const std::string none = " FOR v := BIND_VALUES(ARRAY[]::BIGINT[]);";
  const std::vector<support::RequestRowsCase> cases = {
      {v + "SELECT n := COUNT(*), m := n + 1" + rows, {"n", "m"}, {"3|4"}},
      {v + ", a1 := COUNT(*) SELECT m := a1 + 1" + rows, {"m"}, {"4"}},
      {v + "SELECT n := COUNT(*), c := 5" + rows, {"n", "c"}, {"3|5"}},
      {v + "SELECT n := SUM(1), m := n * 2" + rows, {"n", "m"}, {"3|6"}},
      {v + "SELECT n := COUNT(*), m := n + 1" + none, {"n", "m"}, {"0|1"}},
      {v + "SELECT n := SUM(1), m := n + 1" + none, {"n", "m"}, {"NULL|NULL"}},
      {"WITH a := INPUT(BIGINT), b := INPUT(VARCHAR) SELECT n := COUNT(*), m := n * 2 FOR CROSS "
       "a := BIND_VALUES(ARRAY[1, 2]), b := BIND_VALUES(ARRAY['x', 'y', 'z']);",
       {"n", "m"},
       {"6|12"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    std::string columns;
    for (const std::string& column : c.columns)
      columns += (columns.empty() ? "" : " || '|' || ") +
                 ("COALESCE(CAST(q." + column + " AS VARCHAR), 'NULL')");
    EXPECT_EQ(support::rows_on_both_emitters(c.query, columns), c.rows);
  }
  support::expect_rows_on_duckdb_and_bigquery(cases);
}

// A NESTED binding gives rows to the nested queries that read it and never to the outer query:
// one nothing reads is refused whatever else the selection holds (an aggregate of no column, a
// row over it, a grouped aggregate with a per-row feature beside it, a constant, FOR CROSS), for
// one bound input or two, on both emitters and for both languages. Without it the same
// selections aggregate the top-level rows, as they do beside a NESTED binding an EXTEND reads.
TEST_F(SourceFreeAggregates, ANestedBindingNeverGivesTheOuterQueryItsRows) {
  const std::string with =
      "WITH g := INPUT(BIGINT), v := INPUT(BIGINT), w := INPUT(BIGINT), t := SUM(v), c := "
      "COUNT(*), b := ROW(t AS tot, c AS cnt), s := SUM(v) GROUP BY g, n := COUNT(*) GROUP BY g, "
      "d := v * 2, user_id := INPUT(BIGINT#purchase), amount := INPUT(BIGINT#purchase) SELECT ";
  const std::string top =
      "(g, v) := BIND_VALUES(ARRAY[ROW(1, 1), ROW(1, 2), ROW(2, NULL::BIGINT), ROW(2, 4)])";
  const std::vector<std::string> selections = {"t",       "t, c",    "c",     "t, b",
                                               "g, s, n", "g, d, s", "k := 1"};
  for (const std::string nested :
       {"NESTED user_id := BIND_VALUES(ARRAY[1, 3, 9])",
        "NESTED (user_id, amount) := BIND_VALUES(ARRAY[ROW(1, 10), ROW(3, 5), ROW(9, 1)])"})
    for (const std::string& clause :
         {" FOR " + top + ", " + nested + ";",
          " FOR CROSS " + top + ", w := BIND_VALUES(ARRAY[5, 6]), " + nested + ";"})
      for (const std::string& selection : selections)
        for (auto language : {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY})
          for (auto emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
            const std::string text = with + selection + clause;
            SCOPED_TRACE(text);
            try {
              support::compile_request(text, language, emitter);
              ADD_FAILURE() << "compiled";
            } catch (const shared::UserException& e) {
              EXPECT_EQ(e.code, "FOR-BINDING-NOT-READ") << e.what();
            }
          }
  const std::string rows = " FOR " + top + ";";
  const std::string extend =
      "WITH buyer := INPUT(BIGINT), v := INPUT(BIGINT), user_id := INPUT(BIGINT#purchase), "
      "amount := INPUT(BIGINT#purchase), base := ROW(buyer AS uid), t := SUM(v), c := COUNT(*), "
      "h := EXTEND(base WITH SUM(amount) AS m ON BASE[uid] = user_id)[m], sh := SUM(h) SELECT t, "
      "c, sh FOR (buyer, v) := BIND_VALUES(ARRAY[ROW(7, 1), ROW(8, NULL::BIGINT)]), NESTED "
      "(user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, 5), ROW(9, 1)]);";
  const std::vector<support::RequestRowsCase> cases = {
      {with + "t, c" + rows, {"t", "c"}, {"7|4"}},
      {with + "t, bc := b[cnt]" + rows, {"t", "bc"}, {"7|4"}},
      {with + "g, s, n" + rows, {"g", "s", "n"}, {"1|3|2", "2|4|2"}},
      {with + "g, d, s" + rows, {"g", "d", "s"}, {"1|2|3", "1|4|3", "2|8|4", "2|NULL|4"}},
      {with + "t, c FOR CROSS " + top + ", w := BIND_VALUES(ARRAY[5, 6]);",
       {"t", "c"},
       {"14|8"}},
      {extend, {"t", "c", "sh"}, {"1|2|15"}},
  };
  support::expect_rows_at_every_level(cases);
  support::expect_rows_on_duckdb_and_bigquery(cases);
}

// The refusal of a binding nothing selected reads tells the user what to do: a NESTED binding
// gives rows only to an EXTEND or RELATED that reads it (selecting its input is refused), so its
// message says to read it there or drop it; a top-level one that only an EXTEND ... ON reads is
// told to be NESTED, and the request written so gives its rows. The error is at the bound input's
// definition, on both emitters and for both languages.
TEST_F(SourceFreeAggregates, ABindingNothingReadsSaysWhatTheUserCanDo) {
  const std::string nested_advice =
      " under NESTED, which gives rows only to an EXTEND or RELATED that reads it, and none of "
      "the selection does; read it in an EXTEND or RELATED of the selection, or drop the binding.";
  const std::string nest_advice =
      " at the top level, which gives rows to the outer query, but only an EXTEND or RELATED of "
      "the selection reads it; write NESTED before its binding in the FOR clause so that it gives "
      "that EXTEND or RELATED its rows.";
  const std::string extend =
      "WITH buyer := INPUT(BIGINT), user_id := INPUT(BIGINT#purchase), amount := "
      "INPUT(BIGINT#purchase), base := ROW(buyer AS uid), h := EXTEND(base WITH SUM(amount) AS m "
      "ON BASE[uid] = user_id)[m] SELECT ";
  struct Case {
    std::string text;
    std::string message;
    std::string located_at; // the definition the error points to
  };
  const std::vector<Case> cases = {
      {"WITH v := INPUT(BIGINT), t := SUM(v), user_id := INPUT(BIGINT#purchase) SELECT t FOR v "
       ":= BIND_VALUES(ARRAY[1, 2]), NESTED user_id := BIND_VALUES(ARRAY[1, 3]);",
       "The FOR clause binds USER_ID" + nested_advice, "INPUT(BIGINT#purchase)"},
      {extend + "buyer, k := 1 FOR CROSS buyer := BIND_VALUES(ARRAY[7, 8]), NESTED (user_id, "
                "amount) := BIND_VALUES(ARRAY[ROW(7, 10)]);",
       "The FOR clause binds USER_ID" + nested_advice, "INPUT(BIGINT#purchase), amount"},
      {extend + "h FOR CROSS buyer := BIND_VALUES(ARRAY[7, 8]), (user_id, amount) := "
                "BIND_VALUES(ARRAY[ROW(7, 10)]);",
       "The FOR clause binds AMOUNT" + nest_advice, "INPUT(BIGINT#purchase), base"},
      {"WITH items := ARRAY(ROW(7 AS uid), ROW(9 AS uid)), user_id := INPUT(BIGINT#purchase), "
       "amount := INPUT(BIGINT#purchase) SELECT ext := EXTEND(items WITH SUM(amount) AS m ON BASE[uid] = "
       "user_id) FOR (user_id, amount) := BIND_VALUES(ARRAY[ROW(7, 10)]);",
       "The FOR clause binds AMOUNT" + nest_advice, "INPUT(BIGINT#purchase) SELECT"},
  };
  for (const Case& c : cases)
    for (auto language : {LanguageEnum::DUCKDB, LanguageEnum::BIGQUERY})
      for (auto emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
        SCOPED_TRACE(c.text);
        try {
          support::compile_request(c.text, language, emitter);
          ADD_FAILURE() << "compiled";
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "FOR-BINDING-NOT-READ");
          EXPECT_EQ(e.message, c.message);
          ASSERT_TRUE(e.location && !e.location->empty());
          EXPECT_EQ(e.location->front().line, 1);
          EXPECT_EQ(e.location->front().column, static_cast<int>(c.text.find(c.located_at)));
        }
      }
  // Bound as the advice says, the EXTEND gives its rows: buyer 7's purchases, and none for 8.
  const std::vector<support::RequestRowsCase> advised = {
      {extend + "buyer, h FOR CROSS buyer := BIND_VALUES(ARRAY[7, 8]), NESTED (user_id, amount) := "
                "BIND_VALUES(ARRAY[ROW(7, 10), ROW(7, NULL::BIGINT), ROW(9, 1)]);",
       {"buyer", "h"},
       {"7|10", "8|NULL"}},
  };
  support::expect_rows_at_every_level(advised);
  support::expect_rows_on_duckdb_and_bigquery(advised);
}

} // namespace
} // namespace tarnvale::orchestrator
