// The syntax-tree builder: the flat pre-order export, spans, the parse driver's errors and trace,
// hidden tokens and the attachment of comments.
#include "grammar_support.h"

#include "ast_builder.h"
#include "ast_member_tables.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using quelm::ASTBuilder;
using quelm::ASTNode;
using quelm::ParseError;

using Result = ASTBuilder::ParseResult;

Result parse(const std::string& text, const std::string& rule = "multiStatement",
             bool recovery = true) {
  ASTBuilder builder;
  return builder.parse(text, rule, false, recovery);
}

const ASTNode* find(const Result& r, const std::string& cls, std::size_t skip = 0) {
  for (const auto& node : r.nodes) {
    if (node.class_name == cls && skip-- == 0) {
      return &node;
    }
  }
  return nullptr;
}

std::string codes(const std::vector<ParseError>& errors) {
  std::string out;
  for (const auto& e : errors) {
    out += (out.empty() ? "" : ",") + e.code;
  }
  return out;
}

// The structural promises of an export: pre-order, identities, parents, paths and member values
// that all refer to records of the same list.
void check_structure(const Result& r) {
  ASSERT_FALSE(r.nodes.empty());
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < r.nodes.size(); ++i) {
    ASSERT_TRUE(index.emplace(r.nodes[i].hash, i).second) << "duplicate identity";
    ASSERT_EQ(r.nodes[i].hash.rfind("0x", 0), 0u);
  }
  const ASTNode& root = r.nodes[0];
  EXPECT_TRUE(root.parent.empty());
  EXPECT_EQ(root.path, std::vector<std::string>{root.hash});
  // Rebuild the pre-order from children_order and compare it with the list order.
  std::vector<std::string> order;
  std::vector<std::string> stack{root.hash};
  while (!stack.empty()) {
    std::string h = stack.back();
    stack.pop_back();
    order.push_back(h);
    const ASTNode& n = r.nodes.at(index.at(h));
    for (auto it = n.children_order.rbegin(); it != n.children_order.rend(); ++it) {
      stack.push_back(*it);
    }
  }
  ASSERT_EQ(order.size(), r.nodes.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    ASSERT_EQ(order[i], r.nodes[i].hash) << "record " << i << " out of pre-order";
  }
  static const std::regex id("\"(0x[0-9a-f]+)\"");
  for (std::size_t i = 0; i < r.nodes.size(); ++i) {
    const ASTNode& n = r.nodes[i];
    ASSERT_EQ(n.path.back(), n.hash);
    ASSERT_EQ(n.path.front(), root.hash);
    const bool rule_node = n.class_name != "Terminal" && n.class_name != "Error";
    if (rule_node) {
      EXPECT_EQ(n.child_count, static_cast<int>(n.children_order.size()));
      if (i > 0) {
        EXPECT_EQ(n.parent, n.path[n.path.size() - 2]);
      }
      std::string value;
      for (const auto& c : n.children_order) {
        value += r.nodes.at(index.at(c)).value;
        EXPECT_GT(index.at(c), i);
      }
      EXPECT_EQ(n.value, value) << n.class_name;
    } else {
      EXPECT_TRUE(n.parent.empty());
      EXPECT_TRUE(n.children_order.empty());
      EXPECT_EQ(n.child_count, 0);
      EXPECT_TRUE(n.method_values.empty() && n.attribute_values.empty());
    }
    for (const auto* values : {&n.method_values, &n.attribute_values}) {
      for (const auto& [name, list] : *values) {
        const std::string& text = list;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), id);
             it != std::sregex_iterator(); ++it) {
          EXPECT_EQ(index.count((*it)[1]), 1u) << name;
        }
      }
    }
  }
  const ASTNode& last = r.nodes.back();
  EXPECT_EQ(last.class_name, "Terminal");
  EXPECT_EQ(last.rule_index, -1); // end of input
}

// One statement of every kind, each with a class its tree must hold.
TEST(ASTExport, EveryStatementKind) {
  struct Case {
    const char* input;
    const char* cls;
  };
  const Case cases[] = {
      {"SELECT A, B AS C FROM T WHERE A > 1 ORDER BY B LIMIT 3", "Select"},
      {"START TRANSACTION; SELECT A; COMMIT", "StartTransaction"},
      {"USE NS AS X", "UseNamespaceAsAlias"},
      {"EXPLAIN SELECT A", "ExplainStatement"},
      {"EXPLAIN", "ExplainMultiStatements"},
      {"FORMAT SELECT A", "FormatStatement"},
      {"FORMAT", "FormatMultiStatements"},
      {"SHOW CREATE FEATURES F, G", "ShowCreateFeatures"},
      {"DESCRIBE F1, F2", "DescribeFeatures"},
      {"SHOW FEATURES F1 LIKE 'A%' IN NS WHERE X > 1 ORDER BY Y LIMIT 10", "ShowEntities"},
      {"CREATE OR REPLACE FEATURES IN NS AS SELECT A", "CreateFeatures"},
      {"CREATE FEATURE X AS A + B FROM T1, T2", "CreateFeature"},
      {"DROP FEATURES IF EXISTS X, Y", "DropFeatures"},
      {"ALTER FEATURES X ADD A := 1, B = DEFAULT", "AlterFeatures"},
      {"CONST K := 1 WITH F := 2 SELECT F", "ConstBlock"},
      {"SELECT CASE WHEN A THEN 1 ELSE 2 END, COUNT(*), X[1:2], CAST(Y AS DECIMAL(10, 2))",
       "CaseWhen"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Result r = parse(c.input);
    EXPECT_EQ(codes(r.errors), "");
    check_structure(r);
    EXPECT_NE(find(r, c.cls), nullptr);
  }
}

TEST(ASTExport, RecordFields) {
  const Result r = parse("SELECT A");
  const ASTNode& root = r.nodes[0];
  EXPECT_EQ(root.class_name, "MultiStatement");
  EXPECT_EQ(root.rule_index, 0);
  EXPECT_EQ(root.value, "SELECTA<EOF>");
  EXPECT_EQ(root.input_stream, "SELECT A");
  const ASTNode* select = find(r, "Select");
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->rule_index, 2);
  EXPECT_EQ(select->parent, root.hash);
  EXPECT_EQ(root.children_order.front(), select->hash);
}

// An identity is the address in lower-case hexadecimal without leading zeros, whether it has an
// odd or even number of digits; the null node's is "0". The export's block form gives the same
// text up to 13 digits (zeros after it) and declines longer ones and the null node.
TEST(ASTExport, IdentitiesAreHexadecimalAddresses) {
  const std::uintptr_t addresses[] = {0x1,
                                      0xf,
                                      0x10,
                                      0xff,
                                      0x100,
                                      0xabc,
                                      0x1000,
                                      0x9a,
                                      0xa9,
                                      0x80000000,
                                      0x100000000,
                                      0x7ffd1234a5f0,
                                      0x7ffd1234a5f,
                                      0x1ffd1234a5f01,
                                      0x1ffd1234a5f012,
                                      0x123456789abcdef0,
                                      0xfedcba9876543210,
                                      UINTPTR_MAX};
  for (const std::uintptr_t address : addresses) {
    std::ostringstream expected;
    expected << "0x" << std::hex << address;
    const auto* node = reinterpret_cast<const antlr4::tree::ParseTree*>(address);
    SCOPED_TRACE(expected.str());
    EXPECT_EQ(ASTBuilder::getNodeHash(node), expected.str());
    std::string appended = "[";
    ASTBuilder::appendNodeHash(node, appended);
    EXPECT_EQ(appended, "[" + expected.str());
#if defined(__SSE2__) && defined(__SIZEOF_INT128__)
    unsigned char block[16];
    std::memset(block, 0xAA, sizeof(block));
    std::size_t size = 0;
    const bool made = quelm::detail::short_node_hash(node, block, size);
    EXPECT_EQ(made, expected.str().size() <= 15);
    if (made) {
      ASSERT_EQ(size, expected.str().size());
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), size), expected.str());
      for (std::size_t i = size; i < sizeof(block); ++i)
        EXPECT_EQ(block[i], 0) << i;
    }
#endif
  }
  EXPECT_EQ(ASTBuilder::getNodeHash(nullptr), "0");
#if defined(__SSE2__) && defined(__SIZEOF_INT128__)
  unsigned char block[16];
  std::size_t size = 0;
  EXPECT_FALSE(quelm::detail::short_node_hash(nullptr, block, size));
#endif
}

TEST(ASTExport, Spans) {
  // A rule node: start from the first token, stop at the first character of the last token.
  const Result e = parse("A + BC", "expression");
  ASSERT_FALSE(e.nodes.empty());
  const ASTNode& root = e.nodes[0];
  EXPECT_EQ(root.class_name, "Expression");
  EXPECT_EQ(root.value, "A+BC");
  EXPECT_EQ(root.input_stream, "A + BC");
  EXPECT_TRUE(e.errors.empty());
  EXPECT_EQ(root.span.start_line, 1);
  EXPECT_EQ(root.span.start_column, 0);
  EXPECT_EQ(root.span.stop_column, 4);
  EXPECT_EQ(root.span.start_index, 0);
  EXPECT_EQ(root.span.stop_index, 5);
  // Terminals: the stop column counts the token's bytes; a token over two lines stays on one.
  const Result t = parse("SELECT 'é',\n 'x\ny'");
  const ASTNode* s1 = nullptr;
  const ASTNode* s2 = nullptr;
  for (const auto& n : t.nodes) {
    if (n.class_name == "Terminal" && n.value == "'é'") {
      s1 = &n;
    }
    if (n.class_name == "Terminal" && n.value == "'x\ny'") {
      s2 = &n;
    }
  }
  ASSERT_TRUE(s1 && s2);
  EXPECT_EQ(s1->span.start_column, 7);
  EXPECT_EQ(s1->span.stop_column, 11); // 'é' is three characters, four bytes
  EXPECT_EQ(s1->span.start_index, 7);
  EXPECT_EQ(s1->span.stop_index, 9);
  EXPECT_EQ(s2->span.start_line, 2);
  EXPECT_EQ(s2->span.stop_line, 2);
  EXPECT_TRUE(s1->path.size() > 3 && s1->parent.empty());
}

TEST(ASTExport, ErrorNodesAndPartialExpressions) {
  // Lower-case words are no tokens the expression accepts: recovery puts them into the tree.
  const Result r = parse("a + BC", "expression");
  EXPECT_FALSE(r.errors.empty());
  const ASTNode* error = find(r, "Error");
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->value, "a");
  EXPECT_EQ(error->span.start_column, 0);
  EXPECT_EQ(error->span.stop_column, 1);
  EXPECT_EQ(error->rule_index, QuelmLexer::UNRECOGNIZED);
  EXPECT_TRUE(error->parent.empty() && error->children_order.empty() &&
              error->input_stream.empty());
  EXPECT_EQ(error->path.size(), 3u);
  // The expression rule stops after one complete expression and leaves the rest unread.
  const Result partial = parse("A + 1 B C", "expression");
  EXPECT_TRUE(partial.errors.empty());
  ASSERT_FALSE(partial.nodes.empty());
  EXPECT_EQ(partial.nodes[0].value, "A+1");
  EXPECT_EQ(partial.nodes.back().value, "1");
}

TEST(ASTDriver, UnknownRules) {
  for (const char* rule : {"statement", "SingleStatement", " singleStatement"}) {
    SCOPED_TRACE(rule);
    const Result r = parse("SELECT A -- x\n", rule);
    ASSERT_EQ(r.errors.size(), 1u);
    const ParseError& e = r.errors[0];
    EXPECT_EQ(e.code, "PARSE_EXCEPTION");
    EXPECT_EQ(e.message, std::string("Exception during parsing: Unknown parsing rule: ") + rule);
    EXPECT_EQ(e.line, 0);
    EXPECT_EQ(e.column, 0);
    EXPECT_EQ(e.start_index, -1);
    EXPECT_EQ(e.stop_index, -1);
    EXPECT_TRUE(e.offending_symbol.empty() && e.expected_tokens.empty() && e.rule_stack.empty());
    EXPECT_TRUE(r.nodes.empty());
    EXPECT_TRUE(r.warnings.empty());
    ASSERT_EQ(r.hidden_tokens.size(), 3u); // blank, comment, blank
    EXPECT_EQ(r.hidden_tokens[2].text, "-- x\n");
  }
}

TEST(ASTDriver, SyntaxErrors) {
  const Result on = parse("SELECT A FROM", "singleStatement");
  EXPECT_FALSE(on.nodes.empty());
  ASSERT_FALSE(on.errors.empty());
  for (const auto& e : on.errors) {
    EXPECT_EQ(e.code, "SYNTAX_ERROR");
  }
  const ParseError& e = on.errors[0];
  EXPECT_EQ(e.line, 1);
  EXPECT_EQ(e.column, 13);
  EXPECT_EQ(e.offending_symbol, "<EOF>");
  EXPECT_EQ(e.start_index, 13);
  EXPECT_EQ(e.stop_index, 12);
  EXPECT_EQ(e.rule_stack.rfind("singleStatement > statement > query", 0), 0u) << e.rule_stack;
  EXPECT_NE(e.expected_tokens.find("'('"), std::string::npos) << e.expected_tokens;
  EXPECT_FALSE(e.message.empty());

  const Result off = parse("SELECT A FROM -- c\n", "singleStatement", false);
  EXPECT_TRUE(off.nodes.empty());
  ASSERT_FALSE(off.errors.empty());
  EXPECT_EQ(off.errors[0].code, "PARSE_EXCEPTION");
  EXPECT_EQ(off.errors[0].message.rfind("Exception during parsing: ", 0), 0u);
  for (std::size_t i = 1; i < off.errors.size(); ++i) {
    EXPECT_EQ(off.errors[i].code, "SYNTAX_ERROR");
  }
  EXPECT_EQ(off.hidden_tokens.size(), 4u);

  // The end-of-input token of an empty input has the stop index -1.
  const Result empty = parse("", "singleStatement");
  ASSERT_FALSE(empty.errors.empty());
  EXPECT_EQ(empty.errors[0].stop_index, -1);
  EXPECT_EQ(empty.errors[0].offending_symbol, "<EOF>");
  // Invalid UTF-8 is a coded error with its place, nothing is lexed.
  const Result bad = parse("SELECT\n 'a\xff'");
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_EQ(bad.errors[0].code, "PARSE_EXCEPTION");
  EXPECT_EQ(bad.errors[0].line, 2);
  EXPECT_EQ(bad.errors[0].column, 3);
  EXPECT_TRUE(bad.nodes.empty());
}

TEST(ASTDriver, WarningsNameTheirRule) {
  // Statement prediction looks at the whole text and falls back to full context for this one.
  bool seen = false;
  for (const char* text : {"SELECT A FROM T FOR V := BIND_VALUES(C)", "SELECT (A), (B) FROM T",
                           "SELECT X.Y.Z, F(A)(B)", "EXPLAIN (VERBOSE) (SELECT X)"}) {
    const Result r = parse(text);
    for (const auto& w : r.warnings) {
      seen = true;
      SCOPED_TRACE(w.message);
      EXPECT_TRUE(w.code == "FULL_CONTEXT" || w.code == "CONTEXT_SENSITIVITY" ||
                  w.code == "AMBIGUITY");
      EXPECT_EQ(w.line, 0);
      EXPECT_FALSE(w.rule_stack.empty());
      EXPECT_NE(w.message.find("rule '" + w.rule_stack + "' with input '"), std::string::npos);
      EXPECT_LE(w.start_index, w.stop_index);
    }
  }
  EXPECT_TRUE(seen) << "no prediction report for any of the inputs";
}

TEST(ASTDriver, PredictionReportTexts) {
  // The reported range holds every token between its ends, white space included.
  const Result r = parse("SELECT A FROM T FOR V := BIND_VALUES(C)");
  EXPECT_TRUE(r.errors.empty());
  ASSERT_EQ(codes(r.warnings), "FULL_CONTEXT,AMBIGUITY");
  const std::string input = "'V   :=   BIND_VALUES ( C ) <EOF>'";
  EXPECT_EQ(r.warnings[0].message,
            "Full context attempt for rule 'selectItem' with input " + input);
  EXPECT_EQ(r.warnings[1].message,
            "Grammar ambiguity detected for rule 'selectItem' with input " + input);
  EXPECT_EQ(r.warnings[0].rule_stack, "selectItem");
  EXPECT_EQ(r.warnings[0].start_index, 10); // token positions (of V), not characters
  EXPECT_TRUE(r.warnings[0].offending_symbol.empty() && r.warnings[0].expected_tokens.empty());
}

TEST(ASTDriver, TraceAndTiming) {
  ASTBuilder builder;
  const Result quiet = builder.parse("SELECT A", "singleStatement", false, true);
  EXPECT_TRUE(quiet.trace_output.empty());
  const Result traced = builder.parse("SELECT A", "singleStatement", true, true);
  const std::string& t = traced.trace_output;
  const std::size_t timing = t.find("Timing breakdown (microseconds):\n");
  ASSERT_NE(timing, std::string::npos);
  EXPECT_GT(timing, 0u);
  EXPECT_NE(t.find("enter   singleStatement"), std::string::npos) << t.substr(0, 200);
  const std::regex lines("Timing breakdown \\(microseconds\\):\n"
                         "Initialization: -?[0-9]+\nLexer setup and tokenization: -?[0-9]+\n"
                         "Parser setup: -?[0-9]+\nParsing: -?[0-9]+\nAST Processing: -?[0-9]+\n"
                         "Hidden tokens extraction: -?[0-9]+\nComment attachment: -?[0-9]+\n"
                         "Total time: -?[0-9]+\n");
  EXPECT_TRUE(std::regex_match(t.substr(timing), lines)) << t.substr(timing);
  const Result unknown = builder.parse("SELECT A", "nothing", true, true);
  EXPECT_TRUE(std::regex_match(unknown.trace_output, lines)) << unknown.trace_output;
  // Each call starts afresh.
  const Result again = builder.parse("SELECT B", "singleStatement", false, true);
  EXPECT_TRUE(again.trace_output.empty());
  EXPECT_TRUE(again.errors.empty());
  EXPECT_EQ(builder.nodes().size(), again.nodes.size());
}

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += piece;
  }
  return out;
}

// The structure of a deep export, checked in time linear in its size: the pre-order, parents,
// and each path being its parent's path followed by the node.
void check_deep_structure(const Result& r) {
  ASSERT_FALSE(r.nodes.empty());
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < r.nodes.size(); ++i) {
    index.emplace(r.nodes[i].hash, i);
  }
  std::vector<std::size_t> stack{0};
  std::size_t visited = 0;
  while (!stack.empty()) {
    const std::size_t i = stack.back();
    stack.pop_back();
    ASSERT_EQ(i, visited++) << "out of pre-order";
    const ASTNode& n = r.nodes[i];
    ASSERT_EQ(n.path.back(), n.hash);
    for (auto it = n.children_order.rbegin(); it != n.children_order.rend(); ++it) {
      const std::size_t c = index.at(*it);
      ASSERT_EQ(r.nodes[c].path.parent(), n.path);
      ASSERT_EQ(r.nodes[c].path.size(), n.path.size() + 1);
      if (r.nodes[c].class_name != "Terminal") {
        ASSERT_EQ(r.nodes[c].parent, n.hash);
      }
      stack.push_back(c);
    }
  }
  EXPECT_EQ(visited, r.nodes.size());
  EXPECT_EQ(r.nodes[0].path.size(), 1u);
}

std::size_t deepest(const Result& r) {
  std::size_t depth = 0;
  for (const auto& n : r.nodes) {
    depth = std::max(depth, n.path.size());
  }
  return depth;
}

TEST(ASTDriver, DeepTrees) {
  // A long operator chain makes a tree as deep as the chain is long, past the depth limit (a
  // flat chain is no nesting), and deep parentheses a tree five levels deeper per pair: both
  // export, walked without recursion, the records sharing their ancestors' paths and texts.
  static_assert(quelm::MAX_TREE_DEPTH == 20000 && quelm::MAX_NESTING == 1000);
  for (const char* op : {" AND A", " + A"}) {
    SCOPED_TRACE(op);
    const std::string chain = "SELECT A" + repeat(op, 25000);
    const Result r = parse(chain);
    EXPECT_EQ(codes(r.errors), "");
    check_deep_structure(r);
    EXPECT_GT(deepest(r), 25000u);
    EXPECT_EQ(r.nodes[0].input_stream, chain);
    EXPECT_EQ(r.nodes[0].value.size(), chain.size() - 2 * 25000 - 1 + 5); // blanks gone, "<EOF>"
  }
  const std::string nested = "SELECT " + repeat("(", 1000) + "A" + repeat(")", 1000);
  const Result parens = parse(nested);
  EXPECT_EQ(codes(parens.errors), "");
  check_deep_structure(parens);
  EXPECT_GT(deepest(parens), 5000u);

  // Beyond either limit: one coded record with the place where the limit was passed, no nodes.
  struct Beyond {
    std::string text;
    int column;
  };
  const Beyond beyond[] = {
      {"SELECT " + repeat("(", 1001) + "A" + repeat(")", 1001), 7 + 1000},
  };
  for (const auto& b : beyond) {
    SCOPED_TRACE(b.text.substr(0, 20));
    const Result deep = parse(b.text);
    ASSERT_EQ(deep.errors.size(), 1u);
    EXPECT_EQ(deep.errors[0].code, "PARSE_EXCEPTION");
    EXPECT_EQ(deep.errors[0].message,
              std::string("Exception during parsing: ") + std::string(quelm::TOO_DEEP_MESSAGE));
    EXPECT_EQ(deep.errors[0].line, 1);
    EXPECT_EQ(deep.errors[0].column, b.column);
    EXPECT_TRUE(deep.nodes.empty());
  }
}

// The texts of every record are what the runtime's tree gives (getText of the node, the input
// between its first and last token), for the same parse.
TEST(ASTExport, TextsAreThoseOfTheRuntimeTree) {
  const char* const inputs[] = {
      "SELECT A, B AS C FROM T WHERE A > 1 ORDER BY B LIMIT 3",
      "SELECT 'é', \"ü\" -- ß\n FROM T; SHOW FEATURES",
      "/* doc */ SELECT CASE WHEN Y > 3 THEN 'A€' ELSE 'B' END AS Z, CAST(X AS DECIMAL(10, 2))",
      "SELECT A FROM",
      "SELECT (A, FROM T",
      "SELECT   , B FROM T WHERE",
      "DESCRIBE F1   ;   SHOW  ",
      // A rule that matched nothing, its last token before its first: the runtime's text of
      // that range runs to the end of the input (unless the first token is the end of input).
      "SELECT CAST(A AS   ) FROM T",
      "SELECT A FROM   ",
      "",
      "   ",
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    const Result r = parse(input);
    antlr4::ANTLRInputStream stream{std::string(input)};
    QuelmLexer lexer(&stream);
    antlr4::CommonTokenStream tokens(&lexer);
    QuelmParser parser(&tokens);
    parser.removeErrorListeners();
    lexer.removeErrorListeners();
    std::vector<antlr4::tree::ParseTree*> stack{parser.multiStatement()};
    std::size_t i = 0;
    while (!stack.empty()) {
      antlr4::tree::ParseTree* node = stack.back();
      stack.pop_back();
      ASSERT_LT(i, r.nodes.size());
      const ASTNode& record = r.nodes[i++];
      EXPECT_EQ(record.value, node->getText()) << record.class_name;
      std::string source;
      auto* context = dynamic_cast<antlr4::ParserRuleContext*>(node);
      if (context != nullptr && dynamic_cast<antlr4::tree::ErrorNode*>(node) == nullptr &&
          context->getStart() != nullptr && context->getStop() != nullptr) {
        source = stream.getText(antlr4::misc::Interval(context->getStart()->getStartIndex(),
                                                       context->getStop()->getStopIndex()));
      }
      EXPECT_EQ(record.input_stream, source) << record.class_name;
      for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
        if (*it != nullptr) {
          stack.push_back(*it);
        }
      }
    }
    EXPECT_EQ(i, r.nodes.size());
  }
}

// Every node of a result written out with identities replaced by pre-order positions, so that
// two parses of one text compare equal.
std::string canonical(const Result& r) {
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < r.nodes.size(); ++i) {
    index.emplace(r.nodes[i].hash, i);
  }
  static const std::regex id("0x[0-9a-f]+");
  auto positions = [&](const std::string& text) {
    std::string out;
    std::size_t last = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), id); it != std::sregex_iterator();
         ++it) {
      out += text.substr(last, it->position() - last);
      const auto found = index.find(it->str());
      out += found == index.end() ? "?" : "#" + std::to_string(found->second);
      last = it->position() + it->length();
    }
    return out + text.substr(last);
  };
  std::ostringstream out;
  for (const auto& n : r.nodes) {
    out << n.class_name << "|" << n.value << "|" << n.input_stream << "|" << n.rule_index << "|"
        << n.child_count << "|" << n.span.start_line << "," << n.span.start_column << ","
        << n.span.stop_line << "," << n.span.stop_column << "," << n.span.start_index << ","
        << n.span.stop_index << "|" << positions(n.parent) << "|";
    for (const auto& h : n.path.to_vector()) {
      out << positions(h) << " ";
    }
    for (const auto& h : n.children_order) {
      out << positions(h) << " ";
    }
    for (const auto* values : {&n.method_values, &n.attribute_values}) {
      for (const auto& [name, list] : *values) {
        out << name << "=" << positions(list) << " ";
      }
    }
    for (const auto* flags : {&n.method_is_vector, &n.method_is_terminal, &n.attribute_is_vector,
                              &n.attribute_is_terminal}) {
      for (const auto& [name, flag] : *flags) {
        out << name << (flag ? "+" : "-");
      }
    }
    for (const auto& c : n.leading_comments) {
      out << "L:" << c;
    }
    for (const auto& c : n.trailing_comments) {
      out << "T:" << c;
    }
    out << "\n";
  }
  for (const auto* list : {&r.errors, &r.warnings}) {
    for (const auto& e : *list) {
      out << e.code << "|" << e.message << "|" << e.line << "," << e.column << "|" << e.start_index
          << "," << e.stop_index << "|" << e.offending_symbol << "|" << e.expected_tokens << "|"
          << e.rule_stack << "\n";
    }
  }
  for (const auto& t : r.hidden_tokens) {
    out << t.type << "|" << t.text << "|" << t.span.start_index << "\n";
  }
  return out.str();
}

// Parses from several threads at once, sharing the recognizers' prediction caches, give the
// results one thread alone gives, traced ones included (the traced parse alone takes the
// standard output).
TEST(ASTDriver, ParsesFromSeveralThreads) {
  const std::vector<std::string> texts = {
      "SELECT A, F(B) FROM T -- c\n WHERE X > 1",
      "SELECT EXTERNAL_REDIS(KEY K FIELD F FROM S) AS X, CASE X WHEN 1 THEN 2 ELSE 3 END FROM T",
      "CREATE OR REPLACE FEATURE NS.F AS A + B * 2 - COALESCE(C, 0) FROM T, U AS X; SHOW FEATURES",
      "SELECT EXTEND(X WITH F, G VIA K1, K2 BIND_TO E1, E2) /* c */ FROM T ORDER BY A DESC",
      "SELECT A" + repeat(" AND B", 200) + " FROM T",
      "SELECT (A, FROM T WHERE",
  };
  std::vector<std::string> expected;
  for (const auto& text : texts) {
    expected.push_back(canonical(parse(text)));
  }
  constexpr int kThreads = 8;
  constexpr int kRounds = 25;
  std::vector<std::string> mismatches(kThreads);
  std::vector<int> traced(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ASTBuilder builder;
      for (int i = 0; i < kRounds; ++i) {
        const std::size_t k = static_cast<std::size_t>(t + i) % texts.size();
        const bool trace = (t + i) % 4 == 0;
        const Result r = builder.parse(texts[k], "multiStatement", trace);
        if (canonical(r) != expected[k]) {
          mismatches[t] += "text " + std::to_string(k) + "; ";
        }
        traced[t] += trace && r.trace_output.find("enter   multiStatement") == 0;
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  for (const auto& m : mismatches) {
    EXPECT_EQ(m, "");
  }
  int traced_total = 0;
  for (int t = 0; t < kThreads; ++t) {
    traced_total += traced[t];
  }
  EXPECT_EQ(traced_total, kThreads * kRounds / 4);
  EXPECT_EQ(std::cout.rdbuf(), quelm::process_stdout());
}

TEST(ASTRecords, SharedTextsReadAsTheRecordsOwnStrings) {
  const quelm::TextBuffer buffer(std::string("SELECTA<EOF>"));
  const quelm::SharedText text = quelm::SharedText::slice(buffer, 6, 1);
  EXPECT_EQ(text, "A");
  EXPECT_EQ(text.view(), "A");
  // Every reader of the string gets the one the record made, also from several threads at once.
  const std::string* first = &text.str();
  std::vector<const std::string*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < seen.size(); ++t) {
    threads.emplace_back([&, t] { seen[t] = &static_cast<const std::string&>(text); });
  }
  for (auto& th : threads) {
    th.join();
  }
  for (const auto* s : seen) {
    EXPECT_EQ(s, first);
  }
  // A copy reads the same text; a record given a new text no longer shares the buffer.
  quelm::SharedText copy = text;
  EXPECT_EQ(copy.str(), "A");
  copy = std::string("B");
  EXPECT_EQ(copy, "B");
  EXPECT_EQ(text, "A");
  EXPECT_EQ(quelm::SharedText::slice(buffer, 0, buffer->size()).str().data(), buffer->data());
  EXPECT_EQ(quelm::SharedText().str(), "");
}

TEST(ASTRecords, PathsShareTheirAncestors) {
  const quelm::NodePath root = quelm::NodePath().child("0x1");
  const quelm::NodePath a = root.child("0x2");
  const quelm::NodePath b = a.child("0x3");
  EXPECT_EQ(b, (std::vector<std::string>{"0x1", "0x2", "0x3"}));
  EXPECT_EQ(b.size(), 3u);
  EXPECT_EQ(b.front(), "0x1");
  EXPECT_EQ(b[1], "0x2");
  EXPECT_EQ(b.back(), "0x3");
  EXPECT_EQ(b.parent(), a);
  EXPECT_EQ(quelm::NodePath({"0x1", "0x2"}), a);
  EXPECT_FALSE(a == root.child("0x9"));
  EXPECT_EQ(&b.to_vector(), &static_cast<const std::vector<std::string>&>(b));
  EXPECT_EQ(b.list(), b.to_vector());
  // A chain far deeper than any stack would allow a recursive release of goes link by link.
  std::thread worker([] { // a default 8 MB stack
    quelm::NodePath deep;
    for (int i = 0; i < 1000000; ++i) {
      deep = deep.child("0x1");
    }
    quelm::NodePath keep = deep.parent(); // shared below the tail: released when both are gone
    EXPECT_EQ(keep.size(), 999999u);
  });
  worker.join();
}

// Paths made in one block outlive the block object and every other path of it; a parent read
// from a leaf keeps the block alive; a block full to capacity makes further paths on their own.
TEST(ASTRecords, PathsOfABlock) {
  const quelm::NodePath base = quelm::NodePath().child("0x0");
  quelm::NodePath leaf;
  quelm::NodePath beyond;
  {
    quelm::NodePath::Block block(base, 2);
    const quelm::NodePath a = block.child(base, "0x1");
    const quelm::NodePath b = block.child(a, "0x2");
    beyond = block.child(b, "0x3"); // past the capacity
    leaf = b;
  }
  EXPECT_EQ(leaf, (std::vector<std::string>{"0x0", "0x1", "0x2"}));
  quelm::NodePath up = leaf.parent();
  leaf = quelm::NodePath();
  EXPECT_EQ(up.list(), (std::vector<std::string>{"0x0", "0x1"}));
  EXPECT_EQ(up.parent().parent().size(), 0u);
  EXPECT_EQ(up.parent(), base);
  up = quelm::NodePath();
  EXPECT_EQ(beyond, (std::vector<std::string>{"0x0", "0x1", "0x2", "0x3"}));
  EXPECT_EQ(beyond.parent().parent().back(), "0x1");

  // Paths reading their identities in place keep what holds them, as long as any path lives,
  // and past the capacity copy them.
  quelm::NodePath read;
  quelm::NodePath copied;
  {
    auto identities = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{"0x10000000000a", "0x10000000000b", "0x10000000000c"});
    quelm::NodePath::Block block(base, 2);
    block.keep(identities);
    const quelm::NodePath a = block.child_reading(base, (*identities)[0]);
    read = block.child_reading(a, (*identities)[1]);
    copied = block.child_reading(read, (*identities)[2]);
    EXPECT_EQ(&read.back(), &(*identities)[1]);
  }
  EXPECT_EQ(read, (std::vector<std::string>{"0x0", "0x10000000000a", "0x10000000000b"}));
  EXPECT_EQ(copied.parent(), read);
  read = quelm::NodePath();
  EXPECT_EQ(copied.list(), (std::vector<std::string>{"0x0", "0x10000000000a", "0x10000000000b",
                                                     "0x10000000000c"}));
}

// A comment list is empty until its first comment; a copy is a list of its own.
TEST(ASTRecords, CommentLists) {
  quelm::ASTNode node;
  EXPECT_TRUE(node.leading_comments.empty());
  EXPECT_TRUE(static_cast<const std::vector<std::string>&>(node.trailing_comments).empty());
  node.trailing_comments.push_back("-- a");
  quelm::ASTNode copy = node;
  copy.trailing_comments.push_back("-- b");
  EXPECT_EQ(node.trailing_comments, (std::vector<std::string>{"-- a"}));
  EXPECT_EQ(copy.trailing_comments, (std::vector<std::string>{"-- a", "-- b"}));
  copy = node;
  EXPECT_EQ(copy.trailing_comments, node.trailing_comments);
  quelm::ASTNode moved = std::move(copy);
  EXPECT_EQ(moved.trailing_comments.back(), "-- a");
}

// The member maps keep the order and lookups of a std::map; a map reading a shared table leaves
// the table as it is when changed.
TEST(ASTRecords, MemberMaps) {
  const quelm::RecordMap<bool>::Items table = {{"A", true}, {"B", false}};
  quelm::RecordMap<bool> shared = quelm::RecordMap<bool>::shared(table);
  EXPECT_EQ(shared.size(), 2u);
  EXPECT_TRUE(shared.at("A"));
  EXPECT_EQ(shared.count("C"), 0u);
  EXPECT_THROW(static_cast<void>(shared.at("C")), std::out_of_range);
  shared.insert_or_assign("B", false); // no change: still the table
  EXPECT_EQ(&*shared.begin(), table.data());
  shared.insert_or_assign("B", true);
  shared["AB"] = true;
  EXPECT_EQ(table[1].second, false);
  EXPECT_EQ(shared, (std::map<std::string, bool>{{"A", true}, {"AB", true}, {"B", true}}));
  quelm::RecordMap<std::string> values;
  for (const char* key : {"where", "from", "limit", "from"}) {
    values.insert_or_assign(key, std::string(key) + "!");
  }
  std::vector<std::string> keys;
  for (const auto& [key, value] : values) {
    keys.push_back(key);
    EXPECT_EQ(value, key + "!");
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"from", "limit", "where"}));
  EXPECT_EQ(values.to_map().size(), 3u);
}

// A map reading entries it does not own: a copy holds entries of its own and a move goes on
// reading; a range longer than the map counts in place is held as an array of the map's own,
// and reads the same.
TEST(ASTRecords, BorrowingMemberMaps) {
  for (const std::size_t size :
       {std::size_t(1), std::size_t(65535), std::size_t(65536), std::size_t(70000)}) {
    SCOPED_TRACE(size);
    quelm::RecordMap<bool>::Items entries;
    entries.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
      entries.emplace_back(quelm::SharedText(std::to_string(1000000 + i)), i % 2 == 0);
    }
    quelm::RecordMap<bool> map = quelm::RecordMap<bool>::borrow(entries.data(), size);
    ASSERT_EQ(map.size(), size);
    EXPECT_EQ(&*map.begin() == entries.data(), size <= 65535);
    EXPECT_TRUE(map.at(std::to_string(1000000 + size - 1)) == ((size - 1) % 2 == 0));
    EXPECT_FALSE(map.contains("999999"));
    const quelm::RecordMap<bool> copy = map;
    EXPECT_NE(&*copy.begin(), entries.data());
    EXPECT_EQ(copy, map);
    const auto* read = &*map.begin();
    const quelm::RecordMap<bool> moved = std::move(map);
    EXPECT_EQ(&*moved.begin(), read);
    EXPECT_EQ(moved.size(), size);
    EXPECT_TRUE(map.empty());
  }
  quelm::RecordMap<bool> none = quelm::RecordMap<bool>::borrow(nullptr, 0);
  EXPECT_TRUE(none.empty());
  none["A"] = true;
  EXPECT_EQ(none, (std::map<std::string, bool>{{"A", true}}));
}

// A record's identities and class name: a text kept for the process is shared by every copy, a
// text the records' list keeps is copied by a copy (which may outlive the list) and read in
// place by a move, a text of the record's own is shared by its copies.
TEST(ASTRecords, RecordStrings) {
  static const std::string kept_for_process = "QueryNoWith";
  const quelm::RecordString shared = quelm::RecordString::shared(kept_for_process);
  const quelm::RecordString shared_copy = shared;
  EXPECT_EQ(&shared_copy.str(), &kept_for_process);

  quelm::RecordString copy;
  {
    auto list_text = std::make_unique<std::string>("0x55e01aab37a0");
    quelm::RecordString borrowed = quelm::RecordString::borrow(*list_text);
    EXPECT_EQ(&borrowed.str(), list_text.get());
    copy = borrowed;
    EXPECT_NE(&copy.str(), list_text.get());
    const quelm::RecordString moved = std::move(borrowed);
    EXPECT_EQ(&moved.str(), list_text.get());
    EXPECT_TRUE(borrowed.empty());
  }
  EXPECT_EQ(copy, "0x55e01aab37a0"); // the list's text is gone, the copy's is its own
  const quelm::RecordString own_copy = copy;
  EXPECT_EQ(&own_copy.str(), &copy.str());
  copy = std::string("0x1");
  EXPECT_EQ(own_copy, "0x55e01aab37a0");
  EXPECT_EQ(copy + "/" + own_copy.str(), "0x1/0x55e01aab37a0");
  EXPECT_TRUE(quelm::RecordString().empty());
  EXPECT_EQ(quelm::RecordString().str(), "");
  EXPECT_LT(quelm::RecordString("0x1"), quelm::RecordString("0x2"));
}

// Lookups answer alike in a node's few members, which are scanned, and in a larger map, which is
// searched: every name present is found, and names beside them (a prefix, a longer name, one
// sorting before or after every entry, the empty name) are not.
TEST(ASTRecords, MemberLookupsAtEverySize) {
  const std::vector<std::string> names = {"b", "bb", "c", "d", "e", "f", "g",
                                          "h", "i",  "j", "k", "l", "m", "n"};
  for (std::size_t size = 0; size <= names.size(); ++size) {
    SCOPED_TRACE(size);
    quelm::RecordMap<quelm::SharedText> map;
    for (std::size_t i = 0; i < size; ++i) {
      map.insert_or_assign(names[i], quelm::SharedText(names[i] + "!"));
    }
    ASSERT_EQ(map.size(), size);
    for (std::size_t i = 0; i < size; ++i) {
      const auto it = map.find(names[i]);
      ASSERT_NE(it, map.end()) << names[i];
      EXPECT_EQ(it->second, names[i] + "!");
    }
    for (const char* absent : {"", "a", "ba", "bbb", "z", "nn"}) {
      EXPECT_FALSE(map.contains(absent)) << absent;
    }
  }
}

TEST(HiddenTokens, Spans) {
  struct Case {
    int line, column;
    std::string text;
    int stop_line, stop_column;
  };
  const Case cases[] = {
      {1, 0, "abcd\r\nefgh", 2, 4}, {1, 0, "abcd\refgh", 2, 4}, {1, 0, "abcd\nefgh", 2, 4},
      {3, 5, "abcd", 3, 9},         {3, 5, "-- x\n", 4, 0},     {1, 0, "abc\xc3\xa9", 1, 5},
      {1, 0, "ab\r", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto span = quelm::hidden_token_span(c.line, c.column, 0, 3, c.text);
    EXPECT_EQ(span.start_line, c.line);
    EXPECT_EQ(span.start_column, c.column);
    EXPECT_EQ(span.stop_line, c.stop_line);
    EXPECT_EQ(span.stop_column, c.stop_column);
  }
  const Result r = parse("SELECT A -- last");
  ASSERT_EQ(r.hidden_tokens.size(), 3u);
  EXPECT_EQ(r.hidden_tokens[2].text, "-- last");
  EXPECT_EQ(r.hidden_tokens[2].type, QuelmLexer::SIMPLE_COMMENT);
  EXPECT_EQ(r.hidden_tokens[2].channel, 1);
  EXPECT_EQ(r.hidden_tokens[2].span.start_index, 9);
  EXPECT_EQ(r.hidden_tokens[2].span.stop_index, 15);
  EXPECT_EQ(r.hidden_tokens[0].type, QuelmLexer::WS);
  EXPECT_TRUE(parse("SELECT(A)").hidden_tokens.empty());
  const Result crlf = parse("SELECT A --x\r\n");
  EXPECT_EQ(crlf.hidden_tokens[2].text, "--x\r\n");
}

// Where each comment lands: "class/value:L|T:text" for every comment of every node.
std::string placements(const Result& r) {
  std::string out;
  for (const auto& n : r.nodes) {
    for (const auto& c : n.leading_comments) {
      out += n.class_name + "/" + n.value + ":L:" + c + "\n";
    }
    for (const auto& c : n.trailing_comments) {
      out += n.class_name + "/" + n.value + ":T:" + c + "\n";
    }
  }
  return out;
}

TEST(Comments, Placement) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      // Trailing: the earliest-beginning node among those ending closest before it on its line.
      {"SELECT A, -- one\n B -- two\n", "Select/SELECTA,B:T:-- two\nTerminal/,:T:-- one\n"},
      // Leading: comments on the lines directly above a node.
      {"-- a\n-- b\nSELECT A",
       "MultiStatement/SELECTA<EOF>:L:-- a\nMultiStatement/SELECTA<EOF>:L:-- b\n"},
      // A blank line in between: nowhere to go but the last node.
      {"-- a\n\nSELECT A", "Terminal/<EOF>:T:[UNRECOGNIZED]-- a\n"},
      // A directive line in between breaks the chain; directives themselves are left out.
      {"-- a\n-- sql: x\nSELECT A", "Terminal/<EOF>:T:[UNRECOGNIZED]-- a\n"},
      {"--- Quelm strict\n/* NON-STRICT */ SELECT A", ""},
      {"SELECT A --SQLite\n", ""},
      {"-- see SQL docs\nSELECT A", "MultiStatement/SELECTA<EOF>:L:-- see SQL docs\n"},
      // Sections: two dashes or a block opener, optional blanks, then "*".
      {"-- * part\nSELECT A", "MultiStatement/SELECTA<EOF>:L:[SECTION]-- * part\n"},
      {"/**/\nSELECT A", "MultiStatement/SELECTA<EOF>:L:[SECTION]/**/\n"},
      {"--- *x\nSELECT A", "MultiStatement/SELECTA<EOF>:L:--- *x\n"},
      {"--\nSELECT A", "MultiStatement/SELECTA<EOF>:L:--\n"},
      // After the last statement: on the end of input when it follows directly.
      {"SELECT A\n-- end", "Terminal/<EOF>:L:-- end\n"},
      {"SELECT A\n-- end\n\n", "Terminal/<EOF>:T:[UNRECOGNIZED]-- end\n"},
      // A comment inside a statement leads the node at the next token.
      {"SELECT A,\n/* c */ B", "SelectSingleExpr/B:L:/* c */\n"},
      // A block comment over two lines followed by a node is unrecognised.
      {"/* a\nb */\nSELECT A", "Terminal/<EOF>:T:[UNRECOGNIZED]/* a\nb */\n"},
      {"SELECT A -- x\r\n", "Select/SELECTA:T:-- x\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(placements(parse(c.input)), c.expected);
  }
}

// Many comments in a long script land where a plain scan of the nodes puts them: the trailing
// node is the earliest-beginning one among those ending closest before the comment on its line;
// else the first node beginning after it leads when only comment lines lie between; else the
// last node takes it as unrecognised. Some lines hold two comments, the second trailing what the
// first does.
TEST(Comments, PlacementInLargeScriptsMatchesAPlainScan) {
  std::mt19937 random(7);
  std::string text;
  int count = 0;
  for (int s = 0; s < 60; ++s) {
    for (const char* piece : {"SELECT A", ", B", " AND C", " FROM T", " WHERE X > 1", ";"}) {
      text += piece;
      switch (random() % 6) {
      case 0:
        text += " -- c" + std::to_string(count++) + "\n";
        break;
      case 1:
        text += "\n/* c" + std::to_string(count++) + " */ ";
        break;
      case 2:
        text += "\n-- c" + std::to_string(count++) + "\n\n"; // a blank line follows
        break;
      case 5:
        text += " /* c" + std::to_string(count++) + " */";
        text += " /* c" + std::to_string(count++) + " */ ";
        break;
      default:
        text += random() % 2 ? "\n" : " ";
      }
    }
  }
  const Result r = parse(text);
  ASSERT_EQ(codes(r.errors), "");
  std::vector<const quelm::HiddenToken*> comments;
  std::set<int> comment_lines;
  for (const auto& t : r.hidden_tokens) {
    if (t.text.rfind("--", 0) == 0 || t.text.rfind("/*", 0) == 0) {
      comments.push_back(&t);
      comment_lines.insert(t.span.start_line);
    }
  }
  ASSERT_EQ(comments.size(), static_cast<std::size_t>(count));
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < r.nodes.size(); ++i) {
    if (r.nodes[i].span.start_index >= 0) {
      order.push_back(i);
    }
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return r.nodes[a].span.start_index < r.nodes[b].span.start_index;
  });
  std::map<std::string, std::string> expected, got;
  for (const auto* c : comments) {
    std::string body = c->text;
    while (!body.empty() && body.back() == '\n') {
      body.pop_back();
    }
    const quelm::SourceSpan& cs = c->span;
    const ASTNode* best = nullptr;
    for (std::size_t i : order) {
      const auto& sp = r.nodes[i].span;
      if (sp.stop_line == cs.start_line && sp.stop_index >= 0 && sp.stop_index < cs.start_index &&
          (best == nullptr || sp.stop_index > best->span.stop_index)) {
        best = &r.nodes[i];
      }
    }
    std::string where = "T " + std::to_string(best ? best - r.nodes.data() : -1);
    if (best == nullptr) {
      where = "U " + std::to_string(r.nodes.size() - 1);
      for (std::size_t i : order) {
        const auto& sp = r.nodes[i].span;
        if (sp.start_index > cs.stop_index && sp.start_line > 0) {
          bool adjacent = true;
          for (int l = cs.start_line + 1; l < sp.start_line; ++l) {
            adjacent = adjacent && comment_lines.count(l) == 1;
          }
          if (adjacent) {
            where = "L " + std::to_string(i);
          }
          break;
        }
      }
    }
    expected[body] = where;
  }
  for (std::size_t i = 0; i < r.nodes.size(); ++i) {
    for (const auto& c : r.nodes[i].leading_comments) {
      got[c] = "L " + std::to_string(i);
    }
    for (const auto& c : r.nodes[i].trailing_comments) {
      const bool lost = c.rfind("[UNRECOGNIZED]", 0) == 0;
      got[lost ? c.substr(14) : c] = (lost ? "U " : "T ") + std::to_string(i);
    }
  }
  EXPECT_EQ(got, expected);
  std::set<char> kinds; // the script places comments all three ways
  for (const auto& [comment, where] : expected) {
    kinds.insert(where[0]);
  }
  EXPECT_EQ(kinds, (std::set<char>{'L', 'T', 'U'}));
}

} // namespace

namespace {

// A parse as `canonical` writes it, without the prediction reports, then its hidden tokens.
std::string without_reports(Result r) {
  r.warnings.clear();
  std::string out = canonical(r);
  for (const auto& t : r.hidden_tokens)
    out += "H " + std::to_string(t.type) + " " + t.text + "\n";
  return out;
}

} // namespace

TEST(ASTDriver, WithoutPredictionReportsTheSameParse) {
  // The first stage decides what it can without the outer context; what it cannot (a syntax
  // error, a text it reads differently) must still come out as the full parse gives it.
  std::vector<std::string> texts = {
      "SELECT A FROM T FOR V := BIND_VALUES(C)",
      "SELECT (A), (B) FROM T",
      "SELECT X.Y.Z, F(A)(B)",
      "EXPLAIN (VERBOSE) (SELECT X)",
      "SHOW FEATURES IN NS",
      "SHOW FEATURES IF EXISTS",
      "SELECT F0 := COALESCE(0, 0), F1 := COALESCE(F0, 1) -- trailing\n",
      "/* doc */ SELECT CASE WHEN Y > 3 THEN 'A' ELSE 'B' END AS Z;\nSELECT 1;",
      "SELECT A FROM",
      "SELECT (A FROM T",
      "SELECT A,, B; SELECT C",
      "CREATE FEATURE AS",
      "SELECT X := CASE WHEN A THEN CASE WHEN B THEN 1 END END",
      "",
  };
  const char* source = std::getenv("TV_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  for (const auto& entry : std::filesystem::directory_iterator(std::string(source) + "/examples")) {
    std::ifstream file(entry.path());
    std::stringstream text;
    text << file.rdbuf();
    texts.push_back(text.str());
  }
  for (const auto& text : texts) {
    for (const char* rule : {"multiStatement", "singleStatement"}) {
      for (const bool recovery : {true, false}) {
        SCOPED_TRACE(text + " / " + rule + (recovery ? " / recovery" : " / bail"));
        ASTBuilder full;
        const Result expected = full.parse(text, rule, false, recovery);
        ASTBuilder fast;
        fast.set_prediction_reports(false);
        fast.set_keep_nodes(false); // as the request parse runs it: the result owns the nodes
        const Result got = fast.parse(text, rule, false, recovery);
        EXPECT_EQ(without_reports(got), without_reports(expected));
        EXPECT_TRUE(fast.nodes().empty());
        // A text the first stage rejects is parsed in full, reports included.
        if (!expected.errors.empty()) {
          EXPECT_EQ(codes(got.warnings), codes(expected.warnings));
        }
      }
    }
  }
}
