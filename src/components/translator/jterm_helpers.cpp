// The template helpers other than the renderer: argument binding, the parameter, emptiness and
// item helpers, the type helpers, the bind-keys text, nested compilations and the identifier
// writers as template callables.
#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <unordered_map>
#include <utility>

#include "components/parser/typed_literal_validation.h"
#include "components/registry/features.h"
#include "components/registry/functions.h"
#include "components/translator/feature_captions.h"
#include "components/translator/functions/sql/conversion.h"
#include "components/translator/functions/sql/dateandtime.h"
#include "components/translator/functions/sql/json.h"
#include "components/translator/functions/sql/regexp.h"
#include "components/translator/functions/sql/string.h"
#include "components/translator/jterm.h"
#include "components/translator/jterm_detail.h"
#include "components/translator/regex_syntax.h"
#include "components/translator/sqlg/expr.h"
#include "components/translator/utils.h"
#include "shared/context_vars.h"
#include "shared/debug/output_store.h"
#include "shared/debug/params.h"
#include "shared/exceptions.h"
#include "shared/server_lifecycle.h"
#include "shared/sql_identifier_canary.h"
#include "shared/utils.h"
#include "sqltree/builders.h"
#include "sqltree/generator.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using datamodel::Expr;
using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using datamodel::LocalFeaturesPtr;
using datamodel::TypePtr;
using shared::ApplicationException;
using shared::UserException;
using value::CallArgs;
using value::Value;

// =============================================================================================
// Argument binding

namespace {

std::string quoted_names(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0)
      out += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    out += "'" + std::string(names[i]) + "'";
  }
  return out;
}

[[noreturn]] void missing_arguments(const std::string& func, std::string_view kind,
                                    const std::vector<std::string_view>& names) {
  const std::string count = std::to_string(names.size());
  throw value::TypeError(func + "() missing " + count + " required " + std::string(kind) +
                         (names.size() == 1 ? " argument: " : " arguments: ") +
                         quoted_names(names));
}

} // namespace

HelperFunction::HelperFunction(std::string name, std::vector<HelperParam> params, Body body)
    : name_(std::move(name)), params_(std::move(params)), body_(body) {
  for (const HelperParam& p : params_)
    if (!p.keyword_only)
      ++positional_count_;
}

std::vector<BoundArgument> HelperFunction::bind_keywords(const templating::Kwargs& keywords) const {
  std::vector<BoundArgument> out;
  out.reserve(keywords.size());
  for (const auto& [key, v] : keywords) {
    std::size_t i = 0;
    while (i < params_.size() && params_[i].name != key)
      ++i;
    out.push_back({i, v, i == params_.size() ? key : std::string()});
  }
  return out;
}

Value HelperFunction::invoke(const CallArgs& args, std::span<const BoundArgument> bound) const {
  enum : std::uint8_t { EMPTY, POSITIONAL, KEYWORD };
  const std::size_t n = params_.size();
  // Few parameters: the slots live on the stack.
  constexpr std::size_t kInline = 16;
  std::array<Value, kInline> inline_slots;
  std::vector<Value> heap_slots;
  std::span<Value> slots(inline_slots.data(), std::min(n, kInline));
  if (n > kInline) {
    heap_slots.resize(n);
    slots = std::span<Value>(heap_slots);
  }
  std::array<std::uint8_t, kInline> inline_filled{};
  std::vector<std::uint8_t> heap_filled;
  std::uint8_t* filled = inline_filled.data();
  if (n > kInline) {
    heap_filled.assign(n, EMPTY);
    filled = heap_filled.data();
  }
  if (args.args.size() > positional_count_) {
    std::size_t required = 0;
    for (std::size_t i = 0; i < positional_count_; ++i)
      if (!params_[i].default_value)
        ++required;
    const std::string takes =
        required == positional_count_
            ? std::to_string(positional_count_)
            : "from " + std::to_string(required) + " to " + std::to_string(positional_count_);
    throw value::TypeError(name_ + "() takes " + takes + " positional argument" +
                           (positional_count_ == 1 && required == 1 ? "" : "s") + " but " +
                           std::to_string(args.args.size()) + " were given");
  }
  for (std::size_t i = 0; i < args.args.size(); ++i) {
    slots[i] = args.args[i];
    filled[i] = POSITIONAL;
  }
  auto set_slot = [&](std::size_t i, std::string_view key, const Value& v) {
    if (i >= n)
      throw value::TypeError(name_ + "() got an unexpected keyword argument '" + std::string(key) +
                             "'");
    if (filled[i] == POSITIONAL)
      throw value::TypeError(name_ + "() got multiple values for argument '" +
                             std::string(params_[i].name) + "'");
    slots[i] = v;
    filled[i] = KEYWORD;
  };
  // The fixed values first, so that the call's own named arguments replace them.
  for (const BoundArgument& b : bound)
    set_slot(b.slot, b.unknown_name, b.value);
  for (const auto& [key, v] : args.kwargs) {
    std::size_t i = 0;
    while (i < n && params_[i].name != key)
      ++i;
    set_slot(i, key, v);
  }
  std::vector<std::string_view> missing_positional;
  std::vector<std::string_view> missing_keyword;
  for (std::size_t i = 0; i < n; ++i) {
    if (filled[i] != EMPTY)
      continue;
    if (params_[i].default_value)
      slots[i] = *params_[i].default_value;
    else
      (params_[i].keyword_only ? missing_keyword : missing_positional).push_back(params_[i].name);
  }
  if (!missing_positional.empty())
    missing_arguments(name_, "positional", missing_positional);
  if (!missing_keyword.empty())
    missing_arguments(name_, "keyword-only", missing_keyword);
  return body_(std::span<const Value>(slots.data(), n));
}

Value HelperFunction::call(const CallArgs& args) {
  return invoke(args, {});
}

templating::Kwargs BoundHelper::keywords() const {
  templating::Kwargs out;
  for (const BoundArgument& b : bound_)
    out.emplace_back(b.slot < func_->params().size() ? std::string(func_->params()[b.slot].name)
                                                     : b.unknown_name,
                     b.value);
  return out;
}

const Value* BoundHelper::keyword(std::string_view name) const {
  for (const BoundArgument& b : bound_)
    if (b.slot < func_->params().size() ? func_->params()[b.slot].name == name
                                        : b.unknown_name == name)
      return &b.value;
  return nullptr;
}

std::string BoundHelper::repr() const {
  std::string out = "functools.partial(" + func_->repr();
  for (const auto& [key, v] : keywords())
    out += ", " + key + "=" + shared::safe_repr(v, 200);
  return out + ")";
}

std::optional<Value> BoundHelper::getattr(std::string_view name) const {
  if (name == "func")
    return Value(func_);
  if (name == "args")
    return Value::tuple();
  if (name == "keywords") {
    Value out = Value::dict();
    for (const auto& [key, v] : keywords())
      out.as_dict().set(Value(key), v);
    return out;
  }
  return std::nullopt;
}

// =============================================================================================
// Shared readers

namespace jterm_detail {

LocalFeatures& local_features_arg(const Value& v) {
  if (auto lf = v.object_as<LocalFeatures>())
    return *lf;
  throw value::TypeError("local_features must be a LocalFeatures, not " +
                         std::string(v.type_name()));
}

LocalFeaturesPtr local_features_ptr(const Value& v) {
  if (auto lf = v.object_as<LocalFeatures>())
    return lf;
  throw value::TypeError("local_features must be a LocalFeatures, not " +
                         std::string(v.type_name()));
}

Value local_features_value(const LocalFeaturesPtr& local_features) {
  return local_features ? Value(std::static_pointer_cast<value::Object>(local_features)) : Value();
}

LanguageEnum language_arg(const Value& v, std::string_view parameter) {
  if (!v.is_str() && !v.is_enum())
    throw value::TypeError(std::string(parameter) + " must be a LanguageEnum member, not " +
                           std::string(v.type_name()));
  return shared::from_dynamic<LanguageEnum>(v);
}

const Expr& expr_arg(const Value& v, std::string_view parameter) {
  if (auto e = v.object_as<Expr>())
    return *e;
  throw value::TypeError(std::string(parameter) + " must be an Expr, not " +
                         std::string(v.type_name()));
}

std::string text_of(const Value& v) {
  return v.is_str() ? v.as_str() : v.str();
}

std::string class_repr(const Value& v) {
  return "<class '" + std::string(v.type_name()) + "'>";
}

Value bind(const HelperFunctionPtr& func, const templating::Kwargs& keywords) {
  return Value(std::make_shared<BoundHelper>(func, keywords));
}

Value bind_slots(const HelperFunctionPtr& func, std::vector<BoundArgument> bound) {
  return Value(std::make_shared<BoundHelper>(func, std::move(bound)));
}

} // namespace jterm_detail

using namespace jterm_detail;

// =============================================================================================
// Templates as values

std::string TemplateHandle::repr() const {
  const std::string& source = compiled_ ? compiled_->source() : jinja_.source();
  return "<" + type_name() + " " + shared::safe_repr(Value(source), 80) + ">";
}

Value template_value(std::shared_ptr<const shared::TemplateCompiled> compiled) {
  return Value(std::make_shared<TemplateHandle>(std::move(compiled)));
}

Value template_value(templating::Template jinja) {
  return Value(std::make_shared<TemplateHandle>(std::move(jinja)));
}

namespace {

// The compiled template of each registry entry this thread has looked up: a wide stage renders
// the same few function templates for every one of its features, and finding a text in the
// process-wide cache hashes the whole text. An entry is known by its address while it lives (the
// weak reference tells a freed entry from a new one at the same address) and by its text.
struct KnownTemplate {
  std::weak_ptr<const datamodel::FunctionTemplate> entry;
  std::shared_ptr<const shared::TemplateCompiled> compiled;
};
constexpr std::size_t kKnownTemplatesMax = 4096;

std::shared_ptr<const shared::TemplateCompiled>
compiled_template_of(const registry::FunctionTemplatePtr& entry) {
  thread_local std::unordered_map<const datamodel::FunctionTemplate*, KnownTemplate> known;
  if (auto found = known.find(entry.get()); found != known.end()) {
    const KnownTemplate& k = found->second;
    const bool same_owner = !k.entry.owner_before(entry) && !entry.owner_before(k.entry);
    if (!k.entry.expired() && same_owner && k.compiled->source() == entry->text)
      return k.compiled;
    known.erase(found);
  }
  if (known.size() >= kKnownTemplatesMax)
    known.clear();
  auto compiled = std::make_shared<const shared::TemplateCompiled>(entry->text);
  known.emplace(entry.get(), KnownTemplate{entry, compiled});
  return compiled;
}

Value template_lookup_body(std::span<const Value> a) {
  const LanguageEnum language = language_arg(a[1]);
  const std::string function_name = text_of(a[0]);
  registry::FunctionTemplatePtr entry = registry::get_function_template(function_name, language);
  // Every template the registry hands out has its text (placeholders included); the text is
  // compiled through the process-wide cache, so a known text compiles nothing.
  return template_value(compiled_template_of(entry));
}

const HelperFunctionPtr& template_lookup_function() {
  static const HelperFunctionPtr f = std::make_shared<HelperFunction>(
      "get_function_template", std::vector<HelperParam>{{"function_name"}, {"language"}},
      &template_lookup_body);
  return f;
}

} // namespace

Value function_template_lookup(LanguageEnum language) {
  return bind(template_lookup_function(), {{"language", shared::to_value(language)}});
}

// =============================================================================================
// ne, p, gie

bool ne(const Expr& node) {
  // The type is asked first: an expression of the empty type is empty whatever it holds.
  if (TypePtr type = node.get_type(); type && type->is_empty())
    return false;
  return !node.is_empty();
}

Value p_factory(std::string_view feature_name, const LocalFeaturesPtr& lf) {
  return bind_slots(p_function(), {{1, Value(feature_name)}, {2, local_features_value(lf)}});
}

ExprPtr _p_wrapped(std::string_view param_name, std::string_view feature_name,
                   LocalFeatures& local_features) {
  return registry::get_feature_param(feature_name, param_name, local_features);
}

Value get_inner_exprs_factory(const LocalFeaturesPtr& local_features) {
  return bind_slots(get_inner_exprs_function(), {{1, local_features_value(local_features)}});
}

datamodel::ExprList _get_inner_exprs_wrapped(const Value& expr, LocalFeatures* local_features) {
  return registry::get_inner_exprs_universal(registry::_expr_from_value(expr), local_features);
}

namespace jterm_detail {

Value ne_body(std::span<const Value> a) {
  auto node = a[0].object_as<Expr>();
  if (!node)
    throw value::AttributeError("'" + std::string(a[0].type_name()) +
                                "' object has no attribute 'get_type'");
  return Value(ne(*node));
}

Value p_factory_body(std::span<const Value> a) {
  return bind_slots(p_function(), {{1, a[0]}, {2, a[1]}});
}

Value p_body(std::span<const Value> a) {
  return datamodel::expr_to_value(_p_wrapped(
      text_of(a[0]), registry::_feature_name_from_value(a[1]), local_features_arg(a[2])));
}

Value get_inner_exprs_factory_body(std::span<const Value> a) {
  return bind_slots(get_inner_exprs_function(), {{1, a[0]}});
}

Value get_inner_exprs_body(std::span<const Value> a) {
  LocalFeatures* lf = a[1].is_none() ? nullptr : &local_features_arg(a[1]);
  datamodel::ExprList items = _get_inner_exprs_wrapped(a[0], lf);
  Value::List out;
  out.reserve(items->size());
  for (const ExprPtr& item : *items)
    out.push_back(datamodel::expr_to_value(item));
  return Value::list(std::move(out));
}

} // namespace jterm_detail

// =============================================================================================
// Type helpers

namespace {

// The kind of a node in messages: its `kind` when it has a true one, else its class name.
std::string expression_kind(const Value& node) {
  if (node.is_object()) {
    if (auto kind = node.as_object()->getattr("kind"); kind && kind->truthy())
      return kind->str();
    return node.as_object()->type_name();
  }
  return std::string(node.type_name());
}

} // namespace

Value get_type_factory(std::optional<LanguageEnum> language, const Value& output_format,
                       const LocalFeaturesPtr& local_features) {
  Value lang = language ? shared::to_value(*language) : Value();
  return get_type_factory_body(
      std::array<Value, 3>{lang, output_format, local_features_value(local_features)});
}

TypePtr _get_type_object(const Value& node, LocalFeatures& local_features) {
  if (node.is_str())
    return registry::get_feature_type(node.as_str(), local_features);
  if (auto expr = node.object_as<Expr>()) {
    if (expr->is_identifier())
      return registry::get_feature_type(text_of(expr->get_value()), local_features);
    // A type literal (the AS type of a cast) answers with the type it denotes, which is what
    // the templates that ask it (is_json, its row fields) mean.
    if (expr->is_literal()) {
      const TypePtr type = expr->get_type();
      if (type && type->is_type())
        if (TypePtr denoted = expr->get_value_type())
          return denoted;
      return type;
    }
    if (expr->is_array() || expr->is_row())
      return expr->get_type();
  }
  throw UserException("TYPE-RESOLUTION-NODE-NOT-LITERAL-OR-IDENTIFIER",
                      "Type resolution only accepts a literal or a feature identifier; got "
                      "expression kind " +
                          expression_kind(node) + ".");
}

std::string _get_type_str(const Value& node, bool include_parameters, LanguageEnum language,
                          LocalFeatures& local_features) {
  TypePtr type = _get_type_object(node, local_features);
  if (!type)
    throw value::AttributeError("'NoneType' object has no attribute 'serialize'");
  return type->serialize(language, 0, include_parameters);
}

namespace jterm_detail {

Value get_type_factory_body(std::span<const Value> a) {
  if (a[1].is_str() && a[1].as_str() == "object")
    return bind_slots(type_object_function(), {{1, a[2]}});
  return bind_slots(type_str_function(), {{2, a[0]}, {3, a[2]}});
}

Value type_object_body(std::span<const Value> a) {
  return datamodel::type_to_value(_get_type_object(a[0], local_features_arg(a[1])));
}

Value type_str_body(std::span<const Value> a) {
  return Value(_get_type_str(a[0], a[1].truthy(), language_arg(a[2]), local_features_arg(a[3])));
}

} // namespace jterm_detail

// =============================================================================================
// ks

namespace {

// A value echoed in the comment line: a line break would end the comment early, and U+0000 ends
// the SQL text itself for every C interface that reads it.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r' || c == '\0')
      c = ' ';
  return text;
}

} // namespace

Value get_bind_keys_query_factory(LanguageEnum language, const LocalFeaturesPtr& local_features) {
  return bind_keys_factory_body(
      std::array<Value, 2>{shared::to_value(language), local_features_value(local_features)});
}

std::string _get_bind_keys_query_wrapped(const Expr& entity, const Expr& quantity,
                                         const Expr& quantity_type, const Expr& selection_type,
                                         const Expr& date_constraint, const Expr& date,
                                         LanguageEnum language) {
  const std::string language_text = shared::debug_form(language);
  const std::string entity_text = entity.get_value().str();
  const std::string quantity_text = quantity.get_value().str();
  const std::string quantity_type_text = quantity_type.get_value().str();
  const std::string selection_type_text = selection_type.get_value().str();
  const std::string date_constraint_text = date_constraint.get_value().str();
  const std::string date_comment = date.get_value_str();
  const std::string date_text = date.get_value_str();
  const std::int64_t limit = quantity.get_value_int();
  const std::string indent(8, ' ');
  // The date reaches the SQL as a string literal of the language (quotes doubled; BigQuery also
  // escapes backslashes), so no date text can end the literal early.
  return "\n" + indent + "--  language= " + one_line(language_text) +
         " for entity=" + one_line(entity_text) + ", quantity=" + one_line(quantity_text) +
         ", quantity_type=" + one_line(quantity_type_text) +
         ", selection_type=" + one_line(selection_type_text) +
         ", date_constraint=" + one_line(date_constraint_text) +
         ", date=" + one_line(date_comment) + "\n" + indent +
         "SELECT order_id FROM test_tarnvale_demo.tutorial1_mdim_orders WHERE ds_update = " +
         sql_string_literal(date_text, language) + " LIMIT " + std::to_string(limit) + "\n    ";
}

namespace jterm_detail {

Value bind_keys_factory_body(std::span<const Value> a) {
  return bind_slots(bind_keys_query_function(), {{6, a[0]}});
}

Value bind_keys_body(std::span<const Value> a) {
  return Value(_get_bind_keys_query_wrapped(
      expr_arg(a[0], "entity"), expr_arg(a[1], "quantity"), expr_arg(a[2], "quantity_type"),
      expr_arg(a[3], "selection_type"), expr_arg(a[4], "date_constraint"), expr_arg(a[5], "date"),
      language_arg(a[6])));
}

} // namespace jterm_detail

// =============================================================================================
// qtvh

namespace {

std::atomic<std::shared_ptr<const NestedQueryEntryPoints>>& nested_entry_points() {
  static std::atomic<std::shared_ptr<const NestedQueryEntryPoints>> entry_points;
  return entry_points;
}

std::atomic<std::shared_ptr<const TransformLLocalFields>>& transform_l_inference() {
  static std::atomic<std::shared_ptr<const TransformLLocalFields>> inference;
  return inference;
}

} // namespace

void install_nested_query_entry_points(NestedQueryEntryPoints entry_points) {
  nested_entry_points().store(
      std::make_shared<const NestedQueryEntryPoints>(std::move(entry_points)));
}

void install_transform_l_local_fields(TransformLLocalFields inference) {
  transform_l_inference().store(
      std::make_shared<const TransformLLocalFields>(std::move(inference)));
}

LocalFeaturesPtr jterm_detail::transform_l_local_fields(std::string_view feature_name,
                                                        LocalFeatures& local_features) {
  auto inference = transform_l_inference().load();
  if (!inference || !*inference)
    throw ApplicationException("JTERM-STAGE-NOT-AVAILABLE",
                               "Rendering a TRANSFORM_L feature needs the TRANSFORM_L field "
                               "inference (query_sql.transform_l), which this build does not "
                               "provide");
  return (*inference)(feature_name, local_features);
}

Value query_tv_helper_factory(LanguageEnum language, SqlEmitter emitter, bool debug_mode) {
  return query_tv_helper_factory_body(std::array<Value, 3>{
      shared::to_value(language), shared::to_value(emitter), Value(debug_mode)});
}

std::string _query_tv_helper_wrapped(const std::optional<std::string>& query,
                                     const std::string& reference, LanguageEnum language,
                                     SqlEmitter emitter, bool debug_mode) {
  if (!query) {
    Value output_data = shared::get_output_data();
    // The namespaces are the output-data stack's path: the compilation named `reference` within
    // the current one.
    const std::string key = shared::get_current_reference(reference);
    const Value* entry = output_data.as_dict().find(key);
    if (!entry) {
      Value keys = Value::list(output_data.as_dict().keys());
      throw ApplicationException("REFERENCE-NOT-FOUND",
                                 "Reference " + key +
                                     " not found in list(response.keys())=" + keys.repr());
    }
    return text_of(entry->getitem(Value("query_sql")));
  }
  auto entry_points = nested_entry_points().load();
  if (!entry_points || !entry_points->safe_query_tv_helper ||
      !entry_points->get_details_from_response)
    throw ApplicationException("JTERM-STAGE-NOT-AVAILABLE",
                               "A nested query needs the request pipeline "
                               "(components.orchestrator.safe_query_tv_helper), which this build "
                               "does not provide");
  const std::string debug = shared::debug_wire_from_bool(debug_mode);
  Value response = entry_points->safe_query_tv_helper(*query, language, emitter, debug, reference);
  Value details = entry_points->get_details_from_response(response);
  return text_of(details.getitem(Value("query_sql")));
}

namespace jterm_detail {

Value query_tv_helper_factory_body(std::span<const Value> a) {
  return bind_slots(query_tv_helper_function(), {{2, a[0]}, {3, a[1]}, {4, a[2]}});
}

Value query_tv_helper_body(std::span<const Value> a) {
  std::optional<std::string> query;
  if (!a[0].is_none()) {
    if (!a[0].is_str())
      throw value::TypeError("query must be a str or None, not " + std::string(a[0].type_name()));
    query = a[0].as_str();
  }
  if (!a[3].is_str() && !a[3].is_enum())
    throw value::TypeError("emitter must be a SqlEmitter member, not " +
                           std::string(a[3].type_name()));
  return Value(_query_tv_helper_wrapped(query, text_of(a[1]), language_arg(a[2]),
                                        shared::from_dynamic<SqlEmitter>(a[3]), a[4].truthy()));
}

// =============================================================================================
// Identifier writers and the stateless helpers

std::string write_identifier(LanguageEnum language, std::string_view name, const Value& wrapper,
                             bool clean) {
  IdentifierWriter writer = clean ? wi_sql_clean_factory(language) : wi_sql_factory(language);
  if (!wrapper.truthy())
    return writer(name, std::nullopt);
  if (wrapper.is_str())
    return writer(name, wrapper.as_str());
  if (wrapper.is_callable())
    return text_of(wrapper.call(CallArgs{{Value(writer(name, std::nullopt))}, {}}));
  throw value::TypeError("wrapper_function must be a function name or a callable, not " +
                         std::string(wrapper.type_name()));
}

} // namespace jterm_detail

namespace {

template <bool Clean> Value identifier_writer_body(std::span<const Value> a) {
  // Stage templates hand the writers selected features and grouping keys as they hold them: an
  // expression naming a feature stands for that name.
  if (auto expr = a[0].object_as<datamodel::Expr>()) {
    if (std::optional<std::string> name = expr->get_value_feature_name())
      return Value(write_identifier(language_arg(a[2]), *name, a[1], Clean));
    // A text literal names a column or table of a binding source (BIND_COLUMNS).
    if (expr->is_literal() && expr->get_value().is_str())
      return Value(write_identifier(language_arg(a[2]), expr->get_value_str(), a[1], Clean));
    throw value::TypeError("column must be a str or a feature reference, not " + expr->repr());
  }
  if (!a[0].is_str())
    throw value::TypeError("column must be a str, not " + std::string(a[0].type_name()));
  return Value(write_identifier(language_arg(a[2]), a[0].as_str(), a[1], Clean));
}

template <bool Clean> const Value& identifier_writer(LanguageEnum language) {
  static const std::vector<Value> writers = [] {
    auto func = std::make_shared<HelperFunction>(
        Clean ? "wi_sql_clean" : "wi_sql",
        std::vector<HelperParam>{
            {"column"}, {"wrapper_function", false, Value()}, {"language", true}},
        &identifier_writer_body<Clean>);
    std::vector<Value> out;
    for (LanguageEnum l : shared::enum_members<LanguageEnum>())
      out.push_back(bind(func, {{"language", shared::to_value(l)}}));
    return out;
  }();
  return writers[static_cast<std::size_t>(language)];
}

// The SQL of a binding source's table (BIND_COLUMNS(... FROM TABLE(name))) from the name as the
// request writes it: each part quoted where the language needs it, so that a quoted part holding
// a quote, a ")" or a "." names that very table. A text of no such form is written as before: one
// identifier with its double quotes dropped.
Value table_writer_body(std::span<const Value> a) {
  std::string written;
  if (auto expr = a[0].object_as<datamodel::Expr>();
      expr && expr->is_literal() && expr->get_value().is_str())
    written = expr->get_value_str();
  else if (a[0].is_str())
    written = a[0].as_str();
  else
    throw value::TypeError("table must be a str, not " + std::string(a[0].type_name()));
  const LanguageEnum language = language_arg(a[1]);
  if (std::optional<std::string> sql = sql_table_name(written, language))
    return Value(*sql);
  std::string sql = jterm_detail::write_identifier(language, written, Value(), false);
  std::erase(sql, '"');
  return Value(sql);
}

// The body of a SQL string literal holding `text` (a row field name a function reads by its
// text): the language's escapes, so that the name stays one literal whatever it holds.
Value literal_writer_body(std::span<const Value> a) {
  if (!a[0].is_str())
    throw value::TypeError("text must be a str, not " + std::string(a[0].type_name()));
  return Value(sql_literal_string(a[0].as_str(), language_arg(a[1])));
}

const Value& literal_writer(LanguageEnum language) {
  static const std::vector<Value> writers = [] {
    auto func = std::make_shared<HelperFunction>(
        "wl_sql", std::vector<HelperParam>{{"text"}, {"language", true}}, &literal_writer_body);
    std::vector<Value> out;
    for (LanguageEnum l : shared::enum_members<LanguageEnum>())
      out.push_back(bind(func, {{"language", shared::to_value(l)}}));
    return out;
  }();
  return writers[static_cast<std::size_t>(language)];
}

// `LanguageEnum` in templates: its members are attributes.
class LanguageEnumClass final : public value::Object {
public:
  std::string type_name() const override { return "EnumType"; }
  std::string repr() const override { return "<enum 'LanguageEnum'>"; }
  std::optional<Value> getattr(std::string_view name) const override {
    if (auto member = shared::try_from_value<LanguageEnum>(name))
      return shared::to_value(*member);
    return std::nullopt;
  }
  std::optional<Value::List> iterate() const override {
    Value::List out;
    for (LanguageEnum l : shared::enum_members<LanguageEnum>())
      out.push_back(shared::to_value(l));
    return out;
  }
  std::optional<std::size_t> len() const override { return shared::enum_size<LanguageEnum>(); }
  std::optional<bool> contains(const Value& item) const override {
    return item.is_enum() && item.enum_type().name == "LanguageEnum";
  }
};

HelperFunctionPtr simple_function(std::string name, std::vector<HelperParam> params,
                                  HelperFunction::Body body) {
  return std::make_shared<HelperFunction>(std::move(name), std::move(params), body);
}

} // namespace

Value wi_sql_helper(LanguageEnum language) {
  return identifier_writer<false>(language);
}

Value wi_sql_clean_helper(LanguageEnum language) {
  return identifier_writer<true>(language);
}

Value wl_sql_helper(LanguageEnum language) {
  return literal_writer(language);
}

Value wt_sql_helper(LanguageEnum language) {
  static const std::vector<Value> writers = [] {
    auto func = std::make_shared<HelperFunction>(
        "wt_sql", std::vector<HelperParam>{{"table"}, {"language", true}}, &table_writer_body);
    std::vector<Value> out;
    for (LanguageEnum l : shared::enum_members<LanguageEnum>())
      out.push_back(bind(func, {{"language", shared::to_value(l)}}));
    return out;
  }();
  return writers[static_cast<std::size_t>(language)];
}

Value language_enum_value() {
  static const Value v(std::make_shared<LanguageEnumClass>());
  return v;
}

namespace jterm_detail {

const Value& dtn_helper() {
  static const Value v(
      simple_function("duckdb_row_type_field_name", {{"name"}}, [](std::span<const Value> a) {
        if (!a[0].is_str())
          throw value::TypeError("name must be a str, not " + std::string(a[0].type_name()));
        return Value(shared::duckdb_row_type_field_name(a[0].as_str()));
      }));
  return v;
}

const Value& is_list_helper() {
  static const Value v(simple_function(
      "is_list", {{"x"}}, [](std::span<const Value> a) { return Value(a[0].is_list()); }));
  return v;
}

// A definition's refusal from inside its template, for a form the dialect cannot express: the
// coded error instead of SQL (a template never leaves a placeholder word in the query).
const Value& raise_user_exception_helper() {
  static const Value v(simple_function(
      "raise_user_exception", {{"code"}, {"message"}, {"param", false, Value()}},
      [](std::span<const Value> a) -> Value {
        if (!a[0].is_str() || !a[1].is_str() || !(a[2].is_none() || a[2].is_str()))
          throw value::TypeError("raise_user_exception() takes a code and a message, both str, "
                                 "and the name of the parameter refused");
        TemplateRefusal refusal(a[0].as_str(), a[1].as_str());
        if (a[2].is_str())
          refusal.param_name = a[2].as_str();
        throw refusal;
      }));
  return v;
}

Value stop_text_helper(const Value& language) {
  static const HelperFunctionPtr f = simple_function(
      "stop_text", {{"message"}, {"identifier"}, {"local_features"}, {"language"}},
      [](std::span<const Value> a) -> Value {
        if (!a[0].is_str() || !a[1].is_str())
          throw value::TypeError("stop_text() takes a message and the identifier, both str, the "
                                 "local features and the language");
        LocalFeatures& lf = local_features_arg(a[2]);
        return Value(sql_string_literal(run_time_stop_message(a[0].as_str(), a[1].as_str(), &lf),
                                        language_arg(a[3])));
      });
  return bind_slots(f, {{3, language}});
}

// A JSON value's member or element at a literal path on BigQuery, as its JSON subscripts read
// it (sqltree::bigquery_json_access): the SQL of the value, then one subscript per step. The path
// is the literal's text, its quotes doubled; none for a path of another form.
const Value& bigquery_json_access_helper() {
  static const Value v(simple_function(
      "bigquery_json_access", {{"value_sql"}, {"path"}}, [](std::span<const Value> a) -> Value {
        if (!a[0].is_str() || !a[1].is_str())
          throw value::TypeError(
              "bigquery_json_access() takes the value's SQL and a path, both str");
        constexpr std::string_view kValue = "_tv_json_value";
        const sqltree::NodePtr access =
            sqltree::bigquery_json_access(sqltree::column(std::string(kValue)),
                                          shared::replace_multiple(a[1].as_str(), {"''"}, "'"));
        if (!access)
          return Value();
        std::string sql = sqltree::generate(*access, "bigquery");
        const std::size_t at = sql.find(kValue);
        if (at == std::string::npos)
          throw shared::ApplicationException("BIGQUERY-JSON-ACCESS-VALUE",
                                             "The JSON value is missing from its subscripts.");
        return Value(sql.replace(at, kValue.size(), a[0].as_str()));
      }));
  return v;
}

// Every match of a written pattern, or one group of each, on BigQuery, as the syntax-tree emitter
// writes it (regexp::_bigquery_extract_all); none where the pattern lacks the group.
const Value& bigquery_extract_all_helper() {
  static const Value v(simple_function(
      "bigquery_extract_all", {{"value_sql"}, {"pattern"}, {"group"}},
      [](std::span<const Value> a) -> Value {
        if (!a[0].is_str() || !a[1].is_str() || !(a[2].is_none() || a[2].is_int()))
          throw value::TypeError("bigquery_extract_all() takes the text's SQL, a pattern (str) "
                                 "and a group (int or None)");
        // A literal's text keeps its quotes doubled.
        const auto sql = functions::sql::regexp::_bigquery_extract_all(
            a[0].as_str(), shared::replace_multiple(a[1].as_str(), {"''"}, "'"),
            a[2].is_int() ? std::optional<std::int64_t>(a[2].as_int()) : std::nullopt);
        return sql ? Value(*sql) : Value();
      }));
  return v;
}

// Why BigQuery cannot list the matches of a written pattern for a group as DuckDB does, up to the
// dialect's name (regexp::_bigquery_extract_all_gap); none where it can.
const Value& bigquery_extract_all_gap_helper() {
  static const Value v(simple_function(
      "bigquery_extract_all_gap", {{"pattern"}, {"group"}}, [](std::span<const Value> a) -> Value {
        if (!a[0].is_str() || !(a[1].is_none() || a[1].is_int()))
          throw value::TypeError(
              "bigquery_extract_all_gap() takes a pattern (str) and a group (int or None)");
        const auto gap = functions::sql::regexp::_bigquery_extract_all_gap(
            shared::replace_multiple(a[0].as_str(), {"''"}, "'"),
            a[1].is_int() ? std::optional<std::int64_t>(a[1].as_int()) : std::nullopt);
        return gap ? Value(*gap) : Value();
      }));
  return v;
}

// Trino's SQL literal of a written replacement in Trino's syntax (regexp::_trino_replacement).
const Value& trino_replacement_helper() {
  static const Value v(simple_function(
      "trino_replacement", {{"replacement"}}, [](std::span<const Value> a) -> Value {
        if (!a[0].is_str())
          throw value::TypeError("trino_replacement() takes a replacement (str)");
        // A literal's text keeps its quotes doubled.
        return Value(
            sqltree::generate(*sqltree::literal_string(functions::sql::regexp::_trino_replacement(
                                  shared::replace_multiple(a[0].as_str(), {"''"}, "'"))),
                              "trino"));
      }));
  return v;
}

// Every match on DuckDB where a match may be empty, as the syntax-tree emitter writes it
// (regexp::_duckdb_extract_all); none where DuckDB's own call lists them.
const Value& duckdb_extract_all_helper() {
  static const Value v(simple_function(
      "duckdb_extract_all", {{"value_sql"}, {"pattern_sql"}, {"pattern"}, {"group"}},
      [](std::span<const Value> a) -> Value {
        if (!a[0].is_str() || !a[1].is_str() || !(a[2].is_none() || a[2].is_str()) ||
            !a[3].is_int())
          throw value::TypeError("duckdb_extract_all() takes the text's and the pattern's SQL, "
                                 "the written pattern (str or None) and a group (int)");
        // A literal's text keeps its quotes doubled.
        const auto sql = functions::sql::regexp::_duckdb_extract_all(
            a[0].as_str(), a[1].as_str(),
            a[2].is_str()
                ? std::optional<std::string>(shared::replace_multiple(a[2].as_str(), {"''"}, "'"))
                : std::nullopt,
            a[3].as_int());
        return sql ? Value(*sql) : Value();
      }));
  return v;
}

// Trino's SQL literal of a written pattern, its end anchors as Java's engine must read them to end
// the text alone (java_text_end_anchors).
const Value& trino_pattern_helper() {
  static const Value v(
      simple_function("trino_pattern", {{"pattern"}}, [](std::span<const Value> a) -> Value {
        if (!a[0].is_str())
          throw value::TypeError("trino_pattern() takes a pattern (str)");
        // A literal's text keeps its quotes doubled.
        return Value(sqltree::generate(*sqltree::literal_string(java_text_end_anchors(
                                           shared::replace_multiple(a[0].as_str(), {"''"}, "'"))),
                                       "trino"));
      }));
  return v;
}

// Whether a written pattern's last \Q quote runs to its end (regex_quoting), so that text pasted
// after it must close the quote first.
const Value& regex_quote_open_helper() {
  static const Value v(
      simple_function("regex_quote_open", {{"pattern"}}, [](std::span<const Value> a) -> Value {
        if (!a[0].is_str())
          throw value::TypeError("regex_quote_open() takes a pattern (str)");
        return Value(regex_quoting(a[0].as_str()).open_at_end);
      }));
  return v;
}

namespace {

// The arguments of a FORMAT call helper: the format's SQL, its text or false where the call does
// not write its format, the values' SQL and which of them are whole numbers.
struct FormatCallArgs {
  std::string format;
  std::optional<std::string> written;
  std::vector<std::string> values;
  std::vector<bool> whole;
};

FormatCallArgs format_call_args(std::span<const Value> a) {
  if (!a[0].is_str() || !a[2].is_list() || !a[3].is_list())
    throw value::TypeError("a FORMAT call helper takes a format (str), its text or false, and two "
                           "lists");
  FormatCallArgs args{a[0].as_str(), std::nullopt, {}, {}};
  for (const Value& x : a[2].items())
    args.values.push_back(x.is_str() ? x.as_str() : x.str());
  for (const Value& x : a[3].items())
    args.whole.push_back(x.is_bool() && x.as_bool());
  if (a[1].is_str())
    args.written = a[1].as_str();
  return args;
}

// The body of a helper calling `Call(format, written, values, whole)`.
template <auto Call> Value format_call_body(std::span<const Value> a) {
  const FormatCallArgs args = format_call_args(a);
  return Value(Call(args.format, args.written, args.values, args.whole));
}

} // namespace

const Value& bigquery_format_call_helper() {
  static const Value v(simple_function(
      "bigquery_format_call", {{"format"}, {"written"}, {"values"}, {"whole"}, {"star_stop"}},
      [](std::span<const Value> a) -> Value {
        if (!a[4].is_str())
          throw value::TypeError("bigquery_format_call() takes a stop (str) after its lists");
        const FormatCallArgs args = format_call_args(a);
        return Value(functions::sql::string::bigquery_format_call(
            args.format, args.written, args.values, args.whole, a[4].as_str()));
      }));
  return v;
}

const Value& duckdb_format_call_helper() {
  static const Value v(
      simple_function("duckdb_format_call", {{"format"}, {"written"}, {"values"}, {"floating"}},
                      format_call_body<functions::sql::string::duckdb_format_call>));
  return v;
}

const Value& duckdb_held_format_call_helper() {
  static const Value v(simple_function(
      "duckdb_held_format_call",
      {{"format"}, {"values"}, {"floating"}, {"whole"}, {"stop"}, {"star_stop"}},
      [](std::span<const Value> a) -> Value {
        if (!a[0].is_str() || !a[1].is_list() || !a[2].is_list() || !a[3].is_list() ||
            !a[4].is_str() || !a[5].is_str())
          throw value::TypeError("duckdb_held_format_call() takes a format (str), three lists "
                                 "and two stops (str)");
        std::vector<std::string> values;
        std::vector<bool> floating, whole;
        for (const Value& x : a[1].items())
          values.push_back(x.is_str() ? x.as_str() : x.str());
        for (const Value& x : a[2].items())
          floating.push_back(x.is_bool() && x.as_bool());
        for (const Value& x : a[3].items())
          whole.push_back(x.is_bool() && x.as_bool());
        return Value(functions::sql::string::duckdb_held_format_call(
            a[0].as_str(), values, floating, whole, a[4].as_str(), a[5].as_str()));
      }));
  return v;
}

const Value& trino_format_call_helper() {
  static const Value v(simple_function(
      "trino_format_call", {{"format"}, {"written"}, {"values"}, {"whole"}, {"timestamp"}},
      [](std::span<const Value> a) -> Value {
        if (!a[4].is_list())
          throw value::TypeError("trino_format_call() takes a third list after its lists");
        const FormatCallArgs args = format_call_args(a);
        std::vector<bool> timestamp;
        for (const Value& x : a[4].items())
          timestamp.push_back(x.is_bool() && x.as_bool());
        return Value(functions::sql::string::trino_format_call(args.format, args.written,
                                                               args.values, args.whole, timestamp));
      }));
  return v;
}

// BigQuery's interval of a written duration text, as the syntax-tree emitter writes it
// (dateandtime::_bigquery_interval_of_text); a text that does not parse is refused in its words.
const Value& bigquery_interval_of_text_helper() {
  static const Value v(simple_function(
      "bigquery_interval_of_text", {{"text"}}, [](std::span<const Value> a) -> Value {
        if (!a[0].is_str())
          throw value::TypeError("bigquery_interval_of_text() takes a duration text (str)");
        const auto sql = functions::sql::dateandtime::_bigquery_interval_of_text(a[0].as_str());
        if (!sql)
          throw TemplateRefusal("INTERVAL-PARSE-INVALID",
                                "INTERVAL_PARSE() on BIGQUERY requires a parseable duration "
                                "string; got " +
                                    a[0].repr() + ".");
        return Value(*sql);
      }));
  return v;
}

// The serving runtime's steps of a written JSONPath (json::_serving_json_path_steps), None for
// one that cannot be split.
const Value& serving_json_path_steps_helper() {
  static const Value v(
      simple_function("serving_json_path_steps", {{"path"}}, [](std::span<const Value> a) -> Value {
        if (!a[0].is_str())
          throw value::TypeError("serving_json_path_steps() takes a JSONPath text (str)");
        // A literal's text keeps its quotes doubled, as bigquery_json_access reads it.
        const auto steps = functions::sql::json::_serving_json_path_steps(
            shared::replace_multiple(a[0].as_str(), {"''"}, "'"));
        return steps ? Value(*steps) : Value();
      }));
  return v;
}

// JSON_PARSE_AS of a text into the list or row type of the feature being defined, as the
// syntax-tree emitter writes it (json::_json_parse_as_nested_sql).
Value json_parse_as_nested_helper(const Value& language) {
  static const HelperFunctionPtr f = simple_function(
      "json_parse_as_nested", {{"value_sql"}, {"identifier"}, {"local_features"}, {"language"}},
      [](std::span<const Value> a) -> Value {
        if (!a[0].is_str() || !a[1].is_str())
          throw value::TypeError("json_parse_as_nested() takes the text's SQL and the identifier, "
                                 "both str, the local features and the language");
        const auto type = registry::get_feature_type(a[1].as_str(), local_features_arg(a[2]));
        const auto sql = functions::sql::json::_json_parse_as_nested_sql(*type, a[0].as_str(),
                                                                         language_arg(a[3]));
        if (!sql)
          throw value::TypeError("json_parse_as_nested() takes a feature of a list or row type");
        return Value(*sql);
      });
  return bind_slots(f, {{3, language}});
}

// Trino's interval of a written duration text, as the syntax-tree emitter writes it
// (dateandtime::_trino_interval_of_text); a text that does not parse, or one of both kinds of
// interval, is refused in its words.
const Value& trino_interval_of_text_helper() {
  static const Value v(
      simple_function("trino_interval_of_text", {{"text"}}, [](std::span<const Value> a) -> Value {
        namespace dt = functions::sql::dateandtime;
        if (!a[0].is_str())
          throw value::TypeError("trino_interval_of_text() takes a duration text (str)");
        const auto parts = parser::parse_interval_string(a[0].as_str());
        const auto sql = parts ? dt::_trino_interval_of_text(a[0].as_str()) : std::nullopt;
        if (!sql)
          throw TemplateRefusal("INTERVAL-PARSE-INVALID",
                                "INTERVAL_PARSE() on TRINO requires a parseable duration "
                                "string; got " +
                                    a[0].repr() + ".");
        if (dt::_trino_interval_parts_mix_fields({parts->begin(), parts->end()}))
          throw TemplateRefusal("INTERVAL-PARSE-NOT-SUPPORTED-DIALECT",
                                dt::_trino_mixed_interval_refusal(a[0].as_str()) + ".");
        return Value(*sql);
      }));
  return v;
}

// Whether a node is an interval literal of both of Trino's kinds, which Trino writes only where it
// moves a DATE or TIMESTAMP (sqlg::is_trino_mixed_interval_literal).
const Value& trino_mixed_interval_helper() {
  static const Value v(
      simple_function("trino_mixed_interval", {{"node"}}, [](std::span<const Value> a) -> Value {
        const auto node = a[0].object_as<Expr>();
        return Value(node && sqlg::is_trino_mixed_interval_literal(*node));
      }));
  return v;
}

// `bigquery_number_texts(value, source, target, fn)`: the SQL of the value `value` of type
// `source` cast by `fn` to `target` with the texts of its rows' numbers the scalar casts' texts,
// as the syntax-tree emitter writes it (conversion::_bigquery_number_texts_sql); empty where
// nothing inside needs it.
const Value& bigquery_number_texts_helper() {
  static const Value v(simple_function(
      "bigquery_number_texts", {{"value"}, {"source"}, {"target"}, {"fn"}},
      [](std::span<const Value> a) -> Value {
        const auto source = a[1].object_as<datamodel::Type>();
        const auto target = a[2].object_as<datamodel::Type>();
        if (!a[0].is_str() || !source || !target || !a[3].is_str())
          throw value::TypeError("bigquery_number_texts() takes SQL text, two types and a cast");
        return Value(functions::sql::conversion::_bigquery_number_texts_sql(
            a[0].as_str(), *source, *target, a[3].as_str()));
      }));
  return v;
}

// `trino_row_text_widened(source, target)`: Trino's text of the type a row or a list of rows of
// `source` goes through on its way to `target`, its DECIMAL fields of no integer digits bound for
// a text widened (conversion::_row_decimal_text_widened); empty where none is.
const Value& trino_row_text_widened_helper() {
  static const Value v(simple_function(
      "trino_row_text_widened", {{"source"}, {"target"}}, [](std::span<const Value> a) -> Value {
        const auto source = a[0].object_as<datamodel::Type>();
        const auto target = a[1].object_as<datamodel::Type>();
        if (!source || !target)
          throw value::TypeError("trino_row_text_widened() takes two types");
        const datamodel::TypePtr widened =
            functions::sql::conversion::_row_decimal_text_widened(*source, *target);
        return Value(widened ? widened->serialize(LanguageEnum::TRINO) : std::string());
      }));
  return v;
}

// Whether a node is an interval literal of years or months alone, which Trino cannot cast to its
// INTERVAL (sqlg::is_trino_year_month_interval_literal).
const Value& trino_year_month_interval_helper() {
  static const Value v(simple_function(
      "trino_year_month_interval", {{"node"}}, [](std::span<const Value> a) -> Value {
        const auto node = a[0].object_as<Expr>();
        return Value(node && sqlg::is_trino_year_month_interval_literal(*node));
      }));
  return v;
}

// `trino_interval_shift(moved, moved_is_date, interval, op)`: the SQL of `moved` moved by an
// interval literal of both of Trino's kinds, as the syntax-tree emitter writes it
// (sqlg::_trino_interval_literal_shift); a DATE is moved as a TIMESTAMP.
const Value& trino_interval_shift_helper() {
  static const Value v(simple_function(
      "trino_interval_shift", {{"moved"}, {"moved_is_date"}, {"interval"}, {"op"}},
      [](std::span<const Value> a) -> Value {
        const auto interval = a[2].object_as<Expr>();
        if (!a[0].is_str() || !interval || !a[3].is_str() ||
            (a[3].as_str() != "+" && a[3].as_str() != "-"))
          throw value::TypeError("trino_interval_shift() takes SQL text, a flag, an interval "
                                 "literal and '+' or '-'");
        const sqlg::TrinoIntervalKinds kinds = sqlg::_trino_interval_literal_kinds(*interval);
        const std::string op = " " + a[3].as_str() + " ";
        std::string sql =
            a[1].truthy() ? "CAST(" + a[0].as_str() + " AS TIMESTAMP)" : a[0].as_str();
        if (kinds.year_to_month)
          sql = "(" + sql + op + sqltree::generate(*kinds.year_to_month, "trino") + ")";
        if (kinds.day_to_second)
          sql += op + sqltree::generate(*kinds.day_to_second, "trino");
        return Value(std::move(sql));
      }));
  return v;
}

// Trino's interval of a written ISO 8601 duration, as the syntax-tree emitter writes it
// (dateandtime::_trino_iso8601_interval_of_text); one that is no single Trino interval is refused
// at the argument.
const Value& trino_interval_of_iso8601_helper() {
  static const Value v(simple_function(
      "trino_interval_of_iso8601", {{"text"}}, [](std::span<const Value> a) -> Value {
        if (!a[0].is_str())
          throw value::TypeError("trino_interval_of_iso8601() takes a duration text (str)");
        const std::string text = a[0].as_str();
        const auto sql = functions::sql::dateandtime::_trino_iso8601_interval_of_text(text);
        if (!sql) {
          TemplateRefusal refusal("FROM-ISO8601-INTERVAL-NOT-SUPPORTED-DIALECT",
                                  functions::sql::dateandtime::_trino_iso8601_refusal(text) + ".");
          refusal.param_name = "iso8601";
          throw refusal;
        }
        return Value(*sql);
      }));
  return v;
}

// The sort terms of an aggregate's ORDER BY as SQL writes them: a constant key orders nothing and
// the database refuses it ("ORDER BY non-integer literal has no effect"), so it is left out here,
// while the feature keeps it as written (FORMAT prints it).
const Value& sort_terms_helper() {
  static const Value v(simple_function(
      "sort_terms", {{"keys"}, {"directions"}, {"nulls"}}, [](std::span<const Value> a) {
        auto items = [](const Value& list) {
          return list.is_sequence() ? std::vector<Value>(list.items().begin(), list.items().end())
                                    : std::vector<Value>{};
        };
        const std::vector<Value> keys = items(a[0]), directions = items(a[1]), nulls = items(a[2]);
        Value out = Value::list();
        for (std::size_t i = 0; i < keys.size(); ++i) {
          if (const auto key = keys[i].object_as<datamodel::Expr>(); key && key->is_literal())
            continue;
          out.items().push_back(
              Value::list({keys[i], i < directions.size() ? directions[i] : Value(),
                           i < nulls.size() ? nulls[i] : Value()}));
        }
        return out;
      }));
  return v;
}

const Value& zip_helper() {
  static const Value v = [] {
    if (auto zip = shared::jinja_env().global("zip"))
      return *zip;
    throw ApplicationException("JTERM-ZIP-MISSING", "the template environment has no zip");
  }();
  return v;
}

namespace {

// The type `gto` answers for a node, read where the catalogue holds it: the test below only reads
// it, and a copy of a wide row per question made a chain of extractions cost the square of its
// length.
TypePtr held_type_object(const Value& node, LocalFeatures& lf) {
  if (node.is_str())
    return registry::held_feature_type(node.as_str(), lf);
  if (auto expr = node.object_as<Expr>(); expr && expr->is_identifier())
    return registry::held_feature_type(text_of(expr->get_value()), lf);
  return _get_type_object(node, lf);
}

[[noreturn]] void none_has_no(std::string_view attribute) {
  throw value::AttributeError("'NoneType' object has no attribute '" + std::string(attribute) +
                              "'");
}

const Expr& item_of(const ExprPtr& item, std::string_view attribute) {
  if (!item)
    none_has_no(attribute);
  return *item;
}

// Whether two names are equal in lower case; ASCII names, the usual ones, compared in place.
bool same_in_lower_case(std::string_view a, std::string_view b) {
  const auto ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (!ascii(a) || !ascii(b))
    return value::str_lower(a) == value::str_lower(b);
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// Whether two types write the same SQL text. A row's SQL text is its fields' names and types in
// turn, and a scalar type's is its name and parameters: two rows whose fields match so are told
// without writing either, which a chain's rows, a field wider at each step, would cost the square
// of its length. Anything else is told by the texts.
bool same_sql_text(const datamodel::Type& a, const datamodel::Type& b, LanguageEnum language) {
  if (&a == &b)
    return true;
  const auto same_scalar = [](const TypePtr& x, const TypePtr& y) {
    // A field without a type has no SQL text: the texts below refuse it.
    if (!x || !y)
      return false;
    if (x == y)
      return true;
    const auto* sx = dynamic_cast<const datamodel::ScalarType*>(x.get());
    const auto* sy = dynamic_cast<const datamodel::ScalarType*>(y.get());
    return sx && sy && sx->name == sy->name && sx->width == sy->width && sx->scale == sy->scale &&
           sx->precision == sy->precision && sx->with_time_zone == sy->with_time_zone;
  };
  if (language != LanguageEnum::QUELM && a.is_row() && b.is_row()) {
    const datamodel::RowFields& af = a.get_row_inner_type();
    const datamodel::RowFields& bf = b.get_row_inner_type();
    bool matched = af.size() == bf.size();
    for (std::size_t i = 0; matched && i < af.size(); ++i)
      matched = af[i].name == bf[i].name && same_scalar(af[i].field_type, bf[i].field_type);
    if (matched)
      return true;
  }
  return a.serialize(language) == b.serialize(language);
}

// Whether an extraction keeps its base's row whole and whether, as an EXTEND lookup's row already
// of the result's type, it needs no cast; the base's row holds as many fields as the chain behind
// it, so the test is one pass over them here instead of a template loop per field.
Value extract_whole_row_body(std::span<const Value> a) {
  const Value& identifier = a[0];
  const Expr& base = expr_arg(a[1], "base");
  const Expr& positions = expr_arg(a[2], "positions");
  const Expr& fields = expr_arg(a[3], "fields");
  const Expr& as_fields = expr_arg(a[4], "as_fields");
  LocalFeatures& lf = local_features_arg(a[6]);
  const LanguageEnum language = language_arg(a[7]);
  const auto answer = [](bool kept, bool typed) {
    return Value::tuple({Value(kept), Value(typed)});
  };
  if ((language != LanguageEnum::DUCKDB && language != LanguageEnum::BIGQUERY &&
       language != LanguageEnum::TRINO && language != LanguageEnum::DATAFUSION) ||
      !positions.is_array() || !fields.is_array())
    return answer(false, false);
  const TypePtr base_type = held_type_object(a[1], lf);
  if (!base_type)
    none_has_no("is_row");
  if (!base_type->is_row() && !base_type->is_array_of_rows())
    return answer(false, false);
  const datamodel::RowFields& base_fields =
      (base_type->is_row() ? base_type : base_type->get_array_inner_type())->get_row_inner_type();
  const std::size_t count = base_fields.size();
  const datamodel::ExprList field_items = _get_inner_exprs_wrapped(a[3], &lf);
  if (field_items->size() != count)
    return answer(false, false);
  const datamodel::ExprList position_items = _get_inner_exprs_wrapped(a[2], &lf);
  if (position_items->size() != count)
    return answer(false, false);
  datamodel::ExprList as_items;
  // Names shown given as the very list of the fields' names hold when those do.
  if (as_fields.is_array() && &as_fields != &fields) {
    as_items = _get_inner_exprs_wrapped(a[4], &lf);
    if (as_items->size() != count)
      return answer(false, false);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (ne(item_of((*position_items)[i], "get_type")))
      return answer(false, false);
    const Expr& field = item_of((*field_items)[i], "get_type");
    if (!ne(field) || !same_in_lower_case(field.get_value_str(), base_fields[i].name))
      return answer(false, false);
  }
  if (as_items)
    for (std::size_t i = 0; i < count; ++i) {
      const Expr& as_field = item_of((*as_items)[i], "is_not_empty");
      if (as_field.is_not_empty() &&
          !same_in_lower_case(as_field.get_value_str(), base_fields[i].name))
        return answer(false, false);
    }
  if (!base.is_identifier())
    return answer(true, false);
  const datamodel::FeaturePtr base_feature = local_features_arg(a[5]).get(base.get_value_str());
  if (!base_feature || base_feature->function != "EXTEND")
    return answer(true, false);
  const TypePtr result_type = held_type_object(identifier, lf);
  if (!result_type)
    none_has_no("serialize");
  return answer(true, same_sql_text(*base_type, *result_type, language));
}

} // namespace

Value extract_whole_row_helper(const Value& template_features, const Value& language) {
  static const HelperFunctionPtr f = simple_function("extract_whole_row",
                                                     {{"identifier"},
                                                      {"base"},
                                                      {"positions"},
                                                      {"fields"},
                                                      {"as_fields"},
                                                      {"local_features"},
                                                      {"template_features", true},
                                                      {"language", true}},
                                                     &extract_whole_row_body);
  return bind_slots(f, {{6, template_features}, {7, language}});
}

const Value& registry_version_row_sql_helper() {
  static const Value v(simple_function(
      "registry_version_row_sql", {{"registry_version"}}, [](std::span<const Value> a) {
        return Value(shared::registry_version_row_sql(text_of(a[0])));
      }));
  return v;
}

} // namespace jterm_detail

} // namespace tarnvale::translator
