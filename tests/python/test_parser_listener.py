"""The statement listener walked from the host over a real parse: its store, its node adapters."""

import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.environ.get("TV_BINARY_DIR", ""), "python", "tarnvale",
                                "_engine", "libs", "antlr"))

import native_syntax as ns  # noqa: E402

from tarnvale._engine.components.parser.antlr.CustomQuelmListener import (  # noqa: E402
    CustomQuelmListener,
)
from tarnvale._engine.components.parser.antlr.state import GlobalListenerState  # noqa: E402
from tarnvale._engine.components.parser.debugger import (  # noqa: E402
    VarDebuggerSink,
    get_antlr_debugger,
)
from tarnvale._engine.components.parser.parser_contexts import (  # noqa: E402
    InterpContexts,
    NativeContexts,
    ParserContexts,
)
from tarnvale._engine.components.parser.parser_native import (  # noqa: E402
    ParseTreeWalkerNative,
    build_actions,
    build_tree,
)
from tarnvale._engine.components.parser.utils import clean_query  # noqa: E402
from tarnvale._engine.components.parser.utils_native import get_hash_native  # noqa: E402
from tarnvale._engine.shared.enums import QuelmActionType  # noqa: E402

TEXT = "SELECT a AS x, b"


def parsed_root(text):
    result = ns.ASTBuilder().parse(clean_query(text), "multiStatement")
    assert not result.errors
    return build_tree(result.nodes)


class ListenerStateTest(unittest.TestCase):
    def walked(self, text=TEXT, debugger=None):
        state = GlobalListenerState(parser_rule_contexts=NativeContexts())
        listener = CustomQuelmListener(global_state=state,
                                       antlr_debugger=debugger or get_antlr_debugger())
        ParseTreeWalkerNative().walk(listener, parsed_root(text))
        return state, listener

    def test_state_after_a_walk_holds_the_statements_and_the_facts(self):
        state, listener = self.walked()
        actions = state.get_actions()
        self.assertEqual([a["action_type"] for a in actions],
                         [QuelmActionType.CREATE_FEATURES, QuelmActionType.SELECT_FEATURES])
        self.assertEqual(actions[1]["features"][0], "X")
        self.assertEqual(listener.query_num, 1)
        # The same statements as the parse driver's own walk.
        expected, _ = build_actions(False, parsed_root(TEXT))
        self.assertEqual(len(actions), len(expected))
        self.assertEqual(actions[1]["features"], expected[1]["features"])
        # The store's facts are keyed by node identity.
        tokens = state.values["REGISTER_TOKEN"]
        self.assertEqual(sorted(e[0]["feature_used"] for e in tokens.values()), ["A", "B", "X"])
        self.assertEqual(list(state.values["QUERY_PROPERTIES_QS"]["select"][0]),
                         [next(k for k, e in tokens.items() if e[0]["feature_used"] == "A"), "X"])

    def test_the_actions_list_is_the_stores_own(self):
        state, _ = self.walked()
        state.get_actions()[0]["marker"] = 1
        self.assertEqual(state.get_actions()[0]["marker"], 1)
        state.add_action({"action_type": "NOTE"}, 3)
        self.assertEqual(state.get_actions()[-1]["query_num"], 3)

    def test_a_trace_sink_is_written_in_debug_mode(self):
        sink = get_antlr_debugger("VAR")
        self.assertIsInstance(sink, VarDebuggerSink)
        state = GlobalListenerState(parser_rule_contexts=NativeContexts())
        listener = CustomQuelmListener(global_state=state, antlr_debugger=sink, debug_mode=True)
        ParseTreeWalkerNative().walk(listener, parsed_root(TEXT))
        self.assertEqual(len(state.get_actions()), 2)
        with self.assertRaises(TypeError):
            CustomQuelmListener(global_state=state, antlr_debugger=sink, antlr_trace=[])


class ContextsTest(unittest.TestCase):
    def test_native_adapter_forwards_to_the_node_operations(self):
        root = parsed_root(TEXT)
        adapter = NativeContexts()
        self.assertIsInstance(adapter, ParserContexts)
        self.assertEqual(adapter.get_hash(root), get_hash_native(root))
        self.assertEqual(adapter.get_class_name(root), "MultiStatement")
        self.assertEqual(adapter.get_text(root.children[-1], escaped=True), "(EOF)")
        state = GlobalListenerState(parser_rule_contexts=adapter)
        self.assertIsInstance(state.parser_rule_contexts, NativeContexts)
        self.assertEqual(state.get_hash(root), adapter.get_hash(root))
        self.assertIsInstance(InterpContexts(), ParserContexts)
        self.assertEqual(InterpContexts().raise_if_feature_used_still_id("X"), "X")


if __name__ == "__main__":
    unittest.main()
