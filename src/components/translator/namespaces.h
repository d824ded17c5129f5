// Namespace resolution: the namespaces a request declares (USE, CREATE FEATURES IN, FROM) with
// their aliases, the resolver that gives every feature name of a request one absolute name
// ("TV." registry names, namespace-qualified names, "LOCAL." names), the duplicate-definition
// check over the recorded features of all statements, the registry-name lookup of an unqualified
// local name, and the flattening of START TRANSACTION ... COMMIT blocks into one statement.
//
// Failures are UserException values with a code and a message and no location.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "datamodel/expr_and_features/ordered_map.h"
#include "value/value.h"

namespace tarnvale::translator {

// The root prefix of every registry name and of every declared namespace.
inline constexpr std::string_view REGISTRY_ROOT_PREFIX = "TV.";
// The prefix of a name that exists only within the request.
inline constexpr std::string_view LOCAL_PREFIX = "LOCAL.";

// A declared namespace and the alias it is declared under (none: an unnamed namespace).
struct NamespacePair {
  std::string ns;
  std::optional<std::string> alias;
  bool operator==(const NamespacePair&) const = default;
};

// Alias -> namespace; a later alias written the same way replaces the namespace in its place.
using AliasMapping = datamodel::OrderedMap<std::string>;
// Feature name -> absolute name, in the order the names were first met.
using ResolvedNames = datamodel::OrderedMap<std::string>;

// The namespaces of one request. Never changed once built.
class NamespaceContext {
public:
  NamespaceContext(std::vector<NamespacePair> ns_use, std::optional<std::string> ns_create_in,
                   std::vector<NamespacePair> ns_from)
      : ns_use(std::move(ns_use)), ns_create_in(std::move(ns_create_in)),
        ns_from(std::move(ns_from)) {}

  const std::vector<NamespacePair> ns_use;
  const std::optional<std::string> ns_create_in;
  const std::vector<NamespacePair> ns_from;

  // USE pairs, then the CREATE FEATURES IN namespace without an alias (when not empty), then
  // FROM pairs; repeats kept. A new list at every call.
  std::vector<NamespacePair> get_all_namespaces() const;
  // UserException "MULTIPLE-UNNAMED-NAMESPACES" when more than one pair has no alias; the
  // CREATE FEATURES IN namespace is not counted when a USE without alias names it already.
  void validate_single_unnamed() const;
  // The namespaces without an alias, in the order the check counts them (USE, CREATE FEATURES
  // IN unless a USE names it, FROM).
  std::vector<std::string> unnamed_namespaces() const;
  // UserException "INVALID-NAMESPACE-NAME" at the first namespace outside "TV.".
  void validate_namespace_names() const;
  AliasMapping get_alias_mapping() const;
  // The namespace of the first pair without an alias.
  std::optional<std::string> get_unnamed_namespace() const;

  bool operator==(const NamespaceContext&) const = default;
};

// One feature name under resolution.
struct FeatureSpec {
  std::string name;
  bool is_returned = false; // the statement defines the feature (else it only refers to it)
  std::string statement_id;
  std::string multistatement_id;
  bool is_with_feature = false; // defined in a WITH block: always local
  bool operator==(const FeatureSpec&) const = default;
};

class NamespaceResolver {
public:
  // USE mappings per multistatement id; kept for callers, read by no resolution step.
  std::map<std::string, std::vector<NamespacePair>, std::less<>> multistatement_use;
  // Absolute names known ahead of resolution; the first source of a reference.
  std::map<std::string, std::string, std::less<>> absolute_feature_mapping;
  // The names defined so far per multistatement id, over every call of resolve_features.
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> defined_features;

  void set_multistatement_use(const std::string& multistatement_id,
                              std::vector<NamespacePair> use_mappings);
  void add_absolute_feature(const std::string& feature_name, const std::string& absolute_name);

  // Checks the context (unnamed rule first, then the name rule) and the specs, records the
  // defined names (unless `record_definitions` is false: a resolver asked once has no later call
  // to check them against), then gives every spec's name its absolute name; no partial result on
  // failure.
  ResolvedNames resolve_features(const std::vector<FeatureSpec>& features,
                                 const NamespaceContext& context, bool record_definitions = true);

  // UserException "FEATURE-NAME-UNDERSCORE", "DUPLICATE-FEATURE-DEFINITION" or
  // "DUPLICATE-FEATURE-REDEFINITION"; records the defined names only when all checks pass (and
  // `record_definitions` is true).
  void _validate_input(const std::vector<FeatureSpec>& features, bool record_definitions = true);
  static bool _is_already_qualified(std::string_view feature_name);
  static bool _is_aliased_reference(std::string_view feature_name);
  // UserException "INVALID-ALIAS-REFERENCE" for a name without a dot, "ALIAS-NOT-FOUND" for an
  // undeclared alias.
  static std::string _resolve_alias(std::string_view feature_name,
                                    const AliasMapping& alias_mapping);
  std::string _resolve_remaining_feature(const std::string& feature_name,
                                         const std::optional<std::string>& unnamed_namespace,
                                         const ResolvedNames& already_resolved) const;
  // At least one defined spec, and every defined name resolved to a "LOCAL." name. Every
  // defined name must be in `resolved` (value::KeyError otherwise).
  static bool _all_returned_features_local(const std::vector<FeatureSpec>& features,
                                           const ResolvedNames& resolved);

  // Statement records (dicts) with every START TRANSACTION ... COMMIT block replaced by one
  // "MERGED_TRANSACTION" record of its statements and all their features; an open block at the
  // end, and the statements gathered before a second START, are dropped. A new list.
  static value::Value flatten_multistatement(const value::Value& statements);
  static bool _is_start_transaction(const value::Value& statement);
  static bool _is_commit_transaction(const value::Value& statement);
  // {"action_type": "MERGED_TRANSACTION", "statements": the list itself, "features": ...}
  static value::Value _merge_transaction_statements(const value::Value& statements);
  // The elements of every statement's "features" list, in order (value::TypeError when a
  // "features" entry is not a list).
  static value::Value _extract_all_features_from_statements(const value::Value& statements);
};

// The persisted name an unqualified local name would denote under the context, or none. An
// aliased reference whose alias is not declared fails with "ALIAS-NOT-FOUND".
std::optional<std::string> registry_feature_name_if_referenced(std::string_view feature_name,
                                                               const NamespaceContext& context);

// The pairs and the namespace taken as given: no check, no change of case, no removal of repeats.
NamespaceContext create_namespace_context_from_antlr(std::vector<NamespacePair> use_mappings,
                                                     std::optional<std::string> create_in_namespace,
                                                     std::vector<NamespacePair> from_mappings);

// UserException "DUPLICATE-FEATURE-DEFINITION" at the second definition (as_name true) of one
// FEATURE_IDENTIFIER name, letter case ignored, over the recorded features of all statements.
void validate_no_duplicate_feature_definitions(const value::Value& antlr_features);

// One spec per record, from its "name", "as_name", "statement_id" and "multistatement_id";
// a missing key gives "" or false. value::TypeError for a text field that holds no text.
std::vector<FeatureSpec> create_feature_specs_from_antlr(const value::Value& antlr_features);

} // namespace tarnvale::translator
