// From the parsed statements of a request to the data model: the parse features that the listener
// recorded in each action become the request's `LocalFeatures` (one `Feature` per named, unnamed
// and AS-named feature), with absolute names resolved, user-defined functions registered for the
// request and the comments of the query carried to the features that the formatter prints them
// with.
//
// Parse features are the listener's dictionaries (`value::Value` dicts with text keys); the
// collection copies them, so the actions themselves are never changed. The maps from parse-feature
// identity ("ID_" text) to feature name and to expression are dicts too, shared with the caller.
// Nothing here keeps state between calls; every call runs on the request's thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "components/parser/antlr/models.h"
#include "components/translator/namespaces.h"
#include "datamodel/expr_and_features/classes.h"
#include "datamodel/types/Type.h"
#include "shared/enums.h"
#include "shared/exceptions.h"
#include "value/value.h"

namespace tarnvale::translator {

using datamodel::ExprPtr;
using datamodel::FeaturePtr;
using datamodel::LocalFeatures;
using datamodel::LocalFeaturesPtr;
using shared::DataTypeEnum;

// --- The pipeline -----------------------------------------------------------------------------

// What the translation of a request gives; the request keeps it for the rest of its run.
struct GetFeatureDetailsFromAntlrActionsOutput {
  value::Value antlr_features;       // list of parse features, in collection order
  value::Value ids_to_feature_names; // dict: identity -> feature name
  value::Value ids_to_exprs;         // dict: identity -> Expr object
  LocalFeaturesPtr local_features;   // the request's catalogue
};

// Collects the defining parse features of all statements, checks the FOR clause, writes the
// attached comments into them (replacing `antlr_actions.unrecognized_comments` with the comments
// nothing took), rejects a feature defined twice, resolves absolute names unless skipped, and
// builds names, expressions and the catalogue. Records "get_feature_details_from_antlr_actions"
// (PARSING, DEBUG). Every error of a step reaches the caller unchanged.
GetFeatureDetailsFromAntlrActionsOutput
get_feature_details_from_antlr_actions(parser::AntlrActions& antlr_actions,
                                       const value::Value& used_global_properties,
                                       bool skip_namespace_resolution = false);

// Installs the catalogue operations of this stage: "load_features" (the named features from the
// registry store, as far as it holds them; present and generated names are skipped) and
// "load_functions_in_local_function_registry" (the user-defined functions that the catalogue's
// features call). Idempotent.
void install_feature_details_operations();

// --- Parse-feature collection -----------------------------------------------------------------

// The six functions a FOR clause may call, in ascending order (a frozen set on the host side).
extern const std::vector<std::string> _FOR_BIND_FUNCTION_NAMES;
// The statement properties that reach the parse features, in the order they are applied.
extern const std::vector<std::string> _APPLICABLE_PROPERTY_KEYS;

// The parse features of the CREATE FEATURE actions, then of the CREATE FEATURES actions, each a
// new dict with "properties" (one dict per statement, shared by its records), "query_num" and
// "to_select" set.
value::Value get_antlr_features_from_antlr_actions(const std::vector<parser::AntlrAction>& actions,
                                                   const value::Value& used_global_properties);
// Per applicable key: the statement's value unless null, else the request-wide one unless null.
// Besides the four namespace and mode keys, the aliased USE list "namespace_used_multiple" is
// carried, so that `USE ... AS _A` reaches the namespace resolver.
value::Value _get_applicable_properties(const value::Value& used_local_properties,
                                        const value::Value& used_global_properties);
// None, or the pair (None, None).
bool _property_is_null(const value::Value& property_value);
// UserException "FOR-NON-BIND-FUNCTION_2" for an `expression AS name` inside a FOR clause.
void _validate_for_clause_only_bind_assignments(const value::Value& antlr_features);

// --- Namespace bindings and absolute names ----------------------------------------------------

// The declarations of a request: USE pairs, the CREATE FEATURES IN namespace, FROM pairs.
struct NamespaceBindings {
  std::vector<NamespacePair> ns_use;
  std::optional<std::string> ns_create_in;
  std::vector<NamespacePair> ns_from;
  // Where each namespace (upper-cased) is first written, where the parse recorded it.
  std::map<std::string, shared::Locations, std::less<>> locations;
};

// The USE, CREATE FEATURES IN and FROM declarations of the parse features, upper-cased, without
// repeated pairs. With a log, one input entry per declaration is appended to its "input_features".
// A FROM entry whose namespace or alias is not text: ApplicationException
// "NAMESPACE-FROM-NOT-TEXT".
NamespaceBindings
_extract_namespace_bindings_from_antlr_features(const value::Value& antlr_features,
                                                value::Value* resolution_log = nullptr);
// Identity -> absolute name of every FEATURE_IDENTIFIER whose name the resolver resolves, with a
// leading "LOCAL." or "MAIN." dropped. Records "namespace_resolution_log" (PARSING, TRACE).
value::Value get_absolute_names_from_antlr_features_new(const value::Value& antlr_features);
// Adds "feature_absolute_name" to the parse features (outside nested queries) whose names resolve;
// returns the same list.
value::Value add_absolute_names_to_antlr_features(const value::Value& antlr_features);
// The request's namespace context, built from its declarations without checks.
NamespaceContext namespace_context_from_antlr_features(const value::Value& antlr_features);
// Rewrites, in place and at every depth, the entity of a type that `entity_mapping` (upper-case
// name -> absolute name) knows.
void update_type_entities_with_resolved_names(const datamodel::TypePtr& type_obj,
                                              const value::Value& entity_mapping);

// --- Local function registry ------------------------------------------------------------------

bool is_function_registered_or_alias(std::string_view function_name);
// Registers the user-defined functions among the called names for the request. Errors:
// ApplicationException "FEATURE-CANNOT-BE-NONE"; UserException "PARSER-FUNCTION-NOT-REGISTERED",
// "MACRO-NOT-SUPPORTED", "FUNCTION-NOT-CALLABLE".
void load_functions_in_local_function_registry(
    const std::vector<std::optional<std::string>>& functions, LocalFeatures& local_features);

// --- Expression building ----------------------------------------------------------------------

struct FeaturesFromAntlrFeatures {
  value::Value ids_to_feature_names; // dict
  value::Value ids_to_exprs;         // dict
  LocalFeaturesPtr local_features;
  // Comments of references to names the request does not define (a list of texts).
  value::Value unplaced_comments = value::Value::list();
};

// Names every parse feature, builds the expressions of identifiers and literals, the definitions
// of function calls (nested queries included) and the catalogue, then moves the comments.
// Records "local_feature_definition_dicts" (PARSING, TRACE).
FeaturesFromAntlrFeatures
get_features_from_antlr_features(const value::Value& antlr_features,
                                 const value::Value& antlr_feature_ids_selected,
                                 bool skip_namespace_resolution = false);
// "feature_absolute_name", else the value under `key`, else a marker name beginning
// "UNKNOWN_ABSOLUTE_NAME_FOR_" (followed by the identity). A value that is not text:
// value::TypeError.
std::string _get_absolute_name(const value::Value& antlr_feature, std::string_view key);

// Literal kind (the record's "type") -> data type; 52 entries.
const std::vector<std::pair<std::string, DataTypeEnum>>& LITERAL_EQUIVALENTS();
std::optional<DataTypeEnum> literal_equivalent(std::string_view kind);

// --- Typed literal values ---------------------------------------------------------------------

// The 27 data types the typed-literal check knows, each to its own name.
const std::vector<std::pair<DataTypeEnum, std::string>>& _DATA_TYPE_ENUM_TO_LITERAL_TYPE();
void _validate_data_type_enum_literal(const value::Value& value, DataTypeEnum type_);
// The value the data model keeps for a literal of the type (validated first). Errors: the
// typed-literal check's codes, "INVALID-BOOLEAN-LITERAL", "INVALID-VALUE-FOR-LITERAL-TYPE".
value::Value get_value_with_the_right_type(const value::Value& value, DataTypeEnum type_);
// A boolean as it is; "true" / "false" in any case; else UserException "INVALID-BOOLEAN-LITERAL".
// Any other kind: value::TypeError.
bool is_strict_true_false(const value::Value& value);

// --- Identifier replacement -------------------------------------------------------------------

// None: the empty expression; an identity with an expression: that expression; other text: an
// identifier of it. Any other kind: value::TypeError.
ExprPtr replace_id_by_feature_in_params_scalar(const value::Value& param,
                                               const value::Value& ids_to_exprs);
// The same for one parameter, or a list of expression objects for a non-empty list of texts (an
// empty list gives the empty expression).
value::Value replace_id_by_feature_in_params(const value::Value& param,
                                             const value::Value& ids_to_exprs);

// --- Registration -----------------------------------------------------------------------------

// Stores the feature under the name. With `exception_if_exists`, inputs and bindings of one
// request must not be defined twice: UserException "DUPLICATE-BINDING-DEFINITION", nothing stored.
void _set_local_feature_or_raise_if_exists(LocalFeatures& local_features_output,
                                           std::string_view feature_name, const FeaturePtr& feature,
                                           bool exception_if_exists = true);

// --- Generated names --------------------------------------------------------------------------

inline constexpr std::string_view UNNAMED_FEATURE_PREFIX = "UNNAMED_FEATURE_";
inline constexpr std::string_view UNNAMED_FIELD_PREFIX = "UNNAMED_FIELD_";
inline constexpr std::string_view ANONYMOUS_PREFIX = "ANONYMOUS_";
inline constexpr std::string_view UNNAMED_CTE_PREFIX = "UNNAMED_CTE_";

// "ANONYMOUS_", "UNNAMED_FIELD_" or "UNNAMED_FEATURE_" and a six-character code: of the identity,
// or for EXTRACT and EVAL_CONST a hash of the operands' identities.
std::string _create_unnamed_name(const value::Value& antlr_feature,
                                 const value::Value& antlr_feature_ids_selected,
                                 const value::Value& antlr_features);
// The text identity of an operand (none, an identity, or a list of them).
std::string _resolve_param_identity(const value::Value& param_id,
                                    const value::Value& antlr_features,
                                    std::set<std::string>* visited = nullptr);
// The catalogue name of `expression AS name`: the name, qualified by the CREATE FEATURES IN
// namespace (or the record's own scope other than "_" and "MAIN") unless resolution is skipped.
std::string _as_name_local_feature_name(const value::Value& antlr_feature,
                                        bool skip_namespace_resolution);

// --- Comments ---------------------------------------------------------------------------------

void _merge_antlr_comments_into_meta(const value::Value& antlr_feature, const value::Value& meta);
void _propagate_as_name_comments_to_local_features(const value::Value& antlr_features,
                                                   LocalFeatures& local_features_output,
                                                   bool skip_namespace_resolution);
void _ensure_commented_literal_value_features(const value::Value& antlr_features,
                                              const value::Value& ids_to_feature_names,
                                              const value::Value& ids_to_exprs,
                                              LocalFeatures& local_features_output);
std::optional<std::string> _site_query_clause(const value::Value& antlr_feature);
std::set<std::string> _antlr_ids_used_as_function_params(const value::Value& antlr_features);
void _propagate_site_comments_to_local_features(const value::Value& antlr_features,
                                                const value::Value& ids_to_feature_names,
                                                LocalFeatures& local_features_output);
void _propagate_inline_operand_comments(const value::Value& antlr_features,
                                        const value::Value& ids_to_feature_names,
                                        LocalFeatures& local_features_output);
// Drops the leading comments of a generated feature whose call writes them itself.
void _clear_param_leading_from_local(const value::Value& param_antlr,
                                     const value::Value& ids_to_feature_names,
                                     LocalFeatures& local_features_output);
void _clear_param_trailing_from_local(const value::Value& param_antlr,
                                      const value::Value& antlr_by_id,
                                      const value::Value& ids_to_feature_names,
                                      LocalFeatures& local_features_output);

// --- Source positions and formatting info -----------------------------------------------------

// {} or {"meta": {"position_info", "param_positions", comment lists}}.
value::Value get_position_info_for_feature(const value::Value& antlr_feature);
// Its "meta" entry alone; none when the record has no position.
value::Value position_meta_for_feature(const value::Value& antlr_feature);
// The present, non-none entries of "stylistic_form", "chaining_operator", "declaration_order",
// "query_clause" and "stylistic_details" (the same objects).
value::Value get_formatting_info_for_feature(const value::Value& antlr_feature);
// The same entries set on `target` (a dict) in the same order.
void add_formatting_info_for_feature(const value::Value& target, const value::Value& antlr_feature);

} // namespace tarnvale::translator
