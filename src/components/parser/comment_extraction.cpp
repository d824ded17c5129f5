#include "components/parser/comment_extraction.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "QuelmLexer.h"
#include "shared/query_mode.h"
#include "value/unicode.h"

namespace tarnvale::parser {

namespace {

const std::set<std::string> kCommentTypes = {"BLOCK_COMMENT", "LINE_COMMENT", "SECTION_COMMENT"};

const std::map<std::int64_t, std::string>& structural_lexer_types() {
  static const std::map<std::int64_t, std::string> table = {
      {QuelmLexer::ASSIGNMENT, "ASSIGNMENT"},
      {QuelmLexer::COMMA, "COMMA"},
      {QuelmLexer::SEMICOLON, "SEMICOLON"},
      {QuelmLexer::SELECT, "SELECT"},
      {QuelmLexer::WITH, "WITH"},
      // The other spellings of the list clauses' keywords: the same clauses.
      {QuelmLexer::RETURN, "SELECT"},
      {QuelmLexer::DEFINE, "WITH"},
      {QuelmLexer::FOR, "FOR"},
      {QuelmLexer::WHERE, "WHERE"},
      // The other spelling of the condition's keyword (a RECURSE body's): the same clause.
      {QuelmLexer::WHILE_KW, "WHERE"},
      {QuelmLexer::ORDER, "ORDER_BY"},
      {QuelmLexer::LIMIT, "LIMIT"},
      {QuelmLexer::OFFSET, "OFFSET"},
  };
  return table;
}

const std::set<std::string> kSelectSingleClassNames = {"SelectSingleExpr", "SelectSingleAssign"};
const std::set<std::string> kSelectSingleTableClassNames = {"SelectSingleTableAs",
                                                            "SelectSingleTableAssign"};
const std::set<std::string> kAnchorableClassNames = {"Terminal",
                                                     "SelectSingleExpr",
                                                     "SelectSingleAssign",
                                                     "SelectSingleTableAs",
                                                     "SelectSingleTableAssign",
                                                     "Expression",
                                                     "ComparisonChained",
                                                     "ComparisonBinary",
                                                     "FeatureIdentifierDefault",
                                                     "SelectList",
                                                     "WithList",
                                                     "ForClause"};
const std::set<std::string> kClauseTypes = {"WITH",     "SELECT", "FOR",   "WHERE",
                                            "ORDER_BY", "LIMIT",  "OFFSET"};
const std::set<std::string> kNestedClauseEnclosureClasses = {
    "SelectSingleExpr", "SelectSingleAssign", "SelectSingleTableAs", "SelectSingleTableAssign",
    "Expression"};
const std::set<std::string> kElementClasses = {
    "SelectSingleExpr", "SelectSingleAssign", "SelectSingleTableAs", "SelectSingleTableAssign",
    "Expression",       "ComparisonChained",  "ComparisonBinary",    "ForClause"};
const std::set<std::string> kTrailingOnlyClauseTypes = {"WHERE", "ORDER_BY", "LIMIT", "OFFSET"};
const std::set<std::string> kListClauseTypes = {"WITH", "SELECT", "FOR"};
const std::set<std::string> kAtomicGrammarFunctions = {"FEATURE_LITERAL",
                                                       "FIELD_LITERAL",
                                                       "OTHER_LITERAL",
                                                       "FEATURE_IDENTIFIER",
                                                       "FEATURE_OR_FIELD_IDENTIFIER",
                                                       "OTHER_IDENTIFIER"};

const std::set<std::string> kInfixOperators = {"+", "-",  "*",  "/", "%",  "^",  "**", "||",  ">",
                                               "<", ">=", "<=", "=", "==", "<>", "!=", "AND", "OR"};

std::string lstrip(std::string_view s) {
  const std::vector<char32_t> cps = value::decode_utf8(s);
  std::size_t i = 0;
  while (i < cps.size() && value::py_isspace(cps[i]))
    ++i;
  return value::encode_utf8(std::u32string(cps.begin() + static_cast<long>(i), cps.end()));
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix);
}

// A comment's text without the line end after it, each of its lines ended by a line feed alone: a
// carriage return before a line feed (a text written with CRLF) ends the line too, and kept it
// would print inside the comment, before the layout's own line feed.
std::string strip_trailing_line_feeds(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] != '\r' || i + 1 == s.size() || s[i + 1] != '\n')
      out.push_back(s[i]);
  return out;
}

// The text form of a decoded JSON element.
std::string json_text(const nlohmann::json& j) {
  return j.is_string() ? j.get<std::string>() : j.dump();
}

bool json_false(const nlohmann::json& j) {
  if (j.is_null())
    return true;
  if (j.is_boolean())
    return !j.get<bool>();
  if (j.is_number_integer() || j.is_number_unsigned())
    return j.get<std::int64_t>() == 0;
  if (j.is_number_float())
    return j.get<double>() == 0.0;
  if (j.is_string() || j.is_array() || j.is_object())
    return j.empty() || (j.is_string() && j.get<std::string>().empty());
  return false;
}

std::optional<std::string> method_value(const quelm::ASTNode& node, const std::string& name) {
  const auto it = node.method_values.find(name);
  if (it == node.method_values.end() || it->second.empty())
    return std::nullopt;
  return it->second;
}

std::string select_single_feature_name(const quelm::ASTNode& node, const NodeIndex& index) {
  for (const char* accessor : {"asname", "featureIdentifier"}) {
    const auto child = first_method_child_hash(node, accessor);
    if (child && !child->empty()) {
      const auto it = index.by_hash.find(*child);
      if (it != index.by_hash.end())
        return it->second->value;
    }
  }
  return node.value;
}

std::string select_single_table_feature_name(const quelm::ASTNode& node, const NodeIndex& index) {
  const auto child = first_method_child_hash(node, "featureIdentifier");
  if (child && !child->empty()) {
    const auto it = index.by_hash.find(*child);
    if (it != index.by_hash.end())
      return it->second->value;
  }
  if (const auto raw = method_value(node, "asnames")) {
    const nlohmann::json decoded = nlohmann::json::parse(*raw);
    if (decoded.is_array() && !decoded.empty()) {
      const auto it = index.by_hash.find(json_text(decoded.front()));
      if (it != index.by_hash.end())
        return it->second->value;
    }
  }
  const std::string_view own = node.value;
  const std::size_t cut = own.find(":=");
  return value::str_strip(cut == std::string_view::npos ? own : own.substr(0, cut));
}

NodeAnchor make_anchor(const quelm::ASTNode& node, std::string type, std::string display) {
  const auto& s = node.span;
  return NodeAnchor{node.hash,     node.class_name, std::move(type), std::move(display),
                    s.start_line,  s.start_column,  s.stop_line,     s.stop_column,
                    s.start_index, s.stop_index};
}

} // namespace

std::string dense_span(std::int64_t start_line, std::int64_t start_column, std::int64_t stop_line,
                       std::int64_t stop_column, std::int64_t start_index,
                       std::int64_t stop_index) {
  return fmt::format("(pos: {},{} to {},{}), (idx: {} to {})", start_line, start_column, stop_line,
                     stop_column, start_index, stop_index);
}

std::string CommentSourceSpan::dense() const {
  return dense_span(start_line, start_column, stop_line, stop_column, start_index, stop_index);
}

CommentSourceSpan ParseToken::span() const {
  return {start_line, start_column, stop_line, stop_column, start_index, stop_index};
}

value::Value ParseToken::to_dict() const {
  value::Value out = value::Value::dict();
  out.setitem("type", type);
  out.setitem("value", value);
  out.setitem("span", span().dense());
  if (hash)
    out.setitem("hash", *hash);
  if (node_class)
    out.setitem("node_class", *node_class);
  return out;
}

value::Value NodeAnchor::to_dict() const {
  value::Value out = value::Value::dict();
  out.setitem("hash", hash);
  out.setitem("class_name", class_name);
  out.setitem("type", type);
  out.setitem("value", value);
  out.setitem("span", dense_span(start_line, start_column, stop_line, stop_column, start_index,
                                 stop_index));
  return out;
}

std::size_t NodeAnchorHash::operator()(const NodeAnchor& a) const {
  std::size_t h = 0;
  auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
  for (const std::string* s : {&a.hash, &a.class_name, &a.type, &a.value})
    mix(std::hash<std::string>{}(*s));
  for (std::int64_t v :
       {a.start_line, a.start_column, a.stop_line, a.stop_column, a.start_index, a.stop_index})
    mix(std::hash<std::int64_t>{}(v));
  return h;
}

// ---- token classification -----------------------------------------------------------------

std::optional<std::string> hidden_comment_type(std::string_view text) {
  const std::string s = lstrip(text);
  if (starts_with(s, "/*"))
    return "BLOCK_COMMENT";
  if (!starts_with(s, "--"))
    return std::nullopt;
  return starts_with(lstrip(std::string_view(s).substr(2)), "*") ? "SECTION_COMMENT"
                                                                 : "LINE_COMMENT";
}

bool is_directive_comment(std::string_view comment_text) {
  while (!comment_text.empty() && comment_text.front() == '-')
    comment_text.remove_prefix(1);
  std::string body = value::str_strip(comment_text);
  std::string_view v = body;
  if (v.starts_with("/*"))
    v.remove_prefix(2);
  if (v.ends_with("*/"))
    v.remove_suffix(2);
  const std::string upper = value::str_upper(value::str_strip(v));
  for (std::string_view keyword : kReadingDirectiveWords)
    if (std::string_view(upper).starts_with(keyword))
      return true;
  return false;
}

bool is_reading_directive(std::string_view comment, const std::function<bool()>& opens_text) {
  if (std::none_of(
          kReadingDirectiveWords.begin(), kReadingDirectiveWords.end(),
          [&](std::string_view word) { return shared::check_keyword_in_comments(comment, word); }))
    return false;
  return !comment.starts_with("--") || opens_text();
}

bool switches_reading(const quelm::HiddenToken& token,
                      const std::vector<quelm::HiddenToken>& hidden) {
  // Only white space stands before it when the hidden white space before it covers every
  // character up to its start.
  return is_reading_directive(token.text, [&] {
    std::int64_t covered = 0;
    for (const quelm::HiddenToken& other : hidden) {
      if (other.span.start_index >= token.span.start_index)
        continue;
      if (value::str_strip(other.text).size() != 0)
        return false;
      covered += other.span.stop_index - other.span.start_index + 1;
    }
    return covered == token.span.start_index;
  });
}

std::string structural_token_type(std::int64_t lexer_type) {
  const auto& table = structural_lexer_types();
  const auto it = table.find(lexer_type);
  return it == table.end() ? "OTHER" : it->second;
}

// ---- node index --------------------------------------------------------------------------

std::optional<std::string> first_method_child_hash(const quelm::ASTNode& node,
                                                   const std::string& method_name) {
  const auto raw = method_value(node, method_name);
  if (!raw)
    return std::nullopt;
  const nlohmann::json decoded = nlohmann::json::parse(*raw);
  if (decoded.is_array()) {
    if (decoded.empty())
      return std::nullopt;
    return json_text(decoded.front());
  }
  if (json_false(decoded))
    return std::nullopt;
  return json_text(decoded);
}

std::string anchor_type_for_node(const quelm::ASTNode& node) {
  if (node.class_name == "Terminal")
    return structural_token_type(node.rule_index);
  if (kSelectSingleClassNames.contains(node.class_name))
    return "FEATURE_DEFINITION";
  if (kSelectSingleTableClassNames.contains(node.class_name))
    return "FEATURE_BINDING";
  if (node.class_name == "Expression")
    return "EXPRESSION";
  return value::str_upper(node.class_name);
}

std::optional<NodeAnchor> anchor_from_node(const quelm::ASTNode& node, const NodeIndex& index) {
  if (node.span.start_index < 0)
    return std::nullopt;
  std::string display;
  if (kSelectSingleClassNames.contains(node.class_name))
    display = select_single_feature_name(node, index);
  else if (kSelectSingleTableClassNames.contains(node.class_name))
    display = select_single_table_feature_name(node, index);
  else
    display = node.value;
  return make_anchor(node, anchor_type_for_node(node), std::move(display));
}

FurthestStops FurthestStops::of(const std::vector<NodeAnchor>& anchors,
                                const std::set<std::string>& class_names) {
  FurthestStops out;
  out.class_names = &class_names;
  for (std::size_t k = 0; k < anchors.size(); ++k)
    if (class_names.contains(anchors[k].class_name))
      out.positions.push_back(static_cast<std::uint32_t>(k));
  const std::size_t n = out.positions.size();
  if (n == 0)
    return out;
  auto better = [&](std::uint32_t x, std::uint32_t y) {
    return anchors[out.positions[y]].stop_index > anchors[out.positions[x]].stop_index ? y : x;
  };
  out.levels.emplace_back(n);
  for (std::uint32_t i = 0; i < n; ++i)
    out.levels[0][i] = i;
  for (std::size_t width = 2; width <= n; width *= 2) {
    const auto& below = out.levels.back();
    std::vector<std::uint32_t> level(n - width + 1);
    for (std::size_t i = 0; i + width <= n; ++i)
      level[i] = better(below[i], below[i + width / 2]);
    out.levels.push_back(std::move(level));
  }
  return out;
}

std::size_t FurthestStops::furthest(std::size_t lo, std::size_t hi,
                                    const std::vector<NodeAnchor>& anchors) const {
  std::size_t j = 0;
  while ((std::size_t{2} << j) <= hi - lo)
    ++j;
  const std::uint32_t x = levels[j][lo];
  const std::uint32_t y = levels[j][hi - (std::size_t{1} << j)];
  // The first of the two on a tie: x never comes after y.
  return anchors[positions[y]].stop_index > anchors[positions[x]].stop_index ? y : x;
}

NodeIndex build_node_index(std::span<const quelm::ASTNode> native_nodes) {
  NodeIndex index;
  for (const auto& node : native_nodes) {
    index.by_hash[node.hash] = &node;
    if (node.class_name != "Terminal") {
      index.rule_spans.emplace_back(node.span.start_index, node.span.stop_index);
      index.rule_stops.push_back(node.span.stop_index);
    }
  }
  std::sort(index.rule_spans.begin(), index.rule_spans.end());
  std::sort(index.rule_stops.begin(), index.rule_stops.end());
  for (const auto& node : native_nodes) {
    if (node.class_name == "ConstDefinition")
      index.constant_spans.emplace_back(node.span.start_index, node.span.stop_index);
    if (!kAnchorableClassNames.contains(node.class_name))
      continue;
    auto anchor = anchor_from_node(node, index);
    if (!anchor)
      continue;
    if (node.class_name == "Terminal")
      index.terminal_by_start_index.insert_or_assign(anchor->start_index, *anchor);
    index.anchors.push_back(std::move(*anchor));
  }
  std::stable_sort(index.anchors.begin(), index.anchors.end(),
                   [](const NodeAnchor& a, const NodeAnchor& b) {
                     return std::tie(a.start_index, a.start_line, a.start_column) <
                            std::tie(b.start_index, b.start_line, b.start_column);
                   });
  // The anchors are in start order: the holders of nested queries are too.
  for (const auto& a : index.anchors)
    if (kNestedClauseEnclosureClasses.contains(a.class_name)) {
      index.nested_starts.push_back(a.start_index);
      index.nested_max_stops.push_back(index.nested_max_stops.empty()
                                           ? a.stop_index
                                           : std::max(index.nested_max_stops.back(), a.stop_index));
    }
  index.nested_ready = true;
  for (const auto* classes : {&kSelectSingleClassNames, &kSelectSingleTableClassNames})
    index.furthest_stops.push_back(FurthestStops::of(index.anchors, *classes));
  index.lines_follow_starts = std::is_sorted(
      index.anchors.begin(), index.anchors.end(),
      [](const NodeAnchor& a, const NodeAnchor& b) { return a.start_line < b.start_line; });
  return index;
}

// ---- token stream ------------------------------------------------------------------------

namespace {

// The spans of the texts an EXTEND ... ON keeps as written, its WITH expressions and its
// condition, and of the condition of an ARRAY_MERGE ... ON, which the formatter prints as they
// stand, comments inside them included. A condition's text also holds the comments between the
// ON and it and those right after it, before anything else is written.
std::vector<std::pair<std::int64_t, std::int64_t>>
extend_on_texts(std::span<const quelm::ASTNode> native_nodes,
                const std::vector<quelm::HiddenToken>& hidden) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  std::vector<const quelm::ASTNode*> extends;
  for (const auto& node : native_nodes)
    if (node.class_name == "ExtendFunction" || node.class_name == "ChainedExtendFunction" ||
        node.class_name == "ArrayMergeFunction")
      extends.push_back(&node);
  if (extends.empty())
    return out;
  // A run of hidden tokens next to a text without a gap holds only blanks and comments.
  std::unordered_map<std::int64_t, const quelm::HiddenToken*> hidden_by_start, hidden_by_stop;
  for (const quelm::HiddenToken& token : hidden) {
    hidden_by_start.emplace(token.span.start_index, &token);
    hidden_by_stop.emplace(token.span.stop_index, &token);
  }
  auto with_adjacent_comments = [&](std::int64_t start, std::int64_t stop, bool leading = true) {
    std::pair<std::int64_t, std::int64_t> span{start, stop};
    for (auto it = leading ? hidden_by_stop.find(start - 1) : hidden_by_stop.end();
         it != hidden_by_stop.end(); it = hidden_by_stop.find(start - 1)) {
      start = it->second->span.start_index;
      if (hidden_comment_type(it->second->text))
        span.first = start;
    }
    for (auto it = hidden_by_start.find(stop + 1); it != hidden_by_start.end();
         it = hidden_by_start.find(stop + 1)) {
      stop = it->second->span.stop_index;
      if (hidden_comment_type(it->second->text))
        span.second = stop;
    }
    return span;
  };
  std::unordered_map<std::string_view, const quelm::ASTNode*> by_hash;
  for (const auto& node : native_nodes)
    by_hash.emplace(node.hash.view(), &node);
  auto children = [&](const quelm::ASTNode& node) {
    std::vector<const quelm::ASTNode*> kids;
    for (const std::string& hash : node.children_order)
      if (auto it = by_hash.find(hash); it != by_hash.end())
        kids.push_back(it->second);
    return kids;
  };
  for (const quelm::ASTNode* extend : extends) {
    const std::vector<const quelm::ASTNode*> kids = children(*extend);
    const auto on = std::find_if(kids.begin(), kids.end(), [](const quelm::ASTNode* k) {
      return k->class_name == "Terminal" && k->value == "ON";
    });
    if (on == kids.end() || std::next(on) == kids.end())
      continue;
    const quelm::ASTNode* condition = *std::next(on);
    out.push_back(with_adjacent_comments(condition->span.start_index, condition->span.stop_index));
    for (const quelm::ASTNode* field : kids) {
      if (field->class_name != "RowValueFieldExpr" && field->class_name != "RowValueFieldAssign")
        continue;
      // `expr AS name` holds the expression first, `name := expr` last.
      std::vector<const quelm::ASTNode*> parts = children(*field);
      std::erase_if(parts, [](const quelm::ASTNode* p) { return p->class_name == "Terminal"; });
      if (parts.empty())
        continue;
      const quelm::ASTNode* expr =
          field->class_name == "RowValueFieldExpr" ? parts.front() : parts.back();
      // The comments before the item (after WITH or the comma) and, in the `name := expr` form,
      // around its name and ":=" are its text's: the layout writes them before the text.
      out.push_back(with_adjacent_comments(field->span.start_index, expr->span.start_index - 1));
      out.push_back(with_adjacent_comments(expr->span.start_index, expr->span.stop_index, false));
      // Those after the item's name are its text's too.
      if (const auto after =
              with_adjacent_comments(field->span.stop_index + 1, field->span.stop_index, false);
          field->span.stop_index != expr->span.stop_index && after.second > field->span.stop_index)
        out.emplace_back(field->span.stop_index + 1, after.second);
    }
  }
  return out;
}

} // namespace

std::vector<ParseToken> build_parse_token_stream(std::span<const quelm::ASTNode> native_nodes,
                                                 const std::vector<quelm::HiddenToken>& hidden) {
  std::vector<ParseToken> tokens;
  for (const auto& node : native_nodes) {
    if (node.class_name != "Terminal")
      continue;
    const auto& s = node.span;
    tokens.push_back(ParseToken{structural_token_type(node.rule_index), node.value, s.start_line,
                                s.start_column, s.stop_line, s.stop_column, s.start_index,
                                s.stop_index, node.hash, std::string("Terminal")});
  }
  // A comment inside a block of foreign text (SQL, CSV and the like), inside the formula of an
  // EVAL_CONST or inside a selection *(...), which is selected under its text, is that text's own:
  // the text is printed as written, comment included, and no definition takes it as well.
  std::vector<std::pair<std::int64_t, std::int64_t>> foreign;
  for (const auto& node : native_nodes)
    if (node.class_name == "UnparsedBlock" || node.class_name == "UnparsedBlockContext" ||
        node.class_name == "ExpressionConst" || node.class_name == "SelectSome")
      foreign.emplace_back(node.span.start_index, node.span.stop_index);
  for (const auto& span : extend_on_texts(native_nodes, hidden))
    foreign.push_back(span);
  std::sort(foreign.begin(), foreign.end());
  // The furthest stop among the blocks up to each: a token lies inside a block when the blocks
  // starting before it reach past it.
  std::vector<std::int64_t> reach(foreign.size());
  for (std::size_t i = 0; i < foreign.size(); ++i)
    reach[i] = std::max(i ? reach[i - 1] : std::int64_t{-1}, foreign[i].second);
  auto in_foreign_text = [&](std::int64_t at) {
    const auto it = std::upper_bound(foreign.begin(), foreign.end(),
                                     std::pair{at, std::numeric_limits<std::int64_t>::max()});
    return it != foreign.begin() && reach[static_cast<std::size_t>(it - foreign.begin()) - 1] > at;
  };
  for (const auto& token : hidden) {
    const auto kind = hidden_comment_type(token.text);
    if (!kind || switches_reading(token, hidden))
      continue;
    if (!foreign.empty() && in_foreign_text(token.span.start_index))
      continue;
    const auto& s = token.span;
    tokens.push_back(ParseToken{*kind, token.text, s.start_line, s.start_column, s.stop_line,
                                s.stop_column, s.start_index, s.stop_index, std::nullopt,
                                std::nullopt});
  }
  std::stable_sort(tokens.begin(), tokens.end(), [](const ParseToken& a, const ParseToken& b) {
    return std::tie(a.start_index, a.start_line, a.start_column) <
           std::tie(b.start_index, b.start_line, b.start_column);
  });
  return tokens;
}

bool is_comment(const ParseToken& token) {
  return kCommentTypes.contains(token.type);
}

namespace {

// The line a code token's text ends on. Its place is the line it starts on; a literal with line
// breaks ends lines later, where a comment after it stands.
std::int64_t code_ends_on(const ParseToken& code) {
  std::int64_t ends_on = code.stop_line;
  for (std::size_t i = 0; i < code.value.size(); ++i)
    if (code.value[i] == '\n' ||
        (code.value[i] == '\r' && (i + 1 == code.value.size() || code.value[i + 1] != '\n')))
      ++ends_on;
  return ends_on;
}

// The code token at or before and at or after each position of one token stream, and the line
// each code token ends on, for all the comments of one extraction: each would otherwise walk over
// every comment between it and the code, and a line of many comments made that all of them for
// each. In force for its stream while it lives.
struct CodeTable {
  const std::vector<ParseToken>* tokens = nullptr;
  std::vector<std::int64_t> at_or_before; // -1: none
  std::vector<std::size_t> at_or_after;   // the stream's size: none
  std::vector<std::int64_t> ends_on;      // of code tokens only
  // How many comments other than block comments stand before each position.
  std::vector<std::size_t> line_comments_before;
};
thread_local const CodeTable* current_code_table = nullptr;

class CodeTableScope {
public:
  explicit CodeTableScope(const std::vector<ParseToken>& tokens) : previous_(current_code_table) {
    const std::size_t n = tokens.size();
    table_.tokens = &tokens;
    table_.at_or_before.assign(n, -1);
    table_.at_or_after.assign(n + 1, n);
    table_.ends_on.assign(n, 0);
    table_.line_comments_before.assign(n + 1, 0);
    for (std::size_t i = 0; i < n; ++i)
      table_.line_comments_before[i + 1] =
          table_.line_comments_before[i] +
          (is_comment(tokens[i]) && tokens[i].type != "BLOCK_COMMENT" ? 1 : 0);
    std::int64_t last = -1;
    for (std::size_t i = 0; i < n; ++i) {
      if (!is_comment(tokens[i])) {
        last = static_cast<std::int64_t>(i);
        table_.ends_on[i] = code_ends_on(tokens[i]);
      }
      table_.at_or_before[i] = last;
    }
    for (std::size_t i = n; i-- > 0;)
      table_.at_or_after[i] = is_comment(tokens[i]) ? table_.at_or_after[i + 1] : i;
    current_code_table = &table_;
  }
  ~CodeTableScope() { current_code_table = previous_; }
  CodeTableScope(const CodeTableScope&) = delete;
  CodeTableScope& operator=(const CodeTableScope&) = delete;

private:
  CodeTable table_;
  const CodeTable* previous_;
};

const CodeTable* code_table_for(const std::vector<ParseToken>& tokens) {
  const CodeTable* table = current_code_table;
  return table && table->tokens == &tokens && table->at_or_before.size() == tokens.size() ? table
                                                                                          : nullptr;
}

// The position of the code token at or before `before` (-1: none).
std::int64_t prev_code_position(const std::vector<ParseToken>& tokens, std::int64_t before) {
  if (before >= static_cast<std::int64_t>(tokens.size()))
    throw std::out_of_range("prev_non_comment: position beyond the token stream");
  if (before < 0)
    return -1;
  if (const CodeTable* table = code_table_for(tokens))
    return table->at_or_before[static_cast<std::size_t>(before)];
  for (std::int64_t i = before; i >= 0; --i)
    if (!is_comment(tokens[static_cast<std::size_t>(i)]))
      return i;
  return -1;
}

// Where the comments just before `at` start: `at` when the token before it is code.
std::size_t past_comments_back(const std::vector<ParseToken>& tokens, std::size_t at) {
  return at == 0 ? 0
                 : static_cast<std::size_t>(
                       prev_code_position(tokens, static_cast<std::int64_t>(at) - 1) + 1);
}

// The first code at or after `at` (the stream's size: none).
std::size_t past_comments(const std::vector<ParseToken>& tokens, std::size_t at) {
  if (const CodeTable* table = code_table_for(tokens))
    return at >= tokens.size() ? at : table->at_or_after[at];
  while (at < tokens.size() && is_comment(tokens[at]))
    ++at;
  return at;
}

} // namespace

std::optional<ParseToken> prev_non_comment(const std::vector<ParseToken>& tokens,
                                           std::int64_t before) {
  const std::int64_t at = prev_code_position(tokens, before);
  if (at < 0)
    return std::nullopt;
  return tokens[static_cast<std::size_t>(at)];
}

std::optional<ParseToken> next_non_comment(const std::vector<ParseToken>& tokens, std::size_t at) {
  if (const CodeTable* table = code_table_for(tokens)) {
    if (at >= tokens.size() || table->at_or_after[at] >= tokens.size())
      return std::nullopt;
    return tokens[table->at_or_after[at]];
  }
  for (std::size_t i = at; i < tokens.size(); ++i)
    if (!is_comment(tokens[i]))
      return tokens[i];
  return std::nullopt;
}

bool is_trailing(const std::vector<ParseToken>& tokens, std::size_t index) {
  const std::int64_t prev = prev_code_position(tokens, static_cast<std::int64_t>(index) - 1);
  if (prev < 0)
    return false;
  const CodeTable* table = code_table_for(tokens);
  const std::int64_t ends_on = table ? table->ends_on[static_cast<std::size_t>(prev)]
                                     : code_ends_on(tokens[static_cast<std::size_t>(prev)]);
  // After a block comment of several lines that trails the code, a comment on its last line
  // goes on with that line: it trails the same code.
  std::size_t first = index;
  while (first > 0 && static_cast<std::int64_t>(first) - 1 > prev &&
         tokens[first - 1].type == "BLOCK_COMMENT" &&
         tokens[first - 1].stop_line == tokens[first].start_line)
    --first;
  return ends_on == tokens.at(first).start_line;
}

bool is_nested_clause_token(const ParseToken& token, const NodeIndex& index) {
  if (index.nested_ready) {
    // Some holder starts before the token and stops at or after it: among those starting
    // before it, the furthest stop reaches it.
    const auto at =
        std::lower_bound(index.nested_starts.begin(), index.nested_starts.end(), token.start_index);
    return at != index.nested_starts.begin() &&
           index.nested_max_stops[static_cast<std::size_t>(at - index.nested_starts.begin()) - 1] >=
               token.start_index;
  }
  for (const auto& a : index.anchors)
    if (kNestedClauseEnclosureClasses.contains(a.class_name) && a.start_index < token.start_index &&
        token.start_index <= a.stop_index)
      return true;
  return false;
}

namespace {

// The statement's clause keywords (not those of a nested query) before and from each position of
// one token stream (-1: none), for the clause windows of all the comments of one extraction: each
// would otherwise walk back to its clause's keyword. In force for its stream while it lives.
struct ClauseTable {
  const std::vector<ParseToken>* tokens = nullptr;
  std::vector<std::int64_t> before, from;
  // Whether each position lies in the statement's FROM list (after its FROM keyword, before the
  // next clause keyword).
  std::vector<bool> in_from;
};
thread_local const ClauseTable* current_clause_table = nullptr;

class ClauseTableScope {
public:
  ClauseTableScope(const std::vector<ParseToken>& tokens, const NodeIndex& index)
      : previous_(current_clause_table) {
    const std::size_t n = tokens.size();
    table_.tokens = &tokens;
    table_.before.assign(n + 1, -1);
    table_.from.assign(n + 1, -1);
    // A clause of the statement before a ";" governs nothing after it: the next statement may
    // open with a block no clause keyword opens (CONST).
    for (std::size_t i = 0; i < n; ++i) {
      const bool clause =
          kClauseTypes.contains(tokens[i].type) && !is_nested_clause_token(tokens[i], index);
      table_.before[i + 1] = clause                          ? static_cast<std::int64_t>(i)
                             : tokens[i].type == "SEMICOLON" ? -1
                                                             : table_.before[i];
    }
    table_.in_from.assign(n + 1, false);
    for (std::size_t i = 0; i < n; ++i) {
      const bool clause = table_.before[i + 1] == static_cast<std::int64_t>(i);
      const bool from_keyword = !clause && value::str_upper(tokens[i].value) == "FROM" &&
                                !is_nested_clause_token(tokens[i], index);
      table_.in_from[i + 1] = !clause && (from_keyword || table_.in_from[i]);
    }
    for (std::size_t i = n; i-- > 0;)
      table_.from[i] = table_.before[i + 1] == static_cast<std::int64_t>(i)
                           ? static_cast<std::int64_t>(i)
                           : table_.from[i + 1];
    current_clause_table = &table_;
  }
  ~ClauseTableScope() { current_clause_table = previous_; }
  ClauseTableScope(const ClauseTableScope&) = delete;
  ClauseTableScope& operator=(const ClauseTableScope&) = delete;

private:
  ClauseTable table_;
  const ClauseTable* previous_;
};

} // namespace

ClauseWindow clause_window(const std::vector<ParseToken>& tokens, std::size_t comment_index,
                           const NodeIndex& index) {
  if (const ClauseTable* table = current_clause_table;
      table && table->tokens == &tokens && comment_index <= tokens.size()) {
    const std::int64_t before = table->before[comment_index];
    if (before < 0)
      return {std::nullopt, -1, OPEN_CLAUSE_STOP};
    const ParseToken& clause = tokens[static_cast<std::size_t>(before)];
    std::int64_t stop = OPEN_CLAUSE_STOP;
    for (std::int64_t i = table->from[comment_index]; i >= 0;
         i = table->from[static_cast<std::size_t>(i) + 1])
      if (tokens[static_cast<std::size_t>(i)].start_index > clause.start_index) {
        stop = tokens[static_cast<std::size_t>(i)].start_index;
        break;
      }
    return {clause, clause.start_index, stop};
  }
  std::optional<ParseToken> clause;
  for (std::size_t i = comment_index; i-- > 0;) {
    const auto& t = tokens.at(i);
    if (t.type == "SEMICOLON")
      break;
    if (kClauseTypes.contains(t.type) && !is_nested_clause_token(t, index)) {
      clause = t;
      break;
    }
  }
  if (!clause)
    return {std::nullopt, -1, OPEN_CLAUSE_STOP};
  const std::int64_t start = clause->start_index;
  std::int64_t stop = OPEN_CLAUSE_STOP;
  for (std::size_t i = comment_index; i < tokens.size(); ++i) {
    const auto& t = tokens[i];
    if (kClauseTypes.contains(t.type) && t.start_index > start &&
        !is_nested_clause_token(t, index)) {
      stop = t.start_index;
      break;
    }
  }
  return {clause, start, stop};
}

int anchor_class_priority(const std::string& class_name) {
  // Asked for every anchor a comment weighs: told by the name's length first.
  const std::string_view c = class_name;
  switch (c.size()) {
  case 8:
    return c == "Terminal" ? 8 : c == "WithList" ? 6 : 99;
  case 9:
    return c == "ForClause" ? 4 : 99;
  case 10:
    return c == "Expression" ? 1 : c == "SelectList" ? 5 : 99;
  case 16:
    return c == "SelectSingleExpr" ? 0 : c == "ComparisonBinary" ? 3 : 99;
  case 17:
    return c == "ComparisonChained" ? 2 : 99;
  case 18:
    return c == "SelectSingleAssign" ? 0 : 99;
  case 19:
    return c == "SelectSingleTableAs" ? 0 : 99;
  case 23:
    return c == "SelectSingleTableAssign" ? 0 : 99;
  case 24:
    return c == "FeatureIdentifierDefault" ? 7 : 99;
  default:
    return 99;
  }
}

std::optional<NodeAnchor> enclosing_element(std::int64_t point_index, const NodeIndex& index) {
  const NodeAnchor* best = nullptr;
  std::pair<int, std::int64_t> best_key;
  for (const auto& a : index.anchors) {
    if (!kElementClasses.contains(a.class_name) || a.start_index > point_index ||
        point_index > a.stop_index)
      continue;
    const std::pair<int, std::int64_t> key{anchor_class_priority(a.class_name),
                                           a.stop_index - a.start_index};
    if (!best || key < best_key) {
      best = &a;
      best_key = key;
    }
  }
  return best ? std::optional<NodeAnchor>(*best) : std::nullopt;
}

std::optional<NodeAnchor> preceding_anchor_before_comma(const ParseToken& comma,
                                                        std::int64_t clause_start,
                                                        std::int64_t clause_stop,
                                                        const NodeIndex& index,
                                                        const std::set<std::string>& class_names) {
  // The anchors of the classes that start in the clause before the comma are a range of those
  // anchors (in start order): the furthest stop among them, the first on ties, is a query of the
  // index's table of them when it has one for these classes.
  const std::int64_t below = std::min(clause_stop, comma.start_index);
  for (const auto& table : index.furthest_stops)
    if (table.class_names == &class_names) {
      const auto by_start = [&](std::uint32_t k, std::int64_t at) {
        return index.anchors[k].start_index < at;
      };
      const auto lo = static_cast<std::size_t>(
          std::lower_bound(table.positions.begin(), table.positions.end(), clause_start, by_start) -
          table.positions.begin());
      const auto hi = static_cast<std::size_t>(
          std::lower_bound(table.positions.begin(), table.positions.end(), below, by_start) -
          table.positions.begin());
      if (lo >= hi)
        return std::nullopt;
      return index.anchors[table.positions[table.furthest(lo, hi, index.anchors)]];
    }
  const NodeAnchor* best = nullptr;
  for (const auto& a : index.anchors) {
    if (!class_names.contains(a.class_name) || a.start_index < clause_start ||
        a.start_index >= clause_stop || a.start_index >= comma.start_index)
      continue;
    if (!best || a.stop_index > best->stop_index)
      best = &a;
  }
  return best ? std::optional<NodeAnchor>(*best) : std::nullopt;
}

// ---- runs ----------------------------------------------------------------------------------

std::vector<CommentRun> collect_comment_runs(const std::vector<ParseToken>& tokens) {
  std::vector<CommentRun> runs;
  const std::size_t n = tokens.size();
  std::size_t i = 0;
  while (i < n) {
    if (!is_comment(tokens[i])) {
      ++i;
      continue;
    }
    if (is_trailing(tokens, i)) {
      runs.push_back({i, {tokens[i]}});
      ++i;
      continue;
    }
    std::vector<ParseToken> run;
    std::size_t j = i;
    while (j < n && is_comment(tokens[j]))
      run.push_back(tokens[j++]);
    runs.push_back({i, std::move(run)});
    i = j;
  }
  return runs;
}

value::Value comment_payload(const std::vector<ParseToken>& tokens) {
  if (tokens.empty())
    throw std::invalid_argument("comment_payload: a run holds at least one token");
  std::string text;
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (k > 0)
      text += '\n';
    text += strip_trailing_line_feeds(tokens[k].value);
  }
  value::Value out = value::Value::dict();
  out.setitem("text", text);
  out.setitem("span", comment_span(tokens).dense());
  return out;
}

NodeAnchor anchor_from_token(const ParseToken& token, const NodeIndex& index) {
  const auto it = index.terminal_by_start_index.find(token.start_index);
  if (it != index.terminal_by_start_index.end() && it->second.value == token.value)
    return it->second;
  for (const auto& a : index.anchors)
    if (a.class_name == "Terminal" && a.start_index == token.start_index && a.value == token.value)
      return a;
  return NodeAnchor{token.hash && !token.hash->empty() ? *token.hash : "",
                    token.node_class && !token.node_class->empty() ? *token.node_class : "Terminal",
                    token.type,
                    token.value,
                    token.start_line,
                    token.start_column,
                    token.stop_line,
                    token.stop_column,
                    token.start_index,
                    token.stop_index};
}

std::pair<std::int64_t, std::int64_t> comment_content_lines(const CommentSourceSpan& span) {
  std::int64_t last = span.stop_line;
  if (span.stop_column == 0 && span.start_line < span.stop_line)
    --last;
  return {span.start_line, last};
}

// ---- relations and leading targets ------------------------------------------------------------

namespace {

// The relations of a comment to an anchor by their sort rank, the order in which the possible
// anchors are listed; -1 for none.
constexpr const char* kRelationByRank[] = {"next_line",       "prev_line",        "same_line",
                                           "after_next_line", "before_prev_line", "overlapping"};
constexpr int kNoRelation = -1;

int relation_rank(std::int64_t comment_start_index, std::int64_t comment_stop_index,
                  std::int64_t first_line, std::int64_t last_line, const NodeAnchor& anchor) {
  if ((anchor.start_index <= comment_start_index && comment_start_index <= anchor.stop_index) ||
      (comment_start_index <= anchor.start_index && anchor.start_index <= comment_stop_index))
    return 5; // overlapping
  if (first_line <= anchor.start_line && anchor.start_line <= last_line)
    return 2; // same_line
  if (anchor.start_line == first_line - 1)
    return 1; // prev_line
  if (anchor.start_line < first_line - 1)
    return 4; // before_prev_line
  if (anchor.start_line == last_line + 1)
    return 0; // next_line
  if (anchor.start_line > last_line + 1)
    return 3; // after_next_line
  return kNoRelation;
}

// How far an anchor of the relation of `rank` lies from the comment whose last content line is
// `last_line`.
std::int64_t rank_distance(int rank, const CommentSourceSpan& span, std::int64_t last_line,
                           const NodeAnchor& anchor) {
  switch (rank) {
  case 2:
    return std::llabs(span.start_index - anchor.start_index);
  case 1:
  case 4:
    return span.start_line - anchor.start_line;
  case 0:
  case 3:
    return anchor.start_line - last_line;
  default:
    return 0;
  }
}

} // namespace

std::optional<std::string> anchor_relation(std::int64_t comment_start_index,
                                           std::int64_t comment_stop_index, std::int64_t first_line,
                                           std::int64_t last_line, const NodeAnchor& anchor) {
  const int rank =
      relation_rank(comment_start_index, comment_stop_index, first_line, last_line, anchor);
  if (rank == kNoRelation)
    return std::nullopt;
  return kRelationByRank[rank];
}

std::int64_t relation_distance(const std::string& relation, const CommentSourceSpan& span,
                               const NodeAnchor& anchor) {
  const auto at = std::find(std::begin(kRelationByRank), std::end(kRelationByRank), relation);
  const int rank = at == std::end(kRelationByRank)
                       ? kNoRelation
                       : static_cast<int>(at - std::begin(kRelationByRank));
  return rank_distance(rank, span, comment_content_lines(span).second, anchor);
}

std::optional<NodeAnchor> leading_target(const CommentSourceSpan& comment_span,
                                         std::int64_t clause_start, std::int64_t clause_stop,
                                         const std::optional<ParseToken>& clause_token,
                                         const NodeIndex& index) {
  const auto [first, last] = comment_content_lines(comment_span);
  struct Candidate {
    int rank; // 0: the next line, 1: a line after it
    std::int64_t distance;
    int priority;
    const NodeAnchor* anchor;
  };
  // The anchors of the clause after the comment: a range of the anchors, which are in start
  // order. Where their lines follow their starts, the nearest line after the comment is that of
  // the first of them below it, and the candidates are the anchors of that line; otherwise every
  // anchor of the range is weighed.
  const std::int64_t from = std::max(clause_start, comment_span.stop_index + 1);
  const auto by_start = [](const NodeAnchor& a, std::int64_t at) { return a.start_index < at; };
  const auto lo = std::lower_bound(index.anchors.begin(), index.anchors.end(), from, by_start);
  const auto hi =
      from < clause_stop ? std::lower_bound(lo, index.anchors.end(), clause_stop, by_start) : lo;
  std::vector<Candidate> candidates;
  for (auto it = lo; it < hi; ++it) {
    const NodeAnchor& a = *it;
    if (index.lines_follow_starts && !candidates.empty() &&
        a.start_line > candidates.front().anchor->start_line)
      break;
    const int relation =
        relation_rank(comment_span.start_index, comment_span.stop_index, first, last, a);
    if (relation != 0 && relation != 3) // next_line, after_next_line
      continue;
    candidates.push_back(
        {relation == 0 ? 0 : 1, a.start_line - last, anchor_class_priority(a.class_name), &a});
  }
  if (candidates.empty()) {
    if (!clause_token)
      return std::nullopt;
    return anchor_from_token(*clause_token, index);
  }
  // Those of the nearest line; among them the best class, then of two elements apart the first
  // (two items on one line: the comment stands before the one that starts the line), else the
  // narrowest, then the first; among expressions, the comment stands before the code
  // that starts the line: the one that starts first (the narrowest there), not a narrower one
  // further on (whose call would write it inside itself).
  std::pair<int, std::int64_t> nearest{candidates.front().rank, candidates.front().distance};
  for (const auto& c : candidates)
    nearest = std::min(nearest, std::pair<int, std::int64_t>{c.rank, c.distance});
  const auto width = [](const Candidate& c) {
    return c.anchor->stop_index - c.anchor->start_index;
  };
  const auto before = [&](const Candidate& c, const Candidate& other) {
    if (c.priority != other.priority)
      return c.priority < other.priority;
    const bool apart = c.anchor->class_name != "Terminal" &&
                       other.anchor->class_name != "Terminal" &&
                       (c.anchor->stop_index < other.anchor->start_index ||
                        other.anchor->stop_index < c.anchor->start_index);
    if (apart)
      return c.anchor->start_index < other.anchor->start_index;
    return std::pair(width(c), c.anchor->start_index) <
           std::pair(width(other), other.anchor->start_index);
  };
  // The code that starts that line takes the comment: an operand that starts it, before an item
  // further on, is the one the comment was written before.
  const auto on_nearest = [&](const Candidate& c) {
    return std::pair<int, std::int64_t>{c.rank, c.distance} == nearest;
  };
  std::int64_t line_start = std::numeric_limits<std::int64_t>::max();
  for (const auto& c : candidates)
    if (on_nearest(c))
      line_start = std::min(line_start, c.anchor->start_index);
  // Inside an item that goes on past the comment (the rest of an operation written below an
  // operator), the comment is that item's: an item further on that line is not the one it was
  // written before. The nearest item that starts before the comment is the only one that can
  // hold it.
  const int item_priority = anchor_class_priority("SelectSingleAssign");
  for (auto it = lo; it != index.anchors.begin();) {
    --it;
    if (it->start_index < clause_start)
      break;
    if (anchor_class_priority(it->class_name) != item_priority)
      continue;
    const auto beyond = [&](const Candidate& c) {
      return on_nearest(c) && c.anchor->start_index > it->stop_index;
    };
    if (it->stop_index > comment_span.stop_index && it->stop_index >= line_start &&
        std::any_of(candidates.begin(), candidates.end(),
                    [&](const Candidate& c) { return on_nearest(c) && !beyond(c); }) &&
        std::any_of(candidates.begin(), candidates.end(),
                    [&](const Candidate& c) { return beyond(c) && c.priority == item_priority; }))
      std::erase_if(candidates, beyond);
    break;
  }
  if (std::any_of(candidates.begin(), candidates.end(), [&](const Candidate& c) {
        return on_nearest(c) && c.anchor->start_index == line_start &&
               c.anchor->class_name != "Terminal";
      }))
    std::erase_if(candidates, [&](const Candidate& c) {
      return on_nearest(c) && c.anchor->start_index != line_start;
    });
  const Candidate* best = nullptr;
  for (const auto& c : candidates)
    if (on_nearest(c) && (!best || before(c, *best)))
      best = &c;
  if (best->priority == anchor_class_priority("Expression")) {
    const Candidate* first_expression = nullptr;
    for (const auto& c : candidates)
      if (std::pair<int, std::int64_t>{c.rank, c.distance} == nearest &&
          c.priority == best->priority &&
          (!first_expression ||
           std::tuple(c.anchor->start_index, width(c)) <
               std::tuple(first_expression->anchor->start_index, width(*first_expression))))
        first_expression = &c;
    return *first_expression->anchor;
  }
  return *best->anchor;
}

std::optional<NodeAnchor> leading_for_binding_target(const CommentSourceSpan& comment_span,
                                                     std::int64_t clause_start,
                                                     std::int64_t clause_stop,
                                                     const NodeIndex& index) {
  const auto [first, last] = comment_content_lines(comment_span);
  const NodeAnchor* best = nullptr;
  std::tuple<int, std::int64_t, std::int64_t> best_key;
  for (const auto& a : index.anchors) {
    if (!kSelectSingleTableClassNames.contains(a.class_name))
      continue;
    if (a.start_index < clause_start || a.start_index >= clause_stop ||
        a.start_index <= comment_span.stop_index)
      continue;
    const auto relation =
        anchor_relation(comment_span.start_index, comment_span.stop_index, first, last, a);
    if (relation != "next_line" && relation != "after_next_line")
      continue;
    const std::tuple<int, std::int64_t, std::int64_t> key{relation == "next_line" ? 0 : 1,
                                                          a.start_line - last, a.start_index};
    if (!best || key < best_key) {
      best = &a;
      best_key = key;
    }
  }
  return best ? std::optional<NodeAnchor>(*best) : std::nullopt;
}

// ---- resolution ----------------------------------------------------------------------------

namespace {

// When the code before a trailing comment is the COMMENT string of a select item (x + 1 COMMENT
// 'note' -- c), the code token before that COMMENT keyword: the comment trails the item's
// expression, as it does without the COMMENT string, which no recorded feature spans.
std::optional<ParseToken> code_before_item_comment(const std::vector<ParseToken>& tokens,
                                                   std::size_t comment_index,
                                                   const NodeIndex& index) {
  auto code_before = [&](std::size_t at) -> std::optional<std::size_t> {
    const std::size_t from = past_comments_back(tokens, at);
    return from > 0 ? std::optional<std::size_t>(from - 1) : std::nullopt;
  };
  const auto note = code_before(comment_index);
  if (!note)
    return std::nullopt;
  const auto keyword = code_before(*note);
  // COMMENT followed by a string is only the select item's clause (the keyword may also be a
  // name, but a name is never followed by a string).
  const std::string_view written = tokens[*note].value;
  if (!keyword || !tokens[*keyword].hash ||
      (!written.starts_with('\'') && !written.starts_with('"')))
    return std::nullopt;
  const auto terminal = index.by_hash.find(*tokens[*keyword].hash);
  if (terminal == index.by_hash.end() || terminal->second->rule_index != QuelmLexer::COMMENT)
    return std::nullopt;
  const auto expression_end = code_before(*keyword);
  if (!expression_end)
    return std::nullopt;
  return tokens[*expression_end];
}

// Whether a line comment stands between two positions of the stream: one written there ends the
// line, and a comment moved before or after it would be read back as part of it.
bool line_comment_between(const std::vector<ParseToken>& tokens, std::size_t from, std::size_t to) {
  if (const CodeTable* table = code_table_for(tokens)) {
    to = std::min(to, tokens.size());
    return from < to && table->line_comments_before[to] > table->line_comments_before[from];
  }
  for (std::size_t k = from; k < to && k < tokens.size(); ++k)
    if (is_comment(tokens[k]) && tokens[k].type != "BLOCK_COMMENT")
      return true;
  return false;
}

// Whether a line comment ends the line of the token at `end`, after it and the block comments
// there: the operand that ends there has no room after it for a second line comment.
bool ends_line_with_line_comment(const std::vector<ParseToken>& tokens,
                                 std::vector<ParseToken>::const_iterator end) {
  for (auto next = end + 1;
       next != tokens.end() && is_comment(*next) && next->start_line == end->stop_line; ++next)
    if (next->type != "BLOCK_COMMENT")
      return true;
  return false;
}

// A comment written after an operator, an opening parenthesis, a comma or a CASE keyword whose
// operand ends its line with a line comment of its own is that operand's too: written after the
// token it would stand before code on a line WHERE and ORDER BY read no comment on, and after the
// operand's line comment it would stand on a line of its own. It goes before that line comment,
// on the operand's line, where a new parse finds it with the same code; a line comment takes
// block form there (one holding "*/" cannot, and stays with the token).
bool may_precede_line_comment(const ParseToken& comment) {
  return comment.type == "BLOCK_COMMENT" ||
         (comment.type == "LINE_COMMENT" && comment.value.find("*/") == std::string::npos);
}

// The code token, from `first` on, whose stop is `stop` (the last token of a node), or the end of
// `tokens` when a comment or no token ends there.
std::vector<ParseToken>::const_iterator code_token_ending_at(const std::vector<ParseToken>& tokens,
                                                             std::size_t first, std::int64_t stop) {
  const auto end =
      std::lower_bound(tokens.begin() + static_cast<std::ptrdiff_t>(first), tokens.end(), stop,
                       [](const ParseToken& t, std::int64_t i) { return t.stop_index < i; });
  return end == tokens.end() || end->stop_index != stop || is_comment(*end) ? tokens.end() : end;
}

// The last token of the narrowest operand that starts with the code token at `first`: the
// narrowest node, with the subscripts, chained calls and casts written after it. A value's own
// node ends before its bracket, where the comment would read as written between the two.
std::vector<ParseToken>::const_iterator narrowest_node_end(const std::vector<ParseToken>& tokens,
                                                           std::size_t first,
                                                           const NodeIndex& index) {
  const std::int64_t start = tokens[first].start_index;
  auto node = std::lower_bound(index.rule_spans.begin(), index.rule_spans.end(),
                               IndexSpan{start, std::numeric_limits<std::int64_t>::min()});
  if (node == index.rule_spans.end() || node->first != start)
    return tokens.end();
  auto end = code_token_ending_at(tokens, first, node->second);
  const auto continues = [&](std::vector<ParseToken>::const_iterator at) {
    auto next = at + 1;
    while (next != tokens.end() && is_comment(*next))
      ++next;
    return next != tokens.end() &&
           (next->value == "[" || next->value == "." || next->value == "::");
  };
  while (end != tokens.end() && continues(end)) {
    auto wider = std::next(node);
    while (wider != index.rule_spans.end() && wider->first == start &&
           wider->second <= node->second)
      ++wider;
    if (wider == index.rule_spans.end() || wider->first != start)
      break;
    const auto wider_end = code_token_ending_at(tokens, first, wider->second);
    if (wider_end == tokens.end())
      break;
    node = wider;
    end = wider_end;
  }
  return end;
}

// The code token a comment after an operator is the comment of, in a clause that reads only
// comments at the end of a line. Written after the operator, it is read back from where it is
// written, after the operand that follows: after an infix operator it is the left operand's, at
// the end of the line the operator then starts (NOT, and a sign the comment does not follow,
// after the infix one count with it); after a sign, or a NOT with no infix operator before it,
// the operand's that the prefix operator starts.
std::optional<ParseToken> operator_comment_token(const std::vector<ParseToken>& tokens,
                                                 std::size_t comment_index,
                                                 const NodeIndex& index) {
  const std::set<std::string>& infix = kInfixOperators;
  auto code_before = [&](std::size_t at) -> std::optional<std::size_t> {
    at = past_comments_back(tokens, at);
    return at > 0 ? std::optional(at - 1) : std::nullopt;
  };
  // A sign starts the expression it belongs to (a comparison operator starts its predicate).
  auto is_sign = [&](const ParseToken& t) {
    const auto it = std::lower_bound(index.rule_spans.begin(), index.rule_spans.end(),
                                     IndexSpan{t.start_index, t.stop_index + 1});
    return (t.value == "-" || t.value == "+") && it != index.rule_spans.end() &&
           it->first == t.start_index;
  };
  auto is_prefix = [&](const ParseToken& t) {
    return value::str_upper(t.value) == "NOT" || is_sign(t);
  };
  const std::optional<std::size_t> before = code_before(comment_index);
  std::optional<std::size_t> op = before;
  while (op && is_prefix(tokens[*op]))
    op = code_before(*op);
  // Right after a sign the comment is the operand's that the sign starts, an infix operator
  // before the sign or not: the layout writes the sign against its operand, which stands nearer
  // the comment than the left operand (given to that one, it moved to the condition's left side).
  const bool after_sign = before && is_sign(tokens[*before]);
  if (!op || !infix.contains(value::str_upper(tokens[*op].value)) || is_sign(tokens[*op]) ||
      after_sign) {
    if (!before || !is_prefix(tokens[*before]))
      return std::nullopt;
    // The narrowest node the prefix operator starts ends its operand.
    const ParseToken& prefix = tokens[*before];
    const auto node = std::lower_bound(index.rule_spans.begin(), index.rule_spans.end(),
                                       IndexSpan{prefix.start_index, prefix.stop_index + 1});
    if (node == index.rule_spans.end() || node->first != prefix.start_index)
      return std::nullopt;
    const auto end = code_token_ending_at(tokens, 0, node->second);
    if (end == tokens.end())
      return std::nullopt;
    // The operand's own comments come after it: a line comment that cannot take block form
    // cannot stand before the line comment that ends the operand's line.
    if (ends_line_with_line_comment(tokens, end) &&
        !may_precede_line_comment(tokens[comment_index]))
      return std::nullopt;
    return *end;
  }
  // The code before an infix operator ends its left operand (a keyword that a sign follows
  // ends none).
  const std::optional<std::size_t> left = code_before(*op);
  if (!left || !std::binary_search(index.rule_stops.begin(), index.rule_stops.end(),
                                   tokens[*left].stop_index))
    return std::nullopt;
  if (!line_comment_between(tokens, *left + 1, *op))
    return tokens[*left];
  // The left operand ends its line with a line comment: the comment goes with the right operand
  // (the narrowest expression the code after the operator starts), before the line comment that
  // operand may end its line with. Left with the operator it was written after the whole
  // expression, after a sort term's ordering, where a new parse files it with the term's last
  // operand instead.
  std::size_t first = comment_index;
  first = past_comments(tokens, first);
  if (first >= tokens.size() || !may_precede_line_comment(tokens[comment_index]))
    return std::nullopt;
  const auto end = narrowest_node_end(tokens, first, index);
  if (end == tokens.end())
    return std::nullopt;
  return *end;
}

// When the code before a comment is an opening parenthesis (of an expression in parentheses or
// of a call's arguments) or the comma between two operands, the last token of the narrowest
// expression the code after it starts with: the comment is that operand's (unless that operand
// ends its line with a line comment). Read back from after the parenthesis or comma it would
// follow the whole parenthesised expression or call, after the closing parenthesis, or the
// operand before the comma, where a second line comment cannot stand on the line of the first.
std::optional<ParseToken> parenthesized_comment_token(const std::vector<ParseToken>& tokens,
                                                      std::size_t comment_index,
                                                      const NodeIndex& index) {
  std::size_t at = comment_index;
  at = past_comments_back(tokens, at);
  if (at == 0)
    return std::nullopt;
  const ParseToken& before = tokens[at - 1];
  if (before.value == ",") {
    // The comma between two operands of a call or list, not one between the terms of the
    // clause.
    const auto comma = before.hash ? index.by_hash.find(*before.hash) : index.by_hash.end();
    if (comma == index.by_hash.end() || comma->second->path.size() < 2)
      return std::nullopt;
    const auto parent = index.by_hash.find(comma->second->path.parent().back());
    if (parent == index.by_hash.end() || parent->second->class_name == "QueryNoWith")
      return std::nullopt;
  } else if (before.value != "(" || (at > 1 && value::str_upper(tokens[at - 2].value) == "OVER")) {
    // A window's parentheses hold no operand.
    return std::nullopt;
  }
  std::size_t first = comment_index;
  first = past_comments(tokens, first);
  if (first >= tokens.size())
    return std::nullopt;
  const auto end = narrowest_node_end(tokens, first, index);
  if (end == tokens.end())
    return std::nullopt;
  // An operand that ends its line with a line comment of its own has no room for a second one.
  if (ends_line_with_line_comment(tokens, end) && !may_precede_line_comment(tokens[comment_index]))
    return std::nullopt;
  return *end;
}

// When the code before a comment is a keyword of a CASE (CASE, WHEN, THEN, ELSE), the last token
// of the operand that follows it (after CASE in a searched CASE, the first condition): the
// comment is that operand's, written after it. Left with the CASE it would be written with
// another clause and read back there as that clause's code's. An operand that ends its line with
// a line comment has no room for a second one.
std::optional<ParseToken> case_keyword_comment_token(const std::vector<ParseToken>& tokens,
                                                     std::size_t comment_index,
                                                     const NodeIndex& index) {
  static const std::set<std::string> keywords = {"CASE", "WHEN", "THEN", "ELSE"};
  auto keyword = [&](const ParseToken& t) { return keywords.contains(value::str_upper(t.value)); };
  std::size_t at = comment_index;
  at = past_comments_back(tokens, at);
  if (at == 0 || !keyword(tokens[at - 1]))
    return std::nullopt;
  std::size_t first = comment_index;
  first = past_comments(tokens, first);
  if (first < tokens.size() && value::str_upper(tokens[at - 1].value) == "CASE" &&
      value::str_upper(tokens[first].value) == "WHEN") {
    ++first;
    // A comment after WHEN stands after the keyword; this one is the CASE keyword's.
    if (first < tokens.size() && is_comment(tokens[first]))
      return std::nullopt;
  }
  // A CASE there starts a nested CASE, the operand.
  if (first >= tokens.size() ||
      (keyword(tokens[first]) && value::str_upper(tokens[first].value) != "CASE"))
    return std::nullopt;
  const std::int64_t start = tokens[first].start_index;
  auto node = std::upper_bound(index.rule_spans.begin(), index.rule_spans.end(),
                               IndexSpan{start, std::numeric_limits<std::int64_t>::max()});
  if (node == index.rule_spans.begin() || (node - 1)->first != start)
    return std::nullopt;
  --node;
  const auto end = code_token_ending_at(tokens, first, node->second);
  if (end == tokens.end() || keyword(*end))
    return std::nullopt;
  if (ends_line_with_line_comment(tokens, end) && !may_precede_line_comment(tokens[comment_index]))
    return std::nullopt;
  return *end;
}

// When the code before a comment is the ordering of an ORDER BY term (ASC, DESC, NULLS FIRST,
// NULLS LAST), or the comma after it, the term's last token: the comment is the term's, written
// after its ordering.
std::optional<ParseToken> term_before_ordering(const std::vector<ParseToken>& tokens,
                                               std::size_t comment_index, const NodeIndex& index) {
  auto is_ordering = [&](const ParseToken& t) {
    if (!t.hash)
      return false;
    const auto node = index.by_hash.find(*t.hash);
    if (node == index.by_hash.end())
      return false;
    const std::int32_t type = node->second->rule_index;
    return type == QuelmLexer::ASC || type == QuelmLexer::DESC || type == QuelmLexer::NULLS ||
           type == QuelmLexer::FIRST || type == QuelmLexer::LAST;
  };
  std::size_t at = comment_index;
  at = past_comments_back(tokens, at);
  // After the comma that ends the term, as a comment after a term without ordering is.
  if (at > 0 && tokens[at - 1].type == "COMMA")
    --at;
  bool ordering = false;
  while (at > 0 && (is_comment(tokens[at - 1]) || is_ordering(tokens[at - 1]))) {
    ordering = ordering || !is_comment(tokens[at - 1]);
    --at;
  }
  // A term ends an expression; an ordering word right after BY or a comma is a name.
  if (!ordering || at == 0 || tokens[at - 1].type == "COMMA" || tokens[at - 1].type == "ORDER_BY" ||
      !std::binary_search(index.rule_stops.begin(), index.rule_stops.end(),
                          tokens[at - 1].stop_index) ||
      line_comment_between(tokens, at, comment_index))
    return std::nullopt;
  return tokens[at - 1];
}

// When the code before a comment is a comma between two terms of the clause (not one inside a
// call), the last token of the term before it: the comment is that term's, as if written before
// the comma, where a new parse finds it again. Left with the comma, a term written in place (an
// operation, a call) has no feature there to take it. Not past a line comment, after which it
// could not stand on the term's line.
std::optional<ParseToken> term_before_clause_comma(const std::vector<ParseToken>& tokens,
                                                   std::size_t comment_index,
                                                   const NodeIndex& index) {
  std::size_t at = comment_index;
  at = past_comments_back(tokens, at);
  if (at == 0 || tokens[at - 1].type != "COMMA")
    return std::nullopt;
  const ParseToken& before = tokens[at - 1];
  const auto comma = before.hash ? index.by_hash.find(*before.hash) : index.by_hash.end();
  if (comma == index.by_hash.end() || comma->second->path.size() < 2)
    return std::nullopt;
  const auto parent = index.by_hash.find(comma->second->path.parent().back());
  if (parent == index.by_hash.end() || parent->second->class_name != "QueryNoWith")
    return std::nullopt;
  std::size_t term = at - 1;
  term = past_comments_back(tokens, term);
  if (term == 0 || line_comment_between(tokens, term, comment_index) ||
      !std::binary_search(index.rule_stops.begin(), index.rule_stops.end(),
                          tokens[term - 1].stop_index))
    return std::nullopt;
  return tokens[term - 1];
}

// Whether the comment at `comment_index` follows the keyword of the statement's clause with no
// code between them.
bool follows_clause_keyword(const std::vector<ParseToken>& tokens, std::size_t comment_index,
                            const ClauseWindow& window) {
  if (!window.clause_token)
    return false;
  std::int64_t at = static_cast<std::int64_t>(comment_index) - 1;
  at = prev_code_position(tokens, at);
  // ORDER BY is one clause token and a BY, which comments may stand between.
  if (at > 0 && window.clause_token->type == "ORDER_BY" &&
      value::str_upper(tokens[static_cast<std::size_t>(at)].value) == "BY") {
    --at;
    while (at > 0 && is_comment(tokens[static_cast<std::size_t>(at)]))
      --at;
  }
  // FOR CROSS is the FOR clause's keyword and a CROSS.
  if (at > 0 && window.clause_token->type == "FOR" &&
      value::str_upper(tokens[static_cast<std::size_t>(at)].value) == "CROSS")
    --at;
  return at >= 0 &&
         tokens[static_cast<std::size_t>(at)].start_index == window.clause_token->start_index;
}

// The last token of a trailing-only clause's first term (its condition, sort term or count):
// the widest node that starts with the clause's first code token and stops before the clause's
// first comma outside parentheses. A comment written after the keyword goes there, at the end of
// the line the keyword starts.
std::optional<ParseToken> first_term_end(const std::vector<ParseToken>& tokens,
                                         std::size_t comment_index, const ClauseWindow& window,
                                         const NodeIndex& index) {
  std::size_t first = comment_index;
  first = past_comments(tokens, first);
  // Written between ORDER and BY.
  if (first < tokens.size() && window.clause_token->type == "ORDER_BY" &&
      value::str_upper(tokens[first].value) == "BY")
    while (++first < tokens.size() && is_comment(tokens[first]))
      ;
  if (first >= tokens.size() || tokens[first].start_index >= window.clause_stop)
    return std::nullopt;
  std::int64_t bound = -1;
  int depth = 0;
  for (std::size_t k = first; k < tokens.size() && tokens[k].start_index < window.clause_stop;
       ++k) {
    const ParseToken& t = tokens[k];
    if (is_comment(t))
      continue;
    if (t.value == "(" || t.value == "[")
      ++depth;
    else if (t.value == ")" || t.value == "]")
      --depth;
    else if ((depth <= 0 && t.type == "COMMA") || t.type == "SEMICOLON")
      break;
    if (depth < 0)
      break;
    bound = t.stop_index;
  }
  const std::int64_t start = tokens[first].start_index;
  auto node =
      std::upper_bound(index.rule_spans.begin(), index.rule_spans.end(), IndexSpan{start, bound});
  // A count or a name alone is a token of the clause, no node of its own.
  const std::int64_t stop = node == index.rule_spans.begin() || (node - 1)->first != start
                                ? tokens[first].stop_index
                                : (node - 1)->second;
  auto end = code_token_ending_at(tokens, first, stop);
  // A term that holds a line comment ends its first line there: the comment goes to the end of
  // that line, the line the keyword starts, before that line comment. After the whole term it
  // would follow that line comment, which was written after it.
  if (end != tokens.end()) {
    const auto end_at = static_cast<std::size_t>(end - tokens.begin());
    for (std::size_t k = first + 1; k < end_at; ++k)
      if (is_comment(tokens[k]) && tokens[k].type != "BLOCK_COMMENT") {
        std::size_t code = k - 1;
        while (code > first && is_comment(tokens[code]))
          --code;
        if (!std::binary_search(index.rule_stops.begin(), index.rule_stops.end(),
                                tokens[code].stop_index))
          break;
        if (!may_precede_line_comment(tokens[comment_index]))
          return std::nullopt;
        end = tokens.begin() + static_cast<std::ptrdiff_t>(code);
        break;
      }
  }
  // A line comment there would swallow the line comment the term's line ends with: it goes there
  // in block form, as one after an operator does, unless it cannot take that form.
  if (end == tokens.end() || (ends_line_with_line_comment(tokens, end) &&
                              !may_precede_line_comment(tokens[comment_index])))
    return std::nullopt;
  // A sort term's comment goes with its expression, which the layout writes again before the
  // ordering.
  const auto is_ordering = [&](const ParseToken& t) {
    const auto node = t.hash ? index.by_hash.find(*t.hash) : index.by_hash.end();
    if (node == index.by_hash.end())
      return false;
    const std::int32_t type = node->second->rule_index;
    return type == QuelmLexer::ASC || type == QuelmLexer::DESC || type == QuelmLexer::NULLS ||
           type == QuelmLexer::FIRST || type == QuelmLexer::LAST;
  };
  while (end != tokens.begin() + static_cast<std::ptrdiff_t>(first) && is_ordering(*end)) {
    --end;
    while (end != tokens.begin() + static_cast<std::ptrdiff_t>(first) && is_comment(*end))
      --end;
  }
  if (is_comment(*end) || is_ordering(*end))
    return std::nullopt;
  return *end;
}

// The anchor of the comment at `comment_index`, read as trailing the code before it or leading
// the code after it.
std::optional<NodeAnchor> resolve_anchor_as(const std::vector<ParseToken>& tokens,
                                            std::size_t comment_index,
                                            const CommentSourceSpan& comment_span,
                                            const NodeIndex& index, bool trailing);

} // namespace

std::optional<NodeAnchor> resolve_comment_anchor(const std::vector<ParseToken>& tokens,
                                                 std::size_t comment_index,
                                                 const CommentSourceSpan& comment_span,
                                                 const NodeIndex& index) {
  return resolve_anchor_as(tokens, comment_index, comment_span, index,
                           is_trailing(tokens, comment_index));
}

namespace {

std::optional<NodeAnchor> resolve_anchor_as(const std::vector<ParseToken>& tokens,
                                            std::size_t comment_index,
                                            const CommentSourceSpan& comment_span,
                                            const NodeIndex& index, bool trailing) {
  const ClauseWindow window = clause_window(tokens, comment_index, index);
  const auto prev_code = [&] {
    return prev_non_comment(tokens, static_cast<std::int64_t>(comment_index) - 1);
  };
  if (window.clause_token && kTrailingOnlyClauseTypes.contains(window.clause_token->type)) {
    if (!trailing)
      return std::nullopt;
    auto prev = prev_code();
    if (!prev)
      return std::nullopt;
    if (follows_clause_keyword(tokens, comment_index, window)) {
      if (auto end = first_term_end(tokens, comment_index, window, index))
        prev = end;
    } else if (auto before = operator_comment_token(tokens, comment_index, index))
      prev = before;
    else if (auto term = term_before_ordering(tokens, comment_index, index))
      prev = term;
    else if (auto term = term_before_clause_comma(tokens, comment_index, index))
      prev = term;
    else if (auto enclosed = parenthesized_comment_token(tokens, comment_index, index))
      prev = enclosed;
    else if (auto clause = case_keyword_comment_token(tokens, comment_index, index))
      prev = clause;
    return anchor_from_token(*prev, index);
  }
  // After the keyword of a list clause, on its line: the first item's, before it, where the
  // layout writes an item's leading comments (the keyword stands alone on its line). After the
  // NESTED that opens a binding likewise: that binding's (NESTED is written with its name), and
  // after the parenthesis that opens the names of any binding. That parenthesis starts the
  // binding, so the binding's first name takes the comment (searched among the bindings after
  // the comment, it went to the next binding, or to the closing block after the last).
  enum class BindingOpening { NONE, NESTED, NAMES };
  const auto after_nested = [&] {
    if (!window.clause_token || window.clause_token->type != "FOR")
      return BindingOpening::NONE;
    auto code_before = [&](std::int64_t at) {
      at = prev_code_position(tokens, at);
      return at;
    };
    const auto word = [&](std::int64_t at) {
      return at < 0 ? std::string() : value::str_upper(tokens[static_cast<std::size_t>(at)].value);
    };
    const std::int64_t at = code_before(static_cast<std::int64_t>(comment_index) - 1);
    if (word(at) == "NESTED")
      return BindingOpening::NESTED;
    if (word(at) != "(")
      return BindingOpening::NONE;
    const std::int64_t opener = code_before(at - 1);
    if (opener < 0)
      return BindingOpening::NONE;
    if (word(opener) == "NESTED" || word(opener) == "CROSS" ||
        tokens[static_cast<std::size_t>(opener)].start_index == window.clause_token->start_index)
      return BindingOpening::NAMES;
    // A comma between bindings: outside every bracket of the clause.
    if (tokens[static_cast<std::size_t>(opener)].type != "COMMA")
      return BindingOpening::NONE;
    int depth = 0;
    for (std::int64_t k = 0; k < opener; ++k) {
      const ParseToken& t = tokens[static_cast<std::size_t>(k)];
      if (t.start_index <= window.clause_token->start_index || is_comment(t))
        continue;
      if (t.value == "(" || t.value == "[")
        ++depth;
      else if (t.value == ")" || t.value == "]")
        --depth;
    }
    return depth == 0 ? BindingOpening::NAMES : BindingOpening::NONE;
  };
  const BindingOpening opening = after_nested();
  if (trailing && window.clause_token && kListClauseTypes.contains(window.clause_token->type) &&
      (follows_clause_keyword(tokens, comment_index, window) || opening != BindingOpening::NONE)) {
    std::optional<ParseToken> next;
    for (std::size_t k = comment_index; k < tokens.size() && !next; ++k)
      if (!is_comment(tokens[k]))
        next = tokens[k];
    if (next && next->start_index < window.clause_stop) {
      // Read as if written on a line of its own just above that item.
      CommentSourceSpan above = comment_span;
      above.start_line = above.stop_line = next->start_line - 1;
      above.stop_column = above.start_column + 1;
      if (window.clause_token->type == "FOR" && opening != BindingOpening::NAMES)
        if (auto binding =
                leading_for_binding_target(above, window.clause_start, window.clause_stop, index))
          return binding;
      return leading_target(above, window.clause_start, window.clause_stop, window.clause_token,
                            index);
    }
  }
  if (trailing) {
    auto prev = prev_code();
    if (!prev)
      return std::nullopt;
    if (auto before_note = code_before_item_comment(tokens, comment_index, index))
      prev = before_note;
    // After the ordering of a sort key inside a call (an aggregate's or a window's ORDER BY): the
    // key's, which the call writes after the ordering again.
    else if (prev->type != "COMMA")
      if (auto key = term_before_ordering(tokens, comment_index, index))
        prev = key;
    if (prev->type == "COMMA") {
      // A comma between FROM tables: the table before it, which its line ends with.
      if (const ClauseTable* table = current_clause_table; table && table->tokens == &tokens &&
                                                           comment_index <= tokens.size() &&
                                                           table->in_from[comment_index]) {
        std::int64_t comma = static_cast<std::int64_t>(comment_index) - 1;
        while (comma > 0 && is_comment(tokens[static_cast<std::size_t>(comma)]))
          --comma;
        if (auto table_name = prev_non_comment(tokens, comma - 1))
          return anchor_from_token(*table_name, index);
      }
      // The clause read last may be the statement's before: a comma between constants, which no
      // clause keyword opens, is no item's of it.
      const auto same_statement = [&] {
        for (std::size_t k = comment_index;
             k-- > 0 && tokens[k].start_index > window.clause_token->start_index;)
          if (tokens[k].type == "SEMICOLON")
            return false;
        return true;
      };
      if (window.clause_token && kListClauseTypes.contains(window.clause_token->type) &&
          same_statement()) {
        const auto& classes = window.clause_token->type == "FOR" ? kSelectSingleTableClassNames
                                                                 : kSelectSingleClassNames;
        if (auto item = preceding_anchor_before_comma(*prev, window.clause_start,
                                                      window.clause_stop, index, classes)) {
          // A comma inside the item (between a call's arguments) is the comment's own anchor:
          // the comment goes with the code after that comma, not with the whole item.
          if (item->stop_index >= prev->start_index)
            return anchor_from_token(*prev, index);
          return item;
        }
      }
      if (auto element = enclosing_element(prev->start_index, index))
        return element;
      return anchor_from_token(*prev, index);
    }
    return anchor_from_token(*prev, index);
  }
  // A comment that opens the line of an item, below a comment that ends the line before, leads
  // that item as if written on a line of its own above it: read by the lines after it, it went
  // to the item below, or to no item.
  if (window.clause_token && kListClauseTypes.contains(window.clause_token->type) &&
      comment_index > 0 && is_comment(tokens[comment_index - 1]))
    if (const auto next = next_non_comment(tokens, comment_index);
        next && next->start_line == comment_span.stop_line &&
        next->start_index < window.clause_stop) {
      CommentSourceSpan above = comment_span;
      above.start_line = above.stop_line = next->start_line - 1;
      above.stop_column = above.start_column + 1;
      std::optional<NodeAnchor> item;
      if (window.clause_token->type == "FOR")
        item = leading_for_binding_target(above, window.clause_start, window.clause_stop, index);
      if (!item)
        item = leading_target(above, window.clause_start, window.clause_stop, window.clause_token,
                              index);
      // Only an item that starts there: inside an item's expression the place is an operand's.
      if (item && item->start_index == next->start_index)
        return item;
    }
  if (window.clause_token && window.clause_token->type == "FOR") {
    if (auto binding = leading_for_binding_target(comment_span, window.clause_start,
                                                  window.clause_stop, index))
      return binding;
  }
  // Before the first clause the comment may go with code of a later clause, but not with code of
  // one that reads only comments at the ends of lines: written there on a line of its own, it
  // would be read back as no feature's.
  std::int64_t stop = window.clause_stop;
  if (!window.clause_token)
    for (std::size_t i = comment_index; i < tokens.size(); ++i)
      if (kTrailingOnlyClauseTypes.contains(tokens[i].type) &&
          !is_nested_clause_token(tokens[i], index)) {
        stop = tokens[i].start_index;
        break;
      }
  return leading_target(comment_span, window.clause_start, stop, window.clause_token, index);
}

// The words that ask for the statement after them rather than start one: FORMAT, which the
// answer does not write, and EXPLAIN, which the layout writes on a line of its own.
bool asks_for_statement(const ParseToken& t) {
  const std::string word = value::str_upper(t.value);
  return word == "FORMAT" || word == "EXPLAIN";
}

// Whether the code before `before` leaves the next statement to start: the start of the text, a
// ";", or a FORMAT or EXPLAIN (with its options) at the start of a statement.
bool statement_starts_at(const std::vector<ParseToken>& tokens, std::size_t before) {
  const auto code_before = [&](std::size_t at) {
    at = past_comments_back(tokens, at);
    return at;
  };
  before = code_before(before);
  if (before == 0 || tokens[before - 1].type == "SEMICOLON")
    return true;
  std::size_t keyword = before - 1;
  // The options' block: back to the parenthesis that opens it.
  if (tokens[keyword].value == ")") {
    int depth = 0;
    for (std::size_t at = keyword + 1; at-- > 0;) {
      if (is_comment(tokens[at]))
        continue;
      depth += tokens[at].value == ")" ? 1 : tokens[at].value == "(" ? -1 : 0;
      if (depth == 0) {
        keyword = code_before(at);
        if (keyword == 0)
          return false;
        --keyword;
        break;
      }
      if (at == 0)
        return false;
    }
  }
  if (!asks_for_statement(tokens[keyword]))
    return false;
  return statement_starts_at(tokens, keyword);
}

// The first code at or after `at`, where a statement starts, past the comments and past the
// FORMAT or EXPLAIN and its options that ask for that statement: what follows them opens it.
std::size_t statement_code_from(const std::vector<ParseToken>& tokens, std::size_t at) {
  const auto skip_comments = [&] { at = past_comments(tokens, at); };
  const auto follows_asking_word = [&] {
    const std::size_t before = past_comments_back(tokens, at);
    return before > 0 && asks_for_statement(tokens[before - 1]);
  };
  skip_comments();
  while (at < tokens.size() && (asks_for_statement(tokens[at]) || tokens[at].value == "(")) {
    // Its options' block, whether the comment stands before the word or after it.
    if (tokens[at].value == "(") {
      if (!follows_asking_word())
        break;
      int depth = 0;
      for (; at < tokens.size(); ++at) {
        if (is_comment(tokens[at]))
          continue;
        depth += tokens[at].value == "(" ? 1 : tokens[at].value == ")" ? -1 : 0;
        if (depth == 0)
          break;
      }
    }
    if (at < tokens.size())
      ++at;
    skip_comments();
  }
  return at;
}

// For a comment that no feature may take where it is written (on a line of its own before a
// clause keyword, a list comma, the END of a CASE or the end of a statement, or after the ";"
// that ends a statement), the nearest place the layout writes: before a WITH, SELECT or FOR
// keyword, before that clause's first item (the keyword stands alone on its line); otherwise
// after the code before it, at the end of that line, when no comment ends that line already.
// Returns the anchor and whether the comment trails it.
std::optional<std::pair<NodeAnchor, bool>> nearest_slot(const std::vector<ParseToken>& tokens,
                                                        std::size_t position,
                                                        const std::vector<ParseToken>& run,
                                                        const CommentSourceSpan& span,
                                                        const NodeIndex& index) {
  std::size_t after = position + run.size();
  // After a statement's ";" (or before the first statement), whatever comments stand between, the
  // comments that follow open the next query as this one does: they do not keep it from the query.
  std::size_t before = position;
  before = past_comments_back(tokens, before);
  const bool after_statement = statement_starts_at(tokens, before);
  if (after_statement)
    after = statement_code_from(tokens, after);
  if (after >= tokens.size() || is_comment(tokens[after]))
    return std::nullopt;
  // After the ";" that ends the last statement no feature takes a comment: it prints after that
  // ";" again, where it was written (at the end of the last line it moved on every edit of it).
  if (before > 0 && after_statement && tokens[after].value == "<EOF>")
    return std::nullopt;
  // After the ";" that ends a statement, or the AS that ends the line of a CREATE FEATURES before
  // its query, on its line, the comment is the query's that follows.
  const auto opens_query = [](const ParseToken& t) {
    const std::string word = value::str_upper(t.value);
    return word == "SELECT" || word == "RETURN" || word == "WITH" || word == "DEFINE" ||
           word == "CONST";
  };
  // The start of the text, before its first statement, is such a place too.
  const bool ends_head = after_statement || (value::str_upper(tokens[position - 1].value) == "AS" &&
                                             opens_query(tokens[after]));
  if (is_trailing(tokens, position) && !ends_head)
    return std::nullopt;
  const ParseToken& next = tokens[after];
  if (kListClauseTypes.contains(next.type) && !is_nested_clause_token(next, index)) {
    const ClauseWindow window = clause_window(tokens, after + 1, index);
    const auto first = next_non_comment(tokens, after + 1);
    if (!first || first->start_index >= window.clause_stop)
      return std::nullopt;
    CommentSourceSpan above = span;
    above.start_line = above.stop_line = first->start_line - 1;
    above.stop_column = above.start_column + 1;
    std::optional<NodeAnchor> item;
    if (next.type == "FOR")
      item = leading_for_binding_target(above, window.clause_start, window.clause_stop, index);
    if (!item)
      item = leading_target(above, window.clause_start, window.clause_stop, std::nullopt, index);
    if (!item)
      return std::nullopt;
    return std::pair{*item, false};
  }
  // Between ORDER BY and its first term, however many comments stand on whatever lines, they are
  // the first term's, which the layout writes them before; the last resort of a comment in a
  // clause read at the ends of lines would leave the second of them unplaced.
  if (position > 0) {
    const ClauseWindow window = clause_window(tokens, position, index);
    if (window.clause_token && window.clause_token->type == "ORDER_BY" &&
        follows_clause_keyword(tokens, position, window))
      if (auto anchor = resolve_anchor_as(tokens, position, span, index, true))
        return std::pair{*anchor, true};
  }
  // In ORDER BY, read at the ends of lines, the comments on the lines below one that ends a line
  // of a term, before the next code, continue it: they are that term's, printed after it; so are
  // those below the last item of a clause, before the next clause or the end of the statement,
  // which no item after them takes. Not the closing block FORMAT writes under its heading, which
  // stays the statement's.
  const auto formats_heading = [](const ParseToken& t) {
    return t.value.starts_with("-- unrecognized comments");
  };
  if (position > 0 && is_comment(tokens[position - 1]) &&
      std::none_of(run.begin(), run.end(), formats_heading)) {
    std::size_t first = position - 1;
    first = past_comments_back(tokens, first);
    const ClauseWindow window = clause_window(tokens, position, index);
    const ParseToken& next = tokens[std::min(after, tokens.size() - 1)];
    const bool ends_clause =
        next.type == "SEMICOLON" || next.value == "<EOF>" ||
        (kClauseTypes.contains(next.type) && !is_nested_clause_token(next, index));
    if (first > 0 && window.clause_token &&
        (window.clause_token->type == "ORDER_BY" ||
         (ends_clause && (kListClauseTypes.contains(window.clause_token->type) ||
                          kTrailingOnlyClauseTypes.contains(window.clause_token->type)))) &&
        is_trailing(tokens, first) && tokens[first - 1].type != "SEMICOLON" &&
        // A FROM table's comments stay on its line: one comment of one line below it joins them
        // there, those of several lines cannot.
        !(current_clause_table && current_clause_table->tokens == &tokens &&
          first < current_clause_table->in_from.size() && current_clause_table->in_from[first] &&
          (run.size() != 1 || span.start_line != comment_content_lines(span).second)))
      if (auto anchor = resolve_anchor_as(tokens, first, span, index, true))
        return std::pair{*anchor, true};
  }
  // Below an infix operator that ends its line, before its right operand: the operator's, as one
  // comment there alone is, whose lines the layout writes after the operator one by one. Read as
  // leading the operand, a second one or a run of several went to the closing block.
  if (position > 0) {
    const std::size_t first = past_comments_back(tokens, position);
    const auto op = prev_non_comment(tokens, static_cast<std::int64_t>(first) - 1);
    if (op && kInfixOperators.contains(value::str_upper(op->value)) &&
        (first < position || run.size() > 1))
      if (auto anchor = resolve_anchor_as(tokens, first, span, index, true))
        return std::pair{*anchor, true};
  }
  // A run of several comments, or one holding a line break, would not stay on one line.
  if (position == 0 || run.size() != 1 || span.start_line != comment_content_lines(span).second ||
      is_comment(tokens[position - 1]) || tokens[position - 1].type == "SEMICOLON")
    return std::nullopt;
  if (auto anchor = resolve_anchor_as(tokens, position, span, index, true))
    return std::pair{*anchor, true};
  return std::nullopt;
}

} // namespace

std::vector<AnchorCandidate>
dedupe_anchor_candidates(const std::vector<AnchorCandidate>& candidates) {
  struct Stored {
    int priority;
    std::int64_t distance;
    const AnchorCandidate* candidate;
  };
  // One entry per (start, relation), in the order of its first candidate; each key's place is
  // found by a hash lookup, so the whole pass is linear in the candidates.
  std::vector<Stored> kept;
  std::unordered_map<std::int64_t, std::vector<std::pair<std::string_view, std::size_t>>> places;
  for (const auto& c : candidates) {
    const std::int64_t distance = std::get<0>(c);
    const std::string& relation = std::get<1>(c);
    const NodeAnchor& anchor = std::get<2>(c);
    const int priority = anchor_class_priority(anchor.class_name);
    auto& at_start = places[anchor.start_index];
    auto it = std::find_if(at_start.begin(), at_start.end(),
                           [&](const auto& e) { return e.first == relation; });
    if (it == at_start.end()) {
      at_start.emplace_back(relation, kept.size());
      kept.push_back({priority, distance, &c});
      continue;
    }
    Stored& stored = kept[it->second];
    if (priority < stored.priority || (priority == stored.priority && distance < stored.distance))
      stored = {priority, distance, &c};
  }
  std::vector<AnchorCandidate> out;
  out.reserve(kept.size());
  for (const auto& e : kept)
    out.push_back(*e.candidate);
  return out;
}

value::Value possible_anchors(const CommentSourceSpan& span, const NodeIndex& index,
                              std::size_t limit) {
  const auto lines = comment_content_lines(span);
  const std::int64_t first = lines.first;
  const std::int64_t last = lines.second;
  // The candidates as dedupe_anchor_candidates keeps them, one per (start, relation), without
  // copying an anchor: the anchors are in start order, so the candidates of one start are
  // neighbours and at most two relations (overlapping or a line's) meet there.
  struct Kept {
    int rank;
    std::int64_t distance;
    int priority; // -1 until a second candidate of the key needs it
    const NodeAnchor* anchor;
  };
  std::vector<Kept> kept;
  std::size_t run_begin = 0; // the kept entries of the current start
  // Adds the candidates of [from, to), which follow those kept in start order.
  const auto scan = [&](std::vector<NodeAnchor>::const_iterator from,
                        std::vector<NodeAnchor>::const_iterator to) {
    for (auto it = from; it != to; ++it) {
      const NodeAnchor& a = *it;
      const int rank = relation_rank(span.start_index, span.stop_index, first, last, a);
      if (rank == kNoRelation)
        continue;
      const std::int64_t distance = rank_distance(rank, span, last, a);
      if (run_begin == kept.size() || kept[run_begin].anchor->start_index != a.start_index)
        run_begin = kept.size();
      Kept* same = nullptr;
      for (std::size_t i = run_begin; i < kept.size(); ++i)
        if (kept[i].rank == rank)
          same = &kept[i];
      if (!same) {
        kept.push_back({rank, distance, -1, &a});
        continue;
      }
      if (same->priority < 0)
        same->priority = anchor_class_priority(same->anchor->class_name);
      const int priority = anchor_class_priority(a.class_name);
      if (priority < same->priority || (priority == same->priority && distance < same->distance))
        *same = {rank, distance, priority, &a};
    }
  };
  // The relations of the comment's own lines and the lines beside it come first: where the lines
  // of the anchors follow their starts, those anchors are a range, and when it gives `limit` of
  // them, no anchor further away is among the first `limit`. Otherwise every anchor is weighed.
  //
  // Further lines widen the window, doubling, while it cannot yet tell the first `limit`: the
  // lines after come before the lines before (ranks 3 and 4), nearer ones first, and an anchor
  // over the comment (rank 5) after all of them. So the window decides once it holds `limit`
  // candidates of ranks up to 3, or, when it reaches the last line, of ranks up to 4; only then
  // can no anchor outside it be among the first `limit`. A comment among thousands of lines
  // reads a few lines around it, not the whole request.
  bool windowed = false;
  if (index.lines_follow_starts) {
    for (std::int64_t wide = 0;; wide = wide ? wide * 2 : 1) {
      const auto lo = std::lower_bound(
          index.anchors.begin(), index.anchors.end(), first - 1 - wide,
          [](const NodeAnchor& a, std::int64_t line) { return a.start_line < line; });
      const auto hi = std::upper_bound(
          lo, index.anchors.end(), last + 1 + wide,
          [](std::int64_t line, const NodeAnchor& a) { return line < a.start_line; });
      // Of the comment's own lines only the nearest anchors on each side can be among the first
      // `limit`: an anchor of the same line further away is nearer to none of them, and one over
      // the comment comes after them all. A line of thousands of items with a comment each is read
      // a few anchors around each comment, not whole for every one.
      const auto own_lo =
          std::lower_bound(lo, hi, first, [](const NodeAnchor& a, std::int64_t line) {
            return a.start_line < line;
          });
      const auto own_hi =
          std::upper_bound(own_lo, hi, last, [](std::int64_t line, const NodeAnchor& a) {
            return line < a.start_line;
          });
      const auto at = std::lower_bound(
          own_lo, own_hi, span.start_index,
          [](const NodeAnchor& a, std::int64_t start) { return a.start_index < start; });
      // Walks from `at` towards `end` (one step `step`) past `limit` starts of anchors beside the
      // comment, and on to the end of the last start's anchors.
      const auto nearest_end = [&](auto from, auto end) {
        std::size_t passed = 0; // starts holding a candidate beside the comment, left behind
        std::optional<std::int64_t> current;
        bool beside = false;
        for (; from != end; ++from) {
          if (!current || from->start_index != *current) {
            passed += beside ? 1 : 0;
            if (passed >= limit)
              break;
            current = from->start_index;
            beside = false;
          }
          const int rank = relation_rank(span.start_index, span.stop_index, first, last, *from);
          beside = beside || (rank != kNoRelation && rank != 5);
        }
        return from;
      };
      const auto right = nearest_end(at, own_hi);
      const auto left =
          nearest_end(std::make_reverse_iterator(at), std::make_reverse_iterator(own_lo)).base();
      kept.clear();
      run_begin = 0;
      scan(lo, own_lo);
      scan(left, right);
      scan(own_hi, hi);
      std::size_t up_to_next = 0, up_to_previous = 0;
      for (const Kept& k : kept) {
        up_to_next += k.rank <= 3 ? 1 : 0;
        up_to_previous += k.rank <= 4 ? 1 : 0;
      }
      const bool all_after = hi == index.anchors.end();
      if (up_to_next >= limit || (all_after && up_to_previous >= limit)) {
        windowed = true;
        break;
      }
      if (all_after && lo == index.anchors.begin())
        break;
    }
  }
  if (!windowed) {
    kept.clear();
    run_begin = 0;
    scan(index.anchors.begin(), index.anchors.end());
  }
  // The first `limit` by relation, distance and start, ties in the order kept (a stable sort's).
  std::vector<std::uint32_t> order(kept.size());
  for (std::uint32_t i = 0; i < order.size(); ++i)
    order[i] = i;
  const std::size_t shown = std::min(limit, order.size());
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                    [&](std::uint32_t x, std::uint32_t y) {
                      const Kept& a = kept[x];
                      const Kept& b = kept[y];
                      return std::tie(a.rank, a.distance, a.anchor->start_index, x) <
                             std::tie(b.rank, b.distance, b.anchor->start_index, y);
                    });
  value::Value out = value::Value::list();
  for (std::size_t k = 0; k < shown; ++k) {
    const Kept& e = kept[order[k]];
    value::Value entry = e.anchor->to_dict();
    entry.setitem("relation", kRelationByRank[e.rank]);
    out.items().push_back(entry);
  }
  return out;
}

CommentSourceSpan comment_span(const std::vector<ParseToken>& tokens) {
  if (tokens.empty())
    throw std::invalid_argument("comment_span: a run holds at least one token");
  const auto& f = tokens.front();
  const auto& l = tokens.back();
  return {f.start_line, f.start_column, l.stop_line, l.stop_column, f.start_index, l.stop_index};
}

// ---- entry points ------------------------------------------------------------------------------

namespace {

// The stretches of the text held by nested queries (the query of a TRANSFORM or of a RECURSE
// body), merged and in order. Such a query is kept as its text, comments included, and is read
// again on its own where it is formatted or compiled: a comment inside it belongs to that text
// and to no feature of the enclosing statement. A TRANSFORM's text also holds the comments right
// before and after its query, inside its parentheses.
std::vector<IndexSpan> nested_query_spans(std::span<const quelm::ASTNode> native_nodes,
                                          const std::vector<quelm::HiddenToken>& hidden,
                                          const std::vector<ParseToken>& written) {
  static const std::set<std::string, std::less<>> kHolders = {
      "TransformCUAFunction", "ChainedTransformCUAFunction", "RecurseBody"};
  static const std::set<std::string, std::less<>> kTakesClosingComments = {
      "TransformCUAFunction", "ChainedTransformCUAFunction", "RecurseBody"};
  // A run of hidden tokens that follows a query without a gap holds only blanks and comments.
  std::unordered_map<std::int64_t, const quelm::HiddenToken*> hidden_by_start;
  for (const quelm::HiddenToken& token : hidden)
    hidden_by_start.emplace(token.span.start_index, &token);
  auto through_closing_comments = [&](std::int64_t stop) {
    std::int64_t last_comment = stop;
    for (auto it = hidden_by_start.find(stop + 1); it != hidden_by_start.end();
         it = hidden_by_start.find(stop + 1)) {
      stop = it->second->span.stop_index;
      if (hidden_comment_type(it->second->text))
        last_comment = stop;
    }
    return last_comment;
  };
  // And one that runs up to a query from its opening parenthesis.
  std::unordered_map<std::int64_t, const quelm::HiddenToken*> hidden_by_stop;
  for (const quelm::HiddenToken& token : hidden)
    hidden_by_stop.emplace(token.span.stop_index, &token);
  auto from_opening_comments = [&](std::int64_t start) {
    std::int64_t first_comment = start;
    for (auto it = hidden_by_stop.find(start - 1); it != hidden_by_stop.end();
         it = hidden_by_stop.find(start - 1)) {
      start = it->second->span.start_index;
      if (hidden_comment_type(it->second->text))
        first_comment = start;
    }
    return first_comment;
  };
  // And the comments between USING and the parenthesis that opens the query, which have no place
  // of their own in the call's layout: they open the query as well.
  auto from_using_comments = [&](std::int64_t start) {
    const auto at = std::find_if(written.begin(), written.end(),
                                 [&](const ParseToken& t) { return t.start_index == start; });
    if (at == written.begin() || at == written.end() || std::prev(at)->value != "(")
      return start;
    auto before = std::prev(at);
    while (before != written.begin() && is_comment(*std::prev(before)))
      --before;
    if (before == std::prev(at) || before == written.begin() ||
        value::str_upper(std::prev(before)->value) != "USING")
      return start;
    return before->start_index;
  };
  std::unordered_map<std::string_view, std::string_view> class_by_hash;
  for (const quelm::ASTNode& node : native_nodes)
    class_by_hash.emplace(node.hash, node.class_name);
  std::vector<IndexSpan> spans;
  for (const quelm::ASTNode& node : native_nodes) {
    if (node.class_name != "SelectQuery" || node.span.start_index < 0 ||
        node.span.stop_index < node.span.start_index)
      continue;
    const auto parent = class_by_hash.find(node.parent);
    if (parent != class_by_hash.end() && kHolders.contains(parent->second)) {
      const bool takes_comments = kTakesClosingComments.contains(parent->second);
      spans.emplace_back(
          takes_comments ? from_using_comments(from_opening_comments(node.span.start_index))
                         : node.span.start_index,
          takes_comments ? through_closing_comments(node.span.stop_index) : node.span.stop_index);
    }
  }
  std::sort(spans.begin(), spans.end());
  std::vector<IndexSpan> merged;
  for (const IndexSpan& s : spans)
    if (!merged.empty() && s.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, s.second);
    else
      merged.push_back(s);
  return merged;
}

bool inside_any(const std::vector<IndexSpan>& merged, std::int64_t point) {
  auto it = std::upper_bound(merged.begin(), merged.end(), point,
                             [](std::int64_t p, const IndexSpan& s) { return p < s.first; });
  return it != merged.begin() && point <= std::prev(it)->second;
}

} // namespace

namespace {

bool keeps_line_form(const ParseToken& c) {
  return c.type == "LINE_COMMENT" && c.value.find("*/") != std::string::npos;
}

// A line comment as a block comment, for a place where code or another comment follows it.
void to_block_form(ParseToken& c) {
  if (c.type != "LINE_COMMENT")
    return;
  const std::string_view written = c.value;
  c.value = "/* " +
            value::str_strip(strip_trailing_line_feeds(written.substr(written.find("--") + 2))) +
            " */";
  c.type = "BLOCK_COMMENT";
}

// Stands `c` where `end` ends: a moved comment reads as written right after that token.
void place_at_end_of(ParseToken& c, const ParseToken& end) {
  c.start_line = c.stop_line = end.stop_line;
  c.start_column = c.stop_column = end.stop_column;
  c.start_index = c.stop_index = end.stop_index;
}

} // namespace

std::vector<ParseToken> move_name_comments_to_definition_end(std::vector<ParseToken> tokens,
                                                             const NodeIndex& index) {
  // The comments written after the code token at a position, replacing those there.
  std::map<std::size_t, std::vector<ParseToken>> rewritten;
  std::vector<bool> taken(tokens.size(), false);
  auto first_at_or_after = [&](std::int64_t start_index) {
    return static_cast<std::size_t>(
        std::lower_bound(tokens.begin(), tokens.end(), start_index,
                         [](const ParseToken& t, std::int64_t i) { return t.start_index < i; }) -
        tokens.begin());
  };
  struct Definition {
    std::int64_t start_index, stop_index;
    bool constant, table;
    bool expression_first = false; // `expression [AS name]`: no ":=" before the expression
  };
  std::vector<Definition> definitions;
  for (const NodeAnchor& a : index.anchors)
    if (a.class_name == "SelectSingleAssign" || a.class_name == "SelectSingleTableAssign")
      definitions.push_back(
          {a.start_index, a.stop_index, false, a.class_name == "SelectSingleTableAssign"});
    else if (a.class_name == "SelectSingleExpr")
      definitions.push_back({a.start_index, a.stop_index, false, false, true});
  for (const auto& [start, stop] : index.constant_spans)
    definitions.push_back({start, stop, true, false});
  for (const Definition& item : definitions) {
    if (item.start_index < 0 || item.stop_index < item.start_index)
      continue;
    // After the CONST keyword, on its line, before the first entry's name: the name's as well
    // (the layout writes the first entry right after the keyword, no comment between).
    std::size_t keyword_first = 0, keyword_end = 0;
    if (item.constant) {
      const std::size_t name = first_at_or_after(item.start_index);
      std::size_t k = name;
      k = past_comments_back(tokens, k);
      if (k > 0 && k < name && value::str_upper(tokens[k - 1].value) == "CONST") {
        keyword_first = k;
        keyword_end = k;
        while (keyword_end < name && tokens[keyword_end].start_line == tokens[k - 1].stop_line)
          ++keyword_end;
      }
    }
    std::size_t assign = first_at_or_after(item.start_index);
    // An item that starts with its expression has only the comments after a sign that starts
    // it to move, read below as after a ":=" standing at the sign: the layout writes the item as
    // `name := -value`, or `-value`, with no room for them (they moved above the item).
    if (item.expression_first &&
        (assign >= tokens.size() || (tokens[assign].value != "-" && tokens[assign].value != "+")))
      continue;
    while (!item.expression_first && assign < tokens.size() &&
           tokens[assign].start_index <= item.stop_index && tokens[assign].type != "ASSIGNMENT")
      ++assign;
    if (!item.expression_first && (assign >= tokens.size() || tokens[assign].type != "ASSIGNMENT" ||
                                   tokens[assign].start_index > item.stop_index))
      continue;
    std::size_t first_comment = assign;
    first_comment = past_comments_back(tokens, first_comment);
    // A binding of FOR writes a comment after the name it binds before its ":=" itself.
    if (first_comment == 0 || tokens[first_comment - 1].start_index < item.start_index ||
        item.table || item.expression_first)
      first_comment = assign;
    // Those after the ":=" on its line, before the expression, go with the name's: the layout
    // writes the expression right after the ":=", with no room for a comment. One on a line of
    // its own there stands before the definition, as one before the name does.
    std::size_t after_assign = item.expression_first ? assign : assign + 1;
    while (!item.expression_first && after_assign < tokens.size() &&
           is_comment(tokens[after_assign]) &&
           tokens[after_assign].start_line == tokens[assign].stop_line)
      ++after_assign;
    // So do those after a sign that starts the expression, on the sign's line: the layout writes
    // the sign against its operand (a number takes it as its own), with no room for a comment.
    std::size_t sign_end = after_assign;
    if (after_assign < tokens.size() && tokens[after_assign].start_index <= item.stop_index &&
        (tokens[after_assign].value == "-" || tokens[after_assign].value == "+")) {
      sign_end = after_assign + 1;
      while (sign_end < tokens.size() && is_comment(tokens[sign_end]) &&
             tokens[sign_end].start_line == tokens[after_assign].stop_line)
        ++sign_end;
    }
    if (first_comment == assign && after_assign == assign + 1 && sign_end <= after_assign + 1 &&
        keyword_first == keyword_end)
      continue;
    // The definition's last code token and the comments that follow it on its line. The
    // layout writes a definition's comments after its expression, before a COMMENT 'text' that
    // closes it: that is the end they join.
    std::size_t last = first_at_or_after(item.stop_index + 1);
    while (last > assign && is_comment(tokens[last - 1]))
      --last;
    if (last > assign + 1 && tokens[last - 1].value.starts_with("'")) {
      std::size_t keyword = past_comments_back(tokens, last - 1);
      if (keyword > assign + 1 && value::str_upper(tokens[keyword - 1].value) == "COMMENT") {
        last = keyword - 1;
        while (last > assign && is_comment(tokens[last - 1]))
          --last;
      }
    }
    if (last <= std::max(after_assign, sign_end))
      continue;
    const ParseToken& end = tokens[last - 1];
    std::size_t after = last;
    while (after < tokens.size() && is_comment(tokens[after]) &&
           tokens[after].start_line == end.stop_line)
      ++after;

    // The name's comments first, then those already there. One line comment that holds the
    // end of a block comment cannot take block form: it comes last, and a second such comment
    // of the name stays where it was written. A section heading stays where it starts its
    // section.
    std::vector<std::size_t> order;
    std::optional<std::size_t> line_last;
    for (std::size_t k = last; k < after; ++k)
      if (keeps_line_form(tokens[k]))
        line_last = k;
    std::vector<std::size_t> moved;
    for (std::size_t k = keyword_first; k < keyword_end; ++k)
      moved.push_back(k);
    for (std::size_t k = first_comment; k < after_assign; ++k)
      if (k != assign)
        moved.push_back(k);
    for (std::size_t k = after_assign + 1; k < sign_end; ++k)
      moved.push_back(k);
    for (const std::size_t k : moved) {
      if (tokens[k].type == "SECTION_COMMENT")
        continue;
      if (keeps_line_form(tokens[k])) {
        if (line_last)
          continue;
        line_last = k;
      } else {
        order.push_back(k);
      }
    }
    if (order.empty() && (!line_last || *line_last >= last))
      continue;
    for (std::size_t k = last; k < after; ++k)
      if (k != line_last)
        order.push_back(k);
    if (line_last)
      order.push_back(*line_last);

    std::vector<ParseToken>& out = rewritten[last - 1];
    for (std::size_t i = 0; i < order.size(); ++i) {
      ParseToken c = tokens[order[i]];
      taken[order[i]] = true;
      // Before other comments on the line a line comment would swallow them.
      if (i + 1 < order.size())
        to_block_form(c);
      place_at_end_of(c, end);
      out.push_back(std::move(c));
    }
  }
  if (rewritten.empty())
    return tokens;
  std::vector<ParseToken> out;
  out.reserve(tokens.size());
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (!taken[k])
      out.push_back(std::move(tokens[k]));
    if (auto it = rewritten.find(k); it != rewritten.end())
      for (ParseToken& c : it->second)
        out.push_back(std::move(c));
  }
  return out;
}

namespace {

// Comments between the AS of a select item and its name go after the name: the layout writes the
// item as `name := expression`, where nothing stands between AS and the name. Only a top-level
// item's AS, which a list comma, a clause or the end of the statement follows after its name (or
// the WHILE after the last field of a RECURSE body, which is read on its own); a CAST's or a named
// argument's AS is inside parentheses.
std::vector<ParseToken> move_alias_comments_after_name(std::vector<ParseToken> tokens) {
  static const std::set<std::string> kItemEnds = {"COMMA",    "SEMICOLON", "FOR",   "WHERE",
                                                  "ORDER_BY", "LIMIT",     "OFFSET"};
  int depth = 0;
  for (std::size_t k = 0; k + 2 < tokens.size(); ++k) {
    const ParseToken& t = tokens[k];
    if (is_comment(t))
      continue;
    depth += t.value == "(" ? 1 : t.value == ")" ? -1 : 0;
    if (depth != 0 || value::str_upper(t.value) != "AS" || !is_comment(tokens[k + 1]))
      continue;
    std::size_t name = k + 1;
    name = past_comments(tokens, name);
    std::size_t next = name + 1;
    next = past_comments(tokens, next);
    if (next >= tokens.size() || tokens[name].type != "OTHER" || tokens[name].value == "<EOF>" ||
        !(kItemEnds.contains(tokens[next].type) || tokens[next].value == "<EOF>" ||
          value::str_upper(tokens[next].value) == "FROM" ||
          value::str_upper(tokens[next].value) == "WHILE"))
      continue;
    // Those already after the name on its line follow them, in one run at the name's end.
    std::size_t after = name + 1;
    while (after < tokens.size() && is_comment(tokens[after]) &&
           tokens[after].start_line == tokens[name].stop_line)
      ++after;
    std::vector<ParseToken> run(tokens.begin() + static_cast<std::ptrdiff_t>(k + 1),
                                tokens.begin() + static_cast<std::ptrdiff_t>(name));
    run.insert(run.end(), tokens.begin() + static_cast<std::ptrdiff_t>(name + 1),
               tokens.begin() + static_cast<std::ptrdiff_t>(after));
    // A line comment with another after it takes block form, unless it holds the end of a
    // block comment; then the comments stay where they were written.
    if (std::any_of(run.begin(), run.end() - 1, keeps_line_form))
      continue;
    const ParseToken& end = tokens[name];
    for (std::size_t i = 0; i < run.size(); ++i) {
      if (i + 1 < run.size())
        to_block_form(run[i]);
      place_at_end_of(run[i], end);
    }
    const ParseToken name_token = tokens[name];
    tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(k + 1),
                 tokens.begin() + static_cast<std::ptrdiff_t>(after));
    tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(k + 1), name_token);
    tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(k + 2), run.begin(), run.end());
  }
  return tokens;
}

} // namespace

namespace {

// Comments between a function's name and its opening parenthesis go after the call's closing
// parenthesis, with the whole call: the layout writes the name and the parenthesis together, and
// after the parenthesis a comment would go to the first argument (after it, in a clause that
// keeps only comments at the ends of lines). Only a call's name, which starts an expression written
// `name(...)`; a keyword before a parenthesis (USING, IN) keeps its comment.
std::vector<ParseToken> move_call_name_comments_after_call(std::vector<ParseToken> tokens,
                                                           const NodeIndex& index) {
  std::unordered_map<std::int64_t, std::vector<const NodeAnchor*>> starting;
  for (std::size_t k = 0; k + 1 < tokens.size(); ++k)
    if (!is_comment(tokens[k]) && is_comment(tokens[k + 1]))
      starting.try_emplace(tokens[k].start_index);
  if (starting.empty())
    return tokens;
  for (const NodeAnchor& a : index.anchors)
    if (a.class_name != "Terminal")
      if (auto at = starting.find(a.start_index); at != starting.end())
        at->second.push_back(&a);
  for (std::size_t k = 0; k + 2 < tokens.size(); ++k) {
    const ParseToken& name = tokens[k];
    if (is_comment(name) || name.type != "OTHER" || !is_comment(tokens[k + 1]))
      continue;
    std::size_t paren = k + 1;
    paren = past_comments(tokens, paren);
    if (paren >= tokens.size() || tokens[paren].value != "(")
      continue;
    const auto starts = starting.find(name.start_index);
    const std::string head = value::str_upper(name.value) + "(";
    if (starts == starting.end() ||
        std::none_of(starts->second.begin(), starts->second.end(), [&](const NodeAnchor* a) {
          return value::str_upper(a->value).starts_with(head);
        }))
      continue;
    // The closing parenthesis, and the comments already after it on its line, which follow.
    std::size_t close = paren;
    for (int depth = 0; close < tokens.size(); ++close) {
      depth += tokens[close].value == "(" ? 1 : tokens[close].value == ")" ? -1 : 0;
      if (depth == 0)
        break;
    }
    // A call with comments inside keeps them all where they were: several at its end would not
    // all stay on its last line.
    if (close >= tokens.size() ||
        std::any_of(tokens.begin() + static_cast<std::ptrdiff_t>(paren),
                    tokens.begin() + static_cast<std::ptrdiff_t>(close), is_comment))
      continue;
    std::size_t to = close;
    while (to + 1 < tokens.size() && is_comment(tokens[to + 1]) &&
           tokens[to + 1].start_line == tokens[close].stop_line)
      ++to;
    std::vector<ParseToken> run(tokens.begin() + static_cast<std::ptrdiff_t>(k + 1),
                                tokens.begin() + static_cast<std::ptrdiff_t>(paren));
    // A line comment with another after it takes block form, unless it holds the end of a block
    // comment; then the comments stay where they were written.
    if (std::any_of(run.begin(), run.end(), keeps_line_form))
      continue;
    for (std::size_t i = 0; i < run.size(); ++i)
      if (to != close || i + 1 < run.size())
        to_block_form(run[i]);
    const ParseToken end = tokens[close];
    for (ParseToken& c : run)
      place_at_end_of(c, end);
    for (std::size_t i = close + 1; i <= to; ++i)
      place_at_end_of(tokens[i], end);
    // The run after the call, in the order of the tokens; those already after the closing
    // parenthesis follow it.
    const auto first = tokens.begin() + static_cast<std::ptrdiff_t>(k + 1);
    std::rotate(first, first + static_cast<std::ptrdiff_t>(run.size()),
                tokens.begin() + static_cast<std::ptrdiff_t>(close + 1));
    std::copy(run.begin(), run.end(),
              tokens.begin() + static_cast<std::ptrdiff_t>(close + 1 - run.size()));
  }
  return tokens;
}

} // namespace

namespace {

void move_comments_past(std::vector<ParseToken>& tokens, std::size_t from, std::size_t to);

// Comments inside the USING list of a PREPARED_STATEMENT go after the call: the names there are
// the call's text, no node of their own, and a comment among them belonged to nothing and printed
// under the closing heading (a MACRO's and a VARIANT's names keep theirs beside them). All but a
// last line comment with nothing after it on the call's line take block form there.
std::vector<ParseToken> move_using_list_comments_after_call(std::vector<ParseToken> tokens) {
  for (std::size_t k = 0; k + 1 < tokens.size(); ++k) {
    const std::string word = value::str_upper(tokens[k].value);
    if (word != "PREPARED_STATEMENT" || tokens[k + 1].value != "(")
      continue;
    std::size_t close = k + 1, using_at = 0;
    for (int depth = 0; close < tokens.size(); ++close) {
      depth += tokens[close].value == "(" ? 1 : tokens[close].value == ")" ? -1 : 0;
      if (depth == 0)
        break;
      if (depth == 1 && !using_at && value::str_upper(tokens[close].value) == "USING")
        using_at = close;
    }
    if (close >= tokens.size() || !using_at)
      continue;
    move_comments_past(tokens, using_at + 1, close);
    k = close;
  }
  return tokens;
}

// Comments between the parts of a dotted name (tv -- c\n.ns.f, tv.ns. /* c */ *) go after the
// whole name: the layout prints a name as one word, and a comment between its parts belonged to
// nothing and printed under the closing heading. All but a last line comment with nothing after
// it on the name's line take block form there. The name of a call keeps its comments, which the
// call's own rules place.
std::vector<ParseToken> move_dotted_name_comments_after_name(std::vector<ParseToken> tokens) {
  const auto is_part = [](const ParseToken& t, bool first) {
    if (is_comment(t) || t.value.empty())
      return false;
    const unsigned char c = static_cast<unsigned char>(t.value.front());
    return (!first && t.value == "*") || std::isalpha(c) || c == '_' || c == '"' || c == '`';
  };
  const auto next_code = [&](std::size_t from) {
    from = past_comments(tokens, from);
    return from;
  };
  // The namespaces of a USE statement or after a CREATE's IN are read from the header's text,
  // comments as written: they stay.
  std::vector<std::size_t> statement_starts;
  const auto in_header = [&](std::size_t at) {
    if (statement_starts.empty()) {
      std::size_t start = next_code(0);
      for (std::size_t i = 0; i < tokens.size(); ++i) {
        statement_starts.push_back(start);
        if (tokens[i].value == ";")
          start = next_code(i + 1);
      }
    }
    const std::size_t first = statement_starts[at];
    if (first < tokens.size() && value::str_upper(tokens[first].value) == "USE")
      return true;
    std::size_t before = at;
    before = past_comments_back(tokens, before);
    return before > 0 && value::str_upper(tokens[before - 1].value) == "IN";
  };
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (!is_part(tokens[k], true))
      continue;
    std::size_t last = k;
    bool commented = false;
    for (std::size_t dot = next_code(k + 1); dot < tokens.size() && tokens[dot].value == ".";) {
      const std::size_t part = next_code(dot + 1);
      if (part >= tokens.size() || !is_part(tokens[part], false))
        break;
      commented = commented || dot > last + 1 || part > dot + 1;
      last = part;
      if (tokens[part].value == "*")
        break;
      dot = next_code(part + 1);
    }
    const std::size_t after = next_code(last + 1);
    if (!commented || (after < tokens.size() && tokens[after].value == "(") || in_header(k)) {
      k = last;
      continue;
    }
    std::vector<ParseToken> run, code;
    for (std::size_t i = k; i <= last; ++i)
      (is_comment(tokens[i]) ? run : code).push_back(tokens[i]);
    if (std::any_of(run.begin(), run.end(), keeps_line_form)) {
      k = last;
      continue;
    }
    const bool more_on_line = last + 1 < tokens.size() &&
                              tokens[last + 1].start_line == tokens[last].stop_line &&
                              tokens[last + 1].value != "<EOF>";
    for (std::size_t i = 0; i < run.size(); ++i)
      if (more_on_line || i + 1 < run.size())
        to_block_form(run[i]);
    for (ParseToken& c : run)
      place_at_end_of(c, tokens[last]);
    code.insert(code.end(), run.begin(), run.end());
    std::copy(code.begin(), code.end(), tokens.begin() + static_cast<std::ptrdiff_t>(k));
    k = last;
  }
  return tokens;
}

// Whether the comment at `position` stands before a statement's first keyword (a WITH, SELECT or
// FOR that opens a query), with nothing but comments between it and the start of the text or the
// ";" of the statement before.
bool opens_statement(const std::vector<ParseToken>& tokens, std::size_t position,
                     const NodeIndex& index) {
  if (!statement_starts_at(tokens, position))
    return false;
  const std::size_t next = statement_code_from(tokens, position);
  return next < tokens.size() && kListClauseTypes.contains(tokens[next].type) &&
         !is_nested_clause_token(tokens[next], index);
}

// Comments between the closing parenthesis of a FOR clause's key list and its := go inside the
// parentheses, after the last key: the layout writes a single key without its parentheses, and
// after them a comment belongs to no key and ends up among the unplaced ones.
std::vector<ParseToken> move_key_list_comments_inside(std::vector<ParseToken> tokens) {
  for (std::size_t close = 1; close + 2 < tokens.size(); ++close) {
    if (tokens[close].value != ")" || !is_comment(tokens[close + 1]))
      continue;
    std::size_t assign = close + 1;
    assign = past_comments(tokens, assign);
    if (assign >= tokens.size() || tokens[assign].value != ":=")
      continue;
    std::size_t last = close - 1;
    while (last > 0 && is_comment(tokens[last]))
      --last;
    if (is_comment(tokens[last]) || tokens[last].value == "(")
      continue;
    const ParseToken end = tokens[last];
    for (std::size_t i = close + 1; i < assign; ++i)
      place_at_end_of(tokens[i], end);
    const auto at = tokens.begin() + static_cast<std::ptrdiff_t>(close);
    std::rotate(at, at + 1, tokens.begin() + static_cast<std::ptrdiff_t>(assign));
    close = assign - 1;
  }
  return tokens;
}

// The call whose settings the WITH at `with` opens: a TRANSFORM's inside its parentheses (the
// call form) or after them (the chained form), a source's or an HTTP lookup's inside them. Empty
// for any other WITH.
std::string settings_call_at(const std::vector<ParseToken>& tokens, std::size_t with) {
  const auto call_before = [&](std::size_t open) {
    open = past_comments_back(tokens, open);
    return open > 0 ? value::str_upper(tokens[open - 1].value) : std::string();
  };
  static const std::set<std::string> sources = {"SOURCE_HTTP", "SOURCE_JDBC", "SOURCE_REDIS",
                                                "EXTERNAL_HTTP"};
  int depth = 0;
  bool first = true, after_close = false;
  for (std::size_t i = with; i-- > 0;) {
    if (is_comment(tokens[i]))
      continue;
    if (first)
      after_close = tokens[i].value == ")";
    first = false;
    if (tokens[i].value == ")") {
      ++depth;
    } else if (tokens[i].value == "(") {
      if (depth == 0) {
        const std::string call = call_before(i);
        return call == "TRANSFORM" || sources.contains(call) ? call : std::string();
      }
      // The call whose closing parenthesis the WITH follows.
      if (--depth == 0) {
        if (after_close && call_before(i) == "TRANSFORM")
          return "TRANSFORM";
        after_close = false;
      }
    }
  }
  return {};
}

// Comments among the settings of a TRANSFORM (WITH (KEY = k, IMPORT = ...)), of a connection
// source (SOURCE_HTTP(uri WITH (METHOD = m, ...))) or of an EXTERNAL_HTTP go after the value
// of the setting they stand before or beside: after WITH or the parenthesis, after a setting's
// name or after the comma before it. The settings are the call's text, and the layout writes a
// setting's comments after its value only; elsewhere they belonged to nothing and moved above
// the item or after the whole call. So do those after "=", before the value. All but a line
// comment written after a lone setting take block form there, as a comma may follow them (the
// layout writes the settings in an order of its own).
std::vector<ParseToken> move_setting_comments_after_value(std::vector<ParseToken> tokens) {
  const auto next_code = [&](std::size_t at) {
    at = past_comments(tokens, at);
    return at;
  };
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (is_comment(tokens[k]) || value::str_upper(tokens[k].value) != "WITH")
      continue;
    const std::size_t open = next_code(k + 1);
    if (open >= tokens.size() || tokens[open].value != "(")
      continue;
    const std::size_t name = next_code(open + 1);
    if (name + 1 >= tokens.size())
      continue;
    const std::string word = value::str_upper(tokens[name].value);
    if (tokens[next_code(name + 1)].value != "=")
      continue;
    // A TRANSFORM reads only these; other calls take settings of these names too (a
    // SOURCE_HTTP's METHOD).
    const std::string call = settings_call_at(tokens, k);
    if (call.empty() ||
        (call == "TRANSFORM" && word != "KEY" && word != "METHOD" && word != "IMPORT"))
      continue;
    std::size_t close = open;
    for (int depth = 0; close < tokens.size(); ++close) {
      if (is_comment(tokens[close]))
        continue;
      depth += tokens[close].value == "(" ? 1 : tokens[close].value == ")" ? -1 : 0;
      if (depth == 0)
        break;
    }
    if (close >= tokens.size())
      continue;
    std::vector<ParseToken> out(tokens.begin() + static_cast<std::ptrdiff_t>(k + 1),
                                tokens.begin() + static_cast<std::ptrdiff_t>(open));
    std::vector<ParseToken> pending;
    std::erase_if(out, [&](const ParseToken& t) {
      if (!is_comment(t) || keeps_line_form(t))
        return false;
      pending.push_back(t);
      return true;
    });
    out.push_back(tokens[open]);
    bool moved = false;
    // One setting at a time: its tokens up to the comma or parenthesis that ends it.
    for (std::size_t at = open + 1; at <= close;) {
      std::size_t end = at;
      for (int depth = 0; end < close; ++end) {
        if (is_comment(tokens[end]))
          continue;
        if (depth == 0 && tokens[end].value == ",")
          break;
        depth += tokens[end].value == "(" ? 1 : tokens[end].value == ")" ? -1 : 0;
      }
      std::size_t sign = at;
      while (sign < end && (is_comment(tokens[sign]) || tokens[sign].value != "="))
        ++sign;
      std::size_t last = end;
      while (last > at && is_comment(tokens[last - 1]))
        --last;
      if (sign >= end || last <= sign) {
        // No setting of the expected shape: left as written.
        out.insert(out.end(), tokens.begin() + static_cast<std::ptrdiff_t>(at),
                   tokens.begin() + static_cast<std::ptrdiff_t>(end + 1));
        pending.clear();
        at = end + 1;
        continue;
      }
      for (std::size_t i = at; i < sign; ++i) {
        if (is_comment(tokens[i]) && !keeps_line_form(tokens[i]))
          pending.push_back(tokens[i]);
        else
          out.push_back(tokens[i]);
      }
      // Those between "=" and the value go after the value too: a name the layout reads no
      // comment of its value before (PATH, TIMEOUT, ...) moved them above the item.
      const std::size_t value_start = past_comments(tokens, sign + 1);
      for (std::size_t i = sign; i < last; ++i) {
        if (i > sign && i < value_start && !keeps_line_form(tokens[i]))
          pending.push_back(tokens[i]);
        else
          out.push_back(tokens[i]);
      }
      std::vector<ParseToken> run = std::move(pending);
      pending.clear();
      const std::size_t moved_here = run.size();
      moved = moved || !run.empty();
      run.insert(run.end(), tokens.begin() + static_cast<std::ptrdiff_t>(last),
                 tokens.begin() + static_cast<std::ptrdiff_t>(end));
      const bool final_setting = end == close;
      for (std::size_t i = 0; i < run.size(); ++i) {
        if (!final_setting || i + 1 < run.size() || i < moved_here || at != open + 1) {
          moved = moved || run[i].type == "LINE_COMMENT";
          to_block_form(run[i]);
        }
        place_at_end_of(run[i], tokens[last - 1]);
      }
      out.insert(out.end(), run.begin(), run.end());
      out.push_back(tokens[end]);
      at = end + 1;
    }
    if (!moved || out.size() != close - k)
      continue;
    std::copy(out.begin(), out.end(), tokens.begin() + static_cast<std::ptrdiff_t>(k + 1));
    k = close;
  }
  return tokens;
}

// The matching parenthesis of the one at `open`, comments skipped; tokens.size() when none.
std::size_t matching_paren(const std::vector<ParseToken>& tokens, std::size_t open) {
  std::size_t close = open;
  for (int depth = 0; close < tokens.size(); ++close) {
    if (is_comment(tokens[close]))
      continue;
    depth += tokens[close].value == "(" ? 1 : tokens[close].value == ")" ? -1 : 0;
    if (depth == 0)
      break;
  }
  return close;
}

// Moves the comments among tokens[from, to) right after tokens[to], the code among them keeping
// its order: all but a last line comment with nothing after it on that line take block form. A
// line comment that keeps its line form (its text holds "*/") goes after the others, which it
// would otherwise end: the layout ends the line after it.
void move_comments_past(std::vector<ParseToken>& tokens, std::size_t from, std::size_t to) {
  std::vector<ParseToken> run, code;
  for (std::size_t i = from; i < to; ++i)
    (is_comment(tokens[i]) ? run : code).push_back(tokens[i]);
  if (run.empty())
    return;
  std::stable_partition(run.begin(), run.end(),
                        [](const ParseToken& c) { return !keeps_line_form(c); });
  const bool more_on_line = to + 1 < tokens.size() &&
                            tokens[to + 1].start_line == tokens[to].stop_line &&
                            tokens[to + 1].value != "<EOF>";
  for (std::size_t i = 0; i < run.size(); ++i)
    if (!keeps_line_form(run[i]) && (more_on_line || i + 1 < run.size()))
      to_block_form(run[i]);
  const ParseToken end = tokens[to];
  for (ParseToken& c : run)
    place_at_end_of(c, end);
  code.push_back(end);
  code.insert(code.end(), run.begin(), run.end());
  std::copy(code.begin(), code.end(), tokens.begin() + static_cast<std::ptrdiff_t>(from));
}

// Comments in places the layout writes no comment at, moved to the nearest place it does, where
// they read back as the same item's; each went to the closing block of unrecognised comments:
// - after a comma of the names a FOR binding binds, "(x , /* c */ y) := ...": before the comma;
// - between COMMENT and its text: after the text;
// - inside the parentheses of INPUT, around its type: after the call;
// - after the comma of LIMIT offset, count: after the count, which is written first;
// - around the parentheses of CREATE FEATURES ... AS (query), which the layout does not write:
//   the parentheses leave the stream, and the comments read as those of the bare query do;
// - a run of several between a CREATE's AS and its query: after the query's first word.
std::vector<ParseToken> move_unwritable_slot_comments(std::vector<ParseToken> tokens) {
  const auto next_code = [&](std::size_t at) { return past_comments(tokens, at); };
  const auto opens_query = [](const ParseToken& t) {
    const std::string w = value::str_upper(t.value);
    return w == "SELECT" || w == "WITH" || w == "DEFINE" || w == "RETURN" || w == "CONST";
  };
  // Whether the statement holding tokens[at] opens with CREATE.
  const auto in_create = [&](std::size_t at) {
    std::size_t first = at;
    while (first > 0 && tokens[first - 1].type != "SEMICOLON")
      --first;
    first = next_code(first);
    return first < at && value::str_upper(tokens[first].value) == "CREATE";
  };
  for (std::size_t k = 0; k < tokens.size(); ++k) {
    if (is_comment(tokens[k]))
      continue;
    const std::string word = value::str_upper(tokens[k].value);
    if (word == "(") {
      const std::size_t before = past_comments_back(tokens, k);
      if (before == 0)
        continue;
      const std::string previous = value::str_upper(tokens[before - 1].value);
      if (previous == "AS" && next_code(k + 1) < tokens.size() &&
          opens_query(tokens[next_code(k + 1)]) && in_create(k)) {
        const std::size_t close = matching_paren(tokens, k);
        if (close >= tokens.size())
          continue;
        tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(close));
        tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(k));
        // Between AS and the query's first word, a run of comments read as the AS line's and
        // the first item's, and those the AS line kept went to the closing block: after that
        // word they are all the first item's, as a run written there is.
        const std::size_t keyword = next_code(before);
        if (keyword < tokens.size() && keyword > before)
          move_comments_past(tokens, before, keyword);
        k = before;
        continue;
      }
      if (previous != "FOR" && previous != ",")
        continue;
      const std::size_t close = matching_paren(tokens, k);
      if (close >= tokens.size() || next_code(close + 1) >= tokens.size() ||
          tokens[next_code(close + 1)].value != ":=")
        continue;
      // Names only: a parenthesis inside is some other form.
      bool names = true;
      for (std::size_t i = k + 1; i < close && names; ++i)
        names = is_comment(tokens[i]) || tokens[i].value != "(";
      if (!names) {
        k = close;
        continue;
      }
      // After the opening parenthesis they go after the first name (dotted or not), which they
      // stand before: the layout writes none before it, and they read as the previous clause's.
      std::size_t name_end = next_code(k + 1);
      while (name_end < close && next_code(name_end + 1) < close &&
             tokens[next_code(name_end + 1)].value == ".")
        name_end = next_code(next_code(name_end + 1) + 1);
      // Each keeps its form, the line comments after the block ones.
      if (name_end > k + 1 && name_end < close) {
        std::vector<ParseToken> run, code;
        for (std::size_t i = k + 1; i < name_end; ++i)
          (is_comment(tokens[i]) ? run : code).push_back(tokens[i]);
        std::stable_partition(run.begin(), run.end(),
                              [](const ParseToken& c) { return c.type == "BLOCK_COMMENT"; });
        for (ParseToken& c : run)
          place_at_end_of(c, tokens[name_end]);
        code.push_back(tokens[name_end]);
        code.insert(code.end(), run.begin(), run.end());
        std::copy(code.begin(), code.end(), tokens.begin() + static_cast<std::ptrdiff_t>(k + 1));
      }
      // After a comma they go before it, after the name they follow, in block form: the names
      // are written on one line. A line comment that keeps its line form (its text holds "*/")
      // goes after the others, the layout ending the line after it.
      for (std::size_t comma = k + 1; comma < close; ++comma) {
        if (tokens[comma].value != "," || !is_comment(tokens[comma + 1]))
          continue;
        const std::size_t name = next_code(comma + 1);
        const std::size_t before_comma = past_comments_back(tokens, comma);
        if (before_comma == 0)
          continue;
        const ParseToken previous = tokens[before_comma - 1];
        const ParseToken sign = tokens[comma];
        std::stable_partition(tokens.begin() + static_cast<std::ptrdiff_t>(comma + 1),
                              tokens.begin() + static_cast<std::ptrdiff_t>(name),
                              [](const ParseToken& c) { return !keeps_line_form(c); });
        for (std::size_t i = comma; i + 1 < name; ++i) {
          tokens[i] = tokens[i + 1];
          if (!keeps_line_form(tokens[i]))
            to_block_form(tokens[i]);
          place_at_end_of(tokens[i], previous);
        }
        tokens[name - 1] = sign;
        comma = name - 1;
      }
      k = close;
    } else if (word == "AS" && in_create(k)) {
      const std::size_t keyword = next_code(k + 1);
      if (keyword < tokens.size() && keyword > k + 2 && opens_query(tokens[keyword]))
        move_comments_past(tokens, k + 1, keyword);
    } else if (word == "INPUT" && next_code(k + 1) < tokens.size() &&
               tokens[next_code(k + 1)].value == "(") {
      const std::size_t open = next_code(k + 1);
      const std::size_t close = matching_paren(tokens, open);
      if (close < tokens.size())
        move_comments_past(tokens, open + 1, close);
    } else if (word == "COMMENT") {
      std::size_t text = next_code(k + 1);
      if (text >= tokens.size() || !tokens[text].value.starts_with("'"))
        continue;
      if (text > k + 1) {
        move_comments_past(tokens, k + 1, text);
        text = next_code(k + 1);
      }
      // Those after the text join the expression's own, before COMMENT, where the layout writes
      // a definition's comments: behind a line comment there they had no place.
      const std::size_t after = next_code(text + 1);
      const std::size_t expression_end = past_comments_back(tokens, k);
      if (after == text + 1 || expression_end == 0)
        continue;
      std::vector<ParseToken> run(tokens.begin() + static_cast<std::ptrdiff_t>(expression_end),
                                  tokens.begin() + static_cast<std::ptrdiff_t>(k));
      run.insert(run.end(), tokens.begin() + static_cast<std::ptrdiff_t>(text + 1),
                 tokens.begin() + static_cast<std::ptrdiff_t>(after));
      std::stable_partition(run.begin(), run.end(),
                            [](const ParseToken& c) { return !keeps_line_form(c); });
      const ParseToken end = tokens[expression_end - 1];
      for (std::size_t i = 0; i < run.size(); ++i) {
        if (i + 1 < run.size() && !keeps_line_form(run[i]))
          to_block_form(run[i]);
        place_at_end_of(run[i], end);
      }
      std::vector<ParseToken> rebuilt = run;
      rebuilt.push_back(tokens[k]);
      rebuilt.push_back(tokens[text]);
      tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(expression_end),
                   tokens.begin() + static_cast<std::ptrdiff_t>(after));
      tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(expression_end), rebuilt.begin(),
                    rebuilt.end());
      k = expression_end + rebuilt.size() - 1;
    } else if (word == "LIMIT") {
      const std::size_t offset = next_code(k + 1);
      const std::size_t comma = offset < tokens.size() ? next_code(offset + 1) : tokens.size();
      if (comma >= tokens.size() || tokens[comma].value != ",")
        continue;
      const std::size_t count = next_code(comma + 1);
      if (count > comma + 1 && count < tokens.size())
        move_comments_past(tokens, comma + 1, count);
    }
  }
  return tokens;
}

} // namespace

value::Value extract_comment_attachments(std::span<const quelm::ASTNode> native_nodes,
                                         const std::vector<quelm::HiddenToken>& hidden_tokens) {
  value::Value attached = value::Value::list();
  value::Value unrecognized = value::Value::list();
  auto plan_of = [&] {
    value::Value plan = value::Value::dict();
    plan.setitem("attached_comments", attached);
    plan.setitem("unrecognized_comments", unrecognized);
    return plan;
  };
  // Most requests hold no comment: the node index and the token stream a placement reads are
  // then not built.
  if (std::none_of(hidden_tokens.begin(), hidden_tokens.end(), [&](const quelm::HiddenToken& t) {
        return hidden_comment_type(t.text) && !switches_reading(t, hidden_tokens);
      }))
    return plan_of();
  const NodeIndex index = build_node_index(native_nodes);
  std::vector<ParseToken> written = build_parse_token_stream(native_nodes, hidden_tokens);
  const std::vector<IndexSpan> nested = nested_query_spans(native_nodes, hidden_tokens, written);
  const std::vector<ParseToken> tokens =
      move_setting_comments_after_value(move_using_list_comments_after_call(
          move_key_list_comments_inside(move_call_name_comments_after_call(
              move_alias_comments_after_name(move_name_comments_to_definition_end(
                  move_dotted_name_comments_after_name(
                      move_unwritable_slot_comments(std::move(written))),
                  index)),
              index))));
  const ClauseTableScope clauses(tokens, index);
  const CodeTableScope code(tokens);
  // Where each code text stands among the code of the same text, found once when a comment is
  // anchored at a token: a literal without a place of its own (a LIMIT's value) is told from
  // another of the same text by it.
  std::unordered_map<std::string, std::vector<std::int64_t>> starts_by_text;
  bool starts_built = false;
  const auto occurrence =
      [&](const NodeAnchor& a) -> std::optional<std::pair<std::size_t, std::size_t>> {
    if (!starts_built) {
      for (const ParseToken& t : tokens)
        if (!is_comment(t))
          starts_by_text[t.value].push_back(t.start_index);
      starts_built = true;
    }
    const auto found = starts_by_text.find(a.value);
    if (found == starts_by_text.end() || found->second.size() < 2)
      return std::nullopt;
    const auto at = std::lower_bound(found->second.begin(), found->second.end(), a.start_index);
    if (at == found->second.end() || *at != a.start_index)
      return std::nullopt;
    return std::pair{static_cast<std::size_t>(at - found->second.begin()), found->second.size()};
  };
  for (const auto& [position, run] : collect_comment_runs(tokens)) {
    const CommentSourceSpan span = comment_span(run);
    if (inside_any(nested, span.start_index))
      continue;
    // Block comments that open a line and go on with the right operand of an infix operator
    // ending the line before: the operator's, after which the layout writes them on the
    // operand's line. Read as leading the line below, they went to another item, or out of the
    // expression to before its item.
    // Structured bindings are captured through names of their own, which every compiler takes.
    const bool before_operand = [&, at = position, &comments = run] {
      const auto before = prev_non_comment(tokens, static_cast<std::int64_t>(at) - 1);
      const auto after = next_non_comment(tokens, at + comments.size());
      return before && after && !is_trailing(tokens, at) &&
             after->start_line == comments.back().stop_line &&
             kInfixOperators.contains(value::str_upper(before->value)) &&
             std::all_of(comments.begin(), comments.end(),
                         [](const ParseToken& t) { return t.type == "BLOCK_COMMENT"; });
    }();
    auto anchor = before_operand ? resolve_anchor_as(tokens, position, span, index, true)
                                 : resolve_comment_anchor(tokens, position, span, index);
    const ClauseWindow window = clause_window(tokens, position, index);
    bool trails = (before_operand || is_trailing(tokens, position)) &&
                  !(window.clause_token && kListClauseTypes.contains(window.clause_token->type) &&
                    follows_clause_keyword(tokens, position, window));
    // Nothing after it but the keyword of its clause (the last resort of a leading comment), the
    // end of a statement, the AS that ends a CREATE FEATURES line before its query or the end of
    // the text, which are no feature's.
    const auto opens_query = [&, at = position] {
      const auto next = next_non_comment(tokens, at);
      if (!next)
        return false;
      const std::string word = value::str_upper(next->value);
      return word == "SELECT" || word == "RETURN" || word == "WITH" || word == "DEFINE" ||
             word == "CONST";
    };
    const bool keyword_only =
        anchor && anchor->class_name == "Terminal" &&
        ((window.clause_token && anchor->start_index == window.clause_token->start_index) ||
         anchor->type == "SEMICOLON" || anchor->value == "<EOF>" ||
         (value::str_upper(anchor->value) == "AS" && opens_query()));
    // A leading comment anchored at a token (a comma, a keyword of a CASE) that no feature may
    // take carries that place too, for the attachment to use in its stead.
    std::optional<std::pair<NodeAnchor, bool>> fallback;
    // One that opens a statement, before its first keyword, is the first item's even when it
    // shares that item's line: read as leading the next line, it went to the second item.
    if (anchor && !keyword_only && opens_statement(tokens, position, index))
      if (auto first_item = nearest_slot(tokens, position, run, span, index)) {
        anchor = first_item->first;
        trails = first_item->second;
      }
    if (!anchor || keyword_only || (!trails && anchor->class_name == "Terminal"))
      fallback = nearest_slot(tokens, position, run, span, index);
    if (fallback && (!anchor || keyword_only)) {
      anchor = fallback->first;
      trails = fallback->second;
      fallback.reset();
    }
    // On the lines below a comment that ends the line of a call's last code (its last argument,
    // a RECURSE body's MAX_LEVEL value, a TRANSFORM's last setting), before the closing
    // parenthesis: after that code too, where the layout writes the first. Read as leading the
    // parenthesis, no feature took them and they went to the closing block.
    // Likewise before the comma after an item, where the clause's keyword took them.
    const bool at_keyword =
        !anchor || (keyword_only && !fallback && anchor->class_name == "Terminal" &&
                    window.clause_token && anchor->start_index == window.clause_token->start_index);
    if (!trails && position > 0 && is_comment(tokens[position - 1]))
      if (const auto close = next_non_comment(tokens, position + run.size());
          close && (close->value == ")" || (close->value == "," && at_keyword))) {
        std::size_t first = position - 1;
        first = past_comments_back(tokens, first);
        if (first > 0 && is_trailing(tokens, first) && tokens[first - 1].value != "(" &&
            tokens[first - 1].value != ",") {
          anchor = anchor_from_token(tokens[first - 1], index);
          trails = true;
          fallback.reset();
        }
      }
    // On the lines below a comment that follows the parenthesis opening a FILTER or a window's
    // OVER, before the first word inside: after that parenthesis too, where the layout writes the
    // first. Read as leading the
    // line below, the call's item took them and FORMAT moved them above it.
    if (!trails && position > 0 && is_comment(tokens[position - 1])) {
      std::size_t first = position - 1;
      first = past_comments_back(tokens, first);
      const auto word_before = [&](std::size_t at) {
        at = past_comments_back(tokens, at);
        return at > 0 ? std::optional<std::size_t>(at - 1) : std::nullopt;
      };
      if (const auto paren = word_before(first); paren && tokens[*paren].value == "(")
        if (const auto keyword = word_before(*paren);
            keyword &&
            (value::str_upper(tokens[*keyword].value) == "FILTER" ||
             value::str_upper(tokens[*keyword].value) == "OVER") &&
            is_trailing(tokens, first)) {
          anchor = anchor_from_token(tokens[*paren], index);
          trails = true;
          fallback.reset();
        }
    }
    // On lines of their own before a VARIANT's WITH: after the last replaced name, where the layout
    // writes that name's comments on the line it joins. Read as leading the line below, they went
    // to the first replacement, after the WITH.
    if (!trails && position > 0)
      if (const auto with = next_non_comment(tokens, position + run.size());
          with && value::str_upper(with->value) == "WITH") {
        std::size_t last = position;
        while (last > 0 && is_comment(tokens[last - 1]))
          --last;
        int depth = 0;
        std::optional<std::size_t> open;
        for (std::size_t i = last; i-- > 0;) {
          if (is_comment(tokens[i]))
            continue;
          if (tokens[i].value == ")") {
            ++depth;
          } else if (tokens[i].value == "(" && depth-- == 0) {
            open = i;
            break;
          }
        }
        std::size_t call = open.value_or(0);
        while (call > 0 && is_comment(tokens[call - 1]))
          --call;
        if (open && last > 0 && call > 0 && value::str_upper(tokens[call - 1].value) == "VARIANT") {
          anchor = anchor_from_token(tokens[last - 1], index);
          trails = true;
          fallback.reset();
        }
      }
    // After the MAX_LEVEL of a RECURSE body, or the "=" of a TRANSFORM's KEY, METHOD or IMPORT,
    // on its line: the value's, after it, where the layout writes the value's comments (left with
    // the word, it moved after the whole call or above the item).
    const auto names_a_setting = [&, at = position] {
      const auto sign = prev_non_comment(tokens, static_cast<std::int64_t>(at) - 1);
      if (!sign || sign->value != "=")
        return false;
      std::size_t k = at;
      while (k > 0 && tokens[k - 1].start_index >= sign->start_index)
        --k;
      const auto word = prev_non_comment(tokens, static_cast<std::int64_t>(k) - 1);
      const std::string name = word ? value::str_upper(word->value) : std::string();
      return name == "KEY" || name == "METHOD" || name == "IMPORT";
    };
    if (trails && anchor && anchor->class_name == "Terminal" &&
        (value::str_upper(anchor->value) == "MAX_LEVEL" ||
         (anchor->value == "=" && names_a_setting()))) {
      std::size_t first = position + run.size();
      first = past_comments(tokens, first);
      // The value ends the body or the setting: the widest node that starts it.
      const auto spans = first < tokens.size()
                             ? std::equal_range(index.rule_spans.begin(), index.rule_spans.end(),
                                                IndexSpan{tokens[first].start_index, 0},
                                                [](const IndexSpan& l, const IndexSpan& r) {
                                                  return l.first < r.first;
                                                })
                             : std::pair{index.rule_spans.end(), index.rule_spans.end()};
      if (spans.first != spans.second)
        if (const auto end = code_token_ending_at(tokens, first, std::prev(spans.second)->second);
            end != tokens.end())
          anchor = anchor_from_token(*end, index);
    }
    value::Value entry = value::Value::dict();
    entry.setitem("comment", comment_payload(run));
    value::Value anchor_dict = anchor ? anchor->to_dict() : value::Value();
    if (anchor && anchor->class_name == "Terminal")
      if (const auto place = occurrence(*anchor)) {
        anchor_dict.setitem("occurrence", static_cast<std::int64_t>(place->first));
        anchor_dict.setitem("occurrences", static_cast<std::int64_t>(place->second));
      }
    entry.setitem("anchor", anchor_dict);
    entry.setitem("possible_anchors", possible_anchors(span, index));
    entry.setitem("attachment", trails ? "trailing" : "leading");
    // Whether the code right after the comment is the keyword of a CONST block: the anchors near
    // a comment may pass over the end of its statement (the ";" after a comment moved to the end
    // of its definition) and find the next statement's CONST first.
    if (const auto next = next_non_comment(tokens, position + run.size());
        next && value::str_upper(next->value) == "CONST")
      entry.setitem("before_constants", true);
    // After the parenthesis that opens a window's OVER or a FILTER: the word before it, which the
    // attachment cannot see, tells the layout's place inside those parentheses.
    if (trails && anchor && anchor->class_name == "Terminal" && anchor->value == "(") {
      std::int64_t at = static_cast<std::int64_t>(position) - 1;
      const auto code_before = [&] { at = prev_code_position(tokens, at); };
      code_before();
      if (at > 0 && tokens[static_cast<std::size_t>(at)].start_index == anchor->start_index) {
        --at;
        code_before();
        if (at >= 0)
          if (const std::string word = value::str_upper(tokens[static_cast<std::size_t>(at)].value);
              word == "OVER" || word == "FILTER")
            entry.setitem("opens", word);
      }
    }
    if (fallback) {
      value::Value nearest = value::Value::dict();
      nearest.setitem("anchor", fallback->first.to_dict());
      nearest.setitem("attachment", fallback->second ? "trailing" : "leading");
      entry.setitem("nearest_place", nearest);
    }
    (anchor ? attached : unrecognized).items().push_back(entry);
  }
  return plan_of();
}

value::Value extract_comment_tokens(std::span<const quelm::ASTNode> native_nodes,
                                    const std::vector<quelm::HiddenToken>& hidden_tokens) {
  value::Value list = value::Value::list();
  for (const auto& token : build_parse_token_stream(native_nodes, hidden_tokens))
    list.items().push_back(token.to_dict());
  value::Value out = value::Value::dict();
  out.setitem("tokens", list);
  return out;
}

// ---- span tests and feature finders ---------------------------------------------------------

namespace {

std::optional<std::int64_t> parse_int(std::string_view text) {
  const std::string t = value::str_strip(text);
  std::string_view v = t;
  if (!v.empty() && v.front() == '+')
    v.remove_prefix(1);
  std::int64_t out = 0;
  const auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (v.empty() || ec != std::errc() || ptr != v.data() + v.size())
    return std::nullopt;
  return out;
}

// `feature` is a dict (checked by the caller).
std::optional<std::int64_t> index_entry(const value::Value& feature, std::string_view key) {
  const value::Value* found = feature.as_dict().find(key);
  if (!found)
    return std::nullopt;
  const value::Value& v = *found;
  if (v.is_none())
    return std::nullopt;
  if (v.is_str()) {
    if (auto parsed = parse_int(v.as_str()))
      return parsed;
    throw value::ValueError(fmt::format("invalid literal for int() with base 10: {}", v.repr()));
  }
  if (v.is_float())
    return static_cast<std::int64_t>(v.as_float());
  if (v.is_bool())
    return v.as_bool() ? 1 : 0;
  return v.as_int();
}

void require_dict(const value::Value& feature) {
  if (!feature.is_dict())
    throw value::TypeError(
        fmt::format("a recorded feature must be a dict, not {}", feature.type_name()));
}
} // namespace

std::optional<IndexSpan> parse_dense_span_indices(std::string_view span) {
  const std::size_t at = span.find("idx:");
  if (at == std::string_view::npos)
    return std::nullopt;
  std::string rest = value::str_strip(span.substr(at + 4));
  if (!rest.empty() && rest.back() == ')')
    rest.pop_back();
  const std::size_t sep = rest.find(" to ");
  const std::string_view start_text =
      sep == std::string::npos ? std::string_view(rest) : std::string_view(rest).substr(0, sep);
  const std::string_view stop_text =
      sep == std::string::npos ? std::string_view() : std::string_view(rest).substr(sep + 4);
  const auto start = parse_int(start_text);
  const auto stop = parse_int(stop_text);
  if (!start || !stop)
    return std::nullopt;
  return IndexSpan{*start, *stop};
}

std::optional<IndexSpan> antlr_span(const value::Value& antlr_feature) {
  require_dict(antlr_feature);
  const auto start = index_entry(antlr_feature, "start_index");
  const auto stop = index_entry(antlr_feature, "stop_index");
  if (!start || !stop)
    return std::nullopt;
  return IndexSpan{*start, *stop};
}

bool spans_overlap(const IndexSpan& left, const IndexSpan& right) {
  return left.first <= right.second && right.first <= left.second;
}

bool span_contains(const IndexSpan& outer, std::int64_t index) {
  return outer.first <= index && index <= outer.second;
}

// The spans of the features in one list, sorted by start (then the wider first, then the later
// feature first), each with the nearest span enclosing it. Spans a parse records nest or lie
// apart; a list whose spans cross is not indexed, and the finders read it whole.
struct FeatureSpanIndex {
  struct Entry {
    std::int64_t start, stop;
    std::size_t order; // the feature's place in the list
    bool atomic;
    std::ptrdiff_t parent = -1;
    std::ptrdiff_t widest = -1; // of the non-atomic entries enclosing it or it, the widest
  };
  const value::Value* source = nullptr;
  std::vector<value::Value> features;
  std::vector<Entry> entries;
  bool nested = true;
};

struct FeatureSpanIndexScope::Index : FeatureSpanIndex {};

namespace {

thread_local const FeatureSpanIndexScope::Index* current_span_index = nullptr;

bool is_atomic_feature(const value::Value& feature) {
  const value::Value* function = feature.as_dict().find(value::Value("function"));
  return function && function->is_str() && kAtomicGrammarFunctions.contains(function->as_str());
}

// Of two entries, the one the linear search keeps as widest: the wider, else the earlier.
bool wider(const FeatureSpanIndex::Entry& a, const FeatureSpanIndex::Entry& b) {
  const std::int64_t wa = a.stop - a.start, wb = b.stop - b.start;
  return wa != wb ? wa > wb : a.order < b.order;
}

const FeatureSpanIndex* span_index_for(const value::Value& features) {
  const FeatureSpanIndex* index = current_span_index;
  return index && index->source == &features && index->nested ? index : nullptr;
}

// The innermost entry holding `point`, or -1.
std::ptrdiff_t innermost_entry(const FeatureSpanIndex& index, std::int64_t point) {
  const auto& e = index.entries;
  auto it = std::upper_bound(
      e.begin(), e.end(), point,
      [](std::int64_t p, const FeatureSpanIndex::Entry& x) { return p < x.start; });
  std::ptrdiff_t at = (it - e.begin()) - 1;
  while (at >= 0 && e[static_cast<std::size_t>(at)].stop < point)
    at = e[static_cast<std::size_t>(at)].parent;
  return at;
}

} // namespace

FeatureSpanIndexScope::FeatureSpanIndexScope(const value::Value& features)
    : index_(std::make_unique<Index>()), previous_(current_span_index) {
  index_->source = &features;
  for (const auto& f : features.iterate())
    index_->features.push_back(f);
  auto& entries = index_->entries;
  for (std::size_t i = 0; i < index_->features.size(); ++i) {
    const value::Value& f = index_->features[i];
    require_dict(f);
    if (const auto span = antlr_span(f))
      entries.push_back({span->first, span->second, i, is_atomic_feature(f)});
  }
  // Equal spans: the later feature first, so that the earliest is the innermost of them, as the
  // linear search keeps the first of equal widths.
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return std::tie(a.start, b.stop, b.order) < std::tie(b.start, a.stop, a.order);
  });
  std::vector<std::ptrdiff_t> open;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    auto& entry = entries[i];
    while (!open.empty() && entries[static_cast<std::size_t>(open.back())].stop < entry.start)
      open.pop_back();
    if (!open.empty()) {
      const auto& parent = entries[static_cast<std::size_t>(open.back())];
      if (parent.stop < entry.stop) {
        index_->nested = false;
        break;
      }
      entry.parent = open.back();
    }
    const std::ptrdiff_t inherited =
        entry.parent >= 0 ? entries[static_cast<std::size_t>(entry.parent)].widest : -1;
    entry.widest = inherited;
    if (!entry.atomic &&
        (inherited < 0 || wider(entry, entries[static_cast<std::size_t>(inherited)])))
      entry.widest = static_cast<std::ptrdiff_t>(i);
    open.push_back(static_cast<std::ptrdiff_t>(i));
  }
  current_span_index = index_.get();
}

FeatureSpanIndexScope::~FeatureSpanIndexScope() {
  current_span_index = previous_;
}

std::optional<value::Value> find_widest_expression_for_anchor_span(const IndexSpan& anchor_span,
                                                                   const value::Value& features) {
  if (const FeatureSpanIndex* index = span_index_for(features)) {
    // The innermost span holding the anchor's start that reaches its stop; every span holding
    // the whole anchor encloses it or is it.
    std::ptrdiff_t at = innermost_entry(*index, anchor_span.first);
    while (at >= 0 && index->entries[static_cast<std::size_t>(at)].stop < anchor_span.second)
      at = index->entries[static_cast<std::size_t>(at)].parent;
    if (at < 0)
      return std::nullopt;
    const std::ptrdiff_t widest = index->entries[static_cast<std::size_t>(at)].widest;
    if (widest < 0)
      return std::nullopt;
    return index->features[index->entries[static_cast<std::size_t>(widest)].order];
  }
  std::optional<value::Value> best;
  std::int64_t best_width = -1;
  for (const auto& feature : features.iterate()) {
    require_dict(feature);
    const value::Value function_key("function");
    if (feature.contains(function_key)) {
      const value::Value function = feature.getitem(function_key);
      if (function.is_str() && kAtomicGrammarFunctions.contains(function.as_str()))
        continue;
    }
    const auto span = antlr_span(feature);
    if (!span || span->first > anchor_span.first || span->second < anchor_span.second)
      continue;
    const std::int64_t width = span->second - span->first;
    if (width > best_width) {
      best = feature;
      best_width = width;
    }
  }
  return best;
}

bool spans_indexed(const value::Value& features) {
  return current_span_index && current_span_index->source == &features;
}

std::optional<std::int64_t> first_span_start_from(std::int64_t from, const value::Value& features) {
  if (!spans_indexed(features))
    return std::nullopt;
  // Sorted by start whether or not the spans nest.
  const auto& entries = current_span_index->entries;
  const auto at = std::partition_point(entries.begin(), entries.end(),
                                       [&](const auto& e) { return e.start < from; });
  return at == entries.end() ? std::nullopt : std::optional<std::int64_t>(at->start);
}

std::optional<value::Value> find_innermost_feature_at(std::int64_t point_index,
                                                      const value::Value& features) {
  if (const FeatureSpanIndex* index = span_index_for(features)) {
    const std::ptrdiff_t at = innermost_entry(*index, point_index);
    if (at < 0)
      return std::nullopt;
    return index->features[index->entries[static_cast<std::size_t>(at)].order];
  }
  std::optional<value::Value> best;
  std::int64_t best_width = 0;
  for (const auto& feature : features.iterate()) {
    const auto span = antlr_span(feature);
    if (!span || !span_contains(*span, point_index))
      continue;
    const std::int64_t width = span->second - span->first;
    if (!best || width < best_width) {
      best = feature;
      best_width = width;
    }
  }
  return best;
}

std::string normalize_comment_text(std::string_view text) {
  return strip_trailing_line_feeds(text);
}

} // namespace tarnvale::parser
