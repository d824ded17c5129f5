"""The action utilities as the host calls them: the registry views on the request's DuckDB
connection, SQL on connections of their own, and the merging of global properties."""

import contextvars
import os
import sqlite3
import tempfile
import threading
import unittest

from tarnvale._engine.components.actions.use_global_properties import use_global_properties
from tarnvale._engine.components.actions.utils import (
    get_registry_db_prefix,
    postprocess_query_sql,
    query_dict_with_duckdb,
    query_duckdb,
    query_duckdb_local,
    setup_duckdb_connection,
)
from tarnvale._engine.components.parser.parser_native import parse_actions
from tarnvale._engine.components.parser.antlr.models import ParserOpts
from tarnvale._engine.components.registry.sqlite_registry import SQLiteRegistryStore
from tarnvale._engine.shared import context_vars as cv
from tarnvale._engine.shared.backend_profile import SqlEmitter
from tarnvale._engine.shared.enums import LanguageEnum
from tarnvale._engine.shared.exceptions import ApplicationException


class RegistryViewsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.tmp.name, "registry.db")
        self.store = SQLiteRegistryStore(self.path)

    def tearDown(self):
        self.tmp.cleanup()

    def rows(self, sql):
        return contextvars.copy_context().run(self._rows, sql)

    def _rows(self, sql):
        cv.reset_context_vars()
        with cv.registry_store_scope(self.store):
            con = setup_duckdb_connection()
            self.assertIs(setup_duckdb_connection(), con)
            out = query_duckdb(sql)
        cv.reset_context_vars()
        self.assertTrue(con.closed)
        return out

    def test_views_answer_queries(self):
        self.assertEqual(get_registry_db_prefix(), "registry_db")
        self.assertEqual(self.rows("SELECT count(*) AS n FROM registry_db.FEATURES"), [{"n": 0}])
        columns = [r[1] for r in sqlite3.connect(self.path).execute("PRAGMA table_info(features)")]
        described = self.rows("DESCRIBE registry_db.FEATURES")
        self.assertEqual([r["column_name"] for r in described], columns)
        self.assertEqual(self.rows("SELECT * FROM registry_db.access_users"), [])

    def test_threads_read_the_views_side_by_side(self):
        results, errors = [], []

        def worker():
            try:
                for _ in range(5):
                    results.append(self.rows("SELECT count(*) AS n FROM registry_db.FEATURES"))
            except Exception as exc:  # reported below
                errors.append(exc)

        threads = [threading.Thread(target=worker) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(results, [[{"n": 0}]] * 40)

    def test_no_registry(self):
        def run():
            cv.reset_context_vars()
            with self.assertRaises(ApplicationException) as err:
                setup_duckdb_connection()
            self.assertEqual(err.exception.code, "SQLITE_REGISTRY_NOT_INITIALIZED")

        contextvars.copy_context().run(run)


class HostFilesTest(unittest.TestCase):
    """SQL on the engine's own connections, the request's included, reaches no file of the host."""

    READS = ("SELECT content FROM read_text('/etc/hostname')", "SELECT file FROM glob('/*')")

    def test_no_connection_reads_a_host_file(self):
        with tempfile.TemporaryDirectory() as tmp:
            store = SQLiteRegistryStore(os.path.join(tmp, "registry.db"))
            contextvars.copy_context().run(self._refused_everywhere, store)

    def _refused_everywhere(self, store):
        cv.reset_context_vars()
        with cv.registry_store_scope(store):
            con = setup_duckdb_connection()
            entries = (
                ("query_duckdb", query_duckdb),
                ("query_duckdb_local", query_duckdb_local),
                ("query_dict_with_duckdb", lambda sql: query_dict_with_duckdb([{"A": 1}], sql)),
            )
            for sql in self.READS:
                for name, entry in entries:
                    with self.subTest(entry=name, sql=sql):
                        with self.assertRaises(ApplicationException) as err:
                            entry(sql)
                        self.assertEqual(err.exception.code, "DUCKDB-QUERY-FAILED")
                        self.assertIn("disabled by configuration",
                                      err.exception.extensions["error_details"])
            # Fixed when the database opened: no statement turns it back on.
            with self.assertRaises(RuntimeError):
                con.execute("SET enable_external_access = true")
            self.assertEqual(
                con.query_records("SELECT current_setting('enable_external_access') AS allowed"),
                [{"allowed": False}])
            # What the engine itself reads there is still at hand.
            self.assertEqual(query_duckdb("SELECT count(*) AS n FROM registry_db.FEATURES"),
                             [{"n": 0}])
        cv.reset_context_vars()


class LocalQueriesTest(unittest.TestCase):
    def test_rows_and_errors(self):
        rows = query_dict_with_duckdb([{"NAME": "a", "N": 1}, {"NAME": "b", "N": 2}],
                                      "SELECT NAME FROM data_table WHERE N > 1")
        self.assertEqual(rows, [{"NAME": "b"}])
        self.assertEqual(query_duckdb_local("SELECT 42 AS x"), [{"x": 42}])
        with self.assertRaises(ApplicationException) as err:
            query_duckdb_local("SELEC 1")
        self.assertEqual(err.exception.code, "DUCKDB-QUERY-FAILED")
        self.assertEqual(err.exception.extensions["sql_query"], "SELEC 1")

    def test_postprocess_and_properties(self):
        self.assertEqual(
            postprocess_query_sql(LanguageEnum.DATAFUSION, "SELECT 'A' AS X",
                                  emitter=SqlEmitter.SQLGLOT),
            "select 'A' as x",
        )
        actions = parse_actions("SELECT 1 AS X", ParserOpts()).unwrap()
        self.assertEqual(use_global_properties(actions), {})


if __name__ == "__main__":
    unittest.main()
