// The time-travel functions over arrays of dated records: SCD_AT_TIME, the state record of a
// slowly changing attribute in force at a point in time, and ACCUMULATION_AT_TIME, the event
// records that exist at a point in time with their own slowly changing fields resolved to it.
// Both take their result type from the argument (the point-in-time inference rule).
#pragma once

#include "components/translator/functions/registration.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::business {

namespace historical {

datamodel::FunctionConfig scd_at_time_function();
datamodel::FunctionConfig accumulation_at_time_function();

} // namespace historical

const functions::CatalogueModule& historical_module();

} // namespace tarnvale::translator::functions::business
