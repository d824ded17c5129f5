"""The data model as the host sees it: types, expressions, features and the catalogue."""

import copy
import unittest

from tarnvale._engine.datamodel.expr_and_features.classes import (
    Expression,
    Feature,
    LocalFeatures,
    create_feature_or_raise,
)
from tarnvale._engine.datamodel.types.Type import (
    ArrayType,
    RowField,
    RowType,
    ScalarType,
    Type,
    UnknownType,
    deserialize_type,
)
from tarnvale._engine.datamodel.misc.models import Location, feature_name_to_location
from tarnvale._engine.datamodel.misc.QueryAttributes import QueryAttributes
from tarnvale._engine.shared.enums import DataTypeEnum, LanguageEnum
from tarnvale._engine.shared.exceptions import UserException


class TypesTest(unittest.TestCase):
    def test_quelm_text_round_trip_and_value_equality(self):
        cases = [
            ScalarType(name="DECIMAL", width=10, scale=2),
            ArrayType(element_type=ScalarType(name="BIGINT", entity="customer")),
            RowType(fields=[RowField(name="A", field_type=ScalarType(name="INT"))]),
            ScalarType(name="TIMESTAMP", precision=6, with_time_zone=True),
        ]
        for t in cases:
            with self.subTest(t=repr(t)):
                text = t.serialize(LanguageEnum.QUELM)
                back = deserialize_type(text)
                self.assertEqual(back, t)
                self.assertIsInstance(back, type(t))
        self.assertEqual(cases[0].serialize(language=LanguageEnum.QUELM), "DECIMAL(10,2)")
        self.assertEqual(cases[2].serialize(LanguageEnum.DUCKDB), 'ROW("a" INTEGER)')
        self.assertIs(cases[1].is_array(), True)
        self.assertIsInstance(cases[1].get_array_inner_type(), Type)

    def test_copies(self):
        t = ArrayType(element_type=ScalarType(name="BIGINT"))
        d = copy.deepcopy(t)
        self.assertEqual(d, t)
        self.assertIsNot(d.element_type, t.element_type)
        m = t.model_copy(update={"entity": "customer"})
        self.assertEqual(m.entity, "customer")
        self.assertIsNone(t.entity)


class CatalogueTest(unittest.TestCase):
    def test_lookups_return_the_stored_feature_and_clone_is_deep(self):
        f = create_feature_or_raise(name="F", function="ADD", params={"x": Expression.Identifier("A")})
        lf = LocalFeatures({"F": f})
        self.assertIs(lf["F"], lf.get("F"))
        self.assertIsInstance(lf["F"].feature_type, UnknownType)
        lf["F"].function = "SUB"
        self.assertEqual(f.function, "SUB")
        c = lf.clone()
        c["F"].function = "MUL"
        self.assertEqual(lf["F"].function, "SUB")
        self.assertEqual(list(lf), ["F"])
        self.assertIn("F", lf)
        self.assertNotIn(None, lf)

    def test_params_change_in_place(self):
        f = create_feature_or_raise(name="F", function="ADD", params={"x": Expression.Identifier("A")})
        lf = LocalFeatures({"F": f})
        lf["F"].params["y"] = Expression.Literal(value=1, type_=DataTypeEnum.BIGINT)
        self.assertEqual(list(f.params), ["x", "y"])
        self.assertEqual(f.params["y"].get_value(), 1)
        with self.assertRaises(KeyError):
            f.params["missing"]
        self.assertIsNone(f.params.get("missing"))
        f.params = {"z": Expression.Empty()}
        self.assertEqual(list(lf["F"].params), ["z"])

    def test_compilation_target(self):
        from tarnvale._engine.shared.backend_profile import SqlEmitter

        lf = LocalFeatures()
        self.assertIsNone(lf.get_language())
        lf.set_compilation_target(LanguageEnum.TRINO, SqlEmitter.JINJA)
        self.assertIs(lf.get_language(), LanguageEnum.TRINO)
        self.assertIs(lf.get_emitter(), SqlEmitter.JINJA)
        self.assertIs(lf.is_sqlglot_emitter(), False)

    def test_union_and_dict_form(self):
        a = LocalFeatures({"A": Feature(name="A", function="INPUT")})
        b = LocalFeatures({"B": Feature(name="B", function="INPUT"), "A": Feature(name="A", function="VALUE")})
        u = a | b
        self.assertEqual(u.keys(), ["A", "B"])
        self.assertEqual(u["A"].function, "VALUE")
        d = create_feature_or_raise(name="F", function="ADD", params={"x": Expression.Literal(3, DataTypeEnum.BIGINT)}).to_dict()
        self.assertEqual(list(d["params"]["x"].keys()), ["kind", "type", "value"])
        self.assertEqual(Feature.model_fields[:2], ["id", "name"])

    def test_invalid_definitions_are_user_errors(self):
        with self.assertRaises(UserException) as caught:
            create_feature_or_raise(name=3)
        self.assertEqual(caught.exception.code, "INVALID-FEATURE-DEFINITION")


class MiscTest(unittest.TestCase):
    def test_query_attributes_and_locations(self):
        q = QueryAttributes(select=Expression.IdentifierList(["A", "B"]))
        self.assertTrue(q.where.is_empty())
        self.assertEqual(q.select.get_inner_values(), ["A", "B"])
        q.limit = Expression.LiteralBigint(5)
        self.assertEqual(q.limit.get_value(), 5)
        self.assertEqual(q.closure_final_nodes(), ["A", "B"])
        f = create_feature_or_raise(name="F", function="INPUT", meta={"position_info": (2, 4, 2, 9)})
        lf = LocalFeatures({"F": f})
        self.assertEqual(feature_name_to_location("F", lf), [Location(line=2, column=4)])
        self.assertEqual(feature_name_to_location("G", lf), [])


if __name__ == "__main__":
    unittest.main()
