// CASE compiled end to end: a condition of the searched form must be BOOLEAN (a number or a text
// is read as a condition by DuckDB, refused by Trino and BigQuery, or fails on the rows it cannot
// convert), and is refused where it is written; a NULL condition never selects its branch, and
// the simple form compares its base with each value whatever their type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_examples_support.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace ts = testing_support;

class ConditionalRequests : public ts::CatalogueRequestTest {};

const std::string kHead = "WITH v := INPUT(BIGINT), s := INPUT(VARCHAR), b := INPUT(BOOLEAN) "
                          "SELECT v, y := ";
const std::string kRows = " FOR (v, s, b) := BIND_VALUES(ARRAY[ROW(1, '1', TRUE), ROW(0, 'abc', "
                          "FALSE), ROW(NULL::BIGINT, NULL::VARCHAR, NULL::BOOLEAN)]);";

TEST_F(ConditionalRequests, ConditionOfAnotherTypeIsRefusedWhereWritten) {
  struct Case {
    const char* expression;
    const char* at;
    const char* got;
  };
  const Case cases[] = {
      {"CASE WHEN v THEN 1 ELSE 2 END", "v THEN", "got BIGINT."},
      // The second condition is the refused one; the first is sound.
      {"CASE WHEN v > 0 THEN 1 WHEN s THEN 3 END", "s THEN", "got VARCHAR."},
      {"CASE WHEN b THEN 1 WHEN v + 1 THEN 3 ELSE 2 END", "v + 1 THEN", "got BIGINT."},
      // Inside another feature's definition, the inner CASE is the one refused.
      {"1 + CASE WHEN s || 'x' THEN 1 ELSE 2 END", "s || 'x'", "got VARCHAR."},
  };
  for (const Case& c : cases) {
    const std::string query = kHead + c.expression + kRows;
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(query, c.at, "CASE-WHEN-CONDITION-NOT-BOOLEAN",
                                     "CASE WHEN condition must be BOOLEAN when defining ");
    ts::expect_refused_where_written(query, c.at, "CASE-WHEN-CONDITION-NOT-BOOLEAN", c.got);
  }
}

TEST_F(ConditionalRequests, BooleanAndNullConditionsAndTheSimpleFormRun) {
  const std::vector<ts::RequestRowsCase> cases = {
      // A bound BOOLEAN holding NULL falls through to ELSE, as FALSE does.
      {kHead + "CASE WHEN b THEN 'yes' ELSE 'no' END" + kRows,
       {"v", "y"},
       {"1|yes", "0|no", "NULL|no"}},
      {kHead + "CASE WHEN NULL THEN 1 WHEN v > 0 THEN 2 END" + kRows,
       {"v", "y"},
       {"1|2", "0|NULL", "NULL|NULL"}},
      {kHead + "CASE WHEN NULL::BOOLEAN THEN 1 ELSE 3 END" + kRows,
       {"v", "y"},
       {"1|3", "0|3", "NULL|3"}},
      // The simple form compares values of any type with its base.
      {kHead + "CASE v WHEN 1 THEN 'one' WHEN 0 THEN 'zero' ELSE 'other' END" + kRows,
       {"v", "y"},
       {"1|one", "0|zero", "NULL|other"}},
      {kHead + "CASE s WHEN 'abc' THEN v ELSE -1 END" + kRows,
       {"v", "y"},
       {"1|-1", "0|0", "NULL|-1"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_at_every_level(cases);
}

// A NaN equals nothing, itself included: DuckDB's and the serving runtime's equality holds between
// two NaNs, so a NaN base of the simple form takes no NaN value's branch, and NULLIF gives its
// first argument back, as on BigQuery. The base is read again by a second feature.
TEST_F(ConditionalRequests, NanMatchesNoValueOfTheSimpleFormNorOfNullif) {
  const std::string head = "WITH d := INPUT(DOUBLE), n := INPUT(DOUBLE) SELECT d, y := ";
  const std::string rows =
      " FOR (d, n) := BIND_VALUES(ARRAY[ROW('NaN'::DOUBLE, 'NaN'::DOUBLE), ROW(1.5::DOUBLE, "
      "1.5::DOUBLE), ROW('NaN'::DOUBLE, 2.0::DOUBLE), ROW(0.0::DOUBLE, 'NaN'::DOUBLE), "
      "ROW(NULL::DOUBLE, NULL::DOUBLE)]);";
  const std::vector<ts::RequestRowsCase> cases = {
      {head +
           "CASE d WHEN n THEN 'n' WHEN 0.0::DOUBLE THEN 'zero' ELSE 'other' END, "
           "z := CASE y WHEN 'n' THEN d END" +
           rows,
       {"d", "y", "z"},
       {"0.0|zero|NULL", "1.5|n|1.5", "nan|other|NULL", "nan|other|NULL", "NULL|other|NULL"}},
      {head + "NULLIF(d, n)" + rows,
       {"d", "y"},
       {"0.0|0.0", "1.5|NULL", "nan|nan", "nan|nan", "NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_serving_in_duckdb(cases);
  ts::expect_rows_at_every_level(cases);
}

// An array or a row holding a NULL equals nothing, as `=` says, though DuckDB's equality holds
// between two with their NULLs in the same places: the simple form takes no branch of it and
// NULLIF gives it back. BigQuery, which compares no arrays, compares their JSON texts in the simple
// form and in IN lists (its NULLIF refuses composites).
TEST_F(ConditionalRequests, ArraysAndRowsHoldingANullMatchNothing) {
  const std::string arrays =
      " FOR (a, b) := BIND_VALUES(ARRAY[ROW(ARRAY[1, 2], ARRAY[1, 2]), ROW(ARRAY[1, NULL::BIGINT], "
      "ARRAY[1, NULL::BIGINT]), ROW(ARRAY[3], ARRAY[3, 4]), ROW(NULL::ARRAY<BIGINT>, ARRAY[5])]);";
  const std::string array_head =
      "WITH a := INPUT(ARRAY<BIGINT>), b := INPUT(ARRAY<BIGINT>) SELECT a, y := ";
  const std::string rows =
      " FOR (a, b) := BIND_VALUES(ARRAY[ROW(ROW(1, 'a'), ROW(1, 'a')), ROW(ROW(2, NULL::VARCHAR), "
      "ROW(2, NULL::VARCHAR)), ROW(ROW(3, 'c'), ROW(3, 'C'))]);";
  const std::string row_head =
      "WITH a := INPUT(ROW<x BIGINT, s VARCHAR>), b := INPUT(ROW<x BIGINT, "
      "s VARCHAR>) SELECT a, y := ";
  const std::vector<ts::RequestRowsCase> simple_forms = {
      {row_head + "CASE a WHEN b THEN 'same' ELSE 'other' END" + rows,
       {"a", "y"},
       {"{'x': 1, 's': a}|same", "{'x': 2, 's': NULL}|other", "{'x': 3, 's': c}|other"}},
      {array_head + "CASE a WHEN b THEN 'same' WHEN ARRAY[3] THEN 'three' ELSE 'other' END" +
           arrays,
       {"a", "y"},
       {"[1, 2]|same", "[1, NULL]|other", "[3]|three", "NULL|other"}},
      // Membership compares as `=` too: a candidate holding a NULL is a NULL one.
      {array_head + "a IN (b, ARRAY[3]), z := a NOT IN (b, ARRAY[5])" + arrays,
       {"a", "y", "z"},
       {"[1, 2]|true|false", "[1, NULL]|NULL|NULL", "[3]|true|true", "NULL|NULL|NULL"}},
  };
  const std::vector<ts::RequestRowsCase> others = {
      {row_head + "NULLIF(a, b)" + rows,
       {"a", "y"},
       {"{'x': 1, 's': a}|NULL", "{'x': 2, 's': NULL}|{'x': 2, 's': NULL}",
        "{'x': 3, 's': c}|{'x': 3, 's': c}"}},
      // The value is read again by a feature over the result.
      {array_head + "NULLIF(a, b), z := ARRAY_LENGTH(y)" + arrays,
       {"a", "y", "z"},
       {"[1, 2]|NULL|NULL", "[1, NULL]|[1, NULL]|2", "[3]|[3]|1", "NULL|NULL|NULL"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(simple_forms);
  for (const auto& cases : {simple_forms, others}) {
    ts::expect_rows_on_serving_in_duckdb(cases);
    ts::expect_rows_at_every_level(cases);
  }
}

// Every value of the simple form must be of the base's type, not only the first: a later one of
// another type was refused by DuckDB in its own words, or compared after a conversion.
TEST_F(ConditionalRequests, EachValueOfTheSimpleFormMustHaveTheBaseType) {
  struct Case {
    const char* expression;
    const char* got;
  };
  const Case cases[] = {
      {"CASE v WHEN 1 THEN 1 WHEN 'x' THEN 2 END",
       "when_base and values_to_match entry 2 must have the same type when defining feature Y; "
       "got BIGINT and VARCHAR."},
      {"CASE v WHEN 1 THEN 1 WHEN 0 THEN 3 WHEN DATE '2024-01-01' THEN 2 ELSE 4 END",
       "when_base and values_to_match entry 3 must have the same type when defining feature Y; "
       "got BIGINT and DATE."},
      {"CASE v WHEN 'x' THEN 1 WHEN 0 THEN 2 END",
       "when_base and the first values_to_match entry must have the same type when defining "
       "feature Y; got BIGINT and VARCHAR."},
  };
  for (const Case& c : cases) {
    const std::string query = kHead + c.expression + kRows;
    SCOPED_TRACE(query);
    ts::expect_refused_where_written(
        query, "CASE v", "CASE-WHEN-VALUE-WHEN-BASE-VALUES-TO-MATCH-TYPE-MISMATCH", c.got);
  }
}

// A formula that a membership test or a chain compares several times (a composite probe with each
// candidate, a middle operand with both neighbours) is computed in a step of its own and read
// from there; the rows, NULLs included, are those of the formula written in place.
TEST_F(ConditionalRequests, AFormulaComparedSeveralTimesKeepsItsRows) {
  const std::vector<ts::RequestRowsCase> cases = {
      {"WITH a := INPUT(ARRAY<BIGINT>), b := INPUT(ARRAY<BIGINT>) SELECT a, i := ARRAY_CONCAT(a, "
       "b) IN (b, a, ARRAY[1, 2]), n := ARRAY_CONCAT(a, b) NOT IN (b, ARRAY[1, 2]) FOR (a, b) := "
       "BIND_VALUES(ARRAY[ROW(ARRAY[1], ARRAY[2]), ROW(ARRAY[3], NULL::ARRAY<BIGINT>), "
       "ROW(ARRAY[NULL::BIGINT], ARRAY[4]), ROW(ARRAY[5], ARRAY[6])]);",
       {"a", "i", "n"},
       {"[1]|true|false", "[3]|true|NULL", "[NULL]|NULL|NULL", "[5]|false|true"}},
      {"WITH a := INPUT(DOUBLE), b := INPUT(DOUBLE), i := INPUT(BIGINT) SELECT a, c := "
       "0.0::DOUBLE <.3 a * b < 1.0::DOUBLE, k := 0 < i + 1 <= 2 < i + 4 FOR (a, b, i) := "
       "BIND_VALUES(ARRAY[ROW(1.0::DOUBLE, 0.5::DOUBLE, 0), ROW(2.0::DOUBLE, 1.0::DOUBLE, 1), "
       "ROW(NULL::DOUBLE, 1.0::DOUBLE, NULL::BIGINT), ROW(3.0::DOUBLE, 0.0::DOUBLE, -1)]);",
       {"a", "c", "k"},
       {"1.0|true|true", "2.0|false|true", "NULL|NULL|NULL", "3.0|false|false"}},
  };
  ts::expect_rows_on_duckdb_and_bigquery(cases);
  ts::expect_rows_on_serving_in_duckdb(cases);
  ts::expect_rows_at_every_level(cases);
}

} // namespace
} // namespace tarnvale::translator::functions::sql
