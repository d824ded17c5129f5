"""The JDBC listings of SHOW as the host serves them: the engine imports the host's catalogue
helpers when a listing first needs them, passes the caller's project and the IN search, and answers
the helper's rows as literal rows; what a helper raises reaches the host unchanged."""

import os
import sys
import tempfile
import types
import unittest

from tarnvale._engine.components.actions.utils import query_duckdb_local
from tarnvale._engine.components.orchestrator import query_tv_helper
from tarnvale._engine.components.registry.sqlite_registry import SQLiteRegistryStore
from tarnvale._engine.shared.backend_profile import SqlEmitter
from tarnvale._engine.shared.context_vars import registry_store_scope, reset_context_vars
from tarnvale._engine.shared.enums import LanguageEnum
from tarnvale._engine.shared.identity_ctx import IdentityCtx
from tarnvale._engine.shared.user_context_vars import cv_user_context

PACKAGE = "tarnvale._engine.components.jdbc"


class JdbcCatalogueTest(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.store = SQLiteRegistryStore(os.path.join(tmp.name, "registry.db"))
        self.asked = []
        helpers = types.ModuleType(PACKAGE + ".convert")

        def get_schemas(language, project):
            self.asked.append(("schemas", language, project))
            return None, [["a__b", "tv"]]

        def get_tables_by_schema(language, project, schema):
            self.asked.append(("tables", project, schema))
            if schema == "BAD":
                raise ValueError("no such schema")
            if schema == "ODD":
                return [["tv", "x", "y", "TABLE"]]
            return None, [("tv", "a__b", "it's a -- \\ table", "TABLE")]

        def get_columns_by_table(language, project, schema, table):
            self.asked.append(("columns", project, schema, table))
            return None, None

        helpers.get_schemas = get_schemas
        helpers.get_tables_by_schema = get_tables_by_schema
        helpers.get_columns_by_table = get_columns_by_table
        package = types.ModuleType(PACKAGE)
        package.convert = helpers
        for name, module in ((PACKAGE, package), (PACKAGE + ".convert", helpers)):
            self.addCleanup(sys.modules.pop, name, None)
            sys.modules[name] = module

    def run_query(self, text):
        reset_context_vars()
        cv_user_context.set(IdentityCtx(id="u", project_id="p"))
        with registry_store_scope(self.store):
            response = query_tv_helper(
                text, LanguageEnum.DUCKDB, SqlEmitter.JINJA, reference="default"
            )
        return response["data"]["default"]

    def test_listings_read_the_host_helpers(self):
        answer = self.run_query("SHOW JDBC/TABLES IN a__b;")
        self.assertEqual(self.asked, [("tables", "p", "A.B")])
        self.assertEqual(
            query_duckdb_local(answer["query_sql"]),
            [{"TABLE_CAT": "tv", "TABLE_SCHEM": "a__b",
              "TABLE_NAME": "it's a -- \\ table", "TABLE_TYPE": "TABLE"}],
        )
        self.assertEqual([name for name, _ in answer["query_outputs"]],
                         ["TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE"])
        answer = self.run_query("SHOW JDBC/SCHEMAS;")
        self.assertEqual(self.asked[-1], ("schemas", LanguageEnum.DUCKDB, "p"))
        self.assertEqual(query_duckdb_local(answer["query_sql"]),
                         [{"TABLE_SCHEM": "a__b", "TABLE_CATALOG": "tv"}])

    def test_what_the_helpers_answer_wrongly_is_refused(self):
        with self.assertRaises(ValueError) as err:
            self.run_query("SHOW JDBC/TABLES IN bad;")
        self.assertIn("no such schema", str(err.exception))
        with self.assertRaises(TypeError):
            self.run_query("SHOW JDBC/TABLES IN odd;")
        with self.assertRaises(Exception) as err:
            self.run_query("SHOW JDBC/COLUMNS IN a__b.t;")
        self.assertEqual(getattr(err.exception, "code", None), "JDBC-SHOW-RESULT-UNAVAILABLE")
        self.assertEqual(self.asked[-1], ("columns", "p", "A.B", "T"))


if __name__ == "__main__":
    unittest.main()
