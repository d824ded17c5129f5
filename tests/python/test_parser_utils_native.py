"""Node operations over the native parser's tree, on the views and records of a real parse."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("TV_BINARY_DIR", ""), "python", "tarnvale",
                                "_engine", "libs", "antlr"))

import native_syntax as ns  # noqa: E402

from tarnvale._engine.components.parser.parser_native import TerminalNode, build_tree  # noqa: E402
from tarnvale._engine.components.parser.utils import clean_query  # noqa: E402
from tarnvale._engine.components.parser.utils_native import (  # noqa: E402
    _cc,
    _is_native_struct,
    ast_node_to_dict,
    get_class_name_native,
    get_hash_native,
    get_text_native,
    raise_if_feature_used_still_id_native,
)
from tarnvale._engine.shared.exceptions import ApplicationException  # noqa: E402


def leaves(node):
    for child in node.children:
        if isinstance(child, TerminalNode):
            yield child
        else:
            yield from leaves(child)


class NodeOperationsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.result = ns.ASTBuilder().parse(clean_query("SELECT 'a' AS x"), "multiStatement")
        cls.root = build_tree(cls.result.nodes)

    def test_identity_text_and_class_of_views_and_records(self):
        root = self.root
        # A view and the record it shows are one node.
        self.assertEqual(get_hash_native(root), get_hash_native(self.result.nodes[0]))
        self.assertRegex(get_hash_native(root), r"^ID_[0-9A-Z]+$")
        terms = list(leaves(root))
        self.assertEqual([get_text_native(t) for t in terms], ["SELECT", "a", "AS", "X", "<EOF>"])
        self.assertEqual(get_text_native(terms[-1], escaped=True), "(EOF)")
        self.assertEqual(get_class_name_native(terms[0]), "Terminal")
        self.assertEqual(get_class_name_native(root), "MultiStatement")
        # Terminals are keyed by where they begin, rules by both ends: all distinct here.
        hashes = [get_hash_native(t) for t in terms] + [get_hash_native(root)]
        self.assertEqual(len(set(hashes)), len(hashes))

    def test_plain_keys_and_absent_nodes(self):
        self.assertEqual(get_hash_native(True), get_hash_native(1))
        self.assertEqual(get_hash_native("7"), get_hash_native(7))
        self.assertNotEqual(get_hash_native(None), get_hash_native("x"))
        self.assertIsNone(get_text_native(None))
        self.assertIsNone(get_class_name_native(None))
        with self.assertRaises(TypeError):
            get_hash_native(object())

    def test_still_an_id_check(self):
        issued = get_hash_native(self.root)
        self.assertEqual(raise_if_feature_used_still_id_native("X"), "X")
        with self.assertRaises(ApplicationException) as caught:
            raise_if_feature_used_still_id_native(issued, [issued])
        self.assertEqual(caught.exception.code, "FEATURE-USED-STILL-AS-ID")
        with self.assertRaises(ApplicationException) as caught:
            raise_if_feature_used_still_id_native(3)
        self.assertEqual(caught.exception.code, "VALUE-MUST-BE-STR")

    def test_records_and_their_mappings(self):
        node = self.result.nodes[0]
        self.assertTrue(_is_native_struct(node))
        self.assertTrue(_is_native_struct(node.span))
        for other in ("x", 1, None, [node], self.root):
            self.assertFalse(_is_native_struct(other), other)
        d = ast_node_to_dict(node)
        self.assertEqual(len(d), 18)
        self.assertEqual(list(d), sorted(d))
        self.assertEqual(d["class_name"], "MultiStatement")
        self.assertEqual(d["span"]["start_line"], 1)
        self.assertEqual(ast_node_to_dict(node.span)["stop_index"], node.span.stop_index)
        with self.assertRaises(TypeError):
            ast_node_to_dict({"hash": "x"})
        self.assertEqual(_cc(["rule", "1", "0"]), "rule-1-0")


if __name__ == "__main__":
    unittest.main()
