// The activity-bit, time-travel and simulation functions in whole requests, run on the embedded
// DuckDB through both emitters: the window edges of the activity bits, reference dates before
// the first activity, the record chosen at a point in time, and the samplers over many keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"
#include "components/translator/functions/business/simulations.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/sqlg/nodes.h"
#include "datamodel/misc/models.h"
#include "shared/better_enum.h"
#include "shared/exceptions.h"
#include "sqltree/node.h"
#include "sqltree/parser.h"
#include "support/googlesql_evaluator.h"
#include "value/unicode.h"

namespace tarnvale::translator::functions::business {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = sql::testing_support;

class BusinessRequests : public ::testing::Test {
protected:
  static void SetUpTestSuite() { functions::register_catalogue(); }
  void SetUp() override { stages_ = std::make_unique<ts::CompileStagesScope>(); }
  void TearDown() override { stages_.reset(); }

  // DuckDB's text of X, the same through both emitters.
  std::string value_of(const std::string& expression) {
    std::vector<std::string> answers;
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      const std::string sql =
          ts::compile_request("SELECT X := " + expression + ";", LanguageEnum::DUCKDB, emitter);
      const auto rows = ts::duckdb_rows("SELECT CAST(q.X AS VARCHAR) FROM (" + sql + ") AS q");
      answers.push_back(rows.size() == 1 ? rows.front()
                                         : "(" + std::to_string(rows.size()) + " rows)\n" + sql);
    }
    EXPECT_EQ(answers[0], answers[1]) << expression;
    return answers[1];
  }

  // The user error a request stops with for a dialect and emitter: its code, then its message.
  std::pair<std::string, std::string> refusal(const std::string& expression, LanguageEnum language,
                                              SqlEmitter emitter) {
    try {
      ts::compile_request("SELECT X := " + expression + ";", language, emitter);
    } catch (const shared::UserException& e) {
      return {e.code, e.message};
    }
    return {"no error", ""};
  }

  struct Case {
    const char* expression;
    const char* value;
  };
  void expect_values(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.expression);
      EXPECT_EQ(value_of(c.expression), c.value);
    }
  }

  // The sorted rows of `columns` over a request's BigQuery SQL from one emitter, run on the
  // GoogleSQL evaluator.
  static std::vector<std::string> bigquery_rows(const std::string& query,
                                                const std::string& columns, SqlEmitter emitter) {
    const std::string sql = ts::compile_request(query, LanguageEnum::BIGQUERY, emitter);
    auto rows = tarnvale::testing_support::googlesql::rows("SELECT " + columns + " FROM (\n" + sql +
                                                           "\n) AS q");
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  std::unique_ptr<ts::CompileStagesScope> stages_;
};

TEST_F(BusinessRequests, ActivityBitsKeepTheWindowEdges) {
  expect_values({
      // The reference day and the oldest day of the window: bits 0 and 55.
      {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-03-01', DATE '2025-01-05'], DATE '2025-03-01')",
       "36028797018963969"},
      // 56 days back lies beyond the window: DuckDB's forms put it on the guard bit.
      {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-04'], DATE '2025-03-01')", "72057594037927936"},
      // An earliest date 57 days back sets the guard and nothing else.
      {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-03', DATE '2025-02-28'], DATE '2025-03-01')",
       "72057594037927938"},
      // A reference date before the first activity: nothing is set, not even the guard.
      {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-03-02', DATE '2025-04-01'], DATE '2025-03-01')", "0"},
      {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-03-02'], DATE '2025-03-01', TRUE)", "72057594037927936"},
      {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-03-01'], DATE '2025-03-01', FALSE)", "1"},
      {"TO_ACTIVITY_BITS(ARRAY[]::ARRAY(DATE), DATE '2025-03-01')", "0"},
      {"TO_ACTIVITY_BITS(ARRAY[]::ARRAY(DATE), DATE '2025-03-01', TRUE)", "72057594037927936"},
      // A repeated date is one active day, not a carry into the day before.
      {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-03-01', DATE '2025-03-01', DATE '2025-02-27', DATE "
       "'2025-02-27'], DATE '2025-03-01')",
       "5"},
      // The guard bit and the bits above the window never become dates.
      {"FROM_ACTIVITY_BITS(72057594037927937::BIGINT, DATE '2025-03-01')", "[2025-03-01]"},
      {"FROM_ACTIVITY_BITS(36028797018963968::BIGINT, DATE '2025-03-01')", "[2025-01-05]"},
      {"FROM_ACTIVITY_BITS(0::BIGINT, DATE '2025-03-01')", "NULL"},
      {"RECENCY(8192::BIGINT)", "13"},
      {"RECENCY(72057594037927936::BIGINT)", "56"},
      {"RECENCY(NULL::BIGINT)", "NULL"},
      {"BINARY_REPRESENTATION(72057594037927937::BIGINT)",
       "100000000000000000000000000000000000000000000000000000001"},
  });
}

TEST_F(BusinessRequests, ToActivityBitsThenFromActivityBitsGivesBackTheDatesInsideTheWindow) {
  // Newest first; the dates outside the window (after the reference, 56 days back and more) are
  // gone.
  EXPECT_EQ(value_of("FROM_ACTIVITY_BITS(TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-05', DATE "
                     "'2025-03-01', DATE '2025-02-14', DATE '2025-03-05', DATE '2024-12-01'], "
                     "DATE '2025-03-01'), DATE '2025-03-01')"),
            "[2025-03-01, 2025-02-14, 2025-01-05]");
}

// Trino shifts a value within its type: the guard moved to bit 56 is a BIGINT in every Trino
// form, or the bit would be lost.
TEST_F(BusinessRequests, TrinoFormsShiftTheGuardAsABigint) {
  for (const char* call : {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20'], DATE '2025-01-20', TRUE)",
                           "UPDATE_ACTIVITY_BIT(36028797018963968::BIGINT, TRUE)"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(call);
      const std::string sql = ts::compile_request(std::string("SELECT X := ") + call + ";",
                                                  LanguageEnum::TRINO, emitter);
      const auto tree = sqltree::parse_one(sql, "trino");
      int guards = 0;
      for (const auto& node : tree->find_all({sqltree::Kind::BitwiseLeftShift})) {
        const auto count = node->expression();
        if (!count || count->kind() != sqltree::Kind::Literal || count->name() != "56")
          continue;
        ++guards;
        EXPECT_EQ(node->this_()->unnest()->kind(), sqltree::Kind::Cast) << sql;
      }
      EXPECT_EQ(guards, 1) << sql;
    }
}

// Trino reads each position of the window as a bit of the BIGINT, as DuckDB does: a negative
// value's days are its two's complement bits, and a value without a day in the window gives
// NULL on both, through both emitters.
TEST_F(BusinessRequests, FromActivityBitsGivesDuckDbsDatesOnTrino) {
  ts::expect_rows_on_trino_read_into_duckdb({
      {"WITH k := INPUT(BIGINT), b := INPUT(BIGINT), d := INPUT(DATE) SELECT k, "
       "f := FROM_ACTIVITY_BITS(b, d), n := ARRAY_LENGTH(FROM_ACTIVITY_BITS(b, d)) "
       "FOR (k, b, d) := BIND_VALUES(ARRAY[ROW(1, 5, DATE '2025-03-01'), "
       "ROW(2, 72057594037927937, DATE '2025-03-01'), ROW(3, 0, DATE '2025-03-01'), "
       "ROW(4, NULL::BIGINT, DATE '2025-03-01'), ROW(5, 3, NULL::DATE), "
       "ROW(6, -36028797018963969, DATE '2025-03-01'), ROW(7, 36028797018963968, DATE "
       "'2025-03-01'), ROW(8, -9223372036854775808, DATE '2025-03-01')]);",
       {"K", "F", "N"},
       {"1|[2025-03-01, 2025-02-27]|2", "2|[2025-03-01]|1", "3|NULL|NULL", "4|NULL|NULL",
        "5|NULL|NULL",
        "6|[2025-03-01, 2025-02-28, 2025-02-27, 2025-02-26, 2025-02-25, "
        "2025-02-24, 2025-02-23, 2025-02-22, 2025-02-21, 2025-02-20, 2025-02-19, 2025-02-18, "
        "2025-02-17, 2025-02-16, 2025-02-15, 2025-02-14, 2025-02-13, 2025-02-12, 2025-02-11, "
        "2025-02-10, 2025-02-09, 2025-02-08, 2025-02-07, 2025-02-06, 2025-02-05, 2025-02-04, "
        "2025-02-03, 2025-02-02, 2025-02-01, 2025-01-31, 2025-01-30, 2025-01-29, 2025-01-28, "
        "2025-01-27, 2025-01-26, 2025-01-25, 2025-01-24, 2025-01-23, 2025-01-22, 2025-01-21, "
        "2025-01-20, 2025-01-19, 2025-01-18, 2025-01-17, 2025-01-16, 2025-01-15, 2025-01-14, "
        "2025-01-13, 2025-01-12, 2025-01-11, 2025-01-10, 2025-01-09, 2025-01-08, 2025-01-07, "
        "2025-01-06]|55",
        "7|[2025-01-05]|1", "8|NULL|NULL"}},
  });
}

// Trino's activity bits, read into DuckDB, are DuckDB's own: a date 56 days back lies just before
// the window and sets the guard's bit, as DuckDB's sum does; 57 to 62 days back only the guard
// (DuckDB refuses Trino's shifts past bit 62, which Trino gives as 0). A NULL date is no day.
TEST_F(BusinessRequests, TrinoActivityBitsAreDuckDbsAtTheWindowsEdges) {
  ts::expect_rows_on_trino_read_into_duckdb({
      {"WITH k := INPUT(BIGINT), a := INPUT(ARRAY<DATE>), d := INPUT(DATE), f := INPUT(BOOLEAN) "
       "SELECT k, t := TO_ACTIVITY_BITS(a, d), u := TO_ACTIVITY_BITS(a, d, f) "
       "FOR (k, a, d, f) := BIND_VALUES(ARRAY["
       "ROW(1, ARRAY[DATE '2025-03-01', DATE '2025-01-05'], DATE '2025-03-01', FALSE), "
       "ROW(2, ARRAY[DATE '2025-01-04'], DATE '2025-03-01', TRUE), "
       "ROW(3, ARRAY[DATE '2025-03-02'], DATE '2025-03-01', NULL::BOOLEAN), "
       "ROW(4, NULL::ARRAY<DATE>, DATE '2025-03-01', FALSE), "
       "ROW(5, ARRAY[DATE '2025-02-20', NULL::DATE], DATE '2025-03-01', FALSE), "
       "ROW(6, ARRAY[DATE '2025-02-20'], NULL::DATE, TRUE), "
       "ROW(7, ARRAY[]::ARRAY<DATE>, DATE '2025-03-01', TRUE), "
       "ROW(8, ARRAY[DATE '2025-02-22', DATE '2025-02-22', DATE '2025-01-03'], DATE "
       "'2025-03-01', FALSE), "
       "ROW(9, ARRAY[DATE '2024-12-29', DATE '2025-03-01'], DATE '2025-03-01', FALSE)]);",
       {"K", "T", "U"},
       {"1|36028797018963969|36028797018963969", "2|72057594037927936|72057594037927936", "3|0|0",
        "4|NULL|NULL", "5|512|512", "6|NULL|NULL", "7|0|72057594037927936",
        "8|72057594037928064|72057594037928064", "9|72057594037927937|72057594037927937"}},
  });
}

TEST_F(BusinessRequests, UpdateActivityBitAgesTheWindowIntoTheGuard) {
  expect_values({
      {"UPDATE_ACTIVITY_BIT(1::BIGINT, FALSE)", "2"},
      {"UPDATE_ACTIVITY_BIT(0::BIGINT, TRUE)", "1"},
      {"UPDATE_ACTIVITY_BIT(1::BIGINT, NULL::BOOLEAN)", "2"},
      {"UPDATE_ACTIVITY_BIT(NULL::BIGINT, TRUE)", "NULL"},
      // The oldest day leaves the window onto the guard bit.
      {"UPDATE_ACTIVITY_BIT(36028797018963968::BIGINT, FALSE)", "72057594037927936"},
      {"UPDATE_ACTIVITY_BIT(72057594037927936::BIGINT, TRUE)", "72057594037927937"},
      {"UPDATE_ACTIVITY_BIT(72057594037927935::BIGINT, TRUE)", "144115188075855871"},
  });
}

// Trino's text nests its bitwise calls: read into DuckDB, whose operators bind alike, each call
// keeps its grouping, and the guard stays on bit 56 of an aged value on both emitters.
TEST_F(BusinessRequests, UpdateActivityBitKeepsTheGuardOnTrino) {
  ts::expect_rows_on_trino_read_into_duckdb({
      {"WITH k := INPUT(BIGINT), b := INPUT(BIGINT), a := INPUT(BOOLEAN) SELECT k, "
       "u := UPDATE_ACTIVITY_BIT(b, a), c := COUNT_ACTIVE(UPDATE_ACTIVITY_BIT(b, a), 2) "
       "FOR (k, b, a) := BIND_VALUES(ARRAY[ROW(1, 72057594037927936, FALSE), "
       "ROW(2, 72057594037927936, TRUE), ROW(3, 36028797018963968, FALSE), ROW(4, 5, TRUE), "
       "ROW(5, -1, FALSE), ROW(6, NULL::BIGINT, TRUE), ROW(7, 3, NULL::BOOLEAN)]);",
       {"K", "U", "C"},
       {"1|72057594037927936|0", "2|72057594037927937|1", "3|72057594037927936|0", "4|11|2",
        "5|144115188075855870|1", "6|NULL|NULL", "7|6|1"}},
  });
}

TEST_F(BusinessRequests, WindowsAndStatusesReadTheGuardOnlyWhereTheyReachIt) {
  expect_values({
      {"IS_ACTIVE(8192::BIGINT, 7)", "false"},
      {"IS_ACTIVE(8192::BIGINT, 7, 0)", "false"},
      {"IS_ACTIVE(255::BIGINT, 0)", "false"},
      {"COUNT_ACTIVE(255::BIGINT, 0)", "0"},
      {"COUNT_ACTIVE(255::BIGINT, 7, 2)", "6"},
      {"IS_ACTIVE(72057594037927936::BIGINT, 57)", "true"},
      {"COUNT_ACTIVE(72057594037927936::BIGINT, 57)", "1"},
      {"IS_ACTIVE(72057594037927936::BIGINT, 56)", "false"},
      {"COUNT_ACTIVE(72057594037927936::BIGINT, 56)", "0"},
      {"IS_ACTIVE(NULL::BIGINT, 7)", "NULL"},
      // Bit 30 lies beyond both periods of 7 days.
      {"ACTIVITY_STATUS(1073741825::BIGINT, 7)", "new"},
      {"ACTIVITY_STATUS(1073741824::BIGINT, 7)", "stale"},
      {"ACTIVITY_STATUS(72057594037927936::BIGINT, 7)", "stale"},
      {"ACTIVITY_STATUS(72057594037927937::BIGINT, 7)", "resurrected"},
      {"ACTIVITY_STATUS(72057594037928065::BIGINT, 7)", "retained"},
      {"ACTIVITY_STATUS(72057594037927936::BIGINT, 28, 29)", "churned"},
      {"ACTIVITY_STATUS(0::BIGINT, 7, 14)", "stale"},
      {"ACTIVITY_STATUS(NULL::BIGINT, 7)", "NULL"},
      {"ACTIVITY_STATUS(1::BIGINT, 7, 0)", "new"},
  });
}

// Values at the bounds of BIGINT (bit 62 or 63 set) give rows on every engine: the day bits that
// stay are kept before they move, the guard reads bits 55 to 62 whichever way the engine shifts a
// sign in, and the lowest set bit is isolated without negating the smallest BIGINT. DuckDB runs
// both emitters' SQL, the GoogleSQL evaluator both emitters' BigQuery SQL.
TEST_F(BusinessRequests, ActivityFunctionsTakeValuesAtTheBoundsOfBigint) {
  const std::string query =
      "WITH b := INPUT(BIGINT) SELECT b, r := RECENCY(b), u := UPDATE_ACTIVITY_BIT(b, TRUE), "
      "c := COUNT_ACTIVE(b, 7, 50), s := ACTIVITY_STATUS(b, 28, 29), h := COUNT_ACTIVE(b, 2, 63) "
      "FOR b := BIND_VALUES(ARRAY[0, "
      "4611686018427387904, 9223372036854775807, -1, -9223372036854775808, -9223372036854775807, "
      "NULL::BIGINT]);";
  // A window from bit 63 holds the sign bit once, whichever way the engine shifts.
  const std::vector<std::string> expected = {
      "-1|0|144115188075855871|7|retained|1",
      "-9223372036854775807|0|3|0|resurrected|1",
      "-9223372036854775808|63|1|0|stale|1",
      "0|NULL|1|0|stale|0",
      "4611686018427387904|62|72057594037927937|0|stale|0",
      "9223372036854775807|0|144115188075855871|7|retained|0",
      "NULL|NULL|NULL|NULL|NULL|NULL"};
  EXPECT_EQ(ts::rows_on_both_emitters(query,
                                      "CAST(b AS VARCHAR), CAST(r AS VARCHAR), CAST(u AS VARCHAR), "
                                      "CAST(c AS VARCHAR), s, CAST(h AS VARCHAR)",
                                      {"default"}),
            expected);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_EQ(bigquery_rows(query, "b, r, u, c, s, h", emitter), expected);
  // Trino's right shift shifts zeros in, as its SQL read into DuckDB's does.
  ts::expect_rows_on_trino_read_into_duckdb({{query, {"B", "R", "U", "C", "S", "H"}, expected}});
  // A negative value has no logarithm to bound the positions read: all 56 days are read. Its
  // text is its sign and magnitude, as Trino writes it, where DuckDB's to_base refused it.
  EXPECT_EQ(
      ts::rows_on_both_emitters(
          "WITH b := INPUT(BIGINT) SELECT b, f := FROM_ACTIVITY_BITS(b, DATE '2025-03-01'), "
          "t := BINARY_REPRESENTATION(b) FOR b := BIND_VALUES(ARRAY[0, -1, -5, "
          "-9223372036854775808, NULL::BIGINT]);",
          "CAST(b AS VARCHAR), CAST(ARRAY_LENGTH(f) AS VARCHAR), CAST(f[1] AS VARCHAR), "
          "CAST(f[56] AS VARCHAR), t",
          {"default"}),
      (std::vector<std::string>{"-1|56|2025-03-01|2025-01-05|-1", "-5|55|2025-03-01|NULL|-101",
                                "-9223372036854775808|NULL|NULL|NULL|-1" + std::string(63, '0'),
                                "0|NULL|NULL|NULL|0", "NULL|NULL|NULL|NULL|NULL"}));
}

// Window lengths and offsets outside 0 to 62 on bound columns: a negative one names no period
// (NULL, where BigQuery refused to shift by it), a length of 63 days or more reads every bit but
// the sign (2^63 leaves BIGINT), and an offset beyond the bits reads nothing.
TEST_F(BusinessRequests, WindowsOfAnyLengthAndOffsetGiveRowsOnEveryEngine) {
  const std::string query =
      "WITH n := INPUT(BIGINT) SELECT n, a := IS_ACTIVE(72057594037927936::BIGINT, n), "
      "c := COUNT_ACTIVE(9223372036854775807::BIGINT, n), o := COUNT_ACTIVE(255::BIGINT, 2, n), "
      "s := ACTIVITY_STATUS(3::BIGINT, 1, n), s2 := ACTIVITY_STATUS(3::BIGINT, n) "
      "FOR n := BIND_VALUES(ARRAY[-1, 0, 1, 56, 57, 63, 64, NULL::BIGINT]);";
  const std::vector<std::string> expected = {
      "-1|NULL|NULL|NULL|NULL|NULL",   "0|false|0|2|new|stale",
      "1|false|1|2|retained|retained", "56|false|56|0|retained|new",
      "57|true|57|0|retained|new",     "63|true|63|0|retained|new",
      "64|true|63|0|retained|new",     "NULL|NULL|NULL|NULL|NULL|NULL"};
  EXPECT_EQ(ts::rows_on_both_emitters(query,
                                      "CAST(n AS VARCHAR), CAST(a AS VARCHAR), CAST(c AS VARCHAR), "
                                      "CAST(o AS VARCHAR), s, s2",
                                      {"default"}),
            expected);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_EQ(bigquery_rows(query, "n, a, c, o, s, s2", emitter), expected);
}

// Bound activity arguments with NULL rows: a NULL array, date, bits or window length gives NULL,
// never bits or a status nobody observed; an empty array is no activity.
TEST_F(BusinessRequests, ActivityFunctionsGiveNullForANullArgumentOnBoundColumns) {
  EXPECT_EQ(
      ts::rows_on_both_emitters(
          "WITH k := INPUT(BIGINT), a := INPUT(ARRAY<DATE>), d := INPUT(DATE), b := INPUT(BIGINT), "
          "n := INPUT(BIGINT), m := INPUT(BIGINT) SELECT k, t := TO_ACTIVITY_BITS(a, d), "
          "f := FROM_ACTIVITY_BITS(b, d), s := ACTIVITY_STATUS(b, n), "
          "s2 := ACTIVITY_STATUS(b, n, m) FOR (k, a, d, b, n, m) := BIND_VALUES(ARRAY["
          "ROW(1, ARRAY[DATE '2025-01-20', DATE '2025-01-19'], DATE '2025-01-20', 3, 7, 14), "
          "ROW(2, NULL::ARRAY<DATE>, DATE '2025-01-20', NULL::BIGINT, 7, 14), "
          "ROW(3, ARRAY[DATE '2025-01-20'], NULL::DATE, 1031, NULL::BIGINT, 14), "
          "ROW(4, ARRAY[]::ARRAY<DATE>, DATE '2025-01-20', 1031, 7, NULL::BIGINT)]);",
          "CAST(k AS VARCHAR), CAST(t AS VARCHAR), CAST(f AS VARCHAR), s, s2", {}),
      (std::vector<std::string>{
          "1|3|[2025-01-20, 2025-01-19]|new|new",
          "2|NULL|NULL|NULL|NULL",
          "3|NULL|NULL|NULL|NULL",
          "4|0|[2025-01-20, 2025-01-19, 2025-01-18, 2025-01-10]|retained|NULL",
      }));
}

// As documented, a NULL active_before leaves the guard bit to the earliest-date test, as FALSE
// does, and a NULL point in time finds no record in force: the empty array, while a NULL
// accumulation gives NULL.
TEST_F(BusinessRequests, DocumentedAnswersForANullFlagOrPointInTimeOnBoundColumns) {
  EXPECT_EQ(ts::rows_on_both_emitters(
                "WITH k := INPUT(BIGINT), d := INPUT(DATE), f := INPUT(BOOLEAN) SELECT k, "
                "t := TO_ACTIVITY_BITS(ARRAY[d, DATE '2025-01-20'], DATE '2025-01-20', f) "
                "FOR (k, d, f) := BIND_VALUES(ARRAY[ROW(1, DATE '2025-01-19', NULL::BOOLEAN), "
                "ROW(2, DATE '2024-10-01', NULL::BOOLEAN), ROW(3, DATE '2025-01-19', TRUE), "
                "ROW(4, DATE '2025-01-19', FALSE)]);",
                "CAST(k AS VARCHAR), CAST(t AS VARCHAR)", {}),
            (std::vector<std::string>{"1|3", "2|72057594037927937", "3|72057594037927939", "4|3"}));
  const std::string records =
      "ARRAY[ROW(10 AS id, TIMESTAMP '2022-05-05 00:00:00' AS time_create, TIMESTAMP '2022-05-05 "
      "00:00:00' AS time_update, NULL(TIMESTAMP) AS time_delete)]";
  EXPECT_EQ(
      ts::rows_on_both_emitters(
          "WITH k := INPUT(BIGINT), p := INPUT(TIMESTAMP), n := INPUT(BOOLEAN) SELECT k, "
          "ids := ACCUMULATION_AT_TIME(IF(n, CAST(NULL AS ARRAY<ROW(id BIGINT, time_create "
          "TIMESTAMP, time_update TIMESTAMP, time_delete TIMESTAMP)>), " +
              records +
              "), p)[id] FOR (k, p, n) := BIND_VALUES(ARRAY["
              "ROW(1, TIMESTAMP '2022-05-06 00:00:00', FALSE), ROW(2, NULL::TIMESTAMP, FALSE), "
              "ROW(3, TIMESTAMP '2022-05-01 00:00:00', FALSE), "
              "ROW(4, TIMESTAMP '2022-05-06 00:00:00', TRUE)]);",
          "CAST(k AS VARCHAR), CAST(ids AS VARCHAR)", {}),
      (std::vector<std::string>{"1|[10]", "2|[]", "3|[]", "4|NULL"}));
}

TEST_F(BusinessRequests, PointInTimeFunctionsChooseTheRecordInForce) {
  const std::string history = "ARRAY[ROW(TIMESTAMP '2022-06-01 00:00:00' AS time_update, 'B' AS "
                              "value), ROW(TIMESTAMP '2022-01-01 00:00:00' AS time_update, 'A' AS "
                              "value)]";
  const std::string records =
      "ARRAY[ROW(1 AS id, TIMESTAMP '2022-01-01 00:00:00' AS time_create, TIMESTAMP '2022-01-01 "
      "00:00:00' AS time_update, TIMESTAMP '2022-02-01 00:00:00' AS time_delete, " +
      history +
      " AS status), ROW(2 AS id, TIMESTAMP '2022-03-01 00:00:00' AS time_create, TIMESTAMP "
      "'2022-03-01 00:00:00' AS time_update, NULL(TIMESTAMP) AS time_delete, " +
      history + " AS status)]";
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Unsorted history: the latest update at or before the point wins; equal times count.
      {"SCD_AT_TIME(" + history + ", TIMESTAMP '2022-06-01 00:00:00')[value]", "B"},
      {"SCD_AT_TIME(" + history + ", TIMESTAMP '2022-05-31 23:59:59')[value]", "A"},
      {"SCD_AT_TIME(" + history + ", TIMESTAMP '2021-12-31 00:00:00')[value]", "NULL"},
      // Both bounds of a record's life retain it.
      {"ACCUMULATION_AT_TIME(" + records + ", TIMESTAMP '2022-02-01 00:00:00')[id]", "[1]"},
      {"ACCUMULATION_AT_TIME(" + records + ", TIMESTAMP '2022-03-01 00:00:00')[id]", "[2]"},
      {"ACCUMULATION_AT_TIME(" + records + ", TIMESTAMP '2021-01-01 00:00:00')[id]", "[]"},
      // A field the query left untyped (a bare NULL) is cast as BIGINT, as the row writes it.
      {"SCD_AT_TIME(ARRAY[ROW(TIMESTAMP '2022-01-01 00:00:00' AS time_update, NULL AS value)], "
       "TIMESTAMP '2022-02-01 00:00:00')",
       "{'time_update': '2022-01-01 00:00:00', 'value': NULL}"},
      {"ACCUMULATION_AT_TIME(ARRAY[ROW(NULL AS id, TIMESTAMP '2022-01-01 00:00:00' AS time_create, "
       "TIMESTAMP '2022-01-01 00:00:00' AS time_update, NULL::TIMESTAMP AS time_delete)], "
       "TIMESTAMP '2022-02-01 00:00:00')",
       "[{'id': NULL, 'time_create': '2022-01-01 00:00:00', 'time_update': '2022-01-01 00:00:00', "
       "'time_delete': NULL}]"},
      // A record never deleted exists however far in the future the point lies.
      {"ACCUMULATION_AT_TIME(" + records + ", TIMESTAMP '9999-12-31 00:00:00')[id]", "[2]"},
      // A history field is resolved to its value at the point in time.
      {"ACCUMULATION_AT_TIME(" + records + ", TIMESTAMP '2022-07-01 00:00:00')[status]", "[B]"},
      {"ACCUMULATION_AT_TIME(" + records + ", TIMESTAMP '2022-01-15 00:00:00')[status]", "[A]"},
  };
  for (const auto& [expression, expected] : cases) {
    SCOPED_TRACE(expression);
    EXPECT_EQ(value_of(expression), expected);
  }
}

TEST_F(BusinessRequests, DialectsWithoutAFormAreRefusedWithTheirCodes) {
  struct Refusal {
    const char* expression;
    const char* code;
  };
  const Refusal refusals[] = {
      {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20'], DATE '2025-01-20')",
       "TO-ACTIVITY-BITS-NOT-SUPPORTED-DIALECT"},
      {"FROM_ACTIVITY_BITS(3::BIGINT, DATE '2025-01-21')",
       "FROM-ACTIVITY-BITS-NOT-SUPPORTED-DIALECT"},
      {"BINARY_REPRESENTATION(3::BIGINT)", "BINARY-REPRESENTATION-NOT-SUPPORTED-DIALECT"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.expression);
    const auto [code, message] = refusal(r.expression, LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT);
    EXPECT_EQ(code, r.code);
    EXPECT_TRUE(message.ends_with(" is not available for SQL dialect BIGQUERY when defining "
                                  "feature X.") ||
                message.find("not available for SQL dialect BIGQUERY when defining feature X.") !=
                    std::string::npos)
        << message;
  }
  // The template emitter refuses BigQuery with the same codes where it has no form either.
  for (const auto& [expression, code] : std::initializer_list<std::pair<const char*, const char*>>{
           {"TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20'], DATE '2025-01-20')",
            "TO-ACTIVITY-BITS-NOT-SUPPORTED-DIALECT"},
           {"FROM_ACTIVITY_BITS(3::BIGINT, DATE '2025-01-21')",
            "FROM-ACTIVITY-BITS-NOT-SUPPORTED-DIALECT"},
           {"SCD_AT_TIME(ARRAY[ROW(TIMESTAMP '2022-01-01' AS time_update, 'A' AS value)], "
            "TIMESTAMP '2022-02-01')",
            "SCD-AT-TIME-NOT-SUPPORTED-DIALECT"}}) {
    SCOPED_TRACE(expression);
    EXPECT_EQ(refusal(expression, LanguageEnum::BIGQUERY, SqlEmitter::JINJA).first, code);
    EXPECT_EQ(refusal(expression, LanguageEnum::BIGQUERY, SqlEmitter::SQLGLOT).first, code);
  }
  // The serving runtime has no base conversion either; both emitters refuse it on both.
  for (LanguageEnum language : {LanguageEnum::BIGQUERY, LanguageEnum::DATAFUSION})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(shared::member_name(language)));
      const auto [code, message] = refusal("BINARY_REPRESENTATION(3::BIGINT)", language, emitter);
      EXPECT_EQ(code, "BINARY-REPRESENTATION-NOT-SUPPORTED-DIALECT");
      EXPECT_NE(message.find("BINARY_REPRESENTATION() is not available for SQL dialect " +
                             std::string(shared::member_name(language))),
                std::string::npos)
          << message;
    }
  // The serving runtime turns no array element into its bit: it reads no lambdas.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const auto [code, message] =
        refusal("TO_ACTIVITY_BITS(ARRAY[DATE '2025-01-20'], DATE '2025-01-20')",
                LanguageEnum::DATAFUSION, emitter);
    EXPECT_EQ(code, "TO-ACTIVITY-BITS-NOT-SUPPORTED-DIALECT");
    EXPECT_NE(message.find("TO_ACTIVITY_BITS() is not available for SQL dialect DATAFUSION"),
              std::string::npos)
        << message;
  }
  // Values and proportions that do not pair one to one stop both emitters alike.
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    for (const char* call : {"SAMPLE_VALUE('k', ARRAY['a', 'b'], ARRAY[1E0])",
                             "SAMPLE_VALUE('k', ARRAY['a'], ARRAY[1E0, 2E0])"})
      EXPECT_EQ(refusal(call, LanguageEnum::DUCKDB, emitter).first, "SAMPLE-VALUE-ARRAYS-MISMATCH")
          << call;
  // No BigQuery form of ACCUMULATION_AT_TIME on the template emitter either.
  EXPECT_EQ(refusal("ACCUMULATION_AT_TIME(ARRAY[ROW(1 AS id, TIMESTAMP '2022-01-01' AS "
                    "time_create, TIMESTAMP '2022-01-01' AS time_update, NULL(TIMESTAMP) AS "
                    "time_delete)], TIMESTAMP '2022-02-01')",
                    LanguageEnum::BIGQUERY, SqlEmitter::JINJA)
                .first,
            "ACCUMULATION-AT-TIME-NOT-SUPPORTED-DIALECT");
}

// What the syntax tree writes for Trino and the serving runtime the templates write too: the
// activity windows, statuses, recency and ageing over bound columns with a NULL row, and the
// rollout over bound times, compile through both emitters and read back in their dialects.
TEST_F(BusinessRequests, TrinoAndServingFormsCompileOnBothEmitters) {
  const std::string query =
      "WITH b := INPUT(BIGINT), n := INPUT(BIGINT), o := INPUT(BIGINT), f := INPUT(BOOLEAN), "
      "k := INPUT(VARCHAR), t := INPUT(TIMESTAMP) SELECT b, a := IS_ACTIVE(b, n, o), "
      "c := COUNT_ACTIVE(b, n, o), s := ACTIVITY_STATUS(b, n), s2 := ACTIVITY_STATUS(b, n, o), "
      "r := RECENCY(b), u := UPDATE_ACTIVITY_BIT(b, f), g := GRADUAL_ROLLOUT(k, t, TIMESTAMP "
      "'2025-01-01 00:00:00', TIMESTAMP '2025-01-01 00:00:10', 1E0, 10) "
      "FOR (b, n, o, f, k, t) := BIND_VALUES(ARRAY[ROW(1031, 7, 7, TRUE, 'k', TIMESTAMP "
      "'2025-01-01 00:00:05'), ROW(NULL::BIGINT, NULL::BIGINT, NULL::BIGINT, NULL::BOOLEAN, "
      "NULL::VARCHAR, NULL::TIMESTAMP)]);";
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::DATAFUSION})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(std::string(shared::member_name(language)) +
                   (emitter == SqlEmitter::JINJA ? ", templates" : ", syntax tree"));
      std::string sql;
      try {
        sql = ts::compile_request(query, language, emitter);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        continue;
      }
      EXPECT_NO_THROW(
          sqltree::parse_one(sql, language == LanguageEnum::TRINO ? "trino" : "datafusion"))
          << sql;
    }
}

// HASH01 and a draw from it give the same rows on Trino, whose SQL runs on DuckDB through the SQL
// library on both emitters, as on DuckDB: the digest of the key's UTF-8 bytes (a backslash in it
// is a character), the empty key a key, a NULL key NULL.
TEST_F(BusinessRequests, Hash01GivesTheSameRowsOnTrino) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH s := INPUT(VARCHAR) SELECT s, h := HASH01(s), b := SAMPLE_BOOL(s, 0.5E0) FOR s := "
       "BIND_VALUES(ARRAY['k', '', '\u00e9', 'a\\x41', NULL::VARCHAR]);",
       {"S", "H", "B"},
       {"|0.8285759001873909|false", "a\\x41|0.37643591423253253|true",
        "k|0.5503645788728219|false", "\u00e9|0.40182194668147514|true", "NULL|NULL|NULL"}},
  };
  // DuckDB's rows through both emitters at every optimisation level, in any order.
  std::vector<std::string> duck =
      ts::rows_on_both_emitters(cases[0].query, "q.S, CAST(q.H AS VARCHAR), CAST(q.B AS VARCHAR)");
  std::vector<std::string> expected = cases[0].rows;
  std::sort(duck.begin(), duck.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(duck, expected);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
}

// HASH01 and every draw made from it give DuckDB's rows on BigQuery through both emitters at
// several optimisation levels: the digest of the key's UTF-8 bytes, the empty key a key, a NULL
// key NULL. The draws that pass through SIN, LN or EXP are rounded, where the engines' last digits
// may differ.
TEST_F(BusinessRequests, Hash01AndItsDrawsGiveDuckDbsRowsOnBigQuery) {
  const std::string query =
      "WITH s := INPUT(VARCHAR) SELECT s, h := HASH01(s), b := SAMPLE_BOOL(s, 0.5E0), "
      "u := SAMPLE_UNIFORM(s, 5E0, 15E0), uw := SAMPLE_UNIFORM(s, -1E300, 15E0), g := "
      "ROUND(SAMPLE_GAUSSIAN(s, 10E0, 2E0, 5E0, 15E0), 9), "
      "ln := ROUND(SAMPLE_LOGNORMAL(s, 0E0, 1E0, 0E0, 100E0), 9), "
      "ex := ROUND(SAMPLE_EXPONENTIAL(s, 2E0), 9), p := SAMPLE_POISSON(s, 5E0), "
      "gm := SAMPLE_GEOMETRIC(s, 0.3E0), w := ROUND(SAMPLE_WEIBULL(s, 2E0, 10E0), 9), "
      "v := SAMPLE_VALUE(s, ARRAY['a', 'b', 'c'], ARRAY[1E0, 0E0, 2E0]), "
      "half := HASH01(s) < 0.5E0 FOR s := BIND_VALUES(ARRAY['k', '', '\u00e9', 'a\\x41', "
      "NULL::VARCHAR]);";
  const char* const names[] = {"s",  "h", "b",  "u", "uw", "g",   "ln",
                               "ex", "p", "gm", "w", "v",  "half"};
  std::string columns, cast_columns;
  for (const char* c : names) {
    columns += std::string(columns.empty() ? "" : ", ") + c;
    cast_columns += std::string(cast_columns.empty() ? "" : ", ") + "CAST(" + c + " AS VARCHAR)";
  }
  std::vector<std::string> duckdb = ts::rows_on_both_emitters(query, cast_columns, {"default"});
  ASSERT_EQ(duckdb.size(), 5u);
  std::sort(duckdb.begin(), duckdb.end());
  EXPECT_NE(std::find(duckdb.begin(), duckdb.end(),
                      "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"),
            duckdb.end());
  std::vector<std::string> texts, traces;
  for (const char* level : {"default", "none", "flat_collapsed_opt"})
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      texts.push_back("SELECT " + columns + " FROM (\n" +
                      ts::compile_request(query, LanguageEnum::BIGQUERY, emitter, level) +
                      "\n) AS q");
      traces.push_back(std::string(level) +
                       (emitter == SqlEmitter::JINJA ? ", template" : ", syntax tree"));
    }
  const auto answers = tarnvale::testing_support::googlesql::rows_of_each(texts);
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(traces[i]);
    std::vector<std::string> rows = answers[i];
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, duckdb) << texts[i];
  }
}

TEST_F(BusinessRequests, Hash01IsOneFormulaOnEveryEngine) {
  EXPECT_EQ(value_of("HASH01('k')"), "0.5503645788728219");
  // The empty text is an ordinary key: MD5 d41d8cd98f00b20..., 0xd41d8cd98f00b20 / 2^60.
  EXPECT_EQ(value_of("HASH01('')"), "0.8285759001873909");
  EXPECT_EQ(value_of("HASH01(NULL::VARCHAR)"), "NULL");
  EXPECT_EQ(value_of("SAMPLE_BOOL('k', 0.6E0)"), "true");
  EXPECT_EQ(value_of("SAMPLE_BOOL('k', 0.5E0)"), "false");
  EXPECT_EQ(value_of("SAMPLE_VALUE('k', ARRAY['a', 'b', 'c'], ARRAY[1E0, 0E0, 2E0])"), "c");
  // A NULL key gives NULL, although DuckDB's LEAST and GREATEST would skip the NULL draw and
  // answer a bound of the clamp.
  EXPECT_EQ(value_of("SAMPLE_UNIFORM(NULL::VARCHAR, 5E0, 15E0)"), "NULL");
  EXPECT_EQ(value_of("SAMPLE_GAUSSIAN(NULL::VARCHAR, 10E0, 2E0, 5E0, 15E0)"), "NULL");
  // The Trino and BigQuery texts are the same digest cut, read back by the SQL library.
  using simulations::hash01;
  EXPECT_EQ(hash01(LanguageEnum::TRINO, "'k'"),
            "CAST(CAST(FROM_BASE(SUBSTRING(CAST(TO_HEX(MD5(CAST('k' AS VARBINARY))) AS VARCHAR), "
            "1, 15), 16) AS BIGINT) AS DOUBLE) / POW(2, 60)");
  EXPECT_EQ(hash01(LanguageEnum::BIGQUERY, "'k'"),
            "CAST(CAST(CONCAT('0x', SUBSTR(TO_HEX(MD5('k')), 1, 15)) AS INT64) AS FLOAT64) / "
            "POW(2, 60)");
  for (LanguageEnum language : {LanguageEnum::TRINO, LanguageEnum::BIGQUERY}) {
    const std::string sql =
        ts::compile_request("SELECT X := HASH01('k');", language, SqlEmitter::JINJA);
    EXPECT_NO_THROW(sqltree::parse_one(sql, sqlg::sqlglot_dialect_name(language))) << sql;
    EXPECT_NE(sql.find("MD5"), std::string::npos) << sql;
  }
  EXPECT_THROW(hash01(LanguageEnum::POSTGRES, "'k'"), shared::ApplicationException);
  // The Poisson draw refuses a negative rate, tests the counts 0 to 39 in increasing order, then
  // answers 40 for a known draw.
  const std::string poisson =
      simulations::generate_sql_poisson(LanguageEnum::DUCKDB, "'k'", value::Value("5e0"));
  std::size_t whens = 0;
  for (std::size_t at = poisson.find("\nWHEN "); at != std::string::npos;
       at = poisson.find("\nWHEN ", at + 1))
    ++whens;
  EXPECT_EQ(whens, 42u);
  EXPECT_NE(poisson.find("CAST(CASE\nWHEN (5e0) < 0 THEN NULL\nWHEN "), std::string::npos)
      << poisson;
  EXPECT_NE(poisson.find(" IS NOT NULL THEN 40\nEND AS BIGINT)"), std::string::npos) << poisson;
  EXPECT_EQ(simulations::_horner_partial_sum(2, "(x)"), "(1 + (x) * ((1 + (x) / 2 * (1))))");
}

// A uniform draw over a range wider than the largest double (whose width is no double) lies inside
// the range, bounds read from bound columns as written ones: DuckDB through both emitters at every
// level, Trino read into DuckDB and BigQuery on its evaluator. HASH01('k') is 0.5503645788728219,
// so the draw over (-a, a) is a * (2 * 0.5503645788728219 - 1); a NULL key or bound gives NULL.
TEST_F(BusinessRequests, AUniformDrawOverARangeWiderThanTheDoublesLiesInsideIt) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH s := INPUT(VARCHAR), lo := INPUT(DOUBLE), hi := INPUT(DOUBLE) "
       "SELECT lo, u := SAMPLE_UNIFORM(s, lo, hi), w := SAMPLE_UNIFORM(s, -1.7E308, 1.7E308) "
       "FOR (s, lo, hi) := BIND_VALUES(ARRAY(ROW('k', -1.7E308, 1.7E308), "
       "ROW('k', -1.7976931348623157E308, 1.7976931348623157E308), ROW('k', 1E308, 1.7E308), "
       "ROW('k', 5E0, 15E0), ROW(NULL::VARCHAR, -1E0, 1E0), ROW('k', NULL::DOUBLE, 1E308), "
       "ROW('k', -2E0, NULL::DOUBLE)));",
       {"LO", "U", "W"},
       {"-1.7e+308|1.7123956816759422e+307|1.7123956816759422e+307",
        "-1.7976931348623157e+308|1.810801153598068e+307|1.7123956816759422e+307",
        "1e+308|1.3852552052109754e+308|1.7123956816759422e+307",
        "5.0|10.503645788728218|1.7123956816759422e+307", "-1.0|NULL|NULL",
        "NULL|NULL|1.7123956816759422e+307", "-2.0|NULL|1.7123956816759422e+307"}},
  };
  ts::expect_rows_at_every_level(cases);
  ts::expect_rows_on_trino_read_into_duckdb(cases);
  ts::expect_rows_on_duckdb_and_bigquery(cases);
}

// HASH01('k') is 0.5504: each case sits on one side of a threshold the parameters move.
TEST_F(BusinessRequests, SamplersFollowTheirParametersForOneKey) {
  const std::string t0 = "TIMESTAMP '2025-01-01 00:00:00'", mid = "TIMESTAMP '2025-01-01 12:00:00'",
                    t100 = "TIMESTAMP '2025-01-02 00:00:00'";
  const std::string rollout = "GRADUAL_ROLLOUT('k', " + mid + ", " + t0 + ", " + t100;
  const std::vector<std::pair<std::string, std::string>> cases = {
      // Halfway with 10 chunks: power 1 gives share 6/11 (0.545), 2 gives 3/11, 0.5 gives 8/11.
      {rollout + ")", "false"},
      {rollout + ", 1e0, 10)", "false"},
      {rollout + ", 2e0, 10)", "false"},
      {rollout + ", 0.5e0, 10)", "true"},
      // An end at or before the start: every key is exposed after the start, none before.
      {"GRADUAL_ROLLOUT('k', " + mid + ", " + t100 + ", " + t0 + ")", "false"},
      {"GRADUAL_ROLLOUT('k', " + t100 + ", " + mid + ", " + t0 + ")", "true"},
      {"GRADUAL_ROLLOUT('k', NULL::TIMESTAMP, " + t0 + ", " + t100 + ")", "NULL"},
      // Clamped draws: bounds the wrong way round give the lower one; a zero spread the mean.
      {"SAMPLE_GAUSSIAN('k', 10E0, 2E0, 12E0, 11E0)", "12.0"},
      {"SAMPLE_GAUSSIAN('k', 10E0, 0E0, 5E0, 15E0)", "10.0"},
      {"SAMPLE_GAUSSIAN('k', 10E0, 0E0, 11E0, 15E0)", "11.0"},
      {"SAMPLE_LOGNORMAL('k', 0E0, 1E0, 2E0, 3E0)", "2.0"},
      {"SAMPLE_UNIFORM('k', 3E0, 3E0)", "3.0"},
      // A range of width 1e300 keeps its draw inside it.
      {"SAMPLE_UNIFORM('k', -1E300, 15E0)", "-4.496354211271781e+299"},
      {"SAMPLE_BOOL('k', 0E0)", "false"},
      {"SAMPLE_BOOL('k', 1.5E0)", "true"},
      {"SAMPLE_POISSON('k', 0E0)", "0"},
      {"SAMPLE_POISSON('k', NULL::DOUBLE)", "NULL"},
      {"SAMPLE_POISSON(NULL::VARCHAR, 5E0)", "NULL"},
      {"SAMPLE_POISSON('k', 50E0)", "40"},
      {"SAMPLE_GEOMETRIC('k', 0.999999E0)", "1"},
      {"SAMPLE_GEOMETRIC(NULL::VARCHAR, 0.3E0)", "NULL"},
      {"SAMPLE_WEIBULL(NULL::VARCHAR, 2E0, 10E0)", "NULL"},
      {"ROUND(SAMPLE_WEIBULL('k', 1E0, 2E0) - SAMPLE_EXPONENTIAL('k', 0.5E0), 9)", "0.0"},
      {"SAMPLE_VALUE('k', ARRAY['a', 'b'], ARRAY[0E0, 0E0])", "NULL"},
      {"SAMPLE_VALUE('k', ARRAY[10, 20], ARRAY[1, 1])", "20"},
  };
  for (const auto& [expression, expected] : cases) {
    SCOPED_TRACE(expression);
    EXPECT_EQ(value_of(expression), expected);
  }
}

// A parameter outside the domain its documentation gives (a rate, shape or scale of 0 or below, a
// probability outside (0, 1]) has no distribution: NULL on DuckDB through both emitters and on
// BigQuery, where the division, the logarithm or EXP would answer infinity on one engine and stop
// the query on the other. A Poisson rate below 0 gives NULL too, while a rate of 0 counts no event.
// A probability of 1 succeeds at the first trial; a Poisson rate far beyond the cap takes the cap
// on BigQuery too.
TEST_F(BusinessRequests, SamplersGiveNullForParametersOutsideTheirDomain) {
  const std::string query =
      "WITH r := INPUT(DOUBLE) SELECT r, ex := ROUND(SAMPLE_EXPONENTIAL('k', r), 4), "
      "g := SAMPLE_GEOMETRIC('k', r), w := ROUND(SAMPLE_WEIBULL('k', r, 10E0), 4), "
      "sc := ROUND(SAMPLE_WEIBULL('k', 2E0, r), 4), p := SAMPLE_POISSON('k', r * 1000E0) "
      "FOR r := BIND_VALUES(ARRAY[-1E0, 0E0, 0.3E0, 1E0, 2E0, NULL::DOUBLE]);";
  const std::vector<std::string> expected = {
      "-1.0|NULL|NULL|NULL|NULL|NULL",    "0.0|NULL|NULL|NULL|NULL|0",
      "0.3|1.9906|2|1.7934|0.2318|40",    "1.0|0.5972|1|5.9717|0.7728|40",
      "2.0|0.2986|NULL|7.7277|1.5455|40", "NULL|NULL|NULL|NULL|NULL|NULL"};
  const std::string columns = "r, ex, g, w, sc, p";
  std::string cast_columns;
  for (const char* c : {"r", "ex", "g", "w", "sc", "p"})
    cast_columns += std::string(cast_columns.empty() ? "" : ", ") + "CAST(" + c + " AS VARCHAR)";
  EXPECT_EQ(ts::rows_on_both_emitters(query, cast_columns, {"default"}), expected);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_EQ(bigquery_rows(query, columns, emitter), expected);
  // A log-scale draw far above FLOAT64's EXP takes the upper bound, on BigQuery too.
  const std::string lognormal =
      "WITH m := INPUT(DOUBLE) SELECT m, l := ROUND(SAMPLE_LOGNORMAL('k', m, 1E0, 0E0, 1E308), 4) "
      "FOR m := BIND_VALUES(ARRAY[0E0, 1E300, -1E300, NULL::DOUBLE]);";
  const std::vector<std::string> clamped = {"-1e+300|0.0", "0.0|1.4788", "1e+300|1e+308",
                                            "NULL|NULL"};
  EXPECT_EQ(
      ts::rows_on_both_emitters(lognormal, "CAST(m AS VARCHAR), CAST(l AS VARCHAR)", {"default"}),
      clamped);
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_EQ(bigquery_rows(lognormal, "m, l", emitter), clamped);
}

// A NULL key gives no draw: the floor that keeps a draw's logarithm finite must not turn it into
// the largest count or value (DuckDB's GREATEST skips NULL).
TEST_F(BusinessRequests, ANullKeyGivesNoDrawOnBoundColumns) {
  const std::string query =
      "WITH key := INPUT(VARCHAR) SELECT key, g := SAMPLE_GEOMETRIC(key, 0.3E0), "
      "w := ROUND(SAMPLE_WEIBULL(key, 2E0, 10E0), 4), x := ROUND(SAMPLE_EXPONENTIAL(key, 2E0), 4) "
      "FOR key := BIND_VALUES(ARRAY['k', NULL::VARCHAR]);";
  EXPECT_EQ(
      ts::rows_on_both_emitters(query,
                                "CAST(key AS VARCHAR), CAST(g AS VARCHAR), CAST(w AS VARCHAR), "
                                "CAST(x AS VARCHAR)",
                                {"default"}),
      (std::vector<std::string>{"k|2|7.7277|0.2986", "NULL|NULL|NULL|NULL"}));
}

// The weights are SQL expressions on both emitters: bound columns, constant expressions and NULL
// weights (which leave the pick unknown). A NULL key picks as its hash does.
TEST_F(BusinessRequests, SampleValueTakesWeightsOfAnyExpression) {
  const std::string query =
      "WITH k := INPUT(BIGINT), key := INPUT(VARCHAR), w := INPUT(DOUBLE) SELECT k, "
      "c := SAMPLE_VALUE(key, ARRAY['a', 'b'], ARRAY[w, 2e0]), "
      "x := SAMPLE_VALUE(key, ARRAY['a', 'b'], ARRAY[1e0 + 1e0, 0e0 * w]), "
      "n := SAMPLE_VALUE(key, ARRAY['a', 'b'], ARRAY[NULL::DOUBLE, w]), "
      // A weight below zero while the query runs gives NULL: it would skew every pick.
      "g := SAMPLE_VALUE(key, ARRAY['a', 'b'], ARRAY[w - 1e0, 2e0]) "
      "FOR (k, key, w) := BIND_VALUES(ARRAY[ROW(1, 'k', 1e0), ROW(2, 'k', 0e0), "
      "ROW(3, 'k', NULL::DOUBLE), ROW(4, 'k', 100e0)]);";
  const std::vector<std::string> rows = {"1|b|a|NULL|b", "2|b|a|NULL|NULL", "3|NULL|NULL|NULL|NULL",
                                         "4|a|a|NULL|a"};
  EXPECT_EQ(ts::rows_on_both_emitters(query,
                                      "CAST(k AS VARCHAR), CAST(c AS VARCHAR), CAST(x AS VARCHAR), "
                                      "CAST(n AS VARCHAR), CAST(g AS VARCHAR)",
                                      {"default"}),
            rows);
  ts::expect_rows_on_trino_read_into_duckdb({{query, {"K", "C", "X", "N", "G"}, rows}});
  // Arrays that do not pair one to one, and a weight written below zero, are refused at the
  // proportions.
  struct Refusal {
    std::string query;
    std::string code;
    std::string message;
    int column;
  };
  const std::vector<Refusal> refusals = {
      {"WITH w := INPUT(DOUBLE) SELECT X := SAMPLE_VALUE('k', ARRAY['a', 'b'], ARRAY[w]) FOR w "
       ":= BIND_VALUE(1e0);",
       "SAMPLE-VALUE-ARRAYS-MISMATCH",
       "SAMPLE_VALUE() needs as many proportions as values, at least one when defining feature "
       "X; got 2 values and 1 proportions.",
       71},
      {"WITH w := INPUT(DOUBLE) SELECT X := SAMPLE_VALUE('k', ARRAY['a', 'b', 'c'], ARRAY[2E0, "
       "-1E0, w]) FOR w := BIND_VALUE(1e0);",
       "SAMPLE-VALUE-NEGATIVE-PROPORTION",
       "SAMPLE_VALUE() needs proportions of zero or more when defining feature X; got -1.0 at "
       "position 2.",
       76},
      {"SELECT X := SAMPLE_VALUE('k', ARRAY[1, 2], ARRAY[-3, 1])",
       "SAMPLE-VALUE-NEGATIVE-PROPORTION",
       "SAMPLE_VALUE() needs proportions of zero or more when defining feature X; got -3 at "
       "position 1.",
       43},
  };
  for (const Refusal& r : refusals) {
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
      SCOPED_TRACE(r.query);
      try {
        ts::compile_request(r.query, LanguageEnum::DUCKDB, emitter);
        ADD_FAILURE() << "compiled";
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, r.code);
        EXPECT_EQ(e.message, r.message);
        ASSERT_TRUE(e.location && !e.location->empty());
        EXPECT_EQ(e.location->front().line, 1);
        EXPECT_EQ(e.location->front().column, r.column); // the proportions
      }
    }
  }
}

// The picks of bound keys (one NULL) for literal proportions of both types, a zero, all zeros and
// fifty values, and for a proportion read from a column (zero and NULL among its rows): the same
// picks the running sums gave when they were written out as SQL sums.
TEST_F(BusinessRequests, SampleValuePicksOnBoundKeysWithLiteralAndColumnProportions) {
  std::string many_values, many_weights;
  for (int i = 0; i < 50; ++i) {
    many_values += (i ? ", 'v" : "'v") + std::to_string(i) + "'";
    many_weights += (i ? ", " : "") + std::to_string(i + 1) + "E0";
  }
  const std::string query =
      "WITH k := INPUT(VARCHAR), w := INPUT(DOUBLE) SELECT k, "
      "a := SAMPLE_VALUE(k, ARRAY['a', 'b'], ARRAY[1E0, 2E0]), "
      "z := SAMPLE_VALUE(k, ARRAY['a', 'b', 'c'], ARRAY[1E0, 0E0, 2E0]), "
      "n := SAMPLE_VALUE(k, ARRAY['a', 'b'], ARRAY[0E0, 0E0]), "
      "m := SAMPLE_VALUE(k, ARRAY[" +
      many_values + "], ARRAY[" + many_weights +
      "]), "
      "i := SAMPLE_VALUE(k, ARRAY[10, 20, 30], ARRAY[1, 0, 2]), "
      "f := SAMPLE_VALUE(k, ARRAY['a', 'b', 'c', 'd'], ARRAY[0.1E0, 0.2E0, 0.3E0, 0.4E0]), "
      "c := SAMPLE_VALUE(k, ARRAY['a', 'b', 'c'], ARRAY[w, 2E0, w]) "
      "FOR (k, w) := BIND_VALUES(ARRAY[ROW('user-0', NULL::DOUBLE), ROW('user-1', 1E0), "
      "ROW('user-2', 2E0), ROW('user-3', 3E0), ROW('user-4', 0E0), ROW('user-6', 2E0), "
      "ROW('user-7', 3E0), ROW('user-8', 0E0), ROW('user-101', 1E0), ROW(NULL::VARCHAR, 1E0)]);";
  std::string columns;
  for (const char* c : {"k", "a", "z", "n", "m", "i", "f", "c"})
    columns += std::string(columns.empty() ? "" : ", ") + "CAST(" + c + " AS VARCHAR)";
  EXPECT_EQ(ts::rows_on_both_emitters(query, columns, {"default"}),
            (std::vector<std::string>{"user-0|b|c|NULL|v41|30|d|NULL", "user-1|b|c|NULL|v45|30|d|c",
                                      "user-101|a|a|NULL|v16|10|b|a", "user-2|a|a|NULL|v24|10|b|a",
                                      "user-3|a|a|NULL|v13|10|a|a", "user-4|a|a|NULL|v18|10|b|b",
                                      "user-6|a|a|NULL|v28|10|c|a", "user-7|a|a|NULL|v24|10|b|a",
                                      "user-8|b|c|NULL|v43|30|d|b",
                                      "NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"}));
}

// Literal proportions are summed while compiling, left to right in the proportions' type as the
// engine's nested sum rounds them; proportions known only while the query runs are summed there,
// on the dialects whose lambdas can hold the sums, and refused on the others.
TEST_F(BusinessRequests, SampleValueSumsLiteralProportionsWhileCompiling) {
  const std::string literal =
      "WITH k := INPUT(VARCHAR) SELECT X := SAMPLE_VALUE(k, ARRAY['a', 'b', 'c'], "
      "ARRAY[0.1E0, 0.2E0, 0.3E0]) FOR k := BIND_VALUE('k');";
  const std::string column =
      "WITH k := INPUT(VARCHAR), w := INPUT(DOUBLE) SELECT X := SAMPLE_VALUE(k, ARRAY['a', 'b'], "
      "ARRAY[w, 2E0]) FOR (k, w) := BIND_VALUES(ARRAY[ROW('k', 1E0)]);";
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    for (LanguageEnum language :
         {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::DATAFUSION}) {
      SCOPED_TRACE(std::string(shared::member_name(language)) +
                   (emitter == SqlEmitter::JINJA ? " template" : " builder"));
      const std::string sql = ts::compile_request(literal, language, emitter);
      // 0.1 + 0.2 rounds up in DOUBLE, and the total with it.
      EXPECT_NE(sql.find("'0.30000000000000004'"), std::string::npos) << sql;
      EXPECT_NE(sql.find("'0.6000000000000001'"), std::string::npos) << sql;
      EXPECT_EQ(sql.find("'0.2'"), std::string::npos) << sql;
      EXPECT_NO_THROW(sqltree::parse_one(sql, sqlg::sqlglot_dialect_name(language))) << sql;
      if (language == LanguageEnum::DATAFUSION) {
        try {
          ts::compile_request(column, language, emitter);
          ADD_FAILURE() << "compiled";
        } catch (const shared::UserException& e) {
          EXPECT_EQ(e.code, "SAMPLE-VALUE-NOT-SUPPORTED-DIALECT");
          EXPECT_NE(e.message.find("SAMPLE_VALUE() with proportions that are not all literal "
                                   "numbers is not available for SQL dialect DATAFUSION"),
                    std::string::npos)
              << e.message;
          ASSERT_TRUE(e.location && !e.location->empty());
          EXPECT_EQ(e.location->front().column, 57); // the call
        }
      } else {
        const std::string dynamic = ts::compile_request(column, language, emitter);
        EXPECT_NO_THROW(sqltree::parse_one(dynamic, sqlg::sqlglot_dialect_name(language)))
            << dynamic;
      }
    }
  }
  // The template's BigQuery form has no lambdas either.
  try {
    ts::compile_request(column, LanguageEnum::BIGQUERY, SqlEmitter::JINJA);
    ADD_FAILURE() << "compiled";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "SAMPLE-VALUE-NOT-SUPPORTED-DIALECT");
  }
  EXPECT_NO_THROW(ts::compile_request(literal, LanguageEnum::BIGQUERY, SqlEmitter::JINJA));
}

// A history field of bound records takes its newest state in force: the first in array order
// among states of one time, and a state of any date, 1970 and before included.
TEST_F(BusinessRequests, AccumulationResolvesHistoriesOnBoundRecords) {
  const std::string history = "ARRAY<ROW<time_update TIMESTAMP, value VARCHAR>>";
  const std::string record = "ROW<id BIGINT, time_create TIMESTAMP, time_update TIMESTAMP, "
                             "time_delete TIMESTAMP, status " +
                             history + ">";
  const auto bound = [&](int k, const std::string& created, const std::string& states,
                         const std::string& point) {
    return "ROW(" + std::to_string(k) + ", ARRAY[ROW(1 AS id, TIMESTAMP '" + created +
           "' AS time_create, TIMESTAMP '" + created +
           "' AS time_update, NULL::TIMESTAMP AS time_delete, " + states + " AS status)], " +
           point + ")";
  };
  const auto state = [](const std::string& time, const std::string& value) {
    return "ROW(" + time + " AS time_update, '" + value + "' AS value)";
  };
  const std::string jan = "TIMESTAMP '2022-01-01'", feb = "TIMESTAMP '2022-02-01'";
  const std::vector<std::string> rows = {
      bound(1, "2022-01-01", "ARRAY[" + state(jan, "Z") + ", " + state(jan, "A") + "]", feb),
      bound(2, "2022-01-01", "ARRAY[" + state(jan, "A") + ", " + state(jan, "Z") + "]", feb),
      bound(3, "1950-01-01",
            "ARRAY[" + state("TIMESTAMP '1960-01-01'", "old") + ", " +
                state("TIMESTAMP '1980-01-01'", "new") + "]",
            "TIMESTAMP '1965-01-01'"),
      bound(4, "1950-01-01", "ARRAY[" + state("TIMESTAMP '1970-01-01 00:30:00'", "epoch") + "]",
            "TIMESTAMP '1971-01-01'"),
      bound(5, "2022-01-01",
            "ARRAY[" + state("TIMESTAMP '2022-03-01'", "late") + ", " +
                state("NULL::TIMESTAMP", "unknown") + "]",
            feb),
      bound(6, "2022-01-01", "NULL::" + history, feb),
      "ROW(7, NULL::ARRAY<" + record + ">, " + feb + ")",
      bound(8, "2022-01-01", "ARRAY[" + state(jan, "A") + "]", "TIMESTAMP '9999-12-31 00:00:00'"),
  };
  std::string values;
  for (const std::string& r : rows)
    values += (values.empty() ? "" : ", ") + r;
  // Trino gives DuckDB's rows on both emitters: its SQL, read into DuckDB's dialect, runs there.
  ts::expect_trino_rows_at_levels(
      "WITH k := INPUT(BIGINT), a := INPUT(ARRAY<" + record +
          ">), t := INPUT(TIMESTAMP) SELECT k, r := ACCUMULATION_AT_TIME(a, t)[status] "
          "FOR (k, a, t) := BIND_VALUES(ARRAY[" +
          values + "]);",
      "CAST(k AS VARCHAR), CAST(r AS VARCHAR)",
      {"1|[Z]", "2|[A]", "3|[old]", "4|[epoch]", "5|[NULL]", "6|[NULL]", "7|NULL", "8|[A]"},
      {"default"});
}

// The state in force over a bound history: the newest at or before the point, the first in array
// order among states of one time, of any date; a NULL history, a NULL point or a point before
// every state gives NULL. The point's column is named as a table alias could be.
TEST_F(BusinessRequests, ScdAtTimeChoosesTheStateInForceOnBoundHistories) {
  const auto state = [](const std::string& time, const std::string& value) {
    return "ROW(" + time + " AS time_update, '" + value + "' AS value)";
  };
  const std::string jan = "TIMESTAMP '2022-01-01'", feb = "TIMESTAMP '2022-02-01'",
                    jun = "TIMESTAMP '2022-06-01'";
  struct Row {
    std::string states;
    std::string point;
  };
  const std::vector<Row> rows = {
      {"ARRAY[" + state(jan, "A") + ", " + state(jun, "B") + "]", "TIMESTAMP '2022-03-01'"},
      {"ARRAY[" + state(jan, "Z") + ", " + state(jan, "A") + "]", feb},
      {"ARRAY[" + state(jan, "A") + ", " + state(jan, "Z") + "]", feb},
      {"ARRAY[" + state(jun, "B") + ", " + state(jan, "A") + "]", "TIMESTAMP '2023-01-01'"},
      {"ARRAY[" + state(jan, "A") + "]", "TIMESTAMP '2021-01-01'"},
      {"NULL::ARRAY<ROW<time_update TIMESTAMP, value VARCHAR>>", feb},
      {"ARRAY[" + state(jan, "A") + "]", "NULL::TIMESTAMP"},
      {"ARRAY[" + state("NULL::TIMESTAMP", "unknown") + ", " + state(jan, "A") + "]", feb},
      {"ARRAY[" + state("TIMESTAMP '1960-01-01'", "old") + ", " +
           state("TIMESTAMP '1980-01-01'", "new") + "]",
       "TIMESTAMP '1965-01-01'"},
      {"ARRAY[]::ARRAY<ROW<time_update TIMESTAMP, value VARCHAR>>", feb},
  };
  std::string values;
  for (std::size_t k = 0; k < rows.size(); ++k)
    values += (values.empty() ? "" : ", ") + std::string("ROW(") + std::to_string(k + 1) + ", " +
              rows[k].states + ", " + rows[k].point + ")";
  // No state in force is NULL itself, not a state of NULL fields, on Trino as on DuckDB.
  ts::expect_trino_rows_at_levels(
      "WITH k := INPUT(BIGINT), a := INPUT(ARRAY<ROW<time_update TIMESTAMP, value VARCHAR>>), "
      "t := INPUT(TIMESTAMP) SELECT k, r := SCD_AT_TIME(a, t)[value], n := SCD_AT_TIME(a, t) IS "
      "NULL FOR (k, a, t) := BIND_VALUES(ARRAY[" +
          values + "]);",
      "CAST(k AS VARCHAR), CAST(r AS VARCHAR), CAST(n AS VARCHAR)",
      {"1|A|false", "10|NULL|true", "2|Z|false", "3|A|false", "4|B|false", "5|NULL|true",
       "6|NULL|true", "7|NULL|true", "8|A|false", "9|old|false"},
      {"default", "none", "flat", "flat_collapsed", "flat_collapsed_pruned", "flat_collapsed_opt"});
  // The time is found by its name wherever it stands, and the state keeps every field.
  ts::expect_trino_rows_at_levels(
      "WITH k := INPUT(BIGINT), a := INPUT(ARRAY<ROW<value VARCHAR, time_update TIMESTAMP, source "
      "VARCHAR>>), t := INPUT(TIMESTAMP) SELECT k, r := SCD_AT_TIME(a, t)[value], "
      "s := SCD_AT_TIME(a, t)[source] FOR (k, a, t) := BIND_VALUES(ARRAY[ROW(1, ARRAY[ROW('A' AS "
      "value, TIMESTAMP '2022-01-01' AS time_update, 'crm' AS source), ROW('B' AS value, "
      "TIMESTAMP '2022-06-01' AS time_update, 'web' AS source)], TIMESTAMP '2022-03-01'), ROW(2, "
      "ARRAY[ROW('A' AS value, TIMESTAMP '2022-01-01' AS time_update, 'crm' AS source)], "
      "TIMESTAMP '2021-03-01')]);",
      "CAST(k AS VARCHAR), CAST(r AS VARCHAR), CAST(s AS VARCHAR)", {"1|A|crm", "2|NULL|NULL"},
      {"default", "none"});
}

// The rollout moves with the elapsed time, fractions of a second included: over bound sub-second
// times the two emitters expose the same keys, and the share climbs one step per tenth of the
// period. A NULL time or key gives NULL.
TEST_F(BusinessRequests, GradualRolloutCountsElapsedSecondsOnBoundTimes) {
  const std::string query =
      "WITH k := INPUT(VARCHAR), t := INPUT(TIMESTAMP) SELECT k, t, "
      "r := GRADUAL_ROLLOUT(k, t, TIMESTAMP '2025-01-01 00:00:00.600', "
      "TIMESTAMP '2025-01-01 00:00:10.600', 1E0, 10) "
      "FOR (k, t) := BIND_COLUMNS(k, t FROM SQL(SELECT 'user-' || CAST(i AS VARCHAR) AS k, "
      "TIMESTAMP '2025-01-01 00:00:00.600' + TO_MICROSECONDS(CAST(i % 100 AS BIGINT) * 100000) "
      "AS t FROM range(2000) AS s(i)));";
  const std::vector<std::string> rows =
      ts::rows_on_both_emitters(query, "k, CAST(r AS VARCHAR)", {"default"});
  ASSERT_EQ(rows.size(), 2000u);
  int exposed_first_second = 0, exposed_last_second = 0;
  for (const std::string& row : rows) {
    const std::size_t bar = row.find('|');
    const int i = std::stoi(row.substr(5, bar - 5));
    const bool exposed = row.substr(bar + 1) == "true";
    if (i % 100 < 10)
      exposed_first_second += exposed;
    if (i % 100 >= 90)
      exposed_last_second += exposed;
  }
  // 200 keys in each second: 1/11 of them exposed in the first, 10/11 in the last.
  EXPECT_NEAR(exposed_first_second, 200.0 / 11, 12);
  EXPECT_NEAR(exposed_last_second, 200.0 * 10 / 11, 12);
  EXPECT_EQ(ts::rows_on_both_emitters(
                "WITH k := INPUT(VARCHAR), t := INPUT(TIMESTAMP) SELECT k, "
                "r := GRADUAL_ROLLOUT(k, t, TIMESTAMP '2025-01-01 00:00:00', "
                "TIMESTAMP '2025-01-01 00:00:10') FOR (k, t) := BIND_VALUES(ARRAY["
                "ROW('a', NULL::TIMESTAMP), ROW(NULL::VARCHAR, TIMESTAMP '2025-01-01 00:00:05'), "
                "ROW('b', TIMESTAMP '2025-01-01 00:00:10.5')]);",
                "CAST(k AS VARCHAR), CAST(r AS VARCHAR)", {"default"}),
            (std::vector<std::string>{"a|NULL", "b|true", "NULL|NULL"}));
}

// The rollout on bound times and shapes for the key 'k' (HASH01 0.5504): nothing before the start,
// 1 / (chunks + 1) at it, every key from the end; no chunks expose every key from the start. A
// power of 0 or below, or fewer than 0 chunks, shapes no rollout: NULL, not keys exposed before
// it starts.
TEST_F(BusinessRequests, GradualRolloutGivesNullForAShapeWithoutARollout) {
  const std::string query =
      "WITH i := INPUT(BIGINT), t := INPUT(TIMESTAMP), p := INPUT(DOUBLE), c := INPUT(BIGINT) "
      "SELECT i, r := GRADUAL_ROLLOUT('k', t, TIMESTAMP '2025-01-01 00:00:00', "
      "TIMESTAMP '2025-01-02 00:00:00', p, c) FOR (i, t, p, c) := BIND_VALUES(ARRAY["
      "ROW(1, TIMESTAMP '2024-12-31 00:00:00', 1E0, 10), "
      "ROW(2, TIMESTAMP '2025-01-01 00:00:00', 1E0, 10), "
      "ROW(3, TIMESTAMP '2025-01-01 00:00:00', 1E0, 0), "
      "ROW(4, TIMESTAMP '2025-01-02 00:00:00', 1E0, 10), "
      "ROW(5, TIMESTAMP '2025-01-01 12:00:00', 0.5E0, 10), "
      "ROW(6, TIMESTAMP '2025-01-01 12:00:00', 0E0, 10), "
      "ROW(7, TIMESTAMP '2024-12-31 00:00:00', -1E0, 10), "
      "ROW(8, TIMESTAMP '2025-01-01 12:00:00', 1E0, -1), "
      "ROW(9, TIMESTAMP '2025-01-01 12:00:00', NULL::DOUBLE, 10)]);";
  EXPECT_EQ(ts::rows_on_both_emitters(query, "CAST(i AS VARCHAR), CAST(r AS VARCHAR)", {"default"}),
            (std::vector<std::string>{"1|false", "2|false", "3|true", "4|true", "5|true", "6|NULL",
                                      "7|NULL", "8|NULL", "9|NULL"}));
  // BigQuery's template measures the period in microseconds, as DuckDB does: the same keys are
  // exposed at the start, a half-second in, midway and at the end, for each shape.
  const std::string cross =
      "WITH k := INPUT(VARCHAR), t := INPUT(TIMESTAMP), p := INPUT(DOUBLE) SELECT k, t, p, "
      "r := GRADUAL_ROLLOUT(k, t, TIMESTAMP '2025-01-01 00:00:00', TIMESTAMP '2025-01-02 "
      "00:00:00', p, 10) FOR CROSS k := BIND_VALUES(ARRAY['k', 'salt', 'user-1', '', "
      "NULL::VARCHAR]), t := BIND_VALUES(ARRAY[TIMESTAMP '2024-12-31 00:00:00', TIMESTAMP "
      "'2025-01-01 00:00:00', TIMESTAMP '2025-01-01 00:00:00.5', TIMESTAMP '2025-01-01 12:00:00', "
      "TIMESTAMP '2025-01-02 00:00:00', NULL::TIMESTAMP]), p := BIND_VALUES(ARRAY[1E0, 0.5E0, "
      "0E0, NULL::DOUBLE]);";
  std::vector<std::string> duckdb = ts::rows_on_both_emitters(
      cross, "CAST(k AS VARCHAR), CAST(t AS VARCHAR), CAST(p AS VARCHAR), CAST(r AS VARCHAR)",
      {"default"});
  ASSERT_EQ(duckdb.size(), 120u);
  std::sort(duckdb.begin(), duckdb.end());
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
    EXPECT_EQ(bigquery_rows(cross, "k, t, p, r", emitter), duckdb);
  // The serving runtime has no DATE_DIFF; it counts the microseconds as DuckDB does, so its SQL,
  // run on DuckDB with the runtime's HASH01 written as DuckDB's formula, exposes the same keys.
  EXPECT_EQ(ts::duckdb_rows("CREATE OR REPLACE TEMP MACRO tv_serving_hash01(k) AS (" +
                            simulations::hash01(LanguageEnum::DUCKDB, "k") + ")"),
            std::vector<std::string>{});
  for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT}) {
    const std::string serving = ts::compile_request(cross, LanguageEnum::DATAFUSION, emitter);
    SCOPED_TRACE(serving);
    EXPECT_EQ(value::str_upper(serving).find("DATE_DIFF"), std::string::npos);
    std::string sql = ts::serving_sql_on_duckdb(serving);
    for (std::size_t at = value::str_upper(sql).find("HASH01("); at != std::string::npos;
         at = value::str_upper(sql).find("HASH01(", at + 18))
      sql.replace(at, 6, "tv_serving_hash01");
    std::vector<std::string> rows = ts::duckdb_rows(
        "SELECT CAST(k AS VARCHAR), CAST(t AS VARCHAR), CAST(p AS VARCHAR), CAST(r AS VARCHAR) "
        "FROM (" +
        sql + ") AS q");
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, duckdb) << sql;
  }
}

// The clamped samplers over bound arguments: a NULL in any place gives NULL, not a bound of the
// clamp.
TEST_F(BusinessRequests, ClampedSamplersGiveNullForANullArgument) {
  EXPECT_EQ(
      ts::rows_on_both_emitters(
          "WITH k := INPUT(VARCHAR), m := INPUT(DOUBLE), hi := INPUT(DOUBLE) SELECT k, m, hi, "
          "g := ROUND(SAMPLE_GAUSSIAN(k, m, 2E0, 5E0, hi), 4), "
          "l := ROUND(SAMPLE_LOGNORMAL(k, m - 10E0, 1E0, 0E0, hi * 10E0), 4) "
          "FOR (k, m, hi) := BIND_VALUES(ARRAY[ROW('k', 10E0, 15E0), "
          "ROW(NULL::VARCHAR, 10E0, 15E0), ROW('k', NULL::DOUBLE, 15E0), "
          "ROW('k', 10E0, NULL::DOUBLE)]);",
          "CAST(k AS VARCHAR), CAST(m AS VARCHAR), CAST(hi AS VARCHAR), CAST(g AS VARCHAR), "
          "CAST(l AS VARCHAR)",
          {"default", "none"}),
      (std::vector<std::string>{"k|10.0|15.0|10.7825|1.4788", "k|10.0|NULL|NULL|NULL",
                                "k|NULL|15.0|NULL|NULL", "NULL|10.0|15.0|NULL|NULL"}));
}

// The Poisson draw over bound arguments: a NULL key or rate gives NULL, not the cap.
TEST_F(BusinessRequests, PoissonGivesNullForANullArgument) {
  EXPECT_EQ(ts::rows_on_both_emitters(
                "WITH k := INPUT(VARCHAR), r := INPUT(DOUBLE) SELECT k, r, p := SAMPLE_POISSON(k, "
                "r) FOR (k, r) := BIND_VALUES(ARRAY[ROW('k', 5E0), ROW('k', 50E0), ROW('k', "
                "NULL::DOUBLE), ROW(NULL::VARCHAR, 5E0)]);",
                "CAST(k AS VARCHAR), CAST(r AS VARCHAR), CAST(p AS VARCHAR)", {"default"}),
            (std::vector<std::string>{"k|5.0|5", "k|50.0|40", "k|NULL|NULL", "NULL|5.0|NULL"}));
}

// Every sampler over 1,000 keys: within its documented range, the same through both emitters
// and on a second run.
TEST_F(BusinessRequests, SamplersOverAThousandKeysStayInRangeAndAreStable) {
  const std::string query =
      "WITH k := INPUT(VARCHAR) SELECT k, "
      "h_ := ROUND(HASH01(k), 9), "
      "u_ := ROUND(SAMPLE_UNIFORM(k, 5e0, 15e0), 9), "
      "b_ := SAMPLE_BOOL(k, 0.3e0), "
      "g_ := ROUND(SAMPLE_GAUSSIAN(k, 10e0, 2e0, 9e0, 11e0), 9), "
      "l_ := ROUND(SAMPLE_LOGNORMAL(k, 0e0, 1e0, 0.5e0, 3e0), 9), "
      "e_ := ROUND(SAMPLE_EXPONENTIAL(k, 0.5e0), 9), "
      "q_ := SAMPLE_GEOMETRIC(k, 0.3e0), "
      "w_ := ROUND(SAMPLE_WEIBULL(k, 2e0, 10e0), 9), "
      "p_ := SAMPLE_POISSON(k, 3e0), "
      "v_ := SAMPLE_VALUE(k, ARRAY['a', 'b', 'c'], ARRAY[1e0, 2e0, 0e0]), "
      "r0_ := GRADUAL_ROLLOUT(k, TIMESTAMP '2025-01-01 00:00:00', TIMESTAMP '2025-01-02 "
      "00:00:00', TIMESTAMP '2025-01-03 00:00:00'), "
      "r1_ := GRADUAL_ROLLOUT(k, TIMESTAMP '2025-01-02 00:00:00', TIMESTAMP '2025-01-02 "
      "00:00:00', TIMESTAMP '2025-01-03 00:00:00') "
      "FOR k := BIND_COLUMNS(k FROM SQL(SELECT 'user-' || CAST(i AS VARCHAR) AS k FROM "
      "range(1000) AS t(i))) ORDER BY k;";
  std::vector<std::vector<std::string>> runs;
  for (int run = 0; run < 2; ++run)
    for (SqlEmitter emitter : {SqlEmitter::JINJA, SqlEmitter::SQLGLOT})
      runs.push_back(ts::duckdb_rows(ts::compile_request(query, LanguageEnum::DUCKDB, emitter)));
  ASSERT_EQ(runs[0].size(), 1000u);
  for (std::size_t i = 1; i < runs.size(); ++i)
    EXPECT_EQ(runs[i], runs[0]) << "run " << i;

  std::map<std::string, int> trues, picks, clamped;
  for (const std::string& row : runs[0]) {
    std::vector<std::string> c;
    for (std::size_t start = 0;;) {
      const std::size_t bar = row.find('|', start);
      c.push_back(row.substr(start, bar - start));
      if (bar == std::string::npos)
        break;
      start = bar + 1;
    }
    ASSERT_EQ(c.size(), 13u) << row;
    SCOPED_TRACE(row);
    const double h = std::stod(c[1]), u = std::stod(c[2]), g = std::stod(c[4]), l = std::stod(c[5]),
                 e = std::stod(c[6]), w = std::stod(c[8]);
    const long q = std::stol(c[7]), p = std::stol(c[9]);
    EXPECT_TRUE(h >= 0 && h < 1);
    EXPECT_TRUE(u >= 5 && u <= 15);
    EXPECT_TRUE(g >= 9 && g <= 11);
    EXPECT_TRUE(l >= 0.5 && l <= 3);
    EXPECT_GE(e, 0);
    EXPECT_GE(q, 1);
    EXPECT_GE(w, 0);
    EXPECT_TRUE(p >= 0 && p <= 40);
    EXPECT_TRUE(c[10] == "a" || c[10] == "b");
    EXPECT_EQ(c[11], "false"); // before the rollout starts
    trues["bool"] += c[3] == "true";
    trues["rollout at start"] += c[12] == "true";
    picks[c[10]] += 1;
    clamped["gaussian"] += g == 9 || g == 11;
    clamped["lognormal"] += l == 0.5 || l == 3;
  }
  // The shares follow the parameters (1,000 keys: a few percent either way).
  EXPECT_NEAR(trues["bool"], 300, 60);
  EXPECT_NEAR(trues["rollout at start"], 1000.0 / 11, 35);
  EXPECT_NEAR(picks["a"], 333, 60);
  // Tight bounds clamp a good part of the draws onto them: P(|Z| > 0.5) is about 62%.
  EXPECT_NEAR(clamped["gaussian"], 617, 70);
  EXPECT_GT(clamped["lognormal"], 100);
}

} // namespace
} // namespace tarnvale::translator::functions::business
