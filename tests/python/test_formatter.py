"""The query formatter as the host calls it: documents, bound formatters, statements, fixes."""

import unittest

from tarnvale._engine.components.translator.format import doc, format_query, jterm_format, precedence
from tarnvale._engine.components.translator.format import helpers, strict_fix
from tarnvale._engine.datamodel.expr_and_features.classes import Expression, Feature, LocalFeatures
from tarnvale._engine.datamodel.misc.QueryAttributes import QueryAttributes
from tarnvale._engine.shared.enums import DataTypeEnum, QueryClauseEnum
from tarnvale._engine.shared.exceptions import ApplicationException, UserException


def catalogue():
    return LocalFeatures(
        {
            "Total": Feature(
                name="Total",
                function="VALUE",
                params={"value": Expression.Identifier("A")},
                query_clause=QueryClauseEnum.SELECT,
                stylistic_details={"original_function_name": "nullif"},
            ),
            "k": Feature(
                name="k",
                function="BIND_VALUES",
                params={"features": Expression.IdentifierList(["c"]), "nested": Expression.Literal(False, DataTypeEnum.BOOLEAN)},
                query_clause=QueryClauseEnum.WITH,
                declaration_order=1,
            ),
        }
    )


class DocumentTest(unittest.TestCase):
    def test_builders_and_printer(self):
        d = doc.group(doc.concat(doc.text("abc"), doc.line(), doc.text("def")))
        self.assertEqual(doc.pretty_print(d, 7), "abc def")
        self.assertEqual(doc.pretty_print(d, width=6), "abc\ndef")
        self.assertEqual(doc.pretty_print(d), "abc def")
        self.assertEqual(doc.concat(), doc.EMPTY)
        self.assertEqual(doc.text(","), doc.COMMA)
        self.assertEqual(hash(doc.Line()), hash(doc.line()))
        self.assertEqual(d.kind, "Group")
        self.assertEqual([p.kind for p in d.contents.parts], ["Text", "Line", "Text"])
        self.assertEqual(d.contents.parts[0].value, "abc")
        self.assertEqual(doc._measure_flat(d), 7)
        self.assertIsNone(doc._measure_flat(doc.hardline()))
        self.assertEqual(doc.join_with_comma_line([doc.text("a"), doc.text("b")]),
                         doc.Concat([doc.text("a"), doc.COMMA, doc.Line(), doc.text("b")]))
        with self.assertRaises(AttributeError):
            d.value
        with self.assertRaises(AttributeError):
            d.kind = "Text"
        with self.assertRaises(TypeError):
            doc.group("text")

    def test_precedence(self):
        P, S = precedence.Prec, precedence.Side
        self.assertTrue(precedence.needs_parens(P.ADD_SUB, precedence.ExprContext(P.MUL_DIV, S.LEFT)))
        self.assertFalse(precedence.needs_parens(P.OR, precedence.CTX_ROOT))
        self.assertEqual(precedence.FUNCTION_PRECEDENCE["IN_LIST"], P.PREDICATE)
        self.assertEqual(len(precedence.FUNCTION_PRECEDENCE), 52)
        self.assertLess(P.OR, P.ATOM)
        self.assertEqual(precedence.ExprContext(P.POW, S.RIGHT), precedence.ExprContext(P.POW, S.RIGHT))


class FormatterTest(unittest.TestCase):
    def test_bound_formatter_is_a_live_callable(self):
        lf = catalogue()
        jterm_fn = jterm_format.jterm_format_factory(lf, lowercase_identifiers=True, format_width=40)
        self.assertEqual(jterm_fn.keywords["format_width"], 40)
        self.assertIs(jterm_fn.args[0], lf)
        self.assertEqual(doc.pretty_print(jterm_fn(Expression.Identifier("Total"))), "total")
        self.assertEqual(doc.pretty_print(jterm_fn(Expression.Identifier("Total"), top_level=True)), "a")
        d, hoisted = jterm_format.jterm_format_with_hoisted_comments(lf, Expression.Identifier("Total"), top_level=True)
        self.assertEqual((doc.pretty_print(d), hoisted), ("A", []))
        with self.assertRaises(ApplicationException):
            jterm_fn([Expression.Identifier("Total")])

    def test_format_quelm_and_strict_fixes_change_the_catalogue_in_place(self):
        lf = catalogue()
        qa = QueryAttributes(limit=Expression.LiteralBigint(5))
        self.assertEqual(
            format_query.format_quelm(qa, lf, select_features=["Total"], multiline_select_clause=False),
            "SELECT Total := A\nLIMIT 5\n;",
        )
        total = lf["Total"]
        strict_fix.apply_strict_fixes(lf)
        self.assertNotIn("original_function_name", total.stylistic_details)
        consts, with_, selects, for_ = strict_fix.fix_bind_positions([], ["k"], ["Total"], [], lf)
        self.assertEqual((with_, for_), ([], ["k"]))
        self.assertEqual(lf["k"].query_clause, QueryClauseEnum.FOR)
        self.assertEqual(
            format_query.format_quelm(qa, lf, select_features=["Total"], is_create="CREATE FEATURES AS"),
            "CREATE FEATURES AS\nSELECT\n    Total := A\nLIMIT 5\n;",
        )
        # A name that no catalogue holds is printed as written: a layout needs no feature to exist.
        self.assertEqual(
            format_query.format_quelm(qa, lf, select_features=["missing"]),
            "SELECT\n    missing\nLIMIT 5\n;",
        )
        # Under a nested query's layout the lone item stays on the keyword's line, and still needs
        # a feature for its comments.
        with self.assertRaises(UserException):
            format_query.format_quelm(qa, lf, select_features=["missing"], multiline_select_clause=False)


class PerFunctionFormatterTest(unittest.TestCase):
    """The per-function formatters called by host code with callbacks of its own."""

    def tools(self, params):
        seen = []

        def recurse(expr, ctx=None):
            seen.append(ctx)
            return doc.text(str(expr.get_value()))

        return recurse, (lambda name: params[name]), (lambda e: not e.is_empty()), seen

    def test_ready_formatters_and_factories_follow_the_protocol(self):
        recurse, p, ne, seen = self.tools({"expr": Expression.Identifier("a")})
        self.assertEqual(doc.pretty_print(helpers.format_parenthesized(recurse, p, ne, None, None, None)), "(a)")
        self.assertIs(helpers.format_parenthesized, helpers.format_parenthesized)
        # A formatter that does not take the details refuses them; one that does reads them.
        with self.assertRaises(TypeError):
            helpers.format_null(recurse, p, ne, None, None, None, stylistic_details={})
        commented = {"inline_operand_comments": {"expr": ["-- c"]}}
        out = helpers.format_parenthesized(recurse, p, ne, None, None, None, stylistic_details=commented)
        self.assertEqual(doc.pretty_print(out), "(\n    a -- c\n)")
        recurse, p, ne, seen = self.tools({"expr1": Expression.Identifier("a"), "expr2": Expression.Identifier("b")})
        op = helpers.binary_op("!=", prec=precedence.Prec.PREDICATE)
        out = op(recurse, p, ne, None, None, None, stylistic_details={"original_operator": "<>"})
        self.assertEqual(doc.pretty_print(out), "a <> b")
        P, S = precedence.Prec, precedence.Side
        self.assertEqual(seen, [precedence.ExprContext(P.PREDICATE, S.LEFT), precedence.ExprContext(P.PREDICATE, S.RIGHT)])
        with self.assertRaises(TypeError):
            op(recurse, p, ne, None, "OPERATOR", None)

    def test_helpers(self):
        self.assertTrue(helpers._is_unnamed_feature_name("ANONYMOUS_1"))
        self.assertFalse(helpers._lowercase_identifiers_from_recurse(lambda e: None))
        self.assertEqual(doc.pretty_print(helpers._render_bare_value(Expression.Literal("Mixed", DataTypeEnum.VARCHAR))), "Mixed")
        self.assertEqual(helpers._entity_type_suffix("Customer", lowercase_identifiers=True), "#customer")
        self.assertEqual(doc.pretty_print(helpers._format_group_by_keys([doc.text("a"), doc.text("b")])), "(a, b)")
        self.assertEqual(helpers._COMPARE_CHAIN_OP_SYMBOLS["LESS_THAN_OR_EQUALS"], "<=")
        self.assertFalse(helpers._param_is_array("not an expression"))
        self.assertFalse(helpers._arg_has_trailing_line_comment(Expression.Identifier("UNNAMED_FEATURE_1"), None))


if __name__ == "__main__":
    unittest.main()
