"""Namespace resolution, function-call extraction and the interpreted node operations as the host
calls them: the records and errors that cross, and what stays shared."""

import unittest

from tarnvale._engine.components.parser.antlr.models import ParserOpts
from tarnvale._engine.components.parser.parser_native import parse_actions
from tarnvale._engine.components.parser.utils_interp import (
    get_hash_interp,
    get_text_interp,
    raise_if_feature_used_still_id_interp,
)
from tarnvale._engine.components.translator.grammar_functions import (
    _extract_location,
    extract_function_call,
)
from tarnvale._engine.components.translator.namespaces import (
    FeatureSpec,
    NamespaceContext,
    NamespaceResolver,
    create_feature_specs_from_antlr,
    registry_feature_name_if_referenced,
    validate_no_duplicate_feature_definitions,
)
from tarnvale._engine.shared.exceptions import ApplicationException, UserException


class NamespacesTest(unittest.TestCase):
    def test_resolution_and_its_errors(self):
        context = NamespaceContext(ns_use=[("TV.SHOP", "_S")], ns_create_in="TV.NEW", ns_from=[])
        self.assertEqual(context.get_all_namespaces(), [("TV.SHOP", "_S"), ("TV.NEW", None)])
        resolver = NamespaceResolver()
        specs = [
            FeatureSpec(name="PRICE", is_returned=True, statement_id="s", multistatement_id="m"),
            FeatureSpec(name="_S.COST", is_returned=0, statement_id="s", multistatement_id="m"),
        ]
        self.assertEqual(
            resolver.resolve_features(specs, context),
            {"PRICE": "TV.NEW.PRICE", "_S.COST": "TV.SHOP.COST"},
        )
        self.assertEqual(dict(resolver.defined_features), {"m": frozenset({"PRICE"})})
        with self.assertRaises(TypeError):  # the resolver's maps change only through it
            resolver.defined_features["x"] = frozenset()
        with self.assertRaises(UserException) as caught:
            resolver.resolve_features(specs, context)
        self.assertEqual(caught.exception.code, "DUPLICATE-FEATURE-REDEFINITION")
        with self.assertRaises(UserException) as caught:
            NamespaceContext([("shop", None)], None, []).validate_namespace_names()
        self.assertEqual(caught.exception.code, "INVALID-NAMESPACE-NAME")
        self.assertEqual(registry_feature_name_if_referenced("_S.A", context), "TV.SHOP.A")
        self.assertEqual(
            create_feature_specs_from_antlr([{"name": "A", "as_name": True}]),
            [FeatureSpec(name="A", is_returned=True, statement_id="", multistatement_id="")],
        )
        with self.assertRaises(UserException) as caught:
            validate_no_duplicate_feature_definitions(
                [{"function": "FEATURE_IDENTIFIER", "as_name": True, "feature_used": n}
                 for n in ("a", "A")]
            )
        self.assertEqual(caught.exception.code, "DUPLICATE-FEATURE-DEFINITION")

    def test_flattening_keeps_the_parsed_records(self):
        actions = parse_actions(
            "START TRANSACTION; SELECT a; COMMIT; DESCRIBE b", ParserOpts()
        ).unwrap()
        records = [a.data for a in actions.actions]
        flat = NamespaceResolver.flatten_multistatement(records)
        self.assertEqual([s["action_type"] for s in flat], ["MERGED_TRANSACTION", "DESCRIBE"])
        merged = flat[0]
        self.assertEqual(len(merged["statements"]), 2)
        merged["statements"][1]["marker"] = 1  # the parsed record itself
        self.assertEqual(actions[2].get("marker"), 1)


class GrammarFunctionsTest(unittest.TestCase):
    def test_unknown_names_and_locations(self):
        record = {"function": "NO_SUCH_FN", "params": ["X", None], "start_line": 1,
                  "start_column": 2, "stop_line": 1, "stop_column": 2}
        call = extract_function_call(record, {}, "f")
        self.assertEqual(call["function"], "POTENTIAL-MACRO-OR-UDF")
        self.assertEqual(list(call["params"]), ["function", "position_0", "position_1"])
        self.assertTrue(call["params"]["position_1"].is_empty())
        self.assertEqual(len(_extract_location(record)), 1)


class InterpNodeOperationsTest(unittest.TestCase):
    def test_values_that_cross(self):
        self.assertEqual(get_hash_interp(None), "ID_2JJ8S3F2")
        self.assertEqual(get_hash_interp(True), get_hash_interp("True"))
        self.assertEqual(get_text_interp("'a'"), "a")
        with self.assertRaises(ApplicationException):
            get_text_interp(None)
        # Only an identity the walk handed out is one.
        self.assertEqual(raise_if_feature_used_still_id_interp("ID_USER"), "ID_USER")
        with self.assertRaises(ApplicationException) as caught:
            raise_if_feature_used_still_id_interp("ID_USER", ["ID_USER"])
        self.assertEqual(caught.exception.code, "FEATURE-USED-STILL-AS-ID")
        with self.assertRaises(ApplicationException) as caught:
            raise_if_feature_used_still_id_interp(5)
        self.assertEqual(caught.exception.code, "VALUE-MUST-BE-STR")


if __name__ == "__main__":
    unittest.main()
