"""The syntax-tree optimisation modules at the host boundary."""

import unittest

from tarnvale._engine.components.translator.sqlg import expr, nodes
from tarnvale._engine.components.translator.sqlg import optimization as entry
from tarnvale._engine.components.translator.sqlg.optimization import (
    fold_struct_fields,
    fold_structs,
    levels,
    upcase,
)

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

    def test_passes_take_the_tree_and_named_options(self):
        tree = nodes.sqlg_func("COALESCE", expr.col("x"), expr.col("y"))
        for level in (L.NONE, L.FLAT, L.FLAT_COLLAPSED, L.FLAT_COLLAPSED_PRUNED,
                      L.FLAT_COLLAPSED_OPT):
            out = entry.run_sqlg_optimization(tree, level=level, dialect="duckdb",
                                              apply_required_steps=True)
            self.assertEqual(out, tree)
        copy = upcase.upcase_struct_columns(tree, dialect="trino")
        self.assertEqual(copy, tree)
        self.assertEqual(fold_structs.fold_structs(tree, max_passes=0), tree)
        with self.assertRaises(TypeError):
            fold_struct_fields.fold_struct_fields(tree, "duckdb")
        step = levels.pipeline_for_level(L.FLAT)[0]
        self.assertEqual(step.fn(tree, "duckdb"), tree)


if __name__ == "__main__":
    unittest.main()
