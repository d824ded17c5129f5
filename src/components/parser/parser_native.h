// The host side of the native parser: turns the flat node list of one native parse into a
// navigable tree of cheap views (`TreeNode`, `TerminalNode`, `ErrorNode`) that answer the calls of
// a parse-tree context, walks listeners over it, and runs the statement listener to give the
// parsed statements of a request, or its syntax error as a value.
//
// The views never copy what the node records hold: a view is a pointer to its record and to the
// tree that owns both. A tree keeps its records alive; every view of it lives as long as the tree.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <variant>
#include <vector>

#include "components/parser/antlr/models.h"
#include "components/parser/comment_extraction.h"
#include "components/parser/parser_contexts.h"
#include "datamodel/misc/models.h"
#include "libs/antlr/ast_records.h"
#include "shared/exceptions.h"
#include "value/value.h"

namespace tarnvale::parser {

using NativeNode = quelm::ASTNode;

// ---- module set-up ---------------------------------------------------------------------------

// Comment directives that never count as comments of the query.
inline constexpr const auto& _DIRECTIVE_KEYWORDS = kReadingDirectiveWords;

// Build date and time of the native parser ("Mon DD YYYY HH:MM:SS").
const std::string& native_parser_compiled();
// Writes the load line "Loading native antlr parser module compiled at <time> UTC" once per
// process; every entry of this module calls it.
void ensure_native_parser_loaded();

// ---- parse-result records --------------------------------------------------------------------

// One location for a diagnostic with a line, none for a diagnostic without one (line 0).
std::vector<datamodel::Location> _parse_error_to_location(const quelm::ParseError& error);
// {"code", "message", "line", "column", "start_index", "stop_index", "offending_symbol",
//  "expected_tokens", "rule_stack"}
value::Value _parse_error_to_dict(const quelm::ParseError& error);
// {"type", "text", "span": {six positions}, "channel"}
value::Value _hidden_token_to_dict(const quelm::HiddenToken& token);
bool _is_directive_comment(std::string_view comment_text);
// The comments among hidden tokens, directives left out: [{"type": "line"|"block", "text", "line",
// "column"}].
value::Value _extract_comment_tokens(const std::vector<quelm::HiddenToken>& hidden_tokens);

// ---- node views ------------------------------------------------------------------------------

// A position: line from 1, column from 0. No equality of its own (compare the fields).
struct Token {
  std::int64_t line = 0;
  std::int64_t column = 0;
};

class NativeTree;
class TreeNode;
class TerminalNode;
class ErrorNode;

class NodeView;

// The children of a node, in order: a range of views the tree holds, alive as long as the tree.
using ChildList = std::span<const NodeView* const>;

// What every node of a rebuilt tree answers. A leaf has no children.
class NodeView {
public:
  enum class Kind : std::uint8_t { RULE, TERMINAL, ERROR };

  NodeView(const NodeView&) = delete;
  NodeView& operator=(const NodeView&) = delete;

  Kind kind() const { return kind_; }
  bool is_rule() const { return kind_ == Kind::RULE; }
  bool is_terminal() const { return kind_ == Kind::TERMINAL; }
  bool is_error() const { return kind_ == Kind::ERROR; }
  const TreeNode* as_tree() const;
  const TerminalNode* as_terminal() const;
  const ErrorNode* as_error() const;

  const NativeNode& record() const { return *record_; }
  std::string_view text() const { return record_->value.view(); }
  std::string_view getText() const { return record_->value.view(); }
  const std::string& class_name() const { return record_->class_name; }
  const TreeNode* parentCtx() const;
  const ChildList& children() const;
  // Null outside 0 <= i < getChildCount(); a negative index never counts from the end.
  const NodeView* getChild(std::int64_t i) const;
  std::int64_t getChildCount() const;
  const NativeTree& tree() const { return *tree_; }

  // The handle the node operations and the listener state take.
  ParseNode parse_node() const { return ParseNode(record_); }
  // Where a listener store keeps the identity it gave this view.
  IssuedMemo& issued_memo() const { return issued_; }

protected:
  NodeView(Kind kind, const NativeNode* record, const NativeTree* tree)
      : record_(record), tree_(tree), kind_(kind) {}
  const NativeNode* record_;
  const NativeTree* tree_;
  Kind kind_;
  mutable IssuedMemo issued_;
};

using NodeList = std::vector<const TreeNode*>;

// A resolved reference: none, one view or a list of views.
struct NodeRef {
  enum class Kind : std::uint8_t { NONE, NODE, LIST };
  Kind kind = Kind::NONE;
  const TreeNode* node = nullptr;
  NodeList list;

  bool is_none() const { return kind == Kind::NONE; }
  // The single node, or the first of a list; null for none and an empty list.
  const TreeNode* first() const;
  bool operator==(const NodeRef&) const = default;
};

// The answer of a name looked up on a view: an accessor (called without arguments), a labelled
// member, or nothing. `is_list` and `nodes` give what the accessor returns or the member holds.
struct Lookup {
  enum class Kind : std::uint8_t { NONE, ACCESSOR, MEMBER };
  Kind kind = Kind::NONE;
  bool is_list = false;
  NodeList nodes; // a single answer holds at most one

  bool found() const { return kind != Kind::NONE; }
  // The answer as a value: a list, one node, or none.
  NodeRef value() const;
  const TreeNode* node() const { return nodes.empty() ? nullptr : nodes.front(); }
};

// The first node of a Lookup, with its kind and list flag, for a caller that needs no list.
struct FirstLookup {
  Lookup::Kind kind = Lookup::Kind::NONE;
  bool is_list = false;
  const TreeNode* node = nullptr;
};

// Value reached by `safe_get`.
struct PathValue {
  enum class Kind : std::uint8_t { NONE, NODE, LIST, ACCESSOR };
  Kind kind = Kind::NONE;
  const NodeView* node = nullptr; // NODE
  NodeList list;                  // LIST
  Lookup accessor;                // ACCESSOR: read and not called

  bool is_none() const { return kind == Kind::NONE; }
  static PathValue none() { return {}; }
  static PathValue of(const NodeView* n) {
    PathValue v;
    if (n) {
      v.kind = Kind::NODE;
      v.node = n;
    }
    return v;
  }
};

using ResolvedTable = std::vector<std::pair<std::string, NodeRef>>;

// A rule node: the view of one native record, resolving its children and members through the map
// of its tree.
class TreeNode : public NodeView {
public:
  TreeNode(const NativeNode* native_node, const NativeTree* tree)
      : NodeView(Kind::RULE, native_node, tree) {}

  const std::string& hash() const { return record_->hash; }
  // Identity strings from the root down to this node.
  const quelm::NodePath& path() const { return record_->path; }
  Token start() const { return {record_->span.start_line, record_->span.start_column}; }
  // Where the node's last token begins.
  Token stop() const { return {record_->span.stop_line, record_->span.stop_column}; }
  const std::vector<std::string>& leading_comments() const { return record_->leading_comments; }
  const std::vector<std::string>& trailing_comments() const { return record_->trailing_comments; }
  const quelm::SourceSpan& source_span() const { return record_->span; }
  std::int64_t getRuleIndex() const { return record_->rule_index; }
  // The source text from the node's first character to its last, as written.
  std::string_view getInputStream() const { return record_->input_stream.view(); }

  // A JSON array of identities gives the list of views the map holds; other JSON gives none; a
  // text that is not JSON is looked up as one identity.
  NodeRef _resolve_node_reference(std::string_view hash_or_hashes) const;
  // Accessor and member names, in ascending order, to the views they hold; built once.
  const ResolvedTable& method_values() const;
  const ResolvedTable& attribute_values() const;
  // Whether the accessor or member (a trailing "()" ignored) had a child in this parse.
  bool hasattr(std::string_view attr_expr) const;
  // The fallback lookup of a name: accessor first, then member, else nothing.
  Lookup lookup(std::string_view name) const;
  // lookup(name) with its first node alone, without building the list.
  FirstLookup lookup_first(std::string_view name) const;
  // Shorthands: the first view the name answers (null when none), and the list.
  const TreeNode* get(std::string_view name) const; // lookup(name).node(), without the list
  NodeList get_list(std::string_view name) const { return lookup(name).nodes; }
  // Follows the names from this view: "x()" calls accessor x, "x" reads member x (and
  // "parentCtx" the parent). The first name that reads none gives `default_value`.
  PathValue safe_get(std::initializer_list<std::string_view> attr_exprs,
                     const PathValue& default_value = PathValue::none()) const;
  PathValue safe_get(const std::vector<std::string>& attr_exprs,
                     const PathValue& default_value = PathValue::none()) const;

private:
  friend class NodeView;
  friend class NativeTree;
  // Links the children on first use (children() answers them after).
  const ChildList& build_children() const;
  // The view of an identity, looked for among the node's children first.
  const TreeNode* find_near(std::string_view hash) const;
  // find_near for the identities of one list, read in turn: the linked children are searched from
  // the one after the previous find (`cursor`), so that a list given in child order resolves in
  // one pass over them rather than one pass per element.
  const TreeNode* find_near(std::string_view hash, std::size_t& cursor) const;
  // The text the name holds as an accessor, else as a member (its kind in `kind`); null when
  // neither.
  const quelm::SharedText* text_of(std::string_view name, Lookup::Kind& kind) const;
  // Whether a name of this kind answers a list (and whether it is a vector at all).
  bool answers_list(std::string_view name, Lookup::Kind kind, bool& is_vector) const;
  // A tree has a view per node and most views are never asked for their members: those tables
  // live apart, made on the first question.
  struct Resolved {
    std::optional<ResolvedTable> methods;
    std::optional<ResolvedTable> attrs;
  };
  Resolved& resolved() const;
  // Null until built; then `children_` reads the tree's array of linked children, or
  // `own_children_` for a node linked by identity.
  mutable bool children_built_ = false;
  mutable ChildList children_;
  mutable std::unique_ptr<std::vector<const NodeView*>> own_children_;
  mutable const TreeNode* parent_ = nullptr;
  // Where the tree's links hold this node's children (NO_LINKS: found by identity instead).
  static constexpr std::uint32_t NO_LINKS = UINT32_MAX;
  std::uint32_t first_link_ = NO_LINKS;
  mutable std::unique_ptr<Resolved> resolved_;
};

// A token leaf.
class TerminalNode : public NodeView {
public:
  TerminalNode(const NativeNode* record, const NativeTree* tree, const TreeNode* parent)
      : NodeView(Kind::TERMINAL, record, tree), parent_(parent) {}
  // Where the token begins.
  Token symbol() const { return {record_->span.start_line, record_->span.start_column}; }
  const std::vector<std::string>& leading_comments() const { return record_->leading_comments; }
  const std::vector<std::string>& trailing_comments() const { return record_->trailing_comments; }

private:
  friend class NodeView;
  const TreeNode* parent_;
};

// Represents an ANTLR ErrorNode produced during error recovery.
class ErrorNode : public NodeView {
public:
  ErrorNode(const NativeNode* record, const NativeTree* tree, const TreeNode* parent)
      : NodeView(Kind::ERROR, record, tree), parent_(parent) {}

private:
  friend class NodeView;
  const TreeNode* parent_;
};

// Every node asks these of its children as a walk passes: answered in place.
inline const TreeNode* NodeView::as_tree() const {
  return is_rule() ? static_cast<const TreeNode*>(this) : nullptr;
}
inline const TerminalNode* NodeView::as_terminal() const {
  return is_terminal() ? static_cast<const TerminalNode*>(this) : nullptr;
}
inline const ErrorNode* NodeView::as_error() const {
  return is_error() ? static_cast<const ErrorNode*>(this) : nullptr;
}
inline const ChildList& NodeView::children() const {
  static constexpr ChildList kNone;
  if (!is_rule())
    return kNone;
  const auto* self = static_cast<const TreeNode*>(this);
  return self->children_built_ ? self->children_ : self->build_children();
}

// A fixed number of views made in place, in one block that never moves (a view is pointed to and
// never copied); a parse's block is as large as its list of records, so it is mapped apart as
// that list is.
template <typename View> class ViewBlock {
public:
  ViewBlock() = default;
  ViewBlock(const ViewBlock&) = delete;
  ViewBlock& operator=(const ViewBlock&) = delete;
  ~ViewBlock() {
    for (std::size_t i = size_; i > 0; --i)
      data_[i - 1].~View();
    if (data_)
      quelm::give_block(data_, capacity_ * sizeof(View));
  }
  // Room for `count` views; the block must be empty.
  void reserve(std::size_t count) {
    if (count == 0)
      return;
    data_ = static_cast<View*>(quelm::take_block(count * sizeof(View)));
    capacity_ = count;
  }
  // Makes the next view in place; there must be room for it.
  template <typename... Args> View& emplace_back(Args&&... args) {
    View* at = ::new (static_cast<void*>(data_ + size_)) View(std::forward<Args>(args)...);
    ++size_;
    return *at;
  }
  View* begin() { return data_; }
  View* end() { return data_ + size_; }
  const View* begin() const { return data_; }
  const View* end() const { return data_ + size_; }
  View& operator[](std::size_t i) { return data_[i]; }
  const View& operator[](std::size_t i) const { return data_[i]; }
  std::size_t size() const { return size_; }

private:
  View* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// The views of one parse, sharing one map from identity to rule view. Built in two linear passes
// over the records; children, members and parents are resolved on first use. Not thread-safe:
// a tree is read by the parse that built it.
class NativeTree {
public:
  explicit NativeTree(std::shared_ptr<const quelm::NodeRecords> records);
  NativeTree(const NativeTree&) = delete;
  NativeTree& operator=(const NativeTree&) = delete;

  // The first record without a parent, or null when there is none.
  const TreeNode* root() const { return root_; }
  // The view of an identity (the last record with it), or null.
  const TreeNode* find(std::string_view hash) const;
  std::size_t size() const { return size_; }
  const quelm::NodeRecords& records() const { return *records_; }

private:
  friend class TreeNode;
  // The slot of `hash` in `slots_`: the view with that identity, or the empty slot where it goes.
  std::size_t slot_of(std::string_view hash) const;
  // Links every node to its children and parent by position when the records read as the export
  // writes them: identities unique, each node followed by its children's subtrees in the order it
  // lists them. Other records keep being linked by identity, on first use.
  void link_by_position();
  std::shared_ptr<const quelm::NodeRecords> records_;
  ViewBlock<TreeNode> nodes_;
  // Identity to view, open addressing: a slot holds its view and, for an identity of up to
  // KEY_ROOM bytes (an address's), the identity itself, so that a lookup reads the slot alone
  // rather than the view and the record behind every slot it probes. A longer identity is read
  // from the view.
  static constexpr std::size_t KEY_ROOM = 22;
  struct Slot {
    const TreeNode* node = nullptr;
    std::uint8_t size = 0; // KEY_ROOM + 1: the identity is longer than `key` holds
    char key[KEY_ROOM + 1] = {};
    bool holds(std::string_view hash) const;
  };
  template <typename T> using Array = std::vector<T, quelm::MappedAllocator<T>>;
  // Fills `slots_` from every view; `identities_` counts the identities.
  void index() const;
  // The number of distinct identities among the records.
  std::size_t count_identities() const;
  mutable Array<Slot> slots_;
  mutable bool indexed_ = false;
  mutable std::size_t identities_ = 0;
  // The record index of every listed child, each node's children together, in the order listed.
  Array<std::uint32_t> links_;
  // What the view of each linked record is.
  enum class LinkedKind : std::uint8_t { RULE, TERMINAL, ERROR };
  Array<LinkedKind> kinds_;
  // The views of the linked children, where `links_` holds their records; made on first use.
  mutable Array<const NodeView*> child_views_;
  std::size_t size_ = 0;
  const TreeNode* root_ = nullptr;
  mutable std::deque<TerminalNode> terminals_;
  mutable std::deque<ErrorNode> errors_;
};

// Builds the tree of a node list; the result's root() is null when no record qualifies.
std::shared_ptr<const NativeTree> build_tree(std::shared_ptr<const quelm::NodeRecords> nodes);
// A parse's list of records; a template so that a braced list of records takes the overload below.
template <typename Records>
requires std::same_as<Records, quelm::NodeRecords> std::shared_ptr<const NativeTree>
build_tree(Records nodes) {
  return build_tree(std::make_shared<const quelm::NodeRecords>(std::move(nodes)));
}
// Records made elsewhere (a test's, a binding's) are moved into a list of the parse's kind.
std::shared_ptr<const NativeTree> build_tree(std::vector<NativeNode> nodes);

// ---- walking ---------------------------------------------------------------------------------

// What the walker drives: the generic hooks, and per-class callbacks found by class name in a
// table the listener class builds once.
class NativeWalkListener {
public:
  using RuleCallback = std::function<void(NativeWalkListener&, const TreeNode&)>;
  struct RuleCallbacks {
    RuleCallback enter; // empty: none
    RuleCallback exit;
  };

  virtual ~NativeWalkListener() = default;
  virtual void enterEveryRule(const TreeNode& ctx) = 0;
  virtual void exitEveryRule(const TreeNode& ctx) = 0;
  virtual void visitTerminal(const TerminalNode& node) = 0;
  // Never called by the walker: error nodes are passed over.
  virtual void visitErrorNode(const ErrorNode&) {}
  // The callbacks of a class name (without "Context"), or null.
  virtual const RuleCallbacks* rule_callbacks(std::string_view class_name) const {
    (void)class_name;
    return nullptr;
  }
};

// Depth first, left to right: for a rule node enterEveryRule, its enter callback, the children,
// its exit callback, exitEveryRule; visitTerminal for a token; nothing for an error node. An
// exception from the listener ends the walk at once. Keeps its own stack, so the depth of a tree
// never exhausts the call stack.
class ParseTreeWalkerNative {
public:
  void walk(NativeWalkListener& listener, const TreeNode& root_node) const;
  void walk(NativeWalkListener& listener, const NodeView& root_node) const;
};

// ---- parse driver and entry ------------------------------------------------------------------

// (statement records, trace text)
std::pair<value::Value, std::string> build_actions(bool debug_mode, const TreeNode& tree,
                                                   bool user_wrote_bind_sql = false);

struct ParseQueryResult {
  value::Value actions;             // list of action dicts
  std::string logs;                 // the parse trace in debug mode, else empty
  value::Value comment_attachments; // {"attached_comments", "unrecognized_comments"}
};

// Cleans the text, parses it from "multiStatement", records the parse's debug outputs, rebuilds
// the tree and runs the statement listener. UserException "SYNTAX-ERROR" when the parser reports
// errors, "PARSE-ERROR" when the node list has no root.
ParseQueryResult parse_query(std::string_view query, bool debug_mode = false,
                             bool user_wrote_bind_sql = false);

// The preview of a cleaned text in messages: stripped, line feeds as blanks, at most 200
// characters and "...".
std::string query_preview(std::string_view cleaned);

// The parse of a request: the actions, or the user error that the parse raised. Errors that are
// not the query's propagate.
class ParseActionsResult {
public:
  static ParseActionsResult success(AntlrActions actions);
  static ParseActionsResult failure(shared::UserException error);

  bool is_success() const { return actions_.has_value(); }
  bool is_failure() const { return !is_success(); }
  // value::ValueError when the result is the other variant.
  const AntlrActions& unwrap() const;
  const shared::UserException& failure_error() const;

private:
  std::optional<AntlrActions> actions_;
  std::optional<shared::UserException> error_;
};

ParseActionsResult parse_actions(std::string_view query, const ParserOpts& opts);

} // namespace tarnvale::parser
