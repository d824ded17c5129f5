// Which key types each dialect refuses: BigQuery orders no ARRAY, ROW, JSON or geospatial value
// and partitions and groups by a ROW unless it holds one of the others; the other dialects take
// every type.
#include "components/translator/dialect_keys.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "datamodel/types/Type.h"

namespace tarnvale::translator {
namespace {

using shared::LanguageEnum;

TEST(DialectKeys, BigQueryRefusesTheKeysItCannotCompare) {
  struct Case {
    std::string_view type;
    std::optional<std::string_view> order_by; // the refused part, none when taken
    std::optional<std::string_view> group_by; // and in PARTITION BY alike
  };
  const Case cases[] = {
      {"BIGINT", std::nullopt, std::nullopt},
      {"DOUBLE", std::nullopt, std::nullopt},
      {"DATE", std::nullopt, std::nullopt},
      {"ARRAY<BIGINT>", "an ARRAY", "an ARRAY"},
      {"ARRAY<ROW<x BIGINT>>", "an ARRAY", "an ARRAY"},
      {"JSON", "a JSON value", "a JSON value"},
      {"GEOG_POINT", "a geospatial value", "a geospatial value"},
      {"ROW<x BIGINT, y VARCHAR>", "a ROW", std::nullopt},
      {"ROW<x BIGINT, y ARRAY<DATE>>", "a ROW", "a ROW holding an ARRAY"},
      {"ROW<x ROW<y JSON>>", "a ROW", "a ROW holding a JSON value"},
      {"ROW<x ROW<y ROW<z GEOG_POINT>>>", "a ROW", "a ROW holding a geospatial value"},
      {"ROW<x ROW<y BIGINT>>", "a ROW", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const datamodel::TypePtr type = datamodel::deserialize_type(c.type);
    ASSERT_TRUE(type);
    EXPECT_EQ(refused_key_part(*type, KeyClause::ORDER_BY, LanguageEnum::BIGQUERY), c.order_by);
    EXPECT_EQ(refused_key_part(*type, KeyClause::GROUP_BY, LanguageEnum::BIGQUERY), c.group_by);
    EXPECT_EQ(refused_key_part(*type, KeyClause::PARTITION_BY, LanguageEnum::BIGQUERY), c.group_by);
    for (LanguageEnum other : {LanguageEnum::DUCKDB, LanguageEnum::TRINO, LanguageEnum::DATAFUSION})
      for (KeyClause clause : {KeyClause::ORDER_BY, KeyClause::PARTITION_BY, KeyClause::GROUP_BY})
        EXPECT_EQ(refused_key_part(*type, clause, other), std::nullopt);
  }
}

} // namespace
} // namespace tarnvale::translator
