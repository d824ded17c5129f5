#include "components/translator/query.h"

#include <gtest/gtest.h>

#include <duckdb.h>

#include <mutex>

#include "components/translator/core.h"
#include "components/translator/feature_captions.h"
#include "datamodel/functions/registry.h"
#include "datamodel/misc/models.h"
#include "shared/context_vars.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/logging.h"
#include "shared/utils.h"
#include "translator_test_support.h"

namespace tarnvale::translator {
namespace {

using datamodel::Expression;
using datamodel::FeaturePtr;
using datamodel::scalar_type;
using shared::ApplicationException;
using shared::CteTypeEnum;
using shared::UserException;
using testing_support::call;
using testing_support::feature;
using testing_support::Names;
using value::Value;

// Returns the caught exception by value so that the caller can go on to check its message and
// extensions. An exception of another type is not caught and fails the test by itself. When
// nothing is thrown there is no E to return, so the failure is recorded and a runtime_error ends
// the test.
template <class E, class F> E expect_error(F&& fn, const std::string& code) {
  try {
    fn();
  } catch (const E& e) {
    EXPECT_EQ(e.code, code) << e.what();
    return e;
  }
  ADD_FAILURE() << "no error with code " << code;
  throw std::runtime_error("expected error not raised");
}

// Restores the stage table a test changed.
class StagesScope {
public:
  // replace_query_stages installs the new table and hands back the former one, so saving and
  // installing are a single step. Scopes may be nested: the inner one restores the outer one's
  // table when it ends, as destructors run in reverse order.
  explicit StagesScope(QueryStages stages) : previous_(replace_query_stages(std::move(stages))) {}
  ~StagesScope() { replace_query_stages(std::move(previous_)); }

private:
  QueryStages previous_;
};

// Registers a function by name and category alone. The category is what makes AGG_SUM count as an
// aggregation when stage kinds are chosen.
void add_function(std::string name, shared::FunctionCategoryEnum category) {
  datamodel::FunctionConfig config;
  config.name = std::move(name);
  config.category = category;
  datamodel::get_local_function_registry()->put_function(
      std::make_shared<const datamodel::FunctionConfig>(std::move(config)));
}

// Builds the map from feature name to layer number that the planner reads: a name at the planned
// layer is computed there, a name at an earlier layer is carried.
datamodel::OrderedMap<std::int64_t> layers(std::initializer_list<std::pair<std::string, int>> l) {
  datamodel::OrderedMap<std::int64_t> out;
  for (const auto& [k, v] : l)
    out.set(k, v);
  return out;
}

class QueryPlanTest : public testing_support::RequestTest {};

TEST_F(QueryPlanTest, StageKinds) {
  add_function("AGG_SUM", shared::FunctionCategoryEnum::GROUP_BY__NUMERIC);
  LocalFeatures lf = testing_support::catalogue({
      feature("B_SQL", "BIND_SQL"),
      feature("B_VALUE", "BIND_VALUE"),
      feature("B_KEYSET", "BIND_KEYSET"),
      feature("B_VALUES", "BIND_VALUES"),
      feature("ITL", "INPUT_TRANSFORM_L"),
      feature("EWB", "EXTERNAL_WITH_BINDINGS"),
      feature("SC", "INPUT", {}, scalar_type("BIGINT")),
      feature("AR", "INPUT", {}, datamodel::array_type(scalar_type("BIGINT"))),
      feature("EX", "EXTEND", {{"base", Expression::Identifier("SC")}}),
      feature("EXA", "EXTEND", {{"base", Expression::Identifier("AR")}}),
      feature("SUM", "AGG_SUM"),
      feature("AGG", "AGGREGATE"),
      feature("UN", "UNNEST"),
      feature("AMJ", "ARRAY_MERGE_JOIN_FN"),
      feature("TL", "TRANSFORM_L"),
      feature("TU", "TRANSFORM_U"),
      feature("RC", "RECURSE"),
      feature("X", "ADD"),
      feature("Y", "ADD"),
  });
  struct Case {
    Names identifiers;
    bool transform_a;
    CteTypeEnum kind;
  };
  using K = CteTypeEnum;
  // A stage has one kind even when its features would suit several, and the mixed rows pin which
  // one wins: B_VALUES before EX, EWB before EX, UN before AMJ, AMJ before TL, TL before TU and TU
  // before RC. With transform_a the plain and the AGG_SUM stage get their array kinds, and ITL
  // with B_SQL gives SOURCE_ARRAY, while AGGREGATE keeps its kind.
  const Case cases[] = {
      {{"OLD"}, false, K::STANDARD},
      {{"OLD"}, true, K::STANDARD_ARRAY},
      {{"B_VALUES", "EX"}, false, K::KEYS_AND_INPUTS},
      {{"B_SQL"}, false, K::KEYS_AND_INPUTS},
      {{"B_VALUE", "B_KEYSET"}, false, K::STANDARD},
      {{"ITL"}, false, K::STANDARD},
      {{"ITL", "B_SQL"}, true, K::SOURCE_ARRAY},
      {{"EWB", "EX"}, false, K::SOURCE},
      {{"EX", "X"}, false, K::EXTEND_ROW},
      {{"EXA"}, false, K::EXTEND_ARRAY_OF_ROWS},
      {{"X", "SUM"}, false, K::AGGREGATE},
      {{"SUM"}, true, K::AGGREGATE_ARRAY},
      {{"AGG"}, true, K::AGGREGATE},
      {{"UN", "AMJ"}, false, K::UNNEST},
      {{"AMJ", "TL"}, false, K::ARRAY_MERGE_JOIN},
      {{"TL", "TU"}, false, K::TRANSFORM_L},
      {{"TU", "RC"}, false, K::TRANSFORM_U},
      {{"RC"}, false, K::RECURSE},
      {{"X", "Y"}, false, K::STANDARD},
  };
  // Every catalogue name is placed at layer 2, the layer being planned, and OLD at layer 1. A
  // stage that holds OLD alone therefore computes nothing and falls back to STANDARD, or
  // STANDARD_ARRAY under transform_a.
  datamodel::OrderedMap<std::int64_t> at;
  for (const auto& [name, f] : lf.iter_all())
    at.set(name, 2);
  at.set("OLD", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifiers[0]);
    auto options = c.transform_a ? std::optional<Names>(Names{"transform_a"}) : std::nullopt;
    EXPECT_EQ(compute_query_plan_stage(2, c.identifiers, options, at, lf)->cte_type, c.kind);
  }
  // OLD sits at an earlier layer and moves to the report list. The other names keep the order they
  // were given in, and the functions are listed without repeats: X and Y both use ADD, which
  // appears once.
  auto stage = compute_query_plan_stage(2, {"OLD", "X", "EX", "Y"}, std::nullopt, at, lf);
  EXPECT_EQ(stage->fields_or_features_to_compute, (Names{"X", "EX", "Y"}));
  EXPECT_EQ(stage->fields_or_features_to_report, Names{"OLD"});
  EXPECT_EQ(stage->layer_functions, (Names{"ADD", "EXTEND"}));
  EXPECT_EQ(stage->str(), "layer=2 layer_functions=['ADD', 'EXTEND'] cte_type=<CteTypeEnum."
                          "EXTEND_ROW: 'EXTEND_ROW'> fields_or_features_to_compute=['X', 'EX', "
                          "'Y'] fields_or_features_to_report=['OLD']");
  expect_error<ApplicationException>([&] { compute_query_plan_stage(2, {}, std::nullopt, at, lf); },
                                     "NO-FIELDS-OR-FEATURES-TO-COMPUTE-OR-REPORT");
}

// A binder carried to the layer that extracts its inputs is carried as their columns: the binder's
// own name is no column of its rows.
TEST_F(QueryPlanTest, ACarriedBinderIsCarriedAsTheColumnsItsExtractionsRead) {
  // An extraction names its binder in the table parameter; that identifier is the link from Q, P
  // and EARLY to ROWS.
  auto extraction = [](std::string name, std::string table) {
    return feature(std::move(name), "EXTRACT_FROM_TABLE",
                   {{"table", Expression::Identifier(std::move(table))}}, scalar_type("BIGINT"));
  };
  LocalFeatures lf = testing_support::catalogue({
      feature("ROWS", "BIND_VALUES"),
      feature("OTHER", "BIND_VALUES"),
      feature("UNREAD", "BIND_SQL"),
      extraction("Q", "ROWS"),
      extraction("P", "ROWS"),
      extraction("EARLY", "ROWS"),
      extraction("O", "OTHER"),
      feature("X", "ADD"),
  });
  const auto at = layers({{"ROWS", 0},
                          {"OTHER", 0},
                          {"UNREAD", 0},
                          {"EARLY", 1},
                          {"Q", 3},
                          {"P", 2},
                          {"O", 1},
                          {"X", 1}});
  // P and Q are extracted later, EARLY and O already were (O's binder is no longer carried); a
  // binder nothing extracts later is left as it is.
  auto stage = compute_query_plan_stage(1, {"X", "ROWS", "UNREAD"}, std::nullopt, at, lf);
  EXPECT_EQ(stage->fields_or_features_to_compute, Names{"X"});
  // For layer 1, ROWS is replaced by P (layer 2) and Q (layer 3), while EARLY (layer 1) does not
  // count as later. P comes before Q although both the catalogue and the layer map name Q first.
  // UNREAD has no extraction and stays under its own name.
  EXPECT_EQ(stage->fields_or_features_to_report, (Names{"P", "Q", "UNREAD"}));
}

TEST_F(QueryPlanTest, ExtendAndRelatedLayersComputeOneFeature) {
  LocalFeatures lf = testing_support::catalogue({
      feature("AR", "INPUT", {}, datamodel::array_type(scalar_type("BIGINT"))),
      feature("UK", "INPUT"),
      feature("E2", "EXTEND", {{"base", Expression::Identifier("AR")}}),
      feature("E1", "EXTEND", {{"base", Expression::Identifier("AR")}}),
      feature("EU", "EXTEND", {{"base", Expression::Identifier("UK")}}),
      feature("R1", "RELATED"),
      feature("R2", "RELATED"),
  });
  // The first number of position_info is expected back as the line of the error's location, here
  // 4.
  lf.features.at("E2")->meta =
      Value::dict({{"position_info", Value::tuple({Value(4), Value(2), Value(), Value()})}});
  auto at = layers({{"AR", 0}, {"UK", 0}, {"E2", 1}, {"E1", 1}, {"EU", 1}, {"R1", 1}, {"R2", 2}});
  auto e = expect_error<UserException>(
      [&] {
        compute_query_plan_stage(1, {"E2", "E1"}, std::nullopt, at, lf);
      },
      "EXTEND-IS-MULTIPLE");
  // The error is tied to E2, the name given first, while the list in brackets reads E1, E2. The
  // label in the text and in the extensions is the same phrase.
  EXPECT_EQ(e.message, "Each EXTEND stage must compute exactly one EXTEND() feature when defining "
                       "feature E2; this layer has 2 (E1, E2).");
  EXPECT_EQ(e.extensions.getitem(Value("feature_name")), Value("E2"));
  EXPECT_EQ(e.extensions.getitem(Value("feature_label")), Value("feature E2"));
  ASSERT_TRUE(e.location);
  EXPECT_EQ(e.location->front().line, 4);
  // An EXTEND of an earlier layer is only carried.
  EXPECT_EQ(compute_query_plan_stage(2, {"E2", "E1"}, std::nullopt,
                                     layers({{"AR", 0}, {"E2", 1}, {"E1", 2}}), lf)
                ->cte_type,
            CteTypeEnum::EXTEND_ARRAY_OF_ROWS);
}

TEST_F(QueryPlanTest, BaseTypesAndTheRelatedTest) {
  LocalFeatures lf = testing_support::catalogue({
      feature("UK", "INPUT"),
      feature("EU", "EXTEND", {{"base", Expression::Identifier("UK")}}),
      feature("R1", "RELATED"),
      feature("R2", "RELATED"),
  });
  // UK is made without a type, and the refusal of EU reports it as UNKNOWN. The one map serves the
  // RELATED calls below as well.
  auto at = layers({{"UK", 0}, {"EU", 1}, {"R1", 1}, {"R2", 1}});
  auto e = expect_error<UserException>(
      [&] { compute_query_plan_stage(1, {"EU"}, std::nullopt, at, lf); },
      "UNSUPPORTED-TYPE-FOR-FEATURE-BASE");
  EXPECT_EQ(e.message, "EXTEND() base must be ROW, ARRAY, or ARRAY(ROW(...)) when defining "
                       "feature EU; got UNKNOWN.");
  {
    // With an empty stage table there is no has_aggregation_in_add to ask, and a RELATED stage
    // cannot be planned without that answer. The braces end the scope before the next table is
    // installed.
    StagesScope none({});
    expect_error<ApplicationException>(
        [&] { compute_query_plan_stage(1, {"R1"}, std::nullopt, at, lf); },
        "QUERY-STAGE-NOT-AVAILABLE");
  }
  StagesScope stages({.has_aggregation_in_add = [](const FeatureName& name, LocalFeatures&) {
    return name == "R1";
  }});
  EXPECT_EQ(compute_query_plan_stage(1, {"R1"}, std::nullopt, at, lf)->cte_type,
            CteTypeEnum::RELATED_AGGREGATION);
  expect_error<UserException>(
      [&] {
        compute_query_plan_stage(1, {"R2", "R1"}, std::nullopt, at, lf);
      },
      "RELATED-IS-MULTIPLE");
}

TEST_F(QueryPlanTest, WhereByLayer) {
  auto at = layers({{"A", 0}, {"B", 0}, {"C", 1}, {"D", 2}});
  LocalFeatures plain, array_mode;
  array_mode.options = Names{"transform_a"};
  auto kinds = [](const std::map<std::int64_t, datamodel::ExprPtr>& m) {
    std::vector<std::pair<std::int64_t, bool>> out;
    for (const auto& [layer, e] : m)
      out.emplace_back(layer, e->is_empty());
    return out;
  };
  using Kinds = std::vector<std::pair<std::int64_t, bool>>;
  // D is in the layer map, but without transform_a no filter is moved into a layer and all three
  // entries stay empty. The entries exist in either case, one for each layer from 0 to 2.
  EXPECT_EQ(kinds(get_where_by_layer(at, Expression::Identifier("D"), plain)),
            (Kinds{{0, true}, {1, true}, {2, true}}));
  EXPECT_EQ(kinds(get_where_by_layer(at, Expression::Empty(), array_mode)),
            (Kinds{{0, true}, {1, true}, {2, true}}));
  // Q has no layer, so the filter has no place to go and the entries stay empty.
  EXPECT_EQ(kinds(get_where_by_layer(at, Expression::Identifier("Q"), array_mode)),
            (Kinds{{0, true}, {1, true}, {2, true}}));
  // With transform_a the filter on D goes to layer 2, where D is, as an array of one item. That is
  // the form in which the stages take a layer's filter.
  auto m = get_where_by_layer(at, Expression::Identifier("D"), array_mode);
  EXPECT_EQ(kinds(m), (Kinds{{0, true}, {1, true}, {2, false}}));
  EXPECT_TRUE(m.at(2)->is_array());
  EXPECT_EQ(m.at(2)->get_inner_exprs()->size(), 1u);
  EXPECT_TRUE(m.at(2)->type->is_boolean() || m.at(2)->type->is_scalar());
  // A null pointer is an error, whereas Expression::Empty above is the way to say that there is no
  // filter.
  expect_error<ApplicationException>([&] { get_where_by_layer(at, nullptr, plain); },
                                     "GET-WHERE-BY-LAYER-NOT-EXPR");

  std::vector<std::string> ctes{"a"};
  // At the root the builders return an empty string. Skipping it keeps blank entries out of the
  // list of fragments.
  _append_legacy_cte_fragment(ctes, "");
  _append_legacy_cte_fragment(ctes, "b");
  EXPECT_EQ(ctes, (Names{"a", "b"}));
}

TEST_F(QueryPlanTest, Formulas) {
  // Through the query formatter: a feature's definition, a bare name, and one the formatter
  // refuses (a literal whose written text is no text), recorded as such.
  datamodel::FunctionConfig f;
  f.name = "ZZ_F";
  // x is listed as a positional parameter, and the formula is accordingly expected as ZZ_F(1),
  // without the parameter's name.
  f.positions = Names{"x"};
  datamodel::get_local_function_registry()->put_function(
      std::make_shared<const datamodel::FunctionConfig>(std::move(f)));
  // The formatter looks at literal_text for the spelling of a literal. A number in that place
  // makes it refuse B's definition, although the literal itself is a plain 2.
  auto bad = Expression::LiteralBigint(2);
  bad->stylistic_details = Value::dict({{"literal_text", Value(5)}});
  LocalFeatures lf =
      testing_support::catalogue({feature("A", "ZZ_F", {{"x", Expression::LiteralBigint(1)}}),
                                  feature("B", "ZZ_F", {{"x", bad}})});
  // A is asked for twice and appears once, at its first place. One refused formula does not stop
  // the others: its error text is stored under B.
  auto out = create_formula({"A", "NOPE", "B", "A"}, lf);
  EXPECT_EQ(out.keys(), (Names{"A", "NOPE", "B"}));
  EXPECT_EQ(out.at("A"), "ZZ_F(1)");
  EXPECT_EQ(out.at("NOPE"), "NOPE");
  EXPECT_TRUE(out.at("B").starts_with("ERROR_COMPUTING_FORMULA : literal_text of node="))
      << out.at("B");
  EXPECT_TRUE(create_formula({}, lf).empty());
  // Laid out at 200 columns: a definition of 150 characters stays on one line.
  lf.set("L", feature("L", "ZZ_F", {{"x", Expression::LiteralVarchar(std::string(140, 'w'))}}));
  EXPECT_EQ(create_formula({"L"}, lf).at("L").find('\n'), std::string::npos);
}

TEST_F(QueryPlanTest, CatalogueChecks) {
  LocalFeatures lf = testing_support::catalogue(
      {feature("I", "INPUT"), call("F", "NEG", {"I"}), feature("X", "EXTERNAL_SQL_EXTRACT"),
       call("G", "NEG", {"X"}), feature("V", "VARIANT"),
       feature("BV", "BIND_VALUES", {{"features", Expression::IdentifierList({"I"})}})});
  EXPECT_TRUE(general_validation_issues(lf).empty());
  lf.final_nodes = {"F"};
  EXPECT_TRUE(is_valid_for_query_writing(lf));
  EXPECT_TRUE(is_valid_for_query_evaluation(lf)) << "I is bound";
  // The same catalogue gives other answers for other final nodes: G reaches X, an
  // EXTERNAL_SQL_EXTRACT, and cannot be written; V is a VARIANT that nothing binds and cannot be
  // evaluated.
  lf.final_nodes = {"G"};
  EXPECT_FALSE(is_valid_for_query_writing(lf));
  lf.final_nodes = {"V"};
  EXPECT_FALSE(is_valid_for_query_evaluation(lf));

  LocalFeatures broken = testing_support::catalogue({feature("A", "INPUT")});
  // Two different faults in one catalogue, a stored name that differs from the feature's own and a
  // feature without a function. Both are reported in one go.
  broken.features.set("B", feature("OTHER", "INPUT"));
  broken.features.at("A")->function = std::nullopt;
  EXPECT_EQ(
      general_validation_issues(broken),
      (Names{"Feature 'A' has no function.", "Feature 'OTHER' is stored under the name 'B'."}));

  // OUT and OUT2 are plain NEG features; the forbidden ones stand one step behind them. The check
  // has to follow the dependencies from the final nodes to find EX and RE.
  LocalFeatures inner = testing_support::catalogue(
      {feature("AR", "INPUT"), feature("EX", "EXTEND"), call("OUT", "NEG", {"EX"}),
       feature("RE", "RELATED_EXTEND"), call("OUT2", "NEG", {"RE"})});
  inner.final_nodes = {"OUT"};
  auto e = expect_error<UserException>([&] { raise_transform_forbidden_if_needed(inner); },
                                       "TRANSFORM-FORBIDDEN-EXTEND");
  EXPECT_EQ(e.message,
            "TRANSFORM() inner queries cannot include EXTEND(); enrich the array with EXTEND() "
            "before TRANSFORM() instead: define the EXTEND() as a feature of its own and pass its "
            "name to TRANSFORM(), or chain TRANSFORM() after it "
            "(arr.EXTEND(...).TRANSFORM(SELECT ...)) when defining feature EX.");
  EXPECT_EQ(e.extensions.getitem(Value("feature_name")), Value("EX"));
  inner.final_nodes = {"OUT2"};
  e = expect_error<UserException>([&] { raise_transform_forbidden_if_needed(inner); },
                                  "TRANSFORM-FORBIDDEN-RELATED");
  EXPECT_EQ(e.message, "TRANSFORM() inner queries cannot include RELATED_EXTEND(); use "
                       "RELATED_EXTEND() before TRANSFORM() for cross-entity data instead when "
                       "defining feature RE.");
  // EX and RE are still in the catalogue, but AR reaches neither, so the check must pass without
  // throwing.
  inner.final_nodes = {"AR"};
  raise_transform_forbidden_if_needed(inner);
}

TEST(QueryTextTest, Framing) {
  EXPECT_EQ(
      frame_query_text("SELECT 1", std::string("a.b")),
      "/* START_OF_QUERY reference: a.b */\n\nSELECT 1\n\n/* END_OF_QUERY reference: a.b */\n");
  // A missing reference prints as None, and an empty query keeps the gaps on both sides of it,
  // which makes four line breaks in a row.
  EXPECT_EQ(frame_query_text("", std::nullopt),
            "/* START_OF_QUERY reference: None */\n\n\n\n/* END_OF_QUERY reference: None */\n");
}

// ---------------------------------------------------------------------------------------------
// create_query over stand-in stages

// A CTE layout as the query assembly uses it: placeholders, registered bodies, assembly.
class FakeLayout final : public value::Object {
public:
  struct Node {
    std::string name, cte_type, body, query_path;
    Value feature_name;
    Names depends_on;
  };
  std::vector<Node> nodes;
  // Gets one entry for each assemble_flat call, so a test can check both the number of assemblies
  // and the debug flag they were given.
  std::vector<bool> assembled_with_debug;

  std::string type_name() const override { return "CteLayout"; }
  std::optional<Value> getattr(std::string_view name) const override {
    // The query assembly looks methods up by name, so they are handed out as function values.
    // Those that need the layout hold a shared pointer to it, which keeps it alive as long as the
    // function. shared_from_this gives a pointer to const in this const method, and the cast is
    // needed because assemble_flat records its call. An unknown name gives nullopt.
    auto self = std::const_pointer_cast<FakeLayout>(
        std::static_pointer_cast<const FakeLayout>(shared_from_this()));
    if (name == "placeholder")
      return Value::function("placeholder", [](const value::CallArgs& c) {
        // A third argument becomes a suffix: CTE_, 1 and x give {{PH:CTE_1_x}}, and a missing or
        // None one gives {{PH:CTE_1}}.
        std::string sub = c.args.size() > 2 && !c.args[2].is_none() ? "_" + c.args[2].str() : "";
        return Value("{{PH:" + c.args[0].str() + c.args[1].str() + sub + "}}");
      });
    if (name == "topological_sort_depth_first")
      return Value::function("topological_sort_depth_first", [self](const value::CallArgs&) {
        // The nodes come back in the order they were registered, with no sorting. The fake
        // builders register layer after layer and leave depends_on empty, so that order already
        // fits.
        Value::List out;
        for (const auto& n : self->nodes)
          out.emplace_back(std::make_shared<NodeView>(n));
        return Value::list(std::move(out));
      });
    if (name == "explain")
      return Value::function("explain", [self](const value::CallArgs&) {
        return Value("CteLayout (" + std::to_string(self->nodes.size()) + " nodes):");
      });
    if (name == "assemble_flat")
      return Value::function("assemble_flat", [self](const value::CallArgs& c) {
        const Value* debug = c.kwarg("debug_mode");
        self->assembled_with_debug.push_back(debug && debug->truthy());
        // Row stages are joined with commas inside one WITH, and the FINAL body follows after a
        // line break, wherever it stands in the list. Two row nodes give WITH a AS (...), b AS
        // (...) and then the SELECT.
        std::string ctes, final;
        for (const auto& n : self->nodes) {
          if (n.cte_type == "FINAL")
            final = n.body;
          else
            ctes += (ctes.empty() ? "" : ", ") + n.name + " AS (" + n.body + ")";
        }
        return Value("WITH " + ctes + "\n" + final);
      });
    return std::nullopt;
  }

  // Holds a copy of the node, so a view stays valid when the vector of nodes grows and moves its
  // items.
  struct NodeView final : value::Object {
    explicit NodeView(Node n) : node(std::move(n)) {}
    Node node;
    std::string type_name() const override { return "CTENode"; }
    std::optional<Value> getattr(std::string_view name) const override {
      if (name == "name")
        return Value(node.name);
      if (name == "cte_type")
        return Value(node.cte_type);
      if (name == "depends_on") {
        Value::List l;
        for (const auto& d : node.depends_on)
          l.emplace_back(d);
        return Value::list(std::move(l));
      }
      if (name == "query_path")
        return Value(node.query_path);
      if (name == "feature_name")
        return node.feature_name;
      return std::nullopt;
    }
  };
};

// Runs a query text on an in-memory DuckDB: whether it executes.
bool runs_on_duckdb(const std::string& sql) {
  duckdb_database db;
  duckdb_connection con;
  if (duckdb_open(nullptr, &db) != DuckDBSuccess)
    return false;
  duckdb_connect(db, &con);
  duckdb_result result;
  const bool ok = duckdb_query(con, sql.c_str(), &result) == DuckDBSuccess;
  // The error text belongs to the result, so it is read before duckdb_destroy_result. The result
  // is destroyed after a failed query too, and the connection is closed before its database.
  if (!ok)
    ADD_FAILURE() << sql << ": " << duckdb_result_error(&result);
  duckdb_destroy_result(&result);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  return ok;
}

// The builders register their CTE and, at a nested call, return their legacy fragment.
StageBuilder fake_builder(std::string name, std::vector<std::string>* calls) {
  // The builder keeps the pointer calls, so the vector must live at least as long as the stage
  // table that holds the builder. The name is noted first, before the parameters are read.
  return [name, calls](const StageBuilderArgs& a) -> std::string {
    calls->push_back(name);
    const auto& p = a.jinja_params.as_dict();
    auto layout = a.cte_layout.object_as<FakeLayout>();
    const std::string prefix = p.get(Value("cte_prefix")).as_str();
    const std::int64_t layer = p.get(Value("layer")).as_int();
    const bool root = p.get(Value("is_root_cte_layout")).truthy();
    const bool final = name.starts_with("query_final");
    // The final builder is called with the last row layer. For layer 1 it selects from the CTE
    // numbered 1 and registers itself as number 2, so it does not share a name with the stage it
    // reads.
    std::string body =
        final ? "SELECT * FROM " + prefix + std::to_string(layer) : "/* " + name + " */ SELECT 1";
    if (layout)
      layout->nodes.push_back({.name = prefix + std::to_string(final ? layer + 1 : layer),
                               .cte_type = final ? "FINAL" : "STANDARD",
                               .body = body,
                               .query_path = p.get(Value("query_path")).as_str(),
                               .feature_name = p.get(Value("feature_name_for_stage")),
                               .depends_on = {}});
    // At the root the text comes from the layout, so there is no fragment to return. A nested
    // final SELECT is returned bare, without a CTE around it, because it closes the WITH list.
    if (root)
      return "";
    if (final)
      return body;
    std::string fragment = prefix + std::to_string(layer) + " AS (\n" + body + "\n)";
    // A comma follows except after the last layer, where the final SELECT comes next and a comma
    // would break the SQL.
    if (layer != p.get(Value("last_layer")).as_int())
      fragment += ", \n";
    return fragment;
  };
}

QueryStages fake_stages(std::vector<std::string>* calls, std::shared_ptr<FakeLayout>* made) {
  QueryStages s;
  // made points to the test's own variable, which is filled when create_query asks for a new
  // layout. The test then holds the very object that the builders wrote to and can look at its
  // nodes.
  s.new_cte_layout = [made] {
    *made = std::make_shared<FakeLayout>();
    return Value(*made);
  };
  // A stage kind whose builder is not listed ends in QUERY-STAGE-NOT-AVAILABLE, as one test checks
  // by removing an entry.
  for (const char* name : {"query_standard", "query_keys_and_inputs", "query_aggregate",
                           "query_final", "query_final_array", "query_standard_array"})
    s.builders[name] = fake_builder(name, calls);
  s.has_aggregation_in_add = [](const FeatureName&, LocalFeatures&) { return false; };
  return s;
}

void install_assembly_stubs() {
  [] {
    datamodel::register_local_features_operation(
        "refresh", [](LocalFeatures&, const value::CallArgs&) { return Value(); });
    // The layering of the final nodes, as type inference hands it on once types are known.
    datamodel::register_local_features_operation(
        "prepare_query", [](LocalFeatures& lf, const value::CallArgs&) {
          return Value(std::const_pointer_cast<ComputeFeaturesPerLayerOutput>(
              compute_features_per_layer(lf.final_nodes, lf, lf.intermediary_nodes,
                                         lf.isolated_features, nullptr, false)));
        });
  }();
}

class CreateQueryTest : public testing_support::RequestTest {
protected:
  void SetUp() override {
    RequestTest::SetUp();
    install_assembly_stubs();
  }

  // I is an input bound by BV; F = NEG(A), A = ADD(I).
  static LocalFeaturesPtr catalogue() {
    auto lf = std::make_shared<LocalFeatures>(testing_support::catalogue(
        {feature("I", "INPUT"), call("A", "ADD", {"I"}), call("F", "NEG", {"A"}),
         feature("BV", "BIND_VALUES", {{"features", Expression::IdentifierList({"I"})}})}));
    // Picks the template road, on which the stage builders run; the syntax-tree test changes it to
    // SQLGLOT.
    lf->set_emitter(shared::SqlEmitter::JINJA);
    return lf;
  }
  static std::shared_ptr<datamodel::QueryAttributes> select(const Names& names) {
    datamodel::QueryAttributesFields fields;
    fields.select = Expression::IdentifierList(names);
    return std::make_shared<datamodel::QueryAttributes>(fields);
  }
  // Reads the names of the records under R, in the order in which the map holds them. The order
  // checks of the template road rest on that.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    Value ns = shared::get_output_data().as_dict().get(Value("R"));
    for (const auto& k : ns.as_dict().keys())
      out.push_back(k.as_str());
    return out;
  }
};

TEST_F(CreateQueryTest, ChecksComeFirst) {
  StagesScope stages({});
  auto lf = catalogue();
  auto e = expect_error<ApplicationException>(
      [&] { create_query({.query_attributes = nullptr, .local_features_specific = lf}); },
      "QUERY-ATTRIBUTES-NOT-SET");
  EXPECT_EQ(e.message, "query_attributes=None should not be None!");
  e = expect_error<ApplicationException>(
      [&] { create_query({.query_attributes = select({"F"}), .local_features_specific = lf}); },
      "LANGUAGE-NOT-IMPLEMENTED");
  EXPECT_EQ(e.message, "language=<LanguageEnum.QUELM: 'QUELM'> is not implemented!");

  // Three faults: X1 holds Y1, X2 has no function and X3 holds Y3, which gives the count of 3 in
  // the message. The first cause is X2's, although X1 was added before it.
  auto issues = std::make_shared<LocalFeatures>(*lf);
  issues->features.set("X1", feature("Y1", "ADD"));
  issues->features.set("X2", feature("X2", "ADD"));
  issues->features.at("X2")->function = std::nullopt;
  issues->features.set("X3", feature("Y3", "ADD"));
  auto u = expect_error<UserException>(
      [&] {
        create_query({.query_attributes = select({"F"}),
                      .local_features_specific = issues,
                      .language = LanguageEnum::DUCKDB});
      },
      "NOT-VALID-IN-GENERAL");
  EXPECT_EQ(u.message, "Feature definitions failed structural validation before SQL generation (3 "
                       "issues); see causes for details.");
  EXPECT_EQ(u.extensions.getitem(Value("causes")).getitem(Value(0)).getitem(Value("message")),
            Value("Feature 'X2' has no function."));

  // Forbidden transforms are checked only for the options of the call.
  auto with_extend = std::make_shared<LocalFeatures>(*lf);
  with_extend->set("EX", feature("EX", "EXTEND"));
  with_extend->final_nodes = {"EX"};
  with_extend->options = Names{"transform_c"};
  // Here transform_c is set on the catalogue but not in the call, and the error about the language
  // shows that the EXTEND check was passed over. The next call differs by the option alone and is
  // refused for EX.
  expect_error<ApplicationException>(
      [&] {
        create_query({.query_attributes = select({}), .local_features_specific = with_extend});
      },
      "LANGUAGE-NOT-IMPLEMENTED");
  expect_error<UserException>(
      [&] {
        create_query({.query_attributes = select({}),
                      .local_features_specific = with_extend,
                      .options = Names{"transform_c"}});
      },
      "TRANSFORM-FORBIDDEN-EXTEND");
}

TEST_F(CreateQueryTest, UnboundOutputs) {
  StagesScope stages({});
  auto lf = catalogue();
  lf->set("J", feature("J", "INPUT"));
  lf->final_nodes = {"J", "F", "UNNAMED_FEATURE_1"};
  lf->set("UNNAMED_FEATURE_1", feature("UNNAMED_FEATURE_1", "VARIANT"));
  shared::set_output_data_stack("S");
  // Unnamed features are named by their formula.
  auto previous = set_formula_renderer(
      [](std::string_view name, LocalFeatures&) { return "VARIANT(" + std::string(name) + ")"; });
  auto e = expect_error<UserException>(
      [&] { create_query({.query_attributes = select({}), .local_features_specific = lf}); },
      "NOT-VALID-FOR-EVALUATION");
  EXPECT_EQ(e.message,
            "Every INPUT(), VARIANT(), and MACRO() feature in this query must be bound "
            "with BIND_VALUE(), BIND_VALUES(), or BIND_COLUMNS() in FOR before execution "
            "(query reference 'R.S'); still unbound: J, VARIANT(UNNAMED_FEATURE_1).");
  // The renderer is shared state as well and has no scope object, so the former one is put back by
  // hand.
  set_formula_renderer(std::move(previous));
  // This table is nested over the empty one. Its hook exempts references ending in .S from the
  // binding check, so the same call now gets as far as the language.
  StagesScope exempt({.reference_skips_for_binding_validation = [](const std::string& r) {
    return r.ends_with(".S");
  }});
  expect_error<ApplicationException>(
      [&] { create_query({.query_attributes = select({}), .local_features_specific = lf}); },
      "LANGUAGE-NOT-IMPLEMENTED");
}

TEST_F(CreateQueryTest, UnsupportedLanguagesStopAfterTheRecords) {
  std::vector<std::string> calls;
  std::shared_ptr<FakeLayout> layout;
  StagesScope stages(fake_stages(&calls, &layout));
  auto lf = catalogue();
  lf->final_nodes = {"F"};
  expect_error<UserException>(
      [&] {
        create_query({.query_attributes = select({"F"}),
                      .local_features_specific = lf,
                      .language = LanguageEnum::POSTGRES});
      },
      "LANGUAGE-NOT-SUPPORTED");
  auto k = keys();
  // The records needed to look into a refused query are there although no SQL was made, and the
  // empty calls list shows that the refusal came before the first builder.
  for (const char* key : {"nodes", "create_query_before_prepare", "features_per_layer_create",
                          "create_query", "query_dag_final"})
    EXPECT_NE(std::find(k.begin(), k.end(), key), k.end()) << key;
  EXPECT_TRUE(calls.empty());
}

TEST_F(CreateQueryTest, QueryPlanDumpWhateverTheEmitter) {
  // Builders and a layout factory are left out: a plan dump is made without them, for both
  // emitters. The aggregation hook is all that is supplied.
  StagesScope stages(
      {.has_aggregation_in_add = [](const FeatureName&, LocalFeatures&) { return false; }});
  for (auto emitter : {shared::SqlEmitter::JINJA, shared::SqlEmitter::SQLGLOT}) {
    SCOPED_TRACE(shared::member_name(emitter));
    auto lf = catalogue();
    lf->set_emitter(emitter);
    Value result = create_query({.query_attributes = select({"F"}),
                                 .local_features_specific = lf,
                                 .language = LanguageEnum::QUERYPLAN});
    ASSERT_TRUE(result.is_str());
    const std::string& dump = result.as_str();
    EXPECT_EQ(dump.rfind("\n\n        -- PARAMETERS\n        query_attributes = {", 0), 0u) << dump;
    EXPECT_TRUE(dump.ends_with("\n\n        ")) << dump;
    EXPECT_NE(dump.find("        final_nodes = ['F']\n"), std::string::npos);
    EXPECT_NE(dump.find("        isolated_features = []\n"), std::string::npos);
    EXPECT_NE(dump.find("layer=1 layer_functions=['BIND_VALUES', 'NEG'] cte_type=<CteTypeEnum."
                        "KEYS_AND_INPUTS: 'KEYS_AND_INPUTS'>"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("        F -> NEG{"), std::string::npos) << dump;
    EXPECT_NE(dump.find("        -- LOCAL FEATURES\n        {"), std::string::npos);
  }
  auto k = keys();
  EXPECT_EQ(std::find(k.begin(), k.end(), "query_plan_to_display"), k.end());
}

// The dump's catalogue block is the indented JSON of the catalogue's map form, written without
// building that map: names sorted by their bytes (one outside ASCII), nested parameters and
// unnamed dependencies indented at their depth.
TEST_F(CreateQueryTest, QueryPlanDumpCatalogueBlock) {
  StagesScope stages(
      {.has_aggregation_in_add = [](const FeatureName&, LocalFeatures&) { return false; }});
  auto with_extras = catalogue();
  // One name starts with a letter outside ASCII and holds a quote. By bytes it sorts after a,
  // since its first byte is above 127, and as a key it needs escaping.
  auto extra = std::make_shared<LocalFeatures>(testing_support::catalogue(
      {feature("I", "INPUT"), call("\u00c9T\"x", "NEG", {"I"}), call("a", "ADD", {"I"})}));
  for (const auto& [name, f] : extra->features)
    if (name != "I")
      with_extras->features.set(name, f);
  // Hangs the feature a below F under an unnamed key, so the same record is written twice, once at
  // the top and once deeper.
  datamodel::FeatureMap deps;
  deps.set("_u1", extra->features.get("a"));
  with_extras->features.get("F")->unnamed_dependencies = deps;
  // Record fields written as they are, keys sorted at every depth: texts that need escapes,
  // negative numbers, nested and empty containers, a tuple; and a block holding what only the
  // generic writer spells (a fraction, an integer beyond 64 bits).
  with_extras->features.get("F")->meta = Value::dict(
      {{"z", Value::list({Value(1), Value(-2),
                          Value::dict({{"b", Value(true)}, {"a", Value()}, {"B", Value(false)}}),
                          Value::tuple({Value("t"), Value::list()})})},
       {"a", Value("t\u00e9xt \"q\"\n\\")},
       {"empty", Value::dict()},
       {"\u00e9", Value::list({Value::dict()})}});
  with_extras->features.get("a")->properties =
      Value::dict({{"n", Value::list({Value(1), Value(2.5)})}, {"m", Value("x")}});
  // The record's own fields, each set away from its default: optional texts (one needing
  // escapes), members, numbers, a list of texts and a map of depths out of name order.
  {
    auto& f = *with_extras->features.get("a");
    f.id = "not-a-uuid \"x\"";
    f.description = "d\u00e9\n";
    f.signature = "(BIGINT) -> BIGINT";
    f.formula = "NEG(I)";
    f.status = shared::FeatureStatusEnum::ACTIVE;
    f.restrictions = {"r\"1", "b"};
    datamodel::OrderedMap<std::int64_t> depths;
    depths.set("z", 2);
    depths.set("I", -1);
    depths.set("\u00e9", 0);
    f.dependencies = depths;
    f.dependencies_full = Value::dict({{"z", Value::list()}, {"I", Value(3)}});
    f.computed_properties = Value::dict({{"k", Value("v")}});
    f.stylistic_details = Value::dict({{"s", Value(false)}});
    f.declaration_order = -7;
    f.literal_status = shared::LiteralStatusEnum::NOT_LITERAL;
    f.query_clause = shared::QueryClauseEnum::ORDER_BY;
    f.stylistic_form = shared::StylisticFormEnum::CHAINED_FUNCTION;
    f.chaining_operator = shared::ChainingOperatorEnum::ARROW;
    f.feature_type = nullptr;
  }
  with_extras->features.get("I")->dependencies = datamodel::OrderedMap<std::int64_t>();
  // Parameters of every kind the plan writes itself, and one it leaves to the generic writer (a
  // literal type), out of name order.
  using datamodel::Expression;
  auto& params = with_extras->features.get("F")->params;
  params.set("zlist", std::make_shared<datamodel::LiteralExpr>(
                          datamodel::make_expr_list({Expression::LiteralBigint(-3),
                                                     Expression::LiteralVarchar("q\"\u00e9\n")}),
                          datamodel::scalar_type("ARRAY<VARCHAR>")));
  params.set("zarr", std::make_shared<datamodel::ArrayExpr>(
                         std::vector<datamodel::ExprPtr>{Expression::Identifier("I"),
                                                         Expression::LiteralDouble(0.1),
                                                         Expression::Empty()},
                         datamodel::scalar_type("ARRAY<BIGINT>")));
  params.set("empty_list",
             std::make_shared<datamodel::ArrayExpr>(std::vector<datamodel::ExprPtr>{}));
  params.set("ztype", Expression::LiteralType(datamodel::scalar_type("DATE")));
  params.set("null", nullptr);
  params.set("b", Expression::LiteralBoolean(true));
  with_extras->features.get("\u00c9T\"x")->properties = Value::dict(
      {{"big", Value::int_from_string("123456789012345678901234567890")}, {"k", Value(1)}});
  for (const auto& lf : {catalogue(), with_extras}) {
    Value result = create_query({.query_attributes = select({"F"}),
                                 .local_features_specific = lf,
                                 .language = LanguageEnum::QUERYPLAN});
    const std::string& dump = result.as_str();
    // The expected text is made the long way, through to_dict and pprint. ends_with also shows
    // that the block is the last part of the dump and has nothing missing.
    const std::string expected = "        -- LOCAL FEATURES\n        " +
                                 shared::pprint(lf->to_dict(), true) + "\n\n        ";
    EXPECT_TRUE(dump.ends_with(expected)) << dump << "\n---\n" << expected;
    // Each planned feature's line carries its function and the indented JSON of its parameters,
    // the same text the catalogue block holds for them.
    for (const char* name : {"I", "BV", "F"}) {
      const auto f = lf->features.get(name);
      const std::string line = std::string("\n        ") + name + " -> " + *f->function +
                               shared::pprint(f->to_dict().as_dict().get(Value("params")), true) +
                               "\n";
      EXPECT_NE(dump.find(line), std::string::npos) << dump << "\n---\n" << line;
    }
  }
  // Guards the test itself: the awkward name must really appear in the expected text, with its
  // letter and its quote escaped, or the comparison would prove little.
  EXPECT_NE(shared::pprint(with_extras->to_dict(), true).find("\\u00c9T\\\"x"), std::string::npos);
}

// Outside debug mode the catalogue block is written straight into the dump; in debug mode the
// whole template renders it (and is traced). Both give the same text, also for a small dump made
// after a large one and a large one after a small one (the text is sized for the last dump).
TEST_F(CreateQueryTest, QueryPlanDumpSameTextWithAndWithoutTrace) {
  StagesScope stages(
      {.has_aggregation_in_add = [](const FeatureName&, LocalFeatures&) { return false; }});
  auto large = catalogue();
  {
    std::vector<datamodel::FeaturePtr> more = {feature("I", "INPUT")};
    for (int i = 0; i < 200; ++i)
      more.push_back(call("X" + std::to_string(i), "ADD", {"I"}));
    auto extra = std::make_shared<LocalFeatures>(testing_support::catalogue(more));
    for (const auto& [name, f] : extra->features)
      if (name != "I")
        large->features.set(name, f);
  }
  // The flag is saved and put back, since it outlives the call. The lambda's return type is
  // deduced as std::string and not as a reference, so the text is a copy and survives the local
  // result.
  auto dump = [&](const LocalFeaturesPtr& lf, bool debug) {
    const bool before = shared::cv_debug_mode.get();
    shared::cv_debug_mode.assign(debug);
    Value result = create_query({.query_attributes = select({"F"}),
                                 .local_features_specific = lf,
                                 .language = LanguageEnum::QUERYPLAN});
    shared::cv_debug_mode.assign(before);
    return result.as_str();
  };
  const std::string large_whole = dump(large, true);
  const std::string small_whole = dump(catalogue(), true);
  EXPECT_GT(large_whole.size(), 10 * small_whole.size());
  // The whole texts were made in debug mode first. The order is now large, small, large, small, so
  // a large dump follows a small one and the reverse also happens.
  for (int round = 0; round < 2; ++round) {
    const std::string large_split = dump(large, false);
    EXPECT_EQ(large_split, large_whole);
    const std::string small_split = dump(catalogue(), false);
    EXPECT_EQ(small_split, small_whole);
  }
}

TEST_F(CreateQueryTest, SyntaxTreeRoad) {
  auto lf = catalogue();
  lf->set_emitter(shared::SqlEmitter::SQLGLOT);
  {
    StagesScope none(
        {.has_aggregation_in_add = [](const FeatureName&, LocalFeatures&) { return false; }});
    auto e = expect_error<ApplicationException>(
        [&] {
          create_query({.query_attributes = select({"F"}),
                        .local_features_specific = lf,
                        .language = LanguageEnum::DUCKDB});
        },
        "QUERY-STAGE-NOT-AVAILABLE");
    EXPECT_NE(e.message.find("create_query_sqlglot"), std::string::npos);
  }
  // Stays empty if the hook is not called, which ASSERT_TRUE below detects. The arguments are
  // copied into it, so they can be read after the call is over.
  std::optional<SqlglotQueryArgs> seen;
  std::shared_ptr<FakeLayout> layout;
  StagesScope stages({.new_cte_layout =
                          [&] {
                            layout = std::make_shared<FakeLayout>();
                            return Value(layout);
                          },
                      .create_query_sqlglot =
                          [&](const SqlglotQueryArgs& a) {
                            seen = a;
                            return Value("TREE");
                          }});
  Value tree = create_query({.query_attributes = select({"F"}),
                             .local_features_specific = lf,
                             .language = LanguageEnum::TRINO,
                             .reference = "ref"});
  EXPECT_EQ(tree, Value("TREE"));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->query_plan.size(), 2u);
  EXPECT_EQ(seen->last_layer, 1);
  EXPECT_EQ(seen->sqlg_language, LanguageEnum::TRINO);
  EXPECT_EQ(seen->explicit_nodes, (Names{"F", "I", "BV"}));
  // The road gets what the stage builders get: the query's parameters and the root's layout.
  EXPECT_TRUE(seen->is_root_cte_layout);
  // The check is for identity: the hook must get the very layout that the factory made, and not an
  // equal one.
  EXPECT_TRUE(seen->cte_layout.is(Value(layout)));
  ASSERT_TRUE(seen->jinja_params_base.is_dict());
  EXPECT_TRUE(seen->jinja_params_base.as_dict().find("cte_prefix"));
}

TEST_F(CreateQueryTest, TemplateRoadAtTheRootAndNested) {
  std::vector<std::string> calls;
  std::shared_ptr<FakeLayout> layout;
  StagesScope stages(fake_stages(&calls, &layout));
  auto lf = catalogue();
  Value text = create_query({.query_attributes = select({"F"}),
                             .local_features_specific = lf,
                             .language = LanguageEnum::DUCKDB,
                             .reference = "top"});
  ASSERT_TRUE(layout);
  // Layer 0 holds the input and is plain, layer 1 holds the binder BV and becomes KEYS_AND_INPUTS,
  // and the final SELECT comes last.
  EXPECT_EQ(calls, (Names{"query_standard", "query_keys_and_inputs", "query_final"}));
  const std::string prefix = "CTE_";
  ASSERT_TRUE(text.is_str());
  EXPECT_TRUE(text.as_str().starts_with("/* START_OF_QUERY reference: top */\n\nWITH CTE_"))
      << text.as_str();
  EXPECT_TRUE(text.as_str().ends_with("\n\n/* END_OF_QUERY reference: top */\n"));
  EXPECT_EQ(layout->assembled_with_debug, std::vector<bool>{false});
  EXPECT_TRUE(runs_on_duckdb(text.as_str())) << "the reference comments frame runnable SQL";
  auto k = keys();
  // Gives the place of a record, or the number of records if it is missing. A missing name on the
  // left of a comparison therefore fails, and so the last name, which never stands on the left,
  // gets its own check.
  auto at = [&](const char* key) { return std::find(k.begin(), k.end(), key) - k.begin(); };
  EXPECT_LT(at("query_dag_final"), at("query_plan_to_display"));
  EXPECT_LT(at("query_plan_to_display"), at("query_plan"));
  EXPECT_LT(at("query_plan"), at("cte_layout_nodes"));
  EXPECT_LT(at("cte_layout_nodes"), at("cte_layout_explain"));
  EXPECT_LT(at("cte_layout_explain"), at("cte_layout_assembled"));
  EXPECT_NE(at("cte_layout_assembled"), static_cast<std::ptrdiff_t>(k.size()));
  Value nodes = output("cte_layout_nodes");
  ASSERT_EQ(nodes.len(), 3u);
  EXPECT_EQ(nodes.getitem(Value(1)).getitem(Value("feature_name")), Value("BV"));

  // A nested call registers into the layout it is given and returns its own stages as text.
  calls.clear();
  // Passing a layout is what makes the call a nested one. The variable layout keeps the first
  // call's object, so the two can be compared at the end.
  auto given = std::make_shared<FakeLayout>();
  auto nested = catalogue();
  Value inner = create_query({.query_attributes = select({"F"}),
                              .local_features_specific = nested,
                              .language = LanguageEnum::DUCKDB,
                              .debug_mode = true,
                              .cte_layout = Value(given)});
  EXPECT_EQ(given->nodes.size(), 3u);
  const std::string& t = inner.as_str();
  EXPECT_TRUE(t.starts_with("/* START_OF_QUERY reference: None */\n\nWITH\n")) << t;
  EXPECT_NE(t.find("reference = None [stage.layer = 0]"), std::string::npos) << t;
  EXPECT_NE(t.find("stage.layer_functions = ['INPUT'] => CteTypeEnum.STANDARD"), std::string::npos)
      << t;
  EXPECT_NE(t.find(" AS (\n/* query_standard */ SELECT 1\n),"), std::string::npos) << t;
  EXPECT_NE(t.find("SELECT * FROM CTE_"), std::string::npos);
  EXPECT_TRUE(runs_on_duckdb(t)) << "fragments, stage comments and the final SELECT join up";
  // Same final nodes, same prefix.
  EXPECT_EQ(given->nodes[0].name, layout->nodes[0].name);
}

TEST_F(CreateQueryTest, StageChecks) {
  std::vector<std::string> calls;
  std::shared_ptr<FakeLayout> layout;
  add_function("AGG_SUM", shared::FunctionCategoryEnum::GROUP_BY__NUMERIC);
  // Without a binding: the unbound input is no output, so compilation goes on.
  auto lf = std::make_shared<LocalFeatures>(testing_support::catalogue(
      {feature("I", "INPUT"), call("S1", "AGG_SUM", {"I"}), call("S2", "AGG_SUM", {"I"})}));
  lf->set_emitter(shared::SqlEmitter::JINJA);
  auto attributes = select({"S1", "S2"});
  {
    // S1 and S2 both fall into one layer as aggregations, and an AGGREGATE stage takes one
    // computed feature. The error names the first one and lists both.
    StagesScope stages(fake_stages(&calls, &layout));
    auto e = expect_error<UserException>(
        [&] {
          create_query({.query_attributes = attributes,
                        .local_features_specific = lf,
                        .language = LanguageEnum::DUCKDB});
        },
        "CTE-STAGE-IS-MULTIPLE");
    EXPECT_EQ(e.message, "This pipeline stage may compute only one feature for CTE type AGGREGATE "
                         "when defining feature S1; got 2 (S1, S2).");
    EXPECT_EQ(e.extensions.getitem(Value("feature_name")), Value("S1"));
  }
  {
    // A WHERE on the layer of an UNNEST under transform_a.
    auto unnest = std::make_shared<LocalFeatures>(
        testing_support::catalogue({feature("I", "INPUT"), call("U", "UNNEST", {"I"})}));
    unnest->set_emitter(shared::SqlEmitter::JINJA);
    // Needed for this error: the WHERE is moved into a layer under transform_a alone, and it lands
    // on layer 1 with U.
    unnest->options = Names{"transform_a"};
    datamodel::QueryAttributesFields fields;
    fields.select = Expression::IdentifierList({"U"});
    fields.where = Expression::Identifier("U");
    StagesScope stages(fake_stages(&calls, &layout));
    auto e = expect_error<UserException>(
        [&] {
          create_query({.query_attributes = std::make_shared<datamodel::QueryAttributes>(fields),
                        .local_features_specific = unnest,
                        .language = LanguageEnum::DUCKDB});
        },
        "WHERE-FOR-THIS-LAYER-NOT-EMPTY");
    EXPECT_EQ(e.message, "WHERE may only filter standard row CTE stages (STANDARD or "
                         "STANDARD_ARRAY); layer 1 uses CTE type UNNEST, which does not accept "
                         "WHERE predicates on this stage when defining feature U.");
  }
  {
    QueryStages partial = fake_stages(&calls, &layout);
    partial.builders.erase("query_keys_and_inputs");
    StagesScope stages(std::move(partial));
    auto e = expect_error<ApplicationException>(
        [&] {
          create_query({.query_attributes = select({"F"}),
                        .local_features_specific = catalogue(),
                        .language = LanguageEnum::DUCKDB});
        },
        "QUERY-STAGE-NOT-AVAILABLE");
    EXPECT_NE(e.message.find("query_keys_and_inputs"), std::string::npos) << e.message;
  }
  {
    QueryStages no_layout = fake_stages(&calls, &layout);
    // Assigning nullptr leaves the hook empty. With no factory and no layout passed in, the error
    // speaks of the CTE layout.
    no_layout.new_cte_layout = nullptr;
    StagesScope stages(std::move(no_layout));
    auto e = expect_error<ApplicationException>(
        [&] {
          create_query({.query_attributes = select({"F"}),
                        .local_features_specific = catalogue(),
                        .language = LanguageEnum::DUCKDB});
        },
        "QUERY-STAGE-NOT-AVAILABLE");
    EXPECT_NE(e.message.find("CTE layout"), std::string::npos) << e.message;
  }
}

} // namespace
} // namespace tarnvale::translator
