"""The constant evaluation helpers as the host calls them: the formula memo hands out one shared
record, host values render as Quelm literals, catalogues merge into a new one."""

import datetime
import decimal
import unittest

from tarnvale._engine.components.translator.rewrites import rewrite_eval_const as ec
from tarnvale._engine.components.translator.rewrites import rewrite_external_ml, utils
from tarnvale._engine.datamodel.expr_and_features.classes import (
    LocalFeatures,
    create_feature_or_raise,
)


class FormulaAnalysisTest(unittest.TestCase):
    def test_one_shared_immutable_record_per_text(self):
        first = ec._analyze_formula("A < B <= C")
        self.assertIs(ec._analyze_formula("A < B <= C"), first)
        self.assertEqual(first.identifiers, frozenset({"A", "B", "C"}))
        self.assertEqual(first.comparisons, (("A", "<", "B"), ("B", "<=", "C")))
        with self.assertRaises(AttributeError):
            first.has_aggregate = True
        self.assertIsNone(ec._analyze_formula("(1 +"))
        self.assertFalse(ec._formula_is_resolvable("A + 1", {"B"}))
        self.assertTrue(ec._formula_is_resolvable("A + 1", {"A"}))


class ConstValueTest(unittest.TestCase):
    def test_host_values(self):
        cases = [
            (None, "NULL"),
            (True, "TRUE"),
            (decimal.Decimal("1.50"), "1.50"),
            (0.1, "0.1"),
            ("it's", "'it''s'"),
            (datetime.datetime(2024, 1, 2, 0, 0, 0, 120), "TIMESTAMP '2024-01-02 00:00:00.000120'"),
            (datetime.date(2024, 1, 2), "DATE '2024-01-02'"),
            ([1, None, "a"], "ARRAY[1, NULL, 'a']"),
        ]
        for value, expected in cases:
            with self.subTest(value=value):
                self.assertEqual(ec.format_const_value_for_quelm(value), expected)


class MergeTest(unittest.TestCase):
    def test_overlay_and_removal(self):
        base = LocalFeatures(
            {
                "A": create_feature_or_raise(name="A", function="INPUT", params={}),
                "B": create_feature_or_raise(name="B", function="INPUT", params={}),
            }
        )
        overlay = LocalFeatures({"B": create_feature_or_raise(name="B", function="VALUE", params={})})
        merged = utils.merge_feature_rewrites(base, overlay)
        self.assertIsInstance(merged, LocalFeatures)
        self.assertEqual([(n, f.function) for n, f in merged.iter_all()], [("A", "INPUT"), ("B", "VALUE")])
        self.assertEqual(base.get("B").function, "INPUT")
        self.assertIsNone(rewrite_external_ml.rewrite_external_ml(base))


if __name__ == "__main__":
    unittest.main()
