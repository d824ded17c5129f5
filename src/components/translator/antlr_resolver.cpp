#include "components/translator/antlr_resolver.h"

#include "components/translator/namespaces.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::antlr_detail {

ResolvedNames resolve_feature_references(const std::vector<FeatureReference>& references,
                                         const NamespaceBindings& bindings,
                                         const ResolvedNames& defined_earlier) {
  std::vector<FeatureSpec> specs;
  specs.reserve(references.size());
  for (const auto& r : references)
    specs.push_back({.name = r.name,
                     .is_returned = r.is_returned,
                     .statement_id = "stmt1",
                     .multistatement_id = "multi1",
                     .is_with_feature = r.is_with_feature});
  const NamespaceContext context(bindings.ns_use, bindings.ns_create_in, bindings.ns_from);
  // A resolver of its own, asked once: the names it defines are checked against no later call.
  NamespaceResolver resolver;
  for (const auto& [name, absolute] : defined_earlier)
    resolver.add_absolute_feature(name, absolute);
  try {
    return resolver.resolve_features(specs, context, /*record_definitions=*/false);
  } catch (const shared::UserException& e) {
    if (e.location)
      throw;
    // A second namespace without an alias is shown where it is written.
    if (e.code == "MULTIPLE-UNNAMED-NAMESPACES") {
      const std::vector<std::string> unnamed = context.unnamed_namespaces();
      if (unnamed.size() > 1)
        if (const auto at = bindings.locations.find(unnamed[1]); at != bindings.locations.end())
          throw shared::UserException(e.code, e.message, at->second, e.extensions);
      throw;
    }
    // The context reports its first namespace outside the root: shown where it is written.
    if (e.code != "INVALID-NAMESPACE-NAME")
      throw;
    for (const NamespacePair& pair : context.get_all_namespaces())
      if (!pair.ns.starts_with(REGISTRY_ROOT_PREFIX)) {
        const auto at = bindings.locations.find(pair.ns);
        if (at == bindings.locations.end())
          throw;
        throw shared::UserException(e.code, e.message, at->second, e.extensions);
      }
    throw;
  }
}

void validate_no_duplicate_feature_definitions(const value::Value& antlr_features) {
  translator::validate_no_duplicate_feature_definitions(antlr_features);
}

} // namespace tarnvale::translator::antlr_detail
