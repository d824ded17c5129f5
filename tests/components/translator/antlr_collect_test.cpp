// Collection of parse features from statements, the FOR-clause check, namespace declarations and
// entity names in types.
#include <gtest/gtest.h>

#include "antlr_test_support.h"
#include "components/translator/antlr.h"
#include "components/translator/antlr_detail.h"
#include "datamodel/types/Type.h"
#include "shared/exceptions.h"

namespace tarnvale::translator {
namespace {

using antlr_testing::AntlrTest;
using antlr_testing::expect_error;
using antlr_testing::list;
using antlr_testing::rec;
using antlr_testing::texts;
using parser::AntlrAction;
using shared::QuelmActionType;
using shared::UserException;
using value::Value;

// Records hold the action type as a Value rather than as the enum, so every action type passes
// through here before it goes into a record.
Value kind(QuelmActionType t) {
  return shared::to_value(t);
}

// Builds an action from a record with the four keys used here. A test that leaves out the last two
// arguments gets empty statement properties and query number 0, so whatever shows up in a result's
// properties then comes from the request-wide ones. The Values are taken by value and moved into
// the record.
AntlrAction action(QuelmActionType type, Value features, Value properties = Value::dict(),
                   Value query_num = Value(0)) {
  return AntlrAction(rec({{"action_type", kind(type)},
                          {"features", std::move(features)},
                          {"properties", std::move(properties)},
                          {"query_num", std::move(query_num)}}));
}

// The "feature_used" key is set only when a name is passed; otherwise it is missing, not none.
// Such a record can be picked out by its identity alone, which the first test relies on for
// ID_CCCCCCCC.
Value feature(const char* id, const char* used = nullptr) {
  Value f = rec({{"feature_name", Value(id)}, {"function", Value("FEATURE_IDENTIFIER")}});
  if (used)
    f.as_dict().set(Value("feature_used"), Value(used));
  return f;
}

class CollectTest : public AntlrTest {};

// Selection matches either the written name or the identity: "A" finds ID_AAAAAAAA through its
// "feature_used", and "ID_CCCCCCCC" is found through its "feature_name". ID_BBBBBBBB is named by
// no statement and stays unselected, while ID_DDDDDDDD is selected although no selecting statement
// names it, because it comes from a CREATE_FEATURE. The two selecting statements add no records of
// their own, so four actions give 1 + 3 = 4 results.
TEST_F(CollectTest, DefiningStatementsComeInKindOrderWithTheirStatementFacts) {
  // The CREATE FEATURES statement comes first in the request; the single CREATE FEATURE's
  // features still lead the result.
  const std::vector<AntlrAction> actions = {
      action(
          QuelmActionType::CREATE_FEATURES,
          list({feature("ID_AAAAAAAA", "A"), feature("ID_BBBBBBBB", "B"), feature("ID_CCCCCCCC")}),
          rec({{"mode_overwrite", Value("OR_REPLACE")}}), Value(1)),
      action(QuelmActionType::SELECT_FEATURES, texts({"A", "ID_CCCCCCCC"})),
      action(QuelmActionType::SHOW_CREATE_FEATURES, texts({"A"})),
      action(QuelmActionType::CREATE_FEATURE, list({feature("ID_DDDDDDDD", "D")}), Value::dict(),
             Value(2)),
  };
  const Value out = get_antlr_features_from_antlr_actions(actions, Value::dict());
  // An ASSERT, because the loop below indexes four items and must not run on a shorter list.
  ASSERT_EQ(out.len(), 4u);
  struct Expected {
    const char* id;
    bool to_select;
    long long query_num;
  };
  // The record of query 2 leads, then the three of query 1 follow in the order their statement
  // lists them.
  const Expected expected[] = {{"ID_DDDDDDDD", true, 2},
                               {"ID_AAAAAAAA", true, 1},
                               {"ID_BBBBBBBB", false, 1},
                               {"ID_CCCCCCCC", true, 1}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].id);
    const Value& f = out.items()[i];
    EXPECT_EQ(f.getitem(Value("feature_name")), Value(expected[i].id));
    EXPECT_EQ(f.getitem(Value("to_select")), Value(expected[i].to_select));
    EXPECT_EQ(f.getitem(Value("query_num")), Value(expected[i].query_num));
  }
  // The properties of the statement are attached to each feature it defines, here checked on the
  // first one of the CREATE FEATURES.
  EXPECT_EQ(out.items()[1].getitem(Value("properties")),
            rec({{"mode_overwrite", Value("OR_REPLACE")}}));
  // With neither statement nor request-wide properties the key is still there and holds an empty
  // dict, so readers need not test for its absence.
  EXPECT_EQ(out.items()[0].getitem(Value("properties")), Value::dict());
  // The actions' own parse features are not changed.
  EXPECT_FALSE(actions[0].get("features").items()[0].contains(Value("to_select")));
}

// "to_select" must be written as false, not left out, when no statement selects anything.
TEST_F(CollectTest, WithoutSelectingStatementsNothingIsSelected) {
  const Value out = get_antlr_features_from_antlr_actions(
      {action(QuelmActionType::CREATE_FEATURES, list({feature("ID_AAAAAAAA", "A")}))},
      Value::dict());
  EXPECT_EQ(out.items()[0].getitem(Value("to_select")), Value(false));
  // A request whose only statement defines no features gives an empty list, not an error.
  EXPECT_EQ(get_antlr_features_from_antlr_actions(
                {action(QuelmActionType::SHOW_ENTITIES, list({}))}, Value::dict())
                .len(),
            0u);
}

// Both kinds of index are built over the same records and queried by identity. With "A" recorded
// with n = 1, 2 and 3, the first-wins index must give 1 and the last-wins index 3; the middle
// record is never the answer.
TEST_F(CollectTest, TheIdentityIndexKeepsTheFirstOrTheLastRecordOfAnIdentity) {
  using antlr_detail::FeatureIndex;
  struct Case {
    const char* name;
    Value features;
    int first_a, last_a; // the "n" of the record found for "A"
  };
  const Case cases[] = {
      {"distinct", list({rec({{"feature_name", "A"}, {"n", 1}}), rec({{"feature_name", "B"}})}), 1,
       1},
      {"repeated",
       list({rec({{"feature_name", "A"}, {"n", 1}}), rec({{"feature_name", "B"}}),
             rec({{"feature_name", "A"}, {"n", 2}}), rec({{"feature_name", "A"}, {"n", 3}})}),
       1, 3},
  };
  // Turns a missing record into -1, which no record here uses as its "n". It reads "n" from
  // whatever it finds, so it is only called for identities whose records carry that key.
  auto n_of = [](const FeatureIndex& index, std::string_view id) {
    const Value* f = index.get(id);
    return f ? f->getitem(Value("n")).as_int() : -1;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both indexes are built from one list, so any difference between their answers comes from the
    // flag alone.
    const FeatureIndex first(c.features, /*first=*/true), last(c.features, /*first=*/false);
    EXPECT_EQ(n_of(first, "A"), c.first_a);
    EXPECT_EQ(n_of(last, "A"), c.last_a);
    // The other choice of an index is the index built with it.
    EXPECT_EQ(n_of(first.other_choice(c.features), "A"), c.last_a);
    // The index returned by other_choice is a temporary. It lives until the end of this full
    // expression, and n_of hands back a plain int, so no pointer into it is kept.
    EXPECT_EQ(n_of(last.other_choice(c.features), "A"), c.first_a);
    // "B" is tested by presence because its record has no "n" to read.
    EXPECT_TRUE(first.other_choice(c.features).get("B"));
    EXPECT_FALSE(first.other_choice(c.features).get("C"));
  }
  // An identity that is no text is found by its text form; a record without one, as one whose
  // identity is none, under "None".
  const Value odd = list({rec({{"n", 1}}), rec({{"feature_name", 5}, {"n", 2}}),
                          rec({{"feature_name", Value()}, {"n", 3}})});
  // The records with n = 1 (no identity) and n = 3 (identity none) share the key "None", so they
  // count as repeats of each other: the first choice finds 1 and the last finds 3. The number 5 is
  // found under the text "5".
  const FeatureIndex first(odd, /*first=*/true), last(odd, /*first=*/false);
  EXPECT_EQ(n_of(first, "5"), 2);
  EXPECT_EQ(n_of(first, "None"), 1);
  EXPECT_EQ(n_of(last, "None"), 3);
  EXPECT_EQ(n_of(first, "ID_ABSENT1"), -1);
  // More records than the table starts with, each found.
  Value::List many;
  for (int i = 0; i < 100; ++i)
    many.push_back(rec({{"feature_name", Value("ID_" + std::to_string(i))}, {"n", i}}));
  const Value many_features = Value::list(many);
  const FeatureIndex wide(many_features, /*first=*/true);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(n_of(wide, "ID_" + std::to_string(i)), i) << i;
  // The identities run from ID_0 to ID_99, so this one is just past the end and must miss even in
  // a well-filled table.
  EXPECT_EQ(n_of(wide, "ID_100"), -1);
}

// Each property is settled on its own: a statement value that is not null wins, otherwise the
// request-wide value is used, and a property that is null on both sides is left out of the result.
TEST_F(CollectTest, ApplicablePropertiesPreferTheStatementAndSkipNullValues) {
  // A tuple whose members are both none counts as null, just as a bare none does.
  const Value null_pair = Value::tuple({Value(), Value()});
  const Value aliased = list({rec({{"namespace", Value("TV.A")}, {"alias", Value("_A")}})});
  const Value local = rec({{"namespace_used", Value("TV.LOCAL")},
                           {"namespace_in", null_pair},
                           {"mode_overwrite", Value()},
                           {"namespace_used_multiple", aliased},
                           {"query_properties_qs", Value::dict()}});
  const Value global = rec({{"namespace_used", Value("TV.GLOBAL")},
                            {"namespace_in", Value("TV.IN")},
                            {"mode_temporary", Value("TEMPORARY")},
                            {"mode_overwrite", null_pair}});
  // Traced per key: "namespace_used" is set on both sides and stays TV.LOCAL; "namespace_in" is a
  // null pair locally and falls back to TV.IN; "mode_temporary" exists only globally;
  // "mode_overwrite" is none locally and a null pair globally, so it disappears. The empty
  // "query_properties_qs" does not reach the result either.
  EXPECT_EQ(_get_applicable_properties(local, global), rec({{"namespace_used", Value("TV.LOCAL")},
                                                            {"namespace_in", Value("TV.IN")},
                                                            {"mode_temporary", Value("TEMPORARY")},
                                                            {"namespace_used_multiple", aliased}}));
  EXPECT_EQ(_get_applicable_properties(Value::dict(), Value::dict()), Value::dict());
  EXPECT_TRUE(_property_is_null(Value()));
  EXPECT_TRUE(_property_is_null(null_pair));
  // One member with a value is enough to make the pair count as set, and an empty text is a value
  // too, not a null.
  EXPECT_FALSE(_property_is_null(Value::tuple({Value("x"), Value()})));
  EXPECT_FALSE(_property_is_null(Value("")));
}

// A record is refused only when three things hold together: "as_name" is true, the namespace is
// "__FOR__" and the context is "AS_NAME". The passing records each miss at least one of them.
TEST_F(CollectTest, AnAssignmentInsideForIsRefusedWhereverItStands) {
  // Everything but the namespace, the context and the written name is fixed, so these decide
  // whether a record passes.
  auto assignment = [](const char* ns, const char* context, Value used) {
    return rec({{"feature_name", Value("ID_AAAAAAAA")},
                {"as_name", Value(true)},
                {"namespace", Value(ns)},
                {"context", Value(context)},
                {"feature_used", std::move(used)}});
  };
  // Passing forms: not an AS record, another context, another namespace.
  _validate_for_clause_only_bind_assignments(
      list({rec({{"namespace", Value("__FOR__")}, {"context", Value("AS_NAME")}}),
            assignment("__FOR__", "REGISTER_TOKEN", Value("x")),
            assignment("MAIN", "AS_NAME", Value("x"))}));
  const std::string prefix = "FOR only accepts BIND family functions (BIND_COLUMNS(), "
                             "BIND_KEYSET(), BIND_SQL(), BIND_SQL_OR(), BIND_VALUE(), "
                             "BIND_VALUES()); got a regular feature assignment for ";
  // The offending record comes second, after an ordinary feature that passes, so the check has to
  // go through the list and not stop at its head. The message quotes the written name, not the
  // identity.
  auto e = expect_error<UserException>(
      [&] {
        _validate_for_clause_only_bind_assignments(
            list({feature("ID_BBBBBBBB"), assignment("__FOR__", "AS_NAME", Value("total"))}));
      },
      "FOR-NON-BIND-FUNCTION_2");
  EXPECT_EQ(e.message, prefix + "'total'.");
  // A name of none is shown as an empty text between the quotes, not as the word None.
  e = expect_error<UserException>(
      [&] {
        _validate_for_clause_only_bind_assignments(
            list({assignment("__FOR__", "AS_NAME", Value())}));
      },
      "FOR-NON-BIND-FUNCTION_2");
  EXPECT_EQ(e.message, prefix + "''.");
}

// ---------------------------------------------------------------------------------------------
// Namespace declarations

TEST_F(CollectTest, NamespaceDeclarationsAreUpperCasedAndListedOnce) {
  // Written in lower case so that the upper-casing shows in the result, and reused below so that
  // the same declaration occurs in several records.
  const Value use = rec({{"namespace_used", Value("tv.sales")}});
  const Value features = list({
      rec({{"properties", use}, {"from", rec({{"tv.a", Value("_x")}, {"tv.b", Value("")}})}}),
      rec({{"properties", use}}),
      rec({{"properties",
            rec({{"namespace_used", Value("tv.sales")}, {"namespace_in", Value("tv.first")}})}}),
      rec({{"properties", rec({{"namespace_in", Value("tv.last")}})},
           {"from", rec({{"tv.a", Value("_x")}})}}),
  });
  // The log is changed in place through the pointer. It is handed over with its "input_features"
  // list already there, and the entries are added to that list.
  Value log = rec({{"input_features", Value::list()}});
  const NamespaceBindings b = _extract_namespace_bindings_from_antlr_features(features, &log);
  // The three mentions of tv.sales shrink to one pair.
  EXPECT_EQ(b.ns_use, (std::vector<NamespacePair>{{"TV.SALES", std::nullopt}}));
  // Only one such namespace is kept, and the later record wins: tv.first is replaced by tv.last.
  EXPECT_EQ(b.ns_create_in, "TV.LAST");
  // Aliases are upper-cased as well, and an empty alias is turned into no alias at all. The second
  // tv.a with the same alias is dropped.
  EXPECT_EQ(b.ns_from, (std::vector<NamespacePair>{{"TV.A", "_X"}, {"TV.B", std::nullopt}}));
  // One input entry per declaration, before repeats are removed.
  std::vector<std::string> types;
  // The init statement keeps the Value from getitem alive for the whole loop; calling items() on
  // the temporary directly could leave the range referring to something already destroyed.
  for (auto held = log.getitem(Value("input_features")); const Value& e : held.items())
    types.push_back(e.getitem(Value("type")).as_str());
  // Within a record the order is used namespace, create-in namespace, then the FROM entries. The
  // four records therefore give 3 + 1 + 2 + 2 = 8 entries, although only two FROM pairs and one
  // USE pair remain in the bindings.
  EXPECT_EQ(types,
            (std::vector<std::string>{"USE_NAMESPACE", "FROM_NAMESPACE", "FROM_NAMESPACE",
                                      "USE_NAMESPACE", "USE_NAMESPACE", "CREATE_IN_NAMESPACE",
                                      "CREATE_IN_NAMESPACE", "FROM_NAMESPACE"}));

  // The log may be left out, and a record with neither "properties" nor "from" adds nothing.
  const NamespaceBindings none = _extract_namespace_bindings_from_antlr_features(
      list({rec({{"feature_name", Value("ID_AAAAAAAA")}})}));
  EXPECT_TRUE(none.ns_use.empty());
  EXPECT_FALSE(none.ns_create_in);
  EXPECT_TRUE(none.ns_from.empty());
}

// An entry with an empty namespace is skipped together with its alias, and an entry without an
// "alias" key gives a pair without one.
TEST_F(CollectTest, AliasedUseNamespacesComeWithTheirAliases) {
  const Value multiple = list({rec({{"namespace", Value("tv.a")}, {"alias", Value("_a")}}),
                               rec({{"namespace", Value("")}, {"alias", Value("_skipped")}}),
                               rec({{"namespace", Value("tv.b")}})});
  // The aliased list wins over the plain namespace of the same properties.
  const NamespaceBindings b = _extract_namespace_bindings_from_antlr_features(
      list({rec({{"properties", rec({{"namespace_used_multiple", multiple},
                                     {"namespace_used", Value("TV.IGNORED")}})}})}));
  EXPECT_EQ(b.ns_use, (std::vector<NamespacePair>{{"TV.A", "_A"}, {"TV.B", std::nullopt}}));
}

// Checks two steps in their real order: collecting copies the request-wide properties onto the
// feature, and the extraction then reads them from there. The action has no properties of its own,
// so the alias can only have come by that route.
TEST_F(CollectTest, AliasedUseReachesTheParseFeaturesThroughTheRequestProperties) {
  // The request pipeline merges `USE TV.A AS _A` into the request-wide properties.
  const Value global = rec({{"namespace_used_multiple",
                             list({rec({{"namespace", Value("TV.A")}, {"alias", Value("_A")}})})}});
  const Value collected = get_antlr_features_from_antlr_actions(
      {action(QuelmActionType::CREATE_FEATURES, list({feature("ID_AAAAAAAA", "_A.X")}))}, global);
  const NamespaceBindings b = _extract_namespace_bindings_from_antlr_features(collected);
  EXPECT_EQ(b.ns_use, (std::vector<NamespacePair>{{"TV.A", "_A"}}));
}

// The FROM key is the number 3. It is reported as an ApplicationException, not as the
// UserException used for mistakes in a statement.
TEST_F(CollectTest, AFromNamespaceThatIsNotTextIsAnInternalError) {
  Value from = Value::dict();
  from.as_dict().set(Value(3), Value());
  expect_error<shared::ApplicationException>(
      [&] {
        _extract_namespace_bindings_from_antlr_features(list({rec({{"from", from}})}));
      },
      "NAMESPACE-FROM-NOT-TEXT");
}

// The type is an array of rows whose first field is again an array, so the mapped entity sits
// below several levels. The entity "customer" finds the key "CUSTOMER", so case does not matter in
// the lookup, while "order" has no entry and keeps its name. The types are changed in place, which
// is why the test can look at them through its own pointers.
TEST_F(CollectTest, TypeEntitiesTakeTheResolvedNamesAtEveryDepth) {
  using namespace datamodel;
  const Value mapping = rec({{"CUSTOMER", Value("TV.SALES.CUSTOMER")}});
  TypePtr inner = scalar_type("BIGINT", "customer");
  TypePtr other = scalar_type("BIGINT", "order");
  // The field without a type must be passed over without being dereferenced, like the null type
  // passed in at the end.
  TypePtr row = row_type(
      RowFields{RowField("a", array_type(inner)), RowField("b", other), RowField("c", nullptr)});
  update_type_entities_with_resolved_names(array_type(row), mapping);
  EXPECT_EQ(inner->entity, "TV.SALES.CUSTOMER");
  EXPECT_EQ(other->entity, "order");
  update_type_entities_with_resolved_names(nullptr, mapping);
}

} // namespace
} // namespace tarnvale::translator
