"""The syntax-tree emitter and SQL text post-processing as the host calls them: the engine's own
nodes and contexts, live name lists and layer maps, coded errors, the log switch."""

import os
import tempfile
import unittest

from tarnvale._engine.components.translator import sql_text_postprocess as post
from tarnvale._engine.components.translator.sqlg import expr, nodes, render
from tarnvale._engine.datamodel.expr_and_features.classes import (
    ArrayExpr,
    Expression,
    LocalFeatures,
    create_feature_or_raise,
)
from tarnvale._engine.datamodel.types.Type import ScalarType
from tarnvale._engine.shared.enums import LanguageEnum
from tarnvale._engine.shared.exceptions import ApplicationException, UserException


def catalogue():
    a = create_feature_or_raise(name="A", function="INPUT", params={})
    a.feature_type = ScalarType(name="BIGINT")
    c = create_feature_or_raise(
        name="C", function="ZQ_UNKNOWN", params={"x": Expression.Identifier("A")}
    )
    c.feature_type = ScalarType(name="DOUBLE")
    return LocalFeatures({"A": a, "C": c})


class LoweringTest(unittest.TestCase):
    def test_context_views_are_live(self):
        lf = catalogue()
        ctx = expr.SqlgContext(lf, LanguageEnum.DUCKDB, LanguageEnum.DUCKDB)
        self.assertIs(ctx.local_features, lf)
        self.assertEqual(list(ctx.explicit_nodes), [])
        # C is a feature whose function is not registered: lowering it inline fails; once it is
        # an explicit node, it is a column.
        with self.assertRaises(UserException) as caught:
            expr.expr_to_sqlglot(Expression.Identifier("C"), ctx)
        self.assertEqual(caught.exception.code, "REGISTRY-FUNCTION-CONFIG-NOT-FOUND")
        ctx.explicit_nodes.append("C")
        node = expr.expr_to_sqlglot(Expression.Identifier("C"), ctx)
        self.assertEqual(node.sql("duckdb"), '"C"')
        ctx.explicit_nodes[0] = "Z"
        self.assertEqual(list(ctx.explicit_nodes), ["Z"])
        with self.assertRaises(UserException):
            expr.expr_to_sqlglot(Expression.Identifier("C"), ctx)
        # A feature of another layer is a column too.
        ctx.layer_for_feature_min["C"] = 2
        self.assertEqual(dict(ctx.layer_for_feature_min), {"C": 2})
        self.assertEqual(expr.expr_to_sqlglot(Expression.Identifier("C"), ctx, layer=1).sql("duckdb"), '"C"')
        # Forced names, passed by keyword.
        ctx2 = expr.SqlgContext(lf, LanguageEnum.TRINO, LanguageEnum.TRINO)
        arr = ArrayExpr(value=[Expression.Identifier("C"), Expression.LiteralBigint(3)])
        tree = expr.expr_to_sqlglot(arr, ctx2, forced_explicit_nodes=["C"])
        self.assertEqual(tree.kind, "Array")
        self.assertEqual(render.sqlglot_expression_to_sql(tree, "trino"), 'ARRAY["C", 3]')

    def test_refusals_are_coded(self):
        ctx = expr.SqlgContext(catalogue(), LanguageEnum.DUCKDB, LanguageEnum.DUCKDB)
        with self.assertRaises(ApplicationException) as caught:
            expr.expr_to_sqlglot("C", ctx)
        self.assertEqual(caught.exception.code, "EXPR-MUST-BE-EXPR")
        self.assertEqual(caught.exception.message, "SQL emission expects an Expr, got <class 'str'>")
        with self.assertRaises(ApplicationException) as caught:
            expr.expr_to_sqlglot(Expression.Empty(), ctx)
        self.assertEqual(caught.exception.code, "EMPTY-EXPR")
        with self.assertRaises(UserException) as caught:
            expr.type_to_sqlglot(ScalarType(name="BITSTRING"), LanguageEnum.TRINO)
        self.assertEqual(caught.exception.code, "BITSTRING-NOT-SUPPORTED-DIALECT")

    def test_build_services(self):
        lf = catalogue()
        ctx = expr.SqlgContext(lf, LanguageEnum.BIGQUERY, LanguageEnum.BIGQUERY)
        seen = []

        def recurse(e, **options):
            seen.append(options)
            return expr.expr_to_sqlglot(e, ctx, forced_explicit_nodes=["A"])

        build = expr.SqlgBuild(identifier="C", ctx=ctx, p=lambda name: lf["C"].params[name], recurse=recurse)
        self.assertIs(build.ctx, ctx)
        self.assertEqual(build.recurse(build.p("x")).sql("bigquery"), "`A`")
        self.assertEqual(seen, [{}])
        build.recurse(build.p("x"), force_display_recursively=True, forced_explicit_nodes=["A"])
        self.assertEqual(seen[1], {"force_display_recursively": True, "forced_explicit_nodes": ["A"]})
        self.assertEqual(build.type_for().sql("bigquery"), "FLOAT64")
        self.assertEqual(build.type_for("A").sql("bigquery"), "INT64")
        self.assertEqual(build.gto(Expression.LiteralVarchar("x")).serialize(LanguageEnum.QUELM), "VARCHAR")
        self.assertTrue(build.ne(Expression.LiteralBigint(1)))
        self.assertEqual(build.defining_feature_label, "feature C")
        with self.assertRaises(UserException) as caught:
            build.raise_user_exception("ZQ-FAILED", "no", {"feature_label": "mine"})
        self.assertEqual(caught.exception.code, "ZQ-FAILED")
        self.assertEqual(caught.exception.message, "no")
        self.assertEqual(caught.exception.extensions["feature_name"], "C")
        self.assertEqual(caught.exception.extensions["feature_label"], "mine")

    def test_nodes_and_helpers(self):
        node = nodes.sqlg_func("My_Func", expr.col("a.b"), nodes.sqlg_func("ROW"))
        self.assertEqual(node.kind, "Anonymous")
        self.assertEqual(node.this, "My_Func")
        self.assertEqual(len(node.expressions), 2)
        self.assertEqual(node.sql("duckdb"), 'MY_FUNC("a.b", ROW())')
        self.assertEqual(nodes.sqlg_func("ARRAY", expr._literal_to_exp(
            Expression.LiteralBigint(5), LanguageEnum.DUCKDB)).to_py(), [5])
        with self.assertRaises(Exception):
            expr.col("a").to_py()
        self.assertEqual(node, node.copy())
        ident = expr._row_field_identifier("Order Total", LanguageEnum.BIGQUERY)
        self.assertEqual(ident.sql("bigquery"), "`order total`")
        lit = expr._literal_to_exp(Expression.LiteralBigint(5), LanguageEnum.DUCKDB)
        self.assertEqual(lit.sql("duckdb"), "5")
        self.assertTrue(expr.identifier_expr("X").is_identifier())
        self.assertEqual(expr.__all__[0], "SqlgBuild")
        not_null = render.sqlglot_expression_to_sql(
            nodes.sqlg_func("COALESCE", expr.col("x"), expr.col("y")), "duckdb", pretty=False)
        self.assertEqual(not_null, 'COALESCE("x", "y")')
        with self.assertRaises(TypeError):
            render.sqlglot_expression_to_sql(expr.col("x"), "duckdb", False)

    def test_datafusion_dialect(self):
        from tarnvale._engine.components.translator.sqlg.dialects import datafusion
        self.assertEqual(datafusion.DataFusion.name, "datafusion")
        self.assertEqual(datafusion.DataFusion.index_offset, 1)
        self.assertTrue(datafusion.DataFusion.derives_from("postgres"))
        node = nodes.sqlg_func("ARRAY", expr.col("A"), nodes.sqlg_func("SIGN", expr.col("b")))
        self.assertEqual(render.sqlglot_expression_to_sql(node, "datafusion", pretty=False),
                         'MAKE_ARRAY("a", SIGNUM("b"))')


class PostprocessTest(unittest.TestCase):
    def test_fallback_and_log_switch(self):
        self.assertEqual(post.sqlglot_pretty_print(LanguageEnum.DUCKDB, "select 1 /* c */"), "SELECT\n  1")
        self.assertEqual(post.sqltree_optimize(LanguageEnum.DUCKDB, "SELECT ("), "SELECT (")
        self.assertEqual(post.SAFE_OPTIMIZATION_RULES, ["eliminate_ctes", "simplify"])
        self.assertEqual(post._strip_sql_comments("a /* b */ '/* c */'"), "a  '/* c */'")
        with self.assertRaises(ApplicationException) as caught:
            post.sqlglot_transpile(LanguageEnum.QUERYPLAN, LanguageEnum.DUCKDB, "SELECT 1")
        self.assertEqual(caught.exception.code, "LANGUAGE-NOT-AVAILABLE")
        self.assertIs(post._LOG_ENABLED, False)
        self.assertTrue(post._LOG_DIR.endswith(os.path.join("logs", "optimize")))
        with tempfile.TemporaryDirectory() as tmp:
            previous = post._LOG_DIR
            post._LOG_DIR = tmp
            post._LOG_ENABLED = True
            try:
                post.sqltree_optimize(LanguageEnum.DUCKDB, "SELECT 1 + 1")
                names = os.listdir(tmp)
                self.assertEqual(len(names), 1)
                self.assertTrue(names[0].endswith("_duckdb.sql"))
            finally:
                post._LOG_ENABLED = False
                post._LOG_DIR = None
            self.assertEqual(post._LOG_DIR, previous)
        with self.assertRaises(TypeError):
            post._LOG_ENABLED = 1


if __name__ == "__main__":
    unittest.main()
