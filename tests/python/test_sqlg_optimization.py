"""The syntax-tree optimisation modules at the host boundary."""

import contextvars
import os
import unittest

from tarnvale._engine.components.actions.utils import query_duckdb_local
from tarnvale._engine.components.orchestrator import query_tv_helper
from tarnvale._engine.components.translator.sqlg import expr, nodes
from tarnvale._engine.components.translator.sqlg import optimization as entry
from tarnvale._engine.components.translator.sqlg.optimization import (
    fold_struct_fields,
    fold_structs,
    levels,
    upcase,
)
from tarnvale._engine.shared.backend_profile import SqlEmitter
from tarnvale._engine.shared.context_vars import reset_context_vars
from tarnvale._engine.shared.enums import LanguageEnum
from tarnvale._engine.shared.identity_ctx import IdentityCtx
from tarnvale._engine.shared.user_context_vars import cv_user_context

L = levels.SqlgOptimizationLevel


class OptimizationBoundaryTest(unittest.TestCase):
    def test_levels_and_options(self):
        self.assertEqual(levels.normalize_sqlg_optimization_level(" Flat-Collapsed "),
                         L.FLAT_COLLAPSED)
        self.assertEqual(L.FLAT_COLLAPSED_OPT.value, "flat_collapsed_opt")
        with self.assertRaisesRegex(ValueError, "^Unknown SQLG optimization level 'turbo'; "):
            levels.normalize_sqlg_optimization_level("turbo")
        self.assertEqual(entry.parse_sqlg_optimization_level(["x", "optimize:off"]), L.NONE)
        self.assertEqual(levels.parse_sqlg_optimization_level(None, explicit="flat"), L.FLAT)
        given = ["optimize:none", "b"]
        self.assertIs(levels.inject_optimize_option(given, None), given)
        self.assertEqual(levels.inject_optimize_option(given, L.FLAT), ["b", "optimize:flat"])
        self.assertEqual(given, ["optimize:none", "b"])
        self.assertIsNone(levels.inject_optimize_option(None, None))
        self.assertEqual([s.name for s in levels.pipeline_for_level(L.FLAT_COLLAPSED_PRUNED)],
                         ["upcase_struct_columns", "hoist_ctes", "qualify_columns",
                          "fold_struct_fields", "drop_unused_columns"])
        self.assertEqual([s.name for s in levels.SQLG_OPTIMIZATION_PIPELINES[L.FLAT]],
                         ["hoist_ctes"])

    def test_every_level_rewrites_the_query_and_keeps_its_rows(self):
        # The demo request through the request entry: each level writes its own SQL, DuckDB
        # gives each the rows of the unoptimised query.
        with open(os.path.join(os.environ["TV_SOURCE_DIR"], "examples", "demo.quelm")) as f:
            text = f.read()

        def compile_at(level):
            def run():
                reset_context_vars()
                cv_user_context.set(IdentityCtx(id="u", project_id="p"))
                response = query_tv_helper(text, LanguageEnum.DUCKDB, SqlEmitter.SQLGLOT,
                                           optimize=level.value, reference="default")
                return response["data"]["default"]["query_sql"]

            return contextvars.copy_context().run(run)

        def rows(sql):
            return sorted(query_duckdb_local(sql), key=lambda r: list(map(str, r.values())))

        sqls = {level: compile_at(level) for level in L.__members__.values()}
        self.assertEqual(len(set(sqls.values())), len(sqls))
        self.assertNotIn("__w0", sqls[L.NONE])
        self.assertIn("__w0", sqls[L.FLAT])
        self.assertLess(len(sqls[L.FLAT_COLLAPSED_PRUNED]), len(sqls[L.FLAT_COLLAPSED]))
        expected = rows(sqls[L.NONE])
        self.assertEqual(len(expected), 2)
        for level, sql in sqls.items():
            with self.subTest(level=level.value):
                self.assertEqual(rows(sql), expected)

    def test_passes_take_the_tree_and_named_options(self):
        tree = nodes.sqlg_func("COALESCE", expr.col("x"), expr.col("y"))
        copy = upcase.upcase_struct_columns(tree, dialect="trino")
        self.assertEqual(copy, tree)
        self.assertEqual(fold_structs.fold_structs(tree, max_passes=0), tree)
        with self.assertRaises(TypeError):
            fold_struct_fields.fold_struct_fields(tree, "duckdb")
        step = levels.pipeline_for_level(L.FLAT)[0]
        self.assertEqual(step.fn(tree, "duckdb"), tree)


if __name__ == "__main__":
    unittest.main()
