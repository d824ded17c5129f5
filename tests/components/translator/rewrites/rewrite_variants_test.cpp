// The text form of expressions and the variant DAG's stages on their own: node names, the
// traversal of contexts, the node wiring and the merging of equal formulas.
#include "components/translator/rewrites/rewrite_variants.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "components/translator/translator_test_support.h"
#include "datamodel/types/Type.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"
#include "shared/utils.h"

namespace tarnvale::translator {
namespace {

namespace dm = tarnvale::datamodel;
using dm::Expression;
using testing_support::catalogue;
using testing_support::feature;

class VariantSerialization : public testing_support::RequestTest {};

TEST_F(VariantSerialization, WritesFourFormsAndReadsWrittenTextsBackToTheirObjects) {
  LocalFeatures lf = catalogue({});
  EXPECT_EQ(hash_str(""), "e3b0c442");
  EXPECT_EQ(hash_str("abc"), shared::sha256_hex("abc").substr(0, 8));

  const ExprPtr five = Expression::LiteralBigint(5);
  const std::string five_text = serialize_expr(five, lf);
  std::string digest = hash_str(value::json_dumps(five->to_json()));
  for (auto& c : digest)
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(five_text, "#" + digest + ":BIGINT_5");
  EXPECT_EQ(deserialize_expr(five_text, lf), five); // the very object
  EXPECT_TRUE(serialize_expr(Expression::LiteralVarchar("a b"), lf).ends_with(":VARCHAR_a b"));
  EXPECT_EQ(serialize_expr(Expression::Empty(), lf), "#EMPTY");

  const ExprPtr price = Expression::Identifier("price");
  EXPECT_EQ(serialize_expr(price, lf), "price");
  const ExprPtr array = std::make_shared<dm::ArrayExpr>(std::vector<ExprPtr>{price, five});
  const std::string array_text = serialize_expr(array, lf);
  EXPECT_EQ(array_text, "[\"price\", \"" + five_text + "\"]");
  EXPECT_EQ(deserialize_expr(array_text, lf), array);
  const ExprPtr nested = std::make_shared<dm::ArrayExpr>(std::vector<ExprPtr>{array});
  EXPECT_EQ(serialize_expr(nested, lf), "[\"[\\\"price\\\", \\\"" + five_text + "\\\"]\"]");

  // Texts never written: identifiers, or an array of them of an undetermined element type.
  const ExprPtr unknown = deserialize_expr("#NEVER:WRITTEN_1", lf);
  EXPECT_TRUE(unknown->is_identifier());
  EXPECT_EQ(unknown->get_value_str(), "#NEVER:WRITTEN_1");
  const ExprPtr read = deserialize_expr("[\"zz_never_written\"]", lf);
  ASSERT_TRUE(read->is_array());
  EXPECT_EQ(read->get_inner_exprs()->at(0)->get_value_str(), "zz_never_written");
  EXPECT_TRUE(deserialize_expr(" []", lf)->is_identifier());

  EXPECT_THROW(serialize_expr(nullptr, lf), shared::ApplicationException);
  const ExprPtr row = std::make_shared<dm::RowExpr>(std::vector<ExprPtr>{five});
  try {
    serialize_expr(row, lf);
    ADD_FAILURE() << "a row serialized";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "SERIALIZATION-TYPE-NOT-SUPPORTED");
  }
}

// No EXTERNAL_ or INLINE_ function is registered in this build, so the parse records such a
// source as a call; the catalogue here holds the feature the source will be.
TEST_F(VariantSerialization, SourcesThatAReplacementWouldChangeAreRefusedBeforeAnyWrite) {
  struct Case {
    const char* function;
    std::vector<std::string> origins;
    const char* blocked; // nullptr: accepted
  };
  const Case cases[] = {
      {"EXTERNAL_COLUMNS", {"N"}, "feature N"},
      {"INLINE_COLUMNS", {"O", "N"}, "features O, N"},
      // The source sits upstream of the replaced feature: it does not change.
      {"EXTERNAL_SQL", {"D"}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    LocalFeatures lf = catalogue({
        feature("N", "INPUT"),
        feature("O", "INPUT"),
        feature("S", c.function, {{"binding_features", Expression::IdentifierList({"N", "O"})}}),
        feature("D", "ALIAS", {{"expr", Expression::Identifier("S")}}),
        feature("V", "VARIANT",
                {{"base", Expression::Identifier("D")},
                 {"origin", Expression::IdentifierList(c.origins)},
                 {"replacement", Expression::IdentifierList(c.origins)}}),
    });
    try {
      _validate_no_external_or_inline_in_path("D", c.origins, lf, "VARIANT on 'D'", "V");
      EXPECT_EQ(c.blocked, nullptr);
    } catch (const shared::UserException& e) {
      ASSERT_NE(c.blocked, nullptr) << e.message;
      EXPECT_EQ(e.code, "VARIANT-EXTERNAL-IN-PATH");
      const bool one = std::string(c.blocked).starts_with("feature ");
      EXPECT_EQ(
          e.message,
          std::string("Cannot use VARIANT on 'D' because S (") + c.function +
              ") depends on the replaced " + c.blocked +
              ". VARIANT and MACRO can only parametrize pure functions \u2014 no EXTERNAL "
              "or INLINE data source can be affected by the replacement. Consider replacing " +
              (one ? "a feature that is" : "features that are") +
              " downstream of S in the dependency chain instead.");
      EXPECT_EQ(e.extensions.getitem(value::Value("feature_name")).str(), "V");
    }
  }
}

// Each context reads back the objects it wrote itself, never another's: the same texts written in
// contexts on eight threads at once each read back to their own thread's object, a text written
// in one context is unknown to the next, and what the catalogues held goes with the contexts.
TEST(VariantSerializationContexts, EachContextReadsBackOnlyItsOwnObjects) {
  LocalFeatures lf;
  const std::size_t before = expr_catalog_size();
  {
    shared::ContextScope scope(std::make_shared<shared::RequestContext>());
    const ExprPtr written = Expression::Identifier("zz_written_here");
    ASSERT_EQ(deserialize_expr(serialize_expr(written, lf), lf), written);
    EXPECT_EQ(expr_catalog_size(), before + 1);
    shared::ContextScope other(std::make_shared<shared::RequestContext>());
    const ExprPtr read = deserialize_expr("zz_written_here", lf);
    EXPECT_NE(read, written);
    EXPECT_EQ(read->get_value_str(), "zz_written_here");
  }
  EXPECT_EQ(expr_catalog_size(), before);

  std::vector<std::thread> threads;
  std::atomic<int> foreign = 0;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      shared::ContextScope scope(std::make_shared<shared::RequestContext>());
      const auto catalogue = expr_catalog_scope();
      for (int i = 0; i < 2000; ++i) {
        const ExprPtr e = Expression::Identifier("zz_shared_" + std::to_string(i % 50));
        if (deserialize_expr(serialize_expr(e, lf), lf) != e)
          ++foreign;
      }
    });
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(foreign.load(), 0);
  EXPECT_EQ(expr_catalog_size(), before);
}

TEST(VariantText, TellsTheFormsApart) {
  struct Case {
    const char* text;
    bool array;
  };
  for (const Case& c :
       {Case{"[]", true}, Case{"[1, 2]", true}, Case{"[\"a\"]", true}, Case{"[", false},
        Case{"[1] x", false}, Case{" [1]", false}, Case{"price", false}, Case{"#EMPTY", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_serialized_array(c.text), c.array);
  }
  EXPECT_EQ(extract_string_from_json_list_of_one("[\"a\"]"), "a");
  for (const char* same : {"[\"a\", \"b\"]", "word", "[nope"})
    EXPECT_EQ(extract_string_from_json_list_of_one(same), same);
  EXPECT_EQ(apply_replacements_to_array("[\"a\", \"#L\", \"b\"]", {{"a", "x"}, {"#L", "y"}}),
            "[\"x\", \"#L\", \"b\"]");
  EXPECT_EQ(apply_replacements_to_array("a", {{"a", "x"}}), "a");
  EXPECT_EQ(get_identifiers_from_array("[1, \"#L\", \"a\", \"b\"]"),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(get_identifiers_from_array("a").empty());
}

TEST(VariantNodeNames, OrderEntriesByKeyAndKeepNamesValid) {
  EXPECT_EQ(create_unique_node_name("score", {}), "score");
  EXPECT_EQ(create_unique_node_name("score", {{"price", "alt_price"}, {"currency", "fx-rate"}}),
            "score__CTX_currency_fx_rate_price_alt_price");
  // A key keeps its text; a literal replacement's blanks and quotes do not reach the name.
  EXPECT_EQ(create_unique_node_name("z", {{"a-b", "#H:VARCHAR_it's x"}}),
            "z__CTX_a-b_#H:VARCHAR_it_s_x");
  EXPECT_TRUE(shared::is_valid_name(create_unique_node_name("z", {{"a", "#H:VARCHAR_it's x"}})));
}

// A catalogue given as name -> (parameters, replacements) for the stages that take callables.
struct Graph {
  std::map<std::string, std::vector<std::string>> params;
  std::map<std::string, Replacements> replacements;
  std::map<std::string, std::string> functions;
  NodeGetParameters get_parameters() const {
    return [this](const std::string& n) {
      auto it = params.find(n);
      return it == params.end() ? std::vector<std::string>{} : it->second;
    };
  }
  NodeGetReplacements get_replacements() const {
    return [this](const std::string& n) {
      auto it = replacements.find(n);
      return it == replacements.end() ? Replacements{} : it->second;
    };
  }
  NodeGetFunction get_function() const {
    return [this](const std::string& n) {
      auto it = functions.find(n);
      return it == functions.end() ? n : it->second;
    };
  }
};

TEST(VariantTraversal, VisitsEachFeatureOncePerContextAndWiresItsParameters) {
  // A = F(B), B = G(C), V = VARIANT(A REPLACING C WITH D); both A and V are selected.
  Graph g;
  g.params = {{"A", {"B"}}, {"B", {"C", "#L"}}, {"V", {"B"}}, {"C", {}}, {"D", {}}};
  g.replacements = {{"V", {{"C", "D"}}}};
  g.functions = {{"A", "F"}, {"V", "F"}, {"B", "G"}, {"C", "INPUT"}, {"D", "INPUT"}};
  const DagTraversal t =
      traverse_dag_with_contexts({"A", "V", "A"}, g.get_parameters(), g.get_replacements());
  std::vector<std::string> names;
  for (const auto& [name, level] : t.dag_nodes)
    names.push_back(name + "@" + std::to_string(level));
  EXPECT_EQ(names, (std::vector<std::string>{"A@0", "V__CTX_C_D@0", "B@1", "B__CTX_C_D@1", "C@2",
                                             "#L@2", "D@2", "#L__CTX_C_D@2"}));
  const DagRecord info =
      node_analysis(t, g.get_parameters(), g.get_function(), g.get_replacements());
  EXPECT_EQ(info.at("V__CTX_C_D").transformed_parameters, (std::vector<std::string>{"B__CTX_C_D"}));
  EXPECT_EQ(info.at("B__CTX_C_D").transformed_parameters,
            (std::vector<std::string>{"D", "#L__CTX_C_D"}));
  EXPECT_EQ(info.at("B").transformed_parameters, (std::vector<std::string>{"C", "#L"}));
  EXPECT_TRUE(info.at("B").replacements->empty());

  const auto expressions = compute_path_expressions_with_contexts(info);
  EXPECT_EQ(expressions.at("A"), "F(G(INPUT(_C_),#L()))");
  EXPECT_EQ(expressions.at("V__CTX_C_D"), "F(G(INPUT(_D_),#L()))");
}

TEST(VariantTraversal, AReplacementIsComputedInItsCallersContext) {
  // M(A + 2) of a macro over A: the argument U = A + 2 reads the plain A, not itself.
  Graph g;
  g.params = {{"X", {"B"}}, {"B", {"A"}}, {"U", {"A", "#2"}}};
  g.replacements = {{"X", {{"A", "U"}}}};
  const DagTraversal t =
      traverse_dag_with_contexts({"X"}, g.get_parameters(), g.get_replacements());
  const DagRecord info =
      node_analysis(t, g.get_parameters(), g.get_function(), g.get_replacements());
  EXPECT_EQ(info.at("B__CTX_A_U").transformed_parameters, (std::vector<std::string>{"U"}));
  EXPECT_EQ(info.at("U").transformed_parameters, (std::vector<std::string>{"A", "#2"}));
}

TEST(VariantTraversal, AVariantsReplacementsAreMadeTogetherAndReadTheOuterOnes) {
  // S swaps the inputs of B = G(X, Y) and passes U = H(Y) for X: U reads the plain Y, not the X
  // that S puts for Y. W = VARIANT(VARIANT(B REPLACING X WITH U) REPLACING Y WITH #7): the inner
  // argument U reads the outer replacement of Y.
  Graph g;
  g.params = {{"S", {"X", "Y"}}, {"W", {"X", "Y"}}, {"U", {"Y"}}};
  g.replacements = {{"S", {{"X", "U"}, {"Y", "X"}}}};
  const std::map<std::string, std::vector<Replacements>> layers = {
      {"S", {{{"X", "U"}, {"Y", "X"}}}}, {"W", {{{"Y", "#7"}}, {{"X", "U"}}}}};
  NodeGetLayers get_layers = [&](const std::string& n) {
    auto it = layers.find(n);
    return it == layers.end() ? std::vector<Replacements>{} : it->second;
  };
  const DagTraversal t =
      traverse_dag_with_contexts({"S", "W"}, g.get_parameters(), g.get_replacements(), get_layers);
  const DagRecord info =
      node_analysis(t, g.get_parameters(), g.get_function(), g.get_replacements(), get_layers);
  EXPECT_EQ(info.at("S__CTX_X_U_Y_X").transformed_parameters, (std::vector<std::string>{"U", "X"}));
  EXPECT_EQ(info.at("U").transformed_parameters, (std::vector<std::string>{"Y"}));
  const std::string w = "W__CTX_X_U__CTX_Y_#7_Y_#7";
  ASSERT_TRUE(info.find(w));
  EXPECT_EQ(info.at(w).transformed_parameters, (std::vector<std::string>{"U__CTX_Y_#7", "#7"}));
  EXPECT_EQ(info.at("U__CTX_Y_#7").transformed_parameters, (std::vector<std::string>{"#7"}));
}

TEST(VariantTraversal, AParameterNamingAVariantTakesTheCopyItsOwnPathReached) {
  // W names the VARIANT V plainly, P under its own replacement E -> F: V has two copies, and each
  // reader takes the one the traversal made on its way down (the other covers its context too).
  // So does an array element. A replacement by V is V as R's caller reads it, not under R's own
  // replacement of E, and the name of R's node says so.
  Graph g;
  g.params = {{"W", {"V", "[\"V\"]"}}, {"P", {"V", "[\"V\"]"}}, {"V", {"C"}}, {"R", {"X"}}};
  g.replacements = {{"V", {{"C", "D"}}}, {"P", {{"E", "F"}}}, {"R", {{"X", "V"}, {"E", "F"}}}};
  const DagTraversal t =
      traverse_dag_with_contexts({"W", "P", "R"}, g.get_parameters(), g.get_replacements());
  const DagRecord info =
      node_analysis(t, g.get_parameters(), g.get_function(), g.get_replacements());
  EXPECT_EQ(info.at("W").transformed_parameters,
            (std::vector<std::string>{"V__CTX_C_D", "[\"V__CTX_C_D\"]"}));
  EXPECT_EQ(info.at("P__CTX_E_F").transformed_parameters,
            (std::vector<std::string>{"V__CTX_C_D_E_F", "[\"V__CTX_C_D_E_F\"]"}));
  EXPECT_EQ(info.at("R__CTX_E_F_X_V__CTX_C_D").transformed_parameters,
            (std::vector<std::string>{"V__CTX_C_D"}));
  EXPECT_TRUE(t.node_contexts.find("V__CTX_C_D"));
}

TEST(VariantTraversal, AmbiguousChoicesAreCodedErrors) {
  // A traversal that never reached V from W: of the two copies of V, none is W's.
  Graph g;
  g.params = {{"W", {"V"}}, {"V", {"C"}}};
  g.replacements = {{"V", {{"C", "D"}}}};
  DagTraversal t;
  t.dag_nodes = {{"W", 0}, {"V__CTX_C_D_E_F", 1}, {"V__CTX_C_D_G_H", 1}};
  t.node_contexts.set("W", {});
  t.node_contexts.set("V__CTX_C_D_E_F", {{"C", "D"}, {"E", "F"}});
  t.node_contexts.set("V__CTX_C_D_G_H", {{"C", "D"}, {"G", "H"}});
  try {
    node_analysis(t, g.get_parameters(), g.get_function(), g.get_replacements());
    ADD_FAILURE() << "no error";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "VARIANT-AMBIGUOUS-A1");
    EXPECT_EQ(e.message, "Case A1: Too many or not enough choice: ['V__CTX_C_D_E_F', "
                         "'V__CTX_C_D_G_H']");
  }
}

TEST(VariantDeclutter, MergesNodesThatComputeTheSameFormula) {
  auto node = [](std::string base, std::vector<std::string> transformed) {
    DagNode n;
    n.original_name = std::move(base);
    n.function = "F";
    n.original_parameters = transformed;
    n.transformed_parameters = std::move(transformed);
    return n;
  };
  DagRecord info;
  info.set("X", node("X", {"A"}));
  info.set("X__CTX_c_d", node("X", {"A__CTX_c_d"}));
  info.set("Y__CTX_c_d", node("Y", {"[\"X__CTX_c_d\", \"#L\"]"}));
  info.set("Z__CTX_c_1", node("Z", {}));
  info.set("Z__CTX_c_2", node("Z", {}));
  dm::OrderedMap<std::string> expressions;
  expressions.set("X", "F(INPUT(_A_))");
  expressions.set("X__CTX_c_d", "F(INPUT(_A_))"); // X does not depend on c
  expressions.set("Y__CTX_c_d", "G(ARRAY(F(INPUT(_A_)),#L()))");
  expressions.set("Z__CTX_c_1", "Z(1)");
  expressions.set("Z__CTX_c_2", "Z(2)");
  const auto [enhanced, decluttered] = enhance_and_declutter_dag(info, expressions);
  EXPECT_EQ(enhanced.size(), 5u);
  EXPECT_EQ(*enhanced.at("X").hash, hash_str("F(INPUT(_A_))"));
  EXPECT_EQ(decluttered.keys(), (std::vector<std::string>{"X", "Y", "Z__CTX_c_1", "Z__CTX_c_2"}));
  EXPECT_EQ(*decluttered.at("X").equivalent_nodes, (std::vector<std::string>{"X__CTX_c_d"}));
  EXPECT_EQ(decluttered.at("Y").transformed_parameters,
            (std::vector<std::string>{"[\"X\", \"#L\"]"}));
  EXPECT_FALSE(decluttered.at("Z__CTX_c_1").equivalent_nodes);

  // B's copy under a context computes what VB does: the merged pair must not take the name B,
  // which the plain B (another formula) holds.
  DagRecord shared_name;
  shared_name.set("B", node("B", {"A"}));
  shared_name.set("VB__CTX_a_5", node("VB", {"#5"}));
  shared_name.set("B__CTX_a_5", node("B", {"#5"}));
  dm::OrderedMap<std::string> formulas;
  formulas.set("B", "F(INPUT(_A_))");
  formulas.set("VB__CTX_a_5", "F(#5())");
  formulas.set("B__CTX_a_5", "F(#5())");
  const auto merged = enhance_and_declutter_dag(shared_name, formulas).second;
  EXPECT_EQ(merged.keys(), (std::vector<std::string>{"B", "VB"}));
  EXPECT_EQ(merged.at("B").transformed_parameters, (std::vector<std::string>{"A"}));
}

TEST(VariantDebugText, ListsNodesInNameOrderEachAfterAnEmptyLine) {
  DagRecord dag;
  DagNode b;
  b.original_name = "b";
  b.function = "F";
  b.original_parameters = b.transformed_parameters = {"a"};
  b.replacements = Replacements{};
  DagNode a;
  a.original_name = "a";
  a.function = "INPUT";
  dag.set("b", b);
  dag.set("a", a);
  EXPECT_EQ(shape_decluttered_info(dag),
            "\n*** Decluttered Node Info:\n\na:\n  original_name: a\n  level: 0\n  function: "
            "INPUT\n  original_parameters: []\n  transformed_parameters: []\n\nb:\n  "
            "original_name: b\n  level: 0\n  function: F\n  original_parameters: ['a']\n  "
            "transformed_parameters: ['a']\n  replacements: {}");
}

TEST(VariantFormulas, SharedInputsDoNotMakeFormulasGrowExponentially) {
  // N_i = F(N_{i-1}, N_{i-1}): each formula spells its operand twice.
  DagRecord info;
  for (int i = 0; i < 60; ++i) {
    DagNode n;
    n.original_name = "N" + std::to_string(i);
    n.function = i == 0 ? "INPUT" : "F";
    if (i > 0)
      n.transformed_parameters = {"N" + std::to_string(i - 1), "N" + std::to_string(i - 1)};
    info.set(n.original_name, n);
  }
  const auto expressions = compute_path_expressions_with_contexts(info);
  EXPECT_LT(expressions.at("N59").size(), 1000u);
  EXPECT_NE(expressions.at("N59"), expressions.at("N58"));
}

TEST(VariantFormulas, CyclesFallBackToTheShortFormAndDeepChainsNeedNoDeepStack) {
  auto node = [](std::string name, std::string function, std::vector<std::string> params) {
    DagNode n;
    n.original_name = std::move(name);
    n.function = std::move(function);
    n.transformed_parameters = std::move(params);
    return n;
  };
  DagRecord cycle;
  cycle.set("a", node("a", "F", {"b"}));
  cycle.set("b", node("b", "G", {"a"}));
  const auto formulas = compute_path_expressions_with_contexts(cycle);
  EXPECT_EQ(formulas.at("b"), "G(F())");
  EXPECT_EQ(formulas.at("a"), "F(G(F()))");

  DagRecord chain;
  constexpr int kDepth = 50000;
  for (int i = kDepth; i >= 0; --i)
    chain.set("n" + std::to_string(i), i ? node("n", "F", {"n" + std::to_string(i - 1), "[\"#L\"]"})
                                         : node("n0", "INPUT", {}));
  EXPECT_EQ(compute_path_expressions_with_contexts(chain).size(), kDepth + 1u);

  DagRecord missing;
  missing.set("a", node("a", "F", {"nowhere"}));
  try {
    compute_path_expressions_with_contexts(missing);
    ADD_FAILURE() << "no error";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "VARIANT-PROBLEM-TRANSFORMED-PARAM");
    EXPECT_EQ(e.message, "Impossible to find transformed parameter nowhere in expressions or "
                         "node_info");
  }
}

// The literal reference form and the JSON key conversion: three pieces or none, tuple keys as their
// display text at every depth, tuples that are values kept.
TEST(VariantTextHelpers, ReferenceFormsAndTupleKeys) {
  const auto pieces = extract_ref_type_and_value("  ##ref:BIGINT   '42'  ");
  ASSERT_TRUE(pieces.has_value());
  EXPECT_EQ((*pieces)[0], "ref");
  EXPECT_EQ((*pieces)[1], "BIGINT");
  EXPECT_EQ((*pieces)[2], "42");
  for (const char* bad : {"#ref:BIGINT '1' extra", "#ref '1'", "#a:b:c '1'", "", "#ref:T"})
    EXPECT_FALSE(extract_ref_type_and_value(bad).has_value()) << bad;
  using value::Value;
  Value inner = Value::dict();
  inner.as_dict().set(Value::tuple({Value("a"), Value(1)}), Value::tuple({Value("x")}));
  Value outer = Value::dict();
  outer.as_dict().set(Value("k"), Value::list({inner, Value(2)}));
  const Value converted = convert_dict_keys(outer);
  const Value& list = *converted.as_dict().find("k");
  const Value& first = list.items()[0];
  ASSERT_TRUE(first.is_dict());
  const Value* kept = first.as_dict().find("('a', 1)");
  ASSERT_NE(kept, nullptr);
  EXPECT_TRUE(kept->is_tuple());
  EXPECT_EQ(list.items()[1].as_int(), 2);
}

} // namespace
} // namespace tarnvale::translator
