// Recorded function calls to the call part of a feature: canonical names, parameter positions,
// padding, the placeholder for unknown names, argument-count errors and their locations.
#include "components/translator/grammar_functions.h"

#include <gtest/gtest.h>

#include "datamodel/functions/registry.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"

namespace value {
// Sits in namespace value so that GoogleTest finds it by argument-dependent lookup; a failed
// assertion on a Value then prints its repr.
static void PrintTo(const Value& v, std::ostream* os) {
  *os << v.repr();
}
} // namespace value

namespace tarnvale::translator {
namespace {

using datamodel::ExprPtr;
using value::Value;

// Builds the record of one call as a fresh dict, with a fixed span from 3:4 to 3:20. Start and
// stop differ on purpose: the argument-count test expects two locations from it.
Value call(const char* function, Value params) {
  Value r = Value::dict();
  r.setitem("function", function);
  r.setitem("params", params);
  r.setitem("start_line", 3);
  r.setitem("start_column", 4);
  r.setitem("stop_line", 3);
  r.setitem("stop_column", 20);
  return r;
}

// "name=repr" of each parameter, in order.
std::string shown(const FunctionCall& c) {
  std::string out;
  for (const auto& [name, expr] : c.params)
    out += (out.empty() ? "" : ", ") + name + "=" + expr->repr();
  return out;
}

// Registers a small set of functions for each test and provides ids, the map from recorded strings
// to expressions already built. A string found in ids yields the stored expression; other strings
// become identifiers.
class GrammarFunctionsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The scope is opened before the first add() and, being a fixture member, stays open through
    // the test body.
    scope_.emplace(std::make_shared<shared::RequestContext>());
    add("ZG_PAIR", {"left", "right"});
    add("ZG_ONE", {"only"});
    add("ZG_NONE", {});
    // The second alias starts with AGG_ although the canonical name does not, which gives the case
    // where the recorded prefix must be kept.
    add("ZG_CANON", {"x"}, {"ZG_ALIAS", "AGG_ZG_ODD"});
    // The alias "AGG_" is nothing but the prefix, so stripping it would leave an empty name; WF_
    // below does the same for the other prefix.
    add("AGG_ZG_TOTAL", {"x"}, {"AGG_ZG_SUMMA", "AGG_"});
    add("WF_ZG_RANK", {"x"}, {"WF_ZG_R", "WF_"});
    // WIDTH_BUCKET is an alias of this three-position function, yet a call with four arguments
    // must resolve to WIDTH_BUCKET_REGULAR instead. The choice depends on the argument count, not
    // on the name alone.
    add("ZG_WB", {"value", "low", "high"}, {"WIDTH_BUCKET"});
    add("WIDTH_BUCKET_REGULAR", {"value", "low", "high", "count"});
    ids = Value::dict();
    stored = datamodel::Expression::Identifier("STORED");
    // The Value shares ownership with stored, so tests can compare pointers to prove that a lookup
    // returned this very object.
    ids.setitem("ID_KNOWN", Value(std::static_pointer_cast<value::Object>(stored)));
  }

  void add(const char* name, std::vector<std::string> positions,
           std::vector<std::string> aliases = {}) {
    datamodel::FunctionConfig config;
    config.name = name;
    config.positions = std::move(positions);
    // Without aliases the config keeps its default for that field instead of receiving an empty
    // list.
    if (!aliases.empty())
      config.aliases = std::move(aliases);
    datamodel::get_local_function_registry()->put_function(
        std::make_shared<const datamodel::FunctionConfig>(std::move(config)));
  }

  std::optional<shared::ContextScope> scope_;
  Value ids;
  ExprPtr stored;
};

TEST_F(GrammarFunctionsTest, KnownFunctionsGetOneExpressionPerPosition) {
  const Value full = call("ZG_PAIR", Value::list({"ID_KNOWN", "PLAIN"}));
  const FunctionCall c = extract_function_call(full, ids, "f");
  EXPECT_EQ(c.function, "ZG_PAIR");
  EXPECT_FALSE(c.original_function_name);
  ASSERT_EQ(c.params.size(), 2u);
  EXPECT_EQ(c.params.at("left"), stored); // the stored expression itself
  // PLAIN is not in ids, so a new identifier is built and only its repr can be compared.
  EXPECT_EQ(c.params.at("right")->repr(), datamodel::Expression::Identifier("PLAIN")->repr());
  EXPECT_EQ(full.getitem("params").len(), 2u);

  // Missing trailing arguments are empty expressions; the record's list grows in place.
  const Value shorter = call("ZG_PAIR", Value::list({"A"}));
  // Taken before the call, so that the checks below can tell growth in place from replacement by a
  // new list.
  const Value before = shorter.getitem("params");
  const FunctionCall padded = extract_function_call(shorter, ids, "f");
  EXPECT_EQ(padded.params.at("right")->repr(), datamodel::Expression::Empty()->repr());
  EXPECT_TRUE(shorter.getitem("params").is(before));
  EXPECT_EQ(before.repr(), "['A', None]");

  EXPECT_TRUE(extract_function_call(call("ZG_NONE", Value::list()), ids, "f").params.empty());
}

TEST_F(GrammarFunctionsTest, CanonicalNamesAndTheRecordedOriginal) {
  struct Case {
    const char* recorded;
    std::size_t arguments;
    std::string function;
    std::optional<std::string> original;
  };
  // The original name is set only when the recorded name differs from the canonical one, and a
  // prefix shared by both is dropped from it. AGG_ZG_SUMMA resolves to AGG_ZG_TOTAL; both begin
  // with AGG_, so the original is ZG_SUMMA, while the function keeps its full name.
  const Case kCases[] = {
      {"ZG_ALIAS", 1, "ZG_CANON", "ZG_ALIAS"},
      {"AGG_ZG_SUMMA", 1, "AGG_ZG_TOTAL", "ZG_SUMMA"},
      {"WF_ZG_R", 1, "WF_ZG_RANK", "ZG_R"},
      {"AGG_ZG_ODD", 1, "ZG_CANON", "AGG_ZG_ODD"}, // the canonical name lacks the prefix
      {"AGG_", 1, "AGG_ZG_TOTAL", "AGG_"},
      {"WF_", 1, "WF_ZG_RANK", "WF_"},
      {"WIDTH_BUCKET", 4, "WIDTH_BUCKET_REGULAR", "WIDTH_BUCKET"},
      {"WIDTH_BUCKET", 3, "ZG_WB", "WIDTH_BUCKET"},
      {"ZG_PAIR", 2, "ZG_PAIR", std::nullopt},
  };
  // Makes a new list for each call, since extraction may pad a record's list in place. The names
  // P0, P1 and so on are not in ids.
  auto params_of = [](std::size_t n) {
    Value params = Value::list();
    for (std::size_t i = 0; i < n; ++i)
      params.items().push_back(Value("P" + std::to_string(i)));
    return params;
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.recorded) + "/" + std::to_string(c.arguments));
    const FunctionCall got =
        extract_function_call(call(c.recorded, params_of(c.arguments)), ids, "f");
    EXPECT_EQ(got.function, c.function);
    EXPECT_EQ(got.original_function_name, c.original);
  }
  // One cache of registry facts across all the calls (each twice, and one name with two
  // canonical names by its argument count) gives the same calls as the registry itself.
  FunctionFactsCache cache;
  // The second round repeats every lookup against a filled cache. WIDTH_BUCKET comes with four
  // arguments and then with three, so an entry keyed by name alone would return the wrong function
  // for one of them.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : kCases) {
      SCOPED_TRACE(std::string(c.recorded) + "/" + std::to_string(c.arguments) + " cached");
      const FunctionCall got =
          extract_function_call(call(c.recorded, params_of(c.arguments)), ids, "f", &cache);
      EXPECT_EQ(got.function, c.function);
      EXPECT_EQ(got.original_function_name, c.original);
      EXPECT_EQ(shown(got),
                shown(extract_function_call(call(c.recorded, params_of(c.arguments)), ids, "f")));
    }
  // A name the registry does not know gives the placeholder through the cache too.
  EXPECT_EQ(extract_function_call(call("MY_MACRO", Value::list()), ids, "f", &cache).function,
            "POTENTIAL-MACRO-OR-UDF");
  EXPECT_EQ(shown(extract_function_call(call("WIDTH_BUCKET", Value::list({"A", "B", "C", "D"})),
                                        ids, "f")),
            "value=IdentifierExpr(value='A'), low=IdentifierExpr(value='B'), "
            "high=IdentifierExpr(value='C'), "
            "count=IdentifierExpr(value='D')");
}

TEST_F(GrammarFunctionsTest, UnknownNamesBecomeThePlaceholderCall) {
  const FunctionCall none = extract_function_call(call("MY_MACRO", Value::list()), ids, "f");
  EXPECT_EQ(none.function, "POTENTIAL-MACRO-OR-UDF");
  EXPECT_EQ(shown(none), "function=IdentifierExpr(value='MY_MACRO')");
  const Value many = call("MY_MACRO", Value::list({"ID_KNOWN", Value(), "X", "Y", "Z"}));
  const FunctionCall c = extract_function_call(many, ids, "f");
  // Five arguments plus the "function" parameter that holds the recorded name.
  EXPECT_EQ(c.params.size(), 6u);
  EXPECT_EQ(c.params.at("position_0"), stored);
  EXPECT_EQ(c.params.at("position_1")->repr(), datamodel::Expression::Empty()->repr());
  EXPECT_FALSE(c.original_function_name);
  EXPECT_EQ(many.getitem("params").len(), 5u); // nothing padded or checked
}

TEST_F(GrammarFunctionsTest, ParametersBecomeExpressions) {
  const std::string empty = datamodel::Expression::Empty()->repr();
  EXPECT_EQ(_param_to_expr(Value::list(), ids)->repr(), empty);
  // An empty list is an empty expression at both levels: passed directly it gives no array, and
  // nested it becomes the single element of one.
  const ExprPtr nested = _param_to_expr(Value::list({Value::list()}), ids);
  ASSERT_EQ(nested->type_name(), "ArrayExpr");
  const auto* array = dynamic_cast<const datamodel::ArrayExpr*>(nested.get());
  ASSERT_EQ(array->value->size(), 1u);
  EXPECT_EQ((*array->value)[0]->repr(), empty);
  const ExprPtr with_known = _param_to_expr(Value::list({"ID_KNOWN", "B"}), ids);
  EXPECT_EQ(dynamic_cast<const datamodel::ArrayExpr*>(with_known.get())->value->at(0), stored);
  // The second value shows that elements are checked too: one number inside a list rejects the
  // whole parameter.
  for (const Value& bad : {Value(5), Value::list({"A", Value(1.5)}), Value::dict()}) {
    SCOPED_TRACE(bad.repr());
    EXPECT_THROW(_param_to_expr(bad, ids), value::TypeError);
  }
  // The loop above already requires Value(5) to throw, so this block checks only the text, which
  // gives the type name and then the repr.
  try {
    _param_to_expr(Value(5), ids);
  } catch (const value::TypeError& e) {
    EXPECT_EQ(std::string(e.what()), "param must be str, list, or None, not int: 5");
  }
}

TEST_F(GrammarFunctionsTest, TooManyArgumentsFailWithTheCountAndThePlace) {
  struct Case {
    const char* function;
    std::size_t arguments;
    std::string feature_name, message;
  };
  // The noun agrees with the expected count and the verb with the provided one: "0 arguments but 1
  // was", "1 argument but 2 were". The message names the canonical function, so ZG_ALIAS is
  // reported as ZG_CANON. Five arguments to WIDTH_BUCKET fall to the alias owner ZG_WB, as only
  // four select the other function.
  const Case kCases[] = {
      {"ZG_NONE", 1, "f", "Function ZG_NONE() expects 0 arguments but 1 was provided"},
      {"ZG_ONE", 2, "", "Function ZG_ONE() expects 1 argument but 2 were provided"},
      {"ZG_ALIAS", 3, "g", "Function ZG_CANON() expects 1 argument but 3 were provided"},
      {"WIDTH_BUCKET", 5, "h", "Function ZG_WB() expects 3 arguments but 5 were provided"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    Value params = Value::list();
    for (std::size_t i = 0; i < c.arguments; ++i)
      params.items().push_back(Value("A"));
    const Value record = call(c.function, params);
    try {
      extract_function_call(record, ids, c.feature_name);
      // Reached only if the call did not throw.
      ADD_FAILURE() << "accepted";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, "INVALID-ARGUMENT-COUNT");
      EXPECT_EQ(e.message, c.message);
      ASSERT_TRUE(e.location);
      // Start 3:4 and stop 3:20 are distinct points, so both are reported.
      EXPECT_EQ(e.location->size(), 2u);
      // An empty feature name must read back as a None value, not as an empty string.
      EXPECT_EQ(e.extensions.as_dict().get(Value("feature_name")),
                c.feature_name.empty() ? Value() : Value(c.feature_name));
    }
    EXPECT_EQ(record.getitem("params").len(), c.arguments); // unchanged
  }
}

TEST_F(GrammarFunctionsTest, LocationsOfARecordedCall) {
  auto record = [](std::initializer_list<std::pair<const char*, int>> keys) {
    Value r = Value::dict();
    for (const auto& [k, v] : keys)
      r.setitem(k, v);
    return r;
  };
  using L = datamodel::Location;
  // Half of a start position is no position: without both its line and its column the result is
  // empty.
  EXPECT_TRUE(_extract_location(record({{"start_column", 1}})).empty());
  EXPECT_TRUE(_extract_location(record({{"start_line", 1}})).empty());
  // Equal start and stop collapse into one location.
  EXPECT_EQ(_extract_location(record(
                {{"start_line", 2}, {"start_column", 5}, {"stop_line", 2}, {"stop_column", 5}})),
            (std::vector<L>{{2, 5}}));
  // An incomplete stop discards the complete start as well, rather than falling back to one
  // location.
  EXPECT_TRUE(_extract_location(record({{"start_line", 2}, {"start_column", 5}, {"stop_line", 2}}))
                  .empty());
  EXPECT_EQ(_extract_location(record(
                {{"start_line", 2}, {"start_column", 5}, {"stop_line", 3}, {"stop_column", 1}})),
            (std::vector<L>{{2, 5}, {3, 1}}));
}

} // namespace
} // namespace tarnvale::translator
