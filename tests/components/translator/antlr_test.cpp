// The feature-details pipeline on parsed statements, the loading of user-defined functions for a
// request and the catalogue operations, with persisted features read through a SQLite registry.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <stdlib.h>

#include <filesystem>

#include "antlr_test_support.h"
#include "components/registry/features.h"
#include "components/registry/sqlite_registry.h"
#include "components/translator/antlr.h"
#include "datamodel/functions/registry.h"
#include "shared/context_vars.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {
namespace {

using antlr_testing::AntlrTest;
using antlr_testing::expect_error;
using antlr_testing::list;
using antlr_testing::rec;
using antlr_testing::texts;
using datamodel::Expression;
using datamodel::FeatureFields;
using shared::ApplicationException;
using shared::QuelmActionType;
using shared::UserException;
using value::Value;

class PipelineTest : public AntlrTest {
protected:
  // Runs the pipeline with empty request-wide properties. skip leaves out the resolving of
  // absolute names, so the records carry no feature_absolute_name and no namespace_resolution_log
  // is recorded. actions is a non-const reference because the pipeline fills in its
  // unrecognized_comments.
  GetFeatureDetailsFromAntlrActionsOutput details(parser::AntlrActions& actions, bool skip = true) {
    return get_feature_details_from_antlr_actions(actions, Value::dict(), skip);
  }
};

TEST_F(PipelineTest, LiteralsAndRenamesOfASelectBecomeFeatures) {
  parser::AntlrActions actions = parse("SELECT INT '5' AS a, x AS y, z");
  const auto out = details(actions);
  const auto& lf = *out.local_features;
  // Names are folded to upper case, and z is absent because a bare reference without a name of its
  // own defines nothing.
  ASSERT_EQ(lf.keys(), (std::vector<std::string>{"A", "Y"}));

  const FeaturePtr a = lf.get("A");
  EXPECT_EQ(a->function, "VALUE");
  const auto value = a->param("value");
  ASSERT_TRUE(value->is_literal());
  EXPECT_EQ(value->get_value(), Value(5));
  EXPECT_EQ(value->stylistic_details, rec({{"literal_text", Value("INT '5'")}}));
  EXPECT_EQ(a->query_clause, shared::QueryClauseEnum::SELECT);
  EXPECT_EQ(a->stylistic_form, shared::StylisticFormEnum::LITERAL);
  // Columns count from zero, so column 18 is the a after AS, not the literal, which starts at
  // column 7. Start and stop agree because the name is one character long.
  EXPECT_EQ(a->meta.getitem(Value("position_info")),
            Value::tuple({Value(1), Value(18), Value(1), Value(18)}));

  const FeaturePtr y = lf.get("Y");
  EXPECT_EQ(y->function, "ALIAS");
  EXPECT_EQ(y->param("feature")->get_value_str(), "X");

  // Every parse feature is named; what an AS clause names carries its name.
  std::vector<std::string> names;
  for (const Value& n : out.ids_to_feature_names.as_dict().values())
    names.push_back(n.as_str());
  // The five records are the literal and its name, x and its name, and z. The reference x is
  // called Y after its AS clause, not X.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "A", "Y", "Y", "Z"}));
  EXPECT_EQ(out.ids_to_exprs.len(), 5u);

  // The collected features are copies carrying the statement facts.
  EXPECT_EQ(out.antlr_features.len(), 5u);
  for (const Value& f : out.antlr_features.items()) {
    EXPECT_TRUE(f.contains(Value("to_select")));
    EXPECT_FALSE(f.contains(Value("feature_absolute_name")));
  }
  const Value recorded = output("get_feature_details_from_antlr_actions");
  ASSERT_TRUE(recorded.is_dict());
  EXPECT_EQ(recorded.as_dict().keys(),
            (std::vector<Value>{Value("antlr_features"), Value("ids_to_feature_names"),
                                Value("ids_to_exprs"), Value("local_features")}));
  EXPECT_TRUE(output("local_feature_definition_dicts").is_dict());
  EXPECT_TRUE(output("namespace_resolution_log").is_none());
}

TEST_F(PipelineTest, CommentsReachTheFeaturesTheyArePrintedWith) {
  // The order of the text alone does not settle where a comment goes: trail a stands behind the
  // comma, in front of x, yet belongs to A, while the comment on y stands before its comma.
  parser::AntlrActions actions = parse("SELECT\n"
                                       "  -- lead a\n"
                                       "  1 AS a, -- trail a\n"
                                       "  x AS y /* after y */,\n"
                                       "  z");
  const auto out = details(actions);
  const Value a = out.local_features->get("A")->meta;
  EXPECT_EQ(a.getitem(Value("leading_comments")), texts({"-- lead a"}));
  EXPECT_EQ(a.getitem(Value("trailing_comments")), texts({"-- trail a"}));
  EXPECT_EQ(out.local_features->get("Y")->meta.getitem(Value("trailing_comments")),
            texts({"/* after y */"}));
  // Set and empty means that all the comments found a feature. That differs from unset, which is
  // what remains when the actions bring no comment attachments.
  ASSERT_TRUE(actions.unrecognized_comments);
  EXPECT_EQ(*actions.unrecognized_comments, Value::list());
}

// A select item's COMMENT string is the description of the feature it defines (a call, a literal,
// an alias), read as text: a doubled quote is one quote.
TEST_F(PipelineTest, AnItemsCommentStringIsTheDescriptionOfItsFeature) {
  parser::AntlrActions actions =
      parse("SELECT a := x + 1 COMMENT 'it''s', b := 2 COMMENT 'lit', c := x COMMENT 'alias', d "
            ":= x - 1");
  const auto out = details(actions);
  const auto& lf = *out.local_features;
  EXPECT_EQ(lf.get("A")->description, "it's");
  EXPECT_EQ(lf.get("B")->description, "lit");
  EXPECT_EQ(lf.get("C")->description, "alias");
  EXPECT_EQ(lf.get("D")->description, std::nullopt);
}

// The records of a statement share its properties; each feature made from them has its own, so
// that a property a later step sets on one feature reaches no other feature and no record.
TEST_F(PipelineTest, EachFeatureKeepsPropertiesOfItsOwn) {
  parser::AntlrActions actions = parse("SELECT INT '5' AS a, x AS y, x + 1 AS z");
  const auto out = details(actions);
  const Value expected =
      rec({{"mode_overwrite", Value("OR_REPLACE")}, {"mode_temporary", Value("TEMPORARY")}});
  const auto& lf = *out.local_features;
  // Catalogue order is not select order: the call Z comes ahead of the literal A and the alias Y.
  ASSERT_EQ(lf.keys(), (std::vector<std::string>{"Z", "A", "Y"}));
  for (const std::string& name : lf.keys())
    EXPECT_EQ(lf.get(name)->properties, expected) << name;
  // Changed through A alone, after the first comparison. If A shared its dictionary with another
  // feature or with the records, is_impure would show up in the comparisons below.
  lf.get("A")->properties.as_dict().set(Value("is_impure"), Value(true));
  for (const char* name : {"Y", "Z"})
    EXPECT_EQ(lf.get(name)->properties, expected) << name;
  for (const Value& f : out.antlr_features.items())
    EXPECT_EQ(f.getitem(Value("properties")), expected);
}

TEST_F(PipelineTest, StatementsThatDefineNothingGiveAnEmptyCatalogue) {
  // An action made by hand, with neither features nor comments. The results must be empty
  // containers, not nulls, and the step's output is recorded all the same.
  parser::AntlrActions actions({parser::AntlrAction(
      rec({{"action_type", shared::to_value(QuelmActionType::SHOW_ENTITIES)}}))});
  const auto out = details(actions);
  EXPECT_EQ(out.antlr_features, Value::list());
  EXPECT_EQ(out.local_features->size(), 0u);
  // Without comment attachments the unrecognised comments are left as they were.
  EXPECT_FALSE(actions.unrecognized_comments);
  EXPECT_TRUE(output("get_feature_details_from_antlr_actions").is_dict());
}

TEST_F(PipelineTest, AFeatureDefinedTwiceFailsEvenWithoutNameResolution) {
  // total and Total are one name once folded to upper case, so they clash although they are spelt
  // differently.
  parser::AntlrActions actions = parse("SELECT 1 AS total, 2 AS Total");
  auto e = expect_error<UserException>([&] { details(actions); }, "DUPLICATE-FEATURE-DEFINITION");
  EXPECT_EQ(e.message, "Each feature name may be defined only once in the same multistatement; "
                       "duplicate 'TOTAL'.");
  // At the repeated name, the second one.
  ASSERT_TRUE(e.location);
  ASSERT_EQ(e.location->size(), 1u);
  EXPECT_EQ(e.location->front().line, 1);
  // Counted from zero, the first total starts at column 12 and the second at column 24, so the
  // number shows which of them is reported.
  EXPECT_EQ(e.location->front().column, 24);
}

TEST_F(PipelineTest, TheForCheckRunsBeforeTheDuplicateCheck) {
  // Both records define X, which alone would be a duplicate, and the second also stands in __FOR__
  // without a binding function. The input breaks two rules at once, so the error code tells which
  // check comes first.
  auto define = [](const char* id, const char* ns) {
    return rec({{"feature_name", Value(id)},
                {"function", Value("FEATURE_IDENTIFIER")},
                {"as_name", Value(true)},
                {"context", Value("AS_NAME")},
                {"namespace", Value(ns)},
                {"feature_used", Value("X")},
                {"expression", Value("ID_NONE0000")}});
  };
  parser::AntlrActions actions({parser::AntlrAction(rec(
      {{"action_type", shared::to_value(QuelmActionType::CREATE_FEATURES)},
       {"features", list({define("ID_A0000000", "MAIN"), define("ID_B0000000", "__FOR__")})}}))});
  expect_error<UserException>([&] { details(actions); }, "FOR-NON-BIND-FUNCTION_2");
}

// ---------------------------------------------------------------------------------------------
// Representative statements, with absolute names resolved

class StatementTest : public PipelineTest {
protected:
  // positions names the parameters in call order, which is how x + 2 is read back as left X and
  // right 2. A function that is not registered is not known to the pipeline: SUMM, tested below,
  // comes out as POTENTIAL-MACRO-OR-UDF.
  void SetUp() override {
    PipelineTest::SetUp();
    add_function({.name = "ADD", .positions = {"left", "right"}});
    add_function({.name = "INPUT", .positions = {"type"}});
    add_function({.name = "BIND_VALUE", .positions = {"value", "features", "nested"}});
    add_function(
        {.name = "SUM", .positions = {"expr"}, .category = shared::FunctionCategoryEnum::GROUP_BY});
  }
  // Maps feature_used to the absolute name, for the records that have one. Where several records
  // use the same text the last one wins, so this suits statements in which equal texts resolve
  // alike.
  static Value absolute_names(const GetFeatureDetailsFromAntlrActionsOutput& out) {
    Value names = Value::dict();
    for (const Value& f : out.antlr_features.items())
      if (const Value* n = f.as_dict().find("feature_absolute_name"))
        names.as_dict().set(f.as_dict().get(Value("feature_used")), *n);
    return names;
  }
};

TEST_F(StatementTest, WithFeaturesBindingsAndAliasesOfOneSelect) {
  // x occurs in three roles: defined as an INPUT in WITH, aliased in the select list and bound in
  // FOR. The binding does not take the key X, where the input stands; it goes in under a generated
  // name and keeps X in its features parameter.
  parser::AntlrActions actions =
      parse("WITH x := INPUT(BIGINT), y := x + 2 SELECT y, x AS z FOR x := BIND_VALUE(1)");
  const auto out = details(actions, false);
  const auto& lf = *out.local_features;
  const auto keys = lf.keys();
  // Fatal on purpose: the iterator range and the fixed indexes below would read past the end of a
  // shorter list.
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 2),
            (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(keys[3], "Z");

  const FeaturePtr x = lf.get("X");
  EXPECT_EQ(x->function, "INPUT");
  EXPECT_EQ(x->param("type")->get_value_type()->serialize(shared::LanguageEnum::QUELM), "BIGINT");
  EXPECT_EQ(x->query_clause, shared::QueryClauseEnum::WITH);

  const FeaturePtr y = lf.get("Y");
  EXPECT_EQ(y->function, "ADD");
  EXPECT_EQ(y->param("left")->get_value_str(), "X");
  EXPECT_EQ(y->param("right")->get_value(), Value(2));

  const FeaturePtr binding = lf.get(keys[2]);
  EXPECT_TRUE(keys[2].starts_with("UNNAMED_")) << keys[2];
  EXPECT_EQ(binding->function, "BIND_VALUE");
  EXPECT_EQ(binding->query_clause, shared::QueryClauseEnum::FOR);
  EXPECT_EQ(binding->param("features")->get_inner_values(&lf), Value::list({Value("X")}));
  EXPECT_EQ(binding->param("value")->get_value(), Value(1));

  EXPECT_EQ(lf.get("Z")->function, "ALIAS");
  EXPECT_EQ(lf.get("Z")->param("feature")->get_value_str(), "X");

  // Local features keep their bare names.
  const Value names = absolute_names(out);
  EXPECT_EQ(names.getitem(Value("X")), Value("X"));
  EXPECT_EQ(names.getitem(Value("Z")), Value("Z"));
  const Value log = output("namespace_resolution_log");
  ASSERT_TRUE(log.is_dict());
  EXPECT_EQ(
      log.as_dict().keys(),
      (std::vector<Value>{Value("timestamp"), Value("namespace_context"), Value("input_features"),
                          Value("resolved_features"), Value("antlr_mapping"), Value("summary")}));
  long long identifiers = 0;
  for (const Value& f : out.antlr_features.items())
    if (f.getitem(Value("function")) == Value("FEATURE_IDENTIFIER"))
      ++identifiers;
  EXPECT_EQ(log.getitem(Value("summary")),
            rec({{"total_antlr_features",
                  Value(static_cast<long long>(out.antlr_features.items().size()))},
                 {"feature_identifiers", Value(identifiers)},
                 {"resolved_count", Value(4)},
                 {"antlr_mappings", Value(identifiers)}}));
}

TEST_F(StatementTest, ABindingDefinedTwiceIsRefused) {
  parser::AntlrActions actions =
      parse("WITH x := INPUT(BIGINT) SELECT x FOR x := BIND_VALUE(1), x := BIND_VALUE(2)");
  auto e =
      expect_error<UserException>([&] { details(actions, false); }, "DUPLICATE-BINDING-DEFINITION");
  EXPECT_EQ(e.message, "Feature binding 'X' is defined multiple times in the statement.");
}

TEST_F(StatementTest, FeaturesCreatedInANamespaceTakeItsName) {
  parser::AntlrActions actions = parse("CREATE FEATURES IN TV.SALES AS SELECT a + 1 AS total");
  const auto out = details(actions, false);
  EXPECT_EQ(out.local_features->keys(), (std::vector<std::string>{"TV.SALES.TOTAL"}));
  const FeaturePtr total = out.local_features->get("TV.SALES.TOTAL");
  EXPECT_EQ(total->function, "ADD");
  // The statement does not define a, yet the operand is qualified too: an unqualified name takes
  // the namespace the features are created in.
  EXPECT_EQ(total->param("left")->get_value_str(), "TV.SALES.A");
  // A CREATE FEATURES statement selects nothing.
  for (const Value& f : out.antlr_features.items())
    EXPECT_EQ(f.getitem(Value("to_select")), Value(false));
}

TEST_F(StatementTest, AnAliasedUseReachesTheResolver) {
  parser::AntlrActions actions = parse("USE TV.A AS _A; SELECT _A.x");
  // The request pipeline hands the properties of its USE statements on as request-wide ones.
  const Value used = actions.actions.front().get("properties");
  const auto out = get_feature_details_from_antlr_actions(actions, used, false);
  EXPECT_EQ(absolute_names(out).getitem(Value("_A.X")), Value("TV.A.X"));
  const Value context = output("namespace_resolution_log")
                            .getitem(Value("namespace_context"))
                            .getitem(Value("ns_use"));
  EXPECT_EQ(context, Value::list({Value::tuple({Value("TV.A"), Value("_A")})}));
  // Built again from the records alone, without the actions or the request properties. The mapping
  // is asked by alias, the reverse of the pair above: _A gives TV.A.
  EXPECT_EQ(namespace_context_from_antlr_features(out.antlr_features).get_alias_mapping().get("_A"),
            std::optional<std::string>("TV.A"));
}

TEST_F(StatementTest, NamespaceErrorsOfTheResolverPassThrough) {
  struct Case {
    Value used;
    const char* code;
    const char* message;
  };
  // The first namespace is folded to upper case before it is reported, hence SALES in the message.
  // In the second case namespace_used and namespace_in each count as a namespace without an alias,
  // so TV.A and TV.B make two.
  const Case cases[] = {
      {rec({{"namespace_used", Value("sales")}}), "INVALID-NAMESPACE-NAME",
       "Namespace names must start with 'TV.'; got 'SALES'."},
      {rec({{"namespace_used", Value("TV.A")}, {"namespace_in", Value("TV.B")}}),
       "MULTIPLE-UNNAMED-NAMESPACES",
       "A multistatement may have at most one namespace without an alias; got 2: TV.A, TV.B."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    parser::AntlrActions actions = parse("SELECT x AS y");
    auto e = expect_error<UserException>(
        [&] { get_feature_details_from_antlr_actions(actions, c.used, false); }, c.code);
    EXPECT_EQ(e.message, c.message);
  }
  // No USE statement introduces _B. Resolution has to be switched on here, because the alias is
  // looked up while absolute names are resolved.
  parser::AntlrActions unknown_alias = parse("SELECT _B.x");
  expect_error<UserException>([&] { details(unknown_alias, false); }, "ALIAS-NOT-FOUND");
}

TEST_F(StatementTest, AMisspeltFunctionIsReportedWhereItIsCalledWithSuggestions) {
  parser::AntlrActions actions = parse("SELECT\n  SUMM(a) AS s");
  // An unknown function is no error at this stage, as it may still turn out to be a macro or a
  // UDF. The pipeline marks it and goes on; the failure comes when registry::get_feature is asked
  // for SUMM with these local features.
  const auto out = details(actions, false);
  const FeaturePtr s = out.local_features->get("S");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->function, "POTENTIAL-MACRO-OR-UDF");
  auto e = expect_error<UserException>([&] { registry::get_feature("SUMM", *out.local_features); },
                                       "REGISTRY-FUNCTION-NOT-FOUND");
  EXPECT_NE(e.message.find("SUM"), std::string::npos) << e.message;
  ASSERT_TRUE(e.location);
  ASSERT_EQ(e.location->size(), 1u);
  EXPECT_EQ(e.location->front().line, 2);
}

// ---------------------------------------------------------------------------------------------
// User-defined functions and catalogue operations over the registry store

class TempDir {
public:
  // mkdtemp writes the chosen name over the six X characters, which is why pattern is a modifiable
  // string and path_ is taken from it afterwards. On failure the constructor throws, so the
  // destructor does not run.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tv-antlr-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("cannot create a temporary directory");
    path_ = pattern;
  }
  // Uses the error_code form so that a directory that cannot be removed raises no exception; one
  // leaving a destructor would end the program.
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Gives each test its own database file in a fresh directory, holding one UDF, one MACRO and two
// ordinary features, and puts a recording stub in place of the UDF builder, so a test can tell
// which functions were built and in what order.
class RegistryTest : public AntlrTest {
protected:
  void SetUp() override {
    AntlrTest::SetUp();
    store_ = std::make_shared<registry::SQLiteRegistryStore>(dir_.path() / "registry.db",
                                                             registry::EngineOptions{200});
    LocalFeatures batch;
    int n = 0;
    for (const auto& [name, function] :
         std::vector<std::pair<std::string, std::string>>{{"TV.LIB.MY_UDF", "UDF"},
                                                          {"TV.LIB.MY_MACRO", "MACRO"},
                                                          {"TV.LIB.PLAIN", "ADD"},
                                                          {"TV.SALES.TOTAL", "ADD"}}) {
      // n is raised before it is formatted and padded to twelve digits, so the first id ends in
      // 000000000001 and the fourth in 000000000004, which keeps the ids distinct.
      FeatureFields f{.id = fmt::format("00000000-0000-0000-0000-{:012}", ++n),
                      .name = name,
                      .function = function,
                      .properties = rec({{"mode_temporary", Value("PERSISTENT")},
                                         {"mode_overwrite", Value("NORMAL")}}),
                      .feature_type = datamodel::scalar_type("BIGINT")};
      f.params.set("value", Expression::LiteralBigint(1));
      f.dependencies = datamodel::OrderedMap<std::int64_t>();
      batch.set(name, datamodel::create_feature_or_raise(std::move(f)));
    }
    store_->persist_features(batch);
    store_->commit();
    // Cleared after the commit so that later lookups have to read the features back from the
    // database instead of getting the objects just persisted.
    store_->_clear_feature_cache();
    // load_functions_in_local_function_registry takes no store argument; the store reaches it
    // through this context variable. What set returns is not needed, and the cast says that it is
    // dropped on purpose.
    static_cast<void>(
        shared::cv_registry_store.set(Value(std::static_pointer_cast<value::Object>(store_))));
    // The stub notes each name and returns a configuration that holds nothing but that name. It
    // captures this, while the builders are set on the class and not on an object, so TearDown has
    // to clear them before the fixture goes away.
    datamodel::LocalFunctionRegistry::set_udf_builders(
        [this](std::string_view name, const LocalFeatures&) {
          built_.emplace_back(name);
          return datamodel::FunctionConfig{.name = std::string(name)};
        },
        nullptr);
  }
  void TearDown() override {
    datamodel::LocalFunctionRegistry::set_udf_builders(nullptr, nullptr);
    store_.reset();
    AntlrTest::TearDown();
  }

  // Declared before store_, so on destruction the fixture's pointer to the store goes first and
  // the directory is removed after it.
  TempDir dir_;
  std::shared_ptr<registry::SQLiteRegistryStore> store_;
  std::vector<std::string> built_;
};

FeaturePtr local(const std::string& name, const std::string& function) {
  return datamodel::create_feature_or_raise(FeatureFields{.name = name, .function = function});
}

TEST_F(RegistryTest, UserDefinedFunctionsAreLoadedFromTheRequestAndTheRegistry) {
  add_function({.name = "ADD", .positions = {"left", "right"}, .aliases = {"PLUS"}});
  LocalFeatures lf;
  lf.set("local_udf", local("local_udf", "UDF"));
  // Token kinds, the call-site marker, functions and their aliases need no loading; a UDF once
  // loaded is a function of the request.
  load_functions_in_local_function_registry({"FEATURE_IDENTIFIER", "POTENTIAL-MACRO-OR-UDF", "ADD",
                                             "PLUS", "local_udf", "TV.LIB.MY_UDF", "local_udf"},
                                            lf);
  // local_udf comes from lf and TV.LIB.MY_UDF from the store, built in the order asked for.
  // local_udf is listed twice but built once, as it is already registered when it comes up again.
  EXPECT_EQ(built_, (std::vector<std::string>{"local_udf", "TV.LIB.MY_UDF"}));
  EXPECT_TRUE(is_function_registered_or_alias("TV.LIB.MY_UDF"));
  load_functions_in_local_function_registry({}, lf);

  // A name that is a function and a UDF feature is the function.
  lf.set("ADD", local("ADD", "UDF"));
  built_.clear();
  load_functions_in_local_function_registry({"ADD"}, lf);
  EXPECT_TRUE(built_.empty());
}

TEST_F(RegistryTest, NamesThatAreNoUserDefinedFunctionFail) {
  LocalFeatures lf;
  lf.set("local_macro", local("local_macro", "MACRO"));
  struct Case {
    const char* name;
    const char* code;
    const char* message;
  };
  // The lookup fails in four ways: the name is found nowhere, it is a macro in the store, it is a
  // macro of the request, or it is a feature of another kind. A macro gives the same error from
  // either place.
  const Case cases[] = {
      {"NO_SUCH_FN", "PARSER-FUNCTION-NOT-REGISTERED",
       "Function NO_SUCH_FN is not found in the registry. Check the spelling or register the "
       "feature as a UDF or a MACRO."},
      {"TV.LIB.MY_MACRO", "MACRO-NOT-SUPPORTED",
       "Calling MACRO 'TV.LIB.MY_MACRO' as a function is not supported yet."},
      {"local_macro", "MACRO-NOT-SUPPORTED",
       "Calling MACRO 'local_macro' as a function is not supported yet."},
      {"TV.LIB.PLAIN", "FUNCTION-NOT-CALLABLE",
       "Only UDF or MACRO features are callable; 'TV.LIB.PLAIN' is neither."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = expect_error<UserException>(
        [&] {
          // Names are handled in order, so MY_UDF goes through before c.name fails. It is built in
          // the first round; in the later ones it is already registered.
          load_functions_in_local_function_registry({"TV.LIB.MY_UDF", c.name}, lf);
        },
        c.code);
    EXPECT_EQ(e.message, c.message);
  }
  // The UDF before the failing name stays registered.
  EXPECT_TRUE(is_function_registered_or_alias("TV.LIB.MY_UDF"));
  // A null name is reported as an ApplicationException, unlike the UserException for a wrong name
  // in a statement. The message writes the list with quoted names and None for the null.
  auto a = expect_error<ApplicationException>(
      [&] {
        load_functions_in_local_function_registry({"FEATURE_LITERAL", std::nullopt}, lf);
      },
      "FEATURE-CANNOT-BE-NONE");
  EXPECT_EQ(a.message, "Function cannot be None in functions=['FEATURE_LITERAL', None]");
}

TEST_F(RegistryTest, TheCatalogueLoadsPersistedFeaturesAndTheFunctionsItsFeaturesCall) {
  install_feature_details_operations();
  LocalFeatures lf;
  const FeaturePtr mine = local("TV.LIB.PLAIN", "VALUE");
  lf.set("TV.LIB.PLAIN", mine);
  // TV.SALES.TOTAL is read from the store. TV.LIB.PLAIN is already in lf and is not replaced by
  // the stored feature of that name, which is an ADD. The generated name and TV.NOT.THERE are
  // passed over without an error.
  lf.load_features({"TV.SALES.TOTAL", "TV.LIB.PLAIN", "UNNAMED_FEATURE_ABCDEF", "TV.NOT.THERE"});
  EXPECT_EQ(lf.keys(), (std::vector<std::string>{"TV.LIB.PLAIN", "TV.SALES.TOTAL"}));
  EXPECT_EQ(lf.get("TV.LIB.PLAIN"), mine);
  EXPECT_EQ(lf.get("TV.SALES.TOTAL")->function, "ADD");

  // Needed because features in the catalogue call these: TV.SALES.TOTAL calls ADD and the local
  // TV.LIB.PLAIN calls VALUE. Left unregistered, either name would be looked up as a user-defined
  // function and fail.
  add_function({.name = "ADD", .positions = {"left", "right"}});
  add_function({.name = "VALUE", .positions = {"value"}});
  lf.set("caller", local("caller", "TV.LIB.MY_UDF"));
  lf.set("again", local("again", "TV.LIB.MY_UDF"));
  lf.load_functions_in_local_function_registry();
  // Two features call the same UDF, and it is built a single time.
  EXPECT_EQ(built_, (std::vector<std::string>{"TV.LIB.MY_UDF"}));
  EXPECT_TRUE(is_function_registered_or_alias("TV.LIB.MY_UDF"));
}

} // namespace
} // namespace tarnvale::translator
