"""The whole-query syntax-tree builder as the host sees it: one tree from a live layout."""

import unittest

from tarnvale._engine.components.translator.cte_layout import CteLayout
from tarnvale._engine.components.translator.sqlg import create
from tarnvale._engine.components.translator.sqlg.nodes import SqlglotNode
from tarnvale._engine.shared.enums import CteTypeEnum


class SqlgCreateTest(unittest.TestCase):
    def test_layout_assembles_into_one_tree(self):
        layout = CteLayout()
        prefix = layout.claim_cte_prefix("CTE_H_")
        self.assertEqual(prefix, "CTE_H_")
        # A second compilation with the same final nodes gets a prefix of its own.
        self.assertEqual(layout.claim_cte_prefix("CTE_H_"), "CTE_HR2_")
        t0 = layout.placeholder(prefix, 0)
        t1 = layout.placeholder(prefix, 1, "final")
        layout.register_cte(t0, "SELECT 1 AS k", feature_name="K")
        layout.register_cte(t1, "SELECT k FROM " + t0, depends_on=[t0], cte_type=CteTypeEnum.FINAL)
        self.assertIsNone(layout.nodes["step_k"].sql_tree)
        tree = create.assemble_layout_tree(layout, "duckdb")
        self.assertIsInstance(tree, SqlglotNode)
        self.assertEqual(tree.sql("duckdb"), "WITH step_k AS (SELECT 1 AS k) SELECT k FROM step_k")
        self.assertEqual(
            create.placeholder_names(layout),
            {t0: "step_k", "CTE_H_0": "step_k", t1: "final", "CTE_H_1": "final"},
        )

    def test_tokens_resolve_on_the_given_tree(self):
        layout = CteLayout()
        t0 = layout.placeholder("CTE_H_", 0)
        layout.register_cte(t0, "SELECT 1 AS k", feature_name="K")
        tree = create.assemble_layout_tree(layout, "duckdb").copy()
        same = create.resolve_cte_tokens(tree, {"step_k": "renamed"})
        self.assertIs(same, tree)
        self.assertIn("FROM renamed", tree.sql("duckdb"))


if __name__ == "__main__":
    unittest.main()
