// The native syntax-tree builder: parses a Quelm text from an entry rule and exports the parse
// tree as a flat pre-order list of ASTNode records with spans, member maps, hidden tokens,
// comments, errors and warnings. The engine calls it directly; the `native_syntax` Python module
// wraps it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "antlr4-runtime.h"
#include "ast_records.h"

namespace quelm {

class ASTBuilder {
public:
  struct ParseResult {
    NodeRecords nodes;
    std::vector<ParseError> warnings;
    std::vector<ParseError> errors;
    std::vector<HiddenToken> hidden_tokens;
    std::string trace_output;
  };

  // Parses `input` (UTF-8) from "singleStatement", "multiStatement" or "expression". Faults of the
  // text come back as records: syntax errors ("SYNTAX_ERROR"), an entry rule ended by an exception
  // or an unknown rule name ("PARSE_EXCEPTION"), prediction reports as warnings. With `trace` the
  // runtime's rule trace (written to standard output, captured meanwhile) and a timing breakdown
  // come back in trace_output. Without `error_recovery` the first syntax error ends the parse.
  // Parses from several threads run side by side; one builder serves one parse at a time.
  ParseResult parse(const std::string& input, const std::string& rule = "singleStatement",
                    bool trace = false, bool error_recovery = true);

  // Appends the records of the node's whole subtree to the node list, in pre-order. Throws
  // TreeTooDeep, before any record is made, when the subtree is deeper than MAX_TREE_DEPTH
  // (quelm_parse.h).
  void processNode(antlr4::tree::ParseTree* node);
  // "0x" followed by the node's address in lowercase hexadecimal.
  static std::string getNodeHash(const antlr4::tree::ParseTree* node);
  // getNodeHash(node) appended to `out`.
  static void appendNodeHash(const antlr4::tree::ParseTree* node, std::string& out);
  // "Terminal", "Error", or the context class name without namespace and "Context".
  static std::string getClassName(const antlr4::tree::ParseTree* node);
  // Child readers: record one labelled member / one argument-less accessor of a rule node under
  // `name`. A null node, or a class or name without a reader, writes nothing.
  void extractAttribute(antlr4::ParserRuleContext* node, const std::string& name, ASTNode& out);
  void extractMethod(antlr4::ParserRuleContext* node, const std::string& name, ASTNode& out);
  // Ties the comments among `hidden_tokens` to the records of the node list.
  void attachComments(const std::vector<HiddenToken>& hidden_tokens);

  // Without prediction reports a parse first predicts without the outer context (SLL) and takes
  // full-context prediction only for a text that fails there: the same nodes and errors at a
  // fraction of the cost, but none of the runtime's "FULL_CONTEXT", "AMBIGUITY" or
  // "CONTEXT_SENSITIVITY" reports for a text the first stage accepts. A traced parse and the
  // expression rule always predict in full context. Reports are kept unless turned off.
  void set_prediction_reports(bool keep) { prediction_reports_ = keep; }

  // A caller that reads only the result hands the node list over to it instead of keeping a copy
  // here: on a long statement the list is the largest record a parse makes.
  void set_keep_nodes(bool keep) { keep_nodes_ = keep; }

  // Called once the tree is parsed and then as its records are made, every few thousand nodes:
  // a caller that bounds what a parse may hold throws from it to stop the parse there (the
  // exception goes to the caller of `parse`). None by default.
  void set_progress_check(std::function<void()> check) { progress_check_ = std::move(check); }

  // The node list of the last parse (what its result's `nodes` copied); empty when the builder
  // keeps no nodes.
  const NodeRecords& nodes() const { return nodes_; }
  void clear();

  struct TreeTooDeep {
    // The first node in pre-order beyond the depth.
    antlr4::tree::ParseTree* node = nullptr;
  };

private:
  ParseResult parse_here(const std::string& input, const std::string& rule, bool trace,
                         bool error_recovery);
  std::vector<std::string> path_;
  NodeRecords nodes_;
  std::vector<ParseError> warnings_;
  std::vector<ParseError> errors_;
  std::string trace_;
  bool prediction_reports_ = true;
  bool keep_nodes_ = true;
  std::function<void()> progress_check_;
};

// The span of a hidden token: the start from the token, the stop one past its last byte, counting
// line breaks (CR LF, CR, LF) in its text.
SourceSpan hidden_token_span(std::int32_t line, std::int32_t column, std::int32_t start_index,
                             std::int32_t stop_index, const std::string& text);

} // namespace quelm
