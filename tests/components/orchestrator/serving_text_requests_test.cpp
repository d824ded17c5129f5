// The serving runtime's text functions. No serving runtime reaches this machine: its SQL runs on
// the examples' DuckDB, whose variadic list constructor stands in for the runtime's make_array and
// whose LEFT and RIGHT read a count as the runtime's do (a negative one as all but the last or
// first -n characters); the serving parser test reads each text as the runtime would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_examples_support.h"

namespace tarnvale::translator::functions::sql {
namespace {

namespace ts = testing_support;

class ServingTextRequests : public ts::CatalogueRequestTest {};

// A negative count takes no characters, as on DuckDB and Trino; a NULL count or text gives NULL.
// The count is a bound column both selected and read, and one result is read by another feature.
TEST_F(ServingTextRequests, LeftAndRightOfANegativeCountTakeNothing) {
  const std::string query =
      "WITH s := INPUT(VARCHAR), n := INPUT(BIGINT) SELECT s, n, l := LEFT(s, n), "
      "r := RIGHT(s, n), lr := RIGHT(l, 1) FOR CROSS s := BIND_VALUES(ARRAY['abc', "
      "NULL::VARCHAR]), "
      "n := BIND_VALUES(ARRAY[-5, -1, 0, 2, 5, NULL::BIGINT]);";
  std::vector<std::string> expected = {"abc|-5|||",
                                       "abc|-1|||",
                                       "abc|0|||",
                                       "abc|2|ab|bc|b",
                                       "abc|5|abc|abc|c",
                                       "abc|NULL|NULL|NULL|NULL",
                                       "NULL|-5|NULL|NULL|NULL",
                                       "NULL|-1|NULL|NULL|NULL",
                                       "NULL|0|NULL|NULL|NULL",
                                       "NULL|2|NULL|NULL|NULL",
                                       "NULL|5|NULL|NULL|NULL",
                                       "NULL|NULL|NULL|NULL|NULL"};
  ts::expect_duckdb_and_serving_rows(query, expected);
}

} // namespace
} // namespace tarnvale::translator::functions::sql
