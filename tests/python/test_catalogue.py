"""The catalogue modules as the host reaches them: the catalogue is registered when the engine
loads, factories build new records, builders take the engine's build context."""

import unittest

from tarnvale._engine.components.registry import functions
from tarnvale._engine.components.translator.functions import shared
from tarnvale._engine.components.translator.functions.sql import bind, conditional, constant, core
from tarnvale._engine.components.translator.sqlg import expr
from tarnvale._engine.datamodel.expr_and_features.classes import (
    ArrayExpr,
    Expression,
    LocalFeatures,
    create_feature_or_raise,
)
from tarnvale._engine.datamodel.functions.function import FunctionConfig, OperatorConfig
from tarnvale._engine.datamodel.types.Type import ScalarType
from tarnvale._engine.shared.enums import DataTypeEnum, LanguageEnum
from tarnvale._engine.shared.exceptions import UserException


class CatalogueTest(unittest.TestCase):
    def test_the_catalogue_is_registered_at_load(self):
        for name in ("ENTITY", "EVAL_CONST", "BIND_VALUES", "EXTRACT_FROM_TABLE", "COALESCE_FN", "RANDOM"):
            self.assertEqual(functions.get_function_config(name).name, name)
        self.assertEqual(functions.get_function_config("RAND").name, "RANDOM")
        self.assertEqual(functions.get_function_template("RANDOM", LanguageEnum.TRINO).text, "RANDOM()")

    def test_factories_build_a_new_record_per_call(self):
        first, second = core.udf_function(), core.udf_function()
        self.assertIsInstance(first, FunctionConfig)
        self.assertNotEqual(first, second)
        self.assertEqual(first.positions, ["param_names", "signatures", "impl_dialects", "impl_sqls"])
        record = bind.bind_values_function()
        self.assertTrue(record.has_operator_form)
        self.assertEqual(
            [t.language for t in record.templates],
            [LanguageEnum.TRINO, LanguageEnum.DUCKDB, LanguageEnum.BIGQUERY, LanguageEnum.DATAFUSION],
        )
        self.assertTrue(callable(record.sqlglot_builder))
        self.assertIsNone(core.entity_function().sqlglot_builder)
        op = bind.bind_keyset_operator()
        self.assertIsInstance(op, OperatorConfig)
        self.assertEqual(op.display_name, "@BIND_KEYSET")
        self.assertEqual(op.linked_functions, ["KEYSET", "KEYSET_GROUP"])
        self.assertIsNone(conditional.coalesce_operator().linked_functions)
        self.assertEqual(constant._METAPROG_SEE_ALSO.split("]")[0], "[Metaprogramming functions")
        self.assertIsInstance(core._REGISTRY_VERSION, str)
        self.assertTrue(shared.generate_unbounded_railroad("F", "x").startswith("\nDiagram(\n  Sequence("))

    def test_builders_take_the_engines_build_context(self):
        x = create_feature_or_raise(name="X", function="INPUT", params={})
        x.feature_type = ScalarType(name="BIGINT")
        lf = LocalFeatures({"X": x})
        ctx = expr.SqlgContext(lf, LanguageEnum.DUCKDB, LanguageEnum.DUCKDB)
        params = {
            "queries": ArrayExpr(value=[Expression.LiteralVarchar("SELECT 1 AS x")]),
            "features": Expression.IdentifierList(["X"]),
        }
        build = expr.SqlgBuild(
            identifier="K", ctx=ctx, p=lambda name: params[name], recurse=lambda e, **o: expr.expr_to_sqlglot(e, ctx)
        )
        self.assertEqual(bind._sqlg_bind_sql_or(build).sql("duckdb"), 'SELECT t2."X" AS "X" FROM (SELECT 1 AS x) AS t2')
        # The record's builder is the same function.
        builder = bind.bind_sql_or_function().sqlglot_builder
        self.assertEqual(builder(build).sql("duckdb"), bind._sqlg_bind_sql_or(build).sql("duckdb"))
        params["queries"] = ArrayExpr(value=[])
        with self.assertRaises(UserException) as caught:
            bind._sqlg_bind_sql_or(build)
        self.assertEqual(caught.exception.code, "BIND-SQL-OR-EMPTY")
        self.assertEqual(bind._literal_int_from_expr(Expression.Literal(2.0, DataTypeEnum.DOUBLE)), 2)
        self.assertIsNone(bind._literal_int_from_expr(Expression.Literal(True, DataTypeEnum.BOOLEAN)))


if __name__ == "__main__":
    unittest.main()
