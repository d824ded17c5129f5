// Generated grammar headers come before GoogleTest: the lexer's TEST token clashes with its macro.
#include "libs/antlr/quelm_parse.h"

#include "components/parser/utils_native.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "components/parser/parser_contexts.h"
#include "shared/exceptions.h"
#include "shared/utils.h"

namespace tarnvale::parser {
namespace {

using value::Value;

Value ast(std::string class_name) {
  quelm::ASTNode n;
  n.class_name = std::move(class_name);
  return native_struct(std::move(n));
}

std::vector<std::string> paths_of(const std::vector<std::pair<std::string, Value>>& found) {
  std::vector<std::string> out;
  for (const auto& [path, node] : found)
    out.push_back(path);
  return out;
}

TEST(FindAstNodes, PathsFollowTheNesting) {
  const Value first = ast("A");
  const Value second = ast("B");
  const Value inner = Value::dict();
  inner.setitem("b", Value::tuple({7, second, "text", true}));
  const Value top = Value::dict();
  top.setitem("a", Value::list({first, second}));
  top.setitem("n", inner);
  top.setitem(3, Value::set({first}));
  const auto found = find_ast_nodes(top);
  EXPECT_EQ(paths_of(found), (std::vector<std::string>{"a[0]", "a[1]", "n.b[1]", "3[0]"}));
  EXPECT_TRUE(found[0].second.is(first)); // the record itself, not a copy
  EXPECT_TRUE(found[2].second.is(second));

  EXPECT_EQ(paths_of(find_ast_nodes(Value::list({Value::list({first})}))),
            (std::vector<std::string>{"[0][0]"}));
  EXPECT_EQ(paths_of(find_ast_nodes(Value::list({first}), "root")),
            (std::vector<std::string>{"root[0]"}));
  EXPECT_EQ(paths_of(find_ast_nodes(first, "x")), (std::vector<std::string>{"x"}));
  EXPECT_TRUE(find_ast_nodes(Value("text")).empty());
  EXPECT_TRUE(find_ast_nodes(Value(5)).empty());
  EXPECT_TRUE(find_ast_nodes(Value::dict()).empty());
}

TEST(FindAstNodes, RefusesWhatCannotHoldNodes) {
  struct Case {
    const char* name;
    Value value;
    const char* code;
    const char* message;
  };
  const Value nested_none = Value::dict();
  nested_none.setitem("a", Value::list({ast("A"), Value()}));
  const Value self = Value::list({1});
  self.items().push_back(self);
  const Case cases[] = {
      {"none", Value(), "UNKNOWN-OBJECT", "Unknown object: None"},
      {"float", Value(1.5), "UNKNOWN-OBJECT", "Unknown object: 1.5"},
      {"bytes", Value::bytes("x"), "UNKNOWN-OBJECT", "Unknown object: b'x'"},
      {"span", native_struct(quelm::SourceSpan{}), "UNKNOWN-OBJECT",
       "Unknown object: <native_syntax.SourceSpan object>"},
      {"nested none", nested_none, "UNKNOWN-OBJECT", "Unknown object: None"},
      {"cycle", self, "CYCLIC-OBJECT", "Cyclic object: the value at '[1]' holds itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      find_ast_nodes(c.value);
      ADD_FAILURE() << "no error";
    } catch (const shared::ApplicationException& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.message, c.message);
    }
  }
  self.items().pop_back(); // break the cycle so the list is freed

  // The same container twice side by side is no cycle.
  const Value shared_list = Value::list({ast("A")});
  EXPECT_EQ(find_ast_nodes(Value::list({shared_list, shared_list})).size(), 2u);
}

TEST(FindAstNodes, DeepNestingStaysOffTheCallStack) {
  Value v = ast("Leaf");
  for (int i = 0; i < 50000; ++i)
    v = Value::list({v});
  const auto found = find_ast_nodes(v);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].first.size(), 3u * 50000);
}

TEST(NativeStructs, RecognisedAndConverted) {
  quelm::ASTNode node;
  node.class_name = "Expression";
  node.span = {1, 2, 3, 4, 5, 6};
  const Value record = native_struct(node);
  const Value span = native_struct(node.span);
  EXPECT_TRUE(_is_native_struct(record));
  EXPECT_TRUE(_is_native_struct(span));
  EXPECT_TRUE(_is_native_struct(native_struct(quelm::ParseError{})));
  for (const Value& other :
       {Value(), Value("x"), Value(1), Value(true), Value(1.5), Value::bytes("b"), Value::list(),
        Value::function("f", [](const value::CallArgs&) { return Value(); })}) {
    SCOPED_TRACE(other.repr());
    EXPECT_FALSE(_is_native_struct(other));
  }
  EXPECT_EQ(ast_node_to_dict(record).repr(), ast_node_to_dict(node).repr());
  EXPECT_EQ(ast_node_to_dict(span).repr(),
            "{'start_column': 2, 'start_index': 5, 'start_line': 1, 'stop_column': 4, "
            "'stop_index': 6, 'stop_line': 3}");
  quelm::HiddenToken token;
  token.text = "-- c";
  token.type = 4;
  EXPECT_EQ(ast_node_to_dict(native_struct(token)).getitem("text"), Value("-- c"));
  EXPECT_THROW(ast_node_to_dict(Value(1)), value::TypeError);
  EXPECT_EQ(record.getattr("class_name"), Value("Expression"));
  EXPECT_EQ(record.getattr("span").getitem("stop_line"), Value(3));
}

// Booleans key as the integers 1 and 0 in the native tree, as True and False in the interpreted
// one, where they differ from the integers.
TEST(NodeIdentity, BooleansKeyByTree) {
  const NativeContexts native_ctx;
  const InterpContexts interp_ctx;
  auto id = [](std::string_view key) { return "ID_" + shared::alphanum_hash(key); };
  EXPECT_EQ(native_ctx.get_hash(true), id("1"));
  EXPECT_EQ(native_ctx.get_hash(false), id("0"));
  EXPECT_EQ(interp_ctx.get_hash(true), id("True"));
  EXPECT_EQ(interp_ctx.get_hash(false), id("False"));
  // An integer is no node of the interpreted tree.
  EXPECT_THROW(interp_ctx.get_hash(1), shared::ApplicationException);
  EXPECT_EQ(interp_ctx.get_hash(true), interp_ctx.get_hash("True"));
  EXPECT_EQ(ParseNode(false).repr(), "False");
  EXPECT_EQ(get_class_name_interp(true), "bool");
}

// A record's key is its class's word and its position: a terminal's start, a rule node's start
// and stop, each number in decimal after a '-' (the widest ones included).
TEST(NodeIdentity, PositionKeysOfRecords) {
  struct Case {
    const char* class_name;
    quelm::SourceSpan span;
    std::string_view key;
  };
  const Case cases[] = {
      {"Expression", {1, 0, 1, 1, 0, 1}, "rule-1-0-1-1"},
      {"Terminal", {3, 7, 3, 12, 40, 45}, "terminal-3-7"},
      {"Expression", {1234, 56, 7890, 100, 0, 0}, "rule-1234-56-7890-100"},
      {"Expression", {9, 10, 99999, 100000, 0, 0}, "rule-9-10-99999-100000"},
      {"Terminal", {99, 10000, 0, 0, 0, 0}, "terminal-99-10000"},
      {"Expression", {-1, 0, 10, -25, 0, 0}, "rule--1-0-10--25"},
      {"Expression",
       {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX, 0, 0},
       "rule-2147483647--2147483648--2147483648-2147483647"},
      {"Terminal", {INT32_MIN, INT32_MAX, 0, 0, 0, 0}, "terminal--2147483648-2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    quelm::ASTNode record;
    record.class_name = c.class_name;
    record.span = c.span;
    PositionKeyBuffer buffer;
    EXPECT_EQ(native_position_key(record, buffer), c.key);
    EXPECT_EQ(position_key(&record), c.key);
    EXPECT_EQ(get_hash_native(&record), "ID_" + shared::alphanum_hash(c.key));
  }
}

// The identity of a key is "ID_" and its alphanumeric hash, for the keys the tree gives and for
// texts of every length; the digests whose leading bits are zero (one in 32 or 256 of them) are
// among 200,000 keys many times over.
TEST(NodeIdentity, KeyHashesAreTheAlphanumericHash) {
  std::vector<std::string> keys = {
      "", "NONE", "0", "rule-1-0-1-1", "terminal-3-7", std::string(300, 'x')};
  for (int i = 0; i < 200000; ++i)
    keys.push_back((i % 2 ? "rule-" : "terminal-") + std::to_string(i) + "-" +
                   std::to_string(i % 97));
  for (const std::string& key : keys)
    ASSERT_EQ(native_hash_of_key(key), "ID_" + shared::alphanum_hash(std::string_view(key))) << key;
}

} // namespace
} // namespace tarnvale::parser
