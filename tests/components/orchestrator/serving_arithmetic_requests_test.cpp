// The serving runtime's powers, bit masks and shifts compute what DuckDB computes. No serving
// runtime reaches this machine: its SQL runs on the examples' DuckDB with integer division, as the
// runtime divides integers, and with the runtime's HASH01 defined as the DuckDB SQL of HASH01.
// Every other construct these texts use means the same on both; its parser reads each text as
// the serving parser test checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue_examples_support.h"

namespace tarnvale::translator::functions::sql {
namespace {

using shared::LanguageEnum;
using shared::SqlEmitter;
namespace ts = testing_support;

class ServingArithmeticRequests : public ts::CatalogueRequestTest {
protected:
  // The sorted rows of `columns` over the query's SQL for `language`, run as described above for
  // the serving runtime.
  static std::vector<std::string> rows(const std::string& query, const std::string& columns,
                                       LanguageEnum language) {
    const std::string sql = ts::compile_request(query, language, SqlEmitter::SQLGLOT);
    const std::string select = "SELECT " + columns + " FROM (" + sql + ") AS q ORDER BY ALL";
    if (language != LanguageEnum::DATAFUSION)
      return ts::duckdb_rows(select);
    const auto set_up = ts::duckdb_rows(
        "CREATE OR REPLACE MACRO hash01(k) AS "
        "CAST(CAST(('0x' || substring(MD5(k), 1, 15)) AS BIGINT) AS DOUBLE) / POW(2, 60); "
        "CREATE OR REPLACE MACRO array_sum(l) AS list_sum(l); "
        // The bound rows: four rows of two fields.
        "CREATE OR REPLACE MACRO make_array(a, b, c, d) AS [a, b, c, d]; "
        "CREATE OR REPLACE MACRO named_struct(n1, v1, n2, v2) AS "
        "struct_pack(field_1 := v1, field_2 := v2); "
        "SET integer_division = true; SELECT 1");
    EXPECT_EQ(set_up, std::vector<std::string>{"1"});
    auto out = ts::duckdb_rows(select);
    ts::duckdb_rows("RESET integer_division; SELECT 1");
    if (out.size() == 1 && out.front().starts_with("error"))
      out.front() += "\n" + sql;
    return out;
  }
};

TEST_F(ServingArithmeticRequests, PowersMasksAndShiftsGiveDuckDbsRows) {
  struct Case {
    const char* expression;
    std::vector<std::string> expected;
  };
  // Over bound columns with a NULL row: b the activity bits, k a day count.
  const std::string rows_of =
      " FOR (b, k) := BIND_VALUES(ARRAY[ROW(3::BIGINT, 2), ROW(1031::BIGINT, 7), "
      "ROW(8192::BIGINT, 7), ROW(NULL::BIGINT, NULL::BIGINT)]);";
  const Case cases[] = {
      {"ROUND(SAMPLE_WEIBULL('k', 2E0, 10E0), 4)", {"7.7277", "7.7277", "7.7277", "7.7277"}},
      {"2 ^ 10", {"1024", "1024", "1024", "1024"}},
      {"2 ^ k", {"128", "128", "4", "NULL"}},
      // The operands of a power are whole sums and quotients.
      {"(k::DOUBLE + 1E0) ^ (1E0 / 2E0)",
       {"1.7320508075688772", "2.8284271247461903", "2.8284271247461903", "NULL"}},
      {"IS_ACTIVE(b, 7, 7)", {"false", "true", "true", "NULL"}},
      {"IS_ACTIVE(b, k)", {"false", "true", "true", "NULL"}},
      {"COUNT_ACTIVE(b, k)", {"0", "2", "3", "NULL"}},
      {"ACTIVITY_STATUS(b, 7, 14)", {"churned", "new", "retained", "NULL"}},
      {"UPDATE_ACTIVITY_BIT(b, TRUE)", {"16385", "2063", "7", "NULL"}},
      {"RECENCY(b)", {"0", "0", "13", "NULL"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    const std::string query =
        "WITH b := INPUT(BIGINT), k := INPUT(BIGINT) SELECT X := " + std::string(c.expression) +
        rows_of;
    const auto duckdb = rows(query, "CAST(q.X AS VARCHAR)", LanguageEnum::DUCKDB);
    EXPECT_EQ(rows(query, "CAST(q.x AS VARCHAR)", LanguageEnum::DATAFUSION), duckdb);
    EXPECT_EQ(duckdb, c.expected);
  }
}

} // namespace
} // namespace tarnvale::translator::functions::sql
