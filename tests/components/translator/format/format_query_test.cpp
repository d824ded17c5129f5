// Whole statements: the two layouts, the clauses and the feature definitions.
#include "components/translator/format/format_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/translator/format/jterm_format.h"
#include "format_test_support.h"
#include "shared/exceptions.h"

namespace tarnvale::translator::format {
namespace {

using namespace testing;
using F = shared::StylisticFormEnum;
using Q = shared::QueryClauseEnum;

Value dict(std::initializer_list<std::pair<Value, Value>> items) {
  return Value::dict(items);
}

// The returned pointer refers to the node the array itself uses, so a write through it changes the
// catalogued feature; the definitions test relies on that to give a bound name a quote style. The
// array must have at least one item, because front() on an empty one is undefined.
dm::ExprPtr get_inner(const dm::ExprPtr& array_expr) {
  return array_expr->get_inner_exprs()->front();
}

class FormatQueryTest : public ::testing::Test {
protected:
  // As a member it is constructed before SetUp runs and destroyed after the test body, so the
  // functions SetUp registers are added while the scope is alive, and each test starts with a new
  // one.
  RequestScope scope_;
  void SetUp() override {
    add_operator_functions();
    // A binding prints as its call of the bound values.
    add_function("BIND_VALUES", {"features", "values", "nested"},
                 make_formatting_function(
                     "bind values",
                     [](const FormatterArgs& a) {
                       // Just the values reach the text. The bound names and the nested flag are
                       // left out here, so when NESTED or a name on the left of := shows up in an
                       // expected text, it was written by the code that builds the definition and
                       // not by this formatter.
                       return concat(text("BIND_VALUES("), a.format(a.param("values")), text(")"));
                     },
                     false));
  }

  // The clause defaults to SELECT, so a test that defines a feature elsewhere must say so. The
  // details become the feature's stylistic details, for example quoted = true, which prints q as
  // "q".
  static FeatureSpec value(std::string name, dm::ExprPtr v, std::optional<Q> clause = Q::SELECT,
                           Value details = Value()) {
    return {.name = std::move(name),
            .function = "VALUE",
            .params = {{"value", std::move(v)}},
            .details = std::move(details),
            .clause = clause};
  }
  // The bound values are 1 and 2 however many names are given, so expected texts end in ARRAY[1,
  // 2] even for a binding of no names. The nested argument is a whole expression rather than a
  // bool, which lets tests pass a number or an empty expression as well.
  static FeatureSpec bind(std::string name, std::vector<std::string> bound, dm::ExprPtr nested,
                          std::optional<std::int64_t> order = std::nullopt,
                          std::optional<Q> clause = Q::FOR) {
    std::vector<dm::ExprPtr> ids;
    for (auto& b : bound)
      ids.push_back(id(b));
    return {.name = std::move(name),
            .function = "BIND_VALUES",
            .params = {{"features", array(std::move(ids))},
                       {"values", array({num(1), num(2)})},
                       {"nested", std::move(nested)}},
            .clause = clause,
            .declaration_order = order};
  }
  // The attributes come last here, the reverse of format_quelm, so that tests without WHERE, ORDER
  // BY or LIMIT can leave them out.
  static std::string fmt(dm::LocalFeatures& lf, FormatQuelmOptions o = {},
                         const dm::QueryAttributes& qa = dm::QueryAttributes()) {
    return format_quelm(qa, lf, o);
  }
};

// --- Layouts ----------------------------------------------------------------------------------

TEST_F(FormatQueryTest, ClauseListLayoutPrintsTheStatementTopToBottom) {
  // The binding stands last in the catalogue, yet FOR is printed before WHERE: the layout fixes
  // the order of the clauses. Feature a is listed under both WITH and SELECT, so it is defined
  // once as a := 1 and appears in SELECT as a bare name.
  auto lf = catalogue({
      {.name = "pi",
       .function = "CONST_DEFINITION",
       .params = {{"name", dm::Expression::LiteralVarchar("pi")}, {"value", num(3)}},
       .clause = Q::CONST},
      value("a", num(1), Q::WITH),
      {.name = "b",
       .function = "ADD",
       .params = {{"left", id("a")}, {"right", num(2)}},
       .form = F::OPERATOR,
       .clause = Q::SELECT},
      bind("k", {"customer"}, dm::Expression::LiteralBoolean(true)),
  });
  FormatQuelmOptions o;
  o.use_namespaces =
      Value::list({dict({{"namespace", "Sales"}}), dict({{"namespace", "Ops"}, {"alias", "O"}})});
  o.is_create = true;
  o.const_features = FeatureList{"pi"};
  o.with_features = FeatureList{"a"};
  o.select_features = FeatureList{"a", "b"};
  o.for_features = FeatureList{"k"};
  o.from_tables = std::vector<std::string>{"orders"};
  o.from_aliases = std::vector<std::optional<std::string>>{"o"};
  o.has_for_cross = true;
  o.has_trace = true;
  dm::QueryAttributes qa;
  // A named feature prints as a reference in WHERE, so the text is WHERE b and not WHERE a + 2.
  qa.where = id("b");
  qa.limit = num(10);
  EXPECT_EQ(fmt(*lf, o, qa), "USE Sales, Ops AS O;\n"
                             "CREATE FEATURES AS\n"
                             "CONST pi := 3\n"
                             "WITH\n"
                             "    a := 1\n"
                             "SELECT TRACE\n"
                             "    a,\n"
                             "    b := a + 2\n"
                             "FROM orders AS o\n"
                             "FOR CROSS\n"
                             "    NESTED customer := BIND_VALUES(ARRAY[1, 2])\n"
                             "WHERE b\n"
                             "LIMIT 10\n"
                             ";");
}

TEST_F(FormatQueryTest, LayoutChoiceAndTheOpeningLine) {
  // One feature for each of four clauses. X is upper case so that the cases can tell which layout
  // applies lowercase_identifiers.
  auto lf = catalogue({value("X", num(1), Q::WITH), value("y", num(2), Q::FOR),
                       value("c", num(3), Q::CONST), value("w", num(4), Q::WHERE)});
  struct Case {
    const char* name;
    FormatQuelmOptions options;
    const char* expected;
  };
  std::vector<Case> cases;
  // With no feature list given, the statement is an empty body followed by the closing line, hence
  // the newline before the semicolon.
  cases.push_back({"nothing at all", {}, "\n;"});
  // is_create takes either a flag or a text: true prints the standard opening, while a text is
  // printed as given in its place.
  cases.push_back({"create only", {.is_create = true}, "CREATE FEATURES AS\n\n;"});
  cases.push_back({"create from a text",
                   {.is_create = std::string("CREATE OR REPLACE")},
                   "CREATE OR REPLACE\n\n;"});
  cases.push_back({"an empty text opens nothing", {.is_create = std::string()}, "\n;"});
  cases.push_back(
      {"const alone takes the legacy road", {.const_features = FeatureList{"c"}}, "\n;"});
  // A list that is set but empty differs from one that is not set. Here it selects the clause-list
  // layout although no WITH is printed.
  cases.push_back({"an empty WITH list is the clause-list layout",
                   {.with_features = FeatureList{},
                    .use_namespaces = Value::list({dict({{"namespace", "n"}})})},
                   "USE n;\n\n;"});
  cases.push_back({"WITH and FOR leave an empty line",
                   {.with_features = FeatureList{"X"},
                    .for_features = FeatureList{"y"},
                    .lowercase_identifiers = true},
                   "WITH\n    x := 1\n\nFOR\n    y := 2\n;"});
  // The names arrive as w, y, c, X, and the output has X before y because WITH sorts ahead of FOR.
  // Compare the case above: the same lowercase option turns X into x there and leaves it alone
  // here.
  cases.push_back(
      {"legacy drops CONST and WHERE features and keeps identifier case",
       {.features_to_format = FeatureList{"w", "y", "c", "X"}, .lowercase_identifiers = true},
       "WITH\n    X := 1\n\nFOR\n    y := 2\n;"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fmt(*lf, c.options), c.expected);
  }
  // The names handed to the legacy layout for SELECT do not change the text.
  EXPECT_EQ(fmt(*lf, {.features_to_format = FeatureList{"X"},
                      .select_feature_names = FeatureList{"X", "zz"}}),
            fmt(*lf, {.features_to_format = FeatureList{"X"}}));
}

TEST_F(FormatQueryTest, LegacyLayoutSortsByClauseThenDeclarationThenName) {
  // The keys decide the order in turn. b leads because WITH ranks before SELECT, despite its
  // declaration order of 5. a and d tie on (1, 2) and fall back to their names. c and e have no
  // declaration order, so they follow, again by name; e has no clause and is ranked with SELECT.
  auto lf = catalogue({
      {.name = "a",
       .function = "VALUE",
       .params = {{"value", num(1)}},
       .clause = Q::SELECT,
       .declaration_order = 2},
      {.name = "b",
       .function = "VALUE",
       .params = {{"value", num(2)}},
       .clause = Q::WITH,
       .declaration_order = 5},
      {.name = "c", .function = "VALUE", .params = {{"value", num(3)}}, .clause = Q::SELECT},
      {.name = "d",
       .function = "VALUE",
       .params = {{"value", num(4)}},
       .clause = Q::SELECT,
       .declaration_order = 2},
      {.name = "e", .function = "VALUE", .params = {{"value", num(5)}}},
  });
  EXPECT_EQ(fmt(*lf, {.features_to_format = FeatureList{"e", "c", "d", "b", "a"}}),
            "WITH\n    b := 2\nSELECT\n    a := 1,\n    d := 4,\n    c := 3,\n    \"e\" := 5\n;");
  // A missing declaration order counts as 999999, which places such features after the declared
  // ones of the same clause.
  EXPECT_EQ(_legacy_format_sort_key(*lf, "c"), std::make_tuple(1, 999999, std::string("c")));
  EXPECT_EQ(_query_clause_order(std::nullopt), 1);
  EXPECT_EQ(_query_clause_order(Q::CONST), 99);
  EXPECT_EQ(_query_clause_order(Q::OFFSET), 7);
}

TEST_F(FormatQueryTest, UnrecognisedCommentsCloseTheClauseListLayout) {
  auto lf = catalogue(
      {value("x", num(1), Q::SELECT),
       {.name = "y",
        .function = "VALUE",
        .params = {{"value", num(2)}},
        .meta = dict({{"trailing_comments", Value::list({"[UNRECOGNIZED]-- lost", "-- kept"})}}),
        .clause = Q::SELECT}});
  FormatQuelmOptions o{.select_features = FeatureList{"x", "y"}};
  // The second text equals the comment already collected from y once its tag is removed, so "--
  // lost" is printed a single time. Comments found on features come before the extra ones.
  o.extra_unrecognized_comments = std::vector<std::string>{"[UNRECOGNIZED]-- extra", "-- lost"};
  EXPECT_EQ(fmt(*lf, o), "SELECT\n"
                         "    x := 1,\n"
                         "    y := 2 -- kept\n"
                         "    -- unrecognized comments\n"
                         "    -- lost\n"
                         "    -- extra\n"
                         ";");
  // The legacy layout has no such block.
  EXPECT_EQ(fmt(*lf, {.features_to_format = FeatureList{"y"}}), "SELECT\n    y := 2 -- kept\n;");
  // The heading of an earlier formatting, read back after another comment, heads the block
  // once (it was written a second time between the comments).
  o.extra_unrecognized_comments =
      std::vector<std::string>{"-- unrecognized comments\n-- extra", "-- unrecognized comments"};
  // The first extra text holds two lines, the heading and "-- extra". The heading line is dropped
  // and the rest kept, so the result matches the previous one even though "-- extra" carries no
  // tag this time.
  EXPECT_EQ(fmt(*lf, o), "SELECT\n"
                         "    x := 1,\n"
                         "    y := 2 -- kept\n"
                         "    -- unrecognized comments\n"
                         "    -- lost\n"
                         "    -- extra\n"
                         ";");
}

// --- SELECT -----------------------------------------------------------------------------------

TEST_F(FormatQueryTest, SelectClauseChoosesItsFormAndItsItems) {
  // The three alias-like features differ in one point each: al is an ALIAS with AS placement,
  // al_assign is an ALIAS with ASSIGNMENT, and not_alias has AS placement on another function. Of
  // these, just al can print as "expression AS name"; the other two use :=.
  auto lf = catalogue({
      value("x", num(1)),
      value("q", num(2), Q::WITH, dict({{"quoted", true}})),
      {.name = "al",
       .function = "ALIAS",
       .params = {{"feature", id("q")}},
       .details = dict({{"alias_placement", "AS"}}),
       .clause = Q::SELECT},
      {.name = "al_assign",
       .function = "ALIAS",
       .params = {{"feature", id("x")}},
       .details = dict({{"alias_placement", "ASSIGNMENT"}}),
       .clause = Q::SELECT},
      {.name = "not_alias",
       .function = "VALUE",
       .params = {{"value", num(5)}},
       .details = dict({{"alias_placement", "AS"}}),
       .clause = Q::SELECT},
      {.name = "tr",
       .function = "VALUE",
       .params = {{"value", num(6)}},
       .meta = dict({{"trailing_comments", Value::list({"-- t1", "/* t2 */", "[UNRECOGNIZED]u"})}}),
       .clause = Q::WITH},
  });
  // A feature of the registry that the request does not define.
  install_registry_features(
      {make_feature(value("NotLocal", num(9), Q::SELECT, dict({{"quoted", true}})))});
  const Value jfn = jterm_format_factory(*lf);
  struct Case {
    const char* name;
    FeatureList features;
    SelectClauseOptions options;
    const char* expected;
  };
  // Names in this set print as bare references in the cases that pass it. q takes its quotes from
  // its own details, while NotLocal, which lf does not hold, comes out unquoted and lowercased in
  // spite of the quoted flag in its spec.
  const std::set<FeatureName> ref{"q", "NotLocal", "tr"};
  // multiline_select_clause = false is a wish, not a command: it puts a single item on the
  // keyword's line, but two items break onto lines of their own regardless. fix_strict turns the
  // alias form into an assignment, so al prints as al := "q".
  const Case cases[] = {
      {"no items", {}, {}, "SELECT"},
      {"one item on its own line", {"x"}, {}, "SELECT\n    x := 1"},
      {"one item on the keyword's line",
       {"x"},
       {.multiline_select_clause = false},
       "SELECT x := 1"},
      {"two items always break",
       {"x", "q"},
       {.multiline_select_clause = false},
       "SELECT\n    x := 1,\n    \"q\" := 2"},
      {"trace keyword",
       {"x"},
       {.keyword = "SELECT TRACE", .multiline_select_clause = false},
       "SELECT TRACE x := 1"},
      {"reference-only names",
       {"q", "NotLocal"},
       {.ref_only = ref, .lowercase_identifiers = true},
       "SELECT\n    \"q\",\n    notlocal"},
      {"output alias", {"al"}, {.multiline_select_clause = false}, "SELECT \"q\" AS al"},
      {"alias in strict mode",
       {"al"},
       {.multiline_select_clause = false, .fix_strict = true},
       "SELECT al := \"q\""},
      {"alias written with :=",
       {"al_assign"},
       {.multiline_select_clause = false},
       "SELECT al_assign := x"},
      {"AS placement of another function",
       {"not_alias"},
       {.multiline_select_clause = false},
       "SELECT not_alias := 5"},
      {"own trailing comments follow a single reference",
       {"tr"},
       {.ref_only = ref, .multiline_select_clause = false},
       "SELECT tr -- t1 /* t2 */"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pretty_print(_build_select_clause(c.features, *lf, jfn, c.options)), c.expected);
  }
}

TEST_F(FormatQueryTest, SelectCommentsForceTheMultiLineForm) {
  // A leading comment needs a line above its item, so the item cannot stay on the keyword's line
  // even though the options ask for it.
  auto lf = catalogue({{.name = "x",
                        .function = "VALUE",
                        .params = {{"value", num(1)}},
                        .meta = dict({{"leading_comments", Value::list({"-- about x"})}}),
                        .clause = Q::SELECT}});
  EXPECT_EQ(pretty_print(_build_select_clause({"x"}, *lf, jterm_format_factory(*lf),
                                              {.multiline_select_clause = false})),
            "SELECT\n    -- about x\n    x := 1");
}

TEST_F(FormatQueryTest, SelectFailsForANameNoOneHolds) {
  // The name is neither in the catalogue nor registered, so there is no definition to print. The
  // clause throws rather than leaving the item out.
  auto lf = catalogue({value("x", num(1))});
  EXPECT_THROW(_build_select_clause({"missing"}, *lf, jterm_format_factory(*lf),
                                    {.multiline_select_clause = false}),
               shared::UserException);
}

// --- USE, CONST, WITH, FOR, FROM, WHERE -------------------------------------------------------

TEST_F(FormatQueryTest, UseConstAndWithClauses) {
  // A null alias and an empty one both mean no alias, so neither prints AS. Lowercasing covers the
  // namespace as well as the alias and leaves the dot in Ops.Core where it is. The clause brings
  // its own semicolon, since USE is a statement of its own ahead of the main one.
  EXPECT_EQ(pretty_print(
                _build_use_clause(Value::list({dict({{"namespace", "Sales"}, {"alias", Value()}}),
                                               dict({{"namespace", "Ops.Core"}, {"alias", "OC"}}),
                                               dict({{"namespace", "X"}, {"alias", ""}})}),
                                  true)),
            "USE sales, ops.core AS oc, x;");
  // The alias may be absent, but the namespace key is required; an entry without it raises
  // KeyError.
  EXPECT_THROW(_build_use_clause(Value::list({dict({{"alias", "a"}})})), value::KeyError);

  auto lf = catalogue({
      {.name = "c1",
       .function = "CONST_DEFINITION",
       .params = {{"name", str("c1")}, {"value", num(1)}},
       .meta = dict({{"leading_comments", Value::list({"-- hidden"})}}),
       .clause = Q::CONST},
      {.name = "c2",
       .function = "CONST_DEFINITION",
       .params = {{"name", str("c2")}, {"value", num(2)}},
       .clause = Q::CONST},
      {.name = "c3",
       .function = "CONST_DEFINITION",
       .params = {{"name", str("c3")}, {"value", num(3)}},
       .clause = Q::CONST},
      value("w", num(4), Q::WITH),
  });
  const Value jfn = jterm_format_factory(*lf);
  // A constant's own comments are printed with it.
  EXPECT_EQ(pretty_print(_build_const_clause({"c1"}, *lf, jfn)),
            "CONST\n    -- hidden\n    c1 := 1");
  // One constant without comments shares the keyword's line. A comment above it or a second
  // constant moves the items to indented lines.
  EXPECT_EQ(pretty_print(_build_const_clause({"c2"}, *lf, jfn)), "CONST c2 := 2");
  EXPECT_EQ(pretty_print(_build_const_clause({"c1", "c2", "c3"}, *lf, jfn)),
            "CONST\n    -- hidden\n    c1 := 1,\n    c2 := 2,\n    c3 := 3");
  // Unlike CONST, WITH breaks after the keyword even for a single item without comments.
  EXPECT_EQ(pretty_print(_build_with_clause({"w"}, *lf, jfn)), "WITH\n    w := 4");
}

TEST_F(FormatQueryTest, ForClauseMarksNestedBindings) {
  // The number of bound names sets the left side: one prints bare, two print as (a, b) and none
  // prints as (). The feature names k1 to k3 do not appear. Of the nested values, true adds
  // NESTED; false and the number 1 do not.
  auto lf = catalogue({
      bind("k1", {"customer"}, dm::Expression::LiteralBoolean(true)),
      bind("k2", {"a", "b"}, dm::Expression::LiteralBoolean(false)),
      bind("k3", {}, num(1)),
      value("plain", num(7), Q::FOR),
      bind("k_empty", {"c"}, dm::Expression::Empty()),
  });
  const Value jfn = jterm_format_factory(*lf, {.lowercase_identifiers = true});
  EXPECT_EQ(pretty_print(_build_for_clause({"k1", "k2", "k3", "plain"}, *lf, jfn, false, true)),
            "FOR\n"
            "    NESTED customer := BIND_VALUES(ARRAY[1, 2]),\n"
            "    (a, b) := BIND_VALUES(ARRAY[1, 2]),\n"
            "    () := BIND_VALUES(ARRAY[1, 2]),\n"
            "    plain := 7");
  // A try block is used because the code and the message are checked, not just the type. k1 is
  // valid and listed first, so the message has to name the binding that failed. An empty nested is
  // an error, whereas false is a legal value.
  try {
    _build_for_clause({"k1", "k_empty"}, *lf, jfn);
    // Reached when nothing was thrown; without it the test would pass silently in that case.
    ADD_FAILURE() << "no error";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "BIND-NESTED-EMPTY");
    EXPECT_EQ(e.message, "BIND feature 'k_empty' has an empty 'nested' parameter. Every BIND "
                         "feature must have nested set to True or False.");
  }
}

TEST_F(FormatQueryTest, FromAndWhereClauses) {
  using Aliases = std::vector<std::optional<std::string>>;
  // A single table stays on the keyword's line and keeps its letter case; two or more go on lines
  // of their own.
  EXPECT_EQ(pretty_print(_build_from_clause({"Orders"}, Aliases{"o"})), "FROM Orders AS o");
  EXPECT_EQ(pretty_print(_build_from_clause({"a", "b"})), "FROM\n    a,\n    b");
  // Aliases are matched to tables by position and may run short: b has an empty alias and c has no
  // entry at all, and both print as plain names.
  EXPECT_EQ(pretty_print(_build_from_clause({"a", "b", "c"}, Aliases{"x", ""})),
            "FROM\n    a AS x,\n    b,\n    c");
  EXPECT_EQ(pretty_print(_build_from_clause({})), "FROM");
  // Index 3 is past the one table given, and this raises IndexError instead of reading beyond the
  // list.
  EXPECT_THROW(_from_clause_table_text(3, {"a"}, {}), value::IndexError);

  auto lf = catalogue({value("flag", dm::Expression::LiteralBoolean(true))});
  const Value jfn = jterm_format_factory(*lf);
  // The keyword is matched without regard to case and printed in upper case. A word other than
  // WHILE or WHERE, such as HAVING, falls back to WHERE.
  for (auto [given, shown] :
       {std::pair{"while", "WHILE"}, std::pair{"Where", "WHERE"}, std::pair{"HAVING", "WHERE"}}) {
    SCOPED_TRACE(given);
    EXPECT_EQ(pretty_print(_build_where_clause(id("flag"), {}, *lf, jfn, given)),
              std::string(shown) + " flag");
  }
}

// --- Tail clauses -----------------------------------------------------------------------------

TEST_F(FormatQueryTest, TailClausesComeInTheirOrderWithTheirWords) {
  // t2 holds its comment under ORDER_BY alone, so it shows when t2 is a sort key. lim holds its
  // comment as its own, which the LIMIT check at the end uses.
  auto lf = catalogue({
      value("t1", num(1)),
      {.name = "t2",
       .function = "VALUE",
       .params = {{"value", num(2)}},
       .meta =
           dict({{"comments_by_clause",
                  dict({{"ORDER_BY", dict({{"trailing_comments", Value::list({"-- by t2"})}})}})}}),
       .clause = Q::SELECT},
      value("t3", num(3)),
      {.name = "lim",
       .function = "VALUE",
       .params = {{"value", num(5)}},
       .meta = dict({{"trailing_comments", Value::list({"-- five"})}}),
       .clause = Q::SELECT},
  });
  const Value jfn = jterm_format_factory(*lf);
  auto tail = [&](const dm::QueryAttributes& qa, std::string_view kw = "WHERE") {
    std::vector<DocPtr> parts;
    _append_tail_clauses(parts, qa, *lf, jfn, kw);
    return parts.empty() ? std::string("<none>") : pretty_print(concat(parts));
  };
  dm::QueryAttributes none;
  EXPECT_EQ(tail(none), "<none>");

  // The direction and nulls arrays run parallel to the sort keys. Their texts are given in lower
  // case and printed in upper case.
  dm::QueryAttributes all;
  all.where = id("t1");
  all.order_by = array({id("t1")});
  all.order_by_asc_desc = array({str("desc")});
  all.order_by_nulls = array({str("last")});
  all.limit = num(10);
  all.offset = num(20);
  EXPECT_EQ(tail(all, "while"), "\nWHILE t1\nORDER BY t1 DESC NULLS LAST\nLIMIT 10\nOFFSET 20");
  // Nine characters cover the newline, WHERE, the space and t1, enough to see that an unknown
  // keyword becomes WHERE.
  EXPECT_EQ(tail(all, "filter").substr(0, 9), "\nWHERE t1");

  // ASC is the default order and is not written out, so t1 prints bare. t2 and t3 have no entry in
  // the shorter direction array and print the same way. The comma of t2 goes before its comment,
  // since after it the comma would be part of the comment.
  dm::QueryAttributes three;
  three.order_by = array({id("t1"), id("t2"), id("t3")});
  three.order_by_asc_desc = array({str("asc")});
  EXPECT_EQ(tail(three), "\nORDER BY\n    t1,\n    t2, -- by t2\n    t3");
  // An empty expression in the direction array means no direction, just like a missing entry. t2
  // is now last and takes no comma, so its comment follows the name directly.
  three.order_by_asc_desc = array({str("DESC"), dm::Expression::Empty()});
  three.order_by = array({id("t1"), id("t3"), id("t2")});
  EXPECT_EQ(tail(three), "\nORDER BY\n    t1 DESC,\n    t3,\n    t2 -- by t2");

  // The comment on lim moves the value to a line below LIMIT, while OFFSET, which has none, stays
  // on one line. OFFSET must start a new line in any case, or the line comment would swallow it.
  dm::QueryAttributes limits;
  limits.limit = id("lim");
  limits.offset = num(3);
  EXPECT_EQ(tail(limits), "\nLIMIT\n    lim -- five\nOFFSET 3");
}

TEST_F(FormatQueryTest, LongConditionsBreakInsideTheirExpression) {
  auto lf = catalogue({});
  dm::QueryAttributes qa;
  qa.where = id("UNNAMED_FEATURE_1");
  // A generated name is replaced by its expression, unlike a named feature. On one line the clause
  // would take 6 + 40 + 5 + 40 = 91 columns, so it breaks after AND, and the second operand starts
  // at the left margin.
  lf->set("UNNAMED_FEATURE_1", make_feature({.name = "UNNAMED_FEATURE_1",
                                             .function = "AND",
                                             .params = {{"left", id(std::string(40, 'a'))},
                                                        {"right", id(std::string(40, 'b'))}},
                                             .form = F::OPERATOR}));
  std::vector<DocPtr> parts;
  _append_tail_clauses(parts, qa, *lf, jterm_format_factory(*lf));
  EXPECT_EQ(pretty_print(concat(parts)),
            "\nWHERE " + std::string(40, 'a') + " AND\n" + std::string(40, 'b'));
}

// --- Feature definitions ----------------------------------------------------------------------

TEST_F(FormatQueryTest, FeatureDefinitionsTakeTheirFiveForms) {
  auto lf = catalogue({
      value("Plain", num(1), Q::WITH, dict({{"quoted", true}})),
      {.name = "al", .function = "ALIAS", .params = {{"feature", id("Plain")}}},
      bind("UNNAMED_FEATURE_9", {"Q"}, dm::Expression::LiteralBoolean(false)),
      {.name = "UNNAMED_FEATURE_1",
       .function = "ADD",
       .params = {{"left", num(1)}, {"right", num(2)}},
       .form = F::OPERATOR},
      value("kept", num(3), Q::WITH),
      value("other", num(4), Q::WITH),
  });
  // Bound names are never quoted, however they were written.
  get_inner(lf->at("UNNAMED_FEATURE_9")->param("features"))->stylistic_details =
      dict({{"quote_style", "DOUBLE_QUOTE"}});
  // These entries count when prefer_preserved_with is set. The entry for kept then replaces both
  // the value, 30 for 3, and the quoting of the name. The entry for other names ADD with no
  // parameters while the feature is a VALUE, so the feature's own definition, 4, is printed.
  lf->format_preserved_with =
      dict({{"kept", dict({{"function", "VALUE"},
                           {"params", dict({{"value", dm::expr_to_value(num(30))}})},
                           {"stylistic_details", dict({{"quoted", true}})}})},
            {"other", dict({{"function", "ADD"}, {"params", Value::dict()}})}});
  const Value jfn = jterm_format_factory(*lf);
  struct Case {
    const char* name;
    FeatureDefOptions options;
    const char* expected;
  };
  // Lowercasing changes a quoted name too but keeps its quotes. select_output_alias affects ALIAS
  // features: al switches to AS, while Plain keeps its := form. The binding prints the name it
  // binds, q, in place of its generated one, and the generated sum has no left side at all.
  const Case cases[] = {
      {"Plain", {.lowercase_identifiers = true}, "\"plain\" := 1"},
      {"al", {.select_output_alias = true}, "\"Plain\" AS al"},
      {"al", {}, "al := \"Plain\""},
      {"Plain", {.select_output_alias = true}, "\"Plain\" := 1"},
      {"UNNAMED_FEATURE_9", {.lowercase_identifiers = true}, "q := BIND_VALUES(ARRAY[1, 2])"},
      {"UNNAMED_FEATURE_1", {}, "1 + 2"},
      {"kept", {.prefer_preserved_with = true}, "\"kept\" := 30"},
      {"kept", {}, "kept := 3"},
      {"other", {.prefer_preserved_with = true}, "other := 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pretty_print(_build_feature_def(c.name, *lf, jfn, c.options)), c.expected);
  }
  // The generated form is no group of its own (the group here is the operator's).
  const DocPtr generated = _build_feature_def("UNNAMED_FEATURE_1", *lf, jfn);
  // This compares the document trees, not their text. A further group around so short an
  // expression would print the same, so a text comparison could not detect it.
  EXPECT_EQ(*generated, *_jterm_format(*lf, id("UNNAMED_FEATURE_1"), {.top_level = true}));
}

TEST_F(FormatQueryTest, DefinitionsTakeTheirSettingsFromTheBoundFormatter) {
  add_function("SHOWKW", {},
               make_formatting_function(
                   "showkw",
                   [](const FormatterArgs& a) {
                     return text(
                         recurse_bound_option(a.recurse, "where_display_keyword")->as_str());
                   },
                   false));
  auto lf = catalogue({{.name = "x", .function = "SHOWKW", .form = F::KEYWORD}});
  // A bare function with no options bound to it, so the lookup in SHOWKW yields the default,
  // WHERE. The factory's formatter below carries WHILE, and the same definition follows it.
  const Value plain = Value::function("j", [](const value::CallArgs&) { return Value(); });
  EXPECT_EQ(pretty_print(_build_feature_def("x", *lf, plain)), "x := WHERE");
  EXPECT_EQ(pretty_print(_build_feature_def(
                "x", *lf, jterm_format_factory(*lf, {.where_display_keyword = "WHILE"}))),
            "x := WHILE");
}

// Statements that share one memo of definitions print as each does alone, in whichever clause a
// definition comes back and in whichever form (a SELECT alias as "expression AS name", the same
// feature in WITH as "name := expression").
TEST_F(FormatQueryTest, StatementsSharingDefinitionsPrintAsEachAlone) {
  auto lf = catalogue({
      value("a", num(1), Q::WITH),
      {.name = "b",
       .function = "ADD",
       .params = {{"left", id("a")}, {"right", num(2)}},
       .form = F::OPERATOR,
       .clause = Q::SELECT},
      {.name = "c",
       .function = "ALIAS",
       .params = {{"feature", id("b")}},
       .details = dict({{"alias_placement", "AS"}}),
       .clause = Q::SELECT},
  });
  struct Step {
    FeatureList with;
    FeatureList select;
  };
  // The steps bring each feature back in a different role. b is defined under SELECT, then WITH,
  // then SELECT again; c is an output alias in the third step, a WITH definition in the fourth and
  // an alias again in the fifth. An entry reused without regard to its form would show up as a
  // difference.
  const std::vector<Step> steps = {
      {{}, {"a"}}, {{"a"}, {"b"}}, {{"a", "b"}, {"c"}}, {{"a", "c"}, {"b"}}, {{}, {"a", "b", "c"}}};
  // Declared outside the loop so that later steps meet the entries of earlier ones; a new memo per
  // step would never be asked for a definition from another statement.
  FeatureDefMemo memo;
  for (const Step& step : steps) {
    FormatQuelmOptions alone;
    alone.with_features = step.with;
    alone.select_features = step.select;
    // Copied before the memo is attached, so the memo is the one difference between the two runs.
    FormatQuelmOptions shared = alone;
    shared.feature_defs = &memo;
    const std::string expected = fmt(*lf, alone);
    SCOPED_TRACE(expected);
    EXPECT_EQ(fmt(*lf, shared), expected);
  }
  // Guards the comparisons above: had the memo never been filled, they would hold without testing
  // any sharing.
  EXPECT_FALSE(memo.docs.empty());
}

TEST_F(FormatQueryTest, SmallTextFunctions) {
  // The test is on the prefix and respects case. "ANONYMOUS_" with nothing after it counts, while
  // "UNNAMED_12" lacks the FEATURE_ part and does not.
  EXPECT_TRUE(_is_unnamed_feature("UNNAMED_FEATURE_12"));
  EXPECT_TRUE(_is_unnamed_feature("ANONYMOUS_"));
  EXPECT_FALSE(_is_unnamed_feature("UNNAMED_12"));
  EXPECT_FALSE(_is_unnamed_feature("unnamed_feature_12"));
  // Literals and identifiers give their text; an empty expression and an array both give an empty
  // string.
  EXPECT_EQ(_expr_to_str(dm::Expression::Empty()), "");
  EXPECT_EQ(_expr_to_str(num(1)), "1");
  EXPECT_EQ(_expr_to_str(id("n")), "n");
  EXPECT_EQ(_expr_to_str(array({num(1)})), "");

  // The first number of position_info is the start line and the third the stop line, here 7 and 9.
  // arr has no position of its own, so its line comes from its items: zz is not a feature and is
  // passed over, and p supplies 7.
  auto lf = catalogue({{.name = "p",
                        .function = "VALUE",
                        .params = {{"value", num(1)}},
                        .meta = dict({{"position_info", Value::tuple({7, 0, 9, 3})}})},
                       {.name = "arr",
                        .function = "ARRAY_CONSTRUCTOR",
                        .params = {{"expressions", array({id("zz"), id("p")})}}}});
  EXPECT_EQ(_get_expr_line(id("p"), *lf), 7);
  EXPECT_EQ(_get_expr_line(id("arr"), *lf), 7);
  EXPECT_EQ(_get_expr_line(id("nope"), *lf), std::nullopt);
  EXPECT_EQ(_get_expr_line(num(1), *lf), std::nullopt);
  // Names without a feature are skipped, so nope does not spoil the result. With no names there is
  // no line to report, and the answer is nullopt rather than 0.
  EXPECT_EQ(_last_feature_stop_line({"p", "arr", "nope"}, *lf), 9);
  EXPECT_EQ(_last_feature_stop_line({}, *lf), std::nullopt);
}

} // namespace
} // namespace tarnvale::translator::format
