// Statements as the listener records them: small scripts through parse_actions, and the action
// records or coded errors they give.
#include "libs/antlr/ast_builder.h"

#include "components/parser/antlr/CustomQuelmListener.h"
#include "components/parser/antlr/listener_rules.h"
#include "components/parser/parser_native.h"
#include "components/parser/utils.h"
#include "shared/exceptions.h"
#include "shared/request_context.h"

#include <gtest/gtest.h>

namespace value {
// Failures show the value as the host would print it.
static void PrintTo(const Value& v, std::ostream* os) {
  *os << v.repr();
}
} // namespace value

namespace tarnvale::parser {
namespace {

using value::Value;

// Returns the looked-up value by value, so the result stays good after the record is gone, but a
// loop over something inside it has to keep it in a variable first. It asks with get, so loops can
// probe records of mixed shape for a key that some of them lack; where an absent key must be told
// from one holding none, the tests ask contains.
Value at(const Value& record, const char* key) {
  return record.as_dict().get(Value(key));
}

// Lists the keys in the order entries() gives them. The tests compare the result with an ordered
// vector, so a record whose keys are filled in another order fails even when its contents are
// equal: a SELECT_FEATURES record has "features" before "properties", a CREATE_FEATURES record the
// reverse.
std::vector<std::string> keys_of(const Value& record) {
  std::vector<std::string> out;
  for (const auto& [k, v] : record.as_dict().entries())
    out.push_back(k.as_str());
  return out;
}

// Reads each action type as plain text. The stored value prints as an enum member, such as
// <QuelmActionType.EXPLAIN: 'EXPLAIN'>, but as_str gives the bare name and the value also equals a
// Value of that name, which is why the tests can compare it with ordinary strings.
std::vector<std::string> kinds_of(const std::vector<Value>& actions) {
  std::vector<std::string> out;
  for (const Value& a : actions)
    out.push_back(at(a, "action_type").as_str());
  return out;
}

// The records of a kind whose feature is named `name` as written.
std::vector<Value> named(const Value& features, std::string_view name) {
  std::vector<Value> out;
  // Names are compared as recorded, and the listener records unquoted names in upper case: the
  // feature written a in a script is looked up as "A". The is_dict check comes first because at
  // needs a dict, so other items in the list are passed over.
  for (const Value& f : features.items())
    if (f.is_dict() && at(f, "feature_used") == Value(name))
      out.push_back(f);
  return out;
}

// Fixture that turns a script into plain records or a coded error. Its helpers return values, and
// googletest allows fatal assertions only in functions returning void, so a mismatch inside them
// is a non-fatal failure and the caller still gets something to work with.
class ListenerStatementsTest : public ::testing::Test {
protected:
  // Googletest builds a new fixture object for each test, so each test parses under a request
  // context of its own and shares none with the test before it.
  void SetUp() override { scope_.emplace(std::make_shared<shared::RequestContext>()); }

  // Parses with default options and keeps the records in the order they were given. A rejected
  // script is reported with its code and message and yields an empty list, so indexing into the
  // result is good only after its size or its kinds have been checked.
  std::vector<Value> actions(std::string_view query) {
    std::vector<Value> out;
    const auto result = parse_actions(query, ParserOpts{});
    if (!result.is_success()) {
      ADD_FAILURE() << query << ": " << result.failure_error().code << " "
                    << result.failure_error().message;
      return out;
    }
    // Only the data record of each action is kept. What travels beside it, such as option_places,
    // is lost here, and the EXPLAIN test calls parse_actions itself to see it.
    for (const AntlrAction& a : result.unwrap())
      out.push_back(a.data);
    return out;
  }

  // The one action of a kind (a test failure unless exactly one).
  Value only(std::string_view query, std::string_view kind) {
    std::vector<Value> found;
    for (const Value& a : actions(query))
      if (at(a, "action_type") == Value(kind))
        found.push_back(a);
    // A count other than one is reported with the query and the kind, and the function goes on,
    // since a fatal assertion cannot stand in a function that returns a value.
    EXPECT_EQ(found.size(), 1u) << query << ": actions of " << kind;
    // With nothing found the caller gets an empty dict, on which at can still be called, so the
    // test goes on to its other checks instead of reading past an empty vector. With several found
    // it gets the first.
    return found.empty() ? Value::dict() : found.front();
  }

  // Counterpart of actions for scripts that must fail. The error is taken out of the result, not
  // caught, so a test can compare its code, message, location and extensions one by one.
  shared::UserException rejection(std::string_view query) {
    const auto result = parse_actions(query, ParserOpts{});
    if (result.is_success()) {
      ADD_FAILURE() << query << " was accepted";
      return shared::UserException("NONE", "");
    }
    return result.failure_error();
  }

  // Optional so that the scope can be opened in SetUp and not when the fixture is constructed; it
  // closes when the fixture object is destroyed at the end of the test.
  std::optional<shared::ContextScope> scope_;
};

// (line, column) of the first location of an error.
std::pair<std::int64_t, std::int64_t> first_location(const shared::UserException& e) {
  // An error without any location gives (-1, -1), which equals no expected place: lines are
  // counted from 1 and columns from 0. A location that lacks just its line or its column gets -1
  // in that half.
  if (!e.location || e.location->empty())
    return {-1, -1};
  return {e.location->front().line.value_or(-1), e.location->front().column.value_or(-1)};
}

using Loc = std::pair<std::int64_t, std::int64_t>;
// Called with parentheses, so the comma stays within one argument of EXPECT_EQ; a braced Loc{line,
// column} written in the macro would be split into two arguments by the preprocessor.
Loc loc(std::int64_t line, std::int64_t column) {
  return {line, column};
}

// ---- statement lifecycle and SELECT ----

TEST_F(ListenerStatementsTest, OneSelectGivesTheTemporaryCreateThenTheSelect) {
  const auto list = actions("SELECT a");
  // Fatal, because the two records are indexed right below. One SELECT statement gives two
  // actions, first the registration of everything it uses and then the selection from it.
  ASSERT_EQ(kinds_of(list), (std::vector<std::string>{"CREATE_FEATURES", "SELECT_FEATURES"}));
  const Value& create = list[0];
  const Value& select = list[1];
  EXPECT_EQ(keys_of(create),
            (std::vector<std::string>{"action_type", "properties", "features", "query_num"}));
  EXPECT_EQ(keys_of(select), (std::vector<std::string>{"action_type", "features", "properties",
                                                       "sub_action_type", "query_num"}));
  EXPECT_EQ(at(select, "sub_action_type"), Value("RUN_ANALYTICS"));
  const Value properties = at(create, "properties");
  EXPECT_EQ(at(properties, "mode_overwrite"), Value("OR_REPLACE"));
  EXPECT_EQ(at(properties, "mode_temporary"), Value("TEMPORARY"));
  EXPECT_FALSE(properties.contains(Value("namespace_used"))); // no USE: left out, not none
  for (const Value& a : list)
    EXPECT_EQ(at(a, "query_num"), Value(0));
  // The selected item is the feature registered for it.
  const auto a = named(at(create, "features"), "A");
  // Fatal for the same reason: a[0] is read on the next line, and an empty result would be read
  // out of bounds.
  ASSERT_EQ(a.size(), 1u);
  // The selection holds identities, not records: each item is the feature_name of an entry in the
  // CREATE_FEATURES list before it, so the two actions have to be read together.
  EXPECT_EQ(at(select, "features"), Value::list({at(a[0], "feature_name")}));
}

// The names a statement's actions define (as_name entries of its registered features).
std::vector<std::string> defined_names(const Value& create) {
  std::vector<std::string> out;
  // The variable held keeps the list alive for the whole loop. In a plain range-for over
  // at(...).items() the temporary returned by at is destroyed before the first pass in standards
  // before C++23. Entries such as literals that lack as_name or have another function do not match
  // and are passed over.
  for (auto held = at(create, "features"); const Value& f : held.items())
    if (at(f, "as_name") == Value(true) && at(f, "function") == Value("FEATURE_IDENTIFIER"))
      out.push_back(at(f, "feature_used").as_str());
  return out;
}

TEST_F(ListenerStatementsTest, EachStatementOfAScriptRecordsItsOwnCatalogueAndNumber) {
  struct Case {
    std::string_view script;
    // Per SELECT statement: the names it defines.
    std::vector<std::vector<std::string>> defined;
  };
  // One inner vector for each statement, one name for each item. In the second script the third
  // statement reads a and b of the earlier ones, yet its expected list is D alone: a name that is
  // merely used is not counted as defined.
  const Case kCases[] = {
      {"SELECT a := 1; SELECT b := 2;", {{"A"}, {"B"}}},
      {"SELECT a := 1, c := 3; SELECT b := 2; SELECT d := a + b", {{"A", "C"}, {"B"}, {"D"}}},
      // The same text twice: the literal shares its identity, each statement still lists it.
      {"SELECT a := 1; SELECT a := 1", {{"A"}, {"A"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.script);
    const auto list = actions(c.script);
    const std::size_t n = c.defined.size();
    // Each SELECT contributes a pair, so statement i stands at 2i and 2i + 1. For the second
    // script n is 3, the list has six actions, and the pair of its last statement is at 4 and 5.
    // The check is fatal because the loop indexes by that rule.
    ASSERT_EQ(list.size(), 2 * n);
    for (std::size_t i = 0; i < n; ++i) {
      SCOPED_TRACE(i);
      const Value& create = list[2 * i];
      const Value& select = list[2 * i + 1];
      EXPECT_EQ(at(create, "action_type"), Value("CREATE_FEATURES"));
      EXPECT_EQ(at(select, "action_type"), Value("SELECT_FEATURES"));
      EXPECT_EQ(defined_names(create), c.defined[i]);
      // The select list is this statement's own items: the names it defines.
      std::vector<std::string> selected;
      // These items are compared directly with the defined names: an item given a name by := is
      // selected under that name, so SELECT a := 1 selects "A".
      for (auto held = at(select, "features"); const Value& item : held.items())
        selected.push_back(item.str());
      EXPECT_EQ(selected, c.defined[i]);
      EXPECT_EQ(at(create, "query_num"), Value(static_cast<std::int64_t>(i)));
      EXPECT_EQ(at(select, "query_num"), Value(static_cast<std::int64_t>(i)));
    }
    // The literal 1 of a repeated statement is listed by each statement once.
    if (c.script == "SELECT a := 1; SELECT a := 1")
      for (std::size_t i : {0u, 2u}) {
        // Counts by adding the result of a comparison, 1 for a match and 0 otherwise. The indices
        // 0 and 2 are the CREATE_FEATURES records of the two statements, and the literal's value
        // is held as the text "1", not as a number.
        std::size_t ones = 0;
        for (auto held = at(list[i], "features"); const Value& f : held.items())
          ones += at(f, "value") == Value("1");
        EXPECT_EQ(ones, 1u);
      }
  }
}

TEST_F(ListenerStatementsTest, AUseNamespaceStaysInForceForTheLaterStatementsOnly) {
  const auto list = actions("SELECT a; USE TV.S1, TV.S2 AS _s; SELECT b; SELECT c");
  ASSERT_EQ(kinds_of(list),
            (std::vector<std::string>{"CREATE_FEATURES", "SELECT_FEATURES", "USE_GLOBAL_PROPERTIES",
                                      "CREATE_FEATURES", "SELECT_FEATURES", "CREATE_FEATURES",
                                      "SELECT_FEATURES"}));
  // Before the USE statement no namespace; after it the last namespace of the statement.
  EXPECT_FALSE(at(list[1], "properties").contains(Value("namespace_used")));
  // The USE record is at index 2, so 3 to 6 are the two create/select pairs after it. Both carry
  // TV.S2, the last namespace listed; the alias _s plays no part in this property.
  for (std::size_t i : {3u, 4u, 5u, 6u})
    EXPECT_EQ(at(at(list[i], "properties"), "namespace_used"), Value("TV.S2")) << i;
  // Statements are numbered in order, the USE statement among them.
  const std::int64_t numbers[] = {0, 0, 1, 2, 2, 3, 3};
  // The two actions of one SELECT share a number, so the numbers repeat where the list does not:
  // seven actions, but numbers 0 to 3 for four statements.
  for (std::size_t i = 0; i < list.size(); ++i)
    EXPECT_EQ(at(list[i], "query_num"), Value(numbers[i])) << i;
  // Nothing of an earlier statement reaches a later one's lists.
  EXPECT_EQ(at(list[6], "features").len(), 1u);
  // Index 5 is the CREATE_FEATURES record of SELECT c. A and B belong to other statements of the
  // same script, so finding either would mean that the store was not cleared between statements.
  EXPECT_EQ(named(at(list[5], "features"), "A").size(), 0u);
  EXPECT_EQ(named(at(list[5], "features"), "B").size(), 0u);
  EXPECT_EQ(named(at(list[5], "features"), "C").size(), 1u);
}

TEST_F(ListenerStatementsTest, CommentsOfARegisteredFeatureTravelWithItsEntry) {
  // The comment is written on the aliased expression a + 1 AS x, and the record it must reach is
  // that of the expression, whose function is ADD. The entries for a, for the literal, for the
  // name x and for the second item must all be without one, hence the count of exactly one.
  const Value create = only("SELECT a + 1 AS x COMMENT 'the sum', b AS y", "CREATE_FEATURES");
  std::size_t with_comments = 0;
  for (auto held = at(create, "features"); const Value& f : held.items())
    if (f.contains(Value("feature_comments"))) {
      ++with_comments;
      EXPECT_EQ(at(f, "function"), Value("ADD"));
    }
  EXPECT_EQ(with_comments, 1u);
}

// Later statements share the entries built for earlier ones; what changed since is built anew and
// the lists already handed out keep what they held.
TEST_F(ListenerStatementsTest, RegisteredEntriesAreSharedButNeverChangedUnderAnEarlierList) {
  auto contexts = std::make_shared<const NativeContexts>();
  auto state = std::make_shared<GlobalListenerState>(Value(), contexts);
  // The store and the listener are made by hand and no script is walked, so the test decides what
  // changes between two calls of create_features. Both are given the same contexts object.
  CustomQuelmListener listener(state, get_antlr_debugger(std::nullopt), nullptr, false, contexts);
  auto record = [](const char* name) { return Value::dict({{Value("function"), Value(name)}}); };
  // Renders a list as name:function, with +comment where there is one, separated by blanks. The
  // name comes from the key a record was stored under, as the records themselves are made without
  // a feature_name: T1 stored under "A" shows as A:T1.
  auto shown = [](const Value& list) {
    std::string out;
    for (const Value& e : list.items())
      out +=
          (out.empty() ? "" : " ") + at(e, "feature_name").as_str() + ":" +
          at(e, "function").as_str() +
          (e.contains(Value("feature_comments")) ? "+" + at(e, "feature_comments").as_str() : "");
    return out;
  };
  using K = AntlrSetValueEnum;
  state->set_value(K::REGISTER_TOKEN, record("T1"), std::string("A"));
  state->set_value(K::REGISTER_FEATURE, record("F1"), std::string("B"));
  const Value first = listener.create_features();
  // The comment arrives after the first list was given out. It concerns the already listed A, so
  // the next list needs a new entry for A, while the entry in the first list has to stay without
  // the comment.
  state->set_value(K::FEATURE_COMMENTS, Value("note"), std::string("A"));
  state->set_value(K::REGISTER_TOKEN, record("T2"), std::string("C"));
  const Value second = listener.create_features();
  // A second token under a name already in use does not replace the first: both are listed side by
  // side at the place of A, ahead of C, and the comment stored for the name applies to both.
  state->set_value(K::REGISTER_TOKEN, record("T3"), std::string("A"));
  const Value third = listener.create_features();
  // Dropping the name removes both of its token records at once, so the fourth list begins with C.
  state->drop_value(K::REGISTER_TOKEN, std::string("A"));
  const Value fourth = listener.create_features();
  // The checks come after the last change to the store, so they also show that the earlier lists
  // did not move with it. In each list the tokens precede the features, whatever the order of
  // registration: C was stored after B and is still listed before it.
  EXPECT_EQ(shown(first), "A:T1 B:F1");
  EXPECT_EQ(shown(second), "A:T1+note C:T2 B:F1");
  EXPECT_EQ(shown(third), "A:T1+note A:T3+note C:T2 B:F1");
  EXPECT_EQ(shown(fourth), "C:T2 B:F1");
  // B sits at index 1 of the first list and, behind two records of A and one of C, at index 3 of
  // the third. The comparison is by identity, not by content, as equal copies would pass an
  // equality check.
  EXPECT_TRUE(first.getitem(1).is(third.getitem(3))); // shared, not rebuilt
  EXPECT_FALSE(first.getitem(0).is(second.getitem(0)));
}

// A listener whose store goes with the walk gives out a record that the store alone holds as its
// own entry; every list it gives is the one a copying listener gives, through comments that come
// and go, and a record someone else still holds is copied and left as it was.
TEST_F(ListenerStatementsTest, HandedOutRecordsGiveTheListsOfCopies) {
  using K = AntlrSetValueEnum;
  // What one run leaves for comparison: the lists as text, and two facts about object identity
  // that the text cannot show.
  struct Run {
    std::vector<std::string> lists;
    bool own_entry = false;      // the record of C is its entry
    bool kept_unchanged = false; // the record the caller holds got no name
  };
  // Plays one fixed series of changes with the flag off or on. Everything else is equal in the two
  // runs, so a difference in the lists can come only from the way records are handed out.
  auto run = [](bool hand_out) {
    auto contexts = std::make_shared<const NativeContexts>();
    auto state = std::make_shared<GlobalListenerState>(Value(), contexts);
    CustomQuelmListener listener(state, get_antlr_debugger(std::nullopt), nullptr, false, contexts);
    // Set before the first create_features, so that the first list is built under the flag as
    // well.
    listener.hand_out_records = hand_out;
    auto record = [](const char* name, int order) {
      return Value::dict({{Value("function"), Value(name)}, {Value("declaration_order"), order}});
    };
    Run out;
    state->set_value(K::REGISTER_TOKEN, record("T1", 0), std::string("A"));
    state->set_value(K::REGISTER_FEATURE, record("F1", 1), std::string("B"));
    // The variable kept is a second holder of the record besides the store, for as long as the run
    // lasts. A, B and C are passed as temporaries, so this function does not hold on to theirs.
    const Value kept = record("F2", 2);
    state->set_value(K::REGISTER_FEATURE, kept, std::string("D"));
    // Only the text is kept. The list is a temporary that ends with this statement, so the test
    // itself holds none of its entries when the store changes and the next list is built; text
    // taken now also cannot change later.
    out.lists.push_back(listener.create_features().repr());
    state->set_value(K::FEATURE_COMMENTS, Value("note"), std::string("A"));
    state->set_value(K::REGISTER_TOKEN, record("T2", 3), std::string("C"));
    // Kept in a variable, unlike the other lists, because one of its entries is compared by
    // identity below. That also means the test still holds its entries while the third list is
    // built.
    const Value second = listener.create_features();
    out.lists.push_back(second.repr());
    state->drop_value(K::FEATURE_COMMENTS, std::string("A"));
    out.lists.push_back(listener.create_features().repr());
    // The store answers with a list of the records under the name, as one name may have several; C
    // has one, at index 0.
    const Value stored = state->get_value(K::REGISTER_TOKEN, std::string("C")).getitem(0);
    // C is at index 1 because the tokens A and C come before the features B and D.
    out.own_entry = second.getitem(1).is(stored);
    // Building an entry adds feature_name to it. If the caller's own record had been given out as
    // the entry, that key would now be visible in kept.
    out.kept_unchanged = !kept.contains(Value("feature_name"));
    return out;
  };
  const Run copied = run(false);
  const Run handed = run(true);
  // The main requirement: all three texts are the same whichever way the entries are produced.
  EXPECT_EQ(handed.lists, copied.lists);
  // Ties the comparison to a written-out result, as two runs that went wrong in the same way would
  // still be equal. The declaration_order values read 0, 3, 1, 2, which shows that the list goes
  // by tokens first and features after, not by that number, and that A has lost its comment again.
  EXPECT_EQ(copied.lists[2], "[{'function': 'T1', 'declaration_order': 0, 'feature_name': 'A'}, "
                             "{'function': 'T2', 'declaration_order': 3, 'feature_name': 'C'}, "
                             "{'function': 'F1', 'declaration_order': 1, 'feature_name': 'B'}, "
                             "{'function': 'F2', 'declaration_order': 2, 'feature_name': 'D'}]");
  EXPECT_FALSE(copied.own_entry);
  EXPECT_TRUE(handed.own_entry);
  EXPECT_TRUE(copied.kept_unchanged);
  EXPECT_TRUE(handed.kept_unchanged);
}

// ---- nested-query marks ----

// A listener that lets the walk pass rules that are not built, and the TRANSFORM and RECURSE
// calls that a TRANSFORM body refuses, so that the marks of the queries inside them can be
// watched.
class PassingListener : public CustomQuelmListener {
public:
  using CustomQuelmListener::CustomQuelmListener;
  // Hands the walker the base listener's callbacks, each in a wrapper that swallows the chosen
  // errors. The wrappers are made the first time a class name is asked for and kept, so the
  // pointer returned has an owner.
  const RuleCallbacks* rule_callbacks(std::string_view class_name) const override {
    const RuleCallbacks* found = CustomQuelmListener::rule_callbacks(class_name);
    // A class without rules stays without: null is passed on and nothing is stored for the name.
    if (!found)
      return nullptr;
    auto [it, inserted] = wrapped_.try_emplace(std::string(class_name));
    if (inserted) {
      it->second.enter = tolerant(found->enter);
      it->second.exit = tolerant(found->exit);
    }
    // Points into the map. Inserting into a std::map does not move its elements, so a pointer
    // given out earlier stays valid while more class names are added.
    return &it->second;
  }

private:
  static RuleCallback tolerant(RuleCallback callback) {
    // An empty callback is returned as it is. Wrapped, it would look present to code that tests
    // for it, and calling it would fail.
    if (!callback)
      return callback;
    // The callback is captured by copy, so the wrapper does not depend on the parameter, which is
    // gone once this function returns.
    return [callback](NativeWalkListener& l, const TreeNode& ctx) {
      try {
        callback(l, ctx);
      } catch (const shared::ApplicationException& e) {
        // Only the code for a rule that is not built is swallowed. The bare throw passes every
        // other error on unchanged, so a real failure still ends the walk.
        if (e.code != LISTENER_RULE_NOT_BUILT)
          throw;
      } catch (const shared::UserException& e) {
        // The two refusals that would stop the walk at a TRANSFORM or RECURSE inside a TRANSFORM
        // body. Other user errors get through, which the test of the IS form of a table binding
        // relies on.
        if (e.code != "TRANSFORM-FORBIDDEN-TRANSFORM" && e.code != "TRANSFORM-FORBIDDEN-RECURSE")
          throw;
      }
    };
  }
  // Mutable because rule_callbacks is const and fills this cache as class names are asked for.
  mutable std::map<std::string, RuleCallbacks, std::less<>> wrapped_;
};

// Does the parse, the tree and the walk step by step, since parse_actions offers no way to put in
// another listener. Returns the recorded actions as one list value. An error raised by a rule and
// not swallowed by PassingListener leaves this function as an exception.
Value walk_passing(std::string_view query) {
  quelm::ASTBuilder builder;
  auto parsed = builder.parse(clean_query(query), "multiStatement");
  EXPECT_TRUE(parsed.errors.empty()) << query;
  const auto tree = build_tree(std::move(parsed.nodes));
  auto contexts = std::make_shared<const NativeContexts>();
  auto state = std::make_shared<GlobalListenerState>(Value(), contexts);
  PassingListener listener(state, get_antlr_debugger(std::nullopt), nullptr, false, contexts);
  ParseTreeWalkerNative().walk(listener, *tree->root());
  // Both marks must be none again once the walk is over, however deep the queries were nested:
  // each one set on entering a query has to be undone on leaving it.
  EXPECT_TRUE(state->get_value(AntlrSetValueEnum::INSIDE_SQL_QUERY).is_none()) << query;
  EXPECT_TRUE(state->get_value(AntlrSetValueEnum::NESTED_QUERY_NAME).is_none()) << query;
  return state->get_actions();
}

TEST_F(ListenerStatementsTest, NothingOfAnInnerQueryLeaksOutAfterANestedOneEnds) {
  // The rest of the outer body (W AS B) follows an inner body that ended: it stays unrecorded.
  for (const char* query :
       {"SELECT x.TRANSFORM(SELECT y.TRANSFORM(SELECT z AS q) AS a, w AS b) AS t, v AS u",
        "SELECT TRANSFORM(x USING (SELECT TRANSFORM(y USING (SELECT z AS q)) AS a, w AS b)) AS t, "
        "v AS u",
        "SELECT TRANSFORM(x USING (SELECT RECURSE(y USING (SELECT z MAX_LEVEL 3)) AS a, w AS b)) "
        "AS t, v AS u"}) {
    SCOPED_TRACE(query);
    const Value list = walk_passing(query);
    // Only the outer SELECT is recorded, as one create/select pair; the queries inside the bodies
    // add no actions of their own.
    ASSERT_EQ(list.len(), 2u);
    const Value registered = at(list.getitem(0), "features");
    // The names written in the two inner bodies, at either depth. W and B are the telling ones:
    // they come after the innermost query has ended but still inside the middle one, so a mark
    // cleared too early, and not put back to its former value, would let them be registered.
    for (const char* inner : {"Y", "Z", "Q", "A", "W", "B"})
      EXPECT_EQ(named(registered, inner).size(), 0u) << inner;
    // The outer query goes on being recorded once the body is left.
    EXPECT_EQ(named(registered, "V").size(), 1u);
    // The two outer items, T and U. The nested calls count as one item whatever their bodies list.
    EXPECT_EQ(at(list.getitem(1), "features").len(), 2u);
  }
}

// ---- CONST, WITH and transactions ----

TEST_F(ListenerStatementsTest, ConstAndWithBlocksMarkTheirClauseAndKeepWithItemsOutOfTheSelect) {
  const auto list = actions("CONST k := 1 + 2 WITH w := k * 3 SELECT w + 4 AS s");
  ASSERT_EQ(list.size(), 2u);
  const Value registered = at(list[0], "features");
  // The feature calls in written order, each with its clause.
  std::vector<std::string> clauses;
  Value constant;
  // The presence of "params" tells feature calls from tokens such as names and literals, so only
  // calls enter the clause list.
  for (const Value& f : registered.items())
    if (f.contains(Value("params"))) {
      clauses.push_back(at(f, "function").as_str() + ":" + at(f, "query_clause").str());
      if (at(f, "function") == Value("CONST_DEFINITION"))
        constant = f;
    }
  // An argument is recorded before the call that uses it: 1 + 2 gives its ADD before the
  // CONST_DEFINITION around it. The WITH definition adds no definition call, only the MULTIPLY of
  // its expression.
  EXPECT_EQ(clauses, (std::vector<std::string>{"ADD:CONST", "CONST_DEFINITION:CONST",
                                               "MULTIPLY:WITH", "ADD:SELECT"}));
  ASSERT_FALSE(constant.is_none());
  EXPECT_EQ(at(constant, "stylistic_form"), Value("SPECIAL"));
  // The name is a string token filed under the identity the first parameter names; the value is
  // the identity of the value expression (the ADD record).
  const Value params = at(constant, "params");
  ASSERT_EQ(params.len(), 2u);
  bool name_token = false;
  // The first parameter holds an identity, so the token is found by comparing feature_name. The
  // name written k is stored in its value as "K".
  for (const Value& f : registered.items())
    if (at(f, "feature_name") == params.getitem(0)) {
      name_token = true;
      EXPECT_EQ(at(f, "function"), Value("OTHER_LITERAL"));
      EXPECT_EQ(at(f, "value"), Value("K"));
      EXPECT_EQ(at(f, "type"), Value("CustomStringLiteral"));
    }
  EXPECT_TRUE(name_token);
  bool value_is_add = false;
  for (const Value& f : registered.items())
    value_is_add |= at(f, "feature_name") == params.getitem(1) && at(f, "function") == Value("ADD");
  EXPECT_TRUE(value_is_add);
  // The WITH definition names W in the "_" namespace; only the SELECT item is selected, and the
  // clause after the WITH block is SELECT again.
  bool with_name = false;
  // W is written twice, once where it is defined and once in w + 4, so there may be several
  // records of it. One of them in the "_" namespace is enough.
  for (const Value& w : named(registered, "W"))
    with_name |= at(w, "namespace") == Value("_");
  EXPECT_TRUE(with_name);
  const Value selected = at(list[1], "features");
  ASSERT_EQ(selected.len(), 1u);
  // Looks the selected identity up in the catalogue and checks that no record under it lies in the
  // namespace of the WITH names.
  for (const Value& f : registered.items())
    if (at(f, "feature_name") == selected.getitem(0)) {
      EXPECT_NE(at(f, "namespace"), Value("_"));
    }
}

TEST_F(ListenerStatementsTest, WithDefinitionsMustBeNamed) {
  // The expression a + 1 has neither := nor AS, so later clauses would have no name to reach it
  // by; the statement is refused with a code of its own.
  EXPECT_EQ(rejection("WITH a + 1 SELECT b").code, "WITH-UNNAMED-FEATURE-NOT-ALLOWED");
}

TEST_F(ListenerStatementsTest, TransactionsFrameTheScript) {
  const auto list = actions("START TRANSACTION; SELECT a; CREATE FEATURE b AS 1; COMMIT");
  ASSERT_EQ(kinds_of(list),
            (std::vector<std::string>{"START_TRANSACTION", "CREATE_FEATURES", "SELECT_FEATURES",
                                      "CREATE_FEATURE", "COMMIT_TRANSACTION"}));
  // The transaction statements take numbers like any other. SELECT a is number 1 and gives two
  // actions, CREATE FEATURE is number 2 and gives one, so five actions carry the numbers 0 to 3.
  const std::int64_t numbers[] = {0, 1, 1, 2, 3};
  for (std::size_t i = 0; i < list.size(); ++i)
    EXPECT_EQ(at(list[i], "query_num"), Value(numbers[i])) << i;
  EXPECT_EQ(list.front().repr(),
            "{'action_type': <QuelmActionType.START_TRANSACTION: 'START_TRANSACTION'>, "
            "'query_num': 0}");
  EXPECT_EQ(keys_of(list.back()), (std::vector<std::string>{"action_type", "query_num"}));
}

// ---- CREATE FEATURE(S) ----

TEST_F(ListenerStatementsTest, CreateStatementsRecordTheirModesAndNamespaces) {
  struct Case {
    std::string_view query, kind, properties;
  };
  // Columns are counted from 0 and each part of a dotted name has its own place. In the fourth
  // query TV begins at column 41 and Shop at 44; the dot at 43 is not listed. The keys
  // namespace_in and namespace_used appear only where the script has an IN or an earlier USE.
  constexpr Case kCases[] = {
      {"CREATE FEATURE a AS 1", "CREATE_FEATURE",
       "{'mode_overwrite': 'NORMAL', 'mode_temporary': 'PERSISTENT'}"},
      {"CREATE OR REPLACE FEATURE a AS 1", "CREATE_FEATURE",
       "{'mode_overwrite': 'OR_REPLACE', 'mode_temporary': 'PERSISTENT'}"},
      {"CREATE TEMPORARY FEATURE a AS 1", "CREATE_FEATURE",
       "{'mode_overwrite': 'NORMAL', 'mode_temporary': 'TEMPORARY'}"},
      {"CREATE OR REPLACE TEMPORARY FEATURE a IN TV.Shop AS 1", "CREATE_FEATURE",
       "{'mode_overwrite': 'OR_REPLACE', 'mode_temporary': 'TEMPORARY', 'namespace_in': "
       "'TV.SHOP', 'namespace_in_locations': [{'line': 1, 'column': 41}, {'line': 1, 'column': "
       "44}]}"},
      {"USE TV.U; CREATE FEATURE a IN TV.X AS 1", "CREATE_FEATURE",
       "{'mode_overwrite': 'NORMAL', 'mode_temporary': 'PERSISTENT', 'namespace_in': 'TV.X', "
       "'namespace_in_locations': [{'line': 1, 'column': 30}, {'line': 1, 'column': 33}], "
       "'namespace_used': 'TV.U'}"},
      // The query properties of the body come first (their own rules fill them).
      {"CREATE FEATURES AS (SELECT a := 1)", "CREATE_FEATURES",
       "{'query_properties_qs': _, 'query_properties_qnw': _, 'mode_overwrite': 'NORMAL', "
       "'mode_temporary': 'PERSISTENT'}"},
      {"CREATE TEMPORARY OR REPLACE FEATURES IN TV.N AS SELECT a := 1", "CREATE_FEATURES",
       "{'query_properties_qs': _, 'query_properties_qnw': _, 'mode_overwrite': 'OR_REPLACE', "
       "'mode_temporary': 'TEMPORARY', 'namespace_in': 'TV.N', 'namespace_in_locations': "
       "[{'line': 1, 'column': 40}, {'line': 1, 'column': 43}]}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    const Value action = only(c.query, c.kind);
    // Works on a copy, because setitem below would otherwise change the properties held in the
    // action.
    Value properties = at(action, "properties").copy();
    for (const char* key : {"query_properties_qs", "query_properties_qnw"})
      if (properties.contains(Value(key))) {
        // What the body's own rules put in is not compared here, only that it is a dict. The value
        // is then masked, so the table does not depend on its contents.
        EXPECT_TRUE(properties.getitem(key).is_dict()) << key;
        properties.setitem(key, Value("_"));
      }
    // In the printed text the mask appears with its quotes, while the table writes it bare. The
    // loop turns each '_' of three characters into _ and ends when none is left, as a replacement
    // contains no quotes that could match again.
    std::string shown = properties.repr();
    for (std::size_t at_ = shown.find("'_'"); at_ != std::string::npos; at_ = shown.find("'_'"))
      shown.replace(at_, 3, "_");
    EXPECT_EQ(shown, c.properties);
    // CREATE statements put the selection of their body into this one record: there is no
    // SELECT_FEATURES action, but there is a statement_locations key that the record of a plain
    // SELECT does not have.
    EXPECT_EQ(keys_of(action), (std::vector<std::string>{"action_type", "properties", "features",
                                                         "statement_locations", "query_num"}));
  }
}

TEST_F(ListenerStatementsTest, CreateFeatureRegistersItsNameAndTokensComeFirst) {
  const Value action = only("CREATE FEATURE total AS price * 2", "CREATE_FEATURE");
  const Value features = at(action, "features");
  Value name_token;
  bool seen_feature = false;
  // Each entry is tested before the flag is updated, so the first call may follow tokens, while a
  // token after any call is reported.
  for (const Value& f : features.items()) {
    const bool is_call = f.contains(Value("params"));
    EXPECT_FALSE(seen_feature && !is_call) << "a token after a feature: " << f.repr();
    seen_feature |= is_call;
    if (at(f, "context") == Value("CREATE_SINGLE_FEATURE"))
      name_token = f;
  }
  ASSERT_FALSE(name_token.is_none());
  EXPECT_EQ(at(name_token, "as_name"), Value(true));
  EXPECT_EQ(at(name_token, "feature_used"), Value("TOTAL"));
  // Places are counted from 0: "CREATE FEATURE " takes 15 characters, so total starts at column
  // 15. Its stop index of 19 is that of its last letter, not one past it.
  EXPECT_EQ(at(name_token, "start_column"), Value(15));
  EXPECT_EQ(at(name_token, "stop_index"), Value(19));
  EXPECT_FALSE(name_token.contains(Value("feature_comments")));
  // "expression" names the MULTIPLY record.
  bool found = false;
  for (const Value& f : features.items())
    found |= at(f, "function") == Value("MULTIPLY") &&
             at(f, "feature_name") == at(name_token, "expression");
  EXPECT_TRUE(found);
}

TEST_F(ListenerStatementsTest, ScriptsOfCreateStatementsKeepTheirFeaturesAndInNamespacesApart) {
  const auto list = actions("CREATE FEATURES IN TV.A AS SELECT x := 1; CREATE FEATURES AS SELECT "
                            "y := 2");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(at(at(list[0], "properties"), "namespace_in"), Value("TV.A"));
  // A namespace given by IN holds for its own statement, in contrast to one set by USE, which
  // stays in force for the statements after it.
  EXPECT_FALSE(at(list[1], "properties").contains(Value("namespace_in")));
  EXPECT_EQ(named(at(list[1], "features"), "X").size(), 0u);
  EXPECT_EQ(named(at(list[1], "features"), "Y").size(), 1u);
  EXPECT_EQ(named(at(list[0], "features"), "Y").size(), 0u);
  EXPECT_EQ(at(list[0], "query_num"), Value(0));
  EXPECT_EQ(at(list[1], "query_num"), Value(1));
}

TEST_F(ListenerStatementsTest, CreateStatementsRejectTheirInvalidForms) {
  struct Case {
    std::string_view query, code;
    std::int64_t line, column;
  };
  constexpr Case kCases[] = {
      {"CREATE FEATURE IF NOT EXISTS a AS 1", "CREATE-FEATURES-IF-NOT-EXISTS-NOT-SUPPORTED", 1, 0},
      {"CREATE OR REPLACE FEATURES IF NOT EXISTS AS SELECT a := 1",
       "CREATE-FEATURES-IF-NOT-EXISTS-NOT-SUPPORTED", 1, 0},
      {"SELECT 1;\nCREATE FEATURES AS  a + 1", "PARSER-CREATE-FEATURES-EXPRESSION-BODY", 2, 20},
      {"CREATE FEATURE a AS SELECT b", "PARSER-CREATE-FEATURE-QUERY-BODY", 1, 0},
      // A literal selected as it stands would not be stored: refused at the literal, in stored
      // creations only.
      {"CREATE FEATURES IN tv.s AS SELECT a := 1,\n  -5 /* c */", "CANNOT-PERSIST-UNNAMED-FEATURE",
       2, 2},
      {"CREATE FEATURES AS SELECT 'x'", "CANNOT-PERSIST-UNNAMED-FEATURE", 1, 26},
      // IF EMPTY would be read and then ignored: it is refused at its words.
      {"CREATE FEATURES IN tv.e IF EMPTY AS SELECT a := 1",
       "CREATE-FEATURES-IF-EMPTY-NOT-SUPPORTED", 1, 24},
      {"CREATE TEMPORARY FEATURE x IN tv.e\n  IF  EMPTY AS 1",
       "CREATE-FEATURES-IF-EMPTY-NOT-SUPPORTED", 2, 2},
      // A repeated modifier fails first; it is raised at the keyword (its place is not checked).
      {"CREATE OR REPLACE OR REPLACE FEATURE IF NOT EXISTS a AS 1", "PARSER-DUPLICATE-MODIFIER", 0,
       0},
      {"CREATE TEMPORARY TEMPORARY FEATURES AS SELECT a := 1", "PARSER-DUPLICATE-MODIFIER", 0, 0},
      {"CREATE FEATURE pi AS 1", "IDENTIFIER-IS-KEYWORD", 1, 15},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    const auto e = rejection(c.query);
    EXPECT_EQ(e.code, c.code);
    if (c.line > 0) {
      EXPECT_EQ(first_location(e), loc(c.line, c.column));
    }
  }
  EXPECT_EQ(rejection("CREATE FEATURES IF NOT EXISTS AS SELECT a := 1").message,
            "CREATE FEATURES does not support IF NOT EXISTS; use CREATE OR REPLACE FEATURES or "
            "omit IF NOT EXISTS.");
  EXPECT_EQ(rejection("CREATE OR REPLACE OR REPLACE FEATURE a AS 1").message,
            "modifier 'OR REPLACE' specified more than once");
  // The quoted name passes the reserved-name check.
  EXPECT_EQ(only("CREATE FEATURE \"pi\" AS 1", "CREATE_FEATURE").len(), 5u);
}

// ---- ALTER and DROP FEATURES ----

TEST_F(ListenerStatementsTest, DropAndAlterKeepTheirSelectionClauseAsWritten) {
  const Value drop =
      only("DROP FEATURES IF EXISTS WHERE name = 'x'\n   /* c */ AND  y", "DROP_FEATURES");
  // The selection is kept as text between "*(" and ")", with its line break, its double blanks and
  // its comment. Words are put in upper case, the quoted 'x' and the comment are not. The two
  // places are those of FEATURES at column 5 and of y, the last word, at column 16 of the second
  // line.
  EXPECT_EQ(drop.repr(), "{'action_type': <QuelmActionType.DROP_FEATURES: 'DROP_FEATURES'>, "
                         "'features_expression': \"*(FEATURES IF EXISTS WHERE NAME = 'x'\\n   /* c "
                         "*/ AND  Y)\", 'if_exists': True, 'if_possible': False, "
                         "'features_expression_locations': [{'line': 1, 'column': 5}, {'line': 2, "
                         "'column': 16}], 'query_num': 0}");
  const Value plain = only("DROP FEATURES IF POSSIBLE ORDER BY a LIMIT 1", "DROP_FEATURES");
  EXPECT_EQ(at(plain, "features_expression"), Value("*(FEATURES IF POSSIBLE ORDER BY A LIMIT 1)"));
  EXPECT_EQ(at(plain, "if_exists"), Value(false));
  EXPECT_EQ(at(plain, "if_possible"), Value(true));
  // With neither form written the flag is recorded as false; it is not left out.
  EXPECT_EQ(at(only("DROP FEATURES a", "DROP_FEATURES"), "if_possible"), Value(false));
  // A selection of names only keeps each name and its place, for the refusal of a missing one;
  // one that filters keeps none.
  const Value names = only("DROP FEATURES IF EXISTS tv.a,\n  \"b\"", "DROP_FEATURES");
  // A quoted name keeps its quotes, so it can still be told from a bare one, though its letters
  // are put in upper case as well. The places have one entry for each name, and within it one for
  // each part: tv.a has columns 24 and 27.
  EXPECT_EQ(at(names, "names_written").repr(), "['TV.A', '\"B\"']");
  EXPECT_EQ(at(names, "names_locations").repr(),
            "[[{'line': 1, 'column': 24}, {'line': 1, 'column': 27}], [{'line': 2, 'column': 2}]]");
  // IN, LIKE and the modifier MY each turn the selection into a filter, even when a name is
  // written beside them. The key is then left out altogether, so the check asks contains.
  for (const char* text : {"DROP FEATURES IN tv", "DROP FEATURES a LIKE 'b'", "DROP MY FEATURES a"})
    EXPECT_FALSE(only(text, "DROP_FEATURES").as_dict().contains(Value("names_written"))) << text;
  const Value altered =
      only("ALTER FEATURES IF EXISTS tv.a, b SET description = 'd'", "ALTER_FEATURES");
  EXPECT_EQ(at(altered, "names_written").repr(), "['TV.A', 'B']");
  EXPECT_EQ(
      at(altered, "names_locations").repr(),
      "[[{'line': 1, 'column': 25}, {'line': 1, 'column': 28}], [{'line': 1, 'column': 31}]]");
  EXPECT_FALSE(only("ALTER FEATURES IN tv SET description = 'd'", "ALTER_FEATURES")
                   .as_dict()
                   .contains(Value("names_written")));
}

TEST_F(ListenerStatementsTest, AlterFeaturesRecordsAssignmentsAndPositions) {
  const Value alter =
      only("ALTER FEATURES IF POSSIBLE WHERE a SET x = 1, POSITION AFTER b, y = 'z', POSITION "
           "HIDE, x = 'w', POSITION 3, POSITION BEFORE c, POSITION FIRST, POSITION LAST",
           "ALTER_FEATURES");
  EXPECT_EQ(keys_of(alter),
            (std::vector<std::string>{"action_type", "if_exists", "if_possible", "alterations",
                                      "positions", "features_expression",
                                      "features_expression_locations", "query_num"}));
  // The selection's place: from "FEATURES", after "ALTER ", to the last of its condition.
  EXPECT_EQ(at(alter, "features_expression_locations").repr(),
            "[{'line': 1, 'column': 6}, {'line': 1, 'column': 33}]");
  // When a name is assigned twice the last value wins but the first place stays: x was 1, ends as
  // 'w', and is still listed before y.
  EXPECT_EQ(at(alter, "alterations").repr(), "{'X': 'w', 'Y': 'z'}");
  // Positions are a list, not a mapping, so every one is kept in the order written. A bare number
  // becomes ABSOLUTE, with the number as text.
  EXPECT_EQ(at(alter, "positions").repr(), "[['AFTER', 'B'], ['HIDE'], ['ABSOLUTE', '3'], "
                                           "['BEFORE', 'C'], ['FIRST'], ['LAST']]");
  EXPECT_EQ(at(alter, "if_exists"), Value(false));
  EXPECT_EQ(at(alter, "if_possible"), Value(true));
  EXPECT_EQ(at(alter, "features_expression"), Value("*(FEATURES IF POSSIBLE WHERE A)"));
}

// ADD and REMOVE would be carried out as SET, and DEFAULT stored as a text: each is refused where
// it is written.
TEST_F(ListenerStatementsTest, AlterFeaturesRefusesWhatItWouldNotDoAsWritten) {
  struct Case {
    std::string_view query, code;
    std::int64_t line, column;
  };
  // The place is that of the offending word: ADD at column 23, and DEFAULT itself at column 54,
  // not the assignment or the statement around it. The lower-case remove shows that the letter
  // case of the keyword does not matter.
  constexpr Case kCases[] = {
      {"ALTER FEATURES WHERE a ADD x = 'y'", "ALTER-FEATURES-ACTION-NOT-SUPPORTED", 1, 23},
      {"ALTER FEATURE tv.a\nremove description = 'd'", "ALTER-FEATURES-ACTION-NOT-SUPPORTED", 2, 0},
      {"ALTER FEATURE tv.a SET status = 'beta', description = DEFAULT",
       "ALTER-FEATURES-DEFAULT-NOT-SUPPORTED", 1, 54},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    const auto e = rejection(c.query);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(first_location(e), loc(c.line, c.column));
  }
}

// ALTER FEATURE with one bare name records the one feature it alters (with where the name
// stands); every other selection stays a feature expression that may match nothing.
TEST_F(ListenerStatementsTest, AlterOfOneNamedFeatureRecordsThatFeature) {
  const Value one = only("ALTER FEATURE IF EXISTS tv.a SET x = 1", "ALTER_FEATURE");
  // The single form records a plain name under "feature", where the bulk form has
  // features_expression; the assigned 1 is stored as the text '1'.
  EXPECT_EQ(at(one, "feature"), Value("TV.A"));
  EXPECT_EQ(at(one, "if_exists"), Value(true));
  EXPECT_EQ(at(one, "alterations").repr(), "{'X': '1'}");
  EXPECT_EQ(at(one, "feature_locations").repr(),
            "[{'line': 1, 'column': 24}, {'line': 1, 'column': 27}]");
  EXPECT_FALSE(one.as_dict().contains(Value("features_expression")));
  // Each text departs in one way from the single form: the plural keyword, a second name, IN,
  // LIKE, WHERE, or one of the modifiers MY and ALL. Each must come out as the bulk action with
  // its selection as text.
  for (const char* text : {"ALTER FEATURES a SET x = 1", "ALTER FEATURE a, b SET x = 1",
                           "ALTER FEATURE a IN tv SET x = 1", "ALTER FEATURE a LIKE 'b' SET x = 1",
                           "ALTER FEATURE WHERE a SET x = 1", "ALTER MY FEATURE a SET x = 1",
                           "ALTER ALL FEATURE a SET x = 1"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(at(only(text, "ALTER_FEATURES"), "features_expression").is_str());
  }
}

// The bulk forms take every text the single-feature ones accept (DROP FEATURE a selects the
// feature a), so the single-feature rules are reached only when a tree holds their classes.
TEST_F(ListenerStatementsTest, SingleFeatureAlterAndDropAreRejected) {
  EXPECT_EQ(at(only("DROP FEATURE a", "DROP_FEATURES"), "features_expression"),
            Value("*(FEATURE A)"));
  quelm::ASTBuilder builder;
  auto parsed = builder.parse("SELECT 1;\n  SELECT 2", "multiStatement");
  const auto tree = build_tree(std::move(parsed.nodes));
  const TreeNode* second = tree->root()->get_list("statement").at(1);
  auto contexts = std::make_shared<const NativeContexts>();
  CustomQuelmListener listener(std::make_shared<GlobalListenerState>(Value(), contexts),
                               get_antlr_debugger(std::nullopt), nullptr, false, contexts);
  struct Case {
    std::string_view class_name, code, message;
  };
  constexpr Case kCases[] = {
      {"AlterFeatureStatement", "ALTER-FEATURE-SINGLE-NOT-ACTIVE",
       "ALTER FEATURE <name> is not supported; use ALTER FEATURES with a feature selection clause "
       "instead."},
      {"DropFeatureStatement", "DROP-FEATURE-SINGLE-NOT-ACTIVE",
       "DROP FEATURE <name> is not supported; use DROP FEATURES with a feature selection clause "
       "instead."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.class_name);
    // The rule is taken from the table by class name and run directly, since no script text leads
    // to it. The fatal check that follows keeps a missing entry or an empty exit callback from
    // being called.
    const auto* callbacks = listener_rules::rule_table().find(c.class_name);
    ASSERT_TRUE(callbacks && callbacks->exit);
    try {
      // The callback gets a SELECT node in place of one of its own class, so the place in the
      // error can only have come from the node passed in.
      callbacks->exit(listener, *second);
      ADD_FAILURE() << "nothing raised";
    } catch (const shared::UserException& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.message, c.message);
      EXPECT_EQ(first_location(e), loc(2, 2));
    }
  }
  // The repeated words may stand next to each other or, as ALL in the next script, have another
  // modifier between them.
  EXPECT_EQ(rejection("DROP MY MY FEATURES").code, "PARSER-DUPLICATE-MODIFIER");
  EXPECT_EQ(rejection("ALTER ALL RECENT ALL FEATURES SET x = 1").code, "PARSER-DUPLICATE-MODIFIER");
}

// ---- EXPLAIN and FORMAT ----

TEST_F(ListenerStatementsTest, ExplainRecordsItsOptionsAfterTheInnerStatement) {
  struct Case {
    std::string_view options, recorded;
  };
  // Options differ in what they do with a value. FORMAT is put in upper case and LANGUAGE kept as
  // written; without a value the first gives an empty text and the second none. VERBOSE is true
  // once written, even as VERBOSE 0. An unknown option such as FOO is dropped, a repeated one
  // keeps its last value, and a trailing comma is accepted.
  constexpr Case kCases[] = {
      {"", "{}"},
      {"(format 'json')", "{'FORMAT': 'JSON'}"},
      {"(FORMAT 'Json')", "{'FORMAT': 'JSON'}"},
      {"(FORMAT)", "{'FORMAT': ''}"},
      {"(LANGUAGE 'Trino')", "{'LANGUAGE': 'Trino'}"},
      {"(LANGUAGE)", "{'LANGUAGE': None}"},
      {"(VERBOSE 0)", "{'VERBOSE': True}"},
      {"(FIELDS (stage, \"final_nodes\"))", "{'FIELDS': ['STAGE', 'FINAL_NODES']}"},
      {"(INCLUDE (a  +  b AS total, c))", "{'INCLUDE': [('A  +  B', 'TOTAL'), ('C', None)]}"},
      {"(COLUMNS (n := 'x'))", "{'COLUMNS': [(\"'x'\", 'N')]}"},
      {"(EXCLUDE x)", "{'EXCLUDE': []}"},
      {"(FOO 1, FORMAT 'text')", "{'FORMAT': 'TEXT'}"},
      {"(FORMAT 'json', VERBOSE, FORMAT 'text',)", "{'FORMAT': 'TEXT', 'VERBOSE': True}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options);
    const auto list = actions("EXPLAIN " + std::string(c.options) + " SHOW FEATURES");
    // The inner statement is recorded first and the EXPLAIN after it, so whoever handles the list
    // meets the EXPLAIN last.
    ASSERT_EQ(kinds_of(list), (std::vector<std::string>{"SHOW_ENTITIES", "EXPLAIN"}));
    const Value& explain = list[1];
    EXPECT_EQ(keys_of(explain),
              (std::vector<std::string>{"action_type", "format", "options", "query_num"}));
    EXPECT_EQ(at(explain, "options").repr(), c.recorded);
    // The format is recorded twice, once on its own and once among the options, and the two must
    // agree, also in the rows that give no FORMAT at all.
    EXPECT_EQ(at(explain, "format"), at(at(explain, "options"), "FORMAT"));
  }
  // The stand-alone form, the script's second statement.
  EXPECT_EQ(only("SELECT a; EXPLAIN (FORMAT 'json')", "EXPLAIN").repr(),
            "{'action_type': <QuelmActionType.EXPLAIN: 'EXPLAIN'>, 'format': 'JSON', 'options': "
            "{'FORMAT': 'JSON'}, 'query_num': 1}");
  // The inner statement shares the number of its EXPLAIN.
  for (const Value& a : actions("EXPLAIN SELECT a"))
    EXPECT_EQ(at(a, "query_num"), Value(0));
  // Where each option is written travels beside the record, every option as read (one the record
  // drops too), each FIELDS entry's place; none without an option block.
  const AntlrActions parsed =
      parse_actions("EXPLAIN (foo 1, FIELDS (stage,\n  x)) SELECT a", ParserOpts{}).unwrap();
  // A negative index counts from the end, and the EXPLAIN is the last action. The reference stays
  // good because the list it points into is held by a variable.
  const AntlrAction& explain = parsed.at(-1);
  EXPECT_EQ(keys_of(explain.data),
            (std::vector<std::string>{"action_type", "format", "options", "query_num"}));
  // Each option has the places of its first and last word: FIELDS runs from column 16 of the first
  // line to its closing parenthesis at column 3 of the second. FOO has an entry here although the
  // record drops it, and FIELDS has no single value, its entries being listed apart.
  EXPECT_EQ(explain.option_places.repr(),
            "{'options': [{'name': 'FOO', 'at': [{'line': 1, 'column': 9}, {'line': 1, 'column': "
            "13}], 'value': '1', 'value_at': [{'line': 1, 'column': 13}]}, {'name': 'FIELDS', "
            "'at': [{'line': 1, 'column': 16}, {'line': 2, 'column': 3}], 'value': None, "
            "'value_at': None}], 'FIELDS': [[{'line': 1, 'column': 24}], [{'line': 2, 'column': "
            "2}]], 'header': 'EXPLAIN (FOO 1, FIELDS (STAGE,\\n  X))'}");
  // The opening of an EXPLAIN of one statement, for its layout; an EXPLAIN of a script has none.
  EXPECT_EQ(parse_actions("EXPLAIN SELECT a", ParserOpts{}).unwrap().at(-1).option_places.repr(),
            "{'header': 'EXPLAIN'}");
  // This EXPLAIN stands between two other statements, so it is found by its type and not by its
  // position.
  EXPECT_TRUE(parse_actions("SELECT a; EXPLAIN; SELECT b", ParserOpts{})
                  .unwrap()
                  .where_type(shared::QuelmActionType::EXPLAIN)
                  .actions.front()
                  .option_places.is_none());
}

TEST_F(ListenerStatementsTest, MalformedFieldsOptionsAreRejectedAtTheStatement) {
  struct Case {
    std::string_view query, code;
  };
  // FIELDS needs a parenthesized list of bare names. A word without parentheses counts as no list,
  // and a name bound by AS or := counts as an alias. IS is refused earlier, by the rule that
  // covers it everywhere.
  constexpr Case kCases[] = {
      {"EXPLAIN (FIELDS (stage AS s)) SELECT a", "QUERY-TOOL-FIELDS-ALIAS"},
      {"EXPLAIN (FIELDS (s := stage)) SELECT a", "QUERY-TOOL-FIELDS-ALIAS"},
      {"DESCRIBE (FIELDS) a", "QUERY-TOOL-FIELDS-EMPTY"},
      {"EXPLAIN (FIELDS stage)", "QUERY-TOOL-FIELDS-EMPTY"},
      {"EXPLAIN (FIELDS (x IS stage))", "PARSER-IS-NOT-ASSIGNMENT"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    const auto e = rejection(c.query);
    EXPECT_EQ(e.code, c.code);
    // The FIELDS errors are placed at the start of the statement. The IS error has a place of its
    // own inside the options, so it is left out of this check.
    if (c.code != "PARSER-IS-NOT-ASSIGNMENT") {
      EXPECT_EQ(first_location(e), loc(1, 0));
    }
  }
  EXPECT_EQ(rejection("EXPLAIN (FIELDS (stage AS s))").message,
            "EXPLAIN/DESCRIBE (FIELDS (...)) only accepts bare field identifiers; remove AS "
            "aliases.");
  EXPECT_EQ(rejection("EXPLAIN (FIELDS)").message,
            "EXPLAIN/DESCRIBE (FIELDS (...)) requires at least one field identifier.");
}

TEST_F(ListenerStatementsTest, FormatRecordsItsLayoutOptions) {
  struct Case {
    std::string_view options, recorded;
  };
  // A width may be a bare number or a quoted whole number, and comes out as an integer either way.
  // Its sign and size are not judged here: '-5' and 0 are recorded as written. FIX is true once it
  // is written, and an unknown option such as INDENT is dropped.
  constexpr Case kCases[] = {
      {"", "{}"},
      {"(WIDTH 100)", "{'WIDTH': 100}"},
      {"(WIDTH '120')", "{'WIDTH': 120}"},
      {"(WIDTH '-5')", "{'WIDTH': -5}"},
      {"(WIDTH 0)", "{'WIDTH': 0}"},
      {"(width 100, fix, escaped)", "{'WIDTH': 100, 'FIX': True, 'ESCAPED': True}"},
      {"(FIX 0)", "{'FIX': True}"},
      {"(WIDTH 80, WIDTH 60)", "{'WIDTH': 60}"},
      {"(INDENT 2)", "{}"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.options);
    const auto list = actions("FORMAT " + std::string(c.options) + " DESCRIBE a");
    ASSERT_EQ(kinds_of(list), (std::vector<std::string>{"DESCRIBE", "FORMAT"}));
    EXPECT_EQ(keys_of(list[1]),
              (std::vector<std::string>{"action_type", "format_options", "query_num"}));
    EXPECT_EQ(at(list[1], "format_options").repr(), c.recorded);
  }
  EXPECT_EQ(kinds_of(actions("DESCRIBE a; FORMAT")),
            (std::vector<std::string>{"DESCRIBE", "FORMAT"}));
}

TEST_F(ListenerStatementsTest, AWidthThatIsNoWholeNumberIsACodedError) {
  for (const char* options :
       {"(WIDTH)", "(WIDTH wide)", "(WIDTH '8x')", "(WIDTH (100))", "(WIDTH '1.5')"}) {
    SCOPED_TRACE(options);
    const auto e = rejection("SELECT a;\nFORMAT " + std::string(options));
    EXPECT_EQ(e.code, "FORMAT-WIDTH-NOT-AN-INTEGER");
    // The error points at the word WIDTH, not at its value: on the second line "FORMAT (" takes
    // columns 0 to 7, so the option begins at 8. An option without a value therefore has a place
    // too.
    EXPECT_EQ(first_location(e), loc(2, 8));
  }
  EXPECT_EQ(rejection("FORMAT (WIDTH wide)").message,
            "FORMAT (WIDTH n) expects a whole number of columns; got 'WIDE'.");
}

// A width that no machine integer holds is refused at the option, as any other bad width; the
// largest one that fits is a width like any other.
TEST_F(ListenerStatementsTest, AWidthBeyondAMachineIntegerIsACodedError) {
  // One past each end of a signed 64-bit integer, and a number far beyond. These are whole
  // numbers, so they get the range code and not the one for text that is no number; bare and
  // quoted forms are treated alike.
  for (const char* options : {"(WIDTH 9223372036854775808)", "(WIDTH '-9223372036854775809')",
                              "(WIDTH 99999999999999999999999)"}) {
    SCOPED_TRACE(options);
    const auto e = rejection("SELECT a;\nFORMAT " + std::string(options));
    EXPECT_EQ(e.code, "FORMAT-WIDTH-OUT-OF-RANGE");
    EXPECT_EQ(first_location(e), loc(2, 8));
  }
  EXPECT_EQ(rejection("FORMAT (WIDTH 9223372036854775808)").message,
            "FORMAT (WIDTH n) expects at most 9223372036854775807 columns; got "
            "'9223372036854775808'.");
  const auto list = actions("FORMAT (WIDTH 9223372036854775807) DESCRIBE a");
  EXPECT_EQ(at(list[1], "format_options").repr(), "{'WIDTH': 9223372036854775807}");
}

// ---- invalid-syntax alternatives ----

TEST_F(ListenerStatementsTest, InvalidFormsRaiseTheirCodesAtTheirNode) {
  struct Case {
    std::string_view query, code, message;
    std::int64_t column;
    std::string_view feature_name; // empty: none
  };
  // An empty message means that the text is not compared. Places differ by form: IS is reported
  // where the binding starts, column 7 for total, and =: at the operator itself, column 13. In the
  // fourth query the == inside HAVING is left before the clause around it, so it is reported in
  // place of the GROUP BY.
  constexpr Case kCases[] = {
      {"SELECT a GROUP BY category", "QUERY-GROUP-BY-CLAUSE-NOT-SUPPORTED",
       "Statement-level GROUP BY is not supported; attach GROUP BY to each aggregate in the SELECT "
       "list (for example COUNT(*) GROUP BY category), or use RELATED(... GROUP BY ...) for "
       "entity-scoped aggregation.",
       9, ""},
      {"SELECT a GROUP BY category HAVING n > 1", "QUERY-GROUP-BY-CLAUSE-NOT-SUPPORTED", "", 9, ""},
      {"SELECT a HAVING n > 1", "QUERY-HAVING-NOT-SUPPORTED",
       "HAVING is not supported; filter rows with WHERE, or restrict aggregates with FILTER "
       "(WHERE ...).",
       9, ""},
      {"SELECT x GROUP BY a HAVING b == 1", "PARSER-INVALID-COMPARISON-OPERATOR",
       "Quelm does not support '=='; use '=' for equality.", 29, ""},
      {"SELECT a === b AS t", "PARSER-INVALID-COMPARISON-OPERATOR",
       "Quelm does not support '==='; use '=' for equality.", 9, "T"},
      {"SELECT a !== b", "PARSER-INVALID-COMPARISON-OPERATOR",
       "Quelm does not support '!=='; use '<>' or '!=' for inequality.", 9, ""},
      {"SELECT a => b", "PARSER-INVALID-COMPARISON-OPERATOR",
       "Quelm does not support '=>'; use '>=' for greater-than-or-equal.", 9, ""},
      {"SELECT a =< b", "PARSER-INVALID-COMPARISON-OPERATOR",
       "Quelm does not support '=<'; use '<=' for less-than-or-equal.", 9, ""},
      {"SELECT total := price == 2", "PARSER-INVALID-COMPARISON-OPERATOR", "", 22, "TOTAL"},
      {"SELECT total IS price * 2", "PARSER-IS-NOT-ASSIGNMENT",
       "Quelm does not use IS for assignment; use ':=' or AS to bind a name.", 7, ""},
      {"EXPLAIN (INCLUDE (x IS stage))", "PARSER-IS-NOT-ASSIGNMENT", "", 18, ""},
      {"SELECT total =: price * 2", "PARSER-INVALID-ASSIGNMENT-OPERATOR",
       "Quelm assignment uses ':=' (colon before equals), not '=:'.", 13, "TOTAL"},
      {"CONST k =: 1 SELECT k", "PARSER-INVALID-ASSIGNMENT-OPERATOR", "", 8, ""},
      // Two invalid forms: the one left first is reported.
      {"SELECT a =< b, c =: d", "PARSER-INVALID-COMPARISON-OPERATOR", "", 9, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    const auto e = rejection(c.query);
    EXPECT_EQ(e.code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(e.message, c.message);
    }
    EXPECT_EQ(first_location(e), loc(1, c.column));
    // The name of the item in which the error lies, whether bound by := or by AS. Where the table
    // gives no name the lookup must yield none.
    const Value name = e.extensions.as_dict().get(Value("feature_name"));
    EXPECT_EQ(name, c.feature_name.empty() ? Value() : Value(c.feature_name));
  }
  // The IS form of a table binding; the table rules inside it may not be built yet.
  try {
    // The refusal gets through PassingListener because its code is not among those swallowed
    // there. Column 7 is the opening parenthesis of the name list, again the start of the binding.
    walk_passing("SELECT (a, b) IS BIND_VALUES(x)");
    ADD_FAILURE() << "accepted";
  } catch (const shared::UserException& e) {
    EXPECT_EQ(e.code, "PARSER-IS-NOT-ASSIGNMENT");
    EXPECT_EQ(first_location(e), loc(1, 7));
  }
}

// ---- SHOW, SHOW CREATE FEATURES, DESCRIBE ----

TEST_F(ListenerStatementsTest, ShowRecordsEveryPartOfItsSpecification) {
  // Every key is present even when its part is not written: none for values, False for the
  // modifiers and an empty dict for the options. Readers of this record can rely on the keys,
  // unlike the properties of a CREATE, which leave absent ones out.
  EXPECT_EQ(only("SHOW FEATURES", "SHOW_ENTITIES").repr(),
            "{'action_type': <QuelmActionType.SHOW_ENTITIES: 'SHOW_ENTITIES'>, 'entity': "
            "'FEATURES', 'names': None, 'options': {}, 'option_my': False, 'option_recent': False, "
            "'option_all': False, 'in_': None, 'in_level': None, 'pattern': None, 'where': None, "
            "'order_by': None, 'limit': None, 'offset': None, 'from_': None, 'query_num': 0}");
  struct Case {
    std::string_view spec;
    std::vector<std::pair<const char*, std::string_view>> entries;
  };
  // Counts are recorded as integers, but the level stays text. LIMIT 5, 10 puts the offset first,
  // so it gives limit 10 and offset 5, the same as LIMIT 10 OFFSET 5. IN and FROM fill separate
  // keys, and UP TO LEVEL goes to in_level with either of them.
  const Case kCases[] = {
      {"RECENT MY FUNCTIONS",
       {{"option_my", "True"},
        {"option_recent", "True"},
        {"option_all", "False"},
        {"entity", "'FUNCTIONS'"}}},
      {"ALL JDBC/TABLES (FORMAT 'json') a, b",
       {{"option_all", "True"},
        {"entity", "'JDBC/TABLES'"},
        {"options", "{'FORMAT': 'JSON'}"},
        {"names", "['A', 'B']"}}},
      {"FEATURES LIKE 'Rev%'", {{"pattern", "'Rev%'"}}},
      {"FEATURES IN TV.Shop UP TO LEVEL 2",
       {{"in_", "'TV.SHOP'"}, {"in_level", "'2'"}, {"from_", "None"}}},
      {"FEATURES FROM TV.SHOP", {{"in_", "None"}, {"from_", "'TV.SHOP'"}}},
      {"FEATURES FROM TV.SHOP UP TO LEVEL 3",
       {{"in_", "None"}, {"from_", "'TV.SHOP'"}, {"in_level", "'3'"}}},
      {"FEATURES WHERE a = 'q'\n    AND  b", {{"where", "\"A = 'q'\\n    AND  B\""}}},
      {"FEATURES ORDER BY a DESC NULLS LAST, b",
       {{"order_by", "[{'column': 'A', 'order': 'DESC', 'nulls': 'LAST'}, {'column': 'B', "
                     "'order': None, 'nulls': None}]"}}},
      {"FEATURES LIMIT 10", {{"limit", "10"}, {"offset", "None"}}},
      {"FEATURES LIMIT 10 OFFSET 5", {{"limit", "10"}, {"offset", "5"}}},
      {"FEATURES OFFSET 5 ROWS LIMIT 10", {{"limit", "10"}, {"offset", "5"}}},
      {"FEATURES LIMIT 5, 10", {{"limit", "10"}, {"offset", "5"}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.spec);
    const Value show = only("SHOW " + std::string(c.spec), "SHOW_ENTITIES");
    // Comparing the printed form tells types apart: the number 10 prints as 10 and the text as
    // '10'. Only the keys named in the row are looked at.
    for (const auto& [key, expected] : c.entries)
      EXPECT_EQ(at(show, key).repr(), expected) << key;
  }
  // A count beyond a machine integer is refused at its clause.
  for (const char* text : {"SHOW FEATURES LIMIT 9223372036854775808",
                           "SHOW FUNCTIONS LIMIT 1 OFFSET 99999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(rejection(text).code, "SHOW-LIMIT-OUT-OF-RANGE");
  }
  // The message names the clause that went over, here OFFSET, although the LIMIT before it is
  // fine; the code is the same for both.
  EXPECT_EQ(rejection("SHOW FEATURES LIMIT 1 OFFSET 9223372036854775808").message,
            "OFFSET expects at most 9223372036854775807 rows; got '9223372036854775808'.");
  EXPECT_EQ(at(only("SHOW FEATURES LIMIT 9223372036854775807", "SHOW_ENTITIES"), "limit").repr(),
            "9223372036854775807");
  const auto e = rejection("SHOW MY RECENT MY FEATURES");
  EXPECT_EQ(e.code, "PARSER-DUPLICATE-MODIFIER");
  EXPECT_EQ(e.message, "modifier 'MY' specified more than once");
}

TEST_F(ListenerStatementsTest, ShowCreateAndDescribeRecordTheirFeaturesAndOptions) {
  // The record without the places of its names, which are checked apart.
  const auto without_places = [](const Value& record) {
    // The record passed in is const, so the places are removed from a copy.
    Value copy = record.copy();
    copy.as_dict().erase(Value("feature_locations"));
    return copy.repr();
  };
  const std::string kShowCreate =
      "{'action_type': <QuelmActionType.SHOW_CREATE_FEATURES: 'SHOW_CREATE_FEATURES'>, "
      "'features': ['A', 'B'], 'language': None, 'query_num': 0}";
  // The singular and the plural keyword give the same record, and both take several names.
  EXPECT_EQ(without_places(only("SHOW CREATE FEATURES a, b", "SHOW_CREATE_FEATURES")), kShowCreate);
  EXPECT_EQ(without_places(only("SHOW CREATE FEATURE a, b", "SHOW_CREATE_FEATURES")), kShowCreate);
  EXPECT_EQ(
      at(only("SHOW CREATE FEATURES (LANGUAGE 'trino', FORMAT 'x') a", "SHOW_CREATE_FEATURES"),
         "language"),
      Value("trino"));
  const std::string kDescribe =
      "{'action_type': <QuelmActionType.DESCRIBE: 'DESCRIBE'>, 'format': None, 'options': {}, "
      "'entities': ['B', 'A'], 'query_num': 0}";
  // The names keep their written order, b before a, and DESC is recorded exactly as DESCRIBE.
  EXPECT_EQ(without_places(only("DESCRIBE b, a", "DESCRIBE")), kDescribe);
  EXPECT_EQ(without_places(only("DESC b, a", "DESCRIBE")), kDescribe);
  EXPECT_EQ(without_places(only("DESCRIBE (FORMAT 'json', VERBOSE) a", "DESCRIBE")),
            "{'action_type': <QuelmActionType.DESCRIBE: 'DESCRIBE'>, 'format': 'JSON', 'options': "
            "{'FORMAT': 'JSON', 'VERBOSE': True}, 'entities': ['A'], 'query_num': 0}");
  // As in EXPLAIN, a FORMAT without a value gives an empty text, while a DESCRIBE without the
  // option has none.
  EXPECT_EQ(at(only("DESCRIBE (FORMAT) a", "DESCRIBE"), "format"), Value(""));
  // Where each name is written, one entry a name, for the refusal of a name the registry lacks.
  EXPECT_EQ(at(only("SHOW CREATE FEATURES a,\n  b.c", "SHOW_CREATE_FEATURES"), "feature_locations")
                .repr(),
            "[[{'line': 1, 'column': 21}], [{'line': 2, 'column': 2}, {'line': 2, 'column': 4}]]");
  EXPECT_EQ(at(only("DESC b, a", "DESCRIBE"), "feature_locations").repr(),
            "[[{'line': 1, 'column': 5}], [{'line': 1, 'column': 8}]]");
}

// ---- USE ----

TEST_F(ListenerStatementsTest, UseGivesEachNamespaceItsOwnAlias) {
  struct Case {
    std::string_view use, multiple, first, last;
  };
  // The columns first and last are what two kinds of record show as namespace_used: the USE record
  // itself takes the first namespace listed, the statements after it the last. A quoted namespace
  // loses its quotes and is put in upper case, so "TV.q" becomes TV.Q.
  constexpr Case kCases[] = {
      {"TV.A", "[{'namespace': 'TV.A', 'alias': None}]", "TV.A", "TV.A"},
      {"TV.A AS _a, TV.B AS _b",
       "[{'namespace': 'TV.A', 'alias': '_A'}, {'namespace': 'TV.B', 'alias': '_B'}]", "TV.A",
       "TV.B"},
      {"TV.A, TV.B AS _b",
       "[{'namespace': 'TV.A', 'alias': None}, {'namespace': 'TV.B', 'alias': "
       "'_B'}]",
       "TV.A", "TV.B"},
      {"TV.A AS _a, TV.B",
       "[{'namespace': 'TV.A', 'alias': '_A'}, {'namespace': 'TV.B', 'alias': "
       "None}]",
       "TV.A", "TV.B"},
      {"\"TV.q\" AS \"_q\"", "[{'namespace': 'TV.Q', 'alias': '_Q'}]", "TV.Q", "TV.Q"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.use);
    // A SELECT follows so that the effect on a later statement can be seen: the USE gives one
    // action and the SELECT two, with the selection at index 2.
    const auto list = actions("USE " + std::string(c.use) + "; SELECT x");
    ASSERT_EQ(list.size(), 3u);
    const Value properties = at(list[0], "properties");
    EXPECT_EQ(keys_of(list[0]),
              (std::vector<std::string>{"action_type", "properties", "query_num"}));
    EXPECT_EQ(at(properties, "namespace_used_multiple").repr(), c.multiple);
    EXPECT_EQ(at(properties, "namespace_used"), Value(c.first));
    EXPECT_EQ(at(at(list[2], "properties"), "namespace_used"), Value(c.last));
  }
  // A second USE replaces what the first one left.
  const auto list = actions("USE TV.A; USE TV.B AS _b, TV.C; SELECT x");
  // Two USE records come first, then the pair of the SELECT. Index 1 is the second USE, which
  // shows its first namespace TV.B, and index 3 the selection, which shows the last one, TV.C;
  // nothing of TV.A is left.
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(at(at(list[1], "properties"), "namespace_used"), Value("TV.B"));
  EXPECT_EQ(at(at(list[3], "properties"), "namespace_used"), Value("TV.C"));
}

} // namespace
} // namespace tarnvale::parser
