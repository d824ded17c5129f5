// The text form of expressions in the variant machinery, and the request's expression catalogue
// that reads a written text back to its object.
#include <atomic>
#include <unordered_map>

#include "components/registry/functions.h"
#include "components/translator/rewrites/rewrite_variants.h"

#include "datamodel/types/Type.h"
#include "shared/exceptions.h"
#include "shared/utils.h"
#include "value/json.h"
#include "value/unicode.h"
#include <cctype>

namespace tarnvale::translator {

namespace dm = tarnvale::datamodel;
using shared::ApplicationException;
using value::Value;

namespace {

// What the catalogues alive in the process hold together, so that what requests leave behind can
// be measured.
std::atomic<std::size_t> live_entries = 0;

} // namespace

// One request's catalogue. It hands out the request's own expression objects, which the request's
// type inference changes in place, so it is never shared with another request; a request runs on
// one thread at a time, so it takes no lock.
class ExprCatalog {
public:
  ExprCatalog() = default;
  // A copy would subtract the same entries from live_entries a second time when it is destroyed,
  // so copying is ruled out.
  ExprCatalog(const ExprCatalog&) = delete;
  ExprCatalog& operator=(const ExprCatalog&) = delete;
  ~ExprCatalog() { live_entries.fetch_sub(entries_.size(), std::memory_order_relaxed); }

  // Null means the text was never stored: serialize_expr, which does the storing, rejects a null
  // expression first.
  ExprPtr find(const std::string& text) const {
    auto it = entries_.find(text);
    return it == entries_.end() ? nullptr : it->second;
  }
  // A text stored twice keeps the newest object. The counter moves only when insert_or_assign
  // reports a new key, so it stays equal to the map sizes that the destructors subtract.
  void store(const std::string& text, ExprPtr expr) {
    if (entries_.insert_or_assign(text, std::move(expr)).second)
      live_entries.fetch_add(1, std::memory_order_relaxed);
  }

private:
  std::unordered_map<std::string, ExprPtr> entries_;
};

namespace {

// Starts out null in a context; expr_catalog fills it on the first write, while deserialize_expr
// reads it directly and so creates nothing.
const shared::ContextVar<std::shared_ptr<ExprCatalog>> cv_expr_catalog{"cv_expr_catalog", nullptr};

// The context's catalogue; a context used outside a request entry gets one of its own here.
std::shared_ptr<ExprCatalog> expr_catalog() {
  std::shared_ptr<ExprCatalog> catalog = cv_expr_catalog.get();
  if (!catalog) {
    catalog = std::make_shared<ExprCatalog>();
    cv_expr_catalog.assign(catalog);
  }
  return catalog;
}

std::string json_list_text(const std::vector<std::string>& items) {
  Value list = Value::list();
  for (const auto& item : items)
    list.items().push_back(Value(item));
  return value::json_dumps(list);
}

// The strings of a serialized array, or none for any other text.
std::optional<std::vector<std::string>> read_array(std::string_view text) {
  if (text.empty() || text.front() != '[')
    return std::nullopt;
  Value parsed;
  try {
    parsed = value::json_loads(text);
  } catch (const value::ValueError&) {
    return std::nullopt;
  }
  if (!parsed.is_list())
    return std::nullopt;
  std::vector<std::string> out;
  // An element that is not a string goes back to JSON text, so [1, "a"] gives "1" and "a", and a
  // nested array gives text that deserialize_expr can read as an array in turn.
  for (const Value& item : parsed.items())
    out.push_back(item.is_str() ? item.as_str() : value::json_dumps(item));
  return out;
}

std::string literal_tag(const dm::Expr& expr, const LocalFeatures& local_features) {
  const dm::TypePtr type = expr.get_type(&local_features);
  if (!type)
    return "UNKNOWN";
  // Decimal and timestamp are tested before the scalar cast, so they get these fixed tags whatever
  // name a scalar type object carries.
  if (type->is_decimal())
    return "DECIMAL";
  if (type->is_timestamp())
    return "TIMESTAMP";
  if (auto* scalar = dynamic_cast<const dm::ScalarType*>(type.get()))
    return scalar->name;
  return "UNKNOWN";
}

} // namespace

// The first 8 hex digits of the SHA-256, which is 32 bits: short enough for a readable text, but
// not proof that two inputs are equal.
std::string hash_str(std::string_view text) {
  return shared::sha256_hex(text).substr(0, 8);
}

// Puts a fresh, empty catalogue into the context through a scoped value that the caller holds, so
// texts written earlier in that context do not resolve to their old objects.
shared::ScopedValue<std::shared_ptr<ExprCatalog>> expr_catalog_scope() {
  return shared::scoped_set(cv_expr_catalog, std::make_shared<ExprCatalog>());
}

// Sums entries over all catalogues alive in the process. The relaxed load is enough because the
// number orders no other memory access; under concurrent requests it is a momentary figure.
std::size_t expr_catalog_size() {
  return live_entries.load(std::memory_order_relaxed);
}

// Writes an expression as text and records the pair in the context's catalogue. Literals and the
// empty expression start with "#", arrays are JSON lists of their elements' texts, and identifiers
// stand as they are. A null expression or another kind throws.
std::string serialize_expr(const ExprPtr& expr, const LocalFeatures& local_features) {
  if (!expr)
    throw ApplicationException("EXPR-NOT-AN-EXPR", "expr=None should not be an Expr, not NoneType");
  std::string text;
  if (expr->is_literal()) {
    // The digest covers the literal's whole JSON form, so two literals that print the same value
    // but differ in that JSON get different texts.
    std::string digest = hash_str(value::json_dumps(expr->to_json()));
    // The cast to unsigned char is needed because toupper is undefined for negative values.
    for (auto& c : digest)
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // With digest 1a2b3c4d, an INT64 literal 5 becomes "#1A2B3C4D:INT64_5".
    text = "#" + digest + ":" + literal_tag(*expr, local_features) + "_" + expr->get_value().str();
  } else if (expr->is_identifier()) {
    text = expr->get_value_str();
  } else if (expr->is_array()) {
    std::vector<std::string> items;
    // The init-statement keeps the returned list alive while its elements are walked. Each element
    // stores itself in the catalogue during the recursion, and a nested array ends up as a JSON
    // string inside the outer one.
    for (auto inner = expr->get_inner_exprs(&local_features); const ExprPtr& e : *inner)
      items.push_back(serialize_expr(e, local_features));
    text = json_list_text(items);
  } else if (expr->is_empty()) {
    text = "#EMPTY";
  } else {
    throw ApplicationException("SERIALIZATION-TYPE-NOT-SUPPORTED",
                               expr->repr() + " is of an unsupported type for serialization " +
                                   expr->type_name());
  }
  // The text of a literal holds a digest, not its full JSON, so this entry is what lets
  // deserialize_expr give the same object back.
  expr_catalog()->store(text, expr);
  return text;
}

// The catalogue goes first, since it alone can restore a literal. On a miss, a JSON array is
// rebuilt element by element with an unknown element type, and any other text, "#" forms included,
// becomes an identifier of that name.
ExprPtr deserialize_expr(const std::string& data, const LocalFeatures& local_features) {
  if (const std::shared_ptr<ExprCatalog> catalog = cv_expr_catalog.get())
    if (ExprPtr stored = catalog->find(data))
      return stored;
  if (auto items = read_array(data)) {
    std::vector<ExprPtr> elements;
    for (const auto& item : *items)
      elements.push_back(deserialize_expr(item, local_features));
    return std::make_shared<dm::ArrayExpr>(std::move(elements),
                                           std::make_shared<dm::ArrayType>(dm::unknown_type()));
  }
  return dm::Expression::Identifier(data);
}

// Flattens a feature into name, function and parameter texts. A feature without a function gets
// the empty string there, and a function the registry has no positions for leaves the parameters
// empty.
SerializedFeature feature_obj_to_dict(const dm::Feature& feature,
                                      const LocalFeatures& local_features) {
  SerializedFeature out;
  out.name = feature.name;
  out.function = feature.function.value_or("");
  const dm::Params& params = feature.params;
  if (out.function == "VARIANT") {
    // A VARIANT carries just its base as a parameter; its origin and replacement lists go into the
    // replacements map instead. A null base throws inside serialize_expr.
    out.parameters.push_back(serialize_expr(params.get("base"), local_features));
    const ExprPtr origin = params.get("origin");
    const ExprPtr replacement = params.get("replacement");
    if (!origin || !replacement)
      throw ApplicationException("VARIANT-PARAMETERS-MISSING",
                                 "VARIANT " + feature.name + " lacks origin or replacement");
    const dm::ExprList origins = origin->get_inner_exprs(&local_features);
    const dm::ExprList replacements = replacement->get_inner_exprs(&local_features);
    Replacements map;
    // Pairs are formed up to the shorter list: origins a, b, c with replacements x, y give a to x
    // and b to y, and c gets no entry. If an origin text occurs twice, the later pair wins.
    for (std::size_t i = 0; i < origins->size() && i < replacements->size(); ++i) {
      std::string from = serialize_expr((*origins)[i], local_features);
      map[from] = serialize_expr((*replacements)[i], local_features);
    }
    out.replacements = std::move(map);
    return out;
  }
  const auto positions = registry::get_function_positions(out.function);
  if (positions)
    for (const auto& position : *positions) {
      // Parameters are written in the registry's positional order, without their names;
      // deserialize_params relies on the same order to name them again.
      const ExprPtr e = params.get(position);
      if (!e) {
        std::string listed;
        for (const auto& [name, expr] : params)
          listed += (listed.empty() ? "" : ", ") + value::py_str_repr(name);
        throw ApplicationException("PARAMETER-NOT-FOUND",
                                   "Parameter " + position + " not found in function " +
                                       out.function + " with params_dict={" + listed + "}");
      }
      out.parameters.push_back(serialize_expr(e, local_features));
    }
  return out;
}

dm::Params deserialize_params(std::string_view function,
                              const std::vector<std::string>& params_list,
                              const LocalFeatures& local_features) {
  dm::Params out;
  const auto positions = registry::get_function_positions(function);
  if (!positions)
    return out;
  // Stops at the shorter of the two lists: with three positions and two texts the third parameter
  // stays unset, and surplus texts are ignored.
  for (std::size_t i = 0; i < positions->size() && i < params_list.size(); ++i)
    out.set((*positions)[i], deserialize_expr(params_list[i], local_features));
  return out;
}

// The first character is checked before parsing, so plain names cost no JSON parse. Leading white
// space makes the answer false.
bool is_serialized_array(std::string_view node) {
  if (node.empty() || node.front() != '[')
    return false;
  try {
    return value::json_loads(node).is_list();
  } catch (const value::ValueError&) {
    return false;
  }
}

// Unwraps ["a"] to a. Lists of another length, a single element that is not a string, and
// malformed JSON come back unchanged.
std::string extract_string_from_json_list_of_one(const std::string& input) {
  if (input.empty() || input.front() != '[')
    return input;
  try {
    const Value parsed = value::json_loads(input);
    if (parsed.is_list() && parsed.items().size() == 1 && parsed.items()[0].is_str())
      return parsed.items()[0].as_str();
  } catch (const value::ValueError&) {
  }
  return input;
}

// Swaps identifier texts in a serialized array by one lookup each, with no chaining: with a to b
// and b to c, ["a", "b"] becomes ["b", "c"].
std::string apply_replacements_to_array(const std::string& array_str,
                                        const Replacements& replacements) {
  if (!is_serialized_array(array_str))
    return array_str;
  Value parsed = value::json_loads(array_str);
  // Texts starting with "#" are literals or the empty marker, which the replacements must leave
  // alone.
  for (Value& item : parsed.items())
    if (item.is_str() && !item.as_str().starts_with("#"))
      if (auto it = replacements.find(item.as_str()); it != replacements.end())
        item = Value(it->second);
  return value::json_dumps(parsed);
}

// Splits a reference of exactly two white-space-separated parts: "#1A2B3C4D:STRING 'abc'" gives
// 1A2B3C4D, STRING and abc. A quoted value with a space inside makes three parts and yields none.
std::optional<std::array<std::string, 3>> extract_ref_type_and_value(std::string_view input) {
  std::vector<std::string> parts;
  for (std::size_t i = 0; i < input.size();) {
    while (i < input.size() && std::isspace(static_cast<unsigned char>(input[i])))
      ++i;
    std::size_t j = i;
    while (j < input.size() && !std::isspace(static_cast<unsigned char>(input[j])))
      ++j;
    if (j > i)
      parts.emplace_back(input.substr(i, j - i));
    i = j;
  }
  if (parts.size() != 2)
    return std::nullopt;
  std::string_view head = parts[0];
  while (!head.empty() && head.front() == '#')
    head.remove_prefix(1);
  // Exactly one colon must separate the two halves of the head; none or a second one rejects the
  // input.
  const std::size_t colon = head.find(':');
  if (colon == std::string_view::npos || head.find(':', colon + 1) != std::string_view::npos)
    return std::nullopt;
  std::string_view quoted = parts[1];
  while (!quoted.empty() && quoted.front() == '\'')
    quoted.remove_prefix(1);
  while (!quoted.empty() && quoted.back() == '\'')
    quoted.remove_suffix(1);
  return std::array<std::string, 3>{std::string(head.substr(0, colon)),
                                    std::string(head.substr(colon + 1)), std::string(quoted)};
}

// Rebuilds dicts and lists recursively, turning each tuple key into its repr text, since a JSON
// object key has to be a string. Other keys are kept, and values that are neither dict nor list
// are returned as they are.
value::Value convert_dict_keys(const value::Value& obj) {
  if (obj.is_dict()) {
    value::Value out = value::Value::dict();
    for (const auto& [key, item] : obj.as_dict().entries())
      out.as_dict().set(key.is_tuple() ? value::Value(key.repr()) : key, convert_dict_keys(item));
    return out;
  }
  if (obj.is_list()) {
    value::Value out = value::Value::list();
    for (const value::Value& item : obj.items())
      out.items().push_back(convert_dict_keys(item));
    return out;
  }
  return obj;
}

} // namespace tarnvale::translator
