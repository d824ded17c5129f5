// Which features of one compilation are computed in which layer of the generated query.
//
// `compute_features_per_layer` takes the features the query returns (the final nodes) and the
// request's catalogue, finds what they depend on, picks the features that get a layer of their
// own (the explicit nodes: final nodes, inputs, intermediary and isolated features, the bindings
// of those, and the features the query's features name more than once, so that each formula is
// written once), lays the graph between them out in layers under the isolation constraints,
// checks the plan and returns everything as one record. On the way it loads the features it needs
// into the catalogue and has their attributes inferred, so the catalogue passed in changes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "components/translator/dag/layers.h"
#include "components/translator/dependencies.h"
#include "datamodel/expr_and_features/classes.h"
#include "value/value.h"

namespace tarnvale::translator {

// layer number -> names, ascending.
using LayerNames = std::map<std::int64_t, std::vector<std::string>>;

// The result of one layering. Created once and not changed afterwards; travels through dynamic
// values (the catalogue's operations hand it on) as an object whose fields read by name.
class ComputeFeaturesPerLayerOutput : public value::Object {
public:
  // The explicit nodes followed by the upstream dependencies of the final nodes, each once.
  std::vector<FeatureName> feature_names;
  // The features with a layer of their own, each once.
  std::vector<FeatureName> explicit_nodes;
  // name -> depth, for every feature below the explicit nodes.
  datamodel::OrderedMap<std::int64_t> dependencies_recursive_explicit_nodes;
  // The layering graph: each explicit node with the explicit nodes it depends on.
  DependencyMap dependencies_direct_explicit_nodes;
  // The direct dependencies of every feature reachable from the explicit nodes.
  DependencyMap dependencies_direct_all_nodes;
  // The layer computing each explicit node.
  LayerMap layer_for_feature_min;
  // Explicit nodes by computing layer, and by the last layer that needs them; names sorted.
  LayerNames features_per_layer_min;
  LayerNames features_per_layer_max;
  // The last layer that needs each explicit node, final nodes raised to the last layer.
  LayerMap layer_for_feature_max;
  // Whether the layering was asked for its whole plan (not for its bounds only).
  bool has_plan = false;

  // The plan: per layer, the names it computes and the names it carries on; empty when the
  // layering was asked for its bounds only. Built from the bounds on each call: a chain of n
  // final names carries n²/2 names, which the query's stages hold once and nothing keeps here.
  LayerPlan plan() const;
  // Per layer of the plan: the names it computes, then the names it carries on.
  LayerNames features_per_layer_with_report() const;

  static const std::vector<std::string_view>& field_names();
  // One field as a dynamic value: lists of names, maps (layer keys as integers).
  value::Value get_field(std::string_view name) const;
  value::Value to_dict() const;

  std::string type_name() const override { return "ComputeFeaturesPerLayerOutput"; }
  std::string repr() const override;
  std::optional<value::Value> getattr(std::string_view name) const override;
};
using ComputeFeaturesPerLayerOutputPtr = std::shared_ptr<const ComputeFeaturesPerLayerOutput>;

// The upstream features with a layer of their own without being named: INPUT and the external
// sources EXTERNAL_SQL_EXTRACT, EXTERNAL_REDIS, EXTERNAL_VIEW_EXTRACT, EXTERNAL_HTTP.
inline constexpr std::string_view kExplicitInputFunctions[] = {
    "INPUT", "EXTERNAL_SQL_EXTRACT", "EXTERNAL_REDIS", "EXTERNAL_VIEW_EXTRACT", "EXTERNAL_HTTP"};
// The bindings that join the explicit nodes when they bind one of them.
inline constexpr std::string_view kLayeredBindingFunctions[] = {
    "BIND_SQL", "BIND_SQL_OR", "BIND_VALUES", "BIND_COLUMNS", "BIND_KEYSET"};

// What a layering hands back beside the layers that compute each feature: the whole plan (the
// names each layer carries on, which grows with the square of a chain's length when every name is
// final), or the bounds only, for callers that read no more than the computing layers. The plan is
// checked either way, with the same verdict.
enum class LayeringDetail { PLAN, BOUNDS };

// Lays out the features `final_nodes` needs. `follow_feature_literals` must be given
// (ApplicationException "FOLLOW-FEATURE-LITERALS-NOT-SET"); `final_nodes` must not be empty
// ("NO-FEATURES-TO-DISPLAY"); an invalid plan is "LAYERING_ERROR" with one line per problem.
// Cycles ("CYCLE-DETECTED") and lookup failures pass through. Appends the "inference_rounds"
// debug record of the layering on success.
ComputeFeaturesPerLayerOutputPtr compute_features_per_layer(
    const std::vector<FeatureName>& final_nodes, LocalFeatures& local_features,
    const std::optional<std::vector<FeatureName>>& intermediary_nodes = std::nullopt,
    const std::optional<std::vector<FeatureName>>& isolated_features = std::nullopt,
    const AdditionalDependencies* additional_dependencies = nullptr,
    std::optional<bool> follow_feature_literals = std::nullopt,
    LayeringDetail detail = LayeringDetail::PLAN);

// The "inference_rounds" record of one layering: its question, its layers and its verdict (the
// artificial dependencies that isolated features were given, by feature; empty lists left out).
value::Value layering_round_record(bool follow_feature_literals,
                                   const std::vector<FeatureName>& final_nodes,
                                   const std::vector<FeatureName>& isolated_nodes,
                                   const LayerNames& features_per_layer_max,
                                   const std::vector<std::string>& errors,
                                   const DependencyMap& artificial_deps);

// While one lives on the thread, the layering gives no layer to a feature for being read more
// than once: every such feature stays written into each of its readers. For nested compilations
// whose SQL is read back as text, column by column, and must hold each column's whole formula.
class KeepSharedFeaturesInline {
public:
  KeepSharedFeaturesInline();
  ~KeepSharedFeaturesInline();
  KeepSharedFeaturesInline(const KeepSharedFeaturesInline&) = delete;
  KeepSharedFeaturesInline& operator=(const KeepSharedFeaturesInline&) = delete;
  static bool active();
};

// One layering with the question it answered: the outputs, intermediary and isolated features,
// extra edges in force (the given ones or the catalogue's own), literal following and inlining.
struct KeptLayering {
  struct Question {
    std::vector<FeatureName> final_nodes;
    std::vector<FeatureName> intermediary_nodes;
    std::vector<FeatureName> isolated_features;
    AdditionalDependencies additional;
    bool follow_feature_literals = false;
    bool keep_shared_inline = false;
    bool operator==(const Question&) const = default;
  };
  Question question;
  LayeringDetail detail = LayeringDetail::PLAN;
  ComputeFeaturesPerLayerOutputPtr layering;
  std::vector<FeatureName> inferred; // the names the layering had inferred, in its order
  // `inferred` as the list the records of a reused layering hold, made by the first such record
  // and shared (copied shallowly) by the later ones.
  mutable value::Value inferred_listed;
  value::Value round;           // its layering round record, when the request recorded it
  bool without_messages = true; // its verdict said nothing
};

// While one lives on the thread, the layerings of `catalogue` are kept, and a later layering of
// that catalogue asked the same question takes the kept answer instead of laying the catalogue
// out again. For a span of work that edits, loads and drops no feature of the catalogue: a
// layering reads the features and what the first one wrote into them (loaded features, inferred
// attributes), so a second one would give the same answer. `unchanged_since`, when given, is a
// layering of the catalogue made before the span that the caller knows the catalogue has not
// changed since. A whole plan answers a question for the bounds only; the verdict on both is the
// same. While the request records the inference rounds, a reused layering records what a second
// one would: its round of inference (which gains no type) and its layering round.
class LayeringReuse {
public:
  explicit LayeringReuse(const LocalFeatures& catalogue,
                         std::shared_ptr<const KeptLayering> unchanged_since = nullptr);
  ~LayeringReuse();
  LayeringReuse(const LayeringReuse&) = delete;
  LayeringReuse& operator=(const LayeringReuse&) = delete;

  // The reuse in force for `catalogue` on this thread, or null.
  static LayeringReuse* of(const LocalFeatures& catalogue);
  const KeptLayering* answer(const KeptLayering::Question& q, LayeringDetail detail) const;
  void keep(KeptLayering kept);
  // The layering made last in this span, or null.
  std::shared_ptr<const KeptLayering> latest() const;

private:
  const LocalFeatures* catalogue_;
  LayeringReuse* outer_;
  std::vector<std::shared_ptr<const KeptLayering>> kept_;
};

// What the catalogue's prepare_query (the inference of the final nodes, then the layering of the
// catalogue's own question) gives inside a span of LayeringReuse that has kept the answer: that
// layering, with the records a second preparation would make (the kept layering inferred the
// final nodes already). Null when nothing kept answers.
ComputeFeaturesPerLayerOutputPtr prepared_layering_kept(LocalFeatures& local_features);

// Names grouped by layer (layers ascending, names sorted in each).
LayerNames _node_positions_to_layers(const LayerMap& node_positions);
// Per layer of the plan, in order: its computed names, then its reported ones.
LayerNames _plan_to_layers_with_report(const LayerPlan& plan);

// Makes `compute_features_per_layer` the catalogue's own operation of that name: the catalogue's
// final nodes, intermediary nodes and isolated features, the given extra edges.
void install_layering_operations();

} // namespace tarnvale::translator
