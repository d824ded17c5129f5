// Requests whose FOR clause gives rows that a later step must still see: a single-value binding
// beside a BIND_VALUES one, whose input is computed a step after the other bound inputs, and
// aggregates without grouping over rows none of them read. The binding's rows are carried as the
// columns of the inputs it binds (never as a column named after the binding, which no step
// produces), and an aggregate over the rows gives one row. The rows DuckDB computes from both
// emitters at every optimisation level.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_examples_support.h"

namespace tarnvale::translator {
namespace {

namespace ts = functions::sql::testing_support;
using Rows = std::vector<std::string>;

class BoundCarriedColumns : public ts::CatalogueRequestTest {};

struct Case {
  const char* name;
  const char* query;
  const char* columns;
  Rows expected;
};

const Case kSingleValueBesideRows[] = {
    // The selected input's binding was carried past the step of the other input by its own name.
    {"SelectedSingleValueBesideRowsOfAnotherInput",
     R"(
WITH a := INPUT(DOUBLE), d := INPUT(DATE), g := INPUT(BIGINT)
SELECT a
FOR a := BIND_VALUE(1e0), d := BIND_VALUES(ARRAY[DATE '2024-12-31']), g := BIND_VALUE(5)
;)",
     "q.A",
     {"1.0"}},
    // The rows of an input nothing selects still give the query its rows, NULL among them.
    {"RowsOfAnInputNothingReads",
     R"(
WITH a := INPUT(DOUBLE), d := INPUT(DATE)
SELECT a
FOR d := BIND_VALUES(ARRAY[DATE '2024-12-31', NULL::DATE, DATE '2025-01-02']),
    a := BIND_VALUE(1e0)
;)",
     "q.A",
     {"1.0", "1.0", "1.0"}},
    // Several single values beside the rows, one read only through a computed feature.
    {"SeveralSingleValuesBesideRows",
     R"(
WITH a := INPUT(DOUBLE), b := INPUT(VARCHAR), d := INPUT(DATE), g := INPUT(BIGINT)
SELECT b, twice := g * 2
FOR a := BIND_VALUE(1.5e0), b := BIND_VALUE('x'),
    d := BIND_VALUES(ARRAY[DATE '2024-12-31', NULL::DATE]), g := BIND_VALUE(5)
;)",
     "q.B, q.TWICE",
     {"x|10", "x|10"}},
    {"SeveralSingleValuesBesideRowsAllSelected",
     R"(
WITH a := INPUT(DOUBLE), b := INPUT(VARCHAR), d := INPUT(DATE), g := INPUT(BIGINT)
SELECT a, b, d, twice := g * 2
FOR a := BIND_VALUE(1.5e0), b := BIND_VALUE('x'),
    d := BIND_VALUES(ARRAY[DATE '2024-12-31', NULL::DATE]), g := BIND_VALUE(5)
;)",
     "q.A, q.B, q.D, q.TWICE",
     {"1.5|x|2024-12-31|10", "1.5|x|NULL|10"}},
};

TEST_F(BoundCarriedColumns, ASingleValueBindingBesideRowsIsCarriedAsItsInput) {
  for (const Case& c : kSingleValueBesideRows) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ts::rows_on_both_emitters(c.query, c.columns), c.expected);
  }
}

const Case kAggregatesOverBoundRows[] = {
    // Two aggregates computed in one step, neither reading the bound input: the step was joined
    // back to the binding's rows through a column named after the binding.
    {"TwoCountsReadingNoInputOrderedByOne",
     R"(
WITH y := INPUT(BIGINT)
SELECT c := COUNT(256), value := COUNT(*)
FOR y := BIND_VALUES(ARRAY[4294967296])
ORDER BY c ASC NULLS LAST
;)",
     "q.C, q.VALUE",
     {"1|1"}},
    // Over several rows (a NULL one among them) they give one row, as a single count does.
    {"TwoCountsReadingNoInputOverSeveralRows",
     R"(
WITH y := INPUT(BIGINT)
SELECT c := COUNT(256), value := COUNT(*)
FOR y := BIND_VALUES(ARRAY[4294967296, NULL::BIGINT, 7])
ORDER BY c ASC NULLS LAST
;)",
     "q.C, q.VALUE",
     {"3|3"}},
    {"OneCountReadingNoInputOverSeveralRows",
     R"(
WITH y := INPUT(BIGINT)
SELECT value := COUNT(*)
FOR y := BIND_VALUES(ARRAY[4294967296, NULL::BIGINT, 7])
;)",
     "q.VALUE",
     {"3"}},
    {"CountsOfTheInputAndOfTheRows",
     R"(
WITH y := INPUT(BIGINT)
SELECT c := COUNT(y), value := COUNT(*)
FOR y := BIND_VALUES(ARRAY[4294967296, NULL::BIGINT, 7])
ORDER BY c
;)",
     "q.C, q.VALUE",
     {"2|3"}},
    // An aggregate of a single value bound beside the rows reads no row of them either.
    {"AggregateOfASingleValueBesideCounts",
     R"(
WITH y := INPUT(BIGINT), k := INPUT(BIGINT)
SELECT c := COUNT(256), value := COUNT(*), top := MAX(k)
FOR y := BIND_VALUES(ARRAY[1, NULL::BIGINT]), k := BIND_VALUE(9)
ORDER BY top DESC
;)",
     "q.C, q.VALUE, q.TOP",
     {"2|2|9"}},
};

TEST_F(BoundCarriedColumns, AggregatesWithoutGroupingGiveOneRowOverTheBoundRows) {
  for (const Case& c : kAggregatesOverBoundRows) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ts::rows_on_both_emitters(c.query, c.columns), c.expected);
  }
}

} // namespace
} // namespace tarnvale::translator
