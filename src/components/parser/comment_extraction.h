// Comment extraction: reads the node list and hidden tokens of a native parse, groups the comments
// into runs, anchors each run to the parse node it describes (leading or trailing) and returns the
// attachment plan that travels with the parsed statements.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/antlr/ast_records.h"
#include "value/value.h"

namespace tarnvale::parser {

// "(pos: 3,4 to 3,19), (idx: 42 to 57)"
std::string dense_span(std::int64_t start_line, std::int64_t start_column, std::int64_t stop_line,
                       std::int64_t stop_column, std::int64_t start_index, std::int64_t stop_index);

struct CommentSourceSpan {
  std::int64_t start_line = 0;
  std::int64_t start_column = 0;
  std::int64_t stop_line = 0;
  std::int64_t stop_column = 0;
  std::int64_t start_index = -1;
  std::int64_t stop_index = -1;

  std::string dense() const;
  bool operator==(const CommentSourceSpan&) const = default;
};

// One token of the flat stream: a terminal of the parse tree or a comment.
struct ParseToken {
  std::string type;
  std::string value;
  std::int64_t start_line = 0;
  std::int64_t start_column = 0;
  std::int64_t stop_line = 0;
  std::int64_t stop_column = 0;
  std::int64_t start_index = -1;
  std::int64_t stop_index = -1;
  std::optional<std::string> hash;
  std::optional<std::string> node_class;

  CommentSourceSpan span() const;
  // {"type", "value", "span"[, "hash"][, "node_class"]}
  value::Value to_dict() const;
  bool operator==(const ParseToken&) const = default;
};

// A parse node to which a comment can be attached.
struct NodeAnchor {
  std::string hash;
  std::string class_name;
  std::string type;
  std::string value;
  std::int64_t start_line = 0;
  std::int64_t start_column = 0;
  std::int64_t stop_line = 0;
  std::int64_t stop_column = 0;
  std::int64_t start_index = -1;
  std::int64_t stop_index = -1;

  // {"hash", "class_name", "type", "value", "span"}
  value::Value to_dict() const;
  bool operator==(const NodeAnchor&) const = default;
};

struct NodeAnchorHash {
  std::size_t operator()(const NodeAnchor& a) const;
};

// The anchors of some classes, by their positions among all the anchors (in order), with a
// table that tells the first of them with the furthest stop in any run of them.
struct FurthestStops {
  const std::set<std::string>* class_names = nullptr;
  std::vector<std::uint32_t> positions;
  // levels[j][i]: among positions[i] to positions[i + 2^j - 1], the index of the first with the
  // furthest stop.
  std::vector<std::vector<std::uint32_t>> levels;

  static FurthestStops of(const std::vector<NodeAnchor>& anchors,
                          const std::set<std::string>& class_names);
  // The index in `positions` of the first of positions[lo] to positions[hi - 1] (lo < hi) with
  // the furthest stop.
  std::size_t furthest(std::size_t lo, std::size_t hi,
                       const std::vector<NodeAnchor>& anchors) const;
};

// The lookups of one extraction; `by_hash` points into the node list it was built from.
struct NodeIndex {
  std::unordered_map<std::string, const quelm::ASTNode*> by_hash;
  std::vector<NodeAnchor> anchors; // position order
  std::unordered_map<std::int64_t, NodeAnchor> terminal_by_start_index;
  // The (start, stop) offsets of each node but a terminal, and their stops, in order.
  std::vector<std::pair<std::int64_t, std::int64_t>> rule_spans;
  std::vector<std::int64_t> rule_stops;
  // The anchors that hold a nested query (a clause inside one is not the statement's), by start,
  // with the furthest stop of each and those before it; filled by build_node_index.
  bool nested_ready = false;
  std::vector<std::int64_t> nested_starts;
  std::vector<std::int64_t> nested_max_stops;
  // For the select items' classes: which item before a point reaches furthest.
  std::vector<FurthestStops> furthest_stops;
  // Whether the anchors' lines never fall as their starts rise (as in any parsed text).
  bool lines_follow_starts = false;
  // The (start, stop) offsets of the entries of CONST blocks, which are no anchors.
  std::vector<std::pair<std::int64_t, std::int64_t>> constant_spans;
};

// A clause keyword and the offsets it governs, stop excluded.
struct ClauseWindow {
  std::optional<ParseToken> clause_token;
  std::int64_t clause_start = -1;
  std::int64_t clause_stop = 0;
};
inline constexpr std::int64_t OPEN_CLAUSE_STOP = std::int64_t{1} << 60;

using CommentRun = std::pair<std::size_t, std::vector<ParseToken>>;

// Entry points.
value::Value extract_comment_attachments(std::span<const quelm::ASTNode> native_nodes,
                                         const std::vector<quelm::HiddenToken>& hidden_tokens);
value::Value extract_comment_tokens(std::span<const quelm::ASTNode> native_nodes,
                                    const std::vector<quelm::HiddenToken>& hidden_tokens);

// The words of the comments that switch how a request reads: non-strict mode, or the language
// of the text.
inline constexpr std::array<std::string_view, 3> kReadingDirectiveWords = {"NON-STRICT", "SQL",
                                                                           "QUELM"};

// Whether a comment, written with its markers, switches how the request reads: its whole body,
// trimmed, is one of kReadingDirectiveWords in any case. A block comment does wherever it stands;
// a line comment only when `opens_text` says nothing but white space stands before it, since the
// reading looks for line directives there only. `opens_text` is asked only for a line comment
// holding a directive word. A comment that merely starts with such a word is documentation.
bool is_reading_directive(std::string_view comment, const std::function<bool()>& opens_text);
// The same on a hidden token of a parse, `hidden` being all of them in order.
bool switches_reading(const quelm::HiddenToken& token,
                      const std::vector<quelm::HiddenToken>& hidden);

// The steps, in the order they run.
std::optional<std::string> hidden_comment_type(std::string_view text);
bool is_directive_comment(std::string_view comment_text);
std::string structural_token_type(std::int64_t lexer_type);

std::optional<std::string> first_method_child_hash(const quelm::ASTNode& node,
                                                   const std::string& method_name);
std::string anchor_type_for_node(const quelm::ASTNode& node);
std::optional<NodeAnchor> anchor_from_node(const quelm::ASTNode& node, const NodeIndex& index);
NodeIndex build_node_index(std::span<const quelm::ASTNode> native_nodes);

std::vector<ParseToken> build_parse_token_stream(std::span<const quelm::ASTNode> native_nodes,
                                                 const std::vector<quelm::HiddenToken>& hidden);
bool is_comment(const ParseToken& token);
// The comments between a defined name and its ":=" moved to the end of the definition, before
// the comments that follow it there: they are read, kept and written as comments after the
// definition. A line comment with others after it takes block form. Of a CONST entry, those on
// the line of the CONST keyword before its name go the same way, first.
std::vector<ParseToken> move_name_comments_to_definition_end(std::vector<ParseToken> tokens,
                                                             const NodeIndex& index);
std::optional<ParseToken> prev_non_comment(const std::vector<ParseToken>& tokens,
                                           std::int64_t before);
std::optional<ParseToken> next_non_comment(const std::vector<ParseToken>& tokens, std::size_t at);
bool is_trailing(const std::vector<ParseToken>& tokens, std::size_t index);
bool is_nested_clause_token(const ParseToken& token, const NodeIndex& index);
ClauseWindow clause_window(const std::vector<ParseToken>& tokens, std::size_t comment_index,
                           const NodeIndex& index);
std::optional<NodeAnchor> enclosing_element(std::int64_t point_index, const NodeIndex& index);
std::optional<NodeAnchor> preceding_anchor_before_comma(const ParseToken& comma,
                                                        std::int64_t clause_start,
                                                        std::int64_t clause_stop,
                                                        const NodeIndex& index,
                                                        const std::set<std::string>& class_names);
int anchor_class_priority(const std::string& class_name);

std::vector<CommentRun> collect_comment_runs(const std::vector<ParseToken>& tokens);
value::Value comment_payload(const std::vector<ParseToken>& tokens);
NodeAnchor anchor_from_token(const ParseToken& token, const NodeIndex& index);
std::pair<std::int64_t, std::int64_t> comment_content_lines(const CommentSourceSpan& span);

std::optional<std::string> anchor_relation(std::int64_t comment_start_index,
                                           std::int64_t comment_stop_index,
                                           std::int64_t comment_first_line,
                                           std::int64_t comment_last_line,
                                           const NodeAnchor& anchor);
std::int64_t relation_distance(const std::string& relation, const CommentSourceSpan& span,
                               const NodeAnchor& anchor);
std::optional<NodeAnchor> leading_target(const CommentSourceSpan& comment_span,
                                         std::int64_t clause_start, std::int64_t clause_stop,
                                         const std::optional<ParseToken>& clause_token,
                                         const NodeIndex& index);
std::optional<NodeAnchor> leading_for_binding_target(const CommentSourceSpan& comment_span,
                                                     std::int64_t clause_start,
                                                     std::int64_t clause_stop,
                                                     const NodeIndex& index);

std::optional<NodeAnchor> resolve_comment_anchor(const std::vector<ParseToken>& tokens,
                                                 std::size_t comment_index,
                                                 const CommentSourceSpan& comment_span,
                                                 const NodeIndex& index);
using AnchorCandidate = std::tuple<std::int64_t, std::string, NodeAnchor>;
std::vector<AnchorCandidate>
dedupe_anchor_candidates(const std::vector<AnchorCandidate>& candidates);
value::Value possible_anchors(const CommentSourceSpan& span, const NodeIndex& index,
                              std::size_t limit = 8);
CommentSourceSpan comment_span(const std::vector<ParseToken>& tokens);

// Matching plan positions against recorded features (index spans, both ends included).
using IndexSpan = std::pair<std::int64_t, std::int64_t>;
std::optional<IndexSpan> parse_dense_span_indices(std::string_view span);
// value::TypeError when the feature is not a dict.
std::optional<IndexSpan> antlr_span(const value::Value& antlr_feature);
bool spans_overlap(const IndexSpan& left, const IndexSpan& right);
bool span_contains(const IndexSpan& outer, std::int64_t index);
std::optional<value::Value> find_widest_expression_for_anchor_span(const IndexSpan& anchor_span,
                                                                   const value::Value& features);
std::optional<value::Value> find_innermost_feature_at(std::int64_t point_index,
                                                      const value::Value& features);
// The least start of a feature's span at or after `from`, when a FeatureSpanIndexScope for
// `features` (the same list object) lives; std::nullopt when none starts there or no such scope
// lives (`spans_indexed` tells which).
bool spans_indexed(const value::Value& features);
std::optional<std::int64_t> first_span_start_from(std::int64_t from, const value::Value& features);
std::string normalize_comment_text(std::string_view text);

// While one lives, the two finders above answer for `features` (the same list object) from an
// index of the features' spans built once, in logarithmic time for the nested spans a parse
// records, rather than reading every feature per question. The answers are the same.
class FeatureSpanIndexScope {
public:
  explicit FeatureSpanIndexScope(const value::Value& features);
  ~FeatureSpanIndexScope();
  FeatureSpanIndexScope(const FeatureSpanIndexScope&) = delete;
  FeatureSpanIndexScope& operator=(const FeatureSpanIndexScope&) = delete;
  struct Index;

private:
  std::unique_ptr<Index> index_;
  const Index* previous_;
};

// ---- applying a plan to the recorded features (comment_attachment.cpp) ----

// Anchor classes of comments that trail a feature as a whole.
extern const std::set<std::string> FEATURE_LEVEL_TRAILING_ANCHORS;
// The anchor class of a trailing comment written after the closing parenthesis of its call.
inline constexpr const char* CALL_CLOSE_ANCHOR = "CallClose";
// The anchor class of a trailing comment written between an aggregate's arguments (or its FILTER)
// and its GROUP BY keys.
inline constexpr const char* AGGREGATE_HEAD_ANCHOR = "AggregateHead";
// The anchor class of a trailing comment written after the DISTINCT that opens an aggregate's
// arguments.
inline constexpr const char* AGGREGATE_DISTINCT_ANCHOR = "AggregateDistinct";
// The anchor class of a trailing comment written between a window call's arguments (or its
// FILTER or WITHIN) and its OVER.
inline constexpr const char* WINDOW_HEAD_ANCHOR = "WindowHead";
// The anchor classes of a trailing comment written after the parenthesis that opens a window
// call's OVER, or its FILTER.
inline constexpr const char* WINDOW_OVER_OPEN_ANCHOR = "WindowOverOpen";
inline constexpr const char* WINDOW_FILTER_OPEN_ANCHOR = "WindowFilterOpen";
// The anchor class of a trailing comment written after a word of a window call's frame (ROWS,
// BETWEEN, PRECEDING, AND, CURRENT ROW, ...).
inline constexpr const char* WINDOW_FRAME_ANCHOR = "WindowFrame";
// The anchor class of a trailing comment written beside the n-th name of a MACRO's USING list or
// a VARIANT's REPLACING list: this prefix and n.
inline constexpr std::string_view LISTED_NAME_ANCHOR = "ListedName:";
inline constexpr std::string_view UNRECOGNIZED_PREFIX = "[UNRECOGNIZED]";

// Writes "leading_comments", "trailing_comments" and "trailing_comment_anchors" into the recorded
// features (a list of dicts, changed in place) and returns the comments no feature took, each as
// "[UNRECOGNIZED]" + its text.
std::vector<std::string> apply_comment_attachments(const value::Value& antlr_features,
                                                   const value::Value& attachments);
// A comment is added to a list once: while a plan is applied, told by `place` (what tells one
// comment of the text from another, such as its entry of the plan) when given; else by its text.
void append_comment(const value::Value& target, const std::string& attachment,
                    const std::string& comment_text,
                    const std::optional<std::string>& anchor_class = std::nullopt,
                    const std::optional<std::string>& place = std::nullopt);

// The resolvers from an anchor mapping to the recorded feature that carries its comment.
using FeatureRef = std::optional<value::Value>;
FeatureRef resolve_attachment_target(const value::Value& anchor, const std::string& attachment,
                                     const value::Value& antlr_features);
FeatureRef find_select_single_target(const value::Value& anchor, const value::Value& features);
FeatureRef find_for_table_binding_target(const value::Value& anchor, const value::Value& features);
FeatureRef find_definition_target(const value::Value& anchor, const value::Value& features);
std::optional<std::string> resolve_antlr_param_name(const std::string& param_id,
                                                    const value::Value& features);
FeatureRef find_terminal_attachment_target(const value::Value& anchor,
                                           const value::Value& features);
// value::IndexError for an empty list.
value::Value narrowest_antlr_feature_at(const std::vector<value::Value>& candidates,
                                        std::optional<std::int64_t> anchor_point);
std::optional<std::int64_t> parse_anchor_start_line(const value::Value& anchor);
FeatureRef find_calling_feature_for_point(
    std::int64_t point_index, const value::Value& features,
    const std::optional<std::string>& exclude_feature_name = std::nullopt);
std::pair<FeatureRef, std::optional<std::string>>
interior_comma_leaf_target(const value::Value& anchor, const value::Value& entry,
                           const value::Value& features);
value::Value definition_expression_target(const value::Value& target, const value::Value& features);

} // namespace tarnvale::parser
