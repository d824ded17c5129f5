"""The source and binding rewrites change the host's catalogue in place, through the catalogue's
methods and the module functions alike."""

import unittest

from tarnvale._engine.components.translator.rewrites import rewrite_bind_keyset as keysets
from tarnvale._engine.components.translator.rewrites import rewrite_external_table as external
from tarnvale._engine.datamodel.expr_and_features.classes import (
    ArrayExpr,
    Expression,
    LocalFeatures,
    create_feature_or_raise,
)
from tarnvale._engine.datamodel.types.Type import ScalarType
from tarnvale._engine.shared.exceptions import UserException


def _feature(name, function, **params):
    return create_feature_or_raise(name=name, function=function, params=params)


class SourceRewritesTest(unittest.TestCase):
    def test_inline_source_is_rewritten_in_the_hosts_catalogue(self):
        src = _feature(
            "SRC", "EXTERNAL_COLUMNS",
            source_columns=ArrayExpr(value=[Expression.LiteralVarchar("id")]),
            aliases=ArrayExpr(value=[Expression.Empty()]),
            types=ArrayExpr(value=[Expression.LiteralType(ScalarType(name="BIGINT"))]),
            bound_columns=ArrayExpr(value=[Expression.LiteralVarchar("id")]),
            bound_features=ArrayExpr(value=[Expression.LiteralVarchar("7")]),
            source_type=Expression.LiteralVarchar("CSV"),
            source_content=Expression.LiteralVarchar("id\n1"))
        lf = LocalFeatures({"SRC": src})
        lf.rewrite_external_table()
        self.assertIs(lf["SRC"], src)
        self.assertEqual(src.function, "EXTERNAL_SQL")
        self.assertEqual(src.params["on_condition"].get_value_str(), "SELF.id='7'")
        self.assertEqual(external._parse_slt_literal_text("[1, a]"), [1, "a"])

    def test_keyset_records_are_live_and_errors_are_coded(self):
        lf = LocalFeatures({
            "KS": _feature("KS", "KEYSET",
                           query=Expression.LiteralVarchar("SELECT id FROM t"),
                           entity=Expression.Identifier("E")),
            "B": _feature("B", "BIND_KEYSET", keyset_or_source=Expression.Identifier("KS"),
                          features=ArrayExpr(value=[])),
        })
        records = lf.rewrite_bind_keyset()
        self.assertEqual(records[0]["selection_reason"], "PINNED")
        self.assertEqual(lf["B"].function, "BIND_SQL")
        self.assertEqual(lf["B"].computed_properties["keyset_resolution"]["requested_feature"],
                         "KS")
        bad = LocalFeatures({"B": _feature("B", "BIND_KEYSET",
                                           keyset_or_source=Expression.LiteralVarchar("KS"))})
        with self.assertRaises(UserException) as caught:
            keysets.rewrite_bind_keyset(bad)
        self.assertEqual(caught.exception.code, "BIND-KEYSET-REFERENCE-NOT-FEATURE")


if __name__ == "__main__":
    unittest.main()
