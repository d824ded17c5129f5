"""The host boundary of the engine: the package, its enumerations, errors, back ends and the
per-context request state."""

import asyncio
import contextvars
import copy
import enum
import pickle
import unittest

import tarnvale._engine as engine
from tarnvale._engine.shared import backend_profile as bp
from tarnvale._engine.shared import context_vars as cv
from tarnvale._engine.shared import enums, events, exceptions
from tarnvale._engine.shared import logging as engine_logging
from tarnvale._engine.shared.debug.types import REWRITE_SNAPSHOT_STAGES, DebugStage
from tarnvale._engine.shared.identity_ctx import IdentityCtx
from tarnvale._engine.shared.user_context_vars import cv_user_context


class PackageTest(unittest.TestCase):
    def test_version_and_module_paths(self):
        self.assertRegex(engine.__version__, r"^\d+\.\d+\.\d+$")
        import tarnvale._engine.shared.enums as by_path

        self.assertIs(by_path, enums)
        self.assertIs(cv.cv_user_context, cv_user_context)
        self.assertIn(DebugStage.REWRITES_USER, REWRITE_SNAPSHOT_STAGES)


class EnumTest(unittest.TestCase):
    def test_members_are_strings_with_their_name_as_value(self):
        S = enums.FeatureStatusEnum
        self.assertTrue(issubclass(S, str) and issubclass(S, enum.Enum))
        self.assertTrue(issubclass(S, enums.BetterEnum))
        self.assertEqual(S.DEV, "DEV")
        self.assertEqual({"DEV": 1}[S.DEV], 1)
        self.assertEqual(hash(S.DEV), hash("DEV"))
        self.assertEqual(str(S.DEV), "FeatureStatusEnum.DEV")
        self.assertEqual(repr(S.DEV), "<FeatureStatusEnum.DEV: 'DEV'>")
        self.assertEqual(enums.LiteralStatusEnum.LITERAL, enums.ExpressionTypeEnum.LITERAL)
        self.assertEqual(len(enums.DataTypeEnum), 96)
        self.assertEqual(len(enums.FunctionCategoryEnum), 94)
        self.assertEqual([m.value for m in enums.LanguageEnum][:3], ["QUELM", "SQL", "DUCKDB"])

    def test_from_string_and_has_value(self):
        S = enums.FeatureStatusEnum
        for text in ["DEV", "FeatureStatusEnum.DEV", "Other.DEV", "<FeatureStatusEnum.DEV: 'DEV'>"]:
            with self.subTest(text=text):
                self.assertIs(S.from_string(text), S.DEV)
        with self.assertRaises(exceptions.ApplicationException) as caught:
            S.from_string("dev")
        self.assertEqual(caught.exception.code, "STRING-DOES-NOT-MATCH-ANY-KNOWN-ENUM-FORMAT")
        self.assertEqual(caught.exception.message, "String 'dev' does not match any known enum format.")
        with self.assertRaises(KeyError):
            S.from_string("FeatureStatusEnum.dev")
        self.assertTrue(S.has_value("DEV"))
        self.assertFalse(S.has_value("FeatureStatusEnum.DEV"))
        self.assertFalse(S.has_value(None))

    def test_operations_of_members(self):
        S, T, F = enums.FeatureStatusEnum, enums.DataTypeEnum, enums.FunctionCategoryEnum
        self.assertTrue(S.ACTIVE.is_greater_than(S.BETA))
        self.assertTrue(S.DEV.is_transition_allowed(S.ACTIVE))
        with self.assertRaises(KeyError):
            S.TMP.is_transition_allowed(S.DEV)
        with self.assertRaises(TypeError):
            S.DEV.is_greater_than("BETA")
        self.assertEqual(S.BETA.required_fields(), ["owner", "notification_email", "description"])
        self.assertEqual(T.ARRAYARRAYGENERIC.display_name, "ARRAY<ARRAY<GENERIC>>")
        self.assertIs(T.type_to_typelist(T.BIGINT), T.ARRAYBIGINT)
        with self.assertRaises(exceptions.ApplicationException) as caught:
            T.type_to_typelist(T.ARRAYBIGINT)
        self.assertEqual(
            caught.exception.message,
            "Type type_=<DataTypeEnum.ARRAYBIGINT: 'ARRAYBIGINT'> is already a list type",
        )
        self.assertEqual(T.subset("where"), [T.BOOLEAN, T.EMPTY])
        with self.assertRaises(KeyError):
            T.subset("NUMERIC")
        self.assertEqual(len(T.all_types_to_typelists()), 25)
        self.assertEqual((F.GROUP_BY__NUMERIC.category_name, F.GROUP_BY__NUMERIC.subcategory_name),
                         ("GROUP_BY", "NUMERIC"))
        self.assertIsNone(F.UDF.subcategory_name)
        self.assertEqual(enums.LanguageEnum.POSTGRES.get_sqlglot_name(), "postgres")


class BackendTest(unittest.TestCase):
    EXPECTED = {
        "DUCKDB": ("DUCKDB", "SQLGLOT"),
        "JJ_DUCKDB": ("DUCKDB", "JINJA"),
        "TRINO": ("TRINO", "SQLGLOT"),
        "BIGQUERY": ("BIGQUERY", "SQLGLOT"),
        "SERVING": ("DATAFUSION", "SQLGLOT"),
    }

    def test_every_backend_resolves_to_its_language_and_emitter(self):
        self.assertEqual([b.value for b in bp.BACKEND_PROFILES], list(self.EXPECTED))
        for name, (language, emitter) in self.EXPECTED.items():
            for given in (name, name.lower(), f"  {name.title()} ", bp.BackendEnum[name]):
                with self.subTest(given=given):
                    profile = bp.resolve_backend_profile(given)
                    self.assertIs(profile, bp.BACKEND_PROFILES[bp.BackendEnum[name]])
                    self.assertIs(profile.backend, bp.BackendEnum[name])
                    self.assertIs(profile.compilation_language(), enums.LanguageEnum[language])
                    self.assertIs(profile.compilation_emitter(), bp.SqlEmitter[emitter])
                    self.assertEqual(profile.harness_label, name.lower())
        self.assertIs(bp.resolve_backend_profile(), bp.BACKEND_PROFILES[bp.BackendEnum.DUCKDB])
        self.assertEqual(bp.backends_for_dialects([enums.LanguageEnum.DATAFUSION, enums.LanguageEnum.DUCKDB]),
                         [bp.BackendEnum.SERVING, bp.BackendEnum.DUCKDB, bp.BackendEnum.JJ_DUCKDB])
        self.assertIs(bp.language_to_backend(enums.LanguageEnum.DUCKDB, bp.SqlEmitter.JINJA),
                      bp.BackendEnum.JJ_DUCKDB)

    def test_unknown_backend_is_a_coded_error(self):
        for given in ("datafusion", "", " foo ", enums.LanguageEnum.DATAFUSION):
            with self.subTest(given=given):
                with self.assertRaises(exceptions.ApplicationException) as caught:
                    bp.resolve_backend_profile(given)
                e = caught.exception
                self.assertEqual(e.code, "BACKEND-NOT-SUPPORTED")
                self.assertEqual(
                    e.message,
                    f"Unsupported backend: {getattr(given, 'value', given)}. Expected one of "
                    "['BIGQUERY', 'DUCKDB', 'JJ_DUCKDB', 'SERVING', 'TRINO'].",
                )
                self.assertIn("stack", e.extensions)

    def test_profiles_are_immutable_values(self):
        profile = bp.resolve_backend_profile("trino")
        same = bp.BackendProfile(backend=bp.BackendEnum.TRINO,
                                 compilation=bp.CompilationTarget(enums.LanguageEnum.TRINO, bp.SqlEmitter.SQLGLOT))
        self.assertEqual(profile, same)
        self.assertEqual(hash(profile), hash(same))
        with self.assertRaises(AttributeError):
            profile.backend = bp.BackendEnum.DUCKDB
        with self.assertRaises(TypeError):
            bp.CompilationTarget("TRINO", bp.SqlEmitter.SQLGLOT)


class ErrorTest(unittest.TestCase):
    def test_engine_errors_arrive_as_python_classes_with_their_code(self):
        with self.assertRaises(exceptions.ApplicationException) as caught:
            enums.LanguageEnum.QUERYPLAN.get_sqlglot_name()
        e = caught.exception
        self.assertEqual(e.code, "LANGUAGE-NOT-AVAILABLE")
        self.assertEqual(e.message, "SQL dialect QUERYPLAN is not available for SQL emission.")
        self.assertIsNone(e.location)
        self.assertNotIsInstance(e, exceptions.UserException)

        cv.reset_context_vars()
        with self.assertRaises(exceptions.ApplicationException) as caught:
            cv.get_current_identity_required()
        self.assertEqual(caught.exception.code, "UNAUTHORIZED")

    def test_errors_built_by_the_host(self):
        cv.reset_context_vars()
        cv.set_output_data_stack("req")
        e = exceptions.UserException(exceptions.ErrorCode.INVALID_ARGUMENT_COUNT, "m",
                                     extensions={"feature_name": "f", "stack": ["mine"]})
        self.assertEqual(e.code, "INVALID-ARGUMENT-COUNT")
        self.assertEqual(list(e.extensions), ["stack", "segment_sizes", "feature_name", "context"])
        self.assertEqual(e.extensions["stack"], ["mine"])
        self.assertEqual(e.extensions["context"], "This error occurred while defining feature 'f'")
        err = exceptions.invalid_argument_count("POWER", 2, 1)
        self.assertIsInstance(err, exceptions.UserException)
        self.assertEqual(err.message, "Function POWER() expects 2 arguments but 1 was provided")
        op = exceptions.OperationException("OP", "failed")
        self.assertEqual((op.http_code, op.extensions, str(op)), (400, {}, "failed"))
        self.assertEqual(exceptions.UnauthorizedError("no").code, "UNAUTHORIZED")

    def test_errors_cross_copies_and_processes_whole(self):
        # What a process pool does with a worker's error: pickled there, read back here.
        from tarnvale._engine.components.orchestrator import query_tv_helper
        cv.reset_context_vars()
        cv_user_context.set(IdentityCtx(id="u", project_id="p"))
        with self.assertRaises(exceptions.UserException) as caught:
            query_tv_helper("SELECT x := UNKNOWNFN(1)", enums.LanguageEnum.DUCKDB,
                            bp.SqlEmitter.JINJA, reference="default")
        cv.reset_context_vars()
        errors = [
            caught.exception,
            exceptions.ApplicationException("APP", "broken", extensions={"hint": "h"}),
            exceptions.OperationException("OP", "failed", http_code=409, extensions={"a": [1]}),
            exceptions.UnauthorizedError("no", code="DENIED"),
        ]
        for err in errors:
            for name, again in (("pickle", lambda e: pickle.loads(pickle.dumps(e))),
                                ("copy", copy.copy), ("deepcopy", copy.deepcopy)):
                with self.subTest(error=type(err).__name__, by=name):
                    back = again(err)
                    self.assertIs(type(back), type(err))
                    self.assertEqual((back.__dict__, back.args, str(back)),
                                     (err.__dict__, err.args, str(err)))
        self.assertEqual(pickle.loads(pickle.dumps(errors[0])).location[0].column, 12)


class ContextTest(unittest.TestCase):
    def test_two_python_contexts_keep_separate_state(self):
        def request(name):
            cv.reset_context_vars()
            cv_user_context.set(IdentityCtx(id=name, project_id="p-" + name))
            cv.set_output_data_stack(name)
            cv.add_output_warning({"code": "W", "message": name})

        def observe():
            identity = cv.get_current_identity_from_context()
            return (identity and identity.id, cv.get_current_reference(),
                    cv.get_output_data().get("default", {}).get("warnings"))

        first, second = contextvars.copy_context(), contextvars.copy_context()
        first.run(request, "a")
        second.run(request, "b")
        self.assertEqual(first.run(observe), ("a", "a", [{"code": "W", "message": "a"}]))
        self.assertEqual(second.run(observe), ("b", "b", [{"code": "W", "message": "b"}]))
        # A context copied from `first` starts with its state and changes only its own.
        third = first.run(contextvars.copy_context)
        third.run(cv.set_output_data_stack, "x")
        self.assertEqual(third.run(cv.get_current_reference), "a.x")
        self.assertEqual(first.run(cv.get_current_reference), "a")

    def test_concurrent_tasks_do_not_see_each_other(self):
        async def task(name, started, go):
            cv.reset_context_vars()
            cv.set_output_data_stack(name)
            started.set()
            await go.wait()
            return cv.get_current_reference(), cv.get_user_context()

        async def main():
            s1, s2, go = asyncio.Event(), asyncio.Event(), asyncio.Event()
            t1 = asyncio.create_task(task("one", s1, go))
            t2 = asyncio.create_task(task("two", s2, go))
            await s1.wait()
            await s2.wait()
            go.set()
            return await t1, await t2

        self.assertEqual(asyncio.run(main()), (("one", None), ("two", None)))

    def test_scopes_restore_on_every_exit(self):
        store, inner = object(), object()
        ctx = contextvars.copy_context()

        def body():
            self.assertIsNone(cv.get_registry_store())
            with cv.registry_store_scope(store):
                self.assertIs(cv.get_registry_store(), store)
                cv.reset_context_vars()  # leaves the scope's store in force
                self.assertIs(cv.get_registry_store(), store)
                with self.assertRaises(ValueError):
                    with cv.registry_store_scope(inner):
                        self.assertIs(cv.get_registry_store(), inner)
                        raise ValueError("block")
                self.assertIs(cv.get_registry_store(), store)
            self.assertIsNone(cv.get_registry_store())
            with cv.skip_function_availability():
                with cv.skip_function_availability():
                    self.assertTrue(cv.get_skip_function_availability())
                self.assertTrue(cv.get_skip_function_availability())
            self.assertFalse(cv.get_skip_function_availability())
            session = object()
            with cv.registry_sql_session_scope(session):
                self.assertIs(cv.get_registry_sql_session(), session)
            self.assertIsNone(cv.get_registry_sql_session())

        ctx.run(body)

    def test_a_scope_exits_only_in_its_own_context(self):
        scope = cv.registry_store_scope(object())
        first, second = contextvars.copy_context(), contextvars.copy_context()
        first.run(scope.__enter__)
        with self.assertRaises(ValueError):
            second.run(scope.__exit__, None, None, None)
        first.run(scope.__exit__, None, None, None)
        self.assertIsNone(first.run(cv.get_registry_store))
        with self.assertRaises(exceptions.ApplicationException):
            first.run(scope.__exit__, None, None, None)  # used once

    def test_identity_and_tokens(self):
        def body():
            cv.reset_context_vars()
            identity = IdentityCtx(id="u1", project_id="p1", team="core")
            token = cv_user_context.set(identity)
            self.assertIs(cv.get_user_context(), identity)
            self.assertIs(cv.get_current_identity_required(), identity)
            self.assertEqual(identity.to_json(), {"id": "u1", "project_id": "p1", "team": "core"})
            cv_user_context.reset(token)
            self.assertIsNone(cv.get_user_context())
            with self.assertRaises(TypeError):
                cv_user_context.set("u1")
            with self.assertRaises(exceptions.ApplicationException):
                cv_user_context.reset(token)
            cv.set_output_data_stack("r")
            self.assertEqual(cv.capture_exception_trace(), {"stack": ["r"], "segment_sizes": {"r": 0}})
            # A value the variable cannot hold is refused with Python's own error, nothing set.
            for var, value, error in ((cv._jinja_trace_seq, 2**63, OverflowError),
                                      (cv._jinja_trace_seq, -2**64, OverflowError),
                                      (cv.cv_debug_level, "trace\ud800", UnicodeEncodeError)):
                with self.subTest(var=var.name, value=value), self.assertRaises(error):
                    var.set(value)
            self.assertEqual((cv._jinja_trace_seq.get(), cv.cv_debug_level.get()), (0, "debug"))
            token = cv._jinja_trace_seq.set(-2**63)
            self.assertEqual(cv._jinja_trace_seq.get(), -2**63)
            cv._jinja_trace_seq.reset(token)

        contextvars.copy_context().run(body)


class EventTest(unittest.TestCase):
    def test_records(self):
        L = enums.LanguageEnum
        ev = events.QueryTranspiled(user_id="u", project_id="p", query="q", language=L.DUCKDB,
                                    transpiled_sql="SELECT\n1")
        self.assertEqual(ev, events.QueryTranspiled("u", "p", "q", L.DUCKDB, "SELECT\n1"))
        self.assertNotEqual(ev, events.HybridQueryTranspiled("u", "p", "q", L.DUCKDB, "SELECT\n1"))
        self.assertIs(ev.language, L.DUCKDB)
        with self.assertRaises(AttributeError):
            ev.query = "other"
        with self.assertRaises(TypeError):
            events.QueryEvent("u", "p", "q", "DUCKDB")
        with self.assertRaises(TypeError):
            events.emit_event("not an event")
        self.assertEqual(events.sanitize_sql_for_logging("a\r\nb\t"), "a\\r\\nb\\t")

        class Parsed:
            actions = [1, 2]

        records = []
        engine_logging.set_log_handler(lambda *record: records.append(record))
        try:
            events.emit_event(events.QueryParsed("u", "p", "q\nq", L.TRINO, Parsed()))
            events.emit_event(events.QueryEvent("u", "p", "q", L.TRINO))
            events.emit_event(events.SQLPassedThrough("u", "p", "q", L.TRINO, "SELECT\n1"))
        finally:
            engine_logging.set_log_handler(None)
        base = {"user_id": "u", "project_id": "p", "query": "q", "language": "TRINO"}
        self.assertEqual(records, [
            ("tarnvale.shared.events", "info", "Query parsed",
             {**base, "query": "q\nq", "action_count": 2}),
            ("tarnvale.shared.events", "warning", "Unknown event", {**base, "event_type": "QueryEvent"}),
            ("tarnvale.shared.events", "info", "SQL passed through", {**base, "sql": "SELECT\\n1"}),
        ])


if __name__ == "__main__":
    unittest.main()
