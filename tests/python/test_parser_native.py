"""The parse entry as the host calls it: actions or the user error as a value, live records."""

import unittest

from tarnvale._engine.components.parser.antlr.models import AntlrActions, ParserOpts
from tarnvale._engine.components.parser.parser_native import (
    Failure,
    Success,
    parse_actions,
    parse_query,
)
from tarnvale._engine.shared import context_vars as cv
from tarnvale._engine.shared.debug import collect
from tarnvale._engine.shared.enums import QuelmActionType
from tarnvale._engine.shared.exceptions import UserException


class ParseActionsTest(unittest.TestCase):
    def test_select_gives_actions_whose_records_are_live(self):
        result = parse_actions("SELECT a AS x, b", ParserOpts())
        self.assertIsInstance(result, Success)
        actions = result.unwrap()
        self.assertIsInstance(actions, AntlrActions)
        kinds = [a.get_action_type() for a in actions.actions]
        self.assertEqual(kinds, [QuelmActionType.CREATE_FEATURES, QuelmActionType.SELECT_FEATURES])
        select = actions[1]
        self.assertEqual(select.get("features")[0], "X")
        self.assertEqual(select.get("query_num"), 0)
        self.assertIsNone(actions.debug_logs)
        self.assertIsNone(actions.unrecognized_comments)
        # The mapping handed out is the action's own: a write is seen by every holder.
        select.data["marker"] = 1
        self.assertEqual(actions[1].get("marker"), 1)

    def test_transaction_and_debug_trace(self):
        actions = parse_actions(
            "START TRANSACTION; CREATE FEATURES AS SELECT a := 1; COMMIT",
            ParserOpts(debug=True),
        ).unwrap()
        self.assertEqual(
            [a.get("action_type") for a in actions.actions],
            ["START_TRANSACTION", "CREATE_FEATURES", "COMMIT_TRANSACTION"],
        )
        self.assertTrue(actions.debug_logs.startswith("\n<Rule"))

    def test_the_node_record_of_a_debug_parse_reads_as_dictionaries(self):
        cv.reset_context_vars()
        token = collect.cv_debug_mode.set(True)
        try:
            cv.set_output_data_stack("r")
            self.assertIsInstance(parse_actions("SELECT x := 1 + 1", ParserOpts()), Success)
            # A list the records hold reads as the live list view of every other record.
            nodes = list(collect.get_output_data()["r"]["native_nodes"])
            self.assertGreater(len(nodes), 2)
            self.assertEqual(nodes[0]["class_name"], "MultiStatement")
            self.assertEqual(nodes[0]["input_stream"], "SELECT X := 1 + 1")
            self.assertEqual(nodes[-1]["value"], "<EOF>")
        finally:
            collect.cv_debug_mode.reset(token)
            cv.reset_context_vars()

    def test_user_errors_come_back_as_failures(self):
        result = parse_actions("SELECT (", ParserOpts())
        self.assertIsInstance(result, Failure)
        error = result.failure()
        self.assertIsInstance(error, UserException)
        self.assertEqual(error.code, "SYNTAX-ERROR")
        self.assertTrue(error.message.startswith("Syntax error at line 1:"))
        with self.assertRaises(UserException):
            result.unwrap()
        self.assertEqual(result.value_or(None), None)

    def test_names_that_read_like_node_identities_are_names(self):
        # The parser's own node identities begin with "ID_"; a user's name may too.
        for text, selected in [
            ("SELECT id_x AS y", ["Y"]),
            ("SELECT 1 AS id_user", ["ID_USER"]),
            ("WITH id_customer := 1 SELECT id_customer + 1 AS ID_ABCDEFGH", ["ID_ABCDEFGH"]),
        ]:
            with self.subTest(text):
                actions = parse_actions(text, ParserOpts()).unwrap()
                self.assertEqual(list(actions[len(actions.actions) - 1].get("features")), selected)

    def test_parse_query_returns_actions_trace_and_plan(self):
        actions, logs, plan = parse_query("SELECT a -- note\n")
        self.assertEqual(len(actions), 2)
        self.assertEqual(logs, "")
        self.assertEqual(set(plan.keys()), {"attached_comments", "unrecognized_comments"})
        with self.assertRaises(TypeError):
            parse_query("SELECT a", False, True)  # user_wrote_bind_sql only by name


if __name__ == "__main__":
    unittest.main()
