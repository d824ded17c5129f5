// Trino's medians through the request entry. No Trino runs here: each text is read back as Trino
// by the SQL library, written in DuckDB's dialect and run there, beside DuckDB's own answer.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "catalogue_examples_support.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace ts = testing_support;

class TrinoMedianRequests : public ts::CatalogueRequestTest {};

const std::vector<std::string> kLevels = {"default", "none", "flat_collapsed_pruned"};

// The median is exact as DuckDB's, not Trino's approximate percentile: the middle value of an odd
// count, half of each of the two middle ones summed for an even count (0.85 of 0.3 and 1.4, where
// the lower plus half the gap is a unit below), NULLs left out, NULL for a group of
// NULLs and for a FILTER that keeps no row; integers past a DOUBLE's exact range and infinities
// as DuckDB reads them. Two medians of one grouping, one filtered, a key selected and used, a
// binder column nothing reads, a feature over a median.
TEST_F(TrinoMedianRequests, GroupedMedianIsExact) {
  ts::expect_trino_rows_at_levels(
      "WITH g := INPUT(BIGINT), o := INPUT(BIGINT), u := INPUT(BIGINT), x := INPUT(DOUBLE), i := "
      "INPUT(BIGINT) SELECT g, m := MEDIAN(x) GROUP BY g, late := MEDIAN(x) FILTER (WHERE o > 1) "
      "GROUP BY g, mi := MEDIAN(i) GROUP BY g, n := m * 2e0 FOR (g, o, u, x, i) := "
      "BIND_VALUES(ARRAY(ROW(1, 1, 0, 3e0, 9223372036854775807), ROW(1, 2, 0, 1e0, "
      "9223372036854775806), ROW(1, 3, 0, 2e0, NULL::BIGINT), ROW(1, 4, 0, NULL::DOUBLE, -5), "
      "ROW(2, 1, 0, 4e0, 1), ROW(2, 2, 0, 1e0, 2), ROW(3, 1, 0, NULL::DOUBLE, NULL::BIGINT), "
      "ROW(4, 1, 0, 5e0, 3), ROW(4, 2, 0, -1e0, 3), ROW(5, 1, 0, 'inf'::DOUBLE, 0), ROW(5, 2, 0, "
      "'inf'::DOUBLE, 0), ROW(5, 3, 0, 1e0, 1), ROW(6, 1, 0, 0.3e0, 1), ROW(6, 2, 0, 1.4e0, 2), "
      "ROW(7, 1, 0, 1e308, 0), ROW(7, 2, 0, 1.5e308, 0)));",
      "CAST(q.G AS VARCHAR) || ' ' || COALESCE(CAST(q.M AS VARCHAR), 'NULL') || ' ' || "
      "COALESCE(CAST(q.LATE AS VARCHAR), 'NULL') || ' ' || COALESCE(CAST(q.MI AS VARCHAR), "
      "'NULL') || ' ' || COALESCE(CAST(q.N AS VARCHAR), 'NULL')",
      {"1 2.0 1.5 9.223372036854776e+18 4.0", "2 2.5 1.0 1.5 5.0", "3 NULL NULL NULL NULL",
       "4 2.0 -1.0 3.0 4.0", "5 inf inf 0.0 inf", "6 0.85 1.4 1.5 1.7",
       "7 1.25e+308 1.5e+308 0.0 inf"},
      kLevels, [](const std::string& trino) {
        EXPECT_EQ(trino.find("APPROX_PERCENTILE"), std::string::npos) << trino;
      });
}

// Over a window, whole, running, filtered and WITHIN a condition, each row's frame gives the
// grouped median of its values; a partition of NULLs is NULL, a row outside the WITHIN too.
TEST_F(TrinoMedianRequests, WindowMedianIsExact) {
  ts::expect_trino_rows_at_levels(
      "WITH g := INPUT(BIGINT), o := INPUT(BIGINT), x := INPUT(DOUBLE) SELECT o, w := MEDIAN(x) "
      "OVER (PARTITION BY g), r := MEDIAN(x) OVER (PARTITION BY g ORDER BY o ROWS BETWEEN "
      "UNBOUNDED PRECEDING AND CURRENT ROW), late := MEDIAN(x) FILTER (WHERE o > 1) OVER "
      "(PARTITION BY g), wi := MEDIAN(x) WITHIN (WHERE o > 1) OVER (PARTITION BY g) FOR (g, o, x) "
      ":= BIND_VALUES(ARRAY(ROW(1, 1, 3e0), ROW(1, 2, 1e0), ROW(1, "
      "3, NULL::DOUBLE), ROW(1, 4, 2e0), ROW(2, 5, NULL::DOUBLE)));",
      "CAST(q.O AS VARCHAR) || ' ' || COALESCE(CAST(q.W AS VARCHAR), 'NULL') || ' ' || "
      "COALESCE(CAST(q.R AS VARCHAR), 'NULL') || ' ' || COALESCE(CAST(q.LATE AS VARCHAR), 'NULL') "
      "|| ' ' || COALESCE(CAST(q.WI AS VARCHAR), 'NULL')",
      {"1 2.0 3.0 1.5 NULL", "2 2.0 2.0 1.5 1.5", "3 2.0 2.0 1.5 1.5", "4 2.0 2.0 1.5 1.5",
       "5 NULL NULL NULL NULL"},
      kLevels, [](const std::string& trino) {
        EXPECT_EQ(trino.find("APPROX_PERCENTILE"), std::string::npos) << trino;
      });
}

// The median of DECIMALs is the DOUBLE mean of the two middle values on every back end: DuckDB
// and the serving runtime once interpolated inside the DECIMAL and cut the half digit, by a rule
// of the width (1.51 for DECIMAL(5,2), -0.49 for DECIMAL(38,2)). A DECIMAL of 38 digits has no
// finer type for all its values (the mean of its largest ones stopped the query): it is taken in
// DOUBLE (within a unit of the last place: DuckDB's and Trino's DOUBLE medians may differ by one).
// A NULL row is left out; a group of NULLs is NULL; an odd count keeps its middle value; one median
// is read by another feature.
const std::string kDecimalMedians =
    "WITH g := INPUT(BIGINT), o := INPUT(BIGINT), u := INPUT(BIGINT), s := INPUT(DECIMAL(5,2)), "
    "w := INPUT(DECIMAL(38,2)) SELECT g, ms := MEDIAN(s) GROUP BY g, mw := MEDIAN(w) GROUP BY g, "
    "late := MEDIAN(s) FILTER (WHERE o > 1) GROUP BY g, twice := ms * 2e0 FOR (g, o, u, s, w) := "
    "BIND_VALUES(ARRAY(ROW(1, 1, 0, 1.00::DECIMAL(5,2), -2.00::DECIMAL(38,2)), ROW(1, 2, 0, "
    "2.03::DECIMAL(5,2), 1.00::DECIMAL(38,2)), ROW(1, 3, 0, NULL::DECIMAL(5,2), "
    "NULL::DECIMAL(38,2)), ROW(2, 1, 0, NULL::DECIMAL(5,2), NULL::DECIMAL(38,2)), ROW(3, 1, 0, "
    "-0.01::DECIMAL(5,2), 0.01::DECIMAL(38,2)), ROW(3, 2, 0, -0.02::DECIMAL(5,2), "
    "0.02::DECIMAL(38,2)), ROW(3, 3, 0, 999.99::DECIMAL(5,2), "
    "99999999999999999999999999999999.99::DECIMAL(38,2)), ROW(4, 1, 0, 1.00::DECIMAL(5,2), "
    "999999999999999999999999999999999999.99::DECIMAL(38,2)), ROW(4, 2, 0, 2.00::DECIMAL(5,2), "
    "1.01::DECIMAL(38,2))));";

TEST_F(TrinoMedianRequests, DecimalMedianIsTheMeanAsADouble) {
  ts::expect_trino_rows_at_levels(
      kDecimalMedians,
      "CAST(q.G AS VARCHAR) || ' ' || COALESCE(CAST(q.MS AS VARCHAR), 'NULL') || ' ' || "
      "COALESCE(CAST(q.MW AS VARCHAR), 'NULL') || ' ' || COALESCE(CAST(q.LATE AS VARCHAR), "
      "'NULL') || ' ' || COALESCE(CAST(q.TWICE AS VARCHAR), 'NULL')",
      {"1 1.515 -0.5 2.03 3.03", "2 NULL NULL NULL NULL", "3 -0.01 0.02 499.985 -0.02",
       "4 1.5 5e+35 2.0 3.0"},
      kLevels);
  // The serving runtime reads the values one digit finer too (its grouped rows do not run here),
  // and a DECIMAL of 38 digits as a DOUBLE.
  const std::vector<std::string> texts =
      ts::expect_read_back_on_trino_and_serving({{kDecimalMedians, {}, {}}});
  ASSERT_FALSE(texts.empty());
  for (const std::string& text : texts) {
    EXPECT_NE(text.find("AS DECIMAL(6, 3)"), std::string::npos) << text;
    EXPECT_EQ(text.find("AS DECIMAL(38, 3)"), std::string::npos) << text;
  }
}

// Integers take the same rule: the mean of 1 and 2^53 + 2 is 2^52 + 1.5, whose nearest DOUBLE is
// 2^52 + 2 (the DOUBLEs' interpolation rounds their difference first and gives 2^52 + 1).
TEST_F(TrinoMedianRequests, IntegerMedianIsTheMeanAsADouble) {
  ts::expect_trino_rows_at_levels(
      "WITH g := INPUT(BIGINT), i := INPUT(BIGINT) SELECT g, m := MEDIAN(i) GROUP BY g, w := "
      "MEDIAN(i) OVER (PARTITION BY g) FOR (g, i) := BIND_VALUES(ARRAY(ROW(1, 1), ROW(1, "
      "9007199254740994), ROW(1, NULL::BIGINT), ROW(2, NULL::BIGINT)));",
      "CAST(q.G AS VARCHAR) || ' ' || COALESCE(CAST(q.M AS VARCHAR), 'NULL') || ' ' || "
      "COALESCE(CAST(q.W AS VARCHAR), 'NULL')",
      {"1 4503599627370498.0 4503599627370498.0", "1 4503599627370498.0 4503599627370498.0",
       "1 4503599627370498.0 4503599627370498.0", "2 NULL NULL"},
      kLevels);
}

// Over a window on DuckDB and Trino alike: whole, running, filtered; a partition of NULLs is NULL.
TEST_F(TrinoMedianRequests, DecimalWindowMedianIsTheMeanAsADouble) {
  ts::expect_trino_rows_at_levels(
      "WITH g := INPUT(BIGINT), o := INPUT(BIGINT), x := INPUT(DECIMAL(5,2)) SELECT o, w := "
      "MEDIAN(x) OVER (PARTITION BY g), r := MEDIAN(x) OVER (PARTITION BY g ORDER BY o ROWS "
      "BETWEEN UNBOUNDED PRECEDING AND CURRENT ROW), late := MEDIAN(x) FILTER (WHERE o > 1) OVER "
      "(PARTITION BY g) FOR (g, o, x) := BIND_VALUES(ARRAY(ROW(1, 1, 1.00::DECIMAL(5,2)), ROW(1, "
      "2, 2.03::DECIMAL(5,2)), ROW(1, 3, NULL::DECIMAL(5,2)), ROW(1, 4, 2.04::DECIMAL(5,2)), "
      "ROW(2, 5, NULL::DECIMAL(5,2))));",
      "CAST(q.O AS VARCHAR) || ' ' || COALESCE(CAST(q.W AS VARCHAR), 'NULL') || ' ' || "
      "COALESCE(CAST(q.R AS VARCHAR), 'NULL') || ' ' || COALESCE(CAST(q.LATE AS VARCHAR), 'NULL')",
      {"1 2.03 1.0 2.035", "2 2.03 1.515 2.035", "3 2.03 1.515 2.035", "4 2.03 2.03 2.035",
       "5 NULL NULL NULL"},
      kLevels);
}

// The quantiles are exact as DuckDB's, not Trino's approximate percentile: the discrete one is a
// value of the group (of dates a date of the group, the first at 0), the continuous one
// interpolates the two values about its fraction (of integers as DOUBLEs, of dates and timestamps
// their instants, taken back as the day or millisecond); NULLs left out, NULL for a group of NULLs
// and for a FILTER that keeps no row. Two quantiles of one grouping, a key selected and used, a
// binder column nothing reads, a feature over a quantile.
TEST_F(TrinoMedianRequests, GroupedQuantilesAreExact) {
  ts::expect_trino_rows_at_levels(
      "WITH g := INPUT(BIGINT), o := INPUT(BIGINT), u := INPUT(BIGINT), x := INPUT(DOUBLE), i := "
      "INPUT(BIGINT), d := INPUT(DATE), t := INPUT(TIMESTAMP) SELECT g, c := QUANTILE_CONT(x, "
      "0.25e0) GROUP BY g, k := QUANTILE_DISC(x, 0.5e0) GROUP BY g, late := QUANTILE_DISC(x, "
      "0e0) FILTER (WHERE o > 1) GROUP BY g, ci := QUANTILE_CONT(i, 0.5e0) GROUP BY g, dd := "
      "QUANTILE_DISC(d, 0.5e0) GROUP BY g, dc := QUANTILE_CONT(d, 0.5e0) GROUP BY g, tc := "
      "QUANTILE_CONT(t, 0.75e0) GROUP BY g, n := k * 2e0 FOR (g, o, u, x, i, d, t) := "
      "BIND_VALUES(ARRAY(ROW(1, 1, 0, 4e0, 1, DATE '2024-01-01', TIMESTAMP '2024-01-01 "
      "00:00:00'), ROW(1, 2, 0, 1e0, 4, DATE '2024-01-04', TIMESTAMP '2024-01-01 00:00:04'), "
      "ROW(1, 3, 0, NULL::DOUBLE, NULL::BIGINT, NULL::DATE, NULL::TIMESTAMP), ROW(1, 4, 0, 2e0, "
      "2, DATE '2024-01-02', TIMESTAMP '2024-01-01 00:00:02'), ROW(2, 1, 0, NULL::DOUBLE, "
      "NULL::BIGINT, NULL::DATE, NULL::TIMESTAMP), ROW(3, 1, 0, 7e0, 9223372036854775807, DATE "
      "'2024-03-01', TIMESTAMP '2024-03-01 10:00:00')));",
      "CAST(q.G AS VARCHAR) || ' ' || COALESCE(CAST(q.C AS VARCHAR), 'NULL') || ' ' || "
      "COALESCE(CAST(q.K AS VARCHAR), 'NULL') || ' ' || COALESCE(CAST(q.LATE AS VARCHAR), "
      "'NULL') || ' ' || COALESCE(CAST(q.CI AS VARCHAR), 'NULL') || ' ' || "
      "COALESCE(CAST(q.DD AS VARCHAR), 'NULL') || ' ' || COALESCE(CAST(q.DC AS VARCHAR), 'NULL') "
      "|| ' ' || COALESCE(CAST(q.TC AS VARCHAR), 'NULL') || ' ' || COALESCE(CAST(q.N AS VARCHAR), "
      "'NULL')",
      {"1 1.5 2.0 1.0 2.0 2024-01-02 2024-01-02 2024-01-01 00:00:03 4.0",
       "2 NULL NULL NULL NULL NULL NULL NULL NULL",
       "3 7.0 7.0 NULL 9.223372036854776e+18 2024-03-01 2024-03-01 2024-03-01 10:00:00 14.0"},
      kLevels, [](const std::string& trino) {
        EXPECT_EQ(trino.find("APPROX_PERCENTILE"), std::string::npos) << trino;
        // The sorted array is bound once for each group; the constant fraction is no lambda's.
        static const std::regex other_binding(R"(TRANSFORM\(\s*ARRAY\s*\[\s*(?!ARRAY_SORT))",
                                              std::regex::icase);
        EXPECT_FALSE(std::regex_search(trino, other_binding)) << trino;
      });
}

} // namespace
} // namespace tarnvale::translator::functions::sql
