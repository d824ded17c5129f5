"""The rebuilt parse tree as the host reaches it: build_tree, its views, the walker, build_actions."""

import gc
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("TV_BINARY_DIR", ""), "python", "tarnvale",
                                "_engine", "libs", "antlr"))

import native_syntax as ns  # noqa: E402

from tarnvale._engine.components.parser.parser_native import (  # noqa: E402
    ParseTreeWalkerNative,
    TerminalNode,
    Token,
    TreeNode,
    build_actions,
    build_tree,
    parse_query,
)
from tarnvale._engine.components.parser.utils import clean_query  # noqa: E402


def parsed_root(text):
    result = ns.ASTBuilder().parse(clean_query(text), "multiStatement")
    assert not result.errors, [e.message for e in result.errors]
    return build_tree(result.nodes)


class BuildTreeTest(unittest.TestCase):
    def test_views_are_the_trees_own_and_outlive_the_node_list(self):
        root = parsed_root("SELECT a + 1 AS b;")
        self.assertIsInstance(root, TreeNode)
        self.assertEqual(root.class_name, "MultiStatement")
        self.assertIsNone(root.parentCtx)
        gc.collect()
        children = root.children
        self.assertEqual(len(children), root.getChildCount())
        first = children[0]
        # A view met twice is one object, and its parent is the view it was reached from.
        self.assertIs(first, root.getChild(0))
        self.assertIs(first.parentCtx, root)
        self.assertIsNone(root.getChild(-1))
        self.assertIsNone(root.getChild(root.getChildCount()))
        self.assertIsInstance(root.start, Token)
        self.assertEqual((root.start.line, root.start.column), (1, 0))
        self.assertEqual(root.source_span.start_line, 1)
        self.assertEqual(root.getInputStream(), "SELECT A + 1 AS B;")
        self.assertEqual(root.path, [root.hash])
        # Accessors answer through the fallback lookup: called for a list, like the runtime's.
        statements = root.statement()
        self.assertEqual(statements, root.method_values["statement"])
        self.assertIs(statements[0], first)
        self.assertTrue(root.hasattr("statement()"))
        self.assertFalse(root.hasattr("nosuchRule"))
        with self.assertRaises(AttributeError):
            root.nosuchRule  # noqa: B018

    def test_leaves_are_terminal_views(self):
        root = parsed_root("SELECT a AS x")
        leaves = []

        def collect(node):
            for child in node.children:
                if isinstance(child, TerminalNode):
                    leaves.append(child)
                else:
                    collect(child)

        collect(root)
        self.assertEqual([leaf.getText() for leaf in leaves], ["SELECT", "A", "AS", "X", "<EOF>"])
        self.assertEqual((leaves[1].symbol.line, leaves[1].symbol.column), (1, 7))
        self.assertEqual(leaves[1].children, [])
        self.assertEqual(leaves[1].getChildCount(), 0)
        self.assertIsInstance(leaves[1].parentCtx, TreeNode)
        with self.assertRaises(AttributeError):
            leaves[1].getInputStream  # noqa: B018

    def test_no_records_gives_no_root(self):
        self.assertIsNone(build_tree([]))
        with self.assertRaises(TypeError):
            build_tree([1])
        with self.assertRaises(TypeError):
            build_tree([None])
        # What build_tree gives for no records is refused where a tree is needed.
        with self.assertRaises(TypeError):
            build_actions(False, build_tree([]))
        with self.assertRaises(TypeError):
            ParseTreeWalkerNative().walk(object(), build_tree([]))


class WalkAndActionsTest(unittest.TestCase):
    def test_walker_calls_generic_hooks_and_class_callbacks(self):
        root = parsed_root("SELECT a AS x, b")
        seen = []

        class Listener:
            def enterEveryRule(self, ctx):
                seen.append(("enter", ctx.class_name))

            def exitEveryRule(self, ctx):
                seen.append(("exit", ctx.class_name))

            def visitTerminal(self, node):
                seen.append(("token", node.getText()))

            def enterQuerySpecification(self, ctx):
                seen.append(("query", ctx.getText()))

        ParseTreeWalkerNative().walk(Listener(), root)
        self.assertEqual(seen[0], ("enter", "MultiStatement"))
        self.assertEqual(seen[-1], ("exit", "MultiStatement"))
        self.assertIn(("query", "SELECTAASX,B"), seen)
        self.assertEqual([t for k, t in seen if k == "token"], ["SELECT", "A", "AS", "X", ",", "B",
                                                               "<EOF>"])
        enters = sum(1 for k, _ in seen if k == "enter")
        self.assertEqual(enters, sum(1 for k, _ in seen if k == "exit"))

    def test_listener_error_ends_the_walk(self):
        root = parsed_root("SELECT a")
        calls = []

        class Failing:
            def enterEveryRule(self, ctx):
                calls.append(ctx.class_name)
                raise KeyError("stop")

        with self.assertRaises(KeyError):
            ParseTreeWalkerNative().walk(Failing(), root)
        self.assertEqual(calls, ["MultiStatement"])

    def test_build_actions_gives_the_statements_of_the_parse(self):
        text = "SELECT a AS x, b"
        actions, logs = build_actions(False, parsed_root(text))
        expected, _, _ = parse_query(text)
        self.assertEqual(len(actions), len(expected))
        self.assertEqual([a["action_type"] for a in actions],
                         [a["action_type"] for a in expected])
        self.assertEqual(actions[1]["features"][0], "X")
        self.assertEqual(logs, "")
        _, debug_logs = build_actions(True, parsed_root(text))
        self.assertNotEqual(debug_logs, "")


if __name__ == "__main__":
    unittest.main()
