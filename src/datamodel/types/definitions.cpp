#include "datamodel/types/definitions.h"

#include <array>

namespace tarnvale::datamodel {

namespace {

using shared::LanguageEnum;

#define TV_GEO_NAMES(TEXT)                                                                         \
  {"GEOG_POINT", TEXT}, {"GEOG_LINESTRING", TEXT}, {"GEOG_POLYGON", TEXT},                         \
      {"GEOG_MULTIPOINT", TEXT}, {"GEOG_MULTILINESTRING", TEXT}, {"GEOG_MULTIPOLYGON", TEXT},      \
      {"GEOG_MULTIANY", TEXT}, {"GEOM_POINT", TEXT}, {"GEOM_LINESTRING", TEXT},                    \
      {"GEOM_POLYGON", TEXT}, {"GEOM_MULTIPOINT", TEXT}, {"GEOM_MULTILINESTRING", TEXT},           \
      {"GEOM_MULTIPOLYGON", TEXT}, {                                                               \
    "GEOM_MULTIANY", TEXT                                                                          \
  }

constexpr TypeNameMapping kDuckdb[] = {{"INT", "INTEGER"}, TV_GEO_NAMES("GEOMETRY")};
constexpr TypeNameMapping kTrino[] = {{"INTERVAL", "INTERVAL DAY TO SECOND"},
                                      TV_GEO_NAMES("GEOMETRY")};
// BigQuery has one integer type: the narrower ones are INT64 there, their range checked by the
// casts that narrow (INT8, INT16 and INT32 name no BigQuery type).
constexpr TypeNameMapping kBigquery[] = {
    {"TINYINT", "INT64"}, {"SMALLINT", "INT64"}, {"INT", "INT64"},       {"BIGINT", "INT64"},
    {"FLOAT", "FLOAT64"}, {"DOUBLE", "FLOAT64"}, {"DECIMAL", "NUMERIC"}, {"VARCHAR", "STRING"}};
constexpr TypeNameMapping kDatafusion[] = {{"JSON", "VARCHAR"}};
constexpr TypeNameMapping kArrow[] = {
    {"TINYINT", "Int8"}, {"SMALLINT", "Int16"},  {"INT", "Int32"},
    {"BIGINT", "Int64"}, {"FLOAT", "Float32"},   {"DOUBLE", "Float64"},
    {"VARCHAR", "Utf8"}, {"BOOLEAN", "Boolean"}, {"JSON", "Utf8"}};
constexpr TypeNameMapping kSqlite[] = {
    {"INT", "INTEGER"}, {"TINYINT", "INTEGER"}, {"SMALLINT", "INTEGER"}, {"BIGINT", "INTEGER"}};

#undef TV_GEO_NAMES

const std::array<DialectTypeMappings, 6> kMappings = {{
    {LanguageEnum::DUCKDB, kDuckdb},
    {LanguageEnum::TRINO, kTrino},
    {LanguageEnum::BIGQUERY, kBigquery},
    {LanguageEnum::DATAFUSION, kDatafusion},
    {LanguageEnum::DATAFUSION_ARROW, kArrow},
    {LanguageEnum::SQLITE, kSqlite},
}};

constexpr std::pair<std::string_view, std::string_view> kTemplates[] = {
    {"RowType",
     "ROW<{% for field in fields %}{{field.name | lower}} {{field.field_type}}{{', ' if not "
     "loop.last}}{% endfor %}>"},
    {"RowTypeDUCKDB",
     "ROW({% for field in fields %}\"{{ field.name_duckdb }}\" {{field.field_type}}{{', ' if not "
     "loop.last}}{% endfor %})"},
    {"RowTypeTRINO",
     "ROW({% for field in fields %}{{field.name | lower}} {{field.field_type}}{{', ' if not "
     "loop.last}}{% endfor %})"},
    {"RowTypeBIGQUERY",
     "STRUCT<{% for field in fields %}{{field.name | lower}} {{field.field_type}}{{', ' if not "
     "loop.last}}{% endfor %}>"},
    {"RowTypeDATAFUSION",
     "STRUCT({% for field in fields %}{{field.name | lower}} {{field.field_type}}{{', ' if not "
     "loop.last}}{% endfor %})"},
    {"RowTypeDATAFUSION_ARROW",
     "Struct({% for field in fields %}\"{{ field.name | lower }}\": nullable {{ field.field_type "
     "}}{{', ' if not loop.last}}{% endfor %})"},
    {"ArrayType", "ARRAY<{{element_type}}>"},
    {"ArrayTypeDUCKDB", "{{element_type}}[]"},
    {"ArrayTypeTRINO", "ARRAY({{element_type}})"},
    {"ArrayTypeBIGQUERY", "ARRAY<{{element_type}}>"},
    {"ArrayTypeDATAFUSION", "ARRAY<{{element_type}}>"},
    {"ArrayTypeDATAFUSION_ARROW", "List({{element_type}})"},
    {"TimestampType",
     "{% if with_time_zone %}TIMESTAMPTZ{% if precision is not none %}({{precision}}){% endif "
     "%}{% else %}{{base}}{% if precision is not none %}({{precision}}){% endif %}{% endif %}"},
    {"DecimalType",
     "{{base}}({% if width is not none %}{{width}}{% endif %},{% if scale is not none "
     "%}{{scale}}{% endif %})"},
    {"ScalarTypeQUELM", "{{name}}{% if entity is not none %}#{{entity}}{% endif %}"},
    {"ScalarType", "{{name}}"},
    {"IndexType", "INDEX({{key_type}})"},
};

} // namespace

std::span<const DialectTypeMappings> type_mappings() {
  return kMappings;
}

std::string_view map_type_name(LanguageEnum language, std::string_view type_name) {
  for (const auto& table : kMappings) {
    if (table.language != language)
      continue;
    for (const auto& [from, to] : table.names)
      if (from == type_name)
        return to;
    break;
  }
  return type_name;
}

std::span<const std::pair<std::string_view, std::string_view>> type_templates() {
  return kTemplates;
}

} // namespace tarnvale::datamodel
