// Generated grammar headers come before GoogleTest: the lexer's TEST token clashes with its macro.
#include "QuelmLexer.h"
#include "libs/antlr/ast_builder.h"

#include "components/actions/format_features.h"
#include "components/parser/comment_extraction.h"
#include "components/parser/utils.h"
#include "value/unicode.h"

#include <gtest/gtest.h>

namespace tarnvale::parser {
namespace {

using value::Value;

// The parse result stays beside the plan so that a test can rebuild the node index and the token
// stream from the same nodes and hidden tokens and compare them with the plan.
struct Parsed {
  quelm::ASTBuilder::ParseResult result;
  Value plan;
};

// Parse errors are reported with EXPECT because GoogleTest's ASSERT macros need a function
// returning void. A test therefore carries on after a bad parse, and the request text in the
// message tells which input failed.
Parsed parse(const std::string& text) {
  quelm::ASTBuilder builder;
  Parsed p{builder.parse(text, "multiStatement"), Value()};
  EXPECT_TRUE(p.result.errors.empty()) << text;
  p.plan = extract_comment_attachments(p.result.nodes, p.result.hidden_tokens);
  return p;
}

// "class_name:value" of an entry's anchor, or "none".
std::string anchor_of(const Value& entry) {
  const Value anchor = entry.getitem("anchor");
  if (anchor.is_none())
    return "none";
  return anchor.getitem("class_name").as_str() + ":" + anchor.getitem("value").as_str();
}

// Every entry of the plan as "text => anchor (side)", attached first, then unrecognized.
std::vector<std::string> summary(const Value& plan) {
  std::vector<std::string> out;
  // The list is named in held so that it outlives the inner loop over its items. Since attached
  // entries come first, an expected list checks both halves of the plan and their order at once.
  for (const char* key : {"attached_comments", "unrecognized_comments"})
    for (auto held = plan.getitem(key); const auto& entry : held.items())
      out.push_back(entry.getitem("comment").getitem("text").as_str() + " => " + anchor_of(entry) +
                    " (" + entry.getitem("attachment").as_str() + ")");
  return out;
}

using Lines = std::vector<std::string>;
using Lines2 = std::pair<std::int64_t, std::int64_t>;

TEST(CommentRecords, DenseSpansAndMappings) {
  EXPECT_EQ(dense_span(3, 4, 3, 19, 42, 57), "(pos: 3,4 to 3,19), (idx: 42 to 57)");
  EXPECT_EQ((CommentSourceSpan{0, 0, 0, 0, -1, -1}.dense()), "(pos: 0,0 to 0,0), (idx: -1 to -1)");
  // Fields run type, text, start line and column, stop line and column, then the two indices, hash
  // and node class. A comment has neither hash nor class, and those keys are left out instead of
  // being set to None.
  const ParseToken comment{"LINE_COMMENT", "-- x", 1, 0, 2, 0, 0, 4, std::nullopt, std::nullopt};
  EXPECT_EQ(
      comment.to_dict().repr(),
      "{'type': 'LINE_COMMENT', 'value': '-- x', 'span': '(pos: 1,0 to 2,0), (idx: 0 to 4)'}");
  ParseToken terminal{"COMMA", ",", 1, 3, 1, 4, 3, 3, std::string("h1"), std::string("Terminal")};
  EXPECT_EQ(terminal.to_dict().len(), 5u);
  terminal.node_class.reset();
  // With hash and class a token has five keys; dropping the class drops just its own key and keeps
  // the hash.
  EXPECT_EQ(terminal.to_dict().len(), 4u);
  const NodeAnchor a{"h", "Expression", "EXPRESSION", "", 1, 0, 1, 0, 0, 0};
  EXPECT_EQ(a.to_dict().repr(), "{'hash': 'h', 'class_name': 'Expression', 'type': 'EXPRESSION', "
                                "'value': '', 'span': '(pos: 1,0 to 1,0), (idx: 0 to 0)'}");
  const NodeAnchor b = a;
  EXPECT_EQ(a, b);
  // Equal anchors must hash alike, or a hashed container would keep the same anchor twice.
  EXPECT_EQ(NodeAnchorHash{}(a), NodeAnchorHash{}(b));
}

TEST(CommentClassification, KindsDirectivesAndStructuralTypes) {
  struct Case {
    std::string_view text;
    std::optional<std::string> kind;
    bool directive;
  };
  const Case cases[] = {
      {"-- total sales", "LINE_COMMENT", false},
      {"--* Totals *", "SECTION_COMMENT", false},
      {"-- ** Totals **", "SECTION_COMMENT", false},
      {"---*", "LINE_COMMENT", false},
      {"/** doc */", "BLOCK_COMMENT", false},
      {"\n-- x", "LINE_COMMENT", false},
      {"   ", std::nullopt, false},
      {"# x", std::nullopt, false},
      {"// x", std::nullopt, false},
      {"-- NON-STRICT", "LINE_COMMENT", true},
      {"--non-strict", "LINE_COMMENT", true},
      {"/* SQL */", "BLOCK_COMMENT", true},
      {"/*sql*/", "BLOCK_COMMENT", true},
      {"---QUELM", "LINE_COMMENT", true},
      {"-- Quelm only", "LINE_COMMENT", true},
      {"-- sqlite notes", "LINE_COMMENT", true},
      {"-- -- SQL", "LINE_COMMENT", false},
      {"/**/", "BLOCK_COMMENT", false},
      {"/*  */", "BLOCK_COMMENT", false},
      {"--* SQL", "SECTION_COMMENT", false},
      {"/*-- SQL */", "BLOCK_COMMENT", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hidden_comment_type(c.text), c.kind);
    EXPECT_EQ(is_directive_comment(c.text), c.directive);
  }
  // The single token ORDER stands for the whole ORDER BY clause, so BY on its own is OTHER, as is
  // any type with no name of its own, even the impossible -7.
  EXPECT_EQ(structural_token_type(QuelmLexer::ORDER), "ORDER_BY");
  EXPECT_EQ(structural_token_type(QuelmLexer::COMMA), "COMMA");
  EXPECT_EQ(structural_token_type(QuelmLexer::ASSIGNMENT), "ASSIGNMENT");
  EXPECT_EQ(structural_token_type(QuelmLexer::BY), "OTHER");
  EXPECT_EQ(structural_token_type(-7), "OTHER");
}

// The parse leaves a reading directive out of the comments to place, and FORMAT prints it at the
// top of its answer: both must take the same comments for directives, or FORMAT prints one twice
// or loses it.
TEST(CommentClassification, ParseAndFormatTakeTheSameCommentsForReadingDirectives) {
  struct Case {
    std::string_view request;
    std::vector<std::string> directives;
  };
  // The word must be the whole body, apart from blanks and letter case: "-- SQL helper" switches
  // nothing. A block directive counts anywhere in the request, even at its end or between items. A
  // line directive counts only with nothing but blanks before it, so it is ignored after code,
  // after another line comment and after a block directive. Comment marks inside a string literal
  // are no comment at all.
  const Case cases[] = {
      {"-- NON-STRICT\nSELECT 1", {"-- NON-STRICT"}},
      {"/* NON-STRICT */ SELECT 1", {"/* NON-STRICT */"}},
      {"SELECT 1 /* NON-STRICT */", {"/* NON-STRICT */"}},
      {"SELECT 1 -- NON-STRICT", {}},
      {"SELECT 1 -- NON-STRICT\n", {}},
      {"-- SQL helper\nSELECT 1", {}},
      {"/* SQL helper */ SELECT 1", {}},
      {"/* NON-STRICT mode */ SELECT 1", {}},
      {"  \n\t--non-strict  \nSELECT 1", {"--non-strict  "}},
      {"--Quelm\nSELECT 1", {"--Quelm"}},
      {"-- NON-STRICT\r\nSELECT 1", {"-- NON-STRICT"}},
      {"/*  quelm  */ SELECT 1", {"/*  quelm  */"}},
      {"/*\n  Sql\n*/ SELECT 1", {"/*\n  Sql\n*/"}},
      {"/* Non-Strict */ -- SQL\nSELECT 1", {"/* Non-Strict */"}},
      {"-- x\n-- NON-STRICT\nSELECT 1", {}},
      {"-- NON-STRICT\n/* SQL */ SELECT 1", {"-- NON-STRICT", "/* SQL */"}},
      {"/* NON-\nSTRICT */ SELECT 1", {}},
      {"-- NON STRICT\nSELECT 1", {}},
      {"--- SQL\nSELECT 1", {}},
      {"--* SQL\nSELECT 1", {}},
      {"/*-- SQL */ SELECT 1", {}},
      {"/**/ SELECT 1", {}},
      {"SELECT X := '/* SQL */'", {}},
      {"SELECT X := 1 /* SQL */, Y := 2 /* sql */", {"/* SQL */", "/* sql */"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    quelm::ASTBuilder builder;
    const auto parsed = builder.parse(std::string(c.request), "multiStatement");
    // The message after << is evaluated only when the assertion fails, so front() is never called
    // on an empty list of errors.
    ASSERT_TRUE(parsed.errors.empty()) << parsed.errors.front().message;
    std::vector<std::string> by_parse;
    // Hidden tokens may hold more than comments, so the kind is asked first and only real comments
    // reach the position test.
    for (const quelm::HiddenToken& token : parsed.hidden_tokens)
      if (hidden_comment_type(token.text) && switches_reading(token, parsed.hidden_tokens))
        by_parse.push_back(value::str_strip(token.text));
    std::vector<std::string> by_format;
    // This side works on the raw request text and not on parsed tokens, which is how the two can
    // drift apart.
    for (const std::string& directive : actions::_switching_directives(c.request))
      by_format.push_back(value::str_strip(directive));
    // All three lists are stripped, since a line comment token may carry its newline and
    // "--non-strict  " ends in blanks. What is compared is which comments are taken, not the space
    // around them.
    std::vector<std::string> expected;
    for (const std::string& directive : c.directives)
      expected.push_back(value::str_strip(directive));
    EXPECT_EQ(by_parse, expected);
    EXPECT_EQ(by_format, expected);
  }
}

quelm::ASTNode node(std::string hash, std::string class_name, std::string value, std::int32_t start,
                    std::int32_t stop, std::int32_t line = 1, std::int32_t rule_index = 0) {
  quelm::ASTNode n;
  n.hash = std::move(hash);
  n.class_name = std::move(class_name);
  n.value = std::move(value);
  n.rule_index = rule_index;
  n.span = quelm::SourceSpan{line, start, line, stop, start, stop};
  return n;
}

TEST(NodeIndex, AnchorsDisplayValuesAndOrder) {
  EXPECT_TRUE(build_node_index({}).anchors.empty());
  std::vector<quelm::ASTNode> nodes;
  nodes.push_back(node("sel", "SelectSingleExpr", "AASX", 7, 12));
  // The value is a JSON list of node hashes. It leads to node fx, so the item is shown as "X", the
  // name it defines, and not by its own text "AASX".
  nodes.back().method_values["featureIdentifier"] = "[\"fx\"]";
  nodes.push_back(node("expr", "Expression", "A", 7, 7));
  nodes.push_back(node("fx", "FeatureIdentifierDefault", "X", 12, 12));
  nodes.push_back(node("own", "SelectSingleExpr", "OWN", 20, 22));
  // This hash belongs to no node, and the item falls back to its own text "OWN".
  nodes.back().method_values["featureIdentifier"] = "[\"nowhere\"]";
  nodes.push_back(node("tbl", "SelectSingleTableAssign", "  orders_t := TABLE(t)  ", 30, 40));
  // With no name nodes listed, the name is cut from the text instead: what stands before ":=",
  // with the blanks trimmed, gives "orders_t".
  nodes.back().method_values["asnames"] = "[]";
  nodes.push_back(node("for", "ForClause", "FOR...", 50, 60));
  nodes.push_back(node("comma", "Terminal", ",", 13, 13, 1, QuelmLexer::COMMA));
  nodes.push_back(node("kw", "Terminal", "FROM", 45, 48, 1, QuelmLexer::FROM));
  // Without a position this token can be neither an anchor nor an entry in the table of terminals
  // by start index.
  nodes.push_back(node("nopos", "Terminal", "<EOF>", -1, -1, 1, -1));
  nodes.push_back(node("skip", "Predicated", "A", 7, 7));
  const NodeIndex index = build_node_index(nodes);
  // The hash table takes in every node, also Predicated and the token without a position, because
  // hash lists in method_values may refer to nodes that are no anchors themselves.
  EXPECT_EQ(index.by_hash.size(), nodes.size());
  std::vector<std::string> got;
  for (const auto& a : index.anchors)
    got.push_back(a.hash + "/" + a.type + "/" + a.value);
  // Anchors come out by start index, not in the order added: the comma at 13 moves ahead of "own"
  // at 20, and the FOR clause at 50 goes last. Select items are typed FEATURE_DEFINITION, table
  // items FEATURE_BINDING, tokens by their structural type, and the rest by their class name in
  // capitals.
  EXPECT_EQ(got,
            (Lines{"sel/FEATURE_DEFINITION/X", "expr/EXPRESSION/A", "fx/FEATUREIDENTIFIERDEFAULT/X",
                   "comma/COMMA/,", "own/FEATURE_DEFINITION/OWN", "tbl/FEATURE_BINDING/orders_t",
                   "kw/OTHER/FROM", "for/FORCLAUSE/FOR..."}));
  EXPECT_EQ(index.terminal_by_start_index.size(), 2u);
  EXPECT_FALSE(index.terminal_by_start_index.contains(-1));
}

TEST(CommentRuns, GroupingPayloadAndContentLines) {
  const ParseToken code{"OTHER", "A", 1, 0, 1, 1, 0, 0, std::string("a"), std::string("Terminal")};
  const ParseToken trailing{"LINE_COMMENT", "-- t\n", 1, 2, 2, 0, 2, 6, std::nullopt, std::nullopt};
  const ParseToken own1{"LINE_COMMENT", "-- o1\r\n", 2, 0, 3, 0, 7, 13, std::nullopt, std::nullopt};
  const ParseToken own2{"BLOCK_COMMENT", "/* o2 */",  4, 0, 4, 8, 15, 22,
                        std::nullopt,    std::nullopt};
  const ParseToken code2{
      "OTHER", "B", 5, 0, 5, 1, 24, 24, std::string("b"), std::string("Terminal")};
  const ParseToken last{"LINE_COMMENT", "-- end", 6, 0, 6, 6, 26, 31, std::nullopt, std::nullopt};
  const std::vector<ParseToken> stream{code, trailing, own1, own2, code2, last};
  const auto runs = collect_comment_runs(stream);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].first, 1u);
  EXPECT_EQ(runs[0].second.size(), 1u);
  EXPECT_EQ(runs[1].first, 2u);
  EXPECT_EQ(runs[1].second.size(), 2u);
  EXPECT_EQ(runs[2].first, 5u);
  // The texts are joined by a plain newline after their own line ends, here CRLF, are removed. The
  // span reaches from the start of the first comment to the end of the last.
  EXPECT_EQ(comment_payload(runs[1].second).repr(),
            "{'text': '-- o1\\n/* o2 */', 'span': '(pos: 2,0 to 4,8), (idx: 7 to 22)'}");
  EXPECT_TRUE(collect_comment_runs({}).empty());
  EXPECT_TRUE(collect_comment_runs({code, code2}).empty());
  EXPECT_FALSE(is_trailing({trailing, code}, 0)); // first token of the stream

  using Span = CommentSourceSpan;
  EXPECT_EQ(comment_content_lines(Span{3, 0, 4, 0, 0, 0}), Lines2(3, 3));
  EXPECT_EQ(comment_content_lines(Span{3, 0, 5, 2, 0, 0}), Lines2(3, 5));
  EXPECT_EQ(comment_content_lines(Span{3, 4, 3, 0, 0, 0}), Lines2(3, 3));

  const NodeIndex empty;
  // With no node in the index at the token's place, the anchor is built from the token alone, with
  // the class Terminal and the token's own type.
  const NodeAnchor made = anchor_from_token(trailing, empty);
  EXPECT_EQ(made.hash, "");
  EXPECT_EQ(made.class_name, "Terminal");
  EXPECT_EQ(made.type, "LINE_COMMENT");
}

TEST(AnchorRelations, TableOrderAndDistances) {
  const NodeAnchor covering{"h", "Expression", "EXPRESSION", "", 1, 0, 3, 0, 0, 50};
  // The arguments are the comment's start and stop index, its first and last content line, and the
  // anchor. The overlap is decided on indices first: 10 to 15 lies within 0 to 50, so the lines no
  // longer matter.
  EXPECT_EQ(anchor_relation(10, 15, 2, 2, covering), "overlapping"); // before any line test
  auto at_line = [](std::int64_t line, std::int64_t index) {
    return NodeAnchor{"h", "Terminal", "OTHER", "x", line, 0, line, 1, index, index};
  };
  EXPECT_EQ(anchor_relation(10, 15, 3, 4, at_line(3, 100)), "same_line");
  EXPECT_EQ(anchor_relation(10, 15, 3, 4, at_line(2, 5)), "prev_line");
  EXPECT_EQ(anchor_relation(10, 15, 3, 4, at_line(1, 1)), "before_prev_line");
  EXPECT_EQ(anchor_relation(10, 15, 3, 4, at_line(5, 100)), "next_line");
  EXPECT_EQ(anchor_relation(10, 15, 3, 4, at_line(7, 100)), "after_next_line");
  const CommentSourceSpan span{3, 2, 5, 0, 10, 15}; // content lines 3..4
  // On the same line the distance is counted in characters: from index 4 to the comment's start at
  // 10 is 6. The outer relations count lines instead: 3 - 1 = 2 above and 7 - 4 = 3 below. An
  // overlap has distance 0.
  EXPECT_EQ(relation_distance("same_line", span, at_line(3, 4)), 6);
  EXPECT_EQ(relation_distance("before_prev_line", span, at_line(1, 1)), 2);
  EXPECT_EQ(relation_distance("after_next_line", span, at_line(7, 100)), 3);
  EXPECT_EQ(relation_distance("overlapping", span, covering), 0);

  // Ties keep the first stored candidate; a lower class priority replaces it at its place.
  const NodeAnchor t = at_line(5, 20);
  NodeAnchor e = t;
  e.class_name = "Expression";
  // Candidates compete when start index and relation agree. The Expression takes the place of the
  // Terminal at equal distance, and the last entry, though nearer at 0, cannot win the place back,
  // because class comes before distance. The same_line candidate has a key of its own and stays
  // second.
  const auto deduped = dedupe_anchor_candidates({{1, "next_line", t},
                                                 {0, "same_line", at_line(3, 4)},
                                                 {1, "next_line", e},
                                                 {0, "next_line", t}});
  ASSERT_EQ(deduped.size(), 2u);
  EXPECT_EQ(std::get<2>(deduped[0]).class_name, "Expression");
  EXPECT_EQ(std::get<1>(deduped[1]), "same_line");
}

TEST(CommentAttachments, SelectListCommasAndLeadingComments) {
  const auto p = parse("SELECT A AS X, -- about x\n"
                       "  -- about y\n"
                       "  -- and more\n"
                       "  B AS Y,\n"
                       "  F(C, -- inside call\n"
                       "    D) AS Z\n"
                       "FROM T\n");
  // The comment after the comma belongs to the item before it, X. The two lines standing alone
  // above B form one run and lead the item that follows, Y.
  EXPECT_EQ(summary(p.plan), (Lines{"-- about x => SelectSingleExpr:X (trailing)",
                                    "-- about y\n-- and more => SelectSingleExpr:Y (leading)",
                                    // The comma inside the item is the anchor: the comment
                                    // goes with the argument after it, not with the item.
                                    "-- inside call => Terminal:, (trailing)"}));
  const Value first = p.plan.getitem("attached_comments").items()[0];
  EXPECT_EQ(first.getitem("comment").getitem("span").as_str(),
            "(pos: 1,15 to 2,0), (idx: 15 to 25)");
  EXPECT_LE(first.getitem("possible_anchors").len(), 8u);
}

TEST(CommentAttachments, TrailingOnlyClausesAndUnanchoredComments) {
  const auto p = parse("SELECT A AS X\n"
                       "FROM T\n"
                       "WHERE A > 1 -- cond\n"
                       "  -- alone\n"
                       "  AND B < 2\n");
  // In the WHERE clause a trailing comment has no select item to go to and takes the token just
  // before it, the literal 1. A comment on its own line there finds no anchor and ends up
  // unrecognized.
  EXPECT_EQ(summary(p.plan),
            (Lines{"-- cond => Terminal:1 (trailing)", "-- alone => none (leading)"}));
  const Value unrecognized = p.plan.getitem("unrecognized_comments").items()[0];
  // A comment without an anchor still lists what was near it, so that a later step has something
  // to choose from.
  EXPECT_GT(unrecognized.getitem("possible_anchors").len(), 0u);

  // Nothing stands before an opening comment, so it leads the first select item, whether it shares
  // the line of SELECT or stands above it.
  const auto opening = parse("/* opening */ SELECT A AS X FROM T");
  EXPECT_EQ(summary(opening.plan), (Lines{"/* opening */ => SelectSingleExpr:X (leading)"}));
  const auto above = parse("/* above */\nSELECT A AS X FROM T");
  EXPECT_EQ(summary(above.plan), (Lines{"/* above */ => SelectSingleExpr:X (leading)"}));
}

// The anchors a comment could take, as the plan lists them: every anchor with a relation to the
// comment, one per (start, relation) with the best class and then the nearest, ordered by
// relation, distance and start, the first eight. Checked against that rule written out plainly,
// for every comment of a statement with comments between, inside and around its items.
TEST(CommentAttachments, PossibleAnchorsFollowTheirRule) {
  const std::string text = "-- head\nWITH A := INPUT(BIGINT), -- a\n"
                           "  /* b */ B := A + 1,\n"
                           "  -- c\n"
                           "  C := F(A, -- inner\n"
                           "    B) /* tail */\n"
                           "SELECT C AS X, -- x\n"
                           "  A AS Y\n"
                           "-- last\n"
                           "FOR A := BIND_VALUE(1)\n";
  const auto p = parse(text);
  const NodeIndex index = build_node_index(p.result.nodes);
  const auto tokens = build_parse_token_stream(p.result.nodes, p.result.hidden_tokens);
  // The rank has to be spelled out, since sorting the relation names as text would give another
  // order: what follows the comment comes first and what encloses it last.
  const std::map<std::string, int> order = {{"next_line", 0},        {"prev_line", 1},
                                            {"same_line", 2},        {"after_next_line", 3},
                                            {"before_prev_line", 4}, {"overlapping", 5}};
  std::size_t comments = 0;
  for (const auto& [position, run] : collect_comment_runs(tokens)) {
    const CommentSourceSpan span = comment_span(run);
    const auto [first, last] = comment_content_lines(span);
    std::vector<AnchorCandidate> candidates;
    for (const auto& a : index.anchors)
      if (const auto relation = anchor_relation(span.start_index, span.stop_index, first, last, a))
        candidates.emplace_back(relation_distance(*relation, span, a), *relation, a);
    auto expected = dedupe_anchor_candidates(candidates);
    // After deduplication no two candidates share both relation and start index, so these three
    // keys settle the order completely and leave no ties.
    std::stable_sort(expected.begin(), expected.end(), [&](const auto& x, const auto& y) {
      return std::tuple(order.at(std::get<1>(x)), std::get<0>(x), std::get<2>(x).start_index) <
             std::tuple(order.at(std::get<1>(y)), std::get<0>(y), std::get<2>(y).start_index);
    });
    // One checks that the limit cuts from the end, eight is the usual size, and one more than
    // there are checks that the list simply stops when the candidates run out.
    for (std::size_t limit : {std::size_t{1}, std::size_t{8}, expected.size() + 1}) {
      const Value got = possible_anchors(span, index, limit);
      // Must be an ASSERT: the loop below indexes expected by the length of got.
      ASSERT_EQ(got.len(), std::min(limit, expected.size()));
      for (std::size_t k = 0; k < got.len(); ++k) {
        Value want = std::get<2>(expected[k]).to_dict();
        want.setitem("relation", std::get<1>(expected[k]));
        EXPECT_EQ(got.items()[k], want) << "comment at " << span.start_index << ", entry " << k;
      }
    }
    ++comments;
  }
  EXPECT_EQ(comments, 8u);
}

// The select item before a comma that reaches furthest, looked up in the index's table of the
// items' anchors, is the one a walk over every anchor finds, for every comma and clause bounds.
TEST(CommentAttachments, FurthestItemBeforeACommaFromTheTable) {
  const auto p = parse("SELECT A AS X, -- a\n  F(B, C) AS Y, /* b */ G(H(D, E), 1) AS Z,\n"
                       "  W := COALESCE(A, B, C), V\nFROM T\n");
  NodeIndex index = build_node_index(p.result.nodes);
  // The two sets hold the same names, but only tabled is used to build the table of furthest
  // stops. The same question can so be asked once with each, and the answers must agree.
  const std::set<std::string> walked = {"SelectSingleExpr", "SelectSingleAssign"};
  const std::set<std::string> tabled = walked;
  index.furthest_stops.push_back(FurthestStops::of(index.anchors, tabled));
  const auto tokens = build_parse_token_stream(p.result.nodes, p.result.hidden_tokens);
  std::size_t commas = 0;
  for (const auto& t : tokens) {
    if (t.type != "COMMA")
      continue;
    ++commas;
    // The bounds run from the whole open clause, through one starting at the first item (index 7)
    // and one ending at the comma itself, to 20 to 60. That last window opens on the second line
    // and closes right before the name Z at 61, so it cuts through an item.
    for (const auto& [start, stop] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {0, OPEN_CLAUSE_STOP}, {7, OPEN_CLAUSE_STOP}, {0, t.start_index}, {20, 60}}) {
      const auto want = preceding_anchor_before_comma(t, start, stop, index, walked);
      const auto got = preceding_anchor_before_comma(t, start, stop, index, tabled);
      EXPECT_EQ(got, want) << "comma at " << t.start_index << ", clause " << start << "-" << stop;
    }
  }
  // Keeps the test from passing on a stream in which no comma was seen; the text has nine.
  EXPECT_GE(commas, 6u);
}

// A directive switches how the whole request reads and belongs to no node; a line comment holding
// a directive word lower down switches nothing and is an ordinary comment of its line.
TEST(CommentAttachments, DirectivesAndEmptyInputs) {
  const auto p = parse("/* NON-STRICT */\nSELECT A AS X -- SQL\nFROM T");
  const Value attached = p.plan.getitem("attached_comments");
  ASSERT_EQ(attached.items().size(), 1u);
  EXPECT_EQ(attached.items()[0].getitem("comment").getitem("text"), Value("-- SQL"));
  EXPECT_EQ(attached.items()[0].getitem("attachment"), Value("trailing"));
  EXPECT_EQ(p.plan.getitem("unrecognized_comments").repr(), "[]");
  const Value tokens = extract_comment_tokens(p.result.nodes, p.result.hidden_tokens);
  std::vector<std::string> comments;
  // Comments have no node_class key, so its absence is tested before getitem asks for it. What
  // remains are the comments, still with the newline that the plan's text drops.
  for (auto held = tokens.getitem("tokens"); const auto& t : held.items())
    if (t.as_dict().find("node_class") == nullptr || t.getitem("node_class") != Value("Terminal"))
      comments.push_back(t.getitem("value").str());
  EXPECT_EQ(comments, std::vector<std::string>{"-- SQL\n"});
  // The three forms are a line directive on top, one behind blanks and with a tab inside, and a
  // block directive at the very end. None of them may show up in either list.
  for (const char* directive :
       {"-- NON-STRICT\nSELECT A AS X", "  --\tquelm\nSELECT A AS X", "SELECT A AS X /* sql */"}) {
    SCOPED_TRACE(directive);
    EXPECT_EQ(parse(directive).plan.repr(),
              "{'attached_comments': [], 'unrecognized_comments': []}");
  }
  EXPECT_EQ(extract_comment_tokens({}, {}).repr(), "{'tokens': []}");
  EXPECT_EQ(extract_comment_attachments({}, {}).repr(),
            "{'attached_comments': [], 'unrecognized_comments': []}");
}

TEST(CommentAttachments, ClauseWindowIgnoresNestedKeywords) {
  const auto p = parse("SELECT A AS X, -- first\n"
                       "  (SELECT B AS Y FROM U WHERE B > 0) AS Z -- second\n"
                       "FROM T\n"
                       "WHERE A > 1\n");
  const auto tokens = build_parse_token_stream(p.result.nodes, p.result.hidden_tokens);
  const NodeIndex index = build_node_index(p.result.nodes);
  // Zero can mean "not found" because the first token of the stream is SELECT and never the
  // comment looked for.
  std::size_t second = 0;
  for (std::size_t i = 0; i < tokens.size(); ++i)
    if (tokens[i].value == "-- second\n")
      second = i;
  ASSERT_GT(second, 0u);
  // Going back from the comment, the window must pass the inner WHERE and SELECT to reach the
  // outer SELECT at index 0. Going forward it runs past FROM, which has the type OTHER and closes
  // nothing.
  const ClauseWindow window = clause_window(tokens, second, index);
  ASSERT_TRUE(window.clause_token);
  EXPECT_EQ(window.clause_token->type, "SELECT");
  EXPECT_EQ(window.clause_start, 0);
  EXPECT_EQ(tokens.at(0).type, "SELECT");
  // The outer WHERE closes the window, the inner one does not.
  bool found = false;
  // The found flag is set only if some WHERE starts exactly at clause_stop and is not nested, so a
  // window left open or closed by another token fails the test.
  for (const auto& t : tokens)
    if (t.type == "WHERE" && t.start_index == window.clause_stop)
      found = is_nested_clause_token(t, index) == false;
  EXPECT_TRUE(found);
}

TEST(CommentAttachments, CleanedTextKeepsCommentsAndForBindings) {
  const auto cleaned = parse(clean_query("select a as x -- Keep Case\nfrom t"));
  // Cleaning puts the code in capitals but leaves the comment's letters alone. With no comma
  // between X and the comment, the anchor is the token X itself and not the select item.
  EXPECT_EQ(summary(cleaned.plan), (Lines{"-- Keep Case => Terminal:X (trailing)"}));
  const auto p = parse("SELECT A\n"
                       "FROM T\n"
                       "FOR\n"
                       "  -- the values\n"
                       "  V := BIND_VALUES(C),\n"
                       "  W := BIND_VALUE(D) -- one value\n");
  const auto lines = summary(p.plan);
  // The lines below index the list, so a wrong count has to stop the test here.
  ASSERT_EQ(lines.size(), 2u);
  // Only the start of the class name is fixed, which lets any of the SelectSingleTable classes be
  // the anchor.
  EXPECT_TRUE(lines[0].starts_with("-- the values => SelectSingleTable")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("-- one value => ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with("(trailing)"));
}

// A nested query is kept as its text, comments included: the plan of the enclosing statement
// leaves out what lies inside it, and keeps what stands around it.
TEST(CommentAttachments, CommentsInsideNestedQueriesStayWithTheirText) {
  // The three nested queries stand in different places: in a USING part, in RECURSE, and as the
  // argument of a chained call. The comments inside, deep and chained must all be missing from the
  // plan, while those right before and after the nested text take the token they follow.
  const auto p = parse("SELECT H := TRANSFORM(R -- around\n"
                       "  USING (SELECT X -- inside\n WHERE X > 2)),\n"
                       "  K := RECURSE(R USING (SELECT X /* deep */ WHERE X > 0 MAX_LEVEL 2)),\n"
                       "  G := R.TRANSFORM(SELECT X -- chained\n WHERE X > 1) -- after\n");
  EXPECT_EQ(summary(p.plan),
            (Lines{"-- around => Terminal:R (trailing)", "-- after => Terminal:) (trailing)"}));
}

TEST(SpanTests, DenseIndicesAndFeatureFinders) {
  EXPECT_EQ(parse_dense_span_indices("(pos: 1,2 to 1,8), (idx: 15 to 21)"),
            std::make_optional(IndexSpan{15, 21}));
  // Both the idx part and its "to" are needed; a half-given span yields nothing rather than a
  // guess.
  EXPECT_EQ(parse_dense_span_indices("(pos: 1,2 to 1,8)"), std::nullopt);
  EXPECT_EQ(parse_dense_span_indices("(idx: 15)"), std::nullopt);
  // Both ends belong to the span, so 1 to 5 and 5 to 9 meet at 5, while 1 to 4 and 5 to 9 do not.
  EXPECT_TRUE(spans_overlap({1, 5}, {5, 9}));
  EXPECT_FALSE(spans_overlap({1, 4}, {5, 9}));
  EXPECT_TRUE(span_contains({1, 5}, 5));
  EXPECT_FALSE(span_contains({1, 5}, 6));

  // The bounds are passed as Value so that a start index can be None, as in no_span below.
  auto feature = [](const char* function, Value start, Value stop) {
    Value f = Value::dict();
    f.setitem("function", function);
    f.setitem("start_index", start);
    f.setitem("stop_index", stop);
    return f;
  };
  const Value literal = feature("FEATURE_LITERAL", 0, 100);
  const Value wide = feature("ADD", 0, 20);
  const Value equal_wide = feature("MUL", 0, 20);
  const Value narrow = feature("NEG", 5, 5);
  const Value no_span = feature("SUB", Value(), 30);
  const Value features = Value::list({literal, no_span, wide, equal_wide, narrow});
  // The literal is wider, 0 to 100, but does not count as an expression. ADD and MUL then tie at 0
  // to 20 and the first in the list wins. The record without a start index is passed over.
  EXPECT_TRUE(find_widest_expression_for_anchor_span({5, 5}, features)->is(wide));
  EXPECT_TRUE(find_innermost_feature_at(5, features)->is(narrow));
  // Unlike the widest-expression search, this one accepts a literal: at 50 it is the only record
  // that reaches that far.
  EXPECT_TRUE(find_innermost_feature_at(50, features)->is(literal));
  EXPECT_FALSE(find_innermost_feature_at(500, features));
  EXPECT_FALSE(find_widest_expression_for_anchor_span({0, 0}, Value::list()));
  EXPECT_THROW(find_innermost_feature_at(1, Value::list({Value(1)})), value::TypeError);
  // A text written with CRLF: the carriage returns end lines, inside a comment too.
  EXPECT_EQ(normalize_comment_text("-- x \r\n\n"), "-- x ");
  // Inside the comment a CRLF becomes a single newline, while a carriage return standing alone is
  // kept as it is. Line ends after the comment are removed.
  EXPECT_EQ(normalize_comment_text("/* a\r\n b\r */\r\n"), "/* a\n b\r */");
}

} // namespace
} // namespace tarnvale::parser
