// The expression builder over parse features written by hand: names, identifier and literal
// expressions, directly selected literals and the features of AS clauses.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "antlr_test_support.h"
#include "components/translator/antlr.h"
#include "shared/exceptions.h"
#include "shared/utils.h"

namespace tarnvale::translator {
namespace {

using antlr_testing::AntlrTest;
using antlr_testing::expect_error;
using antlr_testing::list;
using antlr_testing::rec;
using antlr_testing::texts;
using datamodel::ExprPtr;
using shared::ApplicationException;
using shared::UserException;
using value::Value;

// Gives the tests short access to one build result. Both lookups go by the id a record carries in
// `feature_name`, so a test can follow a record from its input to its expression and its final
// name.
class BuildTest : public AntlrTest {
protected:
  // Passes an empty list as the second argument, and the tests here all leave `skip` at its
  // default of true.
  FeaturesFromAntlrFeatures build(const Value& features, bool skip = true) {
    return get_features_from_antlr_features(features, Value::list(), skip);
  }
  // The result holds expressions in their value form, so they are turned back into expression
  // objects before a test looks at them.
  static ExprPtr expr(const FeaturesFromAntlrFeatures& out, const char* id) {
    return datamodel::expr_from_value(out.ids_to_exprs.getitem(Value(id)));
  }
  static std::string name(const FeaturesFromAntlrFeatures& out, const char* id) {
    return out.ids_to_feature_names.getitem(Value(id)).as_str();
  }
};

// `value` is given as the text of the query, even for numbers: "5" with kind IntegerLiteral is
// what the builder has to turn into the integer 5. A null value stands for a literal without
// content.
Value literal(const char* id, const char* kind, Value value, Value extra = Value::dict()) {
  Value r = rec({{"feature_name", Value(id)},
                 {"function", Value("FEATURE_LITERAL")},
                 {"type", Value(kind)},
                 {"value", std::move(value)}});
  // Extra entries go in after the fixed ones, so an entry of `extra` under one of those keys takes
  // the place of the default.
  for (const auto& [k, v] : extra.as_dict().entries())
    r.as_dict().set(k, v);
  return r;
}

// `used` is the name as written in the query. Unless a `feature_absolute_name` comes in through
// `extra`, it is also the name the tests expect for the identifier.
Value identifier(const char* id, const char* used, Value extra = Value::dict()) {
  Value r = rec({{"feature_name", Value(id)},
                 {"function", Value("FEATURE_IDENTIFIER")},
                 {"feature_used", Value(used)},
                 {"namespace", Value("MAIN")}});
  for (const auto& [k, v] : extra.as_dict().entries())
    r.as_dict().set(k, v);
  return r;
}

// The record of an AS clause: `used` is the new name and `expression` is the id of the record
// being named. The namespace decides what becomes of it: "_" leads to a WITH feature, "MAIN" to a
// SELECT feature, and "__FOR__" adds no feature.
Value as_name(const char* id, const char* used, const char* expression, const char* ns = "MAIN",
              Value extra = Value::dict()) {
  Value r = rec({{"feature_name", Value(id)},
                 {"function", Value("FEATURE_IDENTIFIER")},
                 {"as_name", Value(true)},
                 {"context", Value("AS_NAME")},
                 {"feature_used", Value(used)},
                 {"expression", Value(expression)},
                 {"namespace", Value(ns)}});
  for (const auto& [k, v] : extra.as_dict().entries())
    r.as_dict().set(k, v);
  return r;
}

TEST_F(BuildTest, AnEmptyRequestGivesEmptyResultsAndStillRecordsItsDefinitions) {
  const auto out = build(Value::list());
  EXPECT_EQ(out.ids_to_feature_names, Value::dict());
  EXPECT_EQ(out.ids_to_exprs, Value::dict());
  EXPECT_EQ(out.local_features->size(), 0u);
  // The definitions are recorded even when there are none, as an empty dict under their key rather
  // than as a missing output.
  EXPECT_EQ(output("local_feature_definition_dicts"),
            rec({{"local_feature_definition_dicts", Value::dict()}}));
}

// Stylistic details are expected just where the value alone would not give back the written text.
// "2.50E0" becomes 2.5, which has lost its zero and exponent, so `literal_text` keeps them; a
// plain "5" becomes 5 and needs no details.
TEST_F(BuildTest, LiteralsKeepHowTheQueryWroteThem) {
  struct Case {
    const char* kind;
    Value value;
    Value record_details;
    Value expected_value;
    Value expected_details; // none: no stylistic details
  };
  const Value backtick = rec({{"quote_style", Value("BACKTICK")}});
  // The kind matters as well as the value: IntegerLiteral "5" and INT "5" both give 5, but the
  // second was written as a typed literal and must keep "INT '5'". For INTERVAL the value is
  // normalised to nine slots, and "1 day" puts its 1 in the third.
  const Case cases[] = {
      {"IntegerLiteral", Value("5"), Value(), Value(5), Value()},
      {"DoubleLiteral", Value("2.50E0"), Value(), Value(2.5),
       rec({{"literal_text", Value("2.50E0")}})},
      {"BinaryLiteral", Value("0A0B"), Value(), Value("0A0B"),
       rec({{"literal_text", Value("X'0A0B'")}})},
      {"INT", Value("5"), Value(), Value(5), rec({{"literal_text", Value("INT '5'")}})},
      {"INTERVAL", Value("1 day"), Value(), Value("0|0|1|0|0|0|0|0|0"),
       rec({{"literal_text", Value("INTERVAL '1 day'")}})},
      {"TIMESTAMP", Value("2024-01-01 10:00:00"), Value(), Value("2024-01-01 10:00:00"), Value()},
      // TIMESTAMPTZ is kept as written, without the typed-literal check.
      {"TIMESTAMPTZ", Value("not checked"), Value(), Value("not checked"), Value()},
      {"StringLiteral", Value("x"), backtick, Value("x"), backtick},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Value extra = Value::dict();
    // A null here means that the record has no `stylistic_details` key at all, which is not the
    // same input as a key holding null.
    if (!c.record_details.is_none())
      extra.as_dict().set(Value("stylistic_details"), c.record_details);
    const auto out = build(list({literal("ID_L", c.kind, c.value, extra)}));
    const ExprPtr e = expr(out, "ID_L");
    // A fatal check, because the lines after it read the expression as a literal. It ends the
    // whole test, so the cases after a failing one do not run; the trace names the kind that
    // failed.
    ASSERT_TRUE(e->is_literal());
    EXPECT_EQ(e->get_value(), c.expected_value);
    EXPECT_EQ(e->stylistic_details, c.expected_details);
  }
  // The loop compares values and details only, so the type of a TIMESTAMPTZ literal is checked
  // apart, through its serialized name.
  const auto tz = build(list({literal("ID_L", "TIMESTAMPTZ", Value("2024-01-01 10:00:00+02"))}));
  EXPECT_EQ(expr(tz, "ID_L")->type->serialize(shared::LanguageEnum::QUELM), "TIMESTAMPTZ");
}

TEST_F(BuildTest, LiteralRecordsThatCannotBeReadFail) {
  // A null value is the empty expression, whatever the kind.
  EXPECT_TRUE(expr(build(list({literal("ID_L", "NoSuchKind", Value())})), "ID_L")->is_empty());
  // The same unknown kind passed just above with a null value, so the null test has to come before
  // the lookup of the kind. Once there is a value, the kind must be known.
  auto e = expect_error<UserException>(
      [&] { build(list({literal("ID_L", "NoSuchKind", Value("1"))})); }, "LITERAL-NON-SUPPORTED");
  EXPECT_EQ(e.message, "Literal kind 'NoSuchKind' is not supported.");
  // A record without its `type` key is a malformed parse result rather than a mistake in the
  // query, hence an ApplicationException where the other cases raise a UserException. The message
  // quotes the whole record through `repr()`.
  const Value no_type = rec({{"feature_name", Value("ID_L")},
                             {"function", Value("OTHER_LITERAL")},
                             {"value", Value("1")}});
  auto a = expect_error<ApplicationException>([&] { build(list({no_type})); }, "MISSING-KEY-TYPE");
  EXPECT_EQ(a.message, "Missing key 'type' in antlr_feature=" + no_type.repr());
  // The same bad text fails with different codes: BOOLEAN 'maybe' as a typed literal is reported
  // as not supported, while the bare BooleanLiteral has a code of its own.
  expect_error<UserException>([&] { build(list({literal("ID_L", "BOOLEAN", Value("maybe"))})); },
                              "LITERAL-NON-SUPPORTED");
  expect_error<UserException>(
      [&] { build(list({literal("ID_L", "BooleanLiteral", Value("maybe"))})); },
      "INVALID-BOOLEAN-LITERAL");
}

// Three identifiers, each with one variation. The flag `quoted` is what produces a `quote_style`
// on the expression; a record that has a `quote_style` but no `quoted` flag ends up with no
// details. An absolute name wins over the written one, so "X" becomes "TV.SALES.X".
TEST_F(BuildTest, IdentifiersTakeTheirWrittenOrAbsoluteNameAndTheirQuoting) {
  const Value quoted = rec({{"stylistic_details", rec({{"quoted", Value(true)}})}});
  const Value styled = rec({{"stylistic_details", rec({{"quote_style", Value("DOUBLE_QUOTE")}})}});
  const Value absolute = rec({{"feature_absolute_name", Value("TV.SALES.X")}});
  const auto out = build(list({identifier("ID_Q", "Q", quoted), identifier("ID_S", "S", styled),
                               identifier("ID_A", "X", absolute)}));
  EXPECT_EQ(expr(out, "ID_Q")->stylistic_details, rec({{"quote_style", Value("DOUBLE_QUOTE")}}));
  EXPECT_TRUE(expr(out, "ID_S")->stylistic_details.is_none());
  EXPECT_EQ(expr(out, "ID_A")->get_value_str(), "TV.SALES.X");
  EXPECT_EQ(name(out, "ID_A"), "TV.SALES.X");
}

// A generated name takes the first six characters after "ID_": ID_UNKNOWN1 gives UNKNOW and
// ID_FIELD001 gives FIELD0. The field record gets such a name although it has a `feature_used`,
// whereas the identifier X keeps what was written.
TEST_F(BuildTest, EveryIdentityIsNamedAndAnAsClauseNamesWhatItNames) {
  const Value field = rec({{"feature_name", Value("ID_FIELD001")},
                           {"function", Value("FIELD_IDENTIFIER")},
                           {"feature_used", Value("f")}});
  const Value unknown =
      rec({{"feature_name", Value("ID_UNKNOWN1")}, {"function", Value("NAMESPACE_MAPPING")}});
  const auto out = build(list({literal("ID_LITERAL1", "IntegerLiteral", Value("1")),
                               as_name("ID_ASNAME01", "ONE", "ID_LITERAL1"), field, unknown,
                               identifier("ID_IDENT001", "X")}));
  // The AS clause gives its name to the literal it points at as well as to itself, so both ids map
  // to ONE.
  EXPECT_EQ(name(out, "ID_LITERAL1"), "ONE");
  EXPECT_EQ(name(out, "ID_ASNAME01"), "ONE");
  EXPECT_EQ(name(out, "ID_FIELD001"), "UNNAMED_FEATURE_FIELD0");
  EXPECT_EQ(name(out, "ID_IDENT001"), "X");
  // Records of other kinds and AS clauses are identifiers of their names.
  EXPECT_EQ(expr(out, "ID_UNKNOWN1")->get_value_str(), "UNNAMED_FEATURE_UNKNOW");
  EXPECT_EQ(expr(out, "ID_ASNAME01")->get_value_str(), "ONE");
  // The two maps must cover the same number of ids; a record with a name but no expression, or the
  // reverse, would show up here.
  EXPECT_EQ(out.ids_to_feature_names.len(), out.ids_to_exprs.len());
  // A missing key gives a recognisable placeholder built from the id, while a key that holds
  // something other than a string is an error.
  EXPECT_EQ(_get_absolute_name(rec({{"feature_name", Value("ID_X")}}), "feature_used"),
            "UNKNOWN_ABSOLUTE_NAME_FOR_ID_X");
  EXPECT_THROW(_get_absolute_name(rec({{"feature_used", Value(1)}}), "feature_used"),
               value::TypeError);
}

// Short generated names are six characters of a hash: where two expressions would share one, or
// the request writes it, each of them takes a longer one, whatever the order of the records.
TEST_F(BuildTest, GeneratedNamesNeverStandForTwoExpressions) {
  // These records have neither a written name nor params, so their generated names come from their
  // ids alone.
  auto call = [](const char* id) {
    return rec({{"feature_name", Value(id)}, {"function", Value("NAMESPACE_MAPPING")}});
  };
  // An EXTRACT call is named from its content and not from its id. The operand and the position
  // are resolved first, so ID_LIT00001 and ID_POS00001 turn into the hashed text
  // "EXTRACT|1249|POS:YEAR".
  auto extract = [](const char* id, const char* operand) {
    return rec({{"feature_name", Value(id)},
                {"function", Value("EXTRACT")},
                {"params", texts({operand, "ID_POS00001"})}});
  };
  auto lit = [](const char* id, const char* v) { return literal(id, "IntegerLiteral", Value(v)); };
  // "EXTRACT|1249|POS:YEAR" and "EXTRACT|1778|POS:YEAR" share their first six hash characters.
  const std::vector<Value> records = {
      call("ID_ABCDEF12"),
      call("ID_ABCDEF34"),
      call("ID_KEPT0001"),
      call("ID_WRITTEN1"),
      identifier("ID_IDENT001", "UNNAMED_FEATURE_WRITTE"),
      lit("ID_LIT00001", "1249"),
      lit("ID_LIT00002", "1778"),
      lit("ID_LIT00003", "1249"),
      identifier("ID_POS00001", "YEAR"),
      extract("ID_EXT00001", "ID_LIT00001"),
      extract("ID_EXT00002", "ID_LIT00002"),
      extract("ID_EXT00003", "ID_LIT00003"),
  };
  // The longer form of a content name uses 16 hash characters. It is computed here with the same
  // hash function, so the test fixes the hashed text and the length, not a literal result.
  const std::string long1249 =
      "UNNAMED_FEATURE_" + shared::alphanum_hash(std::string_view("EXTRACT|1249|POS:YEAR"), 16);
  // ABCDEF12 and ABCDEF34 would both shorten to ABCDEF, so both use all eight characters. KEPT0001
  // has no rival and stays at KEPT00. WRITTEN1 would shorten to WRITTE, which an identifier in the
  // request already writes, so the generated name is the one that gives way.
  const std::map<std::string, std::string> expected = {
      {"ID_ABCDEF12", "UNNAMED_FEATURE_ABCDEF12"},
      {"ID_ABCDEF34", "UNNAMED_FEATURE_ABCDEF34"},
      {"ID_KEPT0001", "UNNAMED_FEATURE_KEPT00"},
      {"ID_LIT00001", "UNNAMED_FEATURE_LIT00001"},
      {"ID_LIT00003", "UNNAMED_FEATURE_LIT00003"},
      {"ID_WRITTEN1", "UNNAMED_FEATURE_WRITTEN1"},
      {"ID_IDENT001", "UNNAMED_FEATURE_WRITTE"},
      // Equal EXTRACT calls still share their name.
      {"ID_EXT00001", long1249},
      {"ID_EXT00003", long1249},
      {"ID_EXT00002",
       "UNNAMED_FEATURE_" + shared::alphanum_hash(std::string_view("EXTRACT|1778|POS:YEAR"), 16)},
  };
  // In the reversed run the EXTRACT calls come before their operands, and the later of two
  // clashing ids is met first. The names must come out the same, which rules out giving the short
  // name to whichever record arrives first.
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "records reversed" : "records in order");
    Value features = Value::list();
    for (std::size_t i = 0; i < records.size(); ++i)
      features.items().push_back(records[reversed ? records.size() - 1 - i : i]);
    // The expected map leaves out ID_LIT00002 and ID_POS00001, so the count of distinct names
    // below is what covers them: 12 records must give 11 names.
    const auto out = build(features);
    for (const auto& [id, want] : expected)
      EXPECT_EQ(name(out, id.c_str()), want) << id;
    std::set<std::string> distinct;
    for (const auto& [id, feature_name] : out.ids_to_feature_names.as_dict().entries())
      distinct.insert(feature_name.as_str());
    // Only the two equal EXTRACT calls share a name.
    EXPECT_EQ(distinct.size(), records.size() - 1);
  }
}

// In "BIGINT#customer" the part after the # is an entity. It matches the identifier record of that
// name, and the type ends up with that record's absolute name TV.C.CUSTOMER instead of the written
// one.
TEST_F(BuildTest, TypeLiteralsTakeTheResolvedNamesOfTheirEntities) {
  const Value type_literal = rec({{"feature_name", Value("ID_TYPE0001")},
                                  {"function", Value("TYPE_LITERAL")},
                                  {"type", Value("TypeLiteral")},
                                  {"value", Value("ARRAY<BIGINT#customer>")}});
  const auto out = build(list({identifier("ID_CUST0001", "customer",
                                          rec({{"feature_absolute_name", Value("TV.C.CUSTOMER")}})),
                               type_literal}));
  const auto type = expr(out, "ID_TYPE0001")->get_value_type();
  // Both conditions must hold before the next line asks for the inner type of the array.
  ASSERT_TRUE(type && type->is_array());
  EXPECT_EQ(type->get_array_inner_type()->entity, "TV.C.CUSTOMER");
}

TEST_F(BuildTest, ASelectedLiteralOfAFeatureKindBecomesAValueFeature) {
  const Value position = rec({{"start_line", Value(2)}, {"start_column", Value(4)}});
  Value selected = rec({{"to_select", Value(true)}});
  for (const auto& [k, v] : position.as_dict().entries())
    selected.as_dict().set(k, v);
  // The counterexample: it is marked `to_select` like the first literal, but its function is
  // changed below, so it must not turn into a feature. That is why a single local feature is
  // expected.
  Value other =
      literal("ID_OTHER001", "IntegerLiteral", Value("2"), rec({{"to_select", Value(true)}}));
  other.as_dict().set(Value("function"), Value("OTHER_LITERAL"));
  const auto out =
      build(list({literal("ID_SELECT01", "IntegerLiteral", Value("1"), selected), other}));
  ASSERT_EQ(out.local_features->size(), 1u);
  const FeaturePtr f = out.local_features->get("UNNAMED_FEATURE_SELECT");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->function, "VALUE");
  EXPECT_EQ(f->param("value"), expr(out, "ID_SELECT01"));
  // The record supplies a start line and a start column only; the other two places of the tuple
  // are filled with nulls instead of being dropped.
  EXPECT_EQ(f->meta.getitem(Value("position_info")),
            Value::tuple({Value(2), Value(4), Value(), Value()}));
}

// Four pairs of a record and an AS clause, of which two add a feature. Naming `same` as `same`
// changes nothing and adds none, and neither does the clause in the "__FOR__" namespace. A literal
// becomes a VALUE feature and an identifier an ALIAS.
TEST_F(BuildTest, AsClausesOverIdentifiersAndLiteralsAddFeatures) {
  const Value lit_details =
      rec({{"stylistic_form", Value("LITERAL")}, {"declaration_order", Value(0)}});
  const Value quoted = rec({{"stylistic_details", rec({{"quoted", Value(true)},
                                                       {"quote_style", Value("DOUBLE_QUOTE")},
                                                       {"casing", Value("lower")}})},
                            {"leading_comments", list({Value("-- about x")})}});
  const Value own = rec({{"stylistic_details", rec({{"alias_placement", Value("AS")}})},
                         {"declaration_order", Value(3)}});
  const auto out = build(list({
      literal("ID_LIT00001", "IntegerLiteral", Value("7"), lit_details),
      as_name("ID_AS000001", "seven", "ID_LIT00001", "_"),
      identifier("ID_IDENT001", "x", quoted),
      as_name("ID_AS000002", "renamed", "ID_IDENT001", "MAIN", own),
      identifier("ID_IDENT002", "same"),
      as_name("ID_AS000003", "same", "ID_IDENT002"),
      identifier("ID_IDENT003", "bound"),
      as_name("ID_AS000004", "for_name", "ID_IDENT003", "__FOR__"),
  }));
  const auto& lf = *out.local_features;
  // The keys are compared as a list, so the order in which the features were added counts too.
  EXPECT_EQ(lf.keys(), (std::vector<std::string>{"seven", "renamed"}));

  const FeaturePtr seven = lf.get("seven");
  EXPECT_EQ(seven->function, "VALUE");
  EXPECT_EQ(seven->param("value"), expr(out, "ID_LIT00001"));
  EXPECT_EQ(seven->query_clause, shared::QueryClauseEnum::WITH);
  // This form comes from the literal's record; the AS clause has none of its own to offer.
  EXPECT_EQ(seven->stylistic_form, shared::StylisticFormEnum::LITERAL);

  const FeaturePtr renamed = lf.get("renamed");
  EXPECT_EQ(renamed->function, "ALIAS");
  EXPECT_EQ(renamed->param("feature"), expr(out, "ID_IDENT001"));
  EXPECT_EQ(renamed->query_clause, shared::QueryClauseEnum::SELECT);
  // The order 3 is taken from the AS clause, the only one of the two records that gives one.
  EXPECT_EQ(renamed->declaration_order, 3);
  // The quoting of the named identifier stays with it; its other details are overlaid by the AS
  // clause's own.
  EXPECT_EQ(renamed->stylistic_details,
            rec({{"casing", Value("lower")}, {"alias_placement", Value("AS")}}));
  // Comments written before the named identifier move to the feature, where they are kept in
  // `meta`.
  EXPECT_EQ(renamed->meta.getitem(Value("leading_comments")), list({Value("-- about x")}));
}

// Both clauses use the name `total`, first in WITH and then in SELECT. The SELECT feature takes
// the name, and the WITH definition survives as a dict in `format_preserved_with`, so its value 1
// is not lost when 2 replaces it.
TEST_F(BuildTest, ASelectAliasOverAWithFeatureKeepsACopyOfIt) {
  const auto out = build(list({
      literal("ID_LIT00001", "IntegerLiteral", Value("1")),
      as_name("ID_AS000001", "total", "ID_LIT00001", "_"),
      literal("ID_LIT00002", "IntegerLiteral", Value("2")),
      as_name("ID_AS000002", "total", "ID_LIT00002", "MAIN"),
  }));
  const FeaturePtr total = out.local_features->get("total");
  EXPECT_EQ(total->query_clause, shared::QueryClauseEnum::SELECT);
  const Value preserved = out.local_features->format_preserved_with.getitem(Value("total"));
  EXPECT_EQ(preserved.getitem(Value("function")), Value("VALUE"));
  EXPECT_EQ(preserved.getitem(Value("query_clause")),
            shared::to_value(shared::QueryClauseEnum::WITH));
  // The kept copy is plain data, params included, so its value has to be converted before it can
  // be compared with an expression.
  EXPECT_EQ(datamodel::expr_from_value(preserved.getitem(Value("params")).getitem(Value("value"))),
            expr(out, "ID_LIT00001"));
}

} // namespace
} // namespace tarnvale::translator

// ---------------------------------------------------------------------------------------------
// Function-call definitions

namespace tarnvale::translator {
namespace {

// The entries of `params` are matched to the function's positions by order. An entry is usually
// the id of another record, but may be plain text such as "own".
Value call(const char* id, const char* function, Value params, Value extra = Value::dict()) {
  Value r = rec({{"feature_name", Value(id)}, {"function", Value(function)}, {"params", params}});
  for (const auto& [k, v] : extra.as_dict().entries())
    r.as_dict().set(k, v);
  return r;
}

class CallsTest : public BuildTest {
protected:
  void SetUp() override {
    // This override replaces the base fixture's SetUp, which would not run at all without this
    // call.
    BuildTest::SetUp();
    add_function({.name = "ADD", .positions = {"left", "right"}, .aliases = {"PLUS"}});
    // AGG_SUM and ABS both have a `group_by` position, but only AGG_SUM is in the GROUP_BY
    // category. ABS therefore shows that the category, and not the position, makes a call take the
    // grouping of its query.
    add_function({.name = "AGG_SUM",
                  .positions = {"expr", "group_by"},
                  .category = shared::FunctionCategoryEnum::GROUP_BY});
    add_function({.name = "ABS", .positions = {"expr", "group_by"}});
    add_function({.name = "NESTING", .positions = {"base", "group_by"}});
    add_function({.name = "EXTEND", .positions = {"base", "features", "as_fields"}});
  }
};

TEST_F(CallsTest, ACallBecomesADefinitionWithItsPositionsAndProperties) {
  const Value details = rec({{"alias_placement", Value("AS")}});
  const auto out = build(list({
      identifier("ID_A0000000", "a"),
      literal("ID_ONE00000", "IntegerLiteral", Value("1")),
      call("ID_ADD00000", "PLUS", texts({"ID_A0000000", "ID_ONE00000"}),
           rec({{"properties", rec({{"mode", Value("x")}, {"kept", Value(1)}})},
                {"subquery_properties", rec({{"mode", Value("y")}})},
                {"start_line", Value(1)},
                {"stylistic_form", Value("OPERATOR")},
                {"stylistic_details", details}})),
      as_name("ID_AS000001", "total", "ID_ADD00000"),
      call("ID_ADD00001", "ADD", texts({"ID_A0000000"})),
  }));
  const FeaturePtr total = out.local_features->get("total");
  ASSERT_TRUE(total);
  EXPECT_EQ(total->function, "ADD");
  EXPECT_EQ(total->params.keys(), (std::vector<std::string>{"left", "right"}));
  EXPECT_EQ(total->param("left"), expr(out, "ID_A0000000"));
  // The subquery properties are laid over the call's own: `mode` goes from x to y, and `kept`
  // stays because nothing replaces it.
  EXPECT_EQ(total->properties, rec({{"mode", Value("y")}, {"kept", Value(1)}}));
  EXPECT_EQ(total->stylistic_form, shared::StylisticFormEnum::OPERATOR);
  // The alias as written is kept, in the record's own details too.
  EXPECT_EQ(total->stylistic_details,
            rec({{"alias_placement", Value("AS")}, {"original_function_name", Value("PLUS")}}));
  // `details` is the very dict held by the record, so the entry added during the build is visible
  // here. Records that share one details dict would therefore share such an entry as well.
  EXPECT_EQ(details.getitem(Value("original_function_name")), Value("PLUS"));
  // A call written with the canonical name keeps no original name; a missing operand is empty.
  const FeaturePtr unnamed = out.local_features->get("UNNAMED_FEATURE_ADD000");
  // ID_ADD00000 and ID_ADD00001 would both shorten to ADD000, but the first is named `total` by
  // its AS clause, which leaves the short name free for the second.
  ASSERT_TRUE(unnamed);
  EXPECT_TRUE(unnamed->stylistic_details.is_none());
  EXPECT_TRUE(unnamed->param("right")->is_empty());
  EXPECT_EQ(expr(out, "ID_ADD00000")->get_value_str(), "total");
}

TEST_F(CallsTest, ACallWithoutParamsAndTooManyArgumentsFail) {
  const Value no_params = rec({{"feature_name", Value("ID_X0000000")}, {"function", Value("ADD")}});
  auto e =
      expect_error<ApplicationException>([&] { build(list({no_params})); }, "PARAMS-ENTRY-MISSING");
  EXPECT_EQ(e.message, "Missing key 'params' in dict antlr_feature=" + no_params.repr());
  expect_error<UserException>(
      [&] {
        // ADD has two positions, so a third argument has nowhere to go. The error must be raised
        // even though none of the three arguments is the id of a record.
        build(list({call("ID_X0000000", "ADD", texts({"a", "b", "c"}))}));
      },
      "INVALID-ARGUMENT-COUNT");
}

TEST_F(CallsTest, UnderscoreNamesBecomeGeneratedCteNames) {
  auto named = [&](const char* written, const char* literal_text) {
    return list({literal("ID_ONE00000", "IntegerLiteral", Value(literal_text)),
                 call("ID_ABS00000", "ABS", texts({"ID_ONE00000"})),
                 as_name("ID_AS000001", written, "ID_ABS00000")});
  };
  const auto first = build(named("_tmp", "1"));
  // Must be fatal, since the next line reads the first key without looking at the size.
  ASSERT_EQ(first.local_features->size(), 1u);
  // From here on this local hides the fixture's `name()` helper.
  const std::string name = first.local_features->keys()[0];
  EXPECT_TRUE(name.starts_with("UNNAMED_CTE_")) << name;
  EXPECT_EQ(name.size(), std::string("UNNAMED_CTE_").size() + 8);
  EXPECT_EQ(first.local_features->get(name)->name, name);
  // The same definition gives the same name; another operand another one.
  EXPECT_EQ(build(named("_tmp", "1")).local_features->keys()[0], name);
  // The name depends on the operand's value and not just on ids, which are the same in every
  // request. The alias as written counts too: `_other` over the same call gives a third name.
  EXPECT_NE(build(named("_tmp", "2")).local_features->keys()[0], name);
  EXPECT_NE(build(named("_other", "1")).local_features->keys()[0], name);
}

TEST_F(CallsTest, AggregatesOfANestedQueryTakeItsGrouping) {
  const Value nested = rec({{"nested_query_name", Value("ID_NEST0000")}});
  // `nested_query_name` places a record inside the NESTING call with that id. A null `group_by`
  // builds the query without a grouping, and an id builds it with one.
  auto request = [&](Value group_by) {
    return list({
        identifier("ID_C0000000", "c", nested),
        call("ID_SUMA0001", "AGG_SUM", texts({"ID_C0000000"}), nested),
        call("ID_SUMB0001", "AGG_SUM", texts({"ID_C0000000"}), nested),
        call("ID_ABS00001", "ABS", list({Value("ID_C0000000"), Value("own")}), nested),
        call("ID_NEST0000", "NESTING", list({Value("ID_C0000000"), group_by})),
    });
  };
  const auto out = build(request(Value()));
  // Nested features live inside their query only.
  EXPECT_EQ(out.local_features->keys(), (std::vector<std::string>{"UNNAMED_FEATURE_NEST00"}));
  const FeaturePtr query = out.local_features->get("UNNAMED_FEATURE_NEST00");
  std::vector<std::string> fields;
  std::map<std::string, FeaturePtr> by_name;
  for (auto inner_exprs = query->param("fields")->get_inner_exprs(); const auto& e : *inner_exprs) {
    // Each entry of `fields` is a literal whose value is itself a feature, so the nested
    // definitions are read by unwrapping it.
    const auto f = std::dynamic_pointer_cast<datamodel::LiteralExpr>(e)->get_value_feature();
    fields.push_back(f->name);
    by_name[f->name] = f;
  }
  // Two aggregates without grouping still give one fake key.
  EXPECT_EQ(fields, (std::vector<std::string>{"UNNAMED_FIELD_SUMA00", "UNNAMED_FIELD_SUMB00",
                                              "UNNAMED_FIELD_ABS000", "FAKE_AGGREGATION_KEY"}));
  EXPECT_EQ(by_name["FAKE_AGGREGATION_KEY"]->function, "VALUE");
  EXPECT_EQ(by_name["FAKE_AGGREGATION_KEY"]->param("value")->get_value(),
            Value("FAKE_AGGREGATION_KEY_VALUE"));
  const auto grouped = by_name["UNNAMED_FIELD_SUMA00"]->param("group_by");
  // Without a grouping in the query, the aggregates get an array that refers to the fake key by
  // name, so the key has to be among the query's fields as well.
  ASSERT_TRUE(grouped->is_array());
  EXPECT_EQ(grouped->get_inner_exprs()->at(0)->get_value_str(), "FAKE_AGGREGATION_KEY");
  EXPECT_EQ(by_name["UNNAMED_FIELD_ABS000"]->param("group_by")->get_value_str(), "own");

  // With a grouping, an aggregate shares the query's grouping expression.
  const auto with = build(request(Value("ID_C0000000")));
  const FeaturePtr q = with.local_features->get("UNNAMED_FEATURE_NEST00");
  for (auto inner_exprs = q->param("fields")->get_inner_exprs(); const auto& e : *inner_exprs) {
    const auto f = std::dynamic_pointer_cast<datamodel::LiteralExpr>(e)->get_value_feature();
    EXPECT_NE(f->name, "FAKE_AGGREGATION_KEY");
    // ABS is left out on purpose: it was given its own `group_by` and does not take over that of
    // the query.
    if (f->function == "AGG_SUM") {
      EXPECT_EQ(f->param("group_by"), q->param("group_by"));
    }
  }
}

TEST_F(CallsTest, UnnamedExtendFieldsAreNamedAfterTheirFeatures) {
  // The first field name points at a record holding "first"; the second is null, which is how a
  // field without a name is written.
  const Value fields = list({Value("ID_NAME0001"), Value()});
  auto request = [&](Value features, Value extra = Value::dict()) {
    return list({
        identifier("ID_P0000000", "p"),
        identifier("ID_Q0000000", "q"),
        rec({{"feature_name", Value("ID_NAME0001")},
             {"function", Value("FIELD_LITERAL")},
             {"type", Value("FieldLiteral")},
             {"value", Value("first")}}),
        call("ID_EXT00001", "EXTEND", list({Value("ID_P0000000"), features, fields}), extra),
    });
  };
  const auto out = build(request(texts({"ID_P0000000", "ID_Q0000000"})));
  const auto as_fields = out.local_features->get("UNNAMED_FEATURE_EXT000")->param("as_fields");
  const auto& entries = *as_fields->get_inner_exprs();
  EXPECT_EQ(entries[0]->get_value(), Value("first"));
  // The unnamed field is paired by position: the second feature is `q`, so the second field is
  // called "q" and has the same FIELD type as a written one.
  EXPECT_EQ(entries[1]->get_value(), Value("q"));
  EXPECT_EQ(entries[1]->type->serialize(shared::LanguageEnum::QUELM), "FIELD");
  // With one feature only, the unnamed field stays unnamed.
  const auto one = build(request(texts({"ID_P0000000"})));
  EXPECT_TRUE(one.local_features->get("UNNAMED_FEATURE_EXT000")
                  ->param("as_fields")
                  ->get_inner_exprs()
                  ->at(1)
                  ->is_empty());
}

} // namespace
} // namespace tarnvale::translator
