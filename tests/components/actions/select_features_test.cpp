// The FOR-clause binding analyses of SELECT FEATURES over catalogues parsed from Quelm text, the
// reference exemptions and the SELECT action's own checks.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "components/actions/format_features.h"
#include "components/actions/prepare_prepared_statement.h"
#include "components/actions/select_features.h"
#include "components/parser/parser_native.h"
#include "components/translator/antlr.h"
#include "components/translator/closure.h"
#include "components/translator/functions/catalogue.h"
#include "components/translator/query_dag.h"
#include "datamodel/functions/registry.h"
#include "shared/context_vars.h"
#include "shared/debug/output_store.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"

namespace tarnvale::actions {
namespace {

using value::Value;

// Gives each test a request context of its own. scope_ is a member, so the context is in place
// before SetUp resets the context variables in it and registers the functions and query DAG
// operations that parsing and validation rely on; it lasts until the fixture is destroyed.
class ActionsTest : public ::testing::Test {
protected:
  shared::ContextScope scope_{std::make_shared<shared::RequestContext>()};
  void SetUp() override {
    shared::reset_context_vars();
    translator::functions::register_catalogue();
    translator::install_query_dag_operations();
    // Answers written at the top level are later read back from the output data under this name; a
    // further push on the stack extends it, as in "default.inner".
    shared::set_output_data_stack("default");
  }
  // Keeps the actions beside the feature details derived from them, because the formatter takes
  // both.
  struct Parsed {
    parser::AntlrActions actions;
    translator::GetFeatureDetailsFromAntlrActionsOutput details;
  };
  // A text that does not parse ends the test with the parser's own error instead of going on with
  // empty actions. The clause-list and formatting tests set skip_namespaces; the trace test leaves
  // it false.
  Parsed parse(const std::string& text, bool skip_namespaces = false) {
    auto parsed = parser::parse_actions(text, {});
    if (parsed.is_failure())
      throw parsed.failure_error();
    parser::AntlrActions actions = parsed.unwrap();
    auto details =
        translator::get_feature_details_from_antlr_actions(actions, Value::dict(), skip_namespaces);
    return {actions, details};
  }
};

// The exemption looks at the last dotted part: "a.b.transform" and "q.inference_for_total" are
// exempt, while "inference_for_total.q" is not. "persistence_prepared_statement.select" is the
// exception, exempt only as the whole reference, so a leading "x." brings the check back.
TEST_F(ActionsTest, ReferencesExemptFromTheBindingCheck) {
  struct Case {
    std::optional<std::string> reference;
    bool skipped;
  };
  const Case cases[] = {
      {std::nullopt, false},
      {"", false},
      {"default", false},
      {"transform", true},
      {"a.b.transform", true},
      {"x.show_create", true},
      {"persistence_prepared_statement.select", true},
      {"x.persistence_prepared_statement.select", false},
      {"q.inference_for_total", true},
      {"a.recurse_step_sql_1", true},
      {"inference_for_total.q", false},
      {"prepared_statement", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference.value_or("<none>"));
    EXPECT_EQ(reference_skips_for_binding_validation(c.reference), c.skipped);
  }
}

TEST_F(ActionsTest, ExpectedBindingsBlockListsEveryRequiredInputAtItsLevel) {
  // The catalogue stays empty, so the expected block comes from the two name lists alone: the
  // first gives the top-level lines, the second the NESTED ones, where BIND_VALUE is not offered.
  // customer_id is listed although the rule text names only order_id and region, since the block
  // shows what is required and not just what is missing.
  datamodel::LocalFeatures lf;
  try {
    _raise_for_binding_mismatch("NOT-VALID-FOR-EVALUATION",
                                "Every INPUT() feature required by the SELECT/WHERE dependency "
                                "chain must be bound; still unbound: order_id, region.",
                                {"customer_id", "region"}, {"order_id"}, lf);
    FAIL();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "NOT-VALID-FOR-EVALUATION");
    EXPECT_EQ(e.message,
              "Every INPUT() feature required by the SELECT/WHERE dependency chain must be bound; "
              "still unbound: order_id, region. Expected bindings:\n"
              "FOR\n"
              "    customer_id := BIND_VALUE(...) or BIND_VALUES(...) or BIND_COLUMNS(...),\n"
              "    region := BIND_VALUE(...) or BIND_VALUES(...) or BIND_COLUMNS(...),\n"
              "    NESTED order_id := BIND_VALUES(...) or BIND_COLUMNS(...),\n"
              ";");
    // No hint was passed, so none may appear. The is_dict() test comes first so that as_dict() is
    // not called on extensions that are no dict.
    EXPECT_FALSE(e.extensions.is_dict() && e.extensions.as_dict().contains(Value("hint")));
  }
  // Tuple style for the cross product, with its hint; no block without inputs.
  EXPECT_EQ(_expected_for_binding_lines({"a", "b"}, {}, lf, "tuple"),
            (Names{"    (a, b) := BIND_VALUES(ARRAY[ROW(...), ...]) or BIND_COLUMNS(...),"}));
  // A single input has nothing to be paired with, yet tuple style still yields one line for it.
  EXPECT_EQ(_expected_for_binding_lines({"a"}, {}, lf, "tuple").size(), 1u);
  EXPECT_EQ(_format_expected_for_block({}, {}, lf), "");
  try {
    // With both name lists empty the message is the rule text and nothing more; the last argument
    // travels in the extensions and stays out of the message.
    _raise_for_binding_mismatch("FOR-CROSS-REQUIRED", "rule.", {}, {}, lf, "tuple", "use it");
    FAIL();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.message, "rule.");
    EXPECT_EQ(e.extensions.getitem(Value("hint")), Value("use it"));
  }
}

// A catalogue of inputs, features reading them and FOR bindings, written as features.
struct Spec {
  // function is the name a feature stores, such as INPUT or BIND_VALUES, and params are set on the
  // feature in the order written here.
  std::string name, function;
  std::vector<std::pair<std::string, datamodel::ExprPtr>> params = {};
};
// Builds features directly, without the parser, so that tests can set up states by hand. They get
// a name, a function and parameters, but no query clause. A parameter may point to a name that no
// spec defines; nothing is checked here.
std::shared_ptr<datamodel::LocalFeatures> catalogue(const std::vector<Spec>& specs) {
  auto lf = std::make_shared<datamodel::LocalFeatures>();
  for (const auto& s : specs) {
    auto f = std::make_shared<datamodel::Feature>();
    f->name = s.name;
    f->function = s.function;
    for (const auto& [k, v] : s.params)
      f->params.set(k, v);
    lf->set(s.name, f);
  }
  return lf;
}
datamodel::ExprPtr id(const std::string& n) {
  return datamodel::Expression::Identifier(n);
}
datamodel::ExprPtr ids(std::vector<std::string> names) {
  return datamodel::feature_names_to_expr(names);
}
// One binding may cover several inputs. nested is written out even when false, because a BIND
// feature whose nested value is empty is rejected with BIND-NESTED-EMPTY.
Spec bind(const std::string& name, const std::string& function, std::vector<std::string> targets,
          bool nested = false) {
  return {name,
          function,
          {{"features", ids(std::move(targets))},
           {"nested", datamodel::Expression::LiteralBoolean(nested)},
           {"scalar", datamodel::Expression::LiteralBoolean(false)}}};
}

TEST_F(ActionsTest, ForClauseBindingsAgainstTheSelection) {
  // Two separate chains: B reads the input A, D reads the input C. Selecting B alone requires one
  // input, selecting B and D requires both.
  const Spec a{"A", "INPUT"}, c{"C", "INPUT"};
  const Spec b{"B", "ALIAS", {{"feature", id("A")}}}, d{"D", "ALIAS", {{"feature", id("C")}}};
  struct Case {
    const char* what;
    std::vector<Spec> specs;
    // The names the dependency walk starts from, as the selected features would be. An input may
    // be a seed itself, as in the NESTED case.
    Names seeds;
    bool for_cross;
    std::string code; // "" when the bindings fit
  };
  // Seeds B and D reach the inputs A and C. With BA as BIND_VALUES and BC as BIND_COLUMNS, two
  // bindings can each bring many rows, which needs FOR CROSS; turning BA into BIND_VALUE leaves
  // one such binding, and the same selection passes without it.
  const Case cases[] = {
      {"bound input", {a, b, bind("BA", "BIND_VALUES", {"A"})}, {"B"}, false, ""},
      {"unbound input", {a, b}, {"B"}, false, "NOT-VALID-FOR-EVALUATION"},
      {"main-grain input bound under NESTED",
       {a, b, bind("BA", "BIND_VALUES", {"A"}, true)},
       {"A"},
       false,
       "INPUT-BOUND-AS-NESTED"},
      {"two separate multi-row bindings",
       {a, b, c, d, bind("BA", "BIND_VALUES", {"A"}), bind("BC", "BIND_COLUMNS", {"C"})},
       {"B", "D"},
       false,
       "FOR-CROSS-REQUIRED"},
      {"the same with FOR CROSS",
       {a, b, c, d, bind("BA", "BIND_VALUES", {"A"}), bind("BC", "BIND_COLUMNS", {"C"})},
       {"B", "D"},
       true,
       ""},
      {"a single-row binding never counts toward the cross product",
       {a, b, c, d, bind("BA", "BIND_VALUE", {"A"}), bind("BC", "BIND_COLUMNS", {"C"})},
       {"B", "D"},
       false,
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto lf = catalogue(c.specs);
    // Stays empty when nothing is thrown, which is how a fitting case matches its expected "".
    std::string code;
    try {
      _validate_for_clause_bindings(*lf, c.for_cross, c.seeds, "default");
    } catch (const shared::UserException& e) {
      code = e.code;
      // Adds the message only when the code is not the expected one; the comparison below would
      // show just the two codes.
      if (code != c.code)
        ADD_FAILURE() << e.message;
    }
    EXPECT_EQ(code, c.code);
    // An exempt reference reads nothing.
    EXPECT_NO_THROW(_validate_for_clause_bindings(*lf, c.for_cross, c.seeds, "x.transform"));
  }
  // A BIND feature without a value for "nested" is a broken parse.
  auto broken =
      catalogue({a,
                 b,
                 {"BA",
                  "BIND_VALUES",
                  {{"features", ids({"A"})}, {"nested", datamodel::Expression::Empty()}}}});
  // The mismatches above are UserException; this one is an ApplicationException, which keeps an
  // internal fault apart from a mistake in the request.
  try {
    _validate_for_clause_bindings(*broken, false, {"B"});
    FAIL();
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "BIND-NESTED-EMPTY");
  }
}

// A RELATED feature keyed by an input and adding an aggregate over a table that another input
// binds: the key input is bound at the top level, the table's input under NESTED.
TEST_F(ActionsTest, InputsOfAggregationSubplansMustBeNested) {
  // SUM as an aggregate of the request's own function registry (GROUP_BY family).
  datamodel::FunctionConfig agg{.name = "SUM"};
  agg.category = shared::FunctionCategoryEnum::GROUP_BY;
  // The AGG feature below carries only the name SUM. The category that marks it as an aggregate is
  // held in this registry, so the function has to be there before the validation runs.
  datamodel::get_local_function_registry()->put_function(
      std::make_shared<const datamodel::FunctionConfig>(std::move(agg)));
  // REL reaches CUST directly through base, and ORD through add, AGG, T and bind. The second path
  // passes the aggregate, so ORD belongs under NESTED while CUST stays on the main grain.
  const std::vector<Spec> base = {
      {"CUST", "INPUT"},
      {"ORD", "INPUT"},
      {"T", "EXTERNAL_COLUMNS", {{"bind", id("ORD")}}},
      {"AGG", "SUM", {{"value", id("T")}}},
      {"REL", "RELATED", {{"base", id("CUST")}, {"add", id("AGG")}}},
  };
  struct Case {
    const char* what;
    std::vector<Spec> bindings;
    std::string code;
  };
  // The second case binds both inputs in one top-level binding, which is wrong for ORD; the third
  // nests both, which is wrong for CUST. The last leaves ORD without a binding.
  const Case cases[] = {
      {"key on top, table input nested",
       {bind("BC", "BIND_VALUES", {"CUST"}), bind("BO", "BIND_VALUES", {"ORD"}, true)},
       ""},
      {"table input on top",
       {bind("BC", "BIND_VALUES", {"CUST", "ORD"})},
       "INPUT-SHOULD-BE-NESTED"},
      {"key nested",
       {bind("BC", "BIND_VALUES", {"CUST"}, true), bind("BO", "BIND_VALUES", {"ORD"}, true)},
       "INPUT-BOUND-AS-NESTED"},
      {"table input unbound", {bind("BC", "BIND_VALUES", {"CUST"})}, "NOT-VALID-FOR-EVALUATION"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a fresh copy of the base, so a binding of one case cannot satisfy the
    // next.
    std::vector<Spec> specs = base;
    specs.insert(specs.end(), c.bindings.begin(), c.bindings.end());
    auto lf = catalogue(specs);
    std::string code, message;
    try {
      _validate_for_clause_bindings(*lf, false, {"REL"}, "default");
    } catch (const shared::UserException& e) {
      code = e.code;
      message = e.message;
    }
    EXPECT_EQ(code, c.code) << message;
    // CUST is bound in this case and still appears in the block, which lists required inputs at
    // their levels. Only the end of the message is compared; its opening sentence is left open.
    if (code == "NOT-VALID-FOR-EVALUATION") {
      EXPECT_TRUE(message.ends_with("Expected bindings:\nFOR\n"
                                    "    CUST := BIND_VALUE(...) or BIND_VALUES(...) or "
                                    "BIND_COLUMNS(...),\n"
                                    "    NESTED ORD := BIND_VALUES(...) or BIND_COLUMNS(...),\n;"))
          << message;
    }
  }
}

// One walk for several seeds reaches what the walks of each seed reach: seeds that are no node
// are listed, not walked, and a seed reached from another seed is listed either way.
TEST_F(ActionsTest, UpstreamOfSeveralSeedsIsTheUnionOfEachSeedsUpstream) {
  // C reads A both directly and through B, so A is reached along two paths. D has no edges, and E
  // reads a name that has no feature.
  auto lf = catalogue({{"A", "INPUT"},
                       {"B", "ABS", {{"position_0", id("A")}}},
                       {"C", "ADD", {{"position_0", id("B")}, {"position_1", id("A")}}},
                       {"D", "INPUT"},
                       {"E", "ABS", {{"position_0", id("MISSING")}}}});
  const auto graph = translator::QueryDag::from_local_features(*lf, {.lightweight = true});
  struct Case {
    Names seeds;
    bool include_seeds;
    NameSet expected;
  };
  // Traced for seeds C, B, NOPE without the seeds themselves: C reaches B and A, and B reaches A.
  // B is listed because C reads it, C is not because nothing among the seeds reads it, and NOPE
  // adds nothing.
  const Case cases[] = {
      {{"C"}, true, {"A", "B", "C"}},
      {{"C", "B", "NOPE"}, false, {"A", "B"}},
      {{"C", "B", "NOPE", "C"}, true, {"A", "B", "C", "NOPE"}},
      {{"D", "E"}, false, {}},
      // E reads a name the graph does not hold: the walk stops there, and that name is listed
      // only as a seed of its own, once.
      {{"E"}, true, {"E"}},
      {{"E", "MISSING", "MISSING"}, true, {"E", "MISSING"}},
      {{}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.seeds));
    const NameSet got =
        upstream_of_all(*graph, c.seeds, translator::EdgeSelector::all(), c.include_seeds);
    EXPECT_EQ(got, c.expected);
    // The same answer built the slow way, one walk for each seed. A name reached from several
    // seeds is kept once, since this is a set.
    NameSet each;
    for (const auto& s : c.seeds) {
      each.merge(graph->upstream_of(s, translator::EdgeSelector::all()));
      if (c.include_seeds)
        each.insert(s);
    }
    // The table pins the names themselves, while this comparison pins the agreement between the
    // joint walk and the separate ones.
    EXPECT_EQ(got, each);
    // The marks on the graph answer for nodes, for names off it and for names never reached.
    const UpstreamReach reach(*graph, c.seeds, translator::EdgeSelector::all(), c.include_seeds);
    for (const char* n : {"A", "B", "C", "D", "E", "MISSING", "NOPE", ""})
      EXPECT_EQ(reach.contains(n), c.expected.contains(n)) << n;
    // Copying the expected set into a list gives the order sorted() must return. Seeds C, B, NOPE,
    // C with include_seeds give A, B, C, NOPE, with the repeated seed once.
    EXPECT_EQ(reach.sorted(), Names(c.expected.begin(), c.expected.end()));
  }
}

TEST_F(ActionsTest, BindTargetsMustExist) {
  auto lf =
      catalogue({{"A", "INPUT"}, {"Z", "INPUT"}, bind("BA", "BIND_VALUES", {"A", "MISSING"})});
  try {
    validate_bind_target_features(*lf);
    FAIL();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "BIND-TARGET-FEATURE-NOT-FOUND");
    // Only two fragments are checked: the missing target and the list of known names. That list is
    // sorted and includes the binding itself, so the specs A, Z, BA appear as A, BA, Z.
    EXPECT_NE(e.message.find("you're binding MISSING to values"), std::string::npos) << e.message;
    EXPECT_NE(e.message.find("['A', 'BA', 'Z']"), std::string::npos) << e.message;
  }
  // UNNAMED_X does not exist either, yet it passes: a missing target with the UNNAMED_ prefix of
  // generated names is not reported.
  EXPECT_NO_THROW(validate_bind_target_features(
      *catalogue({{"A", "INPUT"}, bind("BA", "BIND_VALUES", {"A", "UNNAMED_X"})})));
}

// The place of mode_overwrite depends on its value: OR_REPLACE stands right after CREATE, before
// TEMPORARY, whereas IF_NOT_EXISTS follows the namespace. Underscores become spaces in both.
TEST_F(ActionsTest, CreateLineOfCreateFeatures) {
  struct Case {
    Value properties;
    std::string expected;
  };
  const Case cases[] = {
      {Value(), "CREATE FEATURES AS"},
      {Value::dict({{Value("mode_overwrite"), Value("OR_REPLACE")},
                    {Value("mode_temporary"), Value("TEMPORARY")},
                    {Value("namespace_in"), Value("N")}}),
       "CREATE OR REPLACE TEMPORARY FEATURES IN N AS"},
      {Value::dict({{Value("mode_overwrite"), Value("IF_NOT_EXISTS")},
                    {Value("namespace_in"), Value("N")}}),
       "CREATE FEATURES IN N IF NOT EXISTS AS"},
  };
  for (const auto& c : cases) {
    Value action = Value::dict();
    // A none value leaves the key out altogether, so the first case covers an action without
    // properties and not one with an empty dict.
    if (!c.properties.is_none())
      action.as_dict().set(Value("properties"), c.properties);
    EXPECT_EQ(_create_prefix_from_action(action), c.expected);
  }
}

TEST_F(ActionsTest, ClauseListsFollowDeclarationOrderAndRejectANamedFeatureWithoutClause) {
  // w2 is declared before w1, so declaration order and alphabetical order differ and a sorted list
  // would fail. The names come back in upper case.
  auto p = parse("WITH w2 := 2, w1 := 1 SELECT s := w1 + w2;", true);
  ClauseLists lists = _build_clause_lists(*p.details.local_features, true);
  EXPECT_EQ(lists.with_features, (Names{"W2", "W1"}));
  EXPECT_EQ(lists.select_features, (Names{"S"}));
  // Without the flag the SELECT names are left out, although the same features are read.
  EXPECT_TRUE(_build_clause_lists(*p.details.local_features).select_features.empty());

  auto f = std::make_shared<datamodel::Feature>();
  f->name = "LOOSE";
  f->function = "INPUT";
  datamodel::LocalFeatures lf;
  lf.set("LOOSE", f);
  try {
    // A hand-made feature has no query clause and so fits none of the lists. The message also
    // prints its function and 999999 as the declaration order, which was not set here.
    _build_clause_lists(lf);
    FAIL();
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "FORMAT-MISSING-QUERY-CLAUSE");
    EXPECT_EQ(e.message, "Feature 'LOOSE' has no query_clause (WITH/SELECT/FOR); function=INPUT, "
                         "declaration_order=999999.");
  }
  // The change reaches the feature already stored in lf through the shared pointer. It still has
  // no clause, but as an ALIAS it is tolerated: the refusal depends on the function as well.
  f->function = "ALIAS";
  EXPECT_NO_THROW(_build_clause_lists(lf));
}

TEST_F(ActionsTest, TraceExpansionRefusesAggregatesAndOrdersByLayer) {
  auto p = parse("WITH a := 1, b := a SELECT c := b;");
  // Only C is asked for; the chain c, b, a is followed upstream, and each feature is placed after
  // the one it reads.
  Names out = _expand_trace_features({"C"}, *p.details.local_features);
  EXPECT_EQ(out, (Names{"A", "B", "C"}));
  EXPECT_EQ(_expand_trace_features({}, *p.details.local_features), Names{});

  datamodel::FunctionConfig sum{.name = "SUM"};
  sum.category = shared::FunctionCategoryEnum::GROUP_BY;
  datamodel::get_local_function_registry()->put_function(
      std::make_shared<const datamodel::FunctionConfig>(std::move(sum)));
  // The aggregate sits between C and X under a generated name. The message must not show
  // UNNAMED_S, so it says "(intermediate SUM dependency)" instead.
  auto lf = catalogue({{"X", "VALUE"},
                       {"UNNAMED_S", "SUM", {{"value", id("X")}}},
                       {"C", "ALIAS", {{"feature", id("UNNAMED_S")}}}});
  try {
    _expand_trace_features({"C"}, *lf);
    FAIL();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "TRACE-UNSUPPORTED-GRANULARITY");
    EXPECT_EQ(e.message, "SELECT TRACE is not supported when the dependency chain includes "
                         "aggregate or unnest features that change row granularity: "
                         "(intermediate SUM dependency) (SUM)");
  }
}

} // namespace
} // namespace tarnvale::actions

namespace tarnvale::actions {
namespace {

// Makes an action in the dict form the parser's actions are built from. An empty feature list
// leaves the key out, so a test that needs an empty list under "features" has to set it itself.
Value statement(shared::QuelmActionType kind, std::vector<std::string> features = {}) {
  Value s = Value::dict({{Value("action_type"), shared::to_value(kind)}});
  if (!features.empty()) {
    Value::List ids;
    for (const auto& f : features)
      ids.push_back(Value(f));
    s.as_dict().set(Value("features"), Value::list(std::move(ids)));
  }
  return s;
}

// Replaces the fetch stage with a recorder, so that tests can see what would be compiled without
// compiling it. The recorded members describe the latest fetch and keep their initial values until
// one happens.
class PrepareTest : public ActionsTest {
protected:
  CompileStages previous_;
  Names prepared_;
  std::optional<shared::LanguageEnum> language_;
  std::optional<std::string> reference_;
  void SetUp() override {
    ActionsTest::SetUp();
    CompileStages stages;
    // The lambda holds a pointer to the fixture, so it must not stay installed after the test;
    // TearDown takes it out.
    stages.fetch_sql_query =
        [this](const datamodel::QueryAttributes& qa, const datamodel::LocalFeaturesPtr& lf,
               const Value&, std::optional<shared::LanguageEnum> language,
               const std::optional<std::vector<std::string>>&, bool,
               const std::optional<std::string>& reference, const translator::CatalogueLayering&) {
          prepared_.clear();
          for (const Value& n : qa.select->get_inner_values(lf.get()).iterate())
            prepared_.push_back(n.str());
          // Checked inside the fetch because the emitter has to be set on the catalogue by the
          // time it arrives here.
          EXPECT_EQ(lf->get_emitter(), shared::SqlEmitter::JINJA);
          language_ = language;
          reference_ = reference;
          return FetchResult{"SNIPPET"};
        };
    // set_compile_stages hands back the stages it replaces, which are kept for TearDown.
    previous_ = set_compile_stages(stages);
  }
  // Also undoes the second replacement made by SelectActionTest: that one ignores the returned
  // stages, so previous_ still holds those from before this fixture.
  void TearDown() override { set_compile_stages(previous_); }
  // ID_A stands for the name "a" in the identifier map, while the feature catalogue is empty.
  // TRINO is passed as the request's language so that a test can tell it from the language the
  // fetch is given.
  void prepare(std::vector<Value> statements) {
    auto actions = parser::AntlrActions::from_dict_list(Value::list(std::move(statements)));
    translator::GetFeatureDetailsFromAntlrActionsOutput details{
        Value::list(), Value::dict({{Value("ID_A"), Value("a")}}), Value::dict(),
        std::make_shared<datamodel::LocalFeatures>()};
    prepare_prepared_statement(actions, Value::dict(), false, shared::LanguageEnum::TRINO, details);
  }
};

TEST_F(PrepareTest, SelectListsAreCompiledToQuelmOnce) {
  using K = shared::QuelmActionType;
  prepare({statement(K::SELECT_FEATURES, {"x"})});
  EXPECT_TRUE(prepared_.empty()); // no PREPARE statement: nothing happens
  prepare({statement(K::PREPARE_PREPARED_STATEMENT), statement(K::SELECT_FEATURES, {"ID_A", "b"}),
           statement(K::SELECT_FEATURES, {"b", "c", "A"})});
  // The lists ID_A, b and b, c, A are joined in order: ID_A resolves to a, the second b is
  // dropped, and A stays beside a because names are compared with their case here.
  EXPECT_EQ(prepared_, (Names{"a", "b", "c", "A"}));
  // The fetch is asked for QUELM although the caller passed TRINO, and under a reference that is
  // exempt from the binding check.
  EXPECT_EQ(language_, shared::LanguageEnum::QUELM);
  EXPECT_EQ(reference_, std::optional<std::string>("prepared_statement"));
  const Value ns = shared::get_output_data().getitem(Value("default"));
  EXPECT_EQ(ns.getitem(Value("code_snippet")), Value("SNIPPET"));
  try {
    prepare({statement(K::PREPARE_PREPARED_STATEMENT)});
    FAIL();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "PREPARE-PREPARED-STATEMENT-NO-FEATURES");
    EXPECT_EQ(e.message, "No features to prepare stored procedure");
  }
}

} // namespace
} // namespace tarnvale::actions

namespace tarnvale::actions {
namespace {

// The SELECT action over hand-made statements, with the grain check and the fetch stood in for.
class SelectActionTest : public PrepareTest {
protected:
  // A copy of the attributes the latest fetch received; null until a fetch has run.
  std::shared_ptr<datamodel::QueryAttributes> seen_;
  void SetUp() override {
    PrepareTest::SetUp();
    // Taken after the parent's SetUp, so the stages not replaced below stay as they are.
    CompileStages stages = compile_stages();
    stages.validate_aggregate_grain = [](LocalFeatures&, const datamodel::QueryAttributes&, bool,
                                         const std::optional<Names>&) {};
    stages.fetch_sql_query =
        [this](const datamodel::QueryAttributes& qa, const datamodel::LocalFeaturesPtr&,
               const Value&, std::optional<shared::LanguageEnum>,
               const std::optional<std::vector<std::string>>&, bool,
               const std::optional<std::string>&, const translator::CatalogueLayering&) {
          // Cloned so that the tests inspect the attributes as they were at the time of the call.
          seen_ = qa.clone();
          return FetchResult{"SQL", Value::list(), Value::list({Value("OUT")})};
        };
    set_compile_stages(stages);
  }
  // Turns the outcome into one string, "code: message" for a UserException and "" for success, so
  // a single comparison covers both. Other exceptions pass through and fail the test. The
  // catalogue holds A, B and W, and ID_W stands for W.
  std::string run(Value statement, std::optional<std::vector<std::string>> options = {},
                  Value transform_funcs = Value()) {
    auto actions = parser::AntlrActions::from_dict_list(Value::list({std::move(statement)}));
    auto lf = catalogue({{"A", "VALUE"}, {"B", "VALUE"}, {"W", "VALUE"}});
    translator::GetFeatureDetailsFromAntlrActionsOutput details{
        Value::list(), Value::dict({{Value("ID_W"), Value("W")}}), Value::dict(), lf};
    try {
      select_features(actions, shared::LanguageEnum::DUCKDB, details, options, false, "default",
                      Value(), transform_funcs);
    } catch (const shared::UserException& e) {
      return e.code + ": " + e.message;
    }
    return "";
  }
  Names names(const datamodel::ExprPtr& e) {
    Names out;
    for (const Value& v : e->get_inner_values().iterate())
      out.push_back(v.str());
    return out;
  }
};

TEST_F(SelectActionTest, SelectionChecksAndQueryAttributes) {
  using K = shared::QuelmActionType;
  // Output names are compared without regard to case, so "a" and "A" count as the same column; the
  // message gives the upper-case form.
  EXPECT_EQ(run(statement(K::SELECT_FEATURES, {"a", "A"})),
            "DUPLICATE-FEATURE-IN-OUTPUT: Each returned feature name may appear only once in the "
            "SELECT list; duplicate 'A'.");
  // With the transform_u option the same list is accepted.
  EXPECT_EQ(run(statement(K::SELECT_FEATURES, {"a", "A"}), std::vector<std::string>{"transform_u"}),
            "");
  Value empty = statement(K::SELECT_FEATURES);
  empty.as_dict().set(Value("features"), Value::list());
  EXPECT_EQ(run(empty), "SELECT-FEATURES-NO-FEATURES: No features to select");

  // A WHERE feature that is also selected stands in both lists; no clause gives empty fields.
  Value where = statement(K::SELECT_FEATURES, {"A", "W"});
  where.as_dict().set(Value("properties"),
                      Value::dict({{Value("query_properties_qs"),
                                    Value::dict({{Value("where"), Value("ID_W")}})}}));
  EXPECT_EQ(run(where), "");
  // Stops the test here if no fetch ran, since the lines below dereference seen_.
  ASSERT_TRUE(seen_);
  EXPECT_EQ(names(seen_->select), (Names{"A", "W"}));
  EXPECT_EQ(names(seen_->select_hidden), (Names{"W"}));
  EXPECT_EQ(seen_->where->get_value_identifier(), std::optional<std::string>("W"));
  // An absent LIMIT is an empty expression and not a null pointer, so code that reads the
  // attributes can call methods on it.
  EXPECT_TRUE(seen_->limit->is_empty());
  const Value ns = shared::get_output_data().getitem(Value("default"));
  EXPECT_EQ(ns.getitem(Value("query_sql")), Value("SQL"));
  EXPECT_EQ(ns.getitem(Value("query_outputs")), Value::list({Value("OUT")}));

  // The hook replaces the attributes the fetch gets.
  Value hook = Value::function("hook", [](const value::CallArgs& args) {
    auto qa = args.args.at(0).object_as<datamodel::QueryAttributes>()->clone();
    qa->select = datamodel::feature_names_to_expr({"B"});
    return Value(qa);
  });
  EXPECT_EQ(run(statement(K::SELECT_FEATURES, {"A"}), {},
                Value::dict({{Value("query_attributes"), hook}})),
            "");
  // The statement selected A; B shows that the fetch received the hook's result.
  EXPECT_EQ(names(seen_->select), (Names{"B"}));
}

// Inside a nested compilation the answer stays with the nested reference, out of the client's.
TEST_F(SelectActionTest, NestedCompilationsKeepTheirAnswerOutOfTheClientResponse) {
  // SetUp has already set "default", so this adds a level and the answer is filed under
  // "default.inner".
  shared::set_output_data_stack("inner");
  EXPECT_EQ(run(statement(shared::QuelmActionType::SELECT_FEATURES, {"A"})), "");
  const Value data = shared::get_output_data();
  // Either form is accepted: no "default" entry, or one that holds no query_sql.
  EXPECT_FALSE(data.as_dict().contains(Value("default")) &&
               data.getitem(Value("default")).as_dict().contains(Value("query_sql")));
  EXPECT_EQ(data.getitem(Value("default.inner")).getitem(Value("query_sql")), Value("SQL"));
}

} // namespace
} // namespace tarnvale::actions

namespace tarnvale::actions {
namespace {

TEST_F(ActionsTest, FormattedTextOfTransformUStarsAndEscapes) {
  // With transform_u the star is written out as the declared inputs, a and b, in the SELECT list.
  auto p = parse("WITH a := INPUT(BIGINT), b := INPUT(BIGINT) SELECT *;", true);
  FormattedQueryOptions o;
  o.options = std::vector<std::string>{"transform_u"};
  EXPECT_EQ(get_formatted_query(p.actions, p.details, o),
            std::optional<std::string>("WITH\n    a := INPUT(BIGINT),\n    b := INPUT(BIGINT)\n"
                                       "SELECT\n    a,\n    b\n;"));
  // Without an input the star disappears, and with it the only entry: nothing to format.
  auto none = parse("SELECT *;", true);
  EXPECT_EQ(get_formatted_query(none.actions, none.details, o), std::nullopt);
  try {
    // The same parse that gave no text above is an error here: format_answer_text raises where
    // get_formatted_query returns nullopt.
    format_answer_text(none.actions, none.details, "SELECT *;", o.options);
    FAIL();
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "FORMAT-FEATURES-NO-FEATURES");
  }
  auto one = parse("SELECT\ta := 1;", true);
  // Clears transform_u from the earlier calls, so that only escaping is set.
  o = {};
  o.escaped = true;
  // Line breaks come out as a backslash followed by n. The tab in the source is gone, because the
  // layout is written anew.
  EXPECT_EQ(get_formatted_query(one.actions, one.details, o),
            std::optional<std::string>("SELECT\\n    a := 1\\n;"));
}

} // namespace
} // namespace tarnvale::actions
