"""Comment extraction on the node list and hidden tokens of a real parse."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("TV_BINARY_DIR", ""), "python", "tarnvale",
                                "_engine", "libs", "antlr"))

import native_syntax as ns  # noqa: E402

from tarnvale._engine.components.parser.comment_extraction import (  # noqa: E402
    NodeAnchor,
    ParseToken,
    SourceSpan,
    _anchor_from_token,
    _clause_window,
    _comment_content_lines,
    _enclosing_element,
    _is_nested_clause_token,
    _normalize_comment_text,
    _parse_dense_span_indices,
    _possible_anchors,
    _span_contains,
    _spans_overlap,
    _comment_payload,
    _dense_span,
    _is_comment,
    _is_trailing,
    _next_non_comment,
    _prev_non_comment,
    build_node_index,
    build_parse_token_stream,
    collect_comment_runs,
    _hidden_comment_type,
    _is_directive_comment,
    extract_comment_attachments,
    extract_comment_tokens,
)
from tarnvale._engine.components.parser.parser_native import parse_query  # noqa: E402
from tarnvale._engine.components.parser.utils import clean_query  # noqa: E402

TEXT = "SELECT\n  -- the total\n  a + 1 AS total, -- after\n  b\n/* end */"


def parsed(text):
    result = ns.ASTBuilder().parse(clean_query(text), "multiStatement")
    assert not result.errors
    return result


def without_hashes(value):
    # Node identities are per parse; the placement is what two parses share.
    if isinstance(value, dict) or hasattr(value, "keys"):
        return {k: without_hashes(v) for k, v in value.items() if k != "hash"}
    if isinstance(value, (list, tuple)) or hasattr(value, "__len__") and not isinstance(value, str):
        return [without_hashes(v) for v in value]
    return value


class CommentExtractionTest(unittest.TestCase):
    def test_attachment_plan_places_leading_and_trailing_runs(self):
        result = parsed(TEXT)
        plan = extract_comment_attachments(result.nodes, result.hidden_tokens)
        placed = [(c["comment"]["text"], c["attachment"], c["anchor"]["value"])
                  for c in plan["attached_comments"]]
        self.assertEqual(placed[:2], [("-- the total", "leading", "TOTAL"),
                                      ("-- after", "trailing", "TOTAL")])
        self.assertEqual(placed[2][0], "/* end */")
        self.assertEqual(plan["attached_comments"][0]["comment"]["span"],
                         "(pos: 2,2 to 3,0), (idx: 9 to 21)")
        # The plan is the one the parse entry hands out with its statements.
        _, _, from_parse = parse_query(TEXT)
        self.assertEqual(without_hashes(plan), without_hashes(from_parse))

    def test_token_stream_merges_terminals_and_comments_in_order(self):
        result = parsed(TEXT)
        tokens = extract_comment_tokens(result.nodes, result.hidden_tokens)["tokens"]
        kinds = [t["type"] for t in tokens]
        self.assertEqual(kinds.count("LINE_COMMENT"), 2)
        self.assertEqual(kinds.count("BLOCK_COMMENT"), 1)
        self.assertEqual(kinds[:2], ["SELECT", "LINE_COMMENT"])
        self.assertEqual(tokens[-1]["value"], "<EOF>")
        self.assertNotIn("hash", tokens[1])
        self.assertEqual(tokens[0]["node_class"], "Terminal")

    def test_text_without_comments_and_directives(self):
        # A directive that opens the text switches its reading and is no comment to place.
        result = parsed("-- NON-STRICT\nSELECT a\n")
        plan = extract_comment_attachments(result.nodes, result.hidden_tokens)
        self.assertEqual(len(plan["attached_comments"]), 0)
        self.assertEqual(len(plan["unrecognized_comments"]), 0)
        # After code the same words switch nothing: the comment is kept beside its code.
        result = parsed("SELECT a -- NON-STRICT\n")
        plan = extract_comment_attachments(result.nodes, result.hidden_tokens)
        self.assertEqual(len(plan["attached_comments"]), 1)
        self.assertEqual(len(plan["unrecognized_comments"]), 0)
        self.assertTrue(_is_directive_comment("-- NON-STRICT"))
        self.assertFalse(_is_directive_comment("-- a remark"))
        self.assertEqual([_hidden_comment_type(t) for t in ("-- x", "/* x */", "  ")],
                         ["LINE_COMMENT", "BLOCK_COMMENT", None])
        self.assertEqual(_dense_span(3, 4, 3, 19, 42, 57), "(pos: 3,4 to 3,19), (idx: 42 to 57)")
        with self.assertRaises(TypeError):
            extract_comment_attachments([None], [])


class ExtractionStepsTest(unittest.TestCase):
    """The steps of the attachment plan, one by one, give what the plan is made of."""

    def test_stream_runs_payloads_and_anchors(self):
        result = parsed(TEXT)
        stream = build_parse_token_stream(result.nodes, result.hidden_tokens)
        self.assertTrue(all(isinstance(t, ParseToken) for t in stream))
        self.assertEqual([t.to_dict() for t in stream],
                         list(extract_comment_tokens(result.nodes, result.hidden_tokens)["tokens"]))
        comments = [i for i, t in enumerate(stream) if _is_comment(t)]
        self.assertEqual([stream[i].value for i in comments],
                         ["-- the total\n", "-- after\n", "/* end */"])
        self.assertFalse(_is_trailing(stream, comments[0]))
        self.assertTrue(_is_trailing(stream, comments[1]))
        self.assertEqual(_prev_non_comment(stream, comments[1] - 1).value, ",")
        self.assertIsNone(_prev_non_comment(stream, -1))
        self.assertEqual(_next_non_comment(stream, comments[0]).value, "A")
        runs = collect_comment_runs(stream)
        self.assertEqual([position for position, _ in runs], comments)
        plan = extract_comment_attachments(result.nodes, result.hidden_tokens)
        self.assertEqual([_comment_payload(run) for _, run in runs],
                         [c["comment"] for c in plan["attached_comments"]])
        with self.assertRaises(IndexError):
            _comment_payload(())
        # The index holds the host's own node records; the code token before the trailing
        # comment anchors at its terminal.
        index = build_node_index(result.nodes)
        self.assertTrue(all(any(n is m for m in result.nodes) for n in index.by_hash.values()))
        self.assertEqual(index.by_hash[result.nodes[0].hash], result.nodes[0])
        self.assertTrue(all(isinstance(a, NodeAnchor) for a in index.anchors))
        comma = _prev_non_comment(stream, comments[1] - 1)
        self.assertEqual(_anchor_from_token(comma, index),
                         index.terminal_by_start_index[comma.start_index])

    def test_clause_windows_elements_and_candidate_anchors(self):
        result = parsed(TEXT)
        stream = build_parse_token_stream(result.nodes, result.hidden_tokens)
        index = build_node_index(result.nodes)
        first = next(i for i, t in enumerate(stream) if _is_comment(t))
        clause, start, stop = _clause_window(stream, first, index)
        self.assertEqual(clause.value, "SELECT")
        self.assertEqual(start, clause.start_index)
        self.assertGreater(stop, stream[first].stop_index)
        self.assertFalse(_is_nested_clause_token(clause, index))
        # The element around the commented expression, and the candidates the plan lists.
        a = next(t for t in stream if t.value == "A")
        self.assertIsNotNone(_enclosing_element(a.start_index, index))
        plan = extract_comment_attachments(result.nodes, result.hidden_tokens)
        placed = plan["attached_comments"][0]
        span = stream[first].span
        self.assertEqual(_possible_anchors(span, index), placed["possible_anchors"])
        self.assertEqual(_parse_dense_span_indices(placed["comment"]["span"]), (9, 21))
        self.assertIsNone(_parse_dense_span_indices("no span"))
        self.assertTrue(_spans_overlap((1, 5), (5, 9)))
        self.assertFalse(_spans_overlap((1, 4), (5, 9)))
        self.assertTrue(_span_contains((1, 5), 5))
        self.assertEqual(_normalize_comment_text("-- the total\n\n"), "-- the total")

    def test_spans_and_content_lines(self):
        span = SourceSpan(start_line=2, start_column=2, stop_line=3, stop_column=0, start_index=9,
                          stop_index=21)
        self.assertEqual(span.dense(), "(pos: 2,2 to 3,0), (idx: 9 to 21)")
        self.assertEqual(_comment_content_lines(span), (2, 2))
        self.assertEqual(_comment_content_lines(SourceSpan(1, 0, 1, 0, 0, 0)), (1, 1))
        token = ParseToken("LINE_COMMENT", "-- x", 1, 0, 1, 4, 0, 3)
        self.assertEqual(token.span, SourceSpan(1, 0, 1, 4, 0, 3))
        self.assertIsNone(token.hash)


if __name__ == "__main__":
    unittest.main()
