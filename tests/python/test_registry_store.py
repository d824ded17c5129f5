"""The registry store as the host constructs it."""

import os
import pathlib
import sqlite3
import tempfile
import unittest

from tarnvale._engine.components.registry.sqlite_registry import SQLiteRegistryStore
from tarnvale._engine.shared import context_vars as cv
from tarnvale._engine.shared.exceptions import ApplicationException


class SQLiteRegistryStoreTest(unittest.TestCase):
    def test_file_tables_and_wal_mode(self):
        with tempfile.TemporaryDirectory() as tmp:
            store = SQLiteRegistryStore(db_path=pathlib.Path(tmp) / "a" / "b" / "registry.db")
            self.assertIsInstance(store.db_path, str)
            self.assertTrue(os.path.isabs(store.db_path))
            self.assertFalse(store.is_feature("ns.a.x"))
            with sqlite3.connect(store.db_path) as conn:
                tables = {r[0] for r in conn.execute("SELECT name FROM sqlite_master")}
                mode = conn.execute("PRAGMA journal_mode").fetchone()[0]
            self.assertTrue({"features", "features_computed"} <= tables)
            self.assertEqual(mode, "wal")
            store.close()
            store.close()

    def test_default_path_and_refused_values(self):
        with tempfile.TemporaryDirectory() as tmp:
            old = os.environ.get("HOME")
            os.environ["HOME"] = tmp
            try:
                store = SQLiteRegistryStore()
            finally:
                if old is None:
                    del os.environ["HOME"]
                else:
                    os.environ["HOME"] = old
            self.assertEqual(
                store.db_path,
                str(pathlib.Path(tmp).resolve() / ".tarnvale" / "registry.db"),
            )
            store.close()
        with self.assertRaises(TypeError):
            SQLiteRegistryStore(db_path=None)
        # A NUL would end the path early and open the file its head names.
        with tempfile.TemporaryDirectory() as tmp:
            for path in (os.path.join(tmp, "reg\0.db"), os.fsencode(os.path.join(tmp, "r\0"))):
                with self.subTest(path=path), self.assertRaisesRegex(ValueError, "null byte"):
                    SQLiteRegistryStore(db_path=path)
            self.assertEqual(os.listdir(tmp), [])
            # A file or directory SQLite cannot open is the engine's coded error.
            garbage = os.path.join(tmp, "garbage.db")
            with open(garbage, "wb") as f:
                f.write(b"no database" * 500)
            for path, message in ((garbage, "file is not a database"), (tmp, "unable to open")):
                with self.subTest(path=path), self.assertRaises(ApplicationException) as err:
                    SQLiteRegistryStore(db_path=path)
                self.assertEqual(err.exception.code, "DATABASE-ERROR")
                self.assertIn(message, err.exception.message)

    def test_installed_for_a_request(self):
        with tempfile.TemporaryDirectory() as tmp:
            store = SQLiteRegistryStore(os.path.join(tmp, "r.db"))
            self.assertIsNone(SQLiteRegistryStore._in_scope())
            with cv.registry_store_scope(store):
                self.assertIs(cv.get_registry_store(), store)
                # The engine reaches the store the host installed.
                self.assertIs(SQLiteRegistryStore._in_scope(), store)
            self.assertIsNone(cv.get_registry_store())
            store.close()


if __name__ == "__main__":
    unittest.main()
