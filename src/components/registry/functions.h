// What the function registry holds for one function, as the rest of the compiler reads it: the
// configuration record, its category tests, its SQL template per language (with the generic SQL
// fallback), its availability per dialect, its signatures and the evaluation strategy of each
// parameter.
//
// Every call asks the registry in force for the request (the catalogue plus the request's
// user-defined functions), so a function the request registers is seen by the next call. The
// combined registry is shared between calls until the request's UDFs change; nothing here changes
// it, and records are handed out as held.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/functions/function.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::registry {

using datamodel::FunctionConfigPtr;
using datamodel::FunctionSignature;
using shared::EvalStrategyEnum;
using shared::LanguageEnum;

// --- Records and categories -------------------------------------------------------------------

// The record itself. UserException "REGISTRY-FUNCTION-CONFIG-NOT-FOUND" for an unregistered name;
// every accessor below that needs the record raises it too.
FunctionConfigPtr get_function_config(std::string_view function_name);
// The record as a new dictionary of its fields that hold a value (fields that are none left out).
value::Value get_function_details(std::string_view function_name);
// The category's family (the part before "__"). With `none_if_not_found` an unregistered name
// gives none instead of the error.
std::optional<std::string> get_function_category_family(std::string_view function_name,
                                                        bool none_if_not_found = false);
// GROUP_BY family; false for an unregistered name.
bool is_aggregate_function(std::string_view function_name);
// WINDOW_FUNCTION family; false for an unregistered name.
bool is_window_function(std::string_view function_name);
// GROUP_BY family or exactly GEOSPATIAL__AGGREGATION.
bool is_aggregate_like_function(std::string_view function_name);
std::optional<std::vector<std::string>> get_function_positions(std::string_view function_name);
shared::InferenceModeEnum get_function_inference_mode(std::string_view function_name);

// --- Templates per language -------------------------------------------------------------------

// A template the record holds (sharing the record), or the placeholder for a language the
// function has no usable SQL in: the text "'[*** TEMPLATE NOT AVAILABLE FOR <name> ***]'", a SQL
// string literal naming the function, whose `compiled` handle is a shared::TemplateCompiled.
using FunctionTemplatePtr = std::shared_ptr<const datamodel::FunctionTemplate>;

// Checks availability first (UserException "FUNCTION-NOT-AVAILABLE_1"), then takes the
// language's template, else the generic SQL one. A key held without usable SQL ends the search
// with the placeholder. Neither key: UserException "NO-TEMPLATE-FOUND".
FunctionTemplatePtr get_function_template(std::string_view function_name, LanguageEnum language);
FunctionTemplatePtr get_function_template_duckdb(std::string_view function_name);
FunctionTemplatePtr get_function_template_trino(std::string_view function_name);
FunctionTemplatePtr get_function_template_bigquery(std::string_view function_name);
FunctionTemplatePtr get_function_template_datafusion(std::string_view function_name);
FunctionTemplatePtr get_function_template_postgres(std::string_view function_name);
FunctionTemplatePtr get_function_template_sqlite(std::string_view function_name);
FunctionTemplatePtr get_function_template_queryplan(std::string_view function_name);
// The form of the seven getters, which query plan assembly hands to the template emitter.
using FunctionTemplateGetter = FunctionTemplatePtr (*)(std::string_view function_name);

// --- Availability per language ----------------------------------------------------------------

// Returns when the function may be compiled for the language, or when availability checks are
// switched off for the request (`shared::skip_function_availability`), in which case the name is
// not even looked up. UserException "FUNCTION-NOT-AVAILABLE_1" otherwise; an invalid list entry
// fails with the availability rules' value::ValueError (for a base dialect only).
void ensure_function_available_for_language(std::string_view function_name, LanguageEnum language);
// The normalised lists (base dialects, first-seen order, no repeats).
std::vector<LanguageEnum> get_function_allowlist(std::string_view function_name);
std::vector<LanguageEnum> get_function_denylist(std::string_view function_name);
// The member names of the normalised allowlist.
std::vector<std::string> get_function_restrictions(std::string_view function_name);

// --- Signatures and evaluation strategies -----------------------------------------------------

// The declared signature keys, in declaration order: each the parameter type families in
// position order followed by the result family. ApplicationException
// "CAN-T-FIND-ATTRIBUTE-SIGNATURES" when the function declares none.
std::vector<FunctionSignature> get_function_signatures(std::string_view function_name);
bool has_function_signatures(std::string_view function_name);
// The strategy of each parameter: the declared ones (DYNAMIC_FULL for every position when none
// are declared), with the dialect's overrides applied by parameter name when a language with
// overrides is given.
std::vector<EvalStrategyEnum>
get_function_eval_strategy(std::string_view function_name,
                           std::optional<LanguageEnum> language = std::nullopt);

// Installs the parameter order of the rewrite summaries (done at load).
void install_function_positions_debug_view();

} // namespace tarnvale::registry
