/*
 * Turns the feature names a request writes into absolute names, by way of the namespaces and
 * aliases the request declares. The context puts its declarations into one ordered list, and the
 * checks, the alias mapping and the unnamed namespace are derived from that list. Resolution runs
 * context checks, then spec checks, then one pass over the specs in order, in which a plain
 * reference can see names resolved before it. The resolver carries state across calls: the names
 * defined so far and the absolute names registered ahead. The remaining functions keep no state
 * and work on statement and feature records: they flatten transactions, look for repeated
 * definitions and build specs.
 */
#include "components/translator/namespaces.h"

#include <algorithm>
#include <unordered_set>

#include "components/translator/antlr_detail.h"
#include "datamodel/misc/models.h"
#include "shared/exceptions.h"
#include "value/unicode.h"

namespace tarnvale::translator {

using antlr_detail::operator""_key;
using shared::UserException;
using value::Value;

namespace {

// A name in messages: between single quotes, or double quotes when it holds a single quote.
std::string quoted(std::string_view text) {
  return value::py_str_repr(text);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i)
      out += separator;
    out += parts[i];
  }
  return out;
}

} // namespace

// ---- the namespace context -------------------------------------------------------------------

std::vector<NamespacePair> NamespaceContext::get_all_namespaces() const {
  // The order of this list decides conflicts further on: the unnamed namespace is taken from the
  // first match, while in the alias mapping a later pair replaces an earlier one.
  std::vector<NamespacePair> out(ns_use.begin(), ns_use.end());
  if (ns_create_in && !ns_create_in->empty())
    out.push_back({*ns_create_in, std::nullopt});
  out.insert(out.end(), ns_from.begin(), ns_from.end());
  return out;
}

std::vector<std::string> NamespaceContext::unnamed_namespaces() const {
  // A CREATE FEATURES IN namespace that a USE without alias already names is the same unnamed
  // namespace: bare names resolve alike either way, so it is not counted again.
  const bool create_in_used =
      ns_create_in && std::any_of(ns_use.begin(), ns_use.end(), [&](const NamespacePair& pair) {
        // The comparison is exact, letter case included, and a USE that gives the namespace an
        // alias does not match, since bare names do not reach it.
        return !pair.alias && pair.ns == *ns_create_in;
      });
  std::vector<std::string> unnamed;
  // Repeats within USE or FROM are kept. USE TV.A with CREATE FEATURES IN TV.A gives one entry,
  // but TV.A in both USE and FROM without alias gives two, which the single-unnamed check refuses.
  for (const NamespacePair& pair : ns_use)
    if (!pair.alias)
      unnamed.push_back(pair.ns);
  if (ns_create_in && !ns_create_in->empty() && !create_in_used)
    unnamed.push_back(*ns_create_in);
  for (const NamespacePair& pair : ns_from)
    if (!pair.alias)
      unnamed.push_back(pair.ns);
  return unnamed;
}

void NamespaceContext::validate_single_unnamed() const {
  const std::vector<std::string> unnamed = unnamed_namespaces();
  if (unnamed.size() > 1)
    throw UserException("MULTIPLE-UNNAMED-NAMESPACES",
                        "A multistatement may have at most one namespace without an alias; got " +
                            std::to_string(unnamed.size()) + ": " + join(unnamed, ", ") + ".");
}

void NamespaceContext::validate_namespace_names() const {
  // Walks the combined list, so the CREATE FEATURES IN namespace falls under the same rule as USE
  // and FROM. The prefix test respects letter case: "tv.sales" is refused.
  for (const NamespacePair& pair : get_all_namespaces())
    if (!pair.ns.starts_with(REGISTRY_ROOT_PREFIX))
      throw UserException("INVALID-NAMESPACE-NAME",
                          "Namespace names must start with 'TV.'; got " + quoted(pair.ns) + ".");
}

AliasMapping NamespaceContext::get_alias_mapping() const {
  AliasMapping out;
  // With _a declared as TV.X in USE and as TV.Y in FROM, the mapping holds TV.Y, because FROM
  // pairs come last in the list.
  for (const NamespacePair& pair : get_all_namespaces())
    if (pair.alias)
      out.set(*pair.alias, pair.ns);
  return out;
}

std::optional<std::string> NamespaceContext::get_unnamed_namespace() const {
  // Once validate_single_unnamed has passed, the first match is the only candidate: a second
  // unnamed entry can then only be the CREATE FEATURES IN namespace repeating the USE one. Without
  // that check, the earliest declaration wins.
  for (const NamespacePair& pair : get_all_namespaces())
    if (!pair.alias)
      return pair.ns;
  return std::nullopt;
}

NamespaceContext create_namespace_context_from_antlr(std::vector<NamespacePair> use_mappings,
                                                     std::optional<std::string> create_in_namespace,
                                                     std::vector<NamespacePair> from_mappings) {
  return NamespaceContext(std::move(use_mappings), std::move(create_in_namespace),
                          std::move(from_mappings));
}

// ---- the resolver ----------------------------------------------------------------------------

void NamespaceResolver::set_multistatement_use(const std::string& multistatement_id,
                                               std::vector<NamespacePair> use_mappings) {
  multistatement_use[multistatement_id] = std::move(use_mappings);
}

void NamespaceResolver::add_absolute_feature(const std::string& feature_name,
                                             const std::string& absolute_name) {
  // A second call for the same feature replaces its absolute name. The mapping is read for plain
  // references only; qualified names, aliased names and definitions are settled before it is
  // looked at.
  absolute_feature_mapping[feature_name] = absolute_name;
}

ResolvedNames NamespaceResolver::resolve_features(const std::vector<FeatureSpec>& features,
                                                  const NamespaceContext& context,
                                                  bool record_definitions) {
  // These checks come before _validate_input because that call records definitions: a request
  // refused for its namespaces leaves defined_features as it was. They also make the unnamed
  // namespace fetched below unambiguous.
  context.validate_single_unnamed();
  context.validate_namespace_names();
  _validate_input(features, record_definitions);
  ResolvedNames result;
  const AliasMapping alias_mapping = context.get_alias_mapping();
  const std::optional<std::string> unnamed_namespace = context.get_unnamed_namespace();
  for (const FeatureSpec& spec : features) {
    const std::string& n = spec.name;
    // The first matching case wins. With USE TV.A, CREATE FEATURES IN TV.B and alias _c for TV.C:
    // a defined f becomes TV.B.f, a referenced g becomes TV.A.g, _c.h becomes TV.C.h, and a
    // defined WITH feature w becomes LOCAL.w.
    std::string absolute;
    // A name holding a double quote is no feature name (one part of it was quoted, not the
    // whole): kept as written, so that its refusal shows it so.
    if (_is_already_qualified(n) || n.find('"') != std::string::npos)
      absolute = n;
    else if (_is_aliased_reference(n))
      absolute = _resolve_alias(n, alias_mapping);
    else if (spec.is_returned)
      absolute = spec.is_with_feature ? std::string(LOCAL_PREFIX) + n
                 : context.ns_create_in && !context.ns_create_in->empty()
                     ? *context.ns_create_in + "." + n
                     : std::string(LOCAL_PREFIX) + n;
    else
      absolute = _resolve_remaining_feature(n, unnamed_namespace, result);
    // Stored at once and not after the loop, because _resolve_remaining_feature reads this map to
    // find local definitions met earlier in the list.
    result.set(n, std::move(absolute));
  }
  return result;
}

void NamespaceResolver::_validate_input(const std::vector<FeatureSpec>& features,
                                        bool record_definitions) {
  // A leading underscore is allowed only in front of a dot: "_a.f" passes as an aliased reference,
  // "_f" is refused. References are tested here as well as definitions.
  for (const FeatureSpec& spec : features)
    if (!_is_aliased_reference(spec.name) && spec.name.starts_with("_"))
      throw UserException("FEATURE-NAME-UNDERSCORE",
                          "Feature names must not start with an underscore (reserved for namespace "
                          "aliases); got " +
                              quoted(spec.name) + ".");
  // The set holds views into the specs' own names, which is valid because `features` is neither
  // changed nor released while the set lives.
  std::unordered_set<std::string_view> seen;
  seen.reserve(features.size());
  // Compares the definitions of this call with each other, whatever multistatement id they carry.
  // The pass after it compares them with earlier calls, per id. Both respect letter case.
  for (const FeatureSpec& spec : features)
    if (spec.is_returned && !seen.insert(spec.name).second)
      throw UserException("DUPLICATE-FEATURE-DEFINITION",
                          "Each feature name may be defined only once in the same multistatement; "
                          "duplicate " +
                              quoted(spec.name) + ".");
  for (const FeatureSpec& spec : features) {
    if (!spec.is_returned)
      continue;
    const auto it = defined_features.find(spec.multistatement_id);
    if (it != defined_features.end() && it->second.contains(spec.name))
      throw UserException("DUPLICATE-FEATURE-REDEFINITION",
                          "Feature " + quoted(spec.name) +
                              " was already defined earlier in this multistatement; do not define "
                              "it again.");
  }
  if (!record_definitions)
    return;
  // Recording waits until the passes above are through, so a refused list leaves no names behind.
  // Recording inside the earlier pass would make a corrected retry on the same resolver fail as a
  // redefinition.
  for (const FeatureSpec& spec : features)
    if (spec.is_returned)
      defined_features[spec.multistatement_id].insert(spec.name);
}

bool NamespaceResolver::_is_already_qualified(std::string_view feature_name) {
  return feature_name.starts_with(REGISTRY_ROOT_PREFIX) || feature_name.starts_with(LOCAL_PREFIX);
}

bool NamespaceResolver::_is_aliased_reference(std::string_view feature_name) {
  // Only the part before the first dot counts: "_a.f" is aliased, "a._f" is not. "_f" has no dot
  // and is not aliased either, which is what sends it to the underscore refusal.
  const std::size_t dot = feature_name.find('.');
  return dot != std::string_view::npos && feature_name.substr(0, dot).starts_with("_");
}

std::string NamespaceResolver::_resolve_alias(std::string_view feature_name,
                                              const AliasMapping& alias_mapping) {
  // Splits at the first dot, so later dots stay in the feature part: with _a declared as TV.X,
  // "_a.b.c" becomes "TV.X.b.c". The underscore belongs to the alias, so the mapping must hold
  // "_a" and not "a".
  const std::size_t dot = feature_name.find('.');
  if (dot == std::string_view::npos)
    throw UserException("INVALID-ALIAS-REFERENCE",
                        "Aliased feature references must use the form _alias.feature_name; got " +
                            quoted(feature_name) + ".");
  const std::string_view alias = feature_name.substr(0, dot);
  const std::string* ns = alias_mapping.find(alias);
  if (!ns)
    throw UserException("ALIAS-NOT-FOUND",
                        "Namespace alias " + quoted(alias) +
                            " is not declared in USE or FROM for this statement; declare it "
                            "before using _alias.feature references.");
  return *ns + "." + std::string(feature_name.substr(dot + 1));
}

std::string
NamespaceResolver::_resolve_remaining_feature(const std::string& feature_name,
                                              const std::optional<std::string>& unnamed_namespace,
                                              const ResolvedNames& already_resolved) const {
  // The sources in order of precedence: a registered absolute name, a local definition met earlier
  // in this call, the unnamed namespace, and at last LOCAL. With USE TV.A, a reference to f gives
  // LOCAL.f if f was already resolved as local, otherwise TV.A.f.
  if (const auto it = absolute_feature_mapping.find(feature_name);
      it != absolute_feature_mapping.end())
    return it->second;
  if (const std::string* earlier = already_resolved.find(feature_name);
      earlier && earlier->starts_with(LOCAL_PREFIX))
    return *earlier;
  if (unnamed_namespace && !unnamed_namespace->empty())
    return *unnamed_namespace + "." + feature_name;
  return std::string(LOCAL_PREFIX) + feature_name;
}

bool NamespaceResolver::_all_returned_features_local(const std::vector<FeatureSpec>& features,
                                                     const ResolvedNames& resolved) {
  // Tells "no definitions at all" from "all definitions local": a list holding only references
  // returns false. The walk stops at the first name that is not local, so a later name missing
  // from `resolved` then raises no error.
  bool any = false;
  for (const FeatureSpec& spec : features) {
    if (!spec.is_returned)
      continue;
    any = true;
    const std::string* absolute = resolved.find(spec.name);
    if (!absolute)
      throw value::KeyError(value::py_str_repr(spec.name));
    if (!absolute->starts_with(LOCAL_PREFIX))
      return false;
  }
  return any;
}

// ---- transaction flattening ------------------------------------------------------------------

namespace {

bool has_action_type(const Value& statement, std::string_view kind) {
  if (!statement.is_dict())
    return false;
  const Value type = statement.as_dict().get(Value("action_type"));
  // The type is tested before the text is read, so a record whose action_type is neither text nor
  // an enumeration member simply does not match.
  return (type.is_str() || type.is_enum()) && type.as_str() == kind;
}

} // namespace

bool NamespaceResolver::_is_start_transaction(const Value& statement) {
  return has_action_type(statement, "START_TRANSACTION");
}

bool NamespaceResolver::_is_commit_transaction(const Value& statement) {
  return has_action_type(statement, "COMMIT_TRANSACTION");
}

Value NamespaceResolver::_extract_all_features_from_statements(const Value& statements) {
  Value out = Value::list();
  for (const Value& statement : statements.items()) {
    // Entries that are no dicts or have no features are passed over, so statements without
    // features may stand in a transaction block. Only a present entry of the wrong type is an
    // error.
    if (!statement.is_dict() || !statement.contains(Value("features")))
      continue;
    const Value features = statement.getitem("features");
    if (!features.is_list())
      throw value::TypeError("a statement's features must be a list, not " +
                             std::string(features.type_name()));
    for (const Value& f : features.items())
      out.items().push_back(f);
  }
  return out;
}

Value NamespaceResolver::_merge_transaction_statements(const Value& statements) {
  Value merged = Value::dict();
  merged.setitem("action_type", "MERGED_TRANSACTION");
  merged.setitem("statements", statements);
  merged.setitem("features", _extract_all_features_from_statements(statements));
  return merged;
}

// For example, A, START, B, C, COMMIT, D becomes A, merged(B, C), D. The START and COMMIT records
// themselves never reach the result, and a COMMIT with no open block adds nothing. START directly
// followed by COMMIT still yields a merged record, with empty lists.
Value NamespaceResolver::flatten_multistatement(const Value& statements) {
  Value result = Value::list();
  Value block = Value::list();
  bool in_block = false;
  for (const Value& statement : statements.items()) {
    if (_is_start_transaction(statement)) {
      in_block = true;
      block = Value::list();
    } else if (_is_commit_transaction(statement)) {
      if (in_block)
        result.items().push_back(_merge_transaction_statements(block));
      in_block = false;
      // A new list and not a cleared one: the merged record just added holds the old list itself,
      // so emptying that in place would empty the record too.
      block = Value::list();
    } else {
      (in_block ? block : result).items().push_back(statement);
    }
  }
  return result;
}

// ---- the duplicate check and the registry-name lookup ----------------------------------------

void validate_no_duplicate_feature_definitions(const Value& antlr_features) {
  // One set serves the whole list and no multistatement id is looked at, so the caller must pass
  // the features of one multistatement at a time.
  std::unordered_set<std::string> defined;
  for (const Value& feature : antlr_features.items()) {
    if (!feature.is_dict())
      continue;
    const auto& d = feature.as_dict();
    // A text or an enumeration member of that name (which equals its name).
    const Value* function = d.find("function"_key.value());
    if (!function || !(function->is_str() || function->is_enum()) ||
        function->as_str() != "FEATURE_IDENTIFIER")
      continue;
    // Only a record with a true as_name counts as a definition; plain references may repeat
    // freely.
    const Value* as_name = d.find("as_name"_key.value());
    if (!as_name || !as_name->truthy())
      continue;
    const Value* used_entry = d.find("feature_used"_key.value());
    if (!used_entry || !used_entry->is_str() || used_entry->as_str().empty())
      continue;
    const Value& used = *used_entry;
    // Names are upper-cased for the comparison, so "Revenue" and "REVENUE" collide. The message
    // still shows the name as the repeated definition spells it.
    if (!defined.insert(value::str_upper(used.as_str())).second) {
      // Shown at the repeated definition, where the person renames or removes it.
      Value::List position;
      for (const char* key : {"start_line", "start_column", "stop_line", "stop_column"})
        position.push_back(d.get(Value(key)));
      throw UserException(
          "DUPLICATE-FEATURE-DEFINITION",
          "Each feature name may be defined only once in the same multistatement; duplicate " +
              quoted(used.as_str()) + ".",
          shared::make_locations(
              datamodel::position_info_to_locations(Value::tuple(std::move(position)))));
    }
  }
}

std::optional<std::string> registry_feature_name_if_referenced(std::string_view feature_name,
                                                               const NamespaceContext& context) {
  // For a context with USE TV.A: "TV.B.f" comes back unchanged, "LOCAL.f" gives none, and "f"
  // gives "TV.A.f". Whether such a feature exists is not looked up here.
  if (NamespaceResolver::_is_already_qualified(feature_name)) {
    if (feature_name.starts_with(REGISTRY_ROOT_PREFIX))
      return std::string(feature_name);
    return std::nullopt;
  }
  if (NamespaceResolver::_is_aliased_reference(feature_name)) {
    std::string resolved =
        NamespaceResolver::_resolve_alias(feature_name, context.get_alias_mapping());
    // The context is not validated on this path, so an alias may stand for a namespace outside the
    // registry root; such a name gives none.
    if (resolved.starts_with(REGISTRY_ROOT_PREFIX))
      return resolved;
    return std::nullopt;
  }
  const std::optional<std::string> unnamed = context.get_unnamed_namespace();
  if (!unnamed)
    return std::nullopt;
  return *unnamed + "." + std::string(feature_name);
}

std::vector<FeatureSpec> create_feature_specs_from_antlr(const Value& antlr_features) {
  // A missing key reads as an empty string, but a present value that is not text is an error, so a
  // malformed record is not mistaken for an incomplete one.
  auto text_of = [](const value::DictData& d, const char* key) -> std::string {
    const Value* v = d.find(key);
    if (!v)
      return "";
    if (!v->is_str())
      throw value::TypeError(std::string("the feature record's ") + key + " must be a str, not " +
                             std::string(v->type_name()));
    return v->as_str();
  };
  std::vector<FeatureSpec> out;
  for (const Value& record : antlr_features.items()) {
    if (!record.is_dict())
      throw value::TypeError("a feature record must be a dict, not " +
                             std::string(record.type_name()));
    const auto& d = record.as_dict();
    // The is_with_feature flag keeps its default of false, as no key of the record is read for it.
    // resolve_features therefore treats a definition built here as an ordinary one unless the
    // caller sets the flag.
    FeatureSpec spec;
    spec.name = text_of(d, "name");
    const Value* as_name = d.find("as_name");
    spec.is_returned = as_name && as_name->truthy();
    spec.statement_id = text_of(d, "statement_id");
    spec.multistatement_id = text_of(d, "multistatement_id");
    out.push_back(std::move(spec));
  }
  return out;
}

} // namespace tarnvale::translator
