#include "components/translator/antlr_resolver.h"

#include "components/translator/namespaces.h"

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
  return resolver.resolve_features(specs, context, /*record_definitions=*/false);
}

void validate_no_duplicate_feature_definitions(const value::Value& antlr_features) {
  translator::validate_no_duplicate_feature_definitions(antlr_features);
}

} // namespace tarnvale::translator::antlr_detail
