"""A host thread with a small stack compiles deep requests as the main thread does."""

import contextvars
import threading
import unittest

from tarnvale._engine.components.orchestrator import query_tv_helper
from tarnvale._engine.shared.backend_profile import SqlEmitter
from tarnvale._engine.shared.context_vars import reset_context_vars
from tarnvale._engine.shared.enums import LanguageEnum
from tarnvale._engine.shared.identity_ctx import IdentityCtx
from tarnvale._engine.shared.user_context_vars import cv_user_context


def compile_on_thread(query, stack_size):
    out = {}

    def run():
        reset_context_vars()
        cv_user_context.set(IdentityCtx(id="u", project_id="p"))
        try:
            response = query_tv_helper(query, LanguageEnum.DUCKDB, SqlEmitter.SQLGLOT,
                                       reference="default")
            out["sql"] = response["data"]["default"]["query_sql"]
        except Exception as e:  # the answer of the request, whatever it is
            out["error"] = str(e)

    previous = threading.stack_size(stack_size)
    try:
        thread = threading.Thread(target=lambda: contextvars.copy_context().run(run))
        thread.start()
        thread.join()
    finally:
        threading.stack_size(previous)
    return out


class SmallStackTest(unittest.TestCase):
    def test_deep_request_on_a_one_megabyte_thread(self):
        query = "SELECT X := " + "(1 + " * 100 + "1" + ")" * 100 + ";"
        small = compile_on_thread(query, 1 << 20)
        self.assertNotIn("error", small)
        self.assertEqual(small, compile_on_thread(query, 16 << 20))


if __name__ == "__main__":
    unittest.main()
