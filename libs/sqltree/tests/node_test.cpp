// The node model: kind tests, arguments, parent links and the tree operations.
#include <gtest/gtest.h>

#include <functional>

#include "duckdb_rows.h"
#include "sqltree/parser.h"
#include "sqltree/sqltree.h"

namespace sqltree {
namespace {

// Exercises the tree behind a query: which kinds belong to which families, how a node owns its
// arguments and links back to its parent, and how builders such as func, cast and and_ assemble
// nodes. Most checks render a tree to SQL and compare the text, since a misplaced or lost node
// shows there. Nodes are shared pointers with one parent link each, so many tests watch whether an
// operation attaches the node itself, attaches a copy or edits in place. One test also runs
// rendered SQL in DuckDB.
NodePtr n(std::int64_t v) {
  return literal_number(v);
}

// The second argument is the family, and the relation runs one way: TryCast counts as Cast, but
// Cast does not count as TryCast. A kind can sit in several families, as EQ does under Predicate
// and Binary.
TEST(Kinds, FamiliesAcceptSubKinds) {
  EXPECT_TRUE(kind_is(Kind::Select, Kind::Query));
  EXPECT_TRUE(kind_is(Kind::Union, Kind::Query));
  EXPECT_TRUE(kind_is(Kind::Subquery, Kind::Query));
  EXPECT_TRUE(kind_is(Kind::And, Kind::Connector));
  EXPECT_TRUE(kind_is(Kind::Or, Kind::Binary));
  EXPECT_TRUE(kind_is(Kind::EQ, Kind::Predicate));
  EXPECT_TRUE(kind_is(Kind::EQ, Kind::Binary));
  EXPECT_TRUE(kind_is(Kind::TryCast, Kind::Cast));
  EXPECT_TRUE(kind_is(Kind::TryCast, Kind::Func));
  EXPECT_TRUE(kind_is(Kind::ApproxQuantile, Kind::AggFunc));
  EXPECT_TRUE(kind_is(Kind::Anonymous, Kind::Func));
  EXPECT_FALSE(kind_is(Kind::Column, Kind::Func));
  EXPECT_FALSE(kind_is(Kind::Cast, Kind::TryCast));
  EXPECT_FALSE(kind_is(Kind::Select, Kind::SetOperation));
}

TEST(Kinds, TableNamesAndLookups) {
  EXPECT_GT(kKindCount, 240u);
  for (Kind k : all_kinds()) {
    SCOPED_TRACE(kind_name(k));
    // The round trip also proves the names unique: if two kinds shared one, the lookup could
    // return just one of them and the other would fail here.
    EXPECT_EQ(kind_from_name(kind_name(k)), k);
  }
  EXPECT_EQ(kind_from_name("Expr"), Kind::Expression);
  EXPECT_EQ(kind_from_name("NoSuchKind"), std::nullopt);
  EXPECT_EQ(kind_from_sql_name("array_agg"), Kind::ArrayAgg);
  // Several SQL names may lead to one kind, so the SQL name cannot in general be recovered from
  // the kind alone. The lookup takes lower case, as in array_agg above, as well as upper case.
  EXPECT_EQ(kind_from_sql_name("IFNULL"), Kind::Coalesce);
  EXPECT_EQ(kind_from_sql_name("REGR_R2"), Kind::RegrR2);
  EXPECT_EQ(kind_from_sql_name("JSON_EXTRACT_SCALAR"), Kind::JSONExtractScalar);
  EXPECT_EQ(kind_from_sql_name("list_avg"), std::nullopt);
  EXPECT_EQ(kind_info(Kind::DateTrunc).args.front().name, "unit");
  EXPECT_TRUE(kind_info(Kind::Cast).args[1].required);
}

TEST(Node, ArgumentsKeepOrderAndParentLinks) {
  auto a = column("a");
  auto b = column("b");
  auto add_node = add(a, b);
  EXPECT_EQ(add_node->args()[0].first, "this");
  EXPECT_EQ(add_node->args()[1].first, "expression");
  EXPECT_EQ(a->parent(), add_node);
  EXPECT_EQ(a->arg_key(), "this");
  EXPECT_EQ(b->arg_key(), "expression");
  auto arr = array({n(1), n(2), n(3)});
  // index() is the place inside the list argument, counted from 0, so the third item has 2.
  EXPECT_EQ(arr->expressions()[2]->index(), 2u);
  EXPECT_EQ(arr->expressions()[2]->arg_key(), "expressions");
  EXPECT_EQ(arr->expressions()[0]->parent(), arr);
  EXPECT_EQ(arr->expressions()[0]->root(), arr);
  // The root has depth 0, so an item directly below the array has 1.
  EXPECT_EQ(arr->expressions()[0]->depth(), 1u);
}

// A node has room for one parent link. add() takes the free column a itself; when mul() is given
// the same a, it already stands under first, so mul() places an equal copy and leaves a where it
// was.
TEST(Node, AttachingAPlacedNodeAttachesACopy) {
  auto a = column("a");
  auto first = add(a, n(1));
  auto second = mul(a, n(2));
  EXPECT_EQ(first->this_(), a);
  EXPECT_NE(second->this_(), a);
  EXPECT_TRUE(second->this_()->equals(*a));
  EXPECT_EQ(a->parent(), first);
  EXPECT_EQ(second->this_()->parent(), second);
}

TEST(Node, AttachingANodeBelowItselfAttachesACopyAndADetachedOneItself) {
  // a + b + c + d: the sum's root stands four levels above the column d.
  auto root = add(add(add(column("a"), column("b")), column("c")), column("d"));
  // find_all goes breadth-first by default, so the last Add found is the deepest one, a + b.
  const NodePtr deepest = root->find_all({Kind::Add}).back();
  // The root below one of its own descendants would make a cycle: a copy goes there.
  deepest->set("this", root);
  EXPECT_NE(deepest->this_(), root);
  EXPECT_EQ(root->parent(), nullptr);
  // The copy of the whole sum takes the place of a inside a + b. That gives (a + b + c + d) + b,
  // then + c + d from the levels above, and the copy does not contain itself.
  EXPECT_EQ(root->sql(), "a + b + c + d + b + c + d");
  // A node below itself, as its own child, is copied too.
  auto self = add(column("x"), column("y"));
  // The copy is of x + y as it was before the change, so y becomes x + y and the text is x + x +
  // y.
  self->set("expression", self);
  EXPECT_EQ(self->sql(), "x + x + y");
  EXPECT_EQ(self->expression()->this_()->parent(), self->expression());
  // A subtree taken out of a tall tree is no longer below it: the former root, still counting
  // the levels it had, goes below the subtree as itself.
  auto tall = add(add(add(column("p"), column("q")), column("r")), column("s"));
  const NodePtr part = tall->this_()->pop();
  // After the pop, part is p + q + r and leaf is its p + q. The former root goes in the place of
  // q.
  const NodePtr leaf = part->find_all({Kind::Add}).back();
  leaf->set("expression", tall);
  EXPECT_EQ(leaf->expression(), tall);
  EXPECT_EQ(tall->parent(), leaf);
  EXPECT_EQ(tall->root(), part);
}

TEST(Node, SetWithIndexAndRemoval) {
  auto arr = array({n(1), n(2)});
  // For a list argument the index picks the action: below the size it replaces, equal to the size
  // it appends, and beyond the size it throws. A null node removes the item and the later ones
  // move down.
  arr->set("expressions", n(9), 1);
  EXPECT_EQ(arr->sql(), "ARRAY(1, 9)");
  arr->set("expressions", n(7), 2); // append at the end
  EXPECT_EQ(arr->sql(), "ARRAY(1, 9, 7)");
  arr->set("expressions", NodePtr(), 0); // remove item 0
  EXPECT_EQ(arr->sql(), "ARRAY(9, 7)");
  EXPECT_EQ(arr->expressions()[1]->index(), 1u);
  EXPECT_THROW(arr->set("expressions", n(1), 5), Error);
  arr->set("expressions", n(4), 1); // a replacement keeps the others' places
  EXPECT_EQ(arr->expressions()[1]->index(), 1u);
  EXPECT_EQ(arr->expressions()[0]->index(), 0u);
  EXPECT_EQ(arr->expressions()[1]->parent(), arr);
  // Setting a list that keeps some current items leaves them linked, at their new places.
  NodeList kept = {arr->expressions()[1], n(5)};
  const NodePtr dropped = arr->expressions()[0];
  arr->set("expressions", kept);
  EXPECT_EQ(arr->sql(), "ARRAY(4, 5)");
  EXPECT_EQ(arr->expressions()[0], kept[0]); // the node itself, not a copy
  EXPECT_EQ(kept[0]->parent(), arr);
  EXPECT_EQ(kept[0]->index(), 0u);
  EXPECT_EQ(dropped->parent(), nullptr);
  auto c = cast(column("x"), "INT");
  c->set("to", NodePtr());
  EXPECT_FALSE(c->has("to"));
}

TEST(Node, ArgumentsTheKindDoesNotDeclareAreRefusedWhenBuilt) {
  // Turns the outcome of a call into text, so that success and each error code can be compared in
  // the same way. Exceptions other than Error pass through and fail the test.
  auto code_of = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const Error& e) {
      return e.code();
    }
    return "no error";
  };
  EXPECT_EQ(code_of([] { make(Kind::Abs, {{"this", n(1)}, {"extra", n(2)}}); }), kErrBadArgument);
  // A plain flag value is refused like a node is, and the static Node::make checks just as the
  // free make does.
  EXPECT_EQ(code_of([] {
              Node::make(Kind::Greatest, {{"this", n(1)}, {"nulls", true}});
            }),
            kErrBadArgument);
  auto abs = make(Kind::Abs, {{"this", n(1)}});
  EXPECT_EQ(code_of([&] { abs->set("expression", n(2)); }), kErrBadArgument);
  EXPECT_EQ(code_of([&] { abs->append("expressions", n(2)); }), kErrBadArgument);
  // The refused calls left the node as it was.
  EXPECT_EQ(abs->sql(), "ABS(1)");
  // Removing what is not there is no error; a dumped tree with such an argument does not load.
  EXPECT_EQ(code_of([&] { abs->set("extra", NodePtr()); }), "no error");
  // The same undeclared argument has another code when it comes from a dump: callers of load see
  // the load error, not the bad argument one.
  EXPECT_EQ(code_of([] {
              load(R"({"kind": "Abs", "args": {"this": {"kind": "Null"}, "x": {"kind": "Null"}}})");
            }),
            kErrLoad);
}

TEST(Node, ReplaceAndPop) {
  auto a = column("a");
  auto e = add(a, n(1));
  // replace() returns the node now in place, and the old one comes out without a parent.
  auto r = a->replace(column("z"));
  EXPECT_EQ(e->sql(), "z + 1");
  EXPECT_EQ(r->parent(), e);
  EXPECT_EQ(a->parent(), nullptr);
  // A root is left alone.
  auto root = column("root");
  auto other = column("other");
  // With no parent there is no slot to fill. The call still returns the replacement, so a caller
  // that may hold a root must go on with the returned node.
  EXPECT_EQ(root->replace(other), other);
  EXPECT_EQ(root->sql(), "root");
  // Popping a list item reindexes the rest.
  auto arr = array({n(1), n(2), n(3)});
  auto middle = arr->expressions()[1];
  EXPECT_EQ(middle->pop(), middle);
  EXPECT_EQ(arr->sql(), "ARRAY(1, 3)");
  EXPECT_EQ(arr->expressions()[1]->index(), 1u);
  EXPECT_EQ(middle->parent(), nullptr);
}

TEST(Node, CopyIsDeepAndEqual) {
  auto q = select({column("a")})->from_(to_table("t"))->where({eq(column("a"), n(1))});
  auto c = q->copy();
  EXPECT_TRUE(c->equals(*q));
  EXPECT_EQ(c->hash(), q->hash());
  EXPECT_EQ(c->parent(), nullptr);
  // The literal 1 is the one literal in the query, so find() reaches it. Changing it in the copy
  // must leave q untouched, which shows that the copy shares no nodes below the root.
  c->find({Kind::Literal})->replace(n(2));
  EXPECT_EQ(q->sql(), "SELECT a FROM t WHERE a = 1");
  EXPECT_EQ(c->sql(), "SELECT a FROM t WHERE a = 2");
  EXPECT_FALSE(c->equals(*q));
}

TEST(Node, FindWalkBreadthFirstIncludingRoot) {
  auto tree = add(mul(column("a"), column("b")), column("c"));
  EXPECT_EQ(tree->find({Kind::Binary}), tree); // the root counts
  // The order goes by level: add, then the product and c, then a and b. The variant with false
  // goes down the left side first and so meets a before c.
  auto cols = tree->find_all({Kind::Column});
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0]->name(), "c"); // breadth-first: c is shallower
  EXPECT_EQ(cols[1]->name(), "a");
  auto pre = tree->find_all({Kind::Column}, false);
  EXPECT_EQ(pre[0]->name(), "a");
  // By level: add; mul and column c; columns a and b and the identifier of c; the identifiers of a
  // and b. That is 1 + 2 + 3 + 2 = 8 nodes.
  EXPECT_EQ(tree->walk().size(), 8u); // 3 binaries... add, mul, 3 columns, 3 identifiers
  EXPECT_EQ(tree->find({Kind::Select}), nullptr);
  EXPECT_EQ(cols[1]->find_ancestor({Kind::Mul})->kind(), Kind::Mul);
}

TEST(Node, TransformIsPreOrderAndSkipsReplacedSubtrees) {
  auto tree = add(column("a"), mul(column("b"), column("a")));
  int visited_inside_replacement = 0;
  // Returning the same node means "keep it and go on to its children"; returning another puts that
  // one in place and does not enter it. Here the sum is kept, the first a becomes x, and the
  // product becomes F(a), whose own a stays, so the result is x + F(a) and not x + F(x).
  auto out = tree->transform([&](const NodePtr& node) -> NodePtr {
    if (node->kind() == Kind::Mul)
      return func("f", {column("a")});
    if (node->kind() == Kind::Column && node->name() == "a") {
      // Counts visits to an a inside the new call; it stays 0 as long as replacements are not
      // walked.
      if (node->find_ancestor({Kind::Anonymous}))
        ++visited_inside_replacement;
      return column("x");
    }
    return node;
  });
  EXPECT_EQ(out->sql(), "x + F(a)");
  EXPECT_EQ(visited_inside_replacement, 0);
  EXPECT_EQ(tree->sql(), "a + b * a"); // copied by default
  // Replacing the root gives the new root.
  auto root = column("r")->transform([](const NodePtr&) { return n(1); });
  EXPECT_EQ(root->sql(), "1");
}

TEST(Node, Names) {
  auto col = column("c", "t");
  EXPECT_EQ(col->name(), "c");
  EXPECT_EQ(col->output_name(), "c");
  auto al = alias_(func("SUM", {column("x")}), "total");
  EXPECT_EQ(al->alias(), "total");
  EXPECT_EQ(al->alias_or_name(), "total");
  EXPECT_EQ(al->output_name(), "total");
  auto tab = table("orders", "db", "", "o");
  EXPECT_EQ(tab->name(), "orders");
  EXPECT_EQ(tab->alias(), "o");
  EXPECT_EQ(tab->alias_or_name(), "o");
  // A cast passes on the name of what it casts, while an operator such as x + 1 has no name and
  // gives an empty string.
  EXPECT_EQ(cast(column("x"), "INT")->output_name(), "x");
  EXPECT_EQ(add(column("x"), n(1))->output_name(), "");
  EXPECT_EQ(star()->output_name(), "*");
  EXPECT_TRUE(literal_string("x")->is_string());
  EXPECT_FALSE(n(1)->is_string());
  // A minus sign before a number still counts as a number.
  EXPECT_TRUE(neg(n(1))->is_number());
  EXPECT_TRUE(n(12)->is_int());
  EXPECT_FALSE(literal_number("1.5")->is_int());
  EXPECT_EQ(make(Kind::DateDiff, {{"this", column("a")}, {"unit", var("day")}})->text("unit"),
            "day");
  // An absent argument reads as empty text, not as an error.
  EXPECT_EQ(make(Kind::DateDiff, {{"this", column("a")}})->text("unit"), "");
}

// Just the outer type is compared: ARRAY<BIGINT> is an ARRAY, and its BIGINT is found on the
// element type below it. Parameters may be left out of the name asked for, so DECIMAL matches
// DECIMAL(10, 2). A cast answers with its target type.
TEST(Node, IsType) {
  auto t = DataType::build("ARRAY<BIGINT>");
  EXPECT_TRUE(t->is_type({"ARRAY"}));
  EXPECT_FALSE(t->is_type({"BIGINT"}));
  EXPECT_TRUE(t->expressions()[0]->is_type({"BIGINT"}));
  EXPECT_TRUE(cast(column("x"), "DECIMAL(10, 2)")->is_type({"DECIMAL"}));
  EXPECT_FALSE(column("x")->is_type({"ARRAY"}));
}

TEST(Builders, FuncMakesTypedNodesOrAnonymous) {
  auto known = func("array_agg", {column("x")});
  EXPECT_EQ(known->kind(), Kind::ArrayAgg);
  EXPECT_EQ(known->this_()->name(), "x");
  auto co = func("COALESCE", {column("a"), column("b"), column("c")});
  EXPECT_EQ(co->kind(), Kind::Coalesce);
  EXPECT_EQ(co->this_()->name(), "a");
  // The first operand goes to "this" and the rest to the list, so three operands leave two here.
  EXPECT_EQ(co->expressions().size(), 2u);
  auto unknown = func("ST_GeomFromText", {literal_string("POINT(1 2)")});
  EXPECT_EQ(unknown->kind(), Kind::Anonymous);
  // An unknown function keeps its name as given in the node; upper case comes in at rendering, as
  // MY_FN below shows.
  EXPECT_EQ(unknown->text("this"), "ST_GeomFromText");
  auto empty = func("my_fn");
  EXPECT_EQ(empty->kind(), Kind::Anonymous);
  EXPECT_TRUE(empty->expressions().empty());
  EXPECT_EQ(empty->sql(), "MY_FN()");
  EXPECT_THROW(func(""), Error);
  // A known function with more arguments than its kind takes is an error and does not fall back to
  // an anonymous call.
  EXPECT_THROW(func("ABS", {n(1), n(2)}), Error);
  auto pad = func("rpad", {column("a"), n(3)});
  EXPECT_EQ(pad->kind(), Kind::Pad);
  EXPECT_EQ(pad->sql(), "RPAD(a, 3)");
}

// Calls of kinds whose arguments depend on how many are given, and a kind some dialects lack.
TEST(Builders, CallsByArgumentCount) {
  auto nums = [](std::initializer_list<std::int64_t> values) {
    NodeList out;
    for (auto v : values)
      out.push_back(n(v));
    return out;
  };
  // DATETIME(year, month, day, hour, minute, second), named as BigQuery does or not.
  for (const char* dialect : {"", "bigquery"}) {
    SCOPED_TRACE(dialect);
    NodePtr dt = func("DATETIME", nums({2024, 1, 2, 3, 4, 5}), dialect);
    // The count picks the kind: six numbers make TimestampFromParts, the two columns below make
    // Datetime, and three numbers fit neither and throw.
    EXPECT_EQ(dt->kind(), Kind::TimestampFromParts);
    EXPECT_EQ(dt->sql("bigquery"), "DATETIME(2024, 1, 2, 3, 4, 5)");
    EXPECT_EQ(dt->sql("duckdb"), "MAKE_TIMESTAMP(2024, 1, 2, 3, 4, 5)");
  }
  EXPECT_EQ(func("MAKE_TIMESTAMP", nums({2024, 1, 2, 3, 4, 5}))->sql("bigquery"),
            "DATETIME(2024, 1, 2, 3, 4, 5)");
  EXPECT_EQ(func("DATETIME", {column("d"), column("t")})->kind(), Kind::Datetime);
  EXPECT_THROW(func("DATETIME", nums({1, 2, 3})), Error);
  // WIDTH_BUCKET(x, low, high, n) and WIDTH_BUCKET(x, thresholds).
  NodePtr bounds = func("WIDTH_BUCKET", {column("x"), n(0), n(10), n(5)});
  // Four arguments fill the range form with its bucket count, two fill the form with a threshold
  // array. The argument names present tell the renderer which form it has.
  EXPECT_EQ(bounds->node("num_buckets")->sql(), "5");
  NodePtr thresholds = func("WIDTH_BUCKET", {column("x"), array(nums({1, 3, 6}))});
  EXPECT_TRUE(thresholds->has("threshold"));
  EXPECT_FALSE(thresholds->has("min_value"));
  EXPECT_EQ(thresholds->sql("postgres"), "WIDTH_BUCKET(x, ARRAY[1, 3, 6])");
  EXPECT_EQ(parse_one("SELECT WIDTH_BUCKET(x, ARRAY[1, 3, 6])", "postgres")->sql("trino"),
            "SELECT WIDTH_BUCKET(x, ARRAY[1, 3, 6])");
  // Both names are declared for this kind, so set() accepts the mixture; the conflict comes out
  // when the node is rendered.
  thresholds->set("min_value", n(0));
  EXPECT_THROW(thresholds->sql(), Error);
  // FACTORIAL prints where the dialect has it and is refused elsewhere.
  NodePtr f = func("FACTORIAL", {n(5)});
  EXPECT_EQ(f->kind(), Kind::Factorial);
  for (const char* d : {"", "duckdb", "postgres", "snowflake"})
    EXPECT_EQ(f->sql(d), "FACTORIAL(5)") << d;
  for (const char* d : {"trino", "bigquery", "sqlite"}) {
    try {
      // sql() runs before the failure is recorded. When it throws, as expected, control goes to
      // the catch; when it returns, the failure shows the text it gave.
      ADD_FAILURE() << f->sql(d);
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), kErrUnsupported) << d;
    }
  }
  testing::DuckDb db;
  // Running the text in DuckDB checks its meaning as well as its spelling: 5! is 120, and the six
  // parts give the timestamp.
  EXPECT_EQ(db.rows("SELECT " + f->sql("duckdb") + ", " +
                    func("DATETIME", nums({2024, 1, 2, 3, 4, 5}))->sql("duckdb")),
            "120 | 2024-01-02 03:04:05");
}

TEST(Builders, IdentifiersQuoteWhenNeeded) {
  struct Case {
    std::string_view name;
    bool quoted;
  };
  // A bare name starts with a letter or an underscore and goes on with letters, digits and
  // underscores. A space, a leading digit, a hyphen or an empty name asks for quotes.
  constexpr Case kCases[] = {{"amount", false}, {"_a1", false}, {"Order Total", true},
                             {"1st", true},     {"a-b", true},  {"", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_identifier(c.name)->flag("quoted"), c.quoted);
  }
  EXPECT_TRUE(to_identifier("plain", true)->flag("quoted"));
  // A ready identifier is one name, dot included; it is not split into table and column.
  auto col = column(to_identifier("orders.total", true));
  EXPECT_EQ(col->name(), "orders.total");
  EXPECT_FALSE(col->has("table"));
  EXPECT_EQ(col->sql("trino"), "\"orders.total\"");
}

TEST(Builders, AndOrCopyAndWrap) {
  auto a = column("a");
  // The null operand is skipped, which lets callers pass optional conditions, and the OR gets
  // parentheses because it stands under an AND.
  auto both = and_({a, or_({column("b"), column("c")}), nullptr});
  EXPECT_EQ(both->sql(), "a AND (b OR c)");
  EXPECT_EQ(a->parent(), nullptr); // operands were copied
  EXPECT_EQ(and_({column("x")})->sql(), "x");
  // With no operands there is no condition to build, so the result is null and a caller must be
  // ready for it.
  EXPECT_EQ(and_({}), nullptr);
  EXPECT_EQ(or_({and_({column("a"), column("b")}), column("c")})->sql(), "(a AND b) OR c");
}

TEST(Builders, ToTableSplitsDots) {
  auto t = to_table("cat.db.tbl");
  // The name is read from the right: the last part is the table, then the database, then the
  // catalog.
  EXPECT_EQ(t->text("this"), "tbl");
  EXPECT_EQ(t->text("db"), "db");
  EXPECT_EQ(t->text("catalog"), "cat");
  EXPECT_EQ(t->sql("bigquery"), "cat.db.tbl");
}

TEST(Builders, ReplacePlaceholders) {
  auto tree = add(placeholder("x"), mul(placeholder(), placeholder()));
  // Named placeholders are looked up by name; the nameless ones take the values in order, so the
  // first ? becomes 1 and the second 2. Those without a value stay, as the last check shows.
  auto out = replace_placeholders(tree, {{"x", column("a")}}, {n(1), n(2)});
  EXPECT_EQ(out->sql(), "a + 1 * 2");
  EXPECT_EQ(tree->sql(), ":x + ? * ?");
  auto missing = replace_placeholders(tree, {}, {});
  EXPECT_EQ(missing->sql(), ":x + ? * ?");
}

TEST(Builders, FluentQueriesCopyByDefault) {
  auto base = select({column("a")})->from_(to_table("t"));
  auto filtered = base->where({eq(column("a"), n(1))});
  EXPECT_EQ(base->sql(), "SELECT a FROM t");
  EXPECT_EQ(filtered->sql(), "SELECT a FROM t WHERE a = 1");
  // The second argument chooses between adding to the present condition and replacing it, the
  // third between working on a copy and changing the query itself. The filtered query made earlier
  // is a separate tree and keeps its own condition.
  base->where({column("b")}, true, false); // in place
  EXPECT_EQ(base->sql(), "SELECT a FROM t WHERE b");
  auto replaced = filtered->where({column("z")}, false);
  EXPECT_EQ(replaced->sql(), "SELECT a FROM t WHERE z");
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

// cast() adds nothing when the operand already has the type asked for. The whole type counts,
// parameters included: DECIMAL(10, 2) to DECIMAL(12, 2) is a second cast.
TEST(Builders, CastSkipsARepeatedCast) {
  auto once = cast(column("x"), "INT");
  EXPECT_EQ(cast(once, "INT")->sql(), "CAST(x AS INT)");
  EXPECT_EQ(cast(once, "BIGINT")->sql(), "CAST(CAST(x AS INT) AS BIGINT)");
  auto dec = cast(column("x"), "DECIMAL(10, 2)");
  EXPECT_EQ(cast(dec, "DECIMAL(10, 2)")->sql(), "CAST(x AS DECIMAL(10, 2))");
  EXPECT_EQ(cast(dec, "DECIMAL(12, 2)")->sql(),
            "CAST(CAST(x AS DECIMAL(10, 2)) AS DECIMAL(12, 2))");
  // A TRY_CAST already gives an INT, so it is returned as it is and keeps its form.
  EXPECT_EQ(cast(try_cast(column("x"), "INT"), "INT")->sql(), "TRY_CAST(x AS INT)");
  // An annotated type counts as well.
  auto typed = column("t");
  typed->set_type(DataType::build("BIGINT"));
  EXPECT_EQ(cast(typed, "BIGINT")->sql(), "t");
  EXPECT_EQ(cast(typed, "INT")->sql(), "CAST(t AS INT)");
  // cast() also records the type on the node it makes, and copy() carries a recorded type along.
  EXPECT_TRUE(once->type() && once->type()->is_type({"INT"}));
  EXPECT_TRUE(typed->copy()->type()->is_type({"BIGINT"}));
}

TEST(Builders, ConnectorOperandsAreParenthesised) {
  auto ab = and_({column("a"), column("b")});
  // A nested connector gets parentheses even when it is the same one, so the grouping given by the
  // caller stays visible. A single operand is not wrapped.
  EXPECT_EQ(and_({ab, column("c")})->sql(), "(a AND b) AND c");
  EXPECT_EQ(and_({ab})->sql(), "a AND b");
  // The second where() joins the present condition and the new one as two operands, hence the
  // parentheses round the first.
  auto q = select({star()})->where({ab})->where({column("c")});
  EXPECT_EQ(q->sql(), "SELECT * WHERE (a AND b) AND c");
  // A bare name is ASCII: Trino and BigQuery read no other letter in one.
  EXPECT_FALSE(to_identifier("cafe_1")->flag("quoted"));
  EXPECT_TRUE(to_identifier("café")->flag("quoted"));
  EXPECT_TRUE(to_identifier("é")->flag("quoted"));
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

TEST(Node, QueryAccessors) {
  auto q = select({column("a"), alias_(add(column("b"), literal_number(std::int64_t(1))), "b1"),
                   add(column("c"), column("d"))})
               ->from_(to_table("t"))
               ->with_("w", select({literal_number(std::int64_t(1))}));
  EXPECT_EQ(q->selects().size(), 3u);
  // The third projection, c + d, has neither alias nor column name, so there are three projections
  // and two names.
  EXPECT_EQ(q->named_selects(), (std::vector<std::string>{"a", "b1"}));
  ASSERT_EQ(q->ctes().size(), 1u);
  EXPECT_EQ(q->ctes()[0]->alias(), "w");
  auto u = q->union_(select({column("z")}));
  // A union answers with its left side: three projections, not the one of the right query.
  EXPECT_EQ(u->selects().size(), 3u);
  EXPECT_EQ(subquery(q)->named_selects().size(), 2u);
  auto p = paren(paren(column("x")));
  // unnest() goes through both pairs of parentheses, not just the outer one.
  EXPECT_EQ(p->unnest()->kind(), Kind::Column);
  EXPECT_EQ(q->selects()[1]->unalias()->kind(), Kind::Add);
  EXPECT_EQ(add(column("a"), column("b"))->children().size(), 2u);
}

} // namespace
} // namespace sqltree

namespace sqltree {
namespace {

TEST(Builders, NodeOperatorsKeepGrouping) {
  auto a = column("a"), b = column("b"), c = column("c");
  EXPECT_EQ(((a + b) * c)->sql(), "(a + b) * c");
  EXPECT_EQ((a + b + c)->sql(), "a + b + c");
  // Subtraction is not associative, so the parentheses on the right must stay: for 5, 3 and 1, 5 -
  // (3 - 1) is 3 while 5 - 3 - 1 is 1. A sum grouped to the left needs none.
  EXPECT_EQ((a - (b - c))->sql(), "a - (b - c)");
  EXPECT_EQ((a / literal_number(2))->sql(), "a / 2");
  EXPECT_EQ(a->parent(), nullptr); // operands are copied
  EXPECT_EQ(literal_number(7)->sql(), "7");
  EXPECT_EQ(literal_number(2.5)->sql(), "2.5");
}

} // namespace
} // namespace sqltree
