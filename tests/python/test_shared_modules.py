"""The helper modules as the host calls them: what crosses the boundary and what comes back."""

import contextlib
import datetime
import io
import json
import unittest
import uuid

from tarnvale._engine.datamodel.expr_and_features.classes import (
    Expression,
    LocalFeatures,
    create_feature_or_raise,
)
from tarnvale._engine.datamodel.features import converters
from tarnvale._engine.datamodel.features.models import SQLMFeature
from tarnvale._engine.datamodel.functions import availability, example, ordering
from tarnvale._engine.datamodel.permissions.Permission import Permission
from tarnvale._engine.datamodel.types import definitions, unification
from tarnvale._engine.datamodel.types.Type import ScalarType
from tarnvale._engine.shared import cache, jinja, sql_identifier_canary, utils
from tarnvale._engine.shared import context_vars as cv
from tarnvale._engine.shared.backend_profile import SqlEmitter
from tarnvale._engine.shared.enums import DataTypeEnum, FunctionCategoryEnum, LanguageEnum
from tarnvale._engine.shared.exceptions import ApplicationException


class UtilsTest(unittest.TestCase):
    def test_hashes_and_json(self):
        self.assertEqual(utils.alphanum_hash("xyz"), "EH9RKHY9")
        self.assertEqual(utils.alphanum_hash(("a", 1)), "C9WV4BG3")
        with self.assertRaises(ApplicationException):
            utils.alphanum_hash(None)
        encoded = json.dumps({"d": datetime.date(2024, 1, 2), "u": uuid.UUID(int=1),
                              "s": {1}, "o": object()}, cls=utils.MyJSONEncoder)
        self.assertEqual(json.loads(encoded), {"d": "2024-01-02T00:00:00.000Z",
                                               "u": "00000000-0000-0000-0000-000000000001",
                                               "s": [1], "o": "object"})

        class Record:
            def to_dict(self):
                return {"r": 1}

        self.assertEqual(json.dumps(Record(), cls=utils.MyJSONEncoder), '{"r": 1}')
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            self.assertIsNone(utils.pprint({"b": 1, "a": [1]}))
        self.assertEqual(out.getvalue(), '{\n    "a": [\n        1\n    ],\n    "b": 1\n}\n')
        cyclic = [1]
        cyclic.append(cyclic)
        self.assertEqual(utils.serialize_object_for_logging(cyclic)[1], "<circular_ref>")

    def test_list_functions_hand_back_the_callers_objects(self):
        a, b = object(), object()
        self.assertEqual(utils.deduplicate_preserve_order([a, b, a, 1, 1.0]), [a, b, 1])
        self.assertIs(utils.deduplicate_preserve_order([a])[0], a)
        self.assertEqual(utils.remove_nones([0, None, "", a]), [0, "", a])
        self.assertEqual(utils.flatten_nested_array([1, [2, [a, []], (4, 5)], 6]),
                         [1, 2, a, (4, 5), 6])
        self.assertEqual(utils.flatten_dicts([{"a": a, "b": 2}, {"b": 3}]), {"a": a, "b": 3})
        self.assertIs(utils.get_item_at_idx([a], 0), a)
        self.assertIs(utils.get_item_at_idx([a], 1, b), b)
        self.assertEqual(utils.empty_dict_if_none("k", a), {"k": a})
        ids = [Expression.Identifier("x"), Expression.Identifier("x")]
        self.assertEqual(utils.deduplicate_identifier_expr_preserve_order(ids), ids[:1])
        with self.assertRaises(ApplicationException) as caught:
            utils.deduplicate_identifier_expr_preserve_order([ids[0], 5])
        self.assertEqual(caught.exception.code, "IMPOSSIBLE-TO-DEDUPLICATE")
        self.assertEqual(utils.transform_outside_quotes("a 'b' `c`", str.upper), "A 'b' `c`")


class TemplatesTest(unittest.TestCase):
    def test_render_with_host_values_and_globals(self):
        cv.reset_context_vars()
        t = jinja.TemplateCompiled("{{ f(x) }}-{{ o.attr }}-{{ abs(-2) }}")

        class Obj:
            attr = "A"

        self.assertEqual(t.render(f=lambda v: v * 10, x=2, o=Obj()), "20-A-2")
        again = jinja.TemplateCompiled("{{ f(x) }}-{{ o.attr }}-{{ abs(-2) }}")
        self.assertEqual(again._template_hash, t._template_hash)
        self.assertIn(t._template_hash, jinja.template_cache.get())
        jinja.jinja_env.globals["shout"] = str.upper
        self.assertEqual(jinja.TemplateCompiled("{{ shout('a') }}").render(), "A")
        self.assertEqual(jinja.jinja_env.globals["abs"](-3), 3)
        self.assertEqual(jinja.get_data_type_string("INT", "BIGQUERY"), "INT64")

    def test_errors_keep_their_classes(self):
        with self.assertRaises(jinja.TemplateSyntaxError) as caught:
            jinja.TemplateCompiled("{{ x ")
        self.assertEqual(caught.exception.lineno, 1)
        with self.assertRaises(jinja.UndefinedError):
            jinja.TemplateCompiled("{{ x.y.z }}").render()
        with self.assertRaises(ZeroDivisionError):  # the host callable's own error
            jinja.TemplateCompiled("{{ f() }}").render(f=lambda: 1 / 0)


class CacheAndSwitchTest(unittest.TestCase):
    def test_cached_function_hands_out_the_stored_object(self):
        calls = []

        @cache.cached_function(ttl_seconds=300)
        def boundary_rows(n):
            calls.append(n)
            return [{"n": n}]

        first = boundary_rows(1)
        self.assertIs(boundary_rows(1), first)
        self.assertEqual((calls, boundary_rows.__name__), ([1], "boundary_rows"))
        boundary_rows(n=1)  # by keyword: another key
        self.assertEqual(calls, [1, 1])
        with self.assertRaises(TypeError):
            cache.cached_function(ttl_seconds=1.5)

    def test_debug_suffix_switch_is_the_module_attribute(self):
        m = sql_identifier_canary
        self.assertIs(m._DEBUG_IDENTIFIER_SUFFIX_ENABLED, False)
        try:
            m._DEBUG_IDENTIFIER_SUFFIX_ENABLED = True
            self.assertEqual(m.duckdb_row_type_field_name("Amount"), "amount__x")
            self.assertEqual(m.strip_debug_identifier_suffix("a__x__x"), "a__x")
            with self.assertRaises(TypeError):
                m._DEBUG_IDENTIFIER_SUFFIX_ENABLED = 1
        finally:
            m._DEBUG_IDENTIFIER_SUFFIX_ENABLED = False
        self.assertEqual(m.duckdb_row_type_field_name("Amount"), "amount")


class CatalogueModelTest(unittest.TestCase):
    def test_availability_tokens_and_messages(self):
        self.assertEqual(availability.normalize_availability_list(["duckdb", " Trino ",
                                                                   LanguageEnum.DUCKDB]),
                         [LanguageEnum.DUCKDB, LanguageEnum.TRINO])
        self.assertEqual(
            availability.not_available_message({"SIGN", "ABS"}, language=LanguageEnum.TRINO,
                                               allowlist=[LanguageEnum.DUCKDB]),
            "ABS(), SIGN() require one of these backends: DUCKDB, JJ_DUCKDB; got TRINO.")
        self.assertEqual(
            availability.not_available_message("PRODUCT", language=LanguageEnum.DUCKDB,
                                               emitter=SqlEmitter.JINJA, allowlist=["TRINO"]),
            "PRODUCT() requires the TRINO backend; got JJ_DUCKDB.")
        with self.assertRaises(ValueError):
            availability.normalize_dialect_token("pg")
        with self.assertRaises(TypeError):
            availability.normalize_dialect_token(3)
        self.assertEqual(availability.DIALECT_HARNESS_LABELS[LanguageEnum.DUCKDB],
                         ("duckdb", "jj_duckdb"))

    def test_examples_and_ordering(self):
        e = example.example("X()", "3::BIGINT", ("3", DataTypeEnum.BIGINT), "note")
        self.assertEqual(e.out, ("3", DataTypeEnum.BIGINT, None))
        self.assertEqual(e, example.Example(call="X()", quelm="3::BIGINT",
                                            out=("3", DataTypeEnum.BIGINT, None), note="note"))
        with self.assertRaises(AttributeError):
            e.note = "changed"
        with self.assertRaises(ApplicationException):
            example.example("X()", "q", ("3",), "n")
        self.assertEqual(ordering.get_member_display_order(FunctionCategoryEnum.UDF), 72)
        with self.assertRaises(TypeError):
            ordering.get_member_display_order("UDF")

    def test_types(self):
        self.assertEqual(definitions.type_mappings[LanguageEnum.BIGQUERY]["INT"], "INT64")
        with self.assertRaises(TypeError):
            definitions.type_mappings[LanguageEnum.BIGQUERY]["INT"] = "X"
        big = ScalarType(name="BIGINT")
        self.assertIs(unification.widen_type(ScalarType(name="TINYINT"), big), big)
        seen = []

        def raise_fn(code, message):
            seen.append(code)
            raise KeyError(message)

        with self.assertRaises(KeyError):
            unification.unify_types([big, ScalarType(name="VARCHAR")], error_code="MISMATCH",
                                    error_message="m", raise_fn=raise_fn)
        self.assertEqual(seen, ["MISMATCH"])

    def test_stored_forms(self):
        cv.reset_context_vars()
        f = create_feature_or_raise(name="F", function="ADD",
                                    params={"x": Expression.Identifier("A")}, meta={"m": 1})
        f.id = uuid.uuid4()
        row = converters.Feature_to_SQLMFeature(f)
        self.assertIsInstance(row, SQLMFeature)
        self.assertEqual((row.id, row.params), (f.id, {"x": {"kind": "IDENTIFIER", "value": "A"}}))
        row.meta["n"] = 2
        self.assertEqual(row.to_row()["meta"], {"m": 1, "n": 2})
        self.assertFalse(converters._is_input_feature("F", LocalFeatures({"F": f})))
        self.assertEqual(converters.params_expr_to_params_dict(None), {})
        with self.assertRaises(ApplicationException) as caught:
            converters.expr_to_dict("text")
        self.assertEqual(caught.exception.code, "EXPR-MUST-BE-AN-EXPR")
        back = converters.params_dict_to_params_expr(row.params)
        self.assertEqual(back["x"].get_value_identifier(), "A")

    def test_permission(self):
        p = Permission(permission_id="p", email="e", privilege="read", namespace="n",
                       allow_deny="allow")
        self.assertEqual((p.namespace, p.user_group, p.role), ("n", None, None))
        with self.assertRaises(ValueError):
            Permission(permission_id="p", privilege="read", namespace="n", allow_deny="allow")


if __name__ == "__main__":
    unittest.main()
