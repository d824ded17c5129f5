// The activity-bit functions: a user's daily activity over a sliding window of 56 days, packed
// relative to a reference date into one BIGINT (bit k the day k days before it, bit 56 the
// active-before guard), built from dates, advanced by a day, and read back as dates, presence,
// counts, recency and a growth-accounting status. Templates exist for DuckDB and Trino (and one
// generic for BINARY_REPRESENTATION); the syntax-tree builders serve the other dialects.
#pragma once

#include "components/translator/functions/registration.h"
#include "datamodel/functions/function.h"

namespace tarnvale::translator::functions::business {

namespace activity {

// The template texts that the status and window templates begin with.
extern const char* const ACTIVITY_STATUS_STR1;
extern const char* const ACTIVITY_STATUS_STR2;
extern const char* const COUNT_IS_ACTIVE_STR;

// Puts ACTIVITY_BITS_MAX_DAYS into the shared template environment, once per process.
void install_activity_template_globals();

datamodel::FunctionConfig to_activity_bits_function();
datamodel::FunctionConfig from_activity_bits_function();
datamodel::FunctionConfig add_activity_bit_function();
datamodel::FunctionConfig activity_status_function();
datamodel::FunctionConfig is_active_function();
datamodel::FunctionConfig count_active_function();
datamodel::FunctionConfig recency_function();
datamodel::FunctionConfig binary_representation_function();

} // namespace activity

const functions::CatalogueModule& activity_module();

} // namespace tarnvale::translator::functions::business
