"""The request entry as the host calls it: argument checks, errors as the engine raises them, and
requests from threads and asyncio tasks that keep their contexts apart."""

import asyncio
import contextvars
import os
import subprocess
import sys
import tempfile
import textwrap
import threading
import unittest

from tarnvale._engine.components.orchestrator import (
    get_details_from_response,
    query_tv_helper,
    safe_query_tv_helper,
)
from tarnvale._engine.components.actions.utils import (
    query_duckdb_local,
    setup_duckdb_connection_local,
)
from tarnvale._engine.components.registry.sqlite_registry import SQLiteRegistryStore
from tarnvale._engine.datamodel.misc.models import Location
from tarnvale._engine.shared.backend_profile import SqlEmitter
from tarnvale._engine.shared.context_vars import (
    get_output_data_stack,
    registry_store_scope,
    reset_context_vars,
)
from tarnvale._engine.shared.debug import get_output_data
from tarnvale._engine.shared.enums import LanguageEnum
from tarnvale._engine.shared.exceptions import ApplicationException, UserException
from tarnvale._engine.shared.identity_ctx import IdentityCtx
from tarnvale._engine.shared.user_context_vars import cv_user_context

BROKEN = "SELECT FROM ((("  # fails in the parse, after the reference is pushed


class RequestEntryTest(unittest.TestCase):
    def test_argument_checks(self):
        ctx = contextvars.copy_context()

        def run():
            reset_context_vars()
            with self.assertRaises(ApplicationException) as err:
                query_tv_helper("SELECT 1 AS X", LanguageEnum.DUCKDB, SqlEmitter.JINJA)
            self.assertEqual(err.exception.code, "REFERENCE-REQUIRED")
            self.assertFalse(get_output_data_stack())
            with self.assertRaises(TypeError):
                query_tv_helper("SELECT 1", "duckdb", SqlEmitter.JINJA, reference="R")
            with self.assertRaises(TypeError):
                query_tv_helper(1, LanguageEnum.DUCKDB, SqlEmitter.JINJA, reference="R")
            with self.assertRaises(TypeError):
                query_tv_helper("SELECT 1", LanguageEnum.DUCKDB, SqlEmitter.JINJA, bogus=1)
            # A lone surrogate is no character of any text the engine reads.
            for kwargs in ({"query": "SELECT x := '\ud800'"}, {"reference": "r\udfff"},
                           {"options": ["\ud800"]}):
                args = {"query": "SELECT x := 1", "reference": "R", **kwargs}
                with self.subTest(**kwargs), self.assertRaisesRegex(
                        ValueError, "must be a text of Unicode characters: .*surrogates"):
                    query_tv_helper(language=LanguageEnum.DUCKDB, emitter=SqlEmitter.JINJA, **args)

        ctx.run(run)

    def test_failures_keep_their_code_and_the_nested_entry_wraps_them(self):
        def run():
            reset_context_vars()
            with self.assertRaises(UserException) as err:
                query_tv_helper(BROKEN, LanguageEnum.DUCKDB, SqlEmitter.JINJA, "debug", None,
                                "default", "R")
            self.assertEqual(err.exception.code, "SYNTAX-ERROR")
            # Where the text went wrong, as the places a host reads: line, then column.
            self.assertEqual(err.exception.location, [Location(line=1, column=12)])
            self.assertEqual((err.exception.location[0].line, err.exception.location[0].column),
                             (1, 12))
            self.assertEqual(list(get_output_data_stack()), ["R"])
            self.assertIn("exception_traceback", get_output_data()["R"])
            with self.assertRaises(UserException) as err:
                safe_query_tv_helper(query=BROKEN, language=LanguageEnum.DUCKDB,
                                     emitter=SqlEmitter.JINJA, reference="inner")
            self.assertEqual(err.exception.code, "INTERNAL-NESTED-QUERY-FAILED")
            self.assertEqual(err.exception.extensions["cause_code"], "SYNTAX-ERROR")
            self.assertEqual(err.exception.extensions["nested_reference"], "inner")

        contextvars.copy_context().run(run)

    def test_nested_entry_reads_the_run_arguments_before_checking_them(self):
        def run():
            reset_context_vars()
            with self.assertRaises(ApplicationException) as err:
                safe_query_tv_helper(language=LanguageEnum.DUCKDB, emitter=SqlEmitter.JINJA)
            self.assertEqual(err.exception.code, "INTERNAL-NESTED-QUERY-FAILED")
            self.assertEqual(err.exception.extensions["nested_query"], "<unknown>")
            self.assertIsNone(err.exception.extensions["nested_reference"])
            # All nine by position: the options are the fifth, the reference the seventh.
            with self.assertRaises(UserException) as err:
                safe_query_tv_helper(BROKEN, LanguageEnum.DUCKDB, SqlEmitter.JINJA, "off",
                                     ["transform_u"], "default", "pos_ref", None, None)
            self.assertEqual(err.exception.code, "INTERNAL-NESTED-QUERY-FAILED")
            self.assertEqual(err.exception.extensions["nested_reference"], "pos_ref")
            # A text no UTF-8 holds is the wrapped call's error too, whichever argument holds it.
            for kwargs in ({"query": "SELECT x := '\ud800'"}, {"reference": "r\udfff"},
                           {"options": ["\ud800"]}):
                args = {"query": "SELECT x := 1", "reference": "R", **kwargs}
                with self.subTest(**kwargs), self.assertRaises(ApplicationException) as err:
                    safe_query_tv_helper(args.pop("query"), LanguageEnum.DUCKDB,
                                         SqlEmitter.JINJA, **args)
                self.assertEqual(err.exception.code, "INTERNAL-NESTED-QUERY-FAILED")
                self.assertIn("surrogates not allowed", err.exception.message)

        contextvars.copy_context().run(run)

    def test_any_reference_answers_and_stays_inside_its_comments(self):
        # The reference is written into the comments around the SQL: run on a connection holding a
        # table, the SQL is the one query and the table is still there.
        def run(reference, emitter):
            reset_context_vars()
            cv_user_context.set(IdentityCtx(id="u", project_id="p"))
            response = query_tv_helper("WITH x := 41 SELECT y := x + 1", LanguageEnum.DUCKDB,
                                       emitter, reference=reference)
            return response["data"]["default"]["query_sql"]

        # The empty reference and a dotted one name the request's catalogue as any other does.
        for reference in ("x */ ; DROP TABLE sentinel; /*", "/* x", "*/", "", "a.b"):
            for emitter in (SqlEmitter.JINJA, SqlEmitter.SQLGLOT):
                with self.subTest(reference=reference, emitter=emitter):
                    sql = contextvars.copy_context().run(run, reference, emitter)
                    con = setup_duckdb_connection_local()
                    self.addCleanup(con.close)
                    con.execute("CREATE TABLE sentinel AS SELECT 1 AS k")
                    self.assertEqual(con.query_records(sql), [{"Y": 42}])
                    self.assertEqual(con.query_records("SELECT count(*) AS n FROM sentinel"),
                                     [{"n": 1}])

    def test_details_of_a_response(self):
        inner = {"query_sql": "SELECT 1"}
        details = get_details_from_response({"data": {"a": inner}, "reference": "a"})
        self.assertEqual(details["query_sql"], "SELECT 1")
        with self.assertRaises(ApplicationException) as err:
            get_details_from_response({"reference": "a"})
        self.assertEqual(err.exception.code, "DATA-NOT-FOUND")
        with self.assertRaises(TypeError):
            get_details_from_response([])

    def test_details_of_the_response_the_entry_returned(self):
        def run():
            reset_context_vars()
            cv_user_context.set(IdentityCtx(id="u", project_id="p"))
            response = query_tv_helper("SELECT x := 1 + 1", LanguageEnum.DUCKDB,
                                       SqlEmitter.JINJA, reference="default")
            for reference in ("default", None):
                with self.subTest(reference=reference):
                    details = get_details_from_response(response, reference)
                    self.assertEqual(query_duckdb_local(details["query_sql"]), [{"X": 2}])
            # The outputs themselves, not a copy.
            get_details_from_response(response, "default")["seen"] = True
            self.assertTrue(response["data"]["default"]["seen"])

        contextvars.copy_context().run(run)


def one_request(ref):
    """Runs a failing debug request in the current context; returns what that context sees."""
    reset_context_vars()
    try:
        query_tv_helper(BROKEN, LanguageEnum.DUCKDB, SqlEmitter.JINJA, debug="debug",
                        reference=ref)
    except UserException as err:
        code = err.code
    data = get_output_data()
    namespaces = sorted(k for k in data.keys() if k not in ("metadata", "warnings"))
    return code, list(get_output_data_stack()), namespaces


def one_format(ref, n):
    """A FORMAT request compiled end to end in the current context: its answer's text."""
    reset_context_vars()
    cv_user_context.set(IdentityCtx(id="u", project_id="p"))
    response = query_tv_helper(f"FORMAT SELECT {n} AS V{n}", LanguageEnum.DUCKDB,
                               SqlEmitter.JINJA, reference=ref)
    rows = query_duckdb_local(response["data"]["default"]["query_sql"])
    return response["reference"], rows[0]["OUTPUT"]


def one_select(store, ref, n):
    """A SELECT compiled end to end in the current context and run on DuckDB: its one value."""
    reset_context_vars()
    cv_user_context.set(IdentityCtx(id="u", project_id="p"))
    with registry_store_scope(store):
        response = query_tv_helper(f"SELECT {n} AS V", LanguageEnum.DUCKDB, SqlEmitter.JINJA,
                                   reference=ref)
    rows = query_duckdb_local(response["data"]["default"]["query_sql"])
    return response["reference"], rows


class ConcurrentRequestsTest(unittest.TestCase):
    def test_threads_compile_selects_side_by_side(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        store = SQLiteRegistryStore(os.path.join(tmp.name, "registry.db"))
        results, errors = {}, []

        def worker(t):
            try:
                for i in range(3):
                    n = t * 100 + i
                    results[n] = contextvars.copy_context().run(one_select, store, f"S{n}", n)
            except Exception as exc:  # reported below
                errors.append(exc)

        threads = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        self.assertEqual(errors, [])
        self.assertEqual(results, {n: (f"S{n}", [{"V": n}]) for n in results})
        self.assertEqual(len(results), 24)

    def test_threads_compile_side_by_side(self):
        results, errors = {}, []

        def worker(t):
            try:
                for i in range(5):
                    n = t * 100 + i
                    results[n] = contextvars.copy_context().run(one_format, f"T{n}", n)
            except Exception as exc:  # reported below
                errors.append(exc)

        threads = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        self.assertEqual(errors, [])
        self.assertEqual(len(results), 40)
        for n, (reference, text) in results.items():
            self.assertEqual(reference, f"T{n}")
            self.assertIn(f"v{n} := {n}", text.lower())

    def test_eight_threads_keep_their_contexts_apart(self):
        results, errors = {}, []

        def worker(t):
            try:
                for i in range(10):
                    ref = f"T{t}_{i}"
                    results[ref] = contextvars.copy_context().run(one_request, ref)
            except Exception as exc:  # reported below
                errors.append(exc)

        threads = [threading.Thread(target=worker, args=(t,)) for t in range(8)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        self.assertEqual(errors, [])
        self.assertEqual(len(results), 80)
        for ref, (code, stack, namespaces) in results.items():
            self.assertEqual((code, stack, namespaces), ("SYNTAX-ERROR", [ref], [ref]))

    def test_asyncio_tasks_keep_their_contexts_apart(self):
        async def task(ref, started, go):
            reset_context_vars()
            started.set()
            await go.wait()
            # The other task ran its request meanwhile; this one's context is untouched.
            before = get_output_data_stack()
            seen = one_request(ref)
            formatted = one_format(ref, len(ref))
            return before, seen, formatted

        async def main():
            s1, s2, go = asyncio.Event(), asyncio.Event(), asyncio.Event()
            t1 = asyncio.create_task(task("one", s1, go))
            t2 = asyncio.create_task(task("two", s2, go))
            await s1.wait()
            await s2.wait()
            go.set()
            return await t1, await t2

        (b1, r1, f1), (b2, r2, f2) = asyncio.run(main())
        self.assertEqual(r1, ("SYNTAX-ERROR", ["one"], ["one"]))
        self.assertEqual(r2, ("SYNTAX-ERROR", ["two"], ["two"]))
        self.assertEqual((list(b1), list(b2)), ([], []))
        self.assertEqual(f1[0], "one")
        self.assertEqual(f2[0], "two")


# The first request of a process compiles SCD_AT_TIME for BigQuery through the templates: its
# template refuses with the function's code, through a template function the activity functions
# define, which no other request of the process has made ready.
FIRST_REFUSAL = textwrap.dedent(
    """
    from tarnvale._engine.components.orchestrator import query_tv_helper
    from tarnvale._engine.shared.backend_profile import SqlEmitter
    from tarnvale._engine.shared.context_vars import reset_context_vars
    from tarnvale._engine.shared.enums import LanguageEnum
    from tarnvale._engine.shared.exceptions import UserException
    from tarnvale._engine.shared.identity_ctx import IdentityCtx
    from tarnvale._engine.shared.user_context_vars import cv_user_context

    reset_context_vars()
    cv_user_context.set(IdentityCtx(id="u", project_id="p"))
    try:
        query_tv_helper(
            "SELECT x := SCD_AT_TIME(ARRAY[ROW(TIMESTAMP '2022-01-01 00:00:00' AS time_update, "
            "'A' AS value)], TIMESTAMP '2022-03-01 00:00:00')[value];",
            LanguageEnum.BIGQUERY, SqlEmitter.JINJA, reference="default")
        print("compiled")
    except UserException as exc:
        print("code:", exc.code)
    """
)


class FirstRequestOfAProcessTest(unittest.TestCase):
    def test_a_template_refusal_is_coded_in_a_fresh_process(self):
        done = subprocess.run([sys.executable, "-c", FIRST_REFUSAL], env=dict(os.environ),
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr[-2000:])
        self.assertEqual(done.stdout.strip(), "code: SCD-AT-TIME-NOT-SUPPORTED-DIALECT",
                         done.stderr[-2000:])


if __name__ == "__main__":
    unittest.main()
