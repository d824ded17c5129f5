#include "components/actions/feature_ddl.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <set>
#include <tuple>
#include <unordered_set>

#include "components/actions/describe.h"
#include "components/actions/show_entities.h"
#include "components/actions/utils.h"
#include "components/orchestrator/orchestrator.h"
#include "components/parser/parser_native.h"
#include "components/parser/utils.h"
#include "components/registry/core_store.h"
#include "components/registry/features.h"
#include "components/translator/dependencies.h"
#include "components/translator/dependencies_outer_keys.h"
#include "components/translator/feature_captions.h"
#include "components/translator/fetch.h"
#include "components/translator/query.h"
#include "components/translator/query_dag.h"
#include "components/translator/query_sql/transform_u.h"
#include "components/translator/rewrites/rewrite_features_extend.h"
#include "components/translator/rewrites/rewrite_variants.h"
#include "components/translator/utils.h"
#include "datamodel/misc/QueryAttributes.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/exceptions.h"
#include "shared/identity_ctx.h"
#include "shared/logging.h"
#include "shared/utils.h"
#include "value/unicode.h"

namespace tarnvale::actions {

using datamodel::ExprPtr;
using datamodel::Feature;
using datamodel::FeatureMap;
using datamodel::FeaturePtr;
using datamodel::LocalFeatures;
using datamodel::LocalFeaturesPtr;
using registry::FeatureOutcome;
using registry::FeatureRequests;
using registry::FeatureResults;
using shared::ApplicationException;
using shared::DebugLevel;
using shared::DebugStage;
using shared::LanguageEnum;
using shared::QuelmActionType;
using shared::SqlEmitter;
using shared::UserException;
using value::Value;

namespace {

// Places as a warning's "location" holds them.
Value location_list(const std::vector<datamodel::Location>& at) {
  Value locations = Value::list();
  for (const auto& loc : at)
    locations.items().push_back(loc.to_dict());
  return locations;
}

const shared::StructuredLogger& logger() {
  static const shared::StructuredLogger& l =
      shared::get_logger("tarnvale.components.actions.feature_ddl");
  return l;
}

const std::set<std::string, std::less<>> kIndependentFunctions = {"VARIANT", "MACRO",
                                                                  "PREPARED_STATEMENT"};
const std::set<std::string, std::less<>> kSourceFunctions = {"SOURCE_REDIS", "SOURCE_HTTP",
                                                             "SOURCE_JDBC"};
const std::set<std::string, std::less<>> kEntityInputFunctions = {"INPUT", "INPUT_TRANSFORM_L"};

bool has_mode(const Feature& f, std::string_view mode) {
  if (!f.properties.is_dict())
    return false;
  const Value* m = f.properties.as_dict().find("mode_temporary");
  return m && m->is_str() && m->as_str() == mode;
}
bool is_persistent(const Feature& f) {
  return has_mode(f, "PERSISTENT");
}

std::string last_segment(std::string_view name) {
  const auto dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

// The first 16 hexadecimal digits of the SHA-256 of the name: the stable suffix of generated
// names.
std::string hash_str(std::string_view text) {
  return value::str_lower(shared::sha256_hex(text)).substr(0, 16);
}

// The name a WITH item of a stored creation is kept under: "UNNAMED_", its own name and the
// digest of its definition together with the definitions of the WITH items and inline terms it
// reads. Every stored creation names its WITH items so: equal definitions share one stored
// feature, different ones (the same name in two creations) never replace each other.
std::string with_item_stored_name(const FeatureName& name, const LocalFeatures& parsed) {
  std::map<FeatureName, std::string> definitions;
  for (std::vector<FeatureName> pending{name}; !pending.empty();) {
    const FeatureName at = std::move(pending.back());
    pending.pop_back();
    const FeaturePtr feature = parsed.get(at, nullptr);
    if (definitions.contains(at) || !feature ||
        (at != name && feature->query_clause != shared::QueryClauseEnum::WITH &&
         !translator::is_unnamed_feature_name(at)))
      continue;
    std::string text =
        feature->function.value_or("") + "|" +
        (feature->feature_type ? feature->feature_type->serialize(shared::LanguageEnum::QUELM)
                               : std::string());
    for (const auto& [param, expr] : feature->params)
      text += "|" + param + "=" + (expr ? expr->to_json().repr() : std::string("None"));
    definitions[at] = std::move(text);
    for (auto& read : translator::compute_direct_dependencies(at, parsed, nullptr, true))
      pending.push_back(std::move(read));
  }
  std::string digest_text;
  for (const auto& [at, text] : definitions)
    digest_text += (at == name ? std::string() : at) + ":" + text + "\n";
  return "UNNAMED_" + last_segment(name) + "_" + value::str_upper(hash_str(digest_text));
}

void record(const std::string& key, const Value& v, DebugLevel level, bool client) {
  shared::add_output_data(
      key, v, {.stage = DebugStage::OUTPUT, .level = level, .for_client_response = client});
}

Value outcomes_value(const FeatureResults& results) {
  Value out = Value::dict();
  for (const auto& [name, outcome] : results)
    out.as_dict().set(Value(name), Value::tuple({Value(outcome.first), Value(outcome.second)}));
  return out;
}

bool truthy(const Value& v) {
  return v.truthy();
}

// The caller's right to change the registry; with no identity in context every request may.
void check_persistence_allowed() {
  const auto identity = shared::get_user_context();
  if (identity && !identity->allow_persistence())
    throw UserException("PERSIST-NOT-ALLOWED",
                        "Current identity is not allowed to persist features");
}

shared::Locations location_of(std::string_view name, const LocalFeatures& local_features) {
  std::vector<datamodel::Location> at = datamodel::feature_name_to_location(name, local_features);
  return at.empty() ? nullptr : shared::make_locations(std::move(at));
}

// The constants of a request's CONST block are not persisted: an EVAL_CONST that reads one would
// be stored with a formula no later request can compute. Refused before anything is written.
void _validate_persisted_eval_consts_read_no_constant(const FeatureMap& features_to_persist,
                                                      const LocalFeatures& parsed,
                                                      const Value& const_values) {
  if (!const_values.is_dict() || const_values.as_dict().empty())
    return;
  std::set<std::string> constants;
  for (auto items = const_values.as_dict().entries(); const auto& [name, value] : items)
    constants.insert(value::str_upper(name.str()));
  // An EVAL_CONST inside a definition is stored with it, as an unnamed dependency.
  std::vector<std::pair<FeatureName, FeaturePtr>> calls;
  for (const auto& [name, feature] : features_to_persist) {
    if (!feature)
      continue;
    if (feature->function == "EVAL_CONST")
      calls.emplace_back(name, feature);
    if (feature->unnamed_dependencies)
      for (const auto& [unnamed, dependency] : feature->unnamed_dependencies->items())
        if (dependency && dependency->function == "EVAL_CONST")
          calls.emplace_back(name, dependency);
  }
  for (const auto& [name, feature] : calls) {
    const datamodel::ExprPtr formula = feature->param("formula");
    if (!formula || !formula->is_literal())
      continue;
    const Value text = formula->get_value();
    const std::string written = text.is_str() ? text.as_str() : text.str();
    std::string listed;
    std::set<std::string> seen;
    for (const auto& identifier : translator::_identifiers_in_quelm_text(written))
      if (constants.contains(value::str_upper(identifier)) && seen.insert(identifier).second)
        listed += (listed.empty() ? "" : ", ") + identifier;
    if (listed.empty())
      continue;
    throw UserException(
        "PERSIST-EVAL-CONST-READS-CONSTANT",
        "EVAL_CONST(" + written + ") reads " + listed +
            " of the request's CONST block, which is not persisted: the stored feature could not "
            "be computed again. Write the values in the formula, or persist each as a feature "
            "(K := 4) and compute from it without EVAL_CONST.",
        location_of(name, parsed), Value::dict({{"feature_name", Value(name)}}));
  }
}

// The registry knows a feature by its identifier; one derived from the standard form of the name
// makes a feature written again under the same name the same row (replaced, skipped or refused by
// its CREATE mode), and an unnamed feature of the same definition name the same dependency.
std::string name_based_id(std::string_view name) {
  std::string hex = value::str_lower(shared::sha256_hex(datamodel::standardize_identifier(name)));
  hex[12] = '5';
  hex[16] = "89ab"[std::stoi(hex.substr(16, 1), nullptr, 16) & 3];
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

std::string quelm_type(const datamodel::TypePtr& type) {
  return type ? type->serialize(LanguageEnum::QUELM) : std::string("UNKNOWN");
}

} // namespace

// --- Feature expressions and renaming ----------------------------------------------------------

ExprPtr _rename_feature_references(const ExprPtr& expr,
                                   const std::map<FeatureName, FeatureName>& rename_map) {
  if (!expr)
    return expr;
  if (const auto* id = dynamic_cast<const datamodel::IdentifierExpr*>(expr.get())) {
    auto it = rename_map.find(id->value);
    if (it == rename_map.end())
      return expr;
    ExprPtr copy = expr->model_copy();
    static_cast<datamodel::IdentifierExpr&>(*copy).value = it->second;
    return copy;
  }
  auto renamed_items = [&](const datamodel::ExprList& items) {
    std::vector<ExprPtr> out;
    if (items)
      for (const auto& item : *items)
        out.push_back(_rename_feature_references(item, rename_map));
    return datamodel::make_expr_list(std::move(out));
  };
  if (const auto* array = dynamic_cast<const datamodel::ArrayExpr*>(expr.get())) {
    // A list that extends another holds field names and empty positions only, and is never
    // changed: no name in it is renamed.
    if (array->extends_another())
      return expr;
    ExprPtr copy = expr->model_copy();
    static_cast<datamodel::ArrayExpr&>(*copy).value = renamed_items(array->value);
    return copy;
  }
  if (const auto* row = dynamic_cast<const datamodel::RowExpr*>(expr.get())) {
    ExprPtr copy = expr->model_copy();
    static_cast<datamodel::RowExpr&>(*copy).value = renamed_items(row->value);
    return copy;
  }
  if (const auto* literal = dynamic_cast<const datamodel::LiteralExpr*>(expr.get())) {
    const Value* held = std::get_if<Value>(&literal->value);
    if (!held || !held->is_str())
      return expr;
    auto it = rename_map.find(held->as_str());
    if (it == rename_map.end() || !literal->type || !literal->type->is_feature())
      return expr;
    ExprPtr copy = expr->model_copy();
    static_cast<datamodel::LiteralExpr&>(*copy).value = Value(it->second);
    return copy;
  }
  return expr;
}

NameTypes list_details_from_list_exprs(const std::vector<ExprPtr>& list_inputs) {
  NameTypes out;
  for (const auto& expr : list_inputs) {
    const std::string name =
        expr ? expr->get_value_identifier().value_or(expr->get_value_str()) : std::string();
    LocalFeatures none;
    const std::string type = quelm_type(registry::get_feature_type(name, none));
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
    if (it == out.end())
      out.emplace_back(name, type);
    else
      it->second = type;
  }
  return out;
}

// --- Entity input uniqueness -----------------------------------------------------------------

void _validate_unique_entity_inputs_for_persistence(const FeatureMap& features_to_persist,
                                                    registry::SQLAlchemyRegistryStore& store) {
  const LocalFeatures catalogue(features_to_persist);
  auto entity_of = [](const Feature& f) -> std::optional<std::string> {
    if (f.name.starts_with("UNNAMED") || !f.function ||
        !kEntityInputFunctions.contains(*f.function))
      return std::nullopt;
    return f.feature_type ? f.feature_type->get_entity() : std::nullopt;
  };
  std::vector<std::pair<std::string, std::vector<FeatureName>>> batch;
  for (const auto& [name, feature] : features_to_persist) {
    if (!feature)
      continue;
    const auto entity = entity_of(*feature);
    if (!entity)
      continue;
    auto it = std::find_if(batch.begin(), batch.end(), [&](auto& e) { return e.first == *entity; });
    if (it == batch.end())
      batch.push_back({*entity, {name}});
    else
      it->second.push_back(name);
  }
  for (auto& [entity, names] : batch) {
    if (names.size() < 2)
      continue;
    std::sort(names.begin(), names.end());
    throw UserException("PERSIST-ENTITY-INPUT-DUPLICATE-IN-BATCH",
                        fmt::format("Each ENTITY() may have at most one persisted INPUT(); got "
                                    "INPUT features {} for entity #{}.",
                                    fmt::join(names, ", "), entity),
                        location_of(names.front(), catalogue));
  }
  const registry::EntityInputFeatures registry_inputs = store.get_entity_input_features();
  for (const auto& [name, feature] : features_to_persist) {
    if (!feature)
      continue;
    const auto entity = entity_of(*feature);
    if (!entity)
      continue;
    const std::vector<FeatureName>* existing = registry_inputs.find(*entity);
    if (!existing)
      continue;
    for (const auto& other : *existing)
      if (other != name)
        throw UserException(
            "PERSIST-ENTITY-INPUT-ALREADY-EXISTS",
            fmt::format("Each ENTITY() may have at most one persisted INPUT(); entity #{} already "
                        "has INPUT {} when persisting {}.",
                        *entity, other, name),
            location_of(name, catalogue));
  }
}

// --- Serving schema types ------------------------------------------------------------------------

namespace {

const std::unordered_set<std::string> kServingExactTypes = {
    "bigint", "int64",   "integer", "int",   "int32",     "tinyint", "int8",    "smallint",
    "int16",  "double",  "float64", "float", "float32",   "decimal", "varchar", "string",
    "text",   "boolean", "bool",    "date",  "timestamp", "json"};
// Compiled on first use: a process that checks no serving type (most never do) does not pay for
// them at start.
const std::regex& serving_decimal() {
  static const std::regex re(R"(^decimal\(\s*(\d+)\s*,\s*(-?\d+)\s*\)$)");
  return re;
}
const std::regex& serving_timestamp() {
  static const std::regex re(R"(^timestamp\(\s*(\d+)\s*\)$)");
  return re;
}
constexpr std::string_view kServingHint =
    "Cast or rewrite INPUT()/selected features to a supported type before PREPARED_STATEMENT(). "
    "INTERVAL, BITSTRING, BINARY, and geo types are not supported for prepared statements.";

struct BracketForm {
  std::string_view open, close, prefix;
};
constexpr BracketForm kCollectionForms[] = {
    {"<", ">", "array"}, {"(", ")", "array"}, {"<", ">", "list"}, {"(", ")", "list"}};
constexpr BracketForm kRecordForms[] = {
    {"<", ">", "row"}, {"(", ")", "row"}, {"<", ">", "struct"}, {"(", ")", "struct"}};

// A number of digits compared with a bound, whatever its length.
bool digits_between(const std::string& digits, unsigned low, unsigned high) {
  std::size_t i = digits.find_first_not_of('0');
  if (i == std::string::npos)
    return low == 0;
  const std::string significant = digits.substr(i);
  if (significant.size() > 3)
    return false;
  const unsigned v = static_cast<unsigned>(std::stoul(significant));
  return v >= low && v <= high;
}

std::optional<std::string> body_of(const std::string& text, const BracketForm& form) {
  const std::size_t head = form.prefix.size() + form.open.size();
  if (text.size() < head + form.close.size() || !text.starts_with(form.prefix) ||
      text.compare(form.prefix.size(), form.open.size(), form.open) != 0 ||
      !text.ends_with(form.close))
    return std::nullopt;
  return text.substr(head, text.size() - head - form.close.size());
}

// Recursion stays within what any thread's stack holds: deeper types are refused.
constexpr int kMaxServingTypeDepth = 64;

bool serving_type(std::string_view data_type, int depth) {
  if (depth > kMaxServingTypeDepth)
    return false;
  const std::string normalized = value::str_strip(value::str_lower(data_type));
  if (kServingExactTypes.contains(normalized))
    return true;
  std::smatch m;
  if (std::regex_match(normalized, m, serving_decimal()))
    return digits_between(m[1].str(), 1, 38);
  if (std::regex_match(normalized, m, serving_timestamp()))
    return digits_between(m[1].str(), 0, 9);
  for (const auto& form : kCollectionForms)
    if (auto body = body_of(normalized, form)) {
      const std::string inner = value::str_strip(*body);
      return !inner.empty() && serving_type(inner, depth + 1);
    }
  for (const auto& form : kRecordForms)
    if (auto body = body_of(normalized, form)) {
      const std::string inner = value::str_strip(*body);
      if (inner.empty())
        return true;
      const auto fields = _split_serving_type_args(inner);
      if (!fields)
        return false;
      for (const auto& field : *fields) {
        const auto ws = std::find_if(field.begin(), field.end(), [](char c) {
          return std::isspace(static_cast<unsigned char>(c));
        });
        if (ws == field.end())
          return false;
        const auto rest = std::find_if_not(
            ws, field.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
        const std::string type(rest, field.end());
        if (type.empty() || !serving_type(type, depth + 1))
          return false;
      }
      return true;
    }
  return false;
}

} // namespace

bool is_serving_prepared_statement_schema_type(std::string_view data_type) {
  return serving_type(data_type, 0);
}

std::optional<std::vector<std::string>> _split_serving_type_args(std::string_view args) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  long angle = 0, paren = 0;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (c == '<')
      ++angle;
    else if (c == '>' && --angle < 0)
      return std::nullopt;
    else if (c == '(')
      ++paren;
    else if (c == ')' && --paren < 0)
      return std::nullopt;
    else if (c == ',' && angle == 0 && paren == 0) {
      parts.push_back(value::str_strip(args.substr(start, i - start)));
      start = i + 1;
    }
  }
  parts.push_back(value::str_strip(args.substr(start)));
  if (angle != 0 || paren != 0)
    return std::nullopt;
  for (const auto& p : parts)
    if (p.empty())
      return std::nullopt;
  return parts;
}

void _validate_serving_prepared_statement_schema_types(
    const FeatureName& feature_name, LocalFeatures& local_features,
    const std::vector<std::pair<std::string, ServingColumns>>& input_schema,
    const ServingColumns& output_schema) {
  std::vector<std::string> labels;
  auto tables = input_schema;
  std::stable_sort(tables.begin(), tables.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [table, columns] : tables)
    for (const auto& [column, type] : columns)
      if (!is_serving_prepared_statement_schema_type(type))
        labels.push_back(table + "." + column + ": " + type);
  for (const auto& [column, type] : output_schema)
    if (!is_serving_prepared_statement_schema_type(type))
      labels.push_back("output." + column + ": " + type);
  if (labels.empty())
    return;
  std::sort(labels.begin(), labels.end());
  const std::string message = fmt::format(
      "Prepared statement input/output schemas only accept BIGINT, INT, TINYINT, SMALLINT, "
      "DOUBLE, FLOAT, DECIMAL(p,s), VARCHAR, BOOLEAN, DATE, TIMESTAMP(p), JSON, ARRAY<T>, and "
      "ROW(...); unsupported {}: {} when defining {}.",
      labels.size() == 1 ? "type" : "types", fmt::join(labels, "; "),
      translator::feature_label(feature_name, &local_features));
  throw UserException("PREPARED-STATEMENT-UNSUPPORTED-SCHEMA-TYPE", message,
                      location_of(feature_name, local_features),
                      Value::dict({{Value("hint"), Value(std::string(kServingHint))}}));
}

// --- Check queries of special features --------------------------------------------------------

namespace {

orchestrator::QueryRequest nested(std::string text, LanguageEnum language, SqlEmitter emitter,
                                  std::string reference) {
  orchestrator::QueryRequest r;
  r.query = std::move(text);
  r.language = language;
  r.emitter = emitter;
  r.debug = "off";
  r.reference = std::move(reference);
  return r;
}

std::vector<ExprPtr> inner_exprs(const Feature& feature, std::string_view param,
                                 const LocalFeatures& local_features) {
  const ExprPtr expr = feature.param(param);
  if (!expr)
    return {};
  const datamodel::ExprList items = expr->get_inner_exprs(&local_features);
  return items ? *items : std::vector<ExprPtr>{};
}

std::string identifier_of(const Feature& feature, std::string_view param) {
  const ExprPtr expr = feature.param(param);
  if (!expr)
    throw ApplicationException("FEATURE-PARAM-MISSING",
                               feature.name + " has no parameter " + std::string(param));
  return expr->get_value_identifier().value_or(expr->get_value_str());
}

// The replacements of a variant with their Quelm types. A replacement that names a feature is
// looked up as every listed feature is; a literal (VARIANT(c REPLACING a WITH 5)) names no
// feature and brings its own type, one entry per position, since the check needs one typed input
// for each. An expression (WITH (-5), WITH a + 1) is an unnamed feature of the batch, which only
// the batch's catalogue knows: its type is read there.
NameTypes replacement_details(const std::vector<ExprPtr>& items, LocalFeatures& local_features) {
  NameTypes out;
  for (const auto& expr : items) {
    if (const std::optional<std::string> name =
            expr ? expr->get_value_feature_name() : std::nullopt;
        name && name->starts_with("UNNAMED") && local_features.contains(*name)) {
      const datamodel::TypePtr type = registry::get_feature_type(*name, local_features);
      if (!type || type->is_unknown())
        throw UserException("VARIANT-REPLACEMENT-TYPE-UNKNOWN",
                            "A replacement of a persisted VARIANT has no type.");
      out.emplace_back(*name, quelm_type(type));
      continue;
    }
    if (!expr || expr->get_value_feature_name()) {
      for (auto& entry : list_details_from_list_exprs({expr}))
        if (std::none_of(out.begin(), out.end(),
                         [&](const auto& p) { return p.first == entry.first; }))
          out.push_back(std::move(entry));
      continue;
    }
    const datamodel::TypePtr type = expr->get_type(nullptr);
    if (!type)
      throw UserException("VARIANT-REPLACEMENT-TYPE-UNKNOWN",
                          "The replacement " + expr->get_value_str() +
                              " of a persisted VARIANT has no type.");
    out.emplace_back(expr->get_value_str(), quelm_type(type));
  }
  return out;
}

// A stored MACRO or VARIANT is checked by compiling a query of its own over its features. A
// failure of that query is the user's error in the definition: it is raised with its own code,
// message and hint at the definition, never with the text or the places of the query the user
// did not write. A failure of the check's preparation without a place is placed there too.
[[noreturn]] void raise_check_failure(const UserException& e, const Feature& feature,
                                      LocalFeatures& local_features) {
  if (e.code != "INTERNAL-NESTED-QUERY-FAILED" && e.location && !e.location->empty())
    throw e;
  std::vector<datamodel::Location> at =
      datamodel::feature_name_to_location(feature.name, local_features);
  if (e.code != "INTERNAL-NESTED-QUERY-FAILED")
    throw UserException(e.code, e.message,
                        at.empty() ? shared::Locations() : shared::make_locations(std::move(at)),
                        e.extensions);
  if (auto cause = nested_cause(e, std::move(at)))
    throw *cause;
  throw e;
}

bool availability_code(const std::string& code) {
  return code == "FUNCTION-NOT-AVAILABLE" || code == "UE/FUNCTION-NOT-AVAILABLE" ||
         code.starts_with("FUNCTION-NOT-AVAILABLE_") ||
         code.starts_with("UE/FUNCTION-NOT-AVAILABLE_");
}

bool inline_term(const std::string& name) {
  return name.starts_with("UNNAMED_FEATURE_") || name.starts_with("UNNAMED_FIELD_") ||
         name.starts_with("UNNAMED_UNNAMED_");
}

std::vector<std::string> formulas_of(const std::vector<FeatureName>& items,
                                     const LocalFeatures& local_features) {
  LocalFeaturesPtr specific = local_features.clone();
  specific->set_language(LanguageEnum::QUELM);
  specific->set_emitter(SqlEmitter::JINJA);
  specific->set_final_nodes(items);
  specific->refresh();
  const auto formulas = translator::create_formula(items, *specific);
  std::vector<std::string> out;
  for (const FeatureName& name : items) {
    const std::string* formula = formulas.find(name);
    if (!formula || formula->starts_with("ERROR_COMPUTING_FORMULA"))
      throw ApplicationException("VARIANT-CHECK-WITH-ITEM-FORMULA",
                                 "no formula for the term " + name + " of a check query");
    out.push_back(*formula);
  }
  return out;
}

// A base written inline (VARIANT((a + 1) REPLACING ...)) has no name a query can read: the check
// query writes it inline again, as the user did.
std::string check_base(const std::string& base, const LocalFeatures& local_features) {
  if (!inline_term(base) || !local_features.contains(base))
    return translator::quelm_feature_name_text(base);
  return "(" + formulas_of({base}, local_features).front() + ")";
}

// A WITH item of the creation is stored with each feature that reads it, never on its own: the
// check query, which reads what it builds on from the registry, defines again the WITH items its
// base reaches (through the terms written inline in them), each after the items it reads, so
// that a base written as a WITH item is checked as the request compiles it.
std::string with_items_read_by(const std::string& base, const LocalFeatures& local_features) {
  std::vector<FeatureName> items;
  std::set<std::string> seen;
  // Iterative post-order: a name is written once everything it reads is.
  std::vector<std::pair<std::string, bool>> pending = {{base, false}};
  while (!pending.empty()) {
    auto [name, expanded] = std::move(pending.back());
    pending.pop_back();
    if (expanded) {
      if (!inline_term(name))
        items.push_back(name);
      continue;
    }
    if (!name.starts_with("UNNAMED") || !local_features.contains(name) || !seen.insert(name).second)
      continue;
    pending.emplace_back(name, true);
    for (auto& dep : translator::compute_direct_dependencies(name, local_features))
      pending.emplace_back(std::move(dep), false);
  }
  if (items.empty())
    return "";
  const std::vector<std::string> formulas = formulas_of(items, local_features);
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i)
    out +=
        fmt::format("    {} := {},\n", translator::quelm_feature_name_text(items[i]), formulas[i]);
  return out;
}

} // namespace

std::string variant_check_query(const FeatureName& name, const std::string& base,
                                const NameTypes& origins, const NameTypes& replacements,
                                const std::string& definitions) {
  std::vector<std::string> checks, origin_names, bindings;
  std::string with = definitions;
  for (std::size_t i = 0; i < replacements.size(); ++i) {
    const std::string check = fmt::format("VARIANT_CHECK_REPL_{}", i);
    with += fmt::format("    {} := INPUT({}),\n", check, replacements[i].second);
    checks.push_back(check);
    bindings.push_back(fmt::format("{} := BIND_VALUE(NULL({}))", check, replacements[i].second));
  }
  // The names are the user's: each is written as it reads back (quoted where its namespace
  // needs it).
  for (const auto& [origin, type] : origins)
    origin_names.push_back(translator::quelm_feature_name_text(origin));
  const std::string written = translator::quelm_feature_name_text(name);
  return fmt::format("WITH\n{}    {} := VARIANT({} REPLACING {} WITH {})\nSELECT\n    {}\nFOR\n    "
                     "{}\n",
                     with, written, base, fmt::join(origin_names, ", "), fmt::join(checks, ", "),
                     written, fmt::join(bindings, ",\n    "));
}

std::string macro_check_query(const FeatureName& name, const std::string& base,
                              const NameTypes& inputs, const std::set<std::string>& computed,
                              const std::string& definitions) {
  std::string with = definitions;
  std::vector<std::string> names;
  for (const auto& [input, type] : inputs) {
    const std::string written = translator::quelm_feature_name_text(input);
    if (!computed.contains(input))
      with += fmt::format("    {} := BIND_VALUE(NULL({})),\n", written, type);
    names.push_back(written);
  }
  return fmt::format("WITH\n{}    {} := MACRO({} USING {})\nSELECT\n    \"{}\"({})\n", with,
                     translator::quelm_feature_name_text(name), base, fmt::join(names, ", "), name,
                     fmt::join(names, ", "));
}

Value generate_additional_data_for_variant(const FeatureName& feature_name,
                                           LocalFeatures& local_features) {
  const FeaturePtr feature = registry::get_feature(feature_name, local_features);
  const std::string base = identifier_of(*feature, "base");
  Value response;
  try {
    const NameTypes origins =
        list_details_from_list_exprs(inner_exprs(*feature, "origin", local_features));
    const NameTypes replacements =
        replacement_details(inner_exprs(*feature, "replacement", local_features), local_features);
    const std::string text =
        variant_check_query(feature->name, check_base(base, local_features), origins, replacements,
                            with_items_read_by(base, local_features));
    try {
      response = orchestrator::safe_query_tv_helper(
          nested(text, LanguageEnum::DUCKDB, SqlEmitter::JINJA, "persistence_variant"));
    } catch (const UserException& e) {
      if (!availability_code(e.code))
        throw;
      response = orchestrator::safe_query_tv_helper(nested(
          text, LanguageEnum::DATAFUSION, SqlEmitter::SQLGLOT, "persistence_variant_serving"));
    }
  } catch (const UserException& e) {
    raise_check_failure(e, *feature, local_features);
  }
  return Value::dict({{Value("response"), response}});
}

Value generate_additional_data_for_macro(const FeatureName& feature_name,
                                         LocalFeatures& local_features) {
  const FeaturePtr feature = registry::get_feature(feature_name, local_features);
  const std::string base = identifier_of(*feature, "base");
  Value response;
  try {
    const NameTypes inputs =
        list_details_from_list_exprs(inner_exprs(*feature, "inputs", local_features));
    std::set<std::string> computed;
    for (const auto& [input, type] : inputs)
      if (registry::get_feature_function(input, local_features) != "INPUT")
        computed.insert(input);
    response = orchestrator::safe_query_tv_helper(
        nested(macro_check_query(feature->name, check_base(base, local_features), inputs, computed,
                                 with_items_read_by(base, local_features)),
               LanguageEnum::DUCKDB, SqlEmitter::JINJA, "persistence_macro"));
  } catch (const UserException& e) {
    raise_check_failure(e, *feature, local_features);
  }
  return Value::dict({{Value("response"), response}});
}

Value generate_additional_data_for_prepared_statement(const FeatureName& feature_name,
                                                      LocalFeatures& local_features) {
  const FeaturePtr feature = registry::get_feature(feature_name, local_features);
  const std::string rewrite_id = value::str_upper(hash_str(feature->name));
  auto column_name = [&](const std::string& input) {
    return last_segment(input) + "_" + rewrite_id;
  };
  const std::string base = identifier_of(*feature, "base");
  std::vector<std::string> inputs, positions;
  if (const ExprPtr e = feature->param("inputs"))
    for (const Value& v : e->get_inner_values(&local_features).iterate())
      inputs.push_back(v.is_str() ? v.as_str() : v.str());
  if (const ExprPtr e = feature->param("positions"))
    for (const Value& v : e->get_inner_values(&local_features).iterate())
      positions.push_back(v.is_str() ? v.as_str() : v.str());
  translator::check_prepared_statement_inputs(feature->name, inputs, local_features, true);
  Value logging_level;
  if (const ExprPtr e = feature->param("logging_level"); e && e->is_not_empty())
    logging_level = Value(e->get_value_identifier().value_or(e->get_value_str()));
  std::vector<std::pair<std::string, std::vector<std::string>>> groups;
  for (std::size_t i = 0; i < std::min(inputs.size(), positions.size()); ++i) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const auto& g) { return g.first == positions[i]; });
    if (it == groups.end())
      groups.push_back({positions[i], {inputs[i]}});
    else
      it->second.push_back(inputs[i]);
  }
  NameTypes input_types;
  for (const auto& input : inputs)
    if (std::none_of(input_types.begin(), input_types.end(),
                     [&](const auto& p) { return p.first == input; }))
      input_types.emplace_back(input,
                               quelm_type(registry::get_feature_type(input, local_features)));
  // The statement over its input tables: every input selected, then the base under the
  // statement's name; each position's inputs bound to the columns of INPUT_TABLE_<position>.
  // The names are the user's: each is written as it reads back (quoted where its namespace needs
  // it).
  std::string text = "SELECT\n";
  for (const auto& input : inputs)
    text += "    " + translator::quelm_feature_name_text(input) + ",\n";
  text += "    " + translator::quelm_feature_name_text(base) + " AS " +
          translator::quelm_feature_name_text(feature->name) + "\nFOR" +
          (groups.size() > 1 ? " CROSS" : "") + "\n";
  std::vector<std::string> bindings;
  for (const auto& [position, names] : groups) {
    std::vector<std::string> columns, targets;
    for (const auto& n : names) {
      columns.push_back("\"" + column_name(n) + "\" AS " +
                        translator::quelm_identifier_to_flexible_sql(n, LanguageEnum::DATAFUSION));
      targets.push_back(translator::quelm_feature_name_text(n));
    }
    const std::string target =
        targets.size() > 1 ? fmt::format("({})", fmt::join(targets, ", ")) : targets.front();
    bindings.push_back(fmt::format("    {} := BIND_SQL(SELECT {} FROM INPUT_TABLE_{})", target,
                                   fmt::join(columns, ", "), position));
  }
  text += fmt::format("{}\n", fmt::join(bindings, ",\n"));
  const Value response = orchestrator::safe_query_tv_helper(nested(
      text, LanguageEnum::DATAFUSION, SqlEmitter::SQLGLOT, "persistence_prepared_statement"));
  auto normalize = [](const Value& type) {
    if (type.is_none())
      throw ApplicationException("SCHEMA-TYPES-SHOULD-NOT-BE-NONE",
                                 "data_type is None for input_schema or output_schema");
    const std::string t = type.is_str() ? type.as_str() : type.str();
    return value::str_strip(value::str_lower(t.substr(0, t.find('#'))));
  };
  std::vector<std::pair<std::string, ServingColumns>> input_schema;
  for (const auto& [position, names] : groups) {
    ServingColumns columns;
    for (const auto& n : names) {
      auto it = std::find_if(input_types.begin(), input_types.end(),
                             [&](const auto& p) { return p.first == n; });
      columns.emplace_back(value::str_lower(column_name(n)), normalize(Value(it->second)));
    }
    input_schema.emplace_back("input_table_" + position, std::move(columns));
  }
  const Value details = orchestrator::get_details_from_response(response);
  const Value* sql = details.is_dict() ? details.as_dict().find("query_sql") : nullptr;
  const Value* outputs = details.is_dict() ? details.as_dict().find("query_outputs") : nullptr;
  if (!sql || !outputs)
    throw value::KeyError(sql ? "'query_outputs'" : "'query_sql'");
  ServingColumns output_schema;
  for (const Value& item : outputs->iterate()) {
    const Value::List pair = item.iterate();
    output_schema.emplace_back(value::str_lower(pair.at(0).str()), normalize(pair.at(1)));
  }
  const std::string query_sql =
      postprocess_query_sql(LanguageEnum::DATAFUSION, sql->str(), SqlEmitter::SQLGLOT);
  _validate_serving_prepared_statement_schema_types(feature->name, local_features, input_schema,
                                                    output_schema);
  auto pairs = [](const ServingColumns& columns) {
    Value::List out;
    for (const auto& [name, type] : columns)
      out.push_back(Value::tuple({Value(name), Value(type)}));
    return Value::list(std::move(out));
  };
  Value inputs_value = Value::dict();
  for (const auto& [table, columns] : input_schema)
    inputs_value.as_dict().set(Value(table), pairs(columns));
  return Value::dict({{Value("prepared_statement_details"),
                       Value::dict({{Value("query_quelm"), Value(text)},
                                    {Value("query_sql"), Value(query_sql)},
                                    {Value("input_schema"), inputs_value},
                                    {Value("output_schema"), pairs(output_schema)},
                                    {Value("logging_level"), logging_level}})}});
}

Value generate_additional_data_for_sources(const FeatureName& feature_name,
                                           LocalFeatures& local_features) {
  std::string dynamic_query;
  {
    auto skip = shared::skip_function_availability();
    LocalFeaturesPtr clone = local_features.clone();
    clone->set_compilation_target(LanguageEnum::DUCKDB, SqlEmitter::JINJA);
    datamodel::QueryAttributesFields fields;
    fields.select = datamodel::feature_names_to_expr({feature_name});
    translator::FetchSqlQueryArgs args;
    args.query_attributes = std::make_shared<datamodel::QueryAttributes>(std::move(fields));
    args.local_features_specific = clone;
    args.language = LanguageEnum::DUCKDB;
    args.reference = "data_for_sources";
    dynamic_query = translator::fetch_sql_query(args).query;
  }
  try {
    const Value results = query_duckdb(dynamic_query);
    const Value::List rows = results.iterate();
    const Value* v =
        rows.size() == 1 && rows[0].is_dict() ? rows[0].as_dict().find(feature_name) : nullptr;
    if (!v || !v->truthy())
      throw ApplicationException("DYNAMIC-QUERY-FAILED-SOURCES", "Number of lines is not 1");
    return Value::dict({{Value("config_as_json"), *v}});
  } catch (const std::exception& e) {
    logger().error("Dynamic query for source feature failed",
                   {{"feature_name", Value(feature_name)},
                    {"exc_info", Value(true)},
                    {"exception", Value(std::string(e.what()))}});
    std::throw_with_nested(ApplicationException(
        "DYNAMIC-QUERY-FAILED-SOURCES",
        "Failed to retrieve configuration for source feature '" + feature_name + "'."));
  }
}

// --- Preparation of persisted features ---------------------------------------------------------

namespace {

void prepare_catalogue(LocalFeatures& lf, LanguageEnum language, std::vector<FeatureName> finals) {
  lf.set_language(language);
  lf.set_emitter(SqlEmitter::JINJA);
  lf.set_final_nodes(std::move(finals));
  lf.refresh();
}

// The UDF a feature calls as its function, when the function is a feature (a UDF of the request
// or of the registry) rather than one of the catalogue's.
std::optional<std::string> called_udf(const Feature& feature, LocalFeatures& lf) {
  // A stored feature's name has a namespace: a catalogue function's name has none.
  if (!feature.function || feature.function->find('.') == std::string::npos)
    return std::nullopt;
  const FeaturePtr udf = lf.contains(*feature.function)
                             ? lf.get(*feature.function)
                             : registry::get_feature_or_none(*feature.function, lf);
  if (!udf || udf->function != "UDF")
    return std::nullopt;
  return udf->name;
}

// What a stored feature reads, each name with its depth: its dependencies at every depth, and
// what the ON texts of the EXTEND and RELATED forms and the IMPORT lists and queries of the
// TRANSFORMs among them name, with what those read. A drop of a feature that only an ON text, a
// FEATURE 'name' import or a TRANSFORM's query reads is then refused as for any other read feature,
// and SHOW CREATE defines it too.
datamodel::OrderedMap<std::int64_t> stored_dependencies(const FeatureName& name,
                                                        LocalFeatures& lf) {
  datamodel::OrderedMap<std::int64_t> out =
      translator::compute_recursive_dependencies({name}, lf).dependencies;
  std::vector<std::pair<FeatureName, std::int64_t>> pending = {{name, 0}};
  for (const auto& [dep, depth] : out)
    pending.emplace_back(dep, depth);
  for (std::size_t i = 0; i < pending.size(); ++i) {
    const auto [reader, depth] = pending[i];
    const FeaturePtr feature = lf.contains(reader) ? lf.get(reader) : nullptr;
    if (!feature)
      continue;
    std::vector<FeatureName> reads = translator::on_condition_reads(*feature, lf);
    // A call of a UDF the request defines, written by the UDF's full name, is read as a call of
    // that function: the UDF is named by the call, through no edge of the catalogue.
    if (const std::optional<std::string> udf = called_udf(*feature, lf))
      reads.push_back(*udf);
    for (auto& imported : translator::transform_import_reads(*feature, lf))
      reads.push_back(std::move(imported));
    for (auto& queried : translator::transform_query_reads(*feature, lf))
      reads.push_back(std::move(queried));
    for (const FeatureName& read : reads) {
      if (read == name || out.contains(read))
        continue;
      out.set(read, depth + 1);
      pending.emplace_back(read, depth + 1);
      // A feature only the registry holds (a TRANSFORM's query reads it by name, and no edge of
      // the catalogue leads to it) brings what it was stored with: its reads at every depth, as
      // any other read feature brings them.
      datamodel::OrderedMap<std::int64_t> further_reads;
      if (lf.contains(read))
        further_reads = translator::compute_recursive_dependencies({read}, lf).dependencies;
      else if (const FeaturePtr stored = registry::get_feature_or_none(read, lf);
               stored && stored->dependencies)
        further_reads = *stored->dependencies;
      for (const auto& [further, more] : further_reads)
        if (further != name && !out.contains(further)) {
          out.set(further, depth + 1 + more);
          pending.emplace_back(further, depth + 1 + more);
        }
    }
  }
  return out;
}

// The key of an EXTEND VIA ... BIND TO must be of the bound feature's type, as a request that
// writes the EXTEND is told: a batch is refused for it at the defining feature, rather than store
// a feature that no request can select.
void _validate_extend_binding_keys_for_persistence(const FeatureMap& prepared, LocalFeatures& obj) {
  for (const auto& [name, feature] : prepared.items()) {
    if (!feature || feature->function != "EXTEND")
      continue;
    const datamodel::ExprPtr base = feature->param("base");
    if (!base || !base->is_identifier())
      continue;
    translator::ExtendBindingKeyTypes keys{
        .base_type = registry::get_feature_type(*base->get_value_identifier(), obj),
        .extend_feature_names = {name}};
    for (const auto* param : {"binding_fields", "binding_features"})
      if (const datamodel::ExprPtr listed = feature->param(param); listed && listed->is_not_empty())
        for (auto items = listed->get_inner_exprs(&obj); const auto& item : *items)
          (std::string_view(param) == "binding_fields" ? keys.bound_fields : keys.bound_features)
              .push_back(std::string_view(param) == "binding_fields"
                             ? value::str_upper(item->get_value_str())
                             : item->get_value_str());
    translator::_validate_extend_binding_key_types(keys, obj);
  }
}

LocalFeaturesPtr prepare_features_to_persist(const FeatureMap& features_to_persist,
                                             LanguageEnum language,
                                             registry::SQLAlchemyRegistryStore& store,
                                             const FeatureMap& independently,
                                             const std::optional<std::string>& vmps_mode,
                                             std::function<void()>& check_after_persist,
                                             const Value& const_values) {
  const auto obj_owner = std::make_shared<LocalFeatures>(features_to_persist);
  LocalFeatures& obj = *obj_owner;
  prepare_catalogue(obj, language, features_to_persist.keys());
  // Persisted features the batch builds on are compiled with it: their definitions and types come
  // from the registry.
  translator::_preload_registry_dependencies_for_fetch(obj, features_to_persist.keys());
  // A name the batch reads that neither it nor the registry defines is told as missing, as a
  // selection tells it, before the types of the features that read it are inferred (which would
  // report the operation over an unknown type instead).
  for (const auto& name : translator::get_upstream_dependencies(features_to_persist.keys(), obj))
    if (!name.starts_with("UNNAMED") && !obj.contains(name) && !registry::is_feature(name, obj)) {
      // A CONST of the request is no feature to store: told as a constant read as a feature.
      if (const_values.is_dict() && const_values.truthy()) {
        LocalFeatures with_constants(features_to_persist);
        with_constants.set_const_values(const_values);
        registry::raise_if_const_used_as_feature(name, with_constants);
      }
      registry::get_feature(name, obj);
    }
  obj.prime_transform_output_types();
  obj.prepare_query();

  FeatureMap prepared;
  for (const auto& name : features_to_persist.keys())
    if (obj.contains(name))
      prepared.set(name, obj.get(name));
  _validate_unique_entity_inputs_for_persistence(prepared, store);
  _validate_extend_binding_keys_for_persistence(prepared, obj);

  translator::QueryDagBuildOptions o;
  o.pipeline_mode = translator::PipelineMode::PERSISTENCE;
  o.stage = "persistence";
  o.lightweight = true;
  const auto graph = translator::QueryDag::from_local_features(obj, o);
  for (const auto& issue : graph->persistence_validation()) {
    Value warning = Value::dict({{Value("code"), Value(issue.code)},
                                 {Value("message"), Value(issue.message)},
                                 {Value("feature"), Value(issue.feature_name)},
                                 {Value("severity"), Value(issue.severity)}});
    // Told where the feature is written, as a selection's warnings are.
    if (const auto at = datamodel::feature_name_to_location(issue.feature_name, obj); !at.empty())
      warning.as_dict().set(Value("location"), location_list(at));
    shared::add_output_warning(std::move(warning));
  }

  FeatureMap kept;
  for (const auto& [name, feature] : obj.iter_all())
    if (feature && is_persistent(*feature))
      kept.set(name, feature);
  auto show = std::make_shared<LocalFeatures>(kept);
  std::vector<FeatureName> feature_names;
  for (const auto& name : features_to_persist.keys())
    if (!name.starts_with("UNNAMED"))
      feature_names.push_back(name);
  prepare_catalogue(*show, language, feature_names);

  LocalFeaturesPtr specific = show->clone();
  prepare_catalogue(*specific, language, feature_names);
  for (const auto& [name, formula] : translator::create_formula(feature_names, *specific))
    if (FeaturePtr f = show->get(name))
      f->formula = parser::remove_enclosing_parentheses(parser::collapse_redundant_parens(formula));

  for (const auto& [name, feature] : show->iter_full_closure()) {
    if (!feature || !feature->function || !kSourceFunctions.contains(*feature->function))
      continue;
    const Value data = generate_additional_data_for_sources(name, obj);
    if (FeaturePtr f = show->get(name)) {
      if (!f->computed_properties.is_dict())
        f->computed_properties = Value::dict();
      f->computed_properties.as_dict().set(Value("config_as_json"),
                                           data.as_dict().get(Value("config_as_json")));
    }
  }

  if (independently.size() == 1 && vmps_mode) {
    const FeatureName name = independently.keys().front();
    FeaturePtr target = show->get(name);
    if (*vmps_mode == "VARIANT" || *vmps_mode == "MACRO") {
      // The check compiles a query of its own, which reads what it builds on from the registry:
      // where the batch defines other features, the check runs once the batch is written in the
      // open transaction, and its failure leaves nothing written.
      auto check = [obj_owner, name, variant = *vmps_mode == "VARIANT"] {
        if (variant)
          generate_additional_data_for_variant(name, *obj_owner);
        else
          generate_additional_data_for_macro(name, *obj_owner);
      };
      const bool batch_defines_more = std::any_of(
          features_to_persist.begin(), features_to_persist.end(), [&](const auto& entry) {
            return entry.first != name && !entry.first.starts_with("UNNAMED");
          });
      if (batch_defines_more)
        check_after_persist = check;
      else
        check();
      if (target)
        target->computed_properties = Value::dict();
    } else if (*vmps_mode == "PREPARED_STATEMENT") {
      const Value data = generate_additional_data_for_prepared_statement(name, obj);
      if (target) {
        if (!target->computed_properties.is_dict())
          target->computed_properties = Value::dict();
        target->computed_properties.as_dict().set(
            Value("prepared_statement_details"),
            data.as_dict().get(Value("prepared_statement_details"), Value::dict()));
      }
    }
  }

  for (const auto& [name, feature] : show->iter_full_closure())
    if (feature && !feature->id)
      feature->id = name_based_id(name);

  for (const auto& [name, feature] : show->iter_all()) {
    if (!feature || name.starts_with("UNNAMED") || !is_persistent(*feature))
      continue;
    datamodel::OrderedMap<std::int64_t> merged;
    // What the definition refers to, with the depth of each name, is what a later request loads
    // from the registry with the feature.
    if (!feature->dependencies || feature->dependencies->empty())
      feature->dependencies = stored_dependencies(name, obj);
    if (feature->dependencies)
      for (const auto& [dep, layer] : *feature->dependencies)
        merged.set(dep, layer);
    if (feature->dependencies_full.is_dict())
      for (const auto& [dep, layer] : feature->dependencies_full.as_dict().entries()) {
        const std::string dep_name = dep.str();
        if (dep_name.starts_with("UNNAMED") || merged.contains(dep_name))
          continue;
        merged.set(dep_name, layer.is_int() ? layer.as_int() : 0);
      }
    feature->dependencies = std::move(merged);
  }
  return show;
}

// A replaced feature may read other features than before: the stored features that read it,
// outside the batch, get their dependency maps written again from their definitions, so that a
// drop is refused for what they read now, not for what the old definition read.
void refresh_dependencies_of_readers(const FeatureResults& persisted, LocalFeatures& batch,
                                     LanguageEnum language,
                                     registry::SQLAlchemyRegistryStore& store) {
  std::vector<std::string> replaced;
  for (const auto& [name, outcome] : persisted)
    if (outcome.first == registry::STATUS_REPLACED)
      replaced.push_back(name);
  if (replaced.empty())
    return;
  // The readers of all of them in one pass over the registry: a pass per replaced feature would
  // make a large replacement quadratic.
  std::vector<FeatureName> readers;
  for (auto& reader : store.get_downstream_of_any(replaced))
    if (!batch.contains(reader))
      readers.push_back(std::move(reader));
  for (const auto& reader : readers) {
    LocalFeatures lf;
    prepare_catalogue(lf, language, {reader});
    translator::_preload_registry_dependencies_for_fetch(lf, {reader});
    if (!lf.contains(reader))
      continue;
    store.refresh_dependencies(reader, stored_dependencies(reader, lf));
    // The serving query of a stored statement is compiled when it is created: compiled again
    // over what it now reads, else the serving runtime answers with the replaced definition.
    if (registry::get_feature(reader, lf)->function == "PREPARED_STATEMENT")
      store.refresh_computed_property(reader, "prepared_statement_details",
                                      generate_additional_data_for_prepared_statement(reader, lf)
                                          .as_dict()
                                          .get(Value("prepared_statement_details"), Value::dict()));
  }
}

} // namespace

// --- Result rows ---------------------------------------------------------------------------------

namespace {

// Where a DROP or ALTER FEATURES statement writes its selection, or nothing.
std::vector<datamodel::Location> selection_at(const parser::AntlrAction& a) {
  return datamodel::locations_from_dicts(a.get("features_expression_locations"));
}

// What is told of a selection (that it selects nothing), at the selection.
Value selection_warning(const parser::AntlrAction& a, std::string_view code,
                        const std::string& message) {
  Value warning = Value::dict({{Value("code"), Value(code)}, {Value("message"), Value(message)}});
  if (const std::vector<datamodel::Location> at = selection_at(a); !at.empty())
    warning.as_dict().set(Value("location"), location_list(at));
  return warning;
}

// A name with one part quoted names no feature: it is refused with the reason where the statement
// writes it, not as a feature that does not exist.
void refuse_quoted_name_part(const std::string& name, const Value& locations) {
  if (has_quoted_name_part(name))
    throw invalid_feature_name_error(name, datamodel::locations_from_dicts(locations));
}

// The name of a DROP FEATURE of one name, from its selection `*(FEATURE [IF EXISTS] name)`, as
// the parse reads a name.
std::string single_dropped_name(std::string_view expression) {
  if (!expression.starts_with("*(FEATURE") || !expression.ends_with(")"))
    return {};
  std::string_view rest = expression.substr(9, expression.size() - 10);
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const auto trim = [&] {
    while (!rest.empty() && blank(rest.front()))
      rest.remove_prefix(1);
    while (!rest.empty() && blank(rest.back()))
      rest.remove_suffix(1);
  };
  trim();
  for (const std::string_view word : {"IF", "EXISTS", "POSSIBLE"})
    if (rest.starts_with(word) && rest.size() > word.size() && blank(rest[word.size()])) {
      rest.remove_prefix(word.size());
      trim();
    }
  // As the parse reads a name: a whole quoted one without its quotes.
  return parser::remove_quotes(rest);
}

// The names a DROP or ALTER FEATURES selection stands for. The selection is read by a SHOW of the
// same clause: a failure there (a condition that is no truth value, a feature its condition names
// that the registry lacks) is the user's error in the selection, raised with its own code and
// message where the statement writes it, not as a failure of that SHOW.
std::vector<std::string> selected_feature_names(const parser::AntlrAction& a) {
  const std::string expression = a.get("features_expression").str();
  try {
    return feature_expressions_to_feature_names({expression});
  } catch (const UserException& e) {
    std::vector<datamodel::Location> at = selection_at(a);
    // The SHOW reads the clause as written after "SHOW " (five characters), where the statement
    // has it after its own keyword: a place inside the clause moves by the difference.
    if (expression.starts_with("*(") && !expression.starts_with("*(IN "))
      place_inside_clause(at, e, 0);
    if (auto cause = nested_cause(e, std::move(at)))
      throw *cause;
    throw;
  }
}

// A listed name none of whose features is left: the registry lists none, or an earlier DROP of the
// script drops each (`gone`).
bool listed_name_missing(const std::string& name, const std::set<std::string>& gone) {
  const std::vector<std::string> found =
      feature_expressions_to_feature_names({"*(FEATURES " + name + ")"});
  return std::all_of(found.begin(), found.end(),
                     [&](const std::string& n) { return gone.contains(n); });
}

// A DROP or ALTER that lists names changes all of them or none: a listed name that does not
// exist, when the selection found fewer features than it lists, is refused where it is written
// before anything is written, as a feature the registry lacks. IF EXISTS changes those that exist.
void refuse_missing_listed_name(const parser::AntlrAction& a, std::size_t found,
                                std::string_view statement, std::string_view verb,
                                const std::set<std::string>& gone = {}) {
  const Value written = a.get("names_written");
  const Value locations = a.get("names_locations");
  if (truthy(a.get("if_exists")) || !written.is_list() || found >= written.items().size())
    return;
  for (std::size_t i = 0; i < written.items().size(); ++i) {
    const std::string name = written.items()[i].str();
    if (!listed_name_missing(name, gone))
      continue;
    std::vector<datamodel::Location> at;
    if (locations.is_list() && i < locations.items().size())
      at = datamodel::locations_from_dicts(locations.items()[i]);
    throw UserException("REGISTRY-FEATURE-MISSING",
                        fmt::format("Feature '{}' was not found in the registry; {} {}s none "
                                    "of the features it names when one does not exist (write IF "
                                    "EXISTS to {} those that do).",
                                    name, statement, verb, verb),
                        at.empty() ? shared::Locations() : shared::make_locations(std::move(at)));
  }
}

// A listed name that names nothing, as the request's USE reads names: under a declared alias,
// the aliased namespace's; a short name, the namespace's the USE names without an alias. The
// skipped row names the feature the statement would have changed, as the changed rows do.
std::string full_listed_name(const std::string& written) {
  const std::string upper = value::str_upper(written);
  if (upper.starts_with("_")) {
    const std::size_t dot = upper.find('.');
    const Value aliases = shared::cv_selection_use_aliases.get();
    const Value* aliased = dot != std::string::npos && aliases.is_dict()
                               ? aliases.as_dict().find(Value(upper.substr(0, dot)))
                               : nullptr;
    return aliased && aliased->is_str() ? aliased->as_str() + upper.substr(dot) : written;
  }
  const std::string use_namespace = shared::cv_selection_use_namespace.get();
  if (use_namespace.empty() || upper.starts_with("TV.") || upper.starts_with("LOCAL.") ||
      upper.find('.') != std::string::npos)
    return written;
  return use_namespace + "." + upper;
}

// The names a selection of names lists that it did not find: those IF EXISTS leaves alone,
// reported as skipped beside the features it changes.
std::vector<std::string> listed_names_not_found(const parser::AntlrAction& a, std::size_t found,
                                                const std::set<std::string>& gone = {}) {
  const Value written = a.get("names_written");
  std::vector<std::string> missing;
  if (!written.is_list() || found >= written.items().size())
    return missing;
  for (const Value& name : written.items())
    if (listed_name_missing(name.str(), gone))
      missing.push_back(full_listed_name(name.str()));
  return missing;
}

} // namespace

std::set<std::string> features_dropped_before(const parser::AntlrActions& actions,
                                              std::int64_t number) {
  std::set<std::string> out;
  const SelectionUseScope selection_use(actions);
  for (const auto& a : actions.where_type(QuelmActionType::DROP_FEATURES)) {
    if (statement_number(a) >= number || a.get("features_expression").str() == "*(FEATURES)")
      continue;
    // A selection that cannot be read is refused by the drop itself, where it is written.
    try {
      for (const auto& name : selected_feature_names(a))
        out.insert(value::str_upper(name));
    } catch (const UserException&) {
    }
  }
  return out;
}

std::string feature_ddl_result_sql(const FeatureResults& features_result, LanguageEnum language) {
  auto lit = [&](const std::string& text) {
    return "'" + translator::sanitize_static_data_in_query(Value(text), language) + "'";
  };
  std::vector<std::string> rows;
  if (language == LanguageEnum::BIGQUERY) {
    for (const auto& [name, outcome] : features_result)
      rows.push_back(fmt::format("STRUCT({} as feature_name, {} as status, {} as message)",
                                 lit(name), lit(outcome.first), lit(outcome.second)));
    return fmt::format("SELECT feature_name, status, message\nFROM UNNEST([\n{}\n])",
                       fmt::join(rows, ",\n"));
  }
  for (const auto& [name, outcome] : features_result)
    rows.push_back(fmt::format("({}, {}, {})", lit(name), lit(outcome.first), lit(outcome.second)));
  return fmt::format(
      "SELECT feature_name, status, message\nFROM (VALUES {}) AS t(feature_name, status, message)",
      fmt::join(rows, ", "));
}

void write_feature_ddl_result(const FeatureResults& persisted, const FeatureResults& altered,
                              const FeatureResults& dropped,
                              const LocalFeatures& parsed_local_features, LanguageEnum language) {
  // The registry applies a request's alterations, then its drops, then its creations: a name
  // met by several of them is reported with the outcome of the last (a feature dropped and
  // created again is there, as created).
  FeatureResults merged;
  for (const FeatureResults* map : {&altered, &dropped, &persisted})
    for (const auto& [name, outcome] : *map)
      merged.set(name, outcome);
  if (merged.empty())
    return;
  std::vector<std::pair<FeatureName, FeatureOutcome>> entries;
  for (const auto& [name, outcome] : merged)
    entries.emplace_back(name, outcome);
  auto position = [&](const FeatureName& name) -> std::int64_t {
    const FeaturePtr f =
        parsed_local_features.contains(name) ? parsed_local_features.get(name) : nullptr;
    return f && f->declaration_order ? *f->declaration_order : 999999;
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) {
    return std::make_pair(position(a.first), a.first) < std::make_pair(position(b.first), b.first);
  });
  FeatureResults features_result;
  for (auto& [name, outcome] : entries)
    features_result.set(name, outcome);
  record("features_result", outcomes_value(features_result), DebugLevel::DEBUG, false);
  record("query_sql", Value(feature_ddl_result_sql(features_result, language)), DebugLevel::INFO,
         true);
  record("query_outputs",
         Value::list({Value::tuple({Value("feature_name"), Value("VARCHAR")}),
                      Value::tuple({Value("status"), Value("VARCHAR")}),
                      Value::tuple({Value("message"), Value("VARCHAR")})}),
         DebugLevel::INFO, true);
}

// --- The action ------------------------------------------------------------------------------

namespace {

// The feature an ALTER FEATURE names, read as the request's USE declares names, as an ALTER
// FEATURES or DROP FEATURE of the same name reads it.
std::string altered_feature_name(const parser::AntlrAction& a,
                                 const parser::AntlrActions& actions) {
  return listed_feature_name(a.get("feature").str(), use_unnamed_namespace(actions),
                             use_namespace_aliases(actions));
}

// A move the store could not make stands where the ALTER FEATURE names the moved feature (the
// store's message quotes it), its cause kept beneath it.
[[noreturn]] void throw_move_refusal_where_written(const UserException& e,
                                                   const parser::AntlrActions& actions) {
  const std::size_t open = e.message.find('\'');
  const std::size_t close = open == std::string::npos ? open : e.message.find('\'', open + 1);
  const std::string name =
      close == std::string::npos ? std::string() : e.message.substr(open + 1, close - open - 1);
  std::vector<datamodel::Location> at;
  for (const auto& a : actions.where_type(QuelmActionType::ALTER_FEATURE))
    if (const Value locations = a.get("feature_locations");
        at.empty() && altered_feature_name(a, actions) == name && locations.is_list())
      at = datamodel::locations_from_dicts(locations);
  // A feature an ALTER FEATURES selects: the selection that names it.
  for (const auto& a : actions.where_type(QuelmActionType::ALTER_FEATURES))
    if (at.empty()) {
      std::vector<std::string> selected;
      try {
        selected = selected_feature_names(a);
      } catch (const std::exception&) {
        // The selection read once already; the refusal stands as the store raised it.
      }
      if (std::find(selected.begin(), selected.end(), name) != selected.end())
        at = datamodel::locations_from_dicts(a.get("features_expression_locations"));
    }
  const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
  if (at.empty() || !nested || !nested->nested_ptr())
    throw;
  UserException located(e.code, e.message, shared::make_locations(std::move(at)), e.extensions);
  try {
    nested->rethrow_nested();
  } catch (...) {
    std::throw_with_nested(located);
  }
}

// A DROP of a feature an earlier statement of the script creates: the registry carries out a
// script's drops before its creations, so the feature would stay stored.
UserException dropped_after_creation(const std::string& name, std::vector<datamodel::Location> at) {
  return UserException("DROP-FEATURES-AFTER-CREATE",
                       "Feature '" + name +
                           "' is created by an earlier statement of this script, and a script "
                           "creates after it drops: drop it before the statement that creates "
                           "it, or leave the creation out.",
                       shared::make_locations(std::move(at)));
}

// Whether a DROP FEATURES selection that names features only by their namespace (IN, FROM, a
// level) designates `name`, a feature the registry does not hold yet: the selection is read from
// the registry, which lists no feature of the script's own creations. A selection that reads
// anything else of the features (WHERE, LIKE, names) is not judged here.
bool namespace_selection_holds(const parser::AntlrAction& a, const std::string& name) {
  const std::string expression = a.get("features_expression").str();
  if (!expression.starts_with("*(") || !expression.ends_with(")"))
    return false;
  const std::string inner = expression.substr(2, expression.size() - 3);
  std::vector<std::string> namespaces;
  std::int64_t level = 1;
  if (inner.starts_with("IN ")) {
    for (std::string_view rest = std::string_view(inner).substr(3); !rest.empty();) {
      const std::size_t comma = rest.find(", ");
      namespaces.emplace_back(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
    }
  } else {
    auto parsed = parser::parse_actions("SHOW " + inner, {});
    if (parsed.is_failure())
      return false;
    const parser::AntlrActions show = parsed.unwrap();
    const auto statements = show.where_type(QuelmActionType::SHOW_ENTITIES);
    if (statements.size() != 1)
      return false;
    const parser::AntlrAction& statement = *statements.begin();
    for (const char* key : {"where", "pattern", "names"})
      if (!statement.get(key).is_none())
        return false;
    for (const char* key : {"option_all", "option_recent", "option_my"})
      if (truthy(statement.get(key)))
        return false;
    const Value from = statement.get("from_");
    const Value in = statement.get("in_");
    if (from.is_str() == in.is_str())
      return false;
    namespaces.push_back(from.is_str() ? from.as_str() : in.as_str());
    if (from.is_str()) {
      level = 99;
    } else if (const Value written = statement.get("in_level");
               !written.is_none() && !written.str().empty()) {
      const Value number = value::to_int(written);
      if (number.is_big_int())
        return false;
      level = number.as_int();
    }
  }
  const std::string upper_name = value::str_upper(name);
  for (const std::string& ns : namespaces) {
    const std::string prefix = value::str_upper(ns) + ".";
    if (!upper_name.starts_with(prefix))
      continue;
    const std::string rest = upper_name.substr(prefix.size());
    if (static_cast<std::int64_t>(std::count(rest.begin(), rest.end(), '.')) < level)
      return true;
  }
  return false;
}

} // namespace

void feature_ddl(const parser::AntlrActions& actions, const Value&, bool is_explain_only,
                 LanguageEnum language,
                 const translator::GetFeatureDetailsFromAntlrActionsOutput& details,
                 const Value& const_values) {
  static const LocalFeatures kNone;
  const LocalFeatures& parsed = details.local_features ? *details.local_features : kNone;
  // A DROP's or ALTER's selection is read by a SHOW of its own, which has no USE: the short names
  // it lists are read in the namespace this request's USE names.
  const SelectionUseScope selection_use(actions);

  // A literal operand written with a comment has a catalogue entry of its own, where the parse
  // keeps the comment for the layout: no definition names it, and it is no feature to store.
  std::set<FeatureName> referenced;
  for (const auto& [name, feature] : parsed.iter_all())
    if (feature)
      for (const auto& dependency :
           translator::compute_direct_dependencies(name, parsed, nullptr, true))
        referenced.insert(dependency);
  auto is_comment_holder = [&](const FeatureName& name, const Feature& feature) {
    return translator::is_unnamed_feature_name(name) && feature.function == "VALUE" &&
           !referenced.contains(name);
  };
  FeatureMap features_to_persist;
  for (const auto& [name, feature] : parsed.iter_all())
    if (feature && !feature->properties.is_none() && is_persistent(*feature) &&
        !is_comment_holder(name, *feature))
      features_to_persist.set(name, feature);

  // Features of a WITH block are stored as unnamed features under generated names; the other
  // persisted features follow the new names.
  std::map<FeatureName, FeatureName> rename_map;
  {
    std::set<std::string> reserved;
    for (const auto& name : features_to_persist.keys())
      reserved.insert(name);
    for (const auto& [name, feature] : features_to_persist) {
      if (feature->query_clause != shared::QueryClauseEnum::WITH)
        continue;
      std::string candidate = with_item_stored_name(name, parsed);
      if (reserved.contains(candidate))
        candidate = "UNNAMED_" + last_segment(name) + "_" + hash_str(name);
      rename_map[name] = candidate;
      reserved.insert(candidate);
    }
  }
  // A TRANSFORM's IMPORT names its features by their names, and its query reads them so: a
  // feature of the WITH block, kept under a generated name or not at all, is no import a stored
  // TRANSFORM can find again. Such a batch is refused at the TRANSFORM rather than stored
  // unreadable.
  LocalFeaturesPtr lookup;
  for (const auto& [name, feature] : features_to_persist) {
    if (!feature->param("imports"))
      continue;
    if (!lookup)
      lookup = parsed.clone();
    for (const auto& imported : translator::transform_import_features(*feature, *lookup))
      if (const FeaturePtr f = lookup->get(imported, nullptr);
          f && f->query_clause == shared::QueryClauseEnum::WITH)
        throw UserException(
            "TRANSFORM-IMPORTS-WITH-FEATURE",
            "The TRANSFORM " + name + " imports " + imported +
                ", a feature of the WITH block, which a stored creation does not keep under its "
                "name: define " +
                imported + " in the SELECT list to store it with its name.",
            location_of(name, parsed), Value::dict({{"feature_name", Value(imported)}}));
  }
  if (!rename_map.empty()) {
    FeatureMap renamed;
    for (const auto& [name, feature] : features_to_persist) {
      auto it = rename_map.find(name);
      const FeatureName new_name = it == rename_map.end() ? name : it->second;
      FeaturePtr copy = feature->model_copy();
      copy->name = new_name;
      datamodel::Params params;
      for (const auto& [param, expr] : feature->params)
        params.set(param, _rename_feature_references(expr, rename_map));
      copy->params = std::move(params);
      renamed.set(new_name, copy);
    }
    features_to_persist = std::move(renamed);
  }

  if (!features_to_persist.empty())
    check_persistence_allowed();
  _validate_persisted_eval_consts_read_no_constant(features_to_persist, parsed, const_values);

  FeatureMap independently;
  std::optional<std::string> vmps_mode;
  for (const auto& [name, feature] : features_to_persist)
    if (feature->function && kIndependentFunctions.contains(*feature->function)) {
      independently.set(name, feature);
      vmps_mode = *feature->function;
    }
  if (independently.size() > 1) {
    std::vector<FeatureName> names = independently.keys();
    std::sort(names.begin(), names.end());
    // Told at the second of them written: the one the batch could not take beside the first.
    std::vector<std::vector<datamodel::Location>> written;
    for (const auto& [name, feature] : independently)
      if (feature->meta.is_dict())
        if (auto at =
                datamodel::position_info_to_locations(feature->meta.as_dict().get("position_info"));
            !at.empty())
          written.push_back(std::move(at));
    const auto key = [](const std::vector<datamodel::Location>& at) {
      return std::pair(at.front().line.value_or(0), at.front().column.value_or(0));
    };
    std::sort(written.begin(), written.end(),
              [&](const auto& a, const auto& b) { return key(a) < key(b); });
    throw UserException("PERSIST-FEATURE-INDEPENDENTLY-REQUIRED",
                        fmt::format("Persist at most one of VARIANT, MACRO, or PREPARED_STATEMENT "
                                    "per CREATE FEATURES batch; got multiple: {}.",
                                    fmt::join(names, ", ")),
                        written.size() > 1 ? shared::make_locations(std::move(written[1]))
                                           : shared::Locations());
  }

  FeatureRequests features_to_drop, features_to_alter;
  // Listed names a DROP or ALTER IF EXISTS did not find: never asked of the registry, whose lookup
  // of a name as written could meet another feature than the selection's.
  std::vector<std::string> drops_skipped, alters_skipped;
  auto drop_entry = [](const parser::AntlrAction& a) {
    return Value::dict(
        {{Value("if_exists"), a.get("if_exists")}, {Value("if_possible"), a.get("if_possible")}});
  };
  // The feature a move is made AFTER or BEFORE is named as the moved one is, so a short name
  // under USE is the stored feature of its namespace there too.
  const std::optional<std::string> use_namespace = use_unnamed_namespace(actions);
  const Value use_aliases = use_namespace_aliases(actions);
  auto alter_entry = [&](const parser::AntlrAction& a) {
    Value positions = a.get("positions");
    if (positions.is_list()) {
      Value::List read;
      for (const Value& entry : positions.items()) {
        if (entry.is_sequence() && entry.items().size() == 2 && entry.items()[1].is_str() &&
            (entry.items()[0] == Value("AFTER") || entry.items()[0] == Value("BEFORE")))
          read.push_back(Value::list(
              {entry.items()[0],
               Value(listed_feature_name(entry.items()[1].as_str(), use_namespace, use_aliases))}));
        else
          read.push_back(entry);
      }
      positions = Value::list(std::move(read));
    }
    return Value::dict({{Value("if_exists"), a.get("if_exists")},
                        {Value("alterations"), a.get("alterations")},
                        {Value("positions"), positions}});
  };
  for (const auto& a : actions.where_type(QuelmActionType::DROP_FEATURE))
    features_to_drop.set(a.get("feature").str(), drop_entry(a));
  // Whether the definition of `name` this request stores is written before the statement at
  // `at` (the places of one text, line then column).
  const auto defined_before = [&](const std::string& name,
                                  const std::vector<datamodel::Location>& at) {
    const std::vector<datamodel::Location> defined =
        datamodel::feature_name_to_location(name, parsed);
    return !defined.empty() && !at.empty() &&
           std::pair(defined.front().line, defined.front().column) <
               std::pair(at.front().line, at.front().column);
  };
  // The names a DROP or ALTER selection stands for: those it finds in the registry and those it
  // lists by name, as the request's USE reads them (a feature the script creates is not in the
  // registry yet).
  const auto designated_names = [&](const parser::AntlrAction& a,
                                    const std::vector<std::string>& found) {
    std::set<std::string> out(found.begin(), found.end());
    std::vector<std::string> written;
    if (const Value listed = a.get("names_written"); listed.is_list())
      for (const Value& name : listed.items())
        written.push_back(name.str());
    if (const std::string single = single_dropped_name(a.get("features_expression").str());
        !single.empty())
      written.push_back(single);
    for (const std::string& name : written) {
      out.insert(value::str_upper(listed_feature_name(name, use_namespace, use_aliases)));
      if (use_namespace && name.find('.') == std::string::npos)
        out.insert(value::str_upper(*use_namespace + "." + name));
    }
    return out;
  };
  // The features an earlier DROP of the script drops, in the order the script writes them, and
  // by the statement that drops them.
  std::set<std::string> dropped_earlier;
  std::vector<std::pair<std::int64_t, std::vector<std::string>>> dropped_by_statement;
  for (const auto& a : actions.where_type(QuelmActionType::DROP_FEATURES)) {
    const std::string expression = a.get("features_expression").str();
    if (!a.get("feature_locations").is_none())
      refuse_quoted_name_part(single_dropped_name(expression), a.get("feature_locations"));
    if (expression == "*(FEATURES)") {
      std::vector<datamodel::Location> at =
          datamodel::locations_from_dicts(a.get("features_expression_locations"));
      throw UserException("DROP-FEATURES-WITHOUT-SPECIFICATIONS",
                          "You cannot DROP FEATURES without any specifications.",
                          at.empty() ? shared::Locations() : shared::make_locations(std::move(at)));
    }
    std::vector<std::string> names = selected_feature_names(a);
    // The registry drops before it creates: a drop written after the creation of the same
    // feature in the script would be carried out first, and the feature stay stored. So for a
    // name the selection finds, and for one it lists that the registry does not hold yet.
    for (const auto& n : designated_names(a, names)) {
      std::vector<datamodel::Location> at =
          datamodel::locations_from_dicts(a.get("feature_locations"));
      if (at.empty())
        at = datamodel::locations_from_dicts(a.get("features_expression_locations"));
      if (features_to_persist.contains(n) && defined_before(n, at))
        throw dropped_after_creation(n, std::move(at));
    }
    // The selection lists the registry, which holds no feature this script creates: one that
    // an earlier statement creates in the namespace dropped is the same refusal.
    for (const auto& [n, feature] : features_to_persist) {
      if (translator::is_unnamed_feature_name(n) ||
          std::find(names.begin(), names.end(), n) != names.end())
        continue;
      std::vector<datamodel::Location> at =
          datamodel::locations_from_dicts(a.get("features_expression_locations"));
      if (!defined_before(n, at) || !namespace_selection_holds(a, n))
        continue;
      throw dropped_after_creation(n, std::move(at));
    }
    // What an earlier DROP of the script drops is gone when this one runs: it finds the rest.
    std::erase_if(names, [&](const std::string& n) { return dropped_earlier.contains(n); });
    if (names.empty()) {
      const std::string message = "No features found in expression: " + expression;
      if (!truthy(a.get("if_exists"))) {
        std::vector<datamodel::Location> at =
            datamodel::locations_from_dicts(a.get("features_expression_locations"));
        throw UserException("DROP-FEATURES-EXPRESSION-EMPTY", message,
                            at.empty() ? shared::Locations()
                                       : shared::make_locations(std::move(at)));
      }
      shared::add_output_warning(selection_warning(a, "DROP-FEATURES-EXPRESSION-EMPTY", message));
      continue;
    }
    refuse_missing_listed_name(a, names.size(), "DROP FEATURES", "drop", dropped_earlier);
    for (const auto& n : names) {
      features_to_drop.set(n, drop_entry(a));
      dropped_earlier.insert(n);
    }
    dropped_by_statement.emplace_back(statement_number(a), names);
    for (auto& n : listed_names_not_found(a, names.size(), dropped_earlier))
      drops_skipped.emplace_back(std::move(n));
  }
  // The registry alters before it drops, so an alteration written after the drop of its feature
  // would be carried out on the feature and then dropped with it, told as done. Read in the
  // order written, the feature is gone when the alteration comes: a selection finds what the
  // earlier drops leave, and a feature the alteration names (or the only ones its selection
  // finds) is refused where the alteration writes it; IF EXISTS skips it.
  // A feature created again between the drop and the alteration is the creation's rule's.
  const auto dropped_before = [&](const parser::AntlrAction& a,
                                  const std::vector<datamodel::Location>& at) {
    std::set<std::string> gone;
    const std::int64_t number = statement_number(a);
    for (const auto& [statement, names] : dropped_by_statement)
      if (statement < number)
        for (const auto& n : names)
          if (!features_to_persist.contains(n) || !defined_before(n, at))
            gone.insert(value::str_upper(n));
    return gone;
  };
  const auto altered_after_drop = [](const std::string& name, std::vector<datamodel::Location> at) {
    return UserException("ALTER-FEATURES-AFTER-DROP",
                         "Feature '" + name +
                             "' is dropped by an earlier statement of this script, and a script "
                             "alters before it drops: alter it before the statement that drops "
                             "it, or leave the alteration out.",
                         at.empty() ? shared::Locations() : shared::make_locations(std::move(at)));
  };
  // The alterations by feature, each with where its statement writes it, checked once the store
  // is known.
  std::vector<std::tuple<std::string, Value, std::vector<datamodel::Location>>> alterations_at;
  for (const auto& a : actions.where_type(QuelmActionType::ALTER_FEATURE)) {
    refuse_quoted_name_part(a.get("feature").str(), a.get("feature_locations"));
    const std::string name = altered_feature_name(a, actions);
    if (dropped_before(a, datamodel::locations_from_dicts(a.get("feature_locations")))
            .contains(value::str_upper(name))) {
      if (!truthy(a.get("if_exists")))
        throw altered_after_drop(name, datamodel::locations_from_dicts(a.get("feature_locations")));
      alters_skipped.push_back(name);
      continue;
    }
    alterations_at.emplace_back(name, a.get("alterations"),
                                datamodel::locations_from_dicts(a.get("feature_locations")));
    features_to_alter.set(name, alter_entry(a));
  }
  for (const auto& a : actions.where_type(QuelmActionType::ALTER_FEATURES)) {
    const std::string expression = a.get("features_expression").str();
    std::vector<std::string> names = selected_feature_names(a);
    const std::set<std::string> gone = dropped_before(a, selection_at(a));
    if (!gone.empty()) {
      if (!truthy(a.get("if_exists"))) {
        const Value written = a.get("names_written");
        const Value locations = a.get("names_locations");
        for (std::size_t i = 0; written.is_list() && i < written.items().size(); ++i) {
          const std::string n = value::str_upper(
              listed_feature_name(written.items()[i].str(), use_namespace, use_aliases));
          if (!gone.contains(n))
            continue;
          std::vector<datamodel::Location> at;
          if (locations.is_list() && i < locations.items().size())
            at = datamodel::locations_from_dicts(locations.items()[i]);
          throw altered_after_drop(n, at.empty() ? selection_at(a) : std::move(at));
        }
        if (!names.empty() && std::all_of(names.begin(), names.end(), [&](const std::string& n) {
              return gone.contains(value::str_upper(n));
            }))
          throw altered_after_drop(names.front(), selection_at(a));
      }
      std::erase_if(names,
                    [&](const std::string& n) { return gone.contains(value::str_upper(n)); });
    }
    // A feature an earlier statement of the script creates is not in the registry the selection
    // reads: one it names or whose namespace it selects is refused with the feature's other
    // alterations in the request that creates it, below, rather than found missing.
    bool selects_created = false;
    for (const std::string& n : designated_names(a, names))
      if (features_to_persist.contains(n) &&
          std::find(names.begin(), names.end(), n) == names.end() &&
          defined_before(n, selection_at(a))) {
        alterations_at.emplace_back(n, a.get("alterations"), selection_at(a));
        selects_created = true;
      }
    for (const auto& [n, feature] : features_to_persist)
      if (!translator::is_unnamed_feature_name(n) &&
          std::find(names.begin(), names.end(), n) == names.end() &&
          defined_before(n, selection_at(a)) && namespace_selection_holds(a, n)) {
        alterations_at.emplace_back(n, a.get("alterations"), selection_at(a));
        selects_created = true;
      }
    if (!names.empty() && !selects_created) {
      refuse_missing_listed_name(a, names.size(), "ALTER FEATURES", "alter", gone);
      for (auto& n : listed_names_not_found(a, names.size(), gone))
        alters_skipped.emplace_back(std::move(n));
    }
    for (const auto& n : names)
      alterations_at.emplace_back(n, a.get("alterations"), selection_at(a));
    // A selection that matches nothing alters nothing and fails nothing, but says so.
    if (names.empty() && !selects_created)
      shared::add_output_warning(selection_warning(
          a, "ALTER-FEATURES-EXPRESSION-EMPTY", "No features found in expression: " + expression));
    for (const auto& n : names)
      features_to_alter.set(n, alter_entry(a));
  }
  // The registry alters before it creates, so an alteration of a feature the request creates is
  // carried out first: on a new feature it finds nothing, on a replaced one the replacement
  // undoes it.
  const auto created_here_refusal = [](const std::string& name,
                                       std::vector<datamodel::Location> at) {
    return UserException("ALTER-FEATURES-CREATED-IN-SAME-REQUEST",
                         "Cannot alter " + name +
                             " in the request that creates it: alterations are applied before "
                             "creations; alter it in a later request.",
                         shared::make_locations(std::move(at)));
  };
  // Written after the creation, an alteration of a replaced feature would be undone in silence.
  for (const auto& [name, alterations, at] : alterations_at)
    if (features_to_persist.contains(name) && defined_before(name, at))
      throw created_here_refusal(name, at);
  // Written before it, the alteration is carried out and then overwritten by the replacement's
  // own definition, which the answer tells only as REPLACED: it is refused as well.
  for (const auto& [name, alterations, at] : alterations_at) {
    const FeaturePtr replacement =
        features_to_persist.contains(name) ? features_to_persist.get(name) : FeaturePtr();
    const Value mode = replacement && replacement->properties.is_dict()
                           ? replacement->properties.as_dict().get(Value("mode_overwrite"))
                           : Value();
    if (mode == Value(registry::MODE_OR_REPLACE))
      throw UserException("ALTER-FEATURES-CREATED-IN-SAME-REQUEST",
                          "Cannot alter " + name +
                              " in the request that replaces it: the replacement stores its own "
                              "definition over the alteration; alter it in a later request.",
                          shared::make_locations(std::vector<datamodel::Location>(at)));
  }

  if (features_to_persist.empty() && features_to_drop.empty() && features_to_alter.empty()) {
    bool has_temporary_create = false;
    for (const auto& a : actions) {
      const QuelmActionType kind = a.get_action_type();
      if ((kind == QuelmActionType::CREATE_FEATURE || kind == QuelmActionType::CREATE_FEATURES) &&
          a.get_property("mode_temporary") == Value("TEMPORARY")) {
        has_temporary_create = true;
        break;
      }
    }
    // A CREATE whose every definition repeats the name it reads (a := a, a := ns.a IN ns)
    // defines nothing: the request is told so.
    for (const auto& a : actions) {
      const QuelmActionType kind = a.get_action_type();
      if ((kind != QuelmActionType::CREATE_FEATURE && kind != QuelmActionType::CREATE_FEATURES) ||
          a.get_property("mode_temporary") != Value("PERSISTENT"))
        continue;
      Value warning = Value::dict(
          {{Value("code"), Value("CREATE-FEATURES-DEFINES-NOTHING")},
           {Value("message"),
            Value("The CREATE FEATURES statement defines no feature: a definition that repeats "
                  "the name it reads (a := a) names that feature and defines none.")}});
      if (const auto at = datamodel::locations_from_dicts(a.get("statement_locations"));
          !at.empty())
        warning.as_dict().set(Value("location"), location_list(at));
      shared::add_output_warning(std::move(warning));
      break;
    }
    if (!has_temporary_create || actions.any_of_type(QuelmActionType::SELECT_FEATURES))
      return;
    record("query_sql", Value("SELECT 'ok' AS message"), DebugLevel::INFO, true);
    record("query_outputs", Value::list({Value::tuple({Value("message"), Value("VARCHAR")})}),
           DebugLevel::INFO, true);
    return;
  }

  if (features_to_persist.empty())
    check_persistence_allowed();
  const std::shared_ptr<registry::SQLAlchemyRegistryStore> store =
      registry::registry_store_in_scope();
  if (!store)
    throw ApplicationException("NO-REGISTRY-STORE",
                               "DROP/ALTER/CREATE FEATURE requires an active registry store (set "
                               "via registry_store_scope).");
  // The store outlives the request: a request that fails once it has written leaves the store's
  // transaction as it found it, where the next request's commit would otherwise keep half of it.
  struct RollbackOnFailure {
    registry::SQLAlchemyRegistryStore& store;
    bool ended = false;
    ~RollbackOnFailure() {
      if (ended)
        return;
      try {
        store.rollback();
      } catch (const std::exception& e) {
        logger().error("Failed to roll back a failed DROP/ALTER/CREATE FEATURE request",
                       {{"exception", Value(std::string(e.what()))}});
      }
    }
  } rollback_on_failure{*store};

  FeatureResults altered, dropped, persisted;
  if (!features_to_alter.empty()) {
    // An alteration the registry cannot store is refused where it is written, before anything of
    // the request is written: the store would only report it failed, its reason in the log, and
    // the request's other statements would still be committed. A feature that is not stored is
    // the store's to report (or skip, under IF EXISTS) as such.
    for (auto& [name, alterations, at] : alterations_at) {
      bool exists = false;
      try {
        exists = store->is_feature(name);
      } catch (const std::exception&) {
        // A stored row the store cannot read is the store's to report.
      }
      if (!exists)
        continue;
      try {
        registry::check_alterations(name, alterations);
      } catch (const UserException& e) {
        if (at.empty() || (e.location && !e.location->empty()))
          throw;
        throw UserException(e.code, e.message, shared::make_locations(std::move(at)), e.extensions);
      }
    }
    // Where the first ALTER FEATURE names a feature that does not exist, asked before anything
    // is altered: the store's error for it then points at that name.
    // A feature this request creates is not there yet when it is altered: the registry alters
    // before it creates, so such an alteration is refused as such, with or without IF EXISTS.
    shared::Locations missing_at;
    for (const auto& a : actions.where_type(QuelmActionType::ALTER_FEATURE)) {
      const Value locations = a.get("feature_locations");
      const std::string name = altered_feature_name(a, actions);
      const bool created_here = features_to_persist.contains(name);
      if ((truthy(a.get("if_exists")) && !created_here) || !locations.is_list() ||
          locations.items().empty())
        continue;
      bool exists = true;
      try {
        exists = store->is_feature(name);
      } catch (const std::exception&) {
        // A stored row the store cannot read is the store's to report.
      }
      if (exists)
        continue;
      std::vector<datamodel::Location> at = datamodel::locations_from_dicts(locations);
      if (created_here)
        throw created_here_refusal(name, std::move(at));
      if (!missing_at)
        missing_at = shared::make_locations(std::move(at));
    }
    try {
      altered = store->alter_features(features_to_alter);
    } catch (const UserException& e) {
      if (e.code == "FEATURE-ALTER-POSITION-FAILED" && !e.location)
        throw_move_refusal_where_written(e, actions);
      if (e.code != "ALTER-FEATURES-NOT-FOUND" || e.location || !missing_at)
        throw;
      throw UserException(e.code, e.message, missing_at, e.extensions);
    }
    for (const std::string& name : alters_skipped)
      if (!altered.contains(name))
        altered.set(name, registry::OUTCOME_SKIPPED_NOT_EXISTS);
    record("features_altered", outcomes_value(altered), DebugLevel::DEBUG, false);
  }
  // A feature that others still read is refused where the DROP names it: the first DROP whose
  // selection holds a feature read by one not dropped with it.
  auto located_drop_refusal = [&](const UserException& e) {
    if (e.code != "DROP-FEATURE-DEPENDENCY" || (e.location && !e.location->empty()))
      throw;
    std::vector<datamodel::Location> at;
    for (const auto& a : actions.where_type(QuelmActionType::DROP_FEATURES)) {
      for (const auto& n : selected_feature_names(a)) {
        std::vector<std::string> readers;
        try {
          readers = store->get_downstream_of(n);
        } catch (const std::exception&) {
          // The store's own error stands as it is.
        }
        if (std::any_of(readers.begin(), readers.end(), [&](const std::string& r) {
              return r != n && !features_to_drop.contains(r);
            })) {
          at = datamodel::locations_from_dicts(a.get("feature_locations"));
          if (at.empty())
            at = datamodel::locations_from_dicts(a.get("features_expression_locations"));
          break;
        }
      }
      if (!at.empty())
        break;
    }
    if (at.empty())
      throw;
    throw UserException(e.code, e.message, shared::make_locations(std::move(at)), e.extensions);
  };
  // A feature the request writes that reads one it drops is refused where the DROP names it,
  // before anything is dropped: compiled after the drop, its definition would only find the name
  // missing. IF POSSIBLE changes nothing here: the registry refuses such a drop in the same words.
  if (!features_to_drop.empty() && !features_to_persist.empty()) {
    LocalFeatures written(features_to_persist);
    for (const auto& [dropped_name, options] : features_to_drop) {
      if (features_to_persist.contains(dropped_name))
        continue;
      std::vector<std::string> readers;
      for (const auto& [name, feature] : features_to_persist) {
        if (translator::is_unnamed_feature_name(name))
          continue;
        std::vector<FeatureName> upstream = translator::get_upstream_dependencies({name}, written);
        // A FEATURE 'name' import is read by its TRANSFORM through no edge of the graph.
        std::vector<FeatureName> readers_of_imports = upstream;
        readers_of_imports.push_back(name);
        for (const FeatureName& reader : readers_of_imports)
          if (const FeaturePtr transform = written.contains(reader) ? written.get(reader) : nullptr)
            for (auto& imported : translator::transform_import_reads(*transform, written))
              upstream.push_back(std::move(imported));
        if (std::find(upstream.begin(), upstream.end(), dropped_name) != upstream.end())
          readers.push_back(name);
      }
      if (readers.empty())
        continue;
      std::vector<datamodel::Location> at;
      for (const auto& a : actions.where_type(QuelmActionType::DROP_FEATURE))
        if (at.empty() && a.get("feature").str() == dropped_name)
          at = datamodel::locations_from_dicts(a.get("feature_locations"));
      for (const auto& a : actions.where_type(QuelmActionType::DROP_FEATURES)) {
        if (!at.empty())
          break;
        const std::vector<std::string> names = selected_feature_names(a);
        if (std::find(names.begin(), names.end(), dropped_name) == names.end())
          continue;
        at = datamodel::locations_from_dicts(a.get("feature_locations"));
        if (at.empty())
          at = datamodel::locations_from_dicts(a.get("features_expression_locations"));
      }
      const UserException refusal = registry::drop_dependency_refusal(readers);
      throw UserException(refusal.code, refusal.message,
                          at.empty() ? shared::Locations() : shared::make_locations(std::move(at)),
                          refusal.extensions);
    }
  }
  // The registry drops before it creates. A dropped feature that a feature this request writes
  // again still reads is only known to be read once those are written: its refusal is then
  // asked of the registry as the request leaves it (a script replacing a feature, then dropping
  // what the new definition no longer reads, is no refusal).
  bool readers_written_again = false;
  if (!features_to_drop.empty() && !features_to_persist.empty())
    for (const auto& r : store->get_downstream_of_any(features_to_drop.keys()))
      if (!features_to_drop.contains(r) && features_to_persist.contains(r)) {
        readers_written_again = true;
        break;
      }
  if (!features_to_drop.empty()) {
    try {
      dropped = store->drop_features(features_to_drop, !readers_written_again);
    } catch (const UserException& e) {
      located_drop_refusal(e);
      throw;
    }
    for (const std::string& name : drops_skipped)
      if (!dropped.contains(name))
        dropped.set(name, registry::OUTCOME_SKIPPED_NOT_EXISTS);
    record("features_dropped", outcomes_value(dropped), DebugLevel::DEBUG, false);
  }
  if (!features_to_persist.empty()) {
    std::function<void()> check_after_persist;
    LocalFeaturesPtr to_store =
        prepare_features_to_persist(features_to_persist, language, *store, independently, vmps_mode,
                                    check_after_persist, const_values);
    try {
      persisted = store->persist_features(*to_store);
    } catch (const UserException& e) {
      // A replacement the store refuses for one feature is shown at that feature's definition.
      const Value name =
          e.extensions.is_dict() ? e.extensions.as_dict().get(Value("feature_name")) : Value();
      if (e.code != "REPLACE-FEATURE-TYPE-MISMATCH" || (e.location && !e.location->empty()) ||
          !name.is_str())
        throw;
      std::vector<datamodel::Location> at =
          datamodel::feature_name_to_location(name.as_str(), *to_store);
      if (at.empty())
        throw;
      throw UserException(e.code, e.message, shared::make_locations(std::move(at)), e.extensions);
    }
    if (check_after_persist) {
      try {
        check_after_persist();
      } catch (...) {
        store->rollback();
        throw;
      }
    }
    record("features_persisted", outcomes_value(persisted), DebugLevel::DEBUG, false);
    refresh_dependencies_of_readers(persisted, *to_store, language, *store);
  }
  if (readers_written_again) {
    std::vector<std::string> names;
    for (const auto& [name, outcome] : dropped)
      names.push_back(name);
    try {
      store->check_not_read(names);
    } catch (const UserException& e) {
      store->rollback();
      located_drop_refusal(e);
      throw;
    }
  }

  // The request's later statements answer from what it changed; one that is refused after the
  // commit would leave the changes kept under a failed request.
  if (!is_explain_only) {
    check_described_and_recreated_names(actions, details);
    check_show_statements(actions, language);
  }
  rollback_on_failure.ended = true;
  if (is_explain_only) {
    store->rollback();
  } else {
    try {
      store->commit();
    } catch (const std::exception& e) {
      store->rollback();
      logger().error("Failed to commit DROP/ALTER/CREATE FEATURE transaction",
                     {{"exc_info", Value(true)}, {"exception", Value(std::string(e.what()))}});
      std::throw_with_nested(
          ApplicationException("FEATURE-TRANSACTION-FAILED",
                               "Failed to complete feature operation due to a database error."));
    }
  }
  write_feature_ddl_result(persisted, altered, dropped, parsed, language);
}

} // namespace tarnvale::actions
