// Generated grammar headers come before GoogleTest: the lexer's TEST token clashes with its macro.
#include "QuelmLexer.h"
#include "libs/antlr/ast_builder.h"
#include "libs/antlr/mapped_memory.h"

#include "components/parser/antlr/CustomQuelmListener.h"
#include "components/parser/antlr/listener_rules.h"
#include "components/parser/parser_native.h"
#include "components/parser/utils.h"
#include "components/parser/utils_native.h"
#include "shared/compile_memory.h"
#include "shared/context_vars.h"
#include "shared/debug/collect.h"
#include "shared/debug/output_store.h"
#include "shared/request_context.h"
#include "shared/utils.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tarnvale::parser {
namespace {

using value::Value;

// Turns query text into a linked tree for the tests that need real grammar output. The text passes
// through clean_query first, so names come back in upper case: x in the source is read as X in the
// views. A syntax error marks the test as failed but does not stop it, so a tree is still
// returned. The records are moved into that tree, which goes on being used after the builder is
// gone.
std::shared_ptr<const NativeTree> parse_tree(const std::string& text) {
  quelm::ASTBuilder builder;
  auto result = builder.parse(clean_query(text), "multiStatement");
  EXPECT_TRUE(result.errors.empty()) << text;
  return build_tree(std::move(result.nodes));
}

// The first rule view of a class, depth first.
const TreeNode* find_class(const TreeNode& root, std::string_view cls) {
  // An explicit stack replaces recursion, so the depth of the tree does not use up the call stack.
  std::vector<const TreeNode*> stack{&root};
  while (!stack.empty()) {
    const TreeNode* n = stack.back();
    stack.pop_back();
    if (n->class_name() == cls)
      return n;
    // Children go on the stack from last to first, so the leftmost is popped next. For children a,
    // b, c the pushes are c, b, a, and the whole subtree of a is searched before b. Children for
    // which as_tree gives null are passed over, so a token standing as a child is not found this
    // way.
    const auto& c = n->children();
    for (auto it = c.rbegin(); it != c.rend(); ++it)
      if (const TreeNode* t = (*it)->as_tree())
        stack.push_back(t);
  }
  // A null result means that no node has the class; callers assert on it before they use the
  // pointer.
  return nullptr;
}

// A hand-made record: hash, class, parent, children.
quelm::ASTNode rec(std::string hash, std::string cls, std::string parent,
                   std::vector<std::string> children = {}, std::string value = "") {
  quelm::ASTNode n;
  n.hash = std::move(hash);
  n.class_name = std::move(cls);
  n.parent = std::move(parent);
  n.children_order = std::move(children);
  // An empty value falls back to the class name. It is read from n.class_name because cls has
  // already been moved from. A record made as rec("c", "Leaf", "r") therefore has both class and
  // value "Leaf", which the trace test relies on.
  n.value = value.empty() ? n.class_name.str() : std::move(value);
  return n;
}

// ---- parse-result records ----

TEST(ParserNativeRecords, DiagnosticsAndHiddenTokensConvert) {
  quelm::ParseError at_zero;
  at_zero.code = "PARSE_EXCEPTION";
  EXPECT_TRUE(_parse_error_to_location(at_zero).empty());
  quelm::ParseError at_three;
  at_three.line = 3;
  const auto loc = _parse_error_to_location(at_three);
  ASSERT_EQ(loc.size(), 1u);
  EXPECT_EQ(loc[0], (datamodel::Location{3, 0}));

  // The keys are compared as a vector, so their order is part of what is checked, not only their
  // presence.
  const Value d = _parse_error_to_dict(at_zero);
  std::vector<std::string> keys;
  for (const auto& k : d.as_dict().keys())
    keys.push_back(k.as_str());
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "message", "line", "column", "start_index",
                                            "stop_index", "offending_symbol", "expected_tokens",
                                            "rule_stack"}));
  // An index that was not set is written as -1, which keeps it apart from 0, the first character
  // of the text.
  EXPECT_EQ(d.getitem("start_index"), Value(-1));

  quelm::HiddenToken t;
  t.text = "-- hi";
  t.span.start_line = 2;
  const Value h = _hidden_token_to_dict(t);
  EXPECT_EQ(h.as_dict().keys().front(), Value("type"));
  EXPECT_EQ(h.getitem("span").getitem("start_line"), Value(2));
  EXPECT_EQ(h.as_dict().keys().back(), Value("channel"));
}

TEST(ParserNativeRecords, CommentTokensLeaveOutDirectivesAndWhiteSpace) {
  auto token = [](std::string text, int line, int column) {
    quelm::HiddenToken t;
    t.text = std::move(text);
    t.span.start_line = line;
    t.span.start_column = column;
    return t;
  };
  // Seven tokens go in and three come out. The blank token, the --non-strict and QUELM directives
  // and the block comment that is not closed are dropped. What remains is the line comment "--
  // first", the two-line block comment and the last line comment, in their order of entry.
  const std::vector<quelm::HiddenToken> tokens = {
      token("-- first\n\n", 1, 0), token("  \n", 1, 9),        token("/* a\nb */", 2, 4),
      token("--non-strict", 3, 0), token("/* QUELM */", 3, 5), token("/* open", 4, 0),
      token("--x\r\n", 5, 1)};
  const Value out = _extract_comment_tokens(tokens);
  ASSERT_EQ(out.len(), 3u);
  // Both trailing line feeds of "-- first\n\n" are cut, while the line feed inside the block
  // comment below stays.
  EXPECT_EQ(out.getitem(0).getitem("text"), Value("-- first"));
  EXPECT_EQ(out.getitem(0).getitem("type"), Value("line"));
  EXPECT_EQ(out.getitem(1).getitem("text"), Value("/* a\nb */"));
  EXPECT_EQ(out.getitem(1).getitem("type"), Value("block"));
  EXPECT_EQ(out.getitem(1).getitem("column"), Value(4));
  EXPECT_EQ(out.getitem(2).getitem("text"), Value("--x\r")); // only line feeds are cut
  EXPECT_TRUE(_extract_comment_tokens({}).items().empty());
}

TEST(ParserNativeRecords, PreviewCutsAt200Characters) {
  // The limit applies after the surrounding white space is trimmed: the first input is 203
  // characters long, yet it comes back whole because 200 remain. One character more gives the
  // first 200 and three dots, so a cut preview is 203 characters long.
  const std::string exact(200, 'a');
  EXPECT_EQ(query_preview("  " + exact + "\n"), exact);
  EXPECT_EQ(query_preview(exact + "b"), exact + "...");
  // A line break inside the text becomes a space, which keeps the preview on one line.
  EXPECT_EQ(query_preview("A\nB"), "A B");
}

// ---- views ----

TEST(ParserNativeViews, ChildrenMembersAndAccessorsResolveThroughTheMap) {
  const auto tree = parse_tree("SELECT a AS x, 1 AS y");
  // The root pointer and every view taken from it point into the tree, so the shared pointer has
  // to stay in scope for the whole test.
  const TreeNode* root = tree->root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->class_name(), "MultiStatement");
  EXPECT_EQ(root->parentCtx(), nullptr);

  const TreeNode* spec = find_class(*root, "QuerySpecification");
  ASSERT_NE(spec, nullptr);
  // The list accessor gives both items; the same list object on a second call of the lookup is
  // not promised, equal views are.
  const Lookup items = spec->lookup("selectItem");
  // The kind tells which table answered. A grammar accessor and a stored member can share one
  // name, and callers need to know which of them they got.
  EXPECT_EQ(items.kind, Lookup::Kind::ACCESSOR);
  ASSERT_TRUE(items.is_list);
  ASSERT_EQ(items.nodes.size(), 2u);
  EXPECT_EQ(items.nodes[0]->class_name(), "SelectSingleExpr");
  EXPECT_EQ(items.nodes[0]->parentCtx(), spec);

  // A token child is a TerminalNode in `children` whose parent is the node; the accessor gives
  // the map's rule view of the same record.
  const NodeView* first = spec->getChild(0);
  // Position 0 is the keyword itself: getChild counts tokens as well as rule nodes, unlike the
  // selectItem accessor, which lists the two items only.
  ASSERT_TRUE(first && first->is_terminal());
  EXPECT_EQ(first->getText(), "SELECT");
  EXPECT_EQ(first->parentCtx(), spec);
  const TreeNode* select_token = spec->get("SELECT");
  ASSERT_NE(select_token, nullptr);
  EXPECT_EQ(select_token->class_name(), "Terminal");
  // Comparing addresses shows that the terminal view and the rule view stand on one record and not
  // on two equal copies.
  EXPECT_EQ(&select_token->record(), &first->record());
  // A second call must return the same vector, so that references and iterators taken from the
  // first one stay usable.
  EXPECT_EQ(&spec->children(), &spec->children());

  // A negative index gives null and does not count from the end. An index equal to the child count
  // is already out of range, and a terminal has no children at all.
  EXPECT_EQ(spec->getChild(-1), nullptr);
  EXPECT_EQ(spec->getChild(spec->getChildCount()), nullptr);
  EXPECT_EQ(first->getChildCount(), 0);

  const TreeNode* item = items.nodes[0];
  // A plain name asks for a member or an accessor, and a name ending in "()" asks for an accessor.
  // An absent name makes hasattr false and get null, with no exception.
  EXPECT_TRUE(item->hasattr("asname"));
  EXPECT_TRUE(item->hasattr("expression()"));
  EXPECT_FALSE(item->hasattr("comment"));
  EXPECT_EQ(item->get("comment"), nullptr);
  // A member reads, an accessor is called; a missing step gives the default, a present step that
  // reads none gives none.
  EXPECT_EQ(item->safe_get({"asname"}).node->getText(), "X");
  const PathValue fallback = PathValue::of(spec);
  // The first step is missing, so the walk ends there and the fallback is returned; the second
  // step is not applied to it. An empty path takes no step and gives the starting node.
  EXPECT_EQ(item->safe_get({"comment", "expression()"}, fallback).node, spec);
  EXPECT_EQ(item->safe_get({}).node, item);
  EXPECT_EQ(item->safe_get({"expression()", "booleanExpression()"}).node->class_name(),
            "Predicated");
  // asname is a stored member, so calling it is a type error. This is kept apart from a missing
  // name, which only gives the default.
  EXPECT_THROW(item->safe_get({"asname()"}), value::TypeError);

  // Paths are identities from the root down to the node itself.
  ASSERT_FALSE(item->path().empty());
  EXPECT_EQ(item->path().front(), root->hash());
  EXPECT_EQ(item->path().back(), item->hash());
  // One token: start and stop are one place; the item spans its tokens.
  EXPECT_EQ(item->start().line, 1);
  // getInputStream gives the stretch of source text with its spaces, while getText joins the token
  // texts with nothing between them. The same three tokens read "A AS X" in one and "AASX" in the
  // other.
  EXPECT_EQ(item->getInputStream(), "A AS X");
  EXPECT_EQ(item->getText(), "AASX");
}

TEST(ParserNativeViews, ReferencesAndLookupsFollowTheAnswerTable) {
  // The record names a child that has no record, and its tables hold references as JSON text.
  // Between them the entries cover a list with a gap, single answers, a list that resolves to
  // nothing and text that does not parse.
  quelm::ASTNode a = rec("a", "Root", "", {"b", "missing", "c"});
  a.method_values = {{"kids", "[\"b\",\"nope\",\"c\"]"},
                     {"one", "[\"c\"]"},
                     {"past", "[\"nope\",\"c\",\"b\"]"},
                     {"gone", "[\"nope\"]"},
                     {"bad", "not json"}};
  // Only kids and gone are marked as lists. The others hold JSON arrays too, but they answer with
  // a single node, so the flag and not the brackets decides the form of the answer.
  a.method_is_vector = {{"kids", true}, {"gone", true}};
  // kids is also a member here, with one identity where the accessor has two, so the size of the
  // answer shows which table was used.
  a.attribute_values = {{"tok", "[\"b\",\"c\"]"}, {"kids", "[\"c\"]"}};
  a.attribute_is_vector = {{"tok", true}};
  a.attribute_is_terminal = {{"tok", true}};
  const auto tree = build_tree({a, rec("b", "Terminal", ""), rec("c", "Leaf", "a")});
  const TreeNode& root = *tree->root();

  // A child missing from the map is left out.
  ASSERT_EQ(root.getChildCount(), 2);
  EXPECT_TRUE(root.getChild(0)->is_terminal());

  struct Case {
    std::string_view text;
    NodeRef::Kind kind;
    std::size_t size;
  };
  // An empty text means no reference, while "[]" is a list that happens to be empty. Valid JSON
  // that is neither a list nor an identity gives nothing, and a bare c that is not JSON is tried
  // as an identity.
  const Case cases[] = {{"", NodeRef::Kind::NONE, 0},        {"[]", NodeRef::Kind::LIST, 0},
                        {"[\"c\"]", NodeRef::Kind::LIST, 1}, {"null", NodeRef::Kind::NONE, 0},
                        {"5", NodeRef::Kind::NONE, 0},       {"c", NodeRef::Kind::NODE, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const NodeRef r = root._resolve_node_reference(c.text);
    EXPECT_EQ(r.kind, c.kind);
    // Size is the list length for lists, and otherwise 1 or 0 depending on whether a node was
    // found.
    EXPECT_EQ(r.kind == NodeRef::Kind::LIST ? r.list.size() : (r.node ? 1u : 0u), c.size);
  }

  EXPECT_EQ(root.lookup("kids").kind, Lookup::Kind::ACCESSOR); // accessor wins over member
  // Two nodes come from the accessor's b, nope, c with the unknown one left out; the member of the
  // same name would have given only c.
  EXPECT_EQ(root.get_list("kids").size(), 2u);
  EXPECT_EQ(root.get("one")->hash(), "c");
  // A single answer is the first identity that resolves, as get gives it.
  const Lookup past = root.lookup("past");
  EXPECT_FALSE(past.is_list);
  // The identities are nope, c, b: the first resolves to nothing and the second does, so c is the
  // answer and b is not reached.
  ASSERT_EQ(past.nodes.size(), 1u);
  EXPECT_EQ(past.node(), root.get("past"));
  EXPECT_EQ(past.node()->hash(), "c");
  const Lookup gone = root.lookup("gone");
  // A list that resolves to nothing is still found and still a list. Callers can tell this from a
  // name that is not there, for which found() is false.
  EXPECT_TRUE(gone.is_list && gone.nodes.empty());
  // Text that cannot be read still counts as found, since the name exists, but it yields no node.
  // A test for found() alone is therefore not enough before using the node.
  EXPECT_TRUE(root.lookup("bad").found());
  EXPECT_EQ(root.get("bad"), nullptr);
  const Lookup tok = root.lookup("tok"); // a terminal list member gives its first token only
  EXPECT_FALSE(tok.is_list);
  ASSERT_EQ(tok.nodes.size(), 1u);
  EXPECT_EQ(tok.nodes[0]->hash(), "b");
  EXPECT_FALSE(root.lookup("absent").found());
  EXPECT_FALSE(root.hasattr("absent()"));
  // The first-node answer agrees with the full one on every form: lists, a single answer past an
  // identity that resolves to nothing, a list that resolves to nothing, text that is not JSON, a
  // terminal list member, and a name that is not there.
  for (std::string_view name : {"kids", "one", "past", "gone", "bad", "tok", "absent"}) {
    SCOPED_TRACE(name);
    const Lookup full = root.lookup(name);
    const FirstLookup first = root.lookup_first(name);
    EXPECT_EQ(first.kind, full.kind);
    EXPECT_EQ(first.is_list, full.is_list);
    EXPECT_EQ(first.node, full.node());
  }

  const auto& methods = root.method_values();
  // All five names are in the table, including those whose references resolve to nothing. The
  // address check shows that the table is not built anew for a second call.
  EXPECT_EQ(methods.size(), 5u);
  EXPECT_EQ(&methods, &root.method_values());
}

TEST(ParserNativeViews, TreeAssemblyPicksTheFirstRootAndTheLastOfEqualIdentities) {
  EXPECT_EQ(build_tree(std::vector<quelm::ASTNode>{})->root(), nullptr);
  // The root is a record with an empty parent field. The only record here names a parent, and that
  // parent has no record, so the tree has no root although it is not empty.
  const auto no_root = build_tree({rec("x", "A", "y")});
  EXPECT_EQ(no_root->root(), nullptr);
  // Two records share the identity d. The later one answers both the lookup and the child link,
  // and size counts distinct identities: three records give 2.
  const auto twice =
      build_tree({rec("r", "Root", "", {"d"}), rec("d", "First", "r"), rec("d", "Second", "r")});
  ASSERT_NE(twice->root(), nullptr);
  EXPECT_EQ(twice->find("d")->class_name(), "Second");
  EXPECT_EQ(twice->root()->getChild(0)->class_name(), "Second");
  EXPECT_EQ(twice->size(), 2u);
  // A later record that takes the root's identity answers for the root as well.
  const auto root_twice =
      build_tree({rec("r", "Root", "", {"c"}), rec("c", "Leaf", "r"), rec("r", "Again", "c")});
  ASSERT_NE(root_twice->root(), nullptr);
  // The root is chosen as the identity r, and the last record with that identity supplies the
  // view. Again names c as its parent, and still it is the root.
  EXPECT_EQ(root_twice->root()->class_name(), "Again");
  EXPECT_EQ(root_twice->size(), 2u);
}

// Records in the order the export writes them are linked by position; the same records in
// another order are linked by identity. Both give every node the same children and parent. A
// record whose parent field names another node keeps that parent.
TEST(ParserNativeViews, LinkingByPositionAgreesWithLinkingByIdentity) {
  quelm::ASTBuilder builder;
  auto parsed = builder.parse(clean_query("SELECT a AS x, COALESCE(b, 1) AS y FROM ns AS _n "
                                          "WHERE a > 1; SELECT ARRAY(1, 2) AS z"),
                              "multiStatement");
  ASSERT_TRUE(parsed.errors.empty());
  // The root stays first, as the first record without a parent answers for the root.
  std::vector<quelm::ASTNode> reversed(parsed.nodes.begin(), parsed.nodes.end());
  std::reverse(reversed.begin() + 1, reversed.end());
  const auto in_order = build_tree(parsed.nodes);
  const auto by_identity = build_tree(std::move(reversed));
  ASSERT_EQ(in_order->root()->hash(), by_identity->root()->hash());
  // Writes each node as one line: its identity, its parent in angle brackets or "-", its children,
  // then its accessors and members with what they resolve to. A child whose parentCtx is another
  // node gets a "!", so a one-sided link shows up as a difference between the two trees.
  auto shape = [](const NativeTree& tree) {
    std::vector<std::string> out;
    for (const quelm::ASTNode& record : tree.records()) {
      const TreeNode* node = tree.find(record.hash);
      const TreeNode* parent = node->parentCtx();
      std::string line = record.hash + " <" + (parent ? parent->hash() : "-") + ">";
      for (const NodeView* child : node->children()) {
        line += " " + child->record().hash;
        line += child->parentCtx() == node ? "" : "!";
      }
      // Accessors and members name children: a linked tree answers them from its links.
      for (const ResolvedTable* table : {&node->method_values(), &node->attribute_values()})
        for (const auto& [name, ref] : *table) {
          line += " " + name + "=";
          if (ref.kind == NodeRef::Kind::NODE)
            line += ref.node->hash();
          for (const TreeNode* item : ref.list)
            line += item->hash() + ",";
        }
      out.push_back(std::move(line));
    }
    // The two trees hold their records in different orders, so the lines are sorted before they
    // are compared.
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(shape(*in_order), shape(*by_identity));

  // The root lists both a and b, but the record of a names b as its parent. Being listed by r
  // makes a its first child without changing that parent, so child and parent links need not
  // mirror each other.
  const auto adopted =
      build_tree({rec("r", "Root", "", {"a", "b"}), rec("a", "A", "b"), rec("b", "B", "r")});
  const TreeNode& root = *adopted->root();
  ASSERT_EQ(root.getChildCount(), 2);
  EXPECT_EQ(root.getChild(0)->parentCtx(), adopted->find("b"));
  EXPECT_EQ(root.getChild(1)->parentCtx(), &root);
}

// ---- walker ----

class Recorder : public NativeWalkListener {
public:
  std::vector<std::string> calls;
  std::string throw_on;
  void enterEveryRule(const TreeNode& n) override { calls.push_back("every+" + n.hash()); }
  void exitEveryRule(const TreeNode& n) override { calls.push_back("every-" + n.hash()); }
  void visitTerminal(const TerminalNode& n) override {
    calls.push_back("term " + std::string(n.getText()));
  }
  // Callbacks are chosen by class name and handed out as pointers, so the tables are static and
  // outlive the call. The callbacks capture nothing and reach the recorder by casting the listener
  // they are given.
  const RuleCallbacks* rule_callbacks(std::string_view cls) const override {
    static const RuleCallbacks callbacks{[](NativeWalkListener& l, const TreeNode& n) {
                                           auto& self = static_cast<Recorder&>(l);
                                           if (n.hash() == self.throw_on)
                                             throw std::runtime_error("stop");
                                           self.calls.push_back("enter " + n.hash());
                                         },
                                         [](NativeWalkListener& l, const TreeNode& n) {
                                           static_cast<Recorder&>(l).calls.push_back("exit " +
                                                                                     n.hash());
                                         }};
    // A null entry means there is nothing to call on that side, and the walker has to skip it.
    // This table copies its exit callback from the one above, which must therefore be initialised
    // first.
    static const RuleCallbacks exit_only{nullptr, callbacks.exit};
    if (cls == "Rule")
      return &callbacks;
    if (cls == "ExitOnly")
      return &exit_only;
    return nullptr;
  }
};

TEST(ParserNativeWalker, VisitsDepthFirstWithPerClassCallbacksAndSkipsErrors) {
  // The root's class is "RuleContext", yet its callbacks are found under "Rule": the Context
  // ending is gone by the time the name reaches the listener.
  const auto tree = build_tree({rec("r", "RuleContext", "", {"t", "e", "a", "b"}),
                                rec("t", "Terminal", "", {}, "tok"), rec("e", "Error", ""),
                                rec("a", "ExitOnly", "r"), rec("b", "Plain", "r")});
  Recorder rec_listener;
  ParseTreeWalkerNative().walk(rec_listener, *tree->root());
  // The general enter call comes before the class's own, and on the way out the class's own comes
  // before the general one, so the general pair encloses everything done for a node. The error
  // node e leaves no entry, and Plain gets the general pair only.
  EXPECT_EQ(rec_listener.calls,
            (std::vector<std::string>{"every+r", "enter r", "term tok", "every+a", "exit a",
                                      "every-a", "every+b", "every-b", "exit r", "every-r"}));

  Recorder stopped;
  stopped.throw_on = "r";
  EXPECT_THROW(ParseTreeWalkerNative().walk(stopped, *tree->root()), std::runtime_error);
  // An exception from a callback leaves the walk at once. No child is visited and no exit call is
  // made for the node already entered, so a listener cannot count on matching exits after a
  // failure.
  EXPECT_EQ(stopped.calls, (std::vector<std::string>{"every+r"}));

  // Leaves as roots: a terminal gives one call, an error node none.
  Recorder leaves;
  ParseTreeWalkerNative().walk(leaves, *tree->root()->getChild(1));
  ParseTreeWalkerNative().walk(leaves, *tree->root()->getChild(0));
  EXPECT_EQ(leaves.calls, (std::vector<std::string>{"term tok"}));
}

TEST(ParserNativeWalker, DeepTreesDoNotExhaustTheStack) {
  // The records form one chain in which each node is the only child of the one before. Linking and
  // walking it must both work without recursion, since 200000 nested calls could overrun the
  // stack.
  constexpr int kDepth = 200000;
  std::vector<quelm::ASTNode> records;
  records.reserve(kDepth);
  for (int i = 0; i < kDepth; ++i)
    records.push_back(rec(std::to_string(i), "Plain", i ? std::to_string(i - 1) : "",
                          i + 1 < kDepth ? std::vector<std::string>{std::to_string(i + 1)}
                                         : std::vector<std::string>{}));
  const auto tree = build_tree(std::move(records));
  struct Counter : NativeWalkListener {
    int depth = 0, max_depth = 0;
    // The depth is raised before it is compared, so the root counts as 1 and the last node as
    // 200000. Ending at 0 shows that every enter had its exit.
    void enterEveryRule(const TreeNode&) override { max_depth = std::max(max_depth, ++depth); }
    void exitEveryRule(const TreeNode&) override { --depth; }
    void visitTerminal(const TerminalNode&) override {}
  } counter;
  ParseTreeWalkerNative().walk(counter, *tree->root());
  EXPECT_EQ(counter.max_depth, kDepth);
  EXPECT_EQ(counter.depth, 0);
}

// ---- parse entry ----

class ParseActionsTest : public ::testing::Test {
protected:
  // Each test works in a request context of its own. The optional lets the scope open here and not
  // when the fixture is constructed, and it is held until the fixture goes.
  void SetUp() override { scope_.emplace(std::make_shared<shared::RequestContext>()); }
  std::optional<shared::ContextScope> scope_;
};

std::vector<std::string> action_types(const AntlrActions& actions) {
  std::vector<std::string> out;
  for (const auto& a : actions)
    out.push_back(a.get("action_type").as_str());
  return out;
}

TEST_F(ParseActionsTest, SelectGivesTemporaryCreateThenSelectFeatures) {
  const auto result = parse_actions("SELECT a AS x, 1 AS y, b", ParserOpts{});
  ASSERT_TRUE(result.is_success()) << result.failure_error().message;
  const AntlrActions& actions = result.unwrap();
  // One plain SELECT gives two actions: a temporary create that registers what the query uses,
  // then the select that reads it. Both carry query_num 0 because they come from the same
  // statement.
  EXPECT_EQ(action_types(actions),
            (std::vector<std::string>{"CREATE_FEATURES", "SELECT_FEATURES"}));
  EXPECT_FALSE(actions.debug_logs.has_value());
  EXPECT_TRUE(actions.comment_attachments.has_value());
  EXPECT_FALSE(actions.unrecognized_comments.has_value());

  const AntlrAction& create = actions[0];
  EXPECT_TRUE(create.is_temporary_create());
  EXPECT_EQ(create.get_property("mode_overwrite"), Value("OR_REPLACE"));
  EXPECT_EQ(create.get("query_num"), Value(0));

  const AntlrAction& select = actions[1];
  EXPECT_EQ(select.get("sub_action_type").as_str(), "RUN_ANALYTICS");
  EXPECT_EQ(select.get("query_num"), Value(0));
  const Value features = select.get("features");
  ASSERT_EQ(features.len(), 3u);
  EXPECT_EQ(features.getitem(0), Value("X"));
  EXPECT_EQ(features.getitem(1), Value("Y"));
  EXPECT_TRUE(features.getitem(2).as_str().starts_with("ID_")); // unnamed: its expression id
  const Value qs = select.get_property("query_properties_qs");
  EXPECT_EQ(qs.getitem("select").len(), 3u);
  // Without a FROM clause the table list is present but empty, so readers need not test for a
  // missing key.
  EXPECT_EQ(qs.getitem("tables"), Value::list());
  EXPECT_EQ(select.get_property("query_properties_qnw"), Value::dict());

  // The registered tokens: the names, the literal and the referenced features, in store order.
  std::vector<std::string> functions;
  // held keeps the Value alive for the whole loop. Looping over items() of the temporary directly
  // would leave the loop with a reference into a destroyed object. The other loops of this form do
  // it for the same reason.
  for (auto held = create.get("features"); const Value& f : held.items())
    functions.push_back(f.getitem("function").as_str());
  // Three select items give five tokens: the names X and Y, the literal 1, and the references to A
  // and B.
  EXPECT_EQ(functions,
            (std::vector<std::string>{"FEATURE_IDENTIFIER", "FEATURE_IDENTIFIER", "FEATURE_LITERAL",
                                      "FEATURE_IDENTIFIER", "FEATURE_IDENTIFIER"}));
  const Value a_ref = create.get("features").getitem(0);
  EXPECT_EQ(a_ref.getitem("feature_used"), Value("A"));
  EXPECT_EQ(a_ref.getitem("origins"), Value("FeatureIdentifierDefault"));
  EXPECT_FALSE(a_ref.as_dict().contains(Value("query_clause"))) << "tokens carry no clause";
}

TEST_F(ParseActionsTest, CreateFeaturesAndTransactionsAreNumberedInStatementOrder) {
  // Four statements give five actions, because the SELECT adds its temporary create in front. That
  // is why number 2 appears twice in the list below and COMMIT is number 3, not 4.
  const auto result = parse_actions(
      "START TRANSACTION; CREATE OR REPLACE FEATURES IN ns AS SELECT a := 1; SELECT a; COMMIT",
      ParserOpts{});
  ASSERT_TRUE(result.is_success()) << result.failure_error().message;
  const AntlrActions& actions = result.unwrap();
  EXPECT_EQ(action_types(actions),
            (std::vector<std::string>{"START_TRANSACTION", "CREATE_FEATURES", "CREATE_FEATURES",
                                      "SELECT_FEATURES", "COMMIT_TRANSACTION"}));
  const std::int64_t numbers[] = {0, 1, 2, 2, 3};
  for (std::size_t i = 0; i < actions.size(); ++i)
    EXPECT_EQ(actions[i].get("query_num"), Value(numbers[i])) << i;
  EXPECT_EQ(actions[0].data.len(), 2u); // action_type and query_num only
  const AntlrAction& create = actions[1];
  EXPECT_EQ(create.get_property("mode_overwrite"), Value("OR_REPLACE"));
  // Without the TEMPORARY modifier the mode is written out as PERSISTENT and not left empty. This
  // is what separates a create written by the user from the one made for a SELECT.
  EXPECT_EQ(create.get_property("mode_temporary"), Value("PERSISTENT"));
  EXPECT_EQ(create.get_property("namespace_in"), Value("NS"));
  EXPECT_FALSE(create.is_temporary_create());
  // The later SELECT lists only its own item: the reference to A, which it registers itself.
  const Value select_features = actions[3].get("features");
  ASSERT_EQ(select_features.len(), 1u);
  bool registered = false;
  // The select lists only an expression id. The loop looks in the create just before it for the
  // record that has this id as its feature_name and A as the feature it uses, which ties the two
  // actions together.
  for (auto held = actions[2].get("features"); const Value& f : held.items())
    registered |= f.getitem("feature_name") == select_features.getitem(0) &&
                  f.getitem("feature_used") == Value("A");
  EXPECT_TRUE(registered);
}

TEST_F(ParseActionsTest, StatementErrorsComeBackAsValues) {
  struct Case {
    std::string_view query;
    std::string_view code;
  };
  // Each query breaks one rule while the rest of it is ordinary, so the code identifies the rule.
  // Failures come back in the result and are not thrown, so callers must test it before they
  // unwrap it.
  const Case cases[] = {
      {"CREATE TEMPORARY TEMPORARY FEATURES AS SELECT a := 1", "PARSER-DUPLICATE-MODIFIER"},
      {"CREATE FEATURES IF NOT EXISTS AS SELECT a := 1",
       "CREATE-FEATURES-IF-NOT-EXISTS-NOT-SUPPORTED"},
      {"SELECT DISTINCT a", "QUERY-SELECT-DISTINCT-NOT-SUPPORTED"},
      {"SELECT 1 AS pi", "IDENTIFIER-IS-KEYWORD"},
      {"SELECT a FROM ns AS x", "INVALID-ALIAS-NAME"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const auto result = parse_actions(c.query, ParserOpts{});
    ASSERT_TRUE(result.is_failure());
    EXPECT_EQ(result.failure_error().code, c.code);
  }
  // The query writes pi in lower case, but the message and the extension name PI, the form the
  // name has after cleaning.
  const auto pi = parse_actions("SELECT 1 AS pi", ParserOpts{});
  EXPECT_EQ(pi.failure_error().message,
            "'PI' is reserved for the built-in constant PI(); choose a different feature name, "
            "use PI() for the constant, or double-quote it to use as an identifier.");
  EXPECT_EQ(pi.failure_error().extensions.getitem("feature_name"), Value("PI"));
}

TEST_F(ParseActionsTest, SyntaxErrorNamesThePlaceAndTheSymbol) {
  const auto result = parse_actions("SELECT a,\n  )", ParserOpts{});
  ASSERT_TRUE(result.is_failure());
  const auto& e = result.failure_error();
  EXPECT_EQ(e.code, "SYNTAX-ERROR");
  // Lines count from 1 and columns from 0: two spaces stand before the bracket on the second line,
  // which gives 2:2. The message, the location and the extensions all have to describe the same
  // symbol.
  EXPECT_TRUE(e.message.starts_with("Syntax error at line 2:2 - ")) << e.message;
  EXPECT_TRUE(e.message.ends_with(" (offending symbol: ')')")) << e.message;
  ASSERT_TRUE(e.location);
  EXPECT_EQ(e.location->front(), (datamodel::Location{2, 2}));
  EXPECT_EQ(e.extensions.getitem("offending_symbol"), Value(")"));
  EXPECT_EQ(e.extensions.getitem("parser_code"), Value("SYNTAX_ERROR"));
}

// Read for no back end, a raw SQL block that a back end's quoting reads otherwise than the shared
// quoting is refused at the block, naming those back ends, where the parse fails at or after it;
// read for its back end, the same text parses. A failure before the block, or in a text whose
// blocks read alike in every quoting, keeps its own error.
TEST_F(ParseActionsTest, ABlockReadForNoBackEndIsNamedWhereItsQuotingMatters) {
  // After C++ escaping the block contains 'a\'b)'. Where a backslash is an ordinary character, the
  // string ends at the second quote and the bracket after b closes the block early. Where a
  // backslash escapes the quote, the string runs on to the third quote and the bracket belongs to
  // it.
  const std::string text =
      "SELECT x FOR x := BIND_COLUMNS(x FROM SQL(SELECT 'a\\'b)' AS x, \"c\" AS y));";
  const auto unknown = parse_actions(text, ParserOpts{});
  ASSERT_TRUE(unknown.is_failure());
  const auto& e = unknown.failure_error();
  EXPECT_EQ(e.code, "RAW-SQL-BACK-END-UNKNOWN");
  EXPECT_EQ(e.message, "This raw SQL block reads otherwise in the quoting of BIGQUERY than in the "
                       "quoting the SQL languages share, and the request is read for no back "
                       "end: compile it for its back end, or write the block in the shared "
                       "quoting (quotes doubled, no backslash escapes).");
  ASSERT_TRUE(e.location);
  // Column 41 is the opening bracket after SQL, counted from 0, so the error points at the block
  // and not at the later place where the parse gave up.
  EXPECT_EQ(e.location->front(), (datamodel::Location{1, 41}));
  {
    // The language holds only while this guard lives, so it needs a name: an unnamed temporary
    // would end before the parse began. The braces put the old setting back before the next cases
    // run.
    const auto bigquery = shared::scoped_set(
        cv_raw_sql_language, std::optional<shared::LanguageEnum>(shared::LanguageEnum::BIGQUERY));
    EXPECT_TRUE(parse_actions(text, ParserOpts{}).is_success());
  }
  // The first text fails at the bracket after SELECT, before its block is reached. The second has
  // a block that reads the same in every quoting and fails after it. Both conditions, the place
  // and the quoting, are needed for the special error.
  for (const std::string other :
       {"SELECT ( FOR x := BIND_COLUMNS(x FROM SQL(SELECT 'a\\'b)' AS x));",
        "SELECT x FOR x := BIND_COLUMNS(x FROM SQL(SELECT 'a' AS x)) (;"}) {
    SCOPED_TRACE(other);
    const auto result = parse_actions(other, ParserOpts{});
    ASSERT_TRUE(result.is_failure());
    EXPECT_NE(result.failure_error().code, "RAW-SQL-BACK-END-UNKNOWN");
  }
}

TEST_F(ParseActionsTest, FailedParsesAppendTheirRecordsInDebugMode) {
  shared::cv_debug_mode.assign(true);
  // The same query fails twice, and two records are expected, so a later failure adds to the list
  // and does not replace the earlier one.
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(parse_actions("SELECT (", ParserOpts{}).is_failure());
  const Value data = shared::get_output_data();
  const Value space = data.getitem("unknown");
  const Value failures = space.getitem("native_parse_failure");
  ASSERT_EQ(failures.len(), 2u);
  EXPECT_EQ(failures.getitem(0).getitem("query_preview"), Value("SELECT ("));
  EXPECT_GE(failures.getitem(0).getitem("errors").len(), 1u);
}

// The node record of a parse in debug mode is the parse's own records, shared (deep copies of
// the output share it too), read as the nodes' dictionaries wherever it is read or written.
TEST_F(ParseActionsTest, TheNodeRecordReadsAsTheNodesDictionaries) {
  shared::cv_debug_mode.assign(true);
  const std::string text = "SELECT a := 1 + 2, b := 'x'";
  ASSERT_TRUE(parse_actions(text, ParserOpts{}).is_success());
  const Value nodes = shared::get_output_data().getitem("unknown").getitem("native_nodes");
  // The record's own dictionaries, not the parse's nodes: a record holds nothing of the
  // compilation's past it.
  ASSERT_TRUE(nodes.is_list());
  // A second parse of the same text supplies the expected records independently of the output
  // store. It has to use the same cleaning and start rule, or the two node lists would not line up
  // by position.
  quelm::ASTBuilder builder;
  const auto parsed = builder.parse(clean_query_for_parse(text), "multiStatement");
  // Guards against an empty comparison: with few or no nodes the checks below would prove little.
  ASSERT_GT(parsed.nodes.size(), 5u);
  ASSERT_EQ(nodes.len(), parsed.nodes.size());
  // Identities are addresses of the parse: every other field is compared.
  auto fields = [](const Value& dict) {
    Value out = Value::dict();
    for (const char* key : {"class_name", "value", "input_stream", "span", "child_count",
                            "rule_index", "method_is_vector"})
      out.setitem(key, dict.getitem(Value(std::string(key))));
    return out.repr();
  };
  const Value written = shared::serialize_object_for_logging(nodes);
  const Value copied = shared::serialize_object_for_logging(nodes.deepcopy());
  ASSERT_TRUE(written.is_list());
  ASSERT_EQ(written.len(), parsed.nodes.size());
  // A deep copy has to serialise to the same output as the original, whether or not it shares the
  // underlying records.
  EXPECT_EQ(copied, written);
  Value listed = Value::list();
  std::size_t i = 0;
  for (const Value& v : nodes.items()) {
    SCOPED_TRACE(i);
    const Value expected = ast_node_to_dict(parsed.nodes[i]);
    EXPECT_EQ(fields(v), fields(expected));
    // Looping and indexing are two ways into the record and must give equal dictionaries at each
    // position. The values are also gathered into an ordinary list for the comparison after the
    // loop.
    EXPECT_EQ(v, nodes.getitem(static_cast<std::int64_t>(i)));
    listed.items().push_back(v);
    ++i;
  }
  // A debug artifact writes it as it writes the list of those dictionaries.
  EXPECT_EQ(written, shared::serialize_object_for_logging(listed));
  // After the loop i equals the length. Index -1 must therefore match i - 1, and i itself is the
  // first position out of range.
  EXPECT_EQ(nodes.getitem(-1), nodes.getitem(static_cast<std::int64_t>(i - 1)));
  EXPECT_THROW(nodes.getitem(static_cast<std::int64_t>(i)), value::IndexError);
}

TEST_F(ParseActionsTest, RulesOfLaterFamiliesFailWithACodedError) {
  // Every family is built now; a callback registered as pending still fails with the code,
  // naming itself and its family, and stays silent inside an embedded SQL query when asked to.
  listener_rules::RuleTable table;
  // Both entries raise the same coded error when called. Only the second is registered with
  // outside_sql, which is the difference the end of the test depends on.
  table.pending_exit("Cast", listener_rules::TRANSFORMS);
  table.pending_exit("Select", listener_rules::STATEMENTS, /*outside_sql=*/true);
  quelm::ASTBuilder builder;
  auto parsed = builder.parse("SELECT 1", "multiStatement");
  const auto tree = build_tree(std::move(parsed.nodes));
  auto contexts = std::make_shared<const NativeContexts>();
  // The state and the listener are given the same contexts object, as in make_listener further
  // down.
  auto state = std::make_shared<GlobalListenerState>(Value(), contexts);
  CustomQuelmListener listener(state, std::make_shared<NoOpDebuggerSink>(), nullptr, false,
                               contexts);
  try {
    // The callback is called directly on the root, although the root is no Cast: a pending rule
    // fails on being called, whatever the node.
    table.find("Cast")->exit(listener, *tree->root());
    FAIL() << "a rule that is not built passed silently";
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "LISTENER-RULE-NOT-BUILT");
    EXPECT_NE(e.message.find("exitCast"), std::string::npos) << e.message;
    EXPECT_NE(e.message.find("TRANSFORM, EXTEND ON"), std::string::npos) << e.message;
  }
  // With this value set, the Select rule returns quietly because it asked for that. Cast did not
  // ask and still throws, so the exemption belongs to each rule and not to the state.
  state->set_value(AntlrSetValueEnum::INSIDE_SQL_QUERY, Value("transform_cua"));
  EXPECT_NO_THROW(table.find("Select")->exit(listener, *tree->root()));
  EXPECT_THROW(table.find("Cast")->exit(listener, *tree->root()), shared::ApplicationException);
}

TEST_F(ParseActionsTest, DebugTraceCoversTheTreeOnlyInDebugMode) {
  ParserOpts opts;
  opts.debug = true;
  const auto on = parse_actions("SELECT a AS \"x&<\"", opts);
  ASSERT_TRUE(on.is_success()) << on.failure_error().message;
  const std::string& trace = *on.unwrap().debug_logs;
  // Only the first characters are fixed here, because identities differ from one parse to the
  // next.
  EXPECT_TRUE(trace.starts_with("\n<Rule\nhash=\"")) << trace.substr(0, 40);
  EXPECT_TRUE(trace.ends_with("</Rule>\n"));
  // Openings and closings are counted separately over the whole trace. Each search resumes one
  // character after the last hit, so no hit is counted twice, and equal totals mean that no
  // element was left open.
  std::size_t opens = 0, closes = 0;
  for (std::size_t at = trace.find("\n<Rule"); at != std::string::npos;
       at = trace.find("\n<Rule", at + 1))
    ++opens;
  for (std::size_t at = trace.find("</Rule>"); at != std::string::npos;
       at = trace.find("</Rule>", at + 1))
    ++closes;
  EXPECT_EQ(opens, closes);
  EXPECT_NE(trace.find("class_name=\"MultiStatement\"\npath=\""), std::string::npos);
  // The quotes, the ampersand and the less-than sign of the alias are all escaped, so query text
  // cannot be taken for markup. The x inside the quotes has been raised to upper case like an
  // unquoted name.
  EXPECT_NE(trace.find("value=\"&quot;X&amp;&lt;&quot;\""), std::string::npos);
  EXPECT_NE(trace.find("\n<Terminal\nhash=\"terminal_"), std::string::npos);

  // Without the option the log is absent, not an empty string, so callers must test the optional
  // before they read it.
  const auto off = parse_actions("SELECT a", ParserOpts{});
  EXPECT_FALSE(off.unwrap().debug_logs.has_value());
}

TEST_F(ParseActionsTest, LiteralsCarryTheClauseTheyStandIn) {
  const auto result = parse_actions("SELECT 1 AS y WHERE 2", ParserOpts{});
  ASSERT_TRUE(result.is_success()) << result.failure_error().message;
  std::vector<std::string> clauses;
  // Action 0 is the temporary create holding the registered tokens and action 1 the select. Only
  // literals are kept, since a name such as Y is registered without a clause.
  for (auto held = result.unwrap()[0].get("features"); const Value& f : held.items())
    if (f.getitem("function") == Value("FEATURE_LITERAL"))
      clauses.push_back(f.getitem("query_clause").as_str());
  EXPECT_EQ(clauses, (std::vector<std::string>{"SELECT", "WHERE"}));
  // The WHERE condition is stored as an expression id and not as its text, so the bare literal 2
  // is referred to like any other expression.
  const Value qs = result.unwrap()[1].get_property("query_properties_qs");
  EXPECT_TRUE(qs.getitem("where").as_str().starts_with("ID_"));
}

TEST(ParserNativeTrace, ChildlessRulesCloseOnTheirOpeningLineAndErrorsAreNotListed) {
  auto contexts = std::make_shared<const NativeContexts>();
  auto sink = std::make_shared<VarDebuggerSink>();
  DebugListener listener(sink, contexts);
  // The root has an error node and an ordinary leaf as children. The first must leave no mark in
  // the child list or the node list, so only c appears in them.
  const auto tree =
      build_tree({rec("r", "Root", "", {"e", "c"}), rec("e", "Error", ""), rec("c", "Leaf", "r")});
  ParseTreeWalkerNative().walk(listener, *tree->root());
  const std::string trace = sink->get_logs();
  EXPECT_NE(trace.find("children=\"{'c': ('Leaf', 'Leaf')}\""), std::string::npos) << trace;
  // The leaf ends its opening tag and closes on one line, and the root's closing tag follows on
  // the next. The root has a child to hold, so its own opening and closing stay apart.
  EXPECT_NE(trace.find("\n></Rule>\n</Rule>\n"), std::string::npos) << trace;
  // The path grows on entering a rule and shrinks on leaving it, so it is empty after a full walk.
  // The two node entries remain, each with the path from the root to itself: r, then c for the
  // leaf.
  EXPECT_TRUE(listener.global_path.empty());
  ASSERT_EQ(listener.global_nodes.len(), 2u);
  EXPECT_EQ(listener.global_nodes.getitem(1).getitem("parent"), Value("r"));
  EXPECT_EQ(listener.global_nodes.getitem(1).getitem("local_path"),
            Value::list({Value("r"), Value("c")}));
  // One exit too many finds the path empty and raises an error, so unbalanced calls do not pass
  // silently.
  EXPECT_THROW(listener.exitEveryRule(*tree->root()), value::IndexError);
  // A terminal's identity: "terminal_" and the signed 64-bit FNV-1a hash of its text.
  struct Case {
    std::string_view text;
    std::string_view identity;
  };
  constexpr Case kIdentities[] = {{"", "terminal_1469598103934665603"},
                                  {"x", "terminal_4953295298048672641"},
                                  {"y", "terminal_4953294198537044430"},
                                  {"ab", "terminal_-7229320835136510740"}};
  for (const auto& c : kIdentities)
    EXPECT_EQ(terminal_trace_identity(c.text), c.identity) << c.text;
}

// ---- listener core ----

class ListenerCoreTest : public ::testing::Test {
protected:
  void SetUp() override { scope_.emplace(std::make_shared<shared::RequestContext>()); }
  // Builds a listener with a fresh global state, so nothing registered in one test is seen in
  // another. The sink discards the trace.
  CustomQuelmListener make_listener() {
    auto contexts = std::make_shared<const NativeContexts>();
    return CustomQuelmListener(std::make_shared<GlobalListenerState>(Value(), contexts),
                               std::make_shared<NoOpDebuggerSink>(), nullptr, false, contexts);
  }
  std::optional<shared::ContextScope> scope_;
};

TEST_F(ListenerCoreTest, OperatorNodesMapToCatalogueFunctions) {
  const auto tree = parse_tree("SELECT a >=.3 b, a ^ b, a <> b");
  CustomQuelmListener listener = make_listener();
  const TreeNode* chained = find_class(*tree->root(), "ComparisonOperator");
  ASSERT_NE(chained, nullptr);
  // The digits after the operator are split off from it: >=.3 gives the function for >= and the
  // number 3. An operator without such a suffix leaves the second part empty, as the power case
  // below shows.
  const auto [fn, digits] = listener.get_corresponding_function_new(*chained);
  EXPECT_EQ(fn, "GREATER_THAN_OR_EQUALS");
  EXPECT_EQ(digits, 3);
  const TreeNode* pow = find_class(*tree->root(), "ArithmeticBinary");
  ASSERT_NE(pow, nullptr);
  EXPECT_EQ(listener.get_corresponding_function_new(*pow).first, "POW");
  EXPECT_FALSE(listener.get_corresponding_function_new(*pow).second.has_value());
  // A node without any operator accessor is not registered, whatever its text.
  try {
    listener.get_corresponding_function_new(*tree->root());
    FAIL();
  } catch (const shared::ApplicationException& e) {
    EXPECT_EQ(e.code, "OPERATOR-NOT-REGISTERED-1");
  }
  // A node answering several operator names takes the one listed first in the operator table,
  // whatever the order of its own names (here CONCAT sorts before PLUS).
  quelm::ASTNode both = rec("o", "ArithmeticBinary", "");
  // Both names hold an empty list and still count as answers, so it is the presence of the name
  // that matters here and not a resolved node.
  both.method_values = {{"CONCAT", "[]"}, {"PLUS", "[]"}};
  const auto both_tree = build_tree({both});
  EXPECT_EQ(listener.get_corresponding_function_new(*both_tree->root()).first, "ADD");
  // A leaf is looked up by its text.
  const NodeView* sign = chained->getChild(0);
  ASSERT_TRUE(sign && sign->is_terminal());
  // The comparison node maps to a function but its own sign does not, so callers should pass the
  // operator node and not the token beneath it.
  EXPECT_THROW(listener.get_corresponding_function_new(*sign), shared::ApplicationException);
}

TEST_F(ListenerCoreTest, RecordsCarryPositionOrderFormAndClause) {
  const auto tree = parse_tree("SELECT a & b");
  CustomQuelmListener listener = make_listener();
  const TreeNode* op = find_class(*tree->root(), "BitwiseBinary");
  ASSERT_NE(op, nullptr);
  // The counter starts at a value other than zero so that its use can be seen: the record takes 3
  // and the counter then stands at 4.
  listener._declaration_counter = 3;
  listener._current_query_clause = shared::QueryClauseEnum::SELECT;
  CustomQuelmListener::FeatureOptions options;
  options.stylistic_form = shared::StylisticFormEnum::OPERATOR;
  options.param_contexts = {op->get("left"), op->get("right")};
  // The extra parameters try to set start_line to 99, and the record must still say 1.
  options.additional_params = Value::dict({{Value("start_line"), Value(99)}});
  listener._register_feature(*op, "BITWISE_AND", Value::list({Value("L"), Value("R")}), options);
  const Value records =
      listener.global_state->get_value(AntlrSetValueEnum::REGISTER_FEATURE, listener.get_hash(op));
  ASSERT_EQ(records.len(), 1u);
  const Value r = records.getitem(0);
  std::vector<std::string> keys;
  for (const auto& k : r.as_dict().keys())
    keys.push_back(k.as_str());
  // The order is fixed by the comparison: function and parameters first, then the position, then
  // the optional parts that were supplied in the options or the listener's state.
  EXPECT_EQ(keys, (std::vector<std::string>{"function", "params", "start_line", "start_column",
                                            "stop_line", "stop_column", "start_index", "stop_index",
                                            "param_positions", "declaration_order",
                                            "stylistic_form", "query_clause"}));
  EXPECT_EQ(r.getitem("start_line"), Value(1)); // the position wins over additional params
  EXPECT_EQ(r.getitem("start_column"), Value(7));
  // In "SELECT a & b" the expression starts at a in column 7 and its last token, b, starts at
  // column 11. The stop column is that of the last token and not the one after it.
  EXPECT_EQ(r.getitem("stop_column"), Value(11));
  EXPECT_EQ(r.getitem("param_positions").len(), 2u);
  EXPECT_EQ(r.getitem("declaration_order"), Value(3));
  EXPECT_EQ(r.getitem("stylistic_form"), Value("OPERATOR"));
  EXPECT_EQ(r.getitem("query_clause"), Value("SELECT"));
  EXPECT_EQ(listener._declaration_counter, 4);

  // Inside an EXTEND ON condition nothing is recorded and no number is used.
  listener._extend_on_opaque_depth_value = 1;
  listener._register_literal(*op);
  EXPECT_EQ(listener._declaration_counter, 4);
}

TEST_F(ListenerCoreTest, LocationsAndFeatureNamesOfNodes) {
  const auto tree = parse_tree("SELECT x + 1 AS f");
  const TreeNode* add = find_class(*tree->root(), "ArithmeticBinary");
  ASSERT_NE(add, nullptr);
  const auto locations = get_error_locations(add);
  // A node gives two places, its first token and its last. In this query x stands at column 7 and
  // 1 at column 11.
  ASSERT_EQ(locations.size(), 2u);
  EXPECT_EQ(locations[0], (datamodel::Location{1, 7}));
  EXPECT_EQ(locations[1], (datamodel::Location{1, 11}));
  EXPECT_EQ(get_position_info(add).getitem("stop_index"), Value(11));
  // The name is taken from the select item that encloses the addition, and it is returned in upper
  // case as F.
  EXPECT_EQ(_find_feature_name(add), std::optional<std::string>("F"));
  const NodeView* token = add->getChild(1);
  ASSERT_TRUE(token->is_terminal());
  // A bare token has no place of its own here: the list is empty and the position fields are none,
  // so callers must be ready for both.
  EXPECT_TRUE(get_error_locations(token).empty());
  EXPECT_TRUE(get_position_info(token).getitem("start_line").is_none());
  const TreeNode* item = find_class(*tree->root(), "SelectSingleExpr");
  EXPECT_FALSE(_find_feature_name(item).has_value()); // looked for above the item
  // The lookup depends on case and returns what it does not know unchanged, so names have to be in
  // upper case before they get here.
  EXPECT_EQ(get_canonical_type("INT64"), "BIGINT");
  EXPECT_EQ(get_canonical_type("int64"), "int64");
}

TEST_F(ListenerCoreTest, LeadingModifiersAreScannedInOrder) {
  const auto tree = parse_tree("CREATE OR REPLACE TEMPORARY FEATURES AS SELECT a := 1");
  CustomQuelmListener listener = make_listener();
  const TreeNode* create = find_class(*tree->root(), "CreateMultiFeaturesStatement");
  ASSERT_NE(create, nullptr);
  std::vector<std::string> labels;
  for (const auto& [label, node] : listener._parse_leading_modifiers(*create))
    labels.push_back(label);
  // OR REPLACE is two words in the source and one label here, joined by an underscore. The labels
  // keep the order in which the modifiers were written.
  EXPECT_EQ(labels, (std::vector<std::string>{"OR_REPLACE", "TEMPORARY"}));
  // The modifier is found although it is asked for in lower case, so the comparison does not
  // depend on case.
  EXPECT_TRUE(listener._has_modifier(*create, {"temporary"}));
  EXPECT_FALSE(listener._has_modifier(*create, {"TRACE"}));
}

} // namespace
} // namespace tarnvale::parser

namespace tarnvale::parser {
namespace {

// The large blocks of a parse are mapped apart from the heap; the memory budget sees them as it
// sees the heap, on the thread that takes and gives them, whatever size class serves them (a
// request's parse held hundreds of megabytes the budget did not see).
TEST(ParseMemory, MappedBlocksCountInTheCompilationsMemory) {
  // The meter comes first and stays alive for the whole test, because the pointer read on the next
  // line is dereferenced without a check.
  const shared::CompileMemoryMeter meter;
  const shared::CompileMemory& memory = *shared::current_compile_memory();
  // The two sizes are 102400 and 8388608 bytes, far enough apart to exercise different ways of
  // serving a block.
  for (const std::size_t bytes : {std::size_t{100} << 10, std::size_t{8} << 20}) {
    SCOPED_TRACE(bytes);
    const std::int64_t before = memory.live;
    void* block = quelm::take_block(bytes);
    // The count may rise by more than was asked for, since a block can be rounded up, so only a
    // lower bound is checked. After the block is given back, with the same size it was taken with,
    // the count must return exactly to where it was.
    EXPECT_GE(memory.live - before, static_cast<std::int64_t>(bytes));
    quelm::give_block(block, bytes);
    EXPECT_EQ(memory.live, before);
  }
  // A parse's own blocks, given back once its records are read.
  std::string text = "SELECT f0 := 1";
  // Builds a chain of 2000 features in which each one uses the one before, such as f1 := f0 + 1,
  // so that the parse produces a large number of records.
  for (int i = 1; i < 2000; ++i)
    text += ", f" + std::to_string(i) + " := f" + std::to_string(i - 1) + " + 1";
  // Measured after the query text is complete, so the memory of the text itself is not counted as
  // part of the parse.
  const std::int64_t before = memory.live;
  {
    quelm::ASTBuilder builder;
    builder.set_keep_nodes(false);
    const quelm::ASTBuilder::ParseResult parsed =
        builder.parse(clean_query_for_parse(text), "multiStatement");
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front().message;
    // The record array alone is a lower bound for what the parse holds. The comparison has to be
    // made while the result is alive, as its blocks are given back at the end of this scope.
    const std::size_t records = parsed.nodes.size() * sizeof(quelm::ASTNode);
    EXPECT_GE(memory.live - before, static_cast<std::int64_t>(records));
  }
}

} // namespace
} // namespace tarnvale::parser
