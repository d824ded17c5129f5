"""Requests compiled end to end through the request entry, as the host calls it: the SQL of both
emitters runs on DuckDB with the same rows, and the FORMAT and binding-reference helpers."""

import contextvars
import os
import tempfile
import threading
import unittest

from tarnvale._engine.components.actions.format_features import _create_prefix_from_action
from tarnvale._engine.components.actions.utils import query_duckdb_local
from tarnvale._engine.components.actions.select_features import (
    reference_skips_for_binding_validation,
)
from tarnvale._engine.components.orchestrator import query_tv_helper
from tarnvale._engine.shared.backend_profile import SqlEmitter
from tarnvale._engine.shared.context_vars import reset_context_vars
from tarnvale._engine.shared.enums import LanguageEnum
from tarnvale._engine.shared.exceptions import UserException
from tarnvale._engine.shared.identity_ctx import IdentityCtx
from tarnvale._engine.shared.user_context_vars import cv_user_context


def compile_sql(query, emitter):
    def run():
        reset_context_vars()
        cv_user_context.set(IdentityCtx(id="u", project_id="p"))
        response = query_tv_helper(query, LanguageEnum.DUCKDB, emitter, reference="default")
        return response["data"]["default"]["query_sql"]

    return contextvars.copy_context().run(run)


class EndToEndTest(unittest.TestCase):
    def test_both_emitters_give_the_same_rows_on_duckdb(self):
        cases = [
            ("SELECT x := 1;", [{"X": 1}]),
            ("WITH v := TRUE, w := FALSE SELECT a := COALESCE(CASE WHEN v THEN 'vip' END, 'std'),"
             " b := COALESCE(CASE WHEN w THEN 'vip' END, 'std');", [{"A": "vip", "B": "std"}]),
            ("WITH is_vip := INPUT(BOOLEAN), tier := CASE WHEN is_vip THEN 'vip' END"
             " SELECT is_vip, label := COALESCE(tier, 'standard')"
             " FOR is_vip := BIND_VALUES(ARRAY[TRUE, FALSE]);",
             [{"IS_VIP": False, "LABEL": "standard"}, {"IS_VIP": True, "LABEL": "vip"}]),
        ]
        for query, rows in cases:
            for emitter in (SqlEmitter.JINJA, SqlEmitter.SQLGLOT):
                with self.subTest(query=query, emitter=emitter):
                    sql = compile_sql(query, emitter)
                    self.assertIn("/* START_OF_QUERY reference: default */", sql)
                    got = sorted(query_duckdb_local(sql), key=lambda r: list(r.values()))
                    self.assertEqual(got, rows)


class SmallThreadStackTest(unittest.TestCase):
    # Python threads may have far smaller stacks than the main thread. A chain of 600 features,
    # each written in place into the next, compiles there when it is a chain of integer additions
    # and subtractions (written as one balanced tree) and otherwise ends in the coded error.
    def test_deep_template_nesting_on_small_thread_stacks(self):
        def chain(step):
            return ("WITH A0 := 1, "
                    + ", ".join(f"A{i} := " + step.format(f"A{i - 1}") for i in range(1, 600))
                    + " SELECT A599;")
        for step, expected in (("{} + 1", None), ("{} - 1", None),
                               ("ROUND({}, 1)", "SQL-EXPRESSION-TOO-DEEP")):
            for stack in (2 << 20, 1 << 20):
                with self.subTest(step=step, stack=stack):
                    outcome = {}

                    def run():
                        try:
                            compile_sql(chain(step), SqlEmitter.JINJA)
                            outcome["error"] = None
                        except UserException as e:
                            outcome["error"] = e.code

                    previous = threading.stack_size(stack)
                    try:
                        thread = threading.Thread(target=run)
                        thread.start()
                        thread.join()
                    finally:
                        threading.stack_size(previous)
                    self.assertEqual(outcome, {"error": expected})


class FormatTest(unittest.TestCase):
    def test_format_answers_with_one_row_of_the_canonical_text(self):
        sql = compile_sql("FORMAT SELECT b := 'x', a := 1;", SqlEmitter.SQLGLOT)
        self.assertEqual(list(query_duckdb_local(sql)),
                         [{"OUTPUT": "SELECT\n    b := 'x',\n    a := 1\n;"}])


class ActionHelpersTest(unittest.TestCase):
    def test_create_line_and_exempt_references(self):
        self.assertEqual(_create_prefix_from_action({}), "CREATE FEATURES AS")
        self.assertEqual(
            _create_prefix_from_action({"properties": {"mode_overwrite": "IF_NOT_EXISTS",
                                                       "namespace_in": "N"}}),
            "CREATE FEATURES IN N IF NOT EXISTS AS")
        self.assertTrue(reference_skips_for_binding_validation("a.b.transform"))
        self.assertFalse(reference_skips_for_binding_validation(None))


if __name__ == "__main__":
    unittest.main()
