// Type inference: every feature that a set of root features reaches gets its output type, its
// signature text, its dialect restrictions and the types of its identifier arguments, one feature
// at a time in dependency order.
//
// For one feature the per-feature step builds an `InferenceContext`, runs six validations in a
// fixed order, then asks the inference rules of `_INFERENCE_HANDLERS` in their fixed order; the
// first rule that answers decides. When none answers, the function's declared signatures decide
// (`match_signature`), and a call that matches none is worded by `format_type_error_message`.
//
// The rules themselves are registered by the rule modules (`set_inference_handler`); the table of
// their names and order is fixed here. A rule slot that answers for a feature's function but has
// no implementation in this build stops inference with a coded error naming the rule.
//
// A few stages that inference leans on are provided by other parts of the compiler and installed
// at start-up (`set_inference_stage_hooks`): the evaluation-strategy predicates, the
// TRANSFORM_L preparation, and the output types and ON checks of the EXTEND, RELATED, RECURSE and
// TRANSFORM stages that the rules ask for. Until one is installed, the step that needs it raises
// ApplicationException "TYPE-INFERENCE-STAGE-NOT-AVAILABLE" naming that stage. An installer
// changes its own hooks only: it takes the installed set, sets its members and installs the set.
//
// Module tables are built once and read without locks by every request. Everything else runs on
// the request's thread, in the request's context, and changes only the catalogue it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "datamodel/functions/function.h"
#include "datamodel/types/Type.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::translator {

using datamodel::ExprPtr;
using datamodel::FeatureName;
using datamodel::FeaturePtr;
using datamodel::FunctionSignature;
using datamodel::LocalFeatures;
using datamodel::TypePtr;
using shared::DataTypeEnum;
using shared::LanguageEnum;

// The signature text recorded with an inferred type: "<function>.custom.<QUELM type>" when a rule
// answered, "<FUNCTION>.<FAMILY>...<RESULT FAMILY>" (upper case) when a declared signature did.
using Signature = std::string;

// A rule's answer: the output type and its signature text (a computed type's text is written
// when first read).
struct InferenceResult {
  TypePtr type;
  datamodel::SignatureText signature;
};

// Parameter name -> inferred type family, in parameter order.
using ParamFamilies = std::vector<std::pair<std::string, DataTypeEnum>>;

// ---------------------------------------------------------------------------------------------
// Source functions, whose result types are fixed

struct SourceFunction {
  std::string name;
  TypePtr output_type; // a ScalarType
  bool operator==(const SourceFunction& other) const;
};
// EXTERNAL_SQL_QUERY -> SQLSOURCE, EXTERNAL_VIEW_QUERY -> VIEWSOURCE, SOURCE_HTTP -> HTTPSOURCE,
// SOURCE_REDIS -> REDISSOURCE, in this order.
const std::vector<SourceFunction>& _SOURCE_FUNCTIONS_LIST();
// The same records by name.
const datamodel::OrderedMap<SourceFunction>& SOURCE_FUNCTIONS();

// ---------------------------------------------------------------------------------------------
// The context of one feature

class InferenceContext {
public:
  // `language` is the catalogue's compilation language. The context holds references only: the
  // catalogue must outlive it.
  InferenceContext(std::string feature_name, std::string function, FeaturePtr feature,
                   LocalFeatures& local_features, LanguageEnum language);

  const std::string feature_name;
  const std::string function;
  const FeaturePtr feature;
  LocalFeatures& local_features;
  const LanguageEnum language;
  // The inference mode of `function` once the caller has read it; asked of the registry while
  // unset.
  std::optional<shared::InferenceModeEnum> inference_mode;

  // A rule's answer for `output_type`: (the type itself, "<function>.custom.<QUELM text>", the
  // text written when first read). ApplicationException, in this order of checks:
  // "FUNCTION-INFERENCE-MODE-CONFLICT" (the function's inference mode is STATIC),
  // "OUTPUT-TYPE-NOT-TYPE" (no type), "OUTPUT-TYPE-UNKNOWN".
  InferenceResult r(const TypePtr& output_type) const;
  // The same for a value handed in by dynamic code: a type object, or anything else (refused
  // with its printed form).
  InferenceResult r(const value::Value& output_type) const;

  // The display label of the feature ("feature <name>", or the formula phrase of an unnamed one).
  std::string defining_feature_label() const;
  // The feature the user wrote: for a feature a rewrite made for a call (a lookup several EXTENDs
  // share), the call it names; else the feature itself.
  std::string written_feature_name() const;

  // Raises UserException(code, message) located at `param_name` of the feature when it is a
  // non-empty text, else at the feature, with the extensions {"feature_name", "feature_label"}
  // updated by the caller's (a dict, or none).
  [[noreturn]] void raise_user_exception(std::string_view code, std::string_view message,
                                         std::optional<std::string_view> param_name = std::nullopt,
                                         const value::Value& extensions = value::Value()) const;
  // Records the warning {"code", "message", "location", "feature"} in the request's output;
  // inference goes on.
  void add_inference_warning(std::string_view code, std::string_view message,
                             std::optional<std::string_view> param_name = std::nullopt) const;
  // Raises `error_code` at the parameter when it is an integer literal 0 (an empty parameter
  // passes when `allow_empty`).
  void require_param_nonzero(std::string_view param_name, std::string_view error_code,
                             bool allow_empty = false) const;
};

// ---------------------------------------------------------------------------------------------
// Signature matching

// Equal names, or an inferred VARCHAR where SQLSOURCE is declared (one way only).
bool _equivalent_types(std::string_view pt, std::string_view it);
// "GUESS" and "_GUESS_" accept any family.
bool _is_wildcard(std::string_view it);
// The first declared signature that accepts the inferred families over the positions both have
// (no count comparison): "<FUNCTION>.<every element of the signature>" upper-cased; none when no
// signature accepts.
std::optional<Signature> match_signature(std::string_view function,
                                         const std::vector<std::string>& param_types,
                                         const std::vector<FunctionSignature>& signatures);
std::optional<Signature> match_signature(std::string_view function,
                                         const std::vector<DataTypeEnum>& param_types,
                                         const std::vector<FunctionSignature>& signatures);
// The first parameter that no signature accepts at its position (a position beyond a
// signature's parameters is not accepted by it); none when each is accepted by some signature.
std::optional<std::string>
find_first_mismatching_param(const ParamFamilies& param_types_dict,
                             const std::vector<FunctionSignature>& signatures);
// The family a signature names an argument by: an array of scalars or rows by its list family
// (ARRAYBIGINT, ARRAYROW), an array of arrays as ARRAYARRAYGENERIC; anything else by its own.
DataTypeEnum _signature_list_family(const datamodel::Type& type);
// The result type a matched signature keeps as written (a user's function: DECIMAL(10,2), not any
// DECIMAL), or none where the signature holds kinds only.
TypePtr declared_result_type(std::string_view function, std::string_view matched);
// The name without a leading "AGG_" or "WF_".
std::string aggregate_function_from_window_function(std::string_view function);

// ---------------------------------------------------------------------------------------------
// Type error messages

// An operand that shows a type text in place of an expression. Formatting functions recognise it
// by its class name ("_PlaceholderExpr") and render it as one item.
class _PlaceholderExpr final : public datamodel::Expr {
public:
  explicit _PlaceholderExpr(std::string label);
  std::string _label;

  value::Value get_value() const override { return value::Value(_label); }
  std::string get_value_str() const override { return _label; }
  ExprPtr clone_with(value::DeepCopyMemo& memo) const override;
  ExprPtr shallow_copy() const override { return std::make_shared<_PlaceholderExpr>(*this); }
  std::string type_name() const override { return "_PlaceholderExpr"; }
  _PlaceholderExpr(const _PlaceholderExpr&) = default;

protected:
  std::string repr_value() const override;
};

// "<F>() has no matching signature for the inferred argument types when defining <label>; got
// <found>. Expected one of: <expected>."
std::string format_type_error_message(std::string_view function, std::string_view feature_name,
                                      const ParamFamilies& param_types_dict,
                                      const FeaturePtr& feature = nullptr,
                                      LocalFeatures* local_features = nullptr);
std::string _format_expected_from_doc_signatures(
    std::string_view function, const std::vector<datamodel::DocSignature>& doc_signatures,
    std::optional<shared::StylisticFormEnum> stylistic_form = std::nullopt,
    const value::Value& stylistic_details = value::Value());
std::string _format_expected_from_signatures_dict(
    std::string_view function,
    const std::vector<std::pair<FunctionSignature, value::Value>>& signatures_dict,
    std::optional<shared::StylisticFormEnum> stylistic_form = std::nullopt,
    const value::Value& stylistic_details = value::Value());
// " with T in [BIGINT, DOUBLE], U in [...]", or "".
std::string _format_generic_constraints(const std::vector<datamodel::DocGenericType>& generics);
// The call laid out by the function's formatting function, each position showing its text ("?"
// when none), at a width of 999 and trimmed; none unless the form is OPERATOR, KEYWORD or
// SPECIAL and the function has a formatting function.
std::optional<std::string>
_render_via_formatting_pipeline(std::string_view function,
                                const std::vector<std::string>& positions,
                                const datamodel::OrderedMap<std::string>& type_strings,
                                std::optional<shared::StylisticFormEnum> stylistic_form,
                                const value::Value& stylistic_details = value::Value());

// ---------------------------------------------------------------------------------------------
// Row fields and SCD types

// The value type of an SCD type. UserException "SCD-TYPE-EXPECTED", "SCD-NO-FIELDS",
// "SCD-TOO-MANY-FIELDS" (through the context, at the feature).
TypePtr _get_scd_type(const TypePtr& base_type, const InferenceContext& ctx);
// The index of the first present entry equal to `field_name` ignoring case (debug suffix removed
// from the entry); none when no entry matches.
std::optional<std::size_t>
_get_field_index_with_name(std::string_view field_name,
                           const std::vector<std::optional<std::string>>& field_names_list_values);
// A new field: "<field_name>_<row field name>" when `is_custom_field_name`, else the row field's
// name; the same type object.
datamodel::RowField _get_row_field_object(std::string_view field_name,
                                          const datamodel::RowField& row_field,
                                          bool is_custom_field_name);

// ---------------------------------------------------------------------------------------------
// Aggregate and window functions

// Raise through `raise_user_exception` (the context's) for a non-boolean WHERE, a DOUBLE grouping
// or partition key, COUNT(DISTINCT *) without an expression, FILTER on a non-aggregate window.
using RaiseUserException = std::function<void(std::string_view code, std::string_view message,
                                              std::optional<std::string_view> param_name)>;
void validate_aggregate_params(std::string_view feature_name,
                               const RaiseUserException& raise_user_exception,
                               LocalFeatures& local_features);
void validate_window_params(std::string_view feature_name,
                            const RaiseUserException& raise_user_exception,
                            LocalFeatures& local_features);
// "WINDOW-ARGUMENT-COUNT" for a window call with more or fewer arguments than its function takes.
void validate_window_argument_count(std::string_view feature_name,
                                    const RaiseUserException& raise_user_exception,
                                    LocalFeatures& local_features);
// The result type of an aggregate or window feature from the type of its main argument (null:
// none); never null. Errors "FUNCTION-NOT-NUMERIC", "FUNCTION-NOT-INTEGER",
// "WINDOW-EXPRESSIONS-REQUIRED", "FUNCTION-NOT-IMPLEMENTED" through `raise_user_exception`.
TypePtr get_function_output_type(std::string_view feature_name, std::string_view function,
                                 const TypePtr& expr_type,
                                 const RaiseUserException& raise_user_exception,
                                 LocalFeatures& local_features);
// Whether a MIN/MAX-family feature asks for several values (its result is then an array).
bool _min_max_family_has_num_values(std::string_view feature_name, std::string_view function,
                                    LocalFeatures& local_features);
// The context's raiser in the form the functions above take.
RaiseUserException raiser_of(const InferenceContext& ctx);

// ---------------------------------------------------------------------------------------------
// Integer literals and integer-decimal widening

// TINYINT (3, 0), SMALLINT (5, 0), INT (10, 0), BIGINT (20, 0); ApplicationException
// "TYPE-NOT-XXXINT" for any other type.
std::pair<std::int64_t, std::int64_t> get_decimal_params_from_xxxint_type(const TypePtr& expr_type);
std::pair<TypePtr, TypePtr> make_xxxint_compatible_with_xxxint_or_decimal_or_floating(
    const ExprPtr& expr1, const ExprPtr& expr2, LocalFeatures& local_features);
std::tuple<TypePtr, TypePtr, TypePtr> make_xxxint_compatible_with_xxxint_or_decimal_3(
    const ExprPtr& expr, const ExprPtr& lower, const ExprPtr& upper, LocalFeatures& local_features);
// The value of an integer literal, directly or through a chain of VALUE features; none otherwise.
std::optional<std::int64_t> _literal_int_from_expr(const ExprPtr& expr,
                                                   LocalFeatures& local_features);

// ---------------------------------------------------------------------------------------------
// Validations run before the rules, in this order, each given the context

// What the validations read of a function's registry record: the same for every call of the
// function in one language, so a pass over many features asks the registry once per function.
struct FunctionValidationFacts {
  struct EvalCheck {
    std::string param;
    shared::EvalStrategyEnum strategy;      // in the compilation language
    shared::EvalStrategyEnum base_strategy; // without the language's overrides
  };
  // One entry per declared position; empty when the function declares no strategies.
  std::vector<EvalCheck> eval_checks;
  // Whether any position is checked at all (a strategy other than DYNAMIC_FULL).
  bool any_eval_check = false;
  bool annotations_exempt = false;
  bool annotations_passthrough = false;
  // Inference mode DYNAMIC with declared signatures: the arguments are matched before the rules.
  bool dynamic_signatures = false;
  shared::InferenceModeEnum inference_mode = shared::InferenceModeEnum::DYNAMIC;
  std::vector<std::string> positions;
};
// Raises as the registry does ("REGISTRY-FUNCTION-CONFIG-NOT-FOUND") for an unknown function.
FunctionValidationFacts function_validation_facts(const std::string& function,
                                                  LanguageEnum language);

// The facts of each function met in one inference pass, made on the first call of it. Forgotten
// when the pass changes the function registry (and when asked for another language).
class FunctionValidationTable {
public:
  const FunctionValidationFacts& of(const std::string& function, LanguageEnum language);
  void forget() { facts_.clear(); }

private:
  std::optional<LanguageEnum> language_;
  std::unordered_map<std::string, FunctionValidationFacts> facts_;
};

void _validate_eval_strategies(const InferenceContext& ctx);
void _validate_eval_strategies(const InferenceContext& ctx, const FunctionValidationFacts& facts);
void _validate_variadic_param_types(const InferenceContext& ctx);
void _validate_annotations(const InferenceContext& ctx);
void _validate_annotations(const InferenceContext& ctx, const FunctionValidationFacts& facts);
void _validate_function_availability(const InferenceContext& ctx);
void _validate_language_params(const InferenceContext& ctx);
// Refuses a written replacement of REGEX_REPLACE_* that DuckDB's and BigQuery's RE2 cannot read.
void _validate_regex_replacement(const InferenceContext& ctx);
// Refuses a written group of REGEX_EXTRACT_* that no match of the pattern has.
void _validate_regex_group(const InferenceContext& ctx);
// Refuses a written pattern of the REGEX_* functions that RE2 cannot read.
void _validate_regex_pattern(const InferenceContext& ctx);
// Refuses a written zone name of UTC_TO_LOCAL and LOCAL_TO_UTC that the engines do not know.
void _validate_time_zone(const InferenceContext& ctx);
// Refuses COALESCE of no value, and FORMAT with a written format whose placeholders take
// another number of values than given.
void _validate_value_lists(const InferenceContext& ctx);
void _dynamic_pre_validation(const InferenceContext& ctx);
void _dynamic_pre_validation(const InferenceContext& ctx, const FunctionValidationFacts& facts);

std::string _compile_time_param_message(const InferenceContext& ctx, std::string_view position,
                                        std::string_view defining_feature_label);
// The common type of variadic arguments (widened), or "OPERATOR-VARIADIC-MIXED-ARGUMENT-TYPES".
TypePtr
_unify_variadic_arg_types_or_operator_signature_unknown(const InferenceContext& ctx,
                                                        std::string_view sqlish_name,
                                                        const std::vector<TypePtr>& concrete_types);
[[noreturn]] void _raise_variadic_homogeneous_type_mismatch(const InferenceContext& ctx,
                                                            std::string_view sqlish_name,
                                                            const std::vector<TypePtr>& arg_types);

// ---------------------------------------------------------------------------------------------
// Module tables

using NameSet = std::vector<std::string_view>;
bool name_in(const NameSet& names, std::string_view name);

extern const NameSet _OPERATOR_STYLISTIC_FORM_NAMES; // OPERATOR, KEYWORD, SPECIAL
bool is_operator_stylistic_form(std::optional<shared::StylisticFormEnum> form);
// Variadic function -> its list parameter.
extern const std::vector<std::pair<std::string_view, std::string_view>> _VARIADIC_PARAM_NAMES;
std::optional<std::string_view> variadic_param_name(std::string_view function);
extern const NameSet _VARIADIC_UNIFY_TYPES_FUNCS;
extern const NameSet _ANNOTATION_EXEMPT_FUNCTIONS;
extern const NameSet _ANNOTATION_PASSTHROUGH_FUNCTIONS;
// Generic family value -> DataTypeEnum subset name.
extern const std::vector<std::pair<std::string_view, std::string_view>> _GENERIC_FAMILY_TO_SUBSET;
extern const NameSet _WINDOW_AGGREGATE_FUNCTIONS_FOR_PREDICATE;

// ---------------------------------------------------------------------------------------------
// Inference rules

// A rule: none when the feature's function is not its business, else the context's `r` of the
// output type (or a raised user error).
using InferenceHandler = std::function<std::optional<InferenceResult>(const InferenceContext&)>;

// One entry of `_INFERENCE_HANDLERS`: the rule's name and the functions it answers for (the
// aggregate-and-window rule also answers for every aggregate and window function).
struct InferenceHandlerSlot {
  std::string_view name;
  NameSet functions;
  bool answers_for(std::string_view function) const;
};
// The 45 rules in the order they are asked.
const std::vector<InferenceHandlerSlot>& _INFERENCE_HANDLERS();
// Installs the implementation of a rule of the table and returns the previous one (empty when
// none); an empty function removes it. ApplicationException "INFERENCE-HANDLER-UNKNOWN" for a
// name the table lacks.
InferenceHandler set_inference_handler(std::string_view name, InferenceHandler handler);
// A rule as a plain function.
using InferenceRule = std::optional<InferenceResult> (*)(const InferenceContext&);
// Installs each named rule as set_inference_handler does, in one change of the table. A rule
// whose `guarded` entry (by position) is true and that is a plain function is recorded as one
// that answers none for a function outside its slot's functions, before reading anything: while
// the slot holds that rule, the table does not ask it for other functions (any other
// implementation of the slot is always asked). A rule module marks so each rule whose first step
// is the test of the function's name.
void set_inference_handlers(const std::vector<std::pair<std::string_view, InferenceHandler>>& rules,
                            const std::vector<bool>& guarded);
// Asks the rules in table order; the first answer wins. A rule without implementation whose
// functions include the feature's: ApplicationException "INFERENCE-RULE-NOT-AVAILABLE".
std::optional<InferenceResult> run_inference_handlers(const InferenceContext& ctx);
// One rule of the table by name, as the table would ask it.
std::optional<InferenceResult> run_inference_handler(std::string_view name,
                                                     const InferenceContext& ctx);

// The rule of the source functions (the first of the table).
std::optional<InferenceResult> _infer_source_functions(const InferenceContext& ctx);

// ---------------------------------------------------------------------------------------------
// Stages provided by other parts of the compiler

struct InferenceStageHooks {
  // The evaluation-strategy predicates of an argument.
  std::function<bool(const ExprPtr& expr, LocalFeatures& local_features)> expr_is_foldable_closed;
  std::function<bool(const ExprPtr& expr, LocalFeatures& local_features)> expr_is_direct_input;
  // The value of an expression that reads no input and draws nothing anew (no RANDOM, no
  // CURRENT_TIMESTAMP), computed now as the database would compute it; none where it cannot be
  // (it reads anything else, or its computation fails).
  std::function<std::optional<value::Value>(const ExprPtr& expr, LocalFeatures& local_features)>
      evaluate_closed_expression;
  // The prepared catalogue of a TRANSFORM_L feature's inner query, given a deep copy of the
  // request's catalogue; and the explicit fields merged into its parameters.
  std::function<datamodel::LocalFeaturesPtr(std::string_view feature_name,
                                            datamodel::LocalFeaturesPtr local_features_copy)>
      compute_local_fields_with_inferred_attributes_transform_l;
  std::function<datamodel::Params(std::string_view feature_name, LocalFeatures& local_features)>
      compute_explicit_fields_transform_l;

  using FeatureTest = std::function<bool(std::string_view feature_name, LocalFeatures&)>;
  using FeatureCheck = std::function<void(std::string_view feature_name, LocalFeatures&)>;
  using FeatureType = std::function<TypePtr(std::string_view feature_name, LocalFeatures&)>;
  // The EXTEND stage: whether the ON form is active, its two validations, the output type of the
  // ON form (from its nested compilation; `caller` names the requester in debug records) and of
  // any EXTEND feature.
  FeatureTest extend_on_is_active;
  FeatureCheck validate_extend_on;
  FeatureCheck validate_extend_on_entity_families;
  std::function<TypePtr(std::string_view feature_name, LocalFeatures&, std::string_view caller)>
      query_extend_on_return_output_type;
  FeatureType compute_extend_output_type;
  // The RELATED and RECURSE stages: the ON predicate's type (null without a predicate), the
  // output type, whether "add" reaches an aggregate; the output type of RECURSE.
  FeatureType compute_on_predicate_type;
  FeatureType compute_related_output_type;
  FeatureTest has_aggregation_in_add;
  FeatureType query_recurse_return_output_type;
  // The TRANSFORM stages: the output types of the nested forms.
  FeatureType query_transform_a_return_output_type;
  FeatureType query_transform_c_return_output_type;
  FeatureType query_transform_u_return_output_type;
};
// Replaces the installed hooks as a whole; returns the previous ones.
InferenceStageHooks set_inference_stage_hooks(InferenceStageHooks hooks);
InferenceStageHooks inference_stage_hooks();
// ApplicationException "TYPE-INFERENCE-STAGE-NOT-AVAILABLE" naming the hook and its stage.
[[noreturn]] void raise_inference_stage_not_available(std::string_view hook,
                                                      std::string_view stage);

// ---------------------------------------------------------------------------------------------
// The driver

// Output type and signature of one feature; (null, none) when its type is already known.
std::pair<TypePtr, datamodel::SignatureText>
_infer_feature_type_and_signature(std::string_view feature_name, LocalFeatures& local_features);
// The same, reading the function's validation facts from the pass's table.
std::pair<TypePtr, datamodel::SignatureText>
_infer_feature_type_and_signature(std::string_view feature_name, LocalFeatures& local_features,
                                  FunctionValidationTable& facts);
// The dialect names of the allow-lists of the feature's function and of its direct dependencies'
// functions, each once.
std::vector<std::string> _infer_feature_restrictions(std::string_view feature_name,
                                                     LocalFeatures& local_features);
// Gives identifier arguments whose type is unknown the type of what they name.
FeaturePtr _set_expr_types(std::string_view feature_name, LocalFeatures& local_features);

// Infers every feature the roots reach, in dependency order, in place; raises
// "FUNCTION-NOT-AVAILABLE_2" after the pass for the functions the language does not offer.
// Returns the catalogue.
LocalFeatures&
compute_local_features_with_inferred_attributes(const std::vector<FeatureName>& feature_names,
                                                LocalFeatures& local_features,
                                                bool follow_feature_literals);

// The catalogue operations of this stage, installed on `LocalFeatures`: `infer_attributes`
// (the entry above), `prime_transform_output_types` (infers the catalogue's TRANSFORM features)
// and `prepare_query` (infers the final nodes, then returns the layering of the catalogue).
void install_inference_operations();

} // namespace tarnvale::translator
