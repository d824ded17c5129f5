/*
 * Checks the renderer that turns an expression node into SQL text for one language, together with
 * the helpers its templates call. The fixture enters a fresh request context, registers a few
 * functions whose templates call those helpers, and fills a catalogue. Tests add features to it,
 * build a renderer through a factory, and compare the text or the error code that comes back.
 * Rendering is recursive: an identifier becomes either a quoted column or the text of its
 * function's template, and that template renders the feature's parameters in turn. The renderer
 * shares the catalogue with the test, so changes made after building it show in the next render.
 */
#include "components/translator/jterm.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "components/registry/core_store.h"
#include "components/translator/query_literal_forms.h"
#include "datamodel/functions/registry.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"
#include "shared/server_lifecycle.h"
#include "templating/errors.h"

namespace tarnvale::translator {
namespace {

namespace dm = tarnvale::datamodel;
using dm::Expression;
using dm::ExprPtr;
using dm::LocalFeaturesPtr;
using dm::TypePtr;
using shared::ApplicationException;
using shared::UserException;
using value::CallArgs;
using value::Value;

constexpr auto DUCKDB = LanguageEnum::DUCKDB;
constexpr auto TRINO = LanguageEnum::TRINO;
constexpr auto BIGQUERY = LanguageEnum::BIGQUERY;
constexpr auto DATAFUSION = LanguageEnum::DATAFUSION;
constexpr auto QUELM = LanguageEnum::QUELM;

TypePtr T(const char* name) {
  return dm::scalar_type(name);
}
ExprPtr id(const std::string& name) {
  return Expression::Identifier(name);
}
ExprPtr bigint(std::int64_t v) {
  return Expression::LiteralBigint(v);
}
ExprPtr text(const std::string& v) {
  return Expression::LiteralVarchar(v);
}
Value names(std::initializer_list<const char*> items) {
  Value out = Value::list();
  for (const char* n : items)
    out.items().push_back(Value(n));
  return out;
}
// Wraps a node as the dynamic value that bound helpers take in their call arguments. Tests that go
// through `call` need it, while `render` takes the node directly.
Value ev(const ExprPtr& e) {
  return dm::expr_to_value(e);
}
// The cast shares ownership of the same catalogue object, so a helper given this value reads the
// test's own catalogue and not a snapshot.
Value lfv(const LocalFeaturesPtr& lf) {
  return Value(std::static_pointer_cast<value::Object>(lf));
}

// A node of a kind the renderer does not take (a function call as the parser records it).
class CallNode final : public dm::Expr {
public:
  // The CATALOG kind is what the refusal messages print as "ExpressionTypeEnum.CATALOG", in the
  // renderer and in the type helpers alike, so changing it here changes the texts expected there.
  CallNode() : Expr(shared::ExpressionTypeEnum::CATALOG) {}
  CallNode(const CallNode&) = default;
  Value get_value() const override { return {}; }
  ExprPtr clone_with(value::DeepCopyMemo&) const override {
    return std::make_shared<CallNode>(*this);
  }
  ExprPtr shallow_copy() const override { return std::make_shared<CallNode>(*this); }
  std::string type_name() const override { return "FunctionCallExpr"; }

protected:
  std::string repr_value() const override { return ""; }
};

// Runs `fn` and returns a copy of the exception, so that the caller can check both code and
// message. An exception of another type is not caught here and fails the test. When nothing is
// thrown, a non-fatal failure is recorded and an E with empty texts is returned, so E must be
// constructible from two strings.
template <class E = shared::ApplicationException, class F> E error_of(F&& fn) {
  try {
    fn();
  } catch (const E& e) {
    return e;
  }
  ADD_FAILURE() << "no error raised";
  return E("", "");
}

// Reduces four families of exceptions to one string that can be compared: the two coded ones give
// their code, a Python-style error gives its kind, such as "KeyError", and a template error gives
// a fixed name. An empty result means that nothing was thrown, so comparing with "" asserts
// success.
template <class F> std::string code_of(F&& fn) {
  try {
    fn();
  } catch (const ApplicationException& e) {
    return e.code;
  } catch (const UserException& e) {
    return e.code;
  } catch (const value::PyError& e) {
    return e.kind();
  } catch (const templating::TemplateError& e) {
    return "TemplateError";
  }
  return "";
}

// A lookup that counts its calls and hands back a fixed value whatever the function.
Value fixed_lookup(Value template_) {
  // The arguments are ignored, so the same template answers for whatever computed feature is
  // rendered, nested ones included. No function has to be registered for a test that uses it.
  return Value::function("lookup", [template_](const CallArgs&) { return template_; });
}

// Each test has a request context of its own and a catalogue: inputs A and B, computed features
// through request-local functions whose templates use the helpers.
class JtermTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The context is entered before the functions are registered, because they belong to the
    // request. TearDown drops it as its last step.
    scope_ = std::make_unique<shared::ContextScope>(std::make_shared<shared::RequestContext>());
    shared::reset_context_vars();
    // `p` fetches a parameter of the feature being rendered and `jterm` renders it. With left = A
    // and right = 1 in DuckDB this gives ("A" + 1), the text most tests below look for.
    add_function("ZQ_ADD",
                 {{LanguageEnum::SQL, "({{ jterm(p('left')) }} + {{ jterm(p('right')) }})"}});
    // An entry for the language itself wins over the general SQL one: in DuckDB a parameter C
    // written as a column gives ('duck:' || "C").
    add_function("ZQ_LABEL", {{DUCKDB, "('duck:' || {{ jterm(p('x')) }})"},
                              {BIGQUERY, "CONCAT('bq:', {{ jterm(p('x')) }})"},
                              {LanguageEnum::SQL, "CONCAT('sql:', {{ jterm(p('x')) }})"}});
    // `gt(identifier)` asks for the type of the feature being rendered, not of its parameter: a
    // DOUBLE feature over the BIGINT column A gives CAST("A" AS DOUBLE).
    add_function("ZQ_CAST",
                 {{LanguageEnum::SQL, "CAST({{ jterm(p('expr')) }} AS {{ gt(identifier) }})"}});
    add_function("ZQ_COALESCE",
                 {{LanguageEnum::SQL, "COALESCE({% for e in gie(p('expressions')) %}{{ jterm(e) }}"
                                      "{{ ', ' if not loop.last }}{% endfor %})"}});
    // Prints the optional result of `try_jterm` as it stands, so the output reads Some(...) for a
    // rendered node and None for an empty one.
    add_function("ZQ_OPT", {{LanguageEnum::SQL, "{{ try_jterm(p('x')) }}"}});
    // Must exist before the calls to `feature` below, which write into it when no other catalogue
    // is passed.
    lf_ = std::make_shared<dm::LocalFeatures>();
    feature("A", "INPUT", {}, T("BIGINT"));
    feature("B", "INPUT", {}, T("VARCHAR"));
  }
  void TearDown() override {
    // Tests install lambdas here, and one of them holds a reference to a local of its test.
    // Replacing both hooks with empty ones keeps such a lambda from outliving the variables it
    // uses.
    install_transform_l_local_fields({});
    install_nested_query_entry_points({});
    scope_.reset();
  }

  static void add_function(const std::string& name, std::vector<dm::FunctionTemplate> templates) {
    // Templates are looked up while rendering, so a function may be registered after the features
    // that name it, as the TRANSFORM_L test does, provided it is there before the render that
    // needs it.
    dm::get_local_function_registry()->put_function(std::make_shared<const dm::FunctionConfig>(
        dm::FunctionConfig{.name = name, .templates = std::move(templates)}));
  }

  // Builds a feature and stores it under its name in `into`, or in the fixture's catalogue when
  // that is null. Repeating a name redefines the feature. Without a type, `feature_type` stays
  // unset. The signature is just the function name followed by "(...)", which the vocabulary tests
  // expect to read back.
  dm::FeaturePtr feature(const std::string& name, const std::string& function,
                         std::vector<std::pair<std::string, ExprPtr>> params = {},
                         TypePtr type = nullptr, LocalFeaturesPtr into = nullptr) {
    dm::FeatureFields f;
    f.name = name;
    f.function = function;
    for (auto& [k, v] : params)
      f.params.set(k, v);
    if (type)
      f.feature_type = type;
    f.signature = function + "(...)";
    auto ptr = std::make_shared<dm::Feature>(std::move(f));
    (into ? into : lf_)->set(name, ptr);
    return ptr;
  }

  // The renderer of the catalogue in a language, with the registry's templates and A and B as
  // the stage's columns.
  Value renderer(std::optional<LanguageEnum> language = DUCKDB, Value lookup = Value()) {
    // A lookup passed by the test is kept. The default one is made for the renderer's own
    // language, so that the template chosen and the quoting of names and literals agree.
    if (lookup.is_none() && language)
      lookup = function_template_lookup(*language);
    // Because A and B are explicit nodes, they come out as quoted columns by default and end the
    // recursion; other computed features are written through their templates.
    return jterm_factory({.local_features = lf_,
                          .language = language,
                          .explicit_nodes = names({"A", "B"}),
                          .get_function_template_func = lookup});
  }

  std::string render(const Value& jterm, const ExprPtr& node, const JtermCall& call = {}) {
    return render_jterm(jterm, node, call);
  }

  std::unique_ptr<shared::ContextScope> scope_;
  // Shared with the helpers built from it. Tests rely on this when they add or remove features, or
  // set the language, after the renderer exists.
  LocalFeaturesPtr lf_;
};

// ---------------------------------------------------------------------------------------------
// Bound helpers follow Python's argument rules

TEST_F(JtermTest, BoundHelpersTakeArgumentsAsPythonPartialsDo) {
  // The helper is bound to "C" before that feature exists. This works because the name is resolved
  // when the helper is called, not when it is made.
  Value p = p_factory("C", lf_);
  feature("C", "ZQ_ADD", {{"left", id("A")}, {"right", bigint(1)}});
  // Holds a second C whose left parameter is B instead of A, so the answer shows which catalogue
  // was read.
  auto other = std::make_shared<dm::LocalFeatures>();
  feature("C", "ZQ_ADD", {{"left", id("B")}, {"right", bigint(2)}}, nullptr, other);

  // The call's own named argument replaces the fixed one.
  EXPECT_EQ(p.call({{Value("left")}, {}}).repr(), ev(id("A")).repr());
  EXPECT_EQ(p.call({{Value("left")}, {{"local_features", lfv(other)}}}).repr(), ev(id("B")).repr());

  struct Case {
    CallArgs args;
    const char* message;
  };
  // The feature name is already bound, so a second positional argument collides with it. The other
  // two cases misname the parameter or leave it out. The wording must match Python's, including
  // the name of the wrapped function.
  const Case cases[] = {
      {{{Value("left"), Value("x")}, {}},
       "_p_wrapped() got multiple values for argument 'feature_name'"},
      {{{}, {{"param", Value("left")}}}, "_p_wrapped() got an unexpected keyword argument 'param'"},
      {{{}, {}}, "_p_wrapped() missing 1 required positional argument: 'param_name'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      p.call(c.args);
      ADD_FAILURE() << "no error";
    } catch (const value::TypeError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  const HelperFunctionPtr& wrapped = jterm_module_function("_jterm_wrapped");
  try {
    // `local_features` is missing here as well, yet the surplus positional argument is what gets
    // reported. The next call passes one positional argument and so reaches the check for the
    // missing keyword.
    wrapped->call({{ev(Expression::Empty()), Value(0), Value(true), Value(false), Value(), Value(),
                    Value(), Value()},
                   {}});
    ADD_FAILURE() << "no error";
  } catch (const value::TypeError& e) {
    EXPECT_STREQ(e.what(),
                 "_jterm_wrapped() takes from 1 to 7 positional arguments but 8 were given");
  }
  try {
    wrapped->call({{ev(Expression::Empty())}, {}});
    ADD_FAILURE() << "no error";
  } catch (const value::TypeError& e) {
    EXPECT_STREQ(e.what(),
                 "_jterm_wrapped() missing 1 required keyword-only argument: 'local_features'");
  }
  // The factories bind and check nothing.
  EXPECT_NO_THROW(jterm_module_function("jterm_factory")->call({{Value(42)}, {}}));
  // Binding 42 as the catalogue is accepted above, since its type is not looked at; leaving out
  // the required argument altogether is an error at once.
  EXPECT_THROW(jterm_module_function("jterm_factory")->call({{}, {}}), value::TypeError);
}

// ---------------------------------------------------------------------------------------------
// The renderer

TEST_F(JtermTest, LanguageAndTemplateLookupAreNeededOnlyWhenUsed) {
  // Has neither a language nor a template lookup, so each can be seen to be missed at the moment
  // it is needed.
  Value bare = jterm_factory({.local_features = lf_});
  // The language is resolved before the node is looked at.
  EXPECT_EQ(code_of([&] { render(bare, Expression::Empty()); }), "JTERM-LANGUAGE-REQUIRED");
  auto e = error_of([&] { render(bare, bigint(1)); });
  EXPECT_EQ(e.message, "language must be set on jterm_factory or on local_features");

  // The language is set on the catalogue after the renderer was built and is still picked up. A
  // literal and a name that is no feature then render without a lookup; the computed feature C is
  // the first node to need one.
  lf_->set_language(TRINO);
  EXPECT_EQ(render(bare, bigint(1)), "1");
  EXPECT_EQ(render(bare, id("NOPE")), "\"NOPE\"");
  feature("C", "ZQ_ADD", {{"left", id("A")}, {"right", bigint(1)}});
  e = error_of([&] { render(bare, id("C")); });
  EXPECT_EQ(e.code, "JTERM-TEMPLATE-FACTORY-REQUIRED");
  EXPECT_EQ(e.message, "get_function_template_func is required");

  // A named argument of the call replaces the fixed language.
  Value duck = renderer(DUCKDB);
  // The replaced language reaches the nested render too: A inside C's template gets BigQuery's
  // backticks. The lookup is still the DuckDB one, which makes no difference because ZQ_ADD has
  // just the general SQL template.
  EXPECT_EQ(duck.call({{ev(id("C"))}, {{"language", shared::to_value(BIGQUERY)}}}).str(),
            "(`A` + 1)");
}

TEST_F(JtermTest, FeaturesNotAffectedAreAListOfTheHelpersOwnUnlessGiven) {
  // Reads the list bound inside the helper. The checks below use `is`, which compares identity and
  // not contents, because two empty lists would be equal even when they are separate objects.
  auto bound_list = [](const Value& helper) {
    return *helper.object_as<BoundHelper>()->keyword("features_non_affected");
  };
  Value a = jterm_factory({.local_features = lf_});
  Value b = jterm_factory({.local_features = lf_, .features_non_affected = Value::list()});
  EXPECT_TRUE(bound_list(a).is_list());
  EXPECT_FALSE(bound_list(a).is(bound_list(b)));
  Value given = names({"X"});
  Value c = jterm_factory({.local_features = lf_, .features_non_affected = given});
  // A list that is given is kept as the same object, so later changes by its owner remain visible
  // to the helper.
  EXPECT_TRUE(bound_list(c).is(given));
}

TEST_F(JtermTest, NodesTheRendererRefuses) {
  Value jterm = renderer();
  // The node is a raw value because a list and a string cannot be passed as an expression pointer.
  // A null message means that just the code is compared.
  struct Case {
    Value node;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {Value::list({ev(bigint(1))}), "JTERM-SHOULD-NOT-BE-A-LIST", nullptr},
      {Value("A"), "JTERM-MUST-BE-AN-EXPR",
       "node='A' must be a Expr! Not type(node)=<class 'str'>"},
      {ev(std::make_shared<dm::RowExpr>(std::vector<ExprPtr>{bigint(1)})),
       "JTERM-SHOULD-NOT-BE-ROW", nullptr},
      {ev(std::make_shared<CallNode>()), "SQL-GEN-NODE-NOT-LITERAL-OR-IDENTIFIER",
       "SQL generation only accepts a literal or a simple feature identifier; got expression "
       "kind ExpressionTypeEnum.CATALOG."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Some refusals are raised as application errors and others as user errors. Both are caught
    // with the same checks, so the table fixes the code and the message but not the class.
    try {
      jterm.call({{c.node}, {}});
      ADD_FAILURE() << "no error";
    } catch (const ApplicationException& e) {
      EXPECT_EQ(e.code, c.code);
      if (c.message) {
        EXPECT_EQ(e.message, c.message);
      }
    } catch (const UserException& e) {
      EXPECT_EQ(e.code, c.code);
      if (c.message) {
        EXPECT_EQ(e.message, c.message);
      }
    }
  }
}

TEST_F(JtermTest, EmptyNodesLiteralsAndArrays) {
  auto array = [](std::vector<ExprPtr> items) {
    return std::make_shared<dm::ArrayExpr>(std::move(items));
  };
  for (LanguageEnum language : {DUCKDB, TRINO, BIGQUERY, DATAFUSION}) {
    SCOPED_TRACE(shared::member_name(language));
    Value jterm = renderer(language);
    // An empty node gives empty text, not NULL, so a template that needs to tell the difference
    // has to test the parameter itself.
    EXPECT_EQ(render(jterm, Expression::Empty()), "");
    EXPECT_EQ(render(jterm, array({})), "ARRAY[]");
    EXPECT_EQ(render(jterm, text("it's")), display_literal_token(text("it's"), language));
    // Items are full renderer calls: literals, columns and computed features alike.
    feature("C", "ZQ_ADD", {{"left", id("A")}, {"right", bigint(1)}});
    // The quoting of A depends on the language, so its text is taken from the renderer and reused
    // in the expected array. In DuckDB it is "A", which makes the last item ("A" + 1). Items are
    // joined by a comma without a space.
    const std::string a = render(jterm, id("A"));
    EXPECT_EQ(render(jterm, array({bigint(1), text("x"), id("A"), id("C")})),
              "ARRAY[1," + display_literal_token(text("x"), language) + "," + a + ",(" + a +
                  " + 1)]");
  }
}

// Which identifiers are column references and which are written through their template.
TEST_F(JtermTest, ColumnReferenceOrTemplate) {
  feature("C", "ZQ_ADD", {{"left", id("A")}, {"right", bigint(1)}});
  // Gives C a minimum layer of 2. In the cases below C is written in place just at layer 2, while
  // layers 1 and 3 refer to it as a column. A feature that the map does not mention is not
  // restricted by layer.
  Value layers = Value::dict({{Value("C"), Value(2)}});
  struct Case {
    const char* what;
    Value explicit_nodes;
    Value layer_map;
    JtermCall call;
    const char* node;
    const char* expected;
  };
  // The cases vary one rule at a time around the same C. The explicit list counts only while
  // `check_explicit_node` is true, whereas the forced list works even when it is false. Displaying
  // recursively overrides the forced list. A name that is no feature is written as a column, as
  // there is no template to expand.
  const Case cases[] = {
      {"a feature in no list", names({"A"}), {}, {}, "C", "(\"A\" + 1)"},
      {"forced, with check_explicit_node false",
       names({"A"}),
       {},
       {.check_explicit_node = false, .forced_explicit_nodes = names({"C"})},
       "C",
       "\"C\""},
      {"forced, but displayed recursively",
       names({"A"}),
       {},
       {.force_display_recursively = true, .forced_explicit_nodes = names({"C"})},
       "C",
       "(\"A\" + 1)"},
      {"explicit, checked", names({"A", "C"}), {}, {}, "C", "\"C\""},
      {"explicit, not checked",
       names({"A", "C"}),
       {},
       {.check_explicit_node = false},
       "C",
       "(\"A\" + 1)"},
      {"minimum layer 2 at layer 1", names({"A"}), layers, {.layer = 1}, "C", "\"C\""},
      {"minimum layer 2 at layer 3", names({"A"}), layers, {.layer = 3}, "C", "\"C\""},
      {"minimum layer 2 at layer 2", names({"A"}), layers, {.layer = 2}, "C", "(\"A\" + 1)"},
      {"absent from the layer map",
       names({"A"}),
       Value::dict({{Value("Z"), Value(5)}}),
       {.layer = 3},
       "C",
       "(\"A\" + 1)"},
      {"no feature", {}, {}, {}, "NOPE", "\"NOPE\""},
      {"wrapped by the call's wrapper",
       names({"A"}),
       {},
       {.identifier_wrapper = Value("LOWER")},
       "A",
       "LOWER(\"A\")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The explicit list and the layer map are fixed when the renderer is made, so each case needs
    // a renderer of its own; the remaining settings travel with the call.
    Value jterm = jterm_factory({.local_features = lf_,
                                 .language = TRINO,
                                 .explicit_nodes = c.explicit_nodes,
                                 .layer_for_feature_min = c.layer_map,
                                 .get_function_template_func = function_template_lookup(TRINO)});
    EXPECT_EQ(render(jterm, id(c.node), c.call), c.expected);
  }
  // Displayed recursively, a name that is no feature reaches the feature lookup.
  Value jterm = renderer(TRINO);
  EXPECT_EQ(code_of([&] { render(jterm, id("NOPE"), {.force_display_recursively = true}); }),
            "REGISTRY-FEATURE-MISSING");
  // A wrapper may be any callable from the reference to text; the factory's applies to
  // sub-expressions, the call's only to the node itself.
  Value alias = Value::function(
      "alias", [](const CallArgs& a) { return Value("t." + a.args.at(0).as_str()); });
  Value wrapped = jterm_factory({.local_features = lf_,
                                 .language = TRINO,
                                 .explicit_nodes = names({"A"}),
                                 .get_function_template_func = function_template_lookup(TRINO),
                                 .identifier_wrapper_factory = alias});
  // The wrapper receives the quoted reference "A" and returns t."A". The sum around it is not a
  // column reference, so it stays unwrapped.
  EXPECT_EQ(render(wrapped, id("C")), "(t.\"A\" + 1)");
  // A compile-time constant used as a feature fails before anything is written.
  lf_->set_const_values(Value::dict({{Value("K"), Value(3)}}));
  // K is no feature, and without the constant it would be written as a plain column. The renderer
  // was built before the constant was set and still sees it.
  EXPECT_EQ(code_of([&] { render(jterm, id("K")); }), "CONST-USED-AS-FEATURE");
}

TEST_F(JtermTest, FieldsOfTransformInputsAreAlwaysLowerCaseColumns) {
  feature("PRICE", "INPUT_TRANSFORM_L", {}, T("DOUBLE"));
  auto fields_only = std::make_shared<dm::LocalFeatures>();
  feature("Qty", "INPUT_TRANSFORM_L", {}, T("BIGINT"), fields_only);
  // Qty reaches the catalogue through a merge instead of a direct `set`, and it has to be
  // recognised as a field all the same.
  lf_->update(*fields_only);
  // A transform input has no expression that could be written in its place, so displaying
  // recursively must still give a column. The name matches whatever its case, and the output is in
  // lower case, not in the spelling of the catalogue or of the node: PRICE asked for as pRiCe
  // gives "price".
  for (const JtermCall& call : {JtermCall{}, JtermCall{.force_display_recursively = true},
                                JtermCall{.forced_explicit_nodes = names({"pRiCe"})}}) {
    Value jterm = renderer(DUCKDB);
    EXPECT_EQ(render(jterm, id("pRiCe"), call), "\"price\"");
    // Only a catalogue entry with a differently cased name matches.
    EXPECT_EQ(render(jterm, id("QTY"), call), "\"qty\"");
  }
}

TEST_F(JtermTest, FieldSearchFollowsTheCatalogueBetweenRenders) {
  Value jterm = renderer(DUCKDB);
  // No field of that name exists yet, so the name is written in the spelling it was asked for. The
  // same renderer gives lower case once the field is added.
  EXPECT_EQ(render(jterm, id("QTY")), "\"QTY\"");
  feature("Qty", "INPUT_TRANSFORM_L", {}, T("BIGINT"));
  EXPECT_EQ(render(jterm, id("QTY")), "\"qty\"");
  // Within one scope the catalogue is indexed once; a change of its size is still seen.
  JtermRenderScope scope;
  EXPECT_EQ(render(jterm, id("qTy")), "\"qty\"");
  lf_->pop("Qty");
  EXPECT_EQ(render(jterm, id("qTy")), "\"qTy\"");
  // The catalogue holds three features at the first render in the scope, two after the removal and
  // three again from here. The render in between matters: without it the size would be back at
  // three, and there would be no change of size to notice.
  feature("pRICE", "INPUT_TRANSFORM_L", {}, T("DOUBLE"));
  EXPECT_EQ(render(jterm, id("Price")), "\"price\"");
}

// A store of fixed features that records the names it is asked about.
class RecordingStore final : public registry::SQLAlchemyRegistryStore {
public:
  // The base gets a null pointer, so the store works just through the overrides below, which
  // answer from the map.
  RecordingStore() : SQLAlchemyRegistryStore(nullptr) {}
  // Looks the name up exactly as spelled, without folding its case, and returns null for an
  // unknown one. The question is recorded before the lookup, so misses are recorded too.
  dm::FeaturePtr get_feature(const std::string& name) override {
    asked.push_back(name);
    auto it = features.find(name);
    return it == features.end() ? nullptr : it->second;
  }
  // Goes through `get_feature`, so an existence check also leaves its name in `asked`. An empty
  // record therefore means that neither method was called.
  bool is_feature(const std::string& name) override { return get_feature(name) != nullptr; }
  std::map<std::string, dm::FeaturePtr> features;
  std::vector<std::string> asked;
};

TEST_F(JtermTest, StoredTransformFieldsAndTheLocalFeaturesThatShadowThem) {
  auto store = std::make_shared<RecordingStore>();
  auto stored = [&](const std::string& name, const std::string& function,
                    std::vector<std::pair<std::string, ExprPtr>> params = {}) {
    // The feature is built into a throwaway catalogue to keep it out of `lf_`; otherwise the tests
    // could not tell a stored feature from a local one. The map keeps it alive afterwards.
    store->features[name] = feature(name, function, std::move(params), T("DOUBLE"),
                                    std::make_shared<dm::LocalFeatures>());
  };
  stored("amount", "INPUT_TRANSFORM_L");
  stored("rate", "INPUT_TRANSFORM_L"); // shadowed by the catalogue's RATE
  stored("price", "ZQ_ADD", {{"left", id("A")}, {"right", bigint(9)}}); // PRICE is a field
  stored("NOTE", "ZQ_ADD", {{"left", id("A")}, {"right", bigint(2)}});
  feature("RATE", "ZQ_ADD", {{"left", id("A")}, {"right", bigint(1)}});
  feature("PRICE", "INPUT_TRANSFORM_L", {}, T("DOUBLE"));
  // Has to stay in a named variable: the store is installed for as long as this scope object
  // lives, here to the end of the test.
  auto installed =
      shared::registry_store_scope(Value(std::static_pointer_cast<value::Object>(store)));
  struct Case {
    const char* node;
    const char* expected;
    const char* displayed; // with force_display_recursively
  };
  const Case cases[] = {
      // A stored field by its own name, in upper case and in mixed case.
      {"amount", "\"amount\"", "\"amount\""},
      {"AMOUNT", "\"amount\"", "\"amount\""},
      {"Amount", "\"amount\"", "\"amount\""},
      // The catalogue's RATE answers for the stored field "rate"; "Rate" is no feature but,
      // displayed, resolves to RATE.
      {"rate", "(\"A\" + 1)", "(\"A\" + 1)"},
      {"Rate", "\"Rate\"", "(\"A\" + 1)"},
      // The catalogue's field PRICE answers for the stored "price".
      {"price", "\"price\"", "\"price\""},
      {"Price", "\"price\"", "\"price\""},
      // A stored feature of another function is no field.
      {"NOTE", "(\"A\" + 2)", "(\"A\" + 2)"},
      {"note", "\"note\"", "(\"A\" + 2)"},
  };
  // The renderer is not handed the store. It finds it through the request context, where the scope
  // above installed it.
  Value jterm = renderer(DUCKDB);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.node);
    EXPECT_EQ(render(jterm, id(c.node)), c.expected);
    EXPECT_EQ(render(jterm, id(c.node), {.force_display_recursively = true}), c.displayed);
  }
  // The catalogue's own names in their standard form are answered without the store.
  store->asked.clear();
  EXPECT_EQ(render(jterm, id("RATE")), "(\"A\" + 1)");
  EXPECT_EQ(render(jterm, id("PRICE")), "\"price\"");
  EXPECT_EQ(store->asked, std::vector<std::string>{});
}

TEST_F(JtermTest, LongExplicitListsFollowTheirChanges) {
  feature("C", "ZQ_ADD", {{"left", id("A")}, {"right", bigint(1)}});
  // Ends up with 41 names, A and N0 to N39, none of them C, so C is first written through its
  // template.
  Value explicit_nodes = names({"A"});
  for (int i = 0; i < 40; ++i)
    explicit_nodes.items().push_back(Value("N" + std::to_string(i)));
  Value jterm = jterm_factory({.local_features = lf_,
                               .language = DUCKDB,
                               .explicit_nodes = explicit_nodes,
                               .get_function_template_func = function_template_lookup(DUCKDB)});
  JtermRenderScope scope;
  EXPECT_EQ(render(jterm, id("C")), "(\"A\" + 1)");
  // The renderer holds this very list and not a copy, so a name added after it was built, and even
  // inside an open render scope, turns C into a column.
  explicit_nodes.items().push_back(Value("C"));
  EXPECT_EQ(render(jterm, id("C")), "\"C\"");
  // A list holding other values than names is compared item by item.
  explicit_nodes.items().push_back(Value(7));
  EXPECT_EQ(render(jterm, id("C")), "\"C\"");
}

// Runs `fn` on a thread with a stack of `bytes` (0: on this thread), in this thread's request
// context, and rethrows what it threw.
void on_stack_of(std::size_t bytes, const std::function<void()>& fn) {
  // With no size given there is no second thread, and an exception reaches the caller directly.
  if (bytes == 0)
    return fn();
  // Lives on the caller's stack and refers to `fn` without copying it. That is sound because the
  // thread is joined before this function returns. The context is fetched here, on the calling
  // thread, since the new thread has to enter it for itself.
  struct Job {
    const std::function<void()>& fn;
    std::shared_ptr<shared::RequestContext> context;
    std::exception_ptr error;
  } job{fn, shared::RequestContext::current_shared(), nullptr};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, bytes);
  pthread_t thread;
  // The lambda captures nothing, which lets it convert to the plain function pointer that pthreads
  // expects. Its data goes through the void pointer instead.
  const int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto& job = *static_cast<Job*>(arg);
        // An exception that leaves a thread's start function would end the whole process, so it is
        // stored here and rethrown by the caller after the join.
        try {
          shared::ContextScope scope(job.context);
          job.fn();
        } catch (...) {
          job.error = std::current_exception();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // On failure this returns from the function, so a thread that was not created is not joined. The
  // attributes have been released by then in either case.
  ASSERT_EQ(rc, 0);
  pthread_join(thread, nullptr);
  // Read after the join, which guarantees that the thread has finished writing it.
  if (job.error)
    std::rethrow_exception(job.error);
}

// The stacks hosts give: this thread's, Python's smaller thread stacks.
constexpr std::size_t kHostStacks[] = {0, 2u << 20, 1u << 20, 512u << 10};

TEST_F(JtermTest, RunawayNestingIsAnErrorNotACrash) {
  // A definition that reaches itself (which layering reports before SQL is written).
  feature("LOOP", "ZQ_ADD", {{"left", id("LOOP")}, {"right", bigint(1)}});
  // Covers the current thread's stack and then 2 MiB, 1 MiB and 512 KiB. LOOP's left parameter is
  // LOOP itself, so the render has no natural end and must be stopped before even the smallest of
  // these stacks runs out.
  for (std::size_t stack : kHostStacks) {
    SCOPED_TRACE(stack);
    auto e = error_of<shared::UserException>(
        [&] { on_stack_of(stack, [&] { render(renderer(DUCKDB), id("LOOP")); }); });
    EXPECT_EQ(e.code, "SQL-EXPRESSION-TOO-DEEP");
    // The state of the failed render is gone: the next one starts afresh.
    on_stack_of(stack, [&] { EXPECT_EQ(render(renderer(DUCKDB), id("A")), "\"A\""); });
  }
}

TEST_F(JtermTest, DeepChainsRenderWhereTheStackHoldsThemElseFailWithTheCode) {
  // C1 := A + 1, C2 := C1 + 1, ...: each level renders the one below in place.
  constexpr int kLevels = 200;
  // The first level refers to the column A and each later one to the level before it: C1 gives
  // ("A" + 1) and C2 gives (("A" + 1) + 1).
  for (int i = 1; i <= kLevels; ++i)
    feature("C" + std::to_string(i), "ZQ_ADD",
            {{"left", id(i == 1 ? "A" : "C" + std::to_string(i - 1))}, {"right", bigint(1)}});
  std::string expected = "\"A\"";
  // Builds the expected text from the inside out, adding one pair of parentheses per level, 200 in
  // all.
  for (int i = 0; i < kLevels; ++i)
    expected = "(" + expected + " + 1)";
  const ExprPtr top = id("C" + std::to_string(kLevels));
  EXPECT_EQ(render(renderer(DUCKDB), top), expected); // the main thread's 8 MB hold it
  for (std::size_t stack : kHostStacks) {
    SCOPED_TRACE(stack);
    on_stack_of(stack, [&] {
      try {
        EXPECT_EQ(render(renderer(DUCKDB), top), expected);
      } catch (const shared::UserException& e) {
        EXPECT_EQ(e.code, "SQL-EXPRESSION-TOO-DEEP");
        // On the smaller stacks either the complete text or the coded error is accepted, but no
        // partial text. The test's own thread has to render the chain, so an error there is a
        // failure.
        EXPECT_NE(stack, 0u);
      }
    });
  }
}

TEST_F(JtermTest, TemplateKinds) {
  feature("C", "ZQ_ADD", {{"left", id("A")}, {"right", bigint(1)}});
  // The same text is used in two kinds of template. Compiled, it is a marker that SQL evaluation
  // cannot handle, and the renderer refuses it early. As an ordinary string it is passed to the
  // output.
  auto unnest = std::make_shared<const shared::TemplateCompiled>("[*** UNNEST ***]");
  auto e =
      error_of([&] { render(renderer(DUCKDB, fixed_lookup(template_value(unnest))), id("C")); });
  EXPECT_EQ(e.code, "EARLY-SQL-EVALUATION-FAILURE");
  EXPECT_EQ(e.message, "SQL output for identifier='C' will fail during SQL evaluation. Template: "
                       "[*** UNNEST ***].");
  // The same text given as text is rendered as it is.
  EXPECT_EQ(render(renderer(DUCKDB, fixed_lookup(Value("[*** UNNEST ***]"))), id("C")),
            "[*** UNNEST ***]");
  // A template that is already parsed must get the same helpers as one given as text, here `jterm`
  // and `p`.
  Value jinja = template_value(shared::jinja_env().from_string("J({{ jterm(p('left')) }})"));
  EXPECT_EQ(render(renderer(DUCKDB, fixed_lookup(jinja)), id("C")), "J(\"A\")");

  // A value of the wrong type is a user error, while a missing template, checked next, is an
  // application error. The type is named as Python would name it.
  auto user =
      error_of<UserException>([&] { render(renderer(DUCKDB, fixed_lookup(Value(42))), id("C")); });
  EXPECT_EQ(user.code, "UNSUPPORTED-TEMPLATE-TYPE");
  EXPECT_EQ(user.message, "The SQL template for feature C must be a string, Jinja Template, or "
                          "TemplateCompiled; got int.");
  // The lookup itself is present and it is its answer that is none, so the fixture does not put
  // the default lookup in its place.
  e = error_of([&] { render(renderer(DUCKDB, fixed_lookup(Value())), id("C")); });
  EXPECT_EQ(e.code, "JTERM-CANNOT-FIND-TEMPLATE");
  EXPECT_EQ(e.message, "Can't find template for identifier='C'");
  // The registry's own errors pass through the lookup.
  feature("D", "ZQ_UNREGISTERED");
  EXPECT_EQ(code_of([&] { render(renderer(DUCKDB), id("D")); }),
            "REGISTRY-FUNCTION-CONFIG-NOT-FOUND");
}

TEST_F(JtermTest, TemplatesSeeTheirVocabulary) {
  // Set to a known value so that `registry_version` in the template has a fixed text to compare
  // with.
  shared::set_package_version("9.8.7");
  feature("C", "ZQ_VOCAB", {{"x", id("A")}}, T("BIGINT"));
  // The bars separate the items, so a mismatch can be traced to one helper. `is_list` accepts a
  // list but not a tuple, which gives TrueFalse. `zip` stops at the shorter input, so [1, 2] with
  // ['a'] gives just 1a. `wl` doubles the quote in it's, and `wi` quotes x y because of the space
  // while `wi_clean` leaves x bare.
  const std::string source =
      "{{ identifier }}|{{ function }}|{{ signature }}|{{ registry_version }}|"
      "{{ is_list([1]) }}{{ is_list((1,)) }}|{{ language == LanguageEnum.TRINO }}|"
      "{{ local_features is not none }}|{{ gtf(identifier) }}|{{ gt(identifier) }}|"
      "{{ gto(identifier).name }}|{{ dtn('AbC') }}|{{ wi('x y') }}|{{ wi_clean('x') }}|"
      "{{ wl(\"it's\") }}|"
      "{% for a, b in zip([1, 2], ['a']) %}{{ a }}{{ b }}{% endfor %}|{{ ne(p('x')) }}|"
      "{{ registry_version_row_sql(registry_version) }}";
  Value jterm = renderer(TRINO, fixed_lookup(Value(source)));
  EXPECT_EQ(render(jterm, id("C")),
            "C|ZQ_VOCAB|ZQ_VOCAB(...)|9.8.7|TrueFalse|True|True|BIGINT|BIGINT|BIGINT|abc|"
            "\"x y\"|x|it''s|1a|True|" +
                shared::registry_version_row_sql("9.8.7"));
  // Stage-template names are not function-template names, and the other way round.
  for (const char* name : {"p", "try_jterm", "gtf", "gta", "identifier", "function", "signature",
                           "is_list", "registry_version", "registry_version_row_sql"}) {
    SCOPED_TRACE(name);
    for (const auto& [key, v] :
         stage_template_vocabulary({.local_features = lf_, .language = TRINO}))
      EXPECT_NE(key, name);
  }
  std::vector<std::string> stage_names;
  for (const auto& [key, v] : stage_template_vocabulary({.local_features = lf_, .language = TRINO}))
    stage_names.push_back(key);
  // Comparing whole vectors fixes the order of the names as well as the set, so adding or moving
  // an entry has to be reflected here.
  EXPECT_EQ(stage_names, (std::vector<std::string>{
                             "jterm", "ne", "wi", "wi_clean", "wl", "dtn", "gt", "gto", "gie", "ks",
                             "qtvh", "local_features", "language", "LanguageEnum", "zip"}));
}

// The features one render writes share the helpers of their catalogue and language: each still
// sees its own name, function, parameters and catalogue, whichever features, catalogues and
// languages came before it in the render and whatever it renders in between.
TEST_F(JtermTest, FeaturesOfOneRenderKeepTheirOwnVocabulary) {
  // Prints the feature's own details before rendering its parameter, so a value left over from
  // another feature would show up in the text.
  add_function("ZQ_SEEN", {{LanguageEnum::SQL, "{{ identifier }}:{{ function }}:{{ signature }}:"
                                               "{{ gt(identifier) }}:{{ jterm(p('x')) }}"}});
  feature("C", "ZQ_SEEN", {{"x", id("A")}}, T("BIGINT"));
  feature("D", "ZQ_SEEN", {{"x", id("C")}}, T("VARCHAR"));
  feature("E", "ZQ_CAST", {{"expr", id("A")}}, T("DOUBLE"));
  // This catalogue has its own C, with the same name and function but another type and parameter.
  // A helper that kept the wrong catalogue would print BIGINT and "A" where DATE and 7 belong.
  auto other = std::make_shared<dm::LocalFeatures>();
  feature("A", "INPUT", {}, T("BIGINT"), other);
  feature("C", "ZQ_SEEN", {{"x", bigint(7)}}, T("DATE"), other);
  Value other_jterm = jterm_factory({.local_features = other,
                                     .language = DUCKDB,
                                     .explicit_nodes = names({"A"}),
                                     .get_function_template_func = function_template_lookup(DUCKDB)});
  struct Step {
    Value jterm;
    const char* node;
    JtermCall call;
  };
  // C comes back after other features, another catalogue and another language. D also renders C
  // inside its own template, so helpers are switched in the middle of a render too.
  const std::vector<Step> steps = {
      {renderer(), "C", {}},
      {renderer(), "D", {.force_display_recursively = true}},
      {other_jterm, "C", {}},
      {renderer(TRINO), "C", {}},
      {renderer(), "E", {}},
      {renderer(), "C", {}},
  };
  std::vector<std::string> alone;
  for (const auto& s : steps)
    alone.push_back(render(s.jterm, id(s.node), s.call));
  std::vector<std::string> together;
  {
    // Keeps one render scope open across the steps. Above, each step ran without an enclosing
    // scope, and that result is the reference which sharing must not change.
    const JtermRenderScope scope;
    for (const auto& s : steps)
      together.push_back(render(s.jterm, id(s.node), s.call));
  }
  EXPECT_EQ(together, alone);
  EXPECT_EQ(alone[0], "C:ZQ_SEEN:ZQ_SEEN(...):BIGINT:\"A\"");
  EXPECT_EQ(alone[1], "D:ZQ_SEEN:ZQ_SEEN(...):VARCHAR:C:ZQ_SEEN:ZQ_SEEN(...):BIGINT:\"A\"");
  EXPECT_EQ(alone[2], "C:ZQ_SEEN:ZQ_SEEN(...):DATE:7");
  EXPECT_EQ(alone[4], "CAST(\"A\" AS DOUBLE)");
}

// A template's jterm renders at layer 0 with check_explicit_node true; try_jterm keeps the
// enclosing call's layer and flag.
TEST_F(JtermTest, NestedRenderersAndTryJterm) {
  feature("C", "ZQ_ADD", {{"left", id("A")}, {"right", bigint(1)}});
  feature("O", "ZQ_OPT", {{"x", id("C")}});
  feature("E", "ZQ_OPT", {{"x", Expression::Empty()}});
  feature("J", "ZQ_LABEL", {{"x", id("C")}});
  // C's minimum layer is 1: a column at layer 0, written in place at layer 1.
  Value jterm = jterm_factory({.local_features = lf_,
                               .language = DUCKDB,
                               .explicit_nodes = names({"A"}),
                               .layer_for_feature_min = Value::dict({{Value("C"), Value(1)}}),
                               .get_function_template_func = function_template_lookup(DUCKDB)});
  // J is rendered at layer 1, but the `jterm` in its template starts again at layer 0. C's minimum
  // is 1, so there it is a column.
  EXPECT_EQ(render(jterm, id("J"), {.layer = 1}), "('duck:' || \"C\")");
  // `try_jterm` passes on the layer of the enclosing call. At layer 1 that equals C's minimum and
  // C is written in place; at layer 0, in the next check, it is a column.
  EXPECT_EQ(render(jterm, id("O"), {.layer = 1}), "Some((\"A\" + 1))");
  EXPECT_EQ(render(jterm, id("O"), {.layer = 0}), "Some(\"C\")");
  EXPECT_EQ(render(jterm, id("E")), "None");
  // Array items are rendered with the call's own per-call values.
  auto items = std::make_shared<dm::ArrayExpr>(std::vector<ExprPtr>{id("C"), id("A")});
  EXPECT_EQ(render(jterm, items, {.layer = 1}), "ARRAY[(\"A\" + 1),\"A\"]");
  EXPECT_EQ(render(jterm, items), "ARRAY[\"C\",\"A\"]");
  // The call's wrapper applies to the array's items as well. Z is no feature, yet it is written as
  // a column reference and so is wrapped like C.
  EXPECT_EQ(render(jterm, std::make_shared<dm::ArrayExpr>(std::vector<ExprPtr>{id("C"), id("Z")}),
                   {.identifier_wrapper = Value("F")}),
            "ARRAY[F(\"C\"),F(\"Z\")]");
  // Forced names become explicit names of the nested renderers.
  EXPECT_EQ(render(jterm, id("J"), {.layer = 1, .forced_explicit_nodes = names({"Q"})}),
            "('duck:' || \"C\")");
  // try_jterm lets the failure through: nothing stands in for it.
  feature("F", "ZQ_OPT", {{"x", id("G")}});
  // G has no `right` parameter, which its template asks for. The failure happens two renders down
  // and must reach the caller of F with its own code.
  feature("G", "ZQ_ADD", {{"left", id("A")}});
  EXPECT_EQ(code_of([&] { render(jterm, id("F")); }), "PARAM-NOT-FOUND");
  EXPECT_EQ(_try_jterm(Expression::Empty(), jterm, Value(0), Value(true)), "None");
  EXPECT_EQ(_try_jterm(id("A"), jterm, Value(0), Value(true)), "Some(\"A\")");
}

TEST_F(JtermTest, TransformTemplatesSeeTheInputFields) {
  feature("T", "TRANSFORM_L", {{"from", id("A")}});
  add_function("TRANSFORM_L", {{LanguageEnum::SQL, "{{ jterm(p('f')) }}|{{ gt(p('f')) }}|"
                                                   "{{ 'FIELD' in local_features }}"}});
  Value jterm = renderer(DUCKDB);
  // Without the TRANSFORM stages installed the branch is a coded error naming them.
  auto e = error_of([&] { render(jterm, id("T")); });
  EXPECT_EQ(e.code, "JTERM-STAGE-NOT-AVAILABLE");
  EXPECT_NE(e.message.find("TRANSFORM_L field inference"), std::string::npos);

  // Stands in for the stage that infers a transform's input fields. It checks that it receives the
  // transform's name and the caller's catalogue, and returns the fields in a separate catalogue.
  install_transform_l_local_fields([](std::string_view name, dm::LocalFeatures& lf) {
    EXPECT_EQ(name, "T");
    EXPECT_TRUE(lf.contains("A"));
    auto fields = std::make_shared<dm::LocalFeatures>();
    dm::FeatureFields f;
    f.name = "FIELD";
    f.function = "INPUT_TRANSFORM_L";
    f.feature_type = dm::scalar_type("DOUBLE");
    fields->set("FIELD", std::make_shared<dm::Feature>(std::move(f)));
    return fields;
  });
  // The parameter spells the field Field while the catalogue entry is FIELD. The renderer matches
  // it regardless of case and writes "field", and `gt` finds its type DOUBLE.
  lf_->at("T")->params.set("f", id("Field"));
  // p and the nested jterm see the field; `local_features` is still the caller's catalogue.
  EXPECT_EQ(render(jterm, id("T")), "\"field\"|DOUBLE|False");
  // The inferred fields are visible during the render of T and must not be left behind in the
  // caller's catalogue.
  EXPECT_FALSE(lf_->contains("FIELD"));
}

// ---------------------------------------------------------------------------------------------
// ne, p, gie

TEST_F(JtermTest, EmptinessParametersAndItems) {
  EXPECT_TRUE(ne(*bigint(1)));
  EXPECT_FALSE(ne(*Expression::Empty()));
  // The empty type decides without the node being asked.
  EXPECT_FALSE(ne(*Expression::Literal(Value(1), dm::empty_type())));

  feature("C", "ZQ_ADD", {{"left", id("A")}, {"right", bigint(1)}});
  Value p = p_factory("C", lf_);
  auto e = error_of([&] { p.call({{Value("middle")}, {}}); });
  EXPECT_EQ(e.code, "PARAM-NOT-FOUND");

  Value gie = get_inner_exprs_factory(lf_);
  EXPECT_EQ(gie.call({{ev(Expression::Empty())}, {}}).len(), 0u);
  // A null literal of unknown type counts as no items, just like an empty node, and is not an
  // error.
  EXPECT_EQ(gie.call({{ev(Expression::Literal(Value(), dm::unknown_type()))}, {}}).len(), 0u);
  auto items = dm::make_expr_list({bigint(1), id("A")});
  // An identifier is resolved through the catalogue: when its feature is an ARRAY_CONSTRUCTOR, the
  // items come from its `expressions` parameter. C, built with another function, is refused below.
  feature("ARR", "ARRAY_CONSTRUCTOR", {{"expressions", std::make_shared<dm::ArrayExpr>(items)}});
  Value got = gie.call({{ev(id("ARR"))}, {}});
  // Stops the test when the count is wrong, since the next line indexes the second item.
  ASSERT_EQ(got.len(), 2u);
  // Compares pointers: the helper returns the nodes of the array themselves and not copies of
  // them.
  EXPECT_TRUE(got.items()[1].as_object() == (*items)[1]);
  EXPECT_EQ(code_of([&] { gie.call({{ev(id("C"))}, {}}); }), "GET-INNER-EXPRS-IDENTIFIER-FUNCTION");
}

// ---------------------------------------------------------------------------------------------
// Type helpers

TEST_F(JtermTest, TypeHelpers) {
  feature("R", "ZQ_ADD", {}, dm::row_type({{"n", dm::decimal_type(12, 3)}}));
  feature("D", "ZQ_ADD", {}, dm::decimal_type(12, 3));
  const Value object = Value("object");
  // "object" gives the object helper; every other value the text helper.
  EXPECT_EQ(get_type_factory(DUCKDB, object, lf_).object_as<BoundHelper>()->func()->name(),
            "_get_type_object");
  for (Value other : {Value("str"), Value("OBJECT"), Value("obj"), Value()})
    EXPECT_EQ(get_type_factory(DUCKDB, other, lf_).object_as<BoundHelper>()->func()->name(),
              "_get_type_str");

  // Objects do not depend on the language; names and identifiers agree; each is a fresh copy.
  TypePtr by_name = _get_type_object(Value("D"), *lf_);
  Value gto_trino = get_type_factory(TRINO, object, lf_);
  EXPECT_TRUE(by_name->equals(*dm::type_from_value(gto_trino.call({{ev(id("D"))}, {}}))));
  EXPECT_TRUE(by_name->equals(
      *dm::type_from_value(get_type_factory(BIGQUERY, object, lf_).call({{Value("D")}, {}}))));
  // Changes the width of the returned type from 12 to 3. The catalogue's D must still be
  // DECIMAL(12, 3) afterwards, which shows that the helper gave out a copy.
  by_name->set_field("width", Value(3));
  EXPECT_TRUE(lf_->at("D")->feature_type->equals(*dm::decimal_type(12, 3)));

  // Literals, arrays and rows give their own type, even where a feature of the name exists.
  feature("x", "ZQ_ADD", {}, T("DATE"));
  EXPECT_EQ(_get_type_str(ev(text("x")), true, DUCKDB, *lf_), "VARCHAR");
  EXPECT_EQ(_get_type_str(ev(std::make_shared<dm::ArrayExpr>(std::vector<ExprPtr>{bigint(1)})),
                          true, DUCKDB, *lf_),
            "BIGINT[]");
  struct Case {
    LanguageEnum language;
    bool include_parameters;
    const char* expected;
  };
  for (const Case& c :
       {Case{DUCKDB, true, "DECIMAL(12, 3)"}, Case{DUCKDB, false, "DECIMAL"},
        Case{BIGQUERY, true, "NUMERIC(12, 3)"}, Case{QUELM, true, "DECIMAL(12, 3)"}}) {
    SCOPED_TRACE(c.expected);
    Value gt = get_type_factory(c.language, Value("str"), lf_);
    // The helper has to write a type exactly as the type's own `serialize` does for the same
    // language and the same choice about parameters.
    EXPECT_EQ(gt.call({{Value("D")}, {{"include_parameters", Value(c.include_parameters)}}}).str(),
              dm::decimal_type(12, 3)->serialize(c.language, 0, c.include_parameters));
  }

  auto e =
      error_of<UserException>([&] { _get_type_object(ev(std::make_shared<CallNode>()), *lf_); });
  EXPECT_EQ(e.code, "TYPE-RESOLUTION-NODE-NOT-LITERAL-OR-IDENTIFIER");
  EXPECT_EQ(e.message, "Type resolution only accepts a literal or a feature identifier; got "
                       "expression kind ExpressionTypeEnum.CATALOG.");
  // A value that is no node at all is reported by its Python type name, where a node is reported
  // by its expression kind.
  e = error_of<UserException>([&] { _get_type_object(Value(3), *lf_); });
  EXPECT_EQ(e.message, "Type resolution only accepts a literal or a feature identifier; got "
                       "expression kind int.");
  EXPECT_EQ(code_of([&] { _get_type_object(Value("NOPE"), *lf_); }), "REGISTRY-FEATURE-MISSING");
}

// ---------------------------------------------------------------------------------------------
// ks and qtvh

TEST_F(JtermTest, BindKeysQueryText) {
  // Fixes five of the arguments, so that the checks can vary the date and the language, the two
  // inputs that decide how the literal is escaped.
  auto ks = [](const ExprPtr& date, LanguageEnum language = DUCKDB) {
    return _get_bind_keys_query_wrapped(*text("CUSTOMER"), *bigint(100), *text("ABSOLUTE"),
                                        *text("RANDOM"), *text("ds_update"), *date, language);
  };
  // The whole text is compared, including the line break at the start and the indentation, so a
  // change of layout counts as a change of result.
  EXPECT_EQ(ks(text("2024-01-31")),
            "\n        --  language= <LanguageEnum.DUCKDB: 'DUCKDB'> for entity=CUSTOMER, "
            "quantity=100, quantity_type=ABSOLUTE, selection_type=RANDOM, "
            "date_constraint=ds_update, date=2024-01-31\n"
            "        SELECT order_id FROM test_tarnvale_demo.tutorial1_mdim_orders WHERE "
            "ds_update = '2024-01-31' LIMIT 100\n    ");
  const std::string odd = ks(text("it's\nx\r"));
  // In the comment line, line breaks and carriage returns become spaces; otherwise the rest of the
  // value would leave the `--` comment and be read as SQL. In the literal they are kept and the
  // quote is doubled.
  EXPECT_NE(odd.find("date=it's x \n"), std::string::npos) << odd;
  EXPECT_NE(odd.find("ds_update = 'it''s\nx\r' LIMIT"), std::string::npos) << odd;
  // BigQuery reads backslash escapes in strings: a trailing backslash cannot eat the quote.
  EXPECT_NE(ks(text("x\\"), BIGQUERY).find("ds_update = 'x\\\\' LIMIT"), std::string::npos);

  // The factory takes any catalogue and ignores it.
  Value helper = get_bind_keys_query_factory(TRINO, nullptr);
  EXPECT_EQ(helper
                .call({{ev(text("E")), ev(bigint(5)), ev(text("Q")), ev(text("S")), ev(text("C")),
                        ev(text("2024-01-01"))},
                       {}})
                .str(),
            _get_bind_keys_query_wrapped(*text("E"), *bigint(5), *text("Q"), *text("S"), *text("C"),
                                         *text("2024-01-01"), TRINO));
  EXPECT_EQ(code_of([&] { ks(text("2024-01-01")).size(); }), "");
  // The quantity has to be a number for the LIMIT clause, so the text "many" raises an error
  // instead of being written into the query.
  EXPECT_THROW(_get_bind_keys_query_wrapped(*text("E"), *text("many"), *text("Q"), *text("S"),
                                            *text("C"), *text("d"), DUCKDB),
               value::PyError);
}

TEST_F(JtermTest, NestedQueryHelper) {
  shared::set_output_data_stack("default");
  Value data =
      Value::dict({{Value("default.R"), Value::dict({{Value("query_sql"), Value("SELECT 1")}})},
                   {Value("R2"), Value::dict({{Value("query_sql"), Value("SELECT 2")}})}});
  // The variable keeps the same dictionary, so entries added to `data` further down are visible to
  // the helper without assigning it again.
  shared::cv_output_data.assign(data);
  Value qtvh = query_tv_helper_factory(DUCKDB, SqlEmitter::JINJA);
  // With none as the query, the helper fetches SQL that was compiled earlier. The key joins the
  // current stack and the reference: default and R give "default.R".
  EXPECT_EQ(qtvh.call({{Value(), Value("R")}, {}}).str(), "SELECT 1");
  // The key is the current reference's path: "R2" alone is another compilation's.
  auto e = error_of([&] { qtvh.call({{Value(), Value("R2")}, {}}); });
  EXPECT_EQ(e.code, "REFERENCE-NOT-FOUND");
  EXPECT_EQ(e.message,
            "Reference default.R2 not found in list(response.keys())=['default.R', 'R2']");
  // Adds a level to the stack instead of replacing it, so R is now looked up as "default.inner.R".
  shared::set_output_data_stack("inner");
  data.as_dict().set(Value("default.inner.R"), Value::dict({{Value("query_sql"), Value("S3")}}));
  EXPECT_EQ(qtvh.call({{Value(), Value("R")}, {}}).str(), "S3");
  data.as_dict().set(Value("default.inner.N"), Value::dict());
  // The entry exists but has no `query_sql`, which is a plain KeyError and not the coded error for
  // an unknown reference.
  EXPECT_EQ(code_of([&] { qtvh.call({{Value(), Value("N")}, {}}); }), "KeyError");

  // A text, even an empty one, is a nested compilation.
  e = error_of([&] { qtvh.call({{Value(""), Value("R")}, {}}); });
  EXPECT_EQ(e.code, "JTERM-STAGE-NOT-AVAILABLE");
  std::vector<std::string> seen;
  // The first hook records its arguments and returns a response holding the reference; the second
  // turns that response into SQL. For R the chain ends in "SQL of R".
  install_nested_query_entry_points(
      {.safe_query_tv_helper =
           [&](const std::string& query, LanguageEnum language, SqlEmitter emitter,
               const std::string& debug, const std::string& reference) {
             seen.push_back(query + "|" + std::string(shared::member_name(language)) + "|" +
                            std::string(shared::member_name(emitter)) + "|" + debug + "|" +
                            reference);
             return Value::dict({{Value("reference"), Value(reference)}});
           },
       .get_details_from_response =
           [](const Value& response) {
             return Value::dict({{Value("query_sql"),
                                  Value("SQL of " + response.getitem(Value("reference")).str())}});
           }});
  EXPECT_EQ(qtvh.call({{Value(""), Value("R")}, {}}).str(), "SQL of R");
  // The helper made earlier without the third argument passes "off" as its debug text. With true
  // it passes "trace" when that is the current level, and "debug" when the level is "warning".
  shared::cv_debug_level.assign("trace");
  query_tv_helper_factory(TRINO, SqlEmitter::SQLGLOT, true)
      .call({{Value("SELECT FEATURES x"), Value("Q")}, {}});
  shared::cv_debug_level.assign("warning");
  query_tv_helper_factory(TRINO, SqlEmitter::SQLGLOT, true).call({{Value("q"), Value("Q")}, {}});
  EXPECT_EQ(seen, (std::vector<std::string>{"|DUCKDB|JINJA|off|R",
                                            "SELECT FEATURES x|TRINO|SQLGLOT|trace|Q",
                                            "q|TRINO|SQLGLOT|debug|Q"}));
}

} // namespace
} // namespace tarnvale::translator
