// The compile-time resolution of @BIND_KEYSET(feature [, ROW(name := expression, ...)]).
//
// `rewrite_bind_keyset` replaces every BIND_KEYSET binder of the closure: a binder of a KEYSET or
// of a KEYSET_GROUP member becomes BIND_SQL over the keyset query with its :name placeholders
// filled by the ROW's compile-time values (as literal nodes of the SQL library, never as text); a
// binder of an external source becomes BIND_SQL_OR over the source's query. It returns the
// resolution records, one per binder, which it also stores on each binder ("keyset_resolution")
// and records under "keyset_resolutions". `validate_bind_keyset_params_are_constant` rejects ROW
// parameters that depend on the features the same binder binds; both pipelines call it before
// their run of the rewrite.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "datamodel/expr_and_features/classes.h"
#include "shared/enums.h"
#include "value/value.h"

namespace tarnvale::translator {

using datamodel::ExprPtr;
using datamodel::LocalFeatures;
using shared::LanguageEnum;

value::Value rewrite_bind_keyset(LocalFeatures& local_features);
void validate_bind_keyset_params_are_constant(LocalFeatures& local_features);
// Installs the rewrite as the catalogue operation "rewrite_bind_keyset".
void install_bind_keyset_rewrite();
// Installs every source and binding rewrite as the catalogue operation of its name. Linking in
// this module (which the pipelines do through the parameter check) installs them all.
void install_source_rewrites();

// The compile-time evaluation of one Quelm query (name -> value), and the Quelm literal text of a
// compile-time constant, which the parameter evaluation uses. They come from the meta-query and
// constant-evaluation stages; until those install themselves, a parameter that needs evaluating
// fails with ApplicationException "EVALUATE-QUERY-NOT-AVAILABLE" (or
// "FORMAT-CONST-VALUE-NOT-AVAILABLE" when the catalogue has constants). Each setter returns the
// previous function.
using EvaluateQuery = std::function<value::Value(const std::string& query)>;
using FormatConstValue = std::function<std::string(const value::Value& value)>;
EvaluateQuery set_keyset_evaluate_query(EvaluateQuery fn);
FormatConstValue set_keyset_format_const_value(FormatConstValue fn);

// --- Helpers
// ---------------------------------------------------------------------------------------

ExprPtr _resolved_expr(const ExprPtr& expr, const LocalFeatures& local_features);
std::string _unaliased_name(std::string_view name, LocalFeatures& local_features);
std::string _string_value(const ExprPtr& expr, LocalFeatures& local_features);
std::vector<ExprPtr> _members(const ExprPtr& expr, LocalFeatures& local_features);
std::string _normalize_source(std::string_view value);
std::vector<std::string> _sql_lineage(std::string_view sql, LanguageEnum language);
std::vector<std::string> _placeholder_names(std::string_view query, LanguageEnum language);
std::vector<std::string> _active_sources(LocalFeatures& local_features, LanguageEnum language);
std::set<std::string> _bound_for_targets(const datamodel::FeaturePtr& binder,
                                         LocalFeatures& local_features);
bool _row_field_depends_on_forbidden(const ExprPtr& expression, LocalFeatures& local_features,
                                     const std::set<std::string>& forbidden);

// --- Resolution steps
// ------------------------------------------------------------------------------

// Parameter name (lower-cased) -> compile-time value, in field order.
value::Value _row_values(const ExprPtr& params, LocalFeatures& local_features);
std::string _substitute(std::string_view query, const value::Value& values, LanguageEnum language,
                        std::string_view keyset_name);
value::Value _keyset_candidate(std::string_view name, const value::Value& values,
                               LocalFeatures& local_features, LanguageEnum language);
using KeyBindingMap = std::vector<std::pair<std::string, std::string>>;
std::pair<value::Value, KeyBindingMap>
_direct_source_resolution(std::string_view binder_name, std::string_view requested_name,
                          const datamodel::FeaturePtr& binder, const datamodel::FeaturePtr& source,
                          LocalFeatures& local_features, const value::Value& active_sources);

} // namespace tarnvale::translator
