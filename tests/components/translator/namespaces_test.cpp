// Namespace contexts, the resolver of absolute names, the duplicate check, the registry-name
// lookup and transaction flattening.
#include "components/translator/namespaces.h"

#include <gtest/gtest.h>

#include <functional>

#include "shared/exceptions.h"

namespace value {
// GoogleTest finds this printer by argument-dependent lookup, so it has to sit in the namespace of
// Value itself; inside the test's own namespace it would not be picked up. With it, a failed
// EXPECT_EQ on a Value prints its repr.
static void PrintTo(const Value& v, std::ostream* os) {
  *os << v.repr();
}
} // namespace value

namespace tarnvale::translator {
namespace {

using value::Value;

// "CODE: message" of the user error the call raises, or "" when it raises none.
std::string failure(const std::function<void()>& f) {
  // Just user errors become text. Another exception, such as a value::TypeError, passes through
  // and fails the test, which is why type errors are tested with EXPECT_THROW instead.
  try {
    f();
  } catch (const shared::UserException& e) {
    return e.code + ": " + e.message;
  }
  return "";
}

// Builds a pair that has an alias; unnamed() below leaves the alias as nullopt, which is what the
// single-unnamed rule counts.
NamespacePair named(std::string ns, std::string alias) {
  return {std::move(ns), std::move(alias)};
}
NamespacePair unnamed(std::string ns) {
  return {std::move(ns), std::nullopt};
}

// The true marks a definition and the last field a WITH feature. Specs share "multi1" unless told
// otherwise, so two calls on one resolver fall into the same multistatement and can collide.
FeatureSpec defined(std::string name, std::string multi = "multi1") {
  return {std::move(name), true, "stmt1", std::move(multi), false};
}
FeatureSpec referenced(std::string name) {
  return {std::move(name), false, "stmt1", "multi1", false};
}
FeatureSpec with_feature(std::string name) {
  return {std::move(name), true, "stmt1", "multi1", true};
}

// Joins the pairs in the map's own order, so the expected strings pin the order of first
// appearance as well as the values: _S.PRICE is expected before _S.A.B, which sorting would
// reverse. A name that occurs in two specs shows up once.
std::string shown(const ResolvedNames& names) {
  std::string out;
  for (const auto& [k, v] : names)
    out += (out.empty() ? "" : ", ") + k + "=" + v;
  return out;
}

// ---- the namespace context ----

TEST(NamespaceContext, CombinedListAliasesAndTheUnnamedNamespace) {
  // The arguments are the USE pairs, the CREATE FEATURES IN namespace and the FROM pairs. With
  // none of them both rules hold.
  const NamespaceContext empty({}, std::nullopt, {});
  EXPECT_TRUE(empty.get_all_namespaces().empty());
  EXPECT_EQ(failure([&] { empty.validate_single_unnamed(); }), "");
  EXPECT_EQ(failure([&] { empty.validate_namespace_names(); }), "");
  EXPECT_TRUE(empty.get_alias_mapping().empty());
  EXPECT_FALSE(empty.get_unnamed_namespace());

  // The combined list keeps the argument order: two USE pairs, then the IN namespace as a pair
  // without alias, then two FROM pairs, five in all.
  const NamespaceContext ctx({named("TV.A", "_S"), unnamed("TV.U")}, "TV.IN",
                             {named("TV.B", "_S"), named("TV.C", "_C")});
  EXPECT_EQ(ctx.get_all_namespaces(),
            (std::vector<NamespacePair>{named("TV.A", "_S"), unnamed("TV.U"), unnamed("TV.IN"),
                                        named("TV.B", "_S"), named("TV.C", "_C")}));
  // A FROM alias overrides a USE alias written the same way, in its first place.
  const AliasMapping aliases = ctx.get_alias_mapping();
  // Three pairs carry an alias but _S occurs twice, so two keys remain. This is an ASSERT because
  // the next lines dereference begin() and call at().
  ASSERT_EQ(aliases.size(), 2u);
  EXPECT_EQ(aliases.begin()->first, "_S");
  EXPECT_EQ(aliases.at("_S"), "TV.B");
  // Unchecked, the first unnamed namespace wins: USE before CREATE FEATURES IN.
  EXPECT_EQ(ctx.get_unnamed_namespace(), std::optional<std::string>("TV.U"));
  // A fresh list each time.
  auto list = ctx.get_all_namespaces();
  // Changing the returned vector must not reach the context, whose own count stays at five.
  list.push_back(unnamed("TV.X"));
  EXPECT_EQ(ctx.get_all_namespaces().size(), 5u);
  // An empty CREATE FEATURES IN namespace adds no pair.
  EXPECT_TRUE(NamespaceContext({}, "", {}).get_all_namespaces().empty());
  // The factory passes its arguments on unchecked: a lower-case namespace and a second unnamed one
  // are both accepted here, and fail only when the validate methods run.
  EXPECT_EQ(create_namespace_context_from_antlr({unnamed("tv.x")}, "TV.Y", {}),
            NamespaceContext({unnamed("tv.x")}, "TV.Y", {}));
}

TEST(NamespaceContext, TheTwoWellFormednessRules) {
  struct Case {
    NamespaceContext context;
    // The message expected from each of the two rules, "" where the rule holds. Every row runs
    // through both, so a context built to break one rule also shows that the other ignores it.
    std::string single_unnamed, names;
  };
  // Unnamed namespaces are counted by entry, not by distinct name: TV.A in USE and again in FROM
  // makes 2. An IN namespace equal to an unnamed USE adds nothing, so USE, IN and FROM of TV.A
  // make 2, not 3. The name rule is a plain prefix test, so "TV." passes and "TVX" fails for want
  // of the dot. It reports the first offender, TVX before BAD, and quotes a name holding an
  // apostrophe in double quotes.
  const Case kCases[] = {
      {NamespaceContext({unnamed("TV.A")}, "TV.B", {}),
       "MULTIPLE-UNNAMED-NAMESPACES: A multistatement may have at most one namespace without an "
       "alias; got 2: TV.A, TV.B.",
       ""},
      {NamespaceContext({unnamed("TV.A")}, std::nullopt, {unnamed("TV.A")}),
       "MULTIPLE-UNNAMED-NAMESPACES: A multistatement may have at most one namespace without an "
       "alias; got 2: TV.A, TV.A.",
       ""},
      // The CREATE FEATURES IN namespace named by a USE without alias is that one namespace;
      // a FROM of it still counts.
      {NamespaceContext({unnamed("TV.A")}, "TV.A", {}), "", ""},
      {NamespaceContext({named("TV.A", "_A")}, "TV.A", {}), "", ""},
      {NamespaceContext({unnamed("TV.A")}, "TV.A", {unnamed("TV.A")}),
       "MULTIPLE-UNNAMED-NAMESPACES: A multistatement may have at most one namespace without an "
       "alias; got 2: TV.A, TV.A.",
       ""},
      {NamespaceContext({named("tv.a", "_A")}, std::nullopt, {}), "",
       "INVALID-NAMESPACE-NAME: Namespace names must start with 'TV.'; got 'tv.a'."},
      {NamespaceContext({named("TVX", "_A"), named("BAD", "_B")}, std::nullopt, {}), "",
       "INVALID-NAMESPACE-NAME: Namespace names must start with 'TV.'; got 'TVX'."},
      {NamespaceContext({named("TV.", "_A")}, std::nullopt, {named("TV.X", "_X")}), "", ""},
      {NamespaceContext({named("TV.A", "_A")}, "it's", {}), "",
       "INVALID-NAMESPACE-NAME: Namespace names must start with 'TV.'; got \"it's\"."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.single_unnamed + c.names);
    EXPECT_EQ(failure([&] { c.context.validate_single_unnamed(); }), c.single_unnamed);
    EXPECT_EQ(failure([&] { c.context.validate_namespace_names(); }), c.names);
  }
  // Both rules broken: the resolver names the unnamed rule, which it checks first.
  const NamespaceContext both({unnamed("x"), unnamed("y")}, std::nullopt, {});
  // The context is checked even when there are no specs to resolve.
  EXPECT_TRUE(failure([&] {
                NamespaceResolver().resolve_features({}, both);
              }).starts_with("MULTIPLE-UNNAMED-NAMESPACES: "));
}

// ---- the resolver ----

TEST(NamespaceResolver, EveryNameGetsOneAbsoluteName) {
  // These contexts differ in how TV.SHOP comes in: not at all, as the IN namespace, as an unnamed
  // USE, or behind an alias. The table holds references to them, so they must be declared before
  // it and outlive it.
  const NamespaceContext none({}, std::nullopt, {});
  const NamespaceContext shop_in({}, "TV.SHOP", {});
  const NamespaceContext shop_use({unnamed("TV.SHOP")}, std::nullopt, {});
  const NamespaceContext aliased({named("TV.SHOP", "_S")}, std::nullopt, {named("TV.HR", "_H")});
  struct Case {
    const char* what;
    // A reference, yet one row binds it to a temporary. That works because brace initialisation of
    // an aggregate extends the temporary's life to that of the row; giving Case a constructor
    // would leave the reference dangling.
    const NamespaceContext& context;
    std::vector<FeatureSpec> specs;
    std::string resolved;
  };
  // An alias stands for the text before the first dot: _S.A.B becomes TV.SHOP plus .A.B. A plain
  // definition goes to the IN namespace or else to LOCAL; an unnamed USE does not attract it, so
  // under shop_use a defined PRICE is LOCAL.PRICE while a merely referenced COST is TV.SHOP.COST.
  // The prefix test is case-sensitive, which makes tv.shop.price an ordinary name that lands under
  // LOCAL.
  const Case kCases[] = {
      {"qualified names stay",
       aliased,
       {defined("TV.SHOP.PRICE"), referenced("LOCAL.PRICE")},
       "TV.SHOP.PRICE=TV.SHOP.PRICE, LOCAL.PRICE=LOCAL.PRICE"},
      {"a lower-case prefix is no prefix",
       none,
       {referenced("tv.shop.price")},
       "tv.shop.price=LOCAL.tv.shop.price"},
      {"alias references, further dots kept",
       aliased,
       {referenced("_S.PRICE"), defined("_S.A.B")},
       "_S.PRICE=TV.SHOP.PRICE, _S.A.B=TV.SHOP.A.B"},
      {"definitions go into the IN namespace", shop_in, {defined("PRICE")}, "PRICE=TV.SHOP.PRICE"},
      {"without one they are local", none, {defined("PRICE")}, "PRICE=LOCAL.PRICE"},
      {"an empty IN namespace counts as none",
       NamespaceContext({}, "", {}),
       {defined("PRICE")},
       "PRICE=LOCAL.PRICE"},
      {"WITH definitions are always local", shop_in, {with_feature("PRICE")}, "PRICE=LOCAL.PRICE"},
      {"the IN namespace is also the unnamed one",
       shop_in,
       {defined("PRICE"), referenced("PRICE")},
       "PRICE=TV.SHOP.PRICE"},
      {"a reference after a local definition stays local",
       shop_use,
       {defined("PRICE"), referenced("PRICE")},
       "PRICE=LOCAL.PRICE"},
      {"a reference before the definition: the definition has the last word",
       shop_use,
       {referenced("PRICE"), defined("PRICE")},
       "PRICE=LOCAL.PRICE"},
      {"a reference alone falls into the unnamed namespace",
       shop_use,
       {referenced("COST")},
       "COST=TV.SHOP.COST"},
      {"names differing in case are distinct",
       none,
       {defined("PRICE"), defined("price")},
       "PRICE=LOCAL.PRICE, price=LOCAL.price"},
      {"a dotted name without underscore is a plain name",
       shop_use,
       {referenced("A.B")},
       "A.B=TV.SHOP.A.B"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // A new resolver for each row, because definitions are remembered per multistatement: a second
    // row defining PRICE in "multi1" would otherwise fail as a redefinition.
    NamespaceResolver resolver;
    EXPECT_EQ(shown(resolver.resolve_features(c.specs, c.context)), c.resolved);
  }
  // The reference before its definition first resolved under the unnamed namespace.
  NamespaceResolver resolver;
  const ResolvedNames so_far = resolver.resolve_features({referenced("PRICE")}, shop_use);
  EXPECT_EQ(so_far.at("PRICE"), "TV.SHOP.PRICE");
}

TEST(NamespaceResolver, KnownAbsoluteNamesComeFirstForReferences) {
  NamespaceResolver resolver;
  // Without this entry the same two specs give LOCAL.PRICE, as the table above shows for a
  // reference after a local definition. The known name takes precedence for the reference, and its
  // result is what the single PRICE entry ends up with.
  resolver.add_absolute_feature("PRICE", "TV.CORE.PRICE");
  // The stored USE list has no say in the resolution below: TV.IGNORED does not appear in the
  // result, and the last line of the test checks that the list was kept under its id.
  resolver.set_multistatement_use("multi1", {unnamed("TV.IGNORED")});
  const NamespaceContext shop_use({unnamed("TV.SHOP")}, std::nullopt, {});
  EXPECT_EQ(shown(resolver.resolve_features({defined("PRICE"), referenced("PRICE")}, shop_use)),
            "PRICE=TV.CORE.PRICE");
  EXPECT_EQ(resolver.multistatement_use.at("multi1").size(), 1u);
}

TEST(NamespaceResolver, InputChecksReportTheFirstOffender) {
  const NamespaceContext aliased({named("TV.SHOP", "_S")}, std::nullopt, {});
  struct Case {
    std::vector<FeatureSpec> specs;
    std::string error;
  };
  // A leading underscore without a dot breaks the name rule for definitions and references alike,
  // whereas _T.PRICE has a dot and is read as an alias reference, so it fails on the undeclared
  // alias instead. A reference between two definitions of PRICE neither counts as a repeat nor
  // hides one.
  const Case kCases[] = {
      {{referenced("OK"), defined("_PRICE")},
       "FEATURE-NAME-UNDERSCORE: Feature names must not start with an underscore (reserved for "
       "namespace aliases); got '_PRICE'."},
      {{referenced("_PRICE")},
       "FEATURE-NAME-UNDERSCORE: Feature names must not start with an "
       "underscore (reserved for namespace aliases); got '_PRICE'."},
      {{defined("PRICE"), referenced("PRICE"), defined("PRICE")},
       "DUPLICATE-FEATURE-DEFINITION: Each feature name may be defined only once in the same "
       "multistatement; duplicate 'PRICE'."},
      {{referenced("_T.PRICE")},
       "ALIAS-NOT-FOUND: Namespace alias '_T' is not declared in USE or FROM for this statement; "
       "declare it before using _alias.feature references."},
      {{referenced("_S.PRICE"), defined("A")}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error);
    NamespaceResolver resolver;
    EXPECT_EQ(failure([&] { resolver.resolve_features(c.specs, aliased); }), c.error);
  }
  // Called directly because resolve_features rejects a name like _S earlier, with
  // FEATURE-NAME-UNDERSCORE. The alias mapping is empty as well, so the message also shows that
  // the form is checked before the alias is looked up.
  EXPECT_EQ(failure([] { NamespaceResolver::_resolve_alias("_S", {}); }),
            "INVALID-ALIAS-REFERENCE: Aliased feature references must use the form "
            "_alias.feature_name; got '_S'.");
}

TEST(NamespaceResolver, DefinitionsAccumulatePerMultistatement) {
  const NamespaceContext none({}, std::nullopt, {});
  NamespaceResolver resolver;
  resolver.resolve_features({defined("PRICE"), referenced("COST")}, none);
  // COST was merely referenced, so it is not recorded and may still be defined later.
  EXPECT_EQ(resolver.defined_features.at("multi1"), (std::set<std::string, std::less<>>{"PRICE"}));
  // A repeat across calls has its own code, REDEFINITION; a repeat within one call gives
  // DEFINITION.
  const std::string again = failure([&] { resolver.resolve_features({defined("PRICE")}, none); });
  EXPECT_EQ(again, "DUPLICATE-FEATURE-REDEFINITION: Feature 'PRICE' was already defined earlier "
                   "in this multistatement; do not define it again.");
  // The record is kept by multistatement id, so PRICE is free again under "multi2".
  EXPECT_EQ(failure([&] { resolver.resolve_features({defined("PRICE", "multi2")}, none); }), "");
  // A failed check records nothing; a failure during resolution comes after the recording.
  EXPECT_TRUE(failure([&] {
                // NEW is valid and stands before _BAD, yet it is not recorded: all specs are
                // checked before any definition is stored.
                resolver.resolve_features({defined("NEW"), defined("_BAD")}, none);
              }) != "");
  EXPECT_FALSE(resolver.defined_features.at("multi1").contains("NEW"));
  // Here the checks pass and LATE is stored before the unknown alias _X stops the resolution.
  // Defining LATE again on this resolver therefore fails, so a caller cannot simply repeat a call
  // that failed at this stage.
  EXPECT_NE(failure([&] {
              resolver.resolve_features({defined("LATE"), referenced("_X.Y")}, none);
            }),
            "");
  EXPECT_TRUE(failure([&] {
                resolver.resolve_features({defined("LATE")}, none);
              }).starts_with("DUPLICATE-FEATURE-REDEFINITION: "));
  // Without recording, a call still checks the names defined before it and its own repeats, and
  // leaves nothing for the next call to check.
  NamespaceResolver once;
  // The result must equal that of a recording call on a new resolver, so the flag changes what is
  // remembered and not what is returned.
  EXPECT_EQ(shown(once.resolve_features({defined("PRICE")}, none, /*record_definitions=*/false)),
            shown(NamespaceResolver().resolve_features({defined("PRICE")}, none)));
  // Not even an empty set for "multi1" may be left behind.
  EXPECT_TRUE(once.defined_features.empty());
  EXPECT_EQ(failure([&] { once.resolve_features({defined("PRICE")}, none); }), "");
  EXPECT_TRUE(failure([&] {
                once.resolve_features({defined("PRICE")}, none, false);
              }).starts_with("DUPLICATE-FEATURE-REDEFINITION: "));
  EXPECT_TRUE(failure([&] {
                NamespaceResolver().resolve_features({defined("A"), defined("A")}, none, false);
              }).starts_with("DUPLICATE-FEATURE-DEFINITION: "));
}

TEST(NamespaceResolver, AllReturnedFeaturesLocal) {
  ResolvedNames resolved;
  resolved.set("A", "LOCAL.A");
  resolved.set("B", "TV.X.B");
  // No definition among the specs gives false, even though A resolved to a LOCAL name. The next
  // checks show that a reference outside LOCAL is ignored, while one definition outside LOCAL is
  // enough for false.
  EXPECT_FALSE(NamespaceResolver::_all_returned_features_local({referenced("A")}, resolved));
  EXPECT_TRUE(
      NamespaceResolver::_all_returned_features_local({defined("A"), referenced("B")}, resolved));
  EXPECT_FALSE(
      NamespaceResolver::_all_returned_features_local({defined("A"), defined("B")}, resolved));
}

// ---- the duplicate check and the registry-name lookup ----

TEST(DuplicateDefinitions, OnlyRepeatedDefinitionsOfFeatureNamesFail) {
  // Passing a none Value as as_name leaves the key out, so that row tests a missing flag rather
  // than a false one.
  auto record = [](const char* function, Value as_name, Value used) {
    Value r = Value::dict();
    r.setitem("function", function);
    if (!as_name.is_none())
      r.setitem("as_name", as_name);
    r.setitem("feature_used", used);
    return r;
  };
  EXPECT_EQ(failure([] { validate_no_duplicate_feature_definitions(Value::list()); }), "");
  // One record here is a definition of price. The other PRICE records do not clash with it: the
  // flag is missing, the flag is false, or the function is not FEATURE_IDENTIFIER. An empty name,
  // a number as name and an empty record raise nothing either.
  const Value passing = Value::list({
      record("FEATURE_IDENTIFIER", true, "price"),
      record("FEATURE_IDENTIFIER", Value(), "PRICE"),
      record("FEATURE_IDENTIFIER", false, "PRICE"),
      record("FIELD_IDENTIFIER", true, "PRICE"),
      record("FEATURE_IDENTIFIER", true, ""),
      record("FEATURE_IDENTIFIER", true, 5),
      Value::dict(),
  });
  EXPECT_EQ(failure([&] { validate_no_duplicate_feature_definitions(passing); }), "");
  // The const covers the handle and not the list behind it, so a record can still be appended.
  // "Price" now clashes with "price": this check ignores case, unlike the resolver, which keeps
  // PRICE and price apart. The message spells the name as the later record does.
  passing.items().push_back(record("FEATURE_IDENTIFIER", true, "Price"));
  EXPECT_EQ(failure([&] { validate_no_duplicate_feature_definitions(passing); }),
            "DUPLICATE-FEATURE-DEFINITION: Each feature name may be defined only once in the same "
            "multistatement; duplicate 'Price'.");
}

TEST(RegistryFeatureName, WhatAnUnqualifiedLocalNameWouldDenote) {
  // HR.X would fail validate_namespace_names, and the context below has two unnamed namespaces.
  // The lookup validates neither, so it has to cope with both.
  const NamespaceContext ctx({named("TV.SHOP", "_S"), named("HR.X", "_H")}, std::nullopt, {});
  const NamespaceContext with_unnamed({unnamed("TV.A"), unnamed("TV.B")}, std::nullopt,
                                      {named("TV.SHOP", "_S")});
  struct Case {
    const NamespaceContext& context;
    const char* name;
    std::optional<std::string> expected;
  };
  // A name is returned when it ends up under "TV.": _S.PRICE becomes TV.SHOP.PRICE, but _H.PRICE
  // would be HR.X.PRICE and gives nullopt, as LOCAL names do. Of two unnamed namespaces the first
  // is used, and A.B, having no underscore, is put whole behind it as TV.A.A.B.
  const Case kCases[] = {
      {ctx, "TV.X.PRICE", "TV.X.PRICE"},     {ctx, "LOCAL.PRICE", std::nullopt},
      {ctx, "_S.PRICE", "TV.SHOP.PRICE"},    {ctx, "_H.PRICE", std::nullopt},
      {ctx, "PRICE", std::nullopt}, // aliases only: no unnamed namespace
      {with_unnamed, "PRICE", "TV.A.PRICE"}, {with_unnamed, "A.B", "TV.A.A.B"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(registry_feature_name_if_referenced(c.name, c.context), c.expected);
  }
  // An undeclared alias is an error and not a nullopt, so callers must be ready for the exception.
  EXPECT_TRUE(failure([&] {
                registry_feature_name_if_referenced("_Z.PRICE", ctx);
              }).starts_with("ALIAS-NOT-FOUND: Namespace alias '_Z' "));
}

// ---- feature specs and transaction flattening ----

TEST(FeatureSpecs, RecordsBecomeSpecs) {
  EXPECT_TRUE(create_feature_specs_from_antlr(Value::list()).empty());
  Value full = Value::dict();
  full.setitem("name", "A");
  // A number on purpose: the flag is read by truthiness, so 1 gives true.
  full.setitem("as_name", 1);
  full.setitem("statement_id", "s");
  full.setitem("multistatement_id", "m");
  full.setitem("is_with_feature", true); // not read
  const auto specs = create_feature_specs_from_antlr(Value::list({Value::dict(), full}));
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0], (FeatureSpec{"", false, "", "", false}));
  EXPECT_EQ(specs[1], (FeatureSpec{"A", true, "s", "m", false}));
  // A missing name becomes "", as the empty record above shows, but a name that is present and
  // none is a type error.
  Value bad = Value::dict();
  bad.setitem("name", Value());
  EXPECT_THROW(create_feature_specs_from_antlr(Value::list({bad})), value::TypeError);
}

TEST(TransactionFlattening, BlocksBecomeOneMergedStatement) {
  // Gives statement A the features A1 and A2. With false the features key is absent altogether,
  // which the merge must accept.
  auto stmt = [](const char* name, bool with_features = true) {
    Value s = Value::dict();
    s.setitem("action_type", "SELECT_FEATURES");
    s.setitem("name", name);
    if (with_features)
      s.setitem("features",
                Value::list({Value(std::string(name) + "1"), Value(std::string(name) + "2")}));
    return s;
  };
  auto marker = [](const char* kind) {
    Value s = Value::dict();
    s.setitem("action_type", kind);
    return s;
  };
  const Value A = stmt("A"), B = stmt("B"), C = stmt("C"), N = stmt("N", false);
  const Value START = marker("START_TRANSACTION"), COMMIT = marker("COMMIT_TRANSACTION");
  // Each merged statement is shown as M(statements | features).
  auto show = [](const Value& list) {
    std::string out;
    for (const Value& s : list.items()) {
      if (!out.empty())
        out += " ";
      if (!s.is_dict()) {
        out += s.repr();
        continue;
      }
      if (s.getitem("action_type") != Value("MERGED_TRANSACTION")) {
        out += s.getitem("name").as_str();
        continue;
      }
      out += "M(";
      // Naming the Value in the loop's own initialiser keeps it alive while items() is walked; a
      // temporary inside the range expression could be gone before the first pass.
      for (auto held = s.getitem("statements"); const Value& inner : held.items())
        out += inner.is_dict() ? inner.getitem("name").as_str() : inner.repr();
      out += " |";
      for (auto held = s.getitem("features"); const Value& f : held.items())
        out += " " + f.as_str();
      out += ")";
    }
    return out;
  };
  struct Case {
    std::vector<Value> statements;
    std::string flattened;
  };
  // START opens a block and COMMIT turns it into one merged statement, even an empty one. A COMMIT
  // with no open block disappears, a block without COMMIT is dropped with its statements, and a
  // second START discards what the first had gathered: START A START B COMMIT leaves just B. A
  // value that is no dict passes through, so the bare string 'START_TRANSACTION' opens nothing and
  // A stays outside.
  const Case kCases[] = {
      {{}, ""},
      {{A, B}, "A B"},
      {{START, A, B, COMMIT}, "M(AB | A1 A2 B1 B2)"},
      {{A, START, B, COMMIT, C}, "A M(B | B1 B2) C"},
      {{START, COMMIT}, "M( |)"},
      {{START, A, COMMIT, START, B, COMMIT}, "M(A | A1 A2) M(B | B1 B2)"},
      {{COMMIT, A}, "A"},
      {{START, A}, ""},
      {{START, A, START, B, COMMIT}, "M(B | B1 B2)"},
      {{START, N, A, COMMIT}, "M(NA | A1 A2)"},
      {{Value("START_TRANSACTION"), A}, "'START_TRANSACTION' A"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.flattened);
    const Value input = Value::list(c.statements);
    const Value out = NamespaceResolver::flatten_multistatement(input);
    EXPECT_EQ(show(out), c.flattened);
    // The result is a new list even when nothing was merged, so a caller may change it without
    // touching the input.
    EXPECT_FALSE(out.is(input));
  }
  // The key order of the merged statement is compared too, since dict entries keep it.
  const Value merged = NamespaceResolver::_merge_transaction_statements(Value::list({A}));
  std::vector<std::string> keys;
  for (const auto& [k, v] : merged.as_dict().entries())
    keys.push_back(k.as_str());
  EXPECT_EQ(keys, (std::vector<std::string>{"action_type", "statements", "features"}));
  EXPECT_EQ(merged.getitem("action_type"), Value("MERGED_TRANSACTION"));
  Value broken = stmt("X");
  // Absent features are fine, as N shows, but features that are no list raise.
  broken.setitem("features", "not a list");
  EXPECT_THROW(NamespaceResolver::_extract_all_features_from_statements(Value::list({broken})),
               value::TypeError);
}

} // namespace
} // namespace tarnvale::translator
