// Computation layers of a feature dependency graph: layer 0 holds the features that depend on
// nothing, every other feature sits after all of its dependencies. Beside the layered sort this
// module restricts a graph to chosen features, adds the artificial dependencies that keep isolated
// features alone in their layers, derives the span of layers in which each feature must exist,
// builds the layer plan (what each layer computes and what it carries on) and checks it, and
// writes a plain-text audit of one run.
//
// Dependency maps are ordered: their key order decides the order of names inside a layer and the
// tie-breaks of the isolation step. All operations are pure functions over their arguments; they
// log nothing and keep nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "components/translator/dag/cycles.h"

namespace tarnvale::translator {

// name -> layer, in placing order (layer by layer, inside a layer in the order names got ready).
using LayerMap = datamodel::OrderedMap<std::int64_t>;

// One layer of a plan: the names it computes and the earlier names it passes on, each sorted.
struct LayerEntry {
  std::vector<std::string> computed;
  std::vector<std::string> reported;
  bool operator==(const LayerEntry&) const = default;
};
// layer number -> entry, ascending.
using LayerPlan = std::map<std::int64_t, LayerEntry>;

// "['a', 'b']" and "{'a', 'b'}": the displays of name lists and sets in messages (a set is shown
// sorted). Names are quoted as texts are written in the host language.
std::string display_name_list(const std::vector<std::string>& names);
std::string display_name_set(const std::vector<std::string>& names);

// --- Layered sort and filtering ---------------------------------------------------------------

// The smallest layer of each name at which all of its dependencies are computed (layered Kahn
// sort). The map must be closed: a listed name that is not a key is ApplicationException
// "DEPENDENCY-MAP-NOT-CLOSED". Names left unplaced raise UserException "CYCLE-DETECTED" naming
// the clean cycles ("Some cycles have been detected in the dependency graph: ['a, b']"), or
// "TOPOLOGICAL-ORDER-INCOHERENCES" naming the unplaced features when no clean cycle is found.
LayerMap get_topological_layers(const DependencyMap& node_deps);

// The graph restricted to the distinct `explicit_nodes` (keys in their first-appearance order):
// each maps to the explicit names it reaches directly or through non-explicit names only (an
// explicit name reaching itself that way keeps itself). Non-explicit names never appear. The map
// is closed. Linear in the graph: what a non-explicit name reaches is worked out once.
DependencyMap filter_dag_preserve_dependencies(const DependencyMap& dag,
                                               const std::vector<std::string>& explicit_nodes);

// --- Bounds and isolation ---------------------------------------------------------------------

// For every key of `node_deps`, then of `artificial_deps`: its natural dependencies followed by
// its artificial ones, repeats kept.
DependencyMap compute_total_deps(const DependencyMap& node_deps,
                                 const DependencyMap& artificial_deps);

// Artificial dependencies, added at the lowest layer where an isolated name shares its layer
// (the other names wait for the first isolated one), until every isolated key is alone in its
// layer. No isolated names: an empty map. One layered sort settles every layer as it reaches it.
//
// `shared_isolated_nodes` names isolated features that are kept apart from every other feature
// but not from each other: a layer may hold several of them and nothing else. The row sources of
// bound inputs are such features: one stage joins all the sources of its layer.
DependencyMap add_isolation_constraints(const DependencyMap& node_deps,
                                        const std::vector<std::string>& isolated_nodes,
                                        const std::vector<std::string>& shared_isolated_nodes = {});

struct LayerBounds {
  LayerMap min_layers;         // the layer that computes each name
  LayerMap max_layers_natural; // the last layer its dependents need it in
  LayerMap max_layers_final;   // the same, final names raised to the last layer
  DependencyMap artificial_deps;
};
// An empty `node_deps`: ApplicationException "LAYER-BOUNDS-EMPTY-GRAPH".
LayerBounds compute_layer_bounds(const DependencyMap& node_deps,
                                 const std::vector<std::string>& final_nodes,
                                 const std::vector<std::string>& isolated_nodes = {},
                                 const std::vector<std::string>& shared_isolated_nodes = {});

// --- Plan and validation ----------------------------------------------------------------------

// A name with bounds (m, M) is computed in layer m and reported in layers m + 1 to M; layers 0
// to the last value of `min_layers`. Cost: names plus the reported entries it writes.
LayerPlan create_layer_plan(const LayerMap& min_layers, const LayerMap& max_layers_final);
// The same plan from the positions of the names of `min_layers` in byte order of the names (what
// `positions_by_name(min_layers)` gives), for a caller that sorted them once for other uses too.
LayerPlan create_layer_plan(const LayerMap& min_layers, const LayerMap& max_layers_final,
                            const std::vector<std::uint32_t>& by_name);
// The positions of the entries of `layers`, ordered by their names in byte order.
std::vector<std::uint32_t> positions_by_name(const LayerMap& layers);

struct LayerPlanVerdict {
  bool is_valid = false;
  std::vector<std::string> messages;
};
// Checks a plan against the dependencies (with the artificial ones when given) and the final
// names; every problem is one readable message. A plan missing one of the layers 0 to its last
// is ApplicationException "LAYER-PLAN-LAYER-MISSING".
LayerPlanVerdict validate_layer_plan(const LayerPlan& plan, const DependencyMap& node_deps,
                                     const std::vector<std::string>& final_nodes,
                                     const std::optional<DependencyMap>& artificial_deps = {});

// The verdict `validate_layer_plan` gives the plan `create_layer_plan` builds from these bounds,
// worked out without building it: linear in names and dependencies (plus the messages), where
// the plan of a chain of n final names lists n²/2 reported entries.
// `by_name`, when given, is what `positions_by_name(min_layers)` gives.
LayerPlanVerdict validate_layer_bounds(const LayerMap& min_layers, const LayerMap& max_layers_final,
                                       const DependencyMap& node_deps,
                                       const std::vector<std::string>& final_nodes,
                                       const std::optional<DependencyMap>& artificial_deps = {},
                                       const std::vector<std::uint32_t>* by_name = nullptr);

// --- Audit ------------------------------------------------------------------------------------

// The plain-text account of one layering run (lines joined by line feeds, none at the end).
// Every key of `node_deps` needs an entry in the three bound maps (value::KeyError otherwise).
std::string return_audit_layers(const DependencyMap& node_deps,
                                const std::vector<std::string>& final_nodes,
                                const std::vector<std::string>& isolated_nodes,
                                const LayerMap& min_layers, const LayerMap& max_layers_natural,
                                const LayerMap& max_layers_final, const LayerPlan& plan,
                                bool is_valid, const std::vector<std::string>& errors,
                                const std::optional<DependencyMap>& artificial_deps = {});
// The audit of a fixed nine-feature sample, written to standard output.
void non_trivial_test();
// The text `non_trivial_test` writes, without the final line feed.
std::string non_trivial_test_report();

} // namespace tarnvale::translator
