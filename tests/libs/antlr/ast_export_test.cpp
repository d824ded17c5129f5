// The tree export against a plain one written here: every field of every record of the builder's
// export equals what a direct reading of the runtime's tree gives (identities formatted anew,
// texts from getText, class names demangled, member maps read name by name through the builder's
// per-name readers), on the seed corpus, the examples, the test statements gathered here and
// generated long and deep statements. The records stay valid after the tree, the parser and the
// builder are gone.
#include <span>

#include "grammar_support.h"

#include "QuelmLexer.h"
#include "QuelmParser.h"
#include "ast_builder.h"
#include "ast_member_tables.h"

#include <cxxabi.h>
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using quelm::ASTBuilder;
using quelm::ASTNode;

std::string identity(const antlr4::tree::ParseTree* node) {
  char text[32];
  std::snprintf(text, sizeof(text), "0x%" PRIxPTR, reinterpret_cast<std::uintptr_t>(node));
  return text;
}

std::string class_of(antlr4::tree::ParseTree* node) {
  if (dynamic_cast<antlr4::tree::ErrorNode*>(node) != nullptr) {
    return "Error";
  }
  if (dynamic_cast<antlr4::ParserRuleContext*>(node) == nullptr) {
    return "Terminal";
  }
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(*node).name(), nullptr, nullptr, &status);
  std::string name = status == 0 ? demangled : typeid(*node).name();
  std::free(demangled);
  name = name.substr(name.rfind("::") + 2);
  return name.ends_with("Context") ? name.substr(0, name.size() - 7) : name;
}

// One record written out field by field; identities as they are.
std::string describe(const ASTNode& n) {
  std::ostringstream out;
  out << "hash=" << n.hash << "\nclass=" << n.class_name << "\nvalue=" << n.value
      << "\ninput=" << n.input_stream << "\nrule=" << n.rule_index << " children=" << n.child_count
      << "\nspan=" << n.span.start_line << "," << n.span.start_column << "," << n.span.stop_line
      << "," << n.span.stop_column << "," << n.span.start_index << "," << n.span.stop_index
      << "\nparent=" << n.parent << "\npath=";
  for (const auto& h : n.path.list()) {
    out << h << " ";
  }
  out << "\norder=";
  for (const auto& h : n.children_order) {
    out << h << " ";
  }
  for (const auto* values : {&n.method_values, &n.attribute_values}) {
    out << "\nvalues=";
    for (const auto& [name, text] : *values) {
      out << name << ":" << text << " ";
    }
  }
  for (const auto* flags : {&n.method_is_vector, &n.method_is_terminal, &n.attribute_is_vector,
                            &n.attribute_is_terminal}) {
    out << "\nflags=";
    for (const auto& [name, flag] : *flags) {
      out << name << (flag ? "+" : "-");
    }
  }
  return out.str();
}

// The records of the tree as a direct reading of it gives them, in pre-order.
std::vector<ASTNode> reference_export(antlr4::tree::ParseTree* root, antlr4::CharStream& input) {
  std::vector<ASTNode> out;
  ASTBuilder readers;
  struct Item {
    antlr4::tree::ParseTree* node;
    std::vector<std::string> path;
  };
  std::vector<Item> stack{{root, {}}};
  while (!stack.empty()) {
    Item item = std::move(stack.back());
    stack.pop_back();
    antlr4::tree::ParseTree* node = item.node;
    ASTNode& n = out.emplace_back();
    n.hash = identity(node);
    n.class_name = class_of(node);
    item.path.push_back(n.hash);
    n.path = quelm::NodePath(item.path);
    n.value = node->getText();
    auto* rule = dynamic_cast<antlr4::ParserRuleContext*>(node);
    if (rule == nullptr) {
      if (auto* leaf = dynamic_cast<antlr4::tree::TerminalNode*>(node)) {
        antlr4::Token* token = leaf->getSymbol();
        n.span.start_line = static_cast<int>(token->getLine());
        n.span.start_column = static_cast<int>(token->getCharPositionInLine());
        n.span.start_index = static_cast<int>(token->getStartIndex());
        n.span.stop_line = n.span.start_line;
        n.span.stop_column = n.span.start_column + static_cast<int>(token->getText().size());
        n.span.stop_index = static_cast<int>(token->getStopIndex());
        n.rule_index = static_cast<int>(token->getType());
      }
      continue;
    }
    if (rule->getStart() != nullptr) {
      n.span.start_line = static_cast<int>(rule->getStart()->getLine());
      n.span.start_column = static_cast<int>(rule->getStart()->getCharPositionInLine());
      n.span.start_index = static_cast<int>(rule->getStart()->getStartIndex());
    }
    if (rule->getStop() != nullptr) {
      n.span.stop_line = static_cast<int>(rule->getStop()->getLine());
      n.span.stop_column = static_cast<int>(rule->getStop()->getCharPositionInLine());
      n.span.stop_index = static_cast<int>(rule->getStop()->getStopIndex());
    }
    if (rule->getStart() != nullptr && rule->getStop() != nullptr) {
      n.input_stream = input.getText(antlr4::misc::Interval(rule->getStart()->getStartIndex(),
                                                            rule->getStop()->getStopIndex()));
    }
    n.rule_index = static_cast<int>(rule->getRuleIndex());
    n.child_count = static_cast<int>(rule->children.size());
    if (rule->parent != nullptr) {
      n.parent = identity(rule->parent);
    }
    std::vector<std::string> order;
    for (auto* child : rule->children) {
      if (child != nullptr) {
        order.push_back(identity(child));
      }
    }
    n.children_order = std::move(order);
    const std::string cls = n.class_name;
    if (const auto it = quelm::attribute_names_by_context().find(cls);
        it != quelm::attribute_names_by_context().end()) {
      for (const auto& name : it->second) {
        readers.extractAttribute(rule, name, n);
      }
    }
    if (const auto it = quelm::method_names_by_context().find(cls);
        it != quelm::method_names_by_context().end()) {
      for (const auto& name : it->second) {
        readers.extractMethod(rule, name, n);
      }
    }
    for (auto it = rule->children.rbegin(); it != rule->children.rend(); ++it) {
      if (*it != nullptr) {
        stack.push_back({*it, item.path});
      }
    }
  }
  return out;
}

std::vector<std::string> described(std::span<const ASTNode> nodes) {
  std::vector<std::string> out;
  out.reserve(nodes.size());
  for (const auto& n : nodes) {
    out.push_back(describe(n));
  }
  return out;
}

// Parses `text` with the generated parser (with error recovery, errors unreported), exports it
// both ways and compares; the builder's records are compared once everything else is gone. The
// lexer makes its tokens with `factory` when one is given.
void expect_same_export(const std::string& text, bool expression = false,
                        antlr4::TokenFactory<antlr4::CommonToken>* factory = nullptr) {
  std::vector<std::string> expected;
  quelm::NodeRecords exported;
  {
    antlr4::ANTLRInputStream input(text);
    QuelmLexer lexer(&input);
    lexer.removeErrorListeners();
    if (factory != nullptr) {
      lexer.setTokenFactory(factory);
    }
    antlr4::CommonTokenStream tokens(&lexer);
    QuelmParser parser(&tokens);
    parser.removeErrorListeners();
    antlr4::tree::ParseTree* tree =
        expression ? static_cast<antlr4::tree::ParseTree*>(parser.expression())
                   : static_cast<antlr4::tree::ParseTree*>(parser.multiStatement());
    expected = described(reference_export(tree, input));
    ASTBuilder builder;
    builder.set_keep_nodes(false);
    builder.processNode(tree);
    exported = builder.nodes();
  }
  const std::vector<std::string> got = described(exported);
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i], expected[i]) << "record " << i;
  }
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::filesystem::path source_dir() {
  const char* dir = std::getenv("TV_SOURCE_DIR");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
}

TEST(ASTExportReference, SeedCorpusAndExamples) {
  const std::filesystem::path root = source_dir();
  ASSERT_FALSE(root.empty()) << "TV_SOURCE_DIR is not set";
  std::vector<std::filesystem::path> files;
  for (const char* dir : {"tests/fuzz/corpus/parse_actions", "tests/fuzz/corpus/request"}) {
    for (const auto& entry : std::filesystem::directory_iterator(root / dir)) {
      files.push_back(entry.path());
    }
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root / "examples")) {
    if (entry.path().extension() == ".quelm") {
      files.push_back(entry.path());
    }
  }
  ASSERT_GT(files.size(), 100u);
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    expect_same_export(read_file(file));
  }
}

// Forms whose records take the export's less common paths: tokens conjured or skipped by error
// recovery (texts of their own, error nodes), texts beyond ASCII (code points against bytes),
// labelled token members found and not found among the children, lists of members, empty rules,
// and the expression entry rule.
TEST(ASTExportReference, EdgeForms) {
  const char* const texts[] = {
      "",
      "   -- only a comment\n",
      "SELECT A FROM",
      "SELECT (A, FROM T WHERE",
      "SELECT CAST(A AS   ) FROM T",
      "SELECT   , B FROM T WHERE",
      "SELECT ) B",
      "DESCRIBE F1   ;   SHOW  ",
      "SELECT A€, \"ü\" := 'é€' -- c€\n FROM T /* ü */ WHERE B = '日本'",
      "CREATE OR REPLACE TEMPORARY FEATURE NS.F AS A + B * 2 FROM T",
      "CREATE FEATURES IF NOT EXISTS IN NS AS (SELECT A, B FROM T)",
      "SELECT EXTEND(X WITH F, G VIA K1, K2 BIND_TO E1, E2) FROM T ORDER BY A DESC NULLS LAST",
      "SELECT A := CASE X WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE NULL END, F(B, C) OVER (PARTITION "
      "BY K ORDER BY T) FROM T LIMIT 10 OFFSET 2",
      "SHOW MY FEATURES F, G LIKE 'A%' IN NS UP TO LEVEL 2 WHERE X > 1 ORDER BY Y LIMIT 5",
      "WITH W := 1 SELECT W, ARRAY[1, 2, 3][1], STRUCT(A := 1).A FROM T",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    expect_same_export(text);
  }
  for (const char* text : {"A + B * -C", "CASE WHEN A THEN B END", "F(", "1 +"}) {
    SCOPED_TRACE(text);
    expect_same_export(text, /*expression=*/true);
  }
}

// Tokens of a class of their own, which answer their place and text otherwise than their fields
// hold them: the export asks them through their getters, as it reads the runtime's own tokens
// from their fields.
TEST(ASTExportReference, TokensOfTheirOwnClass) {
  class MovedToken : public antlr4::CommonToken {
  public:
    using antlr4::CommonToken::CommonToken;
    size_t getLine() const override { return antlr4::CommonToken::getLine() + 10; }
    size_t getCharPositionInLine() const override {
      return antlr4::CommonToken::getCharPositionInLine() + 1;
    }
    size_t getStopIndex() const override { return antlr4::CommonToken::getStopIndex() + 1; }
    std::string getText() const override { return "<" + antlr4::CommonToken::getText() + ">"; }
  };
  class MovedTokens : public antlr4::CommonTokenFactory {
  public:
    std::unique_ptr<antlr4::CommonToken>
    create(std::pair<antlr4::TokenSource*, antlr4::CharStream*> source, size_t type,
           const std::string& text, size_t channel, size_t start, size_t stop, size_t line,
           size_t column) override {
      auto token = std::make_unique<MovedToken>(source, type, channel, start, stop);
      token->setLine(line);
      token->setCharPositionInLine(column);
      if (!text.empty()) {
        token->setText(text);
      }
      return token;
    }
  };
  MovedTokens factory;
  for (const char* text : {"SELECT A, B := F(C) FROM T WHERE D > 1", "SELECT 'x' -- c\n, Y"}) {
    SCOPED_TRACE(text);
    expect_same_export(text, /*expression=*/false, &factory);
  }
}

// (The plain export reads each node's text anew, so its time grows with the square of the depth:
// the deep forms here are deep enough to nest the export's stack, not more.)
TEST(ASTExportReference, LongAndDeepStatements) {
  std::string wide = "SELECT ";
  for (int i = 0; i < 400; ++i) {
    wide += (i ? ", F" : "F") + std::to_string(i) + " := COALESCE(" + std::to_string(i) + ", 0)";
  }
  std::string cases = "SELECT X := ";
  std::string coalesce = "SELECT X := ";
  for (int i = 0; i < 40; ++i) {
    cases += "CASE WHEN A > " + std::to_string(i) + " THEN " + std::to_string(i) + " ELSE ";
    coalesce += "COALESCE(";
  }
  cases += "0";
  coalesce += "A";
  for (int i = 0; i < 40; ++i) {
    cases += " END";
    coalesce += ", " + std::to_string(i) + ")";
  }
  std::string chain = "SELECT A";
  for (int i = 0; i < 200; ++i) {
    chain += " AND A";
  }
  std::string script;
  for (int i = 0; i < 200; ++i) {
    script += "SELECT A" + std::to_string(i) + ", B FROM T -- note " + std::to_string(i) + "\n;\n";
  }
  for (const std::string* text : {&wide, &cases, &coalesce, &chain, &script}) {
    SCOPED_TRACE(text->substr(0, 40));
    expect_same_export(*text);
  }
}

// The maps and child lists of exported records read shared blocks: a copy changed afterwards
// holds its own entries, and neither the other records nor the original see the change.
TEST(ASTExportReference, SharedEntriesAreCopiedOnChange) {
  ASTBuilder builder;
  const auto result = builder.parse("SELECT A, B FROM T; SELECT C FROM U", "multiStatement");
  ASSERT_TRUE(result.errors.empty());
  std::vector<const ASTNode*> with_values;
  for (const auto& n : result.nodes) {
    if (n.method_values.size() >= 2 && n.children_order.size() >= 2) {
      with_values.push_back(&n);
    }
  }
  ASSERT_GE(with_values.size(), 2u);
  const ASTNode& original = *with_values[0];
  const std::string before = describe(original);
  const std::string other = describe(*with_values[1]);
  ASTNode copy = original;
  const std::string first_name = copy.method_values.begin()->first.str();
  copy.method_values.insert_or_assign(first_name, quelm::SharedText("[\"changed\"]"));
  copy.method_values["zzz"] = "[]";
  copy.children_order.push_back("0xfeed");
  EXPECT_EQ(copy.method_values.at(first_name), "[\"changed\"]");
  EXPECT_EQ(copy.method_values.size(), original.method_values.size() + 1);
  EXPECT_EQ(copy.children_order.size(), original.children_order.size() + 1);
  EXPECT_EQ(copy.children_order.back(), "0xfeed");
  EXPECT_EQ(describe(original), before);
  EXPECT_EQ(describe(*with_values[1]), other);
}

// The maps and child lists of records borrow blocks that the list of records keeps: a list
// handed out of the builder, and a record copied out of a list, read the same after the builder,
// and for the copy the list as well, are gone; a list moved keeps its blocks with it.
TEST(ASTExportReference, RecordsOutliveTheirBuilderAndList) {
  const std::string text = "SELECT A, B := COALESCE(X, 1) FROM T WHERE Y > 2; SELECT C FROM U";
  std::vector<std::string> expected;
  quelm::NodeRecords moved;
  std::vector<ASTNode> copies;
  {
    ASTBuilder builder;
    builder.set_keep_nodes(false);
    auto result = builder.parse(text, "multiStatement");
    ASSERT_TRUE(result.errors.empty());
    expected = described(result.nodes);
    copies.assign(result.nodes.begin(), result.nodes.end());
    quelm::NodeRecords list = std::move(result.nodes);
    moved = std::move(list);
  }
  EXPECT_EQ(described(moved), expected);
  EXPECT_EQ(described(copies), expected);
  moved.clear();
  EXPECT_EQ(described(copies), expected);
}

} // namespace
