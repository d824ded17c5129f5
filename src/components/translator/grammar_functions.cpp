/*
 * Turns one recorded call, a dict holding a function name and a parameter list, into a
 * FunctionCall. extract_function_call checks the shape of both entries and picks a path: a name
 * the registry knows goes to _extract_function, which keys arguments by the registry's position
 * names, and any other name goes to _extract_udf, which numbers them. Both paths convert arguments
 * with _param_to_expr, which reuses expressions already built for other nodes. A
 * FunctionFactsCache, when given, stands between these steps and the registry.
 */
#include "components/translator/grammar_functions.h"

#include "components/registry/functions.h"
#include "components/translator/antlr_detail.h"
#include "datamodel/functions/registry.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {

using datamodel::ExprPtr;
using value::Value;

namespace {

constexpr std::string_view kWidthBucket = "WIDTH_BUCKET";
constexpr std::string_view kWidthBucketRegular = "WIDTH_BUCKET_REGULAR";

using antlr_detail::operator""_key;

// A recorded entry; value::KeyError when the record lacks it. A record that is no dict answers
// as its own subscript does.
Value recorded_entry(const Value& record, const antlr_detail::Key& key) {
  if (!record.is_dict())
    return record.getitem(key.value());
  return antlr_detail::required(record, key);
}

// The recorded name without its aggregate or window prefix, when both names carry it.
std::string original_name(const std::string& recorded, const std::string& canonical) {
  // "AGG_FOO" with canonical "AGG_BAR" gives "FOO", while with canonical "BAR" it stays "AGG_FOO".
  // The size test keeps a bare "AGG_" from becoming an empty name.
  for (std::string_view prefix : {std::string_view("AGG_"), std::string_view("WF_")})
    if (recorded.starts_with(prefix) && canonical.starts_with(prefix) &&
        recorded.size() > prefix.size())
      return recorded.substr(prefix.size());
  return recorded;
}

} // namespace

bool _is_function_registered_or_alias(std::string_view function_name) {
  return datamodel::get_function_registry()->is_function_registered_or_alias(function_name);
}

std::string _get_canonical_function_name(std::string_view function_name) {
  return datamodel::get_function_registry()->get_canonical_function_name(function_name);
}

ExprPtr _param_to_expr(const Value& param, const Value& ids_to_exprs) {
  if (param.is_none())
    return datamodel::Expression::Empty();
  if (param.is_str()) {
    // A string is tried as a node identity first. It becomes an identifier when the dict has no
    // such key or the stored value holds no Expr.
    if (const Value* stored = ids_to_exprs.as_dict().find(param.as_str()))
      if (ExprPtr expr = stored->object_as<datamodel::Expr>())
        return expr;
    return datamodel::Expression::Identifier(param.as_str());
  }
  if (param.is_list()) {
    // An empty list gives the same Empty expression as none, not an array without items.
    if (param.len() == 0)
      return datamodel::Expression::Empty();
    std::vector<ExprPtr> items;
    items.reserve(param.len());
    // Nested lists recurse, so a list within a list becomes an array within an array.
    for (const Value& item : param.items())
      items.push_back(_param_to_expr(item, ids_to_exprs));
    return std::make_shared<datamodel::ArrayExpr>(std::move(items));
  }
  throw value::TypeError("param must be str, list, or None, not " + std::string(param.type_name()) +
                         ": " + param.repr());
}

std::vector<datamodel::Location> _extract_location(const Value& antlr_feature) {
  auto read = [&](const char* key) -> Value {
    const Value* v = antlr_feature.as_dict().find(key);
    return v ? *v : Value();
  };
  const Value start_line = read("start_line"), start_column = read("start_column");
  const Value stop_line = read("stop_line"), stop_column = read("stop_column");
  auto integer = [](const Value& v) { return value::to_int(v).as_int(); };
  if (start_line.is_none() || start_column.is_none())
    return {};
  // Equal start and stop, such as 3:5 and 3:5, collapse into one location. A known start with a
  // missing stop fails this test and yields no location below.
  if (start_line == stop_line && start_column == stop_column)
    return {datamodel::Location{integer(start_line), integer(start_column)}};
  if (stop_line.is_none() || stop_column.is_none())
    return {};
  return {datamodel::Location{integer(start_line), integer(start_column)},
          datamodel::Location{integer(stop_line), integer(stop_column)}};
}

const FunctionFactsCache::Facts& FunctionFactsCache::of(const std::string& recorded) {
  // The returned reference outlives later insertions, because an unordered_map does not move its
  // elements when it grows.
  auto it = facts_.find(recorded);
  if (it != facts_.end())
    return it->second;
  Facts facts;
  facts.registered = _is_function_registered_or_alias(recorded);
  // The canonical name is asked for only once the name is known to be registered; otherwise it
  // stays empty.
  if (facts.registered)
    facts.canonical = _get_canonical_function_name(recorded);
  return facts_.emplace(recorded, std::move(facts)).first->second;
}

const std::vector<std::string>& FunctionFactsCache::positions(const std::string& canonical) {
  auto it = positions_.find(canonical);
  if (it != positions_.end())
    return it->second;
  std::vector<std::string> positions =
      registry::get_function_positions(canonical).value_or(std::vector<std::string>{});
  return positions_.emplace(canonical, std::move(positions)).first->second;
}

FunctionCall _extract_function(const Value& antlr_feature, const Value& params,
                               const Value& ids_to_exprs, const std::string& feature_name,
                               FunctionFactsCache* cache) {
  const std::string recorded = recorded_entry(antlr_feature, "function"_key).as_str();
  std::string canonical =
      cache ? cache->of(recorded).canonical : _get_canonical_function_name(recorded);
  // The count must be read before the padding below, while it still equals the number of arguments
  // recorded. Four arguments turn "WIDTH_BUCKET" into "WIDTH_BUCKET_REGULAR", and the recorded
  // name is then kept in original_function_name.
  if (recorded == kWidthBucket && params.len() == 4)
    canonical = std::string(kWidthBucketRegular);
  std::vector<std::string> own_positions;
  if (!cache)
    own_positions =
        registry::get_function_positions(canonical).value_or(std::vector<std::string>{});
  const std::vector<std::string>& positions = cache ? cache->positions(canonical) : own_positions;
  const std::size_t given = params.len();
  // Only a surplus is an error; a shortage is padded below. A function without positions therefore
  // rejects even one argument, reporting 0 expected and 1 given.
  if (given > positions.size()) {
    std::optional<std::string> name;
    if (!feature_name.empty())
      name = feature_name;
    throw shared::invalid_argument_count(
        canonical, static_cast<std::int64_t>(positions.size()), static_cast<std::int64_t>(given),
        shared::make_locations(_extract_location(antlr_feature)), name);
  }
  // With three positions and one argument, two nones are appended, and each becomes an Empty
  // expression. The loop below relies on this to index items by position.
  while (params.len() < positions.size())
    params.items().push_back(Value());
  FunctionCall call;
  for (std::size_t i = 0; i < positions.size(); ++i)
    call.params.set(positions[i], _param_to_expr(params.items()[i], ids_to_exprs));
  // This has to run before canonical is moved into the call.
  if (canonical != recorded)
    call.original_function_name = original_name(recorded, canonical);
  call.function = std::move(canonical);
  return call;
}

FunctionCall _extract_udf(const Value& antlr_feature, const Value& params,
                          const Value& ids_to_exprs) {
  FunctionCall call;
  call.function = std::string(POTENTIAL_MACRO_OR_UDF);
  call.params.set("function", datamodel::Expression::Identifier(
                                  recorded_entry(antlr_feature, "function"_key).as_str()));
  // Nothing is padded here, and a none argument keeps its number as an Empty expression, so the
  // numbers match the recorded order.
  for (std::size_t i = 0; i < params.len(); ++i)
    call.params.set("position_" + std::to_string(i),
                    _param_to_expr(params.items()[i], ids_to_exprs));
  return call;
}

FunctionCall extract_function_call(const Value& antlr_feature, const Value& ids_to_exprs,
                                   const std::string& feature_name, FunctionFactsCache* cache) {
  const Value params = recorded_entry(antlr_feature, "params"_key);
  const Value function = recorded_entry(antlr_feature, "function"_key);
  // Both shapes are checked before either path runs, since those read the list's items and the
  // name's text directly.
  if (!params.is_list())
    throw value::TypeError("a recorded call's params must be a list, not " +
                           std::string(params.type_name()));
  if (!function.is_str())
    throw value::TypeError("a recorded call's function must be a str, not " +
                           std::string(function.type_name()));
  // With a cache, this lookup also stores the canonical name that _extract_function reads next.
  const bool registered = cache ? cache->of(function.as_str()).registered
                                : _is_function_registered_or_alias(function.as_str());
  if (registered)
    return _extract_function(antlr_feature, params, ids_to_exprs, feature_name, cache);
  return _extract_udf(antlr_feature, params, ids_to_exprs);
}

} // namespace tarnvale::translator
