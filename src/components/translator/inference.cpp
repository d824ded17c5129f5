// The inference context, signature matching, the module tables, the rule table and the stage
// hooks.
#include "components/translator/inference.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/feature_captions.h"
#include "components/translator/utils.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using datamodel::Location;
using shared::ApplicationException;
using shared::UserException;
using value::Value;

namespace {

// Converts the locations to dicts in their given order, so that a warning holds plain values only;
// no locations give an empty list.
Value locations_value(const std::vector<Location>& locations) {
  Value::List out;
  out.reserve(locations.size());
  for (const auto& l : locations)
    out.push_back(l.to_dict());
  return Value::list(std::move(out));
}

// An absent or empty parameter name falls back to the location of the whole feature.
std::vector<Location> location_of(const InferenceContext& ctx,
                                  std::optional<std::string_view> param_name) {
  if (param_name && !param_name->empty())
    return datamodel::param_name_to_location(ctx.feature_name, *param_name, ctx.local_features);
  return datamodel::feature_name_to_location(ctx.feature_name, ctx.local_features);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Source functions

bool SourceFunction::operator==(const SourceFunction& other) const {
  // Types are compared by types_equal and not by pointer, so two separately built types can still
  // be equal.
  return name == other.name && datamodel::types_equal(output_type, other.output_type);
}

// These names must stay in step with the first slot of _INFERENCE_HANDLERS. That slot's rule is
// guarded, so run_inference_handlers passes over it for a function the slot does not list, even if
// the function is added here.
const std::vector<SourceFunction>& _SOURCE_FUNCTIONS_LIST() {
  static const std::vector<SourceFunction> list = {
      {"EXTERNAL_SQL_QUERY", datamodel::scalar_type("SQLSOURCE")},
      {"EXTERNAL_VIEW_QUERY", datamodel::scalar_type("VIEWSOURCE")},
      {"SOURCE_HTTP", datamodel::scalar_type("HTTPSOURCE")},
      {"SOURCE_REDIS", datamodel::scalar_type("REDISSOURCE")},
  };
  return list;
}

// Built once from the list above and keyed by name, for the lookup in _infer_source_functions.
const datamodel::OrderedMap<SourceFunction>& SOURCE_FUNCTIONS() {
  static const datamodel::OrderedMap<SourceFunction> map = [] {
    datamodel::OrderedMap<SourceFunction> m;
    for (const auto& f : _SOURCE_FUNCTIONS_LIST())
      m.set(f.name, f);
    return m;
  }();
  return map;
}

// ---------------------------------------------------------------------------------------------
// InferenceContext

InferenceContext::InferenceContext(std::string feature_name, std::string function,
                                   FeaturePtr feature, LocalFeatures& local_features,
                                   LanguageEnum language)
    : feature_name(std::move(feature_name)), function(std::move(function)),
      feature(std::move(feature)), local_features(local_features), language(language) {}

// The checks run in a fixed order: mode conflict, missing type, unknown type. A result that is
// returned therefore holds a known type, and its signature text starts with the function name, as
// in "IF.custom." for IF. An inference_mode set on the context takes precedence over the
// registry's.
InferenceResult InferenceContext::r(const TypePtr& output_type) const {
  // A STATIC function is typed by its signatures alone; a rule computing its type is a fault of
  // the rule, whatever type it computed.
  if ((inference_mode ? *inference_mode : registry::get_function_inference_mode(function)) ==
      shared::InferenceModeEnum::STATIC)
    throw ApplicationException(
        "FUNCTION-INFERENCE-MODE-CONFLICT",
        "Function " + function +
            " has inference_mode=STATIC but is returning a dynamically computed type. Either "
            "change inference_mode to DYNAMIC/PARTIAL, or remove the custom inference block.");
  if (!output_type)
    throw ApplicationException("OUTPUT-TYPE-NOT-TYPE",
                               "output_type should be a Type, not output_type=None");
  if (output_type->is_unknown())
    throw ApplicationException("OUTPUT-TYPE-UNKNOWN",
                               "output_type should not be unknown at this stage for "
                               "self.feature_name=" +
                                   Value(feature_name).repr());
  // The type's text is written where it is read: a row of a chain of EXTENDs is a field longer at
  // each step, and most steps' texts are never read. Every type has a QUELM text (a missing part
  // reads "None"), so none fails when it is written.
  return {output_type, datamodel::SignatureText::of_type(function + ".custom.", output_type)};
}

// Accepts a rule's result that is still wrapped in a Value. A value holding a Type goes through
// the checks of the other overload; a value holding none ends in an exception on both remaining
// paths.
InferenceResult InferenceContext::r(const Value& output_type) const {
  if (auto t = output_type.object_as<datamodel::Type>())
    return r(TypePtr(t));
  if (registry::get_function_inference_mode(function) == shared::InferenceModeEnum::STATIC)
    return r(TypePtr()); // the mode conflict is reported first
  throw ApplicationException("OUTPUT-TYPE-NOT-TYPE",
                             "output_type should be a Type, not output_type=" + output_type.repr());
}

std::string InferenceContext::defining_feature_label() const {
  return feature_label(written_feature_name(), &local_features);
}

// The "written_as" entry of the feature's meta is used only when it is a string that names a
// feature in local_features. In every other case the feature's own name is returned, so the label
// is not looked up under a name the local features lack.
std::string InferenceContext::written_feature_name() const {
  if (feature && feature->meta.is_dict())
    if (const Value* as = feature->meta.as_dict().find("written_as");
        as && as->is_str() && local_features.contains(as->as_str()))
      return as->as_str();
  return feature_name;
}

// Does not return. The location is searched under the context's own feature name, while the
// extensions report the written name and its label.
void InferenceContext::raise_user_exception(std::string_view code, std::string_view message,
                                            std::optional<std::string_view> param_name,
                                            const Value& extensions) const {
  std::vector<Location> location = location_of(*this, param_name);
  Value ext = Value::dict({{Value("feature_name"), Value(written_feature_name())},
                           {Value("feature_label"), Value(defining_feature_label())}});
  // The caller's entries are set last, so an extension with the key "feature_name" or
  // "feature_label" replaces the default one. Extensions that are no dict are ignored.
  if (extensions.is_dict())
    for (const auto& [k, v] : extensions.as_dict().entries())
      ext.as_dict().set(k, v);
  throw UserException(std::string(code), std::string(message),
                      shared::make_locations(std::move(location)), ext);
}

// Records the warning and lets inference go on, unlike raise_user_exception. The "feature" entry
// holds the context's own feature name, not the written one.
void InferenceContext::add_inference_warning(std::string_view code, std::string_view message,
                                             std::optional<std::string_view> param_name) const {
  std::vector<Location> location = location_of(*this, param_name);
  shared::add_output_warning(Value::dict({{Value("code"), Value(std::string(code))},
                                          {Value("message"), Value(std::string(message))},
                                          {Value("location"), locations_value(location)},
                                          {Value("feature"), Value(feature_name)}}));
}

void InferenceContext::require_param_nonzero(std::string_view param_name,
                                             std::string_view error_code, bool allow_empty) const {
  ExprPtr expr = registry::get_feature_param(feature_name, param_name, local_features);
  // An omitted parameter is accepted here only if the caller allows it; otherwise it goes through
  // the type and value tests below like any other expression.
  if (allow_empty && expr->is_empty())
    return;
  // A parameter without a type, or with a type that is_xxxint refuses, passes without a look at
  // its value.
  TypePtr t = expr->get_type(&local_features);
  if (!t || !t->is_xxxint())
    return;
  // Only a value equal to integer 0 is refused, so 5 and -3 both pass. The message shows the name
  // in upper case, "step" as "STEP", while the location is looked up with the name as given.
  if (expr->get_value() == Value(std::int64_t{0}))
    raise_user_exception(error_code,
                         function + "() requires parameter " + value::str_upper(param_name) +
                             " to be a non-zero integer when defining " + defining_feature_label() +
                             ".",
                         param_name);
}

// ---------------------------------------------------------------------------------------------
// Signature matching

bool _equivalent_types(std::string_view pt, std::string_view it) {
  // The order of the arguments matters: the inferred type comes first. An inferred VARCHAR fits a
  // declared SQLSOURCE, but an inferred SQLSOURCE does not fit a declared VARCHAR.
  return pt == it || (pt == "VARCHAR" && it == "SQLSOURCE");
}

bool _is_wildcard(std::string_view it) {
  return it == "_GUESS_" || it == "GUESS";
}

namespace {

// The wildcard counts on the declared side only. An inferred "GUESS" fits a declared "GUESS" or
// "_GUESS_", but not a declared "VARCHAR".
bool accepts(std::string_view inferred, std::string_view declared) {
  return _equivalent_types(inferred, declared) || _is_wildcard(declared);
}

} // namespace

// Signatures are tried in list order and the first that fits wins, so a signature with wildcards
// placed early hides a more specific one behind it.
std::optional<Signature> match_signature(std::string_view function,
                                         const std::vector<std::string>& param_types,
                                         const std::vector<FunctionSignature>& signatures) {
  for (const auto& sig : signatures) {
    // The last member of a signature is not matched against a parameter. Only the length both
    // sides share is compared: a signature of three members and one given type make min(2, 1) = 1
    // comparison. An empty signature compares nothing and therefore fits.
    std::size_t declared = sig.empty() ? 0 : sig.size() - 1;
    std::size_t n = std::min(declared, param_types.size());
    bool ok = true;
    for (std::size_t i = 0; i < n && ok; ++i)
      ok = accepts(param_types[i], shared::member_name(sig[i]));
    if (!ok)
      continue;
    // The text is built from the declared members, including the last one, and not from the
    // inferred types. Function "f" with members A and B gives "F.A.B", and a wildcard member stays
    // in the text as a wildcard.
    std::string text(function);
    for (DataTypeEnum member : sig) {
      text += '.';
      text += shared::member_name(member);
    }
    return value::str_upper(text);
  }
  return std::nullopt;
}

// Turns the enum members into their names and defers to the overload above, so both forms follow
// the same matching rules.
std::optional<Signature> match_signature(std::string_view function,
                                         const std::vector<DataTypeEnum>& param_types,
                                         const std::vector<FunctionSignature>& signatures) {
  std::vector<std::string> names;
  names.reserve(param_types.size());
  for (DataTypeEnum t : param_types)
    names.emplace_back(shared::member_name(t));
  return match_signature(function, names, signatures);
}

// Each position is judged on its own against all signatures, so nullopt does not prove that one
// signature fits as a whole. With signatures (A, B, X) and (B, A, X) and inferred types A and A,
// both positions are accepted, though match_signature finds nothing.
std::optional<std::string>
find_first_mismatching_param(const ParamFamilies& param_types_dict,
                             const std::vector<FunctionSignature>& signatures) {
  for (std::size_t i = 0; i < param_types_dict.size(); ++i) {
    std::string_view inferred = shared::member_name(param_types_dict[i].second);
    bool accepted = false;
    // Writing the test as i + 1 < size leaves out the last member and also holds for an empty
    // signature, where size - 1 would wrap around. A parameter beyond what every signature
    // declares is accepted by none and is reported.
    for (const auto& sig : signatures)
      if (i + 1 < sig.size() && accepts(inferred, shared::member_name(sig[i]))) {
        accepted = true;
        break;
      }
    if (!accepted)
      return param_types_dict[i].first;
  }
  return std::nullopt;
}

std::string aggregate_function_from_window_function(std::string_view function) {
  return strip_leading_agg_or_wf_prefix(function);
}

// ---------------------------------------------------------------------------------------------
// Module tables

bool name_in(const NameSet& names, std::string_view name) {
  for (std::string_view n : names)
    if (n == name)
      return true;
  return false;
}

const NameSet _OPERATOR_STYLISTIC_FORM_NAMES = {"OPERATOR", "KEYWORD", "SPECIAL"};

// A function without a stylistic form answers false.
bool is_operator_stylistic_form(std::optional<shared::StylisticFormEnum> form) {
  return form && name_in(_OPERATOR_STYLISTIC_FORM_NAMES, shared::member_name(*form));
}

const std::vector<std::pair<std::string_view, std::string_view>> _VARIADIC_PARAM_NAMES = {
    {"ARRAY_CONCAT_FN", "list_of_exprs"},
    {"ALL_FN", "array"},
    {"ANY_FN", "array"},
    {"NONE_FN", "array"},
    {"GREATEST_FN", "exprs"},
    {"LEAST_FN", "exprs"},
    {"COALESCE_FN", "values"},
    {"CONCAT_FN", "exprs"},
    {"CONCAT_WS_FN", "exprs"},
};

// The returned view points at the table's string literals, so it stays valid for the whole run.
// Functions without an entry give nullopt.
std::optional<std::string_view> variadic_param_name(std::string_view function) {
  for (const auto& [f, p] : _VARIADIC_PARAM_NAMES)
    if (f == function)
      return p;
  return std::nullopt;
}

// Each of these functions also has an entry in _VARIADIC_PARAM_NAMES. A name added here without
// one gets no parameter name from variadic_param_name.
const NameSet _VARIADIC_UNIFY_TYPES_FUNCS = {"COALESCE_FN", "GREATEST_FN", "LEAST_FN"};

const NameSet _ANNOTATION_EXEMPT_FUNCTIONS = {"ROW_CONSTRUCTOR",
                                              "BIND_VALUES",
                                              "BIND_SQL",
                                              "BIND_SQL_OR",
                                              "BIND_COLUMNS",
                                              "VARIANT",
                                              "EXTEND",
                                              "CARRY",
                                              "AGGREGATE",
                                              "ARRAY_MERGE_FN",
                                              "ARRAY_MERGE_JOIN_FN",
                                              "EXTERNAL_COLUMNS",
                                              "EXTRACT"};

// No name here is also in _ANNOTATION_EXEMPT_FUNCTIONS; keep the two lists apart when adding one.
const NameSet _ANNOTATION_PASSTHROUGH_FUNCTIONS = {"CAST",
                                                   "CAST_PG",
                                                   "TRY_CAST",
                                                   "UNSAFE_CAST",
                                                   "TYPEOF",
                                                   "ALIAS",
                                                   "POTENTIAL-MACRO-OR-UDF",
                                                   "PARENTHESIZED",
                                                   "RELATED_EXTEND",
                                                   "RELATED",
                                                   "EQUALS",
                                                   "NOT_EQUALS",
                                                   "IS_NULL",
                                                   "IS_NOT_NULL",
                                                   "IF",
                                                   "CASE_WHEN",
                                                   "CASE_WHEN_VALUE",
                                                   "ARRAY_AGG",
                                                   "JSON_PARSE_AS",
                                                   "REPEAT",
                                                   "STARTS_WITH",
                                                   "ENDS_WITH",
                                                   "CONTAINS",
                                                   "IS_DISTINCT_FROM",
                                                   "IS_NOT_DISTINCT_FROM"};

const std::vector<std::pair<std::string_view, std::string_view>> _GENERIC_FAMILY_TO_SUBSET = {
    {"numeric", "numeric"},
    {"comparable", "partial_ordering"},
    {"any", "all_scalars"},
};

// The names keep their "WF_" prefix, so a lookup has to use "WF_SUM" and not the stripped "SUM".
const NameSet _WINDOW_AGGREGATE_FUNCTIONS_FOR_PREDICATE = {"WF_ANY_VALUE",     "WF_APPROX_DISTINCT",
                                                           "WF_ARRAY_AGG",     "WF_AVG",
                                                           "WF_BIT_AND",       "WF_BIT_OR",
                                                           "WF_BIT_XOR",       "WF_BOOL_AND",
                                                           "WF_BOOL_OR",       "WF_COUNT",
                                                           "WF_COUNT_IF",      "WF_MAX",
                                                           "WF_MAX_BY",        "WF_MIN",
                                                           "WF_MIN_BY",        "WF_MEDIAN",
                                                           "WF_PRODUCT",       "WF_QUANTILE_CONT",
                                                           "WF_QUANTILE_DISC", "WF_STRING_AGG",
                                                           "WF_SUM",           "WF_STDDEV_POP",
                                                           "WF_STDDEV_SAMP",   "WF_VAR_POP",
                                                           "WF_VAR_SAMP",      "WF_CORR",
                                                           "WF_COVAR_POP",     "WF_COVAR_SAMP",
                                                           "WF_REGR_SLOPE",    "WF_REGR_INTERCEPT",
                                                           "WF_REGR_R2"};

// ---------------------------------------------------------------------------------------------
// Inference rules

namespace {

// Shared by the table row and by answers_for, so that the special case there cannot drift from the
// row's name.
constexpr std::string_view kAggregateAndWindow = "_infer_aggregate_and_window";

// Implementations by table position; replaced as a whole on every change, so that a request
// reads one consistent list without a lock. `guarded` has the bit of each slot whose
// implementation is the rule recorded as guarded for it (see set_inference_handlers).
struct HandlerList {
  // Entry i belongs to row i of _INFERENCE_HANDLERS, and both have the same length. An empty entry
  // means that no implementation was installed for the row.
  std::vector<InferenceHandler> handlers;
  std::uint64_t guarded = 0;
};

// The first list fills slot 0 only; the other slots stay empty until a setter installs their
// rules. Building it on first use avoids any dependence on the order in which globals are
// initialised.
std::atomic<std::shared_ptr<const HandlerList>>& handler_list() {
  static std::atomic<std::shared_ptr<const HandlerList>> list = [] {
    auto initial = std::make_shared<HandlerList>();
    initial->handlers.resize(_INFERENCE_HANDLERS().size());
    initial->handlers[0] = _infer_source_functions;
    initial->guarded = 1; // it answers for the source functions only, which its slot lists
    return std::shared_ptr<const HandlerList>(std::move(initial));
  }();
  return list;
}

// Writers copy the current list, change the copy and store it. Without this lock two of them could
// start from the same list, and the later store would drop the earlier change.
std::mutex& handler_write_mutex() {
  static std::mutex m;
  return m;
}

// The guarded rule recorded for each slot (null where none is); read and written under the
// write mutex.
std::vector<InferenceRule>& guarded_rules() {
  static std::vector<InferenceRule> rules = [] {
    std::vector<InferenceRule> r(_INFERENCE_HANDLERS().size(), nullptr);
    r[0] = _infer_source_functions;
    return r;
  }();
  return rules;
}

bool is_guarded(const InferenceHandler& handler, InferenceRule rule) {
  // target() gives null unless the handler holds a plain function pointer of exactly this type. A
  // lambda is therefore never guarded, even if all it does is call the recorded rule.
  const InferenceRule* held = handler.target<InferenceRule>();
  return rule && held && *held == rule;
}

// Call with the write mutex held, since it reads guarded_rules. Handlers that equal their recorded
// rule in slots 0 and 3 give 1 | 8 = 9. As the mask is computed anew each time, a slot loses its
// bit when another handler replaces the rule and regains it when the rule is put back.
std::uint64_t guarded_mask(const std::vector<InferenceHandler>& handlers) {
  const std::vector<InferenceRule>& rules = guarded_rules();
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < handlers.size(); ++i)
    if (is_guarded(handlers[i], rules[i]))
      mask |= std::uint64_t{1} << i;
  return mask;
}

// Names are compared exactly and the first equal row wins; an unknown name throws instead of
// returning an index out of range.
std::size_t slot_index(std::string_view name) {
  const auto& table = _INFERENCE_HANDLERS();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].name == name)
      return i;
  throw ApplicationException("INFERENCE-HANDLER-UNKNOWN",
                             fmt::format("No inference rule is named '{}'", name));
}

// The slots whose functions name a function, one bit each (the table does not change).
std::uint64_t slots_listing(std::string_view function) {
  static const std::unordered_map<std::string_view, std::uint64_t> by_function = [] {
    const auto& table = _INFERENCE_HANDLERS();
    // The limit is checked before any bit is set, because shifting a 64-bit value by 64 or more is
    // undefined.
    if (table.size() > 64)
      throw ApplicationException("INFERENCE-HANDLER-TABLE-TOO-LARGE",
                                 "The inference rule table holds more rules than a mask has bits");
    std::unordered_map<std::string_view, std::uint64_t> m;
    // Bits are joined with |=, so a function listed by several slots keeps them all: slots 2 and 5
    // give 4 | 32 = 36.
    for (std::size_t i = 0; i < table.size(); ++i)
      for (std::string_view f : table[i].functions)
        m[f] |= std::uint64_t{1} << i;
    return m;
  }();
  const auto it = by_function.find(function);
  return it == by_function.end() ? 0 : it->second;
}

} // namespace

bool InferenceHandlerSlot::answers_for(std::string_view function) const {
  if (name_in(functions, function))
    return true;
  // The row for this rule lists only "AGGREGATE"; other aggregate and window functions are
  // recognised through the registry. slots_listing does not see those, so recording this rule as
  // guarded would make run_inference_handlers pass over it for them.
  return name == kAggregateAndWindow &&
         (registry::is_aggregate_function(function) || registry::is_window_function(function));
}

// The row order is the order in which rules are asked, and the first answer wins. The row number
// is also the index into HandlerList::handlers and the bit in its mask. A rule is installed by its
// name here, so renaming a row breaks the setters' callers.
const std::vector<InferenceHandlerSlot>& _INFERENCE_HANDLERS() {
  static const std::vector<InferenceHandlerSlot> table = {
      {"_infer_source_functions",
       {"EXTERNAL_SQL_QUERY", "EXTERNAL_VIEW_QUERY", "SOURCE_HTTP", "SOURCE_REDIS"}},
      {"_infer_external_sql_view", {"EXTERNAL_SQL", "EXTERNAL_VIEW"}},
      {"_infer_external_columns", {"EXTERNAL_COLUMNS"}},
      {"_infer_source_jdbc", {"SOURCE_JDBC"}},
      {"_infer_external_http", {"EXTERNAL_HTTP"}},
      {"_infer_external_extract_input",
       {"EXTERNAL_VIEW_EXTRACT", "EXTERNAL_SQL_EXTRACT", "INPUT", "INPUT_TRANSFORM_L",
        "EXTRACT_FROM_TABLE"}},
      {"_infer_eval_const", {"EVAL_CONST"}},
      {"_infer_simple_functions", {"PARENTHESIZED",  "EMPTY",
                                   "NULL",           "JSON_PARSE_AS",
                                   "CONSTANT",       "VALUE",
                                   "BIND_VALUE",     "ALIAS",
                                   "ALIAS_ONLINE",   "ALIAS_OFFLINE",
                                   "SEQUENCE",       "IS_DOWNSTREAM_OF",
                                   "IS_UPSTREAM_OF", "PREPARED_STATEMENT",
                                   "MACRO",          "UDF",
                                   "VARIANT",        "SQLTYPEOF",
                                   "TYPEOF",         "EXTERNAL_REDIS",
                                   "VERSION"}},
      {"_infer_last_day_of", {"LAST_DAY_OF"}},
      {"_infer_first_day_of", {"FIRST_DAY_OF"}},
      {"_infer_days_in", {"DAYS_IN"}},
      {"_infer_date_sequence", {"DATE_SEQUENCE"}},
      {"_infer_case_when", {"CASE_WHEN", "CASE_WHEN_VALUE"}},
      {"_infer_if", {"IF"}},
      {"_infer_coalesce", {"COALESCE_FN"}},
      {"_infer_format", {"FORMAT_FN"}},
      {"_infer_nullif", {"NULLIF"}},
      {"_infer_cast", {"CAST", "CAST_PG", "TRY_CAST", "UNSAFE_CAST"}},
      {"_infer_comparison",
       {"EQUALS", "NOT_EQUALS", "GREATER_THAN", "GREATER_THAN_OR_EQUALS", "LESS_THAN",
        "LESS_THAN_OR_EQUALS", "BETWEEN", "NOT_BETWEEN", "IS_NULL", "IS_NOT_NULL",
        "NOT_DISPLAYS_AS", "DISPLAYS_AS", "IS_DISTINCT_FROM", "IS_NOT_DISTINCT_FROM", "LEAST_FN",
        "GREATEST_FN", "CLAMP", "COMPARE_CHAIN"}},
      {"_infer_index_functions",
       {"INDEX_UNIQUE", "INDEX_MULTI", "ELEMENT_AT_KEY", "ELEMENTS_AT_KEY", "ELEMENT_AT_POS",
        "ELEMENTS_AT_POS", "SLICE", "SLICE_END"}},
      {"_infer_unwrap_flatten", {"UNWRAP_ONE", "UNWRAP", "FLATTEN", "UNNEST"}},
      {"_infer_merge_functions", {"MERGE_FN", "ARRAY_MERGE_FN", "ARRAY_MERGE_JOIN_FN"}},
      {"_infer_carry", {"CARRY"}},
      {"_infer_utc_to_local", {"UTC_TO_LOCAL"}},
      {"_infer_local_to_utc", {"LOCAL_TO_UTC"}},
      {"_infer_make_from_row_parts", {"MAKE_DATE", "MAKE_TIMESTAMP", "MAKE_INTERVAL"}},
      {"_infer_scd", {"SCD_AT_TIME", "ACCUMULATION_AT_TIME"}},
      {"_infer_extract", {"EXTRACT"}},
      {"_infer_extend", {"EXTEND"}},
      {"_infer_potential_macro_or_udf", {"POTENTIAL-MACRO-OR-UDF"}},
      {"_infer_transforms",
       {"TRANSFORM", "TRANSFORM_L", "TRANSFORM_U", "TRANSFORM_C", "TRANSFORM_A", "RECURSE"}},
      {kAggregateAndWindow, {"AGGREGATE"}},
      {"_infer_related_extend", {"RELATED_EXTEND"}},
      {"_infer_related", {"RELATED"}},
      {"_infer_external_with_bindings", {"EXTERNAL_WITH_BINDINGS"}},
      {"_infer_constructors", {"ROW_CONSTRUCTOR", "ARRAY_CONSTRUCTOR"}},
      {"_infer_zip", {"ZIP_FN"}},
      {"_infer_array_misc",
       {"ARRAY_CONCAT_FN", "ARRAY_HISTOGRAM", "ARRAY_ENUMERATE", "ARRAY_ENUMERATE_FLATTEN",
        "ARRAY_ROTATE",    "COMBINATIONS",    "PERMUTATIONS",    "NGRAMS",
        "ARRAY_DISTINCT",  "ARRAY_SORT",      "ARRAY_REVERSE",   "ARRAY_REMOVE",
        "ARRAY_UNION",     "ARRAY_EXCEPT",    "ARRAY_INTERSECT", "REPEAT",
        "ARRAY_MIN",       "ARRAY_MAX",       "CONTAINS",        "ARRAY_POSITION",
        "SAMPLE_VALUE"}},
      {"_infer_to_base", {"TO_BASE"}},
      {"_infer_keyset", {"KEYSET"}},
      {"_infer_keyset_group", {"KEYSET_GROUP"}},
      {"_infer_bind", {"BIND_SQL", "BIND_SQL_OR", "BIND_VALUES", "BIND_COLUMNS", "BIND_KEYSET"}},
      {"_infer_round", {"ROUND"}},
      {"_infer_unary", {"UNARY_MINUS", "UNARY_PLUS", "ABS"}},
      {"_infer_arithmetic",
       {"ADD", "SUBTRACT", "MULTIPLY", "DIVIDE_TYPE", "TRY_DIVIDE_TYPE", "MODULO"}},
  };
  return table;
}

// Returns the handler that was installed before, possibly an empty one, so that a caller can put
// it back later.
InferenceHandler set_inference_handler(std::string_view name, InferenceHandler handler) {
  // The name is resolved before anything is locked or copied, so an unknown name throws with the
  // table unchanged.
  const std::size_t index = slot_index(name);
  std::lock_guard lock(handler_write_mutex());
  auto& list = handler_list();
  auto next = std::make_shared<HandlerList>(*list.load());
  // After the swap, handler holds the previous implementation, which is what the function returns.
  std::swap(next->handlers[index], handler);
  next->guarded = guarded_mask(next->handlers);
  // Requests that already loaded the old list go on with it; their shared_ptr keeps it alive until
  // they finish.
  list.store(std::move(next));
  return handler;
}

void set_inference_handlers(const std::vector<std::pair<std::string_view, InferenceHandler>>& rules,
                            const std::vector<bool>& guarded) {
  // All names are resolved before the first change, so one unknown name in the batch leaves every
  // slot as it was.
  std::vector<std::size_t> slots;
  slots.reserve(rules.size());
  for (const auto& [name, rule] : rules)
    slots.push_back(slot_index(name));
  std::lock_guard lock(handler_write_mutex());
  auto& list = handler_list();
  auto next = std::make_shared<HandlerList>(*list.load());
  // If two rules name the same slot, the later one stays.
  for (std::size_t i = 0; i < rules.size(); ++i) {
    next->handlers[slots[i]] = rules[i].second;
    // The guarded list may be shorter than the rules; those past its end are not recorded. A rule
    // that is no plain function pointer is installed but not recorded, so it is asked for every
    // function. An earlier record is not cleared here, so installing the same function again
    // without the flag still leaves its slot guarded.
    if (i < guarded.size() && guarded[i])
      if (const InferenceRule* plain = rules[i].second.target<InferenceRule>())
        guarded_rules()[slots[i]] = *plain;
  }
  next->guarded = guarded_mask(next->handlers);
  // A single store publishes the whole batch, so a request sees either none of these rules or all
  // of them.
  list.store(std::move(next));
}

namespace {

std::optional<InferenceResult> ask(const InferenceHandlerSlot& slot,
                                   const InferenceHandler& handler, const InferenceContext& ctx) {
  if (handler)
    return handler(ctx);
  // An empty slot matters only for a function it is responsible for. There it throws, instead of
  // letting the function go on as if no rule applied; for other functions it declines, and the
  // walk moves on.
  if (slot.answers_for(ctx.function))
    throw ApplicationException(
        "INFERENCE-RULE-NOT-AVAILABLE",
        fmt::format("Type inference of {}() needs the inference rule {}, which this build "
                    "does not provide",
                    ctx.function, slot.name));
  return std::nullopt;
}

} // namespace

std::optional<InferenceResult> run_inference_handlers(const InferenceContext& ctx) {
  // The list is loaded once and held for the whole walk, so rules replaced meanwhile do not mix
  // with the old ones, and the mask fits the handlers.
  std::shared_ptr<const HandlerList> list = handler_list().load();
  const auto& table = _INFERENCE_HANDLERS();
  // A guarded rule would answer none for a function its slot does not list.
  const std::uint64_t skipped = list->guarded & ~slots_listing(ctx.function);
  // With guarded bits 0 and 3 set (9) and a function listed by slot 3 alone (8), skipped is 9 & ~8
  // = 1: slot 0 is passed over and slot 3 is asked. Slots without a guarded bit are asked for
  // every function and may decline with nullopt, which is also the result when all of them do.
  for (std::size_t i = 0; i < table.size(); ++i)
    if (!((skipped >> i) & 1))
      if (auto answer = ask(table[i], list->handlers[i], ctx))
        return answer;
  return std::nullopt;
}

// Asks one named rule directly, without regard to its guarded bit, so the rule itself has to
// decline a function it does not handle.
std::optional<InferenceResult> run_inference_handler(std::string_view name,
                                                     const InferenceContext& ctx) {
  std::shared_ptr<const HandlerList> list = handler_list().load();
  const auto& table = _INFERENCE_HANDLERS();
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].name == name)
      return ask(table[i], list->handlers[i], ctx);
  throw ApplicationException("INFERENCE-HANDLER-UNKNOWN",
                             fmt::format("No inference rule is named '{}'", name));
}

std::optional<InferenceResult> _infer_source_functions(const InferenceContext& ctx) {
  // The lookup is by exact name, and a function outside the table is declined. For one inside it,
  // ctx.r still applies its checks, so a STATIC inference mode throws here too.
  const SourceFunction* source = SOURCE_FUNCTIONS().find(ctx.function);
  if (!source)
    return std::nullopt;
  return ctx.r(source->output_type);
}

// ---------------------------------------------------------------------------------------------
// Stage hooks

namespace {

// Starts with a default-constructed set of hooks, so the pointer is never null and both functions
// below can dereference it unchecked.
std::atomic<std::shared_ptr<const InferenceStageHooks>>& hooks_slot() {
  static std::atomic<std::shared_ptr<const InferenceStageHooks>> slot{
      std::make_shared<const InferenceStageHooks>()};
  return slot;
}

} // namespace

InferenceStageHooks set_inference_stage_hooks(InferenceStageHooks hooks) {
  // The exchange swaps old and new in one step, so the returned hooks are exactly those replaced,
  // even when two callers set hooks at once. Passing them back in restores the former state.
  auto previous =
      hooks_slot().exchange(std::make_shared<const InferenceStageHooks>(std::move(hooks)));
  return *previous;
}

// Returns a copy of the hooks in force at the moment of the call; a later
// set_inference_stage_hooks does not alter it.
InferenceStageHooks inference_stage_hooks() {
  return *hooks_slot().load();
}

} // namespace tarnvale::translator
