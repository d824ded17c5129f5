// Dependency walks of the translator that look through the meaning of a feature's parameters
// rather than at every name they hold: the operands of an aggregate's SQL, and the outer keys of
// the ON conditions of EXTEND and RELATED (the outer features that tell the rows of the current
// layer apart for the inner aggregation). These belong with the walks of dependencies.h.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "components/translator/namespaces.h"
#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::translator {

// The features an aggregate feature's SQL operands name, each once, in parameter order: every
// parameter except the grouping keys ("group_by") and the filter ("where"), and except the
// positions that the function evaluates at compile time (COMPILE_TIME or LITERAL for the
// catalogue's language). Names the catalogue lacks are listed too.
std::vector<datamodel::FeatureName>
aggregate_sql_operand_dependencies(std::string_view feature_name,
                                   datamodel::LocalFeatures& local_features);

// The outer keys of an EXTEND feature with an ON clause: the names its "on_outer_keys" parameter
// lists when a rewrite recorded them; otherwise, the INPUT features through which the features
// named by the ON texts ("on_fields" and "on_condition", Quelm expressions) reach the outer rows:
// for each named feature of the catalogue, in sorted name order, the feature itself when it is
// an INPUT, then the INPUT features upstream of it, each once. BASE (any letter case) reaches the
// base feature when the base is a ROW; UNNESTED_DATA_ID, UNNESTED, function names, field names in
// brackets and text that does not lex name nothing. Inputs that a binding binds for nested
// queries only (FOR NESTED) are the inner source and never keys.
std::vector<datamodel::FeatureName> extend_on_outer_keys(std::string_view feature_name,
                                                         datamodel::LocalFeatures& local_features);

// Whether the feature reads outer rows (INPUT features, not bound FOR NESTED) only through
// aggregates of the whole input, which have one row: it is keyed by nothing.
bool reaches_rows_only_through_whole_aggregates(const datamodel::FeatureName& name,
                                                datamodel::LocalFeatures& local_features);

// The INPUT features that a FOR NESTED binding binds, in catalogue order: they give rows to
// nested queries alone and key no outer row.
std::vector<datamodel::FeatureName> nested_bound_inputs(datamodel::LocalFeatures& local_features);

// What an aggregate (an AGGREGATE, what its members read) reads beside the GROUP BY keys it
// groups by: its direct dependencies without those keys, in letter case alike. One that reads
// nothing else (COUNT(*), an aggregate of a key) gives none.
std::vector<datamodel::FeatureName>
reads_beside_group_keys(std::string_view aggregate, datamodel::LocalFeatures& local_features);

// The outer grain keys of a RELATED feature with an ON predicate: the names its "on_outer_keys"
// parameter lists when a rewrite recorded them; otherwise the INPUT features that the predicate
// ("on") references, itself or upstream, outside the aggregated entity: not folded by the
// aggregated feature ("add"; the GROUP BY keys of an aggregate it reads are not folded), not bound
// FOR NESTED, and not keyed by an entity of those inputs. When the aggregate folds the inputs of a
// FOR NESTED binding, the inputs bound at the top level are of the outer rows: those the
// aggregate reads (a user's own rate) follow the predicate's. In the order the predicate, then the
// aggregate, reaches them; empty without a predicate.

std::vector<datamodel::FeatureName> related_on_outer_keys(std::string_view feature_name,
                                                          datamodel::LocalFeatures& local_features);

// The RELATED and EXTEND results that the ON predicate of a RELATED feature reads, itself or
// upstream, and that are values of its outer rows: each reads, outside its own nested query, only
// outer grain keys of the feature (a count of each user's orders beside orders matched against
// that count). The inner query reads them from the outer rows with the keys. Empty without a
// predicate.
std::vector<datamodel::FeatureName>
related_on_outer_values(std::string_view feature_name, datamodel::LocalFeatures& local_features);

// The roles that the ON texts of an EXTEND feature reference ("on_fields" and "on_condition", as
// extend_on_outer_keys reads them): "outer" for the base row (BASE, UNNESTED_DATA_ID, UNNESTED in
// any letter case) and for the features whose INPUT keys are keys of the base's grain (the INPUT
// features upstream of the base, the recorded outer keys, the inputs that a binding not for
// nested queries binds together with one of those, and any INPUT typed with one of their
// entities); "inner" for the features that reach an INPUT of another grain. A feature that
// reaches no INPUT (a constant) references no role. First the roles of the ON predicate, then
// those of the whole feature (its WITH aggregates and the predicate).
std::pair<std::set<std::string>, std::set<std::string>>
extend_on_reference_roles(std::string_view feature_name, datamodel::LocalFeatures& local_features);

// The names in `text`, a Quelm text read as one of the ON texts of the EXTEND feature, that
// reference the "inner" role of extend_on_reference_roles (features reaching an INPUT of another
// grain than the base's), as written, each once, in text order.
std::vector<std::string> extend_on_inner_reads(std::string_view feature_name,
                                               const std::string& text,
                                               datamodel::LocalFeatures& local_features);

// The grains of the inner source of an EXTEND ON feature, one per logical grain: for each INPUT
// of another grain than the base's that its texts reach, the entity its type carries, or the
// input's own name when it carries none.
std::set<std::string> extend_on_inner_grains(std::string_view feature_name,
                                             datamodel::LocalFeatures& local_features);

// The text by which those grains grow past one: the index of a WITH text, or the count of WITH
// texts for the ON condition; none while they are one.
std::optional<std::size_t> extend_on_text_past_one_grain(std::string_view feature_name,
                                                         datamodel::LocalFeatures& local_features);

// The RELATED and RELATED_EXTEND results that the WITH and ON texts of an EXTEND feature name
// directly, each once, in the order written.
std::vector<datamodel::FeatureName>
extend_on_related_results_read(std::string_view feature_name,
                               datamodel::LocalFeatures& local_features);

// The parameters of a feature whose features its stage computes in a nested query of its own,
// with bindings of its own: an EXTEND's added features, BIND TO inputs and catalogue, a RELATED's
// (or RELATED_EXTEND's) added feature, bindings, ON predicate and catalogue. Null for a feature
// without a nested query.
const std::unordered_set<std::string_view>* nested_query_params(const datamodel::Feature& feature);

// Of `deps`, the features `feature` reads, keeps those it reads outside its nested query (see
// nested_query_params), whose body reads rows of its own; a feature without one keeps them all.
void keep_reads_outside_nested_query(const datamodel::Feature& feature,
                                     std::vector<datamodel::FeatureName>& deps);

// The INPUT features among `names` and upstream of them that are columns of the rows the query
// computing `names` reads, each once, in the order of get_upstream_dependencies after the names
// themselves: an input reached only through what nested queries compute (nested_query_params) is
// bound inside them and does not count, whichever binding binds it. With `at_aggregate_grain`, an
// aggregate (not a window) is read at its own grain: the walk enters its GROUP BY keys alone, since
// its value is one per group whatever rows it aggregates.
std::vector<datamodel::FeatureName>
outer_row_inputs(const std::vector<datamodel::FeatureName>& names,
                 datamodel::LocalFeatures& local_features, bool at_aggregate_grain = false);

// Qualifies, in the ON and WITH texts of every EXTEND ... ON feature of a namespace, each name
// the catalogue holds only under that namespace: the texts are kept as written, apart from the
// expressions the namespace resolution renames, and a feature of CREATE FEATURES IN reads the
// features of its batch by their written names. With a `context`, the texts of the request's own
// EXTEND ... ON features read the persisted features its USE names by their short names too (a
// name the request defines stays its own).
void qualify_extend_on_texts(datamodel::LocalFeatures& local_features,
                             const NamespaceContext* context = nullptr);

// The names an ON text refers to, in the order written, each once (see extend_on_outer_keys).
std::vector<datamodel::FeatureName> _identifiers_in_quelm_text(std::string_view text);

// The features of `local_features` that the ON texts of an EXTEND ... ON feature (its WITH
// aggregates and its condition, kept as written) name, as written or standardised: what its
// nested query reads, which no edge of the graph shows. Empty for any other feature.
std::vector<datamodel::FeatureName> extend_on_text_reads(const datamodel::Feature& feature,
                                                         datamodel::LocalFeatures& local_features);

} // namespace tarnvale::translator
