"""Python hooks of a request as the host writes them: the first requests of a fresh process, made
by several threads at once with a Python hook, all finish; a `query_attributes` hook receives the
engine's live QueryAttributes, and what it returns (changed or a new one) is what the request
compiles."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

from tarnvale._engine.components.actions.utils import query_duckdb_local
from tarnvale._engine.components.orchestrator import query_tv_helper
from tarnvale._engine.components.registry.sqlite_registry import SQLiteRegistryStore
from tarnvale._engine.datamodel.expr_and_features.classes import Expression
from tarnvale._engine.datamodel.misc.QueryAttributes import QueryAttributes
from tarnvale._engine.shared.backend_profile import SqlEmitter
from tarnvale._engine.shared.context_vars import registry_store_scope, reset_context_vars
from tarnvale._engine.shared.enums import LanguageEnum
from tarnvale._engine.shared.identity_ctx import IdentityCtx
from tarnvale._engine.shared.user_context_vars import cv_user_context

# The first requests of a process: every thread waits at a barrier, then compiles with a hook
# that returns what it was given. A process that hangs is the fault.
FIRST_CALLS = textwrap.dedent(
    """
    import contextvars, os, sys, tempfile, threading
    from tarnvale._engine.components.orchestrator import query_tv_helper
    from tarnvale._engine.components.registry.sqlite_registry import SQLiteRegistryStore
    from tarnvale._engine.shared.backend_profile import SqlEmitter
    from tarnvale._engine.shared.context_vars import registry_store_scope, reset_context_vars
    from tarnvale._engine.shared.enums import LanguageEnum
    from tarnvale._engine.shared.identity_ctx import IdentityCtx
    from tarnvale._engine.shared.user_context_vars import cv_user_context

    threads = int(sys.argv[1])
    # A registry each: what is under test is the first calls' conversions, not a shared store.
    stores = [SQLiteRegistryStore(os.path.join(tempfile.mkdtemp(), "registry.db"))
              for _ in range(threads)]
    barrier = threading.Barrier(threads)
    errors = []

    def request(t):
        reset_context_vars()
        cv_user_context.set(IdentityCtx(id="u", project_id="p"))
        with registry_store_scope(stores[t]):
            barrier.wait()
            query_tv_helper(f"SELECT v := {t}.5 + 1, d := DATE '2024-01-0{t % 9 + 1}';",
                            LanguageEnum.DUCKDB, SqlEmitter.JINJA, reference=f"R{t}",
                            transform_funcs={"query_attributes": lambda qa: qa})

    def worker(t):
        try:
            contextvars.copy_context().run(request, t)
        except Exception as exc:
            errors.append(repr(exc))

    workers = [threading.Thread(target=worker, args=(t,)) for t in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    print("errors:", errors)
    sys.exit(1 if errors else 0)
    """
)


class FirstCallsTest(unittest.TestCase):
    def test_threads_making_the_first_calls_of_a_process_finish(self):
        env = dict(os.environ)
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                try:
                    done = subprocess.run(
                        [sys.executable, "-c", FIRST_CALLS, str(2 + attempt * 3)],
                        env=env,
                        capture_output=True,
                        text=True,
                        timeout=30,
                    )
                except subprocess.TimeoutExpired:
                    self.fail("the first requests of a process hang")
                self.assertEqual(done.returncode, 0, done.stdout + done.stderr)


class QueryAttributesHookTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.store = SQLiteRegistryStore(os.path.join(tmp.name, "registry.db"))

    def compile(self, hook):
        reset_context_vars()
        cv_user_context.set(IdentityCtx(id="u", project_id="p"))
        with registry_store_scope(self.store):
            response = query_tv_helper(
                "SELECT a := 1, b := 2;",
                LanguageEnum.DUCKDB,
                SqlEmitter.JINJA,
                reference="default",
                transform_funcs={"query_attributes": hook},
            )
        return query_duckdb_local(response["data"]["default"]["query_sql"])

    def test_the_hook_receives_the_live_query_attributes(self):
        seen = []

        def hook(qa):
            seen.append(qa)
            return qa

        self.assertEqual(self.compile(hook), [{"A": 1, "B": 2}])
        self.assertEqual(len(seen), 1)
        self.assertIsInstance(seen[0], QueryAttributes)
        self.assertEqual(seen[0].select.get_value(), ["A", "B"])

    def test_what_the_hook_returns_is_compiled(self):
        def keep_b(qa):
            qa.select = Expression.IdentifierList(["B"])
            return qa

        self.assertEqual(self.compile(keep_b), [{"B": 2}])

    def test_a_hook_that_returns_something_else_is_refused(self):
        with self.assertRaises(TypeError) as err:
            self.compile(lambda qa: "not query attributes")
        self.assertIn("must return QueryAttributes", str(err.exception))


if __name__ == "__main__":
    unittest.main()
