"""The CTE layout as the host holds it: live nodes and tables, character positions, warnings."""

import unittest

from tarnvale._engine.components.translator import cte_layout
from tarnvale._engine.components.translator.cte_layout import CTENode, CteLayout
from tarnvale._engine.shared import logging as engine_logging
from tarnvale._engine.shared.enums import CteTypeEnum
from tarnvale._engine.shared.exceptions import UserException


class CteLayoutTest(unittest.TestCase):
    def test_nodes_and_tables_are_the_layouts_own(self):
        layout = CteLayout()
        nodes = layout.nodes
        t0 = layout.placeholder("CTE_H_", 0)
        t1 = layout.placeholder(cte_prefix="CTE_H_", layer=1, sub_name="base")
        self.assertEqual(t1, "__CTEPH_H_1_base__")
        name = layout.register_cte(t0, "SELECT 1 AS k", feature_name="K", cte_type=CteTypeEnum.SOURCE)
        self.assertEqual(name, "source_k")
        self.assertIn("source_k", nodes)
        self.assertIn("source_k", layout)
        self.assertNotIn(t0, layout)
        self.assertEqual(len(layout), 1)
        node = layout.nodes["source_k"]
        self.assertIs(node, layout.nodes["source_k"])
        self.assertIs(node.cte_type, CteTypeEnum.SOURCE)
        self.assertEqual(layout._insertion_order, ["source_k"])
        self.assertEqual(dict(layout._placeholder_to_name), {t0: "source_k", "CTE_H_0": "source_k"})
        self.assertEqual(layout._placeholders_emitted, frozenset({t0, t1}))

        # The host's changes reach the engine: an alias, a dependency, the absorbed flag.
        layout._placeholder_to_name["@K@"] = "source_k"
        final = layout.register_cte(t1, "SELECT k FROM @K@", cte_type=CteTypeEnum.FINAL)
        layout.nodes[final].depends_on.append("source_k")
        self.assertEqual(
            layout.assemble_flat(), "WITH\nsource_k AS (\nSELECT 1 AS k\n)\nSELECT k FROM source_k\n"
        )
        self.assertEqual(layout.explain().splitlines()[2], "  final (FINAL) <- source_k")
        node.absorbed = True
        self.assertEqual(layout.assemble_flat(), "SELECT k FROM source_k\n")
        self.assertEqual(
            [n.name for n in layout.topological_sort_depth_first()], ["final"]
        )

    def test_node_record(self):
        a = CTENode("a", "SELECT 1")
        b = CTENode(name="a", sql_body="SELECT 1")
        self.assertEqual(a, b)
        self.assertIsNot(a.depends_on, b.depends_on)
        self.assertEqual(
            repr(a),
            "CTENode(name='a', sql_body='SELECT 1', depends_on=[], "
            "cte_type=<CteTypeEnum.STANDARD: 'STANDARD'>, grain=None, depth=0, query_path='', "
            "feature_name=None, is_recursive=False, absorbed=False)",
        )
        layout = CteLayout()
        self.assertEqual(layout.register(a), "a")
        self.assertEqual(layout.register(b), "a_2")
        self.assertEqual(b.name, "a_2")
        self.assertIs(layout.get_nodes_by_query_path("")[1], b)
        self.assertEqual(layout.get_terminal_cte(), "a_2")
        self.assertIsNone(CteLayout().get_terminal_cte())
        with self.assertRaises(TypeError):
            hash(a)
        # Layouts and nodes cross into engine values and back as themselves.
        holder = CteLayout()
        holder._name_counters["layout"] = layout
        holder._name_counters["node"] = a
        self.assertIs(holder._name_counters["layout"], layout)
        self.assertIs(holder._name_counters["node"], a)

    def test_module_functions(self):
        self.assertEqual(cte_layout.type_prefix_map[CteTypeEnum.STANDARD], "step")
        self.assertEqual(len(cte_layout.type_prefix_map), len(CteTypeEnum))
        self.assertEqual(
            cte_layout.compute_semantic_cte_name(CteTypeEnum.RELATED_AGGREGATION, "Sales.Total", 3),
            "related_agg_sales_total",
        )
        self.assertEqual(cte_layout.compute_semantic_cte_name("not a kind", layer=2), "cte_2")
        self.assertEqual(cte_layout._sanitize_cte_name("Été-1"), "été_1")
        self.assertEqual(cte_layout._placeholder_to_legacy_cte_name("__CTEPH_AB_12_x__"), "CTE_AB_12")
        self.assertIsNone(cte_layout._placeholder_to_legacy_cte_name("__CTEPH_A_B_1__"))
        self.assertEqual(cte_layout.extract_cte_body("x AS (SELECT 'é)' ,)"), "SELECT 'é)'")
        self.assertEqual(cte_layout.extract_cte_body("a AS (1), b AS (2)", target_name="B"), "2")
        # Positions count characters.
        text = "éé(a('é)')b)"
        self.assertEqual(cte_layout._find_matching_sql_paren(text, 2), len(text) - 1)
        self.assertEqual(cte_layout._find_matching_sql_paren(text, 0), -1)
        self.assertEqual(cte_layout._find_matching_sql_paren(text, 99), -1)

    def test_warnings_reach_the_host_log_and_unresolved_placeholders_are_refused(self):
        records = []
        engine_logging.set_log_handler(lambda *record: records.append(record))
        try:
            layout = CteLayout()
            layout.register_cte("__CTEPH_L_1__", "SELECT 1", cte_type=CteTypeEnum.FINAL)
            layout.register_cte("__CTEPH_L_2__", "SELECT 2", cte_type=CteTypeEnum.FINAL)
            self.assertEqual(layout.assemble_flat(), "SELECT 1\n")
        finally:
            engine_logging.set_log_handler(None)
        text = repr(records)
        self.assertIn("tarnvale._engine.components.translator.cte_layout", text)
        self.assertIn("Expected at most 1 FINAL node in the plan, got 2", text)
        layout = CteLayout()
        lost = layout.placeholder("CTE_L_", 0)
        layout.register_cte("__CTEPH_L_1__", "SELECT 1 FROM " + lost, cte_type=CteTypeEnum.FINAL)
        with self.assertRaises(UserException) as err:
            layout.assemble_flat()
        self.assertEqual(err.exception.code, "CTE-PLACEHOLDER-UNRESOLVED")
        self.assertIn("{'__CTEPH_L_0__'}", str(err.exception))

if __name__ == "__main__":
    unittest.main()
