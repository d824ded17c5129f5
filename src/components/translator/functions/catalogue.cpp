#include "components/translator/functions/catalogue.h"

#include "components/translator/functions/business/activity.h"
#include "components/translator/functions/business/historical.h"
#include "components/translator/functions/business/simulations.h"
#include "components/translator/functions/quelm/array.h"
#include "components/translator/functions/quelm/permission.h"
#include "components/translator/functions/quelm/row.h"
#include "components/translator/functions/quelm/source.h"
#include "components/translator/functions/sql/aggregate.h"
#include "components/translator/functions/sql/array.h"
#include "components/translator/functions/sql/bind.h"
#include "components/translator/functions/sql/bitwise.h"
#include "components/translator/functions/sql/comparison.h"
#include "components/translator/functions/sql/conditional.h"
#include "components/translator/functions/sql/constant.h"
#include "components/translator/functions/sql/conversion.h"
#include "components/translator/functions/sql/core.h"
#include "components/translator/functions/sql/dateandtime.h"
#include "components/translator/functions/sql/encoding.h"
#include "components/translator/functions/sql/geospatial.h"
#include "components/translator/functions/sql/hash.h"
#include "components/translator/functions/sql/json.h"
#include "components/translator/functions/sql/like_quantified.h"
#include "components/translator/functions/sql/logical.h"
#include "components/translator/functions/sql/make_from_row.h"
#include "components/translator/functions/sql/math.h"
#include "components/translator/functions/sql/metaprogramming.h"
#include "components/translator/functions/sql/regexp.h"
#include "components/translator/functions/sql/string.h"

namespace tarnvale::translator::functions {

std::span<const CatalogueModule* const> catalogue_modules() {
  static const CatalogueModule* const modules[] = {
      // One module a line, so that concurrent additions merge.
      // clang-format off
      &sql::core_module(),
      &sql::bind_module(),
      &sql::conditional_module(),
      &sql::constant_module(),
      &sql::comparison_module(),
      &sql::logical_module(),
      &sql::math_module(),
      &sql::bitwise_module(),
      &sql::aggregate_module(),
      &quelm::array_module(),
      &quelm::row_module(),
      &sql::conversion_module(),
      &sql::encoding_module(),
      &sql::array_module(),
      &sql::string_module(),
      &sql::metaprogramming_module(),
      &sql::hash_module(),
      &sql::dateandtime_module(),
      &sql::regexp_module(),
      &sql::make_from_row_module(),
      &sql::json_module(),
      &sql::like_quantified_module(),
      &quelm::permission_module(),
      &quelm::meta_module(),
      &quelm::source_module(),
      &business::activity_module(),
      &business::historical_module(),
      &business::simulations_module(),
      &sql::geospatial_module(),
      // clang-format on
  };
  return modules;
}

void register_catalogue(datamodel::FunctionRegistry& registry) {
  for (const CatalogueModule* module : catalogue_modules())
    register_module(registry, *module);
}

void register_catalogue() {
  for (const CatalogueModule* module : catalogue_modules())
    register_module_once(*module);
}

} // namespace tarnvale::translator::functions
