"""Layering, the query DAG and query assembly as the host calls them."""

import gc
import types
import unittest

from tarnvale._engine.components.parser.antlr.models import ParserOpts
from tarnvale._engine.components.parser.parser_native import parse_actions
from tarnvale._engine.components.translator import antlr, core, query, query_dag
from tarnvale._engine.components.translator.dag import cycles, layers
from tarnvale._engine.components.translator import dependencies
from tarnvale._engine.datamodel.expr_and_features.classes import (
    Expression,
    LocalFeatures,
    create_feature_or_raise,
)
from tarnvale._engine.datamodel.misc.QueryAttributes import QueryAttributes
from tarnvale._engine.shared.enums import LanguageEnum
from tarnvale._engine.shared.exceptions import ApplicationException, UserException


def feature(name, function, **params):
    return create_feature_or_raise(name=name, function=function, params=params)


def catalogue():
    """I feeds A and F; E reads I only through a feature literal; V is a variant."""
    lit = feature("LIT", "NEG", x=Expression.Identifier("I"))
    return LocalFeatures(
        {
            "I": feature("I", "INPUT"),
            "A": feature("A", "ADD", x=Expression.Identifier("I")),
            "F": feature("F", "NEG", x=Expression.Identifier("A")),
            "E": feature("E", "ABS", x=Expression.LiteralFeature(lit)),
            "V": feature("V", "VARIANT", x=Expression.LiteralFeature(lit)),
        }
    )


class LayeringTest(unittest.TestCase):
    def test_pure_functions_take_and_give_plain_containers(self):
        self.assertEqual(layers.get_topological_layers({"b": ["a"], "a": []}), {"a": 0, "b": 1})
        self.assertEqual(cycles.find_clean_cycles({"b": ["a"], "a": ["b"]}), [["a", "b", "a"]])
        mins, natural, final, artificial = layers.compute_layer_bounds(
            {"x": [], "y": [], "z": []}, ["y"], ["x"]
        )
        self.assertEqual(artificial, {"x": [], "y": ["x"], "z": ["x"]})
        plan = layers.create_layer_plan(mins, final)
        self.assertEqual(plan[1], {"computed": ["y", "z"], "reported": []})
        self.assertEqual(layers.validate_layer_plan(plan, {"x": [], "y": [], "z": []}, ["y"], artificial),
                         (True, []))
        self.assertEqual(core._node_positions_to_layers({"b": 1, "a": 1, "c": 0}), {0: ["c"], 1: ["a", "b"]})

    def test_errors_are_the_engines_coded_errors(self):
        with self.assertRaises(UserException) as caught:
            layers.get_topological_layers({"a": ["b"], "b": ["a"]})
        self.assertEqual(caught.exception.code, "CYCLE-DETECTED")
        with self.assertRaises(ApplicationException) as caught:
            core.compute_features_per_layer(["F"], catalogue())
        self.assertEqual(caught.exception.code, "FOLLOW-FEATURE-LITERALS-NOT-SET")
        # Layering loads the functions the catalogue calls; this registry knows none of them.
        with self.assertRaises(UserException) as caught:
            core.compute_features_per_layer(["F"], catalogue(), follow_feature_literals=False)
        self.assertEqual(caught.exception.code, "PARSER-FUNCTION-NOT-REGISTERED")

    def test_dependency_walks(self):
        lf = catalogue()
        self.assertEqual(dependencies.compute_direct_dependencies("E", lf), [])
        self.assertEqual(dependencies.compute_direct_dependencies("E", lf, follow_feature_literals=True), ["I"])
        self.assertEqual(dependencies.get_upstream_dependencies(["F"], lf), ["A", "I"])
        self.assertEqual(dependencies.get_downstream_features(["I"], lf), ["A", "F"])


class QueryDagTest(unittest.TestCase):
    def test_a_built_graph_is_frozen_and_its_nodes_are_its_own(self):
        dag = query_dag.QueryDag.from_local_features(catalogue(), final_nodes=["F"], stage="parsed", lightweight=True)
        node = dag.nodes["F"]
        self.assertEqual(node.direct_dependencies, ["A"])
        self.assertIn(query_dag.FeatureRole.FINAL, node.roles)
        self.assertTrue(query_dag.FeatureRole.FINAL == "final")
        with self.assertRaises(AttributeError):
            node.function = "X"
        with self.assertRaises(TypeError):
            dag.nodes["Z"] = node
        self.assertIsInstance(dag.nodes, types.MappingProxyType)
        del dag
        gc.collect()
        self.assertEqual(node.name, "F", "a node keeps its graph alive")

    def test_literal_edges_and_selectors(self):
        dag = query_dag.QueryDag.from_local_features(catalogue(), lightweight=True)
        self.assertEqual(dag.nodes["V"].all_dependencies, [("I", query_dag.LiteralEdgeKind.VARIANT_REPLACEMENT)])
        self.assertEqual(dag.upstream_of("V"), set())
        self.assertEqual(dag.upstream_of("V", include_literal_edges=True), {"I"})
        self.assertEqual(dag.upstream_of("V", include_literal_edges={query_dag.LiteralEdgeKind.MACRO_INPUT}), set())
        self.assertEqual(dag.upstream_of("V", include_literal_edges={"variant"}), {"I"})
        self.assertEqual(dag.path_between("F", "I"), ["F", "A", "I"])
        self.assertEqual(dag.features_by_function("INPUT"), ["I"])

    def test_the_reports_cross_the_boundary(self):
        dag = query_dag.QueryDag.from_local_features(catalogue(), final_nodes=["F"], stage="base", lightweight=True)
        doc = dag.explain_json()
        self.assertEqual(list(doc)[:2], ["stage", "pipeline_mode"])
        self.assertEqual(doc["final_nodes"], ["F"])
        self.assertTrue(dag.explain_text().startswith("=== QueryDag (base, evaluation) ===\n"))
        self.assertEqual(dag.persistence_validation(), [])
        self.assertEqual(dag.incremental_queries(), [], "no catalogue, no queries")

    def test_the_closure_is_the_field_the_host_assigns(self):
        lf = catalogue()
        dag = query_dag.QueryDag.from_local_features(lf, final_nodes=["F"], lightweight=True)
        self.assertEqual(dag.unused_features(), ["E"])
        closure = types.SimpleNamespace(seeds=["F"], direct_deps=["A", "I"], indirect_deps=[], unused=["V", "E"])
        dag.closure = closure
        self.assertIs(dag.closure, closure)
        self.assertEqual(sorted(dag.unused_features()), ["E"], "the variant is no local feature")

    def test_full_build_without_the_later_stages_falls_back_to_one_layer(self):
        dag = query_dag.QueryDag.from_local_features(catalogue(), final_nodes=["F"], stage="base")
        self.assertEqual(dag.topological_order, [["I", "A", "F", "E", "V"]])
        self.assertEqual(dag.nodes["I"].layer, -1)
        self.assertEqual(query_dag.QueryDag._looks_synthetic("SOURCE_IMPORTS"), True)
        self.assertIn("INPUT", query_dag.QueryDag._GRAIN_FUNCTIONS)


class QueryAssemblyTest(unittest.TestCase):
    def test_checks_and_missing_stages_are_coded_errors(self):
        lf = catalogue()
        with self.assertRaises(ApplicationException) as caught:
            query.create_query(None, lf)
        self.assertEqual(caught.exception.code, "QUERY-ATTRIBUTES-NOT-SET")
        qa = QueryAttributes()
        with self.assertRaises(ApplicationException) as caught:
            query.create_query(qa, lf)
        self.assertEqual(caught.exception.code, "LANGUAGE-NOT-IMPLEMENTED")
        # The catalogue is refreshed first; with nothing selected the layering refuses.
        with self.assertRaises(ApplicationException) as caught:
            query.create_query(qa, lf, language=LanguageEnum.DUCKDB)
        self.assertEqual(caught.exception.code, "NO-FEATURES-TO-DISPLAY")
        self.assertIn(LanguageEnum.QUERYPLAN, query.matching_function_templates)
        ctes = ["a"]
        query._append_legacy_cte_fragment(ctes, "")
        query._append_legacy_cte_fragment(ctes, "b")
        self.assertEqual(ctes, ["a", "b"])
        self.assertTrue(query.frame_query_text("SELECT 1").endswith("/* END_OF_QUERY reference: None */\n"))


def parsed_catalogue(text):
    parsed = parse_actions(text, ParserOpts()).unwrap()
    return antlr.get_feature_details_from_antlr_actions(parsed, {}, skip_namespace_resolution=True).local_features


class FormulaTest(unittest.TestCase):
    def test_each_name_gets_its_own_definition_once_in_first_order(self):
        lf = parsed_catalogue("SELECT a := 1, b := a + 2 * (a - 1), c := CASE WHEN b > 0 THEN ROUND(b, 1) END")
        formulas = query.create_formula(feature_names=["C", "B", "NOPE", "B", "A"], local_features_specific=lf)
        # Named features below the top print by name; what was written inline prints in place.
        self.assertEqual(
            formulas,
            {"C": "CASE\n    WHEN B > 0 THEN ROUND(B, 1)\nEND", "B": "A + 2 * (A - 1)", "NOPE": "NOPE", "A": "1"},
        )
        self.assertEqual(list(formulas), ["C", "B", "NOPE", "A"])
        with self.assertRaises(TypeError):
            query.create_formula(["A"], lf)

    def test_a_long_sum_is_written_whole_within_the_width(self):
        terms = [f"x * {i}" for i in range(1000)]
        lf = parsed_catalogue("SELECT x := 1, s := " + " + ".join(terms))
        formula = query.create_formula(feature_names=["S"], local_features_specific=lf)["S"]
        self.assertFalse(formula.startswith("ERROR_COMPUTING_FORMULA"), formula[:200])
        self.assertEqual(" ".join(formula.split()), " + ".join(t.upper() for t in terms))
        self.assertLessEqual(max(len(line) for line in formula.split("\n")), 200)


if __name__ == "__main__":
    unittest.main()
