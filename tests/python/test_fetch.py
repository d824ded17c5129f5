"""The fetch pipeline, the aggregate grain analysis and the table rewrite as the host calls them:
argument errors with their codes, the output-data stack left as it was, the result record and
the catalogue changed in place."""

import contextvars
import unittest

from tarnvale._engine.components.parser.antlr.models import ParserOpts
from tarnvale._engine.components.parser.parser_native import parse_actions
from tarnvale._engine.components.translator import antlr, fetch
from tarnvale._engine.components.translator.rewrites import rewrite_features_tables as tables
from tarnvale._engine.components.translator.static_analyses import _codes, implicit_grouping
from tarnvale._engine.datamodel.expr_and_features.classes import (
    Expression,
    LocalFeatures,
    create_feature_or_raise,
)
from tarnvale._engine.datamodel.misc.QueryAttributes import QueryAttributes
from tarnvale._engine.shared.context_vars import (
    get_output_data_stack,
    reset_context_vars,
    set_output_data_stack,
)
from tarnvale._engine.shared.enums import LanguageEnum
from tarnvale._engine.shared.exceptions import ApplicationException, UserException


def parsed_catalogue(query):
    """The catalogue the parse makes of a query."""
    actions = parse_actions(query, ParserOpts()).unwrap()
    return antlr.get_feature_details_from_antlr_actions(
        actions, {}, skip_namespace_resolution=True
    ).local_features


def feature(name, function, **params):
    return create_feature_or_raise(name=name, function=function, params=params)


def bound_catalogue():
    return LocalFeatures(
        {
            "I1": feature("I1", "INPUT"),
            "I2": feature("I2", "INPUT"),
            "B1": feature("B1", "BIND_SQL", features=Expression.IdentifierList(["I1"])),
            "B2": feature("B2", "BIND_SQL", features=Expression.IdentifierList(["I2"])),
        }
    )


class FetchBoundaryTest(unittest.TestCase):
    def test_argument_errors_leave_the_stack_as_it_was(self):
        def run():
            reset_context_vars()
            set_output_data_stack("R")
            lf = bound_catalogue()
            qa = QueryAttributes()
            cases = [
                ({"reference": "q"}, "LANGUAGE-REQUIRED"),
                ({"language": LanguageEnum.DUCKDB}, "REFERENCE-REQUIRED"),
                ({"language": LanguageEnum.DUCKDB, "reference": "q"}, "FETCH-EMITTER-REQUIRED"),
            ]
            for kwargs, code in cases:
                with self.subTest(code=code):
                    with self.assertRaises(ApplicationException) as err:
                        fetch.fetch_sql_query(qa, lf, **kwargs)
                    self.assertEqual(err.exception.code, code)
                    self.assertEqual(list(get_output_data_stack()), ["R"])
            with self.assertRaises(TypeError):
                fetch.fetch_sql_query(qa, lf, bogus=1)

        contextvars.copy_context().run(run)

    def test_inputs_and_outputs_record(self):
        lf = bound_catalogue()
        qa = QueryAttributes()
        out = fetch.compute_sql_query_inputs_and_outputs(qa, lf)
        self.assertEqual(out.query, "")
        self.assertEqual(out.inputs, [[("I1", "UNKNOWN")], [("I2", "UNKNOWN")]])
        self.assertEqual(out.outputs, [])
        self.assertIsNone(out.terminal_cte)
        self.assertIsNone(out.query_tree)
        self.assertNotIn("query_tree", repr(out))
        self.assertEqual(fetch.MAX_REFERENCE_RECURSION, 10)

    def test_table_rewrite_changes_the_catalogue_in_place(self):
        lf = bound_catalogue()
        self.assertIs(tables.rewrite_features_tables(lf, language=LanguageEnum.DUCKDB), lf)
        self.assertNotIn("B1", lf)
        self.assertEqual(lf["I1"].function, "EXTRACT_FROM_TABLE")
        self.assertIn("BIND_VALUES", tables._LITERAL_ONLY_BIND_TO_FUNCTIONS)
        self.assertEqual(tables._external_source_name_from_query("Orders_View_Query"), "Orders")
        # A catalogue as the parse makes it: the bound input reads from the binding's table, the
        # feature computed from it is left as it was.
        lf = parsed_catalogue(
            "WITH v := INPUT(BIGINT) SELECT v, w := v + 1 FOR v := BIND_SQL(SQL(SELECT 1 AS v))"
        )
        self.assertEqual(lf["V"].function, "INPUT")
        self.assertIs(tables.rewrite_features_tables(lf, language=LanguageEnum.DUCKDB), lf)
        self.assertEqual((lf["V"].function, lf["W"].function), ("EXTRACT_FROM_TABLE", "ADD"))

    def test_codes_and_the_grain_entry(self):
        self.assertEqual(_codes.IMPLICIT_GROUPING, "STATIC-ANALYSIS-IMPLICIT-GROUPING")
        # Catalogues as the parse makes them; each SELECT list (and WHERE) checked as written.
        cases = [
            ("WITH v := INPUT(BIGINT) SELECT v, s := SUM(v)", ["V", "S"], False,
             "STATIC-ANALYSIS-IMPLICIT-GROUPING"),
            ("WITH v := INPUT(BIGINT) SELECT s := SUM(v) WHERE v > 1", ["S"], True,
             "STATIC-ANALYSIS-AGGREGATE-WHERE-WITHOUT-GROUP-KEY"),
            ("WITH v := INPUT(BIGINT) SELECT s := SUM(v)", ["S"], False, None),
            ("WITH v := INPUT(BIGINT), k := INPUT(BIGINT) SELECT k, s := SUM(v) GROUP BY k",
             ["K", "S"], False, None),
            ("WITH v := INPUT(BIGINT) SELECT v, w := v + 1", ["V", "W"], False, None),
        ]
        for query, select, filtered, code in cases:
            with self.subTest(query=query):
                lf = parsed_catalogue(query)
                qa = QueryAttributes(select=Expression.IdentifierList(select))
                if filtered:
                    (condition,) = [n for n in lf if n.startswith("UNNAMED_FEATURE_")]
                    qa.where = Expression.Identifier(condition)
                if code is None:
                    self.assertIsNone(implicit_grouping.validate_aggregate_grain(lf, qa))
                    continue
                with self.assertRaises(UserException) as err:
                    implicit_grouping.validate_aggregate_grain(lf, qa)
                self.assertEqual(err.exception.code, code)
        # Inside a TRANSFORM's inner query the rules are those of one grain; by keyword only.
        lf = parsed_catalogue("WITH v := INPUT(BIGINT) SELECT s := SUM(v)")
        qa = QueryAttributes(select=Expression.IdentifierList(["S"]))
        self.assertIsNone(
            implicit_grouping.validate_aggregate_grain(
                lf, qa, in_transform_u=True, user_select_feature_names=["S"]
            )
        )
        with self.assertRaises(TypeError):
            implicit_grouping.validate_aggregate_grain(lf, qa, True)

if __name__ == "__main__":
    unittest.main()
