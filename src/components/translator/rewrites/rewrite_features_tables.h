// The table binding rewrite, the last step of the fetch's rewrite chain.
//
// Every feature of the structural closure that reads from or feeds an outside table (external
// extracts and queries, the binders BIND_SQL, BIND_SQL_OR, BIND_VALUES and BIND_COLUMNS) joins
// one group. A group of two or more becomes one table extraction: an EXTERNAL_WITH_BINDINGS
// feature that names the sources and carries their definitions, and one EXTRACT_FROM_TABLE
// feature per extracted or bound feature, reading its column from that table; the group's
// sources leave the catalogue. Before that, a BIND_VALUES binder gets the SQL of its rows through
// a nested fetch (reference "rewrite_table") and a BIND_COLUMNS binder the rendering of its
// template, both in the binder's "query". Binders that were not grouped (a group of one, or
// binders outside the closure that bind one of its inputs) are rewritten alone: the features
// they bind read from the binder itself.
//
// The catalogue is changed in place and keeps the changes made before an error.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::translator {

using datamodel::FeatureName;
using datamodel::LocalFeatures;

// The functions whose features a BIND TO accepts as values; any other dependency is derived.
extern const std::set<std::string, std::less<>> _LITERAL_ONLY_BIND_TO_FUNCTIONS;

// The rewrite. UserException "FEATURE-NOT-FOUND-IN-LOCAL-FEATURES",
// "FEATURE-OVERWRITTEN-BY-TABLE-NOT-FOUND"; ApplicationException "BIND_VALUES-NOT-REWRITTEN",
// "BIND_COLUMNS-TEMPLATE-MISSING". Records the "rewrite_tables__..." debug outputs.
LocalFeatures& rewrite_features_tables(LocalFeatures& local_features,
                                       shared::LanguageEnum language);

// --- External source binding diagnostics ------------------------------------------------------

// The name without its "_VIEW_QUERY" or "_QUERY" suffix (any letter case); none without one.
std::optional<std::string> _external_source_name_from_query(std::string_view query_feature_name);
// (defining feature name, offending dependencies) of a BIND TO of derived values.
// `non_literal_dependencies` must not be empty.
std::pair<std::string, std::vector<std::string>>
_find_offending_external_source_binding(const std::vector<std::string>& non_literal_dependencies,
                                        const std::vector<std::string>& batch_feature_names,
                                        LocalFeatures& local_features);
// (message, hint) of that BIND TO.
std::pair<std::string, std::string> _format_external_bindings_non_literal_message(
    std::string_view defining_feature_name, const std::vector<std::string>& offending_dependencies,
    LocalFeatures& local_features);

// --- Table extractions and ungrouped binders --------------------------------------------------

// One EXTRACT_FROM_TABLE feature per distinct name (first-occurrence order) reading it from
// `feature_table_name`; `overwrite_params` (name -> {"type": type or type text}) replaces types.
// `local_features` is not changed.
LocalFeatures get_local_input_features_from_feature_names(
    std::string_view feature_table_name, const std::vector<FeatureName>& feature_names,
    LocalFeatures& local_features, const value::Value& overwrite_params = value::Value());

struct UngroupedRewrite {
  std::string binder;
  std::vector<std::string> targets;
};
// The features a binder binds read from the binder itself (the binder stays); a binder absent
// from the catalogue or of a function outside `_LITERAL_ONLY_BIND_TO_FUNCTIONS` changes nothing.
void _apply_ungrouped_binder_rewrite(LocalFeatures& local_features, std::string_view binder_name,
                                     std::vector<UngroupedRewrite>& ungrouped_rewrites);

// The `jterm` of the BIND_COLUMNS rendering: an expression's value text, else the plain text.
std::string _jterm_for_bind_columns_template(const value::Value& expr);

// Installs the rewrite as the catalogue operation "rewrite_features_tables" (done when the
// module is linked in).
void install_rewrite_features_tables();

} // namespace tarnvale::translator
