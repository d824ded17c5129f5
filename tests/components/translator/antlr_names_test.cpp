// Generated names, AS-clause catalogue names, source positions and formatting facts, and the
// registration rule for inputs and bindings.
#include <gtest/gtest.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "antlr_test_support.h"
#include "components/translator/antlr.h"
#include "components/translator/antlr_internal.h"
#include "shared/exceptions.h"
#include "shared/utils.h"

namespace tarnvale::translator {
namespace {

using antlr_testing::AntlrTest;
using antlr_testing::expect_error;
using antlr_testing::list;
using antlr_testing::rec;
using antlr_testing::texts;
using datamodel::Expression;
using datamodel::FeatureFields;
using shared::UserException;
using value::Value;

class NamesTest : public AntlrTest {};

// The tests spell out the text that is hashed and cut the result to six characters here, so a
// changed separator or operand fails a comparison without any hash value being written down.
std::string hash6(const std::string& text) {
  return shared::alphanum_hash(std::string_view(text)).substr(0, 6);
}

// The table of views grows past the room it was made with and finds every key it holds, by
// its text; an absent key is found as null and not added.
TEST_F(NamesTest, ViewTableFindsEveryTextItHolds) {
  // Filled completely before the table is made: the table's keys are views, and a short string
  // such as ID_0 usually keeps its characters inside the vector's element, so a later reallocation
  // would leave the keys dangling.
  std::vector<std::string> texts;
  for (int i = 0; i < 200; ++i)
    texts.push_back("ID_" + std::to_string(i));
  antlr_detail::ViewTable<int> table(2);
  for (std::size_t i = 0; i < texts.size(); ++i)
    table[texts[i]] = int(i);
  table[texts[7]] += 1000; // an existing entry, not a new one
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // The key is built afresh so that its characters lie at another address than the stored ones;
    // a match has to come from comparing text.
    const int* v = table.find(std::string("ID_") + std::to_string(i));
    ASSERT_TRUE(v) << i;
    EXPECT_EQ(*v, i == 7 ? 1007 : int(i)) << i;
  }
  EXPECT_EQ(table.find("ID_200"), nullptr);
  EXPECT_EQ(table.find(""), nullptr);
  // Asked again after the first miss: had that lookup added the key, this one would return a
  // pointer to the new entry.
  EXPECT_EQ(table.find("ID_200"), nullptr);
}

// A written name takes a generated short name away from the identity that would get it, under
// each of the three prefixes; a written name with none of the prefixes takes none away.
TEST_F(NamesTest, WrittenNamesTakeShortNamesUnderEachPrefix) {
  // Builds one candidate whose long code is its short code plus LONG, with final_name left empty.
  // separate_unnamed_names fills final_name where the short name is taken, so empty afterwards
  // means the short name stands.
  auto named = [](std::string_view prefix, const char* code) {
    return antlr_detail::NamedUnnamed{
        antlr_detail::UnnamedName{.prefix = prefix,
                                  .code = code,
                                  .long_code = std::string(code) + "LONG",
                                  .identity = std::string("n") + code},
        std::string()};
  };
  struct Case {
    const char* label;
    std::unordered_set<std::string> reserved;
    std::vector<std::string> expected; // the final names, "" where the short name stays
  };
  // A written name counts when it equals prefix plus short code: UNNAMED_FEATURE_ABC123 is taken,
  // so the first candidate moves to UNNAMED_FEATURE_ABC123LONG and the other two stay empty.
  // ABC123 lacks the prefix and UNNAMED_FEATURE_ has no code behind it, so neither displaces
  // anything.
  const Case cases[] = {
      {"nothing written", {}, {"", "", ""}},
      {"unprefixed names only", {"ABC123", "FIELD1", "X"}, {"", "", ""}},
      {"a prefix alone", {"UNNAMED_FEATURE_"}, {"", "", ""}},
      {"the feature's name", {"UNNAMED_FEATURE_ABC123"}, {"UNNAMED_FEATURE_ABC123LONG", "", ""}},
      {"the field's name", {"UNNAMED_FIELD_FLD123", "X"}, {"", "UNNAMED_FIELD_FLD123LONG", ""}},
      {"the anonymous name", {"ANONYMOUS_ANO123"}, {"", "", "ANONYMOUS_ANO123LONG"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<antlr_detail::NamedUnnamed> generated = {named(UNNAMED_FEATURE_PREFIX, "ABC123"),
                                                         named(UNNAMED_FIELD_PREFIX, "FLD123"),
                                                         named(ANONYMOUS_PREFIX, "ANO123")};
    antlr_detail::separate_unnamed_names(generated, c.reserved);
    for (std::size_t i = 0; i < generated.size(); ++i)
      EXPECT_EQ(generated[i].final_name, c.expected[i]) << i;
  }
}

// The code is the first six letters after ID_, so ID_ABCDEFGH gives ABCDEF. A nested_query_name
// makes the feature a field, and an id listed in the second argument makes it anonymous, which
// wins even when nested_query_name is set.
TEST_F(NamesTest, GeneratedNamesTakeTheirPrefixFromWhereTheFeatureStands) {
  const Value plain = rec({{"feature_name", Value("ID_ABCDEFGH")}, {"function", Value("ADD")}});
  Value nested = plain.copy();
  nested.as_dict().set(Value("nested_query_name"), Value("ID_NNNNNNNN"));
  EXPECT_EQ(_create_unnamed_name(plain, list({}), list({plain})), "UNNAMED_FEATURE_ABCDEF");
  EXPECT_EQ(_create_unnamed_name(nested, list({}), list({nested})), "UNNAMED_FIELD_ABCDEF");
  EXPECT_EQ(_create_unnamed_name(nested, texts({"ID_ABCDEFGH"}), list({nested})),
            "ANONYMOUS_ABCDEF");
}

// For these two functions the code is not cut from the feature's own id but hashed from the
// function name and its operands, joined by a bar, so calls with equal operands share a name
// whatever their ids.
TEST_F(NamesTest, ExtractAndEvalConstAreNamedAfterTheirOperands) {
  // Two EXTRACT calls over operands that resolve alike share one name.
  const Value features = list({
      rec({{"feature_name", Value("ID_LIT00001")}, {"value", Value("2024-01-01")}}),
      rec({{"feature_name", Value("ID_LIT00002")}, {"value", Value("2024-01-01")}}),
      rec({{"feature_name", Value("ID_POS00001")}, {"feature_used", Value("YEAR")}}),
      rec({{"feature_name", Value("ID_EXT00001")},
           {"function", Value("EXTRACT")},
           {"params", texts({"ID_LIT00001", "ID_POS00001"})}}),
      rec({{"feature_name", Value("ID_EXT00002")},
           {"function", Value("EXTRACT")},
           {"params", texts({"ID_LIT00002", "ID_POS00001"})}}),
  });
  const std::string first = _create_unnamed_name(features.items()[3], list({}), features);
  // The literal contributes its value and the second operand its feature_used behind POS:, which
  // gives EXTRACT|2024-01-01|POS:YEAR.
  EXPECT_EQ(first, "UNNAMED_FEATURE_" + hash6("EXTRACT|2024-01-01|POS:YEAR"));
  EXPECT_EQ(_create_unnamed_name(features.items()[4], list({}), features), first);

  const Value bare_extract =
      rec({{"feature_name", Value("ID_X0000000")}, {"function", Value("EXTRACT")}});
  // With no params at all the text is the bare function name without a bar; an operand that is
  // present but null, as in eval_none below, does add one.
  EXPECT_EQ(_create_unnamed_name(bare_extract, list({}), list({})),
            "UNNAMED_FEATURE_" + hash6("EXTRACT"));
  const Value bare_eval =
      rec({{"feature_name", Value("ID_X0000000")}, {"function", Value("EVAL_CONST")}});
  EXPECT_EQ(_create_unnamed_name(bare_eval, list({}), list({})),
            "UNNAMED_FEATURE_" + hash6("EVAL_CONST"));
  // A missing first operand still takes its (empty) part.
  const Value eval_none = rec({{"feature_name", Value("ID_X0000000")},
                               {"function", Value("EVAL_CONST")},
                               {"params", list({Value()})}});
  EXPECT_EQ(_create_unnamed_name(eval_none, list({}), list({})),
            "UNNAMED_FEATURE_" + hash6("EVAL_CONST|"));
  const Value eval_typed = rec({{"feature_name", Value("ID_X0000000")},
                                {"function", Value("EVAL_CONST")},
                                {"params", texts({"ID_LIT00001", "ID_TYPE0001"})}});
  // ID_LIT00001 resolves to its value, but features holds no record of ID_TYPE0001, so that id
  // itself stands behind TYPE:.
  EXPECT_EQ(_create_unnamed_name(eval_typed, list({}), features),
            "UNNAMED_FEATURE_" + hash6("EVAL_CONST|2024-01-01|TYPE:ID_TYPE0001"));
}

TEST_F(NamesTest, OperandIdentitiesFollowSingleOperandsAndStopAtCycles) {
  const Value features = list({
      rec({{"feature_name", Value("ID_A")}, {"params", texts({"ID_B"})}}),
      rec({{"feature_name", Value("ID_B")}, {"params", texts({"ID_A"})}}),
      rec({{"feature_name", Value("ID_C")}, {"feature_used", Value("a")}}),
      rec({{"feature_name", Value("ID_D")}, {"expression", Value("b")}, {"value", Value()}}),
      rec({{"feature_name", Value("ID_E")}}),
      rec({{"feature_name", Value("ID_C")}, {"feature_used", Value("later")}}),
  });
  // ID_A leads to ID_B and back to ID_A; the second visit ends the walk, and the id reached there
  // is the answer. Without a record of the visits the walk would not end.
  EXPECT_EQ(_resolve_param_identity(Value("ID_A"), features), "ID_A");
  EXPECT_EQ(_resolve_param_identity(Value(), features), "");
  // A list is resolved element by element and written in brackets with commas. ID_C gives a from
  // its first record, not later from the second, and ID_D gives b because its null value is passed
  // over.
  EXPECT_EQ(_resolve_param_identity(texts({"ID_C", "ID_D"}), features), "[a,b]");
  EXPECT_EQ(_resolve_param_identity(list({}), features), "[]");
  // When nothing resolves, the id stands for itself, whether its record is empty, as here, or
  // absent, as in the next check.
  EXPECT_EQ(_resolve_param_identity(Value("ID_E"), features), "ID_E");
  EXPECT_EQ(_resolve_param_identity(Value("ID_MISSING"), features), "ID_MISSING");
  // Siblings each start from the visits made so far, not from each other's.
  EXPECT_EQ(_resolve_param_identity(texts({"ID_A", "ID_A"}), features), "[ID_A,ID_A]");
}

// With namespace_in set, its value goes in front: sales and total give sales.total, unless the
// second argument is true. Without it, the namespaces MAIN and _ and a missing one each give the
// bare name.
TEST_F(NamesTest, AsNamesAreQualifiedByTheTargetNamespace) {
  const Value in_sales = rec({{"feature_used", Value("total")},
                              {"properties", rec({{"namespace_in", Value("sales")}})},
                              {"namespace", Value("MAIN")}});
  EXPECT_EQ(_as_name_local_feature_name(in_sales, false), "sales.total");
  EXPECT_EQ(_as_name_local_feature_name(in_sales, true), "total");
  for (const char* ns : {"MAIN", "_"})
    EXPECT_EQ(_as_name_local_feature_name(
                  rec({{"feature_used", Value("total")}, {"namespace", Value(ns)}}), false),
              "total");
  EXPECT_EQ(_as_name_local_feature_name(rec({{"feature_used", Value("total")}}), false), "total");
  // A WITH definition stays local under CREATE FEATURES IN.
  EXPECT_EQ(
      _as_name_local_feature_name(rec({{"feature_used", Value("total")},
                                       {"properties", rec({{"namespace_in", Value("sales")}})},
                                       {"namespace", Value("_")}}),
                                  false),
      "total");
  EXPECT_THROW(_as_name_local_feature_name(rec({{"feature_used", Value(1)}}), false),
               value::TypeError);
}

// ---------------------------------------------------------------------------------------------

TEST_F(NamesTest, PositionInfoIsKeptOnlyWithAStartLine) {
  const Value comments = texts({"-- a"});
  // The start line decides: when it is absent or null the whole result is empty, and even the
  // given comments are dropped.
  EXPECT_EQ(get_position_info_for_feature(rec({{"leading_comments", comments}})), Value::dict());
  EXPECT_EQ(get_position_info_for_feature(rec({{"start_line", Value()}})), Value::dict());

  const Value only_line = get_position_info_for_feature(rec({{"start_line", Value(3)}}));
  // Once there is a start line, missing coordinates are kept as nulls, so the tuple still has its
  // four places: start line, start column, stop line, stop column.
  EXPECT_EQ(only_line,
            rec({{"meta",
                  rec({{"position_info", Value::tuple({Value(3), Value(), Value(), Value()})}})}}));

  const Value record = rec({
      {"start_line", Value(1)},
      {"start_column", Value(2)},
      {"stop_line", Value(1)},
      {"stop_column", Value(9)},
      {"param_positions", list({rec({{"start_line", Value(1)},
                                     {"start_column", Value(2)},
                                     {"stop_line", Value(1)},
                                     {"stop_column", Value(3)}}),
                                Value(), Value::dict()})},
      {"leading_comments", comments},
      {"trailing_comments", list({})},
  });
  const Value meta = get_position_info_for_feature(record).getitem(Value("meta"));
  // Each operand record shrinks to a tuple in the same order. The null and the empty operand both
  // become null instead of being left out, so an entry's index still matches its operand. The
  // empty trailing_comments leaves no key.
  EXPECT_EQ(meta,
            rec({{"position_info", Value::tuple({Value(1), Value(2), Value(1), Value(9)})},
                 {"param_positions",
                  list({Value::tuple({Value(1), Value(2), Value(1), Value(3)}), Value(), Value()})},
                 {"leading_comments", comments}}));
  // The comment lists are new lists.
  meta.getitem(Value("leading_comments")).items().push_back(Value("x"));
  EXPECT_EQ(comments.len(), 1u);
  EXPECT_FALSE(
      get_position_info_for_feature(rec({{"start_line", Value(1)}, {"param_positions", list({})}}))
          .getitem(Value("meta"))
          .contains(Value("param_positions")));
}

TEST_F(NamesTest, FormattingInfoCopiesPresentValues) {
  const Value details = rec({{"quoted", Value(true)}});
  const Value got = get_formatting_info_for_feature(rec({{"stylistic_form", Value("OPERATOR")},
                                                         {"declaration_order", Value(0)},
                                                         {"query_clause", Value()},
                                                         {"stylistic_details", details},
                                                         {"other", Value(1)}}));
  // Null is what gets left out, not falsy values: declaration_order 0 stays while query_clause
  // goes. The key other is not a formatting fact and is not copied.
  EXPECT_EQ(got, rec({{"stylistic_form", Value("OPERATOR")},
                      {"declaration_order", Value(0)},
                      {"stylistic_details", details}}));
  // Identity, not equality: the details are shared with the record, unlike the comment lists of
  // the position info.
  EXPECT_TRUE(got.getitem(Value("stylistic_details")).is(details));
  EXPECT_THROW(get_formatting_info_for_feature(Value(1)), value::TypeError);
}

// ---------------------------------------------------------------------------------------------
// Registration

FeaturePtr input(const std::string& name) {
  return datamodel::create_feature_or_raise(FeatureFields{.name = name, .function = "INPUT"});
}

FeaturePtr binding(const std::string& name, const std::string& function,
                   const std::vector<std::string>& bound, bool with_features = true) {
  datamodel::Params params;
  if (with_features)
    params.set("features", Expression::IdentifierList(bound));
  return datamodel::create_feature_or_raise(
      FeatureFields{.name = name, .function = function, .params = params});
}

FeaturePtr computed(const std::string& name) {
  return datamodel::create_feature_or_raise(FeatureFields{.name = name, .function = "ADD"});
}

TEST_F(NamesTest, InputsAndBindingsAreDefinedOnce) {
  // existing is put in place first, without the check; then feature is registered under name with
  // it. offending is the bound name in the error, which may differ from the registered one: b2 is
  // refused because of x.
  struct Case {
    const char* label;
    std::vector<std::pair<std::string, FeaturePtr>> existing;
    std::string name;
    FeaturePtr feature;
    const char* offending; // "" when the registration passes
  };
  // What clashes is a repeated definition of one name through the same function. BIND_VALUE twice
  // on x fails, while INPUT, BIND_SQL and BIND_VALUES on x stand together, and one binding that
  // lists x twice counts once. Registering an input also looks at the bindings already there: one
  // BIND_VALUE on x is accepted, two are refused.
  const Case cases[] = {
      {"second input", {{"x", input("x")}}, "x", input("x"), "x"},
      {"binding over an input bound twice",
       {{"x", input("x")}, {"b1", binding("b1", "BIND_VALUE", {"x"})}},
       "b2",
       binding("b2", "BIND_VALUE", {"x"}),
       "x"},
      {"three different definitions",
       {{"x", input("x")}, {"b1", binding("b1", "BIND_SQL", {"x"})}},
       "b2",
       binding("b2", "BIND_VALUES", {"x"}),
       ""},
      {"a computed feature replaces an input", {{"x", input("x")}}, "x", computed("x"), ""},
      {"a binding without features",
       {{"x", input("x")}},
       "b",
       binding("b", "BIND_VALUE", {}, false),
       ""},
      {"a name bound twice by one binding", {}, "b", binding("b", "BIND_VALUE", {"x", "x"}), ""},
      {"an input bound once", {{"b", binding("b", "BIND_VALUE", {"x"})}}, "x", input("x"), ""},
      {"an input bound twice",
       {{"b1", binding("b1", "BIND_VALUE", {"x"})}, {"b2", binding("b2", "BIND_VALUE", {"x"})}},
       "x",
       input("x"),
       "x"},
  };
  for (const auto& c : cases)
    for (bool indexed : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (indexed ? " (indexed)" : ""));
      // The builder registers through an index of the bindings, built as the catalogue grows;
      // it answers as the scan of the catalogue does.
      LocalFeatures lf;
      antlr_detail::BindingIndex index{LocalFeatures()};
      // The check is off here, as some cases need a starting state it would refuse, such as b1 and
      // b2 both binding x through BIND_VALUE.
      for (const auto& [n, f] : c.existing)
        antlr_detail::set_local_feature(lf, n, f, false, &index);
      auto registration = [&] {
        if (indexed)
          antlr_detail::set_local_feature(lf, c.name, c.feature, true, &index);
        else
          _set_local_feature_or_raise_if_exists(lf, c.name, c.feature);
      };
      const std::size_t before = lf.size();
      if (*c.offending) {
        auto e = expect_error<UserException>(registration, "DUPLICATE-BINDING-DEFINITION");
        EXPECT_EQ(e.message, std::string("Feature binding '") + c.offending +
                                 "' is defined multiple times in the statement.");
        // A refusal must come before the store. For the second input the size alone would prove
        // nothing, since replacing x keeps it at one; the next check shows that the refused
        // feature did not get in.
        EXPECT_EQ(lf.size(), before);
        EXPECT_NE(lf.get(c.name), c.feature);
      } else {
        registration();
        EXPECT_EQ(lf.get(c.name), c.feature);
      }
    }
}

TEST_F(NamesTest, WithoutTheCheckAnEntryIsReplaced) {
  LocalFeatures lf;
  lf.set("x", input("x"));
  const FeaturePtr second = input("x");
  // With the last argument false, a second INPUT, refused in the first case above, takes the place
  // of the first. They are separate objects, so comparing pointers tells them apart.
  _set_local_feature_or_raise_if_exists(lf, "x", second, false);
  EXPECT_EQ(lf.get("x"), second);
}

} // namespace
} // namespace tarnvale::translator
