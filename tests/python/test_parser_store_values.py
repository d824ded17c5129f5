"""The listener store's value rules and the node search, from the host over a real parse."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("TV_BINARY_DIR", ""), "python", "tarnvale",
                                "_engine", "libs", "antlr"))

import native_syntax as ns  # noqa: E402

from tarnvale._engine.components.parser.antlr.CustomQuelmListener import (  # noqa: E402
    CustomQuelmListener,
    DebugListener,
)
from tarnvale._engine.components.parser.antlr.models import AntlrSetValueEnum  # noqa: E402
from tarnvale._engine.components.parser.antlr.state import (  # noqa: E402
    GlobalListenerState,
    ParseNodeValue,
    node_to_value,
)
from tarnvale._engine.components.parser.debugger import get_antlr_debugger  # noqa: E402
from tarnvale._engine.components.parser.parser_contexts import NativeContexts  # noqa: E402
from tarnvale._engine.components.parser.parser_native import (  # noqa: E402
    ParseTreeWalkerNative,
    TerminalNode,
    build_tree,
)
from tarnvale._engine.components.parser.utils import clean_query  # noqa: E402
from tarnvale._engine.components.parser.utils_native import (  # noqa: E402
    find_ast_nodes,
    get_class_name_native,
    get_hash_native,
)
from tarnvale._engine.shared.enums import BetterEnum  # noqa: E402
from tarnvale._engine.shared.exceptions import ApplicationException  # noqa: E402

K = AntlrSetValueEnum


def parsed(text):
    result = ns.ASTBuilder().parse(clean_query(text), "multiStatement")
    assert not result.errors
    return result


class StoreValuesTest(unittest.TestCase):
    def test_the_keys_are_an_engine_enumeration(self):
        self.assertTrue(issubclass(K, BetterEnum))
        self.assertEqual(K.FEATURE_NAME.value, "FEATURE_NAME")
        self.assertEqual(len(K), 30)

    def test_values_of_a_walk_are_read_written_and_dropped_in_the_store(self):
        result = parsed("SELECT a AS x, b")
        root = build_tree(result.nodes)
        state = GlobalListenerState(parser_rule_contexts=NativeContexts())
        listener = CustomQuelmListener(global_state=state, antlr_debugger=get_antlr_debugger())
        ParseTreeWalkerNative().walk(listener, root)
        # What the walk recorded, read by key and by node identity.
        tokens = state.get_values(K.REGISTER_TOKEN)
        self.assertEqual(sorted(e[0]["feature_used"] for e in tokens.values()), ["A", "B", "X"])
        some_hash = next(iter(tokens))
        self.assertEqual(state.get_value(K.REGISTER_TOKEN, some_hash)[0]["feature_used"],
                         tokens[some_hash][0]["feature_used"])
        self.assertEqual(state.get_value(K.TAGS, "nothing", default_value="none"), "none")
        # The result is the store's own mapping: a write through it is the store's.
        state.get_values(K.REGISTER_TOKEN)["marker"] = [1]
        self.assertEqual(state.values["REGISTER_TOKEN"]["marker"], [1])
        # Single values and identity maps.
        state.set_value(K.FEATURE_NAME, "Y")
        self.assertEqual(state.get_value(K.FEATURE_NAME), "Y")
        state.set_value(K.ALIASES, ["a1"], feature_hash="ID_1")
        self.assertEqual(state.get_value(K.ALIASES, "ID_1"), ["a1"])
        state.drop_value(K.ALIASES, "ID_1")
        self.assertIsNone(state.get_value(K.ALIASES, "ID_1"))
        state.drop_value(K.FEATURE_NAME)
        self.assertIsNone(state.get_value(K.FEATURE_NAME))
        with self.assertRaises(TypeError):
            state.get_value("FEATURE_NAME")

    def test_nodes_as_values(self):
        result = parsed("SELECT 1 AS x")
        root = build_tree(result.nodes)
        held = node_to_value(root)
        self.assertIsInstance(held, ParseNodeValue)
        self.assertEqual(held, node_to_value(root))
        self.assertEqual(hash(held), hash(node_to_value(root)))
        self.assertNotEqual(held, node_to_value(root.children[0]))
        self.assertEqual(get_hash_native(held), get_hash_native(root))
        self.assertIn("MultiStatement", repr(held))
        for plain in (None, 3, True, "t"):
            self.assertEqual(node_to_value(plain), plain)


def host_walk(listener, node):
    """The walk the engine's walker makes, step by step from the host."""
    listener.enterEveryRule(node)
    name = get_class_name_native(node)
    enter = getattr(listener, "enter" + name, None)
    if enter:
        enter(node)
    for child in node.children:
        if isinstance(child, TerminalNode):
            listener.visitTerminal(child)
        else:
            host_walk(listener, child)
    leave = getattr(listener, "exit" + name, None)
    if leave:
        leave(node)
    listener.exitEveryRule(node)


class ListenerStepsTest(unittest.TestCase):
    TEXT = "WITH a := 1 SELECT b := CAST(a AS VARCHAR), c := ROW(a AS f) FOR (k) := BIND_VALUE(1)"

    def test_a_walk_step_by_step_from_the_host_records_what_the_engine_walk_does(self):
        root = build_tree(parsed(self.TEXT).nodes)
        by_engine = GlobalListenerState(parser_rule_contexts=NativeContexts())
        ParseTreeWalkerNative().walk(
            CustomQuelmListener(global_state=by_engine, antlr_debugger=get_antlr_debugger()), root)
        by_host = GlobalListenerState(parser_rule_contexts=NativeContexts())
        listener = CustomQuelmListener(global_state=by_host, antlr_debugger=get_antlr_debugger())
        host_walk(listener, root)
        self.assertIs(listener.global_state, by_host)
        self.assertEqual(repr(by_host.get_actions()), repr(by_engine.get_actions()))
        self.assertEqual(len(by_host.get_actions()), 2)
        # Rules the listener does not handle have no callback; other names are no attributes.
        self.assertIsNone(getattr(listener, "enterNoSuchRule", None))
        with self.assertRaises(AttributeError):
            listener.something_else
        self.assertEqual(listener.global_path, [])

    def test_the_trace_listener_records_every_rule_it_entered(self):
        root = build_tree(parsed("SELECT 1 AS x").nodes)
        sink = get_antlr_debugger("VAR")
        tracer = DebugListener(sink, NativeContexts())
        ParseTreeWalkerNative().walk(tracer, root)
        nodes = tracer.global_nodes
        self.assertEqual(nodes[0]["class_name"], "MultiStatement")
        self.assertEqual(nodes[1]["parent"], nodes[0]["hash"])
        self.assertEqual([n["len"] for n in nodes], list(range(len(nodes))))
        self.assertEqual(tracer.global_path, [])
        self.assertEqual(sink.get_logs().count("<Rule"), len(nodes))
        # The listener's own list: what the host appends, the listener holds.
        nodes.append({"marker": 1})
        self.assertEqual(tracer.global_nodes[-1]["marker"], 1)
        host = DebugListener(get_antlr_debugger("VAR"))
        host_walk(host, root)
        self.assertEqual(len(host.global_nodes), len(nodes) - 1)
        with self.assertRaises(IndexError):
            host.exitEveryRule(root)


class FindAstNodesTest(unittest.TestCase):
    def test_nodes_are_found_by_path_and_handed_back_themselves(self):
        nodes = parsed("SELECT 1 AS x").nodes
        first, second = nodes[0], nodes[1]
        found = find_ast_nodes({"a": [first, {"b": second}], "n": 1, "t": ("s", second)})
        self.assertEqual([p for p, _ in found], ["a[0]", "a[1].b", "t[1]"])
        self.assertIs(found[0][1], first)
        self.assertIs(found[1][1], second)
        self.assertEqual(find_ast_nodes([first], "root"), [("root[0]", first)])
        self.assertEqual(find_ast_nodes({"x": [1, "y"]}), [])

    def test_refusals(self):
        loop = []
        loop.append(loop)
        with self.assertRaises(ApplicationException) as caught:
            find_ast_nodes(loop)
        self.assertEqual(caught.exception.code, "CYCLIC-OBJECT")
        with self.assertRaises(ApplicationException) as caught:
            find_ast_nodes({"f": 1.5})
        self.assertEqual(caught.exception.code, "UNKNOWN-OBJECT")


if __name__ == "__main__":
    unittest.main()
