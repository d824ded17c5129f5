// Dependency walks over the request catalogue: which features a feature's definition refers to,
// directly and transitively, and which features depend on given ones.
//
// What a dependency is. This is the one rule; the query DAG's edges, the closure tiers, the
// layering and the grain checks all take their dependencies from the functions below and never
// look into parameters on their own.
//
//  1. Catalogue entries. A feature depends on every feature that its parameters name: each
//     identifier anywhere in a parameter, inside arrays and rows at any depth. So the catalogue
//     lists of EXTEND, EXTERNAL_WITH_BINDINGS and RELATED ("features", "binding_features",
//     "catalog", "add") are dependencies like any argument.
//  2. Imports and carries. The "imports" and "carry" lists of the transforms and of CARRY are
//     parameters as well: the features they name are dependencies of the transform.
//  3. Bindings. A binding feature (BIND_SQL, BIND_SQL_OR, BIND_VALUE, BIND_VALUES, BIND_COLUMNS,
//     BIND_KEYSET) depends on the features it binds, its "features" list (rule 1);
//     `compute_bind_dependencies` lists them per binding.
//     Once the table rewrite has made a bound feature read from its binder (an EXTRACT_FROM_TABLE
//     whose "table" is the binder), that feature is the binder's output and no longer one of its
//     dependencies, so binder and feature form no cycle.
//  4. Feature literals. A feature used as a literal is a value, not a use: its own definition is
//     looked into only with `follow_feature_literals`, and what that definition names then counts
//     as a dependency of the feature holding the literal. Dependencies found this way and not
//     without it are the literal dependencies; all others are structural.
//  5. Nested query texts. The text of an inner query (EXTEND ON, TRANSFORM, RECURSE steps) is not
//     read here: it is compiled on its own, against its own catalogue, and the names it mentions
//     are not dependencies of the outer feature until a rewrite has made them parameters. So it
//     is with the ON predicate of an ARRAY_MERGE join: it is a feature of the merged rows' own
//     scope, whose definition the join carries among its "fields" literals, and the "on"
//     parameter that names it is no dependency; what those definitions read of the catalogue
//     (features beside the merged rows' fields) is.
//  6. Extra edges. The `additional_dependencies` of a name (the given map, else the catalogue's
//     own) are structural dependencies too, listed after the names of rule 1.
//
// A feature's dependencies are listed once each, in parameter order, then in extra-edge order.
// Every walk here is iterative and visits each feature once, so the cost is linear in the
// catalogue's features and references, whatever the depth of the chains.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "datamodel/expr_and_features/classes.h"

namespace tarnvale::translator {

using datamodel::FeatureDependencyList;
using datamodel::FeatureName;
using datamodel::LocalFeatures;
using AdditionalDependencies = datamodel::OrderedMap<FeatureDependencyList>;

// The names a feature's definition refers to directly, in parameter order, each once, followed
// by its extra edges (`additional_dependencies`, or the catalogue's own when none is given).
// Feature literals are looked into only with `follow_feature_literals`. A name the catalogue
// lacks: ApplicationException "DEPENDENCIES-FEATURE-NOT-FOUND". `feature_literal_met`, when
// given, is set to whether the definitions read hold a feature literal: when none does,
// following feature literals finds the same names.
std::vector<FeatureName>
compute_direct_dependencies(std::string_view name, const LocalFeatures& local_features,
                            const AdditionalDependencies* additional_dependencies = nullptr,
                            bool follow_feature_literals = false,
                            bool* feature_literal_met = nullptr);

// The features that the ON text of an EXTEND or RELATED names, which its "catalog" parameter
// lists as feature literals (the features themselves in a request, their names once read from the
// registry): they are read by the definition without being dependencies of the outer query.
std::vector<FeatureName> on_condition_reads(const datamodel::Feature& feature,
                                            const LocalFeatures& local_features);

// The definitions that the feature literals of a held feature's definition carry, as
// `compute_direct_dependencies` with `follow_feature_literals` looks into them (literals within
// them included), in the order met; a definition met twice is listed twice.
std::vector<datamodel::FeaturePtr> followed_feature_literals(std::string_view name,
                                                             const LocalFeatures& local_features);

// What following the feature literals of one expression reaches, as `compute_direct_dependencies`
// with `follow_feature_literals` meets it in that expression: the names, each once, in the order
// met (those the expression names itself included), and the literal definitions looked into, in
// the order met.
struct LiteralReads {
  std::vector<FeatureName> names;
  std::vector<datamodel::FeaturePtr> literals;
};
LiteralReads followed_literal_reads(const datamodel::ExprPtr& expr);

// Whether the expression holds a feature literal, inside arrays and rows at any depth.
bool holds_feature_literal(const datamodel::ExprPtr& expr);

// Every feature upstream of the given ones, depth first in dependency order, each once; the
// given names are not listed. Names the catalogue lacks are listed but not walked further.
// `feature_literal_met`, when given, is set to whether any definition the walk read holds a
// feature literal: when none does, following feature literals finds the same names.
std::vector<FeatureName> get_upstream_dependencies(
    const std::vector<FeatureName>& names, const LocalFeatures& local_features,
    const AdditionalDependencies* additional_dependencies = nullptr,
    bool follow_feature_literals = false, bool* feature_literal_met = nullptr);
// The same walk over the names `seen` does not hold yet, each name found added to `seen`, so walks
// from several roots share what earlier ones reached.
std::vector<FeatureName>
upstream_dependencies_not_seen(const std::vector<FeatureName>& names,
                               const LocalFeatures& local_features,
                               std::unordered_set<std::string>& seen,
                               const AdditionalDependencies* additional_dependencies = nullptr,
                               bool follow_feature_literals = false);

// The same walk over positions in the catalogue, for callers that hold them: the positions of
// the held features upstream of the held features at `roots` (positions below the catalogue's
// size), each once, roots excluded. Names the catalogue lacks are not listed. The order is not
// the depth-first one when feature literals are followed: a literal several definitions carry is
// read once.
std::vector<std::size_t> upstream_positions(const std::vector<std::size_t>& roots,
                                            const LocalFeatures& local_features,
                                            const AdditionalDependencies* additional_dependencies,
                                            bool follow_feature_literals,
                                            bool* feature_literal_met = nullptr);

struct RecursiveDependencies {
  // name -> depth (1 for a direct dependency of a root), in discovery order.
  datamodel::OrderedMap<std::int64_t> dependencies;
  // every walked name -> its direct dependencies.
  datamodel::OrderedMap<FeatureDependencyList> direct;
};
RecursiveDependencies
compute_recursive_dependencies(const std::vector<FeatureName>& names,
                               const LocalFeatures& local_features,
                               const AdditionalDependencies* additional_dependencies = nullptr,
                               bool follow_feature_literals = false);

// For each binding feature (BIND_SQL, BIND_SQL_OR, BIND_VALUE, BIND_VALUES, BIND_COLUMNS,
// BIND_KEYSET), the features it binds: the names in its "features" parameter.
datamodel::OrderedMap<FeatureDependencyList>
compute_bind_dependencies(const LocalFeatures& local_features);

// The upstream features of `name` whose function is one of `input_functions`.
std::vector<FeatureName> get_input_features_from_dependencies(
    std::string_view name, const LocalFeatures& local_features,
    bool follow_feature_literals = false,
    const std::set<std::string, std::less<>>& input_functions = {"INPUT"});

// The catalogue's features that depend, directly or not, on any of `names`, in catalogue order.
std::vector<FeatureName> get_downstream_features(const std::vector<FeatureName>& names,
                                                 const LocalFeatures& local_features,
                                                 bool follow_feature_literals = false);

class QueryDag;
// Whether the input drives the step of the RECURSE feature: the recurse step binds it, so it is
// named among the identifiers of the feature's "bind_features" (or "binding_features") parameter.
// False for a name the catalogue does not hold.
bool _input_drives_recurse_step(std::string_view input_name, std::string_view recurse_feature,
                                const QueryDag& graph, LocalFeatures& local_features);

// The entity markers (ENTITY features) the given features need: the entities their types name
// (nested types included; an input not inferred yet by the type it declares), each once, in order
// of the names. An entity is listed under the name
// of the catalogue's feature that carries it (the same text, else a held ENTITY feature equal to it
// ignoring case), else as written, so that a caller can look it up in another catalogue.
std::vector<FeatureName> entity_marker_dependencies(const std::vector<FeatureName>& names,
                                                    const LocalFeatures& local_features);

// The catalogue's name of the entity marker `name`: the name itself when the catalogue holds it,
// else a held ENTITY feature whose name equals it ignoring case; none when it does not resolve.
std::optional<FeatureName> resolve_entity_marker_feature(std::string_view name,
                                                         const LocalFeatures& local_features);

// The entities that the fields' types refer to (nested types included), each once, in order.
std::vector<std::string> entity_names_from_row_fields(const datamodel::RowFields& fields);

// The first GROUP BY key of the aggregate behind a feature: the feature itself, then its upstream
// features (no feature literals followed, the catalogue's extra edges left out), in that order;
// the first local feature defined by an aggregate function (or by the AGGREGATE feature that
// merges the aggregates of one grouping) whose "group_by" lists at least one
// key gives its first key expression. Null when none does. A lookup failure (an aggregate without
// a "group_by" parameter: "PARAM-NOT-FOUND") passes through.
datamodel::ExprPtr find_group_by_in_dependencies(std::string_view feature_name,
                                                 LocalFeatures& local_features);

} // namespace tarnvale::translator
