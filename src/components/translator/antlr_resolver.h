// How the translation reaches the namespace module and the call extraction: in the forms its own
// steps hold their data.
#pragma once

#include <string>
#include <vector>

#include "components/translator/antlr.h"
#include "components/translator/namespaces.h"
#include "value/value.h"

namespace tarnvale::translator::antlr_detail {

// A feature reference as the resolver takes it: the references of one statement are resolved
// together.
struct FeatureReference {
  std::string name; // as written
  bool is_returned = false;
  bool is_with_feature = false;
};

// Name as written -> absolute name, for the references under the declared namespaces; a name in
// `defined_earlier` (what earlier statements of the script defined) that the references do not
// define stands for that definition. The resolver's own errors pass through unchanged.
ResolvedNames resolve_feature_references(const std::vector<FeatureReference>& references,
                                         const NamespaceBindings& bindings,
                                         const ResolvedNames& defined_earlier = {});

// The duplicate-definition check of the namespace module.
void validate_no_duplicate_feature_definitions(const value::Value& antlr_features);

} // namespace tarnvale::translator::antlr_detail
