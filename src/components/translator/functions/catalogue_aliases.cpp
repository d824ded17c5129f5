#include "components/translator/functions/registration.h"

namespace tarnvale::translator::functions {

std::span<const CatalogueAlias> catalogue_aliases() {
  // One alias a line, grouped by record in catalogue order, so that concurrent additions merge.
  static constexpr CatalogueAlias aliases[] = {
      // clang-format off
      {"RANDOM", "RAND"},
      {"MODULO", "MOD"},
      {"POW", "POWER"},
      {"AGG_ANY_VALUE", "AGG_ARBITRARY"},
      {"AGG_MAX_BY", "AGG_ARG_MAX"},
      {"AGG_MIN_BY", "AGG_ARG_MIN"},
      {"ARRAY_DISTINCT", "ARRAY_UNIQUE"},
      {"SLICE", "ARRAY_SLICE"},
      {"SLICE", "LIST_SLICE"},
      {"ARRAY_COUNT", "CARDINALITY"},
      {"ARRAY_COUNT", "ARRAY_LENGTH"},
      {"ARRAY_JOIN", "JOIN"},
      {"ARRAY_JOIN", "ARRAY_TO_STRING"},
      {"CONTAINS", "ARRAY_CONTAINS"},
      {"SEQUENCE", "RANGE"},
      {"SEQUENCE", "GENERATE_SERIES"},
      {"ALL_FN", "ARRAY_ALL"},
      {"ALL_FN", "ARRAY_BOOL_AND"},
      {"ANY_FN", "ARRAY_ANY"},
      {"ANY_FN", "ARRAY_BOOL_OR"},
      {"NONE_FN", "ARRAY_NONE"},
      {"FLATTEN", "ARRAY_FLATTEN"},
      {"LENGTH", "LEN"},
      {"LENGTH", "SIZE"},
      {"TITLE", "INITCAP"},
      {"SUBSTR", "SUBSTRING"},
      {"CURRENT_TIMESTAMP", "NOW"},
      {"TO_UNIXTIME", "EPOCH"},
      {"DATE_FORMAT", "STRFTIME"},
      {"DATE_PART", "EXTRACT_FROM_DATE"},
      {"REGEX_CONTAINS", "REGEXP_CONTAINS"},
      {"REGEX_MATCH", "REGEXP_MATCH"},
      {"REGEX_EXTRACT_FIRST", "REGEXP_EXTRACT_FIRST"},
      {"REGEX_EXTRACT_ALL", "REGEXP_EXTRACT_ALL"},
      {"REGEX_SPLIT", "REGEXP_SPLIT"},
      {"REGEX_REPLACE_FIRST", "REGEXP_REPLACE_FIRST"},
      {"REGEX_REPLACE_ALL", "REGEXP_REPLACE_ALL"},
      {"ST_GEOMFROMTEXT", "ST_FROMTEXT"},
      {"WF_ANY_VALUE", "WF_ARBITRARY"},
      {"WF_MIN_BY", "WF_ARG_MIN"},
      {"WF_MAX_BY", "WF_ARG_MAX"},
      // clang-format on
  };
  return aliases;
}

} // namespace tarnvale::translator::functions
