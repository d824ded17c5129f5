/*
 * Checks how a catalogue of features is turned into a dependency graph, and what that graph then
 * answers about edges, origins, roles, grain, layers and reachability. The cases build a small
 * catalogue in memory, set fields such as final_nodes or formula on it, pass it to the graph
 * builder and compare node fields or query results with exact expected values. Lightweight builds
 * are used where edges and origins are enough; full builds add imports, literal kinds, grain and
 * layering. Several steps go through process-wide hooks (intermediary analysis, formula renderer,
 * feature loader, reports), whose setters return the earlier hook so that a test can put it back.
 * Log events are captured where a step is expected to degrade rather than throw.
 */
#include "components/translator/query_dag.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "components/translator/feature_captions.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "translator_test_support.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using datamodel::FeaturePtr;
using datamodel::scalar_type;
using testing_support::call;
using testing_support::feature;
using testing_support::Names;
using value::Value;
using Edges = std::vector<DependencyEdge>;
using NameSetV = std::set<std::string>;

// The edge kind expected for a literal dependency when the dependent's function has no kind of its
// own, as with ADD or NEG.
constexpr auto VR = LiteralEdgeKind::VALUE_REFERENCE;

// Builds a feature whose single parameter is a feature literal, so that it has no structural
// dependency at all. For example, literal_of("E", call("LIT", "NEG", {"F"})) gives E an edge to F
// that is seen only when literal edges are followed; LIT itself does not become a dependency.
FeaturePtr literal_of(std::string name, FeaturePtr held) {
  return feature(std::move(name), "ABS", {{"position_0", Expression::LiteralFeature(held)}});
}

// Returns the event names in the order they were logged. Filtering on the logger keeps records of
// other components out of the exact list comparisons.
std::vector<std::string> events(const shared::ScopedLogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& r : capture.records())
    if (r.logger == "tarnvale.components.translator.query_dag")
      out.push_back(r.event);
  return out;
}

// The intermediary analysis the tests install: fixed lists.
class AnalysisScope {
public:
  // Installing hands back the analysis that was active, which is kept for the destructor. The
  // lambda holds its own copies of both lists and ignores its arguments, so each build inside the
  // scope gets the same answer whatever its catalogue holds.
  AnalysisScope(Names intermediary, Names isolated)
      : previous_(set_intermediary_analysis(
            [intermediary, isolated](LocalFeatures&, const std::optional<Names>&) {
              return std::make_pair(intermediary, isolated);
            })) {}
  // Restoring in the destructor also covers an early return from a test body; otherwise the fixed
  // lists would leak into later tests, since the hook is global.
  ~AnalysisScope() { set_intermediary_analysis(std::move(previous_)); }

private:
  // The analysis to reinstate, moved out once on destruction.
  IntermediaryAnalysis previous_;
};

// Fixture for the tests that build graphs from a catalogue; the model tests above the first use of
// it work on bare records and need no request context.
class QueryDagTest : public testing_support::RequestTest {
protected:
  // Takes the catalogue by mutable reference because a full build can add to it: the layering may
  // load features that were not there when the nodes were made.
  static QueryDagPtr build(LocalFeatures& lf, QueryDagBuildOptions options = {}) {
    return QueryDag::from_local_features(lf, options);
  }
  // The reference points into the graph, so the graph has to outlive it. Reading a field of
  // node(build(...), ...) within a single expression is fine, as the temporary graph lives until
  // that expression ends.
  static const FeatureNode& node(const QueryDagPtr& dag, const std::string& name) {
    return dag->nodes().at(name);
  }
};

// ---------------------------------------------------------------------------------------------
// Records and predicates

TEST(QueryDagModelTest, DefaultsAndEnumerations) {
  FeatureNode a("A", "INPUT"), b("B", "INPUT");
  EXPECT_EQ(a.origin, FeatureOrigin::LOCAL);
  // A layer of -1 marks a node that has not been laid out. Lightweight builds and the flat
  // fallback leave it that way.
  EXPECT_EQ(a.layer, -1);
  EXPECT_EQ(a.literal_kind, LiteralKind::ROW_DEPENDENT);
  EXPECT_TRUE(a.feature_type->is_unknown());
  EXPECT_FALSE(a.query_clause || a.declaration_order || a.catalog_features || a.formula);
  EXPECT_TRUE(a.roles.empty() && a.all_dependencies.empty() && a.grain.empty() &&
              a.direct_grain.empty() && a.imports.empty() && a.position_info.empty());
  // Changes one node and looks at the other, which would catch a default container shared between
  // nodes.
  a.roles.insert(FeatureRole::FINAL);
  EXPECT_TRUE(b.roles.empty()) << "no shared containers";

  // The roles walk in member order, as a set of them would, whatever order they came in.
  FeatureRoles roles;
  // insert() reports whether the role was new. BINDING goes in first and a second time, yet the
  // walk gives FINAL before BINDING and the size stays at 2.
  EXPECT_TRUE(roles.insert(FeatureRole::BINDING));
  EXPECT_TRUE(roles.insert(FeatureRole::FINAL));
  EXPECT_FALSE(roles.insert(FeatureRole::BINDING));
  EXPECT_EQ(roles.size(), 2u);
  EXPECT_EQ(std::vector<FeatureRole>(roles.begin(), roles.end()),
            (std::vector<FeatureRole>{FeatureRole::FINAL, FeatureRole::BINDING}));
  EXPECT_TRUE(roles == (std::set<FeatureRole>{FeatureRole::BINDING, FeatureRole::FINAL}));
  EXPECT_FALSE(roles == (std::set<FeatureRole>{FeatureRole::FINAL}));
  // Both sides have two roles here, so a comparison by size alone would wrongly pass; the members
  // themselves have to match.
  EXPECT_FALSE(roles == (std::set<FeatureRole>{FeatureRole::FINAL, FeatureRole::SOURCE}));
  roles.erase(FeatureRole::FINAL);
  EXPECT_TRUE(roles.contains(FeatureRole::BINDING) && !roles.contains(FeatureRole::FINAL));
  EXPECT_EQ(roles, (FeatureRoles{FeatureRole::BINDING}));

  // A default-constructed graph must answer queries without a build, with neutral values and no
  // optional part set.
  QueryDag empty;
  EXPECT_EQ(empty.stage(), "unknown");
  EXPECT_EQ(empty.pipeline_mode(), PipelineMode::EVALUATION);
  EXPECT_TRUE(empty.nodes().size() == 0 && empty.final_nodes().empty() &&
              empty.topological_order().empty());
  EXPECT_FALSE(empty.metaprogramming() || empty.closure() || empty._reverse_deps() ||
               empty._include_formulas());
  EXPECT_TRUE(empty.downstream_of("A").empty()) << "no reverse map yet";

  // Each member has a value string and a separate name. The value can differ from the name in more
  // than case: VALUE_REFERENCE has the value "value_ref".
  EXPECT_EQ(dag_member_value(LiteralKind::LITERAL_COMPUTED), "computed");
  EXPECT_EQ(dag_member_value(LiteralEdgeKind::VARIANT_REPLACEMENT), "variant");
  EXPECT_EQ(dag_member_value(LiteralEdgeKind::MACRO_INPUT), "macro");
  EXPECT_EQ(dag_member_value(LiteralEdgeKind::CATALOG_ENTRY), "catalog");
  EXPECT_EQ(dag_member_value(LiteralEdgeKind::VALUE_REFERENCE), "value_ref");
  EXPECT_EQ(dag_member_name(LiteralEdgeKind::VALUE_REFERENCE), "VALUE_REFERENCE");
  EXPECT_EQ(dag_to_value(FeatureRole::FINAL), Value("final"));
  EXPECT_EQ(dag_member_from_value<FeatureOrigin>("registry"), FeatureOrigin::REGISTRY);
  // Parsing goes by the value string and is case-sensitive, so "registry" is accepted while the
  // member's name is rejected with an error.
  EXPECT_THROW(dag_member_from_value<FeatureOrigin>("REGISTRY"), value::ValueError);

  // Pins the size of the set, so adding or removing a source function means changing this number
  // on purpose.
  EXPECT_EQ(query_dag::SOURCE_FUNCTIONS.size(), 15u);
  EXPECT_FALSE(query_dag::SOURCE_FUNCTIONS.contains("INLINE_COLUMNS"));
  EXPECT_TRUE(query_dag::SOURCE_FUNCTIONS.contains("EXTERNAL_COLUMNS") &&
              query_dag::SOURCE_MAPPING_FUNCTIONS.contains("EXTERNAL_COLUMNS"));
  // The initializer leaves severity out, so the member's default applies.
  ValidationIssue issue{.feature_name = "A", .code = "X", .message = "m"};
  EXPECT_EQ(issue.severity, "warning");
  EXPECT_EQ(DiagnosticReport{}.confidence, "ambiguous");
}

TEST(QueryDagModelTest, NamePredicates) {
  FeatureNode n("X", "ADD");
  // The name a occurs once as a structural edge and once as a literal one. all_dependency_names()
  // keeps an entry per edge, so a appears twice, in edge order.
  n.all_dependencies = {{"a", std::nullopt}, {"b", VR}, {"a", VR}};
  EXPECT_EQ(n.all_dependency_names(), (Names{"a", "b", "a"}));
  // The name looks synthetic, but a node made by hand keeps the default origin LOCAL, and
  // is_synthetic() reads the origin rather than the name.
  FeatureNode unnamed("UNNAMED_3", "ADD");
  EXPECT_FALSE(unnamed.is_synthetic()) << "only the classified origin counts";

  // The check is on prefixes: "SOURCE_IMPORTS" passes because it begins with "SOURCE_IMPORT", and
  // "UNNAMED_" passes with nothing after it.
  for (const char* yes : {"UNNAMED_", "ANONYMOUS_X", "__CTX_1", "__INTERNAL_tmp", "SOURCE_IMPORT",
                          "SOURCE_IMPORTS", "FIELD_a"})
    EXPECT_TRUE(QueryDag::_looks_synthetic(yes)) << yes;
  // Near misses: wrong case, one leading underscore instead of two, the prefix in the middle of
  // the name, "FIELD" without its underscore, and the empty name.
  for (const char* no : {"unnamed_x", "_CTX_1", "MY_UNNAMED_X", "FIELD", ""})
    EXPECT_FALSE(QueryDag::_looks_synthetic(no)) << no;
}

TEST_F(QueryDagTest, NodesOriginsAndOutputSchema) {
  auto typed = scalar_type("BIGINT", "customer");
  // C reads Q, which the catalogue does not hold, so the edge must be dropped rather than point at
  // a name without a node.
  LocalFeatures lf = testing_support::catalogue(
      {feature("A", "INPUT", {}, typed), call("B", "TRANSFORM_U", {"A"}),
       feature("UNNAMED_1", "VALUE"), feature("UNNAMED_M", "MACRO"), call("C", "ADD", {"Q"})});
  lf.features.at("A")->meta =
      Value::dict({{"position_info", Value::tuple({Value(3), Value(7), Value(), Value()})}});
  lf.features.at("B")->query_clause = shared::QueryClauseEnum::WITH;
  lf.features.at("B")->declaration_order = 2;
  // Holds a repeat (C) and a name without a node (ZZ), to show how output_schema() treats each.
  lf.final_nodes = {"C", "ZZ", "A", "C"};

  // Only A and B count as parsed. The remaining features get their origin from their name and
  // function, or fall to the registry.
  auto dag =
      build(lf, {.parsed_feature_names = std::set<std::string>{"A", "B"}, .lightweight = true});
  // Nodes keep the catalogue's insertion order, which other results such as the flat layer and
  // features_by_function() rely on.
  EXPECT_EQ(dag->nodes().keys(), (Names{"A", "B", "UNNAMED_1", "UNNAMED_M", "C"}));
  EXPECT_EQ(node(dag, "A").position_info,
            (std::vector<datamodel::Location>{{.line = 3, .column = 7}}));
  EXPECT_TRUE(node(dag, "C").position_info.empty());
  EXPECT_EQ(node(dag, "B").query_clause, shared::QueryClauseEnum::WITH);
  EXPECT_EQ(node(dag, "B").declaration_order, 2);
  EXPECT_TRUE(node(dag, "B").has_nested_graph);
  EXPECT_FALSE(node(dag, "A").has_nested_graph);
  EXPECT_TRUE(node(dag, "C").direct_dependencies.empty()) << "Q is no node";

  struct Case {
    const char* name;
    FeatureOrigin origin;
  };
  // Shows which rule wins. Neither unnamed feature is among the parsed names, yet they are not
  // REGISTRY: the name makes UNNAMED_1 synthetic, and the MACRO function of UNNAMED_M takes
  // precedence over its name. C has no such mark, so being unparsed makes it REGISTRY.
  const Case cases[] = {{"A", FeatureOrigin::LOCAL},
                        {"B", FeatureOrigin::LOCAL},
                        {"UNNAMED_1", FeatureOrigin::SYNTHETIC},
                        {"UNNAMED_M", FeatureOrigin::METAPROGRAMMING},
                        {"C", FeatureOrigin::REGISTRY}};
  for (const auto& c : cases)
    EXPECT_EQ(node(dag, c.name).origin, c.origin) << c.name;
  EXPECT_TRUE(node(dag, "UNNAMED_1").is_synthetic());
  EXPECT_FALSE(node(dag, "UNNAMED_M").is_synthetic());

  // Without a set of parsed names there is nothing to tell registry features by, so C stays LOCAL.
  auto no_parsed = build(lf, {.lightweight = true});
  EXPECT_EQ(node(no_parsed, "C").origin, FeatureOrigin::LOCAL);
  // An empty set is different from no set: it says that nothing was parsed, which makes even A a
  // registry feature.
  auto empty_parsed =
      build(lf, {.parsed_feature_names = std::set<std::string>{}, .lightweight = true});
  EXPECT_EQ(node(empty_parsed, "A").origin, FeatureOrigin::REGISTRY);

  // The schema follows the final names in their order and keeps repeats: C, ZZ, A, C becomes C, A,
  // C.
  auto schema = dag->output_schema();
  ASSERT_EQ(schema.size(), 3u) << "a final name that is no node is left out";
  EXPECT_EQ(schema[0].first, "C");
  EXPECT_TRUE(schema[0].second->is_unknown());
  EXPECT_EQ(schema[1].first, "A");
  // Compares addresses, so an equal copy of the type would fail here.
  EXPECT_EQ(schema[1].second.get(), node(dag, "A").feature_type.get()) << "the node's own type";
  EXPECT_EQ(schema[2].first, "C");

  // An empty catalogue goes through the full build, not the lightweight one, so the later steps
  // must also cope with having no nodes.
  LocalFeatures nothing;
  auto none = build(nothing);
  EXPECT_EQ(none->nodes().size(), 0u);
  EXPECT_FALSE(none->metaprogramming());
}

TEST_F(QueryDagTest, FormulasOnlyWhenIncluded) {
  // The renderer is global, so the earlier one is kept and put back at the end. The marker text
  // shows which formulas came from the renderer rather than from the catalogue.
  auto previous = set_formula_renderer(
      [](std::string_view name, LocalFeatures&) { return "RENDERED(" + std::string(name) + ")"; });
  LocalFeatures lf = testing_support::catalogue({feature("A", "INPUT"), call("B", "ADD", {"A"})});
  lf.features.at("A")->formula = "INPUT(BIGINT)";
  // An empty formula counts as missing: B is rendered, while A's stored text is used unchanged.
  lf.features.at("B")->formula = "";
  auto with = build(lf, {.lightweight = true, .include_formulas = true});
  EXPECT_EQ(node(with, "A").formula, "INPUT(BIGINT)");
  EXPECT_EQ(node(with, "B").formula, "RENDERED(B)");
  auto without = build(lf, {.lightweight = true});
  EXPECT_FALSE(node(without, "A").formula);
  // With no renderer installed, a feature lacking a formula ends up with none, instead of the
  // build failing.
  set_formula_renderer(nullptr);
  EXPECT_FALSE(node(build(lf, {.lightweight = true, .include_formulas = true}), "B").formula);
  set_formula_renderer(std::move(previous));
}

// ---------------------------------------------------------------------------------------------
// Edges

TEST_F(QueryDagTest, StructuralAndLiteralEdges) {
  // Each dependent reads I directly and J only through a feature literal.
  auto with_literal = [](std::string name, std::string function) {
    return feature(std::move(name), std::move(function),
                   {{"position_0", Expression::Identifier("I")},
                    {"position_1", Expression::LiteralFeature(call("LIT", "NEG", {"J"}))}});
  };
  struct Case {
    const char* function;
    LiteralEdgeKind kind;
  };
  // The kind follows the function of the feature that holds the literal, not that of the literal.
  // ADD stands for the functions without a kind of their own, which fall back to a value
  // reference.
  const Case cases[] = {{"VARIANT", LiteralEdgeKind::VARIANT_REPLACEMENT},
                        {"MACRO", LiteralEdgeKind::MACRO_INPUT},
                        {"PREPARED_STATEMENT", LiteralEdgeKind::MACRO_INPUT},
                        {"RELATED", LiteralEdgeKind::RELATED_ADD},
                        {"EXTEND", LiteralEdgeKind::CATALOG_ENTRY},
                        {"EXTERNAL_WITH_BINDINGS", LiteralEdgeKind::CATALOG_ENTRY},
                        {"ADD", VR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    LocalFeatures lf = testing_support::catalogue(
        {feature("I", "INPUT"), feature("J", "INPUT"), with_literal("D", c.function)});
    auto dag = build(lf, {.lightweight = true});
    // The literal's input J must stay out of the structural list; only all_dependencies carries
    // it, tagged with its kind.
    EXPECT_EQ(node(dag, "D").direct_dependencies, Names{"I"});
    EXPECT_EQ(node(dag, "D").all_dependencies, (Edges{{"I", std::nullopt}, {"J", c.kind}}));
  }
  // The catalogue is empty, so NOWHERE has no function to choose a kind by and the default comes
  // back instead of an error.
  EXPECT_EQ(QueryDag::_infer_literal_edge_kind("NOWHERE", "I", *std::make_unique<LocalFeatures>()),
            VR)
      << "a failed lookup";
}

TEST_F(QueryDagTest, FailingDependencyListingsDegradeAndLogOutsideParsed) {
  // B's definition holds an identifier without a name: listing its dependencies fails. C fails
  // only when feature literals are followed.
  LocalFeatures lf = testing_support::catalogue(
      {feature("A", "INPUT"),
       feature("B", "ADD",
               {{"position_0", Expression::Identifier("A")},
                {"position_1", std::make_shared<datamodel::IdentifierExpr>("")}}),
       feature("C", "ADD",
               {{"position_0", Expression::Identifier("A")},
                {"position_1",
                 Expression::LiteralFeature(feature(
                     "LIT", "NEG", {{"x", std::make_shared<datamodel::IdentifierExpr>("")}}))}})});
  {
    // The block ends this capture before the second one starts, so that each build's events are
    // checked on their own.
    shared::ScopedLogCapture capture;
    auto dag = build(lf, {.stage = "parsed", .lightweight = true});
    EXPECT_TRUE(events(capture).empty());
    // B also names A, which is readable, but a failed listing is dropped as a whole rather than
    // kept up to the bad entry.
    EXPECT_TRUE(node(dag, "B").direct_dependencies.empty() &&
                node(dag, "B").all_dependencies.empty());
    EXPECT_EQ(node(dag, "C").all_dependencies, (Edges{{"A", std::nullopt}}))
        << "the structural list stands in for the full one";
  }
  shared::ScopedLogCapture capture;
  build(lf, {.stage = "base", .lightweight = true});
  // B fails both listings and C only the full one, which gives three events: structural and full
  // for B, then full for C.
  EXPECT_EQ(events(capture), (Names{"query_dag.compute_deps: structural deps failed",
                                    "query_dag.compute_deps: full deps failed",
                                    "query_dag.compute_deps: full deps failed"}));
  // front() is the first record from any logger, so this also requires that nothing is logged
  // ahead of B's failure.
  const auto& fields = capture.records().front().fields;
  EXPECT_EQ(fields.at(0), (std::pair<std::string, Value>{"feature", Value("B")}));
  EXPECT_EQ(fields.at(1), (std::pair<std::string, Value>{"exc_info", Value(true)}));
}

TEST_F(QueryDagTest, ImportsAreTheLiteralDependenciesOfTransforms) {
  // Imports and carries are parameters, so what they name directly is a structural dependency;
  // what a feature literal among them names is a literal one.
  auto literal = [](const Names& names) {
    // Wraps the names in a feature literal, which turns them into literal dependencies of
    // whichever feature holds it.
    return Expression::LiteralFeature(call("LIT", "NEG", names));
  };
  auto list = [](std::vector<datamodel::ExprPtr> items) {
    return std::make_shared<datamodel::ArrayExpr>(std::move(items));
  };
  // Each dependent varies one condition: TU mixes a direct name with literal ones, TC has only
  // names that must be filtered out, CA and EX use functions that do not collect imports, and BAD
  // has a number where the import list belongs.
  LocalFeatures lf = testing_support::catalogue(
      {feature("A", "INPUT"), call("B", "ADD", {"A"}), feature("K", "VALUE"),
       feature("E", "ENTITY"), feature("SOURCE_IMPORT_1", "VALUE"),
       feature("TU", "TRANSFORM_U",
               {{"position_0", Expression::Identifier("A")},
                {"imports",
                 list({Expression::Identifier("B"), literal({"K", "E", "SOURCE_IMPORT_1"})})}}),
       feature("TC", "TRANSFORM_C", {{"imports", list({literal({"E", "SOURCE_IMPORT_1"})})}}),
       feature("CA", "CARRY", {{"carry", list({literal({"K"})})}}),
       feature("EX", "EXTEND", {{"imports", list({literal({"K"})})}}),
       feature("BAD", "TRANSFORM_L",
               {{"imports", Expression::LiteralBigint(3)},
                {"carry", Expression::IdentifierList({"B"})}})});
  shared::ScopedLogCapture capture;
  auto dag = build(lf);
  // B is named directly in the import list, so it is structural just like the position parameter
  // A.
  EXPECT_EQ(node(dag, "TU").direct_dependencies, (Names{"A", "B"}));
  EXPECT_EQ(node(dag, "TU").all_dependencies, (Edges{{"A", std::nullopt},
                                                     {"B", std::nullopt},
                                                     {"K", VR},
                                                     {"E", VR},
                                                     {"SOURCE_IMPORT_1", VR}}));
  // Of the literal dependencies K, E and SOURCE_IMPORT_1 only K is left: E is an ENTITY and
  // SOURCE_IMPORT_1 has a synthetic prefix. The direct B is not an import either.
  EXPECT_EQ(node(dag, "TU").imports, Names{"K"}) << "grain functions and synthetic names are no "
                                                    "imports";
  EXPECT_TRUE(node(dag, "TC").imports.empty());
  // The filter applies to imports alone; both names are still edges of TC.
  EXPECT_EQ(node(dag, "TC").all_dependencies.size(), 2u);
  EXPECT_EQ(node(dag, "CA").all_dependencies, (Edges{{"K", VR}}));
  EXPECT_TRUE(node(dag, "CA").imports.empty()) << "CARRY is no import function";
  EXPECT_EQ(node(dag, "EX").all_dependencies, (Edges{{"K", LiteralEdgeKind::CATALOG_ENTRY}}));
  EXPECT_TRUE(node(dag, "EX").imports.empty());
  // The number in place of the imports contributes no name, and B is still found through carry.
  EXPECT_EQ(node(dag, "BAD").direct_dependencies, (Names{"B"}));
  for (const auto& e : events(capture))
    EXPECT_NE(e, "query_dag.extract_import_deps: failed")
        << "a list that cannot be read is skipped";
  // The import step belongs to the full build, so a lightweight one leaves the list empty.
  auto light = build(lf, {.lightweight = true});
  EXPECT_TRUE(node(light, "TU").imports.empty());
}

TEST_F(QueryDagTest, ImportEdgesOfFeaturesTheListingCannotRead) {
  // The listing fails for TU (a nameless identifier among its imports), so its dependencies come
  // from the import step alone: A is added, the nameless entry stops the step, carry is not read.
  LocalFeatures lf = testing_support::catalogue(
      {feature("A", "INPUT"), feature("C", "INPUT"),
       feature("TU", "TRANSFORM_U",
               {{"imports", std::make_shared<datamodel::ArrayExpr>(std::vector<datamodel::ExprPtr>{
                                Expression::Identifier("A"),
                                std::make_shared<datamodel::IdentifierExpr>("")})},
                {"carry", Expression::IdentifierList({"C"})}})});
  shared::ScopedLogCapture capture;
  auto dag = build(lf);
  // A is named directly, but here it is recorded by the import step, which tags what it adds as a
  // value reference. In a readable feature the same name would be a structural edge.
  EXPECT_EQ(node(dag, "TU").all_dependencies, (Edges{{"A", VR}}));
  EXPECT_TRUE(node(dag, "TU").imports.empty()) << "A is an input";
  // The event is searched for rather than compared as a whole list, because the failed listings of
  // TU log events of their own.
  auto ev = events(capture);
  EXPECT_NE(std::find(ev.begin(), ev.end(), "query_dag.extract_import_deps: failed"), ev.end());
}

// ---------------------------------------------------------------------------------------------
// Roles, literal kinds, metaprogramming

TEST_F(QueryDagTest, RolesAndLiteralKinds) {
  // Both the function and literal_status feed the literal kind. V is a plain VALUE, AC builds an
  // array from V, and RC is a constructor with no inputs.
  LocalFeatures lf = testing_support::catalogue(
      {feature("I", "INPUT"),
       feature("BV", "BIND_VALUES", {{"features", Expression::IdentifierList({"I"})}}),
       feature("W", "EXTERNAL_WITH_BINDINGS"), call("X", "ADD", {"I"}), feature("V", "VALUE"),
       call("AC", "ARRAY_CONSTRUCTOR", {"V"}), call("S", "VALUE", {"V"}), feature("N", "VALUE"),
       feature("EF", "EXTERNAL_FEED"), feature("RC", "ROW_CONSTRUCTOR")});
  lf.features.at("S")->literal_status = shared::LiteralStatusEnum::LITERAL;
  // N is a VALUE like V, which would make it a literal; the explicit NOT_LITERAL status overrides
  // that.
  lf.features.at("N")->literal_status = shared::LiteralStatusEnum::NOT_LITERAL;
  // The repeated BV must not give a second role, and GONE has no node to put a role on.
  lf.final_nodes = {"I", "BV", "BV", "GONE"};

  struct Case {
    const char* name;
    std::set<FeatureRole> roles;
    LiteralKind kind;
  };
  using R = FeatureRole;
  {
    // X and W get their INTERMEDIARY and ISOLATED roles from here alone; the other roles come from
    // final_nodes and the functions.
    AnalysisScope analysis({"X"}, {"W"});
    auto dag = build(lf);
    const Case cases[] = {
        {"I", {R::FINAL, R::SOURCE}, LiteralKind::ROW_DEPENDENT},
        {"BV", {R::FINAL, R::BINDING}, LiteralKind::ROW_DEPENDENT},
        {"W", {R::SOURCE, R::ISOLATED}, LiteralKind::ROW_DEPENDENT},
        {"X", {R::INTERMEDIARY}, LiteralKind::ROW_DEPENDENT},
        {"V", {}, LiteralKind::LITERAL},
        {"AC", {}, LiteralKind::LITERAL_COMPUTED},
        {"S", {}, LiteralKind::LITERAL},
        {"N", {}, LiteralKind::ROW_DEPENDENT},
        // Any function named as an external one is a source, listed or not.
        {"EF", {R::SOURCE}, LiteralKind::ROW_DEPENDENT},
        {"RC", {}, LiteralKind::LITERAL},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(node(dag, c.name).roles, c.roles);
      EXPECT_EQ(node(dag, c.name).literal_kind, c.kind);
    }
    // A lightweight build skips the analysis and the literal kinds. Source roles remain, X has
    // none, and even the VALUE feature V keeps the default ROW_DEPENDENT.
    auto light = build(lf, {.lightweight = true});
    EXPECT_EQ(node(light, "W").roles, std::set<FeatureRole>{R::SOURCE});
    EXPECT_EQ(node(light, "X").roles, std::set<FeatureRole>{});
    EXPECT_EQ(node(light, "V").literal_kind, LiteralKind::ROW_DEPENDENT);
  }
  // The scope above has ended, so the analysis installed before it is active again, and it fails
  // for this catalogue.
  shared::ScopedLogCapture capture;
  auto dag = build(lf);
  auto ev = events(capture);
  // The failure is logged once for the whole graph, not per node. The build carries on and loses
  // only the roles the analysis would have given.
  EXPECT_EQ(std::count(ev.begin(), ev.end(),
                       "query_dag.compute_roles: intermediary/isolated computation failed"),
            1);
  EXPECT_EQ(node(dag, "X").roles, std::set<FeatureRole>{});
  EXPECT_EQ(node(dag, "W").roles, std::set<FeatureRole>{R::SOURCE});
}

TEST_F(QueryDagTest, MetaprogrammingFacts) {
  // E1 and E2 are apart in the catalogue to show that the lists follow node order. The base of M2
  // is a number, not a name, so M2 has no macro to report.
  LocalFeatures lf = testing_support::catalogue(
      {feature("E1", "EVAL_CONST"),
       feature("M1", "MACRO", {{"base", Expression::Identifier("mac")}}),
       feature("M2", "MACRO", {{"base", Expression::LiteralBigint(1)}}),
       feature("E2", "EVAL_CONST"), feature("VA", "VARIANT"), feature("P", "PREPARED_STATEMENT")});
  auto dag = build(lf, {.lightweight = true});
  ASSERT_TRUE(dag->metaprogramming());
  const auto& m = *dag->metaprogramming();
  EXPECT_EQ(m.eval_const_features, (Names{"E1", "E2"}));
  // Pairs the feature's name with the macro its base names; M2 is left out rather than listed with
  // an empty name.
  EXPECT_EQ(m.macros_used, (std::vector<std::pair<std::string, std::string>>{{"M1", "mac"}}));
  EXPECT_EQ(m.variants_expanded, Names{"VA"});
  EXPECT_EQ(m.const_values.len(), 0u);
  EXPECT_EQ(m.eval_const_resolved.len(), 0u);

  LocalFeatures consts = testing_support::catalogue({feature("A", "INPUT")});
  // Constants alone are enough for the facts to exist, even though no feature here has a
  // metaprogramming function.
  consts.const_values = Value::dict({{"k", Value(1)}});
  auto with_consts = build(consts, {.lightweight = true});
  ASSERT_TRUE(with_consts->metaprogramming());
  // Changes the catalogue's mapping after the build. The graph still holds one entry, so later
  // edits to the catalogue do not reach it.
  consts.const_values.as_dict().set(Value("k2"), Value(2));
  EXPECT_EQ(with_consts->metaprogramming()->const_values.len(), 1u) << "a copy of the mapping";
  LocalFeatures plain = testing_support::catalogue({feature("A", "INPUT")});
  // With neither constants nor such functions the facts are absent altogether, rather than present
  // and empty.
  EXPECT_FALSE(build(plain, {.lightweight = true})->metaprogramming());
}

// ---------------------------------------------------------------------------------------------
// Grain

TEST_F(QueryDagTest, GrainAndDirectGrain) {
  auto cust = scalar_type("BIGINT", "customer");
  auto order = scalar_type("BIGINT", "order");
  // The entity named in an input's type is what gives it a grain. IA wraps the same type in an
  // array and IP is an INPUT_PARAMETER, and both of these must come out without one. LOOP_A and
  // LOOP_B read each other, so the grain steps must also end on a cycle.
  LocalFeatures lf = testing_support::catalogue({
      feature("customer", "ENTITY"),
      feature("shop", "ENTITY"),
      feature("IC", "INPUT", {}, cust),
      feature("IC2", "INPUT", {}, scalar_type("VARCHAR", "customer")),
      feature("IO", "INPUT_TRANSFORM_L", {}, order),
      feature("IA", "INPUT", {}, datamodel::array_type(cust)),
      feature("IP", "INPUT_PARAMETER", {}, cust),
      call("BOTH", "ADD", {"IC", "IO"}),
      call("SAME", "ADD", {"IC", "IC2"}),
      call("KEYED", "ADD", {"customer", "shop", "IC"}),
      call("ARR", "ADD", {"IA", "IP"}),
      feature("CONST", "VALUE"),
      literal_of("VIA_LITERAL", call("LIT", "NEG", {"IO"})),
      call("LOOP_A", "ADD", {"LOOP_B", "IC"}),
      call("LOOP_B", "ADD", {"LOOP_A"}),
  });
  // Only BOTH and what it reads get into the layers; the other nodes are handled off the layers.
  lf.final_nodes = {"BOTH"};
  auto dag = build(lf);
  struct Case {
    const char* name;
    NameSetV grain;
    Names direct_grain;
  };
  // KEYED reads the entities customer and shop and also IC, whose type names customer again, and
  // the result holds customer once. VIA_LITERAL shows the difference between the two fields: grain
  // follows the literal edge to IO and finds order, direct_grain does not and stays empty.
  const Case cases[] = {
      {"customer", {"customer"}, {"customer"}},
      {"IC", {"customer"}, {"customer"}},
      {"IA", {}, {}},
      {"IP", {}, {}},
      {"BOTH", {"customer", "order"}, {"customer", "order"}},
      {"SAME", {"customer"}, {"customer"}},
      {"KEYED", {"customer", "shop"}, {"customer", "shop"}},
      {"ARR", {}, {}},
      {"CONST", {}, {}},
      {"VIA_LITERAL", {"order"}, {}},
      {"LOOP_A", {"customer"}, {"customer"}},
      // Off the layers, in node order: LOOP_A reads LOOP_B before LOOP_B has a direct grain.
      {"LOOP_B", {"customer"}, {"customer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FeatureNode& n = node(dag, c.name);
    // grain is compared as a set because its order is not pinned, so the size check after it is
    // what catches repeats. direct_grain is compared as a list, order included.
    EXPECT_EQ(NameSetV(n.grain.begin(), n.grain.end()), c.grain);
    EXPECT_EQ(n.grain.size(), c.grain.size()) << "each entry once";
    EXPECT_EQ(n.direct_grain, c.direct_grain);
  }
  // Neither grain step runs in a lightweight build, even for a final feature.
  auto light = build(lf, {.lightweight = true});
  EXPECT_TRUE(node(light, "BOTH").grain.empty() && node(light, "BOTH").direct_grain.empty());
}

TEST_F(QueryDagTest, DirectGrainThroughColumnSources) {
  auto cust = scalar_type("BIGINT", "customer");
  auto order = scalar_type("BIGINT", "order");
  // Builds the column source SRC, whose bound_features list names the given features.
  auto columns = [](Names bound) {
    return feature("SRC", "EXTERNAL_COLUMNS",
                   {{"bound_features", std::make_shared<datamodel::ArrayExpr>([&] {
                       std::vector<datamodel::ExprPtr> items;
                       for (const auto& b : bound)
                         items.push_back(Expression::Identifier(b));
                       // An entry that is not an identifier; it must be passed over when the bound
                       // features are read.
                       items.push_back(Expression::LiteralBigint(1));
                       return items;
                     }())}});
  };
  auto extract = feature("COL", "EXTRACT", {{"base", Expression::Identifier("SRC")}});
  // Reaches SRC one level deeper than COL does: its source is a feature literal, and that
  // literal's base names SRC.
  auto from_table =
      feature("TCOL", "EXTRACT_FROM_TABLE",
              {{"source", Expression::LiteralFeature(feature(
                              "INNER", "EXTRACT", {{"base", Expression::Identifier("SRC")}}))}});
  LocalFeatures lf = testing_support::catalogue({feature("KC", "INPUT", {}, cust),
                                                 feature("KO", "INPUT", {}, order),
                                                 columns({"KC", "KO"}), extract, from_table});
  lf.final_nodes = {"COL", "TCOL"};
  auto dag = build(lf);
  // A column takes the direct grain of the features bound to its source: KC gives customer and KO
  // gives order, in the order they are bound.
  EXPECT_EQ(node(dag, "COL").direct_grain, (Names{"customer", "order"}));
  EXPECT_EQ(node(dag, "TCOL").direct_grain, (Names{"customer", "order"}));
  // COL is laid out before SRC, so SRC's own grain was not there yet: the bound features were.
  EXPECT_EQ(node(dag, "SRC").direct_grain, (Names{"customer", "order"}));

  // The bound features are looked up in the grain snapshot when one is given.
  LocalFeatures rewritten = testing_support::catalogue({feature("KC", "INPUT", {}, cust),
                                                        feature("KO", "INPUT", {}, order),
                                                        feature("SRC", "INLINE_COLUMNS"), extract});
  // The snapshot holds SRC as it was before its function became INLINE_COLUMNS, and binds only KO.
  // It supplies just the names: KO is not in the snapshot, so its grain comes from the graph being
  // built. It is passed by address and must stay alive during the build.
  LocalFeatures before = testing_support::catalogue({columns({"KO"})});
  rewritten.final_nodes = {"COL"};
  EXPECT_EQ(node(build(rewritten, {.grain_local_features = &before}), "COL").direct_grain,
            Names{"order"});
  LocalFeatures empty;
  EXPECT_THROW(build(rewritten, {.grain_local_features = &empty}), shared::ApplicationException)
      << "an empty snapshot means the built catalogue, whose INLINE_COLUMNS lacks bound_features";
}

// ---------------------------------------------------------------------------------------------
// Layering

TEST_F(QueryDagTest, LayersAndTheFlatFallback) {
  LocalFeatures lf = testing_support::catalogue(
      {feature("I", "INPUT"), feature("J", "INPUT"), call("A", "ADD", {"I", "J"}),
       call("F", "SUB", {"A", "I"}), call("OTHER", "NEG", {"J"})});
  lf.final_nodes = {"F"};
  auto dag = build(lf);
  // Inputs form layer 0 and F layer 1. J is there because F needs it through A, and OTHER is
  // missing because no final feature needs it.
  EXPECT_EQ(dag->topological_order(), (std::vector<Names>{{"I", "J"}, {"F"}}));
  EXPECT_EQ(node(dag, "I").layer, 0);
  EXPECT_EQ(node(dag, "F").layer, 1);
  EXPECT_EQ(node(dag, "A").layer, -1) << "no layer of its own";

  shared::ScopedLogCapture capture;
  // The explicit empty list overrides the catalogue's final F, which leaves the layering nothing
  // to start from.
  auto flat = build(lf, {.final_nodes = Names{}});
  // The fallback is one layer with every node in catalogue order, OTHER included. The nodes
  // themselves keep layer -1, so the field tells a real layering from the flat one.
  EXPECT_EQ(flat->topological_order(), (std::vector<Names>{{"I", "J", "A", "F", "OTHER"}}));
  EXPECT_EQ(node(flat, "I").layer, -1);
  auto ev = events(capture);
  EXPECT_NE(std::find(ev.begin(), ev.end(),
                      "query_dag.compute_layering: layering failed, falling back to flat"),
            ev.end());
  EXPECT_TRUE(node(flat, "F").roles.empty()) << "an explicit empty list stays empty";

  // Skipping the layering is not the same as the fallback: the order is empty and no flat layer is
  // made.
  auto light = build(lf, {.lightweight = true});
  EXPECT_TRUE(light->topological_order().empty());
  EXPECT_EQ(node(light, "F").layer, -1);
}

TEST_F(QueryDagTest, NamesTheLayeringLoadsAreListedButGetNoNode) {
  // F reads REG, which only the registry holds: the layering loads it into the catalogue after
  // the nodes were built. It is laid out and listed, and the grain steps pass it over.
  auto previous =
      testing_support::set_load_features_hook([](LocalFeatures& lf, const Names& names) {
        // Adds REG only when it is absent, so a repeated call of the hook does not replace the
        // entry.
        if (!lf.contains("REG"))
          lf.set("REG", feature("REG", "INPUT", {}, scalar_type("BIGINT", "customer")));
      });
  LocalFeatures lf = testing_support::catalogue({call("F", "NEG", {"REG"})});
  lf.final_nodes = {"F"};
  auto dag = build(lf);
  // The loader hook is global; it goes back as soon as the build is done, before the checks.
  testing_support::set_load_features_hook(std::move(previous));
  EXPECT_EQ(dag->nodes().keys(), Names{"F"});
  // The order can hold names that nodes() does not, so code that walks the layers must check for a
  // node before looking one up.
  EXPECT_EQ(dag->topological_order(), (std::vector<Names>{{"REG"}, {"F"}}));
  EXPECT_EQ(node(dag, "F").layer, 1);
  // REG has a customer type, which would give F that grain if REG were a node; without one it adds
  // nothing.
  EXPECT_TRUE(node(dag, "F").direct_grain.empty());
}

TEST_F(QueryDagTest, ExtraEdgesComeFromTheCatalogueWhenNoneAreGiven) {
  LocalFeatures lf = testing_support::catalogue({feature("I", "INPUT"), feature("F", "NEG")});
  lf.final_nodes = {"F"};
  lf.additional_dependencies.set("F", {"I"});
  // An empty map counts as none given, so the catalogue's own extra edges apply, and they affect
  // the layering as well.
  auto dag = build(lf, {.additional_dependencies = AdditionalDependencies{}});
  EXPECT_EQ(node(dag, "F").direct_dependencies, Names{"I"});
  EXPECT_EQ(node(dag, "F").layer, 1);
  auto given = build(lf, {.additional_dependencies = AdditionalDependencies{{"I", {"F"}}}});
  EXPECT_TRUE(node(given, "F").direct_dependencies.empty());
  EXPECT_EQ(node(given, "I").direct_dependencies, Names{"F"});
}

TEST_F(QueryDagTest, CatalogueOperationBuildsALightweightGraph) {
  // Comes before the catalogue call, which reaches the graph builder through the installed
  // operation.
  install_query_dag_operations();
  LocalFeatures lf = testing_support::catalogue({feature("I", "INPUT"), call("F", "NEG", {"I"})});
  lf.final_nodes = {"F"};
  Value v = lf.build_query_dag("trace_fallback", true);
  // The catalogue returns a generic value with the graph inside. The typed pointer gives access to
  // the nodes, while getattr() reads the stage from the value itself.
  auto dag = v.object_as<QueryDag>();
  ASSERT_TRUE(dag);
  EXPECT_EQ(dag->stage(), "trace_fallback");
  EXPECT_TRUE(dag->topological_order().empty());
  // Final roles are set even in a lightweight graph; just the steps after it, such as the layering
  // checked above, are skipped.
  EXPECT_EQ(dag->nodes().at("F").roles, std::set<FeatureRole>{FeatureRole::FINAL});
  EXPECT_EQ(v.getattr("stage"), Value("trace_fallback"));
}

// ---------------------------------------------------------------------------------------------
// Queries

// A depends on B and C; B and C on D; E reaches F only through a literal edge; X is an EXTEND
// listing the catalogue features CAT (no node) and B; P and Q depend on each other.
LocalFeatures traversal_catalogue() {
  return testing_support::catalogue({
      call("A", "ADD", {"B", "C"}),
      call("B", "ADD", {"D"}),
      call("C", "ADD", {"D"}),
      feature("D", "INPUT"),
      literal_of("E", call("LIT", "NEG", {"F"})),
      feature("F", "INPUT_TRANSFORM_L"),
      feature("X", "EXTEND",
              {{"catalog", std::make_shared<datamodel::ArrayExpr>(std::vector<datamodel::ExprPtr>{
                               Expression::LiteralFeature(feature("CAT", "INPUT")),
                               Expression::LiteralFeature(call("CAT2", "NEG", {"F"})),
                               Expression::Identifier("B")})}}),
      call("P", "ADD", {"Q"}),
      call("Q", "ADD", {"P"}),
  });
}

TEST_F(QueryDagTest, UpstreamDownstreamAndPaths) {
  LocalFeatures lf = traversal_catalogue();
  auto dag = build(lf, {.lightweight = true});
  // Lists the entries in catalogue order, whether they are literals or plain names, and whether or
  // not they have a node.
  EXPECT_EQ(node(dag, "X").catalog_features, (Names{"CAT", "CAT2", "B"}));
  // F comes from inside CAT2 and is therefore a catalogue edge, while B is named directly and
  // stays structural. CAT and CAT2 are not edges at all; queries reach them through
  // catalog_features.
  EXPECT_EQ(node(dag, "X").all_dependencies,
            (Edges{{"F", LiteralEdgeKind::CATALOG_ENTRY}, {"B", std::nullopt}}));

  EXPECT_EQ(dag->upstream_of("A"), (NameSetV{"B", "C", "D"}));
  EXPECT_EQ(dag->upstream_of("P"), NameSetV{"Q"}) << "never the start name";
  EXPECT_TRUE(dag->upstream_of("NOPE").empty());
  // The default selector follows structural edges only, and E has none.
  EXPECT_TRUE(dag->upstream_of("E").empty());
  EXPECT_EQ(dag->upstream_of("E", EdgeSelector::all()), NameSetV{"F"});
  // CAT and CAT2 have no node, so they are part of the result but the walk does not go on from
  // them. D comes in through B.
  EXPECT_EQ(dag->upstream_of("X", EdgeSelector::all()), (NameSetV{"B", "CAT", "CAT2", "D", "F"}));
  // Selecting no literal kind leaves the structural edges, the same as the default.
  EXPECT_EQ(dag->upstream_of("X", EdgeSelector::kinds({})), dag->upstream_of("X"));
  EXPECT_EQ(dag->upstream_of("X", EdgeSelector::kinds({LiteralEdgeKind::CATALOG_ENTRY})),
            (NameSetV{"B", "CAT", "CAT2", "D", "F"}));
  // The edge from E to F is a value reference, so asking for catalogue entries does not let it
  // through.
  EXPECT_EQ(dag->upstream_of("E", EdgeSelector::kinds({LiteralEdgeKind::CATALOG_ENTRY})),
            NameSetV{});
  auto mine = dag->upstream_of("A");
  mine.insert("A");
  EXPECT_EQ(dag->upstream_of("A").size(), 3u) << "each call a new set";

  // B and C read D directly; A and X come in through B.
  EXPECT_EQ(dag->downstream_of("D"), (NameSetV{"A", "B", "C", "X"}));
  EXPECT_TRUE(dag->downstream_of("F").empty()) << "literal edges are not reversed";
  EXPECT_TRUE(dag->downstream_of("NOPE").empty());

  // The routes through B and C are equally long; B wins because A lists it first.
  EXPECT_EQ(dag->path_between("A", "D"), (Names{"A", "B", "D"}));
  // Start and end are the same name, which gives a path of one entry even though no such node
  // exists.
  EXPECT_EQ(dag->path_between("NOPE", "NOPE"), Names{"NOPE"});
  EXPECT_EQ(dag->path_between("A", "NOPE"), std::nullopt);
  EXPECT_EQ(dag->path_between("E", "F"), std::nullopt) << "literal edges are not followed";
  EXPECT_EQ(dag->path_between("D", "A"), std::nullopt);
}

TEST_F(QueryDagTest, DependencySelectorsAndLookups) {
  LocalFeatures lf = traversal_catalogue();
  auto dag = build(lf, {.lightweight = true});
  // A node made by hand, not part of the graph: the selectors work on the node they are given. It
  // repeats l under two kinds and has s both as an edge and as a catalogue feature, to show where
  // repeats are kept.
  FeatureNode n("N", "ADD");
  n.direct_dependencies = {"s"};
  n.all_dependencies = {{"l", VR}, {"s", std::nullopt}, {"l", LiteralEdgeKind::MACRO_INPUT}};
  n.catalog_features = Names{"c", "s"};
  EXPECT_EQ(dag->iter_deps(n, EdgeSelector::structural()), Names{"s"});
  // Edges come first, with the repeated l kept; of the catalogue features only c is appended,
  // since s is already listed.
  EXPECT_EQ(dag->iter_deps(n, EdgeSelector::all()), (Names{"l", "s", "l", "c"}));
  // With chosen kinds the structural names lead, and l appears once although both of its kinds are
  // selected.
  EXPECT_EQ(dag->iter_deps(n, EdgeSelector::kinds({VR, LiteralEdgeKind::MACRO_INPUT})),
            (Names{"s", "l"}));
  // Asking for catalogue entries brings in catalog_features; l has neither an edge of that kind
  // nor a place there.
  EXPECT_EQ(dag->iter_deps(n, EdgeSelector::kinds({LiteralEdgeKind::CATALOG_ENTRY})),
            (Names{"s", "c"}));
  // The visit in place meets the names the list holds, in its order, repeats aside.
  for (const EdgeSelector& selector :
       {EdgeSelector::structural(), EdgeSelector::all(), EdgeSelector::kinds({}),
        EdgeSelector::kinds({VR, LiteralEdgeKind::MACRO_INPUT}),
        EdgeSelector::kinds({LiteralEdgeKind::CATALOG_ENTRY})}) {
    Names visited;
    // The visitor may see a name more than once, so both sides are reduced to first occurrences
    // before comparing. The name arrives as a view and is copied into the list to be kept.
    dag->for_each_dep(n, selector, [&](std::string_view d) {
      if (std::find(visited.begin(), visited.end(), d) == visited.end())
        visited.emplace_back(d);
    });
    Names listed;
    for (const auto& d : dag->iter_deps(n, selector))
      if (std::find(listed.begin(), listed.end(), d) == listed.end())
        listed.push_back(d);
    EXPECT_EQ(visited, listed);
  }

  // No functions asked for means no features, not all of them.
  EXPECT_TRUE(dag->features_by_function({}).empty());
  EXPECT_EQ(dag->features_by_function({"INPUT"}), Names{"D"});
  EXPECT_EQ(dag->features_by_function({"INPUT", "INPUT_TRANSFORM_L"}), (Names{"D", "F"}));

  // The order of input_features_of() is not part of what is checked, so the results are compared
  // as sets.
  auto as_set = [](const Names& v) { return NameSetV(v.begin(), v.end()); };
  EXPECT_EQ(as_set(dag->input_features_of("A")), NameSetV{"D"});
  EXPECT_EQ(as_set(dag->input_features_of("D")), NameSetV{"D"}) << "the start name counts";
  EXPECT_TRUE(dag->input_features_of("E").empty());
  EXPECT_EQ(as_set(dag->input_features_of("E", true)), NameSetV{"F"});
  // The given set replaces the default input functions. A matches at once and the walk still goes
  // on to B and C, so a match does not end it; D is an INPUT and no longer counts.
  EXPECT_EQ(as_set(dag->input_features_of("A", false, query_dag::NameSet{"ADD"})),
            (NameSetV{"A", "B", "C"}));
  EXPECT_TRUE(dag->input_features_of("NOPE").empty());
}

TEST_F(QueryDagTest, UnusedFeaturesAndBackfill) {
  LocalFeatures lf = traversal_catalogue();
  lf.set("UNNAMED_9", feature("UNNAMED_9", "VALUE"));
  // Without final features nothing can be called used or unused, so the answer is empty instead of
  // listing every node.
  auto no_finals = build(lf, {.final_nodes = Names{}, .lightweight = true});
  EXPECT_TRUE(no_finals->unused_features().empty());

  auto dag = build(
      lf, {.final_nodes = Names{"E", "X"},
           .parsed_feature_names = std::set<std::string>{"A", "B", "C", "D", "E", "F", "X", "P"},
           .lightweight = true});
  // E reaches F through a literal edge; X reaches B and D; Q is a registry feature.
  EXPECT_EQ(dag->unused_features(), (Names{"A", "C", "P"}));

  auto closure = std::make_shared<datamodel::ClosurePartition>();
  // One name for each rule: Q is a registry feature, GONE has no node, UNNAMED_9 is synthetic, and
  // C and E are ordinary.
  closure->unused = {"Q", "C", "GONE", "UNNAMED_9", "E"};
  dag->set_closure(closure);
  // Once a closure is set, its list replaces the graph's own walk, in the closure's order. E is
  // therefore reported although it is a final feature here; the registry, synthetic and node
  // checks still apply.
  EXPECT_EQ(dag->unused_features(), (Names{"C", "E"}));
  no_finals->set_closure(closure);
  // This graph was built without parsed names, so Q is LOCAL and stays in the list. The closure
  // also gives an answer where the lack of final features gave none before.
  EXPECT_EQ(no_finals->unused_features(), (Names{"Q", "C", "E"}));

  LocalFeatures parsed_lf = testing_support::catalogue(
      {call("A", "PLUS", {"B"}), feature("B", "ADD"), feature("ONLY_PARSED", "INPUT")});
  parsed_lf.features.at("A")->formula = "B + 1";
  // Emptied to check that a blank function on the parsed side does not overwrite a real one.
  parsed_lf.features.at("B")->function = "";
  auto parsed = build(parsed_lf, {.lightweight = true, .include_formulas = true});
  auto base = build(lf, {.lightweight = true});
  auto before_edges = node(base, "A").direct_dependencies;
  base->backfill_from_parsed(*parsed);
  // The second call checks that repeating the backfill changes nothing further.
  base->backfill_from_parsed(*parsed);
  EXPECT_EQ(node(base, "A").function, "PLUS");
  EXPECT_EQ(node(base, "A").formula, "B + 1");
  EXPECT_EQ(node(base, "B").function, "ADD") << "an empty parsed function keeps this one";
  // Only descriptive fields are taken over. The parsed A reads just B, yet this A keeps its edges
  // to B and C.
  EXPECT_EQ(node(base, "A").direct_dependencies, before_edges);
  EXPECT_FALSE(base->nodes().contains("ONLY_PARSED"));
  // The lookup by function must see the new function, not the ADD that A was built with.
  EXPECT_EQ(base->features_by_function({"PLUS"}), Names{"A"});
  EXPECT_TRUE(base->features_by_function({"MINUS"}).empty());
}

TEST_F(QueryDagTest, ShadowedRegistryFeatures) {
  LocalFeatures lf = testing_support::catalogue(
      {feature("age", "INPUT"), feature("AGE", "INPUT"), feature("w", "INPUT"),
       feature("own", "INPUT"), feature("ns.age", "INPUT"), feature("gone", "INPUT"),
       feature("UNNAMED_1", "INPUT")});
  lf.features.at("w")->query_clause = shared::QueryClauseEnum::WITH;
  // A sorted set in which upper case comes before lower case, so AGE is met before age. ns.age is
  // left out, which is what makes it a registry feature.
  std::set<std::string> parsed{"age", "AGE", "w", "own", "gone", "UNNAMED_1", "missing"};
  auto dag = build(lf, {.parsed_feature_names = parsed, .lightweight = true});
  ASSERT_EQ(node(dag, "ns.age").origin, FeatureOrigin::REGISTRY);
  int calls = 0;
  RegistryNameResolver resolve = [&](std::string_view name) -> std::optional<FeatureName> {
    ++calls;
    std::string n(name);
    // Neither of these two results has a node in the graph: OWN differs from the catalogue's own
    // by case, and ns.gone is not in the catalogue. No pair comes from either.
    if (n == "own")
      return std::string("OWN");
    if (n == "gone")
      return std::string("ns.gone");
    if (datamodel::standardize_identifier(n) == "AGE")
      return std::string("ns.age");
    return std::nullopt;
  };
  auto pairs = dag->shadowed_registry_features(parsed, resolve);
  // AGE and age resolve to the same registry feature: the first in ascending order wins.
  EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>>{{"AGE", "ns.age"}}));
  // Reset after the first query, so that the final check counts only the calls below. Missing
  // names, an empty set and a null resolver each give no pairs, and the resolver is not called for
  // any of them.
  calls = 0;
  EXPECT_TRUE(dag->shadowed_registry_features(std::nullopt, resolve).empty());
  EXPECT_TRUE(dag->shadowed_registry_features(std::set<std::string>{}, resolve).empty());
  EXPECT_TRUE(dag->shadowed_registry_features(parsed, nullptr).empty());
  EXPECT_EQ(calls, 0);
}

TEST_F(QueryDagTest, ReportsAndTheRequestView) {
  LocalFeatures lf = testing_support::catalogue({feature("I", "INPUT")});
  lf.final_nodes = {"I"};
  auto dag = build(lf, {.stage = "base", .lightweight = true});
  auto view = query_dag_view(dag);
  EXPECT_EQ(view->stage(), "base");
  EXPECT_EQ(view->node_count(), 1u);
  EXPECT_EQ(view->final_nodes(), Value::list({Value("I")}));
  shared::UserException error("X", "m");
  // Reports may already be installed in this process, in which case there is no error to expect
  // and the check is skipped.
  if (!query_dag_reports_installed()) {
    try {
      dag->explain_json();
      // Reached only if explain_json() returned instead of throwing.
      ADD_FAILURE();
    } catch (const shared::ApplicationException& e) {
      EXPECT_EQ(e.code, "QUERY-DAG-REPORTS-NOT-AVAILABLE");
    }
  }
  auto previous = set_query_dag_reports(
      {.explain_json = [](const QueryDag& g) { return Value(g.stage()); },
       .enrich_user_exception =
           [](const QueryDag& g, shared::UserException& e) {
             e.extensions.as_dict().set(Value("graph_stage"), Value(g.stage()));
           }});
  EXPECT_EQ(dag->explain_json(), Value("base"));
  // Called on the view rather than on the graph, so this also checks that the view forwards to the
  // same installed reports.
  view->enrich_user_exception(error);
  EXPECT_EQ(error.extensions.getitem(Value("graph_stage")), Value("base"));
  set_query_dag_reports(std::move(previous));
  EXPECT_EQ(dag->to_dict().getitem(Value("nodes")).getitem(Value("I")).getitem(Value("roles")),
            Value::list({Value("final"), Value("source")}));
}

} // namespace
} // namespace tarnvale::translator
